// The symbol data manager against the demo firmware in QEMU: requests travel as memory jobs through the
// real probe library, the completions reach the manager alone, and every listener that asked is answered.
#include "device_test_util.h"

#include "device/datacache.h"
#include "device/datamanager.h"
#include "elf_image.h"

#include <QMutexLocker>

#include <dlfcn.h>

#include <cstring>

using namespace devtest;

namespace {

// Has to stand above g_Env: objects of one source file are initialised in the order of their
// definition, and g_Env reads this string.
const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

// Counts the answers and copies bytes and status out of the callback, so a test can compare them
// after it has returned. The two vectors hold the latest answer, while the count runs on across
// answers.
class CMemAnswers : public CDeviceEventListener
{
public:
    int answers = 0;
    std::vector<U8> data, status;
    void OnDeviceReadMemDone(U32, U32 count, const char*, U8* d, U8* s) override
    {
        answers++;
        data.assign(d, d + count);
        status.assign(s, s + count);
    }
};

class DataManagerQemu : public ::testing::Test
{
protected:
    CDevice* dev = CDevice::Instance();
    CDeviceDataManager* dm = CDeviceDataManager::Instance();
    CRecordingListener rec;
    ElfImage elf;

    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the device tests";
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf")) << "test firmware missing";
        rec.RegisterDeviceListener();
        SelectSimulatedBoard(dev);
    }
    void TearDown() override
    {
        rec.Clear();
        dev->DisconnectAsync();
        EXPECT_TRUE(WaitFor([&] { return rec.Has("OnDeviceDisconnectDone()"); }, 30000));
        Drain();
        rec.UnregisterDeviceListener();
    }

    // Brings the target to the state the reads need: connected, firmware segments written, reset
    // and halted. A failing ASSERT in here leaves this helper alone, so the calling test goes on,
    // though it is marked failed.
    void ConnectDownloadHalt()
    {
        ASSERT_EQ(dev->ConnectAsync(CM_DOWNLOAD_RESET), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceConnectDone(") == 1; }, 60000)) << rec.All();
        // RTLD_NOLOAD yields a handle just when the library is already loaded, so the calls below
        // reach that loaded instance. It still takes a reference, which dlclose drops.
        void* h = dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto begin = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "VANTLEARM_BeginDownload"));
        auto write =
            reinterpret_cast<int (*)(uint32_t, uint32_t, const void*, uint32_t)>(dlsym(h, "VANTLEARM_WriteMemEx"));
        auto end = reinterpret_cast<int (*)()>(dlsym(h, "VANTLEARM_EndDownload"));
        {
            // Held from begin to end so that the device loop cannot put probe calls of its own
            // between the segments.
            QMutexLocker lock(&dev->Mutex());
            begin(0);
            for (auto& seg : elf.segments)
                ASSERT_EQ(write(seg.addr, static_cast<uint32_t>(seg.data.size()), seg.data.data(), 0),
                          static_cast<int>(seg.data.size()));
            ASSERT_EQ(end(), 0);
        }
        dlclose(h);
        // Dropping the earlier events lets the waits below count from zero.
        rec.Clear();
        ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceResetDone(") == 1; }, 20000)) << rec.All();
        dev->NotifyHalted();
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone(") == 1; }, 20000)) << rec.All();
        Drain();
        ASSERT_TRUE(dev->IsHalted());
    }
};

TEST_F(DataManagerQemu, TwoWindowsOneReadBothAnswered)
{
    ConnectDownloadHalt();
    ASSERT_FALSE(elf.segments.empty());
    const auto& seg = elf.segments[0];
    ASSERT_GE(seg.data.size(), 64u);
    CMemAnswers a, b;
    DATACACHE_InvalidateAll();
    // 2 means that the answer is still to come, 0 that it was given within the call. Listener a
    // asks twice for the same range while the read is pending and still gets one answer.
    EXPECT_EQ(dm->ReadMemAsync(&a, seg.addr, 64, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(dm->ReadMemAsync(&b, seg.addr, 64, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(dm->ReadMemAsync(&a, seg.addr, 64, nullptr, 0, 0, 0), 2);
    ASSERT_TRUE(WaitFor([&] { return a.answers >= 1 && b.answers >= 1; }, 20000));
    // Runs out whatever is still queued, so that a surplus answer would show in the exact counts.
    Drain();
    EXPECT_EQ(a.answers, 1);
    EXPECT_EQ(b.answers, 1);
    EXPECT_EQ(a.data, std::vector<U8>(seg.data.begin(), seg.data.begin() + 64));
    EXPECT_EQ(a.status, std::vector<U8>(64, 0));
    EXPECT_EQ(dm->NumPendingRequests(), 0);
    // The completion went to the manager alone: other listeners see no read completion.
    EXPECT_EQ(rec.CountPrefix("OnDeviceReadMemDone"), 0) << rec.All();

    // Cached now: answered at once. A middle part of a range: only the rest is read.
    EXPECT_EQ(dm->ReadMemAsync(&a, seg.addr + 8, 4, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(a.answers, 2);
    EXPECT_EQ(dm->ReadMemAsync(&b, seg.addr + 32, 64, nullptr, 0, 0, 0), 2);
    ASSERT_TRUE(WaitFor([&] { return b.answers == 2; }, 20000));
    // The segment may end before offset 96. With 96 bytes or more, n is 96 and 64 bytes are
    // compared; with the 64 asserted above, n is 64 and 32 are compared.
    const size_t n = std::min<size_t>(96, seg.data.size());
    EXPECT_EQ(std::vector<U8>(b.data.begin(), b.data.begin() + (n - 32)),
              std::vector<U8>(seg.data.begin() + 32, seg.data.begin() + n));
}

} // namespace
