// The console and the terminal of the real main window on QEMU: command lines typed into the console's input
// line start and run the semihosting program, whose console output appears in the terminal exactly, whose
// console read is answered by a line typed into the terminal, whose file lands in the working folder with
// the right bytes, and whose exit ends the session. Screenshots go to build/screenshots/.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "gui/console/consolewindow.h"
#include "gui/console/semihost.h"
#include "gui/console/terminalwindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/statusbar.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sessiontest;

namespace {

const std::string g_Elf = TAVRIN_FIRMWARE_DIR "/semihost.elf";

std::string Joined(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

class ConsoleSessionTest : public apptest::CMainWindowSuite
{
protected:
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        // Questions and notices are answered with their default button, as a user pressing Enter.
        GUI_SetDialogHook([](QDialog* d) {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->isDefault()) {
                    b->click();
                    return d->result();
                }
            d->accept();
            return d->result();
        });
    }
    static void TearDownTestSuite()
    {
        GUI_SetDialogHook(nullptr);
        CMainWindowSuite::TearDownTestSuite();
    }
    void TearDown() override
    {
        CDevice* device = CDevice::Instance();
        if (device->IsConnected()) {
            ACTION_Perform(33); // Debug.Stop
            EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
        }
    }

    static CConsoleWindow* Console()
    {
        return qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    }
    static CTerminalWindow* Terminal()
    {
        return qobject_cast<CTerminalWindow*>(Main->GetFixedWindow(CMainWindow::WIN_TERMINAL));
    }
    // Types a line into an input line and presses Return, as the user does.
    static void Type(QLineEdit* input, const QString& line)
    {
        input->setFocus();
        input->clear();
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    }
    static void Screenshot(const char* name)
    {
        apptest::Wait(300);
        QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
        Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                          QStringLiteral(".png"));
    }
    // The terminal's text without its own notes.
    static QString TargetText()
    {
        QStringList kept;
        for (const QString& line : Terminal()->GetText().split(QLatin1Char('\n')))
            if (!line.startsWith(QStringLiteral(">> ")))
                kept << line;
        return kept.join(QLatin1Char('\n'));
    }
};

TEST_F(ConsoleSessionTest, TypedCommandsRunTheSemihostingProgramWhoseTextReachesTheTerminal)
{
    ASSERT_EQ(std::system("command -v qemu-system-arm >/dev/null 2>&1"), 0) << "qemu-system-arm is needed";
    ASSERT_NE(Console(), nullptr);
    ASSERT_NE(Terminal(), nullptr);
    ASSERT_EQ(HOST_GetConsoleSink(), static_cast<IConsoleSink*>(Console()));

    // The program's file goes to the working folder.
    QTemporaryDir work;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(work.path());
    const QString project = work.filePath(QStringLiteral("semihost.vdebug"));
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                               "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                               "  Project.SetHostIF (\"USB\", \"\");\n"
                               "  Project.SetTargetIF (\"SWD\");\n"
                               "  Project.SetTIFSpeed (\"4 MHz\");\n"
                               "  Project.SetSemihosting (1);\n"
                               "  File.Open (\"%1\");\n"
                               "}\n")
                    .arg(QString::fromStdString(g_Elf))
                    .toUtf8());
    }
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_Elf) && CORE_IsPluginInitialized(); },
        20000));
    Main->ShowWindow(Console(), false);
    Main->ShowWindow(Terminal(), false);

    // A line that names no command, then the log file of the terminal and the start, all typed.
    QLineEdit* console = Console()->GetInputLine();
    Type(console, QStringLiteral("foo"));
    ASSERT_TRUE(apptest::WaitFor([] {
        return Console()->GetLines().contains(
            QStringLiteral("foo: unknown command. Type ? or help for a list of available commands."));
    }));
    const QString termLog = work.filePath(QStringLiteral("terminal.log"));
    Type(console, QStringLiteral("Project.SetTerminalLogFile(\"%1\");").arg(termLog));
    Type(console, QStringLiteral("Debug.Start();"));
    // Debug.Start runs to main: halts on the way (connect, reset) do not count.
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_Elf, "main");
    ASSERT_NE(mainAddr, 0u);
    ASSERT_TRUE(apptest::WaitFor(
        [device, mainAddr] { return device->IsConnected() && device->IsHalted() && device->GetPC() == mainAddr; },
        60000))
        << Joined(Console()->GetLines());
    // The echo of the typed command comes first.
    EXPECT_TRUE(apptest::WaitFor([] {
        return Console()->GetLines().join('\n').contains(QStringLiteral("Debug.Start"));
    })) << Joined(Console()->GetLines());
    EXPECT_EQ(Console()->GetHistory().first(), QStringLiteral("Debug.Start();"));
    apptest::Wait(500); // the after-halt work of the run-to follows

    // SYS_TIME answers during this run: the host's clock brackets it, however long the run takes.
    const qint64 hostBefore = QDateTime::currentSecsSinceEpoch();
    Type(console, QStringLiteral("Debug.Continue();"));
    ASSERT_TRUE(apptest::WaitFor([] { return TargetText().contains(QStringLiteral("type a line:\n")); }, 60000))
        << Terminal()->GetText().toStdString() << "\n"
        << Joined(Console()->GetLines());
    // Waiting for the line: SYS_TIME already gave the host's clock.
    ASSERT_TRUE(apptest::WaitFor([] { return CSemiHost::Instance()->IsInputInProgress(); }, 10000));
    // The terminal's input line takes the focus from the console's, where the last command was typed.
    EXPECT_TRUE(apptest::WaitFor([] { return Terminal()->GetInputLine()->hasFocus(); }, 5000));
    EXPECT_TRUE(apptest::WaitFor([device] { return device->IsHalted(); }, 10000));
    // The status says why the program stands still.
    EXPECT_TRUE(apptest::WaitFor([] {
        return CStatusBar::Instance()->GetStatusLabel()->text() ==
               QStringLiteral("CPU halted: waiting for semihosting input");
    })) << CStatusBar::Instance()->GetStatusLabel()->text().toStdString();
    U32 time = 0;
    const U32 timeAddr = NmAddress(g_Elf, "g_time");
    ASSERT_NE(timeAddr, 0u);
    CDeviceDataManager::Instance()->ReadTargetMem(timeAddr, 4, reinterpret_cast<U8*>(&time));
    const qint64 hostAfter = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(qint64(time), hostBefore) << "g_time " << time;
    EXPECT_LE(qint64(time), hostAfter) << "g_time " << time;
    Screenshot("console_semihost_waiting_for_input");

    Type(Terminal()->GetInputLine(), QStringLiteral("hello"));
    ASSERT_TRUE(apptest::WaitFor([] { return TargetText().contains(QStringLiteral("exited normally")); }, 30000))
        << Terminal()->GetText().toStdString();
    // Before the program's text: the reset banner of Debug.Start.
    const QString text = TargetText();
    const QString banner =
        QStringLiteral("\n- - - - - - - - - - - - - - - - - TARGET RESET - - - - - - - - - - - - - - - - -\n");
    EXPECT_TRUE(text.startsWith(banner)) << text.toStdString();
    EXPECT_EQ(text.mid(banner.size()).toStdString(),
              "Tavrin semihosting\nconsole write\nflen=11 read=file\ntype a line:\ngot: hello\n"
              "Target application exited normally.\n");
    // The program's end closes the connection cleanly, and says nothing of the closed connection itself.
    EXPECT_TRUE(apptest::WaitFor([device] { return !device->IsConnected(); }, 30000));
    for (const QString& line : Console()->GetLines())
        EXPECT_FALSE(line.contains(QLatin1String("Broken pipe")) || line.startsWith(QLatin1String("Connection closed")))
            << line.toStdString();
    Screenshot("console_semihost_done");

    QFile written(work.filePath(QStringLiteral("semihost_out.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("hello file\nmore\n"));
    QFile log(termLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("got: hello\n"));
    Type(console, QStringLiteral("Project.SetTerminalLogFile(\"\");"));
    QDir::setCurrent(oldDir);
}

// With semihosting off, the program's first call halts it with its reason; the call waits there, and after the
// user enables semihosting in the Terminal's menu, F5 serves it: its text reaches the terminal. Before that, a
// byte read typed into the console prints the value gdb reads at the same address.
TEST_F(ConsoleSessionTest, CallHeldWhileSemihostingIsOffIsServedAfterEnablingAndReadsPrintTheirValue)
{
    ASSERT_EQ(std::system("command -v qemu-system-arm >/dev/null 2>&1"), 0) << "qemu-system-arm is needed";
    QTemporaryDir work;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(work.path());
    const QString project = work.filePath(QStringLiteral("semihost_off.vdebug"));
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("void OnProjectLoad (void) {\n"
                               "  Project.SetDevice (\"QEMU-MPS2-AN385\");\n"
                               "  Project.SetHostIF (\"USB\", \"\");\n"
                               "  Project.SetTargetIF (\"SWD\");\n"
                               "  Project.SetTIFSpeed (\"4 MHz\");\n"
                               "  Project.SetSemihosting (0);\n"
                               "  File.Open (\"%1\");\n"
                               "}\n")
                    .arg(QString::fromStdString(g_Elf))
                    .toUtf8());
    }
    Main->OpenProject(project);
    ASSERT_TRUE(apptest::WaitFor(
        [] { return ELFAPI_GetProgramFileName() == QString::fromStdString(g_Elf) && CORE_IsPluginInitialized(); },
        20000));
    Main->ShowWindow(Console(), false);
    Main->ShowWindow(Terminal(), false);
    Terminal()->Clear(); // the text of the test before
    QLineEdit* console = Console()->GetInputLine();
    Type(console, QStringLiteral("Debug.Start();"));
    CDevice* device = CDevice::Instance();
    const U32 mainAddr = NmAddress(g_Elf, "main");
    ASSERT_NE(mainAddr, 0u);
    ASSERT_TRUE(apptest::WaitFor(
        [device, mainAddr] { return device->IsConnected() && device->IsHalted() && device->GetPC() == mainAddr; },
        60000))
        << Joined(Console()->GetLines());
    apptest::Wait(500); // the after-halt work of the run-to follows

    // A read typed into the console answers with the byte gdb sees there (main's first code byte and the one
    // after it, so that a value of the wrong byte or width shows).
    for (const U32 addr : {mainAddr, mainAddr + 1}) {
        const QByteArray gdb = GdbBytes(g_Elf, addr, 1);
        ASSERT_EQ(gdb.size(), 1) << "gdb-multiarch read nothing at " << addr;
        const U8 byte = U8(gdb[0]);
        const QString typed = QStringLiteral("Target.ReadU8 (0x%1)").arg(addr, 0, 16);
        const QString expected = QStringLiteral(" = 0x%1 (%2)").arg(QString::number(byte, 16).toUpper()).arg(byte);
        Type(console, typed);
        EXPECT_TRUE(apptest::WaitFor([&] {
            for (const QString& line : Console()->GetLines())
                if (line.startsWith(QStringLiteral("Target.ReadU8")) && line.contains(QString::number(addr, 16)) &&
                    line.endsWith(expected))
                    return true;
            return false;
        })) << "expected a line ending in"
            << expected.toStdString() << "\n"
            << Joined(Console()->GetLines());
    }

    // The first call halts the program, its reason on the status bar; nothing reached the terminal.
    Type(console, QStringLiteral("Debug.Continue();"));
    ASSERT_TRUE(apptest::WaitFor(
        [] {
            return CStatusBar::Instance()->GetStatusLabel()->text() ==
                   QStringLiteral("CPU halted: semihosting request (BKPT 0xAB) while semihosting is disabled");
        },
        30000))
        << CStatusBar::Instance()->GetStatusLabel()->text().toStdString();
    EXPECT_FALSE(TargetText().contains(QStringLiteral("Tavrin semihosting")));

    // Enabled from the Terminal's menu, as the user does; F5 then serves the waiting call first.
    QAction* enable = Terminal()->findChild<QAction*>(QStringLiteral("actionTerminalEnableSemi"));
    ASSERT_NE(enable, nullptr);
    ASSERT_FALSE(enable->isChecked());
    enable->trigger();
    ASSERT_TRUE(CSemiHost::Instance()->IsEnabled());
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &f5));
    ASSERT_TRUE(apptest::WaitFor([] { return TargetText().contains(QStringLiteral("type a line:\n")); }, 60000))
        << Terminal()->GetText().toStdString();
    const QString text = TargetText();
    EXPECT_TRUE(text.contains(QStringLiteral("Tavrin semihosting\nconsole write\nflen=11 read=file\ntype a line:\n")))
        << text.toStdString();
    QDir::setCurrent(oldDir);
}

} // namespace
