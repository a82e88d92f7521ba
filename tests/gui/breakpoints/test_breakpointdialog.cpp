// The breakpoint properties dialog offscreen: what it shows for a record, what it returns, and the
// window's "Edit Breakpoint..." carrying the result out on a device double.
#include "fake_bpdevice.h"

#include "gui/breakpoints/breakpointdialog.h"
#include "gui/breakpoints/breakpointwindow.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/treeview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Only the address and the state are set; every other field keeps the default of CBreakpoint, so a
// test sees in the result just what it changed itself.
CBreakpoint _AddrBreakpoint(U32 addr)
{
    CBreakpoint bp;
    bp.Addr = addr;
    bp.State = BP_STATE_ON;
    return bp;
}

} // namespace

TEST(BreakpointDialog, ShowsTheRecordAndReturnsItsEdits)
{
    struct CASE
    {
        const char* Name;
        int Type;
        int TypeBack; // the record's type comes back unless another entry is chosen
        QString TypeShown;
    };
    // Flash and RAM have no entry of their own and show as "Any", so the shown text alone cannot
    // give the type back: a BP_TYPE_FLASH record left untouched must still return BP_TYPE_FLASH.
    const CASE types[] = {
        {"software", BP_TYPE_SOFT, BP_TYPE_SOFT, QStringLiteral("Software")},
        {"flash", BP_TYPE_FLASH, BP_TYPE_FLASH, QStringLiteral("Any")},
        {"ram", BP_TYPE_RAM, BP_TYPE_RAM, QStringLiteral("Any")},
    };
    for (const CASE& c : types) {
        SCOPED_TRACE(c.Name);
        // A new dialog for each case, since the entry chosen at the end of one case would
        // otherwise be the starting point of the next.
        CBreakpointDialog dialog;
        CBreakpoint bp = _AddrBreakpoint(0x1F00);
        bp.PermittedType = c.Type;
        dialog.SetData(bp);
        EXPECT_EQ(dialog.comboBoxType->currentText(), c.TypeShown);
        EXPECT_EQ(dialog.GetData().PermittedType, c.TypeBack);
        // Entry 1 is the hardware type. Choosing it replaces the type the record came with, so a
        // RAM record that showed "Any" now returns BP_TYPE_HARD.
        dialog.comboBoxType->setCurrentIndex(1);
        EXPECT_EQ(dialog.GetData().PermittedType, int(BP_TYPE_HARD));
    }

    CBreakpointDialog dialog;
    CBreakpoint bp = _AddrBreakpoint(0x1F00);
    bp.Derived = true;
    bp.State = BP_STATE_DISABLED;
    bp.Condition.SkipCount = 12345;
    bp.Condition.TriggerOnChange = true;
    bp.Condition.Expr = QStringLiteral("n == 3");
    bp.Actions.PopupMsg = QStringLiteral("stop here");
    dialog.SetData(bp);
    // Qt reports the children of a hidden window as not visible, so the isVisible() checks below
    // need the dialog shown first.
    dialog.show();
    EXPECT_EQ(dialog.groupBox->title(), QStringLiteral("Derived Breakpoint"));
    EXPECT_EQ(dialog.labelLocation->text(), QStringLiteral("0x00001F00"));
    EXPECT_FALSE(dialog.checkBoxEnabled->isChecked());
    EXPECT_EQ(dialog.lineEditSkipCount->text(), QStringLiteral("12345"));
    EXPECT_TRUE(dialog.radioButtonTriggerWhenChanged->isChecked());
    // A popup message alone opens the group with all three rows.
    EXPECT_TRUE(dialog.groupBoxExtraActions->isChecked());
    EXPECT_TRUE(dialog.frameConsoleText->isVisible());
    EXPECT_TRUE(dialog.frameMessageBox->isVisible());
    EXPECT_EQ(dialog.lineEditMsgBoxText->text(), QStringLiteral("stop here"));

    CBreakpoint r = dialog.GetData();
    EXPECT_EQ(r.Addr, 0x1F00);
    EXPECT_EQ(r.State, int(BP_STATE_DISABLED));
    EXPECT_EQ(r.Condition.SkipCount, 12345u);
    EXPECT_EQ(r.Condition.Expr, QStringLiteral("n == 3"));
    EXPECT_EQ(r.Actions.PopupMsg, QStringLiteral("stop here"));

    struct TASK
    {
        const char* Text;
        const char* Back;
    };
    // "NONE" stands for no task and returns an empty text, an address in parentheses after the
    // name is dropped, and blanks are trimmed at the ends and folded to one inside.
    const TASK tasks[] = {{"NONE", ""}, {"Idle task (0x20001000)", "Idle task"}, {"  main   loop ", "main loop"}};
    for (const TASK& t : tasks) {
        dialog.comboBoxTaskFilter->setEditText(QString::fromLatin1(t.Text));
        EXPECT_EQ(dialog.GetData().Condition.Task, QString::fromLatin1(t.Back)) << t.Text;
    }
    // Text that is not a number returns 0, not the 12345 the record was loaded with.
    dialog.lineEditSkipCount->setText(QStringLiteral("ten"));
    EXPECT_EQ(dialog.GetData().Condition.SkipCount, 0u);

    // Unchecked, the group returns no extra action and collapses a moment later.
    dialog.groupBoxExtraActions->setChecked(false);
    dialog.OnCheckBoxExtraActionsStateChanged();
    // The rows are hidden with a delay, so the check polls with the event loop running, for up to
    // 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.frameConsoleText->isVisible(); }, 2000));
    EXPECT_TRUE(dialog.GetData().Actions.PopupMsg.isEmpty());
}

namespace {
// Edits the condition, enables the breakpoint's extra console message and presses OK.
int _EditAndAccept(QDialog* d)
{
    // The hook is handed a plain QDialog; one of another class is left untouched and answered with
    // 0.
    auto* dialog = qobject_cast<CBreakpointDialog*>(d);
    if (!dialog)
        return 0;
    dialog->comboBoxExpression->setEditText(QStringLiteral("n > 2"));
    // The group has to be checked, because an unchecked one returns no extra action and the
    // console text would be lost.
    dialog->groupBoxExtraActions->setChecked(true);
    dialog->lineEditConsoleText->setText(QStringLiteral("hit"));
    dialog->accept();
    return dialog->result();
}
// Returns 0, the value of QDialog::Rejected, after typing a condition: if the window stored the
// edits in spite of that, "never" would show up in the breakpoint.
int _Cancel(QDialog* d)
{
    auto* dialog = qobject_cast<CBreakpointDialog*>(d);
    if (dialog)
        dialog->comboBoxExpression->setEditText(QStringLiteral("never"));
    return 0;
}
} // namespace

// Return in the condition box, the task box or the skip count presses OK; what was typed is what the dialog
// returns.
TEST(BreakpointDialog, ReturnInItsTextFieldsPressesOK)
{
    const struct
    {
        const char* Field;
        const char* Typed;
        // Reads the typed field back from the returned record as text, so that the numeric skip
        // count compares like the two strings.
        std::function<QString(const CBreakpoint&)> Back;
    } cases[] = {
        {"comboBoxExpression", "n > 3", [](const CBreakpoint& bp) { return bp.Condition.Expr; }},
        {"comboBoxTaskFilter", "idle", [](const CBreakpoint& bp) { return bp.Condition.Task; }},
        {"lineEditSkipCount", "3", [](const CBreakpoint& bp) { return QString::number(bp.Condition.SkipCount); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field);
        CBreakpointDialog dialog;
        dialog.SetData(_AddrBreakpoint(0x1F00));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QWidget* field = dialog.findChild<QWidget*>(QLatin1String(c.Field));
        // In a combo box the keys go to its inner line edit, while the skip count is a line edit
        // itself. A wrong object name ends in null here and is stopped by the assertion.
        auto* edit = qobject_cast<QComboBox*>(field) ? qobject_cast<QComboBox*>(field)->lineEdit()
                                                     : qobject_cast<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // SetData has filled the fields, and text left there would mix with the typed keys.
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(c.Typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(c.Back(dialog.GetData()), QString::fromLatin1(c.Typed));
    }
}

TEST(BreakpointDialog, EditActionStoresTheResultWithoutResettingTheBreakpoint)
{
    CFakeBPDevice device;
    CBreakpointWindow window(nullptr, &device);
    window.SetInstBreakpoint(0x1F00, BP_STATE_ON, BP_TYPE_SOFT);
    window.ReloadFromDevice();
    // The edit action works on the current row. The model's index has to be mapped to the view's
    // first, as the view shows the rows through a mapping of its own.
    window.GetView()->setCurrentIndex(window.MapFromSource(window.GetModel()->index(0, 0)));
    ASSERT_TRUE(window.GetAction(323)->isEnabled());

    // The cancelled edit runs first, while the condition is still empty; after the accepted one an
    // empty condition could not be expected.
    GUI_SetDialogHook(_Cancel);
    window.GetAction(323)->trigger();
    EXPECT_TRUE(window.GetBreakpointByAddr(0x1F00).Condition.Expr.isEmpty());

    // Drops the jobs recorded while the breakpoint was set, so that the check below sees only
    // those the edit causes.
    device.Jobs.clear();
    GUI_SetDialogHook(_EditAndAccept);
    window.GetAction(323)->trigger();
    // The hook is global and would answer the dialogs of later tests too.
    GUI_SetDialogHook(nullptr);
    const CBreakpoint bp = window.GetBreakpointByAddr(0x1F00);
    EXPECT_EQ(bp.Condition.Expr, QStringLiteral("n > 2"));
    EXPECT_EQ(bp.Actions.ConsoleMsg, QStringLiteral("hit"));
    EXPECT_EQ(bp.PermittedType, int(BP_TYPE_SOFT));
    // State and type did not change: no job for them; the condition is flagged to the device.
    EXPECT_TRUE(device.Jobs.isEmpty()) << device.Jobs.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(device.BPs[0x1F00].HasCondition, 1u);
}
