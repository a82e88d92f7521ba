// The session road of the main window over the fake probe library: the result texts of the Debug commands and
// of the Project commands that describe the target connection, the connect and reset modes, the settings the
// connection commands queue, the download-failure report (every failure, and no start on partly written
// memory), the byte order that only an ELF file may change, the PC register of Set Next PC, and the question
// about a modified project before a new one replaces it.
#include "app_test_util.h"
#include "fake_fixture.h"

#include "app/appenv.h"
#include "app/mainwindow.h"
#include "app/mainwindow_road.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "gui/console/semihost.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"
#include "vantle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstring>

using apptest::WaitFor;

namespace {

using devtest::Fake;

// A small file of the given content.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& content)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

const QByteArray HEX_IMAGE = ":0400000001020304F2\n:00000001FF\n";

// The register writes the device reports.
class CRegWrites : public CDeviceEventListener
{
public:
    void OnDeviceWriteRegDone(U32 index, U64) override { Indexes.append(index); }
    void OnDeviceWriteRegFailed(U32 index) override { Indexes.append(index); }
    QList<U32> Indexes;
};

std::string Joined(const QStringList& list) { return list.join(QLatin1Char('|')).toStdString(); }

class SessionRoadTest : public apptest::CMainWindowSuite
{
protected:
    CDevice* device = CDevice::Instance();

    void SetUp() override
    {
        ASSERT_NE(Fake().Reset, nullptr);
        Disconnect();
        Fake().Reset();
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "FAKE-DEV");
        s.TargetIF = 1;
        device->SetSettings(s);
        ACTION_Perform(ROAD_ID_DEBUG_SET_CONNECT_MODE, QStringLiteral("CM_DOWNLOAD_RESET"));
        ACTION_Perform(ROAD_ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_BREAK_AT_SYMBOL"));
        Dialogs.clear();
        // Answers every dialog with DialogAnswer's button: 1 Yes (or OK), 0 No, 2 Cancel.
        GUI_SetDialogHook([this](QDialog* d) {
            Dialogs.append(d->windowTitle());
            using B = QDialogButtonBox;
            const QList<B::StandardButton> order = DialogAnswer == 1
                                                       ? QList<B::StandardButton>{B::Yes, B::Ok, B::Ignore}
                                                   : DialogAnswer == 0 ? QList<B::StandardButton>{B::No}
                                                                       : QList<B::StandardButton>{B::Cancel};
            if (auto* box = d->findChild<B*>())
                for (B::StandardButton which : order)
                    if (QPushButton* button = box->button(which)) {
                        button->click();
                        return d->result();
                    }
            return DialogAnswer;
        });
        Statuses.clear();
        // The commands of a session are performable once a core plugin is initialised.
        if (!CORE_IsPluginInitialized()) {
            ASSERT_GE(Main->InitCorePlugin(VANTLE_CORE_CORTEX_M3, false), 0);
        }
        Main->UpdateActions();
        Main->StatusMessageHook = [this](const QString& text) { Statuses.append(text); };
    }
    void TearDown() override
    {
        Disconnect();
        GUI_SetDialogHook(nullptr);
        Main->StatusMessageHook = nullptr;
        Core::Deinit();
        Main->UpdateActions();
    }
    void Disconnect()
    {
        if (!device->IsConnected())
            return;
        device->DisconnectAsync();
        EXPECT_TRUE(WaitFor([this] { return !device->IsConnected(); }));
        apptest::Wait(20);
    }
    // Attaches and halts (no download), then leaves the connect mode at download-and-reset.
    void AttachHalted()
    {
        Fake().SetHaltedAnswer(1);
        ACTION_Perform(ROAD_ID_DEBUG_SET_CONNECT_MODE, QStringLiteral("CM_ATTACH_HALT"));
        ACTION_Perform(ROAD_ID_DEBUG_CONNECT);
        ASSERT_TRUE(WaitFor([this] { return device->IsConnected() && device->IsHalted(); }));
        apptest::Wait(50);
        ACTION_Perform(ROAD_ID_DEBUG_SET_CONNECT_MODE, QStringLiteral("CM_DOWNLOAD_RESET"));
    }
    static QString Run(int id, const QStringList& args)
    {
        ACTION_SetArgs(id, args);
        ACTION_SetResult(id, QString());
        ACTION_Trigger(id);
        return ACTION_GetResult(id);
    }
    I32 Param(int id) { return device->GetSettings().Param(id); }

    QStringList Dialogs;
    QStringList Statuses;
    int DialogAnswer = 1;
};

TEST_F(SessionRoadTest, SemihostingRequestsShowInTheStatusBar)
{
    Main->OnSemihostingOperationStarted(0x04, 0, 0); // SYS_WRITE0
    Main->OnSemihostingOperationCompleted(0);
    Main->OnSemihostingOperationStarted(0x06, 0, 0); // SYS_READ
    Main->OnSemihostingOperationCanceled();
    Main->OnSemihostingOperationStarted(0x7777, 0, 0); // no such request
    EXPECT_EQ(Statuses, QStringList({QStringLiteral("Processing Semihosting Request SysWrite0"),
                                     QStringLiteral("Semihosting operation completed"),
                                     QStringLiteral("Processing Semihosting Request SysRead"),
                                     QStringLiteral("Semihosting operation canceled"),
                                     QStringLiteral("Processing Semihosting Request ?")}));
}

// A console read's status comes through the host, its halt through the device, in either order: once the read
// has started at a halt, the status says what the target waits for, not which request runs.
TEST_F(SessionRoadTest, AConsoleReadAtAHaltEndsTheStatusOnTheWaitForInput)
{
    AttachHalted();
    struct CTarget : ISemihostTarget
    {
        const U32 Block[3] = {U32(SH_CONSOLE_HANDLE), 0x20000100, 8};
        bool IsConnected() override { return true; }
        bool ReadMem(U64 addr, U32 count, void* data) override
        {
            if (addr != 0x20000000 || count > sizeof Block)
                return false;
            std::memcpy(data, Block, count);
            return true;
        }
        bool WriteMem(U64, U32, const void*) override { return true; }
    } target;
    CSemiHost* host = CSemiHost::Instance();
    const bool wasEnabled = host->IsEnabled();
    host->SetTarget(&target);
    host->SetEnabled(true);
    Statuses.clear();
    U32 result = 0;
    EXPECT_EQ(host->PerformOperation(SH_SYS_READ, 0x20000000, 0x100, &result), 1);
    EXPECT_TRUE(host->IsInputInProgress());
    EXPECT_TRUE(WaitFor([this] { return Statuses.size() >= 1; }));
    apptest::Wait(50);
    EXPECT_EQ(Statuses.value(0).toStdString(), "Processing Semihosting Request SysRead");
    EXPECT_EQ(Statuses.value(Statuses.size() - 1).toStdString(), "CPU halted: waiting for semihosting input");
    host->CancelOperation();
    host->SetTarget(nullptr);
    host->SetEnabled(wasEnabled);
}

TEST_F(SessionRoadTest, DebugCommandResultsWithoutAConnection)
{
    struct CASE
    {
        int Id;
        QStringList Args;
        const char* Result;
    } const cases[] = {
        {ROAD_ID_DEBUG_START, {"extra"}, "wrong parameter count"},
        {ROAD_ID_DEBUG_STOP, {}, "not connected"},
        {ROAD_ID_DEBUG_CONNECT, {"extra"}, "wrong parameter count"},
        {ROAD_ID_DEBUG_DISCONNECT, {}, "not connected"},
        {ROAD_ID_DEBUG_DOWNLOAD, {}, "not connected"},
        {ROAD_ID_DEBUG_CONTINUE, {}, "not connected"},
        {ROAD_ID_DEBUG_RESET, {}, "not connected"},
        {ROAD_ID_DEBUG_STEP_INTO, {}, "not connected"},
        {ROAD_ID_DEBUG_STEP_OVER, {}, "not connected"},
        {ROAD_ID_DEBUG_STEP_OUT, {}, "not connected"},
        {ROAD_ID_DEBUG_SET_NEXT_PC, {"1000"}, "not connected"},
        {ROAD_ID_DEBUG_SET_NEXT_STMNT, {"main"}, "not connected"},
        {ROAD_ID_DEBUG_RUN_TO, {"main"}, "not connected"},
        {ROAD_ID_DEBUG_RUN_TO, {}, "wrong parameter count"},
        {ROAD_ID_DEBUG_SET_RESET_MODE, {"RM_NONSENSE"}, "invalid parameter"},
        {ROAD_ID_DEBUG_SET_CONNECT_MODE, {"fast"}, "invalid parameter"},
        {ROAD_ID_DEBUG_READ_INTO_INST_CACHE, {"0x100", "size"}, "invalid parameter: size"},
        {ROAD_ID_DEBUG_READ_INTO_INST_CACHE, {"zz", "0x10"}, "invalid parameter: zz"},
        {ROAD_ID_DEBUG_IS_HALTED, {}, ""},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Run(c.Id, c.Args).toStdString(), c.Result) << c.Id << " " << Joined(c.Args);
    EXPECT_EQ(ACTION_GetResultValue(ROAD_ID_DEBUG_IS_HALTED), 0);
    EXPECT_FALSE(device->IsConnected());
    // Debug.Halt queues its job without a connection and sets no result.
    EXPECT_EQ(Run(38, {}).toStdString(), "");
}

TEST_F(SessionRoadTest, ModeCommandsTakeNamesAndNumbersAndIgnoreOtherValues)
{
    struct CASE
    {
        int Id;
        const char* Arg;
        int Var;
        U64 Value;
        const char* StoredArg;
    } const cases[] = {
        {ROAD_ID_DEBUG_SET_RESET_MODE, "RM_RESET_AND_RUN", VAR_RESET_MODE, 2, "RM_RESET_AND_RUN"},
        {ROAD_ID_DEBUG_SET_RESET_MODE, "0", VAR_RESET_MODE, 0, "RM_RESET_HALT"},
        {ROAD_ID_DEBUG_SET_RESET_MODE, "\"2\"", VAR_RESET_MODE, 2, "RM_RESET_AND_RUN"},
        {ROAD_ID_DEBUG_SET_RESET_MODE, "7", VAR_RESET_MODE, 2, ""},
        {ROAD_ID_DEBUG_SET_CONNECT_MODE, "CM_ATTACH", VAR_CONNECT_MODE, 1, "CM_ATTACH"},
        {ROAD_ID_DEBUG_SET_CONNECT_MODE, "0x2", VAR_CONNECT_MODE, 2, "CM_ATTACH_HALT"},
        {ROAD_ID_DEBUG_SET_CONNECT_MODE, "-5", VAR_CONNECT_MODE, 2, ""},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(Run(c.Id, {QString::fromLatin1(c.Arg)}).toStdString(), "") << c.Arg;
        EXPECT_EQ(SysVars::GetValueByIndex(c.Var), c.Value) << c.Arg;
        EXPECT_EQ(Joined(ACTION_GetArgs(c.Id)), c.StoredArg) << c.Arg;
    }
    // The panel's button takes the look of the mode's action, with the command's hotkey in the tool tip.
    Run(ROAD_ID_DEBUG_SET_RESET_MODE, {QStringLiteral("RM_RESET_HALT")});
    QAction* halt = Main->Form.A(QStringLiteral("actionDebugResetHalt"));
    EXPECT_EQ(Main->ResetPanel.MainButton->statusTip(), halt->statusTip());
    EXPECT_EQ(Main->ResetPanel.MainButton->toolTip(), halt->toolTip() + QStringLiteral(" (F4)"));
    Run(ROAD_ID_DEBUG_SET_CONNECT_MODE, {QStringLiteral("CM_ATTACH")});
    QAction* attach = Main->Form.A(QStringLiteral("actionDebugAttach"));
    EXPECT_EQ(Main->ConnectPanel.MainButton->toolTip(), attach->toolTip() + QStringLiteral(" (F5)"));
}

TEST_F(SessionRoadTest, DebugCommandResultsWhileConnected)
{
    AttachHalted();
    EXPECT_EQ(Run(ROAD_ID_DEBUG_START, {}).toStdString(), "already connected");
    EXPECT_EQ(Run(ROAD_ID_DEBUG_CONNECT, {}).toStdString(), "already connected");
    EXPECT_EQ(Run(ROAD_ID_DEBUG_SET_NEXT_PC, {QStringLiteral("xyz")}).toStdString(), "invalid parameter");
    EXPECT_EQ(Run(ROAD_ID_DEBUG_SET_NEXT_STMNT, {QStringLiteral("no_such_function")}).toStdString(),
              "invalid parameter");
    EXPECT_EQ(Run(ROAD_ID_DEBUG_RUN_TO, {QStringLiteral("no_such_function")}).toStdString(), "invalid parameter");
    Run(ROAD_ID_DEBUG_IS_HALTED, {});
    EXPECT_EQ(ACTION_GetResultValue(ROAD_ID_DEBUG_IS_HALTED), 1);

    ACTION_Perform(ROAD_ID_DEBUG_CONTINUE);
    ASSERT_TRUE(WaitFor([this] { return !device->IsHalted(); }));
    // Refused, each says why in place of its echo.
    for (int id : {ROAD_ID_DEBUG_CONTINUE, ROAD_ID_DEBUG_STEP_INTO, ROAD_ID_DEBUG_STEP_OVER, ROAD_ID_DEBUG_STEP_OUT}) {
        EXPECT_EQ(Run(id, {}).toStdString(), "program is running") << id;
        EXPECT_TRUE(ACTION_IsRefused(id)) << id;
    }
    EXPECT_TRUE(WaitFor([this] { return Statuses.contains(QStringLiteral("CPU running...")); }));
}

// Set Next PC writes the PC's register: without the plugin's register map, the probe's own register of that
// name; never the index -1.
TEST_F(SessionRoadTest, SetNextPCFindsThePCByTheProbesRegisterName)
{
    AttachHalted();
    CRegWrites writes;
    writes.RegisterDeviceListener();
    EXPECT_EQ(Run(ROAD_ID_DEBUG_SET_NEXT_PC, {QStringLiteral("1000")}).toStdString(), "");
    EXPECT_TRUE(WaitFor([&] { return !writes.Indexes.isEmpty(); }));
    EXPECT_EQ(writes.Indexes, QList<U32>{15u}) << "the fake probe names its PC register 15";
    writes.UnregisterDeviceListener();
}

TEST_F(SessionRoadTest, ConnectionCommandResultsAndSettings)
{
    QTemporaryDir dir;
    const QString script = WriteFile(dir, "probe.vantle", QByteArray());
    const QString logFile = dir.filePath(QStringLiteral("probe.log"));
    struct CASE
    {
        int Id;
        QStringList Args;
        QString Result;
    } const cases[] = {
        {ROAD_ID_PROJECT_SET_DEVICE, {"FAKE-DEV2"}, ""},
        {ROAD_ID_PROJECT_SET_DEVICE, {"a", "b"}, "wrong parameter count"},
        {ROAD_ID_PROJECT_SET_VANTLE_SCRIPT, {"/no/such/probe.vantle"}, "file not found "},
        {ROAD_ID_PROJECT_SET_VANTLE_SCRIPT, {script}, ""},
        {ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE, {"/no/such/dir/probe.log"}, "invalid filename /no/such/dir/probe.log"},
        {ROAD_ID_PROJECT_SET_VANTLE_LOG_FILE, {logFile}, ""},
        {ROAD_ID_PROJECT_SET_HOST_IF, {"USB", "123456"}, ""},
        {ROAD_ID_PROJECT_SET_HOST_IF, {"USB", "abc def"}, "invalid parameter: \"abc def\""},
        {ROAD_ID_PROJECT_SET_HOST_IF, {"SERIAL", "1"}, "unknown host interface: SERIAL"},
        {ROAD_ID_PROJECT_SET_HOST_IF, {"SERIAL"}, "unknown host interface"},
        {ROAD_ID_PROJECT_SET_TARGET_IF, {"bogus"}, "unknown target interface"},
        {ROAD_ID_PROJECT_SET_TARGET_IF, {"SWD", "x"}, "wrong parameter count"},
        {ROAD_ID_PROJECT_SET_TIF_SPEED, {"fast"}, "invalid number"},
        {ROAD_ID_PROJECT_SET_JTAG_CONFIG, {"9", "4"}, "invalid parameter: 9"},
        {ROAD_ID_PROJECT_SET_JTAG_CONFIG, {"1"}, "wrong parameter count"},
        {ROAD_ID_PROJECT_SET_CORE_PLUGIN, {"/no/such/plugin"}, "file not found"},
        {ROAD_ID_PROJECT_SET_BP_TYPE, {"BP_TYPE_NONSENSE"}, "invalid parameter"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Run(c.Id, c.Args), c.Result) << c.Id << " " << Joined(c.Args);
    EXPECT_FALSE(QFile::exists(logFile)) << "the test file is removed again";

    // The settings the accepted commands queued, as the device applied them.
    EXPECT_TRUE(WaitFor([this] { return Param(12) == 4 && Param(13) == 1; }))
        << "IRLen accepted: the scan chain is configured";
    Run(ROAD_ID_PROJECT_SET_JTAG_CONFIG, {QStringLiteral("0"), QStringLiteral("0")});
    EXPECT_TRUE(WaitFor([this] { return Param(13) == 0; }));
    Run(ROAD_ID_PROJECT_SET_HOST_IF, {QStringLiteral("USB")});
    EXPECT_TRUE(WaitFor([this] { return Param(2) == 0 && Param(3) == 0; }));
    Run(ROAD_ID_PROJECT_SET_HOST_IF, {QStringLiteral("USB"), QStringLiteral("123456")});
    EXPECT_TRUE(WaitFor([this] { return Param(2) == 123456 && Param(3) == 1; }));
    Run(ROAD_ID_PROJECT_SET_TARGET_IF, {QStringLiteral("JTAG")});
    EXPECT_TRUE(WaitFor([this] { return Param(5) == 0; }));
    Run(ROAD_ID_PROJECT_SET_TIF_SPEED, {QStringLiteral("4000")});
    EXPECT_TRUE(WaitFor([this] { return Param(6) == 4000000; }));
    EXPECT_TRUE(WaitFor([&] { return QString::fromLatin1(device->GetSettings().ScriptFile) == script; }));
    EXPECT_TRUE(WaitFor([this] { return QString::fromLatin1(device->GetSettings().DeviceName) == "FAKE-DEV2"; }));
    Run(ROAD_ID_PROJECT_SET_BP_TYPE, {QStringLiteral("BP_TYPE_HARD")});
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_BREAKPOINT_TYPE), 1u);
}

TEST(TIFSpeed, TextsAndRounding)
{
    struct CASE
    {
        const char* Text;
        I64 Hz;
    } const cases[] = {
        {"4000", 4000000}, {"4 MHz", 4000000}, {"500 Hz", 1000},  {"Adaptive", 0xFFFF},
        {"Automatic", 0},  {"4500 Hz", 4000},  {"4501 Hz", 5000}, {"0x10", 16000},
        {"fast", -1},      {"", -1},           {"-5", -1},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(MAINWIN_ParseTIFSpeed(QString::fromLatin1(c.Text)), c.Hz) << c.Text;
}

TEST(DownloadFailureTexts, ByErrorCode)
{
    struct CASE
    {
        int Error;
        const char* Text;
    } const cases[] = {
        {0, ""},
        {-1, "Vantle reports an unspecified download error"},
        {-2, "error during compare phase"},
        {-3, "error during program/erase phase"},
        {-4, "error during verification phase"},
        {-9, "Vantle reports an unspecified download error"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CMainWindow::GetDownloadFailureText(c.Error).toStdString(), c.Text) << c.Error;
}

TEST(HaltReasonTexts, FromTheReasonTheInstructionAndSemihosting)
{
    struct CASE
    {
        int Reason;
        const char* Inst;
        const char* Prev;
        bool Enabled, Waiting;
        const char* Text;
    } const cases[] = {
        {HR_HALTED, "MOVS\tR0, #1", "", false, false, ""},
        {HR_RUN_TO, "PUSH\t{R7, LR}", "", false, false, ""},
        {HR_BREAKPOINT, "MOVS\tR0, #1", "", false, false, "breakpoint"},
        {HR_HALTED, "BKPT\t#0xAB", "", false, false, "semihosting request (BKPT 0xAB) while semihosting is disabled"},
        {HR_HALTED, "BKPT\t#0xAB", "", true, false, "semihosting request (BKPT 0xAB)"},
        // The server took the call: the PC stands after the BKPT.
        {HR_HALTED, "MOV\tR3, R0", "BKPT\t#0xAB", false, false,
         "semihosting request (BKPT 0xAB) while semihosting is disabled"},
        {HR_BREAKPOINT, "BKPT\t#0x0", "", false, false, "BKPT instruction"},
        {HR_HALTED, "MOV\tR3, R0", "BKPT\t#0xAB", true, true, "waiting for semihosting input"},
        {HR_DATA_BREAKPOINT, "MOVS\tR0, #1", "", false, false, "data breakpoint"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(ROAD_HaltReasonText(c.Reason, QString::fromLatin1(c.Inst), QString::fromLatin1(c.Prev), c.Enabled,
                                      c.Waiting)
                      .toStdString(),
                  c.Text)
            << c.Inst;
}

// A data breakpoint's halt in gdb's words for a watchpoint: old and new value when the access changed the value,
// the one value when it did not or only one is known, no values when the probe told none; the part watched
// when the probe watches only a part of the object.
TEST(HaltReasonTexts, DataBreakpointWithTheValuesAroundTheAccess)
{
    struct CASE
    {
        int Access;
        const char* Old;
        const char* New;
        const char* Text;
        const char* Partly = "";
    } const cases[] = {
        {AT_WRITE_ONLY, "1", "2", "data breakpoint on g_x (Write): Old value = 1, New value = 2"},
        {AT_READ_WRITE, "5", "5", "data breakpoint on g_x (Read/Write): Value = 5"},
        {AT_READ_ONLY, "", "7", "data breakpoint on g_x (Read): Value = 7"},
        {AT_WRITE_ONLY, "3", "", "data breakpoint on g_x (Write): Value = 3"},
        {AT_WRITE_ONLY, "", "", "data breakpoint on g_x (Write)"},
        {-1, "1", "2", "data breakpoint on g_x: Old value = 1, New value = 2"},
        {AT_WRITE_ONLY, "{a = 1}", "{a = 2}",
         "data breakpoint on g_x (Write, first 12 of 28 bytes watched): Old value = {a = 1}, New value = {a = 2}",
         "first 12 of 28 bytes watched"},
        {-1, "", "{a = 2}", "data breakpoint on g_x (first 12 of 28 bytes watched): Value = {a = 2}",
         "first 12 of 28 bytes watched"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(ROAD_DataBreakpointHitText(QStringLiteral("g_x"), c.Access, QString::fromLatin1(c.Partly),
                                             QString::fromLatin1(c.Old), QString::fromLatin1(c.New))
                      .toStdString(),
                  c.Text)
            << c.Access << " " << c.Old << " " << c.New;
    EXPECT_EQ(ROAD_StepReasonText(JT_STEP_OVER), QStringLiteral("step over done"));
    EXPECT_EQ(ROAD_StepReasonText(JT_STEP_INST), QStringLiteral("instruction step done"));
    EXPECT_EQ(ROAD_StepReasonText(JT_RUN_TO), QStringLiteral("run to done"));
    EXPECT_EQ(ROAD_StepReasonText(0), QString());
}

TEST(RelocateMemBlocks, AllBlocksMoveTogether)
{
    QMemBlocks blocks{CMemBlock(0x100, 4, QByteArray(4, 'a'), {}), CMemBlock(0x40, 2, QByteArray(2, 'b'), {})};
    ROAD_RelocateMemBlocks(blocks, 0x20000000);
    EXPECT_EQ(blocks[0].Addr, 0x200000C0u);
    EXPECT_EQ(blocks[1].Addr, 0x20000000u);
    EXPECT_EQ(blocks[1].RunAddr, 0x40u) << "the run address stays";
    QMemBlocks none;
    ROAD_RelocateMemBlocks(none, 0x1000);
    EXPECT_TRUE(none.isEmpty());
}

// Every download failure is reported (also without download verification) and the program is not started on
// partly written memory; a good download starts it by the reset mode.
TEST_F(SessionRoadTest, FailedDownloadIsReportedAndDoesNotStartTheProgram)
{
    QTemporaryDir dir;
    const QString hex = WriteFile(dir, "image.hex", HEX_IMAGE);
    Fake().MapMemory(0, 0x1000);
    SysVars::SetValue(SysVars::GetRow(VAR_VERIFY_DOWNLOAD), 0, false);
    ACTION_Perform(ROAD_ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_RESET_AND_RUN"));
    struct CASE
    {
        int EndResult;
        bool Started;
        const char* Console;
    } const cases[] = {{0, true, nullptr}, {-2, false, "error during compare phase"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.EndResult);
        AttachHalted();
        Fake().SetEndDownloadResult(c.EndResult);
        Dialogs.clear();
        Statuses.clear();
        const int goes = Fake().CallCount("GoEx");
        Main->OpenDataFile(hex); // while connected: reset, then the download
        ASSERT_TRUE(WaitFor([&] {
            return Statuses.contains(QStringLiteral("Download Complete.")) ||
                   Statuses.contains(QStringLiteral("Download Failed."));
        }));
        apptest::Wait(100);
        EXPECT_EQ(Fake().CallCount("GoEx") > goes, c.Started);
        EXPECT_EQ(Dialogs, c.Console ? QStringList{QStringLiteral("Download failed")} : QStringList());
        if (c.Console) {
            EXPECT_TRUE(Statuses.contains(QStringLiteral("Download Failed.")));
        }
        Disconnect();
    }
    Fake().SetEndDownloadResult(0);
    SysVars::SetValue(SysVars::GetRow(VAR_VERIFY_DOWNLOAD),
                      SysVars::GetDefaultValue(SysVars::GetRow(VAR_VERIFY_DOWNLOAD)), false);
}

// Only an ELF file names a byte order: raw images and record files leave the target's alone.
TEST_F(SessionRoadTest, OnlyAnElfFileChangesTheTargetByteOrder)
{
    QTemporaryDir dir;
    const QString hex = WriteFile(dir, "image.hex", HEX_IMAGE);
    DEVICE_SETTINGS s = device->GetSettings();
    s.Endian = 1;
    device->SetSettings(s);
    ACTION_ResetArgs(ROAD_ID_TARGET_SET_ENDIANESS);
    Main->OpenDataFile(hex);
    EXPECT_FALSE(ACTION_GetArgs(ROAD_ID_TARGET_SET_ENDIANESS).value(0) == QStringLiteral("false"));
    EXPECT_TRUE(ACTION_GetArgs(ROAD_ID_TARGET_SET_ENDIANESS).isEmpty());
    Main->OpenDataFile(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"));
    EXPECT_EQ(Joined(ACTION_GetArgs(ROAD_ID_TARGET_SET_ENDIANESS)), "false") << "a little-endian program";
    Main->OpenDataFile(QString());
    s.Endian = 0;
    device->SetSettings(s);
}

// A new project from the wizard asks about the modified project first; Cancel keeps it.
TEST_F(SessionRoadTest, NewProjectAsksBeforeReplacingAModifiedProject)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "board.vdebug", "void OnProjectLoad (void) {\n}\n");
    CProject* project = CProject::Instance();
    DialogAnswer = 1;
    project->Load(path);
    ASSERT_TRUE(WaitFor([&] { return project->GetFilePath() == path; }));
    project->SetModified(true);
    Dialogs.clear();
    DialogAnswer = 2; // Cancel
    EXPECT_EQ(Main->CreateProject(QString(), {}, true), 2);
    EXPECT_EQ(Dialogs.size(), 1);
    EXPECT_EQ(project->GetFilePath(), path) << "the modified project stays open";
    EXPECT_TRUE(project->IsModified());
    DialogAnswer = 0; // No: replaced without saving
    EXPECT_EQ(Main->CreateProject(QString(), {}, true), 0);
    EXPECT_TRUE(project->GetFilePath().isEmpty());
    project->Close();
}

// AfterTargetHalt runs at once after a halt, 100 ms later after a run-to or a step, and not at all when the
// halt only reports a written PC.
TEST_F(SessionRoadTest, HaltReactionsRunAfterTargetHaltByKind)
{
    AttachHalted();
    // A reaction that an earlier halt scheduled (100 ms after the halt reached the main window) runs before
    // this test's script is loaded. On a loaded machine the attach's halt may still wait in the device's
    // queue: delivered first, its reaction has its time after it.
    devtest::Drain();
    apptest::Wait(300);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("run.log"));
    CMDLINE_ARGS args;
    args.sLogFile = logPath;
    APP_SetCmdLineArgs(args);
    LOG_ResetForTest();
    FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, logPath.toLocal8Bit().constData());
    ASSERT_EQ(VScript::LoadText(QStringLiteral("void OnProjectLoad (void) { }\n"
                                               "void AfterTargetHalt (void) { }\n")),
              0);
    // The runs of AfterTargetHalt so far, from the runner's log lines.
    auto count = [&logPath] {
        LOG_Flush();
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? I64(f.readAll().count("void AfterTargetHalt (void);")) : I64(-1);
    };
    struct CASE
    {
        const char* Kind;
        std::function<void()> Report;
        I64 AtOnce, Later;
    } const cases[] = {
        {"PC written", [] { Main->OnDeviceHaltDone(0x100, HR_PC_WRITTEN); }, 0, 0},
        {"halt", [] { Main->OnDeviceHaltDone(0x100, HR_HALTED); }, 1, 1},
        {"run-to", [] { Main->OnDeviceHaltDone(0x100, HR_RUN_TO); }, 0, 1},
        {"step", [] { Main->OnDeviceStepped(0x100); }, 0, 1},
    };
    for (const CASE& c : cases) {
        const I64 before = count();
        c.Report();
        EXPECT_EQ(count() - before, c.AtOnce) << c.Kind;
        // The later run may be late on a loaded machine; then nothing more comes.
        EXPECT_TRUE(apptest::WaitFor([&] { return count() - before == c.Later; })) << c.Kind;
        apptest::Wait(160);
        EXPECT_EQ(count() - before, c.Later) << c.Kind;
    }
    VScript::Reset();
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
    APP_SetCmdLineArgs(CMDLINE_ARGS());
    LOG_ResetForTest();
}

// An instruction selected by itself sets the command states at once. Selected by a window hearing of a step (after
// the main window), it leaves them to the one update queued after the windows, which sets them before anything
// else runs.
TEST_F(SessionRoadTest, InstructionSelectedAtAStepLeavesTheCommandStatesToTheUpdateAfterTheWindows)
{
    AttachHalted();
    QAction* stop = Main->Form.A(QStringLiteral("actionDebugStop"));
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(stop->isEnabled()) << "connected";
    const struct
    {
        const char* Kind;
        bool Step;
    } cases[] = {{"selection", false}, {"selection at a step", true}};
    for (const auto& c : cases) {
        // The attach's own update may still be queued on a loaded machine.
        QCoreApplication::sendPostedEvents(Main);
        if (c.Step)
            Main->OnDeviceStepped(0x100);
        stop->setEnabled(false); // a state that any update sets right
        Main->OnInstSelected(0x100);
        EXPECT_EQ(stop->isEnabled(), !c.Step) << c.Kind;
        QCoreApplication::sendPostedEvents(Main);
        EXPECT_TRUE(stop->isEnabled()) << c.Kind;
        // The selection after the update is on its own again.
        stop->setEnabled(false);
        Main->OnInstSelected(0x100);
        EXPECT_TRUE(stop->isEnabled()) << c.Kind;
    }
}

TEST_F(SessionRoadTest, ResetReactionsByMode)
{
    AttachHalted();
    Statuses.clear();
    Main->OnDeviceResetDone(0x100, RESET_MODES(9));
    Main->OnDeviceResetDone(0x100, RESET_MODES(5));
    EXPECT_TRUE(Statuses.isEmpty()) << "an unknown mode only logs; mode 5 only invalidates values";
    Main->OnDeviceResetDone(0x100, RM_RESET_HALT);
    EXPECT_EQ(Statuses, QStringList{QStringLiteral("Device was reset")});
}

// Opening a project during a session asks to close it and opens the project once the target is disconnected.
TEST_F(SessionRoadTest, ProjectOpenedDuringASessionWaitsForTheDisconnect)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "board.vdebug", "void OnProjectLoad (void) {\n}\n");
    AttachHalted();
    DialogAnswer = 0;
    Main->OpenProject(path);
    EXPECT_EQ(Dialogs.size(), 1) << "Close this Session?";
    apptest::Wait(50);
    EXPECT_TRUE(device->IsConnected()) << "No keeps the session";
    DialogAnswer = 1;
    Main->OpenProject(path);
    EXPECT_TRUE(WaitFor([&] { return !device->IsConnected() && CProject::Instance()->GetFilePath() == path; }));
    CProject::Instance()->Close();
}

} // namespace
