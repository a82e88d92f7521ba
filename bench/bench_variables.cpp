// The globals window of the large program (some 3,000 globals) scrolled over a slow probe: the fake probe
// library takes 50 ms for every memory read, as a probe behind a slow link or a GDB server across a network
// would. Timed per paint of the list (the GUI stays responsive when no paint takes longer than a frame,
// 16 ms) and per scroll step (from the step to its painted result), in several rounds of 60 steps; the
// values arrive while the list scrolls and are counted at the end of each round.
#include "bench.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "expr/exprhost.h"
#include "foundation/hostif.h"
#include "gui/framework/treeview.h"
#include "gui/variables/globalswindow.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr int kReadDelayMs = 50;
constexpr int kStepsPerRound = 60;
constexpr int kRounds = 5;
constexpr double kFrameMs = 16.0;

// Times every paint of one widget: the whole delivery of its paint event, the view's drawing included.
class CPaintTimer : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget* Target = nullptr;
    std::vector<double> PaintMs;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (receiver != Target || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool done = QApplication::notify(receiver, event);
        PaintMs.push_back(double(t.nsecsElapsed()) / 1e6);
        return done;
    }
};

// Lets the event loop run for a while (the device's answers come through it).
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template <class F>
F* FakeFunction(void* lib, const char* name)
{
    return reinterpret_cast<F*>(dlsym(lib, name));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CPaintTimer app(argc, argv);
    HOST_SetGuiThread();
    new CDeviceEventWorker();
    CDevice::SetLibraryPath(QStringLiteral(FAKE_VANTLE_PATH));
    CDevice* device = CDevice::Instance();
    EXPR_RegisterServices();
    CDeviceDataManager::Instance();

    void* fake = dlopen(FAKE_VANTLE_PATH, RTLD_NOW);
    auto* mapMemory = fake ? FakeFunction<void(uint32_t, uint32_t)>(fake, "FAKE_MapMemory") : nullptr;
    auto* setReadDelay = fake ? FakeFunction<void(int)>(fake, "FAKE_SetReadDelay") : nullptr;
    if (!mapMemory || !setReadDelay) {
        std::fprintf(stderr, "the fake probe library %s is missing\n", FAKE_VANTLE_PATH);
        return 1;
    }
    const QString program = QStringLiteral(TAVRIN_BINARY_DIR "/firmware/large.elf");
    if (ELFAPI_Init(program) != 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(program));
        return 1;
    }
    // The program's RAM exists on the fake target; every read of it takes the probe's time.
    mapMemory(0x20000000u, 0x10000u);
    DEVICE_SETTINGS settings;
    std::strcpy(settings.DeviceName, "FAKE-DEV");
    settings.TargetIF = 1;
    device->SetSettings(settings);
    device->ConnectAsync(CM_ATTACH);
    if (!WaitUntil([device] { return device->IsConnected() && device->IsHalted(); }, 20000)) {
        std::fprintf(stderr, "the fake target did not halt\n");
        return 1;
    }
    setReadDelay(kReadDelayMs);

    CGlobalsWindow* window = CWindow::Create<CGlobalsWindow>(nullptr);
    window->resize(900, 700);
    window->show();
    window->Reload();
    QScrollBar* bar = window->GetView()->verticalScrollBar();
    QWidget* viewport = window->GetView()->viewport();
    app.Target = viewport;
    Pump(200);
    const int rows = window->GetModel()->NumSymbols();
    std::printf("globals_rows %d rows\n", rows);
    std::printf("probe_read_delay %d ms\n", kReadDelayMs);

    std::vector<double> paints, steps, slowPaints, valued;
    for (int round = 0; round < kRounds; ++round) {
        app.PaintMs.clear();
        bar->setValue(bar->minimum());
        Pump(50);
        app.PaintMs.clear();
        // A step a little over half a page, about as far as a wheel turn or a drag moves the list.
        const int step = std::max(1, bar->pageStep() * 3 / 5);
        for (int i = 0; i < kStepsPerRound && bar->value() < bar->maximum(); ++i) {
            QElapsedTimer t;
            t.start();
            bar->setValue(bar->value() + step + round);
            viewport->repaint();
            steps.push_back(double(t.nsecsElapsed()) / 1e6);
            Pump(20);
        }
        // The values of the last page arrive once the reads for it are done.
        Pump(3 * kReadDelayMs * 10);
        int withValue = 0;
        const QModelIndexList shown = window->GetVisibleItems(SYM_COL_VALUE);
        for (const QModelIndex& index : shown)
            withValue += index.data().toString().isEmpty() ? 0 : 1;
        valued.push_back(shown.isEmpty() ? 0.0 : 100.0 * withValue / double(shown.size()));
        int slow = 0;
        for (double ms : app.PaintMs) {
            paints.push_back(ms);
            slow += ms > kFrameMs ? 1 : 0;
        }
        slowPaints.push_back(slow);
    }
    bench::ReportSpread("globals_scroll_paint", paints, "ms");
    const bench::Spread p = bench::SpreadOf(paints);
    bench::Report("globals_scroll_paint_longest", p.max, "ms");
    bench::ReportSpread("globals_scroll_paints_over_16ms_per_round", slowPaints, "paints");
    bench::ReportSpread("globals_scroll_step_to_painted", steps, "ms");
    bench::ReportSpread("globals_last_page_rows_with_value", valued, "%");

    delete window;
    device->DisconnectAsync();
    WaitUntil([device] { return !device->IsConnected(); }, 10000);
    device->StopThread();
    return 0;
}
