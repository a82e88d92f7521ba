// System variables and preferences: the table, look-ups, choices, values, the device-bound rows and the
// preferences store.
#include "foundation/appsettings.h"
#include "foundation/sysvars.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Records what the system variables ask of the device's configuration.
class RecordingDevice : public CSysVarDevice
{
public:
    // One recorded write. Tests compare entries by position in sets, so the order in which the
    // rows reach the device is checked too.
    struct Call
    {
        PARAM param;
        U32 value;
    };
    // Indexed directly by PARAM, so an enumerator used with this fake must be below 3. The zeros
    // are what the device-bound rows read until a test writes something else.
    U32 params[3] = {};
    std::vector<Call> sets;
    int gets = 0;

    // Returns the last value written, or whatever a test has put into params by hand, which lets a
    // test change the device's state without adding an entry to sets.
    U32 GetConfigParam(PARAM param) override
    {
        gets++;
        return params[param];
    }
    // Records the write and also stores it, so a later read of the same parameter gives the new
    // value, as a device that accepted it would.
    void SetConfigParam(PARAM param, U32 value) override
    {
        sets.push_back({param, value});
        params[param] = value;
    }
};

// The getter is a plain function without a context argument, so the current fixture's device has
// to be reached through this global. It owns nothing; SetUp points it at the fixture's member and
// TearDown clears it.
RecordingDevice* g_device = nullptr;
CSysVarDevice* GetTestDevice() { return g_device; }

// Outlives the single test, so a test that counts entries must clear it before it installs
// OnChanged.
std::vector<int> g_changed;
// Receives the index of the changed row, or -1 when ResetAll has reset the whole table.
void OnChanged(int index) { g_changed.push_back(index); }

// Gives null for an index outside 0 to 87. Apart from the first test, callers here pass the result
// on or dereference it unchecked, so they must use valid indexes.
const SYSVAR_DESC* Row(int index) { return SysVars::GetRow(index); }

// The table behind SysVars is shared by the whole process, so the fixture brings it to its
// defaults before and after each test. Without that, values and changed marks would leak from one
// test into the next.
class SysVarsTest : public ::testing::Test
{
protected:
    // The callback is removed before ResetAll, because ResetAll reports -1 to an installed one.
    // g_device is set before the getter is handed over, so the getter cannot return a stale null.
    void SetUp() override
    {
        g_device = &device;
        SysVars::SetDeviceGetter(GetTestDevice);
        SysVars::SetChangedCallback(nullptr);
        SysVars::ResetAll();
    }
    // The getter is withdrawn before g_device is cleared and before the device member is
    // destroyed, so the table is not left with a way to a dead object.
    void TearDown() override
    {
        SysVars::SetChangedCallback(nullptr);
        SysVars::SetDeviceGetter(nullptr);
        SysVars::ResetAll();
        g_device = nullptr;
    }
    // GoogleTest builds a new fixture object for each test, so sets starts empty and params starts
    // at zero each time.
    RecordingDevice device;
};

TEST_F(SysVarsTest, TableHas88RowsWithTheirTexts)
{
    // A fatal check, unlike the two after it: if the last row were missing, the loop below would
    // dereference a null row.
    ASSERT_NE(Row(87), nullptr);
    EXPECT_EQ(Row(88), nullptr);
    EXPECT_EQ(Row(-1), nullptr);

    // A set drops duplicates, so the size of 88 compared after the loop also proves that no two
    // rows share a name.
    std::set<std::string> names;
    std::set<int> systemSettings;
    for (int i = 0; i < SYSVAR_COUNT; i++) {
        const SYSVAR_DESC* row = Row(i);
        ASSERT_NE(row->pType, nullptr) << i;
        ASSERT_NE(row->pDefault, nullptr) << i;
        ASSERT_NE(row->pSaved, nullptr) << i;
        names.insert(row->sName);
        const std::string name = row->sName;
        // rfind with start position 0 can match only at the very beginning, which makes it a
        // prefix test. Rows below SYSVAR_FIRST_PREF must be VAR_ rows and the rest PREF_ rows, so
        // a new row has to go into the right half.
        EXPECT_EQ(name.rfind(i < SYSVAR_FIRST_PREF ? "VAR_" : "PREF_", 0), 0u) << name;
        if (row->SystemSetting) {
            systemSettings.insert(i);
        }
    }
    EXPECT_EQ(names.size(), 88u);
    // Names the flagged rows by index, so inserting a row before any of them shifts this set as
    // well as the indexes in the cases below.
    EXPECT_EQ(systemSettings, (std::set<int>{0, 1, 2, 3, 5, 13, 32}));

    struct Case
    {
        int index;
        const char* name;
        const SYSVAR_TYPE* type;
        U64 def;
        const char* description;
        // A text of its own beside the description; row 12, for instance, has "SWOSpeed" against
        // "SWO data transmission speed". Both are compared letter for letter, so a change of
        // spelling in either one shows up here.
        const char* key;
        // Either a list of label=value pairs separated by commas, or the pair SysVarMin and
        // SysVarMax, which gives limits instead of choices.
        const char* choices;
    };
    const Case cases[] = {
        {0, "VAR_ACCESS_WIDTH", &SYSVAR_TYPE_SELECTION, 0, "Default memory access width", "MemoryAccessWidth",
         "Automatic=0,1 Byte=1,2 Bytes=2,4 Bytes=4"},
        {7, "VAR_POWER_SAMPLING_SPEED", &SYSVAR_TYPE_SELECTION, 10000, "Power sampling speed", "Power sampling speed",
         "1 kHz=1000,2 kHz=2000,4 kHz=4000,5 kHz=5000,10 kHz=10000,12.5 kHz=12500,20 kHz=20000,25 kHz=25000,"
         "33.3 kHz=33333,50 kHz=50000,100 kHz=100000"},
        {12, "VAR_SWO_SPEED", &SYSVAR_TYPE_FREQUENCY, 0, "SWO data transmission speed", "SWOSpeed",
         "SysVarMin=0,SysVarMax=2000000000"},
        {16, "VAR_TIF_SCAN_CHAIN_LEN", &SYSVAR_TYPE_UINT, 0, "JTAG scan-chain length", "ScanChainLength",
         "SysVarMin=0,SysVarMax=1000000000"},
        {23, "VAR_TRACE_PORT_DELAY_3", &SYSVAR_TYPE_INT, 2000, "Trace port data line 3 delay [ps]", "TracePortDelay3",
         "SysVarMin=-100000,SysVarMax=100000"},
        {30, "VAR_TRACE_FILE_MAX_SIZE", &SYSVAR_TYPE_U64, 4000000000ull, "Maximum trace file size (bytes)",
         "TraceFileMaxSize", "SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF"},
        {41, "PREF_DIALOG_SHOW_DNSA", &SYSVAR_TYPE_SELECTION, 1, "Show dialog option \"do not show again\"",
         "Show dialog option \"do not show again\"", "no=0,yes=1"},
        {57, "PREF_SHOW_EXP_IDNICATORS", &SYSVAR_TYPE_SELECTION, 1, "Show expansion indicators",
         "Show expansion indicators", "no=0,yes=1"},
        {76, "PREF_START_WITH_MOST_RECENT_PROJ", &SYSVAR_TYPE_SELECTION, 0, "Open the most recent poject on startup",
         "Open the most recent project on startup", "no=0,yes=1"},
        {77, "PREF_SESSION_SAVE_FLAGS", &SYSVAR_TYPE_UINT, 0, "Session information not to be saved",
         "Session information not to be safed", "SysVarMin=0,SysVarMax=0xFFFFFFFF"},
        {86, "PREF_TIMELINE_TOOLTIPS", &SYSVAR_TYPE_SELECTION, 7, "Tooltips", "Tooltips",
         "None=0,Only Sample Cursor=1,Only Hover Cursor=2,Sample + Hover Cursor=3,Only Reference Cursor=4,"
         "Sample + Reference Cursor=5,Hover + Reference Cursor=6,All=7"},
        {87, "PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT", &SYSVAR_TYPE_UINT, 60000, "Execution Time Limit (ms)",
         "Execution Time Limit (ms)", "SysVarMin=0,SysVarMax=0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        const SYSVAR_DESC* row = Row(c.index);
        EXPECT_STREQ(row->sName, c.name);
        // Compares addresses: a row must point at the shared type object itself, and a type object
        // with equal contents would not do.
        EXPECT_EQ(row->pType, c.type) << c.name;
        EXPECT_EQ(SysVars::GetDefaultValue(row), c.def) << c.name;
        EXPECT_STREQ(row->sDescription, c.description);
        EXPECT_STREQ(row->sKey, c.key);
        EXPECT_STREQ(row->sChoices, c.choices);
    }
    // The default of a string row is kept in acText and not as a number, so these rows are checked
    // apart from the numeric cases.
    EXPECT_STREQ(Row(VAR_BREAK_AT_THIS_SYMBOL)->pDefault->acText, "main");
    EXPECT_STREQ(Row(VAR_MEM_ZONE_RUNNING)->pDefault->acText, "Default");
    EXPECT_STREQ(Row(VAR_TRACE_FILE_PATH)->pDefault->acText, "");
}

TEST_F(SysVarsTest, EveryDefaultIsAValidValue)
{
    // A default outside its own choices or limits would show as a speed text instead of its label.
    for (int i = 0; i < SYSVAR_COUNT; i++) {
        const SYSVAR_DESC* row = Row(i);
        char buffer[SYSVAR_TEXT_SIZE] = {};
        EXPECT_EQ(row->pType->pfValueToText(row, 0, buffer, sizeof(buffer)), 0) << row->sName;
        // Relies on ResetAll in SetUp. The speed row reads its value from the device and passes
        // because the new fixture's params hold 0; with 6000000 there it would count as
        // non-default.
        EXPECT_FALSE(SysVars::IsNonDefault(row)) << row->sName;
    }
}

TEST_F(SysVarsTest, LookUp)
{
    // The text is taken as a row number or as a name. "0x10" is hexadecimal for 16, the index of
    // VAR_TIF_SCAN_CHAIN_LEN, while numbers outside 0 to 87 give -1.
    struct Case
    {
        const char* text;
        bool caseSensitive;
        int index;
    };
    const Case cases[] = {
        {"3", false, VAR_BREAKPOINT_TYPE},
        {"0x10", false, VAR_TIF_SCAN_CHAIN_LEN},
        {"87", false, 87},
        {"88", false, -1}, // no row is named 88
        {"-1", false, -1},
        {"var_reset_mode", false, VAR_RESET_MODE},
        {"var_reset_mode", true, -1},
        {"VAR_RESET_MODE", true, VAR_RESET_MODE},
        {"PREF_SHOW_SIDEBAR_SRC", false, PREF_SHOW_BP_BAR_SRC},
        {"PREF_SHOW_EXPANSION_BAR", true, PREF_SHOW_EXP_IDNICATORS},
        {"PREF_PREPEND_FUNC_CLASS_NAMES", false, PREF_PREFIX_FUNC_CLASS_NAMES},
        {"pref_show_sidebar_src", false, -1}, // old names are compared exactly
        {"", false, -1},
    };
    // The caseSensitive flag governs the current names only. "var_reset_mode" is found without it
    // and missed with it, whereas an old name has to match exactly in both settings.
    for (const Case& c : cases) {
        EXPECT_EQ(SysVars::GetIndexByName(QString::fromLatin1(c.text), c.caseSensitive), c.index) << c.text;
    }

    EXPECT_EQ(SysVars::Find(QStringLiteral("3")), Row(VAR_BREAKPOINT_TYPE));
    EXPECT_EQ(SysVars::Find(QStringLiteral("88")), nullptr);
    EXPECT_EQ(SysVars::Find(QStringLiteral("var_reset_mode")), Row(VAR_RESET_MODE));
    EXPECT_EQ(SysVars::Find(QStringLiteral("PREF_SHOW_SIDEBAR_SRC")), nullptr) << "Find knows no old names";

    // Maps one preference name to its other name. A name without an alias gives an empty text;
    // QString compares null and empty as equal, so callers should test with isEmpty.
    EXPECT_EQ(SysVars::GetPrefAlias(QStringLiteral("PREF_SHOW_CODE_PROFILE_ASM")),
              QStringLiteral("PREF_SHOW_EXEC_COUNTERS_ASM"));
    EXPECT_EQ(SysVars::GetPrefAlias(QStringLiteral("PREF_SHOW_TOOLTIPS")), QString());

    EXPECT_EQ(SysVars::GetIndex(Row(42)), 42);
    // The copy has the same contents as row 42 but another address, and GetIndex still gives -1: a
    // row is identified by its place in the table and not by its name.
    SYSVAR_DESC copy = *Row(42);
    EXPECT_EQ(SysVars::GetIndex(&copy), -1);
    EXPECT_EQ(SysVars::GetIndex(nullptr), -1);

    // A row that is not in the table is never taken for a changed one.
    SYSVAR_SLOT slot = {};
    // The copy gets storage of its own, since it would otherwise still point at the value of the
    // real row 42. pSaved is null while alsoSaved is true below, so SetValue must cope with a row
    // that has no saved slot.
    copy.pValue = &slot;
    copy.pSaved = nullptr;
    EXPECT_EQ(SysVars::SetValue(&copy, 5, true), 0);
    EXPECT_EQ(slot.Value, 5u);
    SYSVAR_DESC other = *Row(43);
    EXPECT_FALSE(SysVars::IsChanged(&other));
    EXPECT_FALSE(SysVars::IsChanged(nullptr));
}

TEST_F(SysVarsTest, TypeTests)
{
    EXPECT_TRUE(SysVars::IsString(Row(VAR_TRACE_FILE_PATH)));
    EXPECT_FALSE(SysVars::IsString(Row(VAR_ACCESS_WIDTH)));
    EXPECT_FALSE(SysVars::IsString(nullptr));
    // A list of labels counts as choices; the SysVarMin and SysVarMax pair of VAR_SWO_SPEED and a
    // string row do not.
    EXPECT_TRUE(SysVars::HasChoices(Row(VAR_ACCESS_WIDTH)));
    EXPECT_FALSE(SysVars::HasChoices(Row(VAR_SWO_SPEED)));
    EXPECT_FALSE(SysVars::HasChoices(Row(VAR_BREAK_AT_THIS_SYMBOL)));

    // Without a type the answer has to come from sChoices alone. The labels taken over from
    // VAR_ACCESS_WIDTH give true, and the pair of limits set next gives false.
    SYSVAR_DESC untyped = *Row(VAR_ACCESS_WIDTH);
    untyped.pType = nullptr;
    EXPECT_TRUE(SysVars::HasChoices(&untyped));
    untyped.sChoices = "SysVarMin=0,SysVarMax=1";
    EXPECT_FALSE(SysVars::HasChoices(&untyped));
    EXPECT_FALSE(SysVars::IsString(&untyped));
}

TEST_F(SysVarsTest, ChoiceListsAndRanges)
{
    EXPECT_EQ(SysVars::GetChoiceLabels(Row(VAR_TRACE_PORT_WIDTH)), (QStringList{"1 bit", "2 bit", "4 bit"}));
    EXPECT_TRUE(SysVars::GetChoiceLabels(Row(VAR_SWO_SPEED)).isEmpty());
    // Only the first three entries are checked. The values keep the order of the list and are not
    // sorted: 65535, the adaptive speed, stands before 1000.
    EXPECT_EQ(SysVars::GetChoiceValues(Row(VAR_TIF_SPEED)).mid(0, 3), (QList<I64>{0, 0xFFFF, 1000}));
    // For a row with limits the two values are the minimum and the maximum, in this order.
    EXPECT_EQ(SysVars::GetChoiceValues(Row(VAR_TRACE_PORT_DELAY_0)), (QList<I64>{-100000, 100000}));
    EXPECT_EQ(SysVars::GetChoiceValues(Row(VAR_TRACE_CORE_CLOCK)), (QList<I64>{0, 0}));

    struct Case
    {
        int index;
        const char* text;
    };
    const Case cases[] = {
        {VAR_TRACE_PORT_DELAY_0, "-100000 - 100000"},
        {VAR_TRACE_CORE_CLOCK, "0 - 0"}, // the upper limit is no signed 64-bit number
        {VAR_ACCESS_WIDTH, "0 - 4"},
        {VAR_TIF_SPEED, "0 - 50000000"},
        {PREF_SESSION_SAVE_FLAGS, "0 - 4294967295"},
    };
    // Rows with choices get a range too: VAR_ACCESS_WIDTH lists 0, 1, 2 and 4 and gives "0 - 4",
    // although 3 is not an allowed value.
    for (const Case& c : cases) {
        EXPECT_EQ(SysVars::GetRangeText(Row(c.index)), QString::fromLatin1(c.text)) << c.index;
    }
    EXPECT_EQ(SysVars::GetRangeText(nullptr), QString());
}

TEST_F(SysVarsTest, ParseChoice)
{
    struct Case
    {
        int index;
        const char* text;
        // A refused text gives -1 on a row with choices but 0 on VAR_SWO_SPEED, and -1 or 0 can
        // also be genuine values. Callers therefore have to look at ok and not at the value.
        I64 value;
        bool ok;
    };
    // One text can fit several readings, so the order in which they are tried matters. "3" for
    // VAR_ACCESS_WIDTH is no listed value, but counting labels from 0 it is "4 Bytes", whose value
    // is 4. "7" is neither a listed value nor a position and is refused.
    const Case cases[] = {
        {VAR_RESET_MODE, "reset & run", 2, true},      // label, any case
        {VAR_RESET_MODE, "1", 1, true},                // the constant named 1 has a listed value
        {VAR_RESET_MODE, "RM_RESET_AND_RUN", 2, true}, // script constant
        {VAR_RESET_MODE, "RM_BREAK_AT_MAIN", 1, true}, // old constant name
        {VAR_ACCESS_WIDTH, "3", 4, true},              // position 3 of the labels
        {VAR_ACCESS_WIDTH, "AW_WORD", 4, true},
        {VAR_ACCESS_WIDTH, "0x2", 2, true}, // a listed value
        {VAR_ACCESS_WIDTH, "7", -1, false},
        {VAR_ACCESS_WIDTH, "BP_TYPE_MIXED", -1, false}, // a constant whose value is not listed
        {VAR_ACCESS_WIDTH, "", -1, false},
        {VAR_TIF_SPEED, "FREQ_4_MHZ", 4000000, true},
        {VAR_TIF_SPEED, "adaptive speed", 0xFFFF, true},
        {VAR_TIF_SPEED, "Adaptive", 0xFFFF, true}, // display text of FREQ_ADAPTIVE
        {VAR_TIF_SCAN_CHAIN_POS, "7", 7, true},
        {PREF_TERMINAL_EOL_FORMAT, "EOL_FORMAT_MAC", 2, true},
        {PREF_CALLSTACK_DEPTH_LIMIT, "0x20", 32, true}, // no choices: a number
        {PREF_CALLSTACK_DEPTH_LIMIT, "-5", -5, true},
        {VAR_SWO_SPEED, "4 MHz", 4000000, true}, // no choices: a speed
        {VAR_SWO_SPEED, "xyz", 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a call that forgot to write ok would
        // fail the check below.
        bool ok = !c.ok;
        EXPECT_EQ(SysVars::ParseChoice(Row(c.index), QString::fromLatin1(c.text), &ok), c.value)
            << Row(c.index)->sName << " / " << c.text;
        EXPECT_EQ(ok, c.ok) << Row(c.index)->sName << " / " << c.text;
    }

    // String rows give the text's hash and leave ok alone.
    for (bool before : {false, true}) {
        // Run with both starting values, because a single run could not tell an untouched flag
        // from one overwritten with the same value. The hash starts at 5381 and multiplies by 33
        // before adding each letter; "main" gives 6385467242, of which the low 32 bits are
        // 2090499946.
        bool ok = before;
        EXPECT_EQ(SysVars::ParseChoice(Row(VAR_BREAK_AT_THIS_SYMBOL), QStringLiteral("main"), &ok), 2090499946);
        EXPECT_EQ(ok, before);
    }
    bool ok = true;
    // A null row or an empty text gives -1, the same as a refused choice.
    EXPECT_EQ(SysVars::ParseChoice(nullptr, QStringLiteral("1"), &ok), -1);
    EXPECT_EQ(SysVars::ParseChoice(Row(VAR_RESET_MODE), QString(), &ok), -1);
}

TEST_F(SysVarsTest, SetValueStoresTheTypesWidth)
{
    // The value needs 33 bits. This row stores 64 and returns it whole, while
    // PREF_TERMINAL_DATA_LIMIT below stores 32, loses the leading 1 and still reports success.
    EXPECT_EQ(SysVars::SetValue(Row(VAR_TRACE_CORE_CLOCK), 0x123456789ull, false), 0);
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_CORE_CLOCK), 0x123456789ull);
    EXPECT_EQ(SysVars::SetValue(Row(PREF_TERMINAL_DATA_LIMIT), 0x123456789ull, false), 0);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TERMINAL_DATA_LIMIT), 0x23456789ull);
    // A number is refused for a string row, and the refusal leaves no changed mark, unlike a
    // refused text in SetValueFromText.
    EXPECT_EQ(SysVars::SetValue(Row(VAR_TRACE_FILE_PATH), 1, false), -1);
    EXPECT_EQ(SysVars::SetValue(nullptr, 1, false), -1);
    EXPECT_FALSE(SysVars::IsChanged(Row(VAR_TRACE_FILE_PATH)));
    EXPECT_TRUE(SysVars::IsChanged(Row(VAR_TRACE_CORE_CLOCK)));
    EXPECT_TRUE(SysVars::IsNonDefault(Row(VAR_TRACE_CORE_CLOCK)));
}

TEST_F(SysVarsTest, SetValueFromText)
{
    struct Case
    {
        int index;
        const char* text;
        // 0 means stored, -1 a text that gives no value for the row, -2 a value below the minimum
        // and -3 one above the maximum.
        int result;
        U64 value; // the value afterwards
    };
    // The cases build on each other: a refused text must leave the value that an earlier case
    // stored, such as 1 after "nonsense", so their order matters. A negative delay is read back as
    // its 32-bit pattern, which for -2000 is 4294965296.
    const Case cases[] = {
        {VAR_RESET_MODE, "Reset & Run", 0, 2},
        {VAR_RESET_MODE, "\"Reset & Halt\"", 0, 0}, // quotes removed
        {VAR_RESET_MODE, "RM_BREAK_AT_SYMBOL", 0, 1},
        {VAR_RESET_MODE, "nonsense", -1, 1},
        {VAR_ACCESS_WIDTH, "2", 0, 2},
        {VAR_TRACE_PORT_DELAY_2, "-2000", 0, U32(-2000)},
        {VAR_TRACE_PORT_DELAY_2, "200000", -3, U32(-2000)},
        {PREF_MAX_SYMBOL_MEMBERS, "-1", -2, 512},
        {VAR_SWO_SPEED, "4 MHz", 0, 4000000},
        {VAR_SWO_SPEED, "6000 kHz", 0, 6000000},
        {VAR_SWO_SPEED, "3 GHz", -3, 6000000}, // too fast to be a speed
        {VAR_SWO_SPEED, "fast", -3, 6000000},  // no speed at all: 4294967295
        {VAR_TRACE_MAX_INST_CNT, "18446744073709551615", 0, ~0ull},
        {VAR_TRACE_MAX_INST_CNT, "0x10", 0, 16},
        {VAR_TRACE_MAX_INST_CNT, "many", -1, 16},
        {VAR_TRACE_MAX_INST_CNT, "-5", -1, 16},
        {PREF_DATA_GRAPH_DATA_LIMIT, "5000000000", 0, 5000000000ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysVars::SetValueFromText(Row(c.index), c.text, false), c.result) << c.text;
        EXPECT_EQ(SysVars::GetValueByIndex(c.index), c.value) << c.text;
        // PREF_MAX_SYMBOL_MEMBERS is the case that proves this, because no earlier case has
        // touched that row and its only text is refused.
        EXPECT_TRUE(SysVars::IsChanged(Row(c.index))) << "marked even when refused: " << c.text;
    }

    EXPECT_EQ(SysVars::SetValueFromText(Row(VAR_BREAK_AT_THIS_SYMBOL), "mainloop", false), 0);
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL), QStringLiteral("mainloop"));
    EXPECT_TRUE(SysVars::IsNonDefault(Row(VAR_BREAK_AT_THIS_SYMBOL)));
    // A null text is refused even for a string row, which has no limits that could reject it.
    EXPECT_EQ(SysVars::SetValueFromText(Row(VAR_BREAK_AT_THIS_SYMBOL), nullptr, false), -1);
    EXPECT_EQ(SysVars::SetValueFromText(nullptr, "1", false), -1);
}

TEST_F(SysVarsTest, GetValueText)
{
    struct Case
    {
        int index;
        U64 value;
        const char* text;
    };
    // U64(-1) asks for the current value, so VAR_TRACE_CORE_CLOCK shows 100000000 and not the
    // largest number. Speeds use a larger unit only when it divides evenly: 2000 becomes "2 kHz"
    // but 12500 stays "12500 Hz". U32(-17) gets its sign back because the row is of the signed
    // type.
    const Case cases[] = {
        {VAR_CONNECT_MODE, U64(-1), "Download & Reset Program"},
        {VAR_CONNECT_MODE, 2, "Attach & Halt Program"},
        {VAR_RESET_MODE, U64(-1), "Reset & Break At Symbol"},
        {VAR_HSS_SPEED, 0, "max"},
        {VAR_SWO_SPEED, 2000, "2 kHz"},
        {VAR_SWO_SPEED, 12500, "12500 Hz"},
        {VAR_TRACE_PORT_DELAY_0, U32(-17), "-17"},
        {VAR_TRACE_CORE_CLOCK, U64(-1), "100000000"},
        {VAR_TRACE_FILE_MAX_SIZE, 5000000000ull, "5000000000"},
        {PREF_TERMINAL_DATA_LIMIT, 10, "10"},
        {VAR_MEM_ZONE_RUNNING, 5, "Default"},       // a value is never forced onto a string row
        {VAR_ACCESS_WIDTH, 3, "3 Hz"},              // not listed: shown as a speed
        {VAR_TRACE_PORT_DELAY_0, 3000000, "3 MHz"}, // outside the limits: likewise
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysVars::GetValueTextByIndex(c.index, c.value), QString::fromLatin1(c.text)) << c.index;
    }
    EXPECT_EQ(SysVars::GetValueTextByIndex(88), QString());

    // Showing a value leaves the current value and the changed set alone.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_CONNECT_MODE), 0u);
    EXPECT_FALSE(SysVars::IsChanged(Row(VAR_CONNECT_MODE)));
}

TEST_F(SysVarsTest, ResetToDefaultAndResetAll)
{
    // With alsoSaved true these calls change the current and the saved value together, so ResetAll
    // has to undo both.
    SysVars::SetValueFromText(Row(VAR_BREAK_AT_THIS_SYMBOL), "start", true);
    SysVars::SetValue(Row(VAR_TRACE_SOURCE), 3, true);
    SysVars::SetValue(Row(PREF_TAB_SPACING), 5, true);
    SysVars::ResetAll();
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL), QStringLiteral("main"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
    for (int i = 0; i < SYSVAR_COUNT; i++) {
        EXPECT_FALSE(SysVars::IsChanged(Row(i))) << Row(i)->sName;
    }
    // Writes the saved values to AppSettings, from where the next line reads them.
    // AppSettings::Save is not called, so the check does not depend on a settings file.
    SysVars::SavePreferences();
    EXPECT_EQ(AppSettings::GetValue({"AppData", "Preferences", "Preferences"}, "PREF_TAB_SPACING").toInt(), 2)
        << "saved values are reset too";

    // Written without marks, then reset: string rows stay unmarked, the others are marked.
    SysVars::StoreText(Row(VAR_BREAK_AT_THIS_SYMBOL), "start", false);
    SysVars::StoreValue(Row(VAR_TRACE_SOURCE), 3, false);
    SysVars::ResetToDefault(VAR_BREAK_AT_THIS_SYMBOL);
    SysVars::ResetToDefault(VAR_TRACE_SOURCE);
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL), QStringLiteral("main"));
    EXPECT_FALSE(SysVars::IsChanged(Row(VAR_BREAK_AT_THIS_SYMBOL)));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TRACE_SOURCE), 0u);
    EXPECT_TRUE(SysVars::IsChanged(Row(VAR_TRACE_SOURCE)));

    // The saved value is not touched.
    SysVars::SetValue(Row(PREF_TAB_SPACING), 5, true);
    SysVars::ResetToDefault(PREF_TAB_SPACING);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TAB_SPACING), 2u);
    SysVars::SavePreferences();
    EXPECT_EQ(AppSettings::GetValue({"AppData", "Preferences", "Preferences"}, "PREF_TAB_SPACING").toInt(), 5);
    SysVars::ResetToDefault(88); // nothing
}

TEST_F(SysVarsTest, DeviceRowsSetTheDeviceConfiguration)
{
    EXPECT_EQ(SysVars::SetValueFromText(Row(VAR_TIF_SPEED), "Adaptive Speed", false), 0);
    EXPECT_EQ(SysVars::SetValueFromText(Row(VAR_TIF_SCAN_CHAIN_POS), "2", false), 0);
    EXPECT_EQ(SysVars::SetValueFromText(Row(VAR_TIF_SCAN_CHAIN_LEN), "5", false), 0);
    // Fatal, because the lines below index sets up to 2. Exactly three entries also means that
    // each text caused a single write to the device.
    ASSERT_EQ(device.sets.size(), 3u);
    EXPECT_EQ(device.sets[0].param, CSysVarDevice::PARAM_TIF_SPEED);
    EXPECT_EQ(device.sets[0].value, 65535u);
    EXPECT_EQ(device.sets[1].param, CSysVarDevice::PARAM_DR_PRE);
    EXPECT_EQ(device.sets[1].value, 2u);
    EXPECT_EQ(device.sets[2].param, CSysVarDevice::PARAM_IR_PRE);
    EXPECT_EQ(device.sets[2].value, 5u);

    // The device's values are what the rows show; a speed the choices do not list reads as a speed.
    device.params[CSysVarDevice::PARAM_TIF_SPEED] = 6000000;
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_TIF_SPEED), QStringLiteral("6 MHz"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TIF_SPEED), 6000000u);

    // Showing another value never reaches the device.
    device.sets.clear();
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_TIF_SPEED, 4000000), QStringLiteral("4 MHz"));
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_TIF_SPEED, 7000000), QStringLiteral("7 MHz"));
    EXPECT_TRUE(device.sets.empty());

    // ResetAll keeps the device's values.
    SysVars::ResetAll();
    EXPECT_TRUE(device.sets.empty());
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TIF_SPEED), 6000000u);
    // Follows from the device keeping its value: right after ResetAll this row can still differ
    // from its default.
    EXPECT_TRUE(SysVars::IsNonDefault(Row(VAR_TIF_SPEED)));
}

TEST_F(SysVarsTest, DeviceRowsWithoutDeviceHaveNoValue)
{
    // Takes away the getter that SetUp installed. The fixture's device still exists, and its empty
    // sets at the end shows that nothing reached it by another way.
    SysVars::SetDeviceGetter(nullptr);
    SysVars::ResetAll();
    EXPECT_EQ(SysVars::SetValue(Row(VAR_TIF_SPEED), 1000, false), -1);
    EXPECT_NE(SysVars::SetValueFromText(Row(VAR_TIF_SCAN_CHAIN_LEN), "3", false), 0);
    // Without a device the number reads 0 but the text is empty, so only the text tells a missing
    // value from a real 0.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_TIF_SPEED), 0u);
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_TIF_SPEED), QString());
    EXPECT_FALSE(SysVars::IsNonDefault(Row(VAR_TIF_SPEED)));
    EXPECT_TRUE(device.sets.empty());
}

TEST_F(SysVarsTest, ChangedCallback)
{
    // Cleared before the callback is installed, since the list may hold entries from elsewhere.
    // SetUp has already run its ResetAll without a callback, so no early -1 is recorded.
    g_changed.clear();
    SysVars::SetChangedCallback(OnChanged);
    SysVars::SetValue(Row(PREF_HEX_BLOCK_SEPARATOR), 0, false);
    SysVars::SetValueFromText(Row(PREF_DEC_BLOCK_SEPARATOR), "Comma", false);
    SysVars::SetValueFromText(Row(PREF_BIN_BLOCK_SEPARATOR), "Semicolon", false); // refused
    SysVars::ResetToDefault(PREF_BIN_BLOCK_SEPARATOR);
    SysVars::ResetAll();
    // ResetAll reports the whole table as -1 after any other report. The entry is taken off so
    // that the checks below see row indexes only.
    EXPECT_EQ(g_changed.back(), -1);
    g_changed.pop_back();
    // Guards front() below. Only a minimum is required, so further reports between the expected
    // ones are allowed.
    ASSERT_GE(g_changed.size(), 3u);
    EXPECT_EQ(g_changed.front(), PREF_HEX_BLOCK_SEPARATOR);
    EXPECT_EQ(std::count(g_changed.begin(), g_changed.end(), PREF_DEC_BLOCK_SEPARATOR), 1);
    // The refused "Semicolon" reports nothing, so the single entry comes from ResetToDefault.
    EXPECT_EQ(std::count(g_changed.begin(), g_changed.end(), PREF_BIN_BLOCK_SEPARATOR), 1);
}

// Preferences through a settings store in a temporary folder.
class PreferencesTest : public SysVarsTest
{
protected:
    // The paths are set before a test touches AppSettings, because QSettings::setPath does not
    // affect QSettings objects that already exist.
    void SetUp() override
    {
        SysVarsTest::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // unusable folder.
        ASSERT_TRUE(dir.isValid());
        // Both formats and both scopes are redirected, so the tests need not know which of them
        // the settings store uses.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.path() + "/system");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.path() + "/system");
    }
    // The group path below which SavePreferences and LoadPreferences keep the values. The tests
    // need it to reach the same keys directly.
    static QStringList Groups() { return {"AppData", "Preferences", "Preferences"}; }
    // A new folder for each test, deleted with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(PreferencesTest, RoundTripThroughTheStore)
{
    // The values sit at the edges of the integer widths: 2147483648 is one more than a signed
    // 32-bit number can hold, so a detour through int on the way to the store or back would spoil
    // it.
    struct Case
    {
        int index;
        U64 value;
    };
    const Case cases[] = {
        {PREF_MAX_POWER_SAMPLES, 5000000000ull}, // beyond 32 bits
        {PREF_SESSION_SAVE_FLAGS, 0xFFFFFFFFu},
        {PREF_TAB_SPACING, 4},
        {PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT, 2147483648u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SysVars::SetValue(Row(c.index), c.value, true), 0);
    }
    // Text setters pass alsoSaved on to every type.
    ASSERT_EQ(SysVars::SetValueFromText(Row(PREF_MAX_SYMBOL_MEMBERS), "1000", true), 0);
    ASSERT_EQ(SysVars::SetValueFromText(Row(PREF_LINE_NUMBER_FREQ), "Every 5 Lines", true), 0);
    ASSERT_EQ(SysVars::SetValueFromText(Row(PREF_TERMINAL_EOL_FORMAT), "EOL_FORMAT_MAC", true), 0);
    ASSERT_EQ(SysVars::SetValueFromText(Row(PREF_DATA_GRAPH_DATA_LIMIT), "18446744073709551615", true), 0);
    SysVars::SetValue(Row(PREF_SHOW_TOOLTIPS), 0, false); // not saved: only the saved value is stored
    // Two steps with different targets: SavePreferences copies the saved values into AppSettings,
    // and Save then writes AppSettings to the store. Coming back needs Load and LoadPreferences in
    // the opposite order.
    SysVars::SavePreferences();
    ASSERT_TRUE(AppSettings::Save());

    // Spoil the cache and the values, then come back from the store.
    AppSettings::SetValue(Groups(), "PREF_MAX_POWER_SAMPLES", 1);
    SysVars::ResetAll();
    ASSERT_TRUE(AppSettings::Load());
    SysVars::LoadPreferences();
    for (const Case& c : cases) {
        EXPECT_EQ(SysVars::GetValueByIndex(c.index), c.value) << Row(c.index)->sName;
    }
    // The current value was 0 when the preferences were saved, but the saved value was still 1,
    // and that is what comes back.
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_SHOW_TOOLTIPS), 1u);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_MAX_SYMBOL_MEMBERS), 1000u);
    // "Every 5 Lines" is stored as its choice value 3, not as the 5 in the label.
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_LINE_NUMBER_FREQ), 3u);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TERMINAL_EOL_FORMAT), 2u);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_DATA_GRAPH_DATA_LIMIT), ~0ull);
    // Loading marks each preference row as changed, even one that came back with its default, and
    // leaves the VAR_ rows alone.
    for (int i = SYSVAR_FIRST_PREF; i < SYSVAR_COUNT; i++) {
        EXPECT_TRUE(SysVars::IsChanged(Row(i))) << Row(i)->sName;
    }
    EXPECT_FALSE(SysVars::IsChanged(Row(VAR_ACCESS_WIDTH)));
    SysVars::ResetAll();
    EXPECT_FALSE(SysVars::IsChanged(Row(PREF_SHOW_TOOLTIPS)));
}

TEST_F(PreferencesTest, StoredValuesOfEveryForm)
{
    struct Case
    {
        const char* name;
        QVariant stored;
        U64 value;
    };
    // A 64-bit row keeps the sign of a stored negative number, so -5 becomes 18446744073709551611,
    // while a 32-bit row turns -1 into 0xFFFFFFFF. 5000000000 minus 4294967296 leaves 705032704. A
    // key that exists without a usable number gives 0 and not the default.
    const Case cases[] = {
        // Values written as 32-bit numbers by older versions read as before.
        {"PREF_MAX_POWER_SAMPLES", QVariant(int(-5)), U64(-5)},
        {"PREF_MAX_POWER_SAMPLES", QStringLiteral("-1294967296"), U64(I64(-1294967296))},
        {"PREF_MAX_POWER_SAMPLES", QStringLiteral("5000000000"), 5000000000ull},
        {"PREF_SESSION_SAVE_FLAGS", QStringLiteral("-1"), 0xFFFFFFFFu},
        {"PREF_SESSION_SAVE_FLAGS", QStringLiteral("5000000000"), 705032704u}, // low 32 bits
        {"PREF_TAB_SPACING", QStringLiteral("many"), 0},                       // no number
        {"PREF_TAB_SPACING", QVariant(3), 3},
        {"PREF_CALLSTACK_DEPTH_LIMIT", QVariant(), 0},
    };
    for (const Case& c : cases) {
        AppSettings::SetValue(Groups(), c.name, c.stored);
        SysVars::LoadPreferences();
        const int index = SysVars::GetIndexByName(c.name, true);
        EXPECT_EQ(SysVars::GetValueByIndex(index), c.value) << c.name << " " << c.stored.toString().toStdString();
        // Removes the key again, so the next case starts without the value stored by this one.
        AppSettings::Remove(AppSettings::MakeKey(Groups(), c.name));
    }
    // Missing keys give the defaults.
    SysVars::SetValue(Row(PREF_TIMELINE_TOOLTIPS), 1, true);
    AppSettings::Remove(AppSettings::MakeKey(Groups(), "PREF_TIMELINE_TOOLTIPS"));
    SysVars::LoadPreferences();
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_TIMELINE_TOOLTIPS), 7u);
}

} // namespace
