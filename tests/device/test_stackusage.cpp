// Function stack usage through the ARM core plugin against GCC's -fstack-usage figures, and the call graph
// built with the core-backed callbacks on a firmware fixture whose heaviest path is known by construction.
#include "../coreplugin/stack_usage_files.h"
#include "core_test_util.h"

#include "../symbols/elf_builder.h"

#include "device/stackusage.h"
#include "symbols/callgraph.h"
#include "symbols/elf.h"

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace coretest;

namespace {

constexpr U32 kCoreM0 = 0x060000FFu;
constexpr U32 kCoreM3 = 0x030000FFu;
constexpr U32 kCoreM4 = 0x0E0000FFu;
constexpr U32 kCoreM33 = 0x0E0200FFu;

const std::string kPluginPath = std::string(TAVRIN_RUNTIME_DIR) + "/Plugins/Core/CorePluginARM.so";

using sutest::ReadStackUsage;

// The core module's view of the file open in the ELF layer.
void FillProgram(const ELF_CTX* ctx, CFakeProgram& prog)
{
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        const ELF32_SYM& s = ctx->Syms[i];
        const char* name = ELF_GetSectionString(ctx, ctx->StrtabIndex, s.st_name);
        prog.AddSym(name ? name : "", s.st_value, s.st_size, s.st_info & 0xF, s.st_info >> 4, s.st_shndx);
    }
    for (int i = 0; i < ELF_GetNumSections(ctx); ++i) {
        const ELF32_SHDR& sh = ctx->Sections[i];
        prog.sections.push_back(CORE_PROG_SECTION{sh.sh_addr, sh.sh_size, sh.sh_type, sh.sh_flags, ""});
    }
    for (int i = 0; i < ELF_GetNumSegments(ctx); ++i) {
        const ELF32_PHDR& ph = ctx->Segments[i];
        const U8* data = ELF_GetSegmentData(ctx, i);
        if (!data || ph.p_type != 1)
            continue;
        prog.segments.push_back({ph.p_vaddr, std::vector<U8>(data, data + ph.p_filesz)});
        prog.symEnd = std::max<U64>(prog.symEnd, U64(ph.p_vaddr) + ph.p_filesz);
    }
    std::memcpy(prog.header, ctx->FileData, sizeof(prog.header));
}

I32 SymIndexNamed(const ELF_CTX* ctx, const std::string& name)
{
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        const ELF32_SYM& s = ctx->Syms[i];
        const char* n = ELF_GetSectionString(ctx, ctx->StrtabIndex, s.st_name);
        if (n && name == n && (s.st_info & 0xF) == 2)
            return I32(i);
    }
    return -1;
}

// A program open in the ELF layer, attached to the core module with the ARM plugin and analysed.
class StackUsageTest : public ::testing::Test
{
protected:
    CConsole console;
    CFakeProgram prog;
    ELF_CTX* ctx = nullptr;

    void SetUp() override { HOST_SetConsoleSink(&console); }
    void TearDown() override
    {
        ELF_FreeCallGraph();
        Core::AttachProgram(nullptr);
        Core::Exit();
        Core::ClearProgramImage();
        if (ctx)
            ELF_Close(ctx);
        ELF_InstAlign = 1;
        HOST_SetConsoleSink(nullptr);
    }
    void Open(const std::string& path, U32 coreId)
    {
        ctx = ELF_Open(path.c_str(), true);
        ASSERT_NE(ctx, nullptr) << path;
        ASSERT_EQ(ctx, ELF_Contexts[0]);
        const CORE_PLUGIN_INIT init = MakeInit(kPluginPath.c_str(), coreId);
        ASSERT_EQ(Core::Init(&init), 0) << kPluginPath << "\n" << console.lines.join("\n").toStdString();
        ELF_InstAlign = Core::GetStaticInfo().InstAlign;
        FillProgram(ctx, prog);
        std::vector<CORE_IMAGE_BLOCK_IN> blocks;
        for (auto& s : prog.segments)
            blocks.push_back({s.addr, s.addr, U32(s.bytes.size()), s.bytes.data()});
        ASSERT_EQ(Core::SetProgramImage(U32(blocks.size()), blocks.data()), 0);
        ASSERT_EQ(Core::AttachProgram(&prog), 0);
        ASSERT_GT(Core::AnalyzeProgram(), 0u);
    }
    I32 Sym(const std::string& name)
    {
        const I32 i = SymIndexNamed(ctx, name);
        EXPECT_GE(i, 0) << name;
        return i;
    }
};

// ---- stack usage against GCC ----

struct SU_FIXTURE
{
    const char* name;
    std::string elf;
    std::string suDir;
    U32 coreId;
};

void PrintTo(const SU_FIXTURE& f, std::ostream* os) { *os << f.name; }

std::vector<SU_FIXTURE> SuFixtures()
{
    const std::string cp = std::string(TAVRIN_BINARY_DIR) + "/tests/coreplugin/fw/";
    std::vector<SU_FIXTURE> f = {{"callgraph", std::string(TAVRIN_FIRMWARE_DIR) + "/callgraph.elf",
                                  std::string(TAVRIN_BINARY_DIR) + "/tests/firmware/obj/callgraph", kCoreM3}};
    static const struct
    {
        const char* name;
        const char* stem;
        U32 core;
    } variants[] = {{"m0_O0", "m0-O0", kCoreM0},    {"m0_O2", "m0-O2", kCoreM0},   {"m3_O0", "m3-O0", kCoreM3},
                    {"m3_O2", "m3-O2", kCoreM3},    {"m4f_O0", "m4f-O0", kCoreM4}, {"m4f_O2", "m4f-O2", kCoreM4},
                    {"m33_O0", "m33-O0", kCoreM33}, {"m33_O2", "m33-O2", kCoreM33}};
    for (auto& v : variants)
        f.push_back({v.name, cp + v.stem + ".elf", cp + v.stem, v.core});
    return f;
}

class StackUsageVsGcc : public StackUsageTest, public ::testing::WithParamInterface<SU_FIXTURE>
{};

TEST_P(StackUsageVsGcc, EveryFunctionAgreesWithStackUsageFiles)
{
    Open(GetParam().elf, GetParam().coreId);
    const auto usage = ReadStackUsage(GetParam().suDir);
    ASSERT_GT(usage.size(), 10u) << GetParam().suDir;
    int compared = 0;
    for (const auto& [name, bytes] : usage) {
        const I32 index = SymIndexNamed(ctx, name);
        if (index < 0)
            continue; // inlined everywhere
        // GCC gives a naked function no frame; its own code pushes two registers.
        const int expected = name == "cg_cond_call" ? 8 : bytes;
        EXPECT_EQ(UTIL_GetStackUsage(index), U32(expected)) << name;
        EXPECT_EQ(UTIL_GetStackUsageCB(index), expected) << name;
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StackUsageVsGcc, ::testing::ValuesIn(SuFixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the walk on hand-made code ----

std::string SyntheticProgram(const std::vector<std::pair<std::string, std::vector<U16>>>& funcs)
{
    using namespace elftest;
    Builder b;
    std::vector<uint8_t> code;
    b.syms.push_back({"$t", 0x1000, 0, 0, 0, 1});
    for (auto& [name, insts] : funcs) {
        const uint32_t addr = 0x1000 + uint32_t(code.size());
        for (U16 h : insts) {
            code.push_back(uint8_t(h));
            code.push_back(uint8_t(h >> 8));
        }
        b.syms.push_back({name, addr | 1u, uint32_t(insts.size() * 2), 2, 1, 1});
    }
    code.resize(0x100, 0);
    b.sections.push_back({".text", 1, 6, 0x1000, code});
    return WriteTemp(b.Build(), "stackusage_synthetic.elf");
}

TEST_F(StackUsageTest, DeepestRunningTotalInAddressOrder)
{
    // push {r4,lr}; sub sp,#16; add sp,#16; push {r4}; add sp,#12; bx lr: -8, -16, +16, -4, +12
    const std::vector<U16> frame = {0xB510, 0xB084, 0xB004, 0xB410, 0xB003, 0x4770};
    // add sp,#8 first: the running total goes below zero, then sub sp,#16 reaches 8.
    const std::vector<U16> positiveFirst = {0xB002, 0xB084, 0x4770};
    const std::vector<U16> onlyRelease = {0xB002, 0x4770};
    Open(SyntheticProgram(
             {{"frame", frame}, {"positive_first", positiveFirst}, {"only_release", onlyRelease}, {"empty", {}}}),
         kCoreM3);
    EXPECT_EQ(UTIL_GetStackUsage(Sym("frame")), 24u);
    EXPECT_EQ(UTIL_GetStackUsage(Sym("positive_first")), 8u);
    EXPECT_EQ(UTIL_GetStackUsage(Sym("only_release")), 0u);
    EXPECT_EQ(UTIL_GetStackUsage(Sym("empty")), 0u);
    EXPECT_EQ(UTIL_GetStackUsage(I32(ctx->NumSyms)), 0u);
    EXPECT_EQ(UTIL_GetStackUsage(-1), 0u);
    EXPECT_EQ(UTIL_GetStackUsage(0), 0u); // the null symbol
    const I32 frameIndex = Sym("frame");
    ELF_Close(ctx);
    ctx = nullptr;
    EXPECT_EQ(UTIL_GetStackUsage(frameIndex), 0u); // no program file
}

// ---- the call graph with the core-backed callbacks ----

TEST_F(StackUsageTest, CallGraphHeaviestPathOfTheFixture)
{
    Open(std::string(TAVRIN_FIRMWARE_DIR) + "/callgraph.elf", kCoreM3);
    const auto su = ReadStackUsage(std::string(TAVRIN_BINARY_DIR) + "/tests/firmware/obj/callgraph");
    ASSERT_FALSE(su.empty());
    const CALLGRAPH_OPS ops = UTIL_GetCallGraphOps();
    ASSERT_EQ(ELF_InitCallGraph(ctx, &ops), 0);
    auto row = [&](const char* name) { return ELF_GetCallGraphRow(Sym(name)); };
    auto node = [&](const char* name) { return ELF_GetCallGraphNode(row(name)); };
    auto nameOf = [&](int r) {
        const CALLGRAPH_NODE* n = ELF_GetCallGraphNode(r);
        return n ? std::string(ELF_GetSymName(ELF_MakeElfSymHandle(ctx, n->SymIndex))) : std::string("?");
    };
    auto callees = [&](const char* name) {
        std::vector<std::string> out;
        const CALLGRAPH_NODE* n = node(name);
        for (U32 k = 0; n && k < n->NumCallees; ++k)
            out.push_back(n->paCallees[k] == CALLGRAPH_UNKNOWN ? "?"
                                                               : nameOf(ELF_GetCallGraphRow(int(n->paCallees[k]))));
        return out;
    };
    ASSERT_NE(node("cg_top"), nullptr);

    // Calls in address order; the call through the pointer has no known callee; the conditional call and
    // the conditional tail branch have known ones.
    EXPECT_EQ(callees("cg_top"), (std::vector<std::string>{"cg_middle", "cg_shallow", "cg_indirect", "cg_ping",
                                                           "cg_recurse", "cg_cond_call"}));
    EXPECT_EQ(callees("cg_indirect"), (std::vector<std::string>{"?"}));
    EXPECT_EQ(callees("cg_cond_call"), (std::vector<std::string>{"cg_leaf_big", "cg_leaf_small"}));
    EXPECT_EQ(callees("cg_recurse"), (std::vector<std::string>{})); // a call of itself is no edge
    EXPECT_EQ(callees("main"), (std::vector<std::string>{"cg_top"}));
    // Own stack: the frame information and the instruction walk agree with GCC; the naked function has
    // only the walk.
    for (const char* f : {"cg_leaf_small", "cg_leaf_big", "cg_middle", "cg_shallow", "cg_top", "main"})
        EXPECT_EQ(node(f)->OwnStack, su.at(f)) << f;
    EXPECT_EQ(node("cg_cond_call")->OwnStack, 8);
    // Roots: called by nobody in code (the vector table and the function pointer are data).
    EXPECT_TRUE(node("Reset_Handler")->bRoot);
    EXPECT_TRUE(node("cg_target")->bRoot);
    EXPECT_FALSE(node("cg_top")->bRoot);
    EXPECT_FALSE(node("cg_leaf_small")->bRoot);

    // By construction the big leaf's frame dominates: cg_top -> cg_middle -> cg_leaf_big.
    ASSERT_EQ(ELF_ComputeStackUsage(row("cg_top")), 0);
    const int expectedTop = su.at("cg_top") + su.at("cg_middle") + su.at("cg_leaf_big");
    EXPECT_EQ(node("cg_top")->TotalStack, expectedTop);
    EXPECT_EQ(node("cg_top")->Flags, CALLGRAPH_FLAG_RECURSION | CALLGRAPH_FLAG_EXTERNAL);
    EXPECT_EQ(node("cg_cond_call")->TotalStack, 8 + su.at("cg_leaf_big"));
    EXPECT_EQ(node("cg_shallow")->TotalStack, su.at("cg_shallow") + su.at("cg_leaf_small"));
    int path[CALLGRAPH_MAX_PATH];
    ASSERT_EQ(ELF_GetHeaviestCallPath(row("cg_top"), path), 3);
    EXPECT_EQ(nameOf(path[0]), "cg_top");
    EXPECT_EQ(nameOf(path[1]), "cg_middle");
    EXPECT_EQ(nameOf(path[2]), "cg_leaf_big");

    ASSERT_EQ(ELF_ComputeStackUsage(row("Reset_Handler")), 0);
    EXPECT_EQ(node("Reset_Handler")->TotalStack, su.at("Reset_Handler") + su.at("main") + expectedTop);
    const int n = ELF_GetHeaviestCallPath(row("Reset_Handler"), path);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(nameOf(path[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"Reset_Handler", "main", "cg_top", "cg_middle", "cg_leaf_big"}));

    // A call path to the leaf reached through the conditional tail branch.
    U32 counter = 0;
    const int len = ELF_FindCallPath(row("main"), row("cg_leaf_small"), 0, &counter, 8, path);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(nameOf(path[0]), "main");
    EXPECT_EQ(nameOf(path[1]), "cg_top");
    EXPECT_EQ(nameOf(path[2]), "cg_middle");
    EXPECT_EQ(nameOf(path[3]), "cg_leaf_small");
}

} // namespace
