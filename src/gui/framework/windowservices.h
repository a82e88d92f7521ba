#pragma once
// What the main window's command handlers hand to debug windows that carry out the work: the breakpoint
// window with its tracepoints, the memory, memory usage, source, disassembly, call graph, terminal and
// timeline windows, and the settings dialogs. A window registers its service when it is built; until one
// is registered the handlers check and answer their arguments and the work has nowhere to go (the getters
// answer null and the callers skip it). Tests register recording doubles. GUI thread only.
#include "device/devicetypes.h"
#include "foundation/types.h"
#include "symbols/srcloc.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class CSymbol;

// The condition part of a code breakpoint.
struct BP_CONDITION
{
    QString Expr;
    QString Task;
    bool TriggerOnChange = false;
    bool Reload = false;
    U32 SkipCount = 0;
};

// The extra actions of a code breakpoint, in the order GetExtraActions gives them.
struct BP_EXTRA_ACTIONS
{
    QString ConsoleMsg;
    QString PopupMsg;
    QString ScriptFunc;
};

// A code breakpoint as the breakpoint window's model keeps it. The default record (address -1, invalid
// location, state off) stands for "none".
class CBreakpoint
{
public:
    I64 Addr = -1;
    CSrcLoc SrcLoc;
    int PermittedType = BP_TYPE_ANY; // BP_TYPES
    int ImplType = BP_TYPE_ANY;      // BP_TYPES the probe chose
    int State = BP_STATE_OFF;        // BP_STATES
    bool Derived = false;            // an instruction breakpoint made for a source breakpoint
    BP_CONDITION Condition;
    BP_EXTRA_ACTIONS Actions;
    U64 HitCount = 0;
    U64 LastCondValue = ~U64(0); // the condition's previous value for trigger on change; all ones: none
    QString SourceText;          // simplified text of the line or instruction, for relocation and rows

    // Names a breakpoint: a valid source location or an address.
    bool Exists() const { return SrcLoc.IsValid() || Addr != -1; }
};

// A data breakpoint: address form (Symbol empty) or symbol form (Symbol holds the text, at most 255
// characters).
class CWatchpoint
{
public:
    U32 Addr = 0;
    U32 AddrMask = 0;
    int AccessType = AT_WRITE_ONLY;
    int AccessWidth = AW_ANY;
    U32 Value = 0;
    U64 ValueMask = ~U64(0); // set bits are not compared
    int State = BP_STATE_UNKNOWN;
    QString Symbol;
    I32 Result = 0; // the probe's error code of the last set
    // An object no access width covers: its bytes from Addr (WP::NumBytes), and how many of them the probe's
    // events watch (WP::WatchedBytes, from the device).
    U32 NumBytes = 0;
    U32 WatchedBytes = 0;
    U32 Flags = 0; // WP_FLAGS (WP::Flags)
};

// CWatchpoint::Flags: set Automatic on a symbol, the record watches the whole object (a width or NumBytes of its
// size), and a rebuild that changes the size decides again how.
enum WP_FLAGS
{
    WP_FLAG_WHOLE_OBJECT = 1,
};

// TP::Flags: the tracepoint was set on a source line (not on an address).
enum
{
    TP_FLAG_FROM_SRCLOC = 1,
};

// The breakpoint window: its model of code breakpoints, data breakpoints and tracepoints, and the jobs
// it queues for them.
class IBreakpointService
{
public:
    virtual ~IBreakpointService() = default;
    // A copy of the matching record; the default record when there is none.
    virtual CBreakpoint GetBreakpointByAddr(U32 addr) = 0;
    virtual CBreakpoint GetBreakpointBySrcLoc(const CSrcLoc& loc) = 0;
    // By the location text exactly as the window shows it.
    virtual CBreakpoint GetBreakpointByText(const QString& text) = 0;
    // The breakpoint has the state and, unless type is BP_TYPE_ANY, that actual implementation type.
    virtual bool HasBreakpointAtAddr(U32 addr, int state, int type) = 0;
    virtual bool HasBreakpointAtSrcLoc(const CSrcLoc& loc, int state, int type) = 0;
    // Sets, changes (state on or disabled) or clears (off) the breakpoints of a source line.
    virtual void SetSrcBreakpoint(const CSrcLoc& loc, int state, int type) = 0;
    virtual void ClearSrcBreakpoint(const CSrcLoc& loc) = 0;
    // Lines were inserted (delta > 0) or removed into the file of loc: its source breakpoints from loc's
    // line on move delta lines, keeping their state and type.
    virtual void ShiftSrcBreakpoints(const CSrcLoc& loc, int delta)
    {
        Q_UNUSED(loc);
        Q_UNUSED(delta);
    }
    // Queues the device's breakpoint change for the states off, on and disabled.
    virtual void SetInstBreakpoint(U32 addr, int state, int type) = 0;
    // Empties the code breakpoints and queues their removal from the device.
    virtual void ClearAllBreakpoints() = 0;
    // Applies every code breakpoint again with the implementation type.
    virtual void SetAllBreakpointTypes(int type) = 0;
    // Stores the record in the model and refreshes the window.
    virtual void UpdateBreakpoint(const CBreakpoint& bp) = 0;
    // Copies of the data breakpoints that match a command's argument list.
    virtual QList<CWatchpoint> FindWatchpoints(const QStringList& args) = 0;
    virtual void SetWatchpointsAsync(const QList<CWatchpoint>& list) = 0;
    virtual void ClearWatchpointsAsync(const QList<CWatchpoint>& list) = 0;
    // The tracepoint whose location text equals the text; a cleared record (address -1, state off) when
    // none.
    virtual TP GetTracepoint(const QString& text) = 0;
    virtual bool HasTracepointAtAddr(U64 addr) = 0;
    // The code breakpoints (source breakpoints, then those set on an address) and the tracepoints.
    virtual QList<CBreakpoint> GetCodeBreakpoints() { return {}; }
    virtual QList<TP> GetTracepoints() { return {}; }
    virtual void SetTracepoints(const QList<TP>& list) = 0;
    virtual void ClearTracepoints(const QList<TP>& list) = 0;
    virtual void ClearAllTracepoints() = 0;
};

// The register windows.
class IRegisterService
{
public:
    virtual ~IRegisterService() = default;
    // The probe library's index of a register name of the first register window (case-insensitive); -1 when
    // no register has it.
    virtual int GetRegIndex(const QString& name) = 0;
    // The cached value of the named register; false when unknown.
    virtual bool GetRegValue(const QString& name, U64* value) = 0;
    // Brings the register of that number (symbol-location numbering) forward in every register window.
    virtual void ShowRegister(int number) = 0;
    // Shows the tool tip of the named register of the first register window at the pointer; false when the
    // text names no register (or there is no register window).
    virtual bool ShowRegisterTooltip(const QString& name)
    {
        Q_UNUSED(name);
        return false;
    }
    // The first register window's core register names in the core support plugin's register order, each cut
    // before its first underscore, empty for a register without a name; empty without a register window.
    virtual QStringList GetCoreRegNames() { return {}; }
};

// The memory windows, addressed by their index in the main window's list.
class IMemoryService
{
public:
    virtual ~IMemoryService() = default;
    virtual void GotoAddress(int window, U32 addr) = 0;
    virtual void ClearSelection(int window) = 0;
    virtual void SetSelection(int window, U32 addr, U32 size) = 0;
    // Reads the range and writes the bytes read into the file as a raw image once the read completed.
    virtual void SaveToFile(int window, const QString& path, U32 addr, U32 size, const QString& zone) = 0;
};

// The memory usage window and its memory map.
class IMemoryMapService
{
public:
    virtual ~IMemoryMapService() = default;
    // Lowest region start and highest region end; false without regions.
    virtual bool GetBounds(U64* low, U64* high) = 0;
    virtual void ScaleToFit(U64 addr, U64 size) = 0;
    virtual void SelectRegion(U64 addr, int type) = 0;
    // Replaces the memory segments with those of a memory-map XML file; false when the file is malformed.
    virtual bool ImportSegments(const QString& path) = 0;
    // Adds a segment and orders the map again; false when the map refuses the region.
    virtual bool AddSegment(U64 addr, U64 size, const QString& name) = 0;
    // Recomputes the visible address range.
    virtual void Refresh() = 0;
};

// The source window.
class ISourceService
{
public:
    virtual ~ISourceService() = default;
    // The location's column counts from 0 here.
    virtual void SelectSrcLoc(const CSrcLoc& loc, int selectionLength, bool focusEditor, bool observationPoint) = 0;
    virtual QString GetActiveFile() = 0;
    virtual int GetActiveLineCount() = 0;
    virtual QString GetSelectedTextOrWordUnderCursor() = 0;
    virtual QStringList GetFilePaths() = 0;
    virtual void ReopenResolvedDocuments() = 0;
    virtual void SelectPcLine() = 0;
    // Shows the line of the program's main function.
    virtual void ShowProgramEntryPoint() = 0;
    // Source-level steps: false when the window does not take them (it is not the active code view or the
    // PC has no line information), so that the caller steps one instruction.
    virtual bool StepIntoAsync() = 0;
    virtual bool StepOverAsync() = 0;
    // The file's document has edits not saved yet.
    virtual bool IsFileModified(const QString&) { return false; }
};

// The disassembly window.
class IDisassemblyService
{
public:
    virtual ~IDisassemblyService() = default;
    virtual void ShowAddress(U64 addr) = 0;
    virtual bool IsEmpty() = 0;
    // One machine instruction; step over runs past a call to the instruction after it.
    virtual void StepInst() = 0;
    virtual void StepOverInst() = 0;
    // Shows the tool tip of a word of the instruction at addr as the window's own rows do (an operand or a
    // comment word, never the mnemonic). pos.x is in pixels from the start of the instruction's text, after
    // the caller's address and encoding columns; charWidth is the caller's character width, since the
    // caller's font is not the window's. False when it shows nothing.
    virtual bool ShowInstTooltip(U64 addr, QPoint pos, const QString& word, qreal charWidth)
    {
        Q_UNUSED(addr);
        Q_UNUSED(pos);
        Q_UNUSED(word);
        Q_UNUSED(charWidth);
        return false;
    }
    // Writes the program's disassembly into the file; false when it cannot be written, with the reason in
    // *error.
    virtual bool ExportToFile(const QString& path, QString* error) = 0;
    // The export dialog's chosen file, empty for none. The dialog exports to it; a failed export has been
    // shown in a box, and its reason is in *error.
    virtual QString AskExportFile(QString* error) = 0;
};

// The file finder: directory macros, path resolution and the project's path settings.
class IFileFinderService
{
public:
    virtual ~IFileFinderService() = default;
    virtual QString ExpandPath(const QString& path) = 0;
    // The existing file a path stands for; empty when none is found. The library form retries with the
    // platform's library extension, the script form with "js".
    virtual QString ResolveFilePath(const QString& path) = 0;
    virtual QString ResolveLibraryPath(const QString& path) = 0;
    virtual QString ResolveScriptPath(const QString& path) = 0;
    virtual void AddRootPath(const QString& path) = 0;
    virtual void AddSearchPath(const QString& path) = 0;
    virtual void ClearResults() = 0;
    virtual void AddFileAlias(const QString& oldPath, const QString& newPath) = 0;
    virtual void AddPathSubstitute(const QString& path, const QString& substitute) = 0;
};

// The watched data window: the live refresh rate and the memory zone of a watched expression.
class IWatchService
{
public:
    virtual ~IWatchService() = default;
    // 1, 2 or 5 Hz (quantized down), 0 stops; false when no row watches the expression.
    virtual bool SetRefreshRate(const QString& expression, int hz) = 0;
    virtual bool SetMemZone(const QString& expression, const QString& zone) = 0;
    virtual bool HasWatch(const QString& expression) = 0;
};

// The call graph window.
class ICallGraphService
{
public:
    virtual ~ICallGraphService() = default;
    // Shows the row of the function (by its name); false when the graph has no such function.
    virtual bool SelectFunction(const QString& name) = 0;
};

// The remaining windows and dialogs whose work a command starts.
class IWindowActions
{
public:
    virtual ~IWindowActions() = default;
    virtual void SelectCallGraphFunction(const QString& name) = 0;
    virtual void AddContextSwitchSymbol(const QString& symbol) = 0;
    // Terminal window: capture switches and log file.
    virtual void SetCaptureSemihosting(bool on) = 0;
    virtual void SetCaptureMBX(bool on) = 0;
    virtual void SetCaptureSWO(bool on) = 0;
    virtual void RestartSWO() = 0;
    virtual void RestartSemihosting(const QString& config) = 0;
    virtual void SetTerminalLogFile(const QString& path) = 0;
    virtual void SetConsoleLogFile(const QString& path) = 0;
    // Source files window: rebuild its list after a change of path resolution.
    virtual void UpdateSourceFiles() = 0;
    virtual QStringList GetSourceFilePaths() = 0;
    // RTOS awareness: a script and a native plugin exclude each other.
    virtual bool IsRTOSLoaded() = 0;
    virtual void UnloadRTOS() = 0;
    // 0 when the script was loaded (its manager reports failures itself).
    virtual int LoadRTOSScript(const QString& path) = 0;
    // false with the host's error text when the library was not loaded.
    virtual bool LoadRTOSPlugin(const QString& path, QString* error) = 0;
    // Quick find (mode 0 function, 1 global data, 2 source file, 3 text) and find in files.
    virtual void ShowQuickFind(int mode, const QString& text) = 0;
    virtual void ShowFindInFiles(const QString& text) = 0;
};

// The source navigation windows (functions, source files) behind the window actions of the same names.
class ISourceNavService
{
public:
    virtual ~ISourceNavService() = default;
    virtual void UpdateSourceFiles() = 0;
    virtual QStringList GetSourceFilePaths() = 0;
    // Mode 0 function, 1 global data, 2 source file, 3 text; a text names what to show.
    virtual void ShowQuickFind(int mode, const QString& text) = 0;
    // The Find In Files dialog over the project's files, with a find text unless empty.
    virtual void ShowFindInFiles(const QString& text) = 0;
    // Walks the find results: the next (previous) line's match shown in the source window.
    virtual void ShowNextResult(bool previous) = 0;
};

// What the main window answers for the windows: the symbol windows it holds, and the project script.
class IMainWindowService
{
public:
    virtual ~IMainWindowService() = default;
    // The symbol of that unique id among the rows of the symbol windows (watches, locals, globals, members
    // included), the first in the window order; null when none holds it.
    virtual CSymbol* FindSymbolInWindows(U64 key) = 0;
    // Runs a function of the project script; -1 when it was not run.
    virtual int RunScriptFunction(const QString& name) = 0;
};

// Process-wide trace set-up values that the trace layer reads (any thread): the trace core clock in Hz
// (never 0) and the maximum number of traced instructions.
void TRACECFG_SetCoreClock(U64 hz);
U64 TRACECFG_GetCoreClock();
void TRACECFG_SetMaxInstCount(U64 count);
U64 TRACECFG_GetMaxInstCount();

// Registration; null unregisters. A registered object must outlive its registration.
void WINSVC_SetBreakpoints(IBreakpointService* service);
IBreakpointService* WINSVC_GetBreakpoints();
void WINSVC_SetRegisters(IRegisterService* service);
IRegisterService* WINSVC_GetRegisters();
void WINSVC_SetMemory(IMemoryService* service);
IMemoryService* WINSVC_GetMemory();
void WINSVC_SetMemoryMap(IMemoryMapService* service);
IMemoryMapService* WINSVC_GetMemoryMap();
void WINSVC_SetSource(ISourceService* service);
ISourceService* WINSVC_GetSource();
void WINSVC_SetDisassembly(IDisassemblyService* service);
IDisassemblyService* WINSVC_GetDisassembly();
void WINSVC_SetFileFinder(IFileFinderService* service);
IFileFinderService* WINSVC_GetFileFinder();
void WINSVC_SetCallGraph(ICallGraphService* service);
ICallGraphService* WINSVC_GetCallGraph();
void WINSVC_SetWatches(IWatchService* service);
IWatchService* WINSVC_GetWatches();
void WINSVC_SetWindowActions(IWindowActions* service);
IWindowActions* WINSVC_GetWindowActions();
void WINSVC_SetSourceNav(ISourceNavService* service);
ISourceNavService* WINSVC_GetSourceNav();
void WINSVC_SetMainWindow(IMainWindowService* service);
IMainWindowService* WINSVC_GetMainWindow();
