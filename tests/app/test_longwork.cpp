// Project scripts that do not end, in the real main window: the statement limit stops an endless
// OnProjectLoad with a clear error while the windows go on painting, and the progress dialog's Cancel
// stops it at once.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Counts its paints, and those made while a project script runs.
class CPaintCounter : public QWidget
{
public:
    int Paints = 0;
    int PaintsDuringScript = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++Paints;
        if (VScript::GetCallLevel() > 0)
            ++PaintsDuringScript;
    }
};

class ScriptLimitTest : public apptest::CMainWindowSuite
{
protected:
    QTemporaryDir Dir;
    QStringList Dialogs;

    void SetUp() override
    {
        // The project's warnings (no device) are answered with Ignore, which keeps the project open.
        GUI_SetDialogHook([this](QDialog* d) {
            Dialogs << d->windowTitle();
            if (auto* box = d->findChild<QDialogButtonBox*>())
                if (QPushButton* ignore = box->button(QDialogButtonBox::Ignore))
                    ignore->click();
            return d->result();
        });
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 1, false);
    }
    void TearDown() override
    {
        GUI_SetDialogHook(nullptr);
        CLongWork::SetShowDelay(1000);
        SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
        CProject::Instance()->Close();
        // The script's reports reach the console on its timer: not in the middle of the next test.
        apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; });
    }
    QString WriteProject(const QByteArray& text)
    {
        const QString path = Dir.filePath(QStringLiteral("endless.vdebug"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // The script's failure as the project check words it, once the project has been opened.
    static QString Failure()
    {
        return CProject::Instance()->CheckSettings().filter(QStringLiteral("script interpretation failure")).value(0);
    }
};

const QByteArray kEndless = "void OnProjectLoad (void) {\n"
                            "  int i;\n"
                            "  i = 0;\n"
                            "  while (1) {\n"
                            "    i = i + 1;\n"
                            "  }\n"
                            "}\n";

TEST_F(ScriptLimitTest, EndlessProjectScriptEndsWithAClearErrorWhileTheWindowsPaint)
{
    CPaintCounter counter;
    counter.resize(100, 100);
    counter.show();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &counter, [&counter] { counter.update(); });
    repaint.start(20);
    CLongWork::SetShowDelay(1000000); // this test is about the limit, not the dialog

    Main->OpenProject(WriteProject(kEndless));
    ASSERT_TRUE(apptest::WaitFor([&] { return !Dialogs.isEmpty(); }, 300000)) << "the script did not end";
    // The loop's line or its body's: wherever the last statement allowed ran out.
    EXPECT_TRUE(Failure().contains(
        QRegularExpression(QStringLiteral("statement limit reached \\(endless loop\\?\\) at line [45]\\b"))))
        << Failure().toStdString();
    EXPECT_EQ(Dialogs, QStringList{"Project File Warnings"});
    EXPECT_GT(counter.PaintsDuringScript, 0) << "no paint while the script ran";
}

TEST_F(ScriptLimitTest, CancelInTheProgressDialogStopsTheScript)
{
    CLongWork::SetShowDelay(200);
    bool clicked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || clicked)
            return;
        EXPECT_TRUE(dialog->labelText().contains(QStringLiteral("OnProjectLoad"))) << dialog->labelText().toStdString();
        if (QPushButton* cancel = dialog->findChild<QPushButton*>()) {
            clicked = true;
            cancel->click();
        }
    });
    watcher.start(20);

    Main->OpenProject(WriteProject(kEndless));
    ASSERT_TRUE(apptest::WaitFor([&] { return !Dialogs.isEmpty(); }, 300000)) << "the script did not end";
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(Failure().contains(QRegularExpression(QStringLiteral("stopped by the user at line [45]\\b"))))
        << Failure().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the progress dialog stays";
}

// A project file of 40 MB: reading it shows the progress dialog, and Cancel, pressed as soon as the dialog is
// up, gives the open up quietly: no warnings or failures about a project that was never read, an empty project
// instead.
TEST_F(ScriptLimitTest, ReadingALargeProjectOffersCancel)
{
    QByteArray text = "void OnProjectLoad (void) {\n}\n/*\n";
    const QByteArray line = QByteArray(79, 'x') + '\n';
    text.reserve(41 * 1024 * 1024);
    while (text.size() < 40 * 1024 * 1024)
        text += line;
    text += "*/\n";
    const QString path = Dir.filePath(QStringLiteral("large.vdebug"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    text.clear();
    // The user file of the project that was never read is left as it is (it is not this session's to write).
    const QByteArray userFile = "[Windows]\r\nkept as it was\r\n";
    {
        QFile f(CProject::GetUserFilePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(userFile), userFile.size());
    }
    class CCancelOnShow : public QObject
    {
    public:
        QStringList Shown;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                if (auto* dialog = qobject_cast<QProgressDialog*>(o)) {
                    Shown << dialog->labelText();
                    dialog->cancel();
                }
            return false;
        }
    } cancel;
    CLongWork::SetShowDelay(0);
    qApp->installEventFilter(&cancel);
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    const qsizetype before = console->GetLines().size();
    Main->OpenProject(path);
    const bool given = apptest::WaitFor(
        [&] { return !console->GetLines().mid(before).filter(QStringLiteral("was cancelled")).isEmpty(); }, 120000);
    qApp->removeEventFilter(&cancel);
    ASSERT_TRUE(given) << console->GetLines().mid(before).join('|').toStdString();
    ASSERT_FALSE(cancel.Shown.isEmpty()) << "no progress dialog";
    EXPECT_TRUE(cancel.Shown[0].startsWith(QStringLiteral("Reading project file ") + path))
        << cancel.Shown[0].toStdString();
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
    EXPECT_TRUE(apptest::WaitFor([path] { return CProject::Instance()->GetFilePath() != path; }));
    // A cancel by the user is no fault of the project: no script failure, no warning.
    ASSERT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
    const QStringList lines = console->GetLines().mid(before);
    for (const char* fault : {"script interpretation failure", "reading cancelled", "could not load"})
        EXPECT_TRUE(lines.filter(QLatin1String(fault)).isEmpty()) << fault << ": " << lines.join('|').toStdString();
    QFile user(CProject::GetUserFilePath(path));
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), userFile);
}

} // namespace
