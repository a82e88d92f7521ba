// The static call graph on hand-made programs whose edges come from callback doubles, so that every
// total, flag and path can be worked out by hand; own stack needs from the frame information on a fixture.
#include "elf_builder.h"
#include "elf_test_support.h"

#include "symbols/callgraph.h"
#include "symbols/symstate.h"

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace elftest;

namespace {

// Callback doubles: a call site table and stack needs by ELF symbol index.
std::map<U32, U32> g_Branches; // site -> target
std::set<U32> g_IndirectCalls;
std::map<int, int> g_Stack;
bool g_AllCalls = false; // every address holds a call without a known target
bool g_NoInstStart = false;
std::vector<std::pair<std::string, int>> g_Messages;

int FakeBranchTarget(U32 addr, U32* target)
{
    auto it = g_Branches.find(addr);
    if (it == g_Branches.end())
        return -1;
    *target = it->second;
    return 0;
}
bool FakeIsInstAddr(U32) { return !g_NoInstStart; }
bool FakeIsCall(U32 addr) { return g_AllCalls || g_IndirectCalls.count(addr) || g_Branches.count(addr); }
int FakeStackUsage(int sym)
{
    auto it = g_Stack.find(sym);
    return it == g_Stack.end() ? -1 : it->second;
}
void RecordMessage(const char* text, MSG_FLAGS flags) { g_Messages.push_back({text, flags}); }

const CALLGRAPH_OPS kOps = {&FakeBranchTarget, &FakeIsInstAddr, &FakeIsCall, &FakeStackUsage, nullptr};

class CallGraph : public ElfTest
{
protected:
    Builder b;
    std::map<std::string, U32> addrs;
    U32 next = 0x1000;
    ELF_CTX* ctx = nullptr;

    void SetUp() override
    {
        ElfTest::SetUp();
        g_Branches.clear();
        g_IndirectCalls.clear();
        g_Stack.clear();
        g_AllCalls = g_NoInstStart = false;
        g_Messages.clear();
        ELF_SetCallGraphMsgCallback(&RecordMessage);
        b.syms.push_back({"cg.c", 0, 0, 4, 0, 0xFFF1});
    }
    void TearDown() override
    {
        ELF_FreeCallGraph();
        ELF_SetCallGraphMsgCallback(nullptr);
        ElfTest::TearDown();
    }
    // A Thumb function symbol (bit 0 set) of size bytes after the previous one.
    void Func(const std::string& name, U32 size = 0x40)
    {
        addrs[name] = next;
        b.syms.push_back({name, next | 1u, size, 2, 1, 1});
        next += std::max<U32>(size, 0x40);
    }
    // Call site j of a function (one instruction slot of 2 bytes each); targets carry the Thumb bit.
    void Call(const std::string& from, int j, const std::string& to)
    {
        g_Branches[addrs[from] + 2 * j] = addrs[to] | 1u;
    }
    void CallIndirect(const std::string& from, int j) { g_IndirectCalls.insert(addrs[from] + 2 * j); }
    void Open()
    {
        // The doubles never read the code, so the section need not cover the largest functions.
        Builder file = b;
        file.sections.push_back(
            {".text", 1, 6, 0x1000, std::vector<uint8_t>(std::min<U32>(next - 0x1000, 0x30000), 0)});
        ctx = ELF_Open(WriteTemp(file.Build(), "callgraph.elf").c_str(), false);
        ASSERT_NE(ctx, nullptr);
        ELF_InstAlign = 2;
    }
    int SymIndex(const std::string& name)
    {
        for (U32 i = 0; i < ctx->NumSyms; ++i)
            if (name == _GetElfSymNameOf(ctx, i))
                return int(i);
        ADD_FAILURE() << name;
        return -1;
    }
    void Stack(const std::string& name, int bytes) { g_Stack[SymIndex(name)] = bytes; }
    void Build(const CALLGRAPH_OPS* ops = &kOps) { ASSERT_EQ(ELF_InitCallGraph(ctx, ops), 0); }
    int Row(const std::string& name) { return ELF_GetCallGraphRow(SymIndex(name)); }
    const CALLGRAPH_NODE& Node(const std::string& name)
    {
        static const CALLGRAPH_NODE none{};
        const CALLGRAPH_NODE* n = ELF_GetCallGraphNode(Row(name));
        EXPECT_NE(n, nullptr) << name;
        return n ? *n : none;
    }
    std::string NameOfRow(int row)
    {
        const CALLGRAPH_NODE* n = ELF_GetCallGraphNode(row);
        return n ? _GetElfSymNameOf(ctx, n->SymIndex) : "?";
    }
    std::vector<std::string> ChainNames(const int* path, int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(NameOfRow(path[i]));
        return out;
    }
};

using Names = std::vector<std::string>;

// main -> a, b, (pointer); a -> c; b -> c, d. Own stacks 8, 16, 8, 32, 48: c 32, d 48, a 48, b 56, main 64.
TEST_F(CallGraph, TotalsHeaviestPathAndCallPathsOfAHandCheckedTree)
{
    for (const char* f : {"main", "a", "b", "c", "d", "isr", "fp_target"})
        Func(f);
    Open();
    Call("main", 1, "a");
    Call("main", 3, "b");
    CallIndirect("main", 5);
    Call("a", 2, "c");
    Call("b", 0, "c");
    Call("b", 4, "d");
    for (auto [f, s] : std::map<std::string, int>{
             {"main", 8}, {"a", 16}, {"b", 8}, {"c", 32}, {"d", 48}, {"isr", 4}, {"fp_target", 4}})
        Stack(f, s);
    Build();

    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 7);
    EXPECT_EQ(ELF_GetCallGraphNumEdges(), 6u);
    const CALLGRAPH_NODE& m = Node("main");
    ASSERT_EQ(m.NumCallees, 3u);
    EXPECT_EQ(m.paCallees[0], U32(SymIndex("a")));
    EXPECT_EQ(m.paCallees[1], U32(SymIndex("b")));
    EXPECT_EQ(m.paCallees[2], CALLGRAPH_UNKNOWN);
    EXPECT_EQ(m.paCallSites[2], addrs["main"] + 10);
    EXPECT_EQ(m.StartAddr, addrs["main"]);
    EXPECT_EQ(m.EndAddr, addrs["main"] + 0x40);
    // Roots: nobody calls main, the interrupt handler or the function reached through the pointer.
    EXPECT_EQ(ELF_GetCallGraphNumRoots(), 3);
    for (const char* f : {"main", "isr", "fp_target"})
        EXPECT_EQ(Node(f).bRoot, 1) << f;
    for (const char* f : {"a", "b", "c", "d"})
        EXPECT_EQ(Node(f).bRoot, 0) << f;

    ASSERT_EQ(ELF_ComputeStackUsage(Row("main")), 0);
    EXPECT_EQ(Node("main").TotalStack, 64);
    EXPECT_EQ(Node("a").TotalStack, 48);
    EXPECT_EQ(Node("b").TotalStack, 56);
    EXPECT_EQ(Node("c").TotalStack, 32);
    EXPECT_EQ(Node("d").TotalStack, 48);
    EXPECT_EQ(Node("main").Flags, CALLGRAPH_FLAG_EXTERNAL); // the pointer call adds 0
    EXPECT_EQ(Node("main").MaxDepth, 2);
    EXPECT_EQ(Node("b").Flags, 0);
    EXPECT_EQ(Node("c").Flags, 0); // a leaf keeps its own flags, not its siblings'

    int path[CALLGRAPH_MAX_PATH];
    ASSERT_EQ(ELF_GetHeaviestCallPath(Row("main"), path), 3);
    EXPECT_EQ(ChainNames(path, 3), (Names{"main", "b", "d"}));
    EXPECT_EQ(ELF_GetHeaviestCallPath(ELF_GetCallGraphNumNodes(), path), -1);
    EXPECT_EQ(ELF_GetHeaviestCallPath(-1, path), -1);

    struct
    {
        const char* from;
        const char* to;
        int limit;
        Names chain;
    } cases[] = {
        {"main", "d", 8, {"main", "b", "d"}},
        {"main", "c", 8, {"main", "a", "c"}}, // the first chain found
        {"main", "main", 8, {"main"}},
        {"main", "d", 4, {"main", "b", "d"}},
        {"main", "d", 3, {}}, // a chain needs limit - 1 >= its length
        {"main", "isr", 8, {}},
        {"c", "main", 8, {}},
    };
    for (auto& c : cases) {
        U32 counter = 0;
        int out[CALLGRAPH_MAX_PATH] = {};
        const int n = ELF_FindCallPath(Row(c.from), Row(c.to), 0, &counter, c.limit, out);
        EXPECT_EQ(ChainNames(out, n), c.chain) << c.from << " -> " << c.to << " limit " << c.limit;
    }
}

TEST_F(CallGraph, RecursionPointerCallsAndUndeterminedOwnStacksAreFlagged)
{
    for (const char* f : {"r1", "r2", "caller", "unknown_own", "leaf"})
        Func(f);
    Open();
    Call("r1", 0, "r2");
    Call("r2", 0, "r1");
    Call("caller", 0, "unknown_own");
    Call("caller", 1, "leaf");
    CallIndirect("caller", 2);
    Stack("r1", 8);
    Stack("r2", 12);
    Stack("caller", 4);
    Stack("leaf", 20);
    Build();

    EXPECT_EQ(Node("r1").bRoot, 0);
    EXPECT_EQ(Node("r2").bRoot, 0);
    ASSERT_EQ(ELF_ComputeStackUsage(Row("r1")), 0);
    EXPECT_EQ(Node("r1").TotalStack, 20); // the other counted once
    EXPECT_EQ(Node("r1").Flags, CALLGRAPH_FLAG_RECURSION);
    ASSERT_EQ(ELF_ComputeStackUsage(Row("r2")), 0);
    EXPECT_EQ(Node("r2").TotalStack, 20);
    EXPECT_EQ(Node("r2").Flags, CALLGRAPH_FLAG_RECURSION);

    EXPECT_EQ(Node("unknown_own").OwnStack, -1); // no frame information, no callback value
    ASSERT_EQ(ELF_ComputeStackUsage(Row("caller")), 0);
    EXPECT_EQ(Node("caller").TotalStack, 24);
    EXPECT_EQ(Node("caller").Flags, CALLGRAPH_FLAG_OWN_UNKNOWN | CALLGRAPH_FLAG_EXTERNAL);
    EXPECT_EQ(Node("unknown_own").TotalStack, -1);
    EXPECT_EQ(Node("unknown_own").Flags, CALLGRAPH_FLAG_OWN_UNKNOWN);
    EXPECT_EQ(Node("leaf").Flags, 0);
    int path[CALLGRAPH_MAX_PATH];
    ASSERT_EQ(ELF_GetHeaviestCallPath(Row("caller"), path), 2);
    EXPECT_EQ(ChainNames(path, 2), (Names{"caller", "leaf"}));
}

TEST_F(CallGraph, ACallChainDeeperThanSixteenStopsTheSearch)
{
    for (int i = 0; i < 20; ++i)
        Func("f" + std::to_string(i));
    Open();
    for (int i = 0; i < 19; ++i)
        Call("f" + std::to_string(i), 0, "f" + std::to_string(i + 1));
    for (int i = 0; i < 20; ++i)
        Stack("f" + std::to_string(i), 4);
    Build();
    ASSERT_EQ(ELF_ComputeStackUsage(Row("f0")), 0);
    EXPECT_TRUE(Node("f0").Flags & CALLGRAPH_FLAG_DEPTH_LIMIT);
    EXPECT_EQ(Node("f0").TotalStack, 17 * 4); // depths 0 to 16
    int path[CALLGRAPH_MAX_PATH];
    const int n = ELF_GetHeaviestCallPath(Row("f0"), path);
    EXPECT_EQ(n, Node("f0").MaxDepth + 1);
    EXPECT_EQ(NameOfRow(path[n - 1]), "f" + std::to_string(n - 1));
    // Cycles and long chains end at the depth limit of the call path search.
    U32 counter = 0;
    EXPECT_EQ(ELF_FindCallPath(Row("f0"), Row("f19"), 0, &counter, 10, path), 0);
    EXPECT_EQ(ELF_FindCallPath(Row("f0"), Row("f19"), 0, &counter, 21, path), 20);
}

TEST_F(CallGraph, TheSameRowTwiceIsNotSearchedAgain)
{
    Func("a");
    Func("b");
    Open();
    Call("a", 0, "b");
    Build();
    EXPECT_EQ(ELF_ComputeStackUsage(0), 0); // row 0 right after building
    EXPECT_EQ(ELF_ComputeStackUsage(0), -1);
    EXPECT_EQ(ELF_ComputeStackUsage(1), 0);
    EXPECT_EQ(ELF_ComputeStackUsage(0), 0);
    EXPECT_EQ(ELF_ComputeStackUsage(2), -1); // not a node
    EXPECT_EQ(ELF_ComputeStackUsage(-1), -1);
    Build();
    EXPECT_EQ(ELF_ComputeStackUsage(0), 0);
}

TEST_F(CallGraph, BranchesThatAreNoCallsOfAnotherFunctionRecordNothing)
{
    for (const char* f : {"f", "g"})
        Func(f);
    Open();
    g_Branches[addrs["f"] + 0] = addrs["g"] + 8;    // into the middle of g
    g_Branches[addrs["f"] + 2] = addrs["f"] + 0x10; // within f itself
    g_Branches[addrs["f"] + 4] = 0x80000;           // to no function
    g_Branches[addrs["f"] + 6] = 0xFFFFFFFFu;       // no target: counts as a call without one
    g_Branches[addrs["f"] + 8] = addrs["g"];        // the start of g: an edge
    Build();
    const CALLGRAPH_NODE& f = Node("f");
    ASSERT_EQ(f.NumCallees, 2u);
    EXPECT_EQ(f.paCallees[0], CALLGRAPH_UNKNOWN);
    EXPECT_EQ(f.paCallSites[0], addrs["f"] + 6);
    EXPECT_EQ(f.paCallees[1], U32(SymIndex("g")));
    EXPECT_EQ(f.paCallSites[1], addrs["f"] + 8);

    // Without an instruction start there is no call without a target.
    g_NoInstStart = true;
    Build();
    EXPECT_EQ(Node("f").NumCallees, 1u);
    // Without callbacks the graph has nodes but no edges.
    Build(nullptr);
    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 2);
    EXPECT_EQ(ELF_GetCallGraphNumEdges(), 0u);
    EXPECT_EQ(Node("f").OwnStack, -1);
    EXPECT_EQ(ELF_InitCallGraph(nullptr, &kOps), -1);
    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 0);
}

TEST_F(CallGraph, FunctionsOfNoSizeOrBeyondTheLimitAreNotScanned)
{
    Func("normal");
    Func("huge", 100000002);
    Open();
    g_AllCalls = true;
    Build();
    EXPECT_EQ(Node("normal").NumCallees, 0x40u / 2);
    const CALLGRAPH_NODE& huge = Node("huge");
    EXPECT_EQ(huge.StartAddr, 0u);
    EXPECT_EQ(huge.EndAddr, 0u);
    EXPECT_EQ(huge.NumCallees, 0u);
    ASSERT_EQ(g_Messages.size(), 1u);
    EXPECT_EQ(g_Messages[0].first, "function size invalid or exceeding limit for call graph analysis");
    EXPECT_EQ(g_Messages[0].second, MSG_FLAG_WARNING | MSG_FLAG_STDOUT | MSG_FLAG_LOGFILE);
}

// More call sites than a 16-bit count holds: none is lost and the count stays right.
TEST_F(CallGraph, AFunctionWithMoreThan65535CallSitesKeepsThemAll)
{
    constexpr U32 kSites = 70000;
    Func("dispatcher", kSites * 2);
    Func("after");
    Open();
    g_AllCalls = true;
    Build();
    const CALLGRAPH_NODE& d = Node("dispatcher");
    ASSERT_EQ(d.NumCallees, kSites);
    EXPECT_GE(d.CalleeCapacity, kSites);
    EXPECT_EQ(d.paCallSites[kSites - 1], addrs["dispatcher"] + 2 * (kSites - 1));
    EXPECT_EQ(ELF_GetCallGraphNumEdges(), kSites + 0x40u / 2);
    ASSERT_EQ(ELF_ComputeStackUsage(Row("dispatcher")), 0);
    EXPECT_EQ(d.Flags, CALLGRAPH_FLAG_EXTERNAL | CALLGRAPH_FLAG_OWN_UNKNOWN);
    EXPECT_EQ(d.NumVisits, U64(kSites) + 1);
}

// Twelve levels of three functions, each calling all three of the next level: one search from the top
// visits (3^12 - 1) / 2 nodes, so that four searches together would pass the visit limit.
TEST_F(CallGraph, EverySearchStartsItsOwnVisitCount)
{
    constexpr int kLevels = 12;
    auto name = [](int level, int k) { return "l" + std::to_string(level) + "_" + std::to_string(k); };
    for (int l = 0; l < kLevels; ++l)
        for (int k = 0; k < 3; ++k)
            Func(name(l, k));
    Open();
    for (int l = 0; l + 1 < kLevels; ++l)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                Call(name(l, k), j, name(l + 1, j));
    for (int l = 0; l < kLevels; ++l)
        for (int k = 0; k < 3; ++k)
            Stack(name(l, k), 4 * (k + 1));
    Build();
    const int expected = kLevels * 12; // the heaviest function of every level
    for (int round = 0; round < 5; ++round) {
        for (int k : {0, 1}) {
            SCOPED_TRACE("round " + std::to_string(round) + " top " + std::to_string(k));
            ASSERT_EQ(ELF_ComputeStackUsage(Row(name(0, k))), 0);
            const CALLGRAPH_NODE& top = Node(name(0, k));
            EXPECT_EQ(top.NumVisits, 265720u);
            EXPECT_EQ(top.TotalStack, expected - 12 + 4 * (k + 1));
            EXPECT_EQ(top.Flags, 0);
        }
    }
}

TEST_F(CallGraph, TheGraphGoesWithItsProgramFile)
{
    Func("a");
    Func("b");
    Open();
    Call("a", 0, "b");
    Build();
    ASSERT_EQ(ELF_GetCallGraphNumNodes(), 2);
    ELF_Close(ctx);
    ctx = nullptr;
    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 0);
    EXPECT_EQ(ELF_GetCallGraphNode(0), nullptr);
    EXPECT_EQ(ELF_GetCallGraphRow(1), -1);
    EXPECT_EQ(ELF_ComputeStackUsage(0), -1);
    int path[CALLGRAPH_MAX_PATH];
    EXPECT_EQ(ELF_GetHeaviestCallPath(0, path), -1);
    U32 counter = 0;
    EXPECT_EQ(ELF_FindCallPath(0, 1, 0, &counter, 8, path), 0);

    // A file opened again in its place does not bring the old graph back.
    Open();
    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 0);
    Build();
    ASSERT_EQ(ELF_GetCallGraphNumNodes(), 2);
    // Releasing the symbol model's caches (as closing the program does) frees it too.
    SymModel_ResetCaches();
    EXPECT_EQ(ELF_GetCallGraphNumNodes(), 0);
}

// Own stack from the frame information of a real program, or the callback's value when that is larger.
TEST_F(CallGraph, OwnStackIsTheLargerOfFrameInformationAndCallback)
{
    ctx = ELF_Open(Fixture("demo.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    ELF_InstAlign = 2;
    for (U32 i = 0; i < ctx->NumSyms; ++i)
        g_Stack[int(i)] = 24;
    Build();
    ASSERT_GT(ELF_GetCallGraphNumNodes(), 20);
    int above = 0, below = 0;
    for (int r = 0; r < ELF_GetCallGraphNumNodes(); ++r) {
        const CALLGRAPH_NODE* n = ELF_GetCallGraphNode(r);
        const int cfa = ELF_GetMaxCfaOffset(ctx, n->StartAddr);
        EXPECT_EQ(n->OwnStack, std::max(cfa, 24)) << _GetElfSymNameOf(ctx, n->SymIndex);
        (cfa > 24 ? above : below)++;
    }
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
}

} // namespace
