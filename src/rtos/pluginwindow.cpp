/*
 * Holds the tables an RTOS plugin fills and the window that shows them, one list view and one cell
 * model per list name, stacked in a splitter. A script or native plugin is run by UpdateContent
 * and calls back into the window, whose row, column and cell operations go to the model of the
 * current list. That list is the one last created or chosen by name, so a plugin selects a list
 * before it writes. The models store text, icon and numeric marks and draw their colours from the
 * owning window's focus state. Operations return 0 on success and -1 when they are refused.
 */
#include "rtos/pluginwindow.h"

#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/tableheader.h"
#include "gui/framework/treeview.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "rtos/taskview.h"
#include "script/actionregistry.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSplitter>
#include <QStyle>

#include <algorithm>

namespace {

// Id of the state key this class adds to those of CWindow. The state functions at the end handle
// this id themselves and pass other ids to the base class.
constexpr int STATE_KEY_SHOWING = 23;

// The pixmap is a local static so that it is built on the first call: a QPixmap needs the GUI
// application to exist, which is not yet so during static initialisation.
const QPixmap& _NoIcon()
{
    static const QPixmap none;
    return none;
}

// The window a list view belongs to: the first main window above it.
CWindow* _OwnerWindow(QWidget* view)
{
    // Starts at the view itself and climbs the parents. The first QMainWindow ends the search even
    // if it is no CWindow; the cast then gives null, which data() answers with the view's default
    // colours.
    for (QWidget* w = view; w; w = w->parentWidget())
        if (auto* main = qobject_cast<QMainWindow*>(w))
            return qobject_cast<CWindow*>(main);
    return nullptr;
}

} // namespace

// ---- model ----

int CPluginDataModel::RowHeight = 0;

// The owner is looked up once, here, so the view must already sit inside its window when the model
// is built. The view is also the QObject parent and deletes the model with itself.
CPluginDataModel::CPluginDataModel(CTreeView* view)
    : QAbstractTableModel(view)
    , m_View(view)
    , m_Window(_OwnerWindow(view))
{
    setObjectName(QStringLiteral("PLUGIN_DATA_MODEL"));
}

int CPluginDataModel::GetColumnIndex(const QString& name) const { return int(m_ColumnNames.indexOf(name)); }

// The common bounds check for reading and writing cells; null means outside the table. The pointer
// goes into a vector, so it must not be kept across a call that adds or removes rows or columns.
const PLUGIN_CELL* CPluginDataModel::Cell(int row, int column) const
{
    if (row < 0 || size_t(row) >= m_Rows.size() || column < 0 || size_t(column) >= m_Rows[size_t(row)].size())
        return nullptr;
    return &m_Rows[size_t(row)][size_t(column)];
}

QString CPluginDataModel::GetCellText(int row, int column) const
{
    const PLUGIN_CELL* cell = Cell(row, column);
    return cell ? cell->Text : QString();
}

QPixmap CPluginDataModel::GetCellIcon(int row, int column) const
{
    const PLUGIN_CELL* cell = Cell(row, column);
    return cell ? cell->Icon : _NoIcon();
}

QFont CPluginDataModel::GetColumnFont(int column) const
{
    return GUI_GetFont(IsNumericColumn(column) ? FONT_ITEM_VALUE : FONT_ITEM_NAME);
}

QFont CPluginDataModel::GetHeaderFont() const { return GUI_GetFont(FONT_TABLE_HEADER); }

// Appends a row as wide as the current column count, each cell holding a single space. It returns
// 0 and not the row's index; the new row is the last one, GetRowCount() - 1.
int CPluginDataModel::AddRow()
{
    const int row = int(m_Rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_Rows.emplace_back(size_t(m_ColumnNames.size()), PLUGIN_CELL{QStringLiteral(" "), QPixmap(), QColor()});
    endInsertRows();
    return 0;
}

// Rows that already exist get an empty cell at the end, so each row stays as long as the list of
// titles. Without this, Cell() would refuse the new column in old rows.
int CPluginDataModel::AddColumn(const QString& name)
{
    const int column = int(m_ColumnNames.size());
    beginInsertColumns(QModelIndex(), column, column);
    m_ColumnNames.append(name);
    for (auto& row : m_Rows)
        row.push_back(PLUGIN_CELL());
    endInsertColumns();
    return 0;
}

// Removes the rows but keeps the titles and numeric marks, so a plugin can refill the list without
// adding its columns again. A model reset makes Qt's views drop their current index, which takes
// the row highlight with it.
void CPluginDataModel::Clear()
{
    beginResetModel();
    m_Rows.clear();
    endResetModel();
}

// Takes the title, the numeric mark of this index and one cell of each row out between the begin
// and end calls, as Qt requires for the views to stay in step with the data.
int CPluginDataModel::RemoveColumn(int index)
{
    if (index < 0 || index >= m_ColumnNames.size())
        return -1;
    beginRemoveColumns(QModelIndex(), index, index);
    m_ColumnNames.removeAt(index);
    m_NumericColumns.remove(index);
    for (auto& row : m_Rows)
        if (size_t(index) < row.size())
            row.erase(row.begin() + index);
    endRemoveColumns();
    return 0;
}

// The rows go with the columns: one reset tells the view both.
int CPluginDataModel::RemoveAllColumns()
{
    if (m_ColumnNames.isEmpty())
        return 0;
    beginResetModel();
    m_ColumnNames.clear();
    m_Rows.clear();
    m_NumericColumns.clear();
    endResetModel();
    return 0;
}

int CPluginDataModel::RemoveRow(int index)
{
    if (index < 0 || size_t(index) >= m_Rows.size())
        return -1;
    beginRemoveRows(QModelIndex(), index, index);
    m_Rows.erase(m_Rows.begin() + index);
    endRemoveRows();
    return 0;
}

// Only records the mark for the column: no rows are reordered here and no signal is sent to the
// view.
int CPluginDataModel::SetSortByNumber(int column, bool numeric)
{
    m_NumericColumns.insert(column, numeric);
    return 0;
}

int CPluginDataModel::SetValue(int row, int column, const QString& text)
{
    // Cell() is used as the range check only. It returns a const cell, so the write below indexes
    // m_Rows directly.
    if (!Cell(row, column))
        return -1;
    m_Rows[size_t(row)][size_t(column)].Text = text;
    emit dataChanged(index(row, column), index(row, column));
    return 0;
}

int CPluginDataModel::SetIcon(int row, int column, const QString& iconName)
{
    if (!Cell(row, column))
        return -1;
    m_Rows[size_t(row)][size_t(column)].Icon = GUI_GetPixmap(iconName, true);
    emit dataChanged(index(row, column), index(row, column));
    return 0;
}

// Every cell: the view repaints all of them (one range over the whole table keeps to the model contract).
void CPluginDataModel::RefreshAll()
{
    // An empty table has no valid corner indexes, since rowCount() - 1 would be -1, so nothing is
    // sent for it.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// The table is flat: a valid parent is a cell, and cells have no children. Returning the row count
// for it would make the tree view see every row as expandable.
int CPluginDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_Rows.size()); }

int CPluginDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ColumnNames.size());
}

// The highlight follows the view's current index, not its selection. No row counts as current
// while that index is invalid, as it is after a reset.
bool CPluginDataModel::IsCurrentRow(int row) const
{
    return m_View && m_View->currentIndex().isValid() && m_View->currentIndex().row() == row;
}

QVariant CPluginDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row(), column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: return GetCellText(row, column);
    case Qt::DecorationRole: {
        const QPixmap icon = GetCellIcon(row, column);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::FontRole: return GetColumnFont(column);
    // The whole current row is highlighted, dimmed while another window has the focus.
    case Qt::BackgroundRole:
        if (m_Window && IsCurrentRow(row))
            return GUI_GetSelectionColor(m_Window->HasFocus());
        return QVariant();
    case Qt::ForegroundRole:
        if (!m_Window)
            return QVariant();
        // The text colour of the current row depends on the focus, like its background; other rows
        // depend on whether the window is active.
        return IsCurrentRow(row) ? GUI_GetSelectionTextColor(m_Window->HasFocus())
                                 : GUI_GetTextColor(m_Window->IsActive());
    case Qt::SizeHintRole: {
        // RowHeight stays 0 until SetFont has run for one of the item fonts; until then the view
        // uses its own size.
        if (RowHeight <= 0)
            return QVariant();
        // The text and the icon beside it, each with the style's margins: a column fitted to its contents
        // keeps them whole.
        const int margin = 2 * (QApplication::style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        // With a style margin of 2 the margin is 2 * (2 + 1) = 6. A text 50 wide and an icon 12
        // wide then give 50 + 6 + 12 + 6 = 74.
        int width = QFontMetrics(GetColumnFont(column)).horizontalAdvance(GetCellText(row, column)) + margin;
        const QPixmap icon = GetCellIcon(row, column);
        if (!icon.isNull())
            width += int(icon.deviceIndependentSize().width()) + margin;
        return QSize(width, RowHeight);
    }
    default: return QVariant();
    }
}

// Cells are written by the plugin only, never from the view.
bool CPluginDataModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

QVariant CPluginDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return section >= 0 && section < m_ColumnNames.size() ? QVariant(m_ColumnNames[section]) : QVariant();
        if (role == Qt::FontRole)
            return GetHeaderFont();
        // The width of 0 asks for no room for the title; only the header's height is set by this
        // hint.
        if (role == Qt::SizeHintRole)
            return QSize(0, GUI_GetFontLineHeight(FONT_ITEM_NAME) + 7);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CPluginDataModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- window ----

CPluginWindow::CPluginWindow(QWidget* parent, const QString& objectName, Qt::WindowFlags flags)
    : CWindow(parent, objectName, flags)
    , m_Splitter(new QSplitter(Qt::Vertical))
{
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, true);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    GetDeactivateTimer()->stop();
    SetActive(true);
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    // The splitter was created without a parent; the layout gives it to the central widget. That
    // closes the parent chain by which a list's model finds this window.
    layout->addWidget(m_Splitter);
    setCentralWidget(central);
}

CPluginWindow::~CPluginWindow()
{
    // The views, and the models they own, are child widgets' objects and are deleted only after
    // this body has run. The models are therefore told first that the window is going away.
    ACTION_UnlinkWidgetActions(this);
    ReleaseModels();
}

void CPluginWindow::ReleaseModels()
{
    for (CPluginDataModel* model : std::as_const(m_Models))
        model->ReleaseWindow();
}

bool CPluginWindow::IsListViewVisible(const QString& name)
{
    CTreeView* view = m_ListViews.value(name);
    // isHidden() tells whether the list itself was hidden, so a list that is switched on counts as
    // visible even while the whole window is not on screen.
    return view && !view->isHidden();
}

QPixmap CPluginWindow::GetCellIcon(int row, int column, CPluginDataModel* model)
{
    if (!model)
        model = GetCurrentModel();
    return model ? model->GetCellIcon(row, column) : _NoIcon();
}

QString CPluginWindow::GetCellText(int row, int column)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->GetCellText(row, column) : QString();
}

int CPluginWindow::GetColumnIndex(const QString& name)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->GetColumnIndex(name) : -1;
}

U32 CPluginWindow::GetNameHash() { return TextUtil::HashText(GetName()); }

int CPluginWindow::GetColumnCount()
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->columnCount() : 0;
}

int CPluginWindow::GetRowCount()
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->rowCount() : 0;
}

QStringList CPluginWindow::GetListViewNames()
{
    QStringList names;
    for (auto it = m_ListViews.cbegin(); it != m_ListViews.cend(); ++it)
        if (!it.value()->isHidden())
            names.append(it.key());
    return names;
}

CTreeView* CPluginWindow::GetFirstListView() { return m_ListViews.isEmpty() ? nullptr : m_ListViews.first(); }

// Registers a view and its model under one name in both maps and makes that list current. A known
// name is only made current and gives -1, and the view and model passed in are then not taken
// over. The new list stays hidden until ShowListView.
int CPluginWindow::AddListView(const QString& name, CTreeView* view, CPluginDataModel* model)
{
    if (!view || !model)
        return -1;
    if (m_ListViews.contains(name)) {
        SetCurrentListView(name);
        return -1;
    }
    m_ListViews.insert(name, view);
    m_Models.insert(name, model);
    view->setModel(model);
    view->setObjectName(name);
    view->header()->setObjectName(name);
    view->setIndentation(0);
    view->setRootIsDecorated(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->hide();
    if (auto* header = qobject_cast<CTableHeader*>(view->header()))
        header->SetTrackVisibleColumns(false);
    view->installEventFilter(this);
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this, view](const QModelIndex& index) { OnItemActivated(view, index); });
    // The view reports the point in its viewport's coordinates, while OnContextMenuRequested
    // expects this window's, so it is converted by way of the screen position.
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](QPoint p) { OnContextMenuRequested(mapFromGlobal(view->viewport()->mapToGlobal(p))); });
    m_Splitter->addWidget(view);
    m_Splitter->setCollapsible(m_Splitter->indexOf(view), false);
    m_CurrentList = name;
    return 0;
}

int CPluginWindow::CreateListView(const QString& name, bool)
{
    if (!m_Splitter)
        return -1;
    // Checked before anything is allocated, because AddListView refuses a known name and would
    // leave the new view unregistered in the splitter. A plugin that creates its list again on
    // each update gets the existing one as current, with -1.
    if (m_ListViews.contains(name)) {
        SetCurrentListView(name);
        return -1;
    }
    // The view gets the splitter as parent at once, because the model's constructor climbs the
    // parents to find the window.
    auto* view = new CTreeView(m_Splitter, true);
    return AddListView(name, view, new CPluginDataModel(view));
}

int CPluginWindow::AddRow()
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->AddRow() : -1;
}

int CPluginWindow::AddColumn(const QString& name)
{
    CPluginDataModel* model = GetCurrentModel();
    if (!model)
        return -1;
    const int result = model->AddColumn(name);
    if (CTreeView* view = GetCurrentListView()) {
        const int count = model->columnCount();
        // Sets the last two columns to 110: with four columns these are 2 and 3. Adding a column
        // thus also resets the width of the one before it, so SetColumnWidth belongs after the
        // last AddColumn.
        for (int c = std::max(0, count - 2); c < count; ++c)
            view->header()->resizeSection(c, 110);
    }
    return result;
}

int CPluginWindow::ExecCommand(const QString& command, const QVariant& first, const QVariant& second,
                               const QVariant& third)
{
    // The lists are widgets' models: a plugin's worker thread must not touch them.
    if (!HOST_IsGuiThread()) {
        LOG_ErrorMsg(QStringLiteral("RTOS plugin: list command \"%1\" sent from a thread other than the GUI thread; "
                                    "the command was refused")
                         .arg(command));
        return -1;
    }
    return RTOS_DispatchListCommand(*this, command, first, second, third);
}

void CPluginWindow::RemoveAllListViews()
{
    // Goes from the last widget to the first, since each one leaves the splitter when its parent
    // is cleared and the lower indexes stay valid. Each view deletes its model too, so both maps
    // must be emptied afterwards or they would hold dangling pointers.
    for (int i = m_Splitter->count() - 1; i >= 0; --i) {
        QWidget* w = m_Splitter->widget(i);
        w->hide();
        w->setParent(nullptr);
        delete w;
    }
    m_ListViews.clear();
    m_Models.clear();
}

int CPluginWindow::RemoveAllColumns()
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->RemoveAllColumns() : -1;
}

int CPluginWindow::RemoveColumn(int index)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->RemoveColumn(index) : -1;
}

int CPluginWindow::RemoveRow(int index)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->RemoveRow(index) : -1;
}

int CPluginWindow::ShowListView(const QString& name, bool show)
{
    CTreeView* view = m_ListViews.value(name);
    if (!view)
        return -1;
    view->setVisible(show);
    return 0;
}

// Only switches lists on: lists not named keep their state, and unknown names have no effect.
void CPluginWindow::ShowListViews(const QStringList& names)
{
    for (const QString& name : names)
        ShowListView(name, true);
}

int CPluginWindow::SetCurrentListView(const QString& name)
{
    if (!m_ListViews.contains(name))
        return -1;
    m_CurrentList = name;
    return 0;
}

int CPluginWindow::SetValue(int row, int column, const QString& text)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->SetValue(row, column, text) : -1;
}

int CPluginWindow::SetIcon(int row, int column, const QString& iconName)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->SetIcon(row, column, iconName) : -1;
}

// Moves the view's current index to the first column of the row, which is what the model's
// highlight follows. A row outside the current list gives -1 and leaves the index alone.
int CPluginWindow::SetSelectedRow(int row)
{
    CTreeView* view = GetCurrentListView();
    CPluginDataModel* model = GetCurrentModel();
    if (!view || !model || row < 0 || row >= model->rowCount())
        return -1;
    view->setCurrentIndex(model->index(row, 0));
    return 0;
}

int CPluginWindow::SetColumnWidth(int column, int width)
{
    CTreeView* view = GetCurrentListView();
    if (!view)
        return -1;
    view->header()->resizeSection(column, width);
    return 0;
}

int CPluginWindow::SetSortByNumber(const QString& columnName, bool numeric)
{
    CPluginDataModel* model = GetCurrentModel();
    return model ? model->SetSortByNumber(model->GetColumnIndex(columnName), numeric) : -1;
}

// A loaded RTOS script takes precedence over the native plugin; just one of them is asked to
// update. Without force, a window that is not visible skips the update altogether.
void CPluginWindow::UpdateContent(bool force)
{
    if (!force && !IsVisible())
        return;
    CJavaScriptManager* scripts = CJavaScriptManager::Instance();
    if (scripts->IsLoaded(CJavaScriptManager::SCRIPT_RTOS))
        scripts->CallFunction(CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_UPDATE, QString());
    else
        OSPlugin::OnUpdate(U32(GetUserValue()));
    // The update's Clear hid the lists of an empty window: rows that came back show again.
    if (centralWidget() && centralWidget()->isHidden() != IsEmpty())
        emit ContentChanged();
}

void CPluginWindow::ResizeColumnsToContents()
{
    CTreeView* view = GetCurrentListView();
    if (!view)
        return;
    for (int c = 0; c < view->header()->count(); ++c)
        view->resizeColumnToContents(c);
}

// Assumes the current list, whereas the double-click connection made in AddListView passes the
// view that was really clicked.
void CPluginWindow::OnItemDoubleClicked(const QModelIndex& index) { OnItemActivated(GetCurrentListView(), index); }

void CPluginWindow::OnItemActivated(QObject*, const QModelIndex&) {}

// Handles Return and Enter only. The row activated is the current one of the list that received
// the key, which need not be the current list. The result tells whether the key was one of these;
// eventFilter ignores it and passes the event on.
bool CPluginWindow::OnKeyPressed(QObject* object, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (auto* view = qobject_cast<CTreeView*>(object))
        OnItemActivated(view, view->currentIndex());
    return true;
}

bool CPluginWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A key on a list activates its row and still reaches the list.
    if (event->type() == QEvent::KeyPress &&
        std::find(m_ListViews.cbegin(), m_ListViews.cend(), watched) != m_ListViews.cend())
        OnKeyPressed(watched, static_cast<QKeyEvent*>(event));
    return CWindow::eventFilter(watched, event);
}

// Empties the rows of all lists, not just the current one, while the lists and their columns
// remain. The signal lets the window react to having become empty.
void CPluginWindow::Clear()
{
    for (CPluginDataModel* model : std::as_const(m_Models))
        model->Clear();
    emit ContentChanged();
}

// Both maps use the same names as keys, so each model finds its view by its own key. Hidden lists
// are skipped.
void CPluginWindow::Repaint()
{
    for (auto it = m_Models.cbegin(); it != m_Models.cend(); ++it)
        if (CTreeView* view = m_ListViews.value(it.key()); view && !view->isHidden())
            it.value()->RefreshAll();
}

void CPluginWindow::SetFont(int id, QFont& font)
{
    CWindow::SetFont(id, font);
    // The row height is shared by all plugin models and must fit both item fonts, as a row can mix
    // them: line heights of 14 and 16 give 16 + 3 = 19. Other fonts leave it unchanged, but the
    // lists are still repainted.
    if (id == FONT_ITEM_NAME || id == FONT_ITEM_VALUE)
        CPluginDataModel::RowHeight =
            std::max(GUI_GetFontLineHeight(FONT_ITEM_NAME), GUI_GetFontLineHeight(FONT_ITEM_VALUE)) + 3;
    Repaint();
}

QList<int> CPluginWindow::GetStateKeys() { return CWindow::GetStateKeys() << STATE_KEY_SHOWING; }

int CPluginWindow::GetStateKeyId(QString name)
{
    return name == QLatin1String("Showing") ? STATE_KEY_SHOWING : CWindow::GetStateKeyId(name);
}

QString CPluginWindow::GetStateKeyName(int id)
{
    return id == STATE_KEY_SHOWING ? QStringLiteral("Showing") : CWindow::GetStateKeyName(id);
}

// The lists switched on are saved as one quoted text with semicolons between the names; Task List
// and Timers become "Task List;Timers". SetStateValue splits it the same way.
QString CPluginWindow::GetStateValueText(int id)
{
    if (id == STATE_KEY_SHOWING)
        return TextUtil::Quote(GetListViewNames().join(QLatin1Char(';')));
    return CWindow::GetStateValueText(id);
}

// Restoring can only show lists that exist at this time, as ShowListViews does not create any. The
// key counts as handled even when no name matched.
bool CPluginWindow::SetStateValue(QString name, QString value)
{
    if (GetStateKeyId(name) != STATE_KEY_SHOWING)
        return CWindow::SetStateValue(name, value);
    ShowListViews(TextUtil::Unquote(value).split(QLatin1Char(';')));
    return true;
}

void CPluginWindow::OnVisibilityChanged(bool visible)
{
    if (visible) {
        // Columns a plugin left too narrow to read are fitted once the lists show.
        for (CTreeView* view : std::as_const(m_ListViews))
            for (int c = 0; c < view->header()->count(); ++c)
                if (view->columnWidth(c) < 27)
                    view->resizeColumnToContents(c);
        // Updates that came while the window was hidden were skipped, so the lists may be out of
        // date when it appears. The call is not forced and still depends on IsVisible().
        UpdateContent(false);
    }
    CWindow::OnVisibilityChanged(visible);
}
