// The real main window: window set, panels, wiring of every action, command states, title, menus, window
// commands, recent lists, the about box and the first show.
#include "app_test_util.h"
#include "command_fixture.h"

#include "app/aboutdialog.h"
#include "app/appenv.h"
#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/toolbar.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/powerstore.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/commandline.h"
#include "script/project.h"
#include "vantle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using apptest::FirstShowDone;
using apptest::Wait;

// Returns the lines of a golden file decoded as UTF-8, in file order, so callers can address a row
// by its index. A file that cannot be opened is recorded as a failure without stopping the test;
// the list is then empty, and the caller's size check or indexing has to cope with that.
QStringList _Golden(const char* name)
{
    QFile f(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/app/golden/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A text ending in a line break splits into one extra empty string: "a\nb\n" gives "a", "b"
    // and "". Dropping empty strings at the end keeps the row count equal to the number of real
    // rows; empty lines in between stay, so indexes do not shift.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class MainWindowTest : public apptest::CMainWindowSuite
{
protected:
    // The dialog hooks in these tests capture local variables of the test body by reference.
    // Taking the hook out here, which also happens after a failed ASSERT has left the body early,
    // keeps a later dialog from calling into variables that are gone.
    void TearDown() override { GUI_SetDialogHook(nullptr); }
};

// Runs a command by its id the way a script would. Arguments and result are stored per id, so both
// have to be set before the trigger; emptying the result first means that what ACTION_GetResult
// returns afterwards stems from this run, and an empty string means the command reported nothing.
int _Perform(int id, const QStringList& args)
{
    ACTION_SetArgs(id, args);
    ACTION_SetResult(id, QString());
    return ACTION_Trigger(id);
}

TEST_F(MainWindowTest, WindowSetWithNamesDocksAndViewActions)
{
    // Each row has four fields separated by tabs: window name, dock title, dock area and the
    // object name of the View action. Rows are compared by position with the window list, so the
    // order of creation is part of what is checked.
    const QStringList golden = _Golden("windows.txt");
    const QList<CWindow*>& windows = Main->GetWindows();
    ASSERT_EQ(windows.size(), golden.size());
    const QHash<Qt::DockWidgetArea, QString> areas{{Qt::LeftDockWidgetArea, QStringLiteral("left")},
                                                   {Qt::RightDockWidgetArea, QStringLiteral("right")},
                                                   {Qt::BottomDockWidgetArea, QStringLiteral("bottom")}};
    for (int i = 0; i < golden.size(); ++i) {
        const QStringList g = golden[i].split(QLatin1Char('\t'));
        CWindow* w = windows[i];
        EXPECT_EQ(w->GetName(), g[0]);
        // A "-" as dock title marks a window for which only the name is compared. The checks below
        // need a dock, and the ASSERT on it would end the test at such a row.
        if (g[1] == QLatin1String("-"))
            continue;
        ASSERT_NE(w->GetDock(), nullptr) << g[0].toStdString();
        EXPECT_EQ(w->GetDock()->objectName(), g[0]);
        EXPECT_EQ(w->GetDock()->windowTitle(), g[1]);
        // An area missing from the table above yields an empty string, so a window docked at the
        // top would fail here against its golden area.
        EXPECT_EQ(areas.value(Main->dockWidgetArea(w->GetDock())), g[2]) << g[0].toStdString();
        QAction* view = g[3] == QLatin1String("-") ? nullptr : Main->Form.A(g[3]);
        // The map leads from action to window and is searched backwards here. A window without an
        // entry gives a null key, which is what a "-" in the fourth field expects; a window that
        // gained a View action by mistake would therefore be noticed too.
        EXPECT_EQ(Main->GetViewMap().key(w), view) << g[0].toStdString();
    }
    EXPECT_EQ(Main->centralWidget(), Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    EXPECT_EQ(Main->GetRegisterWindows().size(), 1);
    EXPECT_EQ(Main->GetMemoryWindows().size(), 1);
    // Counted apart from the golden rows: a new docked window needs both its row in windows.txt
    // and a higher number here.
    EXPECT_EQ(Main->GetDockWindows().size(), 22);
    EXPECT_EQ(Main->GetToolBars().size(), 4);
}

TEST_F(MainWindowTest, PanelsStandBeforeStopAndStepOver)
{
    QStringList entries;
    for (QAction* a : Main->Form.toolBarDebug->actions()) {
        QWidget* w = Main->Form.toolBarDebug->widgetForAction(a);
        // Ordinary entries are known by their action's object name. A panel is put in as a widget,
        // whose action has no name of its own, so the widget's name stands in for it; an entry
        // with neither contributes an empty string.
        entries << (a->objectName().isEmpty() && w ? w->objectName() : a->objectName());
    }
    // The third row of toolbars.txt belongs to the debug tool bar. Its first two fields are
    // skipped and everything from the third on is taken: a space-separated list of names, in tool
    // bar order.
    const QString golden = _Golden("toolbars.txt")[2].section(QLatin1Char('\t'), 2);
    EXPECT_EQ(entries.join(QLatin1Char(' ')), golden);
    EXPECT_EQ(Main->ConnectPanel.MenuButton->menu(), Main->Form.M(QStringLiteral("menuConnect")));
    EXPECT_EQ(Main->ResetPanel.MenuButton->menu(), Main->Form.M(QStringLiteral("menuReset")));
    EXPECT_EQ(Main->Form.M(QStringLiteral("menuConnect"))->menuAction()->objectName(),
              QStringLiteral("actionDebugStart"));
    // Named after their command rows, the two menu actions are linked to them.
    EXPECT_EQ(ACTION_GetQAction(32), Main->Form.M(QStringLiteral("menuConnect"))->menuAction());
    EXPECT_EQ(ACTION_GetQAction(39), Main->Form.M(QStringLiteral("menuReset"))->menuAction());
    EXPECT_EQ(Main->ConnectPanel.Widget->maximumSize(), QSize(98, 22));
    // With InstantPopup a press opens the menu at once, without the delay of a button that also
    // has an action of its own; the panel has its separate main button for that.
    EXPECT_EQ(Main->ConnectPanel.MenuButton->popupMode(), QToolButton::InstantPopup);
    // Without a focus policy a click on the button leaves the keyboard focus where it was, so the
    // window being worked in stays the current one.
    EXPECT_EQ(Main->ConnectPanel.MainButton->focusPolicy(), Qt::NoFocus);
}

// The slot of each action: "On" + name + "Triggered", "actionProj" read as "actionProject", and the
// exceptions.
TEST_F(MainWindowTest, EveryActionReachesItsSlot)
{
    // Looked up before the name rule is applied. Several actions may share a slot, such as the
    // four reset actions. Some rows, like actionTargetWriteU64, give the same slot as the rule
    // would, so removing them changes nothing, while actionTargetPowerOn would be expected at
    // OnActionTargetPowerOnTriggered() without its row.
    const QMap<QString, QString> exceptions{
        {QStringLiteral("actionDebugExec"), QStringLiteral("OnActionExecCmdTriggered()")},
        {QStringLiteral("actionDebugReset"), QStringLiteral("OnActionDebugResetTriggered()")},
        {QStringLiteral("actionDebugResetHalt"), QStringLiteral("OnActionDebugResetTriggered()")},
        {QStringLiteral("actionDebugResetRun"), QStringLiteral("OnActionDebugResetTriggered()")},
        {QStringLiteral("actionDebugResetBreakAtSymbol"), QStringLiteral("OnActionDebugResetTriggered()")},
        {QStringLiteral("actionDebugStart"), QStringLiteral("OnActionDebugStartTriggered()")},
        {QStringLiteral("actionDebugDownloadReset"), QStringLiteral("OnActionDebugStartTriggered()")},
        {QStringLiteral("actionDebugAttach"), QStringLiteral("OnActionDebugStartTriggered()")},
        {QStringLiteral("actionDebugAttachHalt"), QStringLiteral("OnActionDebugStartTriggered()")},
        {QStringLiteral("actionSetTargetInterface"), QStringLiteral("OnActionSetTargetIFTriggered()")},
        {QStringLiteral("actionSetHostInterface"), QStringLiteral("OnActionSetHostIFTriggered()")},
        {QStringLiteral("actionProjAddMBXSearchRange"), QStringLiteral("OnActionAddMBXSearchRangeTriggered()")},
        {QStringLiteral("actionTargetSetAccessWidth"), QStringLiteral("OnActionSetAccessWidthTriggered()")},
        {QStringLiteral("actionTargetPowerOn"), QStringLiteral("OnActionTargetPowerTriggered()")},
        {QStringLiteral("actionTargetWriteU64"), QStringLiteral("OnActionTargetWriteU64Triggered()")},
        {QStringLiteral("actionWindowNewMemoryWindow"), QStringLiteral("OnActionNewMemoryWindowTriggered()")},
        {QStringLiteral("actionWindowNewRegistersWindow"), QStringLiteral("OnActionNewRegisterWindowTriggered()")},
        {QStringLiteral("actionUtilLog"), QStringLiteral("OnActionUtilLogTriggered()")},
        {QStringLiteral("actionUtilLogHex"), QStringLiteral("OnActionUtilLogHexTriggered()")},
    };
    const QMap<QString, QString>& actionSlots = Main->GetActionSlots();
    int viewActions = 0;
    for (QAction* a : Main->Form.Actions) {
        const QString name = a->objectName();
        // These two entries open a sub menu, which ViewMenuGroupsAndSubMenus looks into, instead
        // of running a command. They must have no slot at all, and the name rule would demand one.
        if (name == QLatin1String("actionWindowShowRegisters") || name == QLatin1String("actionWindowShowMemory")) {
            EXPECT_FALSE(actionSlots.contains(name)) << name.toStdString();
            continue;
        }
        // All View entries with a window share one slot. They have to be sorted out before the
        // name rule, which would expect a slot of its own for each, and they are counted so that
        // an entry dropping out of the view map shows up below.
        if (Main->GetViewMap().contains(a)) {
            EXPECT_EQ(actionSlots.value(name), QStringLiteral("OnActionViewWindowTriggered()")) << name.toStdString();
            ++viewActions;
            continue;
        }
        QString expected = exceptions.value(name);
        if (expected.isEmpty()) {
            // Cuts off the leading "action", six characters: "actionFileOpen" becomes "FileOpen"
            // and the expected slot "OnActionFileOpenTriggered()".
            QString base = name.mid(6);
            // "ProjSetCorePlugin" becomes "ProjectSetCorePlugin". Names that already start with
            // "Project" are left alone, since replacing their first four letters would give
            // "Projectect" and so on.
            if (base.startsWith(QLatin1String("Proj")) && !base.startsWith(QLatin1String("Project")))
                base = QStringLiteral("Project") + base.mid(4);
            expected = QStringLiteral("OnAction") + base + QStringLiteral("Triggered()");
        }
        EXPECT_EQ(actionSlots.value(name), expected) << name.toStdString();
        // The map holds only the names the window noted for its actions. Asking the meta object as
        // well proves that a slot of that signature exists; indexOfSlot returns -1 for an unknown
        // one.
        EXPECT_GE(Main->metaObject()->indexOfSlot(expected.toLatin1().constData()), 0) << expected.toStdString();
    }
    EXPECT_EQ(viewActions, 20);
}

TEST_F(MainWindowTest, CommandListenersSeeEveryCommandButTheLogCommands)
{
    QSignalSpy triggered(Main, SIGNAL(ActionTriggered(QAction*)));
    QSignalSpy performed(Main, SIGNAL(ActionPerformed(QAction*)));
    // The two log commands come first, while both counts can still be zero. The sleep command
    // afterwards must raise each count to exactly one, which also shows that the spies are
    // connected and that the zeros before it mean something.
    Main->Form.A(QStringLiteral("actionUtilLog"))->trigger();
    Main->Form.A(QStringLiteral("actionUtilLogHex"))->trigger();
    EXPECT_EQ(triggered.count(), 0);
    EXPECT_EQ(performed.count(), 0);
    Main->Form.A(QStringLiteral("actionUtilSleep"))->trigger();
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(performed.count(), 1);
}

// The console echoes the commands of the main window and of the windows that perform commands, in this order
// (the console added itself first); the current memory window is the one memory window among them, where
// it stands depends on which memory window was current before.
TEST_F(MainWindowTest, TheConsoleListensToTheWindowsThatPerformCommands)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    auto names = [console] {
        QStringList list;
        for (CWindow* w : console->GetCommandListeners())
            list << w->objectName();
        return list.join(QLatin1Char(','));
    };
    const QString order = QStringLiteral(
        "Console,MainWindow,Break & Tracepoints,Terminal,Call Stack,Registers 1,Disassembly,Watched Data,"
        "Global Data,Local Data,Instruction Trace,Call Graph,Source,Source Files,Find Results,Code Profile,"
        "Data Graph,Power Graph,OS");
    // Object names: the windows' own, the dock frames carry the names shown.
    QStringList expected;
    for (const QString& name : order.split(QLatin1Char(','))) {
        // The main window is taken directly, the others are looked up by the name shown. The
        // second argument is false because a listener may well be closed or hidden behind another
        // dock at this point.
        CWindow* w = name == QLatin1String("MainWindow") ? static_cast<CWindow*>(Main) : Main->FindWindow(name, false);
        ASSERT_NE(w, nullptr) << name.toStdString();
        expected << w->objectName();
    }
    QStringList others;
    int memoryWindows = 0;
    for (CWindow* w : console->GetCommandListeners())
        if (Main->GetMemoryWindows().contains(w))
            ++memoryWindows;
        else
            others << w->objectName();
    EXPECT_EQ(others.join(QLatin1Char(',')).toStdString(), expected.join(QLatin1Char(',')).toStdString());
    EXPECT_EQ(memoryWindows, 1) << names().toStdString();

    // A second memory window that takes the focus from another window takes the first one's place (focus
    // that comes from outside every window changes nothing).
    CWindow* source = Main->GetFixedWindow(CMainWindow::WIN_SOURCE);
    source->setFocus();
    // Focus changes arrive through the event loop, so each one is waited for. Going on too early
    // could let the second memory window take the focus from somewhere other than the source
    // window, and the listener would then stay as it was.
    ASSERT_TRUE(apptest::WaitFor([source] { return source->HasFocus(); }, 3000));
    Main->AddMemoryWindow();
    CWindow* second = Main->GetMemoryWindows().last();
    Main->ShowWindow(second, true);
    ASSERT_TRUE(apptest::WaitFor([second] { return second->HasFocus(); }, 3000));
    // Held as a reference on purpose: the wait at the end of the test polls this same list until
    // the first memory window is back in it. A copy would stay at the state it has now and the
    // wait would run out.
    const QList<CWindow*>& listeners = console->GetCommandListeners();
    EXPECT_TRUE(listeners.contains(second));
    EXPECT_FALSE(listeners.contains(Main->GetMemoryWindows().first()));
    Main->RemoveMemoryWindow(second);
    CWindow* first = Main->GetMemoryWindows().first();
    source->setFocus();
    ASSERT_TRUE(apptest::WaitFor([source] { return source->HasFocus(); }, 3000));
    // Showing the window with true also gives it the focus, and coming from the source window,
    // that focus is what makes it the current memory window again. The removal of the second
    // window alone is not relied on for this.
    Main->ShowWindow(first, true);
    EXPECT_TRUE(apptest::WaitFor([first] { return first->HasFocus(); }, 3000));
    EXPECT_TRUE(apptest::WaitFor([&] { return listeners.contains(first); }, 3000)) << names().toStdString();
}

// Execution counters shown in the disassembly consume trace like the trace windows do: with a trace source the
// device's simple instruction trace is enabled while they show, and disabled once nothing consumes it.
TEST_F(MainWindowTest, ExecutionCountersKeepTheTraceEnabled)
{
    CDevice* dev = CDevice::Instance();
    // Closes the three windows that use trace themselves. With one of them open the device could
    // stay enabled after the counters are switched off, and the second half of the test would
    // fail.
    for (CMainWindow::WINDOW_ID id :
         {CMainWindow::WIN_INSTR_TRACE, CMainWindow::WIN_CODE_PROFILE, CMainWindow::WIN_TIMELINE})
        Main->CloseWindow(Main->GetFixedWindow(id), false);
    Main->ShowWindow(Main->GetFixedWindow(CMainWindow::WIN_DISASSEMBLY), false);
    // Command 17 sets a system variable and command 16 a preference, each by name with the value
    // as text. The trace source has to be set before the counters are shown, since they enable the
    // trace only when there is a source.
    _Perform(17, {QStringLiteral("VAR_TRACE_SOURCE"), QStringLiteral("1")});
    _Perform(16, {QStringLiteral("PREF_SHOW_EXEC_COUNTERS_ASM"), QStringLiteral("1")});
    EXPECT_TRUE(apptest::WaitFor([dev] { return dev->IsTraceEnabled(); }));
    _Perform(16, {QStringLiteral("PREF_SHOW_EXEC_COUNTERS_ASM"), QStringLiteral("0")});
    EXPECT_TRUE(apptest::WaitFor([dev] { return !dev->IsTraceEnabled(); }));
    // The variables are kept in a table shared by the whole process, so the trace source is put
    // back for the tests that follow.
    _Perform(17, {QStringLiteral("VAR_TRACE_SOURCE"), QStringLiteral("0")});
}

TEST_F(MainWindowTest, ShortcutsAndTipsComeFromTheCommandTable)
{
    QAction* open = Main->Form.A(QStringLiteral("actionFileOpen"));
    EXPECT_EQ(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(open->statusTip(), QStringLiteral("Opens a program, data, source or project file"));
    // The tool tip is put together from the command's tip and its shortcut in brackets. A changed
    // shortcut for this command therefore has to be changed in two expectations here.
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open document (Ctrl+O)"));
    // Not window-wide: its shortcut acts in the widgets that hold it.
    EXPECT_FALSE(Main->actions().contains(Main->Form.A(QStringLiteral("actionEditCopy"))));
    EXPECT_FALSE(Main->actions().contains(Main->Form.A(QStringLiteral("actionWatchDialog"))));
    // An action's shortcut works in the widgets the action has been added to. Exit belongs to the
    // main window itself and so acts everywhere in it; adding Copy there as well would let it
    // compete with the copy shortcuts of the text fields.
    EXPECT_TRUE(Main->actions().contains(Main->Form.A(QStringLiteral("actionFileExit"))));
}

// One expectation: the inputs to establish, the command to look at and its three states. The
// letters are read by MainWindowStates::Apply.
struct STATE_ROW
{
    const char* sInputs; // letters of the inputs that hold: P C H J M
    const char* sAction;
    // 1 means the state must hold and 0 that it must not. A negative Performable leaves that check
    // out; the two commands that sit on menus, Start and Reset, use it.
    int Performable, Enabled, Visible;
};

// The debug and project inputs are the application's own state: the core plugin initialised or not, the fake
// target disconnected, running or halted, a project open and modified.
class MainWindowStates : public apptest::CCommandSuite
{
protected:
    // Plugin, project and target outlive a single test, so they are brought back by hand. The
    // modified mark goes first, so that the project has no unsaved changes when it closes; the
    // base class's own clean-up runs last.
    void TearDown() override
    {
        CProject::Instance()->SetModified(false);
        CProject::Instance()->Close();
        Core::Deinit();
        CCommandSuite::TearDown();
    }
    // Moves the application from whatever state the previous row left to the one the letters
    // describe, touching plugin and target only where they differ. The ASSERT inside requires a
    // void function and leaves only Apply when it fails: the caller carries on with its checks.
    void Apply(const QString& in)
    {
        const bool p = in.contains(QLatin1Char('P'));
        if (p && !CORE_IsPluginInitialized())
            ASSERT_GE(Main->InitCorePlugin(VANTLE_CORE_CORTEX_M3, false), 0);
        else if (!p && CORE_IsPluginInitialized())
            Core::Deinit();
        // H counts only together with C: "PCH" gives a halted target, "PC" a running one, and
        // without C the target is disconnected whatever else is given.
        const TARGET_STATE target = !in.contains(QLatin1Char('C'))  ? DISCONNECTED
                                    : in.contains(QLatin1Char('H')) ? HALTED
                                                                    : RUNNING;
        // The present state is read from the device in the same order, connection first, so both
        // values can be compared directly and an unchanged target is not driven through another
        // state change.
        const TARGET_STATE now = !dev->IsConnected() ? DISCONNECTED : dev->IsHalted() ? HALTED : RUNNING;
        if (target != now)
            SetTarget(target);
        // A closed project leaves an empty one open: J holds from the first project on.
        CProject* project = CProject::Instance();
        if (in.contains(QLatin1Char('J')) && !project->IsValid())
            project->New({});
        // Set on each call and not just when M is given; otherwise a project modified for one row
        // would still count as modified in the next.
        if (project->IsValid())
            project->SetModified(in.contains(QLatin1Char('M')));
        // Has to come after all the inputs have been changed, because it works out the commands'
        // states from them. The checks that follow read the actions and would otherwise see states
        // of an earlier moment.
        Main->UpdateActions();
    }
};

TEST_F(MainWindowStates, CommandStatesFollowTheDebugState)
{
    // Rows that need a project stand last: Apply opens one but does not close it, so a row without
    // J placed after them would run with a project open. Performable and Enabled can differ: with
    // "PC" Continue is performable yet hidden, and being hidden it is reported as disabled too.
    const STATE_ROW rows[] = {
        {"", "actionDebugConnect", 0, 0, 1},
        {"", "actionDebugHalt", 0, 0, 1},
        {"", "actionDebugStepOver", 0, 0, 1},
        {"", "actionSetDevice", 1, 1, 1},
        {"", "actionFileOpenRecentProgram", 1, 0, 0}, // Qt reports a hidden action as disabled
        {"", "actionBreakClearAll", 0, 0, 1},
        {"", "actionBreakClearAllOnData", 0, 0, 1},
        {"", "actionTraceClearAllPoints", 0, 0, 1},
        {"", "actionWindowShowOS", 1, 0, 0},
        {"", "actionShowCallGraph", 1, 0, 0},
        {"P", "actionDebugConnect", 1, 1, 1},
        {"P", "actionDebugStop", 1, 0, 0},
        {"P", "actionDebugStart", -1, 1, 1},
        {"P", "actionShowPC", 0, 0, 0},
        {"PC", "actionDebugStart", -1, 0, 0},
        {"PC", "actionDebugStop", 1, 1, 1},
        {"PC", "actionDebugHalt", 1, 1, 1},
        {"PC", "actionDebugContinue", 1, 0, 0},
        {"PC", "actionDebugStepInto", 1, 0, 1},
        {"PC", "actionDebugReset", -1, 1, 1},
        {"PC", "actionSetDevice", 0, 0, 1},
        {"PC", "actionProjSetCorePlugin", 0, 0, 1},
        {"PC", "actionSetTIFSpeed", 1, 1, 1},
        {"PCH", "actionDebugContinue", 1, 1, 1},
        {"PCH", "actionDebugHalt", 1, 0, 0},
        {"PCH", "actionDebugStepOut", 1, 1, 1},
        {"PCH", "actionDebugRunTo", 1, 0, 1},
        {"PCH", "actionShowPC", 1, 1, 1},
        {"J", "actionFileSaveProjAs", 1, 1, 1},
        {"J", "actionFileSaveAll", 0, 0, 1},
        {"JM", "actionFileSaveAll", 1, 1, 1},
    };
    for (const STATE_ROW& row : rows) {
        Apply(QString::fromLatin1(row.sInputs));
        // Commands that open a menu may exist only as the action of that menu, so a name not found
        // among the form's actions is looked for among the menus before the test gives up on it.
        QAction* a = Main->Form.A(QString::fromLatin1(row.sAction));
        if (!a)
            for (QMenu* m : Main->Form.Menus)
                if (m->menuAction()->objectName() == QLatin1String(row.sAction))
                    a = m->menuAction();
        ASSERT_NE(a, nullptr) << row.sAction;
        const std::string what = std::string(row.sAction) + " with " + row.sInputs;
        if (row.Performable >= 0) {
            EXPECT_EQ(ACTION_IsPerformable(a), row.Performable == 1) << what;
        }
        EXPECT_EQ(a->isEnabled(), row.Enabled == 1) << what;
        EXPECT_EQ(a->isVisible(), row.Visible == 1) << what;
    }
    // The panel's buttons follow the connection.
    Apply(QStringLiteral("PC"));
    // isHidden tells whether the button itself was hidden. isVisible would also be false when a
    // parent is not on the screen and so could not tell the two cases apart.
    EXPECT_TRUE(Main->ConnectPanel.MainButton->isHidden());
    EXPECT_TRUE(Main->ResetPanel.MainButton->isEnabled());
    Apply(QStringLiteral("P"));
    EXPECT_FALSE(Main->ConnectPanel.MainButton->isHidden());
    EXPECT_FALSE(Main->ResetPanel.MainButton->isEnabled());
}

TEST_F(MainWindowTest, CommandStatesWithArgumentsAndRecentLists)
{
    // The states are worked out here from a plain set of inputs, without plugin, target or
    // project. That allows combinations that are laborious to bring about in the window, such as
    // an argument already given to a command.
    ACTION_STATE_INPUTS in;
    in.P = in.C = in.H = true;
    // Commands listed here count as having their argument. Run To is disabled in the table of the
    // test above with the same plugin, connection and halt, and is enabled here for that reason
    // alone; Set Next PC is not listed and stays disabled.
    in.WithArgument << QStringLiteral("actionDebugRunTo") << QStringLiteral("actionShowCallGraph");
    in.RecentProjects = true;
    const QList<ACTION_STATE> states = MAINWIN_GetActionStates(in);
    // The list may hold more than one entry for a command, and later ones override earlier ones,
    // so the last match is the state that counts. A name without an entry gives a default state,
    // so a misspelt name shows up only through its values.
    auto find = [&states](const char* name) {
        ACTION_STATE last;
        for (const ACTION_STATE& s : states)
            if (s.Name == QLatin1String(name))
                last = s;
        return last;
    };
    EXPECT_EQ(find("actionDebugRunTo").Enabled, 1);
    EXPECT_EQ(find("actionDebugSetNextPC").Enabled, 0);
    EXPECT_EQ(find("actionShowCallGraph").Visible, 1);
    EXPECT_EQ(find("menuFileRecentProjects").Enabled, 1);
    EXPECT_EQ(find("menuFileRecentPrograms").Enabled, 0);
    EXPECT_EQ(find("actionShowPCLine").Visible, 0);
    in.PCLineKnown = true;
    // With the line known, the entry for Exec ends the list. Only its place is checked here, not
    // its states.
    EXPECT_EQ(MAINWIN_GetActionStates(in).last().Name, QStringLiteral("actionDebugExec"));
}

TEST_F(MainWindowTest, TitleCases)
{
    const QString t = QStringLiteral("Tavrin - The Vantle Debugger V1.00");
    // Without a project the title stays bare, even if a path is given. Disconnected, the project's
    // full path is shown and the program ignored. Connected, the program's path wins, and without
    // one the project's file name less its last suffix: "/p/my.board.vdebug" gives "my.board". An
    // asterisk before the project marks changes, but a program's path gets none, as the last row
    // shows. An open project without a path is called "New Project".
    const struct
    {
        bool Open;
        const char* sPath;
        bool Connected;
        const char* sProgram;
        bool Modified;
        const char* sTitle;
    } cases[] = {
        {false, "/p/board.vdebug", false, "", false, ""},
        {true, "", false, "", false, " - New Project"},
        {true, "", false, "", true, " - *New Project"},
        {true, "/p/board.vdebug", false, "/p/demo.elf", false, " - /p/board.vdebug"},
        {true, "/p/board.vdebug", false, "", true, " - */p/board.vdebug"},
        {true, "/p/board.vdebug", true, "", false, " - board"},
        {true, "/p/my.board.vdebug", true, "", true, " - *my.board"},
        {true, "/p/board.vdebug", true, "/p/demo.elf", true, " - /p/demo.elf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainWindow::ComposeTitle(t, c.Open, QString::fromLatin1(c.sPath), c.Connected,
                                            QString::fromLatin1(c.sProgram), c.Modified),
                  t + QString::fromLatin1(c.sTitle))
            << c.sTitle;
    // Without recent projects the opening step started an empty project.
    EXPECT_EQ(Main->windowTitle(), APP_GetTitle(true, true) + QStringLiteral(" - New Project"));
}

TEST_F(MainWindowTest, ViewMenuGroupsAndSubMenus)
{
    QStringList titles;
    int plain = 0;
    // Titled separators are widget actions, plain ones ordinary separator actions, so the widget
    // case is asked first. The static_cast relies on every widget action in this menu carrying a
    // CMenuSeparator; another kind of widget put into it would need a check here.
    for (QAction* a : Main->Form.M(QStringLiteral("menuView"))->actions()) {
        if (auto* w = qobject_cast<QWidgetAction*>(a))
            titles << static_cast<CMenuSeparator*>(w->defaultWidget())->GetTitle();
        else if (a->isSeparator())
            ++plain;
    }
    EXPECT_EQ(titles, QStringList({QStringLiteral("General"), QStringLiteral("Advanced"), QStringLiteral("Static"),
                                   QStringLiteral("Information")}));
    EXPECT_EQ(plain, 1);
    QMenu* memory = Main->Form.A(QStringLiteral("actionWindowShowMemory"))->menu();
    ASSERT_NE(memory, nullptr);
    // The sub menu is filled when it is about to show, so sending the signal brings it up to date
    // without opening a popup that would wait for the user.
    emit memory->aboutToShow();
    // "New Memory Window" always, then the open memory windows (the first one is open after start-up).
    ASSERT_EQ(memory->actions().size(), 3);
    EXPECT_EQ(memory->actions()[0], Main->Form.A(QStringLiteral("actionWindowNewMemoryWindow")));
    // The memory window's display name carries its address.
    EXPECT_TRUE(memory->actions()[2]->text().startsWith(QStringLiteral("Memory 1 @ ")));
    // Closing the only memory window and sending the signal again must bring the menu from three
    // entries down to two. If the handler added to the old entries without clearing them first,
    // the number would grow instead.
    Main->CloseWindow(Main->GetMemoryWindows().first(), false);
    emit memory->aboutToShow();
    EXPECT_EQ(memory->actions().size(), 2);
    Main->ShowWindow(Main->GetMemoryWindows().first(), false);
    // An action does not own its menu: without the main window as owner each main window left both behind.
    for (const char* name : {"actionWindowShowMemory", "actionWindowShowRegisters"})
        EXPECT_EQ(Main->Form.A(QString::fromLatin1(name))->menu()->parent(), Main) << name;
}

TEST_F(MainWindowTest, WindowMenuListsOpenWindows)
{
    QMenu* menu = Main->Form.M(QStringLiteral("menuWindow"));
    // The menu lists open windows, so this one is opened before the menu is filled; the last part
    // of the test closes it and brings it back through its entry.
    Main->ShowWindow(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS), false);
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts.mid(0, 4), QStringList({QStringLiteral("Close &Window"), QStringLiteral("Close &All Windows"),
                                            QStringLiteral("&Undock"), QStringLiteral("-")}));
    // In a menu text a single "&" marks the letter to press and "&&" shows one "&". The window
    // name "Break & Tracepoints" therefore has its own character doubled and gets a mark in front.
    EXPECT_TRUE(texts.contains(QStringLiteral("&Break && Tracepoints")));
    EXPECT_TRUE(texts.contains(QStringLiteral("&Console")));
    EXPECT_TRUE(texts.contains(QStringLiteral("&Functions")));
    // Matched by its beginning because the address behind the "@" depends on the window's state.
    // The entry carries no "&" mark, unlike the fixed windows above.
    EXPECT_FALSE(texts.filter(QRegularExpression(QStringLiteral("^Memory 1 @ "))).isEmpty());
    EXPECT_FALSE(texts.contains(QStringLiteral("Source")));
    // No documents: the menu ends with the document layout group and a separator.
    EXPECT_EQ(texts.last(), QStringLiteral("-"));
    EXPECT_EQ(texts[texts.size() - 2], QStringLiteral("Close &All Unedited Documents"));
    // Choosing an entry shows that window.
    Main->CloseWindow(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS), false);
    // The menu is not filled again after the window was closed, so the entry from before is still
    // there. The slot is called with it directly, which shows the window without opening the menu.
    for (QAction* a : menu->actions())
        if (a->text() == QLatin1String("&Break && Tracepoints"))
            Main->OnWindowMenuActionTriggered(a);
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS)->IsOpen());
    Main->CloseWindow(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS), false);
}

TEST_F(MainWindowTest, NumberedWindowsRenumberAndTheLastStays)
{
    Main->AddRegisterWindow();
    Main->AddRegisterWindow();
    // A copy, not a reference: the window list shrinks and is renumbered below, while this one
    // keeps the three windows as they were added. Its second element must not be used once that
    // window has been removed.
    const QList<CWindow*> regs = Main->GetRegisterWindows();
    ASSERT_EQ(regs.size(), 3);
    EXPECT_EQ(regs[1]->GetName(), QStringLiteral("Registers 2"));
    EXPECT_EQ(regs[2]->GetName(), QStringLiteral("Registers 3"));
    // New numbered windows go in before the main window, which stays at the end of the list.
    EXPECT_EQ(Main->GetWindows().last(), Main);
    Main->RemoveRegisterWindow(regs[1]);
    ASSERT_EQ(Main->GetRegisterWindows().size(), 2);
    // The window that was "Registers 3" moves up to fill the gap. Its dock's object name has to
    // follow, because Qt recognises docks by that name when it saves and restores a layout.
    EXPECT_EQ(Main->GetRegisterWindows()[1]->GetName(), QStringLiteral("Registers 2"));
    EXPECT_EQ(Main->GetRegisterWindows()[1]->GetDock()->objectName(), QStringLiteral("Registers 2"));
    // Takes the second window away and then tries the same with the remaining one. That last call
    // is refused, so one register window is left; the memory window in the next step is kept in
    // the same way.
    Main->RemoveRegisterWindow(Main->GetRegisterWindows()[1]);
    Main->RemoveRegisterWindow(Main->GetRegisterWindows()[0]);
    EXPECT_EQ(Main->GetRegisterWindows().size(), 1);
    Main->RemoveMemoryWindow(Main->GetMemoryWindows()[0]);
    EXPECT_EQ(Main->GetMemoryWindows().size(), 1);
    EXPECT_EQ(Main->GetConsoleMemoryWindowIndex(), 0);
    EXPECT_EQ(Main->GetWindows().size(), 24);
    // An index outside the list gives null, below it as well as just past its end: with a single
    // memory window only index 0 is valid.
    EXPECT_EQ(Main->RegisterWindowAt(-1), nullptr);
    EXPECT_EQ(Main->MemoryWindowAt(1), nullptr);
}

// Ids of the commands used below. They have to agree with the command table; since _Perform takes
// any number, a wrong one would run a different command, which the failure message of
// WindowCommandResults shows by printing the command's name.
constexpr int ID_WINDOW_SHOW = 87, ID_WINDOW_CLOSE = 88, ID_WINDOW_CLOSE_ALL = 89, ID_WINDOW_SET_FORMAT = 92,
              ID_WINDOW_ADD = 93, ID_WINDOW_CLEAR = 96, ID_WINDOW_EXPAND = 97, ID_WINDOW_FULL_SCREEN = 99,
              ID_WATCH_ADD = 225;

TEST_F(MainWindowTest, WindowCommandResults)
{
    // Errors of commands given a single argument come without the offending text, those of
    // commands given two quote it: "unknown window" against "unknown window: \"Nothing\"". Names
    // are compared by case, so "registers 1" is not found, while "Memory1" without the blank is. A
    // number format must be one the command knows: 3 is refused and the constant's name is
    // accepted.
    const struct
    {
        int Id;
        QStringList Args;
        const char* sResult;
    } cases[] = {
        {ID_WINDOW_SHOW, {}, "wrong parameter count"},
        {ID_WINDOW_SHOW, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, "wrong parameter count"},
        {ID_WINDOW_SHOW, {QStringLiteral("Nothing")}, "unknown window"},
        {ID_WINDOW_SHOW, {QStringLiteral("Nothing"), QStringLiteral("0")}, "unknown window: \"Nothing\""},
        {ID_WINDOW_SHOW, {QStringLiteral("registers 1")}, "unknown window"},
        {ID_WINDOW_SHOW, {QStringLiteral("Memory1")}, ""},
        {ID_WINDOW_CLOSE, {QStringLiteral("Nothing")}, "unknown window"},
        {ID_WINDOW_CLOSE_ALL, {QStringLiteral("x")}, "wrong parameter count"},
        {ID_WINDOW_SET_FORMAT, {QStringLiteral("Console"), QStringLiteral("3")}, "invalid parameter: \"3\""},
        {ID_WINDOW_SET_FORMAT, {QStringLiteral("Nowhere"), QStringLiteral("16")}, "unknown window: \"Nowhere\""},
        {ID_WINDOW_SET_FORMAT, {QStringLiteral("Console"), QStringLiteral("DISPLAY_FORMAT_HEX")}, ""},
        {ID_WINDOW_ADD, {QStringLiteral("Nowhere"), QStringLiteral("x")}, "unknown window: \"Nowhere\""},
        {ID_WINDOW_ADD, {QStringLiteral("Console"), QStringLiteral("x")}, "invalid parameter: \"Console\""},
        // A table whose rows the user changes, but of another kind than named items.
        {ID_WINDOW_ADD,
         {QStringLiteral("Break & Tracepoints"), QStringLiteral("x")},
         "invalid parameter: \"Break & Tracepoints\""},
        {ID_WINDOW_CLEAR, {QStringLiteral("Nowhere")}, "unknown window"},
        {ID_WINDOW_CLEAR, {QStringLiteral("Call Stack")}, "invalid parameter"},
        {ID_WINDOW_EXPAND, {QStringLiteral("Nowhere")}, "unknown window"},
        {ID_WINDOW_FULL_SCREEN, {QStringLiteral("maybe")}, "invalid parameter"},
        // The watched data window takes expressions.
        {ID_WATCH_ADD, {QStringLiteral("g_counter")}, ""},
    };
    for (const auto& c : cases) {
        _Perform(c.Id, c.Args);
        EXPECT_EQ(ACTION_GetResult(c.Id), QString::fromLatin1(c.sResult))
            << ACTION_GetCommandName(c.Id).toStdString() << " " << c.Args.join(QLatin1Char(',')).toStdString();
    }
    // Of the format commands above only one succeeded, and it named the console. The memory
    // window's format must still be 0, and the console's is 16, the value behind
    // DISPLAY_FORMAT_HEX.
    EXPECT_EQ(Main->GetMemoryWindows().first()->GetDisplayFormat(), 0);
    EXPECT_EQ(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->GetDisplayFormat(), 16);
    // The refused "maybe" must not have switched the mode as a call without an argument would.
    EXPECT_FALSE(Main->isFullScreen());
}

TEST_F(MainWindowTest, WindowShowAndClose)
{
    CWindow* memory1 = Main->GetMemoryWindows().first();
    Main->ShowWindow(memory1, false);
    // Every memory window is open: "Memory" makes a new one and shows it.
    _Perform(ID_WINDOW_SHOW, {QStringLiteral("Memory")});
    ASSERT_EQ(Main->GetMemoryWindows().size(), 2);
    EXPECT_TRUE(Main->GetMemoryWindows()[1]->IsOpen());
    // The command replaces the name it was given by that of the window it actually showed:
    // "Memory" went in and "Memory 2" is left in the arguments.
    EXPECT_EQ(ACTION_GetArgs(ID_WINDOW_SHOW), QStringList({QStringLiteral("Memory 2")}));
    // Closing a numbered window that is not the last of its kind removes it.
    apptest::WaitFor([this] { return Main->GetMemoryWindows()[1]->IsVisible(); });
    _Perform(ID_WINDOW_CLOSE, {QStringLiteral("Memory 2")});
    EXPECT_EQ(ACTION_GetResult(ID_WINDOW_CLOSE), QString());
    EXPECT_EQ(Main->GetMemoryWindows().size(), 1);
    // "Memory" while the only memory window is closed shows that one.
    Main->CloseWindow(memory1, false);
    EXPECT_EQ(Main->GetMemoryWindows().size(), 1);
    _Perform(ID_WINDOW_SHOW, {QStringLiteral("Memory")});
    EXPECT_EQ(Main->GetMemoryWindows().size(), 1);
    EXPECT_TRUE(memory1->IsOpen());
    // The source window and the main window are refused silently.
    _Perform(ID_WINDOW_CLOSE, {QStringLiteral("Source")});
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_SOURCE)->isVisible());
    // The refusal leaves no error text behind to check. That the command had no effect can be told
    // from its cleared arguments.
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_WINDOW_CLOSE));
    // The View entries show their windows through Window.Show.
    CWindow* stack = Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK);
    Main->Form.A(QStringLiteral("actionWindowShowCallStack"))->trigger();
    EXPECT_TRUE(stack->IsOpen());
    EXPECT_EQ(ACTION_GetArgs(ID_WINDOW_SHOW), QStringList({QStringLiteral("Call Stack")}));
    // Closes the docked windows of every kind but, like the single close command, leaves the
    // source window alone. The default layout is then brought back because the main window is used
    // by other tests as well.
    _Perform(ID_WINDOW_CLOSE_ALL, {});
    EXPECT_FALSE(stack->IsOpen());
    EXPECT_FALSE(memory1->IsOpen());
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_SOURCE)->isVisible());
    Main->ShowDefaultLayout();
}

TEST_F(MainWindowTest, FindWindowPrefersVisibleOrHiddenMatches)
{
    // Two windows answering to one name (the timeline by its own, the code profile given it): the later one in
    // the window list wins among equals.
    CWindow* a = Main->GetFixedWindow(CMainWindow::WIN_TIMELINE);
    CWindow* b = Main->GetFixedWindow(CMainWindow::WIN_CODE_PROFILE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The expectations below depend on which of the two windows comes later in the list, so a
    // changed window order is reported here and not as a puzzling result further down.
    ASSERT_LT(Main->GetWindows().indexOf(a), Main->GetWindows().indexOf(b));
    const QString nameB = b->GetName();
    // Gives both windows the same name for a while. The old name has to be put back at the end, or
    // later lookups by name would find the wrong window.
    b->SetName(a->GetName());
    Main->CloseWindow(a, false);
    Main->CloseWindow(b, false);
    // Quotation marks around the name are accepted and dropped.
    EXPECT_EQ(Main->FindWindow(QStringLiteral("\"Timeline\""), false), b);
    // With true only a visible window is returned, and both are closed, so there is no match
    // although the name fits.
    EXPECT_EQ(Main->FindWindow(QStringLiteral("Timeline"), true), nullptr);
    Main->ShowWindow(a, false);
    // Now that the timeline is open, the two forms differ: false prefers the one that is not
    // visible, the code profile, and true returns the visible timeline.
    EXPECT_EQ(Main->FindWindow(QStringLiteral("Timeline"), false), b);
    EXPECT_EQ(Main->FindWindow(QStringLiteral("Timeline"), true), a);
    Main->ShowWindow(b, false);
    EXPECT_EQ(Main->FindWindow(QStringLiteral("Timeline"), false), a);
    // A second way to refer to a window whose shown name is "Break & Tracepoints". It is found
    // although it is not asked whether the window is visible.
    EXPECT_EQ(Main->FindWindow(QStringLiteral("Breakpoints"), false),
              Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS));
    b->SetName(nameB);
    Main->ShowDefaultLayout();
}

TEST_F(MainWindowTest, FullScreenToggles)
{
    _Perform(ID_WINDOW_FULL_SCREEN, {QStringLiteral("1")});
    EXPECT_TRUE(Main->isFullScreen());
    EXPECT_EQ(Main->Form.A(QStringLiteral("actionWindowShowFullScreen"))->text(), QStringLiteral("Exit Full Screen"));
    // Without an argument the command switches to the opposite mode and writes the mode it chose,
    // "0", back into its arguments. Words such as "off" work as well, and asking for the mode
    // already in force changes nothing.
    _Perform(ID_WINDOW_FULL_SCREEN, {});
    EXPECT_FALSE(Main->isFullScreen());
    EXPECT_EQ(ACTION_GetArgs(ID_WINDOW_FULL_SCREEN), QStringList({QStringLiteral("0")}));
    _Perform(ID_WINDOW_FULL_SCREEN, {QStringLiteral("off")});
    EXPECT_FALSE(Main->isFullScreen());
    // The entry's text names what choosing it would do next, so it reads "Enter" while the window
    // is in its normal mode.
    EXPECT_EQ(Main->Form.A(QStringLiteral("actionWindowShowFullScreen"))->text(), QStringLiteral("Enter Full Screen"));
    // Gives the window a definite size again, whatever the changes of mode have left, since the
    // layout of the docks depends on it.
    Main->resize(1600, 1000);
}

TEST_F(MainWindowTest, CtrlTabCyclesLeftBottomRight)
{
    // Leaves exactly one window in each dock area, functions on the left, console at the bottom
    // and registers on the right, so the order of visits follows from the areas alone.
    Main->CloseAllWindows();
    CWindow* functions = Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS);
    CWindow* console = Main->GetFixedWindow(CMainWindow::WIN_CONSOLE);
    CWindow* registers = Main->GetRegisterWindows().first();
    for (CWindow* w : {functions, console, registers})
        Main->ShowWindow(w, false);
    Wait(20);
    QList<CWindow*> visited;
    // Three windows but four steps: the last one has to wrap around to the left area again.
    for (int i = 0; i < 4; ++i) {
        CWindow* before = Main->GetFocusWindow();
        Main->FocusNextWindow();
        // The wait may run out without failing the test by itself. A focus that did not move then
        // appears as a repeated window in the list of visits.
        apptest::WaitFor([before] { return CMainWindow::Instance()->GetFocusWindow() != before; }, 1000);
        visited << Main->GetFocusWindow();
    }
    EXPECT_EQ(visited, QList<CWindow*>({functions, console, registers, functions}));
    Main->ShowDefaultLayout();
}

TEST_F(MainWindowTest, EscapeAndCtrlTabKeys)
{
    Main->activateWindow();
    // Escape in a text field is left to the field.
    auto* edit = new QLineEdit(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    edit->show();
    edit->setFocus();
    apptest::WaitFor([edit] { return edit->hasFocus(); }, 1000);
    // False means the key was not used, so the text field still receives it.
    EXPECT_FALSE(Main->OnEscapeKeyPressed());
    delete edit;
    // Elsewhere Escape is taken and the focus goes to the source window.
    Main->GetMemoryWindows().first()->setFocus();
    // The events are handed straight to the handler, without passing through Qt's delivery. Its
    // return value tells whether the key was used up.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &escape));
    QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &ctrlTab));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(Main->OnKeyPressed(Main, &plain));
    // A command's hotkey triggers the command of the main window's action.
    QSignalSpy closeAll(Main->Form.A(QStringLiteral("actionWindowCloseAll")), SIGNAL(triggered(bool)));
    QKeyEvent altShiftX(QEvent::KeyPress, Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &altShiftX));
    // The command really runs and closes the windows, which is why the default layout is brought
    // back afterwards.
    EXPECT_EQ(closeAll.count(), 1);
    Main->ShowDefaultLayout();
    // A null event is answered with false and not looked into.
    EXPECT_FALSE(Main->OnKeyPressed(Main, nullptr));
}

// Keys go to the focused widget first: Ctrl+C in a line edit copies the line edit's text, a hot key in a modal
// dialog stays there, the same hot key in a docked window acts. The Escape that closed a combo box's list is
// used up; the next one gives the focus to the source window.
TEST_F(MainWindowTest, KeysGoToTheFocusedWidgetFirst)
{
    // Qt gives the keyboard focus to a widget only within the active window, so each part of this
    // test first waits until the window it sends keys to is active.
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    QSignalSpy closeAll(Main->Form.A(QStringLiteral("actionWindowCloseAll")), SIGNAL(triggered(bool)));
    // Unlike the direct calls in the test above, the key passes through Qt's delivery to the
    // widget, so the widget, the shortcuts and the main window's handling all get their turn in
    // the real order.
    auto press = [](QWidget* w, int key, Qt::KeyboardModifiers mods) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key(key), mods);
    };

    CWindow* console = Main->GetFixedWindow(CMainWindow::WIN_CONSOLE);
    Main->ShowWindow(console, true);
    auto* docked = new QLineEdit(QStringLiteral("docked text"), console);
    docked->show();
    docked->selectAll();
    // A known text beforehand makes a missing copy visible: the check below would then find
    // "before" and not what an earlier step had left on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    press(docked, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("docked text"));

    QDialog dialog(Main);
    auto* field = new QLineEdit(QStringLiteral("dialog text"), &dialog);
    // Modality has to be set before the dialog is shown; Qt ignores a change while it is visible.
    // The dialog is shown and not executed, so the test can go on sending keys.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    field->selectAll();
    press(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("dialog text"));
    // Tried once from a field inside the dialog and once from the dialog itself, as the key may
    // reach the main window's handling by either route.
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(&dialog)})
        press(w, Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(closeAll.count(), 0) << "behind a modal dialog";
    dialog.close();

    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    press(docked, Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(closeAll.count(), 1) << "in a docked window";
    // The line edit belongs to the console and would stay in it for the following tests if it were
    // not deleted here.
    delete docked;
    Main->ShowDefaultLayout();

    // Escape after a combo box closed its list.
    CWindow* functions = Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS);
    Main->ShowWindow(functions, true);
    auto* combo = new CComboBox(functions);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    combo->show();
    combo->showPopup();
    // Opening and closing the list by hand leaves the combo box in the state it has after a user
    // closed it with Escape, so the next Escape handed to the handler stands for that same key
    // press.
    combo->hidePopup();
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    ASSERT_TRUE(apptest::WaitFor([combo] { return combo->hasFocus(); }, 3000));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(Main->OnKeyPressed(Main, &escape));
    // A change of focus could still be waiting in the event loop. Without this pause the check
    // below could pass simply because the change had not happened yet.
    apptest::Wait(20);
    EXPECT_TRUE(combo->hasFocus()) << "the closed list used it up";
    // The same event a second time. It is used up again, but now the closed list is no longer
    // remembered and the focus moves on into the source window.
    EXPECT_TRUE(Main->OnKeyPressed(Main, &escape));
    CSourceWindow* source = Main->GetSourceWindow();
    EXPECT_TRUE(apptest::WaitFor([source] { return source->isAncestorOf(QApplication::focusWidget()); }, 3000));
    delete combo;
}

TEST_F(MainWindowTest, FirstShowPostsTheProbeLibraryPath)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    // Other lines may come before it: reports that a project of an earlier suite left on their timers.
    auto probeLines = [console] {
        return console->GetLines().filter(QRegularExpression(QStringLiteral("^Vantle software")));
    };
    // Waits only for the first matching line. The list is then read once more, and finding exactly
    // one line in it shows that the message was not posted twice by then.
    EXPECT_TRUE(apptest::WaitFor([&] { return !probeLines().isEmpty(); }));
    const QStringList lines = probeLines();
    ASSERT_EQ(lines.size(), 1) << console->GetLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Vantle software found at: "))) << lines.first().toStdString();
    // Only the file name is compared, since the folder may be written differently in the message
    // than in the path the build passes in.
    EXPECT_TRUE(lines.first().endsWith(QFileInfo(QStringLiteral(FAKE_VANTLE_PATH)).fileName()))
        << lines.first().toStdString();
}

TEST_F(MainWindowTest, AboutBoxRunsModallyAndCloses)
{
    int seen = 0;
    QString title;
    // The hook is called with the dialog, and its return value takes the place of the user's
    // answer, so the dialog can be examined without anyone having to close it.
    GUI_SetDialogHook([&](QDialog* d) {
        ++seen;
        title = d->windowTitle();
        auto* about = qobject_cast<CAboutDialog*>(d);
        EXPECT_NE(about, nullptr);
        if (about) {
            EXPECT_EQ(about->textBrowserInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            // The logo has to be twice as wide as it is high, with one pixel to spare for an odd
            // width: at a height of 20 both 40 and 41 pass, while 42 does not.
            EXPECT_EQ(about->labelCORVANE->width(),
                      2 * about->labelCORVANE->height() + about->labelCORVANE->width() % 2);
            // The form holds a version number as a filler, which must have been replaced by the
            // real one before the dialog appears.
            EXPECT_FALSE(about->textBrowserInfo->toPlainText().contains(QStringLiteral("V0.00")));
        }
        return 1;
    });
    Main->Form.A(QStringLiteral("actionHelpAbout"))->trigger();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(title, QStringLiteral("About Tavrin"));
}

// Help > User Guide without a manual installed, from the Help menu and by its key: a notice says so and names where
// the manual is looked for, the path the command's result names too.
TEST_F(MainWindowTest, UserGuideWithoutAManualSaysWhereItIsLookedFor)
{
    const int id = ACTION_FindIdByObjectName(QStringLiteral("actionHelpManual"));
    ASSERT_GE(id, 0);
    QAction* entry = nullptr;
    // Finds the entry through the menu bar, as a user would, and not through the form. The "&"
    // marks are taken out of a copy of the title before it is compared.
    for (QAction* menu : Main->menuBar()->actions())
        if (menu->menu() && menu->text().remove(QLatin1Char('&')) == QLatin1String("Help"))
            for (QAction* a : menu->menu()->actions())
                if (a->objectName() == QLatin1String("actionHelpManual"))
                    entry = a;
    ASSERT_NE(entry, nullptr);
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"menu", [entry] { entry->trigger(); }},
        {"F1",
         [] {
             // Fed in where the platform reports its key events, so that Qt finds the shortcut
             // itself. The release follows the press so that the key does not count as held down
             // in later tests.
             for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                 QWindowSystemInterface::handleKeyEvent(Main->windowHandle(), type, Qt::Key_F1, Qt::NoModifier);
         }},
    };
    for (const auto& [how, give] : ways) {
        QStringList notices;
        GUI_SetDialogHook([&notices](QDialog* d) {
            auto* box = qobject_cast<CMessageBox*>(d);
            // Title and message are joined by "|" to compare both at once. If something other than
            // a message box opens, the message part stays empty and the checks below fail with the
            // title in view.
            notices << d->windowTitle().trimmed() + QLatin1Char('|') +
                           (box ? box->GetMessageLabel()->text() : QString());
            return 1;
        });
        ACTION_SetResult(id, QString());
        give();
        EXPECT_TRUE(apptest::WaitFor([&notices] { return !notices.isEmpty(); }, 10000)) << how;
        // The hook refers to this round's list of notices, so it is taken out before an ASSERT or
        // the end of the round can do away with that list.
        GUI_SetDialogHook(nullptr);
        const QString result = ACTION_GetResult(id);
        ASSERT_TRUE(result.startsWith(QStringLiteral("file not found: "))) << how << ": " << result.toStdString();
        // "file not found: " is 16 characters long, counting the blank at its end; what follows is
        // the path.
        const QString path = result.mid(16);
        EXPECT_TRUE(path.endsWith(QStringLiteral("/KX4410_Tavrin.pdf"))) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        ASSERT_EQ(notices.size(), 1) << how << ": " << notices.join(QLatin1String(" / ")).toStdString();
        EXPECT_TRUE(notices.first().startsWith(QStringLiteral("User Guide|No user guide is installed.")))
            << notices.first().toStdString();
        // The notice writes the path with the platform's own separators, the command's result with
        // forward slashes, so the path is converted before the comparison.
        EXPECT_TRUE(notices.first().endsWith(QDir::toNativeSeparators(path))) << notices.first().toStdString();
    }
}

TEST_F(MainWindowTest, BackgroundAccessQuestionOneAtATime)
{
    // Takes away values and change marks from earlier tests. A variable already marked as changed
    // would keep the question from being asked at all.
    SysVars::ResetAll();
    int boxes = 0;
    QString title;
    GUI_SetDialogHook([&](QDialog* d) {
        ++boxes;
        title = d->windowTitle();
        // The periodic timer asks again while the box is open.
        Main->AskForBMAEmulation(2);
        Main->AskForBMAEmulation(2);
        return 0;
    });
    // With 0 and 1 no box opens; the value 2 is what leads to the question.
    Main->AskForBMAEmulation(0);
    Main->AskForBMAEmulation(1);
    EXPECT_EQ(boxes, 0);
    Main->AskForBMAEmulation(2);
    // Three calls with 2 have been made by now, two of them from inside the open box, and they
    // must have led to a single box.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title.trimmed(), QStringLiteral("Background Memory Access Emulation"));
    // Answered No: the variable is set and marked changed, so the question is not asked again.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_ALLOW_BMA_EMULATION), 0u);
    EXPECT_TRUE(SysVars::IsChanged(SysVars::GetRow(VAR_ALLOW_BMA_EMULATION)));
    Main->AskForBMAEmulation(2);
    EXPECT_EQ(boxes, 1);
    SysVars::ResetAll();
}

TEST_F(MainWindowTest, EditSysVarAndPreferenceThroughTheCommandTable)
{
    QSignalSpy sysvar(Main, SIGNAL(SysVarEdited(int, I64)));
    QSignalSpy pref(Main, SIGNAL(UserPreferenceEdited(int, I64)));
    EXPECT_TRUE(APP_EditSysVar(VAR_ALLOW_BMA_EMULATION, 1, true));
    ASSERT_EQ(sysvar.count(), 1);
    EXPECT_EQ(sysvar.first().at(0).toInt(), int(VAR_ALLOW_BMA_EMULATION));
    // The edit went through command 17, whose first argument is the variable's name and not its
    // index.
    EXPECT_EQ(ACTION_GetArgs(17).value(0), QStringLiteral("VAR_ALLOW_BMA_EMULATION"));
    EXPECT_TRUE(APP_EditPreference(PREF_SESSION_SAVE_FLAGS, 2, false, false));
    EXPECT_EQ(pref.count(), 1);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_SESSION_SAVE_FLAGS), 2u);
    EXPECT_TRUE(ACTION_AreArgsCleared(16));
    // Every window gets the edited preference: the power graph's sample limit caps its store.
    EXPECT_TRUE(APP_EditPreference(PREF_MAX_POWER_SAMPLES, 1234, false, false));
    EXPECT_EQ(POWER_State().MaxSamples, 1234u);
    // ... and the data graph's data limit (KB) the records it keeps (4-byte stamps alone without expressions).
    auto* graph = qobject_cast<CDataGraphWindow*>(Main->GetFixedWindow(CMainWindow::WIN_DATA_GRAPH));
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(APP_EditPreference(PREF_DATA_GRAPH_DATA_LIMIT, 2, false, false));
    // The limit counts 1000 bytes to the KB: 2 KB are 2000 bytes, and at 4 bytes a record that
    // makes 500. With 1024 it would be 512.
    EXPECT_EQ(graph->GetSampleLimit(), 500u);
    _Perform(17, {QStringLiteral("NO_SUCH_VARIABLE"), QStringLiteral("1")});
    EXPECT_EQ(ACTION_GetResult(17), QStringLiteral("unknown system variable: NO_SUCH_VARIABLE"));
    SysVars::ResetAll();
}

// The program log colours errors as the colour table says, also after the user changed the colour.
TEST_F(MainWindowTest, LoggedErrorsTakeTheUsersErrorColour)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    // Kept so that the end of the test can set it again; the colour table is shared with the rest
    // of the application.
    const QColor original = GUI_GetColor(COLOR_LOGGING_ERROR);
    for (const char* name : {"#1F6F3A", "#A02080"}) {
        const QString colour = QString::fromLatin1(name);
        const int id = ACTION_FindIdByName(QStringLiteral("Edit.Color"));
        _Perform(id, {QStringLiteral("COLOR_LOGGING_ERROR"), colour});
        ASSERT_EQ(ACTION_GetResult(id), QString());
        // The colour is part of the text, so the search below finds the line of this round and not
        // the one logged with the previous colour.
        const QString text = QStringLiteral("An error logged in ") + colour;
        LOG_ErrorMsg(text);
        QColor shown;
        apptest::WaitFor([&] {
            // Goes through the whole output without stopping at the first match, so the last line
            // with the text decides. The colour is taken from the line's first fragment.
            for (QTextBlock b = console->GetOutputView()->document()->begin(); b.isValid(); b = b.next())
                if (b.text().contains(text))
                    shown = b.begin().fragment().charFormat().foreground().color();
            return shown.isValid();
        });
        // QColor gives its name in lower-case letters. If the line never appeared, the colour is
        // still invalid and its name matches neither of the two tried.
        EXPECT_EQ(shown.name(), colour.toLower());
    }
    GUI_SetColor(COLOR_LOGGING_ERROR, original, false);
}

// The breakpoints tool bar offers the breakpoint window's dialogs and clear commands.
TEST_F(MainWindowTest, BreakpointsToolBarHoldsTheBreakpointWindowsCommands)
{
    QToolBar* bar = Main->FindToolBar(QStringLiteral("Breakpoints"));
    ASSERT_NE(bar, nullptr);
    QStringList names;
    for (QAction* a : bar->actions())
        names << a->objectName();
    // The order counts as well: for each of the three kinds the dialog to set one comes directly
    // before the command that clears them all.
    EXPECT_EQ(names, QStringList({"actionBPSetDialog", "actionBPClearAllBP", "actionBPSetDialogWP",
                                  "actionBPClearAllWP", "actionBPSetDialogTP", "actionBPClearAllTP"}));
}

TEST(AboutDialog, HtmlFollowsTheApplicationFont)
{
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    const QString html = CAboutDialog::ComposeHtml(CAboutDialog::GetFormHtml(), font, QStringLiteral("V1.05c"),
                                                   QStringLiteral("2026-12-13"));
    // The application's name is set two points larger than the font, 12 for a font of 10, and the
    // remaining text in the font's own size.
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:12pt;\">Tavrin (x64) </span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:10pt;\">The Vantle Debugger</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight:600;\">V1.05c</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight:600;\">2026-12-13</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-family:'DejaVu Sans'")));
    // Neither size may be left over with a font of 10 points; a "9pt" or "11pt" still found here
    // would be a part of the form that does not follow the font.
    EXPECT_FALSE(html.contains(QStringLiteral("9pt")));
    EXPECT_FALSE(html.contains(QStringLiteral("11pt")));
    // An 11 pt font: the name at 13 pt, the rest at 11 pt (sizes are replaced in one pass).
    font.setPointSize(11);
    const QString big =
        CAboutDialog::ComposeHtml(CAboutDialog::GetFormHtml(), font, QStringLiteral("V1"), QStringLiteral("d"));
    EXPECT_TRUE(big.contains(QStringLiteral("font-size:13pt;\">Tavrin (x64) </span>")));
    EXPECT_TRUE(big.contains(QStringLiteral("font-size:11pt;\">The Vantle Debugger</span>")));
}

TEST(RecentLists, AddAndRename)
{
    const QStringList four{QStringLiteral("/a.vdebug"), QStringLiteral("/b.vdebug"), QStringLiteral("/c.vdebug"),
                           QStringLiteral("/d.vdebug")};
    // The new path goes to the front, the old one and any earlier copy of the new one are taken
    // out, and the limit of 4 applies afterwards. Adding "/e.vdebug" pushes out "/d.vdebug";
    // adding "/c.vdebug" only moves it, so nothing is lost. Paths are compared by case, and a
    // renamed entry moves to the front instead of keeping its place.
    const struct
    {
        QStringList List;
        const char* sOld;
        const char* sNew;
        QStringList Expected;
    } cases[] = {
        {four,
         "",
         "/e.vdebug",
         {QStringLiteral("/e.vdebug"), QStringLiteral("/a.vdebug"), QStringLiteral("/b.vdebug"),
          QStringLiteral("/c.vdebug")}},
        {four,
         "",
         "/c.vdebug",
         {QStringLiteral("/c.vdebug"), QStringLiteral("/a.vdebug"), QStringLiteral("/b.vdebug"),
          QStringLiteral("/d.vdebug")}},
        {four,
         "",
         "/A.vdebug",
         {QStringLiteral("/A.vdebug"), QStringLiteral("/a.vdebug"), QStringLiteral("/b.vdebug"),
          QStringLiteral("/c.vdebug")}},
        {four,
         "/b.vdebug",
         "/n.vdebug",
         {QStringLiteral("/n.vdebug"), QStringLiteral("/a.vdebug"), QStringLiteral("/c.vdebug"),
          QStringLiteral("/d.vdebug")}},
        // Renaming touches only the entry that is the old path, not entries that contain its text.
        {{QStringLiteral("/p/x.vdebug"), QStringLiteral("/p/x.vdebug.bak/x.vdebug")},
         "/p/x.vdebug",
         "/q/y.vdebug",
         {QStringLiteral("/q/y.vdebug"), QStringLiteral("/p/x.vdebug.bak/x.vdebug")}},
        // A list longer than the limit loses only its last entry.
        {four + QStringList{QStringLiteral("/e.vdebug"), QStringLiteral("/f.vdebug")},
         "",
         "/g.vdebug",
         {QStringLiteral("/g.vdebug"), QStringLiteral("/a.vdebug"), QStringLiteral("/b.vdebug"),
          QStringLiteral("/c.vdebug"), QStringLiteral("/d.vdebug"), QStringLiteral("/e.vdebug")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MAINWIN_AddRecent(c.List, QString::fromLatin1(c.sOld), QString::fromLatin1(c.sNew), 4), c.Expected)
            << c.sNew;
}

// A project or program opened by a path relative to the working folder is listed by its absolute path, which
// still opens it from any other folder.
TEST_F(MainWindowTest, RecentListsKeepAbsolutePaths)
{
    QTemporaryDir dir;
    for (const char* name : {"board.vdebug", "board.elf"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The working folder belongs to the whole process, so it is kept here and set back right after
    // the two calls, before any check is made.
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Main->AddRecentProject(QString(), QStringLiteral("board.vdebug"));
    Main->AddRecentProgram(QString(), QStringLiteral("./board.elf"));
    QDir::setCurrent(oldDir);
    // The expected path is absolute and has its "./" removed. value(0) reads the newest entry and
    // gives an empty string for an empty list, so a missing entry fails the comparison without
    // stopping the program.
    EXPECT_EQ(Main->GetRecentProjects().value(0), QDir::cleanPath(dir.filePath(QStringLiteral("board.vdebug"))));
    EXPECT_EQ(Main->GetRecentPrograms().value(0), QDir::cleanPath(dir.filePath(QStringLiteral("board.elf"))));
}

TEST(RecentLists, FilterKeepsExistingFilesOfTheKind)
{
    QTemporaryDir dir;
    // Creates an empty file and returns its full path. The file is closed when the helper returns;
    // only its existence and name matter to the filter.
    auto touch = [&dir](const char* name) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    const QString project = touch("board.vdebug");
    const QString upper = touch("OTHER.VDEBUG");
    const QString text = touch("notes.txt");
    const QString elf = touch("demo.elf");
    // Beside the files to keep the list has a missing file, one of another kind, an upper-case
    // suffix and a folder. The upper-case one is kept, and the order of the list is preserved.
    const QStringList list{project, dir.filePath(QStringLiteral("gone.vdebug")), text, upper, dir.path(), elf};
    EXPECT_EQ(MAINWIN_FilterRecent(list, QString::fromLatin1(RECENT_PROJECTS_FILTER)), QStringList({project, upper}));
    EXPECT_EQ(MAINWIN_FilterRecent(list, QString::fromLatin1(RECENT_PROGRAMS_FILTER)), QStringList({elf}));
}

TEST(OpeningStep, DecisionTable)
{
    // The rows show which condition wins. Something already opened comes before everything else,
    // then a project file among the arguments whatever the case of its suffix, then a device.
    // After those, having no recent projects leads to the wizard even with the most-recent option
    // set; a program file as argument does not change that. The welcome screen is what remains.
    const struct
    {
        QStringList Args;
        bool Device, NoRecent, MostRecent, Opened;
        OPENING_STEP Expected;
    } cases[] = {
        {{QStringLiteral("/p/board.vdebug")}, true, true, true, false, OPEN_PROJECT_ARGUMENT},
        {{QStringLiteral("/p/BOARD.VDEBUG")}, false, false, false, false, OPEN_PROJECT_ARGUMENT},
        {{QStringLiteral("-device"), QStringLiteral("X")}, true, true, true, false, OPEN_FROM_CMDLINE},
        {{QStringLiteral("/p/demo.elf")}, false, true, true, false, OPEN_NEW_WITH_WIZARD},
        {{}, false, true, false, false, OPEN_NEW_WITH_WIZARD},
        {{}, false, false, true, false, OPEN_MOST_RECENT},
        {{}, false, false, false, false, OPEN_WELCOME_SCREEN},
        // Opened before the step came round: kept, whatever the step would have chosen.
        {{QStringLiteral("/p/board.vdebug")}, true, true, true, true, OPEN_NOTHING},
        {{}, false, true, false, true, OPEN_NOTHING},
        {{}, false, false, false, true, OPEN_NOTHING},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MAINWIN_DecideOpening(c.Args, c.Device, c.NoRecent, c.MostRecent, c.Opened), c.Expected)
            << c.Args.join(QLatin1Char(' ')).toStdString();
}

} // namespace
