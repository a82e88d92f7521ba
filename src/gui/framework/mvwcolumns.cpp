// The model-view window's columns: per-column settings, fonts and display formats they imply, automatic
// widths (the widest item, or 90 percent of the items), the column menu of the header, sorting and the
// filter bar switch.
#include "gui/framework/filterheaderview.h"
#include "gui/framework/fonts.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tableheader.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MIN_COLUMN_WIDTH = 27;
constexpr int WIDTH_BUCKETS = 400; // 5-pixel steps up to 1995 pixels
constexpr int MAX_FIT_ROWS = 1000; // rows a fit measures from the first one down

bool _IsValueFontColumn(U8 flags) { return (flags & COLUMN_FLAG_VALUE_FONT) || !(flags & COLUMN_FLAG_TEXT); }

} // namespace

// ---- settings ----

void CModelViewWindow::SetColumnFlags(int column, U8 flags)
{
    if (flags & COLUMN_FLAG_VALUE_FONT)
        flags |= COLUMN_FLAG_TEXT;
    if (flags & (COLUMN_FLAG_HEX | COLUMN_FLAG_DEC | COLUMN_FLAG_BIN | COLUMN_FLAG_FLOAT))
        flags |= COLUMN_FLAG_NUMBER;
    m_ColumnFlags.insert(column, flags);
}

U8 CModelViewWindow::GetColumnFlags(int column) { return m_ColumnFlags.value(column, COLUMN_FLAG_TEXT); }

void CModelViewWindow::SetColumnOption(int column, U8 option) { m_ColumnOptions.insert(column, option); }

U8 CModelViewWindow::GetColumnOption(int column) { return m_ColumnOptions.value(column, 0); }

void CModelViewWindow::SetColumnOptionFlag(int column, bool editable) { m_EditableColumns.insert(column, editable); }

bool CModelViewWindow::IsColumnOptionSet(int column) { return m_EditableColumns.value(column, 0) != 0; }

void CModelViewWindow::SetColumnByteOption(int column, U8 rule) { m_WidthRules.insert(column, rule); }

void CModelViewWindow::SetColumnName(int column, const QString& name) { m_ColumnNames.insert(column, name); }

QString CModelViewWindow::GetColumnName(int column) { return m_ColumnNames.value(column); }

void CModelViewWindow::SetColumnShown(int column, bool shown) { m_HiddenColumns.insert(column, shown ? 0 : 1); }

bool CModelViewWindow::IsColumnShown(int column) { return m_HiddenColumns.value(column, 0) == 0; }

// The item font resolved against the view's font once, and marked complete: a cell's font then resolves against
// itself (the delegate hands it in), which Qt answers with the same font, where the item font itself made a new
// font and metrics for every cell painted.
QFont CModelViewWindow::GetColumnFont(int column)
{
    const bool value = _IsValueFontColumn(GetColumnFlags(column));
    const QFont& source = GUI_GetFont(value ? FONT_ITEM_VALUE : FONT_ITEM_NAME);
    const QFont& view = m_View ? m_View->font() : source;
    SItemFont& f = m_ItemFonts[value ? 1 : 0];
    if (!f.Valid || !(f.Source == source) || !(f.View == view)) {
        f.Source = source;
        f.View = view;
        f.Font = source.resolve(view);
        f.Font.setResolveMask(QFont::AllPropertiesResolved);
        f.Valid = true;
    }
    return f.Font;
}

U8 CModelViewWindow::GetColumnDisplayFormat(int column)
{
    const U8 flags = GetColumnFlags(column);
    if (flags & COLUMN_FLAG_HEX)
        return 16;
    if (flags & COLUMN_FLAG_DEC)
        return 10;
    if (flags & COLUMN_FLAG_BIN)
        return 2;
    return GetDisplayFormat();
}

QString CModelViewWindow::GetColumnTitle(int column)
{
    const QString name = GetColumnName(column);
    if (!name.isEmpty())
        return name;
    return m_Model ? m_Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

int CModelViewWindow::GetColumnWidth(int column) { return m_Header ? m_Header->sectionSize(column) : 0; }

QSize CModelViewWindow::GetItemSizeHint(const QModelIndex& index)
{
    const int width = m_FittedWidths.value(index.column(), 0);
    return QSize(width > 0 ? width : MIN_COLUMN_WIDTH, m_RowHeight);
}

// The header's own height: its size hint asks the model for this very value.
QSize CModelViewWindow::GetSectionSizeHint(int section)
{
    const int width = m_FittedWidths.value(section, 0);
    return QSize(width > 0 ? width : MIN_COLUMN_WIDTH, m_Header ? m_Header->height() : m_RowHeight);
}

int CModelViewWindow::GetLastVisibleColumn()
{
    if (!m_Header)
        return 0;
    const int visible = GetVisibleColumnCount();
    return visible <= 0 ? -1 : CTableHeader::VisibleToLogical(m_Header, visible - 1);
}

// ---- widths ----

int CModelViewWindow::GetHeaderTextWidth(int column)
{
    if (!m_Header || !m_Model)
        return MIN_COLUMN_WIDTH;
    QStyle* style = m_Header->style();
    const QString title = m_Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QFont font = m_Header->font();
    SHeaderText& known = m_HeaderTexts[column];
    if (known.Title != title || known.Font != font)
        known = {title, font, QFontMetrics(font).horizontalAdvance(title)};
    int width = known.Advance + 2 * qMax(0, style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    if (IsSortingEnabled())
        width += style->pixelMetric(QStyle::PM_IndicatorWidth);
    return width;
}

int CModelViewWindow::GetDecorationWidth(const QModelIndex& index)
{
    if (!m_View || !m_View->style())
        return 0;
    QStyle* style = m_View->style();
    const int spacing = qMax(0, style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    int width = 0;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QIcon>() && decoration.typeId() == QMetaType::QIcon) {
        const QIcon icon = decoration.value<QIcon>();
        if (!icon.isNull())
            width = icon.actualSize(QSize(16, 16)).width() + spacing;
    } else if (decoration.typeId() == QMetaType::QPixmap) {
        const QPixmap pixmap = decoration.value<QPixmap>();
        if (!pixmap.isNull())
            width = pixmap.width() + spacing;
    }
    if (index.data(Qt::CheckStateRole).isValid())
        width = style->pixelMetric(QStyle::PM_IndicatorWidth);
    return width;
}

void CModelViewWindow::ResizeColumn(int column, bool force, int mode)
{
    if (!m_Header || !m_View)
        return;
    int buckets[WIDTH_BUCKETS] = {};
    const int x = m_Header->sectionViewportPosition(column);
    const int rowHeight = m_RowHeight;
    const int y0 = -(m_View->verticalScrollBar()->value() * rowHeight);
    const int headerWidth = GetHeaderTextWidth(column);
    const int last = GetLastVisibleColumn();
    const U8 flags = GetColumnFlags(column);
    // A digit's advance from the font's table: shaping "0" as a text at every fit costs more than the fit.
    const QFontMetrics* valueMetrics = _IsValueFontColumn(flags) ? GUI_GetFontMetrics(FONT_ITEM_VALUE) : nullptr;
    const int charWidth = valueMetrics ? valueMetrics->horizontalAdvance(QLatin1Char('0')) : GUI_GetAvgCharWidth();
    const int rule = mode == 2 ? m_WidthRules.value(column, 0) : mode;

    int widest = 0;
    int rows = 0;
    int topLevelExtra = -1; // indent and decoration of the top-level rows measured
    auto count = [&](int width) {
        const int bucket = int(std::ceil(width / 5.0));
        if (bucket >= 0 && bucket < WIDTH_BUCKETS)
            ++buckets[bucket];
        widest = qMax(widest, width);
        ++rows;
    };
    // The rows from the first one down, as many as MAX_FIT_ROWS, then those in view when they lie further down:
    // a fit costs what the rows shown need, however long the list.
    const int firstInView = m_View->verticalScrollBar()->value();
    const int inViewEnd = firstInView + m_View->viewport()->height() / qMax(1, rowHeight) + 1;
    bool unmeasured = false;
    for (int n = 0; rowHeight > 0; ++n) {
        if (n == MAX_FIT_ROWS && firstInView > n) {
            n = firstInView;
            unmeasured = true;
        }
        if (n >= MAX_FIT_ROWS && n >= inViewEnd) {
            unmeasured = unmeasured || _IndexAtRow(x, y0 + n * rowHeight, column).isValid();
            break;
        }
        const QModelIndex index = _IndexAtRow(x, y0 + n * rowHeight, column);
        if (!index.isValid())
            break;
        // A row whose text spans all columns sizes none of them.
        if (m_View->isFirstColumnSpanned(index.row(), index.parent()))
            continue;
        const int shift = m_View->GetItemIndent(index);
        const int indent = shift == 0 ? 0 : shift + 14;
        const int extra = indent + GetDecorationWidth(index);
        if (!index.parent().isValid())
            topLevelExtra = qMax(topLevelExtra, extra);
        count(int(index.data(Qt::DisplayRole).toString().size()) * charWidth + extra + 14);
    }
    // The rows left out are represented by the longest text the model knows of among them (a model that keeps
    // none reads its rows' texts once, without laying them out).
    if (unmeasured && m_Model) {
        const QString longest = m_Model->headerData(column, Qt::Horizontal, ROLE_LONGEST_TEXT).toString();
        if (!longest.isEmpty())
            count(int(longest.size()) * charWidth + qMax(0, topLevelExtra) + 14);
    }

    int fitted;
    if (column == last) {
        fitted = qMax(widest, headerWidth);
    } else if (rows == 0 || widest < headerWidth) {
        fitted = headerWidth;
    } else if (rule == 0) {
        fitted = widest;
    } else if (widest <= MIN_COLUMN_WIDTH) {
        fitted = qMax(MIN_COLUMN_WIDTH, headerWidth);
    } else {
        // The width that 90 percent of the rows fit: five pixels below the largest width of that bucket.
        fitted = 1995;
        int count = 0;
        for (int k = 0; k < WIDTH_BUCKETS; ++k) {
            count += buckets[k];
            if (double(count) / rows >= 0.9) {
                fitted = 5 * k - 5;
                break;
            }
        }
        fitted = qMax(fitted, headerWidth);
    }
    if (force || column == last || m_Header->sectionSize(column) < fitted) {
        m_FittedWidths.insert(column, fitted);
        const bool stretched = column == last && m_Header->stretchLastSection();
        if (stretched && m_LastColumnAsked.Column == column && m_LastColumnAsked.Width == fitted &&
            m_Header->sectionSize(column) >= fitted)
            return;
        m_Header->resizeSection(column, fitted);
        if (stretched)
            m_LastColumnAsked = {column, fitted};
    }
}

QModelIndex CModelViewWindow::_IndexAtRow(int x, int y, int column) const
{
    const QModelIndex index = m_View->indexAt(QPoint(x, y));
    if (index.isValid())
        return index;
    // The column may lie left of the viewport; its row is found through any column.
    const QModelIndex any = m_View->indexAt(QPoint(0, y));
    return any.isValid() ? any.sibling(any.row(), column) : QModelIndex();
}

void CModelViewWindow::ResizeColumns(bool force) { _ResizeColumns(force, 0, GetColumnCount() - 1); }

void CModelViewWindow::_ResizeColumns(bool force, int first, int last)
{
    if (!m_View || !m_Header)
        return;
    const int lastVisible = GetLastVisibleColumn();
    // Set again, the mode would lay the stretched sections out anew and repaint the whole header.
    if (lastVisible >= 0 && m_Header->sectionResizeMode(lastVisible) != QHeaderView::Interactive)
        m_Header->setSectionResizeMode(lastVisible, QHeaderView::Interactive);
    const int columns = GetColumnCount();
    for (int column = std::max(first, 0); column <= last && column < columns; ++column)
        ResizeColumn(column, force, 2);
}

int CModelViewWindow::GetColumnsWidth()
{
    if (!m_View || !m_Header)
        return width();
    // The last column stretches over the rest of the view: its own need is the width it was fitted to.
    const int last = GetLastVisibleColumn();
    int columns = 0;
    for (int section = 0; section < m_Header->count(); ++section)
        if (!m_Header->isSectionHidden(section))
            columns += section == last ? m_FittedWidths.value(section, m_Header->sectionSize(section))
                                       : m_Header->sectionSize(section);
    const int scrollBar = m_View->verticalScrollBar()->isVisible() ? m_View->verticalScrollBar()->width() : 0;
    return columns + scrollBar + 2 * m_View->frameWidth() + (width() - m_View->width());
}

void CModelViewWindow::FixNarrowColumns()
{
    if (!centralWidget() || !centralWidget()->isVisible() || !m_Header)
        return;
    for (int section = 0; section < m_Header->count(); ++section) {
        const int size = m_Header->sectionSize(section);
        if (size > 0 && size < MIN_COLUMN_WIDTH) {
            ResizeColumns(true);
            break;
        }
    }
    ResizeColumn(GetLastVisibleColumn(), true, 0);
}

void CModelViewWindow::OnTableHeaderColDividerDoubleClicked(int column) { ResizeColumn(column, true, 0); }

void CModelViewWindow::OnColumnResized(int)
{
    if (m_Header && !m_Header->stretchLastSection())
        m_Header->setStretchLastSection(true);
}

// ---- showing and hiding ----

void CModelViewWindow::SetColumnVisible(int column, bool visible, bool resizeNow)
{
    if (!m_View || !m_Header || GetColumnCount() == 0)
        return;
    if (!visible && GetVisibleColumnCount() <= 1)
        return;
    m_LastColumnAsked = {};
    for (int section = 0; section < m_Header->count(); ++section)
        m_Header->setSectionResizeMode(section, QHeaderView::Interactive);
    if (auto* table = qobject_cast<CTableHeader*>(m_Header))
        table->SetSectionVisible(column, !visible);
    else
        m_Header->setSectionHidden(column, !visible);
    if (resizeNow) {
        ResizeColumn(column, true, 0);
        ResizeColumn(GetLastVisibleColumn(), true, 0);
    }
}

void CModelViewWindow::OnHeaderContextMenuRequested(QPoint pos)
{
    if (!m_Header || !m_Model)
        return;
    auto* menu = new CPopupMenu(this);
    for (int column = 0; column < GetColumnCount(); ++column) {
        if (!IsColumnShown(column))
            continue;
        QAction* action = menu->addAction(m_Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!m_Header->isSectionHidden(column));
        connect(action, SIGNAL(triggered()), this, SLOT(OnHeaderContextMenuActionTriggered()));
    }
    if (!menu->actions().isEmpty()) {
        CPopupMenu::PrepareMenu();
        CPopupMenu::Exec(menu, m_Header->mapToGlobal(pos));
    }
    delete menu;
}

void CModelViewWindow::OnHeaderContextMenuActionTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !m_Model)
        return;
    for (int column = 0; column < GetColumnCount(); ++column) {
        if (m_Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() == action->text()) {
            SetColumnVisible(column, action->isChecked(), true);
            return;
        }
    }
}

// ---- sorting and the filter bar ----

void CModelViewWindow::SetSortingEnabled(bool enabled)
{
    if (m_View)
        m_View->setSortingEnabled(enabled);
    if (m_Header)
        m_Header->setSortIndicatorShown(enabled);
    // The view sorts once while it still counts as unsorted (rows in model order), and the proxy ignores a
    // sort by the same column and order: make it sort again now.
    if (enabled && m_Proxy)
        m_Proxy->invalidate();
}

void CModelViewWindow::SetSortIndicator(int column, int ascending)
{
    if (!IsOpen() || !m_Header || !IsSortable())
        return;
    Qt::SortOrder order = m_Header->sortIndicatorOrder();
    if (ascending != -1)
        order = ascending == 1 ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (column < 0 || column >= GetColumnCount())
        column = m_Header->sortIndicatorSection();
    m_Header->setSortIndicator(column, order);
}

int CModelViewWindow::GetSortColumn() { return m_Header ? m_Header->sortIndicatorSection() : 0; }

int CModelViewWindow::GetSortOrder() { return m_Header ? int(m_Header->sortIndicatorOrder()) : 0; }

void CModelViewWindow::OnActionToggleFilterBarTriggered() { SetFilterBarShown(actionToggleFilterBar->isChecked()); }

void CModelViewWindow::SetFilterCellFocus(int column)
{
    if (m_FilterBar && m_FilterBar->isVisible() && m_Header)
        m_FilterBar->EditCell(CTableHeader::LogicalToVisible(m_Header, column));
}
