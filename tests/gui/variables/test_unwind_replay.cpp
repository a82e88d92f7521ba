// The unwinder over a halt of the demo program captured from gdb-multiarch on QEMU: the registers and the
// stack bytes gdb read there are replayed through the fake probe library, and the call stack built from them
// must be gdb's: per frame the function, source line, CFA ("frame at"), return address ("saved pc"), frame
// size and stack used, frame 2's registers after EvalFrame, and the call stack model's texts. Changed copies
// of the halt end the unwinding with the stop reasons of a missing rule, a return address of 0 and the depth
// limit.
#include "fake_fixture.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "foundation/numfmt.h"
#include "gdb_on_qemu.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "symbols/symattr.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <dlfcn.h>

#include <map>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

struct GDB_FRAME
{
    QString Func;
    QString Where; // file:line
    U64 CFA = 0;
    U64 SavedPC = 0;
    U64 SP = 0;
    U64 R7 = 0;
    U64 LRSlot = 0; // where the frame saved its caller's LR; 0 when not saved
};

struct GDB_HALT
{
    std::map<QString, U64> Regs;
    U32 StackAddr = 0;
    QByteArray Stack;
    QList<GDB_FRAME> Frames;
};

// gdb at factorial (1) in the fifth pass of the demo loop, four calls deep: registers, 1 KiB of
// stack from the SP, and per frame what bt and info frame tell.
GDB_HALT CaptureRecursionHalt()
{
    const std::string cmds =
        "set backtrace past-main on\nset width 0\nbreak factorial if n == 1 && g_counter == 4\ncontinue\n"
        "echo REGS\\n\ninfo registers\necho STACK\\n\nx/256xw $sp\necho FRAMES\\n\n"
        "python\n"
        "f = gdb.newest_frame()\n"
        "i = 0\n"
        "while f is not None and i < 64:\n"
        "    f.select()\n"
        "    info = ' '.join(gdb.execute('info frame', to_string=True).split())\n"
        "    sal = f.find_sal()\n"
        "    where = '%s:%d' % (sal.symtab.filename.split('/')[-1], sal.line) if sal.symtab else '?'\n"
        "    sp = int(f.read_register('sp')) & 0xffffffff\n"
        "    r7 = int(f.read_register('r7')) & 0xffffffff\n"
        "    print('FRAME|%s|%s|%x|%x|%s' % (f.name(), where, sp, r7, info))\n"
        "    f = f.older()\n"
        "    i += 1\n"
        "end\n"
        "echo END\\n\n";
    static const QRegularExpression regLine(QStringLiteral(R"(^(\w+)\s+(0x[0-9a-fA-F]+))"));
    static const QRegularExpression memLine(QStringLiteral(R"(^(0x[0-9a-fA-F]+)(?:\s+<[^>]*>)?:\s+(.*)$)"));
    static const QRegularExpression frameAt(QStringLiteral(R"(frame at (0x[0-9a-fA-F]+))"));
    static const QRegularExpression savedPc(QStringLiteral(R"(saved pc = (0x[0-9a-fA-F]+))"));
    static const QRegularExpression lrAt(QStringLiteral(R"(\blr at (0x[0-9a-fA-F]+))"));
    GDB_HALT halt;
    for (int attempt = 0; attempt < 3 && halt.Frames.isEmpty(); ++attempt) {
        halt = GDB_HALT();
        QString part;
        for (const std::string& raw : RunGdbOnQemu(g_DemoElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line == QLatin1String("REGS") || line == QLatin1String("STACK") || line == QLatin1String("FRAMES") ||
                line == QLatin1String("END")) {
                part = line;
                continue;
            }
            if (part == QLatin1String("REGS")) {
                const auto m = regLine.match(line);
                if (m.hasMatch())
                    halt.Regs[m.captured(1)] = m.captured(2).toULongLong(nullptr, 16);
            } else if (part == QLatin1String("STACK")) {
                const auto m = memLine.match(line);
                if (!m.hasMatch())
                    continue;
                const U32 at = U32(m.captured(1).toULongLong(nullptr, 16));
                if (halt.Stack.isEmpty())
                    halt.StackAddr = at;
                if (at != halt.StackAddr + U32(halt.Stack.size()))
                    continue;
                for (const QString& word :
                     m.captured(2).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                    const U32 v = U32(word.toULongLong(nullptr, 16));
                    halt.Stack.append(reinterpret_cast<const char*>(&v), 4);
                }
            } else if (part == QLatin1String("FRAMES") && line.startsWith(QStringLiteral("FRAME|"))) {
                const QStringList f = line.split(QLatin1Char('|'));
                if (f.size() < 6)
                    continue;
                GDB_FRAME frame;
                frame.Func = f[1];
                frame.Where = f[2];
                frame.SP = f[3].toULongLong(nullptr, 16);
                frame.R7 = f[4].toULongLong(nullptr, 16);
                frame.CFA = frameAt.match(f[5]).captured(1).toULongLong(nullptr, 16);
                frame.SavedPC = savedPc.match(f[5]).captured(1).toULongLong(nullptr, 16);
                frame.LRSlot = lrAt.match(f[5]).captured(1).toULongLong(nullptr, 16);
                halt.Frames.append(frame);
            }
        }
    }
    return halt;
}

// "file:line" of a source text, which also gives the column.
std::string FileLine(const QString& text) { return text.section(QLatin1Char(':'), 0, 1).toStdString(); }

// The captured halt, captured once for all tests of the process.
const GDB_HALT& RecursionHalt()
{
    static const GDB_HALT halt = CaptureRecursionHalt();
    return halt;
}

class UnwindReplay : public DeviceFake
{
protected:
    class CEnv : public CCoreHostDeviceEnv
    {
    public:
        QString GetPluginDir() override { return QString::fromLocal8Bit(TAVRIN_RUNTIME_DIR) + "/Plugins/"; }
    } coreEnv;
    CCallStack* stack = CCallStack::Instance();

    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the capture";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of these tests";
        DeviceFake::SetUp();
        // The core plugin finds the probe library's register functions by name in the process.
        ASSERT_TRUE(dlopen(FAKE_VANTLE_PATH, RTLD_NOW | RTLD_GLOBAL));
    }
    void TearDown() override
    {
        stack->Clear();
        ELFAPI_Deinit();
        Core::Deinit();
        DeviceCore_Uninstall();
        dev->DisconnectAsync();
        WaitFor([&] { return !dev->IsConnected(); });
        Drain();
        DeviceFake::TearDown();
    }

    // The fake target holds the halt's registers and stack bytes (plus the changes given); attached halted,
    // with the ARM core plugin and the demo's symbols as a session has them.
    void Replay(const GDB_HALT& halt, const std::map<U32, U32>& words = {}, const std::map<int, U64>& regs = {})
    {
        auto* setReg = Fake().Lib<void(uint32_t, uint64_t)>("FAKE_SetReg");
        auto* setSP = Fake().Lib<void(uint32_t)>("FAKE_SetSP");
        auto* poke = Fake().Lib<void(uint32_t, const void*, uint32_t)>("FAKE_PokeMemory");
        ASSERT_TRUE(setReg && setSP && poke);
        static const char* const names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                            "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
        for (int r = 0; r < 16; ++r) {
            ASSERT_TRUE(halt.Regs.count(names[r])) << names[r];
            U64 v = halt.Regs.at(names[r]);
            if (regs.count(r))
                v = regs.at(r);
            if (r == 13)
                setSP(U32(v));
            else if (r == 15)
                Fake().SetPC(U32(v));
            else
                setReg(U32(r), v);
        }
        if (halt.Regs.count("xpsr"))
            setReg(25, halt.Regs.at("xpsr"));
        QByteArray bytes = halt.Stack;
        for (const auto& [addr, value] : words) {
            const U32 off = addr - halt.StackAddr;
            ASSERT_LE(off + 4, U32(bytes.size()));
            memcpy(bytes.data() + off, &value, 4);
        }
        poke(halt.StackAddr, bytes.constData(), U32(bytes.size()));
        ConnectOk(CM_ATTACH);
        DeviceCore_Install(&coreEnv);
        CORE_SetAskForPlugin(false);
        ASSERT_EQ(CORE_InitForCore(0x0E0000FF), 0) << "the ARM core plugin in " << coreEnv.GetPluginDir().toStdString();
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(g_DemoElf)), 0);
        Core::AnalyzeProgram();
        // The depth the call stack preference gives a session.
        Core::InitFrameRegTable(50, FrameRegs::Count());
    }

    void Unwind()
    {
        stack->BeginUnwind();
        ASSERT_TRUE(stack->IsUnwinding());
        for (int i = 0; i < 200 && stack->IsUnwinding(); ++i)
            stack->UnwindNextFrame();
        ASSERT_FALSE(stack->IsUnwinding());
    }
};

TEST_F(UnwindReplay, FramesEqualGdbsAtTheRecursionHalt)
{
    const GDB_HALT& gdb = RecursionHalt();
    ASSERT_GE(gdb.Frames.size(), 7) << "gdb gave no backtrace";
    ASSERT_GE(gdb.Stack.size(), 64);
    ASSERT_NO_FATAL_FAILURE(Replay(gdb));
    ASSERT_NO_FATAL_FAILURE(Unwind());

    ASSERT_EQ(stack->GetNumFrames(), gdb.Frames.size()) << stack->GetStopText().toStdString();
    // Frame sizes from gdb: a frame's SP is its callee's CFA.
    QList<U32> sizes;
    for (const GDB_FRAME& g : gdb.Frames)
        sizes.append(U32(g.CFA - g.SP));
    for (int i = 0; i < gdb.Frames.size(); ++i) {
        SCOPED_TRACE(gdb.Frames[i].Func.toStdString() + " #" + std::to_string(i));
        const GDB_FRAME& g = gdb.Frames[i];
        const CFrameRecord f = stack->GetFrameRecord(i);
        EXPECT_EQ(ELFAPI_GetSymName(f.hFunc).toStdString(), g.Func.toStdString());
        EXPECT_EQ(FileLine(f.GetSrcText()), g.Where.toStdString());
        EXPECT_EQ(U64(f.GetSP()), g.SP);
        EXPECT_EQ(f.CFA, g.CFA);
        EXPECT_EQ(f.FrameSize, sizes[i]);
        U32 used = 0;
        for (int k = i; k < sizes.size(); ++k)
            used += sizes[k];
        EXPECT_EQ(stack->GetStackUsed(i), used);
        if (i + 1 < gdb.Frames.size()) {
            ASSERT_EQ(f.RetAddrState, FRAME_VALUE_VALID);
            EXPECT_EQ(f.RetAddr, g.SavedPC & ~1ull);
        }
    }
    // Past the reset handler: the reset value of LR.
    EXPECT_EQ(stack->GetStopReason(), STOP_RETADDR_OUT_OF_RANGE) << stack->GetStopText().toStdString();
    EXPECT_EQ(stack->GetStopText().toStdString(), "Top of stack - return address out of range: 0xFFFFFFFF");

    // Frame 2's registers, evaluated on request: the SP and frame pointer gdb gives in that frame.
    QSignalSpy done(stack, &CCallStack::EvalFrameDone);
    stack->EvalFrame(2);
    ASSERT_TRUE(WaitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(done.at(0).at(0).toInt(), 2);
    const CFrameRecord f2 = stack->GetFrameRecord(2);
    U64 r7 = 0;
    ASSERT_TRUE(f2.GetReg(7, &r7));
    EXPECT_EQ(r7, gdb.Frames[2].R7);
    EXPECT_EQ(U64(f2.GetSP()), gdb.Frames[2].SP);
    // A call may change r0-r3 and r12, and the callees did not save them: frame 2 does not know its own (gdb
    // shows frame 0's there).
    for (const U32 r : {0u, 1u, 2u, 3u, 12u}) {
        U64 v = 0;
        EXPECT_FALSE(f2.GetReg(r, &v)) << "r" << r << " = " << v;
    }

    // The model's rows: source, PC, return address and stack used per frame, the stop text last.
    CCallStackDataModel model(nullptr);
    model.Reload();
    ASSERT_EQ(model.rowCount(), gdb.Frames.size() + 1);
    for (int i = 0; i < gdb.Frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(model.CellText(i, CALLSTACK_COL_FUNCTION).startsWith(gdb.Frames[i].Func))
            << model.CellText(i, CALLSTACK_COL_FUNCTION).toStdString();
        EXPECT_EQ(FileLine(model.CellText(i, CALLSTACK_COL_SOURCE)), gdb.Frames[i].Where.toStdString());
        EXPECT_TRUE(
            model.CellText(i, CALLSTACK_COL_FRAME).endsWith(TextUtil::FormatHex(gdb.Frames[i].SP, 8, false, true)))
            << model.CellText(i, CALLSTACK_COL_FRAME).toStdString();
        EXPECT_EQ(model.CellText(i, CALLSTACK_COL_STACK_USED).trimmed().toUInt(), stack->GetStackUsed(i));
        if (i + 1 < gdb.Frames.size()) {
            EXPECT_TRUE(model.CellText(i, CALLSTACK_COL_RETADDR)
                            .contains(TextUtil::FormatHex(gdb.Frames[i].SavedPC & ~1ull, 8, false, true)))
                << model.CellText(i, CALLSTACK_COL_RETADDR).toStdString();
        }
    }
    EXPECT_EQ(model.CellText(1, CALLSTACK_COL_FUNCTION).toStdString(), "factorial (n=2)");
    EXPECT_EQ(model.CellText(gdb.Frames.size(), CALLSTACK_COL_FUNCTION).toStdString(),
              stack->GetStopText().toStdString());
}

// Changed copies of the halt: where no rule answers, a saved return address of 0, and a frame register table
// of three columns.
TEST_F(UnwindReplay, CorruptedCopiesStopWithTheirReason)
{
    const GDB_HALT& gdb = RecursionHalt();
    ASSERT_GE(gdb.Frames.size(), 7) << "gdb gave no backtrace";
    ASSERT_NE(gdb.Frames[0].LRSlot, 0u) << "factorial saves its return address";
    const struct
    {
        const char* What;
        std::map<U32, U32> Words;
        std::map<int, U64> Regs;
        U32 Depth;
        int Frames;
        int Reason;
        const char* Text;
    } cases[] = {
        // Unmapped, outside every function and every frame description: neither the plugin nor the call frame
        // information answers.
        {"no rule",
         {},
         {{15, 0x10000000}},
         50,
         1,
         STOP_NO_CFA_RULE,
         "Top of stack - no unwinding symbols at 0x10000000"},
        {"return address 0",
         {{U32(gdb.Frames[0].LRSlot), 0}},
         {},
         50,
         1,
         STOP_PC_OUT_OF_RANGE,
         "Top of stack - PC out of range"},
        {"depth limit", {}, {}, 3, 3, STOP_DEPTH_LIMIT, "Top of stack - depth limit reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_NO_FATAL_FAILURE(Replay(gdb, c.Words, c.Regs));
        Core::InitFrameRegTable(c.Depth, FrameRegs::Count());
        ASSERT_NO_FATAL_FAILURE(Unwind());
        EXPECT_EQ(stack->GetNumFrames(), c.Frames);
        EXPECT_EQ(stack->GetStopReason(), c.Reason);
        EXPECT_EQ(stack->GetStopText().toStdString(), c.Text);
        TearDown();
        DeviceFake::SetUp();
    }
}

} // namespace
