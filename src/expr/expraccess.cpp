// Access operators: address-of, dereference, member access, subscripts, casts and the scope operator.
// Their results refer to target data, so that they can be shown, expanded and read again.
#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"

#include <cstring>

namespace {

// The result of a member, element or dereference operator is built anew on every evaluation, so that it
// follows the current values of the pointers on its way; the children that the previous result had built
// (what a window expanded) carry over when it is the same symbol.
void _KeepExpanded(CSymbol& fresh, CSymbol& previous)
{
    if (previous.Exists() && previous.GetHandle() == fresh.GetHandle() && previous.GetRawName() == fresh.GetRawName() &&
        previous.GetRawTypeText() == fresh.GetRawTypeText())
        fresh.TakeChildrenOf(previous);
}

void _SetResult(EXPR_OPERANDS& ops, CSymbol&& fresh)
{
    _KeepExpanded(fresh, ops.Result);
    ops.Result = std::move(fresh);
}

// An empty result, and the code with the operand it speaks of.
int _Fail(CExprToken& token, EXPR_OPERANDS& ops, int which, int code)
{
    ops.Result = CSymbol();
    token.iFailedOperand = which;
    return code;
}

} // namespace

int _UseReferent(CExprToken& token, CSymbol& s, int which)
{
    if (!s.Exists() || !s.IsReference() || s.IsArray())
        return 0;
    if (s.GetData().isEmpty())
        if (int c = _ReadOperandData(token, s, which))
            return c;
    const CSymbol& target = s.GetChild(0);
    bool valid = false;
    const I64 addr = target.Exists() ? target.GetAddr(&valid) : -1;
    if (!valid || addr < 0)
        return 0;
    // The object alone at its address, named as the reference.
    CSymbol object = target.Detached();
    const QString name = s.GetExpression();
    object.SetParent(CSymbol::GetEmptySymbol());
    object.SetLoc(EXPR_OnePiece(ELF_LOC_MEM, U32(addr)));
    object.SetFixedLoc(true);
    object.ClearData();
    object.SetName(name);
    s = std::move(object);
    return 0;
}

int _EvalAddressOf(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckOperand(token, EXPR_OP_ADDR, ops.Left))
        return EXPR_OP_BAD_TYPE;
    bool valid = false;
    const I64 addr = ops.Left.GetAddr(&valid);
    if (!valid || addr < 0) {
        token.iFailedOperand = 1;
        return EXPR_OP_BAD_VALUE;
    }
    const QString name = QStringLiteral("@") + ops.Left.GetExpression();
    const QString type = ops.Left.GetTypeText() + QLatin1Char('*');
    CSymbol result(0, name, type, EXPR_ConstLoc(U64(addr)), 4, 0, 0, nullptr);
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(U64(addr) >> (8 * i));
    result.SetData(bytes);
    // Expanding the pointer shows the operand again, read through the pointer's value.
    CSymbol operand = ops.Left;
    operand.SetLoc(EXPR_OnePiece(ELF_LOC_PARENT_VALUE));
    operand.SetFixedLoc(true);
    result.SetFirstChild(&operand);
    ops.Result = result;
    return 0;
}

int _EvalDereference(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckOperand(token, EXPR_OP_DEREF, ops.Left))
        return EXPR_OP_BAD_TYPE;
    if (ops.Left.IsPointer() && ops.Left.GetData().isEmpty())
        if (int c = _ReadOperandData(token, ops.Left, 0)) {
            // A pointer the compiler did away with has no value, yet its target has a place.
            const CSymbol& implicit = ops.Left.GetChild(0);
            if (!implicit.Exists() || !implicit.HasLoc())
                return c;
        }
    CSymbol& target = ops.Left.GetChild(0);
    if (!target.Exists()) {
        ops.Result = CSymbol();
        return 0;
    }
    // The operands go with the operator's evaluation: the result takes the pointer over as its parent.
    _SetResult(ops, target.DetachedFrom(std::move(ops.Left)));
    return 0;
}

int _EvalArrow(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, EXPR_OP_ARROW, ops.Left) || !_CheckOperand(token, EXPR_OP_ARROW, ops.Right))
        return EXPR_OP_BAD_TYPE;
    if (ops.Left.IsPointer() && ops.Left.GetData().isEmpty() && _ReadOperandData(token, ops.Left, 0) != 0)
        ops.Left.SetData(QByteArray());
    CSymbol& target = ops.Left.GetChild(0);
    if (target.Exists()) {
        CSymbol& member = target.GetMember(ops.Right.GetName());
        if (member.Exists()) {
            _SetResult(ops, member.DetachedFrom(std::move(ops.Left)));
            return 0;
        }
    }
    return _Fail(token, ops, 1, EXPR_OP_BAD_VALUE);
}

int _EvalDot(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, EXPR_OP_DOT, ops.Left) || !_CheckOperand(token, EXPR_OP_DOT, ops.Right))
        return EXPR_OP_BAD_TYPE;
    CSymbol* object = &ops.Left;
    if (ops.Left.IsReference()) {
        if (ops.Left.GetData().isEmpty() && _ReadOperandData(token, ops.Left, 0) != 0)
            ops.Left.SetData(QByteArray());
        // The members of a reference are those of the object it refers to.
        CSymbol& referred = ops.Left.GetChild(0);
        if (referred.Exists())
            object = &referred;
    }
    CSymbol& member = object->GetMember(ops.Right.GetName());
    if (!member.Exists())
        return _Fail(token, ops, 1, EXPR_OP_BAD_VALUE);
    _SetResult(ops, member.DetachedFrom(std::move(ops.Left)));
    return 0;
}

namespace {

// "[]" giving an element: the left operand's child of that index (a pointer takes any index).
int _EvalElement(CExprToken& token, EXPR_OPERANDS& ops, int index)
{
    CSymbol& element = ops.Left.GetChild(index);
    if (!element.Exists())
        return _Fail(token, ops, 1, EXPR_OP_BAD_VALUE);
    _SetResult(ops, element.DetachedFrom(std::move(ops.Left)));
    return 0;
}

// "[]" on an array of several dimensions: the sub-array at the index, its location fixed where it
// starts, its record the remaining dimensions.
int _EvalSubArray(CExprToken& token, EXPR_OPERANDS& ops, int index, int level, const SYMBOL_ARRAY_INFO& record)
{
    if (record.NumDims == 0 || index < 0 || level < 0)
        return _Fail(token, ops, 1, EXPR_OP_NO_HANDLER);
    const CSymbol& left = ops.Left;
    U64 inner = 1;
    for (U32 d = 1; d < record.NumDims && d < 10; ++d)
        inner *= record.aDims[d];
    const U64 e = record.ElementSize;
    const ELF_SYM_LOC& stored = left.GetStoredLoc();
    const I64 base =
        stored.NumPieces > 0 && stored.Pieces[0].Kind == ELF_LOC_MEM ? I64(stored.Pieces[0].Addr) : left.GetAddr();
    QString type = left.GetTypeText();
    const int open = int(type.indexOf(QLatin1Char('[')));
    const int close = open < 0 ? -1 : int(type.indexOf(QLatin1Char(']'), open));
    if (open >= 0 && close > open)
        type.remove(open, close - open + 1);
    const U32 addr = U32(U64(base) + U64(index) * e * inner);
    CSymbol result(left.GetHandle(), left.GetName() + QLatin1Char('[') + QString::number(index) + QLatin1Char(']'),
                   type, EXPR_OnePiece(ELF_LOC_MEM, addr), 4, 0, 0, nullptr);
    SYMBOL_ARRAY_INFO a;
    a.TotalSize = U32(inner * e);
    a.ElementSize = U32(e);
    a.NumElements = U32(inner);
    a.NumDims = record.NumDims - 1;
    for (U32 d = 0; d + 1 < record.NumDims && d < 9; ++d)
        a.aDims[d] = record.aDims[d + 1];
    const U32 limit = EXPR_GetMemberLimit();
    result.SetNumMembers(int(a.NumElements < limit ? a.NumElements : limit));
    if (a.NumElements > limit)
        a.NumElements = limit;
    result.SetArrayInfo(a);
    result.SetKind(SYM_KIND_ARRAY);
    result.SetFixedLoc(true);
    result.SetValueSize(4);
    result.SetLoc(EXPR_OnePiece(ELF_LOC_MEM, addr));
    _SetResult(ops, std::move(result));
    return 0;
}

} // namespace

int _EvalSubscript(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, EXPR_OP_SUBSCRIPT, ops.Left) || !_CheckOperand(token, EXPR_OP_SUBSCRIPT, ops.Right))
        return EXPR_OP_BAD_TYPE;
    _ReadOperandData(token, ops.Right, 1);
    bool ok = false;
    const int index = int(I32(U32(ops.Right.GetValueU64(&ok, true))));
    if (!ok || ops.SubscriptCounter < 0) {
        token.iFailedOperand = 1;
        return EXPR_OP_BAD_VALUE;
    }
    if (ops.Left.IsPointer() && ops.Left.GetData().isEmpty())
        if (int c = _ReadOperandData(token, ops.Left, 0))
            return c;
    if (ops.Left.IsPointer()) {
        bool valueOk = false;
        if (I32(ops.Left.GetIntegerValue(&valueOk)) == 0) {
            token.iFailedOperand = 0;
            return EXPR_OP_BAD_VALUE;
        }
    }
    const SYMBOL_ARRAY_INFO& record = ops.Left.GetArrayInfo();
    if (record.NumDims != 1 && ops.SubscriptCounter < int(record.NumDims)) {
        const int level = ops.SubscriptCounter++;
        return _EvalSubArray(token, ops, index, level, record);
    }
    ops.SubscriptCounter = 0;
    return _EvalElement(token, ops, index);
}

// ---- casts ----

namespace {

// Where the cast's value lies: at the operand's address, or a constant holding the operand's value.
bool _GetCastLocation(CSymbol& type, CSymbol& value, ELF_SYM_LOC* loc)
{
    const bool decay = (type.IsPointer() && value.IsArray()) || (type.IsArray() && value.IsPointer());
    if (!decay) {
        bool valid = false;
        const I64 addr = value.GetAddr(&valid);
        if (valid && addr >= 0) {
            *loc = EXPR_OnePiece(ELF_LOC_MEM, U32(addr));
            return true;
        }
    }
    bool ok = false;
    value.GetValueU64(&ok, false);
    if (!ok) {
        I64 addr = -1;
        const ELF_SYM_LOC& stored = value.GetStoredLoc();
        if (ELFAPI_IsFunc(value.GetHandle()))
            addr = ELFAPI_GetSymAddr(value.GetHandle(), 0);
        else if (stored.NumPieces > 0 && ELF_IsMemLoc(stored))
            addr = I64(stored.Pieces[0].Addr);
        const int count = int(value.GetSize());
        value.ReadData(addr, count, 8, CTokenInfo());
    }
    const U64 v = value.GetValueU64(&ok, false);
    if (!ok)
        return false;
    *loc = EXPR_ConstLoc(U32(v));
    return true;
}

// The object behind a cast pointer: the debug information's type of the pointer's base name, else a type
// of the base type's size.
CSymbol _MakePointeeSymbol(const CTypeDesc& type)
{
    static const ELF_SYM_LOC indirect = EXPR_OnePiece(ELF_LOC_PARENT_VALUE);
    CTypeDesc base = type;
    base.StripTagKeyword();
    const QList<ELF_SYM_HANDLE> found = EXPR_FindQualifiedSyms(base.GetIdentifier(), false, false, true, false);
    const ELF_SYM_HANDLE t = found.isEmpty() ? 0 : found.first();
    // The debug information's text of a found type names what a typedef stands for ("uint32_t": "uint").
    const QString text = t ? ELFAPI_GetTypeText(t) : QString();
    const int size = t ? ELFAPI_GetSymSize(t) : type.GetBaseTypeSize();
    return CSymbol(t, QStringLiteral("[0]"), text.isEmpty() ? type.GetIdentifier() : text, indirect, size,
                   t && ELFAPI_IsSignedType(t) ? 1 : 0, 0, nullptr);
}

// The bytes of a number converted to a base type, as a C cast converts it.
QByteArray _ConvertNumber(const CSymbol& value, const CTypeDesc& to, int size, bool* ok)
{
    bool good = false;
    const bool fromInt = EXPR_IsIntegerValued(value);
    const EXPR_CTYPE from = EXPR_CType(value);
    U64 raw = 0;
    if (fromInt)
        good = EXPR_IntegerOf(value, from, &raw);
    const I64 i = I64(raw);
    const double d = fromInt ? EXPR_IntToDouble(raw, from) : value.GetValueDouble(&good);
    *ok = good;
    QByteArray bytes;
    if (!good)
        return bytes;
    if (to.BaseType == 135) {
        const float f = float(d);
        bytes.resize(4);
        std::memcpy(bytes.data(), &f, 4);
        return bytes;
    }
    if (to.BaseType == 6) {
        const double v = d;
        bytes.resize(8);
        std::memcpy(bytes.data(), &v, 8);
        return bytes;
    }
    U64 v = U64(i);
    if (!fromInt) {
        // Out of range and NaN saturate instead of being undefined.
        const double t = d != d ? 0.0 : d;
        v = t >= 1.8446744073709552e19    ? ~0ull
            : t >= 9.2233720368547758e18  ? U64(t)
            : t <= -9.2233720368547758e18 ? U64(1ull << 63)
                                          : U64(I64(t));
    }
    if (to.BaseType == 1)
        v = v != 0;
    const int n = size >= 1 && size <= 8 ? size : 8;
    bytes.resize(n);
    for (int k = 0; k < n; ++k)
        bytes[k] = char(v >> (8 * k));
    return bytes;
}

} // namespace

int _EvalCast(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, EXPR_OP_CAST, ops.Left) || !_CheckOperand(token, EXPR_OP_CAST, ops.Right))
        return EXPR_OP_BAD_TYPE;
    CSymbol& type = ops.Left;
    CSymbol& value = ops.Right;
    ELF_SYM_LOC loc{};
    if (!_GetCastLocation(type, value, &loc)) {
        token.iFailedOperand = 1;
        return EXPR_OP_BAD_VALUE;
    }
    CTypeDesc desc = type.GetType();
    desc.RemoveNonTypeWords();
    const int size = type.GetValueSize() ? type.GetValueSize() : desc.Size;
    if (desc.IsPointer()) {
        CSymbol result(0, value.GetName(), type.GetTypeText(), loc, size, type.IsSigned() ? 1 : 0, 0, nullptr);
        const CSymbol pointee = _MakePointeeSymbol(desc);
        result.SetFirstChild(&pointee);
        ops.Result = result;
        return 0;
    }
    if (desc.IsArray()) {
        ops.Result = CSymbol(desc, loc);
        return 0;
    }
    if (!desc.Declarators.isEmpty() || desc.BaseType == -1)
        return EXPR_OP_NO_HANDLER;
    // The program's own type knows its sign; a base type named in the cast takes C's (plain char the ABI's).
    const bool isSigned = type.GetHandle()           ? type.IsSigned()
                          : desc.BaseType == MT_CHAR ? EXPR_IsCharSigned()
                                                     : desc.IsSigned();
    if (EXPR_IsIntegerValued(value) || EXPR_IsPlainBase(value)) {
        // A number converts to the new type; its bits stay available through *(float*)&x.
        if (value.GetData().isEmpty())
            if (int c = _ReadOperandData(token, value, 1))
                return c;
        bool ok = false;
        const QByteArray bytes = _ConvertNumber(value, desc, size, &ok);
        if (!ok) {
            token.iFailedOperand = 1;
            return EXPR_OP_BAD_VALUE;
        }
        U64 v = 0;
        for (int k = 0; k < bytes.size() && k < 8; ++k)
            v |= U64(U8(bytes[k])) << (8 * k);
        CSymbol result(0, value.GetName(), type.GetTypeText(), EXPR_ConstLoc(v), size, isSigned ? 1 : 0, 0, nullptr);
        result.SetData(bytes);
        ops.Result = result;
        return 0;
    }
    CSymbol result(0, value.GetName(), type.GetTypeText(), loc, size, isSigned ? 1 : 0, 0, nullptr);
    result.SetData(value.GetData());
    ops.Result = result;
    return 0;
}

// ---- the scope operator ----

namespace {

ELF_SYM_HANDLE _GetScopeOperandHandle(const CSymbol& left)
{
    if (left.GetUserValue() == QVariant(1))
        return left.GetHandle();
    const QList<ELF_SYM_HANDLE> found = EXPR_FindSymsByName(left.GetName(), true, false, true, false);
    if (found.size() == 1)
        return found.first();
    if (found.isEmpty())
        return 0;
    const QList<ELF_SYM_HANDLE> scopes = ELFAPI_FilterSymsByTag(found, 5, EXPR_SCOPE_TAGS);
    if (scopes.isEmpty())
        return left.GetHandle();
    ELF_SYM_HANDLE best = scopes.last();
    const int kind = ELFAPI_GetSymTag(best);
    qsizetype bestDepth = ELFAPI_GetScopeChain(best).size();
    for (qsizetype i = scopes.size() - 2; i >= 0; --i) {
        const ELF_SYM_HANDLE c = scopes.at(i);
        if (ELFAPI_GetSymTag(c) != kind)
            continue;
        const qsizetype depth = ELFAPI_GetScopeChain(c).size();
        if (depth < bestDepth) {
            best = c;
            bestDepth = depth;
        }
    }
    return best;
}

} // namespace

int _EvalScope(CExprToken& token, EXPR_OPERANDS& ops)
{
    if (!_CheckLeftOperand(token, EXPR_OP_SCOPE, ops.Left) || !_CheckOperand(token, EXPR_OP_SCOPE, ops.Right))
        return EXPR_OP_BAD_TYPE;
    const ELF_SYM_HANDLE scope = _GetScopeOperandHandle(ops.Left);
    const QString name = ops.Right.GetName();
    const QString wanted = (scope ? _GetScopeName(scope) : QString()) + QStringLiteral("::") + name;
    CSymbol result;
    for (ELF_SYM_HANDLE c : EXPR_FindSymsByName(name, true, true, true, true)) {
        if (ELFAPI_GetSymName(c, 1) == wanted) {
            result = CSymbol(c, ~0ull, -1);
            break;
        }
    }
    // An enumerator qualified by its enumeration ("ns::State::Error") or by the enumeration's scope.
    if (!result.Exists()) {
        for (const auto& [enumerator, enumeration] : ELFAPI_FindEnumerators(name)) {
            const QString type = ELFAPI_GetSymName(enumeration, 1);
            const QString outer = ELFAPI_GetSymNameEx(enumeration);
            if (type + QStringLiteral("::") + name == wanted ||
                (!outer.isEmpty() && outer + QStringLiteral("::") + name == wanted)) {
                result = EXPR_MakeEnumerator(enumerator, enumeration);
                break;
            }
        }
    }
    result.SetUserValue(1);
    ops.Result = result;
    return 0;
}
