/*
 * Puts a row of editable filter cells between the header and the rows of a tree view and passes
 * their text to the tree's CSortFilter model. AttachView() moves the tree, its header and a new
 * vertical scroll bar into frames of this widget. Cells are numbered by visible position, filters
 * by logical column, so calls convert between the two. Many handlers just note what is due in
 * counters and flags; a single-shot timer then lets OnTimerTimeout() do layout, scroll bar, dialog
 * and finished edits in that order. Text typed into a cell is applied at once.
 */
#include "gui/framework/filterheaderview.h"

#include "gui/framework/filterdialog.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tableheader.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Cells show "<=" and ">=" as these single signs. RefreshCellTexts() puts them in and
// ApplyCellText() turns them back, so that the proxy gets the two-character forms.
constexpr QChar LESS_EQUAL(0x2264);
constexpr QChar GREATER_EQUAL(0x2265);

QFrame* _Frame(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

QVBoxLayout* _Layout(QWidget* parent, const char* name, int spacing)
{
    auto* layout = new QVBoxLayout(parent);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Nested into the outer layout rather than installed on a widget. The inner layouts start empty,
// and AttachView() fills them with the header, the tree and the scroll bar.
QVBoxLayout* _InnerLayout(QVBoxLayout* outer, const char* name)
{
    auto* layout = new QVBoxLayout();
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(0);
    outer->addLayout(layout);
    return layout;
}

} // namespace

CFilterHeaderItemDelegate::CFilterHeaderItemDelegate(QAbstractItemView* view)
    : CItemDelegate(view)
{
    GridColor = QColor(60, 60, 60);
}

void CFilterHeaderItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const
{
    CItemDelegate::updateEditorGeometry(editor, option, index);
    // The maximum size shrinks the editor at once: one that the base class sized 80 by 20 ends up
    // 79 by 19, which leaves the right and bottom pixel lines uncovered.
    editor->setMaximumSize(editor->width() - 1, editor->height() - 1);
}

bool CFilterHeaderItemDelegate::ShowEditorContextMenu(QLineEdit*, const QPoint&) { return false; }

CFilterHeaderViewVerticalScrollBar::CFilterHeaderViewVerticalScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{}

// No room is reserved for the bar inside the tree: the filter bar shows it in a frame of its own.
QSize CFilterHeaderViewVerticalScrollBar::sizeHint() const { return QSize(0, QScrollBar::sizeHint().height()); }

CFilterHeaderView::CFilterHeaderView(QWidget* parent)
    : QWidget(parent)
{
    // Creates the widgets that the rest of the constructor sets up, so it has to come first.
    SetupForm();
    m_Delegate = new CFilterHeaderItemDelegate(filterBarWidget);
    // This connection filters the rows while the user is still typing, before the editor is
    // closed.
    connect(m_Delegate, &CItemDelegate::editorTextChanged, this, &CFilterHeaderView::OnFilterBarTextChanged);

    filterBarWidget->setRowCount(1);
    filterBarWidget->setFocusPolicy(Qt::TabFocus);
    filterBarWidget->setFrameShape(QFrame::NoFrame);
    filterBarWidget->setLineWidth(0);
    filterBarWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterBarWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterBarWidget->setAutoScroll(false);
    filterBarWidget->setAutoScrollMargin(100);
    // Includes the current-changed trigger. StartEditing() and OnFilterCellClicked() count on it
    // to open the editor when another cell becomes current.
    filterBarWidget->setEditTriggers(QAbstractItemView::AllEditTriggers);
    filterBarWidget->setSelectionMode(QAbstractItemView::NoSelection);
    filterBarWidget->setWordWrap(false);
    filterBarWidget->setCornerButtonEnabled(false);
    // The hidden headers still hold the column widths and the row height that LayoutCells() and
    // UpdateFonts() set.
    filterBarWidget->horizontalHeader()->hide();
    filterBarWidget->verticalHeader()->hide();
    filterBarWidget->setShowGrid(false);
    filterBarWidget->horizontalHeader()->setStretchLastSection(true);
    filterBarWidget->setItemDelegateForRow(0, m_Delegate);
    scrollAreaFilterBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollAreaFilterBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(filterBarWidget, &QTableWidget::cellPressed, this, &CFilterHeaderView::OnFilterCellClicked);

    UpdateFonts();
    // An explicit hide keeps the bar hidden when the parent is shown; UpdateVisibility() brings it
    // up once there are rows to filter.
    frameFilterBar->hide();

    // Connected after setItemDelegateForRow(), which connects the table to the same signal. Qt
    // calls slots in the order of connection, so the table has dealt with its editor before this
    // handler runs.
    connect(m_Delegate, &QAbstractItemDelegate::closeEditor, this, &CFilterHeaderView::OnFilterCellEditorClosed);
    // Key presses arrive at the table, mouse and wheel events at its viewport, so both are
    // watched.
    filterBarWidget->installEventFilter(this);
    filterBarWidget->viewport()->installEventFilter(this);

    m_Timer = new CTimer(this);
    m_Timer->setInterval(10);
    // Single shot: OnTimerTimeout() starts the timer again while there is work, so an idle widget
    // causes no ticks.
    m_Timer->setSingleShot(true);
    connect(m_Timer, &QTimer::timeout, this, &CFilterHeaderView::OnTimerTimeout);
}

CFilterHeaderView::~CFilterHeaderView() { m_Timer->stop(); }

void CFilterHeaderView::SetupForm()
{
    setObjectName(QStringLiteral("FilterHeaderView"));
    resize(670, 485);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    frameTableHeader = _Frame(this, "frameTableHeader");
    frameTableHeader->setMinimumHeight(20);
    verticalLayout_4 = _Layout(frameTableHeader, "verticalLayout_4", 0);
    layoutTableHeader = _InnerLayout(verticalLayout_4, "layoutTableHeader");
    layoutTableHeader->setSizeConstraint(QLayout::SetMaximumSize);

    frameFilterBar = _Frame(this, "frameFilterBar");
    verticalLayout_2 = _Layout(frameFilterBar, "verticalLayout_2", 0);
    scrollAreaFilterBar = new QScrollArea(frameFilterBar);
    scrollAreaFilterBar->setObjectName(QStringLiteral("scrollAreaFilterBar"));
    scrollAreaFilterBar->setFocusPolicy(Qt::NoFocus);
    scrollAreaFilterBar->setAutoFillBackground(true);
    scrollAreaFilterBar->setFrameShape(QFrame::NoFrame);
    scrollAreaFilterBar->setWidgetResizable(true);
    scrollAreaFilterBar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    verticalLayout_3 = _Layout(scrollAreaWidgetContents, "verticalLayout_3", 0);
    filterBarWidget = new QTableWidget(scrollAreaWidgetContents);
    filterBarWidget->setObjectName(QStringLiteral("filterBarWidget"));
    verticalLayout_3->addWidget(filterBarWidget);
    scrollAreaFilterBar->setWidget(scrollAreaWidgetContents);
    verticalLayout_2->addWidget(scrollAreaFilterBar);

    frameTableView = _Frame(this, "frameTableView");
    layout = _Layout(frameTableView, "layout", 0);
    layoutTableView = _InnerLayout(layout, "layoutTableView");

    frameVerticalScrollBar = _Frame(this, "frameVerticalScrollBar");
    frameVerticalScrollBar->setMinimumWidth(20);
    verticalLayout = _Layout(frameVerticalScrollBar, "verticalLayout", 0);
    // The bottom margin is a starting value; AdjustScrollBarFrame() replaces it.
    verticalLayout->setContentsMargins(0, 0, 0, 22);
    layoutVerticalScrollBar = _InnerLayout(verticalLayout, "layoutVerticalScrollBar");
    layoutVerticalScrollBar->setSizeConstraint(QLayout::SetMaximumSize);

    // Column 0 stacks the header, the filter cells and the tree. The scroll bar frame spans all
    // three rows in column 1, so the header and the cells keep the same width as the tree when the
    // bar comes or goes.
    gridLayout->addWidget(frameTableHeader, 0, 0);
    gridLayout->addWidget(frameFilterBar, 1, 0);
    gridLayout->addWidget(frameTableView, 2, 0);
    gridLayout->addWidget(frameVerticalScrollBar, 0, 1, 3, 1);

    setTabOrder(filterBarWidget, frameTableView);
    setTabOrder(frameTableView, frameTableHeader);
    setTabOrder(frameTableHeader, scrollAreaFilterBar);
    setTabOrder(scrollAreaFilterBar, frameFilterBar);
}

void CFilterHeaderView::AttachView(QTreeView* view)
{
    if (!view)
        return;
    m_TreeView = view;
    // Read before the bar is replaced: setVerticalScrollBar() deletes the old bar, and the new one
    // reports a width of 0. The width is then fixed by hand on the new bar and its frame.
    const int barWidth = view->verticalScrollBar()->sizeHint().width();
    auto* bar = new CFilterHeaderViewVerticalScrollBar();
    view->setVerticalScrollBar(bar);
    frameVerticalScrollBar->setFixedWidth(barWidth);
    bar->setFixedWidth(barWidth);

    QHeaderView* header = view->header();
    layoutTableView->addWidget(view);
    // Adding the header to this layout makes frameTableHeader its parent, while the tree goes on
    // using it as its header. The Move and Resize case in eventFilter() deals with what follows
    // from that.
    layoutTableHeader->addWidget(header);
    frameTableHeader->setFixedHeight(header->height());
    layoutVerticalScrollBar->addWidget(bar);

    connect(header, &QHeaderView::sectionResized, this, &CFilterHeaderView::OnSectionLayoutChanged);
    connect(header, &QHeaderView::sectionMoved, this, &CFilterHeaderView::OnSectionLayoutChanged);
    connect(header, &QHeaderView::sectionCountChanged, this, &CFilterHeaderView::OnSectionCountChanged);
    // A plain QHeaderView lacks this signal, so the connection is made just for a CTableHeader.
    if (auto* table = qobject_cast<CTableHeader*>(header))
        connect(table, &CTableHeader::SectionVisibilityChanged, this, &CFilterHeaderView::OnSectionVisibilityChanged);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CFilterHeaderView::OnHScrollBarValueChanged);
    // Has to follow setVerticalScrollBar(): a connection to the old bar would have gone with it.
    connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CFilterHeaderView::OnVScrollBarRangeChanged);
    connect(view->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &CFilterHeaderView::OnHScrollBarRangeChanged);
    // The tree is watched for key presses and the header for moves and resizes.
    view->installEventFilter(this);
    header->installEventFilter(this);
    // Five passes at 10 ms each follow the layout for about 50 ms, while the moved widgets settle
    // into their new places.
    m_LayoutPasses = 5;
    StartTimer();
}

void CFilterHeaderView::UpdateFonts()
{
    const QFont& font = GUI_GetFont(FONT_TABLE_HEADER);
    const int lineHeight = GUI_GetFontLineHeight(FONT_TABLE_HEADER);
    filterBarWidget->setFont(font);
    // The style's minimum section size could be larger than the row wanted here and would override
    // it, so it is lowered before the heights are set.
    filterBarWidget->verticalHeader()->setMinimumSectionSize(1);
    filterBarWidget->verticalHeader()->setDefaultSectionSize(lineHeight + 6);
    filterBarWidget->setRowHeight(0, lineHeight + 6);
    // Table, frame and scroll area get the same fixed height as the row, so nothing is left to
    // scroll vertically. With a line height of 14 they are all 20 high, and the tree's header is
    // 21.
    filterBarWidget->setFixedHeight(lineHeight + 6);
    frameFilterBar->setFixedHeight(lineHeight + 6);
    scrollAreaFilterBar->setFixedHeight(lineHeight + 6);
    if (m_TreeView) {
        QHeaderView* header = m_TreeView->header();
        header->setFont(font);
        header->setFixedHeight(lineHeight + 7);
        // setFixedHeight() has already resized the header, so height() gives the new value.
        frameTableHeader->setFixedHeight(header->height());
    }
}

QAbstractItemModel* CFilterHeaderView::GetSourceModel() const
{
    if (!m_TreeView)
        return nullptr;
    QAbstractItemModel* model = m_TreeView->model();
    // Unwraps one proxy level. A proxy without a source is returned itself, and a tree without a
    // model gives null.
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model))
        if (proxy->sourceModel())
            return proxy->sourceModel();
    return model;
}

// Showing or hiding the cells (also when the model runs empty) drops every filter: hidden filters would
// hide rows without a trace.
void CFilterHeaderView::UpdateVisibility()
{
    QAbstractItemModel* source = GetSourceModel();
    // Rows are counted in the source model, not in the proxy. If a filter matches none of 50 rows,
    // the proxy has 0 but the source still 50, and the cells stay up so that the user can change
    // the filter.
    const bool wanted = m_Wanted && source && isVisible() && source->rowCount(QModelIndex()) > 0;
    if (wanted == !frameFilterBar->isHidden())
        return;
    // Filters go before the texts are refreshed, because the texts are read back from the proxy.
    ClearFilters();
    RefreshCellTexts();
    RequestScrollBar(2);
    frameFilterBar->setVisible(wanted);
    RequestLayout(1);
}

void CFilterHeaderView::OnDataModelReset() { UpdateVisibility(); }

// Asks for the bar's own hidden flag. isVisible() would also be false whenever a parent is hidden.
bool CFilterHeaderView::AreCellsVisible() const { return !frameFilterBar->isHidden(); }

QString CFilterHeaderView::GetCellText(int cell) const
{
    QTableWidgetItem* item = filterBarWidget->item(0, cell);
    return item ? item->text() : QString();
}

void CFilterHeaderView::StartTimer()
{
    // A running timer is left alone: restarting it on each request would put the work off for as
    // long as requests keep coming, as during a column drag.
    if (!m_Timer->isActive())
        m_Timer->start();
}

void CFilterHeaderView::RequestLayout(int passes)
{
    // The new count replaces the old one instead of adding to it, so a burst of requests does not
    // pile up passes.
    m_LayoutPasses = passes;
    StartTimer();
}

void CFilterHeaderView::RequestScrollBar(int passes)
{
    m_ScrollBarPasses = passes;
    StartTimer();
}

void CFilterHeaderView::StartEditing(int cell)
{
    QTableWidgetItem* item = filterBarWidget->item(0, cell);
    // There is no item for a cell out of range, -1 included, or for a new column that
    // RefreshCellTexts() has not filled yet.
    if (!item)
        return;
    // Taken before setCurrentCell(), after which it would be true in each case.
    const bool wasCurrent = filterBarWidget->currentColumn() == cell;
    filterBarWidget->setFocus();
    filterBarWidget->setCurrentCell(0, cell);
    // Making another cell current opens its editor by itself (every edit trigger is on).
    if (wasCurrent)
        filterBarWidget->editItem(item);
}

void CFilterHeaderView::EditCell(int cell)
{
    if (cell >= 0 && cell < filterBarWidget->columnCount())
        StartEditing(cell);
}

void CFilterHeaderView::OnSectionLayoutChanged()
{
    // Skipped while an item editor is open, because a layout pass rewrites the cell texts and can
    // change the number of columns under the editor.
    if (!CItemDelegate::ItemEditorActive)
        RequestLayout(5);
}

void CFilterHeaderView::OnSectionCountChanged()
{
    if (CItemDelegate::ItemEditorActive || !m_TreeView)
        return;
    QHeaderView* header = m_TreeView->header();
    // Hidden sections have no cell: 8 sections with 3 hidden give 5 cells.
    filterBarWidget->setColumnCount(header->count() - header->hiddenSectionCount());
    RequestLayout(5);
}

void CFilterHeaderView::OnSectionVisibilityChanged(int, bool) { OnSectionCountChanged(); }

void CFilterHeaderView::OnHScrollBarValueChanged(int value)
{
    // The scroll bar of the filter area is switched off by policy, but its value still moves the
    // contents, which keeps the cells under their columns.
    scrollAreaFilterBar->horizontalScrollBar()->setValue(value);
}

void CFilterHeaderView::OnHScrollBarRangeChanged() { RequestScrollBar(2); }

void CFilterHeaderView::OnVScrollBarRangeChanged() { RequestScrollBar(2); }

void CFilterHeaderView::OnFilterCellEditorClosed(QWidget*, QAbstractItemDelegate::EndEditHint hint)
{
    // Qt's own delegates send the submit hint for Enter and the revert hint for Escape. Other ways
    // of closing need nothing here, since the text was applied while it was typed. The rest waits
    // for the timer, as it moves the focus and must not run while the editor is being closed.
    if (hint == QAbstractItemDelegate::SubmitModelCache) {
        m_EditorSubmitted = !GetCellText(filterBarWidget->currentColumn()).isEmpty();
        // An emptied cell shows "*" again at once; its filter went while the user typed.
        if (!m_EditorSubmitted)
            RefreshCellTexts();
        m_Timer->start();
    } else if (hint == QAbstractItemDelegate::RevertModelCache) {
        m_EditorReverted = true;
        m_Timer->start();
    }
}

void CFilterHeaderView::OnFilterCellClicked(int, int column)
{
    // A press on another cell has already made it current, and that opens its editor. A press on
    // the current cell changes nothing in the table, so the editor is opened here.
    if (column == m_PressCell)
        StartEditing(column);
}

void CFilterHeaderView::OnFilterBarContextMenuRequested(QPoint pos)
{
    if (!m_TreeView)
        return;
    QHeaderView* header = m_TreeView->header();
    // Kept in a member because the dialog opens later, from the timer, when the click position is
    // gone.
    m_MenuColumn = CTableHeader::VisibleToLogical(header, filterBarWidget->columnAt(pos.x()));
    auto* menu = new CPopupMenu(filterBarWidget);
    QAction* clear = menu->addAction(QStringLiteral("Clear &All Filters"));
    QAction* set = menu->addAction(QStringLiteral("&Set Filter..."));
    connect(clear, &QAction::triggered, this, &CFilterHeaderView::OnActionClearAllFiltersTriggered);
    connect(set, &QAction::triggered, this, &CFilterHeaderView::OnActionSetFilterTriggered);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(menu, filterBarWidget->viewport()->mapToGlobal(pos));
    delete menu;
    filterBarWidget->setFocus();
}

bool CFilterHeaderView::OnTreeViewKeyPressed(QKeyEvent* event)
{
    if (!m_TreeView)
        return false;
    // The focus test stops a loop: OnFilterBarKeyPressed() sends Up from the cells to the tree,
    // which passes through here, and without the test it would lead straight back into the cells.
    if (event->key() == Qt::Key_Up && AreCellsVisible() && !filterBarWidget->hasFocus()) {
        const QModelIndex current = m_TreeView->currentIndex();
        // Row 0 alone is not enough, as the first child of any item is row 0 too; only a row
        // without a parent is at the top.
        if (current.isValid() && current.row() == 0 && !current.parent().isValid()) {
            StartEditing(CTableHeader::LogicalToVisible(m_TreeView->header(), current.column()));
            return true;
        }
    }
    if (event->key() == Qt::Key_Tab) {
        StartEditing(0);
        return true;
    }
    return false;
}

bool CFilterHeaderView::OnFilterBarKeyPressed(QKeyEvent* event)
{
    if (!m_TreeView || (event->key() != Qt::Key_Down && event->key() != Qt::Key_Up))
        return false;
    // A copy is sent because the original is still being delivered to the table. sendEvent() also
    // runs the event filters on the tree, so the copy reaches OnTreeViewKeyPressed() first.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
    QCoreApplication::sendEvent(m_TreeView, &copy);
    ApplyCurrentCell();
    return true;
}

void CFilterHeaderView::ApplyCellText(int cell, QString text)
{
    auto* proxy = m_TreeView ? qobject_cast<CSortFilter*>(m_TreeView->model()) : nullptr;
    if (!proxy)
        return;
    // Back to the form the proxy is given: a cell showing the single sign followed by 10 is passed
    // on as "<=10".
    text.replace(LESS_EQUAL, QStringLiteral("<="));
    text.replace(GREATER_EQUAL, QStringLiteral(">="));
    proxy->SetColumnFilter(CTableHeader::VisibleToLogical(m_TreeView->header(), cell), text);
    // The filter may have removed or moved the current row. An invalid index has an empty
    // rectangle, which intersects nothing, so that case also selects the top row.
    const QRect current = m_TreeView->visualRect(m_TreeView->currentIndex());
    if (!m_TreeView->viewport()->rect().intersects(current))
        MakeTopLeftCurrent();
    RequestScrollBar(2);
}

void CFilterHeaderView::OnFilterBarTextChanged(QString text)
{
    // Set while RefreshCellTexts() writes to the cells, so that its own texts are not taken for
    // user input.
    if (m_UpdatingCells)
        return;
    ApplyCellText(filterBarWidget->currentColumn(), text);
}

void CFilterHeaderView::ApplyCurrentCell()
{
    if (!m_TreeView)
        return;
    m_TreeView->setFocus();
    const int cell = filterBarWidget->currentColumn();
    // The text is read back from the cell, not from the editor. After a revert this puts the
    // filter shown in the cell in place of the one applied during typing.
    ApplyCellText(cell, GetCellText(cell));
    RefreshCellTexts();
    RequestScrollBar(2);
}

void CFilterHeaderView::MakeTopLeftCurrent()
{
    // With no rows, indexAt() returns an invalid index, and the tree is left without a current
    // item.
    if (m_TreeView)
        m_TreeView->setCurrentIndex(m_TreeView->indexAt(QPoint(0, 0)));
}

void CFilterHeaderView::ClearFilters()
{
    if (auto* proxy = m_TreeView ? qobject_cast<CSortFilter*>(m_TreeView->model()) : nullptr) {
        proxy->ClearColumnFilters();
        proxy->Refilter();
    }
}

void CFilterHeaderView::OnActionClearAllFiltersTriggered()
{
    ClearFilters();
    RefreshCellTexts();
    RequestScrollBar(2);
    MakeTopLeftCurrent();
    if (m_TreeView)
        m_TreeView->setFocus();
}

void CFilterHeaderView::OnActionSetFilterTriggered()
{
    // Just a flag: the dialog is opened by the timer, not from inside the menu's signal.
    m_DialogPending = true;
    StartTimer();
}

void CFilterHeaderView::LayoutCells()
{
    if (!m_TreeView)
        return;
    QHeaderView* header = m_TreeView->header();
    const int visible = header->count() - header->hiddenSectionCount();
    if (filterBarWidget->columnCount() != visible)
        filterBarWidget->setColumnCount(visible);
    int total = 0;
    for (int i = 0; i < visible; ++i) {
        // The cell index has to be converted: with logical column 1 of three hidden and the order
        // unchanged, cell 1 takes the width of logical column 2.
        const int width = header->sectionSize(CTableHeader::VisibleToLogical(header, i));
        filterBarWidget->setColumnWidth(i, width);
        total += width;
    }
    // The table is as wide as the visible sections together, so that it scrolls sideways in step
    // with the tree. Sections of 100, 60 and 40 give 200.
    filterBarWidget->setFixedWidth(total);
    scrollAreaFilterBar->verticalScrollBar()->setRange(0, 0);
    scrollAreaFilterBar->setFixedHeight(filterBarWidget->height());
}

void CFilterHeaderView::RefreshCellTexts()
{
    if (!m_TreeView)
        return;
    QHeaderView* header = m_TreeView->header();
    auto* proxy = qobject_cast<CSortFilter*>(m_TreeView->model());
    // Guards the loop below; see OnFilterBarTextChanged().
    m_UpdatingCells = true;
    for (int i = 0; i < filterBarWidget->columnCount(); ++i) {
        QString text =
            proxy ? proxy->GetColumnFilterText(CTableHeader::VisibleToLogical(header, i)) : QStringLiteral("*");
        text.replace(QStringLiteral("<="), QString(LESS_EQUAL));
        text.replace(QStringLiteral(">="), QString(GREATER_EQUAL));
        QTableWidgetItem* item = filterBarWidget->item(0, i);
        // Columns added by setColumnCount() come without an item. The table owns the new item
        // after setItem() and deletes it when the column goes.
        if (!item) {
            item = new QTableWidgetItem();
            filterBarWidget->setItem(0, i, item);
        }
        item->setFlags(Qt::ItemIsEditable | Qt::ItemIsEnabled);
        item->setText(text);
    }
    m_UpdatingCells = false;
}

void CFilterHeaderView::AdjustScrollBarFrame()
{
    if (!m_TreeView)
        return;
    QScrollBar* vertical = m_TreeView->verticalScrollBar();
    // Nothing to scroll means no frame, and the tree gets its width. That can make the horizontal
    // bar come or go, which is why callers ask for two passes: the second one sees the result of
    // the first.
    const bool hasRange = vertical->minimum() < vertical->maximum();
    frameVerticalScrollBar->setVisible(hasRange);
    const bool both = hasRange && m_TreeView->horizontalScrollBar()->isVisible();
    // The margin ends the vertical bar above the horizontal one: a horizontal bar 17 high gives a
    // margin of 17, a hidden one gives 0.
    verticalLayout->setContentsMargins(0, 0, 0, both ? m_TreeView->horizontalScrollBar()->height() : 0);
}

void CFilterHeaderView::RunFilterDialog()
{
    auto* proxy = m_TreeView ? qobject_cast<CSortFilter*>(m_TreeView->model()) : nullptr;
    if (!proxy)
        return;
    auto* dialog = new CFilterHeaderDialog(this);
    dialog->setWindowTitle(QStringLiteral("Set Filter"));
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("funnel-small.png")));
    const int column = m_MenuColumn;
    const int cell = CTableHeader::LogicalToVisible(m_TreeView->header(), column);
    dialog->SetFilter(proxy->GetColumnFilter(column));
    if (GUI_ExecDialog(dialog) == QDialog::Accepted) {
        // The record is set by logical column and takes effect in the rows with Refilter(); the
        // cell texts are then read back from the proxy.
        proxy->SetColumnFilterRecord(column, dialog->GetFilter());
        proxy->Refilter();
        RefreshCellTexts();
        RequestScrollBar(2);
    }
    // Returns to the cell the menu was opened on, after Cancel too. If another cell was current,
    // this also opens the editor.
    filterBarWidget->setCurrentCell(0, cell);
    // The dialog has a parent and would otherwise live as long as this widget, one more for each
    // use.
    delete dialog;
}

void CFilterHeaderView::OnTimerTimeout()
{
    // Comes first because showing or hiding the cells requests passes, which this same tick can
    // then begin to work off.
    UpdateVisibility();
    bool worked = false;
    if (m_LayoutPasses > 0) {
        --m_LayoutPasses;
        LayoutCells();
        RefreshCellTexts();
        // A layout pass can change what the scroll bars need, so at least one scroll bar pass
        // follows in the same tick.
        m_ScrollBarPasses = qMax(m_ScrollBarPasses, 1);
        worked = true;
    }
    if (m_ScrollBarPasses > 0) {
        --m_ScrollBarPasses;
        AdjustScrollBarFrame();
        worked = true;
    }
    if (m_DialogPending) {
        // Cleared before the call: the dialog runs its own event loop, in which this timer can
        // fire again, and a flag still set would open a second dialog.
        m_DialogPending = false;
        RunFilterDialog();
        worked = true;
    }
    if (m_EditorSubmitted || m_EditorReverted) {
        const bool submitted = m_EditorSubmitted;
        ApplyCurrentCell();
        if (submitted && m_TreeView) {
            // Hands the Enter that closed the editor on to the tree, so that one key press both
            // sets the filter and acts on the current row. A reverted edit sends none.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
            QCoreApplication::sendEvent(m_TreeView, &enter);
        }
        m_EditorSubmitted = false;
        m_EditorReverted = false;
    }
    // Another tick follows each tick that worked through a pass or the dialog. RequestLayout(5)
    // thus gives five working ticks and, if nothing else comes in, a sixth that finds nothing to
    // do and stops.
    if (worked)
        m_Timer->start();
    else
        m_Timer->stop();
}

bool CFilterHeaderView::eventFilter(QObject* watched, QEvent* event)
{
    const bool onCells = watched == filterBarWidget || watched == filterBarWidget->viewport();
    switch (event->type()) {
    case QEvent::ContextMenu:
        if (onCells) {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            // The menu handler expects viewport coordinates, but an event sent to the table itself
            // carries the table's own.
            const QPoint pos = watched == filterBarWidget
                                   ? filterBarWidget->viewport()->mapFrom(filterBarWidget, menuEvent->pos())
                                   : menuEvent->pos();
            OnFilterBarContextMenuRequested(pos);
            event->accept();
            return true;
        }
        break;
    case QEvent::Wheel:
        if (watched == filterBarWidget->viewport() && m_TreeView) {
            // Lets the wheel scroll the rows when the pointer is over the cells; returning true
            // keeps the table from handling it as well.
            QCoreApplication::sendEvent(m_TreeView->viewport(), event);
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        // The cell that was current before the press: a press on it opens its editor.
        if (watched == filterBarWidget->viewport())
            m_PressCell = filterBarWidget->currentColumn();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // The tree view places its header above its own viewport, as if it were still its child: in the
        // header's frame that is outside the frame (a blank header until a relayout). It fills its frame.
        if (m_TreeView && watched == m_TreeView->header()) {
            QHeaderView* header = m_TreeView->header();
            const QRect frame(QPoint(0, 0), frameTableHeader->size());
            // setGeometry() sends Move and Resize events that come back to this case. The
            // comparison ends the recursion once the header fills the frame, and the parent test
            // leaves a header alone that is not in the frame.
            if (header->parentWidget() == frameTableHeader && header->geometry() != frame)
                header->setGeometry(frame);
        }
        break;
    case QEvent::KeyPress:
        if (watched == m_TreeView)
            return OnTreeViewKeyPressed(static_cast<QKeyEvent*>(event));
        if (watched == filterBarWidget)
            return OnFilterBarKeyPressed(static_cast<QKeyEvent*>(event));
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void CFilterHeaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Several passes, because the tree and its header may still change size after this event.
    RequestLayout(5);
}
