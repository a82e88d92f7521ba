// The breakpoints model's reload with full device lists: 256 code breakpoints, 256 data breakpoints and
// 256 tracepoints (goal: under 5 ms), from a device double that answers at once. Offscreen.
// Then the restore of 256 user-file breakpoint lines into the demo halted in QEMU, each set on the target
// before the next, against gdb-multiarch sourcing 256 "break *ADDR" lines with its breakpoints inserted at
// once (always-inserted), timed inside gdb, in its own QEMU; several runs each, min/median/max.
#include "bench.h"
#include "bench_session.h"
#include "free_port.h"

#include "gui/breakpoints/bprecords.h"
#include "gui/breakpoints/breakpointsmodel.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "symbols/symloc.h"
#include "symbols/symsrclines.h"

#include <QApplication>

#include <chrono>
#include <fstream>
#include <signal.h>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

class CFullDevice : public IBreakpointDevice
{
public:
    QList<BP_INFO> BPs;
    QList<WP> WPs;
    QList<TP> TPs;
    CFullDevice()
    {
        for (U32 i = 0; i < 256; ++i) {
            BP_INFO b = {};
            b.Addr = 0x1000 + 4 * i;
            b.InUse = 1;
            b.State = BP_STATE_ON;
            b.ImplType = BP_TYPE_HARD;
            BPs.append(b);
            WP w = {};
            w.Addr = 0x20000000 + 4 * i;
            w.ValueMask = 0xFFFFFFFF;
            w.State = BP_STATE_ON;
            w.InList = 1;
            WPs.append(w);
            TP t = {};
            t.Addr = 0x2000 + 4 * i;
            t.State = BP_STATE_ON;
            t.InList = 1;
            TPs.append(t);
        }
    }
    QList<BP_INFO> GetBreakpoints() override { return BPs; }
    QList<WP> GetWatchpoints() override { return WPs; }
    QList<TP> GetTracepoints() override { return TPs; }
    bool IsConnected() override { return true; }
    void SetBPHasCondition(U32, bool) override {}
    int SetBreakpoint(U32, int, int) override { return 0; }
    int SetBreakpoints(const QList<U32>&, int, int) override { return 0; }
    int ClearBreakpoint(U32) override { return 0; }
    int ClearBreakpoints(const QList<U32>&) override { return 0; }
    int ClearAllBreakpoints() override { return 0; }
    int SetWatchpoints(const QList<WP>&) override { return 0; }
    int ClearWatchpoints(const QList<WP>&) override { return 0; }
    int SetTracepoints(const QList<TP>&) override { return 0; }
    int ClearTracepoints(const QList<TP>&) override { return 0; }
    int ClearAllTracepoints() override { return 0; }
    void WaitForJob(int) override {}
};

constexpr int RESTORE_RUNS = 5;
constexpr int RESTORE_LINES = 256;

// 256 instruction addresses of the demo: the starts of its source lines from main on, then the halfwords
// after the last one.
QList<U32> RestoreAddrs()
{
    QList<U32> addrs;
    const I64 start = ELFAPI_GetAddrOfText(QStringLiteral("main"));
    if (start <= 0)
        return addrs;
    U32 a = U32(start) & ~1u;
    for (U32 n = 0; n < 0x10000 && addrs.size() < RESTORE_LINES; n += 2)
        if (ELFAPI_IsSrcLineStart(a + n))
            addrs.append(a + n);
    for (U32 next = addrs.isEmpty() ? a : addrs.last() + 2; addrs.size() < RESTORE_LINES; next += 2)
        addrs.append(next);
    return addrs;
}

// gdb-multiarch on its own QEMU, halted at main: per run the milliseconds of sourcing the 256 break lines.
std::vector<double> GdbRestoreMilliseconds(const std::string& elf, const QList<U32>& addrs)
{
    const std::string breaks = "/tmp/tavrin_bench_breakpoints_" + std::to_string(::getpid()) + ".breaks";
    {
        std::ofstream lines(breaks);
        for (U32 a : addrs)
            lines << "break *0x" << std::hex << a << std::dec << "\n";
    }
    std::ostringstream script;
    script << "break main\ncontinue\ndelete\nset breakpoint always-inserted on\npython\nimport time\n"
           << "for r in range(" << RESTORE_RUNS << "):\n    t = time.monotonic()\n"
           << "    gdb.execute('source " << breaks << "', to_string=True)\n"
           << "    print('RESTOREMS %f' % ((time.monotonic() - t) * 1000.0))\n"
           << "    gdb.execute('delete', to_string=True)\nend\nkill\n";
    std::vector<double> ms = benchsession::GdbOnOwnQemu(elf, script.str(), "RESTOREMS");
    ::unlink(breaks.c_str());
    return ms;
}

// The restore in the real main window: the lines as the user file holds them, each set on the target.
int BenchRestore()
{
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/demo.elf";
    benchsession::InstallServices(false);
    bool halted = false;
    CMainWindow::Instance()->StatusMessageHook = [&halted](const QString& text) {
        if (text == QStringLiteral("CPU halted"))
            halted = true;
    };
    CMainWindow* main = benchsession::StartDemo(elf, [&] { return halted; });
    if (!main)
        return 1;
    auto* window = main->findChild<CBreakpointWindow*>();
    CDevice* device = CDevice::Instance();
    if (!window)
        return 1;
    const QList<U32> addrs = RestoreAddrs();
    QStringList lines;
    for (U32 a : addrs) {
        CBreakpoint bp;
        bp.Addr = a;
        bp.State = BP_STATE_ON;
        lines.append(BPREC_GetPropertyText(bp));
    }
    CBreakpointsDataModel* model = window->GetModel();
    std::vector<double> ours;
    for (int run = 0; run < RESTORE_RUNS; ++run) {
        const auto t0 = Clock::now();
        for (const QString& line : lines)
            model->RestoreLine(line);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        int set = 0;
        for (U32 a : addrs)
            set += device->GetBPInfo(a).State == BP_STATE_ON;
        if (set != RESTORE_LINES) {
            std::fprintf(stderr, "run %d: %d of %d breakpoints set\n", run, set, RESTORE_LINES);
            return 1;
        }
        // The next run starts from an empty list, in the device and in the model.
        model->ClearAllBreakpoints();
        device->WaitForJob(JT_CLEAR_ALL_BPS, true, 30000);
        benchsession::Spin(
            [&] {
                model->Reload();
                return model->GetCodeBreakpoints().isEmpty();
            },
            10000);
    }
    ACTION_Perform(33); // Debug.Stop
    benchsession::Spin([&] { return !device->IsConnected(); }, 30000);
    bench::ReportSpread("breakpoints_restore_256_lines", ours, "ms");
    const std::vector<double> gdb = GdbRestoreMilliseconds(elf, addrs);
    bench::ReportSpread("gdb_source_256_break_lines", gdb, "ms");
    if (!gdb.empty())
        bench::Report("breakpoints_restore_ratio_to_gdb", bench::SpreadOf(ours).median / bench::SpreadOf(gdb).median,
                      "x");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // QEMU runs the restore; without it only the reload is measured.
    QTemporaryDir config;
    const bool qemu = benchsession::PrepareProcess(config);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    {
        CFullDevice device;
        CBreakpointsDataModel model(nullptr, &device);
        std::vector<double> runs;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = Clock::now();
            model.Reload();
            runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        bench::ReportSpread("breakpoints_reload_3x256", runs, "ms");
        if (model.rowCount() != 768)
            return 1;
    }
    return qemu ? BenchRestore() : 0;
}
