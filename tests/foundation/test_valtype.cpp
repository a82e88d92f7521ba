// Value codecs: choices lists, limits, signed/unsigned/string conversions.
#include "foundation/sysvars.h"
#include "foundation/valtype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A row with value and saved slots of its own, so the codecs can be tried on any choices or limits text.
struct TestRow
{
    // The slots start zeroed, and tests rely on that when they expect an untouched saved slot to
    // read 0 or "".
    SYSVAR_SLOT value = {};
    SYSVAR_SLOT saved = {};
    SYSVAR_SLOT def = {};
    SYSVAR_DESC row = {};

    TestRow(const SYSVAR_TYPE* type, const char* choices)
    {
        // The row stores the addresses of this object's own slots, so a copied TestRow would still
        // point into the original.
        row = SYSVAR_DESC{"TEST_ROW", "", type, &value, &def, &saved, 0, "", choices};
    }
    // A copy of a table row with slots of its own.
    explicit TestRow(int index)
    {
        // The result is dereferenced at once, so index must belong to an existing row. Type and
        // choices stay those of the table, while the three slot pointers are redirected below so
        // that a test cannot alter the table's own values.
        row = *SysVars::GetRow(index);
        row.pValue = &value;
        row.pSaved = &saved;
        row.pDefault = &def;
    }
};

// Goes through the type record's function pointer, so it also checks that the record is wired to
// the right codec. A caller's size must not exceed the 128 bytes of the local buffer.
std::string ToText(const SYSVAR_DESC* row, int* result, int size = 100)
{
    // Zero-filled so that the returned string is well defined even when the codec fails without
    // writing.
    char buffer[128] = {};
    *result = row->pType->pfValueToText(row, 0, buffer, size);
    return buffer;
}

TEST(ValTypeChoices, ItemsTakeExplicitOrRunningValues)
{
    struct Case
    {
        const char* choices;
        const char* label;
        U32 value;
    };
    // An item without a number takes the value after its predecessor's: in "a,b=5,c", a gets 0, b
    // gets 5 and c gets 6. In "x=-3,y" the -3 is dropped, so x gets 0 and y gets 1.
    const Case cases[] = {
        {"a,b=5,c", "a", 0},
        {"a,b=5,c", "b", 5},
        {"a,b=5,c", "c", 6},
        {"x=-3,y", "x", 0}, // a negative value falls back to the running index
        {"x=-3,y", "y", 1},
        {"h=0x1F,i= 7,j=0X 10", "h", 31},
        {"h=0x1F,i= 7,j=0X 10", "i", 7}, // blanks before the digits
        {"h=0x1F,i= 7,j=0X 10", "j", 16},
        {"p=1q=2", "q", 2}, // a character after the value starts the next label
        {"Auto Speed=0,Adaptive Speed=0xFFFF,1 kHz=1000", "Adaptive Speed", 65535},
        {",,z", "", 0}, // empty labels are items too
        {",,z", "z", 2},
    };
    for (const Case& c : cases) {
        TestRow t(&SYSVAR_TYPE_SELECTION, c.choices);
        EXPECT_EQ(VALTYPE_SelectionFromText(&t.row, 0, c.label), VALTYPE_OK) << c.choices << " / " << c.label;
        EXPECT_EQ(U32(t.value.Value), c.value) << c.choices << " / " << c.label;

        // The value just stored must lead back to the same label, so each case is checked in both
        // directions.
        int r;
        EXPECT_EQ(ToText(&t.row, &r), c.label) << c.choices;
        EXPECT_EQ(r, VALTYPE_OK);
    }
}

TEST(ValTypeChoices, FailingItemsAndMisses)
{
    struct Case
    {
        const char* choices;
        const char* text;
        int fromText;
        U32 value;
        int toText;
    };
    // Parsing stops at the first malformed item, so later items cannot be found: in "a=z,b=2"
    // neither the text "b" nor the value 2 matches. VALTYPE_ERR_NOT_LISTED needs a list that was
    // readable to its end, as with value 7 in "no=0,yes=1".
    const Case cases[] = {
        {"a=,b", "b", VALTYPE_ERR_NO_MATCH, 1, VALTYPE_ERR_UNREADABLE}, // "=" followed by ","
        {"a=1,b=", "a", VALTYPE_OK, 9, VALTYPE_ERR_UNREADABLE},         // a match before the failure counts
        {"a=1,b=", "b", VALTYPE_ERR_NO_MATCH, 9, VALTYPE_ERR_UNREADABLE},
        {"a=z,b=2", "b", VALTYPE_ERR_NO_MATCH, 2, VALTYPE_ERR_UNREADABLE}, // no digit
        {"a=0x,b=2", "b", VALTYPE_ERR_NO_MATCH, 2, VALTYPE_ERR_UNREADABLE},
        {"no=0,yes=1", "YES", VALTYPE_ERR_NO_MATCH, 7, VALTYPE_ERR_NOT_LISTED}, // case counts
        {"no=0,yes=1", "ye", VALTYPE_ERR_NO_MATCH, 7, VALTYPE_ERR_NOT_LISTED},  // whole text only
    };
    for (const Case& c : cases) {
        TestRow t(&SYSVAR_TYPE_SELECTION, c.choices);
        // A marker that no choice in the table uses, so any write by a refused conversion shows
        // up.
        t.value.Value = 1234;
        const int r = VALTYPE_SelectionFromText(&t.row, 0, c.text);
        EXPECT_EQ(r, c.fromText) << c.choices << " / " << c.text;
        if (r != VALTYPE_OK) {
            EXPECT_EQ(t.value.Value, 1234u) << "a refused text must not change the value";
        }
        // Replaces whatever the first half stored. For "a=1,b=" the 9 skips past the good item, so
        // the search reaches the malformed one.
        t.value.Value = c.value;
        int toText;
        ToText(&t.row, &toText);
        EXPECT_EQ(toText, c.toText) << c.choices << " value " << c.value;
    }

    // A missing choices text and a missing row are both reported as no match, not as unreadable.
    TestRow none(&SYSVAR_TYPE_SELECTION, nullptr);
    EXPECT_EQ(VALTYPE_SelectionFromText(&none.row, 0, "a"), VALTYPE_ERR_NO_MATCH);
    EXPECT_EQ(VALTYPE_SelectionFromText(nullptr, 0, "a"), VALTYPE_ERR_NO_MATCH);
}

TEST(ValTypeChoices, TableRows)
{
    TestRow width(VAR_ACCESS_WIDTH);
    EXPECT_EQ(VALTYPE_SelectionFromText(&width.row, 0, "2 Bytes"), VALTYPE_OK);
    EXPECT_EQ(width.value.Value, 2u);
    EXPECT_EQ(width.saved.Value, 0u) << "saved slot only with alsoSaved";
    // The second argument is alsoSaved: with 1 the value goes to both slots, with 0 only to the
    // current one.
    EXPECT_EQ(VALTYPE_SelectionFromText(&width.row, 1, "4 Bytes"), VALTYPE_OK);
    EXPECT_EQ(width.saved.Value, 4u);
    EXPECT_EQ(VALTYPE_SelectionFromText(&width.row, 0, "2 bytes"), VALTYPE_ERR_NO_MATCH);
    // The refused "2 bytes" leaves the 4 from the previous call in place.
    EXPECT_EQ(width.value.Value, 4u);

    TestRow speed(VAR_TIF_SPEED);
    // Written straight to the slot, because the text codec would not accept a speed that has no
    // label.
    speed.value.Value = 6000000;
    int r;
    ToText(&speed.row, &r);
    EXPECT_EQ(r, VALTYPE_ERR_NOT_LISTED);
    speed.value.Value = 4000000;
    EXPECT_EQ(ToText(&speed.row, &r), "4 MHz");
}

TEST(ValTypeChoices, LabelsAreCutAt63Characters)
{
    const std::string longLabel(70, 'L');
    const std::string choices = longLabel + "=3";
    TestRow t(&SYSVAR_TYPE_SELECTION, choices.c_str());
    // The stored label has 63 characters but the text has 70, and the comparison covers the whole
    // text, so the full label misses. The characters cut off are still skipped in the list, which
    // is why "=3" is read correctly below.
    EXPECT_EQ(VALTYPE_SelectionFromText(&t.row, 0, longLabel.c_str()), VALTYPE_ERR_NO_MATCH);
    EXPECT_EQ(VALTYPE_SelectionFromText(&t.row, 0, longLabel.substr(0, 63).c_str()), VALTYPE_OK);
    EXPECT_EQ(t.value.Value, 3u);
    int r;
    EXPECT_EQ(ToText(&t.row, &r), longLabel.substr(0, 63));
}

TEST(ValTypeChoices, ToTextRespectsBufferSize)
{
    TestRow t(&SYSVAR_TYPE_SELECTION, "Automatic=0");
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // A size of 4 leaves room for three characters and the terminator. The marker at index 4
    // proves that nothing was written past the given size, and the cut is not reported as an
    // error.
    EXPECT_EQ(VALTYPE_SelectionToText(&t.row, 0, buffer, 4), VALTYPE_OK);
    EXPECT_STREQ(buffer, "Aut");
    EXPECT_EQ(buffer[4], 'x');

    std::memset(buffer, 'x', sizeof(buffer));
    // With size 0 not even a terminator may be written. A null buffer is accepted as well, and
    // both calls still return VALTYPE_OK.
    EXPECT_EQ(VALTYPE_SelectionToText(&t.row, 0, buffer, 0), VALTYPE_OK);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(VALTYPE_SelectionToText(&t.row, 0, nullptr, 10), VALTYPE_OK);
}

TEST(ValTypeLimits, Parse)
{
    struct Case
    {
        const char* text;
        int result;
        U32 min, max;
    };
    // Names match in any case, both limits must be present, and negative numbers are kept as their
    // 32-bit pattern: -1 becomes 0xFFFFFFFF.
    const Case cases[] = {
        {"SysVarMin=0,SysVarMax=2000000000", VALTYPE_OK, 0, 2000000000u},
        {"sysvarmin=0x10,SYSVARMAX=-1", VALTYPE_OK, 16, 0xFFFFFFFFu},
        {"SysVarMin= 5,SysVarMax=\t7", VALTYPE_OK, 5, 7},
        {"SysVarMin=-100000,SysVarMax=100000", VALTYPE_OK, U32(-100000), 100000},
        {"SysVarMin=0,SysVarMax=0xFFFFFFFFFFFFFFFF", VALTYPE_OK, 0, 0xFFFFFFFFu}, // low 32 bits
        {"SysVarMin=0", VALTYPE_ERR_UNREADABLE, 0, 0},
        {"SysVarMin=,SysVarMax=1", VALTYPE_ERR_UNREADABLE, 0, 0},
        {"Min=0,Max=1", VALTYPE_ERR_UNREADABLE, 0, 0},
        {"no=0,yes=1", VALTYPE_ERR_UNREADABLE, 0, 0},
        {"", VALTYPE_ERR_UNREADABLE, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs are compared only on success, so their content after a failed parse is left
        // open here.
        U32 min = 77, max = 77;
        EXPECT_EQ(VALTYPE_ParseLimitsU32(c.text, &min, &max), c.result) << c.text;
        if (c.result == VALTYPE_OK) {
            EXPECT_EQ(min, c.min) << c.text;
            EXPECT_EQ(max, c.max) << c.text;
        }
    }
    I32 smin, smax;
    // The same text as in the table above: the pattern that reads as 4294867296 unsigned must come
    // back as -100000 here.
    EXPECT_EQ(VALTYPE_ParseLimitsI32("SysVarMin=-100000,SysVarMax=100000", &smin, &smax), VALTYPE_OK);
    EXPECT_EQ(smin, -100000);
    EXPECT_EQ(smax, 100000);
    U32 a, b;
    EXPECT_EQ(VALTYPE_ParseLimitsU32(nullptr, &a, &b), VALTYPE_ERR_UNREADABLE);
}

TEST(ValTypeNumbers, UnsignedFromText)
{
    struct Case
    {
        const char* text;
        int result;
        U32 value; // stored on success
    };
    // Limits 0 .. 100000.
    const Case cases[] = {
        {"0x", VALTYPE_ERR_UNREADABLE, 0},
        {"  42abc", VALTYPE_OK, 42},
        {"-5", VALTYPE_ERR_NOT_LISTED, 0},
        {"- 5", VALTYPE_ERR_NOT_LISTED, 0},
        {"0x1F", VALTYPE_OK, 31},
        {"0XfF", VALTYPE_OK, 255},
        {"100000", VALTYPE_OK, 100000},
        {"100001", VALTYPE_ERR_OUT_OF_RANGE, 0},
        {"0x186A1", VALTYPE_ERR_OUT_OF_RANGE, 0},
        {"4294967338", VALTYPE_OK, 42}, // decimal digits wrap in 32 bits
        {"", VALTYPE_ERR_UNREADABLE, 0},
        {"abc", VALTYPE_ERR_UNREADABLE, 0},
        {"   ", VALTYPE_ERR_UNREADABLE, 0},
    };
    // The hexadecimal case 0x186A1 is 100001, one above the limit, so both notations meet the same
    // range check. A minus sign gives VALTYPE_ERR_NOT_LISTED, distinct from both unreadable text
    // and a number out of range.
    for (const Case& c : cases) {
        TestRow t(PREF_CALLSTACK_DEPTH_LIMIT);
        t.value.Value = 9;
        t.saved.Value = 9;
        EXPECT_EQ(VALTYPE_UnsignedFromText(&t.row, 1, c.text), c.result) << "'" << c.text << "'";
        // alsoSaved is 1, so success must change both slots and any refusal must leave the 9 in
        // both.
        const U64 expected = c.result == VALTYPE_OK ? c.value : 9;
        EXPECT_EQ(t.value.Value, expected) << "'" << c.text << "'";
        EXPECT_EQ(t.saved.Value, expected) << "'" << c.text << "'";
    }

    // The number itself is readable, but the choices text holds no limits, so the conversion is
    // refused rather than stored unchecked.
    TestRow noLimits(&SYSVAR_TYPE_UINT, "no=0,yes=1");
    EXPECT_EQ(VALTYPE_UnsignedFromText(&noLimits.row, 0, "1"), VALTYPE_ERR_UNREADABLE);
    TestRow full(&SYSVAR_TYPE_UINT, "SysVarMin=0,SysVarMax=0xFFFFFFFF");
    // The largest U32 must pass when it equals the upper limit.
    EXPECT_EQ(VALTYPE_UnsignedFromText(&full.row, 0, "4294967295"), VALTYPE_OK);
    EXPECT_EQ(full.value.Value, 0xFFFFFFFFu);
}

TEST(ValTypeNumbers, SignedFromText)
{
    struct Case
    {
        const char* text;
        int result;
        I32 value;
    };
    // Limits -100000 .. 100000.
    const Case cases[] = {
        {"-2000", VALTYPE_OK, -2000},
        {"- \t17", VALTYPE_OK, -17},
        {"200000", VALTYPE_ERR_OUT_OF_RANGE, 0},
        {"-100001", VALTYPE_ERR_OUT_OF_RANGE, 0},
        {"-100000", VALTYPE_OK, -100000},
        {"0xFFFFFFFF", VALTYPE_OK, -1}, // the 32-bit pattern
        {"0x80000000", VALTYPE_ERR_OUT_OF_RANGE, 0},
        {"-", VALTYPE_ERR_UNREADABLE, 0},
        {"-x", VALTYPE_ERR_UNREADABLE, 0},
        {"12 ps", VALTYPE_OK, 12},
    };
    for (const Case& c : cases) {
        TestRow t(VAR_TRACE_PORT_DELAY_0);
        t.value.Value = 5;
        EXPECT_EQ(VALTYPE_SignedFromText(&t.row, 0, c.text), c.result) << c.text;
        // Only the low 32 bits are compared, so the check does not depend on how a negative number
        // fills the upper half of the 64-bit slot. Refused texts must leave the 5.
        EXPECT_EQ(I32(U32(t.value.Value)), c.result == VALTYPE_OK ? c.value : 5) << c.text;
        EXPECT_EQ(t.saved.Value, 0u);
    }
}

TEST(ValTypeNumbers, ToText)
{
    struct Case
    {
        // Each case points to a row declared before the table, since the expected message depends
        // on that row's limits.
        TestRow* row;
        U64 value;
        const char* text;
        int result;
    };
    TestRow swo(VAR_SWO_SPEED);
    TestRow depth(PREF_CALLSTACK_DEPTH_LIMIT);
    TestRow delay(VAR_TRACE_PORT_DELAY_1);
    TestRow broken(&SYSVAR_TYPE_UINT, "SysVarMin=0");
    TestRow brokenSigned(&SYSVAR_TYPE_INT, "SysVarMin=0");
    const Case cases[] = {
        {&swo, 3000000000u, "Value 3000000000 is out of range (Min: 0, Max: 2000000000)", VALTYPE_ERR_OUT_OF_RANGE},
        {&depth, 50, "50", VALTYPE_OK},
        {&delay, U32(-2000), "-2000", VALTYPE_OK},
        {&delay, U32(-200000), "Value -200000 is out of range (Min: -100000, Max: 100000)", VALTYPE_ERR_OUT_OF_RANGE},
        {&broken, 7, "7 (Could not check range).", VALTYPE_ERR_UNREADABLE},
        {&brokenSigned, U32(-7), "-7 (Could not check range).", VALTYPE_ERR_UNREADABLE},
    };
    for (const Case& c : cases) {
        // Storing directly bypasses the range check of the text codecs, which is how the
        // out-of-range cases are reached. U32(-7) sits in the slot as 4294967289 and must be
        // printed as -7.
        c.row->value.Value = c.value;
        char buffer[100] = {};
        // The row's type record picks the codec, because the same slot bits print differently as
        // signed and unsigned.
        const int r = c.row->row.pType == &SYSVAR_TYPE_INT
                          ? VALTYPE_SignedToText(&c.row->row, 0, buffer, sizeof(buffer))
                          : VALTYPE_UnsignedToText(&c.row->row, 0, buffer, sizeof(buffer));
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_STREQ(buffer, c.text);
    }

    // The buffer size bounds the text.
    char small[6] = {};
    // The value lies within the limits, so the result is VALTYPE_OK even though six bytes hold
    // only five of its nine digits.
    swo.value.Value = 123456789;
    EXPECT_EQ(VALTYPE_UnsignedToText(&swo.row, 0, small, sizeof(small)), VALTYPE_OK);
    EXPECT_STREQ(small, "12345");

    // A copy, so clearing the pointer leaves swo's own row intact.
    SYSVAR_DESC noSlot = swo.row;
    noSlot.pValue = nullptr;
    EXPECT_EQ(VALTYPE_UnsignedToText(&noSlot, 0, small, sizeof(small)), VALTYPE_ERR_NO_MATCH);
}

TEST(ValTypeString, FromAndToText)
{
    TestRow t(VAR_TRACE_FILE_PATH);
    const std::string text100(100, 'a');
    // A text of 100 characters is accepted but stored as 99, while 101 characters are refused and
    // leave both slots alone.
    EXPECT_EQ(VALTYPE_StringFromText(&t.row, 0, text100.c_str()), VALTYPE_OK);
    EXPECT_EQ(std::string(t.value.acText), text100.substr(0, 99));
    EXPECT_STREQ(t.saved.acText, "");

    const std::string text101(101, 'b');
    EXPECT_EQ(VALTYPE_StringFromText(&t.row, 1, text101.c_str()), VALTYPE_ERR_NO_MATCH);
    EXPECT_EQ(std::string(t.value.acText), text100.substr(0, 99));

    EXPECT_EQ(VALTYPE_StringFromText(&t.row, 1, "/tmp/x.trc"), VALTYPE_OK);
    EXPECT_STREQ(t.value.acText, "/tmp/x.trc");
    EXPECT_STREQ(t.saved.acText, "/tmp/x.trc");
    // The new text has 10 characters and its terminator is at index 10. Index 11 held an "a" from
    // the earlier 99-character text, so it is zero only if the remainder was wiped.
    EXPECT_EQ(t.value.acText[11], 0) << "the rest of the slot is cleared";

    char buffer[8] = {};
    EXPECT_EQ(VALTYPE_StringToText(&t.row, 0, buffer, sizeof(buffer)), VALTYPE_OK);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(buffer, "/tmp/x.");

    // An empty value leaves the buffer as it was.
    EXPECT_EQ(VALTYPE_StringFromText(&t.row, 0, ""), VALTYPE_OK);
    std::strcpy(buffer, "keep");
    EXPECT_EQ(VALTYPE_StringToText(&t.row, 0, buffer, sizeof(buffer)), VALTYPE_OK);
    EXPECT_STREQ(buffer, "keep");

    // Only rows whose type is exactly "string".
    TestRow selection(&SYSVAR_TYPE_SELECTION, "a,b");
    // The selection row offers "a" as a choice, so the refusal comes from the row's type and not
    // from the text.
    EXPECT_EQ(VALTYPE_StringFromText(&selection.row, 0, "a"), VALTYPE_ERR_NO_MATCH);
    SYSVAR_DESC untyped = t.row;
    untyped.pType = nullptr;
    EXPECT_EQ(VALTYPE_StringFromText(&untyped, 0, "a"), VALTYPE_ERR_NO_MATCH);
    EXPECT_EQ(VALTYPE_StringFromText(&t.row, 0, nullptr), VALTYPE_ERR_NO_MATCH);
    SYSVAR_DESC noSlot = t.row;
    noSlot.pValue = nullptr;
    EXPECT_EQ(VALTYPE_StringToText(&noSlot, 0, buffer, sizeof(buffer)), VALTYPE_ERR_NO_MATCH);
}

TEST(ValTypeNames, TypeRecords)
{
    struct Case
    {
        const SYSVAR_TYPE* type;
        const char* name;
    };
    // SYSVAR_TYPE_FREQUENCY reports the same name as SYSVAR_TYPE_UINT, so a type name does not
    // identify one record.
    const Case cases[] = {
        {&SYSVAR_TYPE_SELECTION, "string selection"},
        {&SYSVAR_TYPE_UINT, "unsigned int"},
        {&SYSVAR_TYPE_INT, "signed int"},
        {&SYSVAR_TYPE_FREQUENCY, "unsigned int"},
        {&SYSVAR_TYPE_STRING, "string"},
        {&SYSVAR_TYPE_U64, "unsigned long long"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.type->pfGetTypeName(), c.name);
        EXPECT_EQ(c.type->pfAux(), 0);
    }
}

} // namespace
