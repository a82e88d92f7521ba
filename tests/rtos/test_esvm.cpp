// The virtual machine and the context around it: operators, calls, construction, with, for-in, try,
// stops by KeepRunning, exhausted stacks, and the registers after every way out of a run.
#include "es_test_util.h"
#include "rtos/engine/escode.h"
#include "rtos/engine/esnatives.h"

#include <gtest/gtest.h>

using estest::Context;
using estest::ExpectRows;

namespace {

// A context that stops after a budget of KeepRunning answers, as a time limit would.
class BudgetContext : public ESContext
{
public:
    // The budget is compared before it is lowered, so a budget of n gives n true answers and then
    // false. It keeps falling below zero after that, so a stopped context goes on refusing until a
    // test sets the budget again.
    bool KeepRunning() override { return budget-- > 0; }
    long budget = 1000000;
};

// A native class that records how it was called.
class RecordingClass : public ESClass
{
public:
    RecordingClass()
        : ESClass("Recorder")
    {}
    // argv serves in both directions: the arguments come in through it and the result goes out in
    // argv[0], over the first argument. An argument that is still needed must therefore be read
    // before that write.
    void Call(ESContext* cx, ESObject*, ESObject*, int argc, ESValue* argv) override
    {
        lastCount = argc;
        // The dash means fewer than two arguments arrived. It differs from the text "undefined",
        // which is what a padded second argument converts to.
        lastSecond = argc > 1 ? cx->ToString(argv[1]) : QStringLiteral("-");
        argv[0] = ESValue::Number(argc);
    }
    // No call can have a count of -1, so this value means that the class has not been called yet.
    int lastCount = -1;
    QString lastSecond;
};

// The registers a finished run must leave as it found them.
void ExpectIdle(ESContext* cx)
{
    // Entries left on the stack would add up over the runs of one context until a harmless script
    // fails for lack of room.
    EXPECT_EQ(cx->stackTop, 0);
    // With no scope links, names are looked up on the global object. A link left by a with block
    // or a call would make the next script see the wrong variables.
    EXPECT_EQ(cx->scope, nullptr);
    EXPECT_EQ(cx->thisObject, cx->globalObject);
    EXPECT_EQ(cx->args, nullptr);
    EXPECT_EQ(cx->argCount, 0);
    // The tests that use this helper start from a context without a file name. An empty name
    // afterwards shows that Evaluate put the earlier one back, also when it was given a name such
    // as "deep.js".
    EXPECT_TRUE(cx->fileName.isEmpty());
}

} // namespace

TEST(ESVm, Operators)
{
    Context cx;
    // The rows run in order in one context and its global variables stay, so a new row can change
    // later ones: the void row needs f to have no value. In 1 << 33 the shift count is taken
    // modulo 32, which leaves 1 << 1 = 2. In "number4665" the text '4' becomes the number 4 for a,
    // x goes to 5 and then 6 for b, c takes the 6 and x ends at 5. The 176 is 1, 7 and 6 joined as
    // text, not a sum.
    ExpectRows(
        cx.get(),
        {{"typeof null + ',' + typeof function () {} + ',' + typeof neverAssigned", "object,function,undefined"},
         {"(NaN < 1) + ',' + (NaN <= 1) + ',' + (1 >= NaN) + ',' + (NaN > NaN)", "false,false,false,false"},
         {"('3' == 3) + ',' + (null == undefined) + ',' + (true == 1) + ',' + (null == 0) + ',' + "
          "(undefined == 0)",
          "true,true,true,false,false"},
         {"var o = {valueOf: function () { return 2; }}; (o == 2) + ',' + (o == '2') + ',' + (o != o)",
          "true,true,false"},
         {"'a' + 1 + ',' + (1 + 2) + ',' + '2' * '3' + ',' + ('5' - 2)", "a1,3,6,3"},
         {"(1 << 33) + ',' + (-1 >>> 0) + ',' + (-1 >> 1) + ',' + (7 % -2) + ',' + (-7 % 2)", "2,4294967295,-1,1,-1"},
         {"1 / -0 + ',' + (1 / -(0))", "-Infinity,-Infinity"},
         {"var z = 0; 1 / -z", "-Infinity"},
         {"('b' < 'a') + ',' + ('a' <= 'a') + ',' + ('B' < 'a') + ',' + ('10' < '9') + ',' + ('10' < 9)",
          "false,true,true,true,false"},
         {"~5 + ',' + !0 + ',' + -'3' + ',' + +'0x10' + ',' + (5 & 3) + (5 | 3) + (5 ^ 3)", "-6,true,-3,16,176"},
         {"var o = {x: 5}; o['x'] -= '1'; o.x", "4"},
         {"var o = {x: 3}; o.x <<= 2; o.x", "12"},
         {"var o = {x: '1'}; o.x += 1; o.x", "11"},
         {"var o = {}; o[0] = 'z'; (delete o[0]) + ',' + typeof o['0']", "true,undefined"},
         {"var o = {x: '4'}; var a = o.x++; var b = ++o.x; var c = o['x']--; typeof a + a + b + c + o.x", "number4665"},
         {"var u; u++ + ',' + (++u)", "undefined,NaN"},
         {"var s = 'x'; s.length + ',' + s['length'] + ',' + 'abc'.length", "1,1,3"},
         {"void 0 + ',' + void f()", "THROW TypeError: not a function object"},
         {"var c = 0; var r = c++ && c++; r + ',' + c", "0,1"},
         {"var c = 0; (c || 'd') + (1 && 'e')", "de"}});
}

TEST(ESVm, CallsAndConstruction)
{
    Context cx;
    // A function called by its bare name gets the global object as this, even inside another
    // function; that is why c() == me is false and c() == this is true. With new, an object
    // returned by the body replaces the new one (G), while a returned number is ignored (H). A
    // prototype property that is no object, the 7 on P, leaves the new object with the ordinary
    // object methods. A property written to a text is gone at the next read.
    ExpectRows(cx.get(),
               {{"var n = 5; n()", "THROW TypeError: not a function object"},
                {"var o = {}; o.m()", "THROW TypeError: not a function object"},
                {"var o = {}; new o()", "THROW TypeError: new must be given a constructor object"},
                {"new isNaN(1)", "THROW TypeError: new must be given a constructor object"},
                {"(function (a, b) { return a + b; })(2, 3)", "5"},
                {"(function () { return this; })() == this", "true"},
                {"function mk() { return function (x) { return x * 3; }; } mk()(7)", "21"},
                {"var fs = [function () { return 'a'; }]; fs[0]()", "a"},
                {"var t = 0; function add(n) { t += n; return add; } add(1)(2)(3); t", "6"},
                {"var o = {f: function () { return this.v; }, v: 8}; o.f() + o['f']()", "16"},
                {"function outer() { function inner() { return this; } return inner(); } outer() == this", "true"},
                {"function A() { var me = 1; function b() { return me; } function c() { return this; } "
                 "return b() + ',' + (c() == me) + ',' + (c() == this); } A()",
                 "1,false,true"},
                {"function F(x) { this.x = x; } F.prototype.y = 2; var f = new F(1); f.x + f.y", "3"},
                {"function G() { return {z: 9}; } (new G()).z", "9"},
                {"function H() { return 5; } typeof new H()", "object"},
                {"function P() {} P.prototype = 7; var p = new P(); p.toString()", "[object Object]"},
                {"'abc'.charAt(1) + (12.5).toFixed(0) + true.toString()", "b12true"},
                {"String.prototype.twice = function () { return this + this; }; 'ab'.twice()", "abab"},
                {"var s = 'q'; s.extra = 1; typeof s.extra", "undefined"}});
    // A native sees its arguments padded to its parameter count, and the count the call made.
    RecordingClass recorder;
    // The 3 is the parameter count: scripts read it as rec.length, and shorter calls are padded to
    // it. The first name is the property on the global object, the second is the one that error
    // messages use.
    const ESNativeDescriptor d{
        ESAtom::Intern(QStringLiteral("rec")), ESAtom::Intern(QStringLiteral("Rec.rec")), 3, 5, 0, "records"};
    ESObject* fn = cx->DefineNative(cx->globalObject, d, cx->functionPrototype, &recorder);
    // One argument is passed, but the class sees argc 3 with undefined in the other places. So
    // argc alone cannot tell a native how many arguments the script wrote.
    EXPECT_EQ(estest::Eval(cx.get(), "rec(1)"), "3");
    EXPECT_EQ(recorder.lastSecond, "undefined");
    // Surplus arguments are not cut off: four passed against three parameters arrive as four.
    EXPECT_EQ(estest::Eval(cx.get(), "rec(1, 2, 3, 4)"), "4");
    EXPECT_EQ(estest::Eval(cx.get(), "rec.length + ',' + rec.help"), "3,records");
    // new on a host method whose class cannot construct names the method.
    try {
        // RecordingClass does not override Construct, and the default of ESClass returns null. The
        // context turns that null into an Error instead of handing it to the caller.
        cx->Construct(fn, 0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "message"), "Rec.rec failed to generate an object");
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "name"), "Error");
    }
    // A host call of an object without function record.
    ESObject* plain = cx->NewObject(cx->objectPrototype, cx->objectClass);
    try {
        ESValue out;
        cx->CallFunction(plain, cx->globalObject, 0, nullptr, out);
        ADD_FAILURE() << "no error";
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "message"), "can only call function objects");
    }
    // Both host calls above ended in an exception, and neither may leave arguments or a frame on
    // the stack.
    EXPECT_EQ(cx->stackTop, 0);
    // Calling the function prototype runs no body.
    EXPECT_EQ(estest::Eval(cx.get(), "var fp = Function.prototype; typeof fp()"), "undefined");
}

TEST(ESVm, WithForInAndActivation)
{
    Context cx;
    // In the first for-in row the deleted name drops out, shared and late come first as own names,
    // and the shared of the prototype is skipped. Splitting at ';shared;' then gives two pieces,
    // and 2 - 1 = 1 counts the name once. The row over {} spells out the inherited names in their
    // order, so adding or moving an enumerable method of the object prototype changes its text.
    ExpectRows(
        cx.get(),
        {{"var o = {a: 1, b: 2}; var s; with (o) { s = a + b; a = 10; } s + ',' + o.a", "3,10"},
         {"var o = {x: 1}; var x = 2; var r; with (o) { r = x; } r + ',' + x", "1,2"},
         // for-in: own names first, a name also on the prototype once, no DONTENUM, no deleted names.
         {"function P() {} P.prototype.shared = 1; P.prototype.onlyProto = 2; var p = new P(); p.own = 3; "
          "p.shared = 4; delete p.own; p.late = 5; var s = ';'; for (var k in p) s += k + ';'; "
          "(s.indexOf(';shared;late;') == 0) + ',' + (s.indexOf(';own;') < 0) + ',' + (s.split(';shared;').length - 1) "
          "+ "
          "',' + (s.indexOf(';onlyProto;') > 0)",
          "true,true,1,true"},
         // Built-in properties carry no flags: for-in lists the inherited methods too; var names are DONTENUM.
         {"var s = ''; for (var k in {}) s += k; var x = 1; for (var top in this) if (top == 'x' || top == 'NaN') "
          "s += top; s",
          "constructortoStringtoLocaleStringvalueOfhasOwnPropertyisPrototypeOfpropertyIsEnumerableNaN"},
         {"var n = 0; for (var k in 'abc') n++; n > 0", "true"},
         {"var a = []; for (var k in null) a.push(k); a.length", "THROW TypeError: can't convert null to an object"},
         {"function f() { var i = 0; function g() { return i; } i++; i++; return g(); } f()", "2"},
         {"function f(a) { var v = 'l'; return (function () { return a + v; })(); } f('p')", "pl"},
         {"function f(a) { return (function () { return arguments.length; })(1, 2, 3) + a; } f(4)", "7"},
         {"function f(p) { var q = arguments; return q.length + ':' + q[0] + ':' + q[1]; } f(7, 8)", "2:7:8"}});
    // With an activation object, surplus arguments are unnamed and not enumerable, locals found by name.
    EXPECT_EQ(estest::Eval(cx.get(), "function f(a) { var loc = 1; return function () { return a + loc; }; } "
                                     "f(1, 2, 3)()"),
              "2");
    // DeleteName at top level (no scope links) is false and leaves the global object alone.
    ESAtom* name = ESAtom::Intern(QStringLiteral("keepMe"));
    estest::Eval(cx.get(), "keepMe = 1");
    // No script is running here, so the scope register is null, the same state that top-level code
    // starts with.
    EXPECT_FALSE(cx->DeleteName(name));
    EXPECT_EQ(estest::Eval(cx.get(), "keepMe"), "1");
    // Deleting a bare name at top level gives false in a script too, unlike delete on a member,
    // which gives true in the Operators rows.
    EXPECT_EQ(estest::Eval(cx.get(), "delete keepMe"), "false");
}

TEST(ESVm, TryCatchFinallyAndThrow)
{
    Context cx;
    // A finally body runs on each way out of its try. With continue at i == 1 the text grows by
    // "0f", "f" and "2f"; with break at i == 2 both nested bodies still run, which adds the last
    // "ab". The 2000 throws sum to 1999 * 2000 / 2 = 1999000 and would expose a handler that
    // leaves something on the stack. In the last with row the catch must still find v through o,
    // and the name must be unknown after the block, so no row may make a global v.
    ExpectRows(
        cx.get(),
        {{"var r = ''; try { throw new TypeError('bad'); } catch (e) { r = e.name + ':' + e.message; } r",
          "TypeError:bad"},
         {"var r; try { r = 1; } catch (e) { r = 2; } r", "1"},
         {"throw 42", "THROW 42"},
         {"var r = 'x'; try { throw 'y'; } finally { r = 'f'; }", "THROW y"},
         {"var log = ''; function f() { try { return 't'; } finally { log = 'f'; } } f() + log", "tf"},
         {"var s = ''; for (var i = 0; i < 3; i++) { try { if (i == 1) continue; s += i; } finally { s += 'f'; } } s",
          "0ff2f"},
         {"var s = ''; for (var i = 0; i < 5; i++) { try { try { if (i == 2) break; s += i; } finally { s += 'a'; } } "
          "finally { s += 'b'; } } s",
          "0ab1abab"},
         {"var s = ''; try { try { throw 1; } finally { s += 'inner'; } } catch (e) { s += 'outer' + e; } s",
          "innerouter1"},
         {"var s = ''; try { try { throw 1; } catch (e) { throw e + 1; } finally { s += 'f'; } } catch (e) { s += e; } "
          "s",
          "f2"},
         {"function thrower() { throw new RangeError('deep'); } function mid() { return thrower() + 1; } var r; "
          "try { mid(); } catch (e) { r = e.message; } r",
          "deep"},
         {"var r; try { [3, 1, 2].sort(function () { throw 'cmp'; }); } catch (e) { r = e; } r", "cmp"},
         {"var r; try { null.x = 1; } catch (e) { r = e.name; } r", "TypeError"},
         {"var r; try { undefinedFunction(); } catch (e) { r = e.message; } r", "not a function object"},
         {"var o = {}; var r = 0; with (o) { try { throw 1; } catch (e) { r = e; } } r", "1"},
         {"var s = 0; for (var i = 0; i < 2000; i++) { try { throw i; } catch (e) { s += e; } } s", "1999000"},
         {"var r; function f() { try { return g(); } finally { r = 'cleaned'; } } function g() { throw 'up'; } "
          "try { f(); } catch (e) { r += e; } r",
          "cleanedup"},
         {"var o = {v: 1}; var r = ''; with (o) { try { throw 'w'; } catch (e) { r = v + e; } } r + typeof v",
          "1wundefined"},
         {"var s = ''; L: try { s += 'a'; break L; } finally { s += 'f'; } s", "af"}});
    // Thrown engine errors carry the position of the run.
    const ESCompletion c =
        cx->Evaluate(QStringLiteral("t.js"), QStringLiteral("var a = 1;\nvar b = a.c.d;\nvar z = 2;"));
    // a is a number without a property c, so a.c is undefined and reading d from it fails. The
    // failure sits on the middle line, so a position stuck at the first or last line would show.
    EXPECT_EQ(estest::Text(cx.get(), c), "THROW TypeError: can't convert undefined to an object");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "lineNumber"), "2");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "sourceLine"), "var b = a.c.d;");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), "t.js");
    ExpectIdle(cx.get());
}

TEST(ESVm, KeepRunningStopsEverything)
{
    // The plain pointer is kept because budget is not a member of ESContext. It owns nothing and
    // is valid while owner lives.
    auto* bc = new BudgetContext;
    std::unique_ptr<ESContext> owner(ESContext::Initialize(bc));
    struct Row
    {
        const char* text;
    } rows[] = {{"while (true) {}"},
                {"function f() { for (;;) {} } f()"},
                {"function r() { return r2(); } function r2() { while (1) {} } var x = r() + 1;"},
                {"var caught = 'no'; try { while (1) {} } catch (e) { caught = 'yes'; } finally { caught = 'fin'; }"},
                {"var a = []; a.length = 4000000000; a.join()"},
                {"var a = []; a.length = 4000000000; a.sort()"},
                {"var a = [3, 1, 2]; a.sort(function (x, y) { while (1) {} })"},
                {"eval('while (1) {}'); 'after'"},
                {"var o = {toString: function () { for (;;) {} }}; '' + o"}};
    for (const Row& r : rows) {
        // The row before has used up its budget, so each one needs a fresh amount. Loops in script
        // code are not the only place that must ask: join and sort over 4000000000 elements spend
        // their time in native code, and other rows loop in a comparator, a toString or a nested
        // eval.
        bc->budget = 20000;
        const ESCompletion c = bc->Evaluate(QString(), QString::fromLatin1(r.text));
        EXPECT_TRUE(c.stopped) << r.text;
        // A stop is neither a throw nor a result: the type stays normal, the value is undefined
        // and only the stopped flag tells. If the stop ended just the inner eval, that row would
        // go on and yield 'after'.
        EXPECT_EQ(c.type, ES_COMPLETION_NORMAL) << r.text;
        EXPECT_EQ(c.value.tag, ES_UNDEFINED) << r.text;
        ExpectIdle(bc);
    }
    // A catch never saw the stop; the next run is normal.
    bc->budget = 100000;
    // The script set 'no' before its loop. 'yes' would mean that the catch ran and 'fin' that the
    // finally body did, so a stop skips both.
    EXPECT_EQ(estest::Eval(bc, "caught"), "no");
    EXPECT_EQ(estest::Eval(bc, "1 + 1"), "2");
    // A budget that ends at once stops before the first instruction.
    bc->budget = 0;
    // With a budget of 0 the first question is already answered with false.
    EXPECT_TRUE(bc->Evaluate(QString(), QStringLiteral("x = 1")).stopped);
}

TEST(ESVm, ExhaustedStacksAreFailedCompletions)
{
    Context cx;
    struct Row
    {
        const char* text;
    } rows[] = {
        {"function r() { return r(); } r()"},
        {"function r(n) { return r(n + 1) + 1; } var v; try { v = r(0); } catch (e) { v = 'caught'; }"},
        {"function deep(a, b, c, d, e, f, g, h) { var l1, l2, l3; return deep(1, 2, 3, 4, 5, 6, 7, 8); } deep()"},
        {"var a = []; a[0] = a; a.toString()"},
        {"var o = {}; o.valueOf = function () { return o + 1; }; o + 1"},
        {"function F() { return new F(); } new F()"},
        {"var s = 'eval(s)'; eval(s)"},
        {"var big = 'f('; for (var i = 0; i < 1100; i++) big += '1,'; big += '1)'; function f() {} eval(big); "
         "Function(big)()"}};
    // The rows use up the stack in different ways: plain calls, constructors, conversions through
    // valueOf, nested evals, an array that contains itself, and one call with 1100 + 1 = 1101
    // arguments. The same context serves them all, so each failure must leave it usable for the
    // next row.
    for (const Row& r : rows) {
        const ESCompletion c = cx->Evaluate(QStringLiteral("deep.js"), QString::fromLatin1(r.text));
        EXPECT_EQ(estest::Text(cx.get(), c), "THROW Error: virtual machine stack too small") << r.text;
        EXPECT_TRUE(c.fatal) << r.text;
        EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), "deep.js");
        ExpectIdle(cx.get());
    }
    // The second row declares v and would set it to 'caught' in its handler. Still undefined, it
    // shows that a script cannot catch this error.
    EXPECT_EQ(estest::Eval(cx.get(), "typeof v"), "undefined");
    // Deep but finite recursion within the limits is fine, and the context keeps working.
    EXPECT_EQ(estest::Eval(cx.get(), "function d(n) { return n ? d(n - 1) + 1 : 0; } d(150)"), "150");
    // Calls made one after another must not add up: each push has to give back its stack space
    // before the next.
    EXPECT_EQ(estest::Eval(cx.get(), "var a = []; for (var i = 0; i < 3000; i++) a.push(i); a.length"), "3000");
}

TEST(ESVm, RegistersAfterErrorsAndNestedEvaluations)
{
    Context cx;
    // The error arises inside a called function that has a local variable, so the frame of the
    // callee has to be unwound too. A single entry left behind per round would make 3000. ASSERT
    // ends the test at the first wrong round instead of reporting thousands.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(estest::Eval(cx.get(), "function f(a, b) { var l = a.b.c; } f(1)"),
                  "THROW TypeError: can't convert undefined to an object");
    ExpectIdle(cx.get());
    // A nested evaluation keeps the outer file name and source text for errors after it.
    const ESCompletion c =
        cx->Evaluate(QStringLiteral("outer.js"), QStringLiteral("eval('1 +');\neval('x.y.z');\nnull.q = 1;"));
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), "outer.js");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "lineNumber"), "3");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "sourceLine"), "null.q = 1;");
    ExpectIdle(cx.get());
    // An error at a line the source text does not have carries only the file name.
    cx->fileName = QStringLiteral("f.js");
    cx->sourceText = QStringLiteral("one\ntwo");
    // The source text has two lines, so 3 is the first number past its end. The registers are set
    // by hand because no run is active.
    cx->currentLine = 3;
    try {
        cx->ThrowTypeError(QStringLiteral("m"));
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "fileName"), "f.js");
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "lineNumber"), "undefined");
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "sourceLine"), "undefined");
    }
}

TEST(ESVm, InvalidInstructionsAndFatalErrors)
{
    Context cx;
    ESCode code;
    // The code is built by hand, without the compiler. OP_NUM_1 takes position 0 and OP_INC
    // position 1, the 0001 in the expected output.
    code.Emit(OP_NUM_1, 1);
    code.Emit(OP_INC, 1);
    // The machine prints the instruction it rejects before the error reaches the test, so
    // capturing has to start before Execute.
    testing::internal::CaptureStdout();
    try {
        cx->Execute(&code);
        ADD_FAILURE() << "no error";
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "name"), "TypeError");
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "message"), "??");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0001:  INC");
    // Execute is called without Evaluate around it, so the test itself empties the stack before
    // the second program.
    cx->stackTop = 0;
    ESCode next;
    next.Emit(OP_NUM_1, 1);
    // OP_NEXT expects a property object on top of the stack and finds the number 1 that OP_NUM_1
    // pushed.
    next.Emit(OP_NEXT, 1);
    next.Emit(0, 1);
    next.Emit(0, 1);
    try {
        cx->Execute(&next);
        ADD_FAILURE() << "no error";
    } catch (ESFatalError& f) {
        // ESFatalError is a C++ type apart from ESException. Its message is read directly, not as
        // a property of a script value.
        EXPECT_EQ(f.message, "tos isn't a property object");
    }
}
