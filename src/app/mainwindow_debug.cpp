// The Debug commands and the steps they share with the device reactions and the open flows: connect,
// disconnect, reset, continue, run to the break-at symbol, the hand-over of that symbol's address, and the
// connect and reset modes. Handlers queue device jobs and never wait for them.
#include "app/cmdargs.h"
#include "app/mainwindow.h"
#include "app/mainwindow_road.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "expr/expression.h"
#include "expr/symbol.h"
#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/console/semihost.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "rtos/oswindow.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"

#include <QMenu>
#include <QToolButton>

namespace {

const char* const CONNECT_MODE_NAMES[] = {"CM_DOWNLOAD_RESET", "CM_ATTACH", "CM_ATTACH_HALT"};
const char* const RESET_MODE_NAMES[] = {"RM_RESET_HALT", "RM_BREAK_AT_SYMBOL", "RM_RESET_AND_RUN"};
const char* const CONNECT_MODE_ACTIONS[] = {"actionDebugDownloadReset", "actionDebugAttach", "actionDebugAttachHalt"};
const char* const RESET_MODE_ACTIONS[] = {"actionDebugResetHalt", "actionDebugResetBreakAtSymbol",
                                          "actionDebugResetRun"};

// Checks the argument count of a command without parameters; leaves "not connected" when asked to and the
// target is not connected. Whether the handler goes on.
bool _CheckConnected(int id)
{
    if (!ACTION_CheckArgCount(id, -1))
        return false;
    if (CDevice::Instance()->IsConnected())
        return true;
    ACTION_SetResult(id, QStringLiteral("not connected"));
    return false;
}

// A semihosting request waiting for the terminal's input is given up.
void _CancelSemihosting() { CSemiHost::Instance()->CancelOperation(); }

// The PC's register index for writing it: the plugin's map, else the probe's own name of the register.
int _PCRegIndex()
{
    const int index = DeviceHooks::GetPCRegIndex();
    return index >= 0 ? index : DeviceHooks::GetCore()->GetPCRegIndex();
}

// Writes the PC through the target data cache; false (logged) when the core names no PC register.
bool _WritePC(U64 value)
{
    const int index = _PCRegIndex();
    if (index < 0) {
        LOG_ErrorMsg(QStringLiteral("Cannot write the PC: the core's PC register is not known"));
        return false;
    }
    CDeviceDataManager::Instance()->WriteRegAsync(U32(index), 0, value);
    return true;
}

// The address a location text stands for under the symbol model's lock; -1 when unresolved.
I64 _ResolveLocation(const QString& text) { return text.trimmed().isEmpty() ? -1 : ELFAPI_GetAddrOfText(text); }

// The location text resolves as a symbol's name (not as a number or a source location).
bool _NamesSymbol(const QString& text)
{
    CSymQueryLock lock;
    int code = ELFAPI_ADDR_NONE;
    ELFAPI_ParseAddress(text, &code);
    return code == ELFAPI_ADDR_SYMBOL;
}

} // namespace

// ---------------------------------------------------------------- start, stop, connect, disconnect

void CMainWindow::OnActionDebugStartTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_DEBUG_START, -1))
        return;
    if (CDevice::Instance()->IsConnected()) {
        ACTION_SetResult(ROAD_ID_DEBUG_START, QStringLiteral("already connected"));
        return;
    }
    QObject* from = sender();
    QMenu* menu = Form.M(QStringLiteral("menuConnect"));
    QAction* menuAction = menu ? menu->menuAction() : nullptr;
    if (qobject_cast<QToolButton*>(from)) {
        ACTION_SetArgs(ROAD_ID_DEBUG_START, QStringList());
        if (menuAction)
            menuAction->trigger();
        return;
    }
    for (int mode = 0; mode < 3; ++mode)
        if (from && from == Form.A(QString::fromLatin1(CONNECT_MODE_ACTIONS[mode]))) {
            ACTION_Perform(ROAD_ID_DEBUG_SET_CONNECT_MODE, QString::fromLatin1(CONNECT_MODE_NAMES[mode]));
            ACTION_Trigger(ROAD_ID_DEBUG_START);
            return;
        }
    if (!from || from != menuAction)
        return;
    // Sources edited or saved since the program was built may not match it: the user decides whether to
    // debug anyway.
    if (CSourceWindow* source = GetSourceWindow()) {
        const bool modified = source->HasModifiedDocument() || source->HasDocumentWithUnsavedChanges();
        source->SetShowDocOutOfDateNotifications(!modified);
        if (modified && MSGBOX_AskStartWithModifiedSources() != 1) {
            UpdateActions();
            OnDeviceConnectCanceled(CONNECT_MODES(SysVars::GetValueByIndex(VAR_CONNECT_MODE)));
            if (QAction* downloadReset = Form.A(QStringLiteral("actionDebugDownloadReset")))
                downloadReset->setData(QVariant(0));
            return;
        }
    }
    _CancelSemihosting();
    if (VScript::IsEventFunctionDefined(SCRIPT_EVENT_DEBUG_START))
        RunScriptEvent(SCRIPT_EVENT_DEBUG_START);
    else
        _ConnectTarget(int(SysVars::GetValueByIndex(VAR_CONNECT_MODE)));
}

void CMainWindow::OnActionDebugStopTriggered()
{
    if (_CheckConnected(ROAD_ID_DEBUG_STOP))
        _DisconnectTarget();
}

void CMainWindow::OnActionDebugConnectTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_DEBUG_CONNECT, -1))
        return;
    if (CDevice::Instance()->IsConnected())
        ACTION_SetResult(ROAD_ID_DEBUG_CONNECT, QStringLiteral("already connected"));
    else
        _ConnectTarget(int(SysVars::GetValueByIndex(VAR_CONNECT_MODE)));
}

void CMainWindow::OnActionDebugDisconnectTriggered()
{
    if (_CheckConnected(ROAD_ID_DEBUG_DISCONNECT))
        _DisconnectTarget();
}

void CMainWindow::OnActionDebugDownloadTriggered()
{
    if (_CheckConnected(ROAD_ID_DEBUG_DOWNLOAD))
        DownloadProgramFile(CProject::Instance()->GetDataFilePath(), QString(), 0);
}

// ---------------------------------------------------------------- run control

// Why a step, step out, continue or run to cannot start now; null when it can. One at a time, and only from a halt
// that has been reported: a halt that waits for a breakpoint condition's answer is still the running program's.
static const char* _RunControlRefusal()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return "not connected";
    if (device->IsStepBusy())
        return "step in progress";
    if (!device->IsHalted() || device->IsAwaitingBPCondition())
        return "program is running";
    return nullptr;
}

// Refuses the command visibly when it cannot start now (the console prints why instead of its echo).
static bool _RefuseRunControl(int id)
{
    if (!ACTION_CheckArgCount(id, -1))
        return true;
    const char* why = _RunControlRefusal();
    if (why)
        ACTION_Refuse(id, QString::fromLatin1(why));
    return why != nullptr;
}

void CMainWindow::OnActionDebugContinueTriggered()
{
    if (_RefuseRunControl(ROAD_ID_DEBUG_CONTINUE))
        return;
    _CancelSemihosting();
    _ContinueTarget();
    UpdateActions();
}

void CMainWindow::OnActionDebugResetTriggered()
{
    if (!_CheckConnected(ROAD_ID_DEBUG_RESET))
        return;
    _CancelSemihosting();
    QObject* from = sender();
    QMenu* menu = Form.M(QStringLiteral("menuReset"));
    QAction* menuAction = menu ? menu->menuAction() : nullptr;
    if (qobject_cast<QToolButton*>(from)) {
        ACTION_Trigger(ROAD_ID_DEBUG_RESET);
        return;
    }
    for (int mode = 0; mode < 3; ++mode)
        if (from && from == Form.A(QString::fromLatin1(RESET_MODE_ACTIONS[mode]))) {
            ACTION_Perform(ROAD_ID_DEBUG_SET_RESET_MODE, QString::fromLatin1(RESET_MODE_NAMES[mode]));
            ACTION_Trigger(ROAD_ID_DEBUG_RESET);
            return;
        }
    if (from && from == menuAction)
        _ResetTarget(int(SysVars::GetValueByIndex(VAR_RESET_MODE)));
}

// Step into and over: refusals in the order the commands give them; a source step through the source window
// when it takes it (it is the active code view and the PC has line information), else one instruction.
static void _Step(int id)
{
    if (_RefuseRunControl(id))
        return;
    _CancelSemihosting();
    ISourceService* source = WINSVC_GetSource();
    const bool into = id == ROAD_ID_DEBUG_STEP_INTO;
    if (source && (into ? source->StepIntoAsync() : source->StepOverAsync()))
        return;
    if (IDisassemblyService* disasm = WINSVC_GetDisassembly())
        into ? disasm->StepInst() : disasm->StepOverInst();
    else
        CDevice::Instance()->StepInstAsync();
}

// The run control keys stay live while the step is under way: a press then is refused visibly, Halt ends it.
void CMainWindow::OnActionDebugStepIntoTriggered()
{
    _Step(ROAD_ID_DEBUG_STEP_INTO);
    UpdateActions();
}

void CMainWindow::OnActionDebugStepOverTriggered()
{
    _Step(ROAD_ID_DEBUG_STEP_OVER);
    UpdateActions();
}

void CMainWindow::OnActionDebugStepOutTriggered()
{
    if (_RefuseRunControl(ROAD_ID_DEBUG_STEP_OUT))
        return;
    _CancelSemihosting();
    CDevice::Instance()->StepOutAsync();
    UpdateActions();
}

void CMainWindow::OnActionDebugSetNextPCTriggered()
{
    if (!_CheckConnected(ROAD_ID_DEBUG_SET_NEXT_PC))
        return;
    bool ok = false;
    const QString text = ACTION_GetArg(ROAD_ID_DEBUG_SET_NEXT_PC);
    const I64 value = TextUtil::ParseInt(text, 16, &ok);
    if (!ok || value < 0) {
        ACTION_SetResult(ROAD_ID_DEBUG_SET_NEXT_PC, QStringLiteral("invalid parameter"), text);
        return;
    }
    _WritePC(U64(value));
}

void CMainWindow::OnActionDebugSetNextStmntTriggered()
{
    if (!_CheckConnected(ROAD_ID_DEBUG_SET_NEXT_STMNT))
        return;
    const QString text = ACTION_GetArg(ROAD_ID_DEBUG_SET_NEXT_STMNT);
    const I64 addr = _ResolveLocation(text);
    if (addr < 0) {
        ACTION_SetResult(ROAD_ID_DEBUG_SET_NEXT_STMNT, QStringLiteral("invalid parameter"), text);
        return;
    }
    _WritePC(U64(addr));
}

void CMainWindow::OnActionDebugRunToTriggered()
{
    if (_RefuseRunControl(ROAD_ID_DEBUG_RUN_TO))
        return;
    const QString text = ACTION_GetArg(ROAD_ID_DEBUG_RUN_TO);
    I64 addr = _ResolveLocation(text);
    // A run to a function ends where its body starts, with its arguments in place.
    if (addr >= 0 && _NamesSymbol(text))
        if (const I64 body = CMDARG_FuncBodyAddr(text); body >= 0)
            addr = body;
    if (addr < 0) {
        ACTION_SetResult(ROAD_ID_DEBUG_RUN_TO, QStringLiteral("invalid parameter"), text);
        return;
    }
    CDevice::Instance()->RunToAsync(U64(addr));
    UpdateActions();
}

void CMainWindow::OnActionDebugIsHaltedTriggered()
{
    if (ACTION_CheckArgCount(ROAD_ID_DEBUG_IS_HALTED, -1))
        ACTION_SetResultValue(ROAD_ID_DEBUG_IS_HALTED, CDevice::Instance()->IsHalted() ? 1 : 0);
}

void CMainWindow::OnActionDebugReadIntoInstCacheTriggered()
{
    if (!ACTION_CheckArgCount(ROAD_ID_DEBUG_READ_INTO_INST_CACHE, -1))
        return;
    const QStringList args = ACTION_GetArgs(ROAD_ID_DEBUG_READ_INTO_INST_CACHE);
    const QString addrText = args.value(0), sizeText = args.value(1);
    bool ok = false;
    const I64 addr = TextUtil::ParseInt(addrText, 0, &ok);
    if (!ok || addr < 0 || addr > I64(0xFFFFFFFF)) {
        ACTION_SetResult(ROAD_ID_DEBUG_READ_INTO_INST_CACHE, QStringLiteral("invalid parameter"), addrText);
        return;
    }
    const I64 size = TextUtil::ParseInt(sizeText, 0, &ok);
    if (!ok || size < 0 || size > I64(0xFFFFFFFF)) {
        ACTION_SetResult(ROAD_ID_DEBUG_READ_INTO_INST_CACHE, QStringLiteral("invalid parameter"), sizeText);
        return;
    }
    ReadIntoInstCache(U32(addr), U32(size));
}

// ---------------------------------------------------------------- modes

// Debug.SetConnectMode and Debug.SetResetMode: a constant name or a number; values outside 0..2 are
// ignored by the mode slot and leave an empty argument.
static void _SetMode(CMainWindow* main, int id, bool reset)
{
    if (!ACTION_CheckArgCount(id, -1))
        return;
    const QString text = ACTION_GetArg(id);
    const I64 value = ScriptConst::GetValue(text);
    if (value == -1) {
        ACTION_SetResult(id, QStringLiteral("invalid parameter"), text);
        return;
    }
    if (reset)
        main->OnSysVarResetModeChanged(VAR_RESET_MODE, value);
    else
        main->OnSysVarConnectModeChanged(VAR_CONNECT_MODE, value);
    const char* const* names = reset ? RESET_MODE_NAMES : CONNECT_MODE_NAMES;
    ACTION_SetArgsFromVariants(id, value >= 0 && value < 3 ? QString::fromLatin1(names[value]) : QString());
}

void CMainWindow::OnActionDebugSetResetModeTriggered() { _SetMode(this, ROAD_ID_DEBUG_SET_RESET_MODE, true); }

void CMainWindow::OnActionDebugSetConnectModeTriggered() { _SetMode(this, ROAD_ID_DEBUG_SET_CONNECT_MODE, false); }

// The panel's two buttons, the menu's own action (and with it the command) and the three mode actions.
static void _EnableControls(CMainWindow* main, bool connect, bool enable)
{
    const TOOLBAR_PANEL& panel = connect ? main->ConnectPanel : main->ResetPanel;
    for (QToolButton* b : {panel.MainButton, panel.MenuButton})
        if (b)
            b->setEnabled(enable);
    if (connect && panel.MainButton)
        panel.MainButton->setDown(false);
    QStringList names{connect ? QStringLiteral("actionDebugStart") : QStringLiteral("actionDebugReset")};
    for (const char* n : connect ? CONNECT_MODE_ACTIONS : RESET_MODE_ACTIONS)
        names.append(QString::fromLatin1(n));
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (row->pAction && names.contains(row->sObjectName))
            ACTION_EnableAction(row->pAction, enable);
    }
}

void CMainWindow::_EnableConnectControls(bool enable) { _EnableControls(this, true, enable); }

void CMainWindow::_EnableResetControls(bool enable) { _EnableControls(this, false, enable); }

// ---------------------------------------------------------------- the shared steps

void CMainWindow::_ConnectTarget(int mode)
{
    CDevice* device = CDevice::Instance();
    if (device->IsConnected())
        return;
    _SetStatusMessage(QStringLiteral("Connecting..."));
    OnSideBarStateChanged();
    RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_CONNECT);
    if (VScript::IsEventFunctionDefined(SCRIPT_EVENT_TARGET_CONNECT)) {
        device->SetSuppressCompletion(JT_CONNECT, true);
        RunScriptEvent(SCRIPT_EVENT_TARGET_CONNECT);
        device->SetSuppressCompletion(JT_CONNECT, false);
        device->RequestFinishConnect(int(SysVars::GetValueByIndex(VAR_CONNECT_MODE)));
        return;
    }
    device->ConnectAsync(CONNECT_MODES(mode));
}

void CMainWindow::_ResetTarget(int mode)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return;
    if (mode == 3)
        m_DownloadRestartsTrace = true;
    // A reset for the download of a start begins the start again, as connecting does: the start tells its halt
    // (PerformInitialProgramOperation), the reset on the way is none.
    if (mode == 3 && SysVars::GetValueByIndex(VAR_CONNECT_MODE) == CM_DOWNLOAD_RESET)
        device->DisableHaltReporting();
    _SetStatusMessage(QStringLiteral("Resetting Device..."));
    RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_RESET);
    if (VScript::IsEventFunctionDefined(SCRIPT_EVENT_TARGET_RESET)) {
        device->SetSuppressCompletion(JT_RESET, true);
        device->SetSuppressCompletion(JT_HALT, true);
        RunScriptEvent(SCRIPT_EVENT_TARGET_RESET);
        device->SetSuppressCompletion(JT_RESET, false);
        device->SetSuppressCompletion(JT_HALT, false);
        device->RequestFinishReset(mode == 3 ? 3 : int(SysVars::GetValueByIndex(VAR_RESET_MODE)));
        return;
    }
    device->ResetAsync(RESET_MODES(mode));
}

void CMainWindow::_DisconnectTarget()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return;
    ROAD_CallPluginHook(&CORE_PLUGIN_API::pfOnMainWindowNotify);
    RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_DISCONNECT);
    RTOS_OnDebugEnd();
    OnDeviceAboutToDisconnect();
    device->DisconnectAsync();
}

void CMainWindow::_ContinueTarget()
{
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && device->IsHalted())
        device->ContinueAsync(RESUME_MODES(0));
}

I64 CMainWindow::_BreakSymbolStop()
{
    CDevice* device = CDevice::Instance();
    const I32 configured = device->GetSettings().Param(DCP_BREAK_AT_SYMBOL_ADDR);
    if (!device->IsConnected() || configured == -1)
        return -1;
    const U32 align = qMax<U32>(1, DeviceHooks::GetCoreStaticInfo().InstAlign);
    return I64(U64(U32(configured)) / align * align);
}

int CMainWindow::_RunToBreakSymbol()
{
    const I64 stop = _BreakSymbolStop();
    if (stop < 0)
        return -1;
    CDevice* device = CDevice::Instance();
    const U64 addr = U64(stop);
    if (device->GetPC() != addr) {
        if (!device->IsHalted())
            device->HaltAsync();
        device->RunToAsync(addr);
    }
    return 0;
}

void CMainWindow::_SetBreakSymbolAddr(const QString& symbol)
{
    if (ELFAPI_GetProgramFileName().isEmpty())
        return;
    bool valid = false;
    const I64 addr = symbol.isEmpty() ? -1 : EvaluateExpression(symbol, EVAL_SCOPE()).GetAddr(&valid);
    if (!valid || addr < 0) {
        char text[512];
        const QByteArray name = symbol.toLocal8Bit();
        LOG_ErrorMsg(QString::fromLocal8Bit(DIAG_GetText(95, text, sizeof text, name.constData())));
    }
    CDevice::Instance()->SetConfigParamAsync(DCP_BREAK_AT_SYMBOL_ADDR, valid && addr >= 0 ? int(U32(addr)) : -1);
}
