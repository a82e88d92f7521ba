#include "gui/graphs/datagraphwindow.h"

#include "device/device.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/graphs/datagraphsampling.h"
#include "gui/graphs/graphwidget.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QHeaderView>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace {

enum
{
    ID_DATA_GRAPH_REMOVE = 284,
    ID_DATA_GRAPH_CLEAR_DATA = 285,
    ID_DATA_GRAPH_ADD = 286,
};

constexpr int READ_INTERVAL_MS = 25;
// Ranges closer than this are sampled as one block: fewer blocks, a few bytes more per record.
constexpr U32 BLOCK_GAP = 16;

QAction* _Action(QObject* owner, const char* name, const char* text)
{
    auto* a = new QAction(QString::fromLatin1(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

} // namespace

CDataGraphWindow::CDataGraphWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Data Graph"))
{
    setObjectName(QStringLiteral("DataGraphWindow"));
    setWindowTitle(QStringLiteral("Data Graph"));
    actionDataGraphAdd = _Action(this, "actionDataGraphAdd", "Add graph");
    actionDataGraphRemove = _Action(this, "actionDataGraphRemove", "Remove");
    actionDataGraphClearData = _Action(this, "actionDataGraphClearData", "Clear data");
    addAction(actionDataGraphAdd);
    addAction(actionDataGraphRemove);
    addAction(actionDataGraphClearData);
    connect(actionDataGraphAdd, &QAction::triggered, this, &CDataGraphWindow::_OnAdd);
    connect(actionDataGraphRemove, &QAction::triggered, this, &CDataGraphWindow::_OnRemove);
    connect(actionDataGraphClearData, &QAction::triggered, this, &CDataGraphWindow::ClearData);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    m_Graph = new CGraphWidget(splitter);
    m_List = new QTreeWidget(splitter);
    m_List->setObjectName(QStringLiteral("listExpressions"));
    m_List->setRootIsDecorated(false);
    m_List->setHeaderLabels({QStringLiteral("Expression"), QStringLiteral("Value"), QStringLiteral("Min"),
                             QStringLiteral("Max"), QStringLiteral("Average"), QStringLiteral("Changes")});
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    m_Graph->AddToToolBar(bar);
    addToolBar(bar);
    // "max" (0) samples as fast as the probe can.
    m_Graph->BindSampleFreqs(VAR_HSS_SPEED);
    connect(m_Graph, &CGraphWidget::DataCleared, this, &CDataGraphWindow::ClearData);

    m_ReadTimer.setSingleShot(true);
    m_ReadTimer.setInterval(READ_INTERVAL_MS);
    connect(&m_ReadTimer, &QTimer::timeout, this, &CDataGraphWindow::_OnReadTimer);
    // Only the commands' own actions: the graph widget's actions are no commands.
    ACTION_LinkAction(ID_DATA_GRAPH_ADD, actionDataGraphAdd);
    ACTION_LinkAction(ID_DATA_GRAPH_REMOVE, actionDataGraphRemove);
    ACTION_LinkAction(ID_DATA_GRAPH_CLEAR_DATA, actionDataGraphClearData);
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

QString CDataGraphWindow::AddItem(QString text)
{
    text = text.trimmed();
    for (const ITEM& item : m_Items)
        if (item.expression.GetText() == text)
            return QString();
    ITEM item{CExpression(text), {}};
    const QString refusal = DATAGRAPH_CheckExpression(item.expression);
    if (!refusal.isEmpty())
        return refusal;
    item.ranges = item.expression.GetReadRanges();
    const int valueType = item.expression.GetResult().GetType().BaseType;
    m_Items.append(item);
    m_Graph->AddGraph(text, valueType, QString());
    auto* row = new QTreeWidgetItem(m_List, {text});
    row->setData(0, Qt::UserRole, text);
    // A new expression changes the record layout: sampling restarts with the next resume.
    _StopSampling();
    ClearData();
    if (CDevice::Instance()->IsConnected() && !CDevice::Instance()->IsTargetHalted())
        _StartSampling();
    return QString();
}

void CDataGraphWindow::RemoveItem(QString text)
{
    text = text.trimmed();
    for (int i = 0; i < m_Items.size(); ++i) {
        if (m_Items[i].expression.GetText() == text) {
            m_Items.removeAt(i);
            m_Graph->RemoveGraph(i);
            delete m_List->takeTopLevelItem(i);
            _StopSampling();
            ClearData();
            return;
        }
    }
}

void CDataGraphWindow::_OnAdd()
{
    const QString text = ACTION_GetArg(ID_DATA_GRAPH_ADD);
    if (text.trimmed().isEmpty()) {
        ACTION_SetResult(ID_DATA_GRAPH_ADD, QStringLiteral("invalid parameter"));
        return;
    }
    const QString refusal = AddItem(text);
    if (!refusal.isEmpty()) {
        ACTION_SetResult(ID_DATA_GRAPH_ADD, refusal);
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
    if (text.isEmpty() && m_List->currentItem())
        text = m_List->currentItem()->text(0);
    RemoveItem(text);
}

void CDataGraphWindow::Clear() { ClearData(); }

void CDataGraphWindow::ClearData()
{
    m_Buffer.Clear();
    m_TimeBase = 0;
    m_MaxDelta = m_MaxDeltaTime = m_LastTime = 0;
    m_Graph->ClearData();
    _UpdateList();
    emit StatusTextChanged();
}

void CDataGraphWindow::_StartSampling()
{
    CDevice* device = CDevice::Instance();
    if (m_Items.isEmpty() || !device->IsConnected())
        return;
    QAddrRanges blocks;
    for (const ITEM& item : m_Items)
        blocks += item.ranges;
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
    m_StartPending = device->ScheduleJob(&job) == 0;
}

void CDataGraphWindow::_StopSampling()
{
    m_ReadTimer.stop();
    if (!m_Sampling)
        return;
    m_Sampling = false;
    DEVICE_JOB job = {};
    job.Type = JT_STOP_HSS;
    CDevice::Instance()->ScheduleJob(&job);
}

void CDataGraphWindow::OnDeviceAboutToResume(RESUME_MODES mode)
{
    CWindow::OnDeviceAboutToResume(mode);
    if (m_Graph->ClearEventCombo()->currentIndex() == 0)
        ClearData();
    // The probe empties its buffer at each start: every run samples afresh.
    _StopSampling();
    _StartSampling();
}

void CDataGraphWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    // A resume that was not announced: the sampling starts now.
    if (!m_Sampling && !m_StartPending) {
        if (m_Graph->ClearEventCombo()->currentIndex() == 0)
            ClearData();
        _StartSampling();
    }
}

void CDataGraphWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CWindow::OnDeviceHaltDone(pc, reason);
    if (m_Sampling) {
        // What was sampled up to the halt is read once more; then the sampling stops.
        m_Halting = true;
        m_ReadTimer.start(0);
    }
}

void CDataGraphWindow::OnDeviceStartHSSDone(U32, void*, U32, U32)
{
    m_StartPending = false;
    m_Sampling = true;
    m_ReadTimer.start();
}

void CDataGraphWindow::OnDeviceStartHSSFailed(U32, void*, U32, U32)
{
    m_StartPending = false;
    m_Sampling = false;
    m_ReadTimer.stop();
    LOG_ErrorMsg(QStringLiteral("Failed to start high speed sampling (HSS). Check the sampling frequency and verify "
                                "that the hardware setup supports background memory access."));
}

void CDataGraphWindow::OnDeviceAboutToDisconnect()
{
    CWindow::OnDeviceAboutToDisconnect();
    _StopSampling();
}

// Reads every 25 ms while connected and sampling; the target need not be halted.
void CDataGraphWindow::_OnReadTimer()
{
    CDevice* device = CDevice::Instance();
    if (!m_Sampling || !device->IsConnected())
        return;
    device->ReadHSSAsync();
}

void CDataGraphWindow::OnDeviceReadHSSDone(U32 size, U32 read, U8* data)
{
    if (!m_Sampling)
        return;
    const U32 n = std::min(size, read);
    const QList<HSS_RECORD> records = m_Buffer.AppendProbeData(data, n);
    for (const HSS_RECORD& record : records) {
        const U64 time = m_TimeBase + record.time;
        if (time > m_LastTime && m_Buffer.GetTotalRecords() > 1 && time - m_LastTime > m_MaxDelta) {
            m_MaxDelta = time - m_LastTime;
            m_MaxDeltaTime = time;
        }
        m_LastTime = std::max(m_LastTime, time);
        for (int i = 0; i < m_Items.size(); ++i) {
            double value = 0;
            if (DATAGRAPH_EvaluateRecord(m_Items[i].expression, m_Blocks, record.bytes, &value))
                m_Graph->GetGraph(i).data.AddSample(time, value);
        }
    }
    if (!records.isEmpty()) {
        m_Graph->Refresh();
        _UpdateList();
        emit StatusTextChanged();
    }
    if (m_Halting) {
        m_Halting = false;
        _StopSampling();
        m_Graph->SetCursorTime(m_Graph->View().dataTimeTo);
        return;
    }
    m_ReadTimer.start();
}

void CDataGraphWindow::OnDeviceReadHSSFailed(U32)
{
    if (m_Halting) {
        m_Halting = false;
        _StopSampling();
        return;
    }
    if (m_Sampling)
        m_ReadTimer.start();
}

void CDataGraphWindow::_UpdateList()
{
    for (int i = 0; i < m_List->topLevelItemCount() && i < m_Items.size(); ++i) {
        QTreeWidgetItem* row = m_List->topLevelItem(i);
        const bool any = m_Graph->GetGraphStat(i, 0) > 0;
        auto num = [&](int kind) { return any ? QString::number(m_Graph->GetGraphStat(i, kind), 'g', 10) : QString(); };
        row->setText(1, num(2));
        row->setText(2, num(3));
        row->setText(3, num(4));
        row->setText(4, num(5));
        row->setText(5, num(6));
    }
}

QString CDataGraphWindow::GetStatusText()
{
    const U64 records = m_Buffer.GetTotalRecords();
    return QStringLiteral("Data Graph: %1 samples %2. Max delta: %3 us @ %4 us")
        .arg(TextUtil::FormatU64(records, true))
        .arg(TextUtil::Parenthesize(TextUtil::FormatU64((m_LastTime - std::min(m_LastTime, m_TimeBase)) / 1000, true) +
                                    QStringLiteral("ms")))
        .arg(TextUtil::FormatU64(m_MaxDelta, true))
        .arg(TextUtil::FormatU64(m_MaxDeltaTime, true));
}
