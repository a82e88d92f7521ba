/*
 * Adapts Qt's tree view to long lists and gives it its own expanding, tool tips and branch
 * drawing. Layouts can be held back and run once, rows appended at the top level are added
 * straight to Qt's private item list, and long data changes are cut down to the rows in view;
 * whatever does not meet the conditions goes to QTreeView. Mouse and key handling expand and
 * collapse through this class's own methods, which announce the change first. The append relies on
 * Qt's private header, so it must be checked against each new Qt version. A small list view that
 * computes its height from its rows follows at the end.
 */
#include "gui/framework/treeview.h"

#include "gui/framework/colors.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/painting.h"
#include "gui/framework/tableheader.h"
#include "gui/framework/tooltip.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtWidgets/private/qtreeview_p.h>

#include <algorithm>
#include <cmath>

CTreeView::CTreeView(QWidget* parent, bool sorting)
    : QTreeView(parent)
{
    setHeader(new CTableHeader(this));
    header()->setSectionsMovable(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setSortingEnabled(sorting);
    // GetRowBelow and AppendTopLevelRows both refuse to work without this.
    setUniformRowHeights(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    setAutoScroll(false);
    setAutoFillBackground(false);
    setIndentation(14);
    setExpandsOnDoubleClick(false);
    setFocusPolicy(Qt::StrongFocus);
    setItemDelegate(new CItemDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Together with setExpandsOnDoubleClick(false) this turns off Qt's own expanding by mouse;
    // ToggleInBranchArea does it instead, so that the AboutTo signals are sent.
    setItemsExpandable(false);
}

// False means that the answer cannot be given this way and leaves *below as it was. True with an
// invalid *below means that the index is on the last row shown.
bool CTreeView::GetRowBelow(const QModelIndex& index, int height, QModelIndex* below) const
{
    if (m_Spanned || !index.isValid() || index.model() != model() || !uniformRowHeights() ||
        verticalScrollMode() != QAbstractItemView::ScrollPerItem)
        return false;
    const int column = index.column();
    if (isColumnHidden(column) || rowHeight(index) != height) // 0 for an item not shown
        return false;
    // The centre of an indented item stays inside its column only while the column is wider than the indent.
    if (columnWidth(column) <= GetItemIndent(index))
        return false;
    *below = indexBelow(index);
    return true;
}

int CTreeView::GetItemIndent(const QModelIndex& index) const
{
    // A tree position below 0 means that the tree is in whichever column stands first, which the
    // user can change by moving sections.
    const int tree = treePosition() < 0 ? header()->logicalIndex(0) : treePosition();
    if (index.column() != tree || indentation() <= 0)
        return 0;
    // With decorated roots and an indentation of 14, an item with two ancestors is indented (1 +
    // 2) * 14 = 42 pixels. Other columns have no indent.
    int level = rootIsDecorated() ? 1 : 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++level;
    return level * indentation();
}

// However many layouts are asked for during a hold, one runs at its end. Holds do not nest: the
// first release ends them.
void CTreeView::HoldLayout(bool hold)
{
    // Must be set before the layout below, or doItemsLayout would only mark it pending again.
    m_LayoutHeld = hold;
    if (!hold && m_LayoutPending) {
        m_LayoutPending = false;
        doItemsLayout();
    }
}

void CTreeView::doItemsLayout()
{
    if (m_LayoutHeld) {
        // From here until the release Qt's item list may lag behind the model, so
        // AppendTopLevelRows refuses while this is set.
        m_LayoutPending = true;
        return;
    }
    QTreeView::doItemsLayout();
}

void CTreeView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (AppendTopLevelRows(parent, start, end)) {
        // Skips QTreeView's own handler, which would schedule a layout of the whole tree, but
        // keeps the base view's part of the work.
        QAbstractItemView::rowsInserted(parent, start, end);
        return;
    }
    QTreeView::rowsInserted(parent, start, end);
}

// Qt keeps the items shown in one flat list, in the order of display, each with the list index of
// its parent or -1. Say rows 0 and 1 are laid out and row 1 is expanded with two children: the
// list has 4 items, and the walk up from item 3 ends at item 1, row 1. Inserting rows 2 to 4 then
// fills items 4 to 6, of which the last has no more siblings. False means that nothing was
// changed.
bool CTreeView::AppendTopLevelRows(const QModelIndex& parent, int start, int end)
{
    auto* d = static_cast<QTreeViewPrivate*>(d_ptr.data());
    QAbstractItemModel* m = model();
    // Only onto a layout that is up to date, of rows of one height, none hidden or spanned.
    if (!m || m_LayoutPending || d->delayedPendingLayout || parent != rootIndex() || !uniformRowHeights() ||
        !d->hiddenIndexes.isEmpty() || !d->spanningIndexes.isEmpty() || d->viewItems.isEmpty() ||
        m->rowCount(parent) != end + 1)
        return false;
    // The last top-level item laid out is the row just before the first inserted.
    int last = int(d->viewItems.size()) - 1;
    // The list may end with children of an expanded row, so climb to their top-level ancestor.
    while (last >= 0 && d->viewItems.at(last).parentItem >= 0)
        last = d->viewItems.at(last).parentItem;
    if (last < 0 || d->viewItems.at(last).index.row() != start - 1)
        return false;
    const int first = int(d->viewItems.size());
    const int count = end - start + 1;
    // May move the items in memory; last stays usable because it is an index, not a reference.
    d->viewItems.resize(first + count);
    // It was the last of its siblings until now.
    d->viewItems[last].hasMoreSiblings = true;
    // As Qt's own layout fills an item that is not expanded (rows new to the model cannot be).
    for (int j = 0; j < count; ++j) {
        QTreeViewItem& item = d->viewItems[first + j];
        item.index = m->index(start + j, 0, parent);
        item.parentItem = -1;
        item.level = 0;
        item.hasChildren = d->hasVisibleChildren(item.index);
        item.hasMoreSiblings = j + 1 < count;
    }
    // No layout runs on this path, so the scroll range and the repaint have to be seen to here.
    updateGeometries();
    viewport()->update();
    return true;
}

// The top-level row that holds an index shown in the view.
static int _TopLevelRow(QModelIndex index)
{
    while (index.parent().isValid())
        index = index.parent();
    return index.row();
}

void CTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Over a long run of rows Qt works out the area to repaint row by row and refreshes each row's expand box:
    // most of an update pass over a long list. When no row of a top-level run has children, no expand box can
    // change, so only the rows in view are passed on. An open editor takes the whole run, as Qt refreshes it.
    const QAbstractItemModel* m = model();
    const int first = topLeft.row();
    const int last = bottomRight.row();
    // last - first is one less than the number of rows, so runs of up to 256 rows go to Qt whole.
    if (!m || !topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid() ||
        bottomRight.parent().isValid() || state() == EditingState || last - first < 256 || topLeft.model() != m) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Stops at the first row with children, as Qt must then refresh the expand boxes.
    for (int row = first; row <= last; ++row) {
        if (m->hasChildren(m->index(row, 0))) {
            QTreeView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
    }
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid())
        return; // nothing in view
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    // The rows at the view's edges may be children of rows outside the run, hence the step up to
    // the top level. A change of rows 0 to 9999 with 500 to 540 in view passes on 500 to 540; a
    // change of rows 0 to 299 passes on nothing.
    const int from = std::max(first, _TopLevelRow(top));
    // An invalid bottom means that the rows end above the lower edge, so the run is not cut there.
    const int to = bottom.isValid() ? std::min(last, _TopLevelRow(bottom)) : last;
    if (from <= to)
        QTreeView::dataChanged(m->index(from, topLeft.column()), m->index(to, bottomRight.column()), roles);
}

void CTreeView::setFirstColumnSpanned(int row, const QModelIndex& parent, bool span)
{
    // Stays set once any row was spanned, even if the span is taken back; GetRowBelow then refuses
    // for good.
    m_Spanned = m_Spanned || span;
    QTreeView::setFirstColumnSpanned(row, parent, span);
}

void CTreeView::expand(const QModelIndex& index)
{
    // Sent before Qt expands, so a handler can still prepare the children. It is also sent when
    // the item is already expanded. QTreeView::expand is not virtual, so calls through a QTreeView
    // pointer send nothing.
    emit AboutToExpand(index);
    QTreeView::expand(index);
}

void CTreeView::collapse(const QModelIndex& index)
{
    emit AboutToCollapse(index);
    QTreeView::collapse(index);
}

void CTreeView::keyPressEvent(QKeyEvent* event)
{
    // Left first scrolls back to the left edge, one step a press, then collapses the current item,
    // and on an item that is not expanded collapses the parent and moves to it. QTreeView never
    // sees the key.
    if (event->key() == Qt::Key_Left) {
        QScrollBar* bar = horizontalScrollBar();
        if (bar->value() > 0) {
            bar->setValue(bar->value() - bar->singleStep());
            return;
        }
        const QModelIndex current = currentIndex();
        if (isExpanded(current) && model() && model()->hasChildren(current)) {
            collapse(current);
            scrollTo(current, QAbstractItemView::EnsureVisible);
        } else if (current.parent().isValid()) {
            const QModelIndex parent = current.parent();
            collapse(parent);
            setCurrentIndex(parent);
            scrollTo(parent, QAbstractItemView::EnsureVisible);
        }
        return;
    }
    // Expands through this class for the signal, then lets Qt handle the key as well.
    if (event->key() == Qt::Key_Right)
        expand(currentIndex());
    QTreeView::keyPressEvent(event);
}

bool CTreeView::ToggleInBranchArea(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !model() || !model()->hasChildren(index))
        return false;
    // In the tree column the item's rectangle begins after its indent: with an indent of 14 and
    // the column at x = 0, a press at x = 0 to 13 toggles. In other columns the item fills its
    // cell, so no press there counts.
    if (pos.x() >= visualRect(index).left() - visualRect(rootIndex()).left())
        return false;
    if (isExpanded(index))
        collapse(index);
    else
        expand(index);
    return true;
}

bool CTreeView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        CToolTip* toolTip = CToolTip::Instance();
        if (!tip.isEmpty()) {
            toolTip->Text = tip;
            // No delay is added, because Qt sends this event only after its own wake-up delay.
            toolTip->ShowAt(help->globalPos(), 0);
            return true;
        }
        toolTip->Hide();
        break;
    }
    case QEvent::Leave: CToolTip::Instance()->Hide(); break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const QModelIndex index = indexAt(mouse->position().toPoint());
        if (m_EditOnPress && model() && (model()->flags(index) & Qt::ItemIsEditable)) {
            // Named with its class because the three-argument edit below hides this overload. It
            // still ends up in that edit, which records the edited index.
            QAbstractItemView::edit(index);
            return true;
        }
        if (ToggleInBranchArea(mouse->position().toPoint()))
            return true;
        break;
    }
    // Qt sends the second press of a quick pair as a double click. Without this case it would be
    // lost on the expand box; elsewhere it goes on to Qt, where it may open an editor.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && ToggleInBranchArea(mouse->position().toPoint()))
            return true;
        break;
    }
    default: break;
    }
    return QTreeView::viewportEvent(event);
}

bool CTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Qt also calls this for attempts that open no editor; both fields are then cleared.
    m_Editing = QTreeView::edit(index, trigger, event);
    m_EditedIndex = m_Editing ? index : QModelIndex();
    return m_Editing;
}

void CTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Cleared before the call to Qt: with a hint to edit the next item, Qt opens the next editor
    // inside closeEditor, and clearing afterwards would wipe out what edit has just recorded.
    m_EditedIndex = QModelIndex();
    m_Editing = false;
    QTreeView::closeEditor(editor, hint);
}

void CTreeView::editorDestroyed(QObject* editor)
{
    // Covers an editor that is destroyed without closeEditor.
    m_EditedIndex = QModelIndex();
    m_Editing = false;
    QTreeView::editorDestroyed(editor);
}

// e = floor(0.3 h) and s = h - 2e: the box is s pixels (s + 1 when s is odd), a pixel higher when odd, so
// that its middle line sits on a pixel.
QRect CTreeView::GetExpandBoxRect(const QRect& branch)
{
    const int h = branch.bottom() - branch.top() + 1;
    const int e = int(std::floor(0.3 * h));
    const int s = h - 2 * e;
    const bool odd = (s % 2) != 0;
    // For a branch from x = 0 to 13, a height of 17 gives e = 5 and left = 13 - 17 + 5 = 1; a
    // height of 20 gives e = 6 and -1, which is raised to 0.
    const int left = qMax(branch.right() - h + e, 0);
    // A height of 17 gives s = 7, which is odd, so the box is 8 by 8 and starts 4 below the top; a
    // height of 20 gives 8 by 8, starting 6 below.
    const int top = branch.top() + e - (odd ? 1 : 0);
    const int size = odd ? s + 1 : s;
    return QRect(left, top, size, size);
}

void CTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (indentation() == 0)
        return;
    // The branch area lies outside the item's rectangle, so the model's background is filled here
    // too.
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.isValid())
        painter->fillRect(rect, background.canConvert<QBrush>() ? background.value<QBrush>()
                                                                : QBrush(background.value<QColor>()));
    auto* delegate = qobject_cast<CItemDelegate*>(itemDelegate());
    // A delegate of another class has no such switch, and the line is drawn.
    if (!delegate || delegate->HorizontalGridLines) {
        painter->save();
        painter->setPen(GUI_GetColor(COLOR_TABLE_GRID_LINES));
        painter->drawLine(rect.bottomRight(), rect.bottomLeft());
        painter->restore();
    }
    if (model() && model()->hasChildren(index)) {
        // The painter strokes a rectangle one pixel wider and higher than its size.
        const QRect box = GetExpandBoxRect(rect);
        GUI_DrawExpandBox(box.adjusted(0, 0, -1, -1), painter, isExpanded(index));
    }
}

// A filter bar shows the header above its cells, outside the view: the rows then start at the viewport's top.
void CTreeView::updateGeometries()
{
    // Comes first because Qt sets the margin for the header in this call; clearing it earlier
    // would have no effect.
    QTreeView::updateGeometries();
    if (header()->parentWidget() != this)
        setViewportMargins(0, 0, 0, 0);
}

CListView::CListView(QWidget* parent)
    : QListView(parent)
{}

void CListView::setModel(QAbstractItemModel* model)
{
    QListView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::layoutChanged, this, &CListView::OnLayoutChanged);
}

void CListView::OnLayoutChanged()
{
    // updateGeometry tells the parent layout that the hint has changed, so the new one is computed
    // first.
    UpdateSizeHint();
    updateGeometry();
}

// Room for at most m_VisibleRows rows, fewer when the model has fewer. With a limit of 10, 3 rows
// of 18 pixels and a scroll bar of 16, the height is 3 * 18 + 16 = 70.
void CListView::UpdateSizeHint()
{
    int rows = m_VisibleRows;
    if (model())
        rows = qMin(rows, model()->rowCount(rootIndex()));
    // Not positive without a model or a first row; the font's line spacing then stands in.
    int rowHeight = sizeHintForRow(0);
    if (rowHeight <= 0)
        rowHeight = fontMetrics().lineSpacing();
    // The scroll bar's height is reserved whenever the policy allows one, shown or not.
    const int extra =
        horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_SizeHint = QSize(0, extra + rows * rowHeight);
}
