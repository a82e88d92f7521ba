// The project: deferred opening with its signals, closing, new projects, description files and the
// paths of the files that belong to a project file.
#include "project_fixture.h"

#include "foundation/scriptconst.h"

#include <QDir>

using namespace prjtest;

namespace {

// The smallest script that still gives OnProjectLoad a command to run. The signal tests load it
// under different file names, so only the path tells one project from the next.
const QByteArray kSmallProject = "void OnProjectLoad (void) {\n"
                                 "  Project.SetDevice (\"DEV\");\n"
                                 "}\n";

// Turns five project signals into text in one shared list, so a test can compare their order and
// arguments in a single check. Paths are cut down to the file name, which keeps the expected texts
// independent of the directory the test runs in.
class ProjectSignals : public ProjectTest
{
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        QObject::connect(Project.get(), &CProject::ModifiedChanged,
                         [this](bool m) { Log << QStringLiteral("ModifiedChanged(%1)").arg(m ? "true" : "false"); });
        QObject::connect(Project.get(), &CProject::AboutToOpen,
                         [this](const QString& p) { Log << "AboutToOpen(" + QFileInfo(p).fileName() + ")"; });
        QObject::connect(Project.get(), &CProject::AboutToClose,
                         [this](const QString& p) { Log << "AboutToClose(" + QFileInfo(p).fileName() + ")"; });
        QObject::connect(Project.get(), &CProject::Opened,
                         [this](const QString& p) { Log << "Opened(" + QFileInfo(p).fileName() + ")"; });
        QObject::connect(Project.get(), &CProject::Closed,
                         [this](const QString& p) { Log << "Closed(" + QFileInfo(p).fileName() + ")"; });
    }
    // Waits until the log holds count entries with "Opened(". "AboutToOpen(" does not match that
    // text. The count covers the whole log, so a test that has opened a project before must clear
    // Log first, or the wait can end at once.
    bool WaitOpened(int count = 1)
    {
        return WaitFor([&] { return Log.filter(QStringLiteral("Opened(")).size() >= count; });
    }
    QStringList Log;
};

// Fills the old project with one value of each kind, opens another file and checks that nothing of
// the old project is left.
TEST_F(ProjectSignals, OpenReplacesTheProjectWithItsSignalsInOrder)
{
    const QString oldPath = LoadProject(QStringLiteral("old.vdebug"), kSmallProject);
    // These values have to be set before the open, since the checks for empty values below would
    // otherwise hold without any clearing.
    Project->SetDataFile(Path(QStringLiteral("app.elf")));
    Project->AddSvdFile(QStringLiteral("cpu.svd"));
    Project->SetCorePluginPath(QStringLiteral("plugin.so"));
    Project->AddLoadMessage(QStringLiteral("a message"));
    Project->SetModified(true);
    const QString newPath = Write(QStringLiteral("new.vdebug"), kSmallProject);
    // Cleared after the preparation, because SetModified(true) above has already logged an entry
    // of its own.
    Log.clear();
    Calls().clear();
    // Only the difference made by this open is checked, so resets made while the old project was
    // loaded do not matter.
    const int resets = Finder.Resets;

    Project->Open(newPath);
    EXPECT_EQ(Log, QStringList{"AboutToOpen(new.vdebug)"}) << "the open itself is deferred";
    EXPECT_TRUE(VScript::IsClosing()) << "the old script refuses calls at once";
    ASSERT_TRUE(WaitOpened());

    // The close of the old project is nested in the open: the first ModifiedChanged(false) falls
    // between AboutToClose and Closed and belongs to the close, the second belongs to the open.
    // Both are sent although the value is the same.
    EXPECT_EQ(Log, (QStringList{"AboutToOpen(new.vdebug)", "AboutToClose(old.vdebug)", "ModifiedChanged(false)",
                                "Closed(old.vdebug)", "ModifiedChanged(false)", "Opened(new.vdebug)"}));
    EXPECT_EQ(Project->GetFilePath(), newPath);
    EXPECT_EQ(Project->GetDirPath(), Dir.path());
    EXPECT_TRUE(Project->IsValid());
    EXPECT_FALSE(Project->IsModified());
    EXPECT_TRUE(Project->GetDataFilePath().isEmpty());
    EXPECT_TRUE(Project->GetSvdFiles().isEmpty());
    EXPECT_TRUE(Project->GetCorePluginPath().isEmpty());
    EXPECT_TRUE(Project->GetLoadMessages().isEmpty());
    EXPECT_EQ(Finder.Resets, resets + 1);
    EXPECT_FALSE(VScript::IsClosing());
    // Makes sure that the comparison with newPath above really told two projects apart.
    EXPECT_NE(oldPath, newPath);
}

// AboutToOpen is sent by each call at once, but the second call takes the place of the pending
// first one. So two announcements are followed by one Opened, for b.vdebug.
TEST_F(ProjectSignals, TwoOpensWithinTheDelayOpenOnlyTheSecond)
{
    const QString a = Write(QStringLiteral("a.vdebug"), kSmallProject);
    const QString b = Write(QStringLiteral("b.vdebug"), kSmallProject);
    Project->Open(a);
    Project->Open(b);
    ASSERT_TRUE(WaitOpened());
    Settle(100); // a second open would show up now
    EXPECT_EQ(Log.filter(QStringLiteral("AboutToOpen")),
              (QStringList{"AboutToOpen(a.vdebug)", "AboutToOpen(b.vdebug)"}));
    EXPECT_EQ(Log.filter(QStringLiteral("Opened")), QStringList{"Opened(b.vdebug)"});
    EXPECT_EQ(Project->GetFilePath(), b);
}

// A failed open does not close the current project: the log has no AboutToClose or Closed, and the
// path, data file and description files stay. Opened is sent all the same, so a listener has to
// ask IsValid to learn the result.
TEST_F(ProjectSignals, OpenOfAMissingFileKeepsTheProject)
{
    const QString oldPath = LoadProject(QStringLiteral("old.vdebug"), kSmallProject);
    Project->SetDataFile(QStringLiteral("app.elf"));
    Project->AddSvdFile(QStringLiteral("cpu.svd"));
    Project->SetCorePluginPath(QStringLiteral("plugin.so"));
    Log.clear();

    Project->Open(Path(QStringLiteral("missing.vdebug")));
    ASSERT_TRUE(WaitOpened());
    EXPECT_EQ(Log, (QStringList{"AboutToOpen(missing.vdebug)", "ModifiedChanged(false)", "Opened(missing.vdebug)"}));
    EXPECT_FALSE(Project->IsValid());
    EXPECT_EQ(Project->GetFilePath(), oldPath);
    EXPECT_EQ(Project->GetDataFilePath(), QStringLiteral("app.elf"));
    EXPECT_EQ(Project->GetSvdFiles(), QStringList{"cpu.svd"});
    EXPECT_EQ(Project->GetCorePluginPath(), QStringLiteral("plugin.so"));
}

// Calls Open from within a running script function and checks that the replacement waits for that
// function to return.
TEST_F(ProjectSignals, OpenWaitsForARunningScriptFunctionToEnd)
{
    // Busy calls Util.Log, and the hook set below runs inside that call, while the script function
    // is still active.
    LoadProject(QStringLiteral("old.vdebug"), "void OnProjectLoad (void) {\n}\n"
                                              "void Busy (void) {\n  Util.Log (\"x\");\n}\n");
    const QString newPath = Write(QStringLiteral("new.vdebug"), kSmallProject);
    Log.clear();
    // The script function processes events long enough for the open timer to fire inside it.
    bool openedInside = false;
    OnLogCall() = [&] {
        Project->Open(newPath);
        Settle(60);
        openedInside = !Log.filter(QStringLiteral("Opened")).isEmpty();
    };
    VScript::CallFunction(QStringLiteral("Busy"), 0, 0, nullptr, nullptr);
    // The hook holds references to local variables of this test, so it is removed before they go
    // out of scope.
    OnLogCall() = nullptr;
    // One recorded call proves that Busy got as far as Util.Log and the hook ran; without it the
    // next check would hold for the wrong reason.
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_FALSE(openedInside) << "the script is not replaced under the running function";

    ASSERT_TRUE(WaitOpened()) << "the open is not lost";
    EXPECT_EQ(Project->GetFilePath(), newPath);
    EXPECT_EQ(Log.filter(QStringLiteral("Opened")), QStringList{"Opened(new.vdebug)"});
}

// Without a project file there is no path to report, so AboutToClose and Closed are left out. The
// shell and the file finder are still reset once each, and the empty project counts as valid.
TEST_F(ProjectSignals, CloseOfAnEmptyProjectOnlyReportsTheModifiedState)
{
    Project->Close();
    EXPECT_EQ(Log, QStringList{"ModifiedChanged(false)"});
    EXPECT_TRUE(Project->IsValid());
    EXPECT_EQ(Shell.Clears, 1);
    EXPECT_EQ(Finder.Resets, 1);
}

// After a close the script goes on refusing calls, as IsClosing shows; a completed open ends that
// state.
TEST_F(ProjectSignals, CloseForgetsTheProjectFile)
{
    LoadProject(QStringLiteral("p.vdebug"), kSmallProject);
    Log.clear();
    Project->Close();
    EXPECT_EQ(Log, (QStringList{"AboutToClose(p.vdebug)", "ModifiedChanged(false)", "Closed(p.vdebug)"}));
    EXPECT_TRUE(Project->GetFilePath().isEmpty());
    EXPECT_TRUE(Project->GetDirPath().isEmpty());
    EXPECT_TRUE(VScript::IsClosing());
}

// A change made while signals are blocked is dropped, not stored for later. Otherwise the flag
// could differ from what the listeners were last told.
TEST_F(ProjectSignals, ModifiedStateIsNotChangedWhileSignalsAreBlocked)
{
    Project->blockSignals(true);
    Project->SetModified(true);
    Project->blockSignals(false);
    EXPECT_FALSE(Project->IsModified());
    Project->SetModified(true);
    EXPECT_TRUE(Project->IsModified());
    EXPECT_EQ(Log, QStringList{"ModifiedChanged(true)"});
}

TEST_F(ProjectTest, NewProjectRunsItsSettingLines)
{
    Project->Close();
    // New takes no path. The new project gets the one set in VScript beforehand, and this has to
    // follow Close, which forgets the path.
    VScript::SetFilePath(Path(QStringLiteral("next.vdebug")));
    Calls().clear();
    Project->New({QStringLiteral("Project.SetDevice (\"STM32F407VG\");"), QStringLiteral("File.Open (\"a.elf\");")});
    ASSERT_EQ(Calls().size(), 1u) << "OnProjectLoad ran";
    EXPECT_EQ(Calls()[0].Name, QStringLiteral("Project.SetDevice"));
    // A string argument is recorded as a number, which GetScriptString turns back into text.
    EXPECT_EQ(VScript::GetScriptString(U64(Calls()[0].Values[0])), QStringLiteral("STM32F407VG"));
    EXPECT_TRUE(Project->IsModified());
    EXPECT_EQ(Project->GetFilePath(), Path(QStringLiteral("next.vdebug")));
    EXPECT_TRUE(VScript::GetText().contains(QStringLiteral("  File.Open (\"a.elf\");\n}")));
}

// An empty name is ignored without a reload. Three further adds with two different names give two
// entries and two reloads.
TEST_F(ProjectTest, DescriptionFiles)
{
    Project->AddSvdFile(QString());
    EXPECT_TRUE(Project->GetSvdFiles().isEmpty());
    EXPECT_EQ(Shell.Reloads, 0);
    Project->AddSvdFile(QStringLiteral("a.svd"));
    Project->AddSvdFile(QStringLiteral("b.svd"));
    // A file already listed is not listed, nor its registers loaded, again.
    Project->AddSvdFile(QStringLiteral("a.svd"));
    EXPECT_EQ(Project->GetSvdFiles(), (QStringList{"a.svd", "b.svd"}));
    EXPECT_EQ(Shell.Reloads, 2);
    Project->ClearSvdFiles();
    EXPECT_TRUE(Project->GetSvdFiles().isEmpty());
    EXPECT_EQ(Shell.Clears, 1);
}

TEST_F(ProjectTest, DataFileTime)
{
    const QString elf = Write(QStringLiteral("app.elf"), "ELF");
    Project->SetDataFile(elf);
    EXPECT_EQ(Project->GetDataFilePath(), elf);
    EXPECT_EQ(Project->GetDataFileTime(), QFileInfo(elf).lastModified());
    // A data file that does not exist is accepted as a path, but its time is null.
    Project->SetDataFile(Path(QStringLiteral("none.elf")));
    EXPECT_TRUE(Project->GetDataFileTime().isNull());
}

TEST(ProjectPaths, UserFilePath)
{
    struct Case
    {
        const char* Path;
        const char* User; // null: none
    };
    // Whatever extension the file has is replaced by ".vdebug.user", and only the last one:
    // "app.v2.vdebug" keeps its ".v2". Both slash and backslash end a directory name.
    const Case cases[] = {
        {"/work/app.vdebug", "/work/app.vdebug.user"},
        {"/work/app.txt", "/work/app.vdebug.user"},
        {"/work/app.v2.vdebug", "/work/app.v2.vdebug.user"},
        {"C:\\my.dir\\app.vdebug", "C:\\my.dir\\app.vdebug.user"},
        // A "." in a directory name is no extension of the file.
        {"/my.dir/app", nullptr},
        {"C:\\my.dir\\app", nullptr},
        {"/work/app", nullptr},
    };
    for (const Case& c : cases) {
        const QString user = CProject::GetUserFilePath(QString::fromLatin1(c.Path));
        if (c.User)
            EXPECT_EQ(user, QString::fromLatin1(c.User)) << c.Path;
        else
            EXPECT_TRUE(user.isNull()) << c.Path;
    }
}

TEST_F(ProjectTest, ProbeSettingsPath)
{
    EXPECT_TRUE(Project->GetProbeSettingsPath().isNull()) << "no project file";
    // The probe settings lie in a sibling directory: for vdebug/app.vdebug the file is
    // vantle/app.vantle. The directories alone are not enough, the result stays null until the
    // file exists.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("vdebug")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("vantle")));
    VScript::SetFilePath(Path(QStringLiteral("vdebug/app.vdebug")));
    EXPECT_TRUE(Project->GetProbeSettingsPath().isNull()) << "no probe settings file";
    const QString settings = Write(QStringLiteral("vantle/app.vantle"), "x");
    EXPECT_EQ(Project->GetProbeSettingsPath(), settings);
}

} // namespace
