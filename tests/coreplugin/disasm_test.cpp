// Every instruction of every fixture function, disassembled by the plugin, against objdump.
#include "elf_image.h"
#include "fixtures.h"
#include "objdump_compare.h"
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace cptest {
namespace {

// The objdump listing is made in SetUp and shared through insts_, so every comparison walks the
// same addresses. An empty listing stops the test before its loops could pass without checking
// anything.
class DisasmVsObjdump : public ::testing::TestWithParam<Fixture>
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(image_.Load(GetParam().path, error)) << error;
        TestMemory::Instance().image = &image_;
        TestMemory::Instance().ram.clear();
        ASSERT_TRUE(host_.Load(GetParam().coreId, error)) << error;
        insts_ = RunObjdump(GetParam().path, error);
        ASSERT_FALSE(insts_.empty()) << error;
    }
    void TearDown() override
    {
        host_.Unload();
        TestMemory::Instance().image = nullptr;
    }
    // A refusal comes back as an empty string, which the form check below rejects because it asks
    // for a mnemonic.
    std::string Text(uint32_t addr, uint32_t len)
    {
        char buf[128] = {};
        int n = host_.Api().pfGetInstText(addr, len, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    ElfImage image_;
    PluginHost host_;
    std::vector<ObjdumpInst> insts_;
};

TEST_P(DisasmVsObjdump, MnemonicOperandsAndLengthAgree)
{
    size_t mismatches = 0;
    for (const ObjdumpInst& in : insts_) {
        CORE_INST_INFO info{};
        int r = host_.Api().pfAnalyzeInst(in.addr, &info, 2);
        std::string text = Text(in.addr, in.len);
        std::string ours = NormalisePlugin(text);
        std::string theirs = NormaliseObjdump(in);
        bool same = r == 0 && info.Len == static_cast<int32_t>(in.len) && ours == theirs;
        // The counter is advanced only for a mismatch, and after 25 of them details are no longer
        // printed; counting goes on so that the total at the end is complete.
        if (!same && ++mismatches <= 25)
            ADD_FAILURE() << std::hex << "0x" << in.addr << " in " << in.function << ": objdump '" << in.mnemonic << " "
                          << in.operands << "' (" << std::dec << in.len << " bytes) -> '" << theirs << "'; plugin '"
                          << text << "' (" << info.Len << " bytes) -> '" << ours << "'";
    }
    EXPECT_EQ(mismatches, 0u) << "of " << insts_.size() << " instructions";
}

// The text forms the debugger's views and the assembler export rely on.
TEST_P(DisasmVsObjdump, TextsHaveTheParsedForm)
{
    // An upper-case mnemonic with optional dotted suffixes, then optionally a tab with operands,
    // then optionally " ; " and a note. In "LDR R3, [PC, #0] ; [0x20003004] = 0x12345678", with a
    // tab after LDR, the operands stop before the semicolon.
    static const std::regex form(R"(^[A-Z][A-Z0-9]*(\.[A-Z0-9]+)*(\t[^;\t]*)?( ; .*)?$)");
    static const std::regex lowerReg(R"(\b(r[0-9]|r1[0-2]|sp|lr|pc)\b)");
    static const std::regex literal(R"( ; \[0x[0-9A-F]{8}\] = 0x[0-9A-F]+$)");
    for (const ObjdumpInst& in : insts_) {
        std::string text = Text(in.addr, in.len);
        ASSERT_TRUE(std::regex_match(text, form)) << std::hex << in.addr << ": '" << text << "'";
        EXPECT_FALSE(std::regex_search(text, lowerReg)) << text;
        EXPECT_EQ(text.find(".w"), std::string::npos) << text;
        size_t tab = text.find('\t');
        // A text without a tab, such as "NOP", is all mnemonic, so its whole length counts.
        EXPECT_LE(tab == std::string::npos ? text.size() : tab, 13u)
            << "mnemonic longer than the static information says: " << text;
        CORE_INST_INFO info{};
        host_.Api().pfAnalyzeInst(in.addr, &info, 2);
        if ((info.Flags & CORE_INST_FLAG_LITERAL) && text.find("[PC") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(text, literal)) << text;
        }
    }
}

// The debugger calls the plugin from its GUI and device threads at once.
TEST_P(DisasmVsObjdump, ThreadsGetTheSameTextsAsOne)
{
    std::vector<std::string> serial;
    for (const ObjdumpInst& in : insts_)
        serial.push_back(Text(in.addr, in.len));
    // One result list per thread, sized before any thread starts, so each thread appends to its
    // own list without a lock.
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread walks in its own order so that they meet on different addresses.
            for (size_t k = 0; k < insts_.size(); ++k) {
                // Thread t steps by (t + 1) * 7919 modulo the size. With 10 instructions thread 0
                // visits 0, 9, 8, 7 and thread 1 visits 0, 8, 6, 4. The comparison below repeats
                // this formula, so both must change together; an index visited twice does no harm.
                const ObjdumpInst& in = insts_[(k * (t + 1) * 7919) % insts_.size()];
                char buf[128] = {};
                int n = host_.Api().pfGetInstText(in.addr, in.len, buf, sizeof buf);
                results[t].push_back(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string());
            }
        });
    // The threads fill results in place, so all of them must end before the lists are read.
    for (auto& th : threads)
        th.join();
    for (size_t t = 0; t < results.size(); ++t)
        for (size_t k = 0; k < insts_.size(); ++k)
            ASSERT_EQ(results[t][k], serial[(k * (t + 1) * 7919) % insts_.size()]) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DisasmVsObjdump, ::testing::ValuesIn(AllFixtures()),
                         [](const auto& info) { return FixtureName(info.param); });

} // namespace
} // namespace cptest
