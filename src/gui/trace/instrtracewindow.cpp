/*
 * Shows the recorded instructions as a scrollable list, grouped into function blocks with the
 * newest instruction at the bottom. Device events start the read timer, whose read puts a batch
 * into the ITRACE store; the work timer then copies the store into m_Blocks step by step and asks
 * for another read while the view needs more rows. Row 0 is the current PC and has no store item,
 * so row n stands for store index n - 1. Block offsets count upwards from the newest row, and
 * painting, hit testing and scrolling share that geometry. State outside the repaint snapshot
 * needs m_Snapshot cleared when it changes.
 */
#include "gui/trace/instrtracewindow.h"

#include "gui/trace/instrtraceexportdialog.h"
#include "gui/trace/itrace.h"
#include "gui/trace/itraceexport.h"
#include "gui/trace/tracesource.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/backtrace.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "symbols/srcloc.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// The id that OnEmptyWindowButtonClicked hands to ACTION_Perform; it has to agree with the id in
// the action registry.
enum
{
    ID_TOOLS_TRACE_SETTINGS = 29,
};

// Starting a running QTimer begins its delay again, so several steps or halts less than 100 ms
// apart lead to one read, after the last of them.
constexpr int READ_DELAY_MS = 100;
// One work pass copies at most this many rows, which bounds how long the GUI thread is held before
// other events get their turn.
constexpr U32 WORK_STEP_ROWS = DEVICE_TRACE_READ_ITEMS;
// Source labels look this many rows ahead for a line text.
constexpr int LABEL_LOOKAHEAD = 1000;

// Null until SetTimelineOpenFunc is called, and null counts as closed. An open timeline keeps the
// read timer working even while this window is hidden or disabled.
bool (*g_TimelineOpen)() = nullptr;

// The trace store as the framework's backtrace position looks rows up.
class CGuiTraceStore : public IGuiInstrTrace
{
public:
    // Counts store items without the PC row, so it is one less than m_Blocks.NumRows() once the
    // whole store is shown.
    U64 GetItemCount() override { return ITRACE_GetItemCount(); }
    U32 GetItemWord(U64 k) override { return ITRACE_GetItem(k); }
};
// The constructor hands out this object's address and the destructor withdraws it. Static storage
// keeps the pointer valid in between.
CGuiTraceStore g_GuiTraceStore;

bool _IsTimelineOpen() { return g_TimelineOpen && g_TimelineOpen(); }

bool _Pref(int id) { return SysVars::GetValueByIndex(id) != 0; }

// The trace's time stamps need trace pins; the other sources give addresses only.
bool _WantTimestamps()
{
    return SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 0 &&
           SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_PINS;
}

// A block whose addresses belong to no known function has a null handle. It gets a fixed text
// here, so headers and the last label fallback can pass the handle on unchecked.
QString _FuncName(ELF_SYM_HANDLE func)
{
    return func ? ELFAPI_GetSymName(func, 0).trimmed() : QStringLiteral("<unknown>");
}

// The source line text of a location, read from its document (opened in the background when needed).
QString _LineText(const CSrcLoc& loc)
{
    QString text = loc.GetLineText();
    if (text.isEmpty()) {
        // The second attempt can still come back empty while the document is being opened.
        // PaintBlock then falls back to a symbol or function name for this paint.
        loc.GetDocument(true);
        text = loc.GetLineText();
    }
    return text.trimmed();
}

} // namespace

void CInstrTraceWindow::SetTimelineOpenFunc(bool (*func)()) { g_TimelineOpen = func; }

// The order of the steps matters. The form comes first because SetFont uses the canvas, the scroll
// bars and the icon bar; actions and timers must exist before ConnectSignals takes their pointers;
// Reset comes last, when line heights are known and the signals are connected.
CInstrTraceWindow::CInstrTraceWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Instruction Trace"))
{
    setObjectName(QStringLiteral("InstrTraceWindow"));
    setWindowTitle(QStringLiteral("Instruction Trace"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("function.png")));
    // The base class is told not to clear on hide or disconnect. Hiding is handled in
    // OnVisibilityChanged, which clears the view itself and rebuilds it from the store.
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    ITRACE_SetMsgFunc(ITRACE_MsgCallback);
    GUIHOST_SetInstrTrace(&g_GuiTraceStore);
    CreateForm();
    CreateActions();
    m_ReadTimer = new CTimer(this);
    m_ReadTimer->setSingleShot(true);
    m_ReadTimer->setInterval(READ_DELAY_MS);
    m_WorkTimer = new CTimer(this);
    m_WorkTimer->setSingleShot(true);
    m_WorkTimer->setInterval(1);
    m_RepaintTimer = new CTimer(this);
    m_RepaintTimer->setSingleShot(true);
    m_RepaintTimer->setInterval(50);
    // SetFont takes a non-const reference, hence the named local. Both fonts are needed before the
    // first layout: the code font sets the row height m_L, the application font the header height
    // m_H.
    QFont code = GUI_GetFont(FONT_ASM_CODE);
    SetFont(FONT_ASM_CODE, code);
    QFont app = GUI_GetFont(FONT_APP);
    SetFont(FONT_APP, app);
    ConnectSignals();
    ACTION_LinkWidgetActions(this);
    Reset();
    emit ContentChanged();
}

// The device listener goes first, so that no device event reaches a partly destroyed window. The
// callback and the store pointer set by the constructor are taken back as well.
CInstrTraceWindow::~CInstrTraceWindow()
{
    UnregisterDeviceListener();
    ACTION_UnlinkWidgetActions(this);
    ITRACE_SetMsgFunc(nullptr);
    GUIHOST_SetInstrTrace(nullptr);
}

void CInstrTraceWindow::CreateForm()
{
    resize(468, 543);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    central->setAutoFillBackground(true);
    auto* grid = new QGridLayout(central);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_Canvas = new QWidget(central);
    m_Canvas->setObjectName(QStringLiteral("canvasWidget"));
    m_Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_Canvas->setCursor(Qt::IBeamCursor);
    // Without tracking, Qt sends move events only while a button is held, and the event filter
    // could not switch the cursor over the expand boxes.
    m_Canvas->setMouseTracking(true);
    m_Canvas->setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase an opaque widget before painting. OnPaint therefore has to fill the whole
    // canvas itself, margins included, or old pixels would stay.
    m_Canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    // This policy makes Qt emit customContextMenuRequested, which ConnectSignals turns into
    // OnContextMenuRequested.
    m_Canvas->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(m_Canvas, 0, 0);
    m_VScroll = new QScrollBar(Qt::Vertical, central);
    m_VScroll->setObjectName(QStringLiteral("verticalScrollBar"));
    // Neither scroll bar takes the focus, so a click on one leaves the arrow keys and the focused
    // selection colour with the canvas.
    m_VScroll->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(m_VScroll, 0, 1);
    m_HScroll = new QScrollBar(Qt::Horizontal, central);
    m_HScroll->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_HScroll->setFocusPolicy(Qt::NoFocus);
    m_HScroll->hide();
    grid->addWidget(m_HScroll, 1, 0);
    auto* spacer = new QFrame(central);
    spacer->setObjectName(QStringLiteral("spacerFrame"));
    spacer->setAutoFillBackground(true);
    spacer->setFrameShape(QFrame::NoFrame);
    spacer->hide();
    // Fills the grid cell where the two scroll bars would meet; it starts hidden, as the
    // horizontal bar does.
    m_Spacer = spacer;
    grid->addWidget(spacer, 1, 1);
    setCentralWidget(central);
    // Focus given to the window goes to the canvas, whose key events the event filter reads.
    setFocusProxy(m_Canvas);
    m_Marks = new CSideBar(this);
    m_Marks->hide();
    m_Marks->LoadIcons();
}

void CInstrTraceWindow::CreateActions()
{
    // Rows count back in time, so the "last" row of a block is its oldest instruction. That is
    // where the function was entered, which is why the action that selects it is labelled Block
    // Start and the other one Block End.
    actionITraceGotoLastInstr =
        GUI_MakeAction(this, "actionITraceGotoLastInstr", QStringLiteral("Block &Start"),
                       QStringLiteral("Scrolls to the last instruction of the current function"), QString(), QString(),
                       false, "double-arrow-up.png");
    actionITraceGotoFirstInstr =
        GUI_MakeAction(this, "actionITraceGotoFirstInstr", QStringLiteral("Block E&nd"),
                       QStringLiteral("Scrolls to the first instruction of the current function"), QString(), QString(),
                       false, "double-arrow-down.png");
    actionITraceExport = GUI_MakeAction(this, "actionITraceExport", QStringLiteral("&Export..."),
                                        QStringLiteral("Export"), QString(), QString(), false, "drive-download.png");
    actionTraceExportCSV =
        GUI_MakeAction(this, "actionTraceExportCSV", QStringLiteral("Export CS&V..."), QStringLiteral("Export CSV"),
                       QString(), QString(), false, "drive-download.png");
    actionITraceCollapseAll =
        GUI_MakeAction(this, "actionITraceCollapseAll", QStringLiteral("C&ollapse All"), QStringLiteral("Collapse All"),
                       QString(), QString(), false, "toggle-small-all.png");
    actionITraceExpandAll = GUI_MakeAction(this, "actionITraceExpandAll", QStringLiteral("E&xpand All"), QString(),
                                           QString(), QString(), false, "toggle-small-expand-all.png");
    actionITraceShowInstEnc = GUI_MakeAction(this, "actionITraceShowInstEnc", QStringLiteral("&Instruction Encodings"),
                                             QStringLiteral("Show Instruction Encodings"), QString(), QString(), true);
    actionITraceToggleTimeRef = GUI_MakeAction(this, "actionITraceToggleTimeRef", QStringLiteral("Toggle Re&ference"),
                                               QStringLiteral("Toggle Time Reference"), QString(), QString());
    actionITraceClearTimeRefs =
        GUI_MakeAction(this, "actionITraceClearTimeRefs", QStringLiteral("Clear &All References"),
                       QStringLiteral("Clear all Time References"), QString(), QString());
    actionITraceGotoTimeRef = GUI_MakeAction(this, "actionITraceGotoTimeRef", QStringLiteral("&Go To Reference"),
                                             QStringLiteral("Go To Time Reference"), QString(), QString());
    // Limits the shortcut to the time this window or one of its children has the focus, so other
    // windows can use the same keys.
    actionITraceGotoTimeRef->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    for (QAction* a : {actionITraceGotoLastInstr, actionITraceGotoFirstInstr, actionITraceExport, actionTraceExportCSV,
                       actionITraceCollapseAll, actionITraceExpandAll, actionITraceShowInstEnc,
                       actionITraceToggleTimeRef, actionITraceClearTimeRefs, actionITraceGotoTimeRef})
        addAction(a);
}

// The base's own signals are connected by its constructor: once more would run each of their slots twice.
void CInstrTraceWindow::ConnectSignals()
{
    connect(m_ReadTimer, &QTimer::timeout, this, &CInstrTraceWindow::OnReadTimerTimeout);
    connect(m_WorkTimer, &QTimer::timeout, this, &CInstrTraceWindow::OnWorkTimerTimeout);
    connect(m_RepaintTimer, &QTimer::timeout, this, &CInstrTraceWindow::RepaintIfRequired);
    connect(m_VScroll, &QScrollBar::actionTriggered, this, &CInstrTraceWindow::OnScrollBarActionTriggered);
    connect(m_VScroll, &QScrollBar::valueChanged, this, &CInstrTraceWindow::OnScrollBarValueChanged);
    connect(m_HScroll, &QScrollBar::valueChanged, this, &CInstrTraceWindow::OnScrollBarValueChanged);
    connect(actionITraceGotoLastInstr, &QAction::triggered, this, &CInstrTraceWindow::OnActionSelectLastInstrTriggered);
    connect(actionITraceGotoFirstInstr, &QAction::triggered, this,
            &CInstrTraceWindow::OnActionSelectFirstInstrTriggered);
    connect(actionITraceExport, &QAction::triggered, this, &CInstrTraceWindow::OnActionExportTriggered);
    connect(actionTraceExportCSV, &QAction::triggered, this, &CInstrTraceWindow::OnActionExportCSVTriggered);
    connect(actionITraceCollapseAll, &QAction::triggered, this, &CInstrTraceWindow::CollapseAll);
    connect(actionITraceExpandAll, &QAction::triggered, this, &CInstrTraceWindow::ExpandAll);
    connect(actionITraceShowInstEnc, &QAction::triggered, this, &CInstrTraceWindow::OnActionShowInstEncodingsTriggered);
    connect(actionITraceToggleTimeRef, &QAction::triggered, this, &CInstrTraceWindow::OnActionToggleTimeRefTriggered);
    connect(actionITraceClearTimeRefs, &QAction::triggered, this, &CInstrTraceWindow::OnActionClearAllTimeRefs);
    connect(actionITraceGotoTimeRef, &QAction::triggered, this, &CInstrTraceWindow::OnActionGotoTimeRefTriggered);
    // The position arrives in canvas coordinates and is mapped to the window, because
    // OnContextMenuRequested calls mapToGlobal on the window.
    connect(m_Canvas, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { OnContextMenuRequested(m_Canvas->mapTo(this, p)); });
    installEventFilter(this);
    // Mouse, wheel, key and resize handling of the canvas goes through eventFilter. Without this
    // line the canvas would paint but not react.
    m_Canvas->installEventFilter(this);
}

// ---------------------------------------------------------------- state

void CInstrTraceWindow::Init()
{
    if (IsVisible() && IsEnabled())
        m_WorkTimer->start();
}

void CInstrTraceWindow::Clear()
{
    Reset();
    emit ContentChanged();
}

// Empties the view but leaves the store alone, so the next work pass can build the blocks again.
// The content width has to be dropped too: OnPaint only ever widens it, and an old long line would
// keep the horizontal bar.
void CInstrTraceWindow::Reset()
{
    m_Blocks.Reset();
    m_Selection = ITRACE_ITEM();
    m_ContentWidth = 0;
    m_Snapshot.clear();
    // The ranges shrink to the empty content before the values are set to 0, the position at which
    // the newest rows show.
    UpdateScrollBars();
    m_VScroll->setValue(0);
    m_HScroll->setValue(0);
    Repaint();
}

// While the canvas is hidden, updating it would paint nothing, so the window itself is repainted
// instead.
void CInstrTraceWindow::Repaint()
{
    if (m_Canvas->isVisible())
        m_Canvas->update();
    else
        update();
}

// Timers, scrolling and selection call this freely; the text comparison turns repeated calls
// without a visible change into nothing. Just the newest block's expanded flag is part of it, and
// fonts, breakpoints and the time stamp format are not. Code that changes those calls Repaint, or
// clears m_Snapshot so that the next comparison fails.
void CInstrTraceWindow::RepaintIfRequired()
{
    // What the view shows; nothing is painted while it stays the same.
    const QString snapshot = QString::asprintf(
        "%d %u %llu %d %d %d %d %d %d %d %d %d", m_Blocks.Count(), m_Blocks.NumRows(),
        (unsigned long long)ITRACE_GetTimeRefCount(), m_VScroll->value(), m_HScroll->value(), m_Selection.Block,
        m_Selection.Row, m_Canvas->width(), m_Canvas->height(), int(GUI_IsBacktracePosSelected()),
        int(m_Blocks.Count() ? m_Blocks.At(0).IsExpanded : 0), int(_Pref(PREF_SHOW_ENCODINGS_ITRACE)));
    if (snapshot == m_Snapshot)
        return;
    m_Snapshot = snapshot;
    m_Canvas->update();
}

// Device buffer, store and view are emptied together. If the store kept its items, the next work
// pass would copy them straight back into the view.
void CInstrTraceWindow::ClearData()
{
    if (CDevice::Instance()->IsConnected())
        CDevice::Instance()->FlushSimpleInstTraceBufferAsync();
    ITRACE_Clear();
    Clear();
}

// The number includes the PC row, so it is one more than the store items shown.
QString CInstrTraceWindow::GetStatusText()
{
    return QStringLiteral("Instruction trace: ") +
           TextUtil::FormatWithUnit(I64(m_Blocks.NumRows()), -1, false, false, UNIT_KIND_SCALE) +
           QStringLiteral(" instructions");
}

// A started trace counts as content even with no rows yet, so the window does not offer its
// settings button while data may still arrive. An unsupported source counts as empty even if old
// blocks are left.
bool CInstrTraceWindow::IsEmpty()
{
    if (!TRACE_IsSourceSupported())
        return true;
    if (CDevice::Instance()->IsTraceStarted())
        return false;
    return m_Blocks.Count() == 0;
}

QString CInstrTraceWindow::GetEmptyWindowText(DEBUG_STATES) { return TRACE_GetEmptyWindowText(); }

QString CInstrTraceWindow::GetEmptyWindowButtonText(DEBUG_STATES) { return TRACE_GetEmptyWindowButtonText(); }

void CInstrTraceWindow::OnEmptyWindowButtonClicked() { ACTION_Perform(ID_TOOLS_TRACE_SETTINGS); }

// The two actions that need an existing reference are hidden while there is none. Toggling and
// clearing references call this again so that the menu follows.
void CInstrTraceWindow::UpdateActions()
{
    CWindow::UpdateActions();
    actionITraceShowInstEnc->setChecked(_Pref(PREF_SHOW_ENCODINGS_ITRACE));
    const bool refs = ITRACE_GetTimeRefCount() > 0;
    actionITraceClearTimeRefs->setVisible(refs);
    actionITraceGotoTimeRef->setVisible(refs);
}

int CInstrTraceWindow::TimestampFormat() const { return int(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT)); }

QString CInstrTraceWindow::GetTimeStampDisplayStr(I64 storeIndex, bool grouped, U32& flags)
{
    return ITRACE_GetTimeStampText(storeIndex, TimestampFormat(), grouped, &flags);
}

void CInstrTraceWindow::SetPreference(int id, I64 value)
{
    CWindow::SetPreference(id, value);
    // PaintRow shows this text where a row holds a marker instead of an address. It is split in
    // the middle when the separator preference is on, as the hex addresses are.
    if (id == PREF_HEX_BLOCK_SEPARATOR)
        m_UnknownAddrText = value ? QStringLiteral("????") + TextUtil::GetHexBlockSeparator() + QStringLiteral("????")
                                  : QStringLiteral("????????");
    UpdateActions();
    // A preference such as the time stamp format is not part of the snapshot, so the old one must
    // not suppress the next repaint.
    m_Snapshot.clear();
    Repaint();
}

void CInstrTraceWindow::SetFont(int id, QFont& font)
{
    if (id == FONT_ASM_CODE) {
        const QFontMetrics fm(font);
        // Row hit testing and painting divide by m_L, so it must not become 0. The digit width m_W
        // converts character counts to pixels, which takes a fixed-pitch font for granted.
        m_L = std::max(1, fm.height());
        m_W = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
        m_M = m_L;
        m_Canvas->setFont(font);
        m_Marks->ScaleIcons(std::max(1, m_L - 5));
    } else if (id == FONT_APP) {
        m_F = QFontMetrics(font).height();
        // Block headers use the application font and get 3 pixels more than its height: a 16-pixel
        // font gives 19-pixel headers.
        m_H = m_F + 3;
    } else
        return;
    // Row or header heights have changed, so the offsets of all blocks are computed again from the
    // newest one on. Other font ids have already returned.
    Relayout(0);
    m_Snapshot.clear();
    Repaint();
}

// ---------------------------------------------------------------- reading

void CInstrTraceWindow::StartPeriodicReads()
{
    if ((IsVisible() && IsEnabled()) || _IsTimelineOpen())
        m_ReadTimer->start();
}

void CInstrTraceWindow::OnReadTimerTimeout()
{
    if (!(IsVisible() && IsEnabled()) && !_IsTimelineOpen())
        return;
    ReadData();
    // The work pass runs whether or not a read was queued, so items already in the store are shown
    // even when the device refuses the read.
    m_WorkTimer->start();
}

void CInstrTraceWindow::ReadData()
{
    CDevice* device = CDevice::Instance();
    // One read at a time; the probe refuses reads while the target runs.
    if (m_ReadPending || !device->IsConnected() || !device->IsHalted())
        return;
    // A negative result means that nothing was queued and no answer will come. Setting the flag in
    // that case would block later reads until the next halt, step or reset.
    if (device->ReadSimpleInstTraceAsync(_WantTimestamps()) >= 0)
        m_ReadPending = true;
}

void CInstrTraceWindow::OnDeviceReadInstTraceDone(U32, U32 count, U32, U32 restarted, void* addrs, void* stamps,
                                                  U32 numStamps)
{
    m_ReadPending = false;
    m_LastReadCount = count;
    // An empty answer does not start the work timer, which ends the chain of read, work pass and
    // next read.
    if (count == 0 || !addrs)
        return;
    // The store takes the new batch at once, while the blocks are still the old ones. The flag
    // makes the next work pass drop them before it compares row and item counts.
    if (restarted)
        m_ResetPending = true;
    // Without stamps the count passed is 0, whatever numStamps says, so it cannot disagree with
    // the null pointer.
    ITRACE_AddBatch(restarted != 0, count, static_cast<const U32*>(addrs), stamps ? I64(numStamps) : 0,
                    static_cast<ITRACE_TS_ENTRY*>(stamps));
    if (IsOpen() && IsEnabled())
        m_WorkTimer->start();
}

void CInstrTraceWindow::_ForgetCancelledRead()
{
    // A run, step or reset cancels a queued read without an answer; reads are queued only while the target
    // is halted, so at the next halt none can still be on its way.
    m_ReadPending = false;
}

void CInstrTraceWindow::OnDeviceReadInstTraceFailed(U32)
{
    m_ReadPending = false;
    // A failed read ends a read-until wait like an empty one.
    m_LastReadCount = 0;
}

// Tells whether another read is worthwhile. It is while the store has room and either the rows do
// not fill the view yet, ReadDataUntil waits for more, or the focused view is scrolled up to the
// oldest block. A hidden window never asks.
bool CInstrTraceWindow::IsMoreDataNeeded() const
{
    auto* self = const_cast<CInstrTraceWindow*>(this);
    if (!self->IsVisible() || ITRACE_GetItemCount() >= ITRACE_GetMaxItems())
        return false;
    // UpdateScrollBars hides the bar while the content fits the view, so a hidden bar means there
    // is space left for rows.
    if (m_VScroll->isHidden() || ITRACE_GetItemCount() < m_ReadTarget)
        return true;
    if (!self->HasFocus() || m_Blocks.Count() == 0)
        return false;
    const ITRACE_BLOCK& oldest = m_Blocks.At(m_Blocks.Count() - 1);
    const I64 top = oldest.YOffset + m_Blocks.BlockHeight(oldest, m_H, m_L);
    // With the oldest block's top at offset 1000 and a view of 400 pixels, more rows are wanted
    // from scroll value 600 on.
    return top <= I64(m_VScroll->value()) + ViewHeight();
}

// Moves one step of items from the store into the blocks. A full step starts the timer again and
// returns, since more may be waiting; a short one means the view has caught up, and then another
// read may be asked for.
void CInstrTraceWindow::OnWorkTimerTimeout()
{
    if (m_ResetPending) {
        m_ResetPending = false;
        Reset();
    }
    const U64 count = ITRACE_GetItemCount();
    // Rows shown less the PC row gives the next store index to copy: with 501 rows, indices 0 to
    // 499 are shown and copying goes on at 500. With no rows at all it starts at 0.
    const U64 first = m_Blocks.NumRows() > 0 ? m_Blocks.NumRows() - 1 : 0;
    const U64 last = std::min<U64>(first + WORK_STEP_ROWS, count);
    if (first < last) {
        // Allocated once and reused by later passes; the timer runs this on the GUI thread, so two
        // passes cannot share it at the same time.
        static std::vector<U32> buffer(WORK_STEP_ROWS);
        const I64 c = ITRACE_CopyItems(first, I64(last - first), buffer.data());
        if (c > 0) {
            const bool visible = IsVisible();
            // The PC row must be added before any store item, or every row number would be off by
            // one against the store. It is also selected, so the arrow keys have a starting point.
            if (m_Blocks.NumRows() == 0 && visible) {
                const U32 pc = U32(CDevice::Instance()->GetPC());
                AddRows(1, &pc);
                m_Selection = ITRACE_ITEM{0, 0};
            }
            if (visible)
                AddRows(U32(c), buffer.data());
            if (U64(c) >= WORK_STEP_ROWS) {
                m_WorkTimer->start();
                return;
            }
        }
    }
    if (IsMoreDataNeeded())
        ReadData();
}

// Blocks until the view holds n rows or no more can come, keeping the window alive by running
// events in between. The reads and work passes are the usual ones; this loop starts one whenever
// neither a read nor a timer is under way.
void CInstrTraceWindow::ReadDataUntil(U64 n)
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsTraceStarted() || m_Blocks.NumRows() >= n)
        return;
    m_ReadTarget = n;
    // Any value but 0 lets the loop start. A later 0, from an empty or failed read, ends it.
    m_LastReadCount = 1;
    // The progress bar takes int values, so larger counts are capped instead of wrapping to
    // negative numbers.
    CStatusBar::ProgressStart(int(std::min<U64>(m_Blocks.NumRows(), 0x7FFFFFFF)), int(std::min<U64>(n, 0x7FFFFFFF)),
                              QStringLiteral("Loading instruction trace data"));
    StartPeriodicReads();
    // StartPeriodicReads does nothing for a hidden window without an open timeline, so the first
    // read is then made directly.
    if (!m_ReadTimer->isActive()) {
        ReadData();
        m_WorkTimer->start();
    }
    while (m_Blocks.NumRows() < n && m_LastReadCount != 0) {
        // A read that fails (the target runs, the connection is gone) or a store that is full and shown ends
        // the wait: the rows cannot grow any more.
        if (!device->IsConnected() || !device->IsHalted())
            break;
        const U64 count = ITRACE_GetItemCount();
        // A full store of count items shows as count + 1 rows, the PC row being the extra one.
        if (count >= ITRACE_GetMaxItems() && m_Blocks.NumRows() >= count + 1)
            break;
        if (!m_ReadPending && !m_ReadTimer->isActive() && !m_WorkTimer->isActive()) {
            // A new read makes sense once the whole store is shown; otherwise the items already
            // there are copied first.
            if (m_Blocks.NumRows() >= count + 1)
                ReadData();
            else
                m_WorkTimer->start();
        }
        // Read answers and timers arrive through these events, so the loop could not advance
        // without them. User input is held back, so a key or click cannot start a second export
        // inside this one.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        CStatusBar::ProgressStep(int(std::min<U64>(m_Blocks.NumRows(), 0x7FFFFFFF)));
    }
    CStatusBar::ProgressEnd();
    m_ReadTarget = 0;
}

// Appends rows at the old end of the list. Updates stay off until the blocks, offsets and scroll
// range agree, so no half-finished state is painted.
void CInstrTraceWindow::AddRows(U32 n, const U32* addrs)
{
    if (!IsEnabled() || n == 0)
        return;
    const bool wasEmpty = m_Blocks.Count() == 0;
    setUpdatesEnabled(false);
    // New rows may extend the last block instead of opening a new one, so the layout starts at
    // that block: with 5 blocks it starts at index 4. Blocks before it are newer and keep their
    // offsets.
    const int before = std::max(0, m_Blocks.Count() - 1);
    m_Blocks.AddRows(n, addrs, m_NewBlocksCollapsed);
    Relayout(before);
    // The change from empty to filled matters to ContentChanged listeners; further rows change
    // just the status text.
    if (wasEmpty)
        emit ContentChanged();
    emit StatusTextChanged();
    UpdateScrollBars();
    if (wasEmpty)
        m_VScroll->setValue(0);
    setUpdatesEnabled(true);
    RepaintIfRequired();
}

// ---------------------------------------------------------------- device events

void CInstrTraceWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CWindow::OnDeviceConnectDone(mode);
    update();
    UpdateActions();
}

void CInstrTraceWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    if (IsEmpty())
        update();
    UpdateActions();
}

void CInstrTraceWindow::OnDeviceHaltDone(U32, HALT_REASONS)
{
    // The pending flag has to be cleared before the timer fires, or ReadData would still see a
    // read in progress and return.
    _ForgetCancelledRead();
    StartPeriodicReads();
    RepaintIfRequired();
}

// A step arrives as its own event and not as a halt, so it repeats the same two steps before the
// base class handles it.
void CInstrTraceWindow::OnDeviceStepped(U32 pc)
{
    _ForgetCancelledRead();
    StartPeriodicReads();
    CWindow::OnDeviceStepped(pc);
}

void CInstrTraceWindow::OnDeviceResetDone(U32, RESET_MODES mode)
{
    if (int(mode) == 3 || int(mode) == 5)
        return;
    // The rows and the selection belong to the time before the reset. Clearing them also makes the
    // next work pass take row 0 from the new PC.
    _ForgetCancelledRead();
    Clear();
    StartPeriodicReads();
    RepaintIfRequired();
}

void CInstrTraceWindow::OnDeviceStartInstTraceDone()
{
    ITRACE_Clear();
    emit ContentChanged();
}

void CInstrTraceWindow::OnDeviceStartInstTraceFailed()
{
    CDevice* device = CDevice::Instance();
    // The flag limits the error to one message, since a failing start may be repeated. Disabled
    // tracing reports nothing.
    if (device->IsTraceEnabled() && !m_StartErrorReported) {
        LOG_ErrorMsg(QStringLiteral("Instruction trace could not be started: ") +
                     QString::fromUtf8(device->GetErrorMsg(DEVICE_ERR_INST_TRACE)));
        m_StartErrorReported = true;
    }
    emit ContentChanged();
}

void CInstrTraceWindow::OnDeviceDisableInstTraceDone() { emit ContentChanged(); }
void CInstrTraceWindow::OnDeviceStopInstTraceDone() { emit ContentChanged(); }
void CInstrTraceWindow::OnDeviceHWCapabilityChanged(U32, U32) { emit ContentChanged(); }
void CInstrTraceWindow::OnDeviceBPStateChanged() { Repaint(); }
void CInstrTraceWindow::OnDeviceTPStateChanged() { Repaint(); }

void CInstrTraceWindow::OnVisibilityChanged(bool visible)
{
    // The view is rebuilt from the store whenever it shows again.
    Clear();
    if (visible)
        m_WorkTimer->start();
}

// ---------------------------------------------------------------- geometry

QRect CInstrTraceWindow::ContentRect() const { return m_Canvas->rect().adjusted(3, 2, -3, -4); }

int CInstrTraceWindow::ViewHeight() const { return m_Canvas->height(); }

// Offsets grow from block 0 upwards, so a change in one block moves it and the older ones after
// it. Callers pass the first block that changed.
void CInstrTraceWindow::Relayout(int from)
{
    m_Blocks.Relayout(from, m_H, m_L);
    UpdateScrollBars();
}

// Turns an offset counted upwards into a y coordinate counted downwards. With the content's bottom
// at 295 and scroll value 0, the newest block ends at 295 - 0 - 4 = 291; a scroll value of 100
// moves it down to 391, below the view.
int CInstrTraceWindow::BlockBottom(const ITRACE_BLOCK& b) const
{
    return int(I64(ContentRect().bottom()) + m_VScroll->value() - b.YOffset - 4);
}

QRect CInstrTraceWindow::GetItemRect(ITRACE_ITEM item) const
{
    if (item.Block < 0 || item.Block >= m_Blocks.Count())
        return QRect();
    const ITRACE_BLOCK& b = m_Blocks.At(item.Block);
    const QRect cr = ContentRect();
    const int bottom = BlockBottom(b);
    const int height = m_Blocks.BlockHeight(b, m_H, m_L);
    // A pinned header is reported where it is drawn, at the top of the view, so clicks on its
    // expand box are measured against the visible place.
    if (item.Row < 0)
        return item.Block == FindPinnedBlock() ? PinnedHeaderRect()
                                               : QRect(cr.left(), bottom - height + 1, cr.width(), m_H);
    // Rows stack upwards from the block's bottom. With bottom 291 and m_L 16, row 0 covers y 276
    // to 291 and row 2 covers 244 to 259.
    return QRect(cr.left(), bottom - m_L * (item.Row + 1) + 1, cr.width(), m_L);
}

// Converts a block and row pair to the number counted over all blocks; a header or an item outside
// the blocks gives -1. Subtract 1 from the result for the store index.
I64 CInstrTraceWindow::GetRowNumber(ITRACE_ITEM item) const
{
    if (item.Block < 0 || item.Block >= m_Blocks.Count() || item.Row < 0)
        return -1;
    const ITRACE_BLOCK& b = m_Blocks.At(item.Block);
    if (size_t(item.Row) >= b.Addrs.size())
        return -1;
    return I64(b.FirstRow) + item.Row;
}

// Returns false and leaves *addr untouched when the row is not in the blocks.
bool CInstrTraceWindow::GetRowAddr(U64 row, U32* addr) const
{
    const ITRACE_ITEM item = m_Blocks.FindRow(row);
    if (item.Block < 0)
        return false;
    *addr = m_Blocks.At(item.Block).Addrs[size_t(item.Row)];
    return true;
}

ITRACE_ITEM CInstrTraceWindow::ItemAt(QPoint pos) const
{
    if (m_Blocks.Count() == 0)
        return {};
    const int pinned = FindPinnedBlock();
    // The pinned header lies over rows, so it is tested before them. The 2-pixel border catches
    // clicks just beside it.
    if (pinned >= 0 && PinnedHeaderRect().adjusted(-2, -2, 2, 2).contains(pos))
        return {pinned, -1};
    // The inverse of BlockBottom: content bottom 295, scroll value 0 and a click at y 250 give
    // offset 41, and with m_L 16 that is row 2 of the newest block.
    const I64 y = I64(ContentRect().bottom()) + m_VScroll->value() - 4 - pos.y();
    const int start = m_Blocks.FindBlockAtOffset(y);
    // One block on either side is tried as well, so the exact test below decides and not the
    // search alone.
    for (int i = std::max(0, start - 1); i < std::min(m_Blocks.Count(), start + 2); ++i) {
        const ITRACE_BLOCK& b = m_Blocks.At(i);
        const I64 rel = y - b.YOffset;
        const int height = m_Blocks.BlockHeight(b, m_H, m_L);
        if (rel < 0 || rel >= height)
            continue;
        // The header takes the topmost m_H pixels of a block, which are its highest offsets.
        if (rel >= height - m_H)
            return {i, -1};
        const I64 row = rel / m_L;
        if (b.IsExpanded && row < I64(b.Addrs.size()))
            return {i, I32(row)};
        // The point is inside the block but on neither its header nor a row, so nothing is hit.
        return {};
    }
    return {};
}

// Fits both ranges to the content and the canvas. The vertical value is the distance scrolled up
// from the newest rows, so rows added at the old end extend the range without moving what is
// shown.
void CInstrTraceWindow::UpdateScrollBars()
{
    const I64 content = m_Blocks.ContentHeight(m_H, m_L);
    // Taking off 95 percent of the view height leaves a small gap above the oldest block when
    // scrolled to the end: content 1000 and view 400 give a maximum of 620 instead of 600.
    const I64 maxV = std::max<I64>(0, content - I64(0.95f * float(ViewHeight())));
    // Has to be read before the range changes, because afterwards the old maximum is gone.
    const bool atMax = m_VScroll->value() == m_VScroll->maximum() && m_VScroll->maximum() > 0;
    {
        // A smaller range can change the value, and the signal would lead through
        // OnScrollBarValueChanged to a read in the middle of the update.
        const QSignalBlocker block(m_VScroll);
        m_VScroll->setRange(0, int(std::min<I64>(maxV, 0x7FFFFFFF)));
        m_VScroll->setPageStep(std::max(1, ContentRect().height() - 2 * m_L));
        m_VScroll->setSingleStep(m_L);
    }
    // Dragging at the oldest rows keeps the thumb at the top while rows arrive.
    if (atMax && QApplication::mouseButtons() != Qt::NoButton)
        m_VScroll->setValue(m_VScroll->maximum());
    m_VScroll->setVisible(maxV > 0);
    const I64 maxH = std::max<I64>(0, m_ContentWidth - m_Canvas->width());
    m_HScroll->setRange(0, int(std::min<I64>(maxH, 0x7FFFFFFF)));
    m_HScroll->setPageStep(5 * m_W);
    m_HScroll->setSingleStep(m_W);
    m_HScroll->setVisible(maxH > 0);
}

// Qt emits actionTriggered after it has set the slider position but before the value follows, so
// the position can still be replaced here. Dragging falls into the default branch and keeps Qt's
// own position.
void CInstrTraceWindow::OnScrollBarActionTriggered(int action)
{
    // Value 0 shows the newest rows at the bottom: the bar's directions run the other way round.
    const int v = m_VScroll->value();
    int to = v;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: to = v - m_L; break;
    case QAbstractSlider::SliderSingleStepSub: to = v + m_H; break;
    case QAbstractSlider::SliderPageStepAdd: to = v - m_VScroll->pageStep(); break;
    case QAbstractSlider::SliderPageStepSub: to = v + m_VScroll->pageStep(); break;
    case QAbstractSlider::SliderToMinimum: to = m_VScroll->maximum(); break;
    case QAbstractSlider::SliderToMaximum: to = m_VScroll->minimum(); break;
    default: return;
    }
    m_VScroll->setSliderPosition(std::clamp(to, m_VScroll->minimum(), m_VScroll->maximum()));
}

void CInstrTraceWindow::OnScrollBarValueChanged()
{
    RepaintIfRequired();
    // Scrolling up to the oldest block is what makes the view load further rows.
    if (IsMoreDataNeeded())
        ReadData();
}

void CInstrTraceWindow::ScrollBy(int dx, int dy)
{
    m_HScroll->setValue(m_HScroll->value() + dx);
    m_VScroll->setValue(m_VScroll->value() + dy);
}

// Does nothing while the item lies inside the view, less two header heights at the top and one row
// at the bottom. Otherwise it scrolls just far enough, with n further rows of context on the side
// the item comes from.
void CInstrTraceWindow::ScrollToItem(ITRACE_ITEM item, int n)
{
    if (item.Block < 0)
        return;
    QRect r = GetItemRect(item);
    const QRect cr = ContentRect();
    const QRect visible = cr.adjusted(0, 2 * m_H, 0, -m_L);
    if (r.top() >= visible.top() && r.bottom() <= visible.bottom())
        return;
    // A smaller scroll value moves the content up, hence the minus sign for an item below the
    // view.
    if (r.bottom() > visible.bottom())
        ScrollBy(0, -(r.bottom() - visible.bottom() + n * m_L));
    else
        ScrollBy(0, (visible.top() - r.top()) + (item.Row < 0 ? m_L * (n + 1) : int((n + 0.8) * m_L)));
}

// ---------------------------------------------------------------- selection

void CInstrTraceWindow::UnselectAll() { SelectItem(ITRACE_ITEM()); }

// Stores the selection and tells the other windows about it. A row sends its address and its row
// number, a header sends the start address of its function. An empty or outdated item clears the
// selection without a signal.
void CInstrTraceWindow::SelectItem(ITRACE_ITEM item)
{
    m_Selection = item;
    if (item.Block >= 0 && item.Block < m_Blocks.Count()) {
        const ITRACE_BLOCK& b = m_Blocks.At(item.Block);
        if (item.Row >= 0 && size_t(item.Row) < b.Addrs.size()) {
            emit InstSelected(I64(b.Addrs[size_t(item.Row)]));
            emit BacktraceSelected(I64(b.FirstRow) + item.Row);
        } else if (item.Row < 0 && b.hFunc) {
            emit InstSelected(I64(ELFAPI_GetAddrRange(b.hFunc).Addr));
        }
    }
    RepaintIfRequired();
}

// Does not repaint by itself. It clears the snapshot, so a following SelectItem paints even when
// the selection stays the same; other callers use Repaint.
void CInstrTraceWindow::SetExpanded(int block, bool expanded)
{
    if (block < 0 || block >= m_Blocks.Count() || m_Blocks.At(block).IsExpanded == expanded)
        return;
    m_Blocks.At(block).IsExpanded = expanded;
    Relayout(block);
    m_Snapshot.clear();
}

void CInstrTraceWindow::ExpandAll()
{
    for (int i = 0; i < m_Blocks.Count(); ++i)
        m_Blocks.At(i).IsExpanded = true;
    // Blocks that arrive later follow the last choice of Expand All or Collapse All.
    m_NewBlocksCollapsed = false;
    Relayout(0);
    ScrollToItem(m_Selection, 0);
    m_Snapshot.clear();
    Repaint();
}

void CInstrTraceWindow::CollapseAll()
{
    for (int i = 0; i < m_Blocks.Count(); ++i)
        m_Blocks.At(i).IsExpanded = false;
    // The selected row is about to disappear, so the selection moves to its block's header.
    m_NewBlocksCollapsed = true;
    if (m_Selection.Block >= 0)
        m_Selection.Row = -1;
    Relayout(0);
    m_VScroll->setValue(m_VScroll->minimum());
    m_Snapshot.clear();
    Repaint();
}

// Moves one item up on the screen, which is back in time. From a block's oldest row it goes to the
// newest row of the next block and expands that block, passing over the header between them; from
// a header it enters the next block only if that is already expanded.
void CInstrTraceWindow::SelectNextItem()
{
    ITRACE_ITEM s = m_Selection;
    const int last = m_Blocks.Count() - 1;
    if (s.Block < 0 || s.Block > last)
        return;
    const ITRACE_BLOCK& b = m_Blocks.At(s.Block);
    const int oldest = int(b.Addrs.size()) - 1;
    // There is nothing older to select, but scrolling one more row brings the top of the block
    // into view.
    if (s.Block == last && s.Row == oldest) {
        ScrollBy(0, m_L);
        return;
    }
    if (s.Row < 0) {
        if (s.Block == last)
            return;
        ++s.Block;
        s.Row = m_Blocks.At(s.Block).IsExpanded ? 0 : -1;
    } else if (s.Row >= oldest) {
        ++s.Block;
        SetExpanded(s.Block, true);
        s.Row = 0;
    } else {
        ++s.Row;
    }
    SelectItem(s);
    ScrollToItem(s, 0);
}

// Moves one item down on the screen, towards newer rows. From an expanded header the row below it
// is the block's oldest; from a collapsed one the next stop is the header of the newer block.
void CInstrTraceWindow::SelectPrevItem()
{
    ITRACE_ITEM s = m_Selection;
    if (s.Block < 0 || s.Block >= m_Blocks.Count())
        return;
    if (s.Row == 0) {
        if (s.Block == 0)
            return;
        --s.Block;
        SetExpanded(s.Block, true);
        s.Row = int(m_Blocks.At(s.Block).Addrs.size()) - 1;
    } else if (s.Row > 0) {
        --s.Row;
    } else if (m_Blocks.At(s.Block).IsExpanded) {
        s.Row = int(m_Blocks.At(s.Block).Addrs.size()) - 1;
    } else {
        if (s.Block == 0)
            return;
        --s.Block;
        s.Row = -1;
    }
    SelectItem(s);
    ScrollToItem(s, 0);
}

// Selects row 0, the newest of the block. If that is already selected, it goes on to the oldest
// row of the newer block, so repeating the command walks down through the blocks.
void CInstrTraceWindow::SelectFirstInstr(int b)
{
    if (b < 0 || b >= m_Blocks.Count())
        return;
    ITRACE_ITEM s{b, 0};
    if (m_Selection == ITRACE_ITEM{b, 0} && b >= 1) {
        SetExpanded(b - 1, true);
        s = {b - 1, int(m_Blocks.At(b - 1).Addrs.size()) - 1};
    }
    SetExpanded(s.Block, true);
    SelectItem(s);
    ScrollToItem(s, 1);
}

// The counterpart of SelectFirstInstr: it selects the oldest row, and when repeated goes on to the
// newest row of the next older block.
void CInstrTraceWindow::SelectLastInstr(int b)
{
    if (b < 0 || b >= m_Blocks.Count())
        return;
    const int oldest = int(m_Blocks.At(b).Addrs.size()) - 1;
    ITRACE_ITEM s{b, oldest};
    if (m_Selection == s && b < m_Blocks.Count() - 1)
        s = {b + 1, 0};
    SetExpanded(s.Block, true);
    SelectItem(s);
    ScrollToItem(s, 1);
}

void CInstrTraceWindow::SelectAndScrollToInst(I64 row)
{
    const ITRACE_ITEM item = row < 0 ? ITRACE_ITEM() : m_Blocks.FindRow(U64(row));
    if (item.Block < 0) {
        UnselectAll();
        return;
    }
    // Expanding first gives the row a place on the screen, without which ScrollToItem would aim at
    // a position inside a collapsed block.
    SetExpanded(item.Block, true);
    SelectItem(item);
    // Asks for half a view of context, so a row outside the view lands near the middle: 400 pixels
    // with 16-pixel rows make 25 rows, and n is 12.
    ScrollToItem(item, std::max(1, ViewHeight() / m_L) / 2);
}

void CInstrTraceWindow::OnBacktraceSelectionChanged(I64 row)
{
    if (row < 0) {
        m_Snapshot.clear();
        Repaint();
        return;
    }
    // SelectItem emits BacktraceSelected for its row. When that row comes back here it is already
    // selected, and the comparison stops the round trip.
    if (GetRowNumber(m_Selection) != row)
        SelectAndScrollToInst(row);
}

void CInstrTraceWindow::OnActionSelectLastInstrTriggered() { SelectLastInstr(m_Selection.Block); }
void CInstrTraceWindow::OnActionSelectFirstInstrTriggered() { SelectFirstInstr(m_Selection.Block); }

// ---------------------------------------------------------------- time references

void CInstrTraceWindow::OnActionToggleTimeRefTriggered()
{
    const I64 row = GetRowNumber(m_Selection);
    // The PC row has no store index and takes no reference.
    if (row < 1)
        return;
    ITRACE_ToggleTimeRef(row - 1);
    UpdateActions();
    m_Snapshot.clear();
    Repaint();
    emit TimeReferencesChanged();
}

void CInstrTraceWindow::OnActionClearAllTimeRefs()
{
    ITRACE_ClearTimeRefs();
    UpdateActions();
    m_Snapshot.clear();
    Repaint();
    emit TimeReferencesChanged();
}

void CInstrTraceWindow::OnActionGotoTimeRefTriggered()
{
    // Gives -1 for the PC row and -2 without a selected row; both go to the search as a starting
    // point before the first store item.
    const I64 s = GetRowNumber(m_Selection) - 1;
    const I64 pos = ITRACE_FindTimeRef(s);
    if (pos < 0)
        return;
    // The search returns a position in the list of references, which is looked up for its store
    // index; adding 1 gives the view's row. A reference at index 41 selects row 42.
    SelectAndScrollToInst(I64(ITRACE_GetTimeRef(U64(pos))) + 1);
}

void CInstrTraceWindow::OnActionShowInstEncodingsTriggered()
{
    ACTION_EditPreference(PREF_SHOW_ENCODINGS_ITRACE, actionITraceShowInstEnc->isChecked() ? 1 : 0, false, false);
    m_Snapshot.clear();
    Repaint();
}

void CInstrTraceWindow::OnActionTimestampFormatTriggered(QAction* action)
{
    if (!action)
        return;
    // The value comes from the action's data, where CreateTimestampMenu has put the format number.
    ACTION_EditPreference(PREF_TIMESTAMP_FORMAT, action->data().toLongLong(), false, false);
    m_Snapshot.clear();
    Repaint();
}

// ---------------------------------------------------------------- export

bool CInstrTraceWindow::ExportToFile(const QString& path, U64 maxRows)
{
    // Copied before the first progress step, because the events run there can let a timer add
    // blocks to m_Blocks while the file is being written.
    const std::vector<ITRACE_EXPORT_BLOCK> blocks = m_Blocks.ExportCopy();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    char text[256];
    CStatusBar::ProgressStart(0, int(blocks.size()), QString::fromUtf8(DIAG_GetText(111, text, sizeof text)));
    const bool ok = ITRACE_WriteCsv(path, blocks, maxRows, TimestampFormat(), [](int done, int) {
        // User input stays excluded here as well, while repaints of the progress bar get through.
        CStatusBar::ProgressStep(done);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
    });
    CStatusBar::ProgressEnd();
    QApplication::restoreOverrideCursor();
    return ok;
}

void CInstrTraceWindow::OnActionExportTriggered()
{
    CInstTraceExportDialog dialog(GUI_GetMainWindow() ? GUI_GetMainWindow() : this);
    // The PC row is left out of the suggested count, which must not become -1 for an empty view.
    dialog.SetRowCountText(QString::number(std::max<I64>(0, I64(m_Blocks.NumRows()) - 1)));
    if (GUI_ExecDialog(&dialog) != QDialog::Accepted)
        return;
    const U64 rows = dialog.GetMaxRowCount();
    // Returns early if the device cannot supply that many rows, and the export then writes what
    // has been loaded.
    ReadDataUntil(rows);
    ExportToFile(dialog.GetFilePath(), rows);
}

void CInstrTraceWindow::OnActionExportCSVTriggered()
{
    // This path is for a call with an argument: the file name is the action's argument, and stays
    // empty when the action has no id.
    const int id = ACTION_GetIdOfQAction(actionTraceExportCSV);
    const QString path = id >= 0 ? ACTION_GetArg(id) : QString();
    // Without the dialog: its initial row count, no further reads.
    ExportToFile(path, ITRACE_ParseRowCount(QStringLiteral("1.2M"), ITRACE_GetMaxItems()));
}

// ---------------------------------------------------------------- painting

void CInstrTraceWindow::ComputeTimestampChars(U64 firstRow, U64 lastRow)
{
    const int format = TimestampFormat();
    int chars = 0;
    auto value = [format](U64 row) {
        double v = 0;
        if (row >= 1)
            ITRACE_GetDisplayTime(double(row - 1), format, 1, &v, nullptr);
        return std::fabs(v);
    };
    const double v = std::max(value(firstRow), value(lastRow));
    if (format == TIMESTAMP_FORMAT_INST_CNT || format == TIMESTAMP_FORMAT_CYCLES) {
        // The logarithm gives one less than the number of digits: 1234567 gives 6. With a
        // separator every 3 digits that makes 2 groups, and 6 + 2 + 3 = 11 columns for the 9
        // characters of 1,234,567. Values below 10 skip the logarithm, which has no result for 0.
        const int digits = v < 10 ? 0 : int(std::floor(std::log10(v)));
        int groups = 0;
        if (_Pref(PREF_HEX_BLOCK_SEPARATOR))
            groups = SysVars::GetValueByIndex(PREF_DEC_BLOCK_SEPARATOR) == 1 ? digits / 6 : digits / 3;
        chars = digits + groups + 3;
    } else if (format == TIMESTAMP_FORMAT_TIME) {
        chars = UTIL_GetTimeTextWidth(U64(v)) + 2;
    }
    // With references set, the column has at least 10 characters in any format.
    if (ITRACE_GetTimeRefCount() > 0)
        chars = std::max(chars, 10);
    m_TimestampChars = chars;
}

bool CInstrTraceWindow::OnPaint(QWidget* widget)
{
    if (widget != m_Canvas)
        return false;
    QPainter p(m_Canvas);
    p.fillRect(m_Canvas->rect(), GUI_GetBaseColor());
    // The canvas may have been resized since the last update, and the scroll value read below must
    // lie in the current range.
    UpdateScrollBars();
    if (m_Blocks.NumRows() == 0)
        return true;
    const QRect cr = ContentRect();
    const I64 v = m_VScroll->value();
    // Blocks that reach into the view, found from the view's bottom.
    const int first = std::max(0, m_Blocks.FindBlockAtOffset(v) - 2);
    int last = first;
    while (last + 1 < m_Blocks.Count() && m_Blocks.At(last + 1).YOffset <= v + cr.height() + 4)
        ++last;
    const ITRACE_BLOCK& lb = m_Blocks.At(last);
    // PaintBlock reads this index to keep labels clear of the pinned header, so it must be set
    // before the blocks are painted.
    m_PinnedBlock = FindPinnedBlock();
    // The list is given its full size for the device to fill and then cut to the number returned;
    // a negative result leaves it empty. PaintRow searches it for each row instead of asking the
    // device again.
    m_PaintTPs.resize(DEVICE_NUM_BPS);
    m_PaintTPs.resize(size_t(std::max(0, CDevice::Instance()->GetTracepoints(m_PaintTPs.data()))));
    ComputeTimestampChars(m_Blocks.At(first).FirstRow, lb.FirstRow + lb.Addrs.size() - 1);
    p.setClipRect(cr);
    p.setFont(m_Canvas->font());
    int widest = 0;
    for (int i = first; i <= last; ++i)
        widest = std::max(widest, PaintBlock(p, i, cr));
    // Painted last so that it covers the rows scrolled beneath it.
    if (m_PinnedBlock >= 0)
        PaintHeader(p, m_PinnedBlock, PinnedHeaderRect());
    const I64 width = I64(widest) + 20;
    // The width only grows while painting, since just the visible blocks are measured; otherwise
    // the horizontal range would jump during vertical scrolling. Reset sets it back to 0.
    if (width > m_ContentWidth) {
        m_ContentWidth = width;
        UpdateScrollBars();
    }
    return true;
}

// Paints rows from the newest upwards, then the labels, then frame and header over them. Returns
// the width in pixels needed by the labels, without the horizontal scroll offset, or 0 for a block
// that is collapsed or out of view.
int CInstrTraceWindow::PaintBlock(QPainter& p, int index, const QRect& view)
{
    const ITRACE_BLOCK& b = m_Blocks.At(index);
    const int height = m_Blocks.BlockHeight(b, m_H, m_L);
    const int bottom = BlockBottom(b);
    const QRect rect(view.left(), bottom - height + 1, view.width(), height);
    if (rect.bottom() < view.top() || rect.top() > view.bottom())
        return 0;
    int widest = 0;
    if (b.IsExpanded) {
        // Rows inside the view, with a source label at each change of source line.
        const int lowRow = std::max(0, (bottom - view.bottom()) / m_L - 4);
        const int highRow = std::min<int>(int(b.Addrs.size()) - 1, (bottom - view.top()) / m_L + 8);
        int groupWidest = 0;
        struct LABEL
        {
            int Row;
            int Width;
            QString Text;
        };
        std::vector<LABEL> labels;
        for (int r = lowRow; r <= highRow; ++r) {
            const QRect rr(view.left(), bottom - m_L * (r + 1) + 1, view.width(), m_L);
            const U64 row = U64(b.FirstRow) + U64(r);
            const bool selected = m_Selection == ITRACE_ITEM{index, r};
            const int chars = PaintRow(p, rr, row, b.Addrs[size_t(r)], selected);
            groupWidest = std::max(groupWidest, chars);
            const bool oldest = r == int(b.Addrs.size()) - 1;
            const U32 a = b.Addrs[size_t(r)];
            // A group ends where the next older row has another source location. The oldest test
            // comes first, so b.Addrs[r + 1] is not read past the end.
            const bool ends = oldest || r == highRow ||
                              ELFAPI_GetFirstSrcLocByAddr(a) != ELFAPI_GetFirstSrcLocByAddr(b.Addrs[size_t(r + 1)]);
            if (!ends)
                continue;
            // The label names the source line of the group, else a symbol, else the function.
            QString text;
            for (int k = r; k >= 0 && k > r - LABEL_LOOKAHEAD && text.isEmpty(); --k) {
                const U32 ka = b.Addrs[size_t(k)];
                if (ka >= ITRACE_FIRST_MARKER)
                    continue;
                const CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(ka);
                if (loc.IsValid() && ELFAPI_IsSrcFileFound(loc.FileIndex))
                    text = _LineText(loc);
                if (loc != ELFAPI_GetFirstSrcLocByAddr(a))
                    break;
            }
            // A marker is not an address, so it is not looked up as a symbol and goes on to the
            // function name.
            if (text.isEmpty() && a < ITRACE_FIRST_MARKER)
                if (const ELF_SYM_HANDLE sym = ELFAPI_GetElfSymByAddr(a))
                    text = ELFAPI_GetSymName(sym, 0);
            if (text.isEmpty())
                text = _FuncName(b.hFunc);
            labels.push_back({r, groupWidest, text});
            groupWidest = 0;
        }
        // Labels in one 100-pixel band line up at the band's largest x.
        std::vector<int> xs;
        for (const LABEL& l : labels)
            xs.push_back((l.Width + 1) * m_W + 6);
        // With m_W 8, groups of 30 and 35 characters give x 254 and 294; both lie in band 2, so
        // both use 294. A group of 37 gives 310 and stays in band 3. The largest x is in the same
        // band, so changing the values in place does not move any to another band.
        for (size_t i = 0; i < xs.size(); ++i)
            for (size_t j = 0; j < xs.size(); ++j)
                if (xs[j] / 100 == xs[i] / 100)
                    xs[i] = std::max(xs[i], xs[j]);
        const int hs = m_HScroll->value();
        int prevTop = bottom;
        for (size_t i = 0; i < labels.size(); ++i) {
            const LABEL& l = labels[i];
            const bool oldest = l.Row == int(b.Addrs.size()) - 1;
            // The oldest group reaches up to just under the header, the others to the top of their
            // oldest row.
            const int top = oldest ? rect.top() + m_H + 2 : bottom - m_L * (l.Row + 1) + 1;
            const int x = view.left() + xs[i] - hs;
            const int pinnedBottom = index == m_PinnedBlock ? PinnedHeaderRect().bottom() : INT_MIN;
            p.setPen(GUI_GetColor(COLOR_TABLE_GRID_LINES));
            p.drawLine(x, top, x, prevTop);
            // No separator is drawn within 5 pixels of either header. The index test has to come
            // first: for other blocks pinnedBottom is INT_MIN, and subtracting it would overflow.
            if (top - (rect.top() + m_H) > 5 && (index != m_PinnedBlock || std::abs(top - pinnedBottom) > 5))
                p.drawLine(rect.left() + 10, top, rect.right() - 10, top);
            prevTop = top;
            const bool sel = m_Selection == ITRACE_ITEM{index, l.Row} && HasFocus() && !GUI_IsBacktracePosSelected();
            p.setPen(sel ? GUI_GetSelectionTextColor(true) : GUI_GetTextColor(false));
            // A label behind the pinned header shows below it.
            const QRect tr(x + 3, std::max(bottom - m_L * (l.Row + 1) + 1, pinnedBottom + 1),
                           std::max(0, view.right() - x - 3), m_L);
            if (tr.width() > 10)
                p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.Text);
            widest = std::max(widest, xs[i] + (int(l.Text.size()) + 2) * m_W + 6);
        }
    }
    // Frame and header.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(Qt::white).darker(130));
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    PaintHeader(p, index, QRect(rect.left(), rect.top(), rect.width(), m_H));
    // A line under the newest block marks the end of the list.
    if (index == 0) {
        p.setPen(QColor(0xAA, 0xAA, 0xAA));
        p.drawLine(rect.left() + 2, rect.bottom() + 2, rect.right() - 2, rect.bottom() + 2);
    }
    return widest;
}

// Used both for a block's own header and for the pinned copy, so everything is placed relative to
// rect. It sets the code font again at the end, because the rows painted next rely on it.
void CInstrTraceWindow::PaintHeader(QPainter& p, int index, const QRect& rect)
{
    const ITRACE_BLOCK& b = m_Blocks.At(index);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool headerSelected = m_Selection == ITRACE_ITEM{index, -1};
    const QColor headerColor =
        headerSelected ? GUI_GetSelectionColor(HasFocus()) : GUI_ShiftColor(GUI_GetBaseColor(), 15);
    const QRectF header(rect);
    p.setBrush(headerColor);
    p.setPen(GUI_ShiftColor(headerColor, 60));
    p.drawRoundedRect(header.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.setRenderHint(QPainter::Antialiasing, false);
    int x = rect.left() + 2;
    if (!b.Addrs.empty()) {
        const int inset = int(m_H / 3.222);
        int side = m_H - 2 * inset;
        // An odd side has a middle pixel for the lines of the sign. For m_H 20 the inset is 6 and
        // the side 8, reduced to 7; for 19 they are 5 and 9.
        if (side % 2 == 0)
            --side;
        GUI_DrawExpandBox(QRect(x + inset, rect.top() + inset, side, side), &p, b.IsExpanded);
        x += inset + side;
    }
    p.setFont(GUI_GetFont(FONT_APP));
    p.setPen(headerSelected ? GUI_GetSelectionTextColor(HasFocus()) : GUI_GetTextColor(true));
    const QRect textRect(x + m_W / 2, rect.top(), rect.right() - x - m_W / 2, m_H);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, _FuncName(b.hFunc));
    p.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, TextUtil::FormatInt(I32(b.Addrs.size()), true) + " ");
    p.setFont(m_Canvas->font());
}

int CInstrTraceWindow::FindPinnedBlock() const
{
    if (m_Blocks.Count() == 0)
        return -1;
    // Among the blocks around the view's top, the one whose header went above it while its rows still
    // reach two lines below the pinned header.
    const QRect cr = ContentRect();
    // The same conversion as in ItemAt, for the top edge of the view.
    const int at = m_Blocks.FindBlockAtOffset(I64(cr.bottom()) + m_VScroll->value() - 4 - cr.top());
    const int first = std::max(0, at - 3);
    for (int i = first; i < std::min(m_Blocks.Count(), first + 11); ++i) {
        const ITRACE_BLOCK& b = m_Blocks.At(i);
        const int bottom = BlockBottom(b);
        const int top = bottom - m_Blocks.BlockHeight(b, m_H, m_L) + 1;
        // Together the two tests need a block clearly taller than a header, so a block that
        // consists of its header alone is not pinned.
        if (top < cr.top() && bottom >= cr.top() + 2 + m_H + 2 * m_L)
            return i;
    }
    return -1;
}

QRect CInstrTraceWindow::PinnedHeaderRect() const
{
    const QRect cr = ContentRect();
    return QRect(cr.left(), cr.top() + 2, cr.width(), m_H);
}

// Paints one row and returns its width in characters, marks and time stamp included; PaintBlock
// places the label column from that.
int CInstrTraceWindow::PaintRow(QPainter& p, const QRect& rect, U64 row, U32 addr, bool selected)
{
    // The backtrace colour replaces the selection colour while another window has the focus; with
    // the focus here, the normal selection shows.
    const bool backtrace = selected && GUI_IsBacktracePosSelected() && !HasFocus();
    const QColor bg = backtrace  ? GUI_GetColor(COLOR_PC_BACKTRACE)
                      : selected ? GUI_GetSelectionColor(HasFocus())
                                 : GUI_GetBaseColor();
    const QColor fg = selected && !backtrace ? GUI_GetSelectionTextColor(HasFocus()) : GUI_GetTextColor(true);
    p.fillRect(rect, bg);
    int x = rect.left() + 3 - m_HScroll->value();
    int chars = 0;
    if (addr < ITRACE_FIRST_MARKER) {
        const BP_INFO bp = CDevice::Instance()->GetBPInfo(addr);
        const int markY = rect.top() + (m_L - 2 * m_L / 3) / 2;
        // A breakpoint takes precedence over a tracepoint at the same address. States other than 1
        // and 3 draw no mark.
        if (bp.InUse && (bp.State == 1 || bp.State == 3)) {
            m_Marks->DrawIcon(bp.State == 1 ? SIDEBAR_ICON_BP_ON : SIDEBAR_ICON_BP_DISABLED, x, markY, &p);
            x += m_M;
            // An icon takes m_M pixels, which the returned width counts as two characters.
            chars += 2;
        } else {
            const auto tp = std::find_if(m_PaintTPs.begin(), m_PaintTPs.end(), [addr](const TP& t) {
                return t.Addr == addr && (t.State == 1 || t.State == 3);
            });
            if (tp != m_PaintTPs.end()) {
                m_Marks->DrawIcon(tp->State == 1 ? SIDEBAR_ICON_TP_ON : SIDEBAR_ICON_TP_DISABLED, x, markY, &p);
                m_Marks->DrawIcon(tp->Op == TP_OP_STOP_TRACE ? SIDEBAR_ICON_TRACE_STOP : SIDEBAR_ICON_TRACE_START,
                                  x + m_M / 6, markY + (2 * m_L / 3) / 5, &p);
                x += m_M;
                chars += 2;
            }
        }
    }
    p.setPen(fg);
    if (m_TimestampChars > 0) {
        U32 flags = 0;
        // The PC row asks for index -1, as it has no store item. Rows without flag bit 0 are
        // painted lighter, except the first two and the selected one.
        const QString ts = ITRACE_GetTimeStampText(I64(row) - 1, TimestampFormat(), true, &flags);
        const bool exact = (flags & 1) || row <= 1 || selected;
        p.setPen(exact ? fg : GUI_GetTextColor(false).lighter(130));
        p.drawText(QRect(x, rect.top(), m_TimestampChars * m_W, m_L), Qt::AlignLeft | Qt::AlignVCenter, ts);
        p.setPen(fg);
        x += m_TimestampChars * m_W;
        chars += m_TimestampChars;
    }
    QString text;
    if (addr < ITRACE_FIRST_MARKER) {
        text = TextUtil::FormatHex(addr, 8, false, true) + QStringLiteral("   ");
        if (_Pref(PREF_SHOW_ENCODINGS_ITRACE)) {
            char bytes[128] = {0};
            // A negative result discards what was written, and the last byte is set to 0 so that
            // the conversion below ends inside the array.
            if (Core::GetInstBytesText(addr, bytes) < 0)
                bytes[0] = 0;
            bytes[127] = 0;
            // Padding to 12 characters and a space keeps the instruction texts in line; a longer
            // encoding is not cut and pushes its text to the right.
            text += QString::fromLatin1(bytes).leftJustified(12, QLatin1Char(' ')) + QLatin1Char(' ');
        }
        text += Disasm::ExpandTabs(Disasm::EnsureInstText(addr));
    } else {
        text = m_UnknownAddrText;
    }
    p.drawText(QRect(x, rect.top(), 100000, m_L), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return chars + int(text.size());
}

// ---------------------------------------------------------------- input

bool CInstrTraceWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Canvas) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: OnMouseButtonClicked(static_cast<QMouseEvent*>(event), false); return false;
        case QEvent::MouseButtonDblClick: OnMouseButtonClicked(static_cast<QMouseEvent*>(event), true); return true;
        case QEvent::MouseMove: {
            const auto* me = static_cast<QMouseEvent*>(event);
            const ITRACE_ITEM item = ItemAt(me->position().toPoint());
            // Just the leftmost m_H pixels of a header, where the expand box is, get the arrow
            // cursor.
            const bool overHeader = item.Block >= 0 && item.Row < 0 && me->position().x() < m_H;
            m_Canvas->setCursor(overHeader ? Qt::ArrowCursor : Qt::IBeamCursor);
            break;
        }
        case QEvent::Wheel: OnWheelEvent(static_cast<QWheelEvent*>(event)); return true;
        case QEvent::KeyPress:
            if (OnKeyPressed(static_cast<QKeyEvent*>(event)))
                return true;
            break;
        case QEvent::Resize:
            UpdateScrollBars();
            // The resized canvas has to be painted afresh even if its size matches an earlier
            // snapshot.
            m_Snapshot.clear();
            break;
        default: break;
        }
    }
    return CWindow::eventFilter(watched, event);
}

void CInstrTraceWindow::OnMouseButtonClicked(QMouseEvent* event, bool doubleClick)
{
    m_LastMoveDown = false;
    const QPoint pos = event->position().toPoint();
    const ITRACE_ITEM item = ItemAt(pos);
    if (item.Block >= 0 && item.Row < 0) {
        const QRect header = GetItemRect(item);
        const int inset = int(m_H / 3.222);
        const QRect box(header.left() + 2, header.top(), m_H, m_H);
        // A double click anywhere on the header toggles the block, a single click just within 4
        // pixels of the box. The item stays valid after toggling because it names a header and not
        // a row.
        if (doubleClick || box.adjusted(-4, -4, 4, 4).contains(pos)) {
            SetExpanded(item.Block, !m_Blocks.At(item.Block).IsExpanded);
            Repaint();
        }
        Q_UNUSED(inset);
    }
    SelectItem(item);
}

void CInstrTraceWindow::OnWheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    if (d.x() != 0)
        m_HScroll->setValue(m_HScroll->value() - d.x() / 120 * m_HScroll->singleStep());
    if (d.y() != 0) {
        // A common wheel notch of 120 gives 3 rows. Turning away from the user is positive and
        // raises the value, towards older rows.
        const int steps = d.y() / 40;
        m_VScroll->setValue(std::clamp(m_VScroll->value() + steps * m_L, 0, m_VScroll->maximum()));
    }
    event->accept();
}

// Returns true for the keys it handles, even if nothing moved, so they do not reach the canvas as
// well.
bool CInstrTraceWindow::OnKeyPressed(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        m_LastMoveDown = false;
        // The next item in the list is the older one, which is above on the screen; Up and Down
        // therefore call what look like the opposite functions.
        SelectNextItem();
        return true;
    case Qt::Key_Down:
        m_LastMoveDown = true;
        SelectPrevItem();
        return true;
    case Qt::Key_Left: m_HScroll->setValue(m_HScroll->value() - m_HScroll->pageStep()); return true;
    case Qt::Key_Right: m_HScroll->setValue(m_HScroll->value() + m_HScroll->pageStep()); return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A page is the view less two rows, so some rows stay visible for orientation, and at
        // least one row in a very low window.
        const int page = std::max(1, (ContentRect().height() - 2 * m_L) / m_L);
        for (int i = 0; i < page; ++i) {
            if (event->key() == Qt::Key_PageUp)
                SelectNextItem();
            else
                SelectPrevItem();
        }
        return true;
    }
    case Qt::Key_Home: {
        if (m_Blocks.Count() == 0)
            return true;
        // Home goes to the oldest loaded row, at the top, and End to the newest at the bottom.
        const int b = m_Blocks.Count() - 1;
        SetExpanded(b, true);
        SelectItem({b, int(m_Blocks.At(b).Addrs.size()) - 1});
        m_VScroll->setValue(m_VScroll->maximum());
        return true;
    }
    case Qt::Key_End:
        if (m_Blocks.Count() == 0)
            return true;
        SetExpanded(0, true);
        SelectItem({0, 0});
        m_VScroll->setValue(m_VScroll->minimum());
        return true;
    case Qt::Key_Plus:
        if (m_Selection.Block >= 0 && !m_Blocks.At(m_Selection.Block).IsExpanded) {
            SetExpanded(m_Selection.Block, true);
            // Expanding continues the direction of travel: coming from above, the first row below
            // the header is the oldest; coming from below, the newest is reached first.
            if (m_LastMoveDown)
                SelectLastInstr(m_Selection.Block);
            else
                SelectFirstInstr(m_Selection.Block);
        }
        return true;
    case Qt::Key_Minus:
        if (m_Selection.Block >= 0 && m_Blocks.At(m_Selection.Block).IsExpanded) {
            SetExpanded(m_Selection.Block, false);
            SelectItem({m_Selection.Block, -1});
            ScrollToItem(m_Selection, 0);
            Repaint();
        }
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- context menu

QMenu* CInstrTraceWindow::CreateTimestampMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Ti&mestamps"), parent);
    auto* group = new QActionGroup(menu);
    // The position of each name is stored as its action's data and written to the preference, so
    // the order must match the time stamp format values.
    const char* names[] = {"Off", "Instruction Count", "Cycles", "Time"};
    for (int i = 0; i < 4; ++i) {
        QAction* a = menu->addAction(QString::fromLatin1(names[i]));
        a->setCheckable(true);
        a->setData(i);
        a->setChecked(TimestampFormat() == i);
        group->addAction(a);
    }
    connect(menu, &QMenu::triggered, this, &CInstrTraceWindow::OnActionTimestampFormatTriggered);
    return menu;
}

void CInstrTraceWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty() || m_Blocks.Count() == 0)
        return;
    // Brings the check mark and the visibility of the reference actions up to date before the menu
    // shows.
    UpdateActions();
    CPopupMenu menu(this);
    // Ids without a registered action are skipped, so the menu does not receive null pointers.
    for (int id : {320, 334, 338, 319, 323, 333, 337})
        if (QAction* a = ACTION_GetQAction(id))
            menu.addAction(a);
    GUI_AddMenuSeparator(&menu, QString());
    for (int id : {141, 144})
        if (QAction* a = ACTION_GetQAction(id))
            menu.addAction(a);
    GUI_AddMenuSeparator(&menu, QString());
    menu.addAction(actionITraceToggleTimeRef);
    menu.addAction(actionITraceClearTimeRefs);
    menu.addAction(actionITraceGotoTimeRef);
    GUI_AddMenuSeparator(&menu, QString());
    menu.addAction(actionITraceGotoLastInstr);
    menu.addAction(actionITraceGotoFirstInstr);
    GUI_AddMenuSeparator(&menu, QString());
    menu.addAction(actionITraceExpandAll);
    menu.addAction(actionITraceCollapseAll);
    GUI_AddMenuSeparator(&menu, QString());
    menu.addAction(actionITraceShowInstEnc);
    menu.addMenu(CreateTimestampMenu(&menu));
    GUI_AddMenuSeparator(&menu, QString());
    menu.addAction(actionITraceExport);
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
}
