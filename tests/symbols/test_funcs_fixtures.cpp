// Functions, inline expansions and the line mapping of the firmware fixtures, checked against the
// compiler's own tables as readelf decodes them, and against gdb and addr2line answers at a table of
// addresses.
#include "elf_builder.h"
#include "test_model_support.h"

#include "foundation/textutil.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace modeltest;

namespace {

const char* const kAllFixtures[] = {"demo.elf",        "c-O0-dwarf5.elf",      "c-O0-dwarf4.elf",
                                    "c-O2-dwarf5.elf", "c-O2-dwarf4.elf",      "cpp-dwarf5.elf",
                                    "cpp-dwarf4.elf",  "newlib-dwarf5.elf",    "newlib-dwarf4.elf",
                                    "c-be-dwarf5.elf", "corner-O2-dwarf5.elf", "corner-O2-dwarf4.elf",
                                    "large.elf"};
// The fixtures gdb is asked about (the large one would only repeat the same answers slowly).
const char* const kGdbFixtures[] = {"demo.elf",
                                    "c-O0-dwarf4.elf",
                                    "c-O2-dwarf5.elf",
                                    "c-O2-dwarf4.elf",
                                    "cpp-dwarf5.elf",
                                    "cpp-dwarf4.elf",
                                    "newlib-dwarf5.elf",
                                    "newlib-dwarf4.elf",
                                    "c-be-dwarf5.elf",
                                    "corner-O2-dwarf5.elf",
                                    "tank-O0-dwarf4.elf",
                                    "tank-O2-dwarf5.elf",
                                    "tank-Os-dwarf5.elf",
                                    "tank-Os-dwarf4.elf",
                                    "optcpp-O0-dwarf5.elf",
                                    "optcpp-O2-dwarf5.elf",
                                    "optcpp-Os-dwarf4.elf"};

std::string ParamName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string n = info.param;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileNameOf(U32 fileIndex) { return BaseName(FilePathByIndex.value(fileIndex).toStdString()); }

std::string Hex(U64 v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

using LineRow = elftest::DecodedLineRow;
std::vector<LineRow> DecodedLines(const std::string& path) { return elftest::DecodedLineRows(path); }

// Each line of a reference tool's answer to a script of commands.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// gdb's answers to one command per address, without a target.
std::vector<std::string> GdbAnswers(const std::string& elf, const std::string& command, const std::vector<U32>& addrs)
{
    QTemporaryDir dir;
    const std::string script = dir.path().toStdString() + "/cmds.gdb";
    {
        std::ofstream out(script);
        for (U32 a : addrs)
            out << command << " " << Hex(a) << "\n";
    }
    return Lines(elftest::RunCommand("gdb-multiarch -batch -nx -x " + script + " " + elf + " 2>&1"));
}

// The name a program's symbol table gives a piece of code, without the compiler's clone suffixes
// (".part.0", ".isra.0", ".constprop.0") and without a C++ parameter list.
// The bare name: no parameter list, template arguments, clone suffix, scope or C++ return type.
std::string PlainName(const std::string& full)
{
    const bool op = full.find("operator") != std::string::npos;
    std::string name;
    int depth = 0;
    for (char c : full) {
        if (c == '(' && depth == 0 && !op)
            break;
        if (c == '<' && !op)
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0)
            name += c;
    }
    if (!op) {
        const size_t dot = name.find('.');
        if (dot != std::string::npos)
            name.erase(dot);
        const size_t blank = name.rfind(' ');
        if (blank != std::string::npos)
            name.erase(0, blank + 1);
    } else {
        name.erase(name.find('(', name.find("operator") + 9) == std::string::npos
                       ? name.size()
                       : name.find('(', name.find("operator") + 9));
    }
    const size_t scope = name.rfind("::");
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

// The functions of FuncList with code: start, byte count, name.
struct FuncInfo
{
    U32 start = 0, count = 0;
    std::string name;
    bool operator<(const FuncInfo& o) const
    {
        return std::tie(start, count, name) < std::tie(o.start, o.count, o.name);
    }
    bool operator==(const FuncInfo& o) const { return start == o.start && count == o.count && name == o.name; }
};

std::vector<FuncInfo> Functions()
{
    std::vector<FuncInfo> out;
    for (ELF_SYM_HANDLE f : FuncList) {
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        out.push_back({r.Addr, r.NumBytes, ELFAPI_GetSymName(f).toStdString()});
    }
    std::sort(out.begin(), out.end());
    return out;
}

class FuncsFixture : public ModelTest, public ::testing::WithParamInterface<const char*>
{
protected:
    std::string Path() const { return elftest::Fixture(GetParam()); }
    void Load() { ASSERT_EQ(ELFAPI_Init(QString::fromStdString(Path())), 0) << Path(); }
};

class FuncsGdb : public FuncsFixture
{};

class FuncsInline : public FuncsFixture
{};

class FuncsUnoptimized : public FuncsFixture
{};

} // namespace

// Every row of the compiler's line table maps back to its file and line. Of consecutive rows at one address
// the last statement (else the last row) gives the address its line, and the others' lines keep the address
// among theirs. Rows left out of the mapping are exactly the end-of-sequence rows, rows below the lowest
// function, rows at the address their sequence ends at (they cover no code), and the rows of an address
// that an earlier run of rows entered.
TEST_P(FuncsFixture, EveryLineTableRowMapsBackToItsFileAndLine)
{
    Load();
    const std::vector<LineRow> rows = DecodedLines(Path());
    ASSERT_FALSE(rows.empty());

    const elftest::LineRowMapping mapping = elftest::MapLineRows(rows, LowestFuncAddr);
    const std::map<U32, LineRow>& entered = mapping.lineOf;
    EXPECT_EQ(LineAddrs.size(), entered.size());
    EXPECT_EQ(size_t(DroppedLineRows), rows.size() - entered.size());
    EXPECT_TRUE(std::adjacent_find(LineAddrs.begin(), LineAddrs.end(), std::greater_equal<U32>()) == LineAddrs.end())
        << "LineAddrs is not ascending and distinct";

    size_t bad = 0;
    for (const auto& [addr, row] : entered) {
        const QList<CSrcLoc> locs = SrcLocsByAddr.values(addr);
        if (locs.isEmpty()) {
            ADD_FAILURE() << Hex(addr) << " is not mapped";
            if (++bad > 10)
                break;
            continue;
        }
        const CSrcLoc base = locs.last(); // the line-table row; call sites come in front of it
        bool reverse = false;
        for (auto it = AddrsBySrcLoc.constFind(CSrcLineKey{base.FileIndex, base.Line});
             it != AddrsBySrcLoc.constEnd() && it.key() == CSrcLineKey{base.FileIndex, base.Line}; ++it)
            reverse = reverse || it->Addr == addr;
        if (FileNameOf(base.FileIndex) != row.file || long(base.Line) != row.line || !reverse) {
            ADD_FAILURE() << Hex(addr) << ": mapped to " << FileNameOf(base.FileIndex) << ":" << base.Line
                          << (reverse ? "" : " (not in the line-to-address map)") << ", line table says " << row.file
                          << ":" << row.line;
            if (++bad > 10)
                break;
        }
        // Every row address lies inside its file's span, except the file's highest row (the span ends
        // there) when no sequence end of the same file follows it.
        if (locs.size() == 1 && addr != FileHighAddr.value(base.FileIndex) &&
            ELFAPI_GetSrcFileIndexOfAddr(addr) != I64(base.FileIndex)) {
            ADD_FAILURE() << Hex(addr) << " (" << row.file << ":" << row.line << ") has the file index "
                          << ELFAPI_GetSrcFileIndexOfAddr(addr);
            if (++bad > 10)
                break;
        }
    }
    for (const LineRow& row : mapping.alsoAt) {
        bool kept = false;
        for (auto f = FilePathByIndex.constBegin(); f != FilePathByIndex.constEnd(); ++f) {
            if (BaseName(f.value().toStdString()) != row.file)
                continue;
            const CSrcLineKey key{f.key(), U32(row.line)};
            for (auto it = AddrsBySrcLoc.constFind(key); it != AddrsBySrcLoc.constEnd() && it.key() == key; ++it)
                kept = kept || it->Addr == row.addr;
        }
        if (!kept) {
            ADD_FAILURE() << row.file << ":" << row.line << " lacks " << Hex(row.addr);
            if (++bad > 10)
                break;
        }
    }
}

// The functions list holds one function with a range of its own per start address, and every function
// symbol of the symbol table with code starts one of them, with at least the symbol's size. A function that
// exists only as the abstract origin of inline expansions has no range of its own; it is listed once, under
// the start of one of its expansions, beside the function that owns that address (an expansion at a
// function's entry must not take the function's place).
TEST_P(FuncsFixture, FunctionsListCoversTheSymbolTable)
{
    Load();
    std::map<U32, FuncInfo> byStart;
    std::set<ELF_SYM_HANDLE> listed;
    for (ELF_SYM_HANDLE f : FuncList) {
        EXPECT_TRUE(listed.insert(f).second) << "listed twice: " << ELFAPI_GetSymName(f).toStdString();
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        FuncInfo info{r.Addr, r.NumBytes, ELFAPI_GetSymName(f).toStdString()};
        if (r.NumBytes == 0) {
            const QList<ELF_SYM_HANDLE> expansions = InlineExpansions.values(f);
            ASSERT_FALSE(expansions.isEmpty()) << info.name << " has no range and no inline expansion";
            info.start = 0;
            for (ELF_SYM_HANDLE x : expansions)
                if (ELFAPI_GetAddrRange(x).Addr && ELFAPI_GetAddrRange(x).NumBytes && !info.start)
                    info.start = ELFAPI_GetAddrRange(x).Addr;
            ASSERT_NE(info.start, 0u) << info.name;
            continue; // listed beside the function that owns that start
        }
        EXPECT_TRUE(byStart.emplace(info.start, info).second)
            << "two functions at " << Hex(info.start) << ": " << info.name << ", " << byStart[info.start].name;
    }
    for (const ElfSymRow& s : ReadElfSyms(Path())) {
        if (s.type != "FUNC" || s.size == 0 || (s.value & ~1u) == 0 || s.name.empty() || s.name[0] == '$')
            continue;
        const U32 start = s.value & ~1u;
        auto it = byStart.find(start);
        ASSERT_NE(it, byStart.end()) << s.name << " at " << Hex(start) << " is not in the functions list";
        // A longer entry (a DWARF function whose symbol is shorter) may win the start, never a shorter one.
        if (it->second.count) {
            EXPECT_GE(it->second.count, s.size) << s.name;
        }
    }
    // The interval tree holds every function of the list and the expansions of its entries.
    EXPECT_EQ(FuncTree->Count(), FuncIntervals.size());
    EXPECT_GE(FuncIntervals.size(), byStart.size());
}

// The ranges of the call frame information: the distinct FDE starts and the greatest end of each.
TEST_P(FuncsFixture, CallFrameRangesMatchTheFrameDescriptions)
{
    Load();
    std::map<U32, U32> expected;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-readelf --debug-dump=frames " + Path()));
    for (std::string line; std::getline(in, line);) {
        const size_t pc = line.find(" pc=");
        if (line.find("FDE") == std::string::npos || pc == std::string::npos)
            continue;
        const std::string range = line.substr(pc + 4);
        const size_t dots = range.find("..");
        const U32 start = U32(std::stoul(range.substr(0, dots), nullptr, 16));
        const U32 end = U32(std::stoul(range.substr(dots + 2), nullptr, 16));
        expected[start] = std::max(expected[start], end);
    }
    ASSERT_EQ(size_t(CfiStarts.size()), expected.size());
    ASSERT_EQ(CfiStarts.size(), CfiEnds.size());
    qsizetype i = 0;
    for (const auto& [start, end] : expected) {
        EXPECT_EQ(CfiStarts[i], start);
        EXPECT_EQ(CfiEnds[i], end) << Hex(start);
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncsFixture, ::testing::ValuesIn(kAllFixtures), ParamName);

// The function at a table of addresses (start, middle and last unit of every function) starts where the
// symbol gdb's "info symbol" names starts, and carries its name or the name of another symbol there (weak
// aliases share an address); every function found holds the address in one of its runs.
TEST_P(FuncsGdb, FunctionAtAddressAgreesWithInfoSymbol)
{
    Load();
    std::multimap<U32, std::string> symsAt;
    for (const ElfSymRow& s : ReadElfSyms(Path()))
        if (s.type == "FUNC")
            symsAt.emplace(s.value & ~1u, PlainName(s.name));
    std::vector<U32> addrs;
    for (const FuncInfo& f : Functions())
        if (f.count)
            for (U32 a : {f.start, f.start + (f.count / 2 & ~1u), f.start + f.count - 2})
                addrs.push_back(a);
    std::sort(addrs.begin(), addrs.end());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    const std::vector<std::string> answers = GdbAnswers(Path(), "info symbol", addrs);
    ASSERT_EQ(answers.size(), addrs.size());
    size_t bad = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
        const U32 addr = addrs[i];
        const QList<ELF_SYM_HANDLE> funcs = _ELFAPI_FindFuncsAtAddr(addr);
        ASSERT_FALSE(funcs.isEmpty()) << Hex(addr);
        ASSERT_NE(funcs.first(), 0u) << Hex(addr) << " is in no function";
        for (ELF_SYM_HANDLE h : funcs) {
            const CAddrRange r = ELFAPI_GetAddrRangeAt(h, addr);
            EXPECT_TRUE(r.Addr <= addr && addr < r.GetEnd()) << Hex(addr);
        }
        // "NAME + OFFSET in section S" or "NAME in section S".
        const std::string& a = answers[i];
        const size_t in = a.rfind(" in section ");
        ASSERT_NE(in, std::string::npos) << Hex(addr) << ": " << a;
        std::string symbol = a.substr(0, in);
        U32 offset = 0;
        const size_t plus = symbol.rfind(" + ");
        if (plus != std::string::npos) {
            offset = U32(std::stoul(symbol.substr(plus + 3)));
            symbol.erase(plus);
        }
        // The real function holding the address: an inline expansion may cover exactly its range.
        const ELF_SYM_HANDLE real = _ELFAPI_SelectFunc(funcs, true);
        const CAddrRange outer = ELFAPI_GetAddrRange(real);
        const std::string ours = PlainName(ELFAPI_GetSymName(real).toStdString());
        bool named = PlainName(symbol) == ours;
        for (auto [it, end] = symsAt.equal_range(addr - offset); it != end; ++it)
            named = named || it->second == ours;
        if (outer.Addr != addr - offset || !named) {
            ADD_FAILURE() << Hex(addr) << ": ours " << ours << " at " << Hex(outer.Addr) << ", gdb: " << a;
            if (++bad > 10)
                break;
        }
    }
}

// A function the compiler made (a unit's static initialisation, its static constructor, a class's implicit
// destructor) is named as gdb's "info symbol" names it, without scope and parameters, as the function of its
// start and of the line there: "__static_initialization_and_destruction_0", not the mangled name of the
// ELF symbol that lists it at -O0.
TEST(FuncsCompilerMade, NamedAsGdbNamesThem)
{
    for (const char* program :
         {"tank-O0-dwarf5.elf", "tank-O0-dwarf4.elf", "tank-O2-dwarf5.elf", "cpp-dwarf5.elf", "corner-O2-dwarf5.elf"}) {
        SCOPED_TRACE(program);
        const std::string path = elftest::Fixture(program);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path)), 0);
        std::vector<U32> starts;
        for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
            if (ELFAPI_IsCompilerMade(f) && ELFAPI_GetAddrRange(f).NumBytes)
                starts.push_back(ELFAPI_GetAddrRange(f).Addr);
        EXPECT_FALSE(starts.empty());
        const std::vector<std::string> answers = GdbAnswers(path, "info symbol", starts);
        ASSERT_EQ(answers.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            // "SCOPE::NAME(int, int) in section .text" or "NAME in section .text".
            const std::string& a = answers[i];
            std::string name = a.substr(0, std::min(a.find('('), a.find(" in section ")));
            if (const size_t scope = name.rfind("::"); scope != std::string::npos)
                name.erase(0, scope + 2);
            const CSrcLoc line = ELFAPI_GetFirstSrcLocByAddr(starts[i]);
            const ELF_SYM_HANDLE outer = ELFAPI_GetFuncByAddr(starts[i], true);
            EXPECT_EQ(ELFAPI_GetSymName(outer).toStdString(), name) << Hex(starts[i]) << ": " << a;
            // Where nothing is inlined at its start (at -O2 a constructor is).
            if (line.IsValid() && ELFAPI_GetFuncByAddr(starts[i], false) == outer) {
                EXPECT_EQ(ELFAPI_GetSymName(ELFAPI_GetFuncAtAddrOfSrcLine(starts[i], line)).toStdString(), name)
                    << Hex(starts[i]) << ": " << a;
            }
        }
        ELFAPI_Deinit();
    }
}

// Where a function is (Show Source of the functions window, Go To Definition): a C++ member declared in its
// class and defined below it is at its definition's line, where gdb's "info functions" lists it, not at its
// declaration in the class; so are its out-of-line copy at -O2 (an abstract origin's instance) and C functions.
// gdb's "info line FUNC" answers the line of the function's first row (at -O0 its brace): that line lies in the
// function's lines, which begin at its place.
TEST(FuncsSourcePlace, MembersDefinedBelowTheirClassAgreeWithGdb)
{
    const char* const names[] = {"Motor::Motor", "Motor::set", "Motor::clamp", "Motor::step",
                                 "motor_loop",   "pump_cycle", "process",      "main"};
    for (const char* program : {"tank-O0-dwarf5.elf", "tank-O0-dwarf4.elf", "tank-O2-dwarf5.elf", "tank-O2-dwarf4.elf",
                                "tank-Os-dwarf5.elf", "tank-Os-dwarf4.elf"}) {
        SCOPED_TRACE(program);
        const std::string path = elftest::Fixture(program);
        QTemporaryDir dir;
        const std::string script = dir.path().toStdString() + "/cmds.gdb";
        {
            std::ofstream out(script);
            for (const char* name : names) // a C++ function's search name ends in its parameter list
                out << "echo @@" << name << "\\n\ninfo functions ^" << name << "\\($\\|[(]\\)\ninfo line " << name
                    << "\n";
        }
        // Per name: the file:line pairs "info functions" lists it under, and "info line"'s line per address.
        std::map<std::string, std::set<std::pair<std::string, long>>> listed;
        std::map<std::string, std::map<U32, long>> firstRows;
        std::string name, file;
        for (const std::string& line :
             Lines(elftest::RunCommand("gdb-multiarch -batch -nx -x " + script + " " + path))) {
            if (line.rfind("@@", 0) == 0) {
                name = line.substr(2);
            } else if (line.rfind("File ", 0) == 0 && line.back() == ':') {
                file = BaseName(line.substr(5, line.size() - 6));
            } else if (const size_t tab = line.find(":\t");
                       tab != std::string::npos && isdigit((unsigned char)line[0])) {
                listed[name].insert({file, std::stol(line)});
            } else if (line.rfind("Line ", 0) == 0 && line.find(" starts at address 0x") != std::string::npos) {
                const size_t at = line.find(" starts at address ") + 19;
                firstRows[name][U32(std::stoul(line.substr(at), nullptr, 16))] = std::stol(line.substr(5));
            }
        }
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path)), 0);
        for (const char* n : names) {
            SCOPED_TRACE(n);
            const std::string plain = PlainName(n);
            ASSERT_EQ(listed[n].size(), 1u) << "gdb lists " << listed[n].size() << " places";
            const auto [gdbFile, gdbLine] = *listed[n].begin();
            int checked = 0;
            for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
                if (ELF_GetSymTag(f) != DW_TAG_subprogram || ELFAPI_GetSymName(f).toStdString() != plain ||
                    (plain == "Motor" && !ELFAPI_IsFunc(f)))
                    continue;
                const CSrcLoc loc = ELFAPI_GetFuncSrcLoc(f);
                EXPECT_EQ(FileNameOf(loc.FileIndex) + ":" + std::to_string(loc.Line),
                          gdbFile + ":" + std::to_string(gdbLine));
                ++checked;
                const CAddrRange range = ELFAPI_GetAddrRange(f);
                const auto row = firstRows[n].find(range.Addr & ~1u);
                // Optimised, the first row may be the line of code inlined there (Motor::set's in motor_loop).
                if (!range.NumBytes || row == firstRows[n].end() || !std::strstr(program, "-O0"))
                    continue;
                CSrcLoc first, last;
                ELFAPI_GetFuncSrcSpan(f, first, last);
                EXPECT_EQ(first.Line, loc.Line);
                EXPECT_TRUE(long(first.Line) <= row->second && row->second <= long(last.Line))
                    << "gdb's first row at " << Hex(row->first) << " is line " << row->second << ", ours span "
                    << first.Line << "-" << last.Line;
            }
            EXPECT_GT(checked, 0);
        }
        ELFAPI_Deinit();
    }
}

// gdb's "info line *ADDR" at every address whose line is that of a statement row (gdb answers a row that is
// no statement with the statement before it), several rows at one address included. gdb does not record a
// row that repeats the line of the row before it, statement or not, so at an address with such a row its
// answer follows what it kept rather than the rows: those addresses are left out.
TEST_P(FuncsGdb, LineOfAddressAgreesWithInfoLine)
{
    Load();
    const std::vector<LineRow> rows = DecodedLines(Path());
    std::set<U32> repeats;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].line >= 0 && rows[i - 1].line >= 0 && rows[i].file == rows[i - 1].file &&
            rows[i].line == rows[i - 1].line)
            repeats.insert(rows[i].addr);
    std::vector<U32> addrs;
    for (const auto& [addr, row] : elftest::MapLineRows(rows, LowestFuncAddr).lineOf)
        if (row.line > 0 && row.stmt && !repeats.count(addr))
            addrs.push_back(addr);
    ASSERT_FALSE(addrs.empty());
    const std::vector<std::string> answers = GdbAnswers(Path(), "info line *", addrs);
    ASSERT_EQ(answers.size(), addrs.size());
    size_t bad = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
        // Line 45 of "uart.c" starts at address 0x1c8 <uart_puts> and ends at 0x1ca <uart_puts+2>.
        const std::string& a = answers[i];
        const size_t q1 = a.find('"'), q2 = a.find('"', q1 + 1);
        ASSERT_TRUE(a.rfind("Line ", 0) == 0 && q2 != std::string::npos) << a;
        const long gdbLine = std::stol(a.substr(5));
        const std::string gdbFile = BaseName(a.substr(q1 + 1, q2 - q1 - 1));
        const QList<CSrcLoc> locs = SrcLocsByAddr.values(addrs[i]);
        ASSERT_FALSE(locs.isEmpty()) << Hex(addrs[i]);
        const CSrcLoc base = locs.last();
        if (long(base.Line) != gdbLine || FileNameOf(base.FileIndex) != gdbFile) {
            ADD_FAILURE() << Hex(addrs[i]) << ": ours " << FileNameOf(base.FileIndex) << ":" << base.Line
                          << ", gdb: " << a;
            if (++bad > 10)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncsGdb, ::testing::ValuesIn(kGdbFixtures), ParamName);

namespace {

// One entry of addr2line's inline chain: the function and, for every entry after the first, the place
// of the call that the previous entry was inlined at (for the first, the line at the address).
struct ChainEntry
{
    std::string func, file;
    long line = 0;
};

// addr2line -i -f -a: the chain of every address, innermost function first.
std::map<U32, std::vector<ChainEntry>> InlineChains(const std::string& elf, const std::vector<U32>& addrs)
{
    std::map<U32, std::vector<ChainEntry>> out;
    QTemporaryDir dir;
    const std::string list = dir.path().toStdString() + "/addrs";
    {
        std::ofstream o(list);
        for (U32 a : addrs)
            o << Hex(a) << "\n";
    }
    const std::vector<std::string> lines =
        Lines(elftest::RunCommand("arm-none-eabi-addr2line -i -f -a -e " + elf + " < " + list));
    U32 current = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("0x", 0) == 0) {
            current = U32(std::stoul(lines[i], nullptr, 16));
            continue;
        }
        if (i + 1 >= lines.size())
            break;
        ChainEntry e;
        e.func = lines[i];
        std::string where = lines[++i];
        const size_t disc = where.find(" (discriminator");
        if (disc != std::string::npos)
            where.erase(disc);
        const size_t colon = where.rfind(':');
        e.file = BaseName(where.substr(0, colon));
        e.line = colon == std::string::npos ? 0 : std::atol(where.c_str() + colon + 1);
        out[current].push_back(e);
    }
    return out;
}

} // namespace

// At -O2 the chain of inline expansions at the start of every expansion agrees with addr2line's: the
// functions and expansions whose debug information covers the address, outermost first, name the
// functions addr2line names innermost first, and each expansion's call site is the place addr2line gives
// for the call. The model places an expansion at every run of its ranges, a function at its first run only,
// so its chain is that chain less the functions whose first run misses the address. An expansion's call site is
// recorded where it is entered, in front of the row's own line, and nowhere else.
TEST_P(FuncsInline, InlineChainsAgreeWithAddr2line)
{
    Load();
    std::vector<U32> addrs;
    std::vector<ELF_SYM_HANDLE> candidates;
    for (auto it = InlineExpansions.constBegin(); it != InlineExpansions.constEnd(); ++it) {
        candidates.push_back(it.value());
        const CAddrRange r = ELFAPI_GetAddrRange(it.value());
        if (r.Addr && r.NumBytes)
            addrs.push_back(r.Addr);
    }
    for (ELF_SYM_HANDLE f : FuncList)
        if (ELF_GetSymTag(f) == DW_TAG_subprogram && ELFAPI_GetAddrRange(f).NumBytes)
            candidates.push_back(f);
    std::sort(candidates.begin(), candidates.end()); // debug information order: outer entries first
    std::sort(addrs.begin(), addrs.end());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    ASSERT_GT(addrs.size(), 5u) << "too few inline expansions to compare";
    const auto chains = InlineChains(Path(), addrs);
    // Where each expansion is entered (its entry_pc when a row lies there) with its call site; the call sites of
    // the others, whose entry the model finds otherwise.
    std::multimap<U32, CSrcLoc> enteredAt;
    std::set<CSrcLoc, bool (*)(const CSrcLoc&, const CSrcLoc&)> irregular(&SrcLocLess);
    for (ELF_SYM_HANDLE x : candidates) {
        if (ELF_GetSymTag(x) != DW_TAG_inlined_subroutine)
            continue;
        int hasEntry = 0;
        const U64 entry = ELF_GetAttrUnsigned(ELF_GetDie(x), DW_AT_entry_pc, &hasEntry);
        const CSrcLoc site = _ELFAPI_GetDieSrcLoc(x, ELFAPI_SRCLOC_CALL_SITE);
        if (hasEntry && SrcLocsByAddr.contains(U32(entry)))
            enteredAt.insert({U32(entry), site});
        else
            irregular.insert(site);
    }

    auto anyPieceHolds = [](ELF_SYM_HANDLE h, U32 addr) {
        U32 pairs[200];
        const int n = std::min(ELF_GetSymAddrRanges(h, 100, pairs), 100);
        for (int i = 0; i < n; ++i)
            if (pairs[2 * i] <= addr && addr < pairs[2 * i + 1])
                return true;
        return false;
    };
    size_t bad = 0, shortened = 0;
    for (U32 addr : addrs) {
        auto c = chains.find(addr);
        ASSERT_NE(c, chains.end()) << Hex(addr);
        const std::vector<ChainEntry>& theirs = c->second;
        std::vector<ELF_SYM_HANDLE> full, kept;
        for (ELF_SYM_HANDLE h : candidates) {
            if (!anyPieceHolds(h, addr))
                continue;
            full.push_back(h);
            const CAddrRange r = ELFAPI_GetAddrRange(h);
            if (ELF_GetSymTag(h) == DW_TAG_inlined_subroutine || (r.Addr <= addr && addr < r.GetEnd()))
                kept.push_back(h);
        }
        shortened += kept.size() < full.size();
        const QList<ELF_SYM_HANDLE> ours = _ELFAPI_FindFuncsAtAddr(addr);
        std::ostringstream why;
        if (full.size() != theirs.size())
            why << "the debug information covers it " << full.size() << " deep";
        else if (std::vector<ELF_SYM_HANDLE>(ours.begin(), ours.end()) != kept)
            why << "the model's chain is " << ours.size() << " deep, its first runs " << kept.size();
        for (qsizetype i = 0; why.str().empty() && i < ours.size(); ++i) {
            const size_t level = size_t(std::find(full.begin(), full.end(), ours[i]) - full.begin());
            const ChainEntry& t = theirs[theirs.size() - 1 - level];
            const std::string name = PlainName(ELFAPI_GetSymName(ours[i]).toStdString());
            if (name != PlainName(t.func))
                why << "level " << level << ": " << name << " vs " << t.func;
            if (level == 0)
                continue;
            const ChainEntry& call = theirs[theirs.size() - level];
            const CSrcLoc site = _ELFAPI_GetDieSrcLoc(ours[i], ELFAPI_SRCLOC_CALL_SITE);
            if (FileNameOf(site.FileIndex) != call.file || long(site.Line) != call.line)
                why << "call site of " << name << ": " << FileNameOf(site.FileIndex) << ":" << site.Line << " vs "
                    << call.file << ":" << call.line;
            // An expansion's call site is recorded where it is entered (its entry_pc).
            int hasEntry = 0;
            const U64 entry = ELF_GetAttrUnsigned(ELF_GetDie(ours[i]), DW_AT_entry_pc, &hasEntry);
            bool recorded = false;
            for (auto it = SrcLocsByAddr.constFind(addr); it != SrcLocsByAddr.constEnd() && it.key() == addr; ++it)
                recorded = recorded || (it.IsCallSite() && it.value() == site);
            if (hasEntry && entry == addr && SrcLocsByAddr.contains(addr) && !recorded)
                why << "the entry lacks the call site of " << name;
        }
        // ... and not at the rest of its code: at -O2 that is often code hoisted out of the caller's loop.
        for (auto it = SrcLocsByAddr.constFind(addr); it != SrcLocsByAddr.constEnd() && it.key() == addr; ++it) {
            bool entered = irregular.count(it.value()) != 0;
            for (auto e = enteredAt.find(addr); e != enteredAt.end() && e->first == addr; ++e)
                entered = entered || e->second == it.value();
            if (it.IsCallSite() && !entered)
                why << "the call site " << FileNameOf(it->FileIndex) << ":" << it->Line
                    << " where no expansion is entered";
        }
        if (!why.str().empty()) {
            std::ostringstream chain;
            for (const ChainEntry& t : theirs)
                chain << " " << t.func << "@" << t.file << ":" << t.line;
            ADD_FAILURE() << Hex(addr) << ": " << why.str() << "; addr2line:" << chain.str();
            if (++bad > 10)
                break;
        }
    }
    RecordProperty("ChainsShortenedByPieces", int(shortened));
}

// Every run of a function or an expansion answers the run at its addresses, as the runs read afresh
// from the debug information give it; an address outside every run answers the first run. At -O2 many
// expansions have several runs.
TEST_P(FuncsInline, RunAtAnAddressIsTheRunReadAfresh)
{
    Load();
    std::vector<ELF_SYM_HANDLE> handles(FuncList.begin(), FuncList.end());
    for (auto it = InlineExpansions.constBegin(); it != InlineExpansions.constEnd(); ++it)
        handles.push_back(it.value());
    size_t multi = 0;
    for (ELF_SYM_HANDLE h : handles) {
        const std::vector<CAddrRange> runs = _ELFAPI_ComputeAddrRuns(h);
        const CAddrRange first = ELFAPI_GetAddrRange(h);
        EXPECT_EQ(first, runs.empty() ? CAddrRange() : runs.front()) << Hex(first.Addr);
        multi += runs.size() > 1;
        for (const CAddrRange& r : runs) {
            if (!r.NumBytes)
                continue;
            for (U32 a : {r.Addr, r.Addr + r.NumBytes - 1})
                EXPECT_EQ(ELFAPI_GetAddrRangeAt(h, a), r) << Hex(a);
        }
        U32 outside = 1;
        while (std::any_of(runs.begin(), runs.end(),
                           [&](const CAddrRange& r) { return r.Addr <= outside && outside < r.GetEnd(); }))
            outside += 0x10000;
        EXPECT_EQ(ELFAPI_GetAddrRangeAt(h, outside), first);
    }
    EXPECT_GT(multi, 0u);
}

// The functions at an address, kept for the stretch between interval boundaries, are those a query of that
// single address finds, however the addresses come: ascending as an export walks, descending, or each
// followed by the line-table address below it (as the line query asks). The first source line of an
// address is the first of its sorted lines. A program loaded before leaves none of its stretches behind.
TEST_P(FuncsInline, AnswersKeptPerStretchEqualThoseOfEachAddress)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    for (U32 a = 0; a < 0x4000; a += 2)
        (void)ELFAPI_GetFuncByAddr(a, false);
    Load();
    U64 lo = ~0ull, hi = 0;
    for (const CInterval& iv : FuncIntervals) {
        lo = std::min(lo, iv.Start);
        hi = std::max(hi, iv.Stop);
    }
    ASSERT_LT(lo, hi);
    std::vector<U32> ascending;
    for (U64 a = lo >= 4 ? lo - 4 : 0; a <= hi + 4; ++a)
        ascending.push_back(U32(a));
    std::vector<U32> descending(ascending.rbegin(), ascending.rend()), withLineBelow;
    for (U32 a : ascending) {
        withLineBelow.push_back(a);
        const auto below = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), a);
        if (below != LineAddrs.begin())
            withLineBelow.push_back(*(below - 1));
    }
    const struct
    {
        const char* order;
        const std::vector<U32>& addrs;
    } orders[] = {{"ascending", ascending}, {"descending", descending}, {"with the line below", withLineBelow}};
    std::map<U32, CSrcLoc> firstLines;
    std::map<U32, std::pair<ELF_SYM_HANDLE, ELF_SYM_HANDLE>> chosen; // innermost, outermost
    for (const auto& o : orders) {
        std::vector<QList<ELF_SYM_HANDLE>> kept;
        for (U32 a : o.addrs) {
            kept.push_back(_ELFAPI_FindFuncsInStretch(a));
            if (&o == &orders[0]) { // while no per-address memo answers instead of the stretches
                firstLines[a] = ELFAPI_GetFirstSrcLocByAddr(a);
                chosen[a] = std::make_pair(ELFAPI_GetFuncByAddr(a, false), ELFAPI_GetFuncByAddr(a, true));
            }
        }
        size_t bad = 0;
        for (size_t i = 0; i < o.addrs.size() && bad < 5; ++i) {
            const QList<ELF_SYM_HANDLE> single = _ELFAPI_FindFuncsAtAddr(o.addrs[i]);
            if (kept[i] != single) {
                ADD_FAILURE() << o.order << ": " << Hex(o.addrs[i]) << " keeps " << kept[i].size()
                              << " functions, a single query finds " << single.size();
                ++bad;
            }
        }
    }
    // Now from the per-address memo that the single queries filled.
    for (const auto& [a, first] : firstLines) {
        EXPECT_EQ(first, ELFAPI_GetSrcLocsByAddr(a).value(0)) << Hex(a);
        EXPECT_EQ(chosen[a].first, ELFAPI_GetFuncByAddr(a, false)) << Hex(a);
        EXPECT_EQ(chosen[a].second, ELFAPI_GetFuncByAddr(a, true)) << Hex(a);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncsInline,
                         ::testing::Values("c-O2-dwarf5.elf", "c-O2-dwarf4.elf", "newlib-dwarf5.elf"), ParamName);

namespace {

using FuncsModel = ModelTest;

// What the queries of this module answer for a program, as text lines: the functions list, the
// functions, file and nearby lines of a grid of addresses, the file ranges and the frame ranges.
std::vector<std::string> Answers()
{
    std::vector<std::string> out;
    for (const FuncInfo& f : Functions())
        out.push_back("func " + Hex(f.start) + " " + std::to_string(f.count) + " " + f.name);
    for (U32 a = 0; a < 0x5000; a += 0x1E) {
        std::ostringstream s;
        s << Hex(a) << ":";
        for (ELF_SYM_HANDLE h : _ELFAPI_FindFuncsAtAddr(a))
            s << " " << (h ? ELFAPI_GetSymName(h).toStdString() : "-");
        const I64 file = ELFAPI_GetSrcFileIndexOfAddr(a);
        s << " file " << (file < 0 ? "-" : FileNameOf(U32(file)));
        for (const CSrcLoc& l : _ELFAPI_GetSrcLocsNearAddr(a))
            s << " " << FileNameOf(l.FileIndex) << ":" << l.Line << "." << l.Column;
        out.push_back(s.str());
    }
    std::vector<std::string> files;
    for (auto it = FileRange.constBegin(); it != FileRange.constEnd(); ++it)
        files.push_back("file " + FileNameOf(it.key()) + " " + Hex(it->Addr) + " " + std::to_string(it->NumBytes) +
                        " " + std::to_string(_ELFAPI_SumFileRangeBytes(it.key())));
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    for (qsizetype i = 0; i < CfiStarts.size(); ++i)
        out.push_back("cfi " + Hex(CfiStarts[i]) + " " + Hex(CfiEnds[i]));
    out.push_back("rows " + std::to_string(LineAddrs.size()) + " dropped " + std::to_string(DroppedLineRows) +
                  " intervals " + std::to_string(FuncIntervals.size()) + " tree " + std::to_string(FuncTree->Count()));
    return out;
}

} // namespace

// Opening A, B and A again gives A's answers both times: nothing of B (or of the first opening of A,
// whose handles are of another generation) is served from a cache.
TEST_F(FuncsModel, ReopeningAnotherProgramLeavesNoStaleAnswers)
{
    const QString a = QString::fromStdString(elftest::Fixture("c-O2-dwarf5.elf"));
    const QString b = QString::fromStdString(elftest::Fixture("cpp-dwarf5.elf"));
    ASSERT_EQ(ELFAPI_Init(a), 0);
    const std::vector<std::string> first = Answers();
    ASSERT_EQ(ELFAPI_Init(b), 0);
    const std::vector<std::string> other = Answers();
    ASSERT_EQ(ELFAPI_Init(a), 0);
    const std::vector<std::string> again = Answers();
    EXPECT_NE(first, other);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i], again[i]);
    ASSERT_EQ(ELFAPI_Init(a), 0); // the same program twice in a row
    EXPECT_EQ(Answers(), first);
}

// With nothing loaded the queries answer their neutral values, and none of them is kept: the same
// questions answer properly once a program is loaded.
TEST_F(FuncsModel, NeutralAnswersBeforeLoadingAreNotKept)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    const ELF_SYM_HANDLE main = FuncList.isEmpty() ? 0 : FuncList.first();
    ASSERT_NE(main, 0u);
    const CAddrRange range = ELFAPI_GetAddrRange(main);
    ASSERT_NE(range.NumBytes, 0u);
    ELFAPI_Deinit();

    EXPECT_EQ(ELFAPI_GetAddrRange(main), CAddrRange());
    EXPECT_TRUE(_ELFAPI_FindFuncsAtAddr(range.Addr).isEmpty());
    EXPECT_EQ(ELFAPI_GetSrcFileIndexOfAddr(range.Addr), -1);
    EXPECT_TRUE(_ELFAPI_GetSrcLocsNearAddr(range.Addr).isEmpty());
    EXPECT_EQ(_ELFAPI_GetDieSrcLoc(main, ELFAPI_SRCLOC_DECL), CSrcLoc());
    EXPECT_EQ(_ELFAPI_ComputeFuncSrcLoc(main), CSrcLoc());
    EXPECT_TRUE(FuncsAtAddr.isEmpty());

    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    const ELF_SYM_HANDLE reloaded = FuncList.first();
    EXPECT_EQ(ELFAPI_GetAddrRange(reloaded), range);
    const QList<ELF_SYM_HANDLE> funcs = _ELFAPI_FindFuncsAtAddr(range.Addr);
    ASSERT_FALSE(funcs.isEmpty());
    EXPECT_EQ(funcs.first(), reloaded);
    EXPECT_GE(ELFAPI_GetSrcFileIndexOfAddr(range.Addr), 0);
    EXPECT_FALSE(_ELFAPI_GetSrcLocsNearAddr(range.Addr).isEmpty());
    EXPECT_TRUE(_ELFAPI_ComputeFuncSrcLoc(reloaded).IsValid());
}

// A function's interval ends at its last 2-byte unit: the address before its end is in it, its last byte
// is not (unless another function covers it); an address outside every function records the single 0.
TEST_F(FuncsModel, FunctionIntervalsEndAtTheLastUnit)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    for (ELF_SYM_HANDLE f : FuncList) {
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        if (r.NumBytes < 2)
            continue;
        const U32 last = r.Addr + r.NumBytes - 2;
        EXPECT_TRUE(_ELFAPI_FindFuncsAtAddr(last).contains(f)) << Hex(last);
        EXPECT_FALSE(_ELFAPI_FindFuncsAtAddr(last + 1).contains(f)) << Hex(last + 1);
    }
    const U32 outside = 0x1FFFFFF0; // beyond the code
    EXPECT_EQ(_ELFAPI_FindFuncsAtAddr(outside), QList<ELF_SYM_HANDLE>{0});
    EXPECT_EQ(FuncsAtAddr.values(outside), QList<ELF_SYM_HANDLE>{0});
}

TEST(FuncsRegRuleName, NamesOfRegistersInFrameRules)
{
    EXPECT_STREQ(ELFAPI_GetRegRuleName(3), "R3");
    EXPECT_STREQ(ELFAPI_GetRegRuleName(14), "R14");
    EXPECT_STREQ(ELFAPI_GetRegRuleName(1034), "<undefined>");
    EXPECT_STREQ(ELFAPI_GetRegRuleName(1035), "same as caller");
}

// A program with function symbols only: the longer of two functions at one start is listed (the first of
// two equally long ones), a function at address 0 is not, and the intervals end at the last 2-byte unit.
TEST_F(FuncsModel, FunctionSymbolsWithoutDebugInformation)
{
    elftest::Builder b;
    b.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(0x2100, 0)});
    b.syms = {
        {"short_one", 0x1000, 0x20, 2, 1, 1},   {"long_one", 0x1000, 0x40, 2, 1, 1},
        {"first_equal", 0x2000, 0x40, 2, 1, 1}, {"second_equal", 0x2000, 0x40, 2, 1, 1},
        {"tiny", 0x3000, 2, 2, 1, 1},           {"at_zero", 0, 0x10, 2, 1, 1},
    };
    const std::string path = elftest::WriteTemp(b.Build(), "funcs_syms.elf");
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path)), 0);

    std::map<U32, std::string> listed;
    for (ELF_SYM_HANDLE f : FuncList)
        listed[ELFAPI_GetAddrRange(f).Addr] = ELFAPI_GetSymName(f).toStdString();
    EXPECT_EQ(listed, (std::map<U32, std::string>{{0x1000, "long_one"}, {0x2000, "first_equal"}, {0x3000, "tiny"}}));

    auto namesAt = [](U32 addr) {
        std::vector<std::string> names;
        for (ELF_SYM_HANDLE h : _ELFAPI_FindFuncsAtAddr(addr))
            names.push_back(h ? ELFAPI_GetSymName(h).toStdString() : "0");
        return names;
    };
    EXPECT_EQ(namesAt(0x103E), std::vector<std::string>{"long_one"});
    EXPECT_EQ(namesAt(0x103F), std::vector<std::string>{"0"});
    EXPECT_EQ(namesAt(0x3000), std::vector<std::string>{"tiny"});
    EXPECT_EQ(namesAt(0x3001), std::vector<std::string>{"0"});
    EXPECT_EQ(namesAt(0x0008), std::vector<std::string>{"0"});

    // No line table: nothing mapped, no file anywhere.
    EXPECT_TRUE(LineAddrs.empty());
    EXPECT_EQ(DroppedLineRows, 0);
    EXPECT_EQ(ELFAPI_GetSrcFileIndexOfAddr(0x1000), -1);
    EXPECT_TRUE(_ELFAPI_GetSrcLocsNearAddr(0x1000).isEmpty());
    EXPECT_TRUE(CfiStarts.isEmpty());
}

// Where a function is: the declaration line and file of every function with code agree with the line gdb
// lists the function under ("info functions").
TEST_P(FuncsGdb, FunctionLocationsAgreeWithInfoFunctions)
{
    Load();
    std::map<std::string, std::set<std::pair<std::string, long>>> listedAt;
    std::string file;
    for (const std::string& line :
         Lines(elftest::RunCommand("gdb-multiarch -batch -nx -ex 'info functions' " + Path()))) {
        if (line.rfind("File ", 0) == 0 && line.back() == ':') {
            file = BaseName(line.substr(5, line.size() - 6));
            continue;
        }
        const size_t tab = line.find(":\t");
        if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])) || tab == std::string::npos)
            continue;
        std::string name = PlainName(line.substr(tab + 2));
        name.erase(0, name.find_first_not_of('*'));
        listedAt[name].insert({file, std::stol(line)});
    }
    ASSERT_FALSE(listedAt.empty());
    size_t checked = 0, bad = 0;
    for (ELF_SYM_HANDLE f : FuncList) {
        if (ELF_GetSymTag(f) != DW_TAG_subprogram || !ELFAPI_GetAddrRange(f).NumBytes)
            continue;
        const std::string name = PlainName(ELFAPI_GetSymName(f).toStdString());
        auto it = listedAt.find(name);
        if (it == listedAt.end())
            continue; // gdb lists no function of this name (an assembler routine)
        const CSrcLoc loc = _ELFAPI_ComputeFuncSrcLoc(f);
        ++checked;
        if (!it->second.count({FileNameOf(loc.FileIndex), long(loc.Line)})) {
            ADD_FAILURE() << name << ": ours " << FileNameOf(loc.FileIndex) << ":" << loc.Line << ", gdb lists it at "
                          << it->second.begin()->first << ":" << it->second.begin()->second;
            if (++bad > 10)
                break;
        }
    }
    EXPECT_GT(checked, 5u);
}

// The lines near an address: an address between rows gets the lines of the row before it (what addr2line
// answers for it) while that row is in the same function and at most 256 bytes below; otherwise none.
TEST_P(FuncsGdb, LinesNearAnAddressFollowTheRowBefore)
{
    Load();
    std::vector<U32> between;
    for (const FuncInfo& f : Functions())
        for (U32 a = f.start; f.count && a < f.start + f.count && between.size() < 4000; a += 2)
            if (!SrcLocsByAddr.contains(a))
                between.push_back(a);
    ASSERT_FALSE(between.empty());
    const auto chains = InlineChains(Path(), between);
    std::map<U32, int> rowsAt;
    for (const LineRow& r : DecodedLines(Path()))
        rowsAt[r.addr] += r.line >= 0;
    size_t bad = 0, derived = 0;
    for (U32 a : between) {
        const QList<CSrcLoc> near = _ELFAPI_GetSrcLocsNearAddr(a);
        auto prev = std::lower_bound(LineAddrs.begin(), LineAddrs.end(), a);
        const bool hasPrev = prev != LineAddrs.begin();
        const U32 d = hasPrev ? *(prev - 1) : 0;
        const QList<ELF_SYM_HANDLE> at = _ELFAPI_FindFuncsAtAddr(a), atPrev = _ELFAPI_FindFuncsAtAddr(d);
        const bool sameFunc = hasPrev && !at.isEmpty() && at.first() && !atPrev.isEmpty() &&
                              at.last() == atPrev.last(); // innermost function of both
        std::ostringstream why;
        if (!sameFunc || a - d > 256) {
            if (!near.isEmpty() && (a - d > 256 || !hasPrev))
                why << "lines from a row " << (a - d) << " bytes below";
        } else {
            ++derived;
            QList<CSrcLoc> expected = SrcLocsByAddr.values(d);
            std::stable_sort(expected.begin(), expected.end(), SrcLocLess);
            if (near != expected)
                why << "not the lines of " << Hex(d);
            // The row's own line (the last recorded) is the line addr2line gives for the address, where the
            // row is the only one at its address (else the first row wins here, addr2line takes the last).
            const ChainEntry& inner = chains.at(a).front();
            const CSrcLoc base = SrcLocsByAddr.values(d).last();
            if (rowsAt[d] == 1 && base.Line &&
                (FileNameOf(base.FileIndex) != inner.file || long(base.Line) != inner.line))
                why << "row line " << FileNameOf(base.FileIndex) << ":" << base.Line << ", addr2line " << inner.file
                    << ":" << inner.line;
        }
        if (!why.str().empty()) {
            ADD_FAILURE() << Hex(a) << ": " << why.str();
            if (++bad > 10)
                break;
        }
    }
    EXPECT_GT(derived, 0u);
}

// The address ranges of a file are its functions' code: the function symbols whose start addr2line puts
// in the file, merged where they touch; the file's span runs from the first to the end of the last. (At
// -O2 a function belongs to the file of its first line, which may be a header inlined at its start.)
TEST_P(FuncsUnoptimized, FileRangesAreTheFunctionsOfTheFile)
{
    Load();
    std::vector<U32> starts;
    std::map<U32, U32> sizeAt;
    for (const ElfSymRow& s : ReadElfSyms(Path()))
        if (s.type == "FUNC" && s.size && (s.value & ~1u)) {
            starts.push_back(s.value & ~1u);
            sizeAt[s.value & ~1u] = std::max(sizeAt[s.value & ~1u], s.size);
        }
    const auto chains = InlineChains(Path(), starts);
    std::map<std::string, QAddrRanges> expected;
    for (const auto& [start, size] : sizeAt) {
        const ChainEntry& at = chains.at(start).back(); // the outermost function's file
        if (at.line > 0)
            expected[at.file].append(CAddrRange(start, size));
    }
    size_t compared = 0;
    for (auto it = FileRanges.constBegin(); it != FileRanges.constEnd(); ++it) {
        const std::string name = FileNameOf(it.key());
        auto e = expected.find(name);
        if (e == expected.end()) {
            EXPECT_TRUE(it->isEmpty()) << name << " has ranges but no function of the symbol table";
            EXPECT_EQ(FileRange.value(it.key()), CAddrRange()) << name;
            continue;
        }
        QAddrRanges want = e->second;
        TextUtil::MergeRanges(want, 0);
        ++compared;
        EXPECT_EQ(*it, want) << name;
        const CAddrRange span = FileRange.value(it.key());
        EXPECT_EQ(span.Addr, want.first().Addr) << name;
        EXPECT_EQ(span.GetEnd(), want.last().GetEnd()) << name;
        U64 sum = 0;
        for (const CAddrRange& r : want)
            sum += r.NumBytes;
        EXPECT_EQ(_ELFAPI_SumFileRangeBytes(it.key()), sum) << name;
    }
    EXPECT_GT(compared, 2u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncsUnoptimized,
                         ::testing::Values("demo.elf", "c-O0-dwarf4.elf", "cpp-dwarf5.elf", "cpp-dwarf4.elf",
                                           "c-be-dwarf5.elf"),
                         ParamName);
