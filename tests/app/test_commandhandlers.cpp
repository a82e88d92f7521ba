// The main window's command handlers of the Break, Trace, Show, Target, Project, Util, Script, Toolbar, Edit,
// Find and Elf commands, performed through the command table and through console command lines, with the
// demo program's symbols and recording doubles of the windows that do the work.
#include "app_test_util.h"

#include "app/appenv.h"
#include "app/cmdargs.h"
#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/plugincore.h"
#include "expr/exprhost.h"
#include "foundation/hostif.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/console/consolewindow.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/windowservices.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/vscript.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"

#include "tavrin_firmware_files.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

using apptest::WaitFor;

// Every call the windows receive, as "Name(arguments)".
class CRecordingWindows : public IBreakpointService,
                          public IRegisterService,
                          public IMemoryService,
                          public IMemoryMapService,
                          public ISourceService,
                          public IDisassemblyService,
                          public ICallGraphService,
                          public IWindowActions
{
public:
    // The calls in the order they came. Tests join them with blanks and compare the whole text,
    // which checks the order and the absence of further calls too. Addresses are written in
    // hexadecimal without a prefix.
    QStringList Calls;
    // What the queries below answer from. The set, clear and update calls are recorded but do not
    // change these lists, so a test that needs the state after a command has to change the records
    // itself.
    QList<CBreakpoint> Breakpoints;
    QList<CWatchpoint> Watchpoints;
    QList<TP> Tracepoints;
    // The complete lists handed over, for checks on the records' members. Setting and clearing
    // append to the same list, so an index here follows the order of the calls of both kinds.
    QList<QList<CWatchpoint>> SentWatchpoints;
    QList<QList<TP>> SentTracepoints;
    // The record of the latest UpdateBreakpoint call; an earlier one is overwritten.
    CBreakpoint Updated;

    void Record(const QString& call) { Calls.append(call); }
    // Writes file index and line, as in "3:12". The column is left out, and SelectSrcLoc adds it
    // itself.
    static QString Loc(const CSrcLoc& loc) { return QStringLiteral("%1:%2").arg(loc.FileIndex).arg(loc.Line); }

    // IBreakpointService
    CBreakpoint GetBreakpointByAddr(U32 addr) override
    {
        for (const CBreakpoint& b : std::as_const(Breakpoints))
            if (b.Addr == I64(addr))
                return b;
        return CBreakpoint();
    }
    CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc& loc) override
    {
        for (const CBreakpoint& b : std::as_const(Breakpoints))
            if (b.SrcLoc.FileIndex == loc.FileIndex && b.SrcLoc.Line == loc.Line)
                return b;
        return CBreakpoint();
    }
    CBreakpoint GetBreakpointByText(const QString& text) override
    {
        for (const CBreakpoint& b : std::as_const(Breakpoints))
            if (b.Condition.Task == text) // the double keeps each record's location text here
                return b;
        return CBreakpoint();
    }
    bool HasBreakpointAtAddr(U32 addr, int state, int type) override
    {
        const CBreakpoint b = GetBreakpointByAddr(addr);
        // Type 0 accepts a record of any implementation type. Where no record has the address, the
        // state of a default CBreakpoint is what gets compared.
        return b.State == state && (type == 0 || b.ImplType == type);
    }
    bool HasBreakpointAtSrcLoc(const CSrcLoc& loc, int state, int type) override
    {
        const CBreakpoint b = GetBreakpointBySrcLoc(loc);
        return b.State == state && (type == 0 || b.ImplType == type);
    }
    void SetSrcBreakpoint(const CSrcLoc& loc, int state, int type) override
    {
        Record(QStringLiteral("SetSrcBreakpoint(%1,%2,%3)").arg(Loc(loc)).arg(state).arg(type));
    }
    void ClearSrcBreakpoint(const CSrcLoc& loc) override { Record("ClearSrcBreakpoint(" + Loc(loc) + ")"); }
    void SetInstBreakpoint(U32 addr, int state, int type) override
    {
        Record(QStringLiteral("SetInstBreakpoint(%1,%2,%3)").arg(addr, 0, 16).arg(state).arg(type));
    }
    void ClearAllBreakpoints() override { Record(QStringLiteral("ClearAllBreakpoints")); }
    void SetAllBreakpointTypes(int type) override { Record(QStringLiteral("SetAllBreakpointTypes(%1)").arg(type)); }
    void UpdateBreakpoint(const CBreakpoint& bp) override
    {
        Updated = bp;
        Record(QStringLiteral("UpdateBreakpoint"));
    }
    QList<CWatchpoint> FindWatchpoints(const QStringList& args) override
    {
        QList<CWatchpoint> found;
        // Matches the first argument either as the symbol's exact text or as a hexadecimal
        // address, so "20000000" finds a record at 0x20000000. The access type, width and other
        // arguments do not narrow the search.
        for (const CWatchpoint& w : std::as_const(Watchpoints))
            if (w.Symbol == args.value(0) || w.Addr == args.value(0).toUInt(nullptr, 16))
                found.append(w);
        return found;
    }
    void SetWatchpointsAsync(const QList<CWatchpoint>& list) override
    {
        SentWatchpoints.append(list);
        Record(QStringLiteral("SetWatchpoints(%1)").arg(list.size()));
    }
    void ClearWatchpointsAsync(const QList<CWatchpoint>& list) override
    {
        SentWatchpoints.append(list);
        Record(QStringLiteral("ClearWatchpoints(%1)").arg(list.size()));
    }
    TP GetTracepoint(const QString& text) override
    {
        for (const TP& t : std::as_const(Tracepoints))
            if (QString::fromLatin1(t.Expr) == text)
                return t;
        TP none = {};
        // An address of all ones stands for "no tracepoint"; a record left at zero could not be
        // told from one at address 0.
        none.Addr = U64(-1);
        return none;
    }
    bool HasTracepointAtAddr(U64 addr) override
    {
        for (const TP& t : std::as_const(Tracepoints))
            if (t.Addr == addr)
                return true;
        return false;
    }
    void SetTracepoints(const QList<TP>& list) override
    {
        SentTracepoints.append(list);
        Record(QStringLiteral("SetTracepoints"));
    }
    void ClearTracepoints(const QList<TP>& list) override
    {
        SentTracepoints.append(list);
        Record(QStringLiteral("ClearTracepoints"));
    }
    void ClearAllTracepoints() override { Record(QStringLiteral("ClearAllTracepoints")); }

    // IRegisterService
    int GetRegIndex(const QString& name) override { return name.compare("R7", Qt::CaseInsensitive) == 0 ? 7 : -1; }
    // R7 is the one register the double knows, in upper or lower case. The value is written for an
    // unknown name too, so the return value alone tells whether there was such a register.
    bool GetRegValue(const QString& name, U64* value) override
    {
        *value = 0x1234;
        return GetRegIndex(name) >= 0;
    }
    void ShowRegister(int number) override { Record(QStringLiteral("ShowRegister(%1)").arg(number)); }

    // IMemoryService
    void GotoAddress(int window, U32 addr) override
    {
        Record(QStringLiteral("GotoAddress(%1,%2)").arg(window).arg(addr, 0, 16));
    }
    void ClearSelection(int window) override { Record(QStringLiteral("ClearSelection(%1)").arg(window)); }
    void SetSelection(int window, U32 addr, U32 size) override
    {
        Record(QStringLiteral("SetSelection(%1,%2,%3)").arg(window).arg(addr, 0, 16).arg(size, 0, 16));
    }
    void SaveToFile(int window, const QString& path, U32 addr, U32 size, const QString& zone) override
    {
        // Just the file name is recorded, since the tests use temporary directories whose path
        // differs from run to run. Nothing is written to disk here, so a file found afterwards
        // would come from the command handler itself.
        Record(QStringLiteral("SaveToFile(%1,%2,%3,%4,%5)")
                   .arg(window)
                   .arg(QFileInfo(path).fileName())
                   .arg(addr, 0, 16)
                   .arg(size, 0, 16)
                   .arg(zone));
    }

    // IMemoryMapService
    bool GetBounds(U64* low, U64* high) override
    {
        *low = 0x20000000;
        *high = 0x20010000;
        // The map covers 0x20000000 to 0x20010000. The Show.MemoryMap rows are chosen around it:
        // 100 lies outside and is refused, 20000100 lies inside.
        return true;
    }
    void ScaleToFit(U64 addr, U64 size) override
    {
        Record(QStringLiteral("ScaleToFit(%1,%2)").arg(addr, 0, 16).arg(size, 0, 16));
    }
    void SelectRegion(U64 addr, int type) override
    {
        Record(QStringLiteral("SelectRegion(%1,%2)").arg(addr, 0, 16).arg(type));
    }
    bool ImportSegments(const QString& path) override
    {
        Record("ImportSegments(" + QFileInfo(path).fileName() + ")");
        return true;
    }
    bool AddSegment(U64 addr, U64 size, const QString& name) override
    {
        Record(QStringLiteral("AddSegment(%1,%2,%3)").arg(addr, 0, 16).arg(size, 0, 16).arg(name));
        return true;
    }
    void Refresh() override { Record(QStringLiteral("RefreshMap")); }

    // ISourceService
    void SelectSrcLoc(const CSrcLoc& loc, int length, bool focus, bool observation) override
    {
        Record(QStringLiteral("SelectSrcLoc(%1:%2,%3,%4,%5)")
                   .arg(Loc(loc))
                   .arg(loc.Column)
                   .arg(length)
                   .arg(focus)
                   .arg(observation));
    }
    QString GetActiveFile() override { return ActiveFile; }
    int GetActiveLineCount() override { return 50; }
    // The text a find command falls back to when it gets no argument; it comes back in the test as
    // "ShowQuickFind(3,word)".
    QString GetSelectedTextOrWordUnderCursor() override { return QStringLiteral("word"); }
    QStringList GetFilePaths() override { return {}; }
    void ReopenResolvedDocuments() override { Record(QStringLiteral("ReopenResolvedDocuments")); }
    void SelectPcLine() override { Record(QStringLiteral("SelectPcLine")); }
    void ShowProgramEntryPoint() override { Record(QStringLiteral("ShowProgramEntryPoint")); }
    bool StepIntoAsync() override { return false; }
    bool StepOverAsync() override { return false; }
    QString ActiveFile;

    // IDisassemblyService
    void ShowAddress(U64 addr) override { Record(QStringLiteral("ShowAddress(%1)").arg(addr, 0, 16)); }
    bool IsEmpty() override { return false; }
    // The window steps the device as the handlers did before it existed.
    void StepInst() override { CDevice::Instance()->StepInstAsync(); }
    void StepOverInst() override { CDevice::Instance()->StepInstAsync(); }
    bool ExportToFile(const QString& path, QString*) override
    {
        Record("ExportToFile(" + QFileInfo(path).fileName() + ")");
        return true;
    }
    QString AskExportFile(QString*) override { return QString(); }

    // ICallGraphService
    bool SelectFunction(const QString& name) override
    {
        Record("SelectCallGraphFunction(" + name + ")");
        return true;
    }

    // IWindowActions
    void SelectCallGraphFunction(const QString& name) override { Record("SelectCallGraphFunction(" + name + ")"); }
    void AddContextSwitchSymbol(const QString& s) override { Record("AddContextSwitchSymbol(" + s + ")"); }
    void SetCaptureSemihosting(bool on) override { Record(QStringLiteral("SetCaptureSemihosting(%1)").arg(on)); }
    void SetCaptureMBX(bool on) override { Record(QStringLiteral("SetCaptureMBX(%1)").arg(on)); }
    void SetCaptureSWO(bool on) override { Record(QStringLiteral("SetCaptureSWO(%1)").arg(on)); }
    void RestartSWO() override { Record(QStringLiteral("RestartSWO")); }
    void RestartSemihosting(const QString& config) override { Record("RestartSemihosting(" + config + ")"); }
    void SetTerminalLogFile(const QString& path) override { Record("SetTerminalLogFile(" + path + ")"); }
    void SetConsoleLogFile(const QString& path) override { Record("SetConsoleLogFile(" + path + ")"); }
    void UpdateSourceFiles() override { Record(QStringLiteral("UpdateSourceFiles")); }
    QStringList GetSourceFilePaths() override { return {}; }
    bool IsRTOSLoaded() override { return false; }
    void UnloadRTOS() override { Record(QStringLiteral("UnloadRTOS")); }
    int LoadRTOSScript(const QString& path) override
    {
        Record("LoadRTOSScript(" + QFileInfo(path).fileName() + ")");
        return 0;
    }
    // Fails on purpose and fills the error text, so that a test can follow the text into the
    // result of the command that asked for the plugin.
    bool LoadRTOSPlugin(const QString& path, QString* error) override
    {
        Record("LoadRTOSPlugin(" + QFileInfo(path).fileName() + ")");
        *error = QStringLiteral("Plugin does not provide all required functions");
        return false;
    }
    void ShowQuickFind(int mode, const QString& text) override
    {
        Record(QStringLiteral("ShowQuickFind(%1,%2)").arg(mode).arg(text));
    }
    void ShowFindInFiles(const QString& text) override { Record("ShowFindInFiles(" + text + ")"); }
};

// The fake probe library's memory, for the writes of a connected target.
struct FakeMemory
{
    // Opening a library that the process has loaded already gives the same instance again. Map and
    // Peek therefore work on the very memory the device code writes to through the fake.
    void* h = dlopen(FAKE_VANTLE_PATH, RTLD_NOW);
    void (*Map)(uint32_t, uint32_t) = reinterpret_cast<void (*)(uint32_t, uint32_t)>(dlsym(h, "FAKE_MapMemory"));
    int (*Peek)(uint32_t) = reinterpret_cast<int (*)(uint32_t)>(dlsym(h, "FAKE_PeekByte"));
};

// The address arm-none-eabi-nm gives for a symbol of the demo program.
U32 _NmAddress(const char* symbol)
{
    // The addresses come from an outside tool and not from the symbol model under test, so an
    // error in the model cannot confirm itself. The tool has to be on the path.
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {QStringLiteral(TAVRIN_FW_DEMO_ELF)});
    EXPECT_TRUE(nm.waitForFinished(20000));
    for (const QString& line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split(' ');
        // A defined symbol's line has three parts: address, type and name. The line of an
        // undefined symbol begins with padding blanks, which split into more parts, and is passed
        // over.
        if (parts.size() == 3 && parts[2] == QLatin1String(symbol))
            return parts[0].toUInt(nullptr, 16);
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is noted
    // and 0 returned. The test goes on with that address but is marked as failed.
    ADD_FAILURE() << "no symbol " << symbol;
    return 0;
}

// The demo's main.c as the symbol model knows it: its file index and path.
U32 _MainC()
{
    for (U32 file : ELFAPI_GetSrcFileIndices())
        if (ELFAPI_GetSrcFilePath(file).endsWith(QLatin1String("demo/main.c")))
            return file;
    // 0 stands for "not found"; the break test asserts a greater index before it goes on.
    return 0;
}

// The suite shares one main window and one loaded demo program, while the recording double is new
// for each test. A test runs a command by its id or as a console line, the handler reaches the
// windows through the registered services, and the test then reads the command's result text and
// the calls in W.
class CommandHandlers : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        // A static function of this name hides the one of the base class, so the base has to be
        // called by hand. It goes first here and last in the teardown, which keeps the symbols'
        // lifetime inside that of the main window.
        CMainWindowSuite::SetUpTestSuite();
        EXPR_RegisterServices();
        ASSERT_EQ(ELFAPI_Init(QStringLiteral(TAVRIN_FW_DEMO_ELF)), 0);
    }
    static void TearDownTestSuite()
    {
        ELFAPI_Deinit();
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        // One object serves all of these interfaces, so calls to different windows land in a
        // single list and their order across windows can be checked.
        WINSVC_SetBreakpoints(&W);
        WINSVC_SetRegisters(&W);
        WINSVC_SetMemory(&W);
        WINSVC_SetMemoryMap(&W);
        WINSVC_SetSource(&W);
        WINSVC_SetDisassembly(&W);
        WINSVC_SetWindowActions(&W);
        // The main window's call graph serves Show.CallGraph; the double stands in for the test.
        m_CallGraph = WINSVC_GetCallGraph();
        WINSVC_SetCallGraph(&W);
    }
    void TearDown() override
    {
        // Runs while the doubles are still registered; the lines after it take them away.
        Main->UpdateActions();
        // W is a member of the test and is destroyed after this function. A pointer left in a
        // service would outlive it, so the services are set to null, and the call graph gets back
        // the one saved in SetUp.
        WINSVC_SetBreakpoints(nullptr);
        WINSVC_SetRegisters(nullptr);
        WINSVC_SetMemory(nullptr);
        WINSVC_SetMemoryMap(nullptr);
        WINSVC_SetSource(nullptr);
        WINSVC_SetDisassembly(nullptr);
        WINSVC_SetWindowActions(nullptr);
        WINSVC_SetCallGraph(m_CallGraph);
        CDevice* dev = CDevice::Instance();
        // The device is a single object that lives on after the test. Disconnecting works in the
        // background, so its end is awaited before the lists are emptied.
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            WaitFor([dev] { return !dev->IsConnected(); });
        }
        {
            // The lists are changed directly here instead of through the queued calls, hence the
            // device's mutex. The inner scope releases it again before the system variables are
            // reset.
            QMutexLocker lock(&dev->Mutex());
            dev->ClearAllBreakpoints();
            dev->ClearAllTracepoints();
            dev->ClearAllWatchpoints();
        }
        // Many commands store their effect in system variables; resetting them gives the next test
        // the defaults to start from.
        SysVars::ResetAll();
    }

    // Performs a command with argument texts (none: no argument list) the way a script does; its result.
    static I64 Perform(int id, const QStringList& args)
    {
        // Arguments that are not given stay invalid variants, which differ from an empty text:
        // {""} passes one argument and {} passes none. A list longer than eight is cut off.
        QVariant v[8];
        for (int i = 0; i < args.size() && i < 8; ++i)
            v[i] = args[i];
        return ACTION_Perform(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    // Runs a console command line; the command's id.
    static int Line(const QString& line)
    {
        bool ok = false;
        const ACTION_ROW row = ACTION_FindCommandForLine(line, &ok);
        EXPECT_TRUE(ok) << line.toStdString();
        // The result is emptied first, so that a text left by an earlier run of the same command
        // cannot pass for this one's. Triggering takes the id alone, so the line's arguments have
        // to be in place with the command by then.
        ACTION_SetResult(int(row.Id), QString());
        ACTION_Trigger(int(row.Id));
        return int(row.Id);
    }
    static void ConnectFake()
    {
        CDevice* dev = CDevice::Instance();
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "FAKE-DEV");
        s.TargetIF = 1;
        // A session an earlier test left, or its target left running, is not this test's: attach and halt anew.
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            ASSERT_TRUE(WaitFor([dev] { return !dev->IsConnected(); }, 5000));
        }
        dev->SetSettings(s);
        // A return of 0 says that the request was accepted, not that the target is there; the wait
        // below is for both the connection and the halt. A failed ASSERT leaves this helper but
        // not the test that called it.
        ASSERT_EQ(dev->ConnectAsync(CM_ATTACH_HALT), 0);
        ASSERT_TRUE(WaitFor([dev] { return dev->IsConnected() && dev->IsHalted(); }, 5000));
    }

    CRecordingWindows W;
    // The main window's own service, kept from SetUp to TearDown so that the later tests find it
    // in place again.
    ICallGraphService* m_CallGraph = nullptr;
};

struct CASE
{
    const char* sLine; // console line
    // The exact result text; an empty one means that the command was accepted.
    const char* sResult;
};

// Runs console lines and compares each command's result text.
void _RunLines(const std::vector<CASE>& cases)
{
    // The rows run in order on the same window and device, so what one row sets up is there for
    // the next. The steps are those of Line, with the row's text added to the failures.
    for (const CASE& c : cases) {
        const int id = [&] {
            bool ok = false;
            const ACTION_ROW row = ACTION_FindCommandForLine(QString::fromLatin1(c.sLine), &ok);
            EXPECT_TRUE(ok) << c.sLine;
            ACTION_SetResult(int(row.Id), QString());
            ACTION_Trigger(int(row.Id));
            return int(row.Id);
        }();
        EXPECT_EQ(ACTION_GetResult(id).toStdString(), c.sResult) << c.sLine;
    }
}

// ---------------------------------------------------------------- Break commands

TEST_F(CommandHandlers, BreakByAddressResolvesExpressionsThenAddressTexts)
{
    // Bit 0 of a Thumb function's symbol value marks the instruction set and is not part of the
    // address. The mask clears it and leaves an even address as it is.
    const U32 step = _NmAddress("demo_step") & ~1u;
    const U32 mainAddr = _NmAddress("main") & ~1u;
    CDevice* dev = CDevice::Instance();
    // Not connected: the device keeps the breakpoints in its list for the next connection.
    EXPECT_EQ(Perform(172, {QStringLiteral("demo_step")}), 0);
    EXPECT_EQ(ACTION_GetResult(172), QString());
    // A command is judged on the list once the changes queued before it have run.
    ASSERT_TRUE(WaitFor([&] { return dev->GetBPInfo(step).InUse != 0 && !dev->IsBPListChangeQueued(); }));
    EXPECT_EQ(dev->GetBPInfo(step).State, U32(BP_STATE_ON));
    // The window's model answers whether it is set already; a record of another type does not count unless
    // the type is "any". The refusals come first: a set queued before a command is taken before it.
    W.Breakpoints = {CBreakpoint()};
    W.Breakpoints[0].Addr = step;
    W.Breakpoints[0].State = BP_STATE_ON;
    W.Breakpoints[0].ImplType = BP_TYPE_SOFT;
    // The window's record is of the soft type and switched on. Setting with any type or with
    // BP_TYPE_SOFT therefore finds it, while BP_TYPE_HARD does not match and goes through.
    // Enabling is refused because the record is on, and main has no record that could be disabled.
    _RunLines({
        {"Break.Set (demo_step)", "breakpoint already set"},
        {"Break.SetEx (demo_step, BP_TYPE_SOFT)", "breakpoint already set"},
        {"Break.Set (0x20000000)", ""},
        {"Break.Set (no_such_symbol_here)", "invalid parameter"},
        {"Break.Set ()", "wrong parameter count"},
        {"Break.SetEx (demo_step, BP_TYPE_HARD)", ""},
        {"Break.SetEx (demo_step, 7)", "invalid parameter: 7"},
        {"Break.SetEx (demo_step, BP_NO_TYPE)", "invalid parameter: BP_NO_TYPE"},
        {"Break.SetEx (nowhere_at_all, 1)", "invalid parameter: nowhere_at_all"},
        {"Break.Enable (demo_step)", "breakpoint not disabled"},
        {"Break.Disable (main)", "breakpoint not set"},
        {"Break.Clear (nowhere_at_all)", "invalid parameter"},
    });
    // A hexadecimal number is an address of its own.
    Line(QStringLiteral("Break.Set (%1)").arg(mainAddr, 0, 16));
    ASSERT_TRUE(WaitFor([&] { return dev->GetBPInfo(mainAddr).InUse != 0; }));
    // Derived breakpoints belong to their source breakpoint.
    W.Breakpoints[0].Derived = true;
    Line(QStringLiteral("Break.Clear (demo_step)"));
    EXPECT_EQ(ACTION_GetResult(174), QStringLiteral("Derived instruction breakpoints cannot be cleared"));
    // With the window's list empty the device's list decides. It still holds the breakpoint set at
    // the start of the test, so the next clear succeeds and the one after it finds nothing.
    W.Breakpoints.clear();
    Line(QStringLiteral("Break.Clear (demo_step)"));
    EXPECT_EQ(ACTION_GetResult(174), QString());
    // Clearing is queued. Without waiting for the queue to run empty, the second clear could still
    // meet the old entry and give no error.
    ASSERT_TRUE(WaitFor([&] { return dev->GetBPInfo(step).InUse == 0 && !dev->IsBPListChangeQueued(); }));
    Line(QStringLiteral("Break.Clear (demo_step)"));
    EXPECT_EQ(ACTION_GetResult(174), QStringLiteral("breakpoint not set"));
}

TEST_F(CommandHandlers, BreakEnableAndDisableFollowTheModelState)
{
    W.Breakpoints = {CBreakpoint()};
    W.Breakpoints[0].Addr = _NmAddress("main") & ~1u;
    W.Breakpoints[0].State = BP_STATE_DISABLED;
    W.Breakpoints[0].PermittedType = BP_TYPE_HARD;
    // Disabling asks for a record that is on and enabling for one that is disabled. The double
    // does not change its record when a command succeeds, so the state is switched by hand before
    // the opposite pair.
    _RunLines({{"Break.Disable (main)", "breakpoint not set"}, {"Break.Enable (main)", ""}});
    W.Breakpoints[0].State = BP_STATE_ON;
    _RunLines({{"Break.Enable (main)", "breakpoint not disabled"}, {"Break.Disable (main)", ""}});
}

TEST_F(CommandHandlers, BreakOnSourceLocations)
{
    const U32 file = _MainC();
    ASSERT_GT(file, 0u);
    const QString path = ELFAPI_GetSrcFilePath(file);
    // The resolver's own errors are the result texts.
    _RunLines({
        {"Break.SetOnSrc (\"nofile.c:10\")", "invalid file number or not an ELF source file path"},
        {"Break.SetOnSrcEx (main, 9)", "invalid parameter: 9"},
        {"Break.ClearOnSrc (main)", "breakpoint not set"},
        {"Break.EnableOnSrc (main)", "breakpoint not disabled"},
        {"Break.DisableOnSrc (main)", "breakpoint not set"},
    });
    // A refused command must not have reached the window at all.
    EXPECT_TRUE(W.Calls.isEmpty()) << W.Calls.join(' ').toStdString();
    Line(QStringLiteral("Break.SetOnSrc (demo_step)"));
    ASSERT_EQ(W.Calls.size(), 1);
    // The file index is checked but not the line, which depends on where the demo's source has the
    // function. The end of the call shows state 1 and type 0, the type that the window's queries
    // take as any.
    EXPECT_TRUE(W.Calls[0].startsWith(QStringLiteral("SetSrcBreakpoint(%1:").arg(file))) << W.Calls[0].toStdString();
    EXPECT_TRUE(W.Calls[0].endsWith(QStringLiteral(",1,0)")));

    // A line without code moves to the nearest line with code.
    QString error;
    const CSrcLoc first = CMDARG_ResolveSrcLoc(path + ":1", &error);
    EXPECT_TRUE(first.IsValid()) << error.toStdString();
    EXPECT_GT(first.Line, 1u);
    // The file can be given by its index as well as by its path. The index is valid here, so the
    // error has to be about the line.
    Line(QStringLiteral("Break.SetOnSrc (\"%1:abc\")").arg(file));
    EXPECT_EQ(ACTION_GetResult(159), QStringLiteral("invlaid line number"));
}

TEST_F(CommandHandlers, DataBreakpointSequences)
{
    // No mask is needed here: the symbol is a variable, and bit 0 belongs to its address.
    const U32 counter = _NmAddress("g_counter");
    // Each row gives a command id, its arguments, the expected result text and the complete list
    // of window calls. An empty call text shows that a refusal came before the window was asked to
    // change something.
    struct
    {
        int Id;
        QStringList Args;
        const char* sResult;
        const char* sCall;
    } cases[] = {
        {164, {}, "wrong parameter count", ""},
        {164, {QStringLiteral("20000000")}, "", "SetWatchpoints(1)"},
        {164,
         {QStringLiteral("20000000"), QStringLiteral("0"), QStringLiteral("AT_NO_SUCH")},
         "invalid parameter: AT_NO_SUCH",
         ""},
        {164, {QStringLiteral("20000000"), QStringLiteral("0"), QStringLiteral("5")}, "invalid parameter: 5", ""},
        {164, {QStringLiteral("20000000"), QStringLiteral("xyz")}, "invalid parameter: xyz", ""},
        {168,
         {QStringLiteral("g_counter"), QStringLiteral("AT_READ_WRITE"), QStringLiteral("AW_WORD")},
         "",
         "SetWatchpoints(1)"},
        {168, {QStringLiteral("no_such_thing_x")}, "invalid parameter", ""},
        {165, {QStringLiteral("30000000")}, "No breakpoint matches the given parameters.", ""},
        {169, {QStringLiteral("g_counter")}, "", "ClearWatchpoints(1)"},
        {171, {QStringLiteral("g_counter")}, "", "SetWatchpoints(1)"},
    };
    CWatchpoint existing;
    existing.Addr = counter;
    existing.Symbol = QStringLiteral("g_counter");
    existing.State = BP_STATE_ON;
    // The rows that clear and disable g_counter need a record to find. 30000000 matches neither
    // its symbol nor its address and gives the "No breakpoint matches" text.
    W.Watchpoints = {existing};
    for (const auto& c : cases) {
        W.Calls.clear();
        Perform(c.Id, c.Args);
        EXPECT_EQ(ACTION_GetResult(c.Id).toStdString(), c.sResult) << c.Id << " " << c.Args.join(',').toStdString();
        EXPECT_EQ(W.Calls.join(' ').toStdString(), c.sCall) << c.Id;
    }
    // The defaults of a set by address alone, and the symbol form keeping its text.
    W.SentWatchpoints.clear();
    Perform(164, {QStringLiteral("20000000")});
    Perform(168, {QStringLiteral("g_counter")});
    // A fatal check, since first() on a missing list below would be invalid.
    ASSERT_EQ(W.SentWatchpoints.size(), 2);
    const CWatchpoint a = W.SentWatchpoints[0].first(), s = W.SentWatchpoints[1].first();
    EXPECT_EQ(a.Addr, 0x20000000u);
    EXPECT_EQ(a.AddrMask, 0u);
    EXPECT_EQ(a.AccessType, int(AT_WRITE_ONLY));
    EXPECT_EQ(a.AccessWidth, int(AW_ANY));
    EXPECT_EQ(a.ValueMask, ~U64(0));
    EXPECT_EQ(a.State, int(BP_STATE_ON));
    EXPECT_EQ(s.Addr, counter);
    EXPECT_EQ(s.Symbol, QStringLiteral("g_counter"));
    // All of the variable's bytes, not the one at its address: the width of its size, or its bytes where no width
    // covers it (8 bytes, a structure of 28).
    EXPECT_EQ(s.AccessWidth, int(AW_WORD));
    EXPECT_EQ(s.NumBytes, 0u);
    W.SentWatchpoints.clear();
    Perform(168, {QStringLiteral("g_wide")});
    Perform(164, {QStringLiteral("g_shapes[1]"), QStringLiteral("AT_READ_WRITE")});
    ASSERT_EQ(W.SentWatchpoints.size(), 2);
    for (const auto& [sent, bytes] :
         {std::pair(W.SentWatchpoints[0].first(), 8u), {W.SentWatchpoints[1].first(), 28u}}) {
        EXPECT_EQ(sent.AccessWidth, int(AW_ANY)) << sent.Symbol.toStdString();
        EXPECT_EQ(sent.NumBytes, bytes) << sent.Symbol.toStdString();
    }
    // The element's address is the array's address plus index times element size: 1 * 28 bytes.
    EXPECT_EQ(W.SentWatchpoints[1].first().Addr, _NmAddress("g_shapes") + 28);
    // Disabling changes the state of the matched records.
    W.SentWatchpoints.clear();
    Perform(171, {QStringLiteral("g_counter")});
    ASSERT_EQ(W.SentWatchpoints.size(), 1);
    // The changed state is in the list that was sent. The search returns its matches by value, so
    // the double's own record is still on.
    EXPECT_EQ(W.SentWatchpoints[0].first().State, int(BP_STATE_DISABLED));

    // Editing runs the clear and then the set; the results land on those commands.
    W.Calls.clear();
    // One edit command gives two window calls, and the clear has to come first: the record is
    // matched by its symbol, and a set that came earlier would add a second record with the same
    // one.
    Perform(181, {QStringLiteral("g_counter"), QStringLiteral("AT_READ_ONLY")});
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("ClearWatchpoints(1) SetWatchpoints(1)"));
    W.Watchpoints.clear();
    // With nothing to clear, the first half leaves its error on command 165, yet the second half
    // still runs and leaves 164 without one. The two results therefore have to be read separately.
    Perform(180, {QStringLiteral("20000000"), QStringLiteral("0")});
    EXPECT_EQ(ACTION_GetResult(165), QStringLiteral("No breakpoint matches the given parameters."));
    EXPECT_EQ(ACTION_GetResult(164), QString());
}

TEST_F(CommandHandlers, BreakEditSetTypeAndCommand)
{
    CBreakpoint bp;
    bp.Addr = 0x1000;
    bp.State = BP_STATE_ON;
    bp.Condition.Task = QStringLiteral("main.c:12"); // the double's location text
    bp.Actions.ScriptFunc = QStringLiteral("OnHit");
    W.Breakpoints = {bp};
    // The unknown locations and the type 8 are refused with the offending parameter in the text.
    // "2000" is read as a hexadecimal address, and the one breakpoint is at 0x1000.
    _RunLines({
        {"Break.Edit (nowhere.c:1, \"\", 0, 0, \"\", \"\", \"\")", "invalid parameter: nowhere.c:1"},
        {"Break.SetType (nowhere.c:1, 1)", "invalid parameter: nowhere.c:1"},
        {"Break.SetType (main.c:12, 8)", "invalid parameter: 8"},
        {"Break.SetCommand (nowhere.c:1, f)", "invalid parameter: nowhere.c:1"},
        {"Break.SetCmdOnAddr (2000, f)", "invalid parameter: 2000"},
    });
    EXPECT_TRUE(W.Calls.isEmpty());

    // Editing keeps the script function that Break.SetCommand gave.
    Line(QStringLiteral("Break.Edit (main.c:12, \"x > 3\", yes, 0x10, \"\", \"hit\", \"box\")"));
    EXPECT_EQ(ACTION_GetResult(179), QString());
    EXPECT_EQ(W.Updated.Condition.Expr, QStringLiteral("x > 3"));
    EXPECT_TRUE(W.Updated.Condition.TriggerOnChange);
    EXPECT_EQ(W.Updated.Condition.SkipCount, 16u);
    EXPECT_EQ(W.Updated.Actions.ConsoleMsg, QStringLiteral("hit"));
    EXPECT_EQ(W.Updated.Actions.PopupMsg, QStringLiteral("box"));
    EXPECT_EQ(W.Updated.Actions.ScriptFunc, QStringLiteral("OnHit"));

    // The edit went into Updated, a copy. The record in the window's list still has "main.c:12" as
    // its location text, so this search finds it again.
    Line(QStringLiteral("Break.SetCommand (main.c:12, Other)"));
    EXPECT_EQ(W.Updated.Actions.ScriptFunc, QStringLiteral("Other"));
    // The address is hexadecimal without a prefix: "1000" is the record at 0x1000.
    Line(QStringLiteral("Break.SetCmdOnAddr (1000, Third)"));
    EXPECT_EQ(W.Updated.Actions.ScriptFunc, QStringLiteral("Third"));
    W.Calls.clear();
    Line(QStringLiteral("Break.SetType (main.c:12, BP_TYPE_SOFT)"));
    // The breakpoint is set again at its address with its state kept, 1 for on, and with the new
    // type, 2 for BP_TYPE_SOFT.
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("SetInstBreakpoint(1000,1,2)"));
}

TEST_F(CommandHandlers, BreakCommandsWithoutTheBreakpointWindow)
{
    // With no window registered the commands have to answer as if there were no breakpoint or
    // tracepoint, instead of using the null service.
    WINSVC_SetBreakpoints(nullptr);
    _RunLines({
        {"Break.SetType (main.c:12, 1)", "invalid parameter: main.c:12"},
        {"Break.ClearOnSrc (main)", "breakpoint not set"},
        {"Break.ClearOnData (20000000)", "No breakpoint matches the given parameters."},
        {"Trace.ClearPoint (main)", "tracepoint not set"},
        {"Trace.EnablePoint (main)", "tracepoint already set"},
    });
}

// ---------------------------------------------------------------- tracepoints

TEST_F(CommandHandlers, TracepointCommands)
{
    const U32 step = _NmAddress("demo_step") & ~1u;
    // Trace.ClearAllPoints is performable while the device holds a tracepoint.
    CDevice* dev = CDevice::Instance();
    QAction* clearAll = Main->Form.A(QStringLiteral("actionTraceClearAllPoints"));
    // Relies on the teardown of the tests before, which empties the device's tracepoint list.
    EXPECT_FALSE(clearAll->isEnabled());
    TP held = {};
    held.Addr = 0x3000;
    held.Op = TP_OP_STOP_TRACE;
    held.State = BP_STATE_ON;
    ASSERT_EQ(dev->SetTracepointsAsync(1, &held), 0);
    // The device takes the tracepoint later than the call returns, and the action follows later
    // still, so both its enabled state and its performability are polled.
    ASSERT_TRUE(WaitFor([clearAll] { return clearAll->isEnabled() && ACTION_IsPerformable(clearAll); }));
    _RunLines({
        {"Trace.SetPoint (TP_OP_NOTHING, main)", "invalid parameter: TP_OP_NOTHING"},
        {"Trace.SetPoint (TP_OP_STOP_TRACE, no_such_place_x)", "invalid parameter: no_such_place_x"},
        {"Trace.SetPoint (TP_OP_STOP_TRACE, demo_step)", ""},
        {"Trace.SetPoint (0, 2000)", ""},
        {"Trace.ClearAllPoints (1)", "wrong parameter count"},
        {"Trace.ClearAllPoints ()", ""},
    });
    // Two of the rows were accepted and each sent one list; the refused rows sent none. The window
    // double does not pass these on, so the device still holds just the tracepoint set above.
    ASSERT_EQ(W.SentTracepoints.size(), 2);
    const TP stop = W.SentTracepoints[0].first(), start = W.SentTracepoints[1].first();
    EXPECT_EQ(stop.Op, U8(TP_OP_STOP_TRACE));
    EXPECT_EQ(stop.Addr, U64(step));
    EXPECT_EQ(stop.State, U8(BP_STATE_ON));
    EXPECT_NE(stop.Flags, 0u); // given by name
    EXPECT_EQ(start.Addr, 0x2000u);
    EXPECT_EQ(start.Flags, 0u); // a hexadecimal address

    TP set = {};
    set.Addr = step;
    set.State = BP_STATE_DISABLED;
    // The double finds a tracepoint by the text in this member, so it has to equal the text used
    // in the command lines below.
    std::strcpy(set.Expr, "demo_step");
    W.Tracepoints = {set};
    W.SentTracepoints.clear();
    // A disabled tracepoint still counts as set, so SetPoint refuses it, while DisablePoint asks
    // for one that is on. ClearPoint is recorded without removing the record, which is why the
    // EnablePoint row after it still finds the tracepoint.
    _RunLines({
        {"Trace.SetPoint (0, demo_step)", "tracepoint already set"},
        {"Trace.DisablePoint (demo_step)", "tracepoint not set"},
        {"Trace.EnablePoint (elsewhere)", "tracepoint already set"},
        {"Trace.ClearPoint (demo_step)", ""},
        {"Trace.EnablePoint (demo_step)", ""},
    });
    ASSERT_EQ(W.SentTracepoints.size(), 2);
    // The list is sent with the new state in each record: off for the clear and on for the enable,
    // in the order of the rows.
    EXPECT_EQ(W.SentTracepoints[0].first().State, U8(BP_STATE_OFF));
    EXPECT_EQ(W.SentTracepoints[1].first().State, U8(BP_STATE_ON));
}

// ---------------------------------------------------------------- Show commands

TEST_F(CommandHandlers, ShowCommandsAndTheLocationResolver)
{
    const U32 table = _NmAddress("g_table");
    ELF_SYM_LOC loc;
    U32 size = 0;
    // The resolver takes three forms: a symbol, whose size comes from the program (32 bytes for
    // g_table), an address with a size behind a comma, both read as hexadecimal, and a register
    // name, which gives a register piece and no address.
    ASSERT_TRUE(Main->ResolveSymLoc(QStringLiteral("g_table"), loc, size));
    EXPECT_EQ(size, 32u);
    ASSERT_TRUE(Main->ResolveSymLoc(QStringLiteral("2000,0x40"), loc, size));
    EXPECT_EQ(loc.Pieces[0].Addr, 0x2000u);
    EXPECT_EQ(size, 0x40u);
    ASSERT_TRUE(Main->ResolveSymLoc(QStringLiteral("r7"), loc, size));
    EXPECT_EQ(loc.Pieces[0].Kind, ELF_LOC_REG);
    EXPECT_FALSE(Main->ResolveSymLoc(QStringLiteral("no such thing"), loc, size));

    // These follow the connection and the source window; the handlers answer whenever they run.
    for (int id : {142, 143, 146, 147})
        ACTION_EnableAction(ACTION_GetQAction(id), true);
    _RunLines({
        {"Show.Data (\"2000,0x40\")", ""},
        {"Show.Data (g_table)", ""},
        {"Show.Data (r7)", ""},
        {"Show.Data (\"no such thing\", 10)",
         "could not resolve the memory location of this symbol: \"no such thing\""},
        {"Show.MemoryMap (100)", "not contained in memory map"},
        {"Show.MemoryMap (20000100, 10)", ""},
        {"Show.Memory (xyz)", "invalid parameter"},
        {"Show.InstTrace (abc)", "not a number"},
        {"Show.Line (abc)", "not a number"},
        {"Show.CallGraph (nothing_like_this)", "invalid parameter"},
        {"Show.CallGraph (demo_step)", ""},
        {"Show.Disassembly (r7)", ""},
        {"Show.Disassembly (\"no such thing\")", "invalid parameter"},
        {"Show.Definition (nothing_like_this)", "no source code definition information"},
        {"Show.Declaration (nothing_like_this)", "no source code declaration information"},
        {"Show.Source (\"nothing here\")", "no source info"},
    });
    const QString calls = W.Calls.join(' ');
    // The window goes to the address first, then drops the old selection and then makes the new
    // one. The numbers are hexadecimal: "2000,0x40" gives a selection of 40, and the 32 bytes of
    // g_table give 20.
    EXPECT_TRUE(calls.contains(QStringLiteral("GotoAddress(0,2000) ClearSelection(0) SetSelection(0,2000,40)")))
        << calls.toStdString();
    EXPECT_TRUE(
        calls.contains(QStringLiteral("GotoAddress(0,%1) ClearSelection(0) SetSelection(0,%1,20)").arg(table, 0, 16)))
        << calls.toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("ShowRegister(7)")));
    // The view starts at 0x20000100 - 0x40 = 0x200000C0 and spans 0x80 bytes, which puts the
    // requested address in its middle. After that the region at the address itself is selected.
    EXPECT_TRUE(calls.contains(QStringLiteral("ScaleToFit(200000c0,80) SelectRegion(20000100,4)")));
    EXPECT_TRUE(calls.contains(QStringLiteral("demo_step)")));
    // Show.Disassembly (r7) goes to the register's value and not to its number; 0x1234 is what the
    // double answers for R7.
    EXPECT_TRUE(calls.contains(QStringLiteral("ShowAddress(1234)")));

    // Show.Line clamps to the active document's lines.
    W.Calls.clear();
    // A line number alone has no file; it refers to the document that is active in the source
    // window.
    W.ActiveFile = ELFAPI_GetSrcFilePath(_MainC());
    Line(QStringLiteral("Show.Line (0)"));
    Line(QStringLiteral("Show.Line (999)"));
    ASSERT_EQ(W.Calls.size(), 2);
    EXPECT_TRUE(W.Calls[0].contains(QStringLiteral(":1:0,0,0,1)"))) << W.Calls[0].toStdString();
    EXPECT_TRUE(W.Calls[1].contains(QStringLiteral(":50:0,0,0,1)"))) << W.Calls[1].toStdString();

    // Show.Definition highlights the name on its line.
    W.Calls.clear();
    Line(QStringLiteral("Show.Definition (demo_step)"));
    ASSERT_EQ(W.Calls.size(), 1);
    // The debug information's column, counted from 0; the name is highlighted in the document the source
    // window loaded for it.
    EXPECT_TRUE(W.Calls[0].endsWith(QStringLiteral(":16,9,0,1)"))) << W.Calls[0].toStdString();
}

// An instruction chosen in a window gives the Show commands its address: Show.Source only where the address
// has a line, Show.Data and Show.MemoryMap with the instruction's length as arm-none-eabi-objdump shows it.
TEST_F(CommandHandlers, InstructionSelectionArgumentsFollowObjdump)
{
    // With RTLD_NOLOAD nothing is loaded: the call finds the fake library that is in the process
    // already and makes its symbols visible to libraries loaded later. A null result means that
    // the fake had not been loaded yet.
    ASSERT_NE(dlopen(FAKE_VANTLE_PATH, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr);
    DeviceCore_Install(nullptr);
    CORE_SetAskForPlugin(false);
    // Drops a core that an earlier test may have left before the one for this test is initialised.
    // The program is analysed after that, since the analysis needs a core to decode the
    // instructions.
    Core::Deinit();
    ASSERT_EQ(CORE_InitForCore(0x030000FF), 0);
    Core::AnalyzeProgram();
    const U32 mainAddr = _NmAddress("main") & ~1u;
    QProcess objdump;
    // 0x40 bytes from the start of main are disassembled by an outside tool, whose addresses and
    // lengths are the reference for the selection's arguments.
    objdump.start(QStringLiteral("arm-none-eabi-objdump"),
                  {QStringLiteral("-d"), QStringLiteral("--start-address=0x%1").arg(mainAddr, 0, 16),
                   QStringLiteral("--stop-address=0x%1").arg(mainAddr + 0x40, 0, 16),
                   QStringLiteral(TAVRIN_FW_DEMO_ELF)});
    ASSERT_TRUE(objdump.waitForFinished(20000));
    // "     5ea:\tf7ff fe47 \tbl\t..." : the address and the halfwords of the instruction.
    const QRegularExpression row(QStringLiteral("^\\s*([0-9a-f]+):\\t([0-9a-f ]+)\\t"));
    QList<QPair<U32, int>> insts;
    for (const QString& line : QString::fromLatin1(objdump.readAllStandardOutput()).split('\n'))
        if (const QRegularExpressionMatch m = row.match(line); m.hasMatch())
            insts.append({m.captured(1).toUInt(nullptr, 16), int(m.captured(2).trimmed().split(' ').size()) * 2});
    // Guards against output the pattern does not fit: with an empty list the loop below would
    // check nothing and pass. The next check makes sure that a 4-byte instruction is among the
    // rows too.
    ASSERT_GT(insts.size(), 10);
    ASSERT_TRUE(std::any_of(insts.cbegin(), insts.cend(), [](const auto& i) { return i.second == 4; }));
    for (const auto& [addr, length] : insts) {
        Main->OnInstSelected(addr);
        const QString hex = TextUtil::FormatHex(addr, 0, true);
        // Show.Source gets the address alone. The other two commands get the length as a second
        // argument, in decimal, while the address is hexadecimal.
        EXPECT_EQ(ACTION_GetArgs(141), QStringList{hex}) << "Show.Source " << std::hex << addr;
        EXPECT_EQ(ACTION_GetArgs(139), QStringList({hex, QString::number(length)})) << "Show.Data " << std::hex << addr;
        EXPECT_EQ(ACTION_GetArgs(140), QStringList({hex, QString::number(length)})) << std::hex << addr;
    }
    // The vector table has no line and no function.
    Main->OnInstSelected(0);
    // Without a line the arguments of Show.Source are emptied instead of keeping those of the last
    // instruction, while command 144 still gets the address 0. An address of -1 stands for no
    // selection and empties that one as well.
    EXPECT_TRUE(ACTION_GetArgs(141).isEmpty());
    EXPECT_EQ(ACTION_GetArgs(144), QStringList{TextUtil::FormatHex(0, 0, true)});
    Main->OnInstSelected(-1);
    EXPECT_TRUE(ACTION_GetArgs(144).isEmpty());
    Core::Deinit();
    DeviceCore_Uninstall();
}

// ---------------------------------------------------------------- Target commands

TEST_F(CommandHandlers, TargetSettingsAndMemoryCommandsWhileDisconnected)
{
    QTemporaryDir dir;
    const QString missingDir = dir.path() + "/none/out.bin";
    ACTION_SetResult(195, QStringLiteral("before"));
    // Two arguments are one too few. The text "before" was put there so that the check can tell a
    // result written by this run from one that was left untouched.
    ACTION_SetArgs(195, {QStringLiteral("a.bin"), QStringLiteral("0")});
    ACTION_Trigger(195);
    const QString saveTooFew = ACTION_GetResult(195);
    // Filling and loading memory need a connection and say so, while the settings are accepted
    // without one. A refused value must not disturb the accepted one before it: the width is still
    // 2 at the end, although 3 and "wide" followed.
    _RunLines({
        {"Target.FillMemory (20000000, 10)", "not connected"},
        {"Target.LoadMemory (demo.bin, 0)", "not connected"},
        {"Target.SetAccessWidth (AW_HALF_WORD)", ""},
        {"Target.SetAccessWidth (3)", "invalid parameter"},
        {"Target.SetAccessWidth (wide)", "invalid parameter"},
        {"Target.SetEndianess (x)", "invalid parameter"},
        {"Target.SetEndianess (1)", ""},
        {"Target.SetFPU (-1)", ""},
        {"Target.SetFPU (yes)", "invalid parameter"},
        {"Target.PowerOn (maybe)", "invalid parameter"},
        {"Target.PowerOn (on)", ""},
        {"Target.LoadMemoryMap (/no/such/map.xml)", "file not found"},
        {"Target.AddMemorySegment (RAM, xyz, 100)", "invalid parameter: xyz"},
    });
    // Performed with argument texts and not as a console line. The name is an empty text, which
    // counts as given, so the segment is added without a name.
    Perform(201, {QStringLiteral(""), QStringLiteral("0x20000000"), QStringLiteral("0x1000")});
    EXPECT_EQ(ACTION_GetResult(201), QString());
    EXPECT_EQ(saveTooFew, QStringLiteral("wrong parameter count"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH), 2u);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TARGET_POWER_ON), 1u);
    EXPECT_EQ(Perform(194, {QStringLiteral("20000000"), QStringLiteral("10")}), -1);
    // The map is redrawn after the segment has been added.
    EXPECT_TRUE(W.Calls.join(' ').contains(QStringLiteral("AddSegment(20000000,1000,) RefreshMap")));
    Q_UNUSED(missingDir);
}

TEST_F(CommandHandlers, TargetMemoryCommandsOnAConnectedTarget)
{
    FakeMemory mem;
    ASSERT_NE(mem.Map, nullptr);
    // The fake needs memory in this range before the device connects and the commands write to it.
    mem.Map(0x20000000, 0x40000);
    ConnectFake();
    QTemporaryDir dir;
    const QString bin = dir.path() + "/four.bin";
    {
        // The inner scope closes the file, so its four bytes are on disk before the load command
        // reads them.
        QFile f(bin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x11\x22\x33\x44", 4);
    }
    // All of these fail on a parameter or a path although the target is connected, and the text
    // names the offending one.
    _RunLines({
        {"Target.FillMemory (20000000, xyz, 1)", "invalid parameter: xyz"},
        {"Target.FillMemory (nowhere, 10, 1)", "invalid parameter: nowhere"},
        {"Target.SaveMemory (\"/no/such/dir/out.bin\", 20000000, 10)", "invalid filename: /no/such/dir/out.bin"},
        {"Target.SaveMemory (out.bin, xyz, 10)", "invalid parameter: xyz"},
        {"Target.LoadMemory (\"/no/such/file.bin\", 20000000)", "file not found: /no/such/file.bin"},
    });
    // The fill covers 0x20000000 to 0x2002FFFF. Of the value 0x1FF the low byte is used, so 0xFF
    // is written.
    EXPECT_EQ(Perform(194, {QStringLiteral("20000000"), QStringLiteral("0x30000"), QStringLiteral("0x1FF")}), 0);
    // The fake's memory starts with the low address byte in every byte: 0x2002FFFE holds 0xFE until written.
    ASSERT_TRUE(WaitFor([&] { return mem.Peek(0x2002FFFE) == 0xFF; }, 10000));
    // The addresses lie at the start and on both sides of the 0x10000 boundaries, where a fill
    // done in blocks could leave a gap. 0x20010000 and 0x20020000 hold 0x00 before the fill, so
    // 0xFF there has to come from it.
    for (U32 a : {0x20000000u, 0x20000001u, 0x2000FFFFu, 0x20010000u, 0x2001FFFFu, 0x20020000u})
        EXPECT_EQ(mem.Peek(a), 0xFF) << std::hex << a;
    // The first byte behind the range, which still has to hold its 0x00.
    EXPECT_NE(mem.Peek(0x20030000), 0xFF);
    EXPECT_EQ(Perform(194, {QStringLiteral("20000000"), QStringLiteral("0")}), -1); // too few: nothing written
    EXPECT_EQ(Perform(194, {QStringLiteral("20000000"), QStringLiteral("0"), QStringLiteral("5")}), 0);

    Line(QStringLiteral("Target.LoadMemory (\"%1\", 20000100)").arg(bin));
    EXPECT_EQ(ACTION_GetResult(196), QString());
    // The load runs in the background. The wait is for the last of the four bytes, which held 0x03
    // before, so the first one can be checked without waiting again.
    ASSERT_TRUE(WaitFor([&] { return mem.Peek(0x20000103) == 0x44; }, 5000));
    EXPECT_EQ(mem.Peek(0x20000100), 0x11);
    EXPECT_EQ(Main->GetDataFileLoadAddress(), -1);

    Line(QStringLiteral("Target.SaveMemory (\"%1\", 20000100, 4)").arg(dir.path() + "/saved.bin"));
    EXPECT_EQ(ACTION_GetResult(195), QString());
    EXPECT_TRUE(W.Calls.contains(QStringLiteral("SaveToFile(0,saved.bin,20000100,4,)")));
    EXPECT_FALSE(QFile::exists(dir.path() + "/saved.bin")); // probed, removed again
}

// ---------------------------------------------------------------- Project commands

TEST_F(CommandHandlers, ProjectChannelAndTraceCommands)
{
    // Valid and invalid calls are mixed on purpose: the checks below read the variables after all
    // rows have run, so a refused row that changed something would show.
    _RunLines({
        {"Project.SetSemihosting (maybe)", "invalid parameter"},
        {"Project.SetMBX (maybe)", "invalid parameter"},
        {"Project.SetMBX (on)", ""},
        {"Project.AddMBXSearchRange (zz, 10)", "invalid parameter: zz"},
        {"Project.AddMBXSearchRange (0x20000000, 0x100)", ""},
        {"Project.SetTraceTiming (1000, 1020, -75, 149)", ""},
        {"Project.SetTraceTiming (1, 2, 3, x)", "invalid parameter"},
        {"Project.SetTraceFile (\"/no/such/dir/t.bin\", 10, yes)", "invalid filename: /no/such/dir/t.bin"},
        {"Project.SetTraceFile (\"\", ten, yes)", "invalid parameter: ten"},
        {"Project.SetTraceFile (\"\", 1000, maybe)", "invalid parameter: maybe"},
        {"Project.DisableSessionSave (DISABLE_SAVE_BREAKPOINTS)", ""},
        {"Project.DisableSessionSave (NOT_A_FLAG_WORD)", "invalid parameter"},
        {"Project.SetSWO (on, \"4 MHz\", \"72 MHz\")", ""},
        {"Project.ConfigSWO (nonsense, \"48 MHz\")", ""},
        {"Project.SetTracePortWidth (3)", ""},
        {"Project.SetConsoleLogFile (log.txt, 2)", "wrong parameter count"},
    });
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_MBX_ENABLED), 1u);
    // The delays go to a multiple of 50 towards zero: 1020 becomes 1000, -75 becomes -50 and 149
    // becomes 100. The row "1, 2, 3, x" is refused as a whole and does not replace them.
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_0)), 1000);
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_1)), 1000);
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_2)), -50);
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_3)), 100);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_FILE_MAX_SIZE), 1000u);
    // The unknown word leaves the flags as the known one set them.
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_SESSION_SAVE_FLAGS),
              U64(ScriptConst::GetValue("DISABLE_SAVE_BREAKPOINTS")));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 3u);
    // "4 MHz" is stored as 4000000. The ConfigSWO row after it is accepted and brings the CPU
    // speed from 72 to 48 MHz, but its "nonsense" leaves this speed alone.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_SWO_SPEED), 4000000u);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_SWO_CPU_SPEED), 48000000u);
    EXPECT_FALSE(ACTION_GetResult(17).isEmpty()); // the port width's refusal stays on Edit.SysVar
    const QString calls = W.Calls.join(' ');
    EXPECT_TRUE(calls.contains(QStringLiteral("SetCaptureSemihosting(0)")));
    EXPECT_TRUE(calls.contains(QStringLiteral("SetCaptureMBX(1)")));
    EXPECT_TRUE(calls.contains(QStringLiteral("RestartSWO")));
    // Switching SWO off while it is the source selects none.
    Line(QStringLiteral("Project.SetSWO (off, \"4 MHz\", \"72 MHz\")"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
}

// Without a name Project.SetDevice asks for the device, the byte order preset to the target's.
TEST_F(CommandHandlers, SetDeviceWithoutANameAsksWithTheTargetsByteOrder)
{
    CDevice* dev = CDevice::Instance();
    // Both byte orders are tried, so a dialog that showed the same entry each time would fail in
    // one of the rounds.
    for (int big : {1, 0}) {
        Line(QStringLiteral("Target.SetEndianess (%1)").arg(big));
        // The setting reaches the device later than the command returns, and the dialog's preset
        // has to be that of the target.
        ASSERT_TRUE(WaitFor([dev, big] { return dev->GetSettings().Param(DCP_ENDIAN) == big; }));
        // -1 is no entry of the box, so the check also fails when no device dialog came up.
        int shown = -1;
        // The hook runs in place of the dialog's own loop: it reads the preset and answers as if
        // the user had cancelled, so the device is not changed.
        GUI_SetDialogHook([&shown](QDialog* d) {
            if (auto* selection = qobject_cast<CDeviceSelectionDialog*>(d))
                shown = selection->Ui.comboBoxEndian->currentIndex();
            return int(QDialog::Rejected);
        });
        Line(QStringLiteral("Project.SetDevice ()"));
        // The hook refers to a local variable of this round and has to be gone before that ends.
        GUI_SetDialogHook(nullptr);
        EXPECT_EQ(shown, big);
    }
}

TEST_F(CommandHandlers, ProjectPathAndPluginCommands)
{
    QTemporaryDir dir;
    const QString txt = dir.path() + "/regs.txt", svd = dir.path() + "/regs.svd", js = dir.path() + "/rtos.js",
                  so = dir.path() + "/rtos.so";
    // Empty files are enough: the commands are tested on whether a file exists and on its suffix,
    // and the doubles do not read it.
    for (const QString& p : {txt, svd, js, so}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    _RunLines({
        {"Project.AddSvdFile (\"/no/such.svd\")", "file not found"},
        {"Project.SetOSScript (\"/no/such.js\")", "file not found"},
        {"Project.SetOSPlugin (\"/no/such\")", "file not found"},
        {"Project.RelocateSymbols (\"*\", ten)", "invalid parameter \"ten\""},
        {"Project.AddFileAlias (a.c, b.c)", ""},
    });
    Line(QStringLiteral("Project.AddSvdFile (\"%1\")").arg(txt));
    // The file exists, so this is not "file not found": the suffix .txt is what gets refused.
    EXPECT_EQ(ACTION_GetResult(111), QStringLiteral("invalid parameter"));
    W.Calls.clear();
    // The path has no suffix, and both rtos.js and rtos.so exist; the script is the one taken.
    // What was loaded before is unloaded first in either case.
    Line(QStringLiteral("Project.SetOSPlugin (\"%1\")").arg(dir.path() + "/rtos"));
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("UnloadRTOS LoadRTOSScript(rtos.js)"));
    W.Calls.clear();
    Line(QStringLiteral("Project.SetOSPlugin (\"%1\")").arg(so));
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("UnloadRTOS LoadRTOSPlugin(rtos.so)"));
    // The error text that the double filled in arrives unchanged as the command's result.
    EXPECT_EQ(ACTION_GetResult(126), QStringLiteral("Plugin does not provide all required functions"));
    W.Calls.clear();
    Line(QStringLiteral("Project.AddSearchPath (\"%1\")").arg(dir.path() + "//sub/../x"));
    // The list of source files is brought up to date first, because the documents are reopened by
    // the paths it resolves to.
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("UpdateSourceFiles ReopenResolvedDocuments"));
}

// ---------------------------------------------------------------- utility, script, tool bars

TEST_F(CommandHandlers, UtilityScriptAndToolbarCommands)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    // Tool bar names are case-sensitive, so "debug" is unknown while "Debug" is found. The
    // constant is defined twice, and the second definition is accepted like the first.
    _RunLines({
        {"Util.Sleep (abc)", "not a number"},
        {"Util.Sleep (0)", ""},
        {"Toolbar.Show (debug)", "unknown toolbar"},
        {"Toolbar.Close (Debug)", ""},
        {"Toolbar.Show (Debug)", ""},
        {"Script.DefineConst (MY_CONST, \"no_such_symbol +\")", "invalid parameter: no_such_symbol +"},
        {"Script.DefineConst (MY_CONST, 0x10)", ""},
        {"Script.DefineConst (MY_CONST, 0x20)", ""},
        {"OS.AddContextSwitchSymbol (vTaskSwitchContext)", ""},
    });
    // A name still in its quotes finds the tool bar too.
    EXPECT_TRUE(Main->FindToolBar(QStringLiteral("\"Debug\""))->isVisible());
    EXPECT_EQ(Main->FindToolBar(QStringLiteral("debug")), nullptr);
    // A second definition gives the name its new value everywhere.
    EXPECT_EQ(ScriptConst::GetValue(QStringLiteral("MY_CONST")), 0x20);
    EXPECT_TRUE(W.Calls.contains(QStringLiteral("AddContextSwitchSymbol(vTaskSwitchContext)")));

    Line(QStringLiteral("Util.LogHex (\"value \", 0x20)"));
    Line(QStringLiteral("Util.Log (\"hello log\")"));
    // The console shows its lines some time after the command. Waiting for the later of the two
    // texts means that the earlier one is there as well.
    ASSERT_TRUE(WaitFor([console] { return console->GetLines().join('\n').contains(QStringLiteral("hello log")); }))
        << ACTION_GetResult(60).toStdString() << " sink " << (HOST_GetConsoleSink() == console) << " "
        << console->GetLines().mid(console->GetLines().size() - 3).join('|').toStdString();
    EXPECT_TRUE(console->GetLines().join('\n').contains(QStringLiteral("value 0x20")));
    EXPECT_TRUE(ACTION_AreArgsCleared(60));

    // A failing call stores -1 instead of keeping the result of the previous call.
    ACTION_SetResultValue(62, 77);
    // The function does not exist, and 77 was stored as the result just before, so a value that
    // was merely kept would be noticed. Without any function name the answer is -1 too.
    ACTION_SetArgs(62, {QStringLiteral("NoSuchFunction"), QStringLiteral("1")});
    ACTION_Trigger(62);
    EXPECT_EQ(ACTION_GetResultValue(62), -1);
    EXPECT_EQ(Perform(62, {}), -1);
}

TEST_F(CommandHandlers, DefineConstGivesALoadedScriptTheNewValue)
{
    // The constant has to exist before the script is loaded, since the script's text uses its
    // name.
    Perform(63, {QStringLiteral("TWICE_DEFINED"), QStringLiteral("0x10")});
    ASSERT_EQ(VScript::LoadText(QStringLiteral("int ReadConst (void) {\n  return TWICE_DEFINED;\n}\n")), 0)
        << VScript::GetErrorText().toStdString();
    // Redefined while the script is loaded: the running script reads the new value, as ScriptConst does.
    EXPECT_EQ(Perform(63, {QStringLiteral("TWICE_DEFINED"), QStringLiteral("0x20")}), 0);
    const I64 none = 0;
    I64 value = 0;
    ASSERT_EQ(VScript::CallFunction(QStringLiteral("ReadConst"), 1, 0, &none, &value), 0);
    EXPECT_EQ(value, 0x20);
    EXPECT_EQ(ScriptConst::GetValue(QStringLiteral("TWICE_DEFINED")), 0x20);
    // The script would otherwise stay loaded for the tests that follow.
    VScript::Reset();
}

TEST_F(CommandHandlers, SleepEndsWhenTheWindowCloses)
{
    // A close during the wait ends the wait first and closes once the command has returned.
    QTimer::singleShot(50, Main, [] { Main->CancelSleep(); });
    QElapsedTimer t;
    t.start();
    // The command does not return until the wait is over, yet the timer fires after 50 ms, so
    // events are handled meanwhile. Ending below 4000 ms cannot come from the 5000 ms running out.
    Perform(59, {QStringLiteral("5000")});
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_FALSE(Main->IsSleeping());
}

// ---------------------------------------------------------------- Edit, Find, Elf

TEST_F(CommandHandlers, EditCommands)
{
    // Runs on its own because the next table has another Edit.Preference row, which could replace
    // the arguments checked here.
    _RunLines({
        {"Edit.Preference (pref_show_tooltips, 0)", ""},
    });
    // The command leaves its arguments in their standard form: the name in capitals, though it was
    // typed in small letters, and the value as the table's own text.
    EXPECT_EQ(ACTION_GetArgs(16),
              QStringList({QStringLiteral("PREF_SHOW_TOOLTIPS"),
                           SysVars::GetValueTextByIndex(SysVars::GetIndexByName("PREF_SHOW_TOOLTIPS", false))}));
    // The order of the rows matters: Watch.Add creates the row "a == b" that the refresh rate,
    // memory zone and display format rows work on.
    _RunLines({
        {"Edit.Preference (NO_SUCH_PREF, 0)", "unknown preference: NO_SUCH_PREF"},
        {"Edit.SysVar (NO_SUCH_VARIABLE, 1)", "unknown system variable: NO_SUCH_VARIABLE"},
        {"Edit.SysVar (VAR_TRACE_SOURCE, \"no source\")", "invalid parameter: \"no source\""},
        {"Edit.SysVar (VAR_TRACE_SOURCE)", "wrong parameter count"},
        {"Edit.Color (NO_COLOR_HERE, red)", "unknown color: NO_COLOR_HERE"},
        {"Edit.Color (0, notacolor)", "invalid parameter: notacolor"},
        {"Edit.Color (0, 0xFF0000)", ""},
        {"Edit.Font (NO_FONT, \"DejaVu Sans,9\")", "unknown font: NO_FONT"},
        {"Edit.DisplayFormat (Console, 3)", "invalid parameter: 3"},
        {"Edit.DisplayFormat (Console, DISPLAY_FORMAT_HEX)", ""},
        {"Edit.DisplayFormat (no_such_item, 16)", "unknown symbol: no_such_item"},
        {"Edit.Copy (\"copied text\")", ""},
        {"Watch.Add (\"a == b\")", ""},
        {"Edit.RefreshRate (\"a == b\", 5)", ""},
        {"Edit.RefreshRate (no_such_watch, 5)", "invalid parameter: no_such_watch"},
        {"Edit.RefreshRate (\"a == b\", fast)", "invalid parameter: fast"},
        {"Edit.MemZone (no_such_watch, Default)", "invalid parameter: no_such_watch"},
        {"Edit.MemZone (\"a == b\", Default)", ""},
        {"Edit.DisplayFormat (\"a == b\", DISPLAY_FORMAT_BINARY)", ""},
        {"Edit.DisplayFormat (\"\", DISPLAY_FORMAT_HEX)", "unknown symbol"},
    });
    {
        // A bad rate counts as off; the good one before it was applied, quantized.
        auto* watches = qobject_cast<CWatchWindow*>(Main->GetFixedWindow(CMainWindow::WIN_WATCHES));
        ASSERT_NE(watches, nullptr);
        // -1 says that the window has no such row, which keeps it apart from 0, a row whose
        // refresh is off. After Watch.Remove the test relies on that.
        auto rate = [watches] {
            for (const WATCH_LIST_ENTRY& e : watches->GetEntries())
                if (e.Expression == QLatin1String("a == b"))
                    return e.RefreshRate;
            return -1;
        };
        EXPECT_EQ(rate(), 0);
        // The row found by its text takes the format.
        const int row = watches->FindSymbol(QStringLiteral("a == b"));
        ASSERT_GE(row, 0);
        EXPECT_EQ(watches->GetEntry(row).DisplayFormat, DISPLAY_FORMAT_BINARY);
        _RunLines({{"Edit.RefreshRate (\"a == b\", 4)", ""}});
        // A rate of 4 is brought to 2, while the 5 typed into the dialog below stays 5.
        EXPECT_EQ(rate(), 2);
        // Without a rate the dialog asks for it, once; its Cancel keeps the row's rate.
        struct
        {
            const char* Typed; // null: Cancel
            int Rate;
        } asked[] = {{"5", 5}, {nullptr, 5}, {"off", 0}};
        // The rounds build on each other: Cancel has to leave the 5 of the first round, which also
        // differs from the 0 of the last.
        for (const auto& a : asked) {
            int shown = 0;
            GUI_SetDialogHook([&](QDialog* d) {
                // The count shows that the question comes once; a cancelled dialog that was opened
                // again would count 2.
                ++shown;
                if (!a.Typed) {
                    d->reject();
                    return 0;
                }
                // The text has to be in the field before the dialog is accepted, because the rate
                // is read from there.
                d->findChild<QLineEdit*>()->setText(QLatin1String(a.Typed));
                d->accept();
                return 1;
            });
            _RunLines({{"Edit.RefreshRate (\"a == b\")", ""}});
            GUI_SetDialogHook(nullptr);
            EXPECT_EQ(shown, 1) << (a.Typed ? a.Typed : "Cancel");
            EXPECT_EQ(rate(), a.Rate) << (a.Typed ? a.Typed : "Cancel");
        }
        _RunLines({{"Watch.Remove (\"a == b\")", ""}});
        EXPECT_EQ(rate(), -1);
    }
    // A colour given without an alpha part becomes opaque: 0xFF0000 is stored as 0xFFFF0000.
    EXPECT_EQ(ACTION_GetArgs(18).value(1), QStringLiteral("0xFFFF0000"));
    EXPECT_EQ(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->GetDisplayFormat(), 16);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text"));
    EXPECT_EQ(Perform(17, {QStringLiteral("NO_SUCH_VARIABLE"), QStringLiteral("1")}), -1);
    EXPECT_EQ(Perform(16, {QStringLiteral("8"), QStringLiteral("0"), QStringLiteral("true"), QStringLiteral("false")}),
              0);
    EXPECT_TRUE(ACTION_AreArgsCleared(16));

    // A running-memory zone the device does not have is reported and cleared.
    Main->_ApplyMemZoneRunning(true);
    // The name is put straight into the variable, so that the call below is the one that has to
    // find out that the device has no such zone.
    SysVars::SetValueFromText(SysVars::GetRow(VAR_MEM_ZONE_RUNNING), "AHB-AP", false);
    Main->_ApplyMemZoneRunning(true);
    EXPECT_TRUE(ACTION_GetResult(17).startsWith(QStringLiteral("the target has no memory zone named \"AHB-AP\"")))
        << ACTION_GetResult(17).toStdString();
    EXPECT_TRUE(SysVars::GetTextValue(SysVars::GetRow(VAR_MEM_ZONE_RUNNING)).isEmpty());

    // The preferences dialog closed with Close resets the "do not show again" choices once.
    GUI_SetDialogHook([](QDialog* d) {
        // The real button is clicked so that the dialog's own handling runs; its result is then
        // passed on as the hook's answer.
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
        return d->result();
    });
    SysVars::SetValue(SysVars::GetRow(PREF_RESET_DIALOG_DNSA), 1, false);
    Perform(30, {});
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_RESET_DIALOG_DNSA), 0u);

    W.Calls.clear();
    Perform(23, {});
    Perform(24, {QStringLiteral("needle")});
    Perform(26, {});
    // Without an argument command 23 takes the word under the cursor from the source window, which
    // is "word" in the double. Command 24 passes its text on, and 26 opens with an empty one.
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("ShowQuickFind(3,word) ShowFindInFiles(needle) ShowQuickFind(0,)"));
}

TEST_F(CommandHandlers, ExpressionReport)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    // The console is shared by the whole suite, so just the lines added after this count are
    // looked at.
    int before = int(console->GetLines().size());
    Line(QStringLiteral("Elf.GetExprValue (\"1 +\")"));
    EXPECT_EQ(ACTION_GetResult(210), QStringLiteral("Error parsing expression"));
    // Only the echo and the result: no report (the console renders on a 100 ms tick).
    apptest::Wait(250);
    EXPECT_FALSE(console->GetLines().mid(before).join('\n').contains(QStringLiteral("value as")));
    before = int(console->GetLines().size());
    EXPECT_EQ(Perform(210, {QStringLiteral("3 * 7")}), 21);
    ASSERT_TRUE(WaitFor([&] { return console->GetLines().size() > before; }));
    // The wait above ends with the first new line. The report has several, so one more pause lets
    // the rest be drawn before it is read.
    apptest::Wait(250);
    const QString report = console->GetLines().mid(before).join('\n');
    // The expression stands between two rules of 112 dashes, as it was typed.
    EXPECT_TRUE(report.contains(QString(112, '-') + '\n' + "3 * 7\n" + QString(112, '-'))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("value as dec int: 21")));
    EXPECT_TRUE(report.contains(QStringLiteral("value as hex int: 0x15")));
    EXPECT_TRUE(report.contains(QStringLiteral("byte size: "))) << report.toStdString();
}

// ---------------------------------------------------------------- reactions to system variables

TEST_F(CommandHandlers, SystemVariableReactions)
{
    // The delay goes to a multiple of 50 towards zero on both sides: 175 becomes 150 and -175
    // becomes -150.
    APP_EditSysVar(VAR_TRACE_PORT_DELAY_0, 175, true);
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_0)), 150);
    APP_EditSysVar(VAR_TRACE_PORT_DELAY_1, -175, true);
    EXPECT_EQ(I32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_1)), -150);
    APP_EditSysVar(VAR_TRACE_CORE_CLOCK, 0, true);
    // A clock of 0 is raised to 1.
    EXPECT_EQ(TRACECFG_GetCoreClock(), 1u);
    APP_EditSysVar(VAR_TRACE_CORE_CLOCK, 25000000, true);
    EXPECT_EQ(TRACECFG_GetCoreClock(), 25000000u);
    APP_EditSysVar(VAR_TRACE_MAX_INST_CNT, 5000, true);
    EXPECT_EQ(TRACECFG_GetMaxInstCount(), 5000u);

    // Time stamps off while the format shows time: the format becomes instruction counts.
    APP_EditSysVar(VAR_TRACE_TIMESTAMPS_ENABLED, 1, true);
    // Time stamps were switched on in the line before, so format 3 is kept at first; the check
    // after it makes sure of that before they are switched off.
    APP_EditPreference(PREF_TIMESTAMP_FORMAT, 3, false, false);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT), 3u);
    APP_EditSysVar(VAR_TRACE_TIMESTAMPS_ENABLED, 0, true);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT), 1u);
    // The trace buffer does not time-stamp in cycles either.
    APP_EditPreference(PREF_TIMESTAMP_FORMAT, 2, false, false);
    APP_EditSysVar(VAR_TRACE_SOURCE, 2, true);
    // The format was set to 2 just before, so the 1 comes from the change of the trace source and
    // not from the step above.
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT), 1u);

    W.Calls.clear();
    APP_EditSysVar(VAR_BREAKPOINT_TYPE, 2, true);
    APP_EditSysVar(VAR_SEMIHOSTING_ENABLED, 1, true);
    // Each variable reaches the window's service with its new value, in the order of the edits.
    EXPECT_EQ(W.Calls.join(' '), QStringLiteral("SetAllBreakpointTypes(2) SetCaptureSemihosting(1)"));
}

} // namespace
