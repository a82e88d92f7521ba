/*
 * Turns names and display texts into numbers, and numbers back into texts, from one table of
 * constants and a few small value tables. Look-ups go through FindIndex, which builds the shared
 * pointer list on first use, scans it in order and then tries the old names; Find, GetValue and
 * GetText pass its index to GetAt. The list and its mutex are the state shared between threads.
 * The enumeration-name functions work on their own local tables and need no list. GetSpeedText and
 * ParseSpeed convert speeds by calculation, with 0 and 0xFFFF as reserved values.
 */
#include "foundation/scriptconst.h"

#include "foundation/textutil.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Row order decides ambiguous look-ups, because FindIndex returns the first row whose text or name
// fits. "Mixed" gives BP_STATE_MIXED (4), not BP_TYPE_MIXED (6), and "None" gives
// TRACE_SOURCE_NONE (0), not EOL_FORMAT_NONE (3). Moving or inserting rows can therefore change
// what a script text means, and it also shifts the indexes that FindIndex hands out.
const SCRIPT_CONST _aConst[ScriptConst::NUM_BUILTIN] = {
    {0, "RM_RESET_HALT", "Reset & Halt"},
    {1, "RM_BREAK_AT_SYMBOL", "Reset & Break at Symbol"},
    {2, "RM_RESET_AND_RUN", "Reset & Run"},
    {0, "CM_DOWNLOAD_RESET", "Download & Reset Program"},
    {1, "CM_ATTACH", "Attach to Running Program"},
    {2, "CM_ATTACH_HALT", "Attach & Halt Program"},
    {0, "GO_USER", "User"},
    {1, "GO_RUN_TO", "Run To"},
    {2, "NUMBER_BASE_BINARY", "Binary"},
    {10, "NUMBER_BASE_DEC", "Decimal"},
    {16, "NUMBER_BASE_HEX", "Hexadecimal"},
    {0, "DISPLAY_FORMAT_DEFAULT", "Default"},
    {2, "DISPLAY_FORMAT_BINARY", "Binary"},
    {8, "DISPLAY_FORMAT_CHAR", "Character"},
    {10, "DISPLAY_FORMAT_DEC", "Decimal"},
    {16, "DISPLAY_FORMAT_HEX", "Hexadecimal"},
    {0, "AW_ANY", "Automatic"},
    {1, "AW_BYTE", "1 Byte"},
    {2, "AW_HALF_WORD", "2 Bytes"},
    {4, "AW_WORD", "4 Bytes"},
    {0, "AT_READ_ONLY", "Read"},
    {1, "AT_WRITE_ONLY", "Write"},
    {2, "AT_READ_WRITE", "Read/Write"},
    {3, "AT_NO_ACCESS", "No Access"},
    {0, "BP_STATE_OFF", "Off"},
    {1, "BP_STATE_ON", "On"},
    {3, "BP_STATE_DISABLED", "Disabled"},
    {2, "BP_STATE_ON_HIDDEN", "Hidden"},
    {4, "BP_STATE_MIXED", "Mixed"},
    {5, "BP_STATE_UNKNOWN", "Unknown"},
    {0, "BP_TYPE_ANY", "Any"},
    {1, "BP_TYPE_HARD", "Hardware"},
    {2, "BP_TYPE_SOFT", "Software"},
    {4, "BP_TYPE_RAM", "RAM"},
    {3, "BP_TYPE_FLASH", "Flash"},
    {5, "BP_TYPE_Pending", "Pending"},
    {6, "BP_TYPE_MIXED", "Mixed"},
    {0, "FREQ_AUTO", "Automatic"},
    {0xFFFF, "FREQ_ADAPTIVE", "Adaptive"},
    {1, "FREQ_1_HZ", "1 Hz"},
    {2, "FREQ_2_HZ", "2 Hz"},
    {5, "FREQ_5_HZ", "5 Hz"},
    {10, "FREQ_10_HZ", "10 Hz"},
    {20, "FREQ_20_HZ", "20 Hz"},
    {50, "FREQ_50_HZ", "50 Hz"},
    {100, "FREQ_100_HZ", "100 Hz"},
    {200, "FREQ_200_HZ", "200 Hz"},
    {500, "FREQ_500_HZ", "500 Hz"},
    {1000, "FREQ_1_KHZ", "1 kHz"},
    {2000, "FREQ_2_KHZ", "2 kHz"},
    {5000, "FREQ_5_KHZ", "5 kHz"},
    {10000, "FREQ_10_KHZ", "10 kHz"},
    {20000, "FREQ_20_KHZ", "20 kHz"},
    {50000, "FREQ_50_KHZ", "50 kHz"},
    {100000, "FREQ_100_KHZ", "100 kHz"},
    {200000, "FREQ_200_KHZ", "200 kHz"},
    {500000, "FREQ_500_KHZ", "500 kHz"},
    {1000000, "FREQ_1_MHZ", "1 MHz"},
    {2000000, "FREQ_2_MHZ", "2 MHz"},
    {3000000, "FREQ_3_MHZ", "3 MHz"},
    {4000000, "FREQ_4_MHZ", "4 MHz"},
    {5000000, "FREQ_5_MHZ", "5 MHz"},
    {8000000, "FREQ_8_MHZ", "8 MHz"},
    {10000000, "FREQ_10_MHZ", "10 MHz"},
    {12000000, "FREQ_12_MHZ", "12 MHz"},
    {15000000, "FREQ_15_MHZ", "15 MHz"},
    {20000000, "FREQ_20_MHZ", "20 MHz"},
    {25000000, "FREQ_25_MHZ", "25 MHz"},
    {50000000, "FREQ_50_MHZ", "50 MHz"},
    {1, "1", "yes"},
    {1, "YES", "yes"},
    {1, "ON", "yes"},
    {1, "TRUE", "yes"},
    {1, "0x1", "yes"},
    {1, "ACTIVE", "yes"},
    {1, "ENABLED", "yes"},
    {0, "0", "no"},
    {0, "NO", "no"},
    {0, "OFF", "no"},
    {0, "FALSE", "no"},
    {0, "0x0", "no"},
    {0, "INACTIVE", "no"},
    {0, "DISABLED", "no"},
    {1, "USB", "USB"},
    {2, "IP", "IP"},
    {0, "JTAG", "JTAG"},
    {7, "cJTAG", "cJTAG"},
    {3, "FINE", "FINE"},
    {1, "SWD", "SWD"},
    {0, "TRACE_SOURCE_NONE", "None"},
    {1, "TRACE_SOURCE_ETM", "Trace Pins"},
    {2, "TRACE_SOURCE_ETB", "Trace Buffer"},
    {3, "TRACE_SOURCE_SWO", "SWO"},
    {0, "EOL_FORMAT_WIN", "Windows format (CR+LF)"},
    {1, "EOL_FORMAT_UNIX", "Unix format (LF)"},
    {2, "EOL_FORMAT_MAC", "Mac format (CR)"},
    {3, "EOL_FORMAT_NONE", "None"},
    {0, "CSV_FUNCS", "Functions"},
    {1, "CSV_LINES", "Lines"},
    {2, "CSV_INSTS", "Instructions"},
    {8, "EXPORT_FILE_PATHS", "Export file paths"},
    {0, "TP_OP_START_TRACE", "Start"},
    {1, "TP_OP_STOP_TRACE", "Stop"},
    {1, "DISABLE_SAVE_WINDOW_LAYOUT", "Do Not Save Window Layout"},
    {2, "DISABLE_SAVE_TABLE_LAYOUT", "Do Not Save Table Layout"},
    {4, "DISABLE_SAVE_OPEN_FILES", "Do Not Save Open Files"},
    {8, "DISABLE_SAVE_BREAKPOINTS", "Do Not Save Breakpoints"},
    {16, "DISABLE_SAVE_EXPRESSIONS", "Do Not Save Expressions"},
    {32, "DISABLE_SAVE_SELECTED_REGS", "Do Not Save Selected Registers"},
    {0xFFFFFFFF, "DISABLE_SAVE_ANY", "Do Not Save Any Session Information"},
    {1000000, "POWER_UNIT_MICROAMPS", "uA"},
    {1000, "POWER_UNIT_MILLIAMPS", "mA"},
    {0, "LAYOUT_CURR_FRAME_ON_TOP", "Current Frame at Top"},
    {1, "LAYOUT_CURR_FRAME_ON_BOTTOM", "Current Frame at Bottom"},
    {0, "TIMESTAMP_FORMAT_OFF", "Timestamps Off"},
    {1, "TIMESTAMP_FORMAT_INST_CNT", "Instruction Count"},
    {2, "TIMESTAMP_FORMAT_CYCLES", "Cycles"},
    {3, "TIMESTAMP_FORMAT_TIME", "Time"},
};

// Old name, current name. The last pair serves only the speed texts.
const char* const _aAlias[][2] = {
    {"RM_BREAK_AT_MAIN", "RM_BREAK_AT_SYMBOL"},
    {"AW_AUTO", "AW_ANY"},
    {"DISPLAY_FORMAT_AUTO", "DISPLAY_FORMAT_DEFAULT"},
    {"PREF_SHOW_EXPANSION_BAR", "PREF_SHOW_EXP_IDNICATORS"},
    {"PREF_SHOW_SIDEBAR_SRC", "PREF_SHOW_BP_BAR_SRC"},
    {"PREF_SHOW_SIDEBAR_ASM", "PREF_SHOW_BP_BAR_ASM"},
    {"PREF_SHOW_CODE_PROFILE_SRC", "PREF_SHOW_EXEC_COUNTERS_SRC"},
    {"PREF_SHOW_CODE_PROFILE_ASM", "PREF_SHOW_EXEC_COUNTERS_ASM"},
    {"PREF_PREPEND_FUNC_CLASS_NAMES", "PREF_PREFIX_FUNC_CLASS_NAMES"},
    {"Auto", "Automatic"},
};
// Covers pairs 0 to 8. A new name pair goes in before the "Auto" pair, and both this count and
// _AutoAlias have to move with it.
const int _NumNameAliases = 9;
const int _AutoAlias = 9;

// The list is built once and only grows; the lock keeps an Append on one thread from moving the
// vector under a reader on another.
std::mutex _ListLock;
// Holds pointers to rows, not rows, so a pointer returned by GetAt stays good when the vector
// reallocates.
std::vector<const SCRIPT_CONST*> _List;

// The caller must hold _ListLock. The mutex is not recursive, so taking it here again would block
// the functions that call this one.
void _BuildListLocked()
{
    // A non-empty list counts as built, which is why Append has to call this before it adds its
    // own row.
    if (!_List.empty())
        return;
    _List.reserve(ScriptConst::NUM_BUILTIN);
    for (const SCRIPT_CONST& row : _aConst)
        _List.push_back(&row);
}

// Cuts the value to 32 bits and then widens it with its sign: 0xFFFFFFFF (DISABLE_SAVE_ANY)
// becomes -1, while 0xFFFF stays 65535.
I64 _RowValue(const SCRIPT_CONST* row) { return I64(I32(U32(U64(row->Value)))); }

// A null b matches nothing, so an appended row may come without a display text.
bool _EqualsNoCase(const QString& a, const char* b)
{
    return b && a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Interprets a fixed-size table lookup: value -> name, "" when not listed.
struct VALUE_NAME
{
    int Value;
    const char* sName;
};

// N is deduced from the array, so a table can grow without a separate count. The scan returns the
// first entry with the value.
template <size_t N>
const char* _NameOf(const VALUE_NAME (&table)[N], int value)
{
    for (const VALUE_NAME& e : table)
        if (e.Value == value)
            return e.sName;
    return "";
}

} // namespace

namespace ScriptConst {

void BuildList()
{
    std::lock_guard<std::mutex> lock(_ListLock);
    _BuildListLocked();
}

// Does not build the list, unlike FindIndex and Append.
int GetCount()
{
    std::lock_guard<std::mutex> lock(_ListLock);
    return int(_List.size());
}

// Does not build the list either, so it gives null for every index until something else has built
// it. Passing on an index from FindIndex works although the lock is released in between, since
// rows are not removed or reordered.
const SCRIPT_CONST* GetAt(int index)
{
    std::lock_guard<std::mutex> lock(_ListLock);
    if (index < 0 || size_t(index) >= _List.size())
        return nullptr;
    return _List[size_t(index)];
}

void Append(const SCRIPT_CONST* row)
{
    if (!row || !row->sName)
        return;
    std::lock_guard<std::mutex> lock(_ListLock);
    // The built-in rows must go in first. If the new row entered an empty list, _BuildListLocked
    // would later take the list for built and the built-in constants would be missing.
    _BuildListLocked();
    _List.push_back(row);
}

// Scans the current rows first and the old names second, so a listed row wins over an alias of the
// same spelling.
int FindIndex(const QString& name)
{
    const QString unquoted = TextUtil::Unquote(name);
    {
        // The inner block releases the lock before the alias loop, whose recursive call takes it
        // again and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(_ListLock);
        _BuildListLocked();
        for (size_t i = 0; i < _List.size(); ++i) {
            const SCRIPT_CONST* row = _List[i];
            // Text and name are tested together row by row, so an earlier row's text beats a later
            // row's name: "ON" stops at BP_STATE_ON through its text "On", before the row named
            // "ON" is reached.
            if (_EqualsNoCase(unquoted, row->sText) || _EqualsNoCase(unquoted, row->sName))
                return int(i);
        }
    }
    // Old names are compared as given (quotes kept), like the original look-up did.
    for (int i = 0; i < _NumNameAliases; ++i)
        if (_EqualsNoCase(name, _aAlias[i][0]))
            return FindIndex(QLatin1String(_aAlias[i][1]));
    return -1;
}

const SCRIPT_CONST* Find(const char* name)
{
    if (!name)
        return nullptr;
    // FindIndex gives -1 for an unknown name, which GetAt turns into null.
    return GetAt(FindIndex(QString::fromUtf8(name)));
}

// Tries the constants before the number: "AW_WORD" gives 4 from its row, while "0x10" has no row
// and is parsed as 16. A result of -1 can also be a real value, as for the text "-1", so it does
// not prove a failure.
I64 GetValue(const QString& text)
{
    const QString unquoted = TextUtil::Unquote(text);
    // Passing the unquoted text lets an old name in quotes match as well, since the alias loop
    // compares exactly what it is given.
    if (const SCRIPT_CONST* row = GetAt(FindIndex(unquoted)))
        return _RowValue(row);
    bool ok = false;
    const int value = unquoted.toInt(&ok, 0);
    return ok ? I64(value) : -1;
}

// Follows old names through FindIndex: "RM_BREAK_AT_MAIN" gives "Reset & Break at Symbol".
const char* GetText(const char* name)
{
    if (!name)
        return "";
    const QString unquoted = TextUtil::Unquote(QString::fromUtf8(name));
    const SCRIPT_CONST* row = GetAt(FindIndex(unquoted));
    return (row && row->sText) ? row->sText : "";
}

// Works in both directions: "AW_AUTO" gives "AW_ANY" and "AW_ANY" gives "AW_AUTO". The "Auto" pair
// lies outside the loop and is not found here.
const char* GetAlias(const char* name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < _NumNameAliases; ++i) {
        if (std::strcmp(name, _aAlias[i][0]) == 0)
            return _aAlias[i][1];
        if (std::strcmp(name, _aAlias[i][1]) == 0)
            return _aAlias[i][0];
    }
    return nullptr;
}

const char* GetAutoAlias() { return _aAlias[_AutoAlias][0]; }

const char* GetAccessTypeName(int value)
{
    static const VALUE_NAME a[] = {
        {0, "AT_READ_ONLY"}, {1, "AT_WRITE_ONLY"}, {2, "AT_READ_WRITE"}, {3, "AT_NO_ACCESS"}};
    return _NameOf(a, value);
}

const char* GetAccessWidthName(int value)
{
    static const VALUE_NAME a[] = {{0, "AW_ANY"}, {1, "AW_BYTE"}, {2, "AW_HALF_WORD"}, {4, "AW_WORD"}};
    return _NameOf(a, value);
}

// The values are listed in numeric order here, while the constant table has BP_STATE_DISABLED (3)
// ahead of BP_STATE_ON_HIDDEN (2). The pairs themselves have to agree in both places.
const char* GetBPStateName(int value)
{
    static const VALUE_NAME a[] = {{0, "BP_STATE_OFF"},      {1, "BP_STATE_ON"},    {2, "BP_STATE_ON_HIDDEN"},
                                   {3, "BP_STATE_DISABLED"}, {4, "BP_STATE_MIXED"}, {5, "BP_STATE_UNKNOWN"}};
    return _NameOf(a, value);
}

const char* GetBPTypeName(int value)
{
    // Value 5 is spelled BP_TYPE_PENDING here and BP_TYPE_Pending in the constant table. The name
    // still leads back to its row because FindIndex ignores case.
    static const VALUE_NAME a[] = {{0, "BP_TYPE_ANY"},   {1, "BP_TYPE_HARD"}, {2, "BP_TYPE_SOFT"},
                                   {3, "BP_TYPE_FLASH"}, {4, "BP_TYPE_RAM"},  {5, "BP_TYPE_PENDING"},
                                   {6, "BP_TYPE_MIXED"}};
    return _NameOf(a, value);
}

const char* GetTifName(int value)
{
    // The values have gaps: 2, for example, gives "".
    static const VALUE_NAME a[] = {{0, "JTAG"}, {1, "SWD"}, {3, "FINE"}, {7, "cJTAG"}};
    return _NameOf(a, value);
}

const char* GetHostIfName(int value)
{
    static const VALUE_NAME a[] = {{1, "USB"}, {2, "IP"}};
    return _NameOf(a, value);
}

const char* GetDisplayFormatName(int value)
{
    static const VALUE_NAME a[] = {{0, "DISPLAY_FORMAT_DEFAULT"},
                                   {2, "DISPLAY_FORMAT_BINARY"},
                                   {8, "DISPLAY_FORMAT_CHAR"},
                                   {10, "DISPLAY_FORMAT_DEC"},
                                   {16, "DISPLAY_FORMAT_HEX"}};
    return _NameOf(a, value);
}

const char* GetDataEventErrorText(int code)
{
    const U32 c = U32(code);
    // The top bit alone needs its own test, as each entry below asks for at least one more bit.
    if (c == 0x80000000u)
        return "unknown error";
    static const struct
    {
        U32 Bits;
        const char* sText;
    } a[] = {
        {0x80000001u, "no more events"},
        {0x80000002u, "no more address comparision units"},
        {0x80000004u, "no more data comparision units"},
        {0x80000020u, "address mask invalid or not supported by target device"},
        {0x80000080u, "access mask invalid or not supported by target device"},
        {0x80000040u, "value mask invalid or not supported by target device"},
    };
    // An entry matches when its bits are all set, and the first match wins. 0x80000006 holds both
    // 2 and 4 and gives the address unit text; a code without the top bit matches nothing and
    // gives "".
    for (const auto& e : a)
        if ((c & e.Bits) == e.Bits)
            return e.sText;
    return "";
}

const char* GetSpeedText(int hz, bool withUnit)
{
    // One buffer per thread: the result stays valid until this thread's next call.
    thread_local char acBuf[64];
    // The reserved values come before the unit choice, so they give words even when withUnit is
    // false. A real speed of 65535 Hz cannot be shown as a number.
    if (hz == 0)
        return "Automatic";
    if (hz == 0xFFFF)
        return "Adaptive";
    if (hz < 0)
        return "0";
    // A larger unit is used only when nothing is lost: 200000 gives "200 kHz" and 4000000 gives "4
    // MHz", but 1500 stays "1500 Hz" and 1500000 stays "1500000 Hz".
    const unsigned v = unsigned(hz);
    if (!withUnit)
        std::snprintf(acBuf, sizeof(acBuf), "%u", v);
    else if (v >= 1000 && v <= 999999 && v % 1000 == 0)
        std::snprintf(acBuf, sizeof(acBuf), "%u kHz", v / 1000);
    else if (v < 1000000 || v % 1000000 != 0)
        std::snprintf(acBuf, sizeof(acBuf), "%u Hz", v);
    else
        std::snprintf(acBuf, sizeof(acBuf), "%u MHz", v / 1000000);
    return acBuf;
}

// Takes the unit's factor first, then strips the unit and parses the rest, as a whole number if
// possible and else as a fraction. "12,5 kHz" gives factor 1000 and 12.5, so 12500.
int ParseSpeed(const char* text)
{
    if (!text)
        return -1;
    QString s = QString::fromUtf8(text);
    if (s.compare(QLatin1String(_aAlias[_AutoAlias][1]), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String(GetAutoAlias()), Qt::CaseInsensitive) == 0)
        return 0;
    if (s.compare(QLatin1String("Adaptive"), Qt::CaseInsensitive) == 0)
        return 0xFFFF;
    // The factor must be read before the units are removed below. Plain "Hz" or no unit leaves it
    // at 1.
    double factor = 1;
    if (s.contains(QLatin1String("kHz"), Qt::CaseInsensitive))
        factor = 1e3;
    else if (s.contains(QLatin1String("MHz"), Qt::CaseInsensitive))
        factor = 1e6;
    else if (s.contains(QLatin1String("GHz"), Qt::CaseInsensitive))
        factor = 1e9;
    s = TextUtil::Unquote(s.simplified().trimmed());
    // "Hz" has to come last: removed first, it would leave the "k" of "kHz" behind and the number
    // would not parse.
    for (const char* unit : {"kHz", "MHz", "GHz", "Hz"})
        s.remove(QLatin1String(unit), Qt::CaseInsensitive);
    bool ok = false;
    double hz;
    const U32 n = s.toUInt(&ok, 0);
    if (ok) {
        hz = double(n) * factor;
    } else {
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        const double d = s.toDouble(&ok);
        if (!ok)
            return -1;
        hz = d * factor;
    }
    // Out of the int range (or NaN): a negative result, never a value wrapped into a plausible speed.
    if (!(hz > -2147483649.0 && hz < 2147483648.0))
        return INT32_MIN;
    // The range test above keeps this conversion defined. The fraction is dropped, so 2147483647.5
    // still fits as 2147483647, and a speed below 1 Hz becomes 0, the value for "Automatic".
    return int(std::trunc(hz));
}

} // namespace ScriptConst
