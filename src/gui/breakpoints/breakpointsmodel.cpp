// The breakpoints data model, its device operations, user-file lines and relocation.
#include "gui/breakpoints/breakpointsmodel.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "expr/expression.h"
#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/windowservices.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QFile>

#include <algorithm>
#include <functional>

namespace {

QString _Message(int id)
{
    // The text is copied into the returned string, so the local buffer need not outlive the call.
    char buffer[256];
    return QString::fromLatin1(DIAG_GetMessage(id, buffer, sizeof buffer));
}

// Passes the model's requests on to the CDevice singleton, which is asked for anew on each call.
// Setting and clearing use its Async functions, so a change is not to be expected in the lists
// when such a call returns; the model sees it at a Reload after the job has run.
class CDeviceAccess : public IBreakpointDevice
{
public:
    CDevice* D() { return CDevice::Instance(); }
    QList<BP_INFO> GetBreakpoints() override
    {
        // The device gets no buffer size, so the array must hold its full DEVICE_NUM_BPS records.
        // The buffer is shared by all calls and therefore copied into the list; two threads must
        // not be in here at once. The same holds for the next two methods.
        static BP_INFO buffer[DEVICE_NUM_BPS];
        const int n = D()->GetBreakpoints(buffer);
        return QList<BP_INFO>(buffer, buffer + n);
    }
    QList<WP> GetWatchpoints() override
    {
        static WP buffer[DEVICE_NUM_BPS];
        const int n = D()->GetWatchpoints(buffer);
        return QList<WP>(buffer, buffer + n);
    }
    QList<TP> GetTracepoints() override
    {
        static TP buffer[DEVICE_NUM_BPS];
        const int n = D()->GetTracepoints(buffer);
        return QList<TP>(buffer, buffer + n);
    }
    bool IsConnected() override { return D()->IsConnected(); }
    void SetBPHasCondition(U32 addr, bool has) override { D()->SetBPHasCondition(addr, has); }
    int SetBreakpoint(U32 addr, int state, int type) override
    {
        return D()->SetBreakpointAsync(addr, BP_STATES(state), BP_TYPES(type));
    }
    int SetBreakpoints(const QList<U32>& addrs, int state, int type) override
    {
        return D()->SetBreakpointsAsync(U32(addrs.size()), addrs.constData(), BP_STATES(state), BP_TYPES(type));
    }
    int ClearBreakpoint(U32 addr) override { return D()->ClearBreakpointAsync(addr); }
    int ClearBreakpoints(const QList<U32>& addrs) override
    {
        return D()->ClearBreakpointsAsync(U32(addrs.size()), addrs.constData());
    }
    int ClearAllBreakpoints() override { return D()->ClearAllBreakpointsAsync(); }
    int SetWatchpoints(const QList<WP>& l) override { return D()->SetWatchpointsAsync(U32(l.size()), l.constData()); }
    int ClearWatchpoints(const QList<WP>& l) override
    {
        return D()->ClearWatchpointsAsync(U32(l.size()), l.constData());
    }
    int SetTracepoints(const QList<TP>& l) override { return D()->SetTracepointsAsync(U32(l.size()), l.constData()); }
    int ClearTracepoints(const QList<TP>& l) override
    {
        return D()->ClearTracepointsAsync(U32(l.size()), l.constData());
    }
    int ClearAllTracepoints() override { return D()->ClearAllTracepointsAsync(); }
    void WaitForJob(int type) override { D()->WaitForJob(type, false); }
};

// TriggerOnChange and Reload do not count alone: without a skip count, a task or an expression
// there is nothing to check at a halt.
bool _HasCondition(const CBreakpoint& bp)
{
    return bp.Condition.SkipCount > 0 || !bp.Condition.Task.isEmpty() || !bp.Condition.Expr.isEmpty();
}

QString _StateText(int state) { return QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetBPStateName(state))); }

} // namespace

IBreakpointDevice* BPMODEL_GetDeviceAccess()
{
    // One shared object, created at first use; it holds no data of its own, so several models can
    // use it.
    static CDeviceAccess access;
    return &access;
}

QList<U32> BPMODEL_GetSrcLineCodeAddrs(const CSrcLoc& loc, QList<std::pair<U32, U32>>* moved)
{
    // Where the line's statements begin: one per code block of the line, one per inline expansion of it (those
    // of the next statement line for a line without statement rows, as gdb places them). A conditional
    // instruction of an IT block may not halt when its condition fails: its block's IT always does.
    QList<U32> addrs;
    for (U32 a : ELFAPI_GetSrcLineBreakAddrs(loc)) {
        // A negative result means that the address is in no IT block. For a block that starts at
        // 0x1000, the line address 0x1002 becomes 0x1000, and moved receives the pair of both for
        // the message in SetSrcBreakpoint.
        const I64 it = Core::GetITBlockStart(a);
        const U32 at = it >= 0 ? U32(it) : a;
        if (it >= 0 && moved)
            moved->append({a, at});
        // Two addresses in one IT block end up at the same start, which must be listed once.
        if (!addrs.contains(at))
            addrs.append(at);
    }
    // The fixed order matters to _RelocateSrc, which compares this list with the earlier one
    // element by element.
    std::sort(addrs.begin(), addrs.end());
    return addrs;
}

QString BPMODEL_GetLineText(const CSrcLoc& loc)
{
    // The text serves as a fingerprint: SetSrcBreakpoint stores it and _RelocateSrc compares it
    // after a new load. Both sources go through simplified(), so changed indentation does not
    // count as a changed line.
    if (!loc.IsValid())
        return QString();
    // An open document wins (it may hold edits); else the file as it is on disk.
    const HOST_SRC_DOCUMENT doc = loc.GetDocument(true);
    if (doc.IsOpen)
        return loc.GetLineText().simplified();
    QFile file(loc.GetFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Lines count from 1. A line beyond the end of the file gives an empty text, as does a file
    // that cannot be opened.
    for (U32 line = 1; !file.atEnd(); ++line) {
        const QByteArray text = file.readLine();
        if (line == loc.Line)
            return QString::fromUtf8(text).simplified();
    }
    return QString();
}

// A null device selects the shared access to the real one; a caller can pass another
// implementation of the interface instead.
CBreakpointsDataModel::CBreakpointsDataModel(QObject* owner, IBreakpointDevice* device)
    : CTableModel(owner)
    , m_Device(device ? device : BPMODEL_GetDeviceAccess())
{}

void CBreakpointsDataModel::_Error(const QString& text)
{
    LOG_ErrorMsg(text);
    emit ErrorReported(text);
}

// ---------------------------------------------------------------- records

void CBreakpointsDataModel::Reload()
{
    // Rebuilds everything from the device between the two reset calls, as the rows and their
    // positions change. The device supplies addresses, states, types and hit counts; conditions,
    // actions and source locations exist in the model alone and have to be carried over from the
    // old records.
    beginResetModel();
    QMap<U32, CBreakpoint> old = m_Addr;
    m_Addr.clear();
    // Which source breakpoint an address belongs to.
    QMap<U32, U64> owner;
    // Maps each address to its source breakpoint. If two of them share an address, the later one
    // in key order replaces the earlier, and the address takes its settings from that one.
    for (auto it = m_Src.cbegin(); it != m_Src.cend(); ++it)
        for (U32 a : BPMODEL_GetSrcLineCodeAddrs(it->SrcLoc))
            owner.insert(a, it.key());
    for (const BP_INFO& info : m_Device->GetBreakpoints()) {
        // Hidden breakpoints and those at address 0 get no record, and so no row.
        if (info.Addr == 0 || info.State == BP_STATE_ON_HIDDEN)
            continue;
        CBreakpoint bp = old.value(info.Addr);
        if (owner.contains(info.Addr)) {
            // The address takes the condition and actions of its source breakpoint, but keeps its
            // own last condition value: each address detects a change of the expression for
            // itself.
            const CBreakpoint& src = m_Src[owner[info.Addr]];
            const U64 last = bp.LastCondValue;
            bp = src;
            bp.LastCondValue = last;
            // Without a source location the record counts as an address: it is displayed as one,
            // and Derived keeps it out of the list of independent breakpoints.
            bp.SrcLoc = CSrcLoc();
            bp.Derived = true;
        } else if (bp.Derived) {
            // Its source breakpoint was cleared and the address set again before this reload: a record of its own.
            bp = CBreakpoint();
        }
        bp.Addr = info.Addr;
        bp.State = int(info.State);
        // For a derived record the permitted type stays the one chosen for the source line;
        // otherwise the device's type counts.
        bp.PermittedType = bp.Derived ? bp.PermittedType : int(info.Type);
        bp.ImplType = int(info.ImplType);
        bp.HitCount = info.HitCount;
        // The device keeps just a flag saying that a condition exists. It is corrected here when
        // it disagrees with the record, for example after a breakpoint was set anew.
        if ((info.HasCondition != 0) != _HasCondition(bp))
            m_Device->SetBPHasCondition(info.Addr, _HasCondition(bp));
        m_Addr.insert(info.Addr, bp);
    }
    // A source breakpoint's state and type come from its addresses; differing ones make it Mixed.
    for (CBreakpoint& src : m_Src) {
        bool first = true;
        for (U32 a : BPMODEL_GetSrcLineCodeAddrs(src.SrcLoc)) {
            if (!m_Addr.contains(a))
                continue;
            const CBreakpoint& d = m_Addr[a];
            // The first address found supplies the values and the others are compared with it. One
            // address on with 3 hits and another disabled with 4 give a mixed state and 7 hits.
            // Once mixed, the state stays so, since no single address reports BP_STATE_MIXED.
            if (first) {
                src.State = d.State;
                src.ImplType = d.ImplType;
                src.HitCount = d.HitCount;
                first = false;
            } else {
                if (d.State != src.State)
                    src.State = BP_STATE_MIXED;
                if (d.ImplType != src.ImplType)
                    src.ImplType = BP_TYPE_MIXED;
                src.HitCount += d.HitCount;
            }
        }
        // The device empties its code breakpoint list at a disconnection: a source breakpoint keeps its state
        // then, so that the next connection places it again.
        if (first && src.State != BP_STATE_OFF && m_Device->IsConnected() &&
            !BPMODEL_GetSrcLineCodeAddrs(src.SrcLoc).isEmpty())
            src.State = BP_STATE_OFF;
    }
    const QList<CWatchpoint> before = m_WPs;
    m_WPs.clear();
    for (const WP& w : m_Device->GetWatchpoints()) {
        const CWatchpoint wp = BPREC_FromDevice(w);
        // A probe error is reported once, when it first shows.
        bool known = false;
        // An error counts as known when address and result are both unchanged, so a different
        // error at the same address is reported again.
        for (const CWatchpoint& b : before)
            known = known || (b.Addr == wp.Addr && b.Result == wp.Result);
        if (wp.Result != 0 && !known)
            _Error(QStringLiteral("Error setting data breakpoint @ 0x") + TextUtil::FormatHex(wp.Addr, 8) +
                   QStringLiteral(": ") + QString::fromLatin1(ScriptConst::GetDataEventErrorText(wp.Result)));
        m_WPs.append(wp);
    }
    m_TPs = m_Device->GetTracepoints();
    // The rows refer to the new lists by index and must be built before the reset ends, when views
    // start to ask for them.
    _BuildRows();
    endResetModel();
}

void CBreakpointsDataModel::_BuildRows()
{
    // The tree is kept flat: m_Rows holds all rows, Parent and Children are positions in it, and
    // m_Roots lists the top-level ones in display order. A model index carries the position in
    // m_Rows, so indexes from before a rebuild must not be used after it.
    m_Rows.clear();
    m_Roots.clear();
    auto addRoot = [&](int kind, U64 key) {
        ROW r;
        r.Kind = kind;
        r.Key = key;
        m_Rows.append(r);
        m_Roots.append(int(m_Rows.size()) - 1);
        return int(m_Rows.size()) - 1;
    };
    for (auto it = m_Src.cbegin(); it != m_Src.cend(); ++it) {
        const int root = addRoot(BP_ROW_SOURCE, it.key());
        for (U32 a : BPMODEL_GetSrcLineCodeAddrs(it->SrcLoc)) {
            // An address that is missing from the device gets no child row; its source breakpoint
            // still has a root.
            if (!m_Addr.contains(a))
                continue;
            ROW c;
            c.Kind = BP_ROW_ADDR;
            c.Key = BPREC_AddrKey(a);
            c.Parent = root;
            m_Rows.append(c);
            // The parent is reached through its index each time, because append may move the rows
            // in memory and leave a reference dangling.
            m_Rows[root].Children.append(int(m_Rows.size()) - 1);
        }
    }
    // Derived addresses already stand below their source breakpoint and would otherwise appear
    // twice.
    for (const CBreakpoint& bp : m_Addr)
        if (!bp.Derived)
            addRoot(BP_ROW_ADDR, BPREC_AddrKey(U32(bp.Addr)));
    // These keys contain a position in m_WPs or m_TPs, not an address. They can name another
    // record after the next reload.
    for (int i = 0; i < m_WPs.size(); ++i)
        addRoot(BP_ROW_DATA, BPREC_IndexKey(BP_ROW_DATA, i));
    for (int i = 0; i < m_TPs.size(); ++i) {
        // Any operation other than a stop is shown as a trace start.
        const int kind = m_TPs[i].Op == TP_OP_STOP_TRACE ? BP_ROW_TRACE_STOP : BP_ROW_TRACE_START;
        addRoot(kind, BPREC_IndexKey(kind, i));
    }
}

QList<CBreakpoint> CBreakpointsDataModel::GetCodeBreakpoints() const
{
    // Source breakpoints first, then the addresses set on their own. The records are copies, so
    // callers can loop over them while the operations they call change m_Src and m_Addr.
    QList<CBreakpoint> list = m_Src.values();
    for (const CBreakpoint& bp : m_Addr)
        if (!bp.Derived)
            list.append(bp);
    return list;
}

CBreakpoint CBreakpointsDataModel::GetBreakpointByAddr(U32 addr) const { return m_Addr.value(addr); }

CBreakpoint CBreakpointsDataModel::GetBreakpointBySrcLoc(const CSrcLoc& loc) const
{
    // An unknown or invalid location gives a default record; callers test it with Exists().
    return loc.IsValid() ? m_Src.value(BPREC_SourceKey(loc)) : CBreakpoint();
}

CBreakpoint CBreakpointsDataModel::GetBreakpointByText(const QString& text) const
{
    for (const CBreakpoint& bp : GetCodeBreakpoints()) {
        if (bp.SrcLoc.IsValid()) {
            // A file and line names the line's breakpoint whatever its column.
            const CSrcLoc loc = CSrcLoc::Parse(text, false);
            if (loc.IsValid() && loc.FileIndex == bp.SrcLoc.FileIndex && loc.Line == bp.SrcLoc.Line)
                return bp;
        } else {
            U32 a = 0;
            bool ok = false;
            // Read as hexadecimal even without a prefix: "1000" finds the breakpoint at 0x1000.
            a = U32(TextUtil::ParseInt(text, 16, &ok));
            if (ok && a == U32(bp.Addr))
                return bp;
        }
    }
    return CBreakpoint();
}

CBreakpoint CBreakpointsDataModel::GetBreakpointByKey(U64 key) const
{
    if (BPREC_KeyKind(key) == BP_ROW_SOURCE) {
        return m_Src.value(key);
    }
    if (BPREC_KeyKind(key) == BP_ROW_ADDR)
        return m_Addr.value(U32(key));
    return CBreakpoint();
}

bool CBreakpointsDataModel::UpdateBreakpoint(const CBreakpoint& bp)
{
    // Changes the settings of an existing breakpoint without placing or moving anything in the
    // device. A source breakpoint passes its condition and actions on to its address records at
    // once, so that they apply before the next reload.
    if (bp.SrcLoc.IsValid()) {
        const U64 key = BPREC_SourceKey(bp.SrcLoc);
        if (!m_Src.contains(key)) {
            _Error(_Message(93));
            return false;
        }
        CBreakpoint& src = m_Src[key];
        src.Condition = bp.Condition;
        src.Actions = bp.Actions;
        src.PermittedType = bp.PermittedType;
        // An empty text means that the caller has none; the stored one is kept for the comparison
        // in _RelocateSrc.
        if (!bp.SourceText.isEmpty())
            src.SourceText = bp.SourceText;
        for (U32 a : BPMODEL_GetSrcLineCodeAddrs(bp.SrcLoc))
            if (m_Addr.contains(a)) {
                m_Addr[a].Condition = bp.Condition;
                m_Addr[a].Actions = bp.Actions;
                // The flag must follow each change of a condition, as the device does not see the
                // condition itself.
                m_Device->SetBPHasCondition(a, _HasCondition(bp));
            }
        return true;
    }
    // An address of -1 marks a record without one; cast to U32 it would otherwise be looked up as
    // 0xFFFFFFFF.
    if (bp.Addr == -1 || !m_Addr.contains(U32(bp.Addr))) {
        _Error(_Message(93));
        return false;
    }
    CBreakpoint& rec = m_Addr[U32(bp.Addr)];
    rec.Condition = bp.Condition;
    rec.Actions = bp.Actions;
    m_Device->SetBPHasCondition(U32(bp.Addr), _HasCondition(bp));
    return true;
}

void CBreakpointsDataModel::StoreLastCondValue(U32 addr, U64 value)
{
    // The test is needed because operator[] would create a record for an unknown address.
    if (m_Addr.contains(addr))
        m_Addr[addr].LastCondValue = value;
}

// ---------------------------------------------------------------- operations

void CBreakpointsDataModel::SetBreakpoint(U32 addr, int state, int type)
{
    // Mixed and other states cannot be given to a single address and are ignored. No record is
    // created here; the address shows up at the reload after the job.
    if (state == BP_STATE_OFF || state == BP_STATE_ON || state == BP_STATE_DISABLED)
        m_Device->SetBreakpoint(addr, state, type);
}

void CBreakpointsDataModel::SetSrcBreakpoint(const CSrcLoc& loc, int state, int type)
{
    // Records the source breakpoint first and then has its addresses placed. The record is there
    // at once, while its address records follow with the reload, which links them to it through
    // the line's addresses.
    if (!loc.IsValid())
        return;
    QList<std::pair<U32, U32>> moved;
    const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(loc, &moved);
    // Refused before anything is recorded, so that no source breakpoint is left without its
    // addresses.
    if (addrs.size() > BP_MAX_RECORDS) {
        _Error(_Message(92));
        return;
    }
    CSrcLoc key = loc;
    key.Error = 0;
    if (state == BP_STATE_OFF) {
        ClearSrcBreakpoint(key);
        return;
    }
    // operator[] creates an empty record for a new line, recognisable by its invalid location. A
    // known one keeps its condition, actions and source text, so switching it on or off loses no
    // settings.
    CBreakpoint& src = m_Src[BPREC_SourceKey(key)];
    if (!src.SrcLoc.IsValid()) {
        src.SrcLoc = key;
        src.SourceText = BPMODEL_GetLineText(key);
        for (const auto& [from, to] : moved)
            LOG_InfoMsg(QStringLiteral("Breakpoint on ") + TextUtil::Quote(key.ToString()) +
                        QStringLiteral(" adjusted from ") + TextUtil::FormatHex(from, 8, true) +
                        QStringLiteral(" to ") + TextUtil::FormatHex(to, 8, true) +
                        QStringLiteral(", the IT instruction of its block: a conditional instruction may not halt "
                                       "when its condition fails"));
    }
    src.PermittedType = type;
    // Mixed describes differing addresses and is no state to set, so the recorded state stays as
    // it is.
    if (state != BP_STATE_MIXED)
        src.State = state;
    // A line without code has nothing to place; no job (a set at address 0 would clear a real one there).
    if (addrs.isEmpty()) {
        // Code of the line that no address of it begins would be a checked breakpoint that never halts; code only
        // in other functions (a closing brace's in the static initialisation after it) would halt in another.
        QString told;
        {
            // The lock covers the symbol query alone and is released before the error is reported
            // and the model reloaded.
            CSymQueryLock lock;
            if (ELFAPI_HasSrcLocCode(key))
                told = QStringLiteral("Cannot set breakpoint on source location ") + TextUtil::Quote(key.ToString()) +
                       QStringLiteral(": none of its code begins a statement of the line in its function");
        }
        if (!told.isEmpty()) {
            src.State = BP_STATE_OFF;
            _Error(told);
        }
        // No job was queued that would lead to a reload, so the new row has to be brought up here.
        Reload();
        return;
    }
    // Each address is set by itself to keep its own state: with one disabled and one on, a change
    // of type leaves them disabled and on. One common call would make them equal.
    if (state == BP_STATE_MIXED) {
        for (U32 a : addrs)
            m_Device->SetBreakpoint(a, m_Addr.value(a).State == BP_STATE_DISABLED ? BP_STATE_DISABLED : BP_STATE_ON,
                                    type);
        return;
    }
    // One address and several addresses are different jobs; RestoreLine picks the job it waits for
    // by the same count.
    if (addrs.size() == 1)
        m_Device->SetBreakpoint(addrs[0], state, type);
    else
        m_Device->SetBreakpoints(addrs, state, type);
}

void CBreakpointsDataModel::ClearSrcBreakpoint(const CSrcLoc& loc)
{
    if (!loc.IsValid())
        return;
    // These are the line's addresses in the symbols loaded now. After a new load they may differ
    // from those in the device, which is why _RelocateSrc clears the old ones itself.
    const QList<U32> addrs = BPMODEL_GetSrcLineCodeAddrs(loc);
    if (addrs.size() > BP_MAX_RECORDS) {
        _Error(_Message(92));
        return;
    }
    // Removed before the clear job, so that the reload after it finds no source breakpoint here.
    // One left in the map would stay as a row that is switched off.
    m_Src.remove(BPREC_SourceKey(loc));
    if (!addrs.isEmpty())
        m_Device->ClearBreakpoints(addrs);
    else
        Reload();
}

void CBreakpointsDataModel::ClearAllBreakpoints()
{
    // The device clears addresses and knows nothing of source lines, so their records go here. The
    // address records remain until the next reload.
    m_Src.clear();
    m_Device->ClearAllBreakpoints();
}

void CBreakpointsDataModel::SetAllBreakpointTypes(int type)
{
    // The present state goes along with the new type, so disabled breakpoints stay disabled. For a
    // mixed source breakpoint SetSrcBreakpoint keeps the state of each address.
    for (const CBreakpoint& bp : GetCodeBreakpoints()) {
        if (bp.SrcLoc.IsValid())
            SetSrcBreakpoint(bp.SrcLoc, bp.State, type);
        else
            SetBreakpoint(U32(bp.Addr), bp.State, type);
    }
}

void CBreakpointsDataModel::ReapplyAllBreakpoints()
{
    // Sends each breakpoint to the device again with its recorded state and type. This includes
    // the source breakpoints that kept their state through a disconnection.
    for (const CBreakpoint& bp : GetCodeBreakpoints()) {
        if (bp.SrcLoc.IsValid())
            SetSrcBreakpoint(bp.SrcLoc, bp.State, bp.PermittedType);
        else
            SetBreakpoint(U32(bp.Addr), bp.State, bp.PermittedType);
    }
}

namespace {
QList<WP> _ToDevice(const QList<CWatchpoint>& list)
{
    QList<WP> out;
    for (const CWatchpoint& w : list)
        out.append(BPREC_ToDevice(w));
    return out;
}
} // namespace

// One job per list: the device's lists hold 256 records, so a longer list is refused whole.
bool CBreakpointsDataModel::_QueueList(qsizetype count, const char* what, const std::function<int()>& queue)
{
    // Exactly BP_MAX_RECORDS records are still accepted. The check comes before queue runs, so a
    // refused list is not even converted.
    if (count > BP_MAX_RECORDS) {
        _Error(QStringLiteral("cannot %1 more than 256 at once").arg(QLatin1String(what)));
        return false;
    }
    // An empty list counts as success and queues no job.
    if (count > 0)
        queue();
    return true;
}

bool CBreakpointsDataModel::SetWatchpoints(const QList<CWatchpoint>& list)
{
    // The lambda runs inside _QueueList, before this call returns, so it can hold the list by
    // reference.
    return _QueueList(list.size(), "set data breakpoints", [&] { return m_Device->SetWatchpoints(_ToDevice(list)); });
}

bool CBreakpointsDataModel::ClearWatchpoints(const QList<CWatchpoint>& list)
{
    return _QueueList(list.size(), "clear data breakpoints",
                      [&] { return m_Device->ClearWatchpoints(_ToDevice(list)); });
}

bool CBreakpointsDataModel::SetTracepoints(const QList<TP>& list)
{
    return _QueueList(list.size(), "set tracepoints", [&] { return m_Device->SetTracepoints(list); });
}

bool CBreakpointsDataModel::ClearTracepoints(const QList<TP>& list)
{
    return _QueueList(list.size(), "clear tracepoints", [&] { return m_Device->ClearTracepoints(list); });
}

void CBreakpointsDataModel::ClearAllTracepoints() { m_Device->ClearAllTracepoints(); }

// ---------------------------------------------------------------- user file

QStringList CBreakpointsDataModel::GetRecordLines() const
{
    QStringList lines;
    for (const CBreakpoint& bp : GetCodeBreakpoints())
        lines.append(BPREC_GetPropertyText(bp));
    for (const CWatchpoint& wp : m_WPs)
        lines.append(BPREC_GetPropertyText(wp));
    for (const TP& tp : m_TPs)
        lines.append(BPREC_GetPropertyText(tp));
    // A record for which BPREC_GetPropertyText gives no text must not leave an empty line.
    lines.removeAll(QString());
    return lines;
}

CBreakpoint CBreakpointsDataModel::MergeRestoredBreakpoint(const CBreakpoint& restored) const
{
    // A breakpoint with a valid source location is looked up by it, any other by address. What the
    // model already holds is the basis and the restored record only supplements it; if there is
    // nothing yet, the restored one is returned unchanged.
    CBreakpoint have =
        restored.SrcLoc.IsValid() ? GetBreakpointBySrcLoc(restored.SrcLoc) : GetBreakpointByAddr(U32(restored.Addr));
    if (!have.Exists())
        return restored;
    BPREC_TakeDefaultsFrom(have, restored);
    return have;
}

void CBreakpointsDataModel::RestoreLine(const QString& input)
{
    // A code breakpoint is restored in steps: place it, wait for the job, reload, then add its
    // condition and actions. Data breakpoints and tracepoints are passed to the device whole and
    // need no second step. A line with another beginning is ignored.
    const QString line = BPREC_UserFileLine(input);
    if (line.startsWith(QLatin1String("Breakpoint="))) {
        const CBreakpoint bp = BPREC_ParseBreakpoint(line);
        if (!bp.Exists())
            return;
        int job = JT_SET_BP;
        // For a state of on or disabled, SetSrcBreakpoint places a line with two addresses by one
        // common job, so JT_SET_BPS is the one to wait for; a single address uses JT_SET_BP.
        if (bp.SrcLoc.IsValid()) {
            if (BPMODEL_GetSrcLineCodeAddrs(bp.SrcLoc).size() > 1)
                job = JT_SET_BPS;
            SetSrcBreakpoint(bp.SrcLoc, bp.State, bp.PermittedType);
        } else {
            SetBreakpoint(U32(bp.Addr), bp.State, bp.PermittedType);
        }
        // Setting is asynchronous. Without the wait, the reload could read the device's list
        // before the new address is in it, and its condition and actions would be dropped below.
        m_Device->WaitForJob(job);
        Reload();
        const CBreakpoint merged = MergeRestoredBreakpoint(bp);
        // If the device did not take the address there is no record to update, and
        // UpdateBreakpoint would report an error.
        if (merged.SrcLoc.IsValid() ? m_Src.contains(BPREC_SourceKey(merged.SrcLoc))
                                    : m_Addr.contains(U32(merged.Addr)))
            UpdateBreakpoint(merged);
    } else if (line.startsWith(QLatin1String("DataBreakpoint="))) {
        const CWatchpoint wp = BPREC_ParseWatchpoint(line);
        if (wp.State != BP_STATE_UNKNOWN)
            SetWatchpoints({wp});
    } else if (line.startsWith(QLatin1String("Tracepoint="))) {
        const TP tp = BPREC_ParseTracepoint(line);
        if (tp.Addr != ~U64(0))
            SetTracepoints({tp});
    }
}

// ---------------------------------------------------------------- relocation

CSrcLoc BPWIN_NextCodeSrcLoc(const CSrcLoc& loc)
{
    // Returns the given location unless a better one is found, so a caller detects a move by
    // comparing file and line.
    if (!loc.IsValid())
        return loc;
    ISourceService* source = WINSVC_GetSource();
    CSymQueryLock lock;
    // The line information describes the file as it was compiled; in a modified file its line
    // numbers may no longer fit, so the location stays.
    if (source && source->IsFileModified(loc.GetFilePath()))
        return loc;
    if (ELFAPI_HasSrcLocCode(loc))
        return loc;
    const CSrcLoc next = ELFAPI_GetNextCodeSrcLoc(loc);
    if (!next.IsValid())
        return loc;
    // Goes from the line to its address and back, to the last source location listed for that
    // address; the line found first serves if there is none.
    const I64 addr = ELFAPI_GetAddrBySrcLoc(next);
    const CSrcLoc last = addr >= 0 ? ELFAPI_GetLastSrcLocByAddr(U32(addr)) : CSrcLoc();
    return last.IsValid() ? last : next;
}

// An address that no longer starts an instruction moves to the next instruction start within the longest
// instruction; without one in reach (or without a core's instruction table) it stays.
static U32 _InstStartAt(U32 a)
{
    ISymCoreInstructions* core = SymModel_GetCoreInstructions();
    if (!core || core->IsInstAddr(a))
        return a;
    // With a longest instruction of 4 bytes, a + 1 to a + 3 are tried. From 0x1001 with the next
    // start at 0x1004, the result is 0x1004.
    const U32 maxLen = core->GetMaxInstLen();
    for (U32 i = 1; i < maxLen; ++i)
        if (core->IsInstAddr(a + i))
            return a + i;
    return a;
}

void CBreakpointsDataModel::Relocate()
{
    // Never by the answers of a load that holds the model meanwhile (no code anywhere): the open relocates
    // once it has ended.
    if (!CSymQueryLock().Held())
        return;
    // The addresses each source breakpoint has in the device: the children of the last reload.
    QMap<U64, QList<U32>> oldAddrs;
    // Only child rows have a parent, and the low 32 bits of their key are the address. The symbols
    // cannot answer this any more, as they already describe the new program.
    for (const ROW& row : std::as_const(m_Rows))
        if (row.Parent >= 0)
            oldAddrs[m_Rows[row.Parent].Key].append(U32(row.Key));
    // Runs over copies, because relocating removes and adds records in m_Src and m_Addr.
    for (const CBreakpoint& bp : GetCodeBreakpoints()) {
        if (bp.SrcLoc.IsValid())
            _RelocateSrc(bp, oldAddrs.value(BPREC_SourceKey(bp.SrcLoc)));
        else
            _RelocateAddr(bp);
    }
    RelocateWatchpoints();
    RelocateTracepoints();
}

void CBreakpointsDataModel::RelocateWatchpoints()
{
    for (const CWatchpoint& w : QList<CWatchpoint>(m_WPs)) {
        // A data breakpoint given by a plain address has nothing to be found again by and stays
        // where it is.
        if (w.Symbol.isEmpty())
            continue;
        bool valid = false;
        const CSymbol symbol = EvaluateExpression(w.Symbol, EVAL_SCOPE());
        const I64 a = symbol.GetAddr(&valid);
        CWatchpoint n = w;
        n.Addr = U32(a);
        if (w.NumBytes > 0 || (w.Flags & WP_FLAG_WHOLE_OBJECT)) {
            // Watched whole (set Automatic): the object's new size and alignment decide again how, so that a
            // variable that grew is watched whole too.
            n.AccessWidth = AW_ANY;
            n.NumBytes = 0;
            n.Flags &= ~U32(WP_FLAG_WHOLE_OBJECT);
            BPREC_WatchWholeSymbol(n, symbol.GetSize());
        }
        // Nothing is sent to the device when address, size and access width are unchanged.
        if (valid && a >= 0 && n.Addr == w.Addr && n.NumBytes == w.NumBytes && n.AccessWidth == w.AccessWidth)
            continue;
        // The old record is cleared as the device knows it, before the new one is set. If the
        // symbol cannot be evaluated any more, the data breakpoint is cleared and not set again.
        ClearWatchpoints({w});
        if (valid && a >= 0)
            SetWatchpoints({n});
    }
}

void CBreakpointsDataModel::_RelocateSrc(CBreakpoint bp, const QList<U32>& oldAddrs)
{
    // Built from file and line alone, so the search concerns the whole line whatever column was
    // recorded.
    CSrcLoc loc(bp.SrcLoc.FileIndex, bp.SrcLoc.Line);
    {
        CSymQueryLock lock;
        if (!ELFAPI_HasSrcLocCode(loc)) {
            const CSrcLoc next = ELFAPI_GetNextCodeSrcLoc(loc);
            // Only a following line of the same file is accepted; with code next in another file
            // the location becomes invalid and the breakpoint is removed below.
            loc = next.IsValid() && next.FileIndex == loc.FileIndex ? CSrcLoc(next.FileIndex, next.Line) : CSrcLoc();
        }
    }
    const QString text = BPMODEL_GetLineText(loc);
    const bool same = loc.IsValid() && text == bp.SourceText;
    const QList<U32> newAddrs = BPMODEL_GetSrcLineCodeAddrs(loc);
    // Nothing to do only if the addresses agree as well. The same line may have moved in memory,
    // and an address missing from the device also counts as a difference and has the line set
    // again.
    if (same && loc.Line == bp.SrcLoc.Line && newAddrs == oldAddrs)
        return;
    // The device still holds the old program's addresses of the line: those are the ones to clear.
    m_Src.remove(BPREC_SourceKey(bp.SrcLoc));
    if (!oldAddrs.isEmpty())
        m_Device->ClearBreakpoints(oldAddrs);
    if (!loc.IsValid()) {
        LOG_InfoMsg(QStringLiteral("Breakpoint removed: no code at or after ") + bp.SrcLoc.ToString());
        return;
    }
    // A mixed state belongs to the old addresses and cannot be carried over to new ones, so it
    // becomes on. Changed text disables the breakpoint whatever its state was.
    const int state = !same ? BP_STATE_DISABLED : bp.State == BP_STATE_MIXED ? BP_STATE_ON : bp.State;
    SetSrcBreakpoint(loc, state, bp.PermittedType);
    // The settings are the model's own: they are there before the set job has run.
    CBreakpoint& rec = m_Src[BPREC_SourceKey(loc)];
    rec.Condition = bp.Condition;
    rec.Actions = bp.Actions;
    rec.SourceText = text;
    rec.State = state;
}

void CBreakpointsDataModel::_RelocateAddr(CBreakpoint bp)
{
    const U32 a = _InstStartAt(U32(bp.Addr));
    if (a == U32(bp.Addr))
        return;
    const U32 old = U32(bp.Addr);
    // Clears the old address before setting the new one, so the device does not hold both.
    m_Device->ClearBreakpoint(old);
    SetBreakpoint(a, bp.State, bp.PermittedType);
    // The settings wait under the new address; the reload after the set job carries them over.
    bp.Addr = a;
    bp.HitCount = 0;
    // The map is keyed by address, and Reload looks for old settings under the address that the
    // device reports; the record therefore has to change its key as well.
    m_Addr.remove(old);
    m_Addr.insert(a, bp);
}

void CBreakpointsDataModel::RelocateTracepoints()
{
    for (const TP& tp : QList<TP>(m_TPs)) {
        // A tracepoint set from a source location follows its line; one set by address only moves
        // to the next instruction start.
        if (tp.Flags & TP_FLAG_FROM_SRCLOC)
            RelocateSrcTracepoint(tp);
        else
            RelocateAddrTracepoint(tp);
    }
}

void CBreakpointsDataModel::RelocateSrcTracepoint(TP tp)
{
    CSrcLoc first;
    {
        CSymQueryLock lock;
        first = ELFAPI_GetFirstSrcLocByAddr(U32(tp.Addr));
    }
    const CSrcLoc line = BPWIN_NextCodeSrcLoc(first);
    // An unchanged line means that it still has code, that its file was modified, or that no later
    // code was found; the tracepoint stays in each case.
    if (line.FileIndex == first.FileIndex && line.Line == first.Line)
        return;
    I64 addr = -1;
    {
        CSymQueryLock lock;
        addr = line.IsValid() ? ELFAPI_GetAddrBySrcLoc(line) : -1;
    }
    // A line without code keeps the tracepoint where it is rather than at no address.
    if (addr < 0 || U64(addr) == tp.Addr)
        return;
    // Cleared while tp still holds the old address; after the assignment the clear would name the
    // new one.
    ClearTracepoints({tp});
    tp.Addr = U64(addr);
    SetTracepoints({tp});
}

void CBreakpointsDataModel::RelocateAddrTracepoint(TP tp)
{
    const U32 a = _InstStartAt(U32(tp.Addr));
    if (a == U32(tp.Addr))
        return;
    // The same order as above: clear at the old address, then set at the new one.
    ClearTracepoints({tp});
    tp.Addr = a;
    SetTracepoints({tp});
}

// ---------------------------------------------------------------- rows

const CBreakpointsDataModel::ROW* CBreakpointsDataModel::_Row(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    // The internal id is the row's position in m_Rows. The range check catches indexes past the
    // end of a list that has become shorter. The returned pointer is valid until the rows are
    // rebuilt.
    const int i = int(index.internalId());
    return i >= 0 && i < m_Rows.size() ? &m_Rows[i] : nullptr;
}

CBreakpoint CBreakpointsDataModel::_CodeRecord(const ROW& row) const { return GetBreakpointByKey(row.Key); }

QModelIndex CBreakpointsDataModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= BP_NUM_COLS || row < 0)
        return QModelIndex();
    // A root is found through m_Roots and a child through its parent's Children; in both cases the
    // index carries the position in m_Rows, not the visible row number.
    if (!parent.isValid())
        return row < m_Roots.size() ? createIndex(row, column, quintptr(m_Roots[row])) : QModelIndex();
    const ROW* p = _Row(parent);
    if (!p || row >= p->Children.size())
        return QModelIndex();
    return createIndex(row, column, quintptr(p->Children[row]));
}

QModelIndex CBreakpointsDataModel::parent(const QModelIndex& index) const
{
    const ROW* r = _Row(index);
    if (!r || r->Parent < 0)
        return QModelIndex();
    // The row number of a parent is its place among the roots, not in m_Rows. Column 0 is Qt's
    // convention for parents and matches rowCount, which gives children to that column alone.
    return createIndex(int(m_Roots.indexOf(r->Parent)), 0, quintptr(r->Parent));
}

// The table base would answer a root row for a child's sibling.
QModelIndex CBreakpointsDataModel::sibling(int row, int column, const QModelIndex& index) const
{
    // The parameter hides the method of the same name, hence this->. The parent is passed on so
    // that the sibling of a child stays below the same source breakpoint.
    return index.isValid() ? this->index(row, column, parent(index)) : QModelIndex();
}

int CBreakpointsDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_Roots.size());
    if (parent.column() != 0)
        return 0;
    const ROW* p = _Row(parent);
    return p ? int(p->Children.size()) : 0;
}

int CBreakpointsDataModel::columnCount(const QModelIndex&) const { return BP_NUM_COLS; }

bool CBreakpointsDataModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

U64 CBreakpointsDataModel::GetRowKey(const QModelIndex& index) const
{
    // Keys of source lines and addresses stay the same over a reload, unlike model indexes, and so
    // can be used to find a row again. An invalid index gives 0.
    const ROW* r = _Row(index);
    return r ? r->Key : 0;
}

QString CBreakpointsDataModel::CellText(const QModelIndex& index, int column) const
{
    const ROW* r = _Row(index);
    if (!r)
        return QString();
    // Meaningful as a list position for data breakpoints and tracepoints; for an address row these
    // bits are the address, and the record is looked up by the whole key.
    const int i = int(r->Key & 0xFFFFFFFFu);
    switch (r->Kind) {
    case BP_ROW_SOURCE:
    case BP_ROW_ADDR: {
        const CBreakpoint bp = _CodeRecord(*r);
        // The child rows of a source breakpoint leave the type empty, as their parent already
        // shows it.
        if (column == BP_COL_TYPE)
            return r->Kind == BP_ROW_SOURCE || !bp.Derived ? QStringLiteral("Code") : QString();
        if (column == BP_COL_LOCATION)
            return bp.SrcLoc.IsValid() ? bp.SrcLoc.ToString() : TextUtil::FormatHex(U64(bp.Addr) & 0xFFFFFFFFu, 8);
        if (column == BP_COL_EXTRAS)
            return BPREC_GetDescription(bp, m_Device->IsConnected(), nullptr);
        return QString();
    }
    case BP_ROW_DATA: {
        const CWatchpoint& wp = m_WPs[i];
        if (column == BP_COL_TYPE)
            return QStringLiteral("Data");
        // The symbol is preferred to the address, which may change with each build.
        if (column == BP_COL_LOCATION)
            return wp.Symbol.isEmpty() ? QStringLiteral("0x") + TextUtil::FormatHex(wp.Addr, 8) : wp.Symbol;
        if (column == BP_COL_EXTRAS)
            return BPREC_GetDescription(wp);
        return QString();
    }
    case BP_ROW_TRACE_START:
    case BP_ROW_TRACE_STOP: {
        const TP& tp = m_TPs[i];
        if (column == BP_COL_TYPE)
            return r->Kind == BP_ROW_TRACE_STOP ? QStringLiteral("Trace Stop") : QStringLiteral("Trace Start");
        if (column == BP_COL_LOCATION) {
            CSymQueryLock lock;
            // Looked up each time the cell is drawn, so the text follows the symbols loaded at
            // that moment; without a source line the address is shown.
            const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(U32(tp.Addr));
            return loc.IsValid() ? loc.ToString() : QStringLiteral("0x") + TextUtil::FormatHex(tp.Addr, 8);
        }
        return QString();
    }
    }
    return QString();
}

QVariant CBreakpointsDataModel::data(const QModelIndex& index, int role) const
{
    const ROW* r = _Row(index);
    if (!r)
        return QVariant();
    if (role == Qt::DisplayRole)
        return CellText(index, index.column());
    if (role == Qt::CheckStateRole && index.column() == BP_COL_CHECK) {
        int state = BP_STATE_OFF;
        if (r->Kind == BP_ROW_SOURCE || r->Kind == BP_ROW_ADDR)
            state = _CodeRecord(*r).State;
        else if (r->Kind == BP_ROW_DATA)
            state = m_WPs[int(r->Key & 0xFFFFFFFFu)].State;
        else
            state = m_TPs[int(r->Key & 0xFFFFFFFFu)].State;
        // A source breakpoint with one address on and one disabled shows a partial check mark.
        // Otherwise only BP_STATE_ON is checked, so disabled and off look alike here and the tool
        // tip tells them apart.
        if (state == BP_STATE_MIXED)
            return Qt::PartiallyChecked;
        return state == BP_STATE_ON ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::ToolTipRole && index.column() == BP_COL_CHECK &&
        (r->Kind == BP_ROW_SOURCE || r->Kind == BP_ROW_ADDR)) {
        const CBreakpoint bp = _CodeRecord(*r);
        return QStringLiteral("%1, %2 hits").arg(_StateText(bp.State)).arg(bp.HitCount);
    }
    return CTableModel::data(index, role);
}

bool CBreakpointsDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const ROW* r = _Row(index);
    // Only the check column can be changed here; everything else goes to the base class. A change
    // is sent to the device as a job, so true means that it was requested, and the final state
    // appears with the next reload.
    if (!r || index.column() != BP_COL_CHECK || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return CTableModel::setData(index, value, role);
    // A view sends a check state, other callers may send a bool. A partial check mark does not
    // count as on.
    const bool on = role == Qt::CheckStateRole ? value.toInt() == Qt::Checked : value.toBool();
    // Removing the check mark disables the breakpoint and does not clear it, so its row and
    // settings remain.
    const int state = on ? BP_STATE_ON : BP_STATE_DISABLED;
    const int i = int(r->Key & 0xFFFFFFFFu);
    switch (r->Kind) {
    case BP_ROW_SOURCE: {
        const CBreakpoint bp = _CodeRecord(*r);
        SetSrcBreakpoint(bp.SrcLoc, state, bp.PermittedType);
        return true;
    }
    case BP_ROW_ADDR: {
        const CBreakpoint bp = _CodeRecord(*r);
        // On a child row this changes one address alone; if the others differ from it, the next
        // reload shows the source breakpoint as mixed.
        SetBreakpoint(U32(bp.Addr), state, bp.PermittedType);
        return true;
    }
    case BP_ROW_DATA: {
        // Works on a copy: the model's record keeps its old state until the device reports the new
        // one.
        CWatchpoint wp = m_WPs[i];
        wp.State = state;
        SetWatchpoints({wp});
        return true;
    }
    case BP_ROW_TRACE_START:
    case BP_ROW_TRACE_STOP: {
        TP tp = m_TPs[i];
        tp.State = U8(state);
        SetTracepoints({tp});
        return true;
    }
    }
    return false;
}

Qt::ItemFlags CBreakpointsDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CTableModel::flags(index);
    // Views offer a check box for clicking only where this flag is set; data() supplies its state.
    if (index.isValid() && index.column() == BP_COL_CHECK)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CBreakpointsDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        // Needs one entry for each column below BP_NUM_COLS, in the order of the column constants;
        // the check column has an empty title.
        static const char* const names[] = {"", "Type", "Location", "Extras"};
        return section >= 0 && section < BP_NUM_COLS ? QString::fromLatin1(names[section]) : QString();
    }
    return CTableModel::headerData(section, orientation, role);
}

void CBreakpointsDataModel::Clear()
{
    // Empties the model without sending a job to the device. A later reload brings back what the
    // device still holds, but source locations, conditions and actions are lost.
    beginResetModel();
    m_Src.clear();
    m_Addr.clear();
    m_WPs.clear();
    m_TPs.clear();
    m_Rows.clear();
    m_Roots.clear();
    endResetModel();
}
