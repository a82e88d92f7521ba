// The main window's set-up: the user interface and application state, the panels, the timers, the
// metatypes and every connection the main window makes.
#include "app/mainwindow.h"

#include "app/appenv.h"
#include "device/device.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/longworkdialog.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/timer.h"
#include "gui/framework/toolbar.h"
#include "gui/graphs/powerstore.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/srcloc.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMetaType>
#include <QToolButton>

namespace {

// Actions whose triggered() reaches "On" + name + "Triggered" ("actionProj..." -> "OnActionProject..."),
// in connection order.
const char* const g_AutoConnected[] = {
    "actionFileNewProject",
    "actionFileNewProjectWizard",
    "actionFileOpen",
    "actionFileOpenRecentProgram",
    "actionFileLoad",
    "actionFileClose",
    "actionFileCloseAll",
    "actionFileCloseAllButThis",
    "actionFileCloseAllUnedited",
    "actionFileSelectInExplorer",
    "actionFileSave",
    "actionFileSaveAll",
    "actionFileSaveProjAs",
    "actionFileExit",
    "actionEditCopy",
    "actionEditPreference",
    "actionEditSysVar",
    "actionEditFont",
    "actionEditColor",
    "actionEditDisplayFormat",
    "actionFindText",
    "actionFindTextInFiles",
    "actionFindSrcFile",
    "actionFindFunc",
    "actionFindGlobalData",
    "actionToolsVantleSettings",
    "actionToolsTraceSettings",
    "actionFileExportDisassembly",
    "actionToolsPreferences",
    "actionToolsSysVars",
    "actionDebugConnect",
    "actionDebugDisconnect",
    "actionDebugStop",
    "actionDebugContinue",
    "actionDebugHalt",
    "actionDebugDownload",
    "actionDebugStepInto",
    "actionDebugStepOut",
    "actionDebugStepOver",
    "actionDebugSetNextPC",
    "actionDebugSetNextStmnt",
    "actionDebugRunTo",
    "actionDebugSetResetMode",
    "actionDebugSetConnectMode",
    "actionDebugReadIntoInstCache",
    "actionDebugIsHalted",
    "actionHelpAbout",
    "actionHelpManual",
    "actionHelpCommands",
    "actionOSAddContextSwitchSymbol",
    "actionUtilSleep",
    "actionScriptExec",
    "actionScriptDefineConst",
    "actionWindowShow",
    "actionWindowClose",
    "actionWindowCloseAll",
    "actionWindowDock",
    "actionWindowUndock",
    "actionWindowSetDisplayFormat",
    "actionWindowAdd",
    "actionWindowInsert",
    "actionWindowRemove",
    "actionWindowClear",
    "actionWindowExpandAll",
    "actionWindowCollapseAll",
    "actionToolbarShow",
    "actionToolbarClose",
    "actionToolbarShowFile",
    "actionToolbarShowViews",
    "actionToolbarShowDebug",
    "actionToolbarShowBreakpoints",
    "actionSetDevice",
    "actionSetVantleScript",
    "actionSetVantleLogFile",
    "actionProjAddSvdFile",
    "actionSetJTAGConfig",
    "actionSetTIFSpeed",
    "actionProjConfigSWO",
    "actionProjSetSWO",
    "actionProjSetTraceSource",
    "actionProjSetTracePortWidth",
    "actionProjSetTraceTiming",
    "actionProjSetTraceFile",
    "actionSetSemihosting",
    "actionConfigSemihosting",
    "actionSetMBX",
    "actionProjSetOSPlugin",
    "actionProjSetCorePlugin",
    "actionProjSetOSScript",
    "actionProjSetBPType",
    "actionProjRelocateSymbols",
    "actionProjSetConsoleLogFile",
    "actionProjSetTerminalLogFile",
    "actionProjDisableSessionSave",
    "actionProjSetMemZoneRunning",
    "actionProjAddRootPath",
    "actionProjAddSearchPath",
    "actionProjAddFileAlias",
    "actionProjAddPathSubstitute",
    "actionShowData",
    "actionShowMemoryMap",
    "actionShowSource",
    "actionShowDeclaration",
    "actionShowDefinition",
    "actionShowDisassembly",
    "actionShowCallGraph",
    "actionShowLine",
    "actionShowInstTrace",
    "actionShowMemory",
    "actionShowNextResult",
    "actionShowPrevResult",
    "actionShowPC",
    "actionShowPCLine",
    "actionWindowShowFullScreen",
    "actionBreakClearAll",
    "actionBreakClearAllOnData",
    "actionBreakSetOnSrc",
    "actionBreakSetOnSrcEx",
    "actionBreakClearOnSrc",
    "actionBreakEnableOnSrc",
    "actionBreakDisableOnSrc",
    "actionBreakSetOnData",
    "actionBreakClearOnData",
    "actionBreakEnableOnData",
    "actionBreakDisableOnData",
    "actionBreakSetOnSymbol",
    "actionBreakClearOnSymbol",
    "actionBreakEnableOnSymbol",
    "actionBreakDisableOnSymbol",
    "actionBreakSet",
    "actionBreakSetEx",
    "actionBreakClear",
    "actionBreakEnable",
    "actionBreakDisable",
    "actionBreakEdit",
    "actionBreakEditOnData",
    "actionBreakEditOnSymbol",
    "actionBreakSetType",
    "actionBreakSetCommand",
    "actionBreakSetCommandOnAddr",
    "actionTargetSetReg",
    "actionTargetGetReg",
    "actionTargetWriteU32",
    "actionTargetWriteU16",
    "actionTargetWriteU8",
    "actionTargetReadU32",
    "actionTargetReadU16",
    "actionTargetReadU8",
    "actionTargetFillMemory",
    "actionTargetLoadMemory",
    "actionTargetSaveMemory",
    "actionTargetSetEndianess",
    "actionTargetSetFPU",
    "actionTargetLoadMemoryMap",
    "actionTargetAddMemorySegment",
    "actionExecConnect",
    "actionExecReset",
    "actionExecDownload",
    "actionElfGetBaseAddr",
    "actionElfGetEntryPointPC",
    "actionElfGetEntryFuncPC",
    "actionElfGetExprValue",
    "actionElfGetEndianess",
    "actionTraceSetPoint",
    "actionTraceClearPoint",
    "actionTraceEnablePoint",
    "actionTraceDisablePoint",
    "actionTraceClearAllPoints",
    "actionWatchAdd",
    "actionWatchInsert",
    "actionWatchRemove",
    "actionWatchDialog",
};

// Actions whose slot does not follow the naming rule.
struct SLOT_EXCEPTION
{
    // Object name to look up. ConnectSignals searches the form's actions first and then the own
    // actions of the Connect and Reset menus.
    const char* sAction;
    // Text from SLOT(), so it begins with the digit Qt puts before a slot signature;
    // _ConnectAction passes it on whole and drops that digit only for its own record.
    const char* sSlot;
    bool bPlain; // connected without the command listeners' bracket
};
// Several rows may share a slot: the Reset command and its three modes all reach
// OnActionDebugResetTriggered, and the Start command and its three modes reach
// OnActionDebugStartTriggered. A row whose action is not found is skipped by _ConnectAction.
const SLOT_EXCEPTION g_SlotExceptions[] = {
    {"actionDebugExec", SLOT(OnActionExecCmdTriggered()), false},
    {"actionDebugReset", SLOT(OnActionDebugResetTriggered()), false},
    {"actionDebugResetHalt", SLOT(OnActionDebugResetTriggered()), false},
    {"actionDebugResetRun", SLOT(OnActionDebugResetTriggered()), false},
    {"actionDebugResetBreakAtSymbol", SLOT(OnActionDebugResetTriggered()), false},
    {"actionDebugStart", SLOT(OnActionDebugStartTriggered()), false},
    {"actionDebugDownloadReset", SLOT(OnActionDebugStartTriggered()), false},
    {"actionDebugAttach", SLOT(OnActionDebugStartTriggered()), false},
    {"actionDebugAttachHalt", SLOT(OnActionDebugStartTriggered()), false},
    {"actionSetTargetInterface", SLOT(OnActionSetTargetIFTriggered()), false},
    {"actionSetHostInterface", SLOT(OnActionSetHostIFTriggered()), false},
    {"actionProjAddMBXSearchRange", SLOT(OnActionAddMBXSearchRangeTriggered()), false},
    {"actionTargetSetAccessWidth", SLOT(OnActionSetAccessWidthTriggered()), false},
    {"actionTargetPowerOn", SLOT(OnActionTargetPowerTriggered()), false},
    {"actionTargetWriteU64", SLOT(OnActionTargetWriteU64Triggered()), false},
    {"actionWindowNewMemoryWindow", SLOT(OnActionNewMemoryWindowTriggered()), false},
    {"actionWindowNewRegistersWindow", SLOT(OnActionNewRegisterWindowTriggered()), false},
    {"actionUtilLog", SLOT(OnActionUtilLogTriggered()), true},
    {"actionUtilLogHex", SLOT(OnActionUtilLogHexTriggered()), true},
};

// Actions that do not act window-wide.
const char* const g_NotWindowWide[] = {
    "actionFileExportDisassembly",
    "actionEditCopy",
    "actionWindowNewMemoryWindow",
    "actionWindowNewRegistersWindow",
    "actionDebugDownloadReset",
    "actionDebugAttach",
    "actionDebugAttachHalt",
    "actionDebugResetHalt",
    "actionDebugResetBreakAtSymbol",
    "actionDebugResetRun",
    "actionBreakSetOnData",
    "actionBreakClearOnData",
    "actionBreakEnableOnData",
    "actionBreakDisableOnData",
    "actionBreakSetOnSymbol",
    "actionBreakClearOnSymbol",
    "actionBreakEnableOnSymbol",
    "actionBreakDisableOnSymbol",
    "actionBreakClearAllOnData",
    "actionSetVantleScript",
    "actionSetVantleLogFile",
    "actionProjSetSWO",
    "actionExecConnect",
    "actionExecReset",
    "actionExecDownload",
    "actionWatchDialog",
};

// Example: "actionProjAddSvdFile" loses its first six characters, "ProjAddSvdFile" becomes
// "ProjectAddSvdFile", and the result is "OnActionProjectAddSvdFileTriggered()". The result lacks
// the leading digit of a SLOT() text, which ConnectSignals adds.
QString _SlotName(const QString& action)
{
    QString base = action.mid(6); // after "action"
    // The second test keeps a name that already says "Project" as it is; without it "ProjectX"
    // would turn into "ProjectectX".
    if (base.startsWith(QLatin1String("Proj")) && !base.startsWith(QLatin1String("Project")))
        base = QStringLiteral("Project") + base.mid(4);
    return QStringLiteral("OnAction") + base + QStringLiteral("Triggered()");
}

// Fills the panel record with a main button and a menu button laid out side by side in the widget.
// The widget becomes the parent of the layout and both buttons, so the pointers in the record hold
// only as long as the widget lives.
void _BuildPanel(TOOLBAR_PANEL& panel, QWidget* widget, bool connect)
{
    if (widget->objectName().isEmpty())
        widget->setObjectName(connect ? QStringLiteral("ConnectPanel") : QStringLiteral("ResetPanel"));
    widget->resize(98, 22);
    widget->setMaximumSize(98, 22);
    // Maximum makes the size hint the upper limit, so the panel shrinks to its buttons instead of
    // taking the 98 pixels allowed. With the limits below that is at most 2 + 20 + 18 = 40 pixels
    // for Connect and 2 + 20 + 18 + 2 = 42 for Reset.
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    // A newly made QSizePolicy has this flag cleared, so it is carried over from the policy being
    // replaced; the button policies below do the same.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
    panel.Widget = widget;
    panel.horizontalLayout = new QHBoxLayout(widget);
    panel.horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    panel.horizontalLayout->setSpacing(0);
    panel.horizontalLayout->setContentsMargins(2, 0, connect ? 0 : 2, 0);
    panel.MainButton = new QToolButton(widget);
    panel.MainButton->setObjectName(connect ? QStringLiteral("buttonConnect") : QStringLiteral("buttonReset"));
    // Only the Connect button gets a policy of its own here; the Reset button keeps the one
    // QToolButton starts with.
    if (connect) {
        QSizePolicy p(QSizePolicy::Maximum, QSizePolicy::Fixed);
        p.setHeightForWidth(panel.MainButton->sizePolicy().hasHeightForWidth());
        panel.MainButton->setSizePolicy(p);
    }
    panel.MainButton->setMaximumSize(20, 22);
    // The icon at start only: _ShowPanelMode replaces it with the icon of the chosen mode's
    // action.
    panel.MainButton->setIcon(
        GUI_GetIcon(connect ? QStringLiteral("control-power-green.png") : QStringLiteral("reset.png")));
    panel.MainButton->setIconSize(QSize(16, 16));
    panel.MainButton->setText(QString());
    panel.MenuButton = new QToolButton(widget);
    panel.MenuButton->setObjectName(connect ? QStringLiteral("buttonConnectMenu") : QStringLiteral("buttonResetMenu"));
    QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixed.setHeightForWidth(panel.MenuButton->sizePolicy().hasHeightForWidth());
    panel.MenuButton->setSizePolicy(fixed);
    panel.MenuButton->setMaximumSize(18, 22);
    panel.MenuButton->setIcon(
        GUI_GetIcon(connect ? QStringLiteral("menu-indicator-green.png") : QStringLiteral("menu-indicator.png")));
    panel.MenuButton->setIconSize(QSize(13, 13));
    // The button's icon already is the menu arrow, so the indicator that the style would draw on
    // top of it gets an empty image.
    panel.MenuButton->setStyleSheet(QStringLiteral("QToolButton:menu-indicator{image:url();}"));
    // The menu opens as soon as the button is pressed, which is why ConnectSignals connects only
    // the main button to a command.
    panel.MenuButton->setPopupMode(QToolButton::InstantPopup);
    // The order in this list is the order from left to right. NoFocus leaves the keyboard focus in
    // the window the user works in when a button is clicked, so a command that depends on the
    // active window still finds it.
    for (QToolButton* b : {panel.MainButton, panel.MenuButton}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        panel.horizontalLayout->addWidget(b, 0);
    }
}

} // namespace

// Makes the argument types known to Qt under the names that signal signatures use. A queued
// connection looks its argument types up by these names and cannot deliver the call when one is
// unknown, so this has to run before such a signal is emitted. One type may need several names, as
// CSrcLoc and U64 do here.
void CMainWindow::RegisterMetaTypes()
{
    // Qt drops a const reference when it normalises a signature but keeps a plain one, so the
    // spelling with the ampersand needs its own entry.
    qRegisterMetaType<QStringList>("QStringList&");
    qRegisterMetaType<CSrcLoc>("QSrcLoc");
    qRegisterMetaType<CSrcLoc>("CSrcLoc");
    // FuncSelected spells its argument with this name, so registering U64 under "U64" alone would
    // not cover it.
    qRegisterMetaType<U64>("ELF_SYM_HANDLE");
    qRegisterMetaType<QList<U32>>("QList<U32>");
    qRegisterMetaType<QList<I64>>("QList<I64>");
    qRegisterMetaType<QList<QString>>("QList<QString>");
    qRegisterMetaType<U32>("U32");
    qRegisterMetaType<I32>("I32");
    qRegisterMetaType<I64>("I64");
    qRegisterMetaType<U64>("U64");
    qRegisterMetaType<U8>("U8");
    qRegisterMetaType<PLUGIN_TYPES>("PLUGIN_TYPES");
    qRegisterMetaType<DOWNLOAD_MODES>("DOWNLOAD_MODES");
}

// Builds the window in an order the steps depend on: the form first, then the panels and the
// linking of actions, then the stored preferences, and after these whatever reads them. Timers and
// debug windows are only created here; ConnectSignals and ConnectWindows hook them up and
// therefore have to run later.
void CMainWindow::InitUi()
{
    // Everything below fetches its actions, menus and tool bars from Form, so nothing that uses it
    // may move above this call.
    MAINWINDOW_SetupForm(Form, this);
    // The watched data window's two commands: linked by object name below, outside the form's actions.
    auto* refreshRate = new QAction(QStringLiteral("Set &Refresh Rate"), this);
    // The object name is what the linking goes by, so it has to be set before
    // ACTION_LinkWidgetActions runs. As the action is not in Form.Actions, AddWindowActions does
    // not add it to the window.
    refreshRate->setObjectName(QStringLiteral("actionEditRefreshRate"));
    connect(refreshRate, &QAction::triggered, this, &CMainWindow::OnActionEditRefreshRateTriggered);
    auto* memZone = new QAction(QStringLiteral("Set Memory &Zone"), this);
    memZone->setObjectName(QStringLiteral("actionEditMemZone"));
    connect(memZone, &QAction::triggered, this, &CMainWindow::OnActionEditMemZoneTriggered);
    // Both panels come before ACTION_LinkWidgetActions because _InitPanel gives the menus' own
    // actions the names actionDebugReset and actionDebugStart.
    InitResetPanel();
    InitConnectPanel();
    InitStatusBar();
    GUI_InstallLongWorkView(this);
    // Sets the locale for default-constructed QLocale objects and, in the next line, for this
    // widget and the children that inherit it, so that numbers keep a decimal point whatever the
    // system's language is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::AnyTerritory));
    setLocale(QLocale(QLocale::English, QLocale::AnyTerritory));
    ACTION_LinkWidgetActions(this);
    AddWindowActions();
    setWindowIcon(GUI_GetIcon(QStringLiteral("magnifier-32.png")));
    // A QSettings object created without arguments finds its storage by these two names, so they
    // are set before the preferences are loaded.
    QCoreApplication::setOrganizationName(APP_GetCompanyName());
    QCoreApplication::setApplicationName(APP_GetTitle(false, false));
    // Defaults first, stored preferences second; the other way round the reset would undo what was
    // loaded. Fonts and colours follow the same order below.
    SysVars::ResetAll();
    SysVars::SetValue(SysVars::GetRow(PREF_RESET_DIALOG_DNSA), 0, false);
    SysVars::LoadPreferences();
    GUI_ResetFontsAndColors();
    GUI_LoadColorsAndFonts();
    InitWindowMenu();
    APP_InstallFileFinder();
    FILEFINDER_Install();
    // UniqueConnection keeps the slot from being called twice for one signal should this
    // connection be made again.
    connect(CFileFinder::Instance(), &CFileFinder::SrcFilePathResolved, this, &CMainWindow::OnSrcFileLocated,
            Qt::UniqueConnection);
    connect(CFileFinder::Instance(), &CFileFinder::SrcFileResStatsChanged, this,
            &CMainWindow::OnFilePathResolutionStatsChanged, Qt::UniqueConnection);
    MAINWIN_InitTraceStore();
    // Reads a preference, so it has to stay below LoadPreferences; earlier it would get the
    // default instead of the user's value.
    POWER_Init(SysVars::GetValueByIndex(PREF_MAX_POWER_SAMPLES));
    CreateDebugWindows();
    CreateTimers();
    SetupToolBars();
}

// Adds the actions to the main window itself, because Qt honours an action's shortcut only through
// a widget that holds the action. Those named in g_NotWindowWide are left out and work just where
// they are placed.
void CMainWindow::AddWindowActions()
{
    QSet<QString> skip;
    for (const char* name : g_NotWindowWide)
        skip.insert(QString::fromLatin1(name));
    for (QAction* a : std::as_const(Form.Actions))
        if (!skip.contains(a->objectName()))
            addAction(a);
    // The entries of the two panel menus go through the same filter, which holds back the mode
    // actions such as actionDebugAttach. Adding an action the window already has does not
    // duplicate it.
    for (const char* menu : {"menuConnect", "menuReset"})
        if (QMenu* m = Form.M(QString::fromLatin1(menu)))
            for (QAction* a : m->actions())
                if (!skip.contains(a->objectName()))
                    addAction(a);
    // The filter above only avoids adding Copy; this also takes it off if the form's set-up had
    // put it on the window. Nothing happens when it is not there.
    removeAction(Form.A(QStringLiteral("actionEditCopy")));
}

void CMainWindow::InitResetPanel() { _InitPanel(false); }

void CMainWindow::InitConnectPanel() { _InitPanel(true); }

// Builds a panel in the Debug tool bar before its action, gives its menu button the mode menu and names the
// menu's own action after its command row.
void CMainWindow::_InitPanel(bool connect)
{
    TOOLBAR_PANEL& panel = connect ? ConnectPanel : ResetPanel;
    QMenu* menu = Form.M(connect ? QStringLiteral("menuConnect") : QStringLiteral("menuReset"));
    // The tool bar is the parent, and insertWidget below hands it the ownership as well, so the
    // panel goes away with the tool bar.
    auto* widget = new QWidget(Form.toolBarDebug);
    widget->setMaximumHeight(20);
    _BuildPanel(panel, widget, connect);
    panel.MenuButton->setMenu(menu);
    // The place is given by the action that follows the panel, Stop for Connect and Step Over for
    // Reset, so it does not matter which panel InitUi builds first.
    Form.toolBarDebug->insertWidget(
        Form.A(connect ? QStringLiteral("actionDebugStop") : QStringLiteral("actionDebugStepOver")), widget);
    // ConnectSignals finds the menu's own action by this name when it goes through
    // g_SlotExceptions; with another name the Start and Reset rows there would stay unconnected.
    menu->menuAction()->setObjectName(connect ? QStringLiteral("actionDebugStart")
                                              : QStringLiteral("actionDebugReset"));
    menu->menuAction()->setStatusTip(connect ? QStringLiteral("Start Debugging")
                                             : QStringLiteral("Resets the Program"));
}

void CMainWindow::InitStatusBar()
{
    m_StatusBar = CStatusBar::Instance(this);
    // QMainWindow takes ownership of the status bar and deletes it, so m_StatusBar must not be
    // deleted separately.
    setStatusBar(m_StatusBar);
    m_StatusBar->setSizeGripEnabled(false);
}

void CMainWindow::InitWindowMenu()
{
    if (QMenu* menu = Form.M(QStringLiteral("menuWindow"))) {
        // The entries are brought up to date just before the menu shows, so they need no upkeep as
        // windows open and close. One slot on the menu's triggered signal then serves whichever
        // entry is picked.
        Connect(menu, SIGNAL(aboutToShow()), this, SLOT(UpdateWindowMenu()));
        Connect(menu, SIGNAL(triggered(QAction*)), this, SLOT(OnWindowMenuActionTriggered(QAction*)));
    }
    // Light text means a dark background, which needs the white icon. Lightness runs from 0 to
    // 255: black text gives 0 and the normal icon, white text gives 255 and the white one, and 99
    // still counts as dark text.
    const bool dark = palette().color(QPalette::Text).lightness() > 99;
    Form.A(QStringLiteral("actionToolsSysVars"))
        ->setIcon(
            GUI_GetIcon(dark ? QStringLiteral("edit-mathematics-white.png") : QStringLiteral("edit-mathematics.png")));
    SetupMenuView();
}

// Creates and configures the timers without starting any. The TIMER id is the index in m_Timers,
// and ConnectSignals reads the same entries, so this has to run first.
void CMainWindow::CreateTimers()
{
    // Intervals are in milliseconds. Only the periodic timer repeats; the others fire once per
    // start and have to be started again for the next event.
    struct
    {
        TIMER Id;
        int Interval;
        bool SingleShot;
    } const timers[] = {{TIMER_PERIODIC, 200, false},
                        {TIMER_TAB_BAR, 200, true},
                        {TIMER_WINDOW_SHOWN, 10, true},
                        {TIMER_AFTER_HALT, 100, true},
                        {TIMER_MESSAGE_BOX, 100, true}};
    for (const auto& t : timers) {
        m_Timers[t.Id] = new CTimer(this);
        m_Timers[t.Id]->setInterval(t.Interval);
        m_Timers[t.Id]->setSingleShot(t.SingleShot);
    }
}

// Connects the action's triggered signal and, when that worked, records the slot under the
// action's object name. A null action is passed over, so a table may name an action the form does
// not have.
void CMainWindow::_ConnectAction(QAction* action, const char* slot, bool plain)
{
    if (!action)
        return;
    // Both ways come down to a bool: Qt's connection object converts to false when the slot's
    // signature does not exist, and such an action is then not recorded in m_ActionSlots.
    const bool ok = plain ? bool(QObject::connect(action, SIGNAL(triggered()), this, slot))
                          : Connect(action, SIGNAL(triggered()), this, slot);
    // The record leaves out the digit that SLOT() puts in front: "1OnActionFileOpenTriggered()" is
    // stored as "OnActionFileOpenTriggered()".
    if (ok)
        m_ActionSlots.insert(action->objectName(), QString::fromLatin1(slot + 1));
}

// Ties timers, actions, panel buttons and the project to the main window's slots. InitUi must have
// run, since the form, panels, timers and debug windows are used here. Call it once: the plain
// string connections to the project are not unique, and a second run would make each of their
// slots run twice per signal.
void CMainWindow::ConnectSignals()
{
    // On the application object the filter sees the events of the main thread's objects before
    // they do, not just those of this window.
    QCoreApplication::instance()->installEventFilter(this);
    Connect(m_Timers[TIMER_TAB_BAR], SIGNAL(timeout()), this, SLOT(OnTabBarUpdateTimerTimeout()));
    Connect(m_Timers[TIMER_PERIODIC], SIGNAL(timeout()), this, SLOT(OnPeriodicUpdateTimerTimeout()));
    Connect(m_Timers[TIMER_WINDOW_SHOWN], SIGNAL(timeout()), this, SLOT(OnWindowShown()));
    Connect(m_Timers[TIMER_AFTER_HALT], SIGNAL(timeout()), this, SLOT(OnTargetHaltedAndTOElapsed()));
    Connect(m_Timers[TIMER_MESSAGE_BOX], SIGNAL(timeout()), this, SLOT(OnMessageBoxTimerTimeout()));

    for (const char* name : g_AutoConnected) {
        // Builds by hand what SLOT() would give, the digit 1 followed by the signature, because
        // the slot's name is only known at run time. The byte array is kept in a variable so that
        // the pointer stays valid during the call.
        const QByteArray slot = "1" + _SlotName(QString::fromLatin1(name)).toLatin1();
        _ConnectAction(Form.A(QString::fromLatin1(name)), slot.constData());
    }
    // Looks in the form first, then at the menus' own actions, which carry the names _InitPanel
    // gave them. Null when neither has the name, which _ConnectAction accepts.
    auto find = [this](const QString& name) -> QAction* {
        if (QAction* a = Form.A(name))
            return a;
        for (const char* menu : {"menuConnect", "menuReset"})
            if (QMenu* m = Form.M(QString::fromLatin1(menu)); m && m->menuAction()->objectName() == name)
                return m->menuAction();
        return nullptr;
    };
    for (const SLOT_EXCEPTION& e : g_SlotExceptions)
        _ConnectAction(find(QString::fromLatin1(e.sAction)), e.sSlot, e.bPlain);
    // pressed() fires when the mouse button goes down, not on release. These two slots are
    // therefore reached from a tool button as well as from the menu actions in g_SlotExceptions.
    Connect(ResetPanel.MainButton, SIGNAL(pressed()), this, SLOT(OnActionDebugResetTriggered()));
    Connect(ConnectPanel.MainButton, SIGNAL(pressed()), this, SLOT(OnActionDebugStartTriggered()));
    // The keys are the actions that show a window, all sharing one slot. An action put into
    // m_ViewMap after this loop is not connected here, so the map must be complete by now.
    for (auto it = m_ViewMap.cbegin(); it != m_ViewMap.cend(); ++it)
        _ConnectAction(it.key(), SLOT(OnActionViewWindowTriggered()));

    CProject* project = CProject::Instance();
    connect(project, SIGNAL(ModifiedChanged(bool)), this, SLOT(OnProjectModifiedChanged(bool)));
    connect(project, SIGNAL(AboutToClose(QString)), this, SLOT(OnProjectAboutToClose(QString)));
    // Without a call stack window the connection is simply left out; the window has to be in
    // m_Fixed before this line.
    if (CWindow* callStack = m_Fixed[WIN_CALL_STACK])
        connect(callStack, SIGNAL(CallStackChanged()), this, SLOT(OnCallStackChanged()));
    _ConnectDocuments();
    _ClearFileArgsAfterRun();
}

// Wires one window to the main window and the project: its status and floating changes go to the
// main window, while changed variables, opened and closed windows and the project's opening and
// closing go to it. ConnectWindows calls it for each entry of m_Windows. Apart from ColumnsFitted
// the connections are not unique, so a window must pass through only once.
void CMainWindow::ConnectWindow(CWindow* window)
{
    if (!window)
        return;
    connect(window, SIGNAL(StatusTextChanged()), this, SLOT(OnWindowStatusTextChanged()));
    // The slot takes no argument; Qt allows a slot to accept fewer than its signal sends.
    connect(window, SIGNAL(FloatingStateChanged(bool)), this, SLOT(OnWindowFloatingStateChanged()));
    connect(this, SIGNAL(SysVarEdited(int, I64)), window, SLOT(OnSysVarChanged(int, I64)));
    connect(this, SIGNAL(InitComplete()), window, SLOT(OnGuiInitComplete()));
    connect(this, SIGNAL(WindowOpened(CWindow*)), window, SLOT(OnWindowOpened(CWindow*)));
    connect(this, SIGNAL(WindowClosed(CWindow*)), window, SLOT(OnWindowClosed(CWindow*)));
    CProject* project = CProject::Instance();
    connect(project, SIGNAL(Opened(QString)), window, SLOT(OnProjectFileOpened(QString)));
    connect(project, SIGNAL(Closed(QString)), window, SLOT(OnProjectFileClosed(QString)));
    // The main window comes through here like the others. Without this test the connection would
    // be made again for each window, and one edited preference would be handled that many times.
    if (window == this)
        connect(this, SIGNAL(UserPreferenceEdited(int, I64)), this, SLOT(OnUserPreferenceChanged(int, I64)));
    if (auto* table = qobject_cast<CModelViewWindow*>(window))
        connect(table, &CModelViewWindow::ColumnsFitted, this, &CMainWindow::OnWindowColumnsFitted,
                Qt::UniqueConnection);
    // Passes the dock's signals on as the window's own. When the dock is detached,
    // topLevelChanged(true) becomes the window's FloatingStateChanged(true), which the connection
    // above takes to OnWindowFloatingStateChanged. A window without a dock skips this.
    if (CDockWindow* dock = window->GetDock()) {
        connect(dock, SIGNAL(visibilityChanged(bool)), window, SIGNAL(VisibilityChanged(bool)));
        connect(dock, SIGNAL(topLevelChanged(bool)), window, SIGNAL(FloatingStateChanged(bool)));
    }
}

// Joins the windows so that a selection in one reaches them all, then announces that the set-up is
// complete. It works on the m_Windows of this moment; a window added later gets none of these
// connections from here.
void CMainWindow::ConnectWindows()
{
    // The signatures are plain text checked only at run time, so a signal or slot that is renamed
    // must be changed here too, or the connection fails with no more than a warning.
    static const char* const pairs[][2] = {
        {SIGNAL(InstSelected(I64)), SLOT(OnInstSelected(I64))},
        {SIGNAL(BacktraceSelected(I64)), SLOT(OnBacktraceSelected(I64))},
        {SIGNAL(BacktraceSelectionChanged(I64)), SLOT(OnBacktraceSelectionChanged(I64))},
        {SIGNAL(SrcLocSelected(CSrcLoc, int)), SLOT(OnSrcLocSelected(CSrcLoc, int))},
        {SIGNAL(FuncSelected(ELF_SYM_HANDLE)), SLOT(OnFuncSelected(ELF_SYM_HANDLE))},
        {SIGNAL(TimeReferencesChanged()), SLOT(OnTimeReferencesChanged())},
        {SIGNAL(TimeSelected(I64)), SLOT(OnTimeSelected(I64))},
        {SIGNAL(SymbolSelected(U64)), SLOT(OnSymbolSelected(U64))},
        {SIGNAL(CallFrameSelected(int)), SLOT(OnCallFrameSelected(int))},
    };
    // Each window is connected to each, itself included, so a window also answers its own
    // selection. The count grows with the square: 10 windows and 9 pairs make 900 connections.
    // as_const keeps the loop from detaching the shared list.
    for (CWindow* a : std::as_const(m_Windows))
        for (CWindow* b : std::as_const(m_Windows))
            for (const auto& p : pairs)
                connect(a, p[0], b, p[1]);
    const char* const fileSignals[][2] = {
        {SIGNAL(DataFileOpened(QString)), SLOT(OnDataFileOpened(QString))},
        {SIGNAL(DataFileAboutToDownload(QString)), SLOT(OnDataFileAboutToDownload(QString))},
        {SIGNAL(DataFileDownloaded(QString)), SLOT(OnDataFileDownloaded(QString))},
    };
    for (CWindow* w : std::as_const(m_Windows))
        if (w != this)
            for (const auto& p : fileSignals)
                connect(this, p[0], w, p[1]);
    // The main window is connected last on purpose of order: Qt calls slots in the order they were
    // connected, so the other windows have reacted to a data file before the main window does.
    for (const auto& p : fileSignals)
        connect(this, p[0], this, p[1]);
    const char* const pluginSignals[][2] = {
        {SIGNAL(PluginLoaded(QString, PLUGIN_TYPES)), SLOT(OnPluginLoaded(QString, PLUGIN_TYPES))},
        {SIGNAL(PluginUnloaded(QString, PLUGIN_TYPES)), SLOT(OnPluginUnloaded(QString, PLUGIN_TYPES))},
        {SIGNAL(PluginReconfigured(QString, PLUGIN_TYPES)), SLOT(OnPluginReconfigured(QString, PLUGIN_TYPES))},
    };
    // Here the order is reversed: the main window is connected first and so handles a loaded,
    // unloaded or reconfigured plugin before the other windows hear of it.
    for (const auto& p : pluginSignals)
        connect(this, p[0], this, p[1]);
    for (CWindow* w : std::as_const(m_Windows))
        if (w != this)
            for (const auto& p : pluginSignals)
                connect(this, p[0], w, p[1]);
    // ConnectWindow also connects InitComplete to each window, so this loop has to come before the
    // signal is emitted below.
    for (CWindow* w : std::as_const(m_Windows))
        ConnectWindow(w);
    ConnectCodeProfile();
    // Stays last: a window reacting to it may select something or emit a signal, and by now all
    // connections above are in place.
    emit InitComplete();
}

void CMainWindow::UpdateSeparatorStyle()
{
    CWindow* console = m_Fixed[WIN_CONSOLE];
    // Nothing changes without a docked console, or when the console's dock already shows a resize
    // handle.
    if (!console || !console->GetDock() || CDockWindow::HasVisibleResizeHandle(console->GetDock()))
        return;
    // Appends a rule for the vertical separators and keeps the style sheet set so far. The colour
    // is the palette's Dark made 15 percent brighter, written as "#rrggbb" by name().
    setStyleSheet(styleSheet() + QStringLiteral("\nQMainWindow::separator:vertical {background: ") +
                  palette().color(QPalette::Dark).lighter(115).name() + QStringLiteral("; width: 1px; height: 1px;}"));
}

// Tells the user, in the console and in the debug output, which path the device object reports for
// the library. The cast gives null for an empty entry as well as for another window type, and then
// neither output is written.
void CMainWindow::ReportProbeLibraryPath()
{
    auto* console = qobject_cast<CConsoleWindow*>(m_Fixed[WIN_CONSOLE]);
    if (!console)
        return;
    const QString text = QStringLiteral("Vantle software found at: ") + CDevice::Instance()->GetVantleLibPath();
    console->Post(text, palette().color(QPalette::Text), 0);
    // noquote() because qDebug would otherwise put the text in quotation marks and escape the
    // backslashes of a path.
    qDebug().noquote() << text;
}
