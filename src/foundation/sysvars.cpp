// The table of system variables and preferences and the functions that read and set them.
#include "foundation/sysvars.h"

#include "foundation/appsettings.h"
#include "foundation/printf.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "foundation/valtype.h"

#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

// Fills the third slot of the type records below with a function that returns 0.
int _Aux() { return 0; }

// Declared ahead because the type records below need these addresses, while the bodies use row
// data defined further down.
int _FrequencyToText(const SYSVAR_DESC* row, int, char* buffer, int size);
int _U64ToText(const SYSVAR_DESC* row, int, char* buffer, int size);

} // namespace

// Each record lists value-to-text, text-to-value, _Aux and type name, in that order. The name is
// more than a label: IsString and HasChoices decide by it. The text-to-value entry is the SysVars
// wrapper, which calls the VALTYPE parser and adds its own fallback.
const SYSVAR_TYPE SYSVAR_TYPE_SELECTION = {VALTYPE_SelectionToText, SysVars::SelectionFromText, _Aux,
                                           VALTYPE_GetSelectionTypeName};
const SYSVAR_TYPE SYSVAR_TYPE_UINT = {VALTYPE_UnsignedToText, SysVars::UnsignedFromText, _Aux,
                                      VALTYPE_GetUnsignedTypeName};
const SYSVAR_TYPE SYSVAR_TYPE_INT = {VALTYPE_SignedToText, SysVars::SignedFromText, _Aux, VALTYPE_GetSignedTypeName};
// Shares the unsigned type name with SYSVAR_TYPE_UINT, so the two differ only in how text is
// written and read.
const SYSVAR_TYPE SYSVAR_TYPE_FREQUENCY = {_FrequencyToText, SysVars::FrequencyFromText, _Aux,
                                           VALTYPE_GetUnsignedTypeName};
const SYSVAR_TYPE SYSVAR_TYPE_STRING = {VALTYPE_StringToText, VALTYPE_StringFromText, _Aux, VALTYPE_GetStringTypeName};
// The address of this record is what marks a row as 64 bits wide (see _IsU64). A copy of the
// record under another address would have its values cut to 32 bits.
const SYSVAR_TYPE SYSVAR_TYPE_U64 = {_U64ToText, SysVars::U64FromText, _Aux, VALTYPE_GetU64TypeName};

namespace {

// SYSVAR_ROW(id, type, default number, default text, system setting, description, key, choices)
#define SYSVAR_TABLE                                                                                                   \
    SYSVAR_ROW(VAR_ACCESS_WIDTH, SELECTION, 0, "", 1, "Default memory access width", "MemoryAccessWidth",              \
               "Automatic=0,1 Byte=1,2 Bytes=2,4 Bytes=4")                                                             \
    SYSVAR_ROW(VAR_ALLOW_BMA_EMULATION, SELECTION, 0, "", 1, "Allow background memory access emulation (halt mode)",   \
               "AllowEmulationOfBMA", "no=0,yes=1")                                                                    \
    SYSVAR_ROW(VAR_BREAK_AT_THIS_SYMBOL, STRING, 0, "main", 1, "Break at this symbol on debug session start",          \
               "BreakAtThisSymbol", "SysVarMin=0,SysVarMax=0xFFFFFFFF")                                                \
    SYSVAR_ROW(VAR_BREAKPOINT_TYPE, SELECTION, 0, "", 1, "Permitted breakpoint implementation type", "BreakpointType", \
               "Any=0,Hardware=1,Software=2")                                                                          \
    SYSVAR_ROW(VAR_CONNECT_MODE, SELECTION, 0, "", 0, "Connection mode", "ConnectMode",                                \
               "Download & Reset Program=0,Attach to Running Program=1,Attach & Halt Program=2")                       \
    SYSVAR_ROW(VAR_MEM_ZONE_RUNNING, STRING, 0, "Default", 1,                                                          \
               "Default memory zone accessed when the program is running", "MemZoneRunning",                           \
               "SysVarMin=0,SysVarMax=0xFFFFFFFF")                                                                     \
    SYSVAR_ROW(VAR_HSS_SPEED, SELECTION, 1000, "", 0, "Data graph sampling speed", "HSSSpeed",                         \
               "1 Hz=1,2 Hz=2,5 Hz=5,10 Hz=10,20 Hz=20,50 Hz=50,100 Hz=100,200 Hz=200,500 Hz=500,1 kHz=1000,2 "        \
               "kHz=2000,5 kHz=5000,10 kHz=10000,max=0")                                                               \
    SYSVAR_ROW(VAR_POWER_SAMPLING_SPEED, SELECTION, 10000, "", 0, "Power sampling speed", "Power sampling speed",      \
               "1 kHz=1000,2 kHz=2000,4 kHz=4000,5 kHz=5000,10 kHz=10000,12.5 kHz=12500,20 kHz=20000,25 "              \
               "kHz=25000,33.3 kHz=33333,50 kHz=50000,100 kHz=100000")                                                 \
    SYSVAR_ROW(VAR_RESET_MODE, SELECTION, 1, "", 0, "Reset mode", "ResetMode",                                         \
               "Reset & Halt=0,Reset & Break At Symbol=1,Reset & Run=2")                                               \
    SYSVAR_ROW(VAR_MBX_ENABLED, SELECTION, 0, "", 0, "Enable / Disable MBX", "MBXEnabled", "no=0,yes=1")               \
    SYSVAR_ROW(VAR_SEMIHOSTING_ENABLED, SELECTION, 0, "", 0, "Enable / Disable semihosting io", "SemihostingEnabled",  \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(VAR_SWO_CPU_SPEED, FREQUENCY, 0, "", 0, "SWO cpu frequency parameter", "SWOCpuSpeed",                   \
               "SysVarMin=0,SysVarMax=2000000000")                                                                     \
    SYSVAR_ROW(VAR_SWO_SPEED, FREQUENCY, 0, "", 0, "SWO data transmission speed", "SWOSpeed",                          \
               "SysVarMin=0,SysVarMax=2000000000")                                                                     \
    SYSVAR_ROW(VAR_TARGET_POWER_ON, SELECTION, 0, "", 1, "Vantle supplies power to the target", "TargetPowerOn",       \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(VAR_TIF_SPEED, SELECTION, 0, "", 0, "Target interface speed", "TIFSpeedHZ",                             \
               "Auto Speed=0,Adaptive Speed=0xFFFF,1 kHz=1000,2 kHz=2000,5 kHz=5000,10 kHz=10000,20 kHz=20000,50 "     \
               "kHz=50000,100 kHz=100000,200 kHz=200000,500 kHz=500000,1 MHz=1000000,2 MHz=2000000,3 MHz=3000000,4 "   \
               "MHz=4000000,5 MHz=5000000,8 MHz=8000000,10 MHz=10000000,12 MHz=12000000,15 MHz=15000000,20 "           \
               "MHz=20000000,25 MHz=25000000,50 MHz=50000000")                                                         \
    SYSVAR_ROW(VAR_TIF_SCAN_CHAIN_POS, SELECTION, 0, "", 0, "JTAG scan-chain position", "ScanChainPosition",           \
               "0=0,1=1,2=2,3=3,4=4,5=5,6=6,7=7")                                                                      \
    SYSVAR_ROW(VAR_TIF_SCAN_CHAIN_LEN, UINT, 0, "", 0, "JTAG scan-chain length", "ScanChainLength",                    \
               "SysVarMin=0,SysVarMax=1000000000")                                                                     \
    SYSVAR_ROW(VAR_TRACE_SOURCE, SELECTION, 0, "", 0, "Trace source", "TraceSource",                                   \
               "None=0,Trace Pins=1,Trace Buffer=2,SWO=3")                                                             \
    SYSVAR_ROW(VAR_TRACE_PORT_WIDTH, SELECTION, 4, "", 0, "Trace port width", "TracePortWidth",                        \
               "1 bit=1,2 bit=2,4 bit=4")                                                                              \
    SYSVAR_ROW(VAR_TRACE_OVERRIDE_TIMINGS, SELECTION, 0, "", 0, "Override trace timings", "TraceOverrideTimings",      \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(VAR_TRACE_PORT_DELAY_0, INT, 2000, "", 0, "Trace port data line 0 delay [ps]", "TracePortDelay0",       \
               "SysVarMin=-100000,SysVarMax=100000")                                                                   \
    SYSVAR_ROW(VAR_TRACE_PORT_DELAY_1, INT, 2000, "", 0, "Trace port data line 1 delay [ps]", "TracePortDelay1",       \
               "SysVarMin=-100000,SysVarMax=100000")                                                                   \
    SYSVAR_ROW(VAR_TRACE_PORT_DELAY_2, INT, 2000, "", 0, "Trace port data line 2 delay [ps]", "TracePortDelay2",       \
               "SysVarMin=-100000,SysVarMax=100000")                                                                   \
    SYSVAR_ROW(VAR_TRACE_PORT_DELAY_3, INT, 2000, "", 0, "Trace port data line 3 delay [ps]", "TracePortDelay3",       \
               "SysVarMin=-100000,SysVarMax=100000")                                                                   \
    SYSVAR_ROW(VAR_TRACE_INIT_ON_ATTACH, SELECTION, 1, "", 0, "Explicitly initialize trace cache on program attach",   \
               "TraceInitOnAttach", "no=0,yes=1")                                                                      \
    SYSVAR_ROW(VAR_TRACE_CORE_CLOCK, U64, 100000000ull, "", 0, "CPU Clock [Hz]", "TraceCoreClock",                     \
               "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF")                                                             \
    SYSVAR_ROW(VAR_TRACE_TIMESTAMPS_ENABLED, SELECTION, 1, "", 0, "Enable / Disable ITM timestamps",                   \
               "TraceTimeStampsEnabled", "no=0,yes=1")                                                                 \
    SYSVAR_ROW(VAR_TRACE_MAX_INST_CNT, U64, 10000000ull, "", 0, "Maximum number of traced instructions",               \
               "TraceMaxInstCnt", "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF")                                          \
    SYSVAR_ROW(VAR_TRACE_FILE_ENABLED, SELECTION, 0, "", 0, "Enable / Disable trace file", "TraceFileEnabled",         \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(VAR_TRACE_FILE_PATH, STRING, 0, "", 0, "Trace file path", "TraceFilePath",                              \
               "SysVarMin=0,SysVarMax=0xFFFFFFFF")                                                                     \
    SYSVAR_ROW(VAR_TRACE_FILE_MAX_SIZE, U64, 4000000000ull, "", 0, "Maximum trace file size (bytes)",                  \
               "TraceFileMaxSize", "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF")                                         \
    SYSVAR_ROW(VAR_TRACE_FILE_KEEP_START, SELECTION, 1, "", 0, "Stop recording when file size reached",                \
               "TraceFileKeepStart", "no=0,yes=1")                                                                     \
    SYSVAR_ROW(VAR_VERIFY_DOWNLOAD, SELECTION, 1, "", 1, "Verify download of program images", "VerifyDownload",        \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_BIN_BLOCK_SEPARATOR, SELECTION, 1, "", 0, "Binary block separator", "Binary block separator",      \
               "None=0,Half Space=1,Space=2,Comma=3,Colon=4")                                                          \
    SYSVAR_ROW(PREF_CG_GROUP_BY_ROOT_FUNCS, SELECTION, 1, "", 0, "Group by root functions", "Group by root functions", \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_CALLSTACK_LAYOUT, SELECTION, 0, "", 0, "Callstack Layout", "Callstack Layout",                     \
               "Current Frame at Top=0,Current Frame at Bottom=1")                                                     \
    SYSVAR_ROW(PREF_CALLSTACK_DEPTH_LIMIT, UINT, 50, "", 0, "Callstack Depth Limit", "Callstack Depth Limit",          \
               "SysVarMin=0,SysVarMax=100000")                                                                         \
    SYSVAR_ROW(PREF_CALLSTACK_PARAM_NAMES, SELECTION, 0, "", 0, "Show Parameter Names", "Show Parameter Names",        \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_CALLSTACK_PARAM_VALUES, SELECTION, 0, "", 0, "Show Parameter Values", "Show Parameter Values",     \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_CALLSTACK_PARAM_TYPES, SELECTION, 0, "", 0, "Show Parameter Types", "Show Parameter Types",        \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_DEC_BLOCK_SEPARATOR, SELECTION, 1, "", 0, "Decimal block separator", "Decimal block separator",    \
               "None=0,Half Space=1,Space=2,Comma=3,Colon=4")                                                          \
    SYSVAR_ROW(PREF_DIALOG_SHOW_DNSA, SELECTION, 1, "", 0, "Show dialog option \"do not show again\"",                 \
               "Show dialog option \"do not show again\"", "no=0,yes=1")                                               \
    SYSVAR_ROW(PREF_DATA_GRAPH_DATA_LIMIT, U64, 16000ull, "", 0, "Data graph window data limit (KB)",                  \
               "Data limit (KB)", "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF")                                          \
    SYSVAR_ROW(PREF_FILTER_BARS_DISABLED, SELECTION, 0, "", 0, "Globally hide filter bars",                            \
               "Globally hide filter bars", "no=0,yes=1")                                                              \
    SYSVAR_ROW(PREF_HEX_BLOCK_SEPARATOR, SELECTION, 1, "", 0, "Hexadecimal block separator",                           \
               "Hexadecimal block separator", "None=0,Half Space=1,Space=2,Comma=3,Colon=4")                           \
    SYSVAR_ROW(PREF_INDENT_INLINE_ASSEMBLY, SELECTION, 1, "", 0, "Indent inline assembly code",                        \
               "Indent inline assembly code", "no=0,yes=1")                                                            \
    SYSVAR_ROW(PREF_LINE_NUMBER_FREQ, SELECTION, 2, "", 0, "Line number frequency", "Line number frequency",           \
               "Off=0,Current Line=1,All Lines=2,Every 5 Lines=3,Every 10 Lines=4")                                    \
    SYSVAR_ROW(PREF_LOCK_HEADER_BAR, SELECTION, 1, "", 0, "Lock header bar", "Lock header bar", "no=0,yes=1")          \
    SYSVAR_ROW(PREF_MAX_SYMBOL_MEMBERS, UINT, 512, "", 0, "Symbol member count display limit",                         \
               "Symbol member count display limit", "SysVarMin=0,SysVarMax=100000")                                    \
    SYSVAR_ROW(PREF_MAX_POWER_SAMPLES, U64, 10000000ull, "", 0, "Maximum sample count", "Maximum sample count",        \
               "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF")                                                             \
    SYSVAR_ROW(PREF_PREFIX_FUNC_CLASS_NAMES, SELECTION, 1, "", 0, "Prefix class names to C++ member functions",        \
               "Prefix class names to C++ member functions", "no=0,yes=1")                                             \
    SYSVAR_ROW(PREF_RESET_DIALOG_DNSA, SELECTION, 0, "", 0, "Reset all dialog options \"do not show again\"",          \
               "Reset all dialog options \"do not show again\"", "no=0,yes=1")                                         \
    SYSVAR_ROW(PREF_RESTRICT_SRC_EDIT, SELECTION, 0, "", 0, "Document editing restriction",                            \
               "Document editing restriction", "no restriction=0,not while debugging=1,never allow editing=2")         \
    SYSVAR_ROW(PREF_RESIZE_COL_ON_EXPAND, SELECTION, 0, "", 0, "Resize column when item is expanded",                  \
               "Resize column when item is expanded", "no=0,yes=1")                                                    \
    SYSVAR_ROW(PREF_RESIZE_COL_ON_COLLAPSE, SELECTION, 0, "", 0, "Resize column when item is collapsed",               \
               "Resize column when item is collapsed", "no=0,yes=1")                                                   \
    SYSVAR_ROW(PREF_SHOW_ASM_SOURCE, SELECTION, 1, "", 0, "Show source code in disassembly", "Show source",            \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_SHOW_ASM_LABELS, SELECTION, 1, "", 0, "Show labels in disassembly", "Show labels", "no=0,yes=1")   \
    SYSVAR_ROW(PREF_SHOW_EXP_IDNICATORS, SELECTION, 1, "", 0, "Show expansion indicators",                             \
               "Show expansion indicators", "no=0,yes=1")                                                              \
    SYSVAR_ROW(PREF_SHOW_BP_BAR_SRC, SELECTION, 1, "", 0, "Show breakpoint bar in source viewer",                      \
               "Show breakpoint bar", "no=0,yes=1")                                                                    \
    SYSVAR_ROW(PREF_SHOW_BP_BAR_ASM, SELECTION, 1, "", 0, "Show breakpoint bar in disassembly window",                 \
               "Show breakpoint bar", "no=0,yes=1")                                                                    \
    SYSVAR_ROW(PREF_SHOW_EXEC_COUNTERS_SRC, SELECTION, 0, "", 0, "Show code profile in source viewer",                 \
               "Show execution counters", "no=0,yes=1")                                                                \
    SYSVAR_ROW(PREF_SHOW_EXEC_COUNTERS_ASM, SELECTION, 0, "", 0, "Show code profile in disassembly window",            \
               "Show execution counters", "no=0,yes=1")                                                                \
    SYSVAR_ROW(PREF_SHOW_SYMBOL_ICONS, SELECTION, 0, "", 0, "Show symbol icons", "Show symbol icons", "no=0,yes=1")    \
    SYSVAR_ROW(PREF_SHOW_PROGBAR_WHILE_RUNNING, SELECTION, 0, "", 0, "Show progress bar while running",                \
               "Show progress bar while running", "no=0,yes=1")                                                        \
    SYSVAR_ROW(PREF_SHOW_PROJECT_WARNINGS_DIALOG, SELECTION, 1, "", 0,                                                 \
               "Show a popup dialog when project settings are erroneous",                                              \
               "Show a popup dialog when project settings are erroneous", "no=0,yes=1")                                \
    SYSVAR_ROW(PREF_SHOW_CHAR_TEXT, SELECTION, 1, "", 0, "Show text value for type (u)char",                           \
               "Show text value for type (u)char", "no=0,yes=1")                                                       \
    SYSVAR_ROW(PREF_SHOW_SHORT_TEXT, SELECTION, 0, "", 0, "Show text value for type (u)short",                         \
               "Show text value for type (u)short", "no=0,yes=1")                                                      \
    SYSVAR_ROW(PREF_SHOW_INT_TEXT, SELECTION, 0, "", 0, "Show text value for type (u)int",                             \
               "Show text value for type (u)int", "no=0,yes=1")                                                        \
    SYSVAR_ROW(PREF_SHOW_CHAR_PTR_TEXT, SELECTION, 1, "", 0, "Show text value for type (u)char*",                      \
               "Show text value for type (u)char*", "no=0,yes=1")                                                      \
    SYSVAR_ROW(PREF_SHOW_SHORT_PTR_TEXT, SELECTION, 0, "", 0, "Show text value for type (u)short*",                    \
               "Show text value for type (u)short*", "no=0,yes=1")                                                     \
    SYSVAR_ROW(PREF_SHOW_INT_PTR_TEXT, SELECTION, 0, "", 0, "Show text value for type (u)int*",                        \
               "Show text value for type (u)int*", "no=0,yes=1")                                                       \
    SYSVAR_ROW(PREF_SHOW_TOOLTIPS, SELECTION, 1, "", 0, "Show tooltips", "Show tooltips", "no=0,yes=1")                \
    SYSVAR_ROW(PREF_SHOW_TIMESTAMPS_CONSOLE, SELECTION, 0, "", 0, "Show timestamps in console window",                 \
               "Show timestamps", "no=0,yes=1")                                                                        \
    SYSVAR_ROW(PREF_SHOW_ENCODINGS_ASM, SELECTION, 0, "", 0, "Show instruction encodings in disassembly window",       \
               "Show instruction encodings", "no=0,yes=1")                                                             \
    SYSVAR_ROW(PREF_SHOW_ENCODINGS_ITRACE, SELECTION, 0, "", 0,                                                        \
               "Show instruction encodings in instruction trace window", "Show instruction encodings", "no=0,yes=1")   \
    SYSVAR_ROW(PREF_SHOW_ENCODINGS_SRC, SELECTION, 0, "", 0, "Show instruction encodings in source viewer",            \
               "Show instruction encodings", "no=0,yes=1")                                                             \
    SYSVAR_ROW(PREF_START_WITH_MOST_RECENT_PROJ, SELECTION, 0, "", 0, "Open the most recent poject on startup",        \
               "Open the most recent project on startup", "no=0,yes=1")                                                \
    SYSVAR_ROW(PREF_SESSION_SAVE_FLAGS, UINT, 0, "", 0, "Session information not to be saved",                         \
               "Session information not to be safed", "SysVarMin=0,SysVarMax=0xFFFFFFFF")                              \
    SYSVAR_ROW(PREF_TAB_SPACING, SELECTION, 2, "", 0, "Source viewer tab spacing", "Tab spacing",                      \
               "0=0,1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8")                                                                  \
    SYSVAR_ROW(PREF_TERMINAL_EOL_FORMAT, SELECTION, 1, "", 0, "Terminal window newline input termination format",      \
               "Newline input termination format",                                                                     \
               "Windows format (CR+LF)=0,Unix format (LF)=1,Mac format (CR)=2,None=3")                                 \
    SYSVAR_ROW(PREF_TERMINAL_ECHO_INPUT, SELECTION, 0, "", 0, "Terminal window echo input", "Echo input",              \
               "no=0,yes=1")                                                                                           \
    SYSVAR_ROW(PREF_TERMINAL_ZERO_TERM_INPUT, SELECTION, 0, "", 0, "Terminal zero terminate input",                    \
               "Zero-terminate input", "no=0,yes=1")                                                                   \
    SYSVAR_ROW(PREF_TERMINAL_CLEAR_ON_RESET, SELECTION, 0, "", 0, "Clear window when program is reset",                \
               "Clear on reset", "no=0,yes=1")                                                                         \
    SYSVAR_ROW(PREF_TERMINAL_NO_CONTROL_CHARS, SELECTION, 1, "", 0, "Suppress control characters in terminal window",  \
               "Supress control characters", "no=0,yes=1")                                                             \
    SYSVAR_ROW(PREF_TERMINAL_DATA_LIMIT, UINT, 10000, "", 0, "Terminal window data limit (KB)", "Data limit (KB)",     \
               "SysVarMin=0,SysVarMax=0xFFFFFFFF")                                                                     \
    SYSVAR_ROW(PREF_TIMESTAMP_FORMAT, SELECTION, 3, "", 0, "Timestamps/Timescale", "Timestamps/Timescale",             \
               "Off=0,Instruction Count=1,Cycles=2,Time=3")                                                            \
    SYSVAR_ROW(PREF_TIMELINE_TOOLTIPS, SELECTION, 7, "", 0, "Tooltips", "Tooltips",                                    \
               "None=0,Only Sample Cursor=1,Only Hover Cursor=2,Sample + Hover Cursor=3,Only Reference "               \
               "Cursor=4,Sample + Reference Cursor=5,Hover + Reference Cursor=6,All=7")                                \
    SYSVAR_ROW(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT, UINT, 60000, "", 0, "Execution Time Limit (ms)",                      \
               "Execution Time Limit (ms)", "SysVarMin=0,SysVarMax=0xFFFFFFFF")

// First of several expansions of SYSVAR_TABLE. Each one redefines SYSVAR_ROW to pick the columns
// it needs, so ids, defaults, saved values and descriptors come from the same rows in the same
// order.
#define SYSVAR_ROW(id, type, num, text, sys, desc, key, choices) id,
constexpr int _aRowIds[] = {SYSVAR_TABLE};
#undef SYSVAR_ROW

// Evaluated at compile time. The arrays are indexed by SYSVAR_ID, so a row out of place would give
// one variable another one's default, type and choices.
constexpr bool _RowsInOrder()
{
    for (int i = 0; i < int(sizeof(_aRowIds) / sizeof(_aRowIds[0])); i++) {
        // Swapping two neighbouring rows i and i+1 makes entry i hold i+1, which stops the build.
        if (_aRowIds[i] != i) {
            return false;
        }
    }
    // The loop cannot notice rows missing at the end of the table, because the remaining ones
    // still match their index; comparing the count with SYSVAR_COUNT does.
    return sizeof(_aRowIds) / sizeof(_aRowIds[0]) == SYSVAR_COUNT;
}
static_assert(_RowsInOrder(), "the rows must follow the order of SYSVAR_ID");

// The three value blocks: defaults (never written), saved values (start as the defaults) and current
// values (start as zero until ResetAll).
#define SYSVAR_ROW(id, type, num, text, sys, desc, key, choices) SYSVAR_SLOT{num, text},
// Takes the number and the text column of each row. A string row uses the text and has 0 as its
// number; the other types use the number and have an empty text.
const SYSVAR_SLOT _aDefault[SYSVAR_COUNT] = {SYSVAR_TABLE};
SYSVAR_SLOT _aSaved[SYSVAR_COUNT] = {SYSVAR_TABLE};
#undef SYSVAR_ROW
SYSVAR_SLOT _aValue[SYSVAR_COUNT] = {};

// Rows 14-16 keep their value in the device's configuration.
constexpr bool _IsDeviceRow(int index) { return index >= VAR_TIF_SPEED && index <= VAR_TIF_SCAN_CHAIN_LEN; }

// #id turns the enumerator into the row's name, so renaming an id also renames the variable for
// scripts and for the stored preferences. Device rows start with a null value pointer and count as
// having no value slot until ResetAll binds them.
#define SYSVAR_ROW(id, type, num, text, sys, desc, key, choices)                                                       \
    SYSVAR_DESC{#id,                                                                                                   \
                desc,                                                                                                  \
                &SYSVAR_TYPE_##type,                                                                                   \
                _IsDeviceRow(id) ? nullptr : &_aValue[id],                                                             \
                &_aDefault[id],                                                                                        \
                &_aSaved[id],                                                                                          \
                sys,                                                                                                   \
                key,                                                                                                   \
                choices},
// Not const, because ResetAll sets and clears the value pointers of the three device rows.
SYSVAR_DESC _aRows[SYSVAR_COUNT] = {SYSVAR_TABLE};
#undef SYSVAR_ROW

// Old preference names and their current names.
const char* const _aPrefAlias[][2] = {
    {"PREF_SHOW_EXPANSION_BAR", "PREF_SHOW_EXP_IDNICATORS"},
    {"PREF_SHOW_SIDEBAR_SRC", "PREF_SHOW_BP_BAR_SRC"},
    {"PREF_SHOW_SIDEBAR_ASM", "PREF_SHOW_BP_BAR_ASM"},
    {"PREF_SHOW_CODE_PROFILE_SRC", "PREF_SHOW_EXEC_COUNTERS_SRC"},
    {"PREF_SHOW_CODE_PROFILE_ASM", "PREF_SHOW_EXEC_COUNTERS_ASM"},
    {"PREF_PREPEND_FUNC_CLASS_NAMES", "PREF_PREFIX_FUNC_CLASS_NAMES"},
};

// The settings path shared by SavePreferences and LoadPreferences. Changing it makes values stored
// under the old path unreachable.
const QStringList _PrefGroups()
{
    return {QStringLiteral("AppData"), QStringLiteral("Preferences"), QStringLiteral("Preferences")};
}

// Guards the value and saved blocks, the binding of rows 14-16 and the changed set: the device thread
// reads values while the GUI thread sets them.
std::mutex _Lock;
// Indexes of rows written since the last ResetAll. It records the act of writing, not a
// difference: setting a row to the value it already has still adds it.
QSet<int> _Changed;
// Set together with the value pointers of the device rows in one locked step of ResetAll, so a
// bound row goes with a device. Users copy the pointer under _Lock and call the device after
// releasing it.
CSysVarDevice* _pDevice = nullptr;
// Installed by SetDeviceGetter and called by ResetAll, before that takes _Lock.
CSysVarDevice* (*_pfGetDevice)() = nullptr;
void (*_pfOnChanged)(int) = nullptr;

// Decides by the address of the type record. Rows for which this is false are cut to 32 bits
// wherever they are stored or read.
bool _IsU64(const SYSVAR_DESC* row) { return row->pType == &SYSVAR_TYPE_U64; }

// The device parameter behind a row of the table, or -1. Copies of rows (see GetValueText) have none.
int _DeviceParam(const SYSVAR_DESC* row)
{
    // Row 14 gives parameter 0, row 15 gives 1 and row 16 gives 2, so the order of
    // CSysVarDevice::PARAM has to follow these rows. An index of -1 lies outside the device range
    // and gives -1 too.
    const int index = SysVars::GetIndex(row);
    return _IsDeviceRow(index) ? index - VAR_TIF_SPEED : -1;
}

// Takes _Lock itself, so it must be called without holding it.
void _MarkChanged(const SYSVAR_DESC* row)
{
    const int index = SysVars::GetIndex(row);
    if (index < 0) {
        return; // not a row of the table
    }
    std::lock_guard<std::mutex> guard(_Lock);
    _Changed.insert(index);
}

// Called without _Lock, because a listener will typically read the new value through GetValue,
// which takes the lock again. A negative index is dropped, so the "everything changed" call with
// -1 is made directly by ResetAll.
void _NotifyChanged(int index)
{
    if (_pfOnChanged != nullptr && index >= 0) {
        _pfOnChanged(index);
    }
}

// A row without a type or without a name function gives false. The comparison ignores case.
bool _TypeNameIs(const SYSVAR_DESC* row, const char* name)
{
    if (row == nullptr || row->pType == nullptr || row->pType->pfGetTypeName == nullptr) {
        return false;
    }
    const char* typeName = row->pType->pfGetTypeName();
    return typeName != nullptr && qstricmp(typeName, name) == 0;
}

// Signed 64-bit integer with automatic base (0x hexadecimal, leading 0 octal, else decimal).
I64 _ToI64(const QString& text, bool* ok) { return text.toLongLong(ok, 0); }

// Linear scan over the table; the caller chooses whether case matters.
int _FindByName(const QString& text, Qt::CaseSensitivity cs)
{
    for (int i = 0; i < SYSVAR_COUNT; i++) {
        if (text.compare(QLatin1String(_aRows[i].sName), cs) == 0) {
            return i;
        }
    }
    return -1;
}

// Accepts a row index written as text: "14" and "0x0E" both give 14. Numbers outside the table
// give -1, so the callers go on to try the text as a name.
int _FindByNumber(const QString& text)
{
    bool ok = false;
    const I64 n = _ToI64(text, &ok);
    return ok && n >= 0 && n < SYSVAR_COUNT ? int(n) : -1;
}

// Writes 0 as "Automatic" and 4000000 as "4 MHz". Returns -1 for a missing buffer or a row without
// a value slot, such as a device row before it is bound.
int _FrequencyToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || !SysVars::HasValueSlot(row)) {
        return -1;
    }
    // GetSpeedText returns either a literal or this thread's buffer, so the text is copied out at
    // once.
    PRINTF_SNPrintf(buffer, size, "%s", ScriptConst::GetSpeedText(int(U32(SysVars::GetValue(row))), true));
    return 0;
}

// Writes the whole 64-bit value in decimal. Works for the row copies of GetValueText as well,
// since these carry a value pointer of their own.
int _U64ToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || !SysVars::HasValueSlot(row)) {
        return -1;
    }
    PRINTF_SNPrintf(buffer, size, "%llu", SysVars::GetValue(row));
    return 0;
}

// A preference as stored: a number or its text. Gives its 64-bit pattern and whether it was negative;
// false for a value that is no number.
bool _ReadStoredNumber(const QVariant& v, U64* bits, bool* negative)
{
    bool ok = false;
    const int type = v.metaType().id();
    // A settings store may hand numbers back as text, so text is parsed here in base 10; "0x10"
    // counts as no number.
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const QString text = v.toString().trimmed();
        // The signed reading goes first to catch a minus sign. "-1" and "18446744073709551615"
        // give the same 64 bits, but the second one overflows here, is read as unsigned below and
        // keeps the negative flag false.
        const I64 n = text.toLongLong(&ok);
        if (ok) {
            *bits = U64(n);
            *negative = n < 0;
            return true;
        }
        *bits = text.toULongLong(&ok);
        *negative = false;
        return ok;
    }
    // Unsigned types skip the signed path, where a value of 2^63 or more would be taken for a
    // negative one.
    if (type == QMetaType::ULongLong || type == QMetaType::UInt) {
        *bits = v.toULongLong(&ok);
        *negative = false;
        return ok;
    }
    // The remaining types, such as the int that SavePreferences writes for 32-bit preferences, go
    // through the signed conversion.
    const I64 n = v.toLongLong(&ok);
    *bits = U64(n);
    *negative = n < 0;
    return ok;
}

} // namespace

namespace SysVars {

const SYSVAR_DESC* GetRow(int index) { return index >= 0 && index < SYSVAR_COUNT ? &_aRows[index] : nullptr; }

// The index is tried before the name, so "14" and "var_tif_speed" lead to the same row. Old
// preference names are not followed here; GetIndexByName does that.
const SYSVAR_DESC* Find(const QString& text)
{
    int index = _FindByNumber(text);
    if (index < 0) {
        index = _FindByName(text, Qt::CaseInsensitive);
    }
    return GetRow(index);
}

// Tries the text as an index, then as a current name, then as an old preference name.
int GetIndexByName(const QString& text, bool caseSensitive)
{
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    int index = _FindByNumber(text);
    if (index < 0) {
        index = _FindByName(text, cs);
    }
    if (index < 0) {
        // Old names are compared exactly by GetPrefAlias, even when caseSensitive is false; the
        // flag applies only to the current names.
        const QString current = GetPrefAlias(text);
        if (!current.isEmpty()) {
            index = _FindByName(current, cs);
        }
    }
    return index;
}

// Leads from the old name to the current one and not back, unlike ScriptConst::GetAlias. An empty
// result means the name is no old one.
QString GetPrefAlias(const QString& name)
{
    for (const auto& pair : _aPrefAlias) {
        if (name == QLatin1String(pair[0])) {
            return QString::fromLatin1(pair[1]);
        }
    }
    return QString();
}

// Tells table rows from copies by their address. A copy such as the one GetValueText makes gives
// -1, and so is neither marked as changed nor treated as a device row.
int GetIndex(const SYSVAR_DESC* row)
{
    // std::less gives a defined order even for pointers into different objects, which the plain <
    // operator does not promise. The subtraction at the end is valid only once the row is known to
    // lie inside the array.
    const std::less<const SYSVAR_DESC*> before;
    if (row == nullptr || before(row, &_aRows[0]) || !before(row, &_aRows[0] + SYSVAR_COUNT)) {
        return -1;
    }
    return int(row - &_aRows[0]);
}

bool IsString(const SYSVAR_DESC* row) { return _TypeNameIs(row, "string"); }

// Tells a list of choices from a pair of limits, since both are kept in sChoices.
bool HasChoices(const SYSVAR_DESC* row)
{
    if (row == nullptr) {
        return false;
    }
    // Without a type the text itself decides: one that mentions SysVarMin or SysVarMax holds
    // limits, not choices.
    if (row->pType == nullptr) {
        return row->sChoices != nullptr && std::strstr(row->sChoices, "SysVarMin") == nullptr &&
               std::strstr(row->sChoices, "SysVarMax") == nullptr;
    }
    return _TypeNameIs(row, "string selection");
}

// False for the three device rows while no device is bound. The lock is needed because ResetAll
// rewrites the value pointers, perhaps on another thread.
bool HasValueSlot(const SYSVAR_DESC* row)
{
    if (row == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(_Lock);
    return row->pValue != nullptr;
}

// Reads ordinary rows from their slot and device rows from the device. A null or unbound row gives
// 0, so a caller that must tell this from a real 0 asks HasValueSlot first.
U64 GetValue(const SYSVAR_DESC* row)
{
    if (row == nullptr) {
        return 0;
    }
    const int param = _DeviceParam(row);
    CSysVarDevice* device;
    {
        std::lock_guard<std::mutex> guard(_Lock);
        if (row->pValue == nullptr) {
            return 0;
        }
        if (param < 0) {
            // A 32-bit row comes back without sign extension: a trace delay of -100000 reads as
            // 4294867296. Callers that need the signed number convert through I32.
            return _IsU64(row) ? row->pValue->Value : U64(U32(row->pValue->Value));
        }
        // Only the pointer is fetched under the lock. The device call follows after the release,
        // so a slow device does not hold up other threads and may itself use these functions.
        device = _pDevice;
    }
    return device ? device->GetConfigParam(CSysVarDevice::PARAM(param)) : 0;
}

// An index outside the table gives 0 through the null row.
U64 GetValueByIndex(int index) { return GetValue(GetRow(index)); }

// The bare write: it neither marks the row as changed nor informs the listener. SetValue adds
// both, while ResetToDefault and U64FromText do their own marking.
int StoreValue(const SYSVAR_DESC* row, U64 value, bool alsoSaved)
{
    if (row == nullptr) {
        return -1;
    }
    const int param = _DeviceParam(row);
    // Cutting happens once here, so that current value, saved value and device get the same
    // number. For a 32-bit row 0x100000001 is stored as 1.
    const U64 v = _IsU64(row) ? value : U64(U32(value));
    CSysVarDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(_Lock);
        if (row->pValue == nullptr) {
            return -1;
        }
        // A device row leaves its slot untouched, because the slot serves only as the sign that
        // the row is bound.
        if (param < 0) {
            row->pValue->Value = v;
        } else {
            device = _pDevice;
        }
        // Device rows keep their saved value here too, in the saved block. Row copies have a null
        // pSaved and skip this.
        if (alsoSaved && row->pSaved != nullptr) {
            row->pSaved->Value = v;
        }
    }
    // Made after _Lock is released, as in GetValue. The parameter is 32 bits wide, which fits
    // because none of the device rows has the 64-bit type.
    if (device != nullptr) {
        device->SetConfigParam(CSysVarDevice::PARAM(param), U32(v));
    }
    return 0;
}

// Writes the text without marking or informing anyone. The text must not point into the row's own
// slots, as they are cleared before the copy is made.
int StoreText(const SYSVAR_DESC* row, const char* text, bool alsoSaved)
{
    if (row == nullptr || text == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(_Lock);
    if (row->pValue == nullptr) {
        return -1;
    }
    // Clearing first leaves nothing of a longer old text behind the new one.
    std::memset(row->pValue->acText, 0, sizeof(row->pValue->acText));
    // The text is passed as an argument to "%s", so percent signs in a path or symbol are copied
    // as they are.
    PRINTF_SNPrintf(row->pValue->acText, I32(sizeof(row->pValue->acText)), "%s", text);
    if (alsoSaved && row->pSaved != nullptr) {
        std::memset(row->pSaved->acText, 0, sizeof(row->pSaved->acText));
        PRINTF_SNPrintf(row->pSaved->acText, I32(sizeof(row->pSaved->acText)), "%s", text);
    }
    return 0;
}

// Returns a copy made under the lock, so the caller can keep it while another thread stores a new
// text.
QByteArray GetTextValue(const SYSVAR_DESC* row)
{
    if (row == nullptr) {
        return QByteArray();
    }
    std::lock_guard<std::mutex> guard(_Lock);
    if (row->pValue == nullptr) {
        return QByteArray();
    }
    const char* text = row->pValue->acText;
    // strnlen keeps the length inside the slot even if the text fills it completely.
    return QByteArray(text, int(strnlen(text, sizeof(row->pValue->acText))));
}

// Stores, then marks, then informs, so a listener that reads the row back gets the new value.
// String rows are refused, as is a device row that is not bound, and then nothing is marked or
// reported.
int SetValue(const SYSVAR_DESC* row, U64 value, bool alsoSaved)
{
    if (row == nullptr || IsString(row) || StoreValue(row, value, alsoSaved) != 0) {
        return -1;
    }
    _MarkChanged(row);
    _NotifyChanged(GetIndex(row));
    return 0;
}

// Leaves parsing and storing to the row's type and informs the listener only on success.
int SetValueFromText(const SYSVAR_DESC* row, const char* text, bool alsoSaved)
{
    if (row == nullptr || row->pType == nullptr || row->pType->pfTextToValue == nullptr || text == nullptr) {
        return -1;
    }
    // Marked before the text is parsed, so IsChanged is true afterwards even when the text is
    // refused.
    _MarkChanged(row);
    const int r = row->pType->pfTextToValue(row, alsoSaved ? 1 : 0, text);
    if (r == 0) {
        // When SelectionFromText falls back to SetValue, that call has already informed the
        // listener, so one text can cause two calls for the same row.
        _NotifyChanged(GetIndex(row));
    }
    return r;
}

// U64(-1) asks for the row's current value; another value is formatted as if the row held it.
// String rows ignore the argument and show their current text.
QString GetValueText(const SYSVAR_DESC* row, U64 value)
{
    if (row == nullptr || row->pType == nullptr || row->pType->pfValueToText == nullptr) {
        return QString();
    }
    // A given value is formatted on a copy of the row, so the device thread never sees it as the
    // current value.
    SYSVAR_DESC copy;
    SYSVAR_SLOT slot = {};
    const SYSVAR_DESC* shown = row;
    if (value != U64(-1) && !IsString(row)) {
        copy = *row;
        // Cut in the same way as StoreValue does it, so the text matches what would be shown once
        // the value is stored.
        slot.Value = _IsU64(row) ? value : U64(U32(value));
        // Since the copy lies outside the table, GetValue finds no device parameter for it and
        // reads this slot. A given value can thus be shown for a device row even while no device
        // is bound.
        copy.pValue = &slot;
        // With a null saved pointer nothing done with the copy can reach the row's saved value.
        copy.pSaved = nullptr;
        shown = &copy;
    } else if (!HasValueSlot(row)) {
        return QString();
    }
    // Zeroed, so the text is terminated even if a formatter writes nothing.
    char buffer[SYSVAR_TEXT_SIZE] = {};
    if (row->pType->pfValueToText(shown, 0, buffer, sizeof(buffer)) != 0) {
        // Not among the choices or outside the limits: an interface speed such as 6 MHz.
        return QString::fromLatin1(ScriptConst::GetSpeedText(int(U32(GetValue(shown))), true));
    }
    return QString::fromLatin1(buffer);
}

QString GetValueTextByIndex(int index, U64 value)
{
    const SYSVAR_DESC* row = GetRow(index);
    return row ? GetValueText(row, value) : QString();
}

// Cut like GetValue, so that the two can be compared directly. An unbound device row gives 0, not
// its table default.
U64 GetDefaultValue(const SYSVAR_DESC* row)
{
    if (!HasValueSlot(row) || row->pDefault == nullptr) {
        return 0;
    }
    return _IsU64(row) ? row->pDefault->Value : U64(U32(row->pDefault->Value));
}

// Compares the contents, unlike IsChanged: a row set back to its default is no longer non-default
// but stays marked as changed. An unbound device row counts as default.
bool IsNonDefault(const SYSVAR_DESC* row)
{
    if (!HasValueSlot(row) || row->pDefault == nullptr) {
        return false;
    }
    if (IsString(row)) {
        // Strings are compared by their bytes, so case matters.
        return GetTextValue(row) != QByteArray(row->pDefault->acText);
    }
    return GetValue(row) != GetDefaultValue(row);
}

bool IsChanged(const SYSVAR_DESC* row)
{
    // Null and row copies give -1, which _MarkChanged does not insert, so they count as unchanged.
    const int index = GetIndex(row);
    std::lock_guard<std::mutex> guard(_Lock);
    return _Changed.contains(index);
}

// Resets the current value only; the saved one stays, so SavePreferences goes on writing the
// earlier saved value.
void ResetToDefault(int index)
{
    const SYSVAR_DESC* row = GetRow(index);
    if (row == nullptr) {
        return;
    }
    if (IsString(row)) {
        // This branch does not mark the row, so a string row keeps the changed state it had
        // before.
        StoreText(row, row->pDefault->acText, false);
    } else {
        // Fails for a device row without a device; the listener then hears nothing, as nothing was
        // set.
        if (StoreValue(row, row->pDefault->Value, false) != 0) {
            return;
        }
        // A reset counts as a write like any other, so it adds the mark and does not clear it.
        _MarkChanged(row);
    }
    _NotifyChanged(index);
}

// Brings the whole table to its starting state and binds or unbinds the device rows. It overwrites
// the saved values too, so LoadPreferences has to run after it; called the other way round, the
// loaded preferences are lost.
void ResetAll()
{
    // The getter is foreign code that may call back into these functions, so it runs before _Lock
    // is taken.
    CSysVarDevice* device = _pfGetDevice ? _pfGetDevice() : nullptr;
    {
        // Binding, values and changed marks switch under one lock, so another thread does not see
        // new values with an old binding.
        std::lock_guard<std::mutex> guard(_Lock);
        _pDevice = device;
        for (int i = VAR_TIF_SPEED; i <= VAR_TIF_SCAN_CHAIN_LEN; i++) {
            // The slot only marks the row as bound; its value lives in the device.
            _aRows[i].pValue = device ? &_aValue[i] : nullptr;
        }
        // The device rows get defaults in their slots as well, but nothing is sent to the device,
        // so GetValue goes on returning the device's own configuration.
        std::copy(std::begin(_aDefault), std::end(_aDefault), std::begin(_aValue));
        std::copy(std::begin(_aDefault), std::end(_aDefault), std::begin(_aSaved));
        _Changed.clear();
    }
    if (_pfOnChanged != nullptr) {
        // Index -1 stands for the whole table. Called after the lock is released, so the listener
        // can read values at once.
        _pfOnChanged(-1);
    }
}

// "Any=0,Hardware=1,Software=2" gives Any, Hardware, Software. Rows with limits give an empty
// list.
QStringList GetChoiceLabels(const SYSVAR_DESC* row)
{
    QStringList labels;
    if (!HasChoices(row) || row->sChoices == nullptr) {
        return labels;
    }
    // The text is cut at each comma and then at the first equals sign, so a label can contain
    // neither of them.
    const QStringList parts = QString::fromLatin1(row->sChoices).split(QLatin1Char(','));
    for (const QString& part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        labels.append(eq < 0 ? part : part.left(eq));
    }
    return labels;
}

// Works on limits as well as on choices: "SysVarMin=-100000,SysVarMax=100000" gives -100000 and
// 100000. For a row with choices, entry i belongs to label i of GetChoiceLabels.
QList<I64> GetChoiceValues(const SYSVAR_DESC* row)
{
    QList<I64> values;
    if (row == nullptr || row->sChoices == nullptr) {
        return values;
    }
    const QStringList parts = QString::fromLatin1(row->sChoices).split(QLatin1Char(','));
    for (const QString& part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        bool ok = false;
        const I64 v = _ToI64(eq < 0 ? part : part.mid(eq + 1), &ok);
        // A part without a readable number still adds an entry, as skipping it would shift the
        // later values against their labels.
        values.append(ok ? v : 0);
    }
    return values;
}

// Gives the smallest and the largest listed value, for choices as well as for limits.
QString GetRangeText(const SYSVAR_DESC* row)
{
    QList<I64> values = GetChoiceValues(row);
    if (values.isEmpty()) {
        return QString();
    }
    // Needed because choices need not be in order: the data graph speed lists "max=0" last, and
    // sorting gives "0 - 10000".
    std::sort(values.begin(), values.end());
    return QString::number(values.first()) + QStringLiteral(" - ") + QString::number(values.last());
}

// Turns text into a number without storing it. For a null row, a null text or a string row *ok is
// left as it was, so the caller sets it beforehand, as SelectionFromText does.
I64 ParseChoice(const SYSVAR_DESC* row, const QString& text, bool* ok)
{
    bool dummy = false;
    if (ok == nullptr) {
        ok = &dummy;
    }
    if (row == nullptr || text.isNull()) {
        return -1;
    }
    if (!HasChoices(row)) {
        if (IsString(row)) {
            // A string has no number, so it gets a hash: start at 5381, then multiply by 33 and
            // add each character. "A" gives 5381 * 33 + 65 = 177638. The unsigned type makes the
            // overflow wrap, and the cast through signed char gives the same result whether or not
            // plain char is signed.
            U32 h = 5381;
            for (const char c : text.toLatin1()) {
                h = h * 33u + U32(I32(static_cast<signed char>(c)));
            }
            return I64(h);
        }
        // A row with limits takes a plain number first and then a speed text, so "4 MHz" gives
        // 4000000. The limits themselves are not checked here.
        const I64 v = _ToI64(text, ok);
        if (*ok) {
            return v;
        }
        // A negative speed means the text is no speed or does not fit; the result is then 0 with
        // *ok false.
        const int speed = ScriptConst::ParseSpeed(text.toLatin1().constData());
        *ok = speed >= 0;
        return speed >= 0 ? speed : 0;
    }
    // Four readings follow in order of preference: label, named constant, listed value, position
    // in the list. Swapping them would change what short numbers mean.
    const QStringList labels = GetChoiceLabels(row);
    const QList<I64> values = GetChoiceValues(row);
    for (int i = 0; i < labels.size(); i++) {
        // Compared without regard to case, so the constant's text "Reset & Break at Symbol"
        // matches the label "Reset & Break At Symbol".
        if (labels[i].compare(text, Qt::CaseInsensitive) == 0) {
            *ok = true;
            return i < values.size() ? values[i] : 0;
        }
    }
    // Lets scripts use names and synonyms: "FREQ_4_MHZ" gives 4000000 for the interface speed, and
    // "TRUE" gives 1 for a yes/no row.
    const SCRIPT_CONST* constant = ScriptConst::Find(text.toLatin1().constData());
    if (constant != nullptr) {
        const I64 v = I32(U32(constant->Value));
        // The constant is found by name alone and may belong to another setting, so it counts only
        // if the row lists its value.
        if (values.contains(v)) {
            *ok = true;
            return v;
        }
    }
    const I64 n = _ToI64(text, ok);
    // A listed value wins over a position: for the data graph speed "2" means 2 Hz, not the entry
    // at index 2.
    if (*ok && values.contains(n)) {
        return n;
    }
    // Else the number is a position counted from 0. For the data graph speed "3" is no listed
    // value, so it selects the entry at index 3, which is 10 Hz.
    if (*ok && n >= 0 && n < labels.size()) {
        return n < values.size() ? values[int(n)] : 0;
    }
    *ok = false;
    return -1;
}

// Gives the text to the VALTYPE parser first and uses the wider reading of ParseChoice only if
// that refuses it.
int SelectionFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return -1;
    }
    // Kept in a named variable because constData points into it and is used by the calls below.
    const QByteArray unquoted = TextUtil::Unquote(QString::fromLatin1(text)).toLatin1();
    const int r = VALTYPE_SelectionFromText(row, alsoSaved, unquoted.constData());
    if (r == 0) {
        return 0;
    }
    bool ok = false;
    const I64 value = ParseChoice(row, QString::fromLatin1(unquoted), &ok);
    // SetValue also marks the row and informs the listener, which the VALTYPE path leaves to
    // SetValueFromText.
    if (ok && SetValue(row, U64(value), alsoSaved != 0) == 0) {
        return 0;
    }
    // With both readings refused, the caller gets the result of the first parser.
    return r;
}

// Marks the row itself, so the mark is there even when this is called directly and not through
// SetValueFromText. Marking twice does no harm, as the indexes are kept in a set.
int SignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return -1;
    }
    _MarkChanged(row);
    return VALTYPE_SignedFromText(row, alsoSaved, text);
}

// Like SignedFromText, marks the row before the parser runs, so a refused text leaves the mark
// too.
int UnsignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return -1;
    }
    _MarkChanged(row);
    return VALTYPE_UnsignedFromText(row, alsoSaved, text);
}

// Parses here with the full 64 bits and accepts hexadecimal: "0x10" gives 16. The limits in
// sChoices are not consulted.
int U64FromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr || !HasValueSlot(row)) {
        return -1;
    }
    bool ok = false;
    const U64 value = QString::fromLatin1(text).toULongLong(&ok, 0);
    // Empty text, a minus sign or a number above 64 bits ends here, before anything is stored.
    if (!ok) {
        return -1;
    }
    StoreValue(row, value, alsoSaved > 0);
    // Marked only after the value is stored. The listener is not informed here; SetValueFromText
    // does that when it sees the 0.
    _MarkChanged(row);
    return 0;
}

// Converts the speed text to plain decimal digits and passes these on, so that "4 MHz" reaches the
// unsigned parser as "4000000".
int FrequencyFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return -1;
    }
    const int speed = ScriptConst::ParseSpeed(text);
    _MarkChanged(row);
    char decimal[16];
    // Sixteen bytes are enough for the ten digits of the largest 32-bit number. A failed parse,
    // -1, is written as 4294967295, above the SysVarMax of 2000000000 in both frequency rows.
    PRINTF_SNPrintf(decimal, I32(sizeof(decimal)), "%u", U32(speed));
    return VALTYPE_UnsignedFromText(row, alsoSaved, decimal);
}

// Writes the saved block, not the current values: a preference set without alsoSaved lasts for
// this session only. Only the number of a slot is written, so a string row in this range would not
// have its text kept.
void SavePreferences()
{
    const QStringList groups = _PrefGroups();
    for (int i = SYSVAR_FIRST_PREF; i < SYSVAR_COUNT; i++) {
        const SYSVAR_DESC* row = &_aRows[i];
        if (row->sName == nullptr || row->pSaved == nullptr) {
            continue;
        }
        U64 saved;
        {
            // The lock covers just the read, so the settings are written without blocking other
            // threads.
            std::lock_guard<std::mutex> guard(_Lock);
            saved = row->pSaved->Value;
        }
        // 64-bit preferences are kept whole; the others as 32-bit signed numbers, as they always were.
        const QVariant value = _IsU64(row) ? QVariant(qulonglong(saved)) : QVariant(int(I32(U32(saved))));
        // The key is the row's name, and LoadPreferences looks for exactly this key without trying
        // old names. The session flags 0xFFFFFFFF are written as -1, and loading brings the same
        // 32 bits back.
        AppSettings::SetValue(groups, QString::fromLatin1(row->sName), value);
    }
}

// Reads the preferences into both the current and the saved block, so a following SavePreferences
// writes back what was loaded.
void LoadPreferences()
{
    const QStringList groups = _PrefGroups();
    for (int i = SYSVAR_FIRST_PREF; i < SYSVAR_COUNT; i++) {
        const SYSVAR_DESC* row = &_aRows[i];
        if (row->sName == nullptr) {
            continue;
        }
        // Used when the settings have no entry for the key.
        const U64 fallback = GetDefaultValue(row);
        const QVariant stored =
            AppSettings::GetValue(groups, QString::fromLatin1(row->sName), QVariant(qulonglong(fallback)));
        U64 bits = 0;
        bool negative = false;
        // An entry that exists but is no number becomes 0, not the default; the default applies
        // only when the entry is missing.
        if (!_ReadStoredNumber(stored, &bits, &negative)) {
            bits = 0;
        }
        U64 value;
        // The negative flag separates the two meanings of the same bits: a real 64-bit number is
        // taken whole, while a negative one goes to the 32-bit reading below.
        if (_IsU64(row) && !negative) {
            value = bits;
        } else {
            // A 32-bit value, or a 64-bit preference saved as 32 bits by an older version: the low
            // 32 bits, widened with their sign.
            value = U64(I64(I32(U32(bits))));
        }
        // Goes through SetValue, so each row that is stored is marked as changed and reported to
        // the listener, even when it gets its default. For 32-bit rows StoreValue removes the
        // widened sign bits again.
        SetValue(row, value, true);
    }
}

// Only remembers the function. The device is fetched, and the device rows are bound, at the next
// ResetAll.
void SetDeviceGetter(CSysVarDevice* (*pfGetDevice)()) { _pfGetDevice = pfGetDevice; }

// There is a single listener: a second call replaces the first, and null turns the reports off. It
// is called on the thread that made the change, with a row index, or with -1 after ResetAll.
void SetChangedCallback(void (*pfOnChanged)(int index)) { _pfOnChanged = pfOnChanged; }

} // namespace SysVars
