/*
 * Shows sampled curves over a time axis on a canvas and turns mouse, wheel, key and menu input
 * into changes of the view. Input changes a few fields of m_View, such as the scroll time and the
 * cursor, or a control such as the scale combo; ComputeView then derives the rest from them, the
 * curves and the canvas size, down to the pixel transforms and the scroll bar. Refresh recomputes
 * and schedules a paint if the view differs from the last snapshot, while legend, colour and mouse
 * changes update the canvas directly. The canvas has no class of its own: its events, painting
 * included, arrive through eventFilter. Times are microseconds, and m_Follow keeps the newest
 * sample in view until a scroll or a cursor move clears it.
 */
#include "gui/graphs/graphwidget.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/combobox.h"
#include "gui/framework/cursorline.h"
#include "gui/framework/fonts.h"
#include "gui/framework/input.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSlider>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>

namespace {

// Microseconds per division for the combo entries 0 to 18, parallel to the start of SCALE_TEXTS:
// index 6 is 1000, "1 ms / Div". The values must stay ascending, because TimeScaleFromUs takes the
// first one that is large enough.
constexpr double SCALE_US[19] = {10,    20,    50,     100,    200,    500,     1000,    2000,    5000,    10000,
                                 20000, 50000, 100000, 200000, 500000, 1000000, 2000000, 5000000, 10000000};
// The combo is filled in this order, so an entry's position is its scale index. The last two
// entries have no fixed time and no partner in SCALE_US. The context menu finds entries by text,
// so the texts must differ from one another.
const char* const SCALE_TEXTS[CGraphWidget::TIME_SCALE_COUNT] = {
    "10 us / Div",  "20 us / Div", "50 us / Div", "100 us / Div", "200 us / Div", "500 us / Div", "1 ms / Div",
    "2 ms / Div",   "5 ms / Div",  "10 ms / Div", "20 ms / Div",  "50 ms / Div",  "100 ms / Div", "200 ms / Div",
    "500 ms / Div", "1 s / Div",   "2 s / Div",   "5 s / Div",    "10 s / Div",   "Fit Width",    "Continuous"};
// The order is that of the clear event numbers in the state line: 0 RESUME, 1 RESET, 2 NEVER.
const char* const CLEAR_TEXTS[] = {"Clear On Resume", "Clear On Reset", "Clear Never"};

// An absolute tolerance. From 8 upwards neighbouring doubles lie further apart than this, so for
// larger times and values _Differs amounts to an exact comparison; the tolerance matters near
// zero.
constexpr double SAME = 1e-15;
// The scroll bar and the slider both run from -SCROLL_MAX to SCROLL_MAX. Their positions are
// shifted by SCROLL_MAX to start at 0, and that sum must be formed in double because it does not
// fit an int.
constexpr int SCROLL_MAX = 2147483647;

const QRgb ZERO_LINE_COLOR = 0xff008000;
// The cursor line has this colour until an offset is set. Then the offset line takes it over and
// the cursor changes to the highlight colour.
const QRgb CURSOR_COLOR = 0xff008080;
const QRgb LEGEND_TITLE_COLOR = 0xffe2e2e2;
const QRgb LEGEND_OUTLINE = 0xffaaaaaa;

bool _Differs(double a, double b) { return std::fabs(a - b) >= SAME; }

// Adding the action to the owner is what makes its shortcut work without a menu or tool bar. A
// null key leaves the action without a shortcut.
QAction* _MakeAction(QWidget* owner, const char* name, const char* text, const char* tip, const char* key)
{
    auto* a = new QAction(QString::fromUtf8(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(QString::fromUtf8(tip));
    if (key)
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    // The shortcut acts while the owner or one of its children has the focus, so two graphs in one
    // window can use the same keys without a clash.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    owner->addAction(a);
    return a;
}

} // namespace

// The scale combo and the slider get their first values before their handlers are connected, so no
// zoom runs on a half-built widget. The first view is computed by SetDigitWidth at the end.
CGraphWidget::CGraphWidget(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("GraphWidget"));
    // The zoom anchor asks whether the last input was a wheel turn.
    CInput::Instance();
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_Canvas = new QFrame(this);
    m_Canvas->setObjectName(QStringLiteral("Canvas"));
    m_Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The mouse line and the cursor shape follow the mouse with no button held, and Qt sends such
    // moves only with tracking on.
    m_Canvas->setMouseTracking(true);
    // A wheel turn must be able to give the canvas the focus, because GetZoomAnchor uses the mouse
    // position only while the canvas has it.
    m_Canvas->setFocusPolicy(Qt::WheelFocus);
    m_Canvas->installEventFilter(this);
    // Focus given to this widget has to land on the canvas, since eventFilter handles the canvas's
    // key events and no others.
    setFocusProxy(m_Canvas);
    m_ScrollBar = new QScrollBar(Qt::Horizontal, this);
    m_ScrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_ScrollBar->setFocusPolicy(Qt::NoFocus);
    m_ScrollBar->setRange(-SCROLL_MAX, SCROLL_MAX);
    grid->addWidget(m_Canvas, 0, 0);
    grid->addWidget(m_ScrollBar, 1, 0);
    connect(m_ScrollBar, &QScrollBar::actionTriggered, this, [this] { m_UserScrolled = true; });
    connect(m_ScrollBar, &QScrollBar::valueChanged, this, [this](int v) {
        // m_ScrollScale is 0 while there is no time span to map, and it divides below.
        if (m_SettingScroll || m_ScrollScale == 0)
            return;
        const double w = std::fabs(m_View.timeTo - m_View.timeFrom);
        // The bar's position stands for the right edge of the view, the inverse of
        // _UpdateScrollBar. With 1000 us of data and a view of 100 us, the maximum maps to 1000,
        // and taking off the width gives a scroll time of 900.
        _SetScrollTime((double(v) + SCROLL_MAX) / m_ScrollScale - w);
        // Dragging to the end resumes following the newest samples.
        m_Follow = v >= m_ScrollBar->maximum();
        Refresh();
    });

    m_ComboTimeScale = new CComboBox();
    m_ComboSampleFreq = new CComboBox();
    m_ComboClearEvent = new CComboBox();
    for (const char* text : SCALE_TEXTS)
        m_ComboTimeScale->addItem(QString::fromLatin1(text));
    for (const char* text : CLEAR_TEXTS)
        m_ComboClearEvent->addItem(QString::fromLatin1(text));
    m_ComboTimeScale->setCurrentIndex(TIME_SCALE_DEFAULT);
    connect(m_ComboTimeScale, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        // The slider's action exists only after AddToToolBar; until then the slider stays hidden
        // from the constructor.
        if (m_SliderAction)
            m_SliderAction->setVisible(index == TIME_SCALE_CONTINUOUS);
        // ComputeView holds the scroll time at 0 for "Fit Width", so keeping an anchor in place
        // would have no effect there.
        if (index != TIME_SCALE_FIT_WIDTH) {
            _AnchoredZoom();
            return;
        }
        // From now on every update fits the whole data span into the plot.
        Refresh();
    });
    // A new rate restarts the sampling, which clears the samples: asked only when there are some.
    connect(m_ComboSampleFreq, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        ComputeView();
        if (!m_QuietFreqChange && !IsEmpty() && MSGBOX_AskChangeSamplingFreq() != 1)
            return;
        // Setting 0 is the sampling rate, the one number the handler in BindSampleFreqs reacts to.
        // A quiet change skips the question but is still announced.
        emit SettingChanged(0, int(GetSamplingFreq()));
    });

    // The free zoom of "Continuous": the slider's value is the logarithm of the time per pixel.
    m_Slider = new QSlider(Qt::Horizontal, this);
    m_Slider->setObjectName(QStringLiteral("sliderTimeScale"));
    m_Slider->setRange(-SCROLL_MAX, SCROLL_MAX);
    // One wheel step is 1/200 of the range. SliderToTimePerPixel spreads the range over an
    // exponent of 22, so a step changes the time per pixel by e^0.11, about 12 percent.
    m_Slider->setSingleStep(21474836);
    m_Slider->setPageStep(85899345);
    m_Slider->setValue(0);
    m_Slider->hide();
    connect(m_Slider, &QSlider::valueChanged, this, &CGraphWidget::_AnchoredZoom);

    actionZoomOut = _MakeAction(this, "actionZoomOut", "Zoom &Out", "Zoom Out (-)", "-");
    actionZoomIn = _MakeAction(this, "actionZoomIn", "Zoom &In", "Zoom In (+)", "+");
    actionDrawPoints = _MakeAction(this, "actionDrawPoints", "Draw &Points", "Draw Points", nullptr);
    actionDrawPoints->setCheckable(true);
    actionGotoCursor = _MakeAction(this, "actionGotoCursor", "Go To C&ursor", "Go To Cursor", "Ctrl+C");
    actionClearData = _MakeAction(this, "actionClearData", "Clear &Data", "Clear Data", nullptr);
    actionFitWidth = _MakeAction(this, "actionFitWidth", "Fit &Width", "Fit Width", "Ctrl+W");
    actionFitHeight = _MakeAction(this, "actionFitHeight", "Fit &Height", "Fit Height", "Ctrl+E");
    actionAutoFitHeight = _MakeAction(this, "actionAutoFitHeight", "&Auto-Fit Height", "Auto-Fit Height", "Ctrl+A");
    actionAutoFitHeight->setCheckable(true);
    actionAutoFitHeight->setChecked(true);
    actionFitSelection = _MakeAction(this, "actionFitSelection", "&Fit Selection", "Fit Selection", "Ctrl+S");
    actionGotoTime = _MakeAction(this, "actionGotoTime", "Go To &Time...", "Go To Time", "Ctrl+G");
    actionShowGraph = _MakeAction(this, "actionShowGraph", "S&how", "Show Selected Graph Only", "Shift+L");
    actionShowAll = _MakeAction(this, "actionShowAll", "&Show All", "Show All Graphs", nullptr);
    actionHideAll = _MakeAction(this, "actionHideAll", "&Hide All", "Hide All Graphs", nullptr);
    actionSetColor = _MakeAction(this, "actionSetColor", "Set &Color...", "Set Graph Color", nullptr);
    actionResetColors = _MakeAction(this, "actionResetColors", "&Reset Colors", "Reset Graph Colors", nullptr);
    connect(actionFitSelection, &QAction::triggered, this, &CGraphWidget::FitSelection);
    connect(actionGotoTime, &QAction::triggered, this, &CGraphWidget::_OnGotoTimeDialog);
    connect(actionShowGraph, &QAction::triggered, this, &CGraphWidget::ShowSelectedOnly);
    connect(actionShowAll, &QAction::triggered, this, [this] { ShowAllGraphs(true); });
    connect(actionHideAll, &QAction::triggered, this, [this] { ShowAllGraphs(false); });
    connect(actionSetColor, &QAction::triggered, this, [this] { _OnSetColor(m_SelectedGraph); });
    connect(actionResetColors, &QAction::triggered, this, &CGraphWidget::ResetColors);
    connect(actionZoomIn, &QAction::triggered, this, &CGraphWidget::ZoomIn);
    connect(actionZoomOut, &QAction::triggered, this, &CGraphWidget::ZoomOut);
    connect(actionFitWidth, &QAction::triggered, this, &CGraphWidget::FitWidth);
    connect(actionFitHeight, &QAction::triggered, this, &CGraphWidget::FitHeight);
    connect(actionAutoFitHeight, &QAction::triggered, this, [this](bool on) {
        // Mode 3 refits the value axis on every update, mode 1 leaves it as it stands. FitHeight
        // uses mode 2, which fits once and falls back to 1.
        m_View.heightFitMode = on ? 3 : 1;
        Refresh();
    });
    connect(actionDrawPoints, &QAction::triggered, this, [this](bool on) {
        m_View.drawPoints = on;
        Refresh();
    });
    // ScrollTo takes the time of the left edge, so half a view before the cursor puts the cursor
    // in the middle.
    connect(actionGotoCursor, &QAction::triggered, this,
            [this] { ScrollTo(m_View.cursorTime - std::fabs(m_View.timeTo - m_View.timeFrom) / 2); });
    // ClearData itself emits nothing. The signal tells the owner about a clear the user asked for
    // here.
    connect(actionClearData, &QAction::triggered, this, [this] {
        ClearData();
        emit DataCleared();
    });

    const QFontMetrics fm(font());
    SetDigitWidth(fm.horizontalAdvance(QLatin1Char('0')), fm.height());
    resize(400, 291);
}

CGraphWidget::~CGraphWidget()
{
    // The combos live in the window's tool bar, or nowhere until then.
    for (CComboBox* combo : {m_ComboTimeScale.data(), m_ComboSampleFreq.data(), m_ComboClearEvent.data()})
        if (combo && !combo->parent())
            delete combo;
}

// ---- curves ----

int CGraphWidget::AddGraph(const QString& name, int valueType, const QString& unit)
{
    GRAPH g;
    g.name = name;
    g.unit = unit;
    g.valueType = valueType;
    m_Graphs.append(std::move(g));
    Refresh();
    return int(m_Graphs.size()) - 1;
}

// An index outside the list is ignored. The curves behind the removed one move down, so indexes
// AddGraph returned for them drop by one: after removing 0 of three, 1 and 2 become 0 and 1.
void CGraphWidget::RemoveGraph(int index)
{
    if (index < 0 || index >= m_Graphs.size())
        return;
    m_Graphs.removeAt(index);
    Refresh();
}

// Unlike RemoveGraph this also puts the view back to its start and resumes following.
void CGraphWidget::RemoveAllGraphs()
{
    m_Graphs.clear();
    ResetView();
}

// The curves stay with their names, units and colours; only their samples and label values go.
void CGraphWidget::ClearData()
{
    for (GRAPH& g : m_Graphs) {
        g.data.Reset();
        g.labelTime = g.labelValue = 0;
    }
    ResetView();
}

// An index outside the list yields a fresh, disabled placeholder, so a caller can read or write
// through the reference without touching a real curve; the setters here test data.enabled before
// they write. The placeholder is shared and is replaced on the next bad index, and a real
// reference holds only until the list changes.
GRAPH& CGraphWidget::GetGraph(int index)
{
    if (index >= 0 && index < m_Graphs.size())
        return m_Graphs[index];
    m_Placeholder = GRAPH();
    m_Placeholder.data.enabled = false;
    return m_Placeholder;
}

// Spreads the hues evenly over the curves: with three curves they are 0, 85 and 170. The step
// depends on the number of curves, so adding or removing one shifts the default colours of the
// others.
QColor CGraphWidget::GetDefaultColor(int index) const
{
    const int n = int(m_Graphs.size());
    if (n == 0)
        return palette().color(QPalette::Text);
    return QColor::fromHsv(int((index % n) * 255.0 / n), 240, 160, 255);
}

// Transparent is the mark for "no colour chosen", which ResetColors writes back. A curve therefore
// cannot be made invisible through its colour.
QColor CGraphWidget::GetGraphColor(int index) const
{
    const QColor c = index >= 0 && index < m_Graphs.size() ? m_Graphs[index].color : QColor(Qt::transparent);
    return c == QColor(Qt::transparent) ? GetDefaultColor(index) : c;
}

// The value axis shows a unit only if all curves agree on it. Hidden and disabled curves count
// too, so one of them with another unit takes the unit off the axis.
QString CGraphWidget::GetCommonUnit() const
{
    if (m_Graphs.isEmpty())
        return QString();
    for (const GRAPH& g : m_Graphs)
        if (g.unit != m_Graphs[0].unit)
            return QString();
    return m_Graphs[0].unit;
}

// Counts and times come back as double, which is exact for whole numbers up to 2^53. Without
// samples the last time and value are 0; a bad index is answered from the placeholder, and an
// unknown kind gives 0.
double CGraphWidget::GetGraphStat(int index, int kind)
{
    const GRAPH_DATA& d = GetGraph(index).data;
    const size_t n = d.Count();
    switch (kind) {
    case 0: return double(n);
    case 1: return n ? double(d.times.back()) : 0;
    case 2: return n ? d.values.back() : 0;
    case 3: return d.valueMin;
    case 4: return d.valueMax;
    case 5: return d.average;
    case 6: return double(d.changeCount);
    case 7: return d.changeMin;
    case 8: return d.changeMax;
    default: return 0;
    }
}

// ---- settings ----

double CGraphWidget::TimeScaleToUs(int index) { return index >= 0 && index <= 18 ? SCALE_US[index] : 0; }

// Rounds up to the next listed division: 30 us gives index 2, "50 us / Div", and 1 us gives index
// 0. Zero, negative times and times above 10 s per division become "Continuous".
int CGraphWidget::TimeScaleFromUs(int us)
{
    if (us < 1 || us > 10000000)
        return TIME_SCALE_CONTINUOUS;
    for (int i = 0; i <= 18; ++i)
        if (SCALE_US[i] >= us)
            return i;
    return TIME_SCALE_CONTINUOUS;
}

QString CGraphWidget::GetTimeScaleText(int index)
{
    return index >= 0 && index < TIME_SCALE_COUNT ? QString::fromLatin1(SCALE_TEXTS[index]) : QString();
}

// Entry 0 stands for the movable cursor and gives -1, as does an entry outside the menu. Entry 1
// is the left edge, and from there each entry adds 10: entry 6 is 50 and entry 10 is 90.
int CGraphWidget::CursorPercentOfMenuIndex(int entry)
{
    if (entry == 1)
        return 0;
    return entry >= 2 && entry <= 10 ? (entry - 1) * 10 : -1;
}

// Without the combo the scale reads as "Continuous", which makes ComputeView take the time per
// pixel from the slider.
int CGraphWidget::GetTimeScale() const
{
    return m_ComboTimeScale ? m_ComboTimeScale->currentIndex() : int(TIME_SCALE_CONTINUOUS);
}

// The change goes through the combo, whose handler does the zooming. Setting the current index
// again emits nothing in Qt and so leaves the view alone.
void CGraphWidget::SetTimeScale(int index)
{
    if (m_ComboTimeScale && index >= 0 && index < m_ComboTimeScale->count())
        m_ComboTimeScale->setCurrentIndex(index);
}

// Percentages from 0 to 100 pin the cursor to that part of the plot's width; any other number
// becomes -1, the movable cursor.
void CGraphWidget::SetCursorPercent(int percent)
{
    m_View.cursorPercent = percent >= 0 && percent <= 100 ? percent : -1;
    Refresh();
}

// Refresh would not notice this change, because the legend is no part of the view snapshot.
void CGraphWidget::SetLegendShown(bool shown)
{
    m_LegendShown = shown;
    m_Canvas->update();
}

// The digit width enters the time per pixel of the fixed scales, so a wider font shows less time
// at the same scale entry. Both measures also set the margins around the plot.
void CGraphWidget::SetDigitWidth(int digitWidth, int lineHeight)
{
    m_DigitWidth = digitWidth;
    m_LineHeight = lineHeight;
    Refresh();
}

// The combo's index picks the rate from sampleFreqs. 0 means that no entry is selected, 1 that
// there is no combo.
I64 CGraphWidget::GetSamplingFreq() const
{
    if (!m_ComboSampleFreq)
        return 1;
    const int i = m_ComboSampleFreq->currentIndex();
    return i >= 0 && i < sampleFreqs.size() ? sampleFreqs[i] : 0;
}

// A rate that is not in sampleFreqs is ignored and the selection stays.
void CGraphWidget::SetSamplingFreq(I64 hz)
{
    const int i = int(sampleFreqs.indexOf(hz));
    if (i < 0 || !m_ComboSampleFreq)
        return;
    // The owner's own choice (a system variable, a restored state) is not asked about.
    const bool quiet = m_QuietFreqChange;
    // setCurrentIndex runs the change handler before it returns, so the flag covers it. The
    // earlier value is put back afterwards, which keeps an outer quiet section quiet.
    m_QuietFreqChange = true;
    m_ComboSampleFreq->setCurrentIndex(i);
    m_QuietFreqChange = quiet;
}

void CGraphWidget::FillSampleFreqs(const QList<I64>& freqs, const QStringList& texts)
{
    // Clearing and refilling changes the current index. Unblocked, that could ask the user about
    // the rate and would emit SettingChanged for a choice nobody made.
    const QSignalBlocker block(m_ComboSampleFreq);
    sampleFreqs = freqs;
    m_ComboSampleFreq->clear();
    for (const QString& text : texts)
        if (!text.isEmpty())
            m_ComboSampleFreq->addItem(text);
}

// Does nothing for an unknown variable. Each call adds another connection, and the handler keeps
// the row pointer for as long as this widget lives.
void CGraphWidget::BindSampleFreqs(int sysVarIndex)
{
    const SYSVAR_DESC* row = SysVars::GetRow(sysVarIndex);
    if (!row)
        return;
    FillSampleFreqs(SysVars::GetChoiceValues(row), SysVars::GetChoiceLabels(row));
    // The variable's value is selected before the handler is connected, so loading it does not
    // write it straight back.
    SetSamplingFreq(I64(SysVars::GetValue(row)));
    connect(this, &CGraphWidget::SettingChanged, this, [row](int setting, int hz) {
        if (setting == 0)
            SysVars::SetValue(row, U64(hz), false);
    });
}

void CGraphWidget::AddToToolBar(QToolBar* bar)
{
    if (!bar)
        return;
    // An empty expanding label pushes the controls to the bar's right end.
    auto* spacer = new QLabel(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    auto* frame = new QFrame(bar);
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Sampling Freq.: "), frame));
    // The layout makes the frame the combos' parent. From here the tool bar owns them, and the
    // destructor leaves them alone.
    layout->addWidget(m_ComboSampleFreq);
    layout->addWidget(m_ComboTimeScale);
    layout->addWidget(m_ComboClearEvent);
    bar->addWidget(frame);
    m_SliderAction = bar->addWidget(m_Slider);
    m_Slider->setMaximumWidth(120);
    // A widget in a QToolBar is shown and hidden through the action addWidget returned, not
    // through the widget itself.
    m_SliderAction->setVisible(GetTimeScale() == TIME_SCALE_CONTINUOUS);
    bar->addAction(actionZoomOut);
    bar->addAction(actionZoomIn);
}

// ---- view ----

QRect CGraphWidget::GetPlotRect() const
{
    // The left edge comes from the value axis width that ComputeView stored last, so the rectangle
    // is right only after that method has run.
    const QRect c = m_Canvas->rect();
    const int bar = m_MessageText.isEmpty() ? 0 : GetTimeAxisRect().height();
    // The bottom margin of five digit widths makes room for the time axis. A message bar takes one
    // more axis height off, and only while there is a message.
    return QRect(QPoint(c.left() + m_View.valueAxisWidth, c.top() + 1),
                 QPoint(c.right() - 3, c.bottom() - 5 * m_DigitWidth - bar));
}

// The strip reaches past both sides of the canvas, so the left and right lines of its frame fall
// outside. With a line height of 20 and a canvas 300 high it is 36 high and starts at 264.
QRect CGraphWidget::GetTimeAxisRect() const
{
    const double h = 1.8 * m_LineHeight;
    const int top = int(m_Canvas->height() - h);
    return QRect(-1, top, m_Canvas->width() + 2, int(h));
}

// The order of the steps matters. The value range needs the plot's height, the width of the value
// labels needs the value range, and the time per pixel of "Fit Width" needs the plot width that is
// left beside the labels. The transforms and the scroll bar come last, because they read all of
// it.
void CGraphWidget::ComputeView()
{
    GRAPH_VIEW& v = m_View;
    // The value labels' width decides the plot's left edge; it follows from the value range below.
    QRect plot = GetPlotRect();
    // The span starts at time 0 and not at the first sample.
    v.dataTimeFrom = 0;
    double last = 0;
    bool any = false;
    // The latest last sample of the visible, enabled curves ends the span. Hiding the longest
    // curve therefore shortens it.
    for (const GRAPH& g : m_Graphs) {
        if (g.visible && g.data.enabled && g.data.Count()) {
            last = any ? std::max(last, double(g.data.times.back())) : double(g.data.times.back());
            any = true;
        }
    }
    v.dataTimeTo = any ? last - v.endTimeOffset : 0;
    const int scale = GetTimeScale();
    const double span = std::fabs(v.dataTimeTo - v.dataTimeFrom);
    if (scale >= 0 && scale <= 18 && m_DigitWidth > 0) {
        // Were a division 80 pixels wide, 1000 us per division would give 12.5 us per pixel.
        v.timePerDiv = SCALE_US[scale];
        v.timePerPixel = double(U64(v.timePerDiv)) / (DIV_DIGITS * m_DigitWidth);
    } else {
        if (scale == TIME_SCALE_CONTINUOUS) {
            v.timePerPixel = SliderToTimePerPixel(m_Slider ? m_Slider->value() : 0);
            // Two divisions' time on a 1-2-5 step, so that the cursor keys have a division to step by.
            v.timePerDiv =
                std::floor(TextUtil::GetNiceStep(v.timePerPixel * DIV_DIGITS * 2 * m_DigitWidth, false, nullptr));
        } else {
            // A first estimate, repeated below once the label width is final. The 1 for an empty
            // span or plot keeps later divisions by the time per pixel valid.
            v.timePerPixel = span <= 0 || plot.width() <= 0 ? 1 : span / plot.width();
            // With 0 here _PaintTimeAxis picks a division of its own.
            v.timePerDiv = 0;
        }
    }
    // Only the height of the rectangle is used, so its old left edge does no harm. A one-time
    // height fit still reads timeFrom and timeTo of the previous run, that is, the view as last
    // computed.
    _UpdateValueRange(plot);
    // Room for the longest value label at the left edge.
    v.unitText = GetCommonUnit();
    // FormatAxisValue reads unitText and valuePerDiv, so both must be set by now. A longest label
    // of 7 characters with 8 pixel digits gives a width of 66.
    const qsizetype chars = std::max(FormatAxisValue(v.axisValueFrom).size(), FormatAxisValue(v.axisValueTo).size());
    v.valueAxisWidth = int(chars) * m_DigitWidth + 10;
    plot = GetPlotRect();
    if (scale == TIME_SCALE_FIT_WIDTH && span > 0 && plot.width() > 0)
        v.timePerPixel = span / plot.width();
    v.valuePerPixel = v.valuePerDiv / DIV_HEIGHT;
    v.gridRows.clear();
    if (v.valuePerPixel > 0) {
        // When the axis starts below zero, the rows are laid out from the row of value 0, so that
        // a grid line runs through 0. Starting at -20 with 0.5 per pixel, that row lies 40 pixels
        // above the bottom. The two loops fill the plot upwards and downwards from there.
        const int anchor =
            v.axisValueFrom < 0 ? int(plot.bottom() + 1 + v.axisValueFrom / v.valuePerPixel) : plot.bottom() + 1;
        for (int row = anchor; row >= plot.top(); row -= DIV_HEIGHT)
            v.gridRows.append(row);
        for (int row = anchor + DIV_HEIGHT; row <= plot.bottom() + 1; row += DIV_HEIGHT)
            v.gridRows.append(row);
    }
    // Following keeps the newest sample at the right edge. With a pinned cursor the scroll time
    // belongs to the pinned column, hence the added part: data up to 5000, a view of 1000 and a
    // pin at 50 percent give 4500, and the right edge still shows 5000. While the data are shorter
    // than a view, it starts at 0.
    if (m_Follow || scale == TIME_SCALE_FIT_WIDTH) {
        const double w = plot.width() * v.timePerPixel;
        const double pin = v.cursorPercent >= 0 ? v.cursorPercent * w / 100 : 0;
        v.scrollTime = scale == TIME_SCALE_FIT_WIDTH ? 0 : std::max(0.0, v.dataTimeTo - w + pin);
    }
    // With a movable cursor timeFrom is the time at the plot's left edge, with a pinned one the
    // time at the cursor's column. _UpdateTransforms makes up for the difference.
    v.timeFrom = v.scrollTime + v.dataTimeFrom;
    v.timeTo = v.timeFrom + plot.width() * v.timePerPixel;
    v.valueFrom = v.axisValueFrom;
    v.valueTo = v.valueFrom + plot.height() * v.valuePerPixel;
    _UpdateTransforms();
    _UpdateScrollBar();
}

// Mode 1 leaves the axis untouched, mode 2 fits the samples in view exactly and once, and mode 3
// fits all samples of the visible curves to whole steps. Without any sample the range is 0 to 1.
void CGraphWidget::_UpdateValueRange(const QRect& plot)
{
    GRAPH_VIEW& v = m_View;
    bool any = false;
    double lo = 0, hi = 1;
    for (const GRAPH& g : m_Graphs) {
        if (!g.visible || !g.data.enabled || !g.data.Count())
            continue;
        double gmin = g.data.valueMin, gmax = g.data.valueMax;
        if (v.heightFitMode == 2) {
            // The view can start before time 0, and a negative double must not be cast to an
            // unsigned time. A curve with no sample in the view returns a negative index and is
            // left out.
            const auto [iMin, iMax] = g.data.FindMinMax(U64(std::max(0.0, v.timeFrom)), U64(std::max(0.0, v.timeTo)));
            if (iMin < 0)
                continue;
            gmin = g.data.values[size_t(iMin)];
            gmax = g.data.values[size_t(iMax)];
        }
        lo = any ? std::min(lo, gmin) : gmin;
        hi = any ? std::max(hi, gmax) : gmax;
        any = true;
    }
    // A flat curve would give a range of 0 and with it a value per pixel of 0, so the range is
    // opened by 1: a constant 5 is shown from 5 to 6.
    if (any && !_Differs(lo, hi))
        hi += 1;
    v.dataValueMin = lo;
    v.dataValueMax = hi;
    const int n = plot.height() / DIV_HEIGHT;
    // A plot lower than one division has no room for whole steps. It takes the exact range
    // instead, which also keeps the division by n below away from 0.
    if (v.heightFitMode == 2 || (v.heightFitMode == 3 && n == 0)) {
        if (plot.height() <= 0) {
            v.axisValueFrom = v.axisValueTo = 0;
        } else {
            v.axisValueFrom = lo;
            v.axisValueTo = hi;
            v.valuePerDiv = std::fabs(hi - lo) / (plot.height() / 75.0);
        }
        if (v.heightFitMode == 2)
            v.heightFitMode = 1; // fit once
    } else if (v.heightFitMode == 3) {
        double step = TextUtil::GetNiceStep(std::fabs(hi - lo) / n, true, nullptr);
        double a = std::floor(lo / step), b = std::ceil(hi / step);
        // Rounding both ends outwards can need more divisions than fit. With values from 3 to 97,
        // room for 4 and a step of 20, the axis would run from 0 to 5 steps, one too many, so a
        // larger step is asked for; 50 would cover 0 to 100 in two.
        if (b - a > n) {
            step = TextUtil::GetNiceStep(step + 0.5, true, nullptr);
            a = std::floor(lo / step);
            b = std::ceil(hi / step);
        }
        v.axisValueFrom = a * step;
        v.axisValueTo = b * step;
        v.valuePerDiv = step;
    }
}

// While a scale is still 0 both transforms are the identity, so a mapped pixel comes back as a
// time of the same number. The painting code tests the scales before it relies on the mapping.
void CGraphWidget::_UpdateTransforms()
{
    const GRAPH_VIEW& v = m_View;
    m_ToPixel.reset();
    m_ToData.reset();
    if (v.timePerPixel == 0 || v.valuePerPixel == 0)
        return;
    const QRect plot = GetPlotRect();
    // Puts timeFrom on the plot's left edge: with the edge at 50, timeFrom 1000 and 10 us per
    // pixel the shift is -50, and time 1500 lands on 100. A pinned cursor moves everything right
    // to its column, since timeFrom belongs to that column then.
    double tx = plot.left() - v.timeFrom / v.timePerPixel;
    if (v.cursorPercent >= 0)
        tx += plot.width() * v.cursorPercent / 100.0;
    // Pixel rows grow downwards while values grow upwards, so the value scale is negative and
    // valueFrom lies on the row just below the plot.
    const double ty = v.valueFrom / v.valuePerPixel + plot.bottom() + 1;
    m_ToPixel = QTransform::fromTranslate(tx, ty);
    m_ToPixel.scale(1 / v.timePerPixel, -1 / v.valuePerPixel);
    m_ToData = m_ToPixel.inverted();
}

// Writes the view's position back to the bar, as the inverse of the valueChanged handler.
void CGraphWidget::_UpdateScrollBar()
{
    const GRAPH_VIEW& v = m_View;
    const double w = std::fabs(v.timeTo - v.timeFrom);
    // A view wider than the data counts as the whole span, so that the position stays within the
    // bar's range.
    const double span = std::max(std::fabs(v.dataTimeTo - v.dataTimeFrom), w);
    m_ScrollScale = span > 0 ? 2.0 * SCROLL_MAX / span : 0;
    // Without the block valueChanged would scroll the view again from a rounded position, in the
    // middle of ComputeView.
    const QSignalBlocker block(m_ScrollBar);
    m_ScrollBar->setPageStep(int(std::min(w * m_ScrollScale, double(SCROLL_MAX))));
    // The position is that of the view's right edge. A scroll time of minus one view width gives
    // the left end, the same limit _SetScrollTime sets.
    const double value = (v.scrollTime + w) * m_ScrollScale - SCROLL_MAX;
    m_ScrollBar->setValue(int(std::clamp(value, double(-SCROLL_MAX), double(SCROLL_MAX))));
}

// Takes a time relative to dataTimeFrom. ComputeView replaces it while m_Follow is set or the
// scale is "Fit Width", so ScrollTo clears the flag first.
void CGraphWidget::_SetScrollTime(double time)
{
    // The view may start before the oldest sample as far as a whole view, which puts it at the right edge.
    m_View.scrollTime = std::max(-std::fabs(m_View.timeTo - m_View.timeFrom), time);
    ComputeView();
}

// The time is that of the left edge, or of the cursor's column when the cursor is pinned. The view
// stops following new samples.
void CGraphWidget::ScrollTo(double time)
{
    m_Follow = false;
    _SetScrollTime(time - m_View.dataTimeFrom);
    Refresh();
}

// More than a question: it recomputes the view and, when it answers true, stores the result as the
// painted one. A caller that gets true has to repaint, because the next call compares with the new
// snapshot.
bool CGraphWidget::NeedsRepaint()
{
    if (m_View.cursorTime != m_PaintedCursor) {
        m_PaintedCursor = m_View.cursorTime;
        ComputeView();
        m_Painted = m_View;
        return true;
    }
    ComputeView();
    const GRAPH_VIEW& v = m_View;
    const GRAPH_VIEW& p = m_Painted;
    // New samples need a repaint only if the painted end of the data lay within the view or one
    // division beyond it. While the user looks at old samples far from the end, more data arriving
    // causes no repaint.
    if (_Differs(v.dataTimeTo, p.dataTimeTo) && p.dataTimeTo < v.timeTo + v.timePerDiv) {
        m_Painted = v;
        return true;
    }
    // A new view field that shows on the screen has to be added here, or Refresh will not repaint
    // when it changes. Of the grid rows only the number is compared.
    const bool same = v.valuePerDiv == p.valuePerDiv && v.timePerDiv == p.timePerDiv &&
                      v.valueAxisWidth == p.valueAxisWidth && v.heightFitMode == p.heightFitMode &&
                      v.drawPoints == p.drawPoints && v.cursorPercent == p.cursorPercent &&
                      v.offsetTime == p.offsetTime && !_Differs(v.dataTimeFrom, p.dataTimeFrom) &&
                      !_Differs(v.timePerPixel, p.timePerPixel) && !_Differs(v.valuePerPixel, p.valuePerPixel) &&
                      !_Differs(v.scrollTime, p.scrollTime) && !_Differs(v.timeFrom, p.timeFrom) &&
                      !_Differs(v.timeTo, p.timeTo) && !_Differs(v.valueFrom, p.valueFrom) &&
                      !_Differs(v.valueTo, p.valueTo) && p.gridRows.size() == v.gridRows.size();
    if (same)
        return false;
    m_Painted = v;
    return true;
}

// Changes outside GRAPH_VIEW, such as colours, visibility or the legend, do not count here and
// need m_Canvas->update().
void CGraphWidget::Refresh()
{
    if (NeedsRepaint())
        m_Canvas->update();
}

// Places the cursor without a signal; MoveCursor is the form that tells the owner.
void CGraphWidget::SetCursorTime(double time)
{
    m_Follow = false;
    // The limits below must include samples that arrived since the last update.
    ComputeView();
    // Clamped to the data and cut to a whole microsecond, so 1234.7 becomes 1234. The inner max
    // keeps the upper limit from falling below the lower one, which std::clamp requires.
    m_View.cursorTime =
        std::floor(std::clamp(time, m_View.dataTimeFrom, std::max(m_View.dataTimeFrom, m_View.dataTimeTo)));
    // A pinned cursor stays on its column: the data scroll so that its time lies under it.
    if (m_View.cursorPercent >= 0)
        _SetScrollTime(m_View.cursorTime - m_View.dataTimeFrom);
    Refresh();
}

// A pinned cursor's column follows from the plot alone. A movable one comes from the mapping and
// can lie outside the canvas.
int CGraphWidget::GetCursorX() const
{
    const QRect plot = GetPlotRect();
    if (m_View.cursorPercent >= 0)
        return plot.left() + plot.width() * m_View.cursorPercent / 100;
    return qRound(m_ToPixel.map(QPointF(m_View.cursorTime, 0)).x());
}

double CGraphWidget::PixelToTime(double x) const { return m_ToData.map(QPointF(x, 0)).x(); }

// Zoom, height fit mode and cursor percentage stay. Scroll position, cursor, offset and selection
// are cleared, and the view follows the newest samples again.
void CGraphWidget::ResetView()
{
    m_View.scrollTime = 0;
    m_View.cursorTime = 0;
    // The lowest value means that no offset is set; the painting code tests for anything above it.
    m_View.offsetTime = -GRAPH_FLT_MAX;
    m_View.mouseTime = 0;
    m_RubberBand = QRect();
    m_Follow = true;
    m_LastDataSpan = 0;
    ComputeView();
    m_Canvas->update();
}

double CGraphWidget::GetZoomAnchor() const
{
    // A wheel turn zooms about the mouse; keys, buttons and menus about the cursor.
    if (CInput::Instance()->LastInputKind == CInput::INPUT_WHEEL && !m_MenuOpen && m_Canvas->hasFocus() &&
        m_MouseInside && m_Canvas->rect().contains(m_MousePos))
        return PixelToTime(m_MousePos.x());
    // A cursor scrolled off the canvas is no use as an anchor, since zooming about it would carry
    // the shown part away. The middle of the view takes its place.
    const int cx = GetCursorX();
    if (cx >= 0 && cx < m_Canvas->width())
        return m_View.cursorTime;
    return (m_View.timeFrom + m_View.timeTo) / 2;
}

// Runs after the combo or the slider has changed but before ComputeView, the one moment when new
// setting and old mapping exist together. While following, the view is not centred, because
// ComputeView keeps the newest sample at the right edge.
void CGraphWidget::_AnchoredZoom()
{
    // The mapping still holds the old zoom: the anchor's distance from the middle column is kept.
    const bool movable = m_View.cursorPercent < 0;
    double anchor = 0, dx = 0;
    if (movable) {
        const QRect plot = GetPlotRect();
        anchor = GetZoomAnchor();
        // An anchor at 5000 us that lies 100 pixels right of the middle needs a centre of 4000 at
        // 10 us per pixel to stay on its column. The extra half pixel is there because right() is
        // the last column inside the plot.
        dx = DataToPixel(anchor, 0).x() - ((plot.left() + plot.right()) * 0.5 + 0.5);
    }
    ComputeView();
    // A pinned cursor keeps its time: the data scale about its column.
    if (!m_Follow && movable)
        CenterOn(anchor - dx * m_View.timePerPixel);
    Refresh();
}

// In "Continuous" the slider moves a page, which scales the time per pixel by e^0.44; otherwise the next
// division entry ("Fit Width" goes to "10 s / Div").
void CGraphWidget::ZoomIn()
{
    const int i = GetTimeScale();
    if (i == TIME_SCALE_CONTINUOUS && m_Slider)
        m_Slider->setValue(m_Slider->value() - m_Slider->pageStep());
    else
        SetTimeScale(std::clamp(i - 1, 0, 18));
}

void CGraphWidget::ZoomOut()
{
    // From "Fit Width" the clamp leads to "10 s / Div", the same entry that zooming in reaches. At
    // that entry zooming out changes nothing.
    const int i = GetTimeScale();
    if (i == TIME_SCALE_CONTINUOUS && m_Slider)
        m_Slider->setValue(m_Slider->value() + m_Slider->pageStep());
    else
        SetTimeScale(std::clamp(i + 1, 0, 18));
}

void CGraphWidget::FitWidth() { SetTimeScale(TIME_SCALE_FIT_WIDTH); }

void CGraphWidget::FitHeight()
{
    // setChecked emits toggled but not triggered, so the action's handler does not run and set
    // mode 1.
    actionAutoFitHeight->setChecked(false);
    // ComputeView, run by Refresh, carries out this fit and falls back to mode 1, so later samples
    // do not move the axis.
    m_View.heightFitMode = 2;
    Refresh();
}

// ---- interaction ----

bool CGraphWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_Canvas)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint: {
        // Returning true keeps the QFrame from painting over the result.
        QPainter painter(m_Canvas);
        Paint(painter);
        return true;
    }
    case QEvent::Resize: {
        // The legend's limits below use the new canvas size, and the view has to match it as well.
        ComputeView();
        // A docked legend is pushed beyond its edges and clamped back, so that it keeps to them.
        QPoint p = m_LegendPos;
        p.rx() += m_LegendDock[2] ? 100000 : m_LegendDock[0] ? -100000 : 0;
        p.ry() += m_LegendDock[3] ? 100000 : m_LegendDock[1] ? -100000 : 0;
        MoveLegend(p);
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        _OnKey(key);
        // A key that _OnKey ignored goes on to the canvas's own handling and from there to the
        // parent widgets.
        return key->isAccepted();
    }
    case QEvent::Wheel: _OnWheel(static_cast<QWheelEvent*>(event)); return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_Canvas->setFocus();
        // A click into the legend gives it the keys, a click into the plot takes them back.
        m_LegendFocused = GetLegendRect().contains(mouse->position().toPoint());
        if (m_LegendFocused) {
            // The second press of a double click arrives as a press too: it counts as a second click.
            if (event->type() == QEvent::MouseButtonPress) {
                // _OnPress comes first because it records the press position, from which a legend
                // drag measures its travel.
                _OnPress(mouse);
                _OnLegendPress(mouse);
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            _OnPress(mouse);
            // A double click moves the cursor even when it is pinned. A single click does that
            // only with a movable cursor or while an offset is set.
            if ((mouse->buttons() & Qt::LeftButton) && !(mouse->modifiers() & Qt::ShiftModifier) &&
                !m_Graphs.isEmpty() && _Differs(m_View.dataTimeTo, m_View.dataTimeFrom))
                MoveCursor(PixelToTime(mouse->position().x()));
        } else {
            _OnPress(mouse);
        }
        return true;
    }
    case QEvent::MouseMove: _OnMove(static_cast<QMouseEvent*>(event)); return false;
    case QEvent::MouseButtonRelease: _OnRelease(static_cast<QMouseEvent*>(event)); return true;
    case QEvent::Enter: m_MouseInside = true; return false;
    case QEvent::Leave:
        m_MouseInside = false;
        m_View.mouseTime = 0;
        m_Canvas->update();
        return true;
    case QEvent::FocusOut:
        // An opening menu takes the focus too, but the legend should still have the keys once it
        // closes.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            m_LegendFocused = false;
        // The selection must outlive the focus loss that the context menu causes, because "Fit
        // Selection" in that menu works on it.
        if (!m_MenuOpen && !m_RubberBand.isNull()) {
            m_RubberBand = QRect();
            m_Canvas->update();
        }
        return true;
    case QEvent::ContextMenu: {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        _OnContextMenu(menu->globalPos(), menu->reason() == QContextMenuEvent::Mouse);
        return true;
    }
    default: return false;
    }
}

// Three pixels to either side give a grab zone 7 pixels wide. The row does not matter, so the
// cursor line can be taken at any height.
bool CGraphWidget::_IsOverCursor(const QPoint& pos) const { return std::abs(pos.x() - GetCursorX()) <= 3; }

// Records where and how the button went down; _OnMove and _OnRelease decide from that whether it
// becomes a click, a drag or a selection.
void CGraphWidget::_OnPress(QMouseEvent* event)
{
    m_PressPos = event->globalPosition().toPoint();
    m_PressButton = event->button();
    // A pan is worked out from the view's middle at the press and the whole travel since, so
    // rounding does not add up. Dragging from 300 to 250 at 10 us per pixel centres the view 500
    // us later.
    m_PanTime = (m_View.timeFrom + m_View.timeTo) / 2 - m_View.dataTimeFrom;
    // The second press of a double click renews the recorded position but starts no drag and
    // toggles no label.
    if (event->type() != QEvent::MouseButtonPress)
        return;
    const QPoint pos = event->position().toPoint();
    if (_IsOverCursor(pos) && m_View.cursorPercent < 0 && event->button() == Qt::LeftButton)
        m_CursorDragging = true;
    if (GetLegendRect().contains(pos) || event->button() != Qt::LeftButton)
        return;
    // A click on a curve's marker shows or hides its value label.
    for (int i = 0; i < m_Graphs.size(); ++i) {
        // The loop does not stop at the first hit, so markers lying on top of each other all
        // switch together.
        if (m_Graphs[i].data.enabled && GetMarkerRect(i).contains(pos)) {
            m_Graphs[i].labelExpanded = !m_Graphs[i].labelExpanded;
            m_Canvas->update();
        }
    }
}

// With the left button held, a cursor drag goes before a legend drag, then a selection with Shift,
// then panning. The first two are decided by the press, so they go on when the mouse leaves the
// cursor or the legend.
void CGraphWidget::_OnMove(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    m_MouseInside = true;
    m_MousePos = pos;
    // The mouse line stays in the plot, and where it was while the view is being panned.
    if (m_Canvas->cursor().shape() != Qt::ClosedHandCursor) {
        const QRect plot = GetPlotRect();
        SetMouseTime(PixelToTime(std::clamp(pos.x(), plot.left(), std::max(plot.left(), plot.right()))));
    }
    const QPoint global = event->globalPosition().toPoint();
    // The selection spans from the press point to the mouse whichever way it is drawn, over the
    // full canvas height; later steps cut it at the time axis.
    auto band = [&] {
        const int x0 = m_Canvas->mapFromGlobal(m_PressPos).x();
        SetRubberBand(QRect(QPoint(std::min(x0, pos.x()), 0), QPoint(std::max(x0, pos.x()), m_Canvas->height() - 1)));
    };
    if (event->buttons() == Qt::NoButton) {
        m_Canvas->setCursor(m_View.cursorPercent < 0 && _IsOverCursor(pos) ? Qt::SplitHCursor : Qt::ArrowCursor);
    } else if (event->buttons() & Qt::LeftButton) {
        if (m_CursorDragging) {
            const QRect plot = GetPlotRect();
            MoveCursor(PixelToTime(std::clamp(pos.x(), plot.left(), plot.right())));
        } else if (m_LegendDragging) {
            // Counted from the legend's position at the press and not from the last move, so a
            // legend held back at an edge returns under the mouse.
            MoveLegend(m_LegendPressPos + (global - m_PressPos));
        } else if (event->modifiers() & Qt::ShiftModifier) {
            band();
        } else if (!GetLegendRect().contains(pos)) {
            // Panning: the time under the press point follows the mouse.
            CenterOn((m_PressPos.x() - global.x()) * m_View.timePerPixel + m_PanTime);
        }
        // The closed hand is also a state: the next move tests for it and leaves the mouse line
        // where it is while panning.
        if (m_CursorDragging)
            m_Canvas->setCursor(Qt::SplitHCursor);
        else if (m_LegendDragging)
            m_Canvas->setCursor(Qt::ClosedHandCursor);
        else if (GetLegendRect().contains(pos))
            m_Canvas->setCursor(Qt::ArrowCursor);
        else if (!(event->modifiers() & Qt::ShiftModifier))
            m_Canvas->setCursor(Qt::ClosedHandCursor);
    } else if ((event->buttons() & Qt::RightButton) && (global - m_PressPos).manhattanLength() > 2) {
        // The distance is the one _OnContextMenu uses to hold the menu back, so a right-button
        // drag ends with a selection and a right click with a menu.
        band();
    }
    emit MouseMoved(pos);
}

void CGraphWidget::_OnRelease(QMouseEvent* event)
{
    if (m_PressButton == Qt::LeftButton && !m_RubberBand.isNull()) {
        // A band drawn with Shift ends with the drag; one drawn with the right button stays for the menu.
        m_RubberBand = QRect();
        m_Canvas->update();
    }
    m_CursorDragging = false;
    m_LegendDragging = false;
    const bool empty = m_Graphs.isEmpty() || !_Differs(m_View.dataTimeTo, m_View.dataTimeFrom);
    // A left click with less than 2 pixels of sideways travel places the cursor; a longer one panned.
    if ((m_View.cursorPercent < 0 || m_View.offsetTime > -GRAPH_FLT_MAX) && !empty && m_PressButton == Qt::LeftButton &&
        std::abs(event->globalPosition().toPoint().x() - m_PressPos.x()) < 2 &&
        !GetLegendRect().contains(event->position().toPoint()))
        MoveCursor(PixelToTime(event->position().x()));
    Refresh();
}

// The check box is tested before the row, so clicking it switches the curve without selecting it.
// A press above the rows starts a drag.
void CGraphWidget::_OnLegendPress(QMouseEvent* event)
{
    if (!m_RubberBand.isNull()) {
        m_RubberBand = QRect();
        m_Canvas->update();
    }
    const QRect legend = GetLegendRect();
    const QPoint pos = event->position().toPoint();
    for (int i = 0; i < m_Graphs.size(); ++i) {
        // The clickable area reaches 4 pixels beyond the small box on each side.
        if (event->button() == Qt::LeftButton && GetLegendCheckRect(i).adjusted(-4, -4, 4, 4).contains(pos)) {
            m_Graphs[i].visible = !m_Graphs[i].visible;
            m_Canvas->update();
            return;
        }
        // Must match the row positions in _PaintLegend and GetLegendCheckRect. With a line height
        // of 20 the title takes 24, the first row starts 28 below the legend's top and the second
        // 50.
        const int h = m_LineHeight, top = legend.top() + int(1.2 * h) + 4 + i * (h + 2);
        if (pos.y() >= top && pos.y() < top + h) {
            SelectGraph(i);
            return;
        }
    }
    if (pos.y() < legend.top() + int(1.2 * m_LineHeight)) {
        m_LegendDragging = true;
        // Taken from the rectangle as shown, because m_LegendPos can differ from it while the
        // legend is docked.
        m_LegendPressPos = legend.topLeft();
        m_Canvas->update();
    }
}

void CGraphWidget::_OnKey(QKeyEvent* event)
{
    if (m_LegendFocused) {
        _OnLegendKey(event);
        return;
    }
    const int key = event->key();
    // Zooming works on an empty plot too; the rest needs data.
    if (key == Qt::Key_Plus || key == Qt::Key_Minus) {
        key == Qt::Key_Plus ? ZoomIn() : ZoomOut();
        event->accept();
        return;
    }
    if (IsEmpty()) {
        event->ignore();
        return;
    }
    CToolTip::Instance()->Hide();
    m_Follow = false;
    // A reference, so its fields change while the calls below run. Widths and steps are copied
    // here, and the page keys copy timeFrom before they move the cursor.
    const GRAPH_VIEW& v = m_View;
    const double w = std::fabs(v.timeTo - v.timeFrom);
    const double page = std::round(w); // halves away from zero
    // SetCursorTime cuts to whole microseconds, so a smaller step to the right would be lost: 100
    // + 0.3 is 100 again.
    const double step = std::max(1.0, v.timePerPixel);
    switch (key) {
    case Qt::Key_Home:
        // Home goes to the newest sample, End to the oldest.
        ScrollTo(v.dataTimeTo - w / 2);
        MoveCursor(v.dataTimeTo);
        break;
    case Qt::Key_End:
        ScrollTo(v.dataTimeFrom - w / 2);
        MoveCursor(v.dataTimeFrom);
        break;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        const double d = (event->modifiers() & Qt::ShiftModifier) ? v.timePerDiv : step;
        MoveCursor(v.cursorTime + (key == Qt::Key_Right ? d : -d));
        EnsureVisible(v.cursorTime);
        break;
    }
    // A page is the view's width: PageUp towards newer samples, PageDown towards older ones; the view stops
    // with the newest (oldest) sample in its middle.
    case Qt::Key_PageUp: {
        // Moving a pinned cursor scrolls the view, so the old left edge is kept before that.
        const double from = v.timeFrom;
        MoveCursor(std::round(v.cursorTime) + page);
        // From 0 with a page of 1000 and data up to 1200, the limit gives 700: the newest sample
        // lands in the middle of the view.
        ScrollTo(std::min(from + page, v.dataTimeTo - w / 2));
        break;
    }
    case Qt::Key_PageDown: {
        const double from = v.timeFrom;
        MoveCursor(std::round(v.cursorTime) - page);
        ScrollTo(std::max(from - page, v.dataTimeFrom - w / 2));
        break;
    }
    case Qt::Key_Up:
    // Accepted without effect, so that these keys do not go on to a parent widget.
    case Qt::Key_Down: break;
    default: event->ignore(); return;
    }
    event->accept();
}

// Accepts every key while the legend has the keys, so none of them reaches the plot.
void CGraphWidget::_OnLegendKey(QKeyEvent* event)
{
    event->accept();
    const int n = int(m_Graphs.size());
    if (n == 0)
        return;
    // The selection wraps: with three curves Down leads from 2 to 0 and Up from 0 to 2. From -1,
    // Down gives the first curve and Up the last.
    int index = m_SelectedGraph;
    if (event->key() == Qt::Key_Up)
        index = index <= 0 ? n - 1 : index - 1;
    else if (event->key() == Qt::Key_Down)
        index = (index + 1) % n;
    if (index >= 0 && index < n)
        SelectGraph(index);
}

void CGraphWidget::_OnWheel(QWheelEvent* event)
{
    if (IsEmpty())
        return;
    // A sideways wheel scrolls through time.
    if (std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y())) {
        // The scroll bar gets the wheel event with the same deltas, and its valueChanged handler
        // then scrolls the view.
        QWheelEvent copy(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                         event->buttons(), event->modifiers(), event->phase(), event->inverted());
        QApplication::sendEvent(m_ScrollBar, &copy);
        return;
    }
    const int dy = event->angleDelta().y();
    const int i = GetTimeScale();
    if (i == TIME_SCALE_CONTINUOUS && m_Slider) {
        // Wheel up lowers the slider, which zooms in.
        if (dy)
            m_Slider->setValue(m_Slider->value() + (dy > 0 ? -1 : 1) * m_Slider->singleStep());
        return;
    }
    // Wheel down stops at "10 s / Div" and leaves "Fit Width" alone, whereas wheel up leads from
    // "Fit Width" to "10 s / Div".
    if (dy > 0)
        ZoomIn();
    else if (dy < 0 && i < TIME_SCALE_COUNT - 3)
        ZoomOut();
}

// ---- painting ----

void CGraphWidget::Paint(QPainter& painter)
{
    // Samples may have arrived since the paint was scheduled, so the view is brought up to date
    // before anything is drawn from it.
    ComputeView();
    const QRect plot = GetPlotRect();
    painter.fillRect(m_Canvas->rect(), palette().color(QPalette::Base));
    _PaintAxes(painter, plot);
    // The clip holds for the curves alone, which start at a sample before the left edge and run on
    // past the right one. Lines, labels and the legend come after them and lie on top.
    painter.save();
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    for (int i = 0; i < m_Graphs.size(); ++i)
        _PaintCurve(painter, i, plot);
    painter.restore();
    _PaintLines(painter);
    _PaintValueLabels(painter);
    QRect band = m_RubberBand;
    // Setting the top and bottom makes the copy non-null, which is why the test below asks the
    // member and not the copy.
    band.setTop(0);
    band.setBottom(GetTimeAxisRect().top());
    if (!m_RubberBand.isNull() && band.width() > 0 && band.height() > 0) {
        painter.setPen(GUI_GetSelectionColor(true));
        painter.setBrush(QColor(128, 128, 128, 80));
        painter.drawRect(band);
        painter.setBrush(Qt::NoBrush);
    }
    _PaintMessageBar(painter);
    _PaintLegend(painter);
}

namespace {
// The readout boxes of the latest paint, shared by all graph widgets. _PaintLines empties the list
// before each round, and DrawReadoutBox draws nothing over a box in it.
QList<QRect> s_ReadoutRects;
const QChar MINUS(0x2212);

// Whole microseconds as seconds with blanks between the digit groups: "1.500 000 s".
QString _SpanText(double us) { return TextUtil::FormatTimeSpan(U64(std::fabs(us)), true, false, true); }
QString _SignedText(double us) { return us < 0 ? MINUS + _SpanText(us) : _SpanText(us); }
QString _Distance(double x, double y) { return (x - y < 0 ? QString(MINUS) : QStringLiteral("+")) + _SpanText(x - y); }
bool _OffsetSet(double c) { return c > -GRAPH_FLT_MAX; }
} // namespace

// Must return as many lines as GetReadoutValues for the same kind and c, because the two lists are
// drawn side by side row by row.
QStringList CGraphWidget::GetReadoutCaptions(double c, int kind)
{
    switch (kind) {
    case 0: return {_OffsetSet(c) ? QStringLiteral("Offset") : QStringLiteral("Time")};
    case 1:
        return _OffsetSet(c) ? QStringList{QStringLiteral("Offset")}
                             : QStringList{QStringLiteral("Time"), QStringLiteral("Cursor")};
    case 2: return {QStringLiteral("Time")};
    default: return {};
    }
}

// In the graph's own lines a is the cursor, b the mouse and c the offset, all counted from the
// newest sample. With the cursor at -3000 and the mouse at -1000, the mouse's box shows a distance
// of minus 2000 us, cursor minus mouse. Kind 2 reads c as a plain time.
QStringList CGraphWidget::GetReadoutValues(double a, double b, double c, int kind)
{
    switch (kind) {
    case 0: return {_OffsetSet(c) ? _Distance(c, a) : _SignedText(a)};
    case 1: return _OffsetSet(c) ? QStringList{_Distance(c, b)} : QStringList{_SignedText(b), _Distance(a, b)};
    case 2: return {_SignedText(c)};
    default: return {};
    }
}

// The result includes a margin of 5 pixels at the sides and 3 above and below, which
// DrawReadoutBox takes off again when it places the rows: two lines with a font height of 15 are
// 36 high.
QRect CGraphWidget::MeasureTextLines(QPainter& painter, const QStringList& lines)
{
    if (lines.isEmpty())
        return QRect();
    const QFontMetrics fm(painter.font());
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    return QRect(QPoint(-5, -3), QPoint(width + 4, int(lines.size()) * fm.height() + 2));
}

// Returns the box it drew, or a null rectangle if there was nothing to show or no room. The larger
// font is set only for the duration of the call, so each way out goes through done.
QRect CGraphWidget::DrawReadoutBox(QPainter& painter, int kind, double a, double b, double c, QPoint position,
                                   QRgb frame, QRgb fill, const QList<QRect>& avoid)
{
    const QFont original = painter.font();
    QFont font = original;
    // Qt returns -1 for a font sized in pixels; the font then keeps its size.
    const int points = GUI_GetFont(FONT_APP).pointSize();
    if (points > 0)
        font.setPointSize(points + 1);
    painter.setFont(font);
    const int h = QFontMetrics(font).height();
    const QStringList values = GetReadoutValues(a, b, c, kind);
    const QStringList captions = GetReadoutCaptions(c, kind);
    const QRect valueBlock = MeasureTextLines(painter, values);
    const QRect captionBlock = MeasureTextLines(painter, captions);
    auto done = [&](const QRect& r) {
        painter.setFont(original);
        return r;
    };
    if (values.isEmpty())
        return done(QRect());
    const int captionWidth = captionBlock.isNull() ? 0 : captionBlock.width();
    QRect box(position, QSize(captionWidth + valueBlock.width(), valueBlock.height()));
    // At the right edge the box goes to the other side of the line.
    if (box.right() > painter.window().right())
        box.moveRight(position.x() - 25);
    // The box moves below what it must avoid, for the graph's own lines the legend.
    for (const QRect& r : avoid)
        if (r.intersects(box))
            box.moveTop(r.bottom() + 1);
    // A box that would cover an earlier one is left out, so the order of the calls decides which
    // of them wins.
    for (const QRect& r : s_ReadoutRects)
        if (r.intersects(box))
            return done(QRect());
    painter.save();
    painter.setPen(QColor::fromRgba(frame));
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(box, 2, 2);
    painter.setPen(GUI_GetTextColor(true));
    for (int j = 0; j < std::max(captions.size(), values.size()); ++j) {
        const QRect row(QPoint(box.left() + 5, box.top() + 3 + j * h),
                        QPoint(box.right() - 5, box.top() + 2 + (j + 1) * h));
        if (j < captions.size())
            painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, captions[j]);
        if (j < values.size())
            painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, values[j]);
    }
    painter.restore();
    return done(box);
}

// Remembers the drawn box, so that later calls in the same paint keep clear of it. An invalid
// rectangle means there is nothing to avoid.
QRect CGraphWidget::DrawTimeReadout(QPainter& painter, int kind, double a, double b, double c, int x, QRgb frame,
                                    QRgb fill, const QRect& avoid)
{
    QList<QRect> rects;
    if (avoid.isValid())
        rects.append(avoid);
    const QRect box = DrawReadoutBox(painter, kind, a, b, c, QPoint(x + 12, 6), frame, fill, rects);
    if (!box.isNull())
        s_ReadoutRects.append(box);
    return box;
}

const QList<QRect>& CGraphWidget::ReadoutRects() { return s_ReadoutRects; }

QRgb CGraphWidget::GetCursorColor() const
{
    return m_View.offsetTime > -GRAPH_FLT_MAX ? palette().color(QPalette::Highlight).rgba() : CURSOR_COLOR;
}

// The margin of 6 pixels keeps the readouts from touching the legend's frame.
QRect CGraphWidget::GetLegendAvoidRect() const
{
    const QRect legend = GetLegendRect();
    return legend.isNull() ? QRect() : legend.adjusted(-6, -6, 6, 6);
}

void CGraphWidget::_PaintLines(QPainter& painter)
{
    const GRAPH_VIEW& v = m_View;
    const int axisTop = GetTimeAxisRect().top();
    const bool offset = v.offsetTime > -GRAPH_FLT_MAX;
    const bool data = _Differs(v.dataTimeTo, v.dataTimeFrom);
    const bool mapped = v.timePerPixel > 0 && v.valuePerPixel > 0;
    const int cx = GetCursorX();
    // An unset offset holds the lowest value, which must not be mapped and rounded to an int.
    const int ox = offset ? qRound(DataToPixel(v.offsetTime, 0).x()) : 0;
    const int mx = qRound(DataToPixel(v.mouseTime, 0).x());
    if (offset && mapped) {
        const QRect band(std::min(ox, cx), 0, std::abs(ox - cx), axisTop);
        if (band.width() > 0 && band.height() > 0)
            painter.fillRect(band, QColor(128, 128, 128, 80));
    }
    // Emptied before the early return, so an unmapped view does not report the boxes of an earlier
    // paint.
    s_ReadoutRects.clear();
    const bool mouse = mapped && IsMouseLineShown();
    if (!mapped)
        return;
    if (data)
        DrawCursorLine(painter, QPointF(cx, axisTop), QColor::fromRgba(GetCursorColor()));
    if (mouse)
        DrawCursorLine(painter, QPointF(mx, axisTop), palette().color(QPalette::Dark));
    if (offset)
        DrawCursorLine(painter, QPointF(ox, axisTop), QColor::fromRgba(CURSOR_COLOR));
    // The readouts tell the times back from the newest sample; the mouse's box is placed first.
    const double a = v.cursorTime - v.dataTimeTo, b = v.mouseTime - v.dataTimeTo;
    // The mark for "no offset" is passed on unshifted, because the readout functions test for it.
    const double c = offset ? v.offsetTime - v.dataTimeTo : -GRAPH_FLT_MAX;
    const QRgb fill = GUI_ShiftColor(GUI_GetBaseColor(), 5).rgba();
    const QRect legend = GetLegendAvoidRect();
    if (mouse)
        DrawTimeReadout(painter, 1, a, b, c, mx, palette().color(QPalette::Dark).rgba(), fill, legend);
    if (data)
        DrawTimeReadout(painter, 0, a, b, c, cx, GetCursorColor(), fill, legend);
}

void CGraphWidget::_PaintAxes(QPainter& painter, const QRect& plot)
{
    const GRAPH_VIEW& v = m_View;
    const QColor grid = palette().color(QPalette::Mid);
    const QColor text = palette().color(QPalette::Text);
    painter.setPen(grid);
    for (I64 row : v.gridRows) {
        painter.setPen(grid);
        painter.drawLine(plot.left(), int(row), plot.right(), int(row));
        painter.setPen(text);
        // The inverse of the row mapping: with the plot's bottom at 199, 0.5 per pixel and an axis
        // from 0, row 100 stands for 50.
        const double value = (plot.bottom() - row + 1) * v.valuePerPixel + v.valueFrom;
        // Labels near the top or the bottom stay clear of the frame and of the time axis.
        const int axisTop = GetTimeAxisRect().top();
        // With a line height of 20 a label's middle stays at least 10 below the canvas top and 12
        // above the time axis, even if its grid line lies closer.
        const int middle = std::min(std::max(int(row), m_LineHeight / 2), axisTop - m_LineHeight / 2 - 2);
        painter.drawText(QRect(5, middle - m_LineHeight / 2, std::max(0, v.valueAxisWidth), m_LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, FormatAxisValue(value));
    }
    _PaintTimeAxis(painter);
    painter.setPen(grid);
    painter.drawRect(plot.adjusted(0, 0, 0, 1));
    // The zero line: the plot's bottom while the axis starts at 0, the row of 0 when it starts below.
    if (v.axisValueFrom <= SAME && v.dataTimeTo > 0) {
        int row = plot.bottom() + 1;
        if (v.axisValueFrom < 0 && v.valuePerPixel > 0)
            row += int(v.axisValueFrom / v.valuePerPixel);
        painter.setPen(QColor::fromRgba(ZERO_LINE_COLOR));
        painter.drawLine(plot.left(), row, plot.right(), row);
    }
}

QString CGraphWidget::FormatAxisValue(double value) const
{
    QString text;
    // Divisions of 1 or more need no decimals, so the value is cut to a whole number. Finer ones
    // get four significant digits, and rounding remains near 0 are shown as "0".
    if (m_View.valuePerDiv >= 1)
        text = TextUtil::FormatWithUnit(I64(value), 2, true, false, UNIT_KIND_SCALE);
    else
        text = std::fabs(value) < SAME ? QStringLiteral("0") : QString::number(value, 'g', 4);
    if (!m_View.unitText.isEmpty())
        text += QLatin1Char(' ') + m_View.unitText;
    return text;
}

// The step is in microseconds and the text is made from nanoseconds: n = -3 with a step of 500
// gives "-" and the text for 1500000 ns.
QString CGraphWidget::FormatOffset(I64 n, double step, bool emptyForZero)
{
    if (n == 0)
        return emptyForZero ? QString() : QStringLiteral("0");
    const double ns = std::fabs(double(n)) * step * 1000;
    return (n > 0 ? QStringLiteral("+") : QStringLiteral("-")) + TextUtil::FormatTime(I64(ns), -1);
}

void CGraphWidget::_PaintTimeAxis(QPainter& painter)
{
    const GRAPH_VIEW& v = m_View;
    const QRect axis = GetTimeAxisRect();
    const QColor text = palette().color(QPalette::Text);
    const QColor ticks = GUI_ShiftColor(text, 110);
    painter.setPen(ticks);
    painter.setBrush(palette().brush(QPalette::Window));
    painter.drawRect(axis);
    painter.setBrush(Qt::NoBrush);
    if (v.timePerPixel <= 0)
        return;
    // The scale counts from the cursor: its zero is the cursor's column.
    const double step = v.timePerDiv > 0 ? v.timePerDiv : m_DigitWidth * v.timePerPixel * DIV_DIGITS;
    int mantissa = 1;
    double e = TextUtil::GetNiceStep(step, false, &mantissa);
    // If rounding gave no step, the exact one is used. The test after it also turns away a NaN,
    // because it asks for a positive step and not for a negative one.
    if (std::fabs(e) < SAME)
        e = step;
    if (!(e > 0))
        return;
    // Each division is split into as many parts as the step's mantissa says, but at least 2.
    const int sub = std::max(mantissa, 2);
    const double f = e / v.timePerPixel;
    const int cx = GetCursorX();
    // The number of divisions across the view. The limit keeps the loop short if the step is tiny
    // beside the view.
    const I64 n = std::min<I64>(10000, I64(std::ceil(std::fabs(v.timeTo - v.timeFrom) / e)));
    // The first division at or before the left edge, counted from the cursor: cursor 1000, edge
    // 250 and a step of 200 give -3.75, hence -4. A pinned cursor has its percentage of the
    // divisions to its left, so 10 divisions at 50 percent start at -5.
    const I64 first = v.cursorPercent < 0 ? I64(std::floor((PixelToTime(GetPlotRect().left()) - v.cursorTime) / e))
                                          : -(n * v.cursorPercent) / 100;
    const bool data = _Differs(v.dataTimeTo, v.dataTimeFrom);
    const QFontMetrics fm(painter.font());
    const int baseline = (axis.top() + axis.bottom()) / 2 + axis.height() / 3;
    for (I64 j = first; j <= first + n; ++j) {
        const int x = int(double(j) * f + cx);
        // Grid lines left of the plot would run through the value labels.
        if (x >= v.valueAxisWidth) {
            painter.setPen(GUI_ShiftColor(GUI_GetBaseColor(), 30));
            painter.drawLine(x, 0, x, int(axis.top() - 0.4 * m_LineHeight));
        }
        painter.setPen(ticks);
        for (int k = 0; k < sub; ++k) {
            const int tx = int(k * f / sub + x);
            painter.drawLine(tx, axis.top(), tx, axis.top() + int(axis.height() * (k == 0 ? 0.33 : 0.25)));
        }
        // With data the zero stays blank at the cursor's column.
        const QString label = FormatOffset(j, e, data);
        painter.drawText(int(x - fm.horizontalAdvance(label) / 2.0 + 1), baseline, label);
    }
}

// Goes by pixel columns and not by samples, so a million samples over 800 columns take about 800
// rounds. Each round joins the samples of one column and draws the curve as steps, each value held
// until the next sample.
void CGraphWidget::_PaintCurve(QPainter& painter, int index, const QRect& plot)
{
    const GRAPH& g = m_Graphs[index];
    const GRAPH_DATA& d = g.data;
    const GRAPH_VIEW& v = m_View;
    if (!g.visible || !d.enabled || d.Count() == 0 || v.timePerPixel <= 0 || v.valuePerPixel <= 0)
        return;
    painter.setPen(GetGraphColor(index));
    const double x0 = m_ToPixel.dx(), sx = 1 / v.timePerPixel;
    auto column = [&](U64 t) { return int(std::floor(x0 + double(t) * sx)); };
    auto row = [&](double value) { return int(std::floor(m_ToPixel.map(QPointF(0, value)).y())); };
    // Only the samples in view, plus the one before it that holds the value at the left edge.
    const double from = PixelToTime(plot.left());
    // A view that starts before the first sample has no earlier one to begin with, so it starts at
    // index 0.
    I64 i = std::max<I64>(0, d.FindIndex(from < 0 ? 0 : U64(from)));
    const size_t n = d.Count();
    bool havePrev = false;
    int px = 0, py = 0;
    while (size_t(i) < n) {
        const U64 t = d.times[size_t(i)];
        const int x = column(t);
        // The samples before the next column's first time share this column; the boundary is searched,
        // then checked against the column mapping itself.
        const double next = (double(x) + 1 - x0) * v.timePerPixel;
        // With x0 at 50 and 10 us per pixel, column 60 ends at time 110. The upper bound lies just
        // below 2^64, beyond which the cast to an unsigned time would overflow.
        size_t j =
            next > double(t) && next < 1.8e19 ? d.FindFirstFrom(size_t(i) + 1, U64(std::ceil(next))) : size_t(i) + 1;
        // Rounding can put the found boundary off to either side, so it is moved forwards, then
        // back. The end stays behind sample i, which makes every round advance.
        while (j < n && column(d.times[j]) == x)
            ++j;
        while (j > size_t(i) + 1 && column(d.times[j - 1]) != x)
            --j;
        // A crowded column becomes one bar from its smallest to its largest value.
        double lo = 0, hi = 0;
        d.GetValueRange(size_t(i), j, &lo, &hi);
        const double firstValue = d.values[size_t(i)];
        const double lastValue = d.values[j - 1];
        if (v.drawPoints) {
            painter.drawPoint(x, row(lastValue));
        } else {
            if (havePrev) {
                // The previous value is carried level to this column and then joined to the
                // column's first value.
                painter.drawLine(px, py, x, py);
                painter.drawLine(x, py, x, row(firstValue));
            }
            if (j - size_t(i) > 1)
                painter.drawLine(x, row(hi), x, row(lo));
        }
        havePrev = true;
        px = x;
        // The last value of the column is the one that holds until the next sample, whatever the
        // peak was.
        py = row(lastValue);
        // Tested after drawing, so that the line still runs to the plot's right edge.
        if (x > plot.right())
            break;
        i = I64(j);
    }
}

void CGraphWidget::_PaintLegend(QPainter& painter)
{
    const QRect box = GetLegendRect();
    if (box.isNull())
        return;
    // The title height and the row spacing are repeated in GetLegendRect, GetLegendCheckRect and
    // _OnLegendPress; all four have to change together, or clicks miss what is drawn.
    const int h = m_LineHeight, t = int(1.2 * h), width = box.width();
    painter.fillRect(box, palette().color(QPalette::Window));
    // The title bar is where the legend is dragged; it takes the selection colour while it is. Its text is
    // light on a dark bar.
    const QColor title = m_LegendDragging ? GUI_GetSelectionColor(true) : palette().color(QPalette::Button);
    painter.fillRect(QRect(box.topLeft(), QSize(width, t)), title);
    painter.setPen(title.lightness() <= 100 ? QColor::fromRgba(LEGEND_TITLE_COLOR) : palette().color(QPalette::Text));
    painter.drawText(QRect(box.left() + 4, box.top(), width - 8, t), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Legend"));
    for (int i = 0; i < m_Graphs.size(); ++i) {
        const int y = box.top() + t + 4 + i * (h + 2);
        const QRect check = GetLegendCheckRect(i);
        painter.setPen(palette().color(QPalette::Text));
        // Drawn with a pen, a rectangle comes out one pixel wider and higher than its size.
        painter.drawRect(check.adjusted(0, 0, -1, -1));
        if (m_Graphs[i].visible) {
            painter.drawLine(check.left() + 2, check.center().y(), check.center().x(), check.bottom() - 2);
            painter.drawLine(check.center().x(), check.bottom() - 2, check.right() - 2, check.top() + 2);
        }
        const QRect swatch(QPoint(box.left() + h + 10, y + 1), QPoint(box.left() + 2 * h + 7, y + h - 2));
        painter.fillRect(swatch, GetGraphColor(i));
        const QRect text(QPoint(swatch.right() + 6, y - 1), QPoint(box.right() - 2, y + h - 1));
        if (i == m_SelectedGraph)
            painter.fillRect(text, palette().color(QPalette::Highlight).lighter(150));
        painter.setPen(palette().color(m_Graphs[i].visible ? QPalette::Text : QPalette::Mid));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_Graphs[i].name);
    }
    painter.setPen(QColor::fromRgba(LEGEND_OUTLINE));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawLine(box.left(), box.top() + t - 1, box.right() - 1, box.top() + t - 1);
}

// ---- cursor, zoom and scroll for the owner windows ----

void CGraphWidget::MoveCursor(double time)
{
    // The signal carries the time after clamping and rounding, which can differ from the one asked
    // for.
    SetCursorTime(time);
    emit CursorMoved(m_View.cursorTime);
}

void CGraphWidget::EnsureVisible(double time)
{
    // A pinned cursor has its fixed column in the plot and needs no scrolling.
    if (m_View.cursorPercent >= 0 || !isVisible())
        return;
    // Keeps a sixth of the view between the time and the edge. In a view from 0 to 600, time 550
    // is too close to 600, so the view moves to 50 to 650 and leaves 100 free.
    const double w = std::fabs(m_View.timeTo - m_View.timeFrom), m = w / 6;
    if (m_View.timeTo < time + m + SAME)
        CenterOn(time + m - w / 2);
    else if (m_View.timeFrom > time - m - SAME)
        CenterOn(time - m + w / 2);
}

// Middle 1000 in a view 400 wide means a left edge at 800. With a pinned cursor ScrollTo's time
// belongs to the cursor's column, so for a given time the callers use ScrollTo or the cursor
// itself.
void CGraphWidget::CenterOn(double time) { ScrollTo(time - std::fabs(m_View.timeTo - m_View.timeFrom) / 2); }

bool CGraphWidget::GotoTime(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    bool plain = false;
    // A plain number counts as seconds, so "1.5" is 1500000 us. Text with a unit goes through
    // ParseTime, whose result is divided by 1000 to give microseconds.
    double t = text.trimmed().toDouble(&plain) * 1000000;
    if (!plain)
        t = double(TextUtil::ParseTime(text)) / 1000;
    // A negative time counts back from the end of the data: -1 s in 10 s of samples is 9 s.
    if (t < 0)
        t += std::fabs(m_View.dataTimeTo - m_View.dataTimeFrom);
    // A pinned cursor needs no centring, since MoveCursor scrolls its time under it.
    if (m_View.cursorPercent < 0)
        CenterOn(t);
    MoveCursor(t);
    return true;
}

void CGraphWidget::_OnGotoTimeDialog()
{
    auto* dialog = new CInputDialog(this);
    dialog->SetTitle(QStringLiteral(" Go To Time"));
    dialog->SetLabel(QStringLiteral("Time:"));
    dialog->SetHelpText(QStringLiteral("e.g:    100s,      200.5ms,     105us,..."));
    const QString text = dialog->GetText();
    delete dialog;
    if (!text.isNull())
        GotoTime(text);
}

// A logarithmic scale: the exponent runs from -4.4 to 17.6, from about 0.012 us per pixel to about
// 44 seconds. The slider's middle, 0, gives about 735 us per pixel.
double CGraphWidget::SliderToTimePerPixel(int value)
{
    return std::exp(((double(value) + SCROLL_MAX) / 4294967295.0 - 0.2) * 22);
}

// The inverse of SliderToTimePerPixel, limited to the slider's range. Zero and negative times have
// no logarithm and give the left end.
int CGraphWidget::TimePerPixelToSlider(double timePerPixel)
{
    if (timePerPixel <= 0)
        return -SCROLL_MAX;
    const double v = (std::log(timePerPixel) / 22 + 0.2) * 4294967295.0 - SCROLL_MAX;
    return int(std::clamp(std::round(v), double(-SCROLL_MAX), double(SCROLL_MAX)));
}

// ---- rubber band ----

void CGraphWidget::SetRubberBand(const QRect& band)
{
    m_RubberBand = band;
    m_Canvas->update();
}

// Makes the selected time span fill the plot and switches to "Continuous", the one scale that can
// take any width.
void CGraphWidget::FitSelection()
{
    QRect r = m_RubberBand;
    if (r.isNull())
        return;
    r.setTop(0);
    r.setBottom(GetTimeAxisRect().top());
    // Read before the scale changes, because the pixels of the selection mean something only in
    // the old mapping. The extra pixel is there because right() lies inside the selection.
    const double t0 = PixelToTime(r.left()), t1 = PixelToTime(r.right() + 1);
    SetTimeScale(TIME_SCALE_CONTINUOUS);
    m_RubberBand = QRect();
    ComputeView();
    const QRect plot = GetPlotRect();
    if (plot.width() >= 1 && m_Slider) {
        // The slider's handler would zoom about the cursor or the mouse; the view is placed
        // explicitly below instead.
        const QSignalBlocker block(m_Slider);
        const double width = t1 - t0;
        m_Slider->setValue(width > 0 ? TimePerPixelToSlider(width / plot.width()) : m_Slider->minimum());
    }
    m_Follow = false;
    ComputeView();
    // With the cursor pinned at 25 percent, a selection from 2000 to 4000 puts 2500 under the
    // cursor, and the left edge shows 2000.
    if (m_View.cursorPercent < 0)
        CenterOn((t0 + t1) / 2);
    else
        ScrollTo(t0 + m_View.cursorPercent * (t1 - t0) / 100);
    m_Canvas->update();
}

// ---- legend ----

QRect CGraphWidget::GetLegendRect() const
{
    // A null rectangle means that there is no legend. It contains no point, so the hit tests need
    // no check of their own.
    if (m_Graphs.isEmpty() || !m_LegendShown)
        return QRect();
    const int h = m_LineHeight;
    const QFontMetrics fm(m_Canvas->font());
    int width = 100;
    for (const GRAPH& g : m_Graphs)
        width = std::max(width, fm.horizontalAdvance(g.name) + 2 * h + 20);
    // One row per curve plus title and margins: three curves with a line height of 20 make 96.
    const int height = (h + 2) * int(m_Graphs.size()) + int(1.2 * h) + 6;
    const int right = m_Canvas->width() - width - 4, bottom = m_Canvas->height() - height - 2;
    // The dock flags stand for left, top, right and bottom. A negative coordinate puts the legend
    // at the right or at the top, and a docked side overrides the stored position.
    QPoint p = m_LegendPos;
    if (p.x() < 0 || m_LegendDock[2])
        p.setX(right);
    if (m_LegendDock[0])
        p.setX(2);
    if (p.y() < 0 || m_LegendDock[1])
        p.setY(2);
    if (m_LegendDock[3])
        p.setY(bottom);
    // The inner max keeps the limits in order when the canvas is smaller than the legend, which
    // then starts at 0.
    p.setX(std::clamp(p.x(), 0, std::max(0, right)));
    p.setY(std::clamp(p.y(), 0, std::max(0, bottom)));
    return QRect(p, QSize(width, height));
}

// A square inside the row, one pixel smaller on each side: 18 wide for a line height of 20.
QRect CGraphWidget::GetLegendCheckRect(int index) const
{
    const QRect legend = GetLegendRect();
    if (legend.isNull() || index < 0 || index >= m_Graphs.size())
        return QRect();
    const int h = m_LineHeight;
    return QRect(legend.left() + 3, legend.top() + 4 + index * (h + 2) + int(1.2 * h), h, h).adjusted(1, 1, -1, -1);
}

void CGraphWidget::MoveLegend(QPoint topLeft)
{
    const QRect legend = GetLegendRect();
    if (legend.isNull())
        return;
    const int right = m_Canvas->width() - legend.width() - 4, bottom = m_Canvas->height() - legend.height() - 2;
    topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, right)));
    topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, bottom)));
    // Near an edge the legend docks to it, so that it keeps to that edge when the canvas is resized.
    const int snap = 14;
    // Left goes before right and top before bottom, so two opposite sides are not docked at once
    // in a narrow canvas. A left edge at 13 docks, one at 14 does not.
    m_LegendDock[0] = topLeft.x() < snap;
    m_LegendDock[2] = !m_LegendDock[0] && topLeft.x() > right - snap;
    m_LegendDock[1] = topLeft.y() < snap;
    m_LegendDock[3] = !m_LegendDock[1] && topLeft.y() > bottom - snap;
    m_LegendPos = topLeft;
    m_Canvas->update();
}

void CGraphWidget::SelectGraph(int index)
{
    if (index < 0 || index >= m_Graphs.size())
        return;
    m_SelectedGraph = index;
    const QString& name = m_Graphs[index].name;
    actionShowGraph->setText(name.isEmpty() ? QStringLiteral("Show Only")
                                            : QStringLiteral("Show Only \"%1\"").arg(name));
    m_Canvas->update();
}

// Disabled curves keep their state.
void CGraphWidget::ShowAllGraphs(bool visible)
{
    for (GRAPH& g : m_Graphs)
        if (g.data.enabled)
            g.visible = visible;
    m_Canvas->update();
}

void CGraphWidget::ShowSelectedOnly()
{
    ShowAllGraphs(false);
    // Without a valid selection this is the disabled placeholder, and all curves stay hidden.
    GRAPH& g = GetGraph(m_SelectedGraph);
    if (g.data.enabled)
        g.visible = true;
    m_Canvas->update();
}

void CGraphWidget::ResetColors()
{
    for (GRAPH& g : m_Graphs)
        if (g.data.enabled)
            g.color = Qt::transparent;
    m_Canvas->update();
}

void CGraphWidget::_OnSetColor(int index)
{
    QColorDialog dialog(GetGraphColor(index), GUI_GetMainWindow());
    dialog.adjustSize();
    GUI_CenterOnParent(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Looked up after the dialog, because the list can change while it is open. If the index is no
    // longer valid, the chosen colour is dropped.
    GRAPH& g = GetGraph(index);
    if (g.data.enabled)
        g.color = dialog.currentColor();
    m_Canvas->update();
}

// ---- context menus ----

void CGraphWidget::RemoveMenuAction(QAction* action)
{
    // The contains test comes first because operator[] would add an empty list for each unused
    // key.
    for (int key = 0; key <= 9; ++key)
        if (menuActions.contains(key))
            menuActions[key].removeAll(action);
}

// Builds a new menu on each call, which the caller deletes. The owner's actions from menuActions
// are added by group: 0 after the fit entries, 1 after the goto entries, 2 after the settings and
// 3 at the end.
QMenu* CGraphWidget::CreatePlotMenu(QWidget* parent)
{
    auto* menu = new CPopupMenu(parent);
    auto group = [&](int key) {
        for (QAction* a : menuActions.value(key))
            menu->addAction(a);
    };
    // A sub-menu of checkable entries; the chosen entry's text selects the combo's entry of that text.
    auto choices = [&](const QString& title, const QStringList& texts, int current, CComboBox* combo) {
        QMenu* sub = menu->addMenu(title);
        for (int i = 0; i < texts.size(); ++i) {
            QAction* a = sub->addAction(texts[i]);
            a->setCheckable(true);
            a->setChecked(i == current);
        }
        connect(sub, &QMenu::triggered, this, [combo](QAction* a) {
            if (!combo)
                return;
            // Going through the combo lets its own change handler do the work, including the
            // question about a new sampling rate.
            const int i = combo->findText(a->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (i >= 0)
                combo->setCurrentIndex(i);
        });
    };
    auto comboTexts = [](CComboBox* combo) {
        QStringList texts;
        for (int i = 0; combo && i < combo->count(); ++i)
            texts.append(combo->itemText(i));
        return texts;
    };
    if (!m_RubberBand.isNull())
        menu->addAction(actionFitSelection);
    menu->addAction(actionFitWidth);
    menu->addAction(actionFitHeight);
    group(0);
    GUI_AddMenuSeparator(menu, QString());
    // A pinned cursor is in view already, so there is nothing to go to.
    if (m_View.cursorPercent < 0)
        menu->addAction(actionGotoCursor);
    menu->addAction(actionGotoTime);
    group(1);
    GUI_AddMenuSeparator(menu, QString());
    QMenu* cursor = menu->addMenu(QStringLiteral("&Cursor"));
    for (int entry = 0; entry <= 10; ++entry) {
        const int percent = CursorPercentOfMenuIndex(entry);
        const QString text = percent < 0     ? QStringLiteral("Cursor Movable")
                             : percent == 0  ? QStringLiteral("Cursor Left")
                             : percent == 50 ? QStringLiteral("Cursor at center")
                                             : QStringLiteral("Cursor at %1 %").arg(percent);
        QAction* a = cursor->addAction(text);
        a->setCheckable(true);
        a->setChecked(percent == m_View.cursorPercent);
        a->setData(percent);
    }
    connect(cursor, &QMenu::triggered, this, [this](QAction* a) {
        // The cursor keeps its time; a cursor made movable again keeps the view where it was.
        const double c = m_View.cursorTime;
        // Read before SetCursorPercent, which recomputes the view.
        const double middle = (m_View.timeFrom + m_View.timeTo) / 2;
        SetCursorPercent(a->data().toInt());
        // Set without a signal, since the cursor's time is meant to stay the same.
        SetCursorTime(c);
        if (m_View.cursorPercent < 0)
            CenterOn(middle);
        else
            ScrollTo(c);
    });
    if (m_ComboSampleFreq)
        choices(QStringLiteral("Sampling Fre&q."), comboTexts(m_ComboSampleFreq), m_ComboSampleFreq->currentIndex(),
                m_ComboSampleFreq);
    QStringList scales;
    for (int i = 0; i < TIME_SCALE_COUNT; ++i)
        scales.append(GetTimeScaleText(i));
    choices(QStringLiteral("Ti&me Scale"), scales, GetTimeScale(), m_ComboTimeScale);
    if (m_ComboClearEvent)
        choices(QStringLiteral("Clear E&vent"), comboTexts(m_ComboClearEvent), m_ComboClearEvent->currentIndex(),
                m_ComboClearEvent);
    group(2);
    GUI_AddMenuSeparator(menu, QString());
    menu->addAction(actionAutoFitHeight);
    menu->addAction(actionDrawPoints);
    group(3);
    return menu;
}

QMenu* CGraphWidget::CreateLegendMenu(QWidget* parent)
{
    auto* menu = new CPopupMenu(parent);
    if (m_SelectedGraph >= 0 && m_SelectedGraph < m_Graphs.size())
        menu->addAction(actionShowGraph);
    menu->addAction(actionShowAll);
    menu->addAction(actionHideAll);
    GUI_AddMenuSeparator(menu, QString());
    menu->addAction(actionSetColor);
    menu->addAction(actionResetColors);
    return menu;
}

void CGraphWidget::_OnContextMenu(const QPoint& globalPos, bool fromMouse)
{
    if (!isVisible())
        return;
    QMenu* menu = nullptr;
    if (GetLegendRect().contains(m_Canvas->mapFromGlobal(globalPos))) {
        if (m_Graphs.isEmpty())
            return;
        menu = CreateLegendMenu(this);
    } else {
        // After a right-button drag the band stays and no menu opens.
        if (fromMouse && (globalPos - m_PressPos).manhattanLength() > 2)
            return;
        menu = CreatePlotMenu(this);
    }
    // While this is set, losing the focus does not clear the selection, and a zoom from the menu
    // works about the cursor and not the mouse.
    m_MenuOpen = true;
    CPopupMenu::PrepareMenu();
    if (!menu->isEmpty())
        menu->exec(fromMouse ? globalPos : QCursor::pos());
    delete menu;
    m_MenuOpen = false;
    Refresh();
}

// ---- value labels ----

void CGraphWidget::SetMouseTime(double time)
{
    // Mouse moves within the same time cause no repaint.
    if (!_Differs(time, m_View.mouseTime))
        return;
    m_View.mouseTime = time;
    // Refresh would miss this, because NeedsRepaint does not compare the mouse time.
    m_Canvas->update();
}

bool CGraphWidget::IsMouseLineShown() const
{
    // The line needs data, a mouse over the canvas and a time within the data. It is hidden while
    // the cursor is dragged, since the cursor itself follows the mouse then.
    const GRAPH_VIEW& v = m_View;
    if (!_Differs(v.dataTimeTo, v.dataTimeFrom) || v.mouseTime < v.dataTimeFrom || v.mouseTime > v.dataTimeTo ||
        !m_MouseInside || m_CursorDragging)
        return false;
    return !GetLegendRect().contains(m_MousePos);
}

namespace {
// The curve's largest magnitude under the mouse column: a crowded column shows its peak.
bool _PeakAtMouse(const GRAPH& g, const GRAPH_VIEW& v, double* value)
{
    const GRAPH_DATA& d = g.data;
    if (!d.enabled || !g.visible || d.Count() == 0 || v.mouseTime < double(d.times[0]) ||
        v.mouseTime > double(d.times.back()))
        return false;
    // Looks from half a pixel before the mouse to one pixel after it: at 1000 with 10 us per pixel
    // from 995 to 1010. The start is held at 0 because it is cast to an unsigned time.
    const double t0 = std::max(0.0, v.mouseTime - v.timePerPixel / 2);
    *value = d.GetPeakValue(U64(t0), U64(v.mouseTime + v.timePerPixel));
    return true;
}
} // namespace

// Serves both painting and the click test in _OnPress, so a click hits what is shown. The null
// rectangle for a curve without a value at the mouse contains no point.
QRect CGraphWidget::GetMarkerRect(int index) const
{
    if (index < 0 || index >= m_Graphs.size())
        return QRect();
    double value = 0;
    if (!_PeakAtMouse(m_Graphs[index], m_View, &value))
        return QRect();
    const QPointF p = DataToPixel(m_View.mouseTime, value);
    // A 7 pixel box centred on the curve, pushed back if it would leave the canvas at the top or
    // the bottom.
    QRect r(int(std::floor(p.x())) - 3, int(std::floor(p.y())) - 3, 7, 7);
    if (r.top() < 0)
        r.moveTop(0);
    if (r.bottom() >= m_Canvas->height())
        r.moveBottom(m_Canvas->height() - 1);
    return r;
}

QString CGraphWidget::GetValueLabel(int index) const
{
    if (index < 0 || index >= m_Graphs.size() || !m_Graphs[index].labelExpanded)
        return QString();
    const GRAPH& g = m_Graphs[index];
    double v = 0;
    if (!_PeakAtMouse(g, m_View, &v))
        return QString();
    QString text;
    // These two value types keep their decimals, either as many as valuePrecision says or, when
    // that is 0, up to ten significant digits. The others are cut to whole numbers.
    if (g.valueType == 135 || g.valueType == 6)
        text = valuePrecision ? QString::number(v, 'f', valuePrecision) : QString::number(v, 'g', 10);
    else
        text = QString::number(I64(v));
    if (!g.unit.isEmpty())
        text += QLatin1Char(' ') + g.unit;
    return text;
}

void CGraphWidget::_PaintValueLabels(QPainter& painter)
{
    if (!IsMouseLineShown())
        return;
    const QRect plot = GetPlotRect();
    // Boxes alternate right and left of the mouse line and are stacked without overlap in each column.
    QList<GRAPH_LABEL> columns[2];
    bool right = true;
    for (int i = 0; i < m_Graphs.size(); ++i) {
        const QRect marker = GetMarkerRect(i);
        if (marker.isNull())
            continue;
        GUI_DrawExpandBox(marker, &painter, m_Graphs[i].labelExpanded);
        const QString text = GetValueLabel(i);
        if (text.isEmpty())
            continue;
        // The width is estimated from the number of characters and the digit width: 6 characters
        // of 8 pixels give 58.
        const int w = int(text.size()) * m_DigitWidth + 10, h = m_LineHeight + 4;
        const QPoint c = marker.center();
        QRect box(c.x() + 12, c.y() + 6, w, h);
        if (!right)
            box.moveRight(c.x() - 13);
        // A box that would leave the plot goes to the other side of the line, and the next one
        // then alternates from there.
        if (box.right() > plot.right()) {
            box.moveRight(c.x() - 13);
            right = false;
        } else if (box.left() < plot.left()) {
            box.moveLeft(c.x() + 12);
            right = true;
        }
        // The curve's index travels with the box, so that the loop below finds its colour and text
        // again.
        columns[right ? 0 : 1].append({box, i});
        right = !right;
    }
    for (const QList<GRAPH_LABEL>& column : columns) {
        for (const GRAPH_LABEL& label : GRAPH_LayoutLabels(column, plot.top(), plot.bottom() - 4, 10)) {
            m_Graphs[label.tag].labelRect = label.rect;
            painter.setPen(GetGraphColor(label.tag).darker(120));
            painter.setBrush(palette().color(QPalette::Base));
            painter.drawRoundedRect(label.rect, 3, 3);
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(label.rect, Qt::AlignCenter, GetValueLabel(label.tag));
        }
    }
    painter.setBrush(Qt::NoBrush);
}

// The message bar takes its height from the plot, so the view is recomputed. The canvas is updated
// in any case, since a new text can leave the layout unchanged.
void CGraphWidget::SetMessageText(const QString& text)
{
    m_MessageText = text;
    ComputeView();
    m_Canvas->update();
}

void CGraphWidget::_PaintMessageBar(QPainter& painter)
{
    if (m_MessageText.isEmpty())
        return;
    const QRect axis = GetTimeAxisRect();
    // Sits directly above the time axis and is as high, which is the strip GetPlotRect keeps free
    // for it.
    const QRect bar(axis.left(), axis.top() - axis.height(), axis.width(), axis.height());
    painter.setPen(palette().color(QPalette::Text));
    painter.setBrush(GUI_GetShadeColor(2));
    painter.drawRect(bar);
    painter.drawText(bar, Qt::AlignCenter, m_MessageText);
    painter.setBrush(Qt::NoBrush);
}
