// Source line queries over a hand-made line mapping: the rules that the fixture programs rarely exercise
// (the 256-byte rule at its bounds, call-site lines, runs of a line, the 1000-line reach, the end of the
// address space) and the neutral answers while no program is loaded.
#include "symbols/symanalysis.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

constexpr U32 F1 = 100, F2 = 200;
constexpr ELF_SYM_HANDLE FuncA = 0xA000, FuncB = 0xB000;

class CoreDouble : public ISymCoreAnalysis, public ISymCoreInstructions
{
public:
    bool initialized = true;
    std::set<U32> notInst;
    std::set<U32> data;
    bool IsCoreInitialized() override { return initialized; }
    U32 GetInstAlign() override { return 2; }
    bool IsDataMarkerAt(U32 addr) override { return data.count(addr) != 0; }
    bool IsInstAddr(U32 addr) override { return notInst.count(addr) == 0; }
    U32 GetMaxInstLen() override { return 4; }
};

void AddRow(U32 addr, U32 file, U32 line, U32 column = 0, bool stmt = true)
{
    CSrcLoc loc(file, line, column);
    SrcLineMap.Insert(addr, loc, stmt);
    LineAddrs.push_back(addr);
    std::sort(LineAddrs.begin(), LineAddrs.end());
}

// Another row at the address of the row added last, of another line (as the line mapping records it).
void AddOtherRow(U32 addr, U32 file, U32 line, bool stmt)
{
    SrcLineMap.InsertLineOnly(addr, CSrcLoc(file, line), stmt);
}

// A call-site line recorded later for an address that has a row (as the inline expansion step does).
void AddCallSite(U32 addr, U32 file, U32 line)
{
    CSrcLoc loc(file, line);
    SrcLineMap.Insert(addr, loc);
}

void AddFunc(U32 start, U32 end, ELF_SYM_HANDLE handle)
{
    for (U32 a = start; a < end; a += 2)
        FuncsAtAddr.insert(a, handle);
}

QList<CSrcLoc> Locs(std::initializer_list<CSrcLoc> l) { return QList<CSrcLoc>(l); }

// Function A [0x1000, 0x1400), function B [0x1400, 0x1600):
//   0x1000 F1:10   0x1004 F1:11   0x1008 F1:10   0x100C F1:10 col 5   0x1010 F1:12
//   0x1200 F1:13 with the call site F2:5 recorded after it   0x1204 F1:1013   0x1208 F1:2014 with the call
//   site F1:2013   0x13F0 F1:20 | 0x1410 F2:41   0x1420 F2:40   0x1430 F2:1042
class LinesSynthetic : public ::testing::Test
{
protected:
    CoreDouble core;

    void SetUp() override
    {
        ELFAPI_Deinit();
        QMutexLocker lock(&SymModelLock);
        AddRow(0x1000, F1, 10);
        AddRow(0x1004, F1, 11);
        AddRow(0x1008, F1, 10);
        AddRow(0x100C, F1, 10, 5);
        AddRow(0x1010, F1, 12);
        AddRow(0x1200, F1, 13);
        AddCallSite(0x1200, F2, 5);
        AddRow(0x1204, F1, 1013);
        AddRow(0x1208, F1, 2014);
        AddCallSite(0x1208, F1, 2013);
        AddRow(0x13F0, F1, 20);
        AddRow(0x1410, F2, 41);
        AddRow(0x1420, F2, 40);
        AddRow(0x1430, F2, 1042);
        AddFunc(0x1000, 0x1400, FuncA);
        AddFunc(0x1400, 0x1600, FuncB);
        LowestFuncAddr = 0x1000;
        HighestFuncEnd = 0x1600;
        bSymModelReady = 1;
        SymModel_SetCoreAnalysis(&core);
        SymModel_SetCoreInstructions(&core);
    }
    void TearDown() override
    {
        SymModel_SetCoreAnalysis(nullptr);
        SymModel_SetCoreInstructions(nullptr);
        ELFAPI_Deinit();
    }
};

TEST_F(LinesSynthetic, LinesOfAnAddress)
{
    struct Case
    {
        U32 addr;
        QList<CSrcLoc> lines;
    } cases[] = {
        {0x1000, Locs({{F1, 10}})},
        // Call-site line and line-table line, sorted by line whatever their files.
        {0x1200, Locs({{F2, 5}, {F1, 13}})},
        {0x1208, Locs({{F1, 2013}, {F1, 2014}})},
        // No row: the previous row's lines when it lies at most 256 bytes below in the same function.
        {0x1012, Locs({{F1, 12}})},
        {0x1010 + 200, Locs({{F1, 12}})},
        {0x1010 + 256, Locs({{F1, 12}})},
        {0x1010 + 258, {}},
        {0x1010 + 300, {}},
        {0x13FE, Locs({{F1, 20}})},
        // 0x1402 lies 18 bytes above the last row of function A but in function B.
        {0x1402, {}},
        // Outside every function.
        {0x1700, {}},
        {0, {}},
        {0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.addr);
        EXPECT_EQ(ELFAPI_GetSrcLocsByAddr(c.addr), c.lines);
        EXPECT_EQ(ELFAPI_HasSrcLoc(c.addr), !c.lines.isEmpty());
        EXPECT_EQ(ELFAPI_GetFirstSrcLocByAddr(c.addr), c.lines.isEmpty() ? CSrcLoc() : c.lines.first());
        EXPECT_EQ(ELFAPI_GetLastSrcLocByAddr(c.addr), c.lines.isEmpty() ? CSrcLoc() : c.lines.last());
    }
    // The exact-address forms: most recent and first recorded, no derivation.
    EXPECT_EQ(ELFAPI_GetCachedSrcLocByAddr(0x1200), CSrcLoc(F2, 5));
    EXPECT_EQ(ELFAPI_GetBaseSrcLocByAddr(0x1200), CSrcLoc(F1, 13));
    EXPECT_EQ(ELFAPI_GetCachedSrcLocByAddr(0x1012), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetBaseSrcLocByAddr(0x1012), CSrcLoc());
}

TEST_F(LinesSynthetic, LineTableNeighbours)
{
    EXPECT_EQ(ELFAPI_GetPrevLineTableAddr(0x1000), -1);
    EXPECT_EQ(ELFAPI_GetPrevLineTableAddr(0x1001), 0x1000);
    EXPECT_EQ(ELFAPI_GetPrevLineTableAddr(0xFFFFFFFF), 0x1430);
    EXPECT_EQ(ELFAPI_GetNextLineTableAddr(0x10), 0x1000);
    EXPECT_EQ(ELFAPI_GetNextLineTableAddr(0x1000), 0x1004);
    EXPECT_EQ(ELFAPI_GetNextLineTableAddr(0x1420), 0x1430);
    EXPECT_EQ(ELFAPI_GetNextLineTableAddr(0x1430), -1);

    // A range without lines at its start has lines when a row lies inside it.
    EXPECT_FALSE(ELFAPI_RangeHasSrcLoc(CAddrRange(0x1140, 0xC0)));
    EXPECT_TRUE(ELFAPI_RangeHasSrcLoc(CAddrRange(0x1140, 0xC2)));
    EXPECT_TRUE(ELFAPI_RangeHasSrcLoc(CAddrRange(0x1012, 1)));
    EXPECT_FALSE(ELFAPI_RangeHasSrcLoc(CAddrRange(0xFFFFFF00, 0x100)));
}

TEST_F(LinesSynthetic, AddressesOfALine)
{
    EXPECT_EQ(ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(F1, 10)), QList<U32>({0x1000, 0x1008, 0x100C}));
    // Two runs: the lower address.
    EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(CSrcLoc(F1, 10)), 0x1000);
    EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(CSrcLoc(F2, 5)), 0x1200);
    EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(CSrcLoc(F1, 14)), -1);
    EXPECT_TRUE(ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(F1, 14)).isEmpty());
    // The column takes no part in the key.
    EXPECT_TRUE(ELFAPI_HasSrcLocCode(CSrcLoc(F1, 10, 77)));
    EXPECT_FALSE(ELFAPI_HasSrcLocCode(CSrcLoc(F2, 10)));

    struct Case
    {
        U32 addr;
        bool start;
    } cases[] = {
        {0x1000, true},  // first run of line 10
        {0x1004, true},  // line 11 has one address
        {0x1008, true},  // second run of line 10 (after line 11)
        {0x100C, false}, // continues the run of 0x1008
        {0x1006, false}, // no row of its own
        {0x1200, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ELFAPI_IsSrcLineStart(c.addr), c.start) << std::hex << c.addr;
}

// Where a line's statements begin: the first statement row of each run of the line's rows, the entries of the
// inline expansions it calls when it has no statement row, else its first row.
TEST_F(LinesSynthetic, WhereALinesStatementsBegin)
{
    {
        QMutexLocker lock(&SymModelLock);
        AddRow(0x1100, F1, 30, 0, false);
        AddRow(0x1104, F1, 30);
        AddRow(0x1108, F1, 31);
        SrcLineMap.InsertCallSite(0x1108, CSrcLoc(F1, 33));
        AddRow(0x110C, F1, 30);
        AddRow(0x1110, F1, 30, 0, false);
        AddRow(0x1114, F1, 32);
        AddOtherRow(0x1114, F1, 30, false);
        AddRow(0x1118, F1, 32, 0, false);
        AddRow(0x111C, F1, 34, 0, false);
        AddRow(0x1120, F1, 34, 0, false);
    }
    const struct
    {
        U32 line;
        QList<U32> starts;
    } lines[] = {
        {30, {0x1104, 0x110C}}, // two runs, each begun by its first statement
        {31, {0x1108}},
        {32, {0x1114}},
        {33, {0x1108}}, // a call line without rows of its own: the expansion's entry
        {34, {0x111C}}, // no statement row: the first row
        {35, {}},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line);
        const CSrcLoc loc(F1, l.line);
        EXPECT_EQ(ELFAPI_GetSrcLineStartAddrs(loc), l.starts);
        EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(loc), l.starts.isEmpty() ? -1 : I64(l.starts.first()));
        for (U32 a = 0x1100; a <= 0x1120; a += 4)
            EXPECT_EQ(ELFAPI_IsSrcLineStart(a, loc), l.starts.contains(a)) << std::hex << a;
    }
    // An address begins a line when it begins any of the lines recorded there.
    const struct
    {
        U32 addr;
        bool start;
    } addrs[] = {{0x1100, false}, {0x1104, true}, {0x1108, true},  {0x110C, true},
                 {0x1110, false}, {0x1114, true}, {0x1118, false}, {0x111C, true}};
    for (const auto& a : addrs)
        EXPECT_EQ(ELFAPI_IsSrcLineStart(a.addr), a.start) << std::hex << a.addr;
}

TEST_F(LinesSynthetic, NeighbouringCodeLines)
{
    struct Case
    {
        CSrcLoc from;
        CSrcLoc next;
        CSrcLoc prev;
    } cases[] = {
        {{F1, 10}, {F1, 11}, {}},
        {{F1, 12}, {F1, 13}, {F1, 11}},
        {{F1, 14}, {F1, 20}, {F1, 13}},
        {{F1, 20}, {F1, 1013}, {F1, 13}},
        {{F1, 1013}, {F1, 2013}, {F1, 20}}, // exactly 1000 lines on
        {{F1, 2014}, {}, {F1, 2013}},
        {{F2, 6}, {F2, 40}, {F2, 5}},
        {{F2, 41}, {}, {F2, 40}}, // 1042 is 1001 lines on
        {{F2, 42}, {F2, 1042}, {F2, 41}},
        // line + 1000 wraps past 2^32 - 1 to the low lines
        {{F2, 0xFFFFFFF0}, {F2, 5}, {F2, 1042}},
        {{333, 5}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.FileIndex << ":" << c.from.Line);
        EXPECT_EQ(ELFAPI_GetNextCodeSrcLoc(c.from), c.next);
        EXPECT_EQ(ELFAPI_GetPrevCodeSrcLoc(c.from), c.prev);
    }
}

TEST_F(LinesSynthetic, OwnCode)
{
    EXPECT_TRUE(ELFAPI_HasOwnCode(CSrcLoc(F1, 10)));
    // 2013's only address also belongs to 2014, the next line with code.
    EXPECT_FALSE(ELFAPI_HasOwnCode(CSrcLoc(F1, 2013)));
    // The last line with code of its file.
    EXPECT_TRUE(ELFAPI_HasOwnCode(CSrcLoc(F1, 2014)));
    EXPECT_FALSE(ELFAPI_HasOwnCode(CSrcLoc(F1, 14)));
    EXPECT_FALSE(ELFAPI_HasOwnCode(CSrcLoc(0, 10)));
}

TEST_F(LinesSynthetic, NextLineChange)
{
    U32 out = 0;
    struct Case
    {
        U32 from;
        int result;
        U32 addr;
    } cases[] = {
        {0x1000, 0, 0x1004}, {0x1008, 0, 0x1010}, // 0x100C carries line 10 too
        {0x1010, 0, 0x1200},                      // the call-site line F2:5 is what 0x1200 records last
        {0x1412, 0, 0x1420}, {0x1432, -1, 0},     // nothing up to the end of the highest function
    };
    for (const Case& c : cases) {
        out = 0;
        EXPECT_EQ(ELFAPI_FindNextLineChangeAddr(c.from, &out), c.result) << std::hex << c.from;
        if (c.result == 0) {
            EXPECT_EQ(out, c.addr) << std::hex << c.from;
        }
    }
    EXPECT_EQ(ELFAPI_FindNextLineChangeAddr(0x1000, nullptr), -1);
}

TEST_F(LinesSynthetic, BlocksOfALine)
{
    core.notInst = {0x1002}; // the second half of a 32-bit instruction
    EXPECT_EQ(ELFAPI_GetBlockAddrs(CSrcLoc(F1, 10), 0x1000), QList<U32>({0x1000}));
    // Addresses without rows take the lines of the row before them.
    EXPECT_EQ(ELFAPI_GetBlockAddrs(CSrcLoc(F1, 10), 0x1009), QList<U32>({0x1008, 0x100A, 0x100C, 0x100E}));
    EXPECT_EQ(ELFAPI_GetFirstBlockAddrs(CSrcLoc(F1, 10)), QList<U32>({0x1000}));
    EXPECT_TRUE(ELFAPI_GetBlockAddrs(CSrcLoc(F1, 10), -1).isEmpty());
    EXPECT_TRUE(ELFAPI_GetFirstBlockAddrs(CSrcLoc(F1, 14)).isEmpty());
    // Block building reaches at most 256 bytes.
    EXPECT_EQ(ELFAPI_GetBlockAddrs(CSrcLoc(F1, 12), 0x1010).size(), 128);

    // 0x100C lies within the longest instruction of 0x1008: it is part of that block, not a block of its own.
    EXPECT_EQ(ELFAPI_GetInstAddrsOfSrcLoc(CSrcLoc(F1, 10)), QList<U32>({0x1000, 0x1008, 0x100A, 0x100C, 0x100E}));

    // A literal pool after the last instruction of a block carries the line too: it is left out.
    core.data = {0x100E};
    EXPECT_EQ(ELFAPI_GetInstAddrsOfSrcLoc(CSrcLoc(F1, 10)), QList<U32>({0x1000, 0x1008, 0x100A, 0x100C}));
    core.data.clear();

    core.initialized = false;
    EXPECT_TRUE(ELFAPI_GetBlockAddrs(CSrcLoc(F1, 10), 0x1000).isEmpty());
    EXPECT_TRUE(ELFAPI_GetInstAddrsOfSrcLoc(CSrcLoc(F1, 10)).isEmpty());
}

// Answers given while the model is not ready are neutral and are not kept for later.
TEST_F(LinesSynthetic, NeutralWhileNotReady)
{
    bSymModelReady = 0;
    EXPECT_TRUE(ELFAPI_GetSrcLocsByAddr(0x1000).isEmpty());
    EXPECT_EQ(ELFAPI_GetNextCodeSrcLoc(CSrcLoc(F1, 10)), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetPrevCodeSrcLoc(CSrcLoc(F1, 13)), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(CSrcLoc(F1, 10)), -1);
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x1000, false), 0u);
    bSymModelBusy = 1; // a load in progress without a usable ELF file answers nothing either
    EXPECT_FALSE(ELFAPI_HasSrcLoc(0x1000));
    bSymModelBusy = 0;
    bSymModelReady = 1;
    EXPECT_EQ(ELFAPI_GetNextCodeSrcLoc(CSrcLoc(F1, 10)), CSrcLoc(F1, 11));
    EXPECT_EQ(ELFAPI_GetPrevCodeSrcLoc(CSrcLoc(F1, 13)), CSrcLoc(F1, 12));
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x1000, false), FuncA);
}

// Nothing loaded: every query gives its neutral value.
TEST(LinesNeutral, NothingLoaded)
{
    ELFAPI_Deinit();
    EXPECT_TRUE(ELFAPI_GetSrcLocsByAddr(0x1000).isEmpty());
    EXPECT_EQ(ELFAPI_GetFirstSrcLocByAddr(0x1000), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetLastSrcLocByAddr(0x1000), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetCachedSrcLocByAddr(0x1000), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetBaseSrcLocByAddr(0x1000), CSrcLoc());
    EXPECT_FALSE(ELFAPI_HasSrcLoc(0x1000));
    EXPECT_FALSE(ELFAPI_RangeHasSrcLoc(CAddrRange(0, 0xFFFFFFFF)));
    EXPECT_FALSE(ELFAPI_IsSrcLineStart(0x1000));
    EXPECT_EQ(ELFAPI_GetPrevLineTableAddr(0x1000), -1);
    EXPECT_EQ(ELFAPI_GetNextLineTableAddr(0x1000), -1);
    U32 out = 7;
    EXPECT_EQ(ELFAPI_FindNextLineChangeAddr(0x1000, &out), -1);
    EXPECT_EQ(out, 7u);
    const CSrcLoc line(F1, 10);
    EXPECT_FALSE(ELFAPI_HasSrcLocCode(line));
    EXPECT_TRUE(ELFAPI_GetAddrsOfSrcLoc(line).isEmpty());
    EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(line), -1);
    EXPECT_TRUE(ELFAPI_GetBlockAddrs(line, 0x1000).isEmpty());
    EXPECT_TRUE(ELFAPI_GetFirstBlockAddrs(line).isEmpty());
    EXPECT_TRUE(ELFAPI_GetInstAddrsOfSrcLoc(line).isEmpty());
    EXPECT_FALSE(ELFAPI_HasOwnCode(line));
    EXPECT_EQ(ELFAPI_GetNextCodeSrcLoc(line), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetPrevCodeSrcLoc(line), CSrcLoc());
    const ELF_SYM_HANDLE h = ELF_HANDLE_MARKER | (1ull << 32) | 5;
    EXPECT_EQ(ELFAPI_GetDeclSrcLoc(h), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetFuncSrcLoc(h), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetCallSiteSrcLoc(h), CSrcLoc());
    EXPECT_EQ(ELFAPI_GetSymFileLine(h), CSrcLoc());
    EXPECT_TRUE(ELFAPI_GetSymSrcLocText(h).isEmpty());
    CSrcLoc first(1, 2), last(3, 4);
    ELFAPI_GetFuncSrcSpan(h, first, last);
    EXPECT_EQ(first, CSrcLoc());
    EXPECT_EQ(last, CSrcLoc());

    EXPECT_TRUE(ELFAPI_GetFuncs().isEmpty());
    EXPECT_TRUE(ELFAPI_GetFuncsWithoutSrc().isEmpty());
    EXPECT_TRUE(ELFAPI_GetInlineExpansions(h).isEmpty());
    EXPECT_TRUE(ELFAPI_GetGlobalVars().isEmpty());
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).isEmpty());
    EXPECT_TRUE(ELFAPI_GetLocalVars(false).isEmpty());
    EXPECT_TRUE(ELFAPI_FindSymsByName("main", true, true, true, true, true).isEmpty());
    EXPECT_TRUE(ELFAPI_FindSymsByAddr(0x1000, true, true, true).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSymsBySrcLoc(line).isEmpty());
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x1000, false), 0u);
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x1000, true), 0u);
    EXPECT_EQ(ELFAPI_GetElfSymByAddr(0x1000), 0u);
    ELFAPI_SetLocalScope(0x1000);
    EXPECT_EQ(LocalScopeFunc, 0u);
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).isEmpty());
}

// Filtering by kind needs no program: n = 0 keeps the list, n < 0 empties it.
TEST(LinesNeutral, FilterCounts)
{
    const QList<ELF_SYM_HANDLE> list = {1, 2, 3};
    const int tags[] = {0x2E};
    EXPECT_EQ(ELFAPI_FilterSymsByTag(list, 0, tags), list);
    EXPECT_TRUE(ELFAPI_FilterSymsByTag(list, -1, tags).isEmpty());
    EXPECT_TRUE(ELFAPI_FilterSymsByTag(list, 1, nullptr).isEmpty());
    EXPECT_EQ(ELFAPI_FilterByScopeName(list, 0), list);
}

} // namespace
