// The "OS" window of the real main window on the tiny kernel in QEMU, filled by its awareness script after a
// halt at the kernel's checkpoint: the rows (ID, Name, State, Priority) equal gdb-multiarch's print of the
// task control blocks at the same halt of its own QEMU; an activated task's call stack equals gdb's bt after
// its registers were set to the task's saved ones. Screenshots: build/screenshots/rtos_*.png.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "expr/expression.h"
#include "foundation/sysvars.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/registersmodel.h"
#include "gui/variables/registerwindow.h"
#include "rtos/engine/escontext.h"
#include "rtos/jsmanager.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <utility>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    ID_DEBUG_STEP_INTO = 40,
};

// The main window's timer after which a halt's own update of the task list runs.
constexpr int kAfterHaltTimer = 2;

// The tasks that wait at the checkpoint, with saved registers.
const char* const g_WaitingTasks[] = {"blink", "worker", "idle"};

const std::string g_RtosElf = TAVRIN_FIRMWARE_DIR "/rtos.elf";
const QString g_Script = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/rtos/scripts/tinykernel.js");

// gdb's rows of the four control blocks at the first stop in rtos_checkpoint: "id name state priority".
QStringList GdbRows()
{
    std::string cmds = "set print pretty off\nset width 0\nbreak rtos_checkpoint\ncontinue\n";
    cmds += "set $t = os_task_list\n";
    for (int i = 0; i < 4; ++i)
        cmds += "printf \"ROW %d %s \", $t->id, $t->name\noutput $t->state\nprintf \" %d\\n\", $t->priority\n"
                "set $t = $t->next\n";
    QStringList rows;
    for (int attempt = 0; attempt < 3 && rows.isEmpty(); ++attempt)
        for (const std::string& raw : devtest::RunGdbOnQemu(g_RtosElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("ROW ")))
                rows.append(line.mid(4));
        }
    return rows;
}

// gdb's bt of each waiting task at the checkpoint, after setting the registers to those its stack saved
// (r4-r11 below the exception frame r0-r3, r12, lr, pc, xPSR): by task, "function file:line" per frame and
// the saved pc.
struct GDB_TASK
{
    QStringList Frames;
    U32 PC = 0;
    U32 SP = 0;
};

QMap<QString, GDB_TASK> GdbTaskStacks()
{
    std::string cmds = "set print pretty off\nset width 0\nbreak rtos_checkpoint\ncontinue\n";
    for (const char* task : g_WaitingTasks) {
        const std::string t = task;
        cmds += "set $s = (unsigned *) tcb_" + t + ".sp\n";
        const char* regs[] = {"r4", "r5", "r6", "r7", "r8",  "r9", "r10", "r11",
                              "r0", "r1", "r2", "r3", "r12", "lr", "pc"};
        for (int i = 0; i < 15; ++i)
            cmds += std::string("set $") + regs[i] + " = $s[" + std::to_string(i) + "]\n";
        cmds += "set $sp = (unsigned) $s + 64 + (($s[15] & 0x200) ? 4 : 0)\n";
        cmds += "printf \"TASK " + t + " %u %u\\n\", $pc, $sp\nbt\n";
    }
    static const QRegularExpression frameLine(
        QStringLiteral(R"(^#(\d+)\s+(?:0x[0-9a-fA-F]+ in )?(\S+) \(.*?\)(?: at (\S+))?)"));
    QMap<QString, GDB_TASK> tasks;
    for (int attempt = 0; attempt < 3 && tasks.size() < int(std::size(g_WaitingTasks)); ++attempt) {
        tasks.clear();
        QString task;
        for (const std::string& raw : devtest::RunGdbOnQemu(g_RtosElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("TASK "))) {
                const QStringList cells = line.split(QLatin1Char(' '));
                task = cells.value(1);
                tasks[task].PC = cells.value(2).toUInt();
                tasks[task].SP = cells.value(3).toUInt();
                continue;
            }
            const QRegularExpressionMatch m = frameLine.match(line);
            if (!task.isEmpty() && m.hasMatch() && m.captured(1).toInt() == tasks[task].Frames.size())
                tasks[task].Frames.append(m.captured(2) + QLatin1Char(' ') + QFileInfo(m.captured(3)).fileName());
        }
    }
    return tasks;
}

// A line "<key>: <n> kB" of /proc/self/status, in KiB.
qint64 StatusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The peak resident size (VmHWM) starts again from the present one.
void ResetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

class RtosSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    void TearDown() override
    {
        StopSession();
        SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 60000, false);
    }
    // A project for the kernel that names the awareness script (or native plugin: command SetOSPlugin).
    static QString WriteProject(const QString& script, const char* command = "SetOSScript")
    {
        return WriteBoardProject(QStringLiteral("rtos.vdebug"), g_RtosElf,
                                 QStringLiteral("  Project.%1 (\"%2\");\n").arg(QString::fromLatin1(command), script));
    }
    // Opens the project, starts the program and runs on to the first stop in rtos_checkpoint.
    static bool RunToCheckpoint(const QString& project)
    {
        CDevice* device = CDevice::Instance();
        if (!OpenProgram(project, g_RtosElf) || !StartDebugging())
            return false;
        const I64 addr = ELFAPI_GetAddrOfText(QStringLiteral("rtos_checkpoint"));
        if (addr <= 0)
            return false;
        device->SetBreakpointAsync(U32(addr), BP_STATE_ON, BP_TYPE_ANY);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        apptest::Wait(100);
        ACTION_Perform(ID_DEBUG_CONTINUE);
        return apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 20000);
    }
    // The call stack goes on unwinding only while its window is open.
    static void ShowCallStack()
    {
        auto* window = Main->findChild<CCallStackWindow*>();
        ASSERT_TRUE(window && window->GetDock());
        window->GetDock()->show();
        window->GetDock()->raise();
    }
    // Our rows against gdb's bt: gdb goes on past the task's entry function into whatever its return
    // address points at, where the program has no frame information; the rows up to the entry function
    // are compared.
    static void ExpectStackEqualsGdb(const char* name, const GDB_TASK& task)
    {
        const QStringList ours = StackRows(int(task.Frames.size()));
        EXPECT_GE(ours.size(), task.Frames.size() - 1) << name;
        const qsizetype n = std::min(ours.size(), task.Frames.size());
        EXPECT_EQ(ours.mid(0, n).join(QLatin1Char('\n')).toStdString(),
                  task.Frames.mid(0, n).join(QLatin1Char('\n')).toStdString())
            << name << ": " << CCallStack::Instance()->GetStopText().toStdString();
    }
    // The call stack window's rows, "function file:line", as far as gdb's frames go.
    static QStringList StackRows(int n)
    {
        auto* window = Main->findChild<CCallStackWindow*>();
        QStringList rows;
        for (int i = 0; window && i < CCallStack::Instance()->GetNumFrames() && i < n; ++i) {
            const QString source = window->GetModel()->CellText(i, CALLSTACK_COL_SOURCE);
            rows.append(window->GetModel()->CellText(i, CALLSTACK_COL_FUNCTION).section(QLatin1Char(' '), 0, 0) +
                        QLatin1Char(' ') + source.section(QLatin1Char(':'), 0, 1));
        }
        return rows;
    }
    // Activates each waiting task by its row (as a double click does): its call stack equals gdb's, the
    // registers window shows its saved pc and sp; the running task's row gives the CPU's registers back.
    static void ExpectTaskStacksEqualGdb(COSWindow* os, const QMap<QString, GDB_TASK>& gdb, const char* shot)
    {
        CCallStack* stack = CCallStack::Instance();
        ASSERT_TRUE(os->GetModel(QStringLiteral("Task List")));
        ShowCallStack();
        auto* regs = qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0));
        ASSERT_TRUE(regs);
        regs->GetDock()->show();
        regs->ExpandFirstRows();
        CRegistersDataModel* model = regs->GetRegModel();
        auto reg = [model](const char* name, bool* known) {
            return model->GetRegValue(model->GetVantleRegIdx(QString::fromLatin1(name)), known);
        };
        const I64 cpuPC = I64(CDevice::Instance()->GetPC());
        for (const char* name : g_WaitingTasks) {
            const GDB_TASK task = gdb.value(QString::fromLatin1(name));
            ASSERT_GE(task.Frames.size(), 2) << name << ": gdb gave no frames";
            const int row = os->FindTaskRow(QString::fromLatin1(name));
            ASSERT_GE(row, 0) << name;
            Activate(os, row);
            EXPECT_NE(os->GetActiveTaskHandle(), 0u) << name;
            EXPECT_FALSE(os->IsCpuContextSelected()) << name;
            ASSERT_TRUE(apptest::WaitFor(
                [&] { return !stack->IsUnwinding() && stack->GetFrameRecord(0).GetPC() == I64(task.PC); }, 10000))
                << name << " pc 0x" << std::hex << stack->GetFrameRecord(0).GetPC() << " gdb 0x" << task.PC
                << " task registers " << stack->HasTaskRegisters() << " frames " << std::dec << stack->GetNumFrames()
                << " of " << task.Frames.size();
            apptest::Wait(200);
            ExpectStackEqualsGdb(name, task);
            bool known = false;
            EXPECT_TRUE(apptest::WaitFor(
                [&] {
                    regs->GetView()->viewport()->update();
                    return reg("pc", &known) == task.PC && known;
                },
                5000))
                << name << " registers window pc 0x" << std::hex << reg("pc", &known);
            EXPECT_EQ(reg("sp", &known), task.SP) << name;
            if (QLatin1String(name) == QLatin1String("worker")) {
                apptest::Wait(300);
                QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
                Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(shot));
            }
        }
        // The running task: frame 0 is the CPU's again.
        Activate(os, os->GetRunningRow());
        EXPECT_EQ(os->GetActiveTaskHandle(), 0u);
        EXPECT_TRUE(os->IsCpuContextSelected());
        EXPECT_TRUE(
            apptest::WaitFor([&] { return !stack->IsUnwinding() && stack->GetFrameRecord(0).GetPC() == cpuPC; }, 10000))
            << "pc 0x" << std::hex << stack->GetFrameRecord(0).GetPC();
    }
    static QStringList Rows(CPluginDataModel* list)
    {
        QStringList rows;
        for (int r = 0; list && r < list->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells.append(list->GetCellText(r, c));
            rows.append(cells.join(QLatin1Char(' ')));
        }
        return rows;
    }
    // The loaded script's update counts its runs: the count, -1 when it cannot be read.
    static std::function<int()> CountScriptUpdates()
    {
        CJavaScriptManager* m = CJavaScriptManager::Instance();
        m->Execute(0, QStringLiteral("var updates = 0; var realUpdate = update;\n"
                                     "update = function() { updates++; return realUpdate(); };\n"));
        return [m] {
            ESCompletion c;
            m->Execute(0, QStringLiteral("updates;"), &c);
            return c.value.tag == ES_NUMBER ? int(c.value.payload.number) : -1;
        };
    }
    // A double click on the task's row.
    static void Activate(COSWindow* os, int row)
    {
        emit os->GetFirstListView()->doubleClicked(os->GetModel(QStringLiteral("Task List"))->index(row, 0));
    }
    // The task list once it holds the rows.
    static CPluginDataModel* WaitForTasks(COSWindow* os, int rows)
    {
        CPluginDataModel* list = nullptr;
        apptest::WaitFor(
            [&] {
                list = os->GetModel(QStringLiteral("Task List"));
                return list && list->rowCount() == rows;
            },
            10000);
        return list && list->rowCount() == rows ? list : nullptr;
    }
};

TEST_F(RtosSession, TaskRowsEqualGdbAtTheCheckpoint)
{
    const QStringList gdb = GdbRows();
    ASSERT_EQ(gdb.size(), 4) << "gdb gave no rows";

    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    ASSERT_TRUE(RunToCheckpoint(WriteProject(g_Script)));
    // Opening the project restored the layout an earlier test saved with it; a window shown at a halt
    // updates itself.
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    ASSERT_TRUE(RTOS_IsLoaded());
    EXPECT_EQ(os->GetName(), QStringLiteral("TinyKernel"));
    CPluginDataModel* list = WaitForTasks(os, 4);
    ASSERT_TRUE(list);
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
    // The running task is the one without saved registers: "control", the first row.
    EXPECT_EQ(os->GetRunningRow(), 0);
    EXPECT_EQ(os->FindTaskRow(QStringLiteral("worker")), 2);
    EXPECT_EQ(os->FindTaskRow(QStringLiteral("nobody")), -1);

    // State swatches by pixel: running, waiting, ready.
    const int stateColumn = 2;
    const struct
    {
        int row;
        int state;
    } colours[] = {{0, OS_STATE_RUNNING}, {1, OS_STATE_WAITING}, {3, OS_STATE_READY}};
    for (const auto& c : colours) {
        const QImage image = list->data(list->index(c.row, stateColumn), Qt::DecorationRole).value<QPixmap>().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)).rgb(),
                  COSWindow::StateColor(c.state).rgb())
            << "row " << c.row;
    }
    auto* dock = qobject_cast<QDockWidget*>(os->parentWidget());
    if (dock) {
        Main->resizeDocks({dock}, {300}, Qt::Vertical);
        Main->resizeDocks({dock}, {480}, Qt::Horizontal);
    }
    apptest::Wait(300);
    // The halted window shows its tasks, not the empty panel of the run before the halt over them.
    EXPECT_FALSE(os->buttonFrame->isVisible()) << os->labelEmptyWindow->text().toStdString();
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/rtos_tasks.png"));

    ExpectTaskStacksEqualGdb(os, GdbTaskStacks(), "rtos_task_stack.png");
    // A step gives the CPU's context back, whichever task was shown.
    const int worker = os->FindTaskRow(QStringLiteral("worker"));
    Activate(os, worker);
    ASSERT_NE(os->GetActiveTaskHandle(), 0u);
    struct : CDeviceEventListener
    {
        int Count = 0;
        void OnDeviceStepped(U32) override { ++Count; }
    } steps;
    steps.RegisterDeviceListener();
    ACTION_Perform(ID_DEBUG_STEP_INTO);
    ASSERT_TRUE(apptest::WaitFor([&] { return steps.Count > 0 && CDevice::Instance()->IsHalted(); }, 10000));
    steps.UnregisterDeviceListener();
    EXPECT_EQ(os->GetActiveTaskHandle(), 0u);
    CCallStack* stack = CCallStack::Instance();
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            return !stack->IsUnwinding() && !stack->HasTaskRegisters() &&
                   stack->GetFrameRecord(0).GetPC() == I64(CDevice::Instance()->GetPC());
        },
        10000));

    // An update that loops is stopped after the limit; the next update works again.
    SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 200, false);
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    ASSERT_EQ(m->Execute(0, QStringLiteral("var realUpdate = update; update = function() { for (;;) {} };\n")), 0);
    QElapsedTimer t;
    t.start();
    os->UpdateContent(true);
    EXPECT_GE(t.elapsed(), 200);
    EXPECT_LT(t.elapsed(), 5000);
    ASSERT_EQ(m->Execute(0, QStringLiteral("update = realUpdate;\n")), 0);
    // Back at the default limit: the real update reads the target through the device thread, which runs at
    // the lowest priority and on a loaded machine needs more than 200 ms, so the short limit cut it off
    // after the first row or none.
    SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), 60000, false);
    os->UpdateContent(true);
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
}

TEST_F(RtosSession, NativePluginRowsEqualGdbAtTheCheckpoint)
{
    const QStringList gdb = GdbRows();
    ASSERT_EQ(gdb.size(), 4) << "gdb gave no rows";
    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    ASSERT_TRUE(RunToCheckpoint(
        WriteProject(QStringLiteral(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_full.so"), "SetOSPlugin")));
    // Opening the project restored the layout; a window shown at a halt updates itself.
    if (auto* dock = qobject_cast<QDockWidget*>(os->parentWidget()))
        dock->show();
    EXPECT_FALSE(CJavaScriptManager::Instance()->IsLoaded(0));
    EXPECT_EQ(os->GetName(), QStringLiteral("TinyKernelNative"));
    CPluginDataModel* list = WaitForTasks(os, 4);
    ASSERT_TRUE(list);
    EXPECT_EQ(Rows(list).join(QLatin1Char('\n')).toStdString(), gdb.join(QLatin1Char('\n')).toStdString());
    // Without register references only a state text of exactly "Running" or "Executing" names the running
    // task; the enumerator names do not.
    EXPECT_EQ(os->GetRunningRow(), -1);
    // Without a running row every task is activated through the plugin's GetTaskRegsV2.
    const QMap<QString, GDB_TASK> stacks = GdbTaskStacks();
    CCallStack* stack = CCallStack::Instance();
    ShowCallStack();
    for (const char* name : g_WaitingTasks) {
        Activate(os, os->FindTaskRow(QString::fromLatin1(name)));
        const GDB_TASK task = stacks.value(QString::fromLatin1(name));
        ASSERT_GE(task.Frames.size(), 2) << name;
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return !stack->IsUnwinding() && stack->GetFrameRecord(0).GetPC() == I64(task.PC); }, 10000))
            << name;
        apptest::Wait(200);
        ExpectStackEqualsGdb(name, task);
    }
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/rtos_plugin_tasks.png"));

    // The plugin was told the connected core's name and the registers window's names of the core's registers
    // (as many as the core has), not a fixed list.
    void* plugin = dlopen(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_full.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(plugin) << "the plugin is loaded";
    auto lastRequest = reinterpret_cast<int (*)(char*, int, char*, int)>(dlsym(plugin, "TINYKERNEL_GetLastRegRequest"));
    ASSERT_TRUE(lastRequest);
    char core[64] = "", names[4096] = "";
    const int count = lastRequest(core, sizeof core, names, sizeof names);
    dlclose(plugin);
    EXPECT_FALSE(CDevice::Instance()->GetCoreName().isEmpty());
    EXPECT_EQ(QString::fromLatin1(core), CDevice::Instance()->GetCoreName());
    auto* regs = qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0));
    ASSERT_TRUE(regs);
    QStringList expected = regs->GetCoreRegNames();
    expected = expected.mid(0, qsizetype(std::min<U32>(U32(expected.size()), Core::GetStaticInfo().NumRegs)));
    EXPECT_GE(count, 17);
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(QString::fromLatin1(names).toStdString(), expected.join(QLatin1Char(',')).toStdString());
}

// A task double-clicked in the list moves the PC markers of the source and disassembly windows to the PC its
// stack saved (gdb's after setting its registers to them), and stays the task marked when the list is read
// again; double-clicking the running task brings the markers back to the CPU's.
TEST_F(RtosSession, ADoubleClickedTaskHasThePcMarkers)
{
    const QMap<QString, GDB_TASK> gdb = GdbTaskStacks();
    const U32 taskPC = gdb.value(QStringLiteral("worker")).PC;
    ASSERT_NE(taskPC, 0u) << "gdb gave no saved pc";
    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    ASSERT_TRUE(RunToCheckpoint(WriteProject(g_Script)));
    auto* dock = qobject_cast<QDockWidget*>(os->parentWidget());
    ASSERT_TRUE(dock);
    dock->show();
    dock->raise();
    ASSERT_TRUE(WaitForTasks(os, 4));
    // Once the halt's own update of the list has run: it makes the running task the one shown again.
    ASSERT_TRUE(apptest::WaitFor([] { return !Main->GetTimer(kAfterHaltTimer)->isActive(); }, 10000));
    CSourceWindow* source = CSourceWindow::Instance();
    CDisassemblyWindow* disasm = CDisassemblyWindow::Instance();
    ASSERT_TRUE(source && disasm);
    Main->ShowWindow(disasm, false);
    CDevice* device = CDevice::Instance();
    const U32 cpuPC = U32(device->GetPC());
    ASSERT_NE(cpuPC, taskPC);
    // Both markers at pc: the disassembly's PC row, the source window's PC line in the document of pc's line.
    const auto markersAt = [&](U32 pc) {
        const CSrcLoc loc = ELFAPI_GetLastSrcLocByAddr(pc);
        return disasm->GetPcAddr() == I64(pc & ~1u) && source->GetPcAddr() == pc && source->GetPcLoc().IsValid() &&
               source->GetPcLoc().FileIndex == loc.FileIndex && source->GetPcLoc().Line == loc.Line &&
               source->GetActiveDocId() == int(loc.FileIndex) && source->GetPcRow() >= 0;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return markersAt(cpuPC); }, 10000));
    const auto doubleClick = [&](int row) {
        CTreeView* view = os->GetFirstListView();
        const QModelIndex index = os->GetModel(QStringLiteral("Task List"))->index(row, 0);
        view->scrollTo(index);
        const QRect rect = view->visualRect(index);
        ASSERT_FALSE(rect.isEmpty());
        // What a double click sends: the first click's press and release, then the double click.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    };

    doubleClick(os->FindTaskRow(QStringLiteral("worker")));
    EXPECT_NE(os->GetActiveTaskHandle(), 0u);
    EXPECT_TRUE(apptest::WaitFor([&] { return markersAt(taskPC); }, 10000))
        << "disassembly 0x" << std::hex << disasm->GetPcAddr() << ", source 0x" << source->GetPcAddr() << ", task 0x"
        << taskPC;
    EXPECT_EQ(device->GetPC(), taskPC);
    // The list read again (its menu's Refresh) keeps the task shown marked, and the markers where they are.
    GUI_SetMenuHook([](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String("&Refresh"))
                return a;
        return nullptr;
    });
    os->ShowContextMenu(QPoint(5, 5));
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(os->GetSelectedRow(), os->FindTaskRow(QStringLiteral("worker")));
    EXPECT_EQ(os->GetFirstListView()->currentIndex().row(), os->FindTaskRow(QStringLiteral("worker")));
    EXPECT_TRUE(markersAt(taskPC));
    SaveScreenshot(Main, QStringLiteral("rtos_task_pc_markers"));

    doubleClick(os->GetRunningRow());
    EXPECT_EQ(os->GetActiveTaskHandle(), 0u);
    EXPECT_TRUE(apptest::WaitFor([&] { return markersAt(cpuPC); }, 10000))
        << "disassembly 0x" << std::hex << disasm->GetPcAddr() << ", source 0x" << source->GetPcAddr() << ", cpu 0x"
        << cpuPC;
    EXPECT_EQ(device->GetPC(), cpuPC);
}

// The awareness script reads the kernel's lists from target memory: only at a halt. While the target runs
// neither the window becoming visible, nor its Refresh, nor a breakpoint's task filter asking for the tasks
// runs the script; the halt does. A script whose update fails leaves the list empty, and the menu still
// offers the Refresh and the script's reload and editing.
TEST_F(RtosSession, TheTaskListIsReadAtHaltsOnlyAndItsMenuOutlivesAScriptError)
{
    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    ASSERT_TRUE(RunToCheckpoint(WriteProject(g_Script)));
    auto* dock = qobject_cast<QDockWidget*>(os->parentWidget());
    ASSERT_TRUE(dock);
    dock->show();
    ASSERT_TRUE(WaitForTasks(os, 4));
    // The read the show asked for, still posted when the halt's read had the tasks already.
    QCoreApplication::sendPostedEvents(os, QEvent::MetaCall);
    const std::function<int()> updates = CountScriptUpdates();
    ASSERT_EQ(updates(), 0);
    // A refresh chosen from the window's menu.
    QString pick;
    QStringList entries;
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        entries.clear();
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !a->text().isEmpty()) {
                entries.append(a->text());
                if (a->text() == pick)
                    chosen = a;
            }
        return chosen;
    });
    auto refreshFromMenu = [&] {
        pick = QStringLiteral("&Refresh");
        os->ShowContextMenu(QPoint(5, 5));
    };

    CDevice* device = CDevice::Instance();
    device->SetBreakpointAsync(U32(ELFAPI_GetAddrOfText(QStringLiteral("rtos_checkpoint"))), BP_STATE_OFF, BP_TYPE_ANY);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsHalted(); }, 10000));
    dock->hide();
    dock->show();
    refreshFromMenu();
    os->UpdateContent(true); // as a task filter asks
    apptest::Wait(200);
    EXPECT_EQ(updates(), 0) << "the script ran while the target ran";

    CHaltCounter halts;
    halts.RegisterDeviceListener();
    ACTION_Perform(ID_DEBUG_HALT);
    ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([&] { return updates() > 0; }, 10000)) << "the halt updates the list";
    const int atHalt = updates();
    refreshFromMenu();
    EXPECT_GT(updates(), atHalt);

    ASSERT_EQ(CJavaScriptManager::Instance()->Execute(
                  0, QStringLiteral("update = function() { Threads.clear(); throw new Error('broken'); };\n")),
              0);
    refreshFromMenu();
    EXPECT_EQ(os->GetModel(QStringLiteral("Task List"))->rowCount(), 0);
    pick.clear();
    entries.clear();
    os->ShowContextMenu(QPoint(5, 5));
    EXPECT_EQ(entries.join(QLatin1Char('|')).toStdString(), "&Refresh|Reload &Plugin|&Edit Script");
    GUI_SetMenuHook(nullptr);
}

// A core that the start's connection has reset holds no kernel yet: until the start has halted, neither the
// window's Refresh nor a breakpoint's task filter runs the awareness script (the filter finds no task list,
// so its task is not the one running); once the start has halted the Refresh reads the tasks.
TEST_F(RtosSession, NoTaskReadOnACoreTheStartsConnectionReset)
{
    auto* os = Main->findChild<COSWindow*>();
    ASSERT_TRUE(os);
    ASSERT_TRUE(OpenProgram(WriteProject(g_Script), g_RtosElf));
    ASSERT_TRUE(RTOS_IsLoaded());
    auto* dock = qobject_cast<QDockWidget*>(os->parentWidget());
    ASSERT_TRUE(dock);
    dock->show();
    const std::function<int()> updates = CountScriptUpdates();
    ASSERT_EQ(updates(), 0);
    GUI_SetMenuHook([](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("&Refresh"))
                return a;
        return nullptr;
    });
    auto refreshFromMenu = [os] { os->ShowContextMenu(QPoint(5, 5)); };

    // At the reset of the start's connection, before the main window goes on with the download.
    struct CAtReset : CDeviceEventListener
    {
        std::function<void()> Then;
        void OnDeviceResetDone(U32, RESET_MODES) override
        {
            if (Then)
                std::exchange(Then, nullptr)();
        }
    } atReset;
    bool reached = false, filterStands = true, reportingOn = true;
    int readAtReset = -1;
    atReset.Then = [&] {
        reached = true;
        reportingOn = CDevice::Instance()->IsHaltReportingOn();
        refreshFromMenu();
        CBreakpoint bp;
        bp.Addr = ELFAPI_GetAddrOfText(QStringLiteral("os_yield"));
        bp.State = BP_STATE_ON;
        bp.Condition.Task = QStringLiteral("worker");
        QString error;
        filterStands = BPWIN_DecideHalt(bp, 1, nullptr, &error);
        readAtReset = updates();
    };
    atReset.RegisterDeviceListenerAhead();
    const bool started = StartDebugging();
    atReset.UnregisterDeviceListener();
    ASSERT_TRUE(started);
    ASSERT_TRUE(reached);
    EXPECT_FALSE(reportingOn) << "the reset is the one of a connection that downloads";
    EXPECT_EQ(readAtReset, 0) << "the script ran on the core just reset";
    EXPECT_FALSE(filterStands);

    const int afterStart = updates();
    refreshFromMenu();
    EXPECT_GT(updates(), afterStart);
    GUI_SetMenuHook(nullptr);
}

// An awareness script that the project names and that holds more than its heap bound (texts that each read
// part of one appended text, or long property names) stops with "out of memory" at the bound while the
// project loads, and is unloaded; the process's memory grows by about the bound meanwhile, not by the
// gigabytes such scripts took.
TEST_F(RtosSession, AProjectsScriptPastItsHeapBoundStopsAndIsUnloaded)
{
    const struct
    {
        const char* File;
        int Line; // where the bound is met
        const char* Text;
    } scripts[] = {
        {"prefixes.js", 3,
         "var s = ''; var keep = [];\n"
         "for (var i = 0; i < 40000; i++) { s += 'x'; keep.push(s); }\n"
         "var n = 0; for (var i = 0; i < keep.length; i++) n += keep[i].charCodeAt(0);\n"},
        {"names.js", 2,
         "var k = ''; for (var i = 0; i < 5000; i++) k += 'xy';\n"
         "var o = {}; for (var i = 0; i < 20000; i++) o[k + i] = i;\n"},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.File);
        const QString path = WorkDir().filePath(QString::fromLatin1(script.File));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(script.Text);
        f.close();
        CTextRecorder console;
        console.Attach();
        const qint64 before = StatusKiB("VmRSS");
        ResetPeakRss();
        const bool opened = OpenProgram(WriteProject(path), g_RtosElf);
        const qint64 peak = StatusKiB("VmHWM");
        console.Detach();
        ASSERT_TRUE(opened);
        const QString lines = console.Texts().join(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QStringLiteral("%1:%2: out of memory: the script's heap exceeds its limit of 64 MiB")
                                       .arg(QLatin1String(script.File))
                                       .arg(script.Line),
                                   Qt::CaseInsensitive))
            << lines.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("script unloaded to release its memory"))) << lines.toStdString();
        EXPECT_FALSE(RTOS_IsLoaded());
        EXPECT_LT(peak - before, 256 * 1024) << "KiB taken while the project loaded";
    }
}

// A breakpoint whose task filter names a task stands only while that task runs: the stops at os_yield with the
// filter "worker" are gdb's stops of "break *os_yield if os_current == &tcb_worker" (PC, switch count, task).
TEST_F(RtosSession, TaskFilterStopsWhereGdbsTaskConditionDoes)
{
    constexpr int STOPS = 3;
    std::string cmds = "set width 0\nbreak rtos_checkpoint\ncontinue\ndelete\n"
                       "break *os_yield if os_current == &tcb_worker\n";
    for (int i = 0; i < STOPS; ++i)
        cmds += "continue\nprintf \"STOP %u %u %s\\n\", $pc, os_switches, os_current->name\n";
    QStringList gdb;
    for (int attempt = 0; attempt < 3 && gdb.size() < STOPS; ++attempt) {
        gdb.clear();
        for (const std::string& raw : devtest::RunGdbOnQemu(g_RtosElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("STOP ")))
                gdb.append(line.mid(5));
        }
    }
    ASSERT_EQ(gdb.size(), STOPS) << "gdb gave no stops";

    ASSERT_TRUE(RunToCheckpoint(WriteProject(g_Script)));
    ASSERT_TRUE(RTOS_IsLoaded());
    auto* window = Main->findChild<CBreakpointWindow*>();
    ASSERT_TRUE(window);
    CDevice* device = CDevice::Instance();
    const I64 checkpoint = ELFAPI_GetAddrOfText(QStringLiteral("rtos_checkpoint"));
    const I64 yield = ELFAPI_GetAddrOfText(QStringLiteral("os_yield"));
    ASSERT_GT(yield, 0);
    device->SetBreakpointAsync(U32(checkpoint), BP_STATE_OFF, BP_TYPE_ANY);
    window->SetInstBreakpoint(U32(yield), BP_STATE_ON, BP_TYPE_ANY);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->GetBreakpointByAddr(U32(yield)).State == BP_STATE_ON; }, 5000));
    CBreakpoint bp = window->GetBreakpointByAddr(U32(yield));
    bp.Condition.Task = QStringLiteral("worker");
    window->UpdateBreakpoint(bp);
    auto read = [](const char* expr) {
        bool ok = false;
        const U64 v = EvaluateExpression(QString::fromLatin1(expr), EVAL_SCOPE()).GetValueU64(&ok, true);
        return ok ? QString::number(v) : QStringLiteral("?");
    };
    for (int i = 0; i < STOPS; ++i) {
        SCOPED_TRACE(i);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        ACTION_Perform(ID_DEBUG_CONTINUE);
        ASSERT_TRUE(apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted(); }, 30000));
        apptest::Wait(300);
        // The task the filter saw running: the "OS" window's running row after the halt's update.
        COSWindow* os = COSWindow::instance;
        ASSERT_TRUE(os && os->GetRunningRow() >= 0);
        const QString ours =
            QStringLiteral("%1 %2 %3")
                .arg(QString::number(device->GetPC()), read("os_switches"), os->GetTaskInfo(os->GetRunningRow()).name);
        EXPECT_EQ(ours.toStdString(), gdb[i].toStdString());
    }
    SaveScreenshot(Main, QStringLiteral("rtos_task_filter"));
}

} // namespace
