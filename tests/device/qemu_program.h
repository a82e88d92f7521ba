// A program session on the simulated board through the real probe library, for the tests that run the
// test firmware in QEMU: connect, download, reset, the ARM core plugin and the symbol model, and runs to an
// address. The helpers report failures with gtest's assertions; callers check HasFatalFailure().
#pragma once

#include "device_test_util.h"
#include "elf_image.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "device/symmodel_core.h"
#include "symbols/symmodel.h"

#include <QMutexLocker>

namespace devtest {

// Connects, downloads the program, resets it halted, initialises the ARM core plugin from env's plugin
// folder and opens the program in the symbol model with the core attached, as the main window does.
inline void StartProgram(CDevice* dev, CRecordingListener& rec, ElfImage& elf, const std::string& path,
                         const std::string& program, CCoreHostDeviceEnv* env)
{
    auto waitCall = [&](const std::string& call, int ms) { return WaitFor([&] { return rec.Has(call); }, ms); };
    ASSERT_TRUE(elf.Load(path)) << path;
    const U32 resetHandler = elf.Symbol("Reset_Handler") & ~1u;
    ASSERT_EQ(dev->ConnectAsync(CM_DOWNLOAD_RESET), 0);
    ASSERT_TRUE(waitCall("OnDeviceConnectDone(" + std::to_string(CM_DOWNLOAD_RESET) + ")", 60000)) << rec.All();
    rec.Clear();
    for (auto& seg : elf.segments)
        ASSERT_EQ(
            dev->WriteMemAsync(seg.addr, static_cast<U32>(seg.data.size()), seg.data.data(), 0x4000, -1, 0, nullptr),
            0);
    ASSERT_EQ(dev->EndDownloadAsync(program.c_str(), DM_PROGRAM_FILE), 0);
    ASSERT_TRUE(waitCall("OnDeviceEndDownloadDone(\"" + program + "\",0)", 60000)) << rec.All();
    ASSERT_EQ(dev->ResetAsync(RM_RESET_HALT), 0);
    ASSERT_TRUE(waitCall("OnDeviceResetDone(" + std::to_string(resetHandler) + ",0)", 30000)) << rec.All();
    dev->NotifyHalted();
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceHaltDone") == 1; })) << rec.All();
    DeviceCore_Install(env); // the plugin host environment, the symbol model's core hooks, the plugin's core
    CORE_SetAskForPlugin(false);
    ASSERT_EQ(CORE_InitForCore(0x0E0000FF), 0) << "the ARM core plugin in " << env->GetPluginDir().toStdString();
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path)), 0);
    Core::AnalyzeProgram();
    QMutexLocker lock(&dev->Mutex());
    dev->SetTargetExecState(0, 0);
}

// Runs to pc and waits for the halt there; from a halt at pc itself it first steps off it, so that the
// run reaches it again rather than not at all. A busy machine may take long to get there: the wait ends with
// the halt or with a lost connection, whichever comes.
inline void RunToPc(CDevice* dev, CRecordingListener& rec, U32 pc)
{
    for (int i = 0; i < 3 && dev->GetPC() == pc; ++i) {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->StepInst(), 0);
    }
    rec.Clear();
    ASSERT_EQ(dev->RunToAsync(pc), 0);
    const std::string halt = "OnDeviceHaltDone(" + std::to_string(pc) + "," + std::to_string(HR_RUN_TO) + ")";
    ASSERT_TRUE(WaitFor([&] { return rec.Has(halt) || rec.Has("OnDeviceConnectionLost()"); }, 300000)) << rec.All();
    ASSERT_TRUE(rec.Has(halt)) << rec.All();
}

} // namespace devtest

namespace devtest {

// A fixture of a program session on the simulated board beside gdb-multiarch: both tools must be there;
// the device is set to the simulated board, and disconnected and released after every test.
class QemuProgramTest : public ::testing::Test
{
protected:
    CDevice* dev = CDevice::Instance();
    CLogListener rec;
    ElfImage elf;
    std::string elfPath;
    QString pluginDir = QString::fromLocal8Bit(TAVRIN_RUNTIME_DIR) + "/Plugins/";
    class CEnv : public CCoreHostDeviceEnv
    {
    public:
        QString dir;
        QString GetPluginDir() override { return dir; }
    } coreEnv;

    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for these tests";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of these tests";
        rec.RegisterDeviceListener();
        SelectSimulatedBoard(dev);
    }
    void TearDown() override
    {
        rec.Clear();
        dev->DisconnectAsync();
        EXPECT_TRUE(WaitFor([&] { return rec.Has("OnDeviceDisconnectDone()"); }, 30000)) << rec.All();
        Drain();
        rec.UnregisterDeviceListener();
        ELFAPI_Deinit();
        Core::Deinit();
        DeviceCore_Uninstall();
    }
    // Starts the session of a program of the test firmware.
    void Start(const std::string& program)
    {
        elfPath = std::string(TAVRIN_FIRMWARE_DIR) + "/" + program;
        coreEnv.dir = pluginDir;
        StartProgram(dev, rec, elf, elfPath, program, &coreEnv);
    }
    void RunTo(U32 pc) { RunToPc(dev, rec, pc); }
};

} // namespace devtest
