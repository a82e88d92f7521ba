// Opening a program of 200,000 functions in the real main window (offscreen, the ARM core plugin loaded, the
// functions, disassembly and source windows shown) with File.Open, as a project's OnProjectLoad does: the time from
// the open to idle, and the longest the GUI thread goes without serving an event meanwhile, measured by a precise
// 1 ms timer started before the open (the gap between two of its ticks).
// Between two opens the demo program is opened, so that each is the open of another program than the one loaded.
// The demo's own open is measured alike, for scale; the load average is given around the runs. The large program
// is also opened as File > Open does it from its dialog, with the source window focused and the activation going
// to another window and back every 20 ms meanwhile (the dialog closing, a user clicking between windows): each
// focus change selects the source window's line in the other windows, which must not wait for the load.
#include "bench.h"
#include "bench_session.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "gui/framework/guihostif.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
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

// Opens the file through open() and measures, with a precise 1 ms timer that runs throughout, the time from the open
// to idle and the longest gap between two of its ticks. Idle: the open has returned and the event loop then turned
// freely (no gap over 20 ms) for 300 ms; the deferred work after an open (the views' layout and first paint of a
// long list) is counted up to the last gap before that. False when the program did not open.
bool TimeOpen(const QString& path, OPEN_FIGURES* out, const std::function<void()>& open)
{
    constexpr qint64 FREE_GAP_NS = 20'000'000;
    constexpr qint64 IDLE_NS = 300'000'000;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = -1;
    qint64 longest = 0;
    qint64 busyUntil = 0; // the end of the last gap over FREE_GAP_NS
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            longest = qMax(longest, now - last);
            if (now - last > FREE_GAP_NS)
                busyUntil = now;
        }
        last = now;
    });
    clock.start();
    ticker.start(1);
    last = clock.nsecsElapsed();
    open();
    const qint64 opened = clock.nsecsElapsed();
    longest = qMax(longest, opened - last); // the stretch up to the open's end
    busyUntil = qMax(busyUntil, opened);
    last = opened;
    benchsession::Await([&] { return clock.nsecsElapsed() - busyUntil >= IDLE_NS; }, 600000);
    ticker.stop();
    out->openMs = double(busyUntil) / 1e6;
    out->longestGapMs = double(longest) / 1e6;
    return ELFAPI_GetProgramFileName() == path;
}

// File.Open with the file named, as a project's OnProjectLoad gives it.
bool TimeCommandOpen(const QString& path, OPEN_FIGURES* out)
{
    return TimeOpen(path, out, [&] { ACTION_Perform(ID_FILE_OPEN, path); });
}

// File.Open without a name: the file comes from the dialog (its hook), the source window having the focus, and
// the activation goes between another window and the main window until the open has ended.
bool TimeDialogOpen(CMainWindow* main, QWidget* other, const QString& path, OPEN_FIGURES* out)
{
    auto* source = qobject_cast<CSourceWindow*>(main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    if (!source)
        return false;
    main->activateWindow();
    source->GetEditor()->setFocus();
    benchsession::Spin([&] { return source->GetEditor()->hasFocus(); }, 5000);
    bool mainActive = true;
    QTimer clicks;
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        mainActive = !mainActive;
        (mainActive ? static_cast<QWidget*>(main) : other)->activateWindow();
    });
    const GUI_FILE_DIALOG_HOOK previous = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString&, const QString&, const QString&) {
        other->activateWindow();
        mainActive = false;
        clicks.start(20);
        return path;
    });
    const bool opened = TimeOpen(path, out, [] { ACTION_Perform(ID_FILE_OPEN); });
    clicks.stop();
    GUI_SetFileDialogHook(previous);
    return opened;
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
    // The windows a user sees after an open: the functions list, the disassembly and the source window.
    for (CMainWindow::WINDOW_ID id :
         {CMainWindow::WIN_FUNCTIONS, CMainWindow::WIN_DISASSEMBLY, CMainWindow::WIN_SOURCE})
        if (CWindow* w = main->GetFixedWindow(id))
            main->ShowWindow(w, false);
    // Another large program may be named for a run by hand (the writer's 1,220,000 functions, 100 MB: units 2440,
    // 500 a unit), with fewer runs: its every open takes long.
    const QString named = qEnvironmentVariable("TAVRIN_BENCH_LARGE_ELF");
    const QString large = named.isEmpty() ? QStringLiteral(TAVRIN_MANYFUNCS_ELF) : named;
    const int runs = qEnvironmentVariableIntValue("TAVRIN_BENCH_RUNS") > 0
                         ? qEnvironmentVariableIntValue("TAVRIN_BENCH_RUNS")
                         : int(RUNS);
    const QString demo = QStringLiteral(TAVRIN_BINARY_DIR "/firmware/demo.elf");
    // The window the activation goes to during the dialog's opens.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.resize(200, 100);
    other.show();
    std::vector<double> openMs, gapMs, demoOpenMs, demoGapMs, dialogOpenMs, dialogGapMs;
    double firstPeakMb = 0;
    const double loadBefore = bench::LoadAverage();
    for (int run = 0; run < runs; ++run) {
        OPEN_FIGURES f;
        if (!TimeCommandOpen(large, &f)) {
            std::fprintf(stderr, "the program of 200,000 functions did not open\n");
            return 1;
        }
        openMs.push_back(f.openMs);
        gapMs.push_back(f.longestGapMs);
        if (run == 0)
            firstPeakMb = PeakRssMb();
        if (!TimeCommandOpen(demo, &f)) {
            std::fprintf(stderr, "the demo program did not open\n");
            return 1;
        }
        demoOpenMs.push_back(f.openMs);
        demoGapMs.push_back(f.longestGapMs);
        if (!TimeDialogOpen(main, &other, large, &f)) {
            std::fprintf(stderr, "the program of 200,000 functions did not open from the dialog\n");
            return 1;
        }
        dialogOpenMs.push_back(f.openMs);
        dialogGapMs.push_back(f.longestGapMs);
        // The dialog's open leaves the demo in the source window again for the next one.
        if (!TimeCommandOpen(demo, &f)) {
            std::fprintf(stderr, "the demo program did not open\n");
            return 1;
        }
    }
    const double loadAfter = bench::LoadAverage();
    bench::ReportSpread("open_200000_functions", openMs, "ms");
    bench::ReportSpread("open_200000_functions_longest_gui_stall", gapMs, "ms");
    bench::Report("open_200000_functions_peak_rss_first_open", firstPeakMb, "MB");
    bench::ReportSpread("open_200000_functions_dialog_focus_changes", dialogOpenMs, "ms");
    bench::ReportSpread("open_200000_functions_dialog_focus_changes_longest_gui_stall", dialogGapMs, "ms");
    bench::ReportSpread("open_demo", demoOpenMs, "ms");
    bench::ReportSpread("open_demo_longest_gui_stall", demoGapMs, "ms");
    bench::Report("open_load_average_before", loadBefore, "");
    bench::Report("open_load_average_after", loadAfter, "");
    delete main;
    CDevice::Instance()->StopThread();
    return 0;
}
