// The main window's own reactions to plugins: the console lines of a core support plugin that is loaded or
// unloaded, and the RTOS window's Window menu entry.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "gui/console/consolewindow.h"

#include <QAction>

namespace {

class PluginReactions : public apptest::CMainWindowSuite
{
protected:
    CConsoleWindow* Console() { return qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)); }
    // The console lines that hold the text, written since the console was cleared.
    QStringList Lines(const QString& text)
    {
        // The console renders its posts on a 100 ms tick.
        apptest::Wait(250);
        return Console()->GetLines().filter(text);
    }
};

TEST_F(PluginReactions, CorePluginChangesAreLoggedWithThePath)
{
    ASSERT_NE(Console(), nullptr);
    Console()->Clear();
    emit Main->PluginLoaded(QStringLiteral("/opt/plugins/CorePluginARM.so"), PLUGIN_TYPE_CORE);
    emit Main->PluginUnloaded(QStringLiteral("/opt/plugins/CorePluginARM.so"), PLUGIN_TYPE_CORE);
    // A reconfiguration alone says nothing.
    emit Main->PluginReconfigured(QStringLiteral("/opt/plugins/CorePluginARM.so"), PLUGIN_TYPE_CORE);
    // An RTOS plugin is no core support plugin.
    emit Main->PluginLoaded(QStringLiteral("/opt/plugins/rtos.so"), PLUGIN_TYPE_RTOS);
    const QStringList lines = Lines(QStringLiteral("Target core support plugin"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Target core support plugin loaded: /opt/plugins/CorePluginARM.so")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Target core support plugin unloaded: /opt/plugins/CorePluginARM.so")))
        << lines[1].toStdString();

    // The line is cut to 255 characters, whatever the path's length.
    Console()->Clear();
    emit Main->PluginLoaded(QStringLiteral("/") + QString(400, QLatin1Char('p')), PLUGIN_TYPE_CORE);
    const QStringList cut = Lines(QStringLiteral("Target core support plugin loaded: /ppp"));
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].endsWith(QStringLiteral("loaded: /") + QString(255 - 36, QLatin1Char('p'))))
        << cut[0].toStdString();
}

TEST_F(PluginReactions, AnRtosPluginRenamesTheWindowMenuEntry)
{
    CWindow* rtos = Main->GetFixedWindow(CMainWindow::WIN_OS);
    ASSERT_NE(rtos, nullptr);
    QAction* entry = Main->GetViewMap().key(rtos);
    ASSERT_NE(entry, nullptr);
    entry->setText(QStringLiteral("old"));
    emit Main->PluginLoaded(QStringLiteral("/opt/plugins/rtos.so"), PLUGIN_TYPE_RTOS);
    EXPECT_EQ(entry->text(), QStringLiteral("&") + rtos->GetName());
    EXPECT_EQ(rtos->windowTitle(), rtos->GetName());
}

} // namespace
