/*
 * Shows a Qt item model as a table of which only the rows on the page are read and drawn. An inner
 * QTableWidget without rows lends its header, viewport and horizontal scroll bar; an event filter
 * takes over its painting and wheel and also acts on presses and keys. Two values hold the
 * position: the vertical bar's value is the top row, and m_CursorOffset is the selected row's
 * distance from it, so code that moves one has to think of the other. Clicks, keys, scrolling and
 * Go To Time change this pair and report the sum through RowSelected. The CSV export goes its own
 * way, reading all the source's rows and leaving the position alone.
 */
#include "gui/framework/tablewidget.h"

#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/tableheader.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/widgetutil.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <climits>
#include <cmath>

namespace {

// Row arithmetic is 64-bit, while scroll bars and the export's progress callbacks take an int; a
// value beyond the int range stops at its limit instead of wrapping.
int _ClampInt(I64 value) { return int(qBound(I64(INT_MIN), value, I64(INT_MAX))); }

// One CSV field as RFC 4180 wants it: quoted when it holds a comma, a double quote or a line break, with
// every double quote doubled.
QString _CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    // The inner quotes are doubled before the outer pair goes on, or the outer pair would be
    // doubled too: the text a"b,c becomes "a""b,c".
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

CTableWidget::CTableWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("tableWidget"));
    resize(400, 300);
    setFocusPolicy(Qt::WheelFocus);
    setWindowTitle(QStringLiteral("Table Widget"));

    actionGotoTime =
        new QAction(QIcon(QStringLiteral(":/Resources/Icons/clock-frame.png")), QStringLiteral("&Go To Time..."), this);
    actionGotoTime->setObjectName(QStringLiteral("actionGotoTime"));
    actionGotoTime->setToolTip(QStringLiteral("Go To Time"));
    actionGotoTime->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    actionExport =
        new QAction(QIcon(QStringLiteral(":/Resources/Icons/drive-download.png")), QStringLiteral("&Export..."), this);
    actionExport->setObjectName(QStringLiteral("actionExport"));
    actionExport->setToolTip(QStringLiteral("Export"));

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    table = new QTableWidget(this);
    table->setObjectName(QStringLiteral("table"));
    auto* header = new CTableHeader(table);
    table->setHorizontalHeader(header);
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSortingEnabled(true);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setFrameShape(QFrame::NoFrame);
    table->setFrameShadow(QFrame::Sunken);
    table->setLineWidth(1);
    table->setAutoScroll(false);
    table->setAutoFillBackground(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAttribute(Qt::WA_MacShowFocusRect, false);
    frameScrollbar = new QFrame(this);
    frameScrollbar->setObjectName(QStringLiteral("frameScrollbar"));
    frameScrollbar->setFrameShape(QFrame::NoFrame);
    frameScrollbar->setFrameShadow(QFrame::Raised);
    frameScrollbar->setFocusPolicy(Qt::WheelFocus);
    verticalLayout = new QVBoxLayout(frameScrollbar);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalScrollBar = new QScrollBar(Qt::Vertical, frameScrollbar);
    verticalScrollBar->setObjectName(QStringLiteral("verticalScrollBar"));
    // The range stays empty until UpdateScrollRange fills it, which happens with the first paint.
    verticalScrollBar->setRange(0, 0);
    verticalLayout->addWidget(verticalScrollBar);
    horizontalLayout->addWidget(table);
    horizontalLayout->addWidget(frameScrollbar);
    frameScrollbar->hide();

    addAction(actionGotoTime);
    addAction(actionExport);
    connect(actionGotoTime, &QAction::triggered, this, &CTableWidget::OnActionGotoTimeTriggered);
    connect(actionExport, &QAction::triggered, this, &CTableWidget::OnActionExportTriggered);
    connect(verticalScrollBar, &QScrollBar::valueChanged, this, &CTableWidget::OnScrollbarValueChanged);
    // The horizontal bar needs the repaint as well, since OnPaint subtracts its value from the
    // column positions.
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CTableWidget::OnScrollbarValueChanged);
    table->viewport()->installEventFilter(this);
    // Keys reach the widget also when the inner table took the focus by a click.
    table->installEventFilter(this);
    // The widget filters its own events too: keys arrive here while it has the focus itself, and
    // context menu events are handled only when they reach the widget.
    installEventFilter(this);
}

CTableWidget::~CTableWidget() = default;

// ---- source and geometry ----

void CTableWidget::SetModel(QAbstractItemModel* source)
{
    // Without this a replaced source would go on repainting the widget. A null source is allowed
    // and leaves an empty table.
    if (m_Source)
        disconnect(m_Source, nullptr, this, nullptr);
    m_Source = source;
    RebuildColumns();
    if (m_Source) {
        connect(m_Source, &QAbstractItemModel::dataChanged, this, &CTableWidget::OnDataChanged);
        // Both signals end in the same slot, which drops the changed range. They are the only ones
        // listened to, so a source whose row count changes has to emit one of them to get a
        // repaint from here.
        connect(m_Source, &QAbstractItemModel::modelReset, this, &CTableWidget::OnDataChanged);
    }
}

// Gives the inner table the source's columns and titles but no rows; cell texts never enter it, as
// OnPaint reads them from the source. The widths come last because resizeSection needs the
// sections to exist.
void CTableWidget::RebuildColumns()
{
    table->clear();
    table->setColumnCount(0);
    table->setRowCount(0);
    if (!m_Source)
        return;
    const int columns = m_Source->columnCount(QModelIndex());
    table->setColumnCount(columns);
    QStringList titles;
    for (int column = 0; column < columns; ++column)
        titles.append(GetColumnTitle(column));
    table->setHorizontalHeaderLabels(titles);
    table->horizontalHeader()->setStretchLastSection(true);
    ApplyColumnWidths();
}

void CTableWidget::ApplyColumnWidths()
{
    if (!m_Source)
        return;
    // The source may have changed its column count before RebuildColumns caught up, so only
    // columns known to both sides are sized.
    const int columns = qMin(m_Source->columnCount(QModelIndex()), table->columnCount());
    for (int column = 0; column < columns; ++column)
        table->horizontalHeader()->resizeSection(
            column, m_Source->headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize().width());
}

void CTableWidget::SetFont(const QFont& font)
{
    // This height is the unit for painting, for hit tests and for the number of rows on a page: a
    // font 13 pixels high gives rows of 16. The font decides the spacing only, since OnPaint draws
    // the cell texts in FONT_ITEM_VALUE.
    m_RowHeight = QFontMetrics(font).height() + 3;
    table->viewport()->setFont(font);
    ApplyColumnWidths();
    table->viewport()->update();
}

void CTableWidget::UpdateHeaderFont()
{
    table->horizontalHeader()->setFont(GUI_GetFont(FONT_TABLE_HEADER));
    table->horizontalHeader()->setFixedHeight(GUI_GetFontLineHeight(FONT_TABLE_HEADER) + 7);
    ApplyColumnWidths();
    table->viewport()->update();
}

// No source, or a negative count from it, reads as an empty table.
U64 CTableWidget::GetRowCount() const { return m_Source ? U64(qMax(0, m_Source->rowCount(QModelIndex()))) : 0; }

QString CTableWidget::GetColumnTitle(int column) const
{
    return m_Source ? m_Source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

// Counts the rows that fit as a whole, at most the rows there are: a viewport of 105 pixels with
// rows of 20 gives 5, or 3 when the source has only 3. The partly visible row is left to OnPaint,
// and the check on the height keeps the division from a zero.
int CTableWidget::GetVisibleRowCount() const
{
    if (m_RowHeight <= 0)
        return 0;
    const int n = table->viewport()->height() / m_RowHeight;
    const U64 rows = GetRowCount();
    return m_Source && U64(n) < rows ? n : int(rows);
}

// With the bar at 50 and the offset at 3 the current row is 53. The offset may be negative or
// larger than the page when the selected row is scrolled out of sight.
U64 CTableWidget::GetCurrentRow() const { return U64(m_CursorOffset + verticalScrollBar->value()); }

// The bar's updatesEnabled state serves as the mark for a silent move: valueChanged still fires
// and the viewport still repaints, but OnScrollbarValueChanged sees the mark and emits no
// RowSelected. The slot runs inside setValue, so the mark has to stand around that call.
void CTableWidget::SetScrollValueQuietly(int value)
{
    verticalScrollBar->setUpdatesEnabled(false);
    verticalScrollBar->setValue(value);
    verticalScrollBar->setUpdatesEnabled(true);
}

// The range follows the table; a bar at its end stays at the end when the table grows.
void CTableWidget::UpdateScrollRange()
{
    const I64 rows = I64(GetRowCount());
    const int visible = GetVisibleRowCount();
    // The largest top row, so that the last page is full: 100 rows with 20 visible give 80. The
    // visible count never exceeds the rows, so this is not negative.
    const int maximum = _ClampInt(rows - visible);
    verticalScrollBar->setUpdatesEnabled(false);
    if (verticalScrollBar->maximum() != maximum) {
        // Has to be read before setRange, which changes the maximum and may pull the value in. An
        // empty range of 0 to 0 counts as being at the end too, so a table that outgrows its page
        // for the first time shows its last rows.
        const bool atEnd = verticalScrollBar->value() == verticalScrollBar->maximum();
        verticalScrollBar->setRange(0, maximum);
        if (atEnd)
            verticalScrollBar->setValue(maximum);
    }
    QScrollBar* horizontal = table->horizontalScrollBar();
    // While the horizontal bar is shown, the bottom margin grows by its height, so that the
    // vertical bar ends above it.
    frameScrollbar->setContentsMargins(0, 1, 0, horizontal->isVisible() ? horizontal->sizeHint().height() + 1 : 1);
    frameScrollbar->setVisible(maximum != 0);
    verticalScrollBar->setUpdatesEnabled(true);
}

void CTableWidget::ScrollToRow(I64 row)
{
    // setValue clamps to the bar's range, so rows added since the last paint have to be in the
    // range before the new top is set.
    UpdateScrollRange();
    const I64 rows = I64(GetRowCount());
    if (rows <= 0)
        return;
    row = qBound<I64>(0, row, rows - 1);
    const int visible = GetVisibleRowCount();
    // Puts the row in the middle of the page, except near the ends. With 1000 rows and 20 visible,
    // row 500 gives top 490, while row 995 would give 985 and is held at 980.
    I64 top = qMax<I64>(row - visible / 2, 0);
    if (top > rows - visible)
        top = rows - visible;
    // Scrolling here must not change the selection, so the offset takes up the opposite of the
    // bar's move, worked out while the old value is still there. From value 100 and offset 5, a
    // new top of 490 makes the offset -385, and the current row is still 105.
    m_CursorOffset += verticalScrollBar->value() - top;
    SetScrollValueQuietly(_ClampInt(top));
}

void CTableWidget::SelectRow(U64 row, bool notify)
{
    // Nothing scrolls here: a row outside the page becomes current out of sight. The offset is
    // taken from the bar's present value, so a caller that wants to scroll as well does that
    // first. The row is not checked against the table.
    m_CursorOffset = I64(row) - verticalScrollBar->value();
    if (notify)
        emit RowSelected(row);
    table->viewport()->update();
}

// The cursor walks towards the middle row of the page, then the page scrolls under it; at either end of the
// table the cursor walks on to the first or last row of the page.
void CTableWidget::MoveCursor(I64 delta)
{
    const int visible = GetVisibleRowCount();
    const I64 half = visible / 2;
    const I64 value = verticalScrollBar->value();
    if (delta < 0) {
        // With 20 rows visible the middle is 10: going up by one, a cursor at offset 15 moves to
        // 14, but at offset 10 it stays and the page scrolls instead.
        if (m_CursorOffset + delta >= half) {
            m_CursorOffset += delta;
            emit RowSelected(GetCurrentRow());
        } else if (value + delta >= 0) {
            // No RowSelected is emitted here because the change of the bar does it, by way of
            // OnScrollbarValueChanged.
            verticalScrollBar->setValue(_ClampInt(value + delta));
        } else {
            // The start of the table is reached. The offset is set first, the bar moves silently,
            // and one signal follows with both values final; a loud move would report the row
            // twice.
            m_CursorOffset = qMax<I64>(m_CursorOffset + delta, 0);
            SetScrollValueQuietly(verticalScrollBar->minimum());
            emit RowSelected(GetCurrentRow());
        }
    } else if (delta > 0) {
        if (m_CursorOffset + delta <= half) {
            m_CursorOffset += delta;
            emit RowSelected(GetCurrentRow());
        } else if (value + delta <= verticalScrollBar->maximum()) {
            verticalScrollBar->setValue(_ClampInt(value + delta));
        } else {
            // The last row of the last page is the last of the table: with 100 rows and 20
            // visible, 80 plus 19 is row 99. A step larger than what is left ends here as well.
            m_CursorOffset = qMin<I64>(m_CursorOffset + delta, visible - 1);
            SetScrollValueQuietly(verticalScrollBar->maximum());
            emit RowSelected(GetCurrentRow());
        }
    }
    table->viewport()->update();
}

// ---- events ----

bool CTableWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table->viewport()) {
        switch (event->type()) {
        // Returning true keeps the inner table from painting its own empty grid over the rows.
        // QPainter may work on the viewport here because the filter runs during the viewport's
        // paint event.
        case QEvent::Paint: OnPaint(); return true;
        // The press goes on to the inner table after the row is taken, so its usual handling, such
        // as focus, still happens.
        case QEvent::MouseButtonPress: OnMouseButtonPressed(static_cast<QMouseEvent*>(event)); break;
        // Consumed, since OnMouseWheelScrolled has already passed the event to the right scroll
        // bar.
        case QEvent::Wheel: OnMouseWheelScrolled(static_cast<QWheelEvent*>(event)); return true;
        default: break;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == this || watched == table))
        OnKeyPressed(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::ContextMenu && watched == this) {
        OnContextMenuRequested(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CTableWidget::OnMouseButtonPressed(QMouseEvent* event)
{
    // The position counts from the top of the viewport: y 47 with rows of 20 pixels is row 2 of
    // the page. A row height of zero, which would break the division, makes the click do nothing.
    if (m_RowHeight != 0 && event)
        OnViewportRowClicked(int(event->position().y()) / m_RowHeight);
}

void CTableWidget::OnMouseWheelScrolled(QWheelEvent* event)
{
    if (!event)
        return;
    const QPoint angle = event->angleDelta();
    if (angle.y() == 0 && angle.x() != 0) {
        QCoreApplication::sendEvent(table->horizontalScrollBar(), event);
        return;
    }
    const int delta = angle.y();
    // A bar at its limit cannot move, so the wheel moves the cursor instead. The angle, usually
    // 120 for one notch, is passed as a number of rows, and MoveCursor stops it at the edge: with
    // 30 rows on the page, one notch down at the end selects the last row. When all rows fit, the
    // bar is at both limits and the wheel moves only the cursor.
    const bool atEnd = delta < 0 && verticalScrollBar->value() == verticalScrollBar->maximum();
    const bool atStart = delta > 0 && verticalScrollBar->value() == verticalScrollBar->minimum();
    if (atEnd || atStart)
        MoveCursor(-delta);
    else
        QCoreApplication::sendEvent(verticalScrollBar, event);
}

void CTableWidget::OnKeyPressed(QKeyEvent* event)
{
    // An empty table has no row to select, so keys do nothing there.
    const I64 rows = I64(GetRowCount());
    if (!event || rows < 1)
        return;
    const int visible = GetVisibleRowCount();
    switch (event->key()) {
    case Qt::Key_Up: MoveCursor(-1); break;
    case Qt::Key_Down: MoveCursor(1); break;
    case Qt::Key_PageUp: MoveCursor(-visible); break;
    case Qt::Key_PageDown: MoveCursor(visible); break;
    // Home and End ask for a step of the whole table, which is too long for the cursor or the page
    // to take and so lands in MoveCursor's end cases, on the first or last row.
    case Qt::Key_Home: MoveCursor(-rows); break;
    case Qt::Key_End: MoveCursor(rows); break;
    default: break;
    }
}

void CTableWidget::OnRowSelected(U64 row)
{
    table->viewport()->update();
    emit RowSelected(row);
}

void CTableWidget::OnScrollbarValueChanged()
{
    table->viewport()->update();
    // The offset stays as it is when the bar moves, so the selection travels with the page: at
    // offset 10, a move from 50 to 53 takes the current row from 60 to 63, which listeners have to
    // hear about.
    if (verticalScrollBar->updatesEnabled())
        emit RowSelected(GetCurrentRow());
}

void CTableWidget::OnContextMenuRequested(QContextMenuEvent* event)
{
    auto* menu = new CPopupMenu(table);
    menu->addAction(actionGotoTime);
    menu->addAction(actionExport);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(menu, GetRowCount() > 0 && event ? event->globalPos() : QCursor::pos());
    // Only the menu goes; the two actions belong to the widget and are used again.
    delete menu;
}

void CTableWidget::OnViewportRowClicked(int row)
{
    // The row counts from the top of the page, which is just what the offset means, so the page
    // need not scroll. The signal carries the row of the table.
    m_CursorOffset = row;
    emit RowSelected(U64(I64(row) + verticalScrollBar->value()));
    table->viewport()->update();
}

void CTableWidget::OnDataChanged()
{
    // A reset that keeps the number of columns leaves the header alone, with any widths the user
    // has dragged; the new texts are read by the repaint.
    if (m_Source && m_Source->columnCount(QModelIndex()) != table->columnCount())
        RebuildColumns();
    table->viewport()->update();
}

// Paints the visible rows plus one partly visible row; nothing else is asked of the source.
void CTableWidget::OnPaint()
{
    QWidget* viewport = table->viewport();
    QPainter painter(viewport);
    painter.fillRect(viewport->rect(), GUI_GetBaseColor());
    painter.setFont(GUI_GetFont(FONT_ITEM_VALUE));
    // The range is brought up to date before the bar is read, as a bar at its end may move with
    // rows that have come since the last paint.
    UpdateScrollRange();
    painter.setBrush(Qt::transparent);
    const I64 top = verticalScrollBar->value();
    const int visible = GetVisibleRowCount();
    if (visible == 0 || m_RowHeight <= 0)
        return;
    const I64 rows = I64(GetRowCount());
    const int columns = m_Source ? m_Source->columnCount(QModelIndex()) : 0;
    QHeaderView* header = table->horizontalHeader();
    QScrollBar* horizontal = table->horizontalScrollBar();
    const int offset = horizontal->isVisible() ? horizontal->value() : 0;
    const I64 current = I64(GetCurrentRow());
    const bool focused = hasFocus() || table->hasFocus() || viewport->hasFocus();
    const QColor grid = GUI_GetColor(COLOR_TABLE_GRID_LINES);
    QList<int> alignments;
    for (int column = 0; column < columns; ++column)
        alignments.append(m_Source->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
    const int right = table->width() - 1;

    // The end is included for the partly visible row: top 50 with 5 whole rows paints rows 50 to
    // 55.
    for (I64 i = top; i <= top + visible; ++i) {
        const int y0 = int(i - top) * m_RowHeight;
        // QRect's corners are inclusive, hence the -1: row 2 of a page with rows of 20 pixels
        // covers 40 to 59. The lowest pixel line belongs to the grid, so the highlight stops one
        // above it.
        const int y1 = y0 + m_RowHeight - 1;
        const QRect row(QPoint(-1, y0), QPoint(right, y1));
        const bool isCurrent = i == current;
        if (isCurrent)
            painter.fillRect(row.adjusted(0, 0, 0, -1),
                             focused ? GUI_GetSelectionColor(true)
                                     : QApplication::palette().color(QPalette::Inactive, QPalette::Highlight));
        painter.setPen(grid);
        painter.drawLine(row.bottomLeft(), row.bottomRight());
        // Checked after the grid line is drawn, so the place after the last row still gets its
        // line, but the source is not asked for a row it does not have.
        if (!m_Source || i >= rows)
            break;
        for (int column = 0; column < columns; ++column) {
            // Section positions count from the start of the header's content, so the horizontal
            // scroll is taken off to get viewport coordinates.
            const int left = header->sectionPosition(column) - offset;
            const int cellRight =
                column + 1 < columns ? header->sectionPosition(column + 1) - offset - 1 : table->width() - 1;
            const QRect cell(QPoint(left, y0), QPoint(cellRight, y1));
            painter.setPen(isCurrent ? GUI_GetPaletteBaseColor() : grid);
            painter.drawLine(cell.topRight(), cell.bottomRight());
            const QString text = m_Source->data(m_Source->index(int(i), column), Qt::DisplayRole).toString();
            painter.setPen(isCurrent && focused ? GUI_GetSelectionTextColor(true) : GUI_GetTextColor(true));
            // The alignment is the one the source gives for the column's header. TextSingleLine
            // turns line breaks into spaces, so that a text stays within its row.
            painter.drawText(cell.adjusted(4, 0, 0, 0), alignments[column] | Qt::TextSingleLine, text);
        }
    }
}

// ---- Go To Time ----

void CTableWidget::OnActionGotoTimeTriggered()
{
    if (!m_Source)
        return;
    auto* dialog = new CInputDialog(table);
    dialog->SetTitle(QStringLiteral(" Go To Time"));
    dialog->SetLabel(QStringLiteral("Time:"));
    dialog->SetHelpText(QStringLiteral("e.g:    100s,      200.2ms,     106us,..."));
    dialog->setWindowIcon(actionGotoTime->icon());
    const QString text = dialog->GetText();
    delete dialog;
    // Only a null string ends it here; one that is empty but not null is still handed to GoToTime.
    if (text.isNull())
        return;
    GoToTime(text);
}

void CTableWidget::GoToTime(const QString& text)
{
    if (!m_Source)
        return;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    I64 t;
    // Both ways lead to whole microseconds. A bare number means seconds, so 1.5 becomes 1500000,
    // with any fraction of a microsecond cut off; a text that is not a bare number goes through
    // ParseTime and is divided by 1000.
    if (isNumber)
        t = I64(std::trunc(seconds * 1000000.0));
    else
        t = TextUtil::ParseTime(text) / 1000;
    // A negative time counts back from the sort value in row 0, column 1: with 10000000 there, an
    // input of -2 leads to 8000000. If the sum is still below zero, the input is logged and the
    // position stays.
    if (t < 0) {
        t += I64(m_Source->data(m_Source->index(0, 1), ROLE_SORT_VALUE).toULongLong());
        if (t < 0) {
            LOG_ErrorMsg(QStringLiteral("Go To Time: input value out of bounds: ") + text);
            return;
        }
    }
    // The full time goes to a source that takes it; the role channel takes an int, and a time beyond it
    // goes to the last row rather than wrapping to some early row.
    U64 row;
    if (const auto* lookup = dynamic_cast<const ITimeRowLookup*>(m_Source)) {
        row = lookup->GetRowAtTime(t);
    } else if (t <= INT_MAX) {
        // The role channel carries the time as the index's row and the role number as its column.
        // The source therefore has to make an index for a position far outside its real rows and
        // columns, and to answer it in data().
        const QModelIndex at = m_Source->index(int(t), ROLE_ROW_AT_TIME);
        row = m_Source->data(at, ROLE_ROW_AT_TIME).toULongLong();
    } else {
        const U64 rows = GetRowCount();
        row = rows ? rows - 1 : 0;
    }
    // The bar goes first, because SelectRow works out the offset from the value the bar really
    // took: row 995 with a maximum of 980 leaves the bar at 980 and the offset at 15. The bar's
    // move may report a row with the old offset on the way; the last RowSelected carries the
    // target.
    verticalScrollBar->setValue(int(qMin<U64>(row, INT_MAX)));
    table->horizontalScrollBar()->setValue(0);
    SelectRow(row, true);
}

// ---- export ----

void CTableWidget::OnActionExportTriggered()
{
    QWidget* main = GUI_GetMainWindow();
    const QString path =
        GUI_GetSaveFileName(main, main, QStringLiteral("CSV Export"), ExportPath, QStringLiteral("CSV file (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    const bool written = ExportToFile(path, &error);
    // Kept after a failure too, so the next save dialog is given the same path.
    ExportPath = path;
    if (written) {
        QString done = ExportDoneText;
        done.replace(QStringLiteral("###"), QFileInfo(path).absoluteFilePath());
        LOG_InfoMsg(done);
    } else if (!error.isEmpty()) {
        // Started from a dialog: the user is told why in a box, not only in the console.
        MSGBOX_ShowFileNotWritten(error);
    }
}

bool CTableWidget::ExportToFile(const QString& path, QString* error)
{
    if (!m_Source)
        return false;
    auto fail = [&](const QString& reason) {
        const QString text = QStringLiteral("CSV export: cannot write ") + path + QStringLiteral(": ") + reason;
        LOG_ErrorMsg(text);
        if (error)
            *error = text;
    };
    // Written whole or not at all: an existing file stays as it was when anything fails.
    QSaveFile file(path);
    // This return comes before the wait cursor and the start callback, so neither has to be
    // undone.
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file.errorString());
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const I64 rows = I64(GetRowCount());
    const int columns = m_Source->columnCount(QModelIndex());
    if (ExportStartCallback)
        ExportStartCallback(0, _ClampInt(rows * columns), ExportProgressText);
    const QByteArray lineEnd("\r\n");
    bool failed = false;
    QString reason;
    if (columns > 0) {
        QStringList fields;
        for (int column = 0; column < columns; ++column) {
            QString title = m_Source->headerData(column, Qt::Horizontal, ROLE_EXPORT_TEXT).toString().trimmed();
            if (title.isEmpty())
                title = m_Source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().trimmed();
            fields.append(_CsvField(title));
        }
        // With no columns this part is skipped and an empty file is written. A failed write stops
        // the row loop at its next check.
        failed = !FileUtil::WriteAll(file, fields.join(QLatin1Char(',')).toUtf8() + lineEnd, &reason);
        for (I64 row = 0; row < rows && !failed; ++row) {
            fields.clear();
            for (int column = 0; column < columns; ++column) {
                const QModelIndex cell = m_Source->index(int(row), column);
                QString text = m_Source->data(cell, ROLE_EXPORT_TEXT).toString();
                if (text.isEmpty())
                    text = m_Source->data(cell, Qt::DisplayRole).toString();
                fields.append(_CsvField(text));
                if (ExportStepCallback) {
                    ExportStepCallback(_ClampInt(row * columns + column));
                    // Lets the progress display repaint during a long export. User input is held
                    // back, so no click or key can start another action in the middle of it, while
                    // timers and posted events still run. Without a step callback no events are
                    // processed.
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
                }
            }
            failed = !FileUtil::WriteAll(file, fields.join(QLatin1Char(',')).toUtf8() + lineEnd, &reason);
        }
    }
    // After cancelWriting, QSaveFile refuses the commit and drops its temporary file, so a failed
    // write and a failed commit share the one report below.
    if (failed)
        file.cancelWriting();
    const bool committed = FileUtil::CommitSaveFile(file, &reason);
    if (!committed)
        fail(reason);
    // From here on success and failure run alike: the end callback pairs with the start callback,
    // and Qt stacks override cursors, so each one set needs its own restore.
    if (ExportEndCallback)
        ExportEndCallback();
    QApplication::restoreOverrideCursor();
    return committed;
}
