// The colour box (labels, bold changed colours, reset, the colour dialog and Edit.Color) and the combo box
// whose closed popup uses up the Escape.
#include "gui_test_util.h"

#include "gui/framework/colorbox.h"
#include "gui/framework/colors.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/combobox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The colour table outlives a single test, so it is reset both before and after each one. The main
// window member records performed actions in Calls, keyed by action id.
class ColorBox : public ::testing::Test
{
protected:
    void SetUp() override { GUI_ResetFontsAndColors(); }
    void TearDown() override { GUI_ResetFontsAndColors(); }
    static bool IsBold(const CColorBox& box, int index)
    {
        // An item without a font role yields a default QFont, which normally reads as not bold.
        return box.comboBoxColor->itemData(index, Qt::FontRole).value<QFont>().bold();
    }
    guitest::CTestMainWindow main;
};

TEST_F(ColorBox, ListsLabelsInTextOrder)
{
    CColorBox box;
    // The ids come in no label order. 99 has no table entry, so its label is empty, sorts first
    // and becomes the current item.
    box.SetColors({COLOR_PC_INACTIVE, COLOR_PC_ACTIVE, COLOR_ASM_BACKG, 99, COLOR_CALL_SITE_ACTIVE});
    const QStringList labels = {"", "Background", "Callsite Line", "PC Line", "PC Line (Inactive)"};
    ASSERT_EQ(box.comboBoxColor->count(), labels.size());
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_EQ(box.comboBoxColor->itemText(i), labels[i]);
    // The id travels with the item as its user data, so sorting the labels does not lose the link
    // to the colour.
    EXPECT_EQ(box.comboBoxColor->itemData(3).toInt(), COLOR_PC_ACTIVE);
    EXPECT_EQ(box.GetCurrentId(), 99);
    EXPECT_FALSE(box.buttonResetColor->isEnabled()); // outside the table
    box.comboBoxColor->setCurrentIndex(3);
    EXPECT_EQ(box.comboBoxColor->toolTip(), "Program counter highlight");
    EXPECT_TRUE(box.editBoxColor->styleSheet().contains(GUI_GetColor(COLOR_PC_ACTIVE).name()));
    // A label that occurs twice keeps the later id.
    box.SetColors({99, 100});
    // Both ids have the empty label, so they collapse into one item.
    ASSERT_EQ(box.comboBoxColor->count(), 1);
    EXPECT_EQ(box.GetCurrentId(), 100);
}

TEST_F(ColorBox, EmptyListDisablesTheBox)
{
    CColorBox box;
    box.SetColors({});
    EXPECT_FALSE(box.comboBoxColor->isEnabled());
    EXPECT_FALSE(box.frameColorChooser->isEnabled());
    EXPECT_EQ(box.GetCurrentId(), -1);
    // With no colour to show, the preview takes the window colour of its own palette.
    EXPECT_TRUE(box.editBoxColor->styleSheet().contains(box.editBoxColor->palette().color(QPalette::Window).name()));
}

// Accepting the dialog stores the colour and performs Edit.Color; cancelling changes nothing; the reset
// button brings the default back and unbolds the item.
TEST_F(ColorBox, ChooseAndReset)
{
    CColorBox box;
    // "PC Line" sorts before "PC Line (Inactive)", so the active colour is at index 0 and is the
    // one edited below.
    box.SetColors({COLOR_PC_ACTIVE, COLOR_PC_INACTIVE});
    ASSERT_EQ(box.GetCurrentId(), COLOR_PC_ACTIVE);
    {
        guitest::CDialogAnswer cancel([](QDialog* d) {
            // Red is picked before rejecting, so the checks after the click prove that a changed
            // choice is dropped, not just that an untouched dialog does nothing.
            static_cast<QColorDialog*>(d)->setCurrentColor(Qt::red);
            d->reject();
            return d->result();
        });
        box.buttonSelectColor->click();
        EXPECT_EQ(cancel.Count, 1);
    }
    EXPECT_FALSE(GUI_IsColorModified(COLOR_PC_ACTIVE));
    EXPECT_TRUE(main.Calls[guitest::ID_EDIT_COLOR].empty());
    {
        guitest::CDialogAnswer accept([](QDialog* d) {
            auto* dialog = static_cast<QColorDialog*>(d);
            // The dialog opens on the colour in use, still the default here because the cancelled
            // red was not kept.
            EXPECT_EQ(dialog->currentColor(), QColor(0x77, 0xFF, 0x6D));
            dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
            dialog->accept();
            return d->result();
        });
        box.buttonSelectColor->click();
    }
    EXPECT_EQ(GUI_GetColor(COLOR_PC_ACTIVE), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(GUI_GetStoredColor(COLOR_PC_ACTIVE), QColor(0x12, 0x34, 0x56));
    // The size is asserted first because the next line indexes the list. One entry also shows that
    // the cancelled dialog performed nothing.
    ASSERT_EQ(main.Calls[guitest::ID_EDIT_COLOR].size(), 1u);
    EXPECT_EQ(main.Calls[guitest::ID_EDIT_COLOR][0], QStringList({"COLOR_PC_ACTIVE", "#123456"}));
    EXPECT_TRUE(IsBold(box, 0));
    EXPECT_FALSE(IsBold(box, 1));
    EXPECT_TRUE(box.buttonResetColor->isEnabled());

    box.buttonResetColor->click();
    EXPECT_FALSE(GUI_IsColorModified(COLOR_PC_ACTIVE));
    EXPECT_FALSE(IsBold(box, 0));
    EXPECT_FALSE(box.buttonResetColor->isEnabled());
    // Resetting performs Edit.Color as well, with the default 77 FF 6D written as a lower-case hex
    // name, so the last entry is checked.
    EXPECT_EQ(main.Calls[guitest::ID_EDIT_COLOR].back(), QStringList({"COLOR_PC_ACTIVE", "#77ff6d"}));
}

TEST(ComboBox, EscapeAfterThePopupIsUsedUp)
{
    QWidget window;
    // The window is the parent and deletes the combo box when it goes out of scope.
    auto* combo = new CComboBox(&window);
    combo->addItems({"1 ms", "10 ms", "100 ms"});
    window.show();
    guitest::Wait(10);
    EXPECT_EQ(GUI_GetComboItemTexts(combo), QStringList({"1 ms", "10 ms", "100 ms"}));
    EXPECT_TRUE(GUI_GetComboItemTexts(nullptr).isEmpty());
    // Reading the flag clears it, so this call drops any value left from earlier and the check
    // below sees only what hidePopup does.
    GUI_TakeEscapeUsedUp();
    combo->hidePopup(); // never opened: nothing used up
    EXPECT_FALSE(GUI_TakeEscapeUsedUp());
    combo->showPopup();
    guitest::Wait(10);
    ASSERT_TRUE(combo->view()->isVisible());
    // The key goes to the popup's list, which is why the list must be visible first.
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    guitest::Wait(10);
    EXPECT_FALSE(combo->view()->isVisible());
    // Focus has to be back on the combo box once the popup closes.
    EXPECT_EQ(window.focusWidget(), combo);
    EXPECT_TRUE(GUI_TakeEscapeUsedUp());
    EXPECT_FALSE(GUI_TakeEscapeUsedUp()); // read once
}

} // namespace
