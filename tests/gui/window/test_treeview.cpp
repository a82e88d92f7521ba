// The tree view's own expand boxes and branch-area clicks, the keys that walk the tree, the list view's size
// hint and the editable table view's cursor and editor.
#include "window_test_util.h"

#include "gui_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tableview.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// Exposes the branch painting.
class CBranchView : public CTreeView
{
public:
    using CTreeView::CTreeView;
    // drawBranches is protected in QTreeView; this opens it to the test, which can then paint one
    // branch area into an image without showing the view.
    void Draw(QPainter* painter, const QRect& rect, const QModelIndex& index) const
    {
        drawBranches(painter, rect, index);
    }
};

// The bounding box of the pixels of one colour.
QRect Ink(const QImage& image, QRgb color)
{
    // Starts as a null rectangle, which the first matching pixel replaces and later ones extend. A
    // colour that is absent therefore returns a null rectangle. Gaps inside the box go unnoticed,
    // and the match is exact, alpha included.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == color)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Sends the events straight to the viewport, where an item view handles its mouse input. The
// release always follows, so no button stays down between calls. For a double click only the
// double-click event and a release are sent, without the press that would precede them from a real
// mouse.
void Click(QWidget* viewport, const QPoint& pos, QEvent::Type type = QEvent::MouseButtonPress)
{
    QMouseEvent press(type, pos, viewport->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, viewport->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

} // namespace

TEST(TreeView, ExpandBoxGeometryAndPixels)
{
    const struct
    {
        int rowHeight;
        int size;
        // The offset centres the box in whole pixels: (20 - 8) / 2 = 6, and (19 - 10) / 2 = 4.
        int offset;
    } cases[] = {{20, 8, 6}, {19, 10, 4}};
    for (const auto& c : cases) {
        const QRect branch(0, 40, 28, c.rowHeight);
        const QRect box = CTreeView::GetExpandBoxRect(branch);
        EXPECT_EQ(box.size(), QSize(c.size, c.size)) << c.rowHeight;
        EXPECT_EQ(box.top(), branch.top() + c.offset) << c.rowHeight;
        // For height 20 the branch's right edge is 27, so the box ends at 27 - 20 + 6 + 8 - 1 =
        // 20. The last -1 is there because QRect::right() is left + width - 1.
        EXPECT_EQ(box.right(), branch.right() - c.rowHeight + int(0.3 * c.rowHeight) + c.size - 1);

        CTestModel model(nullptr, 1, false);
        model.Reset([&] {
            auto* a = model.Add({"a"});
            model.Add({"b"}, a);
        });
        CBranchView view;
        view.setModel(&model);
        // The image is larger than the branch area on every side but the left, so a box drawn
        // beyond its rectangle would still leave pixels to find.
        QImage image(60, 100, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // The block ends the painter before the pixels are read.
            QPainter painter(&image);
            view.Draw(&painter, branch, model.index(0, 0));
        }
        const QRect frame = Ink(image, qRgb(0x99, 0x99, 0x99));
        // An outline drawn with a one-pixel pen reaches one pixel past the rectangle given to
        // drawRect, so equality here catches a box that is one pixel too large.
        EXPECT_EQ(frame, box) << "the drawn box covers exactly its pixels";
        // The grid line along the bottom of the branch area.
        EXPECT_EQ(image.pixel(2, branch.bottom()), GUI_GetColor(COLOR_TABLE_GRID_LINES).rgb());
        // A leaf draws no box; without indentation nothing is drawn.
        QImage leaf(60, 100, QImage::Format_ARGB32);
        leaf.fill(Qt::white);
        {
            QPainter painter(&leaf);
            view.Draw(&painter, branch, model.index(0, 0, model.index(0, 0)));
        }
        EXPECT_TRUE(Ink(leaf, qRgb(0x99, 0x99, 0x99)).isNull());
        // The same expandable item is drawn again, so only the indentation can make the
        // difference.
        view.setIndentation(0);
        QImage none(60, 100, QImage::Format_ARGB32);
        none.fill(Qt::white);
        {
            QPainter painter(&none);
            view.Draw(&painter, branch, model.index(0, 0));
        }
        EXPECT_TRUE(Ink(none, GUI_GetColor(COLOR_TABLE_GRID_LINES).rgb()).isNull());
    }
}

TEST(TreeView, ClicksInTheBranchAreaToggle)
{
    CTestModelWindow window(nullptr, false, false, 2);
    CTestModel* model = window.Model;
    model->Reset([&] {
        auto* a = model->Add({"alpha", "1"});
        model->Add({"child", "2"}, a);
        model->Add({"beta", "3"});
    });
    window.resize(300, 200);
    window.show();
    guitest::Wait(10);
    CTreeView* view = window.View;
    QSignalSpy about(view, &CTreeView::AboutToExpand);
    // The view shows the proxy, so its calls need proxy indexes; an index of the source model
    // would belong to the wrong model.
    const QModelIndex alpha = window.GetProxy()->index(0, 0);
    const QRect text = view->visualRect(alpha);
    // The item's rectangle begins right of the indentation, so five pixels to its left is inside
    // the branch area of the same row.
    Click(view->viewport(), QPoint(text.left() - 5, text.center().y()));
    EXPECT_TRUE(view->isExpanded(alpha)) << "a click left of the item toggles it";
    EXPECT_EQ(about.count(), 1);
    // The state is kept in the model as well as in the view, and both must agree after each
    // toggle.
    EXPECT_TRUE(alpha.data(ROLE_EXPANDED).toBool());
    // The row is open at this point, so a toggle by mistake would close it and show at once.
    Click(view->viewport(), text.center());
    EXPECT_TRUE(view->isExpanded(alpha)) << "a click on the text selects only";
    EXPECT_EQ(view->currentIndex(), alpha);
    Click(view->viewport(), text.center(), QEvent::MouseButtonDblClick);
    EXPECT_TRUE(view->isExpanded(alpha)) << "nor does a double click on the text";
    // The old coordinates still hold, because expanding the first row only adds rows below it.
    Click(view->viewport(), QPoint(text.left() - 5, text.center().y()));
    EXPECT_FALSE(view->isExpanded(alpha));
    EXPECT_FALSE(alpha.data(ROLE_EXPANDED).toBool());
}

TEST(TreeView, LeftKeyCollapsesAndScrolls)
{
    CTestModelWindow window(nullptr, false, false, 2);
    CTestModel* model = window.Model;
    model->Reset([&] {
        auto* a = model->Add({"alpha", "1"});
        auto* c = model->Add({"child", "2"}, a);
        model->Add({"grandchild", "3"}, c);
    });
    window.resize(300, 200);
    window.show();
    CTreeView* view = window.View;
    const QModelIndex alpha = window.GetProxy()->index(0, 0);
    window.ExpandItem(alpha);
    const QModelIndex child = window.GetProxy()->index(0, 0, alpha);
    view->setCurrentIndex(child);
    PressKey(view, Qt::Key_Left); // a collapsed child: its parent collapses and becomes current
    EXPECT_FALSE(view->isExpanded(alpha));
    EXPECT_EQ(view->currentIndex(), alpha);
    // Besides testing Right, this opens the current item again, so that in the last part Left
    // would have something to collapse if it did not scroll.
    PressKey(view, Qt::Key_Right);
    EXPECT_TRUE(view->isExpanded(alpha));
    // Scrolled horizontally, Left only scrolls.
    view->header()->resizeSection(0, 2000);
    guitest::Wait(10);
    QScrollBar* bar = view->horizontalScrollBar();
    // The first column is 2000 pixels wide in a window of 300, so there must be a range to scroll;
    // without one, Left would take its collapsing path.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int before = bar->value();
    PressKey(view, Qt::Key_Left);
    EXPECT_EQ(bar->value(), before - bar->singleStep());
    EXPECT_TRUE(view->isExpanded(alpha));
}

TEST(ListView, SizeHintFollowsTheRows)
{
    CListView list;
    QStringListModel model(QStringList{"a", "b", "c"});
    list.setModel(&model);
    list.UpdateSizeHint();
    const int row = list.sizeHintForRow(0);
    const int extent = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The hint leaves the width at 0 and adds room for a horizontal scroll bar to the height of
    // the rows. With the bar switched off, that extra height goes.
    EXPECT_EQ(list.sizeHint(), QSize(0, extent + 3 * row));
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.UpdateSizeHint();
    EXPECT_EQ(list.sizeHint().height(), 3 * row);
    // There is no UpdateSizeHint call after this, so the hint has to follow the model's signals.
    // Twenty rows are cut to ten.
    model.setStringList(QStringList(20, QStringLiteral("x")));
    emit model.layoutChanged();
    EXPECT_EQ(list.sizeHint().height(), 10 * row) << "at most the visible rows";
    // A list without a model must give a height of 0, although sizeHintForRow returns -1 there.
    CListView empty;
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST(TableView, CursorAndEditorInTheFirstRow)
{
    QStandardItemModel model(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            model.setItem(r, c, new QStandardItem(QStringLiteral("%1%2").arg(r).arg(c)));
    // One cell of the first row is locked and its neighbour is not, so the cursor has to depend on
    // the cell and not on the row.
    model.item(0, 0)->setEditable(false);
    CTableView view;
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    guitest::Wait(10);
    // The view takes ownership of an index widget, so the combo box is not deleted here.
    auto* combo = new QComboBox();
    view.setIndexWidget(model.index(1, 2), combo);
    // Moves with no button held, as in plain hovering, and returns the shape the viewport has
    // after the event.
    auto move = [&](const QModelIndex& index) {
        const QPoint pos = view.visualRect(index).center();
        QMouseEvent event(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
        return view.viewport()->cursor().shape();
    };
    // The calls alternate between the two shapes, so each check needs a real change and cannot
    // pass on the shape left by the one before.
    EXPECT_EQ(move(model.index(0, 1)), Qt::IBeamCursor);
    EXPECT_EQ(move(model.index(0, 0)), Qt::ArrowCursor) << "not editable";
    EXPECT_EQ(move(model.index(1, 1)), Qt::IBeamCursor);
    EXPECT_EQ(move(model.index(1, 2)), Qt::ArrowCursor) << "a combo box cell";

    // Closing an editor that lost the focus does not open editing again.
    view.edit(model.index(1, 1));
    // The combo box is not editable and so has no line edit of its own; the one found is the
    // cell's editor.
    auto* editor = view.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->clearFocus();
    // closeEditor is a protected slot, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(&view, "closeEditor", Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    // The editor is deleted later from the event loop, so events must run before the line edits
    // are counted. An editor opened again would be counted too.
    guitest::Wait(10);
    EXPECT_EQ(view.findChildren<QLineEdit*>().size(), 0);
}
