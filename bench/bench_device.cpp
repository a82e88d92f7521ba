// Device layer figures: job round trips (queue to listener) through the fake probe library; against QEMU the
// time from a halt request to the listener's halt report, and the download throughput of the demo program and
// of a 1 MiB image through write jobs and the end of the download, with gdb-multiarch's "load" of the same
// files into the same kind of QEMU as the reference; and source steps (step over) per second through the demo's
// loop, with gdb-multiarch's "next" loop on the same program as the reference. Each part runs in its own
// process because the device object loads one probe library per process.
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
constexpr size_t kImageSize = 1u << 20;

std::vector<uint8_t> MakeImage()
{
    std::vector<uint8_t> data(kImageSize);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

std::string TempPath(const char* name) { return "/tmp/tavrin_bench_device_" + std::to_string(::getpid()) + "_" + name; }

// The image as an ELF file with one loadable section at kImageAddr, for gdb's "load".
std::string WriteImageElf(const std::vector<uint8_t>& data)
{
    const std::string bin = TempPath("image.bin"), elf = TempPath("image.elf");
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

// gdb-multiarch loads the file into a fresh QEMU (stopped, nothing loaded); the transfer rate gdb reports for
// its "load" in KiB/s, best of three; -1 when it cannot be measured.
double GdbLoadKiBs(const std::string& file)
{
    double best = -1;
    for (int round = 0; round < 3; ++round) {
        const int port = FreePort();
        if (port <= 0)
            return -1;
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const std::string tcp = "tcp:" + address;
        pid_t qemu = ::fork();
        if (qemu == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none",
                     "-monitor", "none", "-nodefaults", "-gdb", tcp.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (qemu < 0)
            return -1;
        ::usleep(400000); // QEMU listening
        const std::string cmd = "gdb-multiarch -nx -q -batch -ex 'set confirm off' -ex 'target remote " + address +
                                "' -ex load " + file + " 2>&1";
        double rate = -1;
        if (FILE* out = ::popen(cmd.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, out)) {
                double v = 0;
                char unit[16] = "";
                if (std::sscanf(line, "Transfer rate: %lf %15s", &v, unit) == 2)
                    rate = !std::strncmp(unit, "KB", 2) ? v : !std::strncmp(unit, "MB", 2) ? v * 1024 : v / 1024;
            }
            ::pclose(out);
        }
        ::kill(qemu, SIGKILL);
        ::waitpid(qemu, nullptr, 0);
        best = std::max(best, rate);
    }
    return best;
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
    // Download: write jobs per block, then the end of the download; best of three.
    auto download = [&](const std::vector<Segment>& blocks, const char* name) -> double {
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            const long before = counter.downloads;
            QElapsedTimer t;
            t.start();
            for (auto& b : blocks)
                dev->WriteMemAsync(b.addr, static_cast<U32>(b.data.size()), b.data.data(), 0x10000, -1, 0, nullptr);
            dev->EndDownloadAsync(name, DM_PROGRAM_FILE);
            if (!Spin([&] { return counter.downloads == before + 1 || counter.downloadFailures > 0; }, 120000) ||
                counter.downloadFailures > 0)
                return -1;
            best = std::min(best, double(t.nsecsElapsed()) / 1e9);
        }
        return best;
    };
    const std::vector<Segment> image = {{kImageAddr, MakeImage()}};
    const double demoSeconds = download(segs, "demo.elf");
    const double imageSeconds = download(image, "image.bin");
    if (demoSeconds <= 0 || imageSeconds <= 0) {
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

    size_t demoBytes = 0;
    for (auto& seg : segs)
        demoBytes += seg.data.size();
    const double demoKiBs = double(demoBytes) / 1024.0 / demoSeconds;
    const double imageKiBs = double(image[0].data.size()) / 1024.0 / imageSeconds;
    bench::Report("device_download_demo_throughput", demoKiBs, "KiB/s");
    bench::Report("device_download_1MiB_throughput", imageKiBs, "KiB/s");

    // The reference: gdb-multiarch loads the same files into its own QEMU of the same machine.
    const std::string imageElf = WriteImageElf(image[0].data);
    const double gdbDemo = GdbLoadKiBs(elfPath), gdbImage = imageElf.empty() ? -1 : GdbLoadKiBs(imageElf);
    if (!imageElf.empty())
        ::unlink(imageElf.c_str());
    if (gdbDemo > 0) {
        bench::Report("gdb_load_demo_throughput", gdbDemo, "KiB/s");
        bench::Report("device_download_demo_vs_gdb", demoKiBs / gdbDemo, "ratio");
    }
    if (gdbImage > 0) {
        bench::Report("gdb_load_1MiB_throughput", gdbImage, "KiB/s");
        bench::Report("device_download_1MiB_vs_gdb", imageKiBs / gdbImage, "ratio");
    }
    if (gdbDemo <= 0 || gdbImage <= 0)
        std::fprintf(stderr, "gdb-multiarch reference not measured\n");
    return 0;
}

// gdb-multiarch's "next", count times from `break demo_step` in a QEMU of the same machine with the program
// given by -kernel: steps per second, timed inside gdb; -1 when it cannot be measured.
double GdbNextsPerSecond(const std::string& elf, int count)
{
    const int port = FreePort();
    if (port <= 0)
        return -1;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string tcp = "tcp:" + address;
    pid_t qemu = ::fork();
    if (qemu == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none", "-monitor",
                 "none", "-nodefaults", "-nic", "none", "-serial", "null", "-gdb", tcp.c_str(), "-kernel", elf.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (qemu < 0)
        return -1;
    ::usleep(400000); // QEMU listening
    const std::string script = TempPath("next.gdb");
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\ntarget remote " << address << "\nbreak demo_step\ncontinue\ndelete\n"
          << "python\nimport time\nt = time.monotonic()\nfor i in range(" << count << "):\n"
          << "    gdb.execute('next', to_string=True)\nprint('NEXTS %f' % (time.monotonic() - t))\nend\nkill\n";
    }
    double rate = -1;
    if (FILE* out = ::popen(("gdb-multiarch -nx -q -batch -x " + script + " " + elf + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            double seconds = 0;
            if (std::sscanf(line, "NEXTS %lf", &seconds) == 1 && seconds > 0)
                rate = count / seconds;
        }
        ::pclose(out);
    }
    ::unlink(script.c_str());
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    return rate;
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

    const int steps = 200;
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
    const double ours = steps / (double(t.nsecsElapsed()) / 1e9);
    bench::Report("device_source_steps_over", ours, "steps/s");
    dev->DisconnectAsync();
    Spin([&] { return !dev->IsConnected(); });
    ELFAPI_Deinit();
    Core::Deinit();
    counter.UnregisterDeviceListener();
    dev->StopThread();

    const double gdb = GdbNextsPerSecond(elfPath, steps);
    if (gdb > 0) {
        bench::Report("gdb_next_steps", gdb, "steps/s");
        bench::Report("device_source_steps_vs_gdb", ours / gdb, "ratio");
    } else {
        std::fprintf(stderr, "gdb-multiarch reference not measured\n");
    }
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
