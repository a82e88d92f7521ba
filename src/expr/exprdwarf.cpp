// Values that locations compute: the DWARF expression stack machine over a call frame's registers and the
// target's memory, for the locations of optimised code that the two-piece location cannot hold (values
// computed from registers and constants, values a parameter had at its function's entry).
#include "expr/callframe.h"
#include "expr/expr_internal.h"
#include "expr/exprtarget.h"
#include "symbols/symloc.h"

#include <vector>

namespace {

// Entry values nest through callers; deeper chains are not followed.
constexpr int kMaxEntryDepth = 4;
constexpr size_t kMaxStack = 64;

// The DWARF generic type of the target: 32 bits.
U64 _Word(U64 v) { return v & 0xFFFFFFFFull; }

I64 _Signed(U64 v) { return I64(I32(U32(v))); }

bool _ReadMemory(U64 addr, int size, U64* value)
{
    if (size < 1 || size > 8)
        return false;
    U8 bytes[8] = {};
    if (EXPR_GetTarget()->ReadSymData(EXPR_OnePiece(ELF_LOC_MEM, U32(addr)), U32(size), nullptr, bytes) != 0)
        return false;
    *value = EXPR_LoadTarget(bytes, size);
    return true;
}

EXPR_DWARF_RESULT _Eval(const std::vector<ELF_LOC_OP>& ops, const CCallFrame& frame, int depth);

int _RegOf(const ELF_LOC_OP& o)
{
    if (o.Op >= DW_OP_reg0 && o.Op <= DW_OP_reg31)
        return o.Op - DW_OP_reg0;
    return o.Op == DW_OP_regx ? int(o.Op1) : -1;
}

// The value an entry value's block names: what a register held when the frame's function was entered
// (the block is that register), or the value it then pointed to (the block reads through it: the
// register plus 0, dereferenced). Both come from the call site in the caller, whose expressions are
// evaluated in the caller's frame as values, as gdb evaluates them.
bool _EntryValue(const std::vector<U8>& block, const CCallFrame& frame, int depth, U64* value)
{
    if (depth >= kMaxEntryDepth)
        return false;
    const std::vector<ELF_LOC_OP> sub = ELFAPI_ReadLocOps(block);
    int reg = -1;
    int deref = 0;
    if (sub.size() == 1) {
        reg = _RegOf(sub[0]);
    } else if (sub.size() == 2 && (sub[1].Op == DW_OP_deref || sub[1].Op == DW_OP_deref_size)) {
        const U8 op = sub[0].Op;
        const bool breg = op >= DW_OP_breg0 && op <= DW_OP_breg31;
        const U64 offset = breg ? sub[0].Op1 : sub[0].Op2;
        if ((breg || op == DW_OP_bregx) && offset == 0) {
            reg = breg ? op - DW_OP_breg0 : int(sub[0].Op1);
            deref = sub[1].Op == DW_OP_deref ? 4 : int(sub[1].Op1);
        }
    }
    if (reg < 0 || deref < 0 || deref > 8)
        return false;
    const CCallFrame caller = frame.UnwindCaller();
    const I64 ret = caller.GetPC();
    if (!caller.IsValid() || ret <= 0)
        return false;
    for (const ELF_CALL_SITE_PARAM& p : ELFAPI_GetCallSiteParams(U32(ret) - 1, U32(ret), U32(ret))) {
        if (p.Reg != reg)
            continue;
        const std::vector<ELF_LOC_OP>& expr = deref ? p.DataValue : p.Value;
        if (expr.empty())
            return false;
        const EXPR_DWARF_RESULT r = _Eval(expr, caller, depth + 1);
        U64 v = 0;
        // A call-site value is a value; a lone register names the register's value.
        if (r.Kind == EXPR_DWARF_RESULT::VALUE || r.Kind == EXPR_DWARF_RESULT::MEMORY)
            v = r.Value;
        else if (r.Kind != EXPR_DWARF_RESULT::REGISTER || !caller.GetReg(r.Reg, &v))
            return false;
        if (deref && deref < 8)
            v &= (1ull << (8 * deref)) - 1;
        *value = v;
        return true;
    }
    return false;
}

EXPR_DWARF_RESULT _Eval(const std::vector<ELF_LOC_OP>& ops, const CCallFrame& frame, int depth)
{
    EXPR_DWARF_RESULT result;
    // What the operations so far describe: memory at the top of the stack unless an operation said
    // otherwise; a piece takes it and starts the next part anew.
    enum
    {
        AT_MEMORY,
        IN_REGISTER,
        STACK_VALUE,
        IMPLICIT_VALUE,
        IMPLICIT_POINTER
    } where = AT_MEMORY;
    int whereReg = -1;
    U64 implicitValue = 0;
    ELF_SYM_HANDLE implicitTarget = 0;
    I64 implicitOffset = 0;
    std::vector<EXPR_DWARF_RESULT> pieces;
    std::vector<U64> st;
    auto push = [&](U64 v) {
        if (st.size() >= kMaxStack)
            return false;
        st.push_back(_Word(v));
        return true;
    };
    auto pop = [&](U64* v) {
        if (st.empty())
            return false;
        *v = st.back();
        st.pop_back();
        return true;
    };
    // A register, a stack value or an implicit location is the whole object or a piece of it: nothing but a
    // piece may follow.
    auto composes = [&](size_t i) {
        return i + 1 == ops.size() || ops[i + 1].Op == DW_OP_piece || ops[i + 1].Op == DW_OP_nop;
    };
    // The part described so far, as a piece of size bytes (0: the whole object).
    auto part = [&](U32 size, EXPR_DWARF_RESULT* out) {
        out->Size = size;
        switch (where) {
        case IN_REGISTER:
            out->Kind = EXPR_DWARF_RESULT::REGISTER;
            out->Reg = whereReg;
            return true;
        case STACK_VALUE:
            if (st.empty())
                return false;
            out->Kind = EXPR_DWARF_RESULT::VALUE;
            out->Value = st.back();
            return true;
        case IMPLICIT_VALUE:
            out->Kind = EXPR_DWARF_RESULT::VALUE;
            out->Value = implicitValue;
            return true;
        case IMPLICIT_POINTER:
            out->Kind = EXPR_DWARF_RESULT::IMPLICIT_POINTER;
            out->Target = implicitTarget;
            out->Offset = implicitOffset;
            return true;
        default:
            // A piece without a location is a part the compiler did away with.
            out->Kind = st.empty() ? EXPR_DWARF_RESULT::NONE : EXPR_DWARF_RESULT::MEMORY;
            out->Value = st.empty() ? 0 : st.back();
            return true;
        }
    };
    // The index of the operation at a byte offset of the expression; ops.size() for its end.
    auto at = [&](I64 offset, size_t* index) {
        if (offset > I64(ops.back().Offset)) {
            *index = ops.size();
            return true;
        }
        for (size_t k = 0; k < ops.size(); ++k) {
            if (I64(ops[k].Offset) == offset) {
                *index = k;
                return true;
            }
        }
        return false;
    };
    // Branches may loop; a well-formed expression never runs this long.
    size_t steps = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (++steps > 10000)
            return result;
        const ELF_LOC_OP& o = ops[i];
        const U8 op = o.Op;
        U64 a = 0, b = 0, v = 0;
        if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
            if (!push(op - DW_OP_lit0))
                return result;
            continue;
        }
        if (_RegOf(o) >= 0) {
            const int reg = _RegOf(o);
            if (composes(i)) {
                where = IN_REGISTER;
                whereReg = reg;
                continue;
            }
            // Not a location of its own: its value for the rest of the expression.
            if (!frame.GetReg(reg, &v) || !push(v))
                return result;
            continue;
        }
        if ((op >= DW_OP_breg0 && op <= DW_OP_breg31) || op == DW_OP_bregx) {
            const int reg = op == DW_OP_bregx ? int(o.Op1) : op - DW_OP_breg0;
            const U64 offset = op == DW_OP_bregx ? o.Op2 : o.Op1;
            if (!frame.GetReg(reg, &v) || !push(v + offset))
                return result;
            continue;
        }
        switch (op) {
        case DW_OP_addr:
        case DW_OP_const1u:
        case DW_OP_const1s:
        case DW_OP_const2u:
        case DW_OP_const2s:
        case DW_OP_const4u:
        case DW_OP_const4s:
        case DW_OP_const8u:
        case DW_OP_const8s:
        case DW_OP_constu:
        case DW_OP_consts:
            if (!push(o.Op1))
                return result;
            break;
        case DW_OP_fbreg:
            if (!frame.GetFrameBase(&v) || !push(v + o.Op1))
                return result;
            break;
        case DW_OP_call_frame_cfa:
            if (!frame.GetCFA(&v) || !push(v))
                return result;
            break;
        case DW_OP_dup:
            if (st.empty() || !push(st.back()))
                return result;
            break;
        case DW_OP_drop:
            if (!pop(&a))
                return result;
            break;
        case DW_OP_over:
            if (st.size() < 2 || !push(st[st.size() - 2]))
                return result;
            break;
        case DW_OP_pick:
            if (o.Op1 >= st.size() || !push(st[st.size() - 1 - size_t(o.Op1)]))
                return result;
            break;
        case DW_OP_swap:
            if (st.size() < 2)
                return result;
            std::swap(st[st.size() - 1], st[st.size() - 2]);
            break;
        case DW_OP_rot:
            if (st.size() < 3)
                return result;
            std::swap(st[st.size() - 1], st[st.size() - 2]);
            std::swap(st[st.size() - 2], st[st.size() - 3]);
            break;
        case DW_OP_deref:
        case DW_OP_deref_size: {
            const int size = op == DW_OP_deref ? 4 : int(o.Op1);
            if (!pop(&a) || !_ReadMemory(a, size, &v) || !push(v))
                return result;
            break;
        }
        case DW_OP_abs:
        case DW_OP_neg:
        case DW_OP_not:
            if (!pop(&a))
                return result;
            v = op == DW_OP_abs   ? U64(_Signed(a) < 0 ? -_Signed(a) : _Signed(a))
                : op == DW_OP_neg ? U64(-_Signed(a))
                                  : ~a;
            push(v);
            break;
        case DW_OP_plus_uconst:
            if (!pop(&a) || !push(a + o.Op1))
                return result;
            break;
        case DW_OP_and:
        case DW_OP_or:
        case DW_OP_xor:
        case DW_OP_plus:
        case DW_OP_minus:
        case DW_OP_mul:
        case DW_OP_div:
        case DW_OP_mod:
        case DW_OP_shl:
        case DW_OP_shr:
        case DW_OP_shra:
        case DW_OP_eq:
        case DW_OP_ne:
        case DW_OP_lt:
        case DW_OP_gt:
        case DW_OP_le:
        case DW_OP_ge:
            if (!pop(&b) || !pop(&a))
                return result;
            switch (op) {
            case DW_OP_and: v = a & b; break;
            case DW_OP_or: v = a | b; break;
            case DW_OP_xor: v = a ^ b; break;
            case DW_OP_plus: v = a + b; break;
            case DW_OP_minus: v = a - b; break;
            case DW_OP_mul: v = a * b; break;
            case DW_OP_div:
                if (b == 0 || (_Signed(a) == INT32_MIN && _Signed(b) == -1))
                    return result;
                v = U64(_Signed(a) / _Signed(b));
                break;
            case DW_OP_mod:
                if (b == 0)
                    return result;
                v = a % b;
                break;
            case DW_OP_shl: v = b < 32 ? a << b : 0; break;
            case DW_OP_shr: v = b < 32 ? a >> b : 0; break;
            case DW_OP_shra: v = U64(_Signed(a) >> (b < 31 ? b : 31)); break;
            case DW_OP_eq: v = a == b; break;
            case DW_OP_ne: v = a != b; break;
            case DW_OP_lt: v = _Signed(a) < _Signed(b); break;
            case DW_OP_gt: v = _Signed(a) > _Signed(b); break;
            case DW_OP_le: v = _Signed(a) <= _Signed(b); break;
            case DW_OP_ge: v = _Signed(a) >= _Signed(b); break;
            default: break;
            }
            push(v);
            break;
        case DW_OP_skip:
        case DW_OP_bra: {
            if (op == DW_OP_bra) {
                if (!pop(&a))
                    return result;
                if (a == 0)
                    break;
            }
            // The target counts from the end of this operation: the start of the next one (2 bytes of
            // operand after the operation's own byte).
            size_t next = 0;
            if (!at(I64(o.Offset) + 3 + I64(I16(U16(o.Op1))), &next))
                return result;
            i = next - 1; // the loop's increment takes it there
            break;
        }
        case DW_OP_entry_value:
        case DW_OP_GNU_entry_value:
            if (!_EntryValue(o.Block, frame, depth, &v) || !push(v))
                return result;
            break;
        case DW_OP_implicit_value:
            // The object's bytes themselves (of a number: least significant first in the program's order).
            if (!composes(i) || o.Block.empty() || o.Block.size() > 8)
                return result;
            where = IMPLICIT_VALUE;
            implicitValue = EXPR_LoadTarget(o.Block.data(), int(o.Block.size()));
            break;
        case DW_OP_implicit_pointer:
        case DW_OP_GNU_implicit_pointer:
            if (!composes(i))
                return result;
            where = IMPLICIT_POINTER;
            implicitTarget = ELFAPI_GetSymAtDieOffset(o.Op1);
            implicitOffset = I64(o.Op2);
            if (!implicitTarget)
                return result;
            break;
        case DW_OP_stack_value:
            if (!composes(i) || st.empty())
                return result;
            where = STACK_VALUE;
            break;
        case DW_OP_piece: {
            EXPR_DWARF_RESULT piece;
            if (o.Op1 == 0 || o.Op1 > 0xFFFF || !part(U32(o.Op1), &piece))
                return result;
            pieces.push_back(piece);
            // The next part starts anew: its own location, its own stack.
            where = AT_MEMORY;
            st.clear();
            break;
        }
        case DW_OP_nop: break;
        default:
            // Bit pieces and typed operations: not evaluated.
            return result;
        }
    }
    if (!pieces.empty()) {
        result.Kind = EXPR_DWARF_RESULT::COMPOSITE;
        result.Pieces = std::move(pieces);
        return result;
    }
    if (!part(0, &result))
        return EXPR_DWARF_RESULT();
    return result;
}

} // namespace

EXPR_DWARF_RESULT EXPR_EvalLocOps(const std::vector<ELF_LOC_OP>& ops, const CCallFrame& frame)
{
    if (ops.empty())
        return EXPR_DWARF_RESULT();
    return _Eval(ops, frame, 0);
}

bool EXPR_NeedsLocOps(const std::vector<ELF_LOC_OP>& ops)
{
    // The two-piece location holds registers, addresses and frame offsets, also as two pieces; a value
    // computed from them, a read through memory, an entry value, a branch, an implicit pointer or a third
    // piece need the expression.
    int pieces = 0;
    for (const ELF_LOC_OP& o : ops) {
        const U8 op = o.Op;
        if ((op >= DW_OP_reg0 && op <= DW_OP_reg31) || (op >= DW_OP_breg0 && op <= DW_OP_breg31))
            continue;
        switch (op) {
        case DW_OP_regx:
        case DW_OP_bregx:
        case DW_OP_fbreg:
        case DW_OP_addr:
        case DW_OP_plus_uconst:
        case DW_OP_call_frame_cfa:
        case DW_OP_nop: break;
        case DW_OP_piece:
            if (++pieces > 2)
                return true;
            break;
        case DW_OP_bit_piece: return false;
        default: return true;
        }
    }
    return false;
}

std::vector<ELF_LOC_OP> EXPR_GetLocOps(ELF_SYM_HANDLE handle, U32 pc)
{
    // Locals are located again whenever they are asked for; their expressions at a PC do not change. The
    // caller gets a copy: a later insert may move the cache's values.
    typedef QPair<ELF_SYM_HANDLE, U32> KEY;
    static EXPR_STAMPED_CACHE<KEY, std::vector<ELF_LOC_OP>>* cache =
        new EXPR_STAMPED_CACHE<KEY, std::vector<ELF_LOC_OP>>;
    cache->Validate();
    const KEY key(handle, pc);
    auto it = cache->Entries.constFind(key);
    if (it != cache->Entries.constEnd())
        return it.value();
    if (cache->Entries.size() > 20000)
        cache->Entries.clear();
    std::vector<ELF_LOC_OP> ops = ELFAPI_GetSymLocOps(handle, pc);
    cache->Entries.insert(key, ops);
    return ops;
}
