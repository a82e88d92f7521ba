#include "gui/trace/timelinewindow.h"

#include "gui/trace/itrace.h"
#include "gui/trace/tracesource.h"

#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/cursorline.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/timer.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "symbols/elf.h"
#include "symbols/symattr.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

enum
{
    ID_TOOLS_TRACE_SETTINGS = 29,
    WORK_ITEMS = 500000,
    MORE_TRACE_ITEMS = 1000000,
    SLIDER_MIN = -2147483647,
    SLIDER_MAX = 2147483647,
    SLIDER_PAGE = 85899345,
    SLIDER_STEP = 21474836,
};

constexpr double SLIDER_SPAN = 4294967295.0;
constexpr double DIVISION_PIXELS = 50;
const QColor HANDLER_FILL(0xFF, 0xD7, 0x79);
const QColor BLOCK_OUTLINE(0x28, 0x28, 0x28);
const QColor SWITCH_BACKGROUND(0xF8, 0xFF, 0xFF);
const QColor SWITCH_ALTERNATE(0xF2, 0xF8, 0xFF);
const QColor SWITCH_LINE(0xFF, 0xF4, 0x00);
const QColor SAMPLE_CURSOR(0x00, 0x80, 0x80);

CTimelineWindow* g_Timeline = nullptr;

// Units per pixel of a slider value: a division of 50 pixels spans 1 to about 1.45e12 positions.
double _UnitsPerPixel(int slider)
{
    return std::exp((double(slider) + 2147483647.0) * 28.0 / SLIDER_SPAN) / DIVISION_PIXELS;
}

} // namespace

CTimelineWindow* CTimelineWindow::Instance() { return g_Timeline; }

CTimelineWindow::CTimelineWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Timeline"))
{
    setObjectName(QStringLiteral("TimelineWindow"));
    setWindowTitle(QStringLiteral("Timeline"));
    resize(727, 370);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    _CreateForm();
    _CreateActions();
    m_WorkTimer = new CTimer(this);
    m_WorkTimer->setSingleShot(true);
    m_WorkTimer->setInterval(1);
    m_TipTimer = new CTimer(this);
    m_TipTimer->setSingleShot(true);
    m_Buffer.resize(WORK_ITEMS);
    ConnectSignals();
    ACTION_LinkWidgetActions(this);
    Clear();
    if (!g_Timeline)
        g_Timeline = this;
    emit ContentChanged();
}

CTimelineWindow::~CTimelineWindow()
{
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
    if (g_Timeline == this)
        g_Timeline = nullptr;
}

void CTimelineWindow::_CreateForm()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* grid = new QGridLayout(central);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_Canvas = new QWidget(central);
    m_Canvas->setObjectName(QStringLiteral("canvasWidget"));
    m_Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_Canvas->setFocusPolicy(Qt::StrongFocus);
    m_Canvas->setMouseTracking(true);
    m_Canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    grid->addWidget(m_Canvas, 0, 0);
    m_HScroll = new QScrollBar(Qt::Horizontal, central);
    m_HScroll->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_HScroll->hide();
    grid->addWidget(m_HScroll, 2, 0);
    setCentralWidget(central);
    setFocusProxy(m_Canvas);

    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("toolBar"));
    m_ToolBar->setMovable(false);
    m_ToolBar->setFloatable(false);
    m_ToolBar->setLayoutDirection(Qt::RightToLeft);
    m_ToolBar->setIconSize(QSize(16, 16));
    m_ToolBar->setMaximumHeight(24);
    addToolBar(Qt::TopToolBarArea, m_ToolBar);
    m_Slider = new QSlider(Qt::Horizontal, m_ToolBar);
    m_Slider->setObjectName(QStringLiteral("sliderDivSize"));
    m_Slider->setMinimumWidth(50);
    m_Slider->setMaximumWidth(175);
    m_Slider->setRange(SLIDER_MIN, SLIDER_MAX);
    m_Slider->setValue(SLIDER_MIN);
    m_Slider->setSingleStep(SLIDER_STEP);
    m_Slider->setPageStep(SLIDER_PAGE);
    m_Info = new QLabel(m_ToolBar);
    m_Info->setObjectName(QStringLiteral("labelInfo"));
    m_Info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_Info->setLayoutDirection(Qt::LeftToRight);
}

void CTimelineWindow::_CreateActions()
{
    actionTimelineShowToolbar = GUI_MakeAction(this, "actionTimelineShowToolbar", QStringLiteral("&Toolbar"),
                                               QStringLiteral("Show/Hide Toolbar"), QString(), QString(), true);
    actionTimelineShowToolbar->setChecked(true);
    actionTimelineZoomOut = GUI_MakeAction(this, "actionTimelineZoomOut", QStringLiteral("Zoom &Out"),
                                           QStringLiteral("Zoom Out"), QString(), QString(), false, "minus.png");
    actionTimelineZoomIn = GUI_MakeAction(this, "actionTimelineZoomIn", QStringLiteral("Zoom &In"),
                                          QStringLiteral("Zoom In"), QString(), QString(), false, "plus.png");
    actionTimelineFitWidth = GUI_MakeAction(this, "actionTimelineFitWidth", QStringLiteral("Fit &Width"),
                                            QStringLiteral("Fit Width"), QString(), QString());
    actionTimelineGotoCursor = GUI_MakeAction(this, "actionTimelineGotoCursor", QStringLiteral("&Go To Cursor"),
                                              QStringLiteral("Go To Cursor"), QString(), QString());
    for (QAction* a : {actionTimelineShowToolbar, actionTimelineZoomOut, actionTimelineZoomIn, actionTimelineFitWidth,
                       actionTimelineGotoCursor})
        addAction(a);
    // From the right edge: zoom in, slider, zoom out, then the information label.
    m_ToolBar->addAction(actionTimelineZoomIn);
    m_ToolBar->addWidget(m_Slider);
    m_ToolBar->addAction(actionTimelineZoomOut);
    m_ToolBar->addWidget(m_Info);
}

void CTimelineWindow::ConnectSignals()
{
    CWindow::ConnectSignals();
    connect(m_WorkTimer, &QTimer::timeout, this, &CTimelineWindow::OnDoWorkTimerTimeout);
    connect(m_TipTimer, &QTimer::timeout, this, &CTimelineWindow::OnTooltipDelayTimeout);
    connect(m_Slider, &QSlider::valueChanged, this, &CTimelineWindow::OnSliderDivSizeValueChanged);
    connect(m_HScroll, &QScrollBar::valueChanged, this, &CTimelineWindow::OnScrollBarValueChanged);
    connect(actionTimelineZoomIn, &QAction::triggered, this, &CTimelineWindow::OnActionZoomInTriggered);
    connect(actionTimelineZoomOut, &QAction::triggered, this, &CTimelineWindow::OnActionZoomOutTriggered);
    connect(actionTimelineFitWidth, &QAction::triggered, this, &CTimelineWindow::OnActionFitWidthTriggered);
    connect(actionTimelineGotoCursor, &QAction::triggered, this, &CTimelineWindow::OnActionGotoCursorTriggered);
    connect(actionTimelineShowToolbar, &QAction::triggered, this, &CTimelineWindow::OnActionShowToolbarTriggered);
    m_Canvas->installEventFilter(this);
}

void CTimelineWindow::UpdateActions()
{
    CWindow::UpdateActions();
    for (int id = 350; id <= 359; ++id)
        if (QAction* a = ACTION_GetQAction(id))
            ACTION_EnableAction(a, true);
    if (QAction* a = ACTION_GetQAction(364))
        ACTION_EnableAction(a, true);
}

// ---------------------------------------------------------------- loading

void CTimelineWindow::_ResetLoading()
{
    HIST_Reset();
    m_Passed = 0;
    m_Consumed = 0;
    m_PcFed = false;
    m_CursorOffset = 0.5;
}

void CTimelineWindow::Clear()
{
    _ResetLoading();
    UpdateGeometry();
    emit ContentChanged();
    emit ContentChanged();
}

void CTimelineWindow::AddContextSwitchSymbol(QString symbol) { m_CtxSymbols.append(symbol); }

void CTimelineWindow::OnProjectFileClosed(QString) { m_CtxSymbols.clear(); }

// The function table follows the loaded program; tests may have set their own before.
void CTimelineWindow::_EnsureFunctions()
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    if (HIST_GetFuncCount() > 0 && (ctx == m_FuncsOf || !ctx))
        return;
    m_FuncsOf = ctx;
    HIST_Init(ctx);
    m_FuncNames.clear();
    if (!ctx)
        return;
    for (U32 i = 0; i < HIST_GetFuncCount(); ++i) {
        const HIST_FUNC* f = HIST_GetFunc(I32(i));
        m_FuncNames.insert(I32(i), ELFAPI_GetSymName(ELF_MakeElfSymHandle(ctx, f->SymIndex), 0));
    }
}

// Numbers are addresses; other texts name functions of the program.
void CTimelineWindow::_ResolveContextSwitchSymbols()
{
    std::vector<U64> funcs, others;
    for (const QString& symbol : std::as_const(m_CtxSymbols)) {
        const QString text = symbol.trimmed();
        bool ok = false;
        const U64 value = text.toULongLong(&ok, 0);
        if (ok) {
            others.push_back(value);
            continue;
        }
        for (auto it = m_FuncNames.cbegin(); it != m_FuncNames.cend(); ++it)
            if (it.value() == text) {
                funcs.push_back(HIST_GetFunc(it.key())->Start);
                break;
            }
    }
    HIST_SetCtxSwitchAddrs(funcs, others);
}

QString CTimelineWindow::GetFuncName(I32 func) const
{
    if (func < 0)
        return QStringLiteral("<unknown>");
    return m_FuncNames.value(func, QStringLiteral("<unknown>"));
}

void CTimelineWindow::OnDoWorkTimerTimeout()
{
    if (!IsOpen() || !IsVisible() || ITRACE_GetItemCount() == 0)
        return;
    _EnsureFunctions();
    const double fromEnd = GetDataEnd() - m_ViewStart;
    const bool restart = m_Restart;
    if (restart)
        _ResetLoading();
    const U64 count = ITRACE_GetItemCount();
    const U64 n = std::min<U64>(count > m_Passed ? count - m_Passed : 0, WORK_ITEMS);
    if (m_Passed == 0 && !m_PcFed) {
        _ResolveContextSwitchSymbols();
        // The PC is the newest instruction; it has no store index.
        const U32 pc = U32(CDevice::Instance()->GetPC());
        HIST_AddTrace(1, &pc);
        m_PcFed = true;
        UpdateGeometry();
        emit StatusTextChanged();
        emit ContentChanged();
    }
    if (n > 0) {
        const I64 copied = ITRACE_CopyItems(m_Passed, I64(n), m_Buffer.data());
        m_Consumed += HIST_AddTrace(U32(std::max<I64>(copied, 0)), m_Buffer.data());
        m_Passed += U64(std::max<I64>(copied, 0));
        UpdateGeometry();
        emit StatusTextChanged();
        emit ContentChanged();
    }
    if (restart || m_Passed == n) {
        m_CursorOffset = 0.5;
        ScrollTo(GetDataEnd() - (m_Canvas->width() - 20) * m_UnitsPerPixel);
    } else {
        ScrollTo(GetDataEnd() - fromEnd);
    }
    m_Restart = false;
    if (n == WORK_ITEMS)
        m_WorkTimer->start();
    else if (_MoreWanted())
        _RequestTrace();
    Repaint();
}

bool CTimelineWindow::_MoreWanted()
{
    if (!IsVisible() || m_LastReadCount == 0 || m_Passed >= SysVars::GetValueByIndex(VAR_TRACE_MAX_INST_CNT))
        return false;
    if (m_Passed < MORE_TRACE_ITEMS)
        return true;
    return m_Canvas->hasFocus() && m_ViewStart - DIVISION_PIXELS * m_UnitsPerPixel <= 0;
}

void CTimelineWindow::_RequestTrace()
{
    CDevice* device = CDevice::Instance();
    if (m_ReadPending || !device->IsConnected() || !device->IsHalted() || !device->IsTraceStarted())
        return;
    const bool stamps = SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 0 &&
                        SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_PINS;
    if (device->ReadSimpleInstTraceAsync(stamps) >= 0)
        m_ReadPending = true;
}

void CTimelineWindow::OnDeviceReadInstTraceDone(U32, U32 count, U32, U32 restarted, void* addrs, void*, U32)
{
    m_ReadPending = false;
    m_LastReadCount = count;
    if (count == 0 || !addrs)
        return;
    if (restarted)
        m_Restart = true;
    m_WorkTimer->start();
}

void CTimelineWindow::OnDeviceReadInstTraceFailed(U32)
{
    // A failed read (the target runs) ends the requests until the next halt.
    m_ReadPending = false;
    m_LastReadCount = 0;
}

void CTimelineWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CWindow::OnDeviceHaltDone(pc, reason);
    // New trace after a run starts the history afresh.
    m_Restart = true;
    m_LastReadCount = 1;
    m_ReadPending = false;
    if (IsOpen() && IsVisible())
        _RequestTrace();
}

void CTimelineWindow::OnDeviceResetDone(U32, RESET_MODES mode)
{
    if (int(mode) != 3 && int(mode) != 5)
        Clear();
}

void CTimelineWindow::OnDeviceDisableInstTraceDone()
{
    Clear();
    emit ContentChanged();
}

void CTimelineWindow::OnDeviceHWCapabilityChanged(U32, U32)
{
    Clear();
    emit ContentChanged();
}

void CTimelineWindow::OnDeviceStartInstTraceDone() { emit ContentChanged(); }

void CTimelineWindow::OnDeviceStopInstTraceDone() { emit ContentChanged(); }

void CTimelineWindow::OnVisibilityChanged(bool visible)
{
    if (visible)
        m_WorkTimer->start();
    CWindow::OnVisibilityChanged(visible);
}

// ---------------------------------------------------------------- texts

QString CTimelineWindow::GetStatusText()
{
    const double seconds = double(ITRACE_GetItemCount()) * ITRACE_GetTimePerInst() / double(ITRACE_GetCpuFreq());
    return QStringLiteral("Timeline: ") +
           TextUtil::FormatWithUnit(I64(HIST_GetTotal()), -1, false, false, UNIT_KIND_SCALE) +
           QStringLiteral(" instructions (") + TextUtil::FormatTime(I64(seconds * 1e9), 3) + QStringLiteral(")");
}

QString CTimelineWindow::GetEmptyWindowText(DEBUG_STATES) { return TRACE_GetEmptyWindowText(); }

QString CTimelineWindow::GetEmptyWindowButtonText(DEBUG_STATES) { return TRACE_GetEmptyWindowButtonText(); }

bool CTimelineWindow::IsEmpty()
{
    if (!TRACE_IsSourceSupported())
        return true;
    return !CDevice::Instance()->IsTraceStarted() && m_Passed == 0 && HIST_GetTotal() == 0;
}

void CTimelineWindow::OnEmptyWindowButtonClicked() { ACTION_Perform(ID_TOOLS_TRACE_SETTINGS); }

QString CTimelineWindow::GetBlockText(const HIST_FRAME& block) const
{
    const U64 length = block.End - block.Start;
    QString text = TextUtil::FormatU64(length, true, QLatin1Char(',')) + QStringLiteral(" instructions executed");
    U64 calls = 0, inCalls = 0;
    if (HIST_GetCallStats(&block, &calls, &inCalls) == 0 && calls != 0) {
        const U64 own = length > inCalls ? length - inCalls : inCalls - length;
        text += QStringLiteral(" (") + TextUtil::FormatU64(own, true, QLatin1Char(',')) + QStringLiteral(" + ") +
                TextUtil::FormatU64(inCalls, true, QLatin1Char(',')) + QStringLiteral(" in ") + QString::number(calls) +
                QStringLiteral(" calls)");
    }
    return text;
}

QString CTimelineWindow::GetInfoText() const
{
    const double cursor = GetCursor();
    for (int lvl = GetLevelCount() - 1; lvl >= 0; --lvl) {
        HIST_FRAME f;
        if (GetBlockAt(lvl, cursor, &f))
            return QLatin1Char(' ') + GetFuncName(f.Func) + QStringLiteral(": ") + GetBlockText(f);
    }
    return QString();
}

// ---------------------------------------------------------------- view

double CTimelineWindow::GetDataEnd() const { return double(HIST_GetTotal()); }

double CTimelineWindow::GetCursor() const { return GetDataEnd() - m_CursorOffset; }

int CTimelineWindow::GetLevelCount() const
{
    if (HIST_GetTotal() == 0)
        return 0;
    return int(HIST_GetHighestLevel()) - int(HIST_GetLowestLevel()) + 1;
}

bool CTimelineWindow::GetBlockAt(int displayLevel, double pos, HIST_FRAME* out) const
{
    if (pos < 0 || displayLevel < 0)
        return false;
    const int level = displayLevel + HIST_GetLowestLevel();
    if (level >= HIST_NO_LEVEL)
        return false;
    const I64 index = HIST_FindInterval(U8(level), U64(pos));
    HIST_FRAME f;
    if (index < 0 || HIST_GetInterval(displayLevel, U64(index), &f) != 0 || pos >= double(f.End))
        return false;
    *out = f;
    return true;
}

int CTimelineWindow::_BandHeight() const
{
    return SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT) != 0 ? int(m_Canvas->fontMetrics().height() * 1.8) : 1;
}

double CTimelineWindow::_RowBottom(int displayLevel) const
{
    const int levels = GetLevelCount();
    const int row = SysVars::GetValueByIndex(PREF_CALLSTACK_LAYOUT) == 1 ? levels - 1 - displayLevel : displayLevel;
    return double(m_Canvas->height() - _BandHeight() - 5 - row * m_RowHeight);
}

double CTimelineWindow::PosToPixel(double pos) const { return (pos - m_ViewStart) / m_UnitsPerPixel; }

QRectF CTimelineWindow::GetBlockRect(const HIST_FRAME& block) const
{
    const double bottom = _RowBottom(block.Level);
    const double left = PosToPixel(double(block.Start));
    const double right = PosToPixel(double(block.End));
    return QRectF(QPointF(left, bottom - m_RowHeight), QPointF(right, bottom));
}

void CTimelineWindow::UpdateGeometry()
{
    m_RowHeight = m_Canvas->fontMetrics().lineSpacing() + 4;
    m_UnitsPerPixel = _UnitsPerPixel(m_Slider->value());
    // The scroll bar spans the data plus one view, in pixels.
    const double view = m_Canvas->width() * m_UnitsPerPixel;
    const double span = GetDataEnd() + view;
    const double pixels = span / m_UnitsPerPixel;
    m_ScrollUpdating = true;
    const int max = int(std::min(pixels - m_Canvas->width(), 2147483647.0));
    m_HScroll->setRange(0, std::max(0, max));
    m_HScroll->setPageStep(std::max(1, m_Canvas->width()));
    m_HScroll->setSingleStep(10);
    m_HScroll->setValue(int(std::clamp((m_ViewStart + view) / m_UnitsPerPixel, 0.0, double(m_HScroll->maximum()))));
    m_HScroll->setVisible(m_HScroll->maximum() > 0);
    m_ScrollUpdating = false;
    m_Info->setText(GetInfoText());
    Repaint();
}

void CTimelineWindow::OnScrollBarValueChanged()
{
    if (m_ScrollUpdating)
        return;
    m_ViewStart = m_HScroll->value() * m_UnitsPerPixel - m_Canvas->width() * m_UnitsPerPixel;
    Repaint();
}

void CTimelineWindow::ScrollTo(double pos)
{
    m_ViewStart = pos;
    UpdateGeometry();
}

void CTimelineWindow::Centre(double pos) { ScrollTo(pos - m_Canvas->width() * m_UnitsPerPixel / 2); }

void CTimelineWindow::SetCursorPos(double pos)
{
    if (HIST_GetTotal() == 0)
        return;
    pos = std::clamp(pos, 0.5, GetDataEnd() - 0.5);
    m_CursorOffset = GetDataEnd() - pos;
    m_Info->setText(GetInfoText());
    Repaint();
}

void CTimelineWindow::OnSliderDivSizeValueChanged(int)
{
    // The cursor keeps its pixel when it is in view, else the view's centre does.
    const double w = m_Canvas->width();
    const double cursorPixel = PosToPixel(GetCursor());
    const double anchorPixel = cursorPixel >= 0 && cursorPixel < w ? cursorPixel : w / 2;
    const double anchor = m_ViewStart + anchorPixel * m_UnitsPerPixel;
    m_UnitsPerPixel = _UnitsPerPixel(m_Slider->value());
    ScrollTo(anchor - anchorPixel * m_UnitsPerPixel);
}

void CTimelineWindow::_ZoomToUnitsPerPixel(double u)
{
    if (u <= 0)
        return;
    const double p = std::max(0.0, std::log(u * DIVISION_PIXELS) * SLIDER_SPAN / 28.0);
    m_Slider->setValue(p < SLIDER_SPAN ? int(I64(p) - 2147483647) : SLIDER_MAX);
    OnSliderDivSizeValueChanged(m_Slider->value());
}

void CTimelineWindow::OnActionZoomInTriggered()
{
    m_Slider->setValue(int(std::max<I64>(SLIDER_MIN, I64(m_Slider->value()) - SLIDER_PAGE)));
}

void CTimelineWindow::OnActionZoomOutTriggered()
{
    m_Slider->setValue(int(std::min<I64>(SLIDER_MAX, I64(m_Slider->value()) + SLIDER_PAGE)));
}

void CTimelineWindow::OnActionFitWidthTriggered()
{
    if (m_Canvas->width() <= 0)
        return;
    _ZoomToUnitsPerPixel(GetDataEnd() / (0.96 * m_Canvas->width()));
    ScrollTo(GetDataEnd() - 0.98 * m_Canvas->width() * m_UnitsPerPixel);
}

void CTimelineWindow::OnActionGotoCursorTriggered() { Centre(GetCursor()); }

void CTimelineWindow::OnActionShowToolbarTriggered() { m_ToolBar->setVisible(actionTimelineShowToolbar->isChecked()); }

bool CTimelineWindow::HitTest(const QPoint& pixel, HIST_FRAME* out) const
{
    const double above = double(m_Canvas->height() - _BandHeight() - 5 - pixel.y());
    if (above < 0 || m_RowHeight <= 0)
        return false;
    int row = int(above / m_RowHeight);
    if (SysVars::GetValueByIndex(PREF_CALLSTACK_LAYOUT) == 1)
        row = GetLevelCount() - 1 - row;
    return GetBlockAt(row, m_ViewStart + pixel.x() * m_UnitsPerPixel, out);
}

void CTimelineWindow::OnTooltipDelayTimeout()
{
    CToolTip* tip = CToolTip::Instance();
    HIST_FRAME block;
    if (QApplication::mouseButtons() != Qt::NoButton || m_Mouse.x() < 0 || !HitTest(m_Mouse, &block)) {
        tip->Hide();
        return;
    }
    tip->Clear();
    tip->Text = GetFuncName(block.Func);
    tip->SetItems({GetBlockText(block)}, {QString()});
    tip->ShowAt(m_Canvas->mapToGlobal(m_Mouse), 0);
    m_Info->setText(GetInfoText());
}

bool CTimelineWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Canvas) {
        switch (event->type()) {
        case QEvent::Resize: UpdateGeometry(); break;
        case QEvent::MouseMove: {
            const auto* me = static_cast<QMouseEvent*>(event);
            m_Mouse = me->position().toPoint();
            if (me->buttons() == Qt::NoButton) {
                // A tip that shows follows the mouse quickly; a new one waits.
                m_TipTimer->start(CToolTip::Instance()->isVisible() ? 50 : 400);
            }
            break;
        }
        case QEvent::Leave:
            m_Mouse = QPoint(-1, -1);
            m_TipTimer->stop();
            CToolTip::Instance()->Hide();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
            m_TipTimer->stop();
            CToolTip::Instance()->Hide();
            break;
        case QEvent::MouseButtonDblClick: {
            const auto* me = static_cast<QMouseEvent*>(event);
            SetCursorPos(m_ViewStart + me->position().x() * m_UnitsPerPixel);
            return true;
        }
        case QEvent::Wheel: {
            const auto* we = static_cast<QWheelEvent*>(event);
            const int delta = we->angleDelta().y();
            if (delta > 0)
                OnActionZoomInTriggered();
            else if (delta < 0)
                OnActionZoomOutTriggered();
            return true;
        }
        default: break;
        }
    }
    return CWindow::eventFilter(watched, event);
}

void CTimelineWindow::Repaint()
{
    if (m_Canvas)
        m_Canvas->update();
}

// ---------------------------------------------------------------- painting

bool CTimelineWindow::OnPaint(QWidget* widget)
{
    if (widget != m_Canvas)
        return false;
    QPainter p(m_Canvas);
    p.fillRect(m_Canvas->rect(), GUI_GetBaseColor());
    if (HIST_GetTotal() == 0)
        return true;
    const QRectF clip(0, 0, m_Canvas->width(), m_Canvas->height() - _BandHeight());
    if (HIST_HasTaskSwitches())
        _PaintTaskSwitches(p);
    _PaintBlocks(p, clip);
    _PaintAxis(p);
    DrawCursorLine(p, QPointF(std::floor(PosToPixel(GetCursor())) + 0.5, m_Canvas->height() - _BandHeight()),
                   SAMPLE_CURSOR);
    return true;
}

void CTimelineWindow::_PaintTaskSwitches(QPainter& p)
{
    const double left = std::max(0.0, PosToPixel(0));
    const double right = std::min(double(m_Canvas->width()), PosToPixel(GetDataEnd()));
    p.fillRect(QRectF(left, 0, right - left, m_Canvas->height()), SWITCH_BACKGROUND);
    const U32 n = HIST_GetTaskSwitchCount();
    for (U32 i = 0; i < n; ++i) {
        const double from = PosToPixel(double(HIST_GetTaskSwitchPos(i)));
        const double to = PosToPixel(i + 1 < n ? double(HIST_GetTaskSwitchPos(i + 1)) : GetDataEnd());
        // The newest period keeps the background colour.
        if ((n - i) % 2 == 0)
            p.fillRect(QRectF(from, 0, to - from, m_Canvas->height()), SWITCH_ALTERNATE);
        p.setPen(SWITCH_LINE.darker(105));
        p.drawLine(QPointF(from - 1, 0), QPointF(from - 1, m_Canvas->height() - _BandHeight()));
        p.setPen(SWITCH_LINE);
        p.drawLine(QPointF(from, 0), QPointF(from, m_Canvas->height() - _BandHeight()));
    }
}

void CTimelineWindow::_PaintBlocks(QPainter& p, const QRectF& clip)
{
    p.save();
    p.setClipRect(clip);
    const double first = m_ViewStart;
    const double last = m_ViewStart + m_Canvas->width() * m_UnitsPerPixel;
    const QFontMetrics fm(m_Canvas->font());
    for (int lvl = 0; lvl < GetLevelCount(); ++lvl) {
        const U8 level = U8(lvl + HIST_GetLowestLevel());
        I64 index = HIST_FindInterval(level, U64(std::max(0.0, first)));
        if (index < 0)
            index = 0;
        HIST_FRAME f;
        for (; HIST_GetInterval(lvl, U64(index), &f) == 0 && double(f.Start) <= last; ++index) {
            if (double(f.End) < first)
                continue;
            const QRectF r = GetBlockRect(f);
            const HIST_FUNC* func = HIST_GetFunc(f.Func);
            const bool handler = func && func->Handler;
            p.setPen(BLOCK_OUTLINE);
            p.setBrush(handler ? HANDLER_FILL : GUI_GetShadeColor(2));
            if (handler)
                p.drawRoundedRect(r, r.height() / 3, r.height() / 3);
            else
                p.drawRect(r);
            // The name goes into the visible part: centred when it fits, else its end right-aligned.
            const QRectF visible = r.intersected(QRectF(0, r.top(), m_Canvas->width(), r.height()));
            if (visible.width() < 8)
                continue;
            QFont font = m_Canvas->font();
            font.setItalic(handler);
            p.setFont(font);
            p.setPen(handler ? QColor(Qt::black) : GUI_GetTextColor(true));
            const QString name = GetFuncName(f.Func);
            const bool fits = visible.width() >= fm.horizontalAdvance(QLatin1Char('0')) * name.size();
            p.drawText(visible.adjusted(2, 0, -2, 0), (fits ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter,
                       name);
        }
    }
    p.restore();
}

void CTimelineWindow::_PaintAxis(QPainter& p)
{
    if (SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT) == 0)
        return;
    const int band = _BandHeight();
    const QRectF rect(0, m_Canvas->height() - band, m_Canvas->width(), band);
    p.setPen(GUI_ShiftColor(GUI_GetTextColor(true), 110));
    p.setBrush(palette().color(QPalette::Window));
    p.drawRect(rect);
    int mantissa = 0;
    double step = TextUtil::GetNiceStep(4 * DIVISION_PIXELS * m_UnitsPerPixel, true, &mantissa);
    if (step <= 0)
        step = 4 * DIVISION_PIXELS * m_UnitsPerPixel;
    const double cursor = GetCursor();
    const double first = cursor + std::floor((m_ViewStart - cursor) / step) * step;
    p.setPen(GUI_GetTextColor(true));
    for (int i = 0; i < 1000; ++i) {
        const double at = first + i * step;
        const double x = PosToPixel(at);
        if (x > m_Canvas->width())
            break;
        const double k = std::round((at - cursor) / step);
        if (k == 0)
            continue;
        p.drawLine(QPointF(x, rect.top()), QPointF(x, rect.top() + band * 0.33));
        const I64 units = I64(std::llround(k * step));
        const QString label = (units >= 0 ? QStringLiteral("+") : QStringLiteral("-")) +
                              TextUtil::FormatWithUnit(std::llabs(units), -1, false, false, UNIT_KIND_SCALE);
        const double w = p.fontMetrics().horizontalAdvance(label);
        p.drawText(QPointF(x - w / 2, rect.top() + band / 2.0 + band / 3.0), label);
    }
}
