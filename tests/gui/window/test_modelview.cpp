// The model-view window: coalesced lazy updates by item update mode, the scroll watchdog, no pass while a step
// is queued, change marks and their ageing, expansion, searching, keys, mouse and drag, per-item display
// formats, column settings and widths, and tree-state backups.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/sortfilter.h"

#include "device/device.h"
#include "foundation/sysvars.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtWidgets/private/qtreeview_p.h>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// Tests start with a flat list of 100 rows and call Make again when they need a tree or another
// size. Rows are looked up through the proxy with Row, or in the model with model->index; the two
// kinds of index must not be mixed.
class ModelView : public ::testing::Test
{
protected:
    void SetUp() override { Make(false, 100); }
    void TearDown() override
    {
        GUI_SetMenuHook(nullptr);
        SysVars::ResetToDefault(PREF_MAX_SYMBOL_MEMBERS);
    }
    // Builds a new window and drops the one before, so indexes, view pointers and node pointers
    // taken earlier are dead after this call. Row i has the value i; in a tree it also gets three
    // children with the values 0 to 2.
    void Make(bool tree, int rows)
    {
        window = std::make_unique<CTestModelWindow>(nullptr, !tree, false, 3);
        window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
        model = window->Model;
        model->Reset([&] {
            for (int i = 0; i < rows; ++i) {
                auto* node = model->Add({QStringLiteral("row%1").arg(i), QString::number(i), ""}, nullptr, i);
                if (tree)
                    for (int k = 0; k < 3; ++k)
                        model->Add({QStringLiteral("row%1.%2").arg(i).arg(k), QString::number(k), ""}, node, k);
            }
        });
        // The height holds the header, ten rows and a few pixels, far less than the 100 rows of
        // the default list, so that rows in view and rows out of view can be told apart.
        window->resize(400, window->GetHeader()->height() + 10 * window->GetRowHeight() + 4);
        window->show();
        guitest::Wait(10);
        // Without sorting the proxy keeps the model's order, so Row(n) shows model row n unless a
        // test turns sorting on again.
        window->SetSortingEnabled(false);
    }
    // Gives an index of the proxy, as the view uses it; MapToSource leads from there to the model.
    QModelIndex Row(int row, int column = 0) { return window->GetProxy()->index(row, column); }
    std::unique_ptr<CTestModelWindow> window;
    CTestModel* model = nullptr;
};

// The last argument is the state of the buttons once the event has happened: the left button for a
// press, none for a release. A move names no button as its cause, as Qt does for real moves. The
// event goes straight to the viewport and is handled before the call returns.
void MouseTo(QWidget* viewport, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

TEST_F(ModelView, TenUpdatesMakeOnePass)
{
    // The ten requests come without a return to the event loop, so they have to be collected into
    // one pass.
    for (int i = 0; i < 10; ++i)
        window->Update(0x100);
    ASSERT_TRUE(WaitUntil([&] { return window->Passes > 0; }));
    // The first pass has already ended the wait above; this extra time lets a second, unwanted
    // pass show up in the count.
    guitest::Wait(50);
    EXPECT_EQ(window->Passes, 1);
}

TEST_F(ModelView, ItemUpdateModes)
{
    // The test needs rows outside the view, or the modes 0 and 1 would ask for the same rows.
    const int visible = window->GetVisibleRowCount();
    ASSERT_GE(visible, 5);
    ASSERT_LT(visible, 100);
    // Mode 0: the rows in view that need an update. (Painting asks too: start from clean states.)
    model->ClearCache(CACHE_UPDATE_STATE);
    // The list of asked rows is emptied before each part, so that each check sees just the
    // requests of its own passes.
    model->Updated.clear();
    window->UpdateItems();
    EXPECT_EQ(model->Updated.size(), visible + 1) << "the partly visible row too";
    EXPECT_EQ(model->Updated.first(), QStringLiteral("row0"));
    model->Updated.clear();
    window->UpdateItems();
    EXPECT_TRUE(model->Updated.isEmpty()) << "up to date";
    window->ScrollBy(0, 50);
    window->UpdateItems();
    // The row is looked up at a point two row heights down instead of being computed, so the check
    // does not depend on which row the scrolling put at the top.
    EXPECT_TRUE(model->Updated.contains(window->View->indexAt(QPoint(0, 2 * window->GetRowHeight())).data().toString()))
        << "scrolled in, asked now";
    EXPECT_FALSE(model->Updated.contains(QStringLiteral("row0")));
    // Mode 1: every shown row whose state is not current.
    model->Updated.clear();
    window->SetItemUpdateMode(1);
    EXPECT_TRUE(window->IsVisible());
    // State 1 is a row that has its answer. The rows asked in mode 0 are in that state already, so
    // if 22 are current, the pass in mode 1 asks for the other 78.
    const int current = model->CountUpdateStates(1);
    EXPECT_GT(current, 0);
    window->UpdateItems();
    EXPECT_EQ(model->Updated.size(), 100 - current);
    // Mode 2: every shown row at every pass.
    model->Updated.clear();
    window->SetItemUpdateMode(2);
    window->UpdateItems();
    window->UpdateItems();
    // Two passes over 100 rows, with no regard to rows that are already current.
    EXPECT_EQ(model->Updated.size(), 200);
    // Another mode asks nothing.
    model->Updated.clear();
    window->SetItemUpdateMode(5);
    window->UpdateItems();
    EXPECT_TRUE(model->Updated.isEmpty());
}

TEST_F(ModelView, LongRunRepaintsTheRowsInView)
{
    // A long run of changed rows reaches the view as the part in view: those rows are painted again, whichever
    // end of the run is in view. A run that has a row with children goes to the view whole.
    struct CPaints : QObject
    {
        // Collects the area of the viewport's paint events and returns false, so that the view
        // still handles them itself.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                Region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
        QRegion Region;
    } paints;
    for (const bool tree : {false, true}) {
        Make(tree, 1000);
        QWidget* viewport = window->GetView()->viewport();
        viewport->installEventFilter(&paints);
        // The run covers rows 0 to 999, so these positions put its start, its middle and its end
        // into view.
        for (const int top : {0, 500, 990}) {
            window->GetView()->scrollTo(Row(top), QAbstractItemView::PositionAtTop);
            guitest::Wait(10);
            // The rows in view are read back after scrolling, since row 990 need not reach the top
            // when too few rows follow it.
            const QModelIndex first = window->GetView()->indexAt(QPoint(0, 0));
            const QModelIndex last = window->GetView()->indexAt(QPoint(0, viewport->height() - 1));
            ASSERT_TRUE(first.isValid());
            // The paints caused by scrolling are done by now; what is collected from here on comes
            // from the notification.
            paints.Region = QRegion();
            model->NotifyDataChanged(model->index(0, 0), model->index(999, 2));
            guitest::Wait(10);
            EXPECT_TRUE(paints.Region.contains(window->GetView()->visualRect(first).center())) << tree << " " << top;
            if (last.isValid()) {
                // The last row may be cut off by the lower edge, so a point close to its top is
                // tested and not its centre, which could lie outside the viewport.
                EXPECT_TRUE(paints.Region.contains(window->GetView()->visualRect(last).topLeft() + QPoint(4, 1)))
                    << tree << " " << top;
            }
        }
        viewport->removeEventFilter(&paints);
    }
}

TEST_F(ModelView, WatchdogAsksUnansweredItemsAgain)
{
    // The model now takes requests without answering them, which leaves the rows in state 2, asked
    // but not answered.
    model->Answer = CTestModel::ANSWER_LATER;
    model->ClearCache(CACHE_UPDATE_STATE);
    model->Updated.clear();
    window->UpdateItems();
    const int asked = int(model->Updated.size());
    ASSERT_GT(asked, 0);
    EXPECT_EQ(model->CountUpdateStates(2), asked);
    window->UpdateItems();
    EXPECT_EQ(model->Updated.size(), asked) << "requested items wait for their answer";
    window->ScrollBy(0, 1);
    EXPECT_TRUE(window->GetWatchdogTimer()->isActive());
    EXPECT_EQ(window->GetWatchdogTimer()->interval(), 1000);
    // Scrolling back brings the same rows into view again, so the second round must ask for
    // exactly as many as the first.
    window->ScrollBy(0, -1);
    // The handler is called directly, which saves waiting for the interval of 1000 ms. It asks
    // again for rows in state 2, which an ordinary pass leaves alone.
    window->OnWatchdogTimerTimeout();
    EXPECT_EQ(model->Updated.size(), 2 * asked);
}

TEST_F(ModelView, NoPassWhileAStepIsQueued)
{
    CDevice* dev = CDevice::Instance();
    {
        // The device thread waits for its lock, so the step stays queued.
        QMutexLocker lock(&dev->Mutex());
        // All rows need an update now, so an empty list after the pass can only come from the
        // queued step.
        model->ClearCache(CACHE_UPDATE_STATE);
        model->Updated.clear();
        ASSERT_EQ(dev->StepInstAsync(), 0);
        ASSERT_TRUE(dev->IsJobPending(JT_ANY_STEP));
        window->UpdateItems();
        EXPECT_TRUE(model->Updated.isEmpty());
        // The step is taken back while the lock is still held, so the device thread has no chance
        // to start it.
        dev->CancelJobs(JT_STEP_INST, JOB_CLASS_ALL);
    }
    // The wait has to stand outside the block: the device thread needs the lock to get on with its
    // queue.
    ASSERT_TRUE(WaitUntil([&] { return !dev->IsJobPending(JT_ANY_STEP); }));
    // The suppressed pass has changed no states, so the next pass still finds the rows in need of
    // an update.
    window->UpdateItems();
    EXPECT_FALSE(model->Updated.isEmpty());
}

TEST_F(ModelView, WindowWithoutViewOrModel)
{
    // The plain base class has neither a view nor a model, so each call below has to come back
    // with an empty result instead of reaching for one of them.
    CModelViewWindow bare(nullptr, QStringLiteral("Bare"));
    EXPECT_EQ(bare.GetRowCount(true), 0);
    EXPECT_TRUE(bare.IsEmpty());
    bare.Repaint();
    bare.UpdateItems();
    EXPECT_FALSE(bare.GetCurrentIndex().isValid());
    EXPECT_TRUE(bare.GetShownItems(0, true).isEmpty());
    EXPECT_EQ(bare.GetColumnCount(), 0);
    EXPECT_EQ(bare.objectName(), QStringLiteral("Bare"));
    EXPECT_FALSE(bare.TestFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT));
    EXPECT_TRUE(bare.acceptDrops());
    EXPECT_TRUE(bare.IsActive());
}

TEST_F(ModelView, ChangeMarksAgeByStep)
{
    model->Reset([&] {
        model->ClearRows();
        model->Add({"counter", "0", ""}, nullptr, 0);
        // This value needs 57 bits, more than the 53 a double holds exactly. A comparison with a
        // rounded copy would find a difference at every step and mark the row again and again.
        model->Add({"wide", "", ""}, nullptr, QVariant::fromValue(Q_INT64_C(0x0123456789ABCDEF)));
        model->Add({"none", "", ""}, nullptr, -1);
    });
    auto* counter = model->NodeOf(model->index(0, 0));
    const U32 pc = U32(CDevice::Instance()->GetPC());
    // The order is that of a real step: the value changes, the step notification ages the marks,
    // and the pass then compares the new value with the last one seen. Returns the levels of the
    // rows "counter" and "wide".
    auto step = [&](I64 value) {
        model->SetValue(counter, QVariant::fromValue(value));
        window->OnDeviceStepped(pc);
        window->UpdateItems();
        return std::make_pair(model->index(0, 0).data(ROLE_CHANGE_STATE).toInt(),
                              model->index(1, 0).data(ROLE_CHANGE_STATE).toInt());
    };
    model->Updated.clear();
    window->UpdateItems();
    // Level 4 is a row that was compared but shows no mark; levels 1 to 3 are marks of rising age.
    EXPECT_EQ(model->index(0, 0).data(ROLE_CHANGE_STATE).toInt(), 4) << "seen first: no mark";
    EXPECT_FALSE(model->index(2, 0).data(ROLE_CHANGE_STATE).isValid()) << "no value, no mark";
    // The values 1 and 2 each differ from the one before and give level 1. While the value stays
    // at 2, the mark ages by one level a step, to 2, 3 and 4, and the change to 3 starts again at
    // level 1.
    const struct
    {
        I64 value;
        int level;
    } steps[] = {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 1}};
    for (const auto& s : steps) {
        const auto [level, wide] = step(s.value);
        EXPECT_EQ(level, s.level) << s.value;
        EXPECT_NE(wide, 1) << "a 64-bit value that did not change is never marked";
    }
    // A continue ends every mark.
    window->OnDeviceResumeDone(GO_USER);
    // The value is still 3, marked with level 1 by the last step, so without the continue it would
    // read 1 here.
    EXPECT_GE(model->index(0, 0).data(ROLE_CHANGE_STATE).toInt(), 4);
    // A hidden window forgets the marks at a step instead of ageing them.
    window->hide();
    window->OnDeviceStepped(pc);
    EXPECT_FALSE(model->index(0, 0).data(ROLE_CHANGE_STATE).isValid());
}

TEST_F(ModelView, ChangeMarksWalkOnlyTheNotifiedRowsAndTheirChildren)
{
    // Values only in a later column: no row's first cell is ever compared, and the walk still ends after
    // the notified row instead of running on to the end of the list.
    model->ValueInFirstColumn = false;
    window->SetItemUpdateMode(1);
    model->StateReads = 0;
    window->UpdateItems();
    EXPECT_EQ(model->Updated.size(), 100);
    // The bound of 300 reads leaves room for a few reads a row. A walk from each row to the end of
    // the list would take about 100 * 101 / 2 = 5050.
    EXPECT_LE(model->StateReads, 100 * 3) << "each row's state read a few times, not once per row below it";

    // The children shown under a notified row are compared with it; the next row is not.
    Make(true, 5);
    // Only children that are shown take part in the comparison, so the row has to be open.
    window->GetView()->expand(Row(0));
    // Row 1 is set to the current state like the others. That it stays without a change state
    // below is therefore due to its not being notified, and not to a missing answer.
    for (const QModelIndex& source : {model->index(0, 0), model->index(0, 0, model->index(0, 0)),
                                      model->index(2, 0, model->index(0, 0)), model->index(1, 0)})
        model->setData(source, 1, ROLE_UPDATE_STATE);
    model->NotifyDataChanged(model->index(0, 0), model->index(0, 0));
    EXPECT_EQ(model->index(0, 0).data(ROLE_CHANGE_STATE).toInt(), 4);
    EXPECT_EQ(model->index(2, 0, model->index(0, 0)).data(ROLE_CHANGE_STATE).toInt(), 4);
    EXPECT_FALSE(model->index(1, 0).data(ROLE_CHANGE_STATE).isValid());
}

TEST_F(ModelView, SortedPassNotifiesOnceAndMarksEveryChangedRow)
{
    // Sorted against the model order, no two updated rows follow each other in the model: the pass still
    // makes one notification, and every row compares its own value.
    window->SetSortingEnabled(true);
    // Descending by name puts row99 first, so the pass meets the rows in an order that runs
    // against the model's.
    window->GetProxy()->sort(0, Qt::DescendingOrder);
    ASSERT_EQ(Row(0).data().toString(), QStringLiteral("row99"));
    window->SetItemUpdateMode(1);
    // The spy watches the model and not the proxy, so it counts what the pass itself sends.
    QSignalSpy notices(model, &QAbstractItemModel::dataChanged);
    model->ClearCache(CACHE_UPDATE_STATE);
    window->UpdateItems();
    EXPECT_EQ(notices.count(), 1);
    for (const int row : {0, 50, 99})
        EXPECT_EQ(model->index(row, 0).data(ROLE_CHANGE_STATE).toInt(), 4) << row;
    // The rows 10 and 20 get the values 1010 and 1020; the values of the other rows stay as they
    // were.
    for (const int row : {10, 20})
        model->SetValue(model->NodeOf(model->index(row, 0)), QVariant::fromValue(I64(1000 + row)));
    window->OnDeviceStepped(U32(CDevice::Instance()->GetPC()));
    // Cleared as late as possible, so that notifications from setting the values or from the step
    // are not counted as the pass's own.
    notices.clear();
    window->UpdateItems();
    EXPECT_EQ(notices.count(), 1);
    for (const int row : {10, 20})
        EXPECT_EQ(model->index(row, 0).data(ROLE_CHANGE_STATE).toInt(), 1) << row;
    // Row 11 lies between the two changed rows, so one notification from the first changed row to
    // the last covers it too. It must still come out unmarked, since its own value is the same.
    for (const int row : {0, 11, 99})
        EXPECT_NE(model->index(row, 0).data(ROLE_CHANGE_STATE).toInt(), 1) << row;
}

TEST_F(ModelView, ExpandAllUpToNineteenRows)
{
    for (int rows : {19, 20}) {
        Make(true, rows);
        // A node with this flag is left closed by ExpandAll.
        model->NodeOf(model->index(3, 0))->KeepLast = true;
        window->ExpandAll();
        int expanded = 0;
        for (int r = 0; r < rows; ++r)
            expanded += window->View->isExpanded(Row(r)) ? 1 : 0;
        // With 19 rows, all but row 3 open, which makes 18. With 20 rows the list is too long and
        // ExpandAll opens none.
        EXPECT_EQ(expanded, rows == 19 ? 18 : 0) << rows;
        if (rows == 19) {
            EXPECT_TRUE(Row(0).data(ROLE_EXPANDED).toBool());
            EXPECT_FALSE(window->View->isExpanded(window->GetProxy()->index(0, 0, Row(0))));
            window->CollapseAll();
            EXPECT_TRUE(window->IsAllCollapsed());
            // The model keeps its own record of open rows beside the view's. Collapsing removes
            // the entry instead of storing false, hence the test for an invalid value.
            EXPECT_FALSE(Row(0).data(ROLE_EXPANDED).isValid());
        }
    }
}

TEST_F(ModelView, ExpandAndCollapseEntriesOfTheContextMenu)
{
    Make(true, 5);
    QMenu menu;
    window->AddExpandCollapseActions(&menu);
    // Nothing is open yet, so there is nothing to collapse and the second entry is left out.
    EXPECT_EQ(menu.actions(), QList<QAction*>{window->actionExpandAll});
    window->ExpandItem(Row(0));
    menu.clear();
    window->AddExpandCollapseActions(&menu);
    EXPECT_EQ(menu.actions(), (QList<QAction*>{window->actionExpandAll, window->actionCollapseAll}));
    // Expanding marks the children as needing an update.
    const QModelIndex child = model->index(0, 0, model->index(0, 0));
    model->setData(child, 1, ROLE_UPDATE_STATE);
    // The row has to be closed first: expanding a row that is already open does nothing in the
    // view, and the child would keep its state 1.
    window->View->collapse(Row(0));
    window->View->expand(Row(0));
    EXPECT_EQ(child.data(ROLE_UPDATE_STATE).toInt(), 0);
    // The toolbar action goes through the command table.
    CTestMainWindow main;
    main.Windows.push_back(window.get());
    // The command names its window by this text, which is what the recorded argument is compared
    // with.
    window->SetName(QStringLiteral("Locals"));
    window->actionCollapseAll->trigger();
    ASSERT_EQ(main.Calls[ID_WINDOW_COLLAPSE_ALL].size(), 1u);
    EXPECT_EQ(main.Calls[ID_WINDOW_COLLAPSE_ALL][0], QStringList{"Locals"});
    EXPECT_TRUE(window->IsAllCollapsed());
}

TEST_F(ModelView, FindBestMatchingItem)
{
    model->Reset([&] {
        model->ClearRows();
        for (const char* text : {"main_loop", "Main", "main(void)", "other"})
            model->Add({text, "", ""});
    });
    // "main(void)" wins over "main_loop", although both start with the text and "main_loop" comes
    // first. "MAIN" finds "Main", the whole text in another case, and "loop" is found in the
    // middle of a text when nothing better exists.
    EXPECT_EQ(window->FindBestMatchingItem(0, QStringLiteral("main")).row(), 2);
    EXPECT_EQ(window->FindBestMatchingItem(0, QStringLiteral("MAIN")).row(), 1);
    EXPECT_EQ(window->FindBestMatchingItem(0, QStringLiteral("loop")).row(), 0);
    EXPECT_FALSE(window->FindBestMatchingItem(0, QStringLiteral("zz")).isValid());
    EXPECT_EQ(window->FindItemByName(0, QStringLiteral("main")).row(), 2);
    EXPECT_EQ(window->FindItemByText(QStringLiteral("main"), Qt::CaseInsensitive).row(), 1);
}

TEST_F(ModelView, DragStartsAfterThirtyPixels)
{
    QWidget* viewport = window->View->viewport();
    const QPoint start = window->View->visualRect(Row(2)).center();
    // A complete click comes first, so the press that begins the drag lands on a row that is
    // already current.
    MouseTo(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    MouseTo(viewport, QEvent::MouseButtonRelease, start, Qt::NoButton);
    MouseTo(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The distance is the sum of both directions: 15 + 14 = 29 is too short, while 15 + 15 = 30
    // starts the drag. Measured in a straight line, the second move would be just 21 pixels.
    MouseTo(viewport, QEvent::MouseMove, start + QPoint(15, 14), Qt::LeftButton);
    EXPECT_EQ(window->Drags, 0);
    MouseTo(viewport, QEvent::MouseMove, start + QPoint(15, 15), Qt::LeftButton);
    EXPECT_EQ(window->Drags, 1);
    MouseTo(viewport, QEvent::MouseMove, start + QPoint(40, 0), Qt::NoButton);
    EXPECT_EQ(window->Drags, 1) << "only with the left button held";
    MouseTo(viewport, QEvent::MouseButtonRelease, start, Qt::NoButton);
}

TEST_F(ModelView, ClicksAndKeys)
{
    QWidget* viewport = window->View->viewport();
    // The counter may have moved while the window was set up, so the checks count from its present
    // value.
    const int clicks = window->Clicks;
    MouseTo(viewport, QEvent::MouseButtonPress, window->View->visualRect(Row(1)).center(), Qt::LeftButton);
    EXPECT_EQ(window->Clicks, clicks + 1) << "another item: once, through the selection change";
    MouseTo(viewport, QEvent::MouseButtonRelease, window->View->visualRect(Row(1)).center(), Qt::NoButton);
    MouseTo(viewport, QEvent::MouseButtonPress, window->View->visualRect(Row(1)).center(), Qt::LeftButton);
    EXPECT_EQ(window->Clicks, clicks + 2) << "the current item: once";
    MouseTo(viewport, QEvent::MouseButtonRelease, window->View->visualRect(Row(1)).center(), Qt::NoButton);

    QScrollBar* bar = window->View->verticalScrollBar();
    const int visible = window->GetVisibleRowCount();
    // Both keys start from 40, far enough from either end of the 100 rows that neither move is cut
    // short.
    bar->setValue(40);
    PressKey(window->View, Qt::Key_PageDown);
    const int down = bar->value() - 40;
    bar->setValue(40);
    PressKey(window->View, Qt::Key_PageUp);
    const int up = 40 - bar->value();
    EXPECT_GE(down, visible);
    // If Page Down moves the bar by 10, for example, Page Up has to move it by 11.
    EXPECT_EQ(up - down, 1) << "Page Up moves one row more than Page Down";

    // Down scrolls the new current item into view; Left and Right never scroll.
    window->SetCurrentItem(Row(90));
    // Scrolls row 90 out of view while it stays current, so row 91 can be visible afterwards only
    // if the key brought it there.
    bar->setValue(0);
    PressKey(window->View, Qt::Key_Down);
    EXPECT_EQ(window->GetCurrentIndex().row(), 91);
    EXPECT_TRUE(window->IsItemVisible(Row(91)));
    bar->setValue(0);
    PressKey(window->View, Qt::Key_Right);
    // The current row 91 is out of view at this point, and the key must not bring it back.
    EXPECT_EQ(bar->value(), 0);
    PressKey(window->View, Qt::Key_Return);
    EXPECT_EQ(window->Activations, 1);

    // A context menu from the keyboard opens at x = 5 below the current row.
    window->SetCurrentItem(Row(0));
    // The position given here, 50 and 50, must not be used: for a menu opened from the keyboard
    // the current row decides.
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(50, 50), window->mapToGlobal(QPoint(50, 50)));
    const QPoint pos = window->GetContextMenuPos(&keyboard);
    EXPECT_EQ(pos.x(), 5);
    // The row's rectangle is in viewport coordinates and the menu position in window coordinates,
    // which differ at least by the header above the rows.
    EXPECT_EQ(pos.y(),
              window->View->viewport()->mapTo(window.get(), window->View->visualRect(Row(0)).bottomLeft()).y());
}

TEST_F(ModelView, PerItemDisplayFormats)
{
    Make(true, 3);
    CTestMainWindow main;
    window->ExpandItem(Row(0));
    const QModelIndex member = window->GetProxy()->index(1, 0, Row(0));
    window->SetCurrentItem(member);
    window->actionDisplayAsHex->trigger();
    // The format is stored at the member itself in the model, so no command goes to the main
    // window.
    EXPECT_EQ(window->MapToSource(member).data(ROLE_DISPLAY_FORMAT).toInt(), 16);
    EXPECT_EQ(window->GetItemDisplayFormat(window->MapToSource(member)), 16);
    EXPECT_TRUE(window->actionDisplayAsHex->isChecked());
    EXPECT_FALSE(window->actionDisplayAsDec->isChecked());
    EXPECT_TRUE(main.Calls[ID_EDIT_DISPLAY_FORMAT].empty()) << "a member keeps its own format";
    // Column 1 is made current on purpose: the command must still carry the name from column 0,
    // "row2".
    window->SetCurrentItem(Row(2, 1));
    window->actionDisplayAsBinary->trigger();
    ASSERT_EQ(main.Calls[ID_EDIT_DISPLAY_FORMAT].size(), 1u);
    // For a top-level row the format goes out as a command with the name and the format's
    // constant, and the model stores nothing at the row.
    EXPECT_EQ(main.Calls[ID_EDIT_DISPLAY_FORMAT][0], (QStringList{"row2", "DISPLAY_FORMAT_BINARY"}));
    EXPECT_FALSE(window->MapToSource(Row(2)).data(ROLE_DISPLAY_FORMAT).isValid());
    // A top-level row without a name (an edit row) names no symbol whose format could change.
    model->Reset([&] { model->Add({QString(), QString(), QString()}, nullptr, 0); });
    // The reset above added a row without clearing the list, so the new row comes after the three
    // old ones, at index 3.
    window->SetCurrentItem(Row(3));
    ASSERT_TRUE(window->GetCurrentIndex().isValid());
    window->actionDisplayAsHex->trigger();
    // Still the one call from row2; the row without a name has added none.
    EXPECT_EQ(main.Calls[ID_EDIT_DISPLAY_FORMAT].size(), 1u);
}

TEST_F(ModelView, ColumnSettings)
{
    // Some flags bring another one with them: 0x08, 0x10 and 0x40 are stored together with 0x04,
    // and 0x02 together with 0x01. For example, 0x08 | 0x04 = 0x0C. The flag 0x01 is stored as it
    // is.
    const struct
    {
        U8 set;
        U8 stored;
    } flags[] = {{0x08, 0x0C}, {0x02, 0x03}, {0x10, 0x14}, {0x40, 0x44}, {0x01, 0x01}};
    for (const auto& f : flags) {
        window->SetColumnFlags(2, f.set);
        EXPECT_EQ(window->GetColumnFlags(2), f.stored) << int(f.set);
    }
    EXPECT_EQ(window->GetColumnFlags(7), 0x01) << "columns without settings are text columns";
    EXPECT_EQ(window->GetColumnFont(7), GUI_GetFont(FONT_ITEM_NAME));
    EXPECT_EQ(window->GetColumnFont(1), GUI_GetFont(FONT_ITEM_VALUE));
    window->SetColumnFlags(2, 0x08);
    // The flag 0x08 set in the line above makes the column hexadecimal, so its display format is
    // 16.
    EXPECT_EQ(window->GetColumnDisplayFormat(2), 16);
    window->SetColumnName(2, QStringLiteral("Addr"));
    EXPECT_EQ(window->GetColumnTitle(2), QStringLiteral("Addr"));
    EXPECT_EQ(window->GetColumnTitle(1), QStringLiteral("Col1"));

    window->SetSortingEnabled(true);
    window->GetHeader()->setSortIndicator(1, Qt::DescendingOrder);
    // A column that does not exist leaves both the sort column and the order as they were.
    window->SetSortIndicator(99, -1);
    EXPECT_EQ(window->GetSortColumn(), 1);
    EXPECT_EQ(window->GetSortOrder(), int(Qt::DescendingOrder));
    // The second argument is not a Qt::SortOrder, in which 1 means descending: here 1 gives
    // ascending order.
    window->SetSortIndicator(0, 1);
    EXPECT_EQ(window->GetSortColumn(), 0);
    EXPECT_EQ(window->GetSortOrder(), int(Qt::AscendingOrder));

    // Fonts: the value fonts change the row height; other fonts change nothing.
    QFont font;
    const int height = window->GetRowHeight();
    window->SetFont(FONT_SRC_CODE, font);
    EXPECT_EQ(window->GetRowHeight(), height);
}

TEST_F(ModelView, ColumnMenuKeepsOneColumn)
{
    // This takes the column out of the user's choice, unlike hiding its header section, which the
    // menu can undo.
    window->SetColumnShown(2, false);
    QStringList entries;
    int pick = 0;
    // The hook reads pick by reference, so changing it selects another entry for the next menu.
    // TearDown removes the hook.
    GUI_SetMenuHook([&](QMenu* menu, const QPoint&) -> QAction* {
        entries.clear();
        for (QAction* a : menu->actions())
            entries.append(a->text());
        return menu->actions().value(pick);
    });
    window->OnHeaderContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(entries, (QStringList{"Col0", "Col1"})) << "a column never shown is not offered";
    // Picking the first entry has switched Col0 off.
    EXPECT_TRUE(window->GetHeader()->isSectionHidden(0));
    pick = 1;
    // Now column 1 is the last one visible, and picking its entry must not hide it.
    window->GetHeader()->setSectionHidden(2, true);
    window->OnHeaderContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(window->GetHeader()->isSectionHidden(1)) << "the only visible column stays";
    EXPECT_EQ(window->GetVisibleColumnCount(), 1);
}

TEST_F(ModelView, ColumnWidthRules)
{
    window->SetColumnFlags(0, COLUMN_FLAG_NUMBER); // measured with the digit width of the value font
    const int digit = GUI_GetTextWidth(FONT_ITEM_VALUE, QStringLiteral("0"));
    // Texts whose widths land in the buckets of 80 and 300 pixels.
    const int shortLen = (80 - 14) / digit;
    const int longLen = (300 - 14) / digit;
    model->Reset([&] {
        model->ClearRows();
        // 95 short texts and 5 long ones: a rule that tolerates a few wide rows must ignore the
        // long ones, while the rule of the widest item must not.
        for (int i = 0; i < 100; ++i)
            model->Add({QString(i < 95 ? shortLen : longLen, QLatin1Char('8')), "1", "x"});
    });
    window->NotifyContentChanged(); // a flat list: no indentation
    const int longWidth = longLen * digit + 14;
    window->SetColumnByteOption(0, 1);
    window->ResizeColumn(0, true, 2);
    // Rule 2 goes by the short texts and works in steps of 5 pixels. In the example of 78 pixels,
    // 78 / 5 is rounded up to 16, and 5 * 16 - 5 gives a width of 75.
    EXPECT_EQ(window->GetColumnWidth(0), 5 * int(std::ceil((shortLen * digit + 14) / 5.0)) - 5);
    EXPECT_EQ(window->GetFittedWidth(0), window->GetColumnWidth(0));
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), longWidth) << "rule 0: the widest item";
    // Without force a column is never narrowed.
    window->ResizeColumn(0, false, 1);
    EXPECT_EQ(window->GetColumnWidth(0), longWidth);
    // Narrow items: 27 pixels, or the header when that is wider.
    model->Reset([&] {
        model->ClearRows();
        model->Add({"8", "1", "x"});
    });
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    window->SetColumnByteOption(1, 1);
    window->ResizeColumn(1, true, 2);
    // A single digit needs less than 27 pixels, so the lower limit or the header text decides.
    EXPECT_EQ(window->GetColumnWidth(1), qMax(27, window->GetHeaderTextWidth(1)));
    // The last visible column fits its widest item also when that narrows it.
    window->GetHeader()->resizeSection(2, 500);
    window->ResizeColumn(2, false, 0);
    EXPECT_EQ(window->GetFittedWidth(2), qMax(window->GetHeaderTextWidth(2), GUI_GetAvgCharWidth() + 14));
}

// Rows inserted into a list that is laid out are shown as Qt's own layout of the whole list shows them: in order,
// at their places, with the scroll range reaching the last. Appended top-level rows are laid out where they come
// (no layout of the whole list pending); rows inserted elsewhere leave it to Qt's layout.
TEST_F(ModelView, InsertedRowsAreShownAsAWholeLayoutShowsThem)
{
    struct CASE
    {
        const char* Name;
        bool Tree;
        bool Sorted;
        // With sorting on, this is still a position in the model, and the prefix decides where the
        // rows appear: "zz" sorts after the existing "row" names and "aa" before them.
        int At;             // the row inserted before; -1 after the last
        const char* Prefix; // of the inserted rows' names
        bool ExpandLast;    // the last row is expanded before the insert
        bool LaidOutWhereTheyCome;
    };
    const CASE cases[] = {
        {"flat list, appended", false, false, -1, "new", false, true},
        {"tree, appended after an expanded row, with children", true, false, -1, "new", true, true},
        {"flat list, inserted in the middle", false, false, 5, "new", false, false},
        {"sorted by name, appended in order", false, true, -1, "zz", false, true},
        {"sorted by name, placed before the rows", false, true, -1, "aa", false, false},
    };
    using SHOWN = std::vector<std::tuple<QString, int, bool>>;
    // Walks the rows from top to bottom as the view links them and records name, position and open
    // state. The positions are relative to the viewport, so two results compare only at the same
    // scroll position.
    const auto shown = [&] {
        SHOWN rows;
        for (QModelIndex i = window->GetProxy()->index(0, 0); i.isValid(); i = window->View->indexBelow(i))
            rows.emplace_back(i.data().toString(), window->View->visualRect(i).y(), window->View->isExpanded(i));
        return rows;
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        Make(c.Tree, 20);
        if (c.Sorted) {
            window->SetSortingEnabled(true);
            window->View->sortByColumn(0, Qt::AscendingOrder);
        }
        if (c.ExpandLast)
            window->View->expand(Row(19));
        // Asking for a rectangle makes the view carry out a layout it has put off, so the flag
        // checked below starts out false.
        window->View->visualRect(Row(0)); // laid out now
        // The flag is read from Qt's private class because it is what tells whether the view has
        // put off a layout of the whole list.
        const auto* d = static_cast<const QTreeViewPrivate*>(QObjectPrivate::get(window->View));
        ASSERT_FALSE(d->delayedPendingLayout);
        // Numbers run on over the slices and are padded to three digits, so that order by name
        // equals order of insertion: slice 2 starts with number 080.
        for (int slice = 0; slice < 3; ++slice) {
            QStringList names;
            for (int i = 0; i < 40; ++i)
                names
                    << QStringLiteral("%1%2").arg(QLatin1String(c.Prefix)).arg(slice * 40 + i, 3, 10, QLatin1Char('0'));
            model->InsertRows(c.At < 0 ? model->rowCount() : c.At, names, c.Tree ? 2 : 0);
            // This has to be read directly after the insert, since shown() asks for rectangles and
            // would carry out the pending layout.
            EXPECT_EQ(d->delayedPendingLayout, !c.LaidOutWhereTheyCome) << "slice " << slice;
            // Leaves an open row at the end, so that the next slice is appended after its children
            // and not directly after the row.
            if (c.Tree)
                window->View->expand(Row(window->GetProxy()->rowCount() - 1));
            const SHOWN inserted = shown();
            const int range = window->View->verticalScrollBar()->maximum();
            // Lays out the whole list anew; the rows and the scroll range recorded just before
            // must not change by it.
            window->View->doItemsLayout();
            EXPECT_EQ(inserted, shown()) << "slice " << slice;
            EXPECT_EQ(range, window->View->verticalScrollBar()->maximum()) << "slice " << slice;
        }
        // The last row's three children, and two of the last row of each slice.
        const int expanded = c.Tree ? 3 + 3 * 2 : 0;
        // In a tree the open rows add 3 + 3 * 2 = 9, so 149 rows are shown; in a flat list there
        // are 140.
        EXPECT_EQ(shown().size(), size_t(20 + 120 + expanded));
    }
}

// A nested row's text counts with the indentation it is shown at, as the view places its cell, at any depth and
// wherever the view last looked among its rows.
TEST_F(ModelView, ColumnFitCountsTheIndentationOfNestedRows)
{
    Make(true, 3);
    const int charWidth = GUI_GetAvgCharWidth();
    for (const bool nested : {true, false}) {
        SCOPED_TRACE(nested ? "nested row widest" : "top-level row widest");
        model->Reset([&] {
            model->ClearRows();
            for (int i = 0; i < 3; ++i) {
                // Just one text has 60 letters, in child 1 of row 2 or in row 2 itself; the others
                // have 3. The width of the column thus shows which row was measured and with what
                // indentation.
                auto* node = model->Add({QString(i == 2 && !nested ? 60 : 3, QLatin1Char('w')), "1", ""}, nullptr, i);
                for (int k = 0; k < 3; ++k)
                    model->Add({QString(i == 2 && k == 1 && nested ? 60 : 3, QLatin1Char('w')), "1", ""}, node, k);
            }
        });
        window->View->expand(Row(2));
        const QModelIndex widest = nested ? window->GetProxy()->index(1, 0, Row(2)) : Row(2);
        // The view last looked far from the rows measured.
        window->View->visualRect(window->GetProxy()->index(2, 0, Row(2)));
        // The distance from the column's left edge to the cell is the indentation the view really
        // uses, whatever its style sets.
        const int shown = window->View->visualRect(widest).left() - window->GetHeader()->sectionViewportPosition(0);
        // A cell that starts at the column's edge has no indentation to count; otherwise the fit
        // adds another 14 pixels to it.
        const int indent = shown == 0 ? 0 : shown + 14;
        window->ResizeColumn(0, true, 0);
        // With letters of 7 pixels, a cell 40 pixels in and no decoration, for example, this is
        // 420 + 54 + 0 + 14 = 488.
        EXPECT_EQ(window->GetColumnWidth(0), 60 * charWidth + indent + window->GetDecorationWidth(widest) + 14);
    }
}

// A long list is fitted from its first thousand rows and the rows in view, and the rows left out count through the
// longest text of the column: the model's own when it keeps one, else its rows' texts read once and kept until the
// rows or the column's texts change. A wide row far down widens the column as one in view does.
TEST_F(ModelView, ColumnFitOfALongListMeasuresItsWidestRow)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    const int letter = GUI_GetAvgCharWidth();
    // Row 3000 lies beyond the first thousand and far below the view, so measuring those rows
    // alone would miss it.
    constexpr int rows = 5000, wide = 3000;
    const QString wideText(60, QLatin1Char('w'));
    model->Reset([&] {
        model->ClearRows();
        for (int i = 0; i < rows; ++i)
            model->Add({i == wide ? wideText : QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0')), "1", "x"});
    });
    window->NotifyContentChanged(); // a flat list: no indentation
    // The other texts, such as "r0000", are five characters long.
    const int narrow = qMax(5 * letter + 14, window->GetHeaderTextWidth(0));
    const int fitted = 60 * letter + 14;
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), fitted) << "the rows' longest text";
    model->DisplayCalls = 0;
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), fitted);
    // Only the first thousand rows are read again. Another search for the longest text would have
    // read all 5000.
    EXPECT_LE(model->DisplayCalls, 1000) << "the texts read before are kept";

    window->View->scrollTo(window->GetProxy()->index(wide, 0), QAbstractItemView::PositionAtTop);
    model->DisplayCalls = 0;
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), fitted) << "the row in view";
    // The 12 allows for the rows in view, which now lie outside the first thousand.
    EXPECT_LE(model->DisplayCalls, 1000 + 12);

    const QModelIndex wideIndex = model->index(wide, 0);
    model->NodeOf(wideIndex)->Texts[0] = QStringLiteral("r3000");
    // The text was changed directly in the node, which the window cannot notice. The signal is
    // what makes it discard the longest text it has kept.
    emit model->dataChanged(wideIndex, wideIndex);
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), narrow) << "the changed row read again";

    // No row holds this text any longer, so the column can become wide again only through what the
    // model reports.
    model->LongestTexts = {wideText};
    model->DisplayCalls = 0;
    window->ResizeColumn(0, true, 0);
    EXPECT_EQ(window->GetColumnWidth(0), fitted) << "the longest text the model knows of";
    EXPECT_LE(model->DisplayCalls, 1000 + 12) << "the rows are not read";
}

TEST_F(ModelView, BackupRecordsTheTree)
{
    Make(true, 6);
    // Nothing is stored under this id, and the call must accept that.
    window->RestoreState(7); // never backed up: nothing happens
    window->ExpandItem(Row(2));
    window->SetCurrentItem(window->GetProxy()->index(1, 0, Row(2)));
    window->BackupState(0);
    const TREE_STATE_BACKUP* backup = window->GetStateBackup(0);
    ASSERT_NE(backup, nullptr);
    // The path gives the row number at each level from the top: child 1 of row 2.
    EXPECT_EQ(backup->CurrentPath, (QList<int>{2, 1}));
    EXPECT_EQ(backup->CurrentColumn, 0);
    EXPECT_EQ(backup->ColumnWidths.size(), 3);
    EXPECT_EQ(backup->HScroll, -1) << "a hidden scroll bar is not recorded";
    EXPECT_EQ(backup->ExpandedItems.size(), 1);
    window->View->collapse(Row(2));
    // A set bit keeps that part of the window as it is now. Clearing one bit, as the next calls
    // do, restores just the part it stands for.
    window->RestoreState(0, 0x1F);
    EXPECT_FALSE(window->View->isExpanded(Row(2))) << "0x1F restores only the model's caches";
    window->RestoreState(0, 0x1F & ~TREE_RESTORE_KEEP_EXPANDED);
    EXPECT_TRUE(window->View->isExpanded(Row(2)));
    // Moves the current item away from the recorded one, so that the restore has something to
    // bring back.
    window->SetCurrentItem(Row(0));
    window->RestoreState(0, 0x1F & ~TREE_RESTORE_KEEP_CURRENT);
    EXPECT_EQ(window->GetCurrentIndex(), window->GetProxy()->index(1, 0, Row(2)));
}

TEST_F(ModelView, RestoreAfterRebuild)
{
    Make(true, 6);
    window->ExpandItem(Row(2));
    window->SetCurrentItem(window->GetProxy()->index(1, 0, Row(2)));
    window->BackupState(0);
    // The rebuilt list has neither row2 nor children, as when a symbol is missing for a while.
    model->Reset([&] {
        model->ClearRows();
        for (int i = 0; i < 6; ++i)
            if (i != 2)
                model->Add({QStringLiteral("row%1").arg(i), "", ""});
    });
    // This writes to the same backup while row2 is absent. The record of its being open must
    // survive that, although no such row can be found now.
    window->BackupState(0);
    model->Reset([&] {
        model->ClearRows();
        for (int i = 0; i < 6; ++i) {
            auto* n = model->Add({QStringLiteral("row%1").arg(i), "", ""});
            model->Add({QStringLiteral("row%1.0").arg(i), "", ""}, n);
            model->Add({QStringLiteral("row%1.1").arg(i), "", ""}, n);
        }
    });
    // The reset has closed the rows, so an open row after the restore can only come from the
    // backup.
    EXPECT_FALSE(window->View->isExpanded(Row(2)));
    window->RestoreState(0);
    EXPECT_TRUE(window->View->isExpanded(Row(2))) << "kept while row2 was absent";

    // After Collapse All nothing comes back.
    window->CollapseAll();
    window->RestoreState(0);
    EXPECT_FALSE(window->View->isExpanded(Row(2)));
}

// A backup records what was expanded and forgets what was collapsed since each backup's last record, for every
// backup id; an item expanded under a collapsed one keeps its record. It reads no row of a long tree but those.
TEST_F(ModelView, BackupFollowsExpandsAndCollapsesWithoutReadingEveryRow)
{
    Make(true, 6);
    const QModelIndex child = window->GetProxy()->index(1, 0, Row(4));
    // The parent comes before its child, so that the child is shown when it is opened.
    for (const QModelIndex& index : {Row(2), Row(4), child})
        window->ExpandItem(index);
    window->BackupState(0);
    window->BackupState(5);
    EXPECT_EQ(window->GetStateBackup(0)->ExpandedItems.size(), 3);
    window->View->collapse(Row(2));
    window->View->collapse(Row(4));
    window->BackupState(0);
    // Both backups need to learn of the two collapses. Saving the first must not use up that
    // knowledge before the second is saved.
    window->BackupState(5);
    for (int id : {0, 5}) {
        SCOPED_TRACE(id);
        // This closes the rows in the view before each restore, so that a row left open by the
        // round before cannot be mistaken for a restored one.
        window->View->collapseAll();
        window->RestoreState(id);
        EXPECT_FALSE(window->View->isExpanded(Row(2)));
        EXPECT_FALSE(window->View->isExpanded(Row(4)));
        // Of the three records, those of the rows 2 and 4 are gone, which leaves 3 - 2 = 1.
        EXPECT_EQ(window->GetStateBackup(id)->ExpandedItems.size(), 1) << "the child under the collapsed row";
    }
    window->ExpandItem(Row(2));
    window->BackupState(5);
    window->View->collapseAll();
    window->RestoreState(5);
    EXPECT_TRUE(window->View->isExpanded(Row(2))) << "expanded again after its collapse";

    // With three children to a row this tree has 80000 nodes, so a backup that went through the
    // rows would far exceed the 10 reads allowed below.
    Make(true, 20000);
    window->ExpandItem(Row(7));
    model->DisplayCalls = 0;
    window->BackupState(0);
    EXPECT_EQ(window->GetStateBackup(0)->ExpandedItems.size(), 1);
    EXPECT_LE(model->DisplayCalls, 10) << "the backup read the rows";
}

TEST_F(ModelView, RestoreVisitsAtMostTheMemberLimit)
{
    Make(true, 1);
    model->Reset([&] {
        model->ClearRows();
        // One top-level row with 50 members, each with a leaf of its own so that it can be opened.
        auto* s = model->Add({"s", "", ""});
        for (int i = 0; i < 50; ++i) {
            auto* m = model->Add({QStringLiteral("m%1").arg(i), "", ""}, s);
            model->Add({"leaf", "", ""}, m);
        }
    });
    window->ExpandItem(Row(0));
    for (int i : {5, 20})
        window->ExpandItem(window->GetProxy()->index(i, 0, Row(0)));
    window->BackupState(0);
    window->View->collapseAll();
    // The limit is set after the backup, which therefore holds all three open rows. With 10
    // members allowed, the restore gets as far as m5 but not to m20.
    SysVars::SetValue(SysVars::GetRow(PREF_MAX_SYMBOL_MEMBERS), 10, false);
    window->RestoreState(0);
    EXPECT_TRUE(window->View->isExpanded(Row(0)));
    EXPECT_TRUE(window->View->isExpanded(window->GetProxy()->index(5, 0, Row(0))));
    EXPECT_FALSE(window->View->isExpanded(window->GetProxy()->index(20, 0, Row(0))));
}

TEST_F(ModelView, CurrentItemFallsBackToAnAncestorOutOfView)
{
    Make(true, 40);
    window->ExpandItem(Row(1));
    const QModelIndex child = window->GetProxy()->index(2, 0, Row(1));
    EXPECT_EQ(window->GetItemByPath(0, {1, 2}), child);
    // Twenty rows down, row 1 is above the view. The same path then ends at that row instead of
    // going on to its child.
    window->View->verticalScrollBar()->setValue(20);
    EXPECT_EQ(window->GetItemByPath(0, {1, 2}), Row(1)) << "the walk stops at the ancestor outside the view";
    EXPECT_FALSE(window->GetItemByPath(0, {}).isValid());
    // The way from an item to its path does not depend on what is in view.
    EXPECT_EQ(window->GetItemPath(child), (QList<int>{1, 2}));
}
