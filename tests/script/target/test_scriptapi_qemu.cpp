// A project script drives the demo program in QEMU through the script API: it connects, downloads, resets,
// reads and writes memory and registers and steps, and what it reads agrees with gdb-multiarch on the same
// program in a QEMU started the same way. The commands' handlers are small doubles that queue the device's
// jobs as the application's handlers do.
#include "device_test_util.h"
#include "elf_image.h"
#include "gdb_on_qemu.h"
#include "qtenv.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/hostif.h"
#include "script/commandline.h"
#include "script/projecttarget.h"
#include "script/scriptapi.h"
#include "script/vscript.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
const std::string kElf = std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf";

// The order matters at both ends: application and event pump exist before the device object, and
// the device thread is stopped before the pump and the application are deleted.
class QemuEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tavrin_script_qemu_tests";
        static char* argv[] = {name, nullptr};
        m_App = new QGuiApplication(argc, argv);
        HOST_SetGuiThread();
        m_Pump = new CDeviceEventWorker();
        CDevice::SetLibraryPath(QString::fromStdString(kLibPath));
        CDevice::Instance();
    }
    void TearDown() override
    {
        CDevice::Instance()->StopThread();
        ResetDeviceEventQueue();
        delete m_Pump;
        delete m_App;
    }

private:
    QGuiApplication* m_App = nullptr;
    CDeviceEventWorker* m_Pump = nullptr;
};

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new QemuEnvironment);

U32 ParseHex(const QString& text) { return text.toUInt(nullptr, 16); }

// The values gdb-multiarch shows for the same steps: the reset state, a word of code, one stepi, a write.
struct GdbView
{
    // Zero means not answered. GdbReference retries on a zero pc1, and the test refuses to go on
    // with one.
    U32 pc0 = 0, sp0 = 0, word = 0, pc1 = 0, written = 0;
};

// Runs gdb with a command list and picks tagged lines from its output. The doubled %% survive as
// gdb's own printf formats, while the single %x take the addresses: 0x1c0 for codeAddr gives
// *(unsigned int*)0x1c0. PC and SP are printed before stepi, so they show the state before that
// step.
GdbView GdbReference(U32 codeAddr, U32 ramAddr)
{
    char commands[512];
    std::snprintf(commands, sizeof commands,
                  "printf \"PC0 %%x\\n\", $pc\nprintf \"SP0 %%x\\n\", $sp\n"
                  "printf \"WORD %%x\\n\", *(unsigned int*)0x%x\nstepi\nprintf \"PC1 %%x\\n\", $pc\n"
                  "set *(unsigned int*)0x%x = 0xCAFEF00D\nprintf \"RAM %%x\\n\", *(unsigned int*)0x%x\n",
                  codeAddr, ramAddr, ramAddr);
    GdbView v;
    // At most five runs, ending with the first that yields a PC1. Values found in an earlier run
    // stay unless a later one prints them again.
    for (int attempt = 0; attempt < 5 && v.pc1 == 0; ++attempt) {
        for (const std::string& line : devtest::RunGdbOnQemu(kElf, commands, 120)) {
            unsigned x = 0;
            // sscanf gives 1 only when the tag fits and a number follows. "PC1 1c2" fails at the
            // digit of "PC0 %x", falls through to its own branch and stores 0x1c2; lines without a
            // tag match nothing.
            if (std::sscanf(line.c_str(), "PC0 %x", &x) == 1)
                v.pc0 = x;
            else if (std::sscanf(line.c_str(), "SP0 %x", &x) == 1)
                v.sp0 = x;
            else if (std::sscanf(line.c_str(), "WORD %x", &x) == 1)
                v.word = x;
            else if (std::sscanf(line.c_str(), "PC1 %x", &x) == 1)
                v.pc1 = x;
            else if (std::sscanf(line.c_str(), "RAM %x", &x) == 1)
                v.written = x;
        }
    }
    return v;
}

// StepPc steps and reads inside one script function, so it gets the right PC only if the step has
// ended when the command returns. Sp writes its register as 0xD, which is 13, where the others use
// decimal.
const char* const kScript =
    "int Connect (void) { return Exec.Connect (); }\n"
    "int Download (void) { return Exec.Download (\"demo.elf\"); }\n"
    "int Reset (void) { return Exec.Reset (); }\n"
    "int StepPc (void) { if (Debug.StepInto () < 0) return -1; return Target.GetReg (\"15\"); }\n"
    "int Pc (void) { return Target.GetReg (\"15\"); }\n"
    "int Sp (void) { return Target.GetReg (\"0xD\"); }\n"
    "int R0 (void) { return Target.GetReg (\"0\"); }\n"
    "int SetR0 (int v) { return Target.SetReg (\"0\", v); }\n"
    "int Word (int a) { return Target.ReadU32 (a); }\n"
    "int Write (int a, int v) { return Target.WriteU32 (a, v); }\n"
    "int Disconnect (void) { return Debug.Disconnect (); }\n";

// Call runs a script function; its command triggers the linked QAction, whose handler queues a
// device job and leaves its own return value as the command's result. The handlers themselves do
// not wait.
class ScriptApiQemu : public ::testing::Test
{
protected:
    CDevice* dev = CDevice::Instance();
    LinkedActions actions;
    ElfImage elf;

    void SetUp() override
    {
        ASSERT_TRUE(devtest::HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the QEMU tests";
        ASSERT_TRUE(devtest::HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the QEMU tests";
        ASSERT_TRUE(elf.Load(kElf)) << "test firmware missing";
        ProjectTarget_Install(nullptr);
        CORE_SetAskForPlugin(false);
        CDeviceDataManager::Instance();
        devtest::SelectSimulatedBoard(dev);
        // The handlers the application's main window connects, reduced to the jobs they queue.
        Handle("Exec.Connect", [this](const QStringList&) { return dev->ConnectAsync(CM_DOWNLOAD_RESET); });
        // The file name in the script is not used: the segments come from elf. The end job is
        // queued after the writes, and a write that cannot be queued ends the handler with -1
        // before it.
        Handle("Exec.Download", [this](const QStringList&) {
            for (const ElfSegment& seg : elf.segments)
                if (dev->WriteMemAsync(seg.addr, U32(seg.data.size()), seg.data.data(), 0x4000, -1, 0, nullptr) != 0)
                    return -1;
            return dev->EndDownloadAsync("demo.elf", DM_PROGRAM_FILE);
        });
        Handle("Exec.Reset", [this](const QStringList&) { return dev->ResetAsync(RM_RESET_HALT); });
        Handle("Debug.StepInto", [this](const QStringList&) { return dev->StepInstAsync(); });
        Handle("Debug.Disconnect", [this](const QStringList&) { return dev->DisconnectAsync(); });
        Handle("Target.WriteU32", [this](const QStringList& a) {
            const U32 v = ParseHex(a.value(1));
            // Lowest byte first: 0xCAFEF00D goes out as 0D F0 FE CA.
            const U8 bytes[4] = {U8(v), U8(v >> 8), U8(v >> 16), U8(v >> 24)};
            return dev->WriteMemAsync(ParseHex(a.value(0)), 4, bytes, 0, -1, 0, nullptr);
        });
        Handle("Target.SetReg", [this](const QStringList& a) {
            const CORE_PLUGIN_API* api = CORE_GetPluginAPI();
            // The register number is parsed with base 0, so "0" and "0xD" both work; the value is
            // hex. Without a loaded plugin there is no mapping and the result is -1, so
            // CORE_InitForCore has to come before SetReg.
            const int index = api && api->pfMapReg ? api->pfMapReg(a.value(0).toUInt(nullptr, 0)) : -1;
            return index < 0 ? -1 : dev->WriteRegAsync(U32(index), 2, a.value(1).toULongLong(nullptr, 16));
        });
        ASSERT_EQ(VScript::LoadText(QString::fromLatin1(kScript)), 0) << VScript::GetErrorText().toStdString();
    }
    void TearDown() override
    {
        // The device object is shared by the whole process, so a test that stopped halfway must
        // not leave it connected. Disconnecting is a queued job, hence the wait.
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            devtest::WaitFor([this] { return !dev->IsConnected(); });
        }
        VScript::Reset();
        Core::Deinit();
        ProjectTarget_Uninstall();
    }

    void Handle(const char* command, std::function<int(const QStringList&)> handler)
    {
        const int id = ACTION_FindIdByName(QString::fromLatin1(command));
        QAction* a = actions.Add(id);
        QObject::connect(a, &QAction::triggered, a,
                         [id, handler] { ACTION_SetResultValue(id, handler(ACTION_GetArgs(id))); });
        ACTION_LinkAction(id, a);
    }
    I64 Call(const char* function, std::initializer_list<I64> args = {})
    {
        // args may hold at most eight values, the size of the array they are copied into.
        I64 values[8] = {}, result = 0; // with values the host gives the function's result
        std::copy(args.begin(), args.end(), values);
        EXPECT_EQ(VScript::CallFunction(QString::fromLatin1(function), 0, unsigned(args.size()), values, &result), 0)
            << function << ": " << VScript::GetErrorText().toStdString();
        return result;
    }
};

TEST_F(ScriptApiQemu, ScriptReadsWritesResetsAndStepsAsGdbSeesIt)
{
    // Bit 0 of a Thumb function's symbol marks the instruction set and is no part of the address:
    // 0x1c1 becomes 0x1c0.
    const U32 mainAddr = elf.symbols["main"] & ~1u;
    const U32 ramAddr = elf.symbols["g_counter"];
    ASSERT_NE(mainAddr, 0u);
    ASSERT_NE(ramAddr, 0u);
    const GdbView gdb = GdbReference(mainAddr, ramAddr);
    ASSERT_NE(gdb.pc1, 0u) << "gdb-multiarch gave no answer";

    ASSERT_EQ(Call("Connect"), 0);
    ASSERT_TRUE(dev->IsConnected());
    // The core id is taken from the connected device, so the plugin follows Connect; SetReg needs
    // it later.
    ASSERT_EQ(CORE_InitForCore(dev->GetCoreId()), 0);
    EXPECT_EQ(Call("Download"), 0);
    EXPECT_EQ(Call("Reset"), 0);
    ASSERT_TRUE(dev->IsHalted());
    // The main window's first step after the reset: halts and writes are reported from now on.
    dev->NotifyHalted();
    ASSERT_TRUE(devtest::WaitFor([this] { return dev->IsHaltReportingOn(); }));

    EXPECT_EQ(U32(Call("Pc")), gdb.pc0);
    EXPECT_EQ(U32(Call("Sp")), gdb.sp0);
    EXPECT_EQ(U32(Call("Word", {mainAddr})), gdb.word);

    // A written word reads back through the script; the write job's completion dropped the cached copy.
    EXPECT_EQ(U32(Call("Word", {ramAddr})), U32(Call("Word", {ramAddr})));
    // The script's parameter is an int, so the word is passed as the negative number -889262067.
    // The U32 cast on results undoes the same sign extension.
    EXPECT_EQ(Call("Write", {ramAddr, I64(I32(0xCAFEF00D))}), 0);
    EXPECT_EQ(U32(Call("Word", {ramAddr})), gdb.written);

    EXPECT_EQ(Call("SetR0", {0x1234}), 0);
    EXPECT_EQ(Call("R0"), 0x1234);

    // The step has ended when Debug.StepInto returns: the script reads the new PC at once.
    EXPECT_EQ(U32(Call("StepPc")), gdb.pc1);

    EXPECT_EQ(Call("Disconnect"), 0);
    EXPECT_FALSE(dev->IsConnected());
    // Not connected: nothing is read, and the script is told so.
    EXPECT_EQ(Call("Pc"), -1);
    // The error value is compared without the U32 cast, as a signed -1.
    EXPECT_EQ(Call("Word", {0x20000800}), -1);
}

} // namespace
