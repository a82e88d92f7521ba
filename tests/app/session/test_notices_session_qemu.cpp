// What the real main window notices on QEMU: a break-at symbol changed at run time, a program rebuilt on disk
// and a project script edited on disk when the application regains the focus, a running-memory zone named
// before the connection; and what its start-up installs: register names coloured in the disassembly with the
// core plugin's mnemonic width, locations echoed by file in the console.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/disasm.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/treeview.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/functionswindow.h"
#include "script/actionregistry.h"
#include "script/vscript.h"
#include "symbols/highlight.h"
#include "symbols/symmodel.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

class NoticesSession : public CSessionSuite
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    }
    void TearDown() override
    {
        GUI_SetDialogHook(AnswerWithDefaultButton);
        CSessionSuite::TearDown();
    }
    static CConsoleWindow* Console()
    {
        return qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    }
    static bool ConsoleHas(const QString& text)
    {
        for (const QString& line : Console()->GetLines())
            if (line.contains(text))
                return true;
        return false;
    }
    // The application gains the focus (no window manager here to give it).
    static void GainFocus() { emit qApp->focusChanged(nullptr, Main->GetFixedWindow(CMainWindow::WIN_SOURCE)); }
    // The window's dock shown in a main window large enough for its rows.
    static CModelViewWindow* Shown(CMainWindow::WINDOW_ID id)
    {
        auto* w = qobject_cast<CModelViewWindow*>(Main->GetFixedWindow(id));
        if (w)
            Main->ShowWindow(w, true);
        return w;
    }
    // The view index of the top-level row shown with the name; invalid when there is none.
    static QModelIndex TopRow(CModelViewWindow* w, const QString& name)
    {
        const QAbstractItemModel* model = w->GetView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::DisplayRole).toString() == name)
                return index;
        }
        return {};
    }
    static bool Expanded(CModelViewWindow* w, const QString& name)
    {
        const QModelIndex index = TopRow(w, name);
        return index.isValid() && w->GetView()->isExpanded(index);
    }
};

// "path:line" of an address by arm-none-eabi-addr2line.
QString Addr2Line(const std::string& elf, U32 addr)
{
    QProcess p;
    p.start(QStringLiteral("arm-none-eabi-addr2line"),
            {QStringLiteral("-e"), QString::fromStdString(elf), QStringLiteral("0x") + QString::number(addr, 16)});
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().section(QLatin1Char(' '), 0, 0);
}

TEST_F(NoticesSession, BreakAtSymbolChangedAtRunTimeTakesEffectAtTheNextReset)
{
    CDevice* device = CDevice::Instance();
    const U32 step = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(step, 0u);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());

    EXPECT_EQ(ConsoleLine(QStringLiteral("Edit.SysVar (VAR_BREAK_AT_THIS_SYMBOL, demo_step)")), QString());
    EXPECT_EQ(ConsoleLine(QStringLiteral("Debug.SetResetMode (RM_BREAK_AT_SYMBOL)")), QString());
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    ConsoleLine(QStringLiteral("Debug.Reset ()"));
    EXPECT_TRUE(
        apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted() && device->GetPC() == step; }, 30000))
        << std::hex << device->GetPC() << " instead of demo_step at " << step;
    halts.UnregisterDeviceListener();

    // A symbol the program does not have: said at once, and the next reset halts at the first instruction
    // with the notice.
    QStringList seen;
    const int ok = 1;
    apptest::AnswerDialogs(&ok, &seen, true);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Edit.SysVar (VAR_BREAK_AT_THIS_SYMBOL, no_such_symbol)")),
              QStringLiteral("unknown symbol"));
    ConsoleLine(QStringLiteral("Debug.Reset ()"));
    EXPECT_TRUE(apptest::WaitFor(
        [&] { return !seen.filter(QStringLiteral("Symbol no_such_symbol is unknown")).isEmpty(); }, 30000))
        << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(apptest::WaitFor([&] { return device->IsHalted(); }, 10000));
    EXPECT_NE(device->GetPC(), step);
}

TEST_F(NoticesSession, ARebuiltProgramIsOfferedOnFocusAndKeepsBreakpointsAndExpansions)
{
    CDevice* device = CDevice::Instance();
    const U32 step = NmAddress(g_DemoElf, "demo_step");
    const U32 main = NmAddress(g_DemoElf, "main");
    ASSERT_NE(step, 0u);
    // The program in the work folder, where the test builds it again.
    const QString elf = WorkDir().filePath(QStringLiteral("rebuilt.elf"));
    QFile::remove(elf);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(g_DemoElf), elf));
    const QString project = WriteBoardProject(QStringLiteral("rebuilt.vdebug"), elf.toStdString(), QString());
    ASSERT_TRUE(OpenProgram(project, elf.toStdString()));
    Main->resize(1600, 1000);
    CModelViewWindow* watches = Shown(CMainWindow::WIN_WATCHES);
    CModelViewWindow* globals = Shown(CMainWindow::WIN_GLOBALS);
    ASSERT_TRUE(watches && globals);
    ASSERT_TRUE(StartDebugging());

    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.Set (demo_step)")), QString());
    ASSERT_TRUE(apptest::WaitFor([step] { return DeviceHasBreakpoint(step); }, 10000));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Watch.Add (g_origin)")), QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return TopRow(watches, QStringLiteral("g_origin")).isValid(); }, 10000));
    ASSERT_TRUE(apptest::WaitFor([&] { return TopRow(globals, QStringLiteral("g_shapes")).isValid(); }, 10000));
    watches->GetView()->expand(TopRow(watches, QStringLiteral("g_origin")));
    globals->GetView()->expand(TopRow(globals, QStringLiteral("g_shapes")));
    ASSERT_TRUE(Expanded(watches, QStringLiteral("g_origin")));
    ASSERT_TRUE(Expanded(globals, QStringLiteral("g_shapes")));

    // Unchanged on disk: nothing is asked.
    QStringList seen;
    const int yes = 1;
    apptest::AnswerDialogs(&yes, &seen);
    GainFocus(); // the question, when there is one, is asked within the focus change
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('|')).toStdString();

    // A build removes the file first: nothing to reload yet.
    ASSERT_TRUE(QFile::rename(elf, elf + QStringLiteral(".old")));
    GainFocus();
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QFile::rename(elf + QStringLiteral(".old"), elf));
    // An open find dialog is to search the files of the program opened again.
    CFindReplaceDialog* find = CFindReplaceDialog::Instance();
    find->SetProjectFiles({});
    find->SetLookIn(2);

    // Built again: a newer file.
    {
        QFile f(elf);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QFileInfo(elf).lastModified().addSecs(10), QFileDevice::FileModificationTime));
    }
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    GainFocus();
    EXPECT_EQ(seen, QStringList{QStringLiteral("Reload Program File")});
    // Accepted: the program is opened again, downloaded, and the target halts at main once more.
    EXPECT_TRUE(
        apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted() && device->GetPC() == main; }, 60000))
        << std::hex << device->GetPC();
    halts.UnregisterDeviceListener();
    apptest::WaitFor([] { return GetDeviceEventCount() == 0; }, 10000);

    EXPECT_TRUE(apptest::WaitFor([step] { return DeviceHasBreakpoint(step); }, 10000));
    EXPECT_FALSE(find->GetSearchList().filter(QStringLiteral("main.c")).isEmpty())
        << find->GetSearchList().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(apptest::WaitFor([&] { return Expanded(watches, QStringLiteral("g_origin")); }, 10000));
    EXPECT_TRUE(apptest::WaitFor([&] { return Expanded(globals, QStringLiteral("g_shapes")); }, 10000));
    // Asked once per build.
    GainFocus();
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(NoticesSession, AProjectScriptEditedOnDiskIsReadAgainOnFocus)
{
    const QString function = QStringLiteral("void Greet (void) {\n  Util.Log (\"%1\");\n}\n");
    const QString project = WriteBoardProject(QStringLiteral("edited.vdebug"), g_DemoElf, QString(),
                                              function.arg(QStringLiteral("said before the edit")));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    GainFocus();
    EXPECT_EQ(ConsoleLine(QStringLiteral("Script.Exec (Greet)")), QString());
    EXPECT_TRUE(apptest::WaitFor([] { return ConsoleHas(QStringLiteral("said before the edit")); }));

    // The function changed in an editor: the next focus reads the file again.
    auto rewrite = [&project](const QString& text) {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString old = QString::fromUtf8(f.readAll());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.isEmpty() ? old.toUtf8() : text.toUtf8());
    };
    QFile f(project);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString original = QString::fromUtf8(f.readAll());
    f.close();
    rewrite(QString(original).replace(QStringLiteral("said before the edit"), QStringLiteral("said after the edit")));
    GainFocus();
    EXPECT_TRUE(VScript::GetText().contains(QStringLiteral("said after the edit")));
    EXPECT_EQ(ConsoleLine(QStringLiteral("Script.Exec (Greet)")), QString());
    EXPECT_TRUE(apptest::WaitFor([] { return ConsoleHas(QStringLiteral("said after the edit")); }));

    // A damaged edit: the failure is shown in the console.
    Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->GetDock()->hide();
    rewrite(original + QStringLiteral("void Broken (void) {\n"));
    GainFocus();
    EXPECT_TRUE(VScript::IsErrorState());
    EXPECT_TRUE(apptest::WaitFor([] { return ConsoleHas(QStringLiteral("script interpretation failure")); }));
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->GetDock()->isVisible());
}

TEST_F(NoticesSession, ARunningMemoryZoneNamedBeforeConnectingIsReportedAtConnect)
{
    const QString project = WriteBoardProject(QStringLiteral("zone.vdebug"), g_DemoElf,
                                              QStringLiteral("  Project.SetMemZoneRunning (\"FLASH_ALIAS\");\n"));
    ASSERT_TRUE(OpenProgram(project, g_DemoElf));
    // Not connected: no zones to compare with yet. The project's own command line names the zone too (echoed
    // or not, as the windows listening for commands stand): the report is what must not come. What was posted
    // to the console has reached its lines.
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_MEM_ZONE_RUNNING), QStringLiteral("FLASH_ALIAS"));
    EXPECT_TRUE(apptest::WaitFor([] { return Console()->GetPendingCount() == 0; }, 30000));
    EXPECT_EQ(Console()->GetLines().filter(QStringLiteral("memory zone named")).join(u'|').toStdString(), "");

    ASSERT_TRUE(StartDebugging());
    // The simulated board has no memory zones.
    EXPECT_TRUE(CDevice::Instance()->GetMemZones().isEmpty());
    EXPECT_TRUE(apptest::WaitFor(
        [] { return ConsoleHas(QStringLiteral("the target has no memory zone named \"FLASH_ALIAS\"")); }));
    EXPECT_EQ(SysVars::GetValueTextByIndex(VAR_MEM_ZONE_RUNNING), QString());
}

// The start-up's services, seen in the windows: register names in the disassembly in their colour, words
// of the mnemonic column as wide as the core plugin says, a breakpoint of the functions window echoed by file.
TEST_F(NoticesSession, StartUpServicesShowInTheWindows)
{
    const U32 step = NmAddress(g_DemoElf, "demo_step");
    ASSERT_NE(step, 0u);
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    Main->resize(1600, 1000);
    ASSERT_TRUE(StartDebugging());

    // Register names: every instruction text of demo_step that names sp, r7 or lr shows the name as a register.
    int registerWords = 0;
    for (U32 addr = step; addr < step + 64; addr += 2) {
        const QString text = Disasm::EnsureInstText(addr);
        QList<CHighlightSpan> spans;
        QList<I32> kinds;
        I32 state = 0;
        TextUtil::SetMnemonicColumn(0);
        TextUtil::HighlightLine(HL_LANG_DISASM, text, spans, kinds, state);
        for (int i = 0; i < spans.size(); ++i) {
            const QString word = text.mid(spans[i].start, spans[i].length).toLower();
            if (word == QLatin1String("sp") || word == QLatin1String("r7") || word == QLatin1String("lr")) {
                EXPECT_EQ(kinds[i], HL_REGISTER) << text.toStdString();
                ++registerWords;
            }
        }
    }
    EXPECT_GT(registerWords, 0) << "demo_step names no register";

    // The mnemonic column is the core plugin's: a word that starts before its end is part of the mnemonic.
    const U32 width = Core::GetStaticInfo().MaxMnemonicLen;
    ASSERT_GT(width, 10u) << "the plugin's mnemonic column is no wider than the default";
    {
        QList<CHighlightSpan> spans;
        QList<I32> kinds;
        I32 state = 0;
        const QString line = QStringLiteral("vcvtr.f32.s32 x");
        TextUtil::HighlightLine(HL_LANG_DISASM, line, spans, kinds, state);
        ASSERT_EQ(spans.size(), 4);
        EXPECT_EQ(spans[2].start, 10);
        EXPECT_EQ(kinds[2], HL_MNEMONIC) << "s32 at column 10";
    }

    // In the disassembly window the register names take their colour.
    EXPECT_EQ(ConsoleLine(QStringLiteral("Edit.Color (COLOR_SYNTAX_REGISTER, #FF00FF)")), QString());
    CWindow* disassembly = Main->GetFixedWindow(CMainWindow::WIN_DISASSEMBLY);
    Main->ShowWindow(disassembly, true);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Show.Disassembly (demo_step)")), QString());
    // The instruction texts arrive from the target: the window is looked at until they are painted.
    auto magentaPixels = [disassembly] {
        const QImage image = disassembly->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 80 && c.blue() > 200)
                    ++count;
            }
        return count;
    };
    EXPECT_TRUE(apptest::WaitFor([&] { return magentaPixels() > 20; }, 10000))
        << "no register name in the register colour";

    // A breakpoint set from the functions window is echoed with the file's name and the line.
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    Main->ShowWindow(functions, true);
    ASSERT_TRUE(functions->SelectFunction(QStringLiteral("demo_step")));
    const QString where = Addr2Line(g_DemoElf, step);
    ASSERT_TRUE(where.contains(QLatin1Char(':'))) << where.toStdString();
    // The line as addr2line gives it; a column when the line table gives one.
    const QRegularExpression expected(
        QStringLiteral("^Break\\.SetOnSrc \\(\"%1:%2(:\\d+)?\"\\);$")
            .arg(QRegularExpression::escape(QFileInfo(where.section(QLatin1Char(':'), 0, 0)).fileName()),
                 where.section(QLatin1Char(':'), 1, 1)));
    functions->findChild<QAction*>(QStringLiteral("actionFuncSetBP"))->trigger();
    EXPECT_TRUE(apptest::WaitFor([&] { return !Console()->GetLines().filter(expected).isEmpty(); }, 5000))
        << expected.pattern().toStdString() << "\n"
        << Console()->GetLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(apptest::WaitFor([step] { return DeviceHasBreakpoint(step); }, 10000));
}

} // namespace
