#include "gui/graphs/powergraphwindow.h"

#include "device/device.h"
#include "foundation/sysvars.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powerstore.h"

#include <QToolBar>

namespace {

constexpr int READ_INTERVAL_MS = 25;
constexpr U64 MAX_POWER_SAMPLES = 10000000;

} // namespace

CPowerGraphWindow::CPowerGraphWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Power Graph"))
{
    setObjectName(QStringLiteral("PowerGraphWindow"));
    setWindowTitle(QStringLiteral("Power Graph"));
    POWER_Init(MAX_POWER_SAMPLES);
    m_Graph = new CGraphWidget(this);
    setCentralWidget(m_Graph);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    m_Graph->AddToToolBar(bar);
    addToolBar(bar);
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
    POWER_Clear();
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
    emit StatusTextChanged();
}

void CPowerGraphWindow::FeedGraph()
{
    const U64 n = POWER_GetSampleCount();
    const double scale = POWER_State().ValueScale == 1000000 ? 1000.0 : 1.0;
    GRAPH_DATA& data = m_Graph->GetGraph(0).data;
    for (; m_Fed < n; ++m_Fed)
        data.AddSample(POWER_GetSampleTime(m_Fed), double(POWER_GetValue(m_Fed)) / scale);
    m_Graph->Refresh();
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
