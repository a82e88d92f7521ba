// The main window's side of the instruction trace: the process-wide trace store's set-up, the trace
// and timeline windows' clearing on the main window's own trace-clearing events, and the one restart of the
// trace that the clears of a program's open wait for.
#include "app/mainwindow.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/itrace.h"

#include <utility>

void CMainWindow::ClearInstTraceData()
{
    if (auto* trace = qobject_cast<CInstrTraceWindow*>(m_Fixed[WIN_INSTR_TRACE]))
        trace->ClearData();
    else
        ITRACE_Clear();
    if (CWindow* timeline = m_Fixed[WIN_TIMELINE])
        timeline->Clear();
}

void CMainWindow::_ReleaseTraceClears()
{
    CDevice* device = CDevice::Instance();
    if (!device->ReleaseTraceClears())
        return;
    if (m_DownloadRestartsTrace)
        m_TraceClearOwed = true;
    else
        device->FlushSimpleInstTraceBufferAsync();
}

void CMainWindow::_EndDownloadRestart(bool restarted)
{
    m_DownloadRestartsTrace = false;
    CDevice* device = CDevice::Instance();
    if (std::exchange(m_TraceClearOwed, false) && !restarted && device->IsConnected())
        device->FlushSimpleInstTraceBufferAsync();
}

void MAINWIN_InitTraceStore()
{
    ITRACE_Init(SysVars::GetValueByIndex(VAR_TRACE_MAX_INST_CNT), SysVars::GetValueByIndex(VAR_TRACE_CORE_CLOCK));
}
