// The code profile dialogs offscreen: the filter dialog's modes, results, history and excluded-item lists
// with their context menu; the export dialog's file name and extension, validation, check boxes and the
// directory it remembers.
#include "gui/profile/cpexportdialog.h"
#include "gui/profile/cpfilterdialog.h"

#include "gui/framework/guihostif.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Instructions and functions get a two-byte range derived from the handle: handle 3 gives 0x1000 +
// 3 * 0x10 = 0x1030, matching the name " 00001030" used below. Other kinds keep their default
// range, so a line needs its CodeRanges set by hand.
CP_ITEM Item(int kind, const QString& name, U64 handle = 0)
{
    CP_ITEM item;
    item.Kind = kind;
    item.Name = name;
    item.SymHandle = handle;
    if (kind == CP_ITEM_INSTRUCTION || kind == CP_ITEM_FUNCTION)
        item.Range = CAddrRange{U32(0x1000 + handle * 0x10), 2};
    return item;
}

// Takes the parent by value and returns it, so calls can be nested and a tree reads from the
// outside in. RelinkChildren comes after the last append, when the list of children is complete.
CP_ITEM WithChildren(CP_ITEM item, std::initializer_list<CP_ITEM> children)
{
    for (const CP_ITEM& c : children)
        item.Children.append(c);
    item.RelinkChildren();
    return item;
}

// Leaves separators out and keeps the & of the shortcuts, so expected texts must contain it, as in
// "E&xpand All".
QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

TEST(CodeProfileFilterDialog, ModesSetTextsPageAndButtons)
{
    struct CASE
    {
        // The modes are plain numbers here; page is the expected index in the stacked widget, and
        // ok tells whether the dialog has an Ok button or a Close button.
        int mode;
        const char* title;
        const char* group;
        const char* load;
        const char* coverage;
        int page;
        bool ok;
    };
    const CASE cases[] = {
        {0, "Include Items", "Include items matching:", "Include in Load", "Include in Code Coverage", 1, true},
        {1, "Exclude Items", "Exclude items matching:", "Exclude from Load", "Exclude from Code Coverage", 1, true},
        {2, "Code Profile Filters", "Exclude functions matching:", "Exclude from Load", "Exclude from Code Coverage", 0,
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new dialog for each case, so no text or button is left over from the mode before.
        CCodeProfileFilterDialog dialog;
        dialog.SetMode(c.mode);
        dialog.ApplyMode();
        EXPECT_EQ(dialog.windowTitle(), QLatin1String(c.title));
        EXPECT_EQ(dialog.findChild<QGroupBox*>(QStringLiteral("groupBoxFilter"))->title(), QLatin1String(c.group));
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxLoad"))->text(), QLatin1String(c.load));
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxCoverage"))->text(), QLatin1String(c.coverage));
        EXPECT_EQ(dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(), c.page);
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // QDialogButtonBox::button() returns null for a standard button the box does not have, so
        // these two checks prove that exactly one of Ok and Close is present.
        EXPECT_EQ(box->button(QDialogButtonBox::Ok) != nullptr, c.ok);
        EXPECT_EQ(box->button(QDialogButtonBox::Close) != nullptr, !c.ok);
        EXPECT_EQ(box->centerButtons(), c.ok);
    }
    // Another mode changes nothing.
    CCodeProfileFilterDialog dialog;
    // 7 is outside the three modes above. The title stays "Exclude", which differs from all three
    // titles in the table, so ApplyMode set none of them.
    dialog.SetMode(7);
    dialog.ApplyMode();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Exclude"));
}

TEST(CodeProfileFilterDialog, ResultsOfOkCancelAndEscape)
{
    {
        CCodeProfileFilterDialog dialog;
        dialog.SetMode(CP_FILTER_DIALOG_INCLUDE);
        dialog.ApplyMode();
        dialog.SetFilterText(QStringLiteral("*.c"));
        // Both boxes start checked, as the Escape case below shows, so clearing them proves that
        // the result is read from the boxes and is not a default.
        dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxLoad"))->setChecked(false);
        dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxCoverage"))->setChecked(false);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        const CP_FILTER_DIALOG_RESULT r = dialog.GetFilterResult();
        EXPECT_TRUE(r.bAccepted);
        EXPECT_TRUE(r.bInclude);
        EXPECT_FALSE(r.bLoad);
        EXPECT_FALSE(r.bCoverage);
        EXPECT_EQ(r.sFilter, QStringLiteral("*.c"));
    }
    {
        CCodeProfileFilterDialog dialog;
        dialog.SetMode(CP_FILTER_DIALOG_EXCLUDE);
        dialog.ApplyMode();
        dialog.show();
        // QDialog turns Escape into a rejection, so this takes the keyboard way out, while the
        // last block uses the Cancel button.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        const CP_FILTER_DIALOG_RESULT r = dialog.GetFilterResult();
        EXPECT_FALSE(r.bAccepted);
        EXPECT_FALSE(r.bInclude);
        EXPECT_TRUE(r.bLoad && r.bCoverage) << "both filters are chosen from the start";
    }
    {
        CCodeProfileFilterDialog dialog;
        dialog.SetMode(CP_FILTER_DIALOG_EXCLUDE);
        dialog.ApplyMode();
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        EXPECT_FALSE(dialog.GetFilterResult().bAccepted);
    }
}

TEST(CodeProfileFilterDialog, HistoryAndExcludedItemLists)
{
    CCodeProfileFilterDialog dialog;
    dialog.SetMode(CP_FILTER_DIALOG_SHOW);
    dialog.ApplyMode();
    auto* history = dialog.findChild<QPlainTextEdit*>(QStringLiteral("textEditFilterHistory"));
    auto* cov = dialog.findChild<QTreeView*>(QStringLiteral("treeViewCovFilters"));
    auto* load = dialog.findChild<QTreeView*>(QStringLiteral("treeViewLoadFilters"));

    dialog.SetCommandHistory({});
    EXPECT_EQ(history->toPlainText(), QStringLiteral("No filter commands executed"));
    // An item without children still gives one row, a placeholder with text in column 0 alone.
    // Columns 1 and 5 are hidden and the indentation is 0, so it reads as a plain message.
    dialog.SetCovFilterItems(CP_ITEM());
    ASSERT_EQ(cov->model()->rowCount(), 1);
    EXPECT_EQ(cov->model()->index(0, 0).data().toString(), QStringLiteral("No filters set"));
    EXPECT_FALSE(cov->model()->index(0, 1).data().isValid());
    EXPECT_EQ(cov->indentation(), 0);
    EXPECT_TRUE(cov->isColumnHidden(1) && cov->isColumnHidden(5) && !cov->isColumnHidden(0));

    const QStringList lines{QStringLiteral("Profile.Exclude (\"main\");"),
                            QStringLiteral("Coverage.Exclude (\"0x1000\");")};
    dialog.SetCommandHistory(lines);
    // Compares just the end of the text, which leaves room for other text before the commands;
    // their order and the line breaks between them must match.
    EXPECT_TRUE(history->toPlainText().endsWith(lines.join(QLatin1Char('\n'))));

    // A flat list of instructions has no indentation; a function with its lines has.
    CP_ITEM flat = WithChildren(CP_ITEM(), {Item(CP_ITEM_INSTRUCTION, QStringLiteral(" 00001010"), 1),
                                            Item(CP_ITEM_INSTRUCTION, QStringLiteral(" 00001020"), 2)});
    dialog.SetCovFilterItems(flat);
    EXPECT_EQ(cov->model()->rowCount(), 2);
    EXPECT_EQ(cov->indentation(), 0);
    // Builds function, line and instruction from the inside out, because each level is copied into
    // the one above it. The line's ranges are therefore filled in before it goes into the
    // function.
    CP_ITEM inst = Item(CP_ITEM_INSTRUCTION, QStringLiteral(" 00001030"), 3);
    CP_ITEM line = WithChildren(Item(CP_ITEM_LINE, QStringLiteral("7")), {inst});
    line.CodeRanges = {inst.Range};
    CP_ITEM nested = WithChildren(CP_ITEM(), {WithChildren(Item(CP_ITEM_FUNCTION, QStringLiteral("main"), 3), {line})});
    dialog.SetLoadFilterItems(nested);
    EXPECT_EQ(load->model()->rowCount(), 1);
    // There is one top row, main, with the line and the instruction below it; the depth is what
    // brings the indentation of 15 in place of the flat list's 0.
    EXPECT_EQ(load->indentation(), 15);
    EXPECT_EQ(load->model()->index(0, 0).data().toString(), QStringLiteral("main"));
}

TEST(CodeProfileFilterDialog, ContextMenuOnlyOverATreeActsOnThatTree)
{
    CCodeProfileFilterDialog dialog;
    dialog.SetMode(CP_FILTER_DIALOG_SHOW);
    dialog.ApplyMode();
    CP_ITEM inst = Item(CP_ITEM_INSTRUCTION, QStringLiteral(" 00001030"), 3);
    CP_ITEM line = WithChildren(Item(CP_ITEM_LINE, QStringLiteral("7")), {inst});
    line.CodeRanges = {inst.Range};
    const CP_ITEM nested =
        WithChildren(CP_ITEM(), {WithChildren(Item(CP_ITEM_FUNCTION, QStringLiteral("main"), 3), {line})});
    dialog.SetCovFilterItems(nested);
    dialog.SetLoadFilterItems(nested);
    dialog.show();
    auto* cov = dialog.findChild<QTreeView*>(QStringLiteral("treeViewCovFilters"));
    auto* load = dialog.findChild<QTreeView*>(QStringLiteral("treeViewLoadFilters"));
    // The clicks below use widget rectangles and global positions, which need a window that is
    // laid out and on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QStringList shown;
    QString choose;
    // Stands in for the user: it records the menu's texts, then returns the action whose text
    // equals choose, or null for a menu closed without a choice. It captures shown and choose by
    // reference, so it must be removed before they go out of scope.
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        shown = MenuTexts(menu);
        for (QAction* a : menu->actions())
            if (a->text() == choose)
                return a;
        return nullptr;
    });
    // Sends the event to the dialog and not to the tree, with the position in dialog coordinates,
    // so the dialog itself has to find out which tree lies under the mouse. Clearing shown first
    // means that it stays empty when no menu opens.
    const auto rightClick = [&](QWidget* w, QPoint local) {
        shown.clear();
        QContextMenuEvent event(QContextMenuEvent::Mouse, dialog.mapFromGlobal(w->mapToGlobal(local)),
                                w->mapToGlobal(local));
        QCoreApplication::sendEvent(&dialog, &event);
    };
    choose = QStringLiteral("E&xpand All");
    rightClick(load, load->rect().center());
    EXPECT_EQ(shown, (QStringList{QStringLiteral("E&xpand All"), QStringLiteral("C&ollapse All")}));
    // Both trees hold the same items, so a difference in their expansion can come only from the
    // tree that was clicked.
    EXPECT_TRUE(load->isExpanded(load->model()->index(0, 0)));
    EXPECT_FALSE(cov->isExpanded(cov->model()->index(0, 0)));
    rightClick(cov, cov->rect().center());
    EXPECT_TRUE(cov->isExpanded(cov->model()->index(0, 0)));
    choose = QStringLiteral("C&ollapse All");
    rightClick(cov, cov->rect().center());
    EXPECT_FALSE(cov->isExpanded(cov->model()->index(0, 0)));
    // The load tree was expanded by the first click and must not follow the collapse of the
    // coverage tree.
    EXPECT_TRUE(load->isExpanded(load->model()->index(0, 0)));
    // Over the history: no menu.
    auto* history = dialog.findChild<QPlainTextEdit*>(QStringLiteral("textEditFilterHistory"));
    rightClick(history, history->rect().center());
    EXPECT_TRUE(shown.isEmpty());
    // The hook outlives this test unless it is cleared, and its references would then point to
    // locals that are gone.
    GUI_SetMenuHook(nullptr);
}

// Fixes the date at 5 March 2026, so default file names contain 260305 whatever the day of the
// run. TearDown sets a null date so that the fixed one does not reach other tests. The temporary
// directory is new for each test and is deleted with the fixture object.
class CodeProfileExportDialog : public ::testing::Test
{
protected:
    void SetUp() override { CCodeProfileExportDialog::SetDateForTests(QDate(2026, 3, 5)); }
    void TearDown() override { CCodeProfileExportDialog::SetDateForTests(QDate()); }
    // Finds a child by type and object name; the result is null when there is none, and the
    // callers use it unchecked.
    template <class T>
    T* Child(CCodeProfileExportDialog& d, const char* name)
    {
        return d.findChild<T*>(QLatin1String(name));
    }
    // Calls ValidateInput itself, so the answer reflects the current fields without depending on a
    // signal having triggered the check.
    bool OkEnabled(CCodeProfileExportDialog& d)
    {
        d.ValidateInput();
        return Child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->isEnabled();
    }
    QTemporaryDir m_Dir;
};

TEST_F(CodeProfileExportDialog, FileNameAndExtensionFollowTheFormat)
{
    CCodeProfileExportDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create Code Profile Report"));
    EXPECT_EQ(dialog.GetDefaultFileName(), QStringLiteral("Tavrin_CP_260305.txt"));
    EXPECT_FALSE(Child<QGroupBox>(dialog, "groupBoxCSVOptions")->isEnabled());
    auto* edit = Child<QLineEdit>(dialog, "editBoxFile");
    struct CASE
    {
        const char* before;
        bool csv;
        const char* after;
    };
    // The extension is cut at the last dot of the whole path. "/tmp/a.b/report" has its last dot
    // in the directory, so "/tmp/a" remains and gets ".csv"; "/tmp/out/report" has no dot and is
    // simply extended.
    const CASE cases[] = {
        {"/tmp/out/report.txt", true, "/tmp/out/report.csv"},
        {"/tmp/out/report.csv", false, "/tmp/out/report.txt"},
        {"/tmp/out/report", true, "/tmp/out/report.csv"},
        {"/tmp/a.b/report", true, "/tmp/a.csv"}, // a dot in a directory counts too
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.before);
        // Goes back to text before the path is entered, so that this reset cannot rewrite the path
        // under test and choosing CSV is a real change in each case.
        Child<QRadioButton>(dialog, "radioButtonFormatText")->setChecked(true);
        edit->setText(QLatin1String(c.before));
        Child<QRadioButton>(dialog, c.csv ? "radioButtonFormatCSV" : "radioButtonFormatText")->setChecked(true);
        // Needed for the second case: the text button is already checked there, so checking it
        // again emits no toggle, and this call does the renaming.
        dialog.OnOutputFormatChanged();
        EXPECT_EQ(edit->text(), QLatin1String(c.after));
        EXPECT_EQ(Child<QGroupBox>(dialog, "groupBoxCSVOptions")->isEnabled(), c.csv);
    }
    EXPECT_EQ(dialog.GetDefaultFileName(), QStringLiteral("Tavrin_CP_260305.csv"));
    // The CSV table buttons do not touch the extension.
    Child<QRadioButton>(dialog, "radioButtonCSVLines")->setChecked(true);
    EXPECT_EQ(edit->text(), QStringLiteral("/tmp/a.csv"));
}

TEST_F(CodeProfileExportDialog, ValidationNeverTouchesAnExistingFile)
{
    CCodeProfileExportDialog dialog;
    auto* edit = Child<QLineEdit>(dialog, "editBoxFile");
    const QString existing = m_Dir.filePath(QStringLiteral("keep.txt"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    edit->setText(existing);
    EXPECT_TRUE(OkEnabled(dialog));
    // "keep me" is 7 bytes; an unchanged size shows that validation did not truncate the file or
    // append to it.
    EXPECT_EQ(QFile(existing).size(), 7);
    const QString fresh = m_Dir.filePath(QStringLiteral("fresh.txt"));
    edit->setText(fresh);
    EXPECT_TRUE(OkEnabled(dialog));
    EXPECT_FALSE(QFile::exists(fresh)) << "the probe file is removed again";
    // The parent directories do not exist, so no file can be created there and Ok must be
    // disabled.
    edit->setText(m_Dir.filePath(QStringLiteral("no/such/dir/x.txt")));
    EXPECT_FALSE(OkEnabled(dialog));
    edit->setText(QString());
    EXPECT_FALSE(OkEnabled(dialog));

    // A selective scope needs a checked item.
    edit->setText(existing);
    // The path is valid again, but the model has no items yet, so nothing can be checked and the
    // scope alone disables Ok.
    Child<QRadioButton>(dialog, "radioButtonSelectedFiles")->setChecked(true);
    EXPECT_FALSE(OkEnabled(dialog));
    dialog.GetModel()->SetRootItem(
        WithChildren(CP_ITEM(), {WithChildren(Item(CP_ITEM_FILE, QStringLiteral("main.c")),
                                              {Item(CP_ITEM_FUNCTION, QStringLiteral("main"), 1)})}));
    dialog.SelectAll();
    EXPECT_TRUE(OkEnabled(dialog));
    dialog.UnselectAll();
    EXPECT_FALSE(OkEnabled(dialog));
}

TEST_F(CodeProfileExportDialog, CheckBoxesClickWholeSubtreesAndOwnStatesComeFirst)
{
    CCodeProfileExportDialog dialog;
    CCodeProfileExportDataModel* model = dialog.GetModel();
    model->SetRootItem(WithChildren(CP_ITEM(), {WithChildren(Item(CP_ITEM_FILE, QStringLiteral("main.c")),
                                                             {Item(CP_ITEM_FUNCTION, QStringLiteral("main"), 1),
                                                              Item(CP_ITEM_FUNCTION, QStringLiteral("helper"), 2)})}));
    const QModelIndex file = model->index(0, 0);
    const QModelIndex main = model->index(0, 0, file);
    const QModelIndex helper = model->index(1, 0, file);
    // The numbers are Qt::CheckState values: 0 unchecked, 1 partially checked, 2 checked.
    const auto state = [&](const QModelIndex& i) { return model->data(i, Qt::CheckStateRole).toInt(); };
    EXPECT_TRUE(model->flags(file) & Qt::ItemIsUserCheckable);
    // Same row, column 1: the check box belongs to the first column.
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsUserCheckable);

    // Setting the role acts as a click that flips the item, so an empty value is enough. The
    // file's new state is passed on to both functions.
    model->setData(file, QVariant(), Qt::CheckStateRole);
    EXPECT_EQ(state(file), 2);
    EXPECT_EQ(state(main), 2);
    EXPECT_EQ(state(helper), 2);
    model->setData(file, Qt::Checked, Qt::CheckStateRole); // the value is not looked at
    EXPECT_EQ(state(file), 0);
    EXPECT_EQ(state(helper), 0);

    // With the file back at 0, one checked function out of two makes it 1, and checking the second
    // makes it 2.
    model->setData(main, QVariant(), Qt::CheckStateRole);
    EXPECT_EQ(state(file), 1) << "never clicked itself: partly, from its children";
    model->setData(helper, QVariant(), Qt::CheckStateRole);
    EXPECT_EQ(state(file), 2);
    // The first click takes everything from 2 to 0, the second back to 2, and now the file has a
    // checked state of its own. Unchecking helper then leaves the file at 2 where its children
    // alone would give 1.
    model->setData(file, QVariant(), Qt::CheckStateRole); // all checked: a click unchecks
    model->setData(file, QVariant(), Qt::CheckStateRole);
    model->setData(helper, QVariant(), Qt::CheckStateRole);
    EXPECT_EQ(state(helper), 0);
    EXPECT_EQ(state(file), 2) << "its own stored state comes first";
    // The two are the file and main; helper is unchecked.
    EXPECT_EQ(model->GetCheckedCount(), 2);
    // States are kept by identity through a new tree.
    model->SetRootItem(WithChildren(CP_ITEM(), {WithChildren(Item(CP_ITEM_FILE, QStringLiteral("main.c")),
                                                             {Item(CP_ITEM_FUNCTION, QStringLiteral("main"), 1),
                                                              Item(CP_ITEM_FUNCTION, QStringLiteral("helper"), 2)})}));
    // The items are newly built, with the same names and handles, and main is still checked.
    EXPECT_EQ(state(model->index(0, 0, model->index(0, 0))), 2);
}

TEST_F(CodeProfileExportDialog, AcceptingExportsAndRemembersTheDirectory)
{
    const QString path = m_Dir.filePath(QStringLiteral("cp.csv"));
    {
        // The block destroys this dialog before the next one is created, so the directory found
        // later must have been kept outside the dialog object.
        CCodeProfileExportDialog dialog;
        Child<QRadioButton>(dialog, "radioButtonFormatCSV")->setChecked(true);
        Child<QLineEdit>(dialog, "editBoxFile")->setText(path);
        dialog.accept();
        EXPECT_EQ(dialog.GetResult(), 1);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // No items were put into the model, so the report consists of the heading row alone, ended by
    // CR LF.
    EXPECT_EQ(f.readAll(), QByteArray("Function,Executable Source Lines,Executable Source Lines Covered,Instructions,"
                                      "Instructions Covered,Run Count,Instructions Executed\r\n"));
    CCodeProfileExportDialog again;
    EXPECT_EQ(again.GetDefaultDir(), m_Dir.path());
    // The directory is carried over but the format is not: the new dialog starts with text again,
    // hence .txt after a CSV export.
    EXPECT_EQ(again.GetDefaultPath(), m_Dir.filePath(QStringLiteral("Tavrin_CP_260305.txt")));
    // The default directory cannot hold a new file: the bare name.
    const QString blocked = m_Dir.filePath(QStringLiteral("file"));
    // Creates an empty regular file and closes it at the end of the statement. Used as a directory
    // in "file/x.txt", it makes a path where nothing can be created.
    QFile(blocked).open(QIODevice::WriteOnly);
    Child<QLineEdit>(again, "editBoxFile")->setText(blocked + QStringLiteral("/x.txt"));
    again.accept();
    CCodeProfileExportDialog third;
    EXPECT_EQ(third.GetDefaultPath(), QStringLiteral("Tavrin_CP_260305.txt"));
}

} // namespace
