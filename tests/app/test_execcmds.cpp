// The Exec commands through the real main window over the fake probe library, and the project-script
// runners' log lines, results and error report.
#include "command_fixture.h"

#include "app/appenv.h"
#include "app/mainwindow.h"
#include "device/device.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "gui/console/consolewindow.h"
#include "script/commandline.h"
#include "script/projecttext.h"
#include "script/vscript.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using apptest::CCommandSuite;

enum
{
    // Run takes these numbers as they stand, so they have to agree with the numbers the
    // application gives its Exec commands.
    ID_EXEC_CONNECT = 203,
    ID_EXEC_RESET = 204,
    ID_EXEC_DOWNLOAD = 205,
    ID_EXEC_COMMAND = 206,
};

class ExecCommands : public CCommandSuite
{};

TEST_F(ExecCommands, ResultTextsAndProbeCalls)
{
    // An existing directory for the row that asks to download one: it exists but is no file, and
    // the answer is still "file not found".
    QTemporaryDir dir;
    struct EXEC_CASE
    {
        const char* Name;
        TARGET_STATE State;
        int Id;
        QStringList Args;
        const char* Text;
        const char* ProbeCall; // a call the fake probe must see (null: none expected)
    };
    // The rows also fix which check wins. A download with two arguments complains about the file
    // and not about the count, and a missing file is only reported once the target is connected
    // and halted.
    const EXEC_CASE cases[] = {
        {"connect while connected", HALTED, ID_EXEC_CONNECT, {}, "already connected", nullptr},
        {"connect with an argument", DISCONNECTED, ID_EXEC_CONNECT, {"1"}, "wrong parameter count", nullptr},
        {"connect", DISCONNECTED, ID_EXEC_CONNECT, {}, "", "Connect"},
        {"reset not connected", DISCONNECTED, ID_EXEC_RESET, {}, "not connected", nullptr},
        {"reset with an argument", HALTED, ID_EXEC_RESET, {"x"}, "wrong parameter count", nullptr},
        {"reset", HALTED, ID_EXEC_RESET, {}, "", "Reset"},
        {"download not connected", DISCONNECTED, ID_EXEC_DOWNLOAD, {"/no/such.elf"}, "not connected", nullptr},
        {"download while running", RUNNING, ID_EXEC_DOWNLOAD, {"/no/such.elf"}, "program is running", nullptr},
        {"download of a missing file", HALTED, ID_EXEC_DOWNLOAD, {"/no/such.elf"}, "file not found", nullptr},
        {"download of a directory", HALTED, ID_EXEC_DOWNLOAD, {dir.path()}, "file not found", nullptr},
        {"download without a name", HALTED, ID_EXEC_DOWNLOAD, {}, "file not found", nullptr},
        {"download, two arguments", HALTED, ID_EXEC_DOWNLOAD, {"/no/a.elf", "x"}, "file not found: /no/a.elf", nullptr},
        {"probe command without text", HALTED, ID_EXEC_COMMAND, {}, "wrong parameter count", nullptr},
        {"probe command", HALTED, ID_EXEC_COMMAND, {"SetAllowFlash = 1"}, "", "ExecCommand SetAllowFlash = 1"},
        // A path beyond Latin-1 reaches the probe as the UTF-8 the file system knows it by.
        {"probe command with a path",
         HALTED,
         ID_EXEC_COMMAND,
         {"ProjectFile = /tmp/Žluť/π.probe"},
         "",
         "ExecCommand ProjectFile = /tmp/Žluť/π.probe"},
    };
    for (const EXEC_CASE& c : cases) {
        SetTarget(c.State);
        // One sum covers the three kinds of write, so a single extra call of any of them shows up
        // in the comparison below.
        const int writesBefore = Calls("WriteU") + Calls("WriteMemEx") + Calls("BeginDownload");
        const int connectsBefore = Calls("Connect");
        EXPECT_EQ(Run(c.Id, c.Args).Text, QString::fromLatin1(c.Text)) << c.Name;
        if (c.ProbeCall) {
            // The call may reach the probe after Run has returned, hence the wait of up to three
            // seconds instead of a direct check.
            EXPECT_TRUE(devtest::WaitFor([&] { return Calls(c.ProbeCall) > 0; }, 3000)) << c.Name;
        }
        // Pending work has to run before the counts are compared, or a late write would go
        // unnoticed.
        devtest::Drain();
        // Refusals leave the target alone.
        EXPECT_EQ(Calls("WriteU") + Calls("WriteMemEx") + Calls("BeginDownload"), writesBefore) << c.Name;
        // Only the row that expects "Connect" may raise that count. QLatin1String compares the
        // characters; comparing the two pointers would not.
        if (!c.ProbeCall || QLatin1String(c.ProbeCall) != QLatin1String("Connect")) {
            EXPECT_EQ(Calls("Connect"), connectsBefore) << c.Name;
        }
    }
}

// The log file's lines (written so far) that hold the text.
QStringList _LogLines(const QString& path, const QString& text)
{
    // Lines still held by the logger would be absent from the file, so they are written out before
    // it is read.
    LOG_Flush();
    QFile f(path);
    // A file that cannot be opened gives an empty list, which callers cannot tell from a file
    // without a match.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (line.contains(text))
            lines << line.trimmed();
    return lines;
}

// Gives each test its own log file. The path is set both in the command line arguments and as the
// open log output, and both are global, so TearDown has to take them back.
class ScriptRunners : public apptest::CMainWindowSuite
{
protected:
    QTemporaryDir dir;
    QString logPath;
    void SetUp() override
    {
        logPath = dir.filePath(QStringLiteral("run.log"));
        CMDLINE_ARGS args;
        args.sLogFile = logPath;
        APP_SetCmdLineArgs(args);
        LOG_ResetForTest();
        FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, logPath.toLocal8Bit().constData());
    }
    void TearDown() override
    {
        // Flushed while the slot is still open, so that the last lines go to this test's file and
        // not into the next one.
        LOG_Flush();
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        APP_SetCmdLineArgs(CMDLINE_ARGS());
        LOG_ResetForTest();
        // A test may leave its script loaded or, like the failing event below, the script host in
        // its error state; neither may carry over.
        VScript::Reset();
    }
};

TEST_F(ScriptRunners, EventsAndFunctionsAreLoggedAndGiveTheirResults)
{
    ASSERT_EQ(VScript::LoadText(QStringLiteral("void OnProjectLoad (void) { }\n"
                                               "void TargetReset (void) { }\n"
                                               "void Named (void) { }\n")),
              0)
        << VScript::GetErrorText().toStdString();
    // The runners return 0 for a function that ran, -2 for one the script does not define and -1
    // for one that failed while running.
    EXPECT_EQ(Main->RunScriptEvent(SCRIPT_EVENT_TARGET_RESET), 0);
    // Not defined: the script host's own answer.
    EXPECT_EQ(Main->RunScriptEvent(SCRIPT_EVENT_AFTER_TARGET_HALT), -2);
    EXPECT_EQ(Main->RunScriptFunction(QStringLiteral("Named")), 0);
    EXPECT_EQ(Main->RunScriptFunction(QStringLiteral("Missing")), -2);
    const QStringList lines = _LogLines(logPath, QStringLiteral("Executing script function: "));
    // Four calls give four lines: the line is logged even when the function turns out to be
    // undefined. The size is asserted because the checks below index the list.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    // Events are logged with their whole prototype and a semicolon, functions run by name with the
    // bare name. Comparing only the end leaves room for whatever the log puts in front.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Executing script function: void TargetReset (void);")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Executing script function: void AfterTargetHalt (void);")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("Executing script function: Named")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("Executing script function: Missing")));
}

TEST_F(ScriptRunners, AFailingEventFunctionBringsUpTheConsole)
{
    CWindow* console = Main->GetFixedWindow(CMainWindow::WIN_CONSOLE);
    // The console has to be closed first, or finding it open at the end would prove nothing.
    Main->CloseWindow(console, false);
    ASSERT_FALSE(console->IsOpen());
    // Loading succeeds although NoSuchThing is unknown; the error only arises when the function
    // runs.
    ASSERT_EQ(VScript::LoadText(QStringLiteral("void OnProjectLoad (void) { }\n"
                                               "void BeforeTargetResume (void) { NoSuchThing = 1; }\n")),
              0);
    EXPECT_EQ(Main->RunScriptEvent(SCRIPT_EVENT_BEFORE_TARGET_RESUME), -1);
    EXPECT_TRUE(VScript::IsErrorState());
    EXPECT_TRUE(console->IsOpen());
}

} // namespace

namespace {

// Project commands whose refusals only the log file hears.
class LoggedProjectCommands : public ScriptRunners
{};

// A search range beyond the device's table is dropped with a warning for the log file, not for the console.
TEST_F(LoggedProjectCommands, AnMBXSearchRangeBeyondTheTableIsDropped)
{
    CDevice* dev = CDevice::Instance();
    // This is a local copy, so a change takes effect only through SetSettings. Param17 counts the
    // ranges in the table, and zero makes the whole table free.
    DEVICE_SETTINGS settings = dev->GetSettings();
    settings.Param17 = 0;
    dev->SetSettings(settings);
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    const int id = ACTION_FindIdByName(QStringLiteral("Project.AddMBXSearchRange"));
    // Fills the table exactly, with ranges that touch but do not overlap: 0x20000000, 0x20000100
    // and so on, each 0x100 long.
    for (int i = 0; i < DEVICE_MAX_MBX_RANGES; ++i)
        EXPECT_EQ(apptest::RunCommand(
                      id, {QStringLiteral("0x%1").arg(0x20000000 + 0x100 * i, 0, 16), QStringLiteral("0x100")})
                      .Text,
                  QString());
    EXPECT_TRUE(_LogLines(logPath, QStringLiteral("Buffer full")).isEmpty());
    // One range too many: the command still answers with an empty text, so only the count, the
    // table and the log show that it was dropped.
    EXPECT_EQ(apptest::RunCommand(id, {QStringLiteral("0x30000000"), QStringLiteral("0x10")}).Text, QString());
    EXPECT_EQ(dev->GetSettings().Param17, int(DEVICE_MAX_MBX_RANGES));
    // Each range takes two entries, the start first, so the last start is at 2 *
    // DEVICE_MAX_MBX_RANGES - 2. It must not have been overwritten by the extra range.
    EXPECT_NE(dev->GetSettings().MBXSearchRanges[2 * DEVICE_MAX_MBX_RANGES - 2], 0x30000000u);
    EXPECT_EQ(_LogLines(logPath, QStringLiteral("Buffer full")),
              QStringList{QStringLiteral("[W] Could not add MBX search range. Buffer full.")});
    // Gives a console line that is still on its way time to arrive before its absence is checked.
    apptest::Wait(100);
    EXPECT_TRUE(console->GetLines().filter(QStringLiteral("Buffer full")).isEmpty());
    // The copy dates from before the table was filled, so the device gets its earlier entries
    // back, with a count of zero.
    settings.Param17 = 0;
    dev->SetSettings(settings);
}

} // namespace
