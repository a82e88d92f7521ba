// The main window's reactions to device events: status bar, progress, console lines, the script events of a
// session, the core plugin's hooks, the next step of a connect or reset sequence, and which code view shows a
// halt. All of it runs on the GUI thread, called by the event pump.
#include "app/mainwindow.h"
#include "app/mainwindow_road.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "device/disasm.h"
#include "expr/expression.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/breakpoints/bprecords.h"
#include "gui/console/semihost.h"
#include "gui/console/terminalwindow.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/timer.h"
#include "gui/memory/memorywindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/variables/registerwindow.h"
#include "rtos/oswindow.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QApplication>
#include <QMutexLocker>

#include <algorithm>
#include <utility>

void ROAD_PostProbeLine(const QString& text)
{
    IConsoleSink* sink = HOST_GetConsoleSink();
    if (!sink)
        return;
    const QColor color = GUI_GetColor(COLOR_LOGGING_VANTLE);
    sink->Print(text, color.alpha() == 0 ? QColor(Qt::transparent) : color, 0);
}

void ROAD_PostTextLine(const QString& text)
{
    if (IConsoleSink* sink = HOST_GetConsoleSink())
        sink->Print(text, Qt::transparent, 0);
}

namespace {

enum : int
{
    CONFIG_DEVICE_INDEX = 0,
    CONFIG_TIF_SPEED = 6,
    CONFIG_ENDIAN = 9,
    CONFIG_FPU = 10,
};

} // namespace

void ROAD_CallPluginHook(void (*CORE_PLUGIN_API::*hook)())
{
    const CORE_PLUGIN_API* api = Core::API();
    if (api && api->*hook)
        (api->*hook)();
}

// ---------------------------------------------------------------- status and progress

void CMainWindow::UpdateConnectionText()
{
    if (!m_StatusBar)
        return;
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected()) {
        m_StatusBar->SetConnectionInfo(QStringLiteral("Disconnected"));
        return;
    }
    // A session kept after its connection was lost reaches no target any more.
    if (device->IsConnectionLost()) {
        m_StatusBar->SetConnectionInfo(QStringLiteral("Connection lost"));
        return;
    }
    const int speed = device->GetSettings().Speed == 0xFFFF ? 0xFFFF : int(device->GetTIFSpeed());
    m_StatusBar->SetConnectionInfo(QStringLiteral("Connected @ ") +
                                   QString::fromLatin1(ScriptConst::GetSpeedText(speed, true)));
}

void CMainWindow::_SetStatusMessage(const QString& text)
{
    m_StatusText = text;
    if (m_StatusBar)
        m_StatusBar->SetStatusMessage(text);
    if (StatusMessageHook)
        StatusMessageHook(text);
}

// The busy indicator while the target runs, when the preference asks for it.
static void _ShowRunning(CStatusBar* bar)
{
    if (bar && SysVars::GetValueByIndex(PREF_SHOW_PROGBAR_WHILE_RUNNING)) {
        bar->SetProgressMessage(QStringLiteral("CPU running..."));
        bar->StartProgress(0, 0);
    }
}

void CMainWindow::OnDeviceSetStatusMsg(const char* text) { _SetStatusMessage(QString::fromLocal8Bit(text)); }

void CMainWindow::OnDeviceSetProgressMsg(const char* text)
{
    if (m_StatusBar)
        m_StatusBar->SetProgressMessage(QString::fromLocal8Bit(text));
}

void CMainWindow::OnDeviceStartProgress(int min, int max)
{
    if (m_StatusBar)
        m_StatusBar->StartProgress(min, max);
}

void CMainWindow::OnDeviceEndProgress()
{
    if (m_StatusBar)
        m_StatusBar->EndProgress();
}

void CMainWindow::OnDeviceSetProgressValue(int value)
{
    if (m_StatusBar)
        m_StatusBar->SetProgressValue(value);
}

void CMainWindow::OnDeviceLogMsg(const char* text, MSG_FLAGS flags) { LOG_Msg(text, flags); }

void CMainWindow::OnDeviceWPStateChanged() { UpdateActions(); }
void CMainWindow::OnDeviceBPStateChanged() { UpdateActions(); }
void CMainWindow::OnDeviceTPStateChanged() { UpdateActions(); }

// ---------------------------------------------------------------- connection

void CMainWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    // The connection starts the trace anew: nothing waits for a download of the last one.
    _EndDownloadRestart(true);
    ClearInstTraceData();
    ClearCodeProfileData();
    repaint();
    UpdateActions();
    if (m_Fixed[WIN_CONSOLE])
        ROAD_PostProbeLine(QStringLiteral("Vantle: connected to target device"));
    _SetStatusMessage(QStringLiteral("Connected"));
    // A running-memory zone named before the connection is checked against the zones the target has now.
    _ApplyMemZoneRunning(false);
    UpdateConnectionText();
    UpdateActions();
    OnTabBarUpdateTimerTimeout();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
    ROAD_CallPluginHook(&CORE_PLUGIN_API::pfOnConnected);
    RunScriptEvent(SCRIPT_EVENT_AFTER_TARGET_CONNECT);
    if (I64(mode) != I64(SysVars::GetValueByIndex(VAR_CONNECT_MODE)))
        LOG_ErrorMsg(QStringLiteral("Changing the connection mode while the connection sequence is in progress may "
                                    "lead to undefined behaviour"));
    CDevice* device = CDevice::Instance();
    switch (mode) {
    case CM_DOWNLOAD_RESET: _ResetTarget(3); break;
    case CM_ATTACH_HALT:
        device->HaltAsync();
        PrepareTraceData();
        device->StartSimpleInstTraceAsync();
        break;
    case CM_ATTACH:
        if (device->IsHalted())
            device->HaltAsync();
        else {
            _SetStatusMessage(QStringLiteral("CPU running..."));
            _ShowRunning(m_StatusBar);
        }
        PrepareTraceData();
        device->StartSimpleInstTraceAsync();
        break;
    default: break;
    }
    m_Timers[TIMER_PERIODIC]->start();
}

void CMainWindow::OnDeviceConnectFailed(CONNECT_MODES)
{
    _SetStatusMessage(QStringLiteral("Vantle: error connecting to device"));
    ROAD_PostProbeLine(QStringLiteral("Connection failed"));
    UpdateActions();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
}

void CMainWindow::OnDeviceConnectCanceled(CONNECT_MODES)
{
    _SetStatusMessage(QStringLiteral("Ready"));
    ROAD_PostTextLine(QStringLiteral("Connection aborted"));
    UpdateActions();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
}

void CMainWindow::OnDeviceConnectionLost()
{
    ROAD_PostProbeLine(QStringLiteral("Vantle: connection to target device lost."));
    // The status bar tells the loss while the user is asked: no progress of work that was cut off, no speed of
    // a link that is gone.
    if (m_StatusBar)
        m_StatusBar->EndProgress();
    _SetStatusMessage(QStringLiteral("Connection to target device lost"));
    UpdateConnectionText();
    UpdateActions();
    _ReportDownloadCutOff();
    if (CDevice::Instance()->IsConnected() && MSGBOX_AskAbortOnConnectionLost() == 1)
        _DisconnectTarget();
    UpdateConnectionText();
    UpdateActions();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
}

void CMainWindow::OnDeviceAboutToDisconnect() { m_Timers[TIMER_PERIODIC]->stop(); }

void CMainWindow::OnDeviceDisconnectDone()
{
    ROAD_PostProbeLine(QStringLiteral("Vantle: disconnected from target device"));
    _EndDownloadRestart(true);
    _SetStatusMessage(QStringLiteral("Ready"));
    if (m_StatusBar)
        m_StatusBar->EndProgress();
    UpdateConnectionText();
    UpdateActions();
    OnProjectModifiedChanged(CProject::Instance()->IsModified());
    RunScriptEvent(SCRIPT_EVENT_AFTER_TARGET_DISCONNECT);
    if (m_ClosePending == 2) {
        m_ClosePending = 0;
        // An open asked for meanwhile took the place of a close: what was answered for that close goes with it.
        m_CloseAskedBeforeStop = m_CloseWithoutUserFile = false;
        const QString path = m_ProjectToOpen;
        m_ProjectToOpen.clear();
        OpenProject(path);
    } else if (m_ClosePending == 3) {
        m_ClosePending = 0;
        // A close asked for meanwhile took the place of an open.
        m_OpenAskedBeforeStop = false;
        close();
    }
}

// ---------------------------------------------------------------- run control

void CMainWindow::OnDeviceAboutToResume(RESUME_MODES mode)
{
    if (mode != 0)
        return;
    if (IsBackgrMemAccRequired() && !CDevice::Instance()->IsBMAAvailable())
        AskForBMAEmulation();
    ROAD_CallPluginHook(&CORE_PLUGIN_API::pfOnBeforeResume);
    RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_RESUME);
}

void CMainWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    m_LastResumeMode = I32(mode);
    ShowRunningLater([this] {
        _SetStatusMessage(QStringLiteral("CPU running..."));
        _ShowRunning(m_StatusBar);
    });
    CWindow::OnDeviceResumeDone(mode);
}

namespace {

// The immediate of a BKPT instruction text ("BKPT #0xAB"); -1 for any other instruction.
int _BkptImmediate(const QString& instText)
{
    const QStringList inst = instText.simplified().split(QLatin1Char(' '));
    if (inst.value(0).compare(QLatin1String("BKPT"), Qt::CaseInsensitive) != 0)
        return -1;
    bool ok = false;
    const uint imm = QString(inst.value(1)).remove(QLatin1Char('#')).toUInt(&ok, 0);
    return ok ? int(imm) : 0;
}

} // namespace

QString ROAD_HaltReasonText(int reason, const QString& instText, const QString& prevInstText, bool semihostingEnabled,
                            bool inputAwaited)
{
    if (inputAwaited)
        return QStringLiteral("waiting for semihosting input");
    // A semihosting call halts at its BKPT 0xAB, or right after it when the server took the call itself and
    // waits for the debugger's answer.
    const int at = _BkptImmediate(instText);
    if (at == 0xAB || _BkptImmediate(prevInstText) == 0xAB)
        return semihostingEnabled ? QStringLiteral("semihosting request (BKPT 0xAB)")
                                  : QStringLiteral("semihosting request (BKPT 0xAB) while semihosting is disabled");
    if (at >= 0)
        return QStringLiteral("BKPT instruction");
    if (reason == HR_BREAKPOINT)
        return QStringLiteral("breakpoint");
    if (reason == HR_DATA_BREAKPOINT)
        return QStringLiteral("data breakpoint");
    return QString();
}

QString ROAD_StepReasonText(int stepType)
{
    switch (stepType) {
    case JT_STEP_INST: return QStringLiteral("instruction step done");
    case JT_STEP_INTO: return QStringLiteral("step into done");
    case JT_STEP_OVER: return QStringLiteral("step over done");
    case JT_STEP_OUT: return QStringLiteral("step out done");
    case JT_RUN_TO: return QStringLiteral("run to done");
    default: return QString();
    }
}

QString ROAD_DataBreakpointHitText(const QString& what, int accessType, const QString& partlyWatched,
                                   const QString& oldValue, const QString& newValue)
{
    QString text = QStringLiteral("data breakpoint on ") + what;
    QStringList notes(QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetAccessTypeName(accessType))));
    notes.append(partlyWatched);
    notes.removeAll(QString());
    if (!notes.isEmpty())
        text += QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!oldValue.isEmpty() && !newValue.isEmpty() && oldValue != newValue)
        return text + QStringLiteral(": Old value = ") + oldValue + QStringLiteral(", New value = ") + newValue;
    const QString value = newValue.isEmpty() ? oldValue : newValue;
    return value.isEmpty() ? text : text + QStringLiteral(": Value = ") + value;
}

namespace {

// The data breakpoint of a stop as the user knows it: its symbol, else the global variable at its address,
// with the address; the watched values as that variable's type shows them (the whole of it, as gdb's watch
// prints it), else as the probe's bytes.
QString _DataBreakpointHitText(const WP_HIT& hit)
{
    const bool listed = hit.Index >= 0;
    const U32 addr = listed ? hit.Watchpoint.Addr : hit.AccessAddr;
    QString name = listed ? QString::fromLatin1(hit.Watchpoint.Expr).trimmed() : QString();
    if (name.isEmpty()) {
        CSymQueryLock lock;
        for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByAddr(addr, true, false, false))
            if (ELFAPI_IsDataSym(h) && !(name = ELFAPI_GetSymName(h, 2)).isEmpty())
                break;
    }
    const QString address =
        QStringLiteral("0x") + QString::number(addr, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    const QString what = name.isEmpty() ? address : name + QStringLiteral(" @ ") + address;
    const CSymbol symbol = name.isEmpty() ? CSymbol() : EvaluateExpression(name, EVAL_SCOPE());
    const qsizetype size = symbol.GetSize();
    const auto valueText = [&](bool known, const QByteArray& bytes) {
        if (!known || bytes.isEmpty())
            return QString();
        // The symbol's own bytes: its value in its type.
        if (symbol.Exists() && size >= 1 && size <= bytes.size() && symbol.GetAddr() == I64(hit.ValueAddr)) {
            const QString text = symbol.GetImageText(bytes.left(size), DISPLAY_FORMAT_DEC);
            if (!text.isEmpty())
                return text;
        }
        QString digits;
        for (qsizetype i = bytes.size(); i-- > 0;)
            digits += QStringLiteral("%1").arg(U8(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
        return QStringLiteral("0x") + digits;
    };
    return ROAD_DataBreakpointHitText(
        what, listed ? int(hit.Watchpoint.AccessType) : -1,
        listed ? BPREC_PartlyWatchedText(hit.Watchpoint.NumBytes, hit.Watchpoint.WatchedBytes) : QString(),
        valueText(hit.HasOldValue, hit.OldBytes), valueText(hit.HasNewValue, hit.NewBytes));
}

} // namespace

void CMainWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    _SetStatusMessage(QStringLiteral("CPU halted"));
    if (m_StatusBar)
        m_StatusBar->EndProgress();
    _ReportHaltReason(pc, reason, true);
    ShowHaltLocation(pc);
    UpdateActions();
    _UpdateActionsAfterWindows();
    // The breakpoints window carries out the actions of a breakpoint at the PC as the halt reaches it.
    if (reason == HR_PC_WRITTEN)
        return;
    if (reason == HR_RUN_TO) {
        m_Timers[TIMER_AFTER_HALT]->setInterval(100);
        m_Timers[TIMER_AFTER_HALT]->start();
        return;
    }
    OnTargetHaltedAndTOElapsed();
}

void CMainWindow::OnDeviceStepInstDone(U32) { m_LastStepType = JT_STEP_INST; }
void CMainWindow::OnDeviceStepIntoDone(U32) { m_LastStepType = JT_STEP_INTO; }
void CMainWindow::OnDeviceStepOverDone(U32) { m_LastStepType = JT_STEP_OVER; }
void CMainWindow::OnDeviceStepOutDone(U32) { m_LastStepType = JT_STEP_OUT; }

void CMainWindow::OnDeviceStepped(U32 pc)
{
    _SetStatusMessage(QStringLiteral("CPU halted"));
    if (m_StatusBar)
        m_StatusBar->EndProgress();
    // A step that arrived at an enabled breakpoint halted there as a run would have.
    const HALT_REASONS reason = CDevice::Instance()->IsStepAtBreakpoint() ? HR_BREAKPOINT : HR_HALTED;
    _ReportHaltReason(pc, reason, false, std::exchange(m_LastStepType, 0));
    m_Timers[TIMER_AFTER_HALT]->setInterval(100);
    m_Timers[TIMER_AFTER_HALT]->start();
    ShowHaltLocation(pc);
    // Nothing reads the command states before the windows have heard of the step (its after-halt work waits
    // for the timer): they are set once, after the windows, before the views are painted.
    _UpdateActionsAfterWindows();
}

void CMainWindow::_UpdateActionsAfterWindows()
{
    // The windows hear of a device event after the main window; the states that read them (the source
    // window's PC line) are set again once they have. The instructions they select on the way (the disassembly
    // going to the PC) leave the states to this update: nothing reads them in between.
    m_ActionsUpdateQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_ActionsUpdateQueued = false;
            UpdateActions();
        },
        Qt::QueuedConnection);
}

void CMainWindow::_ReportHaltReason(U32 pc, HALT_REASONS reason, bool notice, int stepType)
{
    CSemiHost* host = CSemiHost::Instance();
    const bool enabled = host->IsEnabled();
    QString why =
        ROAD_HaltReasonText(int(reason), Disasm::EnsureInstText(pc),
                            pc >= 2 ? Disasm::EnsureInstText(pc - 2) : QString(), enabled, host->IsInputInProgress());
    // A data breakpoint stops a run (its halt), and a step or a run-to whose access ran where it would have ended
    // anyway; a semihosting or BKPT reason at the PC goes first there. A written PC is no stop of its own.
    WP_HIT hit;
    if ((reason == HR_DATA_BREAKPOINT || (why.isEmpty() && reason != HR_PC_WRITTEN)) &&
        CDevice::Instance()->GetDataBreakpointHit(&hit)) {
        why = _DataBreakpointHitText(hit);
        if (notice || stepType != 0)
            LOG_TextMsg(QStringLiteral("Target halted at ") + why, MSG_FLAGS(MSG_FLAG_INFO | MSG_FLAG_ALL));
    }
    if (why.isEmpty())
        why = ROAD_StepReasonText(reason == HR_RUN_TO ? int(JT_RUN_TO) : stepType);
    if (why.isEmpty())
        return;
    _SetStatusMessage(QStringLiteral("CPU halted: ") + why);
    // A program that calls semihosting waits for it: say what the user can do about it.
    if (notice && !enabled && why.startsWith(QLatin1String("semihosting")))
        LOG_TextMsg(
            QStringLiteral("The program halted at a semihosting request (BKPT 0xAB at 0x%1) while semihosting is "
                           "disabled: enable semihosting (Project.SetSemihosting (1) or the Terminal window's menu) "
                           "to serve it")
                .arg(pc, 8, 16, QLatin1Char('0')),
            MSG_FLAGS(MSG_FLAG_WARNING | MSG_FLAG_ALL));
}

void CMainWindow::OnTargetHaltedAndTOElapsed()
{
    if (!CDevice::Instance()->IsHalted())
        return;
    ROAD_CallPluginHook(&CORE_PLUGIN_API::pfOnTargetStateChanged);
    RunScriptEvent(SCRIPT_EVENT_AFTER_TARGET_HALT);
    RTOS_AfterHalt();
}

void ROAD_InvalidateAllValues(const QList<CWindow*>& windows)
{
    for (CWindow* w : windows)
        if (auto* table = qobject_cast<CModelViewWindow*>(w))
            table->InvalidateValues();
        else if (auto* memory = qobject_cast<CMemoryWindow*>(w))
            memory->DropCachedMemory();
}

void ROAD_AfterResetProcessing(CMainWindow* main, int eventId)
{
    if (VScript::IsEventFunctionDefined(unsigned(eventId))) {
        main->RunScriptEvent(eventId);
        return;
    }
    ROAD_CallPluginHook(&CORE_PLUGIN_API::pfOnResetOrDownloadDone);
    CDevice* device = CDevice::Instance();
    QMutexLocker lock(&device->Mutex());
    device->SetTargetExecState(0, 0);
}

void CMainWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    CDevice* device = CDevice::Instance();
    switch (int(mode)) {
    case RM_RESET_HALT:
    case RM_BREAK_AT_SYMBOL:
    case RM_RESET_AND_RUN:
        ROAD_AfterResetProcessing(this, SCRIPT_EVENT_AFTER_TARGET_RESET);
        ClearInstTraceData();
        ClearCodeProfileData();
        ROAD_InvalidateAllValues(m_Windows);
        if (mode == RM_RESET_HALT) {
            _SetStatusMessage(QStringLiteral("Device was reset"));
            device->NotifyHalted();
        } else if (mode == RM_RESET_AND_RUN)
            _ContinueTarget();
        else if (_RunToBreakSymbol() != 0)
            m_Timers[TIMER_MESSAGE_BOX]->start();
        ShowHaltLocation(pc);
        UpdateActions();
        break;
    case 3:
        ROAD_AfterResetProcessing(this, SCRIPT_EVENT_AFTER_TARGET_RESET);
        DownloadProgramFile(CProject::Instance()->GetDataFilePath(), QString(), 0);
        break;
    case 5: ROAD_InvalidateAllValues(m_Windows); break;
    default: LOG_WarnMsg(QStringLiteral("In function OnDeviceResetDone: unknown reset mode")); break;
    }
}

void CMainWindow::OnDeviceResetFailed(U32, RESET_MODES mode)
{
    // No download follows: the clears that waited for its restart of the trace are carried out now.
    if (int(mode) == 3)
        _EndDownloadRestart(false);
}

void CMainWindow::OnDeviceRunToSymbolDone(U32) { ROAD_InvalidateAllValues(m_Windows); }

void CMainWindow::OnMessageBoxTimerTimeout() { MSGBOX_ShowUnknownBreakSymbol(); }

// ---------------------------------------------------------------- the halt location

void CMainWindow::ShowHaltLocation(U32 pc)
{
    if (CSemiHost::Instance()->IsInputInProgress()) {
        Form.A(QStringLiteral("actionWindowShowTerminal"))->trigger();
        if (auto* terminal = qobject_cast<CTerminalWindow*>(m_Fixed[WIN_TERMINAL]))
            terminal->SetInputBoxFocus();
        return;
    }
    auto* source = qobject_cast<CSourceWindow*>(m_Fixed[WIN_SOURCE]);
    CWindow* disassembly = m_Fixed[WIN_DISASSEMBLY];
    if (!source || !disassembly)
        return;
    // A breakpoint the user set inside a line stops where only the disassembly (or the line's expanded
    // instruction rows) can show it.
    const bool insideLine = source->GetEditor()->GetRowOfAddr(pc) < 0 && !ELFAPI_IsSrcLineStart(pc) &&
                            CDevice::Instance()->GetBPInfo(pc).State == BP_STATE_ON;
    const bool useDisassembly = insideLine || disassembly->HasFocus() || !ELFAPI_HasSrcLoc(pc);
    if (!useDisassembly) {
        source->SetActive(true);
        disassembly->SetActive(false);
        return;
    }
    if (CDockWindow* dock = disassembly->GetDock()) {
        if (dock->isHidden())
            ShowWindow(disassembly, false);
        dock->raise();
    }
    disassembly->SetActive(true);
    source->SetActive(false);
}

// ---------------------------------------------------------------- other notifications

void CMainWindow::OnDeviceStartInstTraceDone()
{
    if (!Core::HasImageData(Core::GetLowestLoadAddr(), 1) && !CDevice::Instance()->IsTraceCacheRequested())
        MSGBOX_ShowInstCacheNotInitialized();
}

void CMainWindow::OnDeviceConfigParamChanged(int id, int)
{
    switch (id) {
    case CONFIG_DEVICE_INDEX:
        InitCorePlugin(CDevice::Instance()->GetCoreId(), false);
        // The project's own OnProjectLoad names its description files itself.
        if (VScript::GetCurrentFunctionId() != SCRIPT_EVENT_ON_PROJECT_LOAD)
            if (auto* registers = qobject_cast<CRegisterWindow*>(m_RegisterWindows.value(0))) {
                QStringList files;
                if (registers->UpdateSVDFiles(files)) {
                    CProject* project = CProject::Instance();
                    project->ClearSvdFiles();
                    for (const QString& file : std::as_const(files))
                        project->AddSvdFile(file);
                }
            }
        ShowProgramEntryPointInSrcWindows();
        break;
    case CONFIG_TIF_SPEED: UpdateConnectionText(); break;
    case CONFIG_ENDIAN:
    case CONFIG_FPU: ReconfigureCorePlugin(); break;
    default: break;
    }
}

void CMainWindow::OnDeviceExecModeChanged(U32) { Disasm::ClearCaches(); }
