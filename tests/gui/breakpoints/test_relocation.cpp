// Breakpoints follow a rebuilt program: the demo before and after an edit of maths.c (a line inserted
// above factorial's recursive call, a line of fibonacci changed), with the device double. The new
// addresses equal gdb-multiarch's "break maths.c:LINE" on the rebuilt program.
#include "fake_bpdevice.h"

#include "gui/breakpoints/bprecords.h"

#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

const QString g_Fw = QStringLiteral(TAVRIN_FIRMWARE_DIR);
const QString g_Gen = QStringLiteral(TAVRIN_BINARY_DIR "/tests/firmware/reloc");

// Puts one version of maths.c where both programs name it and opens that version's program.
bool OpenVersion(const char* v)
{
    const QString target = g_Fw + QStringLiteral("/reloc/maths.c");
    QDir().mkpath(g_Fw + QStringLiteral("/reloc"));
    QFile::remove(target);
    if (!QFile::copy(g_Gen + QLatin1Char('/') + QLatin1String(v) + QStringLiteral("/maths.c"), target))
        return false;
    ELFAPI_Deinit();
    return ELFAPI_Init(g_Fw + QStringLiteral("/reloc_") + QLatin1String(v) + QStringLiteral(".elf")) == 0;
}

CSrcLoc MathsLine(U32 line)
{
    QMutexLocker lock(&SymModelLock);
    return CSrcLoc::Parse(QStringLiteral("maths.c:%1").arg(line), false);
}

// gdb's address of "break maths.c:LINE" in a program.
U32 GdbBreakAddr(const char* elf, U32 line)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"),
              {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
               QStringLiteral("break maths.c:%1").arg(line), g_Fw + QLatin1Char('/') + QLatin1String(elf)});
    gdb.waitForFinished(60000);
    static const QRegularExpression re(QStringLiteral(R"(Breakpoint 1 at (0x[0-9a-f]+))"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(gdb.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
}

class Relocation : public ::testing::Test
{
protected:
    // Both programs name one maths.c, which each test replaces: ctest runs the tests as parallel processes,
    // so they take turns.
    Relocation()
        : m_Lock(g_Fw + QStringLiteral("/reloc.lock"))
    {
        m_Lock.setStaleLockTime(0);
        m_Lock.lock();
    }
    CThumbCoreDouble core;
    void TearDown() override { ELFAPI_Deinit(); }

private:
    QLockFile m_Lock;
};

} // namespace

TEST_F(Relocation, SourceBreakpointsFollowTheirCodeAndChangedLinesAreDisabled)
{
    ASSERT_TRUE(OpenVersion("v1"));
    CFakeBPDevice device;
    CBreakpointsDataModel model(nullptr, &device);
    const CSrcLoc moved = MathsLine(7);     // factorial's recursive call: one line down in v2
    const CSrcLoc edited = MathsLine(14);   // v2 holds another statement at this line
    const CSrcLoc unchanged = MathsLine(5); // above the insertion
    ASSERT_TRUE(moved.IsValid() && edited.IsValid() && unchanged.IsValid());
    for (const CSrcLoc& loc : {moved, edited, unchanged})
        model.SetSrcBreakpoint(loc, BP_STATE_ON, BP_TYPE_ANY);
    model.Reload();
    CBreakpoint withCond = model.GetBreakpointBySrcLoc(moved);
    withCond.Condition.Expr = QStringLiteral("n == 3");
    withCond.Condition.SkipCount = 2;
    withCond.Actions.ConsoleMsg = QStringLiteral("deep");
    ASSERT_TRUE(model.UpdateBreakpoint(withCond));
    const U32 oldMovedAddr = BPMODEL_GetSrcLineCodeAddrs(moved).value(0);

    ASSERT_TRUE(OpenVersion("v2"));
    device.Jobs.clear();
    model.Relocate();
    model.Reload();

    const CBreakpoint m = model.GetBreakpointBySrcLoc(MathsLine(8));
    EXPECT_EQ(m.State, BP_STATE_ON);
    EXPECT_EQ(m.Condition.Expr, QStringLiteral("n == 3"));
    EXPECT_EQ(m.Condition.SkipCount, 2u);
    EXPECT_EQ(m.Actions.ConsoleMsg, QStringLiteral("deep"));
    EXPECT_FALSE(model.GetBreakpointBySrcLoc(MathsLine(7)).Exists());
    const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(MathsLine(8));
    ASSERT_FALSE(addrs.isEmpty());
    EXPECT_EQ(addrs[0], GdbBreakAddr("reloc_v2.elf", 8));
    EXPECT_TRUE(device.BPs.contains(addrs[0]));
    EXPECT_TRUE(!device.BPs.contains(oldMovedAddr) || addrs.contains(oldMovedAddr));
    // The derived addresses carry the settings before anything else happened.
    EXPECT_EQ(model.GetBreakpointByAddr(addrs[0]).Condition.Expr, QStringLiteral("n == 3"));
    EXPECT_EQ(device.BPs[addrs[0]].HasCondition, 1);

    EXPECT_EQ(model.GetBreakpointBySrcLoc(MathsLine(14)).State, BP_STATE_DISABLED);
    EXPECT_EQ(model.GetBreakpointBySrcLoc(MathsLine(5)).State, BP_STATE_ON);
    EXPECT_EQ(model.GetCodeBreakpoints().size(), 3);
}

TEST_F(Relocation, AddressBreakpointsMoveToTheNextInstructionStart)
{
    ASSERT_TRUE(OpenVersion("v2"));
    CFakeBPDevice device;
    CBreakpointsDataModel model(nullptr, &device);
    const U32 start = BPMODEL_GetSrcLineCodeAddrs(MathsLine(8)).value(0);
    ASSERT_NE(start, 0u);
    model.SetBreakpoint(start, BP_STATE_ON, BP_TYPE_ANY);
    model.Reload();
    // Without a core's instruction table every aligned address starts an instruction: nothing moves.
    device.Jobs.clear();
    model.Relocate();
    EXPECT_TRUE(device.Jobs.isEmpty());
}

namespace {

// The instruction starts of a rebuilt program, as the core's analysis tells them.
class CInstStarts : public ISymCoreInstructions
{
public:
    explicit CInstStarts(const QList<U32>& starts)
        : m_Starts(starts.begin(), starts.end())
    {
        SymModel_SetCoreInstructions(this);
    }
    ~CInstStarts() override { SymModel_SetCoreInstructions(nullptr); }
    bool IsInstAddr(U32 addr) override { return m_Starts.contains(addr); }
    U32 GetMaxInstLen() override { return 4; }

private:
    QSet<U32> m_Starts;
};

TP _Tracepoint(U64 addr, bool fromLine)
{
    TP tp = BPREC_DefaultTracepoint();
    tp.Addr = addr;
    tp.Op = TP_OP_START_TRACE;
    tp.State = BP_STATE_ON;
    tp.Flags = fromLine ? TP_FLAG_FROM_SRCLOC : 0;
    return tp;
}

} // namespace

// Tracepoints after the rebuild: one set on a line keeps the line's code, now one line further down; one set
// on an address that still starts an instruction stays, one inside an instruction moves to the next start,
// one with no start within the longest instruction stays.
TEST_F(Relocation, TracepointsKeepTheirLinesCodeAndInstructionStarts)
{
    ASSERT_TRUE(OpenVersion("v1"));
    CFakeBPDevice device;
    CBreakpointsDataModel model(nullptr, &device);
    const U32 line7 = BPMODEL_GetSrcLineCodeAddrs(MathsLine(7)).value(0);
    ASSERT_NE(line7, 0u);
    const U32 base = U32(ELFAPI_GetAddrOfText(QStringLiteral("fibonacci")));
    const struct
    {
        const char* Name;
        U64 Before;
        bool FromLine;
        U64 After;
    } cases[] = {
        {"line", line7, true, line7},
        {"instruction start", base, false, base},
        {"inside an instruction", base + 2, false, base + 4},
        {"no start in reach", base + 0x20, false, base + 0x20},
    };
    QList<TP> tps;
    for (const auto& c : cases)
        tps.append(_Tracepoint(c.Before, c.FromLine));
    model.SetTracepoints(tps);
    model.Reload();
    ASSERT_EQ(model.GetTracepoints().size(), 4);

    ASSERT_TRUE(OpenVersion("v2"));
    CInstStarts starts({line7, base, base + 4});
    model.Relocate();
    model.Reload();
    QSet<U64> now;
    for (const TP& tp : model.GetTracepoints())
        now.insert(tp.Addr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(now.contains(c.After)) << std::hex << c.After;
    }
    EXPECT_EQ(now.size(), 4);
    // The line's tracepoint is where gdb breaks on the moved line.
    EXPECT_EQ(U64(GdbBreakAddr("reloc_v2.elf", 8)), line7);
    QMutexLocker lock(&SymModelLock);
    EXPECT_EQ(ELFAPI_GetFirstSrcLocByAddr(line7).Line, 8u);
}
