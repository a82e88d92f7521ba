#include "gui/graphs/powergraphwindow.h"

#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powerstore.h"
#include "gui/graphs/powertracemodel.h"
#include "script/actionregistry.h"

#include <QAction>

#include <QTabWidget>
#include <QToolBar>

#include <algorithm>

namespace {

constexpr int READ_INTERVAL_MS = 25;
constexpr U64 MAX_POWER_SAMPLES = 10000000;

enum
{
    ID_POWER_GRAPH_SHOW_TOOLBAR = 295,
    ID_POWER_GRAPH_SHOW_LEGEND = 296,
    ID_POWER_GRAPH_UNIFORM_SAMPLE_SPACING = 297,
};

// The power graph's keys in the order of its state line (the tool bar before the legend).
const QList<int> g_PowerGraphKeys = {STATE_KEY_VISIBLE_TAB,   STATE_KEY_SAMPLING_FREQ, STATE_KEY_CLEAR_EVENT,
                                     STATE_KEY_TOOLBAR_SHOWN, STATE_KEY_LEGEND_SHOWN,  STATE_KEY_UNIFORM_SAMPLE_SPACING,
                                     STATE_KEY_SHOW_AVERAGE,  STATE_KEY_PIN_CURSOR,    STATE_KEY_TIME_PER_DIV};

QAction* _Toggle(QObject* owner, const char* name, const char* text, bool checked)
{
    auto* a = new QAction(QString::fromLatin1(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
}

} // namespace

CPowerGraphWindow::CPowerGraphWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Power Graph"))
{
    setObjectName(QStringLiteral("PowerGraphWindow"));
    setWindowTitle(QStringLiteral("Power Graph"));
    POWER_Init(MAX_POWER_SAMPLES);
    m_Tabs = new QTabWidget(this);
    m_Tabs->setObjectName(QStringLiteral("tabWidget"));
    m_Tabs->setDocumentMode(true);
    m_Tabs->setFocusPolicy(Qt::NoFocus);
    m_Table = new CTableWidget(m_Tabs);
    m_Table->setObjectName(QStringLiteral("tableWidgetSamples"));
    m_Model = new CPowerTraceDataModel(this);
    // The row height comes from the font: without it no row is painted.
    m_Table->SetFont(GUI_GetFont(FONT_ITEM_VALUE));
    m_Table->SetModel(m_Model);
    m_Table->ExportPath = GRAPH_GetDefaultExportPath(QString(), QStringLiteral("Tavrin_PowerGraph_"));
    m_Graph = new CGraphWidget(m_Tabs);
    m_Graph->setObjectName(QStringLiteral("graphWidget"));
    m_Tabs->addTab(m_Table, QStringLiteral("Samples"));
    m_Tabs->addTab(m_Graph, QStringLiteral("Graphs"));
    setCentralWidget(m_Tabs);
    connect(m_Table, &CTableWidget::RowSelected, this,
            [this](U64 row) { SyncCursor(double(POWER_GetSampleTime(row)), true, false); });
    connect(m_Graph, &CGraphWidget::CursorMoved, this, [this](double time) { SyncCursor(time, false, true); });
    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("toolBar"));
    m_Graph->AddToToolBar(m_ToolBar);
    addToolBar(m_ToolBar);
    actionPowerGraphShowToolbar = _Toggle(this, "actionPowerGraphShowToolbar", "&Toolbar", true);
    actionPowerGraphShowLegend = _Toggle(this, "actionPowerGraphShowLegend", "&Legend", true);
    actionPowerGraphUniformSampleSpacing =
        _Toggle(this, "actionPowerGraphUniformSampleSpacing", "&Uniform Sample Spacing", false);
    for (QAction* a : {actionPowerGraphShowToolbar, actionPowerGraphShowLegend, actionPowerGraphUniformSampleSpacing})
        addAction(a);
    connect(actionPowerGraphShowToolbar, &QAction::triggered, m_ToolBar, &QToolBar::setVisible);
    connect(actionPowerGraphShowLegend, &QAction::triggered, m_Graph, &CGraphWidget::SetLegendShown);
    connect(actionPowerGraphUniformSampleSpacing, &QAction::triggered, this, &CPowerGraphWindow::_OnUniformSpacing);
    ACTION_LinkAction(ID_POWER_GRAPH_SHOW_TOOLBAR, actionPowerGraphShowToolbar);
    ACTION_LinkAction(ID_POWER_GRAPH_SHOW_LEGEND, actionPowerGraphShowLegend);
    ACTION_LinkAction(ID_POWER_GRAPH_UNIFORM_SAMPLE_SPACING, actionPowerGraphUniformSampleSpacing);
    m_Graph->BindSampleFreqs(VAR_POWER_SAMPLING_SPEED);
    connect(m_Graph, &CGraphWidget::SettingChanged, this, [this](int setting, int) {
        if (setting != 0)
            return;
        StopPowerTrace();
        StartPowerTrace();
    });
    connect(m_Graph, &CGraphWidget::DataCleared, this, &CPowerGraphWindow::ClearData);
    m_Graph->AddGraph(QStringLiteral("Channel 0 [mA]"), 135, QStringLiteral("mA"));
    m_ReadTimer.setSingleShot(true);
    m_ReadTimer.setInterval(READ_INTERVAL_MS);
    connect(&m_ReadTimer, &QTimer::timeout, this, &CPowerGraphWindow::_OnReadTimer);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
}

CPowerGraphWindow::~CPowerGraphWindow()
{
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
    POWER_Clear();
}

void CPowerGraphWindow::_OnUniformSpacing(bool on)
{
    POWER_State().UniformSpacing = on;
    m_Graph->ClearData();
    m_Fed = 0;
    FeedGraph();
}

// ---- window state ----

GRAPH_STATE_TARGETS CPowerGraphWindow::_StateTargets() const
{
    return {m_Graph, actionPowerGraphShowToolbar, actionPowerGraphShowLegend, actionPowerGraphUniformSampleSpacing,
            m_Tabs};
}

QList<int> CPowerGraphWindow::GetStateKeys() { return CWindow::GetStateKeys() << g_PowerGraphKeys; }

int CPowerGraphWindow::GetStateKeyId(QString name)
{
    const int id = GRAPHSTATE_GetKeyId(name);
    return id >= 0 ? id : CWindow::GetStateKeyId(name);
}

QString CPowerGraphWindow::GetStateKeyName(int id)
{
    return g_PowerGraphKeys.contains(id) ? GRAPHSTATE_GetKeyName(id) : CWindow::GetStateKeyName(id);
}

QString CPowerGraphWindow::GetStateValueText(int id)
{
    if (id == STATE_KEY_SHOW_AVERAGE)
        return TextUtil::FormatTime(I64(m_TimeAverageMs) * 1000000, -1);
    return g_PowerGraphKeys.contains(id) ? GRAPHSTATE_GetValueText(_StateTargets(), id)
                                         : CWindow::GetStateValueText(id);
}

bool CPowerGraphWindow::SetStateValue(QString name, QString value)
{
    const int id = GetStateKeyId(name);
    if (id == STATE_KEY_SHOW_AVERAGE) {
        const I64 ns = TextUtil::ParseTime(TextUtil::Unquote(value.trimmed()));
        m_TimeAverageMs = int(std::clamp<I64>(ns / 1000000, 0, 1000000));
        return true;
    }
    if (g_PowerGraphKeys.contains(id))
        return GRAPHSTATE_SetValue(_StateTargets(), id, value);
    return CWindow::SetStateValue(name, value);
}

QString CPowerGraphWindow::GetName() const
{
    return GetDock() ? GetDock()->objectName() : QStringLiteral("Power Graph");
}

QString CPowerGraphWindow::GetStatusText()
{
    return QStringLiteral("Power Graph: %1 samples").arg(POWER_GetSampleCount());
}

void CPowerGraphWindow::StartPowerTrace()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected())
        return;
    m_Failed = false;
    device->StartPowerTraceAsync(1, U32(SysVars::GetValue(SysVars::GetRow(VAR_POWER_SAMPLING_SPEED))));
}

void CPowerGraphWindow::StopPowerTrace()
{
    m_ReadTimer.stop();
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsPowerTraceStarted())
        return;
    DEVICE_JOB job = {};
    job.Type = JT_STOP_POWER_TRACE;
    device->ScheduleJob(&job);
}

void CPowerGraphWindow::ClearData()
{
    POWER_Reset();
    m_Fed = 0;
    m_RestartPending = true;
    m_Graph->ClearData();
    m_Model->Update();
    emit StatusTextChanged();
}

void CPowerGraphWindow::SyncCursor(double time, bool moveGraph, bool moveTable)
{
    if (moveGraph)
        m_Graph->SetCursorTime(time);
    if (moveTable && POWER_GetSampleCount() > 0) {
        const U64 row = m_Model->GetRowAtTime(I64(time));
        m_Table->ScrollToRow(I64(row));
        m_Table->SelectRow(row, false);
    }
}

void CPowerGraphWindow::FeedGraph()
{
    const U64 n = POWER_GetSampleCount();
    const double scale = POWER_State().ValueScale == 1000000 ? 1000.0 : 1.0;
    GRAPH_DATA& data = m_Graph->GetGraph(0).data;
    for (; m_Fed < n; ++m_Fed)
        data.AddSample(POWER_GetSampleTime(m_Fed), double(POWER_GetValue(m_Fed)) / scale);
    m_Graph->Refresh();
    m_Model->Update();
}

void CPowerGraphWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CWindow::OnDeviceConnectDone(mode);
    StartPowerTrace();
}

void CPowerGraphWindow::OnDeviceAboutToDisconnect()
{
    CWindow::OnDeviceAboutToDisconnect();
    StopPowerTrace();
}

void CPowerGraphWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    if (m_Graph->ClearEventCombo()->currentIndex() == 0 && mode == 0)
        ClearData();
    m_RestartPending = true;
    if (CDevice::Instance()->IsPowerTraceStarted() && !m_ReadTimer.isActive())
        m_ReadTimer.start();
}

void CPowerGraphWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CWindow::OnDeviceHaltDone(pc, reason);
    // What the probe still holds is fetched after the halt.
    if (CDevice::Instance()->IsPowerTraceStarted() && !m_ReadTimer.isActive())
        m_ReadTimer.start();
}

void CPowerGraphWindow::OnDeviceStartPowerTraceDone(U32, U32 hz, U32, U32)
{
    ClearData();
    POWER_State().SampleFreq = hz;
    m_ReadTimer.start();
}

void CPowerGraphWindow::OnDeviceStartPowerTraceFailed(U32, U32, U32, U32)
{
    // The device logged why; the graph stays empty.
    m_Failed = true;
    ClearData();
    m_ReadTimer.stop();
}

void CPowerGraphWindow::_OnReadTimer()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsPowerTraceStarted() || POWER_GetSampleCount() >= MAX_POWER_SAMPLES)
        return;
    device->ReadPowerTraceAsync();
}

void CPowerGraphWindow::OnDeviceReadPowerTraceDone(U32 samples, U32 read, void* data)
{
    CDevice* device = CDevice::Instance();
    const U32 n = std::min(samples, read);
    if (n == 0 || !data) {
        // After a halt the reading ends once the probe has nothing left.
        if (++m_EmptyReads >= 3 && device->IsTargetHalted()) {
            m_EmptyReads = 0;
            return;
        }
    } else {
        m_EmptyReads = 0;
        POWER_AddSamples(n, static_cast<const U64*>(data), m_RestartPending);
        m_RestartPending = false;
        FeedGraph();
        emit StatusTextChanged();
    }
    if (device->IsConnected() && device->IsPowerTraceStarted())
        m_ReadTimer.start();
}
