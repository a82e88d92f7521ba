// The registry of the window services that command handlers hand their work to.
#include "gui/framework/windowservices.h"

#include <atomic>

namespace {

// Keeps one plain pointer per service interface and returns it through a matching set and get
// pair, so callers depend on the interfaces and not on the window classes. The functions only
// store and return pointers; they do not call, check or delete the objects. The trace settings
// share the file but not the threading rule: they are atomics, while the pointers have no
// synchronisation.
IBreakpointService* g_Breakpoints = nullptr;
IRegisterService* g_Registers = nullptr;
IMemoryService* g_Memory = nullptr;
IMemoryMapService* g_MemoryMap = nullptr;
ISourceService* g_Source = nullptr;
IDisassemblyService* g_Disassembly = nullptr;
IFileFinderService* g_FileFinder = nullptr;
IWatchService* g_Watches = nullptr;
ICallGraphService* g_CallGraph = nullptr;
IWindowActions* g_WindowActions = nullptr;
ISourceNavService* g_SourceNav = nullptr;
IMainWindowService* g_MainWindow = nullptr;

// Starts at 1, so the clock is nonzero even before the first set.
std::atomic<U64> g_TraceCoreClock{1};
std::atomic<U64> g_TraceMaxInstCount{0};

} // namespace

// 0 is replaced by 1 before the single atomic store, so a reader on another thread cannot catch a
// 0 in between.
void TRACECFG_SetCoreClock(U64 hz) { g_TraceCoreClock = hz ? hz : 1; }
U64 TRACECFG_GetCoreClock() { return g_TraceCoreClock; }
// Stored as given, 0 included. Clock and count are separate atomics, so a reader may see a new
// clock with an old count.
void TRACECFG_SetMaxInstCount(U64 count) { g_TraceMaxInstCount = count; }
U64 TRACECFG_GetMaxInstCount() { return g_TraceMaxInstCount; }

// One slot per service: a later registration replaces the earlier one, and null empties the slot
// whichever object is in it.
void WINSVC_SetBreakpoints(IBreakpointService* service) { g_Breakpoints = service; }
IBreakpointService* WINSVC_GetBreakpoints() { return g_Breakpoints; }
void WINSVC_SetRegisters(IRegisterService* service) { g_Registers = service; }
IRegisterService* WINSVC_GetRegisters() { return g_Registers; }
void WINSVC_SetMemory(IMemoryService* service) { g_Memory = service; }
IMemoryService* WINSVC_GetMemory() { return g_Memory; }
void WINSVC_SetMemoryMap(IMemoryMapService* service) { g_MemoryMap = service; }
IMemoryMapService* WINSVC_GetMemoryMap() { return g_MemoryMap; }
void WINSVC_SetSource(ISourceService* service) { g_Source = service; }
ISourceService* WINSVC_GetSource() { return g_Source; }
void WINSVC_SetDisassembly(IDisassemblyService* service) { g_Disassembly = service; }
IDisassemblyService* WINSVC_GetDisassembly() { return g_Disassembly; }
void WINSVC_SetFileFinder(IFileFinderService* service) { g_FileFinder = service; }
IFileFinderService* WINSVC_GetFileFinder() { return g_FileFinder; }
void WINSVC_SetCallGraph(ICallGraphService* service) { g_CallGraph = service; }
ICallGraphService* WINSVC_GetCallGraph() { return g_CallGraph; }
void WINSVC_SetWatches(IWatchService* service) { g_Watches = service; }
IWatchService* WINSVC_GetWatches() { return g_Watches; }
void WINSVC_SetWindowActions(IWindowActions* service) { g_WindowActions = service; }
IWindowActions* WINSVC_GetWindowActions() { return g_WindowActions; }
void WINSVC_SetSourceNav(ISourceNavService* service) { g_SourceNav = service; }
ISourceNavService* WINSVC_GetSourceNav() { return g_SourceNav; }
void WINSVC_SetMainWindow(IMainWindowService* service) { g_MainWindow = service; }
IMainWindowService* WINSVC_GetMainWindow() { return g_MainWindow; }
