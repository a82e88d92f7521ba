// Writing settings back into OnProjectLoad of a project file: which lines go, where the new ones are
// placed, that everything else stays byte for byte, and the failures that leave the file untouched.
#include "project_fixture.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace prjtest;

namespace {

// A project with both markers, a comment and a user line that mention a setting command, a nested
// block, odd indentation (tabs, four blanks, trailing blanks) and a function of the user's own.
const QByteArray kMarked = "// My board\n"
                           "void OnProjectLoad (void) {\n"
                           "  //\n"
                           "  // Dialog-generated settings\n"
                           "  //\n"
                           "  Project.SetDevice (\"OLD\");\n"
                           "      Project.SetTargetIF (\"JTAG\");   \n"
                           "    Project.AddSvdFile (\"cpu.svd\");\n"
                           "  //\n"
                           "  // User settings\n"
                           "  //\n"
                           "\t// Project.SetDevice (\"commented\");\n"
                           "  /* Project.SetDevice (\"block comment\");\n"
                           "  Project.SetDevice (\"still comment\"); */\n"
                           "    if (1) {\n"
                           "      Project.SetDevice (\"nested\");\n"
                           "    }\n"
                           "  Util.Log (\"Project.SetDevice is set\");\n"
                           "  Project.SetDeviceName (\"a longer name\");\n"
                           "  File.Open (\"$(ProjectDir)/app.elf\");\n"
                           "}\n"
                           "\n"
                           "int MyHelper (int a) {\n"
                           "\treturn a * 2;   // {\n"
                           "}\n";

// Only two lines differ from kMarked. The six-blank SetTargetIF line with its trailing blanks
// gives way to one with the standard two-blank indent, and SetDevice changes its value. The other
// SetDevice mentions stay: those in comments, in the string, in the nested block and at the start
// of the longer name SetDeviceName. AddSvdFile also sits in the dialog section but is no probe
// setting, so it keeps its four blanks. The text uses bare line feeds; the comparisons convert it
// with CrLfText.
const QByteArray kMarkedAfter = "// My board\n"
                                "void OnProjectLoad (void) {\n"
                                "  //\n"
                                "  // Dialog-generated settings\n"
                                "  //\n"
                                "  Project.SetDevice (\"NEW\");\n"
                                "  Project.SetTargetIF (\"SWD\");\n"
                                "    Project.AddSvdFile (\"cpu.svd\");\n"
                                "  //\n"
                                "  // User settings\n"
                                "  //\n"
                                "\t// Project.SetDevice (\"commented\");\n"
                                "  /* Project.SetDevice (\"block comment\");\n"
                                "  Project.SetDevice (\"still comment\"); */\n"
                                "    if (1) {\n"
                                "      Project.SetDevice (\"nested\");\n"
                                "    }\n"
                                "  Util.Log (\"Project.SetDevice is set\");\n"
                                "  Project.SetDeviceName (\"a longer name\");\n"
                                "  File.Open (\"$(ProjectDir)/app.elf\");\n"
                                "}\n"
                                "\n"
                                "int MyHelper (int a) {\n"
                                "\treturn a * 2;   // {\n"
                                "}\n";

// Both commands belong to the dialog section, so the new lines are expected under the first marker
// in this order.
const QStringList kProbeLines = {QStringLiteral("Project.SetDevice (\"NEW\");"),
                                 QStringLiteral("Project.SetTargetIF (\"SWD\");")};

// Adds a log file and default variables to the project fixture. Warnings can then be checked by
// their text, and a variable changed in one test cannot add or drop lines in the next.
class WriteBack : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        LogPath = Path(QStringLiteral("tavrin.log"));
        HOST_CMDLINE cmd;
        cmd.LogFile = LogPath;
        // The log path goes in by way of the command line, and the slot is then opened on what
        // APP_GetLogFilePath returns. The command line must therefore be set first, or Warnings
        // would read a different file from the one being written.
        HOST_SetCmdLine(cmd);
        LOG_ResetForTest();
        // The slot is released before it is opened again, so a log left open by earlier code does
        // not stay attached to it.
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        ASSERT_TRUE(FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_LOG, APP_GetLogFilePath()));
        ResetSysVars();
    }
    // Every variable but the three the device holds back to its default.
    static void ResetSysVars()
    {
        // The held variables are skipped by index, both ends included. This depends on the order
        // of the enum: a variable inserted between VAR_TIF_SPEED and VAR_TIF_SCAN_CHAIN_LEN would
        // no longer be reset here.
        for (int i = 0; i < SYSVAR_COUNT; ++i)
            if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
                SysVars::ResetToDefault(i);
    }
    void TearDown() override
    {
        // The log is closed while its path is still set. After that the command line and the
        // variables go back to their defaults, and the base class comes last, when the log file is
        // no longer held open.
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_LOG);
        HOST_SetCmdLine(HOST_CMDLINE());
        LOG_ResetForTest();
        ResetSysVars();
        ProjectTest::TearDown();
    }
    // The warnings of the program log (they reach only the log file).
    QString Warnings()
    {
        // Entries may still be buffered, so they are flushed before the file is read. The result
        // is the whole log and not just what was added since the last call, so a match can also
        // come from an earlier write in the same test.
        LOG_Flush();
        return QString::fromLatin1(ReadBytes(LogPath));
    }
    QString LogPath;
};

TEST_F(WriteBack, ReplacesOnlyTheManagedLinesAndKeepsTheRest)
{
    const QString path = LoadProject(QStringLiteral("p.vdebug"), CrLf(kMarked));
    ASSERT_TRUE(Project->WriteProbeSettings(kProbeLines));
    // Compared as std::string because gtest then prints a mismatch as text rather than as a list
    // of byte values.
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText(kMarkedAfter));
    EXPECT_TRUE(Console.Texts.contains(QStringLiteral("Vantle settings were written to the project file")));

    // Twice: still one line per setting, and nothing else moves.
    ASSERT_TRUE(Project->WriteProbeSettings(kProbeLines));
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText(kMarkedAfter));

    // Only SetDevice is passed this time, yet the SetTargetIF line has to go as well. What is
    // removed follows from the fixed list of probe setting names and not from the lines handed in,
    // so a setting left out of the call disappears from the file.
    ASSERT_TRUE(Project->WriteProbeSettings({QStringLiteral("Project.SetDevice (\"THIRD\");")}));
    QByteArray third = kMarkedAfter;
    third.replace("  Project.SetDevice (\"NEW\");\n  Project.SetTargetIF (\"SWD\");\n",
                  "  Project.SetDevice (\"THIRD\");\n");
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText(third));
}

TEST_F(WriteBack, LinesOfEachKindGoToTheirSection)
{
    const QString path = Write(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n"
                                                           "  //\n  // Dialog-generated settings\n  //\n"
                                                           "  //\n  // User settings\n  //\n"
                                                           "}\n");
    // The last argument names the commands to remove. It is empty here, so the call only inserts.
    // The variable line comes first in the input but lands under the user marker, while the other
    // two go under the dialog marker and keep their relative order.
    ASSERT_TRUE(Project->WriteSettings(path, true,
                                       {QStringLiteral("Edit.SysVar (VAR_TRACE_CORE_CLOCK, 1000);"),
                                        QStringLiteral("Project.AddSvdFile (\"a.svd\");"),
                                        QStringLiteral("Target.AddMemorySegment (\"RAM\", 0x20000000, 0x1000);")},
                                       {}));
    // The input was stored with bare line feeds, but the result has a carriage return before every
    // one. A successful write thus normalises the line ends of the entire file, including lines it
    // did not otherwise touch.
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText("void OnProjectLoad (void) {\n"
                                                      "  //\n  // Dialog-generated settings\n  //\n"
                                                      "  Project.AddSvdFile (\"a.svd\");\n"
                                                      "  Target.AddMemorySegment (\"RAM\", 0x20000000, 0x1000);\n"
                                                      "  //\n  // User settings\n  //\n"
                                                      "  Edit.SysVar (VAR_TRACE_CORE_CLOCK, 1000);\n"
                                                      "}\n"));
}

TEST_F(WriteBack, WithoutMarkersTheLinesGoToTheTopOfTheBody)
{
    const QByteArray original = "void OnProjectLoad (void) {\n"
                                "    Util.Log (\"mine\");\n"
                                "\tProject.SetDevice (\"OLD\");\n"
                                "}\n";
    // The old SetDevice line is indented with a tab and stands below a user line. It must be found
    // there and removed, while its replacement goes directly after the opening brace.
    const QString path = Write(QStringLiteral("p.vdebug"), original);
    ASSERT_TRUE(Project->WriteSettings(
        path, true,
        {QStringLiteral("Project.SetDevice (\"NEW\");"), QStringLiteral("Edit.Preference (PREF_TAB_SPACING, 4);")},
        {QStringLiteral("Project.SetDevice")}));
    const QByteArray expected = "void OnProjectLoad (void) {\n"
                                "  Project.SetDevice (\"NEW\");\n"
                                "  Edit.Preference (PREF_TAB_SPACING, 4);\n"
                                "    Util.Log (\"mine\");\n"
                                "}\n";
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText(expected));
    const QString warnings = Warnings();
    // Each missing marker has its own warning, and neither stops the write: the call above still
    // returned true.
    EXPECT_TRUE(warnings.contains(
        QStringLiteral("[W] Could not find dialog-generated text section in script function 'OnProjectLoad'")));
    EXPECT_TRUE(warnings.contains(
        QStringLiteral("[W] Could not find user settings text section in script function 'OnProjectLoad'")));

    // Edit.Preference is not in the name list now, so the line from the first call stays.
    // SetDevice is taken out and put back at the top of the body, ahead of it.
    ASSERT_TRUE(Project->WriteSettings(path, true, {QStringLiteral("Project.SetDevice (\"NEW\");")},
                                       {QStringLiteral("Project.SetDevice")}));
    // These replacements take both lines out and put them back in the same place, so the text ends
    // up equal to expected. Repeating the write without markers must neither duplicate a line nor
    // change the order.
    QByteArray again = expected;
    again.replace("  Edit.Preference (PREF_TAB_SPACING, 4);\n", "");
    again.replace("  Project.SetDevice (\"NEW\");\n", "");
    again.replace("{\n", "{\n  Project.SetDevice (\"NEW\");\n  Edit.Preference (PREF_TAB_SPACING, 4);\n");
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText(again));
}

TEST_F(WriteBack, AnEmptyBodyGetsDialogLinesBeforeUserLines)
{
    const QString path = Write(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n}\n");
    // File.Open is passed first but is a user line, so it comes out second. With no markers both
    // kinds share one insertion point, and the order between the kinds has to be kept there.
    ASSERT_TRUE(Project->WriteSettings(
        path, true, {QStringLiteral("File.Open (\"a.elf\");"), QStringLiteral("Project.SetDevice (\"X\");")}, {}));
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText("void OnProjectLoad (void) {\n"
                                                      "  Project.SetDevice (\"X\");\n"
                                                      "  File.Open (\"a.elf\");\n"
                                                      "}\n"));
}

TEST_F(WriteBack, FailuresLeaveTheFileUntouched)
{
    struct Case
    {
        const char* Name;
        QByteArray Text;
        const char* Reason;
    };
    // The first case has a SetDevice line, but in another function, which must not be used as a
    // substitute. In the second the function starts but has no closing brace, so its body has no
    // end and the same message results. An empty file is reported as unreadable before any
    // position is looked for.
    const Case cases[] = {
        {"no OnProjectLoad", "void TargetReset (void) {\n  Project.SetDevice (\"OLD\");\n}\n",
         "could not determine text insertion position.\nVerify that script function 'OnProjectLoad' is present."},
        {"body never closed", "void OnProjectLoad (void) {\n  Project.SetDevice (\"OLD\");\n",
         "could not determine text insertion position.\nVerify that script function 'OnProjectLoad' is present."},
        {"empty file", "", "file contents could not be read"},
    };
    for (const Case& c : cases) {
        // The cases share one shell and one console. Without clearing, the exact comparison of
        // SaveErrors would also see the previous reason, and the console checks could match an
        // older message.
        Shell.SaveErrors.clear();
        Console.Texts.clear();
        const QString path = Write(QStringLiteral("p.vdebug"), c.Text);
        // WriteProbeSettings takes no path; it works on the script's current file, which has to be
        // set for each case.
        VScript::SetFilePath(path);
        EXPECT_FALSE(Project->WriteProbeSettings(kProbeLines)) << c.Name;
        // The bytes are compared without any conversion, so even the change of line ends that a
        // successful write makes would be noticed here.
        EXPECT_EQ(ReadBytes(path), c.Text) << c.Name;
        EXPECT_EQ(Shell.SaveErrors, QStringList{QString::fromLatin1(c.Reason)}) << c.Name;
        EXPECT_TRUE(
            Console.Texts.contains(QStringLiteral("Error writing project settings: ") + QString::fromLatin1(c.Reason)))
            << c.Name;
        EXPECT_FALSE(Console.Texts.contains(QStringLiteral("Vantle settings were written to the project file")))
            << c.Name;
    }
}

// A file size limit makes the write itself fail (permissions do not stop the test's user).
TEST_F(WriteBack, AFailedWriteIsReportedAndNotLoggedAsWritten)
{
    const QString path = LoadProject(QStringLiteral("p.vdebug"), CrLf(kMarked));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write call fails with EFBIG instead and the program can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 64 bytes is far less than the project text, so the write cannot complete. Only the soft
    // limit is lowered; the hard limit stays, which lets the process raise the soft one again
    // without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later because the limit holds for the whole process,
    // including any file the test framework or the log writes. The limit is lifted before the
    // signal handler is restored, so no write in between can end the process.
    const bool ok = Project->WriteProbeSettings(kProbeLines);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    // Overwriting the file in place would have left at most 64 bytes of it. The old content must
    // survive in full.
    EXPECT_EQ(ReadBytes(path), CrLf(kMarked)) << "no half-written project";
    // The reason is the system's: the user learns that the disk is full, not only that the write failed.
    const QString reason =
        QStringLiteral("file could not be written: ") + path + QStringLiteral(": ") + qt_error_string(EFBIG);
    EXPECT_EQ(Shell.SaveErrors, QStringList{reason});
    EXPECT_TRUE(Console.Texts.contains(QStringLiteral("Error writing project settings: ") + reason));
    EXPECT_FALSE(Console.Texts.contains(QStringLiteral("Vantle settings were written to the project file")));
}

TEST_F(WriteBack, AMissingProjectFileIsFirstSavedUnderAChosenName)
{
    // An empty path stands for a dialog closed without a choice. The given file does not exist, so
    // a name is asked for, and without one the write fails with its own reason.
    Shell.ChosenPath = QString();
    EXPECT_FALSE(Project->WriteSettings(Path(QStringLiteral("none.vdebug")), true, kProbeLines, {}));
    EXPECT_EQ(Shell.SaveErrors, QStringList{"project file path not specified"});
    EXPECT_EQ(Shell.DialogArgs.value(0), QStringLiteral("Save Project as..."));

    // Cleared so that the final check covers only the second call.
    Shell.SaveErrors.clear();
    Shell.ChosenPath = Path(QStringLiteral("chosen.vdebug"));
    // The device name differs from the value being written. If the newly saved project names the
    // device, that line must be replaced and not joined by a second one, which is why OLD may not
    // appear in the result.
    Device.Name = QStringLiteral("OLD");
    // An empty path leads to the dialog just as a missing file does. The settings then go into the
    // file just saved under the chosen name.
    ASSERT_TRUE(Project->WriteSettings(QString(), true, {QStringLiteral("Project.SetDevice (\"NEW\");")},
                                       {QStringLiteral("Project.SetDevice")}));
    const QByteArray written = ReadBytes(Shell.ChosenPath);
    EXPECT_TRUE(written.contains("  Project.SetDevice (\"NEW\");\r\n")) << written.constData();
    EXPECT_FALSE(written.contains("OLD"));
    EXPECT_TRUE(Shell.SaveErrors.isEmpty());
}

TEST_F(WriteBack, SystemVariablesAndPreferences)
{
    // The timestamp preference appears twice and in two spellings, one with blanks and a text
    // value, one without blanks and with a number. Both have to be recognised as the same setting,
    // while the tab spacing line between them stays.
    const QString path = Write(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n"
                                                           "  //\n  // Dialog-generated settings\n  //\n"
                                                           "  //\n  // User settings\n  //\n"
                                                           "  Edit.Preference (PREF_TIMESTAMP_FORMAT, \"Time\");\n"
                                                           "  Edit.Preference (PREF_TAB_SPACING, 8);\n"
                                                           "  Edit.Preference(PREF_TIMESTAMP_FORMAT,2);\n"
                                                           "}\n");
    const SYSVAR_DESC* format = SysVars::GetRow(PREF_TIMESTAMP_FORMAT);
    ASSERT_FALSE(SysVars::IsNonDefault(format));
    // The same call with the same value 2 gives two different results in this test. Whether a line
    // is written depends on the variable's own state, which is still the default here, and not on
    // the argument.
    ASSERT_TRUE(Project->WriteSysVar(path, PREF_TIMESTAMP_FORMAT, 2));
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText("void OnProjectLoad (void) {\n"
                                                      "  //\n  // Dialog-generated settings\n  //\n"
                                                      "  //\n  // User settings\n  //\n"
                                                      "  Edit.Preference (PREF_TAB_SPACING, 8);\n"
                                                      "}\n"))
        << "a preference at its default is only removed";

    // Now the variable differs from its default, so the next call must write a line. The one after
    // it must replace that line, which is why the name is counted and expected once.
    ASSERT_EQ(SysVars::SetValue(format, 2, false), 0);
    const QString text = SysVars::GetValueText(format, 2);
    ASSERT_TRUE(Project->WriteSysVar(path, PREF_TIMESTAMP_FORMAT, 2));
    ASSERT_TRUE(Project->WriteSysVar(path, PREF_TIMESTAMP_FORMAT, 2));
    const QString written = QString::fromLatin1(ReadBytes(path));
    EXPECT_EQ(written.count(QStringLiteral("PREF_TIMESTAMP_FORMAT")), 1) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("  Edit.Preference (PREF_TIMESTAMP_FORMAT, ")))
        << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("  Edit.Preference (PREF_TAB_SPACING, 8);")));

    // SYSVAR_COUNT is one past the last valid index, so there is no variable to write and the call
    // is refused.
    EXPECT_FALSE(Project->WriteSysVar(path, SYSVAR_COUNT, 0));
}

TEST_F(WriteBack, SystemSettingLines)
{
    EXPECT_TRUE(CProject::GetSystemSettingLines().isEmpty()) << "all at their defaults";
    // The symbol is set before the emulation flag, but its line comes out after it. The lines
    // follow the fixed order of GetSystemSettingsNames, not the order in which the values were
    // changed. The access width has a command of its own, the other two use Edit.SysVar, and text
    // values are put in quotes.
    ASSERT_EQ(SysVars::SetValue(SysVars::GetRow(VAR_ACCESS_WIDTH), 4, false), 0);
    ASSERT_EQ(SysVars::SetValueFromText(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL), "start", false), 0);
    ASSERT_EQ(SysVars::SetValue(SysVars::GetRow(VAR_ALLOW_BMA_EMULATION), 1, false), 0);
    const QStringList lines = CProject::GetSystemSettingLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Target.SetAccessWidth ("))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Edit.SysVar (VAR_ALLOW_BMA_EMULATION, ")))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("Edit.SysVar (VAR_BREAK_AT_THIS_SYMBOL, \"start\");"));

    // Two of these lines are system settings with outdated values, one in each section. The trace
    // clock also uses Edit.SysVar but belongs to the trace settings, so it must survive: lines are
    // matched by variable and not by command alone.
    const QString path = Write(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n"
                                                           "  //\n  // Dialog-generated settings\n  //\n"
                                                           "  Target.SetAccessWidth (AW_BYTE);\n"
                                                           "  //\n  // User settings\n  //\n"
                                                           "  Edit.SysVar (VAR_BREAK_AT_THIS_SYMBOL, \"main\");\n"
                                                           "  Edit.SysVar (VAR_TRACE_CORE_CLOCK, 1000);\n"
                                                           "}\n");
    VScript::SetFilePath(path);
    // Nothing is passed in: the file is the script's current one and the lines come from the
    // variables set above.
    ASSERT_TRUE(Project->WriteSystemSettings());
    const QString written = QString::fromLatin1(ReadBytes(path));
    EXPECT_FALSE(written.contains(QStringLiteral("AW_BYTE")));
    EXPECT_FALSE(written.contains(QStringLiteral("\"main\"")));
    EXPECT_TRUE(written.contains(QStringLiteral("VAR_TRACE_CORE_CLOCK, 1000")));
    // Both this line and the next one checked must directly follow the closing comment line of a
    // marker. Two lines can only do so in different places, so the settings were split between the
    // sections and not written as one block.
    EXPECT_TRUE(written.contains(QStringLiteral("  //\r\n  ") + lines[0] + QStringLiteral("\r\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("  //\r\n  ") + lines[1]));
    EXPECT_TRUE(Console.Texts.contains(QStringLiteral("System settings were written to the project file")));
}

TEST_F(WriteBack, NameLists)
{
    // The pattern allows anything between the command and the variable name, such as the blank and
    // the bracket. It therefore picks out the line of one variable and leaves other Edit.SysVar
    // lines alone.
    EXPECT_EQ(CProject::GetVarPattern(VAR_TRACE_CORE_CLOCK), QStringLiteral("Edit.SysVar.*VAR_TRACE_CORE_CLOCK"));
    EXPECT_EQ(CProject::GetVarPattern(PREF_TAB_SPACING), QStringLiteral("Edit.SysVar.*PREF_TAB_SPACING"));
    EXPECT_TRUE(CProject::GetVarPattern(SYSVAR_COUNT).isNull());
    // Access width, breakpoint type and memory zone each appear twice, as a variable and as a
    // command of their own. A project may use either form, and an old line has to be found in
    // both. The order matters too, since the comparison is exact.
    EXPECT_EQ(
        CProject::GetSystemSettingsNames(),
        (QStringList{"Edit.SysVar.*VAR_ACCESS_WIDTH", "Target.SetAccessWidth", "Edit.SysVar.*VAR_ALLOW_BMA_EMULATION",
                     "Edit.SysVar.*VAR_BREAK_AT_THIS_SYMBOL", "Edit.SysVar.*VAR_BREAKPOINT_TYPE", "Project.SetBPType",
                     "Edit.SysVar.*VAR_MEM_ZONE_RUNNING", "Project.SetMemZoneRunning",
                     "Edit.SysVar.*VAR_TARGET_POWER_ON", "Edit.SysVar.*VAR_VERIFY_DOWNLOAD"}));
    EXPECT_EQ(CProject::GetTraceSettingsNames(),
              (QStringList{"Project.SetTraceSource", "Project.SetTraceTiming", "Project.SetTracePortWidth",
                           "Project.SetTraceFile", "Project.ConfigSWO", "Edit.SysVar.*VAR_TRACE_MAX_INST_CNT",
                           "Edit.SysVar.*VAR_TRACE_TIMESTAMPS_ENABLED", "Edit.SysVar.*VAR_TRACE_CORE_CLOCK"}));
    EXPECT_EQ(CProject::GetProbeSettingsNames().size(), 7);
    EXPECT_EQ(CProject::GetMemoryMapCommandNames(), QStringList{"Target.AddMemorySegment"});
    // The name is what stands before the arguments, so a full line is cut down to its command and
    // a bare name comes back unchanged.
    EXPECT_EQ(GetCommandNames({QStringLiteral("Project.SetDevice (\"X\");"), QStringLiteral("File.Open")}),
              (QStringList{"Project.SetDevice", "File.Open"}));
}

TEST_F(WriteBack, BodyBoundsIgnoreBracesInCommentsAndStrings)
{
    // The function name also appears in the leading comment, which must not be taken for the
    // definition. Three closing braces come before the real one: in a line comment, in a string
    // and in a block comment. Stopping at any of them would cut the body short.
    const QString text = QStringLiteral("/* OnProjectLoad */\n"
                                        "void OnProjectLoad (void) {\n"
                                        "  // }\n"
                                        "  Util.Log (\"}\");\n"
                                        "  /* } */\n"
                                        "}\n");
    // Both start at -1, which is no valid position, so a call that reports success without setting
    // them fails the checks below.
    int start = -1;
    int end = -1;
    ASSERT_EQ(CProject::FindLoadFunctionBody(text, start, end), 0);
    // The start is the first character of the line after the opening brace and the end is the
    // closing brace itself. Here that gives 48 (20 characters of comment line plus 28 of function
    // header) and 83, so the body is the 35 characters in between.
    EXPECT_EQ(start, text.indexOf(QStringLiteral("  // }")));
    EXPECT_EQ(end, text.lastIndexOf(QLatin1Char('}')));
    EXPECT_EQ(CProject::FindLoadFunctionBody(QStringLiteral("void TargetReset (void) {\n}\n"), start, end), -1);
    EXPECT_TRUE(
        Warnings().contains(QStringLiteral("Could not determine text bounds of script function OnProjectLoad")));
}

TEST_F(WriteBack, LoadFunctionContains)
{
    EXPECT_FALSE(Project->LoadFunctionContains(QStringLiteral("Project.SetTraceTiming"))) << "no project file";
    // SetTraceFile appears in a comment before the function and as a real call in TargetReset,
    // both outside the body of OnProjectLoad. A search through the whole file would find it; the
    // answer must still be false.
    LoadProject(QStringLiteral("p.vdebug"), "// Project.SetTraceFile\n"
                                            "void OnProjectLoad (void) {\n"
                                            "  Project.SetTraceTiming (1, 2, 3, 4);\n"
                                            "}\n"
                                            "void TargetReset (void) {\n"
                                            "  Project.SetTraceFile (\"t\", 1, 0);\n"
                                            "}\n");
    EXPECT_TRUE(Project->LoadFunctionContains(QStringLiteral("Project.SetTraceTiming")));
    EXPECT_FALSE(Project->LoadFunctionContains(QStringLiteral("Project.SetTraceFile")));
}

} // namespace
