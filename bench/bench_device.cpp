// Device layer figures: job round trips (queue to listener) through the fake probe library; against QEMU the
// time from a halt request to the listener's halt report; downloads of 1 MiB and 3 MiB images (write jobs and
// the end of the download) against gdb-multiarch's "load" of the same bytes into the same kind of QEMU, timed
// inside gdb around the command, its byte count read from its own "load size" report; and source steps (step
// over) through the demo's loop against gdb-multiarch's "next" on the same program. The download and step
// figures are paired: each round runs ours, then gdb's, and a ratio is taken within a round; min, median
// and max of the rounds are given. Each part runs in its own process because the device object loads one
// probe library per process.
#include "bench.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "device/plugincore.h"
#include "foundation/hostif.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class CCounter : public CDeviceEventListener
{
public:
    long done = 0, halts = 0, resumes = 0, resets = 0, connects = 0, downloads = 0, downloadFailures = 0;
    void OnDeviceEndDownloadDone(const char*, DOWNLOAD_MODES) override { ++downloads; }
    void OnDeviceEndDownloadFailed(const char*, DOWNLOAD_MODES, int) override { ++downloadFailures; }
    void OnDeviceResetTargetExecStateDone() override { ++done; }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++halts; }
    void OnDeviceResumeDone(RESUME_MODES) override { ++resumes; }
    void OnDeviceResetDone(U32, RESET_MODES) override { ++resets; }
    void OnDeviceConnectDone(CONNECT_MODES) override { ++connects; }
    long stepsDone = 0;
    void OnDeviceStepOverDone(U32) override { ++stepsDone; }
};

// Runs the GUI event loop (the pump's 1 ms timer included) until cond holds.
template <class F>
bool Spin(F cond, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

int BenchFake(const char* libPath)
{
    CDevice::SetLibraryPath(QString::fromLocal8Bit(libPath));
    CDevice* dev = CDevice::Instance();
    CCounter counter;
    counter.RegisterDeviceListener();

    // One job at a time: queue, run on the device thread, post, pump on its timer, deliver.
    const long n = 2000;
    QElapsedTimer t;
    t.start();
    for (long i = 0; i < n; ++i) {
        dev->ResetTargetExecStateAsync();
        if (!Spin([&] { return counter.done == i + 1; }))
            return 1;
    }
    bench::Report("device_job_round_trip_sequential", double(n) / (double(t.nsecsElapsed()) / 1e9), "jobs/s");

    // Many jobs in flight: limited by the pump's 10 events per 1 ms tick.
    counter.done = 0;
    const long m = 20000;
    t.restart();
    for (long i = 0; i < m; ++i) {
        while (dev->ResetTargetExecStateAsync() != 0)
            QCoreApplication::processEvents();
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    if (!Spin([&] { return counter.done == m; }))
        return 1;
    bench::Report("device_job_round_trip_pipelined", double(m) / (double(t.nsecsElapsed()) / 1e9), "jobs/s");
    counter.UnregisterDeviceListener();
    dev->StopThread();
    return 0;
}

struct Segment
{
    uint32_t addr;
    std::vector<uint8_t> data;
};

// Loadable segments of the demo program (ELF32 little-endian).
std::vector<Segment> LoadSegments(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Segment> segs;
    if (f.size() < 52 || std::memcmp(f.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
        return segs;
    auto u16 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8); };
    auto u32 = [&](size_t o) { return uint32_t(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | uint32_t(f[o + 3]) << 24); };
    uint32_t phoff = u32(28), phnum = u16(44);
    for (uint32_t i = 0; i < phnum; ++i) {
        size_t p = phoff + i * 32;
        if (p + 32 > f.size())
            break;
        uint32_t type = u32(p), offset = u32(p + 4), paddr = u32(p + 12), filesz = u32(p + 16);
        if (type == 1 && filesz > 0 && size_t(offset) + filesz <= f.size())
            segs.push_back({paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
    }
    return segs;
}

constexpr uint32_t kImageAddr = 0x00100000; // inside the simulated board's 4 MiB code memory
constexpr int kRounds = 5;

std::vector<uint8_t> MakeImage(size_t size)
{
    std::vector<uint8_t> data(size);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

std::string TempPath(const char* name) { return "/tmp/tavrin_bench_device_" + std::to_string(::getpid()) + "_" + name; }

// The image as an ELF file with one loadable section at kImageAddr, for gdb's "load".
std::string WriteImageElf(const std::vector<uint8_t>& data, const char* name)
{
    const std::string bin = TempPath("image.bin"), elf = TempPath(name);
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%08x", kImageAddr);
    const std::string cmd =
        "arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm --change-section-address .data=" +
        std::string(addr) + " --set-section-flags .data=alloc,load,contents " + bin + " " + elf + " 2>/dev/null";
    const bool ok = std::system(cmd.c_str()) == 0;
    ::unlink(bin.c_str());
    return ok ? elf : std::string();
}

int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A QEMU of the simulated board waiting for gdb at a free port (stopped; the program given by -kernel, if
// any); its process id, or -1.
pid_t StartQemu(const std::string& kernel, std::string& address)
{
    const int port = FreePort();
    if (port <= 0)
        return -1;
    address = "127.0.0.1:" + std::to_string(port);
    const std::string tcp = "tcp:" + address;
    std::vector<std::string> argv = {
        "qemu-system-arm", "-machine", "mps2-an385", "-S",      "-display", "none", "-monitor", "none",
        "-nodefaults",     "-nic",     "none",       "-serial", "null",     "-gdb", tcp};
    if (!kernel.empty()) {
        argv.push_back("-kernel");
        argv.push_back(kernel);
    }
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t qemu = ::fork();
    if (qemu == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (qemu > 0)
        ::usleep(400000); // QEMU listening
    return qemu;
}

void StopQemu(pid_t qemu)
{
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
}

// Runs gdb-multiarch with a command script against a fresh QEMU; the lines of its output.
std::vector<std::string> RunGdbScript(const std::string& kernel, const std::string& file, const std::string& body)
{
    std::vector<std::string> lines;
    std::string address;
    const pid_t qemu = StartQemu(kernel, address);
    if (qemu < 0)
        return lines;
    const std::string script = TempPath("run.gdb");
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\ntarget remote " << address << "\n" << body;
    }
    if (FILE* out = ::popen(("gdb-multiarch -nx -q -batch -x " + script + " " + file + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out))
            lines.push_back(line);
        ::pclose(out);
    }
    ::unlink(script.c_str());
    StopQemu(qemu);
    return lines;
}

// gdb-multiarch loads the file into a fresh QEMU (stopped, nothing loaded): the seconds of its "load"
// command, timed inside gdb around the command, and the bytes it reports having loaded ("load size").
bool GdbLoad(const std::string& file, double& seconds, double& bytes)
{
    const std::vector<std::string> lines =
        RunGdbScript("", file,
                     "python\nimport time\nt = time.monotonic()\ntext = gdb.execute('load', to_string=True)\n"
                     "print('LOADTIME %.6f' % (time.monotonic() - t))\nprint(text)\nend\n");
    seconds = bytes = -1;
    for (const std::string& line : lines) {
        double v = 0;
        if (std::sscanf(line.c_str(), "LOADTIME %lf", &v) == 1)
            seconds = v;
        const size_t at = line.find("load size ");
        if (at != std::string::npos)
            bytes = std::strtod(line.c_str() + at + 10, nullptr);
    }
    return seconds > 0 && bytes > 0;
}

// The device on the simulated MPS2-AN385 through the probe library at libPath, connected for a download;
// null when the connection did not come up within a minute.
CDevice* ConnectQemu(const char* libPath, CCounter& counter)
{
    CDevice::SetLibraryPath(QString::fromLocal8Bit(libPath));
    CDevice* dev = CDevice::Instance();
    counter.RegisterDeviceListener();
    DEVICE_SETTINGS s;
    std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
    dev->SetSettings(s);
    dev->ConnectAsync(CM_DOWNLOAD_RESET);
    return Spin([&] { return counter.connects == 1; }, 60000) ? dev : nullptr;
}

int BenchQemu(const char* libPath, const std::string& elfPath)
{
    std::vector<Segment> segs = LoadSegments(elfPath);
    if (segs.empty()) {
        std::fprintf(stderr, "no program at %s\n", elfPath.c_str());
        return 1;
    }
    CCounter counter;
    CDevice* dev = ConnectQemu(libPath, counter);
    if (!dev)
        return 1;
    // Download: write jobs per block, then the end of the download.
    auto download = [&](const std::vector<Segment>& blocks, const char* name) -> double {
        const long before = counter.downloads;
        QElapsedTimer t;
        t.start();
        for (auto& b : blocks)
            dev->WriteMemAsync(b.addr, static_cast<U32>(b.data.size()), b.data.data(), 0x10000, -1, 0, nullptr);
        dev->EndDownloadAsync(name, DM_PROGRAM_FILE);
        if (!Spin([&] { return counter.downloads == before + 1 || counter.downloadFailures > 0; }, 120000) ||
            counter.downloadFailures > 0)
            return -1;
        return double(t.nsecsElapsed()) / 1e9;
    };
    // Small images are left out: at a few milliseconds neither side's figure says anything.
    for (const size_t size : {size_t(1) << 20, size_t(3) << 20}) {
        const std::string label = std::to_string(size >> 20) + "MiB";
        const std::vector<Segment> image = {{kImageAddr, MakeImage(size)}};
        const std::string imageElf = WriteImageElf(image[0].data, "image.elf");
        std::vector<double> ours, gdb, ratio;
        for (int round = 0; round < kRounds; ++round) {
            const double seconds = download(image, "image.bin");
            if (seconds <= 0) {
                std::fprintf(stderr, "device download failed\n");
                return 1;
            }
            ours.push_back(double(size) / 1024.0 / seconds);
            double gdbSeconds = 0, gdbBytes = 0;
            if (imageElf.empty() || !GdbLoad(imageElf, gdbSeconds, gdbBytes) || gdbBytes != double(size))
                continue;
            gdb.push_back(gdbBytes / 1024.0 / gdbSeconds);
            ratio.push_back(gdbSeconds / seconds);
        }
        if (!imageElf.empty())
            ::unlink(imageElf.c_str());
        bench::ReportSpread("device_download_" + label + "_throughput", ours, "KiB/s");
        bench::ReportSpread("gdb_load_" + label + "_throughput", gdb, "KiB/s");
        bench::ReportSpread("device_download_" + label + "_speed_vs_gdb", ratio, "ratio");
        if (gdb.size() != ours.size())
            std::fprintf(stderr, "gdb-multiarch reference of %s measured in %zu of %zu rounds\n", label.c_str(),
                         gdb.size(), ours.size());
    }
    // The demo program, for the halts.
    if (download(segs, "demo.elf") <= 0) {
        std::fprintf(stderr, "device download failed\n");
        return 1;
    }
    dev->ResetAsync(RM_RESET_HALT);
    if (!Spin([&] { return counter.resets == 1; }))
        return 1;
    dev->NotifyHalted();
    if (!Spin([&] { return counter.halts == 1; }))
        return 1;

    const int rounds = 20;
    double total = 0, worst = 0;
    for (int i = 0; i < rounds; ++i) {
        const long resumes = counter.resumes, halts = counter.halts;
        dev->ContinueAsync(GO_USER);
        if (!Spin([&] { return counter.resumes == resumes + 1; }))
            return 1;
        QElapsedTimer t;
        t.start();
        dev->HaltAsync();
        if (!Spin([&] { return counter.halts == halts + 1; }))
            return 1;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        total += ms;
        worst = std::max(worst, ms);
    }
    bench::Report("device_halt_to_listener_mean", total / rounds, "ms");
    bench::Report("device_halt_to_listener_max", worst, "ms");
    dev->DisconnectAsync();
    Spin([&] { return !dev->IsConnected(); });
    counter.UnregisterDeviceListener();
    dev->StopThread();

    return 0;
}

// gdb-multiarch's "next", count times from `break demo_step` in a QEMU of the same machine with the program
// given by -kernel: steps per second, timed inside gdb; -1 when it cannot be measured.
double GdbNextsPerSecond(const std::string& elf, int count)
{
    const std::vector<std::string> lines =
        RunGdbScript(elf, elf,
                     "break demo_step\ncontinue\ndelete\npython\nimport time\nt = time.monotonic()\nfor i in range(" +
                         std::to_string(count) + "):\n    gdb.execute('next', to_string=True)\n" +
                         "print('NEXTS %f' % (time.monotonic() - t))\nend\nkill\n");
    for (const std::string& line : lines) {
        double seconds = 0;
        if (std::sscanf(line.c_str(), "NEXTS %lf", &seconds) == 1 && seconds > 0)
            return count / seconds;
    }
    return -1;
}

// The ARM core plugin from the build's plugin folder.
class CPluginEnv : public CCoreHostDeviceEnv
{
public:
    QString GetPluginDir() override { return QString::fromLocal8Bit(TAVRIN_BINARY_DIR) + "/bin/Plugins/"; }
};

// Source steps over the demo's loop body, as the main window starts them (the device thread blocked for
// the call, the completion of a step that goes on through a hidden breakpoint awaited from the listener).
int BenchStep(const char* libPath, const std::string& elfPath)
{
    std::vector<Segment> segs = LoadSegments(elfPath);
    if (segs.empty()) {
        std::fprintf(stderr, "no program at %s\n", elfPath.c_str());
        return 1;
    }
    CCounter counter;
    CDevice* dev = ConnectQemu(libPath, counter);
    if (!dev)
        return 1;
    for (auto& b : segs)
        dev->WriteMemAsync(b.addr, static_cast<U32>(b.data.size()), b.data.data(), 0x10000, -1, 0, nullptr);
    dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE);
    if (!Spin([&] { return counter.downloads == 1; }, 120000))
        return 1;
    dev->ResetAsync(RM_RESET_HALT);
    if (!Spin([&] { return counter.resets == 1; }))
        return 1;
    dev->NotifyHalted();
    if (!Spin([&] { return counter.halts == 1; }))
        return 1;

    CPluginEnv env;
    DeviceCore_Install(&env);
    CORE_SetAskForPlugin(false);
    if (CORE_InitForCore(0x0E0000FF) != 0) {
        std::fprintf(stderr, "the ARM core plugin did not load\n");
        return 1;
    }
    if (ELFAPI_Init(QString::fromStdString(elfPath)) != 0)
        return 1;
    Core::AnalyzeProgram();
    U32 start = 0;
    for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName("demo_step", true, false, false, false, false))
        if (ELFAPI_GetAddrRange(h).NumBytes)
            start = ELFAPI_GetAddrRange(h).Addr;
    if (!start)
        return 1;
    const long halts = counter.halts;
    dev->RunToAsync(start);
    if (!Spin([&] { return counter.halts == halts + 1; }))
        return 1;

    // Rounds of 200 steps each, every one followed by gdb's 200 "next"s.
    const int steps = 200;
    std::vector<double> ours, gdb, ratio;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < steps; ++i) {
            const long done = counter.stepsDone, haltsBefore = counter.halts;
            int r;
            {
                QMutexLocker lock(&dev->Mutex());
                r = dev->StepOver(1);
            }
            if (r < 0)
                return 1;
            if (r == 1 && !Spin([&] { return counter.stepsDone > done || counter.halts > haltsBefore; }))
                return 1;
        }
        ours.push_back(steps / (double(t.nsecsElapsed()) / 1e9));
        const double reference = GdbNextsPerSecond(elfPath, steps);
        if (reference > 0) {
            gdb.push_back(reference);
            ratio.push_back(ours.back() / reference);
        }
    }
    dev->DisconnectAsync();
    Spin([&] { return !dev->IsConnected(); });
    ELFAPI_Deinit();
    Core::Deinit();
    counter.UnregisterDeviceListener();
    dev->StopThread();

    bench::ReportSpread("device_source_steps_over", ours, "steps/s");
    bench::ReportSpread("gdb_next_steps", gdb, "steps/s");
    bench::ReportSpread("device_source_steps_over_speed_vs_gdb_next", ratio, "ratio");
    if (gdb.size() != ours.size())
        std::fprintf(stderr, "gdb-multiarch reference measured in %zu of %zu rounds\n", gdb.size(), ours.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string bin = TAVRIN_BINARY_DIR;
    if (argc < 2) {
        // Each part in its own process.
        int a = std::system((std::string(argv[0]) + " fake").c_str());
        int b = std::system((std::string(argv[0]) + " qemu").c_str());
        int c = std::system((std::string(argv[0]) + " step").c_str());
        return a != 0 || b != 0 || c != 0;
    }
    QCoreApplication app(argc, argv);
    HOST_SetGuiThread();
    CDeviceEventWorker pump;
    if (!std::strcmp(argv[1], "fake")) {
#ifdef FAKE_VANTLE_PATH
        return BenchFake(FAKE_VANTLE_PATH);
#else
        std::fprintf(stderr, "the fake probe library is built with the tests\n");
        return 0;
#endif
    }
    if (!std::strcmp(argv[1], "step"))
        return BenchStep((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
    return BenchQemu((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
}
