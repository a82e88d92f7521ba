// Command states (UpdateActions), the slot bodies of the main window's own commands, the background
// memory access question and the settings carried to every debug window.
#include "app/mainwindow.h"

#include "app/aboutdialog.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/project.h"
#include "symbols/elf.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// Command ids as the action functions take them: the same id is used to check a command's
// arguments, to store its result and to trigger it, so each number must match that command's row
// in the action table.
enum
{
    ID_EDIT_PREFERENCE = 16,
    ID_EDIT_SYSVAR = 17,
    ID_SHOW_PC_LINE = 150,
    ID_SHOW_NEXT_RESULT = 151,
    ID_SHOW_PREV_RESULT = 152,
    ID_BREAK_CLEAR_ALL = 177,
    ID_BREAK_CLEAR_ALL_ON_DATA = 178,
    ID_ELF_GET_BASE_ADDR = 207,
    ID_ELF_GET_ENTRY_POINT_PC = 208,
    ID_ELF_GET_ENTRY_FUNC_PC = 209,
    ID_ELF_GET_ENDIANESS = 211,
};

// Adds one state row per name.
void _Set(QList<ACTION_STATE>& out, std::initializer_list<const char*> names, int available, int enabled, int visible)
{
    // Rows are only appended, never merged or replaced. A name given in two calls gets two rows,
    // and the later one wins in every column where it does not hold -1.
    for (const char* n : names)
        out.append({QString::fromLatin1(n), available, enabled, visible});
}

// The text carries HTML line breaks and a link, so it has to be shown as rich text. It is
// converted with fromLatin1, so characters outside Latin-1 would be garbled.
const char* const BMA_TEXT =
    "Debugging features have been activated that require memory<br>to be accessed periodically while the program "
    "is running.<br><br>The target does not support memory access during program execution.<br>Vantle has to stop "
    "the CPU for a short period of time when accessing<br>memory (background memory access emulation).<br><br>For "
    "details, refer to <a href=\"https://tavrin.invalid/background-memory-access\">"
    "https://tavrin.invalid/background-memory-access</a><br><br>Enable background memory access emulation?";

} // namespace

// Works out the wanted state of the commands from the inputs alone and touches no widget;
// _ApplyActionStates carries the rows out in list order. In the three columns 1 and 0 switch a
// property on or off, and -1 leaves it as it is. Since several names occur more than once, moving
// a row can change the result.
QList<ACTION_STATE> MAINWIN_GetActionStates(const ACTION_STATE_INPUTS& in)
{
    const int P = in.P, C = in.C, H = in.H, B = in.B, J = in.J, M = in.M, D = in.D, S = in.S, U = in.U;
    // Run control of a session whose connection was lost would ask a target that is gone.
    const int R = C && !in.L;
    // Yields 1 only for names that UpdateActions put into WithArgument. A command that is missing
    // from the list checked there would get 0 here at all times.
    auto arg = [&in](const char* name) { return int(in.WithArgument.contains(QLatin1String(name))); };
    QList<ACTION_STATE> s;
    // The two menus for recent files stay visible and are only greyed out while their list is
    // empty.
    s.append({QStringLiteral("menuFileRecentProjects"), -1, int(in.RecentProjects), -1});
    s.append({QStringLiteral("menuFileRecentPrograms"), -1, int(in.RecentPrograms), -1});
    _Set(s,
         {"actionFileNewProject", "actionFileNewProjectWizard", "actionFileClose", "actionFileCloseAll",
          "actionFileCloseAllButThis", "actionFileCloseAllUnedited", "actionFileExit"},
         1, 1, 1);
    // Visibility is -1 here, so this table neither shows nor hides the entry.
    _Set(s, {"actionFileSelectInExplorer"}, 1, 1, -1);
    _Set(s, {"actionFileSave"}, D && S, D && S, 1);
    _Set(s, {"actionFileSaveProjAs"}, J, J, 1);
    // One of two reasons is enough. With J=1 and M=1 the result is 1 whatever the documents say;
    // with M=0 it takes both D=1 and U=1.
    _Set(s, {"actionFileSaveAll"}, (J && M) || (D && U), (J && M) || (D && U), 1);
    // Hidden but still available: the command can be performed although it has no visible entry of
    // its own.
    _Set(s, {"actionFileOpenRecentProgram"}, 1, 1, 0);
    _Set(s,
         {"actionEditCopy", "actionEditPreference", "actionEditSysVar", "actionEditColor", "actionEditFont",
          "actionFindText", "actionFindTextInFiles", "actionFindSrcFile", "actionFindFunc", "actionFindGlobalData",
          "actionToolsVantleSettings", "actionToolsTraceSettings", "actionFileExportDisassembly",
          "actionToolsPreferences", "actionToolsSysVars"},
         1, 1, 1);
    _Set(s, {"actionEditDisplayFormat"}, 1, 1, -1);
    // Connect controls, then reset controls (enabled only).
    _Set(s,
         {"actionDebugStart", "actionDebugDownloadReset", "actionDebugAttach", "actionDebugAttachHalt", "buttonConnect",
          "buttonConnectMenu"},
         -1, P && !C, -1);
    // Reset needs a live connection, hence R and not C. With C=1 and the connection lost, R is 0
    // and these controls go grey.
    _Set(s,
         {"actionDebugReset", "actionDebugResetHalt", "actionDebugResetRun", "actionDebugResetBreakAtSymbol",
          "buttonReset", "buttonResetMenu"},
         -1, P && R, -1);
    // Uses C where the neighbouring rows use R, so a session whose connection was lost can still
    // be stopped.
    _Set(s, {"actionDebugStop"}, P, P && C, C);
    // Continue and Halt change places through their visibility. Halted (H=1, B=0) shows Continue
    // only, running (H=0, B=0) shows Halt only, and B=1 shows both, whatever H is. Availability
    // depends on P alone, so it does not follow these changes.
    _Set(s, {"actionDebugContinue"}, P, P && R && (H || B), H || B);
    _Set(s, {"actionDebugHalt"}, P, P && R && (!H || B), !H || B);
    // The step commands share Continue's enable condition but stay visible, so they grey out while
    // the program runs instead of disappearing.
    _Set(s, {"actionDebugStepInto", "actionDebugStepOver", "actionDebugStepOut"}, P, P && R && (H || B), 1);
    // These commands act on a location held in the action's data, so each one is enabled by its
    // own argument. The names are therefore passed one at a time.
    for (const char* n : {"actionDebugSetNextPC", "actionDebugSetNextStmnt", "actionDebugRunTo"})
        _Set(s, {n}, P, P && arg(n), 1);
    _Set(s, {"actionDebugSetResetMode", "actionDebugSetConnectMode"}, 1, 1, 1);
    _Set(s, {"actionDebugReadIntoInstCache", "actionDebugConnect", "actionDebugDisconnect", "actionDebugDownload"}, P,
         P, 1);
    // Second row for this action. It comes after the connect row and overrides its enabled state:
    // with P=1 and C=1 the first row disables the action and this one enables it again.
    _Set(s, {"actionDebugDownloadReset"}, P, P, -1);
    // Adds only the visibility to the connect row above, which set the enabled state. While
    // connected these controls vanish, and the stop action, visible with C, appears.
    _Set(s, {"buttonConnect", "buttonConnectMenu", "actionDebugStart"}, -1, -1, !C);
    _Set(s, {"actionHelpAbout", "actionHelpCommands", "actionScriptExec", "actionScriptDefineConst"}, 1, 1, 1);
    _Set(s,
         {"actionWindowShow",
          "actionWindowClose",
          "actionWindowCloseAll",
          "actionWindowSetDisplayFormat",
          "actionWindowAdd",
          "actionWindowRemove",
          "actionWindowClear",
          "actionWindowShowFullScreen",
          "actionWindowDock",
          "actionWindowUndock",
          "actionWindowShowConsole",
          "actionWindowShowTerminal",
          "actionWindowShowTimeline",
          "actionWindowShowFindResults",
          "actionWindowShowSrcFiles",
          "actionWindowShowFunctions",
          "actionWindowShowCallGraph",
          "actionWindowShowCodeProfile",
          "actionWindowShowDataGraph",
          "actionWindowShowDisassembly",
          "actionWindowShowRegisters",
          "actionWindowShowInstTrace",
          "actionWindowShowGlobalData",
          "actionWindowShowLocalData",
          "actionWindowShowWatchedData",
          "actionWindowShowBreakpoints",
          "actionWindowShowCallStack",
          "actionWindowShowMemory",
          "actionWindowShowMemoryUsage",
          "actionWindowShowVantleWebControl",
          "actionWindowShowPowerGraph",
          "actionWindowNewMemoryWindow",
          "actionWindowNewRegistersWindow"},
         1, 1, 1);
    // Only the visibility depends on a loaded RTOS plugin; the command itself stays available.
    _Set(s, {"actionWindowShowOS"}, 1, 1, in.RtosLoaded);
    _Set(s,
         {"actionToolbarShow", "actionToolbarClose", "actionToolbarShowFile", "actionToolbarShowDebug",
          "actionToolbarShowViews"},
         1, 1, 1);
    // These choices are locked for the length of a session. They are both unavailable and disabled
    // while C is 1, but stay visible.
    _Set(s,
         {"actionSetDevice", "actionSetVantleScript", "actionSetHostInterface", "actionSetTargetInterface",
          "actionSetJTAGConfig", "actionProjSetCorePlugin"},
         !C, !C, 1);
    // Unlike the group above, these settings can also be changed while connected.
    _Set(s,
         {"actionProjAddSvdFile",
          "actionSetTIFSpeed",
          "actionProjConfigSWO",
          "actionProjSetSWO",
          "actionSetSemihosting",
          "actionConfigSemihosting",
          "actionSetMBX",
          "actionProjAddMBXSearchRange",
          "actionProjAddRootPath",
          "actionProjAddSearchPath",
          "actionProjAddFileAlias",
          "actionProjAddPathSubstitute",
          "actionProjSetOSPlugin",
          "actionProjSetBPType",
          "actionProjRelocateSymbols",
          "actionProjSetConsoleLogFile",
          "actionProjSetTerminalLogFile",
          "actionProjDisableSessionSave",
          "actionProjSetTraceSource",
          "actionProjSetTracePortWidth",
          "actionProjSetTraceTiming"},
         1, 1, 1);
    _Set(s, {"actionProjSetTraceFile"}, 1, 1, -1);
    _Set(s,
         {"actionShowData", "actionShowMemoryMap", "actionShowSource", "actionShowDisassembly", "actionShowLine",
          "actionShowNextResult", "actionShowPrevResult", "actionSrcShowNextObsvPoint", "actionSrcShowPrevObsvPoint"},
         1, 1, 1);
    // Only made visible here. Availability and enabled state are left untouched because the inputs
    // hold nothing to decide them by.
    _Set(s, {"actionShowDefinition", "actionShowDeclaration"}, -1, -1, 1);
    _Set(s, {"actionShowCallGraph"}, 1, 1, arg("actionShowCallGraph"));
    _Set(s, {"actionShowPC", "actionShowInstTrace", "actionShowMemory"}, C, C, C);
    // Hidden while the PC line is unknown, yet still available as long as C is 1.
    _Set(s, {"actionShowPCLine"}, C, C, C && in.PCLineKnown);
    _Set(s, {"actionWatchAdd", "actionWatchInsert", "actionWatchRemove", "actionDataGraphAdd"}, 1, 1, 1);
    // Availability follows the count too, so with no breakpoint set the command is marked as not
    // performable and not merely greyed out.
    _Set(s, {"actionBreakClearAll"}, in.HasBreakpoints, in.HasBreakpoints, 1);
    _Set(s, {"actionBreakClearAllOnData"}, in.HasDataBreakpoints, in.HasDataBreakpoints, 1);
    _Set(s,
         {"actionBreakSetOnSrc", "actionBreakSetOnSrcEx", "actionBreakClearOnSrc", "actionBreakEnableOnSrc",
          "actionBreakDisableOnSrc", "actionBreakSetOnData", "actionBreakClearOnData", "actionBreakEnableOnData",
          "actionBreakDisableOnData", "actionBreakSetOnSymbol", "actionBreakClearOnSymbol", "actionBreakEnableOnSymbol",
          "actionBreakDisableOnSymbol", "actionBreakSet", "actionBreakSetEx", "actionBreakClear", "actionBreakEnable",
          "actionBreakDisable"},
         1, 1, 1);
    _Set(s, {"actionTraceSetPoint", "actionTraceClearPoint", "actionTraceEnablePoint", "actionTraceDisablePoint"}, 1, 1,
         1);
    _Set(s, {"actionTraceClearAllPoints"}, in.HasTracepoints, in.HasTracepoints, 1);
    _Set(s,
         {"actionTargetSetReg", "actionTargetGetReg", "actionTargetWriteU32", "actionTargetWriteU16",
          "actionTargetWriteU8", "actionTargetReadU32", "actionTargetReadU16", "actionTargetReadU8",
          "actionTargetFillMemory", "actionTargetSaveMemory", "actionTargetLoadMemory", "actionTargetSetAccessWidth",
          "actionTargetLoadMemoryMap", "actionTargetAddMemorySegment"},
         1, 1, 1);
    _Set(s, {"actionExecDownload", "actionDebugExec"}, 1, 1, 1);
    return s;
}

// Turns a state row's name into the object it applies to. Returns null for a name that nothing
// carries, and _ApplyActionStates then skips the row.
QObject* CMainWindow::_FindStateObject(const QString& name) const
{
    // The window's own objects are looked up once; one destroyed is looked up again.
    if (QObject* known = m_StateObjects.value(name))
        return known;
    const auto own = [&]() -> QObject* {
        // The first match wins: actions, then menus, then the buttons of the two toolbar panels,
        // and last the actions that belong to the connect and reset menus.
        if (QAction* a = Form.A(name))
            return a;
        if (QMenu* m = Form.M(name))
            return m;
        for (const TOOLBAR_PANEL* p : {&ConnectPanel, &ResetPanel})
            for (QToolButton* b : {p->MainButton, p->MenuButton})
                if (b && b->objectName() == name)
                    return b;
        for (const char* menu : {"menuConnect", "menuReset"})
            if (QMenu* m = Form.M(QString::fromLatin1(menu)); m && m->menuAction()->objectName() == name)
                return m->menuAction();
        return nullptr;
    };
    // Only hits are remembered. A name that is not found now is searched for again at the next
    // update, so an object created later is still picked up.
    if (QObject* found = own()) {
        m_StateObjects.insert(name, found);
        return found;
    }
    // Commands whose actions live in other windows (the source window's, the data graph's).
    const int id = ACTION_FindIdByObjectName(name);
    // Not put into m_StateObjects: the row is asked each time, so the result follows whatever
    // action it holds at that moment. It is null if no action is set.
    return id >= 0 ? ACTION_FindRow(id)->pAction : nullptr;
}

// Applies the rows strictly in order, which lets a later row for the same name refine or override
// an earlier one. A null object fails both casts and is passed over.
void CMainWindow::_ApplyActionStates(const QList<ACTION_STATE>& states)
{
    for (const ACTION_STATE& st : states) {
        QObject* obj = _FindStateObject(st.Name);
        if (auto* a = qobject_cast<QAction*>(obj)) {
            if (st.Available >= 0) {
                ACTION_SetPerformable(a, st.Available);
                // An unavailable command is always disabled, whatever its enabled column says. An
                // available one is disabled only by 0, so -1 in that column would enable it here.
                a->setEnabled(st.Available && st.Enabled != 0);
            } else if (st.Enabled >= 0)
                a->setEnabled(st.Enabled);
            if (st.Visible >= 0)
                a->setVisible(st.Visible);
        } else if (auto* w = qobject_cast<QWidget*>(obj)) {
            // Plain widgets such as the toolbar buttons and menus have no performable flag, so
            // their available column is ignored.
            if (st.Enabled >= 0)
                w->setEnabled(st.Enabled);
            if (st.Visible >= 0)
                w->setVisible(st.Visible);
            // The connect button can be shown or hidden as a result of its own click, so its
            // pressed look is cleared each time its visibility is set.
            if (st.Visible >= 0 && w == ConnectPanel.MainButton)
                ConnectPanel.MainButton->setDown(false);
        }
    }
}

// Takes a snapshot of device, project and documents, turns it into rows and applies them. It reads
// everything afresh, so it can be called after any change and needs no earlier state.
void CMainWindow::UpdateActions()
{
    // Without actions the form is not set up yet and there is nothing to update.
    if (Form.Actions.isEmpty())
        return;
    CDevice* device = CDevice::Instance();
    CProject* project = CProject::Instance();
    ACTION_STATE_INPUTS in;
    in.P = CORE_IsPluginInitialized();
    in.C = device->IsConnected();
    in.L = device->IsConnectionLost();
    in.H = device->IsHalted();
    // Covers the short phases in which the CPU may be moving although the user sees a stopped
    // program: a step in progress or a breakpoint whose condition is still being evaluated.
    in.B = device->IsStepBusy() || device->IsAwaitingBPCondition();
    in.J = project->IsValid();
    in.M = project->IsModified();
    in.RecentProjects = !m_RecentProjects.isEmpty();
    in.RecentPrograms = !m_RecentPrograms.isEmpty();
    in.HasBreakpoints = device->GetNumBPs() > 0;
    in.HasDataBreakpoints = device->GetNumWPs() > 0;
    in.HasTracepoints = device->GetNumTPs() > 0;
    in.RtosLoaded = RTOS_IsLoaded();
    // The source window forgets its PC line only when it hears of the resumption, after the main window.
    if (auto* source = qobject_cast<CSourceWindow*>(m_Fixed[WIN_SOURCE]))
        in.PCLineKnown = in.H && source->GetPcLoc().IsValid();
    _GetDocumentInputs(in);
    for (const char* n : {"actionDebugSetNextPC", "actionDebugSetNextStmnt", "actionDebugRunTo", "actionShowCallGraph"})
        if (QAction* a = Form.A(QString::fromLatin1(n)); a && a->data().isValid())
            in.WithArgument.append(QString::fromLatin1(n));
    _ApplyActionStates(MAINWIN_GetActionStates(in));
    // These two run after the rows have been applied, so that they work on the new states.
    UpdateActionTextFileSave();
    UpdateActionTextWindowShowFullScreen();
}

// ---------------------------------------------------------------- slot bodies of the main window's commands

void CMainWindow::OnActionFileExitTriggered() { close(); }

void CMainWindow::OnActionDebugHaltTriggered() { CDevice::Instance()->HaltAsync(); }

void CMainWindow::OnActionBreakClearAllTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_CLEAR_ALL, -1))
        return;
    // The breakpoint service goes first if there is one; the device is asked directly only without
    // it.
    if (IBreakpointService* breakpoints = WINSVC_GetBreakpoints())
        breakpoints->ClearAllBreakpoints();
    else
        CDevice::Instance()->ClearAllBreakpointsAsync();
}

void CMainWindow::OnActionBreakClearAllOnDataTriggered()
{
    if (ACTION_CheckArgCount(ID_BREAK_CLEAR_ALL_ON_DATA, -1))
        CDevice::Instance()->ClearAllWatchpointsAsync();
}

void CMainWindow::OnActionElfGetBaseAddrTriggered()
{
    if (!ACTION_CheckArgCount(ID_ELF_GET_BASE_ADDR, -1))
        return;
    // -1 means that no ELF file supplies an address.
    I64 addr = ELFAPI_GetLowestProgramAddr();
    if (addr == -1) {
        // A raw image or record file is held by the core module only.
        const U64 lowest = Core::GetLowestLoadAddr();
        // All bits set means that the core module has no load address either, and the result
        // becomes 0. A lowest address of 0x08000000 is reported as 134217728.
        addr = lowest == ~0ull ? 0 : I64(lowest);
    }
    ACTION_SetResultValue(ID_ELF_GET_BASE_ADDR, addr);
}

void CMainWindow::OnActionElfGetEntryPointPCTriggered()
{
    if (!ACTION_CheckArgCount(ID_ELF_GET_ENTRY_POINT_PC, -1))
        return;
    U32 entry = 0;
    {
        // The ELF layer's current file belongs to the symbol model: read under its lock.
        CSymQueryLock lock;
        // If the lock could not be had, the ELF layer is not read and the entry point is reported
        // as 0. The inner block releases the lock before the result is stored.
        entry = lock.Held() ? ELF_GetEntryPoint() : 0;
    }
    ACTION_SetResultValue(ID_ELF_GET_ENTRY_POINT_PC, I64(entry));
}

void CMainWindow::OnActionElfGetEntryFuncPCTriggered()
{
    if (ACTION_CheckArgCount(ID_ELF_GET_ENTRY_FUNC_PC, -1))
        ACTION_SetResultValue(ID_ELF_GET_ENTRY_FUNC_PC, ELFAPI_GetMainFuncAddr());
}

void CMainWindow::OnActionElfGetEndianessTriggered()
{
    // Reduces the byte order to 1 or 0. Every value other than 1 is reported as 0.
    if (ACTION_CheckArgCount(ID_ELF_GET_ENDIANESS, -1))
        ACTION_SetResultValue(ID_ELF_GET_ENDIANESS, ELFAPI_GetByteOrder() == 1 ? 1 : 0);
}

void CMainWindow::OnProjectWizardFinished(QStringList& lines) { CreateProject(QString(), lines, true); }

void CMainWindow::OnCallStackChanged()
{
    // The disassembly is repainted in full, unlike the source view below. The window may not
    // exist.
    if (m_Fixed[WIN_DISASSEMBLY])
        m_Fixed[WIN_DISASSEMBLY]->Repaint();
    // Call sites and arrows change on their rows alone: a repaint of the whole source view at every step that
    // enters or leaves a frame cost more than the rest of the step's painting there.
    if (auto* source = qobject_cast<CSourceWindow*>(m_Fixed[WIN_SOURCE]))
        source->UpdateMarks();
    if (auto* disassembly = qobject_cast<CDisassemblyWindow*>(m_Fixed[WIN_DISASSEMBLY]))
        disassembly->UpdateSidebar();
}

void CMainWindow::OnSysVarTargetPowerChanged(int, I64) {}

void CMainWindow::OnUserPreferenceChanged(int index, I64 value)
{
    // The timestamp format has a handler of its own, which runs first. The value is then read back
    // from the system variables, so the windows get what is stored there and not the value passed
    // in.
    if (index == PREF_TIMESTAMP_FORMAT) {
        OnPreferenceTimestampFormatChanged(index, value);
        ApplyUserPreference(index, I64(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT)));
        return;
    }
    ApplyUserPreference(index, value);
}

void CMainWindow::OnActionShowNextResultTriggered()
{
    ISourceNavService* nav = WINSVC_GetSourceNav();
    // The argument check comes first in the condition, so it also runs when there is no navigation
    // service.
    if (ACTION_CheckArgCount(ID_SHOW_NEXT_RESULT, -1) && nav)
        nav->ShowNextResult(false);
}

void CMainWindow::OnActionShowPrevResultTriggered()
{
    ISourceNavService* nav = WINSVC_GetSourceNav();
    if (ACTION_CheckArgCount(ID_SHOW_PREV_RESULT, -1) && nav)
        nav->ShowNextResult(true);
}
void CMainWindow::OnActionShowPCLineTriggered()
{
    if (!ACTION_CheckArgCount(ID_SHOW_PC_LINE, -1))
        return;
    if (ISourceService* source = WINSVC_GetSource())
        source->SelectPcLine();
}

void CMainWindow::OnActionHelpAboutTriggered()
{
    auto* dialog = new CAboutDialog(this);
    connect(dialog->buttonClose, SIGNAL(released()), dialog, SLOT(close()));
    // Blocks until the dialog is closed. The dialog is deleted right after, so it must not be set
    // to delete itself on closing.
    GUI_ExecDialog(dialog);
    delete dialog;
}

// The shared write routine takes the access width in bytes: 8 for 64 bits.
void CMainWindow::OnActionTargetWriteU64Triggered() { OnActionTargetWriteXTriggered(8); }

// ---------------------------------------------------------------- background memory access

bool CMainWindow::IsBackgrMemAccRequired()
{
    // One open window that needs the access is enough. The main window is left out because asking
    // it would call this same method again without end.
    for (CWindow* w : std::as_const(m_Windows))
        if (w && w != this && w->IsOpen() && w->IsBackgrMemAccRequired())
            return true;
    return false;
}

void CMainWindow::AskForBMAEmulation() { AskForBMAEmulation(CDevice::Instance()->GetHWCapability(HWCAP_BMA)); }

void CMainWindow::AskForBMAEmulation(int bmaMode)
{
    // The periodic timer goes on while the question is open: one box at a time.
    if (m_AskingBMA || bmaMode != 2)
        return;
    // A setting that was already changed counts as a decision, so the user is not asked again.
    if (SysVars::IsChanged(SysVars::GetRow(VAR_ALLOW_BMA_EMULATION)))
        return;
    // Must be set before Exec, which runs its own event loop: a timer tick during the question
    // would otherwise open a second box.
    m_AskingBMA = true;
    CMessageBox* box =
        MSGBOX_Create(QStringLiteral("Background Memory Access Emulation"), QString::fromLatin1(BMA_TEXT), -1,
                      QString(), QDialogButtonBox::Yes | QDialogButtonBox::No);
    box->Exec();
    // Only result 1 counts as yes. Closing the box in any other way is taken as no.
    const int answer = box->result() == 1 ? 1 : 0;
    // The check box belongs to the message box, so it has to be read before the box is deleted. It
    // may also be absent.
    const bool dontAsk = box->GetDoNotShowAgainBox() && box->GetDoNotShowAgainBox()->isChecked();
    delete box;
    m_AskingBMA = false;
    CProject* project = CProject::Instance();
    // Ticking the box writes the answer to the project file as well, a no just like a yes. The
    // running session gets it in either case through the command below.
    if (dontAsk)
        project->WriteSysVar(project->GetFilePath(), VAR_ALLOW_BMA_EMULATION, U64(answer));
    // The arguments must be in place before the trigger, since the command takes them from there.
    // The answer travels as the text 1 or 0.
    ACTION_SetArgs(ID_EDIT_SYSVAR, {QStringLiteral("VAR_ALLOW_BMA_EMULATION"), QString::number(answer)});
    ACTION_Trigger(ID_EDIT_SYSVAR);
}

// ---------------------------------------------------------------- settings applied to all windows

int CMainWindow::ApplyItemDisplayFormat(CWindow* window, QString text, int format)
{
    // Null and windows without an item table both end up as a null pointer and give -1. The return
    // value 0 means that the format was set.
    auto* table = qobject_cast<CModelViewWindow*>(window);
    // An empty text names no item: it would find a window's empty edit row.
    if (!table || text.isEmpty())
        return -1;
    // Upper and lower case count: an item named Counter is not found by counter.
    const QModelIndex index = table->FindItemByText(text, Qt::CaseSensitive);
    if (!index.isValid())
        return -1;
    table->SetItemRoleValue(index, 47, U32(format), false, true);
    return 0;
}

void CMainWindow::ApplyGUIFontsToDebugWindow(CWindow* window)
{
    if (!window)
        return;
    // Relies on the font ids being consecutive from FONT_APP to FONT_TABLE_HEADER. A new id
    // outside this range would not reach the windows.
    for (int id = FONT_APP; id <= FONT_TABLE_HEADER; ++id) {
        QFont font = GUI_GetFont(id);
        // The application font also goes to the dock around the window. The minimum title size is
        // computed after setFont because it depends on the new font.
        if (id == FONT_APP)
            if (CDockWindow* dock = window->GetDock()) {
                dock->setFont(font);
                dock->setMinimumSize(CDockWindow::GetMinimumTitleSize(dock));
            }
        window->SetFont(id, font);
    }
}

void CMainWindow::ApplyGUIFontsToDebugWindows()
{
    // The main window is done first and skipped in the loop, so it is handled once even if the
    // list contains it. Null entries are caught by the called method.
    ApplyGUIFontsToDebugWindow(this);
    for (CWindow* w : std::as_const(m_Windows))
        if (w != this)
            ApplyGUIFontsToDebugWindow(w);
}

void CMainWindow::ApplyUserPreferencesToDebugWindows()
{
    // Expects the preferences to fill the end of the system variable list, from SYSVAR_FIRST_PREF
    // up to SYSVAR_COUNT. ApplyUserPreference is called directly, so the special handling of the
    // timestamp format does not run here.
    for (int index = SYSVAR_FIRST_PREF; index < SYSVAR_COUNT; ++index)
        ApplyUserPreference(index, I64(SysVars::GetValueByIndex(index)));
}

void CMainWindow::ApplyUserPreference(int index, I64 value)
{
    // The main window takes the value first and is then skipped in the loop. Closed windows
    // receive it too, so they are up to date when they are opened again.
    SetPreference(index, value);
    for (CWindow* w : std::as_const(m_Windows))
        if (w && w != this) {
            w->SetPreference(index, value);
            w->Repaint();
        }
}
