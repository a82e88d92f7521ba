/*
 * Checks the table of named script constants and the lookups built on it: from name, display text
 * or old name to a row, from a number to its name, and between speeds and their texts. The table
 * is shared by all tests in the program, and the last test adds a row that stays in it. Row
 * numbers are written out in several tests, so inserting or moving a built-in row changes expected
 * values here. Unknown input is answered by -1, an empty string or a null pointer, depending on
 * the function.
 */
#include "foundation/scriptconst.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(ScriptConst, TableHasAllRowsInOrderWithUniqueNames)
{
    ScriptConst::BuildList();
    // Appended rows may raise the count above NUM_BUILTIN, hence no test for equality. A shorter
    // table must stop the test here, because the lines below read rows without a null check.
    ASSERT_GE(ScriptConst::GetCount(), int(ScriptConst::NUM_BUILTIN));
    EXPECT_STREQ(ScriptConst::GetAt(0)->sName, "RM_RESET_HALT");
    EXPECT_STREQ(ScriptConst::GetAt(35)->sName, "BP_TYPE_Pending");
    EXPECT_STREQ(ScriptConst::GetAt(69)->sName, "1");
    EXPECT_STREQ(ScriptConst::GetAt(117)->sName, "TIMESTAMP_FORMAT_TIME");
    EXPECT_EQ(ScriptConst::GetAt(-1), nullptr);
    std::set<std::string> names;
    // insert reports false in its second member when the name is already present, which is how a
    // duplicate shows up.
    for (int i = 0; i < ScriptConst::NUM_BUILTIN; ++i)
        EXPECT_TRUE(names.insert(ScriptConst::GetAt(i)->sName).second) << ScriptConst::GetAt(i)->sName;
}

// Case and surrounding quotes are ignored, and display texts count as well as names. Where several
// rows share a text the lowest index wins, so "Decimal" gives row 9.
TEST(ScriptConst, FindIndexByNameTextAndAlias)
{
    const struct
    {
        const char* sName;
        int Index;
    } aCase[] = {
        {"RM_RESET_HALT", 0},
        {"rm_reset_halt", 0},
        {"\"CM_ATTACH\"", 4},
        {"Automatic", 16},       // first row with that display text, before FREQ_AUTO
        {"yes", 69},             // display text of row 69 ("1")
        {"Decimal", 9},          // NUMBER_BASE_DEC comes before DISPLAY_FORMAT_DEC
        {"BP_TYPE_PENDING", 35}, // the table spells it BP_TYPE_Pending
        {"cjtag", 86},
        {"RM_BREAK_AT_MAIN", 1},         // old name
        {"aw_auto", 16},                 // old names ignore case too
        {"PREF_SHOW_EXPANSION_BAR", -1}, // alias of a name that is no script constant
        {"Auto", -1},                    // the speed alias is not a name alias
        {"NO_SUCH_CONSTANT", -1},
        {"", -1},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(ScriptConst::FindIndex(QString::fromLatin1(c.sName)), c.Index) << c.sName;
}

// Text that names no constant is read as a number by the C prefixes, so "010" is 8. The result -1
// stands for failure but is also the value of DISABLE_SAVE_ANY, so the number alone does not
// separate the two.
TEST(ScriptConst, GetValueOfConstantsNumbersAndAliases)
{
    const struct
    {
        const char* sText;
        I64 Value;
    } aCase[] = {
        {"\"RM_BREAK_AT_MAIN\"", 1},
        {"0x20", 32},
        {"010", 8},
        {"-5", -5},
        {"ABC", -1},
        {"DISABLE_SAVE_ANY", -1}, // stored as 0xFFFFFFFF, read as a signed 32-bit value
        {"FREQ_ADAPTIVE", 0xFFFF},
        {"Hexadecimal", 16},
        {"TRUE", 1},
        {"0x0", 0},
        {"0x80000000", -1}, // not a 32-bit signed number
    };
    for (const auto& c : aCase)
        EXPECT_EQ(ScriptConst::GetValue(QString::fromLatin1(c.sText)), c.Value) << c.sText;
}

TEST(ScriptConst, TextsAndAliases)
{
    EXPECT_STREQ(ScriptConst::GetText("TRACE_SOURCE_ETM"), "Trace Pins");
    EXPECT_STREQ(ScriptConst::GetText("\"FREQ_4_MHZ\""), "4 MHz");
    EXPECT_STREQ(ScriptConst::GetText("NOPE"), "");
    EXPECT_STREQ(ScriptConst::GetText(nullptr), "");

    EXPECT_STREQ(ScriptConst::GetAlias("RM_BREAK_AT_MAIN"), "RM_BREAK_AT_SYMBOL");
    // Each pair works in both directions, from old name to new and back.
    EXPECT_STREQ(ScriptConst::GetAlias("RM_BREAK_AT_SYMBOL"), "RM_BREAK_AT_MAIN");
    EXPECT_STREQ(ScriptConst::GetAlias("PREF_PREFIX_FUNC_CLASS_NAMES"), "PREF_PREPEND_FUNC_CLASS_NAMES");
    EXPECT_EQ(ScriptConst::GetAlias("rm_break_at_main"), nullptr); // exact comparison
    EXPECT_EQ(ScriptConst::GetAlias("Automatic"), nullptr);        // only the name pairs
    EXPECT_STREQ(ScriptConst::GetAutoAlias(), "Auto");

    const SCRIPT_CONST* row = ScriptConst::Find("DISPLAY_FORMAT_AUTO");
    // The row is read on the next line, so a failed lookup has to end the test here.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->sName, "DISPLAY_FORMAT_DEFAULT");
    EXPECT_EQ(ScriptConst::Find(nullptr), nullptr);
}

TEST(ScriptConst, EnumerationNames)
{
    EXPECT_STREQ(ScriptConst::GetAccessTypeName(3), "AT_NO_ACCESS");
    EXPECT_STREQ(ScriptConst::GetAccessWidthName(4), "AW_WORD");
    // Numbers without a name inside or beyond the range give an empty string, never null.
    EXPECT_STREQ(ScriptConst::GetAccessWidthName(3), "");
    EXPECT_STREQ(ScriptConst::GetBPStateName(2), "BP_STATE_ON_HIDDEN");
    EXPECT_STREQ(ScriptConst::GetBPTypeName(5), "BP_TYPE_PENDING");
    EXPECT_STREQ(ScriptConst::GetBPTypeName(7), "");
    EXPECT_STREQ(ScriptConst::GetTifName(7), "cJTAG");
    EXPECT_STREQ(ScriptConst::GetTifName(2), "");
    EXPECT_STREQ(ScriptConst::GetHostIfName(2), "IP");
    EXPECT_STREQ(ScriptConst::GetDisplayFormatName(8), "DISPLAY_FORMAT_CHAR");
    EXPECT_STREQ(ScriptConst::GetDisplayFormatName(1), "");
    // Every listed name leads back to a constant with that value.
    for (int v = 0; v <= 6; ++v) {
        // The name for 5 is BP_TYPE_PENDING while the table has BP_TYPE_Pending, so this way back
        // relies on the lookup ignoring case.
        const char* name = ScriptConst::GetBPTypeName(v);
        ASSERT_NE(ScriptConst::Find(name), nullptr) << name;
        EXPECT_EQ(ScriptConst::GetValue(QString::fromLatin1(name)), v) << name;
    }
}

TEST(ScriptConst, DataEventErrorTexts)
{
    // The top bit marks an error, and without it the text is empty. With two causes set, as in
    // 0x80000006, the address units are reported. The mask codes overlap: 0xE0 contains the bits
    // of 0xC0, and 0xC0 that of 0x40, so testing single bits in the wrong order would pick the
    // wrong text.
    const struct
    {
        U32 Code;
        const char* sText;
    } aCase[] = {
        {0x80000000u, "unknown error"},
        {0x80000001u, "no more events"},
        {0x80000002u | 0x80000004u, "no more address comparision units"},
        {0x80000004u, "no more data comparision units"},
        {0x800000E0u, "address mask invalid or not supported by target device"},
        {0x800000C0u, "access mask invalid or not supported by target device"},
        {0x80000040u, "value mask invalid or not supported by target device"},
        {0x80000008u, ""},
        {0x00000002u, ""}, // error bit missing
        {0u, ""},
    };
    for (const auto& c : aCase)
        EXPECT_STREQ(ScriptConst::GetDataEventErrorText(int(c.Code)), c.sText) << std::hex << c.Code;
}

// A larger unit is used only for whole numbers of it. From 1 MHz up there is no step down to kHz,
// so 1500000 stays in Hz and does not become "1500 kHz". The values 0 and 0xFFFF are modes, not
// frequencies, and print as words with or without the unit.
TEST(ScriptConst, SpeedTexts)
{
    const struct
    {
        int Hz;
        bool WithUnit;
        const char* sText;
    } aCase[] = {
        {0, true, "Automatic"},   {0xFFFF, false, "Adaptive"},   {-5, true, "0"},
        {4000000, true, "4 MHz"}, {1500000, true, "1500000 Hz"}, {12500, true, "12500 Hz"},
        {2000, true, "2 kHz"},    {2000, false, "2000"},         {999, true, "999 Hz"},
        {1000000, true, "1 MHz"}, {999000, true, "999 kHz"},     {INT32_MAX, false, "2147483647"},
    };
    for (const auto& c : aCase)
        EXPECT_STREQ(ScriptConst::GetSpeedText(c.Hz, c.WithUnit), c.sText) << c.Hz;
}

// Number and unit are multiplied after quotes and blanks are dropped, so "0x10 kHz" is 16 times
// 1000. Constant names such as FREQ_4_MHZ are not speeds and give -1.
TEST(ScriptConst, ParseSpeed)
{
    const struct
    {
        const char* sText;
        int Hz;
    } aCase[] = {
        {"12.5 kHz", 12500},
        {"2,5 MHz", 2500000},
        {"4000", 4000},
        {"auto", 0},
        {"AUTOMATIC", 0},
        {"adaptive", 0xFFFF},
        {"4 MHz", 4000000},
        {"\"1 kHz\"", 1000},
        {"  100  Hz ", 100},
        {"0x10 kHz", 16000},
        {"FREQ_4_MHZ", -1},
        {"fast", -1},
        {"", -1},
    };
    for (const auto& c : aCase)
        EXPECT_EQ(ScriptConst::ParseSpeed(c.sText), c.Hz) << c.sText;
    EXPECT_EQ(ScriptConst::ParseSpeed(nullptr), -1);
    // Speeds beyond the int range are negative, never wrapped into a plausible positive speed.
    for (const char* text : {"3 GHz", "5 GHz", "4294967295 kHz", "1e30 Hz", "nan"})
        EXPECT_LT(ScriptConst::ParseSpeed(text), 0) << text;
}

TEST(ScriptConst, SpeedTextParsesBack)
{
    // 0 and 0xFFFF pass through their words "Automatic" and "Adaptive", the others through a
    // number with its unit.
    for (int hz : {1, 999, 1000, 12500, 999000, 1000000, 1500000, 50000000, 0, 0xFFFF})
        EXPECT_EQ(ScriptConst::ParseSpeed(ScriptConst::GetSpeedText(hz, true)), hz) << hz;
}

TEST(ScriptConst, AppendedRowsAreFound)
{
    // Static because the table keeps the pointer and not a copy, as the address comparison below
    // shows, and the row stays listed after this test returns.
    static const SCRIPT_CONST row = {42, "TEST_APPENDED_CONST", "Appended"};
    ScriptConst::Append(&row);
    // A null row must be ignored; if it were added, the last entry would no longer be the row
    // above.
    ScriptConst::Append(nullptr);
    EXPECT_EQ(ScriptConst::GetValue(QStringLiteral("test_appended_const")), 42);
    EXPECT_EQ(ScriptConst::GetAt(ScriptConst::GetCount() - 1), &row);
    EXPECT_EQ(ScriptConst::FindIndex(QStringLiteral("RM_RESET_HALT")), 0); // built-in rows stay first
}
