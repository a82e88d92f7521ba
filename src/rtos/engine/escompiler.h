#pragma once
// The script compiler: lexer (eslexer.cpp), recursive-descent parser building a syntax tree
// (esparser.cpp), and the compiler proper that classifies names and generates bytecode (escompiler.cpp).
// One compiler serves one compilation and is then discarded. Every failure is a SyntaxError thrown
// through the context; deep nesting ends in its own SyntaxError before it can exhaust the native stack,
// and lists (statements, arguments, elements, properties, declarations, clauses) are held as vectors so
// that their length never becomes recursion.
#include "rtos/engine/escode.h"
#include "rtos/engine/escontext.h"

#include <QHash>
#include <deque>
#include <vector>

// Token codes; the parser reuses them as node kinds. Codes below 128 are the characters themselves.
enum ES_TOKENS
{
    T_EOF = 128,
    T_ANDASSIGN = 129,
    T_ORASSIGN,
    T_XORASSIGN,
    T_SHLASSIGN,
    T_SHRASSIGN,
    T_USHRASSIGN,
    T_ADDASSIGN,
    T_SUBASSIGN,
    T_MULASSIGN,
    T_DIVASSIGN,
    T_MODASSIGN, // 139
    T_OROR = 140,
    T_ANDAND,
    T_IDENTITY,
    T_NOTIDENTITY,
    T_EQ,
    T_NE,
    T_LE,
    T_GE,
    T_SHL,
    T_SHR,
    T_USHR,
    T_INC,
    T_DEC, // 152
    T_NUMBER = 153,
    T_IDENT = 159,
    T_STRING = 161,
    T_THIS = 162,
    T_TYPEOF,
    T_DELETE,
    T_VOID,
    T_WHILE,
    T_FOR,
    T_BREAK,
    T_CONTINUE,
    T_WITH,
    T_RETURN,
    T_FUNCTION, // 172
    T_VAR,
    T_IF,
    T_ELSE,
    T_IN,
    T_NEW,
    T_CASE,
    T_DEFAULT,
    T_SWITCH, // 180
    T_TRUE,
    T_FALSE,
    T_NULL,
    N_LINE = 184,
    N_COL,
    N_POSTINC,
    N_POSTDEC,
    N_NEG,
    N_POS,
    N_CALL, // 190
    N_NEWCALL,
    N_FORIN,
    N_FORVAR,
    N_FORVARIN,
    N_ARRAYINIT,
    N_OBJECTINIT,
    N_ELIDED,
    N_LABEL, // 198
    T_CATCH = 199,
    T_CLASS,
    T_CONST,
    T_DEBUGGER,
    T_DO,
    T_ENUM,
    T_EXPORT,
    T_EXTENDS,
    T_FINALLY,
    T_IMPORT,
    T_SUPER,
    T_THROW, // 210
    T_TRY,
    N_TRYCATCH = 212,
    N_TRYFINALLY,
    N_TRYCATCHFINALLY,
};

// A syntax-tree node. Nodes live in the compiler's node store and go with it.
struct ESNode
{
    int breakList = 65535;    // patch list of jumps to the end of the statement
    int continueList = 65535; // jumps to the continuation point; for clauses the jumps to their body
    int kind = 0;
    double constIndex = 0; // number literals: index into the constants of the code being read
    ESAtom* atom = nullptr;
    int funcIndex = -1; // function nodes: index into the enclosing code's function table
    ESNode* child[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<ESNode*> list; // statements, declarations, elements, arguments, properties, clauses
    ESNode* outerFunction = nullptr;
    ESCode* code = nullptr; // function nodes: the function's code (the compiler holds a reference)
    int line = 0;
    int depth = 1;           // height of the subtree, bounded so that walking it never runs deep
    int tryPhase = 0;        // try nodes while compiled: which part the code being generated is in
    ESCode* owner = nullptr; // code whose constants constIndex indexes
};

class ESCompiler
{
public:
    explicit ESCompiler(ESContext* cx);
    ~ESCompiler();
    ESCompiler(const ESCompiler&) = delete;
    ESCompiler& operator=(const ESCompiler&) = delete;

    // Lexer (eslexer.cpp).
    void SetSource(const QString& text);
    int NextToken();
    int PeekToken();
    void Expect(int code);
    static QString TokenName(int code);
    [[noreturn]] void SyntaxError(const QString& message);
    int AddConstant(double value);
    QChar PeekChar() const { return position < sourceLength ? source[position] : QChar(0); }
    QChar NextChar()
    {
        ++position;
        return PeekChar();
    }

    // Parser (esparser.cpp).
    ESNode* ParseStatementList(int closing);
    ESNode* ParseFunction(bool expression);
    ESNode* ParseStatement();
    ESNode* ParseBlock();
    void EndStatement();
    ESNode* ParseVarList();
    ESNode* ParseOptionalExpression(int terminator);
    ESNode* ParseExpression();
    ESNode* ParseAssignment();
    ESNode* ParseConditional();
    ESNode* ParseLogicalOr();
    ESNode* ParseLogicalAnd();
    ESNode* ParseBinary(int minimumLevel);
    ESNode* ParseUnary();
    ESNode* ParsePostfix();
    ESNode* ParseMemberCall();
    ESNode* ParsePrimary();
    void ParseArguments(ESNode* call);

    // Entry points and scopes (escompiler.cpp).
    ESCode* CompileProgram(); // the caller owns the reference returned
    ESObject* CompileFunction(const QString& paramText, const QString& bodyText);
    void Declare(ESAtom* atom, int flags, bool hideEarlier);
    enum NameClass
    {
        NAME_GLOBAL,
        NAME_ARG,
        NAME_LOCAL,
        NAME_BY_NAME
    };
    NameClass Resolve(ESAtom* atom, int& index);
    static ESAtom* UniqueName();

    // Code generator (escompiler.cpp).
    void CompileExpression(ESNode* node, bool wantValue);
    void CompileStatement(ESNode* node, bool wantValue);

private:
    friend struct ESParseDepth;

    int _ScanToken();
    void _SkipSpaceAndComments(bool& atEnd);
    int _ScanNumber();
    int _ScanString(QChar quote);
    QChar _ScanEscape();
    bool _LabelFollows();

    ESNode* _Node(int kind, ESNode* c0 = nullptr, ESNode* c1 = nullptr, ESNode* c2 = nullptr, ESNode* c3 = nullptr);
    ESNode* _Leaf(int kind);
    void _Grow(ESNode* node, ESNode* part);
    ESNode* _ParseTry();
    ESNode* _ParseFor();
    ESNode* _ParseSwitch();
    ESNode* _ParseArrayLiteral();
    ESNode* _ParseObjectLiteral();
    ESCode* _NewCode();

    void _CompilePending();
    void _CompileBody(ESNode* body);
    void _Emit(int op, int line);
    void _CheckJumpOffset(int offset);
    void EmitOp16(int op, int operand, int line);
    void EmitOp16x2(int op, int a, int b, int line);
    int EmitJump(int op, int head, int line);
    void PatchJumps(int head, int target);
    void _EmitAtomOp(int op, ESAtom* atom, int line);
    void _EmitAtomCall(int op, ESAtom* atom, int count, int line);
    void CompileLoad(ESNode* id, bool wantValue);
    void CompileStore(ESNode* target, int line);
    void CompileCompoundAssign(ESNode* node, bool wantValue);
    void CompileIncDec(ESNode* node, bool wantValue);
    void CompileDelete(ESNode* node, bool wantValue);
    void CompileBinary(ESNode* left, ESNode* right, int op, bool wantValue, int line);
    void CompileUnary(ESNode* operand, int op, bool wantValue, int line);
    void CompileObjectProps(ESNode* node);
    void CompileArrayElements(ESNode* node);
    void CompileCaseTests(ESNode* node);
    void CompileCaseBodies(ESNode* node);
    void _CompileCall(ESNode* node, bool wantValue);
    void _CompileNew(ESNode* node, bool wantValue);
    void _CompileChain(ESNode* node, bool wantValue);
    void _CompileLoop(ESNode* node);
    void _CompileForIn(ESNode* node);
    void _CompileTry(ESNode* node);
    void _CompileJumpOut(ESNode* node, ESNode* target, bool isContinue);
    void _CompileUnwindTo(int line);
    void _LeaveStatements(size_t stopAt, bool dropThrown, int line);
    void _ParseParameters(int closing);
    void _EmitNameOp(int kindOp, ESAtom* atom, int line);
    bool IsSideEffectFree(ESNode* node);
    void ResetJumpLists(ESNode* node);
    int _Here();

public:
    // Lexer state.
    QString source;
    qsizetype sourceLength = 0;
    qsizetype position = 0;
    int line = 1;
    int pushback = -1;
    ESAtom* tokenAtom = nullptr; // identifier and string tokens
    int tokenValue = 0;          // number tokens: constant index
    bool newlineBefore = false;
    const QHash<QString, int>& keywords;
    const U8* charClass; // 256 entries
    ESContext* context;
    ESCode* code = nullptr;

    // Compiler state.
    ESNode* currentFunction = nullptr;
    std::vector<std::pair<ESNode*, ESCode*>> functionStack;
    std::vector<ESNode*> statementStack;
    int functionDepth = 0;
    int withDepth = 0;
    int pass = 1;
    std::vector<ESNode*> pendingFunctions;

private:
    std::deque<ESNode> m_Nodes;
    std::vector<ESCode*> m_Codes; // a reference to every code made, released with the compiler
    int m_ParseDepth = 0;
    QHash<const ESCode*, QHash<U64, int>> m_ConstantIndex; // value bits to constant index, per code
};

// Nesting limit of the parser and the syntax tree (each level costs native stack while parsing,
// compiling and listing).
constexpr int ES_MAX_NESTING = 200;
