// Call frame information: CFA and register rules against arm-none-eabi-readelf's interpreted frame
// tables, rule conversion, the CFA cache, the register count limit and the largest CFA offset.
#include "elf_test_support.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace elftest;

namespace {

// An empty path macro falls back to the plain tool name, which the shell then looks up through
// PATH. Stderr is discarded, so a missing tool or a bad file shows up only as empty output. The
// tests therefore demand a minimum number of parsed rows or a particular row before they compare
// anything.
std::string Readelf(const std::string& args, const std::string& file)
{
    const char* tool = TAVRIN_ARM_READELF_PATH;
    return RunCommand(std::string(*tool ? tool : "arm-none-eabi-readelf") + " " + args + " " + file + " 2>/dev/null");
}

class ElfCfi : public ElfTest
{
protected:
    void SetUp() override
    {
        ElfTest::SetUp();
        // Column 13 is where the tests below expect the CFA rule instead of a saved-register rule,
        // so the stack pointer number has to be set before any rule is asked for.
        ELF_SpRegister = 13;
    }
    // Reports made while opening are dropped, so a later check of ErrorCodes() sees only what the
    // queries themselves reported. A failed open is recorded here but does not stop the test;
    // callers assert on the returned pointer before using it.
    ELF_CTX* Open(const std::string& path)
    {
        ELF_CTX* ctx = ELF_Open(path.c_str(), true);
        EXPECT_NE(ctx, nullptr) << path;
        Reports().clear();
        return ctx;
    }
};

// Normalisation between readelf's "frames-interp" cells and our rules, stated here once:
//  CFA "rN+K"  <-> kind 5, register N, offset K (the stack pointer column and ELF_GetCfaRule);
//  "c-K"       <-> kind 12 (memory at CFA - K);
//  "rN"        <-> kind 4, register N;
//  "u"         <-> kind 4 with the column's own register (libdwarf's same-value start rule) or register
//                 1034 (undefined): readelf prints "u" for columns the CIE leaves unset as well;
//  "vc+K"      <-> kind 9 (CFA + K).
std::string Normalise(const ELF_SYM_LOC& rule, int column)
{
    // A rule that could not be converted has no piece, and one with several pieces has no
    // counterpart in a readelf cell. Both become "none", which also keeps Pieces[0] from being
    // read when it holds nothing.
    if (rule.NumPieces != 1)
        return "none";
    const ELF_SYM_LOC_PIECE& p = rule.Pieces[0];
    switch (p.Kind) {
    // std::to_string writes the minus sign itself, so only offsets of zero or more need an
    // explicit plus: 8 gives "r13+8" and -4 gives "r13-4". The two cases below follow the same
    // pattern.
    case ELF_LOC_REG_VALUE: return "r" + std::to_string(p.Reg) + (p.Offset < 0 ? "" : "+") + std::to_string(p.Offset);
    case ELF_LOC_MEM_CFA: return "c" + std::string(p.Offset < 0 ? "" : "+") + std::to_string(p.Offset);
    case ELF_LOC_CFA_VALUE: return "vc" + std::string(p.Offset < 0 ? "" : "+") + std::to_string(p.Offset);
    case ELF_LOC_REG:
        // The column is passed in for this test: register 4 is "u" in column 4 but "r4" in column
        // 5.
        if (p.Reg == column || p.Reg == ELF_REG_UNDEFINED)
            return "u";
        return "r" + std::to_string(p.Reg);
    default: return "kind " + std::to_string(p.Kind);
    }
}

// One line of readelf's table. Its rules hold from pc up to the next row of the same frame
// description, or up to fdeEnd for the last one. fdeStart is repeated in every row so that rows
// can be grouped by description.
struct Row
{
    U32 pc, fdeStart, fdeEnd;
    std::map<int, std::string> cells; // column (-1: CFA) -> readelf's text
};

// Works as a small state machine over the lines: an FDE header sets the address range, a LOC line
// sets the column numbers, and each following line becomes a row using both. The header tests must
// come before the row parsing, since header lines would otherwise be read as table cells.
std::vector<Row> ParseFramesInterp(const std::string& out)
{
    std::vector<Row> rows;
    static const std::regex reFde(R"(FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+))");
    std::istringstream in(out);
    std::string line;
    std::vector<int> columns;
    U32 start = 0, end = 0;
    bool inFde = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, reFde)) {
            start = U32(std::stoul(m[1], nullptr, 16));
            end = U32(std::stoul(m[2], nullptr, 16));
            inFde = true;
            columns.clear();
            continue;
        }
        // A CIE has no address range of its own, so its table is skipped until the next FDE
        // header. An empty line is passed over without leaving the current description.
        if (line.find(" CIE ") != std::string::npos || line.empty()) {
            if (line.find(" CIE ") != std::string::npos)
                inFde = false;
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (!inFde || w.empty())
            continue;
        if (w[0] == "LOC") {
            columns.clear();
            // The first two words are the LOC and CFA headings, so registers start at index 2.
            // "ra" is the return address column, register 14 here; other names lose their first
            // letter, so "r7" becomes 7.
            for (size_t i = 2; i < w.size(); ++i)
                columns.push_back(w[i] == "ra" ? 14 : std::stoi(w[i].substr(1)));
            continue;
        }
        // The first test must stay in front: with fewer than two words the unsigned subtraction
        // would wrap around. The second keeps columns[i - 2] in range for lines with more cells
        // than there are headings.
        if (w.size() < 2 || w.size() - 2 > columns.size())
            continue;
        Row r{U32(std::stoul(w[0], nullptr, 16)), start, end, {}};
        r.cells[-1] = w[1];
        for (size_t i = 2; i < w.size(); ++i)
            r.cells[columns[i - 2]] = w[i];
        rows.push_back(r);
    }
    return rows;
}

class ElfCfiReadelf : public ElfCfi, public ::testing::WithParamInterface<const char*>
{};

TEST_P(ElfCfiReadelf, RulesAgreeWithReadelf)
{
    std::string file = Fixture(GetParam());
    std::vector<Row> rows = ParseFramesInterp(Readelf("--debug-dump=frames-interp", file));
    // Without this bound, empty readelf output would let the loops below pass without comparing
    // anything.
    ASSERT_GT(rows.size(), 20u);
    ELF_CTX* ctx = Open(file);
    ASSERT_NE(ctx, nullptr);
    ELF_SYM_LOC rules[16];
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The row's own address and the last address before the next row (or the FDE's end).
        U32 next = i + 1 < rows.size() && rows[i + 1].fdeStart == r.fdeStart ? rows[i + 1].pc : r.fdeEnd;
        // Testing both ends of a row shows that a rule changes exactly at the next row's address.
        // With rows at 0x100 and 0x104, the first is checked at 0x100 and 0x103.
        for (U32 pc : {r.pc, next - 1}) {
            SCOPED_TRACE(::testing::Message() << GetParam() << " pc 0x" << std::hex << pc);
            EXPECT_EQ(Normalise(ELF_GetCfaRule(ctx, pc), 13), r.cells.at(-1));
            // This stops the test on a short answer, because the loop below reads all 16 entries
            // and would otherwise compare stale ones.
            ASSERT_EQ(ELF_GetRegRules(ctx, pc, 16, rules), 16);
            EXPECT_EQ(Normalise(rules[13], 13), r.cells.at(-1));
            for (int col = 0; col < 16; ++col) {
                if (col == 13)
                    continue;
                auto it = r.cells.find(col);
                // readelf leaves out columns that no rule in the table mentions. Those are
                // expected to normalise to "u", just like a printed "u".
                EXPECT_EQ(Normalise(rules[col], col), it == r.cells.end() ? "u" : it->second) << "column " << col;
            }
        }
    }
    // The largest CFA offset of each frame description is the largest one readelf's rows show.
    std::map<U32, int> largest;
    // A new map entry starts at 0, so a description whose cells have no positive offset ends up
    // with 0. A cell "r13+8" contributes 8, and the maximum is kept per FDE start address.
    for (const Row& r : rows) {
        const std::string& cfa = r.cells.at(-1);
        size_t plus = cfa.find('+');
        int offset = plus == std::string::npos ? 0 : std::stoi(cfa.substr(plus + 1));
        largest[r.fdeStart] = std::max(largest[r.fdeStart], offset);
    }
    for (const auto& [start, offset] : largest)
        EXPECT_EQ(ELF_GetMaxCfaOffset(ctx, start), offset) << GetParam() << " FDE at 0x" << std::hex << start;
    EXPECT_TRUE(ErrorCodes().empty());
}

// The open reads each frame description's range (as readelf lists them) and leaves libdwarf's lists, an allocation
// per description, for the first rule asked for.
TEST_P(ElfCfiReadelf, RangesAgreeWithReadelfAndRulesAreReadLater)
{
    const std::string file = Fixture(GetParam());
    // A multiset makes the comparison independent of the order of the descriptions, while a range
    // that occurs twice must still occur twice on both sides.
    std::multiset<std::pair<U32, U32>> theirs;
    static const std::regex reFde(R"(FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+))");
    const std::string out = Readelf("--debug-dump=frames", file);
    for (auto it = std::sregex_iterator(out.begin(), out.end(), reFde); it != std::sregex_iterator(); ++it)
        theirs.insert({U32(std::stoul((*it)[1], nullptr, 16)), U32(std::stoul((*it)[2], nullptr, 16))});
    ASSERT_GT(theirs.size(), 5u);
    ELF_CTX* ctx = Open(file);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->FdeList, nullptr) << "no rule asked for yet";
    std::multiset<std::pair<U32, U32>> ours;
    for (int n = 0; n < ctx->NumFdes; ++n)
        ours.insert({ELF_GetFdeStart(n), ELF_GetFdeEnd(n)});
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ctx->RaRegister, 14);
    // The lowest start address is certain to be covered by a description. This query is the step
    // that fills FdeList, so the null check above has to run before it.
    EXPECT_EQ(ELF_GetCfaRule(ctx, theirs.begin()->first).NumPieces, 1u);
    EXPECT_NE(ctx->FdeList, nullptr);
    EXPECT_TRUE(ErrorCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ElfCfiReadelf,
                         ::testing::Values("c-O0-dwarf4.elf", "c-O2-dwarf5.elf", "cpp-dwarf4.elf", "newlib-dwarf5.elf",
                                           "c-be-dwarf5.elf"),
                         FixtureParamName);

TEST_F(ElfCfi, RuleConversion)
{
    // One input of _ConvertRegRule with its normalised result and the exact codes it must report.
    // The relevant flag decides how DW_EXPR_OFFSET is read: with 1, column 7 and offset -4 mean
    // memory at CFA - 4; with 0, the value is held in register reg.
    struct Case
    {
        const char* what;
        int type, relevant, column;
        I64 offset;
        int reg;
        std::string expected;
        std::vector<int> reports;
    };
    const Case cases[] = {
        {"stack pointer column", DW_EXPR_OFFSET, 1, 13, 8, 13, "r13+8", {}},
        {"saved at CFA - 4", DW_EXPR_OFFSET, 1, 7, -4, 1436, "c-4", {}},
        {"r0 saved at CFA - 16", DW_EXPR_OFFSET, 1, 0, -16, 1436, "c-16", {}},
        {"held in another register", DW_EXPR_OFFSET, 0, 4, 0, 5, "r5", {}},
        {"same value", DW_EXPR_OFFSET, 0, 4, 0, ELF_REG_SAME_VALUE, "u", {}},
        {"undefined", DW_EXPR_OFFSET, 0, 4, 0, ELF_REG_UNDEFINED, "u", {}},
        {"value offset", DW_EXPR_VAL_OFFSET, 1, 4, 12, 1436, "vc+12", {}},
        {"expression", DW_EXPR_EXPRESSION, 0, 4, 2, 0, "none", {115}},
        {"value expression", DW_EXPR_VAL_EXPRESSION, 0, 4, 2, 0, "none", {116}},
        {"unknown type", 9, 0, 4, 0, 0, "none", {117}},
    };
    for (const Case& c : cases) {
        Reports().clear();
        ELF_SYM_LOC loc = _ConvertRegRule(c.type, c.relevant, c.column, c.offset, c.reg);
        // The failing conversions are checked twice: the rule must come back without a single
        // piece, and exactly one code must have been reported. Clearing the reports at the top of
        // the loop keeps the cases apart.
        EXPECT_EQ(Normalise(loc, c.column), c.expected) << c.what;
        EXPECT_EQ(ErrorCodes(), c.reports) << c.what;
    }
    // Normalise maps both same-value and undefined to "u", so the table cannot tell them apart.
    // This looks at the raw register number instead.
    EXPECT_EQ(_ConvertRegRule(DW_EXPR_OFFSET, 0, 4, 0, ELF_REG_UNDEFINED).Pieces[0].Reg, ELF_REG_UNDEFINED);
}

// The scan takes the largest CFA offset anywhere in the instructions, not the last: 8, 32, 4 gives
// 32. The _sf forms are multiplied by dataAlign, so a stored -2 with -4 gives 8, and a negative
// result counts by its size. Values beyond 32 bits stop at 0x7FFFFFFF, and an instruction cut off
// by the end of the data adds nothing.
TEST_F(ElfCfi, MaxCfaOffsetScan)
{
    struct Case
    {
        const char* what;
        std::vector<U8> instr;
        I64 dataAlign;
        int expected;
    };
    const Case cases[] = {
        {"def_cfa_offset", {0x41, 0x0e, 0x08, 0x84, 0x02, 0x8e, 0x01}, -4, 8},
        {"largest of several", {0x0e, 0x08, 0x0e, 0x20, 0x0e, 0x04}, -4, 32},
        {"def_cfa_offset_sf", {0x13, 0x7e}, -4, 8},
        {"def_cfa_sf, negative", {0x12, 0x0d, 0x02}, -4, 8},
        {"def_cfa", {0x0c, 0x07, 0x18}, -4, 24},
        {"operands skipped", {0x02, 0x0e, 0x03, 0x0e, 0x0e, 0x0f, 0x01, 0x0e, 0x05, 0x0d, 0x0e, 0x0e, 0x10}, -4, 16},
        {"expressions skipped", {0x10, 0x04, 0x02, 0x0e, 0x40, 0x0e, 0x0c}, -4, 12},
        {"offset beyond 32 bits", {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f}, -4, 0x7FFFFFFF},
        {"truncated operand", {0x0e}, -4, 0},
        {"truncated block", {0x0f, 0x7f, 0x0e}, -4, 0},
        {"empty", {}, -4, 0},
    };
    // For the empty case data() may be null, so the scan must go by the size alone and not touch
    // the pointer.
    for (const Case& c : cases)
        EXPECT_EQ(_ScanMaxCfaOffset(c.instr.data(), c.instr.size(), c.dataAlign), c.expected) << c.what;
}

TEST_F(ElfCfi, QueriesOnTheDemo)
{
    ELF_CTX* ctx = Open(Fixture("demo.elf"));
    ASSERT_NE(ctx, nullptr);
    ASSERT_GT(ctx->NumFdes, 1);
    U32 start = ELF_GetFdeStart(0), end = ELF_GetFdeEnd(0);
    EXPECT_LT(start, end);
    // Valid indexes run from 0 to NumFdes - 1; the first index past the end and a negative one
    // both answer 0.
    EXPECT_EQ(ELF_GetFdeStart(ctx->NumFdes), 0u);
    EXPECT_EQ(ELF_GetFdeEnd(-1), 0u);

    // A count above the limit is cut to it.
    std::vector<ELF_SYM_LOC> many(20000);
    EXPECT_EQ(ELF_GetRegRules(ctx, start, 20000, many.data()), ELF_MAX_REG_RULES);
    EXPECT_EQ(ELF_GetRegRules(ctx, start, 0, many.data()), 0);
    EXPECT_EQ(ELF_GetRegRules(ctx, start, 4, nullptr), 0);

    // No frame description covers an address far past the code.
    EXPECT_EQ(ELF_GetRegRules(ctx, 0x0FFFFFF0u, 4, many.data()), 0);
    EXPECT_EQ(ELF_GetCfaRule(ctx, 0x0FFFFFF0u).NumPieces, 0u);
    // An address without a frame description gives -1, which keeps it apart from a description
    // whose largest offset is 0.
    EXPECT_EQ(ELF_GetMaxCfaOffset(ctx, 0x0FFFFFF0u), -1);
    EXPECT_GE(ELF_GetMaxCfaOffset(ctx, start), 0);
    EXPECT_TRUE(ErrorCodes().empty());

    // The CFA rule of the last PC is served from the cache.
    ELF_SYM_LOC first = ELF_GetCfaRule(ctx, start + 2);
    ASSERT_EQ(first.NumPieces, 1u);
    // Planting 999 in the cached rule makes a cache hit visible: the same PC must return the
    // planted value, while a different PC must be looked up afresh.
    ctx->CfaCacheRule.Pieces[0].Offset = 999;
    EXPECT_EQ(ELF_GetCfaRule(ctx, start + 2).Pieces[0].Offset, 999);
    EXPECT_NE(ELF_GetCfaRule(ctx, start).Pieces[0].Offset, 999);

    // Only the program file in the first slot answers.
    ELF_CTX* second = ELF_Open(Fixture("c-O0-dwarf4.elf").c_str(), false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ELF_GetRegRules(second, start, 4, many.data()), 0);
    EXPECT_EQ(ELF_GetCfaRule(second, start).NumPieces, 0u);
    // A context outside the first slot answers 0 here, not the -1 used for an uncovered address.
    EXPECT_EQ(ELF_GetMaxCfaOffset(second, start), 0);
}

// A relocated program: FDE bounds and register rules are asked and answered in relocated addresses.
TEST_F(ElfCfi, RelocatedRules)
{
    ELF_CTX* ctx = Open(Fixture("c-O0-dwarf4.elf"));
    ASSERT_NE(ctx, nullptr);
    U32 start = ELF_GetFdeStart(1), end = ELF_GetFdeEnd(1);
    ELF_SYM_LOC plain[16], moved[16];
    // The reference rules must be read before the relocation is added, as they are compared with
    // the relocated answers below.
    ASSERT_EQ(ELF_GetRegRules(ctx, start + 2, 16, plain), 16);

    // Relocations are not tied to a context, so the list is emptied first to make 0x1000 the only
    // shift, and again at the end so that it does not carry over.
    ELF_ClearSymbolRelocations();
    ASSERT_EQ(ELF_AddSymbolRelocation("*", 0x1000), 0);
    EXPECT_EQ(ELF_GetFdeStart(1), start + 0x1000);
    EXPECT_EQ(ELF_GetFdeEnd(1), end + 0x1000);
    EXPECT_EQ(ELF_GetRelocatedRegRules(ctx, start + 0x1000 + 2, 16, moved), 16);
    // Rules hold register numbers and offsets, not code addresses, so a shift of the program must
    // leave all 16 unchanged.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Normalise(moved[i], i), Normalise(plain[i], i)) << "column " << i;
    EXPECT_EQ(ELF_GetRelocatedRegRules(nullptr, start + 0x1000, 16, moved), 0);
    ELF_ClearSymbolRelocations();
}

// The stack pointer column of a file with an ".note.iar" section is scaled by 4; the CFA rule is not.
TEST_F(ElfCfi, IarOffsetFactor)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time from sharing these
    // files.
    fs::path dir = fs::temp_directory_path() / ("tavrin_cfi_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string note = (dir / "note.bin").string(), iar = (dir / "iar.elf").string();
    std::FILE* f = std::fopen(note.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("IAR", f);
    // Closing flushes the buffered text, so objcopy sees the complete file.
    std::fclose(f);
    const char* objcopy = TAVRIN_ARM_OBJCOPY_PATH;
    std::string cmd = std::string(*objcopy ? objcopy : "arm-none-eabi-objcopy") + " --add-section .note.iar=" + note +
                      " " + Fixture("c-O0-dwarf4.elf") + " " + iar;
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // The rows come from the unmodified fixture. Adding a section leaves its code addresses and
    // frame tables as they were, so a PC found here can be asked for in the copy.
    std::vector<Row> rows = ParseFramesInterp(Readelf("--debug-dump=frames-interp", Fixture("c-O0-dwarf4.elf")));
    // Points into rows, which must stay unchanged while it is in use. A row with a non-zero offset
    // is needed, since scaling 0 by 4 would show nothing.
    const Row* pushed = nullptr;
    for (const Row& r : rows)
        if (r.cells.at(-1) == "r13+8") {
            pushed = &r;
            break;
        }
    ASSERT_NE(pushed, nullptr);
    ELF_CTX* ctx = Open(iar);
    ASSERT_NE(ctx, nullptr);
    ELF_SYM_LOC rules[16];
    ASSERT_EQ(ELF_GetRegRules(ctx, pushed->pc, 16, rules), 16);
    // 8 x 4 = 32 in the register rules, while the direct CFA query below still gives 8 for the
    // same address.
    EXPECT_EQ(Normalise(rules[13], 13), "r13+32");
    EXPECT_EQ(Normalise(ELF_GetCfaRule(ctx, pushed->pc), 13), "r13+8");
    ELF_Close(ctx);
    fs::remove_all(dir);
}

} // namespace
