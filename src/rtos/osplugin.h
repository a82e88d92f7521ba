#pragma once
// The host of a native RTOS awareness plugin: loads the library, exchanges the two function tables with it
// (rtos_plugin_api.h), calls its entries at the fixed points of a session and serves its calls back
// (symbols, target memory, expressions, the task list). Every call is logged. GUI thread only.
#include "foundation/types.h"
#include "rtos/rtos_plugin_api.h"

#include <QString>

#include <functional>

namespace OSPlugin {

// Most context-switch addresses one GetContextSwitchInfo call may deliver.
constexpr U32 MAX_CONTEXT_SWITCH_ADDRS = 4096;

bool Load(const QString& path);
bool Unload(int kind);
// Forgets the path, name, version and last error an unload keeps (the project that named the plugin closed).
void ClearStoredData();
bool IsLoaded();
QString GetName();
QString GetFilePath();
QString GetLastError();
U32 GetVersion();

int OnInit();
int OnDebugStart();
int OnDebugEnd();
// -1 without the entry, and while the main window closes (SetHostClosingQuery).
int OnUpdate(U32 value);
int GetTaskRegsV2(U32 hTask, void* pRegValues, U8* pRegStates, const char* sRegNames, U32 NumRegs);
int GetTaskRegs(U32 hTask, void* pRegValues, U8* pRegStates, const char* sRegNames, U32 NumRegs);
// The plugin's context-switch addresses (a record of stated capacity; more than it holds are dropped);
// -1 without the entry or when the plugin fails.
int GetContextSwitchInfo(QList<U32>* addrs);

// The services table handed to plugins (tests call the services through it).
const RTOS_DEBUGGER_API* GetDebuggerApi();
// The name of the target core handed to GetTaskRegs (the core plugin's name of the connected core); at most
// 63 characters are kept.
void SetCoreName(const QString& name);
QString GetCoreName();
// Whether the main window is closing; the application registers it, null forgets it.
void SetHostClosingQuery(std::function<bool()> query);

} // namespace OSPlugin
