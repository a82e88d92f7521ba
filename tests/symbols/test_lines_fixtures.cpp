// Source line queries and symbol searches over the fixture programs, against what addr2line and gdb say
// about the same ELF file.
#include "elf_test_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using elftest::Fixture;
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
struct ToolLines {
    QStringList funcs;
    QList<std::pair<QString, U32>> lines; // file name, line
};

std::map<U32, ToolLines> Addr2Line(const std::string& elf, const std::vector<U32>& addrs)
{
    const std::string input = std::string(testing::TempDir()) + "lines_addrs.txt";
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

// The rows of the line table per address, in table order (file name, line), as objdump decodes them.
std::map<U32, QList<std::pair<QString, U32>>> LineRows(const std::string& elf)
{
    const QString text =
        QString::fromStdString(RunCommand("arm-none-eabi-objdump --dwarf=decodedline " + elf + " 2>/dev/null"));
    static const QRegularExpression row("^(\\S+)\\s+(\\d+)\\s+0x([0-9a-f]+)");
    std::map<U32, QList<std::pair<QString, U32>>> rows;
    for (const QString& l : text.split('\n')) {
        auto m = row.match(l);
        if (m.hasMatch())
            rows[m.captured(3).toUInt(nullptr, 16)].append({m.captured(1), m.captured(2).toUInt()});
    }
    return rows;
}

// gdb's answers to a list of commands, one block of output per command (split at a marker line).
QStringList Gdb(const std::string& elf, const QStringList& commands)
{
    const std::string script = std::string(testing::TempDir()) + "lines_gdb.txt";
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

QString Name(ELF_SYM_HANDLE h)
{
    return ELFAPI_GetSymName(h, 0);
}

ELF_SYM_HANDLE FuncNamed(const QString& name)
{
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (Name(f) == name && ELFAPI_GetAddrRange(f).NumBytes)
            return f;
    return 0;
}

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
{
};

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
        const QList<std::pair<QString, U32>>& srcRows = rowIt->second;
        bool lineZero = false;
        for (const auto& r : srcRows)
            lineZero |= r.second == 0;
        if (lineZero)
            continue; // such a row takes the line before it
        // The line-table line is the first row of the address; with one row, the line addr2line names.
        const CSrcLoc base = ELFAPI_GetBaseSrcLocByAddr(src);
        EXPECT_EQ(std::make_pair(FileName(base), base.Line), srcRows.first());
        if (srcRows.size() == 1)
            EXPECT_EQ(std::make_pair(FileName(base), base.Line), t.lines.first());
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
{
};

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
    // Addresses in the later pieces of an inline expansion with several address ranges: the model keeps
    // the first contiguous run of a range list only, so the expansion is not found there.
    std::set<U32> laterPieces;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        for (ELF_SYM_HANDLE x : ELFAPI_GetInlineExpansions(f)) {
            U32 pairs[200];
            const int n = ELF_GetSymAddrRanges(x, 100, pairs);
            int i = 1;
            while (i < n && pairs[2 * i] == pairs[2 * i - 1])
                ++i;
            for (; i < n; ++i)
                for (U32 a = pairs[2 * i]; a < pairs[2 * i + 1]; a += 2)
                    laterPieces.insert(a);
        }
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
            EXPECT_TRUE(laterPieces.count(a) || !expanded.contains(t.funcs.first())) << Name(in).toStdString() << " / " << t.funcs.join(" < ").toStdString();
        }
    }
    std::printf("%s: %d inner agree (%d inlined), %d in expansions the model does not place\n", GetParam(), inner,
                inlined, innerMiss);
    if (QString(GetParam()).contains("-O2"))
        EXPECT_GT(inlined, 10);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FuncByAddr,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O2-dwarf5.elf", "c-O2-dwarf4.elf", "cpp-dwarf5.elf",
                                           "newlib-dwarf5.elf"));

} // namespace
