// The memory window of the main window on the demo program in QEMU: scrolling through target RAM line by line
// (64 KiB) and page by page (1 MiB), each step shown once its bytes arrived, and the refresh reads per second
// while the program runs, against gdb-multiarch reading the same ranges with x in a QEMU of the same machine
// in the same run.
#include "bench.h"
#include "bench_session.h"
#include "free_port.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "gui/memory/memorywindow.h"
#include "script/actionregistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <signal.h>

namespace {

enum
{
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    RUNS = 5,
};

constexpr U32 kBase = 0x20000000; // the board's RAM holds several MiB
constexpr U32 kSpan = 0x100000;
// Line steps wait for each line's read: over the first 64 KiB of the span, so that five runs take minutes.
constexpr U32 kLineSpan = 0x10000;

using benchsession::Spin;

struct GDB_FIGURES
{
    std::vector<double> LineMs, PageMs, RefreshPerSecond;
};

// gdb-multiarch in its own QEMU halted at main: x of every line and every page of the same 1 MiB, and x of
// one view's bytes as often as it can while the program runs (non-stop reads are not possible over QEMU's
// stub, so each read interrupts and continues, as a debugger's periodic refresh does there).
GDB_FIGURES GdbFigures(const std::string& elf, U32 bpl, U32 page)
{
    GDB_FIGURES f;
    // Another process may take the free port before QEMU binds it: QEMU then exits and we try another.
    int port = 0;
    pid_t qemu = -1;
    for (int attempt = 0; attempt < 5 && qemu < 0; ++attempt) {
        port = probetest::FreePort();
        const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
        qemu = ::fork();
        if (qemu == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none",
                     "-monitor", "none", "-nodefaults", "-nic", "none", "-serial", "null", "-gdb", tcp.c_str(),
                     "-kernel", elf.c_str(), nullptr);
            ::_exit(127);
        }
        if (!probetest::WaitUntilListening(qemu, port)) {
            ::kill(qemu, SIGKILL);
            ::waitpid(qemu, nullptr, 0);
            qemu = -1;
        }
    }
    if (qemu < 0) {
        std::fprintf(stderr, "gdb's QEMU did not start\n");
        return f;
    }
    const std::string script = "/tmp/tavrin_bench_memory_" + std::to_string(::getpid()) + ".gdb";
    {
        std::ofstream s(script);
        s << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
          << "break main\ncontinue\ndelete\npython\nimport time\n"
          << "base = " << kBase << "\nspan = " << kSpan << "\nlinespan = " << kLineSpan << "\nbpl = " << bpl
          << "\npage = " << page << "\n"
          << "for r in range(" << RUNS << "):\n"
          << "    gdb.execute('flushregs', to_string=True)\n"
          << "    t = time.monotonic()\n"
          << "    for a in range(base, base + linespan, bpl):\n"
          << "        gdb.execute('x/%dxb %d' % (bpl, a), to_string=True)\n"
          << "    print('LINEMS %f' % ((time.monotonic() - t) * 1000.0 / (linespan // bpl)))\n"
          << "    t = time.monotonic()\n"
          << "    for a in range(base, base + span, page):\n"
          << "        gdb.execute('x/%dxb %d' % (page, a), to_string=True)\n"
          << "    print('PAGEMS %f' % ((time.monotonic() - t) * 1000.0 / (span // page)))\n"
          // Batch Python cannot wait for an asynchronous stop: the program runs to a breakpoint in its main
          // loop instead, and each stop reads the view's bytes before it continues.
          << "gdb.execute('break demo_step', to_string=True)\n"
          << "for r in range(" << RUNS << "):\n"
          << "    try:\n"
          << "        n = 0\n        t = time.monotonic()\n"
          << "        while time.monotonic() - t < 2.0:\n"
          << "            gdb.execute('continue', to_string=True)\n"
          << "            gdb.execute('x/%dxb %d' % (page, base), to_string=True)\n"
          << "            n += 1\n"
          << "        print('REFRESH %f' % (n / (time.monotonic() - t)))\n"
          << "    except gdb.error as e:\n"
          << "        print('REFRESHERROR %s' % e)\n"
          << "end\nkill\n";
    }
    if (FILE* out = ::popen(
            ("gdb-multiarch -nx -q -batch -ex 'set non-stop off' -x " + script + " " + elf + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            double v = 0;
            if (std::sscanf(line, "LINEMS %lf", &v) == 1)
                f.LineMs.push_back(v);
            else if (std::sscanf(line, "PAGEMS %lf", &v) == 1)
                f.PageMs.push_back(v);
            else if (std::sscanf(line, "REFRESH %lf", &v) == 1)
                f.RefreshPerSecond.push_back(v);
            else if (std::strncmp(line, "REFRESHERROR", 12) == 0)
                std::fputs(line, stderr);
        }
        ::pclose(out);
    }
    ::unlink(script.c_str());
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    return f;
}

void ReportRatio(const char* name, const std::vector<double>& ours, const std::vector<double>& gdb)
{
    if (!ours.empty() && !gdb.empty())
        bench::Report(name, bench::SpreadOf(ours).median / bench::SpreadOf(gdb).median, "x");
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
    const U32 bpl = window->GetBytesPerLine();
    const U32 page = window->GetVisibleByteCount();
    bench::Report("memory_window_bytes_per_line", bpl, "bytes");
    bench::Report("memory_window_bytes_per_page", page, "bytes");

    std::vector<double> lineMs, pageMs, refresh;
    for (int run = 0; run < RUNS; ++run) {
        DATACACHE_InvalidateAll();
        window->_GoToAddress(kBase, false, false);
        Spin([&] { return !window->IsReadPending(); }, 10000);
        QElapsedTimer t;
        t.start();
        const U32 lines = kLineSpan / bpl;
        for (U32 i = 0; i < lines; ++i) {
            window->_ScrollLines(1);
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
    }
    // Refresh while running: the fastest interval the window offers, reads counted as they complete.
    window->_GoToAddress(kBase, false, false);
    window->_SetRefreshInterval(10);
    ACTION_Perform(ID_DEBUG_CONTINUE);
    Spin([&] { return !device->IsHalted(); }, 10000);
    for (int run = 0; run < RUNS; ++run) {
        int reads = 0;
        bool pending = window->IsReadPending();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const bool now = window->IsReadPending();
            if (pending && !now)
                ++reads;
            pending = now;
        }
        refresh.push_back(reads * 1000.0 / double(t.elapsed()));
    }
    window->_SetRefreshInterval(0);
    ACTION_Perform(ID_DEBUG_HALT);
    Spin([&] { return device->IsHalted(); }, 10000);
    ACTION_Perform(ID_DEBUG_STOP);
    Spin([&] { return !device->IsConnected(); }, 30000);

    bench::ReportSpread("memory_window_scroll_64KiB_per_line", lineMs, "ms");
    bench::ReportSpread("memory_window_scroll_1MiB_per_page", pageMs, "ms");
    bench::ReportSpread("memory_window_refresh_reads_while_running", refresh, "1/s");
    const GDB_FIGURES gdb = GdbFigures(elf, bpl, page);
    bench::ReportSpread("gdb_x_64KiB_per_line", gdb.LineMs, "ms");
    bench::ReportSpread("gdb_x_1MiB_per_page", gdb.PageMs, "ms");
    bench::ReportSpread("gdb_stop_x_continue_per_second", gdb.RefreshPerSecond, "1/s");
    ReportRatio("memory_window_line_ratio_to_gdb", lineMs, gdb.LineMs);
    ReportRatio("memory_window_page_ratio_to_gdb", pageMs, gdb.PageMs);
    ReportRatio("memory_window_refresh_ratio_to_gdb", refresh, gdb.RefreshPerSecond);
    delete main;
    device->StopThread();
    return 0;
}
