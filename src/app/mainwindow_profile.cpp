// The main window's part of the code profile: whether its data is wanted, and clearing it.
#include "app/mainwindow.h"

#include "foundation/sysvars.h"
#include "gui/profile/codeprofilewindow.h"

bool CMainWindow::IsCodeProfileWanted()
{
    CCodeProfileWindow* w = CCodeProfileWindow::Existing();
    return (w && w->IsOpen()) || SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0 ||
           SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM) != 0;
}

void CMainWindow::ClearCodeProfileData()
{
    if (CCodeProfileWindow* w = qobject_cast<CCodeProfileWindow*>(m_Fixed[WIN_CODE_PROFILE]))
        w->ClearData();
}
