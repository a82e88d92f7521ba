/*
 * Draws a recorded instruction trace as function blocks, stacked by call level along an axis of
 * instructions, cycles or time. A one-shot timer feeds the history in batches, newest instruction
 * first and led by the PC; once the store is used up, older trace is requested from the device,
 * and its arrival starts the timer again. Positions count from the oldest instruction, PosToX and
 * XToPos convert them to axis values, and m_ViewStart with m_UnitsPerPixel maps those to pixels.
 * UpdateGeometry brings scroll bars, cursor and information text into line after a change, and
 * Repaint updates the canvas when the view differs from the one last painted.
 */
#include "gui/trace/timelinewindow.h"

#include "gui/trace/itrace.h"
#include "gui/trace/tracesource.h"

#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/cursorline.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/timer.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "symbols/elf.h"
#include "symbols/symattr.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

enum
{
    ID_TOOLS_TRACE_SETTINGS = 29,
    // The largest batch per timer tick and also the size of m_Buffer, so the two must change
    // together. A tick that gets a full batch assumes more is waiting and starts the timer again.
    WORK_ITEMS = 500000,
    // Below this many loaded items more trace is requested unasked; above it the user has to look
    // near the oldest end.
    MORE_TRACE_ITEMS = 1000000,
    // The range leaves out the lowest int so that it is symmetric: value + 2147483647 runs from 0
    // to 4294967294, which the zoom and scroll formulas rely on.
    SLIDER_MIN = -2147483647,
    SLIDER_MAX = 2147483647,
    // A fiftieth of the range. On the logarithmic zoom slider one page changes the scale by exp(28
    // / 50), about 1.75.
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
const QColor REFERENCE_CURSOR(0x00, 0x30, 0x70);
const QColor REFERENCE_LABEL(0xFD, 0xFD, 0xFF);

// The first window constructed; a later one leaves it alone, and its owner resets it on
// destruction.
CTimelineWindow* g_Timeline = nullptr;

// The selected and the cursor block when there is none.
constexpr HIST_FRAME NO_BLOCK = {0, HIST_FUNC_OUTSIDE, 0, 0, nullptr};

// Units per pixel of a slider value: a division of 50 pixels spans 1 to about 1.45e12 instructions or cycles.
double _UnitsPerPixel(int slider)
{
    // Exponential, so equal slider moves zoom by equal factors. The lowest value gives exp(0) / 50
    // = 0.02 units per pixel, the middle value 0 gives exp(14) / 50, about 24,000.
    // _ZoomToUnitsPerPixel holds the inverse and must change with it.
    return std::exp((double(slider) + 2147483647.0) * 28.0 / SLIDER_SPAN) / DIVISION_PIXELS;
}

// The axis needs a unit even when the preference shows no time stamps, so a value outside the
// three real formats falls back to instruction counts. Code that must know whether the axis band
// is shown reads the preference itself, not m_Format.
int _FormatOfPreference()
{
    const U64 f = SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT);
    return f >= TIMESTAMP_FORMAT_INST_CNT && f <= TIMESTAMP_FORMAT_TIME ? int(f) : TIMESTAMP_FORMAT_INST_CNT;
}

} // namespace

// Null before the first window is constructed and after that one is destroyed.
CTimelineWindow* CTimelineWindow::Instance() { return g_Timeline; }

// The order matters: ConnectSignals needs the widgets, actions and timers to exist, and Clear ends
// in UpdateGeometry, which needs the format and the clock factor. Initial values are set before
// the signals are connected, so they run no slots of this window.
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
    // One shot: a tick starts the timer again itself while batches remain, which lets the event
    // loop handle input and painting between two batches.
    m_WorkTimer->setSingleShot(true);
    m_WorkTimer->setInterval(1);
    m_TipTimer = new CTimer(this);
    m_TipTimer->setSingleShot(true);
    // Allocated once at the full batch size; the loader never asks the store for more items than
    // this.
    m_Buffer.resize(WORK_ITEMS);
    m_Format = _FormatOfPreference();
    // Nanoseconds per core clock cycle: 10 at 100 MHz. It is kept so that _ApplyTimeFormat can
    // tell whether the clock has changed.
    m_NsPerCycle = 1e9 / double(ITRACE_GetCpuFreq());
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
    // Keyboard input arrives through the canvas, whose events eventFilter handles. The window
    // names it as focus proxy further down for the same reason.
    m_Canvas->setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves with no button held would not arrive, and the hover line, the tool
    // tip delay and the cursor shape depend on them.
    m_Canvas->setMouseTracking(true);
    // Qt does not erase the background then, so OnPaint has to fill the whole canvas before it
    // does anything else, an early return included.
    m_Canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    grid->addWidget(m_Canvas, 0, 0);
    m_HScroll = new QScrollBar(Qt::Horizontal, central);
    m_HScroll->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_HScroll->hide();
    grid->addWidget(m_HScroll, 2, 0);
    // Deep call levels scroll up and down; the bar's bottom shows the outermost level.
    m_VScroll = new QScrollBar(Qt::Vertical, central);
    m_VScroll->setObjectName(QStringLiteral("verticalScrollBar"));
    m_VScroll->setInvertedAppearance(true);
    m_VScroll->hide();
    grid->addWidget(m_VScroll, 0, 1);
    auto* spacer = new QFrame(central);
    spacer->setObjectName(QStringLiteral("spacerFrame"));
    spacer->setAutoFillBackground(true);
    spacer->setFrameShape(QFrame::NoFrame);
    grid->addWidget(spacer, 2, 1);
    setCentralWidget(central);
    setFocusProxy(m_Canvas);

    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName(QStringLiteral("toolBar"));
    m_ToolBar->setMovable(false);
    m_ToolBar->setFloatable(false);
    // Items are laid out from the right in the order they are added. The text-bearing children set
    // their own direction back to left to right, or their text would follow the tool bar's.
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
    m_Combo = new QComboBox(m_ToolBar);
    m_Combo->setObjectName(QStringLiteral("comboBoxTSFormat"));
    m_Combo->setFrame(false);
    m_Combo->setLayoutDirection(Qt::LeftToRight);
    m_Combo->setMinimumWidth(0);
    m_Combo->addItems(SysVars::GetChoiceLabels(SysVars::GetRow(PREF_TIMESTAMP_FORMAT)));
    m_ComboLabel = new QLabel(QStringLiteral("Timestamps") + QStringLiteral(":  "), m_ToolBar);
    m_ComboLabel->setLayoutDirection(Qt::LeftToRight);
    _SetTimeFormatBox();
    m_Info = new QLabel(m_ToolBar);
    m_Info->setObjectName(QStringLiteral("labelInfo"));
    m_Info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_Info->setLayoutDirection(Qt::LeftToRight);
}

void CTimelineWindow::_CreateActions()
{
    // Shortens the calls for plain actions: no shortcut strings and not checkable.
    auto make = [this](const char* name, const char* text, const char* tip, const char* icon = nullptr) {
        return GUI_MakeAction(this, name, QString::fromLatin1(text), QString::fromLatin1(tip), QString(), QString(),
                              false, icon);
    };
    actionTimelineShowToolbar = GUI_MakeAction(this, "actionTimelineShowToolbar", QStringLiteral("&Toolbar"),
                                               QStringLiteral("Show/Hide Toolbar"), QString(), QString(), true);
    actionTimelineShowToolbar->setChecked(true);
    actionTimelineZoomOut = make("actionTimelineZoomOut", "Zoom &Out", "Zoom Out", "minus.png");
    actionTimelineZoomIn = make("actionTimelineZoomIn", "Zoom &In", "Zoom In", "plus.png");
    actionTimelineGotoFuncStart = make("actionTimelineGotoFuncStart", "Block &Start",
                                       "Scrolls to the first instruction of the current function", "arrow-left.png");
    actionTimelineGotoFuncEnd = make("actionTimelineGotoFuncEnd", "Block &End",
                                     "Scrolls to the last instruction of the current function", "arrow-right.png");
    actionTimelineGotoNextFunc =
        make("actionTimelineGotoNextFunc", "Go To &next function on level", "Scrolls to the next function");
    actionTimelineGotoPrevFunc =
        make("actionTimelineGotoPrevFunc", "Go To pre&vious function on level", "Scrolls to the previous function");
    actionTimelineToggleTimeRef = make("actionTimelineToggleTimeRef", "Toggle &Reference", "Toggle Time Reference");
    actionTimelineClearTimeRefs =
        make("actionTimelineClearTimeRefs", "Clear &All References", "Clear all Time References");
    actionTimelineGotoTimeRef = make("actionTimelineGotoTimeRef", "Go To Refere&nce", "Go To Time Reference");
    actionTimelineGotoCursor = make("actionTimelineGotoCursor", "&Go To Cursor", "Go To Cursor");
    actionTimelineGotoNextExec = make("actionTimelineGotoNextExec", "Go To &next execution",
                                      "Scrolls to the next execution of the selected function");
    actionTimelineGotoPrevExec = make("actionTimelineGotoPrevExec", "Go To pre&vious execution",
                                      "Scrolls to the previous execution of the selected function");
    actionTimelineFitWidth = make("actionTimelineFitWidth", "Fit &Width", "Fit Width");
    actionTimelineFitSelection = make("actionTimelineFitSelection", "&Fit Selection", "Fit Selection");
    // Application-wide, so a shortcut given to this action also works while another window has the
    // focus.
    actionTimelineFitSelection->setShortcutContext(Qt::ApplicationShortcut);
    for (QAction* a :
         {actionTimelineShowToolbar, actionTimelineZoomOut, actionTimelineZoomIn, actionTimelineGotoFuncStart,
          actionTimelineGotoFuncEnd, actionTimelineGotoNextFunc, actionTimelineGotoPrevFunc,
          actionTimelineToggleTimeRef, actionTimelineClearTimeRefs, actionTimelineGotoTimeRef, actionTimelineGotoCursor,
          actionTimelineGotoNextExec, actionTimelineGotoPrevExec, actionTimelineFitWidth, actionTimelineFitSelection})
        addAction(a);
    // The layout runs right to left: zoom in, slider, zoom out, the format box and its label, the information.
    m_ToolBar->addAction(actionTimelineZoomIn);
    m_ToolBar->addWidget(m_Slider);
    m_ToolBar->addAction(actionTimelineZoomOut);
    auto* gap = new QWidget(m_ToolBar);
    gap->setFixedWidth(4);
    m_ToolBar->addWidget(gap);
    m_ToolBar->addWidget(m_Combo);
    m_ToolBar->addWidget(m_ComboLabel);
    auto* gap2 = new QWidget(m_ToolBar);
    gap2->setFixedWidth(16);
    m_ToolBar->addWidget(gap2);
    m_ToolBar->addWidget(m_Info);
    // Holding a zoom button keeps zooming, at twice the button's usual repeat rate. Tab-only focus
    // keeps a click from taking the keyboard away from the canvas.
    for (QAction* a : {actionTimelineZoomIn, actionTimelineZoomOut})
        if (auto* b = qobject_cast<QToolButton*>(m_ToolBar->widgetForAction(a))) {
            b->setAutoRepeat(true);
            b->setAutoRepeatInterval(b->autoRepeatInterval() / 2);
            b->setFocusPolicy(Qt::TabFocus);
        }
}

// The base's own signals are connected by its constructor: once more would run each of their slots twice.
void CTimelineWindow::ConnectSignals()
{
    connect(m_WorkTimer, &QTimer::timeout, this, &CTimelineWindow::OnDoWorkTimerTimeout);
    connect(m_TipTimer, &QTimer::timeout, this, &CTimelineWindow::OnTooltipDelayTimeout);
    // Buttons, wheel and the fit actions change the zoom by setting the slider, so this slot is
    // where the view is re-anchored.
    connect(m_Slider, &QSlider::valueChanged, this, &CTimelineWindow::OnSliderDivSizeValueChanged);
    connect(m_HScroll, &QScrollBar::valueChanged, this, &CTimelineWindow::OnScrollBarValueChanged);
    // Scrolling up and down changes no horizontal state, so a repaint is enough; the bar's value
    // is part of the view that Repaint compares.
    connect(m_VScroll, &QScrollBar::valueChanged, this, &CTimelineWindow::Repaint);
    connect(m_HScroll, &QScrollBar::actionTriggered, this, &CTimelineWindow::OnScrollBarActionTriggered);
    connect(m_VScroll, &QScrollBar::actionTriggered, this, &CTimelineWindow::OnScrollBarActionTriggered);
    connect(actionTimelineZoomIn, &QAction::triggered, this, &CTimelineWindow::OnActionZoomInTriggered);
    connect(actionTimelineZoomOut, &QAction::triggered, this, &CTimelineWindow::OnActionZoomOutTriggered);
    connect(actionTimelineFitWidth, &QAction::triggered, this, &CTimelineWindow::OnActionFitWidthTriggered);
    connect(actionTimelineGotoCursor, &QAction::triggered, this, &CTimelineWindow::OnActionGotoCursorTriggered);
    connect(actionTimelineShowToolbar, &QAction::triggered, this, &CTimelineWindow::OnActionShowToolbarTriggered);
    connect(actionTimelineFitSelection, &QAction::triggered, this, &CTimelineWindow::OnActionFitSelectionTriggered);
    connect(actionTimelineGotoFuncStart, &QAction::triggered, this, &CTimelineWindow::OnActionGotoFuncStartTriggered);
    connect(actionTimelineGotoFuncEnd, &QAction::triggered, this, &CTimelineWindow::OnActionGotoFuncEndTriggered);
    connect(actionTimelineGotoNextFunc, &QAction::triggered, this, &CTimelineWindow::OnActionGotoNextFuncTriggered);
    connect(actionTimelineGotoPrevFunc, &QAction::triggered, this, &CTimelineWindow::OnActionGotoPrevFuncTriggered);
    connect(actionTimelineGotoNextExec, &QAction::triggered, this, &CTimelineWindow::OnActionGotoNextExecTriggered);
    connect(actionTimelineGotoPrevExec, &QAction::triggered, this, &CTimelineWindow::OnActionGotoPrevExecTriggered);
    connect(actionTimelineToggleTimeRef, &QAction::triggered, this, &CTimelineWindow::OnActionToggleTimeRefTriggered);
    connect(actionTimelineClearTimeRefs, &QAction::triggered, this, &CTimelineWindow::OnActionClearAllTimeRefs);
    connect(actionTimelineGotoTimeRef, &QAction::triggered, this, &CTimelineWindow::OnActionGotoTimeRefTriggered);
    connect(m_Combo, &QComboBox::currentIndexChanged, this, &CTimelineWindow::OnComboBoxTSFormatValueChanged);
    // The canvas is a plain widget without handlers of its own: mouse, keys, wheel and resizing
    // are handled in eventFilter. The bar is watched for the release that ends a scroll.
    m_Canvas->installEventFilter(this);
    m_HScroll->installEventFilter(this);
}

// ---------------------------------------------------------------- loading

void CTimelineWindow::_ResetLoading()
{
    // Forgets the history and what was derived from its positions: cursor, selected block,
    // rectangle and drag. m_ViewStart is left alone; the loader computes it again once new data is
    // in.
    HIST_Reset();
    // m_Passed counts items copied from the store and is the index of the next one to copy.
    // m_Consumed adds up what HIST_AddTrace reports as taken; position arithmetic uses this one.
    m_Passed = 0;
    m_Consumed = 0;
    m_PcFed = false;
    // The cursor is kept as a distance from the newest end, in axis units. With instruction counts
    // 0.5 is the middle of the PC's instruction.
    m_CursorOffset = 0.5;
    m_Selected = NO_BLOCK;
    m_CursorBlock = NO_BLOCK;
    m_SelLeft = 0;
    m_SelRight = -1;
    m_DragCursor = false;
}

// Empties the view at once but starts no loading; Refill does that. The state of device reads,
// m_ReadPending and m_LastReadCount, is not touched.
void CTimelineWindow::Clear()
{
    _ResetLoading();
    UpdateGeometry();
    emit ContentChanged();
    emit ContentChanged();
}

// Starts over from the store: with m_Passed back at 0 and no PC fed, the next tick begins with the
// PC and resolves the context switch symbols again.
void CTimelineWindow::Refill()
{
    Clear();
    // A program opened again may get its symbol context at the old one's address.
    m_FuncsOf = nullptr;
    if (IsOpen())
        m_WorkTimer->start();
}

// The text is only stored here. It is resolved when a load starts from the PC, so a symbol added
// later takes effect at the next restart or Refill.
void CTimelineWindow::AddContextSwitchSymbol(QString symbol) { m_CtxSymbols.append(symbol); }

void CTimelineWindow::OnProjectFileClosed(QString) { m_CtxSymbols.clear(); }

// The function table follows the loaded program; tests may have set their own before.
void CTimelineWindow::_EnsureFunctions()
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    // A filled table is kept when the program is the same or when none is loaded; the second case
    // lets a table set from outside stay. Refill resets m_FuncsOf because the address of a context
    // alone does not prove that it is the same program.
    if (HIST_GetFuncCount() > 0 && (ctx == m_FuncsOf || !ctx))
        return;
    m_FuncsOf = ctx;
    HIST_Init(ctx);
    m_FuncNames.clear();
    if (!ctx)
        return;
    // Names are looked up once per function index and cached, since painting asks for them for
    // each visible block.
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
        // Base 0 takes the base from the prefix: "0x20" is 32, "20" is 20 and "020" is 16.
        // Trailing text makes the conversion fail, and the entry is then treated as a function
        // name.
        const U64 value = text.toULongLong(&ok, 0);
        if (ok) {
            others.push_back(value);
            continue;
        }
        // The comparison is exact and case-sensitive, and the first match wins. A name the program
        // does not have is dropped silently.
        for (auto it = m_FuncNames.cbegin(); it != m_FuncNames.cend(); ++it)
            if (it.value() == text) {
                funcs.push_back(HIST_GetFunc(it.key())->Start);
                break;
            }
    }
    HIST_SetCtxSwitchAddrs(funcs, others);
}

// Both a negative index, code outside the known functions, and an index without a cached name give
// the placeholder, so callers need no check of their own.
QString CTimelineWindow::GetFuncName(I32 func) const
{
    if (func < 0)
        return QStringLiteral("<unknown>");
    return m_FuncNames.value(func, QStringLiteral("<unknown>"));
}

// One loading step: resets the history if a restart is due, feeds the PC, copies the next batch,
// then places the view and decides whether to go on. Returning early leaves the timer stopped and
// m_Restart set; showing the window or a completed read starts it again.
void CTimelineWindow::OnDoWorkTimerTimeout()
{
    if (!IsOpen() || !IsVisible() || ITRACE_GetItemCount() == 0)
        return;
    _EnsureFunctions();
    // Taken before a reset can empty the history, after which the data end would be 0.
    const double fromEnd = GetDataEnd() - m_ViewStart;
    const bool restart = m_Restart;
    if (restart)
        _ResetLoading();
    const U64 count = ITRACE_GetItemCount();
    // The comparison keeps the unsigned difference from wrapping when the store has shrunk. A
    // store of 1,200,000 items is loaded as 500,000, 500,000 and 200,000.
    const U64 n = std::min<U64>(count > m_Passed ? count - m_Passed : 0, WORK_ITEMS);
    // The history is built from newest to oldest, so the PC has to go in before the first batch.
    // It is not added to m_Consumed, which is why the position of the PC equals m_Consumed.
    if (m_Passed == 0 && !m_PcFed) {
        _ResolveContextSwitchSymbols();
        // The PC is the newest instruction; it has no store index. Without a halted target the trace kept
        // still ends at the halt it was read at.
        CDevice* device = CDevice::Instance();
        if (device->IsConnected() && device->IsHalted())
            m_FedPC = U32(device->GetPC());
        HIST_AddTrace(1, &m_FedPC);
        m_PcFed = true;
        UpdateGeometry();
        emit StatusTextChanged();
        emit ContentChanged();
    }
    if (n > 0) {
        // A negative result counts as nothing copied, so neither counter can run backwards.
        const I64 copied = ITRACE_CopyItems(m_Passed, I64(n), m_Buffer.data());
        m_Consumed += HIST_AddTrace(U32(std::max<I64>(copied, 0)), m_Buffer.data());
        m_Passed += U64(std::max<I64>(copied, 0));
        // Older trace moves every position: the view keeps its distance from the newest end (a pinned
        // cursor would otherwise take another instruction for a moment).
        if (!restart && m_Passed != n)
            m_ViewStart = GetDataEnd() - fromEnd;
        UpdateGeometry();
        emit StatusTextChanged();
        emit ContentChanged();
    }
    // After a restart or the first batch there is no old view worth keeping: the view goes to the
    // newest end.
    if (restart || m_Passed == n) {
        m_CursorOffset = 0.5;
        if (m_Pin >= 0) {
            SetCursor(GetDataEnd() - 0.5, true, false);
        } else {
            // Leaves 20 pixels free after the data: on a canvas 820 pixels wide the newest end
            // lies at pixel 800.
            m_ViewStart = GetDataEnd() - (m_Canvas->width() - 20) * m_UnitsPerPixel;
            UpdateGeometry();
        }
    } else {
        m_ViewStart = GetDataEnd() - fromEnd;
        UpdateGeometry();
    }
    m_Restart = false;
    // A full batch means the store may hold more, so the timer runs again. A shorter one means the
    // store is used up and the device has to supply older trace.
    if (n == WORK_ITEMS)
        m_WorkTimer->start();
    else if (_MoreWanted())
        _RequestTrace();
    Repaint();
}

// Decides whether older trace is worth a read from the device. A last read that returned nothing
// or failed sets m_LastReadCount to 0 and stops the requests until the next halt; the configured
// maximum stops them too.
bool CTimelineWindow::_MoreWanted()
{
    if (!IsVisible() || m_LastReadCount == 0 || m_Passed >= SysVars::GetValueByIndex(VAR_TRACE_MAX_INST_CNT))
        return false;
    if (m_Passed < MORE_TRACE_ITEMS)
        return true;
    // Beyond the unasked amount, the oldest data must lie within 50 pixels left of the view's edge
    // or inside the view, and the canvas must have the focus.
    return m_Canvas->hasFocus() && GetDataStart() > m_ViewStart - DIVISION_PIXELS * m_UnitsPerPixel;
}

// Starts at most one read at a time. The done and failed slots clear m_ReadPending, and so does a
// halt. The target has to be connected, halted and tracing.
void CTimelineWindow::_RequestTrace()
{
    CDevice* device = CDevice::Instance();
    if (m_ReadPending || !device->IsConnected() || !device->IsHalted() || !device->IsTraceStarted())
        return;
    const bool stamps = SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 0 &&
                        SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_PINS;
    // A negative result means no read was started; the flag then stays clear, so the next occasion
    // can try again.
    if (device->ReadSimpleInstTraceAsync(stamps) >= 0)
        m_ReadPending = true;
}

// The addresses passed in are not used, only tested: the timer step takes the items from the
// store. A restart is noted in m_Restart and carried out by that step, so the old picture stays
// until new data can replace it.
void CTimelineWindow::OnDeviceReadInstTraceDone(U32, U32 count, U32, U32 restarted, void* addrs, void*, U32)
{
    m_ReadPending = false;
    // Set before the early return, because a count of 0 is what ends the requests in _MoreWanted.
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
    // Any value but 0 will do: it lifts the stop that an empty or failed read has put on
    // _MoreWanted.
    m_LastReadCount = 1;
    m_ReadPending = false;
    if (IsOpen() && IsVisible())
        _RequestTrace();
}

// Modes 3 and 5 leave the history as it is; the others empty the window.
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

// A tick in a hidden window ends without starting the timer again, so becoming visible has to
// resume the loading.
void CTimelineWindow::OnVisibilityChanged(bool visible)
{
    if (visible)
        m_WorkTimer->start();
    CWindow::OnVisibilityChanged(visible);
}

// ---------------------------------------------------------------- texts

QString CTimelineWindow::GetStatusText()
{
    // The duration covers the whole store, while the instruction count in the text is what the
    // history has taken so far, so the two can differ during loading. One million instructions of
    // one cycle each at 100 MHz take 0.01 s.
    const double seconds = double(ITRACE_GetItemCount()) * ITRACE_GetTimePerInst() / double(ITRACE_GetCpuFreq());
    return QStringLiteral("Timeline: ") +
           TextUtil::FormatWithUnit(I64(HIST_GetTotal()), -1, false, false, UNIT_KIND_SCALE) +
           QStringLiteral(" instructions (") + TextUtil::FormatTime(I64(seconds * 1e9), 3) + QStringLiteral(")");
}

QString CTimelineWindow::GetEmptyWindowText(DEBUG_STATES) { return TRACE_GetEmptyWindowText(); }

QString CTimelineWindow::GetEmptyWindowButtonText(DEBUG_STATES) { return TRACE_GetEmptyWindowButtonText(); }

// History that is still loaded keeps the window from counting as empty after tracing has stopped.
// An unsupported trace source overrides that.
bool CTimelineWindow::IsEmpty()
{
    if (!TRACE_IsSourceSupported())
        return true;
    return !CDevice::Instance()->IsTraceStarted() && m_Passed == 0 && HIST_GetTotal() == 0;
}

void CTimelineWindow::OnEmptyWindowButtonClicked() { ACTION_Perform(ID_TOOLS_TRACE_SETTINGS); }

// Length of the block and, if it made calls, how that splits into its own and its callees'
// instructions. A block of 1,200 with 900 spent in 3 calls reads "1,200 instructions executed (300
// + 900 in 3 calls)".
QString CTimelineWindow::GetBlockText(const HIST_FRAME& block) const
{
    const U64 length = block.End - block.Start;
    QString text = TextUtil::FormatU64(length, true, QLatin1Char(',')) + QStringLiteral(" instructions executed");
    U64 calls = 0, inCalls = 0;
    if (HIST_GetCallStats(&block, &calls, &inCalls) == 0 && calls != 0) {
        // Unsigned values: the smaller is subtracted from the larger so that the result cannot
        // wrap.
        const U64 own = length > inCalls ? length - inCalls : inCalls - length;
        text += QStringLiteral(" (") + TextUtil::FormatU64(own, true, QLatin1Char(',')) + QStringLiteral(" + ") +
                TextUtil::FormatU64(inCalls, true, QLatin1Char(',')) + QStringLiteral(" in ") + QString::number(calls) +
                QStringLiteral(" calls)");
    }
    return text;
}

// While the context menu is open the text names the selected block, which the menu's go-to actions
// work on. Otherwise the block under the cursor comes first and the selected one fills in when
// there is none.
QString CTimelineWindow::GetInfoText() const
{
    const HIST_FRAME& b = m_MenuOpen                                ? m_Selected
                          : m_CursorBlock.Func != HIST_FUNC_OUTSIDE ? m_CursorBlock
                                                                    : m_Selected;
    if (b.Func == HIST_FUNC_OUTSIDE)
        return QString();
    return QLatin1Char(' ') + GetFuncName(b.Func) + QStringLiteral(": ") + GetBlockText(b);
}

// ---------------------------------------------------------------- view

// Position p is store index N - 1 - p (N the instructions consumed); the PC at N has none and lies one
// instruction's duration after the newest time stamp. Without time stamps the store's time base (one cycle
// per instruction) counts from the oldest position.
double CTimelineWindow::PosToX(double pos) const
{
    if (m_Format == TIMESTAMP_FORMAT_INST_CNT)
        return pos;
    const double perInst = _CyclesToX(ITRACE_InstCountToTime(1, TIMESTAMP_FORMAT_CYCLES));
    if (ITRACE_GetTimestampCount() == 0)
        return pos * perInst;
    // Left of the data the axis runs on at the average rate, so that clamping stays monotonic.
    if (pos < 0)
        return PosToX(0) + pos * perInst;
    // With 1,000 instructions consumed, position 0 is store index 999, position 999 is index 0,
    // and the PC at position 1,000 gets index -1.
    const double index = double(m_Consumed) - pos - 1;
    // Newer than the first stamped instruction (the PC, or a table begun later): extrapolated from it.
    const ITRACE_TS_ENTRY first = ITRACE_GetTimestampEntry(0);
    if (index < double(first.Index))
        return _CyclesToX(double(first.Time) +
                          ITRACE_InstCountToTime(double(first.Index) - index, TIMESTAMP_FORMAT_CYCLES));
    return _CyclesToX(ITRACE_GetTimestamp(index, nullptr));
}

// The inverse of PosToX, branch by branch: instruction counts, no time stamps, left of the data,
// newer than the first stamp, and the table itself. A change to one of the two needs the same
// change in the other, or the cursor drifts when it is converted back and forth.
double CTimelineWindow::XToPos(double x) const
{
    if (m_Format == TIMESTAMP_FORMAT_INST_CNT)
        return x;
    const double perInst = _CyclesToX(ITRACE_InstCountToTime(1, TIMESTAMP_FORMAT_CYCLES));
    if (ITRACE_GetTimestampCount() == 0)
        return perInst > 0 ? x / perInst : x;
    const double start = PosToX(0);
    if (x < start)
        return perInst > 0 ? (x - start) / perInst : 0;
    const double cycles = m_Format == TIMESTAMP_FORMAT_TIME ? x / m_NsPerCycle : x;
    const ITRACE_TS_ENTRY first = ITRACE_GetTimestampEntry(0);
    const double cyclesPerInst = ITRACE_InstCountToTime(1, TIMESTAMP_FORMAT_CYCLES);
    double index;
    // Time grows while the index falls. With the first entry at index 0 and time 5000 and 2 cycles
    // per instruction, 5002 cycles give index -1, the PC.
    if (cycles >= double(first.Time))
        index = double(first.Index) - (cyclesPerInst > 0 ? (cycles - double(first.Time)) / cyclesPerInst : 0);
    else
        index = ITRACE_TimeToIndex(cycles, TIMESTAMP_FORMAT_CYCLES);
    return double(m_Consumed) - 1 - index;
}

double CTimelineWindow::_CyclesToX(double cycles) const
{
    return m_Format == TIMESTAMP_FORMAT_TIME ? cycles * m_NsPerCycle : cycles;
}

double CTimelineWindow::GetDataStart() const { return HIST_GetTotal() == 0 ? 0 : PosToX(0); }

// The far edge of the PC's instruction, one position past it. An empty history gives 0 for both
// ends, so that widths come out as 0.
double CTimelineWindow::GetDataEnd() const { return HIST_GetTotal() == 0 ? 0 : PosToX(double(HIST_GetTotal())); }

// Measured from the newest end, the cursor stays on its instruction when older trace arrives and
// shifts the positions.
double CTimelineWindow::GetCursor() const { return GetDataEnd() - m_CursorOffset; }

int CTimelineWindow::GetLevelCount() const
{
    if (HIST_GetTotal() == 0)
        return 0;
    return int(HIST_GetHighestLevel()) - int(HIST_GetLowestLevel()) + 1;
}

// Finds the block that covers a position on a display level, where 0 is the lowest level in use.
// *out is written only on success.
bool CTimelineWindow::GetBlockAt(int displayLevel, double pos, HIST_FRAME* out) const
{
    if (pos < 0 || displayLevel < 0)
        return false;
    // HIST_FindInterval takes the history's own level but HIST_GetInterval the display level, so
    // the lowest level is added for the first call only. The test against HIST_NO_LEVEL comes
    // before the value is narrowed to U8.
    const int level = displayLevel + HIST_GetLowestLevel();
    if (level >= HIST_NO_LEVEL)
        return false;
    const I64 index = HIST_FindInterval(U8(level), U64(pos));
    HIST_FRAME f;
    // The interval found may end before the position, which then lies in a gap of this level. End
    // is exclusive.
    if (index < 0 || HIST_GetInterval(displayLevel, U64(index), &f) != 0 || pos >= double(f.End))
        return false;
    *out = f;
    return true;
}

// Without time stamps one pixel remains at the bottom. A font height of 15 gives a band of 27
// pixels.
int CTimelineWindow::_BandHeight() const
{
    return SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT) != 0 ? int(m_Canvas->fontMetrics().height() * 1.8) : 1;
}

double CTimelineWindow::_RowBottom(int displayLevel) const
{
    const int levels = GetLevelCount();
    const int row = SysVars::GetValueByIndex(PREF_CALLSTACK_LAYOUT) == 1 ? levels - 1 - displayLevel : displayLevel;
    // Rows are stacked upwards from the axis band, and scrolling pushes them down. With a canvas
    // of 400, a band of 27 and rows of 20, row 2 has its bottom at 400 - 27 - 5 - 40 = 328.
    // HitTest inverts this.
    return double(m_Canvas->height() - _BandHeight() - 5 - row * m_RowHeight + m_VScroll->value());
}

double CTimelineWindow::XToPixel(double x) const { return (x - m_ViewStart) / m_UnitsPerPixel; }

// The rectangle is not cut to the canvas: long blocks reach far outside it, and callers intersect
// it where they need the visible part.
QRectF CTimelineWindow::GetBlockRect(const HIST_FRAME& block) const
{
    const double bottom = _RowBottom(block.Level);
    const double left = PosToPixel(double(block.Start));
    const double right = PosToPixel(double(block.End));
    return QRectF(QPointF(left, bottom - m_RowHeight), QPointF(right, bottom));
}

// Distance of the pin from the left edge in axis units, 0 for a movable cursor. Pin 50 on 800
// pixels at 2 units each gives 800.
double CTimelineWindow::_PinOffset() const
{
    return m_Pin < 0 ? 0 : m_Pin / 100.0 * m_Canvas->width() * m_UnitsPerPixel;
}

double CTimelineWindow::_CursorPixel() const
{
    // For a pinned cursor the pixel comes from the pin, not from the cursor value. The line
    // therefore stands still while the data moves under it, even where the cursor has been clamped
    // to the data.
    return m_Pin < 0 ? XToPixel(GetCursor()) : m_Pin / 100.0 * m_Canvas->width();
}

// The index shared with the other windows: 0 is the PC and 1 the newest traced instruction, so the
// store index is one less. With 1,000 consumed, cursor position 1000.5 gives 0 and 999.5 gives 1.
I64 CTimelineWindow::GetCursorIndex() const
{
    if (HIST_GetTotal() == 0)
        return 0;
    return std::max<I64>(0, I64(double(m_Consumed) - GetCursorPos() + 1));
}

double CTimelineWindow::_SliderUnitsPerPixel(int slider) const
{
    // The slider counts instructions or cycles; nanoseconds follow the clock.
    return _UnitsPerPixel(slider) * (m_Format == TIMESTAMP_FORMAT_TIME ? m_NsPerCycle : 1.0);
}

// The bar's full range spans the data, plus one view for a movable cursor; its value is the distance of the
// cursor's place (the right edge, or the pin) from the data start.
void CTimelineWindow::_UpdateScrollBar()
{
    const double view = m_Canvas->width() * m_UnitsPerPixel;
    const double width = GetDataEnd() - GetDataStart();
    const double span = width + (m_Pin < 0 ? view : 0);
    m_ScrollScale = span > 0 ? SLIDER_SPAN / span : 1;
    const double offset = m_Pin < 0 ? view : _PinOffset();
    // Keeps the changes below from coming back through OnScrollBarValueChanged, which would take
    // them for scrolling and move the view by the bar's rounding.
    m_ScrollUpdating = true;
    m_HScroll->setRange(SLIDER_MIN, SLIDER_MAX);
    m_HScroll->setPageStep(int(std::clamp(view * m_ScrollScale, 1.0, 2147483647.0)));
    m_HScroll->setSingleStep(int(std::clamp(10 * m_UnitsPerPixel * m_ScrollScale, 1.0, 2147483647.0)));
    const double d = m_ViewStart + offset - GetDataStart();
    // The scaled distance can exceed an int, so it goes through I64 and is shifted down
    // afterwards. The upper clamp ends at 2147483646, within the bar's range.
    m_HScroll->setValue(int(I64(std::clamp(std::floor(m_ScrollScale * d), 0.0, 4294967293.0)) - 2147483647));
    m_HScroll->setVisible(HIST_GetTotal() > 0 && (GetDataStart() < m_ViewStart || GetDataEnd() > m_ViewStart + view));
    m_ScrollUpdating = false;
}

// The place where derived state is rebuilt after the view, zoom, data, font or size has changed.
// Row height and scale come first because the scroll bars and the cursor are computed from them.
void CTimelineWindow::UpdateGeometry()
{
    m_RowHeight = m_Canvas->fontMetrics().lineSpacing() + 4;
    m_UnitsPerPixel = _SliderUnitsPerPixel(m_Slider->value());
    _UpdateScrollBar();
    // The levels in use plus two and a half rows above them, over the axis band.
    m_ScrollUpdating = true;
    // Three levels with rows of 20 and a band of 27 need 110 + 27 + 5 = 142 pixels. The bar's
    // maximum is what the canvas lacks, and at 0 it is hidden.
    const int content = int((GetLevelCount() + 2.5) * m_RowHeight) + _BandHeight() + 5;
    m_VScroll->setRange(0, std::max(0, content - m_Canvas->height()));
    m_VScroll->setSingleStep(m_RowHeight);
    m_VScroll->setPageStep(std::max(1, m_Canvas->height()));
    m_VScroll->setVisible(m_VScroll->maximum() > 0);
    m_ScrollUpdating = false;
    if (m_Pin >= 0 && HIST_GetTotal() > 0) {
        // The pinned cursor takes the instruction under the pin.
        double x = m_ViewStart + _PinOffset();
        // With the pin before the data or less than 1.5 pixels into it, the cursor takes the first
        // instruction.
        if ((x - GetDataStart()) / m_UnitsPerPixel < 1.5)
            x = GetDataStart() + 0.5;
        // The view is already in place, so the cursor must not scroll it. Other windows are told
        // only while this one has the focus, so a view moved by loading does not change their
        // selection. SetCursor also sets the text and repaints, hence the return.
        SetCursor(x, false, HasFocus());
        return;
    }
    _UpdateCursorBlock(GetCursor());
    m_Info->setText(GetInfoText());
    Repaint();
}

// Turns the bar's value back into a view start with the scale and offset that _UpdateScrollBar
// used; the two formulas have to stay matched.
void CTimelineWindow::OnScrollBarValueChanged()
{
    if (m_ScrollUpdating)
        return;
    const double offset = m_Pin < 0 ? m_Canvas->width() * m_UnitsPerPixel : _PinOffset();
    m_ViewStart = GetDataStart() + (double(m_HScroll->value()) + 2147483647.0) / m_ScrollScale - offset;
    UpdateGeometry();
}

// Steps of either bar, clamped to its range (the bar's own stepping would do the same; the steps are ours).
void CTimelineWindow::OnScrollBarActionTriggered(int action)
{
    auto* bar = qobject_cast<QScrollBar*>(sender());
    if (!bar)
        return;
    // Computed in 64 bits, because value plus step can pass the int limits near the ends of the
    // bar.
    I64 step = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: step = bar->singleStep(); break;
    case QAbstractSlider::SliderSingleStepSub: step = -I64(bar->singleStep()); break;
    case QAbstractSlider::SliderPageStepAdd: step = bar->pageStep(); break;
    case QAbstractSlider::SliderPageStepSub: step = -I64(bar->pageStep()); break;
    default: return;
    }
    // Qt emits actionTriggered before it takes over the new value, so the slider position set here
    // is the one that becomes the value.
    bar->setSliderPosition(int(std::clamp<I64>(I64(bar->value()) + step, bar->minimum(), bar->maximum())));
}

// Brings x under the pin, or to the left edge of the view when the cursor is movable.
void CTimelineWindow::ScrollTo(double x)
{
    m_ViewStart = x - _PinOffset();
    UpdateGeometry();
}

// Brings x to the middle of the canvas; with a pinned cursor it goes under the pin instead, and
// the cursor takes it.
void CTimelineWindow::Centre(double x)
{
    m_ViewStart = x - (m_Pin < 0 ? m_Canvas->width() * m_UnitsPerPixel / 2 : _PinOffset());
    UpdateGeometry();
}

void CTimelineWindow::SetCursorPos(double pos) { SetCursor(PosToX(pos), true, false); }

// Moves the cursor to an axis value. With scroll set, a pinned cursor moves the view instead of
// the line; with notify set, other windows learn of a new instruction. Without history the call
// does nothing.
void CTimelineWindow::SetCursor(double x, bool scroll, bool notify)
{
    if (HIST_GetTotal() == 0)
        return;
    // Half a unit inside both ends, because the end value itself already lies past the last
    // instruction.
    x = std::clamp(x, GetDataStart() + 0.5, GetDataEnd() - 0.5);
    const I64 before = GetCursorIndex();
    m_CursorOffset = GetDataEnd() - x;
    if (m_Pin >= 0 && scroll) {
        m_ViewStart = x - _PinOffset();
        _UpdateScrollBar();
    }
    _UpdateCursorBlock(x);
    const I64 index = GetCursorIndex();
    // Moves within one instruction send nothing, which also ends the exchange when another window
    // reports the same index back. If no instruction is selected yet, the signal is sent even
    // without a change.
    if (notify && (index != before || GUI_GetSelectedInstIndex() < 0)) {
        const double f = 1e9 / double(ITRACE_GetCpuFreq());
        // Nanoseconds relative to the newest traced instruction, so older ones are negative: a
        // stamp 800 cycles earlier at 100 MHz gives -8000. The PC has no stamp and is sent as 0.
        const double t =
            index == 0 ? 0 : (ITRACE_GetTimestamp(double(index - 1), nullptr) - ITRACE_GetTimestamp(0, nullptr)) * f;
        emit BacktraceSelected(index);
        emit TimeSelected(I64(t));
    }
    m_Info->setText(GetInfoText());
    Repaint();
}

// Scrolls a movable cursor back when it comes within margin pixels of an edge or leaves the view,
// and puts it step pixels inside. On 800 pixels with 50 for both, a cursor at pixel 900 ends up at
// 750 and one at -20 at 50. A pinned cursor needs no such help.
void CTimelineWindow::_KeepVisible(double margin, double step)
{
    if (m_Pin >= 0)
        return;
    const double x = XToPixel(GetCursor());
    const double w = m_Canvas->width();
    if (x > w - margin)
        m_ViewStart += (x - (w - step)) * m_UnitsPerPixel;
    else if (x < margin)
        m_ViewStart -= (step - x) * m_UnitsPerPixel;
    else
        return;
    UpdateGeometry();
}

void CTimelineWindow::OnSliderDivSizeValueChanged(int)
{
    // The mouse keeps its place when the wheel zooms; else the cursor when it is in view, else the centre.
    const double w = m_Canvas->width();
    const double cursorPixel = _CursorPixel();
    double anchorPixel = cursorPixel >= 0 && cursorPixel < w ? cursorPixel : w / 2;
    if (m_WheelAnchor >= 0 && m_Pin < 0)
        anchorPixel = m_WheelAnchor;
    m_WheelAnchor = -1;
    // This must still use the old scale. With the view starting at 1000 and 2 units per pixel,
    // pixel 400 stands for 1800; at 1 unit per pixel the view then starts at 1400 and 1800 stays
    // at that pixel.
    const double anchor = m_ViewStart + anchorPixel * m_UnitsPerPixel;
    m_UnitsPerPixel = _SliderUnitsPerPixel(m_Slider->value());
    m_ViewStart = anchor - anchorPixel * m_UnitsPerPixel;
    UpdateGeometry();
}

// Sets the slider to the value whose scale comes closest to u from below, or to the nearest end.
// Zero and negative scales, as from an empty history, are ignored.
void CTimelineWindow::_ZoomToUnitsPerPixel(double u)
{
    if (u <= 0)
        return;
    // The slider counts cycles where the axis shows nanoseconds.
    if (m_Format == TIMESTAMP_FORMAT_TIME)
        u /= m_NsPerCycle;
    // Solves _UnitsPerPixel for the slider: a scale of 0.02 gives log(1) = 0, the lowest value,
    // and finer ones are held there.
    const double p = std::max(0.0, std::log(u * DIVISION_PIXELS) * SLIDER_SPAN / 28.0);
    m_Slider->setValue(p < SLIDER_SPAN ? int(I64(p) - 2147483647) : SLIDER_MAX);
    // Setting an unchanged value emits nothing, so the slot is called directly to have the
    // geometry rebuilt in that case too. After a real change the second run finds the scale
    // already set and leaves the view where it is.
    OnSliderDivSizeValueChanged(m_Slider->value());
}

void CTimelineWindow::OnActionZoomInTriggered()
{
    // Widened to 64 bits, since one page below the minimum does not fit into an int.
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
    // The data takes 96 % of the width, which leaves 2 % on both sides. The slider's limits may
    // prevent an exact fit: very short data stays narrower.
    _ZoomToUnitsPerPixel((GetDataEnd() - GetDataStart()) / (0.96 * m_Canvas->width()));
    // The view ends 2 % of its width after the data; a pinned cursor takes what comes under the pin.
    m_ViewStart = GetDataEnd() - 0.98 * m_Canvas->width() * m_UnitsPerPixel;
    UpdateGeometry();
}

void CTimelineWindow::OnActionFitSelectionTriggered()
{
    if (!HasSelectionRect() || m_Canvas->width() <= 0)
        return;
    // Both ends are converted to axis values before the zoom changes m_ViewStart and the scale;
    // the pixel columns mean nothing afterwards.
    const double from = m_ViewStart + m_SelLeft * m_UnitsPerPixel;
    const double to = m_ViewStart + m_SelRight * m_UnitsPerPixel;
    _ZoomToUnitsPerPixel((to - from) / m_Canvas->width());
    Centre((from + to) / 2);
    m_SelLeft = 0;
    m_SelRight = -1;
    Repaint();
}

void CTimelineWindow::OnActionGotoCursorTriggered() { Centre(GetCursor()); }

void CTimelineWindow::OnActionShowToolbarTriggered() { m_ToolBar->setVisible(actionTimelineShowToolbar->isChecked()); }

// The inverse of _RowBottom for the vertical direction: with a canvas of 400, a band of 27 and
// rows of 20, y = 318 lies 50 above the base and hits row 2. Points below the base fail here, rows
// outside the levels in GetBlockAt.
bool CTimelineWindow::HitTest(const QPoint& pixel, HIST_FRAME* out) const
{
    const double above = double(m_Canvas->height() - _BandHeight() - 5 - pixel.y() + m_VScroll->value());
    if (above < 0 || m_RowHeight <= 0)
        return false;
    int row = int(above / m_RowHeight);
    if (SysVars::GetValueByIndex(PREF_CALLSTACK_LAYOUT) == 1)
        row = GetLevelCount() - 1 - row;
    return GetBlockAt(row, XToPos(m_ViewStart + pixel.x() * m_UnitsPerPixel), out);
}

// ---------------------------------------------------------------- blocks and navigation

const HIST_FRAME& CTimelineWindow::_CurrentBlock() const { return m_Selected.End != 0 ? m_Selected : m_CursorBlock; }

// Blocks are handed around as copies, so identity is decided by level, function and extent.
static bool _SameBlock(const HIST_FRAME& a, const HIST_FRAME& b)
{
    return a.Level == b.Level && a.Func == b.Func && a.Start == b.Start && a.End == b.End;
}

// Searches from the deepest level down, so the innermost function at x wins. Where no level has a
// block at x, the previous block stays.
void CTimelineWindow::_UpdateCursorBlock(double x)
{
    const double pos = XToPos(x);
    for (int lvl = GetLevelCount() - 1; lvl >= 0; --lvl) {
        HIST_FRAME f;
        if (GetBlockAt(lvl, pos, &f)) {
            if (!_SameBlock(f, m_CursorBlock)) {
                m_CursorBlock = f;
                m_Info->setText(GetInfoText());
            }
            return;
        }
    }
}

void CTimelineWindow::SelectBlock(const HIST_FRAME& block)
{
    if (_SameBlock(block, m_Selected))
        return;
    m_Selected = block;
    CToolTip::Instance()->Hide();
    m_Info->setText(GetInfoText());
    UpdateActions();
    Repaint();
}

void CTimelineWindow::_ClearSelection()
{
    m_Selected = NO_BLOCK;
    m_CursorBlock = NO_BLOCK;
    m_SelLeft = 0;
    m_SelRight = -1;
    m_Info->setText(GetInfoText());
    UpdateActions();
    Repaint();
}

// End is exclusive, so half an instruction is added or taken off to land inside the block: 100 to
// 150 gives 100.5 or 149.5.
void CTimelineWindow::_CentreBlock(const HIST_FRAME& block, bool atEnd)
{
    SelectBlock(block);
    Centre(PosToX(atEnd ? double(block.End) - 0.5 : double(block.Start) + 0.5));
}

void CTimelineWindow::OnActionGotoFuncStartTriggered()
{
    const HIST_FRAME b = _CurrentBlock();
    if (b.End != 0)
        Centre(PosToX(double(b.Start) + 0.5));
}

void CTimelineWindow::OnActionGotoFuncEndTriggered()
{
    const HIST_FRAME b = _CurrentBlock();
    // End is 0 only where there is no block, as in NO_BLOCK, since a real block ends after at
    // least one instruction.
    if (b.End != 0)
        Centre(PosToX(double(b.End) - 0.5));
}

void CTimelineWindow::OnActionGotoNextFuncTriggered()
{
    const HIST_FRAME b = _CurrentBlock();
    if (b.End == 0)
        return;
    const U32 n = HIST_GetIntervalCount(b.Level);
    // The search may return the current block, an earlier one or -1; the loop then walks on to the
    // first interval that starts at or after the block's end. Gaps on the level are skipped this
    // way.
    I64 i = std::max<I64>(0, HIST_FindInterval(U8(b.Level + HIST_GetLowestLevel()), b.End));
    for (HIST_FRAME f; U64(i) < n && HIST_GetInterval(b.Level, U64(i), &f) == 0; ++i)
        if (f.Start >= b.End) {
            _CentreBlock(f, false);
            return;
        }
}

void CTimelineWindow::OnActionGotoPrevFuncTriggered()
{
    const HIST_FRAME b = _CurrentBlock();
    if (b.End == 0)
        return;
    // Walks towards older intervals until one ends at or before the block's start. It is entered
    // at its last instruction, the one nearest to where the user came from.
    for (I64 i = HIST_FindInterval(U8(b.Level + HIST_GetLowestLevel()), b.Start); i >= 0; --i) {
        HIST_FRAME f;
        if (HIST_GetInterval(b.Level, U64(i), &f) == 0 && f.End <= b.Start) {
            _CentreBlock(f, true);
            return;
        }
    }
}

void CTimelineWindow::OnActionGotoNextExecTriggered() { _GotoOtherExec(true); }

void CTimelineWindow::OnActionGotoPrevExecTriggered() { _GotoOtherExec(false); }

// The nearest other execution of the current block's function on any level, later or earlier than it.
void CTimelineWindow::_GotoOtherExec(bool later)
{
    const HIST_FRAME b = _CurrentBlock();
    if (b.End == 0)
        return;
    HIST_FRAME best = NO_BLOCK;
    for (int lvl = 0; lvl < GetLevelCount(); ++lvl)
        for (U64 i = 0, n = HIST_GetIntervalCount(U32(lvl)); i < n; ++i) {
            HIST_FRAME f;
            if (HIST_GetInterval(lvl, i, &f) != 0 || f.Func != b.Func)
                continue;
            // Starts are compared, not extents, so a recursive call inside the current block
            // counts as a later execution. The scan covers the intervals of every level and keeps
            // the nearest start in the wanted direction.
            if (later ? f.Start > b.Start && (best.End == 0 || f.Start < best.Start)
                      : f.Start < b.Start && (best.End == 0 || f.Start > best.Start))
                best = f;
        }
    if (best.End != 0)
        _CentreBlock(best, !later);
}

// ---------------------------------------------------------------- time references

void CTimelineWindow::OnActionToggleTimeRefTriggered()
{
    // The PC has no store index: a toggle there changes nothing (rather than dropping some other reference).
    const I64 index = GetCursorIndex();
    if (index < 1)
        return;
    // The cursor index counts the PC as 0, so the store index is one less.
    ITRACE_ToggleTimeRef(index - 1);
    UpdateActions();
    Repaint();
    emit TimeReferencesChanged();
}

void CTimelineWindow::OnActionClearAllTimeRefs()
{
    ITRACE_ClearTimeRefs();
    UpdateActions();
    Repaint();
    emit TimeReferencesChanged();
}

void CTimelineWindow::OnActionGotoTimeRefTriggered()
{
    const I64 index = GetCursorIndex();
    const I64 at = index < 1 ? -1 : ITRACE_FindTimeRef(index - 1);
    if (at < 0)
        return;
    // Store index back to position: with 1,000 consumed, a reference at index 10 lies at position
    // 989. The half puts the target into the middle of that instruction.
    Centre(PosToX(double(m_Consumed) - 1 - ITRACE_GetTimeRef(U64(at)) + 0.5));
}

// ---------------------------------------------------------------- time format, cursor pin, menus

void CTimelineWindow::_SetTimeFormatBox()
{
    // Filling the box from the preference would otherwise look like a choice by the user and be
    // written back. The box shows the raw preference, not the fallback that m_Format may hold.
    m_ComboUpdating = true;
    m_Combo->setCurrentIndex(int(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT)));
    m_ComboUpdating = false;
}

// Switches the axis to the preferred unit or a new clock. Without force, an unchanged format
// returns early, except that the time format also compares the clock factor, because its axis
// depends on it.
void CTimelineWindow::_ApplyTimeFormat(bool force)
{
    _SetTimeFormatBox();
    const int format = _FormatOfPreference();
    const double nsPerCycle = 1e9 / double(ITRACE_GetCpuFreq());
    if (!force && format == m_Format && (format != TIMESTAMP_FORMAT_TIME || nsPerCycle == m_NsPerCycle)) {
        UpdateGeometry();
        return;
    }
    // Positions survive the change of unit.
    const bool data = HIST_GetTotal() > 0;
    // Cursor and view centre are turned into positions while m_Format still holds the old unit;
    // XToPos would misread the old axis values after the change.
    const double cursor = GetCursorPos();
    const double centre = XToPos(m_ViewStart + m_Canvas->width() * m_UnitsPerPixel / 2);
    m_Format = format;
    m_NsPerCycle = nsPerCycle;
    m_UnitsPerPixel = _SliderUnitsPerPixel(m_Slider->value());
    if (data) {
        const double x = PosToX(cursor);
        m_CursorOffset = GetDataEnd() - x;
        // A movable cursor leaves the centre of the view in place, a pinned one keeps its
        // instruction under the pin.
        m_ViewStart = m_Pin < 0 ? PosToX(centre) - m_Canvas->width() * m_UnitsPerPixel / 2 : x - _PinOffset();
    }
    UpdateGeometry();
    if (data)
        SetCursor(GetCursor(), true, false);
}

void CTimelineWindow::SetPreference(int id, I64 value)
{
    CWindow::SetPreference(id, value);
    if (id == PREF_TIMESTAMP_FORMAT)
        _ApplyTimeFormat(false);
    if (id == PREF_CALLSTACK_LAYOUT || id == PREF_TIMELINE_TOOLTIPS)
        UpdateGeometry();
    // Preferences such as the label and layout choices are not part of the compared view, so the
    // repaint has to be forced.
    _ForceRepaint();
}

void CTimelineWindow::OnSysVarChanged(int index, I64 value)
{
    CWindow::OnSysVarChanged(index, value);
    if (index != VAR_TRACE_CORE_CLOCK)
        return;
    // The trace store needs the new clock first, since _ApplyTimeFormat reads it back from there.
    // A negative value is passed on as 0.
    ITRACE_SetCpuFreq(U64(std::max<I64>(value, 0)));
    _ApplyTimeFormat(true);
    _ForceRepaint();
}

void CTimelineWindow::OnComboBoxTSFormatValueChanged(int index)
{
    if (m_ComboUpdating || index < 0)
        return;
    ACTION_EditPreference(PREF_TIMESTAMP_FORMAT, index, false, false);
    _ApplyTimeFormat(false);
}

void CTimelineWindow::OnActionTimeFormatTriggered(QAction* action)
{
    ACTION_EditPreference(PREF_TIMESTAMP_FORMAT, action->data().toLongLong(), false, false);
    _ApplyTimeFormat(false);
}

void CTimelineWindow::OnCursorMenuActionTriggered(QAction* action)
{
    // Read before the pin changes. UpdateGeometry alone would give the cursor whatever instruction
    // happens to lie under the new pin, so SetCursor moves the view first.
    const double cursor = GetCursor();
    m_Pin = action->data().toInt();
    // A pinned cursor brings its instruction under the pin; a movable one leaves the view where it was.
    if (m_Pin >= 0)
        SetCursor(cursor, true, false);
    UpdateGeometry();
}

void CTimelineWindow::UpdateActions()
{
    CWindow::UpdateActions();
    for (int id = 350; id <= 359; ++id)
        if (QAction* a = ACTION_GetQAction(id))
            ACTION_EnableAction(a, true);
    if (QAction* a = ACTION_GetQAction(364))
        ACTION_EnableAction(a, true);
    // With a block selected the go-to actions name its function.
    const bool named = m_Selected.End != 0;
    const QString name = named ? QLatin1Char(' ') + GetFuncName(m_Selected.Func) : QString();
    actionTimelineGotoFuncStart->setText(named ? QStringLiteral("Go to &start of") + name
                                               : QStringLiteral("Block &Start"));
    actionTimelineGotoFuncEnd->setText(named ? QStringLiteral("Go to &end of") + name : QStringLiteral("Block &End"));
    actionTimelineGotoNextExec->setText(named ? QStringLiteral("Go to &next execution of") + name
                                              : QStringLiteral("Go To &next execution"));
    actionTimelineGotoPrevExec->setText(named ? QStringLiteral("Go to pre&vious execution of") + name
                                              : QStringLiteral("Go To pre&vious execution"));
    // The two actions are hidden rather than disabled while there are no references.
    const bool refs = ITRACE_GetTimeRefCount() > 0;
    actionTimelineClearTimeRefs->setVisible(refs);
    actionTimelineGotoTimeRef->setVisible(refs);
}

// Builds a new menu with each call; the caller owns it. The actions belong to the window and
// outlive the menu, while the cursor and format entries are created in the submenus.
QMenu* CTimelineWindow::CreateContextMenu()
{
    UpdateActions();
    auto* menu = new CPopupMenu(this);
    if (HasSelectionRect())
        menu->addAction(actionTimelineFitSelection);
    menu->addAction(actionTimelineFitWidth);
    if (m_Pin < 0)
        menu->addAction(actionTimelineGotoCursor);
    menu->addAction(actionTimelineGotoTimeRef);
    menu->addSeparator();
    menu->addAction(actionTimelineGotoFuncStart);
    menu->addAction(actionTimelineGotoFuncEnd);
    menu->addSeparator();
    menu->addAction(actionTimelineGotoPrevExec);
    menu->addAction(actionTimelineGotoNextExec);
    menu->addSeparator();
    menu->addAction(actionTimelineGotoPrevFunc);
    menu->addAction(actionTimelineGotoNextFunc);
    menu->addSeparator();
    menu->addAction(actionTimelineToggleTimeRef);
    menu->addAction(actionTimelineClearTimeRefs);
    menu->addSeparator();
    QMenu* cursor = menu->addMenu(QStringLiteral("&Cursor"));
    // Percentages of the canvas width, with -1 for a movable cursor. SetStateValue accepts the
    // same set, so a new entry has to be added there as well.
    static const int pins[] = {-1, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    auto* pinGroup = new QActionGroup(cursor);
    for (int pin : pins) {
        const QString text = pin == -1   ? QStringLiteral("Cursor Movable")
                             : pin == 1  ? QStringLiteral("Cursor Left")
                             : pin == 50 ? QStringLiteral("Cursor at center")
                                         : QStringLiteral("Cursor at %1 %").arg(pin);
        QAction* a = cursor->addAction(text);
        a->setCheckable(true);
        a->setData(pin);
        a->setChecked(pin == m_Pin);
        pinGroup->addAction(a);
    }
    connect(cursor, &QMenu::triggered, this, &CTimelineWindow::OnCursorMenuActionTriggered);
    QMenu* formats = menu->addMenu(QStringLiteral("Ti&mestamps"));
    auto* formatGroup = new QActionGroup(formats);
    const QStringList labels = SysVars::GetChoiceLabels(SysVars::GetRow(PREF_TIMESTAMP_FORMAT));
    for (int i = 0; i < labels.size(); ++i) {
        QAction* a = formats->addAction(labels[i]);
        a->setCheckable(true);
        // The label's index is the preference value, so the order of the labels must match the
        // format numbers.
        a->setData(i);
        a->setChecked(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT) == U64(i));
        formatGroup->addAction(a);
    }
    connect(formats, &QMenu::triggered, this, &CTimelineWindow::OnActionTimeFormatTriggered);
    menu->addAction(actionTimelineShowToolbar);
    return menu;
}

void CTimelineWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty() || HIST_GetTotal() == 0)
        return;
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    // While set, the information text follows the selected block, tool tips stay away, and leaving
    // the canvas does not forget the mouse position.
    m_MenuOpen = true;
    m_Info->setText(GetInfoText());
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(menu.get(), mapToGlobal(pos));
    m_MenuOpen = false;
    // Cleared after the menu is done, because Fit Selection still needs the rectangle.
    m_SelLeft = 0;
    m_SelRight = -1;
    m_Info->setText(GetInfoText());
    Repaint();
}

// Returns a null point when no menu is to open. For the mouse it uses the place of the press, not
// of the release, so the menu belongs to the block the press selected.
QPoint CTimelineWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    if (!event)
        return QPoint();
    if (event->reason() == QContextMenuEvent::Mouse) {
        // After a right drag (a selection rectangle) no menu opens.
        const QPoint at = m_Canvas->mapFromGlobal(event->globalPos());
        if (m_Press.x() >= 0 && (at - m_Press).manhattanLength() > 2)
            return QPoint();
        return m_Canvas->mapTo(this, m_Press.x() >= 0 ? m_Press : at);
    }
    // From the keyboard: below the selected block's visible part.
    if (m_Selected.End != 0) {
        const QRectF r = GetBlockRect(m_Selected).intersected(QRectF(m_Canvas->rect()));
        if (!r.isEmpty())
            return m_Canvas->mapTo(this, QPoint(int(r.center().x()), int(r.bottom())));
    }
    return CWindow::GetContextMenuPos(event);
}

void CTimelineWindow::OnBacktraceSelectionChanged(I64 index)
{
    if (index < 0) {
        _ClearSelection();
        return;
    }
    // The usual echo of this window's own signal ends here. The block is still looked up, as the
    // selection may have been cleared in between.
    if (index == GetCursorIndex()) {
        _UpdateCursorBlock(GetCursor());
        return;
    }
    // The inverse of GetCursorIndex, in the middle of the instruction: with 1,000 consumed, index
    // 0 gives 1000.5 and index 1 gives 999.5.
    SetCursor(PosToX(double(m_Consumed) - double(index) + 0.5), true, true);
    _KeepVisible(DIVISION_PIXELS, DIVISION_PIXELS);
}

// Another window's time: ns from the newest traced instruction, as SetCursor sends it. Instruction counts
// find it in the time-stamp table; cycles and nanoseconds lie on the axis itself. The cursor goes to the
// middle of the instruction that runs at that time, so that it names it whatever rounding the x has.
void CTimelineWindow::OnTimeSelected(I64 time)
{
    // Its own time comes back to it too; the cursor already stands there, and the PC and the newest traced
    // instruction share time 0, so following it would step off the PC.
    if (sender() == this)
        return;
    if (!IsOpen() || HIST_GetTotal() == 0 || ITRACE_GetTimestampCount() == 0)
        return;
    // The position of store index 0, the instruction that time 0 stands for.
    const double newest = double(m_Consumed) - 1;
    double pos;
    if (m_Format == TIMESTAMP_FORMAT_INST_CNT) {
        // Nanoseconds become cycles and are added to the newest stamp: -8000 ns at 100 MHz is 800
        // cycles earlier.
        const double cycles = ITRACE_GetTimestamp(0, nullptr) + double(time) / (1e9 / double(ITRACE_GetCpuFreq()));
        const double index = ITRACE_TimeToIndex(cycles, TIMESTAMP_FORMAT_CYCLES);
        if (index < 0)
            return;
        pos = newest - std::round(index);
    } else {
        const double t = m_Format == TIMESTAMP_FORMAT_TIME ? double(time) : double(time) / m_NsPerCycle;
        // The small addition keeps a position that rounding left just below a whole number from
        // falling to the instruction before it.
        pos = std::floor(XToPos(PosToX(newest) + t) + 1e-6);
    }
    // The upper limit is the PC's position. Notify is off, so the time is not sent round again.
    SetCursor(PosToX(std::clamp(pos, 0.0, newest + 1) + 0.5), true, false);
    _KeepVisible(2 * DIVISION_PIXELS, 2 * DIVISION_PIXELS);
}

void CTimelineWindow::OnFocusChanged(bool focus)
{
    if (focus)
        _ClearSelection();
    CWindow::OnFocusChanged(focus);
    // The selected block is highlighted only while the window has the focus.
    Repaint();
}

// ---------------------------------------------------------------- state keys

namespace {
enum
{
    STATE_KEY_TOOLBAR_SHOWN = 18,
    STATE_KEY_PIN_CURSOR = 21,
};
}

QList<int> CTimelineWindow::GetStateKeys()
{
    return CWindow::GetStateKeys() << STATE_KEY_TOOLBAR_SHOWN << STATE_KEY_PIN_CURSOR;
}

// The names here and in GetStateKeyName have to match, or a stored state would not be recognised
// when it is read back.
int CTimelineWindow::GetStateKeyId(QString name)
{
    if (name == QLatin1String("ToolbarShown"))
        return STATE_KEY_TOOLBAR_SHOWN;
    if (name == QLatin1String("PinCursor"))
        return STATE_KEY_PIN_CURSOR;
    return CWindow::GetStateKeyId(name);
}

QString CTimelineWindow::GetStateKeyName(int id)
{
    switch (id) {
    case STATE_KEY_TOOLBAR_SHOWN: return QStringLiteral("ToolbarShown");
    case STATE_KEY_PIN_CURSOR: return QStringLiteral("PinCursor");
    default: return CWindow::GetStateKeyName(id);
    }
}

QString CTimelineWindow::GetStateValueText(int id)
{
    switch (id) {
    case STATE_KEY_TOOLBAR_SHOWN:
        return actionTimelineShowToolbar->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    case STATE_KEY_PIN_CURSOR: return QString::number(m_Pin);
    default: return CWindow::GetStateValueText(id);
    }
}

bool CTimelineWindow::SetStateValue(QString name, QString value)
{
    switch (GetStateKeyId(name)) {
    case STATE_KEY_TOOLBAR_SHOWN:
        // setChecked does not emit triggered, so the tool bar has to be shown or hidden here as
        // well.
        actionTimelineShowToolbar->setChecked(value.toInt() != 0);
        m_ToolBar->setVisible(actionTimelineShowToolbar->isChecked());
        return true;
    case STATE_KEY_PIN_CURSOR: {
        bool ok = false;
        const int pin = value.toInt(&ok);
        // Only the pins the menu offers.
        if (!ok || !(pin == -1 || pin == 1 || (pin >= 10 && pin <= 90 && pin % 10 == 0)))
            return false;
        m_Pin = pin;
        UpdateGeometry();
        return true;
    }
    default: return CWindow::SetStateValue(name, value);
    }
}

// ---------------------------------------------------------------- tool tip, mouse and keys

void CTimelineWindow::OnTooltipDelayTimeout()
{
    CToolTip* tip = CToolTip::Instance();
    HIST_FRAME block;
    // Nothing is shown during a drag, with the menu open, with the mouse off the canvas (x is -1
    // then) or over empty space.
    if (QApplication::mouseButtons() != Qt::NoButton || m_MenuOpen || m_Mouse.x() < 0 || !HitTest(m_Mouse, &block)) {
        tip->Hide();
        return;
    }
    tip->Clear();
    tip->Text = GetFuncName(block.Func);
    tip->SetItems({GetBlockText(block)}, {QString()});
    tip->ShowAt(m_Canvas->mapToGlobal(m_Mouse), 0);
    m_Info->setText(GetInfoText());
}

// A labelled step of the axis in positions.
static double _LabelledStep(double unitsPerPixel)
{
    // About 200 pixels' worth of axis units, rounded by GetNiceStep, with the plain amount when
    // that gives nothing usable.
    int mantissa = 0;
    const double step = TextUtil::GetNiceStep(4 * DIVISION_PIXELS * unitsPerPixel, true, &mantissa);
    return step > 0 ? step : 4 * DIVISION_PIXELS * unitsPerPixel;
}

// Returns true for a key it has used up. Combinations with Ctrl or Alt are refused so that
// shortcuts can have them. Up and Down walk the call levels, the other keys move along the axis.
bool CTimelineWindow::_OnKeyPressed(QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    CToolTip::Instance()->Hide();
    const double c = GetCursor();
    const double view = m_Canvas->width() * m_UnitsPerPixel;
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    // Home goes to the newest instruction and End to the oldest one.
    case Qt::Key_Home: SetCursor(GetDataEnd(), true, true); break;
    case Qt::Key_End: SetCursor(GetDataStart(), false, true); break;
    // One instruction: its duration in the axis unit.
    case Qt::Key_Right:
        // Going through positions makes the step exactly one instruction, whatever its duration.
        // With Shift it is half a labelled step of the axis.
        SetCursor(shift ? std::ceil(c) + _LabelledStep(m_UnitsPerPixel) / 2 : PosToX(XToPos(c) + 1), true, true);
        break;
    case Qt::Key_Left:
        SetCursor(shift ? std::ceil(c) - _LabelledStep(m_UnitsPerPixel) / 2 : PosToX(XToPos(c) - 1), true, true);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const double d = event->key() == Qt::Key_PageUp ? view : -view;
        // A movable cursor moves together with the view and so keeps its place on the canvas. A
        // pinned one moves the view through SetCursor, and doing it here too would scroll twice.
        if (m_Pin < 0) {
            m_ViewStart += d;
            UpdateGeometry();
        }
        SetCursor((d > 0 ? std::ceil(c) : std::floor(c)) + d, true, true);
        return true;
    }
    case Qt::Key_Up: {
        const HIST_FRAME cur = _CurrentBlock();
        if (cur.End == 0)
            return true;
        HIST_FRAME f;
        const double cp = XToPos(c);
        if (GetBlockAt(cur.Level + 1, cp, &f)) {
            SelectBlock(f);
            return true;
        }
        // No callee at the cursor: the next one inside the current block.
        const U32 n = HIST_GetIntervalCount(U32(cur.Level + 1));
        // The search may yield the interval before the cursor or -1; the loop moves on to the
        // first callee that starts after the cursor.
        I64 i = std::max<I64>(0, HIST_FindInterval(U8(cur.Level + 1 + HIST_GetLowestLevel()), U64(std::max(0.0, cp))));
        for (; U64(i) < n && HIST_GetInterval(cur.Level + 1, U64(i), &f) == 0; ++i)
            if (double(f.Start) > cp)
                break;
        // A callee that ends outside the current block belongs to another call and is not entered.
        if (U64(i) < n && f.End <= cur.End && double(f.Start) > cp) {
            SelectBlock(f);
            SetCursor(PosToX(double(f.Start) + 0.5), true, true);
            _KeepVisible(11, DIVISION_PIXELS);
        }
        return true;
    }
    case Qt::Key_Down: {
        const HIST_FRAME cur = _CurrentBlock();
        HIST_FRAME f;
        if (cur.End != 0 && cur.Level > 0 && GetBlockAt(cur.Level - 1, XToPos(c), &f))
            SelectBlock(f);
        return true;
    }
    default: return false;
    }
    _KeepVisible(DIVISION_PIXELS, DIVISION_PIXELS);
    return true;
}

// Records where the drag starts. The left button drops the selection and may grab the cursor line;
// the right button selects the block under it, unless a rectangle is waiting for the menu.
void CTimelineWindow::_OnMousePressed(QMouseEvent* event)
{
    m_Press = event->position().toPoint();
    m_PressViewStart = m_ViewStart;
    m_PressVScroll = m_VScroll->value();
    m_PressButton = event->button();
    m_TipTimer->stop();
    CToolTip::Instance()->Hide();
    if (event->button() == Qt::LeftButton) {
        m_Selected = NO_BLOCK;
        m_SelLeft = 0;
        m_SelRight = -1;
        // Two pixels either side of the line count as a hit, the same distance at which the move
        // handler shows the split cursor for a movable line.
        m_DragCursor = std::abs(m_Press.x() - _CursorPixel()) <= 2;
    } else if (event->button() == Qt::RightButton && !HasSelectionRect()) {
        HIST_FRAME b;
        if (HitTest(m_Press, &b))
            SelectBlock(b);
    }
    UpdateActions();
    Repaint();
}

void CTimelineWindow::_OnMouseMoved(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    m_Mouse = pos;
    if (event->buttons() & Qt::LeftButton) {
        // A grabbed cursor line takes precedence, then a modifier key that draws the selection
        // rectangle, and otherwise the drag moves the view.
        if (m_DragCursor) {
            SetCursor(m_ViewStart + pos.x() * m_UnitsPerPixel, true, true);
            m_Canvas->setCursor(Qt::SplitHCursor);
        } else if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) {
            m_SelLeft = std::min(m_Press.x(), pos.x());
            m_SelRight = std::max(m_Press.x(), pos.x());
            Repaint();
        } else {
            // Computed from the state at the press, not from the last move, so rounding does not
            // add up. Dragging 30 pixels to the right at 2 units per pixel moves the view start
            // back by 60.
            m_ViewStart = m_PressViewStart + (m_Press.x() - pos.x()) * m_UnitsPerPixel;
            m_VScroll->setValue(m_PressVScroll + (pos.y() - m_Press.y()));
            m_Canvas->setCursor(Qt::ClosedHandCursor);
            UpdateGeometry();
        }
        return;
    }
    if (event->buttons() & Qt::RightButton) {
        // GetContextMenuPos uses the same limit: a shake of up to two pixels is still a click and
        // opens the menu, a longer drag leaves a rectangle instead.
        if ((pos - m_Press).manhattanLength() > 2) {
            m_SelLeft = std::min(m_Press.x(), pos.x());
            m_SelRight = std::max(m_Press.x(), pos.x());
            Repaint();
        }
        return;
    }
    // A tip that shows follows the mouse quickly; a new one waits; none right at the last press.
    if (std::abs(pos.x() - m_Press.x()) < 6 && std::abs(pos.y() - m_Press.y()) < 6)
        m_TipTimer->stop();
    else
        m_TipTimer->start(CToolTip::Instance()->isVisible() ? 50 : 400);
    m_Canvas->setCursor(m_Pin < 0 && std::abs(pos.x() - _CursorPixel()) <= 2 ? Qt::SplitHCursor : Qt::ArrowCursor);
    Repaint();
}

void CTimelineWindow::_OnMouseReleased(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // A click without movement places a movable cursor. After a drag of the view or of the cursor
    // line it must not jump to the release point.
    if (event->button() == Qt::LeftButton && !m_DragCursor && m_Pin < 0 && (pos - m_Press).manhattanLength() < 2)
        SetCursor(m_ViewStart + pos.x() * m_UnitsPerPixel, true, true);
    m_DragCursor = false;
    m_PressButton = Qt::NoButton;
    m_Canvas->setCursor(Qt::ArrowCursor);
    // A drag may have brought the oldest data into view; older trace is asked for at its end, not
    // on each move.
    if (_MoreWanted())
        _RequestTrace();
}

// Handles the canvas events and passes on to the base what it has not used up. Resizing, mouse
// buttons, moves and leaving reach the base as well; used keys, double clicks and the wheel stop
// here.
bool CTimelineWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_HScroll && event->type() == QEvent::MouseButtonRelease && _MoreWanted())
        _RequestTrace();
    if (watched == m_Canvas) {
        switch (event->type()) {
        case QEvent::Resize: UpdateGeometry(); break;
        case QEvent::MouseMove: _OnMouseMoved(static_cast<QMouseEvent*>(event)); break;
        case QEvent::Leave:
            if (!m_MenuOpen)
                m_Mouse = QPoint(-1, -1);
            m_TipTimer->stop();
            CToolTip::Instance()->Hide();
            Repaint();
            break;
        case QEvent::MouseButtonPress: _OnMousePressed(static_cast<QMouseEvent*>(event)); break;
        case QEvent::MouseButtonRelease: _OnMouseReleased(static_cast<QMouseEvent*>(event)); break;
        case QEvent::KeyPress:
            m_TipTimer->stop();
            if (_OnKeyPressed(static_cast<QKeyEvent*>(event))) {
                if (_MoreWanted())
                    _RequestTrace();
                return true;
            }
            break;
        case QEvent::MouseButtonDblClick: {
            const auto* me = static_cast<QMouseEvent*>(event);
            SetCursor(m_ViewStart + me->position().x() * m_UnitsPerPixel, true, true);
            return true;
        }
        case QEvent::Wheel: {
            const auto* we = static_cast<QWheelEvent*>(event);
            m_SelLeft = 0;
            m_SelRight = -1;
            CToolTip::Instance()->Hide();
            if (we->angleDelta().x() != 0 && we->angleDelta().y() == 0) {
                // A pixel per unit of the wheel's delta.
                m_ViewStart -= we->angleDelta().x() * m_UnitsPerPixel;
                UpdateGeometry();
                return true;
            }
            const int delta = we->angleDelta().y();
            // The zoom keeps the place under the mouse only while the canvas has the focus. The
            // anchor is handed to the slider's slot through this member.
            if (m_Canvas->hasFocus() && m_Canvas->rect().contains(we->position().toPoint()))
                m_WheelAnchor = int(we->position().x());
            if (delta > 0)
                OnActionZoomInTriggered();
            else if (delta < 0)
                OnActionZoomOutTriggered();
            // At the end of its range the slider emits nothing and the slot does not use up the
            // anchor. Left set, it would misplace the next zoom from a button.
            m_WheelAnchor = -1;
            return true;
        }
        default: break;
        }
    }
    return CWindow::eventFilter(watched, event);
}

// Gathers what Repaint compares. State that changes the picture but is missing here, such as
// fonts, colours and preferences, needs _ForceRepaint.
CTimelineWindow::VIEW_COPY CTimelineWindow::_TakeViewCopy()
{
    VIEW_COPY c;
    c.Valid = true;
    c.ViewStart = m_ViewStart;
    c.ViewWidth = m_Canvas->width() * m_UnitsPerPixel;
    c.DataStart = GetDataStart();
    c.DataEnd = GetDataEnd();
    c.UnitsPerPixel = m_UnitsPerPixel;
    c.CursorOffset = m_CursorOffset;
    c.SelLeft = m_SelLeft;
    c.SelRight = m_SelRight;
    c.VScroll = m_VScroll->value();
    c.CanvasHeight = m_Canvas->height();
    c.Pin = m_Pin;
    c.Mouse = m_Mouse;
    c.RefCount = ITRACE_GetTimeRefCount();
    c.Selected = m_Selected;
    c.CursorBlock = m_CursorBlock;
    c.Focus = HasFocus();
    c.Backtrace = GUI_IsBacktracePosSelected();
    c.DragCursor = m_DragCursor;
    return c;
}

// An invalid copy equals nothing, so the first Repaint after _ForceRepaint goes through. The
// tolerances are absolute; above 8192 neighbouring doubles lie more than 1e-12 apart, and the test
// becomes exact equality.
bool CTimelineWindow::_SameView(const VIEW_COPY& a, const VIEW_COPY& b) const
{
    const auto near = [](double u, double v, double eps) { return std::fabs(u - v) < eps; };
    return a.Valid && b.Valid && near(a.ViewStart, b.ViewStart, 1e-12) && near(a.ViewWidth, b.ViewWidth, 1e-12) &&
           near(a.DataStart, b.DataStart, 1e-12) && near(a.DataEnd, b.DataEnd, 1e-12) &&
           near(a.UnitsPerPixel, b.UnitsPerPixel, 1e-15) && near(a.CursorOffset, b.CursorOffset, 1e-12) &&
           a.SelLeft == b.SelLeft && a.SelRight == b.SelRight && a.VScroll == b.VScroll &&
           a.CanvasHeight == b.CanvasHeight && a.Pin == b.Pin && a.Mouse == b.Mouse && a.RefCount == b.RefCount &&
           _SameBlock(a.Selected, b.Selected) && _SameBlock(a.CursorBlock, b.CursorBlock) && a.Focus == b.Focus &&
           a.Backtrace == b.Backtrace && a.DragCursor == b.DragCursor;
}

// Only a changed view paints the canvas again. Beside the view and data extent, the zoom, the mouse, the
// references and the blocks, the copy holds what else moves a drawn line or colour: the cursor, the pin,
// the selection rectangle, the rows' scroll, the focus and the backtrace highlight.
void CTimelineWindow::Repaint()
{
    if (!m_Canvas)
        return;
    const VIEW_COPY now = _TakeViewCopy();
    if (_SameView(now, m_Painted))
        return;
    m_Painted = now;
    m_Canvas->update();
}

// For changes that the copied view does not contain: marking the last painted one invalid makes
// the comparison fail.
void CTimelineWindow::_ForceRepaint()
{
    m_Painted.Valid = false;
    Repaint();
}

void CTimelineWindow::SetFont(int id, QFont& font)
{
    CWindow::SetFont(id, font);
    if (id != FONT_APP)
        return;
    // The font has to be on the canvas before UpdateGeometry, which takes the row height and the
    // band from the canvas's metrics.
    m_Canvas->setFont(font);
    UpdateGeometry();
    _ForceRepaint();
}

void CTimelineWindow::SetColor(int id, QColor& color)
{
    CWindow::SetColor(id, color);
    _ForceRepaint();
}

// Escape leaves the toolbar's buttons, format box and slider for the canvas.
bool CTimelineWindow::IsEscapeKeyOpActive()
{
    QWidget* focus = QApplication::focusWidget();
    return focus && m_ToolBar->isAncestorOf(focus) &&
           (qobject_cast<QToolButton*>(focus) || qobject_cast<QComboBox*>(focus) || qobject_cast<QSlider*>(focus));
}

void CTimelineWindow::CancelOperation()
{
    if (IsEscapeKeyOpActive())
        m_Canvas->setFocus();
    else
        CWindow::CancelOperation();
}

// ---------------------------------------------------------------- painting

// "Task Switch" at the recorded columns where the neighbours leave room for the box.
void CTimelineWindow::_PaintTaskSwitchLabels(QPainter& p)
{
    QFont font = GUI_GetFont(FONT_APP);
    font.setPointSizeF(font.pointSizeF() + 1);
    const QFontMetrics fm(font);
    const QString text = QStringLiteral("Task Switch");
    const int width = fm.horizontalAdvance(text) + 12;
    int last = 0;
    p.save();
    p.setFont(font);
    // The columns come from _PaintTaskSwitches and must have been collected in the same paint.
    // After a label is drawn, a column needs more than a label's width to both neighbours: with a
    // width of 80 and columns at 100, 150 and 300, those at 100 and 300 get one.
    for (size_t i = 0; i < m_SwitchColumns.size(); ++i) {
        const double x = m_SwitchColumns[i];
        if ((i > 0 && x - m_SwitchColumns[i - 1] <= last) ||
            (i + 1 < m_SwitchColumns.size() && m_SwitchColumns[i + 1] - x <= last))
            continue;
        const QRect box(int(x) - width / 2, 5, width, fm.height() + 6);
        p.setPen(SWITCH_LINE);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 2, 2);
        p.setPen(GUI_GetTextColor(true));
        p.drawText(box.adjusted(6, 3, -6, -3), Qt::AlignRight | Qt::AlignVCenter, text);
        last = width;
    }
    p.restore();
}

// Paints from back to front: task periods, blocks, axis, task labels, cursor lines with their
// labels, and the selection rectangle. The task labels depend on columns collected by the first
// step.
bool CTimelineWindow::OnPaint(QWidget* widget)
{
    if (widget != m_Canvas)
        return false;
    QPainter p(m_Canvas);
    p.fillRect(m_Canvas->rect(), GUI_GetBaseColor());
    // Holds the label boxes of the current paint, by which _PaintLabel avoids overlaps.
    m_LabelBoxes.clear();
    if (HIST_GetTotal() == 0)
        return true;
    // The blocks are clipped above the axis band, which rows scrolled down would otherwise cover.
    const QRectF clip(0, 0, m_Canvas->width(), m_Canvas->height() - _BandHeight());
    if (HIST_HasTaskSwitches())
        _PaintTaskSwitches(p);
    _PaintBlocks(p, clip);
    _PaintAxis(p);
    if (HIST_HasTaskSwitches())
        _PaintTaskSwitchLabels(p);
    _PaintCursors(p);
    if (HasSelectionRect()) {
        p.setPen(GUI_GetSelectionColor(true));
        p.setBrush(QColor(128, 128, 128, 80));
        p.drawRect(QRectF(m_SelLeft, 0, m_SelRight - m_SelLeft, m_Canvas->height() - 2));
    }
    return true;
}

void CTimelineWindow::_PaintTaskSwitches(QPainter& p)
{
    const double left = std::max(0.0, XToPixel(GetDataStart()));
    const double right = std::min(double(m_Canvas->width()), XToPixel(GetDataEnd()));
    p.fillRect(QRectF(left, 0, right - left, m_Canvas->height()), SWITCH_BACKGROUND);
    const U32 n = HIST_GetTaskSwitchCount();
    m_SwitchColumns.clear();
    for (U32 i = 0; i < n; ++i) {
        const double from = PosToPixel(double(HIST_GetTaskSwitchPos(i)));
        // Keeps the columns on the canvas that lie more than 3 pixels from the last one kept;
        // labels are placed at these.
        if (from >= 0 && from < m_Canvas->width() &&
            (m_SwitchColumns.empty() || std::abs(from - m_SwitchColumns.back()) > 3))
            m_SwitchColumns.push_back(std::floor(from));
        // A period runs to the next switch, the last one to the data end. The shading counts from
        // the newest period, so the colours do not swap when older switches are loaded: with 3
        // periods only the middle one is shaded.
        const double to = i + 1 < n ? PosToPixel(double(HIST_GetTaskSwitchPos(i + 1))) : XToPixel(GetDataEnd());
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
    // The visible positions.
    const double first = XToPos(m_ViewStart);
    const double last = XToPos(m_ViewStart + m_Canvas->width() * m_UnitsPerPixel);
    // Width of an average instruction in pixels; it decides whether instruction boundaries are
    // drawn.
    const double instPixels =
        (m_Format == TIMESTAMP_FORMAT_INST_CNT ? 1.0 : _CyclesToX(ITRACE_InstCountToTime(1, TIMESTAMP_FORMAT_CYCLES))) /
        m_UnitsPerPixel;
    const QFontMetrics fm(m_Canvas->font());
    const bool selectedShown = m_Selected.End != 0 && HasFocus();
    const bool backtrace = m_CursorBlock.End != 0 && GUI_IsBacktracePosSelected();
    // Paints one block. It is shared by the level loop and the two repeats on top, so a block
    // looks the same in both.
    auto paint = [&](const HIST_FRAME& f) {
        const QRectF r = GetBlockRect(f);
        const HIST_FUNC* func = HIST_GetFunc(f.Func);
        const bool handler = func && func->Handler;
        const bool selected = selectedShown && _SameBlock(f, m_Selected);
        const bool cursor = backtrace && _SameBlock(f, m_CursorBlock);
        // Selection wins over the backtrace colour, and that over the handler colour.
        const QColor fill = selected  ? GUI_GetSelectionColor(true)
                            : cursor  ? GUI_GetColor(COLOR_PC_BACKTRACE)
                            : handler ? HANDLER_FILL
                                      : GUI_GetShadeColor(2);
        p.setPen(_SameBlock(f, m_Selected) ? BLOCK_OUTLINE.lighter(110) : BLOCK_OUTLINE);
        p.setBrush(fill);
        if (handler)
            p.drawRoundedRect(r, r.height() / 3, r.height() / 3);
        else
            p.drawRect(r);
        // Instruction boundaries once they are 10 pixels apart, at most 1000 each side of the view.
        if (instPixels >= 10) {
            const QPen pen = p.pen();
            p.setPen(fill.darker(120));
            // Limits the loop to the neighbourhood of the view, since a block can span millions of
            // instructions.
            const double from = std::max(double(f.Start) + 1, std::ceil(first) - 1000);
            const double to = std::min(double(f.End) - 1, std::floor(last) + 1000);
            for (double at = from; at <= to; ++at) {
                // Half a pixel puts a one-pixel line on the pixel's centre.
                const double x = std::floor(PosToPixel(at)) + 0.5;
                p.drawLine(QPointF(x, r.bottom() - r.height() / 4), QPointF(x, r.bottom() - 1));
            }
            p.setPen(pen);
        }
        // The name goes into the visible part: centred when it fits, else its end right-aligned.
        const QRectF visible = r.intersected(QRectF(0, r.top(), m_Canvas->width(), r.height()));
        if (visible.width() < 8)
            return;
        QFont font = m_Canvas->font();
        font.setItalic(handler);
        p.setFont(font);
        p.setPen(selected              ? GUI_GetSelectionTextColor(true)
                 : (cursor || handler) ? QColor(Qt::black)
                                       : GUI_GetTextColor(true));
        const QString name = GetFuncName(f.Func);
        // Estimated from the width of a digit, not measured per name: 12 characters at 7 pixels
        // need 84. Right alignment then shows the end of a long name.
        const bool fits = visible.width() >= fm.horizontalAdvance(QLatin1Char('0')) * name.size();
        p.drawText(visible.adjusted(2, 0, -2, 0), (fits ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter, name);
    };
    for (int lvl = 0; lvl < GetLevelCount(); ++lvl) {
        const U8 level = U8(lvl + HIST_GetLowestLevel());
        // Starts at the interval around the left edge instead of at the oldest one. The result is
        // -1 when none begins that early, and the level is then read from its first interval.
        I64 index = HIST_FindInterval(level, U64(std::max(0.0, first)));
        if (index < 0)
            index = 0;
        HIST_FRAME f;
        for (; HIST_GetInterval(lvl, U64(index), &f) == 0 && double(f.Start) <= last; ++index)
            if (double(f.End) >= first)
                paint(f);
    }
    // The selected and the cursor block lie on top.
    if (m_Selected.End != 0)
        paint(m_Selected);
    if (m_CursorBlock.End != 0 && !_SameBlock(m_CursorBlock, m_Selected))
        paint(m_CursorBlock);
    p.restore();
}

QString CTimelineWindow::_FormatDistance(double value, bool group) const
{
    // Zero counts as positive and reads "+0". Negative values get the typographic minus sign, not
    // a hyphen.
    const QString sign = value >= 0 ? QStringLiteral("+") : QString(QChar(0x2212));
    const double magnitude = std::fabs(value);
    if (m_Format == TIMESTAMP_FORMAT_TIME)
        return sign + TextUtil::FormatTimeSpan(U64(std::llround(magnitude)), true, true, group);
    return sign + TextUtil::FormatU64(U64(std::llround(magnitude)), group, group ? QLatin1Char(',') : QChar(0));
}

// The rows of one label: kind 0 is the cursor, 1 the mouse, 2 a time reference. The preference
// holds a bit for each kind, and a cleared bit gives no rows, which _PaintLabel takes as nothing
// to draw.
QList<QPair<QString, QString>> CTimelineWindow::GetCursorLabel(int kind, double x, int refIndex) const
{
    QList<QPair<QString, QString>> rows;
    if (!(SysVars::GetValueByIndex(PREF_TIMELINE_TOOLTIPS) & (1 << kind)) || HIST_GetTotal() == 0)
        return rows;
    // Lines stand inside instructions; their time is the instruction's start.
    const double at = std::floor(XToPos(x));
    // The PC is the last position. Distances are measured from its start, so with instruction
    // counts a line at 989.5 and the PC at 1000 reads 11 with a minus sign.
    const double pc = double(HIST_GetTotal()) - 1;
    if (at >= pc) {
        rows.append({QString(), QStringLiteral("PC")});
        return rows;
    }
    const double t = PosToX(at);
    const double pcTime = PosToX(pc);
    static const char* const words[] = {"Instruction", "Instruction", "Cycle", "Time"};
    const auto refName = [](int i) { return QStringLiteral("REF-") + QString::number(i); };
    if (kind == 2) {
        rows.append({refName(refIndex), _FormatDistance(t - pcTime, false)});
        return rows;
    }
    rows.append({QString::fromLatin1(words[m_Format]), _FormatDistance(t - pcTime, true)});
    // Only the mouse label tells how far the cursor is from it, as cursor minus mouse.
    if (kind == 1)
        rows.append({QStringLiteral("Cursor"), _FormatDistance(PosToX(std::floor(GetCursorPos())) - t, true)});
    for (U64 i = 0; i < ITRACE_GetTimeRefCount(); ++i) {
        const double ref = double(m_Consumed) - 1 - ITRACE_GetTimeRef(i);
        rows.append({refName(int(i)), _FormatDistance(PosToX(ref) - t, true)});
    }
    return rows;
}

// Draws one label beside its line unless it would overlap one already drawn. The order of the
// calls therefore decides which labels survive on a crowded canvas.
void CTimelineWindow::_PaintLabel(QPainter& p, int kind, double pos, int refIndex, const QColor& line)
{
    const auto rows = GetCursorLabel(kind, pos, refIndex);
    if (rows.isEmpty())
        return;
    QFont font = GUI_GetFont(FONT_APP);
    font.setPointSizeF(font.pointSizeF() + 1);
    const QFontMetrics fm(font);
    int left = 0, right = 0;
    for (const auto& row : rows) {
        left = std::max(left, fm.horizontalAdvance(row.first));
        right = std::max(right, fm.horizontalAdvance(row.second));
    }
    const double x = std::floor(XToPixel(pos)) + 0.5;
    QRectF box(x + 12, 6, left + right + 12, rows.size() * fm.height() + 6);
    // A box that would pass the right edge goes to the left of the line instead.
    if (box.right() > m_Canvas->width())
        box.moveRight(x - 13);
    for (const QRectF& other : m_LabelBoxes)
        if (other.intersects(box))
            return;
    m_LabelBoxes.push_back(box);
    const QColor fill = kind == 0   ? GUI_ShiftColor(GUI_GetBaseColor(), 5)
                        : kind == 1 ? GUI_GetBaseColor()
                                    : REFERENCE_LABEL;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(line);
    p.setBrush(fill);
    p.drawRoundedRect(box, 2, 2);
    p.setFont(font);
    p.setPen(GUI_GetTextColor(true));
    const QRectF inner = box.adjusted(6, 3, -6, -3);
    for (int i = 0; i < rows.size(); ++i) {
        const QRectF r(inner.left(), inner.top() + i * fm.height(), inner.width(), fm.height());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, rows[i].first);
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, rows[i].second);
    }
    p.restore();
}

// Draws the lines first and the labels afterwards, so no line crosses a label. The mouse label
// goes first and so gets its place before those of the cursor and the references.
void CTimelineWindow::_PaintCursors(QPainter& p)
{
    const double bottom = m_Canvas->height() - _BandHeight();
    std::vector<double> refs;
    for (U64 i = 0; i < ITRACE_GetTimeRefCount(); ++i)
        refs.push_back(PosToX(double(m_Consumed) - 1 - ITRACE_GetTimeRef(i) + 0.5));
    for (double r : refs)
        DrawCursorLine(p, QPointF(std::floor(XToPixel(r)) + 0.5, bottom), REFERENCE_CURSOR);
    DrawCursorLine(p, QPointF(std::floor(_CursorPixel()) + 0.5, bottom), SAMPLE_CURSOR);
    const double mouse = m_ViewStart + m_Mouse.x() * m_UnitsPerPixel;
    // The hover line is drawn inside the data only and not while the cursor line is being dragged.
    const bool hover = m_Mouse.x() >= 0 && m_Canvas->rect().contains(m_Mouse) && mouse >= GetDataStart() &&
                       mouse < GetDataEnd() && !m_DragCursor;
    const QColor dark = palette().color(QPalette::Dark);
    if (hover)
        DrawCursorLine(p, QPointF(std::floor(XToPixel(mouse)) + 0.5, bottom), dark);
    if (hover)
        _PaintLabel(p, 1, mouse, -1, dark);
    _PaintLabel(p, 0, GetCursor(), -1, SAMPLE_CURSOR);
    for (size_t i = 0; i < refs.size(); ++i)
        _PaintLabel(p, 2, refs[i], int(i), REFERENCE_CURSOR);
}

// The labelled step near four divisions in the axis unit, counted from the cursor's line.
double CTimelineWindow::_AxisStep(int* minor, double* first) const
{
    // The mantissa of the step sets the number of minor divisions, at least 2.
    int mantissa = 0;
    double step = TextUtil::GetNiceStep(4 * DIVISION_PIXELS * m_UnitsPerPixel, true, &mantissa);
    if (step <= 0)
        step = 4 * DIVISION_PIXELS * m_UnitsPerPixel;
    *minor = std::max(2, mantissa);
    // Steps are counted from the cursor, so the labels read as distances from it. With the view at
    // 1000, the cursor at 1730 and a step of 200, the first step lies at 930, at or before the
    // left edge.
    const double cursor = m_ViewStart + _CursorPixel() * m_UnitsPerPixel;
    *first = cursor + std::floor((m_ViewStart - cursor) / step) * step;
    return step;
}

// Counts and cycles with a 1000-step prefix, nanoseconds as a time.
QString CTimelineWindow::_AxisLabel(double value) const
{
    const I64 magnitude = std::llround(std::fabs(value));
    return (value >= 0 ? QStringLiteral("+") : QStringLiteral("-")) +
           (m_Format == TIMESTAMP_FORMAT_TIME ? TextUtil::FormatTime(magnitude, -1)
                                              : TextUtil::FormatWithUnit(magnitude, -1, false, false, UNIT_KIND_SCALE));
}

QList<QPair<double, QString>> CTimelineWindow::GetAxisLabels() const
{
    QList<QPair<double, QString>> labels;
    if (SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT) == 0 || m_UnitsPerPixel <= 0)
        return labels;
    int minor = 0;
    double first = 0;
    const double step = _AxisStep(&minor, &first);
    const double cursor = m_ViewStart + _CursorPixel() * m_UnitsPerPixel;
    for (int i = 0; i < 1000; ++i) {
        const double at = first + i * step;
        const double x = XToPixel(at);
        // One step beyond the right edge is still included, because the centred text may reach
        // into the view.
        if (x > m_Canvas->width() + step / m_UnitsPerPixel)
            break;
        // Rounding to a whole number of steps removes the error of the repeated steps: 930 against
        // a cursor at 1730 gives -4 and the label -800. Step 0 is the cursor's own line and gets
        // no label.
        const double k = std::round((at - cursor) / step);
        if (k != 0)
            labels.append({x, _AxisLabel(k * step)});
    }
    return labels;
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
    int minor = 0;
    double first = 0;
    const double step = _AxisStep(&minor, &first);
    const double stepPixels = step / m_UnitsPerPixel;
    // The grid lines end a little above the band, by 0.4 of the font height.
    const double gridBottom = rect.top() - 0.4 * m_Canvas->fontMetrics().height();
    const QColor grid = GUI_ShiftColor(GUI_GetBaseColor(), 30);
    // Minor ticks between all steps, the cursor's included.
    p.setPen(GUI_GetTextColor(true));
    double x = XToPixel(first);
    for (int i = 0; i < 1000 && x <= m_Canvas->width() + stepPixels; ++i, x += stepPixels)
        for (int j = 1; j < minor; ++j) {
            // The division marks between two labels: 200 pixels with 5 divisions give a tick every
            // 40.
            const double mx = x + j * stepPixels / minor;
            p.drawLine(QPointF(mx, rect.top()), QPointF(mx, rect.top() + band * 0.25));
        }
    for (const auto& label : GetAxisLabels()) {
        x = label.first;
        p.setPen(grid);
        p.drawLine(QPointF(x, 0), QPointF(x, gridBottom));
        p.setPen(GUI_GetTextColor(true));
        p.drawLine(QPointF(x, rect.top()), QPointF(x, rect.top() + band * 0.33));
        // The width is needed to centre the text on its tick.
        const double w = p.fontMetrics().horizontalAdvance(label.second);
        p.drawText(QPointF(x - w / 2, rect.top() + band / 2.0 + band / 3.0), label.second);
    }
}
