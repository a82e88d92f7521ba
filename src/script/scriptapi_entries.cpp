// The script API functions: one entry point per command table row with a script entry, and the
// implementation that converts the arguments, performs the command and waits. Most functions differ only in
// their argument kinds and waits, so they are generated from one list; the others are written out below it.
#include "script/actionregistry.h"
#include "script/scriptapi.h"

#include "foundation/log.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "script/vscript.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <initializer_list>

namespace {

// One wait of an entry point. Lists of these are run by _Waits in their written order.
struct WAIT
{
    int Type;
    bool Events; // process all GUI events while waiting
};

// W and WE keep the wait lists in the function table short. W leaves GUI event processing off
// during the wait, and WE turns it on.
constexpr WAIT W(int type) { return WAIT{type, false}; }
constexpr WAIT WE(int type) { return WAIT{type, true}; }

// The row whose script entry has that name: the command the entry performs.
int _RowId(const char* entry)
{
    // A linear search on each call, comparing the full entry text such as "VAPI::FileOpenGen"; the
    // first match wins. Without a match the result is ACTION_COUNT, one past the last row, so a
    // caller that looks up the row itself needs a name the table has. Each id below ACTION_COUNT
    // must have a row, as the pointer is used untested.
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (row->sScriptEntry && std::strcmp(row->sScriptEntry, entry) == 0)
            return id;
    }
    return ACTION_COUNT;
}

I64 _Perform(int id, const QStringList& args)
{
    // ACTION_Perform takes exactly eight values. Positions without an argument stay invalid
    // variants, which differ from an empty text, and arguments past the eighth would be dropped.
    // The longest list here, that of BreakEdit, has seven.
    QVariant v[8];
    for (int i = 0; i < args.size() && i < 8; ++i)
        v[i] = args.at(i);
    return ACTION_Perform(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// A wait that ends without its job done (time-out, device thread stopped) fails the call: the script must not
// go on as if the work had been done.
int _Waits(std::initializer_list<WAIT> waits)
{
    // The waits run in list order and stop at the first that fails. A type without a queued job
    // answers 1 and passes, so a list may name every job type that a command might start: a step
    // waits for its own job type and then for JT_STEP_INST, whichever was queued. An empty list
    // gives 0.
    for (const WAIT& w : waits)
        if (VAPI::_WaitForJobResult(w.Type, w.Events) < 0)
            return -1;
    return 0;
}

// Performs the command and, when it did not fail (or always), runs the waits; the command's result, or -1
// when a wait failed.
int _Run(int id, const QStringList& args, std::initializer_list<WAIT> waits = {}, bool always = false)
{
    // The 64-bit result is tested for its sign before it is narrowed to the int that scripts
    // receive.
    const I64 result = _Perform(id, args);
    // A failed command normally started nothing to wait for, so its result goes straight back.
    // With always set the waits still run, and a negative result is returned after them unless one
    // of them fails.
    if (result < 0 && !always)
        return static_cast<int>(result);
    if (_Waits(waits) < 0)
        return -1;
    return static_cast<int>(result);
}

const char* _NameOf(U64 value, std::initializer_list<const char*> names)
{
    // The index is unsigned, so a negative script value turns into a huge one and falls out of the
    // range like any other unknown number. The result is then an empty text, not a null pointer.
    return value < names.size() ? names.begin()[value] : "";
}

// The list order is the numbering of the constants: 0 gives "RM_RESET_HALT" and 2 gives
// "RM_RESET_AND_RUN". An entry added in the middle would shift all that follow. The same holds for
// the other name lists here.
QString _ResetModeName(U64 v) { return _NameOf(v, {"RM_RESET_HALT", "RM_BREAK_AT_SYMBOL", "RM_RESET_AND_RUN"}); }
QString _ConnectModeName(U64 v) { return _NameOf(v, {"CM_DOWNLOAD_RESET", "CM_ATTACH", "CM_ATTACH_HALT"}); }
QString _TraceOpName(U64 v) { return _NameOf(v, {"TP_OP_START_TRACE", "TP_OP_STOP_TRACE"}); }
QString _AccessTypeName(U64 v)
{
    // Just the low byte selects the name: 0x102 is looked up as 2 and gives "AT_READ_WRITE".
    return _NameOf(v & 0xFF, {"AT_READ_ONLY", "AT_WRITE_ONLY", "AT_READ_WRITE", "AT_NO_ACCESS"});
}
// The empty name at position 3 keeps "AW_WORD" at 4. A value of 3 thus gives the same empty text
// as a value past the end.
QString _AccessSizeName(U64 v) { return _NameOf(v & 0xFF, {"AW_ANY", "AW_BYTE", "AW_HALF_WORD", "", "AW_WORD"}); }
QString _BPTypeName(U64 v)
{
    const I64 s = static_cast<I64>(v);
    // Tested before the cast, since cutting to 32 bits would turn 0x100000001 into the type 1. A
    // value outside the range gives a null text.
    if (s < INT32_MIN || s > INT32_MAX)
        return QString();
    return QString::fromLatin1(ScriptConst::GetBPTypeName(static_cast<int>(s)));
}

bool _Strings(std::initializer_list<I64> values, const char* entry)
{
    // Stops at the first value that is not a script string, so a call with several bad arguments
    // logs one error. The entry name is used for that message alone.
    for (I64 v : values)
        if (!VAPI::_CheckStringArg(static_cast<U64>(v), entry))
            return false;
    return true;
}

} // namespace

// Joins three literals at compile time: VAPI_ENTRY(FileOpen) is "VAPI::FileOpenGen". The same text
// finds the command row, names the command in error messages and binds the function, so a
// function's name has to agree with the script entry in the command table.
#define VAPI_ENTRY(Name) "VAPI::" #Name "Gen"
// The row is searched for when the function runs, not when it is compiled. A misspelt name
// therefore builds without complaint and ends as the id ACTION_COUNT.
#define VAPI_ID(Name) _RowId(VAPI_ENTRY(Name))

using namespace VAPI;

// Families: the arguments' kinds in the name (T text, D dec, U udec, H hex, H8 hex8), then the waits.
#define API_0(Name, ...)                                                                                               \
    int Name() { return _Run(VAPI_ID(Name), {}, {__VA_ARGS__}); }                                                      \
    int Name##Gen() { return Name(); }
// Each family yields two functions. Name converts the arguments and runs the command; NameGen is
// the one bound for scripts and first checks the text arguments. A bad one gives -1 before the
// command or a wait is started. Code that calls Name directly must pass valid script strings
// itself.
#define API_T(Name, ...)                                                                                               \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgText(a)}, {__VA_ARGS__}); }                                       \
    int Name##Gen(I64 a) { return _Strings({a}, VAPI_ENTRY(Name)) ? Name(a) : -1; }
#define API_TT(Name, ...)                                                                                              \
    int Name(I64 a, I64 b) { return _Run(VAPI_ID(Name), {ArgText(a), ArgText(b)}, {__VA_ARGS__}); }                    \
    int Name##Gen(I64 a, I64 b) { return _Strings({a, b}, VAPI_ENTRY(Name)) ? Name(a, b) : -1; }
#define API_TTT(Name, ...)                                                                                             \
    int Name(I64 a, I64 b, I64 c) { return _Run(VAPI_ID(Name), {ArgText(a), ArgText(b), ArgText(c)}, {__VA_ARGS__}); } \
    int Name##Gen(I64 a, I64 b, I64 c) { return _Strings({a, b, c}, VAPI_ENTRY(Name)) ? Name(a, b, c) : -1; }
// Numbers need no check, so NameGen just forwards. The value is cut to its low 32 bits and written
// with a sign.
#define API_D(Name, ...)                                                                                               \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgDec(a)}, {__VA_ARGS__}); }                                        \
    int Name##Gen(I64 a) { return Name(a); }
// Differs from API_D for values from 0x80000000 up: 0xFFFFFFFF is sent as "4294967295", not as
// "-1".
#define API_U(Name, ...)                                                                                               \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgUDec(a)}, {__VA_ARGS__}); }                                       \
    int Name##Gen(I64 a) { return Name(a); }
#define API_DD(Name, ...)                                                                                              \
    int Name(I64 a, I64 b) { return _Run(VAPI_ID(Name), {ArgDec(a), ArgDec(b)}, {__VA_ARGS__}); }                      \
    int Name##Gen(I64 a, I64 b) { return Name(a, b); }
// Checks the first argument alone; the second is a number and may have any value.
#define API_TD(Name, ...)                                                                                              \
    int Name(I64 a, I64 b) { return _Run(VAPI_ID(Name), {ArgText(a), ArgDec(b)}, {__VA_ARGS__}); }                     \
    int Name##Gen(I64 a, I64 b) { return _Strings({a}, VAPI_ENTRY(Name)) ? Name(a, b) : -1; }
// For addresses: the low 32 bits, formatted with a width of eight digits.
#define API_H8(Name, ...)                                                                                              \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgHex8(a)}, {__VA_ARGS__}); }                                       \
    int Name##Gen(I64 a) { return Name(a); }
// The cast comes first because ArgHex shows all 64 bits: a script's -1 is sent as 0xFFFFFFFF and
// not with sixteen digits.
#define API_H(Name, ...)                                                                                               \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgHex(U32(a))}, {__VA_ARGS__}); }                                   \
    int Name##Gen(I64 a) { return Name(a); }
#define API_HH(Name, ...)                                                                                              \
    int Name(I64 a, I64 b) { return _Run(VAPI_ID(Name), {ArgHex(U32(a)), ArgHex(U32(b))}, {__VA_ARGS__}); }            \
    int Name##Gen(I64 a, I64 b) { return Name(a, b); }
// The text is checked and the address is not, as any 32-bit value is accepted for it.
#define API_TH8(Name, ...)                                                                                             \
    int Name(I64 a, I64 b) { return _Run(VAPI_ID(Name), {ArgText(a), ArgHex8(b)}, {__VA_ARGS__}); }                    \
    int Name##Gen(I64 a, I64 b) { return _Strings({a}, VAPI_ENTRY(Name)) ? Name(a, b) : -1; }
// Waits that follow whatever the command's result.
#define API_T_ALWAYS(Name, ...)                                                                                        \
    int Name(I64 a) { return _Run(VAPI_ID(Name), {ArgText(a)}, {__VA_ARGS__}, true); }                                 \
    int Name##Gen(I64 a) { return _Strings({a}, VAPI_ENTRY(Name)) ? Name(a) : -1; }
// The waits run even if the command reports a failure, through the last argument of _Run.
#define API_0_ALWAYS(Name, ...)                                                                                        \
    int Name() { return _Run(VAPI_ID(Name), {}, {__VA_ARGS__}, true); }                                                \
    int Name##Gen() { return Name(); }

// The generated functions: family, name, waits.
#define VAPI_GENERATED(X)                                                                                              \
    X(API_0, FileNewProject)                                                                                           \
    X(API_0, FileNewProjectWizard)                                                                                     \
    X(API_0, FileCloseAll)                                                                                             \
    X(API_0, FileCloseAllButThis)                                                                                      \
    X(API_0, FileSaveAll)                                                                                              \
    X(API_0, FileExit)                                                                                                 \
    X(API_0, ToolsTraceSettings)                                                                                       \
    X(API_0, ToolsPreferences)                                                                                         \
    X(API_0, ToolsSysVars)                                                                                             \
    X(API_0, HelpAbout)                                                                                                \
    X(API_0, HelpCommands)                                                                                             \
    X(API_0, HelpUserGuide)                                                                                            \
    X(API_0, WindowCloseAll)                                                                                           \
    X(API_0, ShowPC)                                                                                                   \
    X(API_0, ShowPCLine)                                                                                               \
    X(API_0, ShowNextResult)                                                                                           \
    X(API_0, ShowPrevResult)                                                                                           \
    X(API_0, CoverageExcludeNOPs)                                                                                      \
    X(API_0, DebugIsHalted)                                                                                            \
    X(API_0, ElfGetBaseAddr)                                                                                           \
    X(API_0, ElfGetEntryPointPC)                                                                                       \
    X(API_0, ElfGetEntryFuncPC)                                                                                        \
    X(API_0, ElfGetEndianess)                                                                                          \
    X(API_T, FileClose)                                                                                                \
    X(API_T, FileSave)                                                                                                 \
    X(API_T, FileSaveProjectAs)                                                                                        \
    X(API_T, FileExportDisassembly)                                                                                    \
    X(API_T, FindText)                                                                                                 \
    X(API_T, FindTextInFiles)                                                                                          \
    X(API_T, FindSrcFile)                                                                                              \
    X(API_T, FindFunc)                                                                                                 \
    X(API_T, FindGlobalData)                                                                                           \
    X(API_T, OSAddContextSwitchSymbol)                                                                                 \
    X(API_T, UtilLog)                                                                                                  \
    X(API_T, ScriptExec)                                                                                               \
    X(API_T, WindowShow)                                                                                               \
    X(API_T, WindowClose)                                                                                              \
    X(API_T, WindowClear)                                                                                              \
    X(API_T, WindowExpandAll)                                                                                          \
    X(API_T, WindowCollapseAll)                                                                                        \
    X(API_T, ToolbarShow)                                                                                              \
    X(API_T, ToolbarClose)                                                                                             \
    X(API_T, ShowData)                                                                                                 \
    X(API_T, ShowMemoryMap)                                                                                            \
    X(API_T, ShowSource)                                                                                               \
    X(API_T, ShowDefinition)                                                                                           \
    X(API_T, ShowDeclaration)                                                                                          \
    X(API_T, ShowDisassembly)                                                                                          \
    X(API_T, ShowCallGraph)                                                                                            \
    X(API_T, TraceExportCSV)                                                                                           \
    X(API_T, ProfileInclude)                                                                                           \
    X(API_T, ProfileExclude)                                                                                           \
    X(API_T, CoverageInclude)                                                                                          \
    X(API_T, CoverageExclude)                                                                                          \
    X(API_T, DataGraphSetOffset)                                                                                       \
    X(API_T, PowerGraphSetOffset)                                                                                      \
    X(API_T, ProjectAddSvdFile)                                                                                        \
    X(API_T, ProjectAddRootPath)                                                                                       \
    X(API_T, ProjectAddSearchPath)                                                                                     \
    X(API_T, ProjectConfigSemihosting)                                                                                 \
    X(API_T, ProjectSetTraceSource)                                                                                    \
    X(API_T, ProjectSetOSPlugin)                                                                                       \
    X(API_T, ProjectSetCorePlugin)                                                                                     \
    X(API_T, ProjectSetOSScript)                                                                                       \
    X(API_T, ProjectSetConsoleLogFile)                                                                                 \
    X(API_T, ProjectSetTerminalLogFile)                                                                                \
    X(API_T, ProjectSetMemZoneRunning)                                                                                 \
    X(API_T, TargetLoadMemoryMap)                                                                                      \
    X(API_T, ElfGetExprValue)                                                                                          \
    X(API_TT, WindowAdd)                                                                                               \
    X(API_TT, WindowRemove)                                                                                            \
    X(API_TT, ScriptDefineConst)                                                                                       \
    X(API_TT, ProjectAddFileAlias)                                                                                     \
    X(API_TT, ProjectAddPathSubstitute)                                                                                \
    X(API_TT, BreakSetCommand)                                                                                         \
    X(API_TTT, WindowInsert)                                                                                           \
    X(API_D, UtilSleep)                                                                                                \
    X(API_D, WindowShowFullScreen)                                                                                     \
    X(API_D, ShowLine)                                                                                                 \
    X(API_D, ShowInstTrace)                                                                                            \
    X(API_D, DataGraphSetSynchronization)                                                                              \
    X(API_D, PowerGraphSetSynchronization)                                                                             \
    X(API_D, ProjectSetSemihosting)                                                                                    \
    X(API_D, ProjectSetTracePortWidth)                                                                                 \
    X(API_D, ProjectSetBPType)                                                                                         \
    X(API_D, TargetPowerOn)                                                                                            \
    X(API_TD, EditDisplayFormat)                                                                                       \
    X(API_TD, WindowSetDisplayFormat)                                                                                  \
    X(API_TD, ProfileExport)                                                                                           \
    X(API_TD, ProjectRelocateSymbols)                                                                                  \
    X(API_H8, ShowMemory)                                                                                              \
    X(API_HH, DebugReadIntoInstCache)                                                                                  \
    X(API_HH, ProjectAddMBXSearchRange)                                                                                \
    X(API_H, ProjectDisableSessionSave)                                                                                \
    X(API_T, FileOpen, W(JT_END_DOWNLOAD))                                                                             \
    X(API_D, FileOpenRecent, W(JT_END_DOWNLOAD))                                                                       \
    X(API_TH8, FileLoad, W(JT_END_DOWNLOAD))                                                                           \
    X(API_0, DebugDownload, W(JT_END_DOWNLOAD))                                                                        \
    X(API_T, ExecDownload, W(JT_WRITE_MEM), W(JT_END_DOWNLOAD))                                                        \
    X(API_0, ToolsVantleSettings, W(JT_CONFIGURE))                                                                     \
    X(API_T, ProjectSetDevice, W(JT_SET_CONFIG_PARAM))                                                                 \
    X(API_T, ProjectSetVantleScript, W(JT_SET_CONFIG_PARAM))                                                           \
    X(API_T, ProjectSetVantleLogFile, W(JT_SET_CONFIG_PARAM))                                                          \
    X(API_T, ProjectSetTargetIF, W(JT_SET_CONFIG_PARAM))                                                               \
    X(API_T, ProjectSetTIFSpeed, W(JT_SET_CONFIG_PARAM))                                                               \
    X(API_TT, ProjectSetHostIF, W(JT_SET_CONFIG_PARAM))                                                                \
    X(API_DD, ProjectSetJTAGConfig, W(JT_SET_CONFIG_PARAM))                                                            \
    X(API_U, TargetSetAccessWidth, W(JT_SET_CONFIG_PARAM))                                                             \
    X(API_D, TargetSetEndianess, W(JT_SET_CONFIG_PARAM))                                                               \
    X(API_0, DebugStop, W(JT_DISCONNECT))                                                                              \
    X(API_0, DebugDisconnect, W(JT_DISCONNECT))                                                                        \
    X(API_0, DebugContinue, W(JT_CONTINUE))                                                                            \
    X(API_0, DebugStepInto, W(JT_STEP_INTO), W(JT_STEP_INST))                                                          \
    X(API_0, DebugStepOver, W(JT_STEP_OVER), W(JT_STEP_INST))                                                          \
    X(API_0, DebugStepOut, W(JT_STEP_OUT), W(JT_STEP_INST))                                                            \
    X(API_H8, DebugSetNextPC, W(JT_WRITE_REG))                                                                         \
    X(API_T, DebugSetNextStmnt, W(JT_WRITE_REG))                                                                       \
    X(API_T, DebugRunTo, W(JT_RUN_TO))                                                                                 \
    X(API_0, ExecConnect, WE(JT_CONNECT))                                                                              \
    X(API_T, ExecCommand, W(JT_EXEC_VANTLE_CMD))                                                                       \
    X(API_T_ALWAYS, TraceEnablePoint, W(JT_SET_TPS))                                                                   \
    X(API_T_ALWAYS, TraceDisablePoint, W(JT_SET_TPS))                                                                  \
    X(API_T_ALWAYS, TraceClearPoint, W(JT_CLEAR_TPS))                                                                  \
    X(API_0_ALWAYS, TraceClearAllPoints, W(JT_CLEAR_ALL_TPS))                                                          \
    X(API_T, BreakSetOnSrc, W(JT_SET_BP), W(JT_SET_BPS))                                                               \
    X(API_T, BreakEnableOnSrc, W(JT_SET_BP), W(JT_SET_BPS))                                                            \
    X(API_T, BreakDisableOnSrc, W(JT_SET_BP), W(JT_SET_BPS))                                                           \
    X(API_T, BreakClearOnSrc, W(JT_CLEAR_BP), W(JT_CLEAR_BPS))                                                         \
    X(API_H8, BreakSet, W(JT_SET_BP))                                                                                  \
    X(API_H8, BreakEnable, W(JT_SET_BP))                                                                               \
    X(API_H8, BreakDisable, W(JT_SET_BP))                                                                              \
    X(API_H8, BreakClear, W(JT_CLEAR_BP))                                                                              \
    X(API_0, BreakClearAll, W(JT_CLEAR_ALL_BPS))                                                                       \
    X(API_0, BreakClearAllOnData, W(JT_CLEAR_ALL_WPS))

// Turns a row of the list into a call of its family macro: X(API_T, FileOpen, W(JT_END_DOWNLOAD))
// becomes API_T(FileOpen, W(JT_END_DOWNLOAD)). A row without waits passes nothing for the variable
// part, which leaves an empty wait list.
#define VAPI_DEFINE(family, Name, ...) family(Name, __VA_ARGS__)

namespace VAPI {

// Expands to the definitions of all listed functions. The binding table further down expands the
// same list, so a row added there is both defined and bound, and needs no second entry.
VAPI_GENERATED(VAPI_DEFINE)

// ---- functions with their own conversions or waits ----

int ProfileExportCSV(I64 filter, I64 format, I64 options)
{
    // Text first, then two signed 32-bit numbers. No job is waited for: the call returns as soon
    // as the command has been performed.
    return _Run(VAPI_ID(ProfileExportCSV), {ArgText(filter), ArgDec(format), ArgDec(options)});
}
int ProfileExportCSVGen(I64 filter, I64 format, I64 options)
{
    return _Strings({filter}, VAPI_ENTRY(ProfileExportCSV)) ? ProfileExportCSV(filter, format, options) : -1;
}

int ProjectSetTraceTiming(I64 d0, I64 d1, I64 d2, I64 d3)
{
    // Four plain numbers, so the entry point has nothing to check and forwards them as they come.
    return _Run(VAPI_ID(ProjectSetTraceTiming), {ArgDec(d0), ArgDec(d1), ArgDec(d2), ArgDec(d3)});
}
int ProjectSetTraceTimingGen(I64 d0, I64 d1, I64 d2, I64 d3) { return ProjectSetTraceTiming(d0, d1, d2, d3); }

int ProjectSetTraceFile(I64 file, I64 maxSize, I64 keepStart)
{
    // The size keeps all 64 bits: 5000000000 is sent in full, where ArgDec would cut it to
    // 705032704. The flag is reduced to "0" or "1", so a script may pass any nonzero number for
    // true.
    return _Run(VAPI_ID(ProjectSetTraceFile), {ArgText(file), ArgDec64(maxSize), ArgFlag(keepStart)});
}
int ProjectSetTraceFileGen(I64 file, I64 maxSize, I64 keepStart)
{
    return _Strings({file}, VAPI_ENTRY(ProjectSetTraceFile)) ? ProjectSetTraceFile(file, maxSize, keepStart) : -1;
}

// The value is cut to 32 bits before it is formatted, so a negative number shows as its 32-bit
// pattern.
int UtilLogHex(I64 text, I64 value) { return _Run(VAPI_ID(UtilLogHex), {ArgText(text), ArgHex(U32(value))}); }
int UtilLogHexGen(I64 text, I64 value)
{
    return _Strings({text}, VAPI_ENTRY(UtilLogHex)) ? UtilLogHex(text, value) : -1;
}

int TargetAddMemorySegment(I64 name, I64 addr, I64 size)
{
    // Address and size are both cut to 32 bits, as elsewhere for target addresses. The name is the
    // one argument that the entry point checks.
    return _Run(VAPI_ID(TargetAddMemorySegment), {ArgText(name), ArgHex(U32(addr)), ArgHex(U32(size))});
}
int TargetAddMemorySegmentGen(I64 name, I64 addr, I64 size)
{
    return _Strings({name}, VAPI_ENTRY(TargetAddMemorySegment)) ? TargetAddMemorySegment(name, addr, size) : -1;
}

// The command takes the constant's name, not its number: mode 1 is sent as "RM_BREAK_AT_SYMBOL".
// An unknown mode is sent as an empty text, and the command is still performed and gives the
// result.
int DebugSetResetMode(I64 mode) { return _Run(VAPI_ID(DebugSetResetMode), {_ResetModeName(U64(mode))}); }
int DebugSetResetModeGen(I64 mode) { return DebugSetResetMode(mode); }

// Works like the reset mode: 1 is sent as "CM_ATTACH", and a number outside the list as an empty
// text.
int DebugSetConnectMode(I64 mode) { return _Run(VAPI_ID(DebugSetConnectMode), {_ConnectModeName(U64(mode))}); }
int DebugSetConnectModeGen(I64 mode) { return DebugSetConnectMode(mode); }

// Colour and font ids name a row of the window framework's tables; an id outside gives an empty name.
int EditColor(I64 colorId, I64 color)
{
    // The list is fetched on each call and indexed by the id; false selects the colour names, true
    // the font names in EditFont.
    const QStringList names = VScript::GetGuiConstantNames(false);
    // The unsigned comparison covers both ends, since a negative id becomes a huge number. The
    // cast to int comes after it and so cannot lose bits.
    const QString name = U64(colorId) < U64(names.size()) ? names.at(int(colorId)) : QString();
    return _Run(VAPI_ID(EditColor), {name, ArgText(color)});
}
int EditColorGen(I64 colorId, I64 color)
{
    return _Strings({color}, VAPI_ENTRY(EditColor)) ? EditColor(colorId, color) : -1;
}

int EditFont(I64 fontId, I64 font)
{
    // Same lookup as in EditColor, on the font names.
    const QStringList names = VScript::GetGuiConstantNames(true);
    const QString name = U64(fontId) < U64(names.size()) ? names.at(int(fontId)) : QString();
    return _Run(VAPI_ID(EditFont), {name, ArgText(font)});
}
int EditFontGen(I64 fontId, I64 font) { return _Strings({font}, VAPI_ENTRY(EditFont)) ? EditFont(fontId, font) : -1; }

// The stored arguments are cleaned as views store theirs (digit-group separators, enclosing quotes).
int _PerformCleaned(int id, QStringList args)
{
    // The list is taken by value so that it can be changed in place. Rows marked bRawArgs get
    // their texts as they are. The row is used without a test, so the id must be that of an
    // existing command.
    if (!ACTION_FindRow(id)->bRawArgs)
        for (QString& arg : args)
            arg = ACTION_CleanArg(arg);
    return _Run(id, args);
}

int EditRefreshRate(I64 symbol, I64 freq)
{
    // The frequency is passed as a signed decimal, and both texts then go through the cleaning of
    // _PerformCleaned.
    return _PerformCleaned(VAPI_ID(EditRefreshRate), {ArgText(symbol), ArgDec(freq)});
}
int EditRefreshRateGen(I64 symbol, I64 freq)
{
    return _Strings({symbol}, VAPI_ENTRY(EditRefreshRate)) ? EditRefreshRate(symbol, freq) : -1;
}

int EditMemZone(I64 symbol, I64 zone)
{
    // Both arguments are texts here, the zone included, so the entry point checks both.
    return _PerformCleaned(VAPI_ID(EditMemZone), {ArgText(symbol), ArgText(zone)});
}
int EditMemZoneGen(I64 symbol, I64 zone)
{
    return _Strings({symbol, zone}, VAPI_ENTRY(EditMemZone)) ? EditMemZone(symbol, zone) : -1;
}

// The variable is set before the command runs; its handler parses both texts and applies the change.
int EditSysVar(I64 varId, I64 value)
{
    // Ids run from 0 to 87, and the unsigned comparison also refuses negative ones. This has to
    // come first, because the row is looked up and used without a further test.
    if (U64(varId) > 87)
        return -1;
    const SYSVAR_DESC* row = SysVars::GetRow(int(varId));
    QString valueText;
    // The row decides what the value is, a string handle or a number. That is why the string check
    // stands here and EditSysVarGen forwards unchecked, unlike the other entry points.
    if (SysVars::IsString(row)) {
        if (!_CheckStringArg(U64(value), "VAPI::EditSysVar"))
            return -1;
        valueText = ArgText(value);
        // A text that the variable does not accept ends the call here, before the command is
        // performed.
        if (SysVars::SetValueFromText(row, valueText.toUtf8().constData(), false) != 0)
            return -1;
    } else {
        // A numeric value is stored with all its 64 bits, and no result is tested on this path.
        SysVars::SetValue(row, U64(value), false);
        valueText = SysVars::GetValueText(row, U64(value));
        // Not every value has a text of its own; such a value is sent as a signed decimal, so the
        // command does not get an empty argument.
        if (valueText.isEmpty())
            valueText = QString::number(value);
    }
    // The variable is passed by its name, not its id. The wait is one of the WE kind, so GUI
    // events are handled until the configuration job is done.
    return _Run(VAPI_ID(EditSysVar), {QString::fromLatin1(row->sName), valueText}, {WE(JT_SET_CONFIG_PARAM)});
}
int EditSysVarGen(I64 varId, I64 value) { return EditSysVar(varId, value); }

// Through the preference setter: the variable's saved copy is left alone and the console shows the command.
int EditPreference(I64 varId, I64 value)
{
    // Same range as in EditSysVar, tested before the id is narrowed to int.
    if (U64(varId) > 87)
        return -1;
    // The setter answers true or false, which is mapped to the 0 or -1 that scripts expect. No row
    // is looked up and no job is waited for here.
    return ACTION_EditPreference(int(varId), value, false, true) ? 0 : -1;
}
int EditPreferenceGen(I64 varId, I64 value) { return EditPreference(varId, value); }

int ProjectSetMBX(I64 onOff)
{
    // The wait follows the direction: the start job for a nonzero value, the stop job for 0. The
    // test uses the same low 32 bits as the text, so 0x100000000 is sent as "0" and also waits for
    // the stop.
    return _Run(VAPI_ID(ProjectSetMBX), {ArgDec(onOff)}, {W(I32(onOff) != 0 ? JT_START_MBX : JT_STOP_MBX)});
}
int ProjectSetMBXGen(I64 onOff) { return ProjectSetMBX(onOff); }

int ProjectConfigSWO(I64 swoFreq, I64 cpuFreq)
{
    const int id = VAPI_ID(ProjectConfigSWO);
    // The start of the trace is waited for just when the trace source variable reads 3 at the time
    // of the call. With any other source the call returns right after the command.
    if (SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == 3)
        return _Run(id, {ArgText(swoFreq), ArgText(cpuFreq)}, {W(JT_START_SWO_TRACE)});
    return _Run(id, {ArgText(swoFreq), ArgText(cpuFreq)});
}
int ProjectConfigSWOGen(I64 swoFreq, I64 cpuFreq)
{
    return _Strings({swoFreq, cpuFreq}, VAPI_ENTRY(ProjectConfigSWO)) ? ProjectConfigSWO(swoFreq, cpuFreq) : -1;
}

int ProjectSetSWO(I64 onOff, I64 swoFreq, I64 cpuFreq)
{
    const int id = VAPI_ID(ProjectSetSWO);
    // The argument list is built once for both ways below, so switching on and off differ in
    // nothing but the wait.
    const QStringList args = {ArgDec(onOff), ArgText(swoFreq), ArgText(cpuFreq)};
    // Here the script's own argument decides about the wait, not the trace source as in
    // ProjectConfigSWO. Switching off returns without one.
    if (I32(onOff) != 0)
        return _Run(id, args, {W(JT_START_SWO_TRACE)});
    return _Run(id, args);
}
int ProjectSetSWOGen(I64 onOff, I64 swoFreq, I64 cpuFreq)
{
    return _Strings({swoFreq, cpuFreq}, VAPI_ENTRY(ProjectSetSWO)) ? ProjectSetSWO(onOff, swoFreq, cpuFreq) : -1;
}

// Debug.Start and Debug.Connect wait until the connect sequence has reported the target's state.
int _ConnectAndWait(int id)
{
    // On success the script gets the outcome of the wait, 0 or -1, in place of the command's own
    // result. A failed command is returned at once, or the call would sit in the wait for a
    // connect that was not started.
    const I64 result = _Perform(id, {});
    if (result < 0)
        return static_cast<int>(result);
    return _WaitForConnect();
}
int DebugStart() { return _ConnectAndWait(VAPI_ID(DebugStart)); }
int DebugStartGen() { return DebugStart(); }
int DebugConnect() { return _ConnectAndWait(VAPI_ID(DebugConnect)); }
int DebugConnectGen() { return DebugConnect(); }

// The halt wait only lets a late halt arrive; its outcome does not change the result.
int DebugHalt()
{
    // Two stages: first the halt job has to finish, then the core gets about 100 ms to show as
    // halted.
    const int result = _Run(VAPI_ID(DebugHalt), {}, {W(JT_HALT)});
    // Skipped after a failure, which would otherwise cost the script the full halt wait for
    // nothing.
    if (result >= 0)
        _WaitForHalt();
    return result;
}
int DebugHaltGen() { return DebugHalt(); }

int ExecReset()
{
    // Waits for the reset job and then briefly for a halt. It does not ask whether the reset has
    // reached its end state, which is what DebugReset polls for.
    const int result = _Run(VAPI_ID(ExecReset), {}, {W(JT_RESET)});
    if (result >= 0)
        _WaitForHalt();
    return result;
}
int ExecResetGen() { return ExecReset(); }

// Waits, whatever the command's result, until the reset has reached the end state of its mode.
int DebugReset()
{
    // Not tested here: the polling below runs either way, and this result is returned if the reset
    // completes. A negative one thus still reaches the script, though after the wait.
    const I64 result = _Perform(VAPI_ID(DebugReset), {});
    IScriptApiDevice* dev = VAPI_GetDevice();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Tested ahead of the limit, so a reset that is already complete succeeds even with a
        // limit of 0.
        if (dev->IsResetDone())
            return static_cast<int>(result);
        // A time-out and a stopped device thread both give -1, whatever the command itself
        // answered.
        if (timer.elapsed() >= _GetResetLimitMs() || !dev->IsThreadRunning())
            return -1;
        // Lets queued notifications and repaints through while polling. User input stays queued,
        // so the user cannot start another command during the reset.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
        QThread::yieldCurrentThread();
    }
}
int DebugResetGen() { return DebugReset(); }

int TraceSetPoint(I64 op, I64 location)
{
    // The last argument makes the wait run after a failure too, as in the generated functions for
    // trace points. An operation outside 0 and 1 is sent as an empty text.
    return _Run(VAPI_ID(TraceSetPoint), {_TraceOpName(U64(op)), ArgText(location)}, {W(JT_SET_TPS)}, true);
}
int TraceSetPointGen(I64 op, I64 location)
{
    return _Strings({location}, VAPI_ENTRY(TraceSetPoint)) ? TraceSetPoint(op, location) : -1;
}

int BreakSetOnSrcEx(I64 location, I64 type)
{
    // The type is sent by name, and a number without 32-bit range as an empty text. Both set jobs
    // are listed because either may have been queued.
    return _Run(VAPI_ID(BreakSetOnSrcEx), {ArgText(location), _BPTypeName(U64(type))}, {W(JT_SET_BP), W(JT_SET_BPS)});
}
int BreakSetOnSrcExGen(I64 location, I64 type)
{
    return _Strings({location}, VAPI_ENTRY(BreakSetOnSrcEx)) ? BreakSetOnSrcEx(location, type) : -1;
}

int BreakSetType(I64 location, U8 type)
{
    // Here the type goes out as a decimal number, unlike in BreakSetOnSrcEx, which sends its name.
    return _Run(VAPI_ID(BreakSetType), {ArgText(location), ArgDec(type)}, {W(JT_SET_BP), W(JT_SET_BPS)});
}
int BreakSetTypeGen(I64 location, I64 type)
{
    // The type is cut to its low byte before the call: 257 arrives as 1.
    return _Strings({location}, VAPI_ENTRY(BreakSetType)) ? BreakSetType(location, U8(type)) : -1;
}

int BreakSetEx(I64 addr, U8 type)
{
    // The type has already been cut to a byte, so it passes the range test in _BPTypeName. An
    // address needs just the one set job, where a source location waits for two types.
    return _Run(VAPI_ID(BreakSetEx), {ArgHex8(addr), _BPTypeName(type)}, {W(JT_SET_BP)});
}
int BreakSetExGen(I64 addr, I64 type) { return BreakSetEx(addr, U8(type)); }

int BreakEdit(I64 location, I64 condition, I64 onChange, I64 skipCount, I64 task, I64 msg, I64 msgBox)
{
    // The order of the seven texts is the order in which the command receives them, so it must
    // match the command's parameters. No job is waited for after it.
    return _Run(VAPI_ID(BreakEdit), {ArgText(location), ArgText(condition), ArgDec(onChange), ArgDec(skipCount),
                                     ArgText(task), ArgText(msg), ArgText(msgBox)});
}
int BreakEditGen(I64 location, I64 condition, I64 onChange, I64 skipCount, I64 task, I64 msg, I64 msgBox)
{
    // All five texts have to be script strings, also those that the script leaves empty; one bad
    // handle rejects the whole edit.
    return _Strings({location, condition, task, msg, msgBox}, VAPI_ENTRY(BreakEdit))
               ? BreakEdit(location, condition, onChange, skipCount, task, msg, msgBox)
               : -1;
}

// Performs Break.SetCommand with the address as its location; Break.SetCmdOnAddr itself is not performed.
int BreakSetCommandOnAddr(I64 addr, I64 func)
{
    // The row is looked up under BreakSetCommand, so the address stands where that command expects
    // its location text. It is sent as hex of the low 32 bits.
    return _Run(VAPI_ID(BreakSetCommand), {ArgHex(U32(addr)), ArgText(func)});
}
int BreakSetCommandOnAddrGen(I64 addr, I64 func)
{
    // The check uses this function's own name, so an error message names the call that the script
    // made and not the command performed for it.
    return _Strings({func}, VAPI_ENTRY(BreakSetCommandOnAddr)) ? BreakSetCommandOnAddr(addr, func) : -1;
}

// The wait of a data breakpoint command follows the state the command leaves: cleared, or set/enabled/disabled.
int _RunDataBreak(int id, const QStringList& args)
{
    // A failed command returns before its state is asked for, and so runs no wait.
    const I64 result = _Perform(id, args);
    if (result < 0)
        return static_cast<int>(result);
    // Asked after the command has run, as the answer decides which jobs to wait for. State 0 waits
    // for the clear job, 1 and 3 wait for the set job, and any other value returns without a wait.
    const int state = ACTION_GetBreakState(id);
    if (state == 0 && _Waits({W(JT_CLEAR_WPS)}) < 0)
        return -1;
    if ((state == 1 || state == 3) && _Waits({W(JT_SET_WPS)}) < 0)
        return -1;
    return static_cast<int>(result);
}

int BreakOnData(int id, U32 addr, U32 addrMask, U8 accessType, U8 accessSize, U32 match, U32 valueMask)
{
    // Shared by the set, clear, enable and disable commands, which differ in the id alone. The
    // address and both masks are sent with eight digits, the match value without a fixed width.
    return _RunDataBreak(id, {ArgHex8(addr), ArgHex8(addrMask), _AccessTypeName(accessType),
                              _AccessSizeName(accessSize), ArgHex(match), ArgHex8(valueMask)});
}

int BreakOnSymbol(int id, I64 symbol, U8 accessType, U8 accessSize, U32 match, U32 valueMask)
{
    // Same as BreakOnData with a symbol in place of address and address mask. The symbol must
    // already have been checked, which the generated entry points do.
    return _RunDataBreak(id, {ArgText(symbol), _AccessTypeName(accessType), _AccessSizeName(accessSize), ArgHex(match),
                              ArgHex8(valueMask)});
}

// Defines just the NameGen function, since the shared BreakOnData does the work of the plain one.
// The casts cut each script value to its parameter's width: an access type of 0x102 arrives as 2.
#define API_ON_DATA(Name)                                                                                              \
    int Name##Gen(I64 addr, I64 addrMask, I64 accessType, I64 accessSize, I64 match, I64 valueMask)                    \
    {                                                                                                                  \
        return BreakOnData(VAPI_ID(Name), U32(addr), U32(addrMask), U8(accessType), U8(accessSize), U32(match),        \
                           U32(valueMask));                                                                            \
    }
// As above, with the symbol checked first, so a bad handle gives -1 before the command is looked
// up or performed.
#define API_ON_SYMBOL(Name)                                                                                            \
    int Name##Gen(I64 symbol, I64 accessType, I64 accessSize, I64 match, I64 valueMask)                                \
    {                                                                                                                  \
        if (!_Strings({symbol}, VAPI_ENTRY(Name)))                                                                     \
            return -1;                                                                                                 \
        return BreakOnSymbol(VAPI_ID(Name), symbol, U8(accessType), U8(accessSize), U32(match), U32(valueMask));       \
    }

// These eight functions also need their names in VAPI_WRITTEN, because they are not part of the
// generated list that fills the binding table by itself.
API_ON_DATA(BreakSetOnData)
API_ON_DATA(BreakClearOnData)
API_ON_DATA(BreakEnableOnData)
API_ON_DATA(BreakDisableOnData)
API_ON_SYMBOL(BreakSetOnSymbol)
API_ON_SYMBOL(BreakClearOnSymbol)
API_ON_SYMBOL(BreakEnableOnSymbol)
API_ON_SYMBOL(BreakDisableOnSymbol)

// Editing replaces the data breakpoint: its clear and its set are both waited for, whatever the result.
int _RunEditDataBreak(int id, const QStringList& args)
{
    const I64 result = _Perform(id, args);
    // The clear is waited for before the set, in the order in which the edit replaces the
    // breakpoint. If either wait fails, -1 takes the place of the command's result.
    if (_Waits({W(JT_CLEAR_WPS), W(JT_SET_WPS)}) < 0)
        return -1;
    return static_cast<int>(result);
}

int BreakEditOnDataGen(I64 addr, I64 addrMask, I64 accessType, I64 accessSize, I64 match, I64 valueMask)
{
    // The match value is cut to U32 by hand because ArgHex shows 64 bits; ArgHex8 does the cutting
    // itself for the address and the masks.
    return _RunEditDataBreak(VAPI_ID(BreakEditOnData),
                             {ArgHex8(addr), ArgHex8(addrMask), _AccessTypeName(U8(accessType)),
                              _AccessSizeName(U8(accessSize)), ArgHex(U32(match)), ArgHex8(valueMask)});
}

int BreakEditOnSymbolGen(I64 symbol, I64 accessType, I64 accessSize, I64 match, I64 valueMask)
{
    if (!_Strings({symbol}, VAPI_ENTRY(BreakEditOnSymbol)))
        return -1;
    // The same texts as for an address, except that the symbol replaces the address and its mask.
    return _RunEditDataBreak(VAPI_ID(BreakEditOnSymbol),
                             {ArgText(symbol), _AccessTypeName(U8(accessType)), _AccessSizeName(U8(accessSize)),
                              ArgHex(U32(match)), ArgHex8(valueMask)});
}

// ---- target access ----

int TargetSetReg(I64 name, I64 value)
{
    // Refused before the command is performed, so the script gets -1 and the guard logs its own
    // warning. The same pattern opens the memory commands below.
    if (!_CanAccessRegisters())
        return -1;
    // The value keeps all 64 bits, unlike most numbers in this API. A register may be a core or a
    // coprocessor one, and each has its own write job, so both types are waited for.
    return _Run(VAPI_ID(TargetSetReg), {ArgText(name), ArgHex(U64(value))}, {W(JT_WRITE_REG), W(JT_WRITE_CP_REG)});
}
int TargetSetRegGen(I64 name, I64 value)
{
    return _Strings({name}, VAPI_ENTRY(TargetSetReg)) ? TargetSetReg(name, value) : -1;
}

int TargetGetRegGen(I64 name)
{
    if (!_Strings({name}, VAPI_ENTRY(TargetGetReg)))
        return -1;
    U64 value = 0;
    // Held in a variable so that the character pointer handed to _GetReg stays valid for the whole
    // call.
    const QByteArray text = ArgText(name).toUtf8();
    // The guards, the number or name lookup and the read all happen in _GetReg; any of them can
    // give the negative result.
    if (_GetReg(text.constData(), &value) < 0)
        return -1;
    // Scripts receive the low 32 bits as a signed int: 0x80000000 arrives as -2147483648, and the
    // upper half of a 64-bit value is dropped.
    return static_cast<int>(static_cast<U32>(value));
}

int TargetFillMemory(I64 addr, I64 size, I64 value)
{
    if (!_CanAccessMemory())
        return -1;
    // The fill value is one byte, so 0x1FF fills with 0xFF. The write jobs come first and the end
    // of the download after them, as in the other commands that change memory.
    return _Run(VAPI_ID(TargetFillMemory), {ArgHex8(addr), ArgHex(U32(size)), ArgHex(U8(value))},
                {W(JT_WRITE_MEM), W(JT_END_DOWNLOAD)});
}
int TargetFillMemoryGen(I64 addr, I64 size, I64 value) { return TargetFillMemory(addr, size, value); }

int TargetLoadMemory(I64 file, I64 addr)
{
    // The entry point has checked the file name by now, so a bad string is reported ahead of an
    // unreachable target.
    if (!_CanAccessMemory())
        return -1;
    return _Run(VAPI_ID(TargetLoadMemory), {ArgText(file), ArgHex8(addr)}, {W(JT_WRITE_MEM), W(JT_END_DOWNLOAD)});
}
int TargetLoadMemoryGen(I64 file, I64 addr)
{
    return _Strings({file}, VAPI_ENTRY(TargetLoadMemory)) ? TargetLoadMemory(file, addr) : -1;
}

// After the read job the file is written by the job's completion; the events are given time to deliver it.
int TargetSaveMemory(I64 file, I64 addr, I64 size)
{
    if (!_CanAccessMemory())
        return -1;
    // The data come from the target, so the wait is for the read job and not for a write.
    const int result =
        _Run(VAPI_ID(TargetSaveMemory), {ArgText(file), ArgHex8(addr), ArgHex(U32(size))}, {W(JT_READ_MEM)});
    // Runs for at most 10 ms and leaves user input queued. The result stays that of the command
    // and its read job.
    if (result >= 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    return result;
}
int TargetSaveMemoryGen(I64 file, I64 addr, I64 size)
{
    return _Strings({file}, VAPI_ENTRY(TargetSaveMemory)) ? TargetSaveMemory(file, addr, size) : -1;
}

int TargetReadU32Gen(I64 addr) { return static_cast<int>(_ReadTargetValue(U32(addr), 4)); }
// A 16-bit value lies between 0 and 65535 and an 8-bit one between 0 and 255, so -1 from these two
// readers can mean nothing but a failed read.
int TargetReadU16Gen(I64 addr) { return static_cast<int>(_ReadTargetValue(U32(addr), 2)); }
int TargetReadU8Gen(I64 addr) { return static_cast<int>(_ReadTargetValue(U32(addr), 1)); }

// The cast to the written width lets scripts pass negative numbers: -1 is sent as 0xFF here and as
// 0xFFFF for 16 bits. Without it the command would get all 64 bits of the sign-extended value.
int TargetWriteU8Gen(I64 addr, I64 value) { return _WriteTargetMem(U32(addr), 1, U8(value)); }
int TargetWriteU16Gen(I64 addr, I64 value) { return _WriteTargetMem(U32(addr), 2, U16(value)); }
int TargetWriteU32Gen(I64 addr, I64 value) { return _WriteTargetMem(U32(addr), 4, U32(value)); }
// Takes the script's value whole; the address is cut to 32 bits as in the narrower writes.
int TargetWriteU64Gen(I64 addr, I64 value) { return _WriteTargetMem(U32(addr), 8, U64(value)); }

// Its implementation is its entry point.
int TargetSetFPU(I64 present) { return _Run(_RowId("VAPI::TargetSetFPU"), {ArgDec(present)}); }

} // namespace VAPI

// ---- binding ----

namespace {

// One row of the binding table: the entry's text as it stands in the command table, and the
// function to run for it.
struct ENTRY
{
    const char* Name;
    ACTION_SCRIPT_FN Fn;
};

// Through void (*)(), the generic function pointer type, as the interpreter casts back to the signature.
template <typename F>
ACTION_SCRIPT_FN _Fn(F* f)
{
    // The cast drops the parameter list, so the compiler no longer checks it. A function has to
    // keep the signature that the interpreter casts back to, since a call through any other type
    // is undefined.
    return reinterpret_cast<ACTION_SCRIPT_FN>(reinterpret_cast<void (*)()>(f));
}

// Reads the same rows as VAPI_DEFINE but uses the name alone; the family and the waits are already
// built into the function. The trailing comma makes each row one element of the table.
#define VAPI_BIND(family, Name, ...) {VAPI_ENTRY(Name), _Fn(&VAPI::Name##Gen)},
// For the written list, whose rows hold nothing but a name. It binds the NameGen function too,
// which is why each of those needs one even where it merely forwards.
#define VAPI_BIND1(Name) {VAPI_ENTRY(Name), _Fn(&VAPI::Name##Gen)},

// The functions written out above, by name.
#define VAPI_WRITTEN(X)                                                                                                \
    X(ProfileExportCSV)                                                                                                \
    X(ProjectSetTraceTiming)                                                                                           \
    X(ProjectSetTraceFile)                                                                                             \
    X(UtilLogHex)                                                                                                      \
    X(TargetAddMemorySegment)                                                                                          \
    X(DebugSetResetMode)                                                                                               \
    X(DebugSetConnectMode)                                                                                             \
    X(EditColor)                                                                                                       \
    X(EditFont)                                                                                                        \
    X(EditRefreshRate)                                                                                                 \
    X(EditMemZone)                                                                                                     \
    X(EditSysVar)                                                                                                      \
    X(EditPreference)                                                                                                  \
    X(ProjectSetMBX)                                                                                                   \
    X(ProjectConfigSWO)                                                                                                \
    X(ProjectSetSWO)                                                                                                   \
    X(DebugStart)                                                                                                      \
    X(DebugConnect)                                                                                                    \
    X(DebugHalt)                                                                                                       \
    X(ExecReset)                                                                                                       \
    X(DebugReset)                                                                                                      \
    X(TraceSetPoint)                                                                                                   \
    X(BreakSetOnSrcEx)                                                                                                 \
    X(BreakSetType)                                                                                                    \
    X(BreakSetEx)                                                                                                      \
    X(BreakEdit)                                                                                                       \
    X(BreakSetCommandOnAddr)                                                                                           \
    X(BreakSetOnData)                                                                                                  \
    X(BreakClearOnData)                                                                                                \
    X(BreakEnableOnData)                                                                                               \
    X(BreakDisableOnData)                                                                                              \
    X(BreakSetOnSymbol)                                                                                                \
    X(BreakClearOnSymbol)                                                                                              \
    X(BreakEnableOnSymbol)                                                                                             \
    X(BreakDisableOnSymbol)                                                                                            \
    X(BreakEditOnData)                                                                                                 \
    X(BreakEditOnSymbol)                                                                                               \
    X(TargetSetReg)                                                                                                    \
    X(TargetGetReg)                                                                                                    \
    X(TargetFillMemory)                                                                                                \
    X(TargetLoadMemory)                                                                                                \
    X(TargetSaveMemory)                                                                                                \
    X(TargetReadU32)                                                                                                   \
    X(TargetReadU16)                                                                                                   \
    X(TargetReadU8)                                                                                                    \
    X(TargetWriteU8)                                                                                                   \
    X(TargetWriteU16)                                                                                                  \
    X(TargetWriteU32)                                                                                                  \
    X(TargetWriteU64)

// clang-format off
const ENTRY kEntries[] = {
    VAPI_GENERATED(VAPI_BIND)
    VAPI_WRITTEN(VAPI_BIND1)
    {"VAPI::TargetSetFPU", _Fn(&VAPI::TargetSetFPU)},
};
// clang-format on

} // namespace

int VAPI_BindEntries(bool replace)
{
    // Counts rows, not functions: one entry may serve several command rows, and an entry that no
    // row names adds whatever the bind call reports.
    int bound = 0;
    for (const ENTRY& e : kEntries) {
        if (!replace) {
            bool taken = false;
            // An entry counts as taken as soon as one row with its name has a function. It is then
            // skipped as a whole, so a handler that was bound earlier survives a later call
            // without replace.
            for (int id = 0; id < ACTION_COUNT && !taken; ++id) {
                const ACTION_ROW* row = ACTION_FindRow(id);
                // Names are compared as text, and rows without a script entry or without a
                // function are passed over before the comparison, which must not see a null
                // pointer.
                taken = row->sScriptEntry && row->pfnScript && std::strcmp(row->sScriptEntry, e.Name) == 0;
            }
            if (taken)
                continue;
        }
        // With replace set the search above is left out, and each entry of the table is bound
        // anew.
        bound += ACTION_BindScriptEntry(e.Name, e.Fn);
    }
    return bound;
}
