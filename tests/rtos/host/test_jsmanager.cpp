// The RTOS script manager and the host objects over doubles: loading, calls by number, error reports,
// the execution time limit, and the Threads, Debug and TargetInterface objects against known memory.
#include "rtos_doubles.h"

#include "device/datacache.h"
#include "foundation/longwork.h"
#include "foundation/sysvars.h"
#include "longwork_test_util.h"
#include "rtos/jsmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>

using namespace rtostest;

namespace {

class JsManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VAPI_SetDevice(&Mem);
        CDeviceDataManager::SetDevice(&Mem);
        SetLimit(60000);
    }
    void TearDown() override
    {
        M()->UnloadAll();
        // The memory cache is the process's: one test's target must not answer the next one's reads.
        DATACACHE_InvalidateAll();
        VAPI_SetDevice(nullptr);
        CDeviceDataManager::SetDevice(nullptr);
        SetLimit(60000);
    }
    static CJavaScriptManager* M() { return CJavaScriptManager::Instance(); }
    static void SetLimit(U64 ms) { SysVars::SetValue(SysVars::GetRow(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT), ms, false); }
    QString Write(const QString& name, const QByteArray& text)
    {
        const QString path = Dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    int Load(const QByteArray& text) { return M()->LoadScript(Write(QStringLiteral("os.js"), text)); }
    // Evaluates a text in the loaded script and gives its value as text.
    QString Eval(const QString& text)
    {
        ESCompletion c;
        if (M()->Execute(0, text + QLatin1Char('\n'), &c) != 0)
            return QStringLiteral("<failed>");
        return M()->GetContext(0)->ToString(c.value, 10);
    }

    QTemporaryDir Dir;
    CMemTarget Mem;
    CTaskViewDouble View;
    CLogLines Log;
};

// The manager keeps the last OS name a script gave for the rest of the process: the name before any script
// is asked of a fresh copy of this test program.
TEST_F(JsManager, NamesTheOSBeforeAnyScript)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(M()->GetOSName() == QStringLiteral("OS") ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(JsManager, LoadReportsEachFailureAndKeepsTheFirstScript)
{
    EXPECT_EQ(M()->LoadScript(Dir.filePath(QStringLiteral("missing.js"))), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("missing.js:0: failed to open script file for reading")));
    EXPECT_EQ(Load("function getOSName() { return 'Tiny'; }"), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("script already loaded")));
    M()->UnloadScript(0);

    EXPECT_EQ(M()->LoadScript(Write(QStringLiteral("empty.js"), QByteArray())), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("empty.js:0: script file is empty")));
    M()->UnloadScript(0);

    // UTF-8 text, an OS name that survives the unload.
    ASSERT_EQ(Load("var s = '\xc3\xa4'; function getOSName() { return 'Tiny' + s; }"), 0);
    EXPECT_EQ(M()->GetOSName(), QString::fromUtf8("Tiny\xc3\xa4"));
    EXPECT_EQ(Load("x"), -1);
    M()->UnloadScript(0);
    EXPECT_EQ(M()->GetOSName(), QString::fromUtf8("Tiny\xc3\xa4"));
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("script error: failed to execute function update: script not loaded")));
}

TEST_F(JsManager, ErrorsAreReportedWithFileAndLine)
{
    // Line 3 throws at the top level: the load fails, the context stays.
    EXPECT_EQ(Load("var a = 1;\nvar b = 2;\nthrow new Error('bad top');\n"), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("os.js:3: bad top"))) << Log.Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(M()->IsLoaded(0));
    M()->UnloadScript(0);

    ASSERT_EQ(Load("function update() {\n  var x = 1;\n  throw 'plain';\n}\n"
                   "function getContextSwitchAddrs() { return [1, 2, 0xFFFFFFFF]; }\n"
                   "function getname() { return 5; }\n"
                   "function gettls() { return {length: 2, 0: 1, 1: 2}; }\n"
                   "function getregs() { return {toString: function() { throw new Error('in toString'); }}; }\n"),
              0);
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("os.js:3: plain"))) << Log.Lines.join(QLatin1Char('\n')).toStdString();

    QVariant result;
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_GETCONTEXTSWITCHADDRS, QString(), &result), 0);
    EXPECT_EQ(result.toList(), (QVariantList{1u, 2u, 0xFFFFFFFFu}));
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_GETNAME, QString(), &result), 0);
    EXPECT_FALSE(result.isValid());
    // An object that is no array, and a result whose text throws: reported failures, never a crash.
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_GETTLS, QString(), &result), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("array argument expected")));
    EXPECT_EQ(M()->ExecuteFunction(0, CJavaScriptManager::FUNC_GETREGS, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("in toString")));
    EXPECT_TRUE(M()->IsFunctionDefined(0, CJavaScriptManager::FUNC_UPDATE));
    EXPECT_FALSE(M()->IsFunctionDefined(0, CJavaScriptManager::FUNC_INIT));
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_INIT, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("not a function object")));
    EXPECT_EQ(Eval(QStringLiteral("1 +")), QStringLiteral("<failed>"));
}

TEST_F(JsManager, TimeLimitStopsARunawayCallWithAReport)
{
    ASSERT_EQ(Load("var n = 0;\nfunction update() { for (;;) n++; }\n"
                   "function getregs(h) { for (;;) n++; }\n"
                   "function init() { Threads.add('a', 7); Threads.setActiveTask(0); return 'after'; }\n"),
              0);
    SetLimit(200);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_GE(t.elapsed(), 200);
    EXPECT_TRUE(Log.Has(QStringLiteral("execution time limit of 200 ms exceeded")));
    // The context works on, and a nested call (setActiveTask running getregs) is bounded by the outer start.
    EXPECT_EQ(Eval(QStringLiteral("n > 0")), QStringLiteral("true"));
    Log.Lines.clear();
    t.restart();
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_INIT, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("execution time limit of 200 ms exceeded")));
    EXPECT_FALSE(Log.Has(QStringLiteral("after")));

    // The clock is read between counted instructions: loops inside a built-in and loops of host calls
    // are stopped too.
    Mem.Add(0x20000000, {1, 2, 3, 4});
    const char* const runaways[] = {"var a = []; a.length = 4000000000; a.sort()",
                                    "for (;;) TargetInterface.peekWord(0x20000000);"};
    for (const char* text : runaways) {
        SCOPED_TRACE(text);
        Log.Lines.clear();
        t.restart();
        EXPECT_EQ(M()->Execute(0, QString::fromLatin1(text) + QLatin1Char('\n')), -1);
        EXPECT_GE(t.elapsed(), 200);
        EXPECT_TRUE(Log.Has(QStringLiteral("execution time limit of 200 ms exceeded")));
    }

    // Limits of 2^31 ms and more are long ones, not negative ones.
    SetLimit(0xFFFFFFFFu);
    EXPECT_EQ(Eval(QStringLiteral("var k = 0; for (var i = 0; i < 1000; i++) k += i; k")), QStringLiteral("499500"));
}

// A runaway call lets other events run meanwhile (a window asking for the script then is refused, not let
// into the run); once its progress dialog is up, Cancel stops it long before its time limit.
TEST_F(JsManager, CancelStopsARunawayCallBeforeItsLimit)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    longworktest::CCancellingView view;
    CLongWork::SetView(&view);
    CLongWork::SetShowDelay(300);
    ASSERT_EQ(Load("var n = 0;\nfunction update() { for (;;) n++; }\n"), 0);
    int ticks = 0, nested = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        nested = M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString());
    });
    timer.start(20);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_LT(t.elapsed(), 30000);
    timer.stop();
    CLongWork::SetView(nullptr);
    CLongWork::SetShowDelay(1000);
    EXPECT_GT(ticks, 0) << "no event ran during the call";
    EXPECT_EQ(nested, -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("script busy")));
    EXPECT_TRUE(Log.Has(QStringLiteral("stopped by the user"))) << Log.Lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(view.Shown.size(), 1);
    EXPECT_TRUE(view.Shown[0].contains(QStringLiteral("os.js")));
}

// An awareness script that allocates without end stops at its heap bound with an error, long before its
// time limit, and is unloaded: what its globals held and the names it made are given back, and another
// script loads and runs afterwards.
TEST_F(JsManager, AScriptAllocatingWithoutEndStopsAndItsMemoryIsReleased)
{
    const size_t heapBefore = mallinfo2().uordblks;
    ASSERT_EQ(Load("var tasks = [];\n"
                   "function update() {\n"
                   "  for (var i = 0; ; i++) tasks[i] = { name: 'task ' + i, prev: tasks[i - 1] };\n"
                   "}\n"),
              0);
    const int atomsLoaded = ESAtom::Count();
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("os.js:3: out of memory: the script's heap exceeds its limit of 64 MiB")))
        << Log.Lines.join('|').toStdString();
    EXPECT_TRUE(Log.Has(QStringLiteral("script unloaded to release its memory")));
    EXPECT_FALSE(Log.Has(QStringLiteral("execution time limit")));
    EXPECT_FALSE(M()->IsLoaded(0));
    EXPECT_LE(ESAtom::Count(), atomsLoaded) << "the names of the tasks stay in the process";
    const size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 8 * 1024 * 1024) << "held: " << (heapAfter - heapBefore) / 1024 << " KiB";
    // The callers see an unloaded script, as after any unload.
    EXPECT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_UPDATE, QString()), -1);
    EXPECT_TRUE(Log.Has(QStringLiteral("failed to execute function update: script not loaded")));
    ASSERT_EQ(Load("function getOSName() { return 'After'; }\n"), 0);
    EXPECT_EQ(Eval(QStringLiteral("getOSName()")), QStringLiteral("After"));
}

TEST_F(JsManager, ThreadsFillTheTaskViewAndHandOverRegisters)
{
    ASSERT_EQ(Load("function getregs(h) { return h == 9 ? 5 : [h, h + 1, 0x80000000]; }\n"), 0);
    Eval(QStringLiteral("Threads.clear(); Threads.setColumns('ID', 'Name', 'State')"));
    EXPECT_EQ(View.Cur().Columns, (QStringList{"ID", "Name", "State"}));
    Eval(QStringLiteral("Threads.add(1, 'idle', 'Ready', 100)"));
    Eval(QStringLiteral("Threads.add(2, 'main', 'Running', undefined)"));
    Eval(QStringLiteral("Threads.add(3, 'io', 'Waiting', [10, 11])"));
    Eval(QStringLiteral("Threads.add(4, 'x', 'Ready', 9)"));
    Eval(QStringLiteral("Threads.add(5, 'bad')"));     // a string as last argument: refused
    Eval(QStringLiteral("Threads.add({}, 'bad', 1)")); // a cell that is neither number nor string
    ASSERT_EQ(View.Cur().Rows.size(), 4u);
    EXPECT_EQ(View.Cur().Rows[0], (QStringList{"1", "idle", "Ready"}));
    EXPECT_EQ(View.RegRefs[0], 100u);
    EXPECT_EQ(View.RegRefs[1], 0xFFFFFFFFu);

    struct Case
    {
        const char* call;
        QList<U32> regs;
        const char* log;
    };
    const Case cases[] = {
        {"Threads.setActiveTask(0)", {100, 101, 0x80000000}, nullptr},
        {"Threads.setActiveTask(1)", {}, nullptr},
        {"Threads.setActiveTask(2)", {10, 11}, nullptr},
        {"Threads.setActiveTask(3)", {}, "function return value must be a register list"},
        {"Threads.setActiveTask(8)", {}, "cannot activate task with undefined handle"},
        {"Threads.setActiveTask('0')", {}, "invalid function argument(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Log.Lines.clear();
        View.Registers = {99};
        Eval(QString::fromLatin1(c.call));
        if (c.log)
            EXPECT_TRUE(Log.Has(QString::fromLatin1(c.log)));
        else
            EXPECT_TRUE(Log.Lines.isEmpty()) << Log.Lines.join('\n').toStdString();
        if (QString::fromLatin1(c.call).contains('\''))
            continue; // refused before the view was touched
        EXPECT_EQ(View.Registers, c.regs);
    }

    Eval(QStringLiteral("Threads.setColumns('A', 2)"));
    EXPECT_TRUE(View.Cur().Columns.isEmpty());
    Eval(QStringLiteral("Threads.newqueue2('Queues'); Threads.add2('Queues', 'q1', 3)"));
    EXPECT_EQ(View.Lists["Queues"].Rows.at(0), (QStringList{"q1", "3"}));
    Log.Lines.clear();
    Eval(QStringLiteral("Threads.add2('Nope', 1)"));
    EXPECT_TRUE(Log.Has(QStringLiteral("invalid function argument Nope")));
    EXPECT_EQ(Eval(QStringLiteral("Threads.shown('Queues')")), QStringLiteral("true"));
    Eval(QStringLiteral("Threads.setColor('Ready*', 'Running|Executing')"));
    ASSERT_EQ(View.Patterns.size(), 2);
    EXPECT_EQ(View.Patterns[1].pattern(), QStringLiteral("Running|Executing"));
}

TEST_F(JsManager, TargetInterfaceReadsKnownMemory)
{
    Mem.Add(0x20000000, {0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA, 0x00, 0x07});
    ASSERT_EQ(Load("var x = 1;\n"), 0);
    struct Case
    {
        const char* expr;
        const char* value;
        const char* log; // null: nothing reported
    };
    const Case cases[] = {
        {"TargetInterface.peekWord(0x20000000)", "305419896", nullptr},
        {"TargetInterface.peekWord()", "0", "invalid function argument(s)"},
        {"TargetInterface.peekWord(1, 2)", "0", "invalid function argument(s)"},
        {"TargetInterface.peekBytes(0x20000004, 4).join(',')", "170,170,0,7", nullptr},
        {"TargetInterface.peekBytes(0x20000004, 0).length", "0", nullptr},
        {"TargetInterface.peekBytes(0x30000000, 4).length", "0", "target memory readout failed"},
        {"TargetInterface.peekBytes(0x20000000, 0x7FFFFFFF).length", "0", "invalid function argument(s)"},
        {"TargetInterface.findByte(0x20000000, 8, 0x78)", "0", nullptr},
        {"TargetInterface.findByte(0x20000000, 8, 0x07)", "7", nullptr},
        {"TargetInterface.findByte(0x20000000, 8, 0x99)", "0", nullptr},
        {"TargetInterface.findByte(0x20000000, 0, 1)", "0", "invalid function argument(s)"},
        {"TargetInterface.findNotByte(0x20000004, 4, 0xAA)", "2", nullptr},
        {"TargetInterface.findNotByte(0x30000000, 4, 0)", "0", "target memory readout failed"},
        {"Debug.getfunction('main')", "?", "invalid function argument(s)"},
        {"Debug.evaluate()", "undefined", nullptr}, // filled up to one argument: undefined names no symbol
        {"Debug.evaluate('a', 'b')", "undefined", "invalid function argument(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        Log.Lines.clear();
        EXPECT_EQ(Eval(QString::fromLatin1(c.expr)), QString::fromLatin1(c.value));
        if (c.log)
            EXPECT_TRUE(Log.Has(QString::fromLatin1(c.log))) << Log.Lines.join('\n').toStdString();
        else
            EXPECT_TRUE(Log.Lines.isEmpty()) << Log.Lines.join('\n').toStdString();
    }
}

TEST(ReadCString, TakesTheTextUpToTheFirstZero)
{
    CMemTarget mem;
    CDeviceDataManager::SetDevice(&mem);
    std::vector<U8> block(128, 'a');
    block[5] = 0;
    mem.Add(0x1000, block);
    QByteArray s;
    EXPECT_EQ(CDeviceDataManager::Instance()->ReadCString(0x1000, &s), 0);
    EXPECT_EQ(s, QByteArray("aaaaa", 6));
    // Without a zero within 64 bytes: 63 characters and the zero.
    EXPECT_EQ(CDeviceDataManager::Instance()->ReadCString(0x1006, &s), 0);
    EXPECT_EQ(s.size(), 64);
    EXPECT_EQ(s.back(), '\0');
    EXPECT_NE(CDeviceDataManager::Instance()->ReadCString(0, &s), 0);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_NE(CDeviceDataManager::Instance()->ReadCString(0x5000, &s), 0);
    EXPECT_TRUE(s.isEmpty());
    CDeviceDataManager::SetDevice(nullptr);
}

} // namespace

namespace {

TEST_F(JsManager, KernelScriptLoadsAndReadsSavedRegisters)
{
    ASSERT_EQ(M()->LoadScript(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/rtos/scripts/tinykernel.js")), 0)
        << Log.Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(M()->GetOSName(), QStringLiteral("TinyKernel"));
    // A saved stack: r4-r11, then r0-r3, r12, lr, pc and an xPSR whose bit 9 says a word was added.
    std::vector<U8> stack;
    for (U32 i = 0; i < 16; ++i) {
        const U32 w = i == 15 ? 0x01000200u : 0x100u + i;
        for (int b = 0; b < 4; ++b)
            stack.push_back(U8(w >> (8 * b)));
    }
    Mem.Add(0x20000100, stack);
    QVariant regs;
    ASSERT_EQ(M()->CallFunction(0, CJavaScriptManager::FUNC_GETREGS, QStringLiteral("536871168"), &regs), 0);
    const QVariantList r = regs.toList();
    ASSERT_EQ(r.size(), 17);
    EXPECT_EQ(r[0].toUInt(), 0x108u);       // r0
    EXPECT_EQ(r[4].toUInt(), 0x100u);       // r4
    EXPECT_EQ(r[13].toUInt(), 0x20000144u); // sp above the frame and its padding word
    EXPECT_EQ(r[15].toUInt(), 0x10Eu);      // pc
}

} // namespace
