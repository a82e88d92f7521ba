// Values, atoms, property storage, class defaults and the object pool with its collector.
#include "es_test_util.h"
#include "rtos/engine/esnatives.h"

#include <gtest/gtest.h>
#include <malloc.h>

using estest::Context;

TEST(ESAtom, InterningAndIndexAtoms)
{
    // The start-up atoms are "0" to "99" in this order, at the front of the atom vector.
    for (U32 i : {0u, 7u, 99u}) {
        ESAtom* a = ESAtom::FromIndex(i);
        EXPECT_EQ(a->name, QString::number(i));
        EXPECT_EQ(a->index, int(i));
        EXPECT_EQ(ESAtom::At(int(i)), a);
    }
    // 100 is interned on demand, and is then the same atom as the text.
    EXPECT_EQ(ESAtom::FromIndex(100), ESAtom::Intern(QStringLiteral("100")));
    EXPECT_EQ(ESAtom::Intern(QStringLiteral("ab") + QStringLiteral("c")), ESAtom::Intern(QStringLiteral("abc")));
    // A name nobody made is not created by a read.
    const int before = ESAtom::Count();
    EXPECT_EQ(ESAtom::Find(QStringLiteral("never-made-by-anyone-7f3a")), nullptr);
    EXPECT_EQ(ESAtom::FindIndex(3999999999u), nullptr);
    EXPECT_EQ(ESAtom::Count(), before);
}

TEST(ESAtom, ArrayIndexNames)
{
    struct Row
    {
        const char* text;
        int index;
    } rows[] = {{"0", 0},           {"42", 42}, {"2147483646", 2147483646},
                {"2147483647", -1}, {"05", -1}, {"-1", -1},
                {"1.5", -1},        {" 1", -1}, {"", -1},
                {"x", -1}};
    for (const Row& r : rows)
        EXPECT_EQ(ESAtom::Intern(QLatin1String(r.text))->arrayIndex, r.index) << r.text;
}

TEST(ESObject, PropertyStorage)
{
    Context cx;
    ESObject* proto = cx->NewObject(nullptr, cx->objectClass);
    ESObject* o = cx->NewObject(proto, cx->objectClass);
    ESAtom* a = ESAtom::Intern(QStringLiteral("a"));
    ESAtom* b = ESAtom::Intern(QStringLiteral("b"));
    ESValue v;
    // Missing everywhere: undefined, also without prototype.
    cx->objectClass->GetProperty(v, cx.get(), o, a);
    EXPECT_EQ(v.tag, ES_UNDEFINED);
    ESObject* bare = cx->NewObject(nullptr, cx->objectClass);
    cx->objectClass->GetProperty(v, cx.get(), bare, a);
    EXPECT_EQ(v.tag, ES_UNDEFINED);

    // A name on the prototype only: the write adds an own property, the prototype keeps its value.
    cx->objectClass->PutProperty(cx.get(), proto, a, ESValue::Number(1));
    cx->objectClass->PutProperty(cx.get(), o, a, ESValue::Number(2));
    cx->objectClass->GetProperty(v, cx.get(), proto, a);
    EXPECT_EQ(v.payload.number, 1);
    cx->objectClass->GetProperty(v, cx.get(), o, a);
    EXPECT_EQ(v.payload.number, 2);

    // Read-only: the old value stays, nothing is reported.
    o->Append(b, ES_READONLY, ESValue::Number(7));
    cx->objectClass->PutProperty(cx.get(), o, b, ESValue::Number(8));
    cx->objectClass->GetProperty(v, cx.get(), o, b);
    EXPECT_EQ(v.payload.number, 7);

    // Delete: a missing name is true, DONTDELETE false and kept; a deleted entry keeps its place with a
    // null name and a new write appends at the end.
    EXPECT_TRUE(ESObject::DeleteOwn(o, ESAtom::Intern(QStringLiteral("nothere"))));
    ESAtom* c = ESAtom::Intern(QStringLiteral("c"));
    o->Append(c, ES_DONTDELETE, ESValue::Number(3));
    EXPECT_FALSE(ESObject::DeleteOwn(o, c));
    EXPECT_EQ(o->FindOwn(c), 2);
    EXPECT_TRUE(ESObject::DeleteOwn(o, a));
    EXPECT_EQ(o->properties[0].name, nullptr);
    EXPECT_EQ(o->properties.size(), 3u);
    cx->objectClass->PutProperty(cx.get(), o, a, ESValue::Number(9));
    EXPECT_EQ(o->FindOwn(a), 3);
    EXPECT_EQ(o->properties.size(), 4u);
}

TEST(ESObject, LongPropertyVectorsKeepPositions)
{
    // Past a few entries a hash finds names; positions, deletes and re-adds behave as in a short vector.
    Context cx;
    ESObject* o = cx->NewObject(nullptr, cx->objectClass);
    for (int i = 0; i < 500; ++i)
        cx->objectClass->PutProperty(cx.get(), o, ESAtom::Intern(QStringLiteral("p%1").arg(i)), ESValue::Number(i));
    for (int i = 0; i < 500; i += 7)
        EXPECT_EQ(o->FindOwn(ESAtom::Intern(QStringLiteral("p%1").arg(i))), i);
    for (int i = 0; i < 500; i += 2)
        EXPECT_TRUE(ESObject::DeleteOwn(o, ESAtom::Intern(QStringLiteral("p%1").arg(i))));
    EXPECT_EQ(o->FindOwn(ESAtom::Intern(QStringLiteral("p10"))), -1);
    EXPECT_EQ(o->FindOwn(ESAtom::Intern(QStringLiteral("p11"))), 11);
    cx->objectClass->PutProperty(cx.get(), o, ESAtom::Intern(QStringLiteral("p10")), ESValue::Number(1));
    EXPECT_EQ(o->FindOwn(ESAtom::Intern(QStringLiteral("p10"))), 500);
}

TEST(ESClass, Defaults)
{
    Context cx;
    ESClass plain("Plain");
    ESObject* o = cx->NewObject(nullptr, &plain);
    EXPECT_FALSE(plain.CanPut());
    EXPECT_FALSE(plain.HasProperty());
    EXPECT_FALSE(plain.DeleteProperty(cx.get(), o, ES_ATOMS.length));
    ESValue out = ESValue::Number(1);
    plain.GetDefaultValue(cx.get(), o, ES_ANY, out);
    EXPECT_EQ(out.tag, ES_UNDEFINED);
    ESValue arg = ESValue::Number(1);
    plain.Call(cx.get(), o, o, 1, &arg);
    EXPECT_EQ(arg.tag, ES_UNDEFINED);
    EXPECT_EQ(plain.Construct(cx.get(), o, 0, nullptr), nullptr);
    // Install: a plain object stored on the global object under the class name.
    ESObject* installed = plain.Install(cx.get());
    ESValue got;
    cx->globalObject->cls->GetProperty(got, cx.get(), cx->globalObject, ESAtom::Intern(QStringLiteral("Plain")));
    EXPECT_EQ(got.GetObject(), installed);
    EXPECT_EQ(installed->prototype, cx->objectPrototype);
}

TEST(ESContext, CollectorReclaimsBetweenEvaluations)
{
    Context cx;
    // Garbage made by many separate evaluations (as a host calls update() after every halt) does not
    // accumulate, while what the global object holds survives.
    estest::Eval(cx.get(), "var keep = {list: []}; function update(i) { var o = {n: i, s: 'x' + i}; "
                           "keep.last = o.s; return [o, o.s + '!'].length; }");
    cx->CollectGarbage();
    const int baseObjects = cx->LiveObjectCount();
    for (int i = 0; i < 20000; ++i)
        cx->Evaluate(QString(), QStringLiteral("update(%1)\n").arg(i));
    cx->CollectGarbage();
    EXPECT_LE(cx->LiveObjectCount(), baseObjects + 10);
    EXPECT_LE(cx->LiveStringCount(), 20);
    EXPECT_EQ(estest::Eval(cx.get(), "keep.last"), "x19999");
    // Records are reused: the pool stays near its peak of one collection period.
    EXPECT_LT(cx->PoolSize(), 200000);
}

TEST(ESContext, CollectorRunsInsideLongScripts)
{
    // A single run that builds texts in a loop reclaims the ones it dropped at loop back-jumps.
    Context cx;
    EXPECT_EQ(estest::Eval(cx.get(), "var s = ''; var t; for (var i = 0; i < 30000; i++) { t = {i: i}; "
                                     "s = s + 'abcdefghij'; if (s.length > 20000) s = ''; } s.length"),
              "19860");
    EXPECT_LT(cx->PoolSize(), 100000);
    // Closures and objects that are still reachable survive collections during the run.
    EXPECT_EQ(estest::Eval(cx.get(), "function mk(n) { return function () { return n; }; } var fs = []; "
                                     "for (var i = 0; i < 50000; i++) { var junk = {a: [i]}; if (i % 1000 == 0) "
                                     "fs.push(mk(i)); } fs[49]() + fs.length"),
              "49050");
}

// Every way a script can grow without end meets the heap bound: objects, texts, elements of one array (no
// objects, no texts), properties with new names. The run ends with the failure's text; what it dropped is
// reclaimed, and the context works on below the bound.
TEST(ESContext, HeapBoundStopsEveryKindOfGrowth)
{
    const qsizetype limit = qsizetype(4) * 1024 * 1024;
    const char* const growths[] = {
        "var keep = []; for (var i = 0; ; i++) keep = {next: keep, i: i};",
        "var s = 'abcdefgh'; var all = []; for (;;) { s = s + s.length; all.push(s); }",
        "var a = []; for (;;) a.push(1);",
        "var o = {}; for (var i = 0; ; i++) o['name' + i] = i;",
        "var keep = []; for (;;) { var s = ''; for (var i = 0; i < 1000; i++) s += 'line ' + i + '\\n'; keep.push(s); "
        "}",
    };
    for (const char* text : growths) {
        SCOPED_TRACE(text);
        Context cx;
        cx->SetHeapLimit(limit);
        const ESCompletion c = cx->Evaluate(QStringLiteral("grow.js"), QString::fromLatin1(text));
        EXPECT_EQ(estest::Text(cx.get(), c),
                  "THROW Error: out of memory: the script's heap exceeds its limit of 4 MiB");
        EXPECT_TRUE(c.fatal);
        EXPECT_TRUE(cx->HeapLimitExceeded());
        EXPECT_GT(cx->HeapBytes(), limit);
        EXPECT_LT(cx->HeapBytes(), 4 * limit) << "the bound is looked at as the heap grows";
        EXPECT_EQ(estest::Eval(cx.get(), "1 + 1"), "2");
        EXPECT_FALSE(cx->HeapLimitExceeded());
    }
    // Garbage, however much, is no reason to stop.
    Context cx;
    cx->SetHeapLimit(limit);
    EXPECT_EQ(estest::Eval(cx.get(), "var n = 0; for (var i = 0; i < 300000; i++) { var t = {i: i, s: 'x' + i}; "
                                     "n += t.s.length; } n > 0"),
              "true");
}

// Appended texts share their characters with the texts they were appended to; collections keep what a
// reachable text reads and free the rest.
TEST(ESContext, AppendedTextsAcrossCollections)
{
    Context cx;
    estest::Eval(cx.get(), "var keep = 'k' + 0; var all = keep; for (var i = 0; i < 100; i++) all += 'x';\n"
                           "var mid = all; all += 'tail'; var other = mid + 'o';");
    cx->CollectGarbage();
    const qsizetype withAll = cx->HeapBytes();
    EXPECT_EQ(cx->LiveStringCount(), 4);
    // The longest text goes: the shorter ones still read their own characters, and append to them again.
    estest::Eval(cx.get(), "all = null;");
    cx->CollectGarbage();
    estest::ExpectRows(cx.get(),
                       {
                           {"keep + '|' + mid.length + '|' + mid.charAt(101) + '|' + other.slice(-2)", "k0|102|x|xo"},
                           {"mid += 'y'; other += '!'; mid.slice(-2) + '|' + other.slice(-3)", "xy|xo!"},
                       });
    // Now keep alone reads the first characters: it appends where the others' characters were.
    cx->CollectGarbage();
    EXPECT_EQ(estest::Eval(cx.get(), "keep += 'z'; keep + '|' + keep.length + '|' + mid.slice(-3)"), "k0z|3|xxy");
    // A text of a megabyte (two million bytes), dropped: its characters are freed with it.
    cx->CollectGarbage();
    const qsizetype withoutBig = cx->HeapBytes();
    estest::Eval(cx.get(), "var big = ''; for (var i = 0; i < 65536; i++) big += '0123456789abcdef'; big.length");
    cx->CollectGarbage();
    EXPECT_GT(cx->HeapBytes(), withoutBig + 2000000);
    estest::Eval(cx.get(), "big = null; keep = mid = other = null;");
    cx->CollectGarbage();
    EXPECT_LT(cx->HeapBytes(), withAll + 64 * 1024);
}

// The default bound stops a loop that keeps the texts it appends to; one text stops at the longest text
// allowed.
TEST(ESContext, AppendLoopsMeetTheBounds)
{
    Context cx;
    ASSERT_EQ(cx->HeapLimit(), ES_DEFAULT_HEAP_LIMIT);
    const ESCompletion c = cx->Evaluate(
        QStringLiteral("grow.js"),
        QStringLiteral("var keep = []; for (;;) { var s = ''; for (var i = 0; i < 1024; i++) "
                       "s += '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'; keep.push(s); }"));
    EXPECT_EQ(estest::Text(cx.get(), c), "THROW Error: out of memory: the script's heap exceeds its limit of 64 MiB");
    EXPECT_TRUE(cx->HeapLimitExceeded());
    EXPECT_LT(cx->HeapBytes(), 2 * ES_DEFAULT_HEAP_LIMIT);
    Context one;
    EXPECT_EQ(estest::Eval(one.get(), "var s = 'x'; var n = 0; var r; try { for (;;) { s += s; n++; } } catch (e) { "
                                      "r = e.name + ' ' + e.message + ' ' + n + ' ' + s.length; } r"),
              "RangeError text too long 24 16777216");
}

// Texts that read prefixes of one appended text take characters of their own when they are read; names
// are as long as their texts. The bound counts all of it as it grows, also inside a single native call
// (a sort) where nothing can be collected: each script stops at the bound, holding about that
// much, where it took gigabytes before.
TEST(ESContext, HeapBoundCountsEveryTextByte)
{
    const char* const prefixes =
        "var s = ''; var keep = []; for (var i = 0; i < 40000; i++) { s += 'x'; keep.push(s); }\n";
    const std::string growths[] = {
        std::string(prefixes) + "var n = 0; for (var i = 0; i < keep.length; i++) n += keep[i].charCodeAt(0); n",
        std::string(prefixes) + "var o = {}; for (var i = 0; i < keep.length; i++) o[keep[i]] = i;",
        std::string(prefixes) + "var n = 0; for (var i = 0; i < keep.length; i++) if (keep[i] == 'y') n++; n",
        std::string(prefixes) + "keep.sort(); keep.length",
        "var k = ''; for (var i = 0; i < 5000; i++) k += 'xy'; var o = {}; for (var i = 0; i < 20000; i++) o[k + i] = "
        "i;",
    };
    for (const std::string& text : growths) {
        SCOPED_TRACE(text);
        const size_t mallocBefore = mallinfo2().uordblks;
        Context cx;
        const ESCompletion c = cx->Evaluate(QStringLiteral("grow.js"), QString::fromStdString(text));
        EXPECT_EQ(estest::Text(cx.get(), c),
                  "THROW Error: out of memory: the script's heap exceeds its limit of 64 MiB");
        EXPECT_TRUE(c.fatal);
        EXPECT_TRUE(cx->HeapLimitExceeded());
        const size_t held = mallinfo2().uordblks - mallocBefore;
        EXPECT_LT(held, size_t(2) * ES_DEFAULT_HEAP_LIMIT) << held / 1024 / 1024 << " MiB held";
    }
}

// A short text costs what it did before appended texts shared buffers: its cell and its characters, whether
// it was made at once, by appends or by a method. So 200,000 task objects with a name each fit the bound.
TEST(ESContext, ShortTextsCostTheirCellAndCharacters)
{
    // A text before: a cell of 40 bytes (the characters' QString, the chain link and the mark) and the
    // characters, 2 bytes each.
    constexpr qsizetype CELL_BEFORE = 40;
    constexpr int N = 10000;
    const struct
    {
        const char* form;
        int length; // of the text of 1234
    } forms[] = {
        {"'task ' + i", 9},          {"'T' + i + '!' + '?'", 7}, {"String(i)", 4},
        {"('abc' + i).slice(1)", 6}, {"'x'.concat(i)", 5},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        Context cx;
        estest::Eval(cx.get(), qPrintable(QStringLiteral("var a = []; for (var i = 0; i < %1; i++) a.push(0); "
                                                         "function fill() { for (var i = 0; i < %1; i++) a[i] = %2; }")
                                              .arg(N)
                                              .arg(QLatin1String(f.form))));
        cx->CollectGarbage();
        const qsizetype without = cx->HeapBytes();
        EXPECT_EQ(estest::Eval(cx.get(), "fill(); a[1234].length"), std::to_string(f.length));
        cx->CollectGarbage();
        const qsizetype perText = (cx->HeapBytes() - without) / N;
        EXPECT_LE(perText, CELL_BEFORE + 2 * f.length + 2) << "the texts are about as long as that of 1234";
    }
    Context cx;
    const ESCompletion c =
        cx->Evaluate(QStringLiteral("tasks.js"),
                     QStringLiteral("var head = null; for (var i = 0; i < 200000; i++) "
                                    "head = {next: head, name: 'task ' + i, state: 'ready', prio: i % 32};\n"
                                    "var n = 0; for (var t = head; t; t = t.next) n++; n + ' ' + head.name"));
    EXPECT_EQ(estest::Text(cx.get(), c), "200000 task 199999");
    cx->CollectGarbage();
    EXPECT_LE(cx->HeapBytes(), ES_DEFAULT_HEAP_LIMIT);
}

TEST(ESContext, HostArrays)
{
    Context cx;
    const U8 bytes[] = {1, 255, 0};
    const ESValue a = cx->NewByteArray(bytes, 3);
    cx->globalObject->Append(ESAtom::Intern(QStringLiteral("bytes")), 0, a);
    EXPECT_EQ(estest::Eval(cx.get(), "bytes.length + ':' + bytes.join()"), "3:1,255,0");
    EXPECT_EQ(cx->ToString(cx->NewByteArray(nullptr, 0)), "");
    int count = -1;
    std::unique_ptr<int[]> ints(
        cx->ArrayToInts(cx->Evaluate(QString(), QStringLiteral("[1, -2, 4294967295, 'x', 2.9]")).value, count));
    ASSERT_EQ(count, 5);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], -1);
    EXPECT_EQ(ints[3], 0);
    EXPECT_EQ(ints[4], 2);
    EXPECT_EQ(cx->ArrayToInts(cx->Evaluate(QString(), QStringLiteral("[]")).value, count), nullptr);
    EXPECT_EQ(count, 0);
    for (const char* notArray : {"({length: 2, 0: 1})", "'ab'", "5"}) {
        try {
            cx->ArrayToInts(cx->Evaluate(QString(), QString::fromLatin1(notArray)).value, count);
            ADD_FAILURE() << notArray;
        } catch (ESException& e) {
            EXPECT_EQ(estest::Prop(cx.get(), e.value, "message"), "array argument expected");
            EXPECT_EQ(estest::Prop(cx.get(), e.value, "name"), "Error");
        }
    }
    try {
        cx->ArrayToInts(cx->Evaluate(QString(), QStringLiteral("var h = []; h.length = 4000000000; h")).value, count);
        ADD_FAILURE();
    } catch (ESException& e) {
        EXPECT_EQ(estest::Prop(cx.get(), e.value, "name"), "RangeError");
    }
    // ObjectFromValue: no value, undefined and null give a plain object; primitives their wrapper.
    ESValue v = ESValue::Null();
    EXPECT_EQ(cx->ObjectFromValue(1, &v)->prototype, cx->objectPrototype);
    EXPECT_EQ(cx->ObjectFromValue(0, nullptr)->cls, static_cast<ESClass*>(cx->objectClass));
    v = ESValue::Number(3);
    EXPECT_EQ(cx->ObjectFromValue(1, &v)->prototype, cx->numberPrototype);
    v = ESValue::Object(cx->globalObject);
    EXPECT_EQ(cx->ObjectFromValue(1, &v), cx->globalObject);
}
