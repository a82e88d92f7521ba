// The device's streams (MBX channel, high-speed sampling, power trace, instruction trace, SWO) through the
// fake probe library: the calls and records it receives, the jobs' results, completions and texts.
#include "device_test_util.h"
#include "fake_fixture.h"

#include "foundation/sysvars.h"
#include "vantle.h"

#include <QMutexLocker>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using namespace devtest;

namespace {

// Writes two lower-case digits per byte, high half first, in memory order, so the byte 0x1A gives
// "1a" and n = 0 gives an empty string. The sampling and power tests use it to compare a whole
// record, every field at once, with the bytes the fake noted in its call text.
std::string Hex(const void* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const U8 b = static_cast<const U8*>(p)[i];
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// A failing ASSERT here leaves this helper and not the calling test, which runs on with the
// variable unchanged. The index is added to the message because the helper's own line number is
// the same for all callers.
void SetVar(int index, U64 value) { ASSERT_EQ(SysVars::SetValue(SysVars::GetRow(index), value, false), 0) << index; }

// Adds three ways to drive the device to the fake-library fixture: Settle waits for the whole
// queue, Locked calls a device method directly on the test thread, and RunJob sends one job
// through the queue. The texts and completions of the device are read from rec, the library calls
// from Fake().
class DeviceStreams : public DeviceFake
{
protected:
    // The variables that the tests below change or whose defaults they rely on, such as
    // PortWidth=4 and time stamps on in the trace configuration test. They are reset before and
    // after each test; a test that sets a further variable needs it added here, or the value leaks
    // into the next test.
    const std::vector<int> vars = {VAR_MBX_ENABLED,        VAR_ALLOW_BMA_EMULATION, VAR_TRACE_SOURCE,
                                   VAR_TRACE_PORT_WIDTH,   VAR_TRACE_PORT_DELAY_0,  VAR_TRACE_PORT_DELAY_1,
                                   VAR_TRACE_PORT_DELAY_2, VAR_TRACE_PORT_DELAY_3,  VAR_TRACE_TIMESTAMPS_ENABLED};

    // The base class sets up first and is torn down last, so the variables are reset while the
    // base fixture is in place on both sides.
    void SetUp() override
    {
        DeviceFake::SetUp();
        for (int v : vars)
            SysVars::ResetToDefault(v);
    }
    void TearDown() override
    {
        for (int v : vars)
            SysVars::ResetToDefault(v);
        DeviceFake::TearDown();
    }

    // Waits until the jobs queued so far have run and their completions were delivered: a marker job of the
    // first class runs after them.
    void Settle()
    {
        // A listener of its own counts the marker's completion, so the wait does not depend on
        // what rec holds or on a test clearing it.
        struct Marker : CDeviceEventListener
        {
            int done = 0;
            void OnDeviceResetBPsDone() override { ++done; }
        } marker;
        // Registered before the job is queued, otherwise the completion could be delivered before
        // anyone counts it.
        marker.RegisterDeviceListener();
        DEVICE_JOB job = {};
        job.Type = JT_RESET_BPS;
        ASSERT_EQ(dev->ScheduleJob(&job), 0);
        // Both conditions are needed: the marker shows that the jobs ahead of it are through, and
        // the empty queue covers jobs that those jobs queued in turn. The count must be exactly 1,
        // so no other JT_RESET_BPS may be waiting when Settle is called.
        ASSERT_TRUE(WaitFor([&] { return marker.done == 1 && !dev->IsJobPending(JT_ANY); }));
        Drain();
        marker.UnregisterDeviceListener();
    }
    // Runs fn on this thread with the device thread held off, then delivers the texts it posted.
    template <class F>
    auto Locked(F&& fn)
    {
        // A void result cannot be kept in a variable, so that case needs a branch of its own; if
        // constexpr leaves the other branch uncompiled for it.
        if constexpr (std::is_void_v<decltype(fn())>) {
            {
                // The inner scope releases the mutex before Drain, so the device thread is free
                // again while the texts are delivered. fn itself must not wait for a job, because
                // none can run while the mutex is held here.
                QMutexLocker lock(&dev->Mutex());
                fn();
            }
            Drain();
        } else {
            // The lambda called on the spot ends the lock's scope but keeps the result for after
            // Drain. The result is returned by value.
            auto result = [&] {
                QMutexLocker lock(&dev->Mutex());
                return fn();
            }();
            Drain();
            return result;
        }
    }
    // Queues a zeroed job of the type (with the arguments) and waits for its completion text; the texts and
    // calls recorded before are forgotten.
    void RunJob(int type, const std::string& completion, std::vector<U64> args = {})
    {
        // Cleared before queueing, so that WaitCall cannot be met by an equal completion of an
        // earlier job. The fake's own call list is separate and goes on counting across RunJob;
        // Fake().Reset() is what empties it.
        rec.Clear();
        DEVICE_JOB job = {};
        job.Type = type;
        // Arguments fill Arg from index 0 and the others stay zero. There is no bound check here,
        // so args must not be longer than the job's Arg array.
        for (size_t i = 0; i < args.size(); ++i)
            job.Arg[i] = args[i];
        ASSERT_EQ(dev->ScheduleJob(&job), 0);
        // On a timeout this leaves RunJob but not the test, and the message lists everything that
        // did arrive.
        ASSERT_TRUE(WaitCall(completion)) << rec.All();
    }
    // Gives the latest library call whose text starts with the prefix, or an empty string if there
    // was none; the table test below uses that to check that a command was not sent.
    std::string Last(const char* prefix) { return Fake().LastCall(prefix); }
};

// ---- MBX channel ----

TEST_F(DeviceStreams, MBXStartSendsTheControlBlockCommands)
{
    struct Case
    {
        const char* name;
        // -1 means that no address is configured and no SetMBXAddr may be sent. 0 is an ordinary
        // address here, as the third case shows.
        I32 cbAddr;
        // Flat pairs of start address and size, so four values make two ranges.
        std::vector<U32> ranges;
        // The exact command text expected; an empty string says that the command must not be sent
        // at all.
        std::string rangesCmd, addrCmd;
    } cases[] = {
        {"two search ranges, the library searches",
         -1,
         {0x20000000, 0x1000, 0x20010000, 0x800},
         "ExecCommand SetMBXSearchRanges 0x20000000 0x1000, 0x20010000 0x800",
         ""},
        {"an address, no ranges", 0x20000400, {}, "", "ExecCommand SetMBXAddr 0x20000400"},
        {"address 0 is sent as well",
         0,
         {0x10, 0x20},
         "ExecCommand SetMBXSearchRanges 0x10 0x20",
         "ExecCommand SetMBXAddr 0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset also drops the prepared answers, so the memory access answer has to be given again
        // after it and before connecting.
        Fake().Reset();
        Fake().SetBMAAnswer(1);
        DEVICE_SETTINGS s = dev->GetSettings();
        s.MBXCtrlBlockAddr = c.cbAddr;
        // The device takes the number of pairs, not of values: 4 values / 2 = 2 ranges. Entries
        // that an earlier case left behind in the array lie beyond this count and are not sent.
        s.Param17 = static_cast<I32>(c.ranges.size() / 2);
        std::copy(c.ranges.begin(), c.ranges.end(), s.MBXSearchRanges);
        dev->SetSettings(s);
        ConnectOk(CM_ATTACH_HALT);
        rec.Clear();
        RunJob(JT_START_MBX, "OnDeviceStartMBXDone()");
        EXPECT_TRUE(dev->IsMBXStarted());
        EXPECT_EQ(Fake().CallCount("ExecCommand SetMBXSearchRanges"), c.rangesCmd.empty() ? 0 : 1);
        EXPECT_EQ(Last("ExecCommand SetMBXSearchRanges"), c.rangesCmd);
        EXPECT_EQ(Last("ExecCommand SetMBXAddr"), c.addrCmd);
        // The short prefix matches both SetMBXSearchRanges and SetMBXAddr, so the order check also
        // holds for the cases that send one of them. The control block commands have to reach the
        // library before the channel is started.
        EXPECT_LT(Fake().CallIndex("ExecCommand SetMBX"), Fake().CallIndex("MBX_Control 0"));
        EXPECT_TRUE(rec.HasLog("Starting MBX"));
        // Disconnecting stops the channel.
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        // MBX_Control 0 is the start and 1 the stop. No stop job was queued, so this one call
        // comes from the disconnect itself.
        EXPECT_EQ(Fake().CallCount("MBX_Control 1"), 1);
        rec.Clear();
    }
}

// 50 ranges with long numbers do not fit in one command: only whole ranges are sent, the rest are named.
TEST_F(DeviceStreams, MBXSearchRangesBeyondTheCommandLimitAreLeftOutWhole)
{
    Fake().SetBMAAnswer(1);
    DEVICE_SETTINGS s = dev->GetSettings();
    s.MBXCtrlBlockAddr = -1;
    s.Param17 = DEVICE_MAX_MBX_RANGES;
    for (int i = 0; i < DEVICE_MAX_MBX_RANGES; ++i) {
        // Start and size both take eight hex digits, so each range is 21 characters plus 2 for the
        // separator. With the 19 characters of the command name and its space, 50 ranges come to
        // 19 + 50 * 23 - 2 = 1167 characters, and at most 43 ranges (1006 characters) fit in 1023.
        s.MBXSearchRanges[2 * i] = 0xA0000000u + static_cast<U32>(i) * 0x10000u;
        s.MBXSearchRanges[2 * i + 1] = 0x10000000u + static_cast<U32>(i);
    }
    dev->SetSettings(s);
    ConnectOk(CM_ATTACH_HALT);
    // Leaving ranges out is not a failure: the call still returns 0 and reports the loss by a
    // text.
    ASSERT_EQ(Locked([&] { return dev->InitMBXSearchRanges(); }), 0);
    const std::string cmd = Last("ExecCommand SetMBXSearchRanges");
    ASSERT_FALSE(cmd.empty());
    // The fake puts "ExecCommand " in front of what it receives; without it, the length is that of
    // the command the library gets.
    const std::string text = cmd.substr(std::strlen("ExecCommand "));
    EXPECT_LE(text.size(), 1023u);
    // Every range sent is whole: the last one sent ends with its full size.
    const int sent = static_cast<int>(std::count(text.begin(), text.end(), ',')) + 1;
    // The number sent comes from the commas, one fewer than the ranges. If all of them fitted, the
    // checks below would show nothing about the limit.
    ASSERT_LT(sent, DEVICE_MAX_MBX_RANGES);
    char last[64];
    // Builds the text of the last range sent from the settings; a range cut in the middle of a
    // number would not end the command with it.
    std::snprintf(last, sizeof last, "0x%X 0x%X", s.MBXSearchRanges[2 * (sent - 1)],
                  s.MBXSearchRanges[2 * (sent - 1) + 1]);
    EXPECT_EQ(text.substr(text.size() - std::strlen(last)), last);
    EXPECT_TRUE(rec.HasLog("InitMBXSearchRanges: " + std::to_string(DEVICE_MAX_MBX_RANGES - sent) +
                           " of 50 search "
                           "ranges left out"));
}

TEST_F(DeviceStreams, MBXCommandAnswersAndStartRefusals)
{
    // An answer text is an error; with a non-zero result also a warning, and the start goes on.
    Fake().SetBMAAnswer(1);
    Fake().SetCommandError("SetMBXAddr", "no such address");
    DEVICE_SETTINGS s = dev->GetSettings();
    s.MBXCtrlBlockAddr = 0x1000;
    dev->SetSettings(s);
    ConnectOk(CM_ATTACH_HALT);
    // Called directly, the method returns -1 for the refused address; the start job further down
    // runs with the same refusal and still completes as done.
    EXPECT_EQ(Locked([&] { return dev->InitMBXCtrlBlockAddr(); }), -1);
    EXPECT_TRUE(rec.HasLog("Error executing Vantle command \"SetMBXAddr 0x1000\": no such address"));
    EXPECT_TRUE(rec.HasLog("Vantle API call failed: no such address"));
    RunJob(JT_START_MBX, "OnDeviceStartMBXDone()");

    struct Case
    {
        const char* name;
        // Runs after the fake's reset and before connecting, so what it prepares overrides the
        // answers set for all cases.
        std::function<void()> setUp;
        // False leaves the device unconnected, so the job meets the first refusal of the start.
        bool connect;
        const char* text;
    } refusals[] = {
        {"not connected", [] {}, false, "StartMBX: Not connected"},
        {"no background memory access", [] { Fake().SetBMAAnswer(0); }, true, "StartMBX: not supported"},
        {"the library refuses", [] { Fake().SetAnswer("MBX_Control", -1); }, true,
         "StartMBX: VANTLE API call failed: "},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        // The loop begins with the channel still started from above, so every case disconnects
        // first. After the unconnected case this runs with no connection and is expected to
        // complete all the same.
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        Fake().Reset();
        Fake().SetBMAAnswer(1);
        c.setUp();
        if (c.connect)
            ConnectOk(CM_ATTACH_HALT);
        rec.Clear();
        RunJob(JT_START_MBX, "OnDeviceStartMBXFailed()");
        EXPECT_TRUE(rec.HasLog(c.text));
        EXPECT_FALSE(dev->IsMBXStarted());
    }
}

TEST_F(DeviceStreams, MBXReadsAndWrites)
{
    Fake().SetBMAAnswer(2); // emulated: the start accepts it, reads and writes ask VAR_ALLOW_BMA_EMULATION
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    // Stopping a channel that was not started is fine.
    RunJob(JT_STOP_MBX, "OnDeviceStopMBXDone()");
    // Stopping an idle channel completes as done with a text, unlike the stops of sampling and
    // power trace, which fail when nothing is running.
    EXPECT_TRUE(rec.HasLog("StopMBX: MBX not started"));
    // Refusals in order: disabled (even once started), not started, no background memory access.
    ASSERT_EQ(dev->ReadMBXAsync(), 0);
    // ReadMBXAsync without arguments asks for index 0 and 200000 bytes; the failure repeats the
    // request.
    ASSERT_TRUE(WaitCall("OnDeviceReadMBXFailed(0,200000)"));
    EXPECT_TRUE(rec.HasLog("ReadMBX: not enabled"));
    SetVar(VAR_MBX_ENABLED, 1);
    rec.Clear();
    ASSERT_EQ(dev->ReadMBXAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadMBXFailed(0,200000)"));
    EXPECT_TRUE(rec.HasLog("ReadMBX: not started"));
    RunJob(JT_START_MBX, "OnDeviceStartMBXDone()");
    SetVar(VAR_MBX_ENABLED, 0);
    rec.Clear();
    ASSERT_EQ(dev->ReadMBXAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadMBXFailed(0,200000)"));
    EXPECT_TRUE(rec.HasLog("ReadMBX: not enabled")) << "disabled while started";
    SetVar(VAR_MBX_ENABLED, 1);
    rec.Clear();
    // The array has 11 bytes with its terminator; the length 10 passed to the write leaves the
    // terminator out.
    const U8 ten[] = "0123456789";
    ASSERT_EQ(dev->WriteMBXAsync(10, ten), 0);
    // 4294967295 is the result -1 shown as an unsigned 32-bit number. The data come back with the
    // failure, so a listener can tell what was not written.
    ASSERT_TRUE(WaitCall("OnDeviceWriteMBXFailed(0,10,4294967295,\"0123456789\")")) << rec.All();
    EXPECT_TRUE(rec.HasLog("WriteMBX: target does not support background memory access"));
    // From here on the fake's answer 2 is accepted for reads and writes as well, and the calls
    // reach the library.
    SetVar(VAR_ALLOW_BMA_EMULATION, 1);

    // The library's answers.
    Fake().SetData("MBX_Read", "hello", 5);
    rec.Clear();
    ASSERT_EQ(dev->ReadMBXAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadMBXDone(0,200000,5,\"hello\")")) << rec.All();
    EXPECT_EQ(Last("MBX_Read"), "MBX_Read 0 200000");
    // A partial write counts as failed: the library took 4 of 10 bytes, and the completion carries
    // that 4. Just the full 10 further down gives the done text.
    Fake().SetAnswer("MBX_Write", 4);
    ASSERT_EQ(dev->WriteMBXAsync(10, ten), 0);
    ASSERT_TRUE(WaitCall("OnDeviceWriteMBXFailed(0,10,4,\"0123456789\")")) << rec.All();
    EXPECT_EQ(Last("MBX_Write"), "MBX_Write 0 10 0123456789");
    Fake().SetAnswer("MBX_Write", 10);
    ASSERT_EQ(dev->WriteMBXAsync(10, ten), 0);
    ASSERT_TRUE(WaitCall("OnDeviceWriteMBXDone(0,10,\"0123456789\")")) << rec.All();
    Fake().SetAnswer("MBX_Read", -1);
    ASSERT_EQ(dev->ReadMBXAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.HasLog("ReadMBX: VANTLE API call failed"); }));
    // A stop refused by the library is logged, yet it completes as done and the device counts the
    // channel as stopped.
    Fake().SetAnswer("MBX_Control", -1);
    RunJob(JT_STOP_MBX, "OnDeviceStopMBXDone()");
    EXPECT_TRUE(rec.HasLog("StopMBX: VANTLE API call failed"));
    EXPECT_FALSE(dev->IsMBXStarted());

    // Argument checks come first.
    Locked([&] {
        // The channel has just been stopped, so the texts about buffer and size, and not "not
        // started", show that the arguments are checked first. A read answers bad arguments with
        // -1, a write with 0, so a caller of WriteMBX cannot find such an error by testing for a
        // negative result.
        U8 buf[4];
        EXPECT_EQ(dev->ReadMBX(0, 4, nullptr), -1);
        EXPECT_EQ(dev->ReadMBX(0, 0, buf), -1);
        EXPECT_EQ(dev->WriteMBX(0, 4, nullptr), 0);
        EXPECT_EQ(dev->WriteMBX(0, 0, buf), 0);
    });
    EXPECT_TRUE(rec.HasLog("ReadMBX: invalid data buffer"));
    EXPECT_TRUE(rec.HasLog("ReadMBX: invalid transfer size: 0 bytes"));
    EXPECT_TRUE(rec.HasLog("WriteMBX: invalid data buffer"));
    EXPECT_TRUE(rec.HasLog("WriteMBX: invalid transfer size"));
}

// ---- high-speed sampling ----

TEST_F(DeviceStreams, SamplingStartSendsOneBlockRecordPerRange)
{
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    // Pairs of start and end address, the end not included: 0x20000000 to 0x20000004 is 4 bytes
    // and 0x20000100 to 0x20000140 is 0x40. This differs from the MBX ranges, which are given as
    // start and size.
    const U32 ranges[4] = {0x20000000, 0x20000004, 0x20000100, 0x20000140};
    DEVICE_JOB job = {};
    job.Type = JT_START_HSS;
    // Arg[0] counts pairs, and the parameter attached below must hold at least that many.
    job.Arg[0] = 2;
    job.Arg[1] = static_cast<U64>(-5); // a negative period is sent as 0
    job.Arg[2] = 1;
    ASSERT_EQ(CDevice::SetJobParam(&job, 0, sizeof ranges, ranges), 0);
    ASSERT_EQ(dev->ScheduleJob(&job), 0);
    // Matched by prefix because the arguments after the range count are not fixed here.
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartHSSDone(2,") == 1; })) << rec.All();
    // The records expected at the library: the end address has become a size and the last two
    // fields are zero. The two blocks are compared as raw bytes, so their order counts too.
    const VANTLE_HSS_MEM_BLOCK_DESC blocks[2] = {{0x20000000, 4, 0, 0}, {0x20000100, 0x40, 0, 0}};
    EXPECT_EQ(Last("HSS_Start"), "HSS_Start 2 0 1 " + Hex(blocks, sizeof blocks));
    EXPECT_TRUE(dev->IsHSSStarted());
    EXPECT_TRUE(rec.HasLog("Starting HSS"));

    // The data contain zero bytes, so the length 8 is given and not taken from the string.
    Fake().SetData("HSS_Read", "\x01\x00\x00\x00\xAA\xBB\xCC\xDD", 8);
    ASSERT_EQ(dev->ReadHSSAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceReadHSSDone(250000,8,") == 1; })) << rec.All();
    EXPECT_EQ(Last("HSS_Read"), "HSS_Read 250000");

    RunJob(JT_STOP_HSS, "OnDeviceStopHSSDone()");
    EXPECT_EQ(Fake().CallCount("HSS_Stop"), 1);
    RunJob(JT_STOP_HSS, "OnDeviceStopHSSFailed()");
    EXPECT_TRUE(rec.HasLog("StopHSS: hss data capture not active"));
    rec.Clear();
    ASSERT_EQ(dev->ReadHSSAsync(), 0);
    // Reading while nothing is sampled is reported as a done read of 0 bytes, with a text, and not
    // as a failure.
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceReadHSSDone(250000,0,") == 1; })) << rec.All();
    EXPECT_TRUE(rec.HasLog("ReadHSS: not started"));
}

TEST_F(DeviceStreams, SamplingStartAnswersAndLimits)
{
    ConnectOk(CM_ATTACH_HALT);
    // 511 ranges is the most that is accepted. For 512 and 0 the fake would answer 0, so these
    // refusals are the device's own. The codes -1 and -9 give the same text: a code without a text
    // of its own is reported as unspecified.
    struct Case
    {
        U32 count;
        int answer;
        bool started;
        const char* text;
    } cases[] = {
        {511, 0, true, "Starting HSS"},
        {512, 0, false, "StartHSS: invalid address range input"},
        {0, 0, false, "StartHSS: invalid address range input"},
        {1, -1, false, "StartHSS: Unspecified error"},
        {1, -2, false, "StartHSS: Failed to allocate memory for one or more buffers on the debug probe side"},
        {1, -3, false, "StartHSS: Too many memory blocks specified"},
        {1, -4, false, "StartHSS: Target hardware does not support high speed sampling"},
        {1, -9, false, "StartHSS: Unspecified error"},
    };
    // Room for 512 pairs, so the largest case has real data behind its count and is refused for
    // the count alone.
    std::vector<U32> ranges(2 * 512);
    // Adjacent ranges of 4 bytes: i = 1 gives 0x20000004 to 0x20000008.
    for (U32 i = 0; i < 512; ++i) {
        ranges[2 * i] = 0x20000000 + 4 * i;
        ranges[2 * i + 1] = 0x20000004 + 4 * i;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.answer));
        Fake().SetAnswer("HSS_Start", c.answer);
        rec.Clear();
        // Whichever code the library gives, the caller sees -1; the text alone tells the codes
        // apart.
        EXPECT_EQ(Locked([&] { return dev->StartHSS(c.count, ranges.data(), 1000, 1); }), c.started ? 0 : -1);
        EXPECT_TRUE(rec.HasLog(c.text));
        EXPECT_EQ(dev->IsHSSStarted(), c.started);
        // Stopped again, so that the next case's started state is its own result.
        if (c.started)
            Locked([&] { return dev->StopHSS(); });
    }
    // A count larger than the ranges the job carries is refused, not read beyond them.
    DEVICE_JOB job = {};
    job.Type = JT_START_HSS;
    // Three pairs are announced, but the 16 bytes attached hold two; three would need 24.
    job.Arg[0] = 3;
    ASSERT_EQ(CDevice::SetJobParam(&job, 0, 16, ranges.data()), 0);
    // The fake still answers -9 from the last case, so a failed job alone would prove nothing. The
    // unchanged call count shows that the job was refused before the library was asked.
    const int before = Fake().CallCount("HSS_Start");
    ASSERT_EQ(dev->ScheduleJob(&job), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartHSSFailed(3,") == 1; })) << rec.All();
    EXPECT_EQ(Fake().CallCount("HSS_Start"), before);
}

// ---- power trace ----

TEST_F(DeviceStreams, PowerTraceRecordsAndFrequencyTexts)
{
    ConnectOk(CM_ATTACH_HALT);
    struct Case
    {
        U32 mask, requested;
        // used is the frequency the fake grants at setup; the device reports it in the completion
        // instead of the requested one. capsFlags is what the fake returns for the capabilities.
        int used, capsFlags;
        std::vector<std::string> texts; // besides "Starting Power Trace"
        // The expected time base: 1000000 when bit 2 of the capability flags is set, otherwise
        // 1000.
        U32 timeBase;
    } cases[] = {
        {1, 1500, 2000, 0, {"(1500 Hz) is not supported. Selecting 2 kHz"}, 1000},
        {3, 1000000, 500000, 2, {"(1 MHz) is not supported. Selecting 500 kHz"}, 1000000},
        {1, 10000, 10000, 0, {}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Channels 1 and 2 are supported (bits 0 and 1), so the masks 1 and 3 both pass the check
        // against the capabilities.
        Fake().SetAnswer("POWER_Mask", 3);
        Fake().SetAnswer("POWER_Flags", c.capsFlags);
        Fake().SetAnswer("POWER_Setup", c.used);
        rec.Clear();
        ASSERT_EQ(dev->StartPowerTraceAsync(c.mask, c.requested), 0);
        ASSERT_TRUE(
            WaitCall("OnDeviceStartPowerTraceDone(" + std::to_string(c.mask) + "," + std::to_string(c.used) + ",2,1)"))
            << rec.All();
        // The record starts with its own size, 6 words * 4 bytes = 24, and the capabilities
        // request likewise with 3 * 4 = 12. It carries the requested frequency even where another
        // is granted, and its last word repeats bit 2 if the capabilities offered it: flags 2
        // gives 2, flags 0 gives 0.
        const U32 setup[6] = {24, c.mask, c.requested, 2, 1, c.capsFlags & 2 ? 2u : 0u};
        const U32 caps[3] = {12, 0, 0};
        EXPECT_EQ(Last("POWER_Control 0"), "POWER_Control 0 " + Hex(setup, sizeof setup));
        EXPECT_EQ(Last("POWER_Control 4"), "POWER_Control 4 " + Hex(caps, sizeof caps));
        // The capabilities must be read first, since the mask check and the last word of the setup
        // depend on them.
        EXPECT_LT(Fake().CallIndex("POWER_Control 4"), Fake().CallIndex("POWER_Control 0"));
        EXPECT_EQ(Fake().CallCount("POWER_Control 1"), 1);
        for (const std::string& t : c.texts) {
            EXPECT_TRUE(rec.HasLog(t)) << t;
        }
        // A granted frequency equal to the requested one must not produce the text about another
        // selection.
        if (c.texts.empty()) {
            EXPECT_FALSE(rec.HasLog("is not supported"));
        }
        EXPECT_TRUE(rec.HasLog("Starting Power Trace"));
        EXPECT_EQ(dev->GetPowerTimeBase(), c.timeBase);
        EXPECT_TRUE(dev->IsPowerTraceStarted());
        // 16 bytes make two items of 8 bytes, which is the 2 in the read's completion below.
        Fake().SetData("POWER_Read", "\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00", 16);
        ASSERT_EQ(dev->ReadPowerTraceAsync(), 0);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceReadPowerTraceDone(10000,2,") == 1; })) << rec.All();
        RunJob(JT_FLUSH_POWER_TRACE, "OnDeviceFlushPowerTraceDone()");
        RunJob(JT_STOP_POWER_TRACE, "OnDeviceStopPowerTraceDone()");
        EXPECT_FALSE(dev->IsPowerTraceStarted());
        // Drops the answers and the call counts; without it the next case would find more than one
        // POWER_Control 1.
        Fake().Reset();
    }
}

TEST_F(DeviceStreams, PowerTraceRefusals)
{
    ConnectOk(CM_ATTACH_HALT);
    // Reading before a start.
    ASSERT_EQ(dev->ReadPowerTraceAsync(), 0);
    // As with sampling, a read before the start completes as done with 0 items; the stop below
    // does fail.
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceReadPowerTraceDone(10000,0,") == 1; })) << rec.All();
    EXPECT_TRUE(rec.HasLog("ReadPowerTrace: not started"));
    RunJob(JT_STOP_POWER_TRACE, "OnDeviceStopPowerTraceFailed()");
    EXPECT_TRUE(rec.HasLog("StopPowerTrace: power tracing not active"));

    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        // What the direct call returns. A refused setup becomes -1 whatever its code, here -3,
        // while the code of a refused start is passed on, so -2 stays -2. The job part below
        // depends on that difference.
        int result;
        const char* text;
    } cases[] = {
        {"no channels", [] {}, -1, "StartPowerTrace: not all of the selected channels are supported."},
        {"capabilities unreadable",
         [] {
             Fake().SetAnswer("POWER_Mask", 1);
             Fake().SetAnswer("POWER_Caps", -1);
         },
         -1, "StartPowerTrace: not all of the selected channels are supported."},
        {"setup refused",
         [] {
             Fake().SetAnswer("POWER_Mask", 1);
             Fake().SetAnswer("POWER_Setup", -3);
         },
         -1, "StartPowerTrace: configuration returned error code -3"},
        {"start refused with -1",
         [] {
             Fake().SetAnswer("POWER_Mask", 1);
             Fake().SetAnswer("POWER_Start", -1);
         },
         -1, "power sampling could not be started. Vantle error code: -1"},
        {"start refused with -2",
         [] {
             Fake().SetAnswer("POWER_Mask", 1);
             Fake().SetAnswer("POWER_Start", -2);
         },
         -2, "power sampling could not be started. Vantle error code: -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the answers of the case before. With none prepared, no channel is reported as
        // supported, which is all that the first case needs.
        Fake().Reset();
        c.setUp();
        rec.Clear();
        EXPECT_EQ(Locked([&] { return dev->StartPowerTrace(1, 1000, 2, 1); }), c.result);
        EXPECT_TRUE(rec.HasLog(c.text));
        EXPECT_FALSE(dev->IsPowerTraceStarted());
    }
    // As a job: -1 fails it, another negative drops it without a completion.
    rec.Clear();
    // The last case leaves the fake answering -2, so this job and the next are dropped without a
    // completion. Their frequencies differ from the 200 used below, so a completion that came
    // after all could be told apart.
    ASSERT_EQ(dev->StartPowerTraceAsync(1, 1000), 0);
    ASSERT_EQ(dev->StartPowerTraceAsync(1, 500), 0);
    ASSERT_TRUE(WaitFor([&] { return !dev->IsJobPending(JT_START_POWER_TRACE); }));
    Locked([] {}); // a job taken from the queue may still be running: it must not see the next answer
    Fake().SetAnswer("POWER_Start", -1);
    ASSERT_EQ(dev->StartPowerTraceAsync(1, 200), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStartPowerTraceFailed(1,200,2,1)")) << rec.All();
    // The prefix covers done and failed alike: a count of 1 shows that the two dropped jobs
    // reported nothing.
    EXPECT_EQ(rec.CountPrefix("OnDeviceStartPowerTrace"), 1) << rec.All();
}

// ---- instruction trace ----

TEST_F(DeviceStreams, EnablingStartsTraceWithItsConfiguration)
{
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    // Enabling does not start the trace itself but queues a start job, which has its own
    // completion to wait for.
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    EXPECT_TRUE(dev->IsTraceStarted());
    const std::vector<const char*> order = {"STRACE_Config PortWidth=4", "ExecCommand SelectTraceSource=1",
                                            "ExecCommand TRACE_SetEnableTimestamps=1", "STRACE_Start"};
    // Compares each call with the one before it, which proves the whole order: port width, source
    // and time stamps have to be set before the start.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(Fake().CallIndex(order[i - 1]), Fake().CallIndex(order[i])) << order[i];
    // Selecting the source writes a line to the log, while the time stamp command is sent without
    // one.
    EXPECT_TRUE(rec.HasLog("Executed Vantle command \"SelectTraceSource=1\""));
    EXPECT_FALSE(rec.HasLog("Executed Vantle command \"TRACE_SetEnableTimestamps=1\""));
    // Enabling again while started queues nothing; disabling queues the stop.
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    RunJob(JT_DISABLE_SIMPLE_TRACE, "OnDeviceDisableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStopInstTraceDone()")) << rec.All();
    // Still 1 after enabling twice, so the second enabling did not start the trace again.
    EXPECT_EQ(Fake().CallCount("STRACE_Start"), 1);
    EXPECT_EQ(Last("STRACE_Stop"), "STRACE_Stop 0");
    RunJob(JT_DISABLE_SIMPLE_TRACE, "OnDeviceDisableInstTraceFailed()");
    EXPECT_TRUE(rec.HasLog("DisableSimpleInstTrace: simple instruction trace already disabled"));
    // The trace buffer as source: no time stamps.
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_BUFFER);
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    EXPECT_EQ(Last("ExecCommand TRACE_SetEnableTimestamps"), "ExecCommand TRACE_SetEnableTimestamps=0");
    EXPECT_EQ(Last("ExecCommand SelectTraceSource"), "ExecCommand SelectTraceSource=0");
    // The probe keeps its source: the restarts of the trace (each clear of it, a program's open) configure it
    // anew without telling the source again, and without its line; the next connection tells it once more.
    const int told = Fake().CallCount("ExecCommand SelectTraceSource");
    rec.Clear();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dev->FlushSimpleInstTraceBufferAsync(), 0);
        // rec is not cleared inside the loop, so the count grows with i. Waiting for each flush
        // before queueing the next keeps them apart, since flushes queued in a row run as one.
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceFlushInstTraceBufferDone()") == i + 1; }))
            << rec.All();
    }
    // Four starts so far: one with the pins as source, one with the buffer, and the two flushes.
    EXPECT_EQ(Fake().CallCount("ExecCommand TRACE_SetEnableTimestamps"), 4) << "configured at every start";
    EXPECT_EQ(Fake().CallCount("ExecCommand SelectTraceSource"), told);
    EXPECT_FALSE(rec.HasLog("SelectTraceSource")) << rec.All();
    dev->DisconnectAsync();
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()")) << rec.All();
    ConnectOk(CM_ATTACH_HALT);
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    // The new connection is told the source although the variable has not changed, so what the
    // device remembers as told holds for one connection.
    EXPECT_EQ(Fake().CallCount("ExecCommand SelectTraceSource"), told + 1);
    EXPECT_TRUE(rec.HasLog("Executed Vantle command \"SelectTraceSource=0\""));
}

TEST_F(DeviceStreams, TraceStartRefusalsAndAFailedStartWithdrawsTheSource)
{
    // The first two sources are refused although tracing is enabled, and the pins because it is
    // not; all three leave the same error text.
    struct Case
    {
        int source;
        bool enabled;
        const char* slotText;
    } cases[] = {
        {TRACE_SOURCE_SWO, true, "instruction tracing disabled"},
        {0, true, "instruction tracing disabled"},
        {TRACE_SOURCE_PINS, false, "instruction tracing disabled"},
    };
    ConnectOk(CM_ATTACH_HALT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        SetVar(VAR_TRACE_SOURCE, c.source);
        // Setting the state and starting happen under one lock, so the job that enabling or
        // disabling queues cannot run in between and change the result.
        Locked([&] {
            if (c.enabled)
                dev->EnableSimpleInstTrace();
            else if (dev->IsTraceEnabled())
                dev->DisableSimpleInstTrace();
            EXPECT_EQ(dev->StartSimpleInstTrace(), -1);
            EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(), c.slotText);
        });
        Settle(); // the start or stop that enabling or disabling queued
    }
    // None of the refused starts got as far as the library.
    EXPECT_EQ(Fake().CallCount("STRACE_Start"), 0);

    // The library refuses (as it does for GDB servers): stopped again, the source withdrawn.
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    Fake().SetAnswer("STRACE_Start", -5);
    rec.Clear();
    // Enabling queues a start as well, but the direct start runs first under the same lock and
    // returns the library's -5 unchanged.
    EXPECT_EQ(Locked([&] {
                  dev->EnableSimpleInstTrace();
                  return dev->StartSimpleInstTrace();
              }),
              -5);
    Settle(); // the start that enabling queued meets the withdrawn source
    EXPECT_EQ(Last("STRACE_Stop"), "STRACE_Stop 0");
    // One refused start by pins withdraws the SWO capability as well; the trace buffer stays
    // available and is used for the job further down.
    EXPECT_EQ(dev->GetHWCapability(HWCAP_TRACE_PINS), 0);
    EXPECT_EQ(dev->GetHWCapability(HWCAP_TRACE_SWO), 0);
    EXPECT_EQ(dev->GetHWCapability(HWCAP_TRACE_BUFFER), 1);
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(),
              "hardware does not support tracing via trace pins");
    EXPECT_TRUE(rec.Has("OnDeviceHWCapabilityChanged(3,0)")) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceHWCapabilityChanged(5,0)")) << rec.All();
    // From now on the source's refusal comes first.
    const int starts = Fake().CallCount("STRACE_Start");
    // The library would accept again, so the -1 and the unchanged call count below show that the
    // withdrawn source is refused before it is asked.
    Fake().SetAnswer("STRACE_Start", 0);
    EXPECT_EQ(Locked([&] { return dev->StartSimpleInstTrace(); }), -1);
    EXPECT_EQ(Fake().CallCount("STRACE_Start"), starts);
    // As a job the library's own code drops it: no completion.
    rec.Clear();
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_BUFFER);
    Fake().SetAnswer("STRACE_Start", -5);
    ASSERT_EQ(dev->StartSimpleInstTraceAsync(), 0);
    // The stop serves as a marker behind the start. It fails because nothing was started, and its
    // completion shows that the start has been dealt with without one.
    ASSERT_EQ(dev->StopSimpleInstTraceAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStopInstTraceFailed()")) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceStartInstTrace"), 0) << rec.All();
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(),
              "hardware does not support tracing via trace buffer");
}

TEST_F(DeviceStreams, TraceSampleAdjustCommands)
{
    // Equal delays on the lines in use are joined into one TD, otherwise each line is named. With
    // width 2 the first two delays count and the 9s are ignored. Values are printed as signed,
    // hence -300. The texts are compared exactly, including the space at the end of the third.
    struct Case
    {
        U32 width;
        std::vector<U32> delays;
        const char* text;
    } texts[] = {
        {4, {1000, 1000, 1200, 1000}, "TraceSampleAdjust TD0 = 1000 TD1 = 1000 TD2 = 1200 TD3 = 1000"},
        {4, {2000, 2000, 2000, 2000}, "TraceSampleAdjust TD = 2000"},
        {2, {1000, 1500, 9, 9}, "TraceSampleAdjust TD0 = 1000 TD1 = 1500 "},
        {2, {1000, 1000, 9, 9}, "TraceSampleAdjust TD = 1000"},
        {1, {static_cast<U32>(-300), 9, 9, 9}, "TraceSampleAdjust TD = -300"},
    };
    for (const Case& c : texts) {
        // The builder takes the port width from the system variable, not as an argument, so it has
        // to be set before each call.
        SetVar(VAR_TRACE_PORT_WIDTH, c.width);
        EXPECT_STREQ(CDevice::BuildTraceSampleAdjustCmd(c.delays.data()), c.text);
    }
    // Other delays are sent; back at the default timings once more; then nothing.
    SetVar(VAR_TRACE_PORT_WIDTH, 4);
    ConnectOk(CM_ATTACH_HALT);
    // Each step is a delay and the number of commands sent in all up to then. 2000 goes out once,
    // because the probe still holds 1000, and is not repeated when nothing has changed.
    const std::vector<std::pair<U32, int>> steps = {{1000, 1}, {2000, 2}, {2000, 2}};
    for (auto [delay, sent] : steps) {
        // Counts on the four delay variables having consecutive indexes.
        for (int v = VAR_TRACE_PORT_DELAY_0; v <= VAR_TRACE_PORT_DELAY_3; ++v)
            SetVar(v, delay);
        Locked([&] { return dev->ApplySimpleInstTraceConfig(); });
        EXPECT_EQ(Fake().CallCount("ExecCommand TraceSampleAdjust"), sent);
    }
    EXPECT_EQ(Last("ExecCommand TraceSampleAdjust"), "ExecCommand TraceSampleAdjust TD = 2000");
}

TEST_F(DeviceStreams, TraceReadsAndTheirResults)
{
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    ConnectOk(CM_ATTACH_HALT);
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    const U32 items[3] = {0x106, 0x102, 0x100};
    const VANTLE_STRACE_TIMESTAMP_INFO stamps[2] = {{77, 0, 0}, {75, 2, 0}};
    Fake().SetData("STRACE_Items", items, sizeof items);
    Fake().SetData("STRACE_Stamps", stamps, sizeof stamps);

    struct Case
    {
        // The order of the cases matters: the first read after the halt reports 1 for read since
        // halt, the second reports 0. Counts beyond the limit are cut and logged: 9 stamps for 3
        // items become 3, and 600000 items become the requested 500000, so the flag for fewer than
        // requested is 0.
        bool withStamps;
        std::function<void()> setUp;
        std::string done;
        const char* text;
    } cases[] = {
        // results: requested, count, count below requested, read since halt (the attach halt), stamps
        {true, [] {}, "OnDeviceReadInstTraceDone(500000,3,1,1,*,*,2)", nullptr},
        {false, [] {}, "OnDeviceReadInstTraceDone(500000,3,1,0,*,*,0)", nullptr},
        {true, [] { Fake().SetAnswer("STRACE_StampCount", 9); }, "OnDeviceReadInstTraceDone(500000,3,1,0,*,*,3)",
         "ReadSimpleInstTrace: invalid timestamp sample count. #PC samples returned: 3, #timestamp samples "
         "returned: 9"},
        {false, [] { Fake().SetAnswer("STRACE_Read", 600000); }, "OnDeviceReadInstTraceDone(500000,500000,0,0,*,*,0)",
         "ReadSimpleInstTrace: invalid PC sample count. #samples requested: 500000, #samples returned: 600000"},
        {false, [] { Fake().SetAnswer("STRACE_Read", 0); }, "OnDeviceReadInstTraceDone(500000,0,1,0,*,*,0)",
         "ReadSimpleInstTrace: 0 instructions read"},
        {false, [] { Fake().SetAnswer("STRACE_Read", -1); }, "OnDeviceReadInstTraceFailed(500000)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        // The usual answers of 3 items and 2 stamps are set anew for every case, and setUp may
        // then override one of them.
        Fake().SetAnswer("STRACE_StampCount", 2);
        Fake().SetAnswer("STRACE_Read", 3);
        c.setUp();
        rec.Clear();
        ASSERT_EQ(dev->ReadSimpleInstTraceAsync(c.withStamps), 0);
        ASSERT_TRUE(WaitCall(c.done)) << rec.All();
        // The prefix finds both forms of the call; asking for stamps selects the extended one.
        EXPECT_EQ(Last("STRACE_Read"), c.withStamps ? "STRACE_ReadEx 500000 0" : "STRACE_Read 500000");
        if (c.text) {
            EXPECT_TRUE(rec.HasLog(c.text)) << c.text;
        }
    }
    // Left by the last case, where the library answered -1.
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(), "VANTLE API call failed");

    // Refusals, in their order.
    Fake().SetHaltedAnswer(0);
    RunJob(JT_CONTINUE, "OnDeviceResumeDone(0)");
    rec.Clear();
    ASSERT_EQ(dev->ReadSimpleInstTraceAsync(false), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadInstTraceFailed(500000)")) << rec.All();
    EXPECT_TRUE(rec.HasLog("ReadSimpleInstTrace :target not halted"));
    Locked([&] {
        // The target is still running, yet the texts name the size and the disabled trace, so both
        // are checked before the halted state. Four items are enough because no refused read gets
        // as far as storing any.
        U32 out[4];
        EXPECT_EQ(dev->ReadSimpleInstTrace(DEVICE_TRACE_READ_ITEMS + 1, out, nullptr, nullptr), -1);
        EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(), "Invalid read size");
        dev->DisableSimpleInstTrace(); // queues the stop, which runs later
        EXPECT_EQ(dev->ReadSimpleInstTrace(4, out, nullptr, nullptr), -1);
    });
    EXPECT_TRUE(rec.HasLog("ReadSimpleInstTrace: instruction trace diasabled"));
}

TEST_F(DeviceStreams, TraceStatisticsRanges)
{
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    ConnectOk(CM_ATTACH_HALT);
    std::vector<U64> first(16), second(16);
    // Started at 9 so that the zero after a refused call can be seen as written by it.
    U64 lastFirst = 9, lastSecond = 9;
    // Wraps the direct call for a list of start and end pairs; maxItems is the room in slots that
    // the device may fill in first and second, so it must not exceed their 16. The result is the
    // number of slots filled, or -1.
    auto stats = [&](std::vector<U32> ranges, U32 maxItems) {
        return Locked([&] {
            return dev->ReadSimpleTraceInstStats(static_cast<U32>(ranges.size() / 2), ranges.data(), maxItems,
                                                 reinterpret_cast<VANTLE_STRACE_INST_STAT*>(first.data()),
                                                 reinterpret_cast<VANTLE_STRACE_INST_STAT*>(second.data()), &lastFirst,
                                                 &lastSecond);
        });
    };
    EXPECT_EQ(stats({0x100, 0x108}, 16), -1);
    EXPECT_TRUE(rec.HasLog("ReadSimpleInstTraceInstStats: instruction trace not started"));
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    EXPECT_EQ(Locked([&] {
                  const U32 none[2] = {0, 0};
                  return dev->ReadSimpleTraceInstStats(
                      0, none, 16, reinterpret_cast<VANTLE_STRACE_INST_STAT*>(first.data()),
                      reinterpret_cast<VANTLE_STRACE_INST_STAT*>(second.data()), &lastFirst, &lastSecond);
              }),
              -1);
    EXPECT_TRUE(rec.HasLog("ReadSimpleInstTraceInstStats: invalid request size"));
    // The last values are cleared even when the request is refused.
    EXPECT_EQ(lastFirst, 0u);

    // Two ranges of 4 and 2 slots: the fake's items are 1, 2, ...: slots 1..n, total n + 1, then n + 2 ...
    ASSERT_EQ(stats({0x100, 0x108, 0xFFFFFFFF, 0x10, 0x200, 0x201, 0x300, 0x304}, 16), 6);
    // A slot covers 2 bytes: 0x100 to 0x108 gives 4 and 0x300 to 0x304 gives 2. The range that
    // ends before it starts and the one of a single byte are skipped without a gap, so the slots
    // of the last range follow directly.
    EXPECT_EQ(std::vector<U64>(first.begin(), first.begin() + 6), (std::vector<U64>{1, 2, 3, 4, 1, 2}));
    EXPECT_EQ(std::vector<U64>(second.begin(), second.begin() + 6), (std::vector<U64>{6, 7, 8, 9, 4, 5}));
    // The last values are the totals of the last range read: with n = 2 the first total is n + 1 =
    // 3 and the second 2 * (n + 1) = 6.
    EXPECT_EQ(lastFirst, 3u);
    EXPECT_EQ(lastSecond, 6u);
    // 768 is 0x300, and 6 is the number of items asked for: two halves of 2 slots and a total
    // each.
    EXPECT_EQ(Last("STRACE_GetInstStats"), "STRACE_GetInstStats 768 6 8 9");
    EXPECT_EQ(Fake().CallCount("STRACE_GetInstStats"), 2) << "the skipped ranges are not asked for";

    // The output holds only so much; a shorter answer takes fewer slots.
    EXPECT_EQ(stats({0x100, 0x108, 0x300, 0x308}, 6), 4);
    // Both ranges need 4 slots and there is room for 6, so the second is left out as a whole and
    // the 4 slots already read stay valid.
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_TRACE_STATS).toStdString(), "request exceeds output buffer size");
    // 4 items split into two halves of 2, each one slot and its total; so 1 slot is counted and
    // the second total is the fourth item.
    Fake().SetAnswer("STRACE_GetInstStats", 4);
    EXPECT_EQ(stats({0x100, 0x108}, 16), 1);
    EXPECT_EQ(lastSecond, 4u);
    Fake().SetAnswer("STRACE_GetInstStats", 0);
    EXPECT_EQ(stats({0x100, 0x108}, 16), 0);

    // The size limit: 125,000,000 bytes is refused, 124,999,996 read.
    Fake().SetAnswer("STRACE_GetInstStats", 4);
    rec.Clear();
    EXPECT_EQ(stats({0, 125000000, 0, 124999996}, 16), 1);
    // The limit applies to each range by itself: the first is logged, with its end in hex
    // (0x7735940 = 125000000), and the second is still read.
    EXPECT_TRUE(rec.HasLog("LTRACE read request exceeds buffer size limit @ 0 to 7735940"));
    // 124999996 bytes are 62499998 slots; with a total for each half that is 2 * 62499999 =
    // 124999998 items.
    EXPECT_EQ(Last("STRACE_GetInstStats"), "STRACE_GetInstStats 0 124999998 8 9");

    // As a job: the item limit and the two last values.
    Fake().SetAnswer("STRACE_GetInstStats", 10);
    const U32 ranges[4] = {0x100, 0x108, 0x300, 0x304};
    rec.Clear();
    ASSERT_EQ(dev->ReadSimpleTraceInstStatsAsync(2, ranges), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceReadInstStatsDone(2,*,6,3,6,") == 1; })) << rec.All();
}

TEST_F(DeviceStreams, FlushRestartsTheTraceAndTheCacheCommand)
{
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    ConnectOk(CM_ATTACH_HALT);
    RunJob(JT_FLUSH_STRACE_BUFFER, "OnDeviceFlushInstTraceBufferFailed()"); // never started
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    ASSERT_EQ(dev->FlushSimpleInstTraceBufferAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceFlushInstTraceBufferDone()")) << rec.All();
    // A flush of a running trace is a stop followed by a start: one start came from enabling, the
    // second from the flush.
    EXPECT_EQ(Fake().CallCount("STRACE_Start"), 2);
    EXPECT_EQ(Fake().CallCount("STRACE_Stop"), 1);
    EXPECT_TRUE(dev->IsTraceStarted());
    // Stopped: restarted and stopped again.
    RunJob(JT_STOP_SIMPLE_TRACE, "OnDeviceStopInstTraceDone()");
    rec.Clear();
    RunJob(JT_FLUSH_STRACE_BUFFER, "OnDeviceFlushInstTraceBufferDone()");
    EXPECT_EQ(Fake().CallCount("STRACE_Start"), 3);
    // One stop from the first flush, one from the stop job, and one that puts the trace back to
    // stopped after this flush.
    EXPECT_EQ(Fake().CallCount("STRACE_Stop"), 3);
    EXPECT_FALSE(dev->IsTraceStarted());
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_SWO);
    RunJob(JT_FLUSH_STRACE_BUFFER, "OnDeviceFlushInstTraceBufferFailed()");
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_INST_TRACE).toStdString(),
              "Instruction trace cannot be used while SWO trace is active");

    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
    EXPECT_FALSE(dev->IsTraceCacheRequested());
    ASSERT_EQ(dev->ReadIntoTraceCacheAsync(0x20000000, 0x100), 0);
    // The request travels as an ordinary command job, so its completion is that of a command; the
    // requested flag is set along with it.
    ASSERT_TRUE(WaitCall("OnDeviceExecVantleCmdDone(\"ReadIntoTraceCache 0x20000000 0x100\")")) << rec.All();
    EXPECT_TRUE(dev->IsTraceCacheRequested());
}

// Restarts of the trace asked for in a row while the queue waits (the clears of a program's open or a reset): the
// one queued last empties the buffer for all of them; a job between them, or a start that finds the trace running,
// leaves each its own.
TEST_F(DeviceStreams, TraceRestartsQueuedInARowRunOnce)
{
    SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_BUFFER);
    ConnectOk(CM_ATTACH_HALT);
    RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
    ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
    auto flush = [this] { ASSERT_EQ(dev->FlushSimpleInstTraceBufferAsync(), 0); };
    struct CASE
    {
        const char* What;
        // Queues its jobs while the device thread is held, so it must not wait for any of them.
        std::function<void()> Queue;
        // Counted as library starts, so a stop and start that are merged into a later flush do not
        // add to it.
        int Restarts;
    };
    const CASE cases[] = {
        {"flushes",
         [&] {
             flush();
             flush();
             flush();
         },
         1},
        {"a stop and a start, then flushes",
         [&] {
             dev->StopSimpleInstTraceAsync();
             dev->StartSimpleInstTraceAsync();
             flush();
             flush();
         },
         1},
        {"flushes with another job between",
         [&] {
             flush();
             dev->ExecVantleCmdAsync("Between");
             flush();
         },
         2},
        {"a start of the running trace, then a flush",
         [&] {
             dev->StartSimpleInstTraceAsync();
             flush();
         },
         1},
    };
    for (const CASE& c : cases) {
        // The device thread waits in a command meanwhile: everything is queued before it runs.
        Fake().HoldCalls("ExecCommand Hold");
        ASSERT_EQ(dev->ExecVantleCmdAsync("Hold"), 0);
        // Until the fake reports the held call, the device thread might not have reached it yet
        // and could run the queued jobs one by one.
        ASSERT_TRUE(WaitFor([] { return Fake().HeldCalls() == 1; })) << c.What;
        // Taken while the device thread is held, so no start can slip in between this and the
        // queueing.
        const int before = Fake().CallCount("STRACE_Start");
        rec.Clear();
        c.Queue();
        // The last job in the queue marks the end: once it completes, every restart queued by the
        // case has run.
        ASSERT_EQ(dev->ExecVantleCmdAsync("Done"), 0);
        Fake().HoldCalls("");
        ASSERT_TRUE(WaitCall("OnDeviceExecVantleCmdDone(\"Done\")")) << c.What << rec.All();
        EXPECT_EQ(Fake().CallCount("STRACE_Start") - before, c.Restarts) << c.What;
        // Also the precondition of the next case, since the last one needs a trace that is already
        // running.
        EXPECT_TRUE(dev->IsTraceStarted()) << c.What;
    }
}

// ---- SWO ----

TEST_F(DeviceStreams, SWOStartReadStop)
{
    // Set before connecting, because the device has the capability ready once it is connected.
    Fake().SetHasSWO(1);
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->GetHWCapability(HWCAP_SWO), 1);
    // Twelve speeds, two more than the device asks for, so the 10 in the completion below comes
    // from its own limit.
    const U32 speeds[12] = {6000000, 3000000, 2000000, 1500000, 1200000, 1000000,
                            857142,  750000,  666666,  600000,  545454,  500000};
    Fake().SetData("SWO_Speeds", speeds, sizeof speeds);
    // Without a measured core speed the start is refused; with one given, the first compatible speed.
    RunJob(JT_START_SWO_TRACE, "OnDeviceStartSWOTraceFailed(0,0,1)", {0, 0, 1});
    EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_SWO).toStdString(), "SWO trace cannot be started: invalid core frequency");
    ASSERT_EQ(dev->StartSWOTraceAsync(72000000, 0), 0);
    ASSERT_TRUE(WaitCall("OnDeviceStartSWOTraceDone(72000000,0,1)")) << rec.All();
    // The speed 0 passed to the start stands for a free choice; the device took 6000000, the first
    // entry of the list.
    EXPECT_EQ(Last("SWO_EnableTarget"), "SWO_EnableTarget 72000000 6000000 0 1");
    // 4294967295 is a mask with all 32 bits set: every port is turned off before the old data are
    // flushed.
    EXPECT_LT(Fake().CallIndex("SWO_DisableTarget 4294967295"), Fake().CallIndex("SWO_Control 2"));
    EXPECT_TRUE(dev->IsSWOStarted());

    Fake().SetData("SWO_ReadStimulus", "abc", 3);
    ASSERT_EQ(dev->ReadSWOTraceAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceReadSWOTraceDone(0,4000,3,*)")) << rec.All();
    EXPECT_EQ(Last("SWO_Control"), "SWO_Control 2 3") << "the bytes read are removed";
    Fake().SetData("SWO_ReadStimulus", "", 0);
    ASSERT_EQ(dev->ReadSWOTraceAsync(), 0);
    // No data is not an error: the read completes as done with 0 bytes and a text.
    ASSERT_TRUE(WaitCall("OnDeviceReadSWOTraceDone(0,4000,0,*)")) << rec.All();
    EXPECT_TRUE(rec.HasLog("ReadSWOTrace: 0 bytes read"));

    ASSERT_EQ(dev->GetCompatibleSWOSpeedsAsync(72000000), 0);
    ASSERT_TRUE(WaitCall("OnDeviceGetCompatibleSWOSpeedsDone(72000000,10,*)")) << rec.All();
    EXPECT_EQ(Last("SWO_GetCompatibleSpeeds"), "SWO_GetCompatibleSpeeds 72000000 0 10");

    RunJob(JT_STOP_SWO_TRACE, "OnDeviceStopSWOTraceDone(1)", {1});
    EXPECT_EQ(Last("SWO_DisableTarget"), "SWO_DisableTarget 1");
    EXPECT_FALSE(dev->IsSWOStarted());
    // Stopping twice completes as done both times. A stop does fail in the cases of the next test,
    // where SWO cannot be used at all.
    RunJob(JT_STOP_SWO_TRACE, "OnDeviceStopSWOTraceDone(1)", {1});
    EXPECT_TRUE(rec.HasLog("StopSWOTrace: SWO trace not started"));

    Locked([&] {
        U8 buf[8];
        EXPECT_EQ(dev->ReadSWOTrace(0, 8, nullptr), -1);
        // One byte above the 4000 that the queued read asks for. The valid size on the next line
        // gets past this check and is refused because the trace was stopped.
        EXPECT_EQ(dev->ReadSWOTrace(0, 4001, buf), -1);
        EXPECT_EQ(dev->ReadSWOTrace(0, 8, buf), -1);
        U32 s[2];
        EXPECT_EQ(dev->GetCompatibleSWOSpeeds(1000, 0, s), -1);
    });
    EXPECT_TRUE(rec.HasLog("ReadSWOTrace: invaid data buffer"));
    EXPECT_TRUE(rec.HasLog("ReadSWOTrace: invalid read request size"));
    EXPECT_TRUE(rec.HasLog("ReadSWOTrace: SWO trace not started"));
    EXPECT_TRUE(rec.HasLog("GetCompatibleSWOFreqs: invalid input buffer"));
}

TEST_F(DeviceStreams, SWORefusals)
{
    struct Case
    {
        const char* name;
        // The target interface is 0 for JTAG and 1 for SWD, which SWO needs.
        int tif, hasSWO;
        bool traceStarted;
        const char* slotText;
    } cases[] = {
        {"JTAG", 0, 1, false, "target interface not set to SWD"},
        {"no SWO", 1, 0, false, "SWO trace not supported"},
        {"instruction trace running", 1, 1, true, "SWO trace cannot be used in conjunction with instruction trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings and the SWO answer apply from the next connection, so each case begins with
        // a new one.
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        Fake().Reset();
        Fake().SetHasSWO(c.hasSWO);
        DEVICE_SETTINGS s = dev->GetSettings();
        s.TargetIF = c.tif;
        dev->SetSettings(s);
        ConnectOk(CM_ATTACH_HALT);
        if (c.traceStarted) {
            SetVar(VAR_TRACE_SOURCE, TRACE_SOURCE_PINS);
            RunJob(JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()");
            ASSERT_TRUE(WaitCall("OnDeviceStartInstTraceDone()")) << rec.All();
        }
        rec.Clear();
        ASSERT_EQ(dev->StartSWOTraceAsync(72000000, 1000000), 0);
        ASSERT_TRUE(WaitCall("OnDeviceStartSWOTraceFailed(72000000,1000000,1)")) << rec.All();
        EXPECT_EQ(dev->GetErrorMsg(DEVICE_ERR_SWO).toStdString(), c.slotText);
        // The refusal comes from the device's own checks, before the target is touched.
        EXPECT_EQ(Fake().CallCount("SWO_EnableTarget"), 0);
        rec.Clear();
        // A zeroed job carries mask 0, which the failed text repeats. The stop is refused in the
        // same three situations as the start.
        DEVICE_JOB stop = {};
        stop.Type = JT_STOP_SWO_TRACE;
        ASSERT_EQ(dev->ScheduleJob(&stop), 0);
        ASSERT_TRUE(WaitCall("OnDeviceStopSWOTraceFailed(0)")) << rec.All();
    }
    DEVICE_SETTINGS s = dev->GetSettings();
    s.TargetIF = 1;
    dev->SetSettings(s);
}

// Every stream job type runs its operation: none is refused as not supported.
TEST_F(DeviceStreams, EveryStreamJobRuns)
{
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    // The check below reads the log lines themselves, so they have to be recorded in full.
    rec.recordLogs = true;
    // Relies on the stream job types having consecutive numbers between these two; a new type
    // placed in between is tested without further change.
    for (int type = JT_ENABLE_SIMPLE_TRACE; type <= JT_FLUSH_POWER_TRACE; ++type) {
        DEVICE_JOB job = {};
        job.Type = type;
        // Types that work on a buffer get 64 bytes of their own, so that they can be queued and
        // run like the rest.
        if (CDevice::JobNeedsParam0(type)) {
            ASSERT_EQ(CDevice::AllocJobParam(&job, 0, 64), 0);
        }
        ASSERT_EQ(dev->ScheduleJob(&job), 0) << CDevice::GetJobName(type);
    }
    Settle();
    for (const std::string& l : rec.logs)
        EXPECT_EQ(l.find("not supported yet"), std::string::npos) << l;
    // Each has a completion except the flush of the channel, which fails without running.
    EXPECT_GE(static_cast<int>(rec.calls.size()), JT_FLUSH_POWER_TRACE - JT_ENABLE_SIMPLE_TRACE) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceEnableInstTraceDone()"));
}

} // namespace
