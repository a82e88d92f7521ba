#include "gui/graphs/datagraphwindow.h"

#include "device/device.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/tsan.h"
#include "foundation/userfile.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/filterheaderview.h"
#include "gui/framework/fonts.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "gui/framework/widgetutil.h"
#include "gui/graphs/datagraphsamplesmodel.h"
#include "gui/graphs/datagraphsampling.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/graphdata.h"
#include "gui/graphs/graphwidget.h"
#include "script/actionregistry.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

enum
{
    ID_DATA_GRAPH_REMOVE = 284,
    ID_DATA_GRAPH_CLEAR_DATA = 285,
    ID_DATA_GRAPH_ADD = 286,
    ID_DATA_GRAPH_SHOW_TOOLBAR = 287,
    ID_DATA_GRAPH_SHOW_LEGEND = 288,
    ID_DATA_GRAPH_UNIFORM_SAMPLE_SPACING = 289,
    ID_DATA_GRAPH_SET_OFFSET = 290,
    ID_DATA_GRAPH_SET_SYNC = 291,
    ID_WINDOW_ADD = 93,
};

enum
{
    CLEAR_ON_RESUME = 0,
    CLEAR_NEVER = 2,
};

constexpr double SAME = 1e-15;

constexpr int READ_INTERVAL_MS = 25;
// Ranges closer than this are sampled as one block: fewer blocks, a few bytes more per record.
constexpr U32 BLOCK_GAP = 16;

QAction* _Action(QObject* owner, const char* name, const char* text, bool checked = false)
{
    auto* a = new QAction(QString::fromLatin1(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    if (checked) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    return a;
}

// The data graph's keys in the order of its state line.
const QList<int> g_DataGraphKeys = {STATE_KEY_VISIBLE_TAB,  STATE_KEY_SAMPLING_FREQ, STATE_KEY_CLEAR_EVENT,
                                    STATE_KEY_LEGEND_SHOWN, STATE_KEY_TOOLBAR_SHOWN, STATE_KEY_UNIFORM_SAMPLE_SPACING,
                                    STATE_KEY_PIN_CURSOR,   STATE_KEY_TIME_PER_DIV};

} // namespace

CDataGraphWindow::CDataGraphWindow(QWidget* parent)
    : CModelViewWindow(parent, QStringLiteral("Data Graph"))
{
    setObjectName(QStringLiteral("DataGraphWindow"));
    setWindowTitle(QStringLiteral("Data Graph"));
    _SetDataLimit(SysVars::GetValueByIndex(PREF_DATA_GRAPH_DATA_LIMIT));
    actionDataGraphAdd = _Action(this, "actionDataGraphAdd", "&Graph");
    actionDataGraphRemove = _Action(this, "actionDataGraphRemove", "&Remove");
    actionDataGraphClearData = _Action(this, "actionDataGraphClearData", "&Clear Data");
    actionDataGraphShowToolbar = _Action(this, "actionDataGraphShowToolbar", "&Toolbar", true);
    actionDataGraphShowLegend = _Action(this, "actionDataGraphShowLegend", "&Legend", true);
    actionDataGraphUniformSampleSpacing =
        _Action(this, "actionDataGraphUniformSampleSpacing", "&Uniform Sample Spacing");
    actionDataGraphUniformSampleSpacing->setCheckable(true);
    actionDataGraphSetOffset = _Action(this, "actionDataGraphSetOffset", "Set &Offset To Timeline");
    actionDataGraphSetSync = _Action(this, "actionDataGraphSetSync", "&Set Synchronization");
    actionDataGraphSetSync->setCheckable(true);
    actionWinAdd->setText(QStringLiteral("Add &Expression..."));
    actionWinClear->setText(QStringLiteral("&Remove All..."));
    for (QAction* a : {actionWinAdd, actionWinClear, actionDataGraphRemove, actionDataGraphClearData,
                       actionDataGraphSetOffset, actionDataGraphSetSync, actionDataGraphShowToolbar,
                       actionDataGraphShowLegend, actionDataGraphUniformSampleSpacing})
        addAction(a);
    connect(actionDataGraphAdd, &QAction::triggered, this, &CDataGraphWindow::_OnAdd);
    connect(actionDataGraphRemove, &QAction::triggered, this, &CDataGraphWindow::_OnRemove);
    connect(actionDataGraphClearData, &QAction::triggered, this, &CDataGraphWindow::_OnClearDataAction);

    m_Tabs = new QTabWidget(this);
    m_Tabs->setObjectName(QStringLiteral("tabWidget"));
    m_Tabs->setDocumentMode(true);
    m_Tabs->setFocusPolicy(Qt::NoFocus);
    m_Table = new CTableWidget(m_Tabs);
    m_Table->setObjectName(QStringLiteral("DataGraphSamples"));
    m_Graph = new CGraphWidget(m_Tabs);
    m_Graph->setObjectName(QStringLiteral("graphWidget"));
    m_SamplesModel = new CDataGraphSamplesDataModel(m_Graph, this);
    // The row height comes from the font: without it no row is painted.
    m_Table->SetFont(GUI_GetFont(FONT_ITEM_VALUE));
    m_Table->SetModel(m_SamplesModel);
    m_Table->ExportPath = GRAPH_GetDefaultExportPath(QString(), QStringLiteral("Tavrin_DataGraph_"));
    // The Setup list: the expressions' model in the shared tree view, under a filter bar, ending in the row
    // where a new expression is typed.
    auto* setupPage = new QWidget(m_Tabs);
    setupPage->setObjectName(QStringLiteral("pageSetup"));
    auto* setupLayout = new QVBoxLayout(setupPage);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    setupLayout->setSpacing(0);
    auto* view = new CTreeView(setupPage, true);
    view->setObjectName(QStringLiteral("listExpressions"));
    auto* bar = new CFilterHeaderView(setupPage);
    bar->AttachView(view);
    setupLayout->addWidget(bar);
    SetFilterHeaderView(bar);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    SetEditRow(true);
    m_SetupModel = new CDataGraphSetupDataModel(this);
    SetModel(m_SetupModel);
    SetDelegateColumnOption(DATAGRAPH_COL_TYPE, 2);
    SetColumnFlags(DATAGRAPH_COL_EXPRESSION, COLUMN_FLAG_TEXT);
    SetColumnFlags(DATAGRAPH_COL_TYPE, COLUMN_FLAG_VALUE_FONT);
    for (int c = DATAGRAPH_COL_VALUE; c <= DATAGRAPH_COL_AVERAGE; ++c)
        SetColumnFlags(c, COLUMN_FLAG_FLOAT);
    SetColumnFlags(DATAGRAPH_COL_CHANGES, COLUMN_FLAG_DEC);
    SetColumnFlags(DATAGRAPH_COL_MIN_CHANGE, COLUMN_FLAG_FLOAT);
    SetColumnFlags(DATAGRAPH_COL_MAX_CHANGE, COLUMN_FLAG_FLOAT);
    SetDelegateOption(1);
    m_Tabs->addTab(setupPage, QStringLiteral("Setup"));
    m_Tabs->addTab(m_Table, QStringLiteral("Samples"));
    m_Tabs->addTab(m_Graph, QStringLiteral("Graphs"));
    setCentralWidget(m_Tabs);
    connect(m_Table, &CTableWidget::RowSelected, this,
            [this](U64 row) { SyncCursor(double(m_SamplesModel->GetSampleTime(row)), true, false, true); });
    connect(m_Graph, &CGraphWidget::CursorMoved, this, [this](double time) { SyncCursor(time, false, true, true); });
    m_Offset = std::make_unique<CGraphTimeOffset>(m_Graph, ID_DATA_GRAPH_SET_OFFSET, ID_DATA_GRAPH_SET_SYNC,
                                                  actionDataGraphSetOffset);
    connect(actionDataGraphSetOffset, &QAction::triggered, this, [this] { m_Offset->OnSetOffsetCommand(); });
    connect(actionDataGraphSetSync, &QAction::triggered, this, [this] {
        if (m_Offset->OnSetSyncCommand())
            SyncCursor(m_Graph->View().cursorTime, true, true, true);
    });
    m_Graph->menuActions[1] = {actionDataGraphClearData, actionDataGraphSetOffset};
    m_Graph->menuActions[3] = {actionDataGraphUniformSampleSpacing, actionDataGraphShowLegend,
                               actionDataGraphShowToolbar};
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
        OnContextMenuRequested(mapFromGlobal(view->viewport()->mapToGlobal(pos)));
    });
    qApp->installEventFilter(this);

    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("toolBar"));
    m_Graph->AddToToolBar(m_ToolBar);
    addToolBar(m_ToolBar);
    connect(actionDataGraphShowToolbar, &QAction::triggered, m_ToolBar, &QToolBar::setVisible);
    connect(actionDataGraphShowLegend, &QAction::triggered, m_Graph, &CGraphWidget::SetLegendShown);
    // "max" (0) samples as fast as the probe can.
    m_Graph->BindSampleFreqs(VAR_HSS_SPEED);
    connect(m_Graph, &CGraphWidget::SettingChanged, this, [this](int setting, int) {
        if (setting == 0)
            _ApplySamplingFreq();
    });
    connect(m_Graph, &CGraphWidget::DataCleared, this, &CDataGraphWindow::ClearData);

    m_ReadTimer.setSingleShot(true);
    m_ReadTimer.setInterval(READ_INTERVAL_MS);
    connect(&m_ReadTimer, &QTimer::timeout, this, &CDataGraphWindow::_OnReadTimer);
    // Only the commands' own actions: the graph widget's actions are no commands.
    ACTION_LinkAction(ID_DATA_GRAPH_ADD, actionDataGraphAdd);
    ACTION_LinkAction(ID_DATA_GRAPH_REMOVE, actionDataGraphRemove);
    ACTION_LinkAction(ID_DATA_GRAPH_CLEAR_DATA, actionDataGraphClearData);
    ACTION_LinkAction(ID_DATA_GRAPH_SHOW_TOOLBAR, actionDataGraphShowToolbar);
    ACTION_LinkAction(ID_DATA_GRAPH_SHOW_LEGEND, actionDataGraphShowLegend);
    ACTION_LinkAction(ID_DATA_GRAPH_UNIFORM_SAMPLE_SPACING, actionDataGraphUniformSampleSpacing);
    ACTION_LinkAction(ID_DATA_GRAPH_SET_OFFSET, actionDataGraphSetOffset);
    ACTION_LinkAction(ID_DATA_GRAPH_SET_SYNC, actionDataGraphSetSync);
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
}

CDataGraphWindow::~CDataGraphWindow()
{
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
}

QString CDataGraphWindow::GetName() const { return GetDock() ? GetDock()->objectName() : QStringLiteral("Data Graph"); }

int CDataGraphWindow::GetExpressionCount() const { return m_SetupModel->GetExpressionCount(); }

int CDataGraphWindow::_ClearEvent() const { return m_Graph->ClearEventCombo()->currentIndex(); }

QString CDataGraphWindow::AddItem(QString text) { return _AddExpression(text, true); }

QString CDataGraphWindow::_AddExpression(QString text, bool report)
{
    text = text.trimmed();
    if (m_SetupModel->FindExpression(text) >= 0)
        return QString();
    CDevice* device = CDevice::Instance();
    // The sampling reads while the target runs: only the probe's own background access can (its emulation by
    // halting the target cannot). Unknown until connected.
    if (report && device->IsConnected() && device->GetHWCapability(HWCAP_BMA) != 1)
        LOG_ErrorMsg(QStringLiteral("Data Graph unavailable: hardware setup does not support background memory "
                                    "access."));
    const bool focus = HasFocus();
    const int before = GetExpressionCount();
    const QStringList refusals = m_SetupModel->AddExpressions({text}, report);
    if (GetExpressionCount() == before)
        return refusals.value(0, QStringLiteral("invalid parameter"));
    m_Kept.removeIf([&text](const KEPT_EXPR& k) { return k.Item.expression.trimmed() == text; });
    for (int row = before; row < GetExpressionCount(); ++row) {
        m_Graph->AddGraph(m_SetupModel->GetExpression(row).GetText(), m_SetupModel->GetValueType(row), QString());
        _SetDefaultDisplayFormat(row);
    }
    // A new expression changes the record layout: sampling restarts with the next resume.
    _StopSampling();
    ClearData();
    NotifyContentChanged();
    if (focus && GetView())
        GetView()->viewport()->setFocus();
    if (device->IsConnected() && !device->IsTargetHalted())
        _StartSampling();
    return QString();
}

void CDataGraphWindow::_SetDefaultDisplayFormat(int row)
{
    const CSymbol& result = m_SetupModel->GetExpression(row).GetResult();
    const int kind = m_SetupModel->GetValueType(row);
    if (kind == 135 || kind == 6 || !result.Exists())
        return;
    const CTypeDesc type = result.GetType();
    const bool address =
        type.IsPointer() || type.IsArray() || result.IsArray() || result.GetRawTypeText().contains(u'&');
    m_SetupModel->SetItemRoleValue(m_SetupModel->index(row, 0), ROLE_DISPLAY_FORMAT,
                                   address ? DISPLAY_FORMAT_HEX : DISPLAY_FORMAT_DEC, false, true);
}

void CDataGraphWindow::RemoveItem(QString text)
{
    const int row = m_SetupModel->FindExpression(text.trimmed());
    if (row < 0)
        return;
    m_Graph->RemoveGraph(row);
    m_SetupModel->RemoveExpression(row);
    _StopSampling();
    ClearData();
    NotifyContentChanged();
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && !device->IsTargetHalted())
        _StartSampling();
}

void CDataGraphWindow::_OnAdd()
{
    const QString text = ACTION_GetArg(ID_DATA_GRAPH_ADD);
    if (text.trimmed().isEmpty()) {
        ACTION_SetResult(ID_DATA_GRAPH_ADD, QStringLiteral("invalid parameter"));
        return;
    }
    // A refusal is in the log already (the setup model says why); the command only fails.
    if (!AddItem(text).isEmpty()) {
        ACTION_SetResultValue(ID_DATA_GRAPH_ADD, -1);
        return;
    }
    if (CDockWindow* dock = GetDock()) {
        dock->show();
        dock->raise();
    }
}

void CDataGraphWindow::_OnRemove()
{
    QString text = ACTION_GetArg(ID_DATA_GRAPH_REMOVE);
    const QModelIndex current = MapToSource(GetCurrentIndex());
    if (text.isEmpty() && current.isValid())
        text = m_SetupModel->GetExpression(current.row()).GetText();
    RemoveItem(text);
}

void CDataGraphWindow::Clear()
{
    m_Kept.clear();
    ClearData();
    _StopSampling();
    m_SetupModel->Clear();
    m_Graph->RemoveAllGraphs();
    m_SamplesModel->Update();
    UpdateActions();
    NotifyContentChanged();
}

void CDataGraphWindow::OnActionAddTriggered()
{
    auto* dialog = new CInputDialog(this);
    dialog->SetTitle(QStringLiteral("Add Expression"));
    dialog->SetLabel(QStringLiteral("Expression"));
    const QString text = dialog->GetText();
    delete dialog;
    if (!text.trimmed().isEmpty())
        ACTION_Perform(ID_WINDOW_ADD, GetName(), text);
}

void CDataGraphWindow::OnDragEnter(QDragEnterEvent* event)
{
    const QMimeData* mime = event ? event->mimeData() : nullptr;
    if (mime && (mime->hasFormat(QStringLiteral(".symbol")) || mime->hasFormat(QStringLiteral("text/plain"))) &&
        GetView() && GetView()->dragDropMode() != QAbstractItemView::NoDragDrop)
        event->acceptProposedAction();
}

void CDataGraphWindow::OnDragDrop(QDropEvent* event)
{
    if (!event || !event->mimeData() || !event->mimeData()->hasText() || !GetView())
        return;
    const QAbstractItemView::DragDropMode mode = GetView()->dragDropMode();
    if (mode != QAbstractItemView::DragDrop && mode != QAbstractItemView::DropOnly)
        return;
    const QString text = event->mimeData()->text().trimmed();
    if (text.isEmpty())
        return;
    event->acceptProposedAction();
    // The command adds it, or the setup model says in the log why it cannot be graphed.
    ACTION_Perform(ID_WINDOW_ADD, GetName(), text);
}

void CDataGraphWindow::_OnClearDataAction()
{
    if (MSGBOX_AskClearDataGraph() == 1)
        ClearData();
}

QMenu* CDataGraphWindow::CreateSetupMenu()
{
    auto* menu = new CPopupMenu(this);
    const QModelIndex current = MapToSource(GetCurrentIndex());
    const bool item = current.isValid() && !current.parent().isValid() && current.row() < GetExpressionCount();
    if (item)
        menu->addAction(actionDataGraphRemove);
    GUI_AddMenuSeparator(menu, QString());
    if (item)
        AddDisplayFormatMenu(QPoint(), menu);
    else
        CWindow::AddDisplayFormatMenu(QPoint(), menu);
    GUI_AddMenuSeparator(menu, QString());
    menu->addAction(actionWinAdd);
    menu->addAction(actionWinClear);
    if (m_Graph->GetGraphStat(0, 0) > 0) {
        GUI_AddMenuSeparator(menu, QString());
        menu->addAction(actionDataGraphClearData);
    }
    GUI_AddMenuSeparator(menu, QString());
    menu->addAction(actionToggleFilterBar);
    menu->addAction(actionDataGraphShowLegend);
    menu->addAction(actionDataGraphShowToolbar);
    return menu;
}

void CDataGraphWindow::OnContextMenuRequested(QPoint pos)
{
    if (!isVisible() || m_Tabs->currentIndex() != 0)
        return;
    QMenu* menu = CreateSetupMenu();
    if (!menu->isEmpty())
        CPopupMenu::Exec(menu, mapToGlobal(pos));
    delete menu;
}

bool CDataGraphWindow::IsEscapeKeyOpActive()
{
    QWidget* focus = QApplication::focusWidget();
    return m_Offset->IsOffsetMode() || qobject_cast<QToolButton*>(focus) || qobject_cast<QComboBox*>(focus) ||
           qobject_cast<QAbstractItemView*>(focus) || qobject_cast<QAbstractSlider*>(focus);
}

void CDataGraphWindow::CancelOperation()
{
    if (!m_Offset->Cancel())
        CWindow::CancelOperation();
}

bool CDataGraphWindow::eventFilter(QObject* watched, QEvent* event)
{
    TSAN_Acquire(event); // an application filter sees events posted from other threads before their receiver
    if (event->type() == QEvent::KeyPress && (watched == this || HasFocus())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_Offset->Accept())
            return true;
    }
    // Dragged text on the window itself: handled here and consumed (the window filters the application's
    // events and its own, and a drop must add once).
    if (watched == this && event->type() == QEvent::DragEnter) {
        OnDragEnter(static_cast<QDragEnterEvent*>(event));
        return true;
    }
    if (watched == this && event->type() == QEvent::Drop) {
        OnDragDrop(static_cast<QDropEvent*>(event));
        return true;
    }
    return CModelViewWindow::eventFilter(watched, event);
}

void CDataGraphWindow::OnTimeSelected(I64 time)
{
    if (sender() == this || !IsOpen())
        return;
    SyncCursor(double(time) / 1000 + m_Graph->View().dataTimeTo, true, true, false);
}

void CDataGraphWindow::ClearData()
{
    m_Buffer.Clear();
    m_TimeBase = 0;
    m_MaxDelta = m_MaxDeltaTime = m_LastTime = 0;
    m_Positions = 0;
    m_Graph->ClearData();
    m_SamplesModel->ClearRecords();
    m_SamplesModel->Update();
    m_SetupModel->Refresh();
    _ReadUnsampledValues();
    UpdateActions();
    emit StatusTextChanged();
}

void CDataGraphWindow::_ReadUnsampledValues()
{
    CDevice* device = CDevice::Instance();
    if (GetExpressionCount() > 0 && device->IsConnected() && device->IsTargetHalted())
        m_SetupModel->ReadUnsampledValues();
}

void CDataGraphWindow::SyncCursor(double time, bool moveGraph, bool moveTable, bool notifyTimeline)
{
    if (m_SamplesModel->rowCount() == 0)
        return;
    time = std::floor(time);
    if (moveGraph && std::fabs(time - m_Graph->View().cursorTime) >= SAME) {
        m_Graph->SetCursorTime(time);
        m_Graph->EnsureVisible(m_Graph->View().cursorTime);
    }
    if (moveTable) {
        const U64 row = m_SamplesModel->GetRowAtTime(I64(time));
        if (row != m_Table->GetCurrentRow()) {
            m_Table->ScrollToRow(I64(row));
            m_Table->SelectRow(row, false);
        }
    }
    if (notifyTimeline && CDevice::Instance()->IsTargetHalted() && !m_Offset->IsOffsetMode())
        emit TimeSelected(m_Offset->TimelineTime(time));
    m_Graph->Refresh();
}

void CDataGraphWindow::_StartSampling()
{
    CDevice* device = CDevice::Instance();
    if (GetExpressionCount() == 0 || !device->IsConnected())
        return;
    QAddrRanges blocks;
    for (int row = 0; row < GetExpressionCount(); ++row)
        blocks += m_SetupModel->GetEntry(row)->Ranges;
    TextUtil::MergeRanges(blocks, BLOCK_GAP);
    if (blocks.isEmpty() || blocks.size() > DEVICE_HSS_MAX_BLOCKS)
        return;
    m_Blocks = blocks;
    U32 bytes = 0;
    std::vector<U32> pairs;
    for (const CAddrRange& r : blocks) {
        bytes += r.NumBytes;
        pairs.push_back(r.Addr);
        pairs.push_back(U32(CAddrRange::GetEnd(r.Addr, r.NumBytes)));
    }
    // Times go on from the samples kept, so that a run after "Clear Never" does not start over at 0.
    const double kept = m_Graph->GetGraphStat(0, 0) > 0 ? m_Graph->GetGraphStat(0, 1) + 1 : 0;
    m_Buffer.SetDataSize(bytes);
    m_TimeBase = U64(kept);
    DEVICE_JOB job = {};
    job.Type = JT_START_HSS;
    job.Arg[0] = U64(blocks.size());
    job.Arg[1] = U64(DATAGRAPH_PeriodOfFreq(m_Graph->GetSamplingFreq()));
    CDevice::SetJobParam(&job, 0, U32(pairs.size() * sizeof(U32)), pairs.data());
    m_Halting = false;
    m_Draining = false;
    m_HaltedBeforeStart = false;
    m_StartPending = device->ScheduleJob(&job) == 0;
}

void CDataGraphWindow::_ApplySamplingFreq()
{
    // A start on its way completes first; its completion starts again at the new rate.
    if (m_StartPending) {
        m_RateChanged = true;
        return;
    }
    m_RateChanged = false;
    _StopSampling();
    ClearData();
    if (IsOpen() && !CDevice::Instance()->IsHalted())
        _StartSampling();
}

void CDataGraphWindow::SetPreference(int id, I64 value)
{
    CModelViewWindow::SetPreference(id, value);
    // The combo's change restarts the sampling.
    if (id == VAR_HSS_SPEED && value != m_Graph->GetSamplingFreq())
        m_Graph->SetSamplingFreq(value);
    // A new limit starts the kept samples afresh.
    if (id == PREF_DATA_GRAPH_DATA_LIMIT) {
        _SetDataLimit(U64(value));
        ClearData();
    }
}

void CDataGraphWindow::_SetDataLimit(U64 kilobytes)
{
    constexpr U64 most = ~0ull / 1000;
    m_Buffer.SetCapacity(kilobytes > most ? ~0ull : kilobytes * 1000);
}

U64 CDataGraphWindow::GetSampleLimit() const { return m_Buffer.GetCapacityRecords(); }

void CDataGraphWindow::_StopSampling()
{
    m_ReadTimer.stop();
    m_Draining = false;
    if (!m_Sampling)
        return;
    m_Sampling = false;
    DEVICE_JOB job = {};
    job.Type = JT_STOP_HSS;
    CDevice::Instance()->ScheduleJob(&job);
}

void CDataGraphWindow::OnDeviceAboutToResume(RESUME_MODES mode)
{
    CModelViewWindow::OnDeviceAboutToResume(mode);
    // A run-to clears at its completion instead (unless the data is never cleared).
    if (_ClearEvent() == CLEAR_ON_RESUME && mode == GO_USER)
        ClearData();
    // The probe empties its buffer at each start: every run samples afresh.
    _StopSampling();
    _StartSampling();
}

void CDataGraphWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CModelViewWindow::OnDeviceResumeDone(mode);
    // A resume that was not announced: the sampling starts now.
    if (!m_Sampling && !m_StartPending) {
        if (_ClearEvent() == CLEAR_ON_RESUME && mode == GO_USER)
            ClearData();
        _StartSampling();
    }
}

void CDataGraphWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    // A reset the project script performed, or one that only set the execution state, is no new run.
    if (mode == RM_SCRIPT || mode == RM_EXEC_STATE_SET)
        return;
    m_ResetPC = pc;
    if (_ClearEvent() != CLEAR_NEVER)
        ClearData();
    CModelViewWindow::OnDeviceResetDone(pc, mode);
}

void CDataGraphWindow::OnDeviceRunToSymbolDone(U32 pc)
{
    CModelViewWindow::OnDeviceRunToSymbolDone(pc);
    m_ResetPC = pc;
    if (_ClearEvent() != CLEAR_NEVER)
        ClearData();
}

void CDataGraphWindow::OnDeviceStepped(U32 pc)
{
    if (m_Sampling && !m_ReadTimer.isActive())
        m_ReadTimer.start(READ_INTERVAL_MS);
    CModelViewWindow::OnDeviceStepped(pc);
    _ReadUnsampledValues();
}

void CDataGraphWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CModelViewWindow::OnDeviceHaltDone(pc, reason);
    _ReadUnsampledValues();
    if (m_StartPending)
        m_HaltedBeforeStart = true;
    if (m_Sampling) {
        // What was sampled up to the halt is read on; then the sampling stops.
        m_Halting = true;
        m_ReadTimer.start(0);
    }
}

void CDataGraphWindow::OnDeviceStartHSSDone(U32, void*, U32, U32)
{
    m_StartPending = false;
    m_Sampling = true;
    if (m_RateChanged) {
        _ApplySamplingFreq();
        return;
    }
    // A run that ended before the start completed (a short run-to): its reads, then the sampling stops. The
    // device's state does not tell it: a start scheduled as the target resumes completes before the resume.
    if (m_HaltedBeforeStart)
        m_Halting = true;
    m_ReadTimer.start(READ_INTERVAL_MS);
}

void CDataGraphWindow::OnDeviceStartHSSFailed(U32, void*, U32, U32)
{
    m_StartPending = false;
    m_RateChanged = false;
    m_Sampling = false;
    m_ReadTimer.stop();
    LOG_ErrorMsg(QStringLiteral("Failed to start high speed sampling (HSS). Check the sampling frequency and verify "
                                "that the hardware setup supports background memory access."));
}

void CDataGraphWindow::OnDeviceAboutToDisconnect()
{
    CModelViewWindow::OnDeviceAboutToDisconnect();
    _StopSampling();
}

// Reads every 25 ms while connected and sampling, and after a halt until the reading runs dry.
void CDataGraphWindow::_OnReadTimer()
{
    CDevice* device = CDevice::Instance();
    if ((!m_Sampling && !m_Draining) || !device->IsConnected())
        return;
    device->ReadHSSAsync();
}

void CDataGraphWindow::OnDeviceReadHSSDone(U32 size, U32 read, U8* data)
{
    if (!m_Sampling && !m_Draining)
        return;
    const U32 n = std::min(size, read);
    const QList<HSS_RECORD> records = m_Buffer.AppendProbeData(data, n);
    // With uniform spacing a record's time is its place times the sampling period ("max" counts 1 us).
    const bool uniform = actionDataGraphUniformSampleSpacing->isChecked();
    const I64 hz = m_Graph->GetSamplingFreq();
    const double period = hz > 0 ? 1000000.0 / double(hz) : 1.0;
    for (const HSS_RECORD& record : records) {
        const U64 time = uniform ? U64(double(m_Positions) * period) : m_TimeBase + record.time;
        ++m_Positions;
        if (time > m_LastTime && m_Buffer.GetTotalRecords() > 1 && time - m_LastTime > m_MaxDelta) {
            m_MaxDelta = time - m_LastTime;
            m_MaxDeltaTime = time;
        }
        m_LastTime = std::max(m_LastTime, time);
        m_SamplesModel->AppendRecord(time);
        for (int i = 0; i < GetExpressionCount(); ++i) {
            double value = 0;
            if (DATAGRAPH_EvaluateRecord(m_SetupModel->GetExpression(i), m_Blocks, record.bytes, &value))
                m_Graph->GetGraph(i).data.AddSample(time, value);
        }
    }
    // The data limit bounds what is kept: the oldest samples give way.
    const size_t limit = size_t(std::min<U64>(GetSampleLimit(), SIZE_MAX));
    m_SamplesModel->KeepNewest(limit);
    for (int i = 0; i < GetExpressionCount(); ++i)
        m_Graph->GetGraph(i).data.KeepNewest(limit);
    // Halted where the last reset or run-to left the target: what was sampled belongs to the run before it.
    CDevice* device = CDevice::Instance();
    if (_ClearEvent() != CLEAR_NEVER && device->IsConnected() && device->IsHalted() &&
        I64(device->GetPC()) == m_ResetPC)
        ClearData();
    else if (!records.isEmpty()) {
        m_Graph->Refresh();
        m_SamplesModel->Update();
        m_SetupModel->Refresh();
        emit StatusTextChanged();
    }
    // After a halt the probe still holds what it sampled before: the reading goes on while reads come back
    // full. The first that does not has read the backlog; what the probe samples from then on is of a halted
    // target, so its sampling stops. The reading ends once more than three reads came back empty (counted
    // since the count last passed three).
    if (n == 0)
        ++m_EmptyReads;
    if (m_Halting && m_Sampling && n < size) {
        _StopSampling();
        m_Draining = true;
    }
    if (m_EmptyReads > 3) {
        m_EmptyReads = 0;
        if (m_Halting) {
            m_Halting = false;
            m_Draining = false;
            _StopSampling();
            // The cursor on the newest sample (the time is clamped to the data's end).
            m_Graph->SetCursorTime(GRAPH_FLT_MAX);
            m_Graph->EnsureVisible(m_Graph->View().cursorTime);
            return;
        }
    }
    m_ReadTimer.start(READ_INTERVAL_MS);
}

void CDataGraphWindow::OnDeviceReadHSSFailed(U32)
{
    if (m_Halting) {
        m_Halting = false;
        m_Draining = false;
        _StopSampling();
        return;
    }
    if (m_Sampling)
        m_ReadTimer.start(READ_INTERVAL_MS);
}

// ---- window state ----

GRAPH_STATE_TARGETS CDataGraphWindow::_StateTargets() const
{
    return {m_Graph, actionDataGraphShowToolbar, actionDataGraphShowLegend, actionDataGraphUniformSampleSpacing,
            m_Tabs};
}

QList<int> CDataGraphWindow::GetStateKeys() { return CWindow::GetStateKeys() << g_DataGraphKeys; }

int CDataGraphWindow::GetStateKeyId(QString name)
{
    const int id = GRAPHSTATE_GetKeyId(name);
    return id >= 0 && g_DataGraphKeys.contains(id) ? id : CWindow::GetStateKeyId(name);
}

QString CDataGraphWindow::GetStateKeyName(int id)
{
    return g_DataGraphKeys.contains(id) ? GRAPHSTATE_GetKeyName(id) : CWindow::GetStateKeyName(id);
}

QString CDataGraphWindow::GetStateValueText(int id)
{
    return g_DataGraphKeys.contains(id) ? GRAPHSTATE_GetValueText(_StateTargets(), id) : CWindow::GetStateValueText(id);
}

bool CDataGraphWindow::SetStateValue(QString name, QString value)
{
    const int id = GetStateKeyId(name);
    if (g_DataGraphKeys.contains(id))
        return GRAPHSTATE_SetValue(_StateTargets(), id, value);
    return CWindow::SetStateValue(name, value);
}

QStringList CDataGraphWindow::GetGraphedExprLines() const
{
    QStringList lines;
    for (const GRAPHED_EXPR& e : _AllItems())
        if (!e.expression.isEmpty())
            lines.append(GRAPHSTATE_WriteGraphedExpr(e));
    return lines;
}

QList<GRAPHED_EXPR> CDataGraphWindow::_AllItems() const
{
    QList<GRAPHED_EXPR> items;
    for (int row = 0; row < GetExpressionCount(); ++row)
        items.append(GetItem(row));
    for (const KEPT_EXPR& k : m_Kept)
        items.insert(qBound(0, k.Position, int(items.size())), k.Item);
    return items;
}

void CDataGraphWindow::_AddOrKeep(const GRAPHED_EXPR& item, int position)
{
    const QString text = item.expression.trimmed();
    if (text.isEmpty() || m_SetupModel->FindExpression(text) >= 0)
        return;
    for (const KEPT_EXPR& k : std::as_const(m_Kept))
        if (k.Item.expression.trimmed() == text)
            return;
    _AddExpression(text, false);
    if (m_SetupModel->FindExpression(text) < 0)
        m_Kept.append({item, position});
}

QList<GRAPHED_EXPR> CDataGraphWindow::ReadGraphedExprs(CUserFile* file)
{
    return file ? GRAPHSTATE_ReadGraphedExprs(file->GetLines(QStringLiteral("GraphedExpression")))
                : QList<GRAPHED_EXPR>();
}

QStringList CDataGraphWindow::GetExpressionTexts() const
{
    QStringList texts;
    for (int row = 0; row < GetExpressionCount(); ++row)
        texts.append(m_SetupModel->GetExpression(row).GetText());
    return texts;
}

void CDataGraphWindow::AddExpressions(const QStringList& texts)
{
    for (const QString& text : texts)
        AddItem(text);
}

void CDataGraphWindow::BackupState(int id)
{
    m_ExpressionBackups.insert(id, _AllItems());
    CModelViewWindow::BackupState(id);
}

void CDataGraphWindow::RestoreState(int id, U32 flags)
{
    const auto backup = m_ExpressionBackups.constFind(id);
    if (backup == m_ExpressionBackups.constEnd()) {
        CModelViewWindow::RestoreState(id, flags);
        return;
    }
    const QList<GRAPHED_EXPR> items = *backup;
    Clear();
    // An expression the program lacks is kept for the program that has it: no refusal to tell.
    for (int i = 0; i < items.size(); ++i)
        _AddOrKeep(items[i], i);
    // The list's view state brings back the item roles it was taken with; each row's own format and zone go
    // over them.
    CModelViewWindow::RestoreState(id, flags);
    for (const GRAPHED_EXPR& e : items) {
        const int row = m_SetupModel->FindExpression(e.expression.trimmed());
        if (row < 0)
            continue;
        _SetDefaultDisplayFormat(row);
        SetItemSettings(row, e.displayFormat, e.memZone);
    }
}

void CDataGraphWindow::SetItemRoleValue(const QModelIndex& index, int role, U32 value, bool descendants, bool self)
{
    CModelViewWindow::SetItemRoleValue(index, role, value, descendants, self);
    // A format the user gives a row (its menu, Edit.DisplayFormat) is one of the row's settings; the default of
    // a new row is set on the model and is none.
    if (role == ROLE_DISPLAY_FORMAT && self && index.isValid() && !index.parent().isValid())
        if (CDataGraphSetupDataModel::EXPRESSION* entry = m_SetupModel->GetEntry(index.row()))
            entry->DisplayFormat = int(value);
}

void CDataGraphWindow::OnProjectFileClosed(QString path)
{
    // The closed project's user file keeps the expressions; the next project brings its own.
    Clear();
    m_ExpressionBackups.clear();
    CWindow::OnProjectFileClosed(path);
}

GRAPHED_EXPR CDataGraphWindow::GetItem(int row) const
{
    const CDataGraphSetupDataModel::EXPRESSION* entry = m_SetupModel->GetEntry(row);
    if (!entry)
        return {};
    return {entry->DisplayFormat, entry->Expr.GetText(), entry->MemZone};
}

void CDataGraphWindow::SetItemSettings(int row, int displayFormat, const QString& memZone)
{
    CDataGraphSetupDataModel::EXPRESSION* entry = m_SetupModel->GetEntry(row);
    if (!entry)
        return;
    entry->DisplayFormat = displayFormat;
    entry->MemZone = memZone;
    // The row shows its values in the chosen format.
    const QModelIndex index = m_SetupModel->index(row, 0);
    if (displayFormat > 0)
        m_SetupModel->SetItemRoleValue(index, ROLE_DISPLAY_FORMAT, U32(displayFormat), false, true);
    if (!memZone.isEmpty())
        m_SetupModel->setData(index, memZone, ROLE_MEMORY_ZONE);
}

QString CDataGraphWindow::GetStateText(CUserFile* file)
{
    // With session information excluded the lines already saved stay as they are. The expressions are kept
    // for a closed window too: it samples them all the same.
    QStringList lines = GUI_IsSessionInfoExcluded(16) && file ? file->GetLines(QStringLiteral("GraphedExpression"))
                                                              : GetGraphedExprLines();
    const QString state = CWindow::GetStateText(file);
    if (!state.isEmpty())
        lines.prepend(state);
    return lines.join(u'\n');
}

void CDataGraphWindow::RestoreWindowState(CUserFile* file)
{
    const QList<GRAPHED_EXPR> saved = ReadGraphedExprs(file);
    for (int i = 0; i < saved.size(); ++i) {
        const GRAPHED_EXPR& e = saved[i];
        if (e.expression.trimmed().isEmpty())
            continue;
        _AddOrKeep(e, i);
        // An expression kept for another program has no row to take the settings: they are kept with it.
        const int row = int(GetExpressionTexts().indexOf(e.expression.trimmed()));
        if (row < 0)
            continue;
        const GRAPHED_EXPR item = GetItem(row);
        SetItemSettings(row, item.displayFormat == 0 ? e.displayFormat : item.displayFormat,
                        item.memZone.isEmpty() ? e.memZone : item.memZone);
    }
    CWindow::RestoreWindowState(file);
}

QString CDataGraphWindow::GetStatusText()
{
    // The records kept, as the table lists them and the curves are drawn from: records with a repeated stamp are
    // not stored.
    const U64 records = U64(m_SamplesModel->rowCount());
    return QStringLiteral("Data Graph: %1 samples %2. Max delta: %3 us @ %4 us")
        .arg(TextUtil::FormatU64(records, true))
        .arg(TextUtil::Parenthesize(TextUtil::FormatU64((m_LastTime - std::min(m_LastTime, m_TimeBase)) / 1000, true) +
                                    QStringLiteral("ms")))
        .arg(TextUtil::FormatU64(m_MaxDelta, true))
        .arg(TextUtil::FormatU64(m_MaxDeltaTime, true));
}
