// The program entry end to end: tavrin starts offscreen, shows its main window, leaves a screenshot of it,
// and File.Exit ends the event loop with exit code 0.
#include "exit_util.h"

#include "app/appmain.h"
#include "app/mainwindow.h"
#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/longwork.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/graphs/powerstore.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int ID_FILE_NEW_PROJECT_WIZARD = 1;
constexpr int ID_FILE_OPEN = 2;
constexpr int ID_FILE_EXIT = 14;
constexpr int ID_WATCH_ADD = 225;

// A project file in the folder; its path.
QString WriteProject(const QTemporaryDir& folder, const char* name, const QByteArray& text)
{
    const QString path = folder.filePath(QLatin1String(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    return path;
}

// A project that sets the simulated board's device.
const QByteArray kBoardProject = "void OnProjectLoad (void) {\n"
                                 "  Project.SetDevice (\"MPS2-AN385\");\n"
                                 "}\n";

// The settings store as the program writes it, removed: the path (Qt keeps the first one a process used).
QString RemoveSettingsStore()
{
    const QString store = AppSettings::GetFilePath();
    QFile::remove(store);
    return store;
}

// Every dialog is rejected; its title is noted.
void RejectDialogs(QStringList* titles)
{
    GUI_SetDialogHook([titles](QDialog* d) {
        *titles << d->windowTitle().trimmed();
        d->reject();
        return d->result();
    });
}

// On a thread of the test: waits until the flag is set, a minute at the most.
void WaitOnThread(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 6000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Program, ShowsTheMainWindowAndFileExitEndsWithZero)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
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

// Exit releases what the session held: the program's symbol model and the power samples are gone when the
// event loop has ended, not left for the process's end. The program is opened at once, before the opening
// step's first paint has come round as a rule, and the opening step must keep it.
TEST(Program, ExitReleasesTheProgramAndThePowerSamples)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    const QString demo = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");
    ASSERT_TRUE(QFileInfo::exists(demo));

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    QString opened;
    bool stepRan = false;
    U64 samples = 0;
    const int code = APP_Run(1, argv, [&](CMainWindow* main) {
        GUI_SetDialogHook([](QDialog* d) {
            d->reject();
            return d->result();
        });
        ACTION_SetArgs(ID_FILE_OPEN, {demo});
        ACTION_Trigger(ID_FILE_OPEN);
        const U64 words[] = {(U64(5) << 32) | 10, (U64(6) << 32) | 20};
        POWER_AddSamples(2, words, false);
        auto* console = qobject_cast<CConsoleWindow*>(main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        auto* poll = new QTimer(main);
        // Gives up after a minute so that a program that never opens fails the test instead of hanging it.
        QObject::connect(poll, &QTimer::timeout, main, [&, console, poll, polls = 0]() mutable {
            // The opening step's first line says it has run.
            stepRan = console && !console->GetLines().filter(QStringLiteral("Vantle software found at")).isEmpty();
            if ((!stepRan || ELFAPI_GetProgramFileName() != demo) && ++polls < 3000)
                return;
            poll->stop();
            opened = ELFAPI_GetProgramFileName();
            samples = POWER_GetSampleCount();
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stepRan) << "the opening step never ran";
    ASSERT_EQ(opened, demo) << "the program did not open, or the opening step closed it";
    EXPECT_EQ(samples, 2u);
    EXPECT_TRUE(ELFAPI_GetProgramFileName().isEmpty());
    EXPECT_EQ(POWER_GetSampleCount(), 0u);
}

// A program opened before the first show and still loading when the opening step comes round: a large one, whose
// load takes the event loop's turns, in which the step's timer fires. The step sees it as opened: it starts no
// project of its own (no wizard is shown), and the program is loaded when the load ends.
TEST(Program, AProgramStillLoadingWhenTheOpeningStepComesRoundIsKept)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    const QString large = QStringLiteral(TAVRIN_MANYFUNCS_ELF);
    ASSERT_TRUE(QFileInfo::exists(large));

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    QStringList dialogs;
    bool stepRan = false, stepRanDuringTheLoad = false;
    QString opened;
    const int code = APP_Run(1, argv, [&](CMainWindow* main) {
        RejectDialogs(&dialogs);
        // The step's connection of the windows tells that it runs.
        QObject::connect(main, &CMainWindow::InitComplete, main, [&] {
            stepRan = true;
            stepRanDuringTheLoad = CLongWork::IsInTurn() && ELFAPI_GetProgramFileName().isEmpty();
        });
        ACTION_SetArgs(ID_FILE_OPEN, {large});
        ACTION_Trigger(ID_FILE_OPEN);
        // The open has returned: the program is loaded, unless the step threw it away.
        opened = ELFAPI_GetProgramFileName();
        // A step that never runs fails the test instead of hanging it.
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [&, poll, polls = 0]() mutable {
            if (!stepRan && ++polls < 3000)
                return;
            poll->stop();
            if (ELFAPI_GetProgramFileName() != opened)
                opened = QStringLiteral("closed after the open: ") + ELFAPI_GetProgramFileName();
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(stepRan) << "the opening step never ran";
    EXPECT_TRUE(stepRanDuringTheLoad) << "the load had ended before the step came round";
    EXPECT_EQ(opened, large);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

// Settings that cannot be written at the end (a folder stands where their file belongs) are reported in a
// message box with the reason before the program ends, not only in the log.
TEST(Program, UnwritableSettingsAreReportedAtExit)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    QStringList boxes;
    QString store;
    const int code = APP_Run(1, argv, [&boxes, &store](CMainWindow* main) {
        store = RemoveSettingsStore();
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
    // With the reason, as the user file's box gives it: a folder stands where the file belongs.
    EXPECT_TRUE(reported[0].contains(store + QStringLiteral(" (")) && reported[0].contains(QStringLiteral("directory")))
        << reported[0].toStdString();
}

// Exit while the project script sleeps in an endless loop: the script stops, the program ends with its
// settings written, and the project it stopped is not reported as faulty on the way.
TEST(Program, ExitDuringASleepingScriptLoopEndsWithTheSettingsWritten)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "loop.vdebug",
                                         "void OnProjectLoad (void) {\n"
                                         "  while (1) {\n"
                                         "    Util.Sleep(100);\n"
                                         "  }\n"
                                         "}\n");
    ASSERT_TRUE(QFileInfo::exists(project));

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QStringList dialogs;
    QString store;
    bool exited = false;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        store = RemoveSettingsStore();
        // Any question is answered No; what was asked is kept.
        GUI_SetDialogHook([&dialogs](QDialog* d) {
            dialogs << d->windowTitle();
            QDialogButtonBox* box = d->findChild<QDialogButtonBox*>();
            if (QPushButton* no = box ? box->button(QDialogButtonBox::No) : nullptr)
                no->click();
            else
                d->reject();
            return d->result();
        });
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [main, poll, &exited] {
            if (!main->IsSleeping() || VScript::GetCallLevel() == 0)
                return;
            poll->stop();
            exited = true;
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_TRUE(exited) << "the script never slept";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QFileInfo::exists(store)) << "the settings were not written";
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

// Exit while the project file is read on its thread (the opening step opens the project named on the command
// line): the read is cancelled, the program ends with its settings written once the read has ended, and the
// project it never read is not reported as lacking the device it does set.
TEST(Program, ExitDuringTheProjectReadEndsWithTheSettingsWritten)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "board.vdebug", kBoardProject);
    ASSERT_TRUE(QFileInfo::exists(project));
    // The read waits until the exit has been pressed: it is under way, whatever the speed of the disk.
    struct READ_STATE
    {
        std::atomic<bool> Exited{false};
        std::atomic<bool> Done{false};
        std::atomic<int> Reads{0};
    };
    auto state = std::make_shared<READ_STATE>();
    bool exitPressedDuringRead = false;
    VScript::SetFileReader([state, &exitPressedDuringRead](const QString& path, const std::atomic<bool>&) {
        if (++state->Reads == 1) {
            QMetaObject::invokeMethod(
                qApp,
                [state, &exitPressedDuringRead] {
                    exitPressedDuringRead = VScript::IsLoading();
                    ACTION_Trigger(ID_FILE_EXIT);
                    state->Exited = true;
                },
                Qt::QueuedConnection);
            WaitOnThread(state->Exited);
            // A disk that is slow to answer: the read is still under way when the program ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const QString text = FileUtil::ReadTextFile(path);
        state->Done = true;
        return text;
    });

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QStringList dialogs;
    QString store;
    const int code = APP_Run(2, argv, [&](CMainWindow*) {
        store = RemoveSettingsStore();
        RejectDialogs(&dialogs);
    });
    GUI_SetDialogHook(nullptr);
    VScript::SetFileReader(nullptr);
    // The cancelled read ran on unseen, but not past the program: it uses the program's code and data.
    EXPECT_TRUE(state->Done) << "the read outlived the program";
    EXPECT_TRUE(state->Exited) << "the exit was never pressed";
    EXPECT_TRUE(exitPressedDuringRead);
    EXPECT_EQ(state->Reads, 1);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QFileInfo::exists(store)) << "the settings were not written";
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

// The main window closed by the window system (its title bar's button) while the project file named on the
// command line is read on its thread, before the progress dialog has come up and while it is up: the close stops
// the read, and the program ends with code 0 and its settings written, without waiting for the read to run out.
class WindowCloseDuringTheRead : public ::testing::TestWithParam<bool>
{};

TEST_P(WindowCloseDuringTheRead, StopsTheReadAndEndsWithTheSettingsWritten)
{
    const bool whileTheDialogIsUp = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "board.vdebug", kBoardProject);
    ASSERT_TRUE(QFileInfo::exists(project));
    // A read that would take a minute (a large file on a slow disk) unless it is told to stop: it is under way
    // when the close comes, whatever the speed of the disk. It never starts the close itself: that is the
    // window system's.
    struct READ_STATE
    {
        std::atomic<bool> DialogShown{false};
        std::atomic<bool> CloseSent{false};
        std::atomic<bool> CloseSeen{false};
        bool LoadingAtClose = false;
        std::atomic<bool> Stopped{false};
        std::atomic<bool> Done{false};
        std::atomic<int> Reads{0};
    };
    auto state = std::make_shared<READ_STATE>();
    VScript::SetFileReader([state, whileTheDialogIsUp](const QString& path, const std::atomic<bool>& stop) {
        if (++state->Reads == 1) {
            if (whileTheDialogIsUp)
                WaitOnThread(state->DialogShown);
            // Queued: the window system hands the close over at the application's next look at its events.
            QMetaObject::invokeMethod(
                qApp,
                [state] {
                    QWindowSystemInterface::handleCloseEvent(CMainWindow::Instance()->windowHandle());
                    state->CloseSent = true;
                },
                Qt::QueuedConnection);
            WaitOnThread(stop);
            state->Stopped = stop.load();
        }
        const QString text = state->Stopped ? QString() : FileUtil::ReadTextFile(path);
        state->Done = true;
        return text;
    });
    // Notes the progress dialog's show and the close's arrival at the main window.
    class CWatch : public QObject
    {
    public:
        std::shared_ptr<READ_STATE> State;
        QObject* Main = nullptr;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && o->objectName() == QLatin1String("LongWorkDialog"))
                State->DialogShown = true;
            if (e->type() == QEvent::Close && o == Main && !State->CloseSeen) {
                State->LoadingAtClose = VScript::IsLoading();
                State->CloseSeen = true;
            }
            return false;
        }
    } watch;
    watch.State = state;

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QStringList dialogs;
    QString store;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        store = RemoveSettingsStore();
        watch.Main = main;
        qApp->installEventFilter(&watch);
        CLongWork::SetShowDelay(200);
        RejectDialogs(&dialogs);
        // A close that never arrives leaves the program running: File.Exit ends it, and the test fails.
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [poll, polls = 0]() mutable {
            if (++polls < 1500)
                return;
            poll->stop();
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    VScript::SetFileReader(nullptr);
    EXPECT_TRUE(state->CloseSent) << "the close was never sent";
    EXPECT_TRUE(state->CloseSeen) << "the close never reached the main window";
    EXPECT_TRUE(state->LoadingAtClose) << "the close came after the read";
    EXPECT_EQ(state->Reads, 1);
    EXPECT_TRUE(state->Stopped) << "the read was not told to stop: it ran out its minute";
    // The read of a program that has ended has ended too.
    EXPECT_TRUE(state->Done);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QFileInfo::exists(store)) << "the settings were not written";
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Program, WindowCloseDuringTheRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileTheProgressDialogIsUp" : "BeforeTheProgressDialog";
                         });

// Alt+F and X typed to the progress dialog while it has the keyboard (a window manager gives it the focus) during
// the read of the project named on the command line: they were meant for the main window, and reach it once the
// read has ended, where they open the File menu and choose Exit: the program ends with code 0.
TEST(Program, FileExitTypedToTheProgressDialogEndsTheProgramOnceTheReadHasEnded)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "board.vdebug", kBoardProject);
    ASSERT_TRUE(QFileInfo::exists(project));
    // The read goes on until the keys have been typed (or a minute has passed).
    struct READ_STATE
    {
        std::atomic<bool> Typed{false};
        std::atomic<int> Reads{0};
    };
    auto state = std::make_shared<READ_STATE>();
    VScript::SetFileReader([state](const QString& path, const std::atomic<bool>&) {
        if (++state->Reads == 1)
            WaitOnThread(state->Typed);
        return FileUtil::ReadTextFile(path);
    });

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QStringList dialogs;
    bool exitedByTheTest = false;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        CLongWork::SetShowDelay(200);
        // The project's warnings, if any, are not the subject here: answered at once.
        RejectDialogs(&dialogs);
        // The keys go to the window system once the dialog is up and has the keyboard; the window system's events
        // are delivered later in the same turn of the read.
        auto* typist = new QTimer(main);
        QObject::connect(typist, &QTimer::timeout, main, [state, typist] {
            QWidget* dialog = QApplication::activeWindow();
            if (!dialog || dialog->objectName() != QLatin1String("LongWorkDialog"))
                return;
            typist->stop();
            QWindow* window = dialog->windowHandle();
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent(window, type, Qt::Key_F, Qt::AltModifier, QStringLiteral("f"));
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent(window, type, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            state->Typed = true;
        });
        typist->start(10);
        // Keys that never act leave the program running: File.Exit ends it, and the test fails.
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [poll, polls = 0, &exitedByTheTest]() mutable {
            if (++polls < 1500)
                return;
            poll->stop();
            exitedByTheTest = true;
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    VScript::SetFileReader(nullptr);
    EXPECT_TRUE(state->Typed) << "the progress dialog never had the keyboard";
    EXPECT_FALSE(exitedByTheTest) << "the keys did not end the program";
    EXPECT_EQ(state->Reads, 1);
    EXPECT_EQ(code, 0);
}

// Two instances of one project: the other one exited first and wrote the user file with a watch it added and
// one it removed. This one, exiting after it with a watch of its own, keeps both changes instead of writing
// its own list over them.
TEST(Program, ExitKeepsTheWatchesAnotherInstanceWroteMeanwhile)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "board.vdebug", "void OnProjectLoad (void) {\n}\n");
    ASSERT_TRUE(QFileInfo::exists(project));
    const QString user = project + QStringLiteral(".user");
    const QByteArray read = "WatchedExpression=\"g_kept\"\r\nWatchedExpression=\"g_removed\"";
    ASSERT_FALSE(WriteProject(work, "board.vdebug.user", read).isEmpty());

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    bool added = false;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        // The warnings of a project without a device are ignored: the project stays open.
        GUI_SetDialogHook([](QDialog* d) {
            QDialogButtonBox* box = d->findChild<QDialogButtonBox*>();
            if (QPushButton* ignore = box ? box->button(QDialogButtonBox::Ignore) : nullptr)
                ignore->click();
            else
                d->reject();
            return d->result();
        });
        auto* watches = qobject_cast<CWatchWindow*>(main->GetFixedWindow(CMainWindow::WIN_WATCHES));
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [&, watches, poll, polls = 0]() mutable {
            // The user file has been read once its watches are listed.
            if (watches && watches->GetEntries().size() < 2 && ++polls < 3000)
                return;
            poll->stop();
            ACTION_SetArgs(ID_WATCH_ADD, {QStringLiteral("g_mine")});
            ACTION_Trigger(ID_WATCH_ADD);
            added = watches && watches->GetEntries().size() == 3;
            // The other instance ends meanwhile.
            WriteProject(work, "board.vdebug.user", "WatchedExpression=\"g_kept\"\r\nWatchedExpression=\"g_other\"");
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(added) << "the watches were not listed, or the new one was not added";
    QFile f(user);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QStringList watched;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("WatchedExpression="))
            watched << QString::fromUtf8(line.trimmed());
    EXPECT_EQ(watched.join(QLatin1Char('|')).toStdString(),
              "WatchedExpression=\"g_kept\"|WatchedExpression=\"g_mine\"|WatchedExpression=\"g_other\"")
        << text.toStdString();
}

// An exit whose user file cannot be written (a folder stands at its path, as a full disk refuses the file) asks
// what to do, naming what is lost: Retry asks again while the file still cannot be written, Cancel keeps the
// program with its window; at the next exit Retry after the path was cleared writes the file and ends the
// program, or Close Without Saving ends it without the file.
class ExitWithAnUnwritableUserFile : public ::testing::TestWithParam<bool>
{};

TEST_P(ExitWithAnUnwritableUserFile, AsksRetryOrCancel)
{
    const bool retryOnceCleared = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const QString project = WriteProject(work, "board.vdebug", "void OnProjectLoad (void) {\n}\n");
    ASSERT_TRUE(QFileInfo::exists(project));
    const QString user = project + QStringLiteral(".user");
    ASSERT_TRUE(QDir().mkpath(user));

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    // The answers to the user file's questions, in turn; the texts and buttons asked with.
    QList<QDialogButtonBox::StandardButton> answers{QDialogButtonBox::Retry, QDialogButtonBox::Cancel,
                                                    retryOnceCleared ? QDialogButtonBox::Retry
                                                                     : QDialogButtonBox::Discard};
    QStringList texts;
    QList<QDialogButtonBox::StandardButtons> offered;
    bool keptAfterCancel = false;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        GUI_SetDialogHook([&](QDialog* d) {
            auto* box = qobject_cast<CMessageBox*>(d);
            if (!box || box->windowTitle().trimmed() != QLatin1String("File Not Written") || answers.isEmpty()) {
                // The warnings of a project without a device are ignored: the project stays open.
                QDialogButtonBox* buttons = d->findChild<QDialogButtonBox*>();
                if (QPushButton* ignore = buttons ? buttons->button(QDialogButtonBox::Ignore) : nullptr)
                    ignore->click();
                else
                    d->reject();
                return d->result();
            }
            texts << box->GetMessageLabel()->text();
            offered << box->GetButtonBox()->standardButtons();
            return AnswerUserFileQuestion(box, answers, user);
        });
        auto* poll = new QTimer(main);
        auto* console = qobject_cast<CConsoleWindow*>(main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        QObject::connect(poll, &QTimer::timeout, main, [&, main, console, poll, polls = 0]() mutable {
            // The opening step has run (its first line) and read the project.
            const bool opened = console &&
                                !console->GetLines().filter(QStringLiteral("Vantle software found at")).isEmpty() &&
                                CProject::Instance()->GetFilePath() == project && !VScript::IsLoading();
            if (!opened && ++polls < 3000)
                return;
            poll->stop();
            ACTION_Trigger(ID_FILE_EXIT);
            keptAfterCancel = main->isVisible() && !main->IsClosing() && answers.size() == 1;
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(keptAfterCancel) << "Cancel did not keep the program";
    EXPECT_TRUE(answers.isEmpty()) << answers.size() << " questions were not asked";
    ASSERT_EQ(texts.size(), 3);
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(texts[i].contains(user + QStringLiteral(" could not be written ("))) << texts[i].toStdString();
        for (const char* lost : {"window layout", "open documents", "breakpoints", "watched and graphed expressions"})
            EXPECT_TRUE(texts[i].contains(QLatin1String(lost))) << lost << " in " << texts[i].toStdString();
        EXPECT_EQ(offered[i], QDialogButtonBox::Retry | QDialogButtonBox::Discard | QDialogButtonBox::Cancel);
    }
    EXPECT_EQ(UserFileLeftWrong(user, retryOnceCleared), "");
}

INSTANTIATE_TEST_SUITE_P(Program, ExitWithAnUnwritableUserFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RetryOnceThePathIsFree" : "CloseWithoutSaving";
                         });

// A click into the first row the editor shows and a "q" typed, as the window system reports them, once both can
// reach the editor: the window has the keyboard, no modal window blocks it and the row is where the click goes (a
// busy machine may still be showing and laying out the window). False, with nothing sent, while they cannot.
bool TypeIntoFirstRow(CMainWindow* main, CSourceWindow* source)
{
    CSourceEditor* editor = source->GetEditor();
    QWidget* view = editor->viewport();
    const QPoint at(4, editor->GetRowHeight() / 2), local = view->mapTo(main, at);
    if (!main->isActiveWindow() || QApplication::activeModalWidget() || main->childAt(local) != view)
        return false;
    QWindow* window = main->windowHandle();
    const QPointF global = view->mapToGlobal(at);
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                             QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent(window, type, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    return true;
}

// A project whose user file lists two source documents: the first one (200 lines) shown from its line 40.
struct DOCUMENTS_PROJECT
{
    explicit DOCUMENTS_PROJECT(const QTemporaryDir& work)
    {
        Project = WriteProject(work, "docs.vdebug", kBoardProject);
        for (int i = 0; i < 200; ++i)
            Text += "int a" + QByteArray::number(i) + ";\n";
        First = WriteProject(work, "first.c", Text);
        const QString second = WriteProject(work, "second.c", "int b;\n");
        Listed = QStringList{QStringLiteral("OpenDocument=\"first.c\", FilePath=\"%1\", Line=40").arg(First),
                             QStringLiteral("OpenDocument=\"second.c\", FilePath=\"%1\", Line=0").arg(second)};
        User = Project + QStringLiteral(".user");
        Written = !Project.isEmpty() && !First.isEmpty() && !second.isEmpty() &&
                  !WriteProject(work, "docs.vdebug.user", Listed.join(QLatin1Char('\n')).toUtf8()).isEmpty();
    }
    QString Project, First, User;
    QByteArray Text;
    QStringList Listed; // the user file's OpenDocument lines
    bool Written = false;
};

// The project read with its user file: both documents in their tabs.
bool OpenedWithBothDocuments(CSourceWindow* source, const QString& project)
{
    return source && source->GetOpenDocs().size() == 2 && CProject::Instance()->GetFilePath() == project &&
           !VScript::IsLoading();
}

// The first steps of a test on the project: its documents opened, then, with `edit`, a "q" typed into the first
// row shown and the document seen edited (`*edited`). The next step's number (2 once done), or -1 to be polled again.
int OpenAndEditSteps(CMainWindow* main, const QString& project, bool edit, int step, bool timedOut, bool* edited)
{
    CSourceWindow* source = main->GetSourceWindow();
    if (step == 0) {
        if (!OpenedWithBothDocuments(source, project) && !timedOut)
            return -1;
        if (!edit || !source)
            return 2;
        return TypeIntoFirstRow(main, source) || timedOut ? 1 : -1;
    }
    if (!source->HasDocumentWithUnsavedChanges() && !timedOut)
        return -1;
    *edited = source->HasDocumentWithUnsavedChanges();
    return 2;
}

// The first document holds the edit when it was saved, else its text as written; the user file lists the documents
// it was written with (paths, first lines, order).
void ExpectDocumentFiles(const DOCUMENTS_PROJECT& docs, bool saved)
{
    QByteArray text = docs.Text;
    if (saved)
        text.insert(text.indexOf("int a40;"), "q");
    QFile f(docs.First);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), text.toStdString());
    QFile u(docs.User);
    ASSERT_TRUE(u.open(QIODevice::ReadOnly));
    EXPECT_EQ(OpenDocumentLines(QString::fromUtf8(u.readAll())).join(u'\n').toStdString(),
              docs.Listed.join(u'\n').toStdString());
}

// "Save Document Changes?" answered in turn (Cancel once the answers are used up), a project's warnings (it names no
// program) ignored, so that the project stays open. The titles of the questions but the warnings are noted.
void AnswerDocumentQuestions(QList<QDialogButtonBox::StandardButton>* answers, QStringList* asked)
{
    GUI_SetDialogHook([answers, asked](QDialog* d) {
        auto* box = qobject_cast<CMessageBox*>(d);
        const QString title = d->windowTitle().trimmed();
        if (title != QLatin1String("Project File Warnings"))
            *asked << title;
        if (box && title == QLatin1String("Save Document Changes?"))
            return ClickAnswer(box, answers->isEmpty() ? QDialogButtonBox::Cancel : answers->takeFirst());
        QDialogButtonBox* buttons = d->findChild<QDialogButtonBox*>();
        if (QPushButton* ignore = buttons ? buttons->button(QDialogButtonBox::Ignore) : nullptr)
            ignore->click();
        else
            d->reject();
        return d->result();
    });
}

// A project whose user file lists two source documents, the first one shown from its line 40, with an exit whose
// first document may be edited at that line: the exit asks about the changes and keeps the list of open documents.
// The user file it writes holds the lines it was started with (paths, first lines, order), as an exit without an
// edit does, and the next start of the project opens the documents again, the first one shown at its line. No
// leaves the file as it was, Yes writes the edit; Cancel keeps the window with its documents and the edit, and the
// next exit asks again, once. The exits come from the window system's close and from File > Exit.
struct EDITED_EXIT_CASE
{
    const char* Name;
    bool Edit;
    bool FirstByWindowClose; // the first exit by the window system's close, a second one by File > Exit; or reversed
    QList<QDialogButtonBox::StandardButton> Answers; // to the documents' question, in turn over the exits
    bool Saved;
};

void PrintTo(const EDITED_EXIT_CASE& c, std::ostream* out) { *out << c.Name; }

class ExitWithAnEditedDocument : public ::testing::TestWithParam<EDITED_EXIT_CASE>
{};

TEST_P(ExitWithAnEditedDocument, KeepsTheOpenDocumentsForTheNextStart)
{
    const EDITED_EXIT_CASE c = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const DOCUMENTS_PROJECT docs(work);
    ASSERT_TRUE(docs.Written);
    const QString &project = docs.Project, &first = docs.First;
    const QStringList& listed = docs.Listed;

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QList<QDialogButtonBox::StandardButton> answers = c.Answers;
    QStringList asked;
    const auto answerDialogs = [&] { AnswerDocumentQuestions(&answers, &asked); };
    const auto opened = [&project](CSourceWindow* source) { return OpenedWithBothDocuments(source, project); };
    bool edited = false, keptAfterCancel = false, ended = true;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        answerDialogs();
        const auto exitBy = [main](bool windowClose) {
            if (windowClose)
                QWindowSystemInterface::handleCloseEvent(main->windowHandle());
            else
                ACTION_Trigger(ID_FILE_EXIT);
        };
        // A step at a time: the documents opened, the edit typed, the exit; once called off, the second exit.
        // A minute at the most for each.
        const auto steps = [&, main, exitBy](int step, bool timedOut) {
            CSourceWindow* source = main->GetSourceWindow();
            if (step < 2)
                return OpenAndEditSteps(main, project, c.Edit, step, timedOut, &edited);
            int next = step + 1;
            switch (step) {
            case 2:
                exitBy(c.FirstByWindowClose);
                if (c.Answers.value(0) != QDialogButtonBox::Cancel)
                    next = 4;
                break;
            case 3:
                if (asked.filter(QStringLiteral("Save Document Changes?")).isEmpty() && !timedOut)
                    return -1;
                keptAfterCancel = main->isVisible() && !main->IsClosing() && source->GetOpenDocs().size() == 2 &&
                                  source->HasDocumentWithUnsavedChanges();
                exitBy(!c.FirstByWindowClose);
                break;
            }
            return next;
        };
        RunSteps(main, 4, steps, &ended);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_TRUE(ended) << "the exit did not end the program";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(edited, c.Edit) << "the document was not edited";
    const QStringList questions =
        c.Edit ? QStringList(c.Answers.size(), QStringLiteral("Save Document Changes?")) : QStringList();
    EXPECT_EQ(asked.join(u'|').toStdString(), questions.join(u'|').toStdString());
    if (c.Answers.value(0) == QDialogButtonBox::Cancel) {
        EXPECT_TRUE(keptAfterCancel) << "Cancel did not keep the window with both documents and the edit";
    }
    ExpectDocumentFiles(docs, c.Saved);
    const std::string expected = listed.join(u'\n').toStdString();

    // The next start shows what the exit listed.
    asked.clear();
    QStringList shown;
    QString active;
    const int again = APP_Run(2, argv, [&](CMainWindow* main) {
        answerDialogs();
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [&, main, poll, polls = 0]() mutable {
            CSourceWindow* source = main->GetSourceWindow();
            if (!opened(source) && ++polls < 3000)
                return;
            poll->stop();
            if (source) {
                shown = OpenDocumentLines(source->GetStateText(nullptr));
                if (const CSourceWindow::DOC* doc = source->GetActiveFile())
                    active = doc->Path;
            }
            ACTION_Trigger(ID_FILE_EXIT);
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(shown.join(u'\n').toStdString(), expected);
    EXPECT_EQ(active.toStdString(), first.toStdString());
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u'|').toStdString();
}

using B = QDialogButtonBox;

INSTANTIATE_TEST_SUITE_P(Program, ExitWithAnEditedDocument,
                         ::testing::Values(EDITED_EXIT_CASE{"WithoutAnEdit", false, false, {}, false},
                                           EDITED_EXIT_CASE{"EditDroppedAtTheWindowClose", true, true, {B::No}, false},
                                           EDITED_EXIT_CASE{"EditSavedAtFileExit", true, false, {B::Yes}, true},
                                           EDITED_EXIT_CASE{
                                               "CancelledThenDropped", true, false, {B::Cancel, B::No}, false}),
                         [](const ::testing::TestParamInfo<EDITED_EXIT_CASE>& info) { return info.param.Name; });

// The same project replaced through File > Open by another one while its first document may be edited: the switch
// asks about the changes before the old project's user file is written, and that file keeps its list of open
// documents (paths, first lines, order). No leaves the file as it was, Yes writes the edit; the documents answered
// for close with the old project. Cancel keeps the old project with its documents and the edit.
struct EDITED_SWITCH_CASE
{
    const char* Name;
    bool Edit;
    QList<QDialogButtonBox::StandardButton> Answers; // to the documents' question: the switch's, then the exit's
    bool Saved;
    bool Switched;
};

void PrintTo(const EDITED_SWITCH_CASE& c, std::ostream* out) { *out << c.Name; }

class SwitchWithAnEditedDocument : public ::testing::TestWithParam<EDITED_SWITCH_CASE>
{};

TEST_P(SwitchWithAnEditedDocument, KeepsTheOldProjectsOpenDocumentsInItsUserFile)
{
    const EDITED_SWITCH_CASE c = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    QTemporaryDir work;
    const DOCUMENTS_PROJECT docs(work);
    const QString other = WriteProject(work, "other.vdebug", kBoardProject);
    ASSERT_TRUE(docs.Written && !other.isEmpty());

    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(docs.Project);
    char* argv[] = {name, projectArg.data(), nullptr};
    QList<QDialogButtonBox::StandardButton> answers = c.Answers;
    QStringList asked, openDialogs;
    const GUI_FILE_DIALOG_HOOK previousFileDialogs = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&](bool save, QWidget*, const QString& caption, const QString&, const QString&) {
        openDialogs << caption;
        return save ? QString() : other;
    });
    bool edited = false, switched = false, kept = false, ended = true;
    int docsAfter = -1;
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        AnswerDocumentQuestions(&answers, &asked);
        // A step at a time: the documents opened, the edit typed, File > Open with the other project chosen, the
        // switch done or called off, the exit. A minute at the most for each.
        const auto steps = [&, main](int step, bool timedOut) {
            CSourceWindow* source = main->GetSourceWindow();
            if (step < 2)
                return OpenAndEditSteps(main, docs.Project, c.Edit, step, timedOut, &edited);
            switch (step) {
            case 2: ACTION_Trigger(ID_FILE_OPEN); break;
            case 3:
                if (c.Switched) {
                    if ((CProject::Instance()->GetFilePath() != other || VScript::IsLoading()) && !timedOut)
                        return -1;
                    switched = CProject::Instance()->GetFilePath() == other;
                    docsAfter = source ? int(source->GetOpenDocs().size()) : -1;
                } else {
                    if (asked.isEmpty() && !timedOut)
                        return -1;
                    kept = OpenedWithBothDocuments(source, docs.Project) && source->HasDocumentWithUnsavedChanges();
                }
                ACTION_Trigger(ID_FILE_EXIT);
                break;
            }
            return step + 1;
        };
        RunSteps(main, 4, steps, &ended);
    });
    GUI_SetDialogHook(nullptr);
    GUI_SetFileDialogHook(previousFileDialogs);
    EXPECT_TRUE(ended) << "the exit did not end the program";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(edited, c.Edit) << "the document was not edited";
    EXPECT_EQ(openDialogs.size(), 1) << openDialogs.join(u'|').toStdString();
    const QStringList questions =
        c.Edit ? QStringList(c.Answers.size(), QStringLiteral("Save Document Changes?")) : QStringList();
    EXPECT_EQ(asked.join(u'|').toStdString(), questions.join(u'|').toStdString());
    if (c.Switched) {
        EXPECT_TRUE(switched) << "the other project was not opened";
        if (c.Edit) {
            EXPECT_EQ(docsAfter, 0) << "the documents answered for did not close with the old project";
        }
    } else {
        EXPECT_TRUE(kept) << "Cancel did not keep the old project with both documents and the edit";
    }
    ExpectDocumentFiles(docs, c.Saved);
}

INSTANTIATE_TEST_SUITE_P(
    Program, SwitchWithAnEditedDocument,
    ::testing::Values(EDITED_SWITCH_CASE{"WithoutAnEdit", false, {}, false, true},
                      EDITED_SWITCH_CASE{"EditDropped", true, {B::No}, false, true},
                      EDITED_SWITCH_CASE{"EditSaved", true, {B::Yes}, true, true},
                      EDITED_SWITCH_CASE{"CancelledThenDroppedAtTheExit", true, {B::Cancel, B::No}, false, false}),
    [](const ::testing::TestParamInfo<EDITED_SWITCH_CASE>& info) { return info.param.Name; });

// A dialog asked for once the main window has closed (File.Exit before the start dialog came round, a
// script's commands after its own Exit) is not opened: its loop would run on after the application's was told
// to end, and the program would never exit.
TEST(Program, NoDialogOpensAfterTheMainWindowClosed)
{
    QTemporaryDir config;
    UseProgramEnvironment(config);

    static char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    QStringList dialogs;
    bool closed = false;
    const int code = APP_Run(1, argv, [&](CMainWindow* main) {
        GUI_SetDialogHook([&dialogs](QDialog* d) {
            dialogs << d->metaObject()->className();
            d->reject();
            return d->result();
        });
        ACTION_Trigger(ID_FILE_EXIT);
        closed = !main->isVisible();
        // The application's end is under way before the wizard is asked for.
        QCoreApplication::processEvents();
        ACTION_Trigger(ID_FILE_NEW_PROJECT_WIZARD);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
}

} // namespace
