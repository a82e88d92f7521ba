// Command lines of a console user on the demo program in QEMU, in the real main window: a breakpoint set on
// demo_step halts Continue at the address arm-none-eabi-nm gives and, cleared, lets the program run; filled
// and loaded target memory reads back as written (the loaded demo.bin as gdb-multiarch's x shows the program);
// Elf.GetExprValue of g_wide, g_origin.y and g_table[5] at main gives gdb's print; Script.Exec calls a
// function of the project with its parameters.
#include "app_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/appenv.h"
#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/vscript.h"
#include "symbols/symmodel.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace sessiontest;

namespace {

enum
{
    ID_EDIT_SYSVAR = 17,
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    ID_DEBUG_SET_RESET_MODE = 46,
    ID_PROJECT_SET_DEVICE = 108,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

QByteArray ReadTarget(U32 addr, U32 count)
{
    QByteArray bytes(int(count), 0);
    if (CDeviceDataManager::Instance()->ReadTargetMem(addr, count, reinterpret_cast<U8*>(bytes.data())) != 0)
        return {};
    return bytes;
}

// gdb's answers to print commands at main, one value text per expression.
QStringList GdbPrintAtMain(const QStringList& expressions)
{
    std::string commands = "break main\ncontinue\n";
    for (const QString& e : expressions)
        commands += "printf \"VAL=%lld\\n\", " + e.toStdString() + "\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
        QStringList values;
        for (const std::string& line : devtest::RunGdbOnQemu(g_DemoElf, commands))
            if (line.rfind("VAL=", 0) == 0)
                values.append(QString::fromStdString(line.substr(4)).trimmed());
        if (values.size() == expressions.size())
            return values;
    }
    return {};
}

class CommandsQemu : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        GUI_SetDialogHook([](QDialog*) { return 1; });
    }
    static void TearDownTestSuite()
    {
        GUI_SetDialogHook(nullptr);
        CMainWindowSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
        ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
        ASSERT_TRUE(HaveTool("arm-none-eabi-nm")) << "arm-none-eabi-nm is the reference of the session tests";
    }
    void TearDown() override
    {
        CDevice* device = CDevice::Instance();
        if (device->IsConnected()) {
            device->DisconnectAsync();
            EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
    }
    static bool HaltedAt(U32 pc) { return CDevice::Instance()->IsHalted() && CDevice::Instance()->GetPC() == pc; }
};

TEST_F(CommandsQemu, ConsoleLinesOnTheDemoProgram)
{
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    const U32 stepAddr = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(mainAddr, 0u);
    ASSERT_NE(stepAddr, 0u);
    const QStringList expressions = {QStringLiteral("g_wide"), QStringLiteral("g_origin.y"),
                                     QStringLiteral("g_table[5]")};
    const QStringList gdbValues = GdbPrintAtMain(expressions);
    ASSERT_EQ(gdbValues.size(), expressions.size()) << "gdb-multiarch gave no values";
    const unsigned imageLength = unsigned(QFileInfo(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.bin")).size());
    ASSERT_GT(imageLength, 64u);
    const QByteArray image = GdbBytes(g_DemoElf, 0, imageLength);
    ASSERT_EQ(unsigned(image.size()), imageLength) << "gdb-multiarch gave no memory";

    // The demo program started and halted at main; the project script holds a function for Script.Exec.
    ASSERT_EQ(VScript::LoadText(QStringLiteral("void OnProjectLoad (void) {\n}\nint f (int a, int b) {\n"
                                               "  return a * 10 + b;\n}\n")),
              0);
    ACTION_Perform(ID_PROJECT_SET_DEVICE, QStringLiteral("QEMU-MPS2-AN385"));
    ACTION_Perform(ID_DEBUG_SET_RESET_MODE, QStringLiteral("RM_BREAK_AT_SYMBOL"));
    Main->OpenDataFile(QString::fromStdString(g_DemoElf));
    ACTION_Perform(ID_EDIT_SYSVAR, QStringLiteral("VAR_BREAK_AT_THIS_SYMBOL"), QStringLiteral("main"));
    ACTION_Perform(ID_DEBUG_START);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(mainAddr); }, 60000)) << std::hex << device->GetPC();
    apptest::Wait(300);

    // Values at main, as gdb prints them.
    for (int i = 0; i < expressions.size(); ++i) {
        int id = 0;
        EXPECT_EQ(ConsoleLine(QStringLiteral("Elf.GetExprValue (%1)").arg(expressions[i]), &id), QString());
        EXPECT_EQ(QString::number(ACTION_GetResultValue(id)), gdbValues[i]) << expressions[i].toStdString();
    }

    // Script.Exec returns what the project's function returns.
    int execId = 0;
    ConsoleLine(QStringLiteral("Script.Exec (f, 2, 3)"), &execId);
    EXPECT_EQ(ACTION_GetResultValue(execId), 23);

    // A breakpoint on demo_step halts Continue there; cleared, the program runs on.
    // Break.Set readies the instruction texts of the breakpoint's function for the windows that mark it.
    Disasm::ClearCaches();
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (demo_step)")), QString());
    EXPECT_TRUE(Disasm::IsInstTextCached(stepAddr));
    EXPECT_FALSE(Disasm::GetInstText(stepAddr).isEmpty());
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return HaltedAt(stepAddr); }, 20000)) << std::hex << device->GetPC();
    apptest::Wait(200);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Clear (demo_step)")), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return device->GetBPInfo(stepAddr).InUse == 0; }, 5000));
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([&] { return !device->IsHalted(); }, 20000));
    apptest::Wait(500);
    EXPECT_FALSE(device->IsHalted()) << "halted again at " << std::hex << device->GetPC();
    ACTION_Perform(ID_DEBUG_HALT);
    ASSERT_TRUE(apptest::WaitFor([&] { return device->IsHalted(); }, 20000));
    apptest::Wait(200);

    // Filled and loaded target memory.
    const U32 fillAddr = 0x20010000, loadAddr = 0x20100000;
    EXPECT_EQ(ConsoleLine(QStringLiteral("Target.FillMemory (%1, 0x100, 0xA5)").arg(fillAddr, 0, 16)), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return ReadTarget(fillAddr, 0x100) == QByteArray(0x100, char(0xA5)); }, 10000));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Target.LoadMemory (\"%1\", %2)")
                              .arg(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.bin"))
                              .arg(loadAddr, 0, 16)),
              QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return ReadTarget(loadAddr, imageLength) == image; }, 20000))
        << ReadTarget(loadAddr, 32).toHex().toStdString() << " / " << image.left(32).toHex().toStdString();
}

} // namespace
