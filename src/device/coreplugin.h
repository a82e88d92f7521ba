#pragma once
// Loading and binding of the target core support plugin, the debugger's functions handed to it, and the
// choice of the plugin for the project's device.
#include "foundation/types.h"

#include "core_plugin_api.h"

#include <QString>

class QRecursiveMutex;

// ---- loading (one plugin at a time) ----
// 0 when loaded, bound and initialised; -1 otherwise (the library is unloaded again).
int CORE_Load(const CORE_PLUGIN_INIT* init);
void CORE_Unload();
int CORE_ResolveEntryPoints();
int CORE_ExchangeTables();
bool CORE_IsLoaded();
// The plugin's table as filled by CORE_PLUGIN_GetAPI; null when none is loaded.
const CORE_PLUGIN_API* CORE_GetPluginAPI();
// The debugger's table handed to the plugin.
const CORE_DEBUGGER_API* CORE_GetDebuggerAPI();

// ---- what the host services and the plugin choice need of the device, the project and the windows ----
class ICoreHostEnv
{
public:
    virtual ~ICoreHostEnv() = default;
    // Device.
    virtual bool IsDeviceThread() = 0;
    virtual bool IsConnected() = 0;
    // On the device thread the target is asked; elsewhere the device's halted flag answers.
    virtual bool IsTargetHalted(bool onDeviceThread) = 0;
    virtual bool IsBMAAvailable() = 0;
    // Direct read in the running zone with the configured access width: bytes read, or negative.
    virtual int ReadMem(U32 addr, U32 count, U8* data, U8* status) = 0;
    virtual int GetDataEndian() = 0;
    virtual int GetCoreEndian() = 0;
    virtual U32 GetFPU() = 0;
    // The device mutex (the device thread's passes hold it); null: no device.
    virtual QRecursiveMutex* DeviceMutex() = 0;
    // Windows and project.
    virtual QString GetPluginDir() = 0;         // ends with "/"
    virtual QString GetProjectCorePlugin() = 0; // empty when none
    virtual void SetProjectCorePlugin(const QString& path) = 0;
    // The file dialog asking for a plugin; empty when cancelled.
    virtual QString AskForPluginFile(const QString& title, const QString& text, const QString& icon) = 0;
    // PC of the selected call frame; -1 when no call stack is available.
    virtual I64 GetSelectedFramePC() = 0;
};

// Null restores the default: no device (reads of the target fail), the "Plugins" folder beside the
// program, no project plugin file, no dialog, no call stack.
void CORE_SetHostEnv(ICoreHostEnv* env);
ICoreHostEnv* CORE_GetHostEnv(); // never null

// ---- the debugger's functions (entries of CORE_DEBUGGER_API) ----
int CORE_HostGetSymbolRange(U64 addr, const char** name, U64* start, U64* end);
int CORE_HostGetSymbolName(U64 addr, const char** name, U64* value, U64* end);
int CORE_HostReadMem(U64 addr, U32 size, void* buffer);
int CORE_HostReadImageMem(U64 addr, U32 size, void* buffer);
int CORE_HostGetProgramInfo(CORE_PROGRAM_INFO* info);
int CORE_HostGetSectionInfo(U32 index, CORE_SECTION_INFO* info);
int CORE_HostGetFrameRegs(CORE_FRAME_REGS** cell);
int CORE_HostMessage(const char* text, int level);
int CORE_HostReadTarget(U64 addr, U32 size, void* buffer);
int CORE_HostReadDevice(U64 addr, U32 size, void* buffer);

// ---- plugin choice and lifecycle ----
int CORE_GetDefaultPluginPath(U32 coreId, QString* path);
int CORE_GetPluginPath(U32 coreId, QString* path);
int CORE_CheckInitRecord(const CORE_PLUGIN_INIT* init);
// Set by the caller before CORE_InitForCore: ask the user for a plugin file that cannot be found.
void CORE_SetAskForPlugin(bool ask);
// 0 initialised, 2 the loaded plugin was reconfigured, 1 its reconfigure answered 1, -1 failure.
int CORE_InitForCore(U32 coreId);
U32 CORE_GetCurrentCoreId();
QString CORE_GetLoadedPluginPath();
bool CORE_IsPluginInitialized();

namespace Core {
int Reconfigure();
int Deinit();
} // namespace Core
