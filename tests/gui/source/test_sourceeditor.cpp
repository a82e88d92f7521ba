// The source editor offscreen: rows and cursor moves, editing with undo and redo, edit buffers per
// document, the cursor text, and files that must open without a hang.
#include "gui/source/sourceeditor.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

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

} // namespace
