// The graph widget at the sizes a capture reaches: 10^7 samples appended to a curve (time and the memory
// they take), the canvas painted at 1600 x 1000 in "Fit Width", and painted at 1 ms/Div over a store of
// 10^5 and of 10^7 samples. At 1 ms/Div both paints draw the same visible samples: equal work, so the two
// figures differ only by what the larger store costs a paint that should read only what is in view.
// Offscreen, Fusion, DejaVu fonts as in the tests; each figure is min/median/max over several runs.
#include "bench.h"

#include "gui/graphs/graphwidget.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A power-like signal: 10 us apart, a value that changes at nearly every sample.
double Value(U64 i) { return double((i * 7919) % 1000) + double(i % 3); }

// A widget with n samples in one curve, laid out at 1600 x 1000.
std::unique_ptr<CGraphWidget> MakeWidget(U64 n)
{
    auto w = std::make_unique<CGraphWidget>();
    w->resize(1600, 1000 + 40);
    w->show();
    QApplication::processEvents();
    w->AddGraph(QStringLiteral("Channel 0 [mA]"), 135, QStringLiteral("mA"));
    GRAPH_DATA& d = w->GetGraph(0).data;
    for (U64 i = 0; i < n; ++i)
        d.AddSample(i * 10, Value(i));
    return w;
}

std::vector<double> PaintRuns(CGraphWidget& w, int runs)
{
    QImage image(w.Canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        QPainter painter(&image);
        const auto t0 = Clock::now();
        w.Paint(painter);
        ms.push_back(Ms(t0));
    }
    return ms;
}

void Append()
{
    constexpr U64 n = 10000000;
    std::vector<double> ms, mib;
    for (int r = 0; r < 3; ++r) {
        GRAPH_DATA d;
        const long before = ResidentKiB();
        const auto t0 = Clock::now();
        for (U64 i = 0; i < n; ++i)
            d.AddSample(i * 10, Value(i));
        ms.push_back(Ms(t0));
        mib.push_back(double(ResidentKiB() - before) / 1024);
        bench::DoNotOptimize(d.Count());
    }
    bench::ReportSpread("graph.append_1e7_samples", ms, "ms");
    bench::ReportSpread("graph.append_1e7_samples_memory", mib, "MiB");
}

void Paints()
{
    {
        auto w = MakeWidget(10000000);
        w->SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
        bench::ReportSpread("graph.paint_fit_width_1e7_1600x1000", PaintRuns(*w, 9), "ms");
    }
    // 1 ms/Div with the view at the same times in both stores: the newest 10^5 samples of the large one
    // are where the small one's are.
    for (U64 n : {U64(100000), U64(10000000)}) {
        auto w = MakeWidget(n);
        w->SetTimeScale(6);
        w->ScrollTo(double(n - 1) * 10 - 100000);
        char name[80];
        std::snprintf(name, sizeof name, "graph.paint_1ms_div_%s_stored", n == 100000 ? "1e5" : "1e7");
        bench::ReportSpread(name, PaintRuns(*w, 15), "ms");
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    Append();
    Paints();
    return 0;
}
