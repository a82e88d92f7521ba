/*
 * Shows the registers of the target as a tree and ties the register model to the events of the
 * device. A halt, step or reset forgets the old values and lets the base window update its rows;
 * the answers to the reads come back as device events and are handed to the model, which stores
 * them and repaints what changed. While the CPU runs, a timer reads the marked peripheral
 * registers instead. The windows share a static list whose first entry also publishes the register
 * names and proposes the CPU file. A second listener handles a halt ahead of the others, and a
 * flag then makes the window skip its own turn.
 */
#include "gui/variables/registerwindow.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/callframe.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "gui/variables/registerfilter.h"
#include "gui/variables/registerservices.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "symbols/highlight.h"
#include "symbols/symattr.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolBar>

#include <utility>
#include <vector>

namespace {
// In the order of creation. When a window is closed the later ones move up, so a number is no
// lasting name for a window, and the part of the first window passes to the next one.
QList<CRegisterWindow*> s_Windows;

// Numbers of the actions the context menu runs through ACTION_Perform with an address as text.
// They have to agree with the action registry.
constexpr int ID_SHOW_DATA = 139;
constexpr int ID_SHOW_SOURCE = 141;
constexpr int ID_SHOW_DISASSEMBLY = 144;

// Links in the path are resolved, and a folder that does not exist gives an empty text.
QString _InstallDir() { return QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath(); }

// The existing file a project path stands for, through the file finder when there is one; empty when none.
QString _ResolveFile(const QString& path)
{
    IFileFinderService* finder = WINSVC_GetFileFinder();
    QString found = finder ? finder->ResolveFilePath(path) : QString();
    if (found.isEmpty()) {
        // The copy is needed because replace changes the string it is called on. What the finder
        // could not resolve is accepted here only if it is an existing file.
        const QString expanded = QString(path).replace(QStringLiteral("$(InstallDir)"), _InstallDir());
        if (QFileInfo(expanded).isFile())
            found = expanded;
    }
    return found;
}
// The core register names followed by their aliases, as _UpdateRegNameList last published them.
QStringList s_RegNameList;
// In Hz, indexed by the entry chosen in the rate box. The order has to follow the texts added to
// that box; entry 0 is "off".
const int g_Rates[] = {0, 1, 2, 5};
} // namespace

// ---------------------------------------------------------------- proxy

CRegisterProxyModel::CRegisterProxyModel(QTreeView* view, CRegistersDataModel* model)
    : CSortFilter(view, model)
{
    // Makes the model the owner of the proxy, so the proxy is deleted with it.
    setParent(model);
}

// The list holds the names to hide, not the ones to show. The reset makes a tree view forget which
// rows were open, which is why callers expand the first rows again afterwards.
void CRegisterProxyModel::SetFilteredItems(const QStringList& names)
{
    beginResetModel();
    m_Filtered = names;
    endResetModel();
}

bool CRegisterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    // The name is compared as a whole and with its case, in the form this role gives it; the names
    // in the list have to be in the same form.
    const QString name = source->index(sourceRow, 0, sourceParent).data(ROLE_REG_SHOWN_NAME).toString();
    return !m_Filtered.contains(name);
}

// ---------------------------------------------------------------- window

CRegisterWindow::CRegisterWindow(QWidget* parent, Qt::WindowFlags flags)
    : CModelViewWindow(parent, QStringLiteral("Registers"), flags)
{
    // The model needs its listener before the first read, since its read requests are dropped
    // without one.
    m_RegModel = new CRegistersDataModel(this);
    m_RegModel->SetListener(this);
    auto* view = new CTreeView(this, false);
    SetView(view, true);
    m_RegProxy = new CRegisterProxyModel(view, m_RegModel);
    SetModel(m_RegModel, m_RegProxy);

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RegisterWindow"));
    resize(220, 245);
    setMinimumSize(220, 0);
    setWindowIcon(GUI_GetIcon(QStringLiteral("counter-reset.png")));
    actionRegShowFilterDialog = new QAction(QStringLiteral("&Display Registers..."), this);
    actionRegShowFilterDialog->setObjectName(QStringLiteral("actionRegShowFilterDialog"));
    actionRegShowFilterDialog->setToolTip(QStringLiteral("Select Register Groups to Display"));
    actionRegShowToolbar = new QAction(GUI_GetIcon(QStringLiteral("ui-toolbar.png")), QStringLiteral("&Toolbar"), this);
    actionRegShowToolbar->setObjectName(QStringLiteral("actionRegShowToolbar"));
    actionRegShowToolbar->setToolTip(QStringLiteral("Show Toolbar"));
    actionRegShowToolbar->setCheckable(true);
    setWindowTitle(GetDisplayName());
    // A named parent passes its name on and so replaces the default name given above.
    if (parent && !parent->objectName().isEmpty())
        setObjectName(parent->objectName());

    m_RefreshTimer = new QTimer(this);
    // Each timeout sets the interval and starts the timer again, so a new rate is taken up without
    // restarting a running timer.
    m_RefreshTimer->setSingleShot(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own menu request (a right click on the rows) would otherwise end at the view.
    connect(view, &QWidget::customContextMenuRequested, this, [this](QPoint pos) { OnContextMenuRequested(pos); });
    // This changes the order on screen only. The logical column numbers stay, so the REG_COL_
    // constants remain valid.
    GetHeader()->swapSections(REG_COL_NAME, REG_COL_AUTO);
    SetColumnFlags(REG_COL_NAME, COLUMN_FLAG_TEXT);
    SetColumnFlags(REG_COL_VALUE, COLUMN_FLAG_HEX);
    SetColumnOption(REG_COL_VALUE, 1); // values drawn in the colours of their change state
    SetColumnFlags(REG_COL_ADDRESS, COLUMN_FLAG_HEX);
    SetColumnVisible(REG_COL_ADDRESS, false, false);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);

    m_ToolBar = new QToolBar(this);
    m_ToolBar->setMovable(false);
    auto* spacer = new QLabel(m_ToolBar);
    // The expanding label takes up the free width and so pushes the rate box to the right end of
    // the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_ToolBar->addWidget(spacer);
    m_ToolBar->addWidget(new QLabel(QStringLiteral("Auto Refresh: "), m_ToolBar));
    m_RateBox = new QComboBox(m_ToolBar);
    m_RateBox->setFrame(false);
    m_RateBox->addItems(
        {QStringLiteral(" off"), QStringLiteral(" 1 Hz"), QStringLiteral(" 2 Hz"), QStringLiteral(" 5 Hz")});
    // 1 Hz is the initial rate. It is chosen before ConnectSignals, so the change does not start
    // the refresh yet.
    m_RateBox->setCurrentIndex(1);
    m_RateBox->setMinimumWidth(int(m_RateBox->minimumSizeHint().width() * 1.33));
    m_ToolBar->addWidget(m_RateBox);
    m_ToolBar->setFixedHeight(fontMetrics().lineSpacing() + 11);
    addToolBar(m_ToolBar);
    m_ToolBar->hide();
    addAction(actionRegShowFilterDialog);
    addAction(actionRegShowToolbar);

    ConnectSignals();
    m_RegModel->Clear();
    m_RegProxy->ClearFilteredItems();
    // The window is not in s_Windows at this point. For the first window the empty list is what
    // lets _UpdateRegNameList publish the names.
    _UpdateRegNameList();
    CModelViewWindow::Clear();
    StartPeriodicRefresh();
    s_Windows.append(this);
    // The services are installed with the first window and removed with the last one, in the
    // destructor.
    if (s_Windows.size() == 1)
        CRegisterServices::Instance()->Install();
}

// Cuts the ties to the device before the members go. The halt listener holds a pointer to this
// window, and requests still queued name it as their receiver, so both have to end here.
CRegisterWindow::~CRegisterWindow()
{
    m_HaltListener.UnregisterDeviceListener();
    s_Windows.removeAll(this);
    if (s_Windows.isEmpty())
        CRegisterServices::Instance()->Uninstall();
    CDeviceDataManager::Instance()->CancelRequests(this);
    // The model is destroyed after this body has run and must not start a read for a window that
    // is going away.
    m_RegModel->SetListener(nullptr);
}

// The number is a position in the list and is checked at both ends; callers have to expect null
// when no such window exists.
CRegisterWindow* CRegisterWindow::GetWindow(int number)
{
    return number >= 0 && number < s_Windows.size() ? s_Windows[number] : nullptr;
}

int CRegisterWindow::GetWindowCount() { return int(s_Windows.size()); }
QStringList CRegisterWindow::GetRegNameList() { return s_RegNameList; }

// The closing quote is left out of the text compared, so that numbered windows such as "Registers
// 1" match too.
bool CRegisterWindow::IsRegisterWindowState(const QString& text)
{
    return text.startsWith(QStringLiteral("OpenWindow=\"Registers"));
}

// The base's own signals are connected by its constructor: once more would run each of their slots twice.
void CRegisterWindow::ConnectSignals()
{
    Connect(actionRegShowFilterDialog, SIGNAL(triggered()), this, SLOT(OnActionFilterDialogTriggered()));
    Connect(actionRegShowToolbar, SIGNAL(triggered()), this, SLOT(OnActionShowToolbarTriggered()));
    connect(m_RefreshTimer, &QTimer::timeout, this, &CRegisterWindow::OnPeriodicRefreshTimeout);
    connect(m_RateBox, &QComboBox::currentIndexChanged, this, [this] { StartPeriodicRefresh(); });
}

// Gives the rate in Hz; 0 stands for "off" and for a window that has no rate box yet.
int CRegisterWindow::GetRefreshRate() const
{
    const int index = m_RateBox ? m_RateBox->currentIndex() : 0;
    return index >= 1 && index <= 3 ? g_Rates[index] : 0;
}

// A rate that is not in the table switches the refresh off: 5 selects entry 3, while 3 finds
// nothing and leaves entry 0. A change of the entry reaches StartPeriodicRefresh through the
// signal of the box.
void CRegisterWindow::SetRefreshRate(int hz)
{
    int index = 0;
    for (int i = 1; i < 4; ++i)
        if (g_Rates[i] == hz)
            index = i;
    if (m_RateBox)
        m_RateBox->setCurrentIndex(index);
}

// Starts the chain of timeouts that OnPeriodicRefreshTimeout then keeps going. A timer already
// running is left alone, so calls in quick succession do not put off the next timeout.
void CRegisterWindow::StartPeriodicRefresh()
{
    // The resume event may come before the device's run state: the first timeout looks again.
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && device->IsBMAAvailable() && !m_RefreshTimer->isActive())
        m_RefreshTimer->start();
}

void CRegisterWindow::OnPeriodicRefreshTimeout()
{
    // Runs until the halt or the disconnection stops it.
    CDevice* device = CDevice::Instance();
    // Returning without a new start ends the chain; StartPeriodicRefresh begins it again.
    if (!device->IsConnected())
        return;
    const int rate = GetRefreshRate();
    if (rate > 0 && !device->IsHalted()) {
        // Limited to the rows in view, so the load on the target follows the size of the window
        // and not that of the whole tree.
        for (const QModelIndex& index : GetVisibleItems(0)) {
            CRegisterItem* item = CRegistersDataModel::ItemOf(index);
            // Registers that a read changes are never read behind the user's back.
            if (!CRegistersDataModel::IsAutoRefreshed(item))
                continue;
            bool valid = false;
            const U64 base = item->Parent->GetAddress(&valid);
            const U64 addr = (valid ? base : 0) + static_cast<CRegister*>(item)->AddressOffset;
            // The cache is bypassed because a running program may have changed the register since
            // the last read. The answer arrives in OnDeviceReadMemDone.
            CDeviceDataManager::Instance()->ReadMemAsync(this, U32(addr), U32(static_cast<CRegister*>(item)->Size / 8),
                                                         nullptr, 0, 0, DATA_MEM_FLAG_BYPASS_CACHE);
        }
    }
    // 5 Hz gives 200 ms. With the refresh off the timer still runs once a second, without reading,
    // so that a rate chosen later takes effect.
    m_RefreshTimer->setInterval(1000 / (rate > 0 ? rate : 1));
    m_RefreshTimer->start();
}

// Opens the first root and, if its first child is a CPU group, that group as well. The indexes
// come from the proxy because it is the model the view shows; a filter can therefore change which
// row is the first.
void CRegisterWindow::ExpandFirstRows()
{
    const QModelIndex first = GetProxy() ? GetProxy()->index(0, 0) : QModelIndex();
    if (!first.isValid())
        return;
    GetView()->expand(first);
    const QModelIndex child = GetProxy()->index(0, 0, first);
    if (child.isValid() && child.data(ROLE_REG_ITEM_KIND).toInt() == RIT_CPU_GROUP)
        GetView()->expand(child);
}

// Files that cannot be found are left out, so the result can be shorter than the project's list
// and its positions need not agree with it.
QStringList CRegisterWindow::GetProjectSvdFiles()
{
    QStringList files;
    for (const QString& f : CProject::Instance()->GetSvdFiles()) {
        const QString path = _ResolveFile(f);
        if (!path.isEmpty())
            files.append(path);
    }
    return files;
}

QStringList CRegisterWindow::GetSvdFiles() { return GetProjectSvdFiles(); }

// Loads the tree anew from the project's files. The old values are dropped before the load. The
// rows are opened last, since they have to exist and the title and names are to follow the new
// content first.
void CRegisterWindow::Init()
{
    QElapsedTimer timer;
    timer.start();
    Invalidate();
    m_RegModel->Load(GetSvdFiles());
    emit ContentChanged();
    if (GetView()->model()) {
        GetView()->collapseAll();
        ExpandFirstRows();
    }
    const qint64 ns = timer.nsecsElapsed();
    qDebug("Register window initialized in %d:%03d ms", int(ns / 1000000), int(ns % 1000));
}

void CRegisterWindow::Reload() { Init(); }

// Drops the tree and the filter, unlike Invalidate, which keeps both. With no rows left, the next
// time the window becomes visible it loads its files again.
void CRegisterWindow::Clear()
{
    m_RegModel->Clear();
    m_RegProxy->ClearFilteredItems();
    _UpdateRegNameList();
    CModelViewWindow::Clear();
}

// Forgets the values together with their change marks and update states, so that the rows are
// asked for again and nothing is marked as changed against an older value.
void CRegisterWindow::Invalidate()
{
    m_RegModel->ResetValues();
    m_RegModel->ClearCache(CACHE_CHANGE_STATE);
    m_RegModel->ClearCache(CACHE_UPDATE_STATE);
    m_RegModel->ClearCache(CACHE_REFRESH_RATE);
    Repaint();
}

void CRegisterWindow::InvalidateValues() { Invalidate(); }

// A loaded tree counts as empty while no target is connected. The handlers that test this
// therefore ignore answers arriving after a disconnection.
bool CRegisterWindow::IsEmpty() { return !IsTargetConnected() || m_RegModel->rowCount() == 0; }

void CRegisterWindow::SetName(QString name)
{
    CModelViewWindow::SetName(name);
    UpdateWindowTitle();
}

void CRegisterWindow::SetFont(int id, QFont& font)
{
    // The same height as in the constructor: one line of the font plus 11 pixels. The two places
    // have to be changed together.
    if (m_ToolBar)
        m_ToolBar->setFixedHeight(QFontMetrics(font).lineSpacing() + 11);
    CModelViewWindow::SetFont(id, font);
}

QString CRegisterWindow::GetDisplayName()
{
    // The name followed by the roots shown: "Registers 1 (CPU, Peripherals)".
    const QString name = GetName().isEmpty() ? QStringLiteral("Registers") : GetName();
    QStringList roots;
    const QAbstractItemModel* proxy = GetProxy();
    // Only rows that pass the filter are named, and roots with the same text appear once.
    for (int row = 0; proxy && row < proxy->rowCount(); ++row) {
        const QString text = proxy->index(row, 0).data().toString();
        if (!text.isEmpty() && !roots.contains(text))
            roots.append(text);
    }
    return roots.isEmpty() ? name : name + QLatin1Char(' ') + TextUtil::Parenthesize(roots.join(QStringLiteral(", ")));
}

// The selected frame's function (or PC) while another frame than the innermost is shown.
QString CRegisterWindow::GetFrameText(bool onlyCallers)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted())
        return QString();
    IExprCallStack* stack = EXPR_GetCallStack();
    const int selected = stack->GetSelectedFrameIndex();
    // With onlyCallers the innermost frame yields no text and the title stays the usual one. For
    // another task the function of its frame 0 is named too, since that is not where the CPU
    // stands.
    if (onlyCallers && selected < 1)
        return QString();
    const CCallFrame frame = stack->GetFrame(selected, 0);
    if (frame.GetFunc())
        return ELFAPI_GetSymName(frame.GetFunc());
    // A negative PC means that the frame has none to show.
    const I64 pc = frame.GetPC();
    return pc < 0 ? QString() : TextUtil::FormatHex(U64(pc), 8, false, true);
}

// Puts the frame into the title while the registers are not the CPU's present ones, as in
// "Registers 1 @ main"; otherwise the title lists the roots shown. The dock carries a title of its
// own and has to be set as well.
void CRegisterWindow::UpdateWindowTitle()
{
    const QString frame = GetFrameText(IsCurrentTaskSelected());
    const QString title = frame.isEmpty() ? GetDisplayName() : GetName() + QStringLiteral(" @ ") + frame;
    setWindowTitle(title);
    if (CDockWindow* dock = GetDock())
        dock->setWindowTitle(title);
}

bool CRegisterWindow::IsMatched(QString name)
{
    if (name == QLatin1String("Registers"))
        return GetName().contains(QString::number(GetWindowCount()));
    return CModelViewWindow::IsMatched(name);
}

// The condition for taking core register answers. It includes the frame because the probe reports
// the CPU's present registers: with a caller selected they would overwrite the values the unwinder
// supplied. The handlers for coprocessor and memory reads do without that part.
bool CRegisterWindow::_IsShown() { return IsVisible() && IsActive() && !IsEmpty() && IsCurrentFrameSelected(); }

bool CRegisterWindow::IsCurrentFrameSelected() { return m_RegModel->IsCurrentFrameShown(); }
bool CRegisterWindow::IsCurrentTaskSelected() { return GUIHOST_GetActiveTaskHandle() == 0; }

void CRegisterWindow::Update(U32 pc) { CModelViewWindow::Update(pc); }
void CRegisterWindow::OnItemClicked(QModelIndex index) { CModelViewWindow::OnItemClicked(index); }
// The rows keep the last values until the answers come: a failed read shows them as unknown.
void CRegisterWindow::OnDeviceReadRegsFailed(U32 count, U32* indices)
{
    if (!_IsShown() || !indices)
        return;
    // Marks every register of the request as failed. The model then removes their values, so no
    // value array has to be passed.
    const std::vector<U8> failed(count, 1);
    m_RegModel->SetRegValues(count, indices, nullptr, failed.data(), true);
}

// The index comes from the view and belongs to the proxy. It has to be mapped to the source model
// before the item behind it can be reached.
void CRegisterWindow::OnItemExpanded(QModelIndex index)
{
    CModelViewWindow::OnItemExpanded(index);
    // The fields start with their register's value as the one they changed from.
    const QModelIndex source = MapToSource(index);
    const CRegisterItem* item = CRegistersDataModel::ItemOf(source);
    if (!item || item->Kind != RIT_REGISTER)
        return;
    for (int row = 0; row < m_RegModel->rowCount(source); ++row) {
        const QModelIndex child = m_RegModel->index(row, 0, source);
        m_RegModel->setData(child, child.data(ROLE_REG_RAW_VALUE), ROLE_PREV_VALUE);
        m_RegModel->setData(child, 4, ROLE_CHANGE_STATE);
    }
}
void CRegisterWindow::OnItemCollapsed(QModelIndex index) { CModelViewWindow::OnItemCollapsed(index); }
// While the CPU runs, updates come from the refresh timer and not from here.
void CRegisterWindow::OnUpdateTimerTimeout()
{
    if (IsVisible() && CDevice::Instance()->IsHalted())
        CModelViewWindow::OnUpdateTimerTimeout();
}

void CRegisterWindow::OnVisibilityChanged(bool visible)
{
    UpdateWindowTitle();
    // The files are loaded when the window is first seen, so a hidden window costs nothing at
    // startup. This has to happen before the base handles the event, which then finds the rows in
    // place.
    if (visible && m_RegModel->rowCount() == 0)
        Init();
    CModelViewWindow::OnVisibilityChanged(visible);
}
void CRegisterWindow::UpdateActions() { CModelViewWindow::UpdateActions(); }

void CRegisterWindow::OnDisplayFormatChanged(int format)
{
    // The fields have one format in common, held by the model, so changing it on one field changes
    // it for all of them. The base is called in either case.
    if (CRegistersDataModel::ItemOf(MapToSource(GetCurrentIndex())) &&
        CRegistersDataModel::ItemOf(MapToSource(GetCurrentIndex()))->Kind == RIT_FIELD)
        m_RegModel->SetFieldDisplayFormat(U8(format));
    CModelViewWindow::OnDisplayFormatChanged(format);
}

// The title and the list of names are both derived from the tree and the filter, so they are
// brought up to date before the base reacts.
void CRegisterWindow::OnContentChanged()
{
    UpdateWindowTitle();
    _UpdateRegNameList();
    CModelViewWindow::OnContentChanged();
}

// Choosing a frame changes what the core registers mean, so it is treated like a stop: the values
// are forgotten and asked for again. Numbers outside the call stack are ignored. The mode 0 gets
// past the early return in OnDeviceResetDone.
void CRegisterWindow::OnCallFrameEvaluated(int frame)
{
    if (IsVisible() && IsActive() && !IsEmpty() && frame >= 0 && frame < EXPR_GetCallStack()->GetNumFrames())
        OnDeviceResetDone(CDevice::Instance()->GetPC(), RESET_MODES(0));
}

void CRegisterWindow::AddDisplayFormatActions()
{
    addAction(actionRegShowFilterDialog);
    addAction(actionRegShowToolbar);
}

void CRegisterWindow::OnContextMenuRequested(QPoint pos)
{
    if (!GetView() || !GetModel() || IsEmpty())
        return;
    CPopupMenu menu(this);
    if (GetCurrentIndex().isValid()) {
        UpdateActions();
        // The selected register's address (or value) for the source, disassembly and memory views.
        bool valid = false;
        const U64 addr = GetSelectedItemAddr(valid);
        if (valid) {
            // The actions take the address as text with a "0x" prefix and at least eight digits,
            // for example "0x20000000".
            const QString at = QStringLiteral("0x") + TextUtil::FormatHex(addr, 8);
            menu.addAction(QStringLiteral("Show &Source"), this, [at] { ACTION_Perform(ID_SHOW_SOURCE, at); });
            menu.addAction(QStringLiteral("Show &Disassembly"), this,
                           [at] { ACTION_Perform(ID_SHOW_DISASSEMBLY, at); });
            menu.addAction(QStringLiteral("Show &Data"), this, [at] { ACTION_Perform(ID_SHOW_DATA, at); });
            menu.addSeparator();
        }
        menu.addAction(actionRefreshItem);
        menu.addSeparator();
    }
    AddDisplayFormatMenu(pos, &menu);
    menu.addSeparator();
    AddExpandCollapseActions(&menu);
    menu.addSeparator();
    menu.addAction(actionRegShowFilterDialog);
    menu.addAction(actionRegShowToolbar);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, GetView()->viewport()->mapToGlobal(pos));
}

void CRegisterWindow::OnActionRefreshItemTriggered()
{
    // The current index is one of the proxy, while RefreshItem works on the source model.
    const QModelIndex index = MapToSource(GetCurrentIndex());
    if (m_RegModel->RefreshItem(index) >= 0)
        m_RegModel->UpdateItem(index.sibling(index.row(), 0));
}

void CRegisterWindow::OnActionRefreshAllTriggered()
{
    // Without this the rows would still count as current and the base would have nothing to ask
    // for.
    Invalidate();
    CModelViewWindow::OnActionRefreshAllTriggered();
}

void CRegisterWindow::OnActionFilterDialogTriggered()
{
    auto* dialog = new CRegisterFilterDialog(this);
    // The dialog is given the proxy itself, so no filter has to be handed back; the result only
    // decides whether the first rows are opened again.
    dialog->SetProxyModel(m_RegProxy);
    const int result = dialog->exec();
    delete dialog;
    if (result == QDialog::Accepted) {
        emit ContentChanged();
        ExpandFirstRows();
    }
    emit ContentChanged();
}

void CRegisterWindow::OnActionShowToolbarTriggered() { m_ToolBar->setVisible(actionRegShowToolbar->isChecked()); }

void CRegisterWindow::OnFilterSettingsChanged()
{
    emit ContentChanged();
    ExpandFirstRows();
}

// ---------------------------------------------------------------- state keys

QList<int> CRegisterWindow::GetStateKeys()
{
    // A key added here also needs its place in GetStateKeyId, GetStateKeyName, GetStateValueText
    // and SetStateValue. Where it is missing, the call falls through to the base.
    QList<int> keys = CModelViewWindow::GetStateKeys();
    keys << STATE_KEY_FILTERED_ITEMS << STATE_KEY_REFRESH_RATE << STATE_KEY_TOOLBAR_SHOWN;
    return keys;
}

int CRegisterWindow::GetStateKeyId(QString name)
{
    if (name == QLatin1String("FilteredItems"))
        return STATE_KEY_FILTERED_ITEMS;
    if (name == QLatin1String("RefreshRate"))
        return STATE_KEY_REFRESH_RATE;
    if (name == QLatin1String("ToolbarShown"))
        return STATE_KEY_TOOLBAR_SHOWN;
    return CModelViewWindow::GetStateKeyId(name);
}

// The inverse of GetStateKeyId: both have to use the same spelling, or a saved state is not
// recognised when it is read back.
QString CRegisterWindow::GetStateKeyName(int id)
{
    switch (id) {
    case STATE_KEY_FILTERED_ITEMS: return QStringLiteral("FilteredItems");
    case STATE_KEY_REFRESH_RATE: return QStringLiteral("RefreshRate");
    case STATE_KEY_TOOLBAR_SHOWN: return QStringLiteral("ToolbarShown");
    default: return CModelViewWindow::GetStateKeyName(id);
    }
}

// SetStateValue has to be able to read these texts. The rate is stored in Hz and not as the entry
// of the box, so a saved state does not depend on the order of the entries.
QString CRegisterWindow::GetStateValueText(int id)
{
    switch (id) {
    case STATE_KEY_FILTERED_ITEMS: return GetFilteredItemsText();
    case STATE_KEY_REFRESH_RATE: return QString::number(GetRefreshRate());
    case STATE_KEY_TOOLBAR_SHOWN: return actionRegShowToolbar->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    default: return CModelViewWindow::GetStateValueText(id);
    }
}

bool CRegisterWindow::IsStateKeyExcluded(int id)
{
    // The test covers a range of keys and so relies on the order in which they are declared, from
    // the dock area to the height.
    if (id >= STATE_KEY_DOCK_AREA && id <= STATE_KEY_H)
        return GUI_IsSessionInfoExcluded(0x1);
    if (id == STATE_KEY_FILTERED_ITEMS)
        return GUI_IsSessionInfoExcluded(0x20);
    return false;
}

bool CRegisterWindow::SetStateValue(QString name, QString value)
{
    switch (GetStateKeyId(name)) {
    case STATE_KEY_FILTERED_ITEMS:
        // The new filter resets the proxy and closes the rows, so they are opened again after the
        // content has been announced.
        SetFilteredItemsText(value);
        emit ContentChanged();
        ExpandFirstRows();
        return true;
    // Text that is not a number converts to 0 and so switches the refresh off.
    case STATE_KEY_REFRESH_RATE: SetRefreshRate(value.toInt()); return true;
    case STATE_KEY_TOOLBAR_SHOWN:
        actionRegShowToolbar->setChecked(value.toInt() != 0);
        // Setting the check mark from code does not emit triggered(), so the slot does not run and
        // the toolbar has to be shown or hidden here.
        m_ToolBar->setVisible(actionRegShowToolbar->isChecked());
        return true;
    default: return CModelViewWindow::SetStateValue(name, value);
    }
}

void CRegisterWindow::SetFilteredItems(const QStringList& names)
{
    if (m_RegProxy)
        m_RegProxy->SetFilteredItems(names);
}

// Two hidden items give "[CPU;Peripherals]", none gives "[]". SetFilteredItemsText reads this form
// back.
QString CRegisterWindow::GetFilteredItemsText() const
{
    if (!m_RegProxy)
        return QString();
    return QLatin1Char('[') + m_RegProxy->GetFilteredItems().join(QLatin1Char(';')) + QLatin1Char(']');
}

bool CRegisterWindow::SetFilteredItemsText(const QString& text)
{
    QString t = text;
    // The brackets are optional on input. Empty parts are skipped, so "[]" becomes an empty list
    // and hides nothing.
    t.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    SetFilteredItems(t.split(QLatin1Char(';'), Qt::SkipEmptyParts));
    return true;
}

// ---------------------------------------------------------------- device events

void CRegisterWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    // The probe indices depend on the connected core. They are resolved first because the list of
    // names and the later reads build on them.
    m_RegModel->ResolveRegIndices();
    _UpdateRegNameList();
    Invalidate();
    emit ContentChanged();
    Repaint();
    UpdateActions();
    if (mode == CONNECT_MODES(1))
        StartPeriodicRefresh();
}

void CRegisterWindow::OnDeviceDisconnectDone()
{
    // A pending timeout has no target left to read. The tree stays loaded; just its values are
    // dropped.
    m_RefreshTimer->stop();
    Invalidate();
    emit ContentChanged();
    CModelViewWindow::OnDeviceDisconnectDone();
}

// The values were the lost target's: forgotten, as after a disconnection.
void CRegisterWindow::OnDeviceConnectionLost() { OnDeviceDisconnectDone(); }

void CRegisterWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    // The halt stopped the timer, so the refresh has to be started again each time the CPU runs.
    StartPeriodicRefresh();
    CModelViewWindow::OnDeviceResumeDone(mode);
}

void CRegisterWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    // Reads the flag and clears it in one step: a halt already handled ahead is skipped once, and
    // the next one is handled again.
    if (std::exchange(m_HaltTakenAhead, false))
        return;
    m_RefreshTimer->stop();
    UpdateWindowTitle();
    m_RegModel->ClearCache(CACHE_REFRESH_RATE);
    // The values of the last stop are gone: every row asks again.
    m_RegModel->ResetValues();
    // The change marks are left alone, unlike in Invalidate, because the new values are to be
    // compared with those of the last stop. The caches have to be empty before the base is called,
    // as it updates the rows.
    m_RegModel->ClearCache(CACHE_UPDATE_STATE);
    CModelViewWindow::OnDeviceHaltDone(pc, reason);
}

// The core registers are known at a halt (the probe holds them since the stop): ahead of the other listeners,
// the window handles the halt, its rows in view take the values and are painted at once, before the views that
// wait for target reads are updated and painted. Only with the CPU's own registers shown: a caller's frame or a
// task's registers come from the unwinder, which has not seen the halt yet. The window's own turn in the
// registry then has nothing left to do. A window not (yet) registered itself is left alone.
void CRegisterWindow::_TakeHaltAhead(U32 pc, const std::function<void()>& handle)
{
    // Cleared before anything else. A flag left over would make the handler called below return at
    // once, and after an early return here it would swallow the window's own turn.
    m_HaltTakenAhead = false;
    if (!IsDeviceListenerRegistered() || !_IsShown() || !IsPCCurrent(pc) || !GetView())
        return;
    handle();
    UpdateItems();
    // Delivers the pending paint request now and not on the next round of the event loop, so the
    // rows appear before the other listeners run.
    QCoreApplication::sendPostedEvents(GetView()->window(), QEvent::UpdateRequest);
    // Set after the handler has run, since the handler clears the flag itself. The window's own
    // turn then finds it and does nothing.
    m_HaltTakenAhead = true;
}

// Registers itself ahead of the ordinary listeners, which is what gives the window its early turn.
// The window has to outlive it or unregister it, as its destructor does.
CRegisterHaltListener::CRegisterHaltListener(CRegisterWindow* window)
    : m_Window(window)
{
    RegisterDeviceListenerAhead();
}

void CRegisterHaltListener::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    // The lambda may capture by reference because it is run before the call returns.
    m_Window->_TakeHaltAhead(pc, [&] { m_Window->OnDeviceHaltDone(pc, reason); });
}

void CRegisterHaltListener::OnDeviceStepped(U32 pc)
{
    m_Window->_TakeHaltAhead(pc, [&] { m_Window->OnDeviceStepped(pc); });
}

void CRegisterWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    if (int(mode) == 3)
        return;
    UpdateWindowTitle();
    // A reset clears the change marks as well: the values from before it are no basis for a
    // comparison. After that the base treats it as a halt.
    Invalidate();
    CModelViewWindow::OnDeviceHaltDone(pc, HALT_REASONS(0));
}

// Like a halt, but without touching the refresh timer or its cached rates. The flag is taken back
// in the same way when the step was handled ahead.
void CRegisterWindow::OnDeviceStepped(U32 pc)
{
    if (std::exchange(m_HaltTakenAhead, false))
        return;
    UpdateWindowTitle();
    m_RegModel->ResetValues();
    m_RegModel->ClearCache(CACHE_UPDATE_STATE);
    CModelViewWindow::OnDeviceStepped(pc);
}

// An answer that arrives while the window is not shown, or while a caller's frame is selected, is
// dropped and not stored.
void CRegisterWindow::OnDeviceReadRegDone(U32 index, U64 value)
{
    if (_IsShown())
        m_RegModel->OnReadRegDone(index, value, false);
}

void CRegisterWindow::OnDeviceReadRegFailed(U32 index)
{
    // The 0 is a placeholder; on a failure the model removes the entry and does not look at the
    // value.
    if (_IsShown())
        m_RegModel->OnReadRegDone(index, 0, true);
}

void CRegisterWindow::OnDeviceReadRegsDone(U32 count, U32* indices, U64* values, U8* status)
{
    // The last argument makes the model compare the size of the answer with each group, so a read
    // meant for another group does not mark this one as current.
    if (_IsShown())
        m_RegModel->SetRegValues(count, indices, values, status, true);
}

void CRegisterWindow::OnDeviceReadCPRegDone(const char* id, U64 value)
{
    if (IsVisible() && IsActive() && !IsEmpty())
        m_RegModel->OnReadCPRegDone(id, value, false);
}

void CRegisterWindow::OnDeviceReadCPRegFailed(const char* id)
{
    if (IsVisible() && IsActive() && !IsEmpty())
        m_RegModel->OnReadCPRegDone(id, ~U64(0), true);
}

void CRegisterWindow::OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status)
{
    // An address inside a named zone can stand for other memory than the same address without one,
    // so answers with a zone name are not taken for peripheral registers.
    if (IsVisible() && !IsEmpty() && (!zone || !*zone))
        m_RegModel->OnReadMemDone(addr, count, data, status);
}

void CRegisterWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind)
{
    CModelViewWindow::OnPluginLoaded(path, kind);
    if (kind == PLUGIN_TYPE_CORE)
        _ProposeCpuSvdFile();
}

void CRegisterWindow::OnPluginReconfigured(QString path, PLUGIN_TYPES kind)
{
    CModelViewWindow::OnPluginReconfigured(path, kind);
    if (kind == PLUGIN_TYPE_CORE)
        _ProposeCpuSvdFile();
}

// The core support plugin names the CPU register file of its core: a project without one gets it (the first
// registers window asks for all of them).
void CRegisterWindow::_ProposeCpuSvdFile()
{
    if (this != GetWindow(0) || m_RegModel->HasCpuSvdFile(QString()))
        return;
    const QString file = GetDefaultCpuSvdFile();
    CProject* project = CProject::Instance();
    // Comparing with the list first keeps repeated plugin events from adding the file again. The
    // comparison is by text, so the file has to be in the form in which the project stores it.
    if (!file.isEmpty() && !project->GetSvdFiles().contains(file))
        project->AddSvdFile(file);
}

void CRegisterWindow::OnDeviceCPUModeChanged(U32 mode) { m_RegModel->RemapCpuModeRegs(mode); }

// ---------------------------------------------------------------- names, indices and files

U64 CRegisterWindow::GetValue(QModelIndex index, bool& valid)
{
    // The index has to belong to the source model; an index of the view must be mapped first.
    const CRegisterItem* item = CRegistersDataModel::ItemOf(index);
    valid = false;
    if (item && item->Kind == RIT_REGISTER)
        return m_RegModel->GetValue(item, &valid);
    if (item && item->Kind == RIT_FIELD)
        return m_RegModel->GetFieldValue(item, &valid);
    return 0;
}

U64 CRegisterWindow::GetRegValue(int index, bool& known) { return m_RegModel->GetRegValue(index, &known); }

void CRegisterWindow::SetRegValues(U32 count, U32* indices, U64* values, U8* states, bool onlyMatchingGroups)
{
    m_RegModel->SetRegValues(count, indices, values, states, onlyMatchingGroups);
}

CRegister* CRegisterWindow::GetCPReg(QString id) { return m_RegModel->GetCPReg(id); }
bool CRegisterWindow::HasCpuSvdFile(QString path) { return m_RegModel->HasCpuSvdFile(path); }
bool CRegisterWindow::HasCpuSvdFile() { return m_RegModel->HasCpuSvdFile(QString()); }
bool CRegisterWindow::HasPeripheralSvdFile(QString path) { return m_RegModel->HasPeripheralSvdFile(path); }
bool CRegisterWindow::HasPeripheralSvdFile() { return m_RegModel->HasPeripheralSvdFile(QString()); }
QStringList CRegisterWindow::GetRegNames(int index, bool isProbeIndex)
{
    return m_RegModel->GetRegNames(index, isProbeIndex);
}
int CRegisterWindow::GetVantleRegIdx(QString name) { return m_RegModel->GetVantleRegIdx(name); }
QString CRegisterWindow::GetRegNameAlias(QString name) { return m_RegModel->GetRegNameAlias(name); }

// Gives the address the menu entries jump to. For a peripheral register it is the register's own
// address, for a core register or a field its value: a stack pointer holding 0x20001000 leads to
// that memory.
U64 CRegisterWindow::GetSelectedItemAddr(bool& valid)
{
    const CRegisterItem* item = CRegistersDataModel::ItemOf(MapToSource(GetCurrentIndex()));
    valid = false;
    if (item && item->Kind == RIT_REGISTER && item->IsInPeripheral())
        return item->GetAddress(&valid);
    if (item && (item->Kind == RIT_REGISTER || item->Kind == RIT_FIELD))
        return GetValue(m_RegModel->IndexOf(item), valid);
    return 0;
}

// The plugin maps logical numbers to probe indices and not the other way round, so the numbers are
// tried in turn until one leads to the wanted index. The result is -1 for an unknown name and also
// without the plugin's mapping function.
int CRegisterWindow::MapToLogicRegIdx(QString name)
{
    const int probe = m_RegModel->GetVantleRegIdx(name);
    if (probe < 0)
        return -1;
    const CORE_PLUGIN_API* api = Core::API();
    const int count = int(DATACACHE_GetNumRegs());
    for (int i = 0; i < count; ++i)
        if ((api && api->pfMapReg ? api->pfMapReg(U32(i)) : -1) == probe)
            return i;
    return -1;
}

QStringList CRegisterWindow::GetCoreRegNames()
{
    QStringList names;
    const int count = int(DATACACHE_GetNumRegs());
    for (int i = 0; i < count; ++i) {
        const QStringList list = GetRegNames(i, false);
        // The position in the list is the logical number, so a register without a name keeps its
        // place with an empty text. Of the name only the part before the first underscore is used:
        // "SP_main" becomes "SP".
        names.append(list.isEmpty() ? QString() : list.first().section(QLatin1Char('_'), 0, 0));
    }
    return names;
}

void CRegisterWindow::_UpdateRegNameList()
{
    QStringList names = GetCoreRegNames();
    // The empty places keep the positions in GetCoreRegNames right, but a plain list of words has
    // no use for them.
    names.removeAll(QString());
    QStringList aliases;
    for (const QString& n : std::as_const(names)) {
        const QString alias = GetRegNameAlias(n);
        if (!alias.isEmpty())
            aliases.append(alias);
    }
    // One window speaks for all of them, so the others do not overwrite the shared list. The empty
    // list covers the first window while it is being constructed.
    if (this == GetWindow(0) || s_Windows.isEmpty()) {
        s_RegNameList = names + aliases;
        // The instruction text colouring shows these words as register names.
        TextUtil::SetRegisterNames(s_RegNameList);
    }
}

QModelIndex CRegisterWindow::GetModelIndex(QString name, Qt::CaseSensitivity cs)
{
    if (!GetView())
        return QModelIndex();
    for (const QModelIndex& proxyIndex : GetShownItems(0, false)) {
        const QModelIndex source = MapToSource(proxyIndex);
        const CRegisterItem* item = CRegistersDataModel::ItemOf(source);
        if (!item)
            continue;
        // compare gives 0 for equal texts, hence the negations. A row is found by the text it
        // displays, by its own name or by the alias of a register, and the first match wins.
        if (!proxyIndex.data(Qt::DisplayRole).toString().compare(name, cs) || !item->Name.compare(name, cs) ||
            (item->Kind == RIT_REGISTER && !static_cast<const CRegister*>(item)->AliasName.isEmpty() &&
             !static_cast<const CRegister*>(item)->AliasName.compare(name, cs)))
            return source;
    }
    return QModelIndex();
}

QModelIndex CRegisterWindow::GetModelIndex(QString name) { return GetModelIndex(name, Qt::CaseSensitive); }

QString CRegisterWindow::GetCpuSVDFileForCore(int core)
{
    const CORE_PLUGIN_API* api = Core::API();
    char buffer[2048] = {0};
    // The buffer starts out zeroed, and any result other than 0 counts as no file.
    if (!api || !api->pfGetCPURegFile || api->pfGetCPURegFile(U32(core), buffer, sizeof(buffer)) != 0)
        return QString();
    const QString a = QString::fromLocal8Bit(buffer);
    const QString b = FileUtil::GetDirectory(CORE_GetLoadedPluginPath()) + QLatin1Char('/') + a;
    // The plugin's folder is the usual place: a miss of the bare name is no news then, only a miss of both.
    CFileFinder::Instance()->SetLogEnabled(false);
    QString result = _ResolveFile(a);
    // Switched on again before the second attempt, so that a miss there is reported.
    CFileFinder::Instance()->SetLogEnabled(true);
    if (result.isEmpty())
        result = _ResolveFile(b);
    const QString install = _InstallDir();
    // Storing the variable in place of the folder keeps the path usable when the program is
    // installed elsewhere. The test before it matters: replacing an empty text would put the
    // variable between all the characters.
    if (!install.isEmpty())
        result.replace(install, QStringLiteral("$(InstallDir)"));
    return result;
}

QString CRegisterWindow::GetDefaultCpuSvdFile() { return GetCpuSVDFileForCore(int(CDevice::Instance()->GetCoreId())); }

// Appends the project's peripheral files to the caller's list and then the CPU file of the
// connected core. The list should be empty on entry, since the entries are compared by position
// afterwards.
bool CRegisterWindow::UpdateSVDFiles(QStringList& files)
{
    const QStringList project = GetSvdFiles();
    for (const QString& f : project)
        if (m_RegModel->HasPeripheralSvdFile(f))
            files.append(f);
    files.append(GetDefaultCpuSvdFile());
    if (project.isEmpty())
        return true;
    // Names are compared without their folders, so the same file in another place counts as equal.
    // value gives an empty text past the end, which makes a longer project list count as
    // different.
    for (int i = 0; i < project.size(); ++i)
        if (FileUtil::GetFileName(project[i]) != FileUtil::GetFileName(files.value(i)))
            return true;
    return false;
}

bool CRegisterWindow::ShowRegisterTooltip(QString name, int delay)
{
    CRegisterWindow* first = GetWindow(0);
    // The name is looked up in the first window's model, while the value comes from this window's.
    // A name that is no register gives false, so the caller can show something else.
    const int index = first ? first->GetRegModel()->GetVantleRegIdx(name) : -1;
    if (index < 0)
        return false;
    bool known = false;
    U64 value = m_RegModel->GetRegValue(index, &known);
    // A register that has not been read yet is fetched on the spot. This is done without a
    // listener and only while the CPU is halted; a negative result leaves it unknown.
    if (!known && CDevice::Instance()->IsHalted())
        known = CDeviceDataManager::Instance()->ReadReg(nullptr, U32(index), &value) >= 0;
    CToolTip* tip = CToolTip::Instance();
    // A tip already on screen overrides the delay the caller asked for.
    if (tip->isVisible())
        delay = 200;
    tip->Clear();
    tip->Text = name;
    // An unknown value shows a question mark, and the call still returns true, because the name
    // itself was recognised.
    tip->SetItems({QStringLiteral("Dec"), QStringLiteral("Hex")},
                  {known ? TextUtil::FormatU64(value, true) : QStringLiteral("?"),
                   known ? TextUtil::FormatHex(value, 8, true, true) : QStringLiteral("?")});
    tip->ShowAt(QCursor::pos(), delay);
    return true;
}

bool CRegisterWindow::ShowRegisterTooltip(QString name) { return ShowRegisterTooltip(name, 0); }
