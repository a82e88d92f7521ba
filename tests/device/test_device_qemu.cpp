// The device layer against the demo firmware in QEMU, through the real probe library loaded by path.
#include "device_test_util.h"

#include "elf_image.h"
#include "vantle.h"

#include <QMutexLocker>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace devtest;

namespace {

const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

bool HaveQemu() { return std::system("command -v qemu-system-arm >/dev/null 2>&1") == 0; }

// Pids of the QEMU processes this test process started (through the library).
std::vector<pid_t> QemuChildren()
{
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    if (!d)
        return pids;
    while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("qemu") == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

class DeviceQemu : public ::testing::Test
{
protected:
    CDevice* dev = CDevice::Instance();
    CLogListener rec;
    ElfImage elf;
    U32 resetHandler = 0, mainAddr = 0, demoStep = 0, factorial = 0;

    void SetUp() override
    {
        ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for the device tests";
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf")) << "test firmware missing";
        resetHandler = elf.Symbol("Reset_Handler") & ~1u;
        mainAddr = elf.Symbol("main") & ~1u;
        demoStep = elf.Symbol("demo_step") & ~1u;
        factorial = elf.Symbol("factorial") & ~1u;
        ASSERT_NE(mainAddr, 0u);
        rec.RegisterDeviceListener();
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "QEMU-MPS2-AN385");
        s.TargetIF = 1;
        s.UseMaxSpeed = true;
        dev->SetSettings(s);
    }
    void TearDown() override
    {
        rec.Clear();
        dev->DisconnectAsync();
        EXPECT_TRUE(WaitCall("OnDeviceDisconnectDone()", 30000)) << rec.All();
        Drain();
        rec.UnregisterDeviceListener();
    }

    bool WaitCall(const std::string& call, int ms = 20000) { return WaitFor([&] { return rec.Has(call); }, ms); }
    static std::string Halt(U32 pc, int reason) { return "OnDeviceHaltDone(" + std::to_string(pc) + "," + std::to_string(reason) + ")"; }

    void Connect(CONNECT_MODES mode)
    {
        ASSERT_EQ(dev->ConnectAsync(mode), 0);
        ASSERT_TRUE(WaitCall("OnDeviceConnectDone(" + std::to_string(mode) + ")", 60000)) << rec.All();
        ASSERT_TRUE(dev->IsConnected());
    }

    // Download through the library directly (the download feature builds on this layer later).
    void Download()
    {
        void* h = dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto begin = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "VANTLEARM_BeginDownload"));
        auto write = reinterpret_cast<int (*)(uint32_t, uint32_t, const void*, uint32_t)>(dlsym(h, "VANTLEARM_WriteMemEx"));
        auto end = reinterpret_cast<int (*)()>(dlsym(h, "VANTLEARM_EndDownload"));
        QMutexLocker lock(&dev->Mutex());
        begin(0);
        for (auto& seg : elf.segments)
            ASSERT_EQ(write(seg.addr, static_cast<uint32_t>(seg.data.size()), seg.data.data(), 0),
                      static_cast<int>(seg.data.size()));
        ASSERT_EQ(end(), 0);
        dlclose(h);
    }

    void DownloadAndReset()
    {
        Connect(CM_DOWNLOAD_RESET);
        EXPECT_FALSE(dev->IsHaltReportingOn());
        Download();
        rec.Clear();
        ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
        ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",0)")) << rec.All();
        EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << "halt reporting is off until the start has halted";
        // The main window's first step after connecting.
        dev->NotifyHalted();
        ASSERT_TRUE(WaitCall(Halt(resetHandler, HR_HALTED))) << rec.All();
    }

    void ContinueAndWaitRunning()
    {
        rec.Clear();
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
        ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
        ASSERT_FALSE(dev->IsHaltReported());
    }
};

TEST_F(DeviceQemu, DownloadResetRunHaltAndBreakpoints)
{
    DownloadAndReset();

    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    EXPECT_EQ(dev->GetPC(), mainAddr);
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);

    ContinueAndWaitRunning();
    rec.Clear();
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
    EXPECT_TRUE(rec.Has(Halt(static_cast<U32>(dev->GetPC()), HR_HALTED))) << rec.All();
    EXPECT_TRUE(dev->IsHaltReported());

    // Run to a function the loop calls.
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(factorial), 0);
    ASSERT_TRUE(WaitCall(Halt(factorial, HR_RUN_TO))) << rec.All();

    // An enabled breakpoint: the halt is reported as a breakpoint halt, every pass.
    DEVICE_JOB bp = {};
    bp.Type = JT_SET_BP;
    bp.Arg[0] = demoStep;
    bp.Arg[1] = BP_STATE_ON;
    bp.Arg[2] = BP_TYPE_ANY;
    ASSERT_EQ(dev->ScheduleJob(&bp), 0);
    ASSERT_TRUE(WaitCall("OnDeviceSetBPDone(" + std::to_string(demoStep) + ")")) << rec.All();
    for (int i = 0; i < 2; ++i) {
        ContinueAndWaitRunning();
        ASSERT_TRUE(WaitCall(Halt(demoStep, HR_BREAKPOINT))) << rec.All();
    }
    EXPECT_EQ(dev->GetBPHitCount(demoStep), 2u);
}

TEST_F(DeviceQemu, ResetModes)
{
    DownloadAndReset();

    // Break at a symbol: the run to it completes the start.
    DEVICE_SETTINGS s = dev->GetSettings();
    s.BreakAtSymbolAddr = mainAddr;
    dev->SetSettings(s);
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_BREAK_AT_SYMBOL), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",1)")) << rec.All();
    EXPECT_FALSE(dev->IsStartComplete());
    ASSERT_EQ(dev->RunToAsync(mainAddr), 0);
    ASSERT_TRUE(WaitCall(Halt(mainAddr, HR_RUN_TO))) << rec.All();
    EXPECT_LT(rec.IndexOf("OnDeviceRunToSymbolDone(" + std::to_string(mainAddr) + ")"), rec.IndexOf(Halt(mainAddr, HR_RUN_TO)));
    EXPECT_TRUE(dev->IsStartComplete());

    // Reset and run: the start is complete once the target runs.
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_RESET_AND_RUN), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",2)")) << rec.All();
    EXPECT_FALSE(dev->IsStartComplete());
    ContinueAndWaitRunning();
    EXPECT_TRUE(dev->IsStartComplete());

    // Reset and halt while running.
    rec.Clear();
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",0)")) << rec.All();
    EXPECT_TRUE(rec.Has(Halt(resetHandler, HR_HALTED))) << rec.All();
    EXPECT_TRUE(dev->IsStartComplete());
    EXPECT_TRUE(dev->IsHaltReported());
}

TEST_F(DeviceQemu, AttachModes)
{
    for (CONNECT_MODES mode : {CM_ATTACH, CM_ATTACH_HALT}) {
        SCOPED_TRACE(mode);
        rec.Clear();
        Connect(mode);
        EXPECT_TRUE(dev->IsHaltReportingOn());
        // The simulated CPU waits stopped: the first poll reports the halt.
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        EXPECT_TRUE(dev->IsHaltReported());
        EXPECT_EQ(dev->GetVersion(), static_cast<U32>(VANTLE_DLL_VERSION));
        rec.Clear();
        ASSERT_EQ(dev->DisconnectAsync(), 0);
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()", 30000));
        EXPECT_FALSE(dev->IsConnected());
    }
}

TEST_F(DeviceQemu, KilledSimulatorIsAConnectionLoss)
{
    DownloadAndReset();
    ContinueAndWaitRunning();
    std::vector<pid_t> qemu = QemuChildren();
    ASSERT_EQ(qemu.size(), 1u) << "the library should have started one simulator";
    rec.Clear();
    ASSERT_EQ(::kill(qemu[0], SIGKILL), 0);
    ASSERT_TRUE(WaitCall("OnDeviceConnectionLost()", 30000)) << rec.All();
    EXPECT_TRUE(dev->IsConnectionLost());
    // Later work is refused at once rather than hanging.
    rec.Clear();
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_GE(dev->WaitForJob(JT_HALT, true, 30000), 0);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeFailed(0)", 30000)) << rec.All();
}

} // namespace
