/*
 * Connects a native RTOS plugin with the debugger through two function tables. Load opens the
 * library, finds its four exported functions, hands over the services in g_DebuggerApi and takes
 * the plugin's own entries into g_Host.Api; the session calls (OnInit, OnUpdate, GetTaskRegs and
 * so on) then go through that table and give -1 where an entry is null. In the other direction the
 * plugin calls the services, whose list functions reach the task window only if the handle passed
 * matches it. All functions share the one g_Host, so a single plugin is hosted at a time, and
 * Unload empties the tables before it frees the library.
 */
#include "rtos/osplugin.h"

#include "expr/expression.h"
#include "expr/symbol.h"
#include "foundation/dll.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "rtos/taskview.h"
#include "script/scriptapi.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"

#include <QFile>
#include <QList>

#include <cstring>
#include <functional>
#include <vector>

namespace {

enum
{
    KIND_RTOS = 1,
};

struct _HOST
{
    // These texts and Version outlast Unload, so that the plugin can still be named afterwards;
    // ClearStoredData empties them.
    QString Path, Name, LastError;
    U32 Version = 0;
    bool Loaded = false;
    // Set by the first OnDebugStart and cleared by OnDebugEnd, so that repeated halts start a
    // session once.
    bool SessionStarted = false;
    void* Module = nullptr;
    int (*pfSetAPI)(const RTOS_DEBUGGER_API*) = nullptr;
    int (*pfGetAPI)(RTOS_PLUGIN_API*, int) = nullptr;
    int (*pfGetVersion)(U32*) = nullptr;
    int (*pfGetName)(char*, int) = nullptr;
    RTOS_PLUGIN_API Api{};
    // Set before every register request from the core support plugin's text of the connected core.
    char CoreName[64] = "";
    // May be empty, which counts as not closing.
    std::function<bool()> IsHostClosing;
};

_HOST g_Host;

void _Info(const QString& text) { LOG_DebugMsg(text); }

// The lowest set bit decides: flags 3 logs as a debug message, and flags without any of the three
// bits log nothing.
void _PrintPluginMessage(const QString& text, int flags)
{
    if (flags & 1)
        LOG_DebugMsg(text);
    else if (flags & 2)
        LOG_WarnMsg(text);
    else if (flags & 4)
        LOG_ErrorMsg(text);
}

// Null entries are what the session calls test for, so after this they return -1 without calling
// into the plugin.
void _ClearApi()
{
    g_Host.Api = RTOS_PLUGIN_API{};
    g_Host.Api.NumFuncs = 11;
}

void _ForgetEntries()
{
    g_Host.pfSetAPI = nullptr;
    g_Host.pfGetAPI = nullptr;
    g_Host.pfGetVersion = nullptr;
    g_Host.pfGetName = nullptr;
}

// Keeps the text for GetLastError and returns false, so that Load can report and leave in one
// statement.
bool _Fail(const QString& text)
{
    g_Host.LastError = text;
    _PrintPluginMessage(text, 2);
    return false;
}

// The plugin call is the argument and has finished before this runs: its line in the log follows
// those of the services it used.
int _Logged(const char* what, int result)
{
    _Info(QString::fromLatin1(what) + QStringLiteral(" returns ") + QString::number(result));
    return result;
}

// The task window when hWin addresses it. Its lists are models of widgets: a plugin that calls from a thread
// of its own is refused with an error instead of changing them under the GUI thread.
IRtosTaskView* _View(U32 hWin, const char* service)
{
    if (!HOST_IsGuiThread()) {
        LOG_ErrorMsg(QStringLiteral("RTOS plugin: %1 called from a thread other than the GUI thread; the call was "
                                    "refused")
                         .arg(QLatin1String(service)));
        return nullptr;
    }
    IRtosTaskView* view = RTOS_GetTaskView();
    return view && view->GetNameHash() == hWin ? view : nullptr;
}

// A list command of the services: sent through the window's command entry.
int _Command(U32 hWin, const char* service, const QVariant& first = QVariant(), const QVariant& second = QVariant(),
             const QVariant& third = QVariant())
{
    // A refused thread, a missing window and a foreign handle all give -1; otherwise the window's
    // command decides the result.
    IRtosTaskView* v = _View(hWin, service);
    return v ? v->ExecCommand(QLatin1String(service), first, second, third) : -1;
}

// ---- services ----

int _GetSymInfo(const char* sSymbol, const char* sMember, U32* pAddr, U32* pSize)
{
    const QString symbol = QString::fromLatin1(sSymbol ? sSymbol : "");
    const QString member = QString::fromLatin1(sMember ? sMember : "");
    _Info(QStringLiteral("GetSymInfo ") + symbol + QLatin1Char('.') + member);
    if (pAddr)
        *pAddr = 0;
    if (pSize)
        *pSize = 0;
    // A variable or function gives its address and size, a type name its size; a member's offset is its
    // address in an object of the type placed at a known address.
    constexpr U32 base = 0x10000;
    // The size of a type: an object of it placed at a known address.
    const auto sizeOf = [](const QString& type, U32* out) {
        // For a type T this evaluates *(T*)65536, of which only the size is used. Size 0 counts as
        // not found.
        const CSymbol t = EvaluateExpression(QStringLiteral("*(") + type + QStringLiteral("*)") + QString::number(base),
                                             EVAL_SCOPE());
        if (!t.Exists() || t.GetSize() == 0)
            return false;
        *out = t.GetSize();
        return true;
    };
    U32 addr = 0, size = 0;
    const CSymbol s = EvaluateExpression(symbol, EVAL_SCOPE());
    const bool found = s.Exists() || sizeOf(symbol, &size);
    _PrintPluginMessage(QStringLiteral("GetSymInfo: symbol %1 %2").arg(symbol, found ? "found" : "not found"),
                        found ? 1 : 2);
    // Without a member the call returns 0 even for an unknown name; address and size are then both
    // 0. A type name gives address 0 and its size.
    if (member.isEmpty()) {
        if (s.Exists()) {
            const I64 a = s.GetAddr();
            addr = a > 0 ? U32(a) : 0;
            size = s.GetSize();
        }
    } else {
        // The symbol's type is used if it is a variable, else the name itself is taken as the
        // type.
        const QString typeText = s.Exists() ? s.GetTypeText() : symbol;
        const QString object = QStringLiteral("((") + typeText + QStringLiteral("*)") + QString::number(base) +
                               QStringLiteral(")->") + member;
        const CSymbol m = EvaluateExpression(object, EVAL_SCOPE());
        const I64 a = m.Exists() ? m.GetAddr() : -1;
        // A member at offset 8 evaluates to address 0x10008, and 0x10008 - 0x10000 gives 8.
        // Anything below the base cannot be an offset and counts as not found; both outputs are
        // still 0 then.
        if (a < I64(base)) {
            _PrintPluginMessage(QStringLiteral("GetSymInfo: member %1 of symbol %2 not found").arg(member, symbol), 2);
            return -1;
        }
        addr = U32(a - base);
        size = m.GetSize();
    }
    if (pAddr)
        *pAddr = addr;
    if (pSize)
        *pSize = size;
    _Info(QStringLiteral("GetSymInfo returns %1 bytes @ 0x%2").arg(size).arg(addr, 0, 16));
    return 0;
}

int _ReadMem(U32 addr, U32 numBytes, void* pData)
{
    if (!pData || numBytes == 0)
        return -1;
    _Info(QStringLiteral("ReadMem %1 bytes @ 0x%2").arg(numBytes).arg(addr, 0, 16));
    // The count is passed on as an int, so a larger request is refused. A partial read also ends
    // as -1: the plugin gets either the full byte count or an error.
    const int n = numBytes > 0x7FFFFFFF ? -1 : VAPI::_ReadTargetMem(addr, int(numBytes), static_cast<U8*>(pData));
    const int result = n == int(numBytes) ? n : -1;
    return _Logged("ReadMem", result);
}

// The handle is the hash of the window's name, the value _View compares with, and not a handle of
// the window system. Only type 0 is known; 0 means there is no task window.
U32 _GetWindowHandle(int type)
{
    IRtosTaskView* view = RTOS_GetTaskView();
    return type == 0 && view ? view->GetNameHash() : 0;
}

int _GetVar(const char* sExpression, void* pData, U32 numBytes)
{
    // The arguments are checked before the text is parsed: a null text has nothing to parse.
    if (!pData || !sExpression || numBytes == 0)
        return -5;
    const QString text = QString::fromLatin1(sExpression);
    _Info(QStringLiteral("GetVar %1 bytes from ").arg(numBytes) + text);
    CExpression e(text);
    const int r = e.Evaluate(EVAL_SCOPE());
    // Evaluation counts as an invalid expression only if it failed, set an error and produced no
    // type; other negative results are returned after the common log line.
    if (r < 0 && e.GetError() != 0 && e.GetResult().GetRawTypeText().isEmpty()) {
        _PrintPluginMessage(QStringLiteral("GetVar: invalid expression"), 2);
        return r;
    }
    if (r >= 0) {
        const CSymbol& s = e.GetResult();
        const QByteArray bytes = !s.GetData().isEmpty() ? s.GetData() : s.GetConstData();
        if (!bytes.isEmpty()) {
            // The rest of the buffer is zeroed: a 2-byte variable read into 4 bytes leaves the
            // last two 0, and an 8-byte one gives its first 4 bytes. If the result holds no bytes,
            // the buffer stays as it was.
            std::memset(pData, 0, numBytes);
            std::memcpy(pData, bytes.constData(), qMin<size_t>(numBytes, size_t(bytes.size())));
        }
    }
    _PrintPluginMessage(QStringLiteral("GetVar returns %1").arg(r), 1);
    return r;
}

int _AddColumn(U32 hWin, const char* sName)
{
    // On another thread this test is skipped and _Command refuses the call, so that the refusal is
    // logged once and without the misleading window warning.
    if (HOST_IsGuiThread() && !_View(hWin, "AddColumn")) {
        LOG_WarnMsg(QStringLiteral("Could not determine parent window of listview"));
        return -1;
    }
    return _Command(hWin, "AddColumn", QString::fromLatin1(sName ? sName : ""));
}

int _AddRow(U32 hWin) { return _Command(hWin, "AddRow"); }

int _ClearRows(U32 hWin)
{
    IRtosTaskView* v = _View(hWin, "ClearRows");
    if (!v)
        return -1;
    v->Clear();
    return 0;
}

int _RemoveColumn(U32 hWin, int index) { return _Command(hWin, "RemoveColumn", index); }

int _RemoveRow(U32 hWin, int index) { return _Command(hWin, "RemoveRow", index); }

int _GetValue(U32 hWin, int row, int column, char* pBuffer, U32 bufferSize)
{
    IRtosTaskView* v = _View(hWin, "GetValue");
    if (!v)
        return -1;
    // With no room for even the terminator nothing is written, yet the call succeeds.
    if (!pBuffer || bufferSize == 0)
        return 0;
    const QByteArray text = v->GetCellText(row, column).toLatin1();
    // One byte is kept for the terminator: "Ready" in a buffer of 4 arrives as "Rea", and the
    // result is still 0.
    const size_t n = qMin<size_t>(size_t(text.size()), size_t(bufferSize) - 1);
    std::memcpy(pBuffer, text.constData(), n);
    pBuffer[n] = 0;
    return 0;
}

int _GetColumnCount(U32 hWin)
{
    IRtosTaskView* v = _View(hWin, "GetColumnCount");
    return v ? v->GetColumnCount() : -1;
}

int _GetColumnIndex(U32 hWin, const char* sName)
{
    IRtosTaskView* v = _View(hWin, "GetColumnIndex");
    return v ? v->GetColumnIndex(QString::fromLatin1(sName ? sName : "")) : -1;
}

int _GetRowCount(U32 hWin)
{
    IRtosTaskView* v = _View(hWin, "GetRowCount");
    return v ? v->GetRowCount() : -1;
}

int _SetValue(U32 hWin, int row, int column, const char* sText)
{
    return _Command(hWin, "SetValue", row, column, QString::fromLatin1(sText ? sText : ""));
}

int _SetIcon(U32 hWin, int row, int column, const char* sIconName)
{
    // A null icon name is an error, unlike a null text in _SetValue, which sets an empty cell.
    return sIconName ? _Command(hWin, "SetIcon", row, column, QString::fromLatin1(sIconName)) : -1;
}

int _SetColumnWidth(U32 hWin, int column, int width) { return _Command(hWin, "SetColumnWidth", column, width); }

int _SetSelectedRow(U32 hWin, int row) { return _Command(hWin, "SetSelectedRow", row); }

// The first value is the number of functions after it. The order must match RTOS_DEBUGGER_API:
// entries of equal signature, such as _RemoveColumn and _RemoveRow, would swap without a compile
// error. The plugin is given the address of this table, so it must exist as long as the library is
// loaded.
const RTOS_DEBUGGER_API g_DebuggerApi = {
    17,         _GetSymInfo,   _ReadMem,        _GetWindowHandle, _GetVar,         _AddColumn,      _AddRow,
    _ClearRows, _RemoveColumn, _RemoveRow,      _GetValue,        _GetColumnCount, _GetColumnIndex, _GetRowCount,
    _SetValue,  _SetIcon,      _SetColumnWidth, _SetSelectedRow,
};

} // namespace

namespace OSPlugin {

// Replaces the current plugin. IsLoaded turns true only at the very end, after the name and the
// function table were accepted; each failure leaves its text in GetLastError.
bool Load(const QString& path)
{
    _Info(QStringLiteral("Unloading previous plugin"));
    if (!g_Host.Path.isEmpty())
        Unload(KIND_RTOS);
    _Info(QStringLiteral("Loading plugin from ") + path);
    g_Host.Module = DLL_Load(QFile::encodeName(path).constData());
    if (!g_Host.Module)
        return _Fail(QStringLiteral("Plugin libary was not found or could not be loaded"));
    // The casts fix the signatures by agreement alone; the compiler cannot check them against the
    // library.
    g_Host.pfSetAPI =
        reinterpret_cast<int (*)(const RTOS_DEBUGGER_API*)>(DLL_GetProcAddress(g_Host.Module, "PLUGIN_SetAPI"));
    g_Host.pfGetAPI =
        reinterpret_cast<int (*)(RTOS_PLUGIN_API*, int)>(DLL_GetProcAddress(g_Host.Module, "PLUGIN_GetAPI"));
    g_Host.pfGetVersion = reinterpret_cast<int (*)(U32*)>(DLL_GetProcAddress(g_Host.Module, "PLUGIN_GetVersion"));
    g_Host.pfGetName = reinterpret_cast<int (*)(char*, int)>(DLL_GetProcAddress(g_Host.Module, "PLUGIN_GetName"));
    if (!g_Host.pfSetAPI || !g_Host.pfGetAPI || !g_Host.pfGetVersion || !g_Host.pfGetName) {
        _ForgetEntries();
        // The library is released at once: nothing of it will be called.
        DLL_Free(g_Host.Module);
        g_Host.Module = nullptr;
        return _Fail(QStringLiteral("Plugin does not provide all required functions"));
    }
    // Set before the remaining steps, because the next Load unloads only if a path is stored, and
    // the library is already open here.
    g_Host.Path = path;
    char name[500] = {};
    if (g_Host.pfGetName(name, int(sizeof(name))) != 0) {
        g_Host.Name.clear();
        return _Fail(QStringLiteral("Plugin does not provide a valid name"));
    }
    // Ends the text even if the plugin filled all 500 bytes.
    name[sizeof(name) - 1] = 0;
    g_Host.Name = QString::fromLatin1(name);
    U32 version = 0;
    // A plugin that fails to give its version is still accepted, with version 0.
    g_Host.Version = g_Host.pfGetVersion(&version) == 0 ? version : 0;
    // The services go over first, so the plugin already has them when it is asked for its own
    // table.
    g_Host.pfSetAPI(&g_DebuggerApi);
    _ClearApi();
    if (g_Host.pfGetAPI(&g_Host.Api, 11) < 0) {
        // Drops entries the plugin may have filled in before it reported the failure.
        _ClearApi();
        return _Fail(QStringLiteral("Plugin does not provide required API structure"));
    }
    // Restores the count in case the plugin wrote a different one.
    g_Host.Api.NumFuncs = 11;
    g_Host.Loaded = true;
    return true;
}

// The tables go first, since their pointers lead into the library that is freed next. Another kind
// changes nothing; without an open library the result is false.
bool Unload(int kind)
{
    if (kind != KIND_RTOS)
        return false;
    _ClearApi();
    _ForgetEntries();
    const int r = g_Host.Module ? DLL_Free(g_Host.Module) : -1;
    g_Host.Module = nullptr;
    g_Host.Loaded = false;
    LOG_InfoMsg(QStringLiteral("Plugin unloaded."));
    return r == 0;
}

void ClearStoredData()
{
    g_Host.Path.clear();
    g_Host.Name.clear();
    g_Host.LastError.clear();
    g_Host.Version = 0;
}

bool IsLoaded() { return g_Host.Loaded; }
QString GetName() { return g_Host.Name; }
QString GetFilePath() { return g_Host.Path; }
QString GetLastError() { return g_Host.LastError; }
U32 GetVersion() { return g_Host.Version; }

int OnInit() { return g_Host.Api.pfOnInit ? _Logged("OnInit", g_Host.Api.pfOnInit()) : -1; }

// Called after each halt, but only the first call of a session reaches the plugin; later ones
// return 0. The flag is set before the call, so a nested one returns at once.
int OnDebugStart()
{
    if (g_Host.SessionStarted)
        return 0;
    g_Host.SessionStarted = true;
    return g_Host.Api.pfOnDebugStart ? _Logged("OnDebugStart", g_Host.Api.pfOnDebugStart()) : -1;
}

int OnDebugEnd()
{
    g_Host.SessionStarted = false;
    return g_Host.Api.pfOnDebugEnd ? _Logged("OnDebugEnd", g_Host.Api.pfOnDebugEnd()) : -1;
}

int OnUpdate(U32 value)
{
    // A plugin that fills the task list while the main window takes its windows down would write into them.
    if (!g_Host.Api.pfOnUpdate || (g_Host.IsHostClosing && g_Host.IsHostClosing()))
        return -1;
    return _Logged("OnUpdate", g_Host.Api.pfOnUpdate(value));
}

void SetHostClosingQuery(std::function<bool()> query) { g_Host.IsHostClosing = std::move(query); }

// The task window tries this entry first and falls back to GetTaskRegs on a nonzero result, which
// includes the -1 of a missing entry. SetCoreName has to run before either, as both pass the
// stored name.
int GetTaskRegsV2(U32 hTask, void* pRegValues, U8* pRegStates, const char* sRegNames, U32 NumRegs)
{
    if (!g_Host.Api.pfGetTaskRegsV2)
        return -1;
    return _Logged("GetTaskRegsV2",
                   g_Host.Api.pfGetTaskRegsV2(hTask, g_Host.CoreName, pRegValues, pRegStates, sRegNames, NumRegs));
}

int GetTaskRegs(U32 hTask, void* pRegValues, U8* pRegStates, const char* sRegNames, U32 NumRegs)
{
    if (!g_Host.Api.pfGetTaskRegs)
        return -1;
    return _Logged("GetTaskRegs",
                   g_Host.Api.pfGetTaskRegs(hTask, g_Host.CoreName, pRegValues, pRegStates, sRegNames, NumRegs));
}

int GetContextSwitchInfo(QList<U32>* addrs)
{
    if (addrs)
        addrs->clear();
    if (!g_Host.Api.pfGetContextSwitchInfo)
        return -1;
    // The count goes in as the room of the record, so that a plugin cannot write past it.
    std::vector<U32> record(1 + MAX_CONTEXT_SWITCH_ADDRS, 0);
    // The first word carries the capacity in and the number of addresses out; the addresses follow
    // from index 1, hence the extra element.
    record[0] = MAX_CONTEXT_SWITCH_ADDRS;
    const int r = _Logged("GetContextSwitchInfo", g_Host.Api.pfGetContextSwitchInfo(record.data()));
    // The plugin's own error code is passed on, with addrs left empty.
    if (r != 0)
        return r;
    U32 count = record[0];
    // A plugin that reports 5000 has 904 dropped, which also keeps the loop below inside the
    // record.
    if (count > MAX_CONTEXT_SWITCH_ADDRS) {
        LOG_WarnMsg(QStringLiteral("GetContextSwitchInfo: %1 addresses dropped").arg(count - MAX_CONTEXT_SWITCH_ADDRS));
        count = MAX_CONTEXT_SWITCH_ADDRS;
    }
    for (U32 i = 0; addrs && i < count; ++i)
        addrs->append(record[1 + i]);
    return 0;
}

const RTOS_DEBUGGER_API* GetDebuggerApi() { return &g_DebuggerApi; }

void SetCoreName(const QString& name)
{
    // Cut to 63 bytes, so that the zeroed buffer always keeps a terminator.
    const QByteArray b = name.toLatin1().left(int(sizeof(g_Host.CoreName)) - 1);
    std::memset(g_Host.CoreName, 0, sizeof(g_Host.CoreName));
    std::memcpy(g_Host.CoreName, b.constData(), size_t(b.size()));
}

QString GetCoreName() { return QString::fromLatin1(g_Host.CoreName); }

} // namespace OSPlugin
