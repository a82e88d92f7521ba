// Operands: the resolvers that turn an operand text into a symbol, the operand checks of the operators and
// the reading of operand values.
#include "expr/callframe.h"
#include "expr/expr_internal.h"
#include "expr/expression.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"

#include <QHash>

#include <algorithm>

#include <utility>

namespace {

// Names of the macros being expanded on this thread, innermost last. _ResolveMacro pushes before
// its nested evaluation and pops after it, so a name found here means a cycle.
thread_local QStringList t_MacroStack;
// Names being retried as "this->name" on this thread, which keeps _ResolveLocal from retrying the
// same name inside its own nested evaluation.
thread_local QStringList t_ThisMembers;

bool _TypeExists(const CSymbol& s) { return s.Exists(); }

} // namespace

// ---- type classes ----

bool EXPR_IsPointerType(const CSymbol& s) { return s.GetType().IsPointer(); }

bool EXPR_IsArrayType(const CSymbol& s) { return s.GetType().IsArray(); }

bool EXPR_IsEnumeration(const CSymbol& s)
{
    // The type text of a C++ enumeration names no "enum": its enumerators tell it.
    const CTypeDesc t = s.GetType();
    // Without the declarator test a pointer to an enumeration would count as an integer value.
    return t.Declarators.isEmpty() && !s.IsArray() &&
           (t.BaseType == 257 || (s.GetKind() == SYM_KIND_ENUM && !s.GetEnumNames().isEmpty()));
}

// True for a single value of a base type or an enumeration: "int" passes, while "int*" and a
// structure do not.
bool EXPR_IsPlainBase(const CSymbol& s)
{
    const CTypeDesc t = s.GetType();
    return t.Declarators.isEmpty() && (t.BaseType != -1 || EXPR_IsEnumeration(s));
}

bool EXPR_IsIntegerValued(const CSymbol& s) { return s.GetType().IsInteger() || EXPR_IsEnumeration(s); }

bool EXPR_IsSignedType(const CSymbol& s) { return s.GetType().IsSigned(); }

// Found by elimination: a named type without a base type that is neither declared as pointer or
// array nor an enumeration.
bool EXPR_IsAggregate(const CSymbol& s)
{
    const CTypeDesc t = s.GetType();
    return t.BaseType == -1 && !t.Identifier.isEmpty() && t.Declarators.isEmpty() && !EXPR_IsEnumeration(s);
}

namespace {

// Exactly one declarator is allowed because "->" follows one level only: "Pair*" passes and
// "Pair**" does not.
bool _IsPointerToAggregate(const CSymbol& s)
{
    const CTypeDesc t = s.GetType();
    return t.BaseType == -1 && !t.Identifier.isEmpty() && t.Declarators.size() == 1 && t.IsPointer();
}

bool _IsPlainName(const CSymbol& s) { return TextUtil::IsSymbolExpression(s.GetName()); }

bool _PorB(const CSymbol& s) { return EXPR_IsPointerType(s) || EXPR_IsPlainBase(s); }

} // namespace

// Tests the left operand alone; whether it goes together with the right one is not decided here.
// The token's failed operand is set to 0 before any test, so it has a meaning only after a false
// result.
bool _CheckLeftOperand(CExprToken& token, int id, const CSymbol& left)
{
    token.iFailedOperand = 0;
    if (!_TypeExists(left))
        return false;
    switch (id) {
    case EXPR_OP_POST_INC:
    case EXPR_OP_POST_DEC:
    case EXPR_OP_SUB:
    case EXPR_OP_MOD:
    case EXPR_OP_LAND:
    case EXPR_OP_LOR:
    case EXPR_OP_EQ:
    case EXPR_OP_NE:
    case EXPR_OP_LT:
    case EXPR_OP_GT:
    case EXPR_OP_LE:
    case EXPR_OP_GE: return _PorB(left);
    // Addition takes an array on the left, which subtraction and the comparisons above do not.
    case EXPR_OP_ADD: return _PorB(left) || EXPR_IsArrayType(left);
    case EXPR_OP_MUL:
    case EXPR_OP_DIV: return EXPR_IsPlainBase(left);
    case EXPR_OP_AND:
    case EXPR_OP_OR:
    case EXPR_OP_XOR:
    case EXPR_OP_SHL:
    case EXPR_OP_SHR: return EXPR_IsIntegerValued(left);
    case EXPR_OP_SUBSCRIPT: return EXPR_IsPointerType(left) || EXPR_IsArrayType(left);
    case EXPR_OP_ARROW: return _IsPointerToAggregate(left);
    case EXPR_OP_DOT: return EXPR_IsAggregate(left);
    case EXPR_OP_CAST: return _PorB(left) || EXPR_IsArrayType(left);
    case EXPR_OP_SCOPE: return true;
    default: return false;
    }
}

// Counterpart of _CheckLeftOperand for the right operand, or for the single operand of a unary
// operator. It marks operand 1 in advance in the same way.
bool _CheckOperand(CExprToken& token, int id, const CSymbol& operand)
{
    token.iFailedOperand = 1;
    if (!_TypeExists(operand))
        return false;
    switch (id) {
    case EXPR_OP_PRE_INC:
    case EXPR_OP_PRE_DEC:
    case EXPR_OP_PLUS:
    case EXPR_OP_MINUS:
    case EXPR_OP_ADD:
    case EXPR_OP_SUB:
    case EXPR_OP_LAND:
    case EXPR_OP_LOR:
    case EXPR_OP_NOT:
    case EXPR_OP_EQ:
    case EXPR_OP_NE:
    case EXPR_OP_LT:
    case EXPR_OP_GT:
    case EXPR_OP_LE:
    case EXPR_OP_GE: return _PorB(operand);
    case EXPR_OP_MUL:
    case EXPR_OP_DIV: return EXPR_IsPlainBase(operand);
    case EXPR_OP_MOD:
    case EXPR_OP_COMPL:
    case EXPR_OP_AND:
    case EXPR_OP_OR:
    case EXPR_OP_XOR:
    case EXPR_OP_SHL:
    case EXPR_OP_SHR:
    case EXPR_OP_SUBSCRIPT: return EXPR_IsIntegerValued(operand);
    case EXPR_OP_ADDR:
    case EXPR_OP_SIZEOF: return true;
    case EXPR_OP_DEREF: return EXPR_IsPointerType(operand) || EXPR_IsArrayType(operand);
    case EXPR_OP_ARROW:
    case EXPR_OP_DOT:
    // The right side of "->", "." and "::" is a name to look up, so its spelling is tested and not
    // its type. It must still be an existing symbol to get past the check at the top.
    case EXPR_OP_SCOPE: return _IsPlainName(operand);
    // A named type without a base type passes whatever its declarators are, so both "Pair" and
    // "Pair*" are accepted.
    case EXPR_OP_CAST: {
        const CTypeDesc t = operand.GetType();
        return EXPR_IsIntegerValued(operand) || EXPR_IsArrayType(operand) ||
               (t.BaseType == -1 && !t.Identifier.isEmpty());
    }
    default: return false;
    }
}

// Fetches the operand's data into the symbol and returns 0 or an EXPR_OP_ error. On an error the
// token's failed operand is set to the caller's number for this operand.
int _ReadOperandData(CExprToken& token, CSymbol& symbol, int which)
{
    if (!symbol.Exists()) {
        token.iFailedOperand = which;
        return EXPR_OP_NO_HANDLER;
    }
    // A member works its location out anew at every question: once here for the test and the address.
    const ELF_SYM_LOC loc = symbol.GetLoc();
    // Without location pieces there is nothing to fetch. This is a success and leaves the symbol's
    // data as it is.
    if (loc.NumPieces == 0)
        return 0;
    const I64 addr = symbol.GetAddrAt(loc);
    const int count = int(symbol.GetSize());
    // The range is noted before the read, so a range whose read fails is in the list too. A
    // negative address cannot be expressed as a U32 range and is left out.
    if (count != 0 && addr >= 0)
        token.lReadRanges.append(CAddrRange(U32(addr), U32(count)));
    const int r = symbol.ReadData(addr, count, count, token.ReadContext);
    if (r >= 0)
        return 0;
    token.iFailedOperand = which;
    if (r == -3)
        return EXPR_OP_BAD_LOCATION;
    if (r == -4)
        return EXPR_OP_READ_FAILED;
    return EXPR_OP_NO_HANDLER;
}

// ---- resolvers ----

namespace {

// Has to cover the codes that _LiteralTypeCode can return; the default stands for MT_ULONGLONG.
const char* _LiteralTypeText(int code)
{
    switch (code) {
    case MT_INT: return "int";
    case MT_UINT: return "unsigned int";
    case MT_LONG: return "long";
    case MT_ULONG: return "unsigned long";
    case MT_LONGLONG: return "long long";
    default: return "unsigned long long";
    }
}

// The type of an integer constant by its suffix, its base and its value, as in C.
int _LiteralTypeCode(const QString& text, U64 value, bool negative)
{
    // The suffix is collected from the end up to the first other character, so letter case and
    // order do not matter: "10UL" and "10lu" both give one "l" and unsigned.
    int i = int(text.size());
    int longs = 0;
    bool isUnsigned = false;
    while (i > 0) {
        const QChar c = text.at(i - 1);
        if (c == QLatin1Char('u') || c == QLatin1Char('U'))
            isUnsigned = true;
        else if (c == QLatin1Char('l') || c == QLatin1Char('L'))
            ++longs;
        else
            break;
        --i;
    }
    const bool decimal = !(text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) && !negative;
    const U64 magnitude = negative ? U64(0) - value : value;
    struct CANDIDATE
    {
        int Code;
        U64 Max;
    };
    // Ordered by preference, as the first fitting row wins. "long" has the same range as "int"
    // here, so a constant without suffix never reaches it by size; only an "l" leads there.
    static const CANDIDATE all[] = {
        {MT_INT, 0x7FFFFFFFull},
        {MT_UINT, 0xFFFFFFFFull},
        {MT_LONG, 0x7FFFFFFFull},
        {MT_ULONG, 0xFFFFFFFFull},
        {MT_LONGLONG, 0x7FFFFFFFFFFFFFFFull},
        {MT_ULONGLONG, ~0ull},
    };
    // Example: 2147483648 is too large for int and long, the unsigned 32-bit types are passed over
    // because it is decimal, and long long takes it. Written as 0x80000000 it stops at unsigned
    // int.
    for (const CANDIDATE& c : all) {
        const EXPR_CTYPE t = EXPR_TypeOf(c.Code);
        // "l" and "ll" name the lowest rank to take.
        if ((longs == 1 && t.Rank < EXPR_RANK_LONG) || (longs >= 2 && t.Rank < EXPR_RANK_LONG_LONG))
            continue;
        if (isUnsigned && t.Signed)
            continue;
        // Decimal constants without "u" stay signed; the last type takes any value.
        if (!t.Signed && !isUnsigned && decimal && c.Code != MT_ULONGLONG)
            continue;
        // A signed type reaches one further below zero than above it: -2147483648 has the
        // magnitude 0x80000000, which is the maximum of int plus 1, and is still an int.
        if (negative ? magnitude <= c.Max + (t.Signed ? 1 : 0) : value <= c.Max)
            return c.Code;
    }
    return MT_ULONGLONG;
}

} // namespace

// Turns a literal into a constant symbol carrying its own data bytes. Returns -3 if the text is no
// number, with that outcome cached as well.
int _ResolveNumber(CExprNode& node, bool, const EVAL_SCOPE&)
{
    const QString& text = node.sText;
    if (text.isEmpty())
        return -3;
    const char16_t c = text.front().unicode();
    // A cheap filter on the first character. Letters A to F pass because hexadecimal digits may
    // lead, so a name such as "Count" gets through and is turned down by the parsing below.
    const bool start = (c >= '0' && c <= '9') || c == 'X' || c == 'x' || (c >= 'A' && c <= 'F') ||
                       (c >= 'a' && c <= 'f') || c == '.' || c == ',' || c == '-' || c == '+';
    if (!start)
        return -3;
    // A watch list repeats its constants (indexes, compared values): a literal's symbol, or that it is none,
    // follows from its text and the block separators that reading a number drops.
    struct LITERAL
    {
        bool Valid = false;
        CSymbol Value;
    };
    static auto* literals = new EXPR_STAMPED_CACHE<QString, LITERAL>; // lives to the end of the process
    static char16_t separators[3] = {};
    const char16_t now[3] = {TextUtil::GetHexBlockSeparator().unicode(), TextUtil::GetDecBlockSeparator().unicode(),
                             TextUtil::GetBinBlockSeparator().unicode()};
    // The cache key is the text alone. Entries made under other separators could hold a different
    // reading of the same text, so they are all dropped.
    if (!std::equal(now, now + 3, separators)) {
        std::copy(now, now + 3, separators);
        literals->Entries.clear();
    }
    literals->Validate();
    if (auto it = literals->Entries.constFind(text); it != literals->Entries.constEnd()) {
        if (!it->Valid)
            return -3;
        node.Value = it->Value;
        return 0;
    }
    QString t = text;
    TextUtil::NormalizeNumberText(t, UNIT_KIND_SCALE, true);
    QByteArray bytes;
    QString type;
    // Integers are first parsed at full 64-bit width. The type text set here serves as a marker
    // for the sign until _LiteralTypeCode picks the final type.
    if (!t.isEmpty() && TextUtil::IsUnsignedNumber(t)) {
        if (t.startsWith(QLatin1Char('-')) && TextUtil::IsNumber(t, false)) {
            bytes = TextUtil::ParseValue(t, MT_LONGLONG, 0);
            type = QStringLiteral("long long"); // negative: signed types only
        } else if (!t.startsWith(QLatin1Char('-')) && TextUtil::IsNumber(t, false)) {
            bytes = TextUtil::ParseValue(t, MT_ULONGLONG, 0);
            type = QStringLiteral("unsigned long long");
        }
    }
    if (type.isEmpty()) {
        if (!TextUtil::IsFloatNumber(t)) {
            // Remembering the failure spares names that merely look like numbers a new parse at
            // every evaluation.
            literals->Entries.insert(text, LITERAL());
            return -3;
        }
        bytes = TextUtil::ParseValue(t, MT_DOUBLE, 0);
        type = QStringLiteral("double");
    }
    // Assembles the bytes with the lowest first: 2C 01 followed by zeros gives 0x12C, which is
    // 300. For a double this is its bit pattern, which passes through to the symbol unchanged.
    U64 value = 0;
    for (int i = 0; i < 8 && i < bytes.size(); ++i)
        value |= U64(U8(bytes[i])) << (8 * i);
    // A parse that gave fewer than 8 bytes counts as 0, not as a partial value.
    if (bytes.size() < 8)
        value = 0;
    int size = 8;
    int isSigned = 0;
    if (type != QLatin1String("double")) {
        // An integer constant has the first C type of its form that holds its value.
        const int code = _LiteralTypeCode(text, value, type == QLatin1String("long long"));
        const EXPR_CTYPE t = EXPR_TypeOf(code);
        type = QString::fromLatin1(_LiteralTypeText(code));
        size = t.Size;
        isSigned = t.Signed ? 1 : 0;
        value = EXPR_ConvertInt(value, t);
    }
    CSymbol s(0, text, type, EXPR_ConstLoc(value), size, isSigned, 0, nullptr);
    // The data has exactly the size of the chosen type: "300" becomes an int with the bytes 2C 01
    // 00 00.
    QByteArray data(size, 0);
    for (int i = 0; i < size; ++i)
        data[i] = char(value >> (8 * i));
    s.SetData(data);
    literals->Entries.insert(text, LITERAL{true, s});
    node.Value = std::move(s);
    return 0;
}

// Builds a constant symbol from an enumerator. It carries the handle, type text, size and sign of
// the enumeration, and only its name and value come from the enumerator.
CSymbol EXPR_MakeEnumerator(ELF_SYM_HANDLE enumerator, ELF_SYM_HANDLE enumeration)
{
    U64 value = 0;
    {
        // The query lives in this block only and has ended before the ELFAPI calls below. If it is
        // not ready or no entry is found, the value is 0.
        CSymModelQuery q;
        Dwarf_Die die = q.Ready() ? EXPR_GetDie(enumerator) : nullptr;
        int found = 0;
        value = die ? ELF_GetAttrUnsigned(die, DW_AT_const_value, &found) : 0;
    }
    // A value of the enumeration's type, as a variable of that type is.
    const int size = ELFAPI_GetSymSize(enumeration);
    const QString name = ELFAPI_GetSymName(enumerator, 0);
    CSymbol s(enumeration, name, ELFAPI_GetSymName(enumeration, 1), EXPR_ConstLoc(value), size > 0 ? size : 4,
              ELFAPI_IsSignedType(enumeration) ? 1 : 0, 0, nullptr);
    // The limit of 8 bytes also keeps the shift below 64 bits. An enumeration of one byte with the
    // value 3 gives the single byte 03.
    const int n = s.GetValueSize() >= 1 && s.GetValueSize() <= 8 ? s.GetValueSize() : 4;
    QByteArray bytes(n, 0);
    for (int i = 0; i < n; ++i)
        bytes[i] = char(value >> (8 * i));
    s.SetData(bytes);
    return s;
}

// Takes the first match in scope order. Enumerators are searched only if there is no such global,
// so a global hides an enumerator of the same name.
int _ResolveGlobal(CExprNode& node, bool, const EVAL_SCOPE& scope)
{
    const QList<ELF_SYM_HANDLE> found = _OrderByScope(EXPR_FindSymsByName(node.sText, true, false, false, true), scope);
    if (found.isEmpty() || !found.first()) {
        // An enumerator is a constant of the program, named like a global.
        const QList<QPair<ELF_SYM_HANDLE, ELF_SYM_HANDLE>> enumerators = ELFAPI_FindEnumerators(node.sText);
        if (enumerators.isEmpty())
            return -1;
        node.Value = EXPR_MakeEnumerator(enumerators.first().first, enumerators.first().second);
        return 0;
    }
    node.Value = CSymbol(found.first(), ~0ull, 0);
    return 0;
}

// Searches the locals first and then, for C++, the members of "this", so a local hides a member of
// the same name. Returns -1 if neither has it.
int _ResolveLocal(CExprNode& node, bool cpp, const EVAL_SCOPE& scope)
{
    // The locals are those of the function the selected frame is halted in.
    if (!scope.IsValid()) {
        // This has to come before the search, which looks in the local scope set here. A valid
        // scope from the caller, or a negative program counter, leaves the current local scope
        // alone.
        const I64 pc = EXPR_GetCurrentFramePC();
        if (pc >= 0)
            ELFAPI_SetLocalScope(U32(pc), EXPR_GetCurrentFrameScopeFunc());
    }
    const QList<ELF_SYM_HANDLE> found =
        _OrderByScope(EXPR_FindSymsByName(node.sText, false, true, false, false), scope);
    if (!found.isEmpty() && found.first()) {
        node.Value = CSymbol(found.first(), ~0ull, 0);
        return 0;
    }
    // A data member reached through "this" in a member function. Not again for a name being resolved
    // so: its own member name would ask for it once more.
    if (!cpp || node.sText == QLatin1String("this") || t_ThisMembers.contains(node.sText) ||
        EXPR_GetNestedEvaluations() >= EXPR_MAX_NESTED_EVALUATIONS)
        return -1;
    // Example: "count" is evaluated as "this->count". If "count" comes back here meanwhile, it is
    // found in the list and fails at once instead of recursing. Nothing may return between the
    // append and the removal, or the name would stay blocked on this thread.
    t_ThisMembers.append(node.sText);
    CExpression e(QStringLiteral("this->") + node.sText);
    e.Evaluate(EVAL_SCOPE());
    t_ThisMembers.removeLast();
    const CSymbol& r = e.GetResult();
    // The return value of Evaluate is not looked at; whether a result exists decides.
    if (!r.Exists())
        return -1;
    node.Value = r;
    return r.GetHandle() ? 0 : -1;
}

// Looks for the type in the debug information first, then among the types CTypeDesc can read from
// the text. The symbols built here stand for types and get an empty location.
int _ResolveTypeName(CExprNode& node, bool, const EVAL_SCOPE& scope)
{
    // A cast's type text has its tokens joined by blanks: "ns :: Base *".
    QString text = node.sText.trimmed();
    text.replace(QStringLiteral(" :: "), QStringLiteral("::"));
    bool pointer = false;
    if (text.endsWith(QLatin1Char('*'))) {
        // The star is remembered apart because the search needs the bare name: "ns :: Base *"
        // arrives here as "ns::Base *" and goes on as "ns::Base".
        text.remove(QLatin1Char('*'));
        text = text.trimmed();
        pointer = true;
    }
    // Qualifiers and tag keywords are no part of a type's name: "volatile uint32_t" is found as
    // "uint32_t", "struct Pair" as "Pair".
    QString name = text;
    // Repeated until a pass removes nothing, as prefixes come in any order: "volatile const X"
    // loses "volatile" in the first pass and "const" in the second. The blank in each prefix
    // protects names such as "constant_t".
    for (bool again = true; again;) {
        again = false;
        for (const char* q : {"const ", "volatile ", "struct ", "union ", "enum ", "class "}) {
            if (name.startsWith(QLatin1String(q))) {
                name = name.mid(int(qstrlen(q))).trimmed();
                again = true;
            }
        }
    }
    const QList<ELF_SYM_HANDLE> found = _OrderByScope(EXPR_FindQualifiedSyms(name, false, false, true, false), scope);
    const ELF_SYM_HANDLE t = found.isEmpty() ? 0 : found.first();
    if (t) {
        // The symbol shows the text with its qualifiers, although the search went by the bare
        // name.
        CSymbol type(t, text, text, ELF_SYM_LOC{}, ELFAPI_GetSymSize(t), ELFAPI_IsSignedType(t) ? 1 : 0, 0, nullptr);
        if (!pointer) {
            node.Value = std::move(type);
            return 0;
        }
        const QString ptrText = text + QLatin1Char('*');
        // The pointer has no handle of its own. It is 4 bytes wide and reaches the type it points
        // to through its first child.
        CSymbol ptr(0, ptrText, ptrText, ELF_SYM_LOC{}, 4, 0, 0, nullptr);
        ptr.SetFirstChild(&type);
        node.Value = std::move(ptr);
        return 0;
    }
    const CTypeDesc desc(text);
    // Of the types that are more than a plain base type, only arrays are accepted here.
    if (!desc.Declarators.isEmpty() || desc.BaseType == -1) {
        if (!desc.IsArray())
            return -1;
        node.Value = CSymbol(desc, ELF_SYM_LOC{});
        return 0;
    }
    // Takes the node's text and not the shortened one, so the star removed above is kept: "int *"
    // is still a pointer in this symbol.
    node.Value = CSymbol(0, node.sText, node.sText, ELF_SYM_LOC{}, 0, 0, 0, nullptr);
    return 0;
}

// Evaluates the replacement text as an expression of its own and gives the result the macro's
// name. Any failure on the way gives -1.
int _ResolveMacro(CExprNode& node, bool, const EVAL_SCOPE&)
{
    // A macro with an empty replacement counts as not found.
    const QString replacement = ELFAPI_GetMacroValue(node.sText);
    if (replacement.isEmpty())
        return -1;
    // Catches cycles over several macros too: if A stands for B and B for A, the inner A ends here
    // as a name without a type.
    if (t_MacroStack.contains(node.sText)) {
        // A macro that refers to itself: its name alone.
        node.Value = CSymbol(0, node.sText, QString(), ELF_SYM_LOC{}, 0, 0, 0, nullptr);
        return 0;
    }
    // Macros and "this" lookups are held to the same limit of nested evaluations, which bounds
    // long chains that have no cycle.
    if (EXPR_GetNestedEvaluations() >= EXPR_MAX_NESTED_EVALUATIONS)
        return -1;
    CExpression e(replacement);
    t_MacroStack.append(node.sText);
    const int r = e.Evaluate(EVAL_SCOPE());
    if (!t_MacroStack.isEmpty())
        t_MacroStack.removeLast();
    if (r < 0)
        return -1;
    CSymbol value = e.GetResult();
    value.SetName(node.sText);
    node.Value = std::move(value);
    return 0;
}

namespace {

// The value of a system variable or script constant as an "unsigned int" symbol.
void _SetUIntValue(CExprNode& node, U64 value)
{
    CSymbol s(0, node.sText, QStringLiteral("unsigned int"), EXPR_ConstLoc(value), 4, 0, 0, nullptr);
    QByteArray bytes(4, 0);
    // The data takes the low 32 bits, lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    s.SetData(bytes);
    node.Value = std::move(s);
}

} // namespace

// Only the index is cached; the value is read at every evaluation, so a changed variable shows its
// new value.
int _ResolveSysVar(CExprNode& node, bool, const EVAL_SCOPE&)
{
    // Looked up once per name; later evaluations take the index from here.
    static QHash<QString, int> cache;
    auto it = cache.constFind(node.sText);
    const int index = it != cache.constEnd() ? it.value() : SysVars::GetIndexByName(node.sText, false);
    // A failed lookup is stored too, so an unknown name is searched for just once.
    if (it == cache.constEnd())
        cache.insert(node.sText, index);
    if (index < 0 || index > 87)
        return -1;
    _SetUIntValue(node, SysVars::GetValueByIndex(index));
    return 0;
}

int _ResolveScriptConst(CExprNode& node, bool, const EVAL_SCOPE&)
{
    // Kept apart from the cache of _ResolveSysVar, since the indexes count in different tables and
    // a name may be missing in one of them.
    static QHash<QString, int> cache;
    auto it = cache.constFind(node.sText);
    const int index = it != cache.constEnd() ? it.value() : ScriptConst::FindIndex(node.sText);
    if (it == cache.constEnd())
        cache.insert(node.sText, index);
    const SCRIPT_CONST* row = index >= 0 ? ScriptConst::GetAt(index) : nullptr;
    if (!row)
        return -1;
    // Passing through U32 keeps a negative value from being sign-extended to 64 bits: -1 becomes
    // 0xFFFFFFFF.
    _SetUIntValue(node, U64(U32(row->Value)));
    return 0;
}
