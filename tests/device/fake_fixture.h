// The fake probe library's control functions and the fixture of the tests that drive the device through it.
#pragma once

#include "device_test_util.h"

#include "device/devicehooks.h"

#include <QMutexLocker>

#include <dlfcn.h>

#include <cstring>
#include <functional>

namespace devtest {

// The fake's control functions, resolved from the same loaded library.
struct FakeControl
{
    // Must stay the first member: members are initialised in declaration order, and each pointer
    // below looks its name up in h. RTLD_NOW binds the library's symbols at load, so an unresolved
    // one fails here and not in the middle of a test. Opening a path that is already loaded gives
    // the same instance, which is how these functions reach the state the device layer works on.
    void* h = dlopen(FAKE_VANTLE_PATH, RTLD_NOW);
    template <class F>
    F* Get(const char* name)
    {
        // The signature comes from the caller and nothing checks it against the exported function,
        // so a changed FAKE_ function needs its member here changed by hand. An unknown name gives
        // null, which shows up when the pointer is called.
        return reinterpret_cast<F*>(dlsym(h, name));
    }
    void (*Reset)() = Get<void()>("FAKE_Reset");
    void (*SetOpenError)(const char*) = Get<void(const char*)>("FAKE_SetOpenError");
    void (*SetCommandError)(const char*, const char*) = Get<void(const char*, const char*)>("FAKE_SetCommandError");
    void (*SetSelectIPResult)(int) = Get<void(int)>("FAKE_SetSelectIPResult");
    void (*SetConnectFailures)(int) = Get<void(int)>("FAKE_SetConnectFailures");
    void (*SetConnectError)(const char*) = Get<void(const char*)>("FAKE_SetConnectError");
    void (*SetHaltedAnswer)(int) = Get<void(int)>("FAKE_SetHaltedAnswer");
    int (*HaltedPolls)() = Get<int()>("FAKE_HaltedPolls");
    void (*SetResetResult)(int) = Get<void(int)>("FAKE_SetResetResult");
    void (*SetPC)(uint32_t) = Get<void(uint32_t)>("FAKE_SetPC");
    void (*SetResetPC)(uint32_t) = Get<void(uint32_t)>("FAKE_SetResetPC");
    void (*SetVersion)(uint32_t) = Get<void(uint32_t)>("FAKE_SetVersion");
    void (*SetGoHaltsAtBreakpoint)(int) = Get<void(int)>("FAKE_SetGoHaltsAtBreakpoint");
    void (*HaltAt)(uint32_t) = Get<void(uint32_t)>("FAKE_HaltAt");
    int (*NumBreakpoints)() = Get<int()>("FAKE_NumBreakpoints");
    uint32_t (*Speed)() = Get<uint32_t()>("FAKE_Speed");
    int (*CallCount)(const char*) = Get<int(const char*)>("FAKE_CallCount");
    int (*CallIndex)(const char*) = Get<int(const char*)>("FAKE_CallIndex");
    void (*SetSetBPFailures)(int) = Get<void(int)>("FAKE_SetSetBPFailures");
    void (*SetClrBPFails)(int) = Get<void(int)>("FAKE_SetClrBPFails");
    void (*SetBPImpFlags)(uint32_t) = Get<void(uint32_t)>("FAKE_SetBPImpFlags");
    uint32_t (*BPType)(uint32_t) = Get<uint32_t(uint32_t)>("FAKE_BPType");
    void (*MapMemory)(uint32_t, uint32_t) = Get<void(uint32_t, uint32_t)>("FAKE_MapMemory");
    int (*PeekByte)(uint32_t) = Get<int(uint32_t)>("FAKE_PeekByte");
    void (*SetReadExLimit)(int) = Get<void(int)>("FAKE_SetReadExLimit");
    void (*SetEndDownloadResult)(int) = Get<void(int)>("FAKE_SetEndDownloadResult");
    int (*BPsAtBeginDownload)() = Get<int()>("FAKE_BPsAtBeginDownload");
    void (*SetDataEventResult)(int) = Get<void(int)>("FAKE_SetDataEventResult");
    int (*NumDataEvents)() = Get<int()>("FAKE_NumDataEvents");
    void (*SetDataEventLimit)(int) = Get<void(int)>("FAKE_SetDataEventLimit");
    int (*HitDataEvent)(int, uint32_t) = Get<int(int, uint32_t)>("FAKE_HitDataEvent");
    int (*NumTraceEvents)() = Get<int()>("FAKE_NumTraceEvents");
    const char* (*TraceEvent)(int) = Get<const char*(int)>("FAKE_TraceEvent");
    void (*SetEndianAnswer)(int) = Get<void(int)>("FAKE_SetEndianAnswer");
    void (*SetHasSWO)(int) = Get<void(int)>("FAKE_SetHasSWO");
    void (*SetBMAAnswer)(int) = Get<void(int)>("FAKE_SetBMAAnswer");
    void (*SetAnswer)(const char*, int) = Get<void(const char*, int)>("FAKE_SetAnswer");
    void (*SetData)(const char*, const void*, uint32_t) = Get<void(const char*, const void*, uint32_t)>("FAKE_SetData");
    const char* (*LastCall)(const char*) = Get<const char*(const char*)>("FAKE_LastCall");
    void (*HoldCalls)(const char*) = Get<void(const char*)>("FAKE_HoldCalls");
    int (*HeldCalls)() = Get<int()>("FAKE_HeldCalls");
    // Reaches functions that have no member above, with the type spelled out at the call:
    // Lib<void(int)>("FAKE_SetReadDelay")(50) makes memory reads take 50 ms.
    template <class F>
    F* Lib(const char* name)
    {
        return Get<F>(name);
    }
};

inline FakeControl& Fake()
{
    // Loaded and resolved once, on first use, and shared by the tests of the process.
    static FakeControl f;
    return f;
}

class DeviceFake : public ::testing::Test
{
protected:
    // The device is a singleton that outlives each test, so SetUp has to bring it back to a known
    // state instead of building a new one.
    CDevice* dev = CDevice::Instance();
    CLogListener rec;

    void SetUp() override
    {
        // Reset stands for the whole library here: if loading failed, this pointer is null and
        // SetUp ends before anything is called through it.
        ASSERT_NE(Fake().Reset, nullptr) << "fake library not loaded: " << FAKE_VANTLE_PATH;
        // Leave no session of an earlier test behind; the disconnect's completion is the last event.
        for (int t = 1; t < JT_LAST; ++t)
            dev->SetSuppressCompletion(t, false);
        // Registered before the disconnect is started, so its completion cannot slip past the wait
        // below. The suppressions are lifted before that, because a suppressed completion would
        // let the wait run out.
        rec.RegisterDeviceListener();
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitFor([&] { return rec.Has("OnDeviceDisconnectDone()"); }));
        ASSERT_FALSE(dev->IsConnected());
        Drain();
        // Comes after the disconnect so that the calls it made are dropped from the record too.
        Fake().Reset();
        DeviceHooks::SetCorePlugin(nullptr, nullptr);
        {
            // Not connected: these only empty the lists.
            QMutexLocker lock(&dev->Mutex());
            dev->ClearAllBreakpoints();
            dev->ClearAllWatchpoints();
            dev->ClearAllTracepoints();
            dev->ResetConfig();
        }
        DEVICE_SETTINGS s;
        // The name has to be one the fake knows; this one is its device 0, a Cortex-M3.
        std::strcpy(s.DeviceName, "FAKE-DEV");
        s.TargetIF = 1;
        dev->SetSettings(s);
        // Drops the events of the set-up itself, so a test waiting for a disconnect does not find
        // this one.
        rec.Clear();
    }
    void TearDown() override { rec.UnregisterDeviceListener(); }

    // Connects in the mode and waits for the completion.
    void ConnectOk(CONNECT_MODES mode)
    {
        // A failed ASSERT leaves this helper but not the test that called it; a test that must
        // stop then has to check HasFatalFailure().
        ASSERT_EQ(dev->ConnectAsync(mode), 0);
        const std::string done = "OnDeviceConnectDone(" + std::to_string(mode) + ")";
        ASSERT_TRUE(WaitFor([&] { return rec.Has(done); })) << rec.All();
        ASSERT_TRUE(dev->IsConnected()) << rec.All();
        // Attached to the (halted) fake target: the halt check reports the halt.
        if (mode == CM_ATTACH || mode == CM_ATTACH_HALT) {
            // Relies on IsHalted answering 1, as it does after FAKE_Reset.
            ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") >= 1; })) << rec.All();
        }
    }
    bool WaitCall(const std::string& call)
    {
        // Searches the listener's events; calls into the library are looked up with
        // Fake().CallCount and its neighbours.
        return WaitFor([&] { return rec.Has(call); });
    }
};

} // namespace devtest
