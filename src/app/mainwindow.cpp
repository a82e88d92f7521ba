// The main window object: construction, title, preferences, events, focus, timers, the opening step and
// the close sequence.
#include "app/mainwindow.h"

#include "app/consolewiring.h"

#include "app/appenv.h"
#include "app/mainwindow_road.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/appsettings.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/tsan.h"
#include "gui/console/consolewindow.h"
#include "gui/console/semihost.h"
#include "gui/dialogs/welcomescreen.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/scrollbarstyle.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/timer.h"
#include "gui/framework/toolbar.h"
#include "gui/framework/tooltip.h"
#include "gui/graphs/powerstore.h"
#include "gui/profile/cpstats.h"
#include "gui/source/sourcewindow.h"
#include "gui/trace/itrace.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/datafile.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>

#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMutexLocker>
#include <QTabBar>
#include <QTimer>
#include <memory>

namespace {
CMainWindow* g_MainWindow = nullptr;

constexpr int ID_FILE_OPEN = 2;
constexpr int ID_FILE_NEW_PROJECT = 0;
constexpr int ID_FILE_NEW_PROJECT_WIZARD = 1;
// How often a close waits to be carried out while a script or a sleep unwinds.
constexpr int CLOSE_RETRY_MS = 20;
} // namespace

CMainWindow* CMainWindow::Instance()
{
    if (!g_MainWindow) {
        g_MainWindow = new CMainWindow();
        g_MainWindow->RegisterDeviceListener();
    }
    return g_MainWindow;
}

bool CMainWindow::Exists() { return g_MainWindow != nullptr; }

CMainWindow::CMainWindow(Qt::WindowFlags flags)
    : CWindow(nullptr, QStringLiteral("MainWindow"), flags)
{
    if (!g_MainWindow) {
        g_MainWindow = this;
        WINSVC_SetMainWindow(this);
        _InstallProjectDialogs(true);
    }
    // The device event pump: one per process.
    if (!CDeviceEventWorker::Current()) {
        ResetDeviceEventQueue();
        new CDeviceEventWorker(this);
    }
    GUI_InstallScrollBarCache();
    setFocusPolicy(Qt::TabFocus);
    setAcceptDrops(true);
    qInstallMessageHandler(LOG_QtMessageHandler);
    // Logged warnings and errors take the user's error colour.
    HOST_SetLogErrorColorFunc(&GUI_GetLogErrorColor);
    VFile::SetRelocateFunc(ROAD_RelocateMemBlocks);
    RegisterMetaTypes();
    AppSettings::Load();
    CPStats::Init();
    RegisterExecProfileService();
    InitUi();
    ConnectSignals();
    OnSysVarResetModeChanged(VAR_RESET_MODE, 1);
    OnSysVarConnectModeChanged(VAR_CONNECT_MODE, 0);
    LoadAppSettings();
    LoadPerspective();
    OnProjectModifiedChanged(false);
    OnTabBarUpdateTimerTimeout();
    UpdateActions();
}

CMainWindow::~CMainWindow()
{
    ACTION_UnlinkWidgetActions(this);
    if (m_Fixed[WIN_SOURCE] == CSourceWindow::Instance())
        SOURCE_RegisterServices(nullptr);
    FILEFINDER_Uninstall();
    APP_UnwireConsoleWindows();
    if (HOST_GetConsoleSink() == dynamic_cast<IConsoleSink*>(m_Fixed[WIN_CONSOLE]))
        HOST_SetConsoleSink(nullptr);
    if (WINSVC_GetMainWindow() == this)
        WINSVC_SetMainWindow(nullptr);
    _InstallProjectDialogs(false);
    if (g_MainWindow == this)
        g_MainWindow = nullptr;
}

CWindow* CMainWindow::RegisterWindowAt(int index) const
{
    return index >= 0 && index < m_RegisterWindows.size() ? m_RegisterWindows[index] : nullptr;
}

CWindow* CMainWindow::MemoryWindowAt(int index) const
{
    return index >= 0 && index < m_MemoryWindows.size() ? m_MemoryWindows[index] : nullptr;
}

// ---------------------------------------------------------------- title, fonts, preferences

QString CMainWindow::ComposeTitle(const QString& appTitle, bool projectOpen, const QString& projectPath, bool connected,
                                  const QString& programPath, bool modified)
{
    if (!projectOpen)
        return appTitle;
    QString name;
    if (projectPath.isEmpty())
        name = QStringLiteral("New Project");
    else if (connected) {
        name = QFileInfo(projectPath).fileName();
        const int dot = int(name.lastIndexOf(QLatin1Char('.')));
        if (dot >= 0)
            name.truncate(dot);
    } else
        name = projectPath;
    if (connected && !programPath.isEmpty())
        return appTitle + QStringLiteral(" - ") + programPath;
    return appTitle + (modified ? QStringLiteral(" - *") : QStringLiteral(" - ")) + name;
}

void CMainWindow::OnProjectModifiedChanged(bool)
{
    CProject* project = CProject::Instance();
    const bool open = project->IsValid();
    const bool connected = CDevice::Instance()->IsConnected();
    SetWindowTitle(ComposeTitle(APP_GetTitle(true, true), open, project->GetFilePath(), connected,
                                project->GetDataFilePath(), project->IsModified()));
    UpdateActions();
}

void CMainWindow::SetFont(int id, QFont& font)
{
    if (id != FONT_APP)
        return;
    menuBar()->setFont(font);
    menuBar()->adjustSize();
    if (m_StatusBar) {
        m_StatusBar->SetFont(font);
        m_StatusBar->adjustSize();
    }
    // Style sheets with font rules are evaluated again only when they are set again.
    setStyleSheet(styleSheet());
    for (QWidget* child : findChildren<QWidget*>())
        if (!child->styleSheet().isEmpty())
            child->setStyleSheet(child->styleSheet());
}

void CMainWindow::SetPreference(int id, I64 value)
{
    const QChar separator = TextUtil::BlockSeparatorOfChoice(int(value));
    switch (id) {
    case PREF_SHOW_EXEC_COUNTERS_SRC:
    case PREF_SHOW_EXEC_COUNTERS_ASM: OnSideBarStateChanged(); break;
    case PREF_HEX_BLOCK_SEPARATOR: TextUtil::SetHexBlockSeparator(separator); break;
    case PREF_DEC_BLOCK_SEPARATOR: TextUtil::SetDecBlockSeparator(separator); break;
    case PREF_BIN_BLOCK_SEPARATOR: TextUtil::SetBinBlockSeparator(separator); break;
    default: break;
    }
}

void CMainWindow::SetSrcLanguage(ELF_SRC_LANG language)
{
    for (CWindow* w : std::as_const(m_Windows))
        if (w && w != this)
            w->SetSrcLanguage(language);
}

I64 CMainWindow::PerformAction(int action, QVariant a0, QVariant a1, QVariant a2, QVariant a3, I64 a4)
{
    for (CWindow* w : std::as_const(m_Windows)) {
        if (!w || w == this)
            continue;
        const I64 r = w->PerformAction(action, a0, a1, a2, a3, a4);
        if (r != -1)
            return r;
    }
    return -1;
}

void CMainWindow::UpdateActionTextWindowShowFullScreen()
{
    if (QAction* a = Form.A(QStringLiteral("actionWindowShowFullScreen")))
        a->setText(isFullScreen() ? QStringLiteral("Exit Full Screen") : QStringLiteral("Enter Full Screen"));
}

void CMainWindow::OnSideBarStateChanged()
{
    auto open = [this](WINDOW_ID id) { return m_Fixed[id] && m_Fixed[id]->IsOpen(); };
    // The main window hears of a preference before the windows do: the side bars' counters follow it.
    auto* source = qobject_cast<CSourceWindow*>(m_Fixed[WIN_SOURCE]);
    const bool sourceCounters =
        source && source->GetActiveFile() && SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0;
    const bool asmCounters = open(WIN_DISASSEMBLY) && SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM) != 0;
    const I64 traceSource = I64(SysVars::GetValueByIndex(VAR_TRACE_SOURCE));
    const bool consumer =
        open(WIN_INSTR_TRACE) || open(WIN_CODE_PROFILE) || open(WIN_TIMELINE) || sourceCounters || asmCounters;
    CDevice* device = CDevice::Instance();
    if ((traceSource == 1 || traceSource == 2) && consumer) {
        DEVICE_JOB job = {};
        job.Type = JT_ENABLE_SIMPLE_TRACE;
        device->ScheduleJob(&job);
        return;
    }
    ClearInstTraceData();
    ClearCodeProfileData();
    if (device->IsTraceEnabled())
        device->DisableSimpleInstTraceAsync();
}

// ---------------------------------------------------------------- events

bool CMainWindow::eventFilter(QObject* obj, QEvent* e)
{
    // The application's filter is the first of our code to see an event posted from another thread (the device
    // event pump's start, a semihosting signal): take the poster's hand-over before reading it.
    TSAN_Acquire(e);
    TSAN_Acquire(SEMIHOST_QueuedCalls());
    if (m_Closing && e->type() != QEvent::Paint)
        return CWindow::eventFilter(obj, e);
    auto* bar = qobject_cast<QTabBar*>(obj);
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        // A new click may ask for a menu at the place of the last one.
        m_LastContextMenuPos = QPoint(-1, -1);
        if (bar)
            OnTabBarClicked(bar, me->position().toPoint(), int(me->button()));
        else if (obj == this) {
            // A press on the window itself takes a dock separator: the docks' sizes are the user's now.
            m_DefaultDockSizes = false;
            OnWindowClicked(this, me->position().toPoint(), int(me->button()));
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_PressedTabIndex != m_ReleasedTabIndex)
            m_Timers[TIMER_TAB_BAR]->start();
        break;
    case QEvent::KeyPress:
        // Keys go to the focused widget first: a line edit's Ctrl+C copies its own text, every key of a modal
        // dialog stays in it. Only a key that no widget took comes back up to its window, and only there do
        // the hot keys act.
        CToolTip::Instance()->Hide();
        return _IsTopLevelOfOurs(obj) && OnKeyPressed(obj, static_cast<QKeyEvent*>(e));
    case QEvent::Leave: CToolTip::Instance()->Hide(); break;
    case QEvent::Paint:
        if (obj == this && !m_FirstPaintSeen) {
            m_FirstPaintSeen = true;
            m_Timers[TIMER_WINDOW_SHOWN]->start();
        } else if (bar && bar->currentIndex() == -1 && bar->count() > 0) {
            bar->setCurrentIndex(0);
            bar->updateGeometry();
        }
        break;
    case QEvent::ContextMenu:
        // A widget with a menu of its own has shown it and taken the request; one that no widget took comes up
        // to its window, and the window under the pointer shows its menu.
        if (_IsTopLevelOfOurs(obj))
            OnContextMenuEvent(static_cast<QContextMenuEvent*>(e));
        break;
    case QEvent::WindowStateChange: OnTabBarUpdateTimerTimeout(); break;
    case QEvent::DragEnter:
        if (obj == this)
            OnDragEnter(static_cast<QDragEnterEvent*>(e));
        break;
    case QEvent::Drop:
        if (obj == this)
            OnDragDrop(static_cast<QDropEvent*>(e));
        break;
    default: break;
    }
    return false;
}

// A shown top-level window (this one, a floating dock window, a tool dialog) that an event reaches after no
// widget inside took it. Nothing while a modal dialog or a popup is open: their keys and requests are theirs.
// Hidden windows (the key probe of CInput) have no user pressing keys.
bool CMainWindow::_IsTopLevelOfOurs(QObject* obj) const
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    auto* w = qobject_cast<QWidget*>(obj);
    return w && w->isWindow() && w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip;
}

void CMainWindow::OnContextMenuEvent(QContextMenuEvent* e)
{
    if (e->reason() == QContextMenuEvent::Mouse && e->globalPos() == m_LastContextMenuPos)
        return;
    QWidget* w = QApplication::widgetAt(e->globalPos());
    CWindow* window = nullptr;
    for (; w; w = w->parentWidget()) {
        if ((window = qobject_cast<CWindow*>(w)))
            break;
        if (w->isWindow())
            break;
    }
    m_LastContextMenuPos = e->globalPos();
    if (!window)
        return;
    const QPoint pos = window->GetContextMenuPos(e);
    if (!pos.isNull())
        window->ShowContextMenu(pos);
}

bool CMainWindow::OnKeyPressed(QObject*, QKeyEvent* e)
{
    if (!e)
        return false;
    CToolTip::Instance()->Hide();
    const int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (key == Qt::Key_S && mods == (Qt::AltModifier | Qt::ShiftModifier) && m_Fixed[WIN_SOURCE]) {
        m_Fixed[WIN_SOURCE]->setFocus();
        _ActivateCodeView(m_Fixed[WIN_SOURCE]);
    } else if (key == Qt::Key_Escape && mods == Qt::NoModifier)
        return OnEscapeKeyPressed();
    else if (key == Qt::Key_Tab && mods == Qt::ControlModifier) {
        SwitchToNextWindow();
        return true;
    }
    // A command hotkey that Qt's shortcuts did not take: the command whose action belongs to the focused
    // main window, to this one or to the source window. Several commands share a key (F5 starts a session
    // and continues the target): only one whose action is enabled now is meant.
    const QKeySequence pressed(e->keyCombination());
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (row->sHotkey.isEmpty() || !row->pAction || !row->pAction->isEnabled() ||
            QKeySequence(row->sHotkey) != pressed)
            continue;
        if (IsActionOfActiveWindow(row->pAction)) {
            ACTION_Trigger(id);
            return true;
        }
    }
    return false;
}

bool CMainWindow::OnEscapeKeyPressed()
{
    CToolTip::Instance()->Hide();
    // The Escape that closed a combo box's list has done its work.
    if (GUI_TakeEscapeUsedUp())
        return true;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->inputMethodQuery(Qt::ImMaximumTextLength).toInt() > 0)
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const int f = int(top->windowFlags());
        if (top->isVisible() && (((f & 0x1) && (f & 0x8)) || ((f & 0x1) && (f & 0x2))))
            return false;
    }
    for (CWindow* w : std::as_const(m_Windows))
        if (w && w->HasFocus() && w->IsEscapeKeyOpActive()) {
            w->CancelOperation();
            return true;
        }
    if (m_Fixed[WIN_SOURCE])
        m_Fixed[WIN_SOURCE]->setFocus();
    return true;
}

void CMainWindow::OnWindowClicked(QObject* obj, QPoint position, int button)
{
    if (auto* bar = qobject_cast<QTabBar*>(obj))
        OnTabBarClicked(bar, position, button);
    else if (button == Qt::RightButton)
        OnTabBarUpdateTimerTimeout();
}

void CMainWindow::OnTabBarClicked(QTabBar* bar, QPoint position, int)
{
    m_ClickedTabWidget = nullptr;
    const int index = bar->tabAt(position);
    if (index < 0)
        return;
    m_PressedTabIndex = m_ReleasedTabIndex = index;
    const QString text = bar->tabText(index);
    for (QWidget* dock : std::as_const(m_DockWindows))
        if (dock->windowTitle() == text) {
            m_ClickedTabWidget = dock;
            dock->setFocus();
        }
}

void CMainWindow::OnTabMoved(int from, int) { m_PressedTabIndex = from; }

void CMainWindow::OnTabBarUpdateTimerTimeout()
{
    for (QTabBar* bar : findChildren<QTabBar*>()) {
        if (bar->isMovable())
            continue;
        bar->setMovable(true);
        connect(bar, SIGNAL(tabMoved(int, int)), this, SLOT(OnTabMoved(int, int)));
        bar->installEventFilter(this);
        bar->setElideMode(Qt::ElideNone);
    }
    auto* clicked = qobject_cast<QDockWidget*>(m_ClickedTabWidget.data());
    if (!clicked)
        return;
    QList<QDockWidget*> list = tabifiedDockWidgets(clicked);
    m_PressedTabIndex = qBound(0, m_PressedTabIndex, int(list.size()));
    list.insert(m_PressedTabIndex, clicked);
    if (!list.isEmpty() && m_ReleasedTabIndex != m_PressedTabIndex && m_ReleasedTabIndex < list.size() &&
        m_PressedTabIndex < list.size()) {
        for (int i = 1; i < list.size(); ++i)
            tabifyDockWidget(list[i - 1], list[i]);
        list[m_PressedTabIndex]->raise();
        m_ReleasedTabIndex = m_PressedTabIndex;
        m_ClickedTabWidget = nullptr;
    }
}

void CMainWindow::OnWindowOpened(CWindow*) { OnSideBarStateChanged(); }

void CMainWindow::OnWindowClosed(CWindow* w)
{
    OnSideBarStateChanged();
    if (m_RegisterWindows.contains(w))
        RemoveRegisterWindow(w);
    if (m_MemoryWindows.contains(w))
        RemoveMemoryWindow(w);
}

void CMainWindow::OnWindowStatusTextChanged()
{
    auto* w = qobject_cast<CWindow*>(sender());
    if (!w || !m_StatusBar)
        return;
    CWindow* source = m_Fixed[WIN_SOURCE];
    if (!w->HasFocus()) {
        // The source window's text also stands for a focused window without a text of its own (a symbol shown
        // from the functions list moves the source cursor while the list keeps the focus).
        if (w != source)
            return;
        for (CWindow* other : std::as_const(m_Windows))
            if (other && other != w && other->HasFocus() && !other->GetStatusText().isEmpty())
                return;
    }
    QString text = w->GetStatusText();
    if (text.isEmpty() && source)
        text = source->GetStatusText();
    m_StatusBar->SetActiveWindowStatus(text);
}

void CMainWindow::OnWindowFloatingStateChanged() { OnTabBarUpdateTimerTimeout(); }

void CMainWindow::_ActivateCodeView(CWindow* w)
{
    CWindow* src = m_Fixed[WIN_SOURCE];
    CWindow* dis = m_Fixed[WIN_DISASSEMBLY];
    if (!w || !src || !dis)
        return;
    if (w == src) {
        src->SetActive(true);
        dis->SetActive(false);
    } else if (w == dis) {
        src->SetActive(false);
        dis->SetActive(true);
    }
}

void CMainWindow::_SetConsoleMemoryWindow(CWindow* w)
{
    if (!m_MemoryWindows.contains(w))
        return;
    m_ConsoleMemoryWindowIndex = int(m_MemoryWindows.indexOf(w));
    // The console echoes the commands of the current memory window only.
    if (auto* console = qobject_cast<CConsoleWindow*>(m_Fixed[WIN_CONSOLE])) {
        for (CWindow* memory : std::as_const(m_MemoryWindows)) {
            if (memory == w)
                console->AddCommandListener(memory);
            else
                console->RemoveCommandListener(memory);
        }
    }
}

void CMainWindow::OnFocusChanged(QWidget* old, QWidget* now)
{
    CToolTip::Instance()->Hide();
    CWindow* oldWin = old ? CWindow::FindParentWindow(old) : nullptr;
    CWindow* nowWin = now ? CWindow::FindParentWindow(now) : nullptr;
    if (oldWin != this) {
        m_LastFocusWidget = old;
        m_LastFocusWindow = oldWin;
    }
    if (!old && now)
        OnFocusChanged(true);
    if (!oldWin || !nowWin)
        return;
    _ActivateCodeView(nowWin);
    _SetConsoleMemoryWindow(nowWin);
    auto trace = [this](CWindow* w) {
        return w && (w == m_Fixed[WIN_INSTR_TRACE] || w == m_Fixed[WIN_CODE_PROFILE] || w == m_Fixed[WIN_TIMELINE]);
    };
    if (trace(oldWin) && !trace(nowWin)) {
        emit BacktraceSelected(-1);
        return;
    }
    if (nowWin == m_Fixed[WIN_SOURCE])
        emit BacktraceSelected(-1);
}

void CMainWindow::OnFocusChanged(bool gained)
{
    if (!gained)
        return;
    // Files edited outside while the application had no focus: the project script is read again (its errors
    // shown), a rebuilt program is offered for reload.
    if (VScript::ReloadIfChanged() > 0)
        ReportScriptError();
    CheckProgramFileModified();
    // Source files changed outside: read again, or asked about when edited here.
    if (CSourceWindow* source = GetSourceWindow())
        source->ReloadChangedDocuments();
    UpdateActions();
}

void CMainWindow::OnPeriodicUpdateTimerTimeout()
{
    UpdateActionDebugHaltResume();
    if (m_TraceEntrySelected != m_LastTraceEntrySelected) {
        m_LastTraceEntrySelected = m_TraceEntrySelected;
        OnBacktraceModeChanged(m_TraceEntrySelected);
    }
    CDevice* device = CDevice::Instance();
    if (m_LastResumeMode == 0 && device->IsConnected() && !device->IsHalted() && IsBackgrMemAccRequired() &&
        !device->IsBMAAvailable())
        AskForBMAEmulation();
}

void CMainWindow::UpdateActionDebugHaltResume()
{
    CDevice* device = CDevice::Instance();
    if (!device->isRunning() || device->IsHalted())
        return;
    if (QAction* cont = Form.A(QStringLiteral("actionDebugContinue"))) {
        cont->setVisible(false);
        ACTION_SetPerformable(cont, true);
        cont->setEnabled(false);
    }
    if (QAction* halt = Form.A(QStringLiteral("actionDebugHalt"))) {
        halt->setVisible(true);
        ACTION_SetPerformable(halt, true);
        halt->setEnabled(CWindow::IsTargetConnected());
    }
}

void CMainWindow::OnBacktraceSelected(I64 index)
{
    if (index == GUI_GetSelectedInstIndex())
        return;
    GUI_SetSelectedInstIndex(index);
    emit BacktraceSelectionChanged(index);
}

void CMainWindow::OnBacktraceSelectionChanged(I64 index)
{
    m_TraceEntrySelected = index >= 0;
    // The code and trace windows colour the chosen position while it is set.
    GUI_SetBacktracePosSelected(m_TraceEntrySelected);
}

void CMainWindow::OnBacktraceModeChanged(bool)
{
    for (CWindow* w : std::as_const(m_Windows))
        if (w)
            w->Repaint();
}

// ---------------------------------------------------------------- the opening step

OPENING_STEP MAINWIN_DecideOpening(const QStringList& args, bool hasDevice, bool noRecentProjects,
                                   bool startWithMostRecent, bool alreadyOpened)
{
    // A script or console line acting before the first paint came round opened something, or is opening it (the
    // step comes round in its load's turns): every step below starts a new project or opens another and would
    // throw it away.
    if (alreadyOpened)
        return OPEN_NOTHING;
    if (!args.isEmpty() && QFileInfo(args.first()).suffix().compare(QLatin1String("vdebug"), Qt::CaseInsensitive) == 0)
        return OPEN_PROJECT_ARGUMENT;
    if (hasDevice)
        return OPEN_FROM_CMDLINE;
    if (noRecentProjects)
        return OPEN_NEW_WITH_WIZARD;
    if (startWithMostRecent)
        return OPEN_MOST_RECENT;
    return OPEN_WELCOME_SCREEN;
}

// The start dialog without a project: its choice is carried out as the commands the menus perform.
void CMainWindow::RunWelcomeScreen()
{
    auto screen = std::make_unique<CWelcomeScreen>(this);
    QList<QAction*> recent;
    for (const QString& path : std::as_const(m_RecentProjects))
        recent.append(new QAction(path, screen.get()));
    screen->SetRecentProjects(recent);
    screen->ApplyFont(QApplication::font());
    GUI_ExecDialog(screen.get());
    switch (screen->m_Choice) {
    case CWelcomeScreen::CHOICE_EMPTY: ACTION_Perform(ID_FILE_NEW_PROJECT); break;
    case CWelcomeScreen::CHOICE_NEW:
        ACTION_Perform(ID_FILE_NEW_PROJECT);
        ACTION_Perform(ID_FILE_NEW_PROJECT_WIZARD);
        break;
    case CWelcomeScreen::CHOICE_EXISTING: ACTION_Perform(ID_FILE_OPEN); break;
    case CWelcomeScreen::CHOICE_RECENT: ACTION_Perform(ID_FILE_OPEN, screen->GetProjectPath()); break;
    default: break;
    }
}

void CMainWindow::OnWindowShown()
{
    // Closed before the first paint came round (a script's File.Exit): the start dialog would run a loop of
    // its own after the application's has been told to end, and the program would never exit.
    if (m_Closing)
        return;
    UpdateSeparatorStyle();
    ReportProbeLibraryPath();
    ConnectWindows();
    const QStringList args = APP_GetCmdLineArgs();
    const CMDLINE_ARGS& cmd = APP_GetCmdLineRecord();
    // What is being opened counts as opened: a program whose load takes turns (the step runs in one of them,
    // before the model answers), a project whose open waits for its timer.
    const CProject* project = CProject::Instance();
    const bool opened = !ELFAPI_GetProgramFileName().isEmpty() || !m_ProgramBeingOpened.isEmpty() ||
                        !project->GetFilePath().isEmpty() || project->IsOpenPending();
    switch (MAINWIN_DecideOpening(args, !cmd.sDevice.isEmpty(), m_RecentProjects.isEmpty(),
                                  SysVars::GetValueByIndex(PREF_START_WITH_MOST_RECENT_PROJ) != 0, opened)) {
    case OPEN_PROJECT_ARGUMENT: ACTION_Perform(ID_FILE_OPEN, args.first()); break;
    case OPEN_FROM_CMDLINE: CreateProjectFromCmdLine(); break;
    case OPEN_NEW_WITH_WIZARD:
        ACTION_Perform(ID_FILE_NEW_PROJECT);
        ACTION_Perform(ID_FILE_NEW_PROJECT_WIZARD);
        break;
    case OPEN_MOST_RECENT: ACTION_Perform(ID_FILE_OPEN, m_RecentProjects.first()); break;
    case OPEN_WELCOME_SCREEN: RunWelcomeScreen(); break;
    case OPEN_NOTHING: break;
    }
    OnSideBarStateChanged();
    ACTION_ReportUnlinked();
}

// ---------------------------------------------------------------- the close sequence

void CMainWindow::OnWindowClosed(QCloseEvent* event) { closeEvent(event); }

void CMainWindow::closeEvent(QCloseEvent* event)
{
    // A project script, a sleeping command, the read of a project file or other long work taking its turns
    // runs further down this stack and uses what closing frees: the script is stopped (it unwinds at its next
    // statement), the sleep ends, the read or work is cancelled, and the close is carried out once they have
    // returned. Until then nothing is asked: the questions would come in the middle of them.
    const bool inTurn = CLongWork::IsInTurn();
    if (!m_Closing && (m_Sleeping || VScript::GetCallLevel() > 0 || VScript::IsLoading() || inTurn)) {
        m_CloseRequested = true;
        m_SleepCancelled = true;
        if (VScript::GetCallLevel() > 0) {
            VScript::SetClosing();
            m_ScriptStoppedForClose = true;
        }
        if (VScript::IsLoading() || (inTurn && VScript::GetCallLevel() == 0))
            CLongWork::CancelOutermost();
        event->ignore();
        QTimer::singleShot(CLOSE_RETRY_MS, this, &QWidget::close);
        return;
    }
    m_CloseRequested = false;
    const bool scriptStopped = m_ScriptStoppedForClose;
    m_ScriptStoppedForClose = false;
    // Answered before the session was stopped for this close: the project's question, and whether the user file
    // goes. The documents answered then keep no unsaved edits: only edits made since are asked about.
    bool askedBeforeStop = std::exchange(m_CloseAskedBeforeStop, false);
    bool withoutUserFile = std::exchange(m_CloseWithoutUserFile, false);
    // A close the user calls off after the project script was stopped for it: the script is parsed again,
    // so that its event functions run as before (a stopped script refuses every call).
    auto keepOpen = [&] {
        if (scriptStopped && VScript::IsClosing() && !VScript::GetText().isEmpty())
            VScript::LoadText(VScript::GetText());
        event->ignore();
    };
    // A new project without a file is saved under a name the user gives. The documents are answered for but stay
    // open: the user file lists them. A cancelled question or save keeps the window, and so does a document the
    // user wants to keep editing or that could not be saved.
    const auto askSave = [this](bool project) {
        if (project && AskSaveProject() == 2)
            return true;
        CSourceWindow* source = GetSourceWindow();
        return source && source->HasDocumentWithUnsavedChanges() && source->AskSaveAllKeepOpen() == 2;
    };
    CDevice* device = CDevice::Instance();
    if (device->IsConnected()) {
        if (MSGBOX_AskStopDebugging() != 1) {
            keepOpen();
            return;
        }
        // Every question of the close comes while it can still be called off with the session going on: the
        // project, the documents with unsaved changes, then a user file that cannot be written (it is written
        // again once the session has ended).
        const int userFile = askSave(true) ? 2 : _SaveUserFileBeforeClose();
        if (userFile == 2) {
            keepOpen();
            return;
        }
        askedBeforeStop = true;
        withoutUserFile = userFile == 0;
        // A session lost while the user was asked has ended already: no disconnect would come to close.
        if (device->IsConnected()) {
            m_CloseAskedBeforeStop = askedBeforeStop;
            m_CloseWithoutUserFile = withoutUserFile;
            OnActionDebugStopTriggered();
            m_ClosePending = 3;
            event->ignore();
            return;
        }
    }
    if (askSave(!askedBeforeStop)) {
        keepOpen();
        return;
    }
    if (!withoutUserFile && _SaveUserFileBeforeClose() == 2) {
        keepOpen();
        return;
    }
    m_Closing = 1;
    CMessageBox::ResetDoNotShowAgain();
    for (QTimer* t : findChildren<QTimer*>())
        if (t->parent() == this)
            t->stop();
    SaveAppSettings();
    SavePerspectives();
    // An open requested just before would start reading while the device thread is stopped below.
    CProject::Instance()->CancelOpen();
    CProject::Instance()->Close();
    // The device's own stop cancels the pending jobs and ends the thread under the device's locks.
    device->StopThread();
    GUI_SaveColorsAndFonts();
    GUI_ClearFontCache();
    SysVars::SavePreferences();
    SysVars::ResetAll();
    {
        QMutexLocker lock(&device->Mutex());
        ELFAPI_Deinit();
    }
    Core::Deinit();
    ITRACE_Clear();
    POWER_Clear();
    CWindow::closeEvent(event);
    // Dialogs and other windows of their own close with the main window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && !w->parentWidget() && w->isVisible())
            w->close();
    event->accept();
}
