// The memory window of the main window on the demo program in QEMU: scrolling through target RAM line by line
// (32 KiB) and page by page (128 KiB), each step shown once its bytes arrived, and the refresh reads per second
// while the program runs, against gdb-multiarch reading the same ranges with x in a QEMU of the same machine.
// gdb runs beside us for the whole benchmark and the two sides alternate round by round; each figure's ratio is
// given per round, with the load average around the runs.
#include "bench.h"
#include "bench_gdb.h"
#include "bench_session.h"
#include "free_port.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "gui/framework/textedit.h"
#include "gui/memory/memorywindow.h"
#include "script/actionregistry.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <sstream>

namespace {

enum
{
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    RUNS = 5,
};

constexpr U32 kBase = 0x20000000; // the board's RAM holds several MiB
// gdb's x of a whole page costs tens of milliseconds: 128 KiB of pages and 32 KiB of lines keep the five rounds
// of both sides within a few minutes.
constexpr U32 kSpan = 0x20000;
constexpr U32 kLineSpan = 0x8000;

using benchsession::Spin;

// gdb-multiarch in its own QEMU halted at main; each round: x of every line and every page of the same 128 KiB, and
// x of one view's bytes as often as it can while the program runs for two seconds (non-stop reads are not possible
// over QEMU's stub, so each read interrupts and continues, as a debugger's periodic refresh does there).
bool StartGdb(bench::CGdbRounds& gdb, const std::string& elf, U32 bpl, U32 page)
{
    std::ostringstream body;
    body << "    base = " << kBase << "\n    span = " << kSpan << "\n    linespan = " << kLineSpan
         << "\n    bpl = " << bpl << "\n    page = " << page << "\n"
         << "    gdb.execute('flushregs', to_string=True)\n"
         << "    t = time.monotonic()\n"
         << "    for a in range(base, base + linespan, bpl):\n"
         << "        gdb.execute('x/%dxb %d' % (bpl, a), to_string=True)\n"
         << "    figure('line_ms', (time.monotonic() - t) * 1000.0 / (linespan // bpl))\n"
         << "    t = time.monotonic()\n"
         << "    for a in range(base, base + span, page):\n"
         << "        gdb.execute('x/%dxb %d' % (page, a), to_string=True)\n"
         << "    figure('page_ms', (time.monotonic() - t) * 1000.0 / (span // page))\n"
         // Batch Python cannot wait for an asynchronous stop: the program runs to a breakpoint in its main loop
         // instead, and each stop reads the view's bytes before it continues.
         << "    gdb.execute('break demo_step', to_string=True)\n"
         << "    try:\n"
         << "        n = 0\n        t = time.monotonic()\n"
         << "        while time.monotonic() - t < 2.0:\n"
         << "            gdb.execute('continue', to_string=True)\n"
         << "            gdb.execute('x/%dxb %d' % (page, base), to_string=True)\n"
         << "            n += 1\n"
         << "        figure('refresh_per_s', n / (time.monotonic() - t))\n"
         << "    finally:\n"
         << "        gdb.execute('delete', to_string=True)\n";
    return gdb.Start(elf, "break main\ncontinue\ndelete\n", body.str(), true);
}

// The window as wide as a user's usual memory view: 16 bytes a line (the layout fits 77 to 142 characters of the
// monospaced font). Docked where the main window puts it when its frame can be widened there, else floating.
bool ShowSixteenBytesALine(CMainWindow* main, CMemoryWindow* window)
{
    QDockWidget* dock = nullptr;
    for (QWidget* w = window->parentWidget(); w && !dock; w = w->parentWidget())
        dock = qobject_cast<QDockWidget*>(w);
    const int wanted = 100 * window->GetCharWidth() - window->textEditor->viewport()->width();
    if (dock) {
        main->resizeDocks({dock}, {dock->width() + wanted}, Qt::Horizontal);
        Spin([&] { return window->GetBytesPerLine() == 16; }, 2000);
        if (window->GetBytesPerLine() != 16) {
            dock->setFloating(true);
            dock->resize(dock->width() + 100 * window->GetCharWidth() - window->textEditor->viewport()->width(), 400);
            Spin([&] { return window->GetBytesPerLine() == 16; }, 2000);
        }
    }
    if (window->GetBytesPerLine() != 16) {
        std::fprintf(stderr, "the memory window shows %u bytes a line, not 16\n", window->GetBytesPerLine());
        return false;
    }
    return true;
}

double Figure(const std::map<std::string, double>& figures, const char* name)
{
    const auto it = figures.find(name);
    return it == figures.end() ? -1 : it->second;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string elf = TAVRIN_BINARY_DIR "/firmware/demo.elf";
    QTemporaryDir config;
    if (!benchsession::PrepareProcess(config))
        return 1;
    QApplication app(argc, argv);
    benchsession::InstallServices(false);
    CMainWindow* main = benchsession::StartDemo(elf, [] { return true; });
    if (!main)
        return 1;
    CDevice* device = CDevice::Instance();
    Spin([] { return false; }, 500);
    auto* window = qobject_cast<CMemoryWindow*>(main->GetMemoryWindows().value(0));
    if (!window) {
        std::fprintf(stderr, "no memory window\n");
        return 1;
    }
    main->ShowWindow(window, true);
    Spin([&] { return window->GetVisibleByteCount() > 0; }, 5000);
    if (!ShowSixteenBytesALine(main, window))
        return 1;
    const U32 bpl = window->GetBytesPerLine();
    const U32 page = window->GetVisibleByteCount();
    bench::Report("memory_window_bytes_per_line", bpl, "bytes");
    bench::Report("memory_window_bytes_per_page", page, "bytes");

    bench::CGdbRounds gdb;
    if (!StartGdb(gdb, elf, bpl, page))
        return 1;
    std::vector<double> lineMs, pageMs, refresh, gdbLineMs, gdbPageMs, gdbRefresh;
    const double loadBefore = bench::LoadAverage();
    for (int run = 0; run < RUNS; ++run) {
        DATACACHE_InvalidateAll();
        window->_GoToAddress(kBase, false, false);
        Spin([&] { return !window->IsReadPending(); }, 10000);
        QElapsedTimer t;
        t.start();
        const U32 lines = kLineSpan / bpl;
        for (U32 i = 0; i < lines; ++i) {
            // Down by one line: the next line above the old view's end is read, as gdb reads the next line.
            window->_ScrollLines(-1);
            if (!Spin([&] { return !window->IsReadPending() && !window->IsScrollPending(); }, 10000)) {
                std::fprintf(stderr, "a line did not arrive\n");
                return 1;
            }
        }
        lineMs.push_back(double(t.nsecsElapsed()) / 1e6 / lines);
        DATACACHE_InvalidateAll();
        t.start();
        for (U32 a = kBase; a < kBase + kSpan; a += page) {
            window->_GoToAddress(a, false, false);
            if (!Spin([&] { return !window->IsReadPending(); }, 10000)) {
                std::fprintf(stderr, "a page did not arrive\n");
                return 1;
            }
        }
        pageMs.push_back(double(t.nsecsElapsed()) / 1e6 / (kSpan / page));
        // Refresh while running: the fastest interval the window offers, reads counted as they complete.
        window->_GoToAddress(kBase, false, false);
        window->_SetRefreshInterval(10);
        ACTION_Perform(ID_DEBUG_CONTINUE);
        Spin([&] { return !device->IsHalted(); }, 10000);
        int reads = 0;
        bool pending = window->IsReadPending();
        t.start();
        while (t.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const bool now = window->IsReadPending();
            if (pending && !now)
                ++reads;
            pending = now;
        }
        refresh.push_back(reads * 1000.0 / double(t.elapsed()));
        window->_SetRefreshInterval(0);
        ACTION_Perform(ID_DEBUG_HALT);
        if (!Spin([&] { return device->IsHalted(); }, 10000)) {
            std::fprintf(stderr, "the demo did not halt\n");
            return 1;
        }
        Spin([&] { return !window->IsReadPending(); }, 10000);
        const std::map<std::string, double> theirs = gdb.Round();
        gdbLineMs.push_back(Figure(theirs, "line_ms"));
        gdbPageMs.push_back(Figure(theirs, "page_ms"));
        gdbRefresh.push_back(Figure(theirs, "refresh_per_s"));
        std::fprintf(stderr, "round %d: line %.3f / %.3f ms, page %.3f / %.3f ms, refresh %.1f / %.1f per s\n", run,
                     lineMs.back(), gdbLineMs.back(), pageMs.back(), gdbPageMs.back(), refresh.back(),
                     gdbRefresh.back());
    }
    const double loadAfter = bench::LoadAverage();
    gdb.Stop();
    ACTION_Perform(ID_DEBUG_STOP);
    Spin([&] { return !device->IsConnected(); }, 30000);

    bench::ReportSpread("memory_window_scroll_32KiB_per_line", lineMs, "ms");
    bench::ReportSpread("memory_window_scroll_128KiB_per_page", pageMs, "ms");
    bench::ReportSpread("memory_window_refresh_reads_while_running", refresh, "1/s");
    bench::ReportSpread("gdb_x_32KiB_per_line", gdbLineMs, "ms");
    bench::ReportSpread("gdb_x_128KiB_per_page", gdbPageMs, "ms");
    bench::ReportSpread("gdb_stop_x_continue_per_second", gdbRefresh, "1/s");
    bench::ReportRatios("memory_window_line_ratio_to_gdb", bench::Ratios(lineMs, gdbLineMs));
    bench::ReportRatios("memory_window_page_ratio_to_gdb", bench::Ratios(pageMs, gdbPageMs));
    bench::ReportRatios("memory_window_refresh_ratio_to_gdb", bench::Ratios(refresh, gdbRefresh));
    bench::Report("memory_load_average_before", loadBefore, "");
    bench::Report("memory_load_average_after", loadAfter, "");
    delete main;
    device->StopThread();
    return 0;
}
