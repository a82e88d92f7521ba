// The target register and memory commands through the real main window over the fake probe library: result
// texts and numeric results of refusals, and what reaches the target.
#include "command_fixture.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "script/scriptapi.h"

#include <dlfcn.h>

namespace {

using namespace apptest;

using apptest::CCommandSuite;

constexpr U32 kCortexM3 = 0x030000FF;
constexpr U32 kMapped = 0x1000;   // the fake's bytes there are the low bytes of their addresses
constexpr U32 kUnmapped = 0x7000; // no memory

class TargetCommands : public CCommandSuite
{
protected:
    void SetUp() override
    {
        CCommandSuite::SetUp();
        devtest::Fake().MapMemory(kMapped, 64);
    }
    void TearDown() override
    {
        Core::Deinit();
        DeviceCore_Uninstall();
        CCommandSuite::TearDown();
    }
    // The ARM core support plugin, whose register map knows R0 to R15 by number, reading through the device.
    void LoadCorePlugin()
    {
        // The plugin finds the probe functions among the process's global symbols, where the real library is.
        ASSERT_NE(dlopen(FAKE_VANTLE_PATH, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr);
        DeviceCore_Install(nullptr);
        CORE_SetAskForPlugin(false);
        Core::Deinit(); // an earlier test may have left a plugin loaded: this one loads it afresh
        ASSERT_EQ(CORE_InitForCore(kCortexM3), 0) << "the ARM plugin from the Plugins folder beside the test";
    }
    // Maps memory again after a state change (which resets the fake).
    void Target(TARGET_STATE state, bool bigEndian = false)
    {
        SetTarget(state, bigEndian);
        devtest::Fake().MapMemory(kMapped, 64);
    }
    // The fake probe's memory writes so far (items or blocks).
    static int Writes() { return Calls("WriteU") + Calls("WriteMemEx"); }
    // Waits until the device has written the memory (the handlers only queue the write).
    static bool WaitForWrites(int count)
    {
        return devtest::WaitFor([count] { return Writes() >= count; }, 3000);
    }
};

TEST_F(TargetCommands, RefusalsGiveTheirTextsAndLeaveTheTargetAlone)
{
    struct REFUSAL
    {
        TARGET_STATE State;
        int Id;
        QStringList Args;
        const char* Text;
    };
    const REFUSAL cases[] = {
        {DISCONNECTED, ID_TARGET_SET_REG, {"15", "1"}, "not connected"},
        {RUNNING, ID_TARGET_SET_REG, {"15", "1"}, "program is running"},
        {HALTED, ID_TARGET_SET_REG, {"15"}, "wrong parameter count"},
        {HALTED, ID_TARGET_SET_REG, {"15", "1", "2"}, "wrong parameter count"},
        {HALTED, ID_TARGET_SET_REG, {"15", "12ab"}, "not a number: 12ab"},
        {HALTED, ID_TARGET_SET_REG, {"15", ""}, "not a number"},
        // Neither the plugin's register map nor the register window knows it.
        {HALTED, ID_TARGET_SET_REG, {"R99", "1"}, "invalid parameter: R99"},
        {DISCONNECTED, ID_TARGET_GET_REG, {"15"}, "not connected"},
        {RUNNING, ID_TARGET_GET_REG, {"15"}, "program is running"},
        {HALTED, ID_TARGET_GET_REG, {}, "wrong parameter count"},
        {HALTED, ID_TARGET_GET_REG, {"nosuch"}, "invalid parameter"},
        {DISCONNECTED, ID_TARGET_WRITE_U32, {"1000", "1"}, "not connected"},
        {HALTED, ID_TARGET_WRITE_U32, {"1000"}, "wrong parameter count"},
        {HALTED, ID_TARGET_WRITE_U32, {"xyz", "1"}, "invalid parameter: xyz"},
        {HALTED, ID_TARGET_WRITE_U16, {"1000", "0x1g"}, "invalid parameter: 0x1g"},
        {HALTED, ID_TARGET_WRITE_U8, {"-1", "1"}, "invalid parameter: -1"},
        {DISCONNECTED, ID_TARGET_READ_U32, {"1000"}, "not connected"},
        {HALTED, ID_TARGET_READ_U16, {"zz"}, "invalid parameter"},
        {HALTED, ID_TARGET_READ_U8, {}, "wrong parameter count"},
        {HALTED, ID_TARGET_READ_U32, {"7000"}, "could not read target memory"},
    };
    for (const REFUSAL& c : cases) {
        Target(c.State);
        const std::string name = ACTION_GetRow(c.Id).sObjectName.toStdString() + " " + c.Args.join(',').toStdString();
        // A value left by an earlier run must not survive a refusal.
        ACTION_SetResultValue(c.Id, 1234);
        const apptest::COMMAND_ANSWER answer = Run(c.Id, c.Args);
        EXPECT_EQ(answer.Text, QString::fromLatin1(c.Text)) << name;
        EXPECT_EQ(answer.Value, -1) << name;
        devtest::Drain();
        EXPECT_EQ(Writes() + Calls("WriteRegEx"), 0) << name;
    }
}

TEST_F(TargetCommands, RegistersByNumberThroughTheCorePluginsMap)
{
    Target(HALTED);
    LoadCorePlugin();
    devtest::Fake().SetPC(0x1234);
    apptest::COMMAND_ANSWER answer = Run(ID_TARGET_GET_REG, {"15"});
    EXPECT_EQ(answer.Text, QString());
    EXPECT_EQ(answer.Value, 0x1234);
    EXPECT_EQ(ACTION_GetArgs(ID_TARGET_GET_REG), QStringList({"15"}));
    // A failed read after a good one: -1, not the PC of the run before.
    answer = Run(ID_TARGET_GET_REG, {"99"});
    EXPECT_EQ(answer.Text, QStringLiteral("invalid parameter"));
    EXPECT_EQ(answer.Value, -1);

    answer = Run(ID_TARGET_SET_REG, {"15", "0x2000"});
    EXPECT_EQ(answer.Text, QString());
    EXPECT_EQ(answer.Value, 0);
    EXPECT_EQ(ACTION_GetArgs(ID_TARGET_SET_REG), QStringList({"15", "0x2000"}));
    ASSERT_TRUE(devtest::WaitFor([] { return Calls("WriteRegEx 15 8192") == 1; }, 3000));
    EXPECT_EQ(Run(ID_TARGET_GET_REG, {"0xF"}).Value, 0x2000);
}

TEST_F(TargetCommands, WritesPutTheLowBytesAtHexadecimalAddresses)
{
    struct WRITE_CASE
    {
        int Id;
        QStringList Args;
        bool BigEndian;
        U32 Addr;
        std::vector<int> Bytes; // what the target holds afterwards from Addr on
    };
    const WRITE_CASE cases[] = {
        // No prefix: the address is hexadecimal all the same; the value is cut to the width.
        {ID_TARGET_WRITE_U16, {"1000", "0x12345"}, false, 0x1000, {0x45, 0x23, 0x02}},
        {ID_TARGET_WRITE_U8, {"0x1004", "0777"}, false, 0x1004, {0xFF, 0x05}},
        {ID_TARGET_WRITE_U32, {"1008", "305419896"}, false, 0x1008, {0x78, 0x56, 0x34, 0x12, 0x0C}},
        {ID_TARGET_WRITE_U64,
         {"1010", "0x1122334455667788"},
         false,
         0x1010,
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        // A big-endian target gets the value in its own byte order.
        {ID_TARGET_WRITE_U32, {"1020", "0x12345678"}, true, 0x1020, {0x12, 0x34, 0x56, 0x78}},
        {ID_TARGET_WRITE_U16, {"1024", "0xABCD"}, true, 0x1024, {0xAB, 0xCD, 0x26}},
    };
    for (const WRITE_CASE& c : cases) {
        Target(HALTED, c.BigEndian);
        const std::string name = c.Args.join(',').toStdString();
        const apptest::COMMAND_ANSWER answer = Run(c.Id, c.Args);
        EXPECT_EQ(answer.Text, QString()) << name;
        EXPECT_EQ(answer.Value, 0) << name;
        EXPECT_EQ(ACTION_GetArgs(c.Id), c.Args) << name;
        ASSERT_TRUE(WaitForWrites(1)) << name;
        for (size_t i = 0; i < c.Bytes.size(); ++i)
            EXPECT_EQ(devtest::Fake().PeekByte(c.Addr + U32(i)), c.Bytes[i]) << name << " byte " << i;
    }
}

TEST_F(TargetCommands, ReadsGiveTheValueInTheTargetsByteOrder)
{
    struct READ_CASE
    {
        int Id;
        const char* Addr;
        bool BigEndian;
        I64 Value;
    };
    const READ_CASE cases[] = {
        {ID_TARGET_READ_U8, "1003", false, 0x03},        {ID_TARGET_READ_U16, "0x1002", false, 0x0302},
        {ID_TARGET_READ_U32, "1004", false, 0x07060504}, {ID_TARGET_READ_U16, "1002", true, 0x0203},
        {ID_TARGET_READ_U32, "1004", true, 0x04050607},
    };
    for (const READ_CASE& c : cases) {
        Target(HALTED, c.BigEndian);
        const apptest::COMMAND_ANSWER answer = Run(c.Id, {c.Addr});
        EXPECT_EQ(answer.Text, QString()) << c.Addr;
        EXPECT_EQ(answer.Value, c.Value) << c.Addr << (c.BigEndian ? " big endian" : "");
        EXPECT_EQ(ACTION_GetArgs(c.Id), QStringList({c.Addr}));
    }
    // A read that fails after a good one: -1 with the address, not the earlier value.
    Target(HALTED);
    EXPECT_EQ(Run(ID_TARGET_READ_U32, {"1000"}).Value, 0x03020100);
    const apptest::COMMAND_ANSWER failed = Run(ID_TARGET_READ_U32, {"7000"});
    EXPECT_EQ(failed.Text, QStringLiteral("could not read target memory"));
    EXPECT_EQ(failed.Value, -1);
}

} // namespace
