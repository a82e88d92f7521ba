// The main window on the demo program in QEMU: the time from a step command to the main window's halt
// reactions done (status, progress, code view, actions), per step, against gdb-multiarch doing step,
// info registers, bt and x/256xb per stop in a QEMU of the same machine. Then, inside factorial, the time from a
// step to the call stack unwound with the local data window showing the frame's values, and to the registers
// window showing the core registers (windows painted), against gdb doing step with bt and info locals, and step
// with info registers (a source-line step on both sides). gdb runs beside us for the whole benchmark and the two
// sides alternate round by round; each figure's ratio is given per round, with the load average around the runs,
// and the packets each side sends per step for the three views. Load shifts wall-clock times a lot: beside them the
// GUI thread's CPU time per step and the paint events per step of the main window's docks, which it shifts much
// less. First of all, the same two views from the first step after connecting: in each round both sides connect to
// a QEMU of their own, run to main and take their first steps there (the first round is the session's first
// connection, later rounds connect again in the same process, as gdb connects again in its).
#include "bench.h"
#include "bench_gdb.h"
#include "bench_session.h"
#include "free_port.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/vantleapi.h"
#include "gui/variables/callstack.h"
#include "gui/variables/callstackwindow.h"
#include "gui/variables/localswindow.h"
#include "gui/variables/registerwindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <time.h>

namespace {

enum
{
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_STEP_INTO = 40,
    ID_DEBUG_START = 32,
    RUNS = 5,
    STEPS = 40,
    VIEW_STEPS = 20,
    FIRST_STEPS = 7,
};

const char* const g_CoreRegs[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                  "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

using benchsession::Spin;

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Counts the paint events the event loop delivers to widgets inside the main window's docks. A window being timed
// has its first paint that draws the current stop's values delivered here, and the time at that paint's end noted.
// A window whose values became current without a paint waiting for it looked right already: once every paint
// asked for until then is done (a marker posted behind them at the paints' own low priority comes back), it counts
// as shown from the moment its values were current.
class CDockPaints : public QObject
{
public:
    struct TIMED
    {
        QWidget* window = nullptr;
        std::function<bool()> current; // the window's values are the current stop's
        double at = -1;                // ms from the step, at the end of that paint
        double currentAt = -1;         // ms from the step at which the values were found current
    };
    int Count = 0;
    std::vector<TIMED> Timed;
    const QElapsedTimer* Clock = nullptr;

    // Notes when a timed window's values are current and posts the marker; the window's time once it is known.
    double ShownAt(size_t i)
    {
        TIMED& t = Timed[i];
        if (t.at < 0 && t.currentAt < 0 && t.current()) {
            t.currentAt = double(Clock->nsecsElapsed()) / 1e6;
            QCoreApplication::postEvent(this, new CMarker(i), Qt::LowEventPriority);
        }
        return t.at;
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || e == m_Delivering || !o->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(o);
        bool inDock = false;
        for (QWidget* w = widget; w && !inDock; w = w->parentWidget())
            inDock = qobject_cast<QDockWidget*>(w) != nullptr;
        if (!inDock)
            return false;
        ++Count;
        for (TIMED& t : Timed)
            if (t.at < 0 && Clock && (t.window == widget || t.window->isAncestorOf(widget)) && t.current()) {
                m_Delivering = e;
                QCoreApplication::sendEvent(o, e);
                m_Delivering = nullptr;
                t.at = double(Clock->nsecsElapsed()) / 1e6;
                return true;
            }
        return false;
    }

protected:
    void customEvent(QEvent* e) override
    {
        const size_t i = static_cast<CMarker*>(e)->Index;
        if (i < Timed.size() && Timed[i].at < 0)
            Timed[i].at = Timed[i].currentAt;
    }

private:
    struct CMarker : QEvent
    {
        explicit CMarker(size_t index)
            : QEvent(QEvent::Type(QEvent::User + 66))
            , Index(index)
        {}
        size_t Index;
    };
    QEvent* m_Delivering = nullptr;
};
CDockPaints g_Paints;

// gdb-multiarch beside us from a halt at breakAt in its own QEMU: each round does steps source-line steps ("step",
// the same work as the debugger's Step Into with a source window in front, which steps instructions until the line
// changes), each followed by the commands (a Python list of texts), and gives the milliseconds per stop.
bool StartGdbStops(bench::CGdbRounds& gdb, const std::string& elf, const char* breakAt, const char* commands, int steps)
{
    std::ostringstream body;
    body << "    t = time.monotonic()\n    for i in range(" << steps << "):\n"
         << "        for c in ['step'] + " << commands << ":\n"
         << "            gdb.execute(c, to_string=True)\n"
         << "    figure('stop_ms', (time.monotonic() - t) * 1000.0 / " << steps << ")\n";
    return gdb.Start(elf, std::string("break ") + breakAt + "\ncontinue\ndelete\n", body.str(), true);
}

// gdb-multiarch beside us connecting anew in each round (its argument: the port of a fresh QEMU), running to main and
// taking the first steps there, each followed by the commands: the milliseconds of the first stop and per stop over
// all of them. The round ends the QEMU. The session's run to main halts at main's first instruction, so gdb breaks
// there too (not after the prologue): both sides then step through the same PCs.
bool StartGdbFirstStops(bench::CGdbRounds& gdb, const std::string& elf, const char* commands, int steps)
{
    std::ostringstream body;
    body << "    for c in ['target remote 127.0.0.1:' + arg, 'break *main', 'continue', 'delete']:\n"
         << "        gdb.execute(c, to_string=True)\n"
         << "    t = time.monotonic()\n    for i in range(" << steps << "):\n"
         << "        for c in ['step'] + " << commands << ":\n"
         << "            gdb.execute(c, to_string=True)\n"
         << "        if i == 0:\n            figure('first_ms', (time.monotonic() - t) * 1000.0)\n"
         << "    figure('stop_ms', (time.monotonic() - t) * 1000.0 / " << steps << ")\n"
         << "    gdb.execute('kill', to_string=True)\n";
    return gdb.Start(elf, "", body.str(), false);
}

// One round of gdb's stops: the milliseconds per stop, or a negative value.
double GdbStopRound(bench::CGdbRounds& gdb)
{
    const auto figures = gdb.Round();
    const auto it = figures.find("stop_ms");
    return it == figures.end() ? -1 : it->second;
}

// Lines of a packet log that send a packet ("-> $" in the probe library's, "Sending packet: $" in gdb's).
int SentPackets(const std::string& path, const char* marker)
{
    std::ifstream f(path);
    int n = 0;
    for (std::string line; std::getline(f, line);)
        n += line.find(marker) != std::string::npos;
    return n;
}

// The packets gdb-multiarch sends per stop for the same steps and commands as StartGdbStops, counted (its
// remote debugging log) over the steps after the first skip ones; -1 when they could not be counted. The
// commands print: output kept as text would take the log with it.
double GdbPacketsPerStop(const std::string& elf, const char* breakAt, const char* commands, int skip, int steps)
{
    const std::string log = "/tmp/tavrin_bench_gdb_packets_" + std::to_string(::getpid()) + ".log";
    std::ostringstream script;
    script << "break " << breakAt << "\ncontinue\ndelete\npython\nfor i in range(" << skip << "):\n"
           << "    for c in ['step'] + " << commands << ":\n        gdb.execute(c, to_string=True)\nend\n"
           << "set logging file " << log
           << "\nset logging overwrite on\nset logging debugredirect on\nset logging enabled on\n"
           << "set debug remote 1\npython\nfor i in range(" << steps << "):\n"
           << "    for c in ['step'] + " << commands << ":\n        gdb.execute(c)\nend\n"
           << "set debug remote 0\nset logging enabled off\nkill\n";
    benchsession::GdbOnOwnQemu(elf, script.str(), "NONE");
    const int n = SentPackets(log, "Sending packet: $");
    ::unlink(log.c_str());
    return n > 0 ? double(n) / steps : -1;
}

// Windows are painted as the event loop paints them, into the main window's backing store (see CDockPaints): a
// repaint of the benchmark's own would paint every window waiting for a paint out of the event loop's order.

// Every core register of the window known for this stop. The rows keep the last stop's values until this stop's
// answers arrive: the new PC tells them apart.
bool RegistersCurrent(CRegisterWindow* w)
{
    CRegistersDataModel* m = w->GetRegModel();
    for (const char* name : g_CoreRegs) {
        bool known = false;
        const U64 value = m->GetRegValue(m->GetVantleRegIdx(QString::fromLatin1(name)), &known);
        if (!known || (std::strcmp(name, "pc") == 0 && U32(value) != U32(CDevice::Instance()->GetPC())))
            return false;
    }
    return true;
}

// The stack unwound at the device's PC.
bool StackCurrent()
{
    CCallStack* stack = CCallStack::Instance();
    return !stack->IsUnwinding() && stack->GetNumFrames() > 0 &&
           stack->GetFrameRecord(0).GetPC() == I64(CDevice::Instance()->GetPC());
}

// The stack current and every listed local's read answered.
bool LocalsCurrent(CLocalsWindow* locals)
{
    if (!StackCurrent())
        return false;
    CSymbolsDataModel* model = locals->GetModel();
    for (int row = 0; row < model->NumSymbols(); ++row)
        if (model->index(row, 0).data(ROLE_UPDATE_STATE).toInt() != 1)
            return false;
    return true;
}

// The time at which a step's completion reaches the GUI's listeners, ahead of every window: before any view's
// own work on it.
class CHaltStamp : public CDeviceEventListener
{
public:
    const QElapsedTimer* Clock = nullptr;
    double At = -1;
    void OnDeviceStepped(U32) override { Stamp(); }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { Stamp(); }

private:
    void Stamp()
    {
        if (Clock && At < 0)
            At = double(Clock->nsecsElapsed()) / 1e6;
    }
};

// The three views a step is timed by.
struct VIEWS
{
    CCallStackWindow* stack = nullptr;
    CLocalsWindow* locals = nullptr;
    CRegisterWindow* registers = nullptr;
};

bool FindViews(CMainWindow* main, VIEWS* views)
{
    views->stack = main->findChild<CCallStackWindow*>();
    views->locals = main->findChild<CLocalsWindow*>();
    views->registers = qobject_cast<CRegisterWindow*>(main->GetRegisterWindows().value(0));
    return views->stack && views->locals && views->registers;
}

// One step's figures, in milliseconds from the step command.
struct STEP_TIMES
{
    double stackMs = -1; // call stack and locals shown
    double regsMs = -1;  // registers shown
    double haltMs = -1;  // the halt reported to the GUI, before any view
    double cpuMs = 0;    // the GUI thread's CPU time from the step to both views done
};

// Takes one Step Into and times the views; false when the step or a view did not come.
bool TimeStep(const VIEWS& views, CHaltStamp& haltStamp, STEP_TIMES* out)
{
    CDevice* device = CDevice::Instance();
    const U32 before = device->GetPC();
    auto halted = [&] { return device->IsHalted() && device->IsHaltReported() && device->GetPC() != before; };
    QElapsedTimer t;
    g_Paints.Timed = {{views.stack, [&] { return halted() && StackCurrent(); }},
                      {views.locals, [&] { return halted() && LocalsCurrent(views.locals); }},
                      {views.registers, [&] { return halted() && RegistersCurrent(views.registers); }}};
    g_Paints.Clock = &t;
    haltStamp.Clock = &t;
    haltStamp.At = -1;
    t.start();
    const double cpuStart = ThreadCpuMs();
    ACTION_Perform(ID_DEBUG_STEP_INTO);
    double stackAt = -1, regsAt = -1;
    const bool done = benchsession::Await(
        [&] {
            if (!halted())
                return false;
            if (stackAt < 0) {
                const double stackShown = g_Paints.ShownAt(0);
                const double localsShown = g_Paints.ShownAt(1);
                if (stackShown >= 0 && localsShown >= 0) {
                    // Every local's value text made, as gdb prints them all: rows out of view are not painted.
                    QElapsedTimer texts;
                    texts.start();
                    CSymbolsDataModel* model = views.locals->GetModel();
                    for (int row = 0; row < model->NumSymbols(); ++row)
                        model->CellText(*model->GetTopSymbol(row), SYM_COL_VALUE);
                    stackAt = std::max(stackShown, localsShown) + double(texts.nsecsElapsed()) / 1e6;
                }
            }
            if (regsAt < 0)
                regsAt = g_Paints.ShownAt(2);
            return stackAt >= 0 && regsAt >= 0;
        },
        10000);
    g_Paints.Clock = nullptr;
    haltStamp.Clock = nullptr;
    g_Paints.Timed.clear();
    if (!done) {
        std::fprintf(stderr, "%s%s not shown\n", stackAt < 0 ? "call stack and locals " : "",
                     regsAt < 0 ? "registers" : "");
        return false;
    }
    out->stackMs = stackAt;
    out->regsMs = regsAt;
    out->haltMs = haltStamp.At;
    out->cpuMs = ThreadCpuMs() - cpuStart;
    return true;
}

// Several steps' figures: their means.
struct ROUND_TIMES
{
    double stackMs = 0, regsMs = 0, haltMs = 0, cpuMs = 0;
    int steps = 0;
    void Add(const STEP_TIMES& s)
    {
        stackMs += s.stackMs;
        regsMs += s.regsMs;
        haltMs += s.haltMs;
        cpuMs += s.cpuMs;
        ++steps;
    }
    double Mean(double sum) const { return steps ? sum / double(steps) : -1; }
};

struct VIEW_FIGURES
{
    std::vector<double> stackMs, regsMs;       // ours
    std::vector<double> haltMs;                // ours: the step's halt reported to the GUI, before any view
    std::vector<double> gdbStackMs, gdbRegsMs; // gdb's, each round right after one of ours
    std::vector<double> cpuMs;                 // ours: the GUI thread's CPU time from the step to both views done
    std::vector<double> paints;                // ours: dock paint events per step
    double packets = -1;
    double loadBefore = -1, loadAfter = -1; // one-minute load average
};

// Steps inside factorial with the call stack, local data and registers windows shown: per round the mean time
// from the step command to each view done, each round followed by one of gdb's over as many steps, and in one more
// round the packets sent per step (gdb's are counted over the same steps). False when a step or a view did not
// come.
bool MeasureViews(CMainWindow* main, const std::string& elf, VIEW_FIGURES* out)
{
    CDevice* device = CDevice::Instance();
    VIEWS views;
    if (!FindViews(main, &views))
        return false;
    for (CWindow* w : {static_cast<CWindow*>(views.stack), static_cast<CWindow*>(views.locals),
                       static_cast<CWindow*>(views.registers)})
        main->ShowWindow(w, false);
    const U32 bp = U32(ELFAPI_GetAddrOfText(QStringLiteral("maths.c:6")));
    device->SetBreakpointAsync(bp, BP_STATE_ON, BP_TYPE_ANY);
    Spin([] { return false; }, 100);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    if (!Spin([&] { return device->IsHalted() && device->IsHaltReported() && device->GetPC() == bp; }, 20000))
        return false;
    device->ClearBreakpointAsync(bp);
    Spin([] { return false; }, 300);
    bench::CGdbRounds gdbStack, gdbRegs;
    if (!StartGdbStops(gdbStack, elf, "maths.c:6", "['bt', 'info locals']", VIEW_STEPS) ||
        !StartGdbStops(gdbRegs, elf, "maths.c:6", "['info registers']", VIEW_STEPS))
        return false;
    const std::string log = "/tmp/tavrin_bench_packets_" + std::to_string(::getpid()) + ".log";
    CHaltStamp haltStamp;
    haltStamp.RegisterDeviceListenerAhead();
    out->loadBefore = bench::LoadAverage();
    qApp->installEventFilter(&g_Paints);
    for (int run = 0; run <= RUNS; ++run) {
        const bool counting = run == RUNS;
        if (counting)
            VantleApi::VL.VANTLEARM_SetLogFile(log.c_str());
        ROUND_TIMES round;
        g_Paints.Count = 0;
        for (int i = 0; i < VIEW_STEPS; ++i) {
            STEP_TIMES step;
            if (!TimeStep(views, haltStamp, &step)) {
                std::fprintf(stderr, "(step %d of round %d)\n", i, run);
                return false;
            }
            round.Add(step);
        }
        if (counting) {
            VantleApi::VL.VANTLEARM_SetLogFile("");
            out->packets = double(SentPackets(log, "-> $")) / double(VIEW_STEPS);
            ::unlink(log.c_str());
        } else {
            out->stackMs.push_back(round.Mean(round.stackMs));
            out->regsMs.push_back(round.Mean(round.regsMs));
            out->haltMs.push_back(round.Mean(round.haltMs));
            out->cpuMs.push_back(round.Mean(round.cpuMs));
            out->paints.push_back(double(g_Paints.Count) / double(VIEW_STEPS));
            out->gdbStackMs.push_back(GdbStopRound(gdbStack));
            out->gdbRegsMs.push_back(GdbStopRound(gdbRegs));
        }
    }
    qApp->removeEventFilter(&g_Paints);
    out->loadAfter = bench::LoadAverage();
    return true;
}

struct FIRST_FIGURES
{
    // Per round: the first step alone and the mean over the first FIRST_STEPS steps, ours and gdb's.
    std::vector<double> stackFirstMs, regsFirstMs, stackMs, regsMs, cpuFirstMs, cpuMs;
    std::vector<double> gdbStackFirstMs, gdbRegsFirstMs, gdbStackMs, gdbRegsMs;
    double loadBefore = -1, loadAfter = -1;
};

// Starts the debug session again (stopped first when connected): connected to a fresh QEMU, the program downloaded
// and run to main, where it halts; then waits until the windows have taken the halt.
bool RestartSession(bool& halted)
{
    CDevice* device = CDevice::Instance();
    if (device->IsConnected()) {
        ACTION_Perform(ID_DEBUG_STOP);
        if (!Spin([&] { return !device->IsConnected(); }, 30000))
            return false;
    }
    Spin([] { return false; }, 300);
    halted = false;
    ACTION_Perform(ID_DEBUG_START);
    if (!Spin([&] { return device->IsHalted() && halted; }, 60000))
        return false;
    Spin([] { return GetDeviceEventCount() == 0; }, 10000);
    Spin([] { return false; }, 300);
    return true;
}

// gdb's round of first stops on a QEMU of its own: the figure's value, or a negative value.
double GdbFirstRound(bench::CGdbRounds& gdb, const std::string& elf, const char* figure, double* firstMs)
{
    int port = 0;
    const pid_t qemu = bench::StartGdbQemu(elf, "mps2-an385", &port);
    if (qemu < 0)
        return -1;
    const auto figures = gdb.Round(std::to_string(port));
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    const auto first = figures.find("first_ms");
    *firstMs = first == figures.end() ? -1 : first->second;
    const auto it = figures.find(figure);
    return it == figures.end() ? -1 : it->second;
}

// From the first step after connecting, with the call stack, local data and registers windows open (the first-start
// layout): per round the session connects (the first round is the one the benchmark started with), runs to main and
// takes FIRST_STEPS steps, then gdb connects to a QEMU of its own, runs to main and takes the same steps, once with
// bt and info locals and once with info registers. The session is at main, freshly started, at the end.
bool MeasureFirstSteps(CMainWindow* main, const std::string& elf, bool& halted, FIRST_FIGURES* out)
{
    VIEWS views;
    if (!FindViews(main, &views))
        return false;
    bench::CGdbRounds gdbStack, gdbRegs;
    if (!StartGdbFirstStops(gdbStack, elf, "['bt', 'info locals']", FIRST_STEPS) ||
        !StartGdbFirstStops(gdbRegs, elf, "['info registers']", FIRST_STEPS))
        return false;
    CHaltStamp haltStamp;
    haltStamp.RegisterDeviceListenerAhead();
    out->loadBefore = bench::LoadAverage();
    for (int run = 0; run < RUNS; ++run) {
        if (run > 0 && !RestartSession(halted)) {
            std::fprintf(stderr, "the session did not start again\n");
            return false;
        }
        qApp->installEventFilter(&g_Paints);
        ROUND_TIMES round;
        for (int i = 0; i < FIRST_STEPS; ++i) {
            STEP_TIMES step;
            if (!TimeStep(views, haltStamp, &step)) {
                std::fprintf(stderr, "(step %d after connecting)\n", i);
                return false;
            }
            if (i == 0) {
                out->stackFirstMs.push_back(step.stackMs);
                out->regsFirstMs.push_back(step.regsMs);
                out->cpuFirstMs.push_back(step.cpuMs);
            }
            round.Add(step);
        }
        qApp->removeEventFilter(&g_Paints);
        out->stackMs.push_back(round.Mean(round.stackMs));
        out->regsMs.push_back(round.Mean(round.regsMs));
        out->cpuMs.push_back(round.Mean(round.cpuMs));
        double first = -1;
        out->gdbStackMs.push_back(GdbFirstRound(gdbStack, elf, "stop_ms", &first));
        out->gdbStackFirstMs.push_back(first);
        out->gdbRegsMs.push_back(GdbFirstRound(gdbRegs, elf, "stop_ms", &first));
        out->gdbRegsFirstMs.push_back(first);
    }
    out->loadAfter = bench::LoadAverage();
    return RestartSession(halted);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/demo.elf";
    QTemporaryDir config;
    if (!benchsession::PrepareProcess(config))
        return 1;
    QApplication app(argc, argv);
    benchsession::InstallServices(true);
    bool halted = false;
    CMainWindow::Instance()->StatusMessageHook = [&halted](const QString& text) {
        if (text == QStringLiteral("CPU halted"))
            halted = true;
    };
    CMainWindow* main = benchsession::StartDemo(elf, [&] { return halted; });
    if (!main)
        return 1;
    CDevice* device = CDevice::Instance();
    Spin([] { return GetDeviceEventCount() == 0; }, 10000);
    Spin([] { return false; }, 300);
    FIRST_FIGURES first;
    const bool firstSteps = MeasureFirstSteps(main, elf, halted, &first);
    if (!firstSteps)
        std::fprintf(stderr, "the first steps after connecting were not shown\n");

    bench::CGdbRounds gdb;
    // At main's first instruction, where the session halted.
    if (!StartGdbStops(gdb, elf, "*main", "['info registers', 'bt', 'x/256xb $sp']", STEPS))
        return 1;
    std::vector<double> ours, theirs;
    const double loadBefore = bench::LoadAverage();
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < STEPS; ++i) {
            halted = false;
            ACTION_Perform(ID_DEBUG_STEP_INTO);
            if (!benchsession::Await([&] { return halted; }, 10000)) {
                std::fprintf(stderr, "a step did not halt\n");
                return 1;
            }
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6 / double(STEPS));
        theirs.push_back(GdbStopRound(gdb));
    }
    const double loadAfter = bench::LoadAverage();
    gdb.Stop();
    VIEW_FIGURES figures;
    const bool views = MeasureViews(main, elf, &figures);
    if (!views)
        std::fprintf(stderr, "the variable windows did not show a step\n");
    ACTION_Perform(ID_DEBUG_STOP);
    Spin([&] { return !device->IsConnected(); }, 30000);
    if (firstSteps) {
        bench::ReportSpread("first_step_to_callstack_and_locals_shown", first.stackFirstMs, "ms");
        bench::ReportSpread("first_step_to_registers_shown", first.regsFirstMs, "ms");
        bench::ReportSpread("first_step_gui_thread_cpu", first.cpuFirstMs, "ms");
        bench::ReportSpread("gdb_first_step_bt_info_locals", first.gdbStackFirstMs, "ms");
        bench::ReportSpread("gdb_first_step_info_registers", first.gdbRegsFirstMs, "ms");
        bench::ReportSpread("first_steps_to_callstack_and_locals_shown_per_step", first.stackMs, "ms");
        bench::ReportSpread("first_steps_to_registers_shown_per_step", first.regsMs, "ms");
        bench::ReportSpread("first_steps_gui_thread_cpu_per_step", first.cpuMs, "ms");
        bench::ReportSpread("gdb_first_steps_bt_info_locals_per_stop", first.gdbStackMs, "ms");
        bench::ReportSpread("gdb_first_steps_info_registers_per_stop", first.gdbRegsMs, "ms");
        bench::Report("first_steps_count", FIRST_STEPS, "steps");
        bench::Report("first_steps_load_average_before", first.loadBefore, "");
        bench::Report("first_steps_load_average_after", first.loadAfter, "");
        bench::ReportRatios("first_step_callstack_locals_ratio_to_gdb",
                            bench::Ratios(first.stackFirstMs, first.gdbStackFirstMs));
        bench::ReportRatios("first_step_registers_ratio_to_gdb",
                            bench::Ratios(first.regsFirstMs, first.gdbRegsFirstMs));
        bench::ReportRatios("first_steps_callstack_locals_ratio_to_gdb",
                            bench::Ratios(first.stackMs, first.gdbStackMs));
        bench::ReportRatios("first_steps_registers_ratio_to_gdb", bench::Ratios(first.regsMs, first.gdbRegsMs));
    }
    bench::ReportSpread("app_step_to_main_window_reactions", ours, "ms");
    bench::ReportSpread("gdb_step_registers_bt_memory_per_stop", theirs, "ms");
    bench::ReportRatios("app_step_ratio_to_gdb", bench::Ratios(ours, theirs));
    bench::Report("app_step_load_average_before", loadBefore, "");
    bench::Report("app_step_load_average_after", loadAfter, "");
    bench::Report("app_step_goal", 50, "ms");
    if (views) {
        const std::vector<double>& stackMs = figures.stackMs;
        const std::vector<double>& regsMs = figures.regsMs;
        const std::vector<double>& gdbStack = figures.gdbStackMs;
        const std::vector<double>& gdbRegs = figures.gdbRegsMs;
        bench::ReportSpread("step_to_callstack_and_locals_shown", stackMs, "ms");
        bench::ReportSpread("step_to_registers_shown", regsMs, "ms");
        // Where our time goes: the step itself, up to its halt, against the views after it.
        bench::ReportSpread("step_to_halt_reported", figures.haltMs, "ms");
        bench::ReportSpread("step_to_views_gui_thread_cpu", figures.cpuMs, "ms");
        bench::ReportSpread("step_to_views_dock_paints_per_step", figures.paints, "paints");
        bench::ReportSpread("gdb_step_bt_info_locals_per_stop", gdbStack, "ms");
        bench::ReportSpread("gdb_step_info_registers_per_stop", gdbRegs, "ms");
        bench::Report("views_load_average_before", figures.loadBefore, "");
        bench::Report("views_load_average_after", figures.loadAfter, "");
        // Packets for the three views together against gdb's for the same three answers.
        bench::Report("step_to_views_packets_per_step", figures.packets, "packets");
        bench::Report("gdb_step_bt_info_locals_info_registers_packets_per_stop",
                      GdbPacketsPerStop(elf, "maths.c:6", "['bt', 'info locals', 'info registers']", RUNS * VIEW_STEPS,
                                        VIEW_STEPS),
                      "packets");
        bench::ReportRatios("callstack_locals_ratio_to_gdb", bench::Ratios(stackMs, gdbStack));
        bench::ReportRatios("registers_ratio_to_gdb", bench::Ratios(regsMs, gdbRegs));
        bench::Report("registers_goal", 20, "ms");
    }
    delete main;
    device->StopThread();
    return 0;
}
