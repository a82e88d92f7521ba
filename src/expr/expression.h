#pragma once
// CExpression: a C expression parsed once into postfix form and evaluated many times in changing scopes.
// Parsing cuts the text into tokens, rewrites casts and the unary forms of "*", "&", "+" and "-" into the
// operator table's internal texts, joins file names in front of "::" and converts to postfix. The first
// evaluation builds an evaluation tree, which copies of the expression share; every evaluation resolves
// the operands to symbols in the scope, evaluates the operators and reads the result's bytes.
//
// Error codes: -1 "unknown error", -2 "syntax error", -3 "evaluation error", -4 "data readout error",
// -5 "invalid data buffer size"; an operator failure has a text that begins "Error evaluating operator ".
// Evaluation runs on the GUI thread.
#include "expr/exprtoken.h"
#include "expr/symbol.h"
#include "foundation/valuetypes.h"
#include "symbols/srcloc.h"

#include <QStringList>

#include <memory>

// The scope of an evaluation: a valid file index and line select the scope at that source line; anything
// else (mostly all zeros) means the call frame selected in the call stack.
typedef CSrcLoc EVAL_SCOPE;

enum EXPR_ERROR
{
    EXPR_ERR_NONE = 0,
    EXPR_ERR_UNKNOWN = -1,
    EXPR_ERR_SYNTAX = -2,
    EXPR_ERR_EVALUATION = -3,
    EXPR_ERR_DATA_READOUT = -4,
    EXPR_ERR_BUFFER_SIZE = -5,
};

// Limits that keep any text, however long or deep, from exhausting time or stack.
constexpr int EXPR_MAX_TOKENS = 4096;
constexpr int EXPR_MAX_TREE_DEPTH = 512;

// A node of an evaluation tree: an operator with its operands, or an operand; its value after the last
// evaluation.
class CExprNode
{
public:
    QString sText;
    std::unique_ptr<CExprNode> pLeft;
    std::unique_ptr<CExprNode> pRight;
    CSymbol Value;
};

class CExpression
{
public:
    CExpression();
    explicit CExpression(const QString& text);
    CExpression(const CExpression& other);
    CExpression& operator=(const CExpression& other);
    ~CExpression();

    QString GetText() const { return m_Text; }
    QString GetErrorText() const { return m_ErrorText; }
    int GetError() const { return m_Error; }
    QString GetResultTypeText() const;
    // The value of the root node after the last evaluation; the (reset) null symbol without a tree.
    const CSymbol& GetResult() const;
    // The number of value bytes the result holds (for a structure, union or class of more than 8 bytes,
    // whose value is its members, its size), or a negative error code.
    int Evaluate(const EVAL_SCOPE& scope);
    // Why an evaluation that returned code has no value: "unknown symbol: " and the name of an operand that names
    // nothing in the scope (alone, such a name leaves the error text empty), else the error text, else the code's
    // fixed text; empty for a value.
    QString GetFailureText(int code) const;

    bool IsCpp() const { return m_Cpp != 0; }
    // Set once an operand was found in a register of the current frame; never cleared.
    bool IsRegisterBased() const { return m_RegisterBased != 0; }
    // Memory sampled earlier that evaluations read instead of the target (the data graph fills it).
    CTokenInfo& ReadContext() { return m_ReadContext; }
    // The target ranges the last evaluation read, in the order read.
    const QAddrRanges& GetReadRanges() const { return m_ReadRanges; }
    const QStringList& GetTokens() const { return m_Tokens; }
    const QStringList& GetPostfix() const { return m_Postfix; }
    const EVAL_SCOPE& GetScope() const { return m_Scope; }
    const CExprNode* GetTree() const { return m_Tree.get(); }
    // Holders of this expression's tree (this one included); 0 without a tree.
    long GetTreeHolders() const { return m_Tree ? m_Tree.use_count() : 0; }

    // ---- the parse pipeline (each step works on token texts in place; 0 or a negative code) ----
    int _ResolveOperators(const QString& text);
    static int _ResolveCasts(QStringList& tokens);
    static int _ResolveAmbiguousOperators(QStringList& tokens);
    static int _ResolveFileScopes(QStringList& tokens);
    static int _InfixToPostfix(const QStringList& tokens, QStringList& postfix);
    static bool _IsCastPattern(const QString& a, const QString& b, const QString& c);
    static bool _IsFileScopePattern(const QString& a, const QString& b, const QString& c, const QString& d);
    // The tokens of a text after the three resolving steps; tokenizing ends silently at text that cannot
    // be read, whose position goes to *stop (-1 when the whole text was read). Type texts are split so.
    static QStringList SplitTokens(const QString& text, int* stop = nullptr);
    // The tree of a postfix list: 0, or -2 when the list forms no single tree or one nested deeper than
    // EXPR_MAX_TREE_DEPTH (*tooDeep set).
    static int _BuildTree(const QStringList& postfix, std::unique_ptr<CExprNode>* root, bool* tooDeep = nullptr);

private:
    void _SetError(int code);
    int _EvaluateNode(CExprNode* node);
    int _EvaluateOperand(CExprNode* node, bool programNames = true);
    int _EvaluateOperator(CExprNode* node);
    int _EvaluateMemberAccess(CExprNode* node);
    bool _ShortCircuit(CExprNode* node);

    QAddrRanges m_ReadRanges;
    CTokenInfo m_ReadContext;
    std::shared_ptr<CExprNode> m_Tree;
    QStringList m_Tokens;
    QStringList m_Postfix;
    QString m_ErrorText;
    QString m_Text;
    EVAL_SCOPE m_Scope;
    int m_Error = 0;
    U8 m_Cpp = 0;
    U8 m_RegisterBased = 0;
    int m_SubscriptCounter = 0; // "[]" applied in a row to a multi-dimensional array
};

// Resets the process-wide null symbol and returns it; do not keep the reference across another call.
CSymbol& GetNullSymbol();

// Parses and evaluates a text in a scope; the value of its root, or the reset null symbol when no tree
// could be built.
CSymbol EvaluateExpression(const QString& text, const EVAL_SCOPE& scope);
// The name, or the name qualified with a scope prefix when several global symbols have it.
QString ResolveSymbolName(const QString& name, const EVAL_SCOPE& scope);
// The name, or the handle's qualified scope text + "::" + name when the name is ambiguous.
QString QualifySymbolName(const QString& name, ELF_SYM_HANDLE handle);
// The candidates of a name, innermost scope first.
QList<ELF_SYM_HANDLE> _OrderByScope(const QList<ELF_SYM_HANDLE>& candidates, const EVAL_SCOPE& scope);
