#include "rtos/oswindow.h"

#include "device/device.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/painting.h"
#include "rtos/jsmanager.h"
#include "rtos/osplugin.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTreeWidget>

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

} // namespace

COSWindow* COSWindow::instance = nullptr;

COSWindow::COSWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("OS"))
    , m_Splitter(new QSplitter(Qt::Vertical, this))
{
    setCentralWidget(m_Splitter);
    setWindowTitle(QStringLiteral("OS"));
    instance = this;
    RTOS_SetTaskView(this);
}

COSWindow::~COSWindow()
{
    if (instance == this) {
        instance = nullptr;
        RTOS_SetTaskView(nullptr);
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
    _ColourStates(list);
    if (m_RunningRow >= 0)
        list->setCurrentItem(list->topLevelItem(m_RunningRow));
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
    if (state < 0 || m_Patterns.value(m_Current).isEmpty())
        return;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(r);
        item->setIcon(state, QIcon(GUI_MakeColorPixmap(StateColor(GetStateOf(item->text(state))))));
    }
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
