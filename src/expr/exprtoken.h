#pragma once
// C expression tokens: the table of 38 operator rows, the look-ups of a row by operator id and by text,
// and the tokenizer that cuts an expression text into token texts. The parse steps work on token texts
// and build a CExprToken from a text wherever they need its class; operands (identifiers, numbers, type
// texts) have operator id 0.
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QString>
#include <QStringList>

// Operator ids of the table.
enum EXPR_OP
{
    EXPR_OP_NONE = 0,
    EXPR_OP_POST_INC = 1,
    EXPR_OP_POST_DEC = 2,
    EXPR_OP_PRE_INC = 3,
    EXPR_OP_PRE_DEC = 4,
    EXPR_OP_PLUS = 5,  // unary plus, text "#"
    EXPR_OP_MINUS = 6, // unary minus, text "'"
    EXPR_OP_ADD = 7,
    EXPR_OP_SUB = 8,
    EXPR_OP_MUL = 9,
    EXPR_OP_DIV = 10,
    EXPR_OP_MOD = 11,
    EXPR_OP_COMPL = 12,
    EXPR_OP_AND = 13,
    EXPR_OP_OR = 14,
    EXPR_OP_XOR = 15,
    EXPR_OP_SHL = 16,
    EXPR_OP_SHR = 17,
    EXPR_OP_LAND = 18,
    EXPR_OP_LOR = 19,
    EXPR_OP_NOT = 20,
    EXPR_OP_EQ = 21,
    EXPR_OP_NE = 22,
    EXPR_OP_LT = 23,
    EXPR_OP_GT = 24,
    EXPR_OP_LE = 25,
    EXPR_OP_GE = 26,
    EXPR_OP_SUBSCRIPT = 27, // "[]"
    EXPR_OP_LBRACKET = 28,
    EXPR_OP_RBRACKET = 29,
    EXPR_OP_ADDR = 30,  // "@"
    EXPR_OP_DEREF = 31, // grave accent
    EXPR_OP_ARROW = 32,
    EXPR_OP_DOT = 33,
    EXPR_OP_CAST = 34, // "$"
    EXPR_OP_SIZEOF = 35,
    EXPR_OP_SCOPE = 36,
    EXPR_OP_LPAREN = 37,
    EXPR_OP_RPAREN = 38,
};

constexpr int EXPR_NUM_OPERATORS = 38;

// A row of the operator table, and the descriptor of one token during evaluation.
class CExprToken
{
public:
    I32 iId = 0;
    QAddrRanges lReadRanges; // evaluation: the target ranges read by this operator
    CTokenInfo ReadContext;  // evaluation: the expression's read context
    U8 bBinary = 0;
    U8 bLeftToRight = 0;
    I32 iPrecedence = 0; // 1 binds tightest, 14 loosest; 0 for operands
    I32 iFailedOperand = 0;
    QString sText;

    CExprToken() = default;
    // The first row with this id; the default token when there is none.
    explicit CExprToken(int id);
    // The first row with exactly this text; the default token (empty text) for operands.
    explicit CExprToken(const QString& text);
    // Copies carry the five table fields only; the evaluation fields start empty.
    CExprToken(const CExprToken& other);
    CExprToken& operator=(const CExprToken& other);

    QString GetText() const { return sText; }
    // The table row with that index (0..37); the default token outside.
    static const CExprToken& GetRow(int row);
    // The first row with exactly this text, the default token for operands: the row itself, for the parse
    // steps that only read it.
    static const CExprToken& FindRow(QStringView text);
};

// Reads the next token of text at pos (moved behind it) into token: 0 a token, -1 the end of the text,
// -2 no token can be formed at pos (pos unchanged).
int _GetNextToken(const QString& text, int& pos, QString& token);
