// The fixture of the device tests against the demo firmware in QEMU, through the real probe library: connect,
// download with write jobs, reset, continue.
#pragma once

#include "device_test_util.h"
#include "elf_image.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace devtest {

class DeviceQemu : public ::testing::Test
{
protected:
    CDevice* dev = CDevice::Instance();
    CLogListener rec;
    ElfImage elf;
    U32 resetHandler = 0, mainAddr = 0, demoStep = 0, factorial = 0;

    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the device tests";
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf")) << "test firmware missing";
        resetHandler = elf.Symbol("Reset_Handler") & ~1u;
        mainAddr = elf.Symbol("main") & ~1u;
        demoStep = elf.Symbol("demo_step") & ~1u;
        factorial = elf.Symbol("factorial") & ~1u;
        ASSERT_NE(mainAddr, 0u);
        rec.RegisterDeviceListener();
        SelectSimulatedBoard(dev);
    }
    void TearDown() override
    {
        rec.Clear();
        dev->DisconnectAsync();
        EXPECT_TRUE(WaitCall("OnDeviceDisconnectDone()", 30000)) << rec.All();
        Drain();
        rec.UnregisterDeviceListener();
    }

    bool WaitCall(const std::string& call, int ms = 20000)
    {
        return WaitFor([&] { return rec.Has(call); }, ms);
    }
    static std::string Halt(U32 pc, int reason)
    {
        return "OnDeviceHaltDone(" + std::to_string(pc) + "," + std::to_string(reason) + ")";
    }

    void Connect(CONNECT_MODES mode)
    {
        ASSERT_EQ(dev->ConnectAsync(mode), 0);
        ASSERT_TRUE(WaitCall("OnDeviceConnectDone(" + std::to_string(mode) + ")", 60000)) << rec.All();
        ASSERT_TRUE(dev->IsConnected());
    }

    // Downloads the program's segments with write jobs and ends the download; false on any failure.
    void Download()
    {
        rec.Clear();
        for (auto& seg : elf.segments)
            ASSERT_EQ(dev->WriteMemAsync(seg.addr, static_cast<U32>(seg.data.size()), seg.data.data(), 0x4000, -1, 0,
                                         nullptr),
                      0);
        ASSERT_EQ(dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE), 0);
        ASSERT_TRUE(WaitCall("OnDeviceEndDownloadDone(\"demo.elf\",0)", 60000)) << rec.All();
        EXPECT_EQ(rec.CountPrefix("OnDeviceWriteMemDone"), static_cast<int>(elf.segments.size())) << rec.All();
        EXPECT_EQ(rec.CountPrefix("OnDeviceWriteMemFailed"), 0) << rec.All();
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

    // With a breakpoint in the loop the target may already have halted again by the time the resume is
    // delivered, so only a run without breakpoints is sure to be still running here.
    void ContinueAndWaitRunning(bool breakpointsSet = false)
    {
        rec.Clear();
        ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
        ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
        if (!breakpointsSet) {
            ASSERT_FALSE(dev->IsHaltReported());
        }
    }
};

} // namespace devtest
