#pragma once
// The table of 88 system variables (VAR_: settings of the target connection, trace and download that a
// project sets) and user preferences (PREF_: user interface settings kept in the application settings
// store), with their defaults, and the functions that read and set them by text or value.
#include "foundation/types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct SYSVAR_DESC;

// Room of a string value slot: the text and its terminator.
enum
{
    SYSVAR_TEXT_SIZE = 100
};

// The operations of one value type.
struct SYSVAR_TYPE
{
    // Writes the current value's text into the buffer; 0 on success.
    int (*pfValueToText)(const SYSVAR_DESC* row, int unused, char* buffer, int size);
    // Sets the value (and, when alsoSaved > 0, the saved value) from a text; 0 on success.
    int (*pfTextToValue)(const SYSVAR_DESC* row, int alsoSaved, const char* text);
    int (*pfAux)(); // 0 for every type
    const char* (*pfGetTypeName)();
};

extern const SYSVAR_TYPE SYSVAR_TYPE_SELECTION; // "string selection"
extern const SYSVAR_TYPE SYSVAR_TYPE_UINT;      // "unsigned int"
extern const SYSVAR_TYPE SYSVAR_TYPE_INT;       // "signed int"
extern const SYSVAR_TYPE SYSVAR_TYPE_FREQUENCY; // "unsigned int", shown as a speed with unit
extern const SYSVAR_TYPE SYSVAR_TYPE_STRING;    // "string"
extern const SYSVAR_TYPE SYSVAR_TYPE_U64;       // "unsigned long long"

// One value slot: 32-bit rows use the low 4 bytes of Value, 64-bit rows all 8, string rows the text.
struct SYSVAR_SLOT
{
    U64 Value;
    char acText[SYSVAR_TEXT_SIZE];
};

// One row of the table. Read the slots through the SysVars functions below, never directly: the device
// thread reads values concurrently, and rows 14-16 keep their value in the device's configuration.
struct SYSVAR_DESC
{
    const char* sName;
    const char* sDescription; // tool tip of the editors
    const SYSVAR_TYPE* pType;
    SYSVAR_SLOT* pValue; // null for rows 14-16 until SysVars::ResetAll binds them to the device
    const SYSVAR_SLOT* pDefault;
    SYSVAR_SLOT* pSaved;  // what the preferences store receives
    int SystemSetting;    // 1 for rows the project file keeps as system settings
    const char* sKey;     // a word for VAR_ rows, a short label for PREF_ rows
    const char* sChoices; // "label=value,..." for selections, else "SysVarMin=..,SysVarMax=.."
};

// Row indices.
enum SYSVAR_ID
{
    VAR_ACCESS_WIDTH = 0,
    VAR_ALLOW_BMA_EMULATION = 1,
    VAR_BREAK_AT_THIS_SYMBOL = 2,
    VAR_BREAKPOINT_TYPE = 3,
    VAR_CONNECT_MODE = 4,
    VAR_MEM_ZONE_RUNNING = 5,
    VAR_HSS_SPEED = 6,
    VAR_POWER_SAMPLING_SPEED = 7,
    VAR_RESET_MODE = 8,
    VAR_MBX_ENABLED = 9,
    VAR_SEMIHOSTING_ENABLED = 10,
    VAR_SWO_CPU_SPEED = 11,
    VAR_SWO_SPEED = 12,
    VAR_TARGET_POWER_ON = 13,
    VAR_TIF_SPEED = 14,
    VAR_TIF_SCAN_CHAIN_POS = 15,
    VAR_TIF_SCAN_CHAIN_LEN = 16,
    VAR_TRACE_SOURCE = 17,
    VAR_TRACE_PORT_WIDTH = 18,
    VAR_TRACE_OVERRIDE_TIMINGS = 19,
    VAR_TRACE_PORT_DELAY_0 = 20,
    VAR_TRACE_PORT_DELAY_1 = 21,
    VAR_TRACE_PORT_DELAY_2 = 22,
    VAR_TRACE_PORT_DELAY_3 = 23,
    VAR_TRACE_INIT_ON_ATTACH = 24,
    VAR_TRACE_CORE_CLOCK = 25,
    VAR_TRACE_TIMESTAMPS_ENABLED = 26,
    VAR_TRACE_MAX_INST_CNT = 27,
    VAR_TRACE_FILE_ENABLED = 28,
    VAR_TRACE_FILE_PATH = 29,
    VAR_TRACE_FILE_MAX_SIZE = 30,
    VAR_TRACE_FILE_KEEP_START = 31,
    VAR_VERIFY_DOWNLOAD = 32,
    PREF_BIN_BLOCK_SEPARATOR = 33,
    PREF_CG_GROUP_BY_ROOT_FUNCS = 34,
    PREF_CALLSTACK_LAYOUT = 35,
    PREF_CALLSTACK_DEPTH_LIMIT = 36,
    PREF_CALLSTACK_PARAM_NAMES = 37,
    PREF_CALLSTACK_PARAM_VALUES = 38,
    PREF_CALLSTACK_PARAM_TYPES = 39,
    PREF_DEC_BLOCK_SEPARATOR = 40,
    PREF_DIALOG_SHOW_DNSA = 41,
    PREF_DATA_GRAPH_DATA_LIMIT = 42,
    PREF_FILTER_BARS_DISABLED = 43,
    PREF_HEX_BLOCK_SEPARATOR = 44,
    PREF_INDENT_INLINE_ASSEMBLY = 45,
    PREF_LINE_NUMBER_FREQ = 46,
    PREF_LOCK_HEADER_BAR = 47,
    PREF_MAX_SYMBOL_MEMBERS = 48,
    PREF_MAX_POWER_SAMPLES = 49,
    PREF_PREFIX_FUNC_CLASS_NAMES = 50,
    PREF_RESET_DIALOG_DNSA = 51,
    PREF_RESTRICT_SRC_EDIT = 52,
    PREF_RESIZE_COL_ON_EXPAND = 53,
    PREF_RESIZE_COL_ON_COLLAPSE = 54,
    PREF_SHOW_ASM_SOURCE = 55,
    PREF_SHOW_ASM_LABELS = 56,
    PREF_SHOW_EXP_IDNICATORS = 57,
    PREF_SHOW_BP_BAR_SRC = 58,
    PREF_SHOW_BP_BAR_ASM = 59,
    PREF_SHOW_EXEC_COUNTERS_SRC = 60,
    PREF_SHOW_EXEC_COUNTERS_ASM = 61,
    PREF_SHOW_SYMBOL_ICONS = 62,
    PREF_SHOW_PROGBAR_WHILE_RUNNING = 63,
    PREF_SHOW_PROJECT_WARNINGS_DIALOG = 64,
    PREF_SHOW_CHAR_TEXT = 65,
    PREF_SHOW_SHORT_TEXT = 66,
    PREF_SHOW_INT_TEXT = 67,
    PREF_SHOW_CHAR_PTR_TEXT = 68,
    PREF_SHOW_SHORT_PTR_TEXT = 69,
    PREF_SHOW_INT_PTR_TEXT = 70,
    PREF_SHOW_TOOLTIPS = 71,
    PREF_SHOW_TIMESTAMPS_CONSOLE = 72,
    PREF_SHOW_ENCODINGS_ASM = 73,
    PREF_SHOW_ENCODINGS_ITRACE = 74,
    PREF_SHOW_ENCODINGS_SRC = 75,
    PREF_START_WITH_MOST_RECENT_PROJ = 76,
    PREF_SESSION_SAVE_FLAGS = 77,
    PREF_TAB_SPACING = 78,
    PREF_TERMINAL_EOL_FORMAT = 79,
    PREF_TERMINAL_ECHO_INPUT = 80,
    PREF_TERMINAL_ZERO_TERM_INPUT = 81,
    PREF_TERMINAL_CLEAR_ON_RESET = 82,
    PREF_TERMINAL_NO_CONTROL_CHARS = 83,
    PREF_TERMINAL_DATA_LIMIT = 84,
    PREF_TIMESTAMP_FORMAT = 85,
    PREF_TIMELINE_TOOLTIPS = 86,
    PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT = 87,

    SYSVAR_COUNT = 88,
    SYSVAR_FIRST_PREF = PREF_BIN_BLOCK_SEPARATOR,
};

// The device's configuration parameters that rows 14-16 show and set. The device layer implements this
// and registers a getter with SysVars::SetDeviceGetter; it must be safe to call from the GUI thread.
class CSysVarDevice
{
public:
    enum PARAM
    {
        PARAM_TIF_SPEED, // VAR_TIF_SPEED: interface speed in Hz
        PARAM_DR_PRE,    // VAR_TIF_SCAN_CHAIN_POS
        PARAM_IR_PRE,    // VAR_TIF_SCAN_CHAIN_LEN
    };
    virtual ~CSysVarDevice() = default;
    virtual U32 GetConfigParam(PARAM param) = 0;
    virtual void SetConfigParam(PARAM param, U32 value) = 0;
};

namespace SysVars {

// Look-up.
const SYSVAR_DESC* GetRow(int index); // null outside 0..87
// A number (automatic base) 0..87 names that row; else the row whose name matches without regard to case.
const SYSVAR_DESC* Find(const QString& text);
// As Find, returning the index; old preference names lead to their current row. -1 when none.
int GetIndexByName(const QString& text, bool caseSensitive);
QString GetPrefAlias(const QString& name); // current name of an old preference name, or ""
int GetIndex(const SYSVAR_DESC* row);      // -1 for a pointer that is not a row

// Type tests.
bool IsString(const SYSVAR_DESC* row);
bool HasChoices(const SYSVAR_DESC* row);

// Values. Setters return 0, or -1 when refused.
int SetValue(const SYSVAR_DESC* row, U64 value, bool alsoSaved);
int SetValueFromText(const SYSVAR_DESC* row, const char* text, bool alsoSaved);
// The current value: all 8 bytes of a 64-bit row, else the low 4 bytes zero-extended; 0 without value.
// Safe from any thread.
U64 GetValue(const SYSVAR_DESC* row);
U64 GetValueByIndex(int index);
// The value's text; with a value other than -1, the text that value would have.
QString GetValueText(const SYSVAR_DESC* row, U64 value = U64(-1));
QString GetValueTextByIndex(int index, U64 value = U64(-1));
U64 GetDefaultValue(const SYSVAR_DESC* row);
bool IsNonDefault(const SYSVAR_DESC* row);
bool IsChanged(const SYSVAR_DESC* row);
void ResetToDefault(int index);
// Binds rows 14-16 to the device, restores every value and saved value to its default, empties the
// changed set.
void ResetAll();

// Choices.
QStringList GetChoiceLabels(const SYSVAR_DESC* row);
QList<I64> GetChoiceValues(const SYSVAR_DESC* row);
QString GetRangeText(const SYSVAR_DESC* row);
// A label, a script constant, a listed value or a position in the labels; -1 and ok false otherwise.
I64 ParseChoice(const SYSVAR_DESC* row, const QString& text, bool* ok);

// Text-to-value operations of the types.
int SelectionFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int SignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int UnsignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int U64FromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);
int FrequencyFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text);

// Preferences (rows 33-87) to and from the application settings store's cache.
void SavePreferences();
void LoadPreferences();

// Upward interfaces, registered by higher layers at start-up.
// Returns the device object, creating it when needed; ResetAll calls it. Null unregisters.
void SetDeviceGetter(CSysVarDevice* (*pfGetDevice)());
// Called on the GUI thread after a row's value was written (index), or after ResetAll (-1): the main
// window applies the block separator preferences here.
void SetChangedCallback(void (*pfOnChanged)(int index));

// Slot access for the value codecs: no type checks, no changed set. Writes store the low 4 bytes for
// 32-bit rows. -1 without value slot.
bool HasValueSlot(const SYSVAR_DESC* row);
int StoreValue(const SYSVAR_DESC* row, U64 value, bool alsoSaved);
int StoreText(const SYSVAR_DESC* row, const char* text, bool alsoSaved);
QByteArray GetTextValue(const SYSVAR_DESC* row);

} // namespace SysVars
