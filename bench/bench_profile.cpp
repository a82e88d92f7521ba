// Code profile: 10^7 instruction addresses of the demo program, recorded from QEMU's execution log (-icount
// shift=0,sleep=off -singlestep -d exec,nochain) read through a pipe within a bound of time (the addresses and
// the reference's files go to a temporary folder), aggregated as the trace path does (20 reads of 500,000,
// with the cached ranges of an open window to invalidate), then the window refreshed with every function
// expanded. Goals: aggregation under 0.5 s, a refresh under 50 ms. Reference: the session test's way of
// counting (a table of counts per address, in Python) on the same addresses, its counting timed inside the
// script as ours is inside this process.
#include "bench.h"

#include "device/coreplugin.h"
#include "device/disasm.h"
#include "device/plugincore.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpstats.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kAddrs = 10000000;
constexpr size_t kRead = 500000;
constexpr int kRecordSeconds = 300; // the bound on recording, on a loaded machine too
const std::string kDemo = TAVRIN_BINARY_DIR "/firmware/demo.elf";

// The first kAddrs executed addresses of the demo from reset, read from QEMU's execution log through a pipe in
// dir as QEMU writes it (nothing of it on disk); QEMU is ended once they are read, when it ends by itself, or when
// the bound has passed. Fewer addresses then.
std::vector<uint32_t> RecordTrace(const std::string& dir)
{
    std::vector<uint32_t> addrs;
    const std::string fifo = dir + "/exec.log";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return addrs;
    // Opened for reading and writing: it never blocks, and a writer that leaves gives no end of file (QEMU's end
    // is seen by waiting for it).
    const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return addrs;
    const pid_t qemu = ::fork();
    if (qemu == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-display", "none", "-monitor", "none",
                 "-nodefaults", "-nic", "none", "-serial", "null", "-icount", "shift=0,sleep=off", "-singlestep", "-d",
                 "exec,nochain", "-D", fifo.c_str(), "-kernel", kDemo.c_str(), nullptr);
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRecordSeconds);
    std::string pending;
    std::vector<char> buffer(1 << 20);
    bool running = qemu > 0;
    while (running && addrs.size() < kAddrs && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            running = ::waitpid(qemu, nullptr, WNOHANG) == 0;
            continue;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        pending.append(buffer.data(), size_t(n));
        size_t from = 0;
        for (size_t nl = pending.find('\n'); nl != std::string::npos && addrs.size() < kAddrs;
             nl = pending.find('\n', from)) {
            // "Trace 0: 0x... [00000000/000001c4/...] name": the address after the first slash.
            if (pending.compare(from, 6, "Trace ") == 0) {
                const size_t a = pending.find('[', from);
                const size_t b = a < nl ? pending.find('/', a) : std::string::npos;
                if (b < nl)
                    addrs.push_back(uint32_t(std::strtoul(pending.c_str() + b + 1, nullptr, 16)));
            }
            from = nl + 1;
        }
        pending.erase(0, from);
    }
    if (qemu > 0) {
        ::kill(qemu, SIGKILL);
        ::waitpid(qemu, nullptr, 0);
    }
    ::close(fd);
    return addrs;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string tmp = dir.path().toStdString();
    const std::vector<uint32_t> addrs = RecordTrace(tmp);
    if (addrs.size() != kAddrs) {
        std::fprintf(stderr, "no trace of %zu addresses within %d s (%zu)\n", kAddrs, kRecordSeconds, addrs.size());
        return 1;
    }
    const std::string trace = tmp + "/trace.bin";
    {
        std::ofstream out(trace, std::ios::binary);
        out.write(reinterpret_cast<const char*>(addrs.data()), std::streamsize(kAddrs * 4));
    }
    DeviceCore_Install(nullptr);
    CORE_SetAskForPlugin(false);
    if (CORE_InitForCore(0x030000FF) < 0 || ELFAPI_Init(QString::fromStdString(kDemo)) != 0) {
        std::fprintf(stderr, "cannot open the demo with the ARM plugin\n");
        return 1;
    }
    CPStats::Init();
    auto* window = CWindow::Create<CCodeProfileWindow>(nullptr);
    CCodeProfileWindow::SetWantedQuery([] { return true; });
    window->resize(1000, 800);
    window->show();
    window->Init();
    CCodeProfileDataModel* model = window->GetDataModel();
    // Every function expanded: completed, so the refresh walks every line and instruction.
    for (int r = 0; r < model->rowCount(); ++r)
        model->CompleteItem(model->index(r, 0), true);
    window->ExpandAll();

    std::vector<double> aggregation, refresh;
    for (int run = 0; run < 5; ++run) {
        CPStats::Reset();
        model->UpdateMetrics(model->GetRootItem()); // registers the window's ranges again
        QElapsedTimer t;
        t.start();
        for (size_t i = 0; i < kAddrs; i += kRead)
            CPStats::AddTraceAddrs(uint32_t(kRead), addrs.data() + i);
        aggregation.push_back(double(t.nsecsElapsed()) / 1e9);
        // A total of its own per run, so that every refresh has new counters to take in.
        for (int k = 0; k <= run; ++k)
            CPStats::AddTraceAddrs(1, addrs.data());
        t.restart();
        window->OnUpdateTimerTimeout();
        QCoreApplication::processEvents();
        refresh.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    bench::ReportSpread("profile_aggregate_1e7", aggregation, "s");
    bench::ReportSpread("profile_refresh_all_expanded", refresh, "s");

    // The reference: the same addresses counted per address by the session test's way, in Python.
    const std::string script = tmp + "/count.py";
    {
        std::ofstream f(script);
        f << "import array, collections, sys, time\n"
             "a = array.array('I')\n"
             "with open(sys.argv[1], 'rb') as f:\n"
             "    a.fromfile(f, "
          << kAddrs
          << ")\n"
             "t = time.perf_counter()\n"
             "counts = collections.Counter(a)\n"
             "print(time.perf_counter() - t, len(counts))\n";
    }
    std::vector<double> reference;
    for (int run = 0; run < 5; ++run) {
        const bench::ProcessResult r = bench::RunProcess({"python3", script, trace}, bench::Limits(), true);
        reference.push_back(std::atof(r.out.c_str()));
    }
    bench::ReportSpread("profile_aggregate_1e7_reference_python_counter", reference, "s");
    std::printf("profile_total_fetches %llu\n", static_cast<unsigned long long>(CPStats::TotalFetchCount));
    delete window;
    return 0;
}
