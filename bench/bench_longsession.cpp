// A long debug session in the real main window (offscreen) on the demo program in QEMU: Local Data, Watched Data
// with 20 watches, Registers, Call Stack and a Memory window on g_counter shown, and then Step Over (its menu action,
// as F10 triggers it) many times round main's loop, each step waited for until the windows' reads are done. The
// process's resident memory and the C heap in use are sampled every SAMPLE_STEPS steps: their figures at the start,
// at the end and per step, over all steps, from step 100 on, the second half and the last quarter. The console's
// scroll-back is a bounded history that each step's echo grows by a line until it holds 10,000: the warm-up fills
// it to that bound with lines of the program's output first (its cost is reported apart), so that the steps show
// what grows without bound.
// Usage: tavrin_bench_longsession [steps] (default 2,000).
#include "bench.h"
#include "bench_session.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"
#include "gui/console/consolewindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QApplication>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum
{
    ID_DEBUG_STOP = 33,
    ID_DEBUG_STEP_OVER = 41,
    DEFAULT_STEPS = 2000,
    SAMPLE_STEPS = 100,
};

// Resident memory in MB, from the kernel's page count.
double ResidentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The C heap's bytes in use, in MB: unlike the resident figure, not moved by what the allocator keeps for later.
double HeapMb()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct SAMPLE
{
    int step = 0;
    double rssMb = 0;
    double heapMb = 0;
};

// KB per step between two samples of a figure.
double KbPerStep(const SAMPLE& a, const SAMPLE& b, double SAMPLE::*figure)
{
    return b.step > a.step ? (b.*figure - a.*figure) * 1024.0 / double(b.step - a.step) : 0;
}

const char* const g_Watches[] = {
    "g_counter",        "g_wide",        "g_status",       "g_ticks",        "g_message",
    "g_last_checksum",  "g_shapes",      "g_shapes[0]",    "g_shapes[1]",    "g_shapes[1].name",
    "g_counter + 1",    "g_counter * 3", "g_wide >> 32",   "g_ticks & 0xFF", "&g_counter",
    "sizeof(g_shapes)", "g_message[0]",  "g_status >> 24", "g_counter % 7",  "total",
};

} // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::max(int(SAMPLE_STEPS), std::atoi(argv[1])) : DEFAULT_STEPS;
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/demo.elf";
    QTemporaryDir config;
    if (!benchsession::PrepareProcess(config))
        return 1;
    QApplication app(argc, argv);
    benchsession::InstallServices(false);
    bool halted = false;
    QString lastStatus;
    CMainWindow::Instance()->StatusMessageHook = [&](const QString& text) {
        lastStatus = text;
        if (text.startsWith(QStringLiteral("CPU halted")))
            halted = true;
    };
    CMainWindow* main = benchsession::StartDemo(elf, [&] { return halted; });
    if (!main)
        return 1;
    for (const char* window : {"Local Data", "Watched Data", "Registers", "Call Stack"})
        ACTION_ExecuteCommandLine(QStringLiteral("Window.Show (\"%1\")").arg(QLatin1String(window)));
    I64 counter = -1;
    {
        QMutexLocker lock(&SymModelLock);
        counter = ELFAPI_GetAddrOfText(QStringLiteral("g_counter"));
    }
    ACTION_ExecuteCommandLine(QStringLiteral("Show.Memory (0x%1)").arg(qulonglong(counter), 0, 16));
    for (const char* watch : g_Watches)
        ACTION_ExecuteCommandLine(QStringLiteral("Watch.Add (\"%1\")").arg(QLatin1String(watch)));
    QAction* stepOver = ACTION_GetQAction(ID_DEBUG_STEP_OVER);
    if (!stepOver) {
        std::fprintf(stderr, "no Step Over action\n");
        return 1;
    }
    CDevice* device = CDevice::Instance();
    auto step = [&] {
        // A step that ends by a breakpoint of its own enables the actions again a little after its halt.
        if (!benchsession::Await([&] { return stepOver->isEnabled(); }, 20000))
            return false;
        halted = false;
        stepOver->trigger();
        return benchsession::Await([&] { return halted && GetDeviceEventCount() == 0; }, 20000);
    };
    // Into main's loop, with every window read once.
    for (int i = 0; i < 20; ++i)
        if (!step()) {
            std::fprintf(stderr, "a step did not halt\n");
            return 1;
        }
    // The console's scroll-back filled to its bound, in slices its ring takes; each line as long as a step's echo.
    auto* console = main->findChild<CConsoleWindow*>();
    IConsoleSink* sink = HOST_GetConsoleSink();
    if (!console || !sink) {
        std::fprintf(stderr, "no console\n");
        return 1;
    }
    const double heapBeforeFill = HeapMb();
    QTextDocument* output = console->GetOutputView()->document();
    for (int posted = 0; posted < CONSOLE_MAX_LINES;) {
        const int before = output->blockCount();
        for (int i = 0; i < CONSOLE_DRAIN_PER_TICK; ++i, ++posted)
            sink->Post(QStringLiteral("Debug.Filler(%1);").arg(posted), Qt::transparent, 0);
        if (!benchsession::Await(
                [&] {
                    return output->blockCount() >= std::min(before + CONSOLE_DRAIN_PER_TICK, int(CONSOLE_MAX_LINES));
                },
                20000)) {
            std::fprintf(stderr, "the console did not take the lines (%d)\n", output->blockCount());
            return 1;
        }
    }
    const double heapAfterFill = HeapMb();
    const double loadBefore = bench::LoadAverage();
    std::vector<SAMPLE> samples{{0, ResidentMb(), HeapMb()}};
    for (int i = 1; i <= steps; ++i) {
        if (!step()) {
            std::fprintf(stderr, "step %d did not halt (halted %d, reported %d, events %d, pc 0x%x, status %s)\n", i,
                         int(device->IsHalted()), int(halted), GetDeviceEventCount(), unsigned(device->GetPC()),
                         qPrintable(lastStatus));
            return 1;
        }
        if (i % SAMPLE_STEPS == 0)
            samples.push_back({i, ResidentMb(), HeapMb()});
    }
    const double loadAfter = bench::LoadAverage();
    const SAMPLE& first = samples.front();
    const SAMPLE& warm = samples[std::min<size_t>(1, samples.size() - 1)];
    const SAMPLE& half = samples[samples.size() / 2];
    const SAMPLE& lastQuarter = samples[samples.size() * 3 / 4];
    const SAMPLE& last = samples.back();
    bench::Report("steps", steps, "steps");
    bench::Report("rss_start", first.rssMb, "MB");
    bench::Report("rss_end", last.rssMb, "MB");
    bench::Report("console_fill_lines", CONSOLE_MAX_LINES, "lines");
    bench::Report("console_fill_heap", heapAfterFill - heapBeforeFill, "MB");
    bench::Report("rss_per_step", KbPerStep(first, last, &SAMPLE::rssMb), "KB");
    bench::Report("rss_per_step_from_100", KbPerStep(warm, last, &SAMPLE::rssMb), "KB");
    bench::Report("rss_per_step_second_half", KbPerStep(half, last, &SAMPLE::rssMb), "KB");
    bench::Report("rss_per_step_last_quarter", KbPerStep(lastQuarter, last, &SAMPLE::rssMb), "KB");
    bench::Report("heap_start", first.heapMb, "MB");
    bench::Report("heap_end", last.heapMb, "MB");
    bench::Report("heap_per_step", KbPerStep(first, last, &SAMPLE::heapMb), "KB");
    bench::Report("heap_per_step_from_100", KbPerStep(warm, last, &SAMPLE::heapMb), "KB");
    bench::Report("heap_per_step_second_half", KbPerStep(half, last, &SAMPLE::heapMb), "KB");
    bench::Report("heap_per_step_last_quarter", KbPerStep(lastQuarter, last, &SAMPLE::heapMb), "KB");
    std::printf("samples (step rss_MB heap_MB):");
    for (const SAMPLE& s : samples)
        std::printf(" %d:%.1f/%.1f", s.step, s.rssMb, s.heapMb);
    std::printf("\n");
    bench::Report("load_average_before", loadBefore, "");
    bench::Report("load_average_after", loadAfter, "");
    ACTION_Perform(ID_DEBUG_STOP);
    benchsession::Spin([&] { return !device->IsConnected(); }, 30000);
    delete main;
    device->StopThread();
    return 0;
}
