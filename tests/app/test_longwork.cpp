// Project scripts that do not end, in the real main window: the statement limit stops an endless
// OnProjectLoad with a clear error while the windows go on painting, and the progress dialog's Cancel
// stops it at once.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "foundation/fileutil.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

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
        QProgressDialog* dialog = apptest::LongWorkDialog();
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
    EXPECT_EQ(apptest::LongWorkDialog(), nullptr) << "the progress dialog stays";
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

// Input given with the focus change that makes the main window look at its project file again, while a
// touched file (same text, new time) is read meanwhile and the progress dialog comes up: it waits, and is answered
// once the read has ended, as the window system gave it. A click on a menu opens the menu, a click into a text
// field gives it the keyboard focus, a command's key runs the command.
class HeldInputTest : public apptest::CMainWindowSuite
{
protected:
    QTemporaryDir Dir;
    QStringList Dialogs;

    void SetUp() override
    {
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0, false);
        GUI_SetDialogHook([this](QDialog* d) {
            Dialogs << d->windowTitle();
            d->reject();
            return d->result();
        });
    }
    void TearDown() override
    {
        GUI_SetDialogHook(nullptr);
        VScript::SetFileReader(nullptr);
        CLongWork::SetShowDelay(1000);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
        CProject::Instance()->Close();
    }

    // A press and a release of the left button at the widget's point, as the window system reports them.
    static void Click(QWidget* w, QPoint at)
    {
        QWindow* window = w->window()->windowHandle();
        const QPointF local = w->mapTo(w->window(), at);
        const QPointF global = w->mapToGlobal(at);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                 QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                 QEvent::MouseButtonRelease);
    }
    // A key pressed and released in the main window, as the window system reports it.
    static void Key(int key, Qt::KeyboardModifiers modifiers)
    {
        QWindowSystemInterface::handleKeyEvent(Main->windowHandle(), QEvent::KeyPress, key, modifiers);
        QWindowSystemInterface::handleKeyEvent(Main->windowHandle(), QEvent::KeyRelease, key, modifiers);
    }

    // Opens a project, touches its file and gives the input right after the application gained the focus,
    // through the window system; the read of the file goes on until the progress dialog has been up for one of
    // the read's turns. Whether the read ran with the dialog up.
    bool InputAfterAFocusChangeDuringTheFilesRead(const std::function<void()>& give)
    {
        const QString path = Dir.filePath(QStringLiteral("board.vdebug"));
        {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("void OnProjectLoad (void) {\n}\n");
        }
        Main->OpenProject(path);
        EXPECT_TRUE(apptest::WaitFor(
            [&] { return CProject::Instance()->GetFilePath() == path && !VScript::IsLoading(); }, 60000));
        {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadWrite));
            EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        struct READ
        {
            std::atomic<bool> Shown{false};
            std::atomic<bool> TurnAfter{false};
            std::atomic<int> Reads{0};
        };
        auto read = std::make_shared<READ>();
        VScript::SetFileReader([read](const QString& file) {
            ++read->Reads;
            auto wait = [](const std::atomic<bool>& flag) {
                for (int i = 0; i < 6000 && !flag; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
            wait(read->Shown);
            QMetaObject::invokeMethod(
                qApp, [read] { read->TurnAfter = true; }, Qt::QueuedConnection);
            wait(read->TurnAfter);
            return FileUtil::ReadTextFile(file);
        });
        class CShown : public QObject
        {
        public:
            std::shared_ptr<READ> Read;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Show && o->objectName() == QLatin1String("LongWorkDialog"))
                    Read->Shown = true;
                return false;
            }
        } shown;
        shown.Read = read;
        qApp->installEventFilter(&shown);
        CLongWork::SetShowDelay(100);

        Main->GetFixedWindow(CMainWindow::WIN_SOURCE)->setFocus();
        QWindowSystemInterface::handleWindowActivated(nullptr);
        QWindowSystemInterface::handleWindowActivated(Main->windowHandle());
        give();
        const bool readDone = apptest::WaitFor([&] { return read->Reads > 0 && !VScript::IsLoading(); }, 60000);
        qApp->removeEventFilter(&shown);
        EXPECT_TRUE(readDone) << "the file was not read";
        EXPECT_EQ(read->Reads, 1);
        return read->Shown;
    }
};

TEST_F(HeldInputTest, AClickOnAMenuOpensIt)
{
    QMenuBar* bar = Main->menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    QAction* file = bar->actions().first();
    ASSERT_NE(file->menu(), nullptr);
    EXPECT_TRUE(InputAfterAFocusChangeDuringTheFilesRead([&] { Click(bar, bar->actionGeometry(file).center()); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([file] { return QApplication::activePopupWidget() == file->menu(); }, 10000))
        << "the menu did not open";
}

TEST_F(HeldInputTest, AClickIntoATextFieldGivesItTheFocus)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    Main->ShowWindow(console, true);
    QLineEdit* line = console->GetInputLine();
    ASSERT_TRUE(apptest::WaitFor([line] { return line->isVisible(); }));
    EXPECT_TRUE(InputAfterAFocusChangeDuringTheFilesRead([&] { Click(line, line->rect().center()); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([line] { return line->hasFocus(); }, 10000)) << "the text field has no focus";
}

TEST_F(HeldInputTest, ACommandsKeyRunsTheCommand)
{
    // Tools.Preferences: its dialog is asked for.
    EXPECT_TRUE(InputAfterAFocusChangeDuringTheFilesRead([] { Key(Qt::Key_P, Qt::ControlModifier | Qt::AltModifier); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([this] { return Dialogs.contains(QStringLiteral("Preferences")); }, 10000))
        << Dialogs.join('|').toStdString();
}

} // namespace
