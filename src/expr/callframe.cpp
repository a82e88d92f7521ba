#include "expr/callframe.h"

#include "device/coremodule.h"
#include "expr/expr_internal.h"
#include "expr/exprtarget.h"
#include "foundation/hostif.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"

#include <atomic>
#include <map>
#include <vector>

namespace {

// Stands in while no call stack is registered: no frames.
class CNoCallStack : public IExprCallStack
{
public:
    int GetSelectedFrameIndex() override { return -1; }
    int GetNumFrames() override { return 0; }
    CCallFrame GetFrame(int, int) override { return CCallFrame(); }
    int FindFrameIndex(ELF_SYM_HANDLE) override { return -1; }
};

std::atomic<IExprCallStack*> s_Stack{nullptr};

// The value of a "register plus offset" or "register" piece in the frame.
bool _RegPieceValue(const CCallFrame& frame, int kind, int reg, I32 offset, U64* value)
{
    U64 v = 0;
    if (!frame.GetReg(reg, &v))
        return false;
    *value = U32(v + (kind == ELF_LOC_REG_VALUE ? U64(I64(offset)) : 0));
    return true;
}

void _MakeConst(ELF_SYM_LOC_PIECE& p, U64 value)
{
    const U32 size = p.Size;
    p = ELF_SYM_LOC_PIECE{};
    p.Kind = ELF_LOC_CONST;
    p.Size = size;
    p.Value = value;
}

// A piece whose value this frame does not have; its size stays, so that the pieces after it keep their place.
void _MakeNone(ELF_SYM_LOC_PIECE& p)
{
    const U32 size = p.Size;
    p = ELF_SYM_LOC_PIECE{};
    p.Size = size;
}

void _MakeMem(ELF_SYM_LOC_PIECE& p, U64 addr, int kind)
{
    const U32 size = p.Size;
    p = ELF_SYM_LOC_PIECE{};
    p.Kind = kind;
    p.Size = size;
    p.Addr = U32(addr);
}

} // namespace

void EXPR_SetCallStack(IExprCallStack* stack) { s_Stack.store(stack); }

IExprCallStack* EXPR_GetCallStack()
{
    static CNoCallStack none;
    IExprCallStack* s = s_Stack.load();
    return s ? s : &none;
}

bool EXPR_IsCallStackRegistered() { return s_Stack.load() != nullptr; }

U64 EXPR_GetLocStamp()
{
    const U64 stack = EXPR_GetCallStack()->GetLocStamp();
    if (stack == 0)
        return 0;
    // A stack keeps a stamp on its own thread alone: these are that thread's.
    static U64 epoch = 0;
    static U64 lastStack = 0;
    static EXPR_LOAD_STAMP lastLoad;
    const EXPR_LOAD_STAMP load = EXPR_GetLoadStamp();
    if (stack != lastStack || !(load == lastLoad)) {
        ++epoch;
        lastStack = stack;
        lastLoad = load;
    }
    return epoch;
}

I64 EXPR_GetCurrentFramePC()
{
    IExprCallStack* stack = EXPR_GetCallStack();
    const int selected = stack->GetSelectedFrameIndex();
    if (selected < 0)
        return -1;
    return stack->GetFrame(selected, 2).GetPC();
}

ELF_SYM_HANDLE EXPR_GetCurrentFrameScopeFunc()
{
    IExprCallStack* stack = EXPR_GetCallStack();
    const int selected = stack->GetSelectedFrameIndex();
    return selected <= 0 ? 0 : stack->GetFrame(selected, 2).GetFunc();
}

// ---- CCallFrame ----

int CCallFrame::PCReg()
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    return info.PCReg ? int(info.PCReg) : 15;
}

int CCallFrame::SPReg()
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    return info.SPReg ? int(info.SPReg) : 13;
}

bool CCallFrame::GetReg(int reg, U64* value) const { return m_Regs && reg >= 0 && m_Regs->GetReg(reg, value); }

U64 CCallFrame::GetRegValue(int reg) const
{
    U64 v = 0;
    return GetReg(reg, &v) ? v : 0;
}

I64 CCallFrame::GetPC() const
{
    U64 v = 0;
    return GetReg(PCReg(), &v) ? I64(v & 0xFFFFFFFFu) : -1;
}

I64 CCallFrame::GetLookupPC() const
{
    const I64 pc = GetPC();
    return pc > 0 && m_Regs ? m_Regs->GetLookupPC(pc) : pc;
}

bool CCallFrame::IsCallClobberedReg(int reg) { return (reg >= 0 && reg <= 3) || reg == 12; }

bool CCallFrame::GetFrameBase(U64* value) const
{
    const I64 pc = GetLookupPC();
    if (pc < 0 || !m_Regs)
        return false;
    // The frame base belongs to the subprogram, also where the PC lies in an inline expansion. Bit 0 of a code
    // address is no part of the look-up (the Thumb state).
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(pc) & ~1u, true);
    if (!func)
        return false;
    const ELF_SYM_LOC fb = ELFAPI_GetSymLoc(func, pc);
    if (fb.NumPieces != 1)
        return false;
    const ELF_SYM_LOC_PIECE& p = fb.Pieces[0];
    U64 base = 0;
    switch (p.Kind) {
    case ELF_LOC_REG:
    case ELF_LOC_REG_VALUE:
        if (!_RegPieceValue(*this, p.Kind, p.Reg, p.Offset, value))
            return false;
        return true;
    case ELF_LOC_CFA_VALUE:
        if (!m_Regs->GetCFA(&base))
            return false;
        *value = U32(base + U64(I64(p.Offset)));
        return true;
    case ELF_LOC_CONST: *value = p.Value; return true;
    default: return false;
    }
}

ELF_SYM_LOC CCallFrame::EvalSymLoc(const ELF_SYM_LOC& loc) const
{
    ELF_SYM_LOC out = loc;
    if (!m_Regs)
        return out;
    const bool live = m_Regs->AreLiveRegisters();
    U64 v = 0;
    for (U32 i = 0; i < loc.NumPieces && i < 2; ++i) {
        ELF_SYM_LOC_PIECE& p = out.Pieces[i];
        switch (p.Kind) {
        case ELF_LOC_REG:
            if (live || p.Reg == ELF_REG_UNDEFINED || p.Reg == ELF_REG_SAME_VALUE)
                break;
            // A register this frame does not know (one its callee changed) holds no value of it: left a register,
            // it would be read as the target's, another frame's value. A known one gives its value, and keeps
            // its name as the described part: the value is still in that register of the frame.
            if (GetReg(p.Reg, &v)) {
                const int reg = p.Reg;
                _MakeConst(p, U32(v));
                p.SubKind = ELF_LOC_REG;
                p.SubReg = reg;
            } else {
                _MakeNone(p);
            }
            break;
        case ELF_LOC_REG_VALUE:
            if (_RegPieceValue(*this, p.Kind, p.Reg, p.Offset, &v))
                _MakeConst(p, v);
            else if (!live)
                _MakeNone(p);
            break;
        case ELF_LOC_MEM_AT_SUB:
            if ((p.SubKind == ELF_LOC_REG_VALUE || p.SubKind == ELF_LOC_REG) &&
                _RegPieceValue(*this, p.SubKind, p.SubReg, p.SubOffset, &v))
                _MakeMem(p, v, ELF_LOC_MEM_OFFSET);
            else if ((p.SubKind == ELF_LOC_REG_VALUE || p.SubKind == ELF_LOC_REG) && !live)
                _MakeNone(p);
            else if (p.SubKind == ELF_LOC_CONST)
                _MakeMem(p, p.SubAddr, ELF_LOC_MEM);
            break;
        case ELF_LOC_SP_VALUE:
        case ELF_LOC_MEM_SP:
            if (GetReg(SPReg(), &v)) {
                v = U32(v + U64(I64(p.Offset)));
                p.Kind == ELF_LOC_SP_VALUE ? _MakeConst(p, v) : _MakeMem(p, v, ELF_LOC_MEM);
            }
            break;
        case ELF_LOC_FB_VALUE:
        case ELF_LOC_MEM_FB:
            if (GetFrameBase(&v)) {
                v = U32(v + U64(I64(p.Offset)));
                p.Kind == ELF_LOC_FB_VALUE ? _MakeConst(p, v) : _MakeMem(p, v, ELF_LOC_MEM);
            }
            break;
        case ELF_LOC_CFA_VALUE:
        case ELF_LOC_MEM_CFA:
            if (m_Regs->GetCFA(&v)) {
                v = U32(v + U64(I64(p.Offset)));
                p.Kind == ELF_LOC_CFA_VALUE ? _MakeConst(p, v) : _MakeMem(p, v, ELF_LOC_MEM);
            }
            break;
        case ELF_LOC_STACK_VALUE:
            // The described part's value is the object's value: a register's value (plus an offset, which a
            // register-relative address carries in its described part), or a constant, which keeps its value.
            if (p.SubKind == ELF_LOC_REG_VALUE || p.SubKind == ELF_LOC_REG || p.SubKind == ELF_LOC_MEM_AT_SUB) {
                const int kind = p.SubKind == ELF_LOC_REG ? ELF_LOC_REG : ELF_LOC_REG_VALUE;
                if (_RegPieceValue(*this, kind, p.SubReg, p.SubOffset, &v))
                    _MakeConst(p, v);
                else if (!live)
                    _MakeNone(p);
            } else if (p.SubKind == ELF_LOC_CONST) {
                _MakeConst(p, p.Value);
            }
            break;
        default: break;
        }
    }
    // Nothing of the object left: it has no location here.
    if (out.NumPieces == 1 && out.Pieces[0].Kind == ELF_LOC_NONE && loc.Pieces[0].Kind != ELF_LOC_NONE)
        return ELF_SYM_LOC{};
    return out;
}

// ---- the caller of a frame ----

namespace {

// Registers recovered for a caller: the known ones by number; the CFA from the call frame information at
// the caller's PC.
class CRecoveredRegs : public IFrameRegisters
{
public:
    std::map<int, U64> Regs;
    bool GetReg(int reg, U64* value) override
    {
        auto it = Regs.find(reg);
        if (it == Regs.end())
            return false;
        *value = it->second;
        return true;
    }
    bool AreLiveRegisters() override { return false; }
    // The PC is the address the call returns to.
    I64 GetLookupPC(I64 pc) override { return pc - 1; }
    bool GetCFA(U64* value) override { return EXPR_CfaOf(CCallFrame(0, m_Self.lock()), value); }
    std::weak_ptr<IFrameRegisters> m_Self;
};

} // namespace

bool EXPR_CfaOf(const CCallFrame& frame, U64* value)
{
    const I64 pc = frame.GetLookupPC();
    if (pc < 0)
        return false;
    const int sp = CCallFrame::SPReg();
    std::vector<ELF_SYM_LOC> rules(size_t(sp + 1));
    if (ELFAPI_GetCFIRegRules(U32(pc & ~1ll), sp + 1, rules.data()) <= sp)
        return false;
    const ELF_SYM_LOC& r = rules[size_t(sp)];
    U64 base = 0;
    if (r.NumPieces != 1 || r.Pieces[0].Kind != ELF_LOC_REG_VALUE || !frame.GetReg(r.Pieces[0].Reg, &base))
        return false;
    *value = U32(base + U64(I64(r.Pieces[0].Offset)));
    return true;
}

CCallFrame CCallFrame::UnwindCaller() const
{
    const I64 pc = GetLookupPC();
    U64 cfa = 0;
    if (pc < 0 || !GetCFA(&cfa))
        return CCallFrame();
    constexpr int kNumRegs = 16;
    std::vector<ELF_SYM_LOC> rules(kNumRegs);
    const int got = ELFAPI_GetCFIRegRules(U32(pc & ~1ll), kNumRegs, rules.data());
    auto regs = std::make_shared<CRecoveredRegs>();
    regs->m_Self = regs;
    IExprTarget* target = EXPR_GetTarget();
    for (int r = 0; r < got && r < kNumRegs; ++r) {
        const ELF_SYM_LOC& rule = rules[size_t(r)];
        if (rule.NumPieces != 1)
            continue;
        const ELF_SYM_LOC_PIECE& p = rule.Pieces[0];
        U64 v = 0;
        if (p.Kind == ELF_LOC_MEM_CFA) {
            // Saved in the frame.
            U8 bytes[4] = {};
            if (target->ReadSymData(EXPR_OnePiece(ELF_LOC_MEM, U32(cfa + U64(I64(p.Offset)))), 4, nullptr, bytes) == 0)
                regs->Regs[r] = EXPR_LoadTarget(bytes, 4);
        } else if (p.Kind == ELF_LOC_REG && (p.Reg == ELF_REG_SAME_VALUE || p.Reg == r) && IsCallClobberedReg(r)) {
            // The callee's value, not the caller's.
            continue;
        } else if (p.Kind == ELF_LOC_REG && p.Reg == ELF_REG_SAME_VALUE && GetReg(r, &v)) {
            regs->Regs[r] = v;
        } else if (p.Kind == ELF_LOC_REG && p.Reg >= 0 && p.Reg < kNumRegs && GetReg(p.Reg, &v)) {
            regs->Regs[r] = v;
        } else if (p.Kind == ELF_LOC_REG_VALUE && GetReg(p.Reg, &v)) {
            regs->Regs[r] = U32(v + U64(I64(p.Offset)));
        } else if (p.Kind == ELF_LOC_CFA_VALUE) {
            regs->Regs[r] = U32(cfa + U64(I64(p.Offset)));
        }
    }
    // The caller's stack pointer is the callee's CFA; it continues at the return address (Thumb bit off).
    regs->Regs[SPReg()] = cfa;
    auto lr = regs->Regs.find(14);
    if (lr == regs->Regs.end())
        return CCallFrame();
    regs->Regs[PCReg()] = lr->second & ~1ull;
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(lr->second & ~1ull) - 1, true);
    return CCallFrame(func, regs);
}

// ---- frame 0 of a halted target ----

namespace {

class CFrameZeroRegs : public IFrameRegisters
{
public:
    bool GetReg(int reg, U64* value) override { return EXPR_ReadTargetReg(reg, value); }
    bool AreLiveRegisters() override { return true; }
    bool GetCFA(U64* value) override
    {
        U64 pc = 0;
        if (!GetReg(CCallFrame::PCReg(), &pc))
            return false;
        // The program's call frame information first: the CFA rule sits in the stack pointer's column.
        const int sp = CCallFrame::SPReg();
        std::vector<ELF_SYM_LOC> rules(size_t(sp + 1));
        if (ELFAPI_GetCFIRegRules(U32(pc & ~1ull), sp + 1, rules.data()) > sp) {
            const ELF_SYM_LOC& r = rules[size_t(sp)];
            U64 base = 0;
            if (r.NumPieces == 1 && r.Pieces[0].Kind == ELF_LOC_REG_VALUE && GetReg(r.Pieces[0].Reg, &base)) {
                *value = U32(base + U64(I64(r.Pieces[0].Offset)));
                return true;
            }
        }
        return _UnwinderCFA(pc, value);
    }

private:
    // The core plugin's unwinder on the live registers: its CFA rule.
    bool _UnwinderCFA(U64 pc, U64* value)
    {
        const CORE_PLUGIN_API* api = Core::API();
        if (!api || !api->pfUnwind)
            return false;
        const CORE_STATIC_INFO info = Core::GetStaticInfo();
        const U32 n = info.MaxUnwindReg >= 15 && info.MaxUnwindReg < 256 ? info.MaxUnwindReg + 1 : 16;
        std::vector<U64> values(n, 0);
        std::vector<U8> states(n, CORE_REG_STATE_UNKNOWN);
        std::vector<CORE_LOC> locs(n);
        for (U32 r = 0; r < n; ++r)
            if (GetReg(int(r), &values[r]))
                states[r] = CORE_REG_STATE_VALID;
        const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(pc), true);
        CORE_FRAME_REGS cell{};
        if (func) {
            const CAddrRange range = ELFAPI_GetAddrRange(func);
            cell.FuncStart = range.Addr;
            cell.FuncEnd = range.GetEnd();
        }
        cell.NumRegs = n;
        cell.RegSize = 8;
        cell.paValue = values.data();
        cell.paState = states.data();
        cell.paSaveLoc = locs.data();
        CORE_UNWIND_REQUEST req{};
        req.NumRegs = n;
        req.NewSP = ~0ull;
        req.NewPC = ~0ull;
        req.paSaveLoc = locs.data();
        if (api->pfUnwind(&cell, &req) != 0)
            return false;
        const U32 cfaReg = info.CFAReg ? info.CFAReg : U32(CCallFrame::SPReg());
        if (cfaReg >= n || locs[cfaReg].NumPieces != 1)
            return false;
        const CORE_LOC_PIECE& p = locs[cfaReg].aPieces[0];
        if (p.Kind != CORE_LOC_KIND_REG_OFFSET || p.Reg < 0 || U32(p.Reg) >= n || states[U32(p.Reg)] != 0)
            return false;
        U64 base = values[U32(p.Reg)];
        if (U32(p.Reg) == U32(CCallFrame::SPReg()) && req.NewSP != ~0ull)
            base = req.NewSP;
        *value = U32(base + U64(I64(p.Offset)));
        return true;
    }
};

// The frame 0 of the halted target, or the default frame.
CCallFrame _FrameZero()
{
    U64 pc = 0;
    if (!EXPR_ReadTargetReg(CCallFrame::PCReg(), &pc))
        return CCallFrame();
    return CCallFrame(ELFAPI_GetFuncByAddr(U32(pc & ~1ull), true), std::make_shared<CFrameZeroRegs>());
}

} // namespace

int CFrameZeroCallStack::GetSelectedFrameIndex() { return GetNumFrames() ? 0 : -1; }

int CFrameZeroCallStack::GetNumFrames()
{
    // The registers come through the target data cache, which lives on the GUI thread.
    if (!HOST_IsGuiThread())
        return 0;
    IExprTarget* t = EXPR_GetTarget();
    return t->IsConnected() && t->IsHalted() ? 1 : 0;
}

CCallFrame CFrameZeroCallStack::GetFrame(int index, int)
{
    if (index != 0 || !GetNumFrames())
        return CCallFrame();
    return _FrameZero();
}

int CFrameZeroCallStack::FindFrameIndex(ELF_SYM_HANDLE func)
{
    if (!func || !GetNumFrames())
        return -1;
    return _FrameZero().GetFunc() == func ? 0 : -1;
}
