// Every script API function called from a project script: the command it performs, the exact argument texts
// and the job waits that follow, one row per function.
#include "scriptapi_fixture.h"

#include <QRegularExpression>
#include <QSet>

namespace {

using namespace apitest;

// One row is one call and what it must leave behind in the fixture's records. The texts are
// compared character by character, so a row also pins the number format of each argument: 0x400
// given as an address arrives as "0x00000400", while a size such as 0x200 keeps its short form.
struct ApiCase
{
    const char* call;    // the script's call
    const char* command; // the command performed; null: the function reads the target itself
    // The entry "<value text>" is no real text: the test swaps it for the text SysVars gives for
    // the value, so the row does not repeat that wording.
    QStringList args;    // its argument texts
    // Order counts, and an empty list means that the call must not wait for any job, not that
    // waits are ignored.
    QStringList waits;   // job waits in order ("*": GUI events processed)
};

// clang-format off
const ApiCase kCases[] = {
    {"File.NewProject ()", "File.NewProject", {}, {}},
    {"File.NewProjectWizard ()", "File.NewProjectWizard", {}, {}},
    {"File.Open (\"app.elf\")", "File.Open", {"app.elf"}, {"JT_END_DOWNLOAD"}},
    {"File.OpenRecent (-2)", "File.OpenRecent", {"-2"}, {"JT_END_DOWNLOAD"}},
    {"File.Load (\"data.bin\", 0x400)", "File.Load", {"data.bin", "0x00000400"}, {"JT_END_DOWNLOAD"}},
    {"File.Close (\"main.c\")", "File.Close", {"main.c"}, {}},
    {"File.CloseAll ()", "File.CloseAll", {}, {}},
    {"File.CloseAllButThis ()", "File.CloseAllButThis", {}, {}},
    {"File.Save (\"main.c\")", "File.Save", {"main.c"}, {}},
    {"File.SaveProjectAs (\"new.vdebug\")", "File.SaveProjectAs", {"new.vdebug"}, {}},
    {"File.SaveAll ()", "File.SaveAll", {}, {}},
    {"File.ExportDisassembly (\"out.s\")", "File.ExportDisassembly", {"out.s"}, {}},
    {"File.Exit ()", "File.Exit", {}, {}},
    {"Edit.Color (1, \"#FF0000\")", "Edit.Color", {"COLOR_B", "#FF0000"}, {}},
    {"Edit.Font (0, \"Mono,10\")", "Edit.Font", {"FONT_A", "Mono,10"}, {}},
    {"Edit.RefreshRate (\"Counter\", 10)", "Edit.RefreshRate", {"Counter", "10"}, {}},
    {"Edit.MemZone (\"Counter\", \"AHB-AP\")", "Edit.MemZone", {"Counter", "AHB-AP"}, {}},
    {"Edit.DisplayFormat (\"Counter\", 3)", "Edit.DisplayFormat", {"Counter", "3"}, {}},
    {"Find.Text (\"needle\")", "Find.Text", {"needle"}, {}},
    {"Find.TextInFiles (\"needle\")", "Find.TextInFiles", {"needle"}, {}},
    {"Find.SourceFile (\"main.c\")", "Find.SourceFile", {"main.c"}, {}},
    {"Find.Function (\"main\")", "Find.Function", {"main"}, {}},
    {"Find.GlobalData (\"Counter\")", "Find.GlobalData", {"Counter"}, {}},
    {"Tools.VantleSettings ()", "Tools.VantleSettings", {}, {"JT_CONFIGURE"}},
    {"Tools.TraceSettings ()", "Tools.TraceSettings", {}, {}},
    {"Tools.Preferences ()", "Tools.Preferences", {}, {}},
    {"Tools.SysVars ()", "Tools.SysVars", {}, {}},
    {"Debug.Start ()", "Debug.Start", {}, {}},
    {"Debug.Stop ()", "Debug.Stop", {}, {"JT_DISCONNECT"}},
    {"Debug.Connect ()", "Debug.Connect", {}, {}},
    {"Debug.Disconnect ()", "Debug.Disconnect", {}, {"JT_DISCONNECT"}},
    {"Debug.Download ()", "Debug.Download", {}, {"JT_END_DOWNLOAD"}},
    {"Debug.Continue ()", "Debug.Continue", {}, {"JT_CONTINUE"}},
    {"Debug.Halt ()", "Debug.Halt", {}, {"JT_HALT"}},
    {"Debug.Reset ()", "Debug.Reset", {}, {}},
    {"Debug.StepInto ()", "Debug.StepInto", {}, {"JT_STEP_INTO", "JT_STEP_INST"}},
    {"Debug.StepOver ()", "Debug.StepOver", {}, {"JT_STEP_OVER", "JT_STEP_INST"}},
    {"Debug.StepOut ()", "Debug.StepOut", {}, {"JT_STEP_OUT", "JT_STEP_INST"}},
    {"Debug.SetNextPC (0x8000123)", "Debug.SetNextPC", {"0x08000123"}, {"JT_WRITE_REG"}},
    {"Debug.SetNextStatement (\"main.c:12\")", "Debug.SetNextStatement", {"main.c:12"}, {"JT_WRITE_REG"}},
    {"Debug.RunTo (\"main\")", "Debug.RunTo", {"main"}, {"JT_RUN_TO"}},
    {"Debug.SetResetMode (RM_RESET_AND_RUN)", "Debug.SetResetMode", {"RM_RESET_AND_RUN"}, {}},
    {"Debug.SetConnectMode (CM_ATTACH_HALT)", "Debug.SetConnectMode", {"CM_ATTACH_HALT"}, {}},
    {"Debug.ReadIntoInstCache (0x1000, 0x200)", "Debug.ReadIntoInstCache", {"0x1000", "0x200"}, {}},
    {"Debug.IsHalted ()", "Debug.IsHalted", {}, {}},
    {"Help.About ()", "Help.About", {}, {}},
    {"Help.UserGuide ()", "Help.UserGuide", {}, {}},
    {"Help.Commands ()", "Help.Commands", {}, {}},
    {"Util.Sleep (250)", "Util.Sleep", {"250"}, {}},
    {"Util.Log (\"hello\")", "Util.Log", {"hello"}, {}},
    {"Util.LogHex (\"value\", 0xBEEF)", "Util.LogHex", {"value", "0xBEEF"}, {}},
    {"Script.Exec (\"MyFunc\")", "Script.Exec", {"MyFunc"}, {}},
    {"Script.DefineConst (\"N\", \"5\")", "Script.DefineConst", {"N", "5"}, {}},
    {"OS.AddContextSwitchSymbol (\"PendSV_Handler\")", "OS.AddContextSwitchSymbol", {"PendSV_Handler"}, {}},
    {"Window.Show (\"Registers\")", "Window.Show", {"Registers"}, {}},
    {"Window.Close (\"Registers\")", "Window.Close", {"Registers"}, {}},
    {"Window.CloseAll ()", "Window.CloseAll", {}, {}},
    {"Window.SetDisplayFormat (\"Watched Data\", 2)", "Window.SetDisplayFormat", {"Watched Data", "2"}, {}},
    {"Window.Add (\"Watched Data\", \"Counter\")", "Window.Add", {"Watched Data", "Counter"}, {}},
    {"Window.Insert (\"Watched Data\", \"a\", \"b\")", "Window.Insert", {"Watched Data", "a", "b"}, {}},
    {"Window.Remove (\"Watched Data\", \"a\")", "Window.Remove", {"Watched Data", "a"}, {}},
    {"Window.Clear (\"Terminal\")", "Window.Clear", {"Terminal"}, {}},
    {"Window.ExpandAll (\"Registers\")", "Window.ExpandAll", {"Registers"}, {}},
    {"Window.CollapseAll (\"Registers\")", "Window.CollapseAll", {"Registers"}, {}},
    {"Window.ShowFullScreen (1)", "Window.ShowFullScreen", {"1"}, {}},
    {"Toolbar.Show (\"Debug\")", "Toolbar.Show", {"Debug"}, {}},
    {"Toolbar.Close (\"Debug\")", "Toolbar.Close", {"Debug"}, {}},
    {"Project.SetDevice (\"STM32F407VG\")", "Project.SetDevice", {"STM32F407VG"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.SetVantleScript (\"a.vsf\")", "Project.SetVantleScript", {"a.vsf"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.SetVantleLogFile (\"v.log\")", "Project.SetVantleLogFile", {"v.log"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.AddSvdFile (\"cpu.svd\")", "Project.AddSvdFile", {"cpu.svd"}, {}},
    {"Project.SetHostIF (\"IP\", \"10.0.0.1\")", "Project.SetHostIF", {"IP", "10.0.0.1"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.SetTargetIF (\"SWD\")", "Project.SetTargetIF", {"SWD"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.SetTIFSpeed (\"4 MHz\")", "Project.SetTIFSpeed", {"4 MHz"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.SetJTAGConfig (-1, 4)", "Project.SetJTAGConfig", {"-1", "4"}, {"JT_SET_CONFIG_PARAM"}},
    {"Project.ConfigSWO (\"6 MHz\", \"72 MHz\")", "Project.ConfigSWO", {"6 MHz", "72 MHz"}, {}},
    {"Project.SetSWO (1, \"6 MHz\", \"72 MHz\")", "Project.SetSWO", {"1", "6 MHz", "72 MHz"}, {"JT_START_SWO_TRACE"}},
    {"Project.SetSemihosting (1)", "Project.SetSemihosting", {"1"}, {}},
    {"Project.ConfigSemihosting (\"SWO\")", "Project.ConfigSemihosting", {"SWO"}, {}},
    {"Project.SetMBX (1)", "Project.SetMBX", {"1"}, {"JT_START_MBX"}},
    {"Project.AddMBXSearchRange (0x20000000, 0x1000)", "Project.AddMBXSearchRange", {"0x20000000", "0x1000"}, {}},
    {"Project.AddRootPath (\"/src\")", "Project.AddRootPath", {"/src"}, {}},
    {"Project.AddSearchPath (\"/inc\")", "Project.AddSearchPath", {"/inc"}, {}},
    {"Project.AddFileAlias (\"a.c\", \"b.c\")", "Project.AddFileAlias", {"a.c", "b.c"}, {}},
    {"Project.AddPathSubstitute (\"/old\", \"/new\")", "Project.AddPathSubstitute", {"/old", "/new"}, {}},
    {"Project.SetOSPlugin (\"rtos.so\")", "Project.SetOSPlugin", {"rtos.so"}, {}},
    {"Project.SetCorePlugin (\"core.so\")", "Project.SetCorePlugin", {"core.so"}, {}},
    {"Project.SetOSScript (\"rtos.js\")", "Project.SetOSScript", {"rtos.js"}, {}},
    {"Project.SetBPType (BP_TYPE_HARD)", "Project.SetBPType", {"1"}, {}},
    {"Project.RelocateSymbols (\".text\", -16)", "Project.RelocateSymbols", {".text", "-16"}, {}},
    {"Project.SetTraceSource (\"Trace Pins\")", "Project.SetTraceSource", {"Trace Pins"}, {}},
    {"Project.SetTracePortWidth (4)", "Project.SetTracePortWidth", {"4"}, {}},
    {"Project.SetTraceTiming (1, -2, 3, 4)", "Project.SetTraceTiming", {"1", "-2", "3", "4"}, {}},
    {"Project.SetTraceFile (\"trace.bin\", 0, 7)", "Project.SetTraceFile", {"trace.bin", "0", "1"}, {}},
    {"Project.SetConsoleLogFile (\"c.log\")", "Project.SetConsoleLogFile", {"c.log"}, {}},
    {"Project.SetTerminalLogFile (\"t.log\")", "Project.SetTerminalLogFile", {"t.log"}, {}},
    {"Project.DisableSessionSave (0xFFFFFFFF)", "Project.DisableSessionSave", {"0xFFFFFFFF"}, {}},
    {"Project.SetMemZoneRunning (\"AHB-AP\")", "Project.SetMemZoneRunning", {"AHB-AP"}, {}},
    {"Show.Data (\"Counter\")", "Show.Data", {"Counter"}, {}},
    {"Show.MemoryMap (\"0x20000000\")", "Show.MemoryMap", {"0x20000000"}, {}},
    {"Show.Source (\"main.c:3\")", "Show.Source", {"main.c:3"}, {}},
    {"Show.Definition (\"Counter\")", "Show.Definition", {"Counter"}, {}},
    {"Show.Declaration (\"Counter\")", "Show.Declaration", {"Counter"}, {}},
    {"Show.Disassembly (\"main\")", "Show.Disassembly", {"main"}, {}},
    {"Show.CallGraph (\"main\")", "Show.CallGraph", {"main"}, {}},
    {"Show.InstTrace (-1)", "Show.InstTrace", {"-1"}, {}},
    {"Show.Memory (0x20000000)", "Show.Memory", {"0x20000000"}, {}},
    {"Show.Line (42)", "Show.Line", {"42"}, {}},
    {"Show.PC ()", "Show.PC", {}, {}},
    {"Show.PCLine ()", "Show.PCLine", {}, {}},
    {"Show.NextResult ()", "Show.NextResult", {}, {}},
    {"Show.PrevResult ()", "Show.PrevResult", {}, {}},
    {"Trace.SetPoint (TP_OP_STOP_TRACE, \"main.c:5\")", "Trace.SetPoint", {"TP_OP_STOP_TRACE", "main.c:5"}, {"JT_SET_TPS"}},
    {"Trace.ClearPoint (\"main.c:5\")", "Trace.ClearPoint", {"main.c:5"}, {"JT_CLEAR_TPS"}},
    {"Trace.EnablePoint (\"main.c:5\")", "Trace.EnablePoint", {"main.c:5"}, {"JT_SET_TPS"}},
    {"Trace.DisablePoint (\"main.c:5\")", "Trace.DisablePoint", {"main.c:5"}, {"JT_SET_TPS"}},
    {"Trace.ClearAllPoints ()", "Trace.ClearAllPoints", {}, {"JT_CLEAR_ALL_TPS"}},
    {"Trace.ExportCSV (\"t.csv\")", "Trace.ExportCSV", {"t.csv"}, {}},
    {"Break.SetOnSrc (\"main.c:7\")", "Break.SetOnSrc", {"main.c:7"}, {"JT_SET_BP", "JT_SET_BPS"}},
    {"Break.SetOnSrcEx (\"main.c:7\", BP_TYPE_Pending)", "Break.SetOnSrcEx", {"main.c:7", "BP_TYPE_PENDING"}, {"JT_SET_BP", "JT_SET_BPS"}},
    {"Break.ClearOnSrc (\"main.c:7\")", "Break.ClearOnSrc", {"main.c:7"}, {"JT_CLEAR_BP", "JT_CLEAR_BPS"}},
    {"Break.EnableOnSrc (\"main.c:7\")", "Break.EnableOnSrc", {"main.c:7"}, {"JT_SET_BP", "JT_SET_BPS"}},
    {"Break.DisableOnSrc (\"main.c:7\")", "Break.DisableOnSrc", {"main.c:7"}, {"JT_SET_BP", "JT_SET_BPS"}},
    {"Break.SetOnData (0x20000000, 0xFFFFFFFF, AT_READ_WRITE, AW_HALF_WORD, 0, 0xFFFF)", "Break.SetOnData",
     {"0x20000000", "0xFFFFFFFF", "AT_READ_WRITE", "AW_HALF_WORD", "0x0", "0x0000FFFF"}, {"JT_SET_WPS"}},
    {"Break.ClearOnData (0x20000000, 0, AT_WRITE_ONLY, AW_WORD, 0x12, 0xFF)", "Break.ClearOnData",
     {"0x20000000", "0x00000000", "AT_WRITE_ONLY", "AW_WORD", "0x12", "0x000000FF"}, {"JT_CLEAR_WPS"}},
    {"Break.EnableOnData (0x20000000, 0, 0x100 + AT_READ_ONLY, AW_BYTE, 0, 0)", "Break.EnableOnData",
     {"0x20000000", "0x00000000", "AT_READ_ONLY", "AW_BYTE", "0x0", "0x00000000"}, {"JT_SET_WPS"}},
    {"Break.DisableOnData (0x20000000, 0, AT_NO_ACCESS, 3, 0, 0)", "Break.DisableOnData",
     {"0x20000000", "0x00000000", "AT_NO_ACCESS", "", "0x0", "0x00000000"}, {"JT_SET_WPS"}},
    {"Break.SetOnSymbol (\"Counter\", 1, 4, 0x10, 0xFF)", "Break.SetOnSymbol",
     {"Counter", "AT_WRITE_ONLY", "AW_WORD", "0x10", "0x000000FF"}, {"JT_SET_WPS"}},
    {"Break.ClearOnSymbol (\"Counter\", 1, 4, 0x10, 0xFF)", "Break.ClearOnSymbol",
     {"Counter", "AT_WRITE_ONLY", "AW_WORD", "0x10", "0x000000FF"}, {"JT_CLEAR_WPS"}},
    {"Break.EnableOnSymbol (\"Counter\", 2, 0, 0, 0)", "Break.EnableOnSymbol",
     {"Counter", "AT_READ_WRITE", "AW_ANY", "0x0", "0x00000000"}, {"JT_SET_WPS"}},
    {"Break.DisableOnSymbol (\"Counter\", 2, 0, 0, 0)", "Break.DisableOnSymbol",
     {"Counter", "AT_READ_WRITE", "AW_ANY", "0x0", "0x00000000"}, {"JT_SET_WPS"}},
    {"Break.Set (0x400)", "Break.Set", {"0x00000400"}, {"JT_SET_BP"}},
    {"Break.SetEx (0x400, BP_TYPE_HARD)", "Break.SetEx", {"0x00000400", "BP_TYPE_HARD"}, {"JT_SET_BP"}},
    {"Break.Clear (0x400)", "Break.Clear", {"0x00000400"}, {"JT_CLEAR_BP"}},
    {"Break.Enable (0x400)", "Break.Enable", {"0x00000400"}, {"JT_SET_BP"}},
    {"Break.Disable (0x400)", "Break.Disable", {"0x00000400"}, {"JT_SET_BP"}},
    {"Break.ClearAll ()", "Break.ClearAll", {}, {"JT_CLEAR_ALL_BPS"}},
    {"Break.ClearAllOnData ()", "Break.ClearAllOnData", {}, {"JT_CLEAR_ALL_WPS"}},
    {"Break.Edit (\"main.c:7\", \"i > 2\", 1, 3, \"Task1\", \"hit\", \"box\")", "Break.Edit",
     {"main.c:7", "i > 2", "1", "3", "Task1", "hit", "box"}, {}},
    {"Break.EditOnData (0x20000000, 0xFFFFFFFF, AT_READ_ONLY, AW_BYTE, 0x1234, 0xFFFF0000)", "Break.EditOnData",
     {"0x20000000", "0xFFFFFFFF", "AT_READ_ONLY", "AW_BYTE", "0x1234", "0xFFFF0000"}, {"JT_CLEAR_WPS", "JT_SET_WPS"}},
    {"Break.EditOnSymbol (\"Counter\", 0, 4, 0x1234, 0xFFFF0000)", "Break.EditOnSymbol",
     {"Counter", "AT_READ_ONLY", "AW_WORD", "0x1234", "0xFFFF0000"}, {"JT_CLEAR_WPS", "JT_SET_WPS"}},
    {"Break.SetType (\"main.c:7\", 0x102)", "Break.SetType", {"main.c:7", "2"}, {"JT_SET_BP", "JT_SET_BPS"}},
    {"Break.SetCommand (\"main.c:7\", \"OnHit\")", "Break.SetCommand", {"main.c:7", "OnHit"}, {}},
    {"Break.SetCmdOnAddr (0x8000, \"OnHit\")", "Break.SetCommand", {"0x8000", "OnHit"}, {}},
    {"Target.SetReg (\"R0\", 0x1F)", "Target.SetReg", {"R0", "0x1F"}, {"JT_WRITE_REG", "JT_WRITE_CP_REG"}},
    {"Target.WriteU64 (0x20000000, 0x12345)", "Target.WriteU64", {"0x20000000", "0x12345"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.WriteU32 (0x20000000, 0x12345)", "Target.WriteU32", {"0x20000000", "0x12345"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.WriteU16 (0x20000000, 0x12345)", "Target.WriteU16", {"0x20000000", "0x2345"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.WriteU8 (0x20000000, 0x1A5)", "Target.WriteU8", {"0x20000000", "0xA5"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.ReadU32 (0x20000000)", nullptr, {}, {}},
    {"Target.ReadU16 (0x20000000)", nullptr, {}, {}},
    {"Target.ReadU8 (0x20000000)", nullptr, {}, {}},
    {"Target.GetReg (\"15\")", nullptr, {}, {}},
    {"Target.FillMemory (0x20000000, 0x100, 0x1A5)", "Target.FillMemory", {"0x20000000", "0x100", "0xA5"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.SaveMemory (\"m.bin\", 0x20000000, 0x100)", "Target.SaveMemory", {"m.bin", "0x20000000", "0x100"}, {"JT_READ_MEM"}},
    {"Target.LoadMemory (\"m.bin\", 0x20000000)", "Target.LoadMemory", {"m.bin", "0x20000000"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Target.SetAccessWidth (-1)", "Target.SetAccessWidth", {"4294967295"}, {"JT_SET_CONFIG_PARAM"}},
    {"Target.SetEndianess (1)", "Target.SetEndianess", {"1"}, {"JT_SET_CONFIG_PARAM"}},
    {"Target.SetFPU (1)", "Target.SetFPU", {"1"}, {}},
    {"Target.LoadMemoryMap (\"map.xml\")", "Target.LoadMemoryMap", {"map.xml"}, {}},
    {"Target.AddMemorySegment (\"RAM\", 0x20000000, 0x10000)", "Target.AddMemorySegment", {"RAM", "0x20000000", "0x10000"}, {}},
    {"Target.PowerOn (0)", "Target.PowerOn", {"0"}, {}},
    {"Exec.Connect ()", "Exec.Connect", {}, {"JT_CONNECT*"}},
    {"Exec.Reset ()", "Exec.Reset", {}, {"JT_RESET"}},
    {"Exec.Download (\"app.hex\")", "Exec.Download", {"app.hex"}, {"JT_WRITE_MEM", "JT_END_DOWNLOAD"}},
    {"Exec.Command (\"SetSpeed 4000\")", "Exec.Command", {"SetSpeed 4000"}, {"JT_EXEC_VANTLE_CMD"}},
    {"Elf.GetBaseAddr ()", "Elf.GetBaseAddr", {}, {}},
    {"Elf.GetEntryPointPC ()", "Elf.GetEntryPointPC", {}, {}},
    {"Elf.GetEntryFuncPC ()", "Elf.GetEntryFuncPC", {}, {}},
    {"Elf.GetExprValue (\"sizeof(int)\")", "Elf.GetExprValue", {"sizeof(int)"}, {}},
    {"Elf.GetEndianess ()", "Elf.GetEndianess", {}, {}},
    {"Profile.Export (\"main*\", 3)", "Profile.Export", {"main*", "3"}, {}},
    {"Profile.ExportCSV (\"main*\", 1, 2)", "Profile.ExportCSV", {"main*", "1", "2"}, {}},
    {"Profile.Exclude (\"lib*\")", "Profile.Exclude", {"lib*"}, {}},
    {"Profile.Include (\"lib*\")", "Profile.Include", {"lib*"}, {}},
    {"Coverage.Exclude (\"lib*\")", "Coverage.Exclude", {"lib*"}, {}},
    {"Coverage.Include (\"lib*\")", "Coverage.Include", {"lib*"}, {}},
    {"Coverage.ExcludeNOPs ()", "Coverage.ExcludeNOPs", {}, {}},
    {"DataGraph.SetOffset (\"10 ms\")", "DataGraph.SetOffset", {"10 ms"}, {}},
    {"DataGraph.SetSynchronization (1)", "DataGraph.SetSynchronization", {"1"}, {}},
    {"PowerGraph.SetOffset (\"10 ms\")", "PowerGraph.SetOffset", {"10 ms"}, {}},
    {"PowerGraph.SetSynchronization (0)", "PowerGraph.SetSynchronization", {"0"}, {}},
    {"Edit.SysVar (VAR_TRACE_SOURCE, 3)", "Edit.SysVar", {"VAR_TRACE_SOURCE", "<value text>"}, {"JT_SET_CONFIG_PARAM*"}},
    {"Edit.Preference (PREF_TAB_SPACING, 4)", "Edit.Preference", {"PREF_TAB_SPACING", "4", "false", "true"}, {}},
};
// clang-format on

// The name a script calls a function by: the prototype's name.
QString _FunctionName(const QString& prototype)
{
    // The character class includes the dot, so a name like File.Open is captured whole, and the
    // match ends at the space or parenthesis behind it. Being static, the expression is compiled
    // once for all the calls made in the loops below.
    static const QRegularExpression re(QStringLiteral("__api__\\s+int\\s+([A-Za-z0-9_.]+)"));
    const QRegularExpressionMatch m = re.match(prototype);
    // A prototype of another form gives an empty name. No table row has that name, so the coverage
    // check then lists the function as missing instead of passing over it.
    return m.hasMatch() ? m.captured(1) : QString();
}

// Gives the table tests a known ground: a result per command that can be told apart, a readable
// word of target memory, a readable register 15 and a fixed trace source. The system variables
// live outside the fixture, so what is changed there has to be put back in TearDown.
class ScriptApiTable : public ScriptApiTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, so that the values below are added to a finished
        // fixture; TearDown runs in the reverse order.
        ScriptApiTest::SetUp();
        // The position in each list is the constant's number: Edit.Color (1, ...) must arrive as
        // COLOR_B and Edit.Font (0, ...) as FONT_A. Changing the order or length here changes the
        // texts those rows expect.
        VScript::SetGuiConstantNames({"COLOR_A", "COLOR_B"}, {"FONT_A"});
        // A handler that stores nothing leaves 0; every row's command gets a result of its own instead.
        for (int id = 0; id < ACTION_COUNT; ++id)
            results.insert(id, 1000 + id);
        // Kept for TearDown, because the variable outlives this test object and other tests depend
        // on the trace source too.
        m_savedTraceSource = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
        // The value decides which waits follow: with 3, Project.ConfigSWO would wait for
        // JT_START_SWO_TRACE, and its row, which lists no wait, would fail.
        SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), 1, false);
        // Bytes 0, 1, 2, 3 at the address the reader rows use. As a little-endian word they read
        // 0x03020100, which is positive, so a successful read cannot be mistaken for the -1 of a
        // failed one.
        for (U32 i = 0; i < 4; ++i)
            dev.memory[0x20000000 + i] = U8(i);
        // A register number goes through this map before the value is looked up. Without an entry
        // for 15, Target.GetReg ("15") would return -1 and its row would fail.
        dev.regMap.insert(15, 15);
        dev.regs.insert(15, 0x400); // not SWO: Project.ConfigSWO waits for nothing
    }
    void TearDown() override
    {
        // Written back before the base class is torn down. The third argument is the same false as
        // in SetUp, so both changes are made in the same way.
        SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), m_savedTraceSource, false);
        // The Edit.Preference row names this preference. No earlier value is saved for it; it goes
        // back to its default, whatever it was before the test.
        SysVars::ResetToDefault(PREF_TAB_SPACING);
        ScriptApiTest::TearDown();
    }
    // Holds the trace source only between SetUp and TearDown; gtest builds a new fixture object
    // for each test, so nothing carries over.
    U64 m_savedTraceSource = 0;
};

// Works in two directions. First each row is run and compared with the fixture's records, then the
// action table is searched for callable functions that no row has called. A new script function
// therefore fails here until it has a row of its own.
TEST_F(ScriptApiTable, EveryFunctionPerformsItsCommandWithItsTextsAndWaits)
{
    // Holds the names as scripts write them, for the search at the end. It is a set, so two rows
    // for the same function would count as one.
    QSet<QString> called;
    for (const ApiCase& c : kCases) {
        // Many rows share the same checks, so the call is attached to each failure message;
        // without it a failure would not tell which row it came from.
        SCOPED_TRACE(c.call);
        // Both records grow with each call. Left uncleared, the second row would already find two
        // performed commands and the waits of the first.
        performed.clear();
        dev.waits.clear();
        const QString call = QString::fromLatin1(c.call);
        // Cuts at the first space, so "File.Open (\"app.elf\")" gives "File.Open". A row needs
        // that space before its parenthesis: without one the whole call or a longer piece of it
        // would be stored, and the function would be listed as missing.
        called.insert(call.left(call.indexOf(QLatin1Char(' '))));
        const I64 result = Run(call);
        // The Target.Read functions and Target.GetReg fetch their value themselves. For them the
        // proof is that no command and no job wait was recorded, and that the result is not the -1
        // of a failed read.
        if (!c.command) {
            EXPECT_TRUE(performed.empty()) << Commands().toStdString();
            EXPECT_TRUE(dev.waits.isEmpty());
            EXPECT_GE(result, 0);
            continue;
        }
        // An assertion and not an expectation, because the next lines use performed[0]. When it
        // fails the test ends here, so later rows and the search for missing functions are not
        // run.
        ASSERT_EQ(performed.size(), 1u) << Commands().toStdString();
        // The command may have another name than the function: Break.SetCmdOnAddr performs
        // Break.SetCommand, with the address as text where the source location would be. That is
        // why the row names both.
        EXPECT_EQ(performed[0].command, QString::fromLatin1(c.command));
        // A copy, because the table is const and one argument may have to be replaced.
        QStringList expected = c.args;
        // The size is tested first, so that index 1 exists before it is read; rows without
        // arguments or with a single one stop there.
        if (expected.size() == 2 && expected[1] == "<value text>")
            expected[1] = SysVars::GetValueTextByIndex(VAR_TRACE_SOURCE, 3);
        EXPECT_EQ(performed[0].args, expected) << Commands().toStdString();
        // The whole list is compared, so a missing wait, an extra one or two in the wrong order
        // all fail. A trailing * is part of the text and marks a wait that lets GUI events be
        // processed.
        EXPECT_EQ(dev.waits, c.waits) << dev.waits.join(", ").toStdString();
        // The command's own result, except for the functions whose result is their wait's or fixed.
        const int id = ACTION_FindIdByName(QString::fromLatin1(c.command));
        // These three drop the handler's result. SetUp gave it 1000 plus the id, so a 0 here shows
        // that the value was replaced. The id is looked up from the performed command and not from
        // the call, so Break.SetCmdOnAddr must return the result stored for Break.SetCommand.
        if (call.startsWith("Debug.Start") || call.startsWith("Debug.Connect") || call.startsWith("Edit.Preference"))
            EXPECT_EQ(result, 0);
        else
            EXPECT_EQ(result, 1000 + id);
    }
    // The table calls every function that scripts can call, under its prototype's name.
    QStringList missing;
    // Counted beside the list of missing names, since that list would also be empty if the loop
    // found no callable function at all.
    int callable = 0;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        // A row without a script entry is an action that scripts cannot call, so it is skipped and
        // not counted.
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (!row->sScriptEntry)
            continue;
        ++callable;
        // The entry's name alone is not enough: a function that has a name but no pointer is
        // reported here under that name.
        EXPECT_NE(row->pfnScript, nullptr) << row->sScriptEntry;
        // The prototype gives the name scripts use, which is also how the set was filled. The
        // entry point can be named differently, as with Find.SourceFile, whose messages say
        // FindSrcFile.
        const QString name = _FunctionName(row->sPrototype);
        if (!called.contains(name))
            missing << name;
    }
    // An exact count, so that a function dropping out of the action table is noticed as well as
    // one added. When the number changes, the same number in TextsForNumbersNeverCrash has to
    // change with it.
    EXPECT_EQ(callable, 184);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
}

// Every string parameter of every function refuses a number: -1, nothing performed, one message that names
// the entry point.
TEST_F(ScriptApiTable, EveryStringParameterRefusesNumbers)
{
    // Counts the parameters really tried, for the check at the end.
    int checked = 0;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (!row->sScriptEntry || id == 17) // Edit.SysVar checks its value only for text variables
            continue;
        const int n = ACTION_GetParamCount(id);
        // One call for each string parameter, so a function with three of them, such as
        // Window.Insert, is called three times with the number in a different place.
        for (int p = 0; p < n; ++p) {
            if (!ACTION_IsStringParam(id, p))
                continue;
            // The parameter number in the message counts from 0.
            SCOPED_TRACE(row->sPrototype.toStdString() + " parameter " + std::to_string(p));
            QStringList args;
            // Only parameter p is wrong. The other strings get a valid "s" and the numbers get 0,
            // so the one refusal must come from p. For Window.Insert and p = 1 the call is
            // Window.Insert ("s", 5, "s"): the first string passes, and the check fails at the
            // second.
            for (int i = 0; i < n; ++i)
                args << (i == p ? QStringLiteral("5") : ACTION_IsStringParam(id, i) ? QStringLiteral("\"s\"") : "0");
            // Cleared for each parameter and not for each function, because the counts below apply
            // to a single call.
            performed.clear();
            console.texts.clear();
            EXPECT_EQ(Run(_FunctionName(row->sPrototype) + " (" + args.join(", ") + ")"), -1);
            EXPECT_TRUE(performed.empty()) << Commands().toStdString();
            // Exactly one message: the first bad string ends the call, so neither a second
            // complaint nor a command's own output may follow. The assertion also protects the
            // access to texts[0].
            ASSERT_EQ(console.texts.size(), 1) << console.texts.join("\n").toStdString();
            // The message names the entry point and not the script's name for the function.
            // _GetCommandName drops the VAPI:: prefix and a Gen ending, so "VAPI::FileOpenGen"
            // appears as "FileOpen". The 5 is shown in hex and in decimal.
            EXPECT_TRUE(console.texts[0].contains(QStringLiteral("Invalid command argument in command \"") +
                                                  VAPI::_GetCommandName(row->sScriptEntry) + "\": 0x5 (5)"))
                << console.texts[0].toStdString();
            ++checked;
        }
    }
    // A lower bound to keep the test from passing empty: if ACTION_IsStringParam answered false
    // throughout, the loops would check nothing and report no failure.
    EXPECT_GT(checked, 100);
}

// Texts where numbers belong reach the functions as numbers (the strings' addresses): every function still
// answers with a result, and the readers refuse the address instead of reading anywhere.
TEST_F(ScriptApiTable, TextsForNumbersNeverCrash)
{
    // With the target disconnected, the guards turn target access away. The readers then have to
    // answer -1 even though the number they receive is only the address of a string.
    dev.connected = false;
    int calls = 0;
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (!row->sScriptEntry)
            continue;
        QStringList args;
        // Each parameter gets a text, also those that do take strings. A function without
        // parameters ends up with an empty list and is called as usual.
        for (int i = 0; i < ACTION_GetParamCount(id); ++i)
            args << QStringLiteral("\"x\"");
        const QString call = _FunctionName(row->sPrototype) + " (" + args.join(", ") + ")";
        SCOPED_TRACE(call.toStdString());
        // Reaching the next line is the main point, as a crash would end the whole test program.
        // The trace above names the call for the checks that follow.
        const I64 result = Run(call);
        // The result arrives as I64, but the prototypes declare int. A value outside the 32-bit
        // range, for example a string's address handed back, would fail one of these two checks.
        EXPECT_GE(result, INT32_MIN);
        EXPECT_LE(result, INT32_MAX);
        // Besides the readers, these two take a number that selects a variable or preference. An
        // address is not a known one, so they must refuse it as they refuse 88 or 5000, and not
        // change some setting.
        if (call.startsWith("Target.Read") || call.startsWith("Edit.SysVar") || call.startsWith("Edit.Preference")) {
            EXPECT_EQ(result, -1);
        }
        ++calls;
    }
    // The same count as in the first table test, which shows that the loop called each callable
    // function once and that none was left out.
    EXPECT_EQ(calls, 184);
}

} // namespace
