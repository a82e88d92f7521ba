// The File and Help commands through the real main window: result texts of missing, wrong-kind and bad
// names, the open dialogs, the questions before a project is replaced, and saving under a new name.
#include "command_fixture.h"

#include "../gui/fsize_limit.h"

#include "app/appenv.h"
#include "device/coremodule.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/project.h"
#include "script/vscript.h"
#include "symbols/symmodel.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

using apptest::CCommandSuite;

enum
{
    ID_FILE_NEW_PROJECT = 0,
    ID_FILE_NEW_PROJECT_WIZARD = 1,
    ID_FILE_OPEN = 2,
    ID_FILE_OPEN_RECENT = 3,
    ID_FILE_LOAD = 4,
    ID_FILE_CLOSE = 5,
    ID_FILE_SELECT_IN_EXPLORER = 9,
    ID_FILE_SAVE_PROJECT_AS = 11,
    ID_FILE_SAVE_ALL = 12,
    ID_FILE_EXPORT_DISASSEMBLY = 13,
    ID_HELP_USER_GUIDE = 57,
};

using apptest::WriteFile;

class FileCommands : public CCommandSuite
{
protected:
    QTemporaryDir dir;
    QStringList dialogs;     // titles of the dialogs shown
    int answer = 2;          // the button every dialog is answered with: 1 Yes, 0 No, 2 Cancel
    QString chosen;          // what the file dialogs answer (empty: cancelled)
    QStringList fileDialogs; // their captions
    GUI_FILE_DIALOG_HOOK previousFileDialogs;

    void SetUp() override
    {
        CCommandSuite::SetUp();
        apptest::AnswerDialogs(&answer, &dialogs);
        previousFileDialogs = GUI_GetFileDialogHook();
        GUI_SetFileDialogHook([this](bool, QWidget*, const QString& caption, const QString&, const QString&) {
            fileDialogs << caption;
            return chosen;
        });
        CProject::Instance()->Close();
    }
    void TearDown() override
    {
        GUI_SetDialogHook(nullptr);
        GUI_SetFileDialogHook(previousFileDialogs);
        CProject::Instance()->SetModified(false);
        CProject::Instance()->Close();
        CCommandSuite::TearDown();
    }
    // A valid project whose text says nothing, modified since it was saved.
    void ModifiedProject()
    {
        CProject::Instance()->New({});
        CProject::Instance()->SetModified(true);
        ASSERT_TRUE(CProject::Instance()->IsModified());
    }
};

TEST_F(FileCommands, NamesThatAreNoFilesGiveTheirTexts)
{
    const QString emptyElf = WriteFile(dir.filePath("empty.elf"), QByteArray());
    const QString text = WriteFile(dir.filePath("notes.txt"), "no program");
    const QString bin = WriteFile(dir.filePath("image.BIN"), QByteArray(16, '\x11'));
    struct FILE_CASE
    {
        int Id;
        QStringList Args;
        QString Text;
    };
    const FILE_CASE cases[] = {
        {ID_FILE_OPEN, {"/no/such/dir/prog.elf"}, "file not found"},
        {ID_FILE_OPEN, {"/no/such/dir/main.c"}, "file not found"},
        {ID_FILE_OPEN, {dir.path()}, "file not found"},
        {ID_FILE_OPEN, {"a.elf", "b.elf"}, "wrong parameter count"},
        // Files that exist but are nothing the debugger opens, or hold no program: no text, no crash.
        {ID_FILE_OPEN, {text}, ""},
        {ID_FILE_OPEN, {emptyElf}, ""},
        {ID_FILE_LOAD, {"/no/such/dir/image.bin", "0x1000"}, "file not found"},
        {ID_FILE_LOAD, {bin}, "Invalid Address Parameter"},
        {ID_FILE_LOAD, {bin, "0x10zz"}, "Invalid Address Parameter"},
        {ID_FILE_SELECT_IN_EXPLORER, {"/no/such/dir/x.c"}, "invalid parameter"},
        {ID_FILE_SELECT_IN_EXPLORER, {}, "wrong parameter count"},
        {ID_FILE_SAVE_PROJECT_AS, {dir.filePath("notes.txt")}, "invalid project filename"},
        {ID_FILE_SAVE_PROJECT_AS, {"/no/such/dir/p.vdebug"}, "invalid project filename"},
        {ID_HELP_USER_GUIDE, {}, "file not found: " + QDir(APP_GetDocDir()).filePath("KX4410_Tavrin.pdf")},
    };
    for (const FILE_CASE& c : cases) {
        const std::string name = ACTION_GetRow(c.Id).sObjectName.toStdString() + " " + c.Args.join(',').toStdString();
        EXPECT_EQ(Run(c.Id, c.Args).Text, c.Text) << name;
        apptest::Wait(20);
    }
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('|').toStdString();
    EXPECT_TRUE(fileDialogs.isEmpty());
    // A missing program file is also a project warning; a missing source file is not.
    const QStringList warnings = CProject::Instance()->GetLoadMessages();
    ASSERT_EQ(warnings.size(), 1) << warnings.join('|').toStdString();
    EXPECT_TRUE(warnings[0].contains("file not found: /no/such/dir/prog.elf")) << warnings[0].toStdString();
}

TEST_F(FileCommands, SaveProjectAsGivesOneOnSuccessAndTwoOnFailure)
{
    CProject::Instance()->New({});
    EXPECT_EQ(Run(ID_FILE_SAVE_PROJECT_AS, {dir.filePath("board")}).Value, 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("board.vdebug")));
    EXPECT_EQ(CProject::Instance()->GetFilePath(), dir.filePath("board.vdebug"));
    EXPECT_EQ(Main->GetDefaultDirSave(), dir.path());
    EXPECT_TRUE(ACTION_GetArgs(ID_FILE_SAVE_PROJECT_AS).isEmpty()) << "the name does not stay for the next run";

    const apptest::COMMAND_ANSWER wrong = Run(ID_FILE_SAVE_PROJECT_AS, {dir.filePath("board.txt")});
    EXPECT_EQ(wrong.Text, QStringLiteral("invalid project filename"));
    EXPECT_EQ(wrong.Value, 2);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("board.txt")));
}

// Two files that are no programs, named as ELF files and opened in turn: each open reports its error (the
// second is no repeat of the first but another open), and neither is reported as completed.
TEST_F(FileCommands, EveryFailedProgramOpenReportsItsError)
{
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    for (const char* name : {"first.elf", "second.elf"}) {
        const QString path = WriteFile(dir.filePath(name), "no program here\n");
        ASSERT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
        const qsizetype before = console->GetLines().size();
        Run(ID_FILE_OPEN, {path});
        ASSERT_TRUE(apptest::WaitFor([&] {
            return !console->GetLines()
                        .mid(before)
                        .filter(QStringLiteral("magic number"), Qt::CaseInsensitive)
                        .isEmpty();
        })) << name
            << ": " << console->GetLines().mid(before).join('|').toStdString();
        ASSERT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
        EXPECT_TRUE(console->GetLines().mid(before).filter(QStringLiteral("completed")).isEmpty())
            << name << ": " << console->GetLines().mid(before).join('|').toStdString();
    }
}

// A project saved onto a full disk keeps its file as it was and stays modified, and the user is told why in a
// message box, not only in the console.
TEST_F(FileCommands, AProjectSaveOntoAFullDiskIsReportedWithItsReason)
{
    apptest::AnswerDialogs(&answer, &dialogs, true);
    CProject::Instance()->New({});
    const QString path = dir.filePath("full.vdebug");
    ASSERT_EQ(Run(ID_FILE_SAVE_PROJECT_AS, {path}).Value, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_GT(before.size(), 64);
    CProject::Instance()->SetModified(true);
    dialogs.clear();
    {
        testfs::CFileSizeLimit full(64);
        ASSERT_TRUE(full.IsSet());
        Run(ID_FILE_SAVE_ALL, {});
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_TRUE(CProject::Instance()->IsModified());
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs[0].startsWith(QStringLiteral("Project Warning|Project settings could not be saved: ")))
        << dialogs[0].toStdString();
    EXPECT_TRUE(dialogs[0].contains(path + QStringLiteral(": ") + qt_error_string(EFBIG))) << dialogs[0].toStdString();
}

// The disassembly exported from its dialog onto a full disk: the earlier file keeps its bytes, a box gives the
// file and the system's reason, and the console shows that reason once, after the echo of the command.
TEST_F(FileCommands, ADisassemblyExportOntoAFullDiskShowsABoxWithTheReason)
{
    const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");
    ASSERT_EQ(Run(ID_FILE_OPEN, {elf}).Text, QString());
    ASSERT_TRUE(apptest::WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));
    const QString out = WriteFile(dir.filePath("demo.csv"), "earlier export\r\n");
    QStringList boxes;
    bool asked = false;
    GUI_SetDialogHook([&](QDialog* d) {
        if (auto* dialog = qobject_cast<CDisassemblyExportDialog*>(d)) {
            asked = true;
            dialog->SetCsv(true);
            dialog->SetEntity(DISASM_EXPORT_PROGRAM);
            dialog->SetOutputFilePath(out);
            EXPECT_TRUE(dialog->Validate());
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return dialog->result();
        }
        if (auto* box = qobject_cast<CMessageBox*>(d))
            boxes << box->windowTitle().trimmed() + QLatin1Char('|') + box->GetMessageLabel()->text();
        d->reject();
        return d->result();
    });
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
    const qsizetype before = console->GetLines().size();
    {
        testfs::CFileSizeLimit full(64);
        ASSERT_TRUE(full.IsSet());
        Run(ID_FILE_EXPORT_DISASSEMBLY, {});
    }
    ASSERT_TRUE(asked);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier export\r\n"));
    const QString reason = out + QStringLiteral(": ") + qt_error_string(EFBIG);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], QStringLiteral("File Not Written|cannot export disassembly data: ") + reason);

    ASSERT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
    const QStringList lines = console->GetLines().mid(before);
    const QString echo = QStringLiteral("File.ExportDisassembly (\"") + out + QStringLiteral("\");");
    const qsizetype echoed = lines.indexOf(echo);
    ASSERT_GE(echoed, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(reason).size(), 1) << lines.join('\n').toStdString();
    EXPECT_GT(lines.indexOf(lines.filter(reason).value(0)), echoed) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("invalid file path")).isEmpty()) << lines.join('\n').toStdString();
}

// Paths with blanks, Latin-1 and CJK characters reach the file system as it names them: a program file
// and data files opened with File.Open, and a project opened and saved under a new name.
TEST_F(FileCommands, PathsInAnyScriptOpenAndSave)
{
    QFile bin(QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.bin"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    const QByteArray image = bin.read(256);
    // The projects' warnings (no device) are not the subject here: their dialog would give the project up.
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0, false);
    for (const char* folder : {"with blank",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e",
                               "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        SCOPED_TRACE(folder);
        const QString sub = dir.filePath(QString::fromUtf8(folder));
        ASSERT_TRUE(QDir().mkpath(sub));
        for (const char* name : {"demo.elf", "demo.hex", "demo.srec"}) {
            SCOPED_TRACE(name);
            const QString path = sub + QLatin1Char('/') + QLatin1String(name);
            ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QLatin1String(name), path));
            Core::ClearProgramImage();
            EXPECT_EQ(Run(ID_FILE_OPEN, {path}).Text, QString());
            EXPECT_EQ(CProject::Instance()->GetDataFilePath(), path);
            if (QByteArray(name).endsWith(".elf")) {
                EXPECT_EQ(ELFAPI_GetProgramFileName(), path);
            } else {
                QByteArray read(image.size(), '\0');
                EXPECT_EQ(Core::ReadImageMem(0, U32(read.size()), read.data()), int(read.size()));
                EXPECT_EQ(read, image);
            }
        }
        const QString project = WriteFile(sub + QStringLiteral("/board.vdebug"), "void OnProjectLoad (void) {\n}\n");
        Main->OpenProject(project);
        ASSERT_TRUE(apptest::WaitFor([&] { return CProject::Instance()->GetFilePath() == project; }));
        EXPECT_FALSE(VScript::IsErrorState()) << VScript::GetErrorText().toStdString();
        EXPECT_EQ(Run(ID_FILE_SAVE_PROJECT_AS, {sub + QStringLiteral("/copy.vdebug")}).Value, 1);
        QFile copy(sub + QStringLiteral("/copy.vdebug"));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll().contains("OnProjectLoad"));
    }
    SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
}

TEST_F(FileCommands, OpenAndLoadDialogs)
{
    const QString before = Main->GetDefaultDirOpen();
    // Cancelled: no result, the argument data cleared, the directory kept.
    chosen.clear();
    EXPECT_EQ(Run(ID_FILE_OPEN, {}).Text, QString());
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_FILE_OPEN));
    EXPECT_EQ(Main->GetDefaultDirOpen(), before);
    EXPECT_EQ(Run(ID_FILE_LOAD, {}).Text, QString());
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_FILE_LOAD));
    EXPECT_EQ(fileDialogs, QStringList({"Open File", "Load File"}));

    // Chosen: the name becomes the command's argument and its folder the open directory.
    chosen = WriteFile(dir.filePath("notes.txt"), "text");
    EXPECT_EQ(Run(ID_FILE_OPEN, {}).Text, QString());
    EXPECT_TRUE(ACTION_GetArgs(ID_FILE_OPEN).isEmpty()) << "the name does not stay for the next run";
    EXPECT_EQ(Main->GetDefaultDirOpen(), dir.path());
}

// A name that a script gave File.Open or File.SaveProjectAs stays with that call: the menu entries and their
// keys afterwards ask for the file instead of taking the script's name again.
TEST_F(FileCommands, TheMenuAndKeysAskForTheFileAfterAScriptNamedOne)
{
    const QString notes = WriteFile(dir.filePath("notes.c"), "int notes;\n");
    const QString saved = dir.filePath("named.vdebug");
    CProject::Instance()->New({});
    // As a script or console line runs them: with a name.
    Run(ID_FILE_OPEN, {notes});
    ASSERT_EQ(Run(ID_FILE_SAVE_PROJECT_AS, {saved}).Value, 1);
    ASSERT_TRUE(QFileInfo::exists(saved));
    CSourceWindow* source = Main->GetSourceWindow();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->GetActiveFile(), nullptr);
    EXPECT_EQ(source->GetActiveFile()->Path, notes);
    EXPECT_TRUE(fileDialogs.isEmpty());

    // The File menu's entries, as a click on them triggers them; the dialogs are cancelled.
    QMenu* fileMenu = nullptr;
    for (QAction* a : Main->menuBar()->actions())
        if (a->menu() && a->text().remove('&') == QStringLiteral("File"))
            fileMenu = a->menu();
    ASSERT_NE(fileMenu, nullptr);
    auto entry = [fileMenu](const char* name) {
        for (QAction* a : fileMenu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return static_cast<QAction*>(nullptr);
    };
    chosen.clear();
    for (const char* name : {"actionFileOpen", "actionFileSaveProjAs"}) {
        QAction* a = entry(name);
        ASSERT_NE(a, nullptr) << name;
        a->trigger();
    }
    EXPECT_EQ(fileDialogs, (QStringList{"Open File", "Save Project as..."}));
    // And by their keys.
    fileDialogs.clear();
    QTest::keyClick(source->GetEditor(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(source->GetEditor(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fileDialogs, (QStringList{"Open File", "Save Project as..."}));
    EXPECT_EQ(CProject::Instance()->GetFilePath(), saved) << "a cancelled dialog saves nowhere else";
    source->CloseAll();
}

TEST_F(FileCommands, RecentProgramsByIndex)
{
    const QString missing = WriteFile(dir.filePath("gone.elf"), QByteArray());
    Main->SetRecentPrograms({missing});
    ASSERT_EQ(Main->GetRecentPrograms(), QStringList({missing}));
    QFile::remove(missing);
    // Index 0: File.Open with the most recent program (gone by now: its answer).
    Run(ID_FILE_OPEN_RECENT, {"0"});
    EXPECT_EQ(ACTION_GetResult(ID_FILE_OPEN), QStringLiteral("file not found"));
    // Beyond the list, or no number: nothing is opened.
    ACTION_GetQAction(ID_FILE_OPEN)->setWhatsThis(QString());
    Run(ID_FILE_OPEN_RECENT, {"1"});
    Run(ID_FILE_OPEN_RECENT, {"x"});
    EXPECT_EQ(ACTION_GetResult(ID_FILE_OPEN), QString());
    Main->SetRecentPrograms({});
}

TEST_F(FileCommands, AModifiedProjectIsOfferedForSavingBeforeItIsReplaced)
{
    for (int id : {ID_FILE_NEW_PROJECT, ID_FILE_NEW_PROJECT_WIZARD}) {
        ModifiedProject();
        dialogs.clear();
        answer = 2;
        Run(id, {});
        EXPECT_EQ(dialogs, QStringList({"Save Project Changes?"})) << id;
        // Cancel keeps the project as it is.
        EXPECT_TRUE(CProject::Instance()->IsValid()) << id;
        EXPECT_TRUE(CProject::Instance()->IsModified()) << id;
    }
    // No: the new project replaces the modified one without saving it.
    ModifiedProject();
    dialogs.clear();
    answer = 0;
    Run(ID_FILE_NEW_PROJECT, {});
    EXPECT_EQ(dialogs, QStringList({"Save Project Changes?"}));
    EXPECT_FALSE(CProject::Instance()->IsModified());
}

TEST_F(FileCommands, DuringASessionNoKeepsEverything)
{
    SetTarget(HALTED);
    ModifiedProject();
    answer = 0;
    for (int id : {ID_FILE_NEW_PROJECT, ID_FILE_NEW_PROJECT_WIZARD}) {
        dialogs.clear();
        Run(id, {});
        EXPECT_EQ(dialogs, QStringList({"Stop Debugging"})) << id;
        EXPECT_TRUE(dev->IsConnected()) << id;
        EXPECT_TRUE(CProject::Instance()->IsModified()) << id;
    }
}

TEST_F(FileCommands, CloseWithoutDocumentsReportsNothing)
{
    EXPECT_EQ(Run(ID_FILE_CLOSE, {}).Text, QString());
    EXPECT_TRUE(ACTION_AreArgsCleared(ID_FILE_CLOSE));
}

} // namespace
