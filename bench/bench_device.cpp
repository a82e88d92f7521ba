// Device layer figures: job round trips (queue to listener) through the fake probe library, and the time from
// a halt request to the listener's halt report against QEMU. Each part runs in its own process because the
// device object loads one probe library per process.
#include "bench.h"

#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicelistener.h"
#include "foundation/hostif.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class CCounter : public CDeviceEventListener
{
public:
    long done = 0, halts = 0, resumes = 0, resets = 0, connects = 0;
    void OnDeviceResetTargetExecStateDone() override { ++done; }
    void OnDeviceHaltDone(U32, HALT_REASONS) override { ++halts; }
    void OnDeviceResumeDone(RESUME_MODES) override { ++resumes; }
    void OnDeviceResetDone(U32, RESET_MODES) override { ++resets; }
    void OnDeviceConnectDone(CONNECT_MODES) override { ++connects; }
};

// Runs the GUI event loop (the pump's 1 ms timer included) until cond holds.
template <class F> bool Spin(F cond, int timeoutMs = 20000)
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
    if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0)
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

int BenchQemu(const char* libPath, const std::string& elfPath)
{
    std::vector<Segment> segs = LoadSegments(elfPath);
    if (segs.empty()) {
        std::fprintf(stderr, "no program at %s\n", elfPath.c_str());
        return 1;
    }
    CDevice::SetLibraryPath(QString::fromLocal8Bit(libPath));
    CDevice* dev = CDevice::Instance();
    CCounter counter;
    counter.RegisterDeviceListener();
    DEVICE_SETTINGS s;
    std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
    dev->SetSettings(s);
    dev->ConnectAsync(CM_DOWNLOAD_RESET);
    if (!Spin([&] { return counter.connects == 1; }, 60000))
        return 1;
    {
        void* h = dlopen(libPath, RTLD_NOW | RTLD_NOLOAD);
        auto begin = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "VANTLEARM_BeginDownload"));
        auto write = reinterpret_cast<int (*)(uint32_t, uint32_t, const void*, uint32_t)>(dlsym(h, "VANTLEARM_WriteMemEx"));
        auto end = reinterpret_cast<int (*)()>(dlsym(h, "VANTLEARM_EndDownload"));
        QMutexLocker lock(&dev->Mutex());
        begin(0);
        for (auto& seg : segs)
            write(seg.addr, static_cast<uint32_t>(seg.data.size()), seg.data.data(), 0);
        if (end() != 0)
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

} // namespace

int main(int argc, char** argv)
{
    const std::string bin = TAVRIN_BINARY_DIR;
    if (argc < 2) {
        // Each part in its own process.
        int a = std::system((std::string(argv[0]) + " fake").c_str());
        int b = std::system((std::string(argv[0]) + " qemu").c_str());
        return a != 0 || b != 0;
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
    return BenchQemu((bin + "/bin/libvantle.so").c_str(), bin + "/firmware/demo.elf");
}
