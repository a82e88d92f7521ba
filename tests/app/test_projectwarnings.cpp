// The project's warnings after it was opened (log, dialog, the preference that switches the dialog off) and
// the one-time report of a failed project script.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "foundation/hostif.h"
#include "foundation/sysvars.h"
#include "gui/console/consolewindow.h"
#include "gui/dialogs/warningsdialog.h"
#include "gui/framework/guihostif.h"
#include "script/project.h"
#include "script/projecthost.h"
#include "script/vscript.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// A selected device with a known core, a CPU register set and a loaded core plugin: nothing to warn about
// while CoreId > 0; without a core the check reports that no device is selected.
class CFakeDevice : public IProjectDevice
{
public:
    // Both GetCoreId and LookUpCoreId answer with this value, so setting it to 0 is enough to
    // produce a warning. Each test gets a new fixture and starts at 1 again.
    int CoreId = 1;
    QString GetDeviceName() override { return {}; }
    int GetCoreId() override { return CoreId; }
    int GetHostIF() override { return 1; }
    int GetTargetIF() override { return 1; }
    U32 GetTIFSpeed() override { return 0; }
    int LookUpCoreId(const QString&) override { return CoreId; }
};

// Offers a register description file for whatever core is asked for, so that a missing file adds
// no warning of its own to those a test provokes through CoreId.
class CFakeShell : public IProjectShell
{
public:
    void ReloadRegisterWindows() override {}
    void ClearRegisterWindows() override {}
    bool HasCpuSvdFile() override { return true; }
    QString GetDefaultCpuSvdFile() override { return QStringLiteral("cpu.svd"); }
    QString GetCpuSvdFileForCore(int) override { return QStringLiteral("cpu.svd"); }
};

class CFakeRuntime : public IProjectRuntime
{
public:
    bool IsOSAwarenessLoaded() override { return true; }
    bool HasProgramSymbol(const QString&) override { return false; }
    bool IsCorePluginLoaded() override { return true; }
    bool IsProgramImageOpen() override { return false; }
    bool CanProgramRunOnTarget() override { return true; }
    // Returns false and leaves both out parameters unwritten, so a caller has no byte orders to
    // compare.
    bool CompareByteOrder(bool*, bool*) override { return false; }
};

// Writes the process-wide preference, which outlives the test; TearDown puts the default back.
void _SetShowDialog(U64 value) { SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), value, false); }

// Replaces the three process-wide project interfaces by fakes and answers dialogs without a user.
// The fakes are members of the fixture, so the pointers handed out in SetUp are valid only until
// the fixture is destroyed; TearDown has to put the old ones back before that.
class ProjectWarningsTest : public apptest::CMainWindowSuite
{
protected:
    void SetUp() override
    {
        // Saved before the fakes are set: read afterwards, these would be the fakes themselves,
        // and TearDown would leave pointers to destroyed objects behind.
        m_OldDevice = PROJECT_GetDevice();
        m_OldShell = PROJECT_GetShell();
        m_OldRuntime = PROJECT_GetRuntime();
        PROJECT_SetDevice(&Device);
        PROJECT_SetShell(&Shell);
        PROJECT_SetRuntime(&Runtime);
        // Clears a script error left by an earlier test; ScriptErrorBringsTheConsoleUpOnce needs
        // to start without one.
        VScript::Reset();
        // What was reported once is not reported again while the project stays open.
        CProject::Instance()->Close();
        _SetShowDialog(1);
        // The console is the process's: lines of earlier tests arrive before a test counts its own.
        EXPECT_TRUE(apptest::WaitFor([] { return CConsoleWindow::GetPendingCount() == 0; }));
    }
    void TearDown() override
    {
        // The hook captures the fixture's this pointer and must not outlive it.
        GUI_SetDialogHook(nullptr);
        PROJECT_SetDevice(m_OldDevice);
        PROJECT_SetShell(m_OldShell);
        PROJECT_SetRuntime(m_OldRuntime);
        VScript::Reset();
        SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
    }
    // Answers every dialog by the function; counts them.
    void Answer(std::function<void(QDialog*)> press)
    {
        // The press function is captured by value because the hook runs after Answer has returned.
        // Pressing a button finishes the dialog and sets its result, which the hook then passes on
        // as the answer. The count goes up before the press, so a dialog is counted even if the
        // press fails.
        GUI_SetDialogHook([this, press](QDialog* d) {
            ++Dialogs;
            press(d);
            return d->result();
        });
    }
    // The dialog must contain a QDialogButtonBox. A missing button records a failure and returns
    // from this function only; the hook that called it carries on and returns the dialog's result.
    static void Click(QDialog* d, QDialogButtonBox::StandardButton which)
    {
        QPushButton* button = d->findChild<QDialogButtonBox*>()->button(which);
        ASSERT_NE(button, nullptr);
        button->click();
    }
    QStringList ConsoleLines() const
    {
        // If the window is no console the list is empty, so a test that waits for a line fails on
        // its count instead of crashing here.
        auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
        return console ? console->GetLines() : QStringList();
    }

    CFakeDevice Device;
    CFakeShell Shell;
    CFakeRuntime Runtime;
    int Dialogs = 0;

private:
    IProjectDevice* m_OldDevice = nullptr;
    IProjectShell* m_OldShell = nullptr;
    IProjectRuntime* m_OldRuntime = nullptr;
};

} // namespace

TEST_F(ProjectWarningsTest, NoWarningsGivesZeroAndShowsNothing)
{
    // Checks the precondition: with the fakes unchanged there is nothing to warn about, so the 0
    // expected below really stands for an empty list.
    ASSERT_TRUE(CProject::Instance()->CheckSettings().isEmpty())
        << CProject::Instance()->CheckSettings().join('|').toStdString();
    // Installed although no dialog is expected: one that did appear would be counted and closed
    // instead of waiting for a user.
    Answer([](QDialog* d) { Click(d, QDialogButtonBox::Ignore); });
    EXPECT_EQ(Main->ShowProjectWarnings(true), 0);
    EXPECT_EQ(Dialogs, 0);
}

TEST_F(ProjectWarningsTest, ResultByPreferenceAndAnswer)
{
    Device.CoreId = 0;
    // value(0) gives an empty string for an empty list, so the next assertion also catches a check
    // that found nothing.
    const QString warning = CProject::Instance()->CheckSettings().value(0);
    ASSERT_FALSE(warning.isEmpty());
    // The console keeps lines of earlier tests, so the test compares with this starting count
    // instead of expecting exactly one line.
    const qsizetype before = ConsoleLines().filter(warning).size();
    const struct
    {
        const char* name;
        U64 showDialog;
        bool allowDialog;
        std::function<void(QDialog*)> press;
        int dialogs;
        // 1 means there were warnings and the project may go on, whether or not a dialog was
        // shown; -1 is given only for Cancel. The 0 for no warnings cannot occur here, since
        // CoreId stays 0 for all cases.
        int result;
    } cases[] = {
        {"preference off", 0, true, nullptr, 0, 1},
        {"dialog not allowed", 1, false, nullptr, 0, 1},
        {"ignore", 1, true, [](QDialog* d) { Click(d, QDialogButtonBox::Ignore); }, 1, 1},
        {"cancel", 1, true, [](QDialog* d) { Click(d, QDialogButtonBox::Cancel); }, 1, -1},
        // Escape answers 2, which counts as a dismissal, not as a cancel.
        {"escape", 1, true,
         [](QDialog* d) {
             // Shown, as exec shows it: the main window leaves Escape alone while a dialog is open.
             d->show();
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // sendEvent delivers the key before it returns, so the dialog's result is already set
             // when the hook reads it.
             QApplication::sendEvent(d, &escape);
         },
         1, 1},
    };
    for (const auto& c : cases) {
        _SetShowDialog(c.showDialog);
        Dialogs = 0;
        // Cases without a press function expect no dialog; calling an empty std::function would
        // throw, so they get one that reports a failure instead.
        Answer(c.press ? c.press : [](QDialog*) { ADD_FAILURE() << "no dialog expected"; });
        EXPECT_EQ(Main->ShowProjectWarnings(c.allowDialog), c.result) << c.name;
        EXPECT_EQ(Dialogs, c.dialogs) << c.name;
    }
    // The warning reached the log once, however often the check ran.
    EXPECT_TRUE(apptest::WaitFor([&] { return ConsoleLines().filter(warning).size() > before; }));
    apptest::Wait(20);
    EXPECT_EQ(ConsoleLines().filter(warning).size(), before + 1) << ConsoleLines().join('\n').toStdString();
}

TEST_F(ProjectWarningsTest, DialogListsTheWarningsUnderItsTitleAndText)
{
    Device.CoreId = 0;
    QString title, text, defaultButton;
    QStringList rows;
    // The dialog's contents are copied out while the hook runs and compared after
    // ShowProjectWarnings has returned, when the dialog may be gone.
    Answer([&](QDialog* d) {
        auto* dialog = qobject_cast<CWarningsDialog*>(d);
        // A failure here leaves only this lambda; the strings and rows then stay empty and the
        // comparisons below fail too.
        ASSERT_NE(dialog, nullptr);
        title = d->windowTitle();
        text = dialog->Ui.labelAbove->text();
        for (int i = 0; i < dialog->Ui.listBox->count(); ++i)
            rows << dialog->Ui.listBox->item(i)->text();
        for (QPushButton* b : dialog->Ui.buttonBox->findChildren<QPushButton*>())
            if (b->isDefault())
                defaultButton = b->text();
        Click(d, QDialogButtonBox::Ignore);
    });
    EXPECT_EQ(Main->ShowProjectWarnings(true), 1);
    EXPECT_EQ(title, QStringLiteral("Project File Warnings"));
    EXPECT_EQ(text, QStringLiteral("The project file contains errors:"));
    // List equality includes the order, so the rows must follow the order of the check.
    EXPECT_EQ(rows, CProject::Instance()->CheckSettings());
    // The expected text comes from a temporary button box, as the wording of a standard button
    // depends on platform and translation. If no button was the default, defaultButton is empty
    // and this fails.
    EXPECT_EQ(defaultButton, QDialogButtonBox(QDialogButtonBox::Ignore).button(QDialogButtonBox::Ignore)->text());
}

TEST_F(ProjectWarningsTest, DoNotShowAgainKeepsTheNextProjectQuiet)
{
    Device.CoreId = 0;
    // Retry is the button that carries the "do not show again" answer. It still gives 1, like
    // Ignore, but also sets the preference to 0.
    Answer([](QDialog* d) { Click(d, QDialogButtonBox::Retry); });
    EXPECT_EQ(Main->ShowProjectWarnings(true), 1);
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0u);
    // CoreId is still 0, so the warning persists: the result stays 1 while the dialog count does
    // not move.
    EXPECT_EQ(Main->ShowProjectWarnings(true), 1);
    EXPECT_EQ(Dialogs, 1);
}

TEST_F(ProjectWarningsTest, ScriptErrorBringsTheConsoleUpOnce)
{
    CWindow* console = Main->GetFixedWindow(CMainWindow::WIN_CONSOLE);
    // Closed first, so that IsOpen afterwards tells whether ReportScriptError opened it.
    Main->CloseWindow(console, false);
    Main->ReportScriptError();
    EXPECT_FALSE(console->IsOpen()) << "no script error yet";

    ASSERT_NE(VScript::LoadText(QStringLiteral("int Broken( {\n")), 0);
    ASSERT_TRUE(VScript::IsErrorState());
    // Lines of earlier tests may still be on their way to the console: count this error's lines only.
    const QString error = VScript::GetErrorText();
    ASSERT_FALSE(error.isEmpty());
    const qsizetype before = ConsoleLines().filter(error).size();
    Main->ReportScriptError();
    EXPECT_TRUE(console->IsOpen());
    EXPECT_TRUE(apptest::WaitFor([&] { return ConsoleLines().filter(error).size() == before + 1; }));

    // Closed again, since a window still open from the first report would hide whether the second
    // one opened it.
    Main->CloseWindow(console, false);
    Main->ReportScriptError();
    EXPECT_FALSE(console->IsOpen()) << "the same error again";
    apptest::Wait(20);
    EXPECT_EQ(ConsoleLines().filter(error).size(), before + 1);
}

TEST_F(ProjectWarningsTest, CancelledWarningsCloseTheOpenedProject)
{
    Device.CoreId = 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.vdebug"));
    {
        // The inner block closes the file, which flushes the text to disk before the project is
        // loaded.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("void OnProjectLoad (void) {\n}\n");
    }
    Answer([](QDialog* d) { Click(d, QDialogButtonBox::Cancel); });
    CProject::Instance()->Load(path);
    EXPECT_EQ(Dialogs, 1);
    // The project may be closed only after Load has returned, so the empty path is waited for.
    EXPECT_TRUE(apptest::WaitFor([] { return CProject::Instance()->GetFilePath().isEmpty(); }));
}

// A damaged project file (cut short, or bytes that are no script) opens without its settings; its error
// is shown where the user looks: in the console, in the colour of errors, and in the warnings dialog.
TEST_F(ProjectWarningsTest, DamagedProjectFileShowsItsErrorInTheConsoleAndTheDialog)
{
    QTemporaryDir dir;
    QByteArray noise;
    // A fixed sequence, so each run gets the same bytes: 7, 158, 53 and so on. As 151 is odd, 256
    // steps pass through every byte value once, zero included; 600 bytes are two full rounds and
    // 88 more.
    for (int i = 0; i < 600; ++i)
        noise += char((i * 151 + 7) % 256);
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"cut.vdebug", "void OnProjectLoad (void) {\n  Project.SetDevice (\"QEMU-MPS2-AN385\");\n  Project.SetTarg"},
        {"noise.vdebug", noise},
    };
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Writes the array's full length, so zero bytes in the noise do not end the file
            // early.
            f.write(c.text);
        }
        QStringList rows;
        Dialogs = 0;
        // The hook fills this round's rows by reference, so it is installed anew for each case.
        Answer([&](QDialog* d) {
            // Any other dialog is counted and ignored as well but adds no rows; the count of
            // exactly 1 below then fails.
            if (auto* dialog = qobject_cast<CWarningsDialog*>(d))
                for (int i = 0; i < dialog->Ui.listBox->count(); ++i)
                    rows << dialog->Ui.listBox->item(i)->text();
            Click(d, QDialogButtonBox::Ignore);
        });
        Main->OpenProject(path);
        ASSERT_TRUE(apptest::WaitFor([&] { return Dialogs > 0; })) << "no warnings dialog";
        ASSERT_TRUE(VScript::IsErrorState());
        const QStringList failures =
            CProject::Instance()->CheckSettings().filter(QStringLiteral("script interpretation failure"));
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(Dialogs, 1);
        EXPECT_TRUE(rows.contains(failures[0])) << rows.join('|').toStdString();
        // In the console, in the colour of logged errors.
        EXPECT_TRUE(console->IsOpen());
        EXPECT_TRUE(apptest::WaitFor([&] { return !ConsoleLines().filter(failures[0]).isEmpty(); }));
        bool coloured = false;
        // Compares the colour of the first fragment of each line that holds the message; if
        // several lines hold it, the last one decides. A matching line is never empty, so it has a
        // first fragment.
        for (QTextBlock b = console->GetOutputView()->document()->begin(); b.isValid(); b = b.next())
            if (b.text().contains(failures[0]))
                coloured = b.begin().fragment().charFormat().foreground().color().rgba() == HOST_GetLogErrorColor();
        EXPECT_TRUE(coloured);
        EXPECT_EQ(CProject::Instance()->GetFilePath(), path) << "the project stays open after Ignore";
    }
}
