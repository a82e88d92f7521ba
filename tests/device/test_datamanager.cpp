// Symbol data manager: answers from the cache, deduplicated requests, the jobs that fetch what is
// missing, answers to every listener that asked, and the drops and invalidations of halts and resumes.
// The device is a double that records the jobs; completions are delivered as the event pump would.
#include <gtest/gtest.h>

#include "device/coremodule.h"
#include "device/datacache.h"
#include "device/datamanager.h"

#include "core_test_util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One asynchronous call as the fake device saw it. The type tells which other fields count: "mem"
// and "wmem" use address and count, "regs", "reg" and "wreg" use the index list, and "cpreg" uses
// the id. Fields a call has no value for stay zero or empty.
struct JOB
{
    std::string type;
    U32 addr = 0, count = 0;
    std::vector<U32> regs;
    std::string id;
};

// Asynchronous reads and writes return 0, as accepted, and nothing happens until the test itself
// delivers a completion to the manager. That lets a test look at the state in between, complete a
// job late or twice, or never. The synchronous ReadMem and ReadRegs answer on the spot and keep
// their own lists, so a test can tell which of the two ways the manager took.
class CFakeDevice : public IDataManagerDevice
{
public:
    bool connected = true, halted = true;
    std::vector<JOB> jobs;
    int cancels = 0;
    // The fake memory covers 0x20000000 to 0x20000FFF. SetUp fills it with the low byte of each
    // offset, so the expected byte can be read off the address: 0x20000302 holds 0x02.
    std::vector<U8> mem = std::vector<U8>(0x1000);
    U32 memBase = 0x20000000;

    bool IsConnected() override { return connected; }
    bool IsHalted() override { return halted; }
    const char* GetRunningMemZone(const char* zone) override { return zone; }
    I8 GetAccessWidth() override { return 0; }
    int ReadMemAsync(U32 addr, U32 count, U32, I8, U32, const char*) override
    {
        jobs.push_back({"mem", addr, count, {}, {}});
        return 0;
    }
    int ReadRegsAsync(U32 count, const U32* idx, U32) override
    {
        // The indexes are copied, since the array belongs to the caller and need not outlive the
        // call.
        jobs.push_back({"regs", 0, count, std::vector<U32>(idx, idx + count), {}});
        return 0;
    }
    int ReadRegAsync(U32 index) override
    {
        jobs.push_back({"reg", 0, 1, {index}, {}});
        return 0;
    }
    int ReadCPRegAsync(const char* id) override
    {
        jobs.push_back({"cpreg", 0, 0, {}, id});
        return 0;
    }
    int WriteRegAsync(U32 index, U32, U64) override
    {
        jobs.push_back({"wreg", 0, 0, {index}, {}});
        return 0;
    }
    int WriteMemAsync(U32 addr, U32 count, const U8*, U32, I8, U32, const char*) override
    {
        jobs.push_back({"wmem", addr, count, {}, {}});
        return 0;
    }
    // This call is accepted without leaving a job, so a test that counts jobs does not see it.
    int WriteMemMultipleAsync(U32, const U32*, U32, const U8*, U32, I8, U32, const char*) override { return 0; }
    // Cancelling is counted but the recorded jobs stay in the list, so a test can still complete
    // one afterwards.
    void CancelMemReadJobs() override { cancels++; }
    // The device's RAM, when it names one (base, size).
    std::pair<U32, U32> ram{0, 0};
    // Direct reads: address and count.
    std::vector<std::pair<U32, U32>> reads;
    bool GetRAMRange(U32* addr, U32* size) override
    {
        *addr = ram.first;
        *size = ram.second;
        // A size of zero stands for a device that names no RAM. It is the default, so tests that
        // do not set ram get reads of just the bytes asked for.
        return ram.second != 0;
    }
    int ReadMem(U32 addr, U32 count, U32, I8, U32, const char*, U8* data, U8* status) override
    {
        // The read is recorded before the range check, so a refused one shows up in the list too.
        // A range that is partly outside the fake memory fails as a whole with -1 and copies
        // nothing.
        reads.emplace_back(addr, count);
        if (addr < memBase || addr + count > memBase + mem.size())
            return -1;
        memcpy(data, mem.data() + (addr - memBase), count);
        memset(status, 0, count);
        return static_cast<int>(count);
    }
    int ReadReg(U32, U32, U64*) override { return -1; }
    // Direct register reads: the indexes of each exchange; values are index + regBase.
    std::vector<std::vector<U32>> regReads;
    // Tests raise this between halts. A register then has another value at each halt, and one left
    // over from an earlier halt fails the comparison.
    U64 regBase = 0x1000;
    bool regsFail = false;
    int ReadRegs(U32 count, const U32* indexes, U32, U64* values, U8* status) override
    {
        regReads.emplace_back(indexes, indexes + count);
        for (U32 i = 0; i < count; i++) {
            // The values are filled in even when the exchange is set to fail. Just the status
            // bytes and the -1 tell the caller not to use them.
            values[i] = indexes[i] + regBase;
            status[i] = regsFail ? 1 : 0;
        }
        return regsFail ? -1 : 0;
    }
    bool WaitForRegisterData(U32) override { return true; }

    // Completes a memory job with the fake memory's bytes.
    void CompleteMem(CDeviceDataManager& dm, const JOB& job)
    {
        // Each byte is reported with status 0, and the zone is null, so this answers requests made
        // for the default zone. The job has to lie inside the fake memory, because the copy is not
        // checked against its bounds.
        std::vector<U8> data(job.count), status(job.count, 0);
        memcpy(data.data(), mem.data() + (job.addr - memBase), job.count);
        dm.OnDeviceReadMemDone(job.addr, job.count, nullptr, data.data(), status.data());
    }
};

// Listener that notes each answer as a short text, with addresses in decimal. Checking the size of
// calls shows both that an answer came and that it came once. Data and status are copied, because
// the pointers belong to whoever makes the call. For a group of registers only the count is kept;
// tests look up the values in the cache.
class CAnswers : public CDeviceEventListener
{
public:
    std::vector<std::string> calls;
    std::vector<U8> lastData, lastStatus;
    U64 lastValue = 0;
    void OnDeviceReadMemDone(U32 addr, U32 count, const char*, U8* data, U8* status) override
    {
        calls.push_back("mem " + std::to_string(addr) + " " + std::to_string(count));
        lastData.assign(data, data + count);
        lastStatus.assign(status, status + count);
    }
    void OnDeviceReadRegDone(U32 index, U64 value) override
    {
        calls.push_back("reg " + std::to_string(index));
        lastValue = value;
    }
    void OnDeviceReadRegsDone(U32 count, U32*, U64*, U8*) override { calls.push_back("regs " + std::to_string(count)); }
    void OnDeviceReadCPRegDone(const char* name, U64 value) override
    {
        calls.push_back(std::string("cp ") + name);
        lastValue = value;
    }
    void OnDeviceReadCPRegFailed(const char* name) override { calls.push_back(std::string("cpfail ") + name); }
    void OnDeviceReadLocDone(const void*, U32 size, const char*, U8* data) override
    {
        calls.push_back("loc " + std::to_string(size));
        lastData.assign(data, data + size);
    }
};

class DataManager : public ::testing::Test
{
protected:
    CFakeDevice dev;
    CDeviceDataManager dm;
    CAnswers a, b;

    void SetUp() override
    {
        // The device pointer, the memory cache and the register cache are shared by the whole
        // process, not owned by dm. Each test therefore starts by resetting them, with room for
        // registers 0 to 19.
        CDeviceDataManager::SetDevice(&dev);
        DATACACHE_InvalidateAll();
        DATACACHE_InitRegs(20);
        for (size_t i = 0; i < dev.mem.size(); i++)
            dev.mem[i] = static_cast<U8>(i);
    }
    void TearDown() override
    {
        // dev is a member of the fixture and dies with it, so the shared pointer must be taken
        // back before the next test sets its own.
        CDeviceDataManager::SetDevice(nullptr);
        DATACACHE_ReleaseRegs();
    }
    int MemJobs() const
    {
        int n = 0;
        for (const JOB& j : dev.jobs)
            n += j.type == "mem";
        return n;
    }
};

TEST_F(DataManager, TwoListenersOneJobBothAnswered)
{
    // The read calls answer 2 when the request is recorded and waits for the target, 0 when the
    // listener was answered from the cache before the call returned, and 1 when it was refused or
    // failed. Here the first request makes the job, the second joins it, and the repeated third
    // adds neither a job nor a request.
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000010, 16, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(dm.ReadMemAsync(&b, 0x20000010, 16, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000010, 16, nullptr, 0, 0, 0), 2) << "asked twice";
    EXPECT_EQ(dm.NumPendingRequests(), 2);
    ASSERT_EQ(MemJobs(), 1);
    dev.CompleteMem(dm, dev.jobs[0]);
    ASSERT_EQ(a.calls.size(), 1u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(a.lastData[0], 0x10);
    EXPECT_EQ(dm.NumPendingRequests(), 0);
    // Now cached: answered at once without a job.
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000014, 4, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(MemJobs(), 1);
    // A second completion of the same range answers nobody again.
    dev.CompleteMem(dm, dev.jobs[0]);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(b.calls.size(), 1u);
}

TEST_F(DataManager, OnlyMissingPartsAreRequested)
{
    // Valid bytes at every 4th of 16-byte steps leave many gaps: five pieces, then the rest as one job.
    DATACACHE_ZONE* z = DATACACHE_GetZone(nullptr);
    const U8 one = 1;
    for (U32 k = 1; k <= 10; k++)
        DATACACHE_Write(z, 0x20000100 + k * 16, 1, &one, nullptr);
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000100, 0x100, nullptr, 0, 0, 0), 2);
    ASSERT_EQ(MemJobs(), 6);
    // The valid bytes sit at 0x110, 0x120 and so on up to 0x1A0, past 0x20000000. The gaps in
    // front of them are 0x100 to 0x10F, 0x111 to 0x11F, and three more of 15 bytes. After the
    // fifth the splitting stops, and one job takes 0x150 to 0x1FF, 0xB0 bytes, including the valid
    // ones in between.
    EXPECT_EQ(dev.jobs[0].addr, 0x20000100u);
    EXPECT_EQ(dev.jobs[0].count, 16u);
    EXPECT_EQ(dev.jobs[1].addr, 0x20000111u);
    EXPECT_EQ(dev.jobs[1].count, 15u);
    EXPECT_EQ(dev.jobs[5].addr, 0x20000150u) << "the rest behind the fifth piece";
    EXPECT_EQ(dev.jobs[5].count, 0xB0u);

    // A middle part valid: two jobs around it.
    dev.jobs.clear();
    // This also clears the pending marks of the six jobs above, none of which was completed.
    DATACACHE_InvalidateAll();
    DATACACHE_Write(z, 0x20000208, 8, dev.mem.data(), nullptr);
    EXPECT_EQ(dm.ReadMemAsync(&b, 0x20000200, 24, nullptr, 0, 0, 0), 2);
    ASSERT_EQ(MemJobs(), 2);
    EXPECT_EQ(dev.jobs[0].addr, 0x20000200u);
    EXPECT_EQ(dev.jobs[0].count, 8u);
    EXPECT_EQ(dev.jobs[1].addr, 0x20000210u);
    EXPECT_EQ(dev.jobs[1].count, 8u);
    // Neither job covers the request alone. The listener is called once, when the second gap is
    // filled, and for the whole 24 bytes rather than for each piece.
    for (const JOB& j : dev.jobs)
        dev.CompleteMem(dm, j);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0], "mem " + std::to_string(0x20000200) + " 24");
}

TEST_F(DataManager, MisalignedValueReadsFromTheAlignedAddress)
{
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000302, 4, nullptr, 0, 0, 0), 2);
    ASSERT_EQ(MemJobs(), 1);
    // The start moves down from 0x302 to the word border at 0x300 while the end stays at 0x306,
    // hence six bytes. The answer is still cut to what was asked, so its first byte is 0x02 and
    // not 0x00.
    EXPECT_EQ(dev.jobs[0].addr, 0x20000300u);
    EXPECT_EQ(dev.jobs[0].count, 6u);
    dev.CompleteMem(dm, dev.jobs[0]);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.lastData[0], 0x02);
}

TEST_F(DataManager, RunningTargetReadsAgainAndHaltDropsRequests)
{
    // The bytes are made valid first, so the new job below can have no other cause than the
    // running target, whose memory may change at any moment.
    DATACACHE_WriteByName(nullptr, 0x20000400, 4, dev.mem.data(), nullptr);
    dev.halted = false;
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000400, 4, nullptr, 0, 0, 0), 2) << "cached, but the target runs";
    EXPECT_EQ(MemJobs(), 1);
    dev.halted = true;
    dm.OnDeviceHaltDone(0x1000, HALT_REASONS(0));
    EXPECT_EQ(dm.NumPendingRequests(), 0);
    dev.CompleteMem(dm, dev.jobs[0]);
    EXPECT_TRUE(a.calls.empty()) << "a dropped request is not answered";

    // Resumption invalidates without dropping.
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000400, 4, nullptr, 0, 0, 0), 0);
    // The read just before was answered from the cache. The same range is invalid afterwards,
    // since the target may overwrite it once it runs.
    dm.OnDeviceResumeDone(RESUME_MODES(0));
    EXPECT_EQ(DATACACHE_ReadByName(nullptr, 0x20000400, 4, nullptr, nullptr), DATACACHE_STATE_INVALID);
    // The bypass flag reads again while halted too.
    dev.jobs.clear();
    // Resuming emptied the cache, so the bytes are stored again; without this the read would need
    // a job even with no flag set.
    DATACACHE_WriteByName(nullptr, 0x20000400, 4, dev.mem.data(), nullptr);
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000400, 4, nullptr, 0, 0, DATA_MEM_FLAG_BYPASS_CACHE), 2);
    EXPECT_EQ(MemJobs(), 1);
}

TEST_F(DataManager, FailedReadsAreAnsweredWithTheirState)
{
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000500, 3, nullptr, 0, 0, 0), 2);
    // A failed read still ends the request: the listener gets a normal answer with a failed status
    // for each byte, so it does not wait for ever.
    dm.OnDeviceReadMemFailed(0x20000500, 3, nullptr);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.lastStatus, std::vector<U8>(3, DATACACHE_STATE_FAILED));
    EXPECT_EQ(dm.NumPendingRequests(), 0);
    // A 4-byte completion with a failed byte is not stored as a valid value.
    EXPECT_EQ(dm.ReadMemAsync(&b, 0x20000504, 4, nullptr, 0, 0, 0), 2);
    // Just the third byte failed, yet the four are answered as failed. A four-byte range counts as
    // one value, and three good bytes out of four do not make one.
    U8 data[4] = {1, 2, 3, 4}, status[4] = {0, 0, 1, 0};
    dm.OnDeviceReadMemDone(0x20000504, 4, nullptr, data, status);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.lastStatus, std::vector<U8>(4, DATACACHE_STATE_FAILED));
    // A null listener and a count of zero are both refused with 1 and leave no request behind.
    EXPECT_EQ(dm.ReadMemAsync(nullptr, 0x20000500, 3, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000500, 0, nullptr, 0, 0, 0), 1);
}

TEST_F(DataManager, RegistersAndCoprocessorRegisters)
{
    // Register jobs need a core that has the registers asked for.
    const CORE_PLUGIN_INIT init = coretest::MakeInit(TEST_PLUGIN_GOOD);
    ASSERT_EQ(Core::Init(&init), 0);
    // The destructor shuts the core down on each way out of the test, including the early return
    // of a failed ASSERT, so the next test can initialize it again.
    struct ExitCore
    {
        ~ExitCore() { Core::Exit(); }
    } exitCore;
    const U32 idx[2] = {3, 4};
    EXPECT_EQ(dm.ReadRegsAsync(&a, 2, idx), 2);
    EXPECT_EQ(dm.ReadRegsAsync(&a, 2, idx), 2) << "pending: recorded once, no second job";
    ASSERT_EQ(dev.jobs.size(), 1u);
    EXPECT_EQ(dev.jobs[0].regs, std::vector<U32>({3, 4}));
    U64 values[2] = {33, 44};
    // Register 3 succeeds and register 4 fails in one completion. The group is answered all the
    // same, and the cache keeps a state for each register: 3 can be used at once below, 4 reads as
    // failed.
    U8 status[2] = {0, 1};
    U32 got[2] = {3, 4};
    dm.OnDeviceReadRegsDone(2, got, values, status);
    EXPECT_EQ(a.calls, std::vector<std::string>({"regs 2"}));
    U64 v = 0;
    EXPECT_EQ(DATACACHE_GetReg(4, &v), DATACACHE_STATE_FAILED);
    // A request for one register is answered through OnDeviceReadRegDone, which sets lastValue,
    // and not through the call for groups.
    EXPECT_EQ(dm.ReadRegsAsync(&b, 1, idx), 0);
    EXPECT_EQ(b.lastValue, 33u);
    dev.halted = false;
    // Register 3 is still valid in the cache, but the call is refused: unlike memory, registers
    // are not read while the target runs.
    EXPECT_EQ(dm.ReadRegsAsync(&b, 1, idx), 1) << "not halted";
    dev.halted = true;

    // Coprocessor: recorded, one job, answered; a failure tells the listeners that asked.
    dev.jobs.clear();
    EXPECT_EQ(dm.ReadCPRegAsync(&a, "CPACR"), 2);
    EXPECT_EQ(dm.ReadCPRegAsync(&b, "CPACR"), 2);
    EXPECT_EQ(dev.jobs.size(), 1u);
    dm.OnDeviceReadCPRegDone("CPACR", 0xF00000);
    EXPECT_EQ(a.calls.back(), "cp CPACR");
    EXPECT_EQ(b.lastValue, 0xF00000u);
    EXPECT_EQ(dm.ReadCPRegAsync(&a, "FPCCR"), 2);
    dm.OnDeviceReadCPRegFailed("FPCCR");
    EXPECT_EQ(a.calls.back(), "cpfail FPCCR");
    EXPECT_EQ(dm.NumPendingRequests(), 0);
    // Without a register cache the answer is 0 at once, as failed.
    DATACACHE_ReleaseRegs();
    // The return value is 1 and yet the listener is called. Its lastValue was 0xF00000 from the
    // answer above, so the 0 can only come from this call.
    EXPECT_EQ(dm.ReadCPRegAsync(&a, "CPACR"), 1);
    EXPECT_EQ(a.lastValue, 0u);
}

TEST_F(DataManager, AHaltReadsTheRegistersOfEarlierHaltsInOneExchange)
{
    const CORE_PLUGIN_INIT init = coretest::MakeInit(TEST_PLUGIN_GOOD);
    ASSERT_EQ(Core::Init(&init), 0);
    struct ExitCore
    {
        ~ExitCore() { Core::Exit(); }
    } exitCore;
    const U32 group[3] = {3, 4, 7};
    // The core registers are numbered by the debug information, while the device and the cache use
    // the plugin's indexes. The checks below matter because a negative index would turn into a
    // huge one when cast to U32.
    const int core0 = DataLoc::PluginRegIndex(0), core1 = DataLoc::PluginRegIndex(1);
    ASSERT_GE(core0, 0);
    ASSERT_GE(core1, 0);
    U64 values[2] = {};
    U8 status[2] = {};
    // First halt: the unwinder's core registers, read from the target; the view's group then reads what the
    // cache lacks.
    dm.OnDeviceHaltDone(0, HALT_REASONS(0));
    ASSERT_EQ(dm.ReadCoreRegs(2, values, status), 0);
    EXPECT_EQ(values[1], U64(core1) + dev.regBase);
    // This read makes the manager note the group, as ReadCoreRegs did for the core registers. The
    // halts in the loop fetch both sets together because of it. What the first halt itself caused
    // is then cleared from the records.
    dm.ReadRegsAsync(&a, 3, group);
    dev.regReads.clear();
    dev.jobs.clear();
    a.calls.clear();

    // Each later halt: one exchange for both readers, in either order, the view answered at once.
    for (bool viewFirst : {false, true}) {
        SCOPED_TRACE(viewFirst);
        // The first pass runs with 0x1100 and the second with 0x1200, so register 7 must read
        // 0x1107 and then 0x1207. A step is reported as a halt of its own and has to replace the
        // old values.
        dev.regBase += 0x100;
        dm.OnDeviceStepped(0);
        if (viewFirst) {
            EXPECT_EQ(dm.ReadRegsAsync(&a, 3, group), 0);
        }
        ASSERT_EQ(dm.ReadCoreRegs(2, values, status), 0);
        if (!viewFirst) {
            EXPECT_EQ(dm.ReadRegsAsync(&a, 3, group), 0);
        }
        EXPECT_EQ(values[0], U64(core0) + dev.regBase);
        EXPECT_EQ(status[0], 0);
        ASSERT_EQ(dev.regReads.size(), 1u);
        // The order of the registers in the exchange is left open, so both lists are sorted first.
        // The expected one also drops duplicates, because a core register can be in the group too;
        // std::unique removes only neighbours and needs the sorted order.
        std::vector<U32> read = dev.regReads[0];
        std::sort(read.begin(), read.end());
        std::vector<U32> asked = {3, 4, 7, U32(core0), U32(core1)};
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        EXPECT_EQ(read, asked) << "the group and the core registers, each once";
        EXPECT_TRUE(dev.jobs.empty());
        EXPECT_EQ(a.calls, std::vector<std::string>({"regs 3"}));
        U64 v = 0;
        EXPECT_EQ(DATACACHE_GetReg(7, &v), DATACACHE_STATE_VALID);
        EXPECT_EQ(v, 7 + dev.regBase);
        dev.regReads.clear();
        a.calls.clear();
    }

    // A register written: nothing of the halt's read is used again; the view's read is a job.
    dm.OnDeviceWriteAccess(true);
    // The return value of 2 and the empty regReads show that no direct exchange takes place after
    // a write, even though the registers are ones the manager has noted.
    EXPECT_EQ(dm.ReadRegsAsync(&a, 3, group), 2);
    EXPECT_TRUE(dev.regReads.empty());
    ASSERT_EQ(dev.jobs.size(), 1u);
    EXPECT_EQ(dev.jobs[0].type, "regs");

    // A failed exchange leaves the registers to the read jobs.
    dev.jobs.clear();
    dev.regsFail = true;
    dm.OnDeviceHaltDone(0, HALT_REASONS(0));
    EXPECT_EQ(dm.ReadRegsAsync(&a, 3, group), 2);
    EXPECT_EQ(dev.jobs.size(), 1u);
    // The failed exchange must not leave its failed status in the cache. The register is pending
    // because a job for it is under way.
    EXPECT_EQ(DATACACHE_GetReg(7, nullptr), DATACACHE_STATE_PENDING);
}

TEST_F(DataManager, CancelAndListenerGoingAway)
{
    // The listener is on the heap so that it is really gone when its job completes. The manager
    // holds a plain pointer to it, so CancelRequests has to come before the delete.
    auto* c = new CAnswers;
    EXPECT_EQ(dm.ReadMemAsync(c, 0x20000600, 16, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(dm.ReadMemAsync(&a, 0x20000700, 16, nullptr, 0, 0, 0), 2);
    dm.CancelRequests(c);
    delete c;
    EXPECT_EQ(dm.NumPendingRequests(), 1);
    // Cancelling also takes back the pending mark of the range. If it stayed, a later request
    // would wait for a job that nobody tracks any more.
    EXPECT_EQ(DATACACHE_ReadByName(nullptr, 0x20000600, 16, nullptr, nullptr), DATACACHE_STATE_INVALID);
    dev.CompleteMem(dm, dev.jobs[0]); // the cancelled listener's job still completes: nobody to call
    // This drops the request of the remaining listener without calling it, and passes the
    // cancellation on to the device once.
    dm.CancelMemReads();
    EXPECT_EQ(dm.NumPendingRequests(), 0);
    EXPECT_EQ(dev.cancels, 1);
    EXPECT_TRUE(a.calls.empty());
}

TEST_F(DataManager, SymbolLocations)
{
    // The kind of a piece decides which of its fields is read: 2 is memory at Addr, 1 is a
    // constant in Value, and 4 is a register given by its debug number in Reg.
    DATA_SYM_LOC mem{};
    mem.NumPieces = 1;
    mem.aPieces[0].Kind = 2;
    mem.aPieces[0].Addr = 0x20000804;
    EXPECT_EQ(dm.ReadSymDataAsync(&a, &mem, 4, nullptr), 2);
    ASSERT_EQ(MemJobs(), 1);
    dev.CompleteMem(dm, dev.jobs[0]);
    ASSERT_EQ(a.calls, std::vector<std::string>({"loc 4"}));
    EXPECT_EQ(a.lastData, std::vector<U8>({4, 5, 6, 7}));
    EXPECT_EQ(dm.ReadSymDataAsync(&a, &mem, 9, nullptr), 1);

    DATA_SYM_LOC konst{};
    konst.NumPieces = 1;
    konst.aPieces[0].Kind = 1;
    konst.aPieces[0].Value = 0x1234;
    // A constant needs no target, so it is answered at once. The bytes come out lowest first,
    // which turns 0x1234 into 0x34, 0x12.
    EXPECT_EQ(dm.ReadSymDataAsync(&b, &konst, 2, nullptr), 0);
    EXPECT_EQ(b.lastData, std::vector<U8>({0x34, 0x12}));

    DATA_SYM_LOC reg{};
    reg.NumPieces = 1;
    reg.aPieces[0].Kind = 4;
    reg.aPieces[0].Reg = 1;
    dev.halted = false;
    EXPECT_EQ(dm.ReadSymDataAsync(&b, &reg, 4, nullptr), 1) << "registers cannot be read while running";
    dev.halted = true;

    // Synchronous: read from the target and kept in the cache.
    U8 value[4] = {};
    mem.aPieces[0].Addr = 0x20000900;
    EXPECT_EQ(dm.ReadSymData(&mem, 4, nullptr, value), 0);
    EXPECT_EQ(value[1], 0x01);
    EXPECT_EQ(DATACACHE_ReadByName(nullptr, 0x20000900, 4, nullptr, nullptr), DATACACHE_STATE_VALID);
    // Nine bytes are refused here as in the asynchronous call above, but with -1 instead of 1.
    EXPECT_EQ(dm.ReadSymData(&mem, 9, nullptr, value), -1);

    QByteArray text;
    // The string ends at the zero byte, which is not part of the result. It has to be put there,
    // since the fill pattern would have 0x02 at this place.
    dev.mem[0xA00] = 'h', dev.mem[0xA01] = 'i', dev.mem[0xA02] = 0;
    EXPECT_EQ(dm.ReadTargetString(0x20000A00, &text), 0);
    EXPECT_EQ(text, QByteArray("hi"));
    EXPECT_EQ(dm.ReadTargetString(0, &text), 1);
    // The buffer has room for four bytes, so the call must give up on the count before it copies
    // anything.
    EXPECT_EQ(dm.ReadTargetMem(0x20000A00, 5001, value), 1);
}

// A synchronous read that misses the cache inside the device's RAM reads the 512-byte block around it once,
// cut at the RAM's ends; anywhere else (peripherals), or through a memory zone, only the bytes asked for.
TEST_F(DataManager, SyncReadsFillRamBlocksAndNothingOutsideRam)
{
    auto mem = [](U32 addr) {
        DATA_SYM_LOC loc{};
        loc.NumPieces = 1;
        loc.aPieces[0].Kind = 2;
        loc.aPieces[0].Addr = addr;
        return loc;
    };
    using READS = std::vector<std::pair<U32, U32>>;
    // Blocks start at multiples of 512: the reads at 0x204, 0x208 and 0x3FC fall into 0x200 to
    // 0x3FF and share one, while 0x1FC and 0x200 lie in two. RAM starting at 0x100 cuts the block
    // from 0 to 256 bytes, and RAM ending at 0x300 does the same to the block from 0x200. With RAM
    // ending at 0x302, a read of 0x300 to 0x303 is not wholly inside and gets just its four bytes.
    struct CASE
    {
        const char* What;
        std::pair<U32, U32> Ram;
        std::vector<U32> Addrs; // 4-byte reads, in order
        READS Reads;
    } const cases[] = {
        {"no RAM named", {0, 0}, {0x20000204, 0x20000208}, {{0x20000204, 4}, {0x20000208, 4}}},
        {"one block for neighbours", {0x20000000, 0x1000}, {0x20000204, 0x20000208, 0x200003FC}, {{0x20000200, 512}}},
        {"next block on its own",
         {0x20000000, 0x1000},
         {0x200001FC, 0x20000200},
         {{0x20000000, 512}, {0x20000200, 512}}},
        {"cut at RAM's start", {0x20000100, 0xF00}, {0x20000104}, {{0x20000100, 256}}},
        {"cut at RAM's end", {0x20000000, 0x300}, {0x200002F0}, {{0x20000200, 256}}},
        {"straddling RAM's end", {0x20000000, 0x302}, {0x20000300}, {{0x20000300, 4}}},
        {"outside RAM", {0x20000800, 0x800}, {0x20000010}, {{0x20000010, 4}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.What);
        // The cases use overlapping addresses, so a block left in the cache by one would hide the
        // reads of the next.
        DATACACHE_InvalidateAll();
        dev.ram = c.Ram;
        dev.reads.clear();
        for (U32 addr : c.Addrs) {
            const DATA_SYM_LOC loc = mem(addr);
            U8 value[4] = {};
            ASSERT_EQ(dm.ReadSymData(&loc, 4, nullptr, value), 0);
            EXPECT_EQ(value[0], U8(addr - dev.memBase));
            EXPECT_EQ(value[3], U8(addr - dev.memBase + 3));
        }
        EXPECT_EQ(dev.reads, c.Reads);
    }

    // A written value the cache holds stays when the block around it is read.
    DATACACHE_InvalidateAll();
    dev.ram = {0x20000000, 0x1000};
    const U8 written[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The read at 0x404 fetches the block from 0x400 to 0x5FF, which covers these bytes. The fake
    // memory holds 0x10 at 0x410, so 0xDE shows that filling the block skipped bytes that were
    // already valid.
    DATACACHE_Write(DATACACHE_GetZone(nullptr), 0x20000410, 4, written, nullptr);
    U8 value[4] = {};
    DATA_SYM_LOC loc = mem(0x20000404);
    ASSERT_EQ(dm.ReadSymData(&loc, 4, nullptr, value), 0);
    loc = mem(0x20000410);
    ASSERT_EQ(dm.ReadSymData(&loc, 4, nullptr, value), 0);
    EXPECT_EQ(value[0], 0xDE);

    // A zone reads only what is asked.
    DATACACHE_InvalidateAll();
    dev.reads.clear();
    // The address lies in RAM and the cache is empty, so without the zone this would fetch the 512
    // bytes from 0x200.
    loc = mem(0x20000204);
    ASSERT_EQ(dm.ReadSymData(&loc, 4, "AHB-AP", value), 0);
    EXPECT_EQ(dev.reads, READS({{0x20000204, 4}}));
}

TEST_F(DataManager, RegisterLocationsAreFetchedAndAnswered)
{
    const CORE_PLUGIN_INIT init = coretest::MakeInit(TEST_PLUGIN_GOOD);
    ASSERT_EQ(Core::Init(&init), 0);
    struct ExitCore
    {
        ~ExitCore() { Core::Exit(); }
    } exitCore;
    // Debug register 1 is the stand-in plugin's register 3.
    DATA_SYM_LOC reg{};
    reg.NumPieces = 1;
    reg.aPieces[0].Kind = 4;
    reg.aPieces[0].Reg = 1;
    EXPECT_EQ(dm.ReadSymDataAsync(&a, &reg, 4, nullptr), 2);
    EXPECT_EQ(dm.ReadSymDataAsync(&b, &reg, 4, nullptr), 2);
    ASSERT_EQ(dev.jobs.size(), 1u) << "the second asks while the register is pending";
    EXPECT_EQ(dev.jobs[0].regs, std::vector<U32>({3}));
    U32 idx = 3;
    U64 value = 0x11223344;
    U8 status = 0;
    // One completion serves both listeners. They asked for a location and not for a register, so
    // they are answered with "loc" and the value as bytes, lowest first.
    dm.OnDeviceReadRegsDone(1, &idx, &value, &status);
    EXPECT_EQ(a.calls, std::vector<std::string>({"loc 4"}));
    EXPECT_EQ(b.calls, std::vector<std::string>({"loc 4"}));
    EXPECT_EQ(a.lastData, std::vector<U8>({0x44, 0x33, 0x22, 0x11}));

    // While a caller frame is unwound, its register table answers instead of the cache.
    ASSERT_EQ(Core::SetFrameRegValue(0, 0, 1, 0x55, CORE_REG_STATE_VALID), 0);
    ASSERT_EQ(Core::SetCurrentFrameCell(0, 0), 0);
    U8 out[4] = {};
    // The cache still holds 0x11223344 for this register, whose first byte would be 0x44. The 0x55
    // shows that the table of the selected frame goes first. The selection is cleared afterwards
    // so that later reads use the cache again.
    EXPECT_EQ(dm.ReadSymData(&reg, 4, nullptr, out), 0);
    EXPECT_EQ(out[0], 0x55);
    Core::ClearCurrentFrameCell();

    // A halt drops what is still recorded; the late answer reaches nobody.
    dev.jobs.clear();
    dm.OnDeviceWriteAccess(true);
    // The write access has made the cached register unusable, so the same location needs a job
    // again. The halt drops that request, and the count of one call at the end is the answer from
    // before.
    EXPECT_EQ(dm.ReadSymDataAsync(&a, &reg, 4, nullptr), 2);
    dm.OnDeviceHaltDone(0, HALT_REASONS(0));
    dm.OnDeviceReadRegsDone(1, &idx, &value, &status);
    EXPECT_EQ(a.calls.size(), 1u);
}

TEST_F(DataManager, WriteOfATwoPieceLocation)
{
    DATA_SYM_LOC loc{};
    loc.NumPieces = 2;
    loc.aPieces[0].Kind = 2, loc.aPieces[0].Addr = 0x20000000, loc.aPieces[0].Size = 4;
    loc.aPieces[1].Kind = 2, loc.aPieces[1].Addr = 0x20000010, loc.aPieces[1].Size = 4;
    const U8 data[8] = {};
    // Two pieces of four bytes make eight, so six is refused. With the right size each piece
    // becomes a write of its own, in the order of the pieces and at its own address.
    EXPECT_EQ(dm.WriteSymDataAsync(&loc, 6, nullptr, data), -1) << "the size does not cover both pieces";
    dev.jobs.clear();
    EXPECT_EQ(dm.WriteSymDataAsync(&loc, 8, nullptr, data), 0);
    ASSERT_EQ(dev.jobs.size(), 2u);
    EXPECT_EQ(dev.jobs[1].addr, 0x20000010u);
}

} // namespace
