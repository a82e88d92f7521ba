// The main window's part of the code profile: whether its data is wanted, clearing it, and the service
// through which the source and disassembly side bars read its counters.
#include "app/mainwindow.h"

#include "foundation/sysvars.h"
#include "gui/framework/execprofile.h"
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpstats.h"

namespace {

class CExecProfileService : public IExecProfileService
{
public:
    U64 GetTotalFetchCount() override { return CPStats::TotalFetchCount; }
    // Address 0xFFFFFFFF is answered with 0 before CPStats is asked; other addresses, 0 included,
    // are looked up there.
    U64 GetExecCount(U32 addr) override { return addr == 0xFFFFFFFFu ? 0 : CPStats::GetExecCount(addr); }
    U64 GetFetchCount(U32 start, U32 end) override { return CPStats::GetRangeFetchCount(start, end); }
    U64 GetNotExecCount(U32 start, U32 end) override { return CPStats::GetRangeNotExecCount(start, end); }
    QRgb GetRangeColor(U32 start, U32 end) override { return CPStats::GetRangeColor(start, end); }
    void UpdateCodeRanges(const void* owner, const QAddrRanges& ranges) override
    {
        CCodeProfileWindow::Instance()->UpdateCodeRanges(owner, ranges);
    }
};

} // namespace

void CMainWindow::RegisterExecProfileService()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // registered pointer stays valid after this returns, and a repeated call registers the same
    // object.
    static CExecProfileService service;
    EXECPROF_SetService(&service);
}

void CMainWindow::ConnectCodeProfile()
{
    CWindow* profile = m_Fixed[WIN_CODE_PROFILE];
    if (!profile)
        return;
    // The unique connection lets this run again without stacking: a doubled one would clear the
    // profile twice for one reset. Windows that do not exist are skipped.
    for (WINDOW_ID id : {WIN_SOURCE, WIN_DISASSEMBLY})
        if (m_Fixed[id])
            connect(m_Fixed[id], SIGNAL(ResetExecCounters()), profile, SLOT(ClearDataWithNotification()),
                    Qt::UniqueConnection);
}

bool CMainWindow::IsCodeProfileWanted()
{
    CCodeProfileWindow* w = CCodeProfileWindow::Existing();
    // One of the three conditions is enough, so closing the profile window does not end the demand
    // while either side bar still shows counters.
    return (w && w->IsOpen()) || SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC) != 0 ||
           SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM) != 0;
}

void CMainWindow::ClearCodeProfileData()
{
    // The cast gives null for an empty slot as well as for another window type, so clearing before
    // the window exists does nothing.
    if (CCodeProfileWindow* w = qobject_cast<CCodeProfileWindow*>(m_Fixed[WIN_CODE_PROFILE]))
        w->ClearData();
}
