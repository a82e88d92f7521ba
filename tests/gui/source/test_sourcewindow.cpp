// The source window's documents offscreen: open modes, tab matching, modified marks, the questions about
// unsaved changes (through the dialog hook), saving with the line-end question and a failing write.
#include "dialogs/command_recorder.h"
#include "fsize_limit.h"
#include "gui_test_util.h"

#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/framework/execprofile.h"
#include "gui/framework/sidebar.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>

namespace {

QStringList g_SaveErrors;
int g_EolAnswer = -1;
int g_EolAsked = 0;

class SourceWindow : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<CSourceWindow> window;

    void SetUp() override
    {
        window = std::make_unique<CSourceWindow>();
        window->resize(600, 400);
        g_SaveErrors.clear();
        g_EolAsked = 0;
        CSourceWindow::SetSaveErrorHook(
            [](const QString& path, const QString& reason) { g_SaveErrors << path + reason; });
        CSourceWindow::SetEolQuestionHook([](QWidget*) {
            ++g_EolAsked;
            return g_EolAnswer;
        });
    }
    void TearDown() override
    {
        CSourceWindow::SetSaveErrorHook(nullptr);
        CSourceWindow::SetEolQuestionHook(nullptr);
    }
    QString Make(const QString& rel, const QByteArray& bytes)
    {
        const QString path = dir.path() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList Tabs()
    {
        QStringList t;
        for (int i = 0; i < window->GetTabBar()->count(); ++i)
            t << window->GetTabBar()->tabText(i);
        return t;
    }
};

TEST_F(SourceWindow, OpenModesAndTabMatching)
{
    const QString a = Make(QStringLiteral("d1/main.c"), "int a;\n");
    const QString b = Make(QStringLiteral("d2/main.c"), "int b;\n");
    const QString c = Make(QStringLiteral("util.h"), "int c;\n");
    window->Open(a, DOC_OPEN_SHOW);
    window->Open(c, DOC_OPEN_ADD);
    EXPECT_EQ(Tabs(), (QStringList{"main.c", "util.h"}));
    EXPECT_EQ(window->GetEditor()->GetPath(), a) << "adding keeps the active document";
    window->Open(b, DOC_OPEN_SHOW);
    EXPECT_EQ(Tabs(), (QStringList{"main.c", "main.c", "util.h"})) << "another directory is another document";
    EXPECT_EQ(window->GetEditor()->GetText(), QStringLiteral("int b;\n"));
    EXPECT_EQ(window->GetTabNumber(a), 1);
    EXPECT_EQ(window->GetTabNumber(QStringLiteral("UTIL.H")), 2) << "a bare name matches by name";
    window->Open(a, DOC_OPEN_SHOW, 5, QPoint(3, 3));
    EXPECT_EQ(window->GetEditor()->GetText(), QStringLiteral("int a;\n")) << "an open tab is only made current";
    window->Open(Make(QStringLiteral("x.c"), "x"), DOC_OPEN_LOAD);
    EXPECT_EQ(window->GetTabBar()->count(), 3);
    EXPECT_EQ(window->GetFileCount(), 4u);
    // Files the symbol model does not know get ids of their own: distinct, never -1.
    QSet<U32> ids;
    for (const QString& p : {a, b, c})
        ids.insert(window->DocIdOf(p));
    EXPECT_EQ(ids.size(), 3);
    EXPECT_FALSE(ids.contains(0xFFFFFFFFu));
    window->Open(dir.path() + QStringLiteral("/missing.c"), DOC_OPEN_SHOW);
    EXPECT_TRUE(window->GetEditor()->GetText().startsWith(QStringLiteral("File not found:\n\n")));
    window->CloseAll();
    EXPECT_EQ(window->GetTabBar()->count(), 0);
    EXPECT_EQ(window->GetActiveDocId(), -1);
}

// Lines of a document as read and as edited; Escape drops the editor's selection.
TEST_F(SourceWindow, DocumentLinesAndEscape)
{
    const QString a = Make(QStringLiteral("a.c"), "\nsecond\nthird");
    const QString b = Make(QStringLiteral("b.c"), "b\n");
    window->Open(a);
    window->Open(b, DOC_OPEN_ADD);
    EXPECT_TRUE(window->IsOpen(QStringLiteral("A.C")));
    EXPECT_FALSE(window->IsOpen(dir.filePath(QStringLiteral("c.c"))));
    EXPECT_EQ(window->GetOpenDocs(), (QStringList{a, b}));
    const U32 id = U32(window->GetActiveDocId());
    const struct
    {
        U32 line;
        const char* text;
    } lines[] = {{1, ""}, {2, "second"}, {3, "third"}, {4, ""}, {0, ""}};
    for (const auto& l : lines)
        EXPECT_EQ(window->GetFileTextLine(CSrcLoc(id, l.line)), QString::fromLatin1(l.text)) << l.line;
    CSourceEditor* editor = window->GetEditor();
    editor->SetCursorTextPos(QPoint(0, 1));
    editor->InsertText(QStringLiteral("2nd "));
    EXPECT_EQ(window->GetActiveDocTextLine(CSrcLoc(id, 2)), QStringLiteral("2nd second")) << "with the edit";
    EXPECT_EQ(window->GetFileTextLine(CSrcLoc(id, 2)), QStringLiteral("second")) << "as read";
    EXPECT_TRUE(window->GetActiveDocTextLine(CSrcLoc(window->DocIdOf(b), 1)).isEmpty()) << "not shown";

    EXPECT_FALSE(window->IsEscapeKeyOpActive());
    editor->SelectTextRange(QPoint(0, 1), 3);
    EXPECT_TRUE(window->IsEscapeKeyOpActive());
    window->CancelOperation();
    EXPECT_FALSE(editor->HasSelection());
    EXPECT_FALSE(window->IsEscapeKeyOpActive());
    editor->Undo();

    // No trace history position chosen: the cursor goes, and stays gone when its tab comes back.
    window->OnBacktraceSelectionChanged(-1);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(-1, -1));
    QTabBar* tabs = window->GetTabBar();
    const int shown = tabs->currentIndex();
    tabs->setCurrentIndex(1 - shown);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(0, 0)) << "the other document keeps its own";
    tabs->setCurrentIndex(shown);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(-1, -1));
}

TEST_F(SourceWindow, ModifiedMarksAndCloseQuestions)
{
    const QString a = Make(QStringLiteral("a.c"), "int a;\n");
    window->Open(a);
    window->GetEditor()->InsertText(QStringLiteral("x"));
    EXPECT_EQ(Tabs(), (QStringList{"a.c*"}));
    EXPECT_EQ(window->GetDocsWithUnsavedChangesFileNames(), (QStringList{"a.c"}));
    {
        guitest::CDialogAnswer cancel([](QDialog* d) { return guitest::ClickButton(d, QDialogButtonBox::Cancel); });
        EXPECT_EQ(window->NotifyUserCloseAll(), 2);
        EXPECT_EQ(cancel.Count, 1);
        EXPECT_EQ(window->GetTabBar()->count(), 1) << "Cancel closes nothing";
    }
    // A reload of all documents keeps the edits.
    window->CloseAll();
    window->Open(a);
    EXPECT_EQ(window->GetEditor()->GetText(), QStringLiteral("xint a;\n"));
    {
        guitest::CDialogAnswer yes([](QDialog* d) { return guitest::ClickButton(d, QDialogButtonBox::Yes); });
        EXPECT_EQ(window->NotifyUserClose(a), 1);
    }
    EXPECT_EQ(Read(a), QByteArray("xint a;\n"));
    EXPECT_TRUE(window->HasModifiedDocument());
    window->ResetFileSaveStates();
    EXPECT_FALSE(window->HasModifiedDocument());
    EXPECT_EQ(window->GetTabBar()->count(), 0);
    EXPECT_EQ(window->NotifyUserCloseAll(), 0) << "nothing to ask";
}

// The exit's question about unsaved documents keeps every document open, so that they can still be listed: Cancel
// keeps the edits, No drops them (each document shows its file's text as it is now, changed outside or not, the
// shown one from the line it showed), Yes writes them; after No or Yes nothing is left to ask.
TEST_F(SourceWindow, AskSaveAllKeepOpenKeepsEveryDocument)
{
    struct CASE
    {
        QDialogButtonBox::StandardButton Answer;
        int Result;
        QStringList Tabs;
        bool Written;
        bool ChangedOutside; // b.c written by another program while its edit was kept
    };
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += "int a" + QByteArray::number(i) + ";\n";
    for (const CASE& c : {CASE{QDialogButtonBox::Cancel, 2, {"a.c*", "b.c*"}, false, true},
                          CASE{QDialogButtonBox::No, 0, {"a.c", "b.c"}, false, false},
                          CASE{QDialogButtonBox::No, 0, {"a.c", "b.c"}, false, true},
                          CASE{QDialogButtonBox::Yes, 1, {"a.c", "b.c"}, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.Result << (c.ChangedOutside ? " changed outside" : ""));
        window = std::make_unique<CSourceWindow>();
        window->resize(600, 400);
        window->show();
        const QString folder = QStringLiteral("%1%2/").arg(c.Result).arg(c.ChangedOutside ? "o" : "");
        const QString a = Make(folder + QStringLiteral("a.c"), text),
                      b = Make(folder + QStringLiteral("b.c"), "int b;\n");
        CSourceEditor* editor = window->GetEditor();
        window->Open(b, DOC_OPEN_ADD);
        editor->InsertText(QStringLiteral("y"));
        window->Open(a, DOC_OPEN_SHOW, 30);
        editor->SetCursorTextPos(QPoint(0, 31));
        editor->InsertText(QStringLiteral("x"));
        ASSERT_EQ(editor->GetFirstVisibleRow(), 30);
        const QByteArray bFile = c.ChangedOutside ? "int b2;\n" : "int b;\n";
        if (c.ChangedOutside)
            Make(folder + QStringLiteral("b.c"), bFile);
        guitest::CDialogAnswer answer([&c](QDialog* d) { return guitest::ClickButton(d, c.Answer); });
        EXPECT_EQ(window->AskSaveAllKeepOpen(), c.Result);
        EXPECT_EQ(answer.Count, 1);
        EXPECT_EQ(Tabs(), c.Tabs);
        EXPECT_EQ(window->GetActiveFile()->Path, a);
        EXPECT_EQ(editor->GetFirstVisibleRow(), 30);
        QByteArray edited = text;
        edited.insert(edited.indexOf("int a31;"), "x");
        const bool kept = c.Answer != QDialogButtonBox::No;
        EXPECT_EQ(editor->GetText(), QString::fromUtf8(kept ? edited : text)) << "the document shown";
        EXPECT_EQ(window->GetDocText(b), kept ? QStringLiteral("yint b;\n") : QString::fromUtf8(bFile));
        EXPECT_EQ(Read(a), c.Written ? edited : text);
        EXPECT_EQ(Read(b), c.Written ? QByteArray("yint b;\n") : bFile);
        if (c.Answer != QDialogButtonBox::Cancel) {
            EXPECT_EQ(window->AskSaveAllKeepOpen(), 0) << "asked again";
            EXPECT_EQ(answer.Count, 1);
        }
    }
}

TEST_F(SourceWindow, CloseAllButThisKeepsTheActiveDocumentWhenAnotherHasItsName)
{
    const QString active = Make(QStringLiteral("d1/main.c"), "int a;\n");
    const QString other = Make(QStringLiteral("d2/main.c"), "int b;\n");
    window->Open(active);
    window->Open(other);
    window->GetEditor()->InsertText(QStringLiteral("x"));
    window->GetTabBar()->setCurrentIndex(1);
    ASSERT_EQ(window->GetActiveFile()->Path, active);
    // The other document is asked about although it shares the active one's name, and the active one stays.
    guitest::CDialogAnswer no([](QDialog* d) { return guitest::ClickButton(d, QDialogButtonBox::No); });
    EXPECT_EQ(window->NotifyUserCloseAllButThis(), 0);
    EXPECT_EQ(no.Count, 1);
    EXPECT_EQ(window->GetFilePaths(), QStringList{active});
    EXPECT_EQ(Read(other), QByteArray("int b;\n"));
}

TEST_F(SourceWindow, TheTabBarKeepsTheCurrentTabInViewAndListsEveryTab)
{
    window->resize(320, 200);
    window->show();
    for (int i = 0; i < 10; ++i)
        window->Open(Make(QStringLiteral("file_%1.c").arg(i), "int f;\n"), DOC_OPEN_ADD);
    guitest::Wait(20);
    const QStringList before = Tabs();
    ASSERT_EQ(before.size(), 10);
    ASSERT_EQ(window->GetTabBar()->currentIndex(), 0);
    // The drop-down lists every tab; the last one chosen trades places with the first and is current there.
    QStringList listed;
    GUI_SetMenuHook([&listed](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            listed << a->text();
        return menu->actions().last();
    });
    emit window->GetTabBarButton()->pressed();
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(listed, before);
    QStringList swapped = before;
    swapped.swapItemsAt(0, 9);
    EXPECT_EQ(Tabs(), swapped);
    EXPECT_EQ(window->GetTabBar()->currentIndex(), 0);
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("file_9.c"));
    // A tab made current behind the drop-down button moves to the front as well.
    window->GetTabBar()->setCurrentIndex(8);
    EXPECT_EQ(window->GetTabBar()->currentIndex(), 0);
    EXPECT_EQ(window->GetActiveFile()->FileName, QStringLiteral("file_8.c"));
    // A right click makes the tab under the pointer current.
    QTest::mouseClick(window->GetTabBar(), Qt::RightButton, Qt::NoModifier, window->GetTabBar()->tabRect(1).center());
    EXPECT_EQ(window->GetActiveFile()->FileName, Tabs()[1]);
}

// A step into another file switches the document shown, often between one that needs the horizontal scroll bar
// and one that does not. Only the editor is laid out again: a layout request reaching the window would lay out
// its dock and the main window too. The editor's text is painted once per switch.
TEST_F(SourceWindow, SwitchingDocumentsLaysOutOnlyTheEditorAndPaintsItOnce)
{
    const QString wide = Make(QStringLiteral("wide.c"), QByteArray(300, 'x') + QByteArray(200, '\n'));
    const QString narrow = Make(QStringLiteral("narrow.c"), "int a;\n");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Open(wide, DOC_OPEN_SHOW);
    window->Open(narrow, DOC_OPEN_SHOW);
    // The set-up's own layout requests and paints are over before counting starts.
    guitest::DeliverPostedEvents();
    struct CEvents : QObject
    {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::LayoutRequest)
                Requests << watched->objectName();
            if (event->type() == QEvent::Paint && watched == Viewport)
                ++Paints;
            return false;
        }
        QStringList Requests;
        QObject* Viewport = nullptr;
        int Paints = 0;
    } events;
    QWidget* viewport = window->GetEditor()->viewport();
    events.Viewport = viewport;
    window->installEventFilter(&events);
    window->centralWidget()->installEventFilter(&events);
    viewport->installEventFilter(&events);
    QScrollBar* bar = window->GetEditor()->horizontalScrollBar();
    for (const QString& path : {wide, narrow, wide, narrow}) {
        events.Paints = 0;
        window->Open(path, DOC_OPEN_SHOW);
        guitest::DeliverPostedEvents();
        EXPECT_EQ(bar->isVisible(), path == wide) << qPrintable(path);
        EXPECT_EQ(events.Paints, 1) << qPrintable(path);
    }
    EXPECT_EQ(events.Requests.join(QLatin1String(", ")), QString());
}

TEST_F(SourceWindow, SaveKeepsEncodingAndAsksForMixedLineEnds)
{
    const QString latin = Make(QStringLiteral("l.c"), "// caf\xE9\r\nint a;\r\n");
    window->Open(latin);
    window->GetEditor()->SetCursorTextPos(QPoint(0, 1));
    window->GetEditor()->InsertText(QStringLiteral("x"));
    ASSERT_TRUE(window->SaveDocument(U32(window->GetActiveDocId())));
    EXPECT_EQ(Read(latin), QByteArray("// caf\xE9\r\nxint a;\r\n")) << "untouched lines stay byte for byte";
    EXPECT_EQ(g_EolAsked, 0);

    const QString mixed = Make(QStringLiteral("m.c"), "a\r\nb\n");
    window->Open(mixed);
    window->GetEditor()->InsertText(QStringLiteral("x"));
    g_EolAnswer = EOL_FORMAT_UNIX;
    ASSERT_TRUE(window->SaveDocument(U32(window->GetActiveDocId())));
    EXPECT_EQ(g_EolAsked, 1);
    EXPECT_EQ(Read(mixed), QByteArray("xa\nb\n"));
}

TEST_F(SourceWindow, AFailedWriteIsReportedAndKeepsTheChanges)
{
    const QString path = Make(QStringLiteral("gone/f.c"), "int f;\n");
    window->Open(path);
    window->GetEditor()->InsertText(QStringLiteral("x"));
    // The folder disappears under the open document (a removed checkout, an unmounted share).
    ASSERT_TRUE(QDir(dir.path() + QStringLiteral("/gone")).removeRecursively());
    EXPECT_FALSE(window->SaveDocument(U32(window->GetActiveDocId())));
    ASSERT_EQ(g_SaveErrors.size(), 1);
    EXPECT_TRUE(g_SaveErrors[0].startsWith(path));
    EXPECT_TRUE(window->HasDocumentWithUnsavedChanges());
    EXPECT_FALSE(window->HasModifiedDocument());
    EXPECT_EQ(Tabs(), (QStringList{"f.c*"}));
}

// A disk that fills while the edited text is written: the file keeps its old bytes, the reason is told, and
// the tab still shows the edit as unsaved. The text is small enough to sit in the writer's buffer until the
// end, where a failure used to pass unseen and leave an empty file.
TEST_F(SourceWindow, ASaveOnAFullDiskKeepsTheOldFileAndTheUnsavedEdit)
{
    QByteArray original;
    for (int i = 0; original.size() < 3234; ++i)
        original += "int value_" + QByteArray::number(i) + " = " + QByteArray::number(i * 7) + ";\n";
    const QString path = Make(QStringLiteral("full/f.c"), original);
    window->Open(path);
    window->GetEditor()->InsertText(QStringLiteral("// edited\n"));
    bool saved = true;
    {
        testfs::CFileSizeLimit full(1024);
        ASSERT_TRUE(full.IsSet());
        saved = window->SaveDocument(U32(window->GetActiveDocId()));
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(Read(path), original);
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/full")).entryList(QDir::Files), QStringList{"f.c"})
        << "no temporary file is left behind";
    ASSERT_EQ(g_SaveErrors.size(), 1);
    EXPECT_EQ(g_SaveErrors[0], path + qt_error_string(EFBIG)) << "the system's reason";
    EXPECT_EQ(Tabs(), (QStringList{"f.c*"}));
    EXPECT_TRUE(window->HasDocumentWithUnsavedChanges());

    // Room again: the same save goes through.
    EXPECT_TRUE(window->SaveDocument(U32(window->GetActiveDocId())));
    EXPECT_EQ(Read(path), "// edited\n" + original);
    EXPECT_EQ(Tabs(), (QStringList{"f.c"}));
}

TEST_F(SourceWindow, OpenDocumentsRoundTripThroughTheUserFile)
{
    const QString a = Make(QStringLiteral("a, b.c"), QByteArray("x\n").repeated(200));
    const QString b = Make(QStringLiteral("b.c"), "y\n");
    window->Open(b);
    window->Open(a);
    window->GetEditor()->verticalScrollBar()->setValue(40);
    const QString text = window->GetStateText(nullptr);
    const QString userFile = dir.path() + QStringLiteral("/user");
    QFile f(userFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8() + "\nOpenDocument=\"gone.c\", FilePath=\"/no/such/gone.c\", Line=3\n");
    f.close();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("OpenDocument=\"a, b.c\", FilePath=\"") + a + QStringLiteral("\", Line=40\n")))
        << text.toStdString();
    window->CloseAll();
    CUserFile file(userFile);
    window->RestoreWindowState(&file);
    EXPECT_EQ(Tabs(), (QStringList{"a, b.c", "b.c"})) << "order kept, a missing file skipped";
    EXPECT_EQ(window->GetEditor()->GetFirstVisibleRow(), 40);
}

TEST_F(SourceWindow, RefreshKeepsTabsCurrentTabPositionsAndEdits)
{
    const QString a = Make(QStringLiteral("a.c"), QByteArray("a\n").repeated(300));
    const QString b = Make(QStringLiteral("b.c"), "b\n");
    const QString c = Make(QStringLiteral("c.c"), "c\n");
    window->Open(c);
    window->Open(b);
    window->Open(a);
    window->GetEditor()->SetCursorTextPos(QPoint(0, 120));
    window->GetEditor()->InsertText(QStringLiteral("x"));
    window->GetEditor()->verticalScrollBar()->setValue(100);
    window->GetTabBar()->setCurrentIndex(1);
    window->Refresh();
    EXPECT_EQ(Tabs(), (QStringList{"a.c*", "b.c", "c.c"}));
    EXPECT_EQ(window->GetTabBar()->currentIndex(), 1);
    window->GetTabBar()->setCurrentIndex(0);
    EXPECT_TRUE(window->GetEditor()->GetText().startsWith(QStringLiteral("a\n")));
    EXPECT_TRUE(window->GetDocText(a).contains(QStringLiteral("xa\n"))) << "unsaved edits survive";
    EXPECT_EQ(window->GetEditor()->GetFirstVisibleRow(), 100);
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(1, 120));
    // Without a saved snapshot a restore only closes.
    CSourceWindow fresh;
    fresh.Open(b);
    fresh.RestoreState();
    EXPECT_EQ(fresh.GetTabBar()->count(), 0);
}

TEST_F(SourceWindow, ExecCountersShownStateKey)
{
    EXPECT_TRUE(window->GetStateKeys().contains(7));
    EXPECT_EQ(window->GetStateKeyId(QStringLiteral("ExecCountersShown")), 7);
    EXPECT_EQ(window->GetStateKeyId(QStringLiteral("execcountersshown")), -1) << "exact comparison";
    EXPECT_EQ(window->GetStateKeyName(7), QStringLiteral("ExecCountersShown"));
    EXPECT_EQ(window->GetStateValueText(7), QString::number(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_SRC)));
    // The value goes through Edit.Preference, so that the change is applied as any preference change.
    QStringList performed;
    {
        dialogtest::CCommandRecorder recorder({dialogtest::ID_EDIT_PREFERENCE});
        EXPECT_TRUE(window->SetStateValue(QStringLiteral("ExecCountersShown"), QStringLiteral("1")));
        performed = recorder.Last(dialogtest::ID_EDIT_PREFERENCE);
    }
    ASSERT_GE(performed.size(), 2);
    EXPECT_EQ(performed[0], QString::fromLatin1(SysVars::GetRow(PREF_SHOW_EXEC_COUNTERS_SRC)->sName));
    EXPECT_FALSE(window->SetStateValue(QStringLiteral("ExecCountersShown"), QStringLiteral("maybe")));
}

// The execution counters: the action asks for the preference through Edit.Preference, the preference
// switches the side bar's counter column and hands the document's ranges to the code profile, Reset emits the
// signal the main window hands to the code profile.
TEST_F(SourceWindow, ExecutionCountersFollowThePreference)
{
    struct CRecorder : IExecProfileService
    {
        U64 GetTotalFetchCount() override { return 0; }
        U64 GetExecCount(U32) override { return 0; }
        U64 GetFetchCount(U32, U32) override { return 0; }
        U64 GetNotExecCount(U32, U32) override { return 0; }
        QRgb GetRangeColor(U32, U32) override { return EXECPROF_NO_COLOR; }
        void UpdateCodeRanges(const void* owner, const QAddrRanges&) override { Owners << owner; }
        QList<const void*> Owners;
    } recorder;
    EXECPROF_SetService(&recorder);
    window->Open(Make(QStringLiteral("a.c"), "int a;\n"));
    EXPECT_EQ(recorder.Owners, QList<const void*>({window.get()})) << "a document switch registers its ranges";

    CSideBar* bar = window->GetSideBar();
    QSignalSpy layout(bar, &CSideBar::StateChanged);
    window->SetPreference(PREF_SHOW_EXEC_COUNTERS_SRC, 1);
    EXPECT_TRUE(bar->ShowCounters);
    EXPECT_GT(bar->DigitWidth, 0) << "the counter font is set";
    EXPECT_EQ(recorder.Owners.size(), 2);
    window->SetPreference(PREF_SHOW_EXEC_COUNTERS_SRC, 0);
    EXPECT_FALSE(bar->ShowCounters);
    EXPECT_EQ(layout.count(), 2);
    EXECPROF_SetService(nullptr);

    // Offered with the trace source's capability only.
    CDevice* device = CDevice::Instance();
    const U64 source = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), TRACE_SOURCE_PINS, false);
    auto* counters = window->findChild<QAction*>(QStringLiteral("actionSrcShowCodeProfile"));
    auto* resetAction = window->findChild<QAction*>(QStringLiteral("actionSrcResetCodeProfile"));
    ASSERT_TRUE(counters && resetAction);
    const U8 cap = device->GetHWCapability(HWCAP_TRACE_PINS);
    device->SetHWCapability(HWCAP_TRACE_PINS, 0);
    window->UpdateActions();
    EXPECT_FALSE(counters->isEnabled() || resetAction->isEnabled() || counters->isVisible());
    device->SetHWCapability(HWCAP_TRACE_PINS, 1);
    window->UpdateActions();
    EXPECT_TRUE(counters->isEnabled() && resetAction->isEnabled() && resetAction->isVisible());

    QStringList performed;
    {
        dialogtest::CCommandRecorder recorder({dialogtest::ID_EDIT_PREFERENCE});
        EXPECT_TRUE(counters->isCheckable());
        counters->setChecked(false);
        counters->trigger();
        performed = recorder.Last(dialogtest::ID_EDIT_PREFERENCE);
    }
    ASSERT_GE(performed.size(), 2);
    EXPECT_EQ(performed[0], QString::fromLatin1(SysVars::GetRow(PREF_SHOW_EXEC_COUNTERS_SRC)->sName));

    QSignalSpy reset(window.get(), &CSourceWindow::ResetExecCounters);
    resetAction->trigger();
    EXPECT_EQ(reset.count(), 1);
    device->SetHWCapability(HWCAP_TRACE_PINS, cap);
    SysVars::SetValue(SysVars::GetRow(VAR_TRACE_SOURCE), source, false);
}

TEST_F(SourceWindow, DebuggingActionsFollowTheTargetState)
{
    window->Open(Make(QStringLiteral("a.c"), "int counter;\n"));
    window->UpdateActions();
    auto action = [&](const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name)); };
    ASSERT_NE(action("actionSrcSetNextStmnt"), nullptr);
    // No target: the actions that need a halted target are hidden and refused.
    for (const char* name :
         {"actionSrcShowPC", "actionSrcSetNextStmnt", "actionSrcSetNextPC", "actionSrcRunToCursor"}) {
        EXPECT_FALSE(action(name)->isVisible()) << name;
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(action("actionSrcShowInstEncodings")->isVisible());
    // The word under the cursor is the subject of Break.OnChange; without a symbol model it cannot be
    // placed in memory.
    window->GetEditor()->SetCursorTextPos(QPoint(5, 0));
    window->UpdateActions();
    const int id = ACTION_GetIdOfQAction(action("actionSrcBreakOnChange"));
    EXPECT_EQ(ACTION_GetArgs(id), QStringList{QStringLiteral("counter")});
    EXPECT_TRUE(action("actionSrcBreakOnChange")->isEnabled());
    window->BreakOnChange();
    EXPECT_EQ(ACTION_GetResult(id), QStringLiteral("could not resolve the memory location of this symbol"));
}

TEST_F(SourceWindow, SourceChangedNoticeOncePerDocument)
{
    window->OnDataFileOpened(QStringLiteral("/p.elf"));
    const QString a = Make(QStringLiteral("a.c"), "int a;\n");
    const QString b = Make(QStringLiteral("b.c"), "int b;\n");
    window->Open(b);
    window->Open(a);
    const U32 ida = window->DocIdOf(a), idb = window->DocIdOf(b);
    guitest::CDialogAnswer ok([](QDialog* d) { return guitest::ClickButton(d, QDialogButtonBox::Ok); });
    window->NotifyIfSourceChanged(ida);
    EXPECT_EQ(ok.Count, 0) << "unchanged";
    Make(QStringLiteral("a.c"), "int a2;\n");
    // Noticed once the file watcher reports it; until then the state read before holds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->IsDocumentModified(ida); }, 5000)) << "changed on disk";
    window->NotifyIfSourceChanged(ida);
    window->NotifyIfSourceChanged(ida);
    EXPECT_EQ(ok.Count, 1) << "once per document";
    window->GetTabBar()->setCurrentIndex(1);
    window->GetEditor()->InsertText(QStringLiteral("x"));
    window->SetShowDocOutOfDateNotifications(false);
    window->NotifyIfSourceChanged(idb);
    EXPECT_EQ(ok.Count, 1) << "switched off";
    // The program built again: the unedited document is read again; changed once more, it warns no more.
    window->OnDataFileOpened(QStringLiteral("/p.elf"));
    EXPECT_FALSE(window->IsDocumentModified(ida));
    EXPECT_EQ(window->GetDocText(a), QStringLiteral("int a2;\n"));
    EXPECT_TRUE(window->IsDocumentModified(idb)) << "its edits stay";
    Make(QStringLiteral("a.c"), "int a3;\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->IsDocumentModified(ida); }, 20000)) << "changed on disk again";
    window->NotifyIfSourceChanged(ida);
    EXPECT_EQ(ok.Count, 1) << "once per document, also across program opens";
}

// Editors save by writing a new file and renaming it over the old one: each such save is noticed, also after
// the first (the watch follows the path, not the replaced file), a change back to the text read included.
TEST_F(SourceWindow, FileReplacedOnDiskIsNoticedAtEverySave)
{
    window->OnDataFileOpened(QStringLiteral("/p.elf"));
    const QString a = Make(QStringLiteral("a.c"), "int a;\n");
    window->Open(a);
    const U32 id = window->DocIdOf(a);
    EXPECT_FALSE(window->IsDocumentModified(id));
    const struct
    {
        const char* text;
        bool modified;
    } saves[] = {{"int a2;\n", true}, {"int a;\n", false}, {"int a3;\n", true}};
    for (const auto& save : saves) {
        const QString next = Make(QStringLiteral("a.c.new"), save.text);
        ASSERT_TRUE(QFile::remove(a));
        ASSERT_TRUE(QFile::rename(next, a));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->IsDocumentModified(id) == save.modified; }, 5000))
            << save.text;
    }
    // The program built again from it: the document is read again and matches its file.
    window->OnDataFileOpened(QStringLiteral("/p.elf"));
    EXPECT_FALSE(window->IsDocumentModified(id));
    EXPECT_EQ(window->GetDocText(a), QStringLiteral("int a3;\n"));
}

} // namespace
