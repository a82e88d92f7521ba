// Operator evaluation: the dispatcher, the value operators (arithmetic, bitwise, shifts, comparisons,
// logical, unary, sizeof) and the error texts of every operator.
#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// An operand taken as a number of its C type: an integer (its exact value, sign-extended from the type's
// width) or a floating value.
struct NUMBER
{
    bool IsInt = true;
    U64 Int = 0;
    double Float = 0;
    EXPR_CTYPE Type;
};

int _TakeNumber(CExprToken& token, CSymbol& s, int which, NUMBER* n)
{
    bool ok = false;
    n->Type = EXPR_CType(s);
    n->IsInt = EXPR_IsIntegerValued(s) || EXPR_IsArrayType(s);
    if (n->IsInt) {
        ok = EXPR_IntegerOf(s, n->Type, &n->Int);
    } else {
        n->Float = s.GetValueDouble(&ok);
        if (!n->Type.Float)
            n->Type = EXPR_TypeOf(s.GetValueSize() == 4 ? MT_FLOAT : MT_DOUBLE);
    }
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

double _AsDouble(const NUMBER& n) { return n.IsInt ? EXPR_IntToDouble(n.Int, n.Type) : n.Float; }

// A number converted to a type, as its 64-bit pattern: an integer cut and extended, a float or double in
// its own format.
U64 _Bits(const NUMBER& n, const EXPR_CTYPE& to)
{
    if (!to.Float)
        return EXPR_ConvertInt(n.Int, to);
    const double d = _AsDouble(n);
    if (to.Code == MT_FLOAT) {
        const float f = float(d);
        U32 bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    U64 bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// A floating value stored as the type's bits.
U64 _FloatBits(double d, const EXPR_CTYPE& to)
{
    NUMBER n;
    n.IsInt = false;
    n.Float = d;
    return _Bits(n, to);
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

// A result of a C type: its value bytes as wide as the type.
CSymbol _MakeResult(const QString& name, const EXPR_CTYPE& type, U64 bits)
{
    return EXPR_MakeValue(name, type.Code, bits, type.Size);
}

// The type of a truth value: int in C, bool in C++.
EXPR_CTYPE _TruthType(const EXPR_OPERANDS& ops) { return EXPR_TypeOf(ops.Cpp ? MT_BOOL : MT_INT); }

// The common type of two numbers; an operand that is no integer makes it floating.
EXPR_CTYPE _Common(const NUMBER& l, const NUMBER& r) { return EXPR_CommonType(l.Type, r.Type); }

int _EvalArithmetic(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    const QString name = _BinaryName(token, ops);
    const EXPR_CTYPE type = _Common(l, r);
    if (!type.Float) {
        const U64 a = EXPR_ConvertInt(l.Int, type), b = EXPR_ConvertInt(r.Int, type);
        U64 v = 0;
        switch (token.iId) {
        case EXPR_OP_ADD: v = a + b; break;
        case EXPR_OP_SUB: v = a - b; break;
        case EXPR_OP_MUL: v = a * b; break;
        case EXPR_OP_DIV:
        case EXPR_OP_MOD:
            // Integer division by zero has no value.
            if (b == 0) {
                token.iFailedOperand = 1;
                return EXPR_OP_BAD_VALUE;
            }
            if (!type.Signed)
                v = token.iId == EXPR_OP_DIV ? a / b : a % b;
            else if (I64(a) == std::numeric_limits<I64>::min() && I64(b) == -1)
                v = token.iId == EXPR_OP_DIV ? a : 0;
            else
                v = U64(token.iId == EXPR_OP_DIV ? I64(a) / I64(b) : I64(a) % I64(b));
            break;
        default: return EXPR_OP_NO_HANDLER;
        }
        ops.Result = _MakeResult(name, type, EXPR_ConvertInt(v, type));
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
    ops.Result = _MakeResult(name, type, _FloatBits(v, type));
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
    const I64 v = I64(I32(U32(a - b))) / (size > 0 ? size : 1);
    // ptrdiff_t of the target: int.
    ops.Result =
        _MakeResult(_BinaryName(token, ops), EXPR_TypeOf(MT_INT), EXPR_ConvertInt(U64(v), EXPR_TypeOf(MT_INT)));
    return 0;
}

int _EvalBitwise(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    const bool shift = token.iId == EXPR_OP_SHL || token.iId == EXPR_OP_SHR;
    // A shift has the type of its promoted left operand; the others that of both operands.
    const EXPR_CTYPE type = shift ? EXPR_Promote(l.Type) : _Common(l, r);
    const U64 count = r.Int;
    if (shift && (count > 31 || (r.Type.Signed && I64(count) < 0))) {
        token.iFailedOperand = 1;
        return EXPR_OP_BAD_VALUE;
    }
    const U64 a = EXPR_ConvertInt(l.Int, type), b = EXPR_ConvertInt(r.Int, type);
    U64 v = 0;
    switch (token.iId) {
    case EXPR_OP_AND: v = a & b; break;
    case EXPR_OP_OR: v = a | b; break;
    case EXPR_OP_XOR: v = a ^ b; break;
    case EXPR_OP_SHL: v = a << count; break;
    case EXPR_OP_SHR: v = type.Signed ? U64(I64(a) >> count) : a >> count; break;
    default: return EXPR_OP_NO_HANDLER;
    }
    ops.Result = _MakeResult(_BinaryName(token, ops), type, EXPR_ConvertInt(v, type));
    return 0;
}

int _EvalCompare(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER l, r;
    if (int c = _PrepareBinary(token, ops, &l, &r))
        return c;
    auto truth = [](const NUMBER& n) { return n.IsInt ? n.Int != 0 : !(n.Float == 0.0); };
    bool v = false;
    if (token.iId == EXPR_OP_LAND) {
        v = truth(l) && truth(r);
    } else if (token.iId == EXPR_OP_LOR) {
        v = truth(l) || truth(r);
    } else {
        // Both operands in their common type, as C compares them: "-1 < 0u" is false.
        const EXPR_CTYPE type = _Common(l, r);
        int order = 0; // -1, 0, 1; 2 unordered (NaN)
        if (!type.Float) {
            const U64 a = EXPR_ConvertInt(l.Int, type), b = EXPR_ConvertInt(r.Int, type);
            if (type.Signed)
                order = I64(a) < I64(b) ? -1 : I64(a) > I64(b) ? 1 : 0;
            else
                order = a < b ? -1 : a > b ? 1 : 0;
        } else {
            const double a = _AsDouble(l), b = _AsDouble(r);
            order = a < b ? -1 : a > b ? 1 : a == b ? 0 : 2;
        }
        switch (token.iId) {
        case EXPR_OP_EQ: v = order == 0; break;
        case EXPR_OP_NE: v = order != 0; break;
        case EXPR_OP_LT: v = order == -1; break;
        case EXPR_OP_GT: v = order == 1; break;
        case EXPR_OP_LE: v = order == -1 || order == 0; break;
        case EXPR_OP_GE: v = order == 1 || order == 0; break;
        default: return EXPR_OP_NO_HANDLER;
        }
    }
    ops.Result = _MakeResult(_BinaryName(token, ops), _TruthType(ops), v ? 1 : 0);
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
    const EXPR_CTYPE type = EXPR_Promote(n.Type);
    if (!n.IsInt) {
        ops.Result = _MakeResult(name, type, _FloatBits(minus ? -n.Float : n.Float, type));
        return 0;
    }
    const U64 v = EXPR_ConvertInt(n.Int, type);
    ops.Result = _MakeResult(name, type, EXPR_ConvertInt(minus ? U64(0) - v : v, type));
    return 0;
}

int _EvalNot(CExprToken& token, EXPR_OPERANDS& ops)
{
    NUMBER n;
    if (int c = _PrepareUnary(token, ops, token.iId, &n))
        return c;
    const QString name = token.sText + ops.Left.GetExpression();
    if (token.iId == EXPR_OP_COMPL) {
        const EXPR_CTYPE type = EXPR_Promote(n.Type);
        ops.Result = _MakeResult(name, type, EXPR_ConvertInt(~EXPR_ConvertInt(n.Int, type), type));
        return 0;
    }
    const bool zero = n.IsInt ? n.Int == 0 : n.Float == 0.0;
    ops.Result = _MakeResult(name, _TruthType(ops), zero ? 1 : 0);
    return 0;
}

int _EvalSizeof(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckOperand(token, EXPR_OP_SIZEOF, ops.Left))
        return EXPR_OP_BAD_TYPE;
    const CTypeDesc t = ops.Left.GetType();
    // The debug information's size where there is one (an enumeration of one byte, a typedef); the size of
    // the type text for a base type without it.
    const bool known = ops.Left.GetHandle() || ops.Left.IsArray() || ops.Left.IsPointer();
    const U32 size = !known && (t.BaseType != -1 || t.Identifier.isEmpty()) ? U32(t.Size) : ops.Left.GetSize();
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
    // References take part as the objects they refer to; a cast's type, and names, stay as they are.
    if (token.iId != EXPR_OP_SCOPE) {
        if (token.iId != EXPR_OP_CAST)
            if (int c = _UseReferent(token, ops.Left, 0))
                return c;
        if (token.iId != EXPR_OP_ARROW && token.iId != EXPR_OP_DOT)
            if (int c = _UseReferent(token, ops.Right, 1))
                return c;
    }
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
