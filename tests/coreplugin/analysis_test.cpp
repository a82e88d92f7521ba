// Instruction analysis of the plugin against the reference tools: branch and call destinations and
// literal addresses against objdump, stack adjustments of the prologues against GCC's -fstack-usage.
#include "elf_image.h"
#include "fixtures.h"
#include "objdump_compare.h"
#include "plugin_host.h"
#include "stack_usage_files.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace cptest {
namespace {

// Each test has its own image and plugin, but the image reaches target memory through the
// TestMemory singleton, so every load is paired with a teardown.
class AnalysisVsTools : public ::testing::TestWithParam<Fixture>
{
protected:
    // The image is published before the plugin is loaded, and leftover RAM bytes are dropped so
    // that an address outside the ELF file does not answer with another test's data.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(image_.Load(GetParam().path, error)) << error;
        TestMemory::Instance().image = &image_;
        TestMemory::Instance().ram.clear();
        ASSERT_TRUE(host_.Load(GetParam().coreId, error)) << error;
    }
    // Unload comes first, while the image is still published; the pointer is then cleared because
    // image_ dies with this fixture and the singleton outlives it.
    void TearDown() override
    {
        host_.Unload();
        TestMemory::Instance().image = nullptr;
    }
    // A failing call is recorded but does not stop the test: the caller gets info as the call left
    // it, starting from all zeroes. Callers that step by Len must therefore check it.
    CORE_INST_INFO Analyse(uint32_t addr)
    {
        CORE_INST_INFO info{};
        EXPECT_EQ(host_.Api().pfAnalyzeInst(addr, &info, 2), 0) << std::hex << addr;
        return info;
    }
    ElfImage image_;
    PluginHost host_;
};

std::string Lower(std::string s)
{
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_P(AnalysisVsTools, DestinationsAndFlowFlagsAgreeWithObjdump)
{
    std::string error;
    auto insts = RunObjdump(GetParam().path, error);
    ASSERT_FALSE(insts.empty()) << error;
    // Matches the start of a lower-cased objdump comment such as "(8000124 <main+0x24>)" and
    // captures 8000124, a hexadecimal address without 0x.
    static const std::regex literal(R"(^\(([0-9a-f]+) <)");
    size_t targets = 0;
    for (const ObjdumpInst& in : insts) {
        CORE_INST_INFO info = Analyse(in.addr);
        std::string m = Lower(in.mnemonic);
        std::string where = "0x" +
                            [&] {
                                std::ostringstream o;
                                o << std::hex << in.addr;
                                return o.str();
                            }() +
                            " " + in.mnemonic + " " + in.operands;
        uint32_t target = 0;
        if (ObjdumpTarget(in, target)) {
            ++targets;
            EXPECT_EQ(info.Dest, target) << where;
            EXPECT_EQ(info.Flags & (CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_DEST_VALID),
                      CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_DEST_VALID)
                << where;
            // BL, BLX and their conditional forms ("blne"); "ble", "bls", "blt", "blo" are conditional B.
            std::string base = m.substr(0, m.find('.'));
            // Length separates calls from conditional branches that also begin with "bl". "bl" has
            // 2 letters and "blne" 4, so both are calls; "blt" has 3 and is not, which leaves
            // "blx" as the one 3-letter call. A width suffix is already cut, so "blt.w" is judged
            // as "blt".
            bool call = base.compare(0, 2, "bl") == 0 && (base.size() == 2 || base.size() >= 4 || base == "blx");
            EXPECT_EQ((info.Flags & CORE_INST_FLAG_CALL) != 0, call) << where;
            bool cond = (info.Flags & CORE_INST_FLAG_CONDITIONAL) != 0;
            // These two checks use the plugin's own view of the condition, which is compared with
            // objdump's just below. An unconditional BL is expected to carry NO_FALLTHROUGH as
            // well, since only the condition decides here.
            EXPECT_EQ((info.Flags & CORE_INST_FLAG_NO_FALLTHROUGH) != 0, !cond) << where;
            EXPECT_EQ((info.Flags & CORE_INST_FLAG_MAY_BRANCH) != 0, cond) << where;
            bool objdumpCond = base != "b" && base != "bl" && base != "blx";
            EXPECT_EQ(cond, objdumpCond) << where;
        } else {
            EXPECT_EQ(info.Flags & (CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_DEST_VALID), 0u) << where;
        }
        std::smatch lm;
        std::string comment = Lower(in.comment);
        if (in.operands.find("[pc") != std::string::npos && std::regex_search(comment, lm, literal)) {
            EXPECT_TRUE(info.Flags & CORE_INST_FLAG_LITERAL) << where;
            // Dest serves literal addresses too. Where objdump shows no branch target, HAS_TARGET
            // and DEST_VALID were required to be clear above, so the LITERAL flag tells a reader
            // how to take Dest.
            EXPECT_EQ(info.Dest, std::stoul(lm[1], nullptr, 16)) << where;
        }
        if (m == "bx" && Lower(in.operands) == "lr") {
            EXPECT_EQ(info.Flags & (CORE_INST_FLAG_RETURN | CORE_INST_FLAG_NO_FALLTHROUGH),
                      CORE_INST_FLAG_RETURN | CORE_INST_FLAG_NO_FALLTHROUGH)
                << where;
        }
        if (m.compare(0, 3, "pop") == 0 && Lower(in.operands).find("pc}") != std::string::npos) {
            EXPECT_TRUE(info.Flags & CORE_INST_FLAG_RETURN) << where;
        }
        if (m == "nop") {
            EXPECT_TRUE(info.Flags & CORE_INST_FLAG_NOP) << where;
        }
        if (m.compare(0, 4, "bkpt") == 0) {
            EXPECT_TRUE(info.Flags & CORE_INST_FLAG_STEP_OVER) << where;
        }
    }
    EXPECT_GT(targets, 0u);
}

// Instructions inside an IT block are conditional and marked as the block's, the IT as the instruction that
// makes them so; the instruction after the block is neither (unless it is a conditional branch itself).
TEST_P(AnalysisVsTools, ItBlocksMakeTheirInstructionsConditional)
{
    std::string error;
    auto insts = RunObjdump(GetParam().path, error);
    ASSERT_FALSE(insts.empty()) << error;
    size_t blocks = 0;
    for (size_t i = 0; i < insts.size(); ++i) {
        std::string m = Lower(insts[i].mnemonic);
        if (m.size() < 2 || m.compare(0, 2, "it") != 0 || m.find_first_not_of("ite", 2) != std::string::npos)
            continue;
        ++blocks;
        size_t count = m.size() - 1; // "it" 1, "itt" 2, "itete" 4
        const uint32_t it = Analyse(insts[i].addr).Flags;
        EXPECT_EQ(it & (CORE_INST_FLAG_CONDITIONAL | CORE_INST_FLAG_IT | CORE_INST_FLAG_IT_BLOCK), CORE_INST_FLAG_IT)
            << insts[i].mnemonic;
        for (size_t k = 1; k <= count && i + k < insts.size(); ++k) {
            const uint32_t in = Analyse(insts[i + k].addr).Flags;
            EXPECT_EQ(in & (CORE_INST_FLAG_CONDITIONAL | CORE_INST_FLAG_IT | CORE_INST_FLAG_IT_BLOCK),
                      CORE_INST_FLAG_CONDITIONAL | CORE_INST_FLAG_IT_BLOCK)
                << std::hex << insts[i + k].addr << " " << insts[i + k].mnemonic;
        }
        // With "itete" at index i, count is 4: the block is i+1 to i+4 and the first instruction
        // outside it is i+5. An IT block at the end of the listing has none to check.
        if (i + count + 1 < insts.size()) {
            const ObjdumpInst& after = insts[i + count + 1];
            const uint32_t flags = Analyse(after.addr).Flags;
            EXPECT_FALSE(flags & CORE_INST_FLAG_IT_BLOCK) << std::hex << after.addr << " " << after.mnemonic;
            uint32_t target = 0;
            // cbz and cbnz are exempted by name, in addition to what ObjdumpTarget reports,
            // because they are conditional without any IT.
            if (!ObjdumpTarget(after, target) && Lower(after.mnemonic).compare(0, 2, "cb") != 0) {
                EXPECT_FALSE(flags & CORE_INST_FLAG_CONDITIONAL) << std::hex << after.addr << " " << after.mnemonic;
            }
        }
    }
    // ARMv6-M has no IT; the others have blocks at -O2.
    bool v6m = GetParam().coreId == kCoreM0;
    if (v6m) {
        EXPECT_EQ(blocks, 0u);
    }
}

using sutest::ReadStackUsage;

// The stack a function needs, as the call graph computes it: the deepest running total of the stack
// adjustments of its instructions in address order (data in the function skipped).
class StackUsage : public AnalysisVsTools
{};

std::vector<Fixture> FixturesWithStackUsage()
{
    std::vector<Fixture> f;
    for (const Fixture& x : AllFixtures())
        if (!x.suDir.empty())
            f.push_back(x);
    return f;
}

TEST_P(StackUsage, PrologueStackAdjustmentsAgreeWithStackUsage)
{
    auto usage = ReadStackUsage(GetParam().suDir);
    ASSERT_GT(usage.size(), 20u);
    for (const auto& [name, bytes] : usage) {
        const ElfSymbol* f = image_.FunctionNamed(name);
        if (!f)
            continue; // inlined everywhere
        // Bit 0 of a Thumb function's symbol value marks the instruction set, not the address:
        // 0x08000101 starts at 0x08000100.
        uint32_t start = f->value & ~1u, end = start + f->size;
        // Adjustments that take stack are negative, so the minimum is the deepest point. For push
        // {r7, lr} and sub sp, #16, depth goes -8, -24; the epilogue brings it back to 0, deepest
        // stays -24 and 24 is compared with GCC's figure.
        int32_t depth = 0, deepest = 0;
        for (uint32_t a = start; a < end;) {
            if (image_.IsData(a)) {
                a += 2;
                continue;
            }
            CORE_INST_INFO info = Analyse(a);
            // A zero Len would repeat the same address for ever and a negative one would step
            // backwards, so the walk ends here.
            if (info.Len <= 0)
                break;
            depth += info.StackAdjust;
            deepest = std::min(deepest, depth);
            a += static_cast<uint32_t>(info.Len);
        }
        EXPECT_EQ(-deepest, bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnalysisVsTools, ::testing::ValuesIn(AllFixtures()),
                         [](const auto& info) { return FixtureName(info.param); });
// TEST_P bodies belong to the suite they name, so StackUsage inherits the fixture's members but
// not the tests of AnalysisVsTools.
INSTANTIATE_TEST_SUITE_P(Fixtures, StackUsage, ::testing::ValuesIn(FixturesWithStackUsage()),
                         [](const auto& info) { return FixtureName(info.param); });

} // namespace
} // namespace cptest
