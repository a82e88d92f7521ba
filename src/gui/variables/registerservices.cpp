/*
 * Answers register questions from other layers by passing them on to the registers windows, and
 * keeps no data of its own. Questions with a single answer go to window 0 and yield -1, false or
 * an empty result when there is no window. Showing, reloading and clearing walk the windows from 0
 * up to the first null. Windows are looked up anew in each call, so no window pointer outlives a
 * call.
 */
#include "gui/variables/registerservices.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "gui/framework/treeview.h"
#include "gui/variables/registerwindow.h"

CRegisterServices* CRegisterServices::Instance()
{
    // Built on the first call and kept until the program ends, so the raw pointer that Install()
    // hands out stays valid.
    static CRegisterServices s_Services;
    return &s_Services;
}

void CRegisterServices::Install()
{
    WINSVC_SetRegisters(this);
    VAPI_SetRegisterNames(this);
    EXPR_SetRegisterNames(this);
    PROJECT_SetShell(this);
}

void CRegisterServices::Uninstall()
{
    // The slot is emptied only while it still holds this object, so a successor set by other code
    // survives.
    if (WINSVC_GetRegisters() == this)
        WINSVC_SetRegisters(nullptr);
    if (VAPI_GetRegisterNames() == this)
        VAPI_SetRegisterNames(nullptr);
    EXPR_SetRegisterNames(nullptr);
    if (PROJECT_GetShell() == this)
        PROJECT_SetShell(nullptr);
}

int CRegisterServices::GetRegIndex(const QString& name)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w ? w->GetVantleRegIdx(name) : -1;
}

// The value the window holds is preferred; the target is read only if that value is unknown and
// the core is halted. An unknown name leaves *value untouched, but a later failure may already
// have overwritten it, so callers must check the result first.
bool CRegisterServices::GetRegValue(const QString& name, U64* value)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    const int index = w ? w->GetVantleRegIdx(name) : -1;
    if (index < 0)
        return false;
    bool known = false;
    *value = w->GetRegValue(index, known);
    if (!known && CDevice::Instance()->IsHalted())
        known = CDeviceDataManager::Instance()->ReadReg(nullptr, U32(index), value) >= 0;
    return known;
}

QStringList CRegisterServices::GetCoreRegNames()
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w ? w->GetCoreRegNames() : QStringList();
}

void CRegisterServices::ShowRegister(int number)
{
    for (int i = 0; CRegisterWindow* w = CRegisterWindow::GetWindow(i); ++i) {
        const QStringList names = w->GetRegNames(number, false);
        if (names.isEmpty())
            continue;
        // CRegistersDataModel::GetRegNames() answers "R" plus the number for an index without
        // registers, so a name alone does not prove that a row exists.
        const QModelIndex index = w->GetModelIndex(names.first());
        if (!index.isValid())
            continue;
        w->raise();
        // The view needs an index of its own model, not one of the source model.
        const QModelIndex shown = w->MapFromSource(index);
        w->GetView()->scrollTo(shown);
        w->GetView()->setCurrentIndex(shown);
    }
}

bool CRegisterServices::ShowRegisterTooltip(const QString& name)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w && w->ShowRegisterTooltip(name, 0);
}

bool CRegisterServices::IsCPReg(const QString& name)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w && w->GetCPReg(name);
}

QString CRegisterServices::GetRegName(int reg)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    const QStringList names = w ? w->GetRegNames(reg, false) : QStringList();
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    return names.value(0);
}

void CRegisterServices::ReloadRegisterWindows()
{
    for (int i = 0; CRegisterWindow* w = CRegisterWindow::GetWindow(i); ++i)
        w->Init();
}

void CRegisterServices::ClearRegisterWindows()
{
    for (int i = 0; CRegisterWindow* w = CRegisterWindow::GetWindow(i); ++i)
        w->Clear();
}

bool CRegisterServices::HasCpuSvdFile()
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w && w->HasCpuSvdFile();
}

QString CRegisterServices::GetDefaultCpuSvdFile()
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w ? w->GetDefaultCpuSvdFile() : QString();
}

QString CRegisterServices::GetCpuSvdFileForCore(int coreId)
{
    CRegisterWindow* w = CRegisterWindow::GetWindow(0);
    return w ? w->GetCpuSVDFileForCore(coreId) : QString();
}
