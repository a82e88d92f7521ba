// The operator table, its look-ups and the tokenizer.
#include "expr/exprtoken.h"

#include "expr_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Checks the operator table behind CExprToken and the tokenizer that splits expression text. Rows
// are looked up by text and by id, and id 0 is expected for whatever matches no row. Tokens drives
// _GetNextToken until it returns something other than 0, gathers the tokens and hands back that
// last code: -1 at the end of the text, -2 at text it cannot read. The position is the only thing
// that leads from one call to the next, so a single variable has to go through the whole text.
QStringList Tokens(const QString& text, int* last)
{
    QStringList out;
    int pos = 0;
    QString token;
    int r;
    while ((r = _GetNextToken(text, pos, token)) == 0)
        out.append(token);
    *last = r;
    return out;
}

} // namespace

TEST(ExprToken, TableRowsAndLookups)
{
    const CExprToken inc(QStringLiteral("++"));
    EXPECT_EQ(inc.iId, 1);
    EXPECT_EQ(inc.iPrecedence, 2);
    // "++" has two rows. A look-up by text finds the first, id 1 with precedence 2, so the second,
    // id 3 with precedence 4, is reached here by its id.
    const CExprToken preInc(3);
    EXPECT_EQ(preInc.sText, QStringLiteral("++"));
    EXPECT_EQ(preInc.iPrecedence, 4);
    EXPECT_EQ(CExprToken(QStringLiteral("sizeof")).iId, 35);
    // A miss keeps nothing of the operand: the id is 0 and sText is empty, so the caller must hold
    // on to the text itself. "SIZEOF" misses because the comparison respects case.
    for (const char* operand : {"SIZEOF", "abc", "12", ""}) {
        const CExprToken t{QString::fromLatin1(operand)};
        EXPECT_EQ(t.iId, 0) << operand;
        EXPECT_TRUE(t.sText.isEmpty()) << operand;
    }
    // Texts that begin or continue an operator's, or whose units match one only in their low byte.
    const struct
    {
        // A QString, since a NUL or a unit above 0xFF cannot pass through a Latin-1 literal.
        // 0x012B has the low byte 0x2B, which is "+", so comparing narrowed units would wrongly
        // find an operator.
        QString Text;
        int Id;
    } near[] = {
        {QStringLiteral("-"), 8},     {QStringLiteral("->"), 32},     {QStringLiteral("<"), 23},
        {QStringLiteral("<<"), 16},   {QStringLiteral("<<="), 0},     {QStringLiteral("="), 0},
        {QStringLiteral("sizeo"), 0}, {QStringLiteral("sizeofx"), 0}, {QStringLiteral("+ "), 0},
        {QString(QChar(0x012B)), 0},  {QString(QChar(0x2E2E)), 0},    {QString(QChar(0)), 0},
        {QString(2, QChar(0)), 0},
    };
    for (const auto& c : near) {
        EXPECT_EQ(CExprToken(c.Text).iId, c.Id) << c.Text.toStdString();
        EXPECT_EQ(CExprToken::FindRow(c.Text).iId, c.Id) << c.Text.toStdString();
    }
    // The row itself: the first of its text, the same object every time.
    EXPECT_EQ(&CExprToken::FindRow(QStringLiteral("++")), &CExprToken::GetRow(1));
    // A miss and an id out of range share one row, so GetRow(-1) is a valid call and FindRow
    // always has a row to refer to.
    EXPECT_EQ(&CExprToken::FindRow(QStringLiteral("abc")), &CExprToken::GetRow(-1));
    for (int id : {0, 39, -1, 1000})
        EXPECT_EQ(CExprToken(id).iId, 0) << id;
    // Every id 1..38 once, and the rows that differ from C's table.
    for (int id = 1; id <= 38; ++id)
        EXPECT_EQ(CExprToken(id).iId, id);
    // The parser writes a cast as "$" and address-of as "@". Both rank 3, between the 2 and the 4
    // of the two "++" rows.
    EXPECT_EQ(CExprToken(QStringLiteral("$")).iPrecedence, 3);
    EXPECT_EQ(CExprToken(QStringLiteral("@")).iPrecedence, 3);
    // The grave accent, which the parser puts in place of a dereferencing "*".
    EXPECT_EQ(CExprToken(QString(QChar(0x60))).iId, 31);
    EXPECT_EQ(CExprToken(QStringLiteral("]")).bBinary, 0);
    EXPECT_EQ(CExprToken(QStringLiteral("]")).bLeftToRight, 0);
    EXPECT_EQ(CExprToken(QStringLiteral("||")).iPrecedence, 14);
}

TEST(ExprToken, CopiesCarryTheTableFieldsOnly)
{
    CExprToken t(QStringLiteral("+"));
    t.lReadRanges.append(CAddrRange(0x100, 4));
    t.ReadContext.sText = QStringLiteral("zone");
    t.iFailedOperand = 1;
    const CExprToken copy(t);
    EXPECT_EQ(copy.iId, 7);
    EXPECT_EQ(copy.sText, QStringLiteral("+"));
    EXPECT_TRUE(copy.lReadRanges.isEmpty());
    EXPECT_TRUE(copy.ReadContext.sText.isEmpty());
    CExprToken assigned(QStringLiteral("-"));
    // The target gets a range of its own first, so the empty list below proves that assignment
    // clears old state as well as not copying the source's.
    assigned.lReadRanges.append(CAddrRange(1, 1));
    assigned = t;
    EXPECT_EQ(assigned.iId, 7);
    EXPECT_TRUE(assigned.lReadRanges.isEmpty());
}

TEST(ExprToken, Tokenizer)
{
    const QString tab(QChar('\t'));
    const struct
    {
        QString text;
        // A number is read as one run, "1,5" and "10UL" included, and fails as a whole: "12xyz"
        // gives no token rather than "12".
        QStringList tokens;
        // Tokens read before a stop still count: "a=b" yields "a" and then -2. Blanks are skipped
        // but a tab is not, so it also ends in -2.
        int last;
    } cases[] = {
        {QStringLiteral("  a  "), {QStringLiteral("a")}, -1},
        {QString(), {}, -1},
        {QStringLiteral("   "), {}, -1},
        {QStringLiteral("a[i]"), {"a", "[", "i", "]"}, -1},
        {QStringLiteral("p->m"), {"p", "->", "m"}, -1},
        {QStringLiteral("a::b"), {"a", "::", "b"}, -1},
        {QStringLiteral("x*2"), {"x", "*", "2"}, -1},
        {QStringLiteral("2*x"), {"2", "*", "x"}, -1},
        {QStringLiteral("x+1"), {"x", "+", "1"}, -1},
        // A sign after a number is the operator that follows it, unless it is a decimal exponent's.
        {QStringLiteral("2-y"), {"2", "-", "y"}, -1},
        {QStringLiteral("1+y"), {"1", "+", "y"}, -1},
        {QStringLiteral("1 + y"), {"1", "+", "y"}, -1},
        {QStringLiteral("n*2+1"), {"n", "*", "2", "+", "1"}, -1},
        {QStringLiteral("a[3-1]"), {"a", "[", "3", "-", "1", "]"}, -1},
        {QStringLiteral("1+2+3"), {"1", "+", "2", "+", "3"}, -1},
        {QStringLiteral("(1+2)"), {"(", "1", "+", "2", ")"}, -1},
        {QStringLiteral("1e+5-2E-3"), {"1e+5", "-", "2E-3"}, -1},
        {QStringLiteral("0x1e+5"), {"0x1e", "+", "5"}, -1}, // "e" is a hexadecimal digit there
        {QStringLiteral("12abc"), {"12abc"}, -1},           // valid as hexadecimal text; its value is decided later
        {QStringLiteral("12xyz"), {}, -2},
        {QStringLiteral(".5"), {".", "5"}, -1},
        {QStringLiteral("a") + tab + QStringLiteral("b"), {"a"}, -2},
        {QStringLiteral("a>=b"), {"a", ">=", "b"}, -1},
        {QStringLiteral("a=b"), {"a"}, -2},
        {QStringLiteral("a<<2"), {"a", "<<", "2"}, -1},
        {QStringLiteral("1.5e-3 0x1Fu 10UL 1,5"), {"1.5e-3", "0x1Fu", "10UL", "1,5"}, -1},
        {QStringLiteral("a ? b : c"), {"a"}, -2},
        {QStringLiteral("@x$y#z'w`v"), {"@", "x", "$", "y", "#", "z", "'", "w", "`", "v"}, -1},
        {QStringLiteral("x+"), {"x", "+"}, -1},
        {QString::fromUtf8("\xc3\xa4"), {}, -2},           // non-ASCII letter
        {QString::fromUtf8("\xd9\xa3"), {}, -2},           // non-ASCII digit: an empty number text
        {QStringLiteral("sizeof x"), {"sizeof", "x"}, -1}, // an identifier to the tokenizer
    };
    for (const auto& c : cases) {
        int last = 0;
        EXPECT_EQ(Tokens(c.text, &last), c.tokens) << c.text.toStdString();
        EXPECT_EQ(last, c.last) << c.text.toStdString();
    }
}

TEST(ExprToken, TokenizerLeavesThePositionAtTheUnreadableCharacter)
{
    int pos = 0;
    QString token;
    EXPECT_EQ(_GetNextToken(QStringLiteral("a = 5"), pos, token), 0);
    EXPECT_EQ(_GetNextToken(QStringLiteral("a = 5"), pos, token), -2);
    // "a" ends at index 1, the blank there is skipped, and the failure leaves 2, the index of "=".
    // A message can therefore quote the unread rest from this position.
    EXPECT_EQ(pos, 2);
    pos = -5; // a negative position starts at the beginning
    EXPECT_EQ(_GetNextToken(QStringLiteral("b"), pos, token), 0);
    EXPECT_EQ(token, QStringLiteral("b"));
}
