// The C arithmetic types of operands: their integer promotions, the usual arithmetic conversions of two
// operands, and integer values converted to a type, as a C compiler for the target computes them.
#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"

namespace {

int _IntCode(int rank, bool isSigned)
{
    switch (rank) {
    case EXPR_RANK_BOOL: return MT_BOOL;
    case EXPR_RANK_CHAR: return isSigned ? MT_CHAR : MT_UCHAR;
    case EXPR_RANK_SHORT: return isSigned ? MT_SHORT : MT_USHORT;
    case EXPR_RANK_LONG: return isSigned ? MT_LONG : MT_ULONG;
    case EXPR_RANK_LONG_LONG: return isSigned ? MT_LONGLONG : MT_ULONGLONG;
    default: return isSigned ? MT_INT : MT_UINT;
    }
}

EXPR_CTYPE _IntType(int rank, bool isSigned, int size)
{
    EXPR_CTYPE t;
    t.Rank = rank;
    t.Signed = isSigned;
    t.Size = size;
    t.Code = _IntCode(rank, isSigned);
    return t;
}

// The type of a base type code; plain char takes the signedness of the program's ABI.
EXPR_CTYPE _TypeOfCode(int code)
{
    switch (code) {
    case MT_BOOL: return _IntType(EXPR_RANK_BOOL, false, 1);
    case MT_CHAR: return _IntType(EXPR_RANK_CHAR, EXPR_IsCharSigned(), 1);
    case MT_UCHAR: return _IntType(EXPR_RANK_CHAR, false, 1);
    case MT_SHORT: return _IntType(EXPR_RANK_SHORT, true, 2);
    case MT_USHORT: return _IntType(EXPR_RANK_SHORT, false, 2);
    case MT_INT: return _IntType(EXPR_RANK_INT, true, 4);
    case MT_UINT: return _IntType(EXPR_RANK_INT, false, 4);
    case MT_LONG: return _IntType(EXPR_RANK_LONG, true, 4);
    case MT_ULONG: return _IntType(EXPR_RANK_LONG, false, 4);
    case MT_LONGLONG: return _IntType(EXPR_RANK_LONG_LONG, true, 8);
    case MT_ULONGLONG: return _IntType(EXPR_RANK_LONG_LONG, false, 8);
    case MT_FLOAT:
    case MT_DOUBLE: {
        EXPR_CTYPE t;
        t.Code = code;
        t.Size = code == MT_FLOAT ? 4 : 8;
        t.Signed = true;
        t.Float = true;
        t.Rank = 0;
        return t;
    }
    default: return _IntType(EXPR_RANK_INT, false, 4);
    }
}

bool _IsBaseCode(int code) { return (code >= MT_BOOL && code <= MT_DOUBLE) || (code >= MT_LONG && code <= MT_FLOAT); }

} // namespace

bool EXPR_IsCharSigned() { return ELFAPI_IsCharSigned(); }

EXPR_CTYPE EXPR_CType(const CSymbol& s)
{
    // Arrays and pointers take part as their address.
    if (s.IsArray() || EXPR_IsPointerType(s) || s.IsPointer())
        return _IntType(EXPR_RANK_INT, false, 4);
    const CTypeDesc desc = s.GetType();
    if (EXPR_IsEnumeration(s)) {
        // An enumeration is its underlying integer type: unsigned unless an enumerator is negative.
        bool negative = false;
        for (auto it = s.GetEnumNames().constBegin(); it != s.GetEnumNames().constEnd(); ++it)
            negative |= it.key() < 0;
        const int size = s.GetValueSize() > 0 ? s.GetValueSize() : 4;
        const int rank = size == 1   ? EXPR_RANK_CHAR
                         : size == 2 ? EXPR_RANK_SHORT
                         : size == 8 ? EXPR_RANK_LONG_LONG
                                     : EXPR_RANK_INT;
        return _IntType(rank, negative, size);
    }
    int code = _IsBaseCode(s.GetKind()) && !s.IsArray() ? s.GetKind() : desc.BaseType;
    if (!desc.Declarators.isEmpty() && !_IsBaseCode(s.GetKind()))
        code = -1;
    EXPR_CTYPE t = _TypeOfCode(code);
    // The debug information knows the signedness of the program's own types ("signed char").
    if (s.GetHandle() && !t.Float && code != MT_BOOL)
        t.Signed = s.IsSigned();
    if (!t.Float)
        t.Code = _IntCode(t.Rank, t.Signed);
    t.BitSize = s.GetBitSize();
    return t;
}

EXPR_CTYPE EXPR_Promote(const EXPR_CTYPE& t)
{
    if (t.Float)
        return t;
    // Every narrower type, and every bit field narrower than int, fits into int.
    if (t.Rank < EXPR_RANK_INT || (t.BitSize > 0 && t.BitSize < 32))
        return _IntType(EXPR_RANK_INT, true, 4);
    EXPR_CTYPE p = t;
    p.BitSize = 0;
    return p;
}

EXPR_CTYPE EXPR_CommonType(const EXPR_CTYPE& left, const EXPR_CTYPE& right)
{
    const EXPR_CTYPE a = EXPR_Promote(left);
    const EXPR_CTYPE b = EXPR_Promote(right);
    if (a.Float || b.Float) {
        if (a.Float && b.Float)
            return a.Size >= b.Size ? a : b;
        return a.Float ? a : b;
    }
    if (a.Signed == b.Signed)
        return a.Rank >= b.Rank ? a : b;
    const EXPR_CTYPE& u = a.Signed ? b : a;
    const EXPR_CTYPE& s = a.Signed ? a : b;
    if (u.Rank >= s.Rank)
        return u;
    // The signed type holds every value of the unsigned one only when it is wider.
    if (s.Size > u.Size)
        return s;
    return _IntType(s.Rank, false, s.Size);
}

EXPR_CTYPE EXPR_TypeOf(int code) { return _TypeOfCode(code); }

U64 EXPR_ConvertInt(U64 value, const EXPR_CTYPE& to)
{
    const int bits = to.Size * 8;
    if (to.Code == MT_BOOL)
        return value != 0;
    if (bits >= 64 || bits <= 0)
        return value;
    const U64 mask = (1ull << bits) - 1;
    value &= mask;
    if (to.Signed && (value >> (bits - 1)) & 1)
        value |= ~mask;
    return value;
}

bool EXPR_IntegerOf(const CSymbol& s, const EXPR_CTYPE& type, U64* value)
{
    bool ok = false;
    U64 raw = s.GetValueU64(&ok, true);
    if (!ok)
        return false;
    // The exact value of the operand in its own type: its bits, extended by its sign.
    const int bits = s.GetBitSize() ? s.GetBitSize() : (s.IsArray() ? 32 : type.Size * 8);
    if (bits > 0 && bits < 64) {
        const U64 mask = (1ull << bits) - 1;
        raw &= mask;
        if (type.Signed && (raw >> (bits - 1)) & 1)
            raw |= ~mask;
    }
    *value = raw;
    return true;
}

double EXPR_IntToDouble(U64 value, const EXPR_CTYPE& type) { return type.Signed ? double(I64(value)) : double(value); }
