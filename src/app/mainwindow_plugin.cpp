// The target core support plugin's hook-up: initialising and reconfiguring it with the main window's plugin
// signals, and the code caches: the instruction cache rebuilt from the program or filled from target memory,
// and the trace data prepared after a connection.
#include "app/mainwindow.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/devicehooks.h"
#include "foundation/sysvars.h"
#include "symbols/symmodel.h"

int CMainWindow::InitCorePlugin(U32 core, bool askUser)
{
    CORE_SetAskForPlugin(askUser);
    const int rc = CORE_InitForCore(core);
    const QString path = CORE_GetLoadedPluginPath();
    if (rc == 0)
        emit PluginLoaded(path, PLUGIN_TYPE_CORE);
    else if (rc == 2)
        emit PluginReconfigured(path, PLUGIN_TYPE_CORE);
    else if (rc < 0)
        emit PluginUnloaded(path, PLUGIN_TYPE_CORE);
    return rc;
}

int CMainWindow::ReconfigureCorePlugin()
{
    const int rc = Core::Reconfigure();
    if (rc == 0)
        emit PluginReconfigured(CORE_GetLoadedPluginPath(), PLUGIN_TYPE_CORE);
    UpdateActions();
    return rc;
}

int CMainWindow::RebuildInstCache()
{
    Core::ClearAnalysisCaches();
    if (!ELFAPI_GetProgramFileName().isEmpty())
        return int(Core::AnalyzeProgram());
    // A range that starts off the instruction grid is analysed from the next aligned address.
    const U32 align = qMax<U32>(1, DeviceHooks::GetCoreStaticInfo().InstAlign);
    int rc = 0;
    for (const CMemBlock& b : std::as_const(m_ProgramBlocks)) {
        const U64 end = U64(b.Addr) + b.NumBytes;
        const U64 start = (U64(b.Addr) + align - 1) / align * align;
        if (start >= end)
            continue;
        rc = int(Core::AnalyzeAdd(start, end, reinterpret_cast<const U8*>(b.Data.constData()) + (start - b.Addr)));
    }
    return rc;
}

void CMainWindow::ReadIntoInstCache(U32 address, U32 size)
{
    m_InstCacheReadStart = address;
    m_InstCacheReadSpan = size > address ? size - address : 0;
    CDeviceDataManager::Instance()->ReadMemAsync(this, address, size, nullptr, 0,
                                                 I8(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)), 0);
    CDevice::Instance()->ReadIntoTraceCacheAsync(address, size);
}

void CMainWindow::PrepareTraceData()
{
    ClearInstTraceData();
    ClearCodeProfileData();
    if (!SysVars::GetValueByIndex(VAR_TRACE_INIT_ON_ATTACH))
        return;
    for (const CMemBlock& b : std::as_const(m_ProgramBlocks))
        CDevice::Instance()->ReadIntoTraceCacheAsync(b.Addr, b.NumBytes);
}
