// The program entry end to end: tavrin starts offscreen, shows its main window, leaves a screenshot of it,
// and File.Exit ends the event loop with exit code 0.
#include "app/appmain.h"
#include "app/mainwindow.h"
#include "foundation/appsettings.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "script/actionregistry.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int ID_FILE_EXIT = 14;

TEST(Program, ShowsTheMainWindowAndFileExitEndsWithZero)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
    const QString shots = QStringLiteral(TAVRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    const QString shot = shots + QStringLiteral("/main-window.png");
    QFile::remove(shot);

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    bool shown = false;
    QString title;
    const int code = APP_Run(1, argv, [&](CMainWindow* main) {
        shown = main->isVisible();
        title = main->windowTitle();
        main->resize(1600, 1000);
        // Let the layout settle and the opening step run before the picture is taken.
        QTimer::singleShot(300, main, [main, shot] {
            main->grab().save(shot);
            ACTION_Trigger(ID_FILE_EXIT);
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(title.startsWith(QStringLiteral("Tavrin - The Vantle Debugger V")));
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1600, 1000));
}

// Settings that cannot be written at the end (a folder stands where their file belongs) are reported in a
// message box before the program ends, not only in the log.
TEST(Program, UnwritableSettingsAreReportedAtExit)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_STYLE_OVERRIDE", "Fusion");

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    QStringList boxes;
    QString store;
    const int code = APP_Run(1, argv, [&boxes, &store](CMainWindow* main) {
        // The store's path as the program writes it (Qt keeps the first one a process used).
        store = AppSettings::GetFilePath();
        QFile::remove(store);
        QDir().mkpath(store);
        GUI_SetDialogHook([&boxes](QDialog* d) {
            if (auto* box = qobject_cast<CMessageBox*>(d))
                boxes << box->GetMessageLabel()->text();
            d->reject();
            return d->result();
        });
        QTimer::singleShot(300, main, [] { ACTION_Trigger(ID_FILE_EXIT); });
    });
    GUI_SetDialogHook(nullptr);
    QDir(store).removeRecursively();
    EXPECT_EQ(code, 0);
    const QStringList reported = boxes.filter(QStringLiteral("The application settings could not be written"));
    ASSERT_EQ(reported.size(), 1) << boxes.join('|').toStdString();
    EXPECT_TRUE(reported[0].contains(store));
}

} // namespace
