// The instruction trace store and the timeline over a synthetic trace of 10^7 instructions (a loop whose
// body calls a function that calls another, a handler now and then): loading the store in read batches,
// building the execution history in the timeline's work ticks, Fit Width, and painting the timeline's
// canvas at its newest end, in the middle and at its oldest end, with the axis in instructions and, over a
// stamped store, in nanoseconds. Each figure over several runs with min, median and max; the peak resident
// memory of the process at the end. Then Trace.ExportCSV's work on the demo program with the core plugin:
// the window's 1.2M rows of a 2M-item store written as CSV, in rows per second.
#include "bench.h"
#include "fake_hist_core.h"

#include "device/coremodule.h"
#include "device/disasm.h"
#include "device/symmodel_core.h"
#include "foundation/diag.h"
#include "foundation/hostif.h"
#include "gui/framework/window.h"
#include "gui/trace/hist.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/itrace.h"
#include "gui/trace/timelinewindow.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"

#include "foundation/sysvars.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QSlider>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <sys/resource.h>

namespace {

constexpr U64 kItems = 10000000;
constexpr U64 kReadBatch = 500000;
constexpr int kRuns = 3;
using namespace histtest;

class CBenchCore : public histtest::CFakeHistCore
{
public:
    CBenchCore()
    {
        Insts = {{0x10A, {0x200, NOFALL | TARGET | CALL}},
                 {0x212, {0x300, NOFALL | TARGET | CALL}},
                 {0x30E, {0, NOFALL | RET}},
                 {0x21E, {0, NOFALL | RET}},
                 {0x904, {0, NOFALL | RET}},
                 {0x114, {0x100, NOFALL | TARGET}}};
    }
};

// Oldest first: main's loop 0x100..0x114 calls f (0x200..0x21E), which calls g (0x300..0x30E); every 97th
// pass a handler at 0x900 interrupts g.
std::vector<U32> MakeTrace()
{
    std::vector<U32> t;
    t.reserve(kItems + 64);
    for (U64 pass = 0; t.size() < kItems; ++pass) {
        for (U32 a = 0x100; a <= 0x10A; a += 2)
            t.push_back(a);
        for (U32 a = 0x200; a <= 0x212; a += 2)
            t.push_back(a);
        for (U32 a = 0x300; a <= 0x30E; a += 2) {
            t.push_back(a);
            if (a == 0x304 && pass % 97 == 0)
                for (U32 h = 0x900; h <= 0x904; h += 2)
                    t.push_back(h);
        }
        for (U32 a = 0x216; a <= 0x21E; a += 2)
            t.push_back(a);
        for (U32 a = 0x10E; a <= 0x114; a += 2)
            t.push_back(a);
    }
    t.resize(kItems);
    return std::vector<U32>(t.rbegin(), t.rend()); // newest first, as the probe reads them
}

double Seconds(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

constexpr U64 kExportItems = 2000000;
constexpr U64 kExportRows = 1200000; // Trace.ExportCSV's maximum

// The instruction addresses of the demo program's code, in address order; empty when it cannot be loaded.
std::vector<U32> DemoInstructions()
{
    DIAG_Init();
    SymModelCore_Install();
    CORE_PLUGIN_INIT init;
    std::memset(&init, 0, sizeof init);
    init.CoreId = 0x0E0000FF;
    std::strncpy(init.sPluginPath, TAVRIN_BINARY_DIR "/bin/Plugins/Core/CorePluginARM.so", sizeof init.sPluginPath - 1);
    if (Core::Init(&init) != 0 || ELFAPI_Init(QStringLiteral(TAVRIN_BINARY_DIR "/firmware/demo.elf")) != 0)
        return {};
    Core::AnalyzeProgram();
    std::vector<U32> insts;
    ELF_CTX* ctx = ELF_GetLoadedContext();
    for (int i = 1; ctx && i < ELF_GetNumSections(ctx); ++i) {
        const ELF32_SHDR& sh = ctx->Sections[i];
        if (!(sh.sh_flags & 0x4) || sh.sh_type != 1)
            continue;
        std::vector<U32> addrs(sh.sh_size / 2 + 1, 0xFFFFFFFFu);
        if (Disasm::AnalyzeRange(sh.sh_addr, sh.sh_addr + sh.sh_size, U32(addrs.size()), addrs.data()) == 0)
            for (U32 a : addrs)
                if (a != 0xFFFFFFFFu)
                    insts.push_back(a);
    }
    return insts;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_MAX_INST_CNT), kItems, false);

    const std::vector<U32> trace = MakeTrace();
    CBenchCore core;
    HIST_SetCore(&core);
    HIST_InitFunctions({{0, 0x100, 0x140, 0}, {1, 0x200, 0x240, 0}, {2, 0x300, 0x340, 0}, {3, 0x900, 0x940, 1}});

    std::vector<double> load, build, fit, paintNewest, paintMiddle, paintOldest;
    auto* timeline = CWindow::Create<CTimelineWindow>();
    timeline->SetFuncNames(
        {{0, QStringLiteral("main")}, {1, QStringLiteral("f")}, {2, QStringLiteral("g")}, {3, QStringLiteral("H")}});
    timeline->resize(1600, 400);
    timeline->show();
    QApplication::processEvents();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        ITRACE_Clear();
        ITRACE_Init(kItems, ITRACE_DEFAULT_CPU_FREQ);
        for (U64 at = 0; at < kItems; at += kReadBatch)
            ITRACE_AddBatch(false, kReadBatch, trace.data() + at, 0, nullptr);
        load.push_back(Seconds(t));

        // The history in the timeline's work ticks (500,000 items each), as after a halt.
        timeline->Clear();
        t.restart();
        while (timeline->GetItemsPassed() < kItems)
            timeline->OnDoWorkTimerTimeout();
        build.push_back(Seconds(t));
        t.restart();
        timeline->OnActionFitWidthTriggered();
        fit.push_back(Seconds(t));

        QWidget* canvas = timeline->GetCanvas();
        auto paintAt = [&](double pos, std::vector<double>& out) {
            timeline->GetZoomSlider()->setValue(timeline->GetZoomSlider()->minimum() + 600000000);
            timeline->Centre(pos);
            for (int frame = 0; frame < 5; ++frame) {
                QElapsedTimer f;
                f.start();
                canvas->repaint();
                out.push_back(Seconds(f) * 1000);
            }
        };
        paintAt(timeline->GetDataEnd() - 10, paintNewest);
        paintAt(timeline->GetDataEnd() / 2, paintMiddle);
        paintAt(10, paintOldest);
    }

    // The axis in nanoseconds over a store stamped at every 16th instruction, 1 to 3 cycles apiece: each
    // block edge and tick goes through the time-stamp table. Loaded and built once, untimed.
    std::vector<double> timeNewest, timeMiddle, timeOldest;
    {
        ITRACE_Clear();
        ITRACE_Init(kItems, ITRACE_DEFAULT_CPU_FREQ);
        std::vector<ITRACE_TS_ENTRY> stamps;
        U64 cycle = 4 * kItems;
        for (U64 at = 0; at < kItems; at += kReadBatch) {
            stamps.clear();
            for (U32 i = 0; i < kReadBatch; i += 16) {
                stamps.push_back({cycle, i, 0});
                cycle -= 16 + (at + i) / 16 % 32;
            }
            ITRACE_AddBatch(false, kReadBatch, trace.data() + at, I64(stamps.size()), stamps.data());
        }
        SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 3, false);
        timeline->SetPreference(PREF_TIMESTAMP_FORMAT, 3);
        timeline->Clear();
        while (timeline->GetItemsPassed() < kItems)
            timeline->OnDoWorkTimerTimeout();
        QWidget* canvas = timeline->GetCanvas();
        auto paintAt = [&](double x, std::vector<double>& out) {
            timeline->GetZoomSlider()->setValue(timeline->GetZoomSlider()->minimum() + 600000000);
            timeline->Centre(x);
            for (int frame = 0; frame < 5; ++frame) {
                QElapsedTimer f;
                f.start();
                canvas->repaint();
                out.push_back(Seconds(f) * 1000);
            }
        };
        const double start = timeline->GetDataStart(), end = timeline->GetDataEnd();
        for (int run = 0; run < kRuns; ++run) {
            paintAt(end - 100, timeNewest);
            paintAt((start + end) / 2, timeMiddle);
            paintAt(start + 100, timeOldest);
        }
        // The export below keeps its instruction-count column.
        SysVars::SetValue(SysVars::GetRow(PREF_TIMESTAMP_FORMAT), 1, false);
        timeline->SetPreference(PREF_TIMESTAMP_FORMAT, 1);
    }
    bench::Report("trace_items", double(kItems), "instructions");
    bench::ReportSpread("trace_store_load", load, "s");
    bench::ReportSpread("timeline_history_build", build, "s");
    bench::ReportSpread("timeline_fit_width", fit, "s");
    bench::ReportSpread("timeline_paint_newest", paintNewest, "ms");
    bench::ReportSpread("timeline_paint_middle", paintMiddle, "ms");
    bench::ReportSpread("timeline_paint_oldest", paintOldest, "ms");
    bench::ReportSpread("timeline_paint_newest_ns", timeNewest, "ms");
    bench::ReportSpread("timeline_paint_middle_ns", timeMiddle, "ms");
    bench::ReportSpread("timeline_paint_oldest_ns", timeOldest, "ms");
    bench::Report("trace_store_items", double(ITRACE_GetItemCount()), "instructions");
    bench::Report("timeline_history_total", double(HIST_GetTotal()), "instructions");
    bench::Report("timeline_levels", timeline->GetLevelCount(), "levels");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    bench::Report("peak_memory", double(usage.ru_maxrss) / 1024.0, "MiB");
    delete timeline;
    HIST_Exit();
    HIST_SetCore(nullptr);

    // Trace.ExportCSV: the program's code executed in sweeps, every row disassembled, labelled and sourced.
    const std::vector<U32> code = DemoInstructions();
    if (code.empty()) {
        std::printf("export: the demo program or the core plugin could not be loaded\n");
        return 1;
    }
    std::vector<U32> sweep;
    sweep.reserve(kExportItems);
    while (sweep.size() < kExportItems)
        sweep.push_back(code[sweep.size() % code.size()]);
    ITRACE_Clear();
    ITRACE_Init(kItems, ITRACE_DEFAULT_CPU_FREQ);
    for (U64 at = 0; at < kExportItems; at += kReadBatch)
        ITRACE_AddBatch(false, kReadBatch, sweep.data() + at, 0, nullptr);
    auto* window = CWindow::Create<CInstrTraceWindow>();
    window->resize(1000, 600);
    window->show();
    QApplication::processEvents();
    while (window->GetNumRows() <= kExportRows) {
        const U32 before = window->GetNumRows();
        window->OnWorkTimerTimeout();
        if (window->GetNumRows() == before)
            break;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    std::vector<double> rate, seconds;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        if (!window->ExportToFile(path, kExportRows))
            return 1;
        seconds.push_back(Seconds(t));
        rate.push_back(double(kExportRows) / seconds.back());
    }
    bench::Report("export_window_rows", double(window->GetNumRows()), "rows");
    bench::ReportSpread("trace_export_csv_time", seconds, "s");
    bench::ReportSpread("trace_export_csv_rate", rate, "rows/s");
    bench::Report("trace_export_csv_bytes", double(QFileInfo(path).size()), "bytes");
    delete window;
    return 0;
}
