// Break and Trace commands: code breakpoints by address or source location, data breakpoints, edits of a
// breakpoint's condition, type and script function, and tracepoints. The handlers check their arguments
// and hand the work to the breakpoint window (its registered service) or queue it on the device.
#include "app/cmdargs.h"
#include "app/mainwindow.h"

#include "device/device.h"
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"

#include <optional>

namespace {

// Every command here is known by its number, which keys both its arguments and its result text in
// the action table, so the handlers take no parameters and report by setting a text. Address
// commands look up the present state, then queue a job on the device. Source, data and trace
// commands go through the service from WINSVC_GetBreakpoints(), which can be null, so lookups fall
// back to an empty record whose state or existence test has to turn the command away. Queued
// changes land later than the call, and setting or clearing by address therefore consults
// _SettledBPInfo before trusting the device list. The two edit commands for data breakpoints are
// built from a clear followed by a set.
enum
{
    ID_TRACE_SET_POINT = 153,
    ID_TRACE_CLEAR_POINT = 154,
    ID_TRACE_ENABLE_POINT = 155,
    ID_TRACE_DISABLE_POINT = 156,
    ID_TRACE_CLEAR_ALL_POINTS = 157,
    ID_BREAK_SET_ON_SRC = 159,
    ID_BREAK_SET_ON_SRC_EX = 160,
    ID_BREAK_CLEAR_ON_SRC = 161,
    ID_BREAK_ENABLE_ON_SRC = 162,
    ID_BREAK_DISABLE_ON_SRC = 163,
    ID_BREAK_SET_ON_DATA = 164,
    ID_BREAK_CLEAR_ON_DATA = 165,
    ID_BREAK_ENABLE_ON_DATA = 166,
    ID_BREAK_DISABLE_ON_DATA = 167,
    ID_BREAK_SET_ON_SYMBOL = 168,
    ID_BREAK_CLEAR_ON_SYMBOL = 169,
    ID_BREAK_ENABLE_ON_SYMBOL = 170,
    ID_BREAK_DISABLE_ON_SYMBOL = 171,
    ID_BREAK_SET = 172,
    ID_BREAK_SET_EX = 173,
    ID_BREAK_CLEAR = 174,
    ID_BREAK_ENABLE = 175,
    ID_BREAK_DISABLE = 176,
    ID_BREAK_EDIT = 179,
    ID_BREAK_EDIT_ON_DATA = 180,
    ID_BREAK_EDIT_ON_SYMBOL = 181,
    ID_BREAK_SET_TYPE = 182,
    ID_BREAK_SET_COMMAND = 183,
    ID_BREAK_SET_COMMAND_ON_ADDR = 184,
    // Records one data breakpoint job carries (the size of the device's data breakpoint list).
    MAX_WPS_PER_JOB = 256,
};

const QString INVALID_PARAMETER = QStringLiteral("invalid parameter");

// fromLatin1 copies the characters, so the returned text does not depend on the local buffer once
// the function ends.
QString _Message(int id)
{
    char buffer[256];
    return QString::fromLatin1(DIAG_GetMessage(id, buffer, sizeof buffer));
}

// Read anew on each call, so a changed default applies to the next set command that names no type.
// Breakpoints already set keep theirs.
int _DefaultBPType() { return int(SysVars::GetValueByIndex(VAR_BREAKPOINT_TYPE)); }

// The code breakpoint at an address: the breakpoint window's record, or, without the window, the device's
// own breakpoint list entry (which knows state and types but no source location).
CBreakpoint _BreakpointAt(U32 addr)
{
    if (IBreakpointService* bps = WINSVC_GetBreakpoints())
        return bps->GetBreakpointByAddr(addr);
    // An address with no entry in use gives back the default-built record and no error, so callers
    // decide by its State.
    CBreakpoint bp;
    const BP_INFO info = CDevice::Instance()->GetBPInfo(addr);
    if (info.InUse) {
        bp.Addr = addr;
        bp.State = int(info.State);
        bp.PermittedType = int(info.Type);
        bp.ImplType = int(info.ImplType);
    }
    return bp;
}

// The device's breakpoint list as the commands given before have left it: the windows' list shows a change only
// once its event arrives. Null while a set or clear is still queued: the command then goes to the device after it,
// in the order given, never judged on the list as it was.
std::optional<BP_INFO> _SettledBPInfo(U32 addr)
{
    CDevice* device = CDevice::Instance();
    // The queue is tested before the list is read. In the other order a job could finish in
    // between, and the old entry would pass as settled.
    if (device->IsBPListChangeQueued())
        return std::nullopt;
    return device->GetBPInfo(addr);
}

// A code breakpoint of the type is on at the address: in the device's settled list, and in the windows' list, which
// knows its type.
bool _IsOnAt(U32 addr, int type)
{
    const std::optional<BP_INFO> info = _SettledBPInfo(addr);
    // An unsettled list counts as "not on". After a clear of 0x100 directly followed by a set of
    // 0x100 the list may still show the breakpoint as on, but the pending clear makes info null,
    // so the set is queued behind it and is not refused as a duplicate.
    if (!info || !info->InUse || info->State != BP_STATE_ON)
        return false;
    if (IBreakpointService* bps = WINSVC_GetBreakpoints())
        return bps->HasBreakpointAtAddr(addr, BP_STATE_ON, type);
    // Without the window the type is compared with the one the device entry was implemented as,
    // not with the one it was permitted.
    return type == BP_TYPE_ANY || int(info->ImplType) == type;
}

// The edit commands use the service without a null test once Exists() has passed, so an empty
// CBreakpoint must keep failing Exists().
CBreakpoint _BreakpointByText(const QString& text)
{
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    return bps ? bps->GetBreakpointByText(text) : CBreakpoint();
}

// Sets a code breakpoint at an address unless one of the type is on there already.
void _SetAddrBreakpoint(int id, U32 addr, int type)
{
    // The windows that mark the breakpoint show its instruction: have its text (with its function's) ready.
    Disasm::EnsureInstText(addr);
    // A disabled breakpoint at the address is no duplicate: the set is queued and asks for the on
    // state.
    if (_IsOnAt(addr, type))
        ACTION_SetResult(id, _Message(113));
    else
        CDevice::Instance()->SetBreakpointAsync(addr, BP_STATE_ON, BP_TYPES(type));
}

// The source location argument of a source breakpoint command; an error text becomes the result.
bool _ReadSrcLoc(int id, const QString& text, CSrcLoc* loc)
{
    // loc is overwritten even when the text does not resolve, so callers must go by the return
    // value and not by what loc holds.
    QString error;
    *loc = CMDARG_ResolveSrcLoc(text, &error);
    if (!loc->IsValid()) {
        ACTION_SetResult(id, error.isEmpty() ? INVALID_PARAMETER : error);
        return false;
    }
    return true;
}

// Source breakpoints have no fallback to the device: both the duplicate test and the set need the
// service, and without it nothing is requested.
void _SetSrcBreakpoint(int id, const CSrcLoc& loc, int type)
{
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    if (bps && bps->HasBreakpointAtSrcLoc(loc, BP_STATE_ON, type))
        ACTION_SetResult(id, _Message(113));
    else if (bps)
        bps->SetSrcBreakpoint(loc, BP_STATE_ON, type);
}

// The clear, enable and disable handlers use the service as soon as the State suits them. The
// empty record given back without the window must therefore read as BP_STATE_OFF, which all three
// of them refuse.
CBreakpoint _BreakpointAtSrcLoc(const CSrcLoc& loc)
{
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    return bps ? bps->GetBreakpointBySrcLoc(loc) : CBreakpoint();
}

} // namespace

// ---------------------------------------------------------------- by address

void CMainWindow::OnActionBreakSetTriggered()
{
    const QString text = ACTION_GetArg(ID_BREAK_SET);
    if (!ACTION_CheckArgCount(ID_BREAK_SET, -1))
        return;
    // The result is emptied before the checks. Text appears in it afterwards when the address is
    // refused or the breakpoint is already on, so an accepted set ends with an empty result.
    ACTION_SetResult(ID_BREAK_SET, QString());
    U32 addr = 0;
    if (!CMDARG_ResolveAddress(text, &addr)) {
        ACTION_SetResult(ID_BREAK_SET, INVALID_PARAMETER);
        return;
    }
    _SetAddrBreakpoint(ID_BREAK_SET, addr, _DefaultBPType());
}

// Address and type are both read before anything is queued, so a bad type leaves the breakpoints
// as they were. The last argument of ACTION_SetResult passes on the argument that was refused,
// since there are two candidates.
void CMainWindow::OnActionBreakSetExTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_SET_EX, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_SET_EX);
    ACTION_SetResult(ID_BREAK_SET_EX, QString());
    U32 addr = 0;
    if (!CMDARG_ResolveAddress(args.value(0), &addr)) {
        ACTION_SetResult(ID_BREAK_SET_EX, INVALID_PARAMETER, args.value(0));
        return;
    }
    const int type = CMDARG_ReadBPType(args.value(1));
    if (type < 0) {
        ACTION_SetResult(ID_BREAK_SET_EX, INVALID_PARAMETER, args.value(1));
        return;
    }
    _SetAddrBreakpoint(ID_BREAK_SET_EX, addr, type);
}

void CMainWindow::OnActionBreakClearTriggered()
{
    const QString text = ACTION_GetArg(ID_BREAK_CLEAR);
    U32 addr = 0;
    if (!CMDARG_ResolveAddress(text, &addr)) {
        ACTION_SetResult(ID_BREAK_CLEAR, INVALID_PARAMETER);
        return;
    }
    // This test comes before the device list is looked at, so a derived breakpoint is turned away
    // even while other changes are still queued.
    if (_BreakpointAt(addr).Derived) {
        ACTION_SetResult(ID_BREAK_CLEAR, QStringLiteral("Derived instruction breakpoints cannot be cleared"));
        return;
    }
    const std::optional<BP_INFO> info = _SettledBPInfo(addr);
    // A disabled breakpoint can be cleared as well, since its state is not off. With a change
    // still queued the clear goes out unjudged: a set of 0x200 followed at once by a clear of
    // 0x200 queues both in that order, where the list alone might have said there was nothing to
    // clear.
    if (!info || (info->InUse && info->State != BP_STATE_OFF))
        CDevice::Instance()->ClearBreakpointAsync(addr);
    else
        ACTION_SetResult(ID_BREAK_CLEAR, _Message(114));
}

namespace {

// Break.Enable and Break.Disable: the breakpoint at the address goes from one state to the other with its
// permitted type; in any other state the command reports the message.
void _ChangeAddrBreakpoint(int id, int from, int to, int message)
{
    U32 addr = 0;
    if (!CMDARG_ResolveAddress(ACTION_GetArg(id), &addr)) {
        ACTION_SetResult(id, INVALID_PARAMETER);
        return;
    }
    const CBreakpoint bp = _BreakpointAt(addr);
    // The set job carries the full description of the breakpoint, so the permitted type is passed
    // along again. Passing ImplType here would replace the wider permission with whichever type
    // happened to be used.
    if (bp.State == from)
        CDevice::Instance()->SetBreakpointAsync(addr, BP_STATES(to), BP_TYPES(bp.PermittedType));
    else
        ACTION_SetResult(id, _Message(message));
}

} // namespace

// Message 116 covers every state but disabled: a breakpoint that is already on gets it, and so
// does an address without one.
void CMainWindow::OnActionBreakEnableTriggered()
{
    _ChangeAddrBreakpoint(ID_BREAK_ENABLE, BP_STATE_DISABLED, BP_STATE_ON, 116);
}

// Disabling needs a breakpoint that is on. One that is already disabled gets message 114, the same
// text Break.Clear gives when it finds nothing to clear.
void CMainWindow::OnActionBreakDisableTriggered()
{
    _ChangeAddrBreakpoint(ID_BREAK_DISABLE, BP_STATE_ON, BP_STATE_DISABLED, 114);
}

// ---------------------------------------------------------------- by source location

void CMainWindow::OnActionBreakSetOnSrcTriggered()
{
    const QString text = ACTION_GetArg(ID_BREAK_SET_ON_SRC);
    if (!ACTION_CheckArgCount(ID_BREAK_SET_ON_SRC, -1))
        return;
    ACTION_SetResult(ID_BREAK_SET_ON_SRC, QString());
    CSrcLoc loc;
    // When _ReadSrcLoc returns false it has already stored the error text, so there is nothing
    // left to report here.
    if (_ReadSrcLoc(ID_BREAK_SET_ON_SRC, text, &loc))
        _SetSrcBreakpoint(ID_BREAK_SET_ON_SRC, loc, _DefaultBPType());
}

void CMainWindow::OnActionBreakSetOnSrcExTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_SET_ON_SRC_EX, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_SET_ON_SRC_EX);
    ACTION_SetResult(ID_BREAK_SET_ON_SRC_EX, QString());
    CSrcLoc loc;
    // The location is judged before the type, so if both arguments are bad the result speaks of
    // the location.
    if (!_ReadSrcLoc(ID_BREAK_SET_ON_SRC_EX, args.value(0), &loc))
        return;
    const int type = CMDARG_ReadBPType(args.value(1));
    if (type < 0) {
        ACTION_SetResult(ID_BREAK_SET_ON_SRC_EX, INVALID_PARAMETER, args.value(1));
        return;
    }
    _SetSrcBreakpoint(ID_BREAK_SET_ON_SRC_EX, loc, type);
}

void CMainWindow::OnActionBreakClearOnSrcTriggered()
{
    CSrcLoc loc;
    if (!_ReadSrcLoc(ID_BREAK_CLEAR_ON_SRC, ACTION_GetArg(ID_BREAK_CLEAR_ON_SRC), &loc))
        return;
    // Disabled breakpoints are cleared too. A state other than off can come only from a record of
    // the service, which is why the service is used on the next line without a null test.
    if (_BreakpointAtSrcLoc(loc).State != BP_STATE_OFF)
        WINSVC_GetBreakpoints()->ClearSrcBreakpoint(loc);
    else
        ACTION_SetResult(ID_BREAK_CLEAR_ON_SRC, _Message(114));
}

void CMainWindow::OnActionBreakEnableOnSrcTriggered()
{
    CSrcLoc loc;
    if (!_ReadSrcLoc(ID_BREAK_ENABLE_ON_SRC, ACTION_GetArg(ID_BREAK_ENABLE_ON_SRC), &loc))
        return;
    const CBreakpoint bp = _BreakpointAtSrcLoc(loc);
    // Enabling is a set at the same location with the new state. The permitted type is handed over
    // from the record so that it survives the change.
    if (bp.State == BP_STATE_DISABLED)
        WINSVC_GetBreakpoints()->SetSrcBreakpoint(loc, BP_STATE_ON, bp.PermittedType);
    else
        ACTION_SetResult(ID_BREAK_ENABLE_ON_SRC, _Message(116));
}

void CMainWindow::OnActionBreakDisableOnSrcTriggered()
{
    CSrcLoc loc;
    if (!_ReadSrcLoc(ID_BREAK_DISABLE_ON_SRC, ACTION_GetArg(ID_BREAK_DISABLE_ON_SRC), &loc))
        return;
    const CBreakpoint bp = _BreakpointAtSrcLoc(loc);
    // The breakpoint is set again as disabled and not cleared, so its record remains for a later
    // enable to find.
    if (bp.State == BP_STATE_ON)
        WINSVC_GetBreakpoints()->SetSrcBreakpoint(loc, BP_STATE_DISABLED, bp.PermittedType);
    else
        ACTION_SetResult(ID_BREAK_DISABLE_ON_SRC, _Message(114));
}

// ---------------------------------------------------------------- data breakpoints

void CMainWindow::OnActionBreakSetOnDataTriggered() { OnActionBreakSetOnData(ID_BREAK_SET_ON_DATA); }
void CMainWindow::OnActionBreakClearOnDataTriggered() { OnActionBreakSetOnData(ID_BREAK_CLEAR_ON_DATA); }
void CMainWindow::OnActionBreakEnableOnDataTriggered() { OnActionBreakSetOnData(ID_BREAK_ENABLE_ON_DATA); }
void CMainWindow::OnActionBreakDisableOnDataTriggered() { OnActionBreakSetOnData(ID_BREAK_DISABLE_ON_DATA); }
void CMainWindow::OnActionBreakSetOnSymbolTriggered() { OnActionBreakSetOnData(ID_BREAK_SET_ON_SYMBOL); }
void CMainWindow::OnActionBreakClearOnSymbolTriggered() { OnActionBreakSetOnData(ID_BREAK_CLEAR_ON_SYMBOL); }
void CMainWindow::OnActionBreakEnableOnSymbolTriggered() { OnActionBreakSetOnData(ID_BREAK_ENABLE_ON_SYMBOL); }
void CMainWindow::OnActionBreakDisableOnSymbolTriggered() { OnActionBreakSetOnData(ID_BREAK_DISABLE_ON_SYMBOL); }

// The data breakpoint sequence of the commands 164 to 171: set builds the record from the arguments, the
// others change every matching data breakpoint of the breakpoint window.
void CMainWindow::OnActionBreakSetOnData(int id)
{
    const QStringList args = ACTION_GetArgs(id);
    // From here on the state steers the work and not the id. The id still selects the argument
    // list and the place of the result text.
    const int state = ACTION_GetBreakState(id);
    if (args.isEmpty()) {
        ACTION_SetResult(id, QStringLiteral("wrong parameter count"));
        return;
    }
    CWatchpoint wp;
    const int form = CMDARG_ParseWatchpointArgs(wp, args);
    if (form < 0) {
        // A negative form encodes which argument was refused as minus its one-based position: -1
        // gives index 0, the first argument, and -3 gives index 2, the third.
        ACTION_SetResult(id, INVALID_PARAMETER, args.value(-form - 1));
        return;
    }
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    QList<CWatchpoint> list;
    // For the on state the parsed record itself is sent, whether or not a matching breakpoint
    // exists. For other states the parse above serves as a check of the arguments, and the search
    // runs on the original texts.
    if (state == BP_STATE_ON) {
        wp.State = BP_STATE_ON;
        list.append(wp);
    } else if (bps) {
        // The list holds records by value, so the new state is written to local copies. Nothing
        // changes until they are handed to the service below.
        list = bps->FindWatchpoints(args);
        for (CWatchpoint& w : list)
            w.State = state;
    }
    // Without the window no search takes place, so clearing or disabling ends here with the same
    // text as a search that found nothing.
    if (list.isEmpty()) {
        ACTION_SetResult(id, QStringLiteral("No breakpoint matches the given parameters."));
        return;
    }
    // The on state gets this far with a filled list even when there is no window, hence the null
    // test. States other than on, disabled and off stop here before a job is made.
    if (!bps || (state != BP_STATE_ON && state != BP_STATE_DISABLED && state != BP_STATE_OFF))
        return;
    // More matches than one job holds go in several jobs.
    for (int i = 0; i < list.size(); i += MAX_WPS_PER_JOB) {
        // mid() cuts the last part to what is left. With 600 matches the parts start at 0, 256 and
        // 512 and hold 256, 256 and 88 records.
        const QList<CWatchpoint> part = list.mid(i, MAX_WPS_PER_JOB);
        // On and disabled share one call because each record carries its own state. Off needs the
        // separate clear call.
        if (state == BP_STATE_OFF)
            bps->ClearWatchpointsAsync(part);
        else
            bps->SetWatchpointsAsync(part);
    }
}

void CMainWindow::OnActionBreakEditOnDataTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_BREAK_EDIT_ON_DATA);
    // OnActionBreakSetOnData reads its arguments by command id, so they are stored under the ids
    // of the clear and set commands first. The clear gets the first two arguments to find the old
    // breakpoint by, while the set gets the full list.
    ACTION_SetArgs(ID_BREAK_CLEAR_ON_DATA, args.mid(0, 2));
    ACTION_SetArgs(ID_BREAK_SET_ON_DATA, args);
    // The clear must go first. The new breakpoint starts with the same two arguments, so a clear
    // that came second could match it as well. The set runs even when the clear finds nothing.
    OnActionBreakSetOnData(ID_BREAK_CLEAR_ON_DATA);
    OnActionBreakSetOnData(ID_BREAK_SET_ON_DATA);
}

void CMainWindow::OnActionBreakEditOnSymbolTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_BREAK_EDIT_ON_SYMBOL);
    // For a symbol the first argument alone finds the old breakpoint. The rest of the sequence is
    // that of the data edit: clear first, then set with all arguments.
    ACTION_SetArgs(ID_BREAK_CLEAR_ON_SYMBOL, args.mid(0, 1));
    ACTION_SetArgs(ID_BREAK_SET_ON_SYMBOL, args);
    OnActionBreakSetOnData(ID_BREAK_CLEAR_ON_SYMBOL);
    OnActionBreakSetOnData(ID_BREAK_SET_ON_SYMBOL);
}

// ---------------------------------------------------------------- edits of a breakpoint

void CMainWindow::OnActionBreakEditTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_EDIT, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_EDIT);
    // This is a copy of the record. The edits below take effect only through UpdateBreakpoint at
    // the end, so returning early leaves the breakpoint unchanged.
    CBreakpoint bp = _BreakpointByText(args.value(0));
    if (!bp.Exists()) {
        ACTION_SetResult(ID_BREAK_EDIT, INVALID_PARAMETER, args.value(0));
        return;
    }
    // value() gives an empty text for an index past the end of the list, so a missing argument
    // empties its field and does not keep the former content. A missing skip count becomes 0.
    bp.Condition.Expr = args.value(1);
    bool ok = false;
    bool onChange = TextUtil::ParseBool(args.value(2), &ok);
    // A text ParseBool does not accept is read as a number: 0x10 gives 16 and so true, while a
    // text that is no number gives 0 and so false.
    if (!ok)
        onChange = args.value(2).toULongLong(nullptr, 0) != 0;
    bp.Condition.TriggerOnChange = onChange;
    // Base 0 follows the C prefixes: 0x20 is 32, 010 is 8 and 10 is 10. A text that cannot be read
    // gives 0.
    bp.Condition.SkipCount = U32(args.value(3).toULongLong(nullptr, 0));
    bp.Condition.Reload = false;
    bp.Condition.Task = args.value(4);
    // The command has no parameter for the script function: the one Break.SetCommand gave stays.
    bp.Actions.ConsoleMsg = args.value(5);
    bp.Actions.PopupMsg = args.value(6);
    // The whole record goes back, so the fields not assigned above, such as state and permitted
    // type, return as they were read.
    WINSVC_GetBreakpoints()->UpdateBreakpoint(bp);
}

void CMainWindow::OnActionBreakSetTypeTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_SET_TYPE, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_SET_TYPE);
    const CBreakpoint bp = _BreakpointByText(args.value(0));
    if (!bp.Exists()) {
        ACTION_SetResult(ID_BREAK_SET_TYPE, INVALID_PARAMETER, args.value(0));
        return;
    }
    const int type = CMDARG_ReadBPType(args.value(1));
    if (type < 0) {
        ACTION_SetResult(ID_BREAK_SET_TYPE, INVALID_PARAMETER, args.value(1));
        return;
    }
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    // A breakpoint with a source location is set again by that location, so it stays tied to the
    // source line, while one without goes by its address. The state is passed on unchanged, so a
    // disabled breakpoint stays disabled with its new type.
    if (bp.SrcLoc.IsValid())
        bps->SetSrcBreakpoint(bp.SrcLoc, bp.State, type);
    else
        bps->SetInstBreakpoint(U32(bp.Addr), bp.State, type);
}

void CMainWindow::OnActionBreakSetCommandTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_SET_COMMAND, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_SET_COMMAND);
    CBreakpoint bp = _BreakpointByText(args.value(0));
    if (!bp.Exists()) {
        ACTION_SetResult(ID_BREAK_SET_COMMAND, INVALID_PARAMETER, args.value(0));
        return;
    }
    // Only the script function is replaced. Condition and messages stay as read, and an empty
    // second argument removes the function.
    bp.Actions.ScriptFunc = args.value(1);
    WINSVC_GetBreakpoints()->UpdateBreakpoint(bp);
}

void CMainWindow::OnActionBreakSetCommandOnAddrTriggered()
{
    if (!ACTION_CheckArgCount(ID_BREAK_SET_COMMAND_ON_ADDR, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_BREAK_SET_COMMAND_ON_ADDR);
    // The address is read as a hexadecimal number and is not resolved like those of the other
    // address commands: 8000 means 0x8000, which is 32768.
    const U32 addr = U32(TextUtil::ParseInt(args.value(0), 16));
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    // The empty record for a missing service must fail Exists() below, because bps is used without
    // another test after it.
    CBreakpoint bp = bps ? bps->GetBreakpointByAddr(addr) : CBreakpoint();
    if (!bp.Exists()) {
        ACTION_SetResult(ID_BREAK_SET_COMMAND_ON_ADDR, INVALID_PARAMETER, args.value(0));
        return;
    }
    bp.Actions.ScriptFunc = args.value(1);
    bps->UpdateBreakpoint(bp);
}

// ---------------------------------------------------------------- tracepoints

void CMainWindow::OnActionTraceSetPointTriggered()
{
    if (!ACTION_CheckArgCount(ID_TRACE_SET_POINT, -1))
        return;
    ACTION_SetResult(ID_TRACE_SET_POINT, QString());
    const QStringList args = ACTION_GetArgs(ID_TRACE_SET_POINT);
    // A negative value means the text names no usable operation. This is settled before the
    // address, so the first bad argument is the one reported.
    const I64 op = ScriptConst::GetValue(args.value(0));
    if (op < 0) {
        ACTION_SetResult(ID_TRACE_SET_POINT, INVALID_PARAMETER, args.value(0));
        return;
    }
    U32 addr = 0;
    if (!CMDARG_ResolveAddress(args.value(1), &addr)) {
        ACTION_SetResult(ID_TRACE_SET_POINT, INVALID_PARAMETER, args.value(1));
        return;
    }
    TP tp = {};
    tp.Op = U8(op);
    tp.Addr = addr;
    tp.State = BP_STATE_ON;
    bool hex = false;
    args.value(1).toULongLong(&hex, 16);
    // Flags is 0 when the address text reads as a hexadecimal number and 1 when it does not:
    // 0x8000 gives 0, main gives 1. The address in the record is the resolved one either way.
    tp.Flags = hex ? 0 : 1;
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    // The test takes the address alone, so a tracepoint with a different operation at the same
    // address is refused too.
    if (bps && bps->HasTracepointAtAddr(addr)) {
        ACTION_SetResult(ID_TRACE_SET_POINT, _Message(117));
        return;
    }
    if (bps)
        bps->SetTracepoints({tp});
}

namespace {

// The tracepoint named by the single argument of a Trace command; a cleared record when none.
TP _TracepointOf(int id)
{
    TP tp = {};
    // All address bits set stand for "no tracepoint", since 0 can be a real address. The zeroed
    // State must read as BP_STATE_OFF: the callers use the service without a null test once the
    // state has let them through.
    tp.Addr = U64(-1);
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    if (bps)
        tp = bps->GetTracepoint(ACTION_GetArg(id));
    return tp;
}

} // namespace

void CMainWindow::OnActionTraceClearPointTriggered()
{
    if (!ACTION_CheckArgCount(ID_TRACE_CLEAR_POINT, -1))
        return;
    TP tp = _TracepointOf(ID_TRACE_CLEAR_POINT);
    // On and disabled tracepoints can both be cleared. The off state covers a missing tracepoint
    // as well as a missing window.
    if (tp.State == BP_STATE_OFF) {
        ACTION_SetResult(ID_TRACE_CLEAR_POINT, _Message(118));
        return;
    }
    tp.State = BP_STATE_OFF;
    WINSVC_GetBreakpoints()->ClearTracepoints({tp});
}

void CMainWindow::OnActionTraceEnablePointTriggered()
{
    if (!ACTION_CheckArgCount(ID_TRACE_ENABLE_POINT, -1))
        return;
    TP tp = _TracepointOf(ID_TRACE_ENABLE_POINT);
    // Anything but disabled is refused, so a tracepoint that does not exist gets the same message
    // 117 as one that is already on.
    if (tp.State != BP_STATE_DISABLED) {
        ACTION_SetResult(ID_TRACE_ENABLE_POINT, _Message(117));
        return;
    }
    tp.State = BP_STATE_ON;
    WINSVC_GetBreakpoints()->SetTracepoints({tp});
}

void CMainWindow::OnActionTraceDisablePointTriggered()
{
    if (!ACTION_CheckArgCount(ID_TRACE_DISABLE_POINT, -1))
        return;
    TP tp = _TracepointOf(ID_TRACE_DISABLE_POINT);
    if (tp.State != BP_STATE_ON) {
        ACTION_SetResult(ID_TRACE_DISABLE_POINT, _Message(118));
        return;
    }
    // Only the state differs from the record just read. Operation, address and flags go back as
    // they were, so the tracepoint can be enabled again later.
    tp.State = BP_STATE_DISABLED;
    WINSVC_GetBreakpoints()->SetTracepoints({tp});
}

void CMainWindow::OnActionTraceClearAllPointsTriggered()
{
    if (!ACTION_CheckArgCount(ID_TRACE_CLEAR_ALL_POINTS, -1))
        return;
    ACTION_SetResult(ID_TRACE_CLEAR_ALL_POINTS, QString());
    // The request goes out without looking whether any tracepoint exists, so an empty list gives
    // no message.
    if (IBreakpointService* bps = WINSVC_GetBreakpoints())
        bps->ClearAllTracepoints();
}
