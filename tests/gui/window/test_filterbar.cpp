// The filter bar above a model-view window's rows and the filter dialog: typing filters while the user types,
// the shown signs U+2264 and U+2265, committing and emptying a cell, cells that follow hidden and moved
// columns, a model that runs empty, keys and wheel between cells and rows, the context menu and the dialog.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/filterdialog.h"
#include "gui/framework/filterheaderview.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tableheader.h"

#include "foundation/sysvars.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QWheelEvent>

#include <cfloat>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// A cell shows this one character where the proxy keeps the two characters ">=", so tests expect
// different texts from GetCellText and GetColumnFilterText.
const QChar GE(0x2265);

// The rows are "item0" to "item39" with the row number as the value of column 1, so the row count
// a filter must leave follows from the filter text alone. The tests drive the bar's cells and read
// the result from the proxy, or set the proxy's filter and read the cells.
class FilterBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<CTestModelWindow>(nullptr, false, true, 3);
        window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
        window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
        window->resize(500, 300);
        model = window->Model;
        model->Reset([&] {
            for (int i = 0; i < 40; ++i)
                model->Add({QStringLiteral("item%1").arg(i), QString::number(i), QStringLiteral("c%1").arg(i)}, nullptr,
                           i);
        });
        window->show();
        bar = window->GetFilterBar();
        proxy = window->GetProxy();
        window->SetFilterBarShown(true);
        // Both conditions are needed: a test that reads a cell while the timer still runs could
        // see the state before the bar caught up. A failed assertion here makes gtest skip the
        // test body.
        ASSERT_TRUE(WaitUntil([&] { return bar->AreCellsVisible() && !bar->GetTimer()->isActive(); }));
    }
    // The preference is global and would otherwise reach the next test, also when a test stops at
    // a failed assertion between setting and clearing it.
    void TearDown() override { SysVars::ResetToDefault(PREF_FILTER_BARS_DISABLED); }
    // The cell number counts the visible columns from the left and is not a model column. The
    // result is null, with the failure recorded, when no visible editor covers the cell.
    QLineEdit* OpenEditor(int cell)
    {
        bar->EditCell(cell);
        // The cell's open editor; closed ones of other cells wait for their deletion.
        QTableWidget* cells = bar->filterBarWidget;
        // The editor is found by its place, since several line edits can be children of the table
        // at once and their order does not tell which cell they belong to.
        const QPoint centre = cells->visualItemRect(cells->item(0, cell)).center();
        for (QLineEdit* editor : cells->findChildren<QLineEdit*>())
            if (editor->isVisible() && editor->geometry().contains(centre))
                return editor;
        ADD_FAILURE() << "no editor in cell " << cell;
        return nullptr;
    }
    // What the cell's delegate does when the user presses Return in the editor.
    void Commit(QLineEdit* editor)
    {
        QAbstractItemDelegate* delegate = bar->filterBarWidget->itemDelegateForRow(0);
        // The text has to be committed before the editor is closed: once it is closed, the view no
        // longer knows which cell the editor belongs to.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    }
    // Returns false when the bar's timer does not come to rest. The fixed wait comes first because
    // the timer may not have been started yet right after a commit, and a check at that moment
    // would succeed too early.
    bool Settle()
    {
        guitest::Wait(30); // the delegate closes a committed editor through a queued call
        return WaitUntil([&] { return !bar->GetTimer()->isActive(); });
    }
    // The window is owned here; the three raw pointers below are taken from it in SetUp and must
    // not be used after it is gone.
    std::unique_ptr<CTestModelWindow> window;
    CTestModel* model = nullptr;
    CFilterHeaderView* bar = nullptr;
    CSortFilter* proxy = nullptr;
};

} // namespace

TEST_F(FilterBar, FiltersWhileTypingAndShowsTheSigns)
{
    EXPECT_EQ(bar->filterBarWidget->columnCount(), 3);
    // A column without a filter shows "*" in its cell.
    EXPECT_EQ(bar->GetCellText(1), QStringLiteral("*"));
    EXPECT_EQ(bar->filterBarWidget->columnWidth(0), window->GetHeader()->sectionSize(0));
    QLineEdit* editor = OpenEditor(1);
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral(">=35"));
    // The rows 35 to 39 remain, and nothing has been committed yet at this point.
    EXPECT_EQ(proxy->rowCount(), 5) << "applied while typing";
    Commit(editor);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->GetCellText(1), QString(GE) + QStringLiteral("35"));
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral(">=35"));
    // The sign typed directly reads as the operator.
    editor = OpenEditor(1);
    editor->setText(QString(GE) + QStringLiteral("38"));
    // The rows 38 and 39 remain.
    EXPECT_EQ(proxy->rowCount(), 2);
}

TEST_F(FilterBar, EmptyingACellRemovesItsFilter)
{
    QLineEdit* editor = OpenEditor(0);
    editor->setText(QStringLiteral("item1*"));
    Commit(editor);
    ASSERT_TRUE(Settle());
    // "item1*" matches item1 and item10 to item19, which makes 1 + 10 = 11 rows.
    EXPECT_EQ(proxy->rowCount(), 11);
    editor = OpenEditor(0);
    editor->setText(QString());
    Commit(editor);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->GetCellText(0), QStringLiteral("*"));
    EXPECT_FALSE(proxy->HasColumnFilters());
    EXPECT_EQ(proxy->rowCount(), 40);
}

TEST_F(FilterBar, EmptyModelHidesTheCellsAndDropsTheFilters)
{
    // There has to be a filter before the rows go, or the check that it was dropped would hold
    // without the bar doing anything.
    proxy->SetColumnFilter(1, QStringLiteral("10-20"));
    model->Reset([&] { model->ClearRows(); });
    ASSERT_TRUE(WaitUntil([&] { return !bar->AreCellsVisible(); }));
    EXPECT_FALSE(proxy->HasColumnFilters());
    // Whether the window wants a bar and whether the cells are visible are separate states. That
    // is why one new row brings the cells back below without another call of SetFilterBarShown.
    EXPECT_TRUE(window->IsFilterBarShown()) << "the window still wants its bar";
    model->Reset([&] { model->Add({"x", "1", ""}, nullptr, 1); });
    ASSERT_TRUE(WaitUntil([&] { return bar->AreCellsVisible(); }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->GetCellText(1), QStringLiteral("*"));
}

TEST_F(FilterBar, CellsFollowHiddenAndMovedColumns)
{
    // With column 0 hidden the cells stand for the columns 1 and 2, so cell 0 must filter column
    // 1.
    window->SetColumnVisible(0, false, false);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(bar->filterBarWidget->columnCount(), 2);
    QLineEdit* editor = OpenEditor(0);
    editor->setText(QStringLiteral("3"));
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral("3")) << "cell 0 is the first visible column";
    Commit(editor);
    ASSERT_TRUE(Settle());
    window->SetColumnVisible(0, true, false);
    QHeaderView* header = window->GetHeader();
    header->moveSection(header->visualIndex(1), 2); // visual order: 0 2 1
    ASSERT_TRUE(Settle());
    // Cells are numbered by visual position, the proxy's filters by model column. Column 1 now
    // stands at position 2, so its text is in cell 2, and cell 1 belongs to column 2, whose width
    // is compared below.
    EXPECT_EQ(bar->GetCellText(2), QStringLiteral("3")) << "the filter moved with its column";
    EXPECT_EQ(bar->GetCellText(1), QStringLiteral("*"));
    EXPECT_EQ(bar->filterBarWidget->columnWidth(1), header->sectionSize(2));
}

TEST_F(FilterBar, KeysAndWheelBetweenCellsAndRows)
{
    window->View->setCurrentIndex(proxy->index(0, 1));
    window->View->setFocus();
    PressKey(window->View, Qt::Key_Up);
    EXPECT_TRUE(bar->filterBarWidget->findChild<QLineEdit*>() != nullptr) << "Up in the first row edits the cell";
    EXPECT_EQ(bar->filterBarWidget->currentColumn(), 1);
    PressKey(bar->filterBarWidget, Qt::Key_Down);
    // No widget of the application has the focus when the platform activates no window, so that
    // case is accepted too.
    EXPECT_TRUE(window->View->hasFocus() || QApplication::focusWidget() == nullptr);
    EXPECT_EQ(window->View->currentIndex().row(), 1) << "Down goes back to the rows";
    // The wheel over the cells scrolls the rows.
    QScrollBar* rows = window->View->verticalScrollBar();
    // Rows that all fit into the view would leave the scroll bar at 0 whatever the wheel did.
    ASSERT_GT(rows->maximum(), 0);
    rows->setValue(0);
    // An angle of -120 is one notch towards the user, which scrolls down.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar->filterBarWidget->viewport(), &wheel);
    EXPECT_GT(rows->value(), 0);
}

TEST_F(FilterBar, ContextMenuClearsOrOpensTheDialog)
{
    proxy->SetColumnFilter(0, QStringLiteral("item2*"));
    proxy->SetColumnFilter(1, QStringLiteral(">5"));
    QStringList entries;
    // The hook gets the menu and returns the chosen action, so no menu has to be operated on
    // screen. It holds a reference to the local entries and is therefore replaced or removed
    // before the test ends.
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        entries.clear();
        for (QAction* a : menu->actions())
            entries.append(a->text());
        return menu->actions().value(0);
    });
    bar->OnFilterBarContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(entries, (QStringList{"Clear &All Filters", "&Set Filter..."}));
    EXPECT_FALSE(proxy->HasColumnFilters());
    EXPECT_EQ(bar->GetCellText(0), QStringLiteral("*"));

    // Set Filter... on the number column: the dialog opens with the column's filter and stores its record.
    GUI_SetMenuHook([](QMenu* menu, const QPoint&) { return menu->actions().value(1); });
    // A point 5 pixels inside column 1 makes this the column whose filter the dialog edits.
    const int x = window->GetHeader()->sectionPosition(1) + 5;
    int dialogs = 0;
    // The answer runs on the open dialog. Page 0 is the one with the minimum and maximum fields;
    // only the minimum is filled, so the upper end stays open.
    guitest::CDialogAnswer answer([&](QDialog* dialog) {
        ++dialogs;
        auto* filter = qobject_cast<CFilterHeaderDialog*>(dialog);
        EXPECT_NE(filter, nullptr);
        EXPECT_EQ(filter->windowTitle(), QStringLiteral("Set Filter"));
        EXPECT_EQ(filter->stackedWidget->currentIndex(), 0);
        filter->lineEditMin->setText(QStringLiteral("30"));
        return guitest::ClickButton(dialog, QDialogButtonBox::Ok);
    });
    bar->OnFilterBarContextMenuRequested(QPoint(x, 5));
    ASSERT_TRUE(WaitUntil([&] { return dialogs == 1 && !bar->GetTimer()->isActive(); }));
    // The hook is global and TearDown of this fixture does not remove it.
    GUI_SetMenuHook(nullptr);
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral(">=30"));
    // ">=30" leaves the rows 30 to 39.
    EXPECT_EQ(proxy->rowCount(), 10);
    EXPECT_EQ(bar->GetCellText(1), QString(GE) + QStringLiteral("30"));
}

TEST_F(FilterBar, PreferenceHidesEveryBar)
{
    // Storing the value and telling the window are two steps: SetValue changes the variable,
    // SetPreference makes the window react to it.
    SysVars::SetValue(SysVars::GetRow(PREF_FILTER_BARS_DISABLED), 1, false);
    window->SetPreference(PREF_FILTER_BARS_DISABLED, 1);
    ASSERT_TRUE(WaitUntil([&] { return !bar->AreCellsVisible(); }));
    // The preference overrides the window's own flag without clearing it, so setting it back to 0
    // is enough to show the cells again. The toggle action further down does clear the window's
    // wish.
    EXPECT_TRUE(window->TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN));
    SysVars::SetValue(SysVars::GetRow(PREF_FILTER_BARS_DISABLED), 0, false);
    window->SetPreference(PREF_FILTER_BARS_DISABLED, 0);
    ASSERT_TRUE(WaitUntil([&] { return bar->AreCellsVisible(); }));
    window->actionToggleFilterBar->trigger();
    EXPECT_FALSE(window->IsFilterBarShown());
    ASSERT_TRUE(WaitUntil([&] { return !bar->AreCellsVisible(); }));
}

// SetFilter picks the page from the record, text on page 1 and ranges on page 0, and GetFilter
// builds a new record from what the fields hold now. The steps build on each other, as a field
// keeps its text until it is changed.
TEST(FilterDialog, PagesAndRanges)
{
    CFilterHeaderDialog dialog;
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);

    COLUMN_FILTER text;
    text.Text = QStringLiteral("ab*");
    dialog.SetFilter(text);
    EXPECT_EQ(dialog.stackedWidget->currentIndex(), 1);
    EXPECT_EQ(dialog.lineEditFilterText->text(), QStringLiteral("ab*"));
    dialog.lineEditFilterText->setText(QStringLiteral("xyz"));
    EXPECT_TRUE(dialog.GetFilter().Active);
    EXPECT_EQ(dialog.GetFilter().Text, QStringLiteral("xyz"));

    COLUMN_FILTER range;
    range.Active = true;
    range.IsRange = 1;
    range.Radix = 10;
    range.ColumnFlags = COLUMN_FLAG_NUMBER;
    range.Min = 10;
    range.Max = 20;
    dialog.SetFilter(range);
    EXPECT_EQ(dialog.stackedWidget->currentIndex(), 0);
    EXPECT_EQ(dialog.lineEditMin->text(), QStringLiteral("10"));
    EXPECT_EQ(dialog.lineEditMax->text(), QStringLiteral("20"));
    dialog.lineEditMax->clear();
    COLUMN_FILTER result = dialog.GetFilter();
    // An empty maximum means an open end: the text becomes ">=10" and Max becomes DBL_MAX.
    EXPECT_EQ(result.Text, QStringLiteral(">=10"));
    EXPECT_EQ(result.Max, DBL_MAX);
    EXPECT_TRUE(result.Active);
    dialog.lineEditMin->clear();
    EXPECT_FALSE(dialog.GetFilter().Active) << "two empty fields remove the filter";
    dialog.lineEditMax->setText(QStringLiteral("7"));
    EXPECT_EQ(dialog.GetFilter().Text, QStringLiteral("<=7"));

    // Letters in a decimal field disable OK until corrected.
    dialog.lineEditMin->setText(QStringLiteral("1x"));
    EXPECT_FALSE(ok->isEnabled());
    dialog.lineEditMin->setText(QStringLiteral("0x10"));
    EXPECT_TRUE(ok->isEnabled());
    // A decimal field also takes a number with the prefix 0x, and "0x10" gives 16.
    EXPECT_EQ(dialog.GetFilter().Min, 16.0);

    // Hexadecimal columns read and show hexadecimal; open bounds show as empty fields.
    range.Radix = 16;
    // -DBL_MAX is the open lower end, the counterpart of the DBL_MAX that an empty maximum gave
    // above.
    range.Min = -DBL_MAX;
    range.Max = 255;
    dialog.SetFilter(range);
    EXPECT_TRUE(dialog.lineEditMin->text().isEmpty());
    EXPECT_EQ(dialog.lineEditMax->text(), QStringLiteral("ff"));
    dialog.lineEditMin->setText(QStringLiteral("ff"));
    EXPECT_EQ(dialog.GetFilter().Min, 255.0);
}
