#include "rtos/oswindow.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/icons.h"
#include "gui/framework/painting.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>

namespace {

const QLatin1String g_TaskList("Task List");

QList<QRegularExpression> _DefaultPatterns()
{
    QList<QRegularExpression> list;
    for (const char* p : {"State|Status", "Ready*", "Running|Executing", "Waiting*"})
        list.append(QRegularExpression(QString::fromLatin1(p), QRegularExpression::CaseInsensitiveOption));
    return list;
}

int _ColumnOf(QTreeWidget* list, const QString& title)
{
    QTreeWidgetItem* h = list->headerItem();
    for (int i = 0; i < list->columnCount(); ++i)
        if (h->text(i) == title)
            return i;
    return -1;
}

int _StateColumn(QTreeWidget* list)
{
    const int status = _ColumnOf(list, QStringLiteral("Status"));
    return status >= 0 ? status : _ColumnOf(list, QStringLiteral("State"));
}

RTOS_TASK_CONTEXT_HOOK g_TaskContextHook;

// Item data of the first column: the selection marker is shown, and the icon it covers.
constexpr int kMarkedRole = Qt::UserRole + 1;
constexpr int kOwnIconRole = Qt::UserRole + 2;

// Command ids of "File.Open" and "Project.SetOSPlugin".
constexpr int ID_FILE_OPEN = 2;
constexpr int ID_PROJECT_SET_OS_PLUGIN = 126;

// The ARM core plugin's register order, as a native plugin expects the names.
const char* const g_CoreRegNames[] = {"R0", "R1",  "R2",  "R3",  "R4", "R5", "R6", "R7",  "R8",
                                      "R9", "R10", "R11", "R12", "SP", "LR", "PC", "XPSR"};
constexpr U32 kMaxTaskRegs = U32(std::size(g_CoreRegNames));

// A saved register set has at most one value per core register; the rest is dropped.
U32 _TaskRegCount()
{
    const U32 core = Core::GetStaticInfo().NumRegs;
    return core ? std::min(core, kMaxTaskRegs) : kMaxTaskRegs;
}

} // namespace

COSWindow* COSWindow::instance = nullptr;

void RTOS_SetTaskContextHook(RTOS_TASK_CONTEXT_HOOK hook) { g_TaskContextHook = std::move(hook); }

COSWindow::COSWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("OS"))
    , m_Splitter(new QSplitter(Qt::Vertical, this))
{
    setCentralWidget(m_Splitter);
    setWindowTitle(QStringLiteral("OS"));
    instance = this;
    RTOS_SetTaskView(this);
    GUIHOST_SetRtosTasks(this);
}

COSWindow::~COSWindow()
{
    if (instance == this) {
        instance = nullptr;
        RTOS_SetTaskView(nullptr);
        GUIHOST_SetRtosTasks(nullptr);
    }
}

QString COSWindow::GetName() const
{
    QString name;
    if (CJavaScriptManager::Instance()->IsLoaded(CJavaScriptManager::SCRIPT_RTOS))
        name = CJavaScriptManager::Instance()->GetOSName();
    else if (OSPlugin::IsLoaded())
        name = OSPlugin::GetName();
    return name.isEmpty() ? QStringLiteral("OS") : name;
}

bool COSWindow::IsEmpty()
{
    QTreeWidget* list = m_Lists.value(g_TaskList);
    return !list || list->topLevelItemCount() == 0;
}

void COSWindow::Clear()
{
    for (QTreeWidget* list : std::as_const(m_Lists))
        list->clear();
    m_TaskRegRefs.clear();
    m_RunningRow = -1;
    m_SelectedRow = -1;
}

void COSWindow::UpdateContent(bool force)
{
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    const bool script = m->IsLoaded(CJavaScriptManager::SCRIPT_RTOS);
    if (!script && !OSPlugin::IsLoaded())
        return;
    QWidget* shown = GetDock() ? static_cast<QWidget*>(GetDock()) : this;
    if (!force && !shown->isVisible())
        return;
    m_TaskRegRefs.clear();
    // The script comes first; a native plugin fills the rows through the host services.
    if (script)
        m->CallFunction(CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_UPDATE, QString());
    else
        OSPlugin::OnUpdate(0);
    QTreeWidget* list = _Current();
    m_RunningRow = -1;
    m_SelectedRow = -1;
    if (!list)
        return;
    // A task without registers of its own is the one on the CPU; else the state says so.
    for (auto it = m_TaskRegRefs.cbegin(); it != m_TaskRegRefs.cend(); ++it)
        if (it.value() == 0 || it.value() == U32(-1)) {
            m_RunningRow = it.key();
            break;
        }
    const int state = _StateColumn(list);
    if (m_RunningRow < 0 && state >= 0)
        for (int r = 0; r < list->topLevelItemCount() && m_RunningRow < 0; ++r) {
            const QString text = list->topLevelItem(r)->text(state);
            if (!text.compare(QLatin1String("Executing"), Qt::CaseInsensitive) ||
                !text.compare(QLatin1String("Running"), Qt::CaseInsensitive))
                m_RunningRow = r;
        }
    m_SelectedRow = m_RunningRow;
    _ColourStates(list);
    if (m_RunningRow >= 0)
        list->setCurrentItem(list->topLevelItem(m_RunningRow));
}

CTaskInfo COSWindow::GetTaskInfo(int row)
{
    CTaskInfo info;
    QTreeWidget* list = _Current();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    info.regRef = m_TaskRegRefs.value(row, 0);
    info.handle = U32(row + 1);
    if (!item)
        return info;
    const int id = _ColumnOf(list, QStringLiteral("ID"));
    const int name = _ColumnOf(list, QStringLiteral("Name"));
    const int state = _StateColumn(list);
    bool ok = false;
    const U32 handle = id >= 0 ? item->text(id).toUInt(&ok, 16) : 0;
    if (ok)
        info.handle = handle;
    info.name = name >= 0 ? item->text(name) : QString();
    info.state = state >= 0 ? item->text(state) : QString();
    return info;
}

bool COSWindow::IsCpuContextSelected() const
{
    if (m_SelectedRow < 0 || m_SelectedRow == m_RunningRow)
        return true;
    const auto it = m_TaskRegRefs.constFind(m_SelectedRow);
    return it != m_TaskRegRefs.cend() && (it.value() == 0 || it.value() == U32(-1));
}

void COSWindow::ActivateTaskRow(int row)
{
    m_SelectedRow = row;
    SelectTask(row);
    if (QTreeWidget* list = m_Lists.value(g_TaskList))
        _ColourStates(list);
}

void COSWindow::_RestoreCpuContext()
{
    if (m_ActiveTaskHandle == 0)
        return;
    m_ActiveTaskHandle = 0;
    if (g_TaskContextHook)
        g_TaskContextHook({}, {});
}

int COSWindow::_ScriptTaskRegs(QList<U64>* values, QList<U8>* states)
{
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    if (!m->IsLoaded(CJavaScriptManager::SCRIPT_RTOS))
        return -1;
    m_TaskRegisters.clear();
    const int rc = m->CallFunction(CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_SETACTIVETASK,
                                   QString::number(m_SelectedRow));
    if (rc < 0)
        return rc;
    if (m_TaskRegisters.isEmpty())
        return -1;
    const U32 n = _TaskRegCount();
    if (U32(m_TaskRegisters.size()) > n)
        LOG_InfoMsg(QStringLiteral("Task register list holds %1 values; the core has %2 registers, the rest "
                                   "were ignored.\n")
                        .arg(m_TaskRegisters.size())
                        .arg(n));
    for (U32 j = 0; j < U32(m_TaskRegisters.size()) && j < n; ++j) {
        values->append(m_TaskRegisters[int(j)]);
        states->append(0);
    }
    return 0;
}

int COSWindow::_PluginTaskRegs(U32 handle, QList<U64>* values, QList<U8>* states)
{
    if (!OSPlugin::IsLoaded())
        return -1;
    const U32 n = _TaskRegCount();
    QByteArray names;
    for (U32 i = 0; i < n; ++i)
        names += (i ? "," : "") + QByteArray(g_CoreRegNames[i]);
    U64 regs[kMaxTaskRegs] = {}; // slots of the frame cells' register size
    U8 regStates[kMaxTaskRegs];
    std::fill(std::begin(regStates), std::end(regStates), U8(3));
    if (OSPlugin::GetTaskRegsV2(handle, regs, regStates, names.constData(), n) != 0 &&
        OSPlugin::GetTaskRegs(handle, regs, regStates, names.constData(), n) != 0)
        return -1;
    for (U32 i = 0; i < n; ++i) {
        values->append(regs[i]);
        states->append(regStates[i]);
    }
    return 0;
}

int COSWindow::SelectTask(int row)
{
    if (row < 0)
        row = m_RunningRow;
    const auto ref = m_TaskRegRefs.constFind(row);
    if (row < 0 || row == m_RunningRow ||
        (ref != m_TaskRegRefs.cend() && (ref.value() == 0 || ref.value() == U32(-1)))) {
        _RestoreCpuContext();
        return 0;
    }
    const CTaskInfo info = GetTaskInfo(row);
    const int saved = m_SelectedRow;
    m_SelectedRow = row;
    QList<U64> values;
    QList<U8> states;
    int rc = _ScriptTaskRegs(&values, &states);
    if (rc < 0) {
        values.clear();
        states.clear();
        rc = _PluginTaskRegs(info.handle, &values, &states);
    }
    m_TaskRegisters.clear();
    if (rc != 0) {
        m_SelectedRow = saved;
        return -1;
    }
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted())
        return 0;
    // A task whose ID reads as 0 must still be told from the CPU context.
    m_ActiveTaskHandle = info.handle ? info.handle : U64(row) + 1;
    if (g_TaskContextHook)
        g_TaskContextHook(values, states);
    return 0;
}

void COSWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty() || !isVisible())
        return;
    CPopupMenu::PrepareMenu();
    CPopupMenu menu(this);
    connect(menu.addAction(QStringLiteral("&Refresh")), &QAction::triggered, this, [this] { UpdateContent(true); });
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    if (m->IsLoaded(CJavaScriptManager::SCRIPT_RTOS)) {
        const QString script = m->GetScriptFileName();
        connect(menu.addAction(GUI_GetIcon(QStringLiteral("script--reload.png")), QStringLiteral("Reload &Plugin")),
                &QAction::triggered, this, [script] {
                    if (!script.isEmpty())
                        ACTION_Perform(ID_PROJECT_SET_OS_PLUGIN, script);
                });
        connect(menu.addAction(GUI_GetIcon(QStringLiteral("script--pencil.png")), QStringLiteral("&Edit Script")),
                &QAction::triggered, this, [script] { ACTION_Perform(ID_FILE_OPEN, script); });
    }
    GUI_AddMenuSeparator(&menu, QString());
    if (m_Lists.size() > 1)
        for (auto it = m_Lists.cbegin(); it != m_Lists.cend(); ++it) {
            QAction* a = menu.addAction(it.key());
            a->setCheckable(true);
            a->setChecked(!it.value()->isHidden());
        }
    // Any entry refreshes; a list's entry shows or hides that list first.
    connect(&menu, &QMenu::triggered, this, [this](QAction* a) {
        ShowListView(a->text(), a->isChecked());
        UpdateContent(false);
    });
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
}

void COSWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    SelectTask(-1);
    CWindow::OnDeviceHaltDone(pc, reason);
}

void COSWindow::OnDeviceStepped(U32 pc)
{
    SelectTask(-1);
    CWindow::OnDeviceStepped(pc);
}

void COSWindow::showEvent(QShowEvent* event)
{
    CWindow::showEvent(event);
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && device->IsHalted())
        UpdateContent(false);
}

int COSWindow::FindTaskRow(const QString& name)
{
    QTreeWidget* list = m_Lists.value(g_TaskList);
    if (!list)
        return -1;
    const int column = _ColumnOf(list, QStringLiteral("Name"));
    if (column < 0)
        return -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->text(column) == name)
            return r;
    return -1;
}

int COSWindow::GetStateOf(const QString& text) const
{
    const QList<QRegularExpression> patterns = m_Patterns.value(m_Current);
    for (int i = 1; i < patterns.size() && i <= 3; ++i)
        if (patterns[i].match(text).hasMatch())
            return i - 1;
    return OS_STATE_OTHER;
}

QColor COSWindow::StateColor(int state)
{
    QColor c;
    switch (state) {
    case OS_STATE_READY: c = GUI_GetColor(COLOR_PC_INACTIVE); break;
    case OS_STATE_RUNNING: c = GUI_GetColor(COLOR_PC_ACTIVE); break;
    case OS_STATE_WAITING: c = QColor(255, 170, 170); break;
    default: c = GUI_GetColor(COLOR_CALL_SITE_ACTIVE); break;
    }
    c.setAlpha(255);
    return c;
}

void COSWindow::_ColourStates(QTreeWidget* list)
{
    const int state = _StateColumn(list);
    const bool swatches = state >= 0 && !m_Patterns.value(m_Current).isEmpty();
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(r);
        // The row marked before gets its own first-column icon back.
        if (item->data(0, kMarkedRole).toBool()) {
            item->setIcon(0, item->data(0, kOwnIconRole).value<QIcon>());
            item->setData(0, kMarkedRole, false);
        }
        if (swatches)
            item->setIcon(state, QIcon(GUI_MakeColorPixmap(StateColor(GetStateOf(item->text(state))))));
    }
    // The swatches take room of their own: the state texts beside them stay whole (never narrower than set).
    if (swatches) {
        const int set = list->columnWidth(state);
        list->resizeColumnToContents(state);
        if (list->columnWidth(state) < set)
            list->setColumnWidth(state, set);
    }
    // The task whose registers are shown: a rounded swatch of its state in the first column.
    QTreeWidgetItem* selected = m_SelectedRow >= 0 ? list->topLevelItem(m_SelectedRow) : nullptr;
    if (!selected)
        return;
    const int st = swatches ? GetStateOf(selected->text(state)) : int(OS_STATE_OTHER);
    selected->setData(0, kOwnIconRole, selected->icon(0));
    selected->setData(0, kMarkedRole, true);
    selected->setIcon(0, QIcon(GUI_MakeRoundedColorPixmap(StateColor(st))));
}

// ---- IRtosTaskView ----

int COSWindow::CreateListView(const QString& name, bool defaultColumns)
{
    QTreeWidget* list = m_Lists.value(name);
    if (!list) {
        list = new QTreeWidget(m_Splitter);
        list->setObjectName(name);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAlternatingRowColors(true);
        list->header()->setStretchLastSection(true);
        m_Splitter->addWidget(list);
        m_Lists.insert(name, list);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](QPoint p) { OnContextMenuRequested(mapFromGlobal(list->viewport()->mapToGlobal(p))); });
        if (name == g_TaskList)
            connect(list, &QTreeWidget::itemActivated, this,
                    [this, list](QTreeWidgetItem* item) { ActivateTaskRow(list->indexOfTopLevelItem(item)); });
    }
    list->clear();
    list->setColumnCount(0);
    if (defaultColumns) {
        list->setColumnCount(2);
        list->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name")});
    }
    m_Current = name;
    m_Patterns.insert(name, _DefaultPatterns());
    return 0;
}

int COSWindow::ShowListView(const QString& name, bool shown)
{
    QTreeWidget* list = m_Lists.value(name);
    if (!list)
        return -1;
    list->setVisible(shown);
    return 0;
}

bool COSWindow::IsListViewVisible(const QString& name)
{
    QTreeWidget* list = m_Lists.value(name);
    return list && !list->isHidden();
}

int COSWindow::SetCurrentListView(const QString& name)
{
    if (!m_Lists.contains(name))
        return -1;
    m_Current = name;
    return 0;
}

QString COSWindow::GetFirstListView() { return m_Lists.contains(g_TaskList) ? QString(g_TaskList) : QString(); }

int COSWindow::GetRowCount()
{
    QTreeWidget* list = _Current();
    return list ? list->topLevelItemCount() : 0;
}

int COSWindow::AddRow()
{
    QTreeWidget* list = _Current();
    if (!list)
        return -1;
    list->addTopLevelItem(new QTreeWidgetItem);
    return 0;
}

int COSWindow::SetValue(int row, int column, const QString& text)
{
    QTreeWidget* list = _Current();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    // Cells beyond the columns have no place to show.
    if (!item || column < 0 || column >= list->columnCount())
        return -1;
    item->setText(column, text);
    return 0;
}

int COSWindow::SetIcon(int row, int column, const QString& iconName)
{
    QTreeWidget* list = _Current();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (!item || column < 0 || column >= list->columnCount())
        return -1;
    const QIcon icon(GUI_GetPixmap(iconName, true));
    // Under the selection marker the icon waits until the marker moves on.
    if (column == 0 && item->data(0, kMarkedRole).toBool())
        item->setData(0, kOwnIconRole, icon);
    else
        item->setIcon(column, icon);
    return 0;
}

int COSWindow::RemoveAllColumns()
{
    QTreeWidget* list = _Current();
    if (!list)
        return -1;
    list->clear();
    list->setColumnCount(0);
    return 0;
}

int COSWindow::AddColumn(const QString& title)
{
    if (m_Lists.isEmpty()) {
        CreateListView(g_TaskList, false);
        ShowListView(g_TaskList, true);
    }
    QTreeWidget* list = _Current();
    if (!list)
        return -1;
    const int n = list->columnCount();
    list->setColumnCount(n + 1);
    list->headerItem()->setText(n, title);
    return 0;
}

int COSWindow::SetSortByNumber(const QString&, bool) { return 0; }

void COSWindow::SetStatePatterns(const QList<QRegularExpression>& patterns) { m_Patterns.insert(m_Current, patterns); }

void COSWindow::SetTaskRegRef(int row, U32 ref) { m_TaskRegRefs.insert(row, ref); }

void COSWindow::SetTaskRegisters(const QList<U32>& regs) { m_TaskRegisters = regs; }

QString COSWindow::GetValue(int row, int column)
{
    QTreeWidget* list = _Current();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    return item && column >= 0 && column < list->columnCount() ? item->text(column) : QString();
}

int COSWindow::GetColumnCount()
{
    QTreeWidget* list = _Current();
    return list ? list->columnCount() : 0;
}

int COSWindow::GetColumnIndex(const QString& title)
{
    QTreeWidget* list = _Current();
    return list ? _ColumnOf(list, title) : -1;
}

int COSWindow::RemoveColumn(int index)
{
    QTreeWidget* list = _Current();
    if (!list || index < 0 || index >= list->columnCount())
        return -1;
    QStringList titles;
    for (int i = 0; i < list->columnCount(); ++i)
        titles.append(list->headerItem()->text(i));
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(r);
        for (int c = index; c + 1 < list->columnCount(); ++c)
            item->setText(c, item->text(c + 1));
    }
    titles.removeAt(index);
    list->setColumnCount(int(titles.size()));
    list->setHeaderLabels(titles);
    return 0;
}

int COSWindow::RemoveRow(int row)
{
    QTreeWidget* list = _Current();
    if (!list || row < 0 || row >= list->topLevelItemCount())
        return -1;
    delete list->takeTopLevelItem(row);
    return 0;
}

int COSWindow::SetColumnWidth(int column, int width)
{
    QTreeWidget* list = _Current();
    if (!list || column < 0 || column >= list->columnCount())
        return -1;
    list->setColumnWidth(column, width);
    return 0;
}

int COSWindow::SetSelectedRow(int row)
{
    QTreeWidget* list = _Current();
    if (!list || row < 0 || row >= list->topLevelItemCount())
        return -1;
    list->setCurrentItem(list->topLevelItem(row));
    return 0;
}

U32 COSWindow::GetNameHash() { return TextUtil::HashText(GetName()); }

// ---- the main window's entry points ----

bool RTOS_IsLoaded()
{
    return CJavaScriptManager::Instance()->IsLoaded(CJavaScriptManager::SCRIPT_RTOS) || OSPlugin::IsLoaded();
}

void RTOS_Unload()
{
    CJavaScriptManager::Instance()->UnloadScript(CJavaScriptManager::SCRIPT_RTOS);
    if (OSPlugin::IsLoaded())
        OSPlugin::Unload(1);
    if (COSWindow::instance)
        COSWindow::instance->Clear();
}

int RTOS_LoadScript(const QString& path)
{
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    if (m->LoadScript(path) != 0)
        return -1;
    if (m->IsFunctionDefined(CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_INIT))
        m->CallFunction(CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_INIT, QString());
    if (COSWindow::instance) {
        COSWindow::instance->setWindowTitle(m->GetOSName());
        if (CDockWindow* dock = COSWindow::instance->GetDock())
            dock->setWindowTitle(m->GetOSName());
    }
    return 0;
}

bool RTOS_LoadPlugin(const QString& path, QString* error)
{
    if (!OSPlugin::Load(path)) {
        if (error)
            *error = OSPlugin::GetLastError();
        return false;
    }
    OSPlugin::OnInit();
    if (COSWindow::instance) {
        const QString name = COSWindow::instance->GetName();
        COSWindow::instance->setWindowTitle(name);
        if (CDockWindow* dock = COSWindow::instance->GetDock())
            dock->setWindowTitle(name);
    }
    return true;
}

void RTOS_OnDebugEnd()
{
    if (OSPlugin::IsLoaded())
        OSPlugin::OnDebugEnd();
}

void RTOS_AfterHalt()
{
    if (OSPlugin::IsLoaded())
        OSPlugin::OnDebugStart();
    if (COSWindow::instance)
        COSWindow::instance->UpdateContent(false);
}
