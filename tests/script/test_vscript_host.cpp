// The project script host: loading, refusals, errors, event functions, saving and reloading, and the
// API functions of the command table as the scripts see them.
#include "script/vscript.h"

#include "foundation/longwork.h"
#include "foundation/textutil.h"
#include "script/actiontable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Called by LogEntry for each Util.Log in a script. The tests store lambdas that capture their own
// locals by reference, so SetUp and TearDown both clear it and no handler outlives its test. While
// it is empty, LogEntry returns 0.
std::function<int(I64)> g_onLog;
std::vector<I64> g_breakEditSlots;

int FakeEntry() { return 0; }
int LogEntry(I64 text) { return g_onLog ? g_onLog(text) : 0; }
// Takes one I64 for each of the seven slots and keeps them for the test to inspect. The 17 is a
// recognisable result: seeing it come back from a script function shows that the return value
// travelled through the interpreter.
int BreakEditEntry(I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g)
{
    g_breakEditSlots = {a, b, c, d, e, f, g};
    return 17;
}

// Gives fakes with none, one or seven parameters the one pointer type that the command table
// stores. The cast goes by way of void (*)(), which GCC's function-cast warning accepts as
// matching any function type.
template <class F>
ACTION_SCRIPT_FN Entry(F f)
{
    return reinterpret_cast<ACTION_SCRIPT_FN>(reinterpret_cast<void (*)()>(f));
}

// Every API function bound to a fake, as the script API does at start-up; unbound again afterwards.
class Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rows without a script entry name have nothing to bind and are skipped.
        for (int id = 0; id < ACTION_COUNT; ++id)
            if (const char* name = ACTION_FindRow(id)->sScriptEntry)
                ACTION_BindScriptEntry(name, Entry(&FakeEntry));
        // These two bindings have to follow the loop, which would otherwise put FakeEntry over
        // them.
        ACTION_BindScriptEntry("VAPI::UtilLogGen", Entry(&LogEntry));
        ACTION_BindScriptEntry("VAPI::BreakEditGen", Entry(&BreakEditEntry));
        g_onLog = nullptr;
        g_breakEditSlots.clear();
        // These settings belong to the host, not to the fixture, so values left by another test
        // must be put back here: one test registers GUI names, another lowers the close wait limit
        // to 5.
        VScript::SetGuiConstantNames({}, {});
        VScript::SetCloseWaitLimit(100000);
        VScript::Reset();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override
    {
        VScript::Reset();
        VScript::SetFilePath(QString());
        for (int id = 0; id <= ACTION_COUNT; ++id)
            ACTION_FindRow(id)->pfnScript = nullptr;
        g_onLog = nullptr;
    }

    // Creates the file or replaces one of the same name, and returns its full path. The bytes go
    // out untranslated, as the file is not opened in text mode. Leaving the function closes the
    // file, so its content is complete before the host reads it.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // A file that cannot be opened gives the same empty array as an empty file. Line ends are not
    // translated, so a comparison sees CR+LF as it is on disk.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int LoadProject(const QByteArray& text) { return VScript::Load(Write("p.vdebug", text)); }

    // GoogleTest builds a new fixture for each test, so each gets its own directory, which is
    // removed with its files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

const QByteArray kProject =
    "void OnProjectLoad (void) {\n"
    "  Util.Log(\"Gr\xC3\xBC\xC3\x9F"
    "e\");\n"
    "}\n"
    "int Twice(int a) { return a * 2; }\n"
    "void AfterTargetHalt (void) {\n"
    "  int x;\n"
    "  x = nope;\n"
    "}\n"
    "void AfterTargetReset (void) {\n"
    "  Util.Log(\"throw\");\n"
    "}\n"
    "int Bad(int a) { return 1 / a; }\n"
    "int Seven(int a, int b, int c, int d, int e, int f, int g) { return a + b + c + d + e + f + g; }\n";

TEST_F(Host, LoadFailures)
{
    struct Case
    {
        const char* Name;
        QByteArray Text; // null: no file
        const char* ErrorText;
    };
    const Case cases[] = {
        {"no file", QByteArray(), "file not found"},
        {"empty file", QByteArray(""), "empty file"},
        {"only comments", QByteArray("// nothing\n/* here */\n"),
         "Required user function missing: void OnProjectLoad (void);"},
        {"syntax error", QByteArray("void OnProjectLoad (void) {\n}\n\nfoo"), "syntax error at line 4"},
        {"open comment", QByteArray("void OnProjectLoad (void) {\n/*\n}\n"),
         "C-comment has not been closed properly at line 4"},
    };
    for (const Case& tc : cases) {
        VScript::Reset();
        // QByteArray("") is empty but not null, so it still produces a file of zero bytes. Only
        // the default-constructed array selects the path that is never written.
        const QString path = tc.Text.isNull() ? m_dir.filePath("missing.vdebug") : Write("f.vdebug", tc.Text);
        EXPECT_LT(VScript::Load(path), 0) << tc.Name;
        EXPECT_TRUE(VScript::IsErrorState()) << tc.Name;
        EXPECT_EQ(VScript::GetErrorText(), QString::fromLatin1(tc.ErrorText).remove('.')) << tc.Name;
        // The path is kept even though the load failed, so the host still knows which file was
        // meant.
        EXPECT_EQ(VScript::GetFilePath(), path) << tc.Name;
        EXPECT_EQ(VScript::GetDirPath(), m_dir.path()) << tc.Name;
        // The range includes 0 and 16, which CallEventFunction refuses as invalid IDs; the query
        // simply answers false for them.
        for (unsigned id = 0; id <= 16; ++id)
            EXPECT_FALSE(VScript::IsEventFunctionDefined(id)) << tc.Name;
    }
}

TEST_F(Host, EventFunctionReachesTheApiWithUtf8Strings)
{
    QStringList logged;
    g_onLog = [&](I64 s) {
        // A script string arrives as an integer handle, and GetScriptString turns it back into
        // text.
        EXPECT_TRUE(VScript::IsScriptString(U64(s)));
        logged << VScript::GetScriptString(U64(s));
        return 0;
    };
    ASSERT_EQ(LoadProject(kProject), 0) << VScript::GetErrorText().toStdString();
    EXPECT_TRUE(VScript::IsEventFunctionDefined(SCRIPT_EVENT_ON_PROJECT_LOAD));
    // The script defines AfterTargetReset, which belongs to a different event ID, so this one must
    // stay undefined.
    EXPECT_FALSE(VScript::IsEventFunctionDefined(SCRIPT_EVENT_TARGET_RESET));
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD), 0);
    // Exactly one entry, although the handler was in place before the load: loading does not run
    // OnProjectLoad, the explicit call does.
    EXPECT_EQ(logged, QStringList{QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                    "e")});
    EXPECT_TRUE(VScript::GetText().contains(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                              "e")));
    EXPECT_FALSE(VScript::IsScriptString(0));
    EXPECT_FALSE(VScript::IsScriptString(5));
    // With no call running, the level is 0 and the current function ID is -1.
    EXPECT_EQ(VScript::GetCallLevel(), 0);
    EXPECT_EQ(VScript::GetCurrentFunctionId(), -1);
}

TEST_F(Host, ApiPrototypesAliasesAndConstants)
{
    // A name's value is its position in its own list, counted from 0, so COLOR_X and FONT_Y are
    // both 1.
    VScript::SetGuiConstantNames({"COLOR_ASM_BACKG", "COLOR_X"}, {"FONT_APP", "FONT_Y"});
    ASSERT_EQ(
        LoadProject(
            "void OnProjectLoad (void) { }\n"
            "int Alias(int a) { return Edit.Break(\"main.c:10\", \"x > 1\", 1, 2, \"task\", \"msg\", \"box\"); }\n"
            "int Consts(int a) { return RM_BREAK_AT_MAIN == RM_BREAK_AT_SYMBOL && AW_AUTO == AW_ANY\n"
            "  && VAR_ACCESS_WIDTH == 0 && PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT == 87\n"
            "  && COLOR_X == 1 && FONT_Y == 1 && DISABLE_SAVE_ANY == -1; }\n"),
        0)
        << VScript::GetErrorText().toStdString();
    I64 value = 0;
    I64 args[1] = {0};
    // The second argument is the hash of the name here, while the next call passes 0 and still
    // finds its function. Consts joins its comparisons with &&, so a result of 1 means that all of
    // them hold.
    EXPECT_EQ(VScript::CallFunction("Consts", int(TextUtil::HashText("Consts")), 1, args, &value), 0);
    EXPECT_EQ(value, 1);
    // The deprecated name reaches the entry of Break.Edit with its seven slots.
    EXPECT_EQ(VScript::CallFunction("Alias", 0, 1, args, &value), 0);
    EXPECT_EQ(value, 17);
    ASSERT_EQ(g_breakEditSlots.size(), 7u);
    EXPECT_EQ(VScript::GetScriptString(U64(g_breakEditSlots[0])), "main.c:10");
    EXPECT_EQ(VScript::GetScriptString(U64(g_breakEditSlots[1])), "x > 1");
    EXPECT_EQ(g_breakEditSlots[2], 1);
    EXPECT_EQ(g_breakEditSlots[3], 2);
    EXPECT_EQ(VScript::GetScriptString(U64(g_breakEditSlots[6])), "box");
}

TEST_F(Host, RefusalCodes)
{
    // Starts at 99 so that the check below can tell that a refused call writes 0 into the result.
    I64 result = 99;
    EXPECT_EQ(VScript::CallFunction("Twice", 0, 0, nullptr, &result), -1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(VScript::GetErrorMessage(), "script interpreter not allocated");

    ASSERT_EQ(LoadProject(kProject), 0);
    const I64 seven[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count of 8 is refused with -6. The same array passed with a count of 7 adds up 1 to 7,
    // which is 28; the eighth value would have made it 36.
    EXPECT_EQ(VScript::CallFunction("Seven", 0, 8, seven, &result), -6);
    EXPECT_EQ(VScript::GetErrorMessage(), "maximum amount of function parameters (7) exceeded");
    EXPECT_EQ(VScript::CallFunction("Seven", 0, 7, seven, &result), 0);
    EXPECT_EQ(result, 28);
    EXPECT_EQ(VScript::CallFunction("", 0, 0, nullptr, nullptr), -2);
    EXPECT_EQ(VScript::GetErrorMessage(), "empty function name");
    EXPECT_EQ(VScript::CallFunction("NoSuchFunction", 0, 0, nullptr, nullptr), -2);

    for (unsigned id : {0u, 16u}) {
        EXPECT_EQ(VScript::CallEventFunction(id), -2);
        EXPECT_EQ(VScript::GetErrorMessage(), QString("invalid function ID: %1").arg(id));
    }
    // An event function that the script does not define: -2, the message stays.
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_TARGET_RESET), -2);
    // This is still the text from the last pass of the loop, where the ID was 16.
    EXPECT_EQ(VScript::GetErrorMessage(), "invalid function ID: 16");

    VScript::SetClosing();
    // A closing host returns 0, the same code as success, without running the function. The
    // message is what tells the two apart.
    EXPECT_EQ(VScript::CallFunction("Twice", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(VScript::GetErrorMessage(), "script is closing");
    EXPECT_FALSE(VScript::IsEventFunctionDefined(SCRIPT_EVENT_ON_PROJECT_LOAD));
}

TEST_F(Host, CallLevelIsBoundedAtEleven)
{
    ASSERT_EQ(LoadProject("void OnProjectLoad (void) { }\nvoid Nest(void) { Util.Log(\"n\"); }\n"), 0);
    std::vector<int> results;
    int deepest = 0;
    g_onLog = [&](I64) {
        deepest = std::max(deepest, VScript::GetCallLevel());
        // Each log call starts Nest again one level deeper, until the call made at level 11 is
        // refused. A result is stored after its call returns, so the innermost one comes first:
        // results.front() is the refused call.
        results.push_back(VScript::CallFunction("Nest", 1234, 0, nullptr, nullptr));
        return 0;
    };
    // The outermost call still succeeds, because the refusal reaches the handler and not the
    // script. The message of the refusal remains readable afterwards.
    EXPECT_EQ(VScript::CallFunction("Nest", 1234, 0, nullptr, nullptr), 0);
    EXPECT_EQ(deepest, 11);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front(), -5);
    EXPECT_EQ(VScript::GetErrorMessage(), "maximum call level reached");
    EXPECT_EQ(VScript::GetCallLevel(), 0);
    EXPECT_EQ(VScript::GetCurrentFunctionId(), -1);
}

TEST_F(Host, ErrorStateAfterEventFunctionsOnly)
{
    ASSERT_EQ(LoadProject(kProject), 0);
    // An error in a function called with values leaves the host usable.
    I64 result = 0;
    I64 zero[1] = {0};
    EXPECT_EQ(VScript::CallFunction("Bad", 0, 1, zero, &result), -1);
    EXPECT_EQ(VScript::GetErrorText(), "division by zero at line 12");
    EXPECT_FALSE(VScript::IsErrorState());
    I64 two[1] = {2};
    EXPECT_EQ(VScript::CallFunction("Twice", 0, 1, two, &result), 0);
    EXPECT_EQ(result, 4);

    // An error inside an event function refuses every later call until the next load.
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_AFTER_TARGET_HALT), -1);
    // The load accepted this script: the unknown name is found when the statement runs.
    // GetErrorText adds the line to the message, GetErrorMessage gives the message alone.
    EXPECT_EQ(VScript::GetErrorText(), "unknown identifier at line 7");
    EXPECT_TRUE(VScript::IsErrorState());
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_AFTER_TARGET_HALT), -4);
    // The refusal replaces the message, so the original cause has to be read before the next call.
    EXPECT_EQ(VScript::GetErrorMessage(), "syntax error");
    EXPECT_EQ(VScript::CallFunction("Twice", 0, 1, two, &result), -4);
    EXPECT_FALSE(VScript::IsEventFunctionDefined(SCRIPT_EVENT_ON_PROJECT_LOAD));

    // Host messages keep the line of the last interpreter error.
    EXPECT_EQ(VScript::LoadFile(m_dir.filePath("missing")), -1);
    EXPECT_EQ(VScript::GetErrorText(), "file not found at line 7");
}

TEST_F(Host, ExceptionInEventFunction)
{
    g_onLog = [](I64 s) -> int {
        // Only AfterTargetReset logs this text, so the same handler lets OnProjectLoad succeed at
        // the end of the test.
        if (VScript::GetScriptString(U64(s)) == "throw")
            throw std::runtime_error("host failure");
        return 0;
    };
    ASSERT_EQ(LoadProject(kProject), 0);
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_AFTER_TARGET_RESET), -1);
    EXPECT_EQ(VScript::GetErrorMessage(), "Error in script function void AfterTargetReset (void);");
    // The exception comes from the host side, and -1 stands for no script line. The host catches
    // it, so the caller sees a return code and the call level is back at 0.
    EXPECT_EQ(VScript::GetErrorLine(), -1);
    EXPECT_TRUE(VScript::IsErrorState());
    EXPECT_EQ(VScript::GetCallLevel(), 0);
    // A new load starts afresh.
    ASSERT_EQ(LoadProject(kProject), 0);
    // In the error state this call would have returned -4.
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD), 0);
}

TEST_F(Host, SaveAndReload)
{
    ASSERT_EQ(LoadProject(kProject), 0);
    EXPECT_FALSE(VScript::IsFileChanged());
    EXPECT_EQ(VScript::ReloadIfChanged(), 0);

    // An empty text writes the loaded script, with CR+LF line ends.
    const QString copy = m_dir.filePath("copy.vdebug");
    EXPECT_EQ(VScript::SaveText(copy, QString()), 0);
    // Saving also switches the host to the new path, so the change checks below watch the copy.
    EXPECT_EQ(VScript::GetFilePath(), copy);
    // The temporary copy is needed because replace() changes the array it is called on.
    EXPECT_EQ(Read(copy), QByteArray(kProject).replace("\n", "\r\n"));
    EXPECT_FALSE(VScript::IsFileChanged());

    // The hash follows the text written, not the loaded script.
    const QString saved = QString::fromUtf8(kProject) + "int Extra(int a) { return 3; }\n";
    EXPECT_EQ(VScript::SaveText(copy, saved), 0);
    EXPECT_FALSE(VScript::IsFileChanged());
    EXPECT_EQ(VScript::ReloadIfChanged(), 0);
    // File and running script now differ: Extra is on disk, but the matching hash means that no
    // reload takes place.
    EXPECT_FALSE(VScript::GetText().contains("Extra"));

    // Changed on disk: loaded again.
    Write("copy.vdebug", kProject + "int Other(int a) { return 4; }\n");
    EXPECT_TRUE(VScript::IsFileChanged());
    // 1 reports that the file was loaded again, 0 that it was not.
    EXPECT_EQ(VScript::ReloadIfChanged(), 1);
    EXPECT_TRUE(VScript::GetText().contains("Other"));
    I64 result = 0;
    I64 one[1] = {1};
    EXPECT_EQ(VScript::CallFunction("Other", 0, 1, one, &result), 0);
    EXPECT_EQ(result, 4);

    // A file that cannot be written changes nothing.
    EXPECT_EQ(VScript::SaveText(m_dir.filePath("no/such/dir/x.vdebug"), saved), -1);
    EXPECT_EQ(VScript::GetFilePath(), copy);
}

// A project script of slow API calls (each as long as opening a file) is looked at after every call, not
// after a count of statements: the windows paint while it runs, and Cancel stops it at the next statement.
TEST_F(Host, SlowCallsLetTheWindowsPaintAndCancelStopsAtTheNextStatement)
{
    // Notes both counters at the moment the dialog appears and reports Cancel from then on.
    // LogsAtShow is -1 until Show has run, which is what IsCancelled tests. Show follows both
    // pointers unchecked, so they must be set before the view is installed.
    class CCancelOnShow : public ILongWorkView
    {
    public:
        int* Logs = nullptr;
        int* Ticks = nullptr;
        int LogsAtShow = -1;
        int TicksAtShow = -1;
        void Show(const QString&) override
        {
            LogsAtShow = *Logs;
            TicksAtShow = *Ticks;
        }
        bool IsCancelled() override { return LogsAtShow >= 0; }
        void Hide() override {}
    };
    // The loop has no end of its own, so the test finishes only if Cancel works.
    ASSERT_EQ(LoadProject("void OnProjectLoad (void) {\n  while (1) {\n    Util.Log(\"slow\");\n  }\n}\n"), 0);
    int logs = 0;
    g_onLog = [&logs](I64) {
        ++logs;
        QThread::msleep(40); // busy, as a file read is: no events meanwhile
        return 0;
    };
    int ticks = 0;
    QTimer timer;
    // A QTimer fires only when events are processed on its thread. A tick counted before the
    // dialog therefore proves that the host handled events between the slow calls.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    CCancelOnShow view;
    view.Logs = &logs;
    view.Ticks = &ticks;
    CLongWork::SetView(&view);
    CLongWork::SetShowDelay(300);
    const int result = VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD);
    // The view is a local object and must be detached before the test returns. This comes ahead of
    // the checks because a failing ASSERT leaves the function at once.
    CLongWork::SetView(nullptr);
    CLongWork::SetShowDelay(1000);
    EXPECT_EQ(result, -1);
    ASSERT_GE(view.LogsAtShow, 0) << "Cancel was never offered";
    // The dialog comes after its delay (a handful of calls), not after a thousand statements.
    EXPECT_LT(view.LogsAtShow, 100);
    EXPECT_GT(view.TicksAtShow, 0) << "no events while the script ran";
    // Equal counts mean that not one more Util.Log ran after the dialog appeared.
    EXPECT_EQ(logs, view.LogsAtShow) << "statements ran after Cancel";
    EXPECT_TRUE(VScript::GetErrorText().startsWith(QStringLiteral("stopped by the user at line ")))
        << VScript::GetErrorText().toStdString();
}

TEST_F(Host, ReplacedWhileACallRuns)
{
    ASSERT_EQ(LoadProject("void OnProjectLoad (void) { int i; while (i < 3) { Util.Log(\"x\"); i += 1; } }\n"), 0);
    // The load below is made from inside the running call, which cannot end before the load
    // returns. Waiting for it can only run out, so the limit is kept small.
    VScript::SetCloseWaitLimit(5);
    int logs = 0;
    g_onLog = [&](I64) {
        if (++logs == 1) {
            // The guard on the first log call keeps the script from being replaced more than once.
            EXPECT_EQ(VScript::LoadText("void OnProjectLoad (void) { }\nint New(int a) { return 9; }\n"), 0);
        }
        return 0;
    };
    // The old script stops at its next statement; its memory stays valid until it has unwound.
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD), 0);
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(VScript::GetCallLevel(), 0);
    EXPECT_FALSE(VScript::IsClosing());
    I64 result = 0;
    I64 one[1] = {1};
    EXPECT_EQ(VScript::CallFunction("New", 0, 1, one, &result), 0);
    EXPECT_EQ(result, 9);
}

// A file changed on disk while a function runs (a script waiting in a sleep that lets the user switch to an
// editor) is not read under it: the function finishes, the next check reads the file.
TEST_F(Host, ReloadWaitsForTheRunningFunction)
{
    const QString path = Write("p.vdebug", "void OnProjectLoad (void) { Util.Log(\"x\"); Util.Log(\"y\"); }\n");
    ASSERT_EQ(VScript::Load(path), 0);
    // The -1 is a value that is not expected from ReloadIfChanged, so the later check for 0 also
    // shows that the handler ran.
    int logs = 0, reloads = -1;
    g_onLog = [&](I64) {
        if (++logs == 1) {
            Write("p.vdebug", "void OnProjectLoad (void) { }\nint New(int a) { return 9; }\n");
            // The file already differs here, yet the answer is 0 because a function is running.
            // LoadText, in contrast, replaces a running script.
            reloads = VScript::ReloadIfChanged();
        }
        return 0;
    };
    EXPECT_EQ(VScript::CallEventFunction(SCRIPT_EVENT_ON_PROJECT_LOAD), 0);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(logs, 2) << "the running function was stopped";
    // The postponed change is not lost: the same check, made when no function runs, finds the
    // difference and loads the file.
    EXPECT_EQ(VScript::ReloadIfChanged(), 1);
    I64 result = 0;
    I64 one[1] = {1};
    EXPECT_EQ(VScript::CallFunction("New", 0, 1, one, &result), 0);
    EXPECT_EQ(result, 9);
}

} // namespace
