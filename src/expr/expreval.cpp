// Expression evaluation: the walk over the tree, operand and operator nodes, the error texts, and the
// scope rules that order the symbols of a name.
#include "expr/callframe.h"
#include "expr/expr_internal.h"
#include "expr/expression.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"

#include <algorithm>
#include <iterator>

namespace {

thread_local int t_NestedEvaluations = 0;

// Counts the evaluations in progress on this thread.
class CNestedEvaluation
{
public:
    CNestedEvaluation() { ++t_NestedEvaluations; }
    ~CNestedEvaluation() { --t_NestedEvaluations; }
};

const char* _ErrorText(int code)
{
    switch (code) {
    case EXPR_ERR_UNKNOWN: return "unknown error";
    case EXPR_ERR_SYNTAX: return "syntax error";
    case EXPR_ERR_EVALUATION: return "evaluation error";
    case EXPR_ERR_DATA_READOUT: return "data readout error";
    case EXPR_ERR_BUFFER_SIZE: return "invalid data buffer size";
    default: return nullptr;
    }
}

bool _IsOperatorNode(const CExprNode* node) { return node->pLeft || node->pRight; }

// The C text of a subtree, for the names of results whose operands were not evaluated.
QString _NodeText(const CExprNode* node, int depth = 0)
{
    if (!node || depth > EXPR_MAX_TREE_DEPTH)
        return QString();
    if (!_IsOperatorNode(node))
        return node->sText;
    const QString l = _NodeText(node->pLeft.get(), depth + 1);
    const QString r = _NodeText(node->pRight.get(), depth + 1);
    const CExprToken& t = CExprToken::FindRow(node->sText);
    switch (t.iId) {
    case EXPR_OP_DEREF: return QLatin1Char('*') + l;
    case EXPR_OP_ADDR: return QLatin1Char('&') + l;
    case EXPR_OP_PLUS: return QLatin1Char('+') + l;
    case EXPR_OP_MINUS: return QLatin1Char('-') + l;
    case EXPR_OP_SIZEOF: return QStringLiteral("sizeof(") + l + QLatin1Char(')');
    case EXPR_OP_CAST: return QLatin1Char('(') + l + QLatin1Char(')') + r;
    case EXPR_OP_SUBSCRIPT: return l + QLatin1Char('[') + r + QLatin1Char(']');
    default: return node->pRight ? QLatin1Char('(') + l + node->sText + r + QLatin1Char(')') : node->sText + l;
    }
}

} // namespace

int EXPR_GetNestedEvaluations() { return t_NestedEvaluations; }

namespace {

// Operand names that no resolver of the loaded program's symbols, macros and constants knows.
EXPR_STAMPED_CACHE<QString, bool>& _UnknownNames()
{
    static auto* names = new EXPR_STAMPED_CACHE<QString, bool>; // lives to the end of the process
    names->Validate();
    return *names;
}

bool _IsUnknownName(const QString& name)
{
    CSymModelQuery q;
    return _UnknownNames().Entries.contains(name);
}

void _SetUnknownName(const QString& name)
{
    CSymModelQuery q;
    _UnknownNames().Entries.insert(name, true);
}

} // namespace

ELF_SYM_LOC EXPR_OnePiece(int kind, U32 addr, I32 offset, U64 value)
{
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = kind;
    loc.Pieces[0].Addr = addr;
    loc.Pieces[0].Offset = offset;
    loc.Pieces[0].Value = value;
    return loc;
}

ELF_SYM_LOC EXPR_ConstLoc(U64 value) { return EXPR_OnePiece(ELF_LOC_CONST, 0, 0, value); }

CSymbol EXPR_MakeValue(const QString& name, int typeCode, U64 value, int numBytes)
{
    CSymbol s(name, typeCode, EXPR_ConstLoc(value));
    QByteArray bytes(numBytes, 0);
    for (int i = 0; i < numBytes; ++i)
        bytes[i] = char(value >> (8 * i));
    s.SetData(bytes);
    return s;
}

void CExpression::_SetError(int code)
{
    m_Error = code;
    if (m_ErrorText.isEmpty())
        if (const char* text = _ErrorText(code))
            m_ErrorText = QString::fromLatin1(text);
}

namespace {

// The first operand, left to right, that no resolver knew: named after its text, without type or handle. The name
// after ".", "->" or "::" is no operand of the scope: its operator tells what is wrong with it.
const CExprNode* _UnknownOperand(const CExprNode* node, int depth = 0)
{
    if (!node || depth > EXPR_MAX_TREE_DEPTH)
        return nullptr;
    if (!_IsOperatorNode(node)) {
        const CSymbol& v = node->Value;
        return !v.GetRawName().isEmpty() && v.GetRawTypeText().isEmpty() && !v.GetHandle() ? node : nullptr;
    }
    if (const CExprNode* left = _UnknownOperand(node->pLeft.get(), depth + 1))
        return left;
    const int op = CExprToken::FindRow(node->sText).iId;
    if (op == EXPR_OP_DOT || op == EXPR_OP_ARROW || op == EXPR_OP_SCOPE)
        return nullptr;
    return _UnknownOperand(node->pRight.get(), depth + 1);
}

} // namespace

QString CExpression::GetFailureText(int code) const
{
    if (code >= 0)
        return QString();
    // A name that names nothing is the cause of an operator's refusal of it too.
    if (const CExprNode* unknown = _UnknownOperand(m_Tree.get()))
        return QStringLiteral("unknown symbol: ") + unknown->sText;
    if (!m_ErrorText.isEmpty())
        return m_ErrorText;
    const char* text = _ErrorText(code);
    return text ? QString::fromLatin1(text) : QString();
}

int CExpression::Evaluate(const EVAL_SCOPE& scope)
{
    CNestedEvaluation nested;
    m_Scope = scope;
    if (!m_Tree) {
        std::unique_ptr<CExprNode> root;
        bool tooDeep = false;
        const int r = _BuildTree(m_Postfix, &root, &tooDeep);
        if (r != 0) {
            if (tooDeep && m_ErrorText.isEmpty())
                m_ErrorText = QStringLiteral("expression nested too deeply");
            _SetError(r);
            return r;
        }
        m_Tree = std::shared_ptr<CExprNode>(std::move(root));
    }
    m_ReadRanges.clear();
    m_SubscriptCounter = 0;
    int code = _EvaluateNode(m_Tree.get());
    if (code != 0) {
        // The root was not evaluated this time: what it holds is the result of an earlier evaluation (a watch
        // whose local has left scope would keep showing its last value).
        m_Tree->Value = CSymbol();
        _SetError(code);
        return code;
    }
    CSymbol& r = m_Tree->Value;
    if (!r.Exists() || r.GetSize() == 0)
        return EXPR_ERR_UNKNOWN;
    if (r.GetStoredLoc().NumPieces == 0 && ELFAPI_IsFrameBased(r.GetHandle()))
        r.SetLoc(r.GetLoc());
    // An aggregate shows its value as its members; one larger than a single read is not read whole.
    const int kind = r.GetKind();
    const bool aggregate =
        !r.IsArray() && (kind == SYM_KIND_STRUCT || kind == SYM_KIND_UNION || kind == SYM_KIND_CLASS);
    if (aggregate && r.GetSize() > 8 && r.HasLoc()) {
        m_ErrorText.clear();
        m_Error = 0;
        return int(r.GetSize());
    }
    if (r.GetStoredLoc().NumPieces != 0) {
        const int size = int(r.GetSize());
        const ELF_SYM_LOC& loc = r.GetStoredLoc();
        const I64 addr = ELF_IsMemLoc(loc) && ELF_IsLocAvailable(loc) ? I64(loc.Pieces[0].Addr) : r.GetAddr();
        if (size == 0) {
            code = EXPR_ERR_DATA_READOUT;
        } else {
            if (addr >= 0)
                m_ReadRanges.append(CAddrRange(U32(addr), U32(size)));
            const int rr = r.ReadData(addr, size, size, m_ReadContext);
            code = rr == -1 || rr == -2 ? EXPR_ERR_DATA_READOUT : rr;
        }
        if (code < 0) {
            _SetError(code);
            return code;
        }
    }
    m_ErrorText.clear();
    m_Error = 0;
    // The value bytes in use: those read, else the constant the debug information gives (an optimised
    // parameter that is a constant has no location).
    return int(r.GetData().isEmpty() ? r.GetConstData().size() : r.GetData().size());
}

int CExpression::_EvaluateNode(CExprNode* node)
{
    if (!node)
        return EXPR_ERR_UNKNOWN;
    if (node->pLeft)
        if (const int r = _EvaluateNode(node->pLeft.get()))
            return r;
    // "&&" and "||" decide by their left operand where they can, without evaluating the right one.
    if (node->pRight && _ShortCircuit(node))
        return 0;
    if (node->pRight && !_IsOperatorNode(node->pRight.get())) {
        const int id = CExprToken::FindRow(node->sText).iId;
        if (id == EXPR_OP_DOT || id == EXPR_OP_ARROW)
            return _EvaluateMemberAccess(node);
    }
    if (node->pRight)
        if (const int r = _EvaluateNode(node->pRight.get()))
            return r;
    return _IsOperatorNode(node) ? _EvaluateOperator(node) : _EvaluateOperand(node);
}

int CExpression::_EvaluateMemberAccess(CExprNode* node)
{
    // A member's name is looked up in its object: the program's names, macros and constants are asked about it
    // only when the object has no member of that name, for the error text that tells what the name stands for.
    CExprNode* name = node->pRight.get();
    if (const int r = _EvaluateOperand(name, false))
        return r;
    const qsizetype ranges = m_ReadRanges.size();
    const QString errorText = m_ErrorText;
    const int subscripts = m_SubscriptCounter;
    if (_EvaluateOperator(node) == 0)
        return 0;
    // Evaluated again as if the first attempt had not been.
    m_ReadRanges.resize(ranges);
    m_ErrorText = errorText;
    m_SubscriptCounter = subscripts;
    if (const int r = _EvaluateOperand(name))
        return r;
    return _EvaluateOperator(node);
}

bool CExpression::_ShortCircuit(CExprNode* node)
{
    CExprToken token(node->sText);
    if ((token.iId != EXPR_OP_LAND && token.iId != EXPR_OP_LOR) || !node->pLeft)
        return false;
    token.ReadContext = m_ReadContext;
    CSymbol& left = node->pLeft->Value;
    if (!_CheckLeftOperand(token, token.iId, left))
        return false; // the operator reports the refusal
    if (left.GetData().isEmpty() && _ReadOperandData(token, left, 0) != 0)
        return false; // and the failed read
    m_ReadRanges += token.lReadRanges;
    bool ok = false;
    bool truth = false;
    if (EXPR_IsIntegerValued(left)) {
        truth = left.GetIntegerValue(&ok) != 0;
    } else {
        const double d = left.GetValueDouble(&ok);
        truth = !(d == 0.0);
    }
    if (!ok)
        return false;
    const bool decided = token.iId == EXPR_OP_LAND ? !truth : truth;
    if (!decided)
        return false;
    const QString name = left.GetExpression() + token.sText + _NodeText(node->pRight.get());
    // C's logical operators give int, C++'s bool.
    node->Value = EXPR_MakeValue(name, m_Cpp ? MT_BOOL : MT_INT, token.iId == EXPR_OP_LOR ? 1 : 0, m_Cpp ? 1 : 4);
    return true;
}

int CExpression::_EvaluateOperand(CExprNode* node, bool programNames)
{
    if (!node || node->sText.isEmpty())
        return EXPR_ERR_EVALUATION;
    CExprNode scratch;
    scratch.sText = node->sText;
    static int (*const resolvers[])(CExprNode&, bool, const EVAL_SCOPE&) = {
        _ResolveNumber, _ResolveLocal,  _ResolveGlobal,      _ResolveTypeName,
        _ResolveMacro,  _ResolveSysVar, _ResolveScriptConst,
    };
    // The resolvers after the locals answer alike wherever the program stands: a name that none of them
    // knows (mostly a member name after "." or "->") is not asked of them again.
    constexpr int firstOfProgram = 2;
    bool accepted = false;
    bool unknown = false;
    for (int i = 0; i < int(std::size(resolvers)); ++i) {
        if (i == firstOfProgram && !programNames)
            break;
        if (i == firstOfProgram && (unknown = _IsUnknownName(scratch.sText)))
            break;
        if (resolvers[i](scratch, m_Cpp != 0, m_Scope) == 0) {
            accepted = true;
            break;
        }
    }
    // A macro whose text does not evaluate here may evaluate elsewhere.
    if (!accepted && !unknown && programNames && ELFAPI_GetMacroValue(scratch.sText).isEmpty())
        _SetUnknownName(scratch.sText);
    if (!accepted) {
        node->Value = CSymbol(0, node->sText, QString(), ELF_SYM_LOC{}, 0, 0, 0, nullptr);
        return 0;
    }
    node->Value = std::move(scratch.Value);
    const CSymbol& v = node->Value;
    if (v.IsLocal() && !ELFAPI_IsFunc(v.GetHandle())) {
        const ELF_SYM_LOC loc = v.GetLoc();
        // A value its location computes from the frame's registers is one too.
        const bool computed = loc.NumPieces > 0 && loc.Pieces[0].Kind == ELF_LOC_CONST && !v.IsConstValue();
        if (loc.NumPieces > 0 && (ELF_IsRegLoc(loc) || computed))
            m_RegisterBased = 1;
    }
    return 0;
}

int CExpression::_EvaluateOperator(CExprNode* node)
{
    if (!node)
        return EXPR_ERR_UNKNOWN;
    CExprToken token(node->sText);
    token.ReadContext = m_ReadContext;
    EXPR_OPERANDS ops;
    // The node gets its value back from the operator, or none: its previous one (with the children a window
    // expanded of it) is handed over rather than copied.
    ops.Result = std::move(node->Value);
    if (node->pLeft)
        ops.Left = node->pLeft->Value;
    if (node->pRight)
        ops.Right = node->pRight->Value;
    ops.SubscriptCounter = m_SubscriptCounter;
    ops.Cpp = m_Cpp != 0;
    const int code = EvalOperator(token, ops);
    m_SubscriptCounter = ops.SubscriptCounter;
    m_ReadRanges += token.lReadRanges;
    if (code == 0) {
        node->Value = std::move(ops.Result);
        return 0;
    }
    node->Value = CSymbol();
    m_ErrorText = _GetOperatorErrorText(token, code, ops);
    switch (code) {
    case EXPR_OP_BAD_TYPE:
    case EXPR_OP_BAD_VALUE:
    case EXPR_OP_BAD_LOCATION: return EXPR_ERR_EVALUATION;
    case EXPR_OP_READ_FAILED: return EXPR_ERR_DATA_READOUT;
    default: return EXPR_ERR_UNKNOWN;
    }
}

CSymbol EvaluateExpression(const QString& text, const EVAL_SCOPE& scope)
{
    CExpression e(text);
    e.Evaluate(scope);
    return e.GetResult();
}

// ---- scope rules ----

const int EXPR_SCOPE_TAGS[5] = {0x2E, 0x02, 0x13, 0x39, 0x11};

QList<ELF_SYM_HANDLE> EXPR_FilterSymList(const QList<ELF_SYM_HANDLE>& list)
{
    if (list.size() < 2)
        return list;
    QList<I64> dwarfAddrs;
    for (ELF_SYM_HANDLE h : list)
        if (!ELFAPI_IsElfSymHandle(h))
            dwarfAddrs.append(ELFAPI_GetSymAddr(h, 1));
    QList<ELF_SYM_HANDLE> out;
    for (ELF_SYM_HANDLE h : list) {
        if (ELFAPI_IsElfSymHandle(h)) {
            I64 value = -1;
            {
                CSymModelQuery q;
                if (q.Ready())
                    value = I64(ELF_GetElfSymValue(h));
            }
            if (dwarfAddrs.contains(value))
                continue;
        } else if (ELFAPI_GetSymTag(h) == 0x1D) {
            const ELF_SYM_HANDLE func = ELFAPI_GetEnclosingFunc(h);
            if (func && func != h && list.contains(func))
                continue;
        }
        if (!out.contains(h))
            out.append(h);
    }
    return out;
}

QList<ELF_SYM_HANDLE> EXPR_FindSymsByName(const QString& name, bool globals, bool locals, bool types, bool elf)
{
    // The locals depend on the scope the symbol model was last set to; everything else holds for the loaded
    // program, and a watch list asks for the same few names in expression after expression.
    if (locals)
        return EXPR_FilterSymList(ELFAPI_FindSymsByName(name, globals, locals, types, elf, false));
    CSymModelQuery q;
    static EXPR_STAMPED_CACHE<QString, QList<ELF_SYM_HANDLE>>* caches[8] = {};
    const int kinds = (globals ? 1 : 0) | (types ? 2 : 0) | (elf ? 4 : 0);
    if (!caches[kinds])
        caches[kinds] = new EXPR_STAMPED_CACHE<QString, QList<ELF_SYM_HANDLE>>; // lives to the end of the process
    EXPR_STAMPED_CACHE<QString, QList<ELF_SYM_HANDLE>>& cache = *caches[kinds];
    cache.Validate();
    auto it = cache.Entries.constFind(name);
    if (it == cache.Entries.constEnd())
        it = cache.Entries.insert(name,
                                  EXPR_FilterSymList(ELFAPI_FindSymsByName(name, globals, false, types, elf, false)));
    return it.value();
}

QList<ELF_SYM_HANDLE> EXPR_FindQualifiedSyms(const QString& name, bool globals, bool locals, bool types, bool elf)
{
    const int cut = int(name.lastIndexOf(QStringLiteral("::")));
    if (cut <= 0)
        return EXPR_FindSymsByName(name, globals, locals, types, elf);
    const QString qualifier = name.left(cut);
    QList<ELF_SYM_HANDLE> out;
    for (ELF_SYM_HANDLE h : EXPR_FindSymsByName(name.mid(cut + 2), globals, locals, types, elf)) {
        const QString scopes = ELFAPI_GetSymNameEx(h);
        if (scopes == qualifier || scopes.endsWith(QStringLiteral("::") + qualifier))
            out.append(h);
    }
    return out;
}

namespace {

ELF_SYM_HANDLE _FirstScopeSym(const QList<ELF_SYM_HANDLE>& symbols)
{
    const QList<ELF_SYM_HANDLE> scopes = ELFAPI_FilterSymsByTag(symbols, 5, EXPR_SCOPE_TAGS);
    if (scopes.isEmpty())
        return 0;
    const QList<ELF_SYM_HANDLE> filtered = EXPR_FilterSymList(scopes);
    return filtered.isEmpty() ? 0 : filtered.first();
}

} // namespace

ELF_SYM_HANDLE _GetScopeSymBySrcLoc(const EVAL_SCOPE& scope) { return _FirstScopeSym(ELFAPI_GetSymsBySrcLoc(scope)); }

ELF_SYM_HANDLE _GetScopeSymByAddr(I64 pc)
{
    if (pc < 0)
        return 0;
    // The symbols that start there, and the function whose code holds the address.
    QList<ELF_SYM_HANDLE> symbols = ELFAPI_FindSymsByAddr(U32(pc), true, false, true);
    if (const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(pc), true))
        symbols.append(func);
    return _FirstScopeSym(symbols);
}

QString _GetScopeName(ELF_SYM_HANDLE scope)
{
    if (ELFAPI_GetSymTag(scope) == 0x11)
        return FileUtil::GetFileName(ELFAPI_GetSymName(scope, 0));
    return ELFAPI_GetSymName(scope, 1);
}

QList<ELF_SYM_HANDLE> _SortByScopeDistance(const QList<ELF_SYM_HANDLE>& candidates, ELF_SYM_HANDLE scope)
{
    if (candidates.size() < 2 || !scope)
        return candidates;
    const QString scopeText = _GetScopeName(scope);
    const QString separator = QStringLiteral("::");
    const int scopeLevels = int(scopeText.count(separator));
    QList<QPair<U32, ELF_SYM_HANDLE>> ranked;
    for (ELF_SYM_HANDLE c : candidates) {
        const QString text = ELFAPI_GetSymNameEx(c);
        U32 distance = 0xFFFFFFFFu;
        // The candidate's scopes must be whole scopes of the current one: "main.c" does not begin
        // "main.cpp::f".
        if (!text.isEmpty() && scopeText.startsWith(text) &&
            (scopeText.size() == text.size() || scopeText.mid(text.size()).startsWith(separator))) {
            const int d = scopeLevels - int(text.count(separator));
            if (d >= 0)
                distance = U32(d);
        }
        ranked.append({distance, c});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ELF_SYM_HANDLE> out;
    for (const auto& r : ranked)
        out.append(r.second);
    return out;
}

QList<ELF_SYM_HANDLE> _OrderByScope(const QList<ELF_SYM_HANDLE>& candidates, const EVAL_SCOPE& scope)
{
    if (candidates.size() < 2)
        return candidates;
    const ELF_SYM_HANDLE s =
        scope.IsValid() ? _GetScopeSymBySrcLoc(scope) : _GetScopeSymByAddr(EXPR_GetCurrentFramePC());
    return _SortByScopeDistance(candidates, s);
}

QString ResolveSymbolName(const QString& name, const EVAL_SCOPE& scope)
{
    const QList<ELF_SYM_HANDLE> candidates = ELFAPI_FindSymsByName(name, true, false, false, false, false);
    if (candidates.size() <= 1)
        return name;
    const QList<ELF_SYM_HANDLE> ordered = _SortByScopeDistance(candidates, _GetScopeSymBySrcLoc(scope));
    QString qualifier = ELFAPI_GetSymNameEx(ordered.first());
    if (scope.IsValid() && qualifier.isEmpty())
        qualifier = FileUtil::GetFileName(scope.GetFilePath());
    return qualifier + QStringLiteral("::") + name;
}

QString QualifySymbolName(const QString& name, ELF_SYM_HANDLE handle)
{
    // Asked for the expression of every symbol made; the globals of a name hold for the loaded program, only
    // the locals depend on the scope.
    static auto* globals = new EXPR_STAMPED_CACHE<QString, qsizetype>; // lives to the end of the process
    qsizetype count = 0;
    {
        CSymModelQuery q;
        globals->Validate();
        auto it = globals->Entries.constFind(name);
        if (it == globals->Entries.constEnd())
            it = globals->Entries.insert(name, ELFAPI_FindSymsByName(name, true, false, false, false, false).size());
        count = it.value() + ELFAPI_FindSymsByName(name, false, true, false, false, false).size();
    }
    if (count > 1)
        return ELFAPI_GetSymNameEx(handle) + QStringLiteral("::") + name;
    return name;
}
