// Opening a program of 200,000 functions in the real main window (offscreen, the ARM core plugin loaded) with
// File.Open, as a project's OnProjectLoad does: the open's time, and the longest the GUI thread goes without serving
// an event meanwhile, measured by a precise 1 ms timer started before the open (the gap between two of its ticks).
// Between two opens the demo program is opened, so that each is the open of another program than the one loaded.
// The demo's own open is measured alike, for scale; the load average is given around the runs.
#include "bench.h"
#include "bench_session.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

enum
{
    ID_FILE_OPEN = 2,
    ID_PROJECT_SET_DEVICE = 108,
    RUNS = 5,
};

struct OPEN_FIGURES
{
    double openMs = 0;
    double longestGapMs = 0;
};

// Opens the file through the command and measures the open and the longest gap between the ticks of a timer
// that runs throughout; false when the program did not open.
bool TimeOpen(const QString& path, OPEN_FIGURES* out)
{
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = -1;
    qint64 longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            longest = qMax(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start(1);
    last = clock.nsecsElapsed();
    ACTION_Perform(ID_FILE_OPEN, path);
    const qint64 end = clock.nsecsElapsed();
    longest = qMax(longest, end - last); // the stretch up to the open's end
    ticker.stop();
    out->openMs = double(end) / 1e6;
    out->longestGapMs = double(longest) / 1e6;
    return ELFAPI_GetProgramFileName() == path;
}

double PeakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    if (!benchsession::PrepareProcess(config))
        return 1;
    QApplication app(argc, argv);
    benchsession::InstallServices(false);
    CMainWindow* main = CMainWindow::Instance();
    main->resize(1600, 1000);
    main->show();
    if (!benchsession::Spin([] { return benchsession::OpeningStepDone(); }, 60000)) {
        std::fprintf(stderr, "the main window's opening step did not run\n");
        return 1;
    }
    ACTION_Perform(ID_PROJECT_SET_DEVICE, QStringLiteral("QEMU-MPS2-AN385"));
    if (!benchsession::Spin([] { return CORE_IsPluginInitialized(); }, 20000)) {
        std::fprintf(stderr, "the ARM core plugin did not load\n");
        return 1;
    }
    const QString large = QStringLiteral(TAVRIN_MANYFUNCS_ELF);
    const QString demo = QStringLiteral(TAVRIN_BINARY_DIR "/firmware/demo.elf");
    std::vector<double> openMs, gapMs, demoOpenMs, demoGapMs;
    double firstPeakMb = 0;
    const double loadBefore = bench::LoadAverage();
    for (int run = 0; run < RUNS; ++run) {
        OPEN_FIGURES f;
        if (!TimeOpen(large, &f)) {
            std::fprintf(stderr, "the program of 200,000 functions did not open\n");
            return 1;
        }
        openMs.push_back(f.openMs);
        gapMs.push_back(f.longestGapMs);
        if (run == 0)
            firstPeakMb = PeakRssMb();
        if (!TimeOpen(demo, &f)) {
            std::fprintf(stderr, "the demo program did not open\n");
            return 1;
        }
        demoOpenMs.push_back(f.openMs);
        demoGapMs.push_back(f.longestGapMs);
    }
    const double loadAfter = bench::LoadAverage();
    bench::ReportSpread("open_200000_functions", openMs, "ms");
    bench::ReportSpread("open_200000_functions_longest_gui_stall", gapMs, "ms");
    bench::Report("open_200000_functions_peak_rss_first_open", firstPeakMb, "MB");
    bench::ReportSpread("open_demo", demoOpenMs, "ms");
    bench::ReportSpread("open_demo_longest_gui_stall", demoGapMs, "ms");
    bench::Report("open_load_average_before", loadBefore, "");
    bench::Report("open_load_average_after", loadAfter, "");
    delete main;
    CDevice::Instance()->StopThread();
    return 0;
}
