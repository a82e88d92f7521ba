// Instruction trace and high-speed sampling of the demo firmware in QEMU, through the device's jobs and the
// real probe library: the trace beside gdb-multiarch's instruction steps and beside QEMU's own execution log,
// its time stamps and statistics, and samples of the running program's counter. Also the streams QEMU does
// not give, with the device's texts for them.
#include "device_qemu_fixture.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "qemu_reference.h"

#include "foundation/sysvars.h"
#include "vantle.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

using namespace devtest;

namespace {

const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

std::string DemoElf() { return std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf"; }

// The conditional branches of the program and their lengths, from arm-none-eabi-objdump.
std::map<U32, U32> ConditionalBranches(const std::string& elf)
{
    std::map<U32, U32> branches;
    FILE* p = popen((std::string(TAVRIN_ARM_OBJDUMP_PATH) + " -d " + elf + " 2>/dev/null").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) {
        // "     5e6:\td3f3      \tbcc.n\t5d0 <...>"
        unsigned addr = 0;
        char enc[64] = "", mnemonic[64] = "";
        if (std::sscanf(buf, " %x:\t%63[0-9a-f ]\t%63s", &addr, enc, mnemonic) != 3)
            continue;
        std::string m = mnemonic, e = enc;
        e.erase(std::remove(e.begin(), e.end(), ' '), e.end());
        if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".n") == 0 || m.compare(m.size() - 2, 2, ".w") == 0))
            m.resize(m.size() - 2);
        static const char* const conds[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                            "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};
        bool cond = m == "cbz" || m == "cbnz";
        for (const char* c : conds)
            cond = cond || m == std::string("b") + c;
        if (cond)
            branches[addr] = static_cast<U32>(e.size() / 2);
    }
    if (p)
        pclose(p);
    return branches;
}

class DeviceStreamsQemu : public DeviceQemu
{
protected:
    // Collects what the trace and statistics reads deliver (their buffers live only during delivery).
    struct Collector : CDeviceEventListener
    {
        std::vector<U32> addrs;
        std::vector<VANTLE_STRACE_TIMESTAMP_INFO> stamps;
        int count = -2;
        U32 readSinceHalt = 0;
        std::vector<U64> fetched, notExecuted;
        U64 totalFetched = 0, totalNotExecuted = 0;
        bool statsDone = false;
        void OnDeviceReadInstTraceDone(U32, U32 n, U32, U32 sinceHalt, void* a, void* s, U32 nStamps) override
        {
            count = static_cast<int>(n);
            readSinceHalt = sinceHalt;
            addrs.assign(static_cast<U32*>(a), static_cast<U32*>(a) + n);
            stamps.clear();
            if (s)
                stamps.assign(static_cast<VANTLE_STRACE_TIMESTAMP_INFO*>(s),
                              static_cast<VANTLE_STRACE_TIMESTAMP_INFO*>(s) + nStamps);
        }
        void OnDeviceReadInstTraceFailed(U32) override { count = -1; }
        I64 word = -1; // -1 pending, -2 failed
        void OnDeviceReadMemDone(U32, U32 n, const char*, U8* data, U8* status) override
        {
            U32 v = 0;
            if (n == 4 && !(status[0] | status[1] | status[2] | status[3]))
                std::memcpy(&v, data, 4);
            word = n == 4 ? I64(v) : -2;
        }
        void OnDeviceReadMemFailed(U32, U32, const char*) override { word = -2; }
        void OnDeviceReadInstStatsDone(U32, void*, U32 n, U64 r1, U64 r2, void* p1, void* p2) override
        {
            fetched.assign(static_cast<U64*>(p1), static_cast<U64*>(p1) + n);
            notExecuted.assign(static_cast<U64*>(p2), static_cast<U64*>(p2) + n);
            totalFetched = r1;
            totalNotExecuted = r2;
            statsDone = true;
        }
    } collector;

    void SetUp() override
    {
        DeviceQemu::SetUp();
        collector.RegisterDeviceListener();
        for (int v : {VAR_TRACE_SOURCE, VAR_TRACE_TIMESTAMPS_ENABLED})
            SysVars::ResetToDefault(v);
    }
    void TearDown() override
    {
        collector.UnregisterDeviceListener();
        DeviceQemu::TearDown();
        SysVars::ResetToDefault(VAR_TRACE_SOURCE);
    }

    // A word of the target's memory through a read job (while it runs too); false on failure.
    bool ReadWord(U32 addr, U32& value)
    {
        collector.word = -1;
        EXPECT_EQ(dev->ReadMemAsync(addr, 4, 4, 4, 0, nullptr), 0);
        if (!WaitFor([&] { return collector.word != -1; }, 30000) || collector.word < 0)
            return false;
        value = static_cast<U32>(collector.word);
        return true;
    }
    void RunToAndHalt(U32 addr)
    {
        rec.Clear();
        ASSERT_EQ(dev->RunToAsync(addr), 0);
        ASSERT_TRUE(WaitCall(Halt(addr, HR_RUN_TO), 60000)) << rec.All();
    }
    void StartTrace()
    {
        ASSERT_EQ(SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), TRACE_SOURCE_PINS, false), 0);
        rec.Clear();
        DEVICE_JOB job = {};
        job.Type = JT_ENABLE_SIMPLE_TRACE;
        ASSERT_EQ(dev->ScheduleJob(&job), 0);
        ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    }
    // One read job; false when it failed.
    bool ReadOnce()
    {
        collector.count = -2;
        EXPECT_EQ(dev->ReadSimpleInstTraceAsync(true), 0);
        EXPECT_TRUE(WaitFor([&] { return collector.count != -2; }, 60000));
        return collector.count >= 0;
    }
    // Every item of the trace, oldest first, checking the time stamps of each read on the way: one at index
    // 0, each telling the item's number since the start (total - 1 - items read before it). A total of 0 is
    // taken from the first stamp.
    std::vector<U32> ReadWholeTrace(U64 expectedTotal)
    {
        std::vector<U32> newestFirst;
        while (ReadOnce() && collector.count > 0) {
            if (expectedTotal == 0 && !collector.stamps.empty())
                expectedTotal = collector.stamps.front().Cycles + 1;
            EXPECT_FALSE(collector.stamps.empty());
            EXPECT_EQ(collector.stamps.empty() ? 1u : collector.stamps.front().Index, 0u);
            for (const auto& s : collector.stamps) {
                EXPECT_LT(s.Index, static_cast<U32>(collector.count));
                EXPECT_EQ(s.Cycles, expectedTotal - 1 - (newestFirst.size() + s.Index)) << "stamp at " << s.Index;
            }
            newestFirst.insert(newestFirst.end(), collector.addrs.begin(), collector.addrs.end());
        }
        EXPECT_EQ(collector.count, 0) << "the last read finds nothing older";
        return std::vector<U32>(newestFirst.rbegin(), newestFirst.rend());
    }
};

// From main to systick_start (UART accesses, no interrupt): the trace is gdb's sequence of instruction
// steps; its time stamps and statistics count the same; a step starts the next read at the newest item.
TEST_F(DeviceStreamsQemu, TraceIsGdbsInstructionStepsFromMainToSysTickStart)
{
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the trace tests";
    const U32 systickStart = elf.Symbol("systick_start") & ~1u;
    ASSERT_NE(systickStart, 0u);
    const std::string script = "break *main\ncontinue\ndelete\npython\n"
                               "target = int(gdb.parse_and_eval('(unsigned)&systick_start')) & ~1\n"
                               "last = None\n"
                               "while True:\n"
                               "    pc = int(gdb.parse_and_eval('(unsigned)$pc'))\n"
                               "    if pc == target:\n"
                               "        break\n"
                               "    if pc != last:\n" // QEMU may report a step it did not run
                               "        print('PC %d' % pc)\n"
                               "    last = pc\n"
                               "    gdb.execute('stepi', to_string=True)\n"
                               "print('END')\n"
                               "end\n";
    std::vector<U32> reference;
    // A run without its end lost its port to another test meanwhile, or its stub came up late: try again.
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 5 && std::find(lines.begin(), lines.end(), "END\n") == lines.end(); ++attempt)
        lines = RunGdbOnQemu(DemoElf(), script, 600);
    for (const std::string& line : lines) {
        unsigned pc = 0;
        if (std::sscanf(line.c_str(), "PC %u", &pc) == 1)
            reference.push_back(pc);
    }
    ASSERT_GT(reference.size(), 100u);
    ASSERT_EQ(reference.front(), mainAddr);

    DownloadAndReset();
    RunToAndHalt(mainAddr);
    StartTrace();
    RunToAndHalt(systickStart);
    const std::vector<U32> trace = ReadWholeTrace(reference.size());
    ASSERT_EQ(trace.size(), reference.size());
    EXPECT_TRUE(trace == reference) << "first difference at item "
                                    << std::mismatch(trace.begin(), trace.end(), reference.begin()).first -
                                           trace.begin();

    // Statistics over the program's code: fetches per halfword slot, fall-throughs of conditional branches.
    std::map<U32, U64> fetched, notExecuted;
    const std::map<U32, U32> branches = ConditionalBranches(DemoElf());
    ASSERT_FALSE(branches.empty());
    for (size_t i = 0; i < reference.size(); ++i) {
        ++fetched[reference[i]];
        auto b = branches.find(reference[i]);
        // The last instruction's successor has not run yet: its branch is not decided.
        if (b != branches.end() && i + 1 < reference.size() && reference[i + 1] == b->first + b->second)
            ++notExecuted[b->first];
    }
    const U32 ranges[2] = {0, 0x1000};
    ASSERT_EQ(dev->ReadSimpleTraceInstStatsAsync(1, ranges), 0);
    ASSERT_TRUE(WaitFor([&] { return collector.statsDone; }, 30000)) << rec.All();
    ASSERT_EQ(collector.fetched.size(), 0x800u);
    EXPECT_EQ(collector.totalFetched, reference.size());
    U64 expectedNotExecuted = 0;
    for (U32 slot = 0; slot < 0x800; ++slot) {
        const U32 addr = 2 * slot;
        EXPECT_EQ(collector.fetched[slot], fetched.count(addr) ? fetched[addr] : 0) << std::hex << addr;
        EXPECT_EQ(collector.notExecuted[slot], notExecuted.count(addr) ? notExecuted[addr] : 0) << std::hex << addr;
        expectedNotExecuted += notExecuted.count(addr) ? notExecuted[addr] : 0;
    }
    EXPECT_EQ(collector.totalNotExecuted, expectedNotExecuted);
    EXPECT_GT(expectedNotExecuted, 0u) << "the stretch has loops that end by falling through";

    // One instruction step: the next read starts again at the newest item, the stepped instruction.
    rec.Clear();
    ASSERT_EQ(dev->StepInstAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStepInstDone") == 1; })) << rec.All();
    ASSERT_TRUE(ReadOnce());
    ASSERT_GE(collector.count, 2);
    EXPECT_EQ(collector.addrs[0], systickStart);
    EXPECT_EQ(collector.addrs[1], reference.back());
    EXPECT_EQ(collector.readSinceHalt, 1u);
    ASSERT_FALSE(collector.stamps.empty());
    EXPECT_EQ(collector.stamps[0].Cycles, reference.size());
}

// Over a stretch from main into SysTick_Handler and back: QEMU's own -singlestep log of the program under
// the same instruction counting runs the same instructions, interrupt included. The target is halted only
// at the stretch's ends (a halt inside the handler makes QEMU take the interrupt again): it runs from main
// until the tick counter, read while it runs, has moved.
TEST_F(DeviceStreamsQemu, TraceIsQemusOwnExecutionLogAroundAnInterrupt)
{
    const U32 handler = elf.Symbol("SysTick_Handler") & ~1u, ticks = elf.Symbol("g_ticks");
    const U32 handlerEnd = elf.Symbol("systick_start") & ~1u; // the next function
    // The halt is asynchronous: now and then it lands in a later tick's handler, and that run cannot be
    // compared. The stretch is then run again from reset.
    std::vector<U32> trace;
    for (int attempt = 0; attempt < 3; ++attempt) {
        DownloadAndReset();
        RunToAndHalt(mainAddr);
        StartTrace();
        ContinueAndWaitRunning();
        ASSERT_TRUE(WaitFor(
            [&] {
                U32 value = 0;
                return ReadWord(ticks, value) && value > 0;
            },
            120000));
        rec.Clear();
        ASSERT_EQ(dev->HaltAsync(), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        trace = ReadWholeTrace(0);
        ASSERT_FALSE(trace.empty());
        if (!(trace.back() >= handler && trace.back() < handlerEnd))
            break;
    }
    ASSERT_GT(trace.size(), 1000000u);
    EXPECT_GE(std::count(trace.begin(), trace.end(), handler), 1);
    EXPECT_FALSE(trace.back() >= handler && trace.back() < handlerEnd) << "halted after leaving the handler";

    // The reference: as many instructions from main.
    size_t mainAt = 0;
    const std::vector<U32> log = QemuSinglestepPcs(DemoElf(), [&](const std::vector<U32>& pcs, size_t final) {
        if (!mainAt && pcs[final - 1] == mainAddr)
            mainAt = final;
        return mainAt && final >= mainAt - 1 + trace.size();
    });
    ASSERT_FALSE(log.empty()) << "QEMU's log did not run that far";
    const std::vector<U32> reference(log.begin() + static_cast<long>(mainAt - 1),
                                     log.begin() + static_cast<long>(mainAt - 1 + trace.size()));
    EXPECT_TRUE(trace == reference) << "first difference at item "
                                    << std::mismatch(trace.begin(), trace.end(), reference.begin()).first -
                                           trace.begin();
}

// Samples of g_counter while the program runs: rising time stamps, never falling values, never taken
// before their period has passed; sampling asked faster than QEMU answers goes as fast as it can.
TEST_F(DeviceStreamsQemu, SamplingTheCounterWhileRunning)
{
    const U32 counter = elf.Symbol("g_counter");
    struct Samples : CDeviceEventListener
    {
        std::vector<std::pair<U32, U32>> records; // stamp, value
        int reads = 0;
        void OnDeviceReadHSSDone(U32, U32 n, U8* data) override
        {
            ++reads;
            for (U32 i = 0; i + 8 <= n; i += 8) {
                U32 stamp, value;
                std::memcpy(&stamp, data + i, 4);
                std::memcpy(&value, data + i + 4, 4);
                records.emplace_back(stamp, value);
            }
        }
    } samples;
    samples.RegisterDeviceListener();
    DownloadAndReset();
    RunToAndHalt(mainAddr);
    for (int periodUs : {100, 20000}) {
        SCOPED_TRACE(periodUs);
        samples.records.clear();
        rec.Clear();
        const U32 range[2] = {counter, counter + 4};
        DEVICE_JOB start = {};
        start.Type = JT_START_HSS;
        start.Arg[0] = 1;
        start.Arg[1] = static_cast<U64>(periodUs);
        start.Arg[2] = 1;
        ASSERT_EQ(CDevice::SetJobParam(&start, 0, sizeof range, range), 0);
        ASSERT_EQ(dev->ScheduleJob(&start), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartHSSDone(1,") == 1; })) << rec.All();
        ContinueAndWaitRunning();
        // Read until there are enough samples.
        const auto& r = samples.records;
        ASSERT_TRUE(WaitFor(
            [&] {
                if (r.size() >= 12 && r.back().second > r.front().second)
                    return true;
                if (!dev->IsJobPending(JT_READ_HSS))
                    dev->ReadHSSAsync();
                return false;
            },
            60000));
        rec.Clear();
        ASSERT_EQ(dev->HaltAsync(), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
        DEVICE_JOB stop = {};
        stop.Type = JT_STOP_HSS;
        ASSERT_EQ(dev->ScheduleJob(&stop), 0);
        ASSERT_TRUE(WaitCall("OnDeviceStopHSSDone()")) << rec.All();
        for (size_t k = 1; k < r.size(); ++k) {
            EXPECT_GT(r[k].first, r[k - 1].first) << k;
            EXPECT_GE(r[k].second, r[k - 1].second) << k;
            EXPECT_GE(r[k].first, k * static_cast<U64>(periodUs)) << "sample " << k << " came early";
        }
    }
    samples.UnregisterDeviceListener();
}

// What QEMU does not give: MBX, SWO and power trace, each with the device's own text.
TEST_F(DeviceStreamsQemu, AbsentStreamsAreRefusedWithTheirTexts)
{
    Connect(CM_ATTACH_HALT);
    EXPECT_EQ(dev->GetHWCapability(HWCAP_STREAMING_TRACE), 1);
    EXPECT_EQ(dev->GetHWCapability(HWCAP_SWO), 0);
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_SWO).toStdString(), "Vantle emulator does not support SWO.");
    rec.Clear();
    DEVICE_JOB mbx = {};
    mbx.Type = JT_START_MBX;
    ASSERT_EQ(dev->ScheduleJob(&mbx), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStartMBXFailed()")) << rec.All();
    EXPECT_TRUE(rec.HasLog("StartMBX: VANTLE API call failed: "));
    ASSERT_EQ(dev->StartSWOTraceAsync(25000000, 0), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStartSWOTraceFailed(25000000,0,1)")) << rec.All();
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_SWO).toStdString(), "SWO trace not supported");
    ASSERT_EQ(dev->StartPowerTraceAsync(1, 1000), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStartPowerTraceFailed(1,1000,2,1)")) << rec.All();
    EXPECT_TRUE(rec.HasLog("StartPowerTrace: not all of the selected channels are supported."));
}

} // namespace
