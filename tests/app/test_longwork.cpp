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
#include "gui/framework/heldinput.h"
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
#include <utility>
#include <vector>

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

// The keys of Cancel, typed to the progress dialog through the window system while it has the keyboard (as it has
// once a window manager has given it the focus), well after any key before: Escape, and Space, Return and Enter on
// its Cancel button once Tab has moved the focus there, stop the script as a click on Cancel does.
struct CANCEL_KEYS
{
    const char* Name;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> Keys;
};

void PrintTo(const CANCEL_KEYS& keys, std::ostream* os) { *os << keys.Name; }

class CancelKeyTest : public ScriptLimitTest, public ::testing::WithParamInterface<CANCEL_KEYS>
{};

TEST_P(CancelKeyTest, StopsTheScript)
{
    CLongWork::SetShowDelay(200);
    bool typed = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QProgressDialog* dialog = apptest::LongWorkDialog();
        if (!dialog || typed || !dialog->isActiveWindow())
            return;
        typed = true;
        ulong time = CHeldInput::GetLastKeyPressTime() + 100000;
        for (const auto& [key, modifiers] : GetParam().Keys)
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent(dialog->windowHandle(), time += 100, type, key, modifiers);
    });
    watcher.start(20);

    Main->OpenProject(WriteProject(kEndless));
    ASSERT_TRUE(apptest::WaitFor([&] { return !Dialogs.isEmpty(); }, 300000)) << "the script did not end";
    EXPECT_TRUE(typed) << "the progress dialog never had the keyboard";
    EXPECT_TRUE(Failure().contains(QRegularExpression(QStringLiteral("stopped by the user at line [45]\\b"))))
        << Failure().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CancelKeyTest,
    ::testing::Values(CANCEL_KEYS{"Escape", {{Qt::Key_Escape, Qt::NoModifier}}},
                      CANCEL_KEYS{"TabSpace", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}},
                      CANCEL_KEYS{"TabReturn", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}},
                      CANCEL_KEYS{"BacktabEnter",
                                  {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}}),
    [](const ::testing::TestParamInfo<CANCEL_KEYS>& info) { return info.param.Name; });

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
        QString Path;
        QStringList Shown;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // Other work of the open (the program's close) may show its dialog first; only the read's is
            // cancelled, at its first event once shown.
            if (auto* dialog = qobject_cast<QProgressDialog*>(o);
                dialog && dialog->isVisible() && !dialog->wasCanceled())
                if (dialog->labelText().startsWith(QStringLiteral("Reading project file ") + Path)) {
                    Shown << dialog->labelText();
                    dialog->cancel();
                }
            return false;
        }
    } cancel;
    cancel.Path = path;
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
    ASSERT_FALSE(cancel.Shown.isEmpty()) << "no progress dialog of the read";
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

// Input given while the main window looks at its project file again after the application gained the focus, the
// file touched (same text, new time) or edited outside meanwhile: the file is read (and an edited one loaded
// again) while the progress dialog comes up, and the input waits until then and is answered afterwards, as the
// window system gave it. Given with the focus change, to the main window: a click on a menu opens the menu, a
// click into a text field gives it the keyboard focus, a command's key runs the command. Typed to the progress
// dialog once it has the keyboard (as a window manager gives it): a menu's key and a command's key act in the
// main window.
enum WHEN
{
    WITH_THE_FOCUS_CHANGE,
    TO_THE_PROGRESS_DIALOG,
};
enum CHANGE
{
    TOUCHED,
    EDITED,
};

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
    // The console's input line, shown; null when it does not come up.
    static QLineEdit* ShownConsoleInputLine()
    {
        auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        if (!console)
            return nullptr;
        Main->ShowWindow(console, true);
        QLineEdit* line = console->GetInputLine();
        return apptest::WaitFor([line] { return line->isVisible(); }) ? line : nullptr;
    }
    // A key pressed and released, as the window system reports it to the window that has the keyboard: the
    // main window, or the progress dialog while it is up and has it.
    static void Key(int key, Qt::KeyboardModifiers modifiers, const QString& text = QString())
    {
        QProgressDialog* dialog = apptest::LongWorkDialog();
        QWindow* window = dialog && dialog->isActiveWindow() ? dialog->windowHandle() : Main->windowHandle();
        QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
        QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    }

    // Opens a project, changes its file as given and lets the application gain the focus through the window
    // system. The input is given right after that, or once the progress dialog that comes up during the file's
    // read has the keyboard; the read goes on until the input has been given and the dialog has been up for one
    // of the read's turns. afterTheRead, for an edited file, gives more in a turn of its load, which follows the
    // read once the dialog has gone. focus: the widget of the main window that has the keyboard focus (the source
    // window when null). Whether the read ran with the dialog up.
    bool InputDuringTheFilesRead(WHEN when, CHANGE change, const std::function<void()>& give,
                                 const std::function<void()>& afterTheRead = nullptr, QWidget* focus = nullptr)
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
            EXPECT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Append));
            if (change == EDITED)
                f.write("int Edited (void) {\n  return 5;\n}\n");
            EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        struct READ
        {
            std::atomic<bool> Shown{false};
            std::atomic<bool> Given{false};
            std::atomic<bool> TurnAfter{false};
            std::atomic<bool> GivenAfter{false};
            std::atomic<int> Reads{0};
        };
        auto read = std::make_shared<READ>();
        if (when == WITH_THE_FOCUS_CHANGE)
            read->Given = true;
        VScript::SetFileReader([read, afterTheRead](const QString& file, const std::atomic<bool>&) {
            auto wait = [](const std::atomic<bool>& flag) {
                for (int i = 0; i < 6000 && !flag; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
            if (++read->Reads == 1) {
                wait(read->Shown);
                wait(read->Given);
                QMetaObject::invokeMethod(
                    qApp, [read] { read->TurnAfter = true; }, Qt::QueuedConnection);
                wait(read->TurnAfter);
            } else if (afterTheRead) {
                QMetaObject::invokeMethod(
                    qApp,
                    [read, afterTheRead] {
                        afterTheRead();
                        read->GivenAfter = true;
                    },
                    Qt::QueuedConnection);
                wait(read->GivenAfter);
            }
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
        // Input for the dialog is given in one of the read's turns once the dialog has the keyboard: the window
        // system's events are delivered later in that turn.
        QTimer toDialog;
        QObject::connect(&toDialog, &QTimer::timeout, [&] {
            QProgressDialog* dialog = apptest::LongWorkDialog();
            if (read->Given || !dialog || !dialog->isActiveWindow())
                return;
            give();
            read->Given = true;
        });
        if (when == TO_THE_PROGRESS_DIALOG)
            toDialog.start(10);

        (focus ? focus : Main->GetFixedWindow(CMainWindow::WIN_SOURCE))->setFocus();
        QWindowSystemInterface::handleWindowActivated(nullptr);
        QWindowSystemInterface::handleWindowActivated(Main->windowHandle());
        if (when == WITH_THE_FOCUS_CHANGE)
            give();
        const int reads = change == EDITED ? 2 : 1; // the check's, and the load's of an edited file
        const bool readDone = apptest::WaitFor([&] { return read->Reads >= reads && !VScript::IsLoading(); }, 60000);
        qApp->removeEventFilter(&shown);
        toDialog.stop();
        EXPECT_TRUE(readDone) << "the file was not read";
        EXPECT_EQ(read->Reads, reads);
        EXPECT_TRUE(read->Given) << "the progress dialog never had the keyboard";
        EXPECT_EQ(read->GivenAfter, afterTheRead != nullptr);
        if (change == EDITED) {
            I64 result = 0;
            EXPECT_EQ(VScript::CallFunction(QStringLiteral("Edited"), 0, 0, nullptr, &result), 0)
                << "the edited project was not loaded again";
        }
        return read->Shown;
    }
};

// A click on the File menu, after a focus change: the menu opens, also when the project's file was edited.
class HeldClickTest : public HeldInputTest, public ::testing::WithParamInterface<CHANGE>
{};

TEST_P(HeldClickTest, AClickOnAMenuOpensIt)
{
    QMenuBar* bar = Main->menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    QAction* file = bar->actions().first();
    ASSERT_NE(file->menu(), nullptr);
    EXPECT_TRUE(InputDuringTheFilesRead(WITH_THE_FOCUS_CHANGE, GetParam(), [&] {
        Click(bar, bar->actionGeometry(file).center());
    })) << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([file] { return QApplication::activePopupWidget() == file->menu(); }, 10000))
        << "the menu did not open";
}

INSTANTIATE_TEST_SUITE_P(Project, HeldClickTest, ::testing::Values(TOUCHED, EDITED),
                         [](const ::testing::TestParamInfo<CHANGE>& info) {
                             return info.param == EDITED ? "Edited" : "Touched";
                         });

TEST_F(HeldInputTest, AClickIntoATextFieldGivesItTheFocus)
{
    QLineEdit* line = ShownConsoleInputLine();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(InputDuringTheFilesRead(WITH_THE_FOCUS_CHANGE, TOUCHED, [&] { Click(line, line->rect().center()); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([line] { return line->hasFocus(); }, 10000)) << "the text field has no focus";
}

// Keys given with the focus change or typed to the progress dialog: Alt+F opens the File menu, a command's key
// (Ctrl+Alt+P, Tools.Preferences) asks for the command's dialog.
class HeldKeyTest : public HeldInputTest, public ::testing::WithParamInterface<WHEN>
{};

TEST_P(HeldKeyTest, AMenusKeyOpensTheMenu)
{
    QAction* file = Main->menuBar()->actions().value(0);
    ASSERT_TRUE(file && file->menu());
    ASSERT_TRUE(file->text().startsWith(QStringLiteral("&F"))) << file->text().toStdString();
    EXPECT_TRUE(InputDuringTheFilesRead(GetParam(), TOUCHED, [] { Key(Qt::Key_F, Qt::AltModifier); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([file] { return QApplication::activePopupWidget() == file->menu(); }, 10000))
        << "the menu did not open";
}

TEST_P(HeldKeyTest, ACommandsKeyRunsTheCommand)
{
    EXPECT_TRUE(InputDuringTheFilesRead(GetParam(), TOUCHED, [] {
        Key(Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    })) << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([this] { return Dialogs.contains(QStringLiteral("Preferences")); }, 10000))
        << Dialogs.join('|').toStdString();
}

// Alt+T typed to the progress dialog during the read of an edited project file, and P typed to the main window
// right after, while the file is loaded again: they act in the order they were typed, P choosing Preferences in the
// Tools menu.
TEST_F(HeldInputTest, KeysTypedDuringAndRightAfterTheReadActInTheirOrder)
{
    EXPECT_TRUE(InputDuringTheFilesRead(
        TO_THE_PROGRESS_DIALOG, EDITED, [] { Key(Qt::Key_T, Qt::AltModifier, QStringLiteral("t")); },
        [] { Key(Qt::Key_P, Qt::NoModifier, QStringLiteral("p")); }))
        << "the progress dialog was never up";
    EXPECT_TRUE(apptest::WaitFor([this] { return Dialogs.contains(QStringLiteral("Preferences")); }, 10000))
        << Dialogs.join('|').toStdString();
}

// Text, a space among it, and Return or Enter typed to the progress dialog while it has the keyboard, its Cancel
// button focused as the dialog came up: the user typing on in the console's input line. The read of the edited
// project goes on (the project is loaded again) and the keys reach the line after it: the line holds the text, or
// Return and Enter run it there.
struct TYPED
{
    const char* Name;
    QString Text;
    int End; // 0: none
    Qt::KeyboardModifiers EndModifiers;
};

void PrintTo(const TYPED& typed, std::ostream* os) { *os << typed.Name; }

class TypedAheadTest : public HeldInputTest, public ::testing::WithParamInterface<TYPED>
{};

TEST_P(TypedAheadTest, ReachesTheWindowAfterTheWork)
{
    QLineEdit* line = ShownConsoleInputLine();
    ASSERT_NE(line, nullptr);
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    line->clear();
    const TYPED typed = GetParam();
    const qsizetype before = console->GetLines().size();
    EXPECT_TRUE(InputDuringTheFilesRead(
        TO_THE_PROGRESS_DIALOG, EDITED,
        [typed] {
            for (const QChar c : typed.Text)
                Key(c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (c.unicode() - 'a'), Qt::NoModifier, c);
            if (typed.End)
                Key(typed.End, typed.EndModifiers, QStringLiteral("\r"));
        },
        nullptr, line))
        << "the progress dialog was never up";
    if (!typed.End) {
        EXPECT_TRUE(apptest::WaitFor([&] { return line->text() == typed.Text; }, 10000)) << line->text().toStdString();
    } else {
        const QString ran = typed.Text + QLatin1Char(':');
        EXPECT_TRUE(apptest::WaitFor([&] { return !console->GetLines().mid(before).filter(ran).isEmpty(); }, 10000))
            << console->GetLines().mid(before).join('|').toStdString();
        EXPECT_EQ(line->text(), QString());
    }
    EXPECT_TRUE(line->hasFocus());
}

// Tab and a space typed on to the progress dialog in one run with a key typed to the main window just before (at
// 150 ms a key): the Tab does not move the focus to Cancel, so the space does not press it; the read of the edited
// project goes on and the project is loaded again. (After a pause the same keys cancel: CancelKeyTest.)
TEST_F(HeldInputTest, ATabTypedOnDoesNotArmCancel)
{
    EXPECT_TRUE(InputDuringTheFilesRead(TO_THE_PROGRESS_DIALOG, EDITED, [] {
        QProgressDialog* dialog = apptest::LongWorkDialog();
        const ulong time = CHeldInput::GetLastKeyPressTime() + 100000;
        const struct
        {
            QWindow* Window;
            int Key;
            const char* Text;
        } keys[] = {{Main->windowHandle(), Qt::Key_A, "a"},
                    {dialog->windowHandle(), Qt::Key_Tab, "\t"},
                    {dialog->windowHandle(), Qt::Key_Space, " "}};
        ulong at = time;
        for (const auto& k : keys) {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent(k.Window, type == QEvent::KeyPress ? at : at + 20, type, k.Key,
                                                       Qt::NoModifier, QString::fromLatin1(k.Text));
            at += 150;
        }
    })) << "the progress dialog was never up";
    EXPECT_EQ(apptest::LongWorkDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedAheadTest,
                         ::testing::Values(TYPED{"Space", QStringLiteral(" "), 0, Qt::NoModifier},
                                           TYPED{"Text", QStringLiteral("a b"), 0, Qt::NoModifier},
                                           TYPED{"Return", QStringLiteral("a b"), Qt::Key_Return, Qt::NoModifier},
                                           TYPED{"Enter", QStringLiteral("a b"), Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const ::testing::TestParamInfo<TYPED>& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(Input, HeldKeyTest, ::testing::Values(WITH_THE_FOCUS_CHANGE, TO_THE_PROGRESS_DIALOG),
                         [](const ::testing::TestParamInfo<WHEN>& info) {
                             return info.param == TO_THE_PROGRESS_DIALOG ? "TypedToTheProgressDialog"
                                                                         : "WithTheFocusChange";
                         });

} // namespace
