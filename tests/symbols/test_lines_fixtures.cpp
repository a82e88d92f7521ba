// Source line queries and symbol searches over the fixture programs, against what addr2line and gdb say
// about the same ELF file.
#include "elf_test_support.h"

#include "symbols/symanalysis.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cxxabi.h>
#include <fstream>
#include <string>

#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using elftest::DecodedLineRow;
using elftest::DecodedLineRows;
using elftest::Fixture;
using elftest::MapLineRows;
using elftest::RunCommand;

// A function name reduced to what both spellings share: unqualified, without parameters and template
// arguments (a linkage name demangled first).
QString PlainName(QString f)
{
    if (f.startsWith("_Z")) {
        int status = 0;
        char* d = abi::__cxa_demangle(f.toLatin1().constData(), nullptr, nullptr, &status);
        if (d && status == 0)
            f = QString::fromLatin1(d);
        free(d);
    }
    f = f.left(f.indexOf('(') < 0 ? f.size() : f.indexOf('('));
    int depth = 0, cut = 0;
    for (int i = 0; i < f.size(); ++i) {
        depth += f[i] == '<' ? 1 : f[i] == '>' ? -1 : 0;
        if (depth == 0 && f.mid(i, 2) == "::")
            cut = i + 2;
    }
    // Template arguments are spelt differently (DWARF "long int", the demangler "long"): left out.
    f = f.mid(cut);
    return f.startsWith("operator") ? f : f.left(f.indexOf('<') < 0 ? f.size() : f.indexOf('<'));
}

// What addr2line says of one address: the function chain (innermost first) and the lines (the line-table
// line first, then the call sites outwards).
struct ToolLines
{
    QStringList funcs;
    QList<std::pair<QString, U32>> lines; // file name, line
};

std::map<U32, ToolLines> Addr2Line(const std::string& elf, const std::vector<U32>& addrs)
{
    const std::string input = std::string(testing::TempDir()) + "lines_addrs_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(input);
        for (U32 a : addrs)
            out << std::hex << "0x" << a << "\n";
    }
    const QString text = QString::fromStdString(
        RunCommand("arm-none-eabi-addr2line -a -i -f -C -e " + elf + " < " + input + " 2>/dev/null"));
    std::map<U32, ToolLines> result;
    ToolLines* cur = nullptr;
    bool expectFunc = false;
    static const QRegularExpression addrLine("^0x([0-9a-f]+)$");
    static const QRegularExpression fileLine("^(.*):(\\d+|\\?)");
    for (const QString& l : text.split('\n', Qt::SkipEmptyParts)) {
        auto m = addrLine.match(l);
        if (m.hasMatch()) {
            cur = &result[m.captured(1).toUInt(nullptr, 16)];
            expectFunc = true;
            continue;
        }
        if (!cur)
            continue;
        if (expectFunc) {
            cur->funcs << PlainName(l.trimmed());
        } else {
            auto f = fileLine.match(l);
            if (f.hasMatch())
                cur->lines.append({QFileInfo(f.captured(1)).fileName(), f.captured(2).toUInt()});
        }
        expectFunc = !expectFunc;
    }
    return result;
}

// The rows of the line table per address, in table order (file name, line), and the row that gives the
// address its line in the mapping (elftest::MapLineRows).
struct AddrRows
{
    QList<std::pair<QString, U32>> rows;
    std::pair<QString, U32> line;
};
std::map<U32, AddrRows> LineRows(const std::string& elf)
{
    const std::vector<DecodedLineRow> decoded = DecodedLineRows(elf);
    std::map<U32, AddrRows> rows;
    for (const DecodedLineRow& r : decoded)
        if (r.line >= 0)
            rows[r.addr].rows.append({QString::fromStdString(r.file), U32(r.line)});
    for (const auto& [addr, r] : MapLineRows(decoded, 0).lineOf)
        rows[addr].line = {QString::fromStdString(r.file), U32(r.line)};
    return rows;
}

// gdb's answers to a list of commands, one block of output per command (split at a marker line).
QStringList Gdb(const std::string& elf, const QStringList& commands)
{
    const std::string script = std::string(testing::TempDir()) + "lines_gdb_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(script);
        for (const QString& c : commands)
            out << c.toStdString() << "\necho @@END\\n\n";
    }
    const QString text =
        QString::fromStdString(RunCommand("gdb-multiarch -batch -nx -x " + script + " " + elf + " 2>&1"));
    QStringList blocks = text.split("@@END\n");
    while (blocks.size() > commands.size())
        blocks.removeLast();
    return blocks;
}

QString FileName(const CSrcLoc& loc)
{
    QMutexLocker lock(&SymModelLock);
    return QFileInfo(FilePathByIndex.value(loc.FileIndex)).fileName();
}

QString Name(ELF_SYM_HANDLE h) { return ELFAPI_GetSymName(h, 0); }

class LinesFixture : public ::testing::Test
{
protected:
    std::string elf;

    void Load(const char* name)
    {
        elf = Fixture(name);
        ELF_InstAlign = 2; // what the core module sets when it attaches an ARM program
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0) << name;
    }
    void TearDown() override
    {
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
    }
};

// Every address of every function: its lines agree with addr2line -i (the line-table line and the call
// sites of the inline expansions around it), except where the 256-byte rule leaves an address without lines.
class LinesOfAddress : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(LinesOfAddress, AgreeWithAddr2line)
{
    Load(GetParam());
    std::vector<U32> addrs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        CAddrRange r = ELFAPI_GetAddrRange(f);
        for (U64 a = r.Addr; a < r.GetEnd(); a += 2)
            addrs.push_back(U32(a));
    }
    ASSERT_GT(addrs.size(), 100u);
    const auto tool = Addr2Line(elf, addrs);
    const auto table = LineRows(elf);
    int rows = 0, derived = 0, beyond = 0;
    for (U32 a : addrs) {
        SCOPED_TRACE(testing::Message() << GetParam() << std::hex << " 0x" << a);
        const QList<CSrcLoc> ours = ELFAPI_GetSrcLocsByAddr(a);
        const auto it = tool.find(a);
        ASSERT_NE(it, tool.end());
        const ToolLines& t = it->second;
        if (t.lines.isEmpty() || t.lines.first().second == 0)
            continue; // no line information (addr2line: "??:0")
        const I64 prev = ELFAPI_GetPrevLineTableAddr(a);
        const bool hasRow = ELFAPI_GetCachedSrcLocByAddr(a) != CSrcLoc();
        if (ours.isEmpty()) {
            // Only the 256-byte rule (or a previous row in another function) leaves it without lines.
            EXPECT_FALSE(hasRow);
            EXPECT_TRUE(prev < 0 || a - U32(prev) > 256 ||
                        ELFAPI_GetFuncByAddr(U32(prev), false) != ELFAPI_GetFuncByAddr(a, false));
            ++beyond;
            continue;
        }
        // The row address whose lines the address has.
        ASSERT_TRUE(hasRow || prev >= 0);
        const U32 src = hasRow ? a : U32(prev);
        EXPECT_LE(a - src, 256u);
        (hasRow ? rows : derived)++;
        const auto rowIt = table.find(src);
        ASSERT_NE(rowIt, table.end());
        const QList<std::pair<QString, U32>>& srcRows = rowIt->second.rows;
        bool lineZero = false;
        for (const auto& r : srcRows)
            lineZero |= r.second == 0;
        if (lineZero)
            continue; // such a row takes the line before it
        // The line-table line is that of the address's last statement row (else its last row); with one
        // row, the line addr2line names.
        const CSrcLoc base = ELFAPI_GetBaseSrcLocByAddr(src);
        EXPECT_EQ(std::make_pair(FileName(base), base.Line), rowIt->second.line);
        if (srcRows.size() == 1) {
            EXPECT_EQ(std::make_pair(FileName(base), base.Line), t.lines.first());
        }
        // The other lines are call sites of inline expansions around it, as addr2line -i lists them.
        for (const CSrcLoc& l : ours) {
            const auto fl = std::make_pair(FileName(l), l.Line);
            EXPECT_TRUE(srcRows.contains(fl) || t.lines.contains(fl)) << fl.first.toStdString() << ":" << l.Line;
        }
        for (qsizetype i = 1; i < ours.size(); ++i)
            EXPECT_FALSE(SrcLocLess(ours[i], ours[i - 1]));
    }
    EXPECT_GT(rows, 50);
    EXPECT_GT(derived, 50);
    std::printf("%s: %d row addresses, %d derived, %d beyond the 256-byte rule\n", GetParam(), rows, derived, beyond);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LinesOfAddress,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O0-dwarf4.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf",
                                           "cpp-dwarf5.elf", "c-be-dwarf5.elf", "newlib-dwarf5.elf"));

} // namespace

namespace {

// The function at every address of the -O2 programs: innermost inline expansion and outermost function,
// as addr2line -f -i names them (innermost first).
class FuncByAddr : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(FuncByAddr, InnermostAndOutermostAgreeWithAddr2line)
{
    Load(GetParam());
    std::vector<U32> addrs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        CAddrRange r = ELFAPI_GetAddrRange(f);
        for (U64 a = r.Addr; a < r.GetEnd(); a += 2)
            addrs.push_back(U32(a));
    }
    const auto tool = Addr2Line(elf, addrs);
    // An expansion whose function is listed only under another function's start (step 8 keeps one function
    // per start address) is not in the tree either.
    QSet<QString> expanded;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (!ELFAPI_GetInlineExpansions(f).isEmpty())
            expanded.insert(PlainName(Name(f)));
    int inner = 0, innerMiss = 0, inlined = 0;
    for (U32 a : addrs) {
        SCOPED_TRACE(testing::Message() << GetParam() << std::hex << " 0x" << a);
        const ToolLines& t = tool.at(a);
        ASSERT_FALSE(t.funcs.isEmpty());
        if (t.lines.isEmpty() || t.lines.first().second == 0)
            continue; // no debug information: addr2line guesses from the symbol table
        const ELF_SYM_HANDLE in = ELFAPI_GetFuncByAddr(a, false);
        const ELF_SYM_HANDLE out = ELFAPI_GetFuncByAddr(a, true);
        EXPECT_EQ(PlainName(Name(out)), t.funcs.last());
        EXPECT_NE(ELFAPI_GetSymTag(out), 0x1D);
        if (PlainName(Name(in)) == t.funcs.first()) {
            ++inner;
            inlined += ELFAPI_GetSymTag(in) == 0x1D;
        } else {
            ++innerMiss;
            EXPECT_FALSE(expanded.contains(t.funcs.first()))
                << Name(in).toStdString() << " / " << t.funcs.join(" < ").toStdString();
        }
    }
    std::printf("%s: %d inner agree (%d inlined), %d in expansions the model does not place\n", GetParam(), inner,
                inlined, innerMiss);
    if (QString(GetParam()).contains("-O2")) {
        EXPECT_GT(inlined, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncByAddr,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf", "cpp-dwarf5.elf",
                                           "newlib-dwarf5.elf"));

} // namespace

namespace {

// Instruction starts as objdump disassembles them, standing in for the core module's analysis.
class ObjdumpCore : public ISymCoreAnalysis, public ISymCoreInstructions
{
public:
    std::set<U32> insts;
    explicit ObjdumpCore(const std::string& elf)
    {
        const QString text = QString::fromStdString(RunCommand("arm-none-eabi-objdump -d " + elf + " 2>/dev/null"));
        static const QRegularExpression inst("^\\s*([0-9a-f]+):\\s+[0-9a-f]{4}( [0-9a-f]{4})?\\s+\\S");
        for (const QString& l : text.split('\n')) {
            auto m = inst.match(l);
            if (m.hasMatch())
                insts.insert(m.captured(1).toUInt(nullptr, 16));
        }
    }
    bool IsCoreInitialized() override { return true; }
    U32 GetInstAlign() override { return 2; }
    bool IsDataMarkerAt(U32) override { return false; }
    bool IsInstAddr(U32 addr) override { return insts.count(addr) != 0; }
    U32 GetMaxInstLen() override { return 4; }
};

// Every line of every source file: its code as gdb's "info line FILE:LINE" finds it.
class AddrsOfLines : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(AddrsOfLines, AgreeWithGdbInfoLine)
{
    Load(GetParam());
    ObjdumpCore core(elf);
    ASSERT_GT(core.insts.size(), 100u);
    SymModel_SetCoreAnalysis(&core);
    SymModel_SetCoreInstructions(&core);

    // The files with code and their highest line with code.
    std::map<U32, U32> lastLine;
    {
        QMutexLocker lock(&SymModelLock);
        for (auto it = AddrsBySrcLoc.keyBegin(); it != AddrsBySrcLoc.keyEnd(); ++it)
            lastLine[it->FileIndex] = std::max(lastLine[it->FileIndex], it->Line);
    }
    QStringList commands;
    QList<CSrcLoc> locs;
    for (const auto& [file, last] : lastLine) {
        const QString path = CSrcLoc(file, 1).GetFilePath();
        if (!QFileInfo(path).isFile())
            continue; // library sources that are not on this machine
        for (U32 line = 1; line <= last + 2; ++line) {
            commands << QString("info line %1:%2").arg(path).arg(line);
            locs << CSrcLoc(file, line);
        }
    }
    ASSERT_GT(locs.size(), 100);
    const QStringList answers = Gdb(elf, commands);
    ASSERT_EQ(answers.size(), commands.size());
    static const QRegularExpression starts("starts at address 0x([0-9a-f]+) .*and ends at 0x([0-9a-f]+)");
    std::set<std::pair<U32, U32>> withCode;
    int code = 0, none = 0;
    for (qsizetype i = 0; i < locs.size(); ++i) {
        const CSrcLoc& loc = locs[i];
        SCOPED_TRACE(commands[i].toStdString());
        const auto m = starts.match(answers[i]);
        if (!m.hasMatch()) {
            EXPECT_FALSE(ELFAPI_HasSrcLocCode(loc)) << answers[i].toStdString();
            EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(loc), -1);
            EXPECT_TRUE(ELFAPI_GetFirstBlockAddrs(loc).isEmpty());
            EXPECT_FALSE(ELFAPI_HasOwnCode(loc));
            ++none;
            continue;
        }
        ++code;
        withCode.insert({loc.FileIndex, loc.Line});
        const U32 start = m.captured(1).toUInt(nullptr, 16), end = m.captured(2).toUInt(nullptr, 16);
        EXPECT_TRUE(ELFAPI_HasSrcLocCode(loc));
        EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(loc), I64(start));
        EXPECT_TRUE(ELFAPI_GetAddrsOfSrcLoc(loc).contains(start));
        EXPECT_TRUE(ELFAPI_IsSrcLineStart(start));
        // The first block holds every instruction gdb counts to the line's first range.
        const QList<U32> block = ELFAPI_GetFirstBlockAddrs(loc);
        ASSERT_FALSE(block.isEmpty());
        EXPECT_EQ(block.first(), start);
        for (U32 a = start; a < end; a += 2)
            if (core.IsInstAddr(a)) {
                EXPECT_TRUE(block.contains(a)) << std::hex << a;
            }
        const QList<U32> all = ELFAPI_GetInstAddrsOfSrcLoc(loc);
        for (U32 a : block)
            EXPECT_TRUE(all.contains(a)) << std::hex << a;
    }
    // Neighbouring lines with code: the nearest lines gdb finds code for.
    for (const CSrcLoc& loc : locs) {
        auto next = withCode.upper_bound({loc.FileIndex, loc.Line});
        CSrcLoc expectNext;
        if (next != withCode.end() && next->first == loc.FileIndex && next->second - loc.Line <= 1000)
            expectNext = CSrcLoc(next->first, next->second);
        auto prev = withCode.lower_bound({loc.FileIndex, loc.Line});
        CSrcLoc expectPrev;
        if (prev != withCode.begin() && std::prev(prev)->first == loc.FileIndex)
            expectPrev = CSrcLoc(loc.FileIndex, std::prev(prev)->second);
        EXPECT_EQ(ELFAPI_GetNextCodeSrcLoc(loc), expectNext) << loc.Line;
        EXPECT_EQ(ELFAPI_GetPrevCodeSrcLoc(loc), expectPrev) << loc.Line;
    }
    std::printf("%s: %d lines with code, %d without\n", GetParam(), code, none);
    SymModel_SetCoreAnalysis(nullptr);
    SymModel_SetCoreInstructions(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AddrsOfLines,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O0-dwarf4.elf", "cpp-dwarf5.elf", "c-be-dwarf5.elf"));

} // namespace

namespace {

// First and last line of every function: the declaration line gdb lists for the function ("info functions",
// and "list" shows it; a C++ member declared in its class and defined below it, its definition's), and the
// greatest line of its code's rows (readelf; not the row at its end, the next function's), also where a loop
// at its end puts the loop's line last.
class FuncSpans : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(FuncSpans, AgreeWithGdbAndTheLineTable)
{
    Load(GetParam());
    QList<ELF_SYM_HANDLE> funcs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (ELFAPI_GetSymTag(f) == 0x2E && ELFAPI_GetAddrRange(f).NumBytes)
            funcs << f;
    ASSERT_GT(funcs.size(), 10);
    // A function by its qualified name (its class's or namespace's, not the unit's), which gdb matches with the
    // parameters in C++ ("NAME(", a basic regular expression) and without them in C ("NAME$").
    QStringList commands;
    for (ELF_SYM_HANDLE f : funcs) {
        QString name = ELFAPI_GetSymName(f, 1);
        if (name.section("::", 0, 0).contains('.'))
            name = name.section("::", 1);
        QString pattern;
        for (const QChar c : name)
            pattern += (QStringLiteral(".*[]^$\\").contains(c) ? "\\" : "") + QString(c);
        commands << QString("info functions ^%1$").arg(pattern) << QString("info functions ^%1(").arg(pattern)
                 << QString("list %1").arg(name);
    }
    const QStringList answers = Gdb(elf, commands);
    ASSERT_EQ(answers.size(), commands.size());
    static const QRegularExpression listed("^(\\d+)\\t", QRegularExpression::MultilineOption);
    const std::vector<DecodedLineRow> rows = DecodedLineRows(elf);
    int beyondLastRows = 0;
    for (qsizetype i = 0; i < funcs.size(); ++i) {
        const ELF_SYM_HANDLE f = funcs[i];
        SCOPED_TRACE(Name(f).toStdString());
        CSrcLoc first, last;
        ELFAPI_GetFuncSrcSpan(f, first, last);
        ASSERT_TRUE(first.IsValid());
        EXPECT_EQ(last.FileIndex, first.FileIndex);
        // "File /path/x.c:\nLINE:\tdeclaration;" for every file that defines the name.
        const QString info = answers[3 * i] + answers[3 * i + 1];
        const QString header = "File " + CSrcLoc(first.FileIndex, 1).GetFilePath() + ":\n";
        const int at = info.indexOf(header);
        ASSERT_GE(at, 0) << info.toStdString();
        EXPECT_EQ(info.mid(at + header.size()).section(':', 0, 0).toUInt(), first.Line) << info.toStdString();
        // "list FUNC" centres its ten lines on the function.
        QList<U32> shown;
        for (auto it = listed.globalMatch(answers[3 * i + 2]); it.hasNext();)
            shown << it.next().captured(1).toUInt();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LE(shown.first(), first.Line);
        EXPECT_GE(shown.last(), first.Line);
        // The greatest line of the rows of its code; the last two rows' lines, which the span ended at before,
        // fall short of it after a loop whose head ends the code.
        const CAddrRange r = ELFAPI_GetAddrRange(f);
        const std::string file = FileName(first).toStdString();
        long greatest = first.Line, lastRows = first.Line;
        std::vector<long> inRange;
        for (const DecodedLineRow& row : rows)
            if (row.addr >= r.Addr && row.addr < r.GetEnd() && row.file == file && row.line > 0)
                inRange.push_back(row.line);
        for (long l : inRange)
            greatest = std::max(greatest, l);
        for (size_t k = inRange.size() >= 2 ? inRange.size() - 2 : 0; k < inRange.size(); ++k)
            lastRows = std::max(lastRows, inRange[k]);
        EXPECT_EQ(long(last.Line), greatest);
        beyondLastRows += greatest > lastRows;
    }
    std::printf("%s: %d functions end beyond the lines of their last two rows\n", GetParam(), beyondLastRows);
    // Not a function: no span.
    CSrcLoc first(1, 1), last(1, 1);
    ELFAPI_GetFuncSrcSpan(ELFAPI_GetGlobalVars().value(0), first, last);
    EXPECT_EQ(first, CSrcLoc());
    EXPECT_EQ(last, CSrcLoc());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncSpans,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O0-dwarf4.elf", "c-be-dwarf5.elf",
                                           "tank-O0-dwarf5.elf", "tank-O0-dwarf4.elf"));

} // namespace

namespace {

// A line-table address starts a run of its line unless the row before it carries the same line (gdb's
// "info line *ADDR" names the line of every row; a line with a single row always starts there).
class LineStarts : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(LineStarts, AgreeWithGdbInfoLine)
{
    Load(GetParam());
    std::vector<U32> rows;
    {
        QMutexLocker lock(&SymModelLock);
        rows = LineAddrs;
    }
    QStringList commands;
    for (U32 a : rows)
        commands << QString("info line *0x%1").arg(a, 0, 16);
    const QStringList answers = Gdb(elf, commands);
    ASSERT_EQ(answers.size(), commands.size());
    static const QRegularExpression lineOf("^Line (\\d+) of \"([^\"]+)\" starts at address");
    QStringList lines;
    std::map<QString, int> count;
    for (const QString& a : answers) {
        const auto m = lineOf.match(a);
        lines << (m.hasMatch() ? m.captured(2) + ":" + m.captured(1) : QString());
        ++count[lines.last()];
    }
    int starts = 0, inside = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (lines[int(i)].isEmpty())
            continue;
        const bool start = count[lines[int(i)]] == 1 || i == 0 || lines[int(i) - 1] != lines[int(i)];
        EXPECT_EQ(ELFAPI_IsSrcLineStart(rows[i]), start) << std::hex << rows[i] << " " << lines[int(i)].toStdString();
        (start ? starts : inside)++;
    }
    EXPECT_GT(inside, 0);
    std::printf("%s: %d line starts, %d rows inside a run\n", GetParam(), starts, inside);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LineStarts, ::testing::Values("c-O0-dwarf5.elf", "cpp-dwarf5.elf"));

} // namespace

namespace {

// Where a function's body starts is where gdb's "break FUNC" stops: past the prologue at -O0 (the second
// row, or the start when the start has two rows), at the start in units with location lists (-O2, also for a
// function kept at -O0 there, which a step into enters past its prologue) and in code without a description of
// its own. Names that gdb resolves to several places (static functions of the
// same name, C++ destructors by their linkage names) are left out.
class FuncBodies : public LinesFixture, public ::testing::WithParamInterface<const char*>
{};

TEST_P(FuncBodies, StartWhereGdbBreaks)
{
    Load(GetParam());
    std::map<QString, int> uses;
    QList<ELF_SYM_HANDLE> funcs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (ELFAPI_GetAddrRange(f).NumBytes && !Name(f).startsWith("_Z") && ++uses[Name(f)] == 1)
            funcs << f;
    funcs.removeIf([&](ELF_SYM_HANDLE f) { return uses[Name(f)] > 1; });
    ASSERT_GT(funcs.size(), 10);
    QStringList commands;
    for (ELF_SYM_HANDLE f : funcs)
        commands << "break " + Name(f);
    const QStringList answers = Gdb(elf, commands);
    ASSERT_EQ(answers.size(), commands.size());
    static const QRegularExpression at("Breakpoint \\d+ at 0x([0-9a-f]+)");
    int past = 0;
    for (qsizetype i = 0; i < funcs.size(); ++i) {
        const auto m = at.match(answers[i]);
        if (!m.hasMatch() || answers[i].contains("locations"))
            continue;
        SCOPED_TRACE(Name(funcs[i]).toStdString());
        const I64 body = ELFAPI_GetFuncBodyAddr(funcs[i]);
        EXPECT_EQ(body, I64(m.captured(1).toUInt(nullptr, 16)));
        past += body != I64(ELFAPI_GetAddrRange(funcs[i]).Addr);
    }
    std::printf("%s: %d of %d functions stop past their start\n", GetParam(), past, int(funcs.size()));
    EXPECT_EQ(ELFAPI_GetFuncBodyAddr(ELFAPI_GetGlobalVars().value(0)), -1) << "no code, no body";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncBodies,
                         ::testing::Values("demo.elf", "c-O0-dwarf4.elf", "c-O2-dwarf5.elf", "rtos.elf",
                                           "values-O2-dwarf5.elf", "newlib-dwarf5.elf", "frames-O2-dwarf5.elf",
                                           "frames-Os-dwarf4.elf"));

} // namespace

namespace {

// The functions defined in a program's own files, as the debug information gives them (objdump): each
// definition's name and line (DW_AT_decl_line, or its declaration's for a member defined in its class, or the
// line of its closure type for a lambda's body), per source file below tests/firmware/. Declarations and
// out-of-line copies of an inlined function (its abstract definition stands for them) are left out, and so
// are functions without a line (those the compiler made for a unit).
struct Definition
{
    U32 line = 0;
    QString name;
};
std::map<QString, std::vector<Definition>> Definitions(const std::string& elf)
{
    struct Die
    {
        QString tag, name, unit;
        U32 line = 0, file = 0;
        U64 spec = 0, parent = 0;
        bool declaration = false, copy = false;
    };
    std::map<U64, Die> dies;
    std::vector<U64> open; // the DIE at each depth
    std::istringstream in(RunCommand("arm-none-eabi-objdump --dwarf=info " + elf + " 2>/dev/null"));
    static const QRegularExpression head("^\\s*<\\d+><([0-9a-f]+)>: Abbrev Number: \\d+ \\((\\w+)\\)");
    static const QRegularExpression attr("^\\s*<[0-9a-f]+>\\s+(DW_AT_\\w+)\\s*:\\s*(.*)$");
    static const QRegularExpression ref("<0x([0-9a-f]+)>");
    QString unit;
    Die* die = nullptr;
    for (std::string text; std::getline(in, text);) {
        const QString l = QString::fromStdString(text);
        if (const auto m = head.match(l); m.hasMatch()) {
            const U64 offset = m.captured(1).toULongLong(nullptr, 16);
            const size_t depth = l.section('<', 1, 1).section('>', 0, 0).toUInt();
            open.resize(depth + 1);
            open[depth] = offset;
            die = &dies[offset];
            die->tag = m.captured(2);
            die->unit = unit;
            die->parent = depth ? open[depth - 1] : 0;
            continue;
        }
        const auto m = attr.match(l);
        if (!die || !m.hasMatch())
            continue;
        const QString name = m.captured(1), value = m.captured(2).trimmed();
        if (name == "DW_AT_name") {
            die->name = value.section(':', -1).trimmed();
            if (die->tag == "DW_TAG_compile_unit")
                unit = die->unit = die->name.section("tests/firmware/", -1);
        } else if (name == "DW_AT_decl_line") {
            die->line = value.toUInt();
        } else if (name == "DW_AT_decl_file") {
            die->file = value.section(' ', 0, 0).toUInt();
        } else if (name == "DW_AT_specification") {
            die->spec = ref.match(value).captured(1).toULongLong(nullptr, 16);
        } else if (name == "DW_AT_abstract_origin") {
            die->copy = true;
        } else if (name == "DW_AT_declaration") {
            die->declaration = true;
        }
    }
    std::map<QString, std::vector<Definition>> out;
    for (const auto& [offset, d] : dies) {
        if (d.tag != "DW_TAG_subprogram" || d.declaration || d.copy)
            continue;
        const auto spec = dies.find(d.spec);
        const auto parent = dies.find(d.parent);
        const Die* decl = spec != dies.end()                                                      ? &spec->second
                          : parent != dies.end() && parent->second.tag == "DW_TAG_structure_type" ? &parent->second
                                                                                                  : nullptr;
        const U32 file = d.file ? d.file : decl ? decl->file : 0;
        const U32 line = d.line ? d.line : decl ? decl->line : 0;
        const QString name = !d.name.isEmpty() ? d.name : decl ? decl->name : QString();
        // File 1 of a unit is its own source file.
        if (file == 1 && line && !name.isEmpty())
            out[d.unit].push_back({line, name});
    }
    return out;
}

// The line of the brace that closes the body of the function defined at line (1-based) of the text: the
// first brace from there on opens it. Comments, strings and character literals are skipped. 0 when none.
U32 BodyEnd(const QStringList& text, U32 line)
{
    int depth = 0;
    bool block = false;
    for (qsizetype i = qsizetype(line) - 1; i < text.size(); ++i) {
        const QString& l = text[i];
        for (qsizetype k = 0; k < l.size(); ++k) {
            if (block) {
                block = !(l[k] == '*' && k + 1 < l.size() && l[k + 1] == '/');
                k += block ? 0 : 1;
            } else if (l[k] == '/' && k + 1 < l.size() && l[k + 1] == '/') {
                break;
            } else if (l[k] == '/' && k + 1 < l.size() && l[k + 1] == '*') {
                block = true;
                ++k;
            } else if (l[k] == '"' || l[k] == '\'') {
                const QChar quote = l[k];
                for (++k; k < l.size() && l[k] != quote; ++k)
                    k += l[k] == '\\';
            } else if (l[k] == '{') {
                ++depth;
            } else if (l[k] == '}' && depth > 0 && --depth == 0) {
                return U32(i + 1);
            }
        }
    }
    return 0;
}

// The functions whose source text holds the lines of a program's own files (those below tests/firmware/, by that
// part of their path): the innermost one of each line (plain name), and the lines of the braces that close them.
class TextFunctions
{
public:
    explicit TextFunctions(const std::string& elf)
    {
        for (const auto& [unit, defs] : Definitions(elf)) {
            QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/") + unit);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QStringList text = QString::fromUtf8(file.readAll()).split('\n');
            std::map<U32, std::multimap<U32, QString>>& holders = m_Holders[unit]; // line -> width -> name
            for (const Definition& def : defs) {
                const U32 end = BodyEnd(text, def.line);
                if (end == 0)
                    continue;
                // A brace that begins its line (not one of a one-line function's).
                if (text.value(end - 1).trimmed().startsWith('}'))
                    m_Braces[unit][end] = PlainName(def.name);
                for (U32 line = def.line; line <= end; ++line)
                    holders[line].insert({end - def.line, PlainName(def.name)});
            }
        }
    }
    static QString UnitOf(const QString& path) { return path.section("tests/firmware/", -1); }
    // Whether the program's own file is known (a file of its functions' definitions).
    bool KnowsUnitOf(const QString& path) const { return m_Holders.count(UnitOf(path)) != 0; }
    // The functions whose text holds the line, innermost first.
    QStringList HoldersOf(const QString& path, U32 line) const
    {
        QStringList names;
        const auto unit = m_Holders.find(UnitOf(path));
        const auto h = unit == m_Holders.end() ? decltype(unit->second.end())() : unit->second.find(line);
        if (unit != m_Holders.end() && h != unit->second.end())
            for (const auto& [width, name] : h->second)
                names << name;
        return names;
    }
    // The innermost function whose text holds the line; empty when none does.
    QString HolderOf(const QString& path, U32 line) const { return HoldersOf(path, line).value(0); }
    // The function whose body the line's brace closes; empty when it closes none.
    QString BraceOf(const QString& path, U32 line) const
    {
        const auto unit = m_Braces.find(UnitOf(path));
        if (unit == m_Braces.end())
            return {};
        const auto b = unit->second.find(line);
        return b == unit->second.end() ? QString() : b->second;
    }

private:
    std::map<QString, std::map<U32, std::multimap<U32, QString>>> m_Holders;
    std::map<QString, std::map<U32, QString>> m_Braces;
};

// Optimised programs (functions that exist only inlined, several levels deep, sibling expansions, code hoisted
// out of loops; -O2 and -Os, DWARF 4 and 5) and two unoptimised ones: where a line's breakpoints go and which
// function a line belongs to, against gdb's "break FILE:LINE" and its blocks, and the line table's statement
// rows as readelf decodes them.
class OptimisedLines : public LinesFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    struct Line
    {
        CSrcLoc loc;
        QString path;
    };
    // Every line of the program's source files, up to two past its last line with code (gdb knows the lines of
    // files that are not on this machine as well).
    QList<Line> SourceLines()
    {
        std::map<U32, U32> lastLine;
        {
            QMutexLocker lock(&SymModelLock);
            for (auto it = AddrsBySrcLoc.keyBegin(); it != AddrsBySrcLoc.keyEnd(); ++it)
                lastLine[it->FileIndex] = std::max(lastLine[it->FileIndex], it->Line);
        }
        QList<Line> lines;
        for (const auto& [file, last] : lastLine) {
            const QString path = CSrcLoc(file, 1).GetFilePath();
            for (U32 line = 1; line <= last + 2; ++line)
                lines.append({CSrcLoc(file, line), path});
        }
        return lines;
    }
};

// Where gdb placed "break PATH:LINE" on a later line (as it does for a line without statement rows): that line
// and its locations.
using GdbMovedBreaks = std::map<std::pair<QString, U32>, std::pair<U32, std::set<U32>>>;

// gdb's locations of "break PATH:LINE" per line asked for, when it placed the breakpoint on that very line
// (not on a later one, as it does for a line without statements: those go to moved when given).
std::map<std::pair<QString, U32>, std::set<U32>>
GdbBreakLocations(const std::string& elf, const QList<std::pair<QString, U32>>& lines, GdbMovedBreaks* moved = nullptr)
{
    QStringList commands;
    for (const auto& [path, line] : lines)
        commands << QString("break %1:%2").arg(QFileInfo(path).fileName()).arg(line);
    commands << "info breakpoints";
    const QStringList answers = Gdb(elf, commands);
    std::map<int, std::pair<QString, U32>> asked; // breakpoint number -> line
    static const QRegularExpression made("Breakpoint (\\d+) at ");
    for (qsizetype i = 0; i < lines.size() && i < answers.size(); ++i)
        if (const auto m = made.match(answers[i]); m.hasMatch())
            asked[m.captured(1).toInt()] = lines[i];
    // "3       breakpoint     keep y   0x00000306 in f at /p/x.cpp:22" or "3.1   y   0x00000250 in f at /p/x.c:25"
    static const QRegularExpression row("^(\\d+)(\\.\\d+)?\\s.*\\s(0x[0-9a-f]+) in .* at (\\S+):(\\d+)$",
                                        QRegularExpression::MultilineOption);
    std::map<std::pair<QString, U32>, std::set<U32>> out;
    for (auto it = row.globalMatch(answers.value(commands.size() - 1)); it.hasNext();) {
        const auto m = it.next();
        const auto a = asked.find(m.captured(1).toInt());
        if (a == asked.end() || QFileInfo(m.captured(4)).fileName() != QFileInfo(a->second.first).fileName())
            continue;
        const U32 line = m.captured(5).toUInt();
        if (line == a->second.second) {
            out[a->second].insert(m.captured(3).toUInt(nullptr, 16));
        } else if (moved) {
            auto& [to, addrs] = (*moved)[a->second];
            to = line;
            addrs.insert(m.captured(3).toUInt(nullptr, 16));
        }
    }
    return out;
}

TEST_P(OptimisedLines, BreakpointsBeginStatementsWhereGdbPlacesThem)
{
    Load(GetParam());
    // The rows of each line (file name, line) and the statement rows among them.
    std::map<std::pair<QString, U32>, std::set<U32>> rows, stmts;
    for (const DecodedLineRow& r : DecodedLineRows(elf)) {
        if (r.line <= 0)
            continue;
        const auto key = std::make_pair(QString::fromStdString(r.file), U32(r.line));
        rows[key].insert(r.addr);
        if (r.stmt)
            stmts[key].insert(r.addr);
    }
    const QList<Line> lines = SourceLines();
    ASSERT_GT(lines.size(), 50);
    QList<std::pair<QString, U32>> asked;
    for (const Line& l : lines)
        asked.append({l.path, l.loc.Line});
    GdbMovedBreaks moved;
    const auto gdb = GdbBreakLocations(elf, asked, &moved);
    ASSERT_GT(gdb.size(), 20u);
    // The functions whose text holds the lines, and addr2line's chain of functions at every row, every address of
    // gdb's and every breakpoint of ours: whether an address lies in a function's code (its own or an inline
    // expansion of it).
    const TextFunctions text(elf);
    std::vector<U32> toolAddrs;
    for (const auto& [line, addrs] : rows)
        toolAddrs.insert(toolAddrs.end(), addrs.begin(), addrs.end());
    for (const auto& [line, addrs] : gdb)
        toolAddrs.insert(toolAddrs.end(), addrs.begin(), addrs.end());
    for (const auto& [line, to] : moved)
        toolAddrs.insert(toolAddrs.end(), to.second.begin(), to.second.end());
    for (const Line& l : lines)
        for (U32 a : ELFAPI_GetSrcLineBreakAddrs(l.loc))
            toolAddrs.push_back(a);
    std::sort(toolAddrs.begin(), toolAddrs.end());
    toolAddrs.erase(std::unique(toolAddrs.begin(), toolAddrs.end()), toolAddrs.end());
    const auto chains = Addr2Line(elf, toolAddrs);
    const auto inFunc = [&](U32 a, const QString& func) {
        const auto c = chains.find(a);
        if (c == chains.end())
            return false;
        // addr2line names a lambda's body "{lambda(...)#N}::operator()".
        return std::any_of(c->second.funcs.begin(), c->second.funcs.end(), [&](const QString& f) {
            return f == func || (func == QLatin1String("operator") && f.startsWith(QLatin1String("{lambda")));
        });
    };
    const auto inStaticInit = [&](U32 a) {
        const auto c = chains.find(a);
        return c != chains.end() && std::any_of(c->second.funcs.begin(), c->second.funcs.end(), [](const QString& f) {
                   return f.startsWith(QLatin1String("__static_initialization")) ||
                          f.startsWith(QLatin1String("_GLOBAL__sub_I"));
               });
    };
    int withCode = 0, inlinedAddrs = 0, matched = 0, noStmts = 0, bracesOutside = 0, gdbBracesOutside = 0;
    QStringList differs;
    // gdb's locations of a line are ours: in a unit without location lists gdb places a breakpoint on a
    // function's first line past its prologue, where "break FUNC" stops; ours is the function's start. A
    // function that starts with the line the function before it ends with (a C++ destructor's variants at -O0)
    // goes on with that run of the line, which has one breakpoint, as it always had.
    const auto expectGdbsAreOurs = [&](const QList<U32>& ours, const std::set<U32>& theirs,
                                       const std::set<U32>& lineRows) {
        for (U32 a : theirs) {
            const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(a, true);
            const U32 start = ELFAPI_GetAddrRange(f).Addr;
            const I64 before = ELFAPI_GetPrevLineTableAddr(start);
            const bool goesOn = lineRows.count(start) && before >= 0 && lineRows.count(U32(before));
            if (!ours.contains(a) && ELFAPI_GetFuncBodyAddr(f) == I64(a) && (ours.contains(start) || goesOn))
                continue;
            EXPECT_TRUE(ours.contains(a)) << std::hex << "gdb's 0x" << a << " is not ours";
        }
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(testing::Message() << GetParam() << " " << l.path.toStdString() << ":" << l.loc.Line);
        const QList<U32> ours = ELFAPI_GetSrcLineStartAddrs(l.loc);
        const auto key = std::make_pair(QFileInfo(l.path).fileName(), l.loc.Line);
        // Every line with code has a breakpoint address, and only such a line.
        EXPECT_EQ(ELFAPI_HasSrcLocCode(l.loc), !ours.isEmpty());
        if (ours.isEmpty())
            continue;
        ++withCode;
        EXPECT_EQ(ELFAPI_GetAddrBySrcLoc(l.loc), I64(ours.first()));
        const QList<U32> breaks = ELFAPI_GetSrcLineBreakAddrs(l.loc);
        // A closing brace's breakpoints lie in the function it closes (or, for a lambda's, in the function whose
        // statement it ends); gdb's need not.
        if (const QString closes = text.BraceOf(l.path, l.loc.Line); !closes.isEmpty()) {
            const QStringList holders = text.HoldersOf(l.path, l.loc.Line);
            const auto inHolder = [&](U32 a) {
                return std::any_of(holders.begin(), holders.end(), [&](const QString& f) { return inFunc(a, f); });
            };
            for (U32 a : breaks) {
                bracesOutside += !inHolder(a);
                EXPECT_TRUE(inHolder(a)) << std::hex << "0x" << a << " of the brace that closes "
                                         << closes.toStdString() << " lies in "
                                         << (chains.count(a) ? chains.at(a).funcs.join(" < ").toStdString()
                                                             : std::string("?"));
            }
            const auto g = gdb.find({l.path, l.loc.Line});
            const auto m = moved.find({l.path, l.loc.Line});
            for (U32 a : g != gdb.end() ? g->second : m != moved.end() ? m->second.second : std::set<U32>())
                gdbBracesOutside += !inHolder(a);
        }
        // None on a row that is no statement: a line without statement rows has its first row (or the entry of
        // the inline expansion it calls).
        const auto lineStmts = stmts.find(key);
        for (U32 a : ours) {
            if (lineStmts != stmts.end()) {
                EXPECT_TRUE(lineStmts->second.count(a)) << std::hex << a << " is no statement of the line";
            }
            EXPECT_TRUE(ELFAPI_IsSrcLineStart(a, l.loc)) << std::hex << a;
            EXPECT_TRUE(ELFAPI_IsSrcLineStart(a)) << std::hex << a;
        }
        if (lineStmts == stmts.end()) {
            // The entries of the inline expansions it calls, else its first row.
            QList<U32> entries;
            {
                QMutexLocker lock(&SymModelLock);
                const CSrcLineKey k{l.loc.FileIndex, l.loc.Line};
                for (auto it = AddrsBySrcLoc.constFind(k); it != AddrsBySrcLoc.constEnd() && it.key() == k; ++it)
                    if (it.IsCallSite())
                        entries.append(it.value().Addr);
            }
            std::sort(entries.begin(), entries.end());
            const auto lineRows = rows.find(key);
            if (!entries.isEmpty()) {
                EXPECT_EQ(ours, entries);
            } else if (lineRows != rows.end()) {
                EXPECT_EQ(ours, QList<U32>{*lineRows->second.begin()});
            }
            // Its breakpoints: a line with rows, none of them a statement, has those of the next line of its file
            // with a statement row, where gdb moves it; one whose only code is that of the expansions it calls
            // keeps their entries.
            if (lineRows == rows.end()) {
                EXPECT_EQ(breaks, ours);
                continue;
            }
            ++noStmts;
            const auto m = moved.find({l.path, l.loc.Line});
            if (m == moved.end()) {
                // No later line of the file has one: gdb places none ("No line N in file"), ours stay the line's.
                EXPECT_EQ(breaks, ours);
                continue;
            }
            const CSrcLoc to(l.loc.FileIndex, m->second.first);
            SCOPED_TRACE(testing::Message() << "gdb's line " << to.Line);
            // Where that lies in another function than the one whose text holds the line (the next function's first
            // statement for a closing brace whose rows are all an epilogue's, the static initialisation after a
            // file's last function), ours is the line's first row in the code of its own function, and none when
            // the line has no row there: a breakpoint never halts in another function than the user's line.
            const QString holder = text.HolderOf(l.path, l.loc.Line);
            if (!holder.isEmpty() && std::any_of(m->second.second.begin(), m->second.second.end(),
                                                 [&](U32 a) { return !inFunc(a, holder); })) {
                QList<U32> inside;
                for (U32 a : lineRows->second)
                    if (inFunc(a, holder))
                        inside.append(a);
                EXPECT_EQ(breaks, inside.isEmpty() ? QList<U32>() : QList<U32>{inside.first()});
                QStringList theirs, own;
                for (U32 a : m->second.second)
                    theirs
                        << QString("0x%1 in %2").arg(a, 0, 16).arg(chains.count(a) ? chains.at(a).funcs.value(0) : "?");
                for (U32 a : breaks)
                    own << QString("0x%1").arg(a, 0, 16);
                differs << QString("%1:%2 (%3): gdb's line %4 at %5, ours %6")
                               .arg(key.first)
                               .arg(l.loc.Line)
                               .arg(holder)
                               .arg(to.Line)
                               .arg(theirs.join(", "))
                               .arg(own.isEmpty() ? QString("none") : own.join(", "));
                continue;
            }
            EXPECT_EQ(breaks, ELFAPI_GetSrcLineStartAddrs(to));
            expectGdbsAreOurs(breaks, m->second.second, rows[std::make_pair(key.first, to.Line)]);
            continue;
        }
        // The static initialisation after a file's last function begins with the line of its closing brace (-O0):
        // no breakpoint of the line halts there, where the line has code in the function whose text holds it.
        QList<U32> expected = ours;
        if (const QString holder = text.HolderOf(l.path, l.loc.Line); !holder.isEmpty()) {
            expected.removeIf([&](U32 a) { return !inFunc(a, holder) && inStaticInit(a); });
            // Where that was the line's only statement, its first row in the function's code; none without one.
            const auto inside =
                std::find_if(rows[key].begin(), rows[key].end(), [&](U32 a) { return inFunc(a, holder); });
            if (expected.isEmpty() && inside != rows[key].end())
                expected = {*inside};
        }
        EXPECT_EQ(breaks, expected);
        // gdb places a breakpoint of the line at each of its locations; of those in inlined code (one per
        // expansion), ours are exactly gdb's. In a function's own code ours are one per run of the line, where
        // gdb takes one per block (a loop's head: its entry only). gdb keeps only the first of consecutive rows
        // of a line in a loop (those with a discriminator): when that is no statement, it moves the breakpoint
        // to a later line.
        const auto g = gdb.find({l.path, l.loc.Line});
        if (g == gdb.end())
            continue;
        expectGdbsAreOurs(ours, g->second, rows[key]);
        for (U32 a : ours) {
            const ELF_SYM_HANDLE in = ELFAPI_GetFuncByAddr(a, false);
            if (ELFAPI_GetSymTag(in) != 0x1D)
                continue;
            ++inlinedAddrs;
            EXPECT_TRUE(g->second.count(a))
                << std::hex << "0x" << a << " in " << Name(in).toStdString() << " is not gdb's";
        }
        matched += std::set<U32>(ours.begin(), ours.end()) == g->second;
    }
    std::printf("%s: %d lines with code, %d agree with gdb in full, %d addresses in inlined code, %d lines without "
                "statement rows\n",
                GetParam(), withCode, matched, inlinedAddrs, noStmts);
    std::printf("%s: closing-brace breakpoint addresses outside their function: %d (gdb's: %d); lines placed apart "
                "from gdb: %d\n",
                GetParam(), bracesOutside, gdbBracesOutside, int(differs.size()));
    for (const QString& d : differs)
        std::printf("  %s\n", qPrintable(d));
    if (QString(GetParam()).startsWith("optcpp-O2") || QString(GetParam()).startsWith("optcpp-Os")) {
        EXPECT_GT(noStmts, 3);
    }
    if (QString(GetParam()).startsWith("inlined")) {
        EXPECT_GT(inlinedAddrs, 10);
    }
}

// gdb's inline chain at each address: the function of each block that is one, innermost first, with the line
// gdb gives it (an inlined function's is the line of its call, the outermost function's its own), and the
// line of the address (its last statement row).
struct GdbChain
{
    U32 line = 0;
    QList<std::pair<QString, U32>> funcs;
};

std::map<U32, GdbChain> GdbChains(const std::string& elf, const std::set<U32>& addrs)
{
    const std::string script = std::string(testing::TempDir()) + "lines_chain_" + std::to_string(getpid()) + ".py";
    {
        std::ofstream out(script);
        out << "import gdb\nfor pc in [";
        for (U32 a : addrs)
            out << a << ",";
        out << "]:\n"
               "    b = gdb.block_for_pc(pc)\n"
               "    s = '%x %d' % (pc, gdb.find_pc_line(pc).line)\n"
               "    while b is not None:\n"
               "        if b.function is not None:\n"
               "            s += ' %s@%d' % (b.function.name.replace(' ', ''), b.function.line)\n"
               "        b = b.superblock\n"
               "    print(s)\n";
    }
    const QString text = QString::fromStdString(RunCommand("gdb-multiarch -batch -nx -x " + script + " " + elf));
    std::map<U32, GdbChain> chains;
    for (const QString& l : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = l.split(' ', Qt::SkipEmptyParts);
        bool ok = false;
        const U32 pc = parts.value(0).toUInt(&ok, 16);
        if (!ok || parts.size() < 2)
            continue;
        GdbChain& c = chains[pc];
        c.line = parts[1].toUInt();
        for (qsizetype i = 2; i < parts.size(); ++i) {
            const qsizetype at = parts[i].lastIndexOf('@');
            c.funcs.append({PlainName(parts[i].left(at)), parts[i].mid(at + 1).toUInt()});
        }
    }
    return chains;
}

// The declaration lines of the functions of each unit (by the file name of the unit) as the compiler wrote
// them (objdump): line -> function name.
std::map<QString, std::multimap<U32, QString>> DeclLines(const std::string& elf)
{
    std::map<QString, std::multimap<U32, QString>> out;
    std::istringstream in(RunCommand("arm-none-eabi-objdump --dwarf=info " + elf + " 2>/dev/null"));
    QString unit, tag, name;
    for (std::string text; std::getline(in, text);) {
        const QString l = QString::fromStdString(text);
        if (l.contains("Abbrev Number")) {
            tag = l.section('(', -1).section(')', 0, 0);
            name.clear();
        } else if (l.contains("DW_AT_name")) {
            name = l.section(':', -1).trimmed();
            if (tag == "DW_TAG_compile_unit")
                unit = QFileInfo(name).fileName();
        } else if (tag == "DW_TAG_subprogram" && l.contains("DW_AT_decl_line") && !name.isEmpty()) {
            out[unit].insert({l.section(':', -1).trimmed().toUInt(), name});
        }
    }
    return out;
}

// The function of a line is gdb's at the line's first location, where gdb's chain of blocks there tells it: the
// caller of an inlined function when the line is that call's, else the function of the file declared last at
// or above the line when it is one of the chain's (gdb names the innermost block's function for every line at
// the address, also for the caller's lines at an expansion's entry; an expansion whose code all moved elsewhere
// has no block there). A function the compiler made is named only where its own code is the line's.
TEST_P(OptimisedLines, FunctionOfALineIsGdbsAtItsFirstStatement)
{
    Load(GetParam());
    const QList<Line> lines = SourceLines();
    QList<std::pair<QString, U32>> asked;
    for (const Line& l : lines)
        asked.append({l.path, l.loc.Line});
    const auto gdb = GdbBreakLocations(elf, asked);
    std::set<U32> firsts;
    for (const auto& [line, addrs] : gdb)
        firsts.insert(*addrs.begin());
    const auto chains = GdbChains(elf, firsts);
    ASSERT_FALSE(chains.empty());
    const auto decls = DeclLines(elf);
    auto compilerMade = [](const QString& name) {
        return name.startsWith("_GLOBAL__sub_I") || name.startsWith("__static_initialization");
    };
    int attributed = 0, inlined = 0;
    for (const Line& l : lines) {
        const auto g = gdb.find({l.path, l.loc.Line});
        if (g == gdb.end())
            continue;
        SCOPED_TRACE(testing::Message() << GetParam() << " " << l.path.toStdString() << ":" << l.loc.Line);
        const U32 first = *g->second.begin();
        const auto c = chains.find(first);
        ASSERT_NE(c, chains.end()) << std::hex << first;
        const QList<std::pair<QString, U32>>& funcs = c->second.funcs;
        ASSERT_FALSE(funcs.isEmpty());
        QString expected;
        for (qsizetype k = 0; expected.isEmpty() && k + 1 < funcs.size(); ++k)
            if (funcs[k].second == l.loc.Line)
                expected = funcs[k + 1].first;
        const auto unit = decls.find(QFileInfo(l.path).fileName());
        if (expected.isEmpty() && unit != decls.end()) {
            auto d = unit->second.upper_bound(l.loc.Line);
            const QString above = d != unit->second.begin() ? PlainName((--d)->second) : QString();
            for (const auto& f : funcs)
                if (f.first == above)
                    expected = above;
        }
        const ELF_SYM_HANDLE ours = ELFAPI_GetFuncOfSrcLine(l.loc);
        const QString name = PlainName(Name(ours));
        // One the compiler made only where its own code is the line's (a class's implicit destructor).
        const CAddrRange range = ELFAPI_GetAddrRange(ours);
        EXPECT_TRUE(!compilerMade(name) || (range.Addr <= first && first < range.GetEnd())) << name.toStdString();
        if (expected.isEmpty() || compilerMade(expected))
            continue;
        ++attributed;
        inlined += funcs.size() > 1;
        EXPECT_EQ(name.toStdString(), expected.toStdString())
            << "gdb's chain at 0x" << std::hex << first << ": " << [&] {
                   QStringList s;
                   for (const auto& f : funcs)
                       s << QString("%1@%2").arg(f.first).arg(f.second);
                   return s.join(" < ").toStdString();
               }();
    }
    std::printf("%s: %d lines attributed by gdb's chain, %d of them in inlined code\n", GetParam(), attributed,
                inlined);
    EXPECT_GT(attributed, 20);
}

// The function of every line with code is the one whose source text holds it (of nested ones the innermost):
// from the line of its definition to the brace that closes it, also for a C++ member declared in its class and
// defined below it, and for the last statement of an inlined function whose only row lies where the code it
// was inlined into goes on. A line whose only code is that of a function the compiler made (a static
// constructor on the file's last line) is named by that code, as gdb names it.
TEST_P(OptimisedLines, FunctionOfEveryLineIsTheOneWhoseTextHoldsIt)
{
    Load(GetParam());
    const auto defs = Definitions(elf);
    ASSERT_FALSE(defs.empty());
    std::map<QString, QStringList> texts;
    int checked = 0;
    for (const Line& l : SourceLines()) {
        if (!ELFAPI_HasSrcLocCode(l.loc))
            continue;
        const QString unit = l.path.section("tests/firmware/", -1);
        const auto d = defs.find(unit);
        if (d == defs.end())
            continue;
        QStringList& text = texts[unit];
        if (text.isEmpty()) {
            QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/") + unit);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << unit.toStdString();
            text = QString::fromUtf8(file.readAll()).split('\n');
        }
        // The innermost text that holds the line; on the first line of a nested one (a lambda's) the statement
        // around it may be the line's code as well.
        std::multimap<U32, const Definition*> holders; // by width
        for (const Definition& def : d->second)
            if (const U32 end = BodyEnd(text, def.line); def.line <= l.loc.Line && l.loc.Line <= end)
                holders.insert({end - def.line, &def});
        const QString expected = holders.empty() ? QString() : PlainName(holders.begin()->second->name);
        const QString outer = holders.size() < 2 ? QString() : PlainName(std::next(holders.begin())->second->name);
        const bool head = !holders.empty() && holders.begin()->second->line == l.loc.Line;
        const QList<U32> starts = ELFAPI_GetSrcLineStartAddrs(l.loc);
        const bool compilerMadeOnly = std::all_of(starts.cbegin(), starts.cend(),
                                                  [](U32 a) { return ELFAPI_GetCompilerMadeFunc(a, false) != 0; });
        if (expected.isEmpty() || compilerMadeOnly)
            continue;
        SCOPED_TRACE(testing::Message() << GetParam() << " " << unit.toStdString() << ":" << l.loc.Line);
        const QString ours = PlainName(Name(ELFAPI_GetFuncOfSrcLine(l.loc)));
        // The lines of a lambda's body name the function around it: the compiler marks the body (operator())
        // as one it made, like a static initialisation. A halt there names operator() (frame 0).
        const bool lambda = !holders.empty() && holders.begin()->second->name == QLatin1String("operator()");
        if (!((head || lambda) && !outer.isEmpty() && ours == outer)) {
            EXPECT_EQ(ours.toStdString(), expected.toStdString());
        }
        ++checked;
    }
    std::printf("%s: %d lines with code in a function's text\n", GetParam(), checked);
    EXPECT_GT(checked, 20);
}

// A line without code that no function's text holds (a global's definition, a member of a class, a comment between
// functions) names no function, also where an inline expansion ends on the code of the line after it (the static
// initialisation of one global after another's).
TEST_P(OptimisedLines, ALineWithoutCodeThatNoFunctionHoldsNamesNone)
{
    Load(GetParam());
    const TextFunctions text(elf);
    int checked = 0;
    for (const Line& l : SourceLines()) {
        if (ELFAPI_HasSrcLocCode(l.loc) || !text.KnowsUnitOf(l.path) || !text.HolderOf(l.path, l.loc.Line).isEmpty())
            continue;
        SCOPED_TRACE(testing::Message() << GetParam() << " " << l.path.toStdString() << ":" << l.loc.Line);
        EXPECT_EQ(Name(ELFAPI_GetFuncOfSrcLine(l.loc)).toStdString(), "");
        ++checked;
    }
    std::printf("%s: %d lines without code outside every function's text\n", GetParam(), checked);
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OptimisedLines,
                         ::testing::Values("inlined-O2-dwarf5.elf", "inlined-O2-dwarf4.elf", "inlined-Os-dwarf5.elf",
                                           "inlined-Os-dwarf4.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf",
                                           "optloc-dwarf5.elf", "optloc-dwarf4.elf", "evalcpp-O2-dwarf5.elf",
                                           "corner-O2-dwarf5.elf", "c-O0-dwarf5.elf", "cpp-dwarf5.elf",
                                           "cpp-dwarf4.elf", "tank-O0-dwarf5.elf", "tank-O0-dwarf4.elf",
                                           "tank-O2-dwarf5.elf", "tank-O2-dwarf4.elf", "tank-Os-dwarf5.elf",
                                           "tank-Os-dwarf4.elf", "optcpp-O0-dwarf5.elf", "optcpp-O2-dwarf5.elf",
                                           "optcpp-Os-dwarf4.elf", "braces-O2-dwarf5.elf", "braces-Os-dwarf4.elf"));

} // namespace
