// The parse pipeline (casts, ambiguous operators, file scopes, postfix form) and the evaluation tree.
#include "expr/expression.h"

#include "expr_test_support.h"

#include <gtest/gtest.h>

namespace {

// Follows CExpression from its text to its evaluation tree. The constructor splits the text, marks
// casts and unary operators with characters of their own and converts the list to postfix, so the
// error, tokens and postfix form can be asked for at once. The tree is built from the postfix form
// by the first Evaluate, which is why some texts parse without error and fail only there. Copies
// made after that share the tree together with its results, while copies made earlier build their
// own.
const QString kGrave(QChar(0x60));

QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out.append(QString::fromLatin1(i));
    return out;
}

// The tree's texts in prefix order, with "()" for a missing child of a binary node.
QString Shape(const CExprNode* n)
{
    if (!n)
        return QStringLiteral("-");
    if (!n->pLeft && !n->pRight)
        return n->sText;
    // A missing right child drops the comma, and only a missing left one shows as "-". A unary
    // operator keeps its operand on the left, so sizeof over x reads "sizeof(x)".
    return n->sText + QLatin1Char('(') + Shape(n->pLeft.get()) +
           (n->pRight ? QLatin1Char(',') + Shape(n->pRight.get()) : QString()) + QLatin1Char(')');
}

} // namespace

TEST(ExprParse, TokensAndPostfix)
{
    const struct
    {
        const char* text;
        // A cast becomes its type text as one token, words joined by blanks, followed by "$":
        // "(char[4])b" starts with "char [ 4 ]". A file name before "::" is joined in the same
        // way, as "main.c" shows.
        QStringList tokens;
        // Parentheses are gone and each operator follows its operands. A closed subscript turns
        // into "[]", while the unclosed "a[1" keeps "[" and is still no error.
        QStringList postfix;
    } cases[] = {
        {"a + b * c", L({"a", "+", "b", "*", "c"}), L({"a", "b", "c", "*", "+"})},
        {"(a+b)*c", L({"(", "a", "+", "b", ")", "*", "c"}), L({"a", "b", "+", "c", "*"})},
        {"p->m[3].q", L({"p", "->", "m", "[", "3", "]", ".", "q"}), L({"p", "m", "->", "3", "[]", "q", "."})},
        {"(unsigned int *)p->next", L({"unsigned int *", "$", "p", "->", "next"}),
         L({"unsigned int *", "p", "next", "->", "$"})},
        {"-(int)x", L({"'", "int", "$", "x"}), L({"int", "x", "$", "'"})},
        {"a - -b", L({"a", "-", "'", "b"}), L({"a", "b", "'", "-"})},
        {"main.c::counter", L({"main.c", "::", "counter"}), L({"main.c", "counter", "::"})},
        {"a && b", L({"a", "&&", "b"}), L({"a", "b", "&&"})},
        {"sizeof x", L({"sizeof", "x"}), L({"x", "sizeof"})},
        {"sizeof(x)", L({"sizeof", "(", "x", ")"}), L({"x", "sizeof"})},
        {"(char[4])b", L({"char [ 4 ]", "$", "b"}), L({"char [ 4 ]", "b", "$"})},
        {"(int)(char)x", L({"int", "$", "char", "$", "x"}), L({"int", "char", "$", "x", "$"})},
        {"a.b.c::x", L({"a", ".", "b.c", "::", "x"}), L({"a", "b.c", "x", "::", "."})},
        {"a[1", L({"a", "[", "1"}), L({"a", "1", "["})},
    };
    for (const auto& c : cases) {
        const CExpression e{QString::fromLatin1(c.text)};
        EXPECT_EQ(e.GetError(), 0) << c.text << ": " << e.GetErrorText().toStdString();
        EXPECT_EQ(e.GetTokens(), c.tokens) << c.text;
        EXPECT_EQ(e.GetPostfix(), c.postfix) << c.text;
    }
}

TEST(ExprParse, CastsAndUnaryForms)
{
    const struct
    {
        const char* text;
        // What stands before an operator decides its form. After an operand, ")" or "]" it is
        // binary, so "(a)-b" keeps "-"; at the start, after "(", another operator or a cast it is
        // unary, so "&" after "(char*)" becomes "@". A name such as MyType keeps its parentheses,
        // just as a variable would.
        QStringList tokens;
    } cases[] = {
        {"(int)x", L({"int", "$", "x"})},
        {"(unsigned int *)p", L({"unsigned int *", "$", "p"})},
        {"(unsigned int)x", L({"(", "unsigned", "int", ")", "x"})}, // two words without "*" are no cast
        {"(uint32_t)x", L({"(", "uint32_t", ")", "x"})},
        {"(MyType)x", L({"(", "MyType", ")", "x"})},
        {"*p", L({"`", "p"})},
        {"&x", L({"@", "x"})},
        {"+x", L({"#", "x"})},
        {"-x", L({"'", "x"})},
        {"(*p)", L({"(", "`", "p", ")"})},
        {"a*b", L({"a", "*", "b"})},
        {"(a)-b", L({"(", "a", ")", "-", "b"})},
        {"a[1]&m", L({"a", "[", "1", "]", "&", "m"})},
        {"a*-b", L({"a", "*", "'", "b"})},
        {"(char*)&buf", L({"char *", "$", "@", "buf"})},
    };
    for (const auto& c : cases) {
        const CExpression e{QString::fromLatin1(c.text)};
        QStringList expected = c.tokens;
        expected.replaceInStrings(QStringLiteral("`"), kGrave);
        EXPECT_EQ(e.GetTokens(), expected) << c.text;
    }
}

TEST(ExprParse, Failures)
{
    const struct
    {
        const char* text;
        // Unbalanced parentheses fail in the conversion, which names no position. A tokenizer stop
        // quotes everything from where it stopped: index 2 of "x = 5" gives "= 5", and a bad
        // number is quoted from its first digit.
        const char* error;
    } cases[] = {
        {"a)", "error converting expression to postfix notation"},
        {"((a)", "error converting expression to postfix notation"},
        {"a]", "error converting expression to postfix notation"},
        // Text the tokenizer cannot read is reported, not dropped: "x = 5" is not the expression "x".
        {"x = 5", "syntax error at \"= 5\""},
        {"a ? b : c", "syntax error at \"? b : c\""},
        {"1+?", "syntax error at \"?\""},
        {"12xyz+1", "syntax error at \"12xyz+1\""},
    };
    for (const auto& c : cases) {
        CExpression e{QString::fromLatin1(c.text)};
        EXPECT_EQ(e.GetError(), -2) << c.text;
        EXPECT_EQ(e.GetErrorText(), QString::fromLatin1(c.error)) << c.text;
        EXPECT_TRUE(e.GetPostfix().isEmpty()) << c.text;
        // The evaluation fails with the syntax error and keeps the parse message.
        EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), -2) << c.text;
        EXPECT_EQ(e.GetErrorText(), QString::fromLatin1(c.error)) << c.text;
        EXPECT_FALSE(e.GetResult().Exists());
    }
    // Empty text is no parse error. Its empty postfix list is refused later, by _BuildTree, as
    // TreeShapes checks.
    const CExpression empty{QString()};
    EXPECT_EQ(empty.GetError(), 0);
    EXPECT_TRUE(empty.GetErrorText().isEmpty());
    EXPECT_TRUE(empty.GetText().isEmpty());
    EXPECT_TRUE(empty.GetTokens().isEmpty());
}

// Expressions that parse but form no tree fail at their first evaluation with the syntax error.
TEST(ExprParse, NoTree)
{
    // The operand count shows only when the tree is built. "a b" leaves two operands that no
    // operator joins, and "+" finds none to take.
    for (const char* text : {"(int)-x", "sizeof(int)", "::x", "f(x)", "a b", "+", "(a[1])"}) {
        CExpression e{QString::fromLatin1(text)};
        EXPECT_EQ(e.GetError(), 0) << text;
        EXPECT_EQ(e.Evaluate(EVAL_SCOPE()), -2) << text;
        EXPECT_EQ(e.GetErrorText(), QStringLiteral("syntax error")) << text;
        EXPECT_EQ(e.GetTree(), nullptr) << text;
    }
}

TEST(ExprParse, TreeShapes)
{
    const struct
    {
        // Handed straight to _BuildTree, so lists can be tried without the parser. In "int $ x '"
        // the "$" comes when only "int" is waiting, and it needs two operands.
        QStringList postfix;
        int code;
        // Traced for the fourth row: "->" takes p and m, "[]" takes that node and 3, and "." takes
        // the result and q, which makes "." the root.
        const char* shape;
    } cases[] = {
        {L({"a", "b", "+"}), 0, "+(a,b)"},
        {L({"x", "sizeof"}), 0, "sizeof(x)"},
        {L({"a", "1", "["}), 0, "[(a,1)"},
        {L({"p", "m", "->", "3", "[]", "q", "."}), 0, ".([](->(p,m),3),q)"},
        {QStringList(), -2, ""},
        {L({"a", "b"}), -2, ""},
        {L({"+"}), -2, ""},
        {L({"int", "$", "x", "'"}), -2, ""},
    };
    for (const auto& c : cases) {
        // Must still be null after a failure, so that no half-built tree reaches the caller.
        std::unique_ptr<CExprNode> root;
        EXPECT_EQ(CExpression::_BuildTree(c.postfix, &root), c.code) << c.shape;
        if (c.code == 0)
            EXPECT_EQ(Shape(root.get()), QString::fromLatin1(c.shape));
        else
            EXPECT_EQ(root, nullptr);
    }
}

TEST(ExprParse, CopiesShareOneTree)
{
    // On the heap so that it can be deleted while its copies live on, which shows that the tree
    // belongs to all holders and not to the expression that built it.
    auto* first = new CExpression(QStringLiteral("1 + 2"));
    // Has to run before the copies are made, because there is no tree to share until then. Results
    // of 0 or more mean success.
    ASSERT_GE(first->Evaluate(EVAL_SCOPE()), 0);
    const CExprNode* tree = first->GetTree();
    ASSERT_NE(tree, nullptr);
    auto* a = new CExpression(*first);
    CExpression b;
    b = *first;
    EXPECT_EQ(a->GetTree(), tree);
    EXPECT_EQ(b.GetTree(), tree);
    // The holders are first, a and b; deleting first leaves 2.
    EXPECT_EQ(first->GetTreeHolders(), 3);
    EXPECT_EQ(a->GetText(), first->GetText());
    EXPECT_EQ(a->GetPostfix(), first->GetPostfix());
    delete first;
    EXPECT_EQ(b.GetTreeHolders(), 2);
    b = b; // assigning to itself keeps the tree
    EXPECT_EQ(b.GetTree(), tree);
    EXPECT_EQ(b.GetTreeHolders(), 2);
    // An evaluation through one holder is seen through the other.
    EXPECT_GE(a->Evaluate(EVAL_SCOPE()), 0);
    // The same object, not an equal one: a caller that needs an earlier result must copy it before
    // any holder evaluates again.
    EXPECT_EQ(&a->GetResult(), &b.GetResult());
    delete a;
    EXPECT_EQ(b.GetTreeHolders(), 1);
    // A copy made before the first evaluation builds its own tree.
    CExpression fresh(QStringLiteral("3"));
    CExpression copy(fresh);
    ASSERT_GE(fresh.Evaluate(EVAL_SCOPE()), 0);
    ASSERT_GE(copy.Evaluate(EVAL_SCOPE()), 0);
    EXPECT_NE(fresh.GetTree(), copy.GetTree());
}

TEST(ExprParse, NullSymbolIsResetOnEveryCall)
{
    CSymbol& a = GetNullSymbol();
    a.SetName(QStringLiteral("changed"));
    // There is one shared null symbol, and this call also wipes what was set through a. Nothing
    // may be kept in it from one call to the next.
    CSymbol& b = GetNullSymbol();
    EXPECT_EQ(&a, &b);
    EXPECT_FALSE(b.Exists());
    const CExpression none;
    EXPECT_FALSE(none.GetResult().Exists());
    EXPECT_TRUE(none.GetResultTypeText().isEmpty());
}

// Long, deep and malformed texts end in an error code, never in a crash or a hang.
TEST(ExprParse, LimitsOfLengthAndDepth)
{
    const QString deep = QString(2000, QLatin1Char('(')) + QStringLiteral("1") + QString(2000, QLatin1Char(')'));
    CExpression d(deep);
    EXPECT_EQ(d.GetError(), 0); // parentheses add no tree levels
    EXPECT_GE(d.Evaluate(EVAL_SCOPE()), 0);

    // Unlike a parenthesis, each "~" adds a node, so 1000 of them exceed the depth limit although
    // the text is shorter than the one accepted above.
    const QString unary = QString(1000, QLatin1Char('~')) + QStringLiteral("1");
    CExpression u(unary);
    EXPECT_EQ(u.Evaluate(EVAL_SCOPE()), -2);
    EXPECT_EQ(u.GetErrorText(), QStringLiteral("expression nested too deeply"));

    QString sum = QStringLiteral("1");
    for (int i = 0; i < 5000; ++i)
        sum += QStringLiteral(" + 1");
    CExpression s(sum);
    // Length is refused by the constructor already. The sum has 10001 tokens, against 4001 in the
    // accepted text of parentheses.
    EXPECT_EQ(s.GetError(), -2);
    EXPECT_EQ(s.GetErrorText(), QStringLiteral("expression too long"));

    QString casts;
    for (int i = 0; i < 1000; ++i)
        casts += QStringLiteral("(int)");
    casts += QStringLiteral("x");
    CExpression c(casts);
    // Only failure is asked for, not a particular code or message, so the test does not depend on
    // which check stops the evaluation first.
    EXPECT_LT(c.Evaluate(EVAL_SCOPE()), 0);
}
