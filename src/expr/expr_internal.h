#pragma once
// Helpers shared by the files of this layer only.
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/symstate.h"

#include <QHash>
#include <QList>
#include <QString>

// Identifies one load of the program file: the layer's caches are emptied when it changes.
struct EXPR_LOAD_STAMP
{
    const void* Ctx = nullptr;
    I64 OpenStamp = 0x10000;
    U8 Generation = 0;
    bool operator==(const EXPR_LOAD_STAMP& o) const
    {
        return Ctx == o.Ctx && OpenStamp == o.OpenStamp && Generation == o.Generation;
    }
};

// The stamp of the loaded program file; {null, 0x10000, 0} while none is loaded and ready.
EXPR_LOAD_STAMP EXPR_GetLoadStamp();

// Changes whenever the call stack's stamp or the loaded program file changes; 0 while the call stack keeps no
// stamp. Symbols keep their location for as long as it stays the same.
U64 EXPR_GetLocStamp();

// A cache of this layer that holds for one load of the program file.
template <class Key, class Value, class Map = QHash<Key, Value>>
struct EXPR_STAMPED_CACHE
{
    EXPR_LOAD_STAMP Stamp;
    Map Entries;

    // Empties the cache when another program file was loaded since it was filled.
    void Validate()
    {
        const EXPR_LOAD_STAMP now = EXPR_GetLoadStamp();
        if (!(now == Stamp)) {
            Stamp = now;
            Entries.clear();
        }
    }
};

// Holds the symbol model's query lock for direct calls of the ELF layer; Ready() tells whether a program is
// loaded and may be asked (never on the GUI thread while a load runs elsewhere).
class CSymModelQuery
{
public:
    bool Ready() const { return m_Lock.Held() && SymModel_IsReadyLocked(); }

private:
    CSymQueryLock m_Lock;
};

// The debug-information entry of a handle, 0 when none; the caller holds the lock.
Dwarf_Die EXPR_GetDie(ELF_SYM_HANDLE handle);
// ELF_NavigateDieByIndex under the symbol model's lock, remembered for the loaded program file: symbols
// are rebuilt after every halt, and their types, members and bases do not change.
ELF_SYM_HANDLE EXPR_Navigate(Dwarf_Die (*navigator)(Dwarf_Die, int), ELF_SYM_HANDLE handle, int index);

// Keeps one candidate per symbol of a name search: drops ELF symbol-table entries that stand for a symbol
// with debug information in the list, and inline expansions whose function is in the list.
QList<ELF_SYM_HANDLE> EXPR_FilterSymList(const QList<ELF_SYM_HANDLE>& list);
// ELFAPI_FindSymsByName in the order the symbol model gives, filtered as above.
QList<ELF_SYM_HANDLE> EXPR_FindSymsByName(const QString& name, bool globals, bool locals, bool types, bool elf);
// As EXPR_FindSymsByName for a name that may be qualified ("ns::Base"): the symbols of its last part whose
// enclosing scopes end with the qualifier.
QList<ELF_SYM_HANDLE> EXPR_FindQualifiedSyms(const QString& name, bool globals, bool locals, bool types, bool elf);

// The symbol kinds the scope rules look for: subprogram, class, structure, namespace, compile unit.
extern const int EXPR_SCOPE_TAGS[5];

// Whether the loaded program is big-endian (its numbers are stored most significant byte first).
bool EXPR_IsBigEndianProgram();
// A number of n bytes (1 to 8) as target memory holds it.
U64 EXPR_LoadTarget(const U8* bytes, int n);

// Member limit of the preferences (PREF_MAX_SYMBOL_MEMBERS).
U32 EXPR_GetMemberLimit();

// What the symbol model says of a handle's name (ELFAPI_GetSymName, form 0), type text, size and sign,
// asked once per handle for the loaded program: a program's first views build members of one type and
// elements of one array many times over.
struct EXPR_SYM_FACTS
{
    QString Name;
    QString TypeText;
    int Size = 0;
    int IsSigned = 0;
};
EXPR_SYM_FACTS EXPR_GetSymFacts(ELF_SYM_HANDLE handle);

// The C name of a base type code in the short form of type texts ("uint", "long long").
const QString& EXPR_BaseTypeName(int code);
// The base type code of a type text (TextUtil::GetMetaTypeOfCType), remembered per text for the loaded program.
int EXPR_MetaTypeOfCType(const QString& typeText);
// Deepest nesting of evaluations that a name resolution starts (macros, "this->" members).
constexpr int EXPR_MAX_NESTED_EVALUATIONS = 16;

// ---- values that locations compute ----

class CCallFrame;
// The CFA of a frame from the program's call frame information at its PC; false when unknown.
bool EXPR_CfaOf(const CCallFrame& frame, U64* value);

// What a DWARF location expression gives in a frame.
struct EXPR_DWARF_RESULT
{
    enum
    {
        NONE,             // not available (optimised out, or an operation this evaluator does not know)
        VALUE,            // the object's value
        MEMORY,           // the object's address
        REGISTER,         // the register that holds the object
        IMPLICIT_POINTER, // a pointer without a value of its own: it points Offset bytes into Target
        COMPOSITE         // the object is made of Pieces, in the order of its bytes
    } Kind = NONE;
    U64 Value = 0; // the value or address
    int Reg = -1;
    ELF_SYM_HANDLE Target = 0; // the object an implicit pointer points into
    I64 Offset = 0;
    U32 Size = 0; // the bytes of the object a piece of a composite covers
    std::vector<EXPR_DWARF_RESULT> Pieces;
};
// Evaluates a location expression in a frame; entry values come from the caller's call site.
EXPR_DWARF_RESULT EXPR_EvalLocOps(const std::vector<ELF_LOC_OP>& ops, const CCallFrame& frame);
// Whether a location expression gives what the two-piece location cannot hold: computed values, reads
// through memory, entry values, branches, implicit pointers, pieces beyond two or pieces of those.
bool EXPR_NeedsLocOps(const std::vector<ELF_LOC_OP>& ops);
// The location expression of a symbol at pc, remembered for the loaded program.
std::vector<ELF_LOC_OP> EXPR_GetLocOps(ELF_SYM_HANDLE handle, U32 pc);

// ---- the evaluator's operators and operands ----

#include "expr/expression.h"

// The three work symbols of one operator evaluation: the left operand (the only operand of a unary
// operator), the right operand, and the result (in: the node's previous result, out: the new one).
struct EXPR_OPERANDS
{
    CSymbol Left;
    CSymbol Right;
    CSymbol Result;
    int SubscriptCounter = 0;
    bool Cpp = false; // C++ rules: comparisons and logical operators give bool
};

// Operator codes of the handlers.
enum EXPR_OP_CODE
{
    EXPR_OP_OK = 0,
    EXPR_OP_NO_HANDLER = -1,
    EXPR_OP_BAD_TYPE = -2,
    EXPR_OP_BAD_VALUE = -3,
    EXPR_OP_BAD_LOCATION = -4,
    EXPR_OP_READ_FAILED = -5,
};

// The dispatcher: evaluates the token's operator over the work symbols.
int EvalOperator(CExprToken& token, EXPR_OPERANDS& ops);
QString _GetOperatorErrorText(const CExprToken& token, int code, const EXPR_OPERANDS& ops);

// Access operators.
int _EvalAddressOf(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalDereference(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalArrow(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalDot(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalSubscript(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalCast(CExprToken& token, EXPR_OPERANDS& ops);
int _EvalScope(CExprToken& token, EXPR_OPERANDS& ops);

// C++ uses a reference as the object it refers to: replaces a reference operand by that object (at its
// address, named as the reference); other operands stay. 0, or the failed read's code.
int _UseReferent(CExprToken& token, CSymbol& s, int which);

// Operand checks by the rules of an operator: the left operand, and the operand of the other rule (the
// right operand, or the only operand of a unary operator). Both record which operand they test.
bool _CheckLeftOperand(CExprToken& token, int id, const CSymbol& left);
bool _CheckOperand(CExprToken& token, int id, const CSymbol& operand);
// Reads a missing operand value: 0, or -1, -4, -5 with the failing operand (0 left, 1 right) recorded.
int _ReadOperandData(CExprToken& token, CSymbol& symbol, int which);

// Type classes of an operand.
bool EXPR_IsPointerType(const CSymbol& s);
bool EXPR_IsArrayType(const CSymbol& s);
bool EXPR_IsEnumeration(const CSymbol& s);
bool EXPR_IsPlainBase(const CSymbol& s);
bool EXPR_IsIntegerValued(const CSymbol& s);
bool EXPR_IsSignedType(const CSymbol& s);
bool EXPR_IsAggregate(const CSymbol& s);

// The operand resolvers, in the order the evaluation offers an operand to them: 0 when the node's value
// was set, non-zero when the text is not of their kind.
int _ResolveNumber(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveLocal(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveGlobal(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveTypeName(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveMacro(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveSysVar(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);
int _ResolveScriptConst(CExprNode& node, bool cpp, const EVAL_SCOPE& scope);

// The constant an enumerator stands for, of its enumeration's type.
CSymbol EXPR_MakeEnumerator(ELF_SYM_HANDLE enumerator, ELF_SYM_HANDLE enumeration);

// Nesting of evaluations that name resolution starts; evaluations beyond EXPR_MAX_NESTED_EVALUATIONS are
// not started.
int EXPR_GetNestedEvaluations();

// The scope rules: the scope symbol of a source location or of an address, its scope text, and the
// candidates of a name ordered by their distance from a scope symbol.
ELF_SYM_HANDLE _GetScopeSymBySrcLoc(const EVAL_SCOPE& scope);
ELF_SYM_HANDLE _GetScopeSymByAddr(I64 pc);
QString _GetScopeName(ELF_SYM_HANDLE scope);
QList<ELF_SYM_HANDLE> _SortByScopeDistance(const QList<ELF_SYM_HANDLE>& candidates, ELF_SYM_HANDLE scope);

// ---- C arithmetic types ----

// Integer conversion ranks.
enum EXPR_RANK
{
    EXPR_RANK_BOOL = 1,
    EXPR_RANK_CHAR = 2,
    EXPR_RANK_SHORT = 3,
    EXPR_RANK_INT = 4,
    EXPR_RANK_LONG = 5,
    EXPR_RANK_LONG_LONG = 6,
};

// The C type of an arithmetic operand or result.
struct EXPR_CTYPE
{
    int Code = 2; // base type code
    int Size = 4;
    bool Signed = true;
    bool Float = false;
    int Rank = EXPR_RANK_INT; // integers only
    int BitSize = 0;          // a bit field's width
};

// Whether plain char is signed in the loaded program (its debug information's "char"); signed without one.
bool EXPR_IsCharSigned();
// The type of an operand before the integer promotions; pointers and arrays are unsigned int addresses.
EXPR_CTYPE EXPR_CType(const CSymbol& s);
EXPR_CTYPE EXPR_TypeOf(int code);
EXPR_CTYPE EXPR_Promote(const EXPR_CTYPE& t);
// The usual arithmetic conversions of two operands.
EXPR_CTYPE EXPR_CommonType(const EXPR_CTYPE& left, const EXPR_CTYPE& right);
// An integer converted to a type: cut to its width and extended by its sign (64 bits).
U64 EXPR_ConvertInt(U64 value, const EXPR_CTYPE& to);
// The exact value of an integer operand of that type (sign-extended from its width); false without one.
bool EXPR_IntegerOf(const CSymbol& s, const EXPR_CTYPE& type, U64* value);
double EXPR_IntToDouble(U64 value, const EXPR_CTYPE& type);

// A location of one piece; of one constant piece.
ELF_SYM_LOC EXPR_OnePiece(int kind, U32 addr = 0, I32 offset = 0, U64 value = 0);
ELF_SYM_LOC EXPR_ConstLoc(U64 value);
// A result symbol: a base type value made of a name, a type code and a constant, with its value bytes.
CSymbol EXPR_MakeValue(const QString& name, int typeCode, U64 value, int numBytes = 8);
