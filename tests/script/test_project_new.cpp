// New projects: the setting lines of the current settings and of the command line, and saving a
// project under a name.
#include "project_fixture.h"

#include "foundation/fileutil.h"
#include "script/commandline.h"

using namespace prjtest;

namespace {

// Checks how the state of the debugger is turned into script lines: numbers become names, a speed
// of 4000000 becomes "4 MHz", and paths below a known directory get its macro.
TEST_F(ProjectTest, CurrentSettingLines)
{
    Device.Name = QStringLiteral("STM32F407VG");
    Device.HostIF = 1;
    Device.TargetIF = 1;
    Device.Speed = 4000000;
    // The fake finder maps a macro to its directory. This lets the absolute and the macro form of
    // the same file be recognised as one, and "/opt/tavrin/Config" be written as
    // "$(InstallDir)/Config".
    Finder.Dirs[QStringLiteral("$(InstallDir)")] = QStringLiteral("/opt/tavrin");
    Project->AddSvdFile(QStringLiteral("/opt/tavrin/Config/CPU/Cortex-M4.svd"));
    // Lies outside the known directory, so it is written as it is.
    Project->AddSvdFile(QStringLiteral("/boards/periph.svd"));
    // Listed once however often and in whichever form it is added (the wizard adds the core's file in its
    // macro form, the opening step as an absolute path).
    Project->AddSvdFile(QStringLiteral("/opt/tavrin/Config/CPU/Cortex-M4.svd"));
    Project->AddSvdFile(QStringLiteral("$(InstallDir)/Config/CPU/Cortex-M4.svd"));
    // Four adds of two different files give two lines, in the order in which the files were first
    // added.
    EXPECT_EQ(Project->GetCurrentSettingLines(),
              (QStringList{"Project.SetDevice (\"STM32F407VG\");", "Project.SetHostIF (\"USB\", \"\");",
                           "Project.SetTargetIF (\"SWD\");", "Project.SetTIFSpeed (\"4 MHz\");",
                           "Project.AddSvdFile (\"$(InstallDir)/Config/CPU/Cortex-M4.svd\");",
                           "Project.AddSvdFile (\"/boards/periph.svd\");"}));

    // A data file in the project directory, and both forms of the directory as substitutes.
    Project->ClearSvdFiles();
    // With the description files gone, the first four lines are device, host interface, target
    // interface and speed. The checks below therefore start at index 4. The capitals in this path
    // are needed to get two different forms of the directory.
    VScript::SetFilePath(QStringLiteral("/Work/Proj/app.vdebug"));
    Finder.Dirs[QStringLiteral("$(ProjectDir)")] = QStringLiteral("/Work/Proj");
    Project->SetDataFile(QStringLiteral("/Work/Proj/build/app.elf"));
    const QStringList lines = Project->GetCurrentSettingLines();
    // The first substitute has the directory as spelled, the second has it in lower case. Both
    // lead to the same macro.
    EXPECT_EQ(lines.mid(4), (QStringList{"File.Open (\"$(ProjectDir)/build/app.elf\");",
                                         "Project.AddPathSubstitute (\"/Work/Proj\", \"$(ProjectDir)\");",
                                         "Project.AddPathSubstitute (\"/work/proj\", \"$(ProjectDir)\");"}));
    // A directory named in lower case has one form: one substitute, not the same line twice.
    VScript::SetFilePath(QStringLiteral("/work/proj/app.vdebug"));
    Finder.Dirs[QStringLiteral("$(ProjectDir)")] = QStringLiteral("/work/proj");
    Project->SetDataFile(QStringLiteral("/work/proj/build/app.elf"));
    EXPECT_EQ(Project->GetCurrentSettingLines().mid(4),
              (QStringList{"File.Open (\"$(ProjectDir)/build/app.elf\");",
                           "Project.AddPathSubstitute (\"/work/proj\", \"$(ProjectDir)\");"}));
    // No command keeps the arguments it was given for formatting.
    for (const char* name : {"Project.SetDevice", "File.Open", "Project.AddPathSubstitute"})
        EXPECT_TRUE(ACTION_GetArgs(ACTION_FindIdByName(QLatin1String(name))).isEmpty()) << name;
}

// Goes through the interface numbers and their names. A number without a name, such as host
// interface 0 or 3 and target interface 2, still gives a line, with an empty string in it.
TEST_F(ProjectTest, InterfaceNames)
{
    struct Case
    {
        int HostIF;
        int TargetIF;
        const char* HostLine;
        const char* TargetLine;
    };
    const Case cases[] = {
        {1, 0, "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"JTAG\");"},
        {2, 1, "Project.SetHostIF (\"IP\", \"\");", "Project.SetTargetIF (\"SWD\");"},
        {0, 2, "Project.SetHostIF (\"\", \"\");", "Project.SetTargetIF (\"\");"},
        {3, 3, "Project.SetHostIF (\"\", \"\");", "Project.SetTargetIF (\"FINE\");"},
        {1, 7, "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"cJTAG\");"},
    };
    for (const Case& c : cases) {
        Device.HostIF = c.HostIF;
        Device.TargetIF = c.TargetIF;
        // The lines come in a fixed order, with the host interface at index 1 and the target
        // interface at index 2. value() gives an empty string for a list that is too short, so the
        // check fails instead of reading past its end.
        const QStringList lines = Project->GetCurrentSettingLines();
        EXPECT_EQ(lines.value(1), QString::fromLatin1(c.HostLine)) << c.HostIF;
        EXPECT_EQ(lines.value(2), QString::fromLatin1(c.TargetLine)) << c.TargetIF;
    }
}

// Checks which lines a set of command line arguments gives, which arguments are required, and what
// is logged when one is missing.
TEST_F(ProjectTest, LinesFromTheCommandLine)
{
    // The register file is found in two steps: the device name gives a core number and the core
    // number gives the file. A device that is not in the first table, like NOPE below, gets no
    // AddSvdFile line but is still accepted.
    Device.KnownCores[QStringLiteral("STM32F407VG")] = 14;
    Shell.CpuSvdByCore[14] = QStringLiteral("$(InstallDir)/Config/CPU/Cortex-M4.svd");
    // Error is null for the cases that succeed; Lines is not looked at for those that fail.
    struct Case
    {
        const char* Name;
        PROJECT_CMDLINE Args;
        bool Ok;
        QStringList Lines;
        const char* Error;
    };
    // Holds just the three required arguments. The other cases are made from it, so each shows
    // only what it changes.
    PROJECT_CMDLINE base;
    base.Device = QStringLiteral("STM32F407VG");
    base.HostIF = QStringLiteral("USB");
    base.TargetIF = QStringLiteral("SWD");
    // Changes a copy, so base stays complete for the next case.
    auto with = [&](auto set) {
        PROJECT_CMDLINE a = base;
        set(a);
        return a;
    };
    const QStringList head = {"Project.SetDevice (\"STM32F407VG\");", "Project.SetHostIF (\"USB\", \"\");",
                              "Project.SetTargetIF (\"SWD\");"};
    const QString cpuSvd = QStringLiteral("Project.AddSvdFile (\"$(InstallDir)/Config/CPU/Cortex-M4.svd\");");
    // The required arguments are checked in the order device, host interface, target interface,
    // and the first missing one ends the check. With only the device given, the message therefore
    // names the host interface and says nothing of the target interface.
    const Case cases[] = {
        {"minimal", base, true, head + QStringList{cpuSvd}, nullptr},
        {"no device",
         with([](PROJECT_CMDLINE& a) { a.Device = QString(); }),
         false,
         {},
         "Failed to create project from command line arguments: required argument \"device\" is missing."},
        {"no host interface",
         with([](PROJECT_CMDLINE& a) { a.HostIF = QString(); }),
         false,
         {},
         "Failed to create project from command line arguments: required argument \"host interface\" is missing."},
        {"nothing but the device",
         with([](PROJECT_CMDLINE& a) { a.HostIF = a.TargetIF = QString(); }),
         false,
         {},
         "Failed to create project from command line arguments: required argument \"host interface\" is missing."},
        {"no target interface",
         with([](PROJECT_CMDLINE& a) { a.TargetIF = QString(); }),
         false,
         {},
         "Failed to create project from command line arguments: required argument \"target interface\" is missing."},
        {"everything",
         with([](PROJECT_CMDLINE& a) {
             a.HostIF = QStringLiteral("IP");
             // The identifier becomes the second argument of SetHostIF, which is an empty string
             // in the cases without one.
             a.HostIdent = QStringLiteral("192.168.0.7");
             a.Speed = QStringLiteral("4 MHz");
             a.VantleScriptFile = QStringLiteral("/s/init.vantlescript");
             // Two numbers are written without quotes, as SetJTAGConfig (1, 5). The next case has
             // three numbers: its line is left out, and the creation still succeeds without a
             // message.
             a.JtagConfig = QStringLiteral("1,5");
             // The program comes last, after the register file, whatever the order of the
             // assignments here.
             a.ProgramFile = QStringLiteral("/p/app.elf");
         }),
         true,
         {"Project.SetDevice (\"STM32F407VG\");", "Project.SetHostIF (\"IP\", \"192.168.0.7\");",
          "Project.SetTargetIF (\"SWD\");", "Project.SetTIFSpeed (\"4 MHz\");",
          "Project.SetVantleScript (\"/s/init.vantlescript\");", "Project.SetJTAGConfig (1, 5);", cpuSvd,
          "File.Open (\"/p/app.elf\");"},
         nullptr},
        {"scan chain of three numbers", with([](PROJECT_CMDLINE& a) { a.JtagConfig = QStringLiteral("1,5,7"); }), true,
         head + QStringList{cpuSvd}, nullptr},
        {"unknown device",
         with([](PROJECT_CMDLINE& a) { a.Device = QStringLiteral("NOPE"); }),
         true,
         {"Project.SetDevice (\"NOPE\");", "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"SWD\");"},
         nullptr},
    };
    for (const Case& c : cases) {
        // The log is shared by the cases, so a message from the one before would be taken for one
        // of this case.
        Console.Texts.clear();
        // The old entry shows both rules for the output list: success replaces its contents, and
        // failure leaves it alone.
        QStringList lines = {QStringLiteral("untouched")};
        EXPECT_EQ(CProject::CreateFromCmdLine(c.Args, lines), c.Ok) << c.Name;
        if (c.Ok) {
            EXPECT_EQ(lines, c.Lines) << c.Name;
            EXPECT_TRUE(Console.Texts.isEmpty()) << c.Name;
        } else {
            EXPECT_EQ(lines, QStringList{"untouched"}) << c.Name;
            EXPECT_EQ(Console.Texts, QStringList{QString::fromLatin1(c.Error)}) << c.Name;
        }
    }
}

// Follows the arguments all the way into the script text: CreateFromCmdLine makes the lines, and
// New sorts them into the two blocks of OnProjectLoad.
TEST_F(ProjectTest, NewProjectFromTheCommandLine)
{
    PROJECT_CMDLINE args;
    args.Device = QStringLiteral("STM32F407VG");
    args.HostIF = QStringLiteral("USB");
    args.TargetIF = QStringLiteral("SWD");
    args.ProgramFile = QStringLiteral("/p/app.elf");
    QStringList lines;
    ASSERT_TRUE(CProject::CreateFromCmdLine(args, lines));
    // The order matters here: Close forgets the path, SetFilePath names the new project, and New
    // then uses that name.
    Project->Close();
    VScript::SetFilePath(Path(QStringLiteral("cmd.vdebug")));
    Project->New(lines);
    const QString text = VScript::GetText();
    // Device and interfaces go into the dialog block, while File.Open goes into the user block.
    // There is no AddSvdFile line, because this test gives the device no known core.
    EXPECT_TRUE(text.contains(QStringLiteral("void OnProjectLoad (void) {\n"
                                             "  //\n  // Dialog-generated settings\n  //\n"
                                             "  Project.SetDevice (\"STM32F407VG\");\n"
                                             "  Project.SetHostIF (\"USB\", \"\");\n"
                                             "  Project.SetTargetIF (\"SWD\");\n"
                                             "  //\n  // User settings\n  //\n"
                                             "  File.Open (\"/p/app.elf\");\n"
                                             "}\n")))
        << text.toStdString();
    EXPECT_EQ(Project->GetFilePath(), Path(QStringLiteral("cmd.vdebug")));
    EXPECT_TRUE(Project->IsModified());
}

// A loaded project of the user's own: its functions and comments survive a save under a new name,
// and the settings in it are those of the debugger now.
TEST_F(ProjectTest, SaveAsKeepsTheUsersFunctions)
{
    // Each part checks something else: a comment before the first function, a host line with an
    // identifier the debugger does not hold, a substitute for another macro than the project
    // directory, a note among the user settings, and two functions the save has no business with.
    const QByteArray original = "// Board bring-up project\n"
                                "void OnProjectLoad (void) {\n"
                                "  //\n  // Dialog-generated settings\n  //\n"
                                "  Project.SetDevice (\"OLD\");\n"
                                "  Project.SetHostIF (\"USB\", \"123456\");\n"
                                "  Project.SetTargetIF (\"JTAG\");\n"
                                "  Project.AddPathSubstitute (\"/mnt/share\", \"$(SharedDir)\");\n"
                                "  //\n  // User settings\n  //\n"
                                "  // keep this note\n"
                                "  File.Open (\"$(ProjectDir)/app.elf\");\n"
                                "}\n"
                                "\n"
                                "void AfterTargetHalt (void) {\n"
                                "  Util.Log (\"halted\");\n"
                                "}\n"
                                "\n"
                                "int Twice (int a) {\n"
                                "  return a * 2;\n"
                                "}\n";
    LoadProject(QStringLiteral("old.vdebug"), original);
    // The state to be saved differs from the loaded script in device and target interface. A speed
    // of 0 is written as "Automatic".
    Device.Name = QStringLiteral("NEW");
    Device.HostIF = 1;
    Device.TargetIF = 1;
    Device.Speed = 0;
    Project->SetModified(true);
    // The directory is made here because a save into a missing one fails.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("copy")));
    const QString copy = Path(QStringLiteral("copy/new.vdebug"));

    ASSERT_TRUE(Project->Save(copy));
    EXPECT_EQ(Project->GetFilePath(), copy);
    EXPECT_FALSE(Project->IsModified());
    const std::string written = ReadBytes(copy).toStdString();
    // Device and target interface are replaced, and the speed line is new. The host line is kept
    // since its interface is still USB; a generated line would have lost "123456". The generated
    // lines move to the top of the block, with the kept ones after them. The file is written with
    // CRLF line ends although the original had LF.
    EXPECT_EQ(written, CrLfText("// Board bring-up project\n"
                                "void OnProjectLoad (void) {\n"
                                "  //\n  // Dialog-generated settings\n  //\n"
                                "  Project.SetDevice (\"NEW\");\n"
                                "  Project.SetTargetIF (\"SWD\");\n"
                                "  Project.SetTIFSpeed (\"Automatic\");\n"
                                "  Project.SetHostIF (\"USB\", \"123456\");\n"
                                "  Project.AddPathSubstitute (\"/mnt/share\", \"$(SharedDir)\");\n"
                                "  //\n  // User settings\n  //\n"
                                "  // keep this note\n"
                                "  File.Open (\"$(ProjectDir)/app.elf\");\n"
                                "}\n"
                                "\n"
                                "void AfterTargetHalt (void) {\n"
                                "  Util.Log (\"halted\");\n"
                                "}\n"
                                "\n"
                                "int Twice (int a) {\n"
                                "  return a * 2;\n"
                                "}\n"));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("old.vdebug"))), original) << "the old file stays";
    // The save changes the project's path but does not load the new file, so the script in memory
    // still names the old device.
    EXPECT_TRUE(VScript::GetText().contains(QStringLiteral("Project.SetDevice (\"OLD\");")))
        << "the loaded script stays as it was";
}

// A setting the debugger has no value for must not overwrite the one in the file with an empty
// string. Device, host interface and target interface therefore stay as the user wrote them.
TEST_F(ProjectTest, SaveKeepsSettingsTheDebuggerDoesNotKnow)
{
    const QByteArray own = "void OnProjectLoad (void) {\n"
                           "  //\n  // Dialog-generated settings\n  //\n"
                           "  Project.SetDevice (\"MINE\");\n"
                           "  Project.SetHostIF (\"IP\", \"10.0.0.1\");\n"
                           "  Project.SetTargetIF (\"SWD\");\n"
                           "  //\n  // User settings\n  //\n"
                           "}\n";
    LoadProject(QStringLiteral("p.vdebug"), own);
    // Set after the load, so that nothing from loading the script can be left in the fake device
    // when the save reads it.
    Device = FakeDevice(); // no device name, no host or target interface
    const QString copy = Path(QStringLiteral("copy.vdebug"));
    ASSERT_TRUE(Project->Save(copy));
    QByteArray expected = own;
    // The speed is the exception: 0 has a text of its own, so its line is added at the top of the
    // block. The search text includes the comment line before SetDevice, which fixes the place
    // where the line goes in.
    expected.replace("  //\n  Project.SetDevice", "  //\n  Project.SetTIFSpeed (\"Automatic\");\n  Project.SetDevice");
    EXPECT_EQ(ReadBytes(copy).toStdString(), CrLfText(expected));
}

// A path written relative to the project directory would point elsewhere after the project has
// moved, so the save has to work it out anew.
TEST_F(ProjectTest, SaveAsRewritesTheDataFileAgainstTheNewDirectory)
{
    LoadProject(QStringLiteral("old.vdebug"), "void OnProjectLoad (void) {\n"
                                              "  //\n  // Dialog-generated settings\n  //\n"
                                              "  Project.AddPathSubstitute (\"OLDDIR\", \"$(ProjectDir)\");\n"
                                              "  //\n  // User settings\n  //\n"
                                              "  File.Open (\"$(ProjectDir)/app.elf\");\n"
                                              "}\n");
    // The program stays in the old directory while the project moves to copy. Keeping
    // "$(ProjectDir)/app.elf" would then mean copy/app.elf, which is another file.
    Project->SetDataFile(Path(QStringLiteral("app.elf")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("copy")));
    const QString copy = Path(QStringLiteral("copy/new.vdebug"));
    // From here on the macro stands for the new directory. This has to be set before the save,
    // which uses it to shorten paths.
    Finder.Dirs[QStringLiteral("$(ProjectDir)")] = Path(QStringLiteral("copy"));
    ASSERT_TRUE(Project->Save(copy));
    const QByteArray written = ReadBytes(copy);
    const QByteArray dir = Path(QStringLiteral("copy")).toUtf8();
    // The substitute for the project directory is replaced, not kept beside the new one.
    // Substitutes for other macros are kept, as the test of the user's functions shows.
    EXPECT_FALSE(written.contains("OLDDIR")) << written.constData();
    // A single File.Open means that the old line was replaced and no second one was added.
    EXPECT_EQ(written.count("File.Open"), 1);
    // The program lies above the new project directory, so its path is written in full. The
    // closing brace in the search text shows that the line is the last one of the function.
    EXPECT_TRUE(written.contains("  File.Open (\"" + Path(QStringLiteral("app.elf")).toUtf8() + "\");\r\n}"))
        << written.constData();
    // Only this line is looked for, not the complete text, since a directory with capitals in its
    // path gets a second substitute in lower case.
    EXPECT_TRUE(written.contains("  Project.AddPathSubstitute (\"" + dir + "\", \"$(ProjectDir)\");\r\n"));
}

// Changes the file on disk after the load, then saves to the same path. The settings have to be
// put into the text that is on disk now, since writing back the loaded text would lose the added
// function.
TEST_F(ProjectTest, SaveKeepsEditsMadeToTheFileSinceItWasLoaded)
{
    struct Case
    {
        const char* Name;
        QByteArray Loaded;
    };
    // In the second case the stray "foo" keeps the script from being parsed, which must not stop a
    // later save from keeping the repaired file.
    const Case cases[] = {
        {"loaded", "void OnProjectLoad (void) {\n  Project.SetDevice (\"OLD\");\n}\n"},
        {"failed to parse", "void OnProjectLoad (void) {\n  Project.SetDevice (\"OLD\");\n}\nfoo\n"},
    };
    Device.Name = QStringLiteral("NEW");
    for (const Case& c : cases) {
        const QString path = LoadProject(QStringLiteral("p.vdebug"), c.Loaded);
        QByteArray edited = c.Loaded;
        // Repairs the second case; in the first there is nothing to replace.
        edited.replace("foo\n", "");
        edited += "int Edited (void) {\n  return 1;\n}\n";
        WriteBytes(path, edited);
        ASSERT_TRUE(Project->Save(path)) << c.Name;
        const QByteArray written = ReadBytes(path);
        EXPECT_TRUE(written.contains("int Edited (void) {\r\n  return 1;\r\n}\r\n")) << c.Name << written.constData();
        EXPECT_TRUE(written.contains("  Project.SetDevice (\"NEW\");\r\n")) << c.Name;
        // The new device name has to take the place of the old one, not stand beside it.
        EXPECT_FALSE(written.contains("OLD")) << c.Name;
    }
}

// With no script loaded and no file at the path there is nothing to merge into, so the complete
// generated project is written, including its event functions.
TEST_F(ProjectTest, SaveWithoutALoadedScriptWritesTheGeneratedProject)
{
    Device.Name = QStringLiteral("DEV");
    const QString path = Path(QStringLiteral("fresh.vdebug"));
    ASSERT_TRUE(Project->Save(path));
    const QByteArray text = ReadBytes(path);
    EXPECT_TRUE(text.contains("  Project.SetDevice (\"DEV\");\r\n"));
    EXPECT_TRUE(text.contains("void AfterTargetHalt (void) {"));
    // The script holds its text with LF line ends and the file has CRLF, so they are compared
    // after conversion. The conversion works on a copy because replace changes the array it is
    // called on.
    EXPECT_EQ(VScript::GetText().toUtf8(), QByteArray(text).replace("\r\n", "\n")) << "and loads it";
    EXPECT_EQ(Project->GetFilePath(), path);
}

// A failed save must leave path, directory and modified state alone. The project would otherwise
// point to a file that does not exist, or count as saved while its changes are not on disk.
TEST_F(ProjectTest, AFailedSaveIsReportedAndKeepsTheProject)
{
    const QString path = LoadProject(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n}\n");
    Project->SetModified(true);
    // The missing parent directories make the write fail, since the save does not create them.
    const QString target = Path(QStringLiteral("no/such/dir/p.vdebug"));
    EXPECT_FALSE(Project->Save(target));
    EXPECT_EQ(Project->GetFilePath(), path);
    EXPECT_EQ(Project->GetDirPath(), Dir.path());
    EXPECT_TRUE(Project->IsModified());
    // The shell gets exactly one error. Its text is put together below with the system's own
    // message for ENOENT, so the check does not depend on how the system words it.
    ASSERT_EQ(Shell.SaveErrors.size(), 1);
    // With the system's reason: the folder is not there.
    const QString reason =
        QStringLiteral("file could not be written: ") + target + QStringLiteral(": ") + qt_error_string(ENOENT);
    EXPECT_EQ(Shell.SaveErrors[0], reason);
    // The log gets the same reason as the shell, with a prefix that says what was being written.
    EXPECT_TRUE(Console.Texts.contains(QStringLiteral("Error writing project settings: ") + reason));
}

// For a project from the command line the save takes its settings from the arguments, not from the
// state of the debugger. That is why the expected text has no speed line: no speed was given,
// whereas a save from the debugger's state would add "Automatic".
TEST_F(ProjectTest, SaveOfACommandLineProjectWritesItsSettingsIntoTheFile)
{
    PROJECT_CMDLINE args;
    args.Device = QStringLiteral("NEWDEV");
    args.HostIF = QStringLiteral("USB");
    args.TargetIF = QStringLiteral("SWD");
    // Both calls are needed: the first stores the arguments, the second tells the save to use
    // them.
    Project->SetCmdLine(args);
    Project->SetFromCmdLine(true);
    const QByteArray original = "void OnProjectLoad (void) {\n"
                                "  //\n  // Dialog-generated settings\n  //\n"
                                "  Project.SetDevice (\"OLD\");\n"
                                "  //\n  // User settings\n  //\n"
                                "  Util.Log (\"mine\");\n"
                                "}\n";
    // The file is only written to disk and not loaded, so the user's Util.Log line can survive
    // only if the save reads the file at its target path.
    const QString path = Write(QStringLiteral("cmd.vdebug"), original);
    ASSERT_TRUE(Project->Save(path));
    EXPECT_EQ(ReadBytes(path).toStdString(), CrLfText("void OnProjectLoad (void) {\n"
                                                      "  //\n  // Dialog-generated settings\n  //\n"
                                                      "  Project.SetDevice (\"NEWDEV\");\n"
                                                      "  Project.SetHostIF (\"USB\", \"\");\n"
                                                      "  Project.SetTargetIF (\"SWD\");\n"
                                                      "  //\n  // User settings\n  //\n"
                                                      "  Util.Log (\"mine\");\n"
                                                      "}\n"));
    EXPECT_TRUE(Console.Texts.contains(QStringLiteral("Project settings were written to the project file")));
}

// Checks what the dialog is given and what comes back, with and without a project file.
TEST_F(ProjectTest, SaveAsDialog)
{
    // Stands for a dialog that returns no file; SaveAs passes this on as a null string.
    Shell.ChosenPath = QString();
    EXPECT_TRUE(Project->SaveAs().isNull());
    // The arguments are the title, the starting place and the file filter. Without a project file
    // the dialog starts in the home directory.
    EXPECT_EQ(Shell.DialogArgs,
              (QStringList{"Save Project as...", QDir::homePath(), FileUtil::GetProjectFileFilter()}));
    const QString path = LoadProject(QStringLiteral("p.vdebug"), "void OnProjectLoad (void) {\n}\n");
    Shell.ChosenPath = Path(QStringLiteral("x.vdebug"));
    EXPECT_EQ(Project->SaveAs(), Shell.ChosenPath);
    // With a project loaded the dialog starts at that project's own path instead.
    EXPECT_EQ(Shell.DialogArgs.value(1), path);
}

} // namespace
