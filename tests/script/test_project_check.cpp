// The project check: its findings in order, the checks that need a known device, repeated commands,
// and that every finding reaches the program log once per project.
#include "project_fixture.h"

using namespace prjtest;

namespace {

// Each line stands for one rule of the repeat check. SetDevice occurs three times but is named
// once. SetTargetIF counts as repeated although its second occurrence is in a comment. AddSvdFile
// may occur repeatedly, and Util.Log is not reported. Broken uses an undeclared name, so calling
// it puts the script into its error state.
const QByteArray kRepeats = "void OnProjectLoad (void) {\n"
                            "  Project.SetDevice (\"A\");\n"
                            "  Project.SetTargetIF (\"SWD\");\n"
                            "  Project.SetDevice (\"B\");\n"
                            "  // Project.SetTargetIF (\"JTAG\");\n"
                            "  Project.SetDevice (\"C\");\n"
                            "  Project.AddSvdFile (\"a.svd\");\n"
                            "  Project.AddSvdFile (\"b.svd\");\n"
                            "  Project.AddSvdFile (\"c.svd\");\n"
                            "  Util.Log (\"no command\");\n"
                            "}\n"
                            "void Broken (void) {\n"
                            "  int x;\n"
                            "  x = nope;\n"
                            "}\n";

// The findings are compared as finished texts with their number, so a change of wording in the
// program has to be repeated in these constants.
const QString kNoDevice = QStringLiteral("Project warning (2068): the target device has not been specified.");
const QString kNimbra =
    QStringLiteral("Project warning (2074): the target application seems to be using Nimbra, but Nimbra-awareness is "
                   "not enabled. To enable Nimbra-awareness in Tavrin, add command "
                   "'Project.SetOSPlugin(\"NimbraPlugin\")' to the project file.");
const QString kFreeRtos =
    QStringLiteral("Project warning (2075): the target application seems to be using FreeRTOS, but "
                   "FreeRTOS-awareness is not enabled. To enable FreeRTOS-awareness in Tavrin, add command "
                   "'Project.SetOSPlugin(\"FreeRTOSPlugin_<port>\") to the project file.");
const QString kNoCpuSvd =
    QStringLiteral("Project warning (2070): CPU register set description file not found (specify with "
                   "'Project.AddSvdFile') - debugging w/o core registers.");
const QString kNoPlugin =
    QStringLiteral("Project warning (2073): the core support plugin for the selected target could not be loaded. In "
                   "order to specify the plugin's file location manually, add command "
                   "'Project.SetCorePlugin(filepath)' to the project file. Debug controls are disabled.");
const QString kNotExecutable =
    QStringLiteral("ELF error (1035): this ELF file cannot be executed on the selected target.");
const QString kDataOrder =
    QStringLiteral("ELF error (1036): the ELF file's data endianess does not match the target configuration.");
const QString kInstOrder =
    QStringLiteral("ELF error (1037): the ELF file's instruction endianess does not match the target configuration.");

// Collects the findings that need no device and fixes their order: load messages, script failure,
// repeated commands, operating system hints and last the missing device.
TEST_F(ProjectTest, FindingsWithoutADeviceInTheirOrder)
{
    LoadProject(QStringLiteral("p.vdebug"), kRepeats);
    VScript::CallFunction(QStringLiteral("Broken"), 0, 0, nullptr, nullptr);
    // Taken from the script itself, so the expected finding does not depend on the wording of the
    // interpreter.
    const QString scriptError = VScript::GetErrorText();
    ASSERT_FALSE(scriptError.isEmpty());
    Project->AddLoadMessage(QStringLiteral("Project warning (2071): file not found: /p/app.elf."));
    // Each symbol name stands for one operating system: NB_Global leads to the Nimbra hint and
    // pxCurrentTCB to the FreeRTOS hint.
    Runtime.Symbols = {QStringLiteral("NB_Global"), QStringLiteral("pxCurrentTCB")};

    EXPECT_EQ(Project->CheckSettings(),
              (QStringList{"Project warning (2071): file not found: /p/app.elf.",
                           "Project warning (2076): script interpretation failure: " + scriptError + ".",
                           "Project warning (2080): project command specified twice: Project.SetDevice.",
                           "Project warning (2080): project command specified twice: Project.SetTargetIF.", kNimbra,
                           kFreeRtos, kNoDevice}));
    // This list holds the bare error text, without the prefix and number that CheckSettings puts
    // around it.
    EXPECT_EQ(Project->GetScriptErrors(), QStringList{scriptError});
}

// Without project text the list stays empty. With kRepeats each repeated command is named once, in
// the order in which the commands appear.
TEST_F(ProjectTest, RepeatedCommands)
{
    QStringList names;
    Project->FindRepeatedCommands(names);
    EXPECT_TRUE(names.isEmpty()) << "no project text";
    LoadProject(QStringLiteral("p.vdebug"), kRepeats);
    Project->FindRepeatedCommands(names);
    EXPECT_EQ(names, (QStringList{"Project.SetDevice", "Project.SetTargetIF"}));
}

// Sets up a missing core plugin, a program for another target and a missing description file,
// which would each be a finding for a known device. With core id 0 the check stops at the unknown
// device and reports none of them.
TEST_F(ProjectTest, AnUnknownDeviceSkipsTheDeviceChecks)
{
    Device.Name = QStringLiteral("NOPE");
    Device.CoreId = 0;
    Runtime.CorePlugin = false;
    Runtime.ImageOpen = true;
    Runtime.RunsOnTarget = false;
    Project->AddSvdFile(QStringLiteral("missing.svd"));
    EXPECT_EQ(Project->CheckSettings(), QStringList{"Project warning (2069): target device NOPE is unknown."});
}

TEST_F(ProjectTest, DeviceChecks)
{
    Device.Name = QStringLiteral("STM32F407VG");
    Device.CoreId = 14;
    // The fake finder knows this path, so the file counts as found. "missing.svd" has no such
    // entry and is therefore a finding in each case below.
    Finder.Resolved[QStringLiteral("$(ProjectDir)/periph.svd")] = Path(QStringLiteral("periph.svd"));
    Project->AddSvdFile(QStringLiteral("$(ProjectDir)/periph.svd"));
    Project->AddSvdFile(QString()); // ignored by the project
    Project->AddSvdFile(QStringLiteral("missing.svd"));
    const QString missing = QStringLiteral("Project warning (2071): file not found: missing.svd.");

    // Set changes the common starting state just before the check, and Findings is the complete
    // list expected after it.
    struct Case
    {
        const char* Name;
        std::function<void()> Set;
        QStringList Findings;
    };
    // Besides the single findings the cases fix their order: the CPU register set comes before the
    // missing file, and the plugin and ELF findings come after it.
    const Case cases[] = {
        {"all fine but one file", [] {}, {missing}},
        {"no CPU register set anywhere", [&] { Shell.DefaultCpuSvd.clear(); }, {kNoCpuSvd, missing}},
        {"CPU register set loaded",
         [&] {
             Shell.DefaultCpuSvd.clear();
             Shell.HasCpuSvd = true;
         },
         {missing}},
        {"no core plugin", [&] { Runtime.CorePlugin = false; }, {missing, kNoPlugin}},
        {"program for another target", [&] { Runtime.RunsOnTarget = false; }, {missing, kNotExecutable}},
        {"program not open",
         [&] {
             // Whether the program runs on the target is only judged while an image is open, so
             // the false set above has no effect here.
             Runtime.RunsOnTarget = false;
             Runtime.ImageOpen = false;
         },
         {missing}},
        {"byte orders differ",
         [&] {
             // The two difference flags count only when the byte order query was answered. The
             // next case sets the same flags without an answer and gets no ELF finding.
             Runtime.ByteOrderAnswered = true;
             Runtime.DataDiffers = Runtime.InstDiffers = true;
         },
         {missing, kDataOrder, kInstOrder}},
        {"byte order query not answered", [&] { Runtime.DataDiffers = Runtime.InstDiffers = true; }, {missing}},
        {"instruction order differs",
         [&] {
             Runtime.ByteOrderAnswered = true;
             Runtime.InstDiffers = true;
         },
         {missing, kInstOrder}},
    };
    for (const Case& c : cases) {
        // The cases share these fakes, so each starts from the same state: a default CPU register
        // set and an open image. ImageOpen has to be set after the assignment, which replaces the
        // whole runtime. The device and the list of description files stay the same throughout.
        Shell.HasCpuSvd = false;
        Shell.DefaultCpuSvd = QStringLiteral("cortex-m4.svd");
        Runtime = FakeRuntime();
        Runtime.ImageOpen = true;
        c.Set();
        EXPECT_EQ(Project->CheckSettings(), c.Findings) << c.Name;
    }
}

// ReportWarnings returns the number of newly logged findings. It compares texts without regard to
// case and logs the spelling that came first, so App.elf and app.elf give one entry.
TEST_F(ProjectTest, EachFindingIsLoggedOncePerProject)
{
    Project->AddLoadMessage(QStringLiteral("Project warning (2071): file not found: /p/App.elf."));
    Project->AddLoadMessage(QStringLiteral("Project warning (2071): file not found: /p/app.elf."));
    EXPECT_EQ(Project->ReportWarnings(), 2) << "the two texts that differ in case count once, and message 68";
    EXPECT_EQ(Console.Texts, (QStringList{"Project warning (2071): file not found: /p/App.elf.", kNoDevice}));
    EXPECT_EQ(Project->ReportWarnings(), 0);
    EXPECT_EQ(Console.Texts.size(), 2);

    // Closing drops both the load messages and the memory of what was logged. That is why the
    // message has to be added again, and why it and the missing device count as two new findings.
    Project->Close();
    Project->AddLoadMessage(QStringLiteral("Project warning (2071): file not found: /p/app.elf."));
    EXPECT_EQ(Project->ReportWarnings(), 2) << "a closed project reports again";
}

TEST_F(ProjectTest, ScriptFailureIsLoggedOnce)
{
    LoadProject(QStringLiteral("p.vdebug"), kRepeats);
    VScript::CallFunction(QStringLiteral("Broken"), 0, 0, nullptr, nullptr);
    // The text has to be built before the close below, which clears the script's error state.
    const QString text = "Project warning (2076): script interpretation failure: " + VScript::GetErrorText() + ".";
    EXPECT_TRUE(Project->ReportScriptError());
    EXPECT_FALSE(Project->ReportScriptError());
    EXPECT_EQ(Console.Texts, QStringList{text});
    // The three are the two repeated commands and the missing device.
    EXPECT_EQ(Project->ReportWarnings(), 3) << "the script failure was reported already";
    // The first entry is the one logged by ReportScriptError, so only the entries after it are
    // searched for a second copy.
    EXPECT_FALSE(Console.Texts.mid(1).contains(text));

    // The failure and the repeated commands go with the project: the empty project left by a close
    // neither lists nor reports them.
    Project->Close();
    EXPECT_FALSE(VScript::IsErrorState());
    EXPECT_EQ(Project->CheckSettings(), QStringList{kNoDevice});
    // Emptied so that the last check sees only what is logged after the close. The missing device
    // appears again because the close made the project forget that it had been logged.
    Console.Texts.clear();
    EXPECT_EQ(Project->ReportWarnings(), 1);
    EXPECT_EQ(Console.Texts, QStringList{kNoDevice});
}

} // namespace
