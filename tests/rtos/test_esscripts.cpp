// Whole scripts of the ECMAScript 3 subset the engine accepts, each ending in an expression. Where the
// engine's language agrees with standard ECMAScript the completion text must equal duktape's (thrown
// errors compare their name); the rows after them differ on purpose and assert the engine's own result.
#include "es_test_util.h"

#include <cstdlib>
#include <duktape.h>
#include <gtest/gtest.h>

using estest::Context;

namespace {

// Completion text of a script run by duktape: the value's text, or "THROW name" of a thrown error.
std::string Duktape(const char* script)
{
    // A heap of its own for the script keeps globals and changed prototypes of one row from
    // reaching the next.
    duk_context* ctx = duk_create_heap_default();
    std::string out;
    // Either outcome leaves one value on top of the stack, the result or the thrown error, and the
    // nonzero return tells which it is.
    if (duk_peval_string(ctx, script) != 0) {
        // This pushes the name above the error, so index -1 means the name from here on. Nothing
        // is popped afterwards, because destroying the heap frees the whole stack.
        duk_get_prop_string(ctx, -1, "name");
        out = std::string("THROW ") + duk_safe_to_string(ctx, -1);
    } else {
        // The safe variant turns an error raised during the conversion, for instance by a script's
        // toString, into text. Outside a protected call the plain conversion would end in
        // duktape's fatal error handler.
        out = duk_safe_to_string(ctx, -1);
    }
    // Has to come after out is filled: duk_safe_to_string returns a pointer into this heap, and
    // the std::string holds a copy by now.
    duk_destroy_heap(ctx);
    return out;
}

// The engine's completion text in the same form.
std::string Engine(const char* script)
{
    // A fresh context matches the fresh heap on the duktape side, so both engines start a row from
    // the same empty state.
    Context cx;
    const ESCompletion c = cx->Evaluate(QStringLiteral("row.js"), QString::fromUtf8(script));
    // Error objects are reduced to their name, since the wording of messages differs between the
    // engines. A thrown value that is no object has no name of its own and is shown by its text;
    // the rows below let error objects escape, not bare values.
    if (c.type == ES_COMPLETION_THROW)
        return "THROW " +
               (c.value.GetObject() ? estest::Prop(cx.get(), c.value, "name") : cx->ToString(c.value).toStdString());
    return cx->ToString(c.value).toStdString();
}

// A row needs no expected text: its last expression condenses the state to check, and both engines
// must agree on it. In the first switch row st(1) falls through from 'a' to 'b' and st(9) runs
// from default into case 3, which gives ab|b|c|dc. In the loop with finally, 100 is added nine
// times, on continue and break as well, and 1 + 2 + 4 + 5 + 7 add 19, giving 919. A new row must
// keep clear of what DIFFERING lists, such as === or regular expressions.
const char* const AGREEING[] = {
    // closures
    "function counter() { var n = 0; return function () { n++; return n; }; }\n"
    "var c1 = counter(), c2 = counter(); c1(); c1(); c2();\n"
    "c1() + ',' + c2()",
    "var fs = []; for (var i = 0; i < 3; i++) { fs.push((function (j) { return function () { return j * j; }; })(i)); "
    "}\n"
    "fs[0]() + fs[1]() + fs[2]()",
    "function adder(a) { return function (b) { return function (c) { return a + b + c; }; }; } adder(1)(2)(3)",
    // constructors and prototypes
    "function Task(name, prio) { this.name = name; this.prio = prio; }\n"
    "Task.prototype.describe = function () { return this.name + '@' + this.prio; };\n"
    "function Idle() { this.name = 'idle'; this.prio = 0; }\n"
    "Idle.prototype = new Task('proto', -1);\n"
    "var t = new Task('main', 5); var i = new Idle();\n"
    "t.describe() + ' ' + i.describe() + ' ' + (t.constructor == Task) + ' ' + Task.prototype.isPrototypeOf(i)",
    "function Shape() {} Shape.prototype.area = function () { return 0; };\n"
    "function Sq(s) { this.s = s; } Sq.prototype = new Shape(); Sq.prototype.area = function () { return this.s * "
    "this.s; };\n"
    "var shapes = [new Shape(), new Sq(3)]; var sum = 0;\n"
    "for (var i = 0; i < shapes.length; i++) sum += shapes[i].area(); sum",
    // with
    "var regs = {r0: 1, r1: 2, pc: 0x100}; var s;\nwith (regs) { s = r0 + r1 + pc; pc = 4; }\ns + ',' + regs.pc",
    // for-in (own names; the engine also lists inherited built-ins, so the row filters)
    "var tcb = {id: 3, state: 'ready', stack: 256}; var keys = [];\n"
    "for (var k in tcb) if (tcb.hasOwnProperty(k)) keys.push(k + '=' + tcb[k]);\nkeys.join(';')",
    // switch, with fall-through and default in the middle
    "function st(x) { var s = ''; switch (x) { case 1: s += 'a'; case 2: s += 'b'; break; default: s += 'd'; "
    "case 3: s += 'c'; } return s; }\nst(1) + '|' + st(2) + '|' + st(3) + '|' + st(9)",
    "function name(s) { switch (s) { case 'R': return 'ready'; case 'B': return 'blocked'; } return 'unknown'; }\n"
    "name('R') + name('B') + name('X')",
    // labels
    "for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j == 2) continue nowhere; } }",
    "var s = ''; outer: for (var i = 0; i < 4; i++) { for (var j = 0; j < 4; j++) { if (i * j == 2) break outer; "
    "s += i + '' + j + ' '; } } s",
    "var r = ''; blk: { r += 'a'; if (r) break blk; r += 'b'; } r",
    // sort with a compare function
    "var tasks = [{n: 'a', p: 3}, {n: 'b', p: 1}, {n: 'c', p: 2}, {n: 'd', p: 5}];\n"
    "tasks.sort(function (x, y) { return x.p - y.p; });\n"
    "var o = []; for (var i = 0; i < tasks.length; i++) o.push(tasks[i].n); o.join('')",
    "var a = []; for (var i = 0; i < 200; i++) a.push((i * 37) % 101);\n"
    "a.sort(function (x, y) { return y - x; }); a[0] + ',' + a[199] + ',' + a.length",
    "['pear', 'apple', 'fig', 'banana'].sort().join(' ')",
    // strings
    "var s = 'Task: IDLE ,prio 0'; s.toLowerCase() + '|' + s.indexOf('IDLE') + '|' + s.substring(6, 10) + '|' + "
    "s.charAt(0) + s.charCodeAt(1) + '|' + s.slice(-6) + '|' + s.lastIndexOf(' ')",
    "var parts = 'r0=1;r1=2;sp=0x2000'.split(';'); var out = [];\n"
    "for (var i = 0; i < parts.length; i++) { var kv = parts[i].split('='); out.push(kv[0].toUpperCase() + ':' + "
    "Number(kv[1])); }\nout.join(',')",
    "var hex = ''; var v = 0xCAFE; for (var i = 0; i < 4; i++) { hex = '0123456789abcdef'.charAt(v & 15) + hex; v >>= "
    "4; }"
    " hex + ',' + (0xCAFE).toString(16) + ',' + String.fromCharCode(0x41, 0x42)",
    "var s = ''; for (var i = 0; i < 100; i++) s += i % 10; s.length + s.substring(95)",
    // Math and numbers
    "Math.floor(7.9) + Math.ceil(7.1) + Math.abs(-3) + Math.max(2, 9, 4) + Math.min(2, -9) + Math.pow(2, 8) + "
    "Math.sqrt(144) + Math.round(2.5) + Math.round(-2.5)",
    "var x = 0x80000000; (x | 0) + ',' + (x >>> 0) + ',' + (x >> 31) + ',' + (~x) + ',' + (1 << 31) + ',' + "
    "(255 & ~15) + ',' + (5 ^ 3)",
    "(1234.5678).toFixed(2) + ',' + (255).toString(2) + ',' + (3).toString() + ',' + 1e21 + ',' + 100 / 4",
    // Date setters and getters (no Sunday: the day of the week numbers agree Monday to Saturday)
    "var d = new Date(); d.setFullYear(2024, 1, 29); d.setHours(13, 14, 15, 160);\n"
    "d.getFullYear() + '-' + d.getMonth() + '-' + d.getDate() + ' ' + d.getDay() + ' ' + d.getHours() + ':' + "
    "d.getMinutes() + ':' + d.getSeconds() + '.' + d.getMilliseconds()",
    "var d = new Date(); d.setFullYear(2023, 5, 15); d.setHours(0, 0, 0, 0); var t0 = d.getTime();\n"
    "d.setDate(20); d.setMinutes(90); (d.getTime() - t0) / 60000 + ',' + d.getHours() + ',' + d.getMinutes()",
    // try, catch, finally
    "var log = ''; function f(x) { try { if (x) throw new RangeError('r' + x); log += 'ok;'; } "
    "catch (e) { log += e.name + ':' + e.message + ';'; } finally { log += 'fin;'; } }\nf(0); f(2); log",
    "function g() { try { return 'try'; } finally { side = 'finally ran'; } } var side = ''; g() + ' / ' + side",
    "var n = 0; for (var i = 0; i < 10; i++) { try { if (i % 3 == 0) continue; if (i == 8) break; n += i; } "
    "finally { n += 100; } } n",
    "var r; try { try { throw 'inner'; } finally { r = 'f'; } } catch (e) { r += e; } r",
    // property increments
    "var o = {x: 5, y: '7'}; o.x++; ++o.x; o['y']--; var k = 'x'; o[k] += 10; var old = o.x++;\n"
    "o.x + ',' + o.y + ',' + old + ',' + typeof o.y",
    "var a = [1, 2, 3]; a[1]++; a[2] *= 2; --a[0]; a.join()",
    // immediate calls
    "(function (a, b) { return a * b; })(6, 7) + (function () { return 1; })()",
    "var lib = (function () { var hidden = 10; return {get: function () { return hidden++; }}; })();\n"
    "lib.get() + lib.get() + ',' + typeof hidden",
    // recursion and nesting
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(18)",
    "function depth(n) { return n == 0 ? 0 : 1 + depth(n - 1); } depth(100)",
    "((((((((((((((((((((1 + 2))))))))))))))))))))) * [[[[[[[[[[3]]]]]]]]]][0][0][0][0][0][0][0][0][0][0]",
    "var o = {a: {b: {c: {d: {e: {f: 'deep'}}}}}}; o.a.b.c.d.e.f",
    "function nest(n) { if (n == 0) return 'x'; return '(' + nest(n - 1) + ')'; } nest(30).length",
    // arrays
    "var a = [5, 3, 8]; a.push(1); var p = a.pop(); var s = a.shift();\n"
    "a.join('-') + '|' + p + '|' + s + '|' + a.concat([7], 9).join() + '|' + a.reverse().join() + '|' + "
    "[1, 2, 3, 4].slice(1, 3).join()",
    "var m = []; for (var i = 0; i < 3; i++) { m[i] = []; for (var j = 0; j < 3; j++) m[i][j] = i * j; }\n"
    "m[2][2] + m[1][2] + ',' + m.length + ',' + m[2].join()",
    // values and operators
    "typeof null + ',' + typeof undefined + ',' + typeof 1 + ',' + typeof 'x' + ',' + typeof {} + ',' + "
    "typeof function () {} + ',' + typeof true",
    "(null == undefined) + ',' + ('3' == 3) + ',' + (true == 1) + ',' + (null == 0) + ',' + (NaN == NaN) + ',' + "
    "('a' < 'b')",
    "var o = {valueOf: function () { return 41; }, toString: function () { return 'O'; }}; (o + 1) + ',' + String(o)",
    "var x = 3; var y = x++ + ++x; x + ',' + y + ',' + (x > 4 ? 'big' : 'small') + ',' + (0 || 'd') + (1 && 'e')",
    "var a = 7; a %= 4; a <<= 3; a |= 1; a ^= 8; a >>= 1; a",
    "var i = 0; do { i += 3; } while (i < 10); var w = 0; while (w < 5) w += 2; i + ',' + w",
    // errors thrown out of the script compare their name
    "var o = null; o.field = 1",
    "throw new RangeError('limit')",
    "var e = new TypeError('t'); throw e",
    "function f() { throw new Error('plain'); } f()",
};

// Texts built by appending share their characters: a text stays what it was when others are appended to
// it, to a shorter text of the same characters, or to itself.
const char* const APPENDED_TEXTS[] = {
    "var s = 'a' + 1; var t = s; s += 'b'; s += 'c'; t + '|' + s + '|' + t.length + '|' + s.length",
    "var p = 'x' + 0; var a = p + 'A'; var b = p + 'B'; var c = a + '!'; a += '?';\n"
    "[p, a, b, c, p.length, a.length, b.length, c.length].join(',')",
    "var s = 'ab' + ''; for (var i = 0; i < 5; i++) s = s + s; s.length + ' ' + s.substring(60) + ' ' + s",
    "function add(x) { return x + '.'; } var s = 'a' + ''; var parts = [];\n"
    "for (var i = 0; i < 4; i++) { s = add(s); parts.push(s); } parts.join(',') + ' ' + s",
    "var s = 'a' + 'b'; var t = s + ''; t += 'c'; var u = t + ''; s + t + u + (t == u)",
    // reading: length, characters, searches and pieces of the longest text and of shorter ones
    "var s = ''; for (var i = 0; i < 10; i++) s += i; var t = s; s += 'end';\n"
    "[t.charAt(3), t.charCodeAt(9), s.indexOf('end'), t.indexOf('end'), s.lastIndexOf('9'), t.substring(8),\n"
    " s.slice(-4), s.length, t.length, s.split('e').length, t.toUpperCase(), s.concat('!')].join(',')",
    "var s = ''; for (var i = 0; i < 20000; i++) s += String.fromCharCode(97 + i % 26);\n"
    "s.length + ' ' + s.charAt(19999) + ' ' + s.substring(26, 30) + ' ' + s.lastIndexOf('z')",
    "var s = 'ä' + 'ö'; var t = s; s += '€'; s.length + ' ' + s.charCodeAt(2) + ' ' + t.length + ' ' + s",
    // comparison, conversion and truth
    "var a = 'ab' + 'c'; var b = 'a' + 'bc'; var c = a; a += 'd';\n"
    "[a == 'abcd', b == 'abc', c == b, c < a, a > b, a != c, c <= b, typeof a, !c, !(c + ''),\n"
    " ('1' + '2') * 2, ('1' + '') == 1].join(',')",
    "var s = 1 + 2 + 'x' + 1 + 2; s += 3; s += null; s += true; s + [1, 2] + {}",
    "var n = '' + 0; var r; if (n) r = 'true' + n.length; else r = 'false'; r",
    // texts as property names and as String objects
    "var o = {}; var k = 'key' + 1; o[k] = 1; k += 'x'; o[k] = 2; var k2 = 'ke' + 'y1'; o[k2] += 10;\n"
    "var keys = []; for (var n in o) if (o.hasOwnProperty(n)) keys.push(n + '=' + o[n]); keys.join(';') + ' ' +\n"
    "o.key1 + ' ' + o.key1x",
    "var s = 'w' + 1; var w = new String(s); var v = String(s); s += '2';\n"
    "w + ' ' + w.length + ' ' + v + ' ' + s + ' ' + typeof w + ' ' + (w == 'w1')",
    "var s = 'ab' + ''; var t = s; s += 'c'; var r = 'none';\n"
    "switch (t) { case 'abc': r = 'longer'; break; case 'ab': r = 'same'; } r",
};

// Unlike the plain scripts above, these rows carry their result, because duktape cannot serve as
// the reference where the languages part. The text has the form that Engine returns, so an error
// is written without its message.
struct Differing
{
    const char* script;
    const char* expected; // the engine's completion text ("THROW name" for thrown values)
};

// Numbers with a fraction show six significant digits, so 2 / 3 * 1000000 is 666667. replace
// changes every match, split ignores its limit, and join leaves out null and undefined instead of
// writing empty fields. Sunday is day 7. Time values count from the start of the Julian day
// numbers: 1970-01-01 is day 2440588, and 2440588 * 86400000 = 210866803200000. for-in also lists
// inherited built-ins, so even an empty object yields names. An error inside eval ends there, and
// eval returns undefined.
const Differing DIFFERING[] = {
    {"NaN ? 'NaN is true' : 'NaN is false'", "NaN is true"},
    {"isNaN('') + ',' + ('' * 1) + ',' + (0 == '')", "true,NaN,false"},
    {"1 / 3 + ',' + 2 / 3 * 1000000", "0.333333,666667"},
    {"1 === 1", "THROW SyntaxError"},
    {"'a' in {a: 1}", "THROW SyntaxError"},
    {"var x = {}; x instanceof Object", "THROW SyntaxError"},
    {"/ab+c/.test('abbc')", "THROW SyntaxError"},
    {"neverDeclaredAnywhere", "undefined"},
    {"[1,].length + ',' + [1, 2,].length", "2,3"},
    {"var x = 08;", "THROW SyntaxError"},
    {"function F(v) { this.g = v; } F.g = 'static'; new F(1).g", "THROW TypeError"},
    {"eval('throw new Error(1)') + ',' + eval('syntax error here')", "undefined,undefined"},
    {"typeof (function () {}).call + ',' + typeof (function () {}).apply", "undefined,undefined"},
    {"String(function named() { return 1; })", "<<function>>"},
    {"[1, null, 2, undefined, 3].join()", "1,2,3"},
    {"'aaa'.replace('a', 'b')", "bbb"},
    {"' a   b \\t c '.trim()", "a b c"},
    {"'a,b,c'.split(',', 2).length", "3"},
    {"typeof 'abc'[1]", "undefined"},
    {"String(new Error('message text'))", "[object Error]"},
    {"var d = new Date(); d.setFullYear(2024, 2, 3); d.getDay()", "7"},
    {"var d = new Date(); d.setFullYear(1970, 0, 1); d.setHours(0, 0, 0, 0); d.getTime()", "210866803200000"},
    {"typeof parseInt('12') + ',' + typeof parseFloat('1.5')", "undefined,undefined"},
    {"(new Date(2020, 1, 1)).getTime()", "0"},
    {"function r() { return 1 + r(); } r()", "THROW Error"},
    {"var n = 0; for (var k in {}) n++; n > 0", "true"},
    {"var o = {}; o.missing.deeper; 'a side-effect-free statement is not run'",
     "a side-effect-free statement is not run"},
};

} // namespace

TEST(ESScripts, AgreeWithReferenceEngine)
{
    // The Date rows set and read local time, so the zone is fixed before the first script runs; a
    // change to summer time would otherwise disturb differences. In the second Date row, going
    // from the 15th to the 20th and then to minute 90 makes 5 * 1440 + 90 = 7290 minutes, read
    // back as 1 hour and 30 minutes. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    // A failing row does not stop the loop, and the script is printed with it because the two
    // texts alone would not tell which row it was.
    for (const char* script : AGREEING)
        EXPECT_EQ(Engine(script), Duktape(script)) << script;
}

// The danger is two appends to the same text. With p as 'x0', a becomes 'x0A' and b 'x0B'; if the
// second append wrote over the characters the first had added, a would change too. After c and the
// last append the lengths of p, a, b and c must be 2, 4, 3 and 4.
TEST(ESScripts, AppendedTextsAgreeWithReferenceEngine)
{
    // No time zone is set here since none of these scripts uses dates. Their results depend on
    // nothing but the text operations, including the row that builds 20000 characters one at a
    // time.
    for (const char* script : APPENDED_TEXTS)
        EXPECT_EQ(Engine(script), Duktape(script)) << script;
}

TEST(ESScripts, DifferOnPurpose)
{
    // Two checks per row: the engine's result has to be exactly the recorded one, and duktape's
    // has to be something else. What duktape answers is not recorded.
    for (const Differing& row : DIFFERING) {
        EXPECT_EQ(Engine(row.script), row.expected) << row.script;
        // Keeps the table honest. If the engines come to agree on a row, after a change to this
        // one or an update of duktape, this fails even while the check above still passes, and the
        // row then belongs in AGREEING.
        EXPECT_NE(Engine(row.script), Duktape(row.script)) << "no longer differs: " << row.script;
    }
}
