// The debug window set, the numbered register and memory windows, and the window commands: finding,
// showing and closing windows by name.
#include "app/mainwindow.h"

#include "app/consolewiring.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/breakpoints/bptasks.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/console/consolewindow.h"
#include "gui/console/terminalwindow.h"
#include "gui/console/webcontrolwindow.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/toolbar.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/powergraphwindow.h"
#include "gui/memory/memorywindow.h"
#include "gui/memory/memusagewindow.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/source/navwindows.h"
#include "gui/source/sourcewindow.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/timelinewindow.h"
#include "gui/variables/registerwindow.h"
#include "gui/variables/variableswindows.h"
#include "rtos/osplugin.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QPointer>

namespace {

// The breakpoints' view of the task window: its rows after an update; no list while no RTOS is loaded.
bool _ReadTaskList(BP_TASK_LIST* list)
{
    // Returns false and leaves the list untouched when there is no task window or no RTOS.
    // CreateDebugWindows hands this function to the breakpoint windows as their task list hook.
    COSWindow* os = COSWindow::instance;
    if (!os || !RTOS_IsLoaded())
        return false;
    // The update has to come before the loop, or the rows read would be those of an earlier state.
    os->UpdateContent(true);
    for (int row = 0; row < os->GetRowCount(); ++row) {
        const CTaskInfo info = os->GetTaskInfo(row);
        // Tasks are appended in row order, so the list must arrive empty for RunningRow and
        // ActiveRow to be usable as indexes into Tasks.
        list->Tasks.append({info.handle, info.name});
    }
    list->RunningRow = os->GetRunningRow();
    list->ActiveRow = os->GetSelectedRow();
    return true;
}

// The Window and Watch commands have ids of their own, but Watch.Add, Insert and Remove are
// carried out by performing the matching Window command and copying its result text back.
enum
{
    ID_WINDOW_SHOW = 87,
    ID_WINDOW_CLOSE = 88,
    ID_WINDOW_CLOSE_ALL = 89,
    ID_WINDOW_DOCK = 90,
    ID_WINDOW_UNDOCK = 91,
    ID_WINDOW_SET_DISPLAY_FORMAT = 92,
    ID_WINDOW_ADD = 93,
    ID_WINDOW_INSERT = 94,
    ID_WINDOW_REMOVE = 95,
    ID_WINDOW_CLEAR = 96,
    ID_WINDOW_EXPAND_ALL = 97,
    ID_WINDOW_COLLAPSE_ALL = 98,
    ID_WINDOW_SHOW_FULL_SCREEN = 99,
    ID_WATCH_ADD = 225,
    ID_WATCH_INSERT = 226,
    ID_WATCH_REMOVE = 227,
    ID_WATCH_DIALOG = 228,
};

// One row per window that exists once. sName becomes the object name and, for the variables and
// navigation windows, also selects which window gets created, so renaming a row can leave it
// without a window. sDock and sViewAction are looked up by name in the form.
struct FIXED_WINDOW
{
    CMainWindow::WINDOW_ID Id;
    const char* sName;
    const char* sDock; // the form's frame; null: the central widget
    const char* sViewAction;
};

// In creation order; the first register window follows the call stack, the first memory window the
// breakpoint window.
const FIXED_WINDOW g_FixedWindows[] = {
    {CMainWindow::WIN_CALL_STACK, "Call Stack", "dockWidgetCallStack", "actionWindowShowCallStack"},
    {CMainWindow::WIN_SOURCE_FILES, "Source Files", "dockWidgetSrcFiles", "actionWindowShowSrcFiles"},
    {CMainWindow::WIN_DISASSEMBLY, "Disassembly", "dockWidgetDisassembly", "actionWindowShowDisassembly"},
    {CMainWindow::WIN_SOURCE, "Source", nullptr, nullptr},
    {CMainWindow::WIN_BREAKPOINTS, "Break & Tracepoints", "dockWidgetBreakpoints", "actionWindowShowBreakpoints"},
    {CMainWindow::WIN_GLOBALS, "Global Data", "dockWidgetGlobals", "actionWindowShowGlobalData"},
    {CMainWindow::WIN_LOCALS, "Local Data", "dockWidgetLocals", "actionWindowShowLocalData"},
    {CMainWindow::WIN_WATCHES, "Watched Data", "dockWidgetWatches", "actionWindowShowWatchedData"},
    {CMainWindow::WIN_FUNCTIONS, "Functions", "dockWidgetFunctions", "actionWindowShowFunctions"},
    {CMainWindow::WIN_CALL_GRAPH, "Call Graph", "dockWidgetCallGraph", "actionWindowShowCallGraph"},
    {CMainWindow::WIN_TIMELINE, "Timeline", "dockWidgetTimeline", "actionWindowShowTimeline"},
    {CMainWindow::WIN_MEMORY_USAGE, "Memory Usage", "dockWidgetMemoryUsage", "actionWindowShowMemoryUsage"},
    {CMainWindow::WIN_CODE_PROFILE, "Code Profile", "dockWidgetCodeProfile", "actionWindowShowCodeProfile"},
    {CMainWindow::WIN_INSTR_TRACE, "Instruction Trace", "dockWidgetInstrTrace", "actionWindowShowInstTrace"},
    {CMainWindow::WIN_TERMINAL, "Terminal", "dockWidgetTerminal", "actionWindowShowTerminal"},
    {CMainWindow::WIN_DATA_GRAPH, "Data Graph", "dockWidgetDataGraph", "actionWindowShowDataGraph"},
    {CMainWindow::WIN_FIND_RESULTS, "Find Results", "dockWidgetFindResults", "actionWindowShowFindResults"},
    {CMainWindow::WIN_CONSOLE, "Console", "dockWidgetConsole", "actionWindowShowConsole"},
    {CMainWindow::WIN_WEB_CONTROL, "Vantle Control Panel", "dockWidgetVantleWebControl",
     "actionWindowShowVantleWebControl"},
    {CMainWindow::WIN_POWER_GRAPH, "Power Graph", "dockWidgetPowerGraph", "actionWindowShowPowerGraph"},
    {CMainWindow::WIN_OS, "OS", "dockWidgetOS", "actionWindowShowOS"},
};

// Given alone to Window.Show, these two words mean "any free window of this kind"; followed by a
// number they name one particular window.
const QLatin1String g_Registers("Registers");
const QLatin1String g_Memory("Memory");

// The window argument of a command as the command table left it; one pair of enclosing quotes removed.
QString _Quoted(const QString& name) { return TextUtil::Quote(name); }

} // namespace

// Walks the table once and enters each window in m_Fixed for access by id and in m_Windows for
// searches. Later steps depend on the loop being finished: the main window goes to the end of the
// list, and the console wiring needs both of its windows.
void CMainWindow::CreateDebugWindows()
{
    for (const FIXED_WINDOW& def : g_FixedWindows) {
        const QString name = QString::fromLatin1(def.sName);
        CWindow* window;
        // The source window is the central widget. It has no dock and no entry in m_ViewMap, which
        // is why the closing methods treat it as a window that stays.
        if (!def.sDock) {
            auto* source = CWindow::Create<CSourceWindow>(this);
            SOURCE_RegisterServices(source);
            window = source;
            window->setObjectName(name);
            setCentralWidget(window);
        } else {
            // The name must exist in the form, as the dock is used below without a test for null.
            CDockWindow* dock = Form.DockByName.value(QString::fromLatin1(def.sDock));
            if (def.Id == WIN_CONSOLE)
                window = CWindow::Create<CConsoleWindow>(dock);
            else if (def.Id == WIN_TERMINAL)
                window = CWindow::Create<CTerminalWindow>(dock);
            else if (def.Id == WIN_WEB_CONTROL)
                window = CWindow::Create<CVantleWebControlWindow>(dock);
            else if (def.Id == WIN_BREAKPOINTS)
                window = CWindow::Create<CBreakpointWindow>(dock);
            else if (def.Id == WIN_MEMORY_USAGE)
                window = CWindow::Create<CMemoryUsageWindow>(dock);
            else if (def.Id == WIN_OS) {
                window = CWindow::Create<COSWindow>(dock);
                // The hooks are set in this branch because they depend on the OS window:
                // _ReadTaskList works through COSWindow::instance. The closing query below holds a
                // QPointer, so it answers "closing" once the main window has been destroyed
                // instead of using a dead pointer.
                RTOS_SetTaskContextHook(VARIABLES_ShowTaskContext);
                BPWIN_SetTaskListHook(_ReadTaskList);
                // A native plugin is not asked to fill the task list while the windows are taken down.
                OSPlugin::SetHostClosingQuery(
                    [main = QPointer<CMainWindow>(this)] { return !main || main->IsClosing(); });
            } else if (def.Id == WIN_DATA_GRAPH)
                window = CWindow::Create<CDataGraphWindow>(dock);
            else if (def.Id == WIN_POWER_GRAPH)
                window = CWindow::Create<CPowerGraphWindow>(dock);
            else if (def.Id == WIN_CODE_PROFILE) {
                window = CWindow::Create<CCodeProfileWindow>(dock);
                CCodeProfileWindow::SetWantedQuery(&CMainWindow::IsCodeProfileWanted);
            } else if (def.Id == WIN_INSTR_TRACE)
                window = CWindow::Create<CInstrTraceWindow>(dock);
            else if (def.Id == WIN_TIMELINE)
                window = CWindow::Create<CTimelineWindow>(dock);
            else if (def.Id == WIN_DISASSEMBLY) {
                auto* disassembly = CWindow::Create<CDisassemblyWindow>(dock);
                DISASM_RegisterServices(disassembly);
                window = disassembly;
            } else if (CWindow* variables = VARIABLES_CreateWindow(name, dock))
                window = variables;
            else if (CWindow* nav = SOURCE_CreateNavWindow(name, dock))
                window = nav;
            else
                continue; // every name of the table has its window above
            // setWidget makes the dock the window's parent, which ShowWindow relies on when it
            // shows the parent. The focus proxy passes focus given to the dock on to its content.
            // Docks start hidden until a command or a restored layout shows them.
            dock->setWidget(window);
            dock->setFocusProxy(window);
            dock->hide();
            dock->setObjectName(name);
            // Qt takes a single ampersand in a title as a shortcut mark. Doubling it turns "Break
            // & Tracepoints" into "Break && Tracepoints", which displays as one ampersand. The
            // object name keeps the plain form.
            dock->setWindowTitle(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            // The pair lets OnActionViewWindowTriggered find the window from the menu entry that
            // was chosen.
            if (QAction* view = Form.A(QString::fromLatin1(def.sViewAction)))
                m_ViewMap.insert(view, window);
        }
        m_Fixed[def.Id] = window;
        m_Windows.append(window);
        // Creating the first numbered windows in the middle of the loop fixes their place in
        // m_Windows. FindWindow depends on that order when several windows match a name.
        if (def.Id == WIN_CALL_STACK)
            AddRegisterWindow();
        if (def.Id == WIN_BREAKPOINTS)
            AddMemoryWindow();
        if (def.Id == WIN_SOURCE)
            _ActivateCodeView(window);
    }
    // The main window is listed too, so it can be found by name; loops over m_Windows that close
    // or dock windows have to leave it out. Its presence also tells _AddNumberedWindow that the
    // initial set is complete.
    m_Windows.append(this);
    APP_WireConsoleWindows(this, m_Fixed[WIN_CONSOLE], m_Fixed[WIN_TERMINAL]);
    m_ToolBars = findChildren<CToolBar*>();
    // The list is rebuilt because _AddNumberedWindow has already entered the docks it made in the
    // loop. Without the clear they would appear twice.
    m_DockWindows.clear();
    for (CDockWindow* dock : findChildren<CDockWindow*>())
        m_DockWindows.append(dock);
    ApplyGUIFontsToDebugWindows();
    ApplyUserPreferencesToDebugWindows();
}

void CMainWindow::AddRegisterWindow() { _AddNumberedWindow(true); }
// The resolver belongs to the class, not to one window. The call made by CreateDebugWindows
// therefore also serves memory windows that Window.Show creates through _AddNumberedWindow
// directly.
void CMainWindow::AddMemoryWindow()
{
    // Go-to texts of the memory windows resolve like the Show commands' arguments.
    CMemoryWindow::SetLocResolver(
        [this](const QString& text, ELF_SYM_LOC& loc, U32& size) { return ResolveSymLoc(text, loc, size); });
    _AddNumberedWindow(false);
}
void CMainWindow::RemoveRegisterWindow(CWindow* window) { _RemoveNumberedWindow(window, true); }
void CMainWindow::RemoveMemoryWindow(CWindow* window) { _RemoveNumberedWindow(window, false); }

// Creates a hidden dock with a register or memory window in it and enters both in the lists. The
// caller has to show it; the new window is the last element of its own list.
void CMainWindow::_AddNumberedWindow(bool registers)
{
    QList<CWindow*>& list = registers ? m_RegisterWindows : m_MemoryWindows;
    const QString base = registers ? g_Registers : g_Memory;
    auto* dock = new CDockWindow(this, Qt::SubWindow);
    // The number is the count plus one: with two windows present the new one is number 3. This
    // stays unique because _RemoveNumberedWindow renumbers the rest without gaps.
    const int number = int(list.size()) + 1;
    // A first object name, so that the dock has one when it is added to the main window. It is
    // replaced below by the name the window itself reports.
    dock->setObjectName(base + QLatin1Char(' ') + QString::number(number));
    addDockWidget(registers ? Qt::RightDockWidgetArea : Qt::BottomDockWidgetArea, dock);
    CWindow* window;
    if (registers) {
        window = CWindow::Create<CRegisterWindow>(dock);
        window->SetName(base + QLatin1Char(' ') + QString::number(number));
    } else {
        window = CWindow::Create<CMemoryWindow>(dock);
    }
    list.append(window);
    // Before the main window itself, which stays the list's last element.
    if (!m_Windows.isEmpty() && m_Windows.last() == this)
        m_Windows.insert(m_Windows.size() - 1, window);
    else
        m_Windows.append(window);
    dock->setWidget(window);
    dock->setFocusProxy(window);
    dock->hide();
    dock->setObjectName(window->GetName());
    dock->setWindowTitle(window->GetDisplayName());
    m_DockWindows.append(dock);
    // False while CreateDebugWindows is still in its loop, true for windows added later. Just the
    // later ones are connected here.
    if (m_Windows.contains(this))
        ConnectWindow(window);
}

// Drops every reference the main window holds to the window before the dock is deleted. A null
// window, or one that is not in the list of the given kind, is ignored.
void CMainWindow::_RemoveNumberedWindow(CWindow* window, bool registers)
{
    QList<CWindow*>& list = registers ? m_RegisterWindows : m_MemoryWindows;
    if (!window || !list.contains(window))
        return;
    if (list.size() == 1) {
        // The last window of each kind stays.
        if (!registers)
            m_ConsoleMemoryWindowIndex = 0;
        return;
    }
    // Cleared before the deletion, or the pointer to the last focused window would dangle.
    if (m_LastFocusWindow == window)
        m_LastFocusWindow = nullptr;
    list.removeAll(window);
    m_Windows.removeAll(window);
    // erase returns the iterator after the removed entry, so the loop advances by itself only when
    // it keeps one. Advancing after an erase would skip an entry.
    for (auto it = m_ViewMap.begin(); it != m_ViewMap.end();)
        it = it.value() == window ? m_ViewMap.erase(it) : std::next(it);
    // The window is a child of its dock, so deleting the dock deletes the window at once. It must
    // leave the device listeners first, and the caller must not use the pointer afterwards.
    if (CDockWindow* dock = window->GetDock()) {
        m_DockWindows.removeAll(dock);
        removeDockWidget(dock);
        window->UnregisterDeviceListener();
        delete dock;
    }
    const QString base = registers ? g_Registers : g_Memory;
    // Numbers follow the position again: after "Registers 2" of three is removed, the former
    // "Registers 3" becomes "Registers 2".
    for (int i = 0; i < list.size(); ++i)
        list[i]->SetName(base + QLatin1Char(' ') + QString::number(i + 1));
}

// ---------------------------------------------------------------- finding, showing, closing

CWindow* CMainWindow::FindWindow(QString name, bool visibleOnly)
{
    name = TextUtil::Unquote(name);
    // Collects the matches with the preferred one in front. With visibleOnly set, just visible
    // windows remain and the last match in m_Windows wins. Without it, hidden matches go to the
    // front and visible ones to the back: visible A, hidden B and hidden C, in that order, give C,
    // B, A, so C is returned.
    QList<CWindow*> result;
    for (CWindow* w : std::as_const(m_Windows)) {
        if (!w)
            continue;
        const bool visible = w->IsVisible();
        if (visibleOnly && !visible)
            continue;
        if (!w->IsMatched(name))
            continue;
        if (visible == visibleOnly)
            result.prepend(w);
        else
            result.append(w);
    }
    return result.isEmpty() ? nullptr : result.first();
}

// The flag is passed on as visibleOnly, so with preferVisible set a window that is hidden is not
// returned at all.
CWindow* CMainWindow::FindWindowByName(const QString& name, bool preferVisible)
{
    return FindWindow(name, preferVisible);
}

void CMainWindow::ShowWindow(CWindow* window, bool focus)
{
    if (!window)
        return;
    // The parent is taken instead of GetDock, so for the central source window this is not a dock.
    // WindowOpened is emitted just when something hidden becomes shown, not when an open window is
    // brought to the front.
    QWidget* dock = window->parentWidget();
    if (dock && dock->isHidden()) {
        dock->show();
        emit WindowOpened(window);
    }
    // Needed for a dock that is already open but lies behind another one in a group of tabs.
    if (dock)
        dock->raise();
    // A floating dock is a top-level window of its own. Setting the focus inside it is not enough
    // for keyboard input while another top-level window is active, so it is activated as well.
    if (focus) {
        window->setFocus();
        if (window->IsFloating())
            window->window()->activateWindow();
    }
    OnTabBarUpdateTimerTimeout();
}

void CMainWindow::CloseWindow(CWindow* window, bool moveFocus)
{
    if (!window)
        return;
    // Focus is moved while the window is still showing. If the main window's focus widget lies in
    // another window, it gets the focus back; otherwise the next window takes it.
    if (moveFocus && window->HasFocus()) {
        if (QWidget* f = focusWidget(); f && CWindow::FindParentWindow(f) != window)
            f->setFocus();
        else
            FocusNextWindow();
    }
    if (CDockWindow* dock = window->GetDock()) {
        // A window that is already closed is left as it is, without a second WindowClosed signal.
        if (dock->isHidden())
            return;
        // Docked before it is hidden, so that it is back in the main window when it is shown
        // again.
        dock->setFloating(false);
        dock->hide();
        emit WindowClosed(window);
    }
    OnTabBarUpdateTimerTimeout();
}

void CMainWindow::CloseAllWindows()
{
    // Works on a copy of the list, because a slot connected to WindowClosed may change m_Windows
    // during the loop. The main window and the source window are left open.
    for (CWindow* w : QList<CWindow*>(m_Windows)) {
        if (!w || w == this || w == m_Fixed[WIN_SOURCE])
            continue;
        CDockWindow* dock = w->GetDock();
        if (dock && dock->isVisible()) {
            dock->setFloating(false);
            dock->hide();
            emit WindowClosed(w);
        }
        OnTabBarUpdateTimerTimeout();
    }
}

CWindow* CMainWindow::GetFocusWindow()
{
    // Climbs from the widget with the focus to the nearest enclosing debug window. The cast comes
    // before the isWindow test, so the main window can be found although it is top-level. Stopping
    // at a top-level widget keeps a dialog from being counted as part of the window that owns it.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* win = qobject_cast<CWindow*>(w))
            return win;
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

void CMainWindow::DockFocusWindow(CWindow* window)
{
    bool anyFloating = false;
    for (CWindow* w : std::as_const(m_Windows))
        anyFloating = anyFloating || (w && w != this && w->IsFloating());
    // Only the given window is docked; others that float stay as they are. A window without a
    // dock, such as the source window, is ignored.
    if (anyFloating && window && window->GetDock())
        window->GetDock()->setFloating(false);
}

bool CMainWindow::IsActionOfActiveWindow(QAction* action)
{
    // Looks for the main-window-type widget that encloses the action's parent. An action whose
    // parent is no widget, or that has no such ancestor, belongs to no window. Actions of the main
    // and source windows count as active regardless of the focus.
    QWidget* w = action ? qobject_cast<QWidget*>(action->parent()) : nullptr;
    QMainWindow* main = nullptr;
    for (; w; w = w->parentWidget())
        if ((main = qobject_cast<QMainWindow*>(w)))
            break;
    if (!main)
        return false;
    return main == this || main == m_Fixed[WIN_SOURCE] || main->hasFocus();
}

// ---------------------------------------------------------------- window commands

void CMainWindow::OnActionWindowShowTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_WINDOW_SHOW);
    if (args.isEmpty() || args.size() > 2) {
        ACTION_SetResult(ID_WINDOW_SHOW, QStringLiteral("wrong parameter count"));
        return;
    }
    const bool editFocus = args.size() > 1 && TextUtil::ParseBool(args[1]);
    const QString name = args[0];
    CWindow* window = nullptr;
    // The bare kind name reuses the first closed window of that kind and creates one when all are
    // open. With "Memory 1" open and "Memory 2" closed, "Memory" opens the second; with both open
    // it makes a third. A name with its number goes through FindWindow instead.
    if (name == g_Memory || name == g_Registers) {
        const bool registers = name == g_Registers;
        const QList<CWindow*>& list = registers ? m_RegisterWindows : m_MemoryWindows;
        for (CWindow* w : list)
            if (!w->IsOpen()) {
                window = w;
                break;
            }
        if (!window) {
            _AddNumberedWindow(registers);
            window = (registers ? m_RegisterWindows : m_MemoryWindows).last();
        }
    } else
        window = FindWindow(name, false);
    if (!window) {
        ACTION_SetResult(ID_WINDOW_SHOW, QStringLiteral("unknown window"), _Quoted(name));
        return;
    }
    QStringList stored = args;
    // The stored arguments name the window that was really shown, so "Memory" may become "Memory
    // 2". Repeating the command from them reaches the same window instead of opening another.
    stored[0] = window->GetName();
    ACTION_SetArgs(ID_WINDOW_SHOW, stored);
    ShowWindow(window, true);
    // Comes after ShowWindow, which has just set the focus to the window as a whole.
    if (editFocus)
        window->ApplyEditFocus();
}

void CMainWindow::OnActionViewWindowTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    action->setData(QVariant());
    // The menu entry runs the same command as a script would, by name, so both ways share the
    // checks and the stored arguments.
    if (CWindow* window = m_ViewMap.value(action))
        ACTION_Perform(ID_WINDOW_SHOW, window->GetName());
}

void CMainWindow::OnActionWindowCloseTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_WINDOW_CLOSE);
    if (args.size() > 1) {
        ACTION_SetResult(ID_WINDOW_CLOSE, QStringLiteral("wrong parameter count"));
        return;
    }
    const QString name = ACTION_GetArg(ID_WINDOW_CLOSE);
    // No name means the window with the focus. A given name is searched among visible windows, so
    // naming a hidden one answers "unknown window", whereas having no focused window is silently
    // accepted.
    CWindow* window = name.isEmpty() ? GetFocusWindow() : FindWindow(name, true);
    if (!window) {
        if (!name.isEmpty())
            ACTION_SetResult(ID_WINDOW_CLOSE, QStringLiteral("unknown window"), _Quoted(name));
        return;
    }
    // These two cannot be closed by command. The request is dropped without an error text, and its
    // arguments are cleared.
    if (window == this || window == m_Fixed[WIN_SOURCE]) {
        ACTION_ClearArgs(ID_WINDOW_CLOSE);
        return;
    }
    ACTION_SetArgs(ID_WINDOW_CLOSE, {window->GetName()});
    CloseWindow(window, true);
}

void CMainWindow::OnActionWindowCloseAllTriggered()
{
    if (ACTION_CheckArgCount(ID_WINDOW_CLOSE_ALL, 0))
        CloseAllWindows();
}

void CMainWindow::OnActionWindowDockTriggered()
{
    if (ACTION_CheckArgCount(ID_WINDOW_DOCK, 0))
        DockFocusWindow(GetFocusWindow());
}

void CMainWindow::OnActionWindowUndockTriggered()
{
    if (!ACTION_CheckArgCount(ID_WINDOW_UNDOCK, 0))
        return;
    if (CWindow* w = GetFocusWindow(); w && w->GetDock())
        w->GetDock()->setFloating(true);
}

void CMainWindow::OnActionWindowSetDisplayFormatTriggered()
{
    if (!ACTION_CheckArgCount(ID_WINDOW_SET_DISPLAY_FORMAT, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_WINDOW_SET_DISPLAY_FORMAT);
    CWindow* window = FindWindow(args.value(0), false);
    if (!window) {
        ACTION_SetResult(ID_WINDOW_SET_DISPLAY_FORMAT, QStringLiteral("unknown window"), _Quoted(args.value(0)));
        return;
    }
    const I64 format = ScriptConst::GetValue(args.value(1));
    // The name lookup yields an empty string for a value that is no display format, and its first
    // character is then zero. A value without a format name is thus refused before it reaches the
    // window.
    if (!*ScriptConst::GetDisplayFormatName(int(format)) || format < 0) {
        ACTION_SetResult(ID_WINDOW_SET_DISPLAY_FORMAT, QStringLiteral("invalid parameter"), _Quoted(args.value(1)));
        return;
    }
    window->SetDisplayFormat(int(format));
}

// Window.Add, Window.Insert and Window.Remove: the window must take items.
bool CMainWindow::_RunWindowCommand(int id)
{
    if (!ACTION_CheckArgCount(id, -1))
        return false;
    const QStringList args = ACTION_GetArgs(id);
    CWindow* window = FindWindow(args.value(0), false);
    if (!window) {
        ACTION_SetResult(id, QStringLiteral("unknown window"), _Quoted(args.value(0)));
        return false;
    }
    // Only the windows that take items (watches, data graph).
    auto* table = qobject_cast<CModelViewWindow*>(window);
    if (!table || !table->TakesItems() || !window->IsContentsModifiable()) {
        ACTION_SetResult(id, QStringLiteral("invalid parameter"), _Quoted(args.value(0)));
        return false;
    }
    // An empty item is refused here, ahead of the window, so the three commands report it with the
    // same text.
    if (args.value(1).isEmpty()) {
        ACTION_SetResult(id, QStringLiteral("unknown symbol"));
        return false;
    }
    // A window that refuses an item answers why (and has told the user): the command fails.
    if (id == ID_WINDOW_REMOVE)
        table->RemoveItem(args.value(1));
    else if (!(id == ID_WINDOW_ADD ? table->AddItem(args.value(1)) : table->InsertItem(args.value(1), args.value(2)))
                  .isEmpty()) {
        // AddItem and InsertItem return an empty string on success and otherwise the reason for
        // the refusal. Only the numeric result is set here.
        ACTION_SetResultValue(id, -1);
        return false;
    }
    // Adding or inserting opens a closed window so that the new item can be seen; removing leaves
    // it closed. The Show command is used, so its stored arguments change too.
    if (id != ID_WINDOW_REMOVE && !window->IsOpen()) {
        ACTION_SetArgs(ID_WINDOW_SHOW, {window->GetName()});
        ACTION_Trigger(ID_WINDOW_SHOW);
    }
    return true;
}

void CMainWindow::OnActionWindowAddTriggered() { _RunWindowCommand(ID_WINDOW_ADD); }
void CMainWindow::OnActionWindowInsertTriggered() { _RunWindowCommand(ID_WINDOW_INSERT); }
void CMainWindow::OnActionWindowRemoveTriggered() { _RunWindowCommand(ID_WINDOW_REMOVE); }

void CMainWindow::OnActionWindowClearTriggered()
{
    if (!ACTION_CheckArgCount(ID_WINDOW_CLEAR, -1))
        return;
    const QString name = ACTION_GetArgs(ID_WINDOW_CLEAR).value(0);
    CWindow* window = FindWindow(name, false);
    if (!window)
        ACTION_SetResult(ID_WINDOW_CLEAR, QStringLiteral("unknown window"), _Quoted(name));
    else if (!window->IsContentsModifiable())
        ACTION_SetResult(ID_WINDOW_CLEAR, QStringLiteral("invalid parameter"), _Quoted(name));
    else
        window->Clear();
}

void CMainWindow::OnActionWindowExpandAllTriggered()
{
    if (!ACTION_CheckArgCount(ID_WINDOW_EXPAND_ALL, -1))
        return;
    const QString name = ACTION_GetArgs(ID_WINDOW_EXPAND_ALL).value(0);
    if (CWindow* window = FindWindow(name, false))
        window->ExpandAll();
    else
        ACTION_SetResult(ID_WINDOW_EXPAND_ALL, QStringLiteral("unknown window"), _Quoted(name));
}

void CMainWindow::OnActionWindowCollapseAllTriggered()
{
    if (!ACTION_CheckArgCount(ID_WINDOW_COLLAPSE_ALL, -1))
        return;
    const QString name = ACTION_GetArgs(ID_WINDOW_COLLAPSE_ALL).value(0);
    if (CWindow* window = FindWindow(name, false))
        window->CollapseAll();
    else
        ACTION_SetResult(ID_WINDOW_COLLAPSE_ALL, QStringLiteral("unknown window"), _Quoted(name));
}

void CMainWindow::OnActionWindowShowFullScreenTriggered()
{
    const QString arg = ACTION_GetArg(ID_WINDOW_SHOW_FULL_SCREEN);
    // Without an argument the command toggles the present state.
    bool on = !isFullScreen();
    if (!arg.isEmpty()) {
        bool ok = false;
        on = TextUtil::ParseBool(arg, &ok);
        if (!ok) {
            on = false;
            ACTION_SetResult(ID_WINDOW_SHOW_FULL_SCREEN, QStringLiteral("invalid parameter"));
        }
    }
    setWindowState(on ? (Qt::WindowFullScreen | Qt::WindowActive) : Qt::WindowActive);
    // The state that was set is stored as "1" or "0", so a call without an argument is kept as a
    // definite one and repeating it does not toggle back.
    ACTION_SetArgs(ID_WINDOW_SHOW_FULL_SCREEN, {on ? QStringLiteral("1") : QStringLiteral("0")});
    UpdateActions();
}

// Watch.Add, Watch.Insert and Watch.Remove are the window commands on the watched data window.
static void _PerformOnWatches(CWindow* watches, int watchId, int windowId)
{
    if (!ACTION_CheckArgCount(watchId, -1))
        return;
    // The arguments are copied before they are cleared and passed on behind the window's name: an
    // expression given to Watch.Add becomes the second argument of Window.Add. An absent second
    // argument travels as an invalid QVariant, which differs from an empty text.
    const QStringList args = ACTION_GetArgs(watchId);
    ACTION_ClearArgs(watchId);
    ACTION_Perform(windowId, watches ? watches->GetName() : QString(), args.value(0),
                   args.size() > 1 ? QVariant(args[1]) : QVariant());
    // The work was done under the Window command's id, so its result text has to be copied for a
    // caller who asks about the Watch command.
    ACTION_SetResult(watchId, ACTION_GetResult(windowId));
}

void CMainWindow::OnActionWatchAddTriggered() { _PerformOnWatches(m_Fixed[WIN_WATCHES], ID_WATCH_ADD, ID_WINDOW_ADD); }
void CMainWindow::OnActionWatchInsertTriggered()
{
    _PerformOnWatches(m_Fixed[WIN_WATCHES], ID_WATCH_INSERT, ID_WINDOW_INSERT);
}
void CMainWindow::OnActionWatchRemoveTriggered()
{
    _PerformOnWatches(m_Fixed[WIN_WATCHES], ID_WATCH_REMOVE, ID_WINDOW_REMOVE);
}

void CMainWindow::OnActionWatchDialogTriggered()
{
    if (!ACTION_CheckArgCount(ID_WATCH_DIALOG, -1))
        return;
    // The dialog's title depends on whether the watched data window has the focus when the command
    // starts: "Add" from within that window, "Watch" from elsewhere.
    CWindow* watches = m_Fixed[WIN_WATCHES];
    auto* dialog = new CInputDialog(this);
    dialog->setWindowTitle(watches && watches->HasFocus() ? QStringLiteral("Add") : QStringLiteral("Watch"));
    dialog->SetTitle(QStringLiteral("Expression"));
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("eye--plus.png")));
    const bool accepted = GUI_ExecDialog(dialog) != 0;
    // The text must be taken before the dialog is deleted. A cancelled dialog or an empty text
    // adds nothing; otherwise Window.Add does the work and also opens the window if it was closed.
    const QString text = dialog->GetText();
    delete dialog;
    if (accepted && !text.isEmpty() && watches)
        ACTION_Perform(ID_WINDOW_ADD, watches->GetName(), text);
}

void CMainWindow::OnActionNewMemoryWindowTriggered()
{
    // Makes a new window even when a closed one could be reused, unlike Window.Show with the bare
    // name. The new one is the last of its list, which is what the next line shows.
    AddMemoryWindow();
    ShowWindow(m_MemoryWindows.last(), true);
}

void CMainWindow::OnActionNewRegisterWindowTriggered()
{
    AddRegisterWindow();
    ShowWindow(m_RegisterWindows.last(), true);
}
