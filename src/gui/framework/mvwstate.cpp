// Tree-state backups of the model-view window: which items were expanded, the current item, the scroll
// positions, column widths and sort, kept per backup id and brought back after the model was rebuilt. Items
// are recognised by their identity hash (or the hash of their text), not by position, so the expansion of
// items that are absent for a while (the locals of another function) survives later backups.
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"

#include "foundation/sysvars.h"
#include "foundation/textutil.h"

#include <QHeaderView>
#include <QScrollBar>

namespace {

// Expansion is gathered between backups: _NoteExpanded keeps the opened items and _NoteCollapsed
// numbers the closed ones. BackupState has RecordExpanded merge both into the backup of the given
// id, then replaces its widths, scroll positions and current item. RestoreState applies the parts
// in a fixed order, since sorting, expansion and scrolling decide what the later steps find. The
// backups belong to the window until ClearStateBackup deletes them.
constexpr int MAX_TREE_DEPTH = 100;

} // namespace

// A role value of 0 counts as no hash. Items that have none and show the same text share one key,
// so they are restored as expanded together.
U32 CModelViewWindow::GetItemKey(const QModelIndex& index)
{
    const U32 hash = index.data(ROLE_ITEM_HASH).toUInt();
    return hash ? hash : TextUtil::HashText(index.data(Qt::DisplayRole).toString());
}

// Row numbers from the top level down: the third child of top-level row 5 gives 5, 2.
QList<int> CModelViewWindow::GetItemPath(const QModelIndex& index)
{
    QList<int> path;
    for (QModelIndex item = index; item.isValid(); item = item.parent())
        path.prepend(item.row());
    while (path.size() > MAX_TREE_DEPTH)
        path.removeFirst();
    return path;
}

// A persistent source index follows its item when rows are inserted or removed and turns invalid
// when the item goes. Column 0 makes all cells of a row one entry.
void CModelViewWindow::_NoteExpanded(const QModelIndex& index)
{
    const QPersistentModelIndex source(MapToSource(index.siblingAtColumn(0)));
    if (source.isValid() && !m_ExpandedSeen.contains(source))
        m_ExpandedSeen.append(source);
}

// The running number tells each backup whether it has already seen this collapse. Closing the same
// item again replaces its number with a newer one.
void CModelViewWindow::_NoteCollapsed(const QModelIndex& index)
{
    if (index.isValid())
        m_Collapsed.insert(GetItemKey(index.siblingAtColumn(0)), ++m_Collapses);
}

void CModelViewWindow::RecordExpanded(TREE_STATE_BACKUP* backup)
{
    if (!m_View || !m_View->model())
        return;
    // Forgotten first: an item collapsed and expanded again is recorded below.
    for (auto it = m_Collapsed.constBegin(); it != m_Collapsed.constEnd(); ++it)
        if (it.value() > backup->RecordedAt)
            backup->ExpandedItems.remove(it.key());
    // With 4 recorded here, collapses 5 and 6 are applied once and not at the next backup. Another
    // id that stands at 2 still gets 3 to 6.
    backup->RecordedAt = m_Collapses;
    QList<QPersistentModelIndex> still;
    for (const QPersistentModelIndex& source : std::as_const(m_ExpandedSeen)) {
        const QModelIndex index = MapFromSource(source);
        // Items that vanished or closed leave the list of candidates, yet a key already in the
        // backup stays there unless a collapse removed it.
        if (!index.isValid() || !IsItemExpanded(index))
            continue;
        still.append(source);
        // Under a collapsed item it is not shown expanded: its record stays as it was.
        bool shown = true;
        // Bounds the climb to the root; an item nested deeper than that is treated as not shown.
        int depth = 0;
        for (QModelIndex up = index.parent(); shown && up.isValid(); up = up.parent())
            shown = IsItemExpanded(up) && ++depth < MAX_TREE_DEPTH;
        if (shown)
            backup->ExpandedItems.insert(GetItemKey(index), 1);
    }
    m_ExpandedSeen = still;
}

void CModelViewWindow::RestoreExpanded(TREE_STATE_BACKUP* backup, const QModelIndex& index, int depth)
{
    if (depth > MAX_TREE_DEPTH || !m_View || !m_View->model())
        return;
    QAbstractItemModel* model = m_View->model();
    if (!index.isValid()) {
        // Only rows with children can be expanded: a model that keeps them spares the look at every row.
        if (const std::vector<int>* rows = m_Model ? m_Model->GetRowsWithChildren() : nullptr) {
            // These are source rows, so they are mapped to the view, and rows without a place
            // there are skipped.
            for (int row : *rows)
                if (const QModelIndex shown = MapFromSource(m_Model->index(row, 0)); shown.isValid())
                    RestoreExpanded(backup, shown, depth + 1);
            return;
        }
        for (int row = 0; row < model->rowCount(); ++row)
            RestoreExpanded(backup, model->index(row, 0), depth + 1);
        return;
    }
    // The descent ends at an item that is not recorded; whatever lies below it is left alone.
    if (backup->ExpandedItems.value(GetItemKey(index), 0) == 0)
        return;
    ExpandItem(index);
    const SYSVAR_DESC* limitRow = SysVars::GetRow(PREF_MAX_SYMBOL_MEMBERS);
    // The setting is 64 bits wide and is capped to fit an int; 0x80000000 would otherwise turn
    // negative and visit no child. Without the setting the limit is 0 and the item opens alone.
    const int limit = limitRow ? int(qMin<U64>(SysVars::GetValue(limitRow), 0x7FFFFFFF)) : 0;
    for (int row = 0; row < limit; ++row) {
        const QModelIndex child = model->index(row, 0, index);
        if (!child.isValid())
            break;
        RestoreExpanded(backup, child, depth + 1);
    }
}

void CModelViewWindow::BackupState(int id)
{
    if (!m_View || !IsOpen())
        return;
    TREE_STATE_BACKUP* backup = m_Backups.value(id, nullptr);
    // An existing backup is reused, not replaced, because its expanded items build up over several
    // backups.
    if (!backup)
        backup = new TREE_STATE_BACKUP;
    backup->ColumnWidths.clear();
    // -1 means the scroll bar was hidden, and RestoreState then leaves that position as it is.
    backup->HScroll = -1;
    backup->VScroll = -1;
    RecordExpanded(backup);
    backup->CurrentColumn = -1;
    backup->CurrentPath.clear();
    const QModelIndex current = GetCurrentIndex();
    if (current.isValid()) {
        backup->CurrentColumn = current.column();
        backup->CurrentPath = GetItemPath(current);
    }
    if (m_Header && !IsEmpty() && GetColumnCount() > 0)
        for (int column = 0; column < GetColumnCount(); ++column)
            backup->ColumnWidths.append(m_Header->sectionSize(column));
    if (m_Header && IsSortingEnabled()) {
        backup->SortColumn = m_Header->sortIndicatorSection();
        backup->SortAscending = m_Header->sortIndicatorOrder() == Qt::AscendingOrder;
    }
    if (m_View->horizontalScrollBar()->isVisible())
        backup->HScroll = m_View->horizontalScrollBar()->value();
    if (m_View->verticalScrollBar()->isVisible())
        backup->VScroll = m_View->verticalScrollBar()->value();
    m_Backups.insert(id, backup);
    if (m_Model)
        m_Model->BackupRoleCaches();
}

void CModelViewWindow::RestoreState(int id, U32 flags)
{
    TREE_STATE_BACKUP* backup = m_Backups.value(id, nullptr);
    if (!m_View || !backup || !IsOpen())
        return;
    if (m_Model)
        m_Model->RestoreRoleCaches();
    if (!(flags & TREE_RESTORE_KEEP_EXPANDED)) {
        // Painting is held back so that many expansions cause one repaint.
        m_View->setUpdatesEnabled(false);
        if (m_View->model() && IsVisible() && !backup->ExpandedItems.isEmpty())
            RestoreExpanded(backup, QModelIndex(), 0);
        m_View->setUpdatesEnabled(true);
    }
    if (!(flags & TREE_RESTORE_KEEP_WIDTHS) && m_Header && GetColumnCount() > 0) {
        m_LastColumnAsked = {};
        // The shorter of the two counts wins: with 5 saved widths and 7 columns, the last two keep
        // their size.
        for (int column = 0; column < GetColumnCount() && column < backup->ColumnWidths.size(); ++column)
            m_Header->resizeSection(column, backup->ColumnWidths[column]);
    }
    // Sorting comes before the current item, which is found again by row numbers that depend on
    // the order.
    if (!(flags & TREE_RESTORE_KEEP_SORT) && IsSortingEnabled())
        SetSortIndicator(backup->SortColumn, backup->SortAscending ? 1 : 0);
    if (!(flags & TREE_RESTORE_KEEP_SCROLL)) {
        // A scroll bar limits the value to its range, and that range depends on the items expanded
        // above.
        if (backup->HScroll != -1)
            m_View->horizontalScrollBar()->setValue(backup->HScroll);
        if (backup->VScroll != -1)
            m_View->verticalScrollBar()->setValue(backup->VScroll);
    }
    if (!(flags & TREE_RESTORE_KEEP_CURRENT)) {
        // Must follow the scrolling, because GetItemByPath goes no deeper than an item outside the
        // viewport.
        const QModelIndex item = GetItemByPath(backup->CurrentColumn, backup->CurrentPath);
        if (item.isValid())
            SetCurrentItem(item);
    }
}

void CModelViewWindow::ClearStateBackup()
{
    qDeleteAll(m_Backups);
    // The map would otherwise keep pointers to deleted backups.
    m_Backups.clear();
}

// Widths, scroll positions and sort stay in the backups. m_ExpandedSeen needs no clearing, since
// RecordExpanded drops items that are no longer open.
void CModelViewWindow::ForgetExpandedItems()
{
    for (TREE_STATE_BACKUP* backup : std::as_const(m_Backups))
        backup->ExpandedItems.clear();
}

// The walk stops at an ancestor outside the viewport: that ancestor is as close as the view can show.
QModelIndex CModelViewWindow::GetItemByPath(int column, const QList<int>& path)
{
    if (path.isEmpty())
        return QModelIndex();
    // Without a current item the column is still -1 and becomes 0 below.
    if (column == -1)
        column = GetCurrentIndex().column();
    if (column < 0)
        column = 0;
    QModelIndex item = GetTopLevelItem(path[0]);
    for (int i = 1; item.isValid() && IsItemVisible(item) && i < path.size(); ++i) {
        // Children hang on column 0, whatever column was asked for. The path 5, 2 with column 1
        // goes to top-level row 5, then to cell 1 of its child row 2; a row that no longer exists
        // gives an invalid index.
        const QModelIndex parent = item.sibling(item.row(), 0);
        item = parent.model()->index(path[i], column, parent);
    }
    return item;
}
