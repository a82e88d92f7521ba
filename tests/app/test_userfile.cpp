// The per-project user file and the dock and tool-bar layouts it restores.
#include "app_test_util.h"

#include "../gui/fsize_limit.h"

#include "app/mainwindow.h"
#include "foundation/fileutil.h"
#include "foundation/sysvars.h"
#include "foundation/userfile.h"
#include "gui/console/consolewindow.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/toolbar.h"
#include "gui/variables/watchwindow.h"
#include "script/project.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using apptest::FirstShowDone;
using apptest::Wait;

// A file that cannot be opened gives the same empty string as an empty one, so a test that only
// checks for missing text has to rule out an empty result first. Without the Text flag the CR LF
// pairs reach the caller unchanged.
QString _Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes the UTF-8 bytes as given, with no line-end translation, replacing what was there.
// ASSERT_TRUE needs a void function and leaves only this helper: after a failed open the calling
// test goes on.
void _Write(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// A set bit keeps a kind of line from being saved: in the tests below, 1 covers the window layout
// and 0x10 the watch list. With 0, this session's lines of each kind are written.
void _SetSessionFlags(U64 value) { SysVars::SetValue(SysVars::GetRow(PREF_SESSION_SAVE_FLAGS), value, false); }

// Gives each test its own folder and user file path, and puts back the state the tests change in
// the main window and the settings: session flags, number of memory windows and layout. The watch
// list is not among them, so a test that fills it clears it itself.
class UserFileTest : public apptest::CMainWindowSuite
{
protected:
    void SetUp() override
    {
        _SetSessionFlags(0);
        // The name is what CProject::GetUserFilePath makes of board.vdebug in the same folder, so
        // signals carrying that project path reach this file. Nothing exists here until a test
        // writes it.
        Path = Dir.filePath(QStringLiteral("board.vdebug.user"));
    }
    void TearDown() override
    {
        _SetSessionFlags(0);
        // Loading a file can add memory windows (up to seven in the tests below). They go from the
        // end until one is left, and the list is fetched anew each round because it shrinks.
        while (Main->GetMemoryWindows().size() > 1)
            Main->RemoveMemoryWindow(Main->GetMemoryWindows().last());
        Main->ShowDefaultLayout();
    }
    // The fixture is built anew for each test, and the folder is deleted with it, so no user file
    // carries over to the next test.
    QTemporaryDir Dir;
    QString Path;
};

TEST(UserFilePath, FromTheProjectPath)
{
    EXPECT_EQ(CProject::GetUserFilePath(QStringLiteral("/p/board.vdebug")), QStringLiteral("/p/board.vdebug.user"));
    // The project's suffix is replaced, not extended: board.cfg and board.vdebug share one user
    // file.
    EXPECT_EQ(CProject::GetUserFilePath(QStringLiteral("/p/board.cfg")), QStringLiteral("/p/board.vdebug.user"));
    // The only dot is in the folder name p.d. The file name has no suffix to replace, and the
    // result is empty instead of a path cut inside the folder.
    EXPECT_TRUE(CProject::GetUserFilePath(QStringLiteral("/p.d/board")).isEmpty());
}

// The lines written over a user file that another instance changed since this one read it (base): the item
// lines it added, changed or removed are taken over, this session's own changes stay, one line per item (the
// fields each changed where both changed one, this session's where both changed a field), and the layout is
// this session's. Cases marked either way give the same lines whichever of the two instances closes last.
TEST(UserFileLines, MergedWithAnotherWritersChanges)
{
    // One three-way merge: Base is what this session read, Theirs what the file holds now, Ours
    // what this session would write.
    struct CASE
    {
        const char* What;
        QStringList Base, Theirs, Ours, Merged;
        // Set only where swapping Theirs and Ours must give the same lines. It cannot hold where
        // both changed one field, where the layout differs, or where the field order follows the
        // writer, as in aRateHex against aHexRate.
        bool EitherWay = false;
    };
    const QString a = QStringLiteral("WatchedExpression=\"a\""), b = QStringLiteral("WatchedExpression=\"b\""),
                  c = QStringLiteral("WatchedExpression=\"c\"");
    // The same item as a with one field more: the expression identifies the item, and the rest are
    // settings merged one by one.
    const QString aHex = QStringLiteral("WatchedExpression=\"a\", DisplayFormat=HEX");
    const QString bpX = QStringLiteral("Breakpoint=\"x.c:3:1\""), bpY = QStringLiteral("Breakpoint=\"x.c:9:1\"");
    // The whole line is in quotes with the inner ones doubled. It names the same breakpoint,
    // x.c:5:1, as bpQuotedPlain below, so the merge has to see one item in two notations.
    const QString quoted = QStringLiteral("\"Breakpoint=\"\"x.c:5:1\"\", State=1\"");
    const QString doc = QStringLiteral("OpenDocument=\"/w/x.c\"");
    // This line and the next five are states of a single breakpoint, x.c:7:1, differing in State
    // and Condition only, so that field merges can be told from item merges.
    const QString bpOn = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_ON");
    const QString bpOff = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_OFF");
    const QString bpCond = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_ON, Condition=\"i > 3\"");
    const QString bpOtherCond = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_ON, Condition=\"i > 5\"");
    const QString bpOffCond = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_OFF, Condition=\"i > 3\"");
    const QString bpOffOtherCond = QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_OFF, Condition=\"i > 5\"");
    // A condition with a quote and a "," in it, as the breakpoints window escapes it.
    const QString bpQuotedCond =
        QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_ON, Condition=\"s == \\\"a,b\\\"\"");
    // What bpQuotedCond and bpOff must merge to. Splitting at the comma inside "a,b", or ending
    // the value at the escaped quote, would damage the condition.
    const QString bpOffQuotedCond =
        QStringLiteral("Breakpoint=x.c:7:1, State=BP_STATE_OFF, Condition=\"s == \\\"a,b\\\"\"");
    // With aHex, this gives two settings added to one watch by different sessions. The merged line
    // has the other session's field first, then this one's: RefreshRate before DisplayFormat in
    // aRateHex, the reverse in aHexRate.
    const QString aRate = QStringLiteral("WatchedExpression=\"a\", RefreshRate=2");
    const QString aRateHex = QStringLiteral("WatchedExpression=\"a\", RefreshRate=2, DisplayFormat=HEX");
    const QString aHexRate = QStringLiteral("WatchedExpression=\"a\", DisplayFormat=HEX, RefreshRate=2");
    const QString bpQuotedPlain = QStringLiteral("Breakpoint=x.c:5:1, State=0");
    // docBefore and docMoved are one document at another line; docElsewhere has the same name but
    // another folder, so the name alone is not enough to match documents.
    const QString docBefore = QStringLiteral("OpenDocument=x.c, FilePath=/w/x.c, Line=0");
    const QString docMoved = QStringLiteral("OpenDocument=x.c, FilePath=/w/x.c, Line=40");
    const QString docElsewhere = QStringLiteral("OpenDocument=x.c, FilePath=/v/x.c, Line=0");
    // Two data breakpoints at one address, differing only in AccessType. Matched by address alone,
    // the second would be taken for a change of the first and one of them lost.
    const QString wpRead = QStringLiteral("DataBreakpoint=20000000, AccessType=Read");
    const QString wpWrite = QStringLiteral("DataBreakpoint=20000000, AccessType=Write");
    const QString mine = QStringLiteral("OpenWindow=\"Watched Data\", DockArea=BOTTOM, x=0, y=0, w=300, h=200");
    const QString layoutBefore = QStringLiteral("OpenWindow=\"Watched Data\", DockArea=LEFT, x=0, y=0, w=9, h=9");
    const QString theirLayout = QStringLiteral("OpenWindow=\"Breakpoints\", DockArea=RIGHT, x=0, y=0, w=9, h=9");
    const QString tool = QStringLiteral("OpenToolbar=\"Debug\", Floating=1, x=5, y=5");
    const CASE cases[] = {
        {"an item added by each", {a}, {a, b}, {a, c}, {a, c, b}},
        {"an item the other removed", {bpX, bpY}, {bpX}, {bpX, bpY, c}, {bpX, c}},
        {"an item the other changed", {a}, {aHex}, {a}, {aHex}},
        {"the same item added by both", {}, {b}, {b}, {b}},
        {"a quoted breakpoint line and a document", {}, {quoted, doc}, {a}, {quoted, doc, a}},
        {"an item this one removed", {a, b}, {a, b, c}, {b}, {b, c}},
        {"the layout is this session's", {layoutBefore}, {theirLayout, tool, layoutBefore}, {mine}, {mine}},
        {"a kind no writer knows", {}, {QStringLiteral("Bookmark=\"x.c:1\"")}, {a}, {a}},
        // One instance gave a breakpoint a condition, the other disabled it.
        {"fields of one item each changed", {bpOn}, {bpCond}, {bpOff}, {bpOffCond}, true},
        {"a field of one item set back to its default (left out) and another changed",
         {bpCond},
         {bpOn},
         {bpOffCond},
         {bpOff},
         true},
        {"fields of one item each changed, a value with an escaped quote",
         {bpOn},
         {bpQuotedCond},
         {bpOff},
         {bpOffQuotedCond},
         true},
        // The watch window reads a line's settings in any order.
        {"settings of one watch each changed", {a}, {aRate}, {aHex}, {aRateHex}},
        {"settings of one watch each changed, the other way round", {a}, {aHex}, {aRate}, {aHexRate}},
        {"the same field of one item both changed: this one's change, the later",
         {bpOn},
         {bpCond},
         {bpOtherCond},
         {bpOtherCond}},
        {"the same field both changed and another by the other", {bpOn}, {bpOffCond}, {bpOtherCond}, {bpOffOtherCond}},
        {"an item both added alike", {}, {quoted}, {bpQuotedPlain}, {bpQuotedPlain}},
        {"an item this one changed and the other removed", {a}, {}, {aHex}, {aHex}},
        {"an item this one removed and the other changed", {a, b}, {aHex, b}, {b}, {b}},
        {"documents of one name in two folders",
         {docBefore},
         {docBefore, docElsewhere},
         {docMoved},
         {docMoved, docElsewhere}},
        {"an item held twice is matched by its whole line", {wpRead}, {wpRead, wpWrite}, {wpRead}, {wpRead, wpWrite}},
    };
    for (const CASE& t : cases) {
        // The expected lines go through the sort used for user files, so a case does not depend on
        // the order in which it names the kinds.
        QStringList expected = t.Merged;
        SortLinesByKey(expected);
        // Joined into one string, the comparison also covers order and duplicates, and a failure
        // prints both results in full.
        EXPECT_EQ(MergeUserFileLines(t.Base, t.Theirs, t.Ours).join(QLatin1Char('|')).toStdString(),
                  expected.join(QLatin1Char('|')).toStdString())
            << t.What;
        if (t.EitherWay) {
            // The same two sessions closing in the other order. For bpOn changed to bpCond by one
            // and bpOff by the other, both orders give bpOffCond. With conditions i > 3 and i > 5
            // the result would depend on who closes last, so that case is not marked.
            EXPECT_EQ(MergeUserFileLines(t.Base, t.Ours, t.Theirs).join(QLatin1Char('|')).toStdString(),
                      expected.join(QLatin1Char('|')).toStdString())
                << t.What << ", the other way round";
        }
    }
}

// Checks the line builder without a window: old stands for the lines already in the file, the
// other lists for what this session would save. For an excluded kind the old lines are taken and
// the new ones dropped.
TEST(UserFileLines, SortedByKindAndExcludedKindsCopied)
{
    const QStringList old{QStringLiteral("OpenToolbar=\"Old\", Floating=0, x=0, y=0"),
                          QStringLiteral("TableHeader=\"OldTable\", SortCol=\"None\"")};
    // z.c stands before a.c on purpose: sorting goes by kind only, and documents keep the order
    // they were given in.
    const QStringList windows{QStringLiteral("WatchedExpression=\"b\""), QStringLiteral("OpenDocument=\"/z.c\""),
                              QStringLiteral("OpenWindow=\"Console\", DockArea=BOTTOM"),
                              QStringLiteral("OpenDocument=\"/a.c\""), QStringLiteral("Breakpoint=1")};
    const QStringList bars{QStringLiteral("OpenToolbar=\"Debug\", Floating=0, x=0, y=0")};
    const QStringList headers{QStringLiteral("TableHeader=\"Globals\", SortCol=\"Name\"")};
    // With nothing excluded, neither of the old lines survives; the new tool-bar and header lines
    // take their place.
    EXPECT_EQ(MAINWIN_BuildUserFileLines(old, windows, bars, headers),
              QStringList({QStringLiteral("Breakpoint=1"), QStringLiteral("OpenDocument=\"/z.c\""),
                           QStringLiteral("OpenDocument=\"/a.c\""),
                           QStringLiteral("OpenToolbar=\"Debug\", Floating=0, x=0, y=0"),
                           QStringLiteral("OpenWindow=\"Console\", DockArea=BOTTOM"),
                           QStringLiteral("TableHeader=\"Globals\", SortCol=\"Name\""),
                           QStringLiteral("WatchedExpression=\"b\"")}));
    // Bit 0 excludes the layout, so the old tool bar comes back and the session's Debug bar is
    // left out.
    _SetSessionFlags(1);
    EXPECT_TRUE(MAINWIN_BuildUserFileLines(old, windows, bars, headers).contains(old[0]));
    EXPECT_FALSE(MAINWIN_BuildUserFileLines(old, windows, bars, headers).contains(bars[0]));
    _SetSessionFlags(0xFFFFFFFF);
    const QStringList all = MAINWIN_BuildUserFileLines(old, windows, bars, headers);
    EXPECT_TRUE(all.contains(old[0]));
    EXPECT_TRUE(all.contains(old[1]));
    EXPECT_FALSE(all.contains(headers[0]));
    // A plain TEST has no TearDown, so the flags must be put back here. The checks above are
    // EXPECTs, which let the test reach this line even when one fails.
    _SetSessionFlags(0);
}

TEST_F(UserFileTest, WriteSortsLinesWithCrLf)
{
    // Opens a window whose line is looked for below, without relying on the default layout to show
    // it.
    Main->ShowWindow(Main->GetFixedWindow(CMainWindow::WIN_BREAKPOINTS), false);
    Wait(20);
    Main->SaveUserFile(Path);
    const QString text = _Read(Path);
    // _Read gives an empty string on failure, and the checks for absent text below would then pass
    // without a file.
    ASSERT_FALSE(text.isEmpty());
    // Finds a line feed that follows anything but a carriage return. The pattern needs a character
    // before the line feed, so one at the very start of the text would not be found.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Sorting a copy must change nothing, which shows the file was already written in key order.
    QStringList sorted = lines;
    SortLinesByKey(sorted);
    EXPECT_EQ(lines, sorted);
    EXPECT_TRUE(text.contains(QStringLiteral("OpenWindow=\"Break & Tracepoints\", DockArea=LEFT")));
    EXPECT_TRUE(text.contains(QStringLiteral("OpenWindow=\"Console\", DockArea=BOTTOM")));
    EXPECT_TRUE(text.contains(QStringLiteral("OpenToolbar=\"Debug\", Floating=0, x=0, y=0")));
    // On loading, a line opens its window or bar, so a line too many here would bring up something
    // the user did not have open.
    EXPECT_FALSE(text.contains(QStringLiteral("OpenWindow=\"Disassembly\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("OpenToolbar=\"File\"")));
}

TEST_F(UserFileTest, ReadBackRestoresWindowsAndLayout)
{
    // Each line stands for one rule: Memory 1 and 2 share area, x and y, Memory 3 differs in x
    // only, Memory Usage merely starts like a memory window, one window name is unknown, one bar
    // line ends in a comment, and one bar has y=10.
    _Write(Path, QStringLiteral("OpenWindow=\"Call Stack\", DockArea=LEFT, x=0, y=0, w=250, h=300\r\n"
                                "OpenWindow=\"Memory 1\", DockArea=BOTTOM, x=0, y=0, w=400, h=150\r\n"
                                "OpenWindow=\"Memory 2\", DockArea=BOTTOM, x=0, y=0, w=400, h=150\r\n"
                                "OpenWindow=\"Memory 3\", DockArea=BOTTOM, x=1, y=0, w=400, h=150\r\n"
                                "OpenWindow=\"Memory Usage\", DockArea=FLOATING, x=100, y=200, w=300, h=180\r\n"
                                "OpenWindow=\"Unknown Window\", DockArea=LEFT\r\n"
                                "OpenToolbar=\"Breakpoints\", Floating=0, x=0, y=0 // comment\r\n"
                                "OpenToolbar=\"File\", Floating=0, x=0, y=10\r\n"));
    Main->LoadUserFile(Path);
    // Lets the event loop run so the docks have their final sizes and tabs before they are
    // measured.
    Wait(30);
    // Three memory lines make two more memory windows; "Memory Usage" is no memory window.
    ASSERT_EQ(Main->GetMemoryWindows().size(), 3);
    CWindow* stack = Main->GetFixedWindow(CMainWindow::WIN_CALL_STACK);
    EXPECT_TRUE(stack->IsOpen());
    EXPECT_EQ(Main->dockWidgetArea(stack->GetDock()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(stack->GetDock()->width(), 250);
    // Two windows at one place of the bottom area become tabs; the third stands beside them.
    CDockWindow* m1 = Main->GetMemoryWindows()[0]->GetDock();
    // Indexes 1 and 2 are valid only because the size was asserted above.
    CDockWindow* m2 = Main->GetMemoryWindows()[1]->GetDock();
    CDockWindow* m3 = Main->GetMemoryWindows()[2]->GetDock();
    EXPECT_TRUE(Main->tabifiedDockWidgets(m1).contains(m2));
    EXPECT_FALSE(Main->tabifiedDockWidgets(m1).contains(m3));
    EXPECT_EQ(Main->dockWidgetArea(m3), Qt::BottomDockWidgetArea);
    // For a floating window x and y are the position and w and h the size, unlike docked ones,
    // where x and y order the windows within their area.
    CDockWindow* usage = Main->GetFixedWindow(CMainWindow::WIN_MEMORY_USAGE)->GetDock();
    EXPECT_TRUE(usage->isFloating());
    EXPECT_TRUE(usage->isVisible());
    EXPECT_EQ(usage->pos(), QPoint(100, 200));
    EXPECT_EQ(usage->size(), QSize(300, 180));
    // Windows without a line are closed; the main window's size constraint is released.
    EXPECT_FALSE(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->IsOpen());
    EXPECT_EQ(Main->maximumWidth(), QWIDGETSIZE_MAX);
    // Tool bars: the commented line counts, a row of 10 is never placed, unnamed bars stay hidden.
    EXPECT_TRUE(Main->Form.toolBarBreakpoints->isVisible());
    EXPECT_FALSE(Main->Form.toolBarFile->isVisible());
    EXPECT_FALSE(Main->Form.toolBarDebug->isVisible());
    // The menu's check marks must follow the bars the file showed or hid, not the state before
    // loading.
    EXPECT_TRUE(Main->Form.A(QStringLiteral("actionToolbarShowBreakpoints"))->isChecked());
    EXPECT_FALSE(Main->Form.A(QStringLiteral("actionToolbarShowDebug"))->isChecked());
    Main->ApplyToolbarLayout();
}

TEST_F(UserFileTest, EmptyAndBlankFiles)
{
    // Starts from a layout with the console open, so that a load that changes nothing can be told
    // from one that closes windows.
    Main->ShowDefaultLayout();
    Wait(10);
    // A file of zero length, like a missing one below, counts as no saved layout and leaves the
    // windows alone. A file holding only line ends is a layout without windows, and closes them.
    _Write(Path, QString());
    Main->LoadUserFile(Path);
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->IsOpen());
    Main->LoadUserFile(Dir.filePath(QStringLiteral("missing.vdebug.user")));
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE)->IsOpen());
    // Only line ends: every window but the main window and the source window closes.
    _Write(Path, QStringLiteral("\r\n\r\n\n"));
    Main->LoadUserFile(Path);
    Wait(10);
    for (CWindow* w : Main->GetWindows()) {
        if (w != Main && w != Main->GetFixedWindow(CMainWindow::WIN_SOURCE)) {
            EXPECT_FALSE(w->IsOpen()) << w->GetName().toStdString();
        }
    }
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_SOURCE)->isVisible());
}

TEST_F(UserFileTest, ExcludedWindowLayoutKeepsTheOldItems)
{
    // The bar name and the numbers are unlike the session's own layout, so finding them after the
    // save shows that the old lines were copied and not written anew.
    _Write(Path, QStringLiteral("OpenToolbar=\"Old Bar\", Floating=1, x=5, y=6\r\n"
                                "OpenWindow=\"Console\", DockArea=LEFT, x=3, y=4, w=111, h=222\r\n"));
    _SetSessionFlags(1);
    Main->SaveUserFile(Path);
    const QString text = _Read(Path);
    EXPECT_TRUE(text.contains(QStringLiteral("OpenToolbar=\"Old Bar\", Floating=1, x=5, y=6\r\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("OpenToolbar=\"Debug\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("OpenWindow=\"Console\", DockArea=LEFT, x=3, y=4, w=111, h=222")))
        << text.toStdString();
}

// With the watch list excluded from saving, the watch lines saved before stay as they were, whatever the
// window lists now; included again, the window's list is what is saved.
TEST_F(UserFileTest, ExcludedWatchListKeepsTheSavedLines)
{
    auto* watches = qobject_cast<CWatchWindow*>(Main->GetFixedWindow(CMainWindow::WIN_WATCHES));
    ASSERT_TRUE(watches);
    // Leaves g_now as the only watch. g_before is only in the file and is not loaded into the
    // window, so after the first save it can come from nowhere but the file's old lines.
    watches->Clear();
    watches->AddItem(QStringLiteral("g_now"));
    _Write(Path, QStringLiteral("WatchedExpression=\"g_before\", RefreshRate=2\r\n"));
    _SetSessionFlags(0x10);
    Main->SaveUserFile(Path);
    QString text = _Read(Path);
    EXPECT_TRUE(text.contains(QStringLiteral("WatchedExpression=\"g_before\", RefreshRate=2"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("g_now"))) << text.toStdString();
    // The second save starts from a file still holding g_before; with the kind included again, the
    // window's list replaces it.
    _SetSessionFlags(0);
    Main->SaveUserFile(Path);
    text = _Read(Path);
    EXPECT_TRUE(text.contains(QStringLiteral("WatchedExpression=\"g_now\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("g_before"))) << text.toStdString();
    // TearDown leaves the watch list as it is, so the entry is removed here.
    watches->Clear();
}

// Saved onto a full disk: the user file there before keeps its bytes, and a message box names the file and
// the system's reason.
TEST_F(UserFileTest, ASaveOntoAFullDiskKeepsTheOldFileAndSaysWhy)
{
    const QByteArray before = "OpenWindow=\"Console\", DockArea=LEFT, x=3, y=4, w=111, h=222\r\n";
    _Write(Path, QString::fromLatin1(before));
    int answer = 2;
    QStringList dialogs;
    apptest::AnswerDialogs(&answer, &dialogs, true);
    {
        // Stands in for the full disk: a write past 16 bytes fails with EFBIG. The inner block
        // keeps the limit to the save alone.
        testfs::CFileSizeLimit full(16);
        ASSERT_TRUE(full.IsSet());
        // As a project close writes it.
        emit CProject::Instance()->AboutToClose(Dir.filePath(QStringLiteral("board.vdebug")));
    }
    // The answering hook works with the addresses of answer and dialogs, so it is taken out before
    // those locals end.
    GUI_SetDialogHook(nullptr);
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Hidden files are listed too, so a leftover temporary file would show. The project file was
    // not created; only its path was passed on, and the user file must be the single entry.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(Path).fileName()});
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join('|').toStdString();
    EXPECT_TRUE(dialogs[0].startsWith(QStringLiteral("File Not Written|"))) << dialogs[0].toStdString();
    // The reason is built from the error number instead of a fixed text, so the check does not
    // depend on the system's wording or language.
    EXPECT_TRUE(dialogs[0].contains(Path + QStringLiteral(" could not be written (") + qt_error_string(EFBIG)))
        << dialogs[0].toStdString();
}

TEST_F(UserFileTest, ProjectCloseWritesAndOpenReadsTheUserFile)
{
    const QString project = Dir.filePath(QStringLiteral("board.vdebug"));
    {
        // The block closes the file, so its text is on disk before the project is announced as
        // opened.
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("void OnProjectLoad (void) {\n}\n");
    }
    Main->ShowWindow(Main->GetFixedWindow(CMainWindow::WIN_WATCHES), false);
    Wait(20);
    // The signal alone triggers the save; no project is really closed. The main window derives the
    // user file's path from the project path it carries.
    emit CProject::Instance()->AboutToClose(project);
    EXPECT_TRUE(_Read(Path).contains(QStringLiteral("OpenWindow=\"Watched Data\"")));
    // Closed after saving, so that finding it open at the end can only be the work of the user
    // file.
    Main->CloseWindow(Main->GetFixedWindow(CMainWindow::WIN_WATCHES), false);
    // The project has warnings (no device); their dialog is not the subject here.
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0, false);
    emit CProject::Instance()->Opened(project);
    Wait(20);
    SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
    EXPECT_TRUE(Main->GetFixedWindow(CMainWindow::WIN_WATCHES)->IsOpen());
    EXPECT_EQ(Main->GetRecentProjects().value(0), project);
}

TEST_F(UserFileTest, HugeAndMalformedFilesAreReadWithoutHarm)
{
    QString text;
    // 20000 lines but only seven names: i % 7 + 1 runs from 1 to 7 and starts again at i = 7. The
    // area is empty, the coordinates are no numbers, and stray separators follow.
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("OpenWindow=\"Memory %1\", DockArea=, x=zz, y=-, ==, ,,\r\n").arg(i % 7 + 1);
    text += QStringLiteral("OpenToolbar\r\nTableHeader=\"x\"$$, VisibleCols=[;;;]\r\n=\r\n,\r\n\"\r\n");
    _Write(Path, text);
    Main->LoadUserFile(Path);
    Wait(10);
    // One window for each distinct name; the repeated lines must not add more.
    EXPECT_EQ(Main->GetMemoryWindows().size(), 7);
    Main->ApplyToolbarLayout();
}

} // namespace

// A user file that cannot be written (a folder stands at its path) is reported where the user looks: in
// the console as an error and in a message box, not only in the log.
TEST_F(UserFileTest, AFailedWriteIsReported)
{
    // A folder at the path makes opening the file for writing fail, whatever rights the test runs
    // with.
    ASSERT_TRUE(QDir().mkpath(Path));
    QStringList boxes;
    // Rejects each dialog at once, so the save does not wait for a user, but records only message
    // boxes. A dialog of another type therefore does not count towards the single box expected
    // below.
    GUI_SetDialogHook([&boxes](QDialog* d) {
        if (auto* box = qobject_cast<CMessageBox*>(d))
            boxes << box->GetMessageLabel()->text();
        d->reject();
        return d->result();
    });
    emit CProject::Instance()->AboutToClose(Dir.filePath(QStringLiteral("board.vdebug")));
    GUI_SetDialogHook(nullptr);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(Path)) << boxes[0].toStdString();
    auto* console = qobject_cast<CConsoleWindow*>(Main->GetFixedWindow(CMainWindow::WIN_CONSOLE));
    ASSERT_NE(console, nullptr);
    // The console may get its line after the signal returns, so this polls instead of looking
    // once.
    EXPECT_TRUE(apptest::WaitFor([&] { return !console->GetLines().filter(QStringLiteral("user file")).isEmpty(); }));
    // The failed save must leave what stood at the path, neither removing the folder nor putting a
    // file in its place.
    EXPECT_TRUE(QFileInfo(Path).isDir());
}
