// The call stack and local data windows of the real main window on the demo program in QEMU, against
// gdb-multiarch halted at the same place of its own QEMU: the rows' functions, source lines and return
// addresses equal gdb's bt, the locals and parameters of frames 0 and 2 gdb's info args and info locals.
// Screenshots go to build/screenshots/variables_*.png.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "model_check.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "expr/expression.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/treeview.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callgraphwindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/globalswindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/registersmodel.h"
#include "gui/variables/registerwindow.h"
#include "gui/variables/watchwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_STEP_OVER = 41,
    ID_WINDOW_ADD = 93,
    ID_SHOW_SOURCE = 141,
    ID_SHOW_CALL_GRAPH = 145,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

// One frame of gdb's bt: function, "file:line" and the frame's PC (0 for frame 0, which gdb prints
// without one).
struct GDB_FRAME
{
    QString Func;
    QString Where;
    U32 Addr = 0;
};

// What gdb shows at a halt: the frames and, by frame, the "name = value" lines of info args and locals and
// the registers of info registers.
struct GDB_HALT
{
    QList<GDB_FRAME> Frames;
    QMap<int, QStringList> Vars;
    QMap<int, QMap<QString, U64>> Regs;
    // By frame above 0: the address of the "bl" before gdb's pc there (gdb's pc of a caller is the return
    // address; the call stack's is the call instruction); 0 when the instruction there is no call.
    QMap<int, U64> CallInsts;
};

// Runs gdb on its own QEMU to the stop at addr in the loop pass counter (an interrupt may stop a run at the
// same breakpoint twice, so passes are told by the counter) and reads bt and the variables of the frames.
GDB_HALT GdbHalt(U32 addr, int counter, const QList<int>& frames, const std::string& elf = g_DemoElf,
                 const std::string& alsoIf = std::string())
{
    std::string cmds = "set backtrace past-main on\nset print pretty off\nset width 0\nbreak *" + std::to_string(addr) +
                       " if g_counter == " + std::to_string(counter) + (alsoIf.empty() ? "" : " && " + alsoIf) +
                       "\ncontinue\n";
    cmds += "bt\n";
    for (int f : frames)
        cmds += "frame " + std::to_string(f) + "\necho VARS " + std::to_string(f) +
                "\\n\ninfo args\ninfo locals\necho END\\n\necho REGS " + std::to_string(f) +
                "\\n\ninfo registers\nx/i $pc - 4\necho END\\n\n";
    GDB_HALT halt;
    static const QRegularExpression frameLine(
        QStringLiteral(R"(^#(\d+)\s+(?:(0x[0-9a-fA-F]+) in )?(\S+) \(.*?\)(?: at (\S+))?)"));
    int vars = -1;
    int regs = -1;
    for (int attempt = 0; attempt < 3 && halt.Frames.isEmpty(); ++attempt) {
        halt = GDB_HALT();
        for (const std::string& raw : devtest::RunGdbOnQemu(elf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("VARS "))) {
                vars = line.mid(5).toInt();
                continue;
            }
            if (line.startsWith(QStringLiteral("REGS "))) {
                regs = line.mid(5).toInt();
                continue;
            }
            if (line == QLatin1String("END")) {
                vars = regs = -1;
                continue;
            }
            if (regs >= 0 && line.startsWith(QStringLiteral("0x"))) {
                // "0x4ce <factorial+14>:\tbl\t0x4c0 <factorial>"
                const QString inst = line.section(QLatin1Char(':'), 1).trimmed();
                if (inst.startsWith(QStringLiteral("bl")))
                    halt.CallInsts[regs] = line.section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16);
                continue;
            }
            if (regs >= 0) {
                // "r4             0x20000fe8          536874984"
                const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                bool ok = false;
                const U64 value = cells.value(1).toULongLong(&ok, 16);
                if (cells.size() >= 2 && ok)
                    halt.Regs[regs].insert(cells[0], value);
                continue;
            }
            if (vars >= 0) {
                if (line.contains(QStringLiteral(" = ")))
                    halt.Vars[vars].append(line);
                continue;
            }
            const QRegularExpressionMatch m = frameLine.match(line);
            if (m.hasMatch() && m.captured(1).toInt() == halt.Frames.size()) {
                GDB_FRAME f;
                f.Func = m.captured(3);
                f.Where = QFileInfo(m.captured(4)).fileName();
                f.Addr = U32(m.captured(2).toUInt(nullptr, 16));
                halt.Frames.append(f);
            } else if (line.startsWith(QStringLiteral("#")) && line.contains(QStringLiteral("<signal handler"))) {
                GDB_FRAME f;
                f.Func = QStringLiteral("<signal handler called>");
                halt.Frames.append(f);
            }
        }
    }
    return halt;
}

// A function's name as the call stack shows it: gdb's qualified C++ name without its classes and namespaces.
QString UnqualifiedName(const QString& name)
{
    int depth = 0, start = 0;
    for (int i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == QLatin1Char('<'))
            ++depth;
        else if (name[i] == QLatin1Char('>'))
            --depth;
        else if (depth == 0 && name[i] == QLatin1Char(':') && name[i + 1] == QLatin1Char(':'))
            start = i + 2;
    }
    return name.mid(start);
}

// "maths.c:6" of a source text that may carry a column.
QString FileLine(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return parts.size() >= 2 ? parts[0] + QLatin1Char(':') + parts[1] : text;
}

class VariablesSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    static void Screenshot(const char* name)
    {
        SaveScreenshot(Main, QStringLiteral("variables_") + QLatin1String(name));
    }
    // The source window shows the selected caller's call site (gdb's "file:line"): the line is highlighted
    // as a call site and its side bar row carries the call-site arrow, not the PC arrow.
    static void ExpectCallSiteMarked(const QString& where)
    {
        auto* source = ShowWindow<CSourceWindow>();
        ASSERT_TRUE(source);
        const QString file = where.section(QLatin1Char(':'), 0, 0);
        const int line = where.section(QLatin1Char(':'), 1).toInt();
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return source->GetActiveFile() && QFileInfo(source->GetActiveFile()->Path).fileName() == file; },
            5000))
            << where.toStdString();
        CSourceEditor* editor = source->GetEditor();
        // A file the program has not halted in before is read first: its marks come once its text is shown.
        const auto marked = [&] {
            const QColor mark = editor->GetLineHighlight(line);
            return mark == GUI_GetColor(COLOR_CALL_SITE_ACTIVE) || mark == GUI_GetColor(COLOR_CALL_SITE_INACTIVE);
        };
        EXPECT_TRUE(apptest::WaitFor(marked, 5000)) << where.toStdString();
        int visible = -1;
        for (int i = 0; i <= editor->GetVisibleRowCount(); ++i) {
            const CSourceEditor::ROW r = editor->GetRow(editor->GetFirstVisibleRow() + i);
            if (r.Kind == CSourceEditor::ROW_KIND_SOURCE && r.Line + 1 == line)
                visible = i;
        }
        ASSERT_GE(visible, 0) << "the call site's line is not in view: " << where.toStdString();
        EXPECT_EQ(source->GetSideBar()->GetSecondIcon(visible), int(SIDEBAR_ICON_CALL_SITE)) << where.toStdString();
    }

    // Shows the dock of a window of the main window.
    template <class T>
    static T* ShowWindow()
    {
        T* window = Main->findChild<T*>();
        if (window)
            if (auto* dock = qobject_cast<QDockWidget*>(window->parentWidget()))
                dock->show();
        return window;
    }
    // Opens the demo project: the address of a source line or symbol given as text, 0 when the program did not
    // load or has no such text.
    static I64 OpenDemoAt(const QString& text)
    {
        Main->OpenProject(DemoProject());
        if (!apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000))
            return 0;
        return ELFAPI_GetAddrOfText(text);
    }
    // Opens the demo, starts it (halted at main) and runs on to a stop at addr in the loop pass counter (all
    // ones: the first stop there).
    static bool RunToHit(U32 addr, U32 counter, const QString& project = DemoProject(),
                         const std::string& elf = g_DemoElf)
    {
        CDevice* device = CDevice::Instance();
        if (!OpenProgram(project, elf) || !StartDebugging())
            return false;
        device->SetBreakpointAsync(addr, BP_STATE_ON, BP_TYPE_ANY);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        apptest::Wait(100);
        const U32 counterAddr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
        for (int i = 0; i < 40; ++i) {
            const int before = halts.Count;
            ACTION_Perform(ID_DEBUG_CONTINUE);
            if (!apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000)) {
                ADD_FAILURE() << "no halt " << i << ", PC 0x" << std::hex << device->GetPC();
                return false;
            }
            if (device->GetPC() != addr) {
                ADD_FAILURE() << "halt " << i << " at 0x" << std::hex << device->GetPC();
                return false;
            }
            U32 value = 0;
            CDeviceDataManager::Instance()->ReadTargetMem(counterAddr, 4, reinterpret_cast<U8*>(&value));
            if (value == counter || counter == ~0u)
                return true;
            if (value > counter)
                break;
        }
        ADD_FAILURE() << "no stop in loop pass " << counter;
        return false;
    }
    // The call stack rows (function, file:line, return address) against gdb's bt, up to where gdb's
    // frames outrun the program's frame information; the rows shown.
    static QStringList ExpectRowsEqualGdb(CCallStackDataModel* model, const GDB_HALT& gdb)
    {
        CCallStack* stack = CCallStack::Instance();
        QStringList ours, theirs;
        for (int i = 0; i < stack->GetNumFrames(); ++i) {
            const QString func = model->CellText(i, CALLSTACK_COL_FUNCTION).section(QLatin1Char(' '), 0, 0);
            QString row = func + QLatin1Char(' ') + FileLine(model->CellText(i, CALLSTACK_COL_SOURCE));
            // A caller's address is the return address its callee's row shows after its location ("LR: ");
            // gdb prints none for the caller of an inlined call (the same frame's code).
            if (i > 0 && (i >= gdb.Frames.size() || gdb.Frames[i].Addr != 0))
                row +=
                    QLatin1Char(' ') + model->CellText(i - 1, CALLSTACK_COL_RETADDR).section(QStringLiteral(": "), -1);
            ours.append(row);
        }
        for (int i = 0; i < gdb.Frames.size(); ++i) {
            // The call stack names functions without their class or namespace ("update" for gdb's
            // "drive::Pid::update").
            QString row = UnqualifiedName(gdb.Frames[i].Func) + QLatin1Char(' ') + gdb.Frames[i].Where;
            if (i > 0 && gdb.Frames[i].Addr != 0)
                row += QLatin1Char(' ') + TextUtil::FormatHex(gdb.Frames[i].Addr, 8, false, true);
            theirs.append(row);
        }
        // gdb goes on past the reset handler where the program has no frame information; the rows up to
        // main and its caller are compared.
        const int n = std::min<int>(ours.size(), theirs.size());
        EXPECT_GE(ours.size(), 3) << stack->GetStopText().toStdString();
        EXPECT_EQ(ours.mid(0, n).join(QLatin1Char('\n')).toStdString(),
                  theirs.mid(0, n).join(QLatin1Char('\n')).toStdString())
            << stack->GetStopText().toStdString();
        EXPECT_TRUE(model->CellText(stack->GetNumFrames(), 0).startsWith(QStringLiteral("Top of stack")));
        return ours;
    }
    // The registers window with a caller's frame selected shows that frame's registers as gdb's "frame N" does:
    // the ones the unwinder recovered (PC and SP at least) equal gdb's, but for the PC, which is the call
    // instruction before gdb's return address; the others show no value.
    static void ExpectFrameRegistersEqualGdb(QMap<QString, U64> gdb, U64 callInst)
    {
        ASSERT_NE(callInst, 0u) << "gdb shows no call before the frame's return address";
        gdb[QStringLiteral("pc")] = callInst;
        auto* w = qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0));
        ASSERT_TRUE(w);
        ASSERT_FALSE(gdb.isEmpty()) << "gdb gave no registers for the frame";
        // A window reads only while it shows.
        w->GetDock()->show();
        w->GetDock()->raise();
        w->ExpandFirstRows();
        CRegistersDataModel* m = w->GetRegModel();
        auto value = [m](const char* name, bool* known) {
            return m->GetRegValue(m->GetVantleRegIdx(QString::fromLatin1(name)), known);
        };
        bool known = false;
        EXPECT_TRUE(apptest::WaitFor(
            [&] {
                w->GetView()->viewport()->update();
                return value("pc", &known) == gdb.value(QStringLiteral("pc")) && known;
            },
            5000))
            << "pc 0x" << std::hex << value("pc", &known) << " gdb 0x" << gdb.value(QStringLiteral("pc"));
        int compared = 0;
        for (const char* name :
             {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"}) {
            const U64 shown = value(name, &known);
            if (!known)
                continue;
            ++compared;
            EXPECT_EQ(shown, gdb.value(QString::fromLatin1(name))) << name;
        }
        // What a caller keeps across the call: the unwinder recovers these from the saved registers.
        for (const char* name : {"r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "sp", "pc"}) {
            value(name, &known);
            EXPECT_TRUE(known) << name << " of the frame";
        }
        EXPECT_GE(compared, 10);
    }
    // Once the rows' reads are answered, every scalar gdb's info args and info locals show is listed with the
    // value gdb shows (allListed: each variable gdb shows a value of is listed; one gdb shows as optimized out
    // shows no value where it is listed).
    static void ExpectLocalsEqualGdb(CLocalsWindow* locals, const QStringList& gdbVars, bool allListed = false)
    {
        // The values come from reads answered after the rows were listed.
        apptest::WaitFor(
            [&] {
                for (int row = 0; row < locals->GetModel()->NumSymbols(); ++row)
                    if (locals->GetModel()->index(row, 0).data(ROLE_UPDATE_STATE).toInt() != 1)
                        return false;
                return true;
            },
            5000);
        QStringList shown, valueless;
        for (int row = 0; row < locals->GetModel()->NumSymbols(); ++row) {
            const CSymbol* s = locals->GetModel()->GetTopSymbol(row);
            QString value = locals->GetModel()->CellText(*s, SYM_COL_VALUE);
            // Decimal digits in groups ("1 000") as gdb writes them.
            QString plain = value;
            plain.remove(TextUtil::GetDecBlockSeparator());
            bool number = false;
            plain.toLongLong(&number);
            if (number)
                value = plain;
            if (!value.isEmpty() && !s->IsArray())
                shown.append(s->GetName() + QStringLiteral(" = ") + value);
            else if (value.isEmpty())
                valueless.append(s->GetName());
        }
        // gdb lists a name once per block around the PC that declares it: one with a value stands.
        const QLatin1String optimizedOut("<optimized out>");
        QStringList withValue;
        for (const QString& line : gdbVars)
            if (line.section(QStringLiteral(" = "), 1) != optimizedOut)
                withValue.append(line.section(QStringLiteral(" = "), 0, 0));
        // Every scalar gdb shows, with the value gdb shows.
        for (const QString& line : gdbVars) {
            const QString name = line.section(QStringLiteral(" = "), 0, 0);
            const QString value = line.section(QStringLiteral(" = "), 1);
            if (allListed && value == optimizedOut) {
                if (withValue.contains(name))
                    continue;
                EXPECT_TRUE(locals->FindSymbol(name) < 0 || valueless.contains(name))
                    << line.toStdString() << "\nshown:\n"
                    << shown.join(QLatin1Char('\n')).toStdString();
                continue;
            }
            if (allListed) {
                EXPECT_GE(locals->FindSymbol(name), 0) << line.toStdString() << " is not listed";
            }
            // Aggregates, pointers and gdb's own marks ("<synthetic pointer>") are not compared.
            if (value.startsWith(QLatin1Char('{')) || value.startsWith(QStringLiteral("0x")) ||
                value.startsWith(QLatin1Char('<')) || locals->FindSymbol(name) < 0)
                continue;
            EXPECT_TRUE(shown.contains(name + QStringLiteral(" = ") + value.section(QLatin1Char(' '), 0, 0)))
                << line.toStdString() << "\nshown:\n"
                << shown.join(QLatin1Char('\n')).toStdString();
        }
    }
    // Clicks the first cell of a model row as a user does; the point clicked (in the viewport).
    static QPoint ClickRow(CModelViewWindow* w, const QModelIndex& source, Qt::MouseButton button = Qt::LeftButton)
    {
        return apptest::ClickRow(w, source, button);
    }
    // The name of a top-level row (the edit row: the row count).
    static QPoint ClickRow(CSymbolsWindow* w, int row, Qt::MouseButton button = Qt::LeftButton)
    {
        return ClickRow(w, w->GetModel()->index(row, SYM_COL_NAME), button);
    }
    // Keys as the user gives them: to the main window, which hands them to the focused widget.
    static void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(Main->windowHandle(), key, mods);
    }
    static void Type(const char* text)
    {
        for (; *text; ++text)
            QTest::keyClick(Main->windowHandle(), *text);
    }
    // Selects a frame as a user does: its row of the call stack clicked, then Return.
    static void ActivateFrame(CCallStackWindow* w, int frame)
    {
        Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
        ClickRow(w, w->GetModel()->index(frame, 0));
        Press(Qt::Key_Return);
        ASSERT_TRUE(apptest::WaitFor([&] { return CCallStack::Instance()->GetSelectedFrameIndex() == frame; }, 5000))
            << "frame " << frame << " not selected";
    }
    // The demo project with another program of the test firmware, written into dir; empty when it could not be.
    static QString ProjectOf(const char* program, const QTemporaryDir& dir)
    {
        QFile in(QStringLiteral(TAVRIN_DEMO_PROJECT));
        if (!dir.isValid() || !in.open(QIODevice::ReadOnly))
            return QString();
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QStringLiteral("/demo.elf"), QLatin1Char('/') + QLatin1String(program));
        const QString project = dir.filePath(QLatin1String(program) + QStringLiteral(".vdebug"));
        QFile out(project);
        return out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) > 0 ? project : QString();
    }
    // The unwinding after the last halt has ended.
    static bool Unwound(U32 pc)
    {
        CCallStack* stack = CCallStack::Instance();
        return !stack->IsUnwinding() && stack->GetNumFrames() > 0 && stack->GetFrameRecord(0).GetPC() == I64(pc);
    }
};

// A table of halts: the address (a symbol's first instruction after its prologue, or a source line), the
// hit count, the frames whose variables are compared.
struct HALT_CASE
{
    const char* Name;
    const char* Where; // a source location or symbol text the symbol layer resolves
    U32 Counter;       // the loop pass (g_counter)
    QList<int> VarFrames;
};

TEST_F(VariablesSession, CallStackRowsAndLocalsEqualGdbAtNestedHalts)
{
    const HALT_CASE cases[] = {
        {"factorial_recursion", "maths.c:6", 2, {0, 2}},
        {"demo_step", "main.c:72", 1, {0}},
    };
    for (const HALT_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        const I64 addr = OpenDemoAt(QString::fromLatin1(c.Where));
        ASSERT_GT(addr, 0) << c.Where;
        const GDB_HALT gdb = GdbHalt(U32(addr), int(c.Counter), c.VarFrames);
        ASSERT_GE(gdb.Frames.size(), 3) << "gdb gave no backtrace";

        auto* stackWindow = ShowWindow<CCallStackWindow>();
        auto* locals = ShowWindow<CLocalsWindow>();
        ASSERT_TRUE(stackWindow && locals);
        // The models stay consistent through the halt, the unwinding and the frame changes below.
        modelcheck::CModelCheck check({stackWindow->GetModel(), locals->GetModel()});
        ASSERT_TRUE(RunToHit(U32(addr), c.Counter));
        ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
        apptest::Wait(100);

        CCallStack* stack = CCallStack::Instance();
        CCallStackDataModel* model = stackWindow->GetModel();
        const QStringList ours = ExpectRowsEqualGdb(model, gdb);
        // The frame register table's columns bound the depth.
        Core::InitFrameRegTable(3, FrameRegs::Count());
        stack->BeginUnwind();
        stack->UnwindNextFrame();
        EXPECT_TRUE(apptest::WaitFor([stack] { return !stack->IsUnwinding(); }, 10000));
        EXPECT_EQ(stack->GetNumFrames(), 3);
        EXPECT_EQ(stack->GetStopText(), QStringLiteral("Top of stack - depth limit reached"));
        Core::InitFrameRegTable(50, FrameRegs::Count());
        stack->BeginUnwind();
        stack->UnwindNextFrame();
        EXPECT_TRUE(apptest::WaitFor([stack] { return !stack->IsUnwinding(); }, 10000));
        EXPECT_EQ(stack->GetNumFrames(), int(ours.size()));

        for (int frame : c.VarFrames) {
            SCOPED_TRACE(frame);
            if (frame != 0) {
                // Enter on the frame's row, as a user selects a frame.
                stackWindow->GetView()->setCurrentIndex(stackWindow->MapFromSource(model->index(frame, 0)));
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
                QApplication::sendEvent(stackWindow->GetView(), &enter);
                ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == frame; }, 5000));
                apptest::Wait(100);
                ExpectCallSiteMarked(gdb.Frames[frame].Where);
            }
            ExpectLocalsEqualGdb(locals, gdb.Vars.value(frame));
            EXPECT_EQ(locals->windowTitle(), frame == 0 ? QStringLiteral("Local Data")
                                                        : QStringLiteral("Local Data @ ") + gdb.Frames[frame].Func);
            if (frame != 0)
                ExpectFrameRegistersEqualGdb(gdb.Regs.value(frame), gdb.CallInsts.value(frame));
        }
        // A click on the stop row below the frames leaves the current row on the frame shown.
        const int shown = stack->GetSelectedFrameIndex();
        stackWindow->GetView()->setCurrentIndex(
            stackWindow->MapFromSource(model->index(stack->GetNumFrames(), CALLSTACK_COL_SOURCE)));
        EXPECT_EQ(stackWindow->MapToSource(stackWindow->GetView()->currentIndex()).row(), shown);
        if (shown != 0) {
            // The instruction chosen in the trace (row 0: the PC) selects the frame of its function.
            emit stackWindow->BacktraceSelected(-1);
            emit stackWindow->BacktraceSelected(0);
            EXPECT_TRUE(apptest::WaitFor(
                [&] { return stack->GetSelectedFrameIndex() == 0 && locals->GetShownFrame() == 0; }, 5000));
            emit stackWindow->BacktraceSelected(-1);
        }
        // Room for the rows in the picture.
        auto* stackDock = qobject_cast<QDockWidget*>(stackWindow->parentWidget());
        auto* localsDock = qobject_cast<QDockWidget*>(locals->parentWidget());
        if (stackDock && localsDock) {
            Main->resizeDocks({stackDock, localsDock}, {800, 800}, Qt::Horizontal);
            Main->resizeDocks({stackDock, localsDock}, {260, 260}, Qt::Vertical);
        }
        Screenshot(c.Name);
        EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
    }
}

// A source step within one function keeps the local data rows (no reset, no rows removed or inserted, an
// expanded array stays expanded) and refreshes their values to what gdb shows at the same halt; a step into
// another function lists that function's locals.
TEST_F(VariablesSession, StepWithinAFunctionKeepsTheLocalsRowsAndRefreshesTheirValues)
{
    const I64 addr = OpenDemoAt(QStringLiteral("main.c:72"));
    ASSERT_GT(addr, 0);
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(locals);
    ASSERT_TRUE(RunToHit(U32(addr), 1));
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return Unwound(U32(addr)) && locals->FindSymbol(QStringLiteral("local_table")) >= 0; }, 20000));
    CSymbolsDataModel* model = locals->GetModel();
    const QPersistentModelIndex table =
        locals->MapFromSource(model->index(locals->FindSymbol(QStringLiteral("local_table")), 0));
    locals->ExpandItem(table);
    ASSERT_TRUE(apptest::WaitFor([&] { return model->rowCount(locals->MapToSource(table)) == 4; }, 5000));

    int resets = 0, removed = 0, inserted = 0;
    // The model outlives the test: the counting ends with these counters.
    const QObject counting;
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &counting, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &counting, [&] { ++removed; });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, &counting, [&] { ++inserted; });
    CDevice* device = CDevice::Instance();
    const auto step = [&](int id) {
        const U32 before = device->GetPC();
        ACTION_Perform(id);
        return apptest::WaitFor(
            [&] {
                return device->IsHalted() && !device->IsSrcStepInProgress() && device->GetPC() != before &&
                       Unwound(device->GetPC());
            },
            30000);
    };
    ASSERT_TRUE(step(ID_DEBUG_STEP_OVER));
    const U32 pc = device->GetPC();
    ASSERT_EQ(ELFAPI_GetFuncByAddr(pc, false), ELFAPI_GetFuncByAddr(U32(addr), false)) << std::hex << pc;
    apptest::Wait(100);
    EXPECT_EQ(resets + removed + inserted, 0)
        << resets << " resets, " << removed << " removals, " << inserted << " insertions";
    EXPECT_TRUE(locals->GetView()->isExpanded(table));

    const GDB_HALT gdb = GdbHalt(pc, 1, {0});
    ASSERT_FALSE(gdb.Vars.value(0).isEmpty()) << "gdb gave no locals";
    ExpectLocalsEqualGdb(locals, gdb.Vars.value(0));
    // The expanded array's elements: gdb prints "local_table = {1, 2, 3, 5}".
    QString gdbTable;
    for (const QString& line : gdb.Vars.value(0))
        if (line.startsWith(QStringLiteral("local_table = ")))
            gdbTable = line.section(QStringLiteral(" = "), 1);
    QStringList elements;
    const QModelIndex tableRow = locals->MapToSource(table);
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            elements.clear();
            for (int i = 0; i < model->rowCount(tableRow); ++i) {
                locals->GetView()->viewport()->repaint();
                const CSymbol* e = model->GetSymbol(model->index(i, 0, tableRow));
                elements.append(e ? model->CellText(*e, SYM_COL_VALUE) : QString());
            }
            return QStringLiteral("{") + elements.join(QStringLiteral(", ")) + QLatin1Char('}') == gdbTable;
        },
        5000))
        << elements.join(QLatin1Char(' ')).toStdString() << " gdb " << gdbTable.toStdString();

    // Into another function: its own locals.
    ASSERT_TRUE(step(ID_DEBUG_STEP_INTO));
    EXPECT_GE(resets, 1);
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            return locals->FindSymbol(QStringLiteral("n")) >= 0 && locals->FindSymbol(QStringLiteral("result")) < 0;
        },
        5000));
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Switching auto mode on and off lists the function's locals anew (with some globals, when on): each time every
// row of the new list is read at this halt, the locals showing the values they showed before. (Rows named like a
// row of the list before took its "answered" state and were never read: they showed no values until the next
// halt.)
TEST_F(VariablesSession, AutoModeOnAndOffShowsTheLocalsValuesAtOnce)
{
    const I64 addr = OpenDemoAt(QStringLiteral("main.c:72"));
    ASSERT_GT(addr, 0);
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(locals);
    ASSERT_TRUE(RunToHit(U32(addr), 1));
    CSymbolsDataModel* model = locals->GetModel();
    // "name = value" per row, "(unanswered)" for a row whose read is not answered.
    const auto rows = [&] {
        QStringList texts;
        for (int row = 0; row < model->NumSymbols(); ++row) {
            const QString name = model->index(row, SYM_COL_NAME).data().toString();
            texts.append(model->index(row, 0).data(ROLE_UPDATE_STATE).toInt() == 1
                             ? name + QStringLiteral(" = ") + model->index(row, SYM_COL_VALUE).data().toString()
                             : name + QStringLiteral(" (unanswered)"));
        }
        return texts;
    };
    const auto answered = [&] { return !rows().join(QLatin1Char('|')).contains(QStringLiteral("(unanswered)")); };
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return Unwound(U32(addr)) && locals->FindSymbol(QStringLiteral("result")) >= 0 && answered(); }, 20000));
    const QStringList before = rows();
    // A scalar's value text is never empty once read.
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const QString& row) {
        return row.startsWith(QStringLiteral("result = ")) && row.size() > 9;
    })) << before.join(QLatin1Char('|')).toStdString();
    const int locals0 = model->NumSymbols();
    ASSERT_FALSE(locals->actionSymAutoMode->isChecked());

    // On: the locals first, any globals after them. Off: the locals alone.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "auto mode on" : "auto mode off");
        locals->actionSymAutoMode->trigger();
        ASSERT_EQ(locals->actionSymAutoMode->isChecked(), on);
        EXPECT_TRUE(apptest::WaitFor(answered, 5000)) << rows().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(rows().mid(0, locals0).join(QLatin1Char('|')).toStdString(),
                  before.join(QLatin1Char('|')).toStdString());
    }
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Told of a write by the user once the windows have heard of it (it registers after them).
class CWriteWatch : public CDeviceEventListener
{
public:
    int Count = 0;
    void OnDeviceWriteAccess(bool) override { ++Count; }
};

// A variable or register the user writes while halted reloads frame 0 and has the values read again; the frames
// found stay, with no new unwinding (only a PC write, which reports a halt, unwinds again).
TEST_F(VariablesSession, AWriteWhileHaltedKeepsTheFramesFound)
{
    const I64 addr = OpenDemoAt(QStringLiteral("maths.c:6"));
    ASSERT_GT(addr, 0);
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    ASSERT_TRUE(stackWindow);
    ASSERT_TRUE(RunToHit(U32(addr), 2));
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
    CCallStack* stack = CCallStack::Instance();
    const int frames = stack->GetNumFrames();
    ASSERT_GE(frames, 3);
    QSignalSpy unwound(stack, &CCallStack::UnwindComplete);
    CWriteWatch writes;
    writes.RegisterDeviceListener();
    const QString counter =
        QStringLiteral("0x") + QString::number(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")), 16);
    const struct
    {
        const char* What;
        int Id;
        QStringList Args;
    } cases[] = {
        {"memory", apptest::ID_TARGET_WRITE_U32, {counter, QStringLiteral("2")}},
        {"register r12", apptest::ID_TARGET_SET_REG, {QStringLiteral("12"), QStringLiteral("0x1234")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const int before = writes.Count;
        const apptest::COMMAND_ANSWER answer = apptest::RunCommand(c.Id, c.Args);
        EXPECT_TRUE(answer.Text.isEmpty()) << answer.Text.toStdString();
        ASSERT_TRUE(apptest::WaitFor([&] { return writes.Count > before; }, 5000));
        EXPECT_FALSE(stack->IsUnwinding());
        EXPECT_EQ(stack->GetNumFrames(), frames);
        EXPECT_EQ(stack->GetFrameRecord(0).GetPC(), addr);
    }
    EXPECT_EQ(unwound.count(), 0);
    writes.UnregisterDeviceListener();
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Calls a function at each paint of a widget, before the widget paints.
class CPaintWatch : public QObject
{
public:
    CPaintWatch(QWidget* widget, std::function<void()> onPaint)
        : m_OnPaint(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_OnPaint();
        return false;
    }

private:
    std::function<void()> m_OnPaint;
};

// Told once every other listener has heard of a step's halt (it registers last).
class CStepWatch : public CDeviceEventListener
{
public:
    bool Stepped = false;
    void OnDeviceStepped(U32) override { Stepped = true; }
};

// The first paint of the local data window after a step, once the stack is unwound, already shows the values at
// the new PC: the window asks before the repaint the halt causes and the unwinder's reads answer it. Asking after
// that paint would show the rows unanswered for one more repaint. A paint while the stack is still being unwound
// (a deep stack, a loaded machine) shows no values at all: the rows are still the frame of the halt before, whose
// values painted as current ones were seen under load. The registers window's first paint after the halt reaches
// the listeners shows every core register with xPSR as the device has them: the halt's register read holds its
// group, no read job and second paint follow. That paint comes ahead of the local data's: the registers need no
// target read.
TEST_F(VariablesSession, FirstPaintAfterAStepShowsTheNewLocalsAndRegisters)
{
    const I64 addr = OpenDemoAt(QStringLiteral("maths.c:6"));
    ASSERT_GT(addr, 0);
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(locals);
    auto* registers = qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0));
    ASSERT_TRUE(registers);
    registers->GetDock()->show();
    ASSERT_TRUE(RunToHit(U32(addr), ~0u));
    CDevice::Instance()->ClearBreakpointAsync(U32(addr));
    registers->ExpandFirstRows();
    ASSERT_TRUE(
        apptest::WaitFor([&] { return Unwound(U32(addr)) && locals->FindSymbol(QStringLiteral("n")) >= 0; }, 20000));

    CSymbolsDataModel* model = locals->GetModel();
    CRegistersDataModel* regs = registers->GetRegModel();
    const char* const coreRegs[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                    "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
    // What a window shows: the local rows' values and the core registers (all ones when not known).
    const QString unanswered = QStringLiteral("(unanswered)");
    const auto shownLocals = [&] {
        QStringList values;
        for (int row = 0; row < model->NumSymbols(); ++row)
            values.append(model->index(row, 0).data(ROLE_UPDATE_STATE).toInt() == 1
                              ? model->index(row, SYM_COL_VALUE).data().toString()
                              : unanswered);
        return values;
    };
    // The values a paint shows whatever their rows' state.
    const auto paintedValues = [&] {
        QStringList values;
        for (int row = 0; row < model->NumSymbols(); ++row)
            if (const QString v = model->index(row, SYM_COL_VALUE).data().toString(); !v.isEmpty())
                values.append(model->index(row, SYM_COL_NAME).data().toString() + QStringLiteral(" = ") + v);
        return values;
    };
    const auto shownRegs = [&] {
        QList<U64> values;
        for (const char* name : coreRegs) {
            bool known = false;
            const U64 v = regs->GetRegValue(regs->GetVantleRegIdx(QString::fromLatin1(name)), &known);
            values.append(known ? v : ~U64(0));
        }
        return values;
    };
    CStepWatch stepped;
    stepped.RegisterDeviceListener();
    CStepWatch haltReached; // ahead of every window
    haltReached.RegisterDeviceListenerAhead();
    int paints = 0, localsPaintNo = -1, regsPaintNo = -1; // the order of the first paints
    std::optional<QStringList> firstLocals;
    QStringList shownWhileUnwinding;
    std::optional<QList<U64>> firstRegs;
    CCallStack* stack = CCallStack::Instance();
    CPaintWatch localsPaint(locals->GetView()->viewport(), [&] {
        if (!stepped.Stepped || firstLocals)
            return;
        if (stack->IsUnwinding())
            shownWhileUnwinding += paintedValues();
        else {
            firstLocals = shownLocals();
            localsPaintNo = ++paints;
        }
    });
    CPaintWatch regsPaint(registers->GetView()->viewport(), [&] {
        if (haltReached.Stepped && !firstRegs) {
            firstRegs = shownRegs();
            regsPaintNo = ++paints;
        }
    });
    CDevice* device = CDevice::Instance();
    // Back up through the recursion: each step halts in factorial again, with other values.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const U32 before = device->GetPC();
        stepped.Stepped = false;
        haltReached.Stepped = false;
        firstLocals.reset();
        shownWhileUnwinding.clear();
        firstRegs.reset();
        ACTION_Perform(ID_DEBUG_STEP_INTO);
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return stepped.Stepped && device->GetPC() != before && firstLocals && firstRegs; }, 20000));
        // Settled: every answer in.
        apptest::Wait(300);
        ASSERT_TRUE(Unwound(device->GetPC()));
        const QStringList settledLocals = shownLocals();
        ASSERT_FALSE(settledLocals.isEmpty());
        EXPECT_FALSE(settledLocals.contains(unanswered));
        EXPECT_TRUE(shownWhileUnwinding.isEmpty()) << shownWhileUnwinding.join(QLatin1Char(' ')).toStdString();
        EXPECT_LT(regsPaintNo, localsPaintNo) << "the registers are painted after the local data";
        EXPECT_EQ(firstLocals->join(QLatin1Char('|')).toStdString(),
                  settledLocals.join(QLatin1Char('|')).toStdString());
        const QList<U64> settledRegs = shownRegs();
        EXPECT_EQ(settledRegs[15], device->GetPC());
        for (int r = 0; r < settledRegs.size(); ++r) {
            U64 live = 0;
            ASSERT_EQ(device->ReadReg(U32(regs->GetVantleRegIdx(QString::fromLatin1(coreRegs[r]))), 0, &live), 0);
            EXPECT_EQ(settledRegs[r], live) << coreRegs[r];
            EXPECT_EQ(firstRegs->at(r), live) << coreRegs[r] << " at the first paint";
        }
    }
    stepped.UnregisterDeviceListener();
    haltReached.UnregisterDeviceListener();
    // An unwinding that spans event-loop turns, held after its start: until it ends, the rows show no values.
    const QStringList shown = paintedValues();
    ASSERT_FALSE(shown.isEmpty());
    stack->BeginUnwind();
    ASSERT_TRUE(stack->IsUnwinding());
    EXPECT_EQ(paintedValues().join(QLatin1Char(' ')).toStdString(), "");
    while (stack->IsUnwinding())
        stack->UnwindNextFrame();
    EXPECT_TRUE(apptest::WaitFor([&] { return paintedValues() == shown; }, 5000))
        << paintedValues().join(QLatin1Char(' ')).toStdString();
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Steps that leave one function for another list the other function's locals. Once the stack is unwound, their
// first paint shows the new frame's values in columns already fitted to them: no column is resized when the
// answers are in. (Asked after that paint, the answers widened the value column, and the rows, the header and the
// scroll bar were painted a second time at each such step.)
TEST_F(VariablesSession, AStepIntoAnotherFunctionShowsItsLocalsFittedToTheirValuesAtOnce)
{
    const I64 addr = OpenDemoAt(QStringLiteral("maths.c:6"));
    ASSERT_GT(addr, 0);
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(locals);
    ASSERT_TRUE(RunToHit(U32(addr), ~0u));
    CDevice* device = CDevice::Instance();
    device->ClearBreakpointAsync(U32(addr));
    // As at a first start, without saved column widths: the rows' texts widen the columns.
    locals->FitColumnsAgain();
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)) && !locals->IsEmpty(); }, 20000));
    apptest::Wait(200);
    CCallStack* stack = CCallStack::Instance();
    CSymbolsDataModel* model = locals->GetModel();
    QHeaderView* header = locals->GetHeader();
    const auto values = [&] {
        QStringList texts;
        for (int row = 0; row < model->NumSymbols(); ++row)
            texts.append(model->index(row, 0).data(ROLE_UPDATE_STATE).toInt() == 1
                             ? model->index(row, SYM_COL_VALUE).data().toString()
                             : QStringLiteral("(unanswered)"));
        return texts;
    };
    const auto widths = [&] {
        QList<int> sizes;
        for (int section = 0; section < header->count(); ++section)
            sizes.append(header->sectionSize(section));
        return sizes;
    };
    CStepWatch stepped;
    stepped.RegisterDeviceListener();
    // The first paint of the new rows (paints while the stack is still being unwound show no values), and the
    // columns resized after it.
    std::optional<QStringList> firstValues;
    std::optional<QList<int>> firstWidths;
    QStringList resizedAfter;
    CPaintWatch rowsWatch(locals->GetView()->viewport(), [&] {
        if (stepped.Stepped && !stack->IsUnwinding() && !firstValues) {
            firstValues = values();
            firstWidths = widths();
        }
    });
    const QObject counting;
    QObject::connect(header, &QHeaderView::sectionResized, &counting, [&](int section, int, int size) {
        if (firstValues)
            resizedAfter.append(QString::number(section) + QLatin1Char(':') + QString::number(size));
    });
    int crossings = 0;
    for (int i = 0; i < 40 && crossings < 3; ++i) {
        SCOPED_TRACE(i);
        const ELF_SYM_HANDLE before = stack->GetFrameRecord(0).hFunc;
        const U32 pc = device->GetPC();
        stepped.Stepped = false;
        firstValues.reset();
        firstWidths.reset();
        resizedAfter.clear();
        ACTION_Perform(ID_DEBUG_STEP_INTO);
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return stepped.Stepped && device->IsHalted() && !device->IsSrcStepInProgress() &&
                       device->GetPC() != pc && Unwound(device->GetPC());
            },
            20000));
        // The answers and any paint they cause.
        apptest::Wait(300);
        if (stack->GetFrameRecord(0).hFunc == before || locals->IsEmpty())
            continue;
        ++crossings;
        const QString func = ELFAPI_GetSymName(stack->GetFrameRecord(0).hFunc);
        SCOPED_TRACE(func.toStdString());
        EXPECT_FALSE(values().contains(QStringLiteral("(unanswered)")));
        ASSERT_TRUE(firstValues && firstWidths);
        EXPECT_EQ(firstValues->join(QLatin1Char('|')).toStdString(), values().join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(*firstWidths, widths());
        EXPECT_EQ(resizedAfter.join(QLatin1Char(' ')).toStdString(), "");
    }
    stepped.UnregisterDeviceListener();
    EXPECT_EQ(crossings, 3);
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// "x,y wxh" of each rectangle of a region.
std::string Rects(const QRegion& region)
{
    std::string text;
    for (const QRect& r : region)
        text += std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                std::to_string(r.height()) + " ";
    return text;
}

// Records the regions a widget is asked to paint.
class CPaintRegions : public QObject
{
public:
    explicit CPaintRegions(QWidget* widget) { widget->installEventFilter(this); }
    QRegion Painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Steps through factorial's recursion, calls and returns alike. Each step changes only the call stack cells whose
// text or mark changed: a step within one function repaints just those cells of the call stack and neither window's
// header, a call adds its frame as a row and a return removes one, the rows the stack keeps staying (no reset). The
// local data's locations are worked out once per stop however often the window paints, and again at the next stop
// and at a frame change. At the end the rows and locals equal gdb's bt and info locals at the same halt.
TEST_F(VariablesSession, StepsRepaintOnlyTheCallStackCellsTheyChangeAndLocateLocalsOncePerStop)
{
    const I64 addr = OpenDemoAt(QStringLiteral("maths.c:5"));
    ASSERT_GT(addr, 0);
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(stackWindow && locals);
    const int pass = 4; // factorial(4): three calls deep and back
    ASSERT_TRUE(RunToHit(U32(addr), pass));
    CDevice* device = CDevice::Instance();
    device->ClearBreakpointAsync(U32(addr));
    CCallStackDataModel* model = stackWindow->GetModel();
    CSymbolsDataModel* localsModel = locals->GetModel();
    const auto settled = [&] {
        return device->IsHalted() && !device->IsSrcStepInProgress() && Unwound(device->GetPC());
    };
    ASSERT_TRUE(apptest::WaitFor(settled, 20000));
    apptest::Wait(200);
    modelcheck::CModelCheck check({model});
    int resets = 0, inserted = 0, removed = 0;
    const QObject counting;
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &counting, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &counting, [&](const QModelIndex&, int first, int last) {
        inserted += first == 0 ? last - first + 1 : 1000;
    });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &counting,
                     [&](const QModelIndex&, int first, int last) { removed += first == 0 ? last - first + 1 : 1000; });
    CPaintRegions stackPaints(stackWindow->GetView()->viewport());
    // The headers keep their look: a step that changes no width does not repaint them.
    CPaintRegions headerPaints(stackWindow->GetHeader()->viewport());
    CPaintRegions localsHeaderPaints(locals->GetHeader()->viewport());
    const auto rows = [&] {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < CALLSTACK_NUM_COLS; ++column)
                cells.append(model->CellText(row, column));
            texts.append(cells.join(QLatin1Char('|')));
        }
        return texts;
    };
    // The cells of a row the view shows, in the viewport's coordinates.
    const auto cellRegion = [&](int row, int column) {
        return QRegion(stackWindow->GetView()->visualRect(stackWindow->MapFromSource(model->index(row, column))));
    };
    CStepWatch stepped;
    stepped.RegisterDeviceListener();
    int within = 0, calls = 0, returns = 0;
    for (int i = 0; i < 12 && (within < 2 || calls < 1 || returns < 1); ++i) {
        SCOPED_TRACE(i);
        const QStringList before = rows();
        resets = inserted = removed = 0;
        stackPaints.Painted = headerPaints.Painted = localsHeaderPaints.Painted = QRegion();
        stepped.Stepped = false;
        // A return may come back to the same PC, one frame out.
        ACTION_Perform(ID_DEBUG_STEP_INTO);
        ASSERT_TRUE(apptest::WaitFor([&] { return stepped.Stepped && settled(); }, 20000));
        // The reads' answers and their paints.
        apptest::Wait(300);
        const QStringList after = rows();
        const int added = int(after.size() - before.size());
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(inserted, std::max(added, 0));
        EXPECT_EQ(removed, std::max(-added, 0));
        if (added != 0) {
            (added > 0 ? calls : returns) += 1;
        } else {
            ++within;
            // Only the cells whose text changed were painted, and frame 0's line and PC are among them.
            QRegion changed;
            for (int row = 0; row < after.size(); ++row) {
                const QStringList was = before[row].split(QLatin1Char('|'));
                const QStringList now = after[row].split(QLatin1Char('|'));
                for (int column = 0; column < CALLSTACK_NUM_COLS; ++column)
                    if (was.value(column) != now.value(column))
                        changed += cellRegion(row, column);
            }
            EXPECT_TRUE(changed.intersects(cellRegion(0, CALLSTACK_COL_PC)));
            EXPECT_TRUE((stackPaints.Painted - changed).isEmpty())
                << "painted " << Rects(stackPaints.Painted) << ", changed " << Rects(changed);
            EXPECT_FALSE(stackPaints.Painted.isEmpty());
            EXPECT_TRUE(headerPaints.Painted.isEmpty()) << Rects(headerPaints.Painted);
            EXPECT_TRUE(localsHeaderPaints.Painted.isEmpty()) << Rects(localsHeaderPaints.Painted);
        }
        // However often the local data paint, their locations are worked out once for this stop.
        const U64 located = CSymbol::LocEvaluations();
        for (int k = 0; k < 3; ++k) {
            locals->GetView()->viewport()->repaint();
            for (int row = 0; row < localsModel->NumSymbols(); ++row)
                for (int column = 0; column < SYM_NUM_COLS; ++column)
                    localsModel->index(row, column).data();
        }
        EXPECT_EQ(CSymbol::LocEvaluations(), located);
    }
    stepped.UnregisterDeviceListener();
    EXPECT_GE(within, 2);
    EXPECT_GE(calls, 1);
    EXPECT_GE(returns, 1);
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();

    // The same halt in gdb: factorial's n tells the depth.
    const CSymbol* n = localsModel->GetTopSymbol(locals->FindSymbol(QStringLiteral("n")));
    ASSERT_TRUE(n);
    const QString depth = localsModel->CellText(*n, SYM_COL_VALUE);
    const GDB_HALT gdb = GdbHalt(device->GetPC(), pass, {0, 1}, g_DemoElf, "n == " + depth.toStdString());
    ASSERT_GE(gdb.Frames.size(), 3) << "gdb gave no backtrace";
    ExpectRowsEqualGdb(model, gdb);
    ExpectLocalsEqualGdb(locals, gdb.Vars.value(0));
    // Another frame: the locations are worked out there, and its values are gdb's.
    const U64 located = CSymbol::LocEvaluations();
    stackWindow->SelectFrame(1);
    ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == 1 && settled(); }, 5000));
    apptest::Wait(100);
    EXPECT_GT(CSymbol::LocEvaluations(), located);
    ExpectLocalsEqualGdb(locals, gdb.Vars.value(1));
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

} // namespace

namespace {

// The demo built with -O2: frame 0 at a function's first instruction (nothing pushed yet) below demo_step
// inlined into main (its code spread over several address runs); the rows equal gdb's bt, the inline
// expansion a frame of its own without a stack frame, main at the instruction before the expansion's run.
TEST_F(VariablesSession, OptimizedBuildRowsEqualGdb)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/c-O2-dwarf5.elf";
    QTemporaryDir dir;
    const QString project = ProjectOf("c-O2-dwarf5.elf", dir);
    ASSERT_FALSE(project.isEmpty());

    const HALT_CASE cases[] = {
        {"O2_mul_op", "mul_op", 2, {}},
        {"O2_factorial", "factorial", 3, {}},
    };
    for (const HALT_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        Main->OpenProject(project);
        ASSERT_TRUE(
            apptest::WaitFor([&elf] { return ELFAPI_GetProgramFileName() == QString::fromStdString(elf); }, 20000));
        const I64 addr = ELFAPI_GetAddrOfText(QString::fromLatin1(c.Where));
        ASSERT_GT(addr, 0) << c.Where;
        const GDB_HALT gdb = GdbHalt(U32(addr), int(c.Counter), c.VarFrames, elf);
        ASSERT_GE(gdb.Frames.size(), 2) << "gdb gave no backtrace";
        auto* stackWindow = ShowWindow<CCallStackWindow>();
        ASSERT_TRUE(stackWindow);
        ASSERT_TRUE(RunToHit(U32(addr), c.Counter, project, elf));
        ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
        apptest::Wait(100);
        ExpectRowsEqualGdb(stackWindow->GetModel(), gdb);
        CCallStack* stack = CCallStack::Instance();
        ASSERT_GE(stack->GetNumFrames(), 3);
        const CFrameRecord inl = stack->GetFrameRecord(1);
        EXPECT_TRUE(inl.IsInline);
        EXPECT_EQ(inl.FrameSize, 0u);
        EXPECT_EQ(inl.CFA, U64(inl.GetSP()));
        EXPECT_TRUE(
            stackWindow->GetModel()->CellText(1, CALLSTACK_COL_RETADDR).startsWith(QStringLiteral("<inline>: ")));
        EXPECT_EQ(stack->GetFrameRecord(2).GetSP(), inl.GetSP());
        Screenshot(c.Name);
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
    }
}

// An exception frame: the handler, the frame the plugin marks, then the interrupted function at the stacked
// PC itself (not at the instruction before it), and on to main.
// In a const method of a C++ class, the local data list "this" last with the type gdb's whatis gives it, a const
// pointer to a const object ("class" and the blanks aside, which gdb does not write or writes more of).
TEST_F(VariablesSession, ThisOfAConstMethodHasTheTypeGdbGivesIt)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/evalcpp-O0-dwarf5.elf";
    QTemporaryDir dir;
    const QString project = ProjectOf("evalcpp-O0-dwarf5.elf", dir);
    ASSERT_FALSE(project.isEmpty());
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == QString::fromStdString(elf); }, 20000));
    const I64 addr = ELFAPI_GetAddrOfText(QStringLiteral("evalcpp.cpp:69")); // Box::volume
    ASSERT_GT(addr, 0);
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(locals);
    ASSERT_TRUE(RunToHit(U32(addr), ~0u, project, elf));
    ASSERT_TRUE(
        apptest::WaitFor([&] { return Unwound(U32(addr)) && locals->FindSymbol(QStringLiteral("this")) >= 0; }, 20000));
    const int row = locals->FindSymbol(QStringLiteral("this"));
    EXPECT_EQ(row, locals->GetModel()->NumSymbols() - 1);
    const QString shown = locals->GetModel()->index(row, SYM_COL_TYPE).data().toString();

    QString gdb;
    for (int attempt = 0; attempt < 3 && gdb.isEmpty(); ++attempt)
        for (const std::string& line :
             devtest::RunGdbOnQemu(elf, "break *" + std::to_string(addr) + "\ncontinue\nwhatis this\n"))
            if (line.rfind("type = ", 0) == 0)
                gdb = QString::fromStdString(line.substr(7)).trimmed();
    ASSERT_FALSE(gdb.isEmpty()) << "gdb printed no type";
    const auto plain = [](QString type) { return type.remove(QStringLiteral("class ")).remove(QLatin1Char(' ')); };
    EXPECT_EQ(plain(shown).toStdString(), plain(gdb).toStdString()) << "shown " << shown.toStdString();
    Screenshot("this_type");
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

TEST_F(VariablesSession, SysTickHandlerUnwindsThroughTheExceptionFrameToTheStackedPC)
{
    const I64 addr = OpenDemoAt(QStringLiteral("main.c:35"));
    ASSERT_GT(addr, 0);
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    ASSERT_TRUE(stackWindow);
    ASSERT_TRUE(RunToHit(U32(addr), ~0u));
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
    CCallStack* stack = CCallStack::Instance();
    ASSERT_GE(stack->GetNumFrames(), 4);
    CCallStackDataModel* model = stackWindow->GetModel();
    EXPECT_TRUE(model->CellText(0, CALLSTACK_COL_FUNCTION).startsWith(QStringLiteral("SysTick_Handler")));
    EXPECT_EQ(model->CellText(1, CALLSTACK_COL_FUNCTION), QStringLiteral("<exception frame>"));
    const CFrameRecord exc = stack->GetFrameRecord(1);
    U32 stacked = 0;
    ASSERT_EQ(CDeviceDataManager::Instance()->ReadTargetMem(U32(exc.GetSP()) + 24, 4, reinterpret_cast<U8*>(&stacked)),
              0);
    EXPECT_EQ(stack->GetFrameRecord(2).GetPC(), I64(stacked & ~1u));
    EXPECT_EQ(stack->GetFrameRecord(1).RetAddr, U64(stacked & ~1u));
    EXPECT_GE(stack->FindFrame(ELFAPI_GetMainFunc()), 2);
    EXPECT_NE(model->CellText(1, CALLSTACK_COL_FRAME), QStringLiteral("N/A"));
    Screenshot("systick");
}

// Watched expressions: evaluated at the halt as gdb prints them, and a 5 Hz row follows g_counter while
// the target runs.
TEST_F(VariablesSession, WatchesEqualGdbAtAHaltAndFollowTheTargetWhileItRuns)
{
    const I64 addr = OpenDemoAt(QStringLiteral("maths.c:6"));
    ASSERT_GT(addr, 0);
    const QStringList exprs = {QStringLiteral("g_counter"), QStringLiteral("n"), QStringLiteral("g_origin.y"),
                               QStringLiteral("g_table[6] == 13"), QStringLiteral("n * 7 + g_table[3]")};
    std::string cmds = "break *" + std::to_string(addr) + " if g_counter == 2\ncontinue\n";
    for (const QString& e : exprs)
        cmds += "print " + e.toStdString() + "\n";
    QStringList printed;
    for (const std::string& v : devtest::GdbPrintedValues(g_DemoElf, cmds, size_t(exprs.size())))
        printed.append(QString::fromStdString(v));
    ASSERT_EQ(printed.size(), exprs.size()) << "gdb printed nothing";

    auto* watches = ShowWindow<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    for (const QString& e : exprs)
        watches->AddItem(e);
    ASSERT_TRUE(RunToHit(U32(addr), 2));
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
    apptest::Wait(200);
    for (int i = 0; i < exprs.size(); ++i) {
        const CSymbol* s = watches->GetModel()->GetTopSymbol(i);
        ASSERT_TRUE(s);
        QString shown = watches->GetModel()->CellText(*s, SYM_COL_VALUE).section(QLatin1Char(' '), 0, 0);
        // gdb prints a comparison of C as 1 or 0.
        EXPECT_EQ(shown, printed[i].section(QLatin1Char(' '), 0, 0)) << exprs[i].toStdString();
    }
    Screenshot("watches");

    // While a halt's stack is being unwound the rows that take a local (n) show no value, being the earlier
    // frame's; the others show theirs. The end of the unwinding shows them all again.
    CCallStack* stack = CCallStack::Instance();
    const auto painted = [&](int row) { return watches->GetModel()->index(row, SYM_COL_VALUE).data().toString(); };
    const bool takesLocal[] = {false, true, false, false, true};
    stack->BeginUnwind();
    ASSERT_TRUE(stack->IsUnwinding());
    for (int i = 0; i < exprs.size(); ++i)
        EXPECT_EQ(painted(i).isEmpty(), takesLocal[i]) << exprs[i].toStdString() << ": " << painted(i).toStdString();
    stack->UnwindNextFrame();
    ASSERT_TRUE(apptest::WaitFor([stack] { return !stack->IsUnwinding(); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([&] { return painted(1).section(QLatin1Char(' '), 0, 0) == printed[1]; }, 5000))
        << painted(1).toStdString();

    // Turning text display on reads the texts at once, without waiting for the next halt.
    const I64 textPref = SysVars::GetValueByIndex(PREF_SHOW_CHAR_PTR_TEXT);
    ACTION_EditPreference(PREF_SHOW_CHAR_PTR_TEXT, 0, false, false);
    watches->AddItem(QStringLiteral("g_message"));
    ASSERT_TRUE(watches->GetModel()->GetTopSymbol(int(exprs.size())));
    const auto messageText = [&] {
        return watches->GetModel()->CellText(*watches->GetModel()->GetTopSymbol(int(exprs.size())), SYM_COL_VALUE);
    };
    apptest::Wait(300);
    EXPECT_FALSE(messageText().contains(QStringLiteral("Tavrin demo"))) << messageText().toStdString();
    ACTION_EditPreference(PREF_SHOW_CHAR_PTR_TEXT, 1, false, false);
    EXPECT_TRUE(apptest::WaitFor([&] { return messageText().contains(QStringLiteral("\"Tavrin demo\"")); }, 5000))
        << messageText().toStdString();
    ACTION_EditPreference(PREF_SHOW_CHAR_PTR_TEXT, textPref, false, false);
    watches->RemoveItem(QStringLiteral("g_message"));

    ASSERT_TRUE(watches->SetItemRefreshRate(QStringLiteral("g_counter"), 5));
    CDevice::Instance()->ClearBreakpointAsync(U32(addr));
    apptest::Wait(100);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsHalted(); }, 20000));
    // Three values while the target runs, however many refreshes a loaded machine manages in a second.
    QStringList seen;
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            const QString value = watches->GetModel()->CellText(*watches->GetModel()->GetTopSymbol(0), SYM_COL_VALUE);
            if (!seen.contains(value))
                seen.append(value);
            return seen.size() >= 3;
        },
        60000))
        << seen.join(QLatin1Char(' ')).toStdString();
    // The demo project's user file keeps the watch list: leave none for the other sessions on the demo.
    watches->Clear();
}

// Rows through a pointer follow the pointer: a step in list_sum's loop moves node on to the next element, and
// the rows made before it (*node expanded, node->value) show that element, at the address gdb shows there,
// not the one node pointed to when the rows were made.
TEST_F(VariablesSession, WatchesThroughAPointerFollowItWhenAStepMovesIt)
{
    const I64 addr = OpenDemoAt(QStringLiteral("shapes.c:57"));
    const I64 nodes = ELFAPI_GetAddrOfText(QStringLiteral("g_nodes"));
    ASSERT_GT(addr, 0);
    ASSERT_GT(nodes, 0);
    auto* watches = ShowWindow<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    ASSERT_TRUE(RunToHit(U32(addr), 1));
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
    for (const char* e : {"*node", "node->value"})
        watches->AddItem(QString::fromLatin1(e));
    CSymbolsDataModel* model = watches->GetModel();
    const QPersistentModelIndex object = watches->MapFromSource(model->index(0, 0));
    watches->ExpandItem(object);
    ASSERT_TRUE(apptest::WaitFor([&] { return model->rowCount(watches->MapToSource(object)) == 2; }, 5000));
    // What the rows show once their reads are answered.
    const auto painted = [&](const QModelIndex& index) {
        watches->GetView()->viewport()->repaint();
        return index.data().toString();
    };
    const auto address = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral(R"([^0-9A-Za-z])")));
        if (text.startsWith(QStringLiteral("0x")))
            text = text.mid(2);
        bool ok = false;
        const U64 a = text.toULongLong(&ok, 16);
        return ok ? a : ~0ull;
    };
    const auto member = [&](int row, int column) { return model->index(row, column, watches->MapToSource(object)); };
    EXPECT_TRUE(apptest::WaitFor([&] { return painted(member(0, SYM_COL_VALUE)) == QLatin1String("10"); }, 5000))
        << painted(member(0, SYM_COL_VALUE)).toStdString();
    EXPECT_EQ(address(painted(model->index(0, SYM_COL_LOCATION))), U64(nodes));

    // Step until node points at the next element.
    CDevice* device = CDevice::Instance();
    const auto nodeValue = [] {
        CExpression node(QStringLiteral("node"));
        return node.Evaluate(EVAL_SCOPE()) > 0 ? node.GetResult().GetIntegerValue(nullptr) : -1;
    };
    for (int i = 0; i < 8 && nodeValue() == nodes; ++i) {
        const U32 before = device->GetPC();
        ACTION_Perform(ID_DEBUG_STEP_OVER);
        ASSERT_TRUE(apptest::WaitFor(
            [&] {
                return device->IsHalted() && !device->IsSrcStepInProgress() && device->GetPC() != before &&
                       Unwound(device->GetPC());
            },
            30000));
    }
    const U32 pc = device->GetPC();
    ASSERT_EQ(nodeValue(), nodes + 8) << "node did not move on to g_nodes[1]; PC 0x" << std::hex << pc;

    // gdb at the same place of its own QEMU.
    const std::string cmds = "break *" + std::to_string(pc) +
                             " if g_counter == 1 && node == &g_nodes[1]\ncontinue\nprint/x (unsigned)node\n"
                             "print node->value\nprint/x (unsigned)node->next\nprint/x (unsigned)&node->value\n";
    QList<U64> gdb;
    for (const std::string& v : devtest::GdbPrintedValues(g_DemoElf, cmds, 4))
        gdb.append(QString::fromStdString(v).toULongLong(nullptr, 0));
    ASSERT_EQ(gdb.size(), 4) << "gdb printed nothing";
    ASSERT_EQ(gdb[0], U64(nodes + 8));

    // *node: at node's new value, its members that element's.
    EXPECT_TRUE(apptest::WaitFor([&] { return address(painted(model->index(0, SYM_COL_LOCATION))) == gdb[0]; }, 5000))
        << painted(model->index(0, SYM_COL_LOCATION)).toStdString();
    EXPECT_EQ(U64(model->GetTopSymbol(0)->GetAddr()), gdb[0]);
    EXPECT_TRUE(apptest::WaitFor([&] { return painted(member(0, SYM_COL_VALUE)) == QString::number(gdb[1]); }, 5000))
        << painted(member(0, SYM_COL_VALUE)).toStdString();
    EXPECT_EQ(address(painted(member(1, SYM_COL_LOCATION))), gdb[0] + 4);
    bool ok = false;
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            painted(member(1, SYM_COL_VALUE));
            const CSymbol* next = model->GetSymbol(member(1, 0));
            return next && next->GetValueU64(&ok, false) == gdb[2] && ok;
        },
        5000));
    EXPECT_TRUE(watches->GetView()->isExpanded(object));
    // node->value: the new element's member.
    EXPECT_TRUE(
        apptest::WaitFor([&] { return painted(model->index(1, SYM_COL_VALUE)) == QString::number(gdb[1]); }, 5000))
        << painted(model->index(1, SYM_COL_VALUE)).toStdString();
    EXPECT_EQ(address(painted(model->index(1, SYM_COL_LOCATION))), gdb[3]);
    Screenshot("watch_pointer");

    // Every evaluation of the rows again leaves them their values: the caller's frame selected in the call stack
    // (where node is unknown) and the stop's frame again, and an unwinding of the stop that spans event-loop turns
    // (as on a loaded machine), in which the rows were read before it ended. *node is expanded again as it was.
    const auto shownAgain = [&] {
        const QModelIndex top = model->index(0, 0);
        return watches->GetView()->isExpanded(watches->MapFromSource(top)) &&
               painted(model->index(0, SYM_COL_VALUE, top)) == QString::number(gdb[1]) &&
               address(painted(model->index(1, SYM_COL_LOCATION, top))) == gdb[0] + 4 &&
               painted(model->index(1, SYM_COL_VALUE)) == QString::number(gdb[1]);
    };
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    ASSERT_TRUE(stackWindow);
    ActivateFrame(stackWindow, 1);
    EXPECT_TRUE(
        apptest::WaitFor([&] { return painted(model->index(1, SYM_COL_VALUE)) != QString::number(gdb[1]); }, 5000));
    ActivateFrame(stackWindow, 0);
    EXPECT_TRUE(apptest::WaitFor(shownAgain, 5000))
        << painted(model->index(0, SYM_COL_VALUE, model->index(0, 0))).toStdString();
    CCallStack* stack = CCallStack::Instance();
    stack->BeginUnwind();
    ASSERT_TRUE(stack->IsUnwinding());
    watches->GetView()->viewport()->repaint();
    while (stack->IsUnwinding())
        stack->UnwindNextFrame();
    EXPECT_TRUE(apptest::WaitFor(shownAgain, 5000))
        << painted(model->index(0, SYM_COL_VALUE, model->index(0, 0))).toStdString();
    watches->Clear();
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

} // namespace

namespace {

// The call graph of the demo: Show.CallGraph reveals factorial under its callers, a call through a function
// pointer is a row of its own, and the path of largest stack need below the reset handler is the analysis'
// heaviest path.
TEST_F(VariablesSession, CallGraphShowsFactorialFunctionPointerCallsAndTheHeaviestPath)
{
    Main->OpenProject(DemoProject());
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) && CORE_IsPluginInitialized(); },
        20000));
    auto* graph = ShowWindow<CCallGraphWindow>();
    ASSERT_TRUE(graph);
    CCallGraphDataModel* model = graph->GetModel();
    // Rows built as they are expanded and whole rebuilds with either grouping keep the model consistent.
    modelcheck::CModelCheck check({model});
    graph->Reload();
    ASSERT_GT(model->rowCount(), 0);
    // Expanding a row builds its grandchildren (the view's expanded signal, which expandAll does not give).
    std::function<void(const QModelIndex&, int)> expand = [&](const QModelIndex& parent, int depth) {
        QAbstractItemModel* shown = graph->GetView()->model();
        for (int r = 0; depth > 0 && r < shown->rowCount(parent); ++r) {
            const QModelIndex i = shown->index(r, 0, parent);
            graph->GetView()->expand(i);
            expand(i, depth - 1);
        }
    };
    const bool grouped = graph->IsGroupedByRoots();
    for (const bool roots : {!grouped, grouped}) {
        graph->SetGroupedByRoots(roots);
        expand(QModelIndex(), 4);
        graph->actionCallGraphGroupCallees->trigger();
        expand(QModelIndex(), 4);
        graph->actionCallGraphGroupCallees->trigger();
    }
    EXPECT_TRUE(model->GroupCallees);
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();

    ACTION_Perform(ID_SHOW_CALL_GRAPH, QStringLiteral("factorial"));
    // Grouping the callees anew (and back) keeps open what was open.
    const QList<int> opened = graph->GetItemPath(graph->GetView()->currentIndex().parent());
    ASSERT_FALSE(opened.isEmpty());
    graph->actionCallGraphGroupCallees->trigger();
    graph->actionCallGraphGroupCallees->trigger();
    EXPECT_TRUE(graph->GetView()->isExpanded(graph->GetItemByPath(0, opened)));
    ACTION_Perform(ID_SHOW_CALL_GRAPH, QStringLiteral("factorial"));
    const QModelIndex current = graph->MapToSource(graph->GetView()->currentIndex());
    CCallGraphItem* item = model->GetItem(current);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Name, QStringLiteral("factorial"));
    // demo_step, which called it, calls through g_operation too: a function-pointer row without figures.
    ASSERT_TRUE(item->Parent);
    EXPECT_EQ(item->Parent->Name, QStringLiteral("demo_step"));
    QStringList siblings;
    for (const auto& c : item->Parent->Children) {
        siblings.append(model->CellText(*c, CG_COL_NAME));
        if (c->Name == QLatin1String("<fp-call>")) {
            EXPECT_EQ(model->CellText(*c, CG_COL_STACK_TOTAL), QStringLiteral("N/A"));
            EXPECT_EQ(model->CellText(*c, CG_COL_STACK_LOCAL), QStringLiteral("N/A"));
        }
    }
    EXPECT_TRUE(siblings.contains(QStringLiteral("<fp-call>"))) << siblings.join(',').toStdString();
    EXPECT_TRUE(model->CellText(*item->Parent, CG_COL_DEPTH).contains(QStringLiteral(" + FP")));

    // Enter on the row shows the function's implementation.
    ACTION_SetArgs(ID_SHOW_SOURCE, {});
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
    QApplication::sendEvent(graph->GetView(), &enter);
    EXPECT_EQ(ACTION_GetArgs(ID_SHOW_SOURCE).value(0),
              QStringLiteral("0x") + TextUtil::FormatHex(U64(item->Node.StartAddr), 8));
    // A reconfigured core support plugin analyses the program again; what was open stays open.
    QSignalSpy rebuilt(model, &QAbstractItemModel::modelReset);
    Main->ReconfigureCorePlugin();
    EXPECT_GT(rebuilt.count(), 0);
    EXPECT_TRUE(graph->GetView()->isExpanded(graph->GetItemByPath(0, opened)));
    ACTION_Perform(ID_SHOW_CALL_GRAPH, QStringLiteral("factorial"));
    item = model->GetItem(graph->MapToSource(graph->GetView()->currentIndex()));
    ASSERT_TRUE(item);

    const QModelIndex mainRow = [&] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->GetItem(model->index(r, 0))->Name == QLatin1String("Reset_Handler"))
                return model->index(r, 0);
        return QModelIndex();
    }();
    ASSERT_TRUE(mainRow.isValid());
    const QList<int> path = model->GetMaxStackPath(mainRow);
    int heaviest[CALLGRAPH_MAX_PATH] = {};
    const int n = ELF_GetHeaviestCallPath(model->GetItem(mainRow)->NodeRow, heaviest);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path, QList<int>(heaviest, heaviest + n));
    graph->ShowMaxStackPath(mainRow);
    CCallGraphItem* last = model->GetItem(graph->MapToSource(graph->GetView()->currentIndex()));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->NodeRow, heaviest[n - 1]);
    Screenshot("callgraph");
}

} // namespace

namespace {

// A number as a variable window or gdb shows it in a base: the prefixes "0x" and "b'", the group separators
// between the digits and a character's text after it ("0x54 ('T')") are skipped. False when it is no number in
// that base.
bool ParseShown(QString text, int base, U64* value)
{
    text = text.section(QStringLiteral(" ("), 0, 0).trimmed();
    for (const char* prefix : {"0x", "b'"})
        if (text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            text = text.mid(2);
    text.remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z-]")));
    bool ok = false;
    *value = text.toULongLong(&ok, base);
    return ok && !text.isEmpty();
}

class DisplayFormatSession : public VariablesSession
{
protected:
    // Picks the menu entry of the path (texts without "&") from a menu the window shows; null when not offered.
    static QAction* Entry(QMenu* menu, const QStringList& path)
    {
        for (int i = 0; menu && i < path.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (QString(a->text()).remove(QLatin1Char('&')) == path[i] && a->isVisible() && a->isEnabled())
                    found = a;
            if (!found || i + 1 == path.size())
                return found;
            menu = found->menu();
        }
        return nullptr;
    }
    // Clicks the row's name as a user does, then right-clicks it and chooses the entry of the menu path; false
    // when the menu does not offer it.
    static bool ChooseForRow(CSymbolsWindow* w, int row, const QStringList& path)
    {
        ClickRow(w, row);
        bool offered = false;
        GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
            QAction* entry = Entry(menu, path);
            offered = entry != nullptr;
            return entry;
        });
        ClickRow(w, row, Qt::RightButton);
        GUI_SetMenuHook(nullptr);
        return offered;
    }
    // The value column of a top-level row as the view shows it, once it has one.
    static QString Shown(CSymbolsWindow* w, int row)
    {
        QString text;
        apptest::WaitFor([&] { return !(text = w->GetModel()->index(row, SYM_COL_VALUE).data().toString()).isEmpty(); },
                         5000);
        return text;
    }
    // The row shows the value gdb printed, in gdb's base.
    static void ExpectShownAs(CSymbolsWindow* w, int row, const QString& gdb, int base)
    {
        ASSERT_GE(row, 0) << gdb.toStdString();
        const QString expression = w->GetModel()->index(row, SYM_COL_NAME).data().toString();
        QString text;
        U64 shown = 0, printed = 1;
        ASSERT_TRUE(ParseShown(gdb, base, &printed)) << gdb.toStdString();
        EXPECT_TRUE(apptest::WaitFor(
            [&] {
                text = Shown(w, row);
                return ParseShown(text, base, &shown) && shown == printed;
            },
            5000))
            << expression.toStdString() << ": shown " << text.toStdString() << ", gdb " << gdb.toStdString();
    }
    // The row shows its value, whatever it is now, in hexadecimal.
    static void ExpectShownInHex(CSymbolsWindow* w, int row)
    {
        const CSymbol* s = w->GetModel()->GetTopSymbol(row);
        ASSERT_TRUE(s);
        bool known = false;
        U64 value = s->GetValueU64(&known, true);
        if (s->GetSize() > 0 && s->GetSize() < 8)
            value &= (U64(1) << (8 * s->GetSize())) - 1; // a negative number's bits in its size, as hex shows it
        U64 shown = 0;
        const QString text = Shown(w, row);
        EXPECT_TRUE(known && ParseShown(text, 16, &shown) && shown == value)
            << s->GetName().toStdString() << ": " << text.toStdString() << ", value 0x" << std::hex << value;
    }
};

} // namespace

// Display As on a watched, a local and a global row (its menu and its digit key) shows the value as gdb's print/x,
// /t and /c show it at the same stop; Display All As on Watched Data (Alt+2 and its menu) changes every row
// without a format of its own, also after a step.
TEST_F(DisplayFormatSession, DisplayAsShowsWhatGdbPrints)
{
    const I64 addr = OpenDemoAt(QStringLiteral("main.c:82")); // g_wide += iteration;
    ASSERT_GT(addr, 0);
    const char* prints[] = {"print/x g_wide",          "print/x g_origin.y", "print/x result",
                            "print/x g_last_checksum", "print/t iteration",  "print/c g_message[0]",
                            "print/x g_message[0]",    "print g_origin.y"};
    std::string cmds = "break *" + std::to_string(addr) + " if g_counter == 3\ncontinue\n";
    for (const char* p : prints)
        cmds += std::string(p) + "\n";
    QStringList gdb;
    for (const std::string& v : devtest::GdbPrintedValues(g_DemoElf, cmds, std::size(prints)))
        gdb.append(QString::fromStdString(v));
    ASSERT_EQ(gdb.size(), qsizetype(std::size(prints))) << "gdb printed nothing";

    Main->resize(1600, 1000);
    auto* watches = ShowWindow<CWatchWindow>();
    auto* locals = ShowWindow<CLocalsWindow>();
    auto* globals = ShowWindow<CGlobalsWindow>();
    ASSERT_TRUE(watches && locals && globals);
    watches->Clear();
    for (const char* e : {"g_wide", "g_origin.y", "g_message[0]"})
        ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), QLatin1String(e));
    ASSERT_TRUE(RunToHit(U32(addr), 3));
    ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    const auto row = [](CSymbolsWindow* w, const char* name) {
        return apptest::WaitFor([&] { return w->FindSymbol(QLatin1String(name)) >= 0; }, 10000)
                   ? w->FindSymbol(QLatin1String(name))
                   : -1;
    };
    const int wide = 0, originY = 1, message = 2;
    ASSERT_EQ(watches->GetModel()->NumSymbols(), 3);

    // The menu of the row, and its digit key (1 is Hexadecimal).
    ASSERT_TRUE(ChooseForRow(watches, wide, {"Display As", "Hexadecimal"}));
    ExpectShownAs(watches, wide, gdb[0], 16);
    ClickRow(watches, originY);
    Press(Qt::Key_1);
    ExpectShownAs(watches, originY, gdb[1], 16);
    const int result = row(locals, "result");
    ASSERT_TRUE(ChooseForRow(locals, result, {"Display As", "Hexadecimal"}));
    ExpectShownAs(locals, result, gdb[2], 16);
    const int checksum = row(globals, "g_last_checksum");
    ASSERT_TRUE(ChooseForRow(globals, checksum, {"Display As", "Hexadecimal"}));
    ExpectShownAs(globals, checksum, gdb[3], 16);
    const int iteration = row(locals, "iteration");
    ASSERT_TRUE(ChooseForRow(locals, iteration, {"Display As", "Binary"}));
    ExpectShownAs(locals, iteration, gdb[4], 2);
    ASSERT_TRUE(ChooseForRow(watches, message, {"Display As", "Character"}));
    const QString quoted = gdb[5].section(QLatin1Char(' '), 1); // 84 'T'
    EXPECT_EQ(Shown(watches, message), quoted) << gdb[5].toStdString();
    Screenshot("display_as");

    // Alt+2 (Display All As > Hexadecimal) on Watched Data: every row, the ones with a format of their own too.
    ClickRow(watches, wide);
    Press(Qt::Key_2, Qt::AltModifier);
    ExpectShownAs(watches, message, gdb[6], 16);
    ExpectShownAs(watches, originY, gdb[1], 16);
    CStepWatch stepped;
    stepped.RegisterDeviceListener();
    ACTION_Perform(ID_DEBUG_STEP_OVER);
    const bool steppedOver = apptest::WaitFor(
        [&] { return stepped.Stepped && CDevice::Instance()->IsHalted() && Unwound(CDevice::Instance()->GetPC()); },
        20000);
    stepped.UnregisterDeviceListener();
    ASSERT_TRUE(steppedOver);
    for (const int r : {wide, originY, message})
        ExpectShownInHex(watches, r);
    ASSERT_TRUE(ChooseForRow(watches, originY, {"Display All As", "Decimal"}));
    EXPECT_EQ(Shown(watches, originY), gdb[7]);
    // The user file keeps the format a row was given, not the window's: the window's own line has that.
    ASSERT_TRUE(ChooseForRow(watches, wide, {"Display As", "Hexadecimal"}));
    const QString userFile = WorkDir().filePath(QStringLiteral("display_as.user"));
    Main->SaveUserFile(userFile);
    QFile saved(userFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QStringList watchLines;
    for (const QString& line : QString::fromUtf8(saved.readAll()).split(QStringLiteral("\r\n")))
        if (line.startsWith(QStringLiteral("WatchedExpression=")))
            watchLines.append(line);
    EXPECT_EQ(watchLines.join(QLatin1Char('\n')).toStdString(),
              "WatchedExpression=\"g_wide\", DisplayFormat=DISPLAY_FORMAT_HEX\n"
              "WatchedExpression=\"g_origin.y\"\n"
              "WatchedExpression=\"g_message[0]\"");
    ASSERT_TRUE(ChooseForRow(watches, originY, {"Display All As", "Default"}));
    EXPECT_EQ(Shown(watches, originY), gdb[7]);
    // The demo project's user file keeps the watch list: leave none for the other sessions on the demo.
    watches->Clear();
}

// The windows' Display All As and a watched row's own format come back when the project is opened again, as at
// the next start of the program: Watched Data in hexadecimal (Alt+2) with a row that is decimal on its own, and
// Global Data in binary. Display All As takes the formats the rows had before it (g_origin.y was binary), a
// format given to a row afterwards stays the row's.
TEST_F(DisplayFormatSession, DisplayAllAsAndARowsOwnFormatComeBackWithTheProject)
{
    const char* prints[] = {"print/x g_matrix[2][3]", "print g_origin.y", "print/x g_origin.y", "print/t g_wide"};
    std::string cmds = "break main\ncontinue\n";
    for (const char* p : prints)
        cmds += std::string(p) + "\n";
    QStringList gdb;
    for (const std::string& v : devtest::GdbPrintedValues(g_DemoElf, cmds, std::size(prints)))
        gdb.append(QString::fromStdString(v));
    ASSERT_EQ(gdb.size(), qsizetype(std::size(prints))) << "gdb printed nothing";

    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    Main->resize(1600, 1000);
    auto* watches = ShowWindow<CWatchWindow>();
    auto* globals = ShowWindow<CGlobalsWindow>();
    ASSERT_TRUE(watches && globals);
    watches->Clear();
    for (const char* e : {"g_matrix[2][3]", "g_origin.y"})
        ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), QLatin1String(e));
    ASSERT_EQ(watches->GetModel()->NumSymbols(), 2);
    const int matrix = 0, originY = 1;
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));

    ASSERT_TRUE(ChooseForRow(watches, originY, {"Display As", "Binary"}));
    ClickRow(watches, matrix);
    Press(Qt::Key_2, Qt::AltModifier);
    ExpectShownAs(watches, matrix, gdb[0], 16);
    ExpectShownAs(watches, originY, gdb[2], 16);
    ASSERT_TRUE(ChooseForRow(watches, originY, {"Display As", "Decimal"}));
    EXPECT_EQ(Shown(watches, originY), gdb[1]);
    ASSERT_TRUE(apptest::WaitFor([&] { return globals->FindSymbol(QStringLiteral("g_wide")) >= 0; }, 10000));
    ASSERT_TRUE(ChooseForRow(globals, globals->FindSymbol(QStringLiteral("g_wide")), {"Display All As", "Binary"}));
    ExpectShownAs(globals, globals->FindSymbol(QStringLiteral("g_wide")), gdb[3], 2);

    // Closed with its user file written, and opened again.
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
    Main->OpenProject(DemoProject());
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return !VScript::IsLoading() && watches->GetModel()->NumSymbols() == 2 && CORE_IsPluginInitialized(); },
        30000));
    EXPECT_EQ(int(watches->GetDisplayFormat()), 16);
    EXPECT_TRUE(watches->actionWinSetDisplayFormatHex->isChecked());
    EXPECT_EQ(int(globals->GetDisplayFormat()), 2);
    ASSERT_TRUE(StartDebugging());
    ExpectShownAs(watches, matrix, gdb[0], 16);
    EXPECT_EQ(Shown(watches, originY), gdb[1]);
    // The row in view, which reads it.
    ASSERT_TRUE(apptest::WaitFor([&] { return globals->FindSymbol(QStringLiteral("g_wide")) >= 0; }, 10000));
    ClickRow(globals, globals->FindSymbol(QStringLiteral("g_wide")));
    ExpectShownAs(globals, globals->FindSymbol(QStringLiteral("g_wide")), gdb[3], 2);
    Screenshot("formats_restored");

    // The demo project's user file keeps the watch list and the formats: leave none for the other sessions on it.
    ASSERT_TRUE(ChooseForRow(globals, globals->FindSymbol(QStringLiteral("g_wide")), {"Display All As", "Default"}));
    ASSERT_TRUE(ChooseForRow(watches, matrix, {"Display All As", "Default"}));
    watches->Clear();
}

// A row's own display formats are offered while a row is selected: without one, the Local and Global Data menus
// (the menu key) offer only the window's Display All As.
TEST_F(DisplayFormatSession, TheRowsDisplayAsIsOfferedOnlyWithARow)
{
    const I64 addr = OpenDemoAt(QStringLiteral("main.c:82"));
    ASSERT_GT(addr, 0);
    Main->resize(1600, 1000);
    auto* locals = ShowWindow<CLocalsWindow>();
    auto* globals = ShowWindow<CGlobalsWindow>();
    ASSERT_TRUE(locals && globals);
    ASSERT_TRUE(RunToHit(U32(addr), ~0u));
    ASSERT_TRUE(apptest::WaitFor(
        [&] { return Unwound(U32(addr)) && !locals->IsEmpty() && globals->GetModel()->NumSymbols() > 0; }, 20000));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    // The entries of the menu the window opens now.
    const auto menuEntries = [](const std::function<void()>& open) {
        QStringList entries;
        GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* a : menu->actions())
                if (a->isVisible() && !a->isSeparator())
                    entries.append(QString(a->text()).remove(QLatin1Char('&')));
            return nullptr;
        });
        open();
        GUI_SetMenuHook(nullptr);
        return entries;
    };
    for (CSymbolsWindow* w : {static_cast<CSymbolsWindow*>(locals), static_cast<CSymbolsWindow*>(globals)}) {
        SCOPED_TRACE(w->GetName().toStdString());
        const QStringList forRow = menuEntries([&] { ClickRow(w, 0, Qt::RightButton); });
        EXPECT_TRUE(forRow.contains(QStringLiteral("Display As"))) << forRow.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(forRow.contains(QStringLiteral("Display All As"))) << forRow.join(QLatin1Char('|')).toStdString();
        // The view keeps the keyboard focus, with no row selected.
        w->GetView()->setCurrentIndex(QModelIndex());
        const QStringList none = menuEntries([] {
            // The menu key, as the window system hands it on: a keyboard context menu event for the focused widget.
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            QCoreApplication::postEvent(focused, new QContextMenuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                                                       focused->mapToGlobal(QPoint(2, 2))));
            QCoreApplication::processEvents();
        });
        EXPECT_FALSE(none.contains(QStringLiteral("Display As"))) << none.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(none.contains(QStringLiteral("Display All As"))) << none.join(QLatin1Char('|')).toStdString();
    }
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Typing into Watched Data starts a new expression in its edit row with the key typed, from a watched row and
// from the edit row; on the edit row the digits, which are the display-format keys of a watched row, are the
// expression's too, and no key there reports an error; Del removes a watched row.
TEST_F(DisplayFormatSession, TypingOnTheWatchListStartsAnExpression)
{
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    Main->resize(1600, 1000);
    auto* watches = ShowWindow<CWatchWindow>();
    ASSERT_TRUE(watches);
    watches->Clear();
    ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), QStringLiteral("g_counter"));
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    CTreeView* view = watches->GetView();
    const auto editor = [view]() -> QLineEdit* {
        for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    };
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_TRUE(console);
    const qsizetype before = console->GetLines().size();

    // From a watched row: the letters go to a new expression, which Return adds.
    ClickRow(watches, 0);
    Press(Qt::Key_I);
    ASSERT_TRUE(apptest::WaitFor([&] { return editor() != nullptr; }, 3000)) << "no edit row opened";
    EXPECT_EQ(editor()->text(), QStringLiteral("i"));
    EXPECT_TRUE(watches->GetWatchModel()->IsEditRow(watches->MapToSource(view->currentIndex())));
    Type("tem");
    EXPECT_EQ(editor()->text(), QStringLiteral("item"));
    Press(Qt::Key_Escape);
    EXPECT_TRUE(apptest::WaitFor([&] { return editor() == nullptr; }, 3000));
    EXPECT_EQ(watches->GetModel()->NumSymbols(), 1) << "Escape adds nothing";
    ClickRow(watches, 0);
    Type("g_ticks");
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("g_ticks"));
    Press(Qt::Key_Return);
    EXPECT_TRUE(apptest::WaitFor([&] { return watches->GetModel()->NumSymbols() == 2; }, 3000));
    EXPECT_EQ(watches->GetWatchModel()->GetExpressionText(1), QStringLiteral("g_ticks"));

    // On the edit row a digit begins the expression; the keys of a watched row's commands do nothing there.
    for (const auto& [key, text] :
         {std::pair{Qt::Key_1, "1"}, std::pair{Qt::Key_2, "2"}, std::pair{Qt::Key_3, "3"}, std::pair{Qt::Key_4, "4"}}) {
        ClickRow(watches, watches->GetModel()->NumSymbols());
        Press(key);
        ASSERT_TRUE(apptest::WaitFor([&] { return editor() != nullptr; }, 3000)) << text;
        EXPECT_EQ(editor()->text(), QLatin1String(text));
        Press(Qt::Key_Escape);
        ASSERT_TRUE(apptest::WaitFor([&] { return editor() == nullptr; }, 3000)) << text;
    }
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_F9, Qt::Key_F8, Qt::Key_Return, Qt::Key_Space}) {
        ClickRow(watches, watches->GetModel()->NumSymbols());
        Press(key);
        if (editor())
            Press(Qt::Key_Escape);
    }
    apptest::Wait(200);
    EXPECT_EQ(watches->GetModel()->NumSymbols(), 2);
    // Del on a watched row is Remove (Clear is Alt+Del).
    ClickRow(watches, 1);
    Press(Qt::Key_Delete);
    EXPECT_TRUE(apptest::WaitFor([&] { return watches->GetModel()->NumSymbols() == 1; }, 3000));
    EXPECT_EQ(watches->GetWatchModel()->GetExpressionText(0), QStringLiteral("g_counter"));
    for (const QString& line : console->GetLines().mid(before))
        EXPECT_FALSE(line.contains(QStringLiteral("unknown")) || line.contains(QStringLiteral("invalid")) ||
                     line.contains(QStringLiteral("wrong")))
            << line.toStdString();
    watches->Clear();
}

// Local Data in the caller frames of optimised code (optcpp at -O2), against gdb at the same halts: mix's keep,
// kept across its call of settle in a callee-saved register, shows gdb's value with mix selected and its Location
// column names that register as gdb's info address does ("a variable in $r4"), not "const". cycle's spill, of a
// block that does not hold cycle's call of mix (gdb does not list it), shows no value and the same Location with
// cycle as a caller as with cycle as frame 0 at that call.
TEST_F(VariablesSession, CallerFramesNameTheRegisterOfAValueAndShowNoneOutsideItsBlock)
{
    const char* program = "optcpp-O2-dwarf5.elf";
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(program);
    QTemporaryDir dir;
    const QString project = ProjectOf(program, dir);
    ASSERT_FALSE(project.isEmpty());
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(stackWindow && locals);
    ASSERT_TRUE(OpenProgram(project, elf));
    const I64 settle = ELFAPI_GetAddrOfText(QStringLiteral("settle"));
    I64 callOfMix = -1;
    {
        QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/optcpp/optcpp.cpp"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        const qsizetype line = lines.indexOf(QStringLiteral("    int32_t m = mix(s, in);"));
        ASSERT_GE(line, 0);
        callOfMix = ELFAPI_GetAddrOfText(QStringLiteral("optcpp.cpp:%1").arg(line + 1));
    }
    ASSERT_GT(settle, 0);
    ASSERT_GT(callOfMix, 0);
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    CCallStack* stack = CCallStack::Instance();
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    const auto continueTo = [&](I64 addr) {
        const int before = halts.Count;
        Press(Qt::Key_F5);
        return apptest::WaitFor(
            [&] {
                return halts.Count > before && device->IsHalted() && Unwound(U32(addr)) && locals->GetShownFrame() == 0;
            },
            20000);
    };
    // The row of a variable once its read is answered: listed, its value and its Location text.
    struct ROW
    {
        bool Listed = false;
        QString Value, Location;
    };
    const auto rowOf = [&](const char* name) {
        ROW r;
        const int row = locals->FindSymbol(QLatin1String(name));
        if (row < 0)
            return r;
        CSymbolsDataModel* model = locals->GetModel();
        apptest::WaitFor([&] { return model->index(row, 0).data(ROLE_UPDATE_STATE).toInt() == 1; }, 5000);
        const CSymbol* s = model->GetTopSymbol(row);
        r.Listed = true;
        r.Value = model->CellText(*s, SYM_COL_VALUE);
        r.Location = model->CellText(*s, SYM_COL_LOCATION);
        return r;
    };

    // cycle as frame 0 at its call of mix: spill's block lies before it.
    device->SetBreakpointAsync(U32(callOfMix), BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(continueTo(callOfMix)) << "PC 0x" << std::hex << device->GetPC();
    const ROW spillInFrame0 = rowOf("spill");
    EXPECT_TRUE(spillInFrame0.Value.isEmpty()) << spillInFrame0.Value.toStdString();
    device->SetBreakpointAsync(U32(callOfMix), BP_STATE_OFF, BP_TYPE_ANY);

    // settle called by mix, called by cycle.
    device->SetBreakpointAsync(U32(settle), BP_STATE_ON, BP_TYPE_ANY);
    bool fromMix = false;
    for (int i = 0; i < 4 && !fromMix; ++i) {
        ASSERT_TRUE(continueTo(settle)) << "PC 0x" << std::hex << device->GetPC();
        fromMix = stack->GetNumFrames() > 2 && stack->GetFrameRecord(1).GetFuncText() == QLatin1String("mix");
    }
    ASSERT_TRUE(fromMix) << "settle was not called by mix";
    halts.UnregisterDeviceListener();
    const U64 counter = EvaluateExpression(QStringLiteral("g_counter"), EVAL_SCOPE()).GetValueU64(nullptr, true);
    const U64 ret = stack->GetFrameRecord(1).CallRetAddr;
    ASSERT_NE(ret, 0u);
    const std::string fromMixCond = "($lr & ~1) == " + std::to_string(ret & ~1ull);
    const GDB_HALT gdb = GdbHalt(U32(settle), int(counter), {1, 2}, elf, fromMixCond);
    ASSERT_GE(gdb.Frames.size(), 3);
    EXPECT_EQ(gdb.Frames[1].Func.toStdString(), "mix");
    QString gdbKeepReg;
    static const QRegularExpression inReg(QStringLiteral(R"(a variable in \$(r\d+))"));
    for (int attempt = 0; attempt < 3 && gdbKeepReg.isEmpty(); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(
                 elf, "break *" + std::to_string(settle) + " if g_counter == " + std::to_string(counter) + " && " +
                          fromMixCond + "\ncontinue\nframe 1\ninfo address keep\n"))
            if (const QRegularExpressionMatch m = inReg.match(QString::fromStdString(raw)); m.hasMatch())
                gdbKeepReg = m.captured(1).toUpper();
    ASSERT_FALSE(gdbKeepReg.isEmpty()) << "gdb did not say where keep is";

    // mix selected: keep's value and its register.
    ActivateFrame(stackWindow, 1);
    ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == 1; }, 5000));
    ExpectLocalsEqualGdb(locals, gdb.Vars.value(1), true);
    const ROW keep = rowOf("keep");
    ASSERT_TRUE(keep.Listed);
    EXPECT_FALSE(keep.Value.isEmpty());
    EXPECT_EQ(keep.Location.toStdString(), gdbKeepReg.toStdString());

    // cycle selected: spill as in frame 0.
    ActivateFrame(stackWindow, 2);
    ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == 2; }, 5000));
    ExpectLocalsEqualGdb(locals, gdb.Vars.value(2), true);
    const ROW spill = rowOf("spill");
    EXPECT_EQ(spill.Listed, spillInFrame0.Listed);
    EXPECT_TRUE(spill.Value.isEmpty()) << spill.Value.toStdString();
    EXPECT_EQ(spill.Location.toStdString(), spillInFrame0.Location.toStdString());
    Screenshot("caller_frame_register");
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

// Halts in inlined code of the tank program at -O2, by F5 at breakpoints on two lines of window_mean (the loop's
// body and the return after it), against gdb at the same stops. Local Data's Scope names the inlined function for
// its variables; at the return, where the entry of the loop index i has ended, i shows no value although the rows
// were made at the loop's body, where i had one (gdb: <optimized out>); main, selected in the Call Stack, shows no
// value for raw and level, which the call of pump_cycle destroyed; and after the next F5 the Call Stack's current
// row is frame 0, the frame Local Data shows.
TEST_F(VariablesSession, InlinedCodeHaltsShowTheFramesAsGdbDoes)
{
    const char* program = "tank-O2-dwarf5.elf";
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + std::string(program);
    QTemporaryDir dir;
    const QString project = ProjectOf(program, dir);
    ASSERT_FALSE(project.isEmpty());
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(stackWindow && locals);
    ASSERT_TRUE(OpenProgram(project, elf));
    const I64 body = ELFAPI_GetAddrOfText(QStringLiteral("main.c:32"));
    const I64 ret = ELFAPI_GetAddrOfText(QStringLiteral("main.c:33"));
    ASSERT_GT(body, 0);
    ASSERT_GT(ret, 0);
    const ELF_SYM_HANDLE mainFunc = ELFAPI_GetMainFunc();
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    CCallStack* stack = CCallStack::Instance();
    device->SetBreakpointAsync(U32(body), BP_STATE_ON, BP_TYPE_ANY);
    device->SetBreakpointAsync(U32(ret), BP_STATE_ON, BP_TYPE_ANY);
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    apptest::Wait(100);
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    // F5 as the user presses it; the stop at the address, its stack unwound and frame 0 listed.
    const auto continueTo = [&](I64 addr) {
        const int before = halts.Count;
        Press(Qt::Key_F5);
        return apptest::WaitFor(
            [&] {
                return halts.Count > before && device->IsHalted() && Unwound(U32(addr)) && locals->GetShownFrame() == 0;
            },
            20000);
    };

    // The loop's body in the first pass: every variable is window_mean's.
    ASSERT_TRUE(continueTo(body)) << "PC 0x" << std::hex << device->GetPC();
    const GDB_HALT atBody = GdbHalt(U32(body), 0, {0}, elf);
    ExpectLocalsEqualGdb(locals, atBody.Vars.value(0), true);
    CSymbolsDataModel* rows = locals->GetModel();
    ASSERT_GE(locals->FindSymbol(QStringLiteral("i")), 0);
    for (int row = 0; row < rows->NumSymbols(); ++row)
        EXPECT_EQ(rows->index(row, SYM_COL_SCOPE).data().toString().toStdString(), "window_mean")
            << rows->index(row, SYM_COL_NAME).data().toString().toStdString();

    // The return: the same function's rows, read at this PC.
    ASSERT_TRUE(continueTo(ret)) << "PC 0x" << std::hex << device->GetPC();
    const int mainFrame = stack->FindFrame(mainFunc);
    ASSERT_GT(mainFrame, 0);
    const GDB_HALT atRet = GdbHalt(U32(ret), 0, {0, mainFrame}, elf);
    ExpectLocalsEqualGdb(locals, atRet.Vars.value(0), true);
    EXPECT_TRUE(atRet.Vars.value(0).contains(QStringLiteral("i = <optimized out>")))
        << atRet.Vars.value(0).join(QLatin1Char('\n')).toStdString();

    // main, selected: inside its call of pump_cycle.
    ActivateFrame(stackWindow, mainFrame);
    ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == mainFrame; }, 5000));
    ExpectLocalsEqualGdb(locals, atRet.Vars.value(mainFrame), true);
    EXPECT_TRUE(atRet.Vars.value(mainFrame).contains(QStringLiteral("raw = <optimized out>")))
        << atRet.Vars.value(mainFrame).join(QLatin1Char('\n')).toStdString();

    // The next halt shows frame 0 in both windows.
    ASSERT_TRUE(continueTo(body)) << "PC 0x" << std::hex << device->GetPC();
    EXPECT_EQ(stack->GetSelectedFrameIndex(), 0);
    EXPECT_EQ(stackWindow->MapToSource(stackWindow->GetView()->currentIndex()).row(), 0);
    EXPECT_EQ(locals->windowTitle(), QStringLiteral("Local Data"));
    halts.UnregisterDeviceListener();
    ACTION_Perform(ID_DEBUG_STOP);
    ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
}

namespace {

// The device's answers to breakpoint settings, done or failed.
class CSetBPCounter : public CDeviceEventListener
{
public:
    int Answers = 0;
    void OnDeviceSetBPDone(U32) override { ++Answers; }
    void OnDeviceSetBPFailed(U32) override { ++Answers; }
};

// The instructions of a program whose innermost function is an inline expansion: every instruction
// arm-none-eabi-objdump lists (data words left out) that the symbol layer puts inside one.
QList<U32> InlinedInstAddrs(const std::string& elf)
{
    static const QRegularExpression inst(QStringLiteral(R"(^\s*([0-9a-f]+):\t(\S+))"));
    QList<U32> addrs;
    FILE* p = popen(("arm-none-eabi-objdump -d --no-show-raw-insn " + elf + " 2>/dev/null").c_str(), "r");
    char buf[1024];
    int inItBlock = 0;
    while (p && fgets(buf, sizeof buf, p)) {
        const QRegularExpressionMatch m = inst.match(QString::fromLatin1(buf));
        if (!m.hasMatch() || m.captured(2).startsWith(QLatin1Char('.')))
            continue;
        // gdb moves a breakpoint inside an IT block to the IT instruction: it cannot stop there.
        const QString op = m.captured(2);
        if (inItBlock > 0) {
            --inItBlock;
            continue;
        }
        if (op.size() <= 5 && op.startsWith(QStringLiteral("it")) && std::all_of(op.begin() + 2, op.end(), [](QChar c) {
                return c == QLatin1Char('t') || c == QLatin1Char('e');
            }))
            inItBlock = int(op.size()) - 1;
        const U32 addr = m.captured(1).toUInt(nullptr, 16);
        const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(addr, false);
        if (f && ELFAPI_GetSymTag(f) == 0x1D)
            addrs.append(addr);
    }
    if (p)
        pclose(p);
    return addrs;
}

// gdb's stops at breakpoints on the addresses from the start address on, in the order the program reaches
// them, each address once (its breakpoint is cleared at its first stop), until the program passes the loop
// address with g_counter at passes. Each stop's bt, and the variables of the frames from 0 to main.
struct GDB_STOPS
{
    QList<U32> Order;
    QMap<U32, GDB_HALT> Halts;
};

GDB_STOPS GdbStops(const std::string& elf, U32 start, U32 loop, const QList<U32>& addrs, int passes)
{
    std::string cmds = "set backtrace past-main on\nset print pretty off\nset width 0\nset height 0\n";
    cmds += "break *" + std::to_string(start) + "\ncontinue\ndelete\nbreak *" + std::to_string(loop) + "\n";
    for (U32 a : addrs)
        cmds += "break *" + std::to_string(a) + "\n";
    cmds += "python\n"
            "while True:\n"
            "    gdb.execute('continue', to_string=True)\n"
            "    pc = int(gdb.parse_and_eval('$pc')) & 0xffffffff\n"
            "    if pc == " +
            std::to_string(loop) +
            ":\n"
            "        if int(gdb.parse_and_eval('g_counter')) >= " +
            std::to_string(passes) +
            ":\n"
            "            break\n"
            "        continue\n"
            "    print('HALT %d' % pc)\n"
            "    gdb.execute('bt')\n"
            "    f = gdb.newest_frame()\n"
            "    i = 0\n"
            "    while f is not None:\n"
            "        gdb.execute('frame %d' % i, to_string=True)\n"
            "        print('VARS %d' % i)\n"
            "        gdb.execute('info args')\n"
            "        gdb.execute('info locals')\n"
            "        print('END')\n"
            "        if f.name() == 'main':\n"
            "            break\n"
            "        f = f.older()\n"
            "        i += 1\n"
            "    gdb.execute('clear *%d' % pc, to_string=True)\n"
            "end\n";
    // "#2  0x000002a0 in main () at /x/main.c:52"; templates may put blanks in a name.
    static const QRegularExpression frameLine(
        QStringLiteral(R"(^#(\d+)\s+(?:(0x[0-9a-fA-F]+) in )?(.+?) \(.*\)(?: at (\S+))?$)"));
    GDB_STOPS stops;
    for (int attempt = 0; attempt < 3 && stops.Order.isEmpty(); ++attempt) {
        stops = GDB_STOPS();
        GDB_HALT* halt = nullptr;
        int vars = -1;
        for (const std::string& raw : devtest::RunGdbOnQemu(elf, cmds, 240)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("HALT "))) {
                const U32 pc = line.mid(5).toUInt();
                stops.Order.append(pc);
                halt = &stops.Halts[pc];
                vars = -1;
            } else if (!halt) {
                continue;
            } else if (line.startsWith(QStringLiteral("VARS "))) {
                vars = line.mid(5).toInt();
                halt->Vars[vars];
            } else if (line == QLatin1String("END")) {
                vars = -1;
            } else if (vars >= 0) {
                if (line.contains(QStringLiteral(" = ")))
                    halt->Vars[vars].append(line);
            } else if (const QRegularExpressionMatch m = frameLine.match(line);
                       m.hasMatch() && m.captured(1).toInt() == halt->Frames.size()) {
                GDB_FRAME f;
                f.Func = m.captured(3);
                f.Where = QFileInfo(m.captured(4)).fileName();
                f.Addr = U32(m.captured(2).toUInt(nullptr, 16));
                halt->Frames.append(f);
            }
        }
    }
    return stops;
}

// A program, a line of its main loop that it passes once per loop pass, and how many inline frames deep its
// inlined code goes.
struct INLINED_PROGRAM
{
    const char* Elf;
    const char* Loop;
    int Depth;
};

void PrintTo(const INLINED_PROGRAM& program, std::ostream* out) { *out << program.Elf; }

class InlineFramesSession : public VariablesSession, public ::testing::WithParamInterface<INLINED_PROGRAM>
{
protected:
    // With a frame selected, an expression naming a variable gdb lists once there (with an integer value) has
    // gdb's value: the name is looked up among that frame's function's locals, as a watch's is.
    static void ExpectExpressionsEqualGdb(const QStringList& gdbVars)
    {
        QStringList names;
        for (const QString& line : gdbVars)
            names.append(line.section(QStringLiteral(" = "), 0, 0));
        for (const QString& line : gdbVars) {
            const QString name = line.section(QStringLiteral(" = "), 0, 0);
            bool integer = false;
            const I64 value =
                line.section(QStringLiteral(" = "), 1).section(QLatin1Char(' '), 0, 0).toLongLong(&integer);
            if (!integer || names.count(name) != 1)
                continue;
            CExpression e(name);
            ASSERT_GT(e.Evaluate(EVAL_SCOPE()), 0) << line.toStdString() << ": " << e.GetErrorText().toStdString();
            bool ok = false;
            EXPECT_EQ(e.GetResult().GetIntegerValue(&ok), value) << line.toStdString();
            EXPECT_TRUE(ok) << line.toStdString();
        }
    }
};

// A program built with optimisation, at every instruction of its inlined code that the program reaches (a
// breakpoint on each, in one run; an address is compared at its first stop): the call stack equals gdb's bt at
// the same stop (each function with the line gdb shows, from the innermost expansion through the expansions
// it was expanded into, sibling expansions and hoisted code sharing its addresses left out, to the real
// function, unwound at the stop's PC, and on to main), and the local data of every frame from 0 to main list
// what gdb's info args and info locals show there, with gdb's values (frame 0 and the callers of an inline frame
// read at the stop's PC, where an entry that ends at the PC holds no more; a real function's caller inside its
// call, where the variables the call destroys have no value: gdb's <optimized out>), and expressions naming them
// have those values; selecting a caller shows its line in the source window, marked as the frame's call site.
TEST_P(InlineFramesSession, CallStackAndLocalDataEqualGdbAtEveryInlinedInstruction)
{
    const std::string program = GetParam().Elf;
    const std::string elf = TAVRIN_FIRMWARE_DIR "/" + program;
    QTemporaryDir dir;
    const QString project = ProjectOf(program.c_str(), dir);
    ASSERT_FALSE(project.isEmpty());
    auto* stackWindow = ShowWindow<CCallStackWindow>();
    auto* locals = ShowWindow<CLocalsWindow>();
    ASSERT_TRUE(stackWindow && locals);
    ASSERT_TRUE(OpenProgram(project, elf));
    QList<U32> addrs = InlinedInstAddrs(elf);
    ASSERT_GE(addrs.size(), 10) << "no inlined code";
    const I64 loop = ELFAPI_GetAddrOfText(QString::fromLatin1(GetParam().Loop));
    ASSERT_GT(loop, 0);
    addrs.removeAll(U32(loop));
    ASSERT_TRUE(StartDebugging());
    CDevice* device = CDevice::Instance();
    // Two passes of the loop: code the first pass leaves out may run in the second.
    const int passes = 2;
    const GDB_STOPS gdb = GdbStops(elf, device->GetPC(), U32(loop), addrs, passes);
    ASSERT_GE(gdb.Order.size(), 10) << "gdb made no stops";

    // Every breakpoint answered before the first run: on a starved host a few hundred of them queue up for longer
    // than a run's wait, and the run waits behind them.
    CSetBPCounter answers;
    answers.RegisterDeviceListener();
    device->SetBreakpointAsync(U32(loop), BP_STATE_ON, BP_TYPE_ANY);
    for (U32 a : addrs)
        device->SetBreakpointAsync(a, BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor([&] { return answers.Answers == int(addrs.size()) + 1; }, 300000))
        << answers.Answers << " of " << addrs.size() + 1 << " breakpoints answered";
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    const U32 counterAddr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
    CCallStack* stack = CCallStack::Instance();
    CCallStackDataModel* model = stackWindow->GetModel();
    QList<U32> order;
    int depth = 0;
    for (int i = 0; i < 2000; ++i) {
        const int before = halts.Count;
        ACTION_Perform(ID_DEBUG_CONTINUE);
        ASSERT_FALSE(ACTION_IsRefused(ID_DEBUG_CONTINUE)) << ACTION_GetResult(ID_DEBUG_CONTINUE).toStdString();
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > before && device->IsHalted(); }, 20000))
            << "no halt after 0x" << std::hex << order.value(order.size() - 1);
        const U32 pc = device->GetPC();
        U32 counter = 0;
        CDeviceDataManager::Instance()->ReadTargetMem(counterAddr, 4, reinterpret_cast<U8*>(&counter));
        if (pc == U32(loop)) {
            if (counter >= U32(passes))
                break;
            continue;
        }
        order.append(pc);
        SCOPED_TRACE(QStringLiteral("stop %1 at 0x%2").arg(order.size()).arg(pc, 0, 16).toStdString());
        // The program reaches the addresses in gdb's order.
        ASSERT_EQ(pc, gdb.Order.value(order.size() - 1, 0));
        const GDB_HALT& halt = gdb.Halts[pc];
        ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(pc); }, 20000));
        ExpectRowsEqualGdb(model, halt);
        EXPECT_TRUE(stack->GetFrameRecord(0).IsInline);
        ASSERT_FALSE(halt.Vars.isEmpty()) << "gdb gave no variables";
        int real = 0;
        while (real + 1 < stack->GetNumFrames() && stack->GetFrameRecord(real).IsInline)
            ++real;
        depth = std::max(depth, real);
        // Every frame up to main: frame 0 as the halt shows it, the others selected.
        for (auto v = halt.Vars.constBegin(); v != halt.Vars.constEnd(); ++v) {
            SCOPED_TRACE(QStringLiteral("frame %1 %2").arg(v.key()).arg(halt.Frames.value(v.key()).Func).toStdString());
            if (v.key() == 0) {
                ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == 0; }, 5000));
                ExpectLocalsEqualGdb(locals, v.value(), true);
                ExpectExpressionsEqualGdb(v.value());
                continue;
            }
            // The frame's row clicked and Return, as a user selects a frame.
            ActivateFrame(stackWindow, v.key());
            ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == v.key(); }, 5000));
            // The source window shows the frame's line (for a caller of an inline frame the call of the
            // expansion, not the line of the shared PC) marked as its call site, where the program's source file
            // is found and the line is not frame 0's (whose PC mark it keeps).
            const CSrcLoc line = stack->GetFrameRecord(v.key()).GetSrcLoc();
            if (ELFAPI_IsSrcFileFound(line.FileIndex) && halt.Frames.value(v.key()).Where != halt.Frames[0].Where)
                ExpectCallSiteMarked(halt.Frames.value(v.key()).Where);
            ExpectLocalsEqualGdb(locals, v.value(), true);
            ExpectExpressionsEqualGdb(v.value());
        }
        if (order.size() == 1)
            Screenshot((QStringLiteral("inline_") + QString::fromStdString(program).section(QLatin1Char('.'), 0, 0))
                           .toLatin1()
                           .constData());
        device->ClearBreakpointAsync(pc);
    }
    halts.UnregisterDeviceListener();
    EXPECT_EQ(order.size(), gdb.Order.size());
    // The deepest inlining was among the stops.
    EXPECT_EQ(depth, GetParam().Depth);
}

std::string ProgramTestName(const ::testing::TestParamInfo<INLINED_PROGRAM>& info)
{
    return ProgramNamePart(info.param.Elf);
}

INSTANTIATE_TEST_SUITE_P(Optimised, InlineFramesSession,
                         ::testing::Values(INLINED_PROGRAM{"inlined-O2-dwarf5.elf", "main.c:56", 2},
                                           INLINED_PROGRAM{"inlined-O2-dwarf4.elf", "main.c:56", 2},
                                           INLINED_PROGRAM{"inlined-Os-dwarf5.elf", "main.c:56", 2},
                                           INLINED_PROGRAM{"inlined-Os-dwarf4.elf", "main.c:56", 2},
                                           INLINED_PROGRAM{"c-O2-dwarf5.elf", "main.c:101", 1},
                                           INLINED_PROGRAM{"optloc-dwarf5.elf", "optloc.cpp:164", 1},
                                           INLINED_PROGRAM{"evalcpp-O2-dwarf5.elf", "evalcpp.cpp:105", 1},
                                           INLINED_PROGRAM{"tank-O2-dwarf5.elf", "main.c:81", 3},
                                           INLINED_PROGRAM{"tank-O2-dwarf4.elf", "main.c:81", 3},
                                           INLINED_PROGRAM{"tank-Os-dwarf5.elf", "main.c:81", 3},
                                           INLINED_PROGRAM{"tank-Os-dwarf4.elf", "main.c:81", 3}),
                         ProgramTestName);

} // namespace
