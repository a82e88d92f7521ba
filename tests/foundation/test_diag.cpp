/*
 * Checks the diagnostic message table and the functions that read it. The fixture prepares the
 * table once through DIAG_Init; the tests then read DIAG_MsgTable directly, compose entries again,
 * look texts up by id and turn ELF error records into messages. An entry's Text still holds its
 * placeholders, and the look-ups put the arguments in. The whole suite shares the table, so a test
 * that changed an entry would affect the tests after it.
 */
#include "foundation/diag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

class Diag : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(DIAG_Init(), 0); }
};

TEST_F(Diag, TableShape)
{
    for (int id = 0; id < DIAG_NUM_MSGS; ++id) {
        const DIAG_MSG& m = DIAG_MsgTable[id];
        EXPECT_EQ(m.Id, id);
        // The id counts on across the groups while the origin jumps: entry 98 has origin 4000 and
        // so code 4098, the number its text shows.
        EXPECT_EQ(m.Code, m.Origin + id);
        ASSERT_NE(m.Format, nullptr);
        EXPECT_LT(std::strlen(m.Text), 256u);
        EXPECT_EQ(m.Text[std::strlen(m.Text) - 1], '.') << id; // none is cut
    }
    // Group boundaries of origin and flags.
    const struct
    {
        // The rows sit on both sides of a change: 22 and 23 share origin 1000 but go from 0x42 to
        // 0x44, and 78 is a single 0x42 between two 0x41 entries. An entry inserted into the table
        // shifts the later ids, and these rows with them.
        int id, origin, flags;
    } rows[] = {{0, 1000, 0x42},   {22, 1000, 0x42}, {23, 1000, 0x44}, {37, 1000, 0x44},  {38, 1000, 0x1A},
                {66, 1000, 0x1A},  {67, 2000, 0x42}, {77, 2000, 0x41}, {78, 2000, 0x42},  {79, 2000, 0x41},
                {80, 2000, 0x02},  {81, 3000, 0x42}, {82, 3000, 0x42}, {83, 4000, 0x44},  {87, 4000, 0x44},
                {88, 4000, 0x42},  {98, 4000, 0x42}, {99, 4000, 0x09}, {100, 4000, 0x41}, {123, 4000, 0x41},
                {124, 5000, 0x44}, {125, 5000, 0x42}};
    for (const auto& r : rows) {
        EXPECT_EQ(DIAG_MsgTable[r.id].Origin, r.origin) << r.id;
        EXPECT_EQ(DIAG_MsgTable[r.id].Flags, r.flags) << r.id;
    }
    const struct
    {
        // NumArgs is the number of placeholders in the message: id 5 names an attribute, a symbol
        // and a format, hence 3.
        int id, args;
    } counts[] = {{0, 0}, {5, 3}, {43, 2}, {45, 1}, {98, 2}, {124, 2}, {67, 1}};
    for (const auto& c : counts)
        EXPECT_EQ(DIAG_MsgTable[c.id].NumArgs, c.args) << c.id;
}

TEST_F(Diag, ComposedTexts)
{
    const struct
    {
        // Compared byte for byte, so new wording in the table has to be repeated here. Ids 99, 113
        // and 121 show the entries that carry neither a prefix nor a number.
        int id;
        const char* text;
    } cases[] = {
        {0, "ELF warning (1000): insufficient memory."},
        {40, "ELF warning (1040): the data section %s was not found."},
        {23, "ELF error (1023): file not tagged with ELF magic number."},
        {68, "Project warning (2068): the target device has not been specified."},
        {80, "Project warning (2080): project command specified twice: %s."},
        {82, "warning (3082): power sampling could not be started. Vantle error code: %d."},
        {83, "error (4083): cannot export code profile data: no data available."},
        {124, "error (5124): could not open file %s: file contains corrupt data record at line %d."},
        {99, "Logging terminal content to %s."},
        {113, "Breakpoint already set."},
        {121, "Invlaid line number."},
        {75, "Project warning (2075): the target application seems to be using FreeRTOS, but FreeRTOS-awareness is "
             "not enabled. To enable FreeRTOS-awareness in Tavrin, add command "
             "'Project.SetOSPlugin(\"FreeRTOSPlugin_<port>\") to the project file."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(DIAG_MsgTable[c.id].Text, c.text) << c.id;
    EXPECT_EQ(DIAG_ComposeText(126), -1);
    EXPECT_EQ(DIAG_ComposeText(-1), -1);
    // Entry 113 was composed before; composing it again has to replace the text, not add to it.
    EXPECT_EQ(DIAG_ComposeText(113), 0);
    EXPECT_STREQ(DIAG_MsgTable[113].Text, "Breakpoint already set.");
}

TEST_F(Diag, LookUps)
{
    char buf[256];
    // 5000000000 is above 4294967295, so the cycle number comes out right only if all 64 bits
    // reach the text.
    EXPECT_STREQ(DIAG_GetText(98, buf, sizeof buf, U64(5000000000ULL), 17u),
                 "warning (4098): invalid trace timestamp detected at cycle 5000000000, buffer index 17.");
    EXPECT_STREQ(DIAG_GetText(67, buf, sizeof buf, "FLASH"),
                 "Project warning (2067): the target has no memory zone named \"FLASH\".");
    EXPECT_STREQ(DIAG_GetTextWithHint(92, buf, sizeof buf),
                 "warning (4092): cannot set source breakpoint: too many derived breakpoints. Refer to the user "
                 "guide and application logfile for further information.");
    // DIAG_GetMessage gives the bare message to build into another sentence: no prefix, no capital
    // at the start, no full stop.
    EXPECT_STREQ(DIAG_GetMessage(113, buf, sizeof buf), "breakpoint already set");
    EXPECT_STREQ(DIAG_GetMessage(99, buf, sizeof buf, "/tmp/t.log"), "logging terminal content to /tmp/t.log");

    // 12 bytes hold 11 characters and the closing null, so the text is cut after the blank that
    // follows "Breakpoint".
    char small[12];
    EXPECT_STREQ(DIAG_GetTextWithHint(113, small, sizeof small), "Breakpoint ");

    for (int id : {126, -1, 1000}) {
        // For an unknown id the empty result is not written into the buffer, so callers have to
        // use the returned pointer and not their buffer.
        std::strcpy(buf, "untouched");
        EXPECT_STREQ(DIAG_GetText(id, buf, sizeof buf), "") << id;
        EXPECT_STREQ(DIAG_GetTextWithHint(id, buf, sizeof buf), "") << id;
        EXPECT_STREQ(DIAG_GetMessage(id, buf, sizeof buf), "") << id;
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST_F(Diag, ErrorCodesMapToMessages)
{
    const struct
    {
        // An id of -1 marks a code without a message. The rows take the ends of each run: 24 gives
        // 38 and 34 gives 48, both 14 higher, while 35 and 99 lie in the gap before 100, which
        // gives 49.
        int code, id;
    } cases[] = {{1, 0},    {2, 1},  {23, 22}, {24, 38}, {34, 48},  {100, 49}, {117, 66}, {118, 23}, {128, 33},
                 {133, 34}, {0, -1}, {35, -1}, {99, -1}, {129, -1}, {132, -1}, {134, -1}, {-1, -1}};
    for (const auto& c : cases) {
        ELF_ERROR_INFO rec{};
        rec.Code = c.code;
        DIAG_MSG out{};
        const int rc = DIAG_FromErrorRecord(&rec, &out);
        if (c.id < 0) {
            EXPECT_EQ(rc, -1) << c.code;
        } else {
            ASSERT_EQ(rc, 0) << c.code;
            EXPECT_EQ(out.Id, c.id) << c.code;
            EXPECT_EQ(out.Flags, DIAG_MsgTable[c.id].Flags);
            // The details are already part of the text, so no argument is left for the caller to
            // supply.
            EXPECT_EQ(out.NumArgs, 0);
        }
    }
    DIAG_MSG out{};
    EXPECT_EQ(DIAG_FromErrorRecord(nullptr, &out), -1);
}

TEST_F(Diag, ErrorRecordArguments)
{
    const struct
    {
        // Details not listed are null. A section detail may come with a path in front, of which
        // only the part after the last slash or backslash is printed; a null detail becomes "?".
        int code;
        const char* details[4];
        const char* text;
    } cases[] = {
        {26, {".debug_str"}, "ELF warning (1040): the data section .debug_str was not found."},
        {26, {"obj/.debug_str"}, "ELF warning (1040): the data section .debug_str was not found."},
        {26, {"C:\\obj\\.debug_str"}, "ELF warning (1040): the data section .debug_str was not found."},
        {26, {nullptr}, "ELF warning (1040): the data section ? was not found."},
        {29, {"DW_AT_name", "main"}, "ELF warning (1043): attribute DW_AT_name for symbol main was not found."},
        {6,
         {"DW_AT_type", nullptr, "DW_FORM_x"},
         "ELF warning (1005): attribute DW_AT_type of symbol ? has unsupported format DW_FORM_x."},
        // The details are texts, also where the message prints a number.
        {31, {"800012C"}, "ELF warning (1045): no call frame information for PC 0x800012C."},
        {31, {nullptr}, "ELF warning (1045): no call frame information for PC 0x?."},
    };
    for (const auto& c : cases) {
        ELF_ERROR_INFO rec{};
        rec.Code = c.code;
        for (int i = 0; i < 4; ++i)
            rec.Details[i] = c.details[i];
        DIAG_MSG out{};
        ASSERT_EQ(DIAG_FromErrorRecord(&rec, &out), 0) << c.code;
        EXPECT_STREQ(out.Text, c.text) << c.code;
    }
    ELF_ERROR_INFO rec{};
    rec.Code = 26;
    rec.Details[0] = ".debug_str";
    DIAG_MSG out{};
    ASSERT_EQ(DIAG_FromErrorRecord(&rec, &out), 0);
    // Only Text and NumArgs are made for the record. Flags, the code 1000 + 40 and the format with
    // its %s come from table entry 40 as they are.
    EXPECT_EQ(out.Flags, 0x1A);
    EXPECT_EQ(out.Code, 1040);
    EXPECT_STREQ(out.Format, "the data section %s was not found");
}
