/*
 * Holds the pointers through which the device layer reaches the core, symbol, semihosting and data
 * modules, with register access by name as the fallback core. The interface pointers are atomics
 * read without a lock; the plugin table, its static information, the followed core, the call count
 * and the register list share g_CoreMutex. A caller enters the plugin through a CCorePluginUse,
 * which copies the table and raises the count. While the count is above zero,
 * CloseCorePluginLibrary queues the handle, and the last use to end closes it.
 */
#include "device/devicehooks.h"

#include "device/vantleapi.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

using VantleApi::VL;

namespace {

// Until the core module registers itself: the probe library's own register names.
class CLibraryCore : public IDeviceCore
{
public:
    int ReadPC(U64* value) override { return Read("pc", value); }
    int ReadSP(U64* value) override { return Read("sp", value); }
    int WritePC(U64 value) override
    {
        // The index is tested before the cast: -1 would turn into register 4294967295.
        int index = VL.VANTLEARM_FindReg("pc");
        return index < 0 ? -1 : VL.VANTLEARM_WriteRegEx(static_cast<U32>(index), value);
    }
    int GetPCRegIndex() override { return VL.VANTLEARM_FindReg("pc"); }
    bool GetInstInfo(U64, U32*, bool*) override { return false; }

private:
    static int Read(const char* name, U64* value)
    {
        int index = VL.VANTLEARM_FindReg(name);
        U64 v = 0;
        if (index < 0 || VL.VANTLEARM_ReadRegEx(static_cast<U32>(index), &v) != 0)
            return -1;
        *value = v;
        return 0;
    }
};

CLibraryCore g_LibraryCore;
std::atomic<IDeviceCore*> g_Core{nullptr};
IDeviceCore* g_PluginCore = nullptr; // under g_CoreMutex
std::atomic<IDeviceSymbols*> g_Symbols{nullptr};
std::atomic<IDeviceSemihost*> g_Semihost{nullptr};
std::atomic<IDeviceDataDispatcher*> g_Data{nullptr};
std::mutex g_CoreMutex;
const CORE_PLUGIN_API* g_CoreApi = nullptr;
CORE_STATIC_INFO g_CoreInfo = {};
std::vector<U32> g_RegIndexList;
int g_PluginCalls = 0;        // under g_CoreMutex
std::vector<void*> g_ToClose; // libraries unloaded during a call, under g_CoreMutex

CORE_STATIC_INFO DefaultStaticInfo()
{
    CORE_STATIC_INFO info = {};
    info.InstAlign = 2;
    info.MinInstLen = 1;
    info.MaxInstLen = 1;
    return info;
}

// Registers or unregisters the plugin's core as the table comes and goes; a core that someone else
// registered stays. Under g_CoreMutex.
void _FollowPluginLocked()
{
    if (!g_PluginCore)
        return;
    IDeviceCore* expected = g_CoreApi ? nullptr : g_PluginCore;
    // With a table, the plugin core goes in only where g_Core is null; without one, null goes in
    // only where g_Core is the plugin core. Otherwise the exchange fails and the value stays, even
    // if SetCore, which takes no lock, runs at the same moment.
    g_Core.compare_exchange_strong(expected, g_CoreApi ? g_PluginCore : nullptr);
}

} // namespace

namespace DeviceHooks {
void SetCore(IDeviceCore* core) { g_Core.store(core); }
IDeviceCore* GetCore()
{
    IDeviceCore* core = g_Core.load();
    return core ? core : &g_LibraryCore;
}
void SetSymbols(IDeviceSymbols* symbols) { g_Symbols.store(symbols); }
IDeviceSymbols* GetSymbols() { return g_Symbols.load(); }
void SetSemihost(IDeviceSemihost* host) { g_Semihost.store(host); }
IDeviceSemihost* GetSemihost() { return g_Semihost.load(); }
void SetDataDispatcher(IDeviceDataDispatcher* dispatcher) { g_Data.store(dispatcher); }
IDeviceDataDispatcher* GetDataDispatcher() { return g_Data.load(); }

void SetCorePlugin(const CORE_PLUGIN_API* api, const CORE_STATIC_INFO* info)
{
    std::lock_guard lock(g_CoreMutex);
    g_CoreApi = api;
    // The information is copied, while the table is kept by pointer.
    g_CoreInfo = api && info ? *info : DefaultStaticInfo();
    _FollowPluginLocked();
}
void SetPluginCore(IDeviceCore* core)
{
    std::lock_guard lock(g_CoreMutex);
    if (g_PluginCore) {
        IDeviceCore* old = g_PluginCore;
        // Empties the slot only if the old core is in it; _FollowPluginLocked needs it null to
        // enter the new one.
        g_Core.compare_exchange_strong(old, nullptr);
    }
    g_PluginCore = core;
    _FollowPluginLocked();
}
const CORE_PLUGIN_API* GetCorePluginAPI()
{
    std::lock_guard lock(g_CoreMutex);
    return g_CoreApi;
}
CORE_STATIC_INFO GetCoreStaticInfo()
{
    std::lock_guard lock(g_CoreMutex);
    return g_CoreApi ? g_CoreInfo : DefaultStaticInfo();
}
CCorePluginUse::CCorePluginUse()
{
    std::lock_guard lock(g_CoreMutex);
    // Counted even without a plugin, because the destructor lowers the count in either case.
    ++g_PluginCalls;
    if (g_CoreApi) {
        m_Api = *g_CoreApi;
        m_Set = true;
    }
}
CCorePluginUse::~CCorePluginUse()
{
    std::vector<void*> close;
    {
        std::lock_guard lock(g_CoreMutex);
        if (--g_PluginCalls == 0)
            close.swap(g_ToClose);
    }
    // Closed after the lock is released: unloading runs the library's own destructors, which would
    // deadlock if they called back here.
    for (void* handle : close)
        dlclose(handle);
}
void CloseCorePluginLibrary(void* handle)
{
    if (!handle)
        return;
    {
        std::lock_guard lock(g_CoreMutex);
        if (g_PluginCalls > 0) {
            g_ToClose.push_back(handle);
            return;
        }
    }
    dlclose(handle);
}
int GetPCRegIndex()
{
    const CCorePluginUse api;
    if (!api || !api->pfMapReg)
        return -1;
    // The constructor has already released the mutex, so GetCoreStaticInfo can take it again.
    return api->pfMapReg(GetCoreStaticInfo().PCReg);
}
void SetRegIndexList(const std::vector<U32>& indexes)
{
    std::lock_guard lock(g_CoreMutex);
    g_RegIndexList = indexes;
}
std::vector<U32> GetRegIndexList()
{
    std::lock_guard lock(g_CoreMutex);
    return g_RegIndexList;
}
} // namespace DeviceHooks
