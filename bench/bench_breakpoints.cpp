// The breakpoints model's reload with full device lists: 256 code breakpoints, 256 data breakpoints and
// 256 tracepoints (goal: under 5 ms), from a device double that answers at once. Offscreen.
#include "bench.h"

#include "gui/breakpoints/breakpointsmodel.h"

#include <QApplication>

#include <chrono>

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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CFullDevice device;
    CBreakpointsDataModel model(nullptr, &device);
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        model.Reload();
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const bench::Spread s = bench::SpreadOf(runs);
    bench::Report("breakpoints_reload_3x256", s.median, "ms");
    return model.rowCount() == 768 ? 0 : 1;
}
