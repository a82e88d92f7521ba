/*
 * Runs the probe's power trace and shows its samples as a table and as curves. A read timer asks
 * the device for data; each completed read goes into the sample store behind the POWER_ functions,
 * and the work timer then copies the new samples into the curves in slices. The positions reached
 * in the store are kept per curve, so whatever empties a curve must also set its position back to
 * 0. Starting, stopping and flushing are asynchronous: reading begins once the device reports that
 * the trace has started. Table, plot and timeline share one cursor through SyncCursor, whose flags
 * keep a change from going back to where it came from.
 */
#include "gui/graphs/powergraphwindow.h"

#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "foundation/tsan.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockablewidget.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/tablewidget.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powerstore.h"
#include "gui/graphs/powertracemodel.h"
#include "script/actionregistry.h"

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The read timer is a single shot that its handler starts again, so this is the pause between two
// requests, not a fixed rate.
constexpr int READ_INTERVAL_MS = 25;
constexpr int REPAINT_INTERVAL_MS = 50;
// Status text and average box every sixth repaint.
constexpr int REPAINTS_PER_STATUS = 6;
// After a halt the reading ends at the completion that finds this many empty reads behind it.
constexpr int EMPTY_READS_AT_HALT = 3;
constexpr U64 MAX_POWER_SAMPLES = 10000000;
// Samples per curve and work-timer shot: a big backlog is fed in slices between GUI events.
constexpr U64 FEED_BATCH = 10000;
// SyncCursor compares whole microseconds, so two times are either equal or at least 1 apart; the
// tolerance merely avoids a direct comparison of doubles.
constexpr double SAME = 1e-15;

// The constructor links each id to its action in the action registry. The offset and
// synchronization ids also go to the time offset helper.
enum
{
    ID_POWER_GRAPH_CLEAR_DATA = 292,
    ID_POWER_GRAPH_SET_OFFSET = 293,
    ID_POWER_GRAPH_SET_SYNC = 294,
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

// The shortcut context limits a command's keys to the time when the focus is in the widget the
// action was added to, or in one of its children.
QAction* _Command(QObject* owner, const char* name, const char* text)
{
    auto* a = new QAction(QString::fromLatin1(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    return a;
}

// A menu entry's data is its index into these tables, so values and texts must stay in the same
// order. A new entry also needs the loop limits in the constructor and the range checks in
// _OnSampleAverageChosen and SetTimeAverage raised.
const int AVERAGE_SAMPLES[] = {0, 10, 100, 1000};
const char* const AVERAGE_TEXTS[] = {"Off", "10 Samples", "100 Samples", "1000 Samples"};
const int TIME_AVERAGE_MS[] = {0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
const char* const TIME_AVERAGE_TEXTS[] = {"Off",   "1 ms",   "2 ms",   "5 ms",   "10 ms", "20 ms",
                                          "50 ms", "100 ms", "200 ms", "500 ms", "1 s"};

// Gives milliamperes with three decimals. With a value scale of 1000000 the samples are
// microamperes, so 12345 becomes "12.345"; with any other scale the value is already in mA and 12
// becomes "12.000".
QString _ValueText(double value)
{
    if (POWER_State().ValueScale == 1000000)
        value /= 1000;
    return QString::number(value, 'f', 3);
}

} // namespace

CPowerGraphWindow::CPowerGraphWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Power Graph"))
{
    setObjectName(QStringLiteral("PowerGraphWindow"));
    setWindowTitle(QStringLiteral("Power Graph"));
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
    // The table is the source here, so it is not synchronized again. A row number is the index of
    // a sample in the store.
    connect(m_Table, &CTableWidget::RowSelected, this,
            [this](U64 row) { SyncCursor(double(POWER_GetSampleTime(row)), false, true); });
    connect(m_Graph, &CGraphWidget::CursorMoved, this, [this](double time) { SyncCursor(time, true, true); });
    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("toolBar"));
    m_Graph->AddToToolBar(m_ToolBar);
    addToolBar(m_ToolBar);
    actionPowerGraphShowToolbar = _Toggle(this, "actionPowerGraphShowToolbar", "&Toolbar", true);
    actionPowerGraphShowLegend = _Toggle(this, "actionPowerGraphShowLegend", "&Legend", true);
    actionPowerGraphUniformSampleSpacing =
        _Toggle(this, "actionPowerGraphUniformSampleSpacing", "&Uniform Sample Spacing", false);
    actionPowerGraphClearData = _Command(this, "actionPowerGraphClearData", "&Clear Data");
    actionPowerGraphSetOffset = _Command(this, "actionPowerGraphSetOffset", "&Set Offset To Timeline");
    actionPowerGraphSetSync = _Toggle(this, "actionPowerGraphSetSync", "&Set Synchronization", false);
    // A shortcut with the widget context works only for an action that belongs to a widget, hence
    // the actions are added to the window as well as to the menus.
    for (QAction* a : {actionPowerGraphClearData, actionPowerGraphSetOffset, actionPowerGraphSetSync,
                       actionPowerGraphShowToolbar, actionPowerGraphShowLegend, actionPowerGraphUniformSampleSpacing})
        addAction(a);
    m_Offset = std::make_unique<CGraphTimeOffset>(m_Graph, ID_POWER_GRAPH_SET_OFFSET, ID_POWER_GRAPH_SET_SYNC,
                                                  actionPowerGraphSetOffset);
    connect(actionPowerGraphClearData, &QAction::triggered, this, &CPowerGraphWindow::_OnClearDataAction);
    connect(actionPowerGraphSetOffset, &QAction::triggered, this, [this] { m_Offset->OnSetOffsetCommand(); });
    // Once synchronization is accepted the timeline has to learn the present cursor position,
    // which is sent again although it has not moved.
    connect(actionPowerGraphSetSync, &QAction::triggered, this, [this] {
        if (m_Offset->OnSetSyncCommand())
            SyncCursor(m_Graph->View().cursorTime, true, true);
    });
    ACTION_LinkAction(ID_POWER_GRAPH_CLEAR_DATA, actionPowerGraphClearData);
    ACTION_LinkAction(ID_POWER_GRAPH_SET_OFFSET, actionPowerGraphSetOffset);
    ACTION_LinkAction(ID_POWER_GRAPH_SET_SYNC, actionPowerGraphSetSync);

    m_AverageMenu = new QMenu(QStringLiteral("Show Average"), this);
    for (int i = 0; i < 4; ++i) {
        QAction* a = m_AverageMenu->addAction(QString::fromLatin1(AVERAGE_TEXTS[i]));
        a->setCheckable(true);
        a->setChecked(i == 0);
        a->setData(i);
    }
    m_TimeAverageMenu = new QMenu(QStringLiteral("Show Time Average"), this);
    for (int i = 0; i < 11; ++i) {
        QAction* a = m_TimeAverageMenu->addAction(QString::fromLatin1(TIME_AVERAGE_TEXTS[i]));
        a->setCheckable(true);
        a->setData(i);
    }
    connect(m_AverageMenu, &QMenu::triggered, this, &CPowerGraphWindow::_OnSampleAverageChosen);
    connect(m_TimeAverageMenu, &QMenu::triggered, this, &CPowerGraphWindow::_OnTimeAverageChosen);
    m_Graph->menuActions[1] = {actionPowerGraphClearData, actionPowerGraphSetOffset};
    m_Graph->menuActions[2] = {m_AverageMenu->menuAction(), m_TimeAverageMenu->menuAction()};
    m_Graph->menuActions[3] = {actionPowerGraphUniformSampleSpacing, actionPowerGraphShowLegend,
                               actionPowerGraphShowToolbar};
    m_Graph->valuePrecision = 3;

    // The average box floats over the plot; the user drags it to an edge.
    auto* box = new CDockableWidget(m_Graph);
    box->setObjectName(QStringLiteral("frameAverage"));
    box->setStyleSheet(QStringLiteral("background:palette(base)"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->setSpacing(0);
    m_AverageTitle = new QLabel(box);
    m_AverageTitle->setObjectName(QStringLiteral("labelAverageTitle"));
    m_AverageTitle->setMargin(1);
    m_AverageTitle->setAutoFillBackground(true);
    m_AverageTitle->setStyleSheet(QStringLiteral("background:palette(button); color:palette(text)"));
    boxLayout->addWidget(m_AverageTitle, 1);
    auto* line = new QFrame(box);
    line->setObjectName(QStringLiteral("frameAverageLabel"));
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(2, 0, 2, 0);
    m_AverageValue = new QLabel(QStringLiteral("0.000"), line);
    m_AverageValue->setObjectName(QStringLiteral("labelAveragePower"));
    auto* unit = new QLabel(QStringLiteral("mA"), line);
    unit->setObjectName(QStringLiteral("labelUnit"));
    unit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A font sized in pixels reports a point size of -1 and is left at its size.
    QFont big = GUI_GetFont(FONT_APP_MONO);
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 2);
    m_AverageValue->setFont(big);
    unit->setFont(big);
    lineLayout->addWidget(m_AverageValue);
    lineLayout->addWidget(unit);
    boxLayout->addWidget(line, 2);
    box->adjustSize();
    box->hide();
    m_AverageBox = box;
    connect(m_Graph, &CGraphWidget::MouseMoved, this, &CPowerGraphWindow::UpdateAverageBox);
    // The filter sits on the application, so eventFilter sees the events of every widget and has
    // to compare the watched object itself. Qt drops the filter when the window is destroyed.
    qApp->installEventFilter(this);
    // The signal is triggered, not toggled: calling setChecked from code changes the check mark
    // but neither the tool bar nor the legend.
    connect(actionPowerGraphShowToolbar, &QAction::triggered, m_ToolBar, &QToolBar::setVisible);
    connect(actionPowerGraphShowLegend, &QAction::triggered, m_Graph, &CGraphWidget::SetLegendShown);
    connect(actionPowerGraphUniformSampleSpacing, &QAction::triggered, this, &CPowerGraphWindow::_OnUniformSpacing);
    ACTION_LinkAction(ID_POWER_GRAPH_SHOW_TOOLBAR, actionPowerGraphShowToolbar);
    ACTION_LinkAction(ID_POWER_GRAPH_SHOW_LEGEND, actionPowerGraphShowLegend);
    ACTION_LinkAction(ID_POWER_GRAPH_UNIFORM_SAMPLE_SPACING, actionPowerGraphUniformSampleSpacing);
    m_Graph->BindSampleFreqs(VAR_POWER_SAMPLING_SPEED);
    // Connected after the frequency combo was bound, so filling the combo cannot restart the
    // trace. Setting 0 is the sampling frequency, which the device takes when a trace starts; a
    // change therefore needs a stop and a new start.
    connect(m_Graph, &CGraphWidget::SettingChanged, this, [this](int setting, int) {
        if (setting != 0)
            return;
        StopPowerTrace();
        StartPowerTrace();
    });
    connect(m_Graph, &CGraphWidget::DataCleared, this, &CPowerGraphWindow::ClearData);
    m_Graph->AddGraph(QStringLiteral("Channel 0 [mA]"), 135, QStringLiteral("mA"));
    // The three timers are single shots. Those for reading and repainting are started again by
    // their handlers, the work timer only while a backlog remains, so a slow handler delays the
    // next shot instead of piling shots up.
    m_ReadTimer.setSingleShot(true);
    m_ReadTimer.setInterval(READ_INTERVAL_MS);
    connect(&m_ReadTimer, &QTimer::timeout, this, &CPowerGraphWindow::_OnReadTimer);
    m_WorkTimer.setSingleShot(true);
    m_WorkTimer.setInterval(1);
    connect(&m_WorkTimer, &QTimer::timeout, this, &CPowerGraphWindow::FeedGraph);
    m_RepaintTimer.setSingleShot(true);
    m_RepaintTimer.setInterval(REPAINT_INTERVAL_MS);
    connect(&m_RepaintTimer, &QTimer::timeout, this, &CPowerGraphWindow::_OnRepaintTimer);
    // Updates the average box at once, so it must come after the box and its labels were created.
    SetTimeAverage(100);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
}

// The listener goes first, so that no device notification reaches a window being torn down. The
// sample store is not a member and would outlive the window, so it is emptied by hand.
CPowerGraphWindow::~CPowerGraphWindow()
{
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
    POWER_Clear();
}

void CPowerGraphWindow::SetPreference(int id, I64 value)
{
    CWindow::SetPreference(id, value);
    if (id == PREF_MAX_POWER_SAMPLES)
        POWER_State().MaxSamples = U64(value);
}

// The setting affects the times read from the store, while the curves hold copies of the old ones.
// They are emptied and fed again from sample 0; the samples themselves stay. The running average
// needs no reset because _FeedAverage computes it anew at index 0.
void CPowerGraphWindow::_OnUniformSpacing(bool on)
{
    POWER_State().UniformSpacing = on;
    m_Graph->ClearData();
    m_Fed = m_AverageFed = 0;
    m_WorkTimer.start();
}

void CPowerGraphWindow::_OnClearDataAction()
{
    if (POWER_GetSampleCount() > 0 && MSGBOX_AskClearPowerGraph() != 1)
        return;
    ClearData();
}

// The old average curve is removed, not refilled, so the new one starts empty and is fed from
// sample 0 by the work timer. The raw curve keeps its position and is not fed again.
void CPowerGraphWindow::_OnSampleAverageChosen(QAction* action)
{
    const int entry = action ? action->data().toInt() : 0;
    m_SampleAverage = entry >= 1 && entry <= 3 ? AVERAGE_SAMPLES[entry] : 0;
    if (m_Graph->GetGraphCount() == 2)
        m_Graph->RemoveGraph(1);
    // Without a raw curve there is nothing to average.
    if (m_SampleAverage > 0 && m_Graph->GetGraphCount() == 1)
        m_Graph->AddGraph(QStringLiteral("Channel 0 Average [mA]"), 135, QStringLiteral("mA"));
    m_AverageFed = 0;
    m_RunningAverage = 0;
    m_Model->SetSampleAverage(m_SampleAverage);
    // Sets every check mark, since choosing the entry already checked would otherwise uncheck it
    // and leave none.
    for (QAction* a : m_AverageMenu->actions())
        a->setChecked(a == action);
    m_WorkTimer.start();
}

void CPowerGraphWindow::_OnTimeAverageChosen(QAction* action)
{
    const int entry = action ? action->data().toInt() : 0;
    // The entry's text is parsed as a time in nanoseconds and brought to milliseconds: "1 s" gives
    // 1000000000, then 1000.
    SetTimeAverage(entry > 0 ? int(TextUtil::ParseDouble(action->text(), UNIT_KIND_TIME) / 1000000) : 0);
}

void CPowerGraphWindow::SetTimeAverage(int ms)
{
    m_TimeAverageMs = std::max(0, ms);
    // A time no entry offers (one restored from the settings) checks none.
    for (QAction* a : m_TimeAverageMenu->actions()) {
        const int entry = a->data().toInt();
        a->setChecked(entry >= 0 && entry < 11 && TIME_AVERAGE_MS[entry] == m_TimeAverageMs);
    }
    UpdateAverageBox();
}

// The end of the averaged span in microseconds. On a halted target it follows the mouse over the
// plot; while running, or with a mouse time of 0 or less, it is the newest sample, and 0 without
// samples.
U64 CPowerGraphWindow::GetAverageEndTime() const
{
    if (CDevice::Instance()->IsTargetHalted() && m_Graph->View().mouseTime > 0)
        return U64(m_Graph->View().mouseTime);
    const U64 n = POWER_GetSampleCount();
    return n ? POWER_GetSampleTime(n - 1) : 0;
}

QString CPowerGraphWindow::GetAverageText() const { return m_AverageValue->text(); }

// Averages the samples of the chosen time up to the end time. With 100 ms and an end at 250000 the
// span starts at 150000; if samples 250 and 150 are found there, n is 100 and samples 151 to 250
// are averaged. A start before the first sample counts from index 0, and a span holding no further
// sample shows the single value at the end. Without a sample the text stays empty.
void CPowerGraphWindow::UpdateAverageBox()
{
    m_AverageBox->setVisible(m_TimeAverageMs > 0);
    if (m_TimeAverageMs <= 0)
        return;
    const U64 t1 = GetAverageEndTime();
    const U64 span = U64(m_TimeAverageMs) * 1000;
    const I64 i1 = POWER_FindSample(t1);
    const I64 i0 = POWER_FindSample(t1 > span ? t1 - span : 0);
    QString text;
    if (i1 >= 0 && i1 - i0 >= 0) {
        const I64 n = i1 - std::max<I64>(i0, 0);
        text =
            _ValueText(n > 0 ? POWER_GetAverage(i1, int(std::min<I64>(n, 1 << 30))) : double(POWER_GetValue(U64(i1))));
    }
    const bool resize = text.size() != m_AverageValue->text().size();
    m_AverageValue->setText(text);
    m_AverageTitle->setText(TextUtil::FormatTime(I64(m_TimeAverageMs) * 1000000, -1) + QStringLiteral(" Average"));
    if (resize)
        m_AverageBox->adjustSize();
}

// ---- window state ----

GRAPH_STATE_TARGETS CPowerGraphWindow::_StateTargets() const
{
    return {m_Graph, actionPowerGraphShowToolbar, actionPowerGraphShowLegend, actionPowerGraphUniformSampleSpacing,
            m_Tabs};
}

QList<int> CPowerGraphWindow::GetStateKeys() { return CWindow::GetStateKeys() << g_PowerGraphKeys; }

// The shared graph keys are looked up first; a negative id means the name is none of them and the
// base class decides.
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

// The average time is a member of this window and not among the state targets, so it is handled
// before the shared code. It is read in nanoseconds, kept in milliseconds and limited to 0 to
// 1000000, which also keeps the cast to int in range.
bool CPowerGraphWindow::SetStateValue(QString name, QString value)
{
    const int id = GetStateKeyId(name);
    if (id == STATE_KEY_SHOW_AVERAGE) {
        const I64 ns = TextUtil::ParseTime(TextUtil::Unquote(value.trimmed()));
        SetTimeAverage(int(std::clamp<I64>(ns / 1000000, 0, 1000000)));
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

// Counts the samples fed to the raw curve, not those stored, so during a backlog the text trails
// the store. The time is converted from microseconds to nanoseconds for the formatter.
QString CPowerGraphWindow::GetStatusText()
{
    const U64 newest = m_Fed ? POWER_GetSampleTime(m_Fed - 1) : 0;
    return QStringLiteral("Power Graph: ") + TextUtil::FormatU64(m_Fed, true) + QStringLiteral(" samples ") +
           TextUtil::Parenthesize(TextUtil::FormatTime(I64(newest) * 1000, -1));
}

void CPowerGraphWindow::StartPowerTrace()
{
    CDevice* device = CDevice::Instance();
    // A closed window asks for no power channel: the probe is not bothered (nor the user with its answer).
    if (!device->IsConnected() || !IsOpen() || !IsEnabled())
        return;
    m_Failed = false;
    device->StartPowerTraceAsync(1, U32(SysVars::GetValue(SysVars::GetRow(VAR_POWER_SAMPLING_SPEED))));
}

// The timer stops even when there is no trace to stop. The stop itself is a scheduled job, so the
// device may still count as tracing when this returns.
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
    // What the probe still holds belongs to the cleared data too.
    CDevice* device = CDevice::Instance();
    if (device->IsConnected() && device->IsPowerTraceStarted()) {
        DEVICE_JOB job = {};
        job.Type = JT_FLUSH_POWER_TRACE;
        device->ScheduleJob(&job);
    }
    // The store and the feed positions are reset together: FeedGraph skips a curve whose position
    // lies beyond the sample count, so a stale position would hold it back until the store had
    // grown past it. The pending restart marks the next block as the beginning of a new stretch.
    POWER_Reset();
    m_Fed = m_AverageFed = 0;
    m_RunningAverage = 0;
    m_RestartPending = true;
    m_Graph->ClearData();
    m_Model->Update();
    emit StatusTextChanged();
}

// Moves the cursor to a time in microseconds, and on request the table row and the timeline with
// it. Sample times are whole microseconds, hence the rounding down. Does nothing without samples.
void CPowerGraphWindow::SyncCursor(double time, bool syncTable, bool notifyTimeline)
{
    const U64 n = POWER_GetSampleCount();
    if (n == 0)
        return;
    time = std::floor(time);
    if (std::fabs(time - m_Graph->View().cursorTime) >= SAME) {
        m_Graph->SetCursorTime(time);
        // The time is read back from the view, since the one passed in may be GRAPH_FLT_MAX.
        m_Graph->EnsureVisible(m_Graph->View().cursorTime);
    }
    if (syncTable) {
        const double newest = double(POWER_GetSampleTime(n - 1));
        // Clamped before the conversion, because a double outside the range of I64 has no defined
        // result. GRAPH_FLT_MAX thus selects the row of the newest sample.
        const U64 row = m_Model->GetRowAtTime(I64(std::clamp(time, 0.0, newest)));
        if (row != m_Table->GetCurrentRow()) {
            m_Table->ScrollToRow(I64(row));
            m_Table->SelectRow(row, false);
        }
    }
    // The timeline follows only on a halted target, and not while the user is still choosing an
    // offset.
    if (notifyTimeline && CDevice::Instance()->IsTargetHalted() && !m_Offset->IsOffsetMode())
        emit TimeSelected(m_Offset->TimelineTime(time));
    m_Graph->Refresh();
}

void CPowerGraphWindow::OnTimeSelected(I64 time)
{
    if (sender() == this || !IsOpen())
        return;
    // The timeline's time is in nanoseconds relative to the newest sample: -5000000 with the
    // newest at 20000 gives 15000 microseconds. The timeline is not notified, or the selection
    // would come back to it.
    SyncCursor(double(time) / 1000 + m_Graph->View().dataTimeTo, true, false);
}

bool CPowerGraphWindow::IsEscapeKeyOpActive()
{
    QWidget* focus = QApplication::focusWidget();
    return m_Offset->IsOffsetMode() || qobject_cast<QToolButton*>(focus) || qobject_cast<QComboBox*>(focus) ||
           qobject_cast<QAbstractSlider*>(focus);
}

void CPowerGraphWindow::CancelOperation()
{
    if (!m_Offset->Cancel())
        CWindow::CancelOperation();
}

bool CPowerGraphWindow::eventFilter(QObject* watched, QEvent* event)
{
    TSAN_Acquire(event); // an application filter sees events posted from other threads before their receiver
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
        // On a halted target the average ends at the mouse time, so mouse activity in the window
        // can change the box.
        if (watched == this)
            UpdateAverageBox();
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter is consumed only when it completed an offset entry; otherwise the key goes on to
        // its receiver.
        if ((watched == this || HasFocus()) && (key == Qt::Key_Return || key == Qt::Key_Enter) && m_Offset->Accept())
            return true;
        break;
    }
    default: break;
    }
    return CWindow::eventFilter(watched, event);
}

// Copies at most one batch per curve and starts the work timer again after a full one, leaving the
// event loop free in between. A backlog of 25000 samples takes shots of 10000, 10000 and 5000, and
// the short one ends the series. The average has its own position because choosing a new average
// restarts it at 0 while the raw curve goes on.
void CPowerGraphWindow::FeedGraph()
{
    const U64 n = POWER_GetSampleCount();
    bool more = false;
    if (m_Graph->GetGraphCount() >= 1 && n >= m_Fed) {
        const U64 from = m_Fed, to = std::min(m_Fed + FEED_BATCH, n);
        const double scale = POWER_State().ValueScale == 1000000 ? 1000.0 : 1.0;
        GRAPH_DATA& data = m_Graph->GetGraph(0).data;
        for (U64 i = from; i < to; ++i)
            data.AddSample(POWER_GetSampleTime(i), double(POWER_GetValue(i)) / scale);
        m_Fed = to;
        more = to - from >= FEED_BATCH;
    }
    if (m_Graph->GetGraphCount() >= 2 && n >= m_AverageFed) {
        const U64 to = std::min(m_AverageFed + FEED_BATCH, n);
        _FeedAverage(m_AverageFed, to);
        more |= to - m_AverageFed >= FEED_BATCH;
        m_AverageFed = to;
    }
    if (more && !m_WorkTimer.isActive())
        m_WorkTimer.start();
    m_Graph->Refresh();
    m_Model->Update();
}

// The running average carries over from one call to the next, so the ranges must follow each other
// without a gap, starting at 0. With a window of 10, sample 12 enters and sample 2 leaves, and
// their difference divided by 10 is added. The window is at least 1, which rules out a division by
// zero.
void CPowerGraphWindow::_FeedAverage(U64 from, U64 to)
{
    const double scale = POWER_State().ValueScale == 1000000 ? 1000.0 : 1.0;
    const U64 n = U64(std::max(1, m_SampleAverage));
    GRAPH_DATA& data = m_Graph->GetGraph(1).data;
    for (U64 i = from; i < to; ++i) {
        // The mean of all samples so far until the window is full, then a running window.
        if (i < n)
            m_RunningAverage = POWER_GetAverage(I64(i), int(i + 1));
        else
            m_RunningAverage += (double(POWER_GetValue(i)) - double(POWER_GetValue(i - n))) / double(n);
        data.AddSample(POWER_GetSampleTime(i), m_RunningAverage / scale);
    }
}

void CPowerGraphWindow::OnOpened()
{
    CWindow::OnOpened();
    StartPowerTrace();
    // The start's completion starts reading again.
    _StopReading();
}

void CPowerGraphWindow::OnClosed()
{
    CWindow::OnClosed();
    StopPowerTrace();
    _StopReading();
}

void CPowerGraphWindow::OnProjectFileClosed(QString path)
{
    CWindow::OnProjectFileClosed(path);
    ClearData();
}

void CPowerGraphWindow::OnSysVarChanged(int index, I64 value)
{
    CWindow::OnSysVarChanged(index, value);
    // The combo's change restarts the trace.
    if (index == VAR_POWER_SAMPLING_SPEED && value != m_Graph->GetSamplingFreq())
        m_Graph->SetSamplingFreq(value);
    Repaint();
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

// Entry 0 clears the data when the target resumes and on a reset, 1 only on a reset or a run to a
// symbol, and 2 on neither.
int CPowerGraphWindow::_ClearEvent() const { return m_Graph->ClearEventCombo()->currentIndex(); }

// A timer already running is left alone, since starting it again would push its shot back.
void CPowerGraphWindow::_StartReadTimer()
{
    if (IsOpen() && IsEnabled() && CDevice::Instance()->IsPowerTraceStarted() && !m_ReadTimer.isActive())
        m_ReadTimer.start();
}

void CPowerGraphWindow::_StartRepaintTimer()
{
    if (IsOpen() && IsEnabled() && !m_RepaintTimer.isActive())
        m_RepaintTimer.start();
}

// Puts cursor and table on the newest sample, which also refreshes the plot a last time. The work
// timer is not stopped, so samples already stored still reach the curves.
void CPowerGraphWindow::_StopReading()
{
    m_ReadTimer.stop();
    SyncCursor(GRAPH_FLT_MAX, true, false);
    m_RepaintTimer.stop();
}

void CPowerGraphWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    // Only a run started as GO_USER clears the data.
    if (_ClearEvent() == 0 && mode == GO_USER && IsOpen())
        ClearData();
    // The next block continues the time axis after a gap.
    m_RestartPending = true;
    _StartReadTimer();
    _StartRepaintTimer();
}

// What the probe still holds is fetched after a halt or a step.
void CPowerGraphWindow::_ReadRemainder()
{
    // Empty reads while running, or completions of an earlier halt's reading, must not end this one early.
    m_EmptyReads = 0;
    m_ReadsWhileHalted = 0;
    _StartReadTimer();
}

void CPowerGraphWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    _ReadRemainder();
    CWindow::OnDeviceHaltDone(pc, reason);
}

void CPowerGraphWindow::OnDeviceStepped(U32 pc)
{
    _ReadRemainder();
    CWindow::OnDeviceStepped(pc);
}

void CPowerGraphWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    // A reset the project script performed, or one that only set the execution state, is no new run.
    if (mode == RM_SCRIPT || mode == RM_EXEC_STATE_SET)
        return;
    if (_ClearEvent() != 2 && IsOpen())
        ClearData();
    CWindow::OnDeviceResetDone(pc, mode);
}

void CPowerGraphWindow::OnDeviceRunToSymbolDone(U32 pc)
{
    // Remembered so that OnDeviceReadPowerTraceDone can recognize blocks that arrive while the
    // target is still halted at this address.
    m_RunToAddr = I64(pc);
    if (_ClearEvent() != 2 && IsOpen())
        ClearData();
}

// Clears before the new frequency and value scale are set, as samples of the previous trace may be
// in another unit. On a halted target nothing is read yet; OnDeviceResumeDone starts the timers.
void CPowerGraphWindow::OnDeviceStartPowerTraceDone(U32, U32 hz, U32, U32)
{
    ClearData();
    POWER_State().SampleFreq = hz;
    // The unit of this trace's samples: 1,000,000 for a probe that measures microamperes, else 1000 (mA).
    POWER_State().ValueScale = CDevice::Instance()->GetPowerTimeBase();
    if (!CDevice::Instance()->IsHalted()) {
        _StartReadTimer();
        _StartRepaintTimer();
    }
}

void CPowerGraphWindow::OnDeviceStartPowerTraceFailed(U32, U32, U32, U32)
{
    // The device logged why; the graph stays empty.
    m_Failed = true;
    ClearData();
    _StopReading();
}

void CPowerGraphWindow::_OnReadTimer()
{
    CDevice* device = CDevice::Instance();
    // Returning here without starting the timer ends the reading, also when the store has reached
    // the limit from the preferences. A later resume, halt, step or trace start sets it going
    // again.
    if (!IsOpen() || !IsEnabled() || !device->IsConnected() || !device->IsPowerTraceStarted() ||
        POWER_GetSampleCount() >= U64(SysVars::GetValueByIndex(PREF_MAX_POWER_SAMPLES)))
        return;
    device->ReadPowerTraceAsync();
    m_ReadTimer.start();
}

void CPowerGraphWindow::_OnRepaintTimer()
{
    m_Graph->Refresh();
    m_Model->Update();
    // Six repaints 50 ms apart give a new status text and average about every 300 ms.
    if (++m_RepaintTicks >= REPAINTS_PER_STATUS) {
        m_RepaintTicks = 0;
        emit StatusTextChanged();
        UpdateAverageBox();
    }
    m_RepaintTimer.start();
}

// Takes one completed read into the store and decides after a halt whether to go on. A missing
// connection counts as halted.
void CPowerGraphWindow::OnDeviceReadPowerTraceDone(U32 samples, U32 read, void* data)
{
    CDevice* device = CDevice::Instance();
    const bool halted = !device->IsConnected() || device->IsHalted();
    // After a halt: the reading ends once the probe's remainder is in or several reads came back empty.
    if (halted) {
        // Tested before this read is counted: three empty completions bring the counter to 3, and
        // the fourth stops the reading.
        if (m_EmptyReads >= EMPTY_READS_AT_HALT) {
            _StopReading();
            m_EmptyReads = 0;
        }
        // One block with data after the halt is enough; the next completion stops the reading, but
        // samples it brings are still stored below.
        if (m_ReadsWhileHalted > 0) {
            _StopReading();
            m_ReadsWhileHalted = 0;
        }
    }
    // The smaller of the two counts limits how many entries are taken from the data.
    const U32 n = std::min(samples, read);
    if (n == 0 || !data) {
        ++m_EmptyReads;
        return;
    }
    m_EmptyReads = 0;
    // Halted at the run-to address after a reset: what was traced before it belongs to the old run.
    if (_ClearEvent() == 1 && halted && I64(device->GetPC()) == m_RunToAddr)
        return;
    if (halted)
        ++m_ReadsWhileHalted;
    // Only the first block after a clear or a resume carries the restart mark; the blocks after it
    // continue directly.
    POWER_AddSamples(n, static_cast<const U64*>(data), m_RestartPending);
    m_RestartPending = false;
    m_WorkTimer.start();
}
