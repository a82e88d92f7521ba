// The main window's form: the fixed tree of actions, menus, tool bars and dock frames.
#include "app/mainwindowform.h"

#include "gui/framework/dockwindow.h"
#include "gui/framework/icons.h"
#include "gui/framework/toolbar.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

// Builds the widget tree of the main window from constant tables and records what it creates in a
// MAINWINDOW_FORM. Actions, menus and docks are created from their tables and stored under their
// object names; menu and tool-bar entries are then resolved through those names, so the names link
// the tables together. Menus take two passes over the same entry lists: one creates the menus, a
// later one fills them. Actions therefore have to exist before any entries are added, and action
// texts are set last, by position in the action table. Nothing here connects a signal or assigns a
// key sequence.
const char* const MAINWINDOW_TITLE = "Tavrin - The Vantle Debugger";
// The compiler joins these literals into one sheet. The rule for QToolBar is split in the middle
// of a value, so the blank after the last "solid" must stay, or it would run into "palette(dark)".
// The qproperty-drawBase entry sets a QTabBar property from the sheet rather than from code.
const char* const MAINWINDOW_STYLE_SHEET =
    "QStatusBar::item {border: 0px solid black}\n"
    "QTabBar{qproperty-drawBase:0}\n"
    "QTabBar::tab:bottom {padding-top:0px; padding-bottom:3px; padding-left:12px; padding-right:12px;}\n"
    "QTabBar::tab:top {padding-top:2px; padding-bottom:3px; padding-left:12px; padding-right:12px;}\n"
    "QToolBar {background-color:palette(window);border-top:1px solid palette(light); border-bottom:1px solid "
    "palette(dark)}\n"
    "QTabWidget::tab-bar{left:0px;}";

namespace {

// Bits for ACTION_DEF::Flags, combined with |. For example, AF_DISABLED | AF_SCOPE_CHILDREN is
// 0x02 | 0x10 = 0x12. A new flag needs a free bit and its own test in the action loop of
// MAINWINDOW_SetupForm, since a bit without a test has no effect. Zero gives an enabled, visible,
// uncheckable action with its icon shown in menus.
enum : unsigned
{
    AF_CHECKABLE = 0x01,
    AF_DISABLED = 0x02,
    AF_HIDDEN = 0x04,
    // Affects menus only: the icon is still set on the action, so a tool button for the same
    // action can show it.
    AF_NO_MENU_ICON = 0x08,
    // Limits a shortcut to the widget the action is added to and that widget's children, in place
    // of Qt's default, the whole window.
    AF_SCOPE_CHILDREN = 0x10,
    // Makes a shortcut work in any window of the application. It is tested after
    // AF_SCOPE_CHILDREN, so it would win if an entry had both bits.
    AF_SCOPE_APP = 0x20,
    // On macOS, Qt guesses from an action's text whether it belongs in the application menu, and
    // texts such as "Preferences" match. This bit turns the guess off, so the action stays in the
    // menu that lists it.
    AF_NO_MENU_ROLE = 0x40,
};

// One row per action. The rows are plain literals, so the table needs no Qt objects before the
// setup runs; conversion to QString, icon loading and translation happen there.
struct ACTION_DEF
{
    // Serves as both the QAction's object name and its key in ActionByName. Menu and tool-bar
    // lists refer to it by exact spelling, so a rename has to be made in those lists too, and two
    // rows must not share a name.
    const char* sName;
    // Source text for translation. A single & marks the mnemonic letter and && gives a literal
    // ampersand: "Download && Reset &Program" is displayed as "Download & Reset Program" with P as
    // the mnemonic.
    const char* sText;
    // Must not be null, because the setup reads its first character to decide whether there is an
    // icon.
    const char* sIcon; // file name under :/Resources/Icons/, "" for none
    unsigned Flags;
};

// Row order matters: the setup appends actions to form.Actions in this order and later assigns
// texts by the same index. Many rows appear in no menu or tool-bar list below; they are still
// created and can be found by name. Rows with AF_DISABLED start greyed out and stay so until other
// code enables them.
const ACTION_DEF g_Actions[] = {
    {"actionFileNewProject", "&Project", "documents-stack-new.png", 0},
    {"actionFileNewProjectWizard", "New Project &Wizard...", "wand.png", 0},
    {"actionFileOpen", "&Open...", "folder-open-document-text.png", 0},
    {"actionFileSave", "&Save", "disk-black.png", 0},
    {"actionFileSaveProjAs", "Save &Project as...", "disk-black.png", AF_NO_MENU_ICON},
    {"actionFileSaveAll", "Save &all", "disks-black.png", 0},
    {"actionFileExportDisassembly", "&Disassembly...", "export-disassembly.png", 0},
    {"actionFileExit", "E&xit", "door-open-out.png", 0},
    {"actionWindowShowBreakpoints", "&Break && Tracepoints", "window-breakpoints.png", AF_DISABLED},
    {"actionWindowShowCallStack", "Call Stac&k", "window-call-stack.png", AF_DISABLED},
    {"actionWindowShowDisassembly", "&Disassembly", "window-disassembly.png", AF_DISABLED},
    {"actionWindowShowGlobalData", "&Global Data", "window-global-data.png", AF_DISABLED},
    {"actionWindowShowLocalData", "&Local Data", "window-local-data.png", AF_DISABLED},
    {"actionWindowShowMemory", "&Memory", "window-memory.png", AF_DISABLED},
    {"actionWindowShowRegisters", "&Registers", "window-registers.png", AF_DISABLED},
    {"actionWindowShowTerminal", "&Terminal", "window-terminal.png", AF_DISABLED},
    {"actionWindowShowWatchedData", "&Watched Data", "window-watched-data.png", AF_DISABLED},
    {"actionWindowShowCodeProfile", "C&ode Profile", "window-code-profile.png", AF_DISABLED},
    {"actionWindowShowDataGraph", "Data Gra&ph", "window-symbol-trace.png", AF_DISABLED},
    {"actionWindowShowInstTrace", "&Instruction Trace", "window-instruction-trace.png", AF_DISABLED},
    {"actionWindowShowPowerGraph", "Power Gr&aph", "window-power-graph.png", AF_DISABLED},
    {"actionWindowShowTimeline", "Timeli&ne", "window-timeline.png", AF_DISABLED},
    {"actionWindowShowOS", "&OS", "window-os.png", AF_DISABLED},
    {"actionWindowShowCallGraph", "Call Grap&h", "window-call-graph.png", AF_DISABLED},
    {"actionWindowShowFindResults", "Find R&esults", "window-find-results.png", AF_DISABLED},
    {"actionWindowShowFunctions", "&Functions", "window-functions.png", AF_DISABLED},
    {"actionWindowShowMemoryUsage", "Memory U&sage", "window-memory-usage.png", AF_DISABLED},
    {"actionWindowShowSrcFiles", "So&urce Files", "window-source-files.png", AF_DISABLED},
    {"actionWindowShowConsole", "&Console", "window-console.png", AF_DISABLED},
    {"actionWindowShowVantleWebControl", "&Vantle Control Panel", "window-webcontrol.png", AF_DISABLED},
    {"actionToolbarShowBreakpoints", "&Breakpoints", "", AF_CHECKABLE},
    {"actionToolbarShowDebug", "&Debug", "bug_blue.png", AF_CHECKABLE | AF_NO_MENU_ICON},
    {"actionToolbarShowFile", "&File", "folder-open-document-text.png", AF_CHECKABLE | AF_NO_MENU_ICON},
    {"actionToolbarShowViews", "&View", "applications.png", AF_CHECKABLE | AF_NO_MENU_ICON},
    {"actionWindowShowFullScreen", "Enter F&ull Screen", "", AF_DISABLED},
    {"actionFindText", "Fi&nd...", "", 0},
    {"actionFindTextInFiles", "Find &In Files...", "", 0},
    {"actionFindFunc", "Find &Function...", "", 0},
    {"actionFindGlobalData", "Find &Global Data...", "", 0},
    {"actionFindSrcFile", "Find So&urce File...", "", 0},
    {"actionDebugDownloadReset", "Download && Reset &Program", "control-power-green.png", 0},
    {"actionDebugAttach", "Attach to &Running Program", "control-green.png", 0},
    {"actionDebugAttachHalt", "Attach && &Halt Program", "control-cursor-green.png", 0},
    {"actionDebugStop", "S&top Debugging", "control-power-red.png", AF_DISABLED},
    {"actionDebugContinue", "&Continue", "control.png", AF_DISABLED},
    {"actionDebugHalt", "&Halt", "control-pause.png", AF_DISABLED},
    {"actionDebugResetBreakAtSymbol", "Reset && &Break At Symbol", "arrow-stop-180.png", 0},
    {"actionDebugResetHalt", "Reset && &Halt", "reset.png", 0},
    {"actionDebugResetRun", "Reset && &Run", "reset-program.png", 0},
    {"actionDebugStepOver", "Step O&ver", "arrow-step-over.png", AF_DISABLED},
    {"actionDebugStepInto", "Step I&nto", "arrow-step.png", AF_DISABLED},
    {"actionDebugStepOut", "Step &Out", "arrow-step-out.png", AF_DISABLED},
    {"actionToolsVantleSettings", "&Vantle Settings...", "plug-connect.png", 0},
    {"actionToolsTraceSettings", "&Trace Settings...", "signal.png", 0},
    {"actionToolsPreferences", "&Preferences...", "user-medium.png", AF_NO_MENU_ROLE},
    {"actionToolsSysVars", "&System Variables...", "edit-mathematics.png", 0},
    {"actionHelpManual", "&User Guide...", "address-book-open.png", 0},
    {"actionHelpCommands", "&Commands", "quill-help.png", 0},
    {"actionHelpAbout", "&About Tavrin...", "magnifier-medium-left.png", AF_NO_MENU_ICON},
    {"actionBreakSetOnSrc", "&Set Source Breakpoint", "breakpoint-add.png", 0},
    {"actionBreakClearAll", "Clear &All Breakpoints", "breakpoint_clearbroom.png", 0},
    {"actionBreakSetOnData", "&Set Data Breakpoint", "watchpoint-add.png", 0},
    {"actionBreakClearAllOnData", "Clear &All Data Breakpoints", "watchpoint_clearbroom.png", 0},
    {"actionTraceSetPoint", "&Set Trace Point", "tracepoint-16-plus.png", 0},
    {"actionTraceClearAllPoints", "Clear &All Trace Points", "tracepoint_clearbroom.png", 0},
    {"actionFileLoad", "&Load...", "folder-open-document-text.png", 0},
    {"actionFileClose", "&Close Document", "cross-small.png", AF_NO_MENU_ICON},
    {"actionFileCloseAll", "Close &All Documents", "cross-small.png", AF_NO_MENU_ICON},
    {"actionFileCloseAllButThis", "Close &All But This", "cross-small.png", AF_NO_MENU_ICON},
    {"actionFileCloseAllUnedited", "Close &All Unedited Documents", "cross-small.png", AF_NO_MENU_ICON},
    {"actionFileSelectInExplorer", "Select In &File Explorer", "folder-search.png", 0},
    {"actionFileOpenRecentProgram", "Open Re&cent Program", "cross-small.png", AF_NO_MENU_ICON},
    {"actionEditCopy", "&Copy", "document-copy.png", AF_SCOPE_CHILDREN},
    {"actionEditSysVar", "&System Variables...", "edit-mathematics.png", 0},
    {"actionEditColor", "Edit &Color", "paint-tube.png", 0},
    {"actionEditFont", "Edit &Font", "edit-font.png", 0},
    {"actionEditPreference", "Edit &Preference", "user-medium.png", 0},
    {"actionEditDisplayFormat", "&Sets a symbol's display format", "document-search-result.png", 0},
    {"actionWindowShow", "&Show", "", 0},
    {"actionWindowClose", "Close &Window", "", 0},
    {"actionWindowCloseAll", "Close &All Windows", "", 0},
    {"actionWindowDock", "&Dock", "", 0},
    {"actionWindowUndock", "&Undock", "", 0},
    {"actionWindowSetDisplayFormat", "Set&NumberBase", "", 0},
    {"actionWindowAdd", "&Add", "", 0},
    {"actionWindowInsert", "&Insert", "", 0},
    {"actionWindowRemove", "&Remove", "", 0},
    {"actionWindowClear", "&Clear", "broom.png", 0},
    {"actionWindowExpandAll", "&Expand All", "broom.png", 0},
    {"actionWindowCollapseAll", "&Collapse All", "broom.png", 0},
    {"actionWindowNewMemoryWindow", "New Memory Window", "", AF_DISABLED},
    {"actionWindowNewRegistersWindow", "New Registers Window", "", AF_DISABLED},
    {"actionToolbarShow", "&Show Toolbar", "", AF_CHECKABLE},
    {"actionToolbarClose", "&Close Toolbar", "", AF_CHECKABLE},
    {"actionShowSource", "Show So&urce", "document-attribute-c.png", AF_DISABLED | AF_HIDDEN},
    {"actionShowDefinition", "Show De&finition", "goto-definition.png", AF_DISABLED},
    {"actionShowDeclaration", "Show Declarati&on", "goto-declaration.png", AF_DISABLED},
    {"actionShowDisassembly", "Show &Disassembly", "document-block.png", AF_DISABLED},
    {"actionShowData", "Show Da&ta", "document-binary.png", AF_DISABLED},
    {"actionShowMemoryMap", "Show in &Memory Map", "document-regions.png", AF_DISABLED},
    {"actionShowCallGraph", "Show Call Grap&h", "document-node.png", AF_DISABLED},
    {"actionShowLine", "Show &Line", "edit-rule.png", AF_DISABLED},
    {"actionShowInstTrace", "&Show Instruction Trace", "", AF_DISABLED},
    {"actionShowMemory", "Show &Memory", "", AF_DISABLED},
    {"actionShowNextResult", "Show &Next Result", "", AF_DISABLED},
    {"actionShowPrevResult", "&Previous Result", "", AF_DISABLED},
    {"actionShowPC", "Show &PC", "arrow-pc.png", AF_DISABLED},
    {"actionShowPCLine", "&PC Line", "arrow-pc.png", AF_DISABLED},
    {"actionDebugDownload", "&Download", "compile.png", 0},
    {"actionDebugSetNextPC", "Set Next &PC", "set-next-statement.png", AF_DISABLED | AF_SCOPE_CHILDREN},
    {"actionDebugSetNextStmnt", "Set Next &Statement", "set-next-statement.png", AF_DISABLED | AF_SCOPE_CHILDREN},
    {"actionDebugRunTo", "&RunTo", "arrow-stop-0.png", AF_DISABLED | AF_SCOPE_CHILDREN},
    {"actionDebugExec", "E&xecute Vantle Command", "set-next-statement.png", AF_DISABLED | AF_SCOPE_CHILDREN},
    {"actionDebugConnect", "&Connect", "control-power-green.png", AF_DISABLED},
    {"actionDebugDisconnect", "&Disconnect", "control-power-red.png", AF_DISABLED},
    {"actionDebugSetResetMode", "Reset &Mode", "", 0},
    {"actionDebugSetConnectMode", "&Connect Mode", "", 0},
    {"actionDebugReadIntoInstCache", "&Initialize Instruction Cache", "", 0},
    {"actionDebugIsHalted", "&IsHalted", "", 0},
    {"actionBreakSetOnSrcEx", "Set Breakpoint Of &Type", "breakpoint-add.png", 0},
    {"actionBreakClearOnSrc", "&Clear Source Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakEnableOnSrc", "&Enable Source Breakpoint", "breakpoint-17.png", 0},
    {"actionBreakDisableOnSrc", "&Disable Source Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakClearOnData", "Clear &Data Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakEnableOnData", "Enable &Data Breakpoint", "breakpoint-17.png", 0},
    {"actionBreakDisableOnData", "Disable &Data Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakSetOnSymbol", "Set Breakpoint On &Symbol", "breakpoint-17.png", 0},
    {"actionBreakClearOnSymbol", "Clear Breakpoint On &Symbol", "breakpoint-clear-16.png", 0},
    {"actionBreakEnableOnSymbol", "Enable Breakpoint On &Symbol", "breakpoint-17.png", 0},
    {"actionBreakDisableOnSymbol", "Disable Breakpoint On &Symbol", "breakpoint-clear-16.png", 0},
    {"actionBreakSet", "Set &Breakpoint", "breakpoint-17.png", 0},
    {"actionBreakSetEx", "Set Breakpoint Of &Type", "breakpoint-17.png", 0},
    {"actionBreakClear", "&Clear Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakEnable", "&Enable Breakpoint", "breakpoint-17.png", 0},
    {"actionBreakDisable", "&Disable Breakpoint", "breakpoint-clear-16.png", 0},
    {"actionBreakEdit", "Edit &Breakpoint", "breakpoint-edit.png", 0},
    {"actionBreakEditOnData", "Edit Da&ta Breakpoint", "wp-edit.png", 0},
    {"actionBreakEditOnSymbol", "Edit Da&ta Breakpoint", "wp-edit.png", 0},
    {"actionBreakSetType", "Set Breakpoint &Implementation Type", "breakpoint-edit.png", 0},
    {"actionBreakSetCommand", "Set &Breakpoint Callback", "breakpoint-edit.png", 0},
    {"actionBreakSetCommandOnAddr", "Set &Breakpoint Callback", "breakpoint-edit.png", 0},
    {"actionTargetSetAccessWidth", "Set Access &Width", "", 0},
    {"actionTargetPowerOn", "Target &Power On", "", 0},
    {"actionTargetSetReg", "&Set Register", "", 0},
    {"actionTargetGetReg", "&Get Register", "", 0},
    {"actionTargetWriteU64", "Write 64 Bits", "", 0},
    {"actionTargetWriteU32", "Write 32 Bits", "", 0},
    {"actionTargetWriteU16", "Write 16 Bits", "", 0},
    {"actionTargetWriteU8", "Write 8 Bits", "", 0},
    {"actionTargetReadU32", "Read 32 Bits", "", 0},
    {"actionTargetReadU16", "Read 16 Bits", "", 0},
    {"actionTargetReadU8", "Read 8 Bits", "", 0},
    {"actionTargetFillMemory", "&Fill Memory", "", 0},
    {"actionTargetSaveMemory", "&Save Memory", "", 0},
    {"actionTargetLoadMemory", "&Load Memory", "", 0},
    {"actionTargetSetEndianess", "&Set Endianess", "compile.png", 0},
    {"actionTargetSetFPU", "FPU &present", "", AF_SCOPE_APP},
    {"actionTargetLoadMemoryMap", "&Load Memory Map", "compile.png", 0},
    {"actionTargetAddMemorySegment", "&Add Memory Segment", "compile.png", 0},
    {"actionSetDevice", "Set &Device", "", AF_SCOPE_APP},
    {"actionSetVantleScript", "Set Vantle &Script", "", AF_SCOPE_APP},
    {"actionSetVantleLogFile", "Set Vantle &Log File", "", AF_SCOPE_APP},
    {"actionSetHostInterface", "Set &Host Interface", "", AF_SCOPE_APP},
    {"actionSetTargetInterface", "Set &Target Interface", "", AF_SCOPE_APP},
    {"actionSetJTAGConfig", "Set Scan &Chain Parameters", "", AF_SCOPE_APP},
    {"actionSetTIFSpeed", "Set Target &Interface Speed", "", AF_SCOPE_APP},
    {"actionProjAddSvdFile", "Set &Peripherals", "", AF_SCOPE_APP},
    {"actionProjConfigSWO", "Configure S&WO", "", AF_SCOPE_APP},
    {"actionProjSetSWO", "Set S&WO Settings", "", AF_SCOPE_APP},
    {"actionSetSemihosting", "&Semihosting", "", AF_SCOPE_APP},
    {"actionConfigSemihosting", "&Configure Semihosting", "", AF_SCOPE_APP},
    {"actionSetMBX", "&MBX", "", AF_SCOPE_APP},
    {"actionProjSetOSPlugin", "Set &OS Plugin", "", 0},
    {"actionProjSetCorePlugin", "Set &Core Plugin", "", 0},
    {"actionProjSetOSScript", "Set &OS Script", "", 0},
    {"actionProjSetBPType", "Set Breakpoint &Type", "", 0},
    {"actionProjRelocateSymbols", "Relocate &Symbols", "", 0},
    {"actionProjSetConsoleLogFile", "Set Console &Log File", "", 0},
    {"actionProjSetTerminalLogFile", "Set &Terminal Log File", "", 0},
    {"actionProjDisableSessionSave", "Disable Session &Information", "", 0},
    {"actionProjSetMemZoneRunning", "Set &Memory Zone", "", 0},
    {"actionProjSetTraceSource", "Set Trace &Source", "", 0},
    {"actionProjSetTracePortWidth", "Set Trace Port &Width", "", 0},
    {"actionProjSetTraceTiming", "Set Trace &Timing", "", 0},
    {"actionProjSetTraceFile", "Set Trace &File", "", 0},
    {"actionProjAddRootPath", "Add &Root Path", "", 0},
    {"actionProjAddSearchPath", "Add &Search Path", "", 0},
    {"actionProjAddFileAlias", "Add File &Alias", "", 0},
    {"actionProjAddPathSubstitute", "Add Path &Substitute", "", 0},
    {"actionProjAddMBXSearchRange", "&Add MBX Search Range", "", 0},
    {"actionTraceClearPoint", "&Clear Trace Point", "breakpoint-clear-16.png", 0},
    {"actionTraceEnablePoint", "&Enable Trace Point", "tracepoint-16.png", 0},
    {"actionTraceDisablePoint", "&Disable Trace Point", "tracepoint-disabled-16.png", 0},
    {"actionWatchAdd", "&Watch", "eye--plus.png", 0},
    {"actionWatchInsert", "&Watch", "eye--plus.png", 0},
    {"actionWatchRemove", "&Remove Watched Symbol", "eye--minus.png", 0},
    {"actionWatchDialog", "&Watch...", "eye--plus.png", 0},
    {"actionOSAddContextSwitchSymbol", "&Add context switch address", "address-book-open.png", 0},
    {"actionUtilSleep", "&Sleep", "", 0},
    {"actionUtilLog", "&Log", "", 0},
    {"actionUtilLogHex", "&Log Hex", "", 0},
    {"actionScriptExec", "E&xec Script Function", "", 0},
    {"actionScriptDefineConst", "Define Script &Constant", "", 0},
    {"actionExecConnect", "&Connect To Target", "", 0},
    {"actionExecReset", "&Reset Target", "", 0},
    {"actionExecDownload", "&Download Program File", "", 0},
    {"actionElfGetBaseAddr", "&Base Address", "", 0},
    {"actionElfGetEntryPointPC", "&Entry Point PC", "", 0},
    {"actionElfGetEntryFuncPC", "Entry &Func PC", "", 0},
    {"actionElfGetExprValue", "Get &Variable Value", "", 0},
    {"actionElfGetEndianess", "Get Data &Endianess", "", 0},
};

// Menu entries: an action name, "-" a separator, "+name|title|icon" opens a sub-menu, "<" closes it.
const char* const g_MenuFile[] = {"+menuFileNew|&New|",
                                  "actionFileNewProject",
                                  "-",
                                  "actionFileNewProjectWizard",
                                  "<",
                                  "actionFileOpen",
                                  "-",
                                  "actionFileSave",
                                  "actionFileSaveProjAs",
                                  "actionFileSaveAll",
                                  "-",
                                  "+menuFileRecentProjects|&Recent Projects|",
                                  "<",
                                  "+menuFileRecentPrograms|Re&cent Programs|",
                                  "<",
                                  "-",
                                  "+menuExport|&Export|",
                                  "actionFileExportDisassembly",
                                  "<",
                                  "-",
                                  "actionFileExit",
                                  nullptr};
// This list also feeds the View tool bar, which starts at the second entry, skipping the leading
// separator, and stops at the first entry beginning with '+'. That loop does not test for nullptr,
// so a sub-menu entry must remain after the window actions. As it stands, the bar gets 22 actions
// in four groups with three separators; the separator just before the Toolbars sub-menu is
// dropped, and the full-screen action behind it is reached only by the menu.
const char* const g_MenuView[] = {"-",
                                  "actionWindowShowBreakpoints",
                                  "actionWindowShowCallStack",
                                  "actionWindowShowDisassembly",
                                  "actionWindowShowGlobalData",
                                  "actionWindowShowLocalData",
                                  "actionWindowShowMemory",
                                  "actionWindowShowRegisters",
                                  "actionWindowShowTerminal",
                                  "actionWindowShowWatchedData",
                                  "-",
                                  "actionWindowShowCodeProfile",
                                  "actionWindowShowDataGraph",
                                  "actionWindowShowInstTrace",
                                  "actionWindowShowPowerGraph",
                                  "actionWindowShowTimeline",
                                  "actionWindowShowOS",
                                  "-",
                                  "actionWindowShowCallGraph",
                                  "actionWindowShowFindResults",
                                  "actionWindowShowFunctions",
                                  "actionWindowShowMemoryUsage",
                                  "actionWindowShowSrcFiles",
                                  "-",
                                  "actionWindowShowConsole",
                                  "actionWindowShowVantleWebControl",
                                  "-",
                                  "+menuViewToolbars|Toolbars|",
                                  "actionToolbarShowBreakpoints",
                                  "actionToolbarShowDebug",
                                  "actionToolbarShowFile",
                                  "actionToolbarShowViews",
                                  "<",
                                  "actionWindowShowFullScreen",
                                  nullptr};
// Has no '+' entries, so the creation pass makes nothing for it and only the filling pass has work
// to do.
const char* const g_MenuFind[] = {"actionFindText",       "actionFindTextInFiles", "-",    "actionFindFunc",
                                  "actionFindGlobalData", "actionFindSrcFile",     nullptr};
// Both sub-menus here have an icon in the third field. The "<" after each group matters: without
// the first one, Stop, Continue and Halt would end up inside Start Debugging.
const char* const g_MenuDebug[] = {"+menuConnect|&Start Debugging|control-power-green.png",
                                   "actionDebugDownloadReset",
                                   "actionDebugAttach",
                                   "actionDebugAttachHalt",
                                   "<",
                                   "actionDebugStop",
                                   "actionDebugContinue",
                                   "actionDebugHalt",
                                   "+menuReset|&Reset|arrow-stop-180.png",
                                   "actionDebugResetBreakAtSymbol",
                                   "actionDebugResetHalt",
                                   "actionDebugResetRun",
                                   "<",
                                   "-",
                                   "actionDebugStepOver",
                                   "actionDebugStepInto",
                                   "actionDebugStepOut",
                                   nullptr};
const char* const g_MenuTools[] = {"actionToolsVantleSettings", "actionToolsTraceSettings", "actionToolsPreferences",
                                   "actionToolsSysVars", nullptr};
// Just the terminator, so the menu gets its title but no entries here. The nullptr is still
// required, since both passes read the first element before doing anything else.
const char* const g_MenuWindow[] = {nullptr};
const char* const g_MenuHelp[] = {"actionHelpManual", "actionHelpCommands", "-", "actionHelpAbout", nullptr};

// Describes a top-level menu. Sub-menus have no row of their own; they are described inside
// Entries.
struct MENU_DEF
{
    // Object name and key in MenuByName, a key space shared with the sub-menu names that follow
    // '+' in the entry lists, so it has to be unique across both.
    const char* sName;
    const char* sTitle;
    // Must end with nullptr, the only stop condition of the loops that walk it. "+" and "<"
    // entries have to balance, because each "<" removes one menu from a stack that starts with
    // this menu alone.
    const char* const* Entries;
};
// Walked twice by the setup, first to create the menus and later to fill them. Row order is the
// left-to-right order in the menu bar. Two names have an underscore, menu_Debug and menu_Help, and
// lookups have to spell them that way.
const MENU_DEF g_Menus[] = {
    {"menuFile", "&File", g_MenuFile},    {"menuView", "&View", g_MenuView},
    {"menuFind", "Fi&nd", g_MenuFind},    {"menu_Debug", "&Debug", g_MenuDebug},
    {"menuTools", "&Tools", g_MenuTools}, {"menuWindow", "&Window", g_MenuWindow},
    {"menu_Help", "&Help", g_MenuHelp},
};

// Tool-bar lists accept action names and "-" only; the sub-menu markers of the menu lists are not
// understood here.
const char* const g_ToolBarFile[] = {"actionFileNewProject", "actionFileOpen", "actionFileSaveAll", nullptr};
// These six actions all carry AF_DISABLED, so the bar starts out greyed. They are the same QAction
// objects as in the Debug menu, so enabling one updates both places.
const char* const g_ToolBarDebug[] = {"actionDebugStop",
                                      "actionDebugContinue",
                                      "actionDebugHalt",
                                      "actionDebugStepOver",
                                      "actionDebugStepInto",
                                      "actionDebugStepOut",
                                      nullptr};
// None of these actions is listed in a menu table, so this bar is the only place where the setup
// puts them.
const char* const g_ToolBarBreakpoints[] = {"actionBreakSetOnSrc",
                                            "actionBreakClearAll",
                                            "actionBreakSetOnData",
                                            "actionBreakClearAllOnData",
                                            "actionTraceSetPoint",
                                            "actionTraceClearAllPoints",
                                            nullptr};

// One row per dock frame. The frame is created with an empty contents widget, which other code can
// find through DockContents.
struct DOCK_DEF
{
    // Object name of the frame and key in both DockByName and DockContents. The contents widget is
    // named after it with a suffix: "dockWidgetOS" gives "dockWidgetOSContents".
    const char* sName;
    const char* sTitle;
    // Has to be left, right or bottom, the areas that the setup allows for a dock.
    Qt::DockWidgetArea Area;
};
// Row order sets the order of frames within an area. On the left, for example, Execution Trace is
// added first, then Breakpoints, then Functions. The View menu also has actions for memory and
// registers windows, but no frame for either is created from this table.
const DOCK_DEF g_Docks[] = {
    {"dockWidgetDisassembly", "Disassembly", Qt::RightDockWidgetArea},
    {"dockWidgetConsole", "Console", Qt::BottomDockWidgetArea},
    {"dockWidgetGlobals", "Global Data", Qt::RightDockWidgetArea},
    {"dockWidgetWatches", "Watches", Qt::RightDockWidgetArea},
    {"dockWidgetInstrTrace", "Execution Trace", Qt::LeftDockWidgetArea},
    {"dockWidgetBreakpoints", "Breakpoints", Qt::LeftDockWidgetArea},
    {"dockWidgetLocals", "Local Data", Qt::RightDockWidgetArea},
    {"dockWidgetFunctions", "Functions", Qt::LeftDockWidgetArea},
    {"dockWidgetCallStack", "Call Stack", Qt::RightDockWidgetArea},
    {"dockWidgetFindResults", "Find Results", Qt::RightDockWidgetArea},
    {"dockWidgetSrcFiles", "Source Files", Qt::LeftDockWidgetArea},
    {"dockWidgetTerminal", "Terminal", Qt::BottomDockWidgetArea},
    {"dockWidgetCallGraph", "Call Graph", Qt::LeftDockWidgetArea},
    {"dockWidgetCodeProfile", "Code Profile", Qt::LeftDockWidgetArea},
    {"dockWidgetDataGraph", "Data Graph", Qt::BottomDockWidgetArea},
    {"dockWidgetTimeline", "Timeline", Qt::BottomDockWidgetArea},
    {"dockWidgetVantleWebControl", "Vantle Control Panel", Qt::BottomDockWidgetArea},
    {"dockWidgetPowerGraph", "Power Graph", Qt::BottomDockWidgetArea},
    {"dockWidgetMemoryUsage", "Memory Usage", Qt::LeftDockWidgetArea},
    {"dockWidgetOS", "OS", Qt::RightDockWidgetArea},
};

// Set on each dock separately, in addition to the sheet on the main window. The zero icon size
// leaves the float button with no icon to draw, while the close button keeps a 10 pixel one.
const char* const g_DockStyleSheet =
    "QDockWidget::close-button {icon-size: 10px; padding: 0px; min-height: 16px; subcontrol-position: right;}\n"
    "QDockWidget::float-button {padding: 0px; icon-size: 0px;}";

// Looks the text up in the "MainWindow" translation context and returns the source text when there
// is no translation. The lookup happens at the moment of the call, so a translator installed after
// the setup does not change texts already assigned.
QString _Tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// Takes the bare file name from the action table. Callers test for an empty name first.
QIcon _Icon(const char* name) { return GUI_GetIcon(QString::fromLatin1(name)); }

// Second menu pass: fills a menu that already exists, along with its sub-menus. It creates no
// menus itself but looks them up by name, so _CreateMenus must have run on the same list before,
// and the actions must be registered in the form.
void _AddEntries(MAINWINDOW_FORM& form, QMenu* menu, const char* const* entries)
{
    // The last element is the menu being filled. It starts with the top-level menu, grows at "+"
    // and shrinks at "<", so nesting can go to any depth without recursion.
    QList<QMenu*> stack{menu};
    for (const char* const* e = entries; *e; ++e) {
        const QString entry = QString::fromLatin1(*e);
        // Read anew for each entry, since the entry before may have opened or closed a sub-menu.
        // It needs a non-empty stack, which balanced "+" and "<" entries guarantee.
        QMenu* current = stack.last();
        if (entry == QLatin1String("-"))
            current->addSeparator();
        else if (entry == QLatin1String("<"))
            stack.removeLast();
        else if (entry.startsWith(QLatin1Char('+'))) {
            // mid(1) drops the '+'. "+menuReset|&Reset|arrow-stop-180.png" gives "menuReset",
            // "&Reset" and "arrow-stop-180.png"; only the name is used here, as title and icon
            // were set when the sub-menu was created.
            const QStringList parts = entry.mid(1).split(QLatin1Char('|'));
            QMenu* sub = form.M(parts[0]);
            // This is what makes the sub-menu show up at this position. Having the outer menu as
            // its QObject parent only settles ownership, not display.
            current->addAction(sub->menuAction());
            // Entries up to the matching "<" now go into this sub-menu.
            stack.append(sub);
        } else if (QAction* a = form.A(entry))
            current->addAction(a);
    }
}

// First menu pass: creates the sub-menus named in a list and registers them in the form.
// Separators and action names match neither branch and are passed over; _AddEntries deals with
// them later. The parent itself has to be created and registered by the caller.
void _CreateMenus(MAINWINDOW_FORM& form, const char* const* entries, QMenu* parent)
{
    // Tracks nesting in the same way as _AddEntries, so both passes agree on which sub-menu lies
    // inside which.
    QList<QMenu*> stack{parent};
    for (const char* const* e = entries; *e; ++e) {
        const QString entry = QString::fromLatin1(*e);
        if (entry == QLatin1String("<"))
            stack.removeLast();
        else if (entry.startsWith(QLatin1Char('+'))) {
            // The title and icon are read by index, so an entry needs both '|' characters even
            // without an icon: "+menuExport|&Export|" splits into three parts, the last one empty.
            const QStringList parts = entry.mid(1).split(QLatin1Char('|'));
            // The innermost open menu becomes the parent and deletes the sub-menu along with
            // itself.
            auto* sub = new QMenu(stack.last());
            sub->setObjectName(parts[0]);
            // The temporary made by qPrintable lives until the end of this statement, long enough
            // for the lookup, which returns a QString of its own.
            sub->setTitle(_Tr(qPrintable(parts[1])));
            if (!parts[2].isEmpty())
                sub->setIcon(GUI_GetIcon(parts[2]));
            // A sub-menu follows its outer menu in form.Menus, as the caller appends the top-level
            // menu before calling: menuFile, menuFileNew, menuFileRecentProjects and so on.
            form.Menus.append(sub);
            // _AddEntries finds the sub-menu through this key, so it must be the same first field
            // that is parsed there.
            form.MenuByName.insert(parts[0], sub);
            stack.append(sub);
        }
    }
}

// Adds a separator or a named action. The result of the lookup is passed on without a null test,
// so an entry must be the name of a row in g_Actions.
void _AddToolBarEntry(MAINWINDOW_FORM& form, CToolBar* bar, const char* entry)
{
    // Wrapping both sides in QLatin1String compares characters; comparing the bare pointers would
    // depend on whether the compiler merges equal literals.
    if (QLatin1String(entry) == QLatin1String("-"))
        bar->addSeparator();
    else
        bar->addAction(form.A(QString::fromLatin1(entry)));
}

// Appends in list order up to the nullptr. Calling it again for the same bar would add to the
// entries already there, not replace them.
void _FillToolBar(MAINWINDOW_FORM& form, CToolBar* bar, const char* const* entries)
{
    for (const char* const* e = entries; *e; ++e)
        _AddToolBarEntry(form, bar, *e);
}

} // namespace

// The icons are resources of a static library: registered once by hand.
static void _InitIconResources() { Q_INIT_RESOURCE(app_icons); }

// Meant to run once per form and window. The lists in the form should be empty on entry, because
// the last step pairs form.Actions with g_Actions by index, and actions left from an earlier run
// would shift that pairing. The widgets and actions are parented to the window, directly or
// through another widget, so the form's pointers are good only as long as the window lives.
void MAINWINDOW_SetupForm(MAINWINDOW_FORM& form, QMainWindow* window)
{
    // The static initialiser runs on the first call only, and the comma expression turns the void
    // call into a bool. It has to come before the first icon is fetched, a few statements below.
    // The helper sits outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside
    // one.
    static const bool iconsReady = (_InitIconResources(), true);
    Q_UNUSED(iconsReady);
    // 1. Window properties.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(751, 616);
    window->setWindowModality(Qt::NonModal);
    // Otherwise QMainWindow answers a right click with its built-in menu for showing and hiding
    // docks and tool bars.
    window->setContextMenuPolicy(Qt::NoContextMenu);
    window->setWindowIcon(GUI_GetIcon(QStringLiteral("magnifier-32.png")));
    window->setToolTip(QString());
    window->setStatusTip(QString());
    window->setStyleSheet(QString::fromLatin1(MAINWINDOW_STYLE_SHEET));
    window->setAnimated(true);
    window->setDocumentMode(true);
    window->setTabShape(QTabWidget::Triangular);
    window->setDockNestingEnabled(true);
    // Replaces the whole set of options, including what setAnimated and setDockNestingEnabled have
    // just set. Animation and nesting are therefore listed again; leaving one out would switch it
    // off.
    window->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

    // 2. Actions.
    for (const ACTION_DEF& def : g_Actions) {
        // The window owns the action, but that does not place it anywhere: it becomes reachable by
        // the user once a menu, tool bar or other widget adds it.
        auto* a = new QAction(window);
        a->setObjectName(QString::fromLatin1(def.sName));
        if (*def.sIcon)
            a->setIcon(_Icon(def.sIcon));
        // The flag bits are written out in both directions, so each action gets a definite state.
        // actionShowSource, with 0x02 | 0x04 = 0x06, becomes uncheckable, disabled and hidden.
        a->setCheckable(def.Flags & AF_CHECKABLE);
        a->setEnabled(!(def.Flags & AF_DISABLED));
        a->setVisible(!(def.Flags & AF_HIDDEN));
        a->setIconVisibleInMenu(!(def.Flags & AF_NO_MENU_ICON));
        // Only the context is chosen here. It takes effect once an action is given a key sequence,
        // which the setup does not do.
        if (def.Flags & AF_SCOPE_CHILDREN)
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (def.Flags & AF_SCOPE_APP)
            a->setShortcutContext(Qt::ApplicationShortcut);
        if (def.Flags & AF_NO_MENU_ROLE)
            a->setMenuRole(QAction::NoRole);
        // Keeps the order of g_Actions, which the text loop at the end depends on. An action must
        // not be skipped or inserted in between.
        form.Actions.append(a);
        form.ActionByName.insert(a->objectName(), a);
    }

    // 3. Central widget, menu bar and the fourteen menus.
    form.centralwidget = new QWidget(window);
    form.centralwidget->setObjectName(QStringLiteral("centralwidget"));
    // Passing the widget to the constructor installs the layout on it, so no setLayout call is
    // needed.
    form.gridLayout = new QGridLayout(form.centralwidget);
    form.gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // With no spacing and no margins, whatever is placed in the grid reaches the edges of the
    // central area.
    form.gridLayout->setSpacing(0);
    form.gridLayout->setContentsMargins(0, 0, 0, 0);
    window->setCentralWidget(form.centralwidget);
    form.menubar = new QMenuBar(window);
    form.menubar->setObjectName(QStringLiteral("menubar"));
    // Only a starting size, matching the window's initial width of 751; the main window's layout
    // places the menu bar itself once it is set.
    form.menubar->setGeometry(QRect(0, 0, 751, 18));
    // Creates and registers the menus without entries. They are not visible in the bar yet, since
    // their menu actions are added to it in step 7.
    for (const MENU_DEF& def : g_Menus) {
        auto* menu = new QMenu(form.menubar);
        menu->setObjectName(QString::fromLatin1(def.sName));
        menu->setTitle(_Tr(def.sTitle));
        form.Menus.append(menu);
        form.MenuByName.insert(menu->objectName(), menu);
        _CreateMenus(form, def.Entries, menu);
    }
    window->setMenuBar(form.menubar);

    // 4. Status bar.
    form.statusbar = new QStatusBar(window);
    form.statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(form.statusbar);

    // 5. Tool bars.
    const std::pair<CToolBar**, const char*> bars[] = {{&form.toolBarFile, "toolBarFile"},
                                                       {&form.toolBarView, "toolBarView"},
                                                       {&form.toolBarDebug, "toolBarDebug"},
                                                       {&form.toolBarBreakpoints, "toolBarBreakpoints"}};
    // Matched to the bars by position through k, so both arrays must have the same order and
    // length.
    const char* const titles[] = {"File", "View", "Debug", "Breakpoints"};
    int k = 0;
    // member is the address of a pointer in the form, so assigning through it below fills
    // toolBarFile, toolBarView and the others in turn.
    for (const auto& [member, name] : bars) {
        auto* bar = new CToolBar(window);
        // QMainWindow::saveState and restoreState identify tool bars and docks by object name, so
        // a renamed one would not be matched with a layout saved before.
        bar->setObjectName(QString::fromLatin1(name));
        // The bars can be moved within the top area or made to float, but not docked at the sides
        // or the bottom.
        bar->setAllowedAreas(Qt::TopToolBarArea);
        bar->setIconSize(QSize(16, 16));
        bar->setWindowTitle(_Tr(titles[k++]));
        window->addToolBar(Qt::TopToolBarArea, bar);
        *member = bar;
        form.ToolBars.append(bar);
    }

    // 6. Dock frames, each added after the frames already in its area.
    for (const DOCK_DEF& def : g_Docks) {
        // The frame belongs to the window from the start; addDockWidget below only gives it a
        // place in the layout.
        auto* dock = new CDockWindow(window, Qt::SubWindow);
        dock->setObjectName(QString::fromLatin1(def.sName));
        dock->setStyleSheet(QString::fromLatin1(g_DockStyleSheet));
        // Leaves out the top area, which the tool bars use.
        dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
        // Created without a parent because setWidget hands it over to the dock, which then owns
        // it.
        auto* contents = new QWidget();
        contents->setObjectName(QString::fromLatin1(def.sName) + QStringLiteral("Contents"));
        dock->setWidget(contents);
        dock->setWindowTitle(_Tr(def.sTitle));
        // Frames that share an area are laid out next to each other in the order they are added;
        // the setup does not stack them as tabs.
        window->addDockWidget(def.Area, dock);
        form.Docks.append(dock);
        form.DockByName.insert(dock->objectName(), dock);
        // Keyed by the name of the dock, not by the contents widget's own name, so a single key
        // finds both frame and contents.
        form.DockContents.insert(dock->objectName(), contents);
    }

    // 7. Menu bar, menu entries, tool-bar entries.
    for (const MENU_DEF& def : g_Menus) {
        QMenu* menu = form.M(QString::fromLatin1(def.sName));
        // Adding the menu's own action puts its title in the bar, in the row order of g_Menus.
        form.menubar->addAction(menu->menuAction());
        _AddEntries(form, menu, def.Entries);
    }
    _FillToolBar(form, form.toolBarFile, g_ToolBarFile);
    // The View tool bar: the View menu's window entries with their separators.
    for (const char* const* e = g_MenuView + 1; **e != '+'; ++e)
        if (QLatin1String(*e) != QLatin1String("-") || **(e + 1) != '+')
            _AddToolBarEntry(form, form.toolBarView, *e);
    // Uses the bars created in step 5 and the actions from step 2, so it cannot move ahead of
    // either.
    _FillToolBar(form, form.toolBarDebug, g_ToolBarDebug);
    _FillToolBar(form, form.toolBarBreakpoints, g_ToolBarBreakpoints);

    // 8. Texts.
    window->setWindowTitle(_Tr(MAINWINDOW_TITLE));
    // Relies on form.Actions[i] having been made from g_Actions[i], and on the list being no
    // longer than the table. Since no tool tips are set, Qt derives them from these texts, without
    // the mnemonic marks.
    for (int i = 0; i < form.Actions.size(); ++i)
        form.Actions[i]->setText(_Tr(g_Actions[i].sText));
}
