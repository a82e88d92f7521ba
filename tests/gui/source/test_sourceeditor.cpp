// The source editor offscreen: rows and cursor moves, editing with undo and redo, edit buffers per
// document, the cursor text, and files that must open without a hang.
#include "gui/source/sourceeditor.h"

#include "foundation/sysvars.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

namespace {

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &e);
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
        {Qt::Key_Up, Qt::NoModifier, {0, 2}},        {Qt::Key_PageUp, Qt::NoModifier, {0, 0}},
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
