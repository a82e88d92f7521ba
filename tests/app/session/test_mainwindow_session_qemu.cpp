// The main window's command states and reactions over a real session on QEMU: the breakpoint and tracepoint
// commands enabled while the device holds what they clear, and clearing it from the menu, the console and a
// script; Show PC Line at a halt with a known line; a halt at a user breakpoint inside a line shown in the
// disassembly; the RTOS awareness a project names over the project's life (its View entry, its window, its
// unload with the project, its load at a halt); the hint to enable awareness; a device change in a project
// with description files.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/sysvars.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fileselectiondialog.h"
#include "gui/framework/guihostif.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsrclines.h"
#include "vantle.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_CONTINUE = 37,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";
const std::string g_RtosElf = TAVRIN_FIRMWARE_DIR "/rtos.elf";
const QString g_Script = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/rtos/scripts/tinykernel.js");
const QString g_NativePlugin = QStringLiteral(TAVRIN_RTOS_PLUGIN_DIR "/tavrin_rtos_plugin_full.so");
const QString g_BoardSvd = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/variables/fixtures/mps2_uart.svd");

class MainWindowSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    void TearDown() override
    {
        StopSession();
        CProject::Instance()->SetModified(false);
        CProject::Instance()->Close();
    }
    static QString WriteProject(const char* name, const std::string& elf, const QString& lines,
                                const QString& functions = QString())
    {
        return WriteBoardProject(QString::fromLatin1(name), elf, lines, functions);
    }
    static QAction* Action(const char* name) { return Main->Form.A(QString::fromLatin1(name)); }
    // Both states of a command: what menus show and what scripts and the console may perform.
    static bool Usable(const char* name) { return Action(name)->isEnabled() && ACTION_IsPerformable(Action(name)); }
    static COSWindow* OsWindow() { return qobject_cast<COSWindow*>(Main->GetFixedWindow(CMainWindow::WIN_OS)); }
    static int TaskRows()
    {
        const CPluginDataModel* list = OsWindow()->GetModel(QStringLiteral("Task List"));
        return list ? list->rowCount() : 0;
    }
    // Continues to a breakpoint at addr and waits until the halt there has reached the windows.
    static bool ContinueTo(U32 addr)
    {
        CDevice* device = CDevice::Instance();
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        ACTION_Perform(ID_DEBUG_CONTINUE);
        const bool halted =
            apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted() && device->GetPC() == addr; }, 20000);
        halts.UnregisterDeviceListener();
        apptest::Wait(300);
        return halted;
    }
};

TEST_F(MainWindowSession, ClearCommandsFollowWhatTheDeviceHolds)
{
    CDevice* device = CDevice::Instance();
    const U32 stepAddr = NmAddress(g_DemoElf, "demo_step");
    const U32 counterAddr = NmAddress(g_DemoElf, "g_counter");
    ASSERT_NE(stepAddr, 0u);
    ASSERT_NE(counterAddr, 0u);
    const QString project = WriteProject("clear.vdebug", g_DemoElf, QString(),
                                         QStringLiteral("void ClearBreaks (void) {\n"
                                                        "  Break.ClearAll ();\n"
                                                        "}\n"));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    ASSERT_TRUE(StartDebugging());

    // A halt with a known line offers Show PC Line; a running target does not.
    ASSERT_TRUE(ELFAPI_HasSrcLoc(device->GetPC()));
    EXPECT_TRUE(apptest::WaitFor([] { return Action("actionShowPCLine")->isVisible(); }, 5000));
    ACTION_Perform(ID_DEBUG_CONTINUE);
    ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsHalted(); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([] { return !Action("actionShowPCLine")->isVisible(); }, 5000));
    ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugHalt")));
    ASSERT_TRUE(apptest::WaitFor([device] { return device->IsHalted(); }, 10000));
    apptest::Wait(300);

    // Data breakpoints: Clear All Data Breakpoints only while the device holds one; from the menu it clears them.
    EXPECT_FALSE(Usable("actionBreakClearAllOnData"));
    EXPECT_EQ(
        ConsoleLine(
            QStringLiteral("Break.SetOnData (0x%1, 0, AT_WRITE_ONLY, AW_ANY, 0, 0xFFFFFFFF)").arg(counterAddr, 0, 16)),
        QString());
    ASSERT_TRUE(apptest::WaitFor([device] { return device->GetNumWPs() == 1; }, 10000));
    EXPECT_TRUE(apptest::WaitFor([] { return Usable("actionBreakClearAllOnData"); }, 5000));
    Action("actionBreakClearAllOnData")->trigger();
    EXPECT_TRUE(apptest::WaitFor([device] { return device->GetNumWPs() == 0; }, 10000));
    EXPECT_TRUE(apptest::WaitFor([] { return !Usable("actionBreakClearAllOnData"); }, 5000));

    // Code breakpoints: Break.ClearAll from the console, then from the project's script.
    EXPECT_FALSE(Usable("actionBreakClearAll"));
    for (const char* clear : {"Break.ClearAll ()", "Script.Exec (ClearBreaks)"}) {
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (demo_step)")), QString());
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (main)")), QString());
        ASSERT_TRUE(apptest::WaitFor([device] { return device->GetNumBPs() == 2; }, 10000)) << clear;
        EXPECT_TRUE(apptest::WaitFor([] { return Usable("actionBreakClearAll"); }, 5000)) << clear;
        EXPECT_EQ(ConsoleLine(QString::fromLatin1(clear)), QString());
        EXPECT_TRUE(apptest::WaitFor([device] { return device->GetNumBPs() == 0; }, 10000)) << clear;
        EXPECT_TRUE(apptest::WaitFor([] { return !Usable("actionBreakClearAll"); }, 5000)) << clear;
    }

    // Tracepoints: Clear All Trace Points likewise.
    EXPECT_FALSE(Usable("actionTraceClearAllPoints"));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Trace.SetPoint (TP_OP_STOP_TRACE, demo_step)")), QString());
    ASSERT_TRUE(apptest::WaitFor([device] { return device->GetNumTPs() == 1; }, 10000));
    EXPECT_TRUE(apptest::WaitFor([] { return Usable("actionTraceClearAllPoints"); }, 5000));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Trace.ClearAllPoints ()")), QString());
    EXPECT_TRUE(apptest::WaitFor([device] { return device->GetNumTPs() == 0; }, 10000));
}

// Breakpoint commands given right after each other are taken in their order, whether the list has caught up with
// the first or not: a set at an address right after the clear of the source breakpoint there sets it, and a clear
// right after a set clears it; halted and running.
TEST_F(MainWindowSession, BreakpointCommandsRightAfterEachOtherAreTakenInTheirOrder)
{
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    // Into main's loop first: a slow target must not still be before the line when its breakpoint is set.
    const U32 stepAddr = NmAddress(g_DemoElf, "demo_step");
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (demo_step)")), QString());
    ASSERT_TRUE(ContinueTo(stepAddr));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Clear (demo_step)")), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return !DeviceHasBreakpoint(stepAddr); }, 10000));
    // A line of main before its loop: a running target never reaches it again.
    const QString line = QStringLiteral("main.c:95");
    I64 lineAddr = -1;
    {
        QMutexLocker lock(&SymModelLock);
        lineAddr = ELFAPI_GetAddrOfText(line);
    }
    ASSERT_GT(lineAddr, 0);
    const U32 addr = U32(lineAddr);
    const QString hex = QStringLiteral("0x%1").arg(addr, 0, 16);
    auto* breakpoints = qobject_cast<CBreakpointWindow*>(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS));
    ASSERT_NE(breakpoints, nullptr);
    // The device and the windows' list agree on the breakpoint at the address: none, one of the source line, or
    // one set by address.
    enum SHOWN
    {
        NONE,
        OF_LINE,
        BY_ADDRESS
    };
    const auto settled = [&](SHOWN shown) {
        const CBreakpoint bp = breakpoints->GetBreakpointByAddr(addr);
        const bool listed = bp.Exists() && bp.State == BP_STATE_ON;
        return GetDeviceEventCount() == 0 && DeviceHasBreakpoint(addr) == (shown != NONE) &&
               listed == (shown != NONE) && (shown == NONE || bp.Derived == (shown == OF_LINE));
    };
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "halted");
        if (running) {
            ACTION_Perform(ID_DEBUG_CONTINUE);
            ASSERT_TRUE(apptest::WaitFor([device] { return !device->IsHalted(); }, 10000));
        }
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.SetOnSrc (%1)").arg(line)).toStdString(), "");
        ASSERT_TRUE(apptest::WaitFor([&] { return settled(OF_LINE); }, 10000));
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.ClearOnSrc (%1)").arg(line)).toStdString(), "");
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (%1)").arg(hex)).toStdString(), "");
        EXPECT_TRUE(apptest::WaitFor([&] { return settled(BY_ADDRESS); }, 10000));

        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Clear (%1)").arg(hex)).toStdString(), "");
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (%1)").arg(hex)).toStdString(), "");
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Clear (%1)").arg(hex)).toStdString(), "");
        EXPECT_TRUE(apptest::WaitFor([&] { return settled(NONE); }, 10000));
        if (running) {
            EXPECT_FALSE(device->IsHalted());
            ACTION_Perform(ACTION_FindIdByObjectName(QStringLiteral("actionDebugHalt")));
            ASSERT_TRUE(apptest::WaitFor([device] { return device->IsHalted(); }, 10000));
        }
    }
}

// The source view shows a halt at a line's start; a user breakpoint inside a line stops in the disassembly.
TEST_F(MainWindowSession, AHaltInsideALineIsShownInTheDisassembly)
{
    const U32 stepAddr = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(stepAddr, 0u);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    // The second instruction of the function's first line: always run, not where a line starts.
    const QList<U32> first = ELFAPI_GetInstAddrsOfSrcLoc(ELFAPI_GetFirstSrcLocByAddr(stepAddr));
    ASSERT_GE(first.size(), 2) << "demo_step's first line has one instruction";
    const U32 inside = first[1];
    ASSERT_FALSE(ELFAPI_IsSrcLineStart(inside));
    CWindow* source = Main->GetFixedWindow(CMainWindow::WIN_SOURCE);
    CWindow* disassembly = Main->GetFixedWindow(CMainWindow::WIN_DISASSEMBLY);
    source->setFocus();

    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (0x%1)").arg(inside, 0, 16)), QString());
    ASSERT_TRUE(ContinueTo(inside));
    EXPECT_TRUE(disassembly->IsActive());
    EXPECT_FALSE(source->IsActive());
    EXPECT_TRUE(disassembly->GetDock()->isVisible());

    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.ClearAll ()")), QString());
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (demo_step)")), QString());
    source->setFocus();
    ASSERT_TRUE(ContinueTo(stepAddr));
    EXPECT_TRUE(source->IsActive());
    EXPECT_FALSE(disassembly->IsActive());
}

// An RTOS awareness named by the project comes and goes with it; loaded at a halt it reads the tasks at once.
TEST_F(MainWindowSession, RtosAwarenessOverTheProjectsLife)
{
    QAction* entry = Action("actionWindowShowOS");
    COSWindow* os = OsWindow();
    ASSERT_TRUE(os && os->GetDock());
    const QString checkpoint = QStringLiteral("rtos_checkpoint");

    // Named by the project: the View menu offers the window under the RTOS's name, and it opens.
    ASSERT_TRUE(OpenProgram(
        WriteProject("rtos.vdebug", g_RtosElf, QStringLiteral("  Project.SetOSPlugin (\"%1\");\n").arg(g_Script)),
        g_RtosElf));
    ASSERT_TRUE(RTOS_IsLoaded());
    EXPECT_TRUE(entry->isVisible());
    EXPECT_EQ(entry->text(), QStringLiteral("&TinyKernel"));
    os->GetDock()->hide();
    entry->trigger();
    EXPECT_TRUE(apptest::WaitFor([os] { return os->GetDock()->isVisible(); }, 5000));

    // Closed with its project: the entry goes and the awareness is unloaded.
    CProject::Instance()->Close();
    EXPECT_FALSE(RTOS_IsLoaded());
    EXPECT_FALSE(CJavaScriptManager::Instance()->IsLoaded(CJavaScriptManager::SCRIPT_RTOS));
    EXPECT_TRUE(OSPlugin::GetFilePath().isEmpty());
    EXPECT_FALSE(entry->isVisible());
    EXPECT_EQ(os->GetName(), QStringLiteral("OS"));

    // Loaded while halted, by script and by native plugin: the shown window lists the tasks without a new halt.
    const QString plain = WriteProject("plain-rtos.vdebug", g_RtosElf, QString());
    for (const QString& plugin : {g_Script, g_NativePlugin}) {
        ASSERT_TRUE(OpenProgram(plain, g_RtosElf));
        ASSERT_FALSE(RTOS_IsLoaded());
        ASSERT_TRUE(StartDebugging());
        const I64 addr = ELFAPI_GetAddrOfText(checkpoint);
        ASSERT_GT(addr, 0);
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (%1)").arg(checkpoint)), QString());
        ASSERT_TRUE(ContinueTo(U32(addr)));
        Main->ShowWindow(os, false);
        ASSERT_TRUE(apptest::WaitFor([os] { return os->GetDock()->isVisible(); }, 5000));
        EXPECT_EQ(TaskRows(), 0);
        CHaltCounter halts;
        halts.RegisterDeviceListener();
        EXPECT_EQ(ConsoleLine(QStringLiteral("Project.SetOSPlugin (\"%1\")").arg(plugin)), QString());
        EXPECT_EQ(TaskRows(), 4) << plugin.toStdString();
        EXPECT_EQ(halts.Count, 0);
        halts.UnregisterDeviceListener();
        EXPECT_TRUE(entry->isVisible());
        EXPECT_EQ(ConsoleLine(QStringLiteral("Break.ClearAll ()")), QString());
        StopSession();
        CProject::Instance()->Close();
    }
}

// The project check hints at enabling RTOS awareness for a program that uses an RTOS, unless the project names
// the awareness and it loads.
TEST_F(MainWindowSession, NoAwarenessHintWhenTheProjectNamesThePlugin)
{
    const std::string elf = TAVRIN_FIRMWARE_DIR "/oshint.elf";
    const QString hint = QStringLiteral("FreeRTOS-awareness is not enabled");
    struct HINT_CASE
    {
        const char* Name;
        QString Lines;
        bool Hint;
    };
    const HINT_CASE cases[] = {
        {"none.vdebug", QString(), true},
        {"script.vdebug", QStringLiteral("  Project.SetOSPlugin (\"%1\");\n").arg(g_Script), false},
        {"native.vdebug", QStringLiteral("  Project.SetOSPlugin (\"%1\");\n").arg(g_NativePlugin), false},
    };
    for (const HINT_CASE& c : cases) {
        ASSERT_TRUE(OpenProgram(WriteProject(c.Name, elf, c.Lines), elf)) << c.Name;
        const QString findings = CProject::Instance()->CheckSettings().join(QLatin1Char('\n'));
        EXPECT_EQ(findings.contains(hint), c.Hint) << c.Name << ": " << findings.toStdString();
        CProject::Instance()->Close();
    }
}

// A core support plugin that is not where the device's core says is asked for; the chosen file is taken.
TEST_F(MainWindowSession, AMissingCorePluginIsAskedFor)
{
    QString armPlugin;
    ASSERT_EQ(CORE_GetDefaultPluginPath(VANTLE_CORE_CORTEX_M3, &armPlugin), 0);
    QStringList asked;
    GUI_SetDialogHook([&](QDialog* d) {
        auto* dialog = qobject_cast<CFileSelectionDialog*>(d);
        if (!dialog)
            return AnswerWithDefaultButton(d);
        asked << d->windowTitle() << dialog->label->text();
        dialog->editBoxFile->setText(armPlugin);
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        return d->result();
    });
    // A RISC-V core: its plugin is not built.
    const U32 riscv = 0x13000000u;
    QString missing;
    ASSERT_EQ(CORE_GetDefaultPluginPath(riscv, &missing), 0);
    ASSERT_FALSE(QFileInfo::exists(missing));
    CORE_SetAskForPlugin(true);
    QString path;
    EXPECT_EQ(CORE_GetPluginPath(riscv, &path), 0);
    CORE_SetAskForPlugin(false);
    GUI_SetDialogHook(AnswerWithDefaultButton);
    EXPECT_EQ(path, armPlugin);
    EXPECT_EQ(CProject::Instance()->GetCorePluginPath(), armPlugin) << "the chosen file is the project's";
    // It goes with the project: the next one finds its plugin again.
    CProject::Instance()->Close();
    EXPECT_EQ(CORE_GetHostEnv()->GetProjectCorePlugin(), QString());
    EXPECT_EQ(asked, QStringList({QStringLiteral("Project Warning"),
                                  QStringLiteral("Tavrin could not locate the target core support plugin for the "
                                                 "selected device.\nPlease specify the file location manually.")}));
}

// A change of the device's core in an open project: the CPU register description follows the new core.
TEST_F(MainWindowSession, ADeviceChangeResetsTheDescriptionFiles)
{
    ASSERT_TRUE(OpenProgram(
        WriteProject("svd.vdebug", g_DemoElf, QStringLiteral("  Project.AddSvdFile (\"%1\");\n").arg(g_BoardSvd)),
        g_DemoElf));
    auto fileNames = [] {
        QStringList names;
        for (const QString& f : CProject::Instance()->GetSvdFiles())
            names.append(QFileInfo(f).fileName());
        return names;
    };
    ASSERT_TRUE(apptest::WaitFor([&] { return fileNames().contains(QStringLiteral("Cortex-M_v7M.svd")); }, 5000))
        << fileNames().join(',').toStdString();
    EXPECT_EQ(ConsoleLine(QStringLiteral("Project.SetDevice (\"QEMU-MICROBIT\")")), QString());
    EXPECT_TRUE(apptest::WaitFor([&] { return fileNames().contains(QStringLiteral("Cortex-M_v6M.svd")); }, 10000))
        << fileNames().join(',').toStdString();
    EXPECT_FALSE(fileNames().contains(QStringLiteral("Cortex-M_v7M.svd"))) << fileNames().join(',').toStdString();
    EXPECT_TRUE(fileNames().contains(QStringLiteral("mps2_uart.svd"))) << fileNames().join(',').toStdString();
}

} // namespace
