// Disasm: the instruction text and count caches over the stand-in plugin, whose 2- and 4-byte
// "instructions" come from the program double's bytes and whose texts read "INST\t<addr>/<len>".
#include "core_test_util.h"

#include "device/disasm.h"

using namespace coretest;

namespace {

class DisasmCaches : public ::testing::Test
{
protected:
    CConsole console;
    CPluginHandle plugin{TEST_PLUGIN_GOOD};
    CFakeProgram prog;

    // A byte table of three entries and its padding byte at 0x8010, as a TBB switch leaves them.
    void AttachWithByteTable()
    {
        Core::Exit();
        prog.AddSym("$d", 0x8010, 0, 0, 0, 1);
        prog.AddSym("$d", 0x8013, 0, 0, 0, 1);
        prog.AddSym("$t", 0x8014, 0, 0, 0, 1);
        const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_GOOD);
        ASSERT_EQ(Core::Init(&init), 0);
        ASSERT_EQ(Core::AttachProgram(&prog), 0);
    }

    void SetUp() override
    {
        HOST_SetConsoleSink(&console);
        ASSERT_TRUE(plugin.ok());
        plugin.Reset();
        CORE_STATIC_INFO info = plugin.DefaultInfo();
        info.MaxMnemonicLen = 8;
        info.MinInstLen = 2;
        info.InstAlign = 2;
        plugin.SetInfo(info);
        // 0x8000: five 2-byte instructions, then a 4-byte one at 0x800A, then 2-byte ones up to 0x8040.
        CFakeProgram::SEG seg;
        seg.addr = 0x8000;
        seg.bytes.assign(64, 0);
        seg.bytes[0xB] = 0xE8;
        prog.segments.push_back(seg);
        prog.sections.push_back(CORE_PROG_SECTION{0, 0, 0, 0, ""});
        prog.sections.push_back(CORE_PROG_SECTION{0x8000, 64, 1, 0x6, ".text"});
        prog.AddSym("", 0, 0, 0, 0, 0);
        prog.AddSym("$t", 0x8000, 0, 0, 0, 1);
        prog.symEnd = 0x8040;
        const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_GOOD);
        ASSERT_EQ(Core::Init(&init), 0);
        ASSERT_EQ(Core::AttachProgram(&prog), 0);
        Disasm::ClearCaches();
    }
    void TearDown() override
    {
        Disasm::ClearCaches();
        Core::Exit();
        Core::ClearProgramImage();
        HOST_SetConsoleSink(nullptr);
    }
};

TEST_F(DisasmCaches, ExpandTabsPadsTheMnemonicColumn)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"MOV\tR0, #1", "MOV      R0, #1"},                    // operands in column 9
        {"LONGMNEMO\tR0", "LONGMNEMOR0"},                      // 9 characters: the tab goes without a blank
        {"NOP", "NOP"},                                        // no tab
        {"LDR\tR0, [PC]\t; x\tq", "LDR      R0, [PC] ; x\tq"}, // second tab one blank, later ones stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(Disasm::ExpandTabs(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST_F(DisasmCaches, AnalyzeInstCachesTextsAndAlwaysAdvances)
{
    EXPECT_EQ(Disasm::AnalyzeInst(0x800A), 4);
    EXPECT_TRUE(Disasm::GetInstText(0x800A).startsWith(QStringLiteral("INST     800A/")));
    EXPECT_TRUE(Disasm::IsInstTextCached(0x800A));
    // Nothing decodable (no bytes there): the minimum length, no text, so that a walk advances.
    EXPECT_EQ(Disasm::AnalyzeInst(0x20000000), 2);
    EXPECT_FALSE(Disasm::IsInstTextCached(0x20000000));
    EXPECT_TRUE(Disasm::GetInstText(-1).isEmpty());
    EXPECT_TRUE(Disasm::GetInstText(0x8002).isEmpty()) << "never analysed: nothing is analysed on reading";
    Disasm::ClearCaches();
    EXPECT_FALSE(Disasm::IsInstTextCached(0x800A));
}

TEST_F(DisasmCaches, AWalkStaysOnTheInstructionGridAfterOddSizedDataItems)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithByteTable());
    U32 addrs[6] = {};
    ASSERT_EQ(Disasm::AnalyzeRange(0x800E, 0x8018, 6, addrs), 0);
    const U32 expected[6] = {0x800E, 0x8010, 0x8013, 0x8014, 0x8016, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(addrs[i], expected[i]) << i;
    EXPECT_EQ(Disasm::AnalyzeInst(0x8013), 1);
    EXPECT_TRUE(Disasm::IsInstTextCached(0x8014));
}

// The encoding kept with a text is what the core module answers for the address: instructions, data items
// and a data item cut by the next marker alike; an address without a text has none.
TEST_F(DisasmCaches, TheEncodingKeptWithTheTextIsTheCoreModulesOwn)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithByteTable());
    U32 addrs[12] = {};
    ASSERT_EQ(Disasm::AnalyzeRange(0x8008, 0x8018, 12, addrs), 0);
    for (U32 a : addrs) {
        if (!a)
            break;
        char kept[128] = {}, asked[128] = {};
        ASSERT_TRUE(Disasm::GetInstEncoding(a, kept)) << std::hex << a;
        ASSERT_GT(Core::GetInstBytesText(a, asked), 0) << std::hex << a;
        EXPECT_STREQ(kept, asked) << std::hex << a;
    }
    char buffer[128] = {};
    EXPECT_FALSE(Disasm::GetInstEncoding(0x8002, buffer)) << "never analysed";
    // Both texts of one look-up equal the two asked apart, also where the view's start cuts an item.
    for (U64 view : {U64(0), U64(0x8012)}) {
        Core::SetDisasmViewAddr(view);
        for (U32 a : {0x8008u, 0x800Au, 0x8010u, 0x8013u, 0x8014u}) {
            char text[128] = {}, bytes[128] = {}, alone[128] = {}, encoding[128] = {};
            EXPECT_EQ(Core::DisassembleWithBytes(a, text, sizeof text, bytes),
                      Core::Disassemble(a, alone, sizeof alone));
            Core::GetInstBytesText(a, encoding);
            EXPECT_STREQ(text, alone) << std::hex << a;
            EXPECT_STREQ(bytes, encoding) << std::hex << a;
        }
    }
    char bytes[128] = {}, text[128] = {};
    Core::DisassembleWithBytes(0x8010, text, sizeof text, bytes);
    EXPECT_STREQ(bytes, "data@8010/2") << "cut at the view's start";
    Core::SetDisasmViewAddr(0);
}

TEST_F(DisasmCaches, AnalyzeRangeRecordsAtMostMaxAddrs)
{
    U32 addrs[5] = {};
    EXPECT_EQ(Disasm::AnalyzeRange(0x8001, 0x800A, 3, addrs), 0);
    EXPECT_EQ(addrs[0], 0x8000u) << "the start is aligned down";
    EXPECT_EQ(addrs[2], 0x8004u);
    EXPECT_EQ(addrs[3], 0u) << "no more than three recorded";
    EXPECT_TRUE(Disasm::IsInstTextCached(0x8008)) << "but all five walked";
    EXPECT_EQ(Disasm::AnalyzeRange(0x8000, 0x8000, 0, nullptr), -1);
    EXPECT_EQ(Disasm::AnalyzeRange(0x8000, 0x8000 + 100000000, 0, nullptr), -1);
    const Disasm::RANGE_PAIR pairs[] = {{0x8000, 0x8004}, {0x8010, 0x8008}, {0x8020, 0x8024}};
    EXPECT_EQ(Disasm::AnalyzeRanges(3, pairs), 2) << "the reversed pair is skipped";
    EXPECT_EQ(Disasm::AnalyzeRanges(1, nullptr), -1);
    EXPECT_EQ(Disasm::AnalyzeFunction(0x8000), -1) << "no program in the symbol model";
}

TEST_F(DisasmCaches, InstructionCountsAreKeyedByTheirRanges)
{
    ASSERT_GT(Core::AnalyzeAdd(0x8000, 0x8040, prog.segments[0].bytes.data()), 0u);
    EXPECT_EQ(Disasm::GetInstCount(0x8000, 0x8000), 0u);
    EXPECT_EQ(Disasm::GetInstCount(0x8001, 0x8000), 0u);
    EXPECT_EQ(Disasm::GetInstCount(0x8000, 0x8000 + 100000000), 0u);
    // 0x8000..0x8008 (5), 0x800A (4 bytes), then 0x800E..0x803E (25).
    EXPECT_EQ(Disasm::GetInstCount(0x8000, 0x8040), 31u);
    // 22103 + 31 * start + end is the same for both: a count keyed that way would answer 31 here.
    EXPECT_EQ(Disasm::GetInstCount(0x8001, 0x8021), 16u);
    const Disasm::RANGE_PAIR one[] = {{0x8000, 0x8040}};
    EXPECT_EQ(Disasm::GetInstCountOfRanges(1, one), 31u);
    const Disasm::RANGE_PAIR two[] = {{0x8000, 0x800A}, {0x800A, 0x8010}};
    EXPECT_EQ(Disasm::GetInstCountOfRanges(2, two), 7u);
    // Counts are taken once: a cleared instruction cache does not change a cached count.
    Core::ClearAnalysisCaches();
    EXPECT_EQ(Disasm::GetInstCount(0x8000, 0x8040), 31u);
    Disasm::ClearCaches();
    EXPECT_EQ(Disasm::GetInstCount(0x8000, 0x8040), 0u);
}

TEST_F(DisasmCaches, SafeStartWithoutProgramDataIsThePc)
{
    bool found = true;
    EXPECT_EQ(Disasm::GetSafeStartAddr(0x8010, &found), 0x8010u);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ELFAPI_GetCodeLabel(0x8000, true).isEmpty()) << "the stand-in plugin writes no label";
}

} // namespace
