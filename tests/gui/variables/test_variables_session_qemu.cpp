// The call stack and local data windows of the real main window on the demo program in QEMU, against
// gdb-multiarch halted at the same place of its own QEMU: the rows' functions, source lines and return
// addresses equal gdb's bt, the locals and parameters of frames 0 and 2 gdb's info args and info locals.
// Screenshots go to build/screenshots/variables_*.png.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/localswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One frame of gdb's bt: function, "file:line" and the frame's PC (0 for frame 0, which gdb prints
// without one).
struct GDB_FRAME
{
    QString Func;
    QString Where;
    U32 Addr = 0;
};

// What gdb shows at a halt: the frames and, by frame, the "name = value" lines of info args and locals.
struct GDB_HALT
{
    QList<GDB_FRAME> Frames;
    QMap<int, QStringList> Vars;
};

// Runs gdb on its own QEMU to the hits-th stop at addr and reads bt and the variables of the frames.
GDB_HALT GdbHalt(U32 addr, int hits, const QList<int>& frames)
{
    std::string cmds =
        "set backtrace past-main on\nset print pretty off\nset width 0\nbreak *" + std::to_string(addr) + "\n";
    for (int i = 0; i < hits; ++i)
        cmds += "continue\n";
    cmds += "bt\n";
    for (int f : frames)
        cmds += "frame " + std::to_string(f) + "\necho VARS " + std::to_string(f) +
                "\\n\ninfo args\ninfo locals\necho END\\n\n";
    GDB_HALT halt;
    static const QRegularExpression frameLine(
        QStringLiteral(R"(^#(\d+)\s+(?:(0x[0-9a-fA-F]+) in )?(\S+) \(.*?\)(?: at (\S+))?)"));
    int vars = -1;
    for (int attempt = 0; attempt < 3 && halt.Frames.isEmpty(); ++attempt) {
        halt = GDB_HALT();
        for (const std::string& raw : devtest::RunGdbOnQemu(g_DemoElf, cmds)) {
            const QString line = QString::fromStdString(raw).trimmed();
            if (line.startsWith(QStringLiteral("VARS "))) {
                vars = line.mid(5).toInt();
                continue;
            }
            if (line == QLatin1String("END")) {
                vars = -1;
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

// "maths.c:6" of a source text that may carry a column.
QString FileLine(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return parts.size() >= 2 ? parts[0] + QLatin1Char(':') + parts[1] : text;
}

// Counts the halts the device reports.
class CHaltCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Count; }
};

class VariablesSession : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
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
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
        ASSERT_TRUE(HaveTool("arm-none-eabi-nm")) << "arm-none-eabi-nm is the reference of the session tests";
    }
    void TearDown() override
    {
        CDevice* device = CDevice::Instance();
        if (device->IsConnected()) {
            ACTION_Perform(ID_DEBUG_STOP);
            EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
    }
    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/variables_") + QLatin1String(name) +
                          QStringLiteral(".png"));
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
    // Opens the demo, starts it (halted at main) and runs on to the hits-th stop at addr.
    static bool RunToHit(U32 addr, int hits)
    {
        CDevice* device = CDevice::Instance();
        Main->OpenProject(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.vdebug"));
        if (!apptest::WaitFor(
                [] {
                    return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf) &&
                           CORE_IsPluginInitialized();
                },
                20000))
            return false;
        ACTION_Perform(ID_DEBUG_START);
        if (!apptest::WaitFor([device] { return device->IsHalted() && device->IsHaltReported(); }, 60000))
            return false;
        // The halt at main is reported once its after-halt work ran.
        apptest::Wait(600);
        device->SetBreakpointAsync(addr, BP_STATE_ON, BP_TYPE_ANY);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        apptest::Wait(100);
        for (int i = 0; i < hits; ++i) {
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
        }
        return true;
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
    int Hits;
    QList<int> VarFrames;
};

TEST_F(VariablesSession, CallStackRowsAndLocalsEqualGdbAtNestedHalts)
{
    const HALT_CASE cases[] = {
        {"factorial_recursion", "maths.c:6", 3, {0, 2}},
        {"demo_step", "main.c:72", 2, {0}},
    };
    for (const HALT_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        Main->OpenProject(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.vdebug"));
        ASSERT_TRUE(
            apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
        const I64 addr = ELFAPI_GetAddrOfText(QString::fromLatin1(c.Where));
        ASSERT_GT(addr, 0) << c.Where;
        const GDB_HALT gdb = GdbHalt(U32(addr), c.Hits, c.VarFrames);
        ASSERT_GE(gdb.Frames.size(), 3) << "gdb gave no backtrace";

        auto* stackWindow = ShowWindow<CCallStackWindow>();
        auto* locals = ShowWindow<CLocalsWindow>();
        ASSERT_TRUE(stackWindow && locals);
        ASSERT_TRUE(RunToHit(U32(addr), c.Hits));
        ASSERT_TRUE(apptest::WaitFor([&] { return Unwound(U32(addr)); }, 20000));
        apptest::Wait(100);

        CCallStack* stack = CCallStack::Instance();
        CCallStackDataModel* model = stackWindow->GetModel();
        QStringList ours, theirs;
        for (int i = 0; i < stack->GetNumFrames(); ++i) {
            const CFrameRecord f = stack->GetFrameRecord(i);
            const QString func = model->CellText(i, CALLSTACK_COL_FUNCTION).section(QLatin1Char(' '), 0, 0);
            QString row = func + QLatin1Char(' ') + FileLine(model->CellText(i, CALLSTACK_COL_SOURCE));
            if (i > 0)
                row += QStringLiteral(" 0x") + QString::number(stack->GetFrameRecord(i - 1).RetAddr, 16);
            ours.append(row);
        }
        for (int i = 0; i < gdb.Frames.size(); ++i) {
            QString row = gdb.Frames[i].Func + QLatin1Char(' ') + gdb.Frames[i].Where;
            if (i > 0)
                row += QStringLiteral(" 0x") + QString::number(gdb.Frames[i].Addr, 16);
            theirs.append(row);
        }
        // gdb goes on past the reset handler where the program has no frame information; the rows up to
        // main and its caller are compared.
        const int n = std::min<int>(ours.size(), theirs.size());
        EXPECT_GE(ours.size(), 3);
        EXPECT_EQ(ours.mid(0, n).join(QLatin1Char('\n')).toStdString(),
                  theirs.mid(0, n).join(QLatin1Char('\n')).toStdString());
        EXPECT_TRUE(model->CellText(stack->GetNumFrames(), 0).startsWith(QStringLiteral("Top of stack")));

        for (int frame : c.VarFrames) {
            SCOPED_TRACE(frame);
            if (frame != 0) {
                stackWindow->SelectFrame(frame);
                ASSERT_TRUE(apptest::WaitFor([&] { return locals->GetShownFrame() == frame; }, 5000));
                apptest::Wait(100);
            }
            QStringList shown;
            for (int row = 0; row < locals->GetModel()->NumSymbols(); ++row) {
                const CSymbol* s = locals->GetModel()->GetTopSymbol(row);
                const QString value = locals->GetModel()->CellText(*s, SYM_COL_VALUE);
                if (!value.isEmpty() && !s->IsArray())
                    shown.append(s->GetName() + QStringLiteral(" = ") + value);
            }
            // Every scalar gdb shows, with the value gdb shows.
            for (const QString& line : gdb.Vars.value(frame)) {
                const QString name = line.section(QStringLiteral(" = "), 0, 0);
                const QString value = line.section(QStringLiteral(" = "), 1);
                if (value.startsWith(QLatin1Char('{')) || value.startsWith(QStringLiteral("0x")) ||
                    locals->FindSymbol(name) < 0)
                    continue;
                EXPECT_TRUE(shown.contains(name + QStringLiteral(" = ") + value.section(QLatin1Char(' '), 0, 0)))
                    << line.toStdString() << "\nshown:\n"
                    << shown.join(QLatin1Char('\n')).toStdString();
            }
            EXPECT_EQ(locals->windowTitle(), frame == 0 ? QStringLiteral("Local Data")
                                                        : QStringLiteral("Local Data @ ") + gdb.Frames[frame].Func);
        }
        // Room for the rows in the picture.
        auto* stackDock = qobject_cast<QDockWidget*>(stackWindow->parentWidget());
        auto* localsDock = qobject_cast<QDockWidget*>(locals->parentWidget());
        if (stackDock && localsDock) {
            Main->resizeDocks({stackDock, localsDock}, {800, 800}, Qt::Horizontal);
            Main->resizeDocks({stackDock, localsDock}, {260, 260}, Qt::Vertical);
        }
        Screenshot(c.Name);
        ACTION_Perform(ID_DEBUG_STOP);
        ASSERT_TRUE(apptest::WaitFor([] { return !CDevice::Instance()->IsConnected(); }, 30000));
    }
}

} // namespace
