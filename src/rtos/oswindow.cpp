#include "rtos/oswindow.h"

#include "device/coremodule.h"
#include "device/datacache.h"
#include "device/device.h"
#include "device/devicehooks.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/icons.h"
#include "gui/framework/painting.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"
#include "script/actionregistry.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QHeaderView>
#include <QMetaObject>
#include <QSplitter>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

const QLatin1String g_TaskList("Task List");

QList<QRegularExpression> _DefaultPatterns()
{
    QList<QRegularExpression> list;
    for (const char* p : {"State|Status", "Ready*", "Running|Executing", "Waiting*"})
        list.append(QRegularExpression(QString::fromLatin1(p)));
    return list;
}

RTOS_TASK_CONTEXT_HOOK g_TaskContextHook;

// Command ids of "File.Open" and "Project.SetOSPlugin".
constexpr int ID_FILE_OPEN = 2;
constexpr int ID_PROJECT_SET_OS_PLUGIN = 126;

// The ARM core plugin's first registers, for a script's register list and for a native plugin while no
// register window names the core's registers.
const char* const g_CoreRegNames[] = {"R0", "R1",  "R2",  "R3",  "R4", "R5", "R6", "R7",  "R8",
                                      "R9", "R10", "R11", "R12", "SP", "LR", "PC", "XPSR"};
constexpr U32 kMaxTaskRegs = U32(std::size(g_CoreRegNames));

// A script's saved register set has at most one value per core register; the rest is dropped.
U32 _TaskRegCount()
{
    const U32 core = Core::GetStaticInfo().NumRegs;
    return core ? std::min(core, kMaxTaskRegs) : kMaxTaskRegs;
}

// The register names a native plugin is given, in the core support plugin's register order: the first
// register window's, as many as the core has.
QStringList _PluginRegNames()
{
    QStringList names;
    if (IRegisterService* registers = WINSVC_GetRegisters())
        names = registers->GetCoreRegNames();
    if (names.isEmpty())
        for (const char* name : g_CoreRegNames)
            names.append(QString::fromLatin1(name));
    const U32 core = Core::GetStaticInfo().NumRegs;
    if (core && U32(names.size()) > core)
        names = names.mid(0, qsizetype(core));
    return names;
}

// The name of the connected core: the core support plugin's text of it, else the probe library's.
QString _CoreName()
{
    CDevice* device = CDevice::Instance();
    char text[64] = {};
    {
        const DeviceHooks::CCorePluginUse api;
        if (api && api->pfGetCoreText && api->pfGetCoreText(device->GetCoreId(), text, sizeof text) == 0) {
            text[sizeof text - 1] = 0;
            if (text[0])
                return QString::fromLatin1(text);
        }
    }
    return device->GetCoreName();
}

// A register of the loaded frame 0: unknown ones read as 0 there.
U64 _FrameRegValue(const QList<U64>& values, const QList<U8>& states, U32 reg)
{
    return reg < U32(values.size()) && states.value(qsizetype(reg), 1) == 0 ? values[qsizetype(reg)] : 0;
}

const QPixmap& _NoIcon()
{
    static const QPixmap none;
    return none;
}

} // namespace

// ---- task model ----

CTaskDataModel::CTaskDataModel(CTreeView* view, COSWindow* window)
    : CPluginDataModel(view)
    , m_OSWindow(window)
{}

void CTaskDataModel::SetStatePatterns(const QList<QRegularExpression>& patterns)
{
    m_Patterns.clear();
    for (QRegularExpression p : patterns) {
        p.setPatternOptions(p.patternOptions() | QRegularExpression::CaseInsensitiveOption);
        m_Patterns.append(p);
    }
    RefreshAll();
}

int CTaskDataModel::GetStateColumn() const
{
    if (m_Patterns.isEmpty())
        return -1;
    const QStringList& titles = GetColumnNames();
    for (int c = 0; c < titles.size(); ++c)
        if (m_Patterns[0].match(titles[c]).hasMatch())
            return c;
    return -1;
}

int CTaskDataModel::GetStateOf(const QString& text) const
{
    for (int i = 1; i < m_Patterns.size() && i <= 3; ++i)
        if (m_Patterns[i].match(text).hasMatch())
            return i - 1;
    return OS_STATE_OTHER;
}

QPixmap CTaskDataModel::GetCellIcon(int row, int column) const
{
    const int stateColumn = GetStateColumn();
    // The task whose registers are shown: a rounded swatch of its state, over the cell's own icon.
    if (column == 0 && m_OSWindow && row == m_OSWindow->GetSelectedRow() && row >= 0) {
        const int state = stateColumn >= 0 ? GetStateOf(GetCellText(row, stateColumn)) : int(OS_STATE_OTHER);
        return m_OSWindow->GetStatePixmap(state, true);
    }
    const QString title = GetColumnNames().value(column);
    if (m_Patterns.isEmpty() || (title != QLatin1String("Status") && title != QLatin1String("State")))
        return CPluginDataModel::GetCellIcon(row, column);
    if (stateColumn < 0 || !m_OSWindow)
        return _NoIcon();
    return m_OSWindow->GetStatePixmap(GetStateOf(GetCellText(row, stateColumn)), false);
}

void CTaskDataModel::ReleaseWindow()
{
    m_OSWindow = nullptr;
    CPluginDataModel::ReleaseWindow();
}

// ---- window ----

COSWindow* COSWindow::instance = nullptr;

void RTOS_SetTaskContextHook(RTOS_TASK_CONTEXT_HOOK hook) { g_TaskContextHook = std::move(hook); }

COSWindow::COSWindow(QWidget* parent)
    : CPluginWindow(parent, QStringLiteral("OS"))
{
    setWindowTitle(QStringLiteral("OS"));
    _MakeStatePixmaps();
    instance = this;
    RTOS_SetTaskView(this);
    GUIHOST_SetRtosTasks(this);
}

COSWindow::~COSWindow()
{
    ReleaseModels();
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

// Without a target there are no tasks to show; with one the menu offers a refresh (and after a failed script
// its reload) whatever the list holds.
bool COSWindow::IsEmpty() { return !CDevice::Instance()->IsConnected(); }

void COSWindow::Clear()
{
    CPluginWindow::Clear();
    m_TaskRegRefs.clear();
    m_RunningRow = -1;
    m_SelectedRow = -1;
}

void COSWindow::SetColor(int id, QColor& color)
{
    CPluginWindow::SetColor(id, color);
    _MakeStatePixmaps();
    Repaint();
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

void COSWindow::_MakeStatePixmaps()
{
    for (int state = 0; state < 4; ++state) {
        m_StatePixmaps[0][state] = GUI_MakeColorPixmap(StateColor(state));
        m_StatePixmaps[1][state] = GUI_MakeRoundedColorPixmap(StateColor(state));
    }
}

const QPixmap& COSWindow::GetStatePixmap(int state, bool rounded) const
{
    return m_StatePixmaps[rounded ? 1 : 0][std::clamp(state, 0, 3)];
}

CTaskDataModel* COSWindow::_TaskModel() const { return qobject_cast<CTaskDataModel*>(GetCurrentModel()); }

int COSWindow::GetStateOf(const QString& text) const
{
    CTaskDataModel* model = _TaskModel();
    return model ? model->GetStateOf(text) : int(OS_STATE_OTHER);
}

void COSWindow::UpdateContent(bool force)
{
    // The plugin reads the kernel's lists from target memory: only while the target is halted and the device
    // has reported the halt. A forced update also while a halt is still being decided (a breakpoint's task
    // filter asks for the tasks before the halt is reported), never while the target runs. Never on a core
    // that a connection downloading the program reset and that has not halted since: its memory holds no
    // kernel yet (the reset itself counts as halted, but its halt is not reported to the windows).
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted() || !device->IsHaltReportingOn() ||
        !(device->IsHaltReported() || force))
        return;
    CJavaScriptManager* m = CJavaScriptManager::Instance();
    if (!m->IsLoaded(CJavaScriptManager::SCRIPT_RTOS) && !OSPlugin::IsLoaded())
        return;
    if (!force && !IsVisible())
        return;
    const bool existed = GetModel(g_TaskList) != nullptr;
    m_TaskRegRefs.clear();
    // The script comes first; a native plugin fills the rows through the host services.
    CPluginWindow::UpdateContent(true);
    m_RunningRow = -1;
    m_SelectedRow = -1;
    CPluginDataModel* model = GetCurrentModel();
    if (!model)
        return;
    // A task without registers of its own is the one on the CPU; else the state says so.
    for (auto it = m_TaskRegRefs.cbegin(); it != m_TaskRegRefs.cend(); ++it)
        if (it.value() == 0 || it.value() == U32(-1)) {
            m_RunningRow = it.key();
            break;
        }
    for (int r = 0; r < model->rowCount() && m_RunningRow < 0; ++r) {
        const QString text = GetTaskInfo(r).state;
        if (!text.compare(QLatin1String("Executing"), Qt::CaseInsensitive) ||
            !text.compare(QLatin1String("Running"), Qt::CaseInsensitive))
            m_RunningRow = r;
    }
    m_SelectedRow = m_RunningRow;
    // A task shown stays the one marked (its row found again by its handle) until the CPU's context is back.
    if (m_ActiveTaskHandle != 0)
        for (int r = 0; r < model->rowCount(); ++r)
            if (_ContextHandle(r) == m_ActiveTaskHandle) {
                m_SelectedRow = r;
                break;
            }
    if (existed && m_SelectedRow >= 0)
        if (CTreeView* view = GetCurrentListView())
            view->setCurrentIndex(model->index(m_SelectedRow, 0));
    model->RefreshAll();
    _FitStateColumn();
}

void COSWindow::_FitStateColumn()
{
    CTreeView* view = GetListView(g_TaskList);
    auto* model = view ? qobject_cast<CTaskDataModel*>(view->model()) : nullptr;
    const int state = model ? model->GetStateColumn() : -1;
    if (state < 0)
        return;
    // The swatch takes room of its own beside the text; the width a plugin or the user set stays the least.
    // Measured through the delegate, as the rows are drawn: the view need not be laid out yet.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    int need = view->header()->sectionSizeHint(state);
    for (int row = 0; row < model->rowCount(); ++row)
        need = std::max(need, view->itemDelegate()->sizeHint(option, model->index(row, state)).width());
    if (need > view->columnWidth(state))
        view->setColumnWidth(state, need);
}

CTaskInfo COSWindow::GetTaskInfo(int row)
{
    CTaskInfo info;
    info.regRef = m_TaskRegRefs.value(row, 0);
    info.handle = U32(row + 1);
    CPluginDataModel* model = GetCurrentModel();
    if (!model || row < 0 || row >= model->rowCount())
        return info;
    const int id = model->GetColumnIndex(QStringLiteral("ID"));
    const int name = model->GetColumnIndex(QStringLiteral("Name"));
    int state = model->GetColumnIndex(QStringLiteral("Status"));
    if (state < 0)
        state = model->GetColumnIndex(QStringLiteral("State"));
    bool ok = false;
    const U32 handle = id >= 0 ? model->GetCellText(row, id).toUInt(&ok, 16) : 0;
    if (ok)
        info.handle = handle;
    info.name = name >= 0 ? model->GetCellText(row, name) : QString();
    info.state = state >= 0 ? model->GetCellText(row, state) : QString();
    return info;
}

// A task whose ID reads as 0 must still be told from the CPU context.
U64 COSWindow::_ContextHandle(int row)
{
    const U32 handle = GetTaskInfo(row).handle;
    return handle ? handle : U64(row) + 1;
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
    if (CPluginDataModel* model = GetCurrentModel())
        model->RefreshAll();
}

void COSWindow::OnItemActivated(QObject* view, const QModelIndex& index)
{
    if (!view || view != GetFirstListView() || !index.isValid())
        return;
    ActivateTaskRow(index.row());
}

void COSWindow::_RestoreCpuContext()
{
    if (m_ActiveTaskHandle == 0)
        return;
    m_ActiveTaskHandle = 0;
    CDevice* device = CDevice::Instance();
    if (device->IsConnected())
        device->SetTargetExecStateAsync(0, 0);
    // The cache holds the task's PC and SP as the CPU's until that job is done: frame 0 reads the target's.
    DATACACHE_InvalidateRegs();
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
    const QStringList list = _PluginRegNames();
    const U32 n = U32(list.size());
    const QByteArray names = list.join(QLatin1Char(',')).toLatin1();
    std::vector<U64> regs(n, 0); // slots of the frame cells' register size
    std::vector<U8> regStates(n, U8(3));
    OSPlugin::SetCoreName(_CoreName());
    if (OSPlugin::GetTaskRegsV2(handle, regs.data(), regStates.data(), names.constData(), n) != 0 &&
        OSPlugin::GetTaskRegs(handle, regs.data(), regStates.data(), names.constData(), n) != 0)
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
    m_ActiveTaskHandle = _ContextHandle(row);
    if (g_TaskContextHook)
        g_TaskContextHook(values, states);
    // Frame 0's PC and SP (the task's, as loaded) become the execution state: the PC markers and the
    // unwinding follow the task.
    const CORE_STATIC_INFO core = Core::GetStaticInfo();
    device->SetTargetExecStateAsync(_FrameRegValue(values, states, core.PCReg),
                                    _FrameRegValue(values, states, core.SPReg));
    return 0;
}

void COSWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty() || !isVisible())
        return;
    CPopupMenu::PrepareMenu();
    CPopupMenu menu(this);
    connect(menu.addAction(QStringLiteral("&Refresh")), &QAction::triggered, this,
            &COSWindow::OnActionRefreshTriggered);
    if (CJavaScriptManager::Instance()->IsLoaded(CJavaScriptManager::SCRIPT_RTOS)) {
        connect(menu.addAction(GUI_GetIcon(QStringLiteral("script--reload.png")), QStringLiteral("Reload &Plugin")),
                &QAction::triggered, this, &COSWindow::OnActionReloadTriggered);
        connect(menu.addAction(GUI_GetIcon(QStringLiteral("script--pencil.png")), QStringLiteral("&Edit Script")),
                &QAction::triggered, this, &COSWindow::OnActionEditTriggered);
    }
    GUI_AddMenuSeparator(&menu, QString());
    if (GetListViewCount() > 1)
        for (const QString& name : GetAllListViewNames()) {
            QAction* a = menu.addAction(name);
            a->setCheckable(true);
            a->setChecked(IsListViewVisible(name));
        }
    connect(&menu, &QMenu::triggered, this, &COSWindow::OnMenuActionTriggered);
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
}

void COSWindow::OnMenuActionTriggered(QAction* action)
{
    ShowListView(action->text(), action->isChecked());
    UpdateContent(false);
}

void COSWindow::OnActionEditTriggered()
{
    ACTION_Perform(ID_FILE_OPEN, CJavaScriptManager::Instance()->GetScriptFileName());
}

void COSWindow::OnActionRefreshTriggered() { UpdateContent(true); }

void COSWindow::OnActionReloadTriggered()
{
    const QString script = CJavaScriptManager::Instance()->GetScriptFileName();
    if (!script.isEmpty())
        ACTION_Perform(ID_PROJECT_SET_OS_PLUGIN, script);
}

void COSWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    SelectTask(-1);
    CPluginWindow::OnDeviceHaltDone(pc, reason);
}

void COSWindow::OnDeviceStepped(U32 pc)
{
    SelectTask(-1);
    CPluginWindow::OnDeviceStepped(pc);
}

void COSWindow::showEvent(QShowEvent* event)
{
    CPluginWindow::showEvent(event);
    // Read once the show is over: the script may run long enough to let events through (its progress and
    // Cancel), and widgets deleted by them would be left behind in the list Qt is still showing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            CDevice* device = CDevice::Instance();
            if (device->IsConnected() && device->IsHalted())
                UpdateContent(false);
        },
        Qt::QueuedConnection);
}

int COSWindow::FindTaskRow(const QString& name)
{
    CPluginDataModel* model = GetModel(g_TaskList);
    if (!model)
        return -1;
    const int column = model->GetColumnIndex(QStringLiteral("Name"));
    if (column < 0)
        return -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->GetCellText(r, column) == name)
            return r;
    return -1;
}

// ---- list operations ----

CTreeView* COSWindow::GetFirstListView() { return GetListView(g_TaskList); }

QString COSWindow::GetFirstListViewName() { return GetFirstListView() ? QString(g_TaskList) : QString(); }

int COSWindow::CreateListView(const QString& name, bool defaultColumns)
{
    if (GetListView(name)) {
        SetCurrentListView(name);
        return -1;
    }
    auto* view = new CTreeView(GetSplitter(), false);
    const int result = AddListView(name, view, new CTaskDataModel(view, this));
    SetStatePatterns(_DefaultPatterns());
    if (defaultColumns && GetColumnCount() == 0) {
        AddColumn(QStringLiteral("Name"));
        AddColumn(QStringLiteral("Priority"));
        AddColumn(QStringLiteral("State"));
        CPluginWindow::SetSortByNumber(QStringLiteral("Priority"), true);
    }
    return result;
}

int COSWindow::AddColumn(const QString& title)
{
    if (GetListViewCount() == 0) {
        CreateListView(g_TaskList, false);
        ShowListView(g_TaskList, true);
    }
    return CPluginWindow::AddColumn(title);
}

void COSWindow::SetStatePatterns(const QList<QRegularExpression>& patterns)
{
    if (CTaskDataModel* model = _TaskModel())
        model->SetStatePatterns(patterns);
    _MakeStatePixmaps();
}

void COSWindow::SetTaskRegRef(int row, U32 ref) { m_TaskRegRefs.insert(row, ref); }

void COSWindow::SetTaskRegisters(const QList<U32>& regs) { m_TaskRegisters = regs; }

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
