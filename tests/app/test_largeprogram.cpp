// A program of 200,000 functions opened with File.Open in the real main window: it is read on a thread of its own
// while the GUI thread goes on serving events, the functions window then lists every function and fits its Name
// column to the longest name far down the list, and the progress dialog's Cancel, clicked as a user clicks it,
// ends the open with the program loaded before still loaded. Opened from the file dialog with the source window
// focused, the focus changes that come meanwhile never have the GUI thread wait for the symbol model. The functions
// list fills a slice at a time behind its progress, whose Cancel leaves it incomplete and saying so; a Cancel whose
// restore fails leaves every window showing no program. The Source Files window lists the program's files after
// its open and after a cancelled open of another program.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/plugincore.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "gui/console/consolewindow.h"
#include "gui/disasm/disassemblywindow.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcfileswindow.h"
#include "script/project.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"
#include "vantle.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

namespace {

constexpr int ID_OPEN_PROGRAM = 2;      // File.Open
constexpr int ID_ADD_SEARCH_PATH = 123; // Project.AddSearchPath
constexpr int ID_BREAK_SET = 172;       // Break.Set

const QString kLargeProgram = QStringLiteral(TAVRIN_MANYFUNCS_ELF);
const QString kDemoProgram = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");

// As in the program with a project that names its device: the core module keeps the program image, an ELF file's
// too, and the Disassembly shows its code.
struct CORE_SCOPE
{
    CORE_SCOPE() { DeviceCore_Install(nullptr); }
    ~CORE_SCOPE()
    {
        Core::Deinit();
        DeviceCore_Uninstall();
    }
};

// While alive: watches the long work's progress dialog for the functions listing. It notes how many functions the
// list held when the dialog came up and, with cancel, clicks its Cancel through the window system once it is on
// the screen.
class CListingWatch : public QObject
{
public:
    CListingWatch(const CFunctionsDataModel* functions, bool cancel)
        : m_Functions(functions)
    {
        m_Cancel = cancel;
        qApp->installEventFilter(this);
    }
    ~CListingWatch() override { qApp->removeEventFilter(this); }
    // -1 while the dialog was not shown.
    int RowsWhenShown() const { return m_RowsWhenShown; }
    bool Clicked() const { return m_Clicked; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_RowsWhenShown < 0 &&
            object->objectName() == QLatin1String("LongWorkDialog"))
            if (auto* dialog = qobject_cast<QProgressDialog*>(object))
                if (dialog->labelText() == QStringLiteral("Listing functions..."))
                    m_RowsWhenShown = m_Functions->NumItems();
        // Clicked as soon as it is on the screen: the listing of the test program is over in a few turns.
        if (event->type() == QEvent::Expose && m_Cancel && !m_Clicked && m_RowsWhenShown >= 0) {
            QProgressDialog* dialog = apptest::LongWorkDialog();
            auto* button = dialog ? dialog->findChild<QPushButton*>() : nullptr;
            if (button && object == dialog->windowHandle() && dialog->windowHandle()->isExposed() &&
                button->isVisible()) {
                m_Clicked = true;
                QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  button->mapTo(dialog, button->rect().center()));
            }
        }
        return false;
    }

private:
    const CFunctionsDataModel* m_Functions;
    bool m_Cancel = false;
    int m_RowsWhenShown = -1;
    bool m_Clicked = false;
};

class LargeProgramTest : public apptest::CMainWindowSuite
{
protected:
    void TearDown() override
    {
        CLongWork::SetShowDelay(1000);
        CLongWork::SetTurnInterval(50);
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
    static CFunctionsWindow* FunctionsWindow()
    {
        return qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    }
    // The console's lines from the first one on that hold the text.
    static QStringList ConsoleLines(qsizetype from, const QString& text)
    {
        return Console()->GetLines().mid(from).filter(text);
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
    const CORE_SCOPE core;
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

// The rows the view has laid out, as its scroll bar reaches them (one row a step).
int RowsLaidOut(CFunctionsWindow* window)
{
    const QScrollBar* bar = window->GetView()->verticalScrollBar();
    return bar->maximum() + bar->pageStep();
}

// With the Functions window and the Disassembly shown, the list of a large program fills a slice at a time while
// the event loop keeps turning: the listing's progress dialog comes up while functions are still to be listed,
// and in the end every function is listed, the view shows them all and the Disassembly the program's entry.
TEST_F(LargeProgramTest, TheFunctionsListFillsInSlicesWithItsProgressFirst)
{
    const CORE_SCOPE core;
    ASSERT_GE(Main->InitCorePlugin(VANTLE_CORE_CORTEX_M3, false), 0);
    CFunctionsWindow* window = FunctionsWindow();
    ASSERT_NE(window, nullptr);
    CDisassemblyWindow* disassembly = CDisassemblyWindow::Instance();
    Main->ShowWindow(window, false);
    Main->ShowWindow(disassembly, false);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->isVisible() && disassembly->isVisible(); }));
    CFunctionsDataModel* functions = window->GetFuncModel();
    // Ticks of a timer served while the list holds some of the functions but not all.
    int ticksWhileFilling = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (functions->NumItems() > 0 && functions->NumItems() < TAVRIN_MANYFUNCS_FUNCTIONS)
            ++ticksWhileFilling;
    });
    ticker.start(1);
    // A turn after every slice: on a fast machine the test program's list fills within one 50 ms turn.
    CLongWork::SetShowDelay(0);
    CLongWork::SetTurnInterval(0);
    int rowsWhenShown = -1;
    {
        const CListingWatch watch(functions, false);
        EXPECT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram}).Text, QString());
        rowsWhenShown = watch.RowsWhenShown();
    }
    ticker.stop();
    EXPECT_GE(rowsWhenShown, 0) << "the listing's progress was never shown";
    EXPECT_LT(rowsWhenShown, TAVRIN_MANYFUNCS_FUNCTIONS) << "the progress came once the list was filled";
    EXPECT_GT(ticksWhileFilling, 0) << "the event loop never turned while the list filled";
    EXPECT_EQ(functions->NumItems(), TAVRIN_MANYFUNCS_FUNCTIONS);
    EXPECT_EQ(window->GetView()->model()->rowCount(), TAVRIN_MANYFUNCS_FUNCTIONS);
    EXPECT_TRUE(apptest::WaitFor([&] { return RowsLaidOut(window) == TAVRIN_MANYFUNCS_FUNCTIONS; }))
        << RowsLaidOut(window) << " rows can be scrolled to";
    EXPECT_FALSE(window->IsListIncomplete());
    EXPECT_FALSE(window->GetIncompleteLabel()->isVisible());
    EXPECT_TRUE(apptest::WaitFor([&] { return !disassembly->IsEmpty(); })) << "the Disassembly shows nothing";
}

// Cancel in the listing's progress dialog, clicked as a user clicks it, stops the listing: the program stays
// loaded, the list keeps what it had listed, and the line above it and the console say it is incomplete. The next
// listing is whole again.
TEST_F(LargeProgramTest, CancelInTheFunctionsListingStopsItAndTheListSaysItIsIncomplete)
{
    CFunctionsWindow* window = FunctionsWindow();
    ASSERT_NE(window, nullptr);
    Main->ShowWindow(window, false);
    ASSERT_TRUE(apptest::WaitFor([&] { return window->isVisible(); }));
    CFunctionsDataModel* functions = window->GetFuncModel();
    const qsizetype before = Console()->GetLines().size();
    // A turn after every slice: on a fast machine the test program's list fills within one 50 ms turn.
    CLongWork::SetShowDelay(0);
    CLongWork::SetTurnInterval(0);
    int rowsWhenShown = -1;
    {
        const CListingWatch watch(functions, true);
        EXPECT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram}).Text, QString());
        rowsWhenShown = watch.RowsWhenShown();
        ASSERT_TRUE(watch.Clicked()) << "the listing's progress was never on the screen";
    }
    CLongWork::SetShowDelay(1000);
    EXPECT_EQ(ELFAPI_GetProgramFileName(), kLargeProgram);
    const int listed = functions->NumItems();
    EXPECT_GE(listed, rowsWhenShown);
    EXPECT_LT(listed, TAVRIN_MANYFUNCS_FUNCTIONS) << "the listing went on to its end";
    EXPECT_EQ(window->GetView()->model()->rowCount(), listed);
    EXPECT_TRUE(apptest::WaitFor([&] { return RowsLaidOut(window) == listed; }))
        << RowsLaidOut(window) << " rows can be scrolled to";
    EXPECT_TRUE(window->IsListIncomplete());
    const QString told =
        QStringLiteral("Listing cancelled: %1 of %2 functions listed")
            .arg(TextUtil::FormatInt(listed, true), TextUtil::FormatInt(TAVRIN_MANYFUNCS_FUNCTIONS, true));
    EXPECT_TRUE(window->GetIncompleteLabel()->isVisible());
    EXPECT_EQ(window->GetIncompleteLabel()->text(), told);
    EXPECT_TRUE(apptest::WaitFor(
        [&] { return !ConsoleLines(before, QStringLiteral("Listing functions was cancelled")).isEmpty(); }));

    // Breakpoints in a listed function and in one left out: only the listed one's row is marked.
    QSet<ELF_SYM_HANDLE> shown;
    for (int row = 0; row < listed; ++row)
        shown.insert(functions->GetTopItem(row)->Handle);
    FUNC_ITEM* marked = functions->GetTopItem(listed / 2);
    std::unique_ptr<FUNC_ITEM> left;
    for (ELF_SYM_HANDLE h : ELFAPI_GetFuncs())
        if (!shown.contains(h) && (left = CFunctionsDataModel::MakeItem(h))->Size > 0)
            break;
    ASSERT_TRUE(left && !shown.contains(left->Handle));
    for (const U32 addr : {left->Addr, marked->Addr})
        EXPECT_EQ(apptest::RunCommand(ID_BREAK_SET, {TextUtil::FormatHex(addr, 0, true, false)}).Text, QString());
    EXPECT_TRUE(apptest::WaitFor([&] { return marked->BpMark; }));
    int marks = 0;
    for (int row = 0; row < listed; ++row)
        marks += functions->GetTopItem(row)->BpMark ? 1 : 0;
    EXPECT_EQ(marks, 1);
    CDevice::Instance()->ClearAllBreakpoints();

    EXPECT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kDemoProgram}).Text, QString());
    EXPECT_FALSE(window->IsListIncomplete());
    EXPECT_FALSE(window->GetIncompleteLabel()->isVisible());
    EXPECT_GT(functions->NumItems(), 0);
}

// A Cancel whose restore of the program loaded before fails leaves no program loaded, and every window shows so:
// no functions, no document with code marks and no function in the source window's box, an empty Disassembly
// without the old labels, no program file in the project. The console names what happened: the old file gone,
// changed since it was loaded, or its reload cancelled too.
TEST_F(LargeProgramTest, AFailedRestoreAfterCancelShowsNoProgramAndSaysWhy)
{
    const CORE_SCOPE core;
    ASSERT_GE(Main->InitCorePlugin(VANTLE_CORE_CORTEX_M3, false), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CFunctionsWindow* functions = FunctionsWindow();
    auto* source = qobject_cast<CSourceWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE));
    CDisassemblyWindow* disassembly = CDisassemblyWindow::Instance();
    ASSERT_TRUE(functions && source);
    for (CWindow* w : std::initializer_list<CWindow*>{functions, source, disassembly})
        Main->ShowWindow(w, false);
    enum WHAT
    {
        GONE,
        CHANGED,
        CANCELLED_AGAIN,
    };
    const struct
    {
        const char* Kind;
        WHAT What;
        QString Told;
    } cases[] = {
        {"the old file gone", GONE, QStringLiteral(" no longer exists: it is not loaded again")},
        {"the old file changed", CHANGED, QStringLiteral(" has changed since it was loaded: it is not loaded again")},
        {"its reload cancelled", CANCELLED_AGAIN, QStringLiteral(" again was cancelled: no program is loaded")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        // The program loaded before: a copy of the demo, or of the large program for a reload long enough to cancel.
        const QString old = dir.filePath(QStringLiteral("old-%1.elf").arg(int(c.What)));
        QFile::remove(old);
        ASSERT_TRUE(QFile::copy(c.What == CANCELLED_AGAIN ? kLargeProgram : kDemoProgram, old));
        ASSERT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {old}).Text, QString());
        ASSERT_EQ(ELFAPI_GetProgramFileName(), old);
        ASSERT_TRUE(apptest::WaitFor([&] { return !disassembly->IsEmpty(); })) << "the Disassembly shows nothing";
        const qsizetype before = Console()->GetLines().size();

        // Cancel of the open once its progress is up; the file changes or goes meanwhile. A second Cancel stops
        // the reload of the old program.
        CLongWork::SetShowDelay(0);
        int clicks = 0;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QProgressDialog* dialog = apptest::LongWorkDialog();
            const int wanted = c.What == CANCELLED_AGAIN ? 2 : 1;
            if (clicks >= wanted || !dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                return;
            const QString opening = QStringLiteral("Opening program file ");
            const QString text = dialog->labelText();
            if (!text.startsWith(opening) || (clicks == 0) != text.contains(kLargeProgram))
                return;
            auto* button = dialog->findChild<QPushButton*>();
            if (!button || !button->isVisible())
                return;
            if (clicks == 0 && c.What == GONE)
                QFile::remove(old);
            if (clicks == 0 && c.What == CHANGED) {
                QFile file(old);
                if (file.open(QIODevice::Append))
                    file.write("\0", 1);
                file.close();
                file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
            }
            ++clicks;
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              button->mapTo(dialog, button->rect().center()));
        });
        watcher.start(5);
        apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram});
        watcher.stop();
        CLongWork::SetShowDelay(1000);
        ASSERT_EQ(clicks, c.What == CANCELLED_AGAIN ? 2 : 1);

        EXPECT_EQ(ELFAPI_GetProgramFileName(), QString());
        EXPECT_EQ(CProject::Instance()->GetDataFilePath(), QString());
        EXPECT_EQ(Main->GetLastProgramPath(), QString());
        EXPECT_EQ(functions->GetFuncModel()->NumItems(), 0);
        EXPECT_EQ(source->GetSymbolBox()->currentText(), QString());
        EXPECT_TRUE(apptest::WaitFor([&] { return disassembly->IsEmpty(); })) << "the Disassembly keeps the old code";
        EXPECT_TRUE(disassembly->GetLines().IsEmpty());
        EXPECT_TRUE(apptest::WaitFor([&] { return !ConsoleLines(before, c.Told).isEmpty(); }));
        EXPECT_EQ(ConsoleLines(before, old).filter(QStringLiteral("not loaded again")).size() +
                      ConsoleLines(before, old).filter(QStringLiteral("again was cancelled")).size(),
                  1)
            << ConsoleLines(before, old).join(u'|').toStdString();
    }
}

// The Source Files window as it shows the program's files: each row's File and Path cells, sorted.
QStringList SourceFileRows(CSourceFilesWindow* window)
{
    const QAbstractItemModel* shown = window->GetView()->model();
    QStringList rows;
    for (int r = 0; r < shown->rowCount(); ++r)
        rows << shown->index(r, SRCFILE_COL_FILE).data().toString() + QLatin1Char('|') +
                    shown->index(r, SRCFILE_COL_PATH).data().toString();
    rows.sort();
    return rows;
}

// The Source Files window lists every file of the large program after its open: the files that are nowhere with
// the path the program names, and one found in a search directory with its place there, which the windows have
// heard of (the symbols know the file as found). A Cancel of another program's open, which loads the large
// program again, lists them again alike.
TEST_F(LargeProgramTest, TheSourceFilesListTheProgramsFilesAfterItsOpenAndAfterACancelledOpen)
{
    auto* window = qobject_cast<CSourceFilesWindow*>(Main->GetFixedWindow(CMainWindow::WIN_SOURCE_FILES));
    ASSERT_NE(window, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString found = dir.filePath(QStringLiteral("mod0007.c"));
    {
        QFile file(found);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("int m0007;\n");
    }
    // The search directory is the finder's for this test only.
    const struct SEARCH_PATH_SCOPE
    {
        ~SEARCH_PATH_SCOPE() { CFileFinder::Instance()->Reset(); }
    } searchPath;
    ASSERT_EQ(apptest::RunCommand(ID_ADD_SEARCH_PATH, {dir.path()}).Text, QString());
    QStringList expected;
    for (int unit = 0; unit < TAVRIN_MANYFUNCS_UNITS; ++unit) {
        const QString name = QStringLiteral("mod%1.c").arg(unit, 4, 10, QLatin1Char('0'));
        expected << name + QLatin1Char('|') + (unit == 7 ? found : QStringLiteral("/manyfuncs/") + name);
    }
    expected.sort();
    const QString moved = QStringLiteral("/manyfuncs/mod0007.c");

    ASSERT_EQ(apptest::RunCommand(ID_OPEN_PROGRAM, {kLargeProgram}).Text, QString());
    EXPECT_EQ(SourceFileRows(window), expected);
    EXPECT_TRUE(ELFAPI_IsSrcFileFound(U32(ELFAPI_GetSrcFileIndex(moved))));
    const CSourceFilesDataModel* files = window->GetFilesModel();
    EXPECT_FALSE(files->CellText(files->FindByPath(moved), SRCFILE_COL_SIZE).isEmpty())
        << "the file found elsewhere has no code";

    const QString other = dir.filePath(QStringLiteral("other.elf"));
    ASSERT_TRUE(QFile::copy(kLargeProgram, other));
    CLongWork::SetShowDelay(0);
    {
        const apptest::CProgressCancelClick cancel;
        apptest::RunCommand(ID_OPEN_PROGRAM, {other});
        ASSERT_TRUE(cancel.Clicked()) << "the progress dialog was never shown";
    }
    CLongWork::SetShowDelay(1000);
    ASSERT_EQ(ELFAPI_GetProgramFileName(), kLargeProgram);
    EXPECT_EQ(SourceFileRows(window), expected);
    EXPECT_TRUE(ELFAPI_IsSrcFileFound(U32(ELFAPI_GetSrcFileIndex(moved))));
}

} // namespace
