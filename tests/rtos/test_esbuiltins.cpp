// The built-in objects: global functions, Object, Function, Array, String, Number, Boolean, Math, Date and
// the error kinds, with their exact texts.
#include "es_test_util.h"
#include "rtos/engine/esnatives.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using estest::Context;
using estest::ExpectRows;

// Runs short script texts in an engine context and compares each result, as text, with the
// expected string; a script that throws is expected to read THROW followed by the error. The other
// cases of this suite follow the same plan for one group of built-ins each, and add files on disk,
// direct engine calls or the local clock where script text alone is not enough. The rows of a case
// share one Context, so globals set by one row are still there for the rows after it.
TEST(ESBuiltins, GlobalFunctions)
{
    Context cx;
    // A value that is not a string comes back from eval unchanged, and a String object is
    // unwrapped first, so '1+1' gives 2. A throw or a syntax error inside eval ends as undefined
    // instead of reaching the caller. parseInt yields undefined even for '12', yet it still
    // converts its argument, which is why the throwing toString is seen. The empty string converts
    // to NaN, so isNaN('') is true. A bare call such as f2() gets the global object as this.
    ExpectRows(
        cx.get(),
        {{"eval(42)", "42"},
         {"eval(new String('1+1'))", "2"},
         {"var o = {}; eval(o) == o", "true"},
         {"typeof eval('throw 1')", "undefined"},
         {"typeof eval('1 +')", "undefined"},
         {"eval('var ev = 3; ev * 2') + ',' + ev", "6,3"},
         {"typeof parseInt('12') + typeof parseFloat('1.5')", "undefinedundefined"},
         {"parseInt({toString: function () { throw 'conv'; }})", "THROW conv"},
         {"isNaN('abc') + ',' + isNaN('0x10') + ',' + isNaN('') + ',' + isFinite(Infinity) + ',' + isFinite('7')",
          "true,false,true,false,true"},
         {"NaN + ',' + Infinity + ',' + typeof undefined", "NaN,Infinity,undefined"},
         {"new isNaN(1)", "THROW TypeError: new must be given a constructor object"},
         {"Object.prototype.toString.call", "undefined"},
         {"var f = Object.prototype.toString; this.f2 = f; f2()", "[object global]"},
         {"eval.length + parseInt.length + load.length", "4"}});
    // new on a built-in function that is no constructor: the dispatch error, as the error object shows.
    ESValue isNaNFn;
    // The function is fetched straight from the global object, so that the construct call below
    // bypasses the check that a script's new makes first.
    cx->globalObject->cls->GetProperty(isNaNFn, cx.get(), cx->globalObject, ESAtom::Intern(QStringLiteral("isNaN")));
    try {
        // This must throw. If it returned, ADD_FAILURE would mark the test failed. A script's new
        // isNaN(1) stops earlier with the text about a constructor object, so this different
        // message can be reached here only by calling Construct from the host side.
        cx->Construct(isNaNFn.GetObject(), 0, nullptr);
        ADD_FAILURE();
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "message"), "bad signature in builtin construct");
    }
}

// Covers load end to end: its true or false result, where the definitions land, how bytes become
// characters, and what an error inside a loaded file looks like to the caller. The scripts are
// written to a temporary directory that is removed when dir goes out of scope.
TEST(ESBuiltins, Load)
{
    Context cx;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file object is local, so it is closed and its data flushed before load opens the same
    // path. ASSERT_TRUE leaves just this lambda on failure; the test itself goes on and the later
    // expectations fail too.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("lib.js", "var fromLib = 'L\xe9';\nfunction libf(x) { return x + 1; }\n");
    // The length is given because the constructor would otherwise stop at the embedded zero byte.
    // It counts 11 characters before the zero, the zero itself, 12 after it and the literal's
    // terminator: 25.
    write("zero.js", QByteArray("var z1 = 1;\0 var z2 = 2;", 25));
    write("bad.js", "var b1 = 1;\nnull.x = 1;\n");
    write("thrower.js", "throw new RangeError('in file');\n");
    write("broken.js", "var = ;");
    const QString p = dir.path();
    // Three facts in one text: load returned true, libf became a global that can be called within
    // the same expression, and the byte 0xE9 counts as one character, so the length is 2 for L
    // plus that byte.
    EXPECT_EQ(estest::Eval(cx.get(), qPrintable("load('" + p + "/lib.js') + ',' + libf(1) + ',' + fromLib.length")),
              "true,2,2");
    // 233 is 0xE9, so the byte maps to the character of the same number, as in Latin-1, and is not
    // treated as part of a UTF-8 sequence.
    EXPECT_EQ(estest::Eval(cx.get(), qPrintable("fromLib.charCodeAt(1)")), "233");
    EXPECT_EQ(estest::Eval(cx.get(), "load('/no/such/file.js')"), "false");
    // Existing paths that are not ordinary files also give false. The device case matters because
    // /dev/zero has no end: reading it to the end would not return.
    EXPECT_EQ(estest::Eval(cx.get(), qPrintable("load('" + p + "') + ',' + load('/dev/zero')")), "false,false");
    // The source ends at the zero byte: z1 is set and load reports success, while the second
    // declaration is not run and z2 stays undefined.
    EXPECT_EQ(estest::Eval(cx.get(), qPrintable("load('" + p + "/zero.js') + ',' + z1 + ',' + typeof z2")),
              "true,1,undefined");
    // Evaluate is used instead of Eval because the test needs the error object itself, to read its
    // properties after checking its text.
    const ESCompletion c = cx->Evaluate(QString(), "load('" + p + "/bad.js')");
    EXPECT_EQ(estest::Text(cx.get(), c), "THROW TypeError: can't convert null to an object");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), (p + "/bad.js").toStdString());
    // The position is that of the loaded file, not of the one-line program calling load: the first
    // line of bad.js declares b1 and the second one fails.
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "lineNumber"), "2");
    // A script's own throw passes through load to the caller, whereas eval turns it into
    // undefined.
    EXPECT_EQ(estest::Eval(cx.get(), qPrintable("load('" + p + "/thrower.js')")), "THROW RangeError: in file");
    // A file that does not compile raises an error the calling script can catch. It is not
    // reported as false, which is the result for a path that cannot be loaded.
    EXPECT_EQ(
        estest::Eval(cx.get(), qPrintable("var r; try { load('" + p + "/broken.js'); } catch (e) { r = e.name; } r")),
        "SyntaxError");
    // Relative names are tried in the search paths after the working directory.
    cx->globalClass->searchPaths->append(p);
    EXPECT_EQ(estest::Eval(cx.get(), "load('lib.js')"), "true");
}

// Pins wrapping by Object, the class names that Object.prototype.toString reports, own against
// inherited properties, and functions built from text.
TEST(ESBuiltins, ObjectAndFunction)
{
    Context cx;
    // Object() and Object(null) each make a fresh object, so the two compare unequal, while an
    // object argument is returned as it is. A String object's length is not an own property, but
    // an array's is. isPrototypeOf looks at the chain above its argument, hence o.isPrototypeOf(o)
    // is false. propertyIsEnumerable counts own properties: join is found on Array.prototype and
    // not on []. Function takes its last argument as the body and those before it as parameters,
    // so ('a', 'b', 'return a+b') has length 2 and f(1, 2) gives 3.
    ExpectRows(
        cx.get(),
        {{"var a = Object(null); var b = Object(); typeof a + typeof b + (a == b)", "objectobjectfalse"},
         {"var n = Object(5); typeof n + n.valueOf()", "object5"},
         {"var o = {}; Object(o) == o", "true"},
         {"(new Object(true)).valueOf() + ',' + (new Object('s')).length", "true,1"},
         // new takes the whole chain that follows it.
         {"new Object(true).valueOf()", "THROW TypeError: new must be given a constructor object"},
         {"[].toString.call", "undefined"},
         {"var a = []; var t = Object.prototype.toString; a.t = t; a.t()", "[object Array]"},
         {"var e = new Error('x'); e.t = Object.prototype.toString; e.t() + ',' + e", "[object Error],[object Error]"},
         {"var o = {}; o.toLocaleString()", "[object Object]"},
         {"Math.toString() + ',' + String(Math)", "[object Object],[object Object]"},
         {"var s = new String('abc'); s.hasOwnProperty('length')", "false"},
         {"var a = []; a.push(1); a.hasOwnProperty('length') + ',' + a.hasOwnProperty(0)", "true,true"},
         {"var o = {}; Object.prototype.isPrototypeOf(o) + ',' + o.isPrototypeOf(o) + ',' + "
          "o.isPrototypeOf(5)",
          "true,false,false"},
         {"Array.prototype.propertyIsEnumerable('join') + ',' + [].propertyIsEnumerable('join')", "true,false"},
         {"function f() { var x; for (x in arguments) ; return arguments.propertyIsEnumerable('length'); } f(1)",
          "false"},
         {"var f = Function('return 1'); f.length + ',' + f()", "0,1"},
         {"var f = Function('a', 'b', 'return a+b'); f.length + ',' + f(1, 2)", "2,3"},
         {"typeof Function()() + ',' + Function().length", "undefined,0"},
         {"(function () {}).toString() + ',' + isNaN.toString() + ',' + Function.prototype.length",
          "<<function>>,<<function>>,0"},
         {"var f = function () {}; typeof f.call + typeof f.apply", "undefinedundefined"},
         {"new Object.prototype.hasOwnProperty()", "THROW TypeError: new must be given a constructor object"},
         {"Object.length + ',' + Function.length + ',' + Object.prototype.hasOwnProperty.length", "1,1,1"},
         {"Object.prototype.constructor == Object", "true"}});
}

// Pins the constructor's length rules, which keys move length, and how missing, null and undefined
// elements fare in each method. Several results differ between methods that look alike, such as
// join and toString, so change one without assuming the other follows.
TEST(ESBuiltins, Array)
{
    Context cx;
    // A single number is a length and must be whole and below 4294967296; the string '3' is an
    // element. The keys '05', -1 and 2147483647 leave length at 0. Cutting length to 1 keeps the
    // old elements readable, so a[1] + a[2] still adds 2 and 3 as text. toString writes null as
    // nothing and undefined by name, giving 1,,undefined, while join drops such trailing elements
    // with their separators, giving 1. Sorting without a function compares texts: 1,10,9. In the
    // long sort 10007 is prime, so the 10000 values are distinct.
    ExpectRows(
        cx.get(),
        {{"var a = Array(3); a.length + ',' + a.hasOwnProperty(0)", "3,false"},
         {"Array(3.5)", "THROW RangeError: bad length in array constructor"},
         {"Array(-1)", "THROW RangeError: bad length in array constructor"},
         {"Array(4294967296)", "THROW RangeError: bad length in array constructor"},
         {"var a = Array('3'); a.length + ',' + a[0]", "1,3"},
         {"Array().length + ',' + (new Array(1, 2)).join('')", "0,12"},
         {"var a = []; a[5] = 1; a.length", "6"},
         {"var a = []; a['05'] = 1; a[-1] = 2; a[2147483647] = 3; a.length", "0"},
         {"var a = [1, 2, 3]; a.length = 1; a.length + ',' + a[1] + a[2]", "1,23"},
         {"var a = [1, 2, 3]; a.length = 2.7; a.length", "2"},
         {"[1, null, undefined].toString() + '|' + [1, null, undefined].join() + '|' + [null, 2].join()",
          "1,,undefined|1|,2"},
         {"[1, 2].join(null) + '|' + [1, 2].join(undefined) + '|' + [].join()", "1null2|1,2|"},
         {"[1, undefined].concat([2]).join() + '|' + [1].concat(2, [3, [4]]).length", "1,2|4"},
         {"var a = []; typeof a.pop() + a.length + typeof a.shift() + a.length", "undefined0undefined0"},
         {"var o = {}; var n = Array.prototype.push; o.push = n; o.push('a', 'b') + ',' + o[1] + ',' + typeof o.length",
          "2,b,undefined"},
         {"var a = [1, 2, undefined]; a.reverse(); a.hasOwnProperty(0) + ',' + a[1] + ',' + a[2]", "false,2,1"},
         {"[1, 2, 3, 4, 5].reverse().join('')", "54321"},
         {"var a = [10, 9, 1]; a.sort(); a.join()", "1,10,9"},
         {"var a = [10, 9, 1]; a.sort(function (a, b) { return a - b; }); a.join()", "1,9,10"},
         {"[1, 2].sort(5)", "THROW Error: Array.prototype.sort argument is not a function"},
         {"var a = [undefined, 2, 1]; a.sort(); a.join() + ';' + a.length + ';' + a.hasOwnProperty(2)", "1,2;3;false"},
         {"var a = [null, 3, 1]; a.sort(); a.join('|') + ';' + a.toString()", "1|3;1,3,"},
         {"[1, 2, 3].slice(-2).join() + '|' + [1, 2, 3].slice(2, 1).length + '|' + [1, 2, 3].slice(1, -1).join()",
          "2,3|0|2"},
         {"var a = []; a[0] = 1; a[2] = 3; var b = a.slice(0); b.length + ',' + b.hasOwnProperty(1)", "3,false"},
         {"var a = [1, , 3]; a.hasOwnProperty(1)", "true"},
         {"var a = [0, 1, 2]; a.shift() + ',' + a.join() + ',' + a.length", "0,1,2,2"},
         {"[].toString.length + ',' + [].join.length + ',' + [].slice.length + ',' + [].sort.length", "0,1,2,1"},
         {"var o = {length: 2, 0: 'x', 1: 'y', join: Array.prototype.join}; o.join('+')", "x+y"},
         {"var o = {t: Array.prototype.toString}; o.t()",
          "THROW TypeError: Array.prototype.toString requires an array"},
         {"var a = []; for (var i = 0; i < 10000; i++) a[i] = (i * 7919) % 10007; "
          "a.sort(function (x, y) { return x - y; }); var ok = true; "
          "for (var i = 1; i < a.length; i++) if (a[i - 1] > a[i]) ok = false; ok + ',' + a[0] + ',' + a[9999]",
          "true,0,10006"},
         {"(new Array(5)).join('-') + ',' + (new Array(5)).toString()",
          ",undefined,undefined,undefined,undefined,undefined"},
         {"var a = new Array(3); a.length", "3"}});
}

// Pins how string methods treat positions outside the text, missing arguments and receivers that
// are not strings.
TEST(ESBuiltins, String)
{
    Context cx;
    // replace changes each match from left to right without overlap, so 'aaa' becomes ba, and $&
    // is plain text. substring(3, 1) swaps its ends and gives bc. split() without a separator
    // splits at the text undefined, and trim also folds inner runs of blanks into one space.
    // Character codes wrap at 65536: 65601 - 65536 = 65, which is A. charAt on a plain object
    // works on its text, [object Object], whose character 1 is o. Doubling 'x' 30 times would
    // reach 2^30 characters, beyond the allowed length.
    ExpectRows(
        cx.get(),
        {{"var s = new String('abc'); s.length + ',' + typeof s[0] + ',' + (s.length = 9) + ',' + s.length",
          "3,undefined,9,3"},
         {"'abc'.charAt() + 'abc'.charAt(-1) + '|' + 'abc'.charAt(3) + '|' + 'abc'.charCodeAt(3)", "a||NaN"},
         {"String.fromCharCode(65, 66) + String.fromCharCode(65601) + String.fromCharCode().length", "ABA0"},
         {"'abc'.indexOf('', 3) + ',' + 'abc'.indexOf('', 4) + ',' + 'abc'.indexOf('c', 1e10) + ',' + "
          "'abc'.indexOf('c', -5)",
          "3,-1,2,2"},
         {"'abcb'.lastIndexOf('b') + ',' + 'abcb'.lastIndexOf('b', 2) + ',' + 'abcb'.lastIndexOf('b', -5) + ',' + "
          "'abcb'.lastIndexOf('a', -5) + ',' + 'ab'.lastIndexOf('abc')",
          "3,1,-1,0,-1"},
         {"'banana'.replace('a', 'x') + ',' + 'aaa'.replace('aa', 'b') + ',' + 'x$1'.replace('$1', '$&')",
          "bxnxnx,ba,x$&"},
         {"'abcde'.slice(-2) + '|' + 'abcde'.slice(1e10) + '|' + 'abcde'.substring(3, 1) + '|' + "
          "'abcde'.substring(-Infinity, 2) + '|' + 'abcde'.slice(1, -1)",
          "de||bc|ab|bcd"},
         {"'a,,b'.split(',').length + '|' + 'abc'.split(',').join() + '|' + 'abc'.split().length + '|' + "
          "'xundefinedy'.split().join('+')",
          "3|abc|1|x+y"},
         {"'a,b,c'.split(',', 1).length + '|' + 'abc'.split('').join('-') + '|' + ''.split('').length", "3|a-b-c|0"},
         {"' \\t a  \\t b \\n '.trim() + '|'", "a b|"},
         {"String() + ',' + (new String()).valueOf() + ',' + (new String(5)).valueOf() + ',' + String(null)",
          "undefined,undefined,5,null"},
         {"typeof 'x'.match('x') + ',' + 'abc'.search('zz') + ',' + 'abc'.search('c')", "undefined,-1,2"},
         {"'AbC'.toLowerCase() + 'AbC'.toUpperCase() + '\\u00e9'.toUpperCase().charCodeAt(0)", "abcABC201"},
         {"'a'.concat(1, null, 'b') + 'x'.concat()", "a1nullbx"},
         {"('a'.localeCompare('b') < 0) + ',' + 'a'.localeCompare('a')", "true,0"},
         {"var o = {t: String.prototype.toString}; o.t()",
          "THROW TypeError: String.prototype.toString called on non-String object"},
         {"var o = {v: String.prototype.valueOf}; o.v()",
          "THROW TypeError: String.prototype.valueOf called on non-String object"},
         {"var o = {c: String.prototype.charAt}; o.c(1)", "o"},
         {"String.prototype.length + ',' + ''.indexOf.length + ',' + String.fromCharCode.length", "0,2,0"},
         {"var s = 'x'; for (var i = 0; i < 30; i++) s = s + s; s.length", "THROW RangeError: text too long"}});
}

// Pins number texts, which show six significant digits, the argument limits of toString and
// toFixed, and the zero and NaN cases of Math.
TEST(ESBuiltins, NumberBooleanMath)
{
    Context cx;
    // A negative integer is written in another radix as its unsigned 64-bit pattern: -255 in base
    // 36 is the text of 2^64 - 255. A fraction ignores the radix, so (0.5).toString(2) is 0.5, and
    // radix 0 or undefined means decimal. Rows divide 1 by a result because the text does not show
    // the sign of zero: -Infinity reveals -0. Math.round(0.49999999999999994) is 1, as adding 0.5
    // already rounds to 1 in a double. Each random value must be a whole multiple of 1/32768.
    ExpectRows(
        cx.get(),
        {{"Number() + ',' + Number('0x1A') + ',' + (new Number(5)).valueOf() + ',' + (new Number()).valueOf()",
          "NaN,26,5,NaN"},
         {"(255).toString(16) + ',' + (255).toString() + ',' + (0.5).toString(2) + ',' + (-255).toString(36)",
          "ff,255,0.5,3w5e11264sgld"},
         {"(10).toString(1)", "THROW RangeError: toString() radix must be between 2 and 36"},
         {"(10).toString(37)", "THROW RangeError: toString() radix must be between 2 and 36"},
         {"(10).toString(0) + ',' + (10).toString(undefined)", "10,10"},
         {"(2).toFixed(0) + ',' + (1234.5678).toFixed(2) + ',' + (0.5).toFixed() + ',' + (-1.5).toFixed(3)",
          "2,1234.57,0,-1.500"},
         {"(1).toFixed(21)", "THROW RangeError: fraction digits should 0 through 20"},
         {"(1).toFixed(-1)", "THROW RangeError: fraction digits should 0 through 20"},
         {"(1.25).toFixed(NaN) + ',' + (1e21).toFixed(2) + ',' + (NaN).toFixed(2) + ',' + (-0).toFixed(2)",
          "1,1e+21,NaN,0.00"},
         {"var o = {f: Number.prototype.toFixed}; o.f(2)", "NaN"},
         {"var s = new String('x'); s.v = Number.prototype.valueOf; s.v()",
          "THROW TypeError: Number.prototype.valueOf called on non-Number object"},
         {"var o = {t: Number.prototype.toString}; o.t()",
          "THROW TypeError: Number.prototype.toString called on non-Number object"},
         {"Number.MAX_VALUE + ',' + Number.MIN_VALUE + ',' + Number.NEGATIVE_INFINITY + ',' + Number.NaN",
          "1.79769e+308,4.94066e-324,-Infinity,NaN"},
         {"Boolean() + ',' + Boolean('') + ',' + Boolean('0') + ',' + Boolean(NaN)", "false,false,true,true"},
         {"var b = new Boolean(false); (b ? 'obj' : 'no') + ',' + b.valueOf() + ',' + b.toString()", "obj,false,false"},
         {"var o = {t: Boolean.prototype.toString}; o.t()",
          "THROW TypeError: Boolean.prototype.toString called on non-Boolean object"},
         {"Boolean.prototype.length + ',' + Boolean.prototype.valueOf()", "1,false"},
         {"Math.max(1, 2, 3) + ',' + Math.max(1.5, 1.2) + ',' + Math.max(1, NaN, 3) + ',' + Math.max() + ',' + "
          "Math.min()",
          "3,1.5,NaN,-Infinity,Infinity"},
         {"1 / Math.min(0, -0) + ',' + 1 / Math.max(-0, 0) + ',' + 1 / Math.abs(-0) + ',' + 1 / Math.round(-0.4) + ',' "
          "+ 1 / Math.round(-0.5)",
          "-Infinity,Infinity,Infinity,-Infinity,-Infinity"},
         {"Math.round(0.49999999999999994) + ',' + Math.round(2.5) + ',' + Math.round(-2.5) + ',' + Math.round(NaN)",
          "1,3,-2,NaN"},
         {"var ok = true; for (var i = 0; i < 5000; i++) { var r = Math.random(); if (r < 0 || r >= 1 || "
          "r * 32768 != Math.floor(r * 32768)) ok = false; } ok",
          "true"},
         {"Math.PI + ',' + Math.E + ',' + Math.SQRT2 + ',' + Math.LN2", "3.14159,2.71828,1.41421,0.693147"},
         {"Math.floor(-1.5) + ',' + Math.ceil(-1.5) + ',' + Math.pow(2, 0.5) + ',' + Math.atan2(1, 1) + ',' + "
          "Math.sqrt(-1) + ',' + Math.log(0) + ',' + Math.acos(2)",
          "-2,-1,1.41421,0.785398,NaN,-Infinity,NaN"},
         {"new Math.abs(1)", "THROW TypeError: new must be given a constructor object"},
         {"Math()", "THROW TypeError: not a function object"},
         {"Math.max.length + ',' + Math.atan2.length + ',' + Math.abs.length", "0,2,1"}});
}

// Dates count milliseconds from Julian day 0, not from 1970. 1 January 1970 is day 2440588, and
// 2440588 * 86400000 = 210866803200000, the start value used in most rows. The UTC setter row
// checks the same scale: 1 March 2000 is day 2451605.
TEST(ESBuiltins, Date)
{
    Context cx;
    // Calendar parts must name a real day: 31 January with setMonth(1) gives NaN, while
    // setMonth(1, 28) supplies the day at once and works. Clock parts carry over instead: 1500 ms
    // reads as 1.500 seconds, and setSeconds(-1) then gives -1000 + 500 = -500. A setter keeps the
    // smaller parts it is not given, so setHours(8, 15) leaves 45.678 seconds alone. For an
    // infinite time valueOf returns Infinity but getTime returns NaN. The zone offset is 0, so
    // local and UTC hours agree.
    ExpectRows(
        cx.get(),
        {{"var d = new Date(); d.setTime(210866803200000); d.getFullYear() + ',' + d.getMonth() + ',' + d.getDate() + "
          "',' + d.getDay() + ',' + d.getHours() + ',' + d.getTimezoneOffset() + ',' + (d.getUTCHours() == "
          "d.getHours())",
          "1970,0,1,4,0,0,true"},
         {"var d = new Date(); d.setTime(210866803200000); d.toString() + '|' + d.toDateString() + '|' + "
          "d.toTimeString() + '|' + d.toUTCString()",
          "Thu Jan 1 00:00:00 1970|Thu Jan 1 1970|00:00:00|Thu Jan 1 00:00:00 1970"},
         // From 31 January at 10:20.
         {"var d = new Date(); d.setTime(210866803200000); d.setDate(31); d.setHours(10, 20); var t = d.getTime(); "
          "d.setDate(28); d.getMonth() + ',' + d.getHours() + ',' + d.getMinutes() + ',' + (d.getTime() - t)",
          "0,10,20,-259200000"},
         {"var d = new Date(); d.setTime(210866803200000); d.setDate(31); d.setMonth(1)", "NaN"},
         {"var d = new Date(); d.setTime(210866803200000); d.setDate(31); d.setMonth(1, 28); d.getMonth() + '/' + "
          "d.getDate()",
          "1/28"},
         {"var d = new Date(); d.setTime(0); d.setFullYear(2024, 1, 29); d.getFullYear() + '-' + d.getMonth() + '-' + "
          "d.getDate() + ',' + d.setFullYear(2023, 1, 29)",
          "2024-1-29,NaN"},
         {"var d = new Date(); d.setTime(210866803200000 + 12345); d.setSeconds(30); d.getMilliseconds() + ',' + "
          "d.getSeconds() + ',' + d.setMinutes(10) % 60000 + ',' + d.getMinutes()",
          "345,30,30345,10"},
         {"var d = new Date(); d.setTime(210866803200000 + 45678); d.setHours(8, 15); d.getHours() + ':' + "
          "d.getMinutes() + ':' + d.getSeconds() + '.' + d.getMilliseconds()",
          "8:15:45.678"},
         {"var d = new Date(); d.setTime(210866803200000); d.setMilliseconds(1500); d.getSeconds() + '.' + "
          "d.getMilliseconds() + ',' + (d.setSeconds(-1) - 210866803200000)",
          "1.500,-500"},
         {"var d = new Date(); d.setTime(-1); d.getHours() + ',' + d.getMilliseconds() + ',' + d.getFullYear()",
          "23,999,-4713"},
         {"var d = new Date(); d.setTime(9e15) + ',' + d.setTime(Infinity) + ',' + d.valueOf() + ',' + d.getTime() + "
          "',' + d.toString()",
          "NaN,Infinity,Infinity,NaN,Invalid Date"},
         {"Date.prototype.valueOf()", "NaN"},
         {"var o = {g: Date.prototype.getTime}; o.g()", "THROW TypeError: Date object required"},
         {"var o = {s: Date.prototype.setTime, z: Date.prototype.getTimezoneOffset}; o.s(5) + ',' + o.z()", "5,0"},
         {"var d = new Date(2024, 1, 1); d.valueOf() + ',' + d.getTime() + ',' + d.getFullYear()", "0,0,-4713"},
         {"Date()", "THROW Error: bad signature in builtin call"},
         {"var d = new Date(); d.setTime(0); d.setMonth()", "NaN"},
         {"var d = new Date(); d.setTime(210866803200000); d.setUTCFullYear(2000, 2, 1); d.getTime() / 86400000",
          "2451605"},
         {"Date.prototype.length + ',' + (new Date()).setHours.length + ',' + (new Date()).setUTCMinutes.length",
          "7,4,3"}});
    // A new Date reads the local clock now.
    const QDateTime before = QDateTime::currentDateTime();
    // The clock is read on both sides of the script because the hour, and with it the day, month
    // or year, may change in between. A match with either reading is accepted.
    const std::string now = estest::Eval(
        cx.get(), "var d = new Date(); d.getFullYear() + ',' + d.getMonth() + ',' + d.getDate() + ',' + d.getHours()");
    const QDateTime after = QDateTime::currentDateTime();
    // Builds the same text as the script. QDate counts months from 1 and getMonth from 0, hence
    // the subtraction.
    auto text = [](const QDateTime& t) {
        return QStringLiteral("%1,%2,%3,%4")
            .arg(t.date().year())
            .arg(t.date().month() - 1)
            .arg(t.date().day())
            .arg(t.time().hour())
            .toStdString();
    };
    EXPECT_TRUE(now == text(before) || now == text(after)) << now;
}

// Pins where name and message live, that the kinds inherit from Error, and what the engine adds to
// errors it raises itself.
TEST(ESBuiltins, Errors)
{
    Context cx;
    // The name is found on the kind's prototype, while message becomes an own property when an
    // argument other than undefined is given. The argument is stored without conversion: 42 stays
    // a number and an object stays the same object. Calling RangeError without new also makes an
    // error. Turning an error into text gives [object Error] for the kinds tried here, so tests
    // must read message to tell them apart.
    ExpectRows(
        cx.get(),
        {{"var e = new TypeError('bad'); e.message + ',' + e.name + ',' + e.hasOwnProperty('name') + ',' + "
          "e.hasOwnProperty('message')",
          "bad,TypeError,false,true"},
         {"var e = new Error(); e.hasOwnProperty('message') + ',[' + e.message + '],' + (new Error(undefined)).message",
          "false,[],"},
         {"var e = new Error(42); typeof e.message", "number"},
         {"var e = RangeError('r'); e.name + ',' + e.message + ',' + (e.constructor == RangeError)",
          "RangeError,r,true"},
         {"var o = {m: 'x'}; (new Error(o)).message == o", "true"},
         {"TypeError.prototype.name + ',' + Error.prototype.isPrototypeOf(TypeError.prototype) + ',' + "
          "Error.prototype.isPrototypeOf(new SyntaxError('s'))",
          "TypeError,true,true"},
         {"String(new EvalError('e')) + ',' + new ReferenceError('r') + ',' + new Error('m')",
          "[object Error],[object Error],[object Error]"},
         {"Error.length + ',' + TypeError.length + ',' + SyntaxError.prototype.message + '|' + "
          "EvalError.prototype.name",
          "1,1,|EvalError"},
         {"(new Error.prototype.constructor('c')).message", "c"}});
    // Engine errors carry the source position when the context knows it.
    const ESCompletion c =
        cx->Evaluate(QStringLiteral("dates.js"), QStringLiteral("var o = {};\no.g = Date.prototype.getDay;\no.g();"));
    EXPECT_EQ(estest::Text(cx.get(), c), "THROW TypeError: Date object required");
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "fileName"), "dates.js");
    // The position is that of the call o.g() on the third line, where the receiver is found not to
    // be a Date, and not of the second line, which merely copies the method.
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "lineNumber"), "3");
    // The stored source line is the text of that line alone, without the lines before it.
    EXPECT_EQ(estest::Prop(cx.get(), c.value, "sourceLine"), "o.g();");
    // The error kinds survive a script deleting their global names: the engine still raises them.
    EXPECT_EQ(estest::Eval(cx.get(), "delete this.TypeError; delete this.Error; typeof TypeError"), "undefined");
    // Anything the deleted global names alone kept alive may be freed here. Without this step the
    // next check could pass on objects that were merely not yet collected.
    cx->CollectGarbage();
    // The text still begins with TypeError although that global name is gone, so raising the error
    // must not depend on a lookup of the name.
    EXPECT_EQ(estest::Eval(cx.get(), "null.x = 1"), "THROW TypeError: can't convert null to an object");
}
