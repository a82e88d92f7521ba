// An exit during a debug session on the demo program in QEMU, the whole program entry in a process of its own:
// a user file that cannot be written (a folder stands at its path, as a full disk refuses the file, the
// superuser's too) is asked about while the session still runs, before anything of the exit has ended. Retry asks
// again while the file still cannot be written; Cancel keeps the window with the session connected. At the next
// exit, closing without the file, or Retry once the path is free, ends the session and then the program, with no
// question after the disconnect. The exits come from the window system's close and from File > Exit.
#include "exit_util.h"
#include "session_util.h"

#include "app/appmain.h"
#include "app/mainwindow.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symmodel.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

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

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// Notes when the device has come round to a job queued after the ones before it.
class CJobMarker : public CDeviceEventListener
{
public:
    bool Done = false;
    void OnDeviceGetDeviceInfoDone(const char*, U32) override { Done = true; }
    void OnDeviceGetDeviceInfoFailed(const char*) override { Done = true; }
};

struct EXIT_CASE
{
    const char* Name;
    bool FirstByWindowClose; // the first exit by the window system's close, the second by File > Exit; or reversed
    bool RetryOnceCleared;   // the second exit: Retry once the path is free, or close without the file
};

void PrintTo(const EXIT_CASE& c, std::ostream* out) { *out << c.Name; }

class ExitDuringASession : public ::testing::TestWithParam<EXIT_CASE>
{};

TEST_P(ExitDuringASession, AsksAboutTheUserFileBeforeTheSessionEnds)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const EXIT_CASE c = GetParam();
    QTemporaryDir config;
    UseProgramEnvironment(config);
    CDevice::SetLibraryPath(QStringLiteral(SESSION_PROBE_LIB));
    const QString project =
        WriteBoardProject(QStringLiteral("board-%1.vdebug").arg(QLatin1String(c.Name)), g_DemoElf, QString());
    ASSERT_FALSE(project.isEmpty());
    const QString user = CProject::GetUserFilePath(project);
    QFile::remove(user);
    ASSERT_TRUE(QDir().mkpath(user));

    // The answers to the user file's questions, in turn; each question noted with the session's state then.
    QList<QDialogButtonBox::StandardButton> answers{QDialogButtonBox::Retry, QDialogButtonBox::Cancel,
                                                    c.RetryOnceCleared ? QDialogButtonBox::Retry
                                                                       : QDialogButtonBox::Discard};
    QStringList asked;
    bool started = false, keptConnected = false, keptWindow = false;
    CJobMarker marker;
    static char name[] = "tavrin";
    QByteArray projectArg = QFile::encodeName(project);
    char* argv[] = {name, projectArg.data(), nullptr};
    const int code = APP_Run(2, argv, [&](CMainWindow* main) {
        CDevice* device = CDevice::Instance();
        GUI_SetDialogHook([&, device](QDialog* d) {
            auto* box = qobject_cast<CMessageBox*>(d);
            const QString title = d->windowTitle().trimmed();
            if (!box || (title != QLatin1String("Stop Debugging") && title != QLatin1String("File Not Written")))
                return AnswerWithDefaultButton(d);
            asked << title + (device->IsConnected() ? QStringLiteral(" while connected") : QString());
            return title == QLatin1String("File Not Written") ? AnswerUserFileQuestion(box, answers, user)
                                                              : ClickAnswer(box, QDialogButtonBox::Yes);
        });
        const auto exitBy = [main](bool windowClose) {
            if (windowClose)
                QWindowSystemInterface::handleCloseEvent(main->windowHandle());
            else if (QAction* exit = FileMenuEntry(main, "actionFileExit"))
                exit->trigger();
        };
        // A step at a time: the program loaded, the session started and halted, the first exit called off, the
        // device's answer to a job queued after it, the second exit. A minute at the most for each.
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [&, main, device, poll, exitBy, step = 0, polls = 0]() mutable {
            const bool timedOut = ++polls > 3000;
            switch (step) {
            case 0:
                if (ELFAPI_GetProgramFileName() != QString::fromStdString(g_DemoElf) && !timedOut)
                    return;
                ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugStart")));
                break;
            case 1:
                if (!(device->IsHalted() && device->IsHaltReported() && device->IsStartComplete()) && !timedOut)
                    return;
                started = device->IsConnected();
                exitBy(c.FirstByWindowClose);
                break;
            case 2:
                if (answers.size() > 1 && !timedOut)
                    return;
                marker.RegisterDeviceListener();
                device->GetDeviceInfoAsync("QEMU-MPS2-AN385");
                break;
            case 3:
                if (!marker.Done && !timedOut)
                    return;
                marker.UnregisterDeviceListener();
                keptConnected = device->IsConnected();
                keptWindow = main->isVisible() && !main->IsClosing();
                exitBy(!c.FirstByWindowClose);
                poll->stop();
                break;
            }
            ++step;
            polls = 0;
        });
        poll->start(20);
    });
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(started) << "the session did not start";
    EXPECT_TRUE(keptConnected) << "Cancel did not keep the session";
    EXPECT_TRUE(keptWindow) << "Cancel did not keep the window";
    EXPECT_EQ(asked.join(u'|').toStdString(),
              "Stop Debugging while connected|File Not Written while connected|File Not Written while connected|"
              "Stop Debugging while connected|File Not Written while connected");
    EXPECT_EQ(UserFileLeftWrong(user, c.RetryOnceCleared), "");
}

INSTANTIATE_TEST_SUITE_P(Program, ExitDuringASession,
                         ::testing::Values(EXIT_CASE{"CloseThenFileExitWithoutTheFile", true, false},
                                           EXIT_CASE{"FileExitThenCloseWithRetry", false, true}),
                         [](const ::testing::TestParamInfo<EXIT_CASE>& info) { return info.param.Name; });

} // namespace
