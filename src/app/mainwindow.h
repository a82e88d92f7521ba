#pragma once
// CMainWindow: the one top-level window and the hub of the user interface. It owns the form (actions,
// menus, tool bars, dock frames), the panels of the Debug tool bar, the window set, the recent lists and
// the application timers; it decides which commands are available and enabled (UpdateActions), keeps the
// settings, perspectives and the per-project user file, and runs the opening step and the close sequence.
// Command handlers are its slots "On" + action name + "Triggered". GUI thread only.
#include "app/mainwindowform.h"

#include "foundation/fileutil.h"
#include "foundation/valuetypes.h"
#include "gui/framework/window.h"
#include "gui/framework/windowservices.h"
#include "script/projecthost.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class CSourceWindow;
class CStatusBar;
class CToolBar;
class CTimer;
class QAbstractButton;
class QCloseEvent;
class QHBoxLayout;
class QKeyEvent;
class QTabBar;
class QToolBar;
class QToolButton;

// A tool-bar panel: a main button that performs the current mode and a button that pops up the mode menu.
struct TOOLBAR_PANEL
{
    QWidget* Widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* MainButton = nullptr;
    QToolButton* MenuButton = nullptr;
};

// The inputs of the command states.
struct ACTION_STATE_INPUTS
{
    bool P = false; // core plugin initialised
    bool C = false; // connected
    bool L = false; // the connection was lost and the session kept: only Stop still acts on it
    bool H = false; // halted
    // A step or run to has not ended (queued, running, or waiting for a breakpoint condition's answer), or a halt
    // waits for such an answer: the run control keys stay live, to refuse visibly or to halt.
    bool B = false;
    bool J = false; // project open
    bool M = false; // project modified
    bool D = false; // the source window has documents
    bool S = false; // the active document is modified
    bool U = false; // some document has unsaved changes
    bool RecentProjects = false;
    bool RecentPrograms = false;
    bool RtosLoaded = false;
    bool PCLineKnown = false;
    bool HasBreakpoints = false;
    bool HasDataBreakpoints = false;
    bool HasTracepoints = false;
    // Object names of the commands whose action carries an argument (RunTo, SetNextPC, Show.CallGraph ...).
    QStringList WithArgument;
};

// One command's states: -1 unchanged, 0 off, 1 on. Available also sets the enabled state (enabled =
// available and Enabled).
struct ACTION_STATE
{
    QString Name; // action or menu object name, or a panel button name
    int Available = -1;
    int Enabled = -1;
    int Visible = -1;
};

// The command states, in the order they are applied.
QList<ACTION_STATE> MAINWIN_GetActionStates(const ACTION_STATE_INPUTS& in);

// Recent lists: the list after adding newPath (old path: the entry it replaces), at most limit entries
// when the list was built by additions.
QStringList MAINWIN_AddRecent(const QStringList& list, const QString& oldPath, const QString& newPath, int limit);
// The entries that name existing files matching the filter.
QStringList MAINWIN_FilterRecent(const QStringList& list, const QString& filter);

extern const char* const RECENT_PROJECTS_FILTER;
extern const char* const RECENT_PROGRAMS_FILTER;

// What the opening step opens.
enum OPENING_STEP
{
    OPEN_PROJECT_ARGUMENT = 0, // File.Open with the first argument
    OPEN_FROM_CMDLINE = 1,     // a project from the command-line settings
    OPEN_NEW_WITH_WIZARD = 2,  // an empty project, then the wizard
    OPEN_MOST_RECENT = 3,      // File.Open with the most recent project
    OPEN_WELCOME_SCREEN = 4,
    OPEN_NOTHING = 5, // a program or project opened before the step came round is kept
};
// Sets the instruction trace store up from the trace variables; once at start-up.
void MAINWIN_InitTraceStore();
OPENING_STEP MAINWIN_DecideOpening(const QStringList& args, bool hasDevice, bool noRecentProjects,
                                   bool startWithMostRecent, bool alreadyOpened);

// The user file's lines from the live lines and the old file: excluded kinds are copied from the old file;
// the result is sorted by key. windowLines come with their layout items already (excluded items are the
// windows' business).
QStringList MAINWIN_BuildUserFileLines(const QStringList& oldLines, const QStringList& windowLines,
                                       const QStringList& toolBarLines, const QStringList& headerLines);

class CMainWindow : public CWindow, public IMainWindowService
{
    Q_OBJECT
public:
    static CMainWindow* Instance();
    // True once Instance created the main window (and until it is destroyed).
    static bool Exists();
    explicit CMainWindow(Qt::WindowFlags flags = Qt::WindowFlags());
    ~CMainWindow() override;

    // Fixed windows, in creation order.
    enum WINDOW_ID
    {
        WIN_CALL_STACK,
        WIN_SOURCE_FILES,
        WIN_DISASSEMBLY,
        WIN_SOURCE,
        WIN_BREAKPOINTS,
        WIN_GLOBALS,
        WIN_LOCALS,
        WIN_WATCHES,
        WIN_FUNCTIONS,
        WIN_CALL_GRAPH,
        WIN_TIMELINE,
        WIN_MEMORY_USAGE,
        WIN_CODE_PROFILE,
        WIN_INSTR_TRACE,
        WIN_TERMINAL,
        WIN_DATA_GRAPH,
        WIN_FIND_RESULTS,
        WIN_CONSOLE,
        WIN_WEB_CONTROL,
        WIN_POWER_GRAPH,
        WIN_OS,
        NUM_FIXED_WINDOWS
    };

    MAINWINDOW_FORM Form;
    TOOLBAR_PANEL ResetPanel;
    TOOLBAR_PANEL ConnectPanel;

    // Read access for the windows and the tests.
    CWindow* GetFixedWindow(WINDOW_ID id) const { return m_Fixed[id]; }
    CSourceWindow* GetSourceWindow() const;
    const QList<CWindow*>& GetWindows() const { return m_Windows; }
    const QList<CWindow*>& GetRegisterWindows() const { return m_RegisterWindows; }
    const QList<CWindow*>& GetMemoryWindows() const { return m_MemoryWindows; }
    const QList<QWidget*>& GetDockWindows() const { return m_DockWindows; }
    const QList<CToolBar*>& GetToolBars() const { return m_ToolBars; }
    const QHash<QAction*, CWindow*>& GetViewMap() const { return m_ViewMap; }
    const QStringList& GetRecentProjects() const { return m_RecentProjects; }
    const QStringList& GetRecentPrograms() const { return m_RecentPrograms; }
    QString GetDefaultDirOpen() const { return m_DefaultDirOpen; }
    QString GetDefaultDirSave() const { return m_DefaultDirSave; }
    int GetPerspective() const { return m_Perspective; }
    int GetConsoleMemoryWindowIndex() const { return m_ConsoleMemoryWindowIndex; }
    bool IsClosing() const { return m_Closing != 0; }
    // A close was asked for and waits for a running project script or sleep to unwind.
    bool IsCloseRequested() const { return m_CloseRequested; }
    CTimer* GetTimer(int index) const { return m_Timers[index]; }
    // Action object name -> the slot signature its triggered signal reaches (kept by the wiring).
    const QMap<QString, QString>& GetActionSlots() const { return m_ActionSlots; }
    CWindow* RegisterWindowAt(int index) const;
    CWindow* MemoryWindowAt(int index) const;

    // The project's warnings after it was opened or created: 0 none; 1 logged, the dialog not shown or
    // accepted; -1 the dialog was cancelled.
    int ShowProjectWarnings(bool bAllowDialog);
    int ExecProjectWarningsDialog();
    // Logs a failure of the project script once and then brings the console up without the focus.
    void ReportScriptError();

    // The project script's runners: an event function by id (SCRIPT_EVENT_ID) or a function by name. Each
    // gives the call's result, or -1 without calling once the window is closing.
    int RunScriptEvent(int id);
    int RunScriptFunction(const QString& name) override;
    // The symbol of a unique id in the rows of the symbol windows, in window order; null when none.
    CSymbol* FindSymbolInWindows(U64 key) override;

    // The start dialog of the opening step; its choice runs as the menus' commands.
    void RunWelcomeScreen();

private:
    // "Close this Session?" during a session, then the questions of AskSaveBeforeClose; once every answer lets
    // the caller go on, the session is stopped (without waiting for it). Whether the caller may go on: a Cancel
    // keeps the session and everything else.
    bool _AskCloseSessionAndSave();
    // The documents' question before a program replaces the one they were opened with: false for Cancel (or a
    // document that could not be saved), with nothing changed.
    bool _AskSaveDocumentsForProgram(const QString& path);
    // The source window's documents: the inputs D, S and U of the command states, the wiring of their
    // changes, and the Window menu's document entries.
    void _GetDocumentInputs(ACTION_STATE_INPUTS& in) const;
    void _ConnectDocuments();
    void _ClearFileArgsAfterRun();
    // The project's save-as dialog and save error report (the process's first main window answers them).
    void _InstallProjectDialogs(bool install);
    bool _ShowMenuDocument(const QString& entry);
    // The RTOS window's Window menu entry and title follow its name.
    void _RefreshRtosWindow();

public:
    // Window look-up, showing and closing.
    CWindow* FindWindow(QString name, bool visibleOnly);
    CWindow* FindWindowByName(const QString& name, bool preferVisible);
    void ShowWindow(CWindow* window, bool focus);
    void CloseWindow(CWindow* window, bool moveFocus);
    void CloseAllWindows();
    CWindow* GetFocusWindow();
    void DockFocusWindow(CWindow* window);
    bool IsActionOfActiveWindow(QAction* action);
    void FocusNextWindow();
    void SwitchToNextWindow() { FocusNextWindow(); }

    // Settings, perspectives, layouts, user file.
    void LoadAppSettings();
    void SaveAppSettings();
    void ShowDefaultLayout();
    void LoadPerspective();
    void SavePerspective();
    void SavePerspectives() { SavePerspective(); }
    void ApplyDockLayout();
    void RestoreFloatingWindows();
    void ApplyToolbarLayout();
    // Writes the user file; a failure is told in a notice.
    void SaveUserFile(const QString& path);
    void LoadUserFile(const QString& path);

    // Recent lists and menus.
    void AddRecentProject(const QString& oldPath, const QString& newPath);
    void AddRecentProgram(const QString& oldPath, const QString& newPath);
    void SetRecentProjects(const QStringList& list);
    void SetRecentPrograms(const QStringList& list);
    void UpdateMenuRecentProjects();
    void UpdateMenuRecentPrograms();
    void SetupMenuView();

    // Set-up pieces.
    void InitUi();
    void InitConnectPanel();
    void InitResetPanel();
    void InitStatusBar();
    void InitWindowMenu();
    void CreateTimers();
    void CreateDebugWindows();
    void AddWindowActions();
    void ConnectWindow(CWindow* window);
    void ConnectWindows();
    void UpdateSeparatorStyle();
    void ReportProbeLibraryPath();
    static void RegisterMetaTypes();

    // The title (rule of OnProjectModifiedChanged) for the inputs.
    static QString ComposeTitle(const QString& appTitle, bool projectOpen, const QString& projectPath, bool connected,
                                const QString& programPath, bool modified);

    // The background memory access question (asked once at a time).
    void AskForBMAEmulation();
    // The same for a probe's background-access mode (2: reads only by halting the target briefly).
    void AskForBMAEmulation(int bmaMode);
    void ApplyUserPreference(int index, I64 value);
    bool IsBackgrMemAccRequired() override;

    // ---- shared steps of the command handlers (Show, Target, Project, Util, Script, Toolbar, Edit) ----
    // A text as a symbol location: an address, an address range, an expression or a register name,
    // evaluated in the top call frame; size 0 when nothing was found.
    bool ResolveSymLoc(const QString& text, ELF_SYM_LOC& loc, U32& size);
    QToolBar* FindToolBar(QString name);
    void SetupToolBars();
    void FillBreakpointsToolBar();
    bool IsRTOSPluginLoaded();
    // Ends a running Util.Sleep at once (closing begins).
    void CancelSleep() { m_SleepCancelled = true; }
    bool IsSleeping() const { return m_Sleeping; }
    void _ApplyMemZoneRunning(bool asResult);
    void _GetMemZoneErrorText(QString& text, bool plain);
    void _CheckTimestampFormat();
    // The data-file load address Target.LoadMemory leaves for the next data-file download; -1 none.
    I64 GetDataFileLoadAddress() const { return m_ProgramLoadAddress; }

    // CWindow
    bool eventFilter(QObject* watched, QEvent* event) override;
    void SetFont(int id, QFont& font) override;
    void SetPreference(int id, I64 value) override;
    void SetSrcLanguage(ELF_SRC_LANG language) override;
    I64 PerformAction(int action, QVariant a0 = QVariant(), QVariant a1 = QVariant(), QVariant a2 = QVariant(),
                      QVariant a3 = QVariant(), I64 a4 = 0) override;
    void ConnectSignals() override;
    void UpdateActions() override;

signals:
    void InitComplete();
    void WindowOpened(CWindow* window);
    void WindowClosed(CWindow* window);
    void DataFileOpened(QString path);
    void DataFileAboutToDownload(QString path);
    void DataFileDownloaded(QString path);
    void PluginLoaded(QString path, PLUGIN_TYPES kind);
    void PluginUnloaded(QString path, PLUGIN_TYPES kind);
    void PluginReconfigured(QString path, PLUGIN_TYPES kind);
    void SysVarEdited(int index, I64 value);
    void UserPreferenceEdited(int index, I64 value);

public slots:
    // Command handlers.
    void OnActionFileNewProjectTriggered();
    void OnActionFileNewProjectWizardTriggered();
    void OnActionFileOpenTriggered();
    void OnActionFileOpenRecentProjectTriggered();
    void OnActionFileOpenRecentProgramTriggered();
    void OnActionFileLoadTriggered();
    void OnActionFileCloseTriggered();
    void OnActionFileCloseAllTriggered();
    void OnActionFileCloseAllButThisTriggered();
    void OnActionFileCloseAllUneditedTriggered();
    void OnActionFileSelectInExplorerTriggered();
    void OnActionFindTextInFilesTriggered();
    void OnActionFileSaveProjAsTriggered();
    void OnActionFileSaveAllTriggered();
    void OnActionFileSaveTriggered();
    void OnActionFileExportDisassemblyTriggered();
    void OnActionFileExitTriggered();
    void OnActionEditCopyTriggered();
    void OnActionEditPreferenceTriggered();
    void OnActionEditSysVarTriggered();
    void OnActionEditColorTriggered();
    void OnActionEditFontTriggered();
    void OnActionEditDisplayFormatTriggered();
    void OnActionEditRefreshRateTriggered();
    void OnActionEditMemZoneTriggered();
    void OnActionFindTextTriggered();
    void OnActionFindSrcFileTriggered();
    void OnActionFindFuncTriggered();
    void OnActionFindGlobalDataTriggered();
    void OnActionToolsVantleSettingsTriggered();
    void OnActionToolsTraceSettingsTriggered();
    void OnActionToolsPreferencesTriggered();
    void OnActionToolsSysVarsTriggered();
    void OnActionDebugConnectTriggered();
    void OnActionDebugDisconnectTriggered();
    void OnActionDebugStartTriggered();
    void OnActionDebugStopTriggered();
    void OnActionDebugContinueTriggered();
    void OnActionDebugDownloadTriggered();
    void OnActionDebugHaltTriggered();
    void OnActionDebugResetTriggered();
    void OnActionDebugStepIntoTriggered();
    void OnActionDebugStepOverTriggered();
    void OnActionDebugStepOutTriggered();
    void OnActionDebugSetNextPCTriggered();
    void OnActionDebugSetNextStmntTriggered();
    void OnActionDebugRunToTriggered();
    void OnActionDebugSetResetModeTriggered();
    void OnActionDebugSetConnectModeTriggered();
    void OnActionDebugReadIntoInstCacheTriggered();
    void OnActionDebugIsHaltedTriggered();
    void OnActionExecCmdTriggered();
    void OnActionSetDeviceTriggered();
    void OnActionSetVantleScriptTriggered();
    void OnActionSetVantleLogFileTriggered();
    void OnActionSetHostIFTriggered();
    void OnActionSetTargetIFTriggered();
    void OnActionSetTIFSpeedTriggered();
    void OnActionSetJTAGConfigTriggered();
    void OnActionProjectConfigSWOTriggered();
    void OnActionProjectSetSWOTriggered();
    void OnActionSetSemihostingTriggered();
    void OnActionConfigSemihostingTriggered();
    void OnActionSetMBXTriggered();
    void OnActionTargetPowerTriggered();
    void OnActionAddMBXSearchRangeTriggered();
    void OnActionSetAccessWidthTriggered();
    void OnActionProjectAddRootPathTriggered();
    void OnActionProjectAddSearchPathTriggered();
    void OnActionProjectAddFileAliasTriggered();
    void OnActionProjectAddPathSubstituteTriggered();
    void OnActionProjectSetOSPluginTriggered();
    void OnActionProjectSetCorePluginTriggered();
    void OnActionProjectSetOSScriptTriggered();
    void OnActionProjectSetBPTypeTriggered();
    void OnActionProjectRelocateSymbolsTriggered();
    void OnActionProjectSetConsoleLogFileTriggered();
    void OnActionProjectSetTerminalLogFileTriggered();
    void OnActionProjectDisableSessionSaveTriggered();
    void OnActionProjectSetMemZoneRunningTriggered();
    void OnActionProjectAddSvdFileTriggered();
    void OnActionProjectSetTraceSourceTriggered();
    void OnActionProjectSetTracePortWidthTriggered();
    void OnActionProjectSetTraceTimingTriggered();
    void OnActionProjectSetTraceFileTriggered();
    void OnActionHelpAboutTriggered();
    void OnActionHelpManualTriggered();
    void OnActionHelpCommandsTriggered();
    void OnActionWindowShowTriggered();
    void OnActionViewWindowTriggered();
    void OnActionWindowCloseTriggered();
    void OnActionWindowCloseAllTriggered();
    void OnActionWindowUndockTriggered();
    void OnActionWindowDockTriggered();
    void OnActionWindowSetDisplayFormatTriggered();
    void OnActionWindowAddTriggered();
    void OnActionWindowInsertTriggered();
    void OnActionWindowRemoveTriggered();
    void OnActionWindowClearTriggered();
    void OnActionWindowExpandAllTriggered();
    void OnActionWindowCollapseAllTriggered();
    void OnActionToolbarShowTriggered();
    void OnActionToolbarCloseTriggered();
    void OnActionToolbarShowFileTriggered();
    void OnActionToolbarShowViewsTriggered();
    void OnActionToolbarShowDebugTriggered();
    void OnActionToolbarShowBreakpointsTriggered();
    void OnActionShowSourceTriggered();
    void OnActionShowDefinitionTriggered();
    void OnActionShowDeclarationTriggered();
    void OnActionShowDisassemblyTriggered();
    void OnActionShowCallGraphTriggered();
    void OnActionShowDataTriggered();
    void OnActionShowMemoryMapTriggered();
    void OnActionShowLineTriggered();
    void OnActionShowInstTraceTriggered();
    void OnActionShowMemoryTriggered();
    void OnActionShowRegisterTriggered(int);
    void OnActionShowNextResultTriggered();
    void OnActionShowPrevResultTriggered();
    void OnActionShowPCTriggered();
    void OnActionShowPCLineTriggered();
    void OnActionWindowShowFullScreenTriggered();
    void OnActionBreakClearAllTriggered();
    void OnActionBreakClearAllOnDataTriggered();
    void OnActionBreakSetTriggered();
    void OnActionBreakSetExTriggered();
    void OnActionBreakClearTriggered();
    void OnActionBreakEnableTriggered();
    void OnActionBreakDisableTriggered();
    void OnActionBreakSetOnDataTriggered();
    void OnActionBreakClearOnDataTriggered();
    void OnActionBreakEnableOnDataTriggered();
    void OnActionBreakDisableOnDataTriggered();
    void OnActionBreakSetOnData(int);
    void OnActionBreakSetOnSrcTriggered();
    void OnActionBreakSetOnSrcExTriggered();
    void OnActionBreakClearOnSrcTriggered();
    void OnActionBreakEnableOnSrcTriggered();
    void OnActionBreakDisableOnSrcTriggered();
    void OnActionBreakSetOnSymbolTriggered();
    void OnActionBreakClearOnSymbolTriggered();
    void OnActionBreakEnableOnSymbolTriggered();
    void OnActionBreakDisableOnSymbolTriggered();
    void OnActionBreakEditTriggered();
    void OnActionBreakEditOnDataTriggered();
    void OnActionBreakEditOnSymbolTriggered();
    void OnActionBreakSetTypeTriggered();
    void OnActionBreakSetCommandTriggered();
    void OnActionBreakSetCommandOnAddrTriggered();
    void OnActionTraceSetPointTriggered();
    void OnActionTraceClearPointTriggered();
    void OnActionTraceEnablePointTriggered();
    void OnActionTraceDisablePointTriggered();
    void OnActionTraceClearAllPointsTriggered();
    void OnActionTargetSetRegTriggered();
    void OnActionTargetGetRegTriggered();
    void OnActionTargetWriteXTriggered(U8);
    void OnActionTargetWriteU64Triggered();
    void OnActionTargetWriteU32Triggered();
    void OnActionTargetWriteU16Triggered();
    void OnActionTargetWriteU8Triggered();
    void OnActionTargetReadXTriggered(U8);
    void OnActionTargetReadU32Triggered();
    void OnActionTargetReadU16Triggered();
    void OnActionTargetReadU8Triggered();
    void OnActionTargetFillMemoryTriggered();
    void OnActionTargetSaveMemoryTriggered();
    void OnActionTargetLoadMemoryTriggered();
    void OnActionTargetSetEndianessTriggered();
    void OnActionTargetLoadMemoryMapTriggered();
    void OnActionTargetAddMemorySegmentTriggered();
    void OnActionTargetSetFPUTriggered();
    void OnActionExecConnectTriggered();
    void OnActionExecResetTriggered();
    void OnActionExecDownloadTriggered();
    void OnActionElfGetBaseAddrTriggered();
    void OnActionElfGetEntryPointPCTriggered();
    void OnActionElfGetEntryFuncPCTriggered();
    void OnActionElfGetExprValueTriggered();
    void OnActionElfGetEndianessTriggered();
    void OnActionUtilSleepTriggered();
    void OnActionUtilLogTriggered();
    void OnActionUtilLogHexTriggered();
    void OnActionScriptExecTriggered();
    void OnActionScriptDefineConstTriggered();
    void OnActionOSAddContextSwitchSymbolTriggered();
    void OnActionWatchAddTriggered();
    void OnActionWatchInsertTriggered();
    void OnActionWatchRemoveTriggered();
    void OnActionWatchDialogTriggered();
    void OnActionNewMemoryWindowTriggered();
    void OnActionNewRegisterWindowTriggered();

    // Further slots.
    void OnWindowShown();
    void OnWindowClosed(QCloseEvent* event);
    void OnWindowOpened(CWindow* window) override;
    void OnWindowClosed(CWindow* window) override;
    void OnWindowClicked(QObject* object, QPoint position, int button);
    void OnWindowStatusTextChanged();
    void OnWindowFloatingStateChanged();
    // A table window's columns were fitted: its dock widens to show them while the layout is the first one.
    void OnWindowColumnsFitted();
    void OnContextMenuEvent(QContextMenuEvent* event);
    bool _IsTopLevelOfOurs(QObject* obj) const;
    void OnTabBarClicked(QTabBar* bar, QPoint position, int button);
    bool OnKeyPressed(QObject* object, QKeyEvent* event);
    bool OnEscapeKeyPressed();
    void OnFocusChanged(QWidget* old, QWidget* now) override;
    void OnFocusChanged(bool gained) override;
    void OnTabMoved(int from, int to);
    void OnProjectWizardFinished(QStringList& lines);
    void OnSideBarStateChanged();
    void OnWindowMenuActionTriggered(QAction* action);
    void OnTabBarUpdateTimerTimeout();
    void OnPeriodicUpdateTimerTimeout();
    void OnTargetHaltedAndTOElapsed();
    void OnCallFrameSelected(int frame) override;
    void OnBacktraceSelected(I64 index) override;
    void OnBacktraceSelectionChanged(I64 index) override;
    void OnSrcLocSelected(CSrcLoc loc, int fromDisassembly) override;
    void OnSrcLocSelected(CSrcLoc loc);
    void OnSymbolSelected(U64 handle) override;
    void OnFuncSelected(ELF_SYM_HANDLE func) override;
    void OnInstSelected(I64 address) override;
    void OnDragEnter(QDragEnterEvent* event) override;
    void OnDragDrop(QDropEvent* event) override;
    void OnProjectFileOpened(QString path) override;
    void OnProjectFileClosed(QString path) override;
    void OnProjectAboutToClose(QString path);
    void OnProjectModifiedChanged(bool modified);
    void OnCallStackChanged();
    void OnBacktraceModeChanged(bool on);
    void OnSysVarConnectModeChanged(int index, I64 value);
    void OnSysVarResetModeChanged(int index, I64 value);
    void OnSysVarSemihostingEnabledChanged(int index, I64 value);
    void OnSysVarMBXEnabledChanged(int index, I64 value);
    void OnSysVarTIFSpeedChanged(int index, I64 value);
    void OnSysVarSWOConfigChanged(int index, I64 value);
    void OnSysVarBPTypeChanged(int index, I64 value);
    void OnSysVarBreakAtThisSymbolChanged(int index, I64 value);
    void OnSysVarHSSSpeedChanged(int index, I64 value);
    void OnSysVarTargetPowerChanged(int index, I64 value);
    void OnSysVarMemZoneRunningChanged(int index, I64 value);
    void OnSysVarTracePortWidthChanged(int index, I64 value);
    void OnSysVarTracePortDelayChanged(int index, I64 value);
    void OnSysVarTraceMaxInstCntChanged(int index, I64 value);
    void OnSysVarTraceCoreClockChanged(int index, I64 value);
    void OnSysVarTraceTimestampsChanged(int index, I64 value);
    void OnSysVarTraceSourceChanged(int index, I64 value);
    void OnSysVarChanged(int index, I64 value) override;
    void OnUserPreferenceChanged(int index, I64 value);
    void OnPreferenceTimestampFormatChanged(int index, I64 value);
    void OnSrcFileLocated(QString searched, QString found);
    void OnDownloadDone(DOWNLOAD_MODES mode);
    void OnDownloadDone(DOWNLOAD_MODES mode, QString path);
    void OnDownloadFailed(DOWNLOAD_MODES mode, int error);
    void OnSemihostingOperationStarted(U32 op, U64 a, U64 b);
    void OnSemihostingOperationCompleted(U64 result);
    void OnSemihostingOperationCanceled();
    void OnSemihostingInputOpStarted(U32 op);
    // False when the user called the open off at one of its questions: nothing of it was done.
    bool OpenFile(QString path);
    bool OpenProject(QString path);
    bool OpenDataFile(QString path);
    void OpenElfDataFile(QString path);
    void OpenOtherDataFile(QString path);
    void OnDataFileOpened(QString path) override;
    void OnDocStateChanged(U32 doc, bool modified);
    void ShowOpenProjectDialog();
    void StoreProgramData(QString path);
    void UpdateActionDebugHaltResume();
    void ConfigTargetForProgramEndianess();
    void ApplyGUIFontsToDebugWindows();
    void ApplyGUIFontsToDebugWindow(CWindow* window);
    void ApplyUserPreferencesToDebugWindows();
    void AddRegisterWindow();
    void AddMemoryWindow();
    void AddWindowGroupToWindowMenu(QMenu* menu);
    void AddDocGroupToWindowMenu(QMenu* menu);
    void AddDocLayoutGroupToWindowMenu(QMenu* menu);
    void AddLayoutGroupToWindowMenu(QMenu* menu);
    void GetOpenWindows(QMap<QString, CWindow*>& windows);
    void UpdateWindowMenu();
    void UpdateActionTextFileSave();
    void UpdateActionTextWindowShowFullScreen();
    void OnMessageBoxTimerTimeout();
    void ClearInstTraceData();
    void ClearCodeProfileData();
    // The code profile window is open, or a side bar shows execution counters.
    static bool IsCodeProfileWanted();
    // The code profile behind the side bars' counters, and the views' Reset Execution Counters.
    static void RegisterExecProfileService();
    void ConnectCodeProfile();
    void OnPluginLoaded(QString path, PLUGIN_TYPES kind) override;
    // An RTOS awareness script (kind 0 of the script manager) was loaded: its "init" runs.
    void OnJavaScriptLoaded(QString path, int kind);
    void OnPluginUnloaded(QString path, PLUGIN_TYPES kind) override;
    void OnPluginReconfigured(QString path, PLUGIN_TYPES kind) override;
    int CreateProject(QString path, QStringList lines, bool askSave);
    void ApplyCmdLine();
    bool CreateProjectFromCmdLine();
    int ApplyItemDisplayFormat(CWindow* window, QString text, int format);
    void RemoveRegisterWindow(CWindow* window);
    void RemoveMemoryWindow(CWindow* window);
    void SetupMenuViewMemory();
    void SetupMenuViewRegisters();
    void ShowProgramEntryPointInSrcWindows();
    void UpdateMenuViewMemory();
    void UpdateMenuViewRegisters();
    void OnFilePathResolutionSettingsChanged();
    void OnFilePathResolutionStatsChanged();

public:
    // ---- The session road: device reactions, opening projects and programs, downloads, the Debug steps,
    // the core plugin hook-up and the connection commands (mainwindow_device/open/debug/plugin/connect.cpp).

    // Device reactions of the main window.
    void OnDeviceConnectDone(CONNECT_MODES mode) override;
    void OnDeviceConnectFailed(CONNECT_MODES mode) override;
    void OnDeviceConnectCanceled(CONNECT_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceResetFailed(U32 pc, RESET_MODES mode) override;
    void OnDeviceRunToSymbolDone(U32 pc) override;
    void OnDeviceStepInstDone(U32 pc) override;
    void OnDeviceStepIntoDone(U32 pc) override;
    void OnDeviceStepOverDone(U32 pc) override;
    void OnDeviceStepOutDone(U32 pc) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceEndDownloadDone(const char* file, DOWNLOAD_MODES mode) override;
    void OnDeviceEndDownloadFailed(const char* file, DOWNLOAD_MODES mode, int error) override;
    void OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status) override;
    void OnDeviceStartInstTraceDone() override;
    void OnDeviceConfigParamChanged(int id, int value) override;
    void OnDeviceConnectionLost() override;
    void OnDeviceAboutToDisconnect() override;
    void OnDeviceAboutToResume(RESUME_MODES mode) override;
    void OnDeviceExecModeChanged(U32 mode) override;
    void OnDeviceLogMsg(const char* text, MSG_FLAGS flags) override;
    void OnDeviceSetStatusMsg(const char* text) override;
    void OnDeviceSetProgressMsg(const char* text) override;
    void OnDeviceStartProgress(int min, int max) override;
    void OnDeviceEndProgress() override;
    void OnDeviceSetProgressValue(int value) override;
    void OnDeviceWPStateChanged() override;
    void OnDeviceBPStateChanged() override;
    void OnDeviceTPStateChanged() override;
    // Chooses the source or the disassembly window as the active code view for a halt at pc.
    void ShowHaltLocation(U32 pc);
    // "Connected @ <speed>" or "Disconnected" as the status bar's connection information.
    void UpdateConnectionText();

    // Projects, program files, downloads.
    int AskSaveProject();
    // The questions before the project is replaced: the project (unless asked already), then the documents with
    // unsaved changes. The documents answered for stay open until CloseProjectForSwitch, so that the user file
    // lists them. 2 Cancel.
    int AskSaveBeforeClose(bool askProject = true);
    // Closes the project (its user file written with the documents open) and then the documents answered for
    // by AskSaveBeforeClose.
    void CloseProjectForSwitch();
    void SaveProjectAs(QString path);
    bool AskDownloadProgram();
    int AskLoadAddress(QString path, I64* address);
    int CheckProgramFileModified();
    void EnsureCpuSvdFile();
    void ShowDownloadFailedDialog(int error);
    static QString GetDownloadFailureText(int error);
    void DownloadProgramFile(QString path, QString zone, int mode);
    void DownloadFileContent(QString path, QString zone, int mode);
    void PerformInitialProgramOperation();
    void OnDeviceWriteMemFailed(U32 addr, U32 count, U8* data) override;
    // The load address of the next raw binary program (-1: ask).
    void SetProgramLoadAddress(I64 address) { m_ProgramLoadAddress = address; }
    I64 GetProgramLoadAddress() const { return m_ProgramLoadAddress; }
    QString GetLastProgramPath() const { return m_LastProgramPath; }

    // The steps shared by the Debug commands, the device reactions and the open flows.
    void _ConnectTarget(int mode);
    void _DisconnectTarget();
    void _ResetTarget(int mode);
    void _ContinueTarget();
    int _RunToBreakSymbol();
    // Where a run to the break-at symbol stops: its address on an instruction boundary; -1 without a target or
    // without the symbol's address.
    I64 _BreakSymbolStop();
    void _SetBreakSymbolAddr(const QString& symbol);
    void _EnableConnectControls(bool enable);
    void _EnableResetControls(bool enable);

    // Core plugin hook-up and code caches.
    int InitCorePlugin(U32 core, bool askUser);
    int ReconfigureCorePlugin();
    int RebuildInstCache();
    void ReadIntoInstCache(U32 address, U32 size);
    void PrepareTraceData();
    U32 GetInstCacheReadStart() const { return m_InstCacheReadStart; }
    U32 GetInstCacheReadSpan() const { return m_InstCacheReadSpan; }
    // Every status message of the session road also goes here (tests follow the sequence).
    std::function<void(const QString&)> StatusMessageHook;

private:
    void _SetStatusMessage(const QString& text);
    void _UpdateActionsAfterWindows();
    void _FitToScreen();
    // After "CPU halted": why the target stopped, when the halt itself does not say it.
    void _ReportHaltReason(U32 pc, HALT_REASONS reason, bool notice, int stepType = 0);
    void _CompleteDownload(DOWNLOAD_MODES mode, bool failed);
    // Ends the hold of the trace's clears over a program's open: they wait for the restart of the download a reset
    // has begun, else the trace is restarted once now.
    void _ReleaseTraceClears();
    // The reset for a download has come to its end: the download restarted the trace (restarted), or the clears
    // that waited for it are carried out now.
    void _EndDownloadRestart(bool restarted);
    void _ShowDownloadFailedDialog(const QString& warning);
    // A download under way when the connection was lost: said to be incomplete; its end is not waited for.
    void _ReportDownloadCutOff();
    void _GiveUpOpenedProject(bool unread);
    // Writes the user file of the project (nothing without one); false with the system's reason when it could
    // not be written.
    bool _WriteUserFile(const QString& path, QString* reason);
    // The close writes the user file while it can still be called off: one that cannot be written is asked
    // about (Retry, close without it, Cancel). 1 written, 0 closing without it, 2 the user keeps the window.
    int _SaveUserFileBeforeClose();
    // Program-keyed window states: before a program is replaced, the windows that show its symbols back up
    // their state under the key of the program they showed and are cleared; after the new one opened, they
    // reload and restore the state kept for it (or, for a program not seen in this project, what they
    // showed before).
    static int _ProgramStateKey(const QString& path);
    void _BackupProgramStates(const QString& path);
    void _RestoreProgramStates(const QString& path);
    // Loads the ELF program file on a thread of its own, with the functions window's list, while this thread
    // takes turns: the windows paint, and after a second the progress dialog offers Cancel. False when the
    // user cancelled: no program is loaded then.
    bool _LoadElfProgram(const QString& path);
    // After a cancelled load: the program loaded before (an ELF file read again, or the image of another kind
    // of file) is back, and the windows show again what they showed; nothing is reset or downloaded.
    void _EndCancelledProgramOpen(const FileUtil::FILE_STAMP& elf, const QMemBlocks& image);
    // The core module's program image from m_ProgramBlocks (none when empty).
    void _ApplyProgramImage();

public:
protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int _DockWant(QDockWidget* dock, int cap) const;
    enum TIMER
    {
        TIMER_TAB_BAR,
        TIMER_WINDOW_SHOWN,
        TIMER_AFTER_HALT,
        TIMER_MESSAGE_BOX,
        TIMER_PERIODIC,
        NUM_TIMERS
    };

    void _InitPanel(bool connect);
    void _ShowPanelMode(bool connect, I64 mode);
    void _AddNumberedWindow(bool registers);
    void _RemoveNumberedWindow(CWindow* window, bool registers);
    void _SetupMenuViewNumbered(bool registers);
    void _UpdateMenuViewNumbered(bool registers);
    void _ApplyActionStates(const QList<ACTION_STATE>& states);
    QObject* _FindStateObject(const QString& name) const;
    void _ConnectAction(QAction* action, const char* slot, bool plain = false);
    QString _ViewAccelerator(const QString& displayName) const;
    void _ActivateCodeView(CWindow* window);
    void _SetConsoleMemoryWindow(CWindow* window);
    bool _RunWindowCommand(int id);

    I32 m_Perspective = 2;
    I32 m_PressedTabIndex = -1;
    I32 m_ReleasedTabIndex = -1;
    I32 m_PendingDownloadMode = 0;
    I32 m_DataFileOpenFlags = 0;
    std::unique_ptr<IProjectDialogs> m_ProjectDialogs;
    I32 m_Closing = 0;
    I32 m_ClosePending = 0;
    I32 m_ConsoleMemoryWindowIndex = 0;
    I32 m_LastResumeMode = 0;
    // The job type of the step whose completion the next OnDeviceStepped reports.
    int m_LastStepType = 0;
    // Set while the command states wait for their update after the windows (_UpdateActionsAfterWindows).
    bool m_ActionsUpdateQueued = false;
    I64 m_ProgramLoadAddress = -1;
    // The command states' objects of the window's own, by name (_FindStateObject).
    mutable QHash<QString, QPointer<QObject>> m_StateObjects;
    QPointer<QWidget> m_LastFocusWidget;
    QPointer<CWindow> m_LastFocusWindow;
    QPointer<QWidget> m_ClickedTabWidget;
    QStringList m_RecentProjects;
    QStringList m_RecentPrograms;
    QString m_DefaultDirOpen;
    QString m_DefaultDirSave;
    CTimer* m_Timers[NUM_TIMERS] = {};
    QList<CWindow*> m_Windows;
    QList<QWidget*> m_DockWindows;
    QList<CToolBar*> m_ToolBars;
    QHash<QAction*, CWindow*> m_ViewMap;
    CStatusBar* m_StatusBar = nullptr;
    bool m_UserFileSeen = false; // a project's user file was read (or found missing) before
    // The user file's lines as this session last read or wrote them, and its path: another instance of the
    // project that wrote it since has its items kept at the next write.
    QStringList m_UserFileBase;
    QString m_UserFileBasePath;
    // The docks stand as the first-start layout put them: no saved layout restored, no separator moved.
    bool m_DefaultDockSizes = false;
    // A dock's last widening: the width asked, the dock's and the window's widths then.
    struct DOCK_WIDENING
    {
        int Target = 0, Dock = 0, Window = 0;
        bool operator==(const DOCK_WIDENING&) const = default;
    };
    QHash<const QDockWidget*, DOCK_WIDENING> m_DockWidenings;
    CWindow* m_Fixed[NUM_FIXED_WINDOWS] = {};
    QList<CWindow*> m_RegisterWindows;
    QList<CWindow*> m_MemoryWindows;
    QMap<QString, QString> m_ActionSlots;
    QSet<CToolBar*> m_ToolBarsWithoutState;
    bool m_FirstPaintSeen = false;
    bool m_TraceEntrySelected = false;
    bool m_LastTraceEntrySelected = false;
    bool m_AskingBMA = false;
    QPoint m_LastContextMenuPos;

    // The session road's state.
    QString m_ProjectToOpen;
    QString m_LastProgramPath;
    QString m_ProgramBeingOpened;        // a program file that OpenDataFile opens now (its load takes turns)
    bool m_ProgramOpenCancelled = false; // the last ELF file's open was cancelled by the user
    // The ELF file the model holds and its time when its load began; read again after a cancelled open.
    FileUtil::FILE_STAMP m_LoadedElf;
    bool m_RestoringProgram = false; // DataFileOpened tells the program loaded again after a cancelled open
    QString m_StatusText;            // the status message shown last
    qint64 m_OpenBeginTime = 0;
    U32 m_InstCacheReadStart = 0;
    U32 m_InstCacheReadSpan = 0;
    bool m_CheckingProgramFile = false;
    bool m_ProgramAnalysed = false;       // the program just loaded had its code analysed with it
    int m_ReplacedProgramKey = 0;         // the key the states were last backed up under
    QSet<int> m_ProgramStateKeys;         // keys of states a program was replaced with in this project
    FileUtil::FILE_STAMP m_TracedProgram; // the program the instruction trace store holds a run of
    bool m_DownloadPending = false;
    bool m_DownloadRestartsTrace = false; // a reset for a download is under way: the download restarts the trace
    bool m_TraceClearOwed = false;        // clears held over a program's open wait for that restart
    bool m_DownloadCutOff = false;        // until the next download: its end, should it come, is no news
    int m_DownloadWriteFailures = 0;
    QMemBlocks m_ProgramBlocks; // the image of a program that is no ELF file
    // Command handler state.
    bool m_Sleeping = false;
    bool m_SleepCancelled = false;
    // A close waits for a running project script or sleep to unwind.
    bool m_CloseRequested = false;
    bool m_ScriptStoppedForClose = false;
    // The close that stopped the session goes on with the answers the user gave before the stop: the project
    // is not asked about again, and the user file goes when the user chose to close without it.
    bool m_CloseAskedBeforeStop = false;
    bool m_CloseWithoutUserFile = false;
    // The same for a project open that stopped the session: the project is not asked about again.
    bool m_OpenAskedBeforeStop = false;
    // AskSaveBeforeClose answered for documents with unsaved changes: they close with the project.
    bool m_CloseAnsweredDocuments = false;
};
