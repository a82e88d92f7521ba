// The key-input filter and the one-line input dialog.
#include "gui_test_util.h"

#include "gui/framework/input.h"
#include "gui/framework/inputdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Checks a table of single keys against CInput::IsTextEditKey. Each event is built on the stack
// and handed straight to the function, so no widget, focus or event loop takes part.
TEST(Input, IsTextEditKey)
{
    const struct
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        // The text a key event carries: Return and Tab come with a control character, while the
        // Ctrl shortcuts come with none. Ctrl+V therefore counts as an edit although its text is
        // empty, just like Ctrl+C, which does not.
        const char* text;
        bool edits;
    } cases[] = {
        {Qt::Key_Backspace, Qt::NoModifier, "", true}, {Qt::Key_Delete, Qt::NoModifier, "", true},
        {Qt::Key_A, Qt::NoModifier, "a", true},        {Qt::Key_A, Qt::ShiftModifier, "A", true},
        {Qt::Key_Return, Qt::NoModifier, "\r", true},  {Qt::Key_Tab, Qt::NoModifier, "\t", true},
        {Qt::Key_Z, Qt::ControlModifier, "", true}, // Undo
        {Qt::Key_V, Qt::ControlModifier, "", true}, // Paste
        {Qt::Key_X, Qt::ControlModifier, "", true}, // Cut
        {Qt::Key_Left, Qt::NoModifier, "", false},     {Qt::Key_Down, Qt::NoModifier, "", false},
        {Qt::Key_Home, Qt::NoModifier, "", false},     {Qt::Key_PageUp, Qt::NoModifier, "", false},
        {Qt::Key_C, Qt::ControlModifier, "", false}, // Copy
        {Qt::Key_A, Qt::ControlModifier, "", false}, // Select all
        {Qt::Key_F5, Qt::NoModifier, "", false},       {Qt::Key_Left, Qt::ShiftModifier, "", false},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString::fromLatin1(c.text));
        // The key and its modifiers are joined into a key sequence so that a failing row names
        // itself, for example as Ctrl+Z.
        EXPECT_EQ(CInput::IsTextEditKey(&event), c.edits) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }
    // A null event is accepted and counts as no edit.
    EXPECT_FALSE(CInput::IsTextEditKey(nullptr));
}

// The steps build on one another, as each check reads the state left by the events before it.
// sendEvent delivers before it returns, so the fields can be read at once.
TEST(Input, FilterRecordsTheLastInput)
{
    CInput* input = CInput::Instance();
    EXPECT_EQ(CInput::Instance(), input);
    QWidget widget;
    widget.show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(&widget, &press);
    EXPECT_EQ(input->LastKey, int(Qt::Key_Down));
    EXPECT_EQ(input->LastInputKind, int(CInput::INPUT_KEY));
    EXPECT_FALSE(input->KeyAutoRepeat);
    // The same key again, now with the auto-repeat flag set in the last argument; only that flag
    // differs from the first press.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&widget, &repeat);
    EXPECT_TRUE(input->KeyAutoRepeat);
    // The release carries no auto-repeat, which takes the flag back to false.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(&widget, &release);
    EXPECT_FALSE(input->KeyAutoRepeat);
    // The angle delta of 120 is one notch of a common mouse wheel; the pixel delta stays empty.
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    EXPECT_EQ(input->LastInputKind, int(CInput::INPUT_WHEEL));
    // The wheel changes the kind of the last input but leaves the last key as it was.
    EXPECT_EQ(input->LastKey, int(Qt::Key_Down));
    QTest::mouseClick(&widget, Qt::LeftButton);
    EXPECT_EQ(input->LastInputKind, int(CInput::INPUT_MOUSE));
}

TEST(InputDialog, FormAndTexts)
{
    CInputDialog dialog;
    EXPECT_EQ(dialog.objectName(), "InputDialog");
    EXPECT_EQ(dialog.windowTitle(), "Input");
    // The dialog is not shown in this test, so isVisible would be false for every child.
    // isVisibleTo tells whether a child would appear once the dialog does.
    EXPECT_TRUE(dialog.lineEdit->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.comboBox->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.checkBox->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.frameHelp->isVisibleTo(&dialog));
    // A menu text can be passed as it is: the mnemonic sign and the trailing dots are dropped from
    // the title.
    dialog.SetTitle("&Go To Time...");
    EXPECT_EQ(dialog.windowTitle(), "Go To Time");
    dialog.SetLabel("");
    EXPECT_FALSE(dialog.groupBox->isVisibleTo(&dialog));
    dialog.SetLabel("Time");
    EXPECT_TRUE(dialog.groupBox->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.groupBox->title(), "Time");
    // Taken after the label is set, so that the later comparisons measure the help text alone.
    const QSize plain = dialog.sizeHint();
    dialog.SetHelpText("Examples:\n\t100us\n\t-5ms from the end");
    EXPECT_TRUE(dialog.frameHelp->isVisibleTo(&dialog));
    EXPECT_GT(dialog.sizeHint().height(), plain.height());
    dialog.SetHelpText("");
    EXPECT_FALSE(dialog.frameHelp->isVisibleTo(&dialog));
    // Clearing the help must give back all the space it took, not just hide its text.
    EXPECT_EQ(dialog.sizeHint(), plain);
}

// Null for Cancel or Escape, the text (also an empty one, never null) for OK or Return.
TEST(InputDialog, Answers)
{
    const struct
    {
        const char* name;
        std::function<void(CInputDialog*)> act;
        QString value;
        bool null;
        int result;
    } cases[] = {
        {"ok", [](CInputDialog* d) { d->buttonBox->button(QDialogButtonBox::Ok)->click(); }, "0x1000", false, 1},
        {"ok empty", [](CInputDialog* d) { d->buttonBox->button(QDialogButtonBox::Ok)->click(); }, "", false, 1},
        {"return", [](CInputDialog* d) { QTest::keyClick(d->lineEdit, Qt::Key_Return); }, "main", false, 1},
        {"cancel", [](CInputDialog* d) { d->buttonBox->button(QDialogButtonBox::Cancel)->click(); }, "x", true, 0},
        {"escape", [](CInputDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, "x", true, 2},
        {"closed", [](CInputDialog* d) { d->close(); }, "x", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInputDialog dialog;
        dialog.SetValue(c.value);
        EXPECT_EQ(dialog.GetResult(), 0); // -1 inside: no own result yet
        guitest::CDialogAnswer answer([&](QDialog* d) {
            auto* input = static_cast<CInputDialog*>(d);
            // The preset value comes up fully selected, so typing replaces it.
            EXPECT_EQ(input->lineEdit->selectedText(), c.value);
            c.act(input);
            return input->result();
        });
        const QString text = dialog.GetText();
        // Checked apart from the text, because a null QString compares equal to an empty one.
        EXPECT_EQ(text.isNull(), c.null);
        if (!c.null) {
            EXPECT_EQ(text, c.value);
        }
        EXPECT_EQ(dialog.GetResult(), c.result);
    }
    // Combo mode.
    CInputDialog dialog;
    dialog.comboBox->addItems({"Decimal", "Hexadecimal"});
    dialog.comboBox->setCurrentIndex(1);
    QStringList changes;
    QObject::connect(&dialog, &CInputDialog::TextValueChanged, [&](const QString& t) { changes << t; });
    guitest::CDialogAnswer answer([](QDialog* d) {
        auto* input = static_cast<CInputDialog*>(d);
        // GetComboText turns the default form round: the combo box shows and the line edit hides.
        EXPECT_TRUE(input->comboBox->isVisibleTo(d));
        EXPECT_FALSE(input->lineEdit->isVisibleTo(d));
        return guitest::ClickButton(d, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(dialog.GetComboText(), "Hexadecimal");
    dialog.lineEdit->setText("typed");
    // Exactly one entry: setting the text from code emits the signal too, and the combo run before
    // it added nothing.
    EXPECT_EQ(changes, QStringList({"typed"}));
}

} // namespace
