// Symbol locations: DWARF location expressions and location lists reduced to the two-piece ELF_SYM_LOC.
// The expression is not evaluated here; frame-relative pieces are resolved later against a call frame.
#include "symbols/elf_internal.h"

#include <cstring>
#include <vector>

namespace {

// The load asks whether each local is static; its answer needs no report of what the decoder skipped.
bool s_quiet = false;

void _LocReport(int code)
{
    if (!s_quiet)
        _LogError(code);
}

bool _IsRegKind(int kind) { return kind == ELF_LOC_REG || kind == ELF_LOC_REG_VALUE; }

bool _IsMemKind(int kind)
{
    switch (kind) {
    case ELF_LOC_MEM:
    case ELF_LOC_MEM_OFFSET:
    case ELF_LOC_MEM_AT_SUB:
    case ELF_LOC_MEM_SP:
    case ELF_LOC_MEM_FB:
    case ELF_LOC_MEM_CFA:
    case ELF_LOC_ENTRY_VALUE:
    case ELF_LOC_STACK_VALUE: return true;
    default: return false;
    }
}

U32 NumPieces(const ELF_SYM_LOC& loc) { return loc.NumPieces > 2 ? 2 : loc.NumPieces; }

struct LocOp
{
    Dwarf_Small Op;
    Dwarf_Unsigned Op1, Op2, Op3; // as libdwarf gives them; a block operand is its length and address
    Dwarf_Unsigned Offset = 0;    // of the operation in its expression
};

// Reads the operations of a raw expression block (an entry value's operand, a test's block). libdwarf of
// this platform refuses to read blocks that do not lie inside one of its loaded sections, so the layer
// reads these itself. Every operand is checked against the block's end; a truncated operation or an
// operation of unknown length ends the block with -1.
int _ReadLocOps(const U8* data, U64 len, std::vector<LocOp>& ops)
{
    ELF_CTX* ctx = _DwarfCtx();
    ELF_DWARF_CURSOR rd{data, data + len, ctx && _IsBigEndian(ctx)};
    const U8*& p = rd.p;
    const U8* const end = rd.end;
    bool& ok = rd.ok;
    auto fixed = [&](int n) -> Dwarf_Unsigned { return rd.Fixed(n); };
    auto sfixed = [&](int n) -> Dwarf_Unsigned { return rd.SignedFixed(n); };
    auto uleb = [&]() -> Dwarf_Unsigned { return rd.Uleb(); };
    auto sleb = [&]() -> Dwarf_Unsigned { return Dwarf_Unsigned(rd.Sleb()); };
    auto block = [&](Dwarf_Unsigned n, Dwarf_Unsigned* ptr) {
        if (U64(end - p) < n) {
            ok = false;
            return;
        }
        *ptr = Dwarf_Unsigned(uintptr_t(p));
        p += n;
    };
    while (p < end) {
        LocOp o = {*p, 0, 0, 0, Dwarf_Unsigned(p - data)};
        ++p;
        Dwarf_Small op = o.Op;
        if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
            o.Op1 = sleb();
        } else if ((op >= DW_OP_lit0 && op <= DW_OP_lit31) || (op >= DW_OP_reg0 && op <= DW_OP_reg31)) {
        } else {
            switch (op) {
            case DW_OP_addr: o.Op1 = fixed(4); break;
            case DW_OP_const1u:
            case DW_OP_pick:
            case DW_OP_deref_size:
            case DW_OP_xderef_size: o.Op1 = fixed(1); break;
            case DW_OP_const1s: o.Op1 = sfixed(1); break;
            case DW_OP_const2u:
            case DW_OP_call2: o.Op1 = fixed(2); break;
            case DW_OP_const2s:
            case DW_OP_skip:
            case DW_OP_bra: o.Op1 = sfixed(2); break;
            case DW_OP_const4u:
            case DW_OP_call4:
            case DW_OP_call_ref:
            case DW_OP_GNU_parameter_ref: o.Op1 = fixed(4); break;
            case DW_OP_const4s: o.Op1 = sfixed(4); break;
            case DW_OP_const8u:
            case DW_OP_const8s: o.Op1 = fixed(8); break;
            case DW_OP_constu:
            case DW_OP_plus_uconst:
            case DW_OP_regx:
            case DW_OP_piece:
            case DW_OP_addrx:
            case DW_OP_constx:
            case DW_OP_convert:
            case DW_OP_reinterpret:
            case DW_OP_GNU_addr_index:
            case DW_OP_GNU_const_index:
            case DW_OP_GNU_convert:
            case DW_OP_GNU_reinterpret: o.Op1 = uleb(); break;
            case DW_OP_consts:
            case DW_OP_fbreg: o.Op1 = sleb(); break;
            case DW_OP_bregx:
                o.Op1 = uleb();
                o.Op2 = sleb();
                break;
            case DW_OP_bit_piece:
            case DW_OP_regval_type:
            case DW_OP_GNU_regval_type:
                o.Op1 = uleb();
                o.Op2 = uleb();
                break;
            case DW_OP_deref_type:
            case DW_OP_xderef_type:
            case DW_OP_GNU_deref_type:
                o.Op1 = fixed(1);
                o.Op2 = uleb();
                break;
            case DW_OP_implicit_pointer:
            case DW_OP_GNU_implicit_pointer:
                o.Op1 = fixed(4);
                o.Op2 = sleb();
                break;
            case DW_OP_implicit_value:
            case DW_OP_entry_value:
            case DW_OP_GNU_entry_value:
                o.Op1 = uleb();
                if (ok)
                    block(o.Op1, &o.Op2);
                break;
            case DW_OP_const_type:
            case DW_OP_GNU_const_type:
                o.Op1 = uleb();
                o.Op2 = fixed(1);
                if (ok)
                    block(o.Op2, &o.Op3);
                break;
            default:
                // Operations without operands; any other is of unknown length.
                if (!(op == DW_OP_deref || (op >= DW_OP_dup && op <= DW_OP_over) ||
                      (op >= DW_OP_swap && op <= DW_OP_plus) || (op >= DW_OP_shl && op <= DW_OP_xor) ||
                      (op >= DW_OP_eq && op <= DW_OP_ne) || op == DW_OP_nop || op == DW_OP_push_object_address ||
                      op == DW_OP_form_tls_address || op == DW_OP_call_frame_cfa || op == DW_OP_stack_value ||
                      op == DW_OP_GNU_push_tls_address || op == DW_OP_GNU_uninit))
                    ok = false;
                break;
            }
        }
        if (!ok)
            return -1;
        ops.push_back(o);
    }
    return 0;
}

int _DecodeLocExpr(U32 pc, int attr, const std::vector<LocOp>& ops, ELF_SYM_LOC* out);

// An entry value's operand block: its first piece.
int _DecodeBlock(const U8* data, U64 len, U32 pc, int attr, ELF_SYM_LOC* out)
{
    std::vector<LocOp> ops;
    if (!data) {
        _RaiseDwarfError(25, "dwarf_loclist_from_expr");
        return -1;
    }
    if (_ReadLocOps(data, len, ops) != 0) {
        _RaiseDwarfError(5, "dwarf_loclist_from_expr");
        return -1;
    }
    return _DecodeLocExpr(pc, attr, ops, out);
}

// One operation into one piece; -1 (piece zeroed) for an operation without a piece of its own.
int _DecodeLocOp(U32 pc, int attr, Dwarf_Small op, Dwarf_Unsigned op1, Dwarf_Unsigned op2, Dwarf_Unsigned op3,
                 ELF_SYM_LOC_PIECE* piece)
{
    std::memset(piece, 0, sizeof *piece);
    auto bregPiece = [&](int reg, I64 offset) {
        if (attr == DW_AT_frame_base) {
            piece->Kind = ELF_LOC_REG_VALUE;
            piece->Reg = reg;
            piece->Offset = I32(offset);
        } else {
            piece->Kind = ELF_LOC_MEM_AT_SUB;
            piece->SubKind = ELF_LOC_REG_VALUE;
            piece->SubReg = reg;
            piece->SubOffset = I32(offset);
        }
    };
    auto implicitPiece = [&](Dwarf_Unsigned len, Dwarf_Unsigned ptr) {
        if (len > 8) {
            _LocReport(103);
            len = 8;
        }
        piece->Kind = ELF_LOC_CONST;
        piece->Size = U32(len);
        const U8* p = reinterpret_cast<const U8*>(uintptr_t(ptr));
        for (Dwarf_Unsigned i = 0; p && i < len; ++i)
            piece->Value |= U64(p[i]) << (8 * i);
    };
    if (op >= DW_OP_const1u && op <= DW_OP_consts) {
        piece->Kind = ELF_LOC_CONST;
        piece->Value = op1;
        return 0;
    }
    // Compilers write small constants (a variable optimised to 0 or 1) as literals.
    if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
        piece->Kind = ELF_LOC_CONST;
        piece->Value = U64(op - DW_OP_lit0);
        return 0;
    }
    if (op >= DW_OP_reg0 && op <= DW_OP_reg31) {
        piece->Kind = ELF_LOC_REG;
        piece->Reg = op - DW_OP_reg0;
        return 0;
    }
    if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
        bregPiece(op - DW_OP_breg0, I64(op1));
        return 0;
    }
    switch (op) {
    case DW_OP_addr:
        piece->Kind = ELF_LOC_MEM;
        piece->Addr = U32(op1);
        return 0;
    case DW_OP_plus_uconst:
        piece->Kind = ELF_LOC_MEMBER;
        piece->Offset = I32(op1);
        return 0;
    case DW_OP_regx:
    case DW_OP_regval_type:
        piece->Kind = ELF_LOC_REG;
        piece->Reg = I32(op1);
        return 0;
    case DW_OP_fbreg:
        piece->Kind = ELF_LOC_MEM_FB;
        piece->Offset = I32(I64(op1));
        return 0;
    case DW_OP_bregx: bregPiece(I32(op1), I64(op2)); return 0;
    case DW_OP_call_frame_cfa: {
        ELF_CTX* ctx = _DwarfCtx();
        if (_IsFirstCtx(ctx))
            *piece = ELF_GetCfaRule(ctx, pc).Pieces[0];
        return 0;
    }
    case DW_OP_implicit_value: implicitPiece(op1, op2); return 0;
    case DW_OP_const_type:
        // operands: the base type, the length of the constant, the constant's bytes
        implicitPiece(op2, op3);
        return 0;
    case DW_OP_entry_value:
    case DW_OP_GNU_entry_value: {
        // Entry values nest only one deep in practice; a deeper nest is damaged input that would
        // otherwise recurse once per two bytes of the block.
        static int s_depth = 0;
        ELF_SYM_LOC subLoc = {};
        int res = -1;
        if (s_depth < 4) {
            ++s_depth;
            res = _DecodeBlock(reinterpret_cast<const U8*>(uintptr_t(op2)), op1, pc, attr, &subLoc);
            --s_depth;
        }
        if (res < 0 || subLoc.NumPieces == 0) {
            _LocReport(104);
            return 0;
        }
        piece->Kind = ELF_LOC_ENTRY_VALUE;
        piece->SubKind = subLoc.Pieces[0].Kind;
        piece->SubAddr = subLoc.Pieces[0].Addr;
        piece->SubReg = subLoc.Pieces[0].Reg;
        piece->SubOffset = subLoc.Pieces[0].Offset;
        return 0;
    }
    default: return -1;
    }
}

int _DecodeLocExpr(U32 pc, int attr, const std::vector<LocOp>& ops, ELF_SYM_LOC* out)
{
    ELF_SYM_LOC loc = {};
    Dwarf_Small lastOp = 0;
    for (const LocOp& o : ops) {
        Dwarf_Small op = o.Op;
        Dwarf_Unsigned op1 = o.Op1, op2 = o.Op2, op3 = o.Op3;
        lastOp = op;
        ELF_SYM_LOC_PIECE piece;
        if (_DecodeLocOp(pc, attr, op, op1, op2, op3, &piece) == 0) {
            if (loc.NumPieces >= 2) {
                _LocReport(105);
                break;
            }
            loc.Pieces[loc.NumPieces++] = piece;
            continue;
        }
        if (op == DW_OP_piece) {
            if (loc.NumPieces)
                loc.Pieces[loc.NumPieces - 1].Size = U32(op1);
        } else if (op == DW_OP_stack_value) {
        } else if (op == DW_OP_bit_piece) {
            _LocReport(106);
        } else {
            _LocReport(107);
        }
    }
    if (loc.NumPieces == 2 && loc.Pieces[1].Kind == ELF_LOC_MEMBER) {
        ELF_SYM_LOC_PIECE& first = loc.Pieces[0];
        I32 added = loc.Pieces[1].Offset;
        if (first.Kind == ELF_LOC_MEM) {
            first.Addr += U32(added);
        } else if (first.Kind == ELF_LOC_REG) {
            first.Kind = ELF_LOC_REG_VALUE;
            first.Offset = added;
        } else {
            // Target address arithmetic wraps, as on the 32-bit target (damaged operands must not overflow).
            first.Offset = I32(U32(first.Offset) + U32(added));
        }
        loc.Pieces[1] = {};
        loc.NumPieces = 1;
    }
    if (lastOp == DW_OP_stack_value && loc.NumPieces == 1) {
        ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
        // An entry value already is a value. A register-relative address keeps its described part
        // (register and offset): copying its own unused fields over them would lose the register.
        if (p.Kind == ELF_LOC_MEM_AT_SUB) {
            p.SubKind = p.Kind;
            p.Kind = ELF_LOC_STACK_VALUE;
        } else if (p.Kind != ELF_LOC_ENTRY_VALUE && p.Kind != ELF_LOC_NONE) {
            p.SubKind = p.Kind;
            p.SubAddr = p.Addr;
            p.SubReg = p.Reg;
            p.SubOffset = p.Offset;
            p.Kind = ELF_LOC_STACK_VALUE;
        }
    }
    if (loc.NumPieces == 0)
        return -1;
    *out = loc;
    return 0;
}

// The address at which the function that holds a DIE is entered (its subprogram's first range); 0 when
// unknown.
U32 _FuncEntryOf(Dwarf_Die die)
{
    if (!die)
        return 0;
    Dwarf_Die func = die;
    if (_DieTag(die) != DW_TAG_subprogram) {
        const Dwarf_Off off = _FindEnclosingTag(die, DW_TAG_subprogram);
        func = off ? _GetDieAtOffset(off, _DieIsInfo(die)) : nullptr;
    }
    U32 pair[2] = {};
    return func && _GetDieRanges(func, 1, pair) > 0 ? pair[0] : 0;
}

// The operations of the description that covers pc (the first non-empty one for pc 0 and 0xFFFFFFFF): 0, or
// -1 when none covers it. libdwarf hands the entries' cooked bounds (the unit's base address applied), so
// base is 0 for them. Operand blocks point into libdwarf's records of the head. An entry's range is
// half-open: one that covers no address (GCC writes them where a value and then a register take over at
// one address) is passed over, except at the entry of the DIE's function, where such an entry is the
// value there, as gdb takes it.
int _SelectLocOps(Dwarf_Loc_Head_c head, Dwarf_Unsigned count, U32 pc, U32 base, Dwarf_Die die, std::vector<LocOp>& ops)
{
    int entry = -1; // the function's entry is looked up once, when an empty range starts at pc
    for (Dwarf_Unsigned i = 0; i < count; ++i) {
        Dwarf_Small lle = 0, source = 0;
        Dwarf_Unsigned rawLow = 0, rawHigh = 0;
        Dwarf_Bool noAddr = 0;
        Dwarf_Addr low = 0, high = 0;
        Dwarf_Unsigned numOps = 0, exprOffset = 0, descOffset = 0;
        Dwarf_Locdesc_c desc = nullptr;
        // The cooked bounds: the unit's base address and base-address entries are already applied.
        if (ELF_DW(dwarf_get_locdesc_entry_d, head, i, &lle, &rawLow, &rawHigh, &noAddr, &low, &high, &numOps, &desc,
                   &source, &exprOffset, &descOffset) != DW_DLV_OK)
            return -1;
        if (numOps == 0 || !desc)
            continue;
        bool take = pc == 0 || pc == 0xFFFFFFFFu;
        if (!take) {
            U32 start = U32(low + base);
            U64 end64 = U64(U32(high)) + base;
            U32 end = high > 0xFFFFFFFFull || end64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : U32(end64);
            // An expression (not a list) applies everywhere.
            if (source == 0)
                take = true;
            else if (start == end && pc == start) {
                if (entry < 0)
                    entry = int(_FuncEntryOf(die) == pc);
                take = entry == 1;
            } else
                take = start <= pc && pc < end;
        }
        if (!take)
            continue;
        for (Dwarf_Unsigned k = 0; k < numOps; ++k) {
            LocOp o = {};
            if (ELF_DW(dwarf_get_location_op_value_c, desc, k, &o.Op, &o.Op1, &o.Op2, &o.Op3, &o.Offset) != DW_DLV_OK)
                break;
            ops.push_back(o);
        }
        return 0;
    }
    return -1;
}

// Takes the description that covers pc and decodes it.
int _SelectLocDesc(Dwarf_Loc_Head_c head, Dwarf_Unsigned count, U32 pc, U32 base, Dwarf_Die die, int attr,
                   ELF_SYM_LOC* out)
{
    *out = {};
    std::vector<LocOp> ops;
    if (_SelectLocOps(head, count, pc, base, die, ops) != 0)
        return -1;
    return _DecodeLocExpr(pc, attr, ops, out);
}

// Operations as the layer's users get them: operand blocks copied out of libdwarf's records.
void _ExportOps(const std::vector<LocOp>& in, std::vector<ELF_LOC_OP>* out)
{
    out->clear();
    for (const LocOp& o : in) {
        ELF_LOC_OP e;
        e.Op = o.Op;
        e.Op1 = o.Op1;
        e.Op2 = o.Op2;
        e.Offset = U32(o.Offset);
        const U8* block = nullptr;
        U64 len = 0;
        switch (o.Op) {
        case DW_OP_entry_value:
        case DW_OP_GNU_entry_value:
        case DW_OP_implicit_value:
            block = reinterpret_cast<const U8*>(uintptr_t(o.Op2));
            len = o.Op1;
            e.Op2 = 0;
            break;
        case DW_OP_const_type:
        case DW_OP_GNU_const_type:
            block = reinterpret_cast<const U8*>(uintptr_t(o.Op3));
            len = o.Op2;
            e.Op2 = 0;
            break;
        default: break;
        }
        if (block && len > 0 && len < 0x10000)
            e.Block.assign(block, block + len);
        out->push_back(std::move(e));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Predicates

bool ELF_IsMixedLoc(const ELF_SYM_LOC& loc)
{
    bool reg = false, mem = false;
    for (U32 i = 0; i < NumPieces(loc); ++i) {
        reg |= _IsRegKind(loc.Pieces[i].Kind);
        mem |= _IsMemKind(loc.Pieces[i].Kind);
    }
    return reg && mem;
}

bool ELF_IsRegLoc(const ELF_SYM_LOC& loc)
{
    if (NumPieces(loc) == 0 || !_IsRegKind(loc.Pieces[0].Kind))
        return false;
    return NumPieces(loc) == 1 || !ELF_IsMixedLoc(loc);
}

bool ELF_IsMemLoc(const ELF_SYM_LOC& loc)
{
    if (NumPieces(loc) == 0 || !_IsMemKind(loc.Pieces[0].Kind))
        return false;
    return NumPieces(loc) == 1 || !ELF_IsMixedLoc(loc);
}

bool _IsLocAvailable(const ELF_SYM_LOC& loc)
{
    for (U32 i = 0; i < NumPieces(loc); ++i) {
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[i];
        if (p.Kind == ELF_LOC_CONST || p.Kind == ELF_LOC_MEM || p.Kind == ELF_LOC_MEM_OFFSET)
            continue;
        if (_IsRegKind(p.Kind) && p.Reg != ELF_REG_UNDEFINED && p.Reg != ELF_REG_SAME_VALUE)
            continue;
        return false;
    }
    return true;
}

namespace {

// Operations whose operands this layer and libdwarf read alike (4-byte addresses and references); an
// expression of these alone can be decoded here without asking libdwarf for its location description.
// Optimised code describes values by computations (stack and arithmetic operations, branches) and by entry
// values and implicit pointers; leaving those to libdwarf cost it a record per operation of every entry.
bool _IsPlainOp(Dwarf_Small op)
{
    if ((op >= DW_OP_lit0 && op <= DW_OP_lit31) || (op >= DW_OP_reg0 && op <= DW_OP_reg31) ||
        (op >= DW_OP_breg0 && op <= DW_OP_breg31))
        return true;
    // Without operands: stack, arithmetic, logic and comparison operations.
    if ((op >= DW_OP_dup && op <= DW_OP_over) || (op >= DW_OP_swap && op <= DW_OP_plus) ||
        (op >= DW_OP_shl && op <= DW_OP_xor) || (op >= DW_OP_eq && op <= DW_OP_ne))
        return true;
    switch (op) {
    case DW_OP_addr:
    case DW_OP_fbreg:
    case DW_OP_plus_uconst:
    case DW_OP_stack_value:
    case DW_OP_piece:
    case DW_OP_deref:
    case DW_OP_deref_size:
    case DW_OP_constu:
    case DW_OP_consts:
    case DW_OP_const1u:
    case DW_OP_const1s:
    case DW_OP_const2u:
    case DW_OP_const2s:
    case DW_OP_const4u:
    case DW_OP_const4s:
    case DW_OP_regx:
    case DW_OP_bregx:
    case DW_OP_skip:
    case DW_OP_bra:
    case DW_OP_entry_value:
    case DW_OP_GNU_entry_value:
    case DW_OP_implicit_pointer:
    case DW_OP_GNU_implicit_pointer:
    case DW_OP_call_frame_cfa:
    case DW_OP_nop: return true;
    default: return false;
    }
}

// Where the operands of the walked unit have the sizes _ReadLocOps reads (4-byte addresses and references).
bool _WalkOperandSizesPlain() { return _WalkAddrSize() == 4 && _WalkRefSize() == 4; }

// The walk DIE's own location expression decoded in place (the answer _EvalLocAttr would give at pc 0):
// 1 decoded, 0 when libdwarf is to read it.
int _WalkDieLoc(Dwarf_Die die, ELF_SYM_LOC* out)
{
    Dwarf_Half form = 0;
    const U8* value = nullptr;
    if (!_WalkOperandSizesPlain() || _WalkDieAttr(die, DW_AT_location, &form, &value) != 1 || form != DW_FORM_exprloc)
        return 0;
    // The value was checked against the unit's end when the walk read the DIE.
    U64 len = 0;
    const U8* p = value;
    for (int shift = 0;; shift += 7) {
        U8 b = *p++;
        if (shift < 64)
            len |= U64(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    static std::vector<LocOp> ops;
    ops.clear();
    if (len == 0 || _ReadLocOps(p, len, ops) != 0)
        return 0;
    for (const LocOp& o : ops)
        if (!_IsPlainOp(o.Op))
            return 0;
    ELF_SYM_LOC loc = {};
    _DecodeLocExpr(0, DW_AT_location, ops, &loc);
    *out = loc;
    return 1;
}

} // namespace

// The walk DIE's own location list read in place: the answer _EvalLocAttr gives at pc 0, the first
// description that is not empty. Every entry is read, as libdwarf reads the whole list before answering;
// 1 decoded, 0 when libdwarf is to read it (an entry or operation this reader leaves to it, a list that
// runs past its section). With firstOnly the entries after that description are not read: the answer is
// then the one libdwarf gives whenever it reads the list at all.
int _WalkDieLocList(Dwarf_Die die, ELF_SYM_LOC* out, bool firstOnly)
{
    const U8* p = nullptr;
    const U8* end = nullptr;
    int version = 0;
    if (!_WalkOperandSizesPlain() || !_WalkDieLocList(die, DW_AT_location, &p, &end, &version))
        return 0;
    ELF_CTX* ctx = _DwarfCtx();
    const bool big = ctx && _IsBigEndian(ctx);
    static std::vector<LocOp> ops, first;
    first.clear();
    bool ok = true;
    auto skip = [&](U64 n) {
        if (U64(end - p) < n)
            ok = false;
        else
            p += n;
    };
    auto uleb = [&]() -> U64 {
        U64 v = 0;
        for (int shift = 0; ok; shift += 7) {
            if (p >= end)
                break;
            const U8 b = *p++;
            if (shift < 64)
                v |= U64(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        ok = false;
        return 0;
    };
    // One description of len bytes; the first one that is not empty is kept.
    auto expr = [&](U64 len) {
        if (!ok || U64(end - p) < len) {
            ok = false;
            return;
        }
        if (len > 0) {
            ops.clear();
            if (_ReadLocOps(p, len, ops) != 0)
                ok = false;
            else if (first.empty())
                first.swap(ops);
        }
        p += len;
    };
    for (bool more = true; more && ok && !(firstOnly && !first.empty());) {
        if (version >= 5) {
            if (p >= end)
                return 0;
            switch (*p++) {
            case DW_LLE_end_of_list: more = false; break;
            case DW_LLE_offset_pair:
                uleb();
                uleb();
                expr(uleb());
                break;
            case DW_LLE_default_location: expr(uleb()); break;
            case DW_LLE_base_address: skip(4); break;
            case DW_LLE_start_end:
                skip(8);
                expr(uleb());
                break;
            case DW_LLE_start_length:
                skip(4);
                uleb();
                expr(uleb());
                break;
            default: return 0; // indexed addresses and vendor entries
            }
        } else {
            if (end - p < 8)
                return 0;
            const U32 low = U32(_ReadFixed(p, 4, big)), high = U32(_ReadFixed(p + 4, 4, big));
            p += 8;
            if (low == 0 && high == 0)
                more = false;
            else if (low != 0xFFFFFFFFu) {
                if (end - p < 2)
                    return 0;
                const U64 len = _ReadFixed(p, 2, big);
                p += 2;
                expr(len);
            }
        }
    }
    if (!ok)
        return 0;
    for (const LocOp& o : first)
        if (!_IsPlainOp(o.Op))
            return 0;
    ELF_SYM_LOC loc = {};
    if (!first.empty())
        _DecodeLocExpr(0, DW_AT_location, first, &loc);
    *out = loc;
    return 1;
}

bool _HasStaticLoc(Dwarf_Die die)
{
    bool wasQuiet = s_quiet;
    s_quiet = true;
    ELF_SYM_LOC loc = {};
    // Most locals of optimised code have a location list whose first description names a register or the
    // frame: that is no static location whatever the later entries hold (read whole, a valid list gives
    // that description; libdwarf, reading a list this reader leaves to it, gives it too or fails, which
    // is no location either). Only a list that starts at a static address is read whole.
    const auto isStatic = [](const ELF_SYM_LOC& l) { return l.NumPieces > 0 && ELF_IsMemLoc(l) && _IsLocAvailable(l); };
    if (!_WalkDieLoc(die, &loc)) {
        if (_WalkDieLocList(die, &loc, true) && !isStatic(loc)) {
            s_quiet = wasQuiet;
            return false;
        }
        loc = {};
        if (!_WalkDieLocList(die, &loc))
            loc = _EvalLocAttr(die, 0, DW_AT_location);
    }
    s_quiet = wasQuiet;
    return isStatic(loc);
}

// ---------------------------------------------------------------------------------------------
// Evaluation

int _DecodeLocBlock(const void* data, U32 len, U32 pc, int attr, ELF_SYM_LOC* out)
{
    ELF_SYM_LOC loc = {};
    int res = _DecodeBlock(static_cast<const U8*>(data), len, pc, attr, &loc);
    if (res == 0)
        *out = loc;
    return res;
}

ELF_SYM_LOC _EvalLocAttr(Dwarf_Die die, U32 pc, int attr)
{
    ELF_SYM_LOC loc = {};
    Dwarf_Die copy = die ? _CopyDie(die) : nullptr;
    if (!copy)
        return loc;
    int found = 0;
    Dwarf_Attribute a = _FindAttr(copy, attr, &found, 0);
    bool described = false;
    if (a) {
        Dwarf_Half form = 0;
        ELF_DW(dwarf_whatform, a, &form);
        bool constant =
            attr == DW_AT_data_member_location &&
            (form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 ||
             form == DW_FORM_sdata || form == DW_FORM_udata || form == DW_FORM_implicit_const);
        Dwarf_Loc_Head_c head = nullptr;
        Dwarf_Unsigned count = 0;
        // On a damaged list libdwarf fails with records half built that it does not free: recorded, they are
        // freed when the program file is closed.
        int got = DW_DLV_NO_ENTRY;
        if (!constant) {
            CDwarfAllocRecord record(true);
            got = ELF_DW(dwarf_get_loclist_c, a, &head, &count);
        }
        if (got == DW_DLV_OK) {
            described = count > 0;
            _SelectLocDesc(head, count, pc, 0, copy, attr, &loc);
            dwarf_loc_head_c_dealloc(head);
        }
        dwarf_dealloc_attribute(a);
    }
    if (attr == DW_AT_data_member_location && !described) {
        if (a) {
            int got = 0;
            U64 offset = ELF_GetAttrUnsigned(copy, DW_AT_data_member_location, &got);
            if (got || _HasAttr(copy, DW_AT_data_bit_offset)) {
                loc.NumPieces = 1;
                loc.Pieces[0].Kind = ELF_LOC_MEMBER;
                loc.Pieces[0].Offset = got ? I32(offset) : 0;
            }
        } else {
            // Union members start at the object's first byte; bit-field members placed by
            // DW_AT_data_bit_offset alone at the storage unit that holds them.
            Dwarf_Die parent = _GetParentDie(copy);
            U32 unit = 0;
            if (_GetBitFieldUnit(copy, &unit, nullptr) || (parent && _DieTag(parent) == DW_TAG_union_type)) {
                loc.NumPieces = 1;
                loc.Pieces[0].Kind = ELF_LOC_MEMBER;
                loc.Pieces[0].Offset = I32(unit);
            }
        }
    }
    _FreeDie(copy);
    return loc;
}

ELF_SYM_LOC _EvalDieLoc(Dwarf_Die die, U32 pc)
{
    switch (_DieTag(die)) {
    case DW_TAG_member: {
        ELF_SYM_LOC loc = _EvalLocAttr(die, pc, DW_AT_data_member_location);
        return loc.NumPieces ? loc : _EvalLocAttr(die, pc, DW_AT_location);
    }
    case DW_TAG_inheritance: return _EvalLocAttr(die, pc, DW_AT_data_member_location);
    case DW_TAG_inlined_subroutine:
    case DW_TAG_subprogram: return _EvalLocAttr(die, pc, DW_AT_frame_base);
    default: return _EvalLocAttr(die, pc, DW_AT_location);
    }
}

ELF_SYM_LOC ELF_EvalSymLoc(ELF_SYM_HANDLE handle, U32 pc)
{
    ELF_SYM_LOC loc = {};
    if (Dwarf_Die die = ELF_GetDie(handle))
        return _EvalDieLoc(die, pc);
    // An ELF symbol: data symbols are where their value says; functions and files have no data place.
    if (((handle >> 32) & 7) == 2) {
        int type = ELF_GetSymTag(handle);
        if (type != 0xFFFF && type != 2 && type != 13) {
            loc.NumPieces = 1;
            loc.Pieces[0].Kind = ELF_LOC_MEM;
            loc.Pieces[0].Addr = ELF_GetElfSymValue(handle);
        }
    }
    return loc;
}

int ELF_ReadLocOps(const U8* data, U32 len, std::vector<ELF_LOC_OP>* ops)
{
    std::vector<LocOp> raw;
    if (!data || !ops || _ReadLocOps(data, len, raw) != 0)
        return -1;
    _ExportOps(raw, ops);
    return 0;
}

int ELF_GetSymLocOps(ELF_SYM_HANDLE handle, U32 pc, std::vector<ELF_LOC_OP>* ops)
{
    if (!ops)
        return -1;
    ops->clear();
    if (ELF_GetSymTag(handle) == ELF_TAG_NONE)
        return -1;
    Dwarf_Die die = ELF_GetDie(handle);
    Dwarf_Die copy = die ? _CopyDie(die) : nullptr;
    if (!copy)
        return -1;
    int res = -1;
    int found = 0;
    if (Dwarf_Attribute a = _FindAttr(copy, DW_AT_location, &found, 0)) {
        Dwarf_Loc_Head_c head = nullptr;
        Dwarf_Unsigned count = 0;
        int got = DW_DLV_NO_ENTRY;
        {
            CDwarfAllocRecord record(true);
            got = ELF_DW(dwarf_get_loclist_c, a, &head, &count);
        }
        if (got == DW_DLV_OK) {
            std::vector<LocOp> raw;
            if (_SelectLocOps(head, count, pc, 0, copy, raw) == 0 && !raw.empty()) {
                _ExportOps(raw, ops);
                res = 0;
            }
            dwarf_loc_head_c_dealloc(head);
        }
        dwarf_dealloc_attribute(a);
    }
    _FreeDie(copy);
    return res;
}

namespace {

// The operations of an expression attribute of a DIE (DW_FORM_exprloc); false without one.
bool _ExprLocOps(Dwarf_Die die, int attr, std::vector<ELF_LOC_OP>* ops)
{
    int found = 0;
    Dwarf_Attribute a = _FindOwnAttr(die, attr, &found);
    if (!a)
        return false;
    bool ok = false;
    Dwarf_Half form = 0;
    Dwarf_Unsigned len = 0;
    Dwarf_Ptr data = nullptr;
    if (ELF_DW(dwarf_whatform, a, &form) == DW_DLV_OK && form == DW_FORM_exprloc &&
        ELF_DW(dwarf_formexprloc, a, &len, &data) == DW_DLV_OK && data)
        ok = ELF_ReadLocOps(static_cast<const U8*>(data), U32(len), ops) == 0;
    dwarf_dealloc_attribute(a);
    return ok;
}

// Searches a DIE's subtree (blocks and inline expansions) for the call site whose return address lies in
// [low, high]; true once found, with its parameters. The walk always runs to its end so that every child is
// released.
bool _FindCallSite(Dwarf_Die die, U32 low, U32 high, int depth, std::vector<ELF_CALL_SITE_PARAM>* params)
{
    if (depth > 32)
        return false;
    bool found = false;
    const bool isInfo = _DieIsInfo(die);
    for (Dwarf_Die c = _FirstChild(die); c; c = _NextSibling(c, isInfo)) {
        if (found)
            continue;
        const int tag = _DieTag(c);
        if (tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine) {
            found = _FindCallSite(c, low, high, depth + 1, params);
            continue;
        }
        if (tag != DW_TAG_call_site && tag != DW_TAG_GNU_call_site)
            continue;
        int has = 0;
        U64 ret = ELF_GetAttrUnsigned(c, DW_AT_call_return_pc, &has);
        if (!has)
            ret = ELF_GetAttrUnsigned(c, DW_AT_low_pc, &has);
        if (!has || ret < low || ret > high)
            continue;
        found = true;
        const bool childInfo = _DieIsInfo(c);
        for (Dwarf_Die p = _FirstChild(c); p; p = _NextSibling(p, childInfo)) {
            const int ptag = _DieTag(p);
            if (ptag != DW_TAG_call_site_parameter && ptag != DW_TAG_GNU_call_site_parameter)
                continue;
            std::vector<ELF_LOC_OP> where;
            ELF_CALL_SITE_PARAM param;
            if (!_ExprLocOps(p, DW_AT_location, &where) || where.size() != 1)
                continue;
            const U8 op = where[0].Op;
            if (op >= DW_OP_reg0 && op <= DW_OP_reg31)
                param.Reg = op - DW_OP_reg0;
            else if (op == DW_OP_regx)
                param.Reg = I32(where[0].Op1);
            else
                continue;
            if (!_ExprLocOps(p, DW_AT_call_value, &param.Value) &&
                !_ExprLocOps(p, DW_AT_GNU_call_site_value, &param.Value))
                continue;
            if (!_ExprLocOps(p, DW_AT_call_data_value, &param.DataValue) &&
                !_ExprLocOps(p, DW_AT_GNU_call_site_data_value, &param.DataValue))
                param.DataValue.clear();
            params->push_back(std::move(param));
        }
    }
    return found;
}

} // namespace

int ELF_GetCallSiteParams(ELF_SYM_HANDLE func, U32 low, U32 high, std::vector<ELF_CALL_SITE_PARAM>* params)
{
    if (!params)
        return -1;
    params->clear();
    Dwarf_Die die = ELF_GetSymTag(func) == ELF_TAG_NONE ? nullptr : ELF_GetDie(func);
    return die && _FindCallSite(die, low, high, 0, params) ? 0 : -1;
}
