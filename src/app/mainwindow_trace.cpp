// The main window's side of the instruction trace: the process-wide trace store's set-up and the trace
// and timeline windows' clearing on the main window's own trace-clearing events.
#include "app/mainwindow.h"

#include "foundation/sysvars.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/itrace.h"

void CMainWindow::ClearInstTraceData()
{
    if (auto* trace = qobject_cast<CInstrTraceWindow*>(m_Fixed[WIN_INSTR_TRACE]))
        trace->ClearData();
    else
        ITRACE_Clear();
    if (CWindow* timeline = m_Fixed[WIN_TIMELINE])
        timeline->Clear();
}

void MAINWIN_InitTraceStore()
{
    ITRACE_Init(SysVars::GetValueByIndex(VAR_TRACE_MAX_INST_CNT), SysVars::GetValueByIndex(VAR_TRACE_CORE_CLOCK));
}
