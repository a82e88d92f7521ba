// Breakpoints on the conditional instructions of IT blocks: an instruction inside a block is found with the IT
// that governs it, and a source line whose breakpoint address is one goes on that IT, where gdb-multiarch moves
// a breakpoint ("Breakpoint address adjusted"); the console says so. The tank controller (limit's if/else in an
// ITE block at -O2) and evalcpp (an ITEE block at -O2), against gdb's "break *ADDR" on the same programs.
#include "bp_test_util.h"
#include "disasm/disasm_test_util.h"
#include "fake_bpdevice.h"

#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

QString Program(const char* name) { return QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QLatin1String(name); }

// Where gdb places "break *ADDR" for each address: the address itself, or where it moves the breakpoint to.
std::map<U32, U32> GdbBreakAddrs(const QString& elf, const std::set<U32>& addrs)
{
    QTemporaryFile script;
    if (!script.open())
        return {};
    for (U32 a : addrs)
        script.write(QStringLiteral("break *0x%1\n").arg(a, 0, 16).toLatin1());
    script.flush();
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb-multiarch"),
              {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-x"), script.fileName(), elf});
    gdb.waitForFinished(300000);
    // Breakpoint N is the Nth address asked for.
    const std::vector<U32> asked(addrs.begin(), addrs.end());
    std::map<U32, U32> placed;
    static const QRegularExpression made(QStringLiteral(R"(Breakpoint (\d+) at (0x[0-9a-f]+))"));
    for (auto it = made.globalMatch(QString::fromUtf8(gdb.readAll())); it.hasNext();) {
        const auto m = it.next();
        const size_t n = m.captured(1).toULong();
        if (n >= 1 && n <= asked.size())
            placed[asked[n - 1]] = m.captured(2).toUInt(nullptr, 16);
    }
    return placed;
}

// The breakpoint address of an instruction: the IT of its block, or its own.
U32 BreakAddrOf(U32 addr)
{
    const I64 it = Core::GetITBlockStart(addr);
    return it >= 0 ? U32(it) : addr;
}

// The source lines with code of a file of the open program.
QList<CSrcLoc> LinesWithCode(const char* file)
{
    // A file index is a 32-bit value; -1 names none.
    const int index = ELFAPI_GetSrcFileIndex(QString::fromLatin1(file));
    QList<CSrcLoc> lines;
    if (index == -1)
        return lines;
    for (CSrcLoc loc = ELFAPI_GetNextCodeSrcLoc(CSrcLoc(U32(index), 1)); loc.IsValid();
         loc = ELFAPI_GetNextCodeSrcLoc(loc))
        lines.append(loc);
    if (ELFAPI_HasSrcLocCode(CSrcLoc(U32(index), 1)))
        lines.prepend(CSrcLoc(U32(index), 1));
    return lines;
}

} // namespace

// Every instruction of the program's functions breaks where gdb breaks on it, and the breakpoint addresses of
// every line are those of the line's statements as gdb places them: on an IT block's IT for its conditional
// instructions.
TEST(ItBlockBreakpoints, GoWhereGdbMovesThem)
{
    const struct
    {
        const char* program;
        QList<const char*> files;
        // A line's breakpoint address lies in an IT block: a line without statement rows (whose first row was one)
        // takes its breakpoint from the next statement line, as gdb does, unless that lies in another function;
        // then its own first row, which may be a conditional instruction (Accumulator::add's store at -O2).
        bool movesALine;
    } cases[] = {
        {"tank-O2-dwarf5.elf", {"main.c", "motor.cpp"}, false},
        {"tank-O2-dwarf4.elf", {"main.c", "motor.cpp"}, false},
        {"tank-Os-dwarf4.elf", {"main.c", "motor.cpp"}, false},
        {"evalcpp-O2-dwarf5.elf", {"evalcpp.cpp"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        disasmtest::CDemoProgram program;
        ASSERT_NO_FATAL_FAILURE(program.Open(c.program));
        std::set<U32> insts;
        for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
            const CAddrRange r = ELFAPI_GetAddrRange(f);
            for (U64 a = r.Addr & ~1u; a < r.GetEnd(); a += 2)
                if (Core::IsInstAddr(a))
                    insts.insert(U32(a));
        }
        QList<CSrcLoc> lines;
        for (const char* file : c.files)
            lines += LinesWithCode(file);
        ASSERT_GT(lines.size(), 20);
        for (const CSrcLoc& loc : lines)
            for (U32 a : ELFAPI_GetSrcLineBreakAddrs(loc))
                insts.insert(a);
        const std::map<U32, U32> gdb = GdbBreakAddrs(Program(c.program), insts);
        ASSERT_EQ(gdb.size(), insts.size()) << "gdb-multiarch placed too few breakpoints";
        int inBlocks = 0;
        for (U32 a : insts) {
            EXPECT_EQ(BreakAddrOf(a), gdb.at(a)) << std::hex << "0x" << a;
            inBlocks += gdb.at(a) != a;
        }
        EXPECT_GT(inBlocks, 0);
        int moved = 0;
        for (const CSrcLoc& loc : lines) {
            QList<U32> expected;
            for (U32 a : ELFAPI_GetSrcLineBreakAddrs(loc))
                if (!expected.contains(gdb.at(a)))
                    expected.append(gdb.at(a));
            std::sort(expected.begin(), expected.end());
            QList<std::pair<U32, U32>> adjusted;
            EXPECT_EQ(BPMODEL_GetSrcLineCodeAddrs(loc, &adjusted), expected) << loc.ToString().toStdString();
            for (const auto& [from, to] : adjusted)
                EXPECT_EQ(gdb.at(from), to) << loc.ToString().toStdString();
            moved += !adjusted.isEmpty();
        }
        EXPECT_EQ(moved > 0, c.movesALine) << moved << " lines";
    }
}

// F9 on limit's "r = hi;", whose only row is a conditional instruction of the ITE block and no statement, sets
// the breakpoint where gdb's "break main.c:LINE" does, on the next statement line, the block's IT itself: no
// address gives way, and the console says nothing, also when the breakpoint is placed anew after a connection.
TEST(ItBlockBreakpoints, ALineWithoutStatementsTakesTheNextStatementLinesAddress)
{
    disasmtest::CDemoProgram program;
    ASSERT_NO_FATAL_FAILURE(program.Open("tank-O2-dwarf5.elf"));
    QFile source(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/tank/main.c"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QStringList text = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
    const qsizetype line = text.indexOf(QRegularExpression(QStringLiteral(R"(^\s*r = hi;)"))) + 1;
    ASSERT_GT(line, 0);
    const CSrcLoc loc(U32(ELFAPI_GetSrcFileIndex(QStringLiteral("main.c"))), U32(line));
    const QList<U32> starts = ELFAPI_GetSrcLineStartAddrs(loc);
    const QList<U32> breaks = ELFAPI_GetSrcLineBreakAddrs(loc);
    ASSERT_EQ(starts.size(), 1);
    ASSERT_EQ(breaks.size(), 1);
    EXPECT_NE(breaks, starts) << "the line's own row is no statement";
    const std::map<U32, U32> gdb = GdbBreakAddrs(Program("tank-O2-dwarf5.elf"), {breaks.first()});
    ASSERT_EQ(gdb.size(), 1u);
    EXPECT_EQ(gdb.at(breaks.first()), breaks.first()) << "gdb moves it";

    CFakeBPDevice device;
    CBreakpointsDataModel model(nullptr, &device);
    CConsoleLines console;
    model.SetSrcBreakpoint(loc, BP_STATE_ON, BP_TYPE_ANY);
    EXPECT_EQ(device.BPs.keys(), breaks);
    model.ReapplyAllBreakpoints();
    EXPECT_TRUE(console.Lines.isEmpty()) << console.All().toStdString();
    EXPECT_EQ(device.BPs.keys(), breaks);
}
