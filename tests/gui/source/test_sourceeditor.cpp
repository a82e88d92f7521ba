// The source editor offscreen: rows and cursor moves, editing with undo and redo, edit buffers per
// document, the cursor text, files that must open without a hang, block selections, the caret's blink and
// colours, the first key after the cursor was removed, the desired column, word deletion and cut.
#include "gui/source/sourceeditor.h"

#include "foundation/sysvars.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &e);
}

// A left-button press, move or release at a viewport point.
void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, held, mods);
    QCoreApplication::sendEvent(w, &e);
}

QColor Pixel(CSourceEditor& editor, int x, int row)
{
    const int h = editor.GetRowHeight();
    const int y = (row - editor.GetFirstVisibleRow()) * h + h / 2;
    return editor.viewport()->grab().toImage().pixelColor(x, y);
}

// The middle of a display column, as x in the viewport.
int ColumnX(const CSourceEditor& editor, int col)
{
    return editor.GetTextStartX() + int((col + 0.5) * editor.GetCharWidth());
}

class SourceEditor : public ::testing::Test
{
protected:
    CSourceEditor editor;
    void SetUp() override
    {
        editor.resize(400, 200);
        editor.SetDocument(0x40000001, QStringLiteral("/tmp/a.c"), QStringLiteral("int a;\n  int b;\n\nend"));
    }
};

TEST_F(SourceEditor, KeysMoveTheCursorOverRowsAndTabs)
{
    EXPECT_EQ(editor.GetRowCount(), 4);
    EXPECT_EQ(editor.GetCursorInfoStr(), QStringLiteral("Ln 1  Ch 1"));
    const struct
    {
        int key;
        Qt::KeyboardModifiers mods;
        QPoint expected;
    } steps[] = {
        {Qt::Key_End, Qt::NoModifier, {6, 0}},       {Qt::Key_Down, Qt::NoModifier, {6, 1}},
        {Qt::Key_Down, Qt::NoModifier, {0, 2}},      {Qt::Key_Right, Qt::NoModifier, {0, 3}},
        {Qt::Key_Left, Qt::NoModifier, {0, 2}},      {Qt::Key_Left, Qt::NoModifier, {8, 1}},
        {Qt::Key_Home, Qt::ControlModifier, {0, 0}}, {Qt::Key_End, Qt::ControlModifier, {3, 3}},
        {Qt::Key_Up, Qt::NoModifier, {0, 2}},        {Qt::Key_Up, Qt::ControlModifier, {0, 2}},
        {Qt::Key_Down, Qt::ControlModifier, {0, 2}}, {Qt::Key_PageUp, Qt::NoModifier, {3, 0}}, // back to column 3
    };
    for (const auto& s : steps) {
        Key(&editor, s.key, s.mods);
        EXPECT_EQ(editor.GetCursorTextPos(), s.expected) << s.key;
    }
    editor.SetCursorTextPos(QPoint(4, 0));
    EXPECT_EQ(editor.GetCursorInfoStr(), QStringLiteral("Ln 1  Ch 5"));
}

TEST_F(SourceEditor, EditsUndoRedoAndTheSavedState)
{
    QSignalSpy state(&editor, &CSourceEditor::DocumentStateChanged);
    editor.SetCursorTextPos(QPoint(3, 0));
    Key(&editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    Key(&editor, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    EXPECT_EQ(editor.GetLineText(0), QStringLiteral("intxy a;"));
    EXPECT_TRUE(editor.IsDocumentModified(0x40000001));
    Key(&editor, Qt::Key_Return);
    EXPECT_EQ(editor.GetLineCount(), 5);
    EXPECT_EQ(editor.GetLineText(1), QStringLiteral(" a;"));
    editor.SetCursorTextPos(QPoint(0, 2));
    Key(&editor, Qt::Key_Backspace);
    EXPECT_EQ(editor.GetLineText(1), QStringLiteral(" a;  int b;"));
    EXPECT_TRUE(editor.Undo());
    EXPECT_TRUE(editor.Undo());
    EXPECT_EQ(editor.GetLineText(0), QStringLiteral("intxy a;"));
    EXPECT_TRUE(editor.Undo()) << "the typed word goes back in one step";
    EXPECT_EQ(editor.GetText(), QStringLiteral("int a;\n  int b;\n\nend"));
    EXPECT_FALSE(editor.IsDocumentModified(0x40000001)) << "back at the loaded state";
    EXPECT_FALSE(editor.Undo());
    EXPECT_TRUE(editor.Redo());
    EXPECT_TRUE(editor.IsDocumentModified(0x40000001));
    editor.MarkDocumentSaved(0x40000001);
    EXPECT_FALSE(editor.IsDocumentModified(0x40000001));
    EXPECT_TRUE(editor.Undo());
    EXPECT_TRUE(editor.IsDocumentModified(0x40000001)) << "undo past the save point";
    EXPECT_GT(state.count(), 0);
}

// Replacing text across lines with text of another line count: the lines around stay, the edit events
// add up to the change of the line count, and undo and redo give back each state.
TEST(SourceEditorEdit, ReplacementsAcrossLines)
{
    const QString text = QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5");
    const struct
    {
        const char* name;
        QPoint from;
        int down, right; // selection moves from there with Shift held
        QString inserted;
        QString expected;
        int delta;
    } cases[] = {
        {"three lines by four",
         {1, 1},
         2,
         0,
         QStringLiteral("X\nY\nZ\nW"),
         QStringLiteral("l0\nlX\nY\nZ\nW3\nl4\nl5"),
         1},
        {"four lines by one", {0, 1}, 3, 2, QStringLiteral("Q"), QStringLiteral("l0\nQ\nl5"), -3},
        {"two lines by two", {2, 2}, 1, 0, QStringLiteral("a\nb"), QStringLiteral("l0\nl1\nl2a\nb\nl4\nl5"), 0},
        {"line ends at the end", {2, 5}, 0, 0, QStringLiteral("\n\n"), QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5\n\n"), 2},
    };
    for (const auto& c : cases) {
        CSourceEditor editor;
        editor.resize(300, 200);
        editor.SetDocument(7, QStringLiteral("/tmp/r.c"), text);
        int delta = 0;
        QObject::connect(&editor, &CSourceEditor::DocumentEdited, [&](const EDIT_EVENT& e) { delta += e.LineDelta; });
        editor.SetCursorTextPos(c.from);
        for (int i = 0; i < c.down; ++i)
            Key(&editor, Qt::Key_Down, Qt::ShiftModifier);
        for (int i = 0; i < c.right; ++i)
            Key(&editor, Qt::Key_Right, Qt::ShiftModifier);
        editor.InsertText(c.inserted);
        EXPECT_EQ(editor.GetText(), c.expected) << c.name;
        EXPECT_EQ(editor.GetRowCount(), editor.GetLineCount()) << c.name;
        EXPECT_EQ(delta, c.delta) << c.name;
        while (editor.Undo())
            ;
        EXPECT_EQ(editor.GetText(), text) << c.name;
        EXPECT_EQ(delta, 0) << c.name;
        while (editor.Redo())
            ;
        EXPECT_EQ(editor.GetText(), c.expected) << c.name;
        EXPECT_EQ(editor.GetEditedText(7), c.expected) << c.name;
    }
}

TEST_F(SourceEditor, EditBuffersSurviveShowingAnotherDocument)
{
    editor.SetCursorTextPos(QPoint(0, 3));
    editor.InsertText(QStringLiteral("// "));
    editor.SetDocument(0x40000002, QStringLiteral("/tmp/b.c"), QStringLiteral("other"));
    editor.Clear();
    editor.SetDocument(0x40000001, QStringLiteral("/tmp/a.c"), QStringLiteral("int a;\n  int b;\n\nend"));
    EXPECT_EQ(editor.GetLineText(3), QStringLiteral("// end")) << "the edit buffer wins over the file's text";
    EXPECT_EQ(editor.GetEditedText(0x40000001), QStringLiteral("int a;\n  int b;\n\n// end"));
    editor.CloseDocument(0x40000001);
    EXPECT_FALSE(editor.HasEditBuffer(0x40000001));
}

TEST_F(SourceEditor, SelectionCopyAndWordUnderCursor)
{
    editor.SelectTextRange(QPoint(4, 0), 1);
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("a"));
    editor.SetCursorTextPos(QPoint(2, 1));
    EXPECT_EQ(editor.GetWordUnderCursor(), QStringLiteral("int"));
    editor.SelectTextRange(QPoint(4, 0), 100);
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("a;")) << "clipped to the line";
}

// Ctrl+Left and Ctrl+Right stop at the word boundaries of the row and go on to the next or previous row.
TEST_F(SourceEditor, CtrlArrowsMoveByWords)
{
    editor.SetDocument(0x40000003, QStringLiteral("/tmp/w.c"), QStringLiteral("x = foo(bar);\nnext"));
    const struct
    {
        int key;
        QPoint from;
        QPoint expected;
    } cases[] = {
        {Qt::Key_Right, {0, 0}, {1, 0}},   {Qt::Key_Right, {1, 0}, {4, 0}},  {Qt::Key_Right, {4, 0}, {7, 0}},
        {Qt::Key_Right, {11, 0}, {13, 0}}, {Qt::Key_Right, {13, 0}, {0, 1}}, {Qt::Key_Right, {4, 1}, {4, 1}},
        {Qt::Key_Left, {13, 0}, {11, 0}},  {Qt::Key_Left, {6, 0}, {4, 0}},   {Qt::Key_Left, {4, 0}, {1, 0}},
        {Qt::Key_Left, {1, 0}, {0, 0}},    {Qt::Key_Left, {0, 1}, {0, 0}},   {Qt::Key_Left, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        editor.SetCursorTextPos(c.from);
        Key(&editor, c.key, Qt::ControlModifier);
        EXPECT_EQ(editor.GetCursorTextPos(), c.expected)
            << (c.key == Qt::Key_Left ? "left" : "right") << " from " << c.from.x() << "," << c.from.y();
    }
    // With Shift the word is selected.
    editor.SetCursorTextPos(QPoint(4, 0));
    Key(&editor, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("foo"));
}

// A right click puts the cursor on the row clicked, so that the context menu acts there; a click into the
// selection keeps it (Copy), a click in the margin takes the row's start.
TEST_F(SourceEditor, RightClickMovesTheCursorUnlessIntoTheSelection)
{
    const int h = editor.GetRowHeight();
    const int x = editor.GetTextStartX() + int(editor.GetCharWidth() * 2.2);
    auto rightClick = [&](int px, int row) {
        QTest::mouseClick(editor.viewport(), Qt::RightButton, Qt::NoModifier, QPoint(px, row * h + h / 2));
    };
    QSignalSpy moved(&editor, &CSourceEditor::CursorPositionChanged);
    rightClick(x, 1);
    EXPECT_EQ(editor.GetCursorTextPos(), QPoint(2, 1));
    EXPECT_EQ(moved.count(), 1) << "the window hears of it (and announces the line)";
    editor.SelectTextRange(QPoint(0, 0), 5);
    rightClick(x, 0);
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("int a")) << "into the selection";
    rightClick(x, 3);
    EXPECT_FALSE(editor.HasSelection());
    EXPECT_EQ(editor.GetCursorTextPos(), QPoint(2, 3));
    rightClick(1, 1);
    EXPECT_EQ(editor.GetCursorTextPos(), QPoint(0, 1)) << "the margin";
}

// Dragging with Alt selects a rectangle of columns, past the ends of short rows; without Alt the same drag
// selects a stream of text. Both are painted as they select.
TEST_F(SourceEditor, AltDragSelectsABlock)
{
    editor.SetDocument(0x40000004, QStringLiteral("/tmp/blk.c"), QStringLiteral("abcdef\nab\nabcdefgh"));
    const int h = editor.GetRowHeight();
    auto at = [&](QPoint colRow) {
        return QPoint(editor.GetTextStartX() + int(colRow.x() * editor.GetCharWidth()) + 1, colRow.y() * h + h / 2);
    };
    const QColor sel = GUI_GetSelectionColor(false), base = GUI_GetBaseColor();
    const struct
    {
        const char* what;
        Qt::KeyboardModifiers mods;
        QPoint from, to; // (display column, row)
        QString text;
        QColor shortRowPastItsEnd, firstRowPastItsEnd; // row 1 column 5, row 0 column 6
    } cases[] = {
        {"block", Qt::AltModifier, {1, 0}, {6, 2}, QStringLiteral("bcdef\nb\nbcdef"), sel, base},
        {"block dragged up and left", Qt::AltModifier, {6, 2}, {1, 0}, QStringLiteral("bcdef\nb\nbcdef"), sel, base},
        {"stream", Qt::NoModifier, {1, 0}, {6, 2}, QStringLiteral("bcdef\nab\nabcdef"), base, sel},
    };
    for (const auto& c : cases) {
        editor.SetCursorTextPos(QPoint(0, 0));
        QSignalSpy changed(&editor, &CSourceEditor::TextSelectionChanged);
        Mouse(editor.viewport(), QEvent::MouseButtonPress, at(c.from), c.mods);
        Mouse(editor.viewport(), QEvent::MouseMove, at(QPoint(3, 1)), c.mods);
        Mouse(editor.viewport(), QEvent::MouseMove, at(c.to), c.mods);
        Mouse(editor.viewport(), QEvent::MouseButtonRelease, at(c.to), c.mods);
        EXPECT_EQ(editor.IsBlockSelection(), c.mods == Qt::AltModifier) << c.what;
        EXPECT_EQ(editor.GetSelectedText(), c.text) << c.what;
        EXPECT_GT(changed.count(), 0) << c.what;
        EXPECT_EQ(Pixel(editor, ColumnX(editor, 5), 1), c.shortRowPastItsEnd) << c.what;
        EXPECT_EQ(Pixel(editor, ColumnX(editor, 6), 0), c.firstRowPastItsEnd) << c.what;
    }
    // The keyboard extends a block as a stream, from the block's anchor.
    Mouse(editor.viewport(), QEvent::MouseButtonPress, at({1, 0}), Qt::AltModifier);
    Mouse(editor.viewport(), QEvent::MouseMove, at({6, 2}), Qt::AltModifier);
    Key(&editor, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_FALSE(editor.IsBlockSelection());
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("bcdef\nab\nabcdefg"));
    // A deleting key drops a block and takes no text: the stream between its corners was not shown selected.
    Mouse(editor.viewport(), QEvent::MouseButtonPress, at({1, 0}), Qt::AltModifier);
    Mouse(editor.viewport(), QEvent::MouseMove, at({3, 2}), Qt::AltModifier);
    Key(&editor, Qt::Key_Delete);
    EXPECT_FALSE(editor.HasSelection());
    EXPECT_EQ(editor.GetText(), QStringLiteral("abcdef\nab\nabcdefgh"));
}

// While the editor has the focus the caret blinks every 500 ms; keys show it steadily again, losing the
// focus stops the blink. While a position of the recorded history is chosen, the cursor row takes the
// backtrace colour and the caret is black.
TEST_F(SourceEditor, CaretBlinksAndTakesTheBacktraceColours)
{
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.hasFocus(); }));
    auto* blink = editor.findChild<QTimer*>(QStringLiteral("caretBlinkTimer"));
    ASSERT_NE(blink, nullptr);
    EXPECT_EQ(blink->interval(), 500);
    EXPECT_TRUE(blink->isActive());
    // Row 2 is empty: the caret's pixels at the text start are the caret's or the row's.
    editor.SetCursorTextPos(QPoint(0, 2));
    const int caretX = editor.GetTextStartX();
    const int farX = editor.viewport()->width() - 3;
    const QColor cursorRow = GUI_GetColor(COLOR_SELECTION_SRC_VIEWER);
    Key(&editor, Qt::Key_Home);
    EXPECT_EQ(Pixel(editor, caretX, 2), GUI_GetTextColor(true)) << "a key shows the caret";
    QSignalSpy ticks(blink, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_EQ(Pixel(editor, caretX, 2), cursorRow) << "off";
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_EQ(Pixel(editor, caretX, 2), GUI_GetTextColor(true)) << "on again";

    const struct
    {
        const char* what;
        bool backtrace;
        bool onPcLine;
        bool selection;
        QColor row, caret;
    } cases[] = {
        {"cursor row", false, false, false, cursorRow, GUI_GetTextColor(true)},
        {"backtrace", true, false, false, GUI_GetColor(COLOR_PC_BACKTRACE), Qt::black},
        {"backtrace on the PC line", true, true, false, GUI_GetColor(COLOR_PC_BACKTRACE), Qt::black},
        {"PC line", false, true, false, GUI_GetColor(COLOR_PC_ACTIVE), GUI_GetTextColor(true)},
        {"backtrace with a selection", true, false, true, GUI_GetBaseColor(), GUI_GetTextColor(true)},
    };
    for (const auto& c : cases) {
        GUI_SetBacktracePosSelected(c.backtrace);
        editor.ClearHighlights();
        editor.SetPcLoc(CSrcLoc());
        if (c.onPcLine) {
            editor.SetPcLoc(CSrcLoc(0x40000001, 3));
            editor.SetLineHighlight(CSrcLoc(0x40000001, 3), GUI_GetColor(COLOR_PC_ACTIVE));
        }
        editor.SetCursorTextPos(QPoint(0, 1));
        Key(&editor, Qt::Key_Down, c.selection ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(Pixel(editor, farX, 2), c.row) << c.what;
        if (!c.selection) {
            EXPECT_EQ(Pixel(editor, caretX, 2), c.caret) << c.what;
        }
    }
    GUI_SetBacktracePosSelected(false);

    editor.SetCursorTextPos(QPoint(0, 2));
    editor.clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.hasFocus(); }));
    EXPECT_FALSE(blink->isActive());
    EXPECT_EQ(Pixel(editor, caretX, 2), cursorRow) << "no caret without the focus";
}

// On a row whose background is the selection colour, syntax colours give way to the caret colour: the row
// then looks as it does without syntax colours.
TEST_F(SourceEditor, RowsInTheSelectionColourDropTheSyntaxColours)
{
    const U32 doc = 0x40000006;
    editor.SetDocument(doc, QStringLiteral("/tmp/colours.c"), QStringLiteral("int a = 1; /* note */\n\n\nend"));
    const QColor cursorLine = GUI_GetColor(COLOR_SELECTION_SRC_VIEWER);
    const int h = editor.GetRowHeight();
    auto row0 = [&](bool syntax) {
        editor.SetSyntaxHighlighting(syntax);
        const QImage image = editor.viewport()->grab().toImage();
        return image.copy(editor.GetTextStartX(), 0, image.width() - editor.GetTextStartX(), h);
    };
    const struct
    {
        const char* what;
        QColor highlight;
        bool cursorOnRow;
        QColor cursorLineColour;
        bool plain;
    } cases[] = {
        {"a line highlight in the selection colour", GUI_GetSelectionColor(true), false, cursorLine, true},
        {"the cursor line coloured as the selection", QColor(), true, GUI_GetSelectionColor(true), true},
        {"the PC colour", GUI_GetColor(COLOR_PC_ACTIVE), false, cursorLine, false},
        {"the cursor line colour", QColor(), true, cursorLine, false},
    };
    for (const auto& c : cases) {
        editor.ClearHighlights();
        if (c.highlight.isValid())
            editor.SetLineHighlight(CSrcLoc(doc, 1), c.highlight);
        GUI_SetColor(COLOR_SELECTION_SRC_VIEWER, c.cursorLineColour, false);
        editor.SetCursorTextPos(QPoint(0, c.cursorOnRow ? 0 : 3));
        EXPECT_EQ(row0(true) == row0(false), c.plain) << c.what;
    }
    GUI_SetColor(COLOR_SELECTION_SRC_VIEWER, cursorLine, false);
    editor.SetSyntaxHighlighting(true);
}

// After the cursor was removed, the first movement or typing key starts from the PC's row: its instruction
// row, else the row of the PC location when that is in this document, else the first row.
TEST_F(SourceEditor, TheFirstKeyWithoutACursorStartsAtThePc)
{
    const U32 doc = 0x40000005;
    const QString text = QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5");
    const struct
    {
        const char* what;
        int key;
        QString typed;
        CSrcLoc pc;
        QPoint expected;
        QString line3; // the PC row's text afterwards
    } cases[] = {
        {"down", Qt::Key_Down, {}, CSrcLoc(doc, 4), {0, 4}, QStringLiteral("l3")},
        {"up", Qt::Key_Up, {}, CSrcLoc(doc, 4), {0, 2}, QStringLiteral("l3")},
        {"right", Qt::Key_Right, {}, CSrcLoc(doc, 4), {1, 3}, QStringLiteral("l3")},
        {"left", Qt::Key_Left, {}, CSrcLoc(doc, 4), {2, 2}, QStringLiteral("l3")},
        {"end", Qt::Key_End, {}, CSrcLoc(doc, 4), {2, 3}, QStringLiteral("l3")},
        {"page down", Qt::Key_PageDown, {}, CSrcLoc(doc, 4), {0, 5}, QStringLiteral("l3")},
        {"a letter", Qt::Key_X, QStringLiteral("x"), CSrcLoc(doc, 4), {1, 3}, QStringLiteral("xl3")},
        {"no PC", Qt::Key_Down, {}, CSrcLoc(), {0, 1}, QStringLiteral("l3")},
        {"PC in another file", Qt::Key_Down, {}, CSrcLoc(doc + 1, 4), {0, 1}, QStringLiteral("l3")},
        {"a key that neither moves nor types", Qt::Key_F5, {}, CSrcLoc(doc, 4), {-1, -1}, QStringLiteral("l3")},
    };
    for (const auto& c : cases) {
        editor.SetDocument(doc, QStringLiteral("/tmp/pc.c"), text);
        editor.SetPcLoc(c.pc);
        editor.SetCursorTextPos(QPoint(1, 1));
        editor.RemoveCursor();
        EXPECT_EQ(editor.GetCursorTextPos(), QPoint(-1, -1)) << c.what;
        EXPECT_TRUE(editor.GetCursorInfoStr().isEmpty()) << c.what;
        EXPECT_TRUE(editor.GetWordUnderCursor().isEmpty()) << c.what;
        Key(&editor, c.key, Qt::NoModifier, c.typed);
        EXPECT_EQ(editor.GetCursorTextPos(), c.expected) << c.what;
        EXPECT_EQ(editor.GetLineText(3), c.line3) << c.what;
        editor.CloseDocument(doc);
    }
}

// Over the expansion boxes' column the mouse shows an arrow, over text and line numbers an I-beam.
TEST_F(SourceEditor, MouseCursorShapeOverTheBoxes)
{
    const U64 boxes = SysVars::GetValueByIndex(PREF_SHOW_EXP_IDNICATORS);
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), 1, false);
    const int box = editor.GetNumberColumnWidth() + editor.GetRowHeight() / 2;
    for (const auto& [x, shape] : {std::pair{box, Qt::ArrowCursor}, std::pair{ColumnX(editor, 2), Qt::IBeamCursor},
                                   std::pair{box, Qt::ArrowCursor}, std::pair{2, Qt::IBeamCursor}}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 5), editor.viewport()->mapToGlobal(QPointF(x, 5)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor.viewport(), &move);
        EXPECT_EQ(editor.viewport()->cursor().shape(), shape) << x;
    }
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), boxes, false);
}

TEST(SourceEditorInput, HostileFilesOpenAndScroll)
{
    CSourceEditor editor;
    editor.resize(300, 200);
    QString big(1 << 20, QLatin1Char('x'));
    big[500] = QChar(0);
    big[1000] = QLatin1Char('\t');
    const QString many = QString(QStringLiteral("a\n")).repeated(1000000);
    for (const QString& text : {big, many, QStringLiteral("/* unterminated\n\n"), QString()}) {
        editor.SetDocument(1, QStringLiteral("/tmp/x.c"), text);
        editor.grab();
        Key(&editor, Qt::Key_End, Qt::ControlModifier);
        Key(&editor, Qt::Key_PageUp);
        editor.grab();
    }
    EXPECT_EQ(editor.GetLineCount(), 1);
}

// Rows draw the characters that need no shaping as glyphs at their columns and leave the rest to drawText.
// Either way a row must look as drawText draws its text: same glyphs, baseline and columns, tabs and
// control characters shown the same.
TEST(SourceEditorPaint, RowsLookAsTheTextDrawsThem)
{
    const U64 tab = SysVars::GetValueByIndex(PREF_TAB_SPACING);
    SysVars::SetValue(SysVars::GetRow(PREF_TAB_SPACING), 4, false);
    CSourceEditor editor;
    editor.resize(500, 120);
    editor.SetEditorFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    editor.SetShowLineNumbers(false);
    editor.SetSyntaxHighlighting(false);
    const struct
    {
        const char* name;
        QString line;
        QString shown;
    } cases[] = {
        {"code", QStringLiteral("int main(void) { return x[3] * 2; }"), QString()},
        {"tabs", QStringLiteral("\tif (a)\t{ b;"), QStringLiteral("    if (a)  { b;")},
        {"latin", QStringLiteral("caf\u00e9 = \u00b5s; /* \u0148 */"), QString()},
        {"control", QStringLiteral("a\u0001b\u007fc"), QStringLiteral("a\u00b7b\u00b7c")},
        {"other scripts", QStringLiteral("x = \u4e2d\u6587; // \u0645\u0631\u062d\u0628\u0627"), QString()},
        {"combining", QStringLiteral("e\u0301 = 1;"), QString()},
    };
    for (const auto& c : cases) {
        editor.SetDocument(1, QStringLiteral("/tmp/a.c"), c.line + QStringLiteral("\nx"));
        // The cursor's row has its own background: keep it off the compared row.
        editor.SetCursorTextPos(QPoint(0, 1));
        const QImage got = editor.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage want(got.size(), QImage::Format_RGB32);
        want.setDevicePixelRatio(got.devicePixelRatio());
        want.fill(GUI_GetBaseColor());
        const int x = editor.GetTextStartX();
        const int h = editor.GetRowHeight();
        {
            QPainter p(&want);
            p.setClipRect(x, 0, want.width() - x, h);
            p.setFont(editor.font());
            p.setPen(GUI_GetTextColor(true));
            p.drawText(QPointF(x, p.fontMetrics().ascent()), c.shown.isNull() ? c.line : c.shown);
        }
        const QRect row(x, 0, got.width() - x, h);
        EXPECT_TRUE(got.copy(row) == want.copy(row)) << c.name;
    }
    SysVars::SetValue(SysVars::GetRow(PREF_TAB_SPACING), tab, false);
}

// Line numbers are drawn from the digits' glyphs, right-aligned and centred in their box as drawText puts them.
TEST(SourceEditorPaint, LineNumbersLookAsTheTextDrawsThem)
{
    const U64 freq = SysVars::GetValueByIndex(PREF_LINE_NUMBER_FREQ);
    SysVars::SetValue(SysVars::GetRow(PREF_LINE_NUMBER_FREQ), 2, false);
    CSourceEditor editor;
    editor.resize(400, 300);
    editor.SetEditorFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    editor.SetDocument(1, QStringLiteral("/tmp/n.c"), QStringLiteral("x\n").repeated(12));
    editor.SetCursorTextPos(QPoint(0, 12));
    const QImage got = editor.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int h = editor.GetRowHeight();
    const int width = 2 * int(std::ceil(editor.GetCharWidth())) + 2; // two digits
    for (const int line : {1, 7, 10, 12}) {
        const QRect box(4, (line - 1) * h, width, h);
        QImage want(got.size(), QImage::Format_RGB32);
        want.fill(GUI_GetBaseColor());
        {
            QPainter p(&want);
            p.setFont(GUI_GetFont(FONT_LINE_NUMBERS));
            p.setPen(GUI_GetTextColor(false));
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(line));
        }
        EXPECT_TRUE(got.copy(box) == want.copy(box)) << line;
    }
    SysVars::SetValue(SysVars::GetRow(PREF_LINE_NUMBER_FREQ), freq, false);
}

} // namespace

// What a step within one file does to the editor (the PC highlight and the cursor move from one line to
// another): only the two lines' rows are repainted, and the screen then shows what a whole paint draws.
TEST(SourceEditorPaint, APcMoveRepaintsTheOldAndNewLinesOnly)
{
    CSourceEditor editor;
    editor.resize(400, 300);
    QString text;
    for (int i = 1; i <= 30; ++i)
        text += QStringLiteral("int v%1 = %1;\n").arg(i);
    editor.SetDocument(0x40000001, QStringLiteral("/tmp/a.c"), text);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QColor pc = GUI_GetColor(COLOR_PC_ACTIVE);
    const QColor callSite = GUI_GetColor(COLOR_CALL_SITE_ACTIVE);
    const auto halt = [&](int line) {
        const CHighlightBatch batch(&editor);
        editor.ClearHighlights();
        editor.ClearHighlights(callSite);
        editor.SetPcLoc(CSrcLoc(0x40000001, U32(line)));
        editor.SetLineHighlight(CSrcLoc(0x40000001, U32(line)), pc);
        editor.SetLineHighlight(CSrcLoc(0x40000001, 20), callSite);
        editor.SetCursorTextPos(QPoint(0, line - 1));
    };
    // The editor paints at the update requests it posts. Sending the posted events paints them and runs no timer:
    // the caret blink (the editor has the focus) cannot land between a step and what it painted, however slow the
    // machine.
    halt(3);
    QCoreApplication::sendPostedEvents();

    struct CPaints : QObject
    {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } paints;
    editor.viewport()->installEventFilter(&paints);
    const int h = editor.GetRowHeight();
    const int w = editor.viewport()->width();
    const struct
    {
        int from, to;
    } steps[] = {{3, 7}, {7, 8}, {8, 8}, {8, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(s.from).arg(s.to).toStdString());
        paints.painted = QRegion();
        halt(s.to);
        QCoreApplication::sendPostedEvents();
        const QRegion want =
            s.from == s.to ? QRegion() : QRegion(0, (s.from - 1) * h, w, h) + QRegion(0, (s.to - 1) * h, w, h);
        EXPECT_TRUE(paints.painted.subtracted(want).isEmpty())
            << "painted " << paints.painted.boundingRect().height() << " pixels high";
        const QImage shown =
            editor.screen()
                ->grabWindow(editor.winId())
                .toImage()
                .copy(QRect(editor.viewport()->mapTo(&editor, QPoint(0, 0)), editor.viewport()->size()))
                .convertToFormat(QImage::Format_RGB32);
        const QImage whole = editor.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == whole) << "the screen differs from a whole paint";
    }
    editor.viewport()->removeEventFilter(&paints);
}

// Expanding or collapsing all lines while the editor has no cursor (a halt took it away) leaves it without
// one: the next key starts at the PC (here, without a PC, at the first row) and the text stays whole.
TEST_F(SourceEditor, ExpandOrCollapseAllWithoutACursorKeepsTheTextWhole)
{
    const struct
    {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"expand all", [&] { editor.ExpandAll(); }},
        {"collapse all, forgetting", [&] { editor.CollapseAll(true); }},
        {"collapse all, remembering", [&] { editor.CollapseAll(false); }},
    };
    for (const auto& c : cases) {
        editor.SetDocument(0x40000001, QStringLiteral("/tmp/a.c"), QStringLiteral("int a;\n  int b;\n\nend"));
        editor.RemoveCursor();
        c.change();
        EXPECT_EQ(editor.GetCursorTextPos(), QPoint(-1, -1)) << c.what;
        Key(&editor, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        EXPECT_EQ(editor.GetText(), QStringLiteral("zint a;\n  int b;\n\nend")) << c.what;
        EXPECT_EQ(editor.GetCursorTextPos(), QPoint(1, 0)) << c.what;
        editor.CloseDocument(0x40000001);
    }
    // A cursor that is there stays on its text.
    editor.SetDocument(0x40000001, QStringLiteral("/tmp/a.c"), QStringLiteral("int a;\n  int b;\n\nend"));
    editor.SetCursorTextPos(QPoint(3, 1));
    editor.CollapseAll(true);
    EXPECT_EQ(editor.GetCursorTextPos(), QPoint(3, 1));
}

// Alt with a letter is no text (menus take it): it never inserts, whatever the editing restriction; a plain
// letter inserts only where editing is allowed. A key that is not used goes on to the window.
TEST_F(SourceEditor, AltLettersNeverTypeAndRestrictionsHoldForLetters)
{
    const U64 restrict = SysVars::GetValueByIndex(PREF_RESTRICT_SRC_EDIT);
    const struct
    {
        U64 restriction;
        Qt::KeyboardModifiers mods;
        QString line0;
        bool accepted;
    } cases[] = {
        {0, Qt::NoModifier, QStringLiteral("qint a;"), true},  {0, Qt::AltModifier, QStringLiteral("int a;"), false},
        {1, Qt::NoModifier, QStringLiteral("qint a;"), true}, // not connected: editing is allowed
        {1, Qt::AltModifier, QStringLiteral("int a;"), false}, {2, Qt::NoModifier, QStringLiteral("int a;"), false},
        {2, Qt::AltModifier, QStringLiteral("int a;"), false},
    };
    for (const auto& c : cases) {
        SysVars::SetValue(SysVars::GetRow(PREF_RESTRICT_SRC_EDIT), c.restriction, false);
        editor.SetDocument(0x40000006, QStringLiteral("/tmp/alt.c"), QStringLiteral("int a;"));
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Q, c.mods, QStringLiteral("q"));
        QCoreApplication::sendEvent(&editor, &e);
        EXPECT_EQ(editor.GetLineText(0), c.line0) << c.restriction << " " << int(c.mods);
        EXPECT_EQ(e.isAccepted(), c.accepted) << c.restriction << " " << int(c.mods);
        editor.CloseDocument(0x40000006);
    }
    SysVars::SetValue(SysVars::GetRow(PREF_RESTRICT_SRC_EDIT), restrict, false);
}

// Up and down keep the column the cursor was placed at while they pass shorter rows (a tab counts as the
// columns it fills); a move along the row or a placement beyond a row's end sets a new one.
TEST_F(SourceEditor, UpAndDownComeBackToTheDesiredColumn)
{
    editor.SetDocument(0x40000007, QStringLiteral("/tmp/col.c"),
                       QStringLiteral("0123456789ab\nab\n0123456789abcdef\n\tx\n0123456789"));
    const struct
    {
        const char* what;
        QPoint from;
        QList<int> keys;
        QPoint expected;
    } cases[] = {
        {"down over a short row", {10, 0}, {Qt::Key_Down, Qt::Key_Down}, {10, 2}},
        {"onto the short row", {10, 0}, {Qt::Key_Down}, {2, 1}},
        {"down and back up", {10, 0}, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}, {10, 0}},
        {"over a tab", {10, 2}, {Qt::Key_Down, Qt::Key_Down}, {10, 4}},
        {"onto a tab", {3, 2}, {Qt::Key_Down}, {1, 3}},
        {"a move along the row sets it", {10, 0}, {Qt::Key_Down, Qt::Key_Left, Qt::Key_Down}, {1, 2}},
        {"placed beyond a row's end", {12, 1}, {Qt::Key_Down}, {12, 2}},
        {"page down and up", {10, 0}, {Qt::Key_PageDown, Qt::Key_PageUp}, {10, 0}},
    };
    for (const auto& c : cases) {
        editor.SetCursorTextPos(c.from);
        for (int key : c.keys)
            Key(&editor, key);
        EXPECT_EQ(editor.GetCursorTextPos(), c.expected) << c.what;
    }
}

// Ctrl+Backspace and Ctrl+Delete take what a QPlainTextEdit takes for them: a word with the blanks up to it,
// the line end at a line's start or end, the selection when there is one. Undo gives the text back.
TEST_F(SourceEditor, WordDeletionAsAPlainTextEditDoesIt)
{
    const QString text = QStringLiteral("int abc = foo(bar);\n  next  line\n\nend");
    const struct
    {
        QPoint at; // (column, line)
        int selectRight;
        int key;
    } cases[] = {
        {{7, 0}, 0, Qt::Key_Backspace},  {{4, 0}, 0, Qt::Key_Backspace}, {{10, 0}, 0, Qt::Key_Backspace},
        {{14, 0}, 0, Qt::Key_Backspace}, {{0, 1}, 0, Qt::Key_Backspace}, {{8, 1}, 0, Qt::Key_Backspace},
        {{0, 2}, 0, Qt::Key_Backspace},  {{0, 0}, 0, Qt::Key_Backspace}, {{4, 0}, 0, Qt::Key_Delete},
        {{3, 0}, 0, Qt::Key_Delete},     {{19, 0}, 0, Qt::Key_Delete},   {{13, 0}, 0, Qt::Key_Delete},
        {{2, 1}, 0, Qt::Key_Delete},     {{12, 1}, 0, Qt::Key_Delete},   {{3, 3}, 0, Qt::Key_Delete},
        {{4, 0}, 5, Qt::Key_Backspace},  {{4, 0}, 5, Qt::Key_Delete},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.at.x()) + "," + std::to_string(c.at.y()) +
                                 (c.key == Qt::Key_Delete ? " Ctrl+Delete" : " Ctrl+Backspace") +
                                 (c.selectRight ? " over a selection" : "");
        QPlainTextEdit reference;
        reference.setPlainText(text);
        QTextCursor cursor(reference.document()->findBlockByNumber(c.at.y()));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, c.at.x());
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, c.selectRight);
        reference.setTextCursor(cursor);
        Key(&reference, c.key, Qt::ControlModifier);

        editor.SetDocument(0x40000008, QStringLiteral("/tmp/word.c"), text);
        editor.SetCursorTextPos(c.at);
        for (int i = 0; i < c.selectRight; ++i)
            Key(&editor, Qt::Key_Right, Qt::ShiftModifier);
        Key(&editor, c.key, Qt::ControlModifier);
        EXPECT_EQ(editor.GetText(), reference.toPlainText()) << what;
        const QTextCursor after = reference.textCursor();
        EXPECT_EQ(editor.GetCursorTextPos(), QPoint(after.positionInBlock(), after.blockNumber())) << what;
        while (editor.Undo())
            ;
        EXPECT_EQ(editor.GetText(), text) << what;
        editor.CloseDocument(0x40000008);
    }
}

// Ctrl+X takes a selection to the clipboard and out of the text, in one undo step; a block is copied and
// left in the text, as a deleting key leaves it; without a selection nothing changes.
TEST_F(SourceEditor, CutTakesTheSelection)
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    Key(&editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("int a;\n  int b;\n\nend"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    editor.SetCursorTextPos(QPoint(4, 0));
    for (int i = 0; i < 2; ++i)
        Key(&editor, Qt::Key_Down, Qt::ShiftModifier);
    Key(&editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("a;\n  int b;\n"));
    EXPECT_EQ(editor.GetText(), QStringLiteral("int \nend"));
    EXPECT_FALSE(editor.HasSelection());
    EXPECT_TRUE(editor.Undo());
    EXPECT_EQ(editor.GetText(), QStringLiteral("int a;\n  int b;\n\nend"));

    const int h = editor.GetRowHeight();
    auto at = [&](int col, int row) {
        return QPoint(editor.GetTextStartX() + int(col * editor.GetCharWidth()) + 1, row * h + h / 2);
    };
    Mouse(editor.viewport(), QEvent::MouseButtonPress, at(0, 0), Qt::AltModifier);
    Mouse(editor.viewport(), QEvent::MouseMove, at(3, 1), Qt::AltModifier);
    Mouse(editor.viewport(), QEvent::MouseButtonRelease, at(3, 1), Qt::AltModifier);
    ASSERT_TRUE(editor.IsBlockSelection());
    Key(&editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("int\n  i"));
    EXPECT_EQ(editor.GetText(), QStringLiteral("int a;\n  int b;\n\nend"));
}

// A drag that passes over the expansion boxes' column leaves the selection as it was; back over the text it
// goes on.
TEST_F(SourceEditor, ADragOverTheBoxColumnDoesNotSelect)
{
    const U64 boxes = SysVars::GetValueByIndex(PREF_SHOW_EXP_IDNICATORS);
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), 1, false);
    const int h = editor.GetRowHeight();
    auto at = [&](int col, int row) {
        return QPoint(editor.GetTextStartX() + int(col * editor.GetCharWidth()) + 1, row * h + h / 2);
    };
    Mouse(editor.viewport(), QEvent::MouseButtonPress, at(0, 0));
    Mouse(editor.viewport(), QEvent::MouseMove, at(3, 0));
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("int"));
    Mouse(editor.viewport(), QEvent::MouseMove, QPoint(editor.GetNumberColumnWidth() + h / 2, h + h / 2));
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("int")) << "over the boxes";
    Mouse(editor.viewport(), QEvent::MouseMove, at(5, 0));
    EXPECT_EQ(editor.GetSelectedText(), QStringLiteral("int a"));
    Mouse(editor.viewport(), QEvent::MouseButtonRelease, at(5, 0));
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_EXP_IDNICATORS), boxes, false);
}
