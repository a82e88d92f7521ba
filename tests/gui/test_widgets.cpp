// The small shared widgets: file selection dialog, spin box, text edit, dockable widget and popup, font box.
#include "gui_test_util.h"

#include "gui/framework/colorsfonts.h"
#include "gui/framework/dockablewidget.h"
#include "gui/framework/fileselectiondialog.h"
#include "gui/framework/fontbox.h"
#include "gui/framework/fonts.h"
#include "gui/framework/spinbox.h"
#include "gui/framework/textedit.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/sysvars.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Drives the widgets as a user would, with clicks, typed digits, wheel turns and drags, and checks
// what they then show, store or report. Settings, preferences, fonts and the file dialog hook
// outlive a single widget, so the tests that change them put them back at the end. The docking
// tests fix the parent's size first, because the expected positions are worked out from its edges.
// The two fixtures hold what their tests share: a parent with its panel, and a main window that
// records performed actions.
TEST(FileSelectionDialog, RemembersTheAcceptedPath)
{
    const QStringList groups = {"AppData", "FileSelectionDialog"};
    AppSettings::SetValue(groups, "LastInputFilePath", "/opt/plugins/CorePluginARM.so");
    QStringList asked;
    // The hook answers in place of the platform dialog and records what it was asked. It captures
    // the local list by reference, so it must be replaced or removed before the test returns.
    GUI_SetFileDialogHook([&](bool save, QWidget*, const QString& caption, const QString& dir, const QString& filter) {
        asked << caption << dir << filter;
        return save ? QString() : QString("/home/me/Plugin.so");
    });
    {
        // The inner scope ends this dialog before the second one is built, which must read its
        // path from the settings again.
        CFileSelectionDialog dialog;
        EXPECT_EQ(dialog.GetFilePath(), "/opt/plugins/CorePluginARM.so");
        dialog.buttonSelectFile->click();
        // The start directory is the folder of the stored path: /opt/plugins/CorePluginARM.so
        // gives /opt/plugins.
        EXPECT_EQ(asked, QStringList({"Open File", "/opt/plugins", "*." + FileUtil::GetLibrarySuffix()}));
        EXPECT_EQ(dialog.GetFilePath(), "/home/me/Plugin.so");
        dialog.buttonBox->button(QDialogButtonBox::Cancel)->click(); // keeps the stored path
        EXPECT_EQ(AppSettings::GetValue(groups, "LastInputFilePath").toString(), "/opt/plugins/CorePluginARM.so");
        // Cancel only closes the dialog and leaves the field filled, so the same object can still
        // be accepted; accepting is what writes the setting.
        dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(AppSettings::GetValue(groups, "LastInputFilePath").toString(), "/home/me/Plugin.so");
    // Cancel in the platform dialog empties the field.
    GUI_SetFileDialogHook([](bool, QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    CFileSelectionDialog dialog;
    EXPECT_EQ(dialog.GetFilePath(), "/home/me/Plugin.so");
    dialog.buttonSelectFile->click();
    EXPECT_EQ(dialog.GetFilePath(), "");
    // Later tests must not get this hook's empty answer, nor find the stored path removed below.
    GUI_SetFileDialogHook(nullptr);
    AppSettings::Remove(AppSettings::MakeKey(groups, "LastInputFilePath"));
}

TEST(SpinBox, DigitGroupsFollowThePreference)
{
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_DEC_BLOCK_SEPARATOR);
    CSpinBox spin;
    // A fixed locale keeps the expected texts independent of the machine's regional settings.
    spin.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    spin.setRange(0, 100000000);
    // Choices 1 and 2 look alike on screen but differ: the first separates with U+2008, the second
    // with an ordinary space.
    const struct
    {
        int choice;
        QString text;
    } cases[] = {{0, "1234567"},
                 {1, QString::fromUtf8("1\u2008234\u2008567")},
                 {2, "1 234 567"},
                 {3, "1,234,567"},
                 {4, "1:234:567"}};
    for (const auto& c : cases) {
        SysVars::SetValue(row, U64(c.choice), false);
        // Passing through 0 makes the next call a real change of value, whatever the previous
        // round left behind.
        spin.setValue(0);
        spin.setValue(1234567);
        EXPECT_EQ(spin.text(), c.text) << c.choice;
        // What it shows reads back.
        spin.selectAll();
        // With everything selected the digits replace the grouped text. They are typed without
        // separators under each choice, and 7654321 lies well inside the range set above.
        QTest::keyClicks(&spin, "7654321");
        EXPECT_EQ(spin.value(), 7654321) << c.choice;
    }
    SysVars::ResetToDefault(PREF_DEC_BLOCK_SEPARATOR);
}

TEST(TextEdit, CtrlWheelDoesNothing)
{
    CTextEdit edit;
    // A height of 60 pixels is far too small for 100 lines, which gives the scroll bar a range to
    // move in.
    edit.resize(200, 60);
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QString("line %1\n").arg(i);
    edit.setPlainText(text);
    edit.show();
    guitest::Wait(10);
    const int fontSize = edit.font().pointSize();
    auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        // An angle delta of -120 is one ordinary wheel notch downwards. The event goes to the
        // viewport, since that is where a scroll area receives its wheel input.
        QWheelEvent event(QPointF(10, 10), edit.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edit.viewport(), &event);
    };
    // Control comes first, while the bar is still at 0, so that any scrolling would show.
    wheel(Qt::ControlModifier);
    EXPECT_EQ(edit.verticalScrollBar()->value(), 0);
    EXPECT_EQ(edit.font().pointSize(), fontSize);
    // The same event without the modifier does scroll, which proves that the zero above was not
    // due to an event without effect.
    wheel(Qt::NoModifier);
    EXPECT_GT(edit.verticalScrollBar()->value(), 0);
    // Disabled, it keeps its background.
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Base),
              edit.palette().color(QPalette::Normal, QPalette::Base));
}

// Holds a 400 x 300 parent with a 100 x 50 panel; the coordinates in the tests are derived from
// these sizes. The parent owns the panel and deletes it, so the raw pointer needs no clean-up.
class Dockable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent.resize(400, 300);
        panel = new CDockableWidget(&parent);
        panel->resize(100, 50);
        parent.show();
        guitest::Wait(10);
    }
    // Drags the panel by its middle so that its top-left would land at target.
    void Drag(const QPoint& target)
    {
        const QPoint grip(50, 25);
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, grip);
        // Positions are local to the panel, so the wanted shift is added to the grip: from (3,
        // 120) to (395, 120) the move is at (442, 25). The left button is passed as held, as in a
        // real drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + target - panel->pos()),
                         QPointF(panel->mapToGlobal(grip + target - panel->pos())), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        // The position is read again here because the panel has moved meanwhile; the release thus
        // lands on the same screen point as the move, even after snapping.
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, grip + target - panel->pos());
    }
    QWidget parent;
    CDockableWidget* panel = nullptr;
};

TEST_F(Dockable, MoveToSnapsToTheEdges)
{
    // The parent's rect ends at 399 and 299, so a docked panel sits at x = 399 - 100 - 1 = 298 or
    // y = 299 - 50 - 1 = 248, and at 3 on the left and top. At (5, 5) both coordinates snap, but
    // the side reported is the top.
    const struct
    {
        QPoint to, at;
        int side;
    } cases[] = {
        {{10, 100}, {3, 100}, CDockableWidget::SIDE_LEFT},
        {{14, 100}, {14, 100}, CDockableWidget::SIDE_FREE},
        {{5, 5}, {3, 3}, CDockableWidget::SIDE_TOP},
        {{290, 100}, {298, 100}, CDockableWidget::SIDE_RIGHT},
        {{150, 240}, {150, 248}, CDockableWidget::SIDE_BOTTOM},
        {{150, 100}, {150, 100}, CDockableWidget::SIDE_FREE},
    };
    for (const auto& c : cases) {
        panel->MoveTo(c.to);
        EXPECT_EQ(panel->pos(), c.at) << c.to.x() << "," << c.to.y();
        EXPECT_EQ(panel->GetDockedSide(), c.side);
    }
}

TEST_F(Dockable, DraggedPanelStaysAtItsEdge)
{
    Drag(QPoint(10, 120));
    EXPECT_EQ(panel->pos(), QPoint(3, 120));
    // A panel docked on the left keeps its distance of 3 when the parent grows.
    parent.resize(500, 350);
    guitest::Wait(10);
    EXPECT_EQ(panel->pos().x(), 3);
    Drag(QPoint(395, 120));
    EXPECT_EQ(panel->GetDockedSide(), CDockableWidget::SIDE_RIGHT);
    // At a width of 700 the right edge is 699, so the panel moves to x = 598 and its own right
    // edge is 697.
    parent.resize(700, 350);
    guitest::Wait(10);
    EXPECT_EQ(panel->geometry().right(), parent.rect().right() - 2); // x = right - width - 1
    Drag(QPoint(200, 120));                                          // free: stays where dropped
    parent.resize(600, 400);
    guitest::Wait(10);
    EXPECT_EQ(panel->pos(), QPoint(200, 120));
}

TEST(DockablePopup, SnapsIntoTheTopRightCorner)
{
    QWidget parent;
    parent.resize(400, 300);
    auto* popup = new CDockablePopup(&parent);
    popup->resize(100, 40);
    parent.show();
    guitest::Wait(10);
    EXPECT_EQ(popup->GetDockParent(), &parent);
    const int right = parent.rect().right();
    // The popup takes screen coordinates, unlike the panel above. With right = 399 it is sent to
    // (312, 13), 13 pixels from x = 299, and snaps to (295, 2); one pixel further in x it stays
    // free, although y is nearer.
    popup->MoveTo(parent.mapToGlobal(QPoint(right - 100 + 13, 13)));
    EXPECT_EQ(popup->pos(), QPoint(right - 100 - 4, 2));
    EXPECT_EQ(popup->GetDockedSide(), CDockablePopup::SIDE_TOP_RIGHT);
    popup->MoveTo(parent.mapToGlobal(QPoint(right - 100 + 14, 5)));
    EXPECT_EQ(popup->pos(), QPoint(right - 100 + 14, 5));
    EXPECT_EQ(popup->GetDockedSide(), CDockablePopup::SIDE_FREE);
    // A top-level popup uses the dock parent it was given.
    CDockablePopup floating(nullptr, Qt::Tool);
    // Without a parent widget there is nothing to dock to until SetDockParent is called.
    EXPECT_EQ(floating.GetDockParent(), nullptr);
    floating.SetDockParent(&parent);
    floating.resize(100, 40);
    floating.MoveTo(parent.mapToGlobal(QPoint(right - 95, 3)));
    EXPECT_EQ(floating.pos(), parent.mapToGlobal(QPoint(right - 104, 2)));
}

// Fonts are reset before and after each test, as a chosen font would otherwise carry over into the
// next one. The main window must exist because the box performs its action there.
class FontBox : public ::testing::Test
{
protected:
    void SetUp() override { GUI_ResetFontsAndColors(); }
    void TearDown() override { GUI_ResetFontsAndColors(); }
    guitest::CTestMainWindow main;
};

// Accepting the font dialog stores the font and performs Edit.Font with its name and quoted text; Reset
// brings the default back.
TEST_F(FontBox, ChooseAndReset)
{
    CFontBox box;
    // The list keeps the order of the ids and the first becomes current.
    box.SetFontIds({FONT_SRC_CODE, FONT_LINE_NUMBERS});
    ASSERT_EQ(box.comboBoxFont->count(), 2);
    EXPECT_EQ(box.comboBoxFont->itemText(0), " Text");
    EXPECT_EQ(box.comboBoxFont->itemText(1), " Line Numbers");
    EXPECT_EQ(box.GetCurrentFontId(), FONT_SRC_CODE);
    EXPECT_EQ(box.editBoxFont->text(), " " + GUI_FontToText(FONT_SRC_CODE));
    EXPECT_EQ(box.comboBoxFont->toolTip(), "Source code font as used by the source viewer");
    EXPECT_FALSE(box.buttonResetFont->isEnabled());
    QFont chosen("DejaVu Sans Mono", 14);
    chosen.setBold(true);
    {
        // The answer must be in place before the click, which opens the dialog. The cast relies on
        // that dialog being a QFontDialog.
        guitest::CDialogAnswer answer([&](QDialog* d) {
            auto* dialog = static_cast<QFontDialog*>(d);
            dialog->setCurrentFont(chosen);
            dialog->accept();
            return d->result();
        });
        box.buttonSelectFont->click();
        EXPECT_EQ(answer.Count, 1);
    }
    EXPECT_FALSE(GUI_FontsDiffer(GUI_GetFont(FONT_SRC_CODE), chosen));
    EXPECT_TRUE(GUI_IsFontStored(FONT_SRC_CODE));
    // The assertion stops the test here if no call was recorded, before element 0 is read.
    ASSERT_EQ(main.Calls[guitest::ID_EDIT_FONT].size(), 1u);
    EXPECT_EQ(main.Calls[guitest::ID_EDIT_FONT][0],
              QStringList({"FONT_SRC_CODE", "DejaVu Sans Mono, 14pt, Bold"})); // simplified, quotes stripped
    // The list item carries its own font, so it follows the choice: weight 81 for the bold font,
    // 50 after the reset.
    EXPECT_EQ(GUI_WeightFromQt(box.comboBoxFont->itemData(0, Qt::FontRole).value<QFont>().weight()), 81);
    EXPECT_TRUE(box.buttonResetFont->isEnabled());

    box.buttonResetFont->click();
    EXPECT_FALSE(GUI_HasUserFont(FONT_SRC_CODE));
    EXPECT_EQ(GUI_WeightFromQt(box.comboBoxFont->itemData(0, Qt::FontRole).value<QFont>().weight()), 50);
    EXPECT_FALSE(box.buttonResetFont->isEnabled());

    // Without a current item nothing happens.
    box.SetFontIds({});
    EXPECT_FALSE(box.comboBoxFont->isEnabled());
    // The counter would reveal a dialog that opened in spite of the empty list.
    guitest::CDialogAnswer never([](QDialog*) { return 0; });
    box.buttonSelectFont->click();
    EXPECT_EQ(never.Count, 0);
}

} // namespace
