// The model-view window's items: expansion, current item and scrolling, walking and searching in display
// order, keys and mouse, dragging an item out as text, context-menu placement, per-item display formats.
#include "gui/framework/colors.h"
#include "gui/framework/filterheaderview.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/palette.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/treeview.h"

#include "foundation/scriptconst.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

namespace {

// Most of the code works on view indexes, those of the proxy the tree shows, and maps them to
// source indexes before it touches the model or calls an item handler. Walks over the tree start
// at FirstDisplayedIndex and step with GetItemBelow; GetShownItems gathers such a walk and the
// searches scan its list. Key and mouse handlers move the current item and reach OnItemClicked,
// which refreshes the actions. Two fields link separate events: m_NavigationKey carries a scroll
// hint from a key press to the selection change, and m_PressPos carries the press point to a later
// drag.
constexpr int ID_EDIT_DISPLAY_FORMAT = 22;
constexpr int ID_WINDOW_EXPAND_ALL = 97;
constexpr int ID_WINDOW_COLLAPSE_ALL = 98;
// The limit is inclusive: ExpandAll still works with 19 rows and does nothing with 20.
// AddExpandCollapseActions tests for fewer than 19 + 1, which is the same border.
constexpr int EXPAND_ALL_MAX_ROWS = 19;

// "count (int)" becomes "count". A text that begins with the parenthesis becomes empty.
QString _CutText(const QString& text)
{
    const int paren = int(text.indexOf(QLatin1Char('(')));
    return (paren < 0 ? text : text.left(paren)).trimmed();
}

// The value is a format code rather than a true radix: 8 stands for characters, not octal. A code
// outside the list gives an empty name.
const char* _FormatName(I64 radix)
{
    switch (radix) {
    case 0: return "DISPLAY_FORMAT_DEFAULT";
    case 2: return "DISPLAY_FORMAT_BINARY";
    case 8: return "DISPLAY_FORMAT_CHAR";
    case 10: return "DISPLAY_FORMAT_DEC";
    case 16: return "DISPLAY_FORMAT_HEX";
    default: return "";
    }
}

// The tree keeps expansion and children on column 0, so an index from another cell of the row is
// moved there first. An invalid index has column -1 and its sibling is invalid again.
QModelIndex _Column0(const QModelIndex& index) { return index.column() == 0 ? index : index.sibling(index.row(), 0); }

} // namespace

// ---- expansion ----

bool CModelViewWindow::IsAllExpanded()
{
    CTableModel* model = GetModel();
    if (!model)
        return false;
    const int rows = model->rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex source = model->index(row, 0);
        // Rows without children are skipped, so a model with no nested rows counts as all expanded
        // here and as all collapsed in IsAllCollapsed.
        if (model->hasChildren(source) && !IsItemExpanded(MapFromSource(source)))
            return false;
    }
    return true;
}

// Looks at top-level rows alone. An item still marked open beneath a collapsed top-level row does
// not change the answer.
bool CModelViewWindow::IsAllCollapsed()
{
    CTableModel* model = GetModel();
    if (!model)
        return true;
    const int rows = model->rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex source = model->index(row, 0);
        if (model->hasChildren(source) && IsItemExpanded(MapFromSource(source)))
            return false;
    }
    return true;
}

// Opens one level, the top-level rows, and leaves deeper items as they are.
void CModelViewWindow::ExpandAll()
{
    if (GetRowCount(true) > EXPAND_ALL_MAX_ROWS)
        return;
    ExpandTopLevelItems();
}

void CModelViewWindow::ExpandTopLevelItems()
{
    CTreeView* view = GetView();
    CTableModel* model = GetModel();
    if (!view || !model)
        return;
    const int rows = model->rowCount(QModelIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex source = model->index(row, 0);
        if (source.data(ROLE_KEEP_LAST).toBool())
            continue;
        view->expand(MapFromSource(source));
    }
    view->setUpdatesEnabled(true);
}

void CModelViewWindow::CollapseAll()
{
    CTreeView* view = GetView();
    if (!view)
        return;
    view->collapseAll();
    // The model's cached expansion and the records in the state backups go together with the
    // view's. If they stayed, a later RestoreState could open the same items again.
    if (GetModel())
        GetModel()->ClearCache(CACHE_EXPANDED);
    ForgetExpandedItems();
}

void CModelViewWindow::ExpandItem(const QModelIndex& index)
{
    if (index.isValid() && GetView())
        GetView()->expand(_Column0(index));
}

// The model holds the expansion as well, under ROLE_EXPANDED on the source index. OnItemCollapsed
// writes the matching 0, so the two handlers must stay a pair.
void CModelViewWindow::OnItemAboutToExpand(QModelIndex index)
{
    SetItemRoleValue(MapToSource(index), ROLE_EXPANDED, 1, false, true);
}

void CModelViewWindow::OnItemExpanded(QModelIndex index)
{
    if (IsResizeOnExpand(index))
        ResizeColumn(index.column(), false, 2);
    // Everything that became visible below the item is read again at the next pass.
    SetItemRoleValue(MapToSource(index), ROLE_UPDATE_STATE, 0, true, false);
}

void CModelViewWindow::OnItemCollapsed(QModelIndex index)
{
    SetItemRoleValue(MapToSource(index), ROLE_EXPANDED, 0, false, true);
    if (IsResizeOnCollapse(index))
        ResizeColumn(index.column(), true, 2);
}

// A value on the item wins over the window flag even when it is false. The flag decides for items
// that carry no value, and IsResizeOnCollapse follows the same rule.
bool CModelViewWindow::IsResizeOnExpand(const QModelIndex& index)
{
    const QVariant value = index.data(ROLE_RESIZE_ON_EXPAND);
    return value.isValid() ? value.toBool() : TestFlag(WINDOW_FLAG_RESIZE_ON_EXPAND);
}

bool CModelViewWindow::IsResizeOnCollapse(const QModelIndex& index)
{
    const QVariant value = index.data(ROLE_RESIZE_ON_COLLAPSE);
    return value.isValid() ? value.toBool() : TestFlag(WINDOW_FLAG_RESIZE_ON_COLLAPSE);
}

void CModelViewWindow::OnActionExpandAllTriggered() { ACTION_Perform(ID_WINDOW_EXPAND_ALL, GetName()); }

void CModelViewWindow::OnActionCollapseAllTriggered() { ACTION_Perform(ID_WINDOW_COLLAPSE_ALL, GetName()); }

// Without any row that has children both tests report true, so neither action is added to the
// menu.
void CModelViewWindow::AddExpandCollapseActions(QMenu* menu)
{
    if (!menu)
        return;
    if (!IsAllExpanded() && !IsFlatList() && GetRowCount(true) < EXPAND_ALL_MAX_ROWS + 1)
        menu->addAction(actionExpandAll);
    if (!IsAllCollapsed() && !IsFlatList())
        menu->addAction(actionCollapseAll);
}

// ---- current item and scrolling ----

QModelIndex CModelViewWindow::GetCurrentIndex(int column)
{
    if (!GetView())
        return QModelIndex();
    QModelIndex current = GetView()->currentIndex();
    // A column of -1 keeps the column the view has now. Another value moves to that cell in the
    // same row, and the result may be invalid if the row has no such column.
    if (column != -1 && current.isValid() && column != current.column())
        current = current.sibling(current.row(), column);
    return current;
}

// The current index is first moved to the column of the given one, so any cell of the current row
// counts as current. The index must be a view index, since indexes of different models never
// compare equal.
bool CModelViewWindow::IsCurrentItem(const QModelIndex& index)
{
    return index.isValid() && index == GetCurrentIndex(index.column());
}

void CModelViewWindow::SetCurrentItem(const QModelIndex& index)
{
    CTreeView* view = GetView();
    if (!view)
        return;
    if (index.isValid())
        view->setCurrentIndex(index);
    view->viewport()->update();
}

void CModelViewWindow::_ClearCurrentItem() { ClearCurrentItem(); }

void CModelViewWindow::ClearCurrentItem() { SetCurrentItem(QModelIndex()); }

// Counts from the top of the viewport and relies on rows of equal height: with 18 pixels a row, n
// = 3 probes y = 54, the first pixel of the fourth row.
void CModelViewWindow::SelectVisibleRow(int n)
{
    if (GetView())
        SetCurrentItem(GetView()->indexAt(QPoint(0, n * GetRowHeight())));
}

// The hint is the number of a Qt scroll hint: 0 is EnsureVisible and 1 is PositionAtTop.
// OnSelectionChanged passes m_NavigationKey straight through, so its values must keep to this
// numbering.
void CModelViewWindow::ScrollToItem(const QModelIndex& index, int hint)
{
    if (GetView())
        GetView()->scrollTo(index, QAbstractItemView::ScrollHint(hint));
}

// With one index, touching the viewport by a part of the row is enough. With two, a range that
// encloses the viewport counts too: in a viewport from 0 to 300, tops at -40 and 500 lie on
// different sides of its upper edge and give true, while 400 and 500 give false.
bool CModelViewWindow::IsItemVisible(const QModelIndex& a, const QModelIndex& b)
{
    CTreeView* view = GetView();
    if (!view || !a.isValid())
        return false;
    const QRect viewport = view->viewport()->rect();
    const QRect ra = view->visualRect(a);
    if (!b.isValid())
        return ra.intersects(viewport);
    const QRect rb = view->visualRect(b);
    if (ra.intersects(viewport) || rb.intersects(viewport))
        return true;
    // The range from a to b covers the viewport.
    return (ra.top() < viewport.top()) != (rb.top() < viewport.top());
}

bool CModelViewWindow::IsEditedItem(const QModelIndex& index)
{
    CTreeView* view = GetView();
    if (!view || !view->IsEditing())
        return false;
    // An invalid index asks whether anything at all is being edited.
    if (!index.isValid())
        return true;
    const QModelIndex edited = view->GetEditIndex();
    // Columns are left out of the comparison, so each cell of the edited row answers true.
    return index.row() == edited.row() && index.parent() == edited.parent();
}

// ---- walking ----

QModelIndex CModelViewWindow::GetItemBelow(const QModelIndex& index)
{
    CTreeView* view = GetView();
    if (!view)
        return QModelIndex();
    // Long walks (update passes, change marks) ask for every row: the view's next row is the same item and
    // costs no geometry.
    QModelIndex below;
    if (view->GetRowBelow(index, GetRowHeight(), &below))
        return below;
    const QRect r = view->visualRect(index);
    if (r.isNull())
        return QModelIndex();
    // Probing from the middle of the row leaves room for rounding. A row from 36 to 53 has its
    // centre at 44, and 44 + 18 = 62 falls into the next row, 54 to 71. This holds while the rows
    // share one height.
    return view->indexAt(QPoint(r.center().x(), r.center().y() + GetRowHeight()));
}

QModelIndex CModelViewWindow::GetItemAbove(const QModelIndex& index)
{
    CTreeView* view = GetView();
    if (!view)
        return QModelIndex();
    const QRect r = view->visualRect(index);
    if (r.isNull())
        return QModelIndex();
    return view->indexAt(QPoint(r.center().x(), r.center().y() - GetRowHeight()));
}

// Steps through the displayed rows and so enters expanded children. A negative n goes up: -3 from
// the fifth row gives the second. With a view, running past either end gives an invalid index.
QModelIndex CModelViewWindow::GetItemAtOffset(const QModelIndex& index, int n)
{
    CTreeView* view = GetView();
    if (n == 0)
        return index;
    if (!view)
        return index.sibling(index.row() + (n > 0 ? 1 : -1), index.column());
    QModelIndex item = index;
    for (int i = 0; i < qAbs(n) && item.isValid(); ++i)
        item = n > 0 ? view->indexBelow(item) : view->indexAbove(item);
    return item;
}

QModelIndex CModelViewWindow::GetPrevItem(const QModelIndex& index) { return GetItemAtOffset(index, -1); }

QModelIndex CModelViewWindow::GetNextItem(const QModelIndex& index) { return GetItemAtOffset(index, 1); }

QModelIndex CModelViewWindow::GetNextSibling(const QModelIndex& index)
{
    // Top-level items are refused, so this walks the children of one parent and ends with an
    // invalid index after the last of them.
    if (!GetModel() || !index.isValid() || !index.parent().isValid())
        return QModelIndex();
    return index.model()->index(index.row() + 1, index.column(), index.parent());
}

// The index of the row at viewport height y in a column; a column scrolled out to the left still answers.
QModelIndex CModelViewWindow::FirstDisplayedIndex(int column)
{
    CTreeView* view = GetView();
    QHeaderView* header = GetHeader();
    if (!view || !header)
        return QModelIndex();
    // The scroll bar value is taken as a number of rows. Scrolled down by 10 rows of 18 pixels, y
    // is -180, which is the first row of the whole tree and not the first one in the viewport.
    const int y = -(view->verticalScrollBar()->value() * GetRowHeight());
    QModelIndex index = view->indexAt(QPoint(header->sectionViewportPosition(column), y));
    if (!index.isValid()) {
        index = view->indexAt(QPoint(0, y));
        if (index.isValid())
            index = index.sibling(index.row(), column);
    }
    return index;
}

// The row number is one of the view's model, after sorting and filtering. Zero and negative rows
// give the first item, and a row past the end gives an invalid index.
QModelIndex CModelViewWindow::GetTopLevelItem(int row)
{
    const QModelIndex first = FirstDisplayedIndex(0);
    return row > 0 && first.isValid() ? first.sibling(row, 0) : first;
}

// A top-level item is its own root, and an invalid index comes back unchanged.
QModelIndex CModelViewWindow::GetRootParent(const QModelIndex& index)
{
    QModelIndex item = index;
    while (item.parent().isValid())
        item = item.parent();
    return item;
}

// The list holds the cell indexes of the row in column order, not strings; the caller reads the
// texts from them.
QModelIndexList CModelViewWindow::GetRowTexts(const QModelIndex& index)
{
    QModelIndexList cells;
    if (!index.isValid())
        return cells;
    const int columns = GetColumnCount();
    for (int column = 0; column < columns; ++column)
        cells.append(index.sibling(index.row(), column));
    return cells;
}

// The result is a source index, unlike that of GetCurrentIndex, so it must not be mapped a second
// time.
QModelIndex CModelViewWindow::GetIndexAt(const QPoint& pos)
{
    return GetView() ? MapToSource(GetView()->indexAt(pos)) : QModelIndex();
}

// Shown means reachable without opening anything: the walk covers rows scrolled out of the
// viewport as well, so its cost grows with the whole tree. It stays on view indexes even when
// source indexes are collected, because GetItemBelow asks the view.
QModelIndexList CModelViewWindow::GetShownItems(int column, bool mapToSource)
{
    QModelIndexList items;
    if (const QAbstractItemModel* proxy = GetProxy())
        items.reserve(proxy->rowCount()); // at least the top-level rows are shown
    for (QModelIndex index = FirstDisplayedIndex(column); index.isValid(); index = GetItemBelow(index))
        items.append(mapToSource ? MapToSource(index) : index);
    return items;
}

QModelIndexList CModelViewWindow::GetVisibleItems(int column)
{
    QModelIndexList items;
    CTreeView* view = GetView();
    QHeaderView* header = GetHeader();
    // GetItemBelow may step by the row height. At zero it could land on the same row again and the
    // loop below would not end.
    if (!view || !header || GetRowHeight() <= 0)
        return items;
    // Height 0 is the top of the viewport, so the walk begins at the first row in sight, where
    // GetShownItems begins at the top of the tree.
    QModelIndex index = view->indexAt(QPoint(header->sectionViewportPosition(column), 0));
    if (!index.isValid()) {
        index = view->indexAt(QPoint(0, 0));
        if (index.isValid())
            index = index.sibling(index.row(), column);
    }
    for (; index.isValid() && IsItemVisible(index); index = GetItemBelow(index))
        items.append(MapToSource(index));
    return items;
}

// Goes depth first, with each item listed before its own children. For an item holding B and D,
// where B is expanded and holds C, the result is B, D with both switches off and B, C, D with
// intoExpanded. intoAll descends into collapsed items too.
QModelIndexList CModelViewWindow::GetChildItems(const QModelIndex& parent, bool intoExpanded, bool intoAll)
{
    QModelIndexList items;
    // An invalid parent means the top level of the proxy. Otherwise the parent's own model is
    // used, so the indexes returned belong to the same model as the one passed in.
    const QAbstractItemModel* model = parent.isValid() ? parent.model() : GetProxy();
    if (!model)
        return items;
    const int rows = model->rowCount(parent);
    const int column = parent.isValid() ? parent.column() : 0;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model->index(row, column, parent);
        items.append(child);
        if (intoAll || (intoExpanded && IsItemExpanded(child)))
            items.append(GetChildItems(child, intoExpanded, intoAll));
    }
    return items;
}

// ---- searching ----

QModelIndex CModelViewWindow::FindItemByText(const QString& text, Qt::CaseSensitivity cs)
{
    // The whole text of column 0 must match, and the result is a source index. FindItemByName and
    // FindBestMatchingItem return view indexes instead.
    const QModelIndexList items = GetShownItems(0, false);
    for (const QModelIndex& index : items)
        if (index.data(Qt::DisplayRole).toString().compare(text, cs) == 0)
            return MapToSource(index);
    return QModelIndex();
}

// The row text is cut at its parenthesis but the searched text is not: "count" finds "count
// (int)", while "count (int)" finds nothing. Case matters.
QModelIndex CModelViewWindow::FindItemByName(int column, const QString& text)
{
    const QModelIndexList items = GetShownItems(column, false);
    for (const QModelIndex& index : items)
        if (_CutText(index.data(Qt::DisplayRole).toString()) == text)
            return index;
    return QModelIndex();
}

// An exact match ends the search, then comes the first match that ignores case, then the first row
// that contains the text. For "Count" among "Counter", "count" and "Count", the third row wins;
// without it "count" does, and without both "Counter". An empty text is contained in every row, so
// it gives the first row unless some row is empty after the cut.
QModelIndex CModelViewWindow::FindBestMatchingItem(int column, const QString& text)
{
    QModelIndex firstCandidate;
    QModelIndex firstNoCase;
    const QModelIndexList items = GetShownItems(column, false);
    for (const QModelIndex& index : items) {
        const QString cut = _CutText(index.data(Qt::DisplayRole).toString());
        if (!cut.contains(text, Qt::CaseInsensitive))
            continue;
        if (cut == text)
            return index;
        if (!firstNoCase.isValid() && cut.compare(text, Qt::CaseInsensitive) == 0)
            firstNoCase = index;
        if (!firstCandidate.isValid())
            firstCandidate = index;
    }
    return firstNoCase.isValid() ? firstNoCase : firstCandidate;
}

QModelIndex CModelViewWindow::FindItemByPointer(const void* pointer)
{
    // Source indexes are needed here, because an internal pointer belongs to the model that made
    // the index and the proxy's would not match.
    const QModelIndexList items = GetShownItems(0, true);
    for (const QModelIndex& index : items)
        if (index.internalPointer() == pointer)
            return index;
    return QModelIndex();
}

// ---- keys and mouse ----

void CModelViewWindow::OnKeyPressed(QKeyEvent* event)
{
    if (!event)
        return;
    switch (event->key()) {
    case Qt::Key_Space: ToggleCheckState(GetCurrentIndex()); break;
    case Qt::Key_Plus: OnKeyPlusPressed(); break;
    case Qt::Key_Minus: OnKeyMinusPressed(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: OnItemActivated(MapToSource(GetCurrentIndex())); break;
    // The value is the scroll hint for the selection change that may follow: -1 leaves the scroll
    // position alone, 0 scrolls just far enough, and 1, set by keys not listed here, puts the new
    // item at the top.
    case Qt::Key_Left:
    case Qt::Key_Right: m_NavigationKey = -1; break;
    case Qt::Key_Up:
    case Qt::Key_Down: m_NavigationKey = 0; break;
    // The two steps differ: with 20 visible rows, page up moves by 21 and page down by 20.
    case Qt::Key_PageUp: ScrollBy(0, -(GetVisibleRowCount() + 1)); break;
    case Qt::Key_PageDown: ScrollBy(0, GetVisibleRowCount()); break;
    default: m_NavigationKey = 1; break;
    }
    UpdateViewport();
}

void CModelViewWindow::OnKeyPlusPressed()
{
    CTreeView* view = GetView();
    const QModelIndex current = _Column0(GetCurrentIndex());
    if (!view || !current.isValid() || !view->model()->hasChildren(current))
        return;
    view->expand(current);
    SetCurrentItem(current);
    // Setting an item that is already current causes no selection change, so the click handler is
    // called directly. OnKeyMinusPressed does the same.
    OnItemClicked(MapToSource(current));
}

void CModelViewWindow::OnKeyMinusPressed()
{
    CTreeView* view = GetView();
    const QModelIndex current = _Column0(GetCurrentIndex());
    if (!view || !current.isValid())
        return;
    // An open item closes itself. A leaf or a closed item closes its parent instead, and the
    // current item moves up to it. A closed top-level item has no parent, so nothing happens.
    const QModelIndex target =
        view->model()->hasChildren(current) && view->isExpanded(current) ? current : current.parent();
    if (!target.isValid())
        return;
    view->collapse(target);
    SetCurrentItem(target);
    OnItemClicked(MapToSource(target));
}

// Toggles the first checkable cell of the row, whichever column is current. True means such a cell
// was found, not that the model accepted the new value.
bool CModelViewWindow::ToggleCheckState(const QModelIndex& index)
{
    CTableModel* model = GetModel();
    const QModelIndex source = MapToSource(index);
    if (!model || !source.isValid())
        return false;
    const int columns = model->columnCount(source.parent());
    for (int column = 0; column < columns; ++column) {
        const QModelIndex cell = source.sibling(source.row(), column);
        if (!(model->flags(cell) & Qt::ItemIsUserCheckable))
            continue;
        // A partially checked cell reads as true and therefore becomes unchecked.
        const bool checked = cell.data(Qt::CheckStateRole).toBool();
        model->setData(cell, int(checked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
        return true;
    }
    return false;
}

void CModelViewWindow::OnContentAreaClicked(QMouseEvent* event)
{
    CTreeView* view = GetView();
    if (!view || !event)
        return;
    CToolTip::Instance()->Hide();
    // A hint left over from an earlier key would otherwise make this click scroll the view.
    m_NavigationKey = -1;
    // Kept for OnMouseMoved, which needs the point where the button went down.
    m_PressPos = event->position().toPoint();
    const QModelIndex index = view->indexAt(m_PressPos);
    if (index.isValid() && index == view->currentIndex())
        OnItemClicked(MapToSource(index)); // no selection change follows
    else
        SetCurrentItem(index);
}

void CModelViewWindow::OnSelectionChanged(QModelIndex current, QModelIndex)
{
    if (m_NavigationKey != -1) {
        ScrollToItem(current, m_NavigationKey);
        // The hint serves one selection change. Left set, it would scroll on the next change that
        // no key caused.
        m_NavigationKey = -1;
    }
    OnItemClicked(MapToSource(current));
}

void CModelViewWindow::OnTableAreaDoubleClicked(QMouseEvent* event)
{
    CTreeView* view = GetView();
    if (!view || !event)
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = view->indexAt(pos);
    // Clicks in the indentation left of the item are ignored: with the item starting at 40, one at
    // 25 does nothing. Below the last row the rectangle is null, so the handler is called with an
    // invalid index.
    if (pos.x() >= view->visualRect(index).left() - view->visualRect(view->rootIndex()).left())
        OnItemDoubleClicked(GetIndexAt(pos));
}

void CModelViewWindow::OnItemClicked(QModelIndex) { UpdateActions(); }

void CModelViewWindow::OnItemDoubleClicked(QModelIndex index) { OnItemActivated(index); }

void CModelViewWindow::OnMouseMoved(QMouseEvent* event)
{
    CTreeView* view = GetView();
    if (!view || !event || !(event->buttons() & Qt::LeftButton))
        return;
    // The item comes from the press point, so a quick move onto another row still drags the one
    // that was grabbed.
    const QModelIndex index = view->indexAt(m_PressPos);
    if (!index.isValid())
        return;
    // Both directions add up: 6 pixels across and 5 down make 11, which passes a distance of 10.
    // Shorter moves remain a click.
    if ((event->position().toPoint() - m_PressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    if (QDrag* drag = StartItemDrag(index))
        drag->exec(Qt::CopyAction);
}

// Prepares the drag with its text and picture but does not run it; the caller calls exec. Null
// means there is nothing to drag.
QDrag* CModelViewWindow::StartItemDrag(const QModelIndex& index)
{
    CTreeView* view = GetView();
    if (!view || !GetModel() || !index.isValid())
        return nullptr;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant decoration = index.data(Qt::DecorationRole);
    QPixmap pixmap = decoration.value<QPixmap>();
    // The decoration may be a pixmap or an icon. If it is neither, the icon is empty, the pixmap
    // stays null and the picture holds text alone.
    if (pixmap.isNull())
        pixmap = decoration.value<QIcon>().pixmap(16);
    const QVariant fontValue = index.data(Qt::FontRole);
    const QFont font = fontValue.isValid() ? fontValue.value<QFont>() : view->font();
    const int textLeft = pixmap.isNull() ? 6 : pixmap.width() + 6;
    // A text of 80 pixels beside a 16 pixel picture starts at 22 and makes the image 80 + 22 + 12
    // = 114 wide. Without a picture it starts at 6 and the width is 92.
    const int width = QFontMetrics(font).horizontalAdvance(text) + (pixmap.isNull() ? 0 : pixmap.width() + 6) + 12;
    const QRect item = view->visualRect(index);
    // An item that is not laid out has an empty rectangle, and a pixmap without height could not
    // be painted on.
    const int height = qMax(item.height(), 1);
    QPixmap image(width, height);
    image.fill(GUI_GetBaseColor());
    {
        QPainter painter(&image);
        painter.setPen(GUI_GetTextColor(true));
        // The outline is drawn one pixel beyond the given size at the right and bottom, so the
        // size is reduced to keep it inside the image.
        painter.drawRect(QRect(0, 0, width - 1, height - 1));
        if (!pixmap.isNull())
            painter.drawPixmap(0, 0, pixmap);
        painter.setFont(font);
        painter.drawText(QRect(QPoint(textLeft, 1), QPoint(width - 2, height - 2)), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
    }
    auto* drag = new QDrag(view);
    auto* data = new QMimeData();
    data->setText(text);
    // The drag takes ownership of the data, and Qt deletes the drag object after it has run.
    drag->setMimeData(data);
    drag->setPixmap(image);
    // The hot spot is the grabbed point within the item, so the picture keeps its place under the
    // cursor.
    drag->setHotSpot(m_PressPos - item.topLeft());
    return drag;
}

// ---- context menus ----

void CModelViewWindow::ShowContextMenu(QPoint pos)
{
    if (GetView() && GetView()->IsEditing())
        return;
    // The header is tested first because GetContentRect falls back to the whole window when no
    // viewport is visible and would then take the header's area as well. Both handlers get
    // positions relative to their own area.
    const QRect header = GetHeaderRect();
    if (header.contains(pos)) {
        OnHeaderContextMenuRequested(pos - header.topLeft());
        return;
    }
    const QRect content = GetContentRect();
    if (content.contains(pos))
        OnContextMenuRequested(pos - content.topLeft());
}

QRect CModelViewWindow::GetContentRect()
{
    CTreeView* view = GetView();
    if (!view || !view->viewport()->isVisible())
        return rect();
    QWidget* viewport = view->viewport();
    return QRect(viewport->mapTo(this, QPoint(0, 0)), viewport->size());
}

QRect CModelViewWindow::GetHeaderRect()
{
    QHeaderView* header = GetHeader();
    if (!header)
        return QRect();
    const QPoint at = header->mapTo(this, QPoint(0, 0));
    CFilterHeaderView* bar = GetFilterBar();
    if (bar && bar->isVisible())
        return QRect(at, bar->frameTableHeader->size());
    if (GetView() && GetView()->isVisible())
        return QRect(at, header->size());
    return QRect();
}

QPoint CModelViewWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    if (!event)
        return QPoint();
    // A menu opened from the keyboard has no useful cursor position, so it is placed under the
    // current item.
    if (event->reason() == QContextMenuEvent::Mouse)
        return mapFromGlobal(event->globalPos());
    const QModelIndex current = GetCurrentIndex();
    if (!current.isValid() || !GetView())
        return event->pos();
    QPoint pos = GetView()->viewport()->mapTo(this, GetView()->visualRect(current).bottomLeft());
    // The fixed left edge keeps the menu in the window when the current cell's column is scrolled
    // sideways.
    pos.setX(5);
    return pos;
}

// ---- display formats ----

void CModelViewWindow::AddDisplayFormatActions()
{
    actionDisplayAsHex->setData(16);
    actionDisplayAsDec->setData(10);
    actionDisplayAsBinary->setData(2);
    actionDisplayAsChar->setData(8);
    // Actions added to the window itself answer their shortcuts even while no menu is open.
    for (QAction* action :
         {actionWinSetDisplayFormatAuto, actionWinSetDisplayFormatBinary, actionWinSetDisplayFormatChar,
          actionWinSetDisplayFormatDec, actionWinSetDisplayFormatHex, actionDisplayAsHex, actionDisplayAsDec,
          actionDisplayAsBinary, actionDisplayAsChar, actionRefreshItem, actionRefreshAll, actionExpandAll,
          actionCollapseAll, actionToggleFilterBar})
        if (action)
            addAction(action);
}

void CModelViewWindow::AddItemDisplayFormatMenu(QPoint, QMenu* menu)
{
    if (!menu)
        return;
    // The submenu belongs to the menu and is deleted with it. The actions are merely shown there
    // and remain with the window.
    QMenu* sub = menu->addMenu(QStringLiteral("Displa&y As"));
    sub->addAction(actionDisplayAsHex);
    sub->addAction(actionDisplayAsDec);
    sub->addAction(actionDisplayAsBinary);
    sub->addAction(actionDisplayAsChar);
}

void CModelViewWindow::AddDisplayFormatMenu(QPoint pos, QMenu* menu)
{
    if (!menu)
        return;
    AddItemDisplayFormatMenu(pos, menu);
    CWindow::AddDisplayFormatMenu(pos, menu);
}

U8 CModelViewWindow::GetItemDisplayFormat(const QModelIndex& index)
{
    const QVariant value = index.data(ROLE_DISPLAY_FORMAT);
    // An item's own 0, the default format, is returned as 0 and does not fall back to the window's
    // format. Only the low byte counts, so 0x110 reads as 16.
    return value.isValid() ? U8(value.toUInt() & 0xFF) : GetDisplayFormat();
}

void CModelViewWindow::UpdateActions()
{
    // Without a current item there is no item value, so the window's format is shown. A format of
    // 0 leaves all four entries unchecked. Setting a check mark does not trigger the action.
    const U8 format = GetItemDisplayFormat(MapToSource(GetCurrentIndex()));
    actionDisplayAsHex->setChecked(format == 16);
    actionDisplayAsDec->setChecked(format == 10);
    actionDisplayAsBinary->setChecked(format == 2);
    actionDisplayAsChar->setChecked(format == 8);
    actionToggleFilterBar->setChecked(IsFilterBarShown());
    CWindow::UpdateActions();
}

// A member keeps its own format in the model; a top-level item is a symbol whose format is changed the way
// scripts change it.
void CModelViewWindow::OnItemDisplayFormatActionTriggered()
{
    // The action is known through the signal's sender, so a direct call does nothing.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QModelIndex current = GetCurrentIndex();
    // The menu text without its mnemonic mark is the name that is looked up, so rewording an entry
    // changes the value it yields.
    const I64 radix = ScriptConst::GetValue(action->text().remove(QLatin1Char('&')));
    const QString name = QLatin1String(_FormatName(radix));
    if (current.isValid() && current.parent().isValid()) {
        SetItemRoleValue(MapToSource(current), ROLE_DISPLAY_FORMAT, U32(radix), false, true);
    } else if (const QString symbol = _Column0(current).data(Qt::DisplayRole).toString(); !symbol.isEmpty()) {
        // A row without a name (a window's edit row) has no symbol whose format could change.
        ACTION_SetArgsFromVariants(ID_EDIT_DISPLAY_FORMAT, symbol, name);
        ACTION_Trigger(ID_EDIT_DISPLAY_FORMAT);
    }
    UpdateActions();
}
