// Code profile: 10^7 instruction addresses of the demo program, recorded from QEMU's execution log (-icount
// shift=0,sleep=off -singlestep -d exec,nochain), aggregated as the trace path does (20 reads of 500,000,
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

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr size_t kAddrs = 10000000;
constexpr size_t kRead = 500000;
const std::string kDemo = TAVRIN_BINARY_DIR "/firmware/demo.elf";
const std::string kTrace = TAVRIN_BINARY_DIR "/bench_profile_trace.bin";

// The first kAddrs executed addresses of the demo from reset, recorded once and kept beside the build.
std::vector<uint32_t> LoadTrace()
{
    std::vector<uint32_t> addrs;
    std::ifstream cached(kTrace, std::ios::binary);
    if (cached) {
        addrs.resize(kAddrs);
        cached.read(reinterpret_cast<char*>(addrs.data()), std::streamsize(kAddrs * 4));
        if (size_t(cached.gcount()) == kAddrs * 4)
            return addrs;
        addrs.clear();
    }
    const std::string log = TAVRIN_BINARY_DIR "/bench_profile_exec.log";
    // Runs long enough for 10^7 instructions (a second of virtual time at one instruction per ns).
    const std::string cmd = "timeout 120 qemu-system-arm -machine mps2-an385 -display none -monitor none -nodefaults "
                            "-nic none -serial null -icount shift=0,sleep=off -singlestep -d exec,nochain -D " +
                            log + " -kernel " + kDemo + " & QPID=$!; while [ $(wc -l < " + log +
                            " 2>/dev/null || echo 0) -lt 10100000 ]; do sleep 1; done; kill $QPID";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "recording the trace did not finish cleanly\n");
    std::ifstream in(log);
    for (std::string line; addrs.size() < kAddrs && std::getline(in, line);) {
        if (line.rfind("Trace ", 0) != 0)
            continue;
        const size_t a = line.find('[');
        const size_t b = a == std::string::npos ? a : line.find('/', a);
        if (b != std::string::npos)
            addrs.push_back(uint32_t(std::strtoul(line.c_str() + b + 1, nullptr, 16)));
    }
    std::remove(log.c_str());
    if (addrs.size() == kAddrs) {
        std::ofstream out(kTrace, std::ios::binary);
        out.write(reinterpret_cast<const char*>(addrs.data()), std::streamsize(kAddrs * 4));
    }
    return addrs;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<uint32_t> addrs = LoadTrace();
    if (addrs.size() != kAddrs) {
        std::fprintf(stderr, "no trace of %zu addresses (%zu)\n", kAddrs, addrs.size());
        return 1;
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
    const std::string script = TAVRIN_BINARY_DIR "/bench_profile_count.py";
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
        const bench::ProcessResult r = bench::RunProcess({"python3", script, kTrace}, bench::Limits(), true);
        reference.push_back(std::atof(r.out.c_str()));
    }
    bench::ReportSpread("profile_aggregate_1e7_reference_python_counter", reference, "s");
    std::printf("profile_total_fetches %llu\n", static_cast<unsigned long long>(CPStats::TotalFetchCount));
    delete window;
    return 0;
}
