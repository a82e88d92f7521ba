// Debug sessions of the real main window on the demo program in QEMU, through the real probe library and the
// ARM core plugin: the demo project opens, Debug.Start halts at main (the address arm-none-eabi-nm gives),
// Debug.StepInto (a source step) lands where gdb-multiarch's step lands from the same PC, Continue and Halt stop in the
// demo's loop, Debug.Stop ends with "Ready"; the texts appear in their order and the log names the event
// functions. Downloads of the demo as ELF, raw binary, Intel HEX and S-record put the bytes in target memory
// that gdb's x shows of the program. Screenshots go to build/screenshots/.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "gdb_relay.h"
#include "qemu_by_ip.h"
#include "qemu_child.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/vantleapi.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "gui/console/consolewindow.h"
#include "gui/console/terminalwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/statusbar.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/registerwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sessiontest;
using probetest::QemuChild;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_SET_RESET_MODE = 46,
    ID_UTIL_LOG = 60,
    ID_PROJECT_SET_DEVICE = 108,
};

std::string Joined(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

class SessionTest : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        Recorder.Attach();
        Main->StatusMessageHook = [](const QString& text) { Recorder.AddStatus(text); };
        // Questions and notices are answered at once with their default button, as a user pressing Enter, and
        // remembered.
        AnswerDialogsWithDefaultButton(&Dialogs);
    }
    static void TearDownTestSuite()
    {
        GUI_SetDialogHook(nullptr);
        Recorder.Detach();
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
        ASSERT_TRUE(HaveTool("arm-none-eabi-nm")) << "arm-none-eabi-nm is the reference of the session tests";
        Recorder.Clear();
        Dialogs.clear();
    }
    void TearDown() override
    {
        CDevice* device = CDevice::Instance();
        if (device->IsConnected()) {
            ACTION_Perform(ID_DEBUG_STOP);
            EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
    }

    static bool HaltedAt(U32 pc) { return CDevice::Instance()->IsHalted() && CDevice::Instance()->GetPC() == pc; }
    // Opens the demo project and starts a session, which halts at main (at mainAddr).
    static void StartDemoAtMain(U32 mainAddr)
    {
        Main->OpenProject(DemoProject());
        ASSERT_TRUE(apptest::WaitFor(
            [] {
                return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized();
            },
            20000));
        apptest::Wait(50);
        ACTION_Perform(ID_DEBUG_START);
        ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000))
            << Joined(Recorder.Texts());
    }
    static bool Halted()
    {
        return CDevice::Instance()->IsHalted() && Recorder.Texts().contains(QStringLiteral("CPU halted"));
    }
    static U32 ReadU32(U32 addr)
    {
        U32 value = 0;
        CDeviceDataManager::Instance()->ReadTargetMem(addr, 4, reinterpret_cast<U8*>(&value));
        return value;
    }
    // The status bar and tool bars follow on their refresh timers: let them settle before the grab.
    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                          QStringLiteral(".png"));
    }
    static QStringList LoggedEventFunctions()
    {
        LOG_Flush();
        QFile f(LogFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList names;
        const QString marker = QStringLiteral("Executing script function: ");
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            const qsizetype at = text.indexOf(marker);
            if (at >= 0)
                names.append(text.mid(at + marker.size()));
        }
        return names;
    }

    static CTextRecorder Recorder;
    static QStringList Dialogs;
};

CTextRecorder SessionTest::Recorder;
QStringList SessionTest::Dialogs;

// gdb-multiarch's PC after step from a halt at pc; 0 when gdb answered nothing.
U32 GdbStepFrom(U32 pc) { return GdbPcAfter(g_DemoElf, pc, "step"); }

TEST_F(SessionTest, DemoProjectStartsHaltsAtMainStepsRunsHaltsAndStops)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    const U32 counterAddr = NmAddress(g_DemoElf, "g_counter");
    ASSERT_NE(mainAddr, 0u);
    const U32 stepPC = GdbStepFrom(mainAddr);
    ASSERT_NE(stepPC, 0u) << "gdb-multiarch gave no PC";

    Main->OpenProject(DemoProject());
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000))
        << Joined(Recorder.Texts());
    EXPECT_TRUE(CProject::Instance()->IsValid());
    apptest::Wait(50);
    ASSERT_EQ(CProject::Instance()->GetDataFilePath(), QString::fromStdString(g_DemoElf));
    Dialogs.clear(); // the project's warnings, while no register window names the core's registers

    ACTION_Perform(ID_DEBUG_START);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000))
        << "PC " << std::hex << device->GetPC() << "\n"
        << Joined(Recorder.Texts());
    EXPECT_TRUE(CStatusBar::Instance()->GetConnectionLabel()->text().startsWith(QStringLiteral("Connected @ ")) ||
                apptest::WaitFor([] {
                    return CStatusBar::Instance()->GetConnectionLabel()->text().startsWith(
                        QStringLiteral("Connected @ "));
                }));
    const QStringList started = {QStringLiteral("File.Open: completed in "),
                                 QStringLiteral("Connecting..."),
                                 QStringLiteral("Vantle: connected to target device"),
                                 QStringLiteral("Connected"),
                                 QStringLiteral("Resetting Device..."),
                                 QStringLiteral("Writing Memory..."),
                                 QStringLiteral("Download Complete."),
                                 QStringLiteral("CPU halted")};
    EXPECT_EQ(Joined(MissingInOrder(Recorder.Texts(), started)), "") << Joined(Recorder.Texts());
    Screenshot("session_demo_halted_at_main");
    apptest::Wait(200); // the after-halt work of a run-to follows 100 ms later
    const U32 counterAtMain = ReadU32(counterAddr);

    Recorder.Clear();
    ACTION_Perform(ID_DEBUG_STEP_INTO);
    // The window busy while the step runs: its resumption and its halt reach the window together, and a step
    // that has halted shows no running look.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(apptest::WaitFor([&] { return HaltedAt(stepPC) && Halted(); }, 20000))
        << "PC " << std::hex << device->GetPC() << ", gdb's step " << stepPC;
    apptest::Wait(200); // as after a run-to
    EXPECT_FALSE(Recorder.Texts().contains(QStringLiteral("CPU running..."))) << Joined(Recorder.Texts());

    Recorder.Clear();
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 20000));
    apptest::Wait(300);
    ACTION_Perform(ID_DEBUG_HALT);
    ASSERT_TRUE(apptest::WaitFor(Halted, 20000)) << Joined(Recorder.Texts());
    EXPECT_EQ(
        Joined(MissingInOrder(Recorder.Texts(), {QStringLiteral("CPU running..."), QStringLiteral("CPU halted")})), "");
    EXPECT_GT(ReadU32(counterAddr), counterAtMain) << "the loop ran";
    const U32 pc = U32(device->GetPC());
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc, false);
    EXPECT_NE(func, ELF_SYM_HANDLE(0)) << "halted in the program's code, PC " << std::hex << pc;
    EXPECT_NE(ELFAPI_GetSymName(func), QStringLiteral("Reset_Handler"));
    Screenshot("session_demo_halted_in_loop");

    Recorder.Clear();
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsConnected() && Recorder.Texts().contains("Ready"); }, 30000));
    EXPECT_EQ(Joined(MissingInOrder(Recorder.Texts(), {QStringLiteral("Vantle: disconnected from target device"),
                                                       QStringLiteral("Ready")})),
              "");
    EXPECT_EQ(Recorder.Texts().last(), QStringLiteral("Ready")) << Joined(Recorder.Texts());
    Screenshot("session_demo_stopped");

    const QStringList events = LoggedEventFunctions();
    QStringList expected;
    for (const char* name : {"OnProjectLoad", "BeforeTargetConnect", "AfterTargetConnect", "BeforeTargetReset",
                             "BeforeTargetDownload", "AfterTargetHalt", "AfterTargetHalt", "BeforeTargetResume",
                             "AfterTargetHalt", "BeforeTargetDisconnect", "AfterTargetDisconnect"})
        expected.append(QStringLiteral("void %1 (void);").arg(QLatin1String(name)));
    EXPECT_EQ(Joined(MissingInOrder(events, expected)), "") << Joined(events);
    EXPECT_TRUE(Dialogs.isEmpty()) << "no question or notice during the session: " << Joined(Dialogs);
}

// gdb-multiarch's PCs after each of count steps from the first halt at pc; fewer when gdb answered less.
std::vector<U32> GdbStepsFrom(U32 pc, int count)
{
    std::string commands = "break *" + std::to_string(pc) + "\ncontinue\ndelete\n";
    for (int i = 0; i < count; ++i)
        commands += "step\nprintf \"PC=%x\\n\", $pc\n";
    std::vector<U32> pcs;
    for (int attempt = 0; attempt < 3 && int(pcs.size()) < count; ++attempt) {
        pcs.clear();
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands))
            if (line.rfind("PC=", 0) == 0)
                pcs.push_back(U32(std::strtoul(line.c_str() + 3, nullptr, 16)));
    }
    return pcs;
}

int CountLines(const QString& path, const QByteArray& marker)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.contains(marker);
    return n;
}

// The checksum loop's lines run straight for 15 and 11 instructions before the line changes: Step Into runs
// there at once instead of stepping each instruction, and still lands where gdb's steps land, the loop's
// branch back included.
TEST_F(SessionTest, StepIntoThroughStraightLinesLandsWhereGdbsStepsLand)
{
    constexpr int kSteps = 7;
    CDevice* device = CDevice::Instance();
    Main->OpenProject(DemoProject());
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000));
    const U32 loopLine = U32(ELFAPI_GetAddrOfText(QStringLiteral("maths.c:25")));
    ASSERT_NE(loopLine, 0u);
    const std::vector<U32> expected = GdbStepsFrom(loopLine, kSteps);
    ASSERT_EQ(int(expected.size()), kSteps) << "gdb-multiarch gave no PCs";

    // The start ends at main: the reset's own halt before the run there is not yet the end.
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ACTION_Perform(ID_DEBUG_START);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000)) << Joined(Recorder.Texts());
    device->SetBreakpointAsync(loopLine, BP_STATE_ON, BP_TYPE_ANY);
    apptest::Wait(100);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(loopLine) && device->IsHaltReported(); }, 20000));
    device->ClearBreakpointAsync(loopLine);
    apptest::Wait(100);

    const QString log = QDir::temp().filePath(QStringLiteral("tavrin_step_packets_%1.log").arg(getpid()));
    VantleApi::VL.VANTLEARM_SetLogFile(log.toLocal8Bit().constData());
    std::vector<U32> landed;
    for (int i = 0; i < kSteps; ++i) {
        const U32 before = device->GetPC();
        Recorder.Clear();
        ACTION_Perform(ID_DEBUG_STEP_INTO);
        ASSERT_TRUE(apptest::WaitFor([&] { return device->GetPC() != before && Halted(); }, 20000))
            << "step " << i << ", PC " << std::hex << device->GetPC();
        landed.push_back(device->GetPC());
    }
    VantleApi::VL.VANTLEARM_SetLogFile("");
    EXPECT_EQ(landed, expected);
    // Single steps would send one "s" per instruction: 15 + 11 + 7 + 15 + 11 + 7 + 15 here.
    const int steps = CountLines(log, "-> $s#");
    QFile::remove(log);
    EXPECT_GE(steps, 0);
    EXPECT_LT(steps, 40) << "instruction steps sent";
}

TEST_F(SessionTest, DownloadsOfTheDemoAsElfBinHexAndSrecPutTheBytesGdbShows)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("demo"));
    struct FORMAT
    {
        const char* Ext;
        const char* ObjcopyTarget; // null: the ELF file itself
        U32 LoadAddr;              // where the image goes; a raw image needs its address given
    } const formats[] = {{"elf", nullptr, 0}, {"bin", "binary", 0x10000}, {"hex", "ihex", 0}, {"srec", "srec", 0}};
    for (const FORMAT& f : formats)
        if (f.ObjcopyTarget) {
            const std::string cmd = std::string("arm-none-eabi-objcopy -O ") + f.ObjcopyTarget + " " + g_DemoElf + " " +
                                    (base + QLatin1Char('.') + QLatin1String(f.Ext)).toStdString();
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    // The whole load image: from 0 to the end of the raw image that objcopy made of it.
    const unsigned length = unsigned(QFileInfo(base + QStringLiteral(".bin")).size());
    ASSERT_GT(length, 64u);
    const QByteArray reference = GdbBytes(g_DemoElf, 0, length);
    ASSERT_EQ(unsigned(reference.size()), length) << "gdb-multiarch gave no memory";

    CDevice* device = CDevice::Instance();
    ACTION_Perform(ID_PROJECT_SET_DEVICE, QStringLiteral("QEMU-MPS2-AN385"));
    ACTION_Perform(ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_RESET_HALT"));
    for (const FORMAT& f : formats) {
        SCOPED_TRACE(f.Ext);
        const QString path =
            f.ObjcopyTarget ? base + QLatin1Char('.') + QLatin1String(f.Ext) : QString::fromStdString(g_DemoElf);
        if (f.LoadAddr)
            Main->SetProgramLoadAddress(f.LoadAddr);
        Main->OpenDataFile(path);
        ASSERT_EQ(CProject::Instance()->GetDataFilePath(), path);
        Recorder.Clear();
        ACTION_Perform(ID_DEBUG_START);
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return Recorder.Texts().contains(QStringLiteral("Download Complete.")) && Halted(); }, 60000))
            << Joined(Recorder.Texts());
        QByteArray target(int(length), 0);
        ASSERT_EQ(
            CDeviceDataManager::Instance()->ReadTargetMem(f.LoadAddr, length, reinterpret_cast<U8*>(target.data())), 0);
        EXPECT_EQ(target.toHex().toStdString(), reference.toHex().toStdString());
        EXPECT_EQ(Main->GetProgramLoadAddress(), -1) << "the address of a raw image is forgotten after its download";
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
    }
    ACTION_Perform(ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_BREAK_AT_SYMBOL"));
}

// After the connection was lost (the simulator ended) and a new session halted at main, F5, the key of both
// Debug.Start and Debug.Continue, continues the target: also where the main window's own hot-key handling
// gets the key.
TEST_F(SessionTest, F5AfterALostConnectionAndANewSessionContinues)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    ASSERT_NO_FATAL_FAILURE(StartDemoAtMain(mainAddr));
    apptest::Wait(200);

    // The simulator ends while the target runs; the loss is answered with the question's default (end the
    // session).
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 20000));
    apptest::Wait(300);
    const pid_t qemu = QemuChild();
    ASSERT_NE(qemu, 0);
    ASSERT_EQ(::kill(qemu, SIGKILL), 0);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsConnected(); }, 30000));
    EXPECT_TRUE(Dialogs.join('|').contains(QStringLiteral("Target Connection Lost"))) << Joined(Dialogs);

    Recorder.Clear();
    ACTION_Perform(ID_DEBUG_START);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000)) << Joined(Recorder.Texts());
    apptest::Wait(200);
    ACTION_SetResult(ID_DEBUG_START, QString());
    // The key as the main window's own command hot-keys get it, where no shortcut of Qt's took it.
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &f5));
    EXPECT_TRUE(apptest::WaitFor([&] { return device->IsConnected() && !device->IsHalted(); }, 20000))
        << "F5 did not continue; Debug.Start says: " << ACTION_GetResult(ID_DEBUG_START).toStdString();
    EXPECT_NE(ACTION_GetResult(ID_DEBUG_START), QStringLiteral("already connected"));
}

// The simulator ends while the target is halted and the user does nothing: the loss is found and reported as a
// lost connection (the question, the console line), not taken for an ordinary Stop later.
TEST_F(SessionTest, SimulatorKilledWhileHaltedIsReportedAsALostConnection)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    ASSERT_NO_FATAL_FAILURE(StartDemoAtMain(mainAddr));
    apptest::Wait(200);

    Recorder.Clear();
    Dialogs.clear();
    const pid_t qemu = QemuChild();
    ASSERT_NE(qemu, 0);
    ASSERT_EQ(::kill(qemu, SIGKILL), 0);
    // The question's default ends the session.
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsConnected(); }, 30000)) << Joined(Recorder.Texts());
    EXPECT_TRUE(Dialogs.join('|').contains(QStringLiteral("Target Connection Lost"))) << Joined(Dialogs);
    EXPECT_TRUE(
        MissingInOrder(Recorder.Texts(), {QStringLiteral("Vantle: connection to target device lost.")}).isEmpty())
        << Joined(Recorder.Texts());
}

// The simulator ends while the program runs, killed or terminated: QEMU answers a SIGTERM with the same exit
// reply as the program's own end, yet both are the one lost connection (the question, the console lines, the
// session ended), and the terminal tells no exit of the program.
TEST_F(SessionTest, SimulatorEndedWhileRunningIsReportedAsALostConnection)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    auto* terminal = qobject_cast<CTerminalWindow*>(Main->GetFixedWindow(CMainWindow::WIN_TERMINAL));
    ASSERT_NE(terminal, nullptr);
    // The cause that the probe library names differs (a closed connection, a terminated simulator): it is put
    // as "<cause>", and the rest of the report must be the same.
    // What came before the loss's first line (the start's own late lines, such as the source files resolved)
    // is no part of the report.
    const auto report = [](QStringList texts) {
        const QString lost = QStringLiteral("Connection lost: ");
        const qsizetype first = texts.indexOf(
            QRegularExpression(QStringLiteral(".*") + QRegularExpression::escape(lost) + QStringLiteral(".*")));
        if (first > 0)
            texts = texts.mid(first);
        const QStringList lines = texts.filter(lost);
        const QString cause =
            lines.isEmpty() ? QString() : lines.first().mid(lines.first().indexOf(lost) + lost.size());
        for (QString& text : texts)
            if (!cause.isEmpty())
                text.replace(cause, QStringLiteral("<cause>"), Qt::CaseInsensitive);
        return texts;
    };
    QStringList told[2], asked[2];
    const int endings[2] = {SIGKILL, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(endings[i] == SIGKILL ? "SIGKILL" : "SIGTERM");
        ASSERT_NO_FATAL_FAILURE(StartDemoAtMain(mainAddr));
        ACTION_Perform(ID_DEBUG_CONTINUE);
        ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 20000));
        apptest::Wait(300);
        Recorder.Clear();
        Dialogs.clear();
        const qsizetype shown = terminal->GetText().size();
        const pid_t qemu = QemuChild();
        ASSERT_NE(qemu, 0);
        ASSERT_EQ(::kill(qemu, endings[i]), 0);
        // The question's default ends the session, down to its last status.
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return !device->IsConnected() && Recorder.Texts().contains(QStringLiteral("Ready")); }, 30000))
            << Joined(Recorder.Texts());
        told[i] = report(Recorder.Texts());
        asked[i] = Dialogs;
        EXPECT_TRUE(asked[i].join('|').contains(QStringLiteral("Target Connection Lost"))) << Joined(asked[i]);
        EXPECT_TRUE(MissingInOrder(told[i], {QStringLiteral("Connection lost: <cause>"),
                                             QStringLiteral("Vantle: connection to target device lost.")})
                        .isEmpty())
            << Joined(told[i]);
        EXPECT_EQ(terminal->GetText().mid(shown).toStdString(), "");
    }
    EXPECT_EQ(Joined(told[1]), Joined(told[0]));
    EXPECT_EQ(Joined(asked[1]), Joined(asked[0]));
}

// Every question and notice recorded as its title (trimmed: the message boxes indent theirs) and its texts;
// "Abort Debug Session?" answered No when the session is to be kept (else every dialog with its default),
// after asking() has run while the question is shown.
void RecordDialogs(QStringList& asked, bool keepSession, std::function<void()> asking = {})
{
    GUI_SetDialogHook([&asked, keepSession, asking](QDialog* d) {
        asked << d->windowTitle().trimmed();
        for (QLabel* label : d->findChildren<QLabel*>())
            asked.last() += QLatin1Char('|') + label->text();
        for (QListWidget* list : d->findChildren<QListWidget*>())
            for (int i = 0; i < list->count(); ++i)
                asked.last() += QLatin1Char('|') + list->item(i)->text();
        if (d->windowTitle().trimmed() != QLatin1String("Target Connection Lost"))
            return AnswerWithDefaultButton(d);
        if (asking)
            asking();
        auto* box = d->findChild<QDialogButtonBox*>();
        if (!keepSession || !box || !box->button(QDialogButtonBox::No))
            return AnswerWithDefaultButton(d);
        box->button(QDialogButtonBox::No)->click();
        return d->result();
    });
}

// The connection lost and "Abort Debug Session?" answered No: the session stays as the user asked, and the
// status bar says that the target is not reached any more instead of "Connected". The registers and the call
// stack no longer show the values of the target that was lost: both show that there is no target connection,
// as after a disconnection. Of run control only Stop is left, and it ends the session.
TEST_F(SessionTest, ALostConnectionKeptOpenIsShownAsLost)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    auto* registers = qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0));
    auto* callStack = qobject_cast<CCallStackWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK));
    ASSERT_TRUE(registers && callStack);
    Main->ShowWindow(registers, false);
    Main->ShowWindow(callStack, false);
    ASSERT_NO_FATAL_FAILURE(StartDemoAtMain(mainAddr));
    QLabel* connection = CStatusBar::Instance()->GetConnectionLabel();
    QLabel* status = CStatusBar::Instance()->GetStatusLabel();
    ASSERT_TRUE(apptest::WaitFor([&] { return connection->text().startsWith(QStringLiteral("Connected")); }))
        << connection->text().toStdString();
    const auto showsNoTarget = [](CWindow* w) {
        return w->centralWidget()->isHidden() && !w->buttonFrame->isHidden() &&
               w->labelEmptyWindow->text() == QStringLiteral("No target connection");
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return CCallStack::Instance()->GetNumFrames() > 0; }, 10000));
    EXPECT_FALSE(showsNoTarget(registers));
    EXPECT_FALSE(showsNoTarget(callStack));

    QStringList asked;
    QStringList runControlWhileAsked; // the run control commands still on while the question is shown
    RecordDialogs(asked, true, [&] {
        // The main window's periodic update, which sets Halt for a running target, runs meanwhile.
        for (QTimer* timer : Main->findChildren<QTimer*>())
            if (timer->isActive() && !timer->isSingleShot() && timer->interval() == 200) {
                QSignalSpy ticks(timer, &QTimer::timeout);
                apptest::WaitFor([&] { return ticks.count() >= 2; }, 10000);
            }
        for (const char* name :
             {"actionDebugContinue", "actionDebugHalt", "actionDebugStepOver", "actionDebugResetHalt"})
            if (QAction* action = Main->Form.A(QString::fromLatin1(name)); action && action->isEnabled())
                runControlWhileAsked << QString::fromLatin1(name);
    });
    Recorder.Clear();
    // Lost while the program runs, as a simulator ended by another hand.
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 10000));
    const pid_t qemu = QemuChild();
    ASSERT_NE(qemu, 0);
    ASSERT_EQ(::kill(qemu, SIGKILL), 0);
    const bool seen =
        apptest::WaitFor([&] { return !asked.filter(QStringLiteral("Target Connection Lost|")).isEmpty(); }, 30000);
    AnswerDialogsWithDefaultButton(&Dialogs);
    ASSERT_TRUE(seen) << asked.join('\n').toStdString();
    EXPECT_TRUE(asked.filter(QStringLiteral("Target Connection Lost|"))
                    .first()
                    .contains(QStringLiteral("Failed to read target status. Abort Debug Session?")))
        << asked.join('\n').toStdString();
    EXPECT_TRUE(device->IsConnected()) << "No keeps the session";
    EXPECT_TRUE(apptest::WaitFor([&] { return connection->text() == QStringLiteral("Connection lost"); }))
        << connection->text().toStdString();
    EXPECT_EQ(status->text(), QStringLiteral("Connection to target device lost"));
    EXPECT_TRUE(MissingInOrder(Recorder.Texts(), {QStringLiteral("Vantle: connection to target device lost."),
                                                  QStringLiteral("Connection to target device lost")})
                    .isEmpty())
        << Joined(Recorder.Texts());
    EXPECT_TRUE(apptest::WaitFor([&] { return showsNoTarget(registers) && showsNoTarget(callStack); }))
        << registers->labelEmptyWindow->text().toStdString() << " / "
        << callStack->labelEmptyWindow->text().toStdString();
    EXPECT_EQ(CCallStack::Instance()->GetNumFrames(), 0) << "the frames of the lost target";
    EXPECT_TRUE(runControlWhileAsked.isEmpty()) << Joined(runControlWhileAsked);
    // The toolbar's run control would ask the target that is gone; Stop ends the kept session.
    for (const char* name : {"actionDebugContinue", "actionDebugHalt", "actionDebugStepOver", "actionDebugResetHalt"}) {
        QAction* action = Main->Form.A(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->isEnabled()) << name;
    }
    QAction* stop = Main->Form.A(QStringLiteral("actionDebugStop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isEnabled());
    stop->trigger();
    EXPECT_TRUE(apptest::WaitFor([&] { return !device->IsConnected(); }, 30000));
    EXPECT_TRUE(apptest::WaitFor([&] { return connection->text() == QStringLiteral("Disconnected"); }))
        << connection->text().toStdString();
}

// A download cut off by a lost connection: a relay between Tavrin and QEMU's gdb port closes both ends part way
// through the download of Debug.Start (F5). While the user is asked whether to end the session, the status bar
// tells the loss (no "Writing Memory...", no "Connected @"); a notice and the console say that the program on
// the target is incomplete; after the answer the status bar says "Disconnected", or "Connection lost" when the
// session was kept.
TEST_F(SessionTest, ADownloadCutOffByALostConnectionSaysSo)
{
    struct Case
    {
        const char* name;
        int cutAfter; // bytes of the download that reach QEMU
        bool keepSession;
        const char* connectionAfter;
    };
    const Case cases[] = {{"cut at its first write, session ended", 0, false, "Disconnected"},
                          {"cut 1500 bytes into it, session kept", 1500, true, "Connection lost"}};
    CDevice* device = CDevice::Instance();
    QLabel* connection = CStatusBar::Instance()->GetConnectionLabel();
    QLabel* status = CStatusBar::Instance()->GetStatusLabel();
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    pid_t qemu = -1;
    int gdbPort = 0;
    ASSERT_TRUE(apptest::StartQemuWithGdbPort(g_DemoElf, &qemu, &gdbPort)) << "cannot start QEMU";
    const QString incomplete =
        QStringLiteral("Connection lost during the download: the target's program is incomplete");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::CGdbRelay relay;
        const int port = relay.Start(gdbPort, c.cutAfter);
        const QString project =
            WriteBoardProject(QStringLiteral("cut_download.vdebug"), g_DemoElf,
                              QStringLiteral("  Project.SetHostIF (\"IP\", \"127.0.0.1:%1\");\n").arg(port));
        ASSERT_FALSE(project.isEmpty());
        Main->OpenProject(project);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized() &&
                       QLatin1String(device->GetSettings().HostName) == host;
            },
            20000));
        QStringList asked;
        QString connectionAsked, statusAsked;
        RecordDialogs(asked, c.keepSession, [&] {
            apptest::WaitFor([&] { return connection->text() == QStringLiteral("Connection lost"); });
            connectionAsked = connection->text();
            statusAsked = status->text();
        });
        Recorder.Clear();
        Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
        source->GetEditor()->setFocus();
        QTest::keyClick(source->GetEditor(), Qt::Key_F5);
        const bool seen =
            apptest::WaitFor([&] { return !asked.filter(QStringLiteral("Target Connection Lost|")).isEmpty(); }, 60000);
        ASSERT_TRUE(seen) << asked.join('\n').toStdString() << "\n" << Joined(Recorder.Texts());
        EXPECT_TRUE(relay.WasCut());
        EXPECT_EQ(connectionAsked, QStringLiteral("Connection lost"));
        EXPECT_NE(statusAsked, QStringLiteral("Writing Memory..."));
        ASSERT_TRUE(apptest::WaitFor([&] {
            return connection->text() == QLatin1String(c.connectionAfter) && device->IsConnected() == c.keepSession &&
                   CStatusBar::Instance()->GetProgressBar()->isHidden();
        })) << connection->text().toStdString();
        EXPECT_NE(status->text(), QStringLiteral("Writing Memory..."));
        EXPECT_EQ(asked.filter(QStringLiteral("Download failed|")).size(), 1) << asked.join('\n').toStdString();
        EXPECT_TRUE(asked.filter(QStringLiteral("Download failed|")).value(0).contains(incomplete))
            << asked.join('\n').toStdString();
        EXPECT_TRUE(MissingInOrder(Recorder.Texts(), {QStringLiteral("Vantle: connection to target device lost."),
                                                      QStringLiteral("Download Failed."), incomplete})
                        .isEmpty())
            << Joined(Recorder.Texts());
        AnswerDialogsWithDefaultButton(&Dialogs);
        if (device->IsConnected()) {
            ACTION_Perform(ID_DEBUG_STOP);
            ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
    }
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
}

// Every CPU of the machine kept busy by two spinning threads while it lives, as a build beside the debugger
// keeps them.
class CBusyHost
{
public:
    CBusyHost()
    {
        const long cpus = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cpus; ++i)
            m_Threads.emplace_back([this] {
                // On every CPU, even for a test run bound to one (taskset): the whole machine is busy.
                cpu_set_t all;
                CPU_ZERO(&all);
                for (long c = 0; c < std::min<long>(CPU_SETSIZE, ::sysconf(_SC_NPROCESSORS_CONF)); ++c)
                    CPU_SET(int(c), &all);
                ::sched_setaffinity(0, sizeof all, &all);
                while (!m_Stop.load(std::memory_order_relaxed)) {}
            });
    }
    ~CBusyHost()
    {
        m_Stop = true;
        for (std::thread& t : m_Threads)
            t.join();
    }
    CBusyHost(const CBusyHost&) = delete;
    CBusyHost& operator=(const CBusyHost&) = delete;

private:
    std::atomic<bool> m_Stop{false};
    std::vector<std::thread> m_Threads;
};

// A busy host (a build beside the debugger) slows the GDB server down: a reply that comes four reply time-outs
// late, the connection open all the while and every CPU busy, is waited for. F10 ends where gdb-multiarch's next
// ends, and the session goes on, without a question about a lost connection. A server that then stops answering
// but keeps its socket open (the halt of the running program unanswered) is still found lost on the busy host,
// and the user is asked.
TEST_F(SessionTest, ASlowServerOnABusyHostKeepsTheSession)
{
    constexpr int kReplyTimeoutMs = 500;
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    const U32 nextPC = GdbPcAfter(g_DemoElf, mainAddr, "next");
    ASSERT_NE(nextPC, 0u) << "gdb-multiarch gave no PC";
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    pid_t qemu = -1;
    int gdbPort = 0;
    ASSERT_TRUE(apptest::StartQemuWithGdbPort(g_DemoElf, &qemu, &gdbPort)) << "cannot start QEMU";
    // The probe library takes its reply time-out at the connection.
    ::setenv("VANTLE_TIMEOUT_MS", std::to_string(kReplyTimeoutMs).c_str(), 1);
    apptest::CGdbRelay relay;
    const int port = relay.Start(gdbPort);
    const QString project =
        WriteBoardProject(QStringLiteral("slow_server.vdebug"), g_DemoElf,
                          QStringLiteral("  Project.SetHostIF (\"IP\", \"127.0.0.1:%1\");\n").arg(port));
    ASSERT_FALSE(project.isEmpty());
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000));
    apptest::Wait(50);
    ACTION_Perform(ID_DEBUG_START);
    const bool atMain = apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000);
    ::unsetenv("VANTLE_TIMEOUT_MS");
    ASSERT_TRUE(atMain) << Joined(Recorder.Texts());

    QStringList asked;
    RecordDialogs(asked, true);
    Recorder.Clear();
    {
        CBusyHost busy;
        relay.HoldNextReadReply(4 * kReplyTimeoutMs);
        Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
        source->GetEditor()->setFocus();
        QTest::keyClick(source->GetEditor(), Qt::Key_F10);
        EXPECT_TRUE(
            apptest::WaitFor([&] { return (HaltedAt(nextPC) && Halted()) || device->IsConnectionLost(); }, 120000))
            << "PC " << std::hex << device->GetPC() << ", gdb's next " << nextPC;
    }
    if (device->IsConnectionLost()) // the loss's report for the failure's message
        apptest::WaitFor([] { return Recorder.Texts().contains(QStringLiteral("Connection to target device lost")); });
    AnswerDialogsWithDefaultButton(&Dialogs);
    EXPECT_EQ(relay.HeldReplies(), 1);
    EXPECT_FALSE(device->IsConnectionLost()) << Joined(Recorder.Texts());
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(device->GetPC(), nextPC);
    EXPECT_TRUE(asked.filter(QStringLiteral("Target Connection Lost")).isEmpty()) << asked.join('\n').toStdString();
    EXPECT_FALSE(Recorder.Texts().contains(QStringLiteral("Connection to target device lost")))
        << Joined(Recorder.Texts());

    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 30000));
    asked.clear();
    RecordDialogs(asked, false);
    Recorder.Clear();
    {
        CBusyHost busy;
        relay.HoldNextReply(600000);
        ACTION_Perform(ID_DEBUG_HALT);
        EXPECT_TRUE(apptest::WaitFor([&] { return !asked.filter(QStringLiteral("Target Connection Lost|")).isEmpty(); },
                                     300000))
            << Joined(Recorder.Texts());
    }
    AnswerDialogsWithDefaultButton(&Dialogs);
    EXPECT_TRUE(MissingInOrder(Recorder.Texts(), {QStringLiteral("Vantle: connection to target device lost."),
                                                  QStringLiteral("Connection to target device lost")})
                    .isEmpty())
        << Joined(Recorder.Texts());
    EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
    relay.Close();
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
}

// A project whose OnProjectLoad opens its program, and whose function, run from the console, saves the project
// under a name: the names stay with those calls. In the session halted at main, File > Open and File > Save
// Project As from the menu, each right after the script's call, ask for the file, and the cancelled dialogs
// open, download and save nothing.
TEST_F(SessionTest, TheFileMenuAsksForTheFileAfterAProjectScriptNamedOne)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(mainAddr, 0u);
    const QString saved = WorkDir().filePath(QStringLiteral("named_by_script.vdebug"));
    QFile::remove(saved);
    const QString project =
        WriteBoardProject(QStringLiteral("names_its_files.vdebug"), g_DemoElf, QString(),
                          QStringLiteral("void SaveUnder (void) {\n  File.SaveProjectAs (\"%1\");\n}\n").arg(saved));
    ASSERT_FALSE(project.isEmpty());
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000))
        << Joined(Recorder.Texts());
    apptest::Wait(50);
    ACTION_Perform(ID_DEBUG_START);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr) && Halted(); }, 60000)) << Joined(Recorder.Texts());

    QStringList asked, opened, downloads;
    const GUI_FILE_DIALOG_HOOK previous = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&asked](bool, QWidget*, const QString& caption, const QString&, const QString&) {
        asked << caption;
        return QString(); // Cancel
    });
    const QMetaObject::Connection watchOpen =
        QObject::connect(Main, &CMainWindow::DataFileOpened, [&opened](const QString& path) { opened << path; });
    const QMetaObject::Connection watchDownload = QObject::connect(
        Main, &CMainWindow::DataFileAboutToDownload, [&downloads](const QString& path) { downloads << path; });
    Recorder.Clear();
    const auto fromTheMenu = [&](const char* name) {
        QAction* entry = FileMenuEntry(Main, name);
        EXPECT_NE(entry, nullptr) << name;
        if (entry)
            entry->trigger();
    };
    // The program the project's OnProjectLoad opened.
    fromTheMenu("actionFileOpen");
    EXPECT_EQ(asked, QStringList{QStringLiteral("Open File")});
    // The name the project's function saved under.
    ConsoleLine(QStringLiteral("Script.Exec (\"SaveUnder\");"));
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(CProject::Instance()->GetFilePath(), saved);
    asked.clear();
    fromTheMenu("actionFileSaveProjAs");
    EXPECT_EQ(asked, QStringList{QStringLiteral("Save Project as...")});
    // What a repeated open would report reaches the console on its timer.
    EXPECT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
    GUI_SetFileDialogHook(previous);
    QObject::disconnect(watchOpen);
    QObject::disconnect(watchDownload);
    EXPECT_TRUE(opened.isEmpty()) << opened.join('|').toStdString();
    EXPECT_TRUE(downloads.isEmpty()) << downloads.join('|').toStdString();
    EXPECT_TRUE(HaltedAt(mainAddr)) << "PC " << std::hex << device->GetPC();
    EXPECT_TRUE(Recorder.Texts().filter(QStringLiteral("File.Open")).isEmpty()) << Joined(Recorder.Texts());
    EXPECT_FALSE(Recorder.Texts().contains(QStringLiteral("Download Complete."))) << Joined(Recorder.Texts());
    EXPECT_EQ(CProject::Instance()->GetFilePath(), saved) << "a cancelled dialog saves nowhere else";
}

// A project script of slow statements (each a sleep of tens of milliseconds) in the main window: the progress
// dialog comes after its delay, not after a count of statements, and its Cancel, clicked once the loop runs (the
// statements before it may outlast the delay on a loaded machine), ends the sleep it interrupted and stops the
// script at the statement after the click.
TEST_F(SessionTest, CancelStopsASlowProjectScriptAtTheNextStatement)
{
    const QString project = WriteBoardProject(QStringLiteral("slow_statements.vdebug"), g_DemoElf,
                                              QStringLiteral("  while (1) {\n"
                                                             "    Util.Log (\"step\");\n"
                                                             "    Util.Sleep (30);\n"
                                                             "  }\n"));
    ASSERT_FALSE(project.isEmpty());
    int logs = 0;
    int logsWhenShown = -1;
    int logsAtClick = -1;
    const QMetaObject::Connection counting =
        QObject::connect(ACTION_GetQAction(ID_UTIL_LOG), &QAction::triggered, [&logs] { ++logs; });
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QProgressDialog* dialog = apptest::LongWorkDialog();
        if (!dialog)
            return;
        if (logsWhenShown < 0)
            logsWhenShown = logs;
        if (logs == 0 || logsAtClick >= 0)
            return;
        if (QPushButton* cancel = dialog->findChild<QPushButton*>()) {
            logsAtClick = logs;
            cancel->click();
        }
    });
    QStringList warnings;
    GUI_SetDialogHook([&warnings](QDialog* d) {
        QString text = d->windowTitle().trimmed();
        // The warnings dialog lists what the project check found.
        text += QLatin1Char('|') + CProject::Instance()->CheckSettings().join(QLatin1Char('|'));
        warnings << text;
        return AnswerWithDefaultButton(d);
    });
    CLongWork::SetShowDelay(200);
    watcher.start(20);
    Main->OpenProject(project);
    const bool ended =
        apptest::WaitFor([&] { return !warnings.filter(QStringLiteral("stopped by the user")).isEmpty(); }, 120000);
    watcher.stop();
    CLongWork::SetShowDelay(1000);
    QObject::disconnect(counting);
    AnswerDialogsWithDefaultButton(&Dialogs);
    ASSERT_TRUE(ended) << "the script was not stopped; dialogs: " << warnings.join('\n').toStdString();
    ASSERT_GE(logsAtClick, 0) << "Cancel was never offered";
    EXPECT_LT(logsWhenShown, 100) << "the dialog waited for a count of statements";
    EXPECT_EQ(logs, logsAtClick) << "statements ran after Cancel";
    // The loop's lines: the statement after the click.
    EXPECT_TRUE(warnings.filter(QStringLiteral("stopped by the user"))
                    .first()
                    .contains(QRegularExpression(QStringLiteral("stopped by the user at line [678]\\b"))))
        << warnings.join('\n').toStdString();
    EXPECT_EQ(apptest::LongWorkDialog(), nullptr) << "the progress dialog stays";
}

} // namespace
