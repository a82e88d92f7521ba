// The device's core over the real ARM plugin, driven through the fake probe library: resuming from a
// breakpoint instruction, semihosting requests met by a step, CPU modes, the register wait, and the answers
// of the library's own core that stands in while no plugin is loaded.
#include "device_test_util.h"
#include "fake_fixture.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/plugincore.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

constexpr U32 kCortexM3 = 0x030000FF;
constexpr U32 kXPSR = 25; // the probe index the plugin uses for xPSR when the library cannot name it

// The program image: Thumb code at 0x100.
constexpr U32 kBkpt = 0x100;     // BKPT #0
constexpr U32 kNop = 0x102;      // NOP
constexpr U32 kSemihost = 0x104; // BKPT #0xAB
constexpr U32 kAfter = 0x106;    // NOP
const U8 kImage[] = {0x00, 0xBE, 0x00, 0xBF, 0xAB, 0xBE, 0x00, 0xBF};

// The fake's registers beside PC and SP, its last call of a kind, and its scripted single steps.
struct FakeExtras
{
    void* h = dlopen(FAKE_VANTLE_PATH, RTLD_NOW);
    template <class F>
    F* Get(const char* name)
    {
        return reinterpret_cast<F*>(dlsym(h, name));
    }
    void (*SetReg)(uint32_t, uint64_t) = Get<void(uint32_t, uint64_t)>("FAKE_SetReg");
    uint64_t (*GetReg)(uint32_t) = Get<uint64_t(uint32_t)>("FAKE_GetReg");
    const char* (*LastCall)(const char*) = Get<const char*(const char*)>("FAKE_LastCall");
    void (*SetSteps)(const uint32_t*, const uint32_t*,
                     int) = Get<void(const uint32_t*, const uint32_t*, int)>("STEPFAKE_SetScript");
    uint64_t ReadReg(uint32_t index)
    {
        uint64_t v = ~0ull;
        Get<int(uint32_t, uint64_t*)>("VANTLEARM_ReadRegEx")(index, &v);
        return v;
    }
};

FakeExtras& Extras()
{
    static FakeExtras e;
    return e;
}

// A semihosting host that records the operations it is handed and completes them with a fixed result.
class CHost : public IDeviceSemihost
{
public:
    struct Op
    {
        U32 opcode;
        U64 block, pc;
        bool operator==(const Op&) const = default;
    };
    std::vector<Op> ops;
    bool resume = false;
    bool IsEnabled() override { return true; }
    void SetResumeWhenDone(bool r) override { resume = r; }
    bool GetResumeWhenDone() override { return resume; }
    U8 PerformOperation(U32 opcode, U64 block, U64 pc, U32* result) override
    {
        ops.push_back({opcode, block, pc});
        *result = 7;
        return 0;
    }
    I32 SetInputText(const char*) override { return -1; }
};

class PluginCore : public DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        ResetDeviceEventQueue(); // the modes known at start
        ASSERT_NE(Extras().SetReg, nullptr) << "the fake library has no extra registers";
        DeviceCore_Install(nullptr);
        CORE_SetAskForPlugin(false);
        ASSERT_EQ(CORE_InitForCore(kCortexM3), 0) << "the ARM plugin from the Plugins folder beside the test";
        CORE_IMAGE_BLOCK_IN block;
        block.LoadAddr = block.RunAddr = kBkpt;
        block.Size = sizeof kImage;
        block.Data = kImage;
        ASSERT_EQ(Core::SetProgramImage(1, &block), 0);
        rec.recordLogs = true;
    }
    void TearDown() override
    {
        DeviceHooks::SetSemihost(nullptr);
        Core::Deinit();
        DeviceCore_Uninstall();
        DeviceFake::TearDown();
    }
    // The target stops by itself at pc and the halt is reported.
    void HaltAt(U32 pc)
    {
        rec.Clear();
        Fake().HaltAt(pc);
        ASSERT_TRUE(WaitCall("OnDeviceHaltDone(" + std::to_string(pc) + ",0)")) << rec.All();
    }
};

TEST_F(PluginCore, FollowsThePlugin)
{
    EXPECT_NE(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
    // Installed while a plugin is loaded, it takes over at once.
    DeviceCore_Uninstall();
    EXPECT_EQ(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
    DeviceCore_Install(nullptr);
    EXPECT_NE(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
    // A core registered by someone else stays registered while plugins come and go.
    class COther : public IDeviceCore
    {
        int ReadPC(U64*) override { return -1; }
        int ReadSP(U64*) override { return -1; }
        int WritePC(U64) override { return -1; }
        int GetPCRegIndex() override { return -1; }
        bool GetInstInfo(U64, U32*, bool*) override { return false; }
    } other;
    DeviceHooks::SetCore(&other);
    Core::Deinit();
    EXPECT_EQ(DeviceHooks::GetCore(), &other);
    ASSERT_EQ(CORE_InitForCore(kCortexM3), 0);
    EXPECT_EQ(DeviceHooks::GetCore(), &other);
    DeviceHooks::SetCore(nullptr);
    // Deinitialised, the library's core answers again; a new plugin brings the plugin's core back.
    Core::Deinit();
    EXPECT_EQ(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
    ASSERT_EQ(CORE_InitForCore(kCortexM3), 0);
    EXPECT_NE(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
}

// Continue at a halt on a BKPT writes PC + 2 before it resumes; at any other instruction it writes nothing.
TEST_F(PluginCore, ContinueStepsOverABreakpointInstruction)
{
    Fake().SetPC(kNop);
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    struct Case
    {
        const char* name;
        U32 pc;
        U32 resumedAt;
    } cases[] = {
        {"BKPT #0", kBkpt, kBkpt + 2},
        {"NOP", kNop, kNop},
        {"BKPT #0xAB", kSemihost, kSemihost + 2},
        {"no instruction known", 0x2000, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltAt(c.pc);
        EXPECT_EQ(dev->GetPC(), c.pc) << "the PC read through the plugin";
        const int writes = Fake().CallCount("WriteRegEx");
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
        ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
        EXPECT_EQ(std::string(Extras().LastCall("GoEx")), "GoEx " + std::to_string(c.resumedAt));
        EXPECT_EQ(Fake().CallCount("WriteRegEx"), writes + (c.resumedAt != c.pc ? 1 : 0));
    }
}

// A source step that ends on a semihosting request hands it to the host with R0 and R1 as the plugin reads
// them; the plugin's completion puts the result into R0, and the target stays halted (no resume after a step).
TEST_F(PluginCore, StepMeetsASemihostingRequest)
{
    CHost host;
    DeviceHooks::SetSemihost(&host);
    Extras().SetReg(0, 5);          // R0: the operation
    Extras().SetReg(1, 0x20000100); // R1: its parameter block
    Fake().SetPC(kNop);
    ConnectOk(CM_ATTACH_HALT);
    const uint32_t pcs[] = {kSemihost}, sps[] = {0x20001000};
    Extras().SetSteps(pcs, sps, 1);
    const int goes = Fake().CallCount("GoEx");
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->StepInto(), 0);
    }
    EXPECT_EQ(host.ops, (std::vector<CHost::Op>{{5, 0x20000100, kSemihost}}));
    EXPECT_EQ(Extras().GetReg(0), 7u);
    EXPECT_EQ(Fake().CallCount("GoEx"), goes);

    // Elsewhere the plugin sees no request.
    const uint32_t on[] = {kAfter};
    Extras().SetSteps(on, sps, 1);
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->StepInto(), 0);
    }
    EXPECT_EQ(host.ops.size(), 1u);
}

// The modes after a halt come from the plugin's xPSR: the exception number and Thread/Handler, announced
// when they change, with the plugin's names.
TEST_F(PluginCore, ModesAfterAHalt)
{
    Extras().SetReg(kXPSR, 0x01000000);
    Fake().SetPC(kNop);
    ConnectOk(CM_ATTACH_HALT);
    EXPECT_EQ(rec.CountPrefix("OnDeviceCPUModeChanged"), 0) << "Thread mode is the mode known at start";
    ASSERT_TRUE(dev->ContinueAsync(GO_USER) == 0 && WaitCall("OnDeviceResumeDone(0)"));

    Extras().SetReg(kXPSR, 0x0100000F);
    HaltAt(kAfter);
    Drain();
    const int cpu = rec.IndexOf("OnDeviceCPUModeChanged(15)"), exec = rec.IndexOf("OnDeviceExecModeChanged(1)");
    ASSERT_GE(cpu, 0) << rec.All();
    EXPECT_GT(exec, cpu);
    char text[64];
    IDeviceCore* core = DeviceHooks::GetCore();
    ASSERT_TRUE(core->GetModeText(15, text, sizeof text));
    EXPECT_STREQ(text, "Handler (SysTick)");
    ASSERT_TRUE(core->GetModeText(0, text, sizeof text));
    EXPECT_STREQ(text, "Thread");
}

// A register read whose completion does not arrive (the device thread is held) gives up after the wait with
// a warning; once the thread runs, the same read is answered.
TEST_F(PluginCore, RegisterWaitGivesUp)
{
    Fake().SetPC(kNop);
    ConnectOk(CM_ATTACH_HALT);
    Drain();
    CDeviceDataManager* dm = CDeviceDataManager::Instance();
    DATACACHE_InvalidateRegs();
    U64 value = 0;
    {
        QMutexLocker lock(&dev->Mutex());
        testing::internal::CaptureStdout();
        EXPECT_EQ(dm->ReadReg(nullptr, 15, &value), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[W] Timeout while waiting for register data arrival. VantleRegIdx = 15\n");
    }
    ASSERT_TRUE(WaitFor([&] { return DATACACHE_GetReg(15, nullptr) == DATACACHE_STATE_VALID; }));
    DATACACHE_InvalidateRegs();
    // On a loaded machine (or under a sanitizer) the device thread may miss a wait: the read it was asked
    // for still arrives, and a later read finds it.
    int result = 1;
    for (int attempt = 0; attempt < 20 && result != 0; ++attempt)
        result = dm->ReadReg(nullptr, 15, &value);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, kNop);

    // Nothing to wait for: no register cache, or an index beyond it.
    CDataManagerDevice device;
    EXPECT_TRUE(device.WaitForRegisterData(DATACACHE_GetNumRegs()));
    Core::Deinit();
    EXPECT_TRUE(device.WaitForRegisterData(15));
}

// Without a plugin the library's own core answers: PC and SP by the library's register names, no
// instructions, modes or semihosting.
TEST_F(PluginCore, LibraryCoreWithoutAPlugin)
{
    Core::Deinit();
    IDeviceCore* core = DeviceHooks::GetCore();
    ASSERT_EQ(dynamic_cast<CPluginDeviceCore*>(core), nullptr);
    Fake().SetPC(kBkpt);
    ConnectOk(CM_ATTACH_HALT);
    U64 pc = 0, sp = 0;
    EXPECT_EQ(core->ReadPC(&pc), 0);
    EXPECT_EQ(pc, kBkpt);
    EXPECT_EQ(core->ReadSP(&sp), 0);
    EXPECT_EQ(sp, 0x20001000u);
    EXPECT_EQ(core->GetPCRegIndex(), 15);
    EXPECT_EQ(core->WritePC(kNop), 0);
    EXPECT_EQ(Extras().ReadReg(15), kNop);
    ASSERT_EQ(core->WritePC(kBkpt), 0);
    U32 length = 9, mode = 9;
    bool skip = true;
    EXPECT_FALSE(core->GetInstInfo(kBkpt, &length, &skip));
    EXPECT_FALSE(core->GetCPUMode(&mode));
    EXPECT_EQ(mode, 0u);
    mode = 9;
    EXPECT_FALSE(core->GetExecMode(&mode));
    EXPECT_EQ(mode, 0u);
    char text[8] = "x";
    EXPECT_FALSE(core->GetModeText(15, text, sizeof text));
    EXPECT_STREQ(text, "");
    int answer = 9;
    U32 opcode = 0;
    U64 block = 0;
    EXPECT_FALSE(core->HandleSemihosting(kSemihost, &answer, &opcode, &block));
    // So a BKPT is not stepped over: the target resumes on it.
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    EXPECT_EQ(std::string(Extras().LastCall("GoEx")), "GoEx " + std::to_string(kBkpt));
}

} // namespace
