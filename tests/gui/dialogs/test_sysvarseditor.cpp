// The system variables editor and dialog: choices, limits, quotes, reset, the command each change performs
// and Save with an open inline editor.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "foundation/sysvars.h"
#include "gui/dialogs/sysvarseditor.h"
#include "script/systemsettings.h"
#include "script/vscript.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace guitest;
using namespace dialogtest;

namespace {

// Picks the menu entry with the text while alive; records the texts the menu offered.
class CMenuPick
{
public:
    // The hook answers each menu with the entry whose text equals the given one, or with null,
    // which picks nothing. It holds a copy of the text but a plain pointer to this object, so it
    // may run only while the object lives.
    explicit CMenuPick(const QString& text)
    {
        GUI_SetMenuHook([this, text](QMenu* menu, const QPoint&) -> QAction* {
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                // Texts are recorded for every entry, before and after the match, so Offered is
                // the complete menu in its order. A second menu opened during the same pick would
                // append to the same list.
                Offered.append(action->text());
                if (action->text() == text)
                    chosen = action;
            }
            return chosen;
        });
    }
    // Without this a later menu would call a hook that writes into a destroyed object. It sets no
    // hook at all instead of bringing back an earlier one, so two picks must not overlap.
    ~CMenuPick() { GUI_SetMenuHook(nullptr); }
    QStringList Offered;
};

// The system variables are reached through static calls and outlive a case, hence the reset on
// both sides of it. Recorder and Editor are members and thus exist before SetUp runs, but the
// editor has no rows until a case calls SetSysVarIds, which comes after the reset.
class SysVarsEditor : public ::testing::Test
{
protected:
    // Every case starts from the defaults, whatever the process did before.
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
    static void ResetAll()
    {
        // A case that changes a variable missing from this list would leak its value into later
        // cases; add the variable here first.
        for (int i : {VAR_ACCESS_WIDTH, VAR_RESET_MODE, VAR_BREAK_AT_THIS_SYMBOL, PREF_CALLSTACK_DEPTH_LIMIT})
            SysVars::ResetToDefault(i);
    }
    // The text comes back with the leading blank the cell shows, for example " 50". The row must
    // have an item, since a null one is dereferenced here.
    QString Value(int row) const { return Editor.item(row, CSysVarsEditor::COL_VALUE)->text(); }
    // Activates the Value cell as a double-click would.
    void Activate(int row)
    {
        Editor.setCurrentCell(row, CSysVarsEditor::COL_VALUE);
        Editor.OnItemActivated(row, CSysVarsEditor::COL_VALUE);
    }

    // Calls holds, for each command ID, one argument list per performed command, oldest first.
    // Variables named PREF_ arrive under ID_EDIT_PREFERENCE, those named VAR_ under
    // ID_EDIT_SYSVAR.
    CCommandRecorder Recorder{{ID_EDIT_PREFERENCE, ID_EDIT_SYSVAR}};
    CSysVarsEditor Editor;
};

} // namespace

TEST_F(SysVarsEditor, ChoicesComeFromTheListAndSwitchTheResetButton)
{
    Editor.SetSysVarIds({VAR_ACCESS_WIDTH, VAR_RESET_MODE});
    ASSERT_EQ(Editor.rowCount(), 2);
    QTableWidgetItem* value = Editor.item(0, CSysVarsEditor::COL_VALUE);
    EXPECT_FALSE(value->flags() & Qt::ItemIsEditable) << "a choice is never typed";
    // The user role marks a row whose value is picked from a menu.
    EXPECT_TRUE(value->data(Qt::UserRole).toBool());
    EXPECT_FALSE(Editor.GetResetButton(0)->isEnabled());

    {
        // The inner block ends the pick right after the activation, so that the next one can
        // install its own hook.
        CMenuPick pick(QStringLiteral("4 Bytes"));
        Activate(0);
        EXPECT_EQ(pick.Offered, QStringList({"Automatic", "1 Byte", "2 Bytes", "4 Bytes"}));
    }
    // The label "4 Bytes" is stored as the number 4, while the command below carries the label
    // itself and not the number.
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH), 4u);
    EXPECT_EQ(Value(0), QStringLiteral(" 4 Bytes"));
    EXPECT_TRUE(Editor.GetResetButton(0)->isEnabled());
    ASSERT_EQ(Recorder.Calls[ID_EDIT_SYSVAR].size(), 1u);
    EXPECT_EQ(Recorder.Calls[ID_EDIT_SYSVAR][0], QStringList({"VAR_ACCESS_WIDTH", "4 Bytes"}));

    {
        CMenuPick pick(QStringLiteral("Automatic"));
        Activate(0);
    }
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH), 0u);
    // The button follows the comparison with the default, not the fact that something was edited:
    // going 0, 4, 0 switches it on and off again.
    EXPECT_FALSE(Editor.GetResetButton(0)->isEnabled());

    // A label with "&" is offered doubled, so that the menu shows it, and arrives with one "&".
    {
        // The pick must use the doubled form because the hook compares the raw action text. The
        // cell and the stored choice then use "Reset & Run", which stands for the value 2.
        CMenuPick pick(QStringLiteral("Reset && Run"));
        Activate(1);
        EXPECT_TRUE(pick.Offered.contains(QStringLiteral("Reset && Halt")));
    }
    EXPECT_EQ(Value(1), QStringLiteral(" Reset & Run"));
    EXPECT_EQ(SysVars::GetValueByIndex(VAR_RESET_MODE), 2u);
}

// Changing the text of the item takes the same path as a finished inline edit, so no editor widget
// is opened here.
TEST_F(SysVarsEditor, TypedValuesAreUnquotedOrRefused)
{
    Editor.SetSysVarIds({VAR_BREAK_AT_THIS_SYMBOL, PREF_CALLSTACK_DEPTH_LIMIT});
    EXPECT_TRUE(Editor.item(0, CSysVarsEditor::COL_VALUE)->flags() & Qt::ItemIsEditable);

    // The outer blanks go first and then the quotes, leaving start as the stored text.
    Editor.item(0, CSysVarsEditor::COL_VALUE)->setText(QStringLiteral("  \"start\" "));
    EXPECT_EQ(SysVars::GetTextValue(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL)), QByteArray("start"));
    EXPECT_FALSE(Value(0).contains(QLatin1Char('"'))) << Value(0).toStdString();

    // Taken before the refused input, because the cell must return to exactly this text.
    const QString before = Value(1);
    Editor.item(1, CSysVarsEditor::COL_VALUE)->setText(QStringLiteral("200000"));
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_CALLSTACK_DEPTH_LIMIT), 50u) << "above the limit of 100000";
    EXPECT_EQ(Value(1), before) << "the cell shows the kept value again";
    // Even a refused value performs the command, with the kept 50 instead of the typed 200000. The
    // count of one also shows that putting the old text back into the cell is not taken for
    // another edit.
    ASSERT_EQ(Recorder.Calls[ID_EDIT_PREFERENCE].size(), 1u);
    EXPECT_EQ(Recorder.Calls[ID_EDIT_PREFERENCE][0], QStringList({"PREF_CALLSTACK_DEPTH_LIMIT", "50", "1"}));

    Editor.item(1, CSysVarsEditor::COL_VALUE)->setText(QStringLiteral("7"));
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_CALLSTACK_DEPTH_LIMIT), 7u);
    // The refused input already left the first entry, so the new command is the last one.
    EXPECT_EQ(Recorder.Calls[ID_EDIT_PREFERENCE].back(), QStringList({"PREF_CALLSTACK_DEPTH_LIMIT", "7", "1"}));
}

TEST_F(SysVarsEditor, ResetSetsTheDefaultAndPerformsOnce)
{
    // The value must differ from the default of 50 before the rows are filled, otherwise the Reset
    // button would start disabled.
    SysVars::SetValue(SysVars::GetRow(PREF_CALLSTACK_DEPTH_LIMIT), 9, false);
    Editor.SetSysVarIds({PREF_CALLSTACK_DEPTH_LIMIT});
    QPushButton* reset = Editor.GetResetButton(0);
    ASSERT_TRUE(reset && reset->isEnabled());
    // The editor reacts to pressed, not to clicked. Emitting the signal runs the slot at once,
    // with this button as its sender.
    emit reset->pressed();
    EXPECT_EQ(SysVars::GetValueByIndex(PREF_CALLSTACK_DEPTH_LIMIT), 50u);
    EXPECT_EQ(Value(0), QStringLiteral(" 50"));
    EXPECT_FALSE(reset->isEnabled());
    // One press gives one command. The direct SetValue above adds none, and neither does the
    // rewriting of the cell.
    EXPECT_EQ(Recorder.Calls[ID_EDIT_PREFERENCE].size(), 1u);

    // Rows outside the table stay empty and a press that is no row's does nothing.
    Editor.SetSysVarIds({SYSVAR_COUNT, -1});
    // Unknown IDs still take up a row each, so row numbers keep matching the positions in the
    // given list.
    EXPECT_EQ(Editor.rowCount(), 2);
    EXPECT_EQ(Editor.item(0, CSysVarsEditor::COL_VALUE), nullptr);
    // A direct call has no sending button, so there is no row to find. The next call names a row
    // that exists but holds no variable.
    Editor.OnResetButtonPressed();
    Editor.OnActionResetTriggered(0);
    EXPECT_EQ(Recorder.Calls[ID_EDIT_PREFERENCE].size(), 1u);
}

TEST(SysVarsDialog, ListsTheSevenSystemSettingsSortedByName)
{
    const QList<int>& ids = GetSystemSettingIds();
    // The addresses are compared, not the contents: both calls must hand out the same list object.
    EXPECT_EQ(&ids, &GetSystemSettingIds()) << "built once";
    EXPECT_EQ(ids, QList<int>({0, 1, 2, 3, 5, 13, 32}));

    CSysVarsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("System Variables"));
    CSysVarsEditor* editor = dialog.Ui.tableWidget;
    ASSERT_EQ(editor->rowCount(), 7);
    QStringList names;
    for (int r = 0; r < editor->rowCount(); ++r) {
        // The cells start with a blank, so the text is trimmed before it serves as a lookup key.
        const QString name = editor->item(r, CSysVarsEditor::COL_NAME)->text().trimmed();
        names.append(name);
        const SYSVAR_DESC* row = SysVars::Find(name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(editor->item(r, CSysVarsEditor::COL_DESCRIPTION)->text().trimmed(),
                  QString::fromLatin1(row->sDescription));
        EXPECT_EQ(editor->item(r, CSysVarsEditor::COL_VALUE)->text().trimmed(), SysVars::GetValueText(row));
    }
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(editor->isColumnHidden(CSysVarsEditor::COL_PREFERENCE));
    EXPECT_TRUE(editor->horizontalHeader()->isSectionHidden(CSysVarsEditor::COL_RANGE));
    // The length of the header leaves out hidden sections, so the dialog is just as wide as the
    // columns on view.
    EXPECT_EQ(dialog.width(), editor->horizontalHeader()->length());
}

TEST(SysVarsDialog, SaveCommitsTheOpenEditorBeforeWritingTheProject)
{
    CCommandRecorder recorder({ID_EDIT_SYSVAR});
    QTemporaryDir dir;
    const QString path = WriteProjectFile(dir.path(), "void OnProjectLoad (void) {\n}\n");
    VScript::SetFilePath(path);

    CSysVarsDialog dialog;
    CSysVarsEditor* editor = dialog.Ui.tableWidget;
    // The dialog sorts its rows by name, so the row is searched for; -1 stays if the name is not
    // listed.
    int row = -1;
    for (int r = 0; r < editor->rowCount(); ++r)
        if (editor->item(r, CSysVarsEditor::COL_NAME)->text().trimmed() == QLatin1String("VAR_BREAK_AT_THIS_SYMBOL"))
            row = r;
    ASSERT_GE(row, 0);
    CDialogAnswer answer([&](QDialog* d) {
        d->show();
        editor->setCurrentCell(row, CSysVarsEditor::COL_VALUE);
        editor->editItem(editor->item(row, CSysVarsEditor::COL_VALUE));
        // Qt creates the inline editor as a child of the viewport, not of the table itself.
        auto* line = editor->viewport()->findChild<QLineEdit*>();
        EXPECT_NE(line, nullptr);
        // An ASSERT cannot be used in this lambda, since it returns without a value; hence the
        // check by hand.
        if (line)
            line->setText(QStringLiteral("Reset_Handler"));
        // The text is so far only in the line edit. Save has to close that editor first, or the
        // old value would go into the project.
        return ClickButton(d, QDialogButtonBox::Save);
    });
    GUI_ExecDialog(&dialog);
    EXPECT_EQ(answer.Count, 1);
    // The value is stored bare; the quotes are added only in the project line checked below.
    EXPECT_EQ(SysVars::GetTextValue(SysVars::GetRow(VAR_BREAK_AT_THIS_SYMBOL)), QByteArray("Reset_Handler"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Edit.SysVar (VAR_BREAK_AT_THIS_SYMBOL, \"Reset_Handler\");"));
    EXPECT_FALSE(dialog.isVisible());
    // There is no fixture here to restore the process-wide variable and the project path.
    SysVars::ResetToDefault(VAR_BREAK_AT_THIS_SYMBOL);
    VScript::SetFilePath(QString());
}
