// The breakpoint window of the real main window on the demo program in QEMU, against gdb-multiarch on its
// own QEMU: breakpoints by line, function and address halt where gdb's do with gdb's hit counts; a
// condition and a skip count stop in the same pass as gdb's "break ... if" and "ignore"; a disabled
// breakpoint lets the target run on. Screenshots go to build/screenshots/breakpoints_*.png.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "gdb_value_leaves.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "expr/expression.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/breakpoints/watchpointdialog.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/globalswindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QMimeData>
#include <QMutexLocker>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_STEP_OVER = 41,
    ID_WINDOW_ADD = 93,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_CLEAR_ON_SRC = 161,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// One stop: the PC, the loop pass and a value gdb printed.
struct STOP
{
    U32 PC = 0;
    QString Counter;
    QString Value;
};

// gdb's stops after the set-up commands, one per continue: $pc, g_counter and the expression; and the
// hit count of breakpoint 1 at the end.
QList<STOP> GdbStops(const std::string& setup, int stops, const QString& expr, int* hits)
{
    std::string cmds = "set width 0\n" + setup;
    for (int i = 0; i < stops; ++i)
        cmds += "continue\necho STOP\\n\nprint/x $pc\nprint g_counter\nprint " + expr.toStdString() + "\n";
    cmds += "info breakpoints\n";
    QList<STOP> out;
    static const QRegularExpression value(QStringLiteral(R"(^\$\d+ = (.*)$)"));
    static const QRegularExpression hit(QStringLiteral(R"(breakpoint already hit (\d+) time)"));
    for (int attempt = 0; attempt < 3 && out.size() < stops; ++attempt) {
        out.clear();
        int field = -1;
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line == QLatin1String("STOP")) {
                out.append(STOP());
                field = 0;
                continue;
            }
            if (const QRegularExpressionMatch m = hit.match(line); m.hasMatch() && hits)
                *hits = m.captured(1).toInt();
            const QRegularExpressionMatch m = value.match(line);
            if (!m.hasMatch() || field < 0 || out.isEmpty())
                continue;
            if (field == 0)
                out.last().PC = m.captured(1).toUInt(nullptr, 16);
            else if (field == 1)
                out.last().Counter = m.captured(1);
            else if (field == 2)
                out.last().Value = m.captured(1);
            ++field;
        }
    }
    return out;
}

class BreakpointsSession : public CSessionSuite
{
protected:
    static void SetUpTestSuite()
    {
        CSessionSuite::SetUpTestSuite();
        // The window saves its breakpoints beside the project: a copy of its own keeps them out of the
        // demo project that the other session tests open.
        QFile::remove(ProjectPath());
        QFile::copy(QStringLiteral(TAVRIN_DEMO_PROJECT), ProjectPath());
    }
    static QString ProjectPath() { return WorkDir().filePath(QStringLiteral("breakpoints.vdebug")); }
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    void TearDown() override
    {
        ClearBreakpoints();
        StopSession();
    }
    // Each case starts without the breakpoints of the one before: data breakpoints and tracepoints stay in the
    // device's lists over Stop, and the project's user file would bring them back.
    static void ClearBreakpoints()
    {
        CBreakpointWindow* window = Main->findChild<CBreakpointWindow*>();
        if (!window)
            return;
        window->GetModel()->Reload();
        window->Clear();
        CDevice* device = CDevice::Instance();
        EXPECT_TRUE(apptest::WaitFor([device] { return device->GetNumWPs() == 0 && device->GetNumTPs() == 0; }, 10000));
        window->GetModel()->Clear();
    }
    static CBreakpointWindow* Window()
    {
        auto* window = Main->findChild<CBreakpointWindow*>();
        if (window)
            if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
                dock->show();
        return window;
    }
    static void Screenshot(const char* name)
    {
        SaveScreenshot(Main, QStringLiteral("breakpoints_") + QLatin1String(name));
    }
    // Opens the demo and starts it, halted at main.
    static bool Start() { return OpenProgram(ProjectPath(), g_DemoElf) && StartDebugging(); }
    // Continues to the next reported halt; its stop with g_counter and the expression read there.
    static bool Continue(STOP* stop, const QString& expr)
    {
        CDevice* device = CDevice::Instance();
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        ACTION_Perform(ID_DEBUG_CONTINUE);
        if (!apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 30000))
            return false;
        apptest::Wait(300);
        stop->PC = U32(device->GetPC());
        auto eval = [](const QString& e) {
            CSymbol s = EvaluateExpression(e, EVAL_SCOPE());
            bool ok = false;
            const U64 v = s.GetValueU64(&ok, true);
            return ok ? QString::number(v) : QStringLiteral("?");
        };
        stop->Counter = eval(QStringLiteral("g_counter"));
        stop->Value = eval(expr);
        return true;
    }
    static I64 AddrOf(const char* text)
    {
        QMutexLocker lock(&SymModelLock);
        return ELFAPI_GetAddrOfText(QString::fromLatin1(text));
    }
};

struct CASE
{
    const char* Name;
    const char* GdbBreak; // gdb's commands that set breakpoint 1
    const char* Where;    // our location: a source line, or a symbol/address text (address breakpoint)
    bool Source;
    const char* Cond;
    U32 Skip;
    const char* Expr; // printed at each stop
    int Stops;
};

TEST_F(BreakpointsSession, BreakpointsHaltWhereGdbsDoWithItsHitCounts)
{
    const CASE cases[] = {
        {"line", "break main.c:101\n", "main.c:101", true, "", 0, "total", 3},
        // The function's symbol is an address breakpoint on its entry, before the prologue has stored n. Four
        // stops: the passes 0, 1 and 2, then factorial's recursive entry in pass 2.
        {"function", "break *factorial\n", "factorial", false, "", 0, "g_counter", 4},
        {"condition", "break maths.c:5 if n == 3\n", "maths.c:5", true, "n == 3", 0, "n", 2},
        {"skip", "break maths.c:5\nignore 1 2\n", "maths.c:5", true, "", 2, "n", 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        int gdbHits = -1;
        const QList<STOP> gdb = GdbStops(c.GdbBreak, c.Stops, QString::fromLatin1(c.Expr), &gdbHits);
        ASSERT_EQ(gdb.size(), c.Stops) << "gdb gave no stops";
        ASSERT_TRUE(Start());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        U32 addr = 0;
        CSrcLoc loc;
        if (c.Source) {
            {
                QMutexLocker lock(&SymModelLock);
                loc = CSrcLoc::Parse(QString::fromLatin1(c.Where), true);
            }
            window->SetSrcBreakpoint(loc, BP_STATE_ON, BP_TYPE_ANY);
            const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(loc);
            ASSERT_FALSE(addrs.isEmpty());
            addr = addrs[0];
        } else {
            const I64 a = AddrOf(c.Where);
            ASSERT_GT(a, 0);
            addr = U32(a);
            window->SetInstBreakpoint(addr, BP_STATE_ON, BP_TYPE_ANY);
        }
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(addr).State == BP_STATE_ON; }, 5000));
        if (*c.Cond || c.Skip) {
            // A source breakpoint's settings belong to its line; its addresses take them over.
            CBreakpoint bp = c.Source ? window->GetBreakpointBySrcLoc(loc) : window->GetBreakpointByAddr(addr);
            bp.Condition.Expr = QString::fromLatin1(c.Cond);
            bp.Condition.SkipCount = c.Skip;
            window->UpdateBreakpoint(bp);
        }
        for (int i = 0; i < c.Stops; ++i) {
            SCOPED_TRACE(i);
            STOP ours;
            ASSERT_TRUE(Continue(&ours, QString::fromLatin1(c.Expr)));
            EXPECT_EQ(ours.PC, gdb[i].PC);
            EXPECT_EQ(ours.Counter, gdb[i].Counter);
            EXPECT_EQ(ours.Value, gdb[i].Value);
        }
        // Without a condition gdb counts every hit, also those its ignore count passed over; with one, only
        // those whose condition held.
        window->ReloadFromDevice();
        const CBreakpoint bp = c.Source
                                   ? window->GetBreakpointBySrcLoc(CSrcLoc::Parse(QString::fromLatin1(c.Where), true))
                                   : window->GetBreakpointByAddr(addr);
        if (!*c.Cond) {
            EXPECT_EQ(int(bp.HitCount), gdbHits);
        }
        Screenshot(c.Name);
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

namespace {

// gdb's locations of "break WHERE" in the program and its PC at the first stop there.
std::set<U32> GdbBreakLocations(const std::string& elf, const char* where, U32* firstPC)
{
    const std::string cmds = std::string("break ") + where + "\ninfo breakpoints\ncontinue\nprintf \"PC=%x\\n\", $pc\n";
    static const QRegularExpression location(QStringLiteral(R"((0x[0-9a-f]+) in .* at \S+:\d+$)"));
    std::set<U32> out;
    *firstPC = 0;
    for (int attempt = 0; attempt < 3 && *firstPC == 0; ++attempt) {
        out.clear();
        for (const std::string& raw : devtest::RunGdbOnQemu(elf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (const QRegularExpressionMatch m = location.match(line); m.hasMatch())
                out.insert(m.captured(1).toUInt(nullptr, 16));
            if (line.startsWith(QLatin1String("PC=")))
                *firstPC = line.mid(3).toUInt(nullptr, 16);
        }
    }
    return out;
}

// Go To Line in the source window's editor, as the keys do it: Ctrl+L and the line typed into its dialog.
void GoToLine(QWidget* mainWindow, CSourceWindow* source, int line)
{
    CSourceEditor* editor = source->GetEditor();
    mainWindow->activateWindow();
    editor->setFocus();
    GUI_SetDialogHook([line](QDialog* dialog) {
        if (auto* field = dialog->findChild<QLineEdit*>()) {
            field->selectAll();
            QTest::keyClicks(field, QString::number(line));
            QTest::keyClick(field, Qt::Key_Return);
        }
        return dialog->result();
    });
    QTest::keyClick(editor, Qt::Key_L, Qt::ControlModifier);
    GUI_SetDialogHook(AnswerWithDefaultButton);
}

// Go To Line, then F9.
void PressF9AtLine(QWidget* mainWindow, CSourceWindow* source, int line)
{
    CSourceEditor* editor = source->GetEditor();
    GoToLine(mainWindow, source, line);
    ASSERT_EQ(editor->GetCursorTextPos().y(), editor->GetRowOfLine(line));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : editor, Qt::Key_F9);
}

} // namespace

// Breakpoints on lines of inlined code of an optimised program: F9 on a line of the C helper record (inlined
// twice into main's loop) and the Break command on a line of drive::Pid::update (inlined into step, inlined into
// motor_run's loop) make a checked breakpoint on each address where gdb's "break" places one, and the target halts
// at gdb's first stop. update's line begins where step and update are entered; the halt there is in update's frame,
// as gdb shows it: Step Over goes to update's next line, where gdb's "next" from that halt goes. F9 on a line
// without code says so, and the breakpoint goes to the next line with code.
TEST_F(BreakpointsSession, LinesOfInlinedCodeHaltWhereGdbsBreakpointsDo)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/inlined-O2-dwarf5.elf";
    const QString project = WriteBoardProject(QStringLiteral("inlined_breakpoints.vdebug"), elf, QString());
    ASSERT_FALSE(project.isEmpty());
    const struct
    {
        const char* Name;
        const char* File;
        int Line;
        bool Key;                // F9 in the source window, else the Break.SetOnSrc command
        const char* GdbStepOver; // gdb's commands to the place of a Step Over from the halt
    } cases[] = {
        {"record", "main.c", 34, true, nullptr},
        {"update", "motor.cpp", 24, false, "break motor.cpp:24\ncontinue\nnext\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString where = QStringLiteral("%1:%2").arg(QLatin1String(c.File)).arg(c.Line);
        U32 gdbPC = 0;
        const std::set<U32> gdb = GdbBreakLocations(elf, where.toLatin1().constData(), &gdbPC);
        ASSERT_NE(gdbPC, 0u) << "gdb gave no stop";
        ASSERT_TRUE(OpenProgram(project, elf));
        ASSERT_TRUE(StartDebugging());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        CSrcLoc loc;
        {
            QMutexLocker lock(&SymModelLock);
            loc = CSrcLoc::Parse(where, true);
        }
        ASSERT_TRUE(loc.IsValid());
        if (c.Key) {
            CSourceWindow* source = Main->GetSourceWindow();
            source->Open(loc.GetFilePath());
            PressF9AtLine(Main, source, c.Line);
        } else {
            EXPECT_EQ(ConsoleLine(QStringLiteral("Break.SetOnSrc (\"%1\")").arg(where)), QString());
        }
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointBySrcLoc(loc).State == BP_STATE_ON; }, 10000));
        const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(loc);
        EXPECT_EQ(std::set<U32>(addrs.begin(), addrs.end()), gdb);
        for (U32 a : addrs)
            EXPECT_TRUE(apptest::WaitFor([a] { return DeviceHasBreakpoint(a); }, 5000)) << std::hex << a;
        STOP ours;
        ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
        EXPECT_EQ(ours.PC, gdbPC);
        Screenshot(c.Name);
        if (c.GdbStepOver) {
            U32 gdbNext = 0;
            for (int attempt = 0; attempt < 3 && gdbNext == 0; ++attempt)
                for (const std::string& raw :
                     devtest::RunGdbOnQemu(elf, std::string(c.GdbStepOver) + "printf \"PC=%x\\n\", $pc\n")) {
                    const QString line = QString::fromStdString(raw).trimmed();
                    if (line.startsWith(QLatin1String("PC=")))
                        gdbNext = line.mid(3).toUInt(nullptr, 16);
                }
            ASSERT_NE(gdbNext, 0u) << "gdb gave no stop";
            CDevice* device = CDevice::Instance();
            const U32 before = U32(device->GetPC());
            ACTION_Perform(ID_DEBUG_STEP_OVER);
            ASSERT_TRUE(apptest::WaitFor(
                [&] { return device->IsHalted() && !device->IsSrcStepInProgress() && device->GetPC() != before; },
                30000));
            EXPECT_EQ(U32(device->GetPC()), gdbNext);
        }
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }

    // The comment above smooth_once has no code: F9 there is told, and sets the breakpoint on a line of the
    // function.
    ASSERT_TRUE(OpenProgram(project, elf));
    CSourceWindow* source = Main->GetSourceWindow();
    CSrcLoc comment;
    {
        QMutexLocker lock(&SymModelLock);
        comment = CSrcLoc::Parse(QStringLiteral("main.c:38"), true);
    }
    ASSERT_TRUE(comment.IsValid());
    ASSERT_FALSE(ELFAPI_HasSrcLocCode(comment));
    source->Open(comment.GetFilePath());
    CTextRecorder console;
    console.Attach();
    PressF9AtLine(Main, source, 38);
    const bool told = apptest::WaitFor(
        [&] { return console.Texts().filter(QStringLiteral("Cannot set breakpoint on source location")).size() == 1; },
        10000);
    console.Detach();
    EXPECT_TRUE(told) << console.Texts().join(QLatin1Char('\n')).toStdString();
    // On a line of smooth_once below, which has code.
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            for (const CBreakpoint& bp : Window()->GetModel()->GetCodeBreakpoints())
                if (bp.SrcLoc.FileIndex == comment.FileIndex && bp.SrcLoc.Line > comment.Line &&
                    bp.SrcLoc.Line <= comment.Line + 4 && ELFAPI_HasSrcLocCode(bp.SrcLoc))
                    return true;
            return false;
        },
        10000));
}

namespace {

// The 1-based line of main.c of the tank controller that holds text; 0 when none does.
int TankLine(const char* text)
{
    QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/tank/main.c"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == QLatin1String(text))
            return int(i + 1);
    return 0;
}

// gdb's address of its breakpoint 1 after the commands, its PC at the first stop and frame 0's function there.
bool GdbStopIn(const std::string& elf, const std::string& breakCmd, U32* addr, U32* pc, QString* func)
{
    const std::string cmds = breakCmd + "\ncontinue\nprintf \"PC=%x\\n\", $pc\nframe 0\n";
    static const QRegularExpression placed(QStringLiteral(R"(Breakpoint 1 at (0x[0-9a-f]+))"));
    static const QRegularExpression frame(QStringLiteral(R"(^#0\s+(?:0x[0-9a-f]+ in )?(\S+) \()"));
    for (int attempt = 0; attempt < 3 && *pc == 0; ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(elf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (const QRegularExpressionMatch m = placed.match(line); m.hasMatch())
                *addr = m.captured(1).toUInt(nullptr, 16);
            if (line.startsWith(QLatin1String("PC=")))
                *pc = line.mid(3).toUInt(nullptr, 16);
            if (const QRegularExpressionMatch m = frame.match(line); m.hasMatch())
                *func = m.captured(1);
        }
    return *addr && *pc && !func->isEmpty();
}

} // namespace

// The tank controller: at -O2 limit is inlined into demand, demand into drive, drive into pump_cycle's loop, and
// its if/else compiles into an ITE block. F9 on limit's "if" halts where gdb's "break main.c:LINE" does, at the
// entry of the three expansions, whose rows carry the callers' lines too. "r = hi;", whose only row is a
// conditional instruction of the block and no statement, has its breakpoint where gdb's "break main.c:LINE" puts
// it: at the next line with a statement row, whose address, a conditional instruction of the block too, gives way
// to the block's IT; the console says so, and the target halts there as gdb's does (QEMU halts also when the
// condition fails). At -Os a line of process begins inside window_mean's inlined loop. At each halt the source
// window's function box names frame 0's function, as gdb's frame 0 and the Call Stack do, not the function of
// the line shown.
TEST_F(BreakpointsSession, AnItBlockLineAndTheFunctionBoxAtHaltsInInlinedCode)
{
    const struct
    {
        const char* Program;
        const char* Text; // of the line of main.c
        bool Moved;       // its breakpoint address gives way to the IT of its block
    } cases[] = {
        {"tank-O2-dwarf5.elf", "if (r > hi)", false},
        {"tank-O2-dwarf5.elf", "r = hi;", false},
        {"tank-Os-dwarf5.elf", "g_window[g_passes & 3u] = centred;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Program << " " << c.Text);
        const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(c.Program);
        const QString project = WriteBoardProject(QStringLiteral("tank_breakpoints.vdebug"), elf, QString());
        ASSERT_FALSE(project.isEmpty());
        const int line = TankLine(c.Text);
        ASSERT_GT(line, 0);
        ASSERT_TRUE(OpenProgram(project, elf));
        CSrcLoc loc;
        {
            QMutexLocker lock(&SymModelLock);
            loc = CSrcLoc::Parse(QStringLiteral("main.c:%1").arg(line), true);
        }
        ASSERT_TRUE(loc.IsValid());
        // gdb's breakpoint on the line, which gdb moves to the IT where the line's address is a conditional
        // instruction of the block.
        const QList<U32> breaks = ELFAPI_GetSrcLineBreakAddrs(loc);
        ASSERT_EQ(breaks.size(), 1);
        const std::string gdbBreak = QStringLiteral("break main.c:%1").arg(line).toStdString();
        U32 gdbAddr = 0, gdbPC = 0;
        QString gdbFunc;
        ASSERT_TRUE(GdbStopIn(elf, gdbBreak, &gdbAddr, &gdbPC, &gdbFunc)) << "gdb gave no stop";
        EXPECT_EQ(gdbAddr != breaks[0], c.Moved);

        ASSERT_TRUE(StartDebugging());
        CBreakpointWindow* window = Window();
        auto* stackWindow = Main->findChild<CCallStackWindow*>();
        ASSERT_TRUE(window && stackWindow);
        Main->ShowWindow(stackWindow, false);
        CSourceWindow* source = Main->GetSourceWindow();
        source->Open(loc.GetFilePath());
        CTextRecorder console;
        console.Attach();
        PressF9AtLine(Main, source, line);
        const bool set =
            apptest::WaitFor([&] { return window->GetBreakpointBySrcLoc(loc).State == BP_STATE_ON; }, 10000);
        console.Detach();
        ASSERT_TRUE(set);
        EXPECT_EQ(BPMODEL_GetSrcLineCodeAddrs(loc), QList<U32>{gdbAddr});
        EXPECT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(gdbAddr); }, 5000));
        const QStringList told = console.Texts().filter(QStringLiteral("adjusted from"));
        if (c.Moved) {
            ASSERT_EQ(told.size(), 1) << console.Texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(told[0].contains(QStringLiteral("\"main.c:%1\"").arg(line))) << told[0].toStdString();
            EXPECT_TRUE(told[0].contains(TextUtil::FormatHex(breaks[0], 8, true))) << told[0].toStdString();
            EXPECT_TRUE(told[0].contains(TextUtil::FormatHex(gdbAddr, 8, true))) << told[0].toStdString();
        } else {
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
        }

        STOP ours;
        ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
        EXPECT_EQ(ours.PC, gdbPC);
        CCallStack* stack = CCallStack::Instance();
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return source->GetPcAddr() == ours.PC && !stack->IsUnwinding() && stack->GetNumFrames() >= 4; },
            20000));
        EXPECT_EQ(stack->GetFrameRecord(0).GetFuncText().toStdString(), gdbFunc.toStdString());
        EXPECT_EQ(source->GetSymbolBox()->currentText().toStdString(), gdbFunc.toStdString());
        Screenshot(c.Moved ? "itblock" : "function_box_in_inlined_code");
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

namespace {

// The 1-based line of the optcpp program's source that holds text; 0 when none does.
int OptcppLine(const char* text)
{
    QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/optcpp/optcpp.cpp"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == QLatin1String(text))
            return int(i + 1);
    return 0;
}

} // namespace

// The source window's function box at a halt in the lambda of the optcpp program names frame 0's function as the
// Call Stack and gdb's frame 0 name it, operator(): inlined into smooth at -O2 (an instruction of the expansion past
// its entry, where gdb shows the inline frame), out of line at -O0 (F9 on a line of its body). The box lists the
// functions the compiler made as they are named (no mangled static initialisation at -O0). Lines no function
// holds (the template without code, a comment) name no function instead of keeping the one named before; the
// global's definition line never names the constructor inlined into its static initialisation.
TEST_F(BreakpointsSession, TheFunctionBoxNamesFrameZerosFunctionAndNoneWhereNoFunctionIs)
{
    const int templateLine = OptcppLine("T r = v + v;");
    const int commentLine = OptcppLine("// Never instantiated: its lines have no code.");
    const int globalLine = OptcppLine("Gain g_gain(3);");
    const int lambdaLine = OptcppLine("g_sink = y;");
    ASSERT_TRUE(templateLine > 0 && commentLine > 0 && globalLine > 0 && lambdaLine > 0);
    for (const char* program : {"optcpp-O2-dwarf5.elf", "optcpp-O0-dwarf5.elf"}) {
        SCOPED_TRACE(program);
        const bool optimised = QByteArray(program).contains("-O2");
        const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(program);
        const QString project = WriteBoardProject(QStringLiteral("optcpp_box.vdebug"), elf, QString());
        ASSERT_FALSE(project.isEmpty());
        ASSERT_TRUE(OpenProgram(project, elf));
        U32 addr = 0;
        std::string gdbBreak;
        if (optimised) {
            // An instruction of the lambda's expansion past its first, in no IT block: gdb's "break *ADDR" there
            // shows the lambda's frame (a breakpoint on its address names it).
            QMutexLocker lock(&SymModelLock);
            const I64 smooth = ELFAPI_GetAddrOfText(QStringLiteral("smooth"));
            ASSERT_GT(smooth, 0);
            const CAddrRange r = ELFAPI_GetAddrRange(ELFAPI_GetFuncByAddr(U32(smooth), true));
            ISymCoreInstructions* insts = SymModel_GetCoreInstructions();
            ASSERT_TRUE(r.NumBytes > 0 && insts);
            bool first = true;
            for (U64 a = r.Addr; !addr && a < r.GetEnd(); a += 2) {
                const ELF_SYM_HANDLE in = ELFAPI_GetFuncByAddr(U32(a), false);
                if (!insts->IsInstAddr(U32(a)) || Core::GetITBlockStart(a) >= 0 || ELFAPI_GetSymTag(in) != 0x1D ||
                    ELFAPI_GetSymName(in) != QLatin1String("operator()"))
                    continue;
                if (!first)
                    addr = U32(a);
                first = false;
            }
            ASSERT_NE(addr, 0u) << "no instruction inside the lambda's expansion";
            gdbBreak = "break *" + std::to_string(addr);
        } else {
            gdbBreak = "break optcpp.cpp:" + std::to_string(lambdaLine);
        }
        U32 gdbAddr = 0, gdbPC = 0;
        QString gdbFunc;
        ASSERT_TRUE(GdbStopIn(elf, gdbBreak, &gdbAddr, &gdbPC, &gdbFunc)) << "gdb gave no stop";
        ASSERT_TRUE(StartDebugging());
        CBreakpointWindow* window = Window();
        auto* stackWindow = Main->findChild<CCallStackWindow*>();
        ASSERT_TRUE(window && stackWindow);
        Main->ShowWindow(stackWindow, false);
        CSourceWindow* source = Main->GetSourceWindow();
        CSrcLoc global;
        {
            QMutexLocker lock(&SymModelLock);
            global = CSrcLoc::Parse(QStringLiteral("optcpp.cpp:%1").arg(globalLine), true);
        }
        ASSERT_TRUE(global.IsValid());
        source->Open(global.GetFilePath());
        QComboBox* box = source->GetSymbolBox();

        // Lines no function holds, after a line of main.
        GoToLine(Main, source, OptcppLine("uart_init();"));
        ASSERT_TRUE(apptest::WaitFor([&] { return box->currentText() == QLatin1String("main"); }, 5000))
            << box->currentText().toStdString();
        for (const int line : {templateLine, commentLine}) {
            GoToLine(Main, source, line);
            EXPECT_TRUE(apptest::WaitFor([&] { return box->currentText().isEmpty(); }, 5000))
                << "line " << line << " names " << box->currentText().toStdString();
        }
        // The global's definition line: its code is the static initialisation's, which calls the constructor
        // (inlined at -O2); the constructor's own text ends above it. It names the static initialisation where
        // the line's first code is that of its expansion (-O2), else none.
        GoToLine(Main, source, globalLine);
        const QString named = box->currentText();
        EXPECT_TRUE(optimised ? named.startsWith(QLatin1String("__static_initialization")) ||
                                    named.startsWith(QLatin1String("_GLOBAL__sub_I"))
                              : named.isEmpty())
            << named.toStdString();

        if (optimised) {
            window->SetInstBreakpoint(addr, BP_STATE_ON, BP_TYPE_ANY);
        } else {
            PressF9AtLine(Main, source, lambdaLine);
        }
        ASSERT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(gdbAddr); }, 10000));
        STOP ours;
        ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
        EXPECT_EQ(ours.PC, gdbPC);
        CCallStack* stack = CCallStack::Instance();
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return source->GetPcAddr() == ours.PC && !stack->IsUnwinding() && stack->GetNumFrames() >= 2; },
            20000));
        EXPECT_EQ(stack->GetFrameRecord(0).GetFuncText().toStdString(), gdbFunc.toStdString());
        EXPECT_EQ(box->currentText().toStdString(), gdbFunc.toStdString());
        EXPECT_EQ(box->findText(QStringLiteral("_Z41__static_initialization_and_destruction_0ii")), -1);
        Screenshot(optimised ? "function_box_in_an_inlined_lambda" : "function_box_in_a_lambda");
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

namespace {

// The line (1-based) of the brace that closes the function whose definition line of the fixture's source holds
// head: the first line after it that is a closing brace alone; 0 when none.
int ClosingBraceOf(const char* source, const char* head)
{
    QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/") + QLatin1String(source));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    qsizetype i = 0;
    while (i < lines.size() && !(lines[i].contains(QLatin1String(head)) && !lines[i].trimmed().endsWith(u';')))
        ++i;
    while (i < lines.size() && lines[i] != QLatin1String("}"))
        ++i;
    return i < lines.size() ? int(i + 1) : 0;
}

} // namespace

// F9 on a function's closing brace whose rows are all an epilogue's (no statements), through the source window,
// then F5: the target halts in that function, at the brace's own first row, where gdb's "break FILE:LINE" stops in
// another function: the next one of the file (on_start's and on_data's brace), or during the start in the static
// initialisation after the file's last function (on_stop's). Ours halts where gdb's "break *ADDR" at our address
// does, in the same function. main's closing brace at -O0, whose only code is that static initialisation's (main
// never returns), gets no breakpoint and the console says so.
TEST_F(BreakpointsSession, AClosingBracesBreakpointHaltsInItsOwnFunctionOrIsRefused)
{
    const struct
    {
        const char* Program;
        const char* Source; // below tests/firmware
        const char* Head;   // text of the function's definition line
        const char* Func;   // where the halt is; null: the breakpoint is refused
    } cases[] = {
        {"braces-O2-dwarf5.elf", "braces/braces.cpp", "on_start(int32_t v)", "on_start"},
        {"braces-O2-dwarf5.elf", "braces/braces.cpp", "on_stop(int32_t v)", "on_stop"},
        {"braces-Os-dwarf4.elf", "braces/braces.cpp", "on_data(int32_t v)", "on_data"},
        {"optcpp-O0-dwarf5.elf", "optcpp/optcpp.cpp", "int main()", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Program << " " << c.Head);
        const int line = ClosingBraceOf(c.Source, c.Head);
        ASSERT_GT(line, 0);
        const QString where = QFileInfo(QLatin1String(c.Source)).fileName() + QStringLiteral(":%1").arg(line);
        const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(c.Program);
        // gdb's breakpoint on the brace lies in another function.
        U32 gdbAddr = 0, gdbPC = 0;
        QString gdbFunc;
        ASSERT_TRUE(GdbStopIn(elf, "break " + where.toStdString(), &gdbAddr, &gdbPC, &gdbFunc)) << "gdb gave no stop";
        EXPECT_NE(gdbFunc.toStdString(), c.Func ? c.Func : "main");
        const QString project = WriteBoardProject(QStringLiteral("braces_breakpoints.vdebug"), elf, QString());
        ASSERT_FALSE(project.isEmpty());
        ASSERT_TRUE(OpenProgram(project, elf));
        CSrcLoc loc;
        {
            QMutexLocker lock(&SymModelLock);
            loc = CSrcLoc::Parse(where, true);
        }
        ASSERT_TRUE(loc.IsValid());
        ASSERT_TRUE(StartDebugging());
        CBreakpointWindow* window = Window();
        auto* stackWindow = Main->findChild<CCallStackWindow*>();
        ASSERT_TRUE(window && stackWindow);
        Main->ShowWindow(stackWindow, false);
        CSourceWindow* source = Main->GetSourceWindow();
        source->Open(loc.GetFilePath());
        CTextRecorder console;
        console.Attach();
        PressF9AtLine(Main, source, line);
        if (!c.Func) {
            const bool told = apptest::WaitFor(
                [&] {
                    return console.Texts()
                               .filter(QStringLiteral("Cannot set breakpoint on source location \"%1\": none of its "
                                                      "code begins a statement of the line in its function")
                                           .arg(where))
                               .size() == 1;
                },
                10000);
            console.Detach();
            EXPECT_TRUE(told) << console.Texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(BPMODEL_GetSrcLineCodeAddrs(loc).isEmpty());
            EXPECT_NE(window->GetBreakpointBySrcLoc(loc).State, BP_STATE_ON);
            for (U32 a : ELFAPI_GetAddrsOfSrcLoc(loc))
                EXPECT_FALSE(DeviceHasBreakpoint(a)) << std::hex << a;
            Screenshot("closing_brace_refused");
        } else {
            const bool set =
                apptest::WaitFor([&] { return window->GetBreakpointBySrcLoc(loc).State == BP_STATE_ON; }, 10000);
            console.Detach();
            ASSERT_TRUE(set);
            const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(loc);
            ASSERT_EQ(addrs.size(), 1);
            EXPECT_TRUE(apptest::WaitFor([&] { return DeviceHasBreakpoint(addrs[0]); }, 5000));
            // gdb at our address: the same halt, in the brace's function.
            U32 atAddr = 0, atPC = 0;
            QString atFunc;
            ASSERT_TRUE(GdbStopIn(elf, "break *" + std::to_string(addrs[0]), &atAddr, &atPC, &atFunc))
                << "gdb gave no stop";
            EXPECT_EQ(atFunc.toStdString(), c.Func);
            CDevice* device = CDevice::Instance();
            CHaltCounter halts;
            halts.RegisterDeviceListener();
            Main->activateWindow();
            QTest::keyClick(Main->windowHandle(), Qt::Key_F5);
            ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 30000));
            EXPECT_EQ(U32(device->GetPC()), atPC);
            CCallStack* stack = CCallStack::Instance();
            ASSERT_TRUE(apptest::WaitFor(
                [&] {
                    return source->GetPcAddr() == U32(device->GetPC()) && !stack->IsUnwinding() &&
                           stack->GetNumFrames() >= 2;
                },
                20000));
            EXPECT_EQ(stack->GetFrameRecord(0).GetFuncText().toStdString(), c.Func);
            Screenshot("closing_brace_halt");
        }
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

// Disabling in the window's check box lets the target pass the breakpoint; enabling stops it again.
TEST_F(BreakpointsSession, DisabledBreakpointIsPassed)
{
    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    ASSERT_TRUE(window);
    const I64 fact = AddrOf("factorial");
    const I64 line = AddrOf("main.c:101");
    ASSERT_GT(fact, 0);
    ASSERT_GT(line, 0);
    window->SetInstBreakpoint(U32(fact), BP_STATE_ON, BP_TYPE_ANY);
    window->SetInstBreakpoint(U32(line), BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->rowCount() == 2; }, 5000));
    CBreakpointsDataModel* model = window->GetModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->GetRowKey(model->index(r, 0)) == BPREC_AddrKey(U32(fact))) {
            ASSERT_TRUE(model->setData(model->index(r, 0), Qt::Unchecked, Qt::CheckStateRole));
        }
    }
    ASSERT_TRUE(
        apptest::WaitFor([&] { return window->GetBreakpointByAddr(U32(fact)).State == BP_STATE_DISABLED; }, 5000));
    STOP stop;
    ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
    EXPECT_EQ(stop.PC, U32(line));
    window->SetInstBreakpoint(U32(fact), BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(U32(fact)).State == BP_STATE_ON; }, 5000));
    ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
    EXPECT_EQ(stop.PC, U32(fact));
    Screenshot("enable_disable");
}

// A Step Over whose single steps come to a breakpoint on the next address of the line (the loop body of demo_step,
// main.c:62) takes it as a run's halt there: the hit is counted and, where the condition holds, the step halts there,
// the window shows the hit and the breakpoint's console message is printed; where it does not, the step goes on.
TEST_F(BreakpointsSession, StepTakesABreakpointOnItsWayAsARunsHaltDoes)
{
    const struct
    {
        const char* Name;
        const char* Cond;
        bool Halts;
    } cases[] = {{"no condition", "", true},
                 {"condition holds", "g_counter >= 0", true},
                 {"condition fails", "g_counter == 12345", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Start());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        const I64 body = AddrOf("main.c:62");
        ASSERT_GT(body, 0);
        const U32 next = U32(body) + 2;
        window->SetInstBreakpoint(U32(body), BP_STATE_ON, BP_TYPE_ANY);
        window->SetInstBreakpoint(next, BP_STATE_ON, BP_TYPE_ANY);
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(next).State == BP_STATE_ON; }, 5000));
        ACTION_Perform(179, BPREC_GetLocationText(window->GetBreakpointByAddr(next)), QString::fromLatin1(c.Cond), 0, 0,
                       QString(), QStringLiteral("body passed"), QString());
        STOP stop;
        ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
        ASSERT_EQ(stop.PC, U32(body));
        CDevice* device = CDevice::Instance();
        CTextRecorder console;
        console.Attach();
        ACTION_Perform(ID_DEBUG_STEP_OVER);
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return device->IsHalted() && !device->IsSrcStepInProgress() && device->GetPC() != U64(body); },
            30000));
        EXPECT_EQ(U32(device->GetPC()) == next, c.Halts) << std::hex << device->GetPC();
        EXPECT_EQ(device->GetBPHitCount(next), 1u);
        if (c.Halts) {
            EXPECT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(next).HitCount == 1; }, 5000));
            EXPECT_TRUE(apptest::WaitFor([&] { return console.Texts().contains(QStringLiteral("body passed")); }, 5000))
                << console.Texts().join(QLatin1Char('\n')).toStdString();
        }
        console.Detach();
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

// A data breakpoint set through "Set Data Breakpoint..." stops where gdb's watch or rwatch does: the PC after
// the access and the value written, pass by pass.
namespace {
QString g_WatchExpr;
int g_WatchType = AT_WRITE_ONLY;
int _FillWatchpointDialog(QDialog* d)
{
    auto* dialog = qobject_cast<CWatchpointDialog*>(d);
    if (!dialog)
        return AnswerWithDefaultButton(d);
    dialog->radioButtonExpression->setChecked(true);
    dialog->comboBoxExpression->setEditText(g_WatchExpr);
    dialog->comboBoxAccessType->setCurrentIndex(g_WatchType);
    dialog->checkBoxIgnoreValue->setChecked(true);
    dialog->OnInputFieldTextChanged();
    dialog->accept();
    return dialog->result();
}
} // namespace

TEST_F(BreakpointsSession, DataBreakpointFromTheDialogHaltsWhereGdbsWatchDoes)
{
    const struct
    {
        const char* Name;
        const char* GdbWatch;
        const char* Expr;
        int Type;
    } cases[] = {
        {"write", "watch g_counter\n", "g_counter", AT_WRITE_ONLY},
        {"read", "rwatch g_table[2]\n", "g_table[2]", AT_READ_ONLY},
    };
    constexpr int STOPS = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QList<STOP> gdb = GdbStops(c.GdbWatch, STOPS, QString::fromLatin1(c.Expr), nullptr);
        ASSERT_EQ(gdb.size(), STOPS) << "gdb gave no stops";
        ASSERT_TRUE(Start());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        g_WatchExpr = QString::fromLatin1(c.Expr);
        g_WatchType = c.Type;
        GUI_SetDialogHook(_FillWatchpointDialog);
        window->GetAction(331)->trigger();
        GUI_SetDialogHook(AnswerWithDefaultButton);
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().size() == 1; }, 5000));
        const CWatchpoint wp = window->GetModel()->GetWatchpoints().first();
        EXPECT_EQ(wp.Symbol, g_WatchExpr);
        EXPECT_EQ(wp.AccessType, c.Type);
        // The events of setting it come in before the first continue, so that they are not taken for its stop.
        apptest::Wait(500);
        for (int i = 0; i < STOPS; ++i) {
            SCOPED_TRACE(i);
            STOP ours;
            ASSERT_TRUE(Continue(&ours, QString::fromLatin1(c.Expr)));
            EXPECT_EQ(ours.PC, gdb[i].PC);
            EXPECT_EQ(ours.Counter, gdb[i].Counter);
            EXPECT_EQ(ours.Value, gdb[i].Value);
        }
        Screenshot((std::string("watch_") + c.Name).c_str());
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

} // namespace

namespace {

// The data breakpoint dialog as a user leaves it after choosing "Set Data Breakpoint" on a variable: what the
// selection filled in, any value.
QString g_DialogExpr;
QString g_DialogSize;
int _AcceptWatchpointDialog(QDialog* d)
{
    auto* dialog = qobject_cast<CWatchpointDialog*>(d);
    if (!dialog)
        return AnswerWithDefaultButton(d);
    g_DialogExpr = dialog->comboBoxExpression->currentText();
    g_DialogSize = dialog->comboBoxAccessSize->currentText();
    dialog->checkBoxIgnoreValue->setChecked(true);
    dialog->OnInputFieldTextChanged();
    dialog->accept();
    return dialog->result();
}

} // namespace

// "Set Data Breakpoint" from the global data window's context menu on g_counter: the dialog comes filled with
// the variable, and the target stops where gdb's watch does; the menu then offers to clear it.
TEST_F(BreakpointsSession, DataBreakpointFromTheGlobalDataMenuHaltsWhereGdbsWatchDoes)
{
    constexpr int STOPS = 3;
    const QList<STOP> gdb = GdbStops("watch g_counter\n", STOPS, QStringLiteral("g_counter"), nullptr);
    ASSERT_EQ(gdb.size(), STOPS) << "gdb gave no stops";
    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    auto* globals = Main->findChild<CGlobalsWindow*>();
    ASSERT_TRUE(window && globals);
    if (auto* dock = qobject_cast<QDockWidget*>(globals->parentWidget()))
        dock->show();
    // The local data window offers the same for a local of main.
    auto* locals = Main->findChild<CLocalsWindow*>();
    ASSERT_TRUE(locals);
    if (auto* dock = qobject_cast<QDockWidget*>(locals->parentWidget()))
        dock->show();
    ASSERT_TRUE(apptest::WaitFor([&] { return locals->FindSymbol(QStringLiteral("total")) >= 0; }, 10000));
    locals->GetView()->setCurrentIndex(
        locals->MapFromSource(locals->GetModel()->index(locals->FindSymbol(QStringLiteral("total")), 0)));
    const QStringList localMenu = apptest::ContextMenuEntries(locals, nullptr);
    EXPECT_EQ(localMenu.mid(0, 6).join(QLatin1Char(' ')).toStdString(),
              "actionBPSetWP actionWatchAdd actionDataGraphAdd - actionShowSource actionShowData");
    ASSERT_TRUE(apptest::WaitFor([&] { return globals->FindSymbol(QStringLiteral("g_counter")) >= 0; }, 10000));
    const int row = globals->FindSymbol(QStringLiteral("g_counter"));
    globals->GetView()->setCurrentIndex(globals->MapFromSource(globals->GetModel()->index(row, 0)));
    g_DialogExpr.clear();
    GUI_SetDialogHook(_AcceptWatchpointDialog);
    const QStringList before = apptest::ContextMenuEntries(globals, "actionBPSetWP");
    GUI_SetDialogHook(AnswerWithDefaultButton);
    EXPECT_TRUE(before.contains(QStringLiteral("actionBPSetWP")))
        << before.join(QLatin1Char(' ')).toStdString() << " working " << window->GetWorkingWatchpoint().State << " "
        << window->GetWorkingWatchpoint().Symbol.toStdString();
    EXPECT_EQ(g_DialogExpr, QStringLiteral("g_counter"));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().size() == 1; }, 5000));
    const CWatchpoint wp = window->GetModel()->GetWatchpoints().first();
    EXPECT_EQ(wp.Symbol, QStringLiteral("g_counter"));
    EXPECT_EQ(wp.AccessType, int(AT_WRITE_ONLY));
    apptest::Wait(500);
    for (int i = 0; i < STOPS; ++i) {
        SCOPED_TRACE(i);
        STOP ours;
        ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
        EXPECT_EQ(ours.PC, gdb[i].PC);
        EXPECT_EQ(ours.Counter, gdb[i].Counter);
    }
    // The variable now has one: the menu offers to clear it instead.
    globals->GetView()->setCurrentIndex(QModelIndex());
    globals->GetView()->setCurrentIndex(globals->MapFromSource(globals->GetModel()->index(row, 0)));
    const QStringList after = apptest::ContextMenuEntries(globals, nullptr);
    EXPECT_TRUE(after.contains(QStringLiteral("actionBPClearWP"))) << after.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("actionBPSetWP")));
    Screenshot("watch_from_globals");
}

// "Set Data Breakpoint" from the global data window's menu on g_status, of which the program writes the top byte
// alone: the dialog offers the variable's size, and the target stops after that byte store where gdb's watch
// does, the status bar giving the variable's values before and after it as gdb's watch gives them.
TEST_F(BreakpointsSession, DataBreakpointFromTheGlobalDataMenuWatchesAllBytesOfTheVariable)
{
    QString gdbOld, gdbNew;
    U32 gdbPC = 0;
    for (int attempt = 0; attempt < 3 && (gdbOld.isEmpty() || gdbNew.isEmpty() || !gdbPC); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(
                 g_DemoElf, "break main\ncontinue\nwatch g_status\ncontinue\nprintf \"PC=%x\\n\", $pc\n")) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QLatin1String("Old value = ")))
                gdbOld = line.mid(12);
            else if (line.startsWith(QLatin1String("New value = ")))
                gdbNew = line.mid(12);
            else if (line.startsWith(QLatin1String("PC=")))
                gdbPC = line.mid(3).toUInt(nullptr, 16);
        }
    ASSERT_TRUE(!gdbOld.isEmpty() && !gdbNew.isEmpty() && gdbPC) << "gdb's watchpoint did not stop";

    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    auto* globals = Main->findChild<CGlobalsWindow*>();
    ASSERT_TRUE(window && globals);
    Main->ShowWindow(globals, false);
    ASSERT_TRUE(apptest::WaitFor([&] { return globals->FindSymbol(QStringLiteral("g_status")) >= 0; }, 10000));
    globals->GetView()->setCurrentIndex(
        globals->MapFromSource(globals->GetModel()->index(globals->FindSymbol(QStringLiteral("g_status")), 0)));
    g_DialogSize.clear();
    GUI_SetDialogHook(_AcceptWatchpointDialog);
    apptest::ContextMenuEntries(globals, "actionBPSetWP");
    GUI_SetDialogHook(AnswerWithDefaultButton);
    EXPECT_EQ(g_DialogSize, QStringLiteral("4 Bytes"));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().size() == 1; }, 5000));
    EXPECT_EQ(window->GetModel()->GetWatchpoints().first().AccessWidth, int(AW_WORD));
    apptest::Wait(500);

    QStringList status;
    Main->StatusMessageHook = [&status](const QString& text) { status.append(text); };
    STOP stop;
    const bool stopped = Continue(&stop, QStringLiteral("g_status"));
    apptest::Wait(300);
    Main->StatusMessageHook = nullptr;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stop.PC, gdbPC);
    const QStringList why = status.filter(QStringLiteral("CPU halted: data breakpoint on g_status"));
    ASSERT_FALSE(why.isEmpty()) << status.join(QLatin1Char('|')).toStdString();
    // The values in the windows' number format, whose digit groups gdb does not have.
    const QRegularExpressionMatch values =
        QRegularExpression(QStringLiteral("Old value = ([^,]+), New value = (.+)$")).match(why.last());
    ASSERT_TRUE(values.hasMatch()) << why.last().toStdString();
    static const QRegularExpression groups(QStringLiteral("\\D"));
    EXPECT_EQ(values.captured(1).remove(groups), gdbOld) << why.last().toStdString();
    EXPECT_EQ(values.captured(2).remove(groups), gdbNew) << why.last().toStdString();
    Screenshot("watch_top_byte");
}

namespace {

// Drags the data over the list and drops it there, as a drag from the source or a variable window ends.
bool DropMime(CBreakpointWindow* window, const QMimeData* mime)
{
    QWidget* viewport = window->GetView()->viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

bool DropText(CBreakpointWindow* window, const QString& text)
{
    QMimeData mime;
    mime.setText(text);
    return DropMime(window, &mime);
}

} // namespace

// Text dropped onto the list: a variable's name sets a data breakpoint on any access to it, which stops where
// gdb's awatch does; a "file:line" sets a code breakpoint on that line, which stops where gdb's break does; a
// text that names neither is reported by the command that took it.
TEST_F(BreakpointsSession, DroppedVariableAndSourceLineSetBreakpointsThatHaltWhereGdbsDo)
{
    enum
    {
        ID_BREAK_SET_ON_SRC = 159,
        ID_BREAK_CLEAR_ALL_ON_DATA = 178,
    };
    constexpr int STOPS = 4;
    // From main on, as the session starts: the start-up code's clearing of the variable is an access too.
    const QList<STOP> gdbWatch =
        GdbStops("break main\ncontinue\ndelete\nawatch g_counter\n", STOPS, QStringLiteral("g_counter"), nullptr);
    ASSERT_EQ(gdbWatch.size(), STOPS) << "gdb gave no stops";
    const QList<STOP> gdbLine = GdbStops("break main.c:101\n", 1, QStringLiteral("g_counter"), nullptr);
    ASSERT_EQ(gdbLine.size(), 1) << "gdb gave no stop";
    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    ASSERT_TRUE(window);

    ASSERT_TRUE(DropText(window, QStringLiteral("g_counter")));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().size() == 1; }, 5000));
    const CWatchpoint wp = window->GetModel()->GetWatchpoints().first();
    EXPECT_EQ(wp.Symbol, QStringLiteral("g_counter"));
    EXPECT_EQ(wp.AccessType, int(AT_READ_WRITE));
    // The variable's own size: all of its bytes are watched.
    EXPECT_EQ(wp.AccessWidth, int(AW_WORD));
    EXPECT_EQ(I64(wp.Addr), AddrOf("g_counter"));
    apptest::Wait(500);
    for (int i = 0; i < STOPS; ++i) {
        SCOPED_TRACE(i);
        STOP ours;
        ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
        EXPECT_EQ(ours.PC, gdbWatch[i].PC);
        EXPECT_EQ(ours.Counter, gdbWatch[i].Counter);
    }
    Screenshot("dropped_variable");
    ACTION_Perform(ID_BREAK_CLEAR_ALL_ON_DATA);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().isEmpty(); }, 5000));

    ASSERT_TRUE(DropText(window, QStringLiteral("main.c:101")));
    CSrcLoc loc;
    {
        QMutexLocker lock(&SymModelLock);
        loc = CSrcLoc::Parse(QStringLiteral("main.c:101"), true);
    }
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointBySrcLoc(loc).State == BP_STATE_ON; }, 5000));
    EXPECT_TRUE(BPMODEL_GetSrcLineCodeAddrs(loc).contains(gdbLine[0].PC));
    apptest::Wait(500);
    STOP ours;
    ASSERT_TRUE(Continue(&ours, QStringLiteral("g_counter")));
    EXPECT_EQ(ours.PC, gdbLine[0].PC);

    // Neither a variable nor a source line: the command says so, nothing is set.
    const int before = int(window->GetModel()->GetCodeBreakpoints().size());
    ASSERT_TRUE(DropText(window, QStringLiteral("no_such_place")));
    EXPECT_FALSE(ACTION_GetResult(ID_BREAK_SET_ON_SRC).isEmpty());
    EXPECT_EQ(int(window->GetModel()->GetCodeBreakpoints().size()), before);
    EXPECT_TRUE(window->GetModel()->GetWatchpoints().isEmpty());
}

namespace {

// A data breakpoint's stop: the PC after the access and the values reported (both, or the one value).
struct WATCH_STOP
{
    U32 PC = 0;
    QString Old, New, Value;
};

// gdb's stops of a watchpoint set at the first pass's "++g_counter;", with the values its report prints: whole,
// no repeats folded, bytes that are not ASCII as escapes.
QList<WATCH_STOP> GdbWatchStops(const char* watch, int stops)
{
    std::string cmds = "set width 0\nset print repeats unlimited\nset charset ASCII\nbreak main.c:101\ncontinue\n"
                       "delete\n" +
                       std::string(watch) + "\n";
    for (int i = 0; i < stops; ++i)
        cmds += "continue\nprintf \"PC=%x\\n\", $pc\n";
    QList<WATCH_STOP> out;
    for (int attempt = 0; attempt < 3 && out.size() < stops; ++attempt) {
        out.clear();
        WATCH_STOP stop;
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            for (auto [prefix, field] : {std::pair(QLatin1String("Old value = "), &stop.Old),
                                         {QLatin1String("New value = "), &stop.New},
                                         {QLatin1String("Value = "), &stop.Value}})
                if (line.startsWith(prefix))
                    *field = line.mid(prefix.size());
            if (line.startsWith(QLatin1String("PC="))) {
                stop.PC = line.mid(3).toUInt(nullptr, 16);
                out.append(stop);
                stop = WATCH_STOP();
            }
        }
    }
    return out;
}

// The values of a halt's status text "... data breakpoint on x (Write): Old value = a, New value = b" (or
// ": Value = v").
WATCH_STOP StatusStop(const QString& why, U32 pc)
{
    WATCH_STOP stop;
    stop.PC = pc;
    static const QLatin1String old(": Old value = "), next(", New value = "), one(": Value = ");
    if (const qsizetype at = why.indexOf(old); at >= 0) {
        const QString both = why.mid(at + old.size());
        stop.Old = both.section(next, 0, 0);
        stop.New = both.section(next, 1);
    } else if (const qsizetype v = why.indexOf(one); v >= 0) {
        stop.Value = why.mid(v + one.size());
    }
    return stop;
}

// The scalars in which two values differ, as "path=old>new".
QStringList Changes(const QString& before, const QString& after)
{
    const QStringList a = devtest::GdbValueLeaves(before), b = devtest::GdbValueLeaves(after);
    QStringList out;
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            out.append(a[i] + QLatin1Char('>') + b[i].section(QLatin1Char('='), 1));
    return out;
}

// Selects the row of a global or of an element of one (its parent expanded first) in the Global Data window.
bool SelectGlobal(CGlobalsWindow* globals, const QString& name, int element)
{
    if (!apptest::WaitFor([&] { return globals->FindSymbol(name) >= 0; }, 10000))
        return false;
    CSymbolsDataModel* model = globals->GetModel();
    QModelIndex row = model->index(globals->FindSymbol(name), 0);
    if (element >= 0) {
        globals->ExpandItem(globals->MapFromSource(row));
        if (!apptest::WaitFor([&] { return model->rowCount(row) > element; }, 5000))
            return false;
        row = model->index(element, 0, row);
    }
    globals->GetView()->setCurrentIndex(globals->MapFromSource(row));
    return globals->GetView()->currentIndex().isValid();
}

} // namespace

// Data breakpoints on the 8-byte g_wide and the 28-byte structure g_shapes[1], set from the Global Data menu, by a
// drop and by the Break.SetOnData command: each halts where gdb's watch (awatch for a drop, which watches reads
// too) halts, also after a store of the object's last byte alone and of a member, and reports the whole value
// before and after as gdb does.
TEST_F(BreakpointsSession, DataBreakpointsOnWideObjectsHaltWhereGdbsWatchDoesWithTheWholeValue)
{
    const struct
    {
        const char* Name;
        const char* Path; // "menu", "drop" or "command"
        const char* Expr;
        const char* GdbWatch;
        int Type;
        U32 Bytes;
        int Stops;
    } cases[] = {
        {"menu_wide", "menu", "g_wide", "watch g_wide", AT_WRITE_ONLY, 8, 3},
        {"menu_struct", "menu", "g_shapes[1]", "watch g_shapes[1]", AT_WRITE_ONLY, 28, 4},
        {"drop_wide", "drop", "g_wide", "awatch g_wide", AT_READ_WRITE, 8, 4},
        {"command_struct", "command", "g_shapes[1]", "watch g_shapes[1]", AT_WRITE_ONLY, 28, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString expr = QString::fromLatin1(c.Expr);
        const QList<WATCH_STOP> gdb = GdbWatchStops(c.GdbWatch, c.Stops);
        ASSERT_EQ(gdb.size(), c.Stops) << "gdb gave no stops";
        // Among the writes: the last byte alone, and for the structure a member.
        QStringList changes;
        for (const WATCH_STOP& g : gdb)
            changes.append(Changes(g.Old, g.New).join(QLatin1Char(' ')));
        if (c.Bytes == 8) {
            EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const QString& change) {
                const U64 before = change.section(QLatin1Char('='), 1).section(QLatin1Char('>'), 0, 0).toULongLong();
                const U64 after = change.section(QLatin1Char('>'), 1).toULongLong();
                return !change.isEmpty() && ((before ^ after) >> 56) != 0 && ((before ^ after) << 8) == 0;
            })) << changes.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](const QString& change) {
                return change.startsWith(QLatin1String(".name=")) && !change.contains(QLatin1Char(' '));
            })) << changes.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(changes.filter(QRegularExpression(QStringLiteral("^\\.origin\\.x=[^ ]*$"))).size() == 1)
                << changes.join(QLatin1Char('|')).toStdString();
        }

        ASSERT_TRUE(Start());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        // To the first pass's "++g_counter;", where gdb sets its watchpoint.
        CSrcLoc loc;
        {
            QMutexLocker lock(&SymModelLock);
            loc = CSrcLoc::Parse(QStringLiteral("main.c:101"), true);
        }
        window->SetSrcBreakpoint(loc, BP_STATE_ON, BP_TYPE_ANY);
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointBySrcLoc(loc).State == BP_STATE_ON; }, 5000));
        STOP first;
        ASSERT_TRUE(Continue(&first, QStringLiteral("g_counter")));
        window->ClearSrcBreakpoint(loc);
        ASSERT_TRUE(apptest::WaitFor([&] { return !DeviceHasBreakpoint(first.PC); }, 5000));

        if (QLatin1String(c.Path) == QLatin1String("menu")) {
            auto* globals = Main->findChild<CGlobalsWindow*>();
            ASSERT_TRUE(globals);
            Main->ShowWindow(globals, false);
            const bool element = expr.contains(QLatin1Char('['));
            ASSERT_TRUE(SelectGlobal(globals, expr.section(QLatin1Char('['), 0, 0), element ? 1 : -1));
            g_DialogExpr.clear();
            g_DialogSize.clear();
            GUI_SetDialogHook(_AcceptWatchpointDialog);
            apptest::ContextMenuEntries(globals, "actionBPSetWP");
            GUI_SetDialogHook(AnswerWithDefaultButton);
            EXPECT_EQ(g_DialogExpr, expr);
            EXPECT_EQ(g_DialogSize, QStringLiteral("Automatic"));
        } else if (QLatin1String(c.Path) == QLatin1String("drop")) {
            ASSERT_TRUE(DropText(window, expr));
        } else {
            EXPECT_EQ(ConsoleLine(QStringLiteral("Break.SetOnData (%1)").arg(expr)), QString());
        }
        // Listed once the device has placed it: all of its bytes watched.
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                const QList<CWatchpoint> wps = window->GetModel()->GetWatchpoints();
                return wps.size() == 1 && wps[0].WatchedBytes == c.Bytes;
            },
            10000));
        const CWatchpoint wp = window->GetModel()->GetWatchpoints().first();
        EXPECT_EQ(wp.Symbol, expr);
        EXPECT_EQ(wp.AccessType, c.Type);
        EXPECT_EQ(wp.AccessWidth, int(AW_ANY));
        EXPECT_EQ(wp.NumBytes, c.Bytes);
        EXPECT_EQ(wp.Result, 0);
        CBreakpointsDataModel* model = window->GetModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->CellText(model->index(r, 0), BP_COL_LOCATION) == expr) {
                EXPECT_EQ(model->CellText(model->index(r, 0), BP_COL_EXTRAS),
                          QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessTypeName(c.Type))) +
                              QStringLiteral(", Automatic"));
            }

        CDevice* device = CDevice::Instance();
        for (int i = 0; i < c.Stops; ++i) {
            SCOPED_TRACE(i);
            QString why;
            Main->StatusMessageHook = [&why](const QString& text) {
                if (text.startsWith(QLatin1String("CPU halted: data breakpoint on ")))
                    why = text;
            };
            CTextRecorder console;
            console.Attach();
            ACTION_Perform(ID_DEBUG_CONTINUE);
            const bool halted = apptest::WaitFor([&] { return !why.isEmpty() && device->IsHalted(); }, 30000);
            console.Detach();
            Main->StatusMessageHook = nullptr;
            ASSERT_TRUE(halted) << "no data breakpoint halt";
            // The console says it in the same words, digit groups of the values and all.
            EXPECT_TRUE(console.Texts().contains(QStringLiteral("Target halted at ") + why.mid(12)))
                << console.Texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(
                why.startsWith(QStringLiteral("CPU halted: data breakpoint on ") + expr + QStringLiteral(" @ 0x")))
                << why.toStdString();
            const WATCH_STOP ours = StatusStop(why, U32(device->GetPC()));
            EXPECT_EQ(ours.PC, gdb[i].PC);
            for (auto [mine, theirs, what] : {std::tuple(ours.Old, gdb[i].Old, "old"),
                                              {ours.New, gdb[i].New, "new"},
                                              {ours.Value, gdb[i].Value, "value"}}) {
                EXPECT_EQ(devtest::GdbValueLeaves(mine).join(QLatin1Char(' ')).toStdString(),
                          devtest::GdbValueLeaves(theirs).join(QLatin1Char(' ')).toStdString())
                    << what << " value; ours: " << why.toStdString() << "\ngdb: " << theirs.toStdString();
            }
        }
        Screenshot((std::string("watch_") + c.Name).c_str());
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

// Locals dropped from Local Data onto the list: one of the halted function, then one of its caller while the
// call stack shows the caller's frame. Each data breakpoint is on that frame's variable, at the address gdb
// prints for it in that frame.
TEST_F(BreakpointsSession, DroppedLocalIsTheOneOfTheSelectedFrame)
{
    const struct
    {
        int Frame;
        const char* Name;
    } cases[] = {{0, "result"}, {1, "total"}};
    QStringList gdbAddrs;
    static const QRegularExpression printed(QStringLiteral(R"(^\$\d+ = \(.*\*\) (0x[0-9a-fA-F]+))"));
    for (int attempt = 0; attempt < 3 && gdbAddrs.size() < 2; ++attempt) {
        gdbAddrs.clear();
        for (const std::string& raw :
             devtest::RunGdbOnQemu(g_DemoElf, "break main.c:72\ncontinue\nprint &result\nframe 1\nprint &total\n"))
            if (const QRegularExpressionMatch m = printed.match(QString::fromStdString(raw).trimmed()); m.hasMatch())
                gdbAddrs << m.captured(1);
    }
    ASSERT_EQ(gdbAddrs.size(), 2) << "gdb printed no addresses";

    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    auto* stackWindow = Main->findChild<CCallStackWindow*>();
    auto* locals = Main->findChild<CLocalsWindow*>();
    ASSERT_TRUE(window && stackWindow && locals);
    Main->ShowWindow(stackWindow, false);
    Main->ShowWindow(locals, false);
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:72"));
    STOP stop;
    ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:72"));
    CCallStack* stack = CCallStack::Instance();
    ASSERT_TRUE(apptest::WaitFor([&] { return !stack->IsUnwinding() && stack->GetNumFrames() >= 2; }, 20000));
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.Name);
        SCOPED_TRACE(c.Name);
        if (c.Frame != 0) {
            // Enter on the frame's row, as a user selects a frame.
            stackWindow->GetView()->setCurrentIndex(
                stackWindow->MapFromSource(stackWindow->GetModel()->index(c.Frame, 0)));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
            QApplication::sendEvent(stackWindow->GetView(), &enter);
        }
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return locals->GetShownFrame() == c.Frame && locals->FindSymbol(name) >= 0; }, 10000));
        const QModelIndex row =
            locals->MapFromSource(locals->GetModel()->index(locals->FindSymbol(name), SYM_COL_NAME));
        std::unique_ptr<QDrag> drag(locals->StartItemDrag(row));
        ASSERT_TRUE(drag && drag->mimeData());
        EXPECT_EQ(drag->mimeData()->text(), name);
        const qsizetype before = window->GetModel()->GetWatchpoints().size();
        ASSERT_TRUE(DropMime(window, drag->mimeData()));
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetModel()->GetWatchpoints().size() == before + 1; }, 5000))
            << ACTION_GetResult(168).toStdString();
        const CWatchpoint wp = window->GetModel()->GetWatchpoints().last();
        EXPECT_EQ(wp.Symbol, name);
        EXPECT_EQ(QStringLiteral("0x%1").arg(wp.Addr, 0, 16), gdbAddrs[c.Frame]);
        EXPECT_EQ(wp.AccessWidth, int(AW_WORD));
    }
}

namespace {

// Takes the data of the drags the application starts: the offscreen platform has no drag manager, it ends every
// drag at once without a drop and the drag object goes (deleted later); its data is kept here as it goes.
class CDragCatcher : public QObject
{
public:
    CDragCatcher() { qApp->installEventFilter(this); }
    ~CDragCatcher() override { qApp->removeEventFilter(this); }
    std::unique_ptr<QMimeData> Data;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DeferredDelete)
            if (auto* drag = qobject_cast<QDrag*>(watched); drag && drag->mimeData() && !Data) {
                Data = std::make_unique<QMimeData>();
                Data->setText(drag->mimeData()->text());
            }
        return false;
    }
};

// Drags the cell of the source index out of the window onto the target widget's point, as a user does it: the
// left button pressed on the cell and the mouse moved past the start-drag distance, through the window system,
// start the window's own drag; the drag manager hands its data to the window under the point where the button
// is released, through the window system too. The offscreen platform has no drag manager: the test plays its
// part with the data of the drag the window started. The text dropped; empty when no drag started or the
// target refused the drop.
QString DragOnto(CModelViewWindow* from, const QModelIndex& source, QWidget* to, QPoint at)
{
    CTreeView* view = from->GetView();
    const QModelIndex shown = from->MapFromSource(source);
    view->scrollTo(shown);
    QWindow* top = view->window()->windowHandle();
    const QPoint press = top->mapFromGlobal(view->viewport()->mapToGlobal(view->visualRect(shown).center()));
    CDragCatcher catcher;
    QTest::mousePress(top, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(top, press + QPoint(QApplication::startDragDistance() + 10, 0));
    const bool started = apptest::WaitFor([&] { return catcher.Data != nullptr; }, 5000);
    QWindow* target = to->window()->windowHandle();
    const QPoint drop = target->mapFromGlobal(to->mapToGlobal(at));
    bool accepted = false;
    if (started) {
        QWindowSystemInterface::handleDrag(target, catcher.Data.get(), drop, Qt::CopyAction, Qt::LeftButton,
                                           Qt::NoModifier);
        accepted = QWindowSystemInterface::handleDrop(target, catcher.Data.get(), drop, Qt::CopyAction, Qt::LeftButton,
                                                      Qt::NoModifier)
                       .isAccepted();
    }
    // The button goes up where the data was dropped.
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, drop);
    return accepted ? catcher.Data->text() : QString();
}

// The child row of the name under a top-level row of the name, its parent expanded as a user expands it.
QModelIndex ChildRow(CSymbolsWindow* w, const QString& parent, const QString& child)
{
    if (!apptest::WaitFor([&] { return w->FindSymbol(parent) >= 0; }, 10000))
        return QModelIndex();
    CSymbolsDataModel* model = w->GetModel();
    const QModelIndex top = model->index(w->FindSymbol(parent), SYM_COL_NAME);
    w->ExpandItem(w->MapFromSource(top));
    QModelIndex found;
    apptest::WaitFor(
        [&] {
            for (int r = 0; r < model->rowCount(top) && !found.isValid(); ++r)
                if (model->index(r, SYM_COL_NAME, top).data().toString() == child)
                    found = model->index(r, SYM_COL_NAME, top);
            return found.isValid();
        },
        5000);
    return found;
}

} // namespace

// Member and element rows dragged out of Global Data, Local Data and Watched Data onto Break & Tracepoints and
// onto Watched Data, by the mouse through the window system: each drop carries the row's whole expression, as its
// menu names it, and sets a data breakpoint on it at the address gdb gives for it, or watches it with the value
// gdb prints. (A member's drag carried the member's name alone: "[1]" set no data breakpoint, "x" watched nothing.)
TEST_F(BreakpointsSession, MemberRowsDraggedOutOfTheVariableWindowsCarryTheirWholeExpression)
{
    const struct
    {
        const char* Name;
        const char* From; // "globals", "locals" or "watches"
        const char* Parent;
        const char* Child;
        bool OntoWatches; // else onto the breakpoint list
        const char* Expr;
    } cases[] = {
        {"global element", "globals", "g_shapes", "[1]", false, "g_shapes[1]"},
        {"global member", "globals", "g_origin", "x", true, "g_origin.x"},
        {"local element", "locals", "local_table", "[2]", false, "local_table[2]"},
        {"watched member", "watches", "g_shapes[1]", "origin", false, "g_shapes[1].origin"},
    };
    // gdb at the first pass's halt in demo_step: where each expression lies and what it holds.
    std::string cmds = "break main.c:72\ncontinue\n";
    for (const auto& c : cases)
        cmds += std::string("print &") + c.Expr + "\nprint " + c.Expr + "\n";
    QStringList gdb;
    static const QRegularExpression printed(QStringLiteral(R"(^\$\d+ = (.*)$)"));
    for (int attempt = 0; attempt < 3 && gdb.size() < 2 * qsizetype(std::size(cases)); ++attempt) {
        gdb.clear();
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds))
            if (const QRegularExpressionMatch m = printed.match(QString::fromStdString(raw).trimmed()); m.hasMatch())
                gdb << m.captured(1);
    }
    ASSERT_EQ(gdb.size(), 2 * qsizetype(std::size(cases))) << "gdb printed nothing";

    ASSERT_TRUE(Start());
    Main->resize(1600, 1000);
    CBreakpointWindow* breakpoints = Window();
    auto* globals = Main->findChild<CGlobalsWindow*>();
    auto* locals = Main->findChild<CLocalsWindow*>();
    auto* watches = Main->findChild<CWatchWindow*>();
    ASSERT_TRUE(breakpoints && globals && locals && watches);
    for (CWindow* w : std::initializer_list<CWindow*>{globals, locals, watches})
        Main->ShowWindow(w, false);
    watches->Clear();
    ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), QStringLiteral("g_shapes[1]"));
    const I64 line = AddrOf("main.c:72");
    ASSERT_GT(line, 0);
    ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:72"));
    CDevice* device = CDevice::Instance();
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    ACTION_Perform(ID_DEBUG_CONTINUE);
    const bool there =
        apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted() && I64(device->GetPC()) == line; }, 30000);
    halts.UnregisterDeviceListener();
    ASSERT_TRUE(there) << std::hex << device->GetPC();
    ACTION_Perform(ID_BREAK_CLEAR_ON_SRC, QStringLiteral("main.c:72"));
    ASSERT_TRUE(apptest::WaitFor([&] { return !CCallStack::Instance()->IsUnwinding(); }, 20000));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));

    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Name);
        const QString expr = QString::fromLatin1(c.Expr);
        CSymbolsWindow* from = QLatin1String(c.From) == QLatin1String("globals") ? static_cast<CSymbolsWindow*>(globals)
                               : QLatin1String(c.From) == QLatin1String("locals") ? static_cast<CSymbolsWindow*>(locals)
                                                                                  : watches;
        const QModelIndex row = ChildRow(from, QString::fromLatin1(c.Parent), QString::fromLatin1(c.Child));
        ASSERT_TRUE(row.isValid()) << "no row " << c.Child << " under " << c.Parent;
        if (c.OntoWatches) {
            // Onto the edit row, which takes a new expression.
            CTreeView* list = watches->GetView();
            const QModelIndex editRow =
                watches->MapFromSource(watches->GetModel()->index(watches->GetModel()->rowCount() - 1, SYM_COL_NAME));
            list->scrollTo(editRow);
            EXPECT_EQ(DragOnto(from, row, list->viewport(), list->visualRect(editRow).center()).toStdString(),
                      expr.toStdString());
            ASSERT_TRUE(apptest::WaitFor([&] { return watches->FindSymbol(expr) >= 0; }, 5000));
            const QModelIndex value = watches->GetModel()->index(watches->FindSymbol(expr), SYM_COL_VALUE);
            QString shown;
            EXPECT_TRUE(apptest::WaitFor([&] { return (shown = value.data().toString()) == gdb[2 * i + 1]; }, 5000))
                << shown.toStdString() << ", gdb " << gdb[2 * i + 1].toStdString();
        } else {
            QWidget* list = breakpoints->GetView()->viewport();
            const qsizetype before = breakpoints->GetModel()->GetWatchpoints().size();
            EXPECT_EQ(DragOnto(from, row, list, list->rect().center()).toStdString(), expr.toStdString());
            ASSERT_TRUE(
                apptest::WaitFor([&] { return breakpoints->GetModel()->GetWatchpoints().size() == before + 1; }, 5000))
                << ACTION_GetResult(168).toStdString();
            const CWatchpoint wp = breakpoints->GetModel()->GetWatchpoints().last();
            EXPECT_EQ(wp.Symbol, expr);
            static const QRegularExpression address(QStringLiteral(R"(\) (0x[0-9a-f]+))"));
            EXPECT_EQ(QStringLiteral("0x%1").arg(wp.Addr, 0, 16), address.match(gdb[2 * i]).captured(1))
                << gdb[2 * i].toStdString();
        }
    }
    Screenshot("dragged_members");
    watches->Clear();
}

namespace {

// Answers the question of a Clear with Yes, as a user does, and keeps its text.
QStringList g_Questions;
int _AnswerYes(QDialog* d)
{
    auto* box = d->findChild<QDialogButtonBox*>();
    QAbstractButton* yes = box ? box->button(QDialogButtonBox::Yes) : nullptr;
    if (!yes)
        return AnswerWithDefaultButton(d);
    QStringList texts;
    for (QLabel* label : d->findChildren<QLabel*>())
        texts << label->text();
    g_Questions << texts.join(QLatin1Char(' ')).trimmed();
    yes->click();
    return d->result();
}

} // namespace

// Clear All of the list's menu, and Alt+Del in the list, ask first and then empty the list of its breakpoints,
// data breakpoints and tracepoints, in the window and in the device.
TEST_F(BreakpointsSession, ClearAllFromTheMenuAndAltDelEmptiesTheList)
{
    ASSERT_TRUE(Start());
    CBreakpointWindow* window = Window();
    ASSERT_TRUE(window);
    CBreakpointsDataModel* model = window->GetModel();
    CDevice* device = CDevice::Instance();
    const auto fill = [&] {
        ACTION_Perform(ID_BREAK_SET_ON_SRC, QStringLiteral("main.c:101"));
        ACTION_Perform(168, QStringLiteral("g_counter"));
        ACTION_Perform(153, QStringLiteral("TP_OP_START_TRACE"), QStringLiteral("factorial"));
        return apptest::WaitFor(
            [&] {
                return model->GetCodeBreakpoints().size() == 1 && model->GetWatchpoints().size() == 1 &&
                       model->GetTracepoints().size() == 1;
            },
            5000);
    };
    const auto empty = [&] {
        return apptest::WaitFor(
            [&] {
                return model->GetCodeBreakpoints().isEmpty() && model->GetWatchpoints().isEmpty() &&
                       model->GetTracepoints().isEmpty() && device->GetNumWPs() == 0 && device->GetNumTPs() == 0;
            },
            10000);
    };
    g_Questions.clear();
    GUI_SetDialogHook(_AnswerYes);

    ASSERT_TRUE(fill());
    const QStringList menu = apptest::ContextMenuEntries(window, "actionWinClear");
    EXPECT_TRUE(menu.contains(QStringLiteral("actionWinClear"))) << menu.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(empty()) << "menu: " << ACTION_GetResult(96).toStdString();
    EXPECT_FALSE(DeviceHasBreakpoint(unsigned(AddrOf("main.c:101"))));

    ASSERT_TRUE(fill());
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    window->GetView()->setFocus();
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetView()->hasFocus(); }, 3000));
    QTest::keyClick(window->GetView(), Qt::Key_Delete, Qt::AltModifier);
    EXPECT_TRUE(empty()) << "Alt+Del: " << ACTION_GetResult(96).toStdString();

    GUI_SetDialogHook(AnswerWithDefaultButton);
    ASSERT_EQ(g_Questions.size(), 2) << g_Questions.join(QLatin1Char('|')).toStdString();
    for (const QString& q : g_Questions)
        EXPECT_TRUE(q.startsWith(QStringLiteral("Clear all"))) << q.toStdString();
    Screenshot("cleared");
}

// A breakpoint whose script callback writes a variable: at each halt there the callback has run (the value
// it wrote is in the target) and the breakpoint's console message is in the console window, in the script
// colour. Both commands that name the callback, by location and by address.
TEST_F(BreakpointsSession, ScriptCallbackRunsAtTheHaltAndItsMessageGoesToTheConsole)
{
    const unsigned target = NmAddress(g_DemoElf, "g_last_checksum");
    ASSERT_NE(target, 0u);
    // The demo project with a callback.
    const QString project = WorkDir().filePath(QStringLiteral("callback.vdebug"));
    {
        QFile in(QStringLiteral(TAVRIN_DEMO_PROJECT));
        QFile out(project);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.readAll());
        out.write(QStringLiteral("\nvoid OnFactorialHit (void) {\n  Target.WriteU32 (0x%1, 0xC0FFEE);\n}\n")
                      .arg(target, 0, 16)
                      .toLatin1());
    }
    const struct
    {
        const char* Name;
        bool ByAddress;
    } cases[] = {{"Break.SetCommand", false}, {"Break.SetCmdOnAddr", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(OpenProgram(project, g_DemoElf) && StartDebugging());
        CBreakpointWindow* window = Window();
        ASSERT_TRUE(window);
        const U32 addr = U32(AddrOf("factorial"));
        window->SetInstBreakpoint(addr, BP_STATE_ON, BP_TYPE_ANY);
        ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(addr).State == BP_STATE_ON; }, 5000));
        const QString location = BPREC_GetLocationText(window->GetBreakpointByAddr(addr));
        if (c.ByAddress)
            ACTION_Perform(184, QStringLiteral("0x%1").arg(addr, 8, 16, QLatin1Char('0')),
                           QStringLiteral("OnFactorialHit"));
        else
            ACTION_Perform(183, location, QStringLiteral("OnFactorialHit"));
        ACTION_Perform(179, location, QString(), 0, 0, QString(), QStringLiteral("factorial hit"), QString());
        const CBreakpoint bp = window->GetBreakpointByAddr(addr);
        EXPECT_EQ(bp.Actions.ScriptFunc, QStringLiteral("OnFactorialHit"));
        EXPECT_EQ(bp.Actions.ConsoleMsg, QStringLiteral("factorial hit"));
        CTextRecorder console;
        console.Attach();
        STOP stop;
        ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
        console.Detach();
        EXPECT_EQ(stop.PC, addr);
        U32 written = 0;
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                CDeviceDataManager::Instance()->ReadTargetMem(target, 4, reinterpret_cast<U8*>(&written));
                return written == 0xC0FFEEu;
            },
            5000))
            << std::hex << written;
        EXPECT_TRUE(console.Texts().contains(QStringLiteral("factorial hit")))
            << console.Texts().join(QLatin1Char('\n')).toStdString();
        Screenshot(c.ByAddress ? "callback_addr" : "callback_location");
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
        ClearBreakpoints();
    }
}

namespace {

// gdb's address of "break LOCATION" in a program.
U32 _GdbBreakAddr(const QString& elf, const QString& location)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                                QStringLiteral("break ") + location, elf});
    gdb.waitForFinished(60000);
    static const QRegularExpression re(QStringLiteral(R"(Breakpoint 1 at (0x[0-9a-f]+))"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(gdb.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
}

bool _Replace(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

// The program rebuilt after a comment line was put above factorial's recursive call (the relocation fixtures)
// and opened again under the same path during the session: the tracepoint and the breakpoint set on that
// call's line stay on its code, now one line down; the breakpoint is where gdb's "break maths.c:8" is in the
// rebuilt program, and the target stops there.
TEST_F(BreakpointsSession, RebuiltProgramKeepsTracepointsOnTheMovedLines)
{
    // Both programs name one maths.c, which the relocation tests of the window replace too: one at a time.
    QLockFile lock(QStringLiteral(TAVRIN_FIRMWARE_DIR "/reloc.lock"));
    lock.setStaleLockTime(0);
    ASSERT_TRUE(lock.lock());
    const QString sources = QStringLiteral(TAVRIN_BINARY_DIR "/tests/firmware/reloc/");
    const QString maths = QStringLiteral(TAVRIN_FIRMWARE_DIR "/reloc/maths.c");
    QDir().mkpath(QStringLiteral(TAVRIN_FIRMWARE_DIR "/reloc"));
    const QString elf = WorkDir().filePath(QStringLiteral("rebuilt.elf"));
    ASSERT_TRUE(_Replace(sources + QStringLiteral("v1/maths.c"), maths));
    ASSERT_TRUE(_Replace(QStringLiteral(TAVRIN_FIRMWARE_DIR "/reloc_v1.elf"), elf));
    const QString project = WorkDir().filePath(QStringLiteral("rebuilt.vdebug"));
    {
        QFile in(QStringLiteral(TAVRIN_DEMO_PROJECT));
        QFile out(project);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(
            QString::fromUtf8(in.readAll()).replace(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf"), elf).toUtf8());
    }
    ASSERT_TRUE(OpenProgram(project, elf.toStdString()) && StartDebugging());
    CBreakpointWindow* window = Window();
    ASSERT_TRUE(window);
    CSrcLoc line7;
    {
        QMutexLocker symbols(&SymModelLock);
        line7 = CSrcLoc::Parse(QStringLiteral("maths.c:7"), false);
    }
    ASSERT_TRUE(line7.IsValid());
    ACTION_Perform(153, QStringLiteral("TP_OP_START_TRACE"), QStringLiteral("maths.c:7"));
    window->SetSrcBreakpoint(line7, BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            return window->GetModel()->GetTracepoints().size() == 1 &&
                   window->GetBreakpointBySrcLoc(line7).State == BP_STATE_ON;
        },
        5000));
    const U64 before = window->GetModel()->GetTracepoints().first().Addr;

    // The rebuild, opened again.
    ASSERT_TRUE(_Replace(sources + QStringLiteral("v2/maths.c"), maths));
    ASSERT_TRUE(_Replace(QStringLiteral(TAVRIN_FIRMWARE_DIR "/reloc_v2.elf"), elf));
    Main->OpenDataFile(elf);
    CSrcLoc line8;
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            QMutexLocker symbols(&SymModelLock);
            line8 = CSrcLoc::Parse(QStringLiteral("maths.c:8"), false);
            return line8.IsValid() && window->GetBreakpointBySrcLoc(line8).Exists() && CDevice::Instance()->IsHalted();
        },
        30000));
    apptest::Wait(500);
    ASSERT_EQ(window->GetModel()->GetTracepoints().size(), 1);
    const TP tp = window->GetModel()->GetTracepoints().first();
    EXPECT_EQ(tp.Addr, before);
    {
        QMutexLocker symbols(&SymModelLock);
        EXPECT_EQ(ELFAPI_GetFirstSrcLocByAddr(U32(tp.Addr)).Line, 8u);
    }
    EXPECT_TRUE(BPREC_GetLocationText(tp).contains(QStringLiteral("maths.c:8")))
        << BPREC_GetLocationText(tp).toStdString() << " flags " << tp.Flags;
    const CBreakpoint bp = window->GetBreakpointBySrcLoc(line8);
    EXPECT_EQ(bp.State, BP_STATE_ON);
    EXPECT_FALSE(window->GetBreakpointBySrcLoc(line7).Exists());
    const U32 gdbLine8 = _GdbBreakAddr(elf, QStringLiteral("maths.c:8"));
    ASSERT_NE(gdbLine8, 0u);
    EXPECT_EQ(BPMODEL_GetSrcLineCodeAddrs(line8).value(0), gdbLine8);
    STOP stop;
    ASSERT_TRUE(Continue(&stop, QStringLiteral("g_counter")));
    EXPECT_EQ(stop.PC, gdbLine8);
    Screenshot("rebuilt");
    _Replace(sources + QStringLiteral("v1/maths.c"), maths);
}

namespace {

// Tells of the device's resets and of the halts after them.
class CResetWatch : public CDeviceEventListener
{
public:
    int Resets = 0;
    int HaltsAfter = 0;
    void OnDeviceResetDone(U32, RESET_MODES) override { ++Resets; }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { HaltsAfter += Resets > 0 ? 1 : 0; }
};

} // namespace

// The program rebuilt after g_level grew from 4 to 8 bytes (the grow fixtures) and opened again under the same
// path during the session: the data breakpoint set on it Automatic by Break.SetOnSymbol watches all 8 bytes now,
// and the target stops in main after the store of the last 4 bytes alone where gdb's watch on the rebuilt program
// does, with gdb's values before and after.
TEST_F(BreakpointsSession, DataBreakpointOnAVariableThatGrewWatchesAllOfIt)
{
    const std::string grown = TAVRIN_FIRMWARE_DIR "/grow_v2.elf";
    WATCH_STOP gdb;
    for (int attempt = 0; attempt < 3 && (gdb.New.isEmpty() || !gdb.PC); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(
                 grown, "break main\ncontinue\nwatch g_level\ncontinue\nprintf \"PC=%x\\n\", $pc\n")) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QLatin1String("Old value = ")))
                gdb.Old = line.mid(12);
            else if (line.startsWith(QLatin1String("New value = ")))
                gdb.New = line.mid(12);
            else if (line.startsWith(QLatin1String("PC=")))
                gdb.PC = line.mid(3).toUInt(nullptr, 16);
        }
    ASSERT_TRUE(!gdb.New.isEmpty() && gdb.PC) << "gdb's watchpoint did not stop";

    const QString elf = WorkDir().filePath(QStringLiteral("grow.elf"));
    ASSERT_TRUE(_Replace(QStringLiteral(TAVRIN_FIRMWARE_DIR "/grow_v1.elf"), elf));
    const QString project = WriteBoardProject(QStringLiteral("grow.vdebug"), elf.toStdString(), QString());
    ASSERT_FALSE(project.isEmpty());
    ASSERT_TRUE(OpenProgram(project, elf.toStdString()) && StartDebugging());
    CBreakpointWindow* window = Window();
    ASSERT_TRUE(window);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.SetOnSymbol (g_level)")), QString());
    const auto watched = [&] {
        const QList<CWatchpoint> wps = window->GetModel()->GetWatchpoints();
        return wps.size() == 1 ? wps[0] : CWatchpoint();
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return watched().AccessWidth == AW_WORD; }, 10000));

    // The rebuild, opened again: the program is downloaded and started afresh, up to main or to a stop of the
    // data breakpoint on the way.
    CDevice* device = CDevice::Instance();
    CResetWatch reset;
    reset.RegisterDeviceListener();
    ASSERT_TRUE(_Replace(QString::fromStdString(grown), elf));
    Main->OpenDataFile(elf);
    const bool restarted = apptest::WaitFor(
        [&] {
            return reset.HaltsAfter > 0 && device->IsHalted() && device->IsHaltReported() && GetDeviceEventCount() == 0;
        },
        30000);
    reset.UnregisterDeviceListener();
    ASSERT_TRUE(restarted) << "resets " << reset.Resets << ", halts after " << reset.HaltsAfter;
    const CWatchpoint wp = watched();
    EXPECT_EQ(wp.Symbol.toStdString(), "g_level");
    EXPECT_EQ(I64(wp.Addr), AddrOf("g_level"));
    EXPECT_EQ(wp.AccessWidth, int(AW_ANY));
    EXPECT_EQ(wp.NumBytes, 8u);
    CBreakpointsDataModel* model = window->GetModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->CellText(model->index(0, 0), BP_COL_EXTRAS).toStdString(), "Write, Automatic");
    // The user file keeps it Automatic, for the next program.
    EXPECT_EQ(model->GetRecordLines().join(QLatin1Char('|')).toStdString(), "DataBreakpoint=g_level, State=On");

    // The start-up code's clearing of the variables stops the target too (gdb's watch came after it).
    const auto inMain = [](U32 pc) {
        QMutexLocker lock(&SymModelLock);
        const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(pc, false);
        return f && ELFAPI_GetSymName(f) == QLatin1String("main");
    };
    QString why;
    for (int stops = 0; stops < 4 && (why.isEmpty() || !inMain(U32(device->GetPC()))); ++stops) {
        why.clear();
        Main->StatusMessageHook = [&why](const QString& text) {
            if (text.startsWith(QLatin1String("CPU halted: data breakpoint on g_level")))
                why = text;
        };
        ACTION_Perform(ID_DEBUG_CONTINUE);
        const bool stopped = apptest::WaitFor([&] { return !why.isEmpty() && device->IsHalted(); }, 30000);
        Main->StatusMessageHook = nullptr;
        ASSERT_TRUE(stopped) << "no stop at a store into g_level";
    }
    ASSERT_TRUE(inMain(U32(device->GetPC()))) << std::hex << device->GetPC();
    const WATCH_STOP ours = StatusStop(why, U32(device->GetPC()));
    EXPECT_EQ(ours.PC, gdb.PC);
    // The values in the windows' number format, whose digit groups gdb does not have.
    static const QRegularExpression groups(QStringLiteral("\\D"));
    EXPECT_EQ(QString(ours.Old).remove(groups), gdb.Old) << why.toStdString();
    EXPECT_EQ(QString(ours.New).remove(groups), gdb.New) << why.toStdString();
    Screenshot("grown_variable");
}
