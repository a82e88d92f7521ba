// The callers of inline expansions by the nesting of the debug information (ELFAPI_GetInlineCaller), against
// addr2line -i at every instruction of inlined code of the optimised fixtures: from the innermost expansion
// through the expansions it was expanded into to the function, whatever sibling expansions and hoisted code
// share the address.
#include "test_model_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <vector>

using namespace modeltest;

namespace {

namespace inlinecallers {

std::string HexOf(U32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(v));
    return text;
}

// A function's name without its parameters, classes and namespaces: "drive::Pid::update(long)" is "update".
std::string ShortName(const std::string& full)
{
    std::string name = full.substr(0, full.find('('));
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<')
            ++depth;
        else if (name[i] == '>')
            --depth;
        else if (depth == 0 && name[i] == ':' && name[i + 1] == ':')
            start = i + 2;
    }
    return name.substr(start);
}

// The instruction addresses objdump lists (data words left out).
std::vector<U32> InstAddrs(const std::string& elf)
{
    std::vector<U32> addrs;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-objdump -d --no-show-raw-insn " + elf + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        unsigned addr = 0;
        char op[32] = {};
        if (std::sscanf(line.c_str(), " %x:\t%31s", &addr, op) == 2 && op[0] != '.')
            addrs.push_back(addr);
    }
    return addrs;
}

// addr2line -i -f -C: the function names of each address's inline chain, innermost first.
std::map<U32, std::vector<std::string>> Addr2lineChains(const std::string& elf, const std::vector<U32>& addrs)
{
    QTemporaryDir dir;
    const std::string list = dir.path().toStdString() + "/addrs";
    {
        std::ofstream o(list);
        for (U32 a : addrs)
            o << HexOf(a) << "\n";
    }
    std::map<U32, std::vector<std::string>> chains;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-addr2line -i -f -C -a -e " + elf + " < " + list));
    U32 current = 0;
    bool name = true;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("0x", 0) == 0) {
            current = U32(std::stoul(line, nullptr, 16));
            name = true;
        } else {
            if (name)
                chains[current].push_back(ShortName(line));
            name = !name;
        }
    }
    return chains;
}

class InlineCallers : public ModelTest, public ::testing::WithParamInterface<const char*>
{};

} // namespace inlinecallers

using inlinecallers::InlineCallers;

// At each instruction whose innermost function is an inline expansion, the expansion, the one it was
// expanded into and so on up to the function name the functions addr2line names; the function is the one
// whose code holds the address, and an expansion's caller contains its call (the call site lies in it). The
// address has a line-table line (that of the row below it where the expansion begins between two rows of the function
// around it; which line is compared with gdb's by the call stack's session test).
TEST_P(InlineCallers, EachExpansionsCallerIsTheOneItIsNestedIn)
{
    const std::string elf = elftest::Fixture(GetParam());
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0) << elf;
    std::vector<U32> inlined;
    for (U32 a : inlinecallers::InstAddrs(elf)) {
        const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(a, false);
        if (f && ELFAPI_GetSymTag(f) == DW_TAG_inlined_subroutine)
            inlined.push_back(a);
    }
    ASSERT_GE(inlined.size(), 10u) << "no inlined code";
    const auto chains = inlinecallers::Addr2lineChains(elf, inlined);
    int deepest = 0;
    for (U32 a : inlined) {
        SCOPED_TRACE(inlinecallers::HexOf(a));
        std::vector<std::string> ours;
        ELF_SYM_HANDLE h = ELFAPI_GetFuncByAddr(a, false);
        for (int level = 0; h && level < 16; ++level) {
            ours.push_back(ELFAPI_GetSymName(h).toStdString());
            if (ELFAPI_GetSymTag(h) != DW_TAG_inlined_subroutine) {
                EXPECT_EQ(h, ELFAPI_GetFuncByAddr(a, true));
                break;
            }
            const ELF_SYM_HANDLE caller = ELFAPI_GetInlineCaller(h);
            EXPECT_NE(caller, 0u) << ours.back();
            h = caller;
        }
        deepest = std::max(deepest, int(ours.size()) - 1);
        const auto theirs = chains.find(a);
        ASSERT_NE(theirs, chains.end());
        EXPECT_EQ(ours, theirs->second);
        EXPECT_TRUE(ELFAPI_GetLineTableSrcLocByAddr(a).IsValid());
    }
    // Not an expansion: no caller of that kind.
    EXPECT_EQ(ELFAPI_GetInlineCaller(ELFAPI_GetFuncByAddr(inlined.front(), true)), 0u);
    EXPECT_EQ(ELFAPI_GetInlineCaller(0), 0u);
    RecordProperty("DeepestInlining", deepest);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InlineCallers,
                         // Not optloc: at its expansions whose range entries cover no address addr2line names a
                         // function as its own caller (the call stack's session test compares it with gdb).
                         ::testing::Values("inlined-O2-dwarf5.elf", "inlined-O2-dwarf4.elf", "inlined-Os-dwarf5.elf",
                                           "inlined-Os-dwarf4.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf",
                                           "evalcpp-O2-dwarf5.elf", "evalcpp-O2-dwarf4.elf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             n = n.substr(0, n.find(".elf"));
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
