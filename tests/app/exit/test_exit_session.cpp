// An exit during a debug session on the demo program in QEMU, the whole program entry in a process of its own:
// every question of the exit comes while the session still runs, before anything of the exit has ended: the
// project's changes, the documents' unsaved changes, a user file that cannot be written (a folder stands at its
// path, as a full disk refuses the file, the superuser's too). Cancel at any of them keeps the window with the
// session connected; at the next exit the answers end the session and then the program, each question asked once,
// none after the disconnect. The exits come from the window system's close and from File > Exit, in turn. The
// documents answered for stay open: the user file the exit writes lists them as an exit without edits does, and
// the next start of a saved project opens them again.
#include "exit_util.h"
#include "session_util.h"

#include "app/appmain.h"
#include "app/mainwindow.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "qemu_child.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symmodel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace sessiontest {

QTemporaryDir& WorkDir()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace sessiontest

namespace {

using namespace sessiontest;
using Answers = QList<QDialogButtonBox::StandardButton>;

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const QByteArray g_Notes = "int notes;\n";

// Notes when the device has come round to a job queued after the ones before it.
class CJobMarker : public CDeviceEventListener
{
public:
    bool Done = false;
    void OnDeviceGetDeviceInfoDone(const char*, U32) override { Done = true; }
    void OnDeviceGetDeviceInfoFailed(const char*) override { Done = true; }
};

enum SETUP
{
    // The board's project from its file, a folder standing at its user file's path.
    UNWRITABLE_USER_FILE,
    // A new project named on the command line, not saved yet, and a source document edited in the session.
    CHANGED_PROJECT_AND_DOCUMENT,
};

enum BETWEEN
{
    NOTHING,
    // Once the exit was called off: the session is stopped and the project saved again under its name.
    SAVE_AGAIN_AFTER_THE_STOP,
    // At the documents' question the simulator ends: the session is lost before the answer.
    LOSE_THE_SESSION_AT_THE_DOCUMENTS,
};

struct EXIT_CASE
{
    const char* Name;
    SETUP Setup;
    bool FirstByWindowClose; // the first exit by the window system's close, the second by File > Exit; or reversed
    // The answers to each kind of question, in turn over the exits.
    Answers Project, Documents, UserFile;
    BETWEEN Between;
    bool FirstCalledOff; // the first exit keeps the window, a second one ends the program
    // The questions asked, in turn: their titles, with the session's state then.
    const char* Asked;
    // Changed project and document: what was saved at the end.
    bool ProjectSaved = false, DocumentSaved = false;
};

// The open documents' lines that the source window lists in a user file now.
QStringList ListedDocuments(CMainWindow* main)
{
    CSourceWindow* source = main->GetSourceWindow();
    return source ? OpenDocumentLines(source->GetStateText(nullptr)) : QStringList();
}

void PrintTo(const EXIT_CASE& c, std::ostream* out) { *out << c.Name; }

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ExitDuringASession : public ::testing::TestWithParam<EXIT_CASE>
{};

TEST_P(ExitDuringASession, AsksEveryQuestionBeforeTheSessionEnds)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const EXIT_CASE c = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    CDevice::SetLibraryPath(QStringLiteral(SESSION_PROBE_LIB));
    const bool changed = c.Setup == CHANGED_PROJECT_AND_DOCUMENT;
    const QString name = QStringLiteral("board-%1.vdebug").arg(QLatin1String(c.Name));
    const QString project = changed ? WorkDir().filePath(name) : WriteBoardProject(name, g_DemoElf, QString());
    ASSERT_FALSE(project.isEmpty());
    QFile::remove(project + QStringLiteral(".saved"));
    const QString user = CProject::GetUserFilePath(project);
    QDir(user).removeRecursively();
    QFile::remove(user);
    if (!changed) {
        ASSERT_TRUE(QDir().mkpath(user));
    }
    const QString notes = WorkDir().filePath(QStringLiteral("notes-%1.c").arg(QLatin1String(c.Name)));
    ASSERT_FALSE(apptest::WriteFile(notes, g_Notes).isEmpty());

    Answers projectAnswers = c.Project, documentAnswers = c.Documents, userFileAnswers = c.UserFile;
    const bool retryOnceCleared = !c.UserFile.isEmpty() && c.UserFile.last() == QDialogButtonBox::Retry;
    QStringList asked;
    bool started = false, edited = false, calledOff = false, keptConnected = false, keptWindow = false, ended = true;
    QByteArray savedDuringTheSession, savedAfterTheStop;
    // The documents as the source window listed them when the exit had written the user file: the project's close
    // comes next, without a turn of the event loop between (a halt shown late may have brought a document forward
    // since the exit began).
    QStringList listed;
    CJobMarker marker;
    static char program[] = "tavrin";
    const QByteArray projectArg = QFile::encodeName(project), elfArg = QByteArray::fromStdString(g_DemoElf);
    // A changed project: the board's settings and program on the command line, the project's file named there
    // but not written yet.
    QByteArrayList args{"-device", "QEMU-MPS2-AN385", "-usb", "-if",      "SWD",     "-speed",
                        "4 MHz",   "-programfile",    elfArg, "-project", projectArg};
    if (!changed)
        args = {projectArg};
    std::vector<char*> argv{program};
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = APP_Run(int(argv.size() - 1), argv.data(), [&](CMainWindow* main) {
        CDevice* device = CDevice::Instance();
        const auto note = [&asked, device](const QString& title) {
            asked << title + (device->IsConnected() ? QStringLiteral(" while connected") : QString());
        };
        // A project without a file is saved under the name it was given.
        GUI_SetFileDialogHook([note, project](bool, QWidget*, const QString& caption, const QString&, const QString&) {
            note(caption);
            return project;
        });
        GUI_SetDialogHook([&, device, note](QDialog* d) {
            auto* box = qobject_cast<CMessageBox*>(d);
            const QString title = d->windowTitle().trimmed();
            const auto answer = [&](Answers& answers) {
                const QDialogButtonBox::StandardButton a =
                    answers.isEmpty() ? QDialogButtonBox::Cancel : answers.takeFirst();
                calledOff = calledOff || a == QDialogButtonBox::Cancel;
                return ClickAnswer(box, a);
            };
            if (!box)
                return AnswerWithDefaultButton(d);
            if (title == QLatin1String("Stop Debugging")) {
                note(title);
                return ClickAnswer(box, QDialogButtonBox::Yes);
            }
            if (title == QLatin1String("Target Connection Lost")) {
                note(title);
                return AnswerWithDefaultButton(d);
            }
            if (title == QLatin1String("Save Project Changes?")) {
                note(title);
                return answer(projectAnswers);
            }
            if (title == QLatin1String("Save Document Changes?")) {
                note(title);
                if (c.Between == LOSE_THE_SESSION_AT_THE_DOCUMENTS && device->IsConnected()) {
                    const pid_t qemu = probetest::QemuChild();
                    if (qemu != 0 && ::kill(qemu, SIGKILL) == 0)
                        apptest::WaitFor([device] { return !device->IsConnected(); }, 30000);
                }
                return answer(documentAnswers);
            }
            if (title == QLatin1String("File Not Written")) {
                note(title);
                const bool cancel = userFileAnswers.isEmpty() || userFileAnswers.first() == QDialogButtonBox::Cancel;
                calledOff = calledOff || cancel;
                return AnswerUserFileQuestion(box, userFileAnswers, user);
            }
            return AnswerWithDefaultButton(d);
        });
        QObject::connect(CProject::Instance(), &CProject::AboutToClose, main,
                         [main, &listed] { listed = ListedDocuments(main); });
        const auto exitBy = [main](bool windowClose) {
            if (windowClose)
                QWindowSystemInterface::handleCloseEvent(main->windowHandle());
            else if (QAction* exit = FileMenuEntry(main, "actionFileExit"))
                exit->trigger();
        };
        // A step at a time: the program loaded, the session started and halted, a document edited, the first
        // exit, once called off the device's answer to a job queued after it, what the user does then, the
        // second exit; the program's end. A minute at the most for each.
        const auto steps = [&, main, device, exitBy](int step, bool timedOut) {
            CSourceWindow* source = main->GetSourceWindow();
            int next = step + 1;
            switch (step) {
            case 0:
                if (ELFAPI_GetProgramFileName() != QString::fromStdString(g_DemoElf) && !timedOut)
                    return -1;
                ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
                break;
            case 1:
                if (!(device->IsHalted() && device->IsHaltReported() && device->IsStartComplete()) && !timedOut)
                    return -1;
                started = device->IsConnected();
                if (changed && source) {
                    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionFileOpen")), notes);
                    source->GetEditor()->SetCursorTextPos(QPoint(0, 0));
                    QTest::keyClicks(source->GetEditor(), QStringLiteral("q"));
                    edited = source->HasDocumentWithUnsavedChanges();
                }
                exitBy(c.FirstByWindowClose);
                if (!c.FirstCalledOff)
                    next = 5;
                break;
            case 2:
                if (!calledOff && !timedOut)
                    return -1;
                marker.RegisterDeviceListener();
                device->GetDeviceInfoAsync("QEMU-MPS2-AN385");
                break;
            case 3:
                if (!marker.Done && !timedOut)
                    return -1;
                marker.UnregisterDeviceListener();
                keptConnected = device->IsConnected();
                keptWindow = main->isVisible() && !main->IsClosing();
                if (c.Between == SAVE_AGAIN_AFTER_THE_STOP) {
                    savedDuringTheSession = ReadAll(project);
                    QFile::rename(project, project + QStringLiteral(".saved"));
                    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStop")));
                    break;
                }
                exitBy(!c.FirstByWindowClose);
                next = 5;
                break;
            case 4:
                if (device->IsConnected() && !timedOut)
                    return -1;
                if (QAction* saveAs = FileMenuEntry(main, "actionFileSaveProjAs"))
                    saveAs->trigger();
                savedAfterTheStop = ReadAll(project);
                exitBy(!c.FirstByWindowClose);
                break;
            }
            return next;
        };
        RunSteps(main, 5, steps, &ended);
    });
    GUI_SetDialogHook(nullptr);
    GUI_SetFileDialogHook(nullptr);
    ASSERT_TRUE(started) << "the session did not start";
    EXPECT_TRUE(ended) << "the exit did not end the program";
    EXPECT_EQ(code, 0);
    if (changed) {
        EXPECT_TRUE(edited) << "the document was not edited";
    }
    if (c.FirstCalledOff) {
        EXPECT_TRUE(keptConnected) << "Cancel did not keep the session";
        EXPECT_TRUE(keptWindow) << "Cancel did not keep the window";
    }
    EXPECT_EQ(asked.join(u'|').toStdString(), c.Asked);
    if (!changed) {
        EXPECT_EQ(UserFileLeftWrong(user, retryOnceCleared), "");
        return;
    }
    EXPECT_EQ(ReadAll(project).contains("Project.SetDevice"), c.ProjectSaved) << ReadAll(project).toStdString();
    EXPECT_EQ(ReadAll(notes), c.DocumentSaved ? "q" + g_Notes : g_Notes);
    EXPECT_EQ(UserFileLeftWrong(user, true), "");
    if (c.Between == SAVE_AGAIN_AFTER_THE_STOP) {
        // The project saved while the session ran is the file that saving it after the session writes.
        EXPECT_TRUE(savedDuringTheSession.contains("Project.SetDevice")) << savedDuringTheSession.toStdString();
        EXPECT_EQ(savedDuringTheSession.toStdString(), savedAfterTheStop.toStdString());
    }
    const std::string expected = listed.join(u'\n').toStdString();
    EXPECT_TRUE(expected.find(notes.toStdString()) != std::string::npos) << expected;
    EXPECT_EQ(OpenDocumentLines(QString::fromUtf8(ReadAll(user))).join(u'\n').toStdString(), expected);
    if (!c.ProjectSaved)
        return;
    // The next start of the project, its program loaded: the documents listed are open (the program's entry point
    // is shown first, at its own line, as after an exit without edits).
    QStringList paths;
    for (const QString& line : listed) {
        QString path;
        int first = 0;
        if (CSourceWindow::ParseOpenDocumentLine(line, &path, &first))
            paths << path;
    }
    paths.sort();
    QStringList shown;
    QByteArray projectPath = projectArg;
    char* again[] = {program, projectPath.data(), nullptr};
    const int code2 = APP_Run(2, again, [&](CMainWindow* main) {
        GUI_SetDialogHook([](QDialog* d) { return AnswerWithDefaultButton(d); });
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [&, main, poll, polls = 0]() mutable {
            CSourceWindow* source = main->GetSourceWindow();
            const bool ready = ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && source &&
                               source->GetOpenDocs().size() >= paths.size();
            if (!ready && ++polls < 3000)
                return;
            poll->stop();
            if (source)
                shown = source->GetOpenDocs();
            if (QAction* exit = FileMenuEntry(main, "actionFileExit"))
                exit->trigger();
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code2, 0);
    shown.sort();
    EXPECT_EQ(shown.join(u'|').toStdString(), paths.join(u'|').toStdString());
}

using B = QDialogButtonBox;

INSTANTIATE_TEST_SUITE_P(
    Program, ExitDuringASession,
    ::testing::Values(
        EXIT_CASE{"CloseThenFileExitWithoutTheFile",
                  UNWRITABLE_USER_FILE,
                  true,
                  {},
                  {},
                  {B::Retry, B::Cancel, B::Discard},
                  NOTHING,
                  true,
                  "Stop Debugging while connected|File Not Written while connected|File Not Written while connected|"
                  "Stop Debugging while connected|File Not Written while connected"},
        EXIT_CASE{"FileExitThenCloseWithRetry",
                  UNWRITABLE_USER_FILE,
                  false,
                  {},
                  {},
                  {B::Retry, B::Cancel, B::Retry},
                  NOTHING,
                  true,
                  "Stop Debugging while connected|File Not Written while connected|File Not Written while connected|"
                  "Stop Debugging while connected|File Not Written while connected"},
        // Cancel at the project; then the project saved, the document's changes dropped.
        EXIT_CASE{"CancelAtTheProjectThenSaveItAndDropTheDocument",
                  CHANGED_PROJECT_AND_DOCUMENT,
                  true,
                  {B::Cancel, B::Yes},
                  {B::No},
                  {},
                  NOTHING,
                  true,
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Save Project as... while connected|Save Document Changes? while connected",
                  true,
                  false},
        // Cancel at the documents after No to the project, which is asked again; then No to the project, the
        // document saved: the project is not asked about again after the disconnect.
        EXIT_CASE{"CancelAtTheDocumentsThenDropTheProjectAndSaveTheDocument",
                  CHANGED_PROJECT_AND_DOCUMENT,
                  false,
                  {B::No, B::No},
                  {B::Cancel, B::Yes},
                  {},
                  NOTHING,
                  true,
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Save Document Changes? while connected|Stop Debugging while connected|"
                  "Save Project Changes? while connected|Save Document Changes? while connected",
                  false,
                  true},
        // The project saved before Cancel at the documents is not asked about again; saved once more after the
        // session has ended, it is the same file.
        EXIT_CASE{"ProjectSavedDuringTheSessionAsAfterIt",
                  CHANGED_PROJECT_AND_DOCUMENT,
                  true,
                  {B::Yes},
                  {B::Cancel, B::No},
                  {},
                  SAVE_AGAIN_AFTER_THE_STOP,
                  true,
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Save Project as... while connected|Save Document Changes? while connected|Save Project as...|"
                  "Save Document Changes?",
                  true,
                  false},
        // Both saved: the next start opens the project with the documents.
        EXIT_CASE{"SaveTheProjectAndTheDocument",
                  CHANGED_PROJECT_AND_DOCUMENT,
                  true,
                  {B::Yes},
                  {B::Yes},
                  {},
                  NOTHING,
                  false,
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Save Project as... while connected|Save Document Changes? while connected",
                  true,
                  true},
        // The session lost while the user is asked: the exit goes on without a disconnect to wait for.
        EXIT_CASE{"SessionLostWhileAsked",
                  CHANGED_PROJECT_AND_DOCUMENT,
                  true,
                  {B::No},
                  {B::Yes},
                  {},
                  LOSE_THE_SESSION_AT_THE_DOCUMENTS,
                  false,
                  "Stop Debugging while connected|Save Project Changes? while connected|"
                  "Save Document Changes? while connected|Target Connection Lost while connected",
                  false,
                  true}),
    [](const ::testing::TestParamInfo<EXIT_CASE>& info) { return info.param.Name; });

} // namespace
