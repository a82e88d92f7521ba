// The registers window of the real main window on the demo program in QEMU. The test starts QEMU itself and
// connects Tavrin to its GDB stub through a loopback relay; to ask gdb-multiarch, it closes the relay (QEMU
// stays halted when a connection closes without a detach), lets gdb attach and disconnect, and connects
// Tavrin again. Core register values at several halts must equal gdb's "info registers"; R5 edited in the
// window must read back in gdb, and UART0's BAUDDIV as the window shows it after an edit. Screenshots go to
// build/screenshots/.
#include "app_test_util.h"
#include "device_test_util.h"
#include "free_port.h"
#include "gdb_relay.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"
#include "gui/variables/registerwindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symmodel.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QPaintEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const QString g_BoardSvd = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/variables/fixtures/mps2_uart.svd");
const char* const g_CoreRegs[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                  "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// gdb-multiarch attached to QEMU's stub: its output lines; disconnects without a detach.
std::vector<std::string> GdbAttach(int port, const std::string& commands)
{
    char dir[] = "/tmp/tavrin-gdbreg-XXXXXX";
    std::vector<std::string> lines;
    if (!mkdtemp(dir))
        return lines;
    const std::string script = std::string(dir) + "/cmds.gdb";
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
          << commands << "disconnect\n";
    }
    const std::string cmd = "timeout 60 gdb-multiarch -batch -nx -x " + script + " " + g_DemoElf + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p))
        lines.emplace_back(buf);
    if (p)
        pclose(p);
    std::remove(script.c_str());
    rmdir(dir);
    return lines;
}

// "info registers" lines as name -> value.
std::map<std::string, U64> ParseInfoRegisters(const std::vector<std::string>& lines)
{
    std::map<std::string, U64> regs;
    for (const std::string& line : lines) {
        char name[32];
        unsigned long long value = 0;
        if (std::sscanf(line.c_str(), "%31s 0x%llx", name, &value) == 2)
            regs[name] = value;
    }
    return regs;
}

class RegistersSession : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        Recorder.Attach();
        // The project's warnings are answered with their default button, as a user pressing Enter.
        GUI_SetDialogHook([](QDialog* d) {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->isDefault()) {
                    b->click();
                    return d->result();
                }
            d->accept();
            return d->result();
        });
    }
    static void TearDownTestSuite()
    {
        GUI_SetDialogHook(nullptr);
        Recorder.Detach();
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
        m_Done.RegisterDeviceListener();
    }
    void TearDown() override
    {
        Disconnect();
        m_Relay.Close();
        if (m_Qemu > 0) {
            ::kill(m_Qemu, SIGKILL);
            ::waitpid(m_Qemu, nullptr, 0);
            m_Qemu = -1;
        }
    }

    static CRegisterWindow* Window() { return qobject_cast<CRegisterWindow*>(Main->GetRegisterWindows().value(0)); }

    // The demo project with the board's peripherals added, and the first registers window shown.
    void OpenDemo()
    {
        if (ELFAPI_GetProgramFileName() != QString::fromStdString(g_DemoElf)) {
            Main->OpenProject(DemoProject());
            ASSERT_TRUE(apptest::WaitFor(
                [] {
                    return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) &&
                           CORE_IsPluginInitialized();
                },
                20000));
        }
        if (!CProject::Instance()->GetSvdFiles().contains(g_BoardSvd))
            CProject::Instance()->AddSvdFile(g_BoardSvd);
        CRegisterWindow* w = Window();
        ASSERT_TRUE(w) << "the main window has no registers window";
        Main->ShowWindow(w, false);
        ASSERT_TRUE(apptest::WaitFor([w] { return w->HasCpuSvdFile() && w->HasPeripheralSvdFile(); }, 5000))
            << "files: " << CProject::Instance()->GetSvdFiles().join(',').toStdString();
    }

    // QEMU of its own with the demo, stopped at reset, holding its gdb port (a port picked free may be
    // taken by another test's server meanwhile: then ours exits and another port is tried).
    void StartQemu()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_GdbPort = probetest::FreePort();
            const std::string gdb = "tcp:127.0.0.1:" + std::to_string(m_GdbPort);
            m_Qemu = ::fork();
            if (m_Qemu == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none",
                         "-monitor", "none", "-nodefaults", "-nic", "none", "-serial", "null", "-icount",
                         "shift=0,sleep=off", "-gdb", gdb.c_str(), "-kernel", g_DemoElf.c_str(), nullptr);
                ::_exit(127);
            }
            if (probetest::WaitUntilListening(m_Qemu, m_GdbPort))
                return;
            ::kill(m_Qemu, SIGKILL);
            ::waitpid(m_Qemu, nullptr, 0);
            m_Qemu = -1;
        }
    }

    // Tavrin attached to the QEMU through a new relay, halted, and the main window's attach sequence done.
    bool Attach()
    {
        CDevice* dev = CDevice::Instance();
        const int connects = m_Done.Connects;
        for (int tries = 0; tries < 40 && !dev->IsConnected(); ++tries) {
            m_Relay.Close();
            const int port = m_Relay.Start(m_GdbPort);
            DEVICE_SETTINGS s = dev->GetSettings();
            std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
            s.HostInterface = 2;
            std::snprintf(s.HostName, sizeof s.HostName, "127.0.0.1:%d", port);
            s.TargetIF = 1;
            dev->SetSettings(s);
            if (dev->ConnectAsync(CM_ATTACH_HALT) != 0)
                return false;
            apptest::WaitFor([dev] { return !dev->IsJobPending(JT_CONNECT); }, 30000);
            if (apptest::WaitFor([dev] { return dev->IsConnected() && dev->IsHalted(); }, 2000))
                break;
            apptest::Wait(250);
        }
        // QEMU is halted before the main window handles the connection's completion, which queues the halt of
        // "Attach & Halt": a continue queued before that halt would be undone by it.
        return dev->IsConnected() && dev->IsHalted() &&
               apptest::WaitFor([&] { return m_Done.Connects > connects; }, 30000) && dev->IsHalted();
    }

    // Tavrin lets go of the target without a detach, so that gdb finds it halted where it was.
    void DropConnection()
    {
        m_Relay.Close();
        CDevice* dev = CDevice::Instance();
        apptest::WaitFor([dev] { return !dev->IsConnected(); }, 10000);
        Disconnect();
    }
    static void Disconnect()
    {
        CDevice* dev = CDevice::Instance();
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            apptest::WaitFor([dev] { return !dev->IsConnected(); }, 30000);
        }
    }

    // The core register values the window shows, read by name through its model; false when one is missing.
    static bool WindowCoreValues(std::map<std::string, U64>* values)
    {
        CRegisterWindow* w = Window();
        CRegistersDataModel* m = w->GetRegModel();
        values->clear();
        for (const char* name : g_CoreRegs) {
            const int index = m->GetVantleRegIdx(QString::fromLatin1(name));
            bool known = false;
            const U64 v = m->GetRegValue(index, &known);
            if (!known)
                return false;
            (*values)[name] = v;
        }
        return true;
    }
    // The window shows the current CPU registers: they are read as the rows are drawn.
    static bool WaitForWindowValues(std::map<std::string, U64>* values)
    {
        CRegisterWindow* w = Window();
        // A window reads only while it shows: keep it in front of the other windows of its dock area.
        w->GetDock()->show();
        w->GetDock()->raise();
        w->ExpandFirstRows();
        return apptest::WaitFor(
            [&] {
                w->GetView()->viewport()->update();
                return WindowCoreValues(values);
            },
            10000);
    }

    // A register of a peripheral of the board's file, expanded and scrolled into view (the window reads only
    // the rows in view); null when there is none.
    static CRegisterItem* ShowPeripheralRegister(const char* peripheral, const char* name)
    {
        CRegisterWindow* w = Window();
        CRegistersDataModel* m = w->GetRegModel();
        CRegisterItem* found = nullptr;
        for (CRegisterItem* root : m->GetRootItems())
            if (root->Kind == RIT_PERIPHERALS)
                for (CRegisterItem* p : root->Children)
                    if (p->Name == QLatin1String(peripheral))
                        for (CRegisterItem* r : p->Children)
                            if (r->Name == QLatin1String(name))
                                found = r;
        if (!found)
            return nullptr;
        w->GetView()->expand(w->MapFromSource(m->IndexOf(found->Parent->Parent)));
        w->GetView()->expand(w->MapFromSource(m->IndexOf(found->Parent)));
        w->GetView()->scrollTo(w->MapFromSource(m->IndexOf(found)));
        return found;
    }

    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                          QStringLiteral(".png"));
    }

    // Connections, halts and steps whose completion the main window and its windows have handled.
    struct CDoneCounter : CDeviceEventListener
    {
        int Connects = 0;
        int Halts = 0;
        int Steps = 0;
        void OnDeviceConnectDone(CONNECT_MODES) override { ++Connects; }
        void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Halts; }
        void OnDeviceStepped(U32) override { ++Steps; }
    };

    static CTextRecorder Recorder;
    CDoneCounter m_Done;
    apptest::CGdbRelay m_Relay;
    pid_t m_Qemu = -1;
    int m_GdbPort = 0;
};

CTextRecorder RegistersSession::Recorder;

TEST_F(RegistersSession, CoreRegistersEqualGdbAndEditsReachTheTarget)
{
    OpenDemo();
    StartQemu();
    CDevice* dev = CDevice::Instance();
    std::string gdbSay;
    for (int halt = 0; halt < 3; ++halt) {
        SCOPED_TRACE(halt);
        ASSERT_TRUE(Attach()) << "cannot reach QEMU through the relay";
        if (halt > 0) {
            // Run a while, then stop somewhere else.
            // The continue job's end, not a running state seen by polling: on a loaded machine the target
            // may be seen halted again before a poll catches it running.
            ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
            ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsJobPending(JT_CONTINUE); }, 30000));
            apptest::Wait(200 * halt);
            // The window keeps the last halt's values until it handles this halt's completion.
            const int halts = m_Done.Halts;
            ASSERT_EQ(dev->HaltAsync(), 0);
            ASSERT_TRUE(apptest::WaitFor([&] { return m_Done.Halts > halts && dev->IsHalted(); }, 30000));
        }
        std::map<std::string, U64> shown;
        ASSERT_TRUE(WaitForWindowValues(&shown)) << "the window read no core registers";
        if (halt == 1)
            Screenshot("registers_halted");
        DropConnection();
        const std::map<std::string, U64> gdb = ParseInfoRegisters(GdbAttach(m_GdbPort, "info registers\n"));
        ASSERT_FALSE(gdb.empty()) << "gdb-multiarch gave no registers";
        for (const char* name : g_CoreRegs)
            EXPECT_EQ(shown[name], gdb.count(name) ? gdb.at(name) : ~U64(0)) << name;
    }

    // Edits in the window go to the target.
    ASSERT_TRUE(Attach());
    std::map<std::string, U64> shown;
    ASSERT_TRUE(WaitForWindowValues(&shown));
    CRegisterWindow* w = Window();
    CRegistersDataModel* m = w->GetRegModel();
    const QModelIndex r5 = w->GetModelIndex(QStringLiteral("R5"));
    ASSERT_TRUE(r5.isValid());
    EXPECT_TRUE(m->setData(r5.sibling(r5.row(), REG_COL_VALUE), QStringLiteral("0x1234ABCD"), Qt::EditRole));
    // BAUDDIV of UART0 in the board's file: show its rows, then edit.
    CRegisterItem* bauddiv = ShowPeripheralRegister("UART0", "BAUDDIV");
    ASSERT_TRUE(bauddiv);
    EXPECT_TRUE(m->setData(m->IndexOf(bauddiv, REG_COL_VALUE), QStringLiteral("0x00000123"), Qt::EditRole));
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsJobPending(JT_WRITE_MEM) && !dev->IsJobPending(JT_WRITE_REG); },
                                 10000));
    apptest::Wait(300);
    // The window reads the register again after the write. QEMU's debug access leaves device registers as
    // they are (writes through its GDB stub reach RAM only), so the check is that the window shows what gdb
    // reads there.
    bool valid = false;
    U64 shownBaud = 0;
    EXPECT_TRUE(apptest::WaitFor(
        [&] {
            w->GetView()->scrollTo(w->MapFromSource(m->IndexOf(bauddiv)));
            w->GetView()->viewport()->update();
            shownBaud = m->GetValue(bauddiv, &valid);
            return valid;
        },
        10000))
        << "the window did not read BAUDDIV again";
    Screenshot("registers_edited");
    DropConnection();
    const std::vector<std::string> lines = GdbAttach(m_GdbPort, "printf \"R5=%x\\n\", $r5\nx/wx 0x40004010\n");
    U64 r5Value = 0, baud = 0;
    for (const std::string& line : lines) {
        unsigned long long v = 0;
        if (std::sscanf(line.c_str(), "R5=%llx", &v) == 1)
            r5Value = v;
        if (std::sscanf(line.c_str(), "0x40004010:%*[ \t]0x%llx", &v) == 1)
            baud = v;
    }
    EXPECT_EQ(r5Value, 0x1234ABCDu);
    EXPECT_EQ(baud, shownBaud);
}

// A step repaints only the rows of the registers view whose value or change mark it changes: the model
// notifies those rows alone, and the view paints no other row. The rows show what the device holds, each
// changed register marked and each unchanged one not.
TEST_F(RegistersSession, StepRepaintsOnlyTheRowsItChanges)
{
    OpenDemo();
    StartQemu();
    ASSERT_TRUE(Attach()) << "cannot reach QEMU through the relay";
    std::map<std::string, U64> values;
    ASSERT_TRUE(WaitForWindowValues(&values)) << "the window read no core registers";
    CRegisterWindow* w = Window();
    CRegistersDataModel* m = w->GetRegModel();
    CTreeView* view = w->GetView();
    const QModelIndex r0 = w->GetModelIndex(QStringLiteral("R0"));
    ASSERT_TRUE(r0.isValid());
    const QModelIndex cpu = r0.parent();
    // The window draws its values in the colours of their change marks.
    ASSERT_NE(w->GetColumnOption(REG_COL_VALUE), 0);
    view->scrollTo(w->MapFromSource(r0), QAbstractItemView::PositionAtTop);
    // What the attach, the first reads and the scroll still have to paint is theirs, not the first step's: on a
    // loaded machine it comes late, so counting starts once a stretch passes without a paint.
    apptest::WaitForQuiet(view->viewport(), QEvent::Paint, 300);

    // What the view draws of each core register row wholly in view.
    struct SRow
    {
        QString Text;
        QColor Back;
        QColor Fore;
        QRect Rect;
    };
    const auto rowsInView = [&] {
        std::map<int, SRow> rows;
        const QRect port = view->viewport()->rect();
        for (int i = 0; i < m->rowCount(cpu); ++i) {
            const QModelIndex cell = w->MapFromSource(m->index(i, REG_COL_VALUE, cpu));
            const QRect rect = view->visualRect(cell);
            if (port.contains(rect))
                rows[i] = {cell.data().toString(), cell.data(Qt::BackgroundRole).value<QColor>(),
                           cell.data(Qt::ForegroundRole).value<QColor>(),
                           QRect(0, rect.y(), port.width(), rect.height())};
        }
        return rows;
    };
    // The rows notified and the region painted while a step is handled.
    struct CPaintLog : QObject
    {
        QRegion Painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                Painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } paints;
    std::set<int> notified;
    QObject::connect(m, &QAbstractItemModel::dataChanged, &paints, [&](const QModelIndex& from, const QModelIndex& to) {
        if (from.parent() == cpu)
            for (int row = from.row(); row <= to.row(); ++row)
                notified.insert(row);
    });

    CDevice* dev = CDevice::Instance();
    CDisassemblyWindow* disasm = CDisassemblyWindow::Instance();
    const QColor changedMark = GUI_GetKindColor(1, true);
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        const std::map<int, SRow> before = rowsInView();
        ASSERT_GE(before.size(), 12u) << "too few register rows in view";
        notified.clear();
        paints.Painted = QRegion();
        view->viewport()->installEventFilter(&paints);
        const int steps = m_Done.Steps;
        disasm->StepInst();
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return m_Done.Steps > steps && dev->IsHalted() && WindowCoreValues(&values); }, 30000));
        apptest::Wait(300);
        view->viewport()->removeEventFilter(&paints);
        const std::map<int, SRow> after = rowsInView();
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        for (const auto& [row, was] : before) {
            const SRow& now = after.at(row);
            SCOPED_TRACE(now.Text.toStdString());
            const bool differs = now.Text != was.Text || now.Back != was.Back || now.Fore != was.Fore;
            changed += differs;
            EXPECT_EQ(notified.count(row) > 0, differs) << "row " << row << " notified";
            EXPECT_EQ(paints.Painted.intersects(now.Rect), differs) << "row " << row << " painted";
            if (now.Text != was.Text)
                EXPECT_EQ(now.Fore, changedMark) << "a changed register is marked";
            else
                EXPECT_NE(now.Fore, changedMark) << "an unchanged register is not marked as changed";
        }
        EXPECT_GT(changed, 0) << "a step changes the PC at least";
        EXPECT_LT(changed, int(before.size())) << "a step changes a few registers, not all";
    }

    // The rows show the values the device holds, as gdb reads them.
    std::map<std::string, QString> texts;
    for (const char* name : g_CoreRegs) {
        const int index = m->GetVantleRegIdx(QString::fromLatin1(name));
        const QList<CRegister*> regs = m->GetRegsOfIndex(U32(index));
        ASSERT_FALSE(regs.isEmpty()) << name;
        texts[name] = m->IndexOf(regs.first(), REG_COL_VALUE).data().toString();
    }
    DropConnection();
    const std::map<std::string, U64> gdb = ParseInfoRegisters(GdbAttach(m_GdbPort, "info registers\n"));
    ASSERT_FALSE(gdb.empty()) << "gdb-multiarch gave no registers";
    for (const char* name : g_CoreRegs) {
        QString hex = texts[name].section(QLatin1Char(' '), 0, 0);
        hex.remove(TextUtil::GetHexBlockSeparator());
        if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            hex = hex.mid(2);
        bool ok = false;
        EXPECT_EQ(hex.toULongLong(&ok, 16), gdb.count(name) ? gdb.at(name) : ~U64(0))
            << name << " shown as " << texts[name].toStdString();
        EXPECT_TRUE(ok) << name << " shown as " << texts[name].toStdString();
    }
}

} // namespace

namespace {

// "Auto" rows follow a running target: SysTick's current value, ticked in the window, takes new values at
// each of the window's rates while the demo runs (background access emulated by short halts).
TEST_F(RegistersSession, AutoRowFollowsSysTickWhileTheTargetRuns)
{
    OpenDemo();
    StartQemu();
    SysVars::SetValue(SysVars::GetRow(VAR_ALLOW_BMA_EMULATION), 1, false);
    ASSERT_TRUE(Attach()) << "cannot reach QEMU through the relay";
    CDevice* dev = CDevice::Instance();
    // Past the start-up code, so that SysTick counts.
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsHalted(); }, 30000));
    apptest::Wait(500);
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return dev->IsHalted(); }, 30000));
    ASSERT_TRUE(dev->IsBMAAvailable());

    CRegisterWindow* w = Window();
    CRegistersDataModel* m = w->GetRegModel();
    w->GetDock()->show();
    w->GetDock()->raise();
    CRegisterItem* cvr = ShowPeripheralRegister("SYST", "CVR");
    ASSERT_TRUE(cvr);
    ASSERT_TRUE(m->ToggleAuto(m->IndexOf(cvr, REG_COL_AUTO)));
    ASSERT_TRUE(CRegistersDataModel::IsAutoRefreshed(cvr));

    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsHalted(); }, 30000));
    for (int hz : {1, 2, 5}) {
        SCOPED_TRACE(hz);
        w->SetRefreshRate(hz);
        ASSERT_EQ(w->GetRefreshRate(), hz);
        w->StartPeriodicRefresh();
        QList<U64> seen;
        // Two different values need two reads at the rate; a loaded machine may delay them, so the wait is
        // generous and ends as soon as they are seen.
        apptest::WaitFor(
            [&] {
                w->GetView()->scrollTo(w->MapFromSource(m->IndexOf(cvr)));
                bool valid = false;
                const U64 v = m->GetValue(cvr, &valid);
                if (valid && !seen.contains(v))
                    seen.append(v);
                return seen.size() >= 2;
            },
            10000);
        EXPECT_GE(seen.size(), 2);
        EXPECT_FALSE(dev->IsHalted());
    }
    Screenshot("registers_auto");
    w->SetRefreshRate(0);
    ASSERT_TRUE(m->ToggleAuto(m->IndexOf(cvr, REG_COL_AUTO)));
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return dev->IsHalted(); }, 30000));
}

} // namespace
