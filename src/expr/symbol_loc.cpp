// CSymbol: data locations in a call frame, addresses, sizes and the Location text.
#include "expr/callframe.h"
#include "expr/expr_internal.h"
#include "expr/exprhost.h"
#include "expr/exprtarget.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool _FrameKind(int kind)
{
    switch (kind) {
    case ELF_LOC_REG:
    case ELF_LOC_REG_VALUE:
    case ELF_LOC_SP_VALUE:
    case ELF_LOC_FB_VALUE:
    case ELF_LOC_CFA_VALUE:
    case ELF_LOC_MEM_SP:
    case ELF_LOC_MEM_FB:
    case ELF_LOC_MEM_CFA:
    case ELF_LOC_ENTRY_VALUE: return true;
    default: return false;
    }
}

// A piece still refers to the registers of a frame.
bool _NeedsFrame(const ELF_SYM_LOC& loc)
{
    for (U32 i = 0; i < loc.NumPieces && i < 2; ++i) {
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[i];
        if (_FrameKind(p.Kind) ||
            ((p.Kind == ELF_LOC_MEM_AT_SUB || p.Kind == ELF_LOC_STACK_VALUE) && _FrameKind(p.SubKind)))
            return true;
    }
    return false;
}

std::atomic<U64> s_LocEvaluations{0};

// Whether pc lies in the lexical blocks around a local, up to its function: outside them the variable is out of
// scope (gdb does not see it there), whatever its location list says. A block without code of its own does not
// bound it.
bool _InScopeAt(ELF_SYM_HANDLE local, U32 pc)
{
    constexpr int kTagLexicalBlock = 0x0B;
    for (ELF_SYM_HANDLE scope : ELFAPI_GetScopeChain(local)) {
        if (ELFAPI_GetSymTag(scope) != kTagLexicalBlock)
            return true;
        const CAddrRange run = ELFAPI_GetAddrRangeAt(scope, pc);
        if (run.NumBytes && (pc < run.Addr || U64(pc) >= U64(run.Addr) + run.NumBytes))
            return false;
    }
    return true;
}

// The place of an object that lies offset bytes into a location and is size bytes long: with pieces of
// known sizes the piece that holds it (none when it straddles two or lies past them); with one piece of no
// size the piece with the offset added as its kind takes it.
ELF_SYM_LOC _AtOffset(ELF_SYM_LOC p, I32 offset, U32 size)
{
    if (p.NumPieces == 0 || p.NumPieces > 2)
        return p;
    const bool sized = p.Pieces[0].Size != 0 && (p.NumPieces == 1 || p.Pieces[1].Size != 0);
    if (p.NumPieces == 2 && !sized)
        return p;
    if (sized) {
        U64 start = 0;
        for (U32 i = 0; i < p.NumPieces; ++i) {
            const U64 end = start + p.Pieces[i].Size;
            if (offset >= 0 && U64(offset) >= start && U64(offset) + size <= end) {
                ELF_SYM_LOC one{};
                one.NumPieces = 1;
                one.Pieces[0] = p.Pieces[i];
                one.Pieces[0].Size = 0;
                if (one.Pieces[0].Kind == ELF_LOC_NONE)
                    return ELF_SYM_LOC{};
                return _AtOffset(one, I32(U64(offset) - start), size);
            }
            start = end;
        }
        // The object is all of its pieces, or lies where no piece is.
        return offset == 0 && size == start ? p : ELF_SYM_LOC{};
    }
    ELF_SYM_LOC_PIECE& piece = p.Pieces[0];
    switch (piece.Kind) {
    case ELF_LOC_MEM:
    case ELF_LOC_MEM_OFFSET: piece.Addr += U32(offset); break;
    case ELF_LOC_REG_VALUE:
    case ELF_LOC_MEM_SP:
    case ELF_LOC_MEM_FB:
    case ELF_LOC_MEM_CFA: piece.Offset += offset; break;
    case ELF_LOC_MEM_AT_SUB:
        if (piece.SubKind)
            piece.SubOffset += offset;
        else
            piece.Offset += offset;
        break;
    case ELF_LOC_REG:
        // The object's own bytes of the register: their offset rides in the offset word, which the value
        // reader applies.
        piece.Offset += offset;
        break;
    case ELF_LOC_CONST:
        // The object's own bytes of a constant.
        piece.Value = offset > 0 && offset < 8 ? piece.Value >> (8 * offset) : offset == 0 ? piece.Value : 0;
        break;
    default: break;
    }
    return p;
}

// The bytes of a piece as target memory would hold them.
bool _PieceBytes(const EXPR_DWARF_RESULT& piece, const CCallFrame& frame, QByteArray* out)
{
    const U32 n = piece.Size;
    U64 value = 0;
    switch (piece.Kind) {
    case EXPR_DWARF_RESULT::VALUE: value = piece.Value; break;
    case EXPR_DWARF_RESULT::REGISTER:
        if (!frame.GetReg(piece.Reg, &value))
            return false;
        break;
    case EXPR_DWARF_RESULT::MEMORY: {
        U8 bytes[8] = {};
        if (n > 8 ||
            EXPR_GetTarget()->ReadSymData(EXPR_OnePiece(ELF_LOC_MEM, U32(piece.Value)), n, nullptr, bytes) != 0)
            return false;
        out->append(reinterpret_cast<const char*>(bytes), int(n));
        return true;
    }
    default: return false;
    }
    const bool big = EXPR_IsBigEndianProgram();
    for (U32 i = 0; i < n; ++i)
        out->append(char(value >> (8 * (big ? n - 1 - i : i))));
    return true;
}

} // namespace

ELF_SYM_LOC CSymbol::_CompositeLoc(const EXPR_DWARF_RESULT& r, const CCallFrame& frame) const
{
    // Two pieces of registers, memory and values fit the two-piece location: an aggregate keeps them so, so
    // that each member finds its own piece (and one the compiler did away with has none); registers and
    // memory alone stay writable.
    bool plain = r.Pieces.size() <= 2;
    ELF_SYM_LOC loc{};
    for (const EXPR_DWARF_RESULT& piece : r.Pieces) {
        if (loc.NumPieces >= 2)
            break;
        ELF_SYM_LOC_PIECE& p = loc.Pieces[loc.NumPieces++];
        p.Size = piece.Size;
        switch (piece.Kind) {
        case EXPR_DWARF_RESULT::REGISTER:
            p.Kind = ELF_LOC_REG;
            p.Reg = piece.Reg;
            break;
        case EXPR_DWARF_RESULT::MEMORY:
            p.Kind = ELF_LOC_MEM;
            p.Addr = U32(piece.Value);
            break;
        case EXPR_DWARF_RESULT::VALUE:
            p.Kind = ELF_LOC_CONST;
            p.Value = piece.Value;
            plain = plain && (m_Kind == SYM_KIND_STRUCT || m_Kind == SYM_KIND_CLASS || m_Kind == SYM_KIND_UNION);
            break;
        default:
            p.Kind = ELF_LOC_NONE;
            plain = plain && (m_Kind == SYM_KIND_STRUCT || m_Kind == SYM_KIND_CLASS || m_Kind == SYM_KIND_UNION);
            break;
        }
    }
    if (plain)
        return loc;
    // Otherwise the value is put together now from what each piece holds, as far as 8 bytes go.
    QByteArray image;
    for (const EXPR_DWARF_RESULT& piece : r.Pieces)
        if (image.size() + qsizetype(piece.Size) > 8 || !_PieceBytes(piece, frame, &image))
            return ELF_SYM_LOC{};
    if (image.isEmpty())
        return ELF_SYM_LOC{};
    return EXPR_ConstLoc(EXPR_LoadTarget(reinterpret_cast<const U8*>(image.constData()), int(image.size())));
}

bool CSymbol::_ImplicitTarget(const CCallFrame& frame, ELF_SYM_HANDLE* target, I64* offset) const
{
    if (!m_Handle || m_IsFixedLoc || !IsPointer() || !IsLocal())
        return false;
    const I64 pc = std::max<I64>(frame.GetLookupPC(), 0);
    const EXPR_DWARF_RESULT r = EXPR_EvalLocOps(EXPR_GetLocOps(m_Handle, U32(pc)), frame);
    if (r.Kind != EXPR_DWARF_RESULT::IMPLICIT_POINTER)
        return false;
    *target = r.Target;
    *offset = r.Offset;
    return true;
}

const CSymbol* CSymbol::_LocParent() const
{
    if (m_OwnedParent)
        return m_OwnedParent.get();
    return m_Parent;
}

U64 CSymbol::LocEvaluations() { return s_LocEvaluations.load(); }

ELF_SYM_LOC CSymbol::GetLoc() const
{
    // Views ask at every paint of every cell: a top-level symbol works its location out once per stop and frame.
    // A member's depends on its parent's, a pointer target's on the pointer's value: they work it out each time.
    const U64 stamp = _LocParent() ? 0 : EXPR_GetLocStamp();
    if (stamp != 0 && m_LocMemo && m_LocMemo->Stamp == stamp)
        return m_LocMemo->Loc;
    const ELF_SYM_LOC loc = _WorkOutLoc();
    s_LocEvaluations.fetch_add(1, std::memory_order_relaxed);
    if (stamp != 0) {
        if (!m_LocMemo)
            m_LocMemo = std::make_unique<SLocMemo>();
        *m_LocMemo = {loc, stamp};
    }
    return loc;
}

ELF_SYM_LOC CSymbol::_WorkOutLoc() const
{
    if (m_Handle && ELFAPI_IsFunc(m_Handle)) {
        ELF_SYM_LOC loc{};
        loc.NumPieces = 1;
        loc.Pieces[0].Kind = ELF_LOC_MEM;
        loc.Pieces[0].Addr = ELFAPI_GetAddrRange(m_Handle).Addr;
        return loc;
    }
    IExprCallStack* stack = EXPR_GetCallStack();
    if (IsLocal()) {
        const int index = GetFrameIndex();
        if (index != -1)
            return GetDataLoc(stack->GetFrame(index, 2));
    }
    // A location of its own needs no frame: making one may read the target's registers, also from a paint.
    const ELF_SYM_LOC fixed = GetDataLoc(CCallFrame());
    if (!_NeedsFrame(fixed))
        return fixed;
    return GetDataLoc(stack->GetFrame(0, 0));
}

ELF_SYM_LOC CSymbol::GetDataLoc(const CCallFrame& frame) const { return _GetDataLoc(frame, 0); }

ELF_SYM_LOC CSymbol::_GetDataLoc(const CCallFrame& frame, int depth) const
{
    // A chain of parents is as long as an expression is deep; the bound only guards against a damaged one.
    if (depth > 4 * 1024)
        return ELF_SYM_LOC{};
    ELF_SYM_LOC loc = GetStoredLoc();
    if (m_Handle && !m_IsFixedLoc && IsLocal()) {
        const I64 pc = std::max<I64>(frame.GetLookupPC(), 0);
        if (pc > 0 && !_LocParent() && !_InScopeAt(m_Handle, U32(pc)))
            return ELF_SYM_LOC{};
        const ELF_SYM_LOC atPc = ELFAPI_GetSymLoc(m_Handle, pc);
        if (atPc.NumPieces > 0 && atPc.Pieces[0].Kind == ELF_LOC_MEM_FB && frame.IsFrameBaseUnsure())
            qWarning().noquote() << QStringLiteral("Data location of local symbol ") + GetName() +
                                        QStringLiteral(" depends on unsure frame base pointer");
        if (atPc.NumPieces > 0)
            loc = atPc;
        else if (ELFAPI_GetSymLoc(m_Handle, 0).NumPieces > 0)
            // A location list without an entry at the PC (its first entry answers PC 0): the variable has no
            // place here. The one it was made with belongs to another PC: the rows of a function's locals are
            // kept from stop to stop.
            loc = ELF_SYM_LOC{};
        // Optimised code computes values the two-piece location cannot hold: its expression gives them.
        // A pointer the compiler did away with has no value of its own (its target is found through it).
        const std::vector<ELF_LOC_OP> ops = EXPR_GetLocOps(m_Handle, U32(pc));
        if (EXPR_NeedsLocOps(ops)) {
            const EXPR_DWARF_RESULT r = EXPR_EvalLocOps(ops, frame);
            switch (r.Kind) {
            case EXPR_DWARF_RESULT::VALUE: return EXPR_ConstLoc(r.Value);
            case EXPR_DWARF_RESULT::MEMORY: return EXPR_OnePiece(ELF_LOC_MEM, U32(r.Value));
            case EXPR_DWARF_RESULT::REGISTER:
                loc = EXPR_OnePiece(ELF_LOC_REG);
                loc.Pieces[0].Reg = r.Reg;
                break;
            case EXPR_DWARF_RESULT::COMPOSITE:
                loc = _CompositeLoc(r, frame);
                if (loc.NumPieces == 0)
                    return loc;
                break;
            default: return ELF_SYM_LOC{};
            }
        }
        // An object without data (a lambda's closure that captures nothing) needs no place to be whole: the
        // compiler gives it none.
        if (loc.NumPieces == 0 && m_NumMembers == 0 && m_NumBases == 0 &&
            (m_Kind == SYM_KIND_STRUCT || m_Kind == SYM_KIND_CLASS || m_Kind == SYM_KIND_UNION))
            return EXPR_ConstLoc(0);
    }
    ELF_SYM_LOC e = frame.EvalSymLoc(loc);
    if (e.NumPieces == 0)
        return e;
    const int kind = e.Pieces[0].Kind;
    if (kind == ELF_LOC_MEMBER) {
        const CSymbol* parent = _LocParent();
        if (!parent)
            return e;
        return _AtOffset(parent->_GetDataLoc(frame, depth + 1), e.Pieces[0].Offset, GetSize());
    }
    if (kind == ELF_LOC_PARENT_VALUE) {
        const CSymbol* parent = _LocParent();
        if (!parent)
            return ELF_SYM_LOC{};
        // A pointer the compiler did away with points into an object of the frame: there its target lies.
        ELF_SYM_HANDLE implicit = 0;
        I64 into = 0;
        if (parent->_ImplicitTarget(frame, &implicit, &into)) {
            const CSymbol object(implicit, ~0ull, 0);
            if (!object.Exists())
                return ELF_SYM_LOC{};
            return _AtOffset(object._GetDataLoc(frame, depth + 1), I32(into + e.Pieces[0].Offset), GetSize());
        }
        const QByteArray& bytes = parent->_ValueBytes();
        U32 target = 0;
        if (bytes.size() >= 4)
            std::memcpy(&target, bytes.constData(), 4);
        if (target == 0)
            return ELF_SYM_LOC{};
        ELF_SYM_LOC_PIECE& piece = e.Pieces[0];
        piece.Kind = ELF_LOC_MEM;
        piece.Addr = target + U32(piece.Offset);
        piece.Reg = 0;
        piece.Offset = 0;
        return e;
    }
    return e;
}

I64 CSymbol::GetAddr(bool* valid) const
{
    // A function's address needs no location worked out.
    const bool func = m_Handle && ELFAPI_IsFunc(m_Handle);
    return _AddrOf(func, func ? ELF_SYM_LOC{} : GetLoc(), valid);
}

I64 CSymbol::GetAddrAt(const ELF_SYM_LOC& loc, bool* valid) const
{
    return _AddrOf(m_Handle && ELFAPI_IsFunc(m_Handle), loc, valid);
}

I64 CSymbol::_AddrOf(bool func, const ELF_SYM_LOC& loc, bool* valid) const
{
    if (func) {
        const I64 a = ELFAPI_GetSymAddr(m_Handle, 0);
        if (valid)
            *valid = a >= 0;
        return a;
    }
    if (loc.NumPieces > 0 && ELF_IsMemLoc(loc)) {
        if (valid)
            *valid = true;
        return I64(loc.Pieces[0].Addr);
    }
    if (valid)
        *valid = false;
    return -1;
}

I64 CSymbol::GetDataAddr() const
{
    if (m_Kind == SYM_KIND_POINTER || ELFAPI_GetSymTag(m_Handle) == 0x0F) {
        bool ok = false;
        const U64 v = GetValueU64(&ok, true);
        return ok ? I64(v & 0xFFFFFFFFu) : -1;
    }
    if (IsArray())
        return GetAddr();
    if (m_ValueSize == 1)
        return GetAddr();
    return -1;
}

U32 CSymbol::GetSize() const { return IsArray() ? m_ArrayInfo->TotalSize : U32(m_ValueSize); }

int CSymbol::GetLocOffset() const
{
    const ELF_SYM_LOC& loc = GetStoredLoc();
    if (loc.NumPieces != 1)
        return 0;
    const int kind = loc.Pieces[0].Kind;
    return kind == ELF_LOC_MEM_OFFSET || kind == ELF_LOC_REG_VALUE || kind == ELF_LOC_MEM_AT_SUB ? loc.Pieces[0].Offset
                                                                                                 : 0;
}

bool CSymbol::HasLoc() const { return GetLoc().NumPieces > 0; }

const CSymbol* CSymbol::GetRoot() const
{
    const CSymbol* s = this;
    // Parent chains are short; the bound only guards against a damaged chain.
    for (int i = 0; i < 100000; ++i) {
        const CSymbol* p = s->_LocParent();
        if (!p)
            break;
        s = p;
    }
    return s;
}

bool CSymbol::IsLocal() const
{
    const CSymbol* root = GetRoot();
    return root->m_Name == QLatin1String("this") || ELFAPI_IsFrameBased(root->m_Handle);
}

QString CSymbol::GetLocationText(bool group) const
{
    const bool hasLoc = HasLoc();
    if (!GetConstData().isEmpty() && !hasLoc)
        return QStringLiteral("const");
    if (!hasLoc)
        return HasPointerAncestor() ? QStringLiteral("<null>") : QStringLiteral("<outofscope>");
    const ELF_SYM_LOC loc = GetLoc();
    const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
    auto signedOffset = [&] {
        const I64 o = p.Offset;
        return QString(o >= 0 ? QLatin1Char('+') : QLatin1Char('-')) + QString::number(std::llabs(o), 16);
    };
    switch (p.Kind) {
    case ELF_LOC_CONST:
        // A caller frame's value of a register its callee saved and the unwinder restored.
        return p.SubKind == ELF_LOC_REG ? EXPR_GetRegisterName(p.SubReg) : QStringLiteral("const");
    case ELF_LOC_SP_VALUE:
    case ELF_LOC_FB_VALUE:
    case ELF_LOC_CFA_VALUE: return QStringLiteral("const");
    case ELF_LOC_MEM:
    case ELF_LOC_MEM_OFFSET: return p.Addr == 0xFFFFFFFFu ? QString() : TextUtil::FormatHex(p.Addr, 8, false, group);
    case ELF_LOC_REG: return EXPR_GetRegisterName(p.Reg);
    case ELF_LOC_REG_VALUE: return EXPR_GetRegisterName(p.Reg) + signedOffset();
    case ELF_LOC_MEM_AT_SUB:
        return QLatin1Char('[') + EXPR_GetRegisterName(p.SubKind ? p.SubReg : p.Reg) + QLatin1Char(']') +
               (p.SubKind ? QString(p.SubOffset >= 0 ? QLatin1Char('+') : QLatin1Char('-')) +
                                QString::number(std::llabs(I64(p.SubOffset)), 16)
                          : signedOffset());
    default: return QStringLiteral("<outofscope>");
    }
}
