// The memory window of the real main window on the demo program in QEMU, reached through the real probe
// library by IP: after the program ran and halted, the window's bytes over the demo's message (RAM) and over
// main (flash) equal what gdb-multiarch's x/Nxb shows of the same QEMU once the window disconnected, and a
// byte typed into the window is the byte gdb reads there. A screenshot goes to build/screenshots/.
#include "app_test_util.h"
#include "device_test_util.h"
#include "qemu_by_ip.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "free_port.h"
#include "gui/framework/combobox.h"
#include "gui/framework/textedit.h"
#include "gui/memory/memorywindow.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace sessiontest;

namespace {

enum
{
    ID_SHOW_MEMORY = 147,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// gdb-multiarch's x/Nxb of a running QEMU's gdb port.
QByteArray GdbBytesAt(int port, unsigned addr, unsigned count)
{
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "timeout 60 gdb-multiarch -batch -nx -ex 'set pagination off' -ex 'target remote 127.0.0.1:%d' "
                  "-ex 'x/%uxb 0x%x' %s 2>/dev/null",
                  port, count, addr, g_DemoElf.c_str());
    QByteArray bytes;
    FILE* p = popen(cmd, "r");
    char line[1024];
    while (p && fgets(line, sizeof line, p)) {
        const QByteArray l(line);
        const qsizetype colon = l.indexOf(':');
        if (!l.startsWith("0x") || colon < 0)
            continue;
        for (const QByteArray& token : l.mid(colon + 1).simplified().split(' '))
            if (token.startsWith("0x"))
                bytes.append(char(token.mid(2).toUInt(nullptr, 16)));
    }
    if (p)
        pclose(p);
    return bytes;
}

class MemorySession : public apptest::CMainWindowSuite
{
protected:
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
    // QEMU with the demo, stopped at its reset, the device connected to its gdb port, halted.
    void Connect()
    {
        CDevice* dev = CDevice::Instance();
        ASSERT_TRUE(apptest::ConnectToNewQemuByIp(g_DemoElf, &s_Qemu, &s_Port)) << "cannot reach QEMU by IP";
        devtest::Drain();
        if (!Core::API())
            ASSERT_GE(Main->InitCorePlugin(dev->GetCoreId(), false), 0);
    }
    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                          QStringLiteral(".png"));
    }
    // The window's bytes of [addr, addr + count) once every one of them has been read.
    static QByteArray WindowBytes(CMemoryWindow* w, U32 addr, U32 count)
    {
        QByteArray bytes;
        apptest::WaitFor(
            [&] {
                const CMemBuffer& b = w->GetViewBuffer();
                if (!b.pData || addr < b.Addr || U64(addr) + count > U64(b.Addr) + b.NumBytes)
                    return false;
                for (U32 i = 0; i < count; ++i)
                    if (b.pStatus[addr - b.Addr + i] != 0)
                        return false;
                bytes = QByteArray(reinterpret_cast<const char*>(b.pData + (addr - b.Addr)), int(count));
                return true;
            },
            10000);
        return bytes;
    }

    static pid_t s_Qemu;
    static int s_Port;
};

pid_t MemorySession::s_Qemu = -1;
int MemorySession::s_Port = 0;

} // namespace

TEST_F(MemorySession, WindowBytesAndAnEditMatchGdbOnTheSameQemu)
{
    ASSERT_TRUE(HaveTool("qemu-system-arm")) << "qemu-system-arm is needed for the session tests";
    ASSERT_TRUE(HaveTool("gdb-multiarch")) << "gdb-multiarch is the reference of the session tests";
    const U32 message = NmAddress(g_DemoElf, "g_message");
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    ASSERT_NE(message, 0u);
    ASSERT_NE(mainAddr, 0u);

    Main->OpenDataFile(QString::fromStdString(g_DemoElf));
    ASSERT_TRUE(
        apptest::WaitFor([] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_DemoElf); }, 20000));
    // Symbols first: opened while connected the program would be downloaded.
    Connect();
    // The start-up code copies the initialised data to RAM.
    CDevice* dev = CDevice::Instance();
    // The device's own jobs: the debug commands would download the program first.
    ASSERT_EQ(dev->ContinueAsync(RESUME_MODES(0)), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsHalted(); }, 20000));
    apptest::Wait(500);
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(apptest::WaitFor([dev] { return dev->IsHalted(); }, 20000));
    apptest::Wait(300);

    ASSERT_FALSE(Main->GetMemoryWindows().isEmpty());
    auto* window = qobject_cast<CMemoryWindow*>(Main->GetMemoryWindows().first());
    ASSERT_NE(window, nullptr) << "the numbered memory window is the real one";
    Main->resize(1200, 800);

    // Flash: Show.Memory at main.
    ACTION_Perform(ID_SHOW_MEMORY, QStringLiteral("0x%1").arg(mainAddr, 8, 16, QLatin1Char('0')));
    ASSERT_TRUE(apptest::WaitFor([&] { return window->IsVisible() && window->GetVisibleByteCount() >= 64; }, 5000));
    apptest::Wait(200);
    window->_GoToAddress(mainAddr, true, true);
    const QByteArray flash = WindowBytes(window, mainAddr, 48);
    ASSERT_EQ(flash.size(), 48);

    // RAM: the demo's message by its name in the address box.
    window->GetAddrBox()->lineEdit()->setText(QStringLiteral("g_message"));
    window->OnAddrBoxEditingFinished();
    EXPECT_EQ(window->GetViewStart(), message);
    EXPECT_EQ(window->GetSelectionLength(), 32u) << "the symbol's size is selected";
    const QByteArray ram = WindowBytes(window, message, 32);
    ASSERT_EQ(ram.size(), 32);
    EXPECT_TRUE(ram.startsWith("Tavrin demo"));

    // Type 5A over the byte after the text's terminator.
    const U32 edited = message + 20;
    window->textEditor->viewport()->setFocus();
    window->ClearSelection();
    window->_SetCursor(edited, 0);
    for (const char* c : {"5", "A"}) {
        QKeyEvent press(QEvent::KeyPress, c[0], Qt::NoModifier, QString::fromLatin1(c));
        if (window->GetEditOverlay()->isVisible())
            QTest::keyClick(window->GetEditOverlay(), c[0]);
        else
            window->OnEditorKeyPressed(&press);
    }
    QTest::keyClick(window->GetEditOverlay(), Qt::Key_Return);
    ASSERT_TRUE(apptest::WaitFor(
        [&] {
            U8 b = 0;
            return CDeviceDataManager::Instance()->ReadTargetMem(edited, 1, &b) == 0 && b == 0x5A;
        },
        5000))
        << "the typed byte reached the target";
    window->Repaint();
    apptest::Wait(200);
    EXPECT_EQ(WindowBytes(window, edited, 1), QByteArray(1, char(0x5A)));
    Screenshot("memory_window_session");

    // gdb on the same QEMU once the window's connection ended.
    dev->DisconnectAsync();
    ASSERT_TRUE(apptest::WaitFor([dev] { return !dev->IsConnected(); }, 30000));
    QByteArray gdbRam, gdbFlash;
    for (int attempt = 0; attempt < 3 && gdbRam.isEmpty(); ++attempt)
        gdbRam = GdbBytesAt(s_Port, message, 32);
    for (int attempt = 0; attempt < 3 && gdbFlash.isEmpty(); ++attempt)
        gdbFlash = GdbBytesAt(s_Port, mainAddr, 48);
    ASSERT_EQ(gdbRam.size(), 32) << "gdb-multiarch gave no memory";
    ASSERT_EQ(gdbFlash.size(), 48);
    EXPECT_EQ(flash.toHex().toStdString(), gdbFlash.toHex().toStdString());
    QByteArray expected = ram;
    expected[20] = char(0x5A);
    EXPECT_EQ(gdbRam.toHex().toStdString(), expected.toHex().toStdString());
}
