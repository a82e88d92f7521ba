// A program of 200,000 functions opened with File.Open in the real main window: it is read on a thread of its own
// while the GUI thread goes on serving events, the functions window then lists every function and fits its Name
// column to the longest name far down the list, and the progress dialog's Cancel, clicked as a user clicks it,
// ends the open with the program loaded before still loaded. Opened from the file dialog with the source window
// focused, the focus changes that come meanwhile never have the GUI thread wait for the symbol model.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "foundation/longwork.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"
#include "vantle.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

namespace {

constexpr int ID_OPEN_PROGRAM = 2; // File.Open

const QString kLargeProgram = QStringLiteral(TAVRIN_MANYFUNCS_ELF);
const QString kDemoProgram = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");

class LargeProgramTest : public apptest::CMainWindowSuite
{
protected:
    void TearDown() override
    {
        CLongWork::SetShowDelay(1000);
        Main->OpenDataFile(QString());
    }
    static CFunctionsDataModel* Functions()
    {
        auto* window = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
        return window ? window->GetFuncModel() : nullptr;
    }
    static CConsoleWindow* Console()
    {
        return qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    }
};

TEST_F(LargeProgramTest, OpensWhileTheGuiThreadServesEvents)
{
    // A timer started before the open; its ticks are counted while the open takes its turns.
    int ticksInTurns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (CLongWork::IsInTurn())
            ++ticksInTurns;
    });
    ticker.start(5);

    EXPECT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram}).Text, QString());
    ticker.stop();
    EXPECT_GT(ticksInTurns, 0) << "no timer event was served while the program was read";
    EXPECT_EQ(ELFAPI_GetProgramFileName(), kLargeProgram);
    CFunctionsDataModel* functions = Functions();
    ASSERT_NE(functions, nullptr);
    ASSERT_EQ(functions->NumItems(), TAVRIN_MANYFUNCS_FUNCTIONS);

    // Sorted by name, the rows in view hold short names only, and the first long one lies beyond the rows a fit
    // measures: a double click on the Name column's divider fits it to the long names all the same.
    auto* window = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    Main->ShowWindow(window, true);
    QHeaderView* header = window->GetView()->header();
    ASSERT_TRUE(apptest::WaitFor([&] { return header->isVisible() && header->sectionSize(FUNC_COL_NAME) > 0; }));
    header->resizeSection(FUNC_COL_NAME, 40);
    const QPoint divider(header->sectionViewportPosition(FUNC_COL_NAME) + header->sectionSize(FUNC_COL_NAME) - 1,
                         header->height() / 2);
    QTest::mouseDClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, header->viewport()->mapTo(Main, divider));
    const int longest = int(QStringLiteral("m0000_fn0096_with_a_name_far_longer_than_those_of_the_others").size());
    EXPECT_GE(header->sectionSize(FUNC_COL_NAME), longest * GUI_GetAvgCharWidth());
}

// Cancel of the open, clicked in the progress dialog as a user clicks it, leaves the program that was loaded before
// loaded: an ELF file with its symbols and image, the image of a program file of another kind, or nothing. The open
// had released the program already when it was cancelled.
TEST_F(LargeProgramTest, CancelInTheProgressDialogKeepsTheProgramLoadedBefore)
{
    CConsoleWindow* console = Console();
    ASSERT_NE(console, nullptr);
    ASSERT_NE(Functions(), nullptr);
    // As in the program with a project that names its device: the core module keeps the program image, an ELF
    // file's too.
    struct CORE_SCOPE
    {
        CORE_SCOPE() { DeviceCore_Install(nullptr); }
        ~CORE_SCOPE()
        {
            Core::Deinit();
            DeviceCore_Uninstall();
        }
    } core;
    ASSERT_GE(Main->InitCorePlugin(VANTLE_CORE_CORTEX_M3, false), 0);
    const struct
    {
        const char* Kind;
        QString Program; // opened before the cancelled open
        bool Elf;
    } cases[] = {
        {"an ELF program", kDemoProgram, true},
        {"an Intel HEX image", QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.hex"), false},
        {"no program", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        Main->OpenDataFile(QString());
        if (!c.Program.isEmpty()) {
            ASSERT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {c.Program}).Text, QString());
        }
        ASSERT_EQ(ELFAPI_GetProgramFileName(), c.Elf ? c.Program : QString());
        const int functions = Functions()->NumItems();
        ASSERT_EQ(functions > 0, c.Elf);
        // The image's first bytes (the vector table): the large program's differ from the demo's.
        const U64 imageStart = Core::GetLowestRunAddr();
        QByteArray image(16, 0);
        const bool hasImage = Core::ReadImageMem(imageStart, U32(image.size()), image.data()) == image.size();
        ASSERT_EQ(hasImage, !c.Program.isEmpty());
        const qsizetype before = console->GetLines().size();

        CLongWork::SetShowDelay(0);
        QString shownText;
        {
            const apptest::CProgressCancelClick cancel;
            apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram});
            ASSERT_TRUE(cancel.Clicked()) << "the progress dialog was never shown";
            shownText = cancel.ShownText();
        }
        CLongWork::SetShowDelay(1000);
        EXPECT_EQ(shownText, QStringLiteral("Opening program file ") + kLargeProgram + QStringLiteral("..."));
        EXPECT_EQ(apptest::LongWorkDialog(), nullptr) << "the progress dialog stays";
        EXPECT_EQ(ELFAPI_GetProgramFileName(), c.Elf ? c.Program : QString());
        EXPECT_EQ(Functions()->NumItems(), functions);
        QByteArray after(image.size(), 0);
        EXPECT_EQ(Core::GetLowestRunAddr(), imageStart);
        EXPECT_EQ(Core::ReadImageMem(imageStart, U32(after.size()), after.data()) == after.size(), hasImage);
        if (hasImage) {
            EXPECT_EQ(after.toHex().toStdString(), image.toHex().toStdString());
        }
        ASSERT_TRUE(apptest::WaitFor(
            [&] { return !console->GetLines().mid(before).filter(QStringLiteral("was cancelled")).isEmpty(); }));
        EXPECT_EQ(console->GetLines().mid(before).filter(QStringLiteral("was cancelled")),
                  QStringList{QStringLiteral("Opening the program file ") + kLargeProgram +
                              QStringLiteral(" was cancelled")});
    }

    // The same program opens in full afterwards.
    EXPECT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram}).Text, QString());
    EXPECT_EQ(Functions()->NumItems(), TAVRIN_MANYFUNCS_FUNCTIONS);
}

// File > Open (Ctrl+O) as a user gives it: the key in the focused source window, the file chosen in the dialog,
// and the window system handing the activation back and forth while the program loads (the dialog closing, the
// user clicking between windows). Each focus change into the source window selects its cursor's line in the other
// windows (the Breakpoints window looks up the line's code): with a load holding the model, that must answer at
// once, as with no program, and never wait for the load.
TEST_F(LargeProgramTest, OpenFromTheFileDialogNeverWaitsForTheModelOnFocusChanges)
{
    ASSERT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kDemoProgram}).Text, QString());
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    ASSERT_NE(source, nullptr);
    Main->ShowWindow(source, true);
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
    // A click on the third row of the document puts the cursor there and gives the source window the focus.
    CSourceEditor* editor = source->GetEditor();
    const QPoint third(editor->viewport()->width() / 2, editor->GetRowHeight() * 5 / 2);
    QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, editor->viewport()->mapTo(Main, third));
    ASSERT_TRUE(apptest::WaitFor([editor] { return editor->hasFocus() && editor->GetCursorTextPos().y() >= 0; }));

    // The source window's selections of a line while the load takes its turns.
    int linesSelectedInTurns = 0;
    QObject::connect(source, &CWindow::SrcLocSelected, source, [&](CSrcLoc loc, int) {
        if (CLongWork::IsInTurn() && loc.IsValid())
            ++linesSelectedInTurns;
    });

    // The activation goes to the dialog and back, then between another window and the main window every 20 ms.
    bool mainActive = true;
    QTimer clicks;
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        mainActive = !mainActive;
        QWindowSystemInterface::handleWindowActivated(mainActive ? Main->windowHandle() : nullptr);
    });
    QStringList dialogs;
    const GUI_FILE_DIALOG_HOOK previous = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook([&](bool, QWidget*, const QString& caption, const QString&, const QString&) {
        dialogs << caption;
        QWindowSystemInterface::handleWindowActivated(nullptr);
        mainActive = false;
        clicks.start(20);
        return kLargeProgram;
    });
    const int waitsBefore = SymModelLock.GetGuiWaits();
    QTest::keyClick(Main->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    const int waits = SymModelLock.GetGuiWaits() - waitsBefore;
    clicks.stop();
    GUI_SetFileDialogHook(previous);

    ASSERT_EQ(dialogs, QStringList({QStringLiteral("Open File")}));
    EXPECT_EQ(ELFAPI_GetProgramFileName(), kLargeProgram);
    ASSERT_NE(Functions(), nullptr);
    EXPECT_EQ(Functions()->NumItems(), TAVRIN_MANYFUNCS_FUNCTIONS);
    EXPECT_GT(linesSelectedInTurns, 0) << "the source window never selected its line during the load";
    EXPECT_EQ(waits, 0) << "the GUI thread waited for the symbol model";
}

} // namespace
