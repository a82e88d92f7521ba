/*
 * Brings the fake target into a known state before and after each test. Every change starts from a
 * disconnected device and a reset fake library, so settings and recorded calls do not leak between
 * tests.
 */
#include "command_fixture.h"

#include <cstring>

namespace apptest {

void CCommandSuite::SetUp()
{
    ASSERT_NE(devtest::Fake().Reset, nullptr) << "fake library not loaded: " << FAKE_VANTLE_PATH;
    SetTarget(DISCONNECTED);
}

void CCommandSuite::TearDown() { SetTarget(DISCONNECTED); }

void CCommandSuite::SetTarget(TARGET_STATE state, bool bigEndian)
{
    if (dev->IsConnected()) {
        dev->DisconnectAsync();
        // The Async calls only start the work, so each is followed by a wait for its state.
        ASSERT_TRUE(devtest::WaitFor([this] { return !dev->IsConnected(); }));
    }
    devtest::Drain();
    devtest::Fake().Reset();
    DEVICE_SETTINGS s;
    std::strcpy(s.DeviceName, "FAKE-DEV");
    s.TargetIF = 1;
    s.Endian = bigEndian ? 1 : 0;
    dev->SetSettings(s);
    if (state == DISCONNECTED)
        return;
    ASSERT_EQ(dev->ConnectAsync(CM_ATTACH_HALT), 0);
    ASSERT_TRUE(devtest::WaitFor([this] { return dev->IsConnected() && dev->IsHalted(); }));
    // Running is reached through the halted state, as the connection attaches with a halt.
    if (state == RUNNING) {
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
        ASSERT_TRUE(devtest::WaitFor([this] { return !dev->IsHalted(); }));
    }
    devtest::Drain();
}

} // namespace apptest
