// The model-view window: construction, set-up of view and model, fonts, preferences, device events, lazy item
// updates, change marks and colours. Items are in mvwitems.cpp, columns in mvwcolumns.cpp, tree-state
// backups in mvwstate.cpp.
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/widgetutil.h"

#include "gui/framework/colors.h"
#include "gui/framework/filterheaderview.h"
#include "gui/framework/fonts.h"
#include "gui/framework/input.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/palette.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"

#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/sysvars.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

bool _FilterBarsDisabled()
{
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_FILTER_BARS_DISABLED);
    return row && SysVars::GetValue(row) != 0;
}

// A change colour that is fully transparent means "no mark".
QColor _ChangeColor(U8 state, bool foreground, const QColor& fallback)
{
    const QColor color = GUI_GetKindColor(state, foreground);
    return color.alpha() == 0 ? fallback : color;
}

} // namespace

CModelViewWindow::CModelViewWindow(QWidget* parent, const QString& name, Qt::WindowFlags flags)
    : CWindow(parent, name, flags)
{
    m_RowHeight = GUI_GetFontLineHeight(FONT_ITEM_NAME) + 3;
    m_StepsAged = GetDeliveredStepCount();
    m_UpdateTimer = new CTimer(this);
    m_WatchdogTimer = new CTimer(this);
    if (name.isEmpty())
        setObjectName(QStringLiteral("ModelViewWindow"));

    resize(220, 245);
    actionExpandAll =
        GUI_MakeAction(this, "actionExpandAll", QStringLiteral("E&xpand All"), QStringLiteral("Expand All"), QString(),
                       QStringLiteral("Alt++"), false, "toggle-small-expand-all.png");
    actionCollapseAll =
        GUI_MakeAction(this, "actionCollapseAll", QStringLiteral("C&ollapse All"), QStringLiteral("Collapse All"),
                       QString(), QStringLiteral("Alt+-"), false, "toggle-small-all.png");
    actionDisplayAsBinary = GUI_MakeAction(
        this, "actionDisplayAsBinary", QStringLiteral("&Binary"), QStringLiteral("Show Value in Binary Representation"),
        QStringLiteral("Show Values in Binary Representation"), QStringLiteral("3"), true, nullptr);
    actionDisplayAsDec = GUI_MakeAction(
        this, "actionDisplayAsDec", QStringLiteral("&Decimal"), QStringLiteral("Show Value in Decimal Representation"),
        QStringLiteral("Show Values in Decimal Representation"), QStringLiteral("2"), true, nullptr);
    actionDisplayAsHex =
        GUI_MakeAction(this, "actionDisplayAsHex", QStringLiteral("&Hexadecimal"),
                       QStringLiteral("Show Value in Hexadecimal Representation"),
                       QStringLiteral("Show Values in Hexadecimal Representation"), QStringLiteral("1"), true, nullptr);
    actionDisplayAsChar =
        GUI_MakeAction(this, "actionDisplayAsChar", QStringLiteral("&Character"),
                       QStringLiteral("Show Value in Charachter Representation"),
                       QStringLiteral("Show Values in Charachter Representation"), QStringLiteral("4"), true, nullptr);
    actionRefreshItem = GUI_MakeAction(this, "actionRefreshItem", QStringLiteral("&Refresh Item"),
                                       QStringLiteral("Refresh Selected Item"), QStringLiteral("Refresh Selected Item"),
                                       QString(), false, "new.png");
    actionRefreshAll =
        GUI_MakeAction(this, "actionRefreshAll", QStringLiteral("Refres&h All"), QStringLiteral("Refresh All Items"),
                       QStringLiteral("Refresh All Items"), QString(), false, nullptr);
    actionToggleFilterBar = GUI_MakeAction(this, "actionToggleFilterBar", QStringLiteral("&Filter Bar"),
                                           QStringLiteral("Show Filter Bar"), QString(), QString(), true, nullptr);
    actionToggleFilterBar->setIconText(QStringLiteral("Show Filter Bar"));
    setWindowTitle(objectName());
    setMinimumSize(0, 0);
    setMaximumSize(65535, 65535);
    setContextMenuPolicy(Qt::CustomContextMenu);
    AddDisplayFormatActions();

    CModelViewWindow::ConnectSignals();
    CModelViewWindow::SetActive(true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    SetFlag(WINDOW_FLAG_ACCEPT_DROPS, true);
    m_UpdateTimer->setInterval(10);
    m_UpdateTimer->setSingleShot(true);
    m_WatchdogTimer->setInterval(1000);
    m_WatchdogTimer->setSingleShot(true);
}

CModelViewWindow::~CModelViewWindow()
{
    UnregisterDeviceListener();
    // The base destructors hide the view, which still asks the model; the model must not ask this window.
    if (m_Model && m_Model->GetOwner() == this)
        m_Model->ReleaseOwner();
    // Hiding the view changes its scroll ranges, which must not reach the slots of a window being destroyed.
    if (m_View) {
        m_View->verticalScrollBar()->disconnect(this);
        m_View->horizontalScrollBar()->disconnect(this);
    }
    ClearStateBackup();
}

void CModelViewWindow::ConnectSignals()
{
    Connect(actionExpandAll, SIGNAL(triggered()), this, SLOT(OnActionExpandAllTriggered()));
    Connect(actionCollapseAll, SIGNAL(triggered()), this, SLOT(OnActionCollapseAllTriggered()));
    Connect(actionToggleFilterBar, SIGNAL(triggered()), this, SLOT(OnActionToggleFilterBarTriggered()));
    for (QAction* action : {actionDisplayAsHex, actionDisplayAsDec, actionDisplayAsBinary, actionDisplayAsChar})
        Connect(action, SIGNAL(triggered()), this, SLOT(OnItemDisplayFormatActionTriggered()));
    Connect(actionRefreshItem, SIGNAL(triggered()), this, SLOT(OnActionRefreshItemTriggered()));
    Connect(actionRefreshAll, SIGNAL(triggered()), this, SLOT(OnActionRefreshAllTriggered()));
    Connect(m_UpdateTimer, SIGNAL(timeout()), this, SLOT(OnUpdateTimerTimeout()));
    Connect(m_WatchdogTimer, SIGNAL(timeout()), this, SLOT(OnWatchdogTimerTimeout()));
    // The context menu of the window (custom policy) comes in window coordinates.
    Connect(this, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(ShowContextMenu(QPoint)));
    installEventFilter(this);
}

// ---- set-up ----

void CModelViewWindow::SetView(CTreeView* view, bool withFilterBar)
{
    if (!view)
        return;
    m_View = view;
    m_Header = view->header();
    if (withFilterBar) {
        m_FilterBar = new CFilterHeaderView(this);
        m_FilterBar->AttachView(view);
        m_FilterBar->installEventFilter(this);
        setCentralWidget(m_FilterBar);
    }
    setFocusProxy(view->viewport());
    connect(m_Header, SIGNAL(sectionResized(int, int, int)), this, SLOT(OnColumnResized(int)));
    connect(m_Header, SIGNAL(sortIndicatorChanged(int, Qt::SortOrder)), this,
            SLOT(OnSortIndicatorChanged(int, Qt::SortOrder)));
    connect(m_Header, SIGNAL(sectionHandleDoubleClicked(int)), this, SLOT(OnTableHeaderColDividerDoubleClicked(int)));
    m_Header->viewport()->installEventFilter(this);
    connect(view, SIGNAL(collapsed(QModelIndex)), this, SLOT(OnItemCollapsed(QModelIndex)));
    connect(view, SIGNAL(expanded(QModelIndex)), this, SLOT(OnItemExpanded(QModelIndex)));
    connect(view, SIGNAL(AboutToExpand(QModelIndex)), this, SLOT(OnItemAboutToExpand(QModelIndex)));
    connect(view, SIGNAL(AboutToCollapse(QModelIndex)), this, SLOT(OnItemAboutToCollapse(QModelIndex)));
    connect(view, &QTreeView::expanded, this, [this](const QModelIndex& index) { _NoteExpanded(index); });
    connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& index) { _NoteCollapsed(index); });
    connect(view->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(OnScrollBarValueChanged()));
    connect(view->horizontalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(OnScrollBarValueChanged()));
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

void CModelViewWindow::SetFilterHeaderView(CFilterHeaderView* bar)
{
    if (!bar)
        return;
    m_FilterBar = bar;
    SetView(qobject_cast<CTreeView*>(bar->GetTreeView()), false);
}

void CModelViewWindow::SetModel(CTableModel* model, CSortFilter* proxy)
{
    m_Model = model;
    if (!m_View || !model)
        return;
    QItemSelectionModel* oldSelection = m_View->selectionModel();
    CSortFilter* filter = proxy ? proxy : new CSortFilter(m_View, model);
    m_Proxy = filter;
    filter->setSourceModel(model);
    m_View->setModel(filter);
    if (oldSelection && oldSelection != m_View->selectionModel())
        delete oldSelection;
    QItemSelectionModel* selection = m_View->selectionModel();
    disconnect(selection, nullptr, this, nullptr);
    connect(selection, SIGNAL(currentChanged(QModelIndex, QModelIndex)), this,
            SLOT(OnSelectionChanged(QModelIndex, QModelIndex)));
    connect(filter, SIGNAL(dataChanged(QModelIndex, QModelIndex)), this, SLOT(OnDataChanged(QModelIndex, QModelIndex)));
    connect(model, &QAbstractItemModel::modelReset, this, &CModelViewWindow::_ScheduleColumnFit);
    connect(model, &QAbstractItemModel::layoutChanged, this, &CModelViewWindow::_ScheduleColumnFit);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CModelViewWindow::_ScheduleColumnFit);
    connect(model, &QAbstractItemModel::dataChanged, this, &CModelViewWindow::_ScheduleColumnFitFor);
    if (m_FilterBar) {
        // The cells go with the rows: a model that runs empty hides them and drops the filters.
        connect(model, &QAbstractItemModel::modelReset, m_FilterBar, &CFilterHeaderView::OnDataModelReset);
        connect(model, &QAbstractItemModel::rowsInserted, m_FilterBar, &CFilterHeaderView::OnDataModelReset);
        connect(model, &QAbstractItemModel::rowsRemoved, m_FilterBar, &CFilterHeaderView::OnDataModelReset);
    }
}

CItemDelegate* CModelViewWindow::GetDelegate() const
{
    return m_View ? qobject_cast<CItemDelegate*>(m_View->itemDelegate()) : nullptr;
}

// ---- CWindow operations ----

bool CModelViewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (m_View) {
        QWidget* viewport = m_View->viewport();
        if (event->type() == QEvent::KeyPress && (watched == m_View || watched == viewport))
            OnKeyPressed(static_cast<QKeyEvent*>(event));
        // A press on the header: the user sorts or sizes the columns, whose widths are then theirs.
        if (m_Header && watched == m_Header->viewport() && event->type() == QEvent::MouseButtonPress)
            KeepColumnWidths();
        if (watched == viewport) {
            switch (event->type()) {
            case QEvent::MouseMove: OnMouseMoved(static_cast<QMouseEvent*>(event)); break;
            case QEvent::MouseButtonPress: OnContentAreaClicked(static_cast<QMouseEvent*>(event)); break;
            case QEvent::MouseButtonDblClick: OnTableAreaDoubleClicked(static_cast<QMouseEvent*>(event)); break;
            default: break;
            }
        }
    }
    return CWindow::eventFilter(watched, event);
}

void CModelViewWindow::Clear()
{
    if (m_Model)
        m_Model->Clear();
    m_FittedWidths.clear();
    emit ContentChanged();
}

void CModelViewWindow::Repaint()
{
    if (!IsVisible())
        return;
    if (m_Model) {
        const int rows = GetRowCount(true);
        const int columns = qMin(GetColumnCount(), m_Model->columnCount(QModelIndex()));
        if (rows > 0 && columns > 0)
            m_Model->NotifyDataChanged(m_Model->index(0, 0), m_Model->index(rows - 1, columns - 1));
    }
    update();
}

void CModelViewWindow::Update(U32)
{
    CInput::Instance();
    // The first request runs as a queued call: it goes before Qt's repaint requests (posted at low priority),
    // so that the first paint after a halt already shows the values the cache can answer instead of a paint
    // before the update and another after it. Requests that follow while one is on its way (halts in quick
    // succession) are gathered into one update by the timer.
    if (m_UpdateQueued || m_UpdateTimer->isActive()) {
        m_UpdateQueued = false;
        m_UpdateTimer->start(10);
        return;
    }
    m_UpdateQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_UpdateQueued)
                return;
            m_UpdateQueued = false;
            OnUpdateTimerTimeout();
        },
        Qt::QueuedConnection);
}

void CModelViewWindow::SetFont(int id, QFont&)
{
    if (!m_View)
        return;
    if (id == FONT_APP || id == FONT_TABLE_HEADER) {
        if (m_FilterBar)
            m_FilterBar->UpdateFonts();
    } else if (id == FONT_ITEM_NAME || id == FONT_ITEM_VALUE) {
        m_RowHeight = qMax(GUI_GetFontLineHeight(FONT_ITEM_NAME), GUI_GetFontLineHeight(FONT_ITEM_VALUE)) + 3;
    } else {
        return;
    }
    Repaint();
    ResizeColumns(true);
}

void CModelViewWindow::SetPreference(int id, I64 value)
{
    switch (id) {
    case PREF_FILTER_BARS_DISABLED:
        SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN));
        break;
    case PREF_RESIZE_COL_ON_EXPAND: SetFlag(WINDOW_FLAG_RESIZE_ON_EXPAND, value != 0); break;
    case PREF_RESIZE_COL_ON_COLLAPSE: SetFlag(WINDOW_FLAG_RESIZE_ON_COLLAPSE, value != 0); break;
    default: break;
    }
}

void CModelViewWindow::SetSrcLanguage(ELF_SRC_LANG)
{
    ClearCurrentItem();
    SetSortIndicator(-1, -1);
}

void CModelViewWindow::SetEnabled(bool enabled)
{
    if (enabled != IsEnabled())
        Repaint();
    CWindow::SetEnabled(enabled);
}

void CModelViewWindow::SetActive(bool active)
{
    if (active != IsActive())
        Repaint();
    CWindow::SetActive(active);
}

void CModelViewWindow::ScrollToTop()
{
    if (m_View)
        m_View->verticalScrollBar()->setValue(m_View->verticalScrollBar()->minimum());
}

void CModelViewWindow::ScrollToBottom()
{
    if (m_View)
        m_View->verticalScrollBar()->setValue(m_View->verticalScrollBar()->maximum());
}

void CModelViewWindow::ScrollBy(int dx, int dy)
{
    if (!m_View)
        return;
    m_View->verticalScrollBar()->setValue(m_View->verticalScrollBar()->value() + dy);
    m_View->horizontalScrollBar()->setValue(m_View->horizontalScrollBar()->value() + dx);
}

void CModelViewWindow::ApplyEditFocus()
{
    if (m_FilterBar && TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN))
        m_FilterBar->EditCell(0);
}

void CModelViewWindow::SetDisplayFormat(int format)
{
    if (m_Model)
        m_Model->ClearCache(CACHE_DISPLAY_FORMAT);
    emit DisplayFormatChanged(format);
    Repaint();
}

bool CModelViewWindow::IsEmpty() { return GetRowCount(true) == 0; }

bool CModelViewWindow::IsVisible() { return CWindow::IsVisible() || m_ItemUpdateMode == 1 || m_ItemUpdateMode == 2; }

void CModelViewWindow::OnDragEnter(QDragEnterEvent* event)
{
    if (event && event->mimeData() && event->mimeData()->hasFormat(QStringLiteral("text/plain")) && m_View &&
        m_View->dragDropMode() != QAbstractItemView::NoDragDrop)
        event->acceptProposedAction();
}

void CModelViewWindow::OnFlagChanged(WINDOW_FLAGS flags, bool on)
{
    if (flags == WINDOW_FLAG_FILTER_BAR_SHOWN && m_FilterBar) {
        m_FilterBar->SetFilterBarWanted(on && !_FilterBarsDisabled());
        m_FilterBar->OnDataModelReset();
    } else if (flags == WINDOW_FLAG_ACCEPT_DROPS) {
        if (m_FilterBar) {
            m_FilterBar->setAcceptDrops(on);
            if (m_View)
                m_View->setAcceptDrops(on);
        }
        setAcceptDrops(on);
    }
}

void CModelViewWindow::_ScheduleColumnFit()
{
    m_FitAllColumns = true;
    _ScheduleFit();
}

// Changed cells widen only their own columns: the others' texts are as they were at the last fit.
void CModelViewWindow::_ScheduleColumnFitFor(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (!m_FitColumnsPending)
        return;
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        _ScheduleColumnFit();
        return;
    }
    m_FitFirstColumn = std::min(m_FitFirstColumn, std::min(topLeft.column(), bottomRight.column()));
    m_FitLastColumn = std::max(m_FitLastColumn, std::max(topLeft.column(), bottomRight.column()));
    _ScheduleFit();
}

void CModelViewWindow::_ScheduleFit()
{
    if (!m_FitColumnsPending || m_FitScheduled)
        return;
    // Once the view has laid the rows out; changes in a row gather into one fit.
    m_FitScheduled = true;
    QTimer::singleShot(0, this, &CModelViewWindow::_FitColumnsToContents);
}

void CModelViewWindow::FitColumnsAgain()
{
    m_FitColumnsPending = true;
    _ScheduleColumnFit();
}

void CModelViewWindow::_FitColumnsToContents()
{
    m_FitScheduled = false;
    // Rows loaded before the view comes out from behind the empty panel are fitted once it has: a fit lays the
    // rows out, and a long list's layout would come on top of its load.
    if (m_FitColumnsPending && m_View && !m_View->isVisibleTo(this) && GetRowCount(false) > 0) {
        m_FitHeld = true;
        return;
    }
    const bool all = std::exchange(m_FitAllColumns, false);
    const int first = std::exchange(m_FitFirstColumn, INT_MAX);
    const int last = std::exchange(m_FitLastColumn, -1);
    if (m_FitColumnsPending && m_View && IsVisible() && GetRowCount(false) > 0) {
        if (all)
            ResizeColumns(false);
        else
            _ResizeColumns(false, first, last);
        emit ColumnsFitted();
    }
}

void CModelViewWindow::OnVisibilityChanged(bool visible)
{
    if (visible && GetRowCount(false) == 0)
        Reload();
    FixNarrowColumns();
    if (visible)
        _ScheduleColumnFit();
    CWindow::OnVisibilityChanged(visible);
}

void CModelViewWindow::OnContentChanged()
{
    if (m_View) {
        setFocusProxy(m_View->viewport());
        m_View->setIndentation(IsFlatList() ? 0 : m_Indentation);
    }
    if (IsOpen()) {
        ClearCurrentItem();
        SetSortIndicator(-1, -1);
    }
    CWindow::OnContentChanged();
    FixNarrowColumns();
    if (m_View && m_View->isVisibleTo(this) && std::exchange(m_FitHeld, false))
        _ScheduleFit();
}

void CModelViewWindow::OnFocusChanged(bool focus)
{
    CWindow::OnFocusChanged(focus);
    // The selection colours follow the focus.
    UpdateViewport();
}

// ---- device events ----

void CModelViewWindow::OnDeviceDisconnectDone()
{
    InvalidateValues();
    CWindow::OnDeviceDisconnectDone();
}

void CModelViewWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    if (mode == GO_USER) {
        AgeChangeStates(3);
        // A halt that follows at once asks every shown row again, which repaints them with the aged marks.
        ShowRunningLater([this] { Repaint(); });
    }
    if (IsEmpty())
        update();
    if (TestFlag(WINDOW_FLAG_ACTIVATE_ON_HALT))
        StartDeactivateTimer(500);
    UpdateActions();
}

void CModelViewWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    if (m_Model)
        m_Model->ClearCache(CACHE_UPDATE_STATE);
    CWindow::OnDeviceHaltDone(pc, reason);
}

void CModelViewWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    InvalidateValues();
    CWindow::OnDeviceResetDone(pc, mode);
}

void CModelViewWindow::OnDeviceStepped(U32 pc)
{
    if (m_Model) {
        _AgeForStep(false);
        // Asked already, the rows would read their values a second time.
        if (m_StepAsked != GetDeliveredStepCount())
            m_Model->ClearCache(CACHE_UPDATE_STATE);
    }
    CWindow::OnDeviceStepped(pc);
}

void CModelViewWindow::NoteRowsAskedForStep() { m_StepAsked = GetDeliveredStepCount(); }

void CModelViewWindow::_AgeForStep(bool fromValueNotice)
{
    const U64 delivered = GetDeliveredStepCount();
    if (fromValueNotice ? delivered == m_StepsAged
                        : std::exchange(m_AgedAheadOfStep, false) && delivered == m_StepsAged)
        return;
    m_StepsAged = delivered;
    m_AgedAheadOfStep = fromValueNotice;
    if (IsVisible())
        AgeChangeStates(1);
    else
        m_Model->ClearCache(CACHE_CHANGE_STATE);
}

void CModelViewWindow::OnDeviceWriteAccess(bool)
{
    if (!IsEnabled())
        return;
    if (m_Model)
        m_Model->ClearCache(CACHE_UPDATE_STATE);
    Update(U32(CDevice::Instance()->GetPC()));
}

// ---- item updates ----

void CModelViewWindow::UpdateItems()
{
    if (!m_Model || !IsOpen())
        return;
    // A queued step will halt again at once; its own halt asks then.
    if (CDevice::Instance()->IsJobPending(JT_ANY_STEP))
        return;
    // One notification per run of updated rows that follow each other both in the view and under one
    // parent in the model: a notification per row cost more than the update itself on long lists.
    const QModelIndexList items = GetItemsToUpdate(0);
    std::vector<std::pair<QModelIndex, QModelIndex>> runs;
    int topFirst = INT_MAX;
    int topLast = -1;
    int topUpdated = 0;
    int topRuns = 0;
    QModelIndex first;
    QModelIndex last;
    const auto endRun = [&] {
        if (!last.isValid())
            return;
        runs.emplace_back(first, last);
        if (!last.parent().isValid())
            ++topRuns;
    };
    for (const QModelIndex& index : items) {
        // Negative: nothing the model could ask for the item, so nothing to repaint either.
        const bool updated = IsItemUpdateRequired(index) && m_Model->UpdateItem(index) > 0;
        if (updated && !index.parent().isValid()) {
            topFirst = std::min(topFirst, index.row());
            topLast = std::max(topLast, index.row());
            ++topUpdated;
        }
        if (updated && last.isValid() && index.row() == last.row() + 1 && index.parent() == last.parent()) {
            last = index;
            continue;
        }
        endRun();
        first = last = updated ? index : QModelIndex();
    }
    endRun();
    // In a sorted view rows next to each other on screen are seldom next to each other in the model, so the
    // runs of top-level rows are short. When there are many and nearly every row between the first and the
    // last updated one was updated, one notification over all of them costs far less than one per run. (The
    // few rows of the span not updated are painted again, which asks them only if they are due.)
    const bool oneSpan = topRuns > 32 && topUpdated * 4 >= (topLast - topFirst + 1) * 3;
    if (oneSpan)
        m_Model->NotifyRowsChanged(m_Model->index(topFirst, 0), m_Model->index(topLast, 0));
    for (const auto& [from, to] : runs)
        if (!oneSpan || from.parent().isValid())
            m_Model->NotifyRowsChanged(from, to);
}

QModelIndexList CModelViewWindow::GetItemsToUpdate(int column)
{
    switch (m_ItemUpdateMode) {
    case 0: return GetVisibleItems(column);
    case 1:
    case 2: return GetShownItems(column, true);
    default: return QModelIndexList();
    }
}

bool CModelViewWindow::IsItemUpdateRequired(const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    if (m_ItemUpdateMode == 2)
        return true;
    if (index.data(ROLE_UPDATE_STATE).toInt() != 0)
        return false;
    if (m_ItemUpdateMode == 1)
        return true;
    return m_ItemUpdateMode == 0 && IsItemVisible(MapFromSource(index));
}

void CModelViewWindow::SetItemUpdateMode(int mode) { m_ItemUpdateMode = mode; }

int CModelViewWindow::GetItemUpdateMode() { return m_ItemUpdateMode; }

void CModelViewWindow::OnUpdateTimerTimeout() { UpdateItems(); }

void CModelViewWindow::OnWatchdogTimerTimeout()
{
    if (!m_Model)
        return;
    m_Model->ForgetRequestedUpdates();
    UpdateItems();
}

void CModelViewWindow::OnScrollBarValueChanged() { m_WatchdogTimer->start(); }

void CModelViewWindow::InvalidateValues()
{
    if (m_Model) {
        m_Model->ClearCache(CACHE_PREV_VALUE);
        m_Model->ClearCache(CACHE_CHANGE_STATE);
        m_Model->ClearCache(CACHE_UPDATE_STATE);
    }
    Repaint();
}

void CModelViewWindow::InvalidateTexts()
{
    if (m_Model) {
        m_Model->ClearCache(CACHE_PREV_VALUE);
        m_Model->ClearCache(CACHE_CHANGE_STATE);
    }
    Repaint();
}

void CModelViewWindow::UpdateViewport()
{
    if (m_View)
        m_View->viewport()->update();
}

void CModelViewWindow::ClearItemCaches(const QModelIndex& index, bool descendants, bool self)
{
    if (m_Model)
        m_Model->ClearItemCaches(index, descendants, self);
}

void CModelViewWindow::SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool descendants, bool self)
{
    if (m_Model)
        m_Model->SetItemRoleValue(index, role, value, descendants, self);
}

// ---- change marks ----

void CModelViewWindow::AgeChangeStates(int steps)
{
    if (!m_Model)
        return;
    for (int i = 0; i < steps; ++i)
        m_Model->AgeChangeStates();
}

// The first item shown after an item and its children: its next sibling, or that of its nearest ancestor
// that has one.
static QModelIndex _ItemAfterSubtree(const QModelIndex& index)
{
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
        const QModelIndex next = i.sibling(i.row() + 1, 0);
        if (next.isValid())
            return next;
    }
    return QModelIndex();
}

// Values are compared in full 64 bits: a value from 2^32 up that did not change is not marked. The walk
// covers the notified rows and the rows shown under them, and ends at the first item after them even when
// nothing was compared: a model whose first column has no value would otherwise walk on to the end of the
// list at every notification, so that one update pass over n rows cost n^2 steps.
void CModelViewWindow::OnDataChanged(QModelIndex topLeft, QModelIndex bottomRight)
{
    if (!m_Model)
        return;
    // The values of a stop are compared with those before it once the marks have aged for its step.
    _AgeForStep(true);
    const QModelIndex end = _ItemAfterSubtree(bottomRight);
    const QModelIndex endParent = end.parent();
    const QModelIndex lastParent = bottomRight.parent();
    QModelIndex item = topLeft;
    while (item.isValid()) {
        const QModelIndex source = MapToSource(item);
        bool compared = false;
        const QVariant value = source.data(ROLE_SORT_VALUE);
        const I64 v = value.toLongLong();
        if (value.isValid() && v >= 0)
            compared = m_Model->MarkUpdatedValue(source, U64(v));
        // A top-level row that shows no children is followed by its next sibling: asking the view for the row
        // below cost most of the walk over long lists.
        const QModelIndex next = m_View && !item.parent().isValid() && !m_View->isExpanded(item)
                                     ? item.sibling(item.row() + 1, item.column())
                                     : GetItemBelow(item);
        if (!next.isValid())
            break;
        const QModelIndex nextParent = next.parent();
        if (end.isValid() && next.row() == end.row() && nextParent == endParent)
            break;
        if (compared && nextParent == lastParent && next.row() > bottomRight.row())
            break;
        item = next;
    }
}

// ---- colours ----

QColor CModelViewWindow::GetItemForeground(const QModelIndex& index)
{
    if (index.isValid() && IsItemSelected(MapFromSource(index)))
        return GUI_GetSelectionTextColor(HasFocus());
    const QColor text = GUI_GetTextColor(true);
    if (CDevice::Instance()->IsConnected()) {
        const bool inactive = index.data(ROLE_INACTIVE).toBool();
        if (!inactive && GetColumnOption(index.column()) != 0)
            return _ChangeColor(GetItemChangeState(index), true, text);
        if (inactive)
            return GUI_GetTextColor(false);
    }
    return text;
}

QColor CModelViewWindow::GetItemBackground(const QModelIndex& index)
{
    if (index.isValid() && IsItemSelected(MapFromSource(index)))
        return GUI_GetSelectionColor(HasFocus());
    const QColor base = GUI_GetBaseColor();
    if (CDevice::Instance()->IsConnected() && !index.data(ROLE_INACTIVE).toBool() &&
        GetColumnOption(index.column()) != 0)
        return _ChangeColor(GetItemChangeState(index), false, base);
    return base;
}

U8 CModelViewWindow::GetItemChangeState(const QModelIndex& index) { return U8(index.data(ROLE_CHANGE_STATE).toUInt()); }

// ---- simple answers ----

bool CModelViewWindow::IsFlatList() { return false; }

bool CModelViewWindow::IsItemExpanded(const QModelIndex& index) { return index.data(ROLE_EXPANDED).toBool(); }

bool CModelViewWindow::IsItemSelected(const QModelIndex& index) { return IsItemEnabled(index) && IsCurrentItem(index); }

bool CModelViewWindow::IsSortable() { return IsSortingEnabled() && !IsEmpty(); }

bool CModelViewWindow::IsSortingEnabled() { return m_View && m_View->isSortingEnabled(); }

bool CModelViewWindow::HasEditRow()
{
    CItemDelegate* delegate = GetDelegate();
    return delegate && delegate->EditRow;
}

bool CModelViewWindow::IsFilterBarShown() { return TestFlag(WINDOW_FLAG_FILTER_BAR_SHOWN); }

void CModelViewWindow::Reload() {}

bool CModelViewWindow::TakesItems() { return false; }

QString CModelViewWindow::AddItem(QString) { return QString(); }

QString CModelViewWindow::InsertItem(QString text, QString) { return AddItem(text); }

void CModelViewWindow::RemoveItem(QString) {}

bool CModelViewWindow::IsItemEnabled(const QModelIndex&) { return true; }

void CModelViewWindow::SetFilterBarShown(bool shown) { SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, shown); }

void CModelViewWindow::SetEditRow(bool on)
{
    if (CItemDelegate* delegate = GetDelegate())
        delegate->EditRow = on;
    if (m_Model)
        m_Model->Refresh();
}

void CModelViewWindow::SetDelegateOption(int option)
{
    if (CItemDelegate* delegate = GetDelegate())
        delegate->SyntaxColouring = option != 0;
}

void CModelViewWindow::SetDelegateColumns(bool horizontal, bool vertical)
{
    if (CItemDelegate* delegate = GetDelegate()) {
        delegate->HorizontalGridLines = horizontal;
        delegate->VerticalGridLine = vertical;
    }
}

void CModelViewWindow::SetDelegateColumnOption(int column, int kind)
{
    if (CItemDelegate* delegate = GetDelegate())
        delegate->SetColumnSyntaxKind(column, kind);
}

void CModelViewWindow::SetIndentation(int indentation) { m_Indentation = indentation; }

int CModelViewWindow::GetIndentation() { return m_Indentation; }

int CModelViewWindow::GetRowCount(bool withEditRow)
{
    if (!m_Model)
        return 0;
    const int rows = m_Model->rowCount(QModelIndex());
    return !withEditRow && HasEditRow() ? rows - 1 : rows;
}

int CModelViewWindow::GetColumnCount()
{
    if (m_Header)
        return m_Header->count();
    return m_Model ? m_Model->columnCount(QModelIndex()) : 0;
}

int CModelViewWindow::GetVisibleRowCount()
{
    if (!m_View || m_RowHeight <= 0)
        return 0;
    return m_View->viewport()->height() / m_RowHeight;
}

int CModelViewWindow::GetVisibleColumnCount()
{
    if (m_Header)
        return m_Header->count() - m_Header->hiddenSectionCount();
    return m_Model ? m_Model->columnCount(QModelIndex()) : 0;
}

QModelIndex CModelViewWindow::MapToSource(const QModelIndex& index)
{
    if (!m_Proxy || !index.isValid() || index.model() != m_Proxy)
        return QModelIndex();
    return m_Proxy->mapToSource(index);
}

QModelIndex CModelViewWindow::MapFromSource(const QModelIndex& index)
{
    if (!m_Proxy || !index.isValid() || index.model() != m_Proxy->sourceModel())
        return QModelIndex();
    return m_Proxy->mapFromSource(index);
}

QByteArray CModelViewWindow::SaveHeaderState() { return m_Header ? m_Header->saveState() : QByteArray(); }

bool CModelViewWindow::RestoreHeaderState(const QByteArray& state)
{
    if (!m_Header)
        return false;
    m_LastColumnAsked = {};
    if (!state.isEmpty() && m_Header->restoreState(state))
        KeepColumnWidths();
    return true;
}

void CModelViewWindow::OnActionRefreshItemTriggered() {}

void CModelViewWindow::OnActionRefreshAllTriggered() {}

void CModelViewWindow::OnItemActivated(QModelIndex) {}

void CModelViewWindow::OnItemAboutToCollapse(QModelIndex) {}

void CModelViewWindow::OnSortIndicatorChanged(int, Qt::SortOrder) {}
