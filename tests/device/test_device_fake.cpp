// The device layer driven through a scriptable fake probe library, loaded by path like the real one.
#include "device_test_util.h"
#include "fake_fixture.h"

#include "device/devicehooks.h"
#include "vantle.h"

#include <dlfcn.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

// ---- connection ----

TEST_F(DeviceFake, ConnectModesSetHaltReporting)
{
    struct Case
    {
        CONNECT_MODES mode;
        bool haltReporting;
    } cases[] = {{CM_DOWNLOAD_RESET, false}, {CM_ATTACH, true}, {CM_ATTACH_HALT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ConnectOk(c.mode);
        EXPECT_EQ(dev->IsHaltReportingOn(), c.haltReporting);
        EXPECT_EQ(dev->GetSerialNo(), 1234u);
        EXPECT_EQ(dev->GetFirmwareText(), "Fake probe V1 ");
        EXPECT_EQ(dev->GetTIFSpeed(), 4000000u);
        // The probe is selected before it is opened, configured before the connect.
        EXPECT_LT(Fake().CallIndex("SelectUSB"), Fake().CallIndex("Open"));
        EXPECT_LT(Fake().CallIndex("ExecCommand device=FAKE-DEV"), Fake().CallIndex("Connect"));
        EXPECT_LT(Fake().CallIndex("TIF_Select 1"), Fake().CallIndex("Connect"));
        Fake().Reset();
        rec.Clear();
    }
}

TEST_F(DeviceFake, ConnectOnlyModeIsNotDelivered)
{
    ASSERT_EQ(dev->ConnectAsync(CM_CONNECT_ONLY), 0);
    ASSERT_GE(dev->WaitForJob(JT_CONNECT, true), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsConnected() && GetDeviceEventCount() == 0; }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceConnect"), 0) << rec.All();
}

TEST_F(DeviceFake, InterfaceSpeedSent)
{
    struct Case
    {
        bool maxSpeed, adaptive;
        U64 hz;
        uint32_t sent;
    } cases[] = {{true, true, 4000000, 0}, {false, true, 4000000, 0xFFFF}, {false, false, 4000000, 4000}};
    for (const Case& c : cases) {
        DEVICE_SETTINGS s = dev->GetSettings();
        s.UseMaxSpeed = c.maxSpeed;
        s.UseAdaptive = c.adaptive;
        s.Speed = c.hz;
        dev->SetSettings(s);
        ConnectOk(CM_ATTACH);
        EXPECT_EQ(Fake().Speed(), c.sent);
        rec.Clear();
    }
}

TEST_F(DeviceFake, ConnectFailuresAreReported)
{
    struct Case
    {
        const char* name;
        std::function<void(DEVICE_SETTINGS&)> setUp;
        const char* text;
        bool opened;
    } cases[] = {
        {"open", [](DEVICE_SETTINGS&) { Fake().SetOpenError("no probe"); },
         "Open: VANTLE API call failed with error message: no probe", true},
        {"ip",
         [](DEVICE_SETTINGS& s) {
             s.HostInterface = 2;
             Fake().SetSelectIPResult(1);
         },
         "Connect: error during configuration of IP interface", false},
        {"serial",
         [](DEVICE_SETTINGS& s) {
             s.UseSerialNo = true;
             s.USBSerialNo = 99;
         },
         "Connect: serial number not found on usb", false},
        {"host interface", [](DEVICE_SETTINGS& s) { s.HostInterface = 7; }, "Connect: unknown host interface", false},
        {"device", [](DEVICE_SETTINGS&) { Fake().SetCommandError("device=", "unknown device"); },
         "Connect: could not configure Vantle", true},
        {"connect", [](DEVICE_SETTINGS&) { Fake().SetConnectFailures(2); }, "Connect: VANTLE API call failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Reset();
        rec.Clear();
        DEVICE_SETTINGS s = dev->GetSettings();
        s.HostInterface = 1;
        s.UseSerialNo = false;
        c.setUp(s);
        dev->SetSettings(s);
        ASSERT_EQ(dev->ConnectAsync(CM_ATTACH), 0);
        ASSERT_TRUE(WaitCall("OnDeviceConnectFailed(1)")) << rec.All();
        EXPECT_FALSE(dev->IsConnected());
        EXPECT_TRUE(rec.HasLog(c.text));
        EXPECT_EQ(Fake().CallCount("Open") > 0, c.opened);
    }
}

TEST_F(DeviceFake, SecondConnectAttemptCanSucceed)
{
    Fake().SetConnectFailures(1);
    ConnectOk(CM_ATTACH);
    EXPECT_EQ(Fake().CallCount("Connect"), 2);
    EXPECT_TRUE(rec.HasLog("Connecting to target..."));
}

// A GDB server that does not answer fails both attempts of a connect the same way: its error is reported
// once, not once per attempt.
TEST_F(DeviceFake, ConnectAttemptsThatFailAlikeReportTheirErrorOnce)
{
    const std::string frozen = "GDB server at 10.0.0.1:2331 does not answer properly: no acknowledgement";
    Fake().SetConnectFailures(2);
    Fake().SetConnectError(frozen.c_str());
    ASSERT_EQ(dev->ConnectAsync(CM_ATTACH), 0);
    ASSERT_TRUE(WaitCall("OnDeviceConnectFailed(1)")) << rec.All();
    EXPECT_EQ(Fake().CallCount("Connect"), 2);
    Drain();
    EXPECT_EQ(std::count(rec.logs.begin(), rec.logs.end(), frozen), 1);
}

TEST_F(DeviceFake, SerialNumberSelectsProbe)
{
    DEVICE_SETTINGS s = dev->GetSettings();
    s.UseSerialNo = true;
    s.USBSerialNo = 0; // 0 picks the first probe
    dev->SetSettings(s);
    ConnectOk(CM_ATTACH);
    EXPECT_EQ(Fake().CallCount("SelectUSB"), 1);
    Fake().Reset();
    rec.Clear();
    s.USBSerialNo = 1234;
    dev->SetSettings(s);
    ConnectOk(CM_ATTACH);
    EXPECT_EQ(Fake().CallCount("SelectByUSBSN 1234"), 1);
}

// A power command the library answers with an error text is a failure, and only then.
TEST_F(DeviceFake, TargetPowerAnswer)
{
    QMutexLocker lock(&dev->Mutex());
    EXPECT_TRUE(dev->TurnOnTargetPower());
    Fake().SetCommandError("SupplyPower=1", "no power switch");
    EXPECT_FALSE(dev->TurnOnTargetPower());
    EXPECT_TRUE(dev->TurnOffTargetPower());
}

TEST_F(DeviceFake, VersionText)
{
    ConnectOk(CM_ATTACH);
    QMutexLocker lock(&dev->Mutex());
    struct Case
    {
        uint32_t v;
        const char* text;
    } cases[] = {{62006, "6.20f"}, {62100, "6.21"}, {60502, "6.05b"}, {62010, "6.20j"}};
    for (const Case& c : cases) {
        Fake().SetVersion(c.v);
        dev->UpdateVantleLibVersion();
        EXPECT_STREQ(dev->GetVersionText(), c.text) << c.v;
    }
}

TEST_F(DeviceFake, MemoryAccessValidation)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted(); }));
    U8 data[16], status[16];
    struct Case
    {
        bool read;
        U32 addr, count;
        bool withData, withStatus;
        const char* text; // null: accepted
    } cases[] = {
        {true, 0x20000000, 16, true, true, nullptr},
        {true, 0x20000000, 16, false, true, "ReadMem: invalid data buffer"},
        {true, 0x20000000, 16, true, false, "ReadMem: invalid status buffer"},
        {false, 0x20000000, 16, true, false, nullptr},
        {true, 0xFFFFFFF0, 16, true, true, "ReadMem: access outside address range limit"},
        {true, 0xFFFFFFFF, 0, true, true, "ReadMem: byte count is 0"},
        {false, 0x20000000, 0, true, true, "WriteMem: byte count is 0"},
    };
    for (const Case& c : cases) {
        rec.Clear();
        int res = dev->ValidateMemoryAccessParams(c.read, c.addr, c.count, 0, 0, c.withData ? data : nullptr,
                                                  c.withStatus ? status : nullptr);
        Drain();
        if (!c.text) {
            EXPECT_EQ(res, 0) << c.addr;
        } else {
            EXPECT_EQ(res, -1) << c.text;
            EXPECT_TRUE(rec.HasLog(c.text)) << c.text;
        }
    }
}

TEST_F(DeviceFake, DeviceInformationAndCoreSpeed)
{
    {
        QMutexLocker lock(&dev->Mutex());
        DEVICE_SETTINGS s = dev->GetSettings();
        s.DeviceName[0] = 0;
        dev->SetSettings(s);
        EXPECT_EQ(dev->UpdateDeviceInfo(), -1);
        std::strcpy(s.DeviceName, "FAKE-DEV2");
        dev->SetSettings(s);
        ASSERT_EQ(dev->UpdateDeviceInfo(), 0);
        EXPECT_EQ(dev->GetCoreId(), VANTLE_CORE_CORTEX_M4);
        EXPECT_EQ(dev->GetSettings().DeviceIndex, 1);
        EXPECT_EQ(dev->UpdateSupportedCoresList(), 2);
        EXPECT_EQ(dev->GetSupportedCores(), (QList<U32>{VANTLE_CORE_CORTEX_M3, VANTLE_CORE_CORTEX_M4}));
        U64 core = 0;
        EXPECT_EQ(dev->GetDeviceInfo(nullptr, &core), -1);
        EXPECT_EQ(dev->GetDeviceInfo("FAKE-DEV", &core), 0);
        EXPECT_EQ(core, VANTLE_CORE_CORTEX_M3);
    }
    EXPECT_EQ(dev->GetDeviceInfoAsync(""), -1);
    Drain();
    EXPECT_TRUE(rec.HasLog("Invalid device name supplied to function GetDeviceInfo."));

    // The RAM address from the device record lets the core speed be measured while halted.
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->MeasureCoreSpeedAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceMeasureCoreSpeedDone(25000000)")) << rec.All();
    EXPECT_EQ(dev->GetMeasuredCoreSpeed(), 25000000u);
}

// ---- job engine ----

// Class 0 before class 1 before class 2, whatever the order of queuing.
TEST_F(DeviceFake, PriorityClassesRunInOrder)
{
    ConnectOk(CM_ATTACH_HALT);
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->MeasureCoreSpeedAsync(), 0);
        ASSERT_EQ(dev->GetDeviceInfoAsync("FAKE-DEV2"), 0);
        ASSERT_EQ(dev->ExecVantleCmdAsync("SetMBXAddr 0x20000000"), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceMeasureCoreSpeed") == 1; })) << rec.All();
    int exec = rec.IndexOf("OnDeviceExecVantleCmdDone(\"SetMBXAddr 0x20000000\")");
    int info = rec.IndexOf("OnDeviceGetDeviceInfoDone(\"FAKE-DEV2\"," + std::to_string(VANTLE_CORE_CORTEX_M4) + ")");
    int speed = -1;
    for (size_t i = 0; i < rec.calls.size(); ++i)
        if (rec.calls[i].rfind("OnDeviceMeasureCoreSpeed", 0) == 0)
            speed = static_cast<int>(i);
    ASSERT_GE(exec, 0) << rec.All();
    EXPECT_LT(exec, info);
    EXPECT_LT(info, speed);
}

// Run control cancels queued reads (class 1) and core speed measurements (class 2); they complete never.
TEST_F(DeviceFake, RunControlCancelsReadsAndMeasurements)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted(); }));
    rec.Clear();
    {
        QMutexLocker lock(&dev->Mutex());
        DEVICE_JOB read = {};
        read.Type = JT_READ_MEM;
        ASSERT_EQ(dev->ScheduleJob(&read), 0);
        ASSERT_EQ(dev->MeasureCoreSpeedAsync(), 0);
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    }
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
    ASSERT_TRUE(WaitFor([&] { return !dev->IsJobPending(JT_ANY); }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceReadMem"), 0) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceMeasureCoreSpeed"), 0) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceAboutToResume(0)"));
}

// Starting sampling cancels queued sample reads only.
TEST_F(DeviceFake, SamplingStartCancelsItsReads)
{
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    {
        QMutexLocker lock(&dev->Mutex());
        DEVICE_JOB read = {};
        read.Type = JT_READ_HSS;
        ASSERT_EQ(CDevice::AllocJobParam(&read, 0, 64), 0);
        ASSERT_EQ(dev->ScheduleJob(&read), 0);
        ASSERT_EQ(dev->GetDeviceInfoAsync("FAKE-DEV"), 0);
        DEVICE_JOB start = {};
        start.Type = JT_START_HSS;
        ASSERT_EQ(dev->ScheduleJob(&start), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceGetDeviceInfo") == 1; })) << rec.All();
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceReadHSS"), 0) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceStartHSSFailed"), 1) << rec.All(); // a start without ranges
}

TEST_F(DeviceFake, CancelledJobsGetNoCompletion)
{
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->GetDeviceInfoAsync("FAKE-DEV"), 0);
        ASSERT_EQ(dev->ExecVantleCmdAsync("SetMBXAddr 0x1"), 0);
        dev->CancelJobs(JT_GET_DEVICE_INFO, JOB_CLASS_OF_TYPE);
    }
    ASSERT_TRUE(WaitCall("OnDeviceExecVantleCmdDone(\"SetMBXAddr 0x1\")")) << rec.All();
    ASSERT_TRUE(WaitFor([&] { return !dev->IsJobPending(JT_ANY); }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceGetDeviceInfo"), 0);
}

TEST_F(DeviceFake, FullRingRefusesOnlyItsClass)
{
    {
        QMutexLocker lock(&dev->Mutex());
        for (int i = 0; i < DEVICE_JOB_RING_SIZE; ++i) {
            DEVICE_JOB job = {};
            job.Type = JT_READ_REG;
            ASSERT_EQ(dev->ScheduleJob(&job), 0) << i;
            if (i % 1000 == 0)
                Drain(); // each schedule posts a debug text
        }
        Drain();
        rec.Clear();
        DEVICE_JOB extra = {};
        extra.Type = JT_READ_REG;
        EXPECT_EQ(dev->ScheduleJob(&extra), -1);
        EXPECT_EQ(dev->ResetTargetExecStateAsync(), 0); // class 0 still accepts
        Drain();
        EXPECT_TRUE(rec.HasLog("Job JT_READ_REG not scheduled. Queue is full."));
        dev->CancelJobs(JT_READ_REG, 1);
    }
    ASSERT_TRUE(WaitCall("OnDeviceResetTargetExecStateDone()"));
    ASSERT_TRUE(WaitFor([&] { return !dev->IsJobPending(JT_ANY); }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceReadReg"), 0);
    DEVICE_JOB again = {};
    again.Type = JT_READ_REG;
    EXPECT_EQ(dev->ScheduleJob(&again), 0);
}

// A record lacking its required parameter is refused; the ring behind it keeps running.
TEST_F(DeviceFake, RecordWithoutRequiredParameterIsRefused)
{
    DEVICE_JOB bad = {};
    bad.Type = JT_EXEC_VANTLE_CMD;
    EXPECT_EQ(dev->ScheduleJob(&bad), -1);
    ASSERT_EQ(dev->ExecVantleCmdAsync("SetMBXAddr 0x2"), 0);
    ASSERT_TRUE(WaitCall("OnDeviceExecVantleCmdDone(\"SetMBXAddr 0x2\")")) << rec.All();
    EXPECT_TRUE(rec.HasLog("Job JT_EXEC_VANTLE_CMD not scheduled. Parameter missing."));
}

TEST_F(DeviceFake, JobParameterLimits)
{
    struct Case
    {
        int type;
        U16 index;
        U32 length;
        int result;
    } cases[] = {
        {JT_READ_MEM, 0, 0, -1},
        {JT_READ_MEM, 0, 1000000000u, 0},
        {JT_READ_MEM, 0, 1000000001u, -1},
        {JT_READ_MEM, 3, 16, -1},
        {JT_NONE, 0, 16, -1},
        {JT_LAST, 0, 16, -1},
    };
    for (const Case& c : cases) {
        DEVICE_JOB job = {};
        job.Type = c.type;
        EXPECT_EQ(CDevice::AllocJobParam(&job, c.index, c.length), c.result) << c.type << " " << c.length;
        if (c.result == 0) {
            EXPECT_EQ(job.ParSize[c.index], c.length + 1);
        }
        // The index may lie past the three slots (that case is refused): only valid slots are looked at.
        if (c.index < 3 && job.Par[c.index] && job.ParSize[c.index])
            std::free(job.Par[c.index]);
    }
    DEVICE_JOB job = {};
    job.Type = JT_READ_MEM;
    ASSERT_EQ(CDevice::AllocJobParam(&job, 1, 8), 0);
    EXPECT_EQ(CDevice::AllocJobParam(&job, 1, 8), -1);
    std::free(job.Par[1]);
    Drain();
    EXPECT_TRUE(rec.HasLog("Size limit exceeded for dynamic parameter of job JT_READ_MEM."));
    EXPECT_TRUE(rec.HasLog("Job JT_READ_MEM has unallocated parameter."));
}

TEST_F(DeviceFake, WaitForJobAnswers)
{
    // No such job: 1, which no job ever carries as its sequence number.
    EXPECT_EQ(dev->WaitForJob(JT_RESET_TARGET_EXEC_STATE, false), DEVICE_WAIT_NO_JOB);
    // The device thread is held until the wait has found the job: the event loop of the wait lets it go.
    std::vector<I64> seqs;
    for (int i = 0; i < 3; ++i) {
        dev->Mutex().lock();
        ASSERT_EQ(dev->ResetTargetExecStateAsync(), 0);
        QTimer::singleShot(0, [&] { dev->Mutex().unlock(); });
        seqs.push_back(dev->WaitForJob(JT_RESET_TARGET_EXEC_STATE, true));
    }
    for (I64 seq : seqs) {
        EXPECT_GE(seq, 0);
        EXPECT_NE(seq, DEVICE_WAIT_NO_JOB);
    }
    EXPECT_LT(seqs[0], seqs[1]);
    EXPECT_LT(seqs[1], seqs[2]);
    // Time-out while the device thread cannot run the job.
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->ResetTargetExecStateAsync(), 0);
        EXPECT_EQ(dev->WaitForJob(JT_RESET_TARGET_EXEC_STATE, false, 20), -1);
    }
    I64 seq = dev->WaitForJob(JT_RESET_TARGET_EXEC_STATE, true);
    EXPECT_GE(seq, 0);
    ASSERT_TRUE(WaitFor([&] { return rec.HasLog("Timeout while waiting for Job JT_RESET_TARGET_EXEC_STATE"); }));
}

// A wait ends only once the job has run: also for a job the device thread has already taken out of its queue,
// and for a step waited for before the device thread took it.
TEST_F(DeviceFake, WaitForJobEndsAfterTheJobRan)
{
    Fake().HoldCalls("Connect");
    ASSERT_EQ(dev->ConnectAsync(CM_CONNECT_ONLY), 0);
    ASSERT_TRUE(WaitFor([] { return Fake().HeldCalls() == 1; }));
    std::atomic<bool> released{false};
    std::thread releaser([&released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        Fake().HoldCalls("");
    });
    const I64 connectSeq = dev->WaitForJob(JT_CONNECT, false, 5000);
    const bool releasedFirst = released;
    releaser.join();
    EXPECT_TRUE(releasedFirst);
    EXPECT_GE(connectSeq, 0);
    EXPECT_NE(connectSeq, DEVICE_WAIT_NO_JOB);
    EXPECT_TRUE(dev->IsConnected());
    dev->DisconnectAsync();
    ASSERT_TRUE(WaitFor([&] { return !dev->IsConnected(); }));
    Drain();
    ConnectOk(CM_ATTACH_HALT);
    Drain();
    bool unlocked = false;
    dev->Mutex().lock();
    ASSERT_EQ(dev->StepInstAsync(), 0);
    auto unlock = [&] {
        if (!unlocked) {
            unlocked = true;
            dev->Mutex().unlock();
        }
    };
    QObject timerScope; // a timer left over on a failure must not outlive this test
    QTimer::singleShot(50, &timerScope, unlock);
    const I64 stepSeq = dev->WaitForJob(JT_STEP_INST, true, 5000);
    if (!unlocked) {
        unlock();
        ADD_FAILURE() << "the wait for the step ended before the device thread could run it";
    }
    EXPECT_GE(stepSeq, 0);
    int ring = JOB_CLASS_ALL;
    EXPECT_LT(dev->FindJob(JT_STEP_INST, &ring), 0);
}

TEST_F(DeviceFake, SuppressedCompletionIsNotPosted)
{
    dev->SetSuppressCompletion(JT_RESET_TARGET_EXEC_STATE, true);
    ASSERT_EQ(dev->ResetTargetExecStateAsync(), 0);
    ASSERT_GE(dev->WaitForJob(JT_RESET_TARGET_EXEC_STATE, true), 0);
    ASSERT_EQ(dev->SetTargetExecStateAsync(0x10, 0x20), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceSetTargetExecState") == 1; }));
    EXPECT_EQ(rec.CountPrefix("OnDeviceResetTargetExecState"), 0);
}

// ---- event queue and pump ----

class DeviceEvents : public DeviceFake
{
protected:
    static inline std::mutex s_Mutex;
    static inline std::vector<std::string> s_Warnings;
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard lock(s_Mutex);
        if (type == QtWarningMsg || type == QtDebugMsg)
            s_Warnings.push_back(text.toStdString());
    }
    bool HasQtMessage(const std::string& text)
    {
        std::lock_guard lock(s_Mutex);
        for (auto& w : s_Warnings)
            if (w == text)
                return true;
        return false;
    }
    QtMessageHandler m_Old = nullptr;
    void SetUp() override
    {
        DeviceFake::SetUp();
        {
            std::lock_guard lock(s_Mutex);
            s_Warnings.clear();
        }
        m_Old = qInstallMessageHandler(&Handler);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_Old);
        DeviceFake::TearDown();
    }
};

TEST_F(DeviceEvents, FullQueueRefusesAndRecovers)
{
    Drain();
    for (int i = 0; i < DEVICE_EVENT_QUEUE_SIZE; ++i)
        ASSERT_EQ(PostDeviceEvent(DE_END_PROGRESS, 0, 0), 0) << i;
    EXPECT_EQ(PostDeviceEvent(DE_END_PROGRESS, 0, 0), -1);
    EXPECT_TRUE(HasQtMessage("Target event queue full. job not inserted"));
    EXPECT_EQ(CDeviceEventWorker::Current()->Tick(), DEVICE_EVENTS_PER_TICK);
    EXPECT_EQ(PostDeviceEvent(DE_END_PROGRESS, 0, 0), 0);
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceEndProgress"), DEVICE_EVENT_QUEUE_SIZE + 1);
}

TEST_F(DeviceEvents, PumpDeliversTenPerTickAndStops)
{
    Drain();
    CDeviceEventWorker* pump = CDeviceEventWorker::Current();
    for (int i = 0; i < 25; ++i)
        PostDeviceEvent(DE_PROGRESS_VALUE, static_cast<U64>(i), 0);
    EXPECT_TRUE(pump->isActive()); // a post on the GUI thread arms the pump at once
    EXPECT_EQ(pump->Tick(), 10);
    EXPECT_EQ(pump->Tick(), 10);
    EXPECT_EQ(pump->Tick(), 5);
    EXPECT_TRUE(pump->isActive());
    EXPECT_EQ(pump->Tick(), 0);
    EXPECT_FALSE(pump->isActive());
    ASSERT_EQ(rec.calls.size(), 25u);
    EXPECT_EQ(rec.calls.front(), "OnDeviceSetProgressValue(0)");
    EXPECT_EQ(rec.calls.back(), "OnDeviceSetProgressValue(24)");
}

// A record posted after a tick that drained the queue (a read's answer to what the listener just asked) is due
// on the next turn of the event loop, from the GUI thread and from another; after a tick that met its bound the
// pump keeps its interval between batches.
TEST_F(DeviceEvents, PostAfterADrainingTickIsDueAtOnce)
{
    struct Case
    {
        int queued;
        bool otherThread;
        int interval;
    };
    for (const Case& c : {Case{5, false, 0}, Case{5, true, 0}, Case{15, false, 1}, Case{15, true, 1}}) {
        QCoreApplication::processEvents();
        Drain();
        rec.Clear();
        CDeviceEventWorker* pump = CDeviceEventWorker::Current();
        for (int i = 0; i < c.queued; ++i)
            PostDeviceEvent(DE_PROGRESS_VALUE, static_cast<U64>(i), 0);
        ASSERT_EQ(pump->Tick(), std::min(c.queued, int(DEVICE_EVENTS_PER_TICK)));
        ASSERT_TRUE(pump->isActive());
        if (c.otherThread) {
            std::thread([] { PostDeviceEvent(DE_PROGRESS_VALUE, 99, 0); }).join();
            QCoreApplication::sendPostedEvents(pump);
        } else {
            PostDeviceEvent(DE_PROGRESS_VALUE, 99, 0);
        }
        EXPECT_TRUE(pump->isActive());
        EXPECT_EQ(pump->interval(), c.interval) << c.queued << " queued, other thread " << c.otherThread;
        Drain();
        EXPECT_TRUE(rec.Has("OnDeviceSetProgressValue(99)")) << rec.All();
    }
}

// Each event keeps its own text however many texts are posted before it is delivered.
TEST_F(DeviceEvents, TextsOwnedByTheirEvents)
{
    Drain();
    const DEVICE_EVENT_POSTING& post = DeviceEventPosting();
    post.PostStatusMsg("first");
    for (int i = 0; i < 1500; ++i)
        post.PostProgressMsg("filler");
    post.PostStatusMsg(std::string(1200, 'x').c_str());
    EXPECT_EQ(rec.calls.size(), 0u) << "a status text posted on the GUI thread is queued";
    Drain();
    EXPECT_EQ(rec.calls.front(), "OnDeviceSetStatusMsg(\"first\")");
    EXPECT_EQ(rec.calls.back(), "OnDeviceSetStatusMsg(\"" + std::string(1000, 'x') + "\")");
}

TEST_F(DeviceEvents, AboutToNotificationsOnGuiThreadAreImmediate)
{
    Drain();
    const DEVICE_EVENT_POSTING& post = DeviceEventPosting();
    post.PostAboutToStep();
    post.PostAboutToResume(GO_RUN_TO);
    post.PostAboutToDisconnect();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"OnDeviceAboutToStep()", "OnDeviceAboutToResume(1)",
                                                   "OnDeviceAboutToDisconnect()"}));
    rec.Clear();
    std::thread([&] { post.PostAboutToStep(); }).join();
    EXPECT_TRUE(rec.calls.empty());
    Drain();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"OnDeviceAboutToStep()"});
}

TEST_F(DeviceEvents, SkippedHaltCompletionWhosePCMoved)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; }));
    rec.Clear();
    QMutexLocker lock(&dev->Mutex());
    dev->PostSyntheticJobCompletion(JT_HALT, JOB_STATUS_DONE, 0, dev->GetPC() + 2, HR_HALTED);
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0);
    EXPECT_TRUE(HasQtMessage("Skipping job event JT_HALT"));
}

TEST_F(DeviceEvents, OnlyTheLastOfQueuedStepCompletionsIsDelivered)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; }));
    rec.Clear();
    QMutexLocker lock(&dev->Mutex());
    dev->PostSyntheticJobCompletion(JT_STEP_INST, JOB_STATUS_DONE, 0, dev->GetPC(), 0);
    dev->PostSyntheticJobCompletion(JT_STEP_INST, JOB_STATUS_DONE, 0, dev->GetPC(), 0);
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceStepInstDone"), 1) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceStepped"), 1);
}

// Posts from several threads while the GUI thread takes: every record arrives complete, none twice.
TEST_F(DeviceEvents, PostsFromManyThreadsArriveComplete)
{
    Drain();
    class CPairs : public CDeviceEventListener
    {
    public:
        std::vector<std::pair<int, int>> seen;
        void OnDeviceConfigParamChanged(int id, int value) override { seen.emplace_back(id, value); }
    } pairs;
    pairs.RegisterDeviceListener();
    const int threads = 4, perThread = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                const int v = t * perThread + i;
                while (PostDeviceEvent(DE_CONFIG_PARAM_CHANGED, static_cast<U64>(v), static_cast<U64>(v)) != 0)
                    std::this_thread::yield();
            }
        });
    ASSERT_TRUE(WaitFor([&] { return pairs.seen.size() == size_t(threads * perThread); }, 30000));
    for (auto& th : posters)
        th.join();
    std::vector<bool> got(threads * perThread);
    for (auto& [id, value] : pairs.seen) {
        ASSERT_EQ(id, value);
        ASSERT_FALSE(got[id]) << id;
        got[id] = true;
    }
    pairs.UnregisterDeviceListener();
}

// A post from a thread that never otherwise synchronises with the GUI thread arms the pump through a queued
// call. Qt hands the call's event over under its own lock, which ThreadSanitizer cannot see. The thread
// signals only through relaxed stores, and the event is sent without the event loop (whose wake-up TSan
// does see): a TSan build reports the hand-over here every time unless the Qt suppressions are in force,
// where the busier case above shows it only now and then.
TEST_F(DeviceEvents, PostFromAnotherThreadArmsThePump)
{
    QCoreApplication::processEvents(); // calls queued by earlier posts
    Drain();
    CDeviceEventWorker* pump = CDeviceEventWorker::Current();
    ASSERT_FALSE(pump->isActive());
    rec.Clear();
    std::atomic<int> stage{0};
    std::thread poster([&] {
        PostDeviceEvent(DE_PROGRESS_VALUE, 7, 0);
        stage.store(1, std::memory_order_relaxed);
        while (stage.load(std::memory_order_relaxed) != 2)
            std::this_thread::yield();
    });
    while (stage.load(std::memory_order_relaxed) != 1)
        std::this_thread::yield();
    QCoreApplication::sendPostedEvents(); // delivers the posted arming (and frees its event) on this thread
    EXPECT_TRUE(pump->isActive());
    stage.store(2, std::memory_order_relaxed);
    poster.join();
    Drain();
    EXPECT_TRUE(rec.Has("OnDeviceSetProgressValue(7)")) << rec.All();
}

// While a thread posts records, the GUI thread posts events of its own into the same list of posted events
// and takes them: Qt moves the list's entries under its own lock, which a ThreadSanitizer build reported as
// the poster's and the GUI thread's copies racing (in about one run of four), failing the test program.
TEST_F(DeviceEvents, PostsWhileTheGuiThreadPostsToo)
{
    QObject local;
    constexpr int kPosts = 1000;
    // Qt copies the list only now and then; a few rounds make the copies meet.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Drain();
        rec.Clear();
        std::atomic<bool> done{false};
        std::thread poster([&] {
            for (int i = 0; i < kPosts; ++i)
                while (PostDeviceEvent(DE_PROGRESS_VALUE, static_cast<U64>(i), 0) != 0)
                    std::this_thread::yield();
            done.store(true);
        });
        while (!done.load()) {
            // Normal posts behind pending low-priority ones (a widget's update) go in ahead of them: Qt moves
            // the entries behind on every such post, on both threads.
            for (int i = 0; i < 20; ++i)
                QCoreApplication::postEvent(&local, new QEvent(QEvent::User),
                                            i % 2 ? Qt::NormalEventPriority : Qt::LowEventPriority);
            QCoreApplication::sendPostedEvents(); // all of them, as the event loop does: the list restarts
        }
        poster.join();
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceSetProgressValue") == kPosts; }, 30000))
            << rec.CountPrefix("OnDeviceSetProgressValue");
    }
}

// A worker destroyed on its thread while another thread posts: each post reaches a living worker or finds
// none (under the sanitizers, a post to the worker being destroyed is a use after free).
TEST_F(DeviceEvents, PostsMeetAWorkerBeingDestroyed)
{
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
        while (!stop.load())
            if (PostDeviceEvent(DE_PROGRESS_VALUE, 1, 0) == 0)
                posted.fetch_add(1);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50)); // full: the worker drains it
    });
    // Rounds until many posts have met the rounds (the poster may start late), bounded in time.
    QElapsedTimer t;
    t.start();
    while (posted.load() < 20000 && t.elapsed() < 30000) {
        auto* w = new CDeviceEventWorker(QCoreApplication::instance()); // the current worker now
        Drain();
        QCoreApplication::sendPostedEvents();
        delete w; // no worker until the next round: posts only queue their records
    }
    stop.store(true);
    poster.join();
    new CDeviceEventWorker(QCoreApplication::instance()); // the pump of the tests after this one
    Drain();
    EXPECT_GE(posted.load(), 20000);
}

// Jobs queued from several threads run with the arguments they were queued with.
TEST_F(DeviceFake, JobsFromManyThreadsKeepTheirArguments)
{
    class CStates : public CDeviceEventListener
    {
    public:
        std::vector<std::pair<U64, U64>> seen;
        void OnDeviceSetTargetExecStateFailed(U64 pc, U64 sp) override { seen.emplace_back(pc, sp); }
    } states;
    states.RegisterDeviceListener();
    const int threads = 3, perThread = 300;
    std::vector<std::thread> queuers;
    for (int t = 0; t < threads; ++t)
        queuers.emplace_back([t, this] {
            for (int i = 0; i < perThread; ++i) {
                const U64 v = static_cast<U64>(t * perThread + i);
                dev->SetTargetExecStateAsync(v, v); // not connected: fails, with its arguments
            }
        });
    ASSERT_TRUE(WaitFor([&] { return states.seen.size() == size_t(threads * perThread); }, 30000));
    for (auto& th : queuers)
        th.join();
    std::vector<bool> got(threads * perThread);
    for (auto& [pc, sp] : states.seen) {
        ASSERT_EQ(pc, sp);
        ASSERT_FALSE(got[pc]);
        got[pc] = true;
    }
    states.UnregisterDeviceListener();
}

// ---- listeners ----

// Done and Failed of every job type, with the fields each passes.
TEST(DeviceListenerDispatch, DoneAndFailedOfEveryJobType)
{
    struct Case
    {
        int type;
        const char* done;
        const char* failed; // null: no operation
    } cases[] = {
        {JT_CONNECT, "OnDeviceConnectDone(1)", "OnDeviceConnectFailed(1)"},
        {JT_DISCONNECT, "OnDeviceDisconnectDone()", "OnDeviceDisconnectFailed()"},
        {JT_RESET, "OnDeviceResetDone(1000,1)", "OnDeviceResetFailed(1000,1)"},
        {JT_HALT, "OnDeviceHaltDone(1000,4)", "OnDeviceHaltFailed()"}, // 1001 is no reason: HR_UNKNOWN
        {JT_CONTINUE, "OnDeviceResumeDone(1)", "OnDeviceResumeFailed(1)"},
        {JT_STEP_INST, "OnDeviceStepInstDone(1000)", "OnDeviceStepInstFailed(1000)"},
        {JT_STEP_INTO, "OnDeviceStepIntoDone(1000)", "OnDeviceStepIntoFailed(1000)"},
        {JT_STEP_OVER, "OnDeviceStepOverDone(1000)", "OnDeviceStepOverFailed(1000)"},
        {JT_STEP_OUT, "OnDeviceStepOutDone(1000)", "OnDeviceStepOutFailed(1000)"},
        {JT_ANY_STEP, nullptr, nullptr},
        {JT_RUN_TO, "OnDeviceRunToSymbolDone(1000)", "OnDeviceRunToSymbolFailed(1000)"},
        {JT_EXEC_VANTLE_CMD, "OnDeviceExecVantleCmdDone(\"p0\")", "OnDeviceExecVantleCmdFailed(\"p0\",\"p1\")"},
        {JT_SET_BP, "OnDeviceSetBPDone(1)", "OnDeviceSetBPFailed(1)"},
        {JT_SET_BPS, "OnDeviceSetBPsDone(1,*)", "OnDeviceSetBPsFailed(1,*)"},
        {JT_CLEAR_BP, "OnDeviceClearBPDone(1)", "OnDeviceClearBPFailed(1)"},
        {JT_CLEAR_BPS, "OnDeviceClearBPsDone(1,*)", "OnDeviceClearBPsFailed(1,*)"},
        {JT_CLEAR_ALL_BPS, "OnDeviceClearAllBPsDone()", "OnDeviceClearAllBPsFailed()"},
        {JT_RESET_BPS, "OnDeviceResetBPsDone()", "OnDeviceResetBPsFailed()"},
        {JT_SET_WPS, "OnDeviceSetWPsDone(1,*)", "OnDeviceSetWPsFailed(1,*)"},
        {JT_CLEAR_WPS, "OnDeviceClearWPsDone(1,*)", "OnDeviceClearWPsFailed(1,*)"},
        {JT_CLEAR_ALL_WPS, "OnDeviceClearAllWPsDone()", "OnDeviceClearAllWPsFailed()"},
        {JT_SET_TPS, nullptr, nullptr},
        {JT_CLEAR_TPS, nullptr, nullptr},
        {JT_CLEAR_ALL_TPS, nullptr, nullptr},
        {JT_READ_REG, "OnDeviceReadRegDone(1,1000)", "OnDeviceReadRegFailed(1)"},
        {JT_WRITE_REG, "OnDeviceWriteRegDone(1,2)", "OnDeviceWriteRegFailed(1)"},
        {JT_READ_CP_REG, "OnDeviceReadCPRegDone(\"p0\",1000)", "OnDeviceReadCPRegFailed(\"p0\")"},
        {JT_WRITE_CP_REG, "OnDeviceWriteCPRegDone(\"p0\",1000)", "OnDeviceWriteCPRegFailed(\"p0\")"},
        {JT_READ_REGS, "OnDeviceReadRegsDone(1,*,*,*)", "OnDeviceReadRegsFailed(1,*)"},
        {JT_END_DOWNLOAD, "OnDeviceEndDownloadDone(\"p0\",1)", "OnDeviceEndDownloadFailed(\"p0\",1,1000)"},
        {JT_READ_MEM, "OnDeviceReadMemDone(1,0,\"p2\",*,*)", "OnDeviceReadMemFailed(1,0,\"p2\")"},
        {JT_WRITE_MEM, "OnDeviceWriteMemDone(1,0,*)", "OnDeviceWriteMemFailed(1,0,*)"},
        {JT_WRITE_MEM_MULTIPLE, "OnDeviceWriteMemMultipleDone(1,*,*)", "OnDeviceWriteMemMultipleFailed(1,*,*)"},
        {JT_READ_BYTE, nullptr, nullptr},
        {JT_WRITE_BYTE, nullptr, nullptr},
        {JT_READ_LOCS, "OnDeviceReadLocsDone(1,*,*,*,0)", "OnDeviceReadLocsFailed(1,*,0)"},
        {JT_ENABLE_SIMPLE_TRACE, "OnDeviceEnableInstTraceDone()", "OnDeviceEnableInstTraceFailed()"},
        {JT_DISABLE_SIMPLE_TRACE, "OnDeviceDisableInstTraceDone()", "OnDeviceDisableInstTraceFailed()"},
        {JT_START_SIMPLE_TRACE, "OnDeviceStartInstTraceDone()", "OnDeviceStartInstTraceFailed()"},
        {JT_STOP_SIMPLE_TRACE, "OnDeviceStopInstTraceDone()", "OnDeviceStopInstTraceFailed()"},
        {JT_READ_SIMPLE_TRACE, "OnDeviceReadInstTraceDone(1,1000,1001,0,*,*,0)", "OnDeviceReadInstTraceFailed(1)"},
        {JT_READ_INST_STATS, "OnDeviceReadInstStatsDone(1,*,1000,1001,0,*,*)", "OnDeviceReadInstStatsFailed(1,*)"},
        {JT_FLUSH_STRACE_BUFFER, "OnDeviceFlushInstTraceBufferDone()", "OnDeviceFlushInstTraceBufferFailed()"},
        {JT_START_SWO_TRACE, "OnDeviceStartSWOTraceDone(1,0,2)", "OnDeviceStartSWOTraceFailed(1,0,2)"},
        {JT_STOP_SWO_TRACE, "OnDeviceStopSWOTraceDone(1)", "OnDeviceStopSWOTraceFailed(1)"},
        {JT_READ_SWO_TRACE, "OnDeviceReadSWOTraceDone(1,0,1000,*)", "OnDeviceReadSWOTraceFailed(1,0)"},
        {JT_SWO_GET_COMPAT_SPEEDS, "OnDeviceGetCompatibleSWOSpeedsDone(1,0,*)",
         "OnDeviceGetCompatibleSWOSpeedsFailed(1,0,*)"},
        {JT_START_MBX, "OnDeviceStartMBXDone()", "OnDeviceStartMBXFailed()"},
        {JT_STOP_MBX, "OnDeviceStopMBXDone()", "OnDeviceStopMBXFailed()"},
        {JT_FLUSH_MBX, nullptr, nullptr},
        {JT_READ_MBX, "OnDeviceReadMBXDone(1,0,1000,\"p0\")", "OnDeviceReadMBXFailed(1,0)"},
        {JT_WRITE_MBX, "OnDeviceWriteMBXDone(1,0,\"p0\")", "OnDeviceWriteMBXFailed(1,0,1001,\"p0\")"},
        {JT_START_HSS, "OnDeviceStartHSSDone(1,*,0,0)", "OnDeviceStartHSSFailed(1,*,0,0)"},
        {JT_STOP_HSS, "OnDeviceStopHSSDone()", "OnDeviceStopHSSFailed()"},
        {JT_READ_HSS, "OnDeviceReadHSSDone(1,1000,*)", "OnDeviceReadHSSFailed(1)"},
        {JT_START_POWER_TRACE, "OnDeviceStartPowerTraceDone(1,1001,2,0)", "OnDeviceStartPowerTraceFailed(1,0,2,0)"},
        {JT_STOP_POWER_TRACE, "OnDeviceStopPowerTraceDone()", "OnDeviceStopPowerTraceFailed()"},
        {JT_READ_POWER_TRACE, "OnDeviceReadPowerTraceDone(1,1000,*)", "OnDeviceReadPowerTraceFailed(1)"},
        {JT_FLUSH_POWER_TRACE, "OnDeviceFlushPowerTraceDone()", "OnDeviceFlushPowerTraceFailed()"},
        {JT_CONFIGURE, "OnDeviceConfigureDone(\"p0\")", "OnDeviceConfigureFailed(\"p0\")"},
        {JT_SET_CONFIG_PARAM, "OnDeviceSetConfigParamDone(1,\"p0\")", "OnDeviceSetConfigParamFailed(1,\"p0\")"},
        {JT_GET_DEVICE_INFO, "OnDeviceGetDeviceInfoDone(\"p0\",1001)", "OnDeviceGetDeviceInfoFailed(\"p0\")"},
        {JT_MEASURE_CORE_SPEED, "OnDeviceMeasureCoreSpeedDone(1000)", "OnDeviceMeasureCoreSpeedFailed()"},
        {JT_RESET_TARGET_EXEC_STATE, "OnDeviceResetTargetExecStateDone()", "OnDeviceResetTargetExecStateFailed()"},
        {JT_SET_TARGET_EXEC_STATE, "OnDeviceSetTargetExecStateDone(1,0)", "OnDeviceSetTargetExecStateFailed(1,0)"},
        {JT_SET_SH_INPUT_TEXT, "OnDeviceSetSemihostingInputTextDone(1,\"p0\")",
         "OnDeviceSetSemihostingInputTextFailed(1,\"p0\")"},
    };
    ASSERT_EQ(std::size(cases), 66u);
    char p0[] = "p0", p1[] = "p1", p2[] = "p2";
    for (const Case& c : cases) {
        for (int status : {JOB_STATUS_DONE, JOB_STATUS_FAILED}) {
            SCOPED_TRACE(std::string(CDevice::GetJobName(c.type)) + (status ? " failed" : " done"));
            CRecordingListener l; // not registered: called directly
            DEVICE_JOB job = {};
            job.Type = c.type;
            job.Status = status;
            job.Arg[0] = 1;
            job.Arg[2] = 2;
            job.Res[0] = 1000;
            job.Res[1] = 1001;
            job.Par[0] = p0;
            job.Par[1] = p1;
            job.Par[2] = p2;
            l.DispatchJobEvent(&job);
            const char* expected = status ? c.failed : c.done;
            if (!expected) {
                for (auto& call : l.calls)
                    EXPECT_TRUE(call.find("StateChanged") != std::string::npos ||
                                call.rfind("OnDeviceWriteAccess", 0) == 0)
                        << call;
                continue;
            }
            // Writes may first announce the write access (while halt reporting is on).
            auto first = std::find_if(l.calls.begin(), l.calls.end(),
                                      [](const std::string& s) { return s.rfind("OnDeviceWriteAccess", 0) != 0; });
            ASSERT_NE(first, l.calls.end());
            EXPECT_EQ(*first, expected);
        }
    }
}

TEST(DeviceListenerDispatch, SetConfigParamWithoutTextPassesTheValue)
{
    CRecordingListener l;
    DEVICE_JOB job = {};
    job.Type = JT_SET_CONFIG_PARAM;
    job.Arg[0] = 3;
    job.Arg[1] = 77;
    l.DispatchJobEvent(&job);
    job.Status = JOB_STATUS_FAILED;
    l.DispatchJobEvent(&job);
    EXPECT_EQ(l.calls,
              (std::vector<std::string>{"OnDeviceSetConfigParamDone(3,77)", "OnDeviceSetConfigParamFailed(3,77)"}));
}

TEST(DeviceListenerDispatch, HaltReasonsOutsideTheEnumerationAreUnknown)
{
    const std::pair<U64, const char*> cases[] = {
        {HR_HALTED, "OnDeviceHaltDone(7,0)"},  {HR_RUN_TO, "OnDeviceHaltDone(7,3)"},
        {HR_UNKNOWN, "OnDeviceHaltDone(7,4)"}, {HR_DATA_BREAKPOINT, "OnDeviceHaltDone(7,5)"},
        {6, "OnDeviceHaltDone(7,4)"},          {~U64(0), "OnDeviceHaltDone(7,4)"},
    };
    for (const auto& [reason, call] : cases) {
        CRecordingListener l;
        DEVICE_JOB job = {};
        job.Type = JT_HALT;
        job.Res[0] = 7;
        job.Res[1] = reason;
        l.DispatchJobEvent(&job);
        ASSERT_FALSE(l.calls.empty());
        EXPECT_EQ(l.calls.front(), call) << reason;
    }
}

TEST(DeviceListenerDispatch, FollowUps)
{
    struct Case
    {
        int type;
        std::vector<std::string> calls;
    } cases[] = {
        {JT_STEP_INST, {"OnDeviceStepInstDone(7)", "OnDeviceStepped(7)"}},
        {JT_SET_BP, {"OnDeviceSetBPDone(0)", "OnDeviceBPStateChanged()"}},
        {JT_CLEAR_ALL_WPS, {"OnDeviceClearAllWPsDone()", "OnDeviceWPStateChanged()"}},
        {JT_SET_TPS, {"OnDeviceTPStateChanged()"}},
    };
    for (const Case& c : cases) {
        CRecordingListener l;
        DEVICE_JOB job = {};
        job.Type = c.type;
        job.Res[0] = 7;
        l.DispatchJobEvent(&job);
        EXPECT_EQ(l.calls, c.calls) << CDevice::GetJobName(c.type);
    }
}

TEST(DeviceListenerRegistry, OrderAndSlots)
{
    CRecordingListener a, b, c, d;
    const QList<CDeviceEventListener*> before = DeviceListeners::Slots();
    a.RegisterDeviceListener();
    b.RegisterDeviceListener();
    c.RegisterDeviceListener();
    b.UnregisterDeviceListener();
    d.RegisterDeviceListener();
    QList<CDeviceEventListener*> regSlots = DeviceListeners::Slots();
    ASSERT_GE(regSlots.size(), 3);
    EXPECT_EQ(regSlots.mid(regSlots.size() - 3), (QList<CDeviceEventListener*>{&a, &c, &d}));
    a.UnregisterDeviceListener();
    c.UnregisterDeviceListener();
    d.UnregisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots(), before);

    // Ahead: behind the first slot only, the latest first; once.
    a.RegisterDeviceListener();
    b.RegisterDeviceListenerAhead();
    b.RegisterDeviceListenerAhead();
    c.RegisterDeviceListenerAhead();
    regSlots = DeviceListeners::Slots();
    EXPECT_EQ(regSlots.mid(1, 2), (QList<CDeviceEventListener*>{&c, &b}));
    EXPECT_EQ(regSlots.count(&b), 1);
    for (CRecordingListener* l : {&a, &b, &c})
        l->UnregisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots(), before);

    // The first slot stays when its listener leaves; the next registration fills it.
    CRecordingListener e;
    e.RegisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots().front(), &e);
    e.UnregisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots().front(), nullptr);
    a.RegisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots().front(), &a);

    // First: ahead of those registered before it (the data cache made after a view), once; the one it moved
    // keeps its order behind it.
    b.RegisterDeviceListenerFirst();
    b.RegisterDeviceListenerFirst();
    regSlots = DeviceListeners::Slots();
    EXPECT_EQ(regSlots.mid(0, 2), (QList<CDeviceEventListener*>{&b, &a}));
    EXPECT_EQ(regSlots.count(&b), 1);
    b.UnregisterDeviceListener();
    a.UnregisterDeviceListener();
    // Into an empty first slot.
    b.RegisterDeviceListenerFirst();
    EXPECT_EQ(DeviceListeners::Slots().front(), &b);
    b.UnregisterDeviceListener();
    EXPECT_EQ(DeviceListeners::Slots(), before);
}

// A listener that is still being built is not called: construction does not register.
class CPumpingListener : public CRecordingListener
{
public:
    std::string name;
    CPumpingListener()
    {
        PostDeviceEvent(DE_STATUS_MSG, 0, 0, "during construction");
        Drain();
        name = "built";
    }
    void OnDeviceSetStatusMsg(const char* text) override { calls.push_back(name + ":" + text); }
};

TEST(DeviceListenerRegistry, NotCalledWhileConstructed)
{
    CPumpingListener l;
    EXPECT_TRUE(l.calls.empty());
    EXPECT_FALSE(l.IsDeviceListenerRegistered());
    l.RegisterDeviceListener();
    PostDeviceEvent(DE_STATUS_MSG, 0, 0, "after");
    Drain();
    EXPECT_EQ(l.calls, std::vector<std::string>{"built:after"});
}

// A listener removed by another during a delivery is not called afterwards.
class CRemovingListener : public CRecordingListener
{
public:
    CDeviceEventListener* victim = nullptr;
    void OnDeviceEndProgress() override
    {
        CRecordingListener::OnDeviceEndProgress();
        if (victim)
            victim->UnregisterDeviceListener();
    }
};

TEST(DeviceListenerRegistry, RemovedDuringDeliveryIsSkipped)
{
    // Events an earlier test's device left in the queue go first: only this test's event is counted.
    Drain();
    CRemovingListener first;
    CRecordingListener second;
    first.victim = &second;
    first.RegisterDeviceListener();
    second.RegisterDeviceListener();
    PostDeviceEvent(DE_END_PROGRESS, 0, 0);
    Drain();
    EXPECT_EQ(first.CountPrefix("OnDeviceEndProgress"), 1);
    EXPECT_EQ(second.CountPrefix("OnDeviceEndProgress"), 0);
    first.UnregisterDeviceListener();
}

// ---- run control and halt handling ----

TEST_F(DeviceFake, ResetReportsHaltWhenReportingIsOn)
{
    ConnectOk(CM_ATTACH_HALT);
    rec.Clear();
    Fake().SetResetPC(0x1234);
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(4660,0)")) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceHaltDone(4660,0)"));
    EXPECT_LT(rec.IndexOf("OnDeviceCPUModeChanged(0)"), rec.IndexOf("OnDeviceResetDone(4660,0)"));
    EXPECT_TRUE(dev->IsStartComplete());
}

// A failed reset is reported as failed, never as a halt.
TEST_F(DeviceFake, FailedResetReportsNoHalt)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
    Drain();
    rec.Clear();
    Fake().SetResetResult(-1);
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceResetFailed") == 1; })) << rec.All();
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
    EXPECT_TRUE(rec.HasLog("Reset: VANTLE API call failed"));
}

TEST_F(DeviceFake, HardwareOnlyResetIsNotDelivered)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->ResetAsync(RM_HARDWARE_ONLY), 0);
    ASSERT_GE(dev->WaitForJob(JT_RESET, true), 0);
    ASSERT_TRUE(WaitFor([&] { return GetDeviceEventCount() == 0; }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceReset"), 0);
    EXPECT_EQ(Fake().CallCount("Reset"), 1);
}

TEST_F(DeviceFake, HaltContinueAndHaltReasons)
{
    Fake().SetPC(0x200);
    ConnectOk(CM_ATTACH);
    // Attached to a halted target: the first poll reports the halt.
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(512,0)")) << rec.All();
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    EXPECT_FALSE(dev->IsHaltReported());
    rec.Clear();
    Fake().SetPC(0x300);
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(768,0)")) << rec.All();
    EXPECT_TRUE(dev->IsHaltReported());

    // A halt job while halted: done without the library, nothing posted.
    rec.Clear();
    const int halts = Fake().CallCount("Halt");
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_GE(dev->WaitForJob(JT_HALT, true), 0);
    Drain();
    EXPECT_EQ(Fake().CallCount("Halt"), halts);
    EXPECT_EQ(rec.CountPrefix("OnDeviceHalt"), 0);

    // Continue on a running target: no library call.
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    const int gos = Fake().CallCount("GoEx");
    rec.Clear();
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    EXPECT_EQ(Fake().CallCount("GoEx"), gos);
    EXPECT_TRUE(rec.HasLog("Continue: not halted"));

    // The target stops by itself on an enabled breakpoint, and elsewhere.
    ASSERT_EQ(dev->SetBreakpoint(0x400, BP_STATE_ON, BP_TYPE_ANY) >= 0, true);
    rec.Clear();
    Fake().HaltAt(0x400);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(1024,2)")) << rec.All();
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    rec.Clear();
    Fake().HaltAt(0x500);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(1280,0)")) << rec.All();
    dev->ClearAllBreakpoints();
}

TEST_F(DeviceFake, RunToSetsAndClearsHiddenBreakpoint)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
    Fake().SetGoHaltsAtBreakpoint(1);
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(0x600), 0);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(1536,3)")) << rec.All();
    EXPECT_TRUE(rec.Has("OnDeviceAboutToResume(1)"));
    EXPECT_EQ(rec.CountPrefix("OnDeviceRunToSymbolDone"), 0); // not the break-at-symbol address
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);

    // At the break-at-symbol address with halt reporting off: run-to done first, then the halt.
    DEVICE_SETTINGS s = dev->GetSettings();
    s.BreakAtSymbolAddr = 0x700;
    dev->SetSettings(s);
    ASSERT_EQ(dev->ResetAsync(RM_BREAK_AT_SYMBOL), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceResetDone") == 1; }));
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(0x700), 0);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(1792,3)")) << rec.All();
    EXPECT_LT(rec.IndexOf("OnDeviceRunToSymbolDone(1792)"), rec.IndexOf("OnDeviceHaltDone(1792,3)"));
    EXPECT_TRUE(dev->IsStartComplete());

    // An enabled breakpoint at the address stops the target itself: reported as a breakpoint halt.
    ASSERT_GE(dev->SetBreakpoint(0x800, BP_STATE_ON, BP_TYPE_ANY), 0);
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(0x800), 0);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(2048,2)")) << rec.All();
    EXPECT_EQ(Fake().NumBreakpoints(), 1);

    // Over a disabled breakpoint: restored after the halt.
    dev->ClearAllBreakpoints();
    ASSERT_GE(dev->SetBreakpoint(0x900, BP_STATE_DISABLED, BP_TYPE_ANY), 0);
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(0x900), 0);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(2304,3)")) << rec.All();
    EXPECT_EQ(dev->GetBPInfo(0x900).State, BP_STATE_DISABLED);
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    dev->ClearAllBreakpoints();
}

TEST_F(DeviceFake, BreakpointConditionAnsweredFalseResumes)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
    ASSERT_GE(dev->SetBreakpoint(0xA00, BP_STATE_ON, BP_TYPE_ANY), 0);
    dev->SetBPHasCondition(0xA00, true);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    rec.Clear();
    Fake().HaltAt(0xA00);
    ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(2560)")) << rec.All();
    const int gos = Fake().CallCount("GoEx");
    dev->SetBPConditionAnswer(0xA00 | 0);
    ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("GoEx") == gos + 1; }));
    Drain();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
    EXPECT_EQ(dev->GetBPHitCount(0xA00), 1u);
    // Answered true: reported as a breakpoint halt.
    Fake().HaltAt(0xA00);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceEvalBPCondition") == 2; }));
    dev->SetBPConditionAnswer(0xA00 | 1);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(2560,2)")) << rec.All();
    EXPECT_EQ(dev->GetBPHitCount(0xA00), 2u);
    dev->ClearAllBreakpoints();
}

// A run to an address that holds a breakpoint with a condition (no hidden breakpoint is set there): answered false,
// the run to still ends there, as a run to's halt; answered true, the halt is the breakpoint's.
TEST_F(DeviceFake, RunToAConditionalBreakpointEndsThere)
{
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
    ASSERT_GE(dev->SetBreakpoint(0xA00, BP_STATE_ON, BP_TYPE_ANY), 0);
    dev->SetBPHasCondition(0xA00, true);
    Fake().SetGoHaltsAtBreakpoint(1);
    for (bool stands : {false, true}) {
        SCOPED_TRACE(stands ? "true" : "false");
        rec.Clear();
        ASSERT_EQ(dev->RunToAsync(0xA00), 0);
        ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(2560)")) << rec.All();
        dev->SetBPConditionAnswer(0xA00 | (stands ? 1u : 0u));
        ASSERT_TRUE(WaitCall(stands ? "OnDeviceHaltDone(2560,2)" : "OnDeviceHaltDone(2560,3)")) << rec.All();
        EXPECT_EQ(rec.CountPrefix("OnDeviceEvalBPCondition"), 1) << rec.All();
        EXPECT_EQ(Fake().NumBreakpoints(), 1);
    }
    EXPECT_EQ(dev->GetBPHitCount(0xA00), 2u);
    dev->ClearAllBreakpoints();
}

// Semihosting through the registered core and host: a request the host completes resumes the target without
// a halt report; one that waits for console input leaves it halted and reported until the text arrives.
TEST_F(DeviceFake, SemihostingRequestsResumeOrWait)
{
    class CCore : public IDeviceCore
    {
    public:
        U64 requestPC = 0;
        std::vector<U64> completions;
        int (*readReg)(uint32_t, uint64_t*) = reinterpret_cast<int (*)(uint32_t, uint64_t*)>(
            dlsym(dlopen(FAKE_VANTLE_PATH, RTLD_NOW), "VANTLEARM_ReadRegEx"));
        int ReadPC(U64* v) override { return readReg(15, v); }
        int ReadSP(U64* v) override { return readReg(13, v); }
        int WritePC(U64) override { return 0; }
        int GetPCRegIndex() override { return 15; }
        bool GetInstInfo(U64, U32*, bool*) override { return false; }
        bool HandleSemihosting(U64 pc, int* answer, U32* opcode, U64* block) override
        {
            *answer = pc == requestPC ? 1 : 0;
            *opcode = 5;
            *block = 0x20000100;
            return true;
        }
        void SemihostingCompleted(U64 result) override { completions.push_back(result); }
    } core;
    class CHost : public IDeviceSemihost
    {
    public:
        std::atomic<bool> resume{false};
        U8 code = 0;
        bool IsEnabled() override { return true; }
        void SetResumeWhenDone(bool r) override { resume = r; }
        bool GetResumeWhenDone() override { return resume; }
        U8 PerformOperation(U32, U64, U64, U32* result) override
        {
            *result = 42;
            return code;
        }
        I32 SetInputText(const char* text) override { return static_cast<I32>(std::strlen(text)); }
    } host;
    core.requestPC = 0xB00;
    DeviceHooks::SetCore(&core);
    DeviceHooks::SetSemihost(&host);
    struct Unhook
    {
        ~Unhook()
        {
            DeviceHooks::SetCore(nullptr);
            DeviceHooks::SetSemihost(nullptr);
        }
    } unhook;

    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    rec.Clear();
    const int gos = Fake().CallCount("GoEx");
    Fake().HaltAt(0xB00);
    ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("GoEx") == gos + 1; })) << rec.All();
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();

    host.code = 1; // waits for console input
    rec.Clear();
    Fake().HaltAt(0xB00);
    ASSERT_TRUE(WaitCall("OnDeviceHaltDone(2816,0)")) << rec.All();
    ASSERT_EQ(dev->SetSemihostingInputTextAsync("abc"), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
    EXPECT_EQ(core.completions, (std::vector<U64>{42, 3}));
}

TEST_F(DeviceFake, ConnectionLostCancelsAndReportsOnce)
{
    rec.recordLogs = true;
    ConnectOk(CM_ATTACH_HALT);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    Fake().SetHaltedAnswer(-1);
    ASSERT_TRUE(WaitCall("OnDeviceConnectionLost()")) << rec.All();
    EXPECT_TRUE(dev->IsConnectionLost());
    // The halt check goes on polling while the loss is asked about; the loss is logged once.
    const int polls = Fake().HaltedPolls();
    ASSERT_TRUE(WaitFor([&] { return Fake().HaltedPolls() >= polls + 3; }));
    Drain();
    EXPECT_EQ(std::count(rec.logs.begin(), rec.logs.end(), std::string("Invalid connection status received")), 1);
    rec.Clear();
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeFailed(0)"));
    EXPECT_TRUE(rec.HasLog("Continue: connection lost"));
    EXPECT_EQ(rec.CountPrefix("OnDeviceConnectionLost"), 0);
    // Disconnecting after a loss leaves the probe's breakpoints alone.
    ASSERT_EQ(dev->DisconnectAsync(), 0);
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
    EXPECT_EQ(Fake().CallCount("ClrBPEx -1"), 0);
}

TEST_F(DeviceFake, GuiRequestsFinishConnectAndReset)
{
    dev->SetSuppressCompletion(JT_CONNECT, true);
    ASSERT_EQ(dev->ConnectAsync(CM_CONNECT_ONLY), 0);
    ASSERT_GE(dev->WaitForJob(JT_CONNECT, true), 0);
    dev->SetSuppressCompletion(JT_CONNECT, false);
    dev->RequestFinishConnect(CM_ATTACH);
    ASSERT_TRUE(WaitCall("OnDeviceConnectDone(1)")) << rec.All();
    EXPECT_TRUE(dev->IsHaltReportingOn());
    Fake().SetPC(0x44);
    dev->RequestFinishReset(RM_RESET_HALT);
    ASSERT_TRUE(WaitCall("OnDeviceResetDone(68,0)")) << rec.All();
}

TEST_F(DeviceFake, WritingThePCReportsAHalt)
{
    ConnectOk(CM_ATTACH_HALT);
    CRecordingListener l;
    DEVICE_JOB job = {};
    job.Type = JT_WRITE_REG;
    job.Arg[0] = 15; // the fake's PC
    job.Arg[2] = 0x1000;
    l.DispatchJobEvent(&job);
    EXPECT_EQ(l.calls, (std::vector<std::string>{"OnDeviceWriteAccess(true)", "OnDeviceWriteRegDone(15,4096)",
                                                 "OnDeviceHaltDone(4096,1)"}));
}

// Starts of streams that cannot run: not connected, no ranges.
TEST_F(DeviceFake, StreamStartsWithoutConnectionFail)
{
    const std::vector<std::string> failed = {"OnDeviceStartMBXFailed", "OnDeviceStartHSSFailed"};
    for (int type : {JT_START_MBX, JT_START_HSS}) {
        DEVICE_JOB job = {};
        job.Type = type;
        if (CDevice::JobNeedsParam0(type))
            CDevice::AllocJobParam(&job, 0, 8);
        ASSERT_EQ(dev->ScheduleJob(&job), 0);
    }
    ASSERT_TRUE(WaitFor([&] {
        for (auto& f : failed)
            if (rec.CountPrefix(f) != 1)
                return false;
        return true;
    })) << rec.All();
}

} // namespace
