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
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"
#include "gui/variables/globalswindow.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <dlfcn.h>

#include <cstring>
#include <map>

namespace {

constexpr int kReadDelayMs = 50;
constexpr int kStepsPerRound = 60;
constexpr int kRounds = 3;
constexpr int kStepsWithReadsInPaint = 4;
constexpr double kFrameMs = 16.0;

// Times every paint of one widget: the whole delivery of its paint event, the view's drawing included.
class CPaintTimer : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget* Target = nullptr;
    std::vector<double> PaintMs;
    // Set: the paint first reads the values of the rows in view that have none, as the windows did before
    // their reads left the paint.
    CGlobalsWindow* ReadsInPaint = nullptr;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (receiver != Target || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        if (ReadsInPaint)
            for (const QModelIndex& index : ReadsInPaint->GetVisibleItems(0))
                if (CSymbol* s = ReadsInPaint->GetModel()->GetSymbol(index))
                    CSymbolsDataModel::ReadValue(*s);
        const bool done = QApplication::notify(receiver, event);
        PaintMs.push_back(double(t.nsecsElapsed()) / 1e6);
        return done;
    }
};

class CHaltCounter : public CDeviceEventListener
{
public:
    int Count = 0;
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++Count; }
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
    auto* setHalted = fake ? FakeFunction<void(int)>(fake, "FAKE_SetHaltedAnswer") : nullptr;
    if (!mapMemory || !setReadDelay || !setHalted) {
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
    CGlobalsWindow* window = CWindow::Create<CGlobalsWindow>(nullptr);
    window->resize(900, 700);
    window->show();
    window->Reload();
    QScrollBar* bar = window->GetView()->verticalScrollBar();
    QWidget* viewport = window->GetView()->viewport();
    app.Target = viewport;
    Pump(200);
    std::printf("globals_rows %d rows\n", window->GetModel()->NumSymbols());

    CHaltCounter halts;
    halts.RegisterDeviceListener();
    // The same scrolling over a probe without delay and over the slow one, in alternating rounds.
    std::map<int, std::vector<double>> paints, steps, slowPaints, filled;
    // The last round, for reference: the slow probe with the reads in the paint, a few steps only.
    for (int round = 0; round <= 2 * kRounds; ++round) {
        const bool reference = round == 2 * kRounds;
        const int delay = round % 2 || reference ? kReadDelayMs : 0;
        const int key = reference ? -1 : delay;
        setReadDelay(delay);
        // Each round starts from a halt of its own: nothing cached, nothing queued from the round before.
        const int before = halts.Count;
        setHalted(0);
        device->ContinueAsync(GO_USER);
        WaitUntil([&] { return !device->IsHalted(); }, 20000);
        // The halt check sees the target run before it halts again.
        Pump(200);
        setHalted(1);
        if (!WaitUntil([&] { return halts.Count > before && device->IsHalted(); }, 20000)) {
            std::fprintf(stderr, "the fake target did not halt again\n");
            return 1;
        }
        Pump(50);
        bar->setValue(bar->minimum());
        Pump(50);
        if (reference) {
            window->GetModel()->InvalidateValues();
            app.ReadsInPaint = window;
        }
        app.PaintMs.clear();
        // A step a little over half a page, about as far as a wheel turn or a drag moves the list.
        const int step = std::max(1, bar->pageStep() * 3 / 5);
        const int stepsThisRound = reference ? kStepsWithReadsInPaint : kStepsPerRound;
        for (int i = 0; i < stepsThisRound && bar->value() < bar->maximum(); ++i) {
            QElapsedTimer t;
            t.start();
            bar->setValue(bar->value() + step + round / 2);
            viewport->repaint();
            steps[key].push_back(double(t.nsecsElapsed()) / 1e6);
            Pump(20);
        }
        int slow = 0;
        for (double ms : app.PaintMs) {
            paints[key].push_back(ms);
            slow += ms > kFrameMs ? 1 : 0;
        }
        slowPaints[key].push_back(slow);
        app.ReadsInPaint = nullptr;
        // How long the page the list stopped on takes to show its values.
        QElapsedTimer fill;
        fill.start();
        const bool all = WaitUntil(
            [&] {
                for (const QModelIndex& index : window->GetVisibleItems(SYM_COL_VALUE))
                    if (index.sibling(index.row(), 0).data(ROLE_UPDATE_STATE).toInt() != 1)
                        return false;
                return true;
            },
            30000);
        filled[key].push_back(all ? double(fill.elapsed()) : 30000.0);
    }
    for (const int key : {0, kReadDelayMs, -1}) {
        const std::string at = key < 0 ? "_read50ms_reads_in_paint" : "_read" + std::to_string(key) + "ms";
        bench::ReportSpread("globals_scroll_paint" + at, paints[key], "ms");
        bench::Report(("globals_scroll_paint_longest" + at).c_str(), bench::SpreadOf(paints[key]).max, "ms");
        bench::ReportSpread("globals_scroll_paints_over_16ms_per_round" + at, slowPaints[key], "paints");
        bench::ReportSpread("globals_scroll_step_to_painted" + at, steps[key], "ms");
        bench::ReportSpread("globals_last_page_values_after" + at, filled[key], "ms");
    }

    halts.UnregisterDeviceListener();
    delete window;
    device->DisconnectAsync();
    WaitUntil([device] { return !device->IsConnected(); }, 10000);
    device->StopThread();
    return 0;
}
