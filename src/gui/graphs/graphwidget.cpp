#include "gui/graphs/graphwidget.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/combobox.h"

#include <QAction>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr double SCALE_US[19] = {10,    20,    50,     100,    200,    500,     1000,    2000,    5000,    10000,
                                 20000, 50000, 100000, 200000, 500000, 1000000, 2000000, 5000000, 10000000};
const char* const SCALE_TEXTS[CGraphWidget::TIME_SCALE_COUNT] = {
    "10 us / Div",  "20 us / Div", "50 us / Div", "100 us / Div", "200 us / Div", "500 us / Div", "1 ms / Div",
    "2 ms / Div",   "5 ms / Div",  "10 ms / Div", "20 ms / Div",  "50 ms / Div",  "100 ms / Div", "200 ms / Div",
    "500 ms / Div", "1 s / Div",   "2 s / Div",   "5 s / Div",    "10 s / Div",   "Fit Width",    "Continuous"};
const char* const CLEAR_TEXTS[] = {"Clear On Resume", "Clear On Reset", "Clear Never"};

constexpr double SAME = 1e-15;
constexpr int SCROLL_MAX = 2147483647;

const QRgb ZERO_LINE_COLOR = 0xff008000;
const QRgb CURSOR_COLOR = 0xff008080;
const QRgb LEGEND_TITLE_COLOR = 0xffe2e2e2;
const QRgb LEGEND_TITLE_BACK = 0xff404040;
const QRgb LEGEND_OUTLINE = 0xffaaaaaa;

bool _Differs(double a, double b) { return std::fabs(a - b) >= SAME; }

QAction* _MakeAction(QWidget* owner, const char* name, const char* text, const char* tip, const char* key)
{
    auto* a = new QAction(QString::fromUtf8(text), owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(QString::fromUtf8(tip));
    if (key)
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    owner->addAction(a);
    return a;
}

} // namespace

CGraphWidget::CGraphWidget(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("GraphWidget"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_Canvas = new QFrame(this);
    m_Canvas->setObjectName(QStringLiteral("Canvas"));
    m_Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_Canvas->setMouseTracking(true);
    m_Canvas->setFocusPolicy(Qt::WheelFocus);
    m_Canvas->installEventFilter(this);
    setFocusProxy(m_Canvas);
    m_ScrollBar = new QScrollBar(Qt::Horizontal, this);
    m_ScrollBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_ScrollBar->setFocusPolicy(Qt::NoFocus);
    m_ScrollBar->setRange(-SCROLL_MAX, SCROLL_MAX);
    grid->addWidget(m_Canvas, 0, 0);
    grid->addWidget(m_ScrollBar, 1, 0);
    connect(m_ScrollBar, &QScrollBar::actionTriggered, this, [this] { m_UserScrolled = true; });
    connect(m_ScrollBar, &QScrollBar::valueChanged, this, [this](int v) {
        if (m_SettingScroll || m_ScrollScale == 0)
            return;
        const double w = std::fabs(m_View.timeTo - m_View.timeFrom);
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
    connect(m_ComboTimeScale, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        m_Follow = true;
        Refresh();
    });
    connect(m_ComboSampleFreq, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { emit SettingChanged(0, int(GetSamplingFreq())); });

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
    connect(actionZoomIn, &QAction::triggered, this, &CGraphWidget::ZoomIn);
    connect(actionZoomOut, &QAction::triggered, this, &CGraphWidget::ZoomOut);
    connect(actionFitWidth, &QAction::triggered, this, &CGraphWidget::FitWidth);
    connect(actionFitHeight, &QAction::triggered, this, &CGraphWidget::FitHeight);
    connect(actionAutoFitHeight, &QAction::triggered, this, [this](bool on) {
        m_View.heightFitMode = on ? 3 : 1;
        Refresh();
    });
    connect(actionDrawPoints, &QAction::triggered, this, [this](bool on) {
        m_View.drawPoints = on;
        Refresh();
    });
    connect(actionGotoCursor, &QAction::triggered, this,
            [this] { ScrollTo(m_View.cursorTime - std::fabs(m_View.timeTo - m_View.timeFrom) / 2); });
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

void CGraphWidget::RemoveGraph(int index)
{
    if (index < 0 || index >= m_Graphs.size())
        return;
    m_Graphs.removeAt(index);
    Refresh();
}

void CGraphWidget::RemoveAllGraphs()
{
    m_Graphs.clear();
    ResetView();
}

void CGraphWidget::ClearData()
{
    for (GRAPH& g : m_Graphs) {
        g.data.Reset();
        g.labelTime = g.labelValue = 0;
    }
    ResetView();
}

GRAPH& CGraphWidget::GetGraph(int index)
{
    if (index >= 0 && index < m_Graphs.size())
        return m_Graphs[index];
    m_Placeholder = GRAPH();
    m_Placeholder.data.enabled = false;
    return m_Placeholder;
}

QColor CGraphWidget::GetDefaultColor(int index) const
{
    const int n = int(m_Graphs.size());
    if (n == 0)
        return palette().color(QPalette::Text);
    return QColor::fromHsv(int((index % n) * 255.0 / n), 240, 160, 255);
}

QColor CGraphWidget::GetGraphColor(int index) const
{
    const QColor c = index >= 0 && index < m_Graphs.size() ? m_Graphs[index].color : QColor(Qt::transparent);
    return c == QColor(Qt::transparent) ? GetDefaultColor(index) : c;
}

QString CGraphWidget::GetCommonUnit() const
{
    if (m_Graphs.isEmpty())
        return QString();
    for (const GRAPH& g : m_Graphs)
        if (g.unit != m_Graphs[0].unit)
            return QString();
    return m_Graphs[0].unit;
}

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

int CGraphWidget::CursorPercentOfMenuIndex(int entry)
{
    if (entry == 1)
        return 0;
    return entry >= 2 && entry <= 10 ? (entry - 1) * 10 : -1;
}

int CGraphWidget::GetTimeScale() const
{
    return m_ComboTimeScale ? m_ComboTimeScale->currentIndex() : int(TIME_SCALE_CONTINUOUS);
}

void CGraphWidget::SetTimeScale(int index)
{
    if (m_ComboTimeScale && index >= 0 && index < m_ComboTimeScale->count())
        m_ComboTimeScale->setCurrentIndex(index);
}

void CGraphWidget::SetCursorPercent(int percent)
{
    m_View.cursorPercent = percent >= 0 && percent <= 100 ? percent : -1;
    Refresh();
}

void CGraphWidget::SetDigitWidth(int digitWidth, int lineHeight)
{
    m_DigitWidth = digitWidth;
    m_LineHeight = lineHeight;
    Refresh();
}

I64 CGraphWidget::GetSamplingFreq() const
{
    if (!m_ComboSampleFreq)
        return 1;
    const int i = m_ComboSampleFreq->currentIndex();
    return i >= 0 && i < sampleFreqs.size() ? sampleFreqs[i] : 0;
}

void CGraphWidget::SetSamplingFreq(I64 hz)
{
    const int i = int(sampleFreqs.indexOf(hz));
    if (i >= 0 && m_ComboSampleFreq)
        m_ComboSampleFreq->setCurrentIndex(i);
}

void CGraphWidget::FillSampleFreqs(const QList<I64>& freqs, const QStringList& texts)
{
    const QSignalBlocker block(m_ComboSampleFreq);
    sampleFreqs = freqs;
    m_ComboSampleFreq->clear();
    for (const QString& text : texts)
        if (!text.isEmpty())
            m_ComboSampleFreq->addItem(text);
}

void CGraphWidget::BindSampleFreqs(int sysVarIndex)
{
    const SYSVAR_DESC* row = SysVars::GetRow(sysVarIndex);
    if (!row)
        return;
    FillSampleFreqs(SysVars::GetChoiceValues(row), SysVars::GetChoiceLabels(row));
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
    layout->addWidget(m_ComboSampleFreq);
    layout->addWidget(m_ComboTimeScale);
    layout->addWidget(m_ComboClearEvent);
    bar->addWidget(frame);
    bar->addAction(actionZoomOut);
    bar->addAction(actionZoomIn);
}

// ---- view ----

QRect CGraphWidget::GetPlotRect() const
{
    const QRect c = m_Canvas->rect();
    return QRect(QPoint(c.left() + m_View.valueAxisWidth, c.top() + 1),
                 QPoint(c.right() - 3, c.bottom() - 5 * m_DigitWidth));
}

QRect CGraphWidget::GetTimeAxisRect() const
{
    const double h = 1.8 * m_LineHeight;
    const int top = int(m_Canvas->height() - h);
    return QRect(-1, top, m_Canvas->width() + 2, int(h));
}

void CGraphWidget::ComputeView()
{
    GRAPH_VIEW& v = m_View;
    // The value labels' width decides the plot's left edge; it follows from the value range below.
    QRect plot = GetPlotRect();
    v.dataTimeFrom = 0;
    double last = 0;
    bool any = false;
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
        v.timePerDiv = SCALE_US[scale];
        v.timePerPixel = double(U64(v.timePerDiv)) / (DIV_DIGITS * m_DigitWidth);
    } else {
        // Fit Width; the free zoom has no slider here and keeps a time per pixel of 1.
        v.timePerPixel = scale == TIME_SCALE_CONTINUOUS || span <= 0 || plot.width() <= 0 ? 1 : span / plot.width();
        v.timePerDiv = 0;
    }
    _UpdateValueRange(plot);
    // Room for the longest value label at the left edge.
    const int digits =
        int(std::max(QString::number(v.axisValueFrom, 'g', 6).size(), QString::number(v.axisValueTo, 'g', 6).size()));
    v.valueAxisWidth = (digits + 2) * m_DigitWidth;
    plot = GetPlotRect();
    if (scale == TIME_SCALE_FIT_WIDTH && span > 0 && plot.width() > 0)
        v.timePerPixel = span / plot.width();
    v.valuePerPixel = v.valuePerDiv / DIV_HEIGHT;
    v.gridRows.clear();
    if (v.valuePerPixel > 0) {
        const int anchor =
            v.axisValueFrom < 0 ? int(plot.bottom() + 1 + v.axisValueFrom / v.valuePerPixel) : plot.bottom() + 1;
        for (int row = anchor; row >= plot.top(); row -= DIV_HEIGHT)
            v.gridRows.append(row);
        for (int row = anchor + DIV_HEIGHT; row <= plot.bottom() + 1; row += DIV_HEIGHT)
            v.gridRows.append(row);
    }
    if (m_Follow || scale == TIME_SCALE_FIT_WIDTH) {
        const double w = plot.width() * v.timePerPixel;
        const double pin = v.cursorPercent >= 0 ? v.cursorPercent * w / 100 : 0;
        v.scrollTime = scale == TIME_SCALE_FIT_WIDTH ? 0 : std::max(0.0, v.dataTimeTo - w + pin);
    }
    v.timeFrom = v.scrollTime + v.dataTimeFrom;
    v.timeTo = v.timeFrom + plot.width() * v.timePerPixel;
    v.valueFrom = v.axisValueFrom;
    v.valueTo = v.valueFrom + plot.height() * v.valuePerPixel;
    v.unitText = GetCommonUnit();
    _UpdateTransforms();
    _UpdateScrollBar();
}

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
    if (any && !_Differs(lo, hi))
        hi += 1;
    v.dataValueMin = lo;
    v.dataValueMax = hi;
    const int n = plot.height() / DIV_HEIGHT;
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

void CGraphWidget::_UpdateTransforms()
{
    const GRAPH_VIEW& v = m_View;
    m_ToPixel.reset();
    m_ToData.reset();
    if (v.timePerPixel == 0 || v.valuePerPixel == 0)
        return;
    const QRect plot = GetPlotRect();
    double tx = plot.left() - v.timeFrom / v.timePerPixel;
    if (v.cursorPercent >= 0)
        tx += plot.width() * v.cursorPercent / 100.0;
    const double ty = v.valueFrom / v.valuePerPixel + plot.bottom() + 1;
    m_ToPixel = QTransform::fromTranslate(tx, ty);
    m_ToPixel.scale(1 / v.timePerPixel, -1 / v.valuePerPixel);
    m_ToData = m_ToPixel.inverted();
}

void CGraphWidget::_UpdateScrollBar()
{
    const GRAPH_VIEW& v = m_View;
    const double w = std::fabs(v.timeTo - v.timeFrom);
    const double span = std::max(std::fabs(v.dataTimeTo - v.dataTimeFrom), w);
    m_ScrollScale = span > 0 ? 2.0 * SCROLL_MAX / span : 0;
    const QSignalBlocker block(m_ScrollBar);
    m_ScrollBar->setPageStep(int(std::min(w * m_ScrollScale, double(SCROLL_MAX))));
    const double value = (v.scrollTime + w) * m_ScrollScale - SCROLL_MAX;
    m_ScrollBar->setValue(int(std::clamp(value, double(-SCROLL_MAX), double(SCROLL_MAX))));
}

void CGraphWidget::_SetScrollTime(double time)
{
    m_View.scrollTime = std::max(0.0, time);
    ComputeView();
}

void CGraphWidget::ScrollTo(double time)
{
    m_Follow = false;
    _SetScrollTime(time - m_View.dataTimeFrom);
    Refresh();
}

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
    if (_Differs(v.dataTimeTo, p.dataTimeTo) && p.dataTimeTo < v.timeTo + v.timePerDiv) {
        m_Painted = v;
        return true;
    }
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

void CGraphWidget::Refresh()
{
    if (NeedsRepaint())
        m_Canvas->update();
}

void CGraphWidget::SetCursorTime(double time)
{
    m_Follow = false;
    ComputeView();
    m_View.cursorTime =
        std::floor(std::clamp(time, m_View.dataTimeFrom, std::max(m_View.dataTimeFrom, m_View.dataTimeTo)));
    Refresh();
}

int CGraphWidget::GetCursorX() const
{
    const QRect plot = GetPlotRect();
    if (m_View.cursorPercent >= 0)
        return plot.left() + plot.width() * m_View.cursorPercent / 100;
    return qRound(m_ToPixel.map(QPointF(m_View.cursorTime, 0)).x());
}

double CGraphWidget::PixelToTime(double x) const { return m_ToData.map(QPointF(x, 0)).x(); }

void CGraphWidget::ResetView()
{
    m_View.scrollTime = 0;
    m_View.cursorTime = 0;
    m_View.offsetTime = -GRAPH_FLT_MAX;
    m_View.mouseTime = 0;
    m_RubberBand = QRect();
    m_Follow = true;
    m_LastDataSpan = 0;
    ComputeView();
    m_Canvas->update();
}

void CGraphWidget::ZoomIn()
{
    const int i = GetTimeScale();
    if (i == TIME_SCALE_FIT_WIDTH || i == TIME_SCALE_CONTINUOUS)
        SetTimeScale(std::clamp(TimeScaleFromUs(int(m_View.timePerPixel * DIV_DIGITS * m_DigitWidth)) - 1, 0, 18));
    else
        SetTimeScale(std::clamp(i - 1, 0, 18));
}

void CGraphWidget::ZoomOut()
{
    const int i = GetTimeScale();
    if (i == TIME_SCALE_FIT_WIDTH || i == TIME_SCALE_CONTINUOUS)
        SetTimeScale(std::clamp(TimeScaleFromUs(int(m_View.timePerPixel * DIV_DIGITS * m_DigitWidth)), 0, 18));
    else
        SetTimeScale(std::clamp(i + 1, 0, 18));
}

void CGraphWidget::FitWidth() { SetTimeScale(TIME_SCALE_FIT_WIDTH); }

void CGraphWidget::FitHeight()
{
    actionAutoFitHeight->setChecked(false);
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
        QPainter painter(m_Canvas);
        Paint(painter);
        return true;
    }
    case QEvent::Resize: ComputeView(); return false;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        _OnKey(key);
        return key->isAccepted();
    }
    case QEvent::Wheel: _OnWheel(static_cast<QWheelEvent*>(event)); return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_Canvas->setFocus();
        if (mouse->button() == Qt::LeftButton && GetPlotRect().width() > 0) {
            const QRect plot = GetPlotRect();
            const double x = std::clamp(mouse->position().x(), double(plot.left()), double(plot.right()));
            SetCursorTime(PixelToTime(x));
            emit CursorMoved(m_View.cursorTime);
        }
        return true;
    }
    case QEvent::MouseMove: {
        const double x = static_cast<QMouseEvent*>(event)->position().x();
        m_View.mouseTime = PixelToTime(x);
        return false;
    }
    default: return false;
    }
}

void CGraphWidget::_OnKey(QKeyEvent* event)
{
    const bool empty = m_Graphs.isEmpty() || m_View.dataTimeTo == m_View.dataTimeFrom;
    const double w = std::fabs(m_View.timeTo - m_View.timeFrom);
    const double step = std::max(1.0, m_View.timePerPixel);
    auto move = [this](double t) {
        SetCursorTime(t);
        emit CursorMoved(m_View.cursorTime);
    };
    auto ensureVisible = [this, w] {
        if (m_View.cursorTime < m_View.timeFrom || m_View.cursorTime > m_View.timeTo)
            ScrollTo(m_View.cursorTime - w / 2);
    };
    switch (event->key()) {
    case Qt::Key_Plus: ZoomIn(); break;
    case Qt::Key_Minus: ZoomOut(); break;
    case Qt::Key_Home:
        if (empty)
            break;
        // Home goes to the newest sample, End to the oldest.
        ScrollTo(m_View.dataTimeTo - w / 2);
        move(m_View.dataTimeTo);
        break;
    case Qt::Key_End:
        if (empty)
            break;
        ScrollTo(m_View.dataTimeFrom - w / 2);
        move(m_View.dataTimeFrom);
        break;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        if (empty)
            break;
        const double d = (event->modifiers() & Qt::ShiftModifier) ? m_View.timePerDiv : step;
        move(m_View.cursorTime + (event->key() == Qt::Key_Right ? d : -d));
        ensureVisible();
        break;
    }
    default: event->ignore(); return;
    }
    event->accept();
}

void CGraphWidget::_OnWheel(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    const int i = GetTimeScale();
    if (dy > 0)
        ZoomIn();
    else if (dy < 0 && i < TIME_SCALE_COUNT - 3)
        ZoomOut();
}

// ---- painting ----

void CGraphWidget::Paint(QPainter& painter)
{
    ComputeView();
    const QRect plot = GetPlotRect();
    painter.fillRect(m_Canvas->rect(), palette().color(QPalette::Base));
    _PaintAxes(painter, plot);
    painter.save();
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    for (int i = 0; i < m_Graphs.size(); ++i)
        _PaintCurve(painter, i, plot);
    painter.restore();
    if (m_View.timePerPixel > 0 && m_View.valuePerPixel > 0) {
        const int cx = GetCursorX();
        if (m_View.offsetTime > -GRAPH_FLT_MAX) {
            const int ox = qRound(DataToPixel(m_View.offsetTime, 0).x());
            painter.fillRect(
                QRect(QPoint(std::min(ox, cx), 0), QPoint(std::max(ox, cx) - 1, GetTimeAxisRect().top() - 1)),
                QColor(128, 128, 128, 80));
            painter.setPen(QColor::fromRgba(CURSOR_COLOR));
            painter.drawLine(ox, plot.top(), ox, plot.bottom());
        }
        if (cx >= plot.left() && cx <= plot.right()) {
            painter.setPen(QColor::fromRgba(CURSOR_COLOR));
            painter.drawLine(cx, plot.top(), cx, plot.bottom());
        }
    }
    if (!m_RubberBand.isNull())
        painter.fillRect(m_RubberBand, QColor(128, 128, 128, 80));
    _PaintLegend(painter);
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
        const double value = v.valueFrom + (plot.bottom() + 1 - row) * v.valuePerPixel;
        painter.drawText(QRect(0, int(row) - m_LineHeight / 2, v.valueAxisWidth - 4, m_LineHeight),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(value, 'g', 6));
    }
    // Time divisions and their times below the plot.
    const double div = v.timePerDiv > 0
                           ? v.timePerDiv
                           : TextUtil::GetNiceStep(v.timePerPixel * DIV_DIGITS * m_DigitWidth, false, nullptr);
    if (div > 0 && v.timePerPixel > 0) {
        const double first = std::ceil(v.timeFrom / div) * div;
        for (double t = first; t <= v.timeTo && (t - first) / div < 1000; t += div) {
            const int x = qRound(DataToPixel(t, 0).x());
            painter.setPen(grid);
            painter.drawLine(x, plot.top(), x, plot.bottom());
            painter.setPen(text);
            painter.drawText(QRect(x - 60, plot.bottom() + 2, 120, m_LineHeight), Qt::AlignCenter,
                             TextUtil::FormatTime(I64(t * 1000), -1));
        }
    }
    painter.setPen(grid);
    painter.drawRect(plot.adjusted(0, 0, 0, 1));
    if (v.timePerPixel > 0 && v.valuePerPixel > 0 && v.valueFrom < 0 && v.valueTo > 0) {
        painter.setPen(QColor::fromRgba(ZERO_LINE_COLOR));
        const int row = qRound(DataToPixel(0, 0).y());
        painter.drawLine(plot.left(), row, plot.right(), row);
    }
}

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
    I64 i = std::max<I64>(0, d.FindIndex(from < 0 ? 0 : U64(from)));
    const size_t n = d.Count();
    bool havePrev = false;
    int px = 0, py = 0;
    while (size_t(i) < n) {
        const int x = column(d.times[size_t(i)]);
        double lo = d.values[size_t(i)], hi = lo;
        const double firstValue = lo;
        double lastValue = lo;
        size_t j = size_t(i) + 1;
        // A crowded column becomes one bar from its smallest to its largest value.
        while (j < n && column(d.times[j]) == x) {
            lastValue = d.values[j];
            lo = std::min(lo, lastValue);
            hi = std::max(hi, lastValue);
            ++j;
        }
        if (v.drawPoints) {
            painter.drawPoint(x, row(lastValue));
        } else {
            if (havePrev) {
                painter.drawLine(px, py, x, py);
                painter.drawLine(x, py, x, row(firstValue));
            }
            if (j - size_t(i) > 1)
                painter.drawLine(x, row(hi), x, row(lo));
        }
        havePrev = true;
        px = x;
        py = row(lastValue);
        if (x > plot.right())
            break;
        i = I64(j);
    }
}

void CGraphWidget::_PaintLegend(QPainter& painter)
{
    if (m_Graphs.isEmpty())
        return;
    const int h = m_LineHeight, t = int(1.2 * h);
    int width = 100;
    const QFontMetrics fm(painter.font());
    for (const GRAPH& g : m_Graphs)
        width = std::max(width, fm.horizontalAdvance(g.name) + 2 * h + 20);
    const int height = (h + 2) * int(m_Graphs.size()) + t + 6;
    const QRect box(m_Canvas->width() - width - 4, 2, width, height);
    painter.fillRect(box, palette().color(QPalette::Window));
    painter.fillRect(QRect(box.topLeft(), QSize(width, t)), QColor::fromRgba(LEGEND_TITLE_BACK));
    painter.setPen(QColor::fromRgba(LEGEND_TITLE_COLOR));
    painter.drawText(QRect(box.left() + 4, box.top(), width - 8, t), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Legend"));
    for (int i = 0; i < m_Graphs.size(); ++i) {
        const int y = box.top() + t + 4 + i * (h + 2);
        painter.fillRect(QRect(box.left() + 6, y + 1, h - 2, h - 2), GetGraphColor(i));
        painter.setPen(palette().color(m_Graphs[i].visible ? QPalette::Text : QPalette::Mid));
        painter.drawText(QRect(box.left() + h + 10, y, width - h - 12, h), Qt::AlignLeft | Qt::AlignVCenter,
                         m_Graphs[i].name);
    }
    painter.setPen(QColor::fromRgba(LEGEND_OUTLINE));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
}
