// The project script language and its interpreter: expressions, statements, variables of each base
// type, calls, the error texts with their lines, and the arena.
#include "script/vscript_interp.h"

#include "vscript_fixture.h"

#include <gtest/gtest.h>

#include <string>

using scrtest::Interp;
using scrtest::Rec;

namespace {

// One row of the expression table: the text is evaluated by a program of its own, so no row sees a
// variable, literal or error left by another.
struct ExprCase
{
    // Pasted between "return " and "; }", so it has to be an expression without its own semicolon.
    const char* Expr;
    // Compared in 64 bits: 0x7fffffff * 2 must come to 4294967294, where 32-bit arithmetic would
    // wrap to -2.
    I64 Expected;
};

// Operators of one precedence group associate to the left, as in C.
const ExprCase kExprCases[] = {
    {"10 - 3 - 2", 5},
    {"10 - 3 + 2", 9},
    {"(10 - 3) - 2", 5},
    {"2 + 3 - 1", 4},
    {"12 / 2 * 3", 18},
    {"100 / 10 / 5", 2},
    {"2 * 3 / 4", 1},
    {"2 + 3 * 4", 14},
    {"1 << 2 + 1", 8},
    {"1 < 2 == 1", 1},
    {"3 > 2 > 1", 0},
    {"1 | 2 & 3", 3},
    {"6 & 3 ^ 1", 3},
    {"1 | 6 ^ 3", 5},
    {"1 || 0 && 0", 1},
    {"5 >= 5", 1},
    {"5 <= 4", 0},
    {"1 != 2", 1},
    {"1 << 64", 1},
    {"-8 >> 1", -4},
    {"7 / -2", -3},
    {"-7 / 2", -3},
    {"0x10 + 0xff", 271},
    {"0xFFFFFFFFFFFFFFFF", -1},
    {"18446744073709551617", 1}, // wraps in 64 bits
    {"9223372036854775807 + 1", INT64_MIN},
    {"0x7fffffff * 2", 4294967294},
    {"!0", 1},
    {"!5", 0},
    {"~0", -1},
    {"-(2 + 3)", -5},
    {"+4", 4},
    {"-2 * 3", -6},
    {"5 - -3", 8},
    {"++K_FIVE", 6},
    {"--K_FIVE", 4},
    {"K_FIVE", 5},
    {"K_ONES", -1}, // constants are 32-bit signed
    {"Test.Add(2, 3) * 2", 10},
    {"Test.Add(2 3)", 5}, // the comma between arguments is optional
    {"Test.MinusOne()", -1},
    {"0123", 123}, // no octal form
    {"(((1)))", 1},
};

// Checks grouping through results that differ when an operator binds otherwise. "1 << 2 + 1" is 1
// << 3, so 8, where shifting first would give 5. "3 > 2 > 1" compares the 1 from 3 > 2 with 1 and
// gives 0. "1 | 6 ^ 3" takes 6 ^ 3 = 5 first, and 1 | 5 stays 5.
TEST(ScriptExpressions, ValuesAndPrecedence)
{
    for (const ExprCase& tc : kExprCases) {
        // Load also resets the shared record, so the error text in a failure message belongs to
        // this row.
        Interp in;
        const std::string program = std::string("__int64 f(void) { return ") + tc.Expr + "; }";
        ASSERT_TRUE(in.Load(program.c_str())) << tc.Expr << ": " << Rec().LastError;
        // Starts at a value no check expects, so a return code that was not written cannot pass
        // for success.
        int rc = -9;
        EXPECT_EQ(in.Call("f", {}, &rc), tc.Expected) << tc.Expr;
        // The value alone does not prove success: rows such as "~0" rightly give -1, so the return
        // code is checked as well.
        EXPECT_EQ(rc, 0) << tc.Expr << ": " << Rec().LastError;
    }
}

// Test.Count returns how often it has been called since Load, which makes a skipped operand
// visible in the number returned at the end.
TEST(ScriptExpressions, LogicalOperatorsSkipTheirRightOperand)
{
    Interp in;
    // In f the 0 && and 1 || statements must leave the counter at 0, 1 && raises it to 1, and the
    // call in the return makes it 2. In g the left operand guards a division by n.
    ASSERT_TRUE(in.Load("int f(void) { int r; r = 0 && Test.Count(); r = 1 || Test.Count();\n"
                        "  r = 1 && Test.Count(); return Test.Count(); }\n"
                        "int g(int n) { if (n != 0 && 10 / n > 1) return 1; return 2; }"));
    EXPECT_EQ(in.Call("f"), 2); // only the third statement's call was made
    int rc = -9;
    // With n = 0 the right operand would end the call with a division by zero, so a return code of
    // 0 shows that it was not evaluated.
    EXPECT_EQ(in.Call("g", {0}, &rc), 2);
    EXPECT_EQ(rc, 0);
    // Here the right operand does count: 10 / 4 is 2, which is greater than 1.
    EXPECT_EQ(in.Call("g", {4}), 1);
}

// One row of the statement table. Unlike an expression row it brings a whole program, which may
// define helper functions beside f.
struct StmtCase
{
    // Used in failure messages only.
    const char* Name;
    const char* Program; // defines f
    // A call that ends without reaching a return yields -1 and still counts as successful, so such
    // rows expect -1 together with a return code of 0.
    I64 Expected;
};

// The compound assignment row runs 6, 42, 40, 10, 40, 20, 21, 5, 7, so a wrong operator anywhere
// changes the end value. In the row that reads a declaration again, t is 5 in each of three passes
// and s ends at 15; a t that kept its value would be 5, 10, 15 and give 30.
const StmtCase kStmtCases[] = {
    {"return inside if ends the call", "int f(void) { int x; x = 1; if (x == 1) { return 5; } x = 2; return x; }", 5},
    {"return in a branch not taken", "int f(void) { if (0) return 5; }", -1},
    {"no return", "void f(void) { int x; x = 3; }", -1},
    {"while", "int f(void) { int i; int s; while (i < 10) { i += 1; s += i; } return s; }", 55},
    {"do while", "int f(void) { int i; do { i += 1; } while (i < 5); return i; }", 5},
    {"do while runs once", "int f(void) { int i; do i += 1; while (0); return i; }", 1},
    {"while false makes no call", "int f(void) { while (0) Test.Count(); return Test.Count(); }", 1},
    {"else binds to inner if", "int f(void) { int r; if (1) if (0) r = 1; else r = 2; return r; }", 2},
    {"else of inner if not reached", "int f(void) { int r; if (0) if (1) r = 1; else r = 2; return r; }", 0},
    {"if else", "int f(void) { if (0) return 1; else return 2; }", 2},
    {"declaration in a branch not taken", "int f(void) { if (0) { int y; } y = 4; return y; }", 4},
    {"blocks have no scope", "int f(void) { { { int z; z = 9; } } return z; }", 9},
    {"compound assignments",
     "int f(void) { int x; x = 6; x *= 7; x -= 2; x /= 4; x <<= 2; x >>= 1; x |= 1; x &= 0xF; x ^= 2; return x; }", 7},
    {"array elements",
     "int f(void) { int a[4]; int i; while (i < 4) { a[i] = i * i; i += 1; } return a[0] + a[1] + a[2] + a[3]; }", 14},
    {"compound assignment to an element", "int f(void) { int a[2]; a[1] = 5; a[1] += 2; return a[1]; }", 7},
    {"recursion", "int fact(int n) { if (n <= 1) return 1; return n * fact(n - 1); }\nint f(void) { return fact(10); }",
     3628800},
    {"parameters separated by blanks", "int add(int a int b) { return a + b; }\nint f(void) { return add(2, 3); }", 5},
    {"empty and void parameter lists",
     "int g() { return 2; }\nint h(void) { return 3; }\nint f(void) { return g() * h(); }", 6},
    {"assigning a parameter changes the copy",
     "int g(int n) { n = 7; return n; }\nint f(void) { int x; x = 1; return g(x) + x; }", 8},
    {"call as statement drops its value", "int f(void) { Test.Count(); Test.Count(); return Test.Count(); }", 3},
    {"locals start at 0", "int f(void) { int a; char b; __int64 c; int d[3]; return a + b + c + d[2]; }", 0},
    {"a declaration read again starts at 0",
     "int f(void) { int i; int s; while (i < 3) { int t; t += 5; s += t; i += 1; } return s; }", 15},
    {"names with dots", "int My.Helper(int a.b) { return a.b * 2; }\nint f(void) { return My.Helper(21); }", 42},
    {"comments anywhere", "int f(void) /* c */ { // line\n int /* x */ x; x = /* y */ 3; // z\n return x; }", 3},
    {"strings hold braces and comment marks", "int f(void) { Test.Log(\"}\"); Test.Log(\"/* { // \"); return 1; }", 1},
    {"comments hold braces", "int f(void) { // }\n /* } { */ return 1; }\nint g(void) { return 2; }", 1},
    {"locals hide globals", "int f(void) { int K_FIVE; K_FIVE = 1; return K_FIVE; }", 1},
};

// Runs each program in a fresh interpreter and wants both the value and a clean return code,
// because a result of -1 is a legitimate one here.
TEST(ScriptStatements, Table)
{
    for (const StmtCase& tc : kStmtCases) {
        Interp in;
        ASSERT_TRUE(in.Load(tc.Program)) << tc.Name << ": " << Rec().LastError;
        int rc = -9;
        EXPECT_EQ(in.Call("f", {}, &rc), tc.Expected) << tc.Name;
        EXPECT_EQ(rc, 0) << tc.Name << ": " << Rec().LastError << " at line " << Rec().LastLine;
    }
}

// Braces and comment marks inside a literal must neither end the function body nor be removed on
// the way to the host function.
TEST(ScriptStatements, StringArgumentsReachTheHostIntact)
{
    Interp in;
    // The C++ literal halves the backslashes, so the script holds a single one between a and b.
    // The last argument is a two-byte UTF-8 character, which shows that bytes above 0x7F pass
    // unchanged.
    ASSERT_TRUE(
        in.Load("int f(void) { Test.Log(\"}\"); Test.Log(\"a\\b /* { // \"); Test.Log(\"\xC3\xA4\"); return 0; }"));
    // The host function copies each text into the record during the call, so the checks below do
    // not read script memory.
    in.Call("f");
    // Stops the test when a text is missing, since the lines below index the vector.
    ASSERT_EQ(Rec().Logged.size(), 3u);
    EXPECT_EQ(Rec().Logged[0], "}");
    EXPECT_EQ(Rec().Logged[1], "a\\b /* { // "); // no escapes
    EXPECT_EQ(Rec().Logged[2], "\xC3\xA4");
}

// One row stores a value in a variable of the given type and reads it back through a 64-bit
// return.
struct ReadCase
{
    // Stands directly before the name in a declaration, so it may carry qualifiers such as const
    // or volatile.
    const char* Type;
    const char* Value;
    // What is left after the store has cut the value and the read has widened it. 300 is 0x12C, a
    // char keeps 0x2C, which is 44; 200 is 0xC8, which a signed char reads as -56.
    I64 Expected;
};

// Signed types read sign-extended, unsigned ones zero-extended; stores keep the low bytes.
const ReadCase kReadCases[] = {
    {"int", "-1", -1},
    {"int", "4294967295", -1},
    {"int", "0x80000000", INT32_MIN},
    {"signed int", "-2", -2},
    {"unsigned int", "-1", 4294967295},
    {"char", "300", 44},
    {"char", "255", -1},
    {"unsigned char", "255", 255},
    {"signed char", "200", -56},
    {"const char", "65", 65},
    {"__int64", "-1", -1},
    {"unsigned __int64", "-1", -1},
    {"volatile unsigned int", "0x1FFFFFFFF", 4294967295},
    {"const int", "-5", -5},
};

// Builds two functions from each row, since a plain variable and an array element must store and
// read by the same rules.
TEST(ScriptVariables, ReadsOfEachBaseType)
{
    for (const ReadCase& tc : kReadCases) {
        Interp in;
        // The array half uses element 1 rather than 0, so that the element size also enters the
        // address.
        const std::string program = std::string("__int64 f(void) { ") + tc.Type + " x; x = " + tc.Value +
                                    "; return x; }\n__int64 g(void) { " + tc.Type + " a[2]; a[1] = " + tc.Value +
                                    "; return a[1]; }";
        ASSERT_TRUE(in.Load(program.c_str())) << tc.Type << ": " << Rec().LastError;
        EXPECT_EQ(in.Call("f"), tc.Expected) << tc.Type << " = " << tc.Value;
        EXPECT_EQ(in.Call("g"), tc.Expected) << tc.Type << " array = " << tc.Value;
    }
}

// Follows sign and width through comparisons and parameter passing, where a value given by the
// host is cut to the type of the parameter.
TEST(ScriptVariables, SignedComparisonsAndParameters)
{
    Interp in;
    // In neg, x reads as the 64-bit value -1, while the literal 4294967295 stays positive, so the
    // two differ although their low 32 bits are equal.
    ASSERT_TRUE(in.Load("int neg(void) { int x; x = -1; return x < 0 && x == -1 && x != 4294967295; }\n"
                        "int c(char v) { return v; }\n"
                        "int uc(unsigned char v) { return v; }\n"
                        "__int64 wide(__int64 v) { return v; }\n"
                        "int first(int a) { return a; }"));
    EXPECT_EQ(in.Call("neg"), 1);
    // 511 is 0x1FF. Both byte types keep 0xFF, which reads as -1 when signed and, on the next
    // line, as 255 when unsigned.
    EXPECT_EQ(in.Call("c", {511}), -1);
    EXPECT_EQ(in.Call("uc", {511}), 255);
    // The low half of this value is just 1, so a parameter cut to 32 bits would show at once.
    EXPECT_EQ(in.Call("wide", {INT64_MIN + 1}), INT64_MIN + 1);
    EXPECT_EQ(in.Call("first", {3, 4, 5}), 3); // extra values are ignored
    EXPECT_EQ(in.Call("first", {}), 0);        // missing ones read 0
}

// The host function stores its seven raw arguments in the record, which lets the test see what the
// interpreter really passes.
TEST(ScriptCalls, HostFunctionReceivesItsSlots)
{
    Interp in;
    ASSERT_TRUE(in.Load("int f(void) { return Test.Seven(-1, 0xFFFFFFFF, 0x123456789, \"text\", 5, 6, 7); }"));
    EXPECT_EQ(in.Call("f"), 7);
    // The slots are indexed below, so the test must stop here if the host function was not
    // reached.
    ASSERT_EQ(Rec().Slots.size(), 7u);
    // The values arrive as the script computed them: no conversion to the parameter types.
    EXPECT_EQ(Rec().Slots[0], -1);
    // Stays 4294967295 and does not turn into -1: the literal is a positive 64-bit value and is
    // passed on as such.
    EXPECT_EQ(Rec().Slots[1], 0xFFFFFFFF);
    EXPECT_EQ(Rec().Slots[2], 0x123456789);
    // A string argument travels as an address in an integer slot. It has to point into the
    // interpreter's arena, whose start the test takes from the context pointer, and the text there
    // must end in a zero byte.
    const U8* p = reinterpret_cast<const U8*>(Rec().Slots[3]);
    EXPECT_GE(p, reinterpret_cast<const U8*>(in.c));
    EXPECT_LT(p, reinterpret_cast<const U8*>(in.c) + SCR_ARENA_SIZE);
    EXPECT_STREQ(reinterpret_cast<const char*>(p), "text");
    // The last slot shows that the arguments behind the string kept their places.
    EXPECT_EQ(Rec().Slots[6], 7);
}

// An exception thrown by a host function passes through the interpreter to the caller, and the
// state of the interrupted call has to be undone on the way.
TEST(ScriptCalls, HostExceptionLeavesTheInterpreterUsable)
{
    Interp in;
    // The array takes 400 bytes of the arena before the throw, so locals that were not given back
    // would show in the free byte count.
    ASSERT_TRUE(in.Load("int f(int n) { int big[100]; big[0] = n; Test.Throw(); return 1; }\n"
                        "int g(void) { return 2; }"));
    // Measured after loading, so the space taken by the parsed program does not enter the
    // comparison.
    const size_t before = SCR_GetFreeBytes(in.c);
    EXPECT_THROW(in.Call("f", {1}), std::runtime_error);
    EXPECT_EQ(SCR_GetFreeBytes(in.c), before);
    // The list of locals and both depth counters must be back at their idle state, as they would
    // otherwise carry over into the next call.
    EXPECT_EQ(in.c->pFirstLocal, nullptr);
    EXPECT_EQ(in.c->CallDepth, 0);
    EXPECT_EQ(in.c->Nesting, 0);
    EXPECT_EQ(in.Call("g"), 2);
}

// A host function, a constant, a type name, an unknown name and an empty one are all refused with
// -2, which differs from the -1 of a call that failed.
TEST(ScriptCalls, OnlyScriptFunctionsAreCalledByName)
{
    Interp in;
    ASSERT_TRUE(in.Load("int f(void) { return 1; }"));
    for (const char* name : {"Test.Count", "K_FIVE", "int", "nope", ""})
        EXPECT_EQ(SCR_CallByName(in.c, name), -2) << name;
    // Shows that Test.Count was refused before it ran, not after.
    EXPECT_EQ(Rec().Counter, 0);
    // The return is a status and not the function's value: f returns 1, yet the call gives 0.
    EXPECT_EQ(SCR_CallByName(in.c, "f"), 0);
}

// A failed call that stands as a statement does not end the function: it is reported, its host
// function is not called, and the next statement runs.
TEST(ScriptCalls, StatementCallWithBadArgumentIsSkippedAndReported)
{
    Interp in;
    ASSERT_TRUE(in.Load("int f(void) {\n  Test.Add(NOPE, 1);\n  Test.Log();\n  return Test.Count(); }"));
    int rc = -9;
    // Test.Count runs for the first time here, so 1 shows that execution got past both bad
    // statements.
    EXPECT_EQ(in.Call("f", {}, &rc), 1);
    EXPECT_EQ(rc, 0);
    // The record keeps just the last text and line, so the count is what proves that the first
    // statement was reported too.
    EXPECT_EQ(Rec().Errors, 2);
    EXPECT_EQ(Rec().LastError, "expected a value or an identifier.");
    EXPECT_EQ(Rec().LastLine, 3);
    EXPECT_TRUE(Rec().Logged.empty());
}

// The two ways to call a function treat a pending error differently. SCR_CallByName leaves the
// flag set and keeps failing, while SCR_CallWithArgs, used by the fixture's Call, clears it.
TEST(ScriptCalls, ErrorFlagRefusesCallsByNameUntilClearedByACallWithValues)
{
    Interp in;
    ASSERT_TRUE(in.Load("int bad(void) { return nope; }\nint good(void) { return 1; }"));
    EXPECT_EQ(SCR_CallByName(in.c, "bad"), -1);
    // This function has no error of its own; it is refused because the flag from the call before
    // is still set.
    EXPECT_EQ(SCR_CallByName(in.c, "good"), -1);
    int rc = 0;
    in.Call("good", {}, &rc);
    EXPECT_EQ(rc, -1); // fails once, clearing the flag
    EXPECT_EQ(in.Call("good", {}, &rc), 1);
    EXPECT_EQ(rc, 0);
    // With the flag cleared, calls by name work again.
    EXPECT_EQ(SCR_CallByName(in.c, "good"), 0);
}

// One faulty program with the exact text and line that the error callback must record.
struct ErrorCase
{
    const char* Program;
    const char* Error;
    int Line;
    // True when Load itself must fail, false when the program loads and the error appears once f
    // runs. A body is not evaluated while loading, so "x = nope;" belongs to the second kind.
    bool AtLoad;
};

// Statements between "int f(void) {\n  int x;\n" and "\n}": the error stands on line 3.
#define BODY(s) "int f(void) {\n  int x;\n  " s "\n}\n"

// Most run time rows differ in a single statement inside BODY. An unclosed string in a body counts
// as a load error, because loading already has to read literals to find the closing brace.
const ErrorCase kErrorCases[] = {
    // load time
    {"/* open", "C-comment has not been closed properly", 1, true},
    {"int f(void) {\n /* open\n\n", "C-comment has not been closed properly", 4, true},
    {"int f(void)\n;", "expected '{'", 2, true},
    {"int f(void) {\n  {\n", "unexpected end of file looking for '}'", 3, true},
    {"foo f(void) {}", "syntax error.", 1, true},
    {"Test.Add f(void) {}", "syntax error.", 1, true},
    {"123", "syntax error.", 1, true},
    {"int f(void) {}\n\x0c", "syntax error.", 2, true},
    {"int (void) {}", "expected an identifier.", 1, true},
    {"int if(void) {}", "expected an identifier.", 1, true},
    {"int f void) {}", "Expected a '('", 1, true},
    {"int f(int) {}", "expected an identifier.", 1, true},
    {"int f(void* p) {}", "syntax error.", 1, true},
    {"int f(int a, int b", "Expected a ')'", 1, true},
    {"int f(void) { x = \"ab\ncd\"; }", "illegal character in string", 1, true},
    {"__api__ int f(void) {}", "__api__ is reserved for host functions.", 1, true},
    {"int f(int a0 int a1 int a2 int a3 int a4 int a5 int a6 int a7 int a8 int a9 int b0 int b1 int b2 int b3 "
     "int b4 int b5 int b6 int b7 int b8 int b9 int c0 int c1 int c2 int c3 int c4 int c5 int c6 int c7 int c8 "
     "int c9 int d0 int d1 int d2) {}",
     "too many parameters.", 1, true},
    // run time
    {BODY("return;"), "expected a value or an identifier.", 3, false},
    {BODY(";"), "syntax error.", 3, false},
    {BODY("++x;"), "syntax error.", 3, false},
    {BODY("x++;"), "syntax error.", 3, false},
    {BODY("x;"), "syntax error.", 3, false},
    {BODY("K_FIVE = 1;"), "syntax error.", 3, false},
    {BODY("nope = 1;"), "syntax error.", 3, false},
    {BODY("(x) = 1;"), "syntax error.", 3, false},
    {BODY("else x = 1;"), "keyword \"else\" is not allowed without \"if\"", 3, false},
    {BODY("for (;;) {}"), "keyword \"for\" is not yet supported", 3, false},
    {BODY("do x = 1;\n  x = 2;"), "syntax error. Missing \"while\" at line 4", 4, false},
    {BODY("x = nope;"), "unknown identifier.", 3, false},
    {BODY("x = int;"), "syntax error. Unexpected type", 3, false},
    {BODY("x = (int) 5;"), "syntax error. Unexpected type", 3, false},
    {BODY("x = unsigned;"), "syntax error. Unexpected type", 3, false},
    {BODY("unsigned y;"), "syntax error.", 3, false},
    {BODY("const K_FIVE y;"), "syntax error.", 3, false},
    {BODY("int;"), "expected an identifier.", 3, false},
    {BODY("int int;"), "expected an identifier.", 3, false},
    {BODY("int a[x];"), "expected an integer value", 3, false},
    {BODY("int a[0];"), "array size must be at least 1.", 3, false},
    {BODY("int a[-1];"), "array size must be at least 1.", 3, false},
    {BODY("int a[2;"), "Expected a ']'", 3, false},
    {BODY("int y, z;"), "Expected a ';'", 3, false},
    {BODY("int y = 1;"), "Expected a ';'", 3, false},
    {BODY("int a[2]; a = 1;"), "Expected a '['", 3, false},
    {BODY("int a[2]; x = a;"), "Expected a '['", 3, false},
    {BODY("int a[4]; a[4] = 1;"), "array index out of range.", 3, false},
    {BODY("int a[4]; x = a[-1];"), "array index out of range.", 3, false},
    {BODY("int a[2]; x = a[\"s\"];"), "expected a value.", 3, false},
    {BODY("int a[2]; x = a[1;"), "Expected a ']'", 3, false},
    {BODY("x = 1 + \"s\";"), "expected a base type.", 3, false},
    {BODY("x = \"s\";"), "expected a base type.", 3, false},
    {BODY("x = -\"s\";"), "expected a base type.", 3, false},
    {BODY("return \"s\";"), "expected a base type.", 3, false},
    {BODY("x = \"s\" + 1;"), "Expected a ';'", 3, false},
    {BODY("int* p; p = 1;"), "assignments are allowed for base types only", 3, false},
    {BODY("int* p; x = p;"), "expected a base type.", 3, false},
    {BODY("void v; x = v;"), "unsupported base type size.", 3, false},
    {BODY("void v; v = 1;"), "base type size must be at least 1 byte", 3, false},
    {BODY("x = 1 / 0;"), "division by zero.", 3, false},
    {BODY("x /= 0;"), "division by zero.", 3, false},
    {BODY("x = 0x8000000000000000 / -1;"), "integer overflow in division.", 3, false},
    {BODY("x = 1"), "Expected a ';'", 4, false},
    {BODY("x = Test.Add(1, 2, 3);"), "Expected a ')'", 3, false},
    {BODY("x = Test.Add(1);"), "expected a value or an identifier.", 3, false},
    {BODY("x = !!1;"), "expected a value or an identifier.", 3, false},
    {BODY("x = - -1;"), "expected a value or an identifier.", 3, false},
    {BODY("x = 0x;"), "expected a value or an identifier.", 3, false},
    {BODY("x = 0X1;"), "Expected a ';'", 3, false},
    {BODY("x = 1 = 2;"), "Expected a ';'", 3, false},
    {BODY("if 1 x = 2;"), "Expected a '('", 3, false},
    {BODY("while (1 x = 2;"), "Expected a ')'", 3, false},
    {BODY("x = 1 \x0b;"), "Expected a ';'", 3, false},
    {BODY("x = \"open"), "illegal character in string", 3, true},
    {"int r(int n) { return r(n + 1); }\nint f(void) {\n\n  return r(0); }", "function calls nested too deeply.", 1,
     false},
    {BODY("char big[2000000];"), "out of memory.", 3, false},
    {"int r(int n) { char b[20000]; return r(n + 1); }\nint f(void) { return r(0); }", "out of memory.", 1, false},
    {BODY("Test.Count(); x = 1 / 0; Test.Count();"), "division by zero.", 3, false},
};

// Load errors and run time errors take different paths but end in the same callback, so the text
// and line are compared in one place after both.
TEST(ScriptErrors, TextAndLine)
{
    for (const ErrorCase& tc : kErrorCases) {
        Interp in;
        const bool loaded = in.Load(tc.Program);
        if (tc.AtLoad) {
            EXPECT_FALSE(loaded) << tc.Program;
        } else {
            // Stops here if the program did not load, since calling f would then say nothing about
            // the error the row is meant to produce.
            ASSERT_TRUE(loaded) << tc.Program << ": " << Rec().LastError;
            int rc = 0;
            in.Call("f", {}, &rc);
            EXPECT_EQ(rc, -1) << tc.Program;
            EXPECT_EQ(in.c->ErrorFlag, 0) << tc.Program; // a call with values clears it
        }
        EXPECT_EQ(Rec().LastError, tc.Error) << tc.Program;
        EXPECT_EQ(Rec().LastLine, tc.Line) << tc.Program;
    }
}

// Statements in a branch not taken are read past without being carried out, so bad indexes and a
// division by zero in them must stay silent.
TEST(ScriptErrors, NoErrorsInsideBranchesNotTaken)
{
    Interp in;
    ASSERT_TRUE(in.Load("int f(void) { int a[4]; int x; if (0) { a[4] = 1; x = a[9]; x = 1 / 0; Test.Count(); }\n"
                        "  while (0) { a[-1] = 2; } return Test.Count(); }"));
    int rc = -9;
    // A result of 1 shows that the Test.Count inside the if was not called.
    EXPECT_EQ(in.Call("f", {}, &rc), 1);
    EXPECT_EQ(rc, 0);
    // The return code would not be enough, since a failed statement call can report an error and
    // still leave it at 0; the callback count catches that as well.
    EXPECT_EQ(Rec().Errors, 0);
}

// Nesting has a limit of its own, apart from the one for function calls, and it covers both
// parentheses and blocks.
TEST(ScriptErrors, DeepNestingEndsTheCall)
{
    const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
    const std::string blocks = std::string(5000, '{') + std::string(5000, '}');
    for (const std::string& body : {"x = " + deep + ";", blocks}) {
        Interp in;
        const std::string program = "int f(void) { int x; " + body + " return 1; }";
        // Loading accepts the deep text; the limit applies when the body runs.
        ASSERT_TRUE(in.Load(program.c_str())) << Rec().LastError;
        int rc = 0;
        in.Call("f", {}, &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(Rec().LastError, "statements or expressions nested too deeply.");
        // The counter must return to 0 after an abort from deep inside, or the next call would
        // start with part of its allowance used up.
        EXPECT_EQ(in.c->Nesting, 0);
    }
}

// Free arena bytes are compared before and after calls to show what a call gives back and what it
// keeps.
TEST(ScriptArena, CallsGiveBackTheirLocals)
{
    Interp in;
    // f needs over 4000 bytes for its locals. g reads one declaration 100000 times and h one
    // literal 20000 times, so space taken anew on each pass would add up quickly.
    ASSERT_TRUE(in.Load("int f(int n) { int a[1000]; char name[30]; a[999] = n; return a[999]; }\n"
                        "int g(void) { int i; while (i < 100000) { int t; t = i; i += 1; } return i; }\n"
                        "int h(void) { int i; while (i < 20000) { Test.Log(\"abc\"); i += 1; } return i; }"));
    const size_t before = SCR_GetFreeBytes(in.c);
    EXPECT_EQ(in.Call("f", {3}), 3);
    EXPECT_EQ(SCR_GetFreeBytes(in.c), before);
    // A declaration in a loop and a string literal evaluated many times take their space once.
    EXPECT_EQ(in.Call("g"), 100000);
    EXPECT_EQ(in.Call("h"), 20000);
    const size_t afterLiteral = SCR_GetFreeBytes(in.c);
    // The literal outlives the call, so the free space is a little smaller than before; the next
    // lines bound the loss and show that a second run reuses it.
    EXPECT_LT(afterLiteral, before);
    EXPECT_GT(afterLiteral, before - 400); // one literal, not 20000
    EXPECT_EQ(in.Call("h"), 20000);
    EXPECT_EQ(SCR_GetFreeBytes(in.c), afterLiteral);
}

// Separates use one after the other from nested use: locals count against the arena only while
// their call is active.
TEST(ScriptArena, ExhaustionIsAnErrorAndTheArenaRecovers)
{
    Interp in;
    // g needs one block of 400000 bytes at a time, because f(1) gives its block back before f(2)
    // starts. h(2) calls h(1) and h(0) while its own block is held, which asks for 1200000 bytes.
    ASSERT_TRUE(in.Load("int f(int n) { char b[400000]; b[399999] = n; return b[399999]; }\n"
                        "int g(void) { return f(1) + f(2); }\n"
                        "int h(int n) { char b[400000]; if (n) return h(n - 1); return 5; }"));
    EXPECT_EQ(in.Call("g"), 3); // one after the other fit
    int rc = 0;
    in.Call("h", {2}, &rc); // nested they do not
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Rec().LastError, "out of memory.");
    // The same function now needs a single block, which fits only if the failed call gave back
    // those it held.
    EXPECT_EQ(in.Call("h", {0}, &rc), 5);
    EXPECT_EQ(rc, 0);
}

TEST(ScriptArena, CreateNeedsTextAndRoom)
{
    U8 small[64];
    // 64 bytes are too few for an interpreter, and creation answers with null instead of a partly
    // built one.
    EXPECT_EQ(SCR_Create(small, sizeof(small), "", nullptr), nullptr);
    Interp in;
    // An empty program, or one of comments and blanks, is valid: it parses and just defines no
    // functions.
    EXPECT_TRUE(in.Load(""));
    EXPECT_TRUE(in.Load("// only comments\n/* and blanks */\n\t "));
    EXPECT_EQ(SCR_FindScriptFunction(in.c, "OnProjectLoad"), nullptr);
}

TEST(ScriptLimits, StepLimitAndStopEndLoops)
{
    Interp in;
    ASSERT_TRUE(in.Load("int f(void) { while (1) { } return 1; }"));
    // The loop has an empty body and a condition that stays true, so the step limit is what brings
    // this call to an end.
    SCR_SetStepLimit(in.c, 1000);
    int rc = 0;
    in.Call("f", {}, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Rec().LastError, "statement limit reached (endless loop?).");
    SCR_SetStop(in.c);
    EXPECT_EQ(SCR_CallByName(in.c, "f"), -1);
}

// The step handler hands out further slices of steps until it ends the call: with the limit's text, or
// with the user's stop.
I64 g_HandlerAnswer = 0;
// Kept outside the handler because that is a plain function pointer which receives nothing but the
// context; the test resets it before each run.
int g_HandlerCalls = 0;
// A positive answer grants that many further steps. The first three calls grant 100 each and the
// fourth returns the answer under test: 0 ends the call with the limit's text, -1 with the user's
// stop.
I64 CountingHandler(SCR_CONTEXT*) { return ++g_HandlerCalls < 4 ? 100 : g_HandlerAnswer; }

// Runs an endless loop once for each way of refusing, then a short loop that must finish without
// the handler being asked.
TEST(ScriptLimits, StepHandlerDecidesWhetherTheCallGoesOn)
{
    for (const auto& [answer, text] :
         {std::pair<I64, std::string>{0, "statement limit reached (endless loop?)."}, {-1, "stopped by the user."}}) {
        SCOPED_TRACE(text);
        Interp in;
        ASSERT_TRUE(in.Load("int f(void) { int i; i = 0; while (1) { i = i + 1; } return 1; }"));
        g_HandlerAnswer = answer;
        g_HandlerCalls = 0;
        SCR_SetStepHandler(in.c, CountingHandler);
        SCR_SetStepLimit(in.c, 100);
        int rc = 0;
        in.Call("f", {}, &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(Rec().LastError, text);
        // Three grants and one refusal: the first slice of 100 steps comes from the limit, and the
        // handler is asked at the end of each slice.
        EXPECT_EQ(g_HandlerCalls, 4);
        // A call that ends within its slice never asks.
        Interp other;
        // This Load resets the shared record, so the error text of the first interpreter has to be
        // checked before it.
        ASSERT_TRUE(other.Load("int g(void) { int i; i = 0; while (i < 20) { i = i + 1; } return i; }"));
        SCR_SetStepHandler(other.c, CountingHandler);
        SCR_SetStepLimit(other.c, 100);
        g_HandlerCalls = 0;
        EXPECT_EQ(other.Call("g", {}, &rc), 20);
        EXPECT_EQ(g_HandlerCalls, 0);
    }
}

// Registers prototypes directly to check the accepted forms, and then shows that one bad prototype
// blocks the interpreter.
TEST(ScriptLimits, PrototypesOfTheRegistry)
{
    Interp in;
    ASSERT_TRUE(in.Load(""));
    EXPECT_EQ(SCR_RegisterApi(in.c, "__api__ int A.B (const char* s, unsigned char* t, unsigned char u, __int64 v);",
                              scrtest::Host(&scrtest::HostCount)),
              0);
    // Lacks the closing semicolon, which a prototype needs just as a statement does.
    EXPECT_EQ(SCR_RegisterApi(in.c, "__api__ int A.C (int a)", scrtest::Host(&scrtest::HostCount)), -1);
    EXPECT_EQ(Rec().LastError, "Expected a ';'");
    // After a failed registration the interpreter refuses everything.
    EXPECT_EQ(SCR_RegisterApi(in.c, "__api__ int A.D (void);", scrtest::Host(&scrtest::HostCount)), -1);
    // The same empty text parsed without error in Load, so this failure comes from the earlier
    // registration alone.
    EXPECT_EQ(SCR_ParseProgram(in.c), -1);
}

} // namespace
