// Reactions of the main window to changed system variables and preferences, the new-window commands and
// files dropped onto the main window.
#include "app/mainwindow.h"

#include "app/appenv.h"

#include "device/device.h"
#include "expr/expression.h"
#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "gui/framework/windowservices.h"
#include "gui/trace/itrace.h"
#include "script/actionregistry.h"
#include "script/project.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace {

// Passes changed settings on to the parts that depend on them: the device, the trace configuration
// and the window services. OnSysVarChanged picks the handler by the variable's index, and several
// handlers also read the variable table, because related settings must agree. Some write a
// corrected value back, such as a rounded trace delay or a timestamp format that no longer fits.
// Preference changes, path settings and file drops have handlers of their own outside that switch.
enum
{
    ID_EDIT_SYSVAR = 17,
    // Configuration parameter of the device: target interface speed.
    CONFIG_TIF_SPEED = 6,
    // Probe libraries above this version configure the trace port width.
    MIN_VERSION_TRACE_PORT_WIDTH = 61401,
    // Trace port delays are multiples of this many picoseconds.
    TRACE_DELAY_STEP = 50,
};

} // namespace

// Variables that take effect together share a handler: the two SWO speeds and the four trace port
// delays. An index not listed here needs no reaction and is ignored.
void CMainWindow::OnSysVarChanged(int index, I64 value)
{
    switch (index) {
    case VAR_BREAK_AT_THIS_SYMBOL: OnSysVarBreakAtThisSymbolChanged(index, value); break;
    case VAR_BREAKPOINT_TYPE: OnSysVarBPTypeChanged(index, value); break;
    case VAR_CONNECT_MODE: OnSysVarConnectModeChanged(index, value); break;
    case VAR_MEM_ZONE_RUNNING: OnSysVarMemZoneRunningChanged(index, value); break;
    case VAR_HSS_SPEED: OnSysVarHSSSpeedChanged(index, value); break;
    case VAR_RESET_MODE: OnSysVarResetModeChanged(index, value); break;
    case VAR_MBX_ENABLED: OnSysVarMBXEnabledChanged(index, value); break;
    case VAR_SEMIHOSTING_ENABLED: OnSysVarSemihostingEnabledChanged(index, value); break;
    case VAR_SWO_CPU_SPEED:
    case VAR_SWO_SPEED: OnSysVarSWOConfigChanged(index, value); break;
    case VAR_TIF_SPEED: OnSysVarTIFSpeedChanged(index, value); break;
    case VAR_TRACE_SOURCE: OnSysVarTraceSourceChanged(index, value); break;
    case VAR_TRACE_PORT_WIDTH: OnSysVarTracePortWidthChanged(index, value); break;
    case VAR_TRACE_PORT_DELAY_0:
    case VAR_TRACE_PORT_DELAY_1:
    case VAR_TRACE_PORT_DELAY_2:
    case VAR_TRACE_PORT_DELAY_3: OnSysVarTracePortDelayChanged(index, value); break;
    case VAR_TRACE_CORE_CLOCK: OnSysVarTraceCoreClockChanged(index, value); break;
    case VAR_TRACE_TIMESTAMPS_ENABLED:
        // Only switching timestamps off matters, since it can leave a format selected that cannot
        // work without them.
        if (value == 0)
            OnSysVarTraceTimestampsChanged(index, value);
        break;
    case VAR_TRACE_MAX_INST_CNT: OnSysVarTraceMaxInstCntChanged(index, value); break;
    default: break;
    }
}

void CMainWindow::OnSysVarBPTypeChanged(int, I64 value)
{
    if (IBreakpointService* bps = WINSVC_GetBreakpoints())
        bps->SetAllBreakpointTypes(int(value));
}

void CMainWindow::OnSysVarHSSSpeedChanged(int index, I64 value)
{
    if (m_Fixed[WIN_DATA_GRAPH])
        m_Fixed[WIN_DATA_GRAPH]->SetPreference(index, value);
}

void CMainWindow::OnSysVarMBXEnabledChanged(int, I64 value)
{
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->SetCaptureMBX(value != 0);
}

void CMainWindow::OnSysVarSemihostingEnabledChanged(int, I64 value)
{
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->SetCaptureSemihosting(value != 0);
}

// Index and value are unused because a change of either speed leads to the same restart, which
// takes no arguments.
void CMainWindow::OnSysVarSWOConfigChanged(int, I64)
{
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->RestartSWO();
}

void CMainWindow::OnSysVarTIFSpeedChanged(int, I64 value)
{
    CDevice::Instance()->SetConfigParamAsync(CONFIG_TIF_SPEED, int(value));
}

void CMainWindow::OnSysVarBreakAtThisSymbolChanged(int, I64)
{
    // Without a loaded program there are no symbols to check the name against.
    if (!ELF_GetLoadedContext())
        return;
    // The setting is a text, so it is read from the table and the numeric value is left unused.
    const QString text = QString::fromLatin1(SysVars::GetTextValue(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL)));
    // The message goes to the result of the edit command, the one that changes system variables.
    if (!EvaluateExpression(text, EVAL_SCOPE()).GetHandle())
        ACTION_SetResult(ID_EDIT_SYSVAR, QStringLiteral("unknown symbol"));
    // An unknown symbol is handed on too: the device then has no address and a reset halts at the start.
    _SetBreakSymbolAddr(text);
}

void CMainWindow::OnSysVarMemZoneRunningChanged(int, I64)
{
    // With no connection there is no device to apply the zone to.
    if (CDevice::Instance()->IsConnected())
        _ApplyMemZoneRunning(true);
}

void CMainWindow::OnSysVarTraceSourceChanged(int, I64 value)
{
    // The table can still hold the previous source here, and comparing it with the new value
    // reveals the direction of the change. Only a direct switch between pins and buffer, either
    // way, disables the simple instruction trace.
    const I64 current = I64(SysVars::GetValueByIndex(VAR_TRACE_SOURCE));
    if ((value == TRACE_SOURCE_PINS && current == TRACE_SOURCE_BUFFER) ||
        (value == TRACE_SOURCE_BUFFER && current == TRACE_SOURCE_PINS))
        CDevice::Instance()->DisableSimpleInstTraceAsync();
    _CheckTimestampFormat();
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->SetCaptureSWO(value == TRACE_SOURCE_SWO);
    OnSideBarStateChanged();
}

void CMainWindow::OnSysVarTracePortWidthChanged(int index, I64)
{
    // The comparison is strict: version 61401 itself is still refused, 61402 is accepted.
    if (CDevice::Instance()->GetVersion() > MIN_VERSION_TRACE_PORT_WIDTH)
        return;
    LOG_ErrorMsg(QStringLiteral("Configuration of the trace port width is not supported by this version of the "
                                "Vantle library. Please update to version 6.14b or later."));
    const SYSVAR_DESC* row = SysVars::GetRow(index);
    // The saved value is written on the GUI thread only, so it is read here directly.
    SysVars::SetValue(row, row->pSaved ? row->pSaved->Value : SysVars::GetDefaultValue(row), false);
}

// Rounds the changed delay and, when connected, sends all four delays to the device in one
// command.
void CMainWindow::OnSysVarTracePortDelayChanged(int index, I64 value)
{
    // The remainder is cut off towards zero: 1230 has remainder 30 and becomes 1200, while -130
    // has remainder -30 and becomes -100. Rounding comes before the connection test, so the stored
    // value is corrected offline too.
    const I32 v = I32(value);
    if (v % TRACE_DELAY_STEP != 0)
        SysVars::SetValue(SysVars::GetRow(index), U64(U32(v - v % TRACE_DELAY_STEP)), false);
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return;
    U32 delays[4];
    // Counting up from the first delay needs the four variables to have consecutive indices in the
    // order 0 to 3.
    for (int i = 0; i < 4; ++i)
        delays[i] = U32(SysVars::GetValueByIndex(VAR_TRACE_PORT_DELAY_0 + i));
    device->ExecVantleCmdAsync(CDevice::BuildTraceSampleAdjustCmd(delays));
}

// The trace configuration and the instruction trace are each told the clock, so both calls must
// stay together or the two would work with different frequencies.
void CMainWindow::OnSysVarTraceCoreClockChanged(int, I64 value)
{
    TRACECFG_SetCoreClock(U64(value));
    ITRACE_SetCpuFreq(U64(value));
}

// As with the clock, the limit goes to both places, so that recording and display are given the
// same count.
void CMainWindow::OnSysVarTraceMaxInstCntChanged(int, I64 value)
{
    TRACECFG_SetMaxInstCount(U64(value));
    ITRACE_SetMaxItems(U64(value));
}

void CMainWindow::OnSysVarTraceTimestampsChanged(int, I64)
{
    const I64 format = I64(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT));
    // Only cycles and time depend on timestamps; another format can stay as it is.
    if (format != TIMESTAMP_FORMAT_CYCLES && format != TIMESTAMP_FORMAT_TIME)
        return;
    // Kept in a variable because the message call below uses a pointer into its data.
    const QByteArray label = SysVars::GetValueTextByIndex(PREF_TIMESTAMP_FORMAT).toLatin1();
    char buffer[512];
    LOG_InfoMsg(
        QString::fromLatin1(DIAG_GetMessage(79, buffer, sizeof buffer, label.constData(), "Instruction Count")));
    // Instruction count is not among the formats for which OnPreferenceTimestampFormatChanged
    // turns timestamps on, so the two handlers do not undo each other.
    APP_EditPreference(PREF_TIMESTAMP_FORMAT, TIMESTAMP_FORMAT_INST_CNT, false, false);
}

// The counterpart of OnSysVarTraceTimestampsChanged: choosing cycles or time switches timestamps
// on, where switching them off gives up these formats.
void CMainWindow::OnPreferenceTimestampFormatChanged(int, I64 value)
{
    _CheckTimestampFormat();
    // Read from the table after the format check, not taken from the parameter, so the decision
    // rests on the format in force at this point.
    const I64 format = I64(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT));
    if (SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 1 &&
        (format == TIMESTAMP_FORMAT_CYCLES || format == TIMESTAMP_FORMAT_TIME))
        APP_EditSysVar(VAR_TRACE_TIMESTAMPS_ENABLED, 1, true);
    CProject* project = CProject::Instance();
    // Without a valid project there is no file to write to, and the preference is then not
    // recorded here.
    if (project->IsValid())
        project->WriteSysVar(project->GetFilePath(), PREF_TIMESTAMP_FORMAT, U64(value));
}

void CMainWindow::OnFilePathResolutionSettingsChanged()
{
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->UpdateSourceFiles();
    if (ISourceService* source = WINSVC_GetSource())
        source->ReopenResolvedDocuments();
}

void CMainWindow::OnDragEnter(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted on entry, so content without URLs is
    // turned away at this point.
    if (acceptDrops() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        event->accept();
    }
}

void CMainWindow::OnDragDrop(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->hasUrls() ? event->mimeData()->urls() : QList<QUrl>();
    // Of several dropped files only the first is opened.
    if (!urls.isEmpty())
        OpenFile(urls.first().toLocalFile());
}
