// CExpression: construction, copying, the parse pipeline and the evaluation tree.
#include "expr/expression.h"

#include "foundation/textutil.h"
#include "symbols/highlight.h"
#include "symbols/symstate.h"

#include <vector>

namespace {

// Turns an expression's text into a postfix token list and, from that list, a binary tree of
// operator and operand nodes. Parsing runs in a fixed order: tokenizing, casts, unary operator
// forms, file scopes, postfix conversion; the three middle steps edit one token list in place, and
// each relies on the texts the step before left. The constructor parses at once and keeps a
// failure as a code and a text. The tree is built from the stored postfix list at the first
// evaluation, and its root then holds the result.
bool _IsOperatorText(const QString& text) { return CExprToken::FindRow(text).iId != 0; }

// Whether a token is the one unit c: the parse steps ask this of every token, where a comparison with a text
// costs a call.
bool _Is(const QString& token, char16_t c) { return token.size() == 1 && token.front().unicode() == c; }

// Gives neighbours beyond either end of the list as an empty text, which _Is() refuses, so pattern
// tests can look ahead or behind without bounds checks of their own.
const QString& _At(const QStringList& list, qsizetype i)
{
    static const QString empty;
    return i >= 0 && i < list.size() ? list.at(i) : empty;
}

// Tokenizes a text: the tokens, and where reading stopped at text no token can be formed of (-1 at the
// end). Stops after EXPR_MAX_TOKENS + 1 tokens.
QStringList _Tokenize(const QString& text, int* stop)
{
    QStringList tokens;
    int pos = 0;
    QString token;
    int r = 0;
    int start = 0;
    while ((r = _GetNextToken(text, pos, token)) == 0) {
        tokens.append(token);
        // Leaving here keeps r at 0, so *stop becomes -1 as if the whole text had been read; only
        // the token count tells a caller that the limit was passed.
        if (tokens.size() > EXPR_MAX_TOKENS)
            break;
        // Follows each accepted token, so after a bad number the error position is the end of the
        // last good token, possibly with blanks before the number.
        start = pos;
    }
    // A number that does not validate was read past; the text in error starts where it starts.
    if (stop)
        *stop = r == -2 ? start : -1;
    return tokens;
}

} // namespace

// ---- construction and copying ----

CExpression::CExpression()
{
    CSymQueryLock lock;
    m_Cpp = lock.Held() && ProgramSrcLang == 2 ? 1 : 0;
}

CExpression::CExpression(const QString& text)
{
    // A failed parse leaves m_Postfix empty, so a later Evaluate() fails too, in _BuildTree(), and
    // keeps the more precise error text set here.
    m_Error = _ResolveOperators(text);
    CSymQueryLock lock;
    m_Cpp = lock.Held() && ProgramSrcLang == 2 ? 1 : 0;
}

// Copies the shared pointer, not the nodes: once a tree exists, evaluating either object changes
// the values both see. A copy taken before the first evaluation builds its own tree.
CExpression::CExpression(const CExpression& other) = default;

CExpression& CExpression::operator=(const CExpression& other) = default;

CExpression::~CExpression() = default;

CSymbol& GetNullSymbol()
{
    static CSymbol* null = new CSymbol; // lives to the end of the process
    *null = CSymbol();
    return *null;
}

const CSymbol& CExpression::GetResult() const { return m_Tree ? m_Tree->Value : GetNullSymbol(); }

QString CExpression::GetResultTypeText() const
{
    const CSymbol& r = GetResult();
    return r.Exists() ? r.GetTypeText() : QString();
}

// ---- the parse pipeline ----

QStringList CExpression::SplitTokens(const QString& text, int* stop)
{
    QStringList tokens = _Tokenize(text, stop);
    _ResolveCasts(tokens);
    _ResolveAmbiguousOperators(tokens);
    _ResolveFileScopes(tokens);
    return tokens;
}

int CExpression::_ResolveOperators(const QString& text)
{
    m_Text = text;
    // Empty text is no parse error: the lists stay empty, and the syntax error comes from
    // _BuildTree() on evaluation.
    if (text.isEmpty())
        return 0;
    int stop = -1;
    QStringList tokens = _Tokenize(text, &stop);
    if (tokens.size() > EXPR_MAX_TOKENS) {
        m_ErrorText = QStringLiteral("expression too long");
        return EXPR_ERR_SYNTAX;
    }
    if (stop >= 0) {
        // The whole text is the expression: text that cannot be read is an error, not the end of it.
        QString rest = text.mid(stop).trimmed();
        if (rest.size() > 40)
            rest = rest.left(40) + QStringLiteral("...");
        m_ErrorText = QStringLiteral("syntax error at \"") + rest + QLatin1Char('"');
        return EXPR_ERR_SYNTAX;
    }
    // Casts go first because they are recognised by the plain "*", which the next step may
    // rewrite. That step in turn needs the "$": in "(int)*p" the star then follows an operator and
    // becomes a dereference, where after ")" it would count as multiplication.
    static const struct
    {
        int (*Step)(QStringList&);
        const char* Message;
    } steps[] = {
        {_ResolveCasts, "error resolving cast operators"},
        {_ResolveAmbiguousOperators, "error resolving ambiguous operators"},
        {_ResolveFileScopes, "error resolving file scopes"},
    };
    for (const auto& s : steps) {
        const int r = s.Step(tokens);
        if (r != 0) {
            m_ErrorText = QString::fromLatin1(s.Message);
            return r;
        }
    }
    m_Tokens = tokens;
    QStringList postfix;
    const int r = _InfixToPostfix(tokens, postfix);
    if (r != 0) {
        m_ErrorText = QStringLiteral("error converting expression to postfix notation");
        return r;
    }
    m_Postfix = postfix;
    return 0;
}

bool CExpression::_IsCastPattern(const QString& a, const QString& b, const QString& c)
{
    // No operand can end in "*", so a star before ")" marks a pointer type.
    if (_Is(a, '*') && _Is(b, ')'))
        return true;
    // The token after ")" decides: "(int[4])x" is a cast, while "(a[1])+2" stays a parenthesised
    // element because an operator follows.
    if (_Is(a, ']') && _Is(b, ')') && !_IsOperatorText(c))
        return true;
    return _Is(a, '(') && _Is(c, ')') && TextUtil::GetMetaTypeOfCType(b) != 0;
}

int CExpression::_ResolveCasts(QStringList& tokens)
{
    for (qsizetype i = 0; i < tokens.size();) {
        // A cast pattern starts with "*", "]" or "(": other tokens need no look at the next two.
        const QString& a = tokens.at(i);
        if ((!_Is(a, '*') && !_Is(a, ']') && !_Is(a, '(')) ||
            !_IsCastPattern(a, _At(tokens, i + 1), _At(tokens, i + 2))) {
            ++i;
            continue;
        }
        qsizetype e = i;
        // Finds the nearest "(" at or before i; when the pattern itself starts with "(", that is
        // i.
        while (e >= 0 && !_Is(tokens.at(e), '('))
            --e;
        if (e >= 0) {
            qsizetype r = e + 1;
            while (r < tokens.size() && !_Is(tokens.at(r), ')'))
                ++r;
            if (r >= tokens.size()) {
                ++i;
                continue;
            }
            // Replaces the parentheses and all between them by the type text and "$", a binary
            // operator with the type on its left: "(char*)p" becomes "char *", "$", "p". Each
            // removal shifts the list, so the work stays at index e.
            tokens.removeAt(e);
            QString type;
            for (qsizetype k = 0; k < r - e - 1; ++k)
                type += tokens.takeAt(e) + QLatin1Char(' ');
            type = type.trimmed();
            tokens.removeAt(e);
            // Both go in at e, so the operator is inserted first to end up behind the type.
            tokens.insert(e, QStringLiteral("$"));
            tokens.insert(e, type);
            i = e + 1;
        } else if (i > 0) {
            tokens[i - 1] += QLatin1Char('*');
            tokens.removeAt(i);
            ++i;
        } else {
            ++i;
        }
    }
    return 0;
}

// An operator is unary at the start of the list or behind another operator. Going left to right
// matters: in "**p" the second star sees the first already rewritten and becomes a dereference
// too.
int CExpression::_ResolveAmbiguousOperators(QStringList& tokens)
{
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Only these four have a unary form; the look at the token before is the dearer test.
        const QString& u = tokens.at(i);
        if (!_Is(u, '*') && !_Is(u, '&') && !_Is(u, '+') && !_Is(u, '-'))
            continue;
        const QString& p = _At(tokens, i - 1);
        // The closing brackets have operator rows of their own, yet they end an operand; without
        // this test the minus in "a[1]-b" would become a negation.
        if (_Is(p, ')') || _Is(p, ']'))
            continue;
        if (i != 0 && !_IsOperatorText(p))
            continue;
        QString& t = tokens[i];
        if (_Is(t, '*'))
            t = QString(QChar(0x60));
        else if (_Is(t, '&'))
            t = QStringLiteral("@");
        else if (_Is(t, '+'))
            t = QStringLiteral("#");
        else if (_Is(t, '-'))
            t = QStringLiteral("'");
    }
    return 0;
}

bool CExpression::_IsFileScopePattern(const QString&, const QString& b, const QString&, const QString& d)
{
    return _Is(b, '.') && d.size() == 2 && d == QLatin1String("::");
}

int CExpression::_ResolveFileScopes(QStringList& tokens)
{
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // The pattern's second token is ".": most tokens are not followed by one.
        if (!_Is(_At(tokens, i + 1), '.') ||
            !_IsFileScopePattern(_At(tokens, i), _At(tokens, i + 1), _At(tokens, i + 2), _At(tokens, i + 3)))
            continue;
        // "main", ".", "c", "::" becomes "main.c", "::", so the dot is not taken for a member
        // access.
        const QString joined = tokens.at(i) + tokens.at(i + 1) + tokens.at(i + 2);
        tokens.remove(i, 3);
        tokens.insert(i, joined);
    }
    return 0;
}

// Operands go straight to the output, while operators wait on the stack until one that binds no
// tighter, a closing bracket or the end releases them.
int CExpression::_InfixToPostfix(const QStringList& tokens, QStringList& postfix)
{
    postfix.clear();
    std::vector<const CExprToken*> stack; // rows of the operator table
    auto isBarrier = [](const CExprToken& t) {
        return t.iId == EXPR_OP_LPAREN || t.iId == EXPR_OP_RPAREN || t.iId == EXPR_OP_LBRACKET ||
               t.iId == EXPR_OP_RBRACKET;
    };
    for (const QString& t : tokens) {
        const CExprToken& k = CExprToken::FindRow(t);
        if (k.iId == EXPR_OP_LPAREN) {
            stack.push_back(&k);
        } else if (k.iId == EXPR_OP_RPAREN) {
            while (!stack.empty() && stack.back()->iId != EXPR_OP_LPAREN) {
                postfix.append(stack.back()->sText);
                stack.pop_back();
            }
            if (stack.empty())
                return EXPR_ERR_SYNTAX;
            stack.pop_back();
        } else if (k.iId == EXPR_OP_RBRACKET) {
            // Releases the index expression, then emits one binary "[]" in place of the pair:
            // "a[i+1]" gives a, i, 1, +, [].
            while (!stack.empty() && stack.back()->iId != EXPR_OP_LBRACKET) {
                postfix.append(stack.back()->sText);
                stack.pop_back();
            }
            if (stack.empty())
                return EXPR_ERR_SYNTAX;
            stack.pop_back();
            postfix.append(QStringLiteral("[]"));
        } else if (k.iId != 0) {
            while (!stack.empty()) {
                const CExprToken& s = *stack.back();
                // A smaller iPrecedence binds tighter. Equal rank releases the waiting operator
                // only for left-to-right operators, so "a-b-c" gives a, b, -, c, -, while
                // right-to-left ones stay stacked and apply innermost first.
                const bool candidate =
                    s.iPrecedence < k.iPrecedence || (k.bLeftToRight && s.iPrecedence <= k.iPrecedence);
                // An open bracket holds back the operators outside it until its partner arrives,
                // whatever its own precedence.
                if (!candidate || isBarrier(s))
                    break;
                postfix.append(s.sText);
                stack.pop_back();
            }
            stack.push_back(&k);
        } else {
            postfix.append(t);
        }
    }
    while (!stack.empty()) {
        if (stack.back()->iId == EXPR_OP_LPAREN || stack.back()->iId == EXPR_OP_RPAREN)
            return EXPR_ERR_SYNTAX;
        postfix.append(stack.back()->sText);
        stack.pop_back();
    }
    return 0;
}

// ---- the evaluation tree ----

int CExpression::_BuildTree(const QStringList& postfix, std::unique_ptr<CExprNode>* root, bool* tooDeep)
{
    if (tooDeep)
        *tooDeep = false;
    struct ITEM
    {
        // Owns a finished subtree until a parent takes it, so an early return frees all that was
        // built.
        std::unique_ptr<CExprNode> Node;
        int Depth;
    };
    std::vector<ITEM> stack;
    for (const QString& t : postfix) {
        const CExprToken& k = CExprToken::FindRow(t);
        auto node = std::make_unique<CExprNode>();
        node->sText = t;
        int depth = 1;
        if (k.iId != 0 && k.bBinary) {
            if (stack.size() < 2)
                return EXPR_ERR_SYNTAX;
            depth = 1 + std::max(stack[stack.size() - 1].Depth, stack[stack.size() - 2].Depth);
            // The right operand was pushed last and comes off first; swapping the two would turn
            // "a-b" into "b-a".
            node->pRight = std::move(stack.back().Node);
            stack.pop_back();
            node->pLeft = std::move(stack.back().Node);
            stack.pop_back();
        } else if (k.iId != 0) {
            if (stack.empty())
                return EXPR_ERR_SYNTAX;
            depth = 1 + stack.back().Depth;
            // A unary operator keeps its operand on the left and leaves pRight null, which the
            // evaluation uses to tell it from a binary one.
            node->pLeft = std::move(stack.back().Node);
            stack.pop_back();
        }
        // Evaluation recurses once per level, as does freeing the nodes, so the height is limited
        // while building. A leaf counts 1, thus "a+b" has depth 2 and "a+b+c" depth 3.
        if (depth > EXPR_MAX_TREE_DEPTH) {
            if (tooDeep)
                *tooDeep = true;
            return EXPR_ERR_SYNTAX;
        }
        stack.push_back({std::move(node), depth});
    }
    // An empty list leaves no item and two operands without an operator leave two; neither is a
    // single expression, and *root stays untouched.
    if (stack.size() != 1)
        return EXPR_ERR_SYNTAX;
    *root = std::move(stack.back().Node);
    return 0;
}
