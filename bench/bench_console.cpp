// The console's channel and the terminal's output: 10^5 posts from 4 threads at once against the ring of
// 1000 (stored, dropped, post time) while the GUI thread drains it, the time to drain a full ring, and
// terminal appends of 80-character lines up to the default data limit.
#include "bench.h"

#include "gui/console/consolewindow.h"
#include "gui/console/terminalwindow.h"

#include "foundation/hostif.h"
#include "foundation/sysvars.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    HOST_SetGuiThread();
    auto* console = new CConsoleWindow();

    // 4 producers, 25,000 posts each, while the GUI thread drains as its timer would.
    constexpr int THREADS = 4, PER_THREAD = 25000;
    std::atomic<int> running{THREADS};
    const auto t0 = Clock::now();
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t)
        producers.emplace_back([&running, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                CConsoleWindow::Post(QStringLiteral("thread %1 message %2").arg(t).arg(i), Qt::black, false);
            --running;
        });
    int drained = 0;
    while (running.load() > 0) {
        const int before = int(console->GetLines().size());
        console->OnUpdateTimerTimeout();
        drained += int(console->GetLines().size()) - before;
    }
    const double postMs = Ms(t0);
    for (auto& p : producers)
        p.join();
    for (int n = -1; n != 0;) {
        const int before = int(console->GetLines().size());
        console->OnUpdateTimerTimeout();
        n = int(console->GetLines().size()) - before;
        drained += n;
    }
    bench::Report("console.posts_4_threads.total", THREADS * PER_THREAD, "posts");
    bench::Report("console.posts_4_threads.stored", drained, "posts");
    bench::Report("console.posts_4_threads.dropped", THREADS * PER_THREAD - drained, "posts");
    bench::Report("console.posts_4_threads.wall", postMs, "ms");

    // A full ring drained tick by tick (100 records each).
    console->Clear();
    for (int i = 0; i < CONSOLE_RING_SIZE; ++i)
        CConsoleWindow::Post(QStringLiteral("line %1 of a full ring").arg(i), Qt::black, false);
    const auto t1 = Clock::now();
    int ticks = 0;
    while (CConsoleWindow::GetPendingCount() > 0) {
        console->OnUpdateTimerTimeout();
        ++ticks;
    }
    bench::Report("console.drain_full_ring", Ms(t1), "ms");
    bench::Report("console.drain_full_ring.ticks", ticks, "ticks");
    delete console;

    // Terminal: 80-character lines until the default limit (10,000 KB counted at two bytes a character).
    SysVars::StoreValue(SysVars::GetRow(PREF_TERMINAL_DATA_LIMIT), 10000, false);
    auto* terminal = new CTerminalWindow();
    const QString line = QString(79, QLatin1Char('x')) + QLatin1Char('\n');
    const auto t2 = Clock::now();
    int lines = 0;
    const U64 limit = SysVars::GetValueByIndex(PREF_TERMINAL_DATA_LIMIT) * 1000;
    while (terminal->GetDataCount() <= limit) {
        terminal->AddText(line);
        ++lines;
    }
    bench::Report("terminal.append_to_limit", Ms(t2), "ms");
    bench::Report("terminal.append_to_limit.lines", lines, "lines");
    delete terminal;
    return 0;
}
