// The target register and memory commands of the real main window on the demo program in QEMU, reached
// through the real probe library by IP, against gdb-multiarch on a QEMU started the same way: the program
// loaded by QEMU, the CPU stopped at its reset. Reads, writes of every width and register writes must leave
// the same values on both sides.
#include "app_test_util.h"
#include "device_test_util.h"
#include "elf_image.h"
#include "gdb_on_qemu.h"
#include "qemu_by_ip.h"

#include "app/apptarget.h"
#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/device.h"
#include "gui/console/consolewindow.h"
#include "script/actionregistry.h"

#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace {

using namespace apptest;

const std::string kDemo = std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf";
// RAM that the program, stopped at its reset, does not use.
constexpr U32 kScratch = 0x20200000;

bool HaveQemu() { return std::system("command -v qemu-system-arm >/dev/null 2>&1") == 0; }

QString _Hex(U64 v) { return QStringLiteral("0x") + QString::number(v, 16); }

class TargetCommandsOnQemu : public apptest::CMainWindowSuite
{
protected:
    static pid_t s_Qemu;
    static ElfImage s_Elf;

    static void SetUpTestSuite()
    {
        APP_InstallTargetAccess();
        CMainWindowSuite::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        CDevice* dev = CDevice::Instance();
        if (dev->IsConnected()) {
            dev->DisconnectAsync();
            devtest::WaitFor([dev] { return !dev->IsConnected(); }, 30000);
        }
        if (s_Qemu > 0) {
            ::kill(s_Qemu, SIGKILL);
            ::waitpid(s_Qemu, nullptr, 0);
            s_Qemu = -1;
        }
        CMainWindowSuite::TearDownTestSuite();
    }

    // QEMU with the demo program, stopped at its reset, and the device connected to it by IP, halted.
    void Connect()
    {
        ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for this test";
        ASSERT_TRUE(s_Elf.Load(kDemo)) << "test firmware missing: " << kDemo;
        CDevice* dev = CDevice::Instance();
        int port = 0;
        ASSERT_TRUE(apptest::ConnectToNewQemuByIp(kDemo, &s_Qemu, &port))
            << "cannot reach QEMU by IP: "
            << qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE))
                   ->GetLines()
                   .join('\n')
                   .toStdString();
        devtest::Drain();
        // The register map by number comes with the core support plugin of the device's core.
        if (!Core::API()) {
            ASSERT_GE(Main->InitCorePlugin(dev->GetCoreId(), false), 0);
        }
    }

    // Performs the command like a console line; the numeric result, with the result text empty.
    static I64 Perform(int id, const QStringList& args)
    {
        const apptest::COMMAND_ANSWER answer = apptest::RunCommand(id, args);
        EXPECT_EQ(answer.Text, QString())
            << ACTION_GetRow(id).sObjectName.toStdString() << " " << args.join(',').toStdString();
        return answer.Value;
    }
    // The queued writes are done.
    static void WaitForWrites()
    {
        CDevice* dev = CDevice::Instance();
        ASSERT_TRUE(devtest::WaitFor(
            [dev] {
                return !dev->IsJobPending(JT_WRITE_MEM) && !dev->IsJobPending(JT_WRITE_REG) &&
                       !dev->IsJobPending(JT_END_DOWNLOAD);
            },
            10000));
        devtest::Drain();
    }
};

pid_t TargetCommandsOnQemu::s_Qemu = -1;
ElfImage TargetCommandsOnQemu::s_Elf;

// gdb's values of "printf" lines "V <name> <hex>" after the commands ran on its own QEMU.
std::map<std::string, U64> _GdbValues(const std::string& commands)
{
    std::map<std::string, U64> values;
    for (int attempt = 0; attempt < 3 && values.empty(); ++attempt)
        for (const std::string& line : devtest::RunGdbOnQemu(kDemo, commands)) {
            char name[64];
            unsigned long long v = 0;
            if (std::sscanf(line.c_str(), "V %63s %llx", name, &v) == 2)
                values[name] = v;
        }
    return values;
}

TEST_F(TargetCommandsOnQemu, ReadsWritesAndRegistersAgreeWithGdb)
{
    ASSERT_TRUE(devtest::HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of this test";
    Connect();
    if (HasFatalFailure())
        return;
    const U32 main = s_Elf.Symbol("main") & ~1u;
    ASSERT_NE(main, 0u);

    // Our side: reads at the reset halt, then writes of each width and register writes, read back.
    std::map<std::string, U64> ours;
    ours["vec_sp"] = U64(Perform(ID_TARGET_READ_U32, {"0"}));
    ours["vec_reset"] = U64(Perform(ID_TARGET_READ_U32, {_Hex(4)}));
    ours["main_w"] = U64(Perform(ID_TARGET_READ_U32, {QString::number(main, 16)}));
    ours["main_h"] = U64(Perform(ID_TARGET_READ_U16, {_Hex(main + 2)}));
    ours["main_b"] = U64(Perform(ID_TARGET_READ_U8, {_Hex(main + 1)}));
    for (int r : {0, 13, 14, 15})
        ours["r" + std::to_string(r)] = U64(Perform(ID_TARGET_GET_REG, {QString::number(r)}));

    Perform(ID_TARGET_WRITE_U32, {_Hex(kScratch), "0x11223344"});
    WaitForWrites();
    Perform(ID_TARGET_WRITE_U8, {_Hex(kScratch + 1), "0xAB"});
    WaitForWrites();
    Perform(ID_TARGET_WRITE_U16, {_Hex(kScratch + 2), "0xCDEF"});
    WaitForWrites();
    Perform(ID_TARGET_WRITE_U32, {_Hex(kScratch + 4), "4294967295"});
    WaitForWrites();
    ours["scratch0"] = U64(Perform(ID_TARGET_READ_U32, {_Hex(kScratch)}));
    ours["scratch4"] = U64(Perform(ID_TARGET_READ_U32, {_Hex(kScratch + 4)}));
    Perform(ID_TARGET_SET_REG, {"0", "0x12345678"});
    Perform(ID_TARGET_SET_REG, {"1", "51966"});
    WaitForWrites();
    ours["set_r0"] = U64(Perform(ID_TARGET_GET_REG, {"0"}));
    ours["set_r1"] = U64(Perform(ID_TARGET_GET_REG, {"1"}));
    ours["set_r2"] = U64(Perform(ID_TARGET_GET_REG, {"2"}));

    // gdb's side, on a QEMU of its own started the same way.
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "printf \"V vec_sp %%x\\n\", *(unsigned int*)0\n"
                  "printf \"V vec_reset %%x\\n\", *(unsigned int*)4\n"
                  "printf \"V main_w %%x\\n\", *(unsigned int*)0x%x\n"
                  "printf \"V main_h %%x\\n\", *(unsigned short*)0x%x\n"
                  "printf \"V main_b %%x\\n\", *(unsigned char*)0x%x\n"
                  "printf \"V r0 %%x\\n\", $r0\n"
                  "printf \"V r13 %%x\\n\", $sp\n"
                  "printf \"V r14 %%x\\n\", $lr\n"
                  "printf \"V r15 %%x\\n\", $pc\n"
                  "set *(unsigned int*)0x%x = 0x11223344\n"
                  "set *(unsigned char*)0x%x = 0xAB\n"
                  "set *(unsigned short*)0x%x = 0xCDEF\n"
                  "set *(unsigned int*)0x%x = 0xFFFFFFFF\n"
                  "printf \"V scratch0 %%x\\n\", *(unsigned int*)0x%x\n"
                  "printf \"V scratch4 %%x\\n\", *(unsigned int*)0x%x\n"
                  "set $r0 = 0x12345678\n"
                  "set $r1 = 51966\n"
                  "printf \"V set_r0 %%x\\n\", $r0\n"
                  "printf \"V set_r1 %%x\\n\", $r1\n"
                  "printf \"V set_r2 %%x\\n\", $r2\n",
                  main, main + 2, main + 1, kScratch, kScratch + 1, kScratch + 2, kScratch + 4, kScratch, kScratch + 4);
    const std::map<std::string, U64> gdb = _GdbValues(buf);
    ASSERT_EQ(gdb.size(), ours.size()) << "gdb-multiarch printed too few values";
    for (const auto& [name, value] : ours) {
        ASSERT_TRUE(gdb.count(name)) << name;
        EXPECT_EQ(value, gdb.at(name) & 0xFFFFFFFFull) << name;
    }
    // The writes really changed something: the values are those written.
    EXPECT_EQ(ours["scratch0"], 0xCDEFAB44u);
    EXPECT_EQ(ours["set_r0"], 0x12345678u);
}

} // namespace
