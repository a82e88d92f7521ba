// Lexer, parser and compiler: tokens, literals, the accepted grammar, the error texts, and the scope
// rules scripts can see.
#include "es_test_util.h"
#include "rtos/engine/escompiler.h"

#include <cmath>
#include <gtest/gtest.h>

using estest::Context;
using estest::ExpectRows;

namespace {

// The tokens of a text, with the value of every number token.
struct Lexed
{
    // A one-character token is its own character code, so '!' in an expected list is the token
    // itself; longer ones are T_ constants.
    std::vector<int> tokens;
    // One value per number token in reading order, so a literal that occurs twice appears twice
    // here although both share one constant.
    std::vector<double> numbers;
    int lines = 0;
};

// Runs the lexer without the parser. The ESCode has to be attached before the first NextToken call
// because number tokens put their value into its constants, and it is local, so the values are
// copied into the result before it goes away.
Lexed Lex(ESContext* cx, const QString& text)
{
    ESCompiler compiler(cx);
    ESCode code;
    compiler.code = &code;
    compiler.SetSource(text);
    Lexed out;
    for (;;) {
        const int t = compiler.NextToken();
        out.tokens.push_back(t);
        // For a number, tokenValue is an index into the constant table, not the number, and it has
        // to be looked up before the next token is read.
        if (t == T_NUMBER)
            out.numbers.push_back(code.constants[size_t(compiler.tokenValue)]);
        if (t == T_EOF)
            break;
    }
    out.lines = compiler.line;
    return out;
}

} // namespace

TEST(ESLexer, Operators)
{
    Context cx;
    EXPECT_EQ(Lex(cx.get(), "a>>>=b").tokens, (std::vector<int>{T_IDENT, T_USHRASSIGN, T_IDENT, T_EOF}));
    EXPECT_EQ(Lex(cx.get(), "a>>>b").tokens, (std::vector<int>{T_IDENT, T_USHR, T_IDENT, T_EOF}));
    // Families run from their longest operator to their shortest, as in "<<=", "<<", "<=", "<". A
    // lexer that stopped one character early would yield extra tokens and shift the rest of the
    // list.
    EXPECT_EQ(
        Lex(cx.get(), "!== != ! === == = <<= << <= < && &= & || |= | ++ += + -- -= - ^= ^ %= % /= / *= *").tokens,
        (std::vector<int>{T_NOTIDENTITY, T_NE,        '!',         T_IDENTITY,  T_EQ,        '=',    T_SHLASSIGN, T_SHL,
                          T_LE,          '<',         T_ANDAND,    T_ANDASSIGN, '&',         T_OROR, T_ORASSIGN,  '|',
                          T_INC,         T_ADDASSIGN, '+',         T_DEC,       T_SUBASSIGN, '-',    T_XORASSIGN, '^',
                          T_MODASSIGN,   '%',         T_DIVASSIGN, '/',         T_MULASSIGN, '*',    T_EOF}));
    // instanceof is not a keyword here and comes back as a plain identifier, while in and typeof
    // have tokens of their own.
    EXPECT_EQ(Lex(cx.get(), "instanceof in typeof").tokens, (std::vector<int>{T_IDENT, T_IN, T_TYPEOF, T_EOF}));
}

TEST(ESLexer, Numbers)
{
    Context cx;
    struct NumberRow
    {
        const char* text;
        // Two values mean that the text splits into two number tokens: "08" starts as octal, stops
        // at the 8 and gives 0 and 8, whereas "017" is 1 * 8 + 7 = 15. An exponent without digits
        // leaves the mantissa's value, so "1e+" gives 1.
        std::vector<double> values;
    } rows[] = {{"0x1F", {31}}, {"017", {15}}, {"08", {0, 8}},      {".5", {0.5}}, {"5.", {5}},      {"1e3", {1000}},
                {"1e ", {1}},   {"1e+", {1}},  {"1.5e-2", {0.015}}, {"0", {0}},    {"0.25", {0.25}}, {"12.", {12}}};
    for (const NumberRow& r : rows)
        EXPECT_EQ(Lex(cx.get(), QString::fromLatin1(r.text)).numbers, r.values) << r.text;
    // Kept out of the table because NaN is unequal to itself: a vector holding it would fail the
    // comparison even with the right result.
    EXPECT_TRUE(std::isnan(Lex(cx.get(), "0x").numbers.at(0)));
    // A number never carries its sign; the same value twice makes one constant.
    EXPECT_EQ(Lex(cx.get(), "-1").tokens, (std::vector<int>{'-', T_NUMBER, T_EOF}));
    // Set up by hand since Lex keeps its ESCode to itself, and here the constant table has to be
    // examined after the last token.
    ESCompiler compiler(cx.get());
    ESCode code;
    compiler.code = &code;
    compiler.SetSource(QStringLiteral("7 + 7 + 8"));
    while (compiler.NextToken() != T_EOF) {}
    EXPECT_EQ(code.constants, (std::vector<double>{7, 8}));
}

TEST(ESLexer, StringsAndComments)
{
    Context cx;
    // "\101" is 64 + 1 = 65, an A. An octal escape stays within 255: '\400' would be 256, so it is
    // read as '\40', a space, followed by the character 0. A backslash before a newline lets the
    // string go on, and the line break counts as a character, hence length 3. An unclosed block
    // comment simply ends the text.
    ExpectRows(cx.get(), {{"'\\101' + \"\\x41\" + '\\u0042' + '\\q' + '\\400'", "AABq 0"},
                          {"'a\\tb'.charCodeAt(1) + ',' + '\\0'.length + ',' + '\\37'.charCodeAt(0)", "9,1,31"},
                          {"'\\x4'", "THROW SyntaxError: malformed hex escape sequence"},
                          {"'\\u12'", "THROW SyntaxError: malformed hex escape sequence"},
                          {"'abc", "THROW SyntaxError: end of file in string constant"},
                          {"'abc\\", "THROW SyntaxError: end of file in string constant"},
                          {"'a\nb'", "THROW SyntaxError: newline in string constant"},
                          {"'a\\\nb'.length", "3"},
                          {"x = 1 /* never closed", "1"},
                          {"1 // comment", "1"},
                          {"a \xc3\xa4 b", "THROW SyntaxError: unknown character '\xc3\xa4'"},
                          {"#", "THROW SyntaxError: unknown character '#'"}});
    // The two newlines inside the comment move the counter from 1 to 3; without that, errors after
    // a block comment would report too low a line.
    EXPECT_EQ(Lex(cx.get(), "/* one\ntwo\nthree */ x").lines, 3);
    EXPECT_EQ(Lex(cx.get(), "a\r\nb").lines, 2);
}

TEST(ESLexer, TokenNames)
{
    EXPECT_EQ(ESCompiler::TokenName(';'), ";");
    EXPECT_EQ(ESCompiler::TokenName(T_EOF), "end of input");
    EXPECT_EQ(ESCompiler::TokenName(T_USHRASSIGN), ">>>=");
    EXPECT_EQ(ESCompiler::TokenName(155), "1");
    // Tokens without a text of their own show their number, which pins the value of the constant:
    // renumbering T_TRUE would also change the message for "var true" in the syntax error rows.
    EXPECT_EQ(ESCompiler::TokenName(T_TRUE), "token<181>");
    EXPECT_EQ(ESCompiler::TokenName(T_NULL), "token<183>");
    EXPECT_EQ(ESCompiler::TokenName(158), "token<158>");
    EXPECT_EQ(ESCompiler::TokenName(T_SWITCH), "switch");
    // Node kinds go through the same function as tokens, so a node kind with a token's number
    // would get that token's name.
    EXPECT_EQ(ESCompiler::TokenName(N_OBJECTINIT), "objectinit");
    EXPECT_EQ(ESCompiler::TokenName(T_TRY), "try");
    EXPECT_EQ(ESCompiler::TokenName(N_TRYCATCHFINALLY), "try-catch-finally");
}

TEST(ESParser, SyntaxErrors)
{
    Context cx;
    // A token the lexer knows may be missing from the grammar: in "a === b" the statement ends
    // after a, and === is reported where ; was expected. "not lsh?" refuses a target that is no
    // reference, for assignment, ++ and delete alike. Labels of break and continue are resolved
    // while compiling, so an unknown one fails before the script starts.
    ExpectRows(cx.get(),
               {{"a === b", "THROW SyntaxError: expected ; found ==="},
                {"var true", "THROW SyntaxError: expected an identifier found token<181>"},
                {"for (var a, b in o) ;", "THROW SyntaxError: too many variables in for-in expression"},
                {"for ( in o) ;", "THROW SyntaxError: expected an expression, found in"},
                {"do x++; while (y)", "THROW SyntaxError: expected { found an identifier"},
                {"return 1", "THROW SyntaxError: return not in a function"},
                {"switch (x) { default: ; default: ; }", "THROW SyntaxError: default case already defined"},
                {"switch (x) { foo: }", "THROW SyntaxError: expected 'case' or 'default' but found 'an identifier'"},
                {"switch (x) { case 1: ", "THROW SyntaxError: expected } found end of input"},
                {"[1 2]", "THROW SyntaxError: ']' or ',' expected, found a number"},
                {"({+: 1})", "THROW SyntaxError: number, string, or identifier expected in object initialiser"},
                {"try { }", "THROW SyntaxError: 'catch' or 'finally' clause expected after 'try'"},
                {"x = ;", "THROW SyntaxError: expected an expression, found ;"},
                {"a b", "THROW SyntaxError: expected ; found an identifier"},
                {"f(1 2)", "THROW SyntaxError: expected ) found a number"},
                {"1 = 2", "THROW SyntaxError: not lsh?"},
                {"f() = 1", "THROW SyntaxError: not lsh?"},
                {"++5", "THROW SyntaxError: not lsh?"},
                {"f()++", "THROW SyntaxError: not lsh?"},
                {"5 += 1", "THROW SyntaxError: not lsh?"},
                {"delete 5", "THROW SyntaxError: not lsh?"},
                {"break;", "THROW SyntaxError: 'break' not in a 'for' or 'while' loop"},
                {"while (1) { break L; }", "THROW SyntaxError: can't find label L"},
                {"L: while (1) { continue L; }", "THROW SyntaxError: labeled 'continue' doesn't mark a loop"},
                {"L: continue L;", "THROW SyntaxError: can't find label L"},
                {"L\n: 5", "THROW SyntaxError: expected an expression, found :"},
                {"class", "THROW SyntaxError: expected an expression, found class"},
                {"o.new", "THROW SyntaxError: expected an identifier found new"},
                {"/a/.test('a')", "THROW SyntaxError: expected an expression, found /"}});
    // Nothing of a text that does not compile runs.
    EXPECT_EQ(estest::Eval(cx.get(), "ran = 1; ran = ;"), "THROW SyntaxError: expected an expression, found ;");
    // The first assignment was valid, yet ran does not exist in this same context, because the
    // whole text is compiled before its first statement runs.
    EXPECT_EQ(estest::Eval(cx.get(), "typeof ran"), "undefined");
}

TEST(ESParser, ErrorPosition)
{
    Context cx;
    const ESCompletion c = cx->Evaluate(QStringLiteral("task.js"), QStringLiteral("x = 1;\n\ny = ;\nz = 3;"));
    // A fatal check, since the lines after it read properties of the thrown value.
    ASSERT_EQ(c.type, ES_COMPLETION_THROW);
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), "task.js");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "lineNumber"), "3");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "sourceLine"), "y = ;");
    // Code generation errors carry the line of their node.
    const ESCompletion d = cx->Evaluate(QString(), QStringLiteral("a = 1;\nf() = 2;"));
    EXPECT_EQ(estest::Prop(cx.get(), d.value, "lineNumber"), "2");
    // With no file name given, fileName reads as undefined instead of an empty text.
    EXPECT_EQ(estest::Prop(cx.get(), d.value, "fileName"), "undefined");
}

TEST(ESParser, AcceptedForms)
{
    Context cx;
    // Function declarations are in place before the first statement, so f() may precede its
    // definition. A newline ends return and keeps ++ from binding to the name before it: "a\n++b"
    // raises b to 3. A trailing comma adds an element to an array, so [1,] has length 2. The name
    // of a function expression is visible outside it, hence typeof g gives function.
    ExpectRows(
        cx.get(),
        {{"var r = f(); function f() { return 7; } r", "7"},
         {"var n = 0; while (n < 5) { n++; if (n == 3) break; else n += 0; } n", "3"},
         {"function g() { return\n5; } typeof g()", "undefined"},
         {"var a = 1, b = 2; a\n++b", "3"},
         {"[1,].length + ',' + [,1].length + ',' + typeof [,1][0] + ',' + [,].length", "2,2,undefined,2"},
         {"var o = {1: 'x', 'y': 2, z: 3,}; o[1] + o.y + o.z + o['1']", "x23x"},
         {"var o = {1.5: 'h'}; o['1.5']", "h"},
         {"L\n: 5", "THROW SyntaxError: expected an expression, found :"},
         {"L: { 1; }", "undefined"},
         // new takes the whole chain after it: F(1) is called as a function, then .g is read.
         {"function F(x) { this.g = x; } F.g = 9; new F(1).g", "THROW TypeError: can't convert undefined to an object"},
         {"var a = {b: {C: function (x) { this.v = x; }}}; new a.b.C(2).v",
          "THROW TypeError: can't convert undefined to an object"},
         {"var a = {b: {C: function (x) { this.v = x; }}}; var c = new a.b.C(2); c.v", "2"},
         {"function F() { return function () { this.k = 4; }; } new F(1).k",
          "THROW TypeError: new must be given a constructor object"},
         {"var f = function g(n) { return n ? n * g(n - 1) : 1; }; f(5) + typeof g", "120function"},
         {"var s = ''; for (var k = 0, m = 3; k < m; k++) s += k; s", "012"},
         {"var i = 0; for (;;) { if (++i > 4) break; } i", "5"},
         {"var s = 0; for (var i = 10; i > 0; i -= 3) s += i; s", "22"},
         {"var x = 0; if (x) ; else x = 2; x", "2"}});
}

// The repeat counts lie far beyond the limits, so a path that recursed without counting would show
// up as an exhausted native stack instead of an error text. Nested constructs stop at 200, member
// chains and runs of + at 1000.
TEST(ESParser, NestingLimits)
{
    Context cx;
    auto repeat = [](const char* s, int n) {
        QString out;
        for (int i = 0; i < n; ++i)
            out += QLatin1String(s);
        return out;
    };
    const char* deep = "THROW SyntaxError: too deeply nested (limit 200)";
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("(", 100000) + "1" + repeat(")", 100000))), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("[", 100000))), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("{", 100000))), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("!", 100000) + "1")), deep);
    // The depth carries over from a function into the ones nested in it; a count that started anew
    // per body would not give this text.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("function f(){", 5000))), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("a=", 100000) + "1")), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("new ", 100000) + "F")), deep);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "x" + repeat(".y", 100000))),
              "THROW SyntaxError: too deeply nested (limit 1000)");
    // A sum leans to the left, each + taking the sum so far as its left operand, so its length
    // becomes its depth.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "1" + repeat("+1", 100000))),
              "THROW SyntaxError: too deeply nested (limit 1000)");
    // Just inside the limits everything compiles and runs.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("(", 150) + "2" + repeat(")", 150))), "2");
    // 900 additions to 0 give 900, so the value also shows that none was lost.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "0" + repeat("+1", 900))), "900");
    // Lists are no nesting: statements, elements, arguments, properties, declarations, clauses.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), repeat("n = 1;", 100000) + "n")), "1");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "[" + repeat("1,", 20000) + "2].length")), "20001");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "var o = {" + repeat("a:1,", 20000) + "b:2}; o.b")), "2");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "Math.max(" + repeat("1,", 500) + "2)")), "2");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "var v0" + repeat(",v", 5000) + "; 3")), "3");
    // The result is "undefined" although case 3 matches: the value of an expression statement
    // inside a switch does not become the script's result. The row shows that the clauses compile
    // and run without an error.
    EXPECT_EQ(
        estest::Text(cx.get(), cx->Evaluate(QString(), "switch (3) {" + repeat("case 1: ", 5000) + "case 3: 'hit'; }")),
        "undefined");
}

TEST(ESParser, CodeSizeLimits)
{
    Context cx;
    // A body beyond the reach of 16-bit jump targets is refused with its own error.
    QString body;
    // The 10000 copies must compile to more than 65535 bytes, about 6.6 bytes per statement. If
    // the encoding becomes shorter, the count has to grow, or the jump checks below no longer
    // reach the limit.
    for (int i = 0; i < 10000; ++i)
        body += QStringLiteral("x = x + 1; ");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "function f(x) { if (x) { " + body + "} } 1")),
              "THROW SyntaxError: jump beyond the 65535-byte limit of a code block");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "function f(x) { while (x < 2) { " + body + "} } 1")),
              "THROW SyntaxError: jump beyond the 65535-byte limit of a code block");
    // Long code without far jumps is fine.
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), "function g(x) { " + body + " return x; } g(0)")),
              "10000");
    // More names than 65,536 atom operands of one body are refused, not wrapped.
    QString names = QStringLiteral("var o = {}; ");
    for (int i = 0; i < 70000; ++i)
        names += QStringLiteral("o.n%1 = 1;").arg(i);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), names)),
              "THROW SyntaxError: too many names in one function (limit 65536)");
    QString numbers = QStringLiteral("var n; ");
    // The literals differ from one another because equal values share one constant and would not
    // fill the table. Using a single variable keeps the name limit out of the way.
    for (int i = 0; i < 70000; ++i)
        numbers += QStringLiteral("n = %1.5;").arg(i);
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), numbers)),
              "THROW SyntaxError: too many number constants in one function (limit 65536)");
    // Global variables past the reach of a slot operand are still found, by name.
    QString globals = QStringLiteral("var g0");
    for (int i = 1; i < 70000; ++i)
        globals += QStringLiteral(", g%1").arg(i);
    // g69999 lies past a 16-bit slot number and g5 within it, so one expression exercises both
    // ways of reaching a global.
    globals += QStringLiteral("; g69999 = 'far'; g5 = 'near'; g69999 + g5");
    EXPECT_EQ(estest::Text(cx.get(), cx->Evaluate(QString(), globals)), "farnear");
}

TEST(ESCompile, Scopes)
{
    Context cx;
    // With equal parameter names the last one wins, so f(1, 2) gives 2. s++ on a string variable
    // yields the old text, but inside with it yields the old value as a number; the rows pin both.
    // continue in a do loop goes to the condition: i runs from 1 to 4 and 2 is skipped, giving
    // "134". Leaving a with body by break or continue must take its object off the scope chain, or
    // a later p would still find o.p.
    ExpectRows(
        cx.get(),
        {{"function f(a, a) { return a; } f(1, 2)", "2"},
         {"var x = 1; var x; x", "1"},
         {"function h() { return zzq; } typeof h()", "undefined"},
         {"function f(x) { var x; return x; } f(4)", "4"},
         {"function f() { return 1; } function f() { return 2; } f()", "2"},
         {"function outer() { var v = 3; function g() { return v; } return g(); } outer()", "3"},
         {"function f() { var s = 0; for (var i = 0; i < arguments.length; i++) s += arguments[i]; "
          "return s; } f(1, 2, 3)",
          "6"},
         {"function f(a, b) { return arguments.length + ',' + typeof arguments.callee; } f(1)", "1,function"},
         {"var s = ''; var i = 0; do { i++; if (i == 2) continue; s += i; } while (i < 4); s", "134"},
         {"var s = ''; var o = {a: 1, b: 2}; for (var k in o) { if (k == 'a') continue; "
          "if (o.hasOwnProperty(k)) s += k; } s",
          "b"},
         {"function f(x) { switch (x) { case 1: return 'one'; default: return 'dflt'; } "
          "var u = arguments; } f(7)",
          "dflt"},
         {"var r = ''; L: { r += 'a'; break L; r += 'b'; } r", "a"},
         {"var dx = 1; (delete dx) + ',' + dx", "false,1"},
         {"var s = '5'; var t = s++; typeof t + ',' + t + ',' + s", "string,5,6"},
         {"var w = {s: '5'}; var t; with (w) { t = s++; } typeof t + ',' + t + ',' + w.s", "number,5,6"},
         {"var o = {p: 1}; var s = ''; with (o) { for (var i = 0; i < 3; i++) { if (i == 1) break; "
          "s += p; } } s + typeof p",
          "1undefined"},
         {"var o = {p: 'in'}; var p = 'out'; var r; for (var i = 0; i < 2; i++) { with (o) { "
          "if (i == 0) continue; r = p; } } r + ',' + p",
          "in,out"},
         {"var o = {p: 'w'}; var p = 'g'; function f() { for (;;) { with (o) { break; } } return p; } f()", "g"}});
}

TEST(ESCompile, FunctionConstructor)
{
    Context cx;
    // The last argument is the body and those before it are parameters; one text may hold several
    // names, so 'a,b' and 'c' make three and f(1, 2, 3) gives 6. Parameter text is parsed up to
    // its end, so 'a b' fails on the second name.
    ExpectRows(cx.get(),
               {{"var f = new Function('a', 'b', 'return a + b'); f(2, 3) + ',' + f.length", "5,2"},
                {"var f = Function('return 1'); f() + ',' + f.length", "1,0"},
                {"Function()()", "undefined"},
                {"var f = Function('a,b', 'c', 'return a + b + c'); f(1, 2, 3)", "6"},
                {"var f = Function('return function (x) { return x * 2; }'); f()(21)", "42"},
                {"Function('a b', '')", "THROW SyntaxError: expected end of input found an identifier"},
                {"Function('return )')", "THROW SyntaxError: expected an expression, found )"},
                {"var f = Function('return this'); f() == this", "true"},
                {"var f = Function('x', 'this.x = x'); var o = new f(3); o.x + ',' + (o.constructor == f)", "3,true"}});
    ESCompletion c = cx->Evaluate(QString(), QStringLiteral("new Function('a', 'b', 'return a')"));
    ASSERT_TRUE(c.value.GetObject());
    // A function object keeps its name in its value slot, and one made by the constructor is
    // called anonymous.
    EXPECT_EQ(c.value.GetObject()->value.ToQString(), "anonymous");
}
