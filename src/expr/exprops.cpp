// Operator evaluation: the dispatcher, the value operators (arithmetic, bitwise, shifts, comparisons,
// logical, unary, sizeof) and the error texts of every operator.
#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// An operand taken as a number: a 64-bit integer for integer-valued types, else a double.
struct NUMBER
{
    bool IsInt = true;
    I64 Int = 0;
    double Float = 0;
};

int _TakeNumber(CExprToken& token, CSymbol& s, int which, NUMBER* n)
{
    bool ok = false;
    n->IsInt = EXPR_IsIntegerValued(s);
    if (n->IsInt)
        n->Int = s.GetIntegerValue(&ok);
    else
        n->Float = s.GetValueDouble(&ok);
    if (!ok) {
        token.iFailedOperand = which;
        return EXPR_OP_BAD_VALUE;
    }
    return 0;
}

int _ReadIfMissing(CExprToken& token, CSymbol& s, int which)
{
    return s.GetData().isEmpty() ? _ReadOperandData(token, s, which) : 0;
}

double _AsDouble(const NUMBER& n) { return n.IsInt ? double(n.Int) : n.Float; }

U64 _DoubleBits(double d)
{
    U64 bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// A double truncated to 64 bits; out-of-range values saturate instead of being undefined.
I64 _Trunc64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<I64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<I64>::min();
    return I64(d);
}

// Checks both operands of a binary operator and reads the missing ones.
int _CheckAndRead(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, token.iId, ops.Left) || !_CheckOperand(token, token.iId, ops.Right))
        return EXPR_OP_BAD_TYPE;
    if (int c = _ReadIfMissing(token, ops.Left, 0))
        return c;
    return _ReadIfMissing(token, ops.Right, 1);
}

// As _CheckAndRead, then takes both operands as numbers.
int _PrepareBinary(CExprToken& token, EXPR_OPERANDS& ops, NUMBER* l, NUMBER* r)
{
    if (int c = _CheckAndRead(token, ops))
        return c;
    if (int c = _TakeNumber(token, ops.Left, 0, l))
        return c;
    return _TakeNumber(token, ops.Right, 1, r);
}

QString _BinaryName(CExprToken& token, EXPR_OPERANDS& ops)
{
    return ops.Left.GetExpression() + token.sText + ops.Right.GetExpression();
}

int _EvalArithmetic(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    const QString name = _BinaryName(token, ops);
    if (l.IsInt && r.IsInt) {
        const U64 a = U64(l.Int), b = U64(r.Int);
        U64 v = 0;
        switch (token.iId) {
        case EXPR_OP_ADD: v = a + b; break;
        case EXPR_OP_SUB: v = a - b; break;
        case EXPR_OP_MUL: v = a * b; break;
        case EXPR_OP_DIV:
        case EXPR_OP_MOD:
            // Integer division by zero has no value.
            if (r.Int == 0) {
                token.iFailedOperand = 1;
                return EXPR_OP_BAD_VALUE;
            }
            if (l.Int == std::numeric_limits<I64>::min() && r.Int == -1)
                v = token.iId == EXPR_OP_DIV ? a : 0;
            else
                v = U64(token.iId == EXPR_OP_DIV ? l.Int / r.Int : l.Int % r.Int);
            break;
        default: return EXPR_OP_NO_HANDLER;
        }
        const bool isSigned = EXPR_IsSignedType(ops.Left) || EXPR_IsSignedType(ops.Right);
        ops.Result = EXPR_MakeValue(name, isSigned ? 4 : 5, v);
        return 0;
    }
    const double a = _AsDouble(l), b = _AsDouble(r);
    double v = 0;
    switch (token.iId) {
    case EXPR_OP_ADD: v = a + b; break;
    case EXPR_OP_SUB: v = a - b; break;
    case EXPR_OP_MUL: v = a * b; break;
    case EXPR_OP_DIV: v = b == 0.0 ? 0.0 : a / b; break;
    case EXPR_OP_MOD: v = b == 0.0 ? 0.0 : a - double(_Trunc64(a / b) * _Trunc64(b)); break;
    default: return EXPR_OP_NO_HANDLER;
    }
    ops.Result = EXPR_MakeValue(name, 6, _DoubleBits(v));
    return 0;
}

// Size of the objects a pointer or array points to, as C scales an offset; 0 when unknown.
int _ElementSize(const CSymbol& s)
{
    CSymbol copy = s;
    const CSymbol& target = copy.GetChild(0);
    if (target.Exists()) {
        const int size = int(target.GetSize());
        if (size > 0)
            return size;
    }
    return s.GetType().GetBaseTypeSize();
}

// The address a pointer or array operand stands for: an array's address, a pointer's value.
int _PointerBase(CExprToken& token, CSymbol& s, int which, I64* base)
{
    bool ok = false;
    *base = EXPR_IsArrayType(s) ? s.GetAddr(&ok) : s.GetIntegerValue(&ok);
    if (!ok || *base < 0) {
        token.iFailedOperand = which;
        return EXPR_OP_BAD_VALUE;
    }
    return 0;
}

// "+" and "-" of a pointer (or array) and an integer: the offset counts elements, as in C.
int _EvalPointerAdd(CExprToken& token, EXPR_OPERANDS& ops, bool pointerRight)
{
    if (!_CheckLeftOperand(token, token.iId, ops.Left) || !_CheckOperand(token, token.iId, ops.Right))
        return EXPR_OP_BAD_TYPE;
    CSymbol& pointer = pointerRight ? ops.Right : ops.Left;
    CSymbol& integer = pointerRight ? ops.Left : ops.Right;
    const int pointerSide = pointerRight ? 1 : 0;
    if (pointer.GetData().isEmpty() && pointer.IsPointer())
        if (int c = _ReadOperandData(token, pointer, pointerSide))
            return c;
    if (int c = _ReadIfMissing(token, integer, 1 - pointerSide))
        return c;
    I64 base = 0;
    if (int c = _PointerBase(token, pointer, pointerSide, &base))
        return c;
    bool ok = false;
    const I64 offset = integer.GetIntegerValue(&ok);
    if (!ok || offset < 0 || !EXPR_IsIntegerValued(integer)) {
        token.iFailedOperand = 1 - pointerSide;
        return EXPR_OP_BAD_VALUE;
    }
    const int size = _ElementSize(pointer);
    const U64 delta = U64(offset) * U64(size ? size : 1);
    const bool subtract = token.iId == EXPR_OP_SUB;
    const U64 address = U64(base) + (subtract ? U64(0) - delta : delta);
    CSymbol result = pointer;
    result.SetParent(CSymbol::GetEmptySymbol());
    result.ClearData();
    result.SetName(QLatin1Char('(') + pointer.GetExpression() + (subtract ? QLatin1Char('-') : QLatin1Char('+')) +
                   QString::number(offset) + QLatin1Char(')'));
    QByteArray bytes(8, 0);
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(address >> (8 * i));
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    if (EXPR_IsArrayType(pointer)) {
        loc.Pieces[0].Kind = ELF_LOC_MEM;
        loc.Pieces[0].Addr = U32(address);
    } else {
        loc.Pieces[0].Kind = ELF_LOC_CONST;
        loc.Pieces[0].Value = U32(address);
    }
    result.SetLoc(loc);
    result.SetFixedLoc(true);
    result.SetData(bytes);
    ops.Result = result;
    return 0;
}

// The difference of two pointers counts elements, as in C.
int _EvalPointerDifference(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (int c = _CheckAndRead(token, ops))
        return c;
    I64 a = 0, b = 0;
    if (int c = _PointerBase(token, ops.Left, 0, &a))
        return c;
    if (int c = _PointerBase(token, ops.Right, 1, &b))
        return c;
    const int size = _ElementSize(ops.Left);
    const I64 v = (a - b) / (size > 0 ? size : 1);
    ops.Result = EXPR_MakeValue(_BinaryName(token, ops), 4, U64(v));
    return 0;
}

// A result of bitwise operators on operands narrower than 64 bits is cut to 32 bits, extended by the sign
// of a signed type.
U64 _Narrow(U64 v, bool wide, bool isSigned)
{
    if (wide)
        return v;
    return isSigned ? U64(I64(I32(U32(v)))) : U64(U32(v));
}

int _EvalBitwise(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    const U64 a = U64(l.Int), b = U64(r.Int);
    const bool shift = token.iId == EXPR_OP_SHL || token.iId == EXPR_OP_SHR;
    if (shift && b > 31) {
        token.iFailedOperand = 1;
        return EXPR_OP_BAD_VALUE;
    }
    U64 v = 0;
    switch (token.iId) {
    case EXPR_OP_AND: v = a & b; break;
    case EXPR_OP_OR: v = a | b; break;
    case EXPR_OP_XOR: v = a ^ b; break;
    case EXPR_OP_SHL: v = a << b; break;
    case EXPR_OP_SHR: v = U64(l.Int >> b); break;
    default: return EXPR_OP_NO_HANDLER;
    }
    const bool isSigned = EXPR_IsSignedType(ops.Left);
    // A shift keeps the width of its left operand; the others that of the wider operand.
    const bool wide = ops.Left.GetValueSize() == 8 || (!shift && ops.Right.GetValueSize() == 8);
    ops.Result = EXPR_MakeValue(_BinaryName(token, ops), isSigned ? 4 : 5, _Narrow(v, wide, isSigned));
    return 0;
}

int _EvalCompare(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    const bool isAnd = token.iId == EXPR_OP_LAND;
    // Each operand as an (integer, floating) pair; the part not taken is neutral for the operator.
    const I64 li = l.IsInt ? l.Int : (isAnd ? 1 : 0), ri = r.IsInt ? r.Int : (isAnd ? 1 : 0);
    const double lf = l.IsInt ? (isAnd ? 1.0 : 0.0) : l.Float, rf = r.IsInt ? (isAnd ? 1.0 : 0.0) : r.Float;
    auto nonZero = [](double d) { return !(d == 0.0); };
    bool v = false;
    switch (token.iId) {
    case EXPR_OP_LAND: v = li != 0 && nonZero(lf) && ri != 0 && nonZero(rf); break;
    case EXPR_OP_LOR: v = li != 0 || nonZero(lf) || ri != 0 || nonZero(rf); break;
    default: {
        const double a = double(li) + lf, b = double(ri) + rf;
        switch (token.iId) {
        case EXPR_OP_EQ: v = a == b; break;
        case EXPR_OP_NE: v = !(a == b); break;
        case EXPR_OP_LT: v = a < b; break;
        case EXPR_OP_GT: v = a > b; break;
        case EXPR_OP_LE: v = a <= b; break;
        case EXPR_OP_GE: v = a >= b; break;
        default: return EXPR_OP_NO_HANDLER;
        }
    }
    }
    ops.Result = EXPR_MakeValue(_BinaryName(token, ops), 4, v ? 1 : 0);
    return 0;
}

// Checks and reads the only operand of a unary operator (in the left work symbol, reported as the right).
int _PrepareUnary(CExprToken& token, EXPR_OPERANDS& ops, int rule, NUMBER* n)
{
    if (!_CheckOperand(token, rule, ops.Left))
        return EXPR_OP_BAD_TYPE;
    if (int c = _ReadIfMissing(token, ops.Left, 1))
        return c;
    return _TakeNumber(token, ops.Left, 1, n);
}

int _EvalUnaryPlusMinus(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER n;
    if (int c = _PrepareUnary(token, ops, EXPR_OP_MINUS, &n))
        return c;
    const bool minus = token.iId == EXPR_OP_MINUS;
    const QString name = token.sText + ops.Left.GetExpression();
    if (!n.IsInt) {
        const U64 bits = _DoubleBits(n.Float);
        ops.Result = EXPR_MakeValue(name, 6, minus ? bits ^ 0x8000000000000000ull : bits);
        return 0;
    }
    const U64 v = minus ? U64(0) - U64(n.Int) : U64(n.Int);
    ops.Result = EXPR_MakeValue(name, minus || EXPR_IsSignedType(ops.Left) ? 4 : 5, v);
    return 0;
}

int _EvalNot(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER n;
    if (int c = _PrepareUnary(token, ops, token.iId, &n))
        return c;
    const QString name = token.sText + ops.Left.GetExpression();
    if (token.iId == EXPR_OP_COMPL) {
        // The complement keeps its operand's width, as the bitwise operators do.
        const bool isSigned = EXPR_IsSignedType(ops.Left);
        ops.Result = EXPR_MakeValue(name, 5, _Narrow(~U64(n.Int), ops.Left.GetValueSize() == 8, isSigned));
        return 0;
    }
    const bool zero = n.IsInt ? n.Int == 0 : n.Float == 0.0;
    ops.Result = EXPR_MakeValue(name, 4, zero ? 1 : 0);
    return 0;
}

int _EvalSizeof(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckOperand(token, EXPR_OP_SIZEOF, ops.Left))
        return EXPR_OP_BAD_TYPE;
    const CTypeDesc t = ops.Left.GetType();
    const U32 size = t.BaseType != -1 || t.Identifier.isEmpty() ? U32(t.Size) : ops.Left.GetSize();
    ops.Result =
        EXPR_MakeValue(QStringLiteral("sizeof") + TextUtil::Parenthesize(ops.Left.GetExpression()), 3, size, 4);
    return 0;
}

} // namespace

int EvalOperator(CExprToken& token, EXPR_OPERANDS& ops)
{
    token.lReadRanges.clear();
    if (token.bBinary)
        token.iFailedOperand = token.bLeftToRight ? 0 : 1;
    int code = EXPR_OP_NO_HANDLER;
    const auto pointerLike = [](const CSymbol& s) { return EXPR_IsPointerType(s) || EXPR_IsArrayType(s); };
    switch (token.iId) {
    case EXPR_OP_PLUS:
    case EXPR_OP_MINUS: code = _EvalUnaryPlusMinus(token, ops); break;
    case EXPR_OP_ADD:
        if (pointerLike(ops.Left))
            code = _EvalPointerAdd(token, ops, false);
        else if (EXPR_IsIntegerValued(ops.Left) && pointerLike(ops.Right) && ops.Right.Exists())
            code = _EvalPointerAdd(token, ops, true);
        else
            code = _EvalArithmetic(token, ops);
        break;
    case EXPR_OP_SUB:
        if (EXPR_IsPointerType(ops.Left) && pointerLike(ops.Right))
            code = _EvalPointerDifference(token, ops);
        else if (EXPR_IsPointerType(ops.Left) && !pointerLike(ops.Right))
            code = _EvalPointerAdd(token, ops, false);
        else
            code = _EvalArithmetic(token, ops);
        break;
    case EXPR_OP_MUL:
    case EXPR_OP_DIV:
    case EXPR_OP_MOD: code = _EvalArithmetic(token, ops); break;
    case EXPR_OP_COMPL:
    case EXPR_OP_NOT: code = _EvalNot(token, ops); break;
    case EXPR_OP_AND:
    case EXPR_OP_OR:
    case EXPR_OP_XOR:
    case EXPR_OP_SHL:
    case EXPR_OP_SHR: code = _EvalBitwise(token, ops); break;
    case EXPR_OP_LAND:
    case EXPR_OP_LOR:
    case EXPR_OP_EQ:
    case EXPR_OP_NE:
    case EXPR_OP_LT:
    case EXPR_OP_GT:
    case EXPR_OP_LE:
    case EXPR_OP_GE: code = _EvalCompare(token, ops); break;
    case EXPR_OP_SIZEOF: code = _EvalSizeof(token, ops); break;
    case EXPR_OP_SUBSCRIPT: code = _EvalSubscript(token, ops); break;
    case EXPR_OP_ADDR: code = _EvalAddressOf(token, ops); break;
    case EXPR_OP_DEREF: code = _EvalDereference(token, ops); break;
    case EXPR_OP_ARROW: code = _EvalArrow(token, ops); break;
    case EXPR_OP_DOT: code = _EvalDot(token, ops); break;
    case EXPR_OP_CAST: code = _EvalCast(token, ops); break;
    case EXPR_OP_SCOPE: code = _EvalScope(token, ops); break;
    default: break;
    }
    if (token.iId != EXPR_OP_SUBSCRIPT)
        ops.SubscriptCounter = 0;
    return code;
}

QString _GetOperatorErrorText(const CExprToken& token, int code, const EXPR_OPERANDS& ops)
{
    QString text = QStringLiteral("Error evaluating operator ") + token.sText + QStringLiteral(" : ");
    const int which = token.iFailedOperand;
    const bool known = which == 0 || which == 1;
    const CSymbol& s = which == 0 ? ops.Left : ops.Right;
    const QLatin1String side(which == 0 ? "left" : "right");
    switch (code) {
    case EXPR_OP_BAD_TYPE:
        if (known)
            text += side + QStringLiteral(" operand has invalid type ") + TextUtil::Quote(s.GetTypeText());
        break;
    case EXPR_OP_BAD_VALUE:
        if (known)
            text += side + QStringLiteral(" operand has invalid value ") + s.GetValueText(DISPLAY_FORMAT_DEC, false) +
                    QStringLiteral(" (") + s.GetValueText(DISPLAY_FORMAT_HEX, false) + QLatin1Char(')');
        break;
    case EXPR_OP_BAD_LOCATION:
        if (known)
            text += side + QStringLiteral(" operand has invalid data location");
        break;
    case EXPR_OP_READ_FAILED:
        if (known)
            text += side + QStringLiteral(" operand value could not be read from target hardware");
        break;
    default: text += QStringLiteral("unknown error"); break;
    }
    return text;
}
