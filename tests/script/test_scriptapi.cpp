// The script API's calling convention (string check, argument kinds, waits and their failures) and its
// target access (guards, cached and synchronous reads in the target's byte order, register reads, writes).
#include "scriptapi_fixture.h"

#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace apitest;

int IdOf(const char* command) { return ACTION_FindIdByName(QString::fromLatin1(command)); }

class ScriptApi : public ScriptApiTest
{
protected:
    void SetUp() override
    {
        ScriptApiTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // The guards' warnings reach only the log file.
        m_logPath = m_dir.filePath(QStringLiteral("tavrin.log"));
        HOST_CMDLINE cmd;
        cmd.LogFile = m_logPath;
        HOST_SetCmdLine(cmd);
        LOG_ResetForTest();
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath()));
    }
    void TearDown() override
    {
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        HOST_SetCmdLine(HOST_CMDLINE());
        LOG_ResetForTest();
        ScriptApiTest::TearDown();
    }
    QString Log()
    {
        LOG_Flush();
        QFile f(m_logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    void SetMemory(U32 addr, std::initializer_list<U8> bytes)
    {
        for (U8 b : bytes)
            dev.memory[addr++] = b;
    }
    void Disable(const char* command) { ACTION_EnableAction(ACTION_GetQAction(IdOf(command)), false); }

    QTemporaryDir m_dir;
    QString m_logPath;
};

// ---- calling convention ----

TEST_F(ScriptApi, StringCheckMessages)
{
    struct Case
    {
        const char* call;
        const char* ending;
    };
    const Case cases[] = {
        {"File.Open (5)", "Invalid command argument in command \"FileOpen\": 0x5 (5)"},
        {"File.Open (0)", "Invalid command argument in command \"FileOpen\": 0x0 (0)"},
        {"File.Open (-1)", "Invalid command argument in command \"FileOpen\": 0xFFFFFFFFFFFFFFFF (-1)"},
        // The first string that fails ends the call; the second is not looked at.
        {"Window.Add (7, 5)", "Invalid command argument in command \"WindowAdd\": 0x7 (7)"},
        {"Find.SourceFile (3)", "Invalid command argument in command \"FindSrcFile\": 0x3 (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        console.texts.clear();
        performed.clear();
        EXPECT_EQ(Run(c.call), -1);
        EXPECT_TRUE(performed.empty());
        EXPECT_TRUE(dev.waits.isEmpty());
        ASSERT_EQ(console.texts.size(), 1) << console.texts.join("\n").toStdString();
        EXPECT_TRUE(console.texts[0].endsWith(QString::fromLatin1(c.ending))) << console.texts[0].toStdString();
    }
    EXPECT_EQ(VAPI::_GetCommandName(nullptr), QString());
    EXPECT_EQ(VAPI::_GetCommandName("VAPI::FileOpenGen"), "FileOpen");
    EXPECT_EQ(VAPI::_GetCommandName("VAPI::EditSysVar"), "EditSysVar");
    // Without a name the message names no command.
    console.texts.clear();
    EXPECT_FALSE(VAPI::_CheckStringArg(9, nullptr));
    ASSERT_EQ(console.texts.size(), 1);
    EXPECT_TRUE(console.texts[0].endsWith("Invalid command argument: 0x9 (9)")) << console.texts[0].toStdString();
}

TEST_F(ScriptApi, ArgumentKinds)
{
    struct Case
    {
        QString text, expected;
    };
    const Case cases[] = {
        {VAPI::ArgDec(U64(-1)), "-1"},
        {VAPI::ArgDec(0x1FFFFFFFFull), "-1"}, // the 32-bit value
        {VAPI::ArgUDec(U64(-1)), "4294967295"},
        {VAPI::ArgDec64(1048576), "1048576"},
        {VAPI::ArgDec64(U64(-1)), "18446744073709551615"},
        {VAPI::ArgFlag(7), "1"},
        {VAPI::ArgFlag(0), "0"},
        {VAPI::ArgHex8(0x8000400), "0x08000400"},
        {VAPI::ArgHex8(0x1234567890ull), "0x34567890"},
        {VAPI::ArgHex(0), "0x0"},
        {VAPI::ArgHex(0x1f), "0x1F"},
        {VAPI::ArgHex(U64(-1)), "0xFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
    // Digit grouping of value displays never reaches the commands.
    const QChar separator = TextUtil::GetHexBlockSeparator();
    TextUtil::SetHexBlockSeparator(QLatin1Char(' '));
    EXPECT_EQ(VAPI::ArgHex(0x12345678), "0x12345678");
    EXPECT_EQ(VAPI::ArgHex8(0x1234), "0x00001234");
    TextUtil::SetHexBlockSeparator(separator);
}

TEST_F(ScriptApi, DisabledCommandsReturnMinusOneAndSkipTheirWaitsUnlessAlways)
{
    Disable("Debug.Continue");
    EXPECT_EQ(Run("Debug.Continue ()"), -1);
    EXPECT_TRUE(performed.empty());
    EXPECT_TRUE(dev.waits.isEmpty());
    EXPECT_EQ(commandConsole.lines, QStringList{"Debug.Continue: Command disabled"});

    Disable("Trace.ClearAllPoints");
    EXPECT_EQ(Run("Trace.ClearAllPoints ()"), -1);
    EXPECT_EQ(dev.waits, QStringList{"JT_CLEAR_ALL_TPS"});

    // Editing a data breakpoint waits for its clear and set whatever the result.
    dev.waits.clear();
    Disable("Break.EditOnData");
    EXPECT_EQ(Run("Break.EditOnData (0x20000000, 0, 0, 0, 0, 0)"), -1);
    EXPECT_EQ(dev.waits, (QStringList{"JT_CLEAR_WPS", "JT_SET_WPS"}));
}

TEST_F(ScriptApi, FailingHandlersGiveTheirResultWithoutWaits)
{
    results.insert(IdOf("File.Open"), -3);
    results.insert(IdOf("Break.SetOnData"), -1);
    EXPECT_EQ(Run("File.Open (\"missing.elf\")"), -3);
    EXPECT_EQ(Run("Break.SetOnData (0x20000000, 0, 0, 0, 0, 0)"), -1);
    EXPECT_TRUE(dev.waits.isEmpty()) << dev.waits.join(", ").toStdString();
}

// A job wait that times out (or whose device thread stopped) fails the call: the script must not go on as if
// the download or write had been done.
TEST_F(ScriptApi, JobWaitTimeOutFailsTheCall)
{
    dev.waitResults.insert(JT_END_DOWNLOAD, -1);
    EXPECT_EQ(Run("File.Open (\"app.elf\")"), -1);
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(Run("Target.WriteU32 (0x20000000, 1)"), -1);
    EXPECT_EQ(dev.waits, (QStringList{"JT_END_DOWNLOAD", "JT_WRITE_MEM", "JT_END_DOWNLOAD"}));

    dev.waits.clear();
    dev.waitResults.insert(JT_STEP_INTO, -1);
    EXPECT_EQ(Run("Debug.StepInto ()"), -1);
    EXPECT_EQ(dev.waits, QStringList{"JT_STEP_INTO"}) << "no further wait after a failed one";
}

TEST_F(ScriptApi, JobWaitDeliversNotificationsUpToItsJob)
{
    // Nothing queued: the wait gives 1 after delivering at most 100 pending records.
    for (int i = 0; i < 150; ++i)
        dev.events.push_back(DEVICE_EVENT{DE_STATUS_MSG, 0, 0, QByteArray()});
    EXPECT_EQ(VAPI::_WaitForJob(JT_HALT, false), 1);
    EXPECT_EQ(dev.dispatched, 100);
    EXPECT_EQ(dev.events.size(), 50u);

    // The pump stops after its own job's completion; later records stay for the GUI's pump.
    dev.events.clear();
    dev.dispatched = 0;
    DEVICE_JOB other = {}, mine = {};
    other.SeqNo = 6;
    mine.SeqNo = 7;
    dev.waitResults.insert(JT_CONTINUE, 7);
    dev.events.push_back(DEVICE_EVENT{DE_JOB_DONE, reinterpret_cast<U64>(&other), 0, QByteArray()});
    dev.events.push_back(DEVICE_EVENT{DE_JOB_DONE, reinterpret_cast<U64>(&mine), 0, QByteArray()});
    dev.events.push_back(DEVICE_EVENT{DE_STATUS_MSG, 0, 0, QByteArray()});
    EXPECT_EQ(VAPI::_WaitForJob(JT_CONTINUE, true), 7);
    EXPECT_EQ(dev.dispatched, 2);
    EXPECT_EQ(dev.events.size(), 1u);
    EXPECT_EQ(dev.waits.last(), "JT_CONTINUE*");
}

TEST_F(ScriptApi, HaltWaitGivesUpWithoutChangingTheResult)
{
    dev.halted = false;
    results.insert(IdOf("Debug.Halt"), 4);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Run("Debug.Halt ()"), 4);
    EXPECT_GE(t.elapsed(), 100);
    EXPECT_FALSE(VAPI::_WaitForHalt());
    dev.halted = true;
    EXPECT_TRUE(VAPI::_WaitForHalt());
}

TEST_F(ScriptApi, ConnectWait)
{
    VAPI_SetWaitLimits(50, 50);
    // Reported, and no connect job left: connected.
    EXPECT_EQ(Run("Debug.Connect ()"), 0);
    // A connect job still queued, or the state not reported yet: the wait runs into its limit.
    dev.connectQueued = true;
    EXPECT_EQ(Run("Debug.Start ()"), -1);
    dev.connectQueued = false;
    dev.haltReported = false;
    EXPECT_EQ(Run("Debug.Connect ()"), -1);
    // Without a device thread there is nothing to wait for.
    dev.threadRunning = false;
    EXPECT_EQ(Run("Debug.Connect ()"), 0);
    // A command that failed is not waited for. The state is still not reported, so a wait would run into
    // the whole limit; a long limit keeps a slow run (sanitizers, a loaded machine) far below it.
    VAPI_SetWaitLimits(60000, 60000);
    results.insert(IdOf("Debug.Start"), -2);
    dev.threadRunning = true;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Run("Debug.Start ()"), -2);
    EXPECT_LT(t.elapsed(), 30000);
}

TEST_F(ScriptApi, ResetWait)
{
    VAPI_SetWaitLimits(50, 50);
    results.insert(IdOf("Debug.Reset"), 3);
    EXPECT_EQ(Run("Debug.Reset ()"), 3);
    // Not done within the limit, or the device thread gone: -1.
    dev.resetDone = false;
    EXPECT_EQ(Run("Debug.Reset ()"), -1);
    dev.threadRunning = false;
    EXPECT_EQ(Run("Debug.Reset ()"), -1);
    // Disabled: the command's -1, at once while the flag is still set from the previous reset.
    dev.threadRunning = true;
    dev.resetDone = true;
    Disable("Debug.Reset");
    EXPECT_EQ(Run("Debug.Reset ()"), -1);
}

// ---- functions with their own rules ----

TEST_F(ScriptApi, SysVarAndPreference)
{
    const SYSVAR_DESC* traceSource = SysVars::GetRow(VAR_TRACE_SOURCE);
    const U64 saved = SysVars::GetValue(traceSource);
    U64 seen = 99;
    QObject::connect(ACTION_GetQAction(IdOf("Edit.SysVar")), &QAction::triggered,
                     [&] { seen = SysVars::GetValue(traceSource); });
    SysVars::SetValue(traceSource, 1, false);
    EXPECT_EQ(Run("Edit.SysVar (VAR_TRACE_SOURCE, 3)"), 0);
    EXPECT_EQ(seen, 3u) << "set before the command runs";
    SysVars::SetValue(traceSource, saved, false);

    performed.clear();
    EXPECT_EQ(Run("Edit.SysVar (88, 0)"), -1);
    EXPECT_EQ(Run("Edit.Preference (5000, 1)"), -1);
    EXPECT_TRUE(performed.empty());

    // A variable holding text takes a script string only.
    int textVar = -1;
    for (int i = 0; i < SYSVAR_COUNT && textVar < 0; ++i)
        if (SysVars::IsString(SysVars::GetRow(i)))
            textVar = i;
    ASSERT_GE(textVar, 0);
    console.texts.clear();
    EXPECT_EQ(Run(QStringLiteral("Edit.SysVar (%1, 5)").arg(textVar)), -1);
    EXPECT_TRUE(performed.empty());
    ASSERT_EQ(console.texts.size(), 1);
    EXPECT_TRUE(console.texts[0].contains("in command \"EditSysVar\": 0x5 (5)")) << console.texts[0].toStdString();

    // The preference setter's own result does not matter.
    results.insert(IdOf("Edit.Preference"), -1);
    EXPECT_EQ(Run("Edit.Preference (PREF_TAB_SPACING, 4)"), 0);
}

TEST_F(ScriptApi, SymbolicArgumentsWithoutNameAreEmpty)
{
    VScript::SetGuiConstantNames({"COLOR_A"}, {"FONT_A"});
    EXPECT_EQ(Run("Debug.SetResetMode (3)"), 0);
    EXPECT_EQ(Run("Edit.Color (40, \"red\")"), 0);
    EXPECT_EQ(Run("Edit.Font (-1, \"Mono\")"), 0);
    EXPECT_EQ(Run("Break.SetEx (0x400, 7)"), 0);
    EXPECT_EQ(Run("Trace.SetPoint (2, \"main.c:3\")"), 0);
    EXPECT_EQ(Commands(), "Debug.SetResetMode(); Edit.Color(|red); Edit.Font(|Mono); Break.SetEx(0x00000400|); "
                          "Trace.SetPoint(|main.c:3)");
}

TEST_F(ScriptApi, WaitsThatDependOnArguments)
{
    const SYSVAR_DESC* traceSource = SysVars::GetRow(VAR_TRACE_SOURCE);
    const U64 saved = SysVars::GetValue(traceSource);
    struct Case
    {
        const char* call;
        U64 traceSource;
        QStringList waits;
    };
    const Case cases[] = {
        {"Project.SetMBX (0)", 1, {"JT_STOP_MBX"}},
        {"Project.SetMBX (2)", 1, {"JT_START_MBX"}},
        {"Project.SetSWO (0, \"6 MHz\", \"72 MHz\")", 1, {}},
        {"Project.ConfigSWO (\"6 MHz\", \"72 MHz\")", 1, {}},
        {"Project.ConfigSWO (\"6 MHz\", \"72 MHz\")", 3, {"JT_START_SWO_TRACE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        SysVars::SetValue(traceSource, c.traceSource, false);
        dev.waits.clear();
        Run(c.call);
        EXPECT_EQ(dev.waits, c.waits);
    }
    SysVars::SetValue(traceSource, saved, false);
}

// ---- target access ----

TEST_F(ScriptApi, ReadsAreCachedAndFollowTheTargetByteOrder)
{
    SetMemory(0x20000000, {0x12, 0x34, 0x56, 0x78, 0x80, 0xFF});
    EXPECT_EQ(Run("Target.ReadU32 (0x20000000)"), 0x78563412);
    EXPECT_EQ(Run("Target.ReadU32 (0x20000000)"), 0x78563412);
    EXPECT_EQ(dev.syncReads, 1) << "the second read is answered by the cache";
    // Answered by the cache even while the target cannot be reached.
    dev.connected = false;
    EXPECT_EQ(Run("Target.ReadU16 (0x20000002)"), 0x7856);
    dev.connected = true;
    EXPECT_EQ(Run("Target.ReadU16 (0x20000004)"), 0xFF80) << "zero-extended";
    EXPECT_EQ(Run("Target.ReadU8 (0x20000005)"), 0xFF);
    // A big-endian target's word reads as the target means it.
    dev.bigEndian = true;
    EXPECT_EQ(Run("Target.ReadU32 (0x20000000)"), 0x12345678);
    EXPECT_EQ(Run("Target.ReadU16 (0x20000004)"), 0x80FF);
    EXPECT_TRUE(performed.empty()) << "the readers perform no command";
}

// A read that fails returns -1 and says so on the console, never the zero or stale bytes of the cache.
TEST_F(ScriptApi, FailedReadsReturnMinusOne)
{
    SetMemory(0x20000000, {1, 2});
    EXPECT_EQ(Run("Target.ReadU16 (0x20000000)"), 0x0201); // now cached
    struct Case
    {
        const char* call;
        bool connected, halted, bma;
        const char* warning; // in the log file, or null
    };
    const Case cases[] = {
        {"Target.ReadU32 (0x20000000)", false, true, false, "cannot access target memory: target not connected"},
        {"Target.ReadU32 (0x20000000)", true, false, false,
         "cannot access target memory: target not halted and background memory access not supported"},
        // Reachable, but two of the four bytes cannot be read.
        {"Target.ReadU32 (0x20000000)", true, true, false, nullptr},
        {"Target.ReadU8 (0x30000000)", true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        dev.connected = c.connected;
        dev.halted = c.halted;
        dev.bma = c.bma;
        console.texts.clear();
        EXPECT_EQ(Run(c.call), -1);
        ASSERT_EQ(console.texts.size(), 1);
        EXPECT_TRUE(console.texts[0].contains("could not read target memory at 0x")) << console.texts[0].toStdString();
        if (c.warning) {
            EXPECT_TRUE(Log().contains(c.warning, Qt::CaseInsensitive)) << Log().toStdString();
        }
    }
    // Without the device thread nothing is read and nothing warned about.
    dev.threadRunning = false;
    EXPECT_EQ(Run("Target.ReadU8 (0x20000004)"), -1);
    // Running with background access reads.
    dev.threadRunning = true;
    dev.halted = false;
    dev.bma = true;
    SetMemory(0x20000010, {0xAA});
    EXPECT_EQ(Run("Target.ReadU8 (0x20000010)"), 0xAA);
}

TEST_F(ScriptApi, RegisterReads)
{
    dev.regMap.insert(15, 40);
    dev.regMap.insert(0, 41);
    dev.regs.insert(40, 0x123456789ull);
    dev.regs.insert(41, 7);
    dev.regs.insert(5, 0xFFFFFFFF00000010ull);
    names.core.insert("R5", 5);
    names.cp.append("CONTROL");
    dev.cpRegs.insert("CONTROL", 2);
    struct Case
    {
        const char* call;
        I64 expected;
    };
    const Case byNumber[] = {
        {"Target.GetReg (\"15\")", 0x23456789},  {"Target.GetReg (\"0xF\")", 0x23456789},
        {"Target.GetReg (\"017\")", 0x23456789}, {"Target.GetReg (\"0\")", 7},
        {"Target.GetReg (\"16\")", -1}, // the plugin maps it to nothing
        {"Target.GetReg (\"R5\")", -1}, // names are unknown until the register window registers them
        {"Target.GetReg (\"NOSUCHREG\")", -1},
    };
    for (const Case& c : byNumber)
        EXPECT_EQ(Run(c.call), c.expected) << c.call;
    VAPI_SetRegisterNames(&names);
    const Case byName[] = {
        {"Target.GetReg (\"R5\")", 0x10},
        {"Target.GetReg (\"CONTROL\")", 2},
        {"Target.GetReg (\"NOSUCHREG\")", -1},
        {"Target.GetReg (\"15\")", 0x23456789},
    };
    for (const Case& c : byName)
        EXPECT_EQ(Run(c.call), c.expected) << c.call;
    // A coprocessor register without the plugin's read reads as 0.
    dev.cpRegRead = false;
    EXPECT_EQ(Run("Target.GetReg (\"CONTROL\")"), 0);
    // Never while the target runs.
    dev.halted = false;
    EXPECT_EQ(Run("Target.GetReg (\"R5\")"), -1);
    EXPECT_TRUE(Log().contains("cannot access target registers: target not halted", Qt::CaseInsensitive));
    dev.connected = false;
    EXPECT_EQ(Run("Target.GetReg (\"R5\")"), -1);
    EXPECT_TRUE(Log().contains("cannot access target registers: target not connected", Qt::CaseInsensitive));
    EXPECT_EQ(Run("Target.GetReg (5)"), -1);
    EXPECT_TRUE(performed.empty());
}

TEST_F(ScriptApi, GuardsRefuseWritesWithoutPerforming)
{
    struct Case
    {
        const char* call;
        bool connected, halted, bma;
        I64 expected;
    };
    const Case cases[] = {
        {"Target.WriteU32 (0x20000000, 1)", true, false, false, -1},
        {"Target.WriteU32 (0x20000000, 1)", true, false, true, 0},
        {"Target.FillMemory (0x20000000, 4, 0)", false, true, false, -1},
        {"Target.LoadMemory (\"m.bin\", 0x20000000)", true, false, false, -1},
        {"Target.SaveMemory (\"m.bin\", 0x20000000, 4)", false, false, false, -1},
        {"Target.SetReg (\"R0\", 1)", true, false, true, -1}, // registers need a halted target
        {"Target.SetReg (\"R0\", 1)", true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        dev.connected = c.connected;
        dev.halted = c.halted;
        dev.bma = c.bma;
        performed.clear();
        EXPECT_EQ(Run(c.call), c.expected);
        EXPECT_EQ(performed.size(), c.expected < 0 ? 0u : 1u);
    }
    EXPECT_EQ(VAPI::_WriteTargetMem(0x20000000, 3, 1), -1) << "no write of three bytes";
}

} // namespace
