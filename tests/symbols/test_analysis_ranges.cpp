// Code and data parts of address ranges and the per-line analyses, against objdump's disassembly and
// readelf's decoded line table of the demo sources at -O0 and -O2.
#include "test_analysis_support.h"

#include "foundation/log.h"

#include <QColor>
#include <QStringList>

#include <algorithm>

using namespace analysistest;

namespace {

QAddrRanges Sorted(QAddrRanges r)
{
    std::sort(r.begin(), r.end(), [](const CAddrRange& a, const CAddrRange& b) {
        return a.Addr != b.Addr ? a.Addr < b.Addr : a.NumBytes < b.NumBytes;
    });
    return r;
}

std::string Text(const QAddrRanges& ranges)
{
    std::string s;
    char buf[64];
    for (const CAddrRange& r : ranges) {
        std::snprintf(buf, sizeof buf, "{0x%x, 0x%x} ", r.Addr, r.NumBytes);
        s += buf;
    }
    return s;
}

// What a line walk over [start, end) sees at each aligned address: none inside data, the row's line where a
// row with a valid line starts, else the line before it.
struct Label
{
    std::string File;
    U32 Line = 0;
    bool Valid() const { return Line != 0; }
    bool operator==(const Label& o) const { return File == o.File && Line == o.Line; }
    bool operator<(const Label& o) const { return File != o.File ? File < o.File : Line < o.Line; }
};

std::vector<Label> LabelsOf(U32 start, U32 end, const std::map<U32, LineRow>& rows, CoreDouble& core)
{
    std::vector<Label> labels;
    Label prev;
    for (U32 c = start; c < end; c += 2) {
        Label cur = prev;
        if (core.IsDataMarkerAt(c)) {
            cur = Label();
        } else {
            auto row = rows.find(c);
            if (row != rows.end() && row->second.Line != 0)
                cur = Label{row->second.File, row->second.Line};
        }
        labels.push_back(cur);
        prev = cur;
    }
    return labels;
}

// One range per line: from its first address to the end of its last run.
QAddrRanges ExpectedLineRanges(U32 start, const std::vector<Label>& labels)
{
    std::map<Label, std::pair<U32, U32>> span; // first, last address
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!labels[i].Valid())
            continue;
        const U32 a = start + U32(2 * i);
        auto it = span.find(labels[i]);
        if (it == span.end())
            span[labels[i]] = {a, a};
        else
            it->second.second = a;
    }
    QAddrRanges ranges;
    for (auto& [label, s] : span)
        ranges << CAddrRange(s.first, s.second + 2 - s.first);
    return Sorted(ranges);
}

// The runs of one line, in address order.
QAddrRanges ExpectedBlocks(U32 start, const std::vector<Label>& labels, const Label& line)
{
    QAddrRanges blocks;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!(labels[i] == line))
            continue;
        const U32 a = start + U32(2 * i);
        if (i > 0 && labels[i - 1] == line)
            blocks.last().NumBytes += 2;
        else
            blocks << CAddrRange(a, 2);
    }
    return blocks;
}

bool ContainsInline(const Func& f, const std::vector<U32>& inlineStarts)
{
    for (U32 s : inlineStarts)
        if (s >= f.Addr && s < f.Addr + f.Size)
            return true;
    return false;
}

class AnalysisRangesTest : public AnalysisTest, public ::testing::WithParamInterface<const char*>
{};

// Every function's data parts are objdump's literal pools and tables; code and data parts tile the range.
TEST_P(AnalysisRangesTest, DataPartsOfEveryFunctionAreObjdumpsData)
{
    Load(GetParam());
    const std::vector<Func> funcs = ReadFuncs(Elf);
    ASSERT_GT(funcs.size(), 20u);
    const std::map<U32, U32> items = ReadObjdumpData(Elf);
    int withData = 0;
    for (const Func& f : funcs) {
        const CAddrRange range(f.Addr, f.Size);
        const QAddrRanges data = ELFAPI_GetDataRanges(range);
        const QAddrRanges expected = DataIn(items, f.Addr, f.Addr + f.Size);
        EXPECT_EQ(Text(data), Text(expected)) << f.Name;
        withData += !data.isEmpty();

        QAddrRanges all = _ELFAPI_ComputeCodeRanges(range);
        all << data;
        all = Sorted(all);
        U64 next = f.Addr;
        for (const CAddrRange& r : all) {
            if (r.NumBytes == 0)
                continue;
            EXPECT_EQ(r.Addr, next) << f.Name << ": " << Text(all);
            next = r.GetEnd();
        }
        EXPECT_EQ(next, U64(f.Addr) + f.Size) << f.Name;
    }
    EXPECT_GT(withData, 3); // the fixtures do have literal pools
}

// One range per source line with code, from its first address to the end of its last block, as readelf's
// rows give them; at -O2 only functions without inline expansions, whose call-site lines readelf's rows
// do not show.
TEST_P(AnalysisRangesTest, LineRangesOfEveryFunctionFollowReadelfRows)
{
    Load(GetParam());
    const std::vector<Func> funcs = ReadFuncs(Elf);
    const std::map<U32, LineRow> rows = ReadLineRows(Elf);
    const std::vector<U32> inlineStarts = ReadInlineStarts(Elf);
    int compared = 0;
    for (const Func& f : funcs) {
        if (ContainsInline(f, inlineStarts))
            continue;
        const std::vector<Label> labels = LabelsOf(f.Addr, f.Addr + f.Size, rows, Core);
        const QAddrRanges expected = ExpectedLineRanges(f.Addr, labels);
        const CAddrRange range(f.Addr, f.Size);
        EXPECT_EQ(Text(Sorted(ELFAPI_GetLineRanges(range))), Text(expected)) << f.Name;
        EXPECT_EQ(ELFAPI_GetLineCountOfRange(range), U32(expected.size())) << f.Name;
        ++compared;
    }
    EXPECT_GT(compared, 15);
}

// The blocks of each line of a function, and with no particular line the start of every block.
TEST_P(AnalysisRangesTest, CodeBlocksOfEachLineFollowReadelfRows)
{
    Load(GetParam());
    const std::vector<Func> funcs = ReadFuncs(Elf);
    const std::map<U32, LineRow> rows = ReadLineRows(Elf);
    const std::vector<U32> inlineStarts = ReadInlineStarts(Elf);
    int multiBlockLines = 0;
    for (const Func& f : funcs) {
        if (ContainsInline(f, inlineStarts))
            continue;
        const CAddrRange range(f.Addr, f.Size);
        const std::vector<Label> labels = LabelsOf(f.Addr, f.Addr + f.Size, rows, Core);
        std::set<Label> lines(labels.begin(), labels.end());
        for (const Label& line : lines) {
            if (!line.Valid())
                continue;
            const int fileIndex = ELFAPI_GetSrcFileIndex(QString::fromStdString(line.File));
            ASSERT_NE(fileIndex, -1) << line.File;
            const QAddrRanges blocks = ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(U32(fileIndex), line.Line), range);
            const QAddrRanges expected = ExpectedBlocks(f.Addr, labels, line);
            EXPECT_EQ(Text(blocks), Text(expected)) << f.Name << " line " << line.Line;
            multiBlockLines += expected.size() > 1;
        }
        // Invalid location: one entry per change of line (data included), each up to the next change.
        QAddrRanges starts;
        for (size_t i = 0; i < labels.size(); ++i)
            if (!(labels[i] == (i == 0 ? Label() : labels[i - 1])))
                starts << CAddrRange(f.Addr + U32(2 * i), 0);
        const QAddrRanges all = ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), range);
        ASSERT_EQ(all.size(), starts.size()) << f.Name;
        for (int i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i].Addr, starts[i].Addr) << f.Name;
    }
    EXPECT_GT(multiBlockLines, 0); // loops bring lines back
}

// The per-line ranges of a list of ranges are those of each range, together, by address.
TEST_P(AnalysisRangesTest, LineRangesOfRangesJoinEachRangesLines)
{
    Load(GetParam());
    const std::vector<Func> funcs = ReadFuncs(Elf);
    QAddrRanges list;
    QAddrRanges joined;
    for (size_t i = 0; i < funcs.size(); i += 3) {
        list << CAddrRange(funcs[i].Addr, funcs[i].Size);
        joined << ELFAPI_GetLineRanges(list.last());
    }
    const QAddrRanges all = ELFAPI_GetLineRangesOfRanges(list);
    EXPECT_EQ(Text(Sorted(all)), Text(Sorted(joined)));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const CAddrRange& a, const CAddrRange& b) { return a.Addr < b.Addr; }));
    EXPECT_EQ(ELFAPI_GetLineCountOfRanges(list), U32(joined.size()));
    EXPECT_TRUE(ELFAPI_GetLineRangesOfRanges({}).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnalysisRangesTest, ::testing::Values("demo.elf", "c-O2-dwarf5.elf"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n == "demo.elf" ? std::string("O0") : std::string("O2");
                         });

// At -O2 the line of a call that main's inline expansions brought in counts where the call is entered, and
// the code they brought counts for the inlined function's own lines (not the first run of it for the call line).
TEST_F(AnalysisTest, InlinedCodeCountsForItsOwnLinesAndTheCallLineForItsEntry)
{
    Load("c-O2-dwarf5.elf");
    Func main;
    for (const Func& f : ReadFuncs(Elf))
        if (f.Name == "main")
            main = f;
    ASSERT_NE(main.Size, 0u);
    const std::map<U32, LineRow> rows = ReadLineRows(Elf);
    const int mainFile = ELFAPI_GetSrcFileIndex(QStringLiteral("main.c"));
    ASSERT_NE(mainFile, -1);
    const CAddrRange range(main.Addr, main.Size);
    int checked = 0;
    for (const Inline& x : ReadOuterInlines(Elf)) {
        if (x.Start < main.Addr || x.Start >= main.Addr + main.Size)
            continue;
        const QAddrRanges blocks = ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(U32(mainFile), x.CallLine), range);
        // The call line counts the instruction where the call is entered; the inlined function's code beyond it
        // counts for the function's own lines, as the line table has them.
        bool entry = false, bodyRow = false;
        for (const CAddrRange& b : blocks) {
            entry |= b.Addr <= x.Start && x.Start < b.GetEnd();
            for (auto row = rows.lower_bound(b.Addr); row != rows.end() && row->first < b.GetEnd(); ++row)
                bodyRow |= row->first != x.Start && row->second.Line != x.CallLine;
        }
        EXPECT_TRUE(entry) << "line " << x.CallLine << ": " << Text(blocks);
        EXPECT_FALSE(bodyRow) << "line " << x.CallLine << ": " << Text(blocks);
        ++checked;
    }
    EXPECT_GE(checked, 3); // systick_start, setup_shapes, demo_step
}

class AnalysisDemoTest : public AnalysisTest
{
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        Load("demo.elf");
        Funcs = ReadFuncs(Elf);
        // g_matrix (24 bytes of constants), in flash right after the last function, as nm gives it.
        std::istringstream in(elftest::RunCommand(ToolPath("nm") + " " + Elf));
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, m, std::regex(R"(^([0-9a-f]+) [Rr] g_matrix$)")))
                Matrix = U32(std::stoul(m[1], nullptr, 16));
        ASSERT_NE(Matrix, 0u);
    }
    const Func& F(const char* name)
    {
        for (const Func& f : Funcs)
            if (f.Name == name)
                return f;
        static Func none;
        ADD_FAILURE() << "no function " << name;
        return none;
    }
    std::vector<Func> Funcs;
    U32 Matrix = 0;
};

// Without the core's markers, literal pools count as code; an object symbol (g_matrix, in flash right
// after the last function) is data by its ELF type alone.
TEST_F(AnalysisDemoTest, DataByObjectSymbolWithoutMarkers)
{
    const Func& last = F("shapes_checksum");
    const CAddrRange range(last.Addr, Matrix + 0x18 - last.Addr); // through g_matrix
    const QAddrRanges withMarkers = ELFAPI_GetDataRanges(range);
    ASSERT_EQ(withMarkers.size(), 1);
    EXPECT_EQ(withMarkers[0].GetEnd(), Matrix + 0x18);
    EXPECT_LT(withMarkers[0].Addr, Matrix); // the literal pool in front of it

    Core.Markers.clear();
    const QAddrRanges byType = ELFAPI_GetDataRanges(range);
    EXPECT_EQ(Text(byType), Text({CAddrRange(Matrix, 0x18)}));
    EXPECT_EQ(_ELFAPI_ClassifyAddr(Matrix), 1);
}

TEST_F(AnalysisDemoTest, ClassifiesDataLineStartsAndOtherAddresses)
{
    const Func& f = F("uart_putc");
    const std::map<U32, LineRow> rows = ReadLineRows(Elf);
    EXPECT_EQ(_ELFAPI_ClassifyAddr(f.Addr), 0); // first address of its line
    EXPECT_EQ(_ELFAPI_ClassifyAddr(f.Addr + 2), rows.count(f.Addr + 2) ? 0 : -1);
    // A line that comes back: its later rows are not its first code address.
    EXPECT_EQ(_ELFAPI_ClassifyAddr(0x5a8), 1); // demo_step's literal pool
    int later = 0;
    for (auto& [addr, row] : rows) {
        if (addr < f.Addr || addr >= f.Addr + f.Size)
            continue;
        U32 first = addr;
        for (auto& [a, r] : rows)
            if (r.File == row.File && r.Line == row.Line && a < first)
                first = a;
        EXPECT_EQ(_ELFAPI_ClassifyAddr(addr), first == addr ? 0 : -1) << std::hex << addr;
        later += first != addr;
    }
    EXPECT_GT(later, 0);
}

TEST_F(AnalysisDemoTest, FindsTheSymbolAddressPosition)
{
    ASSERT_FALSE(ElfSymAddrs.isEmpty());
    EXPECT_EQ(_ELFAPI_FindElfSymAddrIndex(ElfSymAddrs.first()), 0);
    EXPECT_EQ(_ELFAPI_FindElfSymAddrIndex(ElfSymAddrs.last()), int(ElfSymAddrs.size()) - 1);
    EXPECT_EQ(_ELFAPI_FindElfSymAddrIndex(ElfSymAddrs.last() + 1), -1);
    const int i = _ELFAPI_FindElfSymAddrIndex(0x5a8 + 6); // inside demo_step's pool
    ASSERT_GE(i, 0);
    EXPECT_EQ(ElfSymAddrs[i], 0x5a8u);
    if (ElfSymAddrs.first() > 0) {
        EXPECT_EQ(_ELFAPI_FindElfSymAddrIndex(ElfSymAddrs.first() - 1), -1);
    }
}

class ConsoleRecorder : public IConsoleSink
{
public:
    void Post(const QString& text, const QColor&, int) override { Texts << text; }
    void Print(const QString& text, const QColor&, int) override { Texts << text; }
    QStringList Texts;
};

// Ten million bytes are analysed; one more is refused with a message naming the start.
TEST_F(AnalysisDemoTest, RangesAboveTenMillionBytesAreRefusedWithAMessage)
{
    ConsoleRecorder console;
    HOST_SetConsoleSink(&console);
    const CAddrRange tooBig(0x100, 10000001);
    EXPECT_TRUE(ELFAPI_GetLineRanges(tooBig).isEmpty());
    EXPECT_TRUE(ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), tooBig).isEmpty());
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(tooBig)), Text({tooBig}));
    const QString all = console.Texts.join(u'\n');
    EXPECT_TRUE(all.contains("Size of function @ 0x100 exceeds limit for line count analysis")) << all.toStdString();
    EXPECT_TRUE(all.contains("Size of function @ 0x100 exceeds limit for instruction analysis")) << all.toStdString();
    EXPECT_TRUE(all.contains("Size of symbol @ 0x100 exceeds limit for line count analysis")) << all.toStdString();

    console.Texts.clear();
    const QAddrRanges lines = ELFAPI_GetLineRanges(CAddrRange(0, 10000000));
    EXPECT_EQ(U32(lines.size()), ELFAPI_GetLineCountOfRanges(QAddrRanges{CAddrRange(0, Matrix)}));
    EXPECT_TRUE(console.Texts.isEmpty()) << console.Texts.join(u'\n').toStdString();
    HOST_SetConsoleSink(nullptr);
}

TEST_F(AnalysisDemoTest, WithoutACorePluginTheLineAnalysesAreEmptyAndNotCached)
{
    const Func& f = F("demo_step");
    const CAddrRange range(f.Addr, f.Size);
    Core.Initialized = false;
    EXPECT_TRUE(ELFAPI_GetLineRanges(range).isEmpty());
    EXPECT_EQ(ELFAPI_GetLineCountOfRange(range), 0u);
    EXPECT_TRUE(ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), range).isEmpty());
    EXPECT_FALSE(ELFAPI_GetDataRanges(range).isEmpty()); // the code parts do not need the plugin
    Core.Initialized = true;
    EXPECT_FALSE(ELFAPI_GetLineRanges(range).isEmpty());
    EXPECT_GT(ELFAPI_GetLineCountOfRange(range), 1u);
    EXPECT_FALSE(ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), range).isEmpty());

    SymModel_SetCoreAnalysis(nullptr); // no adapter at all: no plugin
    EXPECT_TRUE(_ELFAPI_ComputeLineRanges(range).isEmpty());
}

// Each analysis runs once per range, until the caches are dropped (core reconfigured, file closed).
TEST_F(AnalysisDemoTest, AnalysesAreCachedUntilTheCachesAreDropped)
{
    const Func& f = F("main");
    const CAddrRange range(f.Addr, f.Size);
    const U32 count = ELFAPI_GetLineCountOfRange(range);
    ASSERT_GT(count, 1u);
    const QAddrRanges blocks = ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), range);
    const QAddrRanges list = ELFAPI_GetLineRangesOfRanges({range, CAddrRange(F("factorial").Addr, 4)});
    Core.MarkerLookups = 0;
    EXPECT_EQ(ELFAPI_GetLineCountOfRange(range), count);
    EXPECT_EQ(U32(ELFAPI_GetLineRanges(range).size()), count);
    EXPECT_EQ(Text(ELFAPI_GetLineRangesOfSrcLoc(CSrcLoc(), range)), Text(blocks));
    EXPECT_EQ(Text(ELFAPI_GetLineRangesOfRanges({range, CAddrRange(F("factorial").Addr, 4)})), Text(list));
    EXPECT_EQ(Core.MarkerLookups, 0);
    EXPECT_FALSE(AnalysisRanges.isEmpty());

    // The core now calls main's second half data: the cached answer stays until the caches are dropped.
    Core.Markers[f.Addr + (f.Size / 4) * 2] = true;
    EXPECT_EQ(ELFAPI_GetLineCountOfRange(range), count);
    ELFAPI_ClearAnalysisCaches();
    EXPECT_TRUE(AnalysisRanges.isEmpty());
    EXPECT_TRUE(AnalysisCounts.isEmpty());
    EXPECT_LT(ELFAPI_GetLineCountOfRange(range), count);
    EXPECT_GT(Core.MarkerLookups, 0);

    ELFAPI_Deinit();
    EXPECT_TRUE(AnalysisRanges.isEmpty());
    EXPECT_TRUE(AnalysisCounts.isEmpty());
    EXPECT_TRUE(ELFAPI_GetLineRanges(range).isEmpty());
    EXPECT_TRUE(ELFAPI_GetDataRanges(range).isEmpty());
    EXPECT_TRUE(AnalysisRanges.isEmpty()); // neutral answers are not cached
}

// Ranges whose 32-bit keys are alike still get their own answers.
TEST_F(AnalysisDemoTest, RangesWithTheSameKeyDoNotShareAnEntry)
{
    // 22103 + 31 A + (A + N): A + 1 with N - 32 gives the same key as A with N.
    const Func& f = F("demo_step");
    const CAddrRange a(f.Addr, f.Size);
    const CAddrRange b(f.Addr + 1, f.Size - 32);
    ASSERT_EQ(SymModel_RangeAnalysisKey(a).Hash, SymModel_RangeAnalysisKey(b).Hash);
    const U32 countA = ELFAPI_GetLineCountOfRange(a);
    const QAddrRanges linesB = ELFAPI_GetLineRanges(b);
    EXPECT_EQ(Text(Sorted(linesB)), Text(Sorted(_ELFAPI_ComputeLineRanges(b))));
    EXPECT_EQ(ELFAPI_GetLineCountOfRange(a), countA);
    EXPECT_NE(U32(linesB.size()), 0u);
}

// The cases of a hand-made layout: lines 10, 11, 10 and a data symbol inside a function.
class AnalysisLayoutTest : public ::testing::Test
{
protected:
    CoreDouble Core;
    void SetUp() override
    {
        SymModel_SetCoreAnalysis(&Core);
        QMutexLocker lock(&SymModelLock);
        // Rows: line 10 at 0x1000, 11 at 0x1004, 10 again at 0x1008, up to 0x100C.
        const U32 file = 0x1234;
        for (auto [addr, line] : {std::pair<U32, U32>{0x1000, 10}, {0x1004, 11}, {0x1008, 10}}) {
            SrcLineMap.Insert(addr, CSrcLoc(file, line));
            LineAddrs.push_back(addr);
        }
        bSymModelReady = 1;
    }
    void TearDown() override
    {
        QMutexLocker lock(&SymModelLock);
        SrcLineMap.Clear();
        LineAddrs.clear();
        ElfSymAddrs.clear();
        ElfSymList.clear();
        ElfSymsByAddr.clear();
        SymModel_ResetAnalysisCaches();
        bSymModelReady = 0;
        SymModel_SetCoreAnalysis(nullptr);
    }
    // Symbols by address; data ones are marked by the core double.
    void Symbols(std::initializer_list<std::pair<U32, bool>> syms)
    {
        QMutexLocker lock(&SymModelLock);
        for (auto [addr, data] : syms) {
            ElfSymAddrs << addr;
            ElfSymList << ELF_SYM_HANDLE(0); // only their number matters here
            if (data)
                Core.Markers[addr] = true;
            else
                Core.Markers[addr] = false;
        }
    }
};

TEST_F(AnalysisLayoutTest, LineThatComesBackSpansToItsLastBlock)
{
    const CAddrRange range(0x1000, 0xC);
    EXPECT_EQ(Text(Sorted(_ELFAPI_ComputeLineRanges(range))), Text({CAddrRange(0x1000, 0xC), CAddrRange(0x1004, 4)}));
    EXPECT_EQ(Text(_ELFAPI_ComputeLineRangesOfSrcLoc(CSrcLoc(0x1234, 10), range)),
              Text({CAddrRange(0x1000, 4), CAddrRange(0x1008, 4)}));
    EXPECT_EQ(Text(_ELFAPI_ComputeLineRangesOfSrcLoc(CSrcLoc(0x1234, 11), range)), Text({CAddrRange(0x1004, 4)}));
    // An odd start is aligned down.
    EXPECT_EQ(Text(_ELFAPI_ComputeLineRangesOfSrcLoc(CSrcLoc(0x1234, 11), CAddrRange(0x1005, 3))),
              Text({CAddrRange(0x1004, 4)}));
    EXPECT_TRUE(_ELFAPI_ComputeLineRanges(CAddrRange(0xFFFFFFFF, 4)).isEmpty());
    EXPECT_TRUE(_ELFAPI_ComputeLineRanges(CAddrRange(0x1000, 0)).isEmpty());
}

TEST_F(AnalysisLayoutTest, DataSymbolEndsTheCodeParts)
{
    // A function at 0x1000 of 0x100 bytes, a data symbol at 0x10C0, the next function at 0x1100.
    Symbols({{0x1000, false}, {0x10C0, true}, {0x1100, false}});
    const CAddrRange range(0x1000, 0x100);
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(range)), Text({CAddrRange(0x1000, 0xC0)}));
    EXPECT_EQ(Text(ELFAPI_GetDataRanges(range)), Text({CAddrRange(0x10C0, 0x40)}));
    // Code after the data again.
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(CAddrRange(0x1000, 0x120))),
              Text({CAddrRange(0x1000, 0xC0), CAddrRange(0x1100, 0x20)}));
    EXPECT_EQ(Text(ELFAPI_GetDataRanges(CAddrRange(0x1000, 0x120))), Text({CAddrRange(0x10C0, 0x40)}));
}

TEST_F(AnalysisLayoutTest, LastSymbolOfTheProgram)
{
    Symbols({{0x1000, false}, {0x10C0, true}});
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(CAddrRange(0x1000, 0x100))), Text({CAddrRange(0x1000, 0xC0)}));
    TearDown();
    SetUp();
    Symbols({{0x1000, false}});
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(CAddrRange(0x1000, 0x100))), Text({CAddrRange(0x1000, 0x100)}));
    EXPECT_TRUE(ELFAPI_GetDataRanges(CAddrRange(0x1000, 0x100)).isEmpty());
}

TEST_F(AnalysisLayoutTest, RangeThatIsAllDataOrBeforeEverySymbol)
{
    Symbols({{0x1000, true}, {0x1100, false}});
    EXPECT_TRUE(_ELFAPI_ComputeCodeRanges(CAddrRange(0x1000, 0x80)).isEmpty());
    EXPECT_EQ(Text(ELFAPI_GetDataRanges(CAddrRange(0x1000, 0x80))), Text({CAddrRange(0x1000, 0x80)}));
    // Below the first symbol: the range itself, all code.
    EXPECT_EQ(Text(_ELFAPI_ComputeCodeRanges(CAddrRange(0x800, 0x10))), Text({CAddrRange(0x800, 0x10)}));
    EXPECT_TRUE(ELFAPI_GetDataRanges(CAddrRange(0x800, 0x10)).isEmpty());
}

} // namespace
