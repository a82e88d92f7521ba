// Device layer figures: job round trips (queue to listener) through the fake probe library; against QEMU the
// time from a halt request to the listener's halt report; downloads of 1 MiB and 3 MiB images (write jobs and
// the end of the download) against gdb-multiarch's "load" of the same bytes into the same kind of QEMU, timed
// inside gdb around the command, its byte count read from its own "load size" report; and source steps (step
// over) through the demo's loop against gdb-multiarch's "next" on the same program. The download and step
// figures are paired: each round runs ours, then gdb's, and a ratio is taken within a round; min, median
// and max of the rounds are given. Instruction trace of the simulated device: instructions per second
// delivered for a trace of 10^7 instructions beside QEMU's own rate with its execution log on and beside
// single instruction steps, and the demo's speed with and without the log; high-speed sampling: samples per
// second of 1 and 8 blocks beside a plain loop of the monitor's "xp" reads. Each part runs in its own process
// because the device object loads one probe library per process.
#include "bench.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "device/plugincore.h"
#include "foundation/hostif.h"
#include "foundation/sysvars.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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
    long writes = 0;
    void OnDeviceWriteMemDone(U32, U32, U8*) override { ++writes; }
    void OnDeviceEndDownloadFailed(const char*, DOWNLOAD_MODES, int) override { ++downloadFailures; }
    void OnDeviceResetTargetExecStateDone() override { ++done; }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++halts; }
    void OnDeviceResumeDone(RESUME_MODES) override { ++resumes; }
    void OnDeviceResetDone(U32, RESET_MODES) override { ++resets; }
    void OnDeviceConnectDone(CONNECT_MODES) override { ++connects; }
    long stepsDone = 0;
    void OnDeviceStepOverDone(U32) override { ++stepsDone; }
    long instSteps = 0;
    void OnDeviceStepInstDone(U32) override { ++instSteps; }
    long traceStarts = 0, traceItems = -1, statsDone = 0, hssStarts = 0, hssFailures = 0, hssBytes = 0, memReads = 0;
    U64 fetched = 0;
    U32 lastWord = 0;
    void OnDeviceStartInstTraceDone() override { ++traceStarts; }
    void OnDeviceReadInstTraceDone(U32, U32 n, U32, U32, void*, void*, U32) override { traceItems = n; }
    void OnDeviceReadInstTraceFailed(U32) override { traceItems = -2; }
    void OnDeviceReadInstStatsDone(U32, void*, U32, U64 total, U64, void*, void*) override
    {
        fetched = total;
        ++statsDone;
    }
    void OnDeviceReadInstStatsFailed(U32, void*) override { ++statsDone; }
    void OnDeviceStartHSSDone(U32, void*, U32, U32) override { ++hssStarts; }
    void OnDeviceStartHSSFailed(U32, void*, U32, U32) override { ++hssFailures; }
    long hssReads = 0;
    U32 hssRecord = 8;
    std::vector<U32> hssStamps; // the samples' time stamps (microseconds since the start)
    void OnDeviceReadHSSDone(U32, U32 n, U8* data) override
    {
        hssBytes += n;
        ++hssReads;
        for (U32 i = 0; i + hssRecord <= n; i += hssRecord) {
            U32 stamp;
            std::memcpy(&stamp, data + i, 4);
            hssStamps.push_back(stamp);
        }
    }
    // The probe library's warnings about the trace (lines it could not use, the reader falling behind).
    long traceWarnings = 0;
    void OnDeviceLogMsg(const char* text, MSG_FLAGS) override
    {
        if (text && std::strncmp(text, "Trace", 5) == 0)
            ++traceWarnings;
    }
    void OnDeviceReadMemDone(U32, U32 n, const char*, U8* data, U8*) override
    {
        if (n == 4)
            std::memcpy(&lastWord, data, 4);
        ++memReads;
    }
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

// Lets the GUI event loop wait ms milliseconds without spinning (a spinning thread would take CPU from
// QEMU and the library's threads while they are measured).
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

// Starts a program (args[0], found on the PATH) with its output discarded; its pid, negative on failure.
pid_t SpawnQuiet(std::vector<std::string> args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A QEMU of the test machine, CPU stopped, for gdb-multiarch at the gdb address tcp; with the program given
// by -kernel when elf is not empty. Its pid (negative when it could not be started).
pid_t StartStoppedQemu(const std::string& tcp, const std::string& elf)
{
    std::vector<std::string> args = {
        "qemu-system-arm", "-machine", "mps2-an385", "-S",      "-display", "none", "-monitor", "none",
        "-nodefaults",     "-nic",     "none",       "-serial", "null",     "-gdb", tcp};
    if (!elf.empty())
        args.insert(args.end(), {"-kernel", elf});
    return SpawnQuiet(args);
}

// gdb-multiarch loads the file into a fresh QEMU (stopped, nothing loaded); the transfer rate gdb reports for
// its "load" in KiB/s, best of three; -1 when it cannot be measured.

// A QEMU of the simulated board waiting for gdb at a free port (stopped; the program given by -kernel, if
// any); its process id, or -1.
pid_t StartQemu(const std::string& kernel, std::string& address)
{
    const int port = FreePort();
    if (port <= 0)
        return -1;
    address = "127.0.0.1:" + std::to_string(port);
    const pid_t qemu = StartStoppedQemu("tcp:" + address, kernel);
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
    // Download: write jobs per block, then the end of the download (its check and restart), asked once the writes
    // were reported, so that writeSeconds tells the two apart (the device thread reports jobs of one pass
    // together); the hand-off between them is a millisecond of hundreds.
    double writeSeconds = 0;
    auto download = [&](const std::vector<Segment>& blocks, const char* name) -> double {
        const long before = counter.downloads, writesBefore = counter.writes;
        QElapsedTimer t;
        t.start();
        for (auto& b : blocks)
            dev->WriteMemAsync(b.addr, static_cast<U32>(b.data.size()), b.data.data(), 0x10000, -1, 0, nullptr);
        if (!Spin([&] { return counter.writes >= writesBefore + long(blocks.size()); }, 120000))
            return -1;
        writeSeconds = double(t.nsecsElapsed()) / 1e9;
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
        std::vector<double> ours, gdb, ratio, writesMs, endMs;
        const double loadBefore = bench::LoadAverage();
        for (int round = 0; round < kRounds; ++round) {
            // gdb first every other round, so that a change of the machine's load falls on both sides alike.
            double gdbSeconds = 0, gdbBytes = 0;
            auto theirs = [&] {
                return !imageElf.empty() && GdbLoad(imageElf, gdbSeconds, gdbBytes) && gdbBytes == double(size);
            };
            const bool gdbFirst = round % 2 == 1 && theirs();
            const double seconds = download(image, "image.bin");
            if (seconds <= 0) {
                std::fprintf(stderr, "device download failed\n");
                return 1;
            }
            ours.push_back(double(size) / 1024.0 / seconds);
            writesMs.push_back(writeSeconds * 1e3);
            endMs.push_back((seconds - writeSeconds) * 1e3);
            if (!(round % 2 == 1 ? gdbFirst : theirs()))
                continue;
            gdb.push_back(gdbBytes / 1024.0 / gdbSeconds);
            ratio.push_back(gdbSeconds / seconds);
        }
        bench::Report(("device_download_" + label + "_load_average_before").c_str(), loadBefore, "");
        bench::Report(("device_download_" + label + "_load_average_after").c_str(), bench::LoadAverage(), "");
        if (!imageElf.empty())
            ::unlink(imageElf.c_str());
        bench::ReportSpread("device_download_" + label + "_throughput", ours, "KiB/s");
        bench::ReportSpread("gdb_load_" + label + "_throughput", gdb, "KiB/s");
        bench::ReportSpread("device_download_" + label + "_writes", writesMs, "ms");
        bench::ReportSpread("device_download_" + label + "_end", endMs, "ms");
        bench::ReportRatios("device_download_" + label + "_speed_vs_gdb", ratio);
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

// gdb-multiarch's step command (next, stepi), count times from `break demo_step` in a QEMU of the same
// machine with the program given by -kernel: steps per second, timed inside gdb; -1 when it cannot be
// measured.
double GdbStepsPerSecond(const std::string& elf, int count, const char* command = "next")
{
    const std::vector<std::string> lines =
        RunGdbScript(elf, elf,
                     "break demo_step\ncontinue\ndelete\npython\nimport time\nt = time.monotonic()\nfor i in range(" +
                         std::to_string(count) + "):\n    gdb.execute('" + command + "', to_string=True)\n" +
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
        const double reference = GdbStepsPerSecond(elfPath, steps);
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

// The demo downloaded into the simulated device and reset, halted; null on any failure.
CDevice* ConnectAndLoadDemo(const char* libPath, const std::string& elfPath, CCounter& counter)
{
    std::vector<Segment> segs = LoadSegments(elfPath);
    CDevice* dev = segs.empty() ? nullptr : ConnectQemu(libPath, counter);
    if (!dev)
        return nullptr;
    for (auto& b : segs)
        dev->WriteMemAsync(b.addr, static_cast<U32>(b.data.size()), b.data.data(), 0x10000, -1, 0, nullptr);
    dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE);
    if (!Spin([&] { return counter.downloads == 1; }, 120000))
        return nullptr;
    dev->ResetAsync(RM_RESET_HALT);
    if (!Spin([&] { return counter.resets == 1; }))
        return nullptr;
    dev->NotifyHalted();
    return Spin([&] { return counter.halts == 1; }) ? dev : nullptr;
}

// The address of a symbol of the demo (arm-none-eabi-nm); 0 when not found.
U32 DemoSymbol(const std::string& elfPath, const char* name)
{
    U32 addr = 0;
    if (FILE* p = ::popen(("arm-none-eabi-nm " + elfPath).c_str(), "r")) {
        char line[512], sym[256];
        unsigned value = 0;
        char type = 0;
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "%x %c %255s", &value, &type, sym) == 3 && !std::strcmp(sym, name))
                addr = value;
        ::pclose(p);
    }
    return addr;
}

// g_counter of the running demo through a memory read job; false on failure.
bool ReadCounter(CDevice* dev, CCounter& counter, U32 addr, U32& value)
{
    const long before = counter.memReads;
    dev->ReadMemAsync(addr, 4, 4, 4, 0, nullptr);
    if (!Spin([&] { return counter.memReads > before; }))
        return false;
    value = counter.lastWord;
    return true;
}

// The demo's loop passes per second while it runs for about seconds.
double LoopRate(CDevice* dev, CCounter& counter, U32 counterAddr, double seconds)
{
    U32 a = 0, b = 0;
    QElapsedTimer t;
    if (!ReadCounter(dev, counter, counterAddr, a))
        return -1;
    t.start();
    Idle(static_cast<int>(seconds * 1000));
    if (!ReadCounter(dev, counter, counterAddr, b))
        return -1;
    return double(b - a) / (double(t.nsecsElapsed()) / 1e9);
}

// A UNIX socket line client for a QEMU monitor started by hand (the reference loops).
class RawQmp
{
public:
    bool Connect(const std::string& path)
    {
        for (int i = 0; i < 200 && m_Fd < 0; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                m_Fd = fd;
            else {
                ::close(fd);
                ::usleep(20000);
            }
        }
        std::string line;
        return m_Fd >= 0 && Line(line) && Command("{\"execute\":\"qmp_capabilities\"}", line);
    }
    ~RawQmp()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool Command(const std::string& json, std::string& reply)
    {
        const std::string out = json + "\n";
        if (::write(m_Fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            return false;
        while (Line(reply))
            if (reply.find("\"return\"") != std::string::npos || reply.find("\"error\"") != std::string::npos)
                return true;
        return false;
    }

private:
    bool Line(std::string& line)
    {
        for (;;) {
            const size_t nl = m_Buf.find('\n');
            if (nl != std::string::npos) {
                line = m_Buf.substr(0, nl);
                m_Buf.erase(0, nl + 1);
                return true;
            }
            char b[65536];
            const ssize_t n = ::read(m_Fd, b, sizeof b);
            if (n <= 0)
                return false;
            m_Buf.append(b, static_cast<size_t>(n));
        }
    }
    int m_Fd = -1;
    std::string m_Buf;
};

// A QEMU of the library's machine and options running the demo on its own, with a monitor at qmpPath
// (and extra options); its pid. The program is loaded as an image, without symbols, as the library's QEMU
// has none (symbol names in the log would slow it).
pid_t StartQemuAlone(const std::string& elfPath, const std::string& qmpPath, const std::vector<std::string>& extra)
{
    const std::string image = elfPath.substr(0, elfPath.size() - 4) + ".bin";
    std::vector<std::string> args = {"qemu-system-arm",
                                     "-machine",
                                     "mps2-an385",
                                     "-display",
                                     "none",
                                     "-monitor",
                                     "none",
                                     "-nodefaults",
                                     "-nic",
                                     "none",
                                     "-serial",
                                     "null",
                                     "-icount",
                                     "shift=0,sleep=off",
                                     "-qmp",
                                     "unix:" + qmpPath + ",server=on,wait=off",
                                     "-device",
                                     "loader,file=" + image + ",addr=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return SpawnQuiet(args);
}

// The demo's loop passes per second in a QEMU alone (the monitor reads g_counter), with its log on into
// logFile when one is given: the rate QEMU allows with no reader.
double LoopRateAlone(const std::string& elfPath, U32 counterAddr, const std::string& logFile, double seconds)
{
    const std::string qmpPath = TempPath("loop.qmp");
    std::vector<std::string> extra;
    if (!logFile.empty())
        extra = {"-d", "in_asm,exec,nochain", "-D", logFile};
    pid_t qemu = StartQemuAlone(elfPath, qmpPath, extra);
    double rate = -1;
    RawQmp qmp;
    if (qmp.Connect(qmpPath)) {
        char cmd[160];
        std::snprintf(cmd, sizeof cmd,
                      "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"xp /1xw 0x%x\"}}",
                      counterAddr);
        auto read = [&](U32& v) {
            std::string reply;
            const size_t colon = qmp.Command(cmd, reply) ? reply.find(": 0x", reply.find("return")) : std::string::npos;
            return colon != std::string::npos && std::sscanf(reply.c_str() + colon + 2, "%x", &v) == 1;
        };
        ::usleep(500000); // past the start-up code
        U32 a = 0, b = 0;
        QElapsedTimer t;
        if (read(a)) {
            t.start();
            ::usleep(static_cast<useconds_t>(seconds * 1e6));
            if (read(b))
                rate = double(b - a) / (double(t.nsecsElapsed()) / 1e9);
        }
    }
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    ::unlink(qmpPath.c_str());
    return rate;
}

// Instruction trace of the running demo until 10^7 instructions were delivered (the statistics count them
// while the target runs), then the whole trace read back through read jobs.
int BenchTrace(const char* libPath, const std::string& elfPath)
{
    const U32 counterAddr = DemoSymbol(elfPath, "g_counter");
    CCounter counter;
    CDevice* dev = counterAddr ? ConnectAndLoadDemo(libPath, elfPath, counter) : nullptr;
    if (!dev)
        return 1;
    // The demo without the log.
    dev->ContinueAsync(GO_USER);
    Spin([&] { return counter.resumes == 1; });
    const double plain = LoopRate(dev, counter, counterAddr, 3);

    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), TRACE_SOURCE_PINS, false);
    DEVICE_JOB enable = {};
    enable.Type = JT_ENABLE_SIMPLE_TRACE;
    dev->ScheduleJob(&enable);
    if (!Spin([&] { return counter.traceStarts == 1; }))
        return 1;
    QElapsedTimer t;
    t.start();
    U32 before = 0;
    ReadCounter(dev, counter, counterAddr, before);
    const U32 code[2] = {0, 0x2000};
    const U64 wanted = 10000000;
    while (counter.fetched < wanted) {
        const long done = counter.statsDone;
        dev->ReadSimpleTraceInstStatsAsync(1, code);
        if (!Spin([&] { return counter.statsDone > done; }))
            return 1;
        Idle(200);
    }
    U32 after = 0;
    ReadCounter(dev, counter, counterAddr, after);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    const double delivered = double(counter.fetched) / seconds;
    const double traced = double(after - before) / seconds;
    const double instsPerLoop = double(counter.fetched) / double(after - before);
    const long halts = counter.halts;
    dev->HaltAsync();
    if (!Spin([&] { return counter.halts == halts + 1; }))
        return 1;
    // Reading it back: 500,000 items a job, newest first.
    QElapsedTimer r;
    r.start();
    U64 read = 0;
    for (;;) {
        counter.traceItems = -1;
        dev->ReadSimpleInstTraceAsync(true);
        if (!Spin([&] { return counter.traceItems != -1; }, 60000) || counter.traceItems <= 0)
            break;
        read += static_cast<U64>(counter.traceItems);
    }
    const double readRate = double(read) / (double(r.nsecsElapsed()) / 1e9);
    // Single instruction steps through the device.
    const int steps = 300;
    QElapsedTimer s;
    s.start();
    for (int i = 0; i < steps; ++i) {
        const long done = counter.instSteps;
        dev->StepInstAsync();
        if (!Spin([&] { return counter.instSteps > done; }))
            return 1;
    }
    const double stepRate = steps / (double(s.nsecsElapsed()) / 1e9);
    dev->DisconnectAsync();
    Spin([&] { return !dev->IsConnected(); });
    counter.UnregisterDeviceListener();
    dev->StopThread();

    // QEMU's own log into a file in memory, as the library has it written, and into nothing.
    const std::string logFile = "/dev/shm/tavrin_bench_trace_" + std::to_string(::getpid()) + ".log";
    const double alone = LoopRateAlone(elfPath, counterAddr, logFile, 3);
    ::unlink(logFile.c_str());
    const double aloneDevNull = LoopRateAlone(elfPath, counterAddr, "/dev/null", 3);
    const double aloneNoLog = LoopRateAlone(elfPath, counterAddr, "", 3);
    const double gdbStepi = GdbStepsPerSecond(elfPath, steps, "stepi");
    bench::Report("trace_instructions_delivered", delivered, "inst/s");
    bench::Report("trace_instructions_captured", double(counter.fetched), "inst");
    bench::Report("trace_read_back", readRate, "items/s");
    bench::Report("trace_items_held", double(read), "items");
    // None when the reader kept up with QEMU and understood every line.
    bench::Report("trace_warnings", double(counter.traceWarnings), "warnings");
    if (alone > 0) {
        bench::Report("qemu_log_on_alone", alone * instsPerLoop, "inst/s");
        bench::Report("trace_vs_qemu_log_on_alone", traced / alone, "ratio");
    }
    if (aloneDevNull > 0) {
        bench::Report("qemu_log_to_devnull_alone", aloneDevNull * instsPerLoop, "inst/s");
        bench::Report("trace_vs_qemu_log_to_devnull_alone", traced / aloneDevNull, "ratio");
    }
    bench::Report("device_stepi", stepRate, "steps/s");
    if (gdbStepi > 0)
        bench::Report("gdb_stepi", gdbStepi, "steps/s");
    bench::Report("trace_vs_device_stepi", delivered / stepRate, "x");
    bench::Report("demo_loop_without_log", plain, "loops/s");
    bench::Report("demo_loop_with_log", traced, "loops/s");
    bench::Report("demo_slowdown_with_log", plain / traced, "x");
    if (aloneNoLog > 0 && alone > 0)
        bench::Report("qemu_alone_slowdown_with_log", aloneNoLog / alone, "x");
    return 0;
}

// The median of the figures (they come in small numbers).
double Median(std::vector<double> v) { return v.empty() ? -1 : bench::SpreadOf(std::move(v)).median; }

// The second monitor socket of the QEMU the library started for this process (the sampling thread's; free
// while sampling is off); empty when not found.
std::string LibrarySamplerMonitor()
{
    // QEMU is a child of the thread that connected (the device thread): every thread's children are looked at.
    DIR* tasks = ::opendir(("/proc/" + std::to_string(::getpid()) + "/task").c_str());
    std::string found;
    while (tasks && found.empty()) {
        dirent* task = ::readdir(tasks);
        if (!task)
            break;
        std::ifstream in("/proc/" + std::to_string(::getpid()) + "/task/" + task->d_name + "/children");
        for (std::string pid; found.empty() && in >> pid;) {
            std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
            std::string arg;
            while (std::getline(cmdline, arg, '\0')) {
                const size_t end = arg.find("/qmp2.sock");
                if (arg.rfind("unix:", 0) == 0 && end != std::string::npos)
                    found = arg.substr(5, end + 10 - 5);
            }
        }
    }
    if (tasks)
        ::closedir(tasks);
    return found;
}

// High-speed sampling of 1 and 8 blocks at the best rate while the demo runs, beside a plain loop of the
// same "xp" reads on the same QEMU's monitor (the one the sampling thread uses, free between rounds); in
// alternating rounds of a second, so that both meet the same load of the machine; the medians of 8.
int BenchSampling(const char* libPath, const std::string& elfPath)
{
    const U32 counterAddr = DemoSymbol(elfPath, "g_counter"), table = DemoSymbol(elfPath, "g_table");
    CCounter counter;
    CDevice* dev = counterAddr && table ? ConnectAndLoadDemo(libPath, elfPath, counter) : nullptr;
    if (!dev)
        return 1;
    const std::string monitor = LibrarySamplerMonitor();
    if (monitor.empty()) {
        std::fprintf(stderr, "the library's QEMU was not found\n");
        return 1;
    }
    dev->ContinueAsync(GO_USER);
    Spin([&] { return counter.resumes == 1; });
    const int blockCounts[2] = {1, 8};
    std::vector<double> ours[2], raw[2];
    for (int round = 0; round < 8; ++round) {
        for (int k = 0; k < 2; ++k) {
            std::vector<U32> ranges;
            for (int b = 0; b < blockCounts[k]; ++b) {
                ranges.push_back(b == 0 ? counterAddr : table + 4 * static_cast<U32>(b - 1));
                ranges.push_back(ranges.back() + 4);
            }
            DEVICE_JOB start = {};
            start.Type = JT_START_HSS;
            start.Arg[0] = static_cast<U64>(blockCounts[k]);
            start.Arg[1] = 0;
            start.Arg[2] = 1;
            CDevice::SetJobParam(&start, 0, static_cast<U32>(ranges.size() * 4), ranges.data());
            const long starts = counter.hssStarts;
            dev->ScheduleJob(&start);
            if (!Spin([&] { return counter.hssStarts > starts || counter.hssFailures > 0; }) || counter.hssFailures) {
                std::fprintf(stderr, "sampling did not start\n");
                return 1;
            }
            // The samples of the first second, counted by their own time stamps, read once that second is over
            // (the library keeps them meanwhile).
            counter.hssRecord = 4 + 4 * static_cast<U32>(blockCounts[k]);
            counter.hssStamps.clear();
            Idle(1100);
            for (long got = -1; got != static_cast<long>(counter.hssStamps.size());) {
                got = static_cast<long>(counter.hssStamps.size());
                const long reads = counter.hssReads;
                dev->ReadHSSAsync();
                Spin([&] { return counter.hssReads > reads; });
            }
            DEVICE_JOB stop = {};
            stop.Type = JT_STOP_HSS;
            dev->ScheduleJob(&stop);
            Spin([&] { return !dev->IsHSSStarted(); });
            ours[k].push_back(double(std::count_if(counter.hssStamps.begin(), counter.hssStamps.end(),
                                                   [](U32 stamp) { return stamp < 1000000; })));
            QElapsedTimer t;

            // The reference: one "xp" per block and sample, one after the other, of the same words.
            RawQmp qmp;
            if (!qmp.Connect(monitor)) {
                std::fprintf(stderr, "the library's QEMU monitor %s did not answer\n", monitor.c_str());
                return 1;
            }
            std::vector<std::string> commands;
            for (size_t b = 0; b < ranges.size(); b += 2) {
                char cmd[160];
                std::snprintf(cmd, sizeof cmd,
                              "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"xp /1xw "
                              "0x%x\"}}",
                              ranges[b]);
                commands.push_back(cmd);
            }
            std::string reply;
            long samples = 0;
            t.restart();
            while (t.elapsed() < 1000) {
                for (const std::string& cmd : commands)
                    qmp.Command(cmd, reply);
                ++samples;
            }
            raw[k].push_back(samples / (double(t.nsecsElapsed()) / 1e9));
        }
    }
    dev->DisconnectAsync();
    Spin([&] { return !dev->IsConnected(); });
    counter.UnregisterDeviceListener();
    dev->StopThread();
    for (int k = 0; k < 2; ++k) {
        const std::string n = std::to_string(blockCounts[k]);
        bench::Report(("hss_samples_" + n + "_blocks").c_str(), Median(ours[k]), "samples/s");
        bench::Report(("qmp_xp_loop_" + n + "_blocks").c_str(), Median(raw[k]), "samples/s");
        bench::Report(("hss_vs_xp_loop_" + n + "_blocks").c_str(), Median(ours[k]) / Median(raw[k]), "ratio");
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
        int d = std::system((std::string(argv[0]) + " trace").c_str());
        int e = std::system((std::string(argv[0]) + " sampling").c_str());
        return a != 0 || b != 0 || c != 0 || d != 0 || e != 0;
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
    if (!std::strcmp(argv[1], "trace"))
        return BenchTrace((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
    if (!std::strcmp(argv[1], "sampling"))
        return BenchSampling((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
    return BenchQemu((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
}
