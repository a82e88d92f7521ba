#include "gui/variables/callstack.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <vector>

namespace {

constexpr U32 kMaxFrameSize = 100000;
constexpr int kMaxInlineWalk = 10;
constexpr int kDefaultDepth = 50;
constexpr qint64 kUnwindSliceNs = 2000000;

// The expression layer's view of a frame: its registers from the frame's cell, its CFA from the frame that
// owns its stack frame (an inline frame has none of its own: its locations name that of the real frame
// around it).
class CRecordRegs : public IFrameRegisters
{
public:
    CRecordRegs(const CFrameRecord& frame, bool live, const CFrameRecord& owner)
        : m_Frame(frame)
        , m_Owner(owner)
        , m_Live(live)
    {}
    bool GetReg(int reg, U64* value) override { return reg >= 0 && m_Frame.GetReg(U32(reg), value); }
    bool GetCFA(U64* value) override
    {
        if (m_Owner.CFAState != FRAME_VALUE_VALID)
            return false;
        *value = m_Owner.CFA;
        return true;
    }
    // Frame 0's registers are the target's (unless a task's are shown): register pieces stay registers and
    // are read through the cache.
    bool AreLiveRegisters() override { return m_Live; }
    I64 GetLookupPC(I64) override { return m_Frame.GetLookupPC(); }

private:
    CFrameRecord m_Frame;
    CFrameRecord m_Owner;
    bool m_Live;
};

// Reads size bytes of target memory at addr through the target data cache.
bool _ReadMem(U64 addr, U32 size, U64* value)
{
    DATA_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.aPieces[0].Kind = ELF_LOC_MEM;
    loc.aPieces[0].Addr = U32(addr);
    loc.aPieces[0].Size = size;
    U8 bytes[8] = {};
    if (size == 0 || size > 8 || CDeviceDataManager::Instance()->ReadSymData(&loc, size, nullptr, bytes) != 0)
        return false;
    U64 v = 0;
    for (U32 i = 0; i < size; ++i)
        v |= U64(bytes[i]) << (8 * i);
    *value = v;
    return true;
}

bool _IsProgramAddr(U64 addr) { return addr <= 0xFFFFFFFFu && ELFAPI_GetProgramData(CAddrRange(U32(addr), 1)); }

// Lowered to the instruction alignment, unless it is all ones (no address).
U64 _AlignCode(U64 addr)
{
    if ((addr & 0xFFFFFFFFu) == 0xFFFFFFFFu)
        return addr;
    const U64 align = FrameRegs::InstAlign();
    return align > 1 ? addr & ~(align - 1) : addr;
}

// The start of the instruction a return address follows: a call ending there first, else any instruction
// ending there (variable-length instruction sets make the instruction two bytes back ambiguous).
U64 _CallPC(U64 ret)
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    const U64 align = info.InstAlign ? info.InstAlign : 2;
    const U64 longest = info.MaxInstLen ? info.MaxInstLen : 4;
    for (const bool callOnly : {true, false}) {
        for (U64 d = longest; d >= align && d <= ret; d -= align) {
            CORE_INST_INFO inst{};
            if (Core::AnalyzeInst(ret - d, &inst) == 0 && inst.Len == int(d) &&
                (!callOnly || (inst.Flags & CORE_INST_FLAG_CALL)))
                return ret - d;
        }
    }
    U64 prev = 0;
    return Core::FindPrevInstAddr(ret, &prev) == 0 ? prev : ret;
}

ELF_SYM_LOC _Rule(const CFrameRecord& f, U32 reg)
{
    ELF_SYM_LOC rule{};
    const CORE_FRAME_REGS* c = f.GetCell();
    if (c && reg < c->NumRegs)
        memcpy(&rule, &c->paSaveLoc[reg], sizeof rule);
    return rule;
}

bool _NoRule(const ELF_SYM_LOC& rule)
{
    return rule.NumPieces == 0 || rule.Pieces[0].Kind == ELF_LOC_NONE ||
           ((rule.Pieces[0].Kind == ELF_LOC_REG || rule.Pieces[0].Kind == ELF_LOC_REG_VALUE) &&
            rule.Pieces[0].Reg == ELF_REG_UNDEFINED);
}

// Makes sure the core module has a frame register table (it makes one when a core plugin starts).
void _EnsureTable()
{
    if (Core::InitFrameRegCell(0, 0) != 0)
        Core::InitFrameRegTable(kDefaultDepth, FrameRegs::Count());
}

// Cell (row, 0) invalidated and without save locations; null when the table has no such cell.
CORE_FRAME_REGS* _ClearedTopCell(U32 row)
{
    _EnsureTable();
    if (Core::InvalidateFrameRegCell(row, 0) != 0)
        return nullptr;
    CORE_FRAME_REGS* cell = Core::GetFrameRegCell(row, 0);
    for (U32 r = 0; cell && r < cell->NumRegs; ++r)
        cell->paSaveLoc[r] = CORE_LOC{};
    return cell;
}

// Fills a cell with the target's live registers.
bool _LoadLiveRegs(U32 row)
{
    CORE_FRAME_REGS* cell = _ClearedTopCell(row);
    if (!cell)
        return false;
    std::vector<U64> values(cell->NumRegs, 0);
    std::vector<U8> states(cell->NumRegs, CORE_REG_STATE_UNKNOWN);
    if (CDeviceDataManager::Instance()->ReadCoreRegs(cell->NumRegs, values.data(), states.data()) < 0)
        return false;
    for (U32 r = 0; r < cell->NumRegs; ++r) {
        cell->paValue[r] = values[r];
        cell->paState[r] = states[r] == 0 ? U8(CORE_REG_STATE_VALID) : U8(CORE_REG_STATE_UNKNOWN);
    }
    return true;
}

} // namespace

// ---- instance and services ----

CCallStack* CCallStack::Instance()
{
    static CCallStack* s = [] {
        auto* stack = new CCallStack; // lives to the end of the process, like its registrations
        stack->RegisterDeviceListener();
        return stack;
    }();
    return s;
}

void CCallStack::Install()
{
    CCallStack* s = Instance();
    EXPR_SetCallStack(s);
    GUIHOST_SetCallStack(s);
    CGuiCallStackSignals* relay = GUIHOST_GetCallStackSignals();
    connect(s, &CCallStack::EvalFrameDone, relay, &CGuiCallStackSignals::EvalFrameDone, Qt::UniqueConnection);
    connect(s, &CCallStack::EvalFrameFailed, relay, &CGuiCallStackSignals::EvalFrameFailed, Qt::UniqueConnection);
    connect(s, &CCallStack::UnwindComplete, relay, &CGuiCallStackSignals::UnwindComplete, Qt::UniqueConnection);
}

void CCallStack::Uninstall()
{
    CCallStack* s = Instance();
    if (EXPR_GetCallStack() == s)
        EXPR_SetCallStack(nullptr);
    if (GUIHOST_GetCallStack() == s)
        GUIHOST_SetCallStack(nullptr);
    disconnect(s, nullptr, GUIHOST_GetCallStackSignals(), nullptr);
}

CCallStack::CCallStack() { qRegisterMetaType<CFrameRecord>("CFrameRecord"); }

CCallStack::~CCallStack() = default;

// ---- the shown stack ----

CFrameRecord CCallStack::GetFrameRecord(int index) const
{
    return index >= 0 && index < m_Frames.size() ? m_Frames[index] : CFrameRecord();
}

int CCallStack::FindFrame(ELF_SYM_HANDLE func) const
{
    for (int i = 0; i < m_Frames.size(); ++i)
        if (m_Frames[i].hFunc == func)
            return i;
    return -1;
}

U32 CCallStack::GetStackUsed(int first) const
{
    U32 sum = 0;
    const int last = int(m_Frames.size()) - 1;
    for (int i = last; i >= std::max(first, 0); --i) {
        if (i < last && m_Frames[i + 1].NewStack)
            sum = 0;
        sum += m_Frames[i].FrameSize;
    }
    return sum;
}

QString CCallStack::StopText(int reason, const CFrameRecord& last, const ELF_SYM_LOC& cfaRule,
                             const ELF_SYM_LOC& retRule)
{
    const QString top = QStringLiteral("Top of stack");
    auto hex = [](U64 v) { return QStringLiteral("0x") + TextUtil::FormatHex(v & 0xFFFFFFFFFFFFull, 8); };
    auto rule = [](const ELF_SYM_LOC& loc) { return QString::fromLatin1(ELFAPI_FormatRegRule(loc).toLatin1()); };
    QString tail;
    switch (reason) {
    case STOP_RETADDR_OUT_OF_RANGE: tail = QStringLiteral("return address out of range: ") + hex(last.RetAddr); break;
    case STOP_NO_CFA_RULE:
    case STOP_NO_RETADDR_RULE:
        tail = QStringLiteral("no unwinding symbols at ") + hex(U64(std::max<I64>(last.GetPC(), 0)));
        break;
    case STOP_FRAME_BASE_READ:
        tail = QStringLiteral("frame base pointer location out of range: ") + rule(last.FrameBaseLoc);
        break;
    case STOP_CFA_READ: tail = QStringLiteral("stack pointer location out of range: ") + rule(cfaRule); break;
    case STOP_RETADDR_READ: tail = QStringLiteral("return address location out of range: ") + rule(retRule); break;
    case STOP_CFA_UNSUPPORTED: tail = QStringLiteral("unsupported stack pointer location: ") + rule(cfaRule); break;
    case STOP_RETADDR_UNSUPPORTED:
        tail = QStringLiteral("unsupported return address location: ") + rule(retRule);
        break;
    case STOP_PC_OUT_OF_RANGE: tail = QStringLiteral("PC out of range"); break;
    case STOP_DEPTH_LIMIT: tail = QStringLiteral("depth limit reached"); break;
    default: return top;
    }
    return top + QStringLiteral(" - ") + tail;
}

QString CCallStack::GetStopText() const
{
    return StopText(m_StopReason, GetLastFrame(), m_ShownCfaRule, m_ShownRetRule);
}

void CCallStack::Clear()
{
    ++m_LocStamp;
    m_Frames.clear();
    m_SelectedFrame = 0;
    m_StopReason = STOP_NONE;
    m_MaxFrameSize = 0;
    m_CallSitePCs.clear();
    m_CallSiteLocs.clear();
}

// ---- unwinding ----

void CCallStack::SetTaskRegisters(const QList<U64>& values, const QList<U8>& states)
{
    ++m_LocStamp;
    m_TaskValues = values;
    m_TaskStates = states;
    while (m_TaskStates.size() < m_TaskValues.size())
        m_TaskStates.append(CORE_REG_STATE_UNKNOWN);
}

bool CCallStack::_LoadTopRegs(U32 row)
{
    if (m_TaskValues.isEmpty())
        return _LoadLiveRegs(row);
    CORE_FRAME_REGS* cell = _ClearedTopCell(row);
    if (!cell)
        return false;
    // Registers the task did not save stay unknown rather than taking the CPU's values.
    for (U32 r = 0; r < cell->NumRegs; ++r) {
        const bool known = r < U32(m_TaskValues.size()) && m_TaskStates[r] == 0;
        cell->paValue[r] = known ? m_TaskValues[r] : 0;
        cell->paState[r] = known ? U8(CORE_REG_STATE_VALID) : U8(CORE_REG_STATE_UNKNOWN);
    }
    return true;
}

void CCallStack::OnDeviceHaltDone(U32, HALT_REASONS) { SetTaskRegisters({}, {}); }
void CCallStack::OnDeviceStepped(U32) { SetTaskRegisters({}, {}); }
// The report of an execution state set (a task's, shown by the RTOS window) is no reset of the target.
void CCallStack::OnDeviceResetDone(U32, RESET_MODES mode)
{
    if (mode != RM_EXEC_STATE_SET)
        SetTaskRegisters({}, {});
}
void CCallStack::OnDeviceDisconnectDone() { SetTaskRegisters({}, {}); }
void CCallStack::OnDeviceWriteAccess(bool) { ++m_LocStamp; }
void CCallStack::OnDeviceResumeDone(RESUME_MODES) { ++m_LocStamp; }

U64 CCallStack::GetLocStamp()
{
    CDevice* device = CDevice::Instance();
    if (QThread::currentThread() != thread() || !device->IsConnected() || !device->IsHalted())
        return 0;
    return m_LocStamp;
}

void CCallStack::LoadTopFrame()
{
    if (!_LoadTopRegs(0))
        return;
    if (m_Frames.isEmpty()) {
        CFrameRecord f;
        f.RegSet = 0;
        f.Index = 0;
        m_Frames.append(f);
    }
    CFrameRecord& f = m_Frames[0];
    f.hInlineCallee = CDevice::Instance()->GetHiddenInlineCallee();
    f.UpdateFunction();
    f.ReadFrameBase();
    ++m_LocStamp;
}

void CCallStack::BeginUnwind()
{
    m_Pending.clear();
    m_PendingStop = STOP_NONE;
    m_CfaRule = m_RetRule = ELF_SYM_LOC{};
    m_Unwinding = false;
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted())
        return;
    if (!_LoadTopRegs(1))
        return;
    CFrameRecord f;
    f.RegSet = 1;
    f.Index = 0;
    // Inline expansions entered right at the PC that the stop shows as their call: frame 0 is their caller.
    f.hInlineCallee = device->GetHiddenInlineCallee();
    f.UpdateFunction();
    f.ReadFrameBase();
    m_Pending.append(f);
    m_Unwinding = true;
}

void CCallStack::_SetStop(int reason)
{
    // The first reason of an unwinding stays.
    if (m_PendingStop == STOP_NONE)
        m_PendingStop = reason;
}

bool CCallStack::_EvalRule(const CFrameRecord& f, const ELF_SYM_LOC& rule, U32 size, U64* value)
{
    if (rule.NumPieces != 1)
        return false;
    const ELF_SYM_LOC_PIECE& p = rule.Pieces[0];
    const U64 off = U64(I64(p.Offset));
    U64 base = 0;
    switch (p.Kind) {
    case ELF_LOC_CONST: *value = p.Value; return true;
    case ELF_LOC_REG:
    case ELF_LOC_REG_VALUE:
        if (p.Reg < 0 || !f.GetReg(U32(p.Reg), &base))
            return false;
        *value = U32(base + (p.Kind == ELF_LOC_REG_VALUE ? off : 0));
        return true;
    case ELF_LOC_SP_VALUE:
    case ELF_LOC_MEM_SP:
        if (!f.GetReg(FrameRegs::SP(), &base))
            return false;
        base = U32(base + off);
        return p.Kind == ELF_LOC_SP_VALUE ? (*value = base, true) : _ReadMem(base, size, value);
    case ELF_LOC_CFA_VALUE:
    case ELF_LOC_MEM_CFA:
        if (f.CFAState != FRAME_VALUE_VALID)
            return false;
        base = U32(f.CFA + off);
        return p.Kind == ELF_LOC_CFA_VALUE ? (*value = base, true) : _ReadMem(base, size, value);
    case ELF_LOC_MEM: return _ReadMem(p.Addr, size, value);
    case ELF_LOC_MEM_OFFSET: return _ReadMem(U32(p.Addr + off), size, value);
    case ELF_LOC_MEM_AT_SUB:
        if ((p.SubKind != ELF_LOC_REG && p.SubKind != ELF_LOC_REG_VALUE) || p.SubReg < 0 ||
            !f.GetReg(U32(p.SubReg), &base))
            return false;
        return _ReadMem(U32(base + U64(I64(p.SubOffset)) + off), size, value);
    default: return false;
    }
}

// Whether a rule can be evaluated at all in a frame (else: unsupported, not a failed read).
static bool _IsSupportedRule(const ELF_SYM_LOC& rule)
{
    if (rule.NumPieces != 1)
        return false;
    switch (rule.Pieces[0].Kind) {
    case ELF_LOC_CONST:
    case ELF_LOC_REG:
    case ELF_LOC_REG_VALUE:
    case ELF_LOC_SP_VALUE:
    case ELF_LOC_MEM_SP:
    case ELF_LOC_CFA_VALUE:
    case ELF_LOC_MEM_CFA:
    case ELF_LOC_MEM:
    case ELF_LOC_MEM_OFFSET:
    case ELF_LOC_MEM_AT_SUB: return true;
    default: return false;
    }
}

int CCallStack::_EvalLastFrame()
{
    CFrameRecord& f = m_Pending.last();
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    const U32 spSize = info.SPSize ? info.SPSize : 4;
    const U32 pcSize = info.PCSize ? info.PCSize : 4;
    f.UpdateFunction();
    const I64 sp = f.GetSP();
    if (f.IsInline) {
        // No frame of its own: the containing function's registers, CFA at the SP.
        f.Unwind();
        f.CFA = U64(std::max<I64>(sp, 0));
        f.CFAState = sp < 0 ? FRAME_VALUE_UNAVAILABLE : FRAME_VALUE_VALID;
        f.FrameSize = 0;
        // The return address: the first address after the expansion and any that start right there.
        // An expansion's code may be spread over several runs: the one that holds the PC counts.
        const CAddrRange r = ELFAPI_GetAddrRangeAt(f.hFunc, U32(std::max<I64>(f.GetPC(), 0)));
        U64 a = std::min<U64>(r.GetEnd(), 0xFFFFFFFFull);
        for (int i = 0; i < kMaxInlineWalk; ++i) {
            const ELF_SYM_HANDLE h = ELFAPI_GetFuncByAddr(U32(a), false);
            if (!h || ELFAPI_GetSymTag(h) != 0x1D)
                break;
            const CAddrRange next = ELFAPI_GetAddrRangeAt(h, U32(a));
            a = std::min<U64>(next.GetEnd(), 0xFFFFFFFFull);
        }
        f.RetAddr = a;
        f.RetAddrState = FRAME_VALUE_VALID;
        return 0;
    }
    f.Unwind();
    f.CFA = f.RetAddr = ~0ull;
    f.CFAState = f.RetAddrState = FRAME_VALUE_NOT_EVALUATED;
    f.FrameSize = 0;
    m_CfaRule = _Rule(f, FrameRegs::CFA());
    m_RetRule = _Rule(f, U32(f.RetAddrReg));
    if (_NoRule(m_CfaRule)) {
        _SetStop(STOP_NO_CFA_RULE);
        f.CFA = U64(std::max<I64>(sp, 0));
        f.CFAState = FRAME_VALUE_UNAVAILABLE;
        return -1;
    }
    if (_NoRule(m_RetRule)) {
        _SetStop(STOP_NO_RETADDR_RULE);
        f.RetAddrState = FRAME_VALUE_UNAVAILABLE;
        return -1;
    }
    U64 cfa = 0;
    if (!_IsSupportedRule(m_CfaRule) || !_EvalRule(f, m_CfaRule, spSize, &cfa)) {
        _SetStop(_IsSupportedRule(m_CfaRule) ? STOP_CFA_READ : STOP_CFA_UNSUPPORTED);
        f.CFA = U64(std::max<I64>(sp, 0));
        f.CFAState = FRAME_VALUE_UNAVAILABLE;
        return -1;
    }
    // The CFA is a stack address: never aligned to instructions.
    f.CFA = cfa;
    f.CFAState = FRAME_VALUE_VALID;
    f.FrameSize = sp >= 0 && cfa >= U64(sp) && cfa - U64(sp) <= kMaxFrameSize ? U32(cfa - U64(sp)) : 0;
    if (f.FrameBaseState == FRAME_VALUE_NOT_EVALUATED)
        f.ReadFrameBase();
    U64 ret = 0;
    const bool retOk = _IsSupportedRule(m_RetRule) && _EvalRule(f, m_RetRule, pcSize, &ret);
    if (retOk) {
        f.RetAddr = _AlignCode(ret);
        f.RetAddrState = FRAME_VALUE_VALID;
    } else {
        f.RetAddrState = FRAME_VALUE_UNAVAILABLE;
    }
    // Step out and step over run to frame 0's return address; an unknown one stays unknown on the device.
    if (f.Index == 0 && retOk && m_TaskValues.isEmpty())
        CDevice::Instance()->SetReturnAddress(f.RetAddr);
    if (!retOk) {
        _SetStop(_IsSupportedRule(m_RetRule) ? STOP_RETADDR_READ : STOP_RETADDR_UNSUPPORTED);
        return -1;
    }
    return 0;
}

bool CCallStack::_CallerReg(const CFrameRecord& callee, U32 reg, U64* value)
{
    const ELF_SYM_LOC rule = _Rule(callee, reg);
    if (_NoRule(rule))
        return false;
    // Call frame information does not tell where an outer frame's LR is: the call overwrote it.
    if (reg == FrameRegs::LR() && !callee.PluginUnwound && !callee.IsInline)
        return false;
    const ELF_SYM_LOC_PIECE& p = rule.Pieces[0];
    // A register the callee may change and did not save holds the callee's value, not the caller's. An
    // inline frame is no call; an interrupted frame's registers were all saved.
    if (CCallFrame::IsCallClobberedReg(int(reg)) && !callee.IsInline && !callee.ExcFrame &&
        (p.Kind == ELF_LOC_REG || p.Kind == ELF_LOC_REG_VALUE) && (p.Reg == ELF_REG_SAME_VALUE || p.Reg == I32(reg)))
        return false;
    if ((p.Kind == ELF_LOC_REG || p.Kind == ELF_LOC_REG_VALUE) && p.Reg == ELF_REG_SAME_VALUE) {
        if (!callee.GetReg(reg, value))
            return false;
        *value += p.Kind == ELF_LOC_REG_VALUE ? U64(I64(p.Offset)) : 0;
        return true;
    }
    return _EvalRule(callee, rule, 4, value);
}

int CCallStack::_AppendCaller()
{
    const CFrameRecord f = m_Pending.last();
    const U32 index = f.Index + 1;
    if (Core::InvalidateFrameRegCell(1, index) != 0) {
        _SetStop(STOP_DEPTH_LIMIT);
        return -1;
    }
    CFrameRecord caller;
    caller.RegSet = 1;
    caller.Index = index;
    CORE_FRAME_REGS* cell = caller.GetCell();
    if (!cell) {
        _SetStop(STOP_DEPTH_LIMIT);
        return -1;
    }
    for (U32 r = 0; r < cell->NumRegs; ++r)
        cell->paSaveLoc[r] = CORE_LOC{};
    const U32 pcReg = FrameRegs::PC(), spReg = FrameRegs::SP();
    U64 pc = 0;
    if (f.IsInline) {
        // The expansion or function the expansion was expanded into runs the same code: same PC, same
        // registers. The instruction before the expansion may belong to anything the compiler put there.
        for (U32 r = 0; r < cell->NumRegs; ++r)
            caller.SetReg(r, f.GetRegValue(r), f.GetRegState(r));
        pc = U64(std::max<I64>(f.GetPC(), 0));
        caller.hInlineCallee = f.hFunc;
        caller.CallRetAddr = f.CallRetAddr;
        caller.FrameBase = f.FrameBase;
        caller.FrameBaseState = f.FrameBaseState;
    } else {
        for (U32 r = 0; r < cell->NumRegs; ++r) {
            if (r == pcReg || r == spReg)
                continue;
            U64 v = 0;
            const bool ok = _CallerReg(f, r, &v);
            caller.SetReg(r, ok ? v : 0, ok ? CORE_REG_STATE_VALID : CORE_REG_STATE_UNKNOWN);
        }
        caller.SetReg(spReg, f.CFA, CORE_REG_STATE_VALID);
        // A call's return address follows the call: the caller's line is that of the instruction before.
        // An interrupted frame continues at the stacked PC itself.
        pc = f.RetAddr;
        if (!f.ExcFrame && _IsProgramAddr(f.RetAddr)) {
            pc = _CallPC(f.RetAddr);
            caller.CallRetAddr = f.RetAddr;
        }
    }
    caller.SetReg(pcReg, pc, CORE_REG_STATE_VALID);
    caller.UpdateFunction();
    if (caller.GetPC() <= 0) {
        _SetStop(STOP_PC_OUT_OF_RANGE);
        return -1;
    }
    // A corrupt stack may lead back to the same frame: it would repeat up to the depth limit.
    if (!f.IsInline && caller.GetPC() == f.GetPC() && caller.GetSP() == f.GetSP()) {
        _SetStop(STOP_PC_OUT_OF_RANGE);
        return -1;
    }
    if (!f.IsInline)
        caller.ReadFrameBase();
    m_Pending.append(caller);
    return 0;
}

void CCallStack::UnwindNextFrame()
{
    // The target may have resumed between two frames: its registers and memory are no longer the halt's.
    CDevice* device = CDevice::Instance();
    if (!m_Unwinding || m_Pending.isEmpty() || !device->IsConnected() || !device->IsHalted()) {
        OnUnwindComplete();
        return;
    }
    // Frames are added in a loop for a short while, so that a usual stack is done within one turn and does
    // not wait behind the repaints of a halt; a deep one goes on in later turns and never recurses.
    QElapsedTimer spent;
    spent.start();
    do {
        if (_EvalLastFrame() != 0 || _AppendCaller() != 0) {
            OnUnwindComplete();
            return;
        }
    } while (spent.nsecsElapsed() < kUnwindSliceNs);
    QMetaObject::invokeMethod(this, &CCallStack::OnUnwindNextFrameDone, Qt::QueuedConnection);
}

void CCallStack::FinishUnwind()
{
    if (m_Unwinding)
        OnUnwindComplete();
}

void CCallStack::OnUnwindNextFrameDone()
{
    if (m_Unwinding)
        emit UnwindNextFrameDone();
}

void CCallStack::OnUnwindComplete()
{
    if (!m_Unwinding)
        return;
    m_Unwinding = false;
    if (!m_Pending.isEmpty()) {
        const I64 pc = m_Pending.last().GetPC();
        if (m_Pending.size() > 1 && pc >= 0 && !_IsProgramAddr(U64(pc))) {
            m_Pending.removeLast();
            m_PendingStop = STOP_RETADDR_OUT_OF_RANGE;
        }
    }
    Core::CopyFrameRegCells(U32(m_Pending.size()), 1, 0);
    m_Frames = m_Pending;
    ++m_LocStamp;
    for (CFrameRecord& f : m_Frames)
        f.RegSet = 0;
    m_Pending.clear();
    m_StopReason = m_PendingStop;
    m_ShownCfaRule = m_CfaRule;
    m_ShownRetRule = m_RetRule;
    m_SelectedFrame = 0;
    m_MaxFrameSize = 0;
    for (const CFrameRecord& f : m_Frames)
        m_MaxFrameSize = std::max(m_MaxFrameSize, f.FrameSize);
    _UpdateCallSites();
    emit UnwindComplete();
}

void CCallStack::_UpdateCallSites()
{
    m_CallSitePCs.clear();
    m_CallSiteLocs.clear();
    for (int i = 1; i < m_Frames.size(); ++i) {
        m_CallSitePCs.append(m_Frames[i].GetRegValue(FrameRegs::PC()));
        m_CallSiteLocs.append(m_Frames[i].GetCallSiteLoc(m_Frames[i - 1]));
    }
}

// ---- frames' registers ----

void CCallStack::EvalFrame(int index)
{
    // The unwinder evaluated every register of each frame already; the answer follows on the next turn
    // like a read's would.
    if (index < 0 || index >= m_Frames.size())
        return;
    QMetaObject::invokeMethod(
        this, [this, index] { OnEvalFrameDone(index); }, Qt::QueuedConnection);
}

void CCallStack::OnEvalFrameDone(int frame) { emit EvalFrameDone(frame); }

CCallFrame CCallStack::GetFrame(int index, int registerSet)
{
    const QList<CFrameRecord>& list = registerSet == 1 ? m_Pending : m_Frames;
    if (index < 0 || index >= list.size())
        return CCallFrame();
    const CFrameRecord& f = list[index];
    // The frames of one real frame, its inline frames below it, share its registers and its stack frame:
    // those of frame 0's are the target's own registers.
    bool live = m_TaskValues.isEmpty();
    for (int i = 0; i < index && live; ++i)
        live = list[i].IsInline;
    int owner = index;
    while (owner + 1 < list.size() && list[owner].IsInline)
        ++owner;
    return CCallFrame(f.hFunc, std::make_shared<CRecordRegs>(f, live, list[owner]));
}

U64 CCallStack::GetSelectedFrameRegValue(int reg) { return reg < 0 ? 0 : GetSelectedFrame().GetRegValue(U32(reg)); }

U8 CCallStack::GetSelectedFrameRegState(int reg)
{
    return reg < 0 ? U8(CORE_REG_STATE_UNKNOWN) : GetSelectedFrame().GetRegState(U32(reg));
}
