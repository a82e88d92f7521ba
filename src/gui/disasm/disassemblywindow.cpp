/*
 * Shows the target's code as a scrolling list of rows and turns keys, mouse, menus and device
 * events into moves of that list. Arrange has an address range analysed into m_Addrs,
 * OnDisassArangeDone builds lines from it and replaces, prepends or appends m_Lines as m_Direction
 * says, and OnPaint draws the rows in view, fetching instruction texts as it goes. m_TopRow and
 * m_CursorRow count rows of m_Lines, so a change of the block has to move them too. Scrolling may
 * put m_TopRow outside the block; the single-shot timer then reads more code. Callers set
 * m_Direction before Arrange.
 */
#include "gui/disasm/disassemblywindow.h"

#include "gui/disasm/disasmcsv.h"
#include "gui/disasm/disasmexportdialog.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/device.h"
#include "device/disasm.h"
#include "expr/expression.h"
#include "expr/symbol.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/syntaxcolor.h"
#include "gui/framework/tooltip.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "symbols/elf.h"
#include "symbols/highlight.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// Set at the end of the constructor and cleared by the destructor if it still names that window,
// so Instance() gives null before the first window is built and after it is gone.
CDisassemblyWindow* g_Instance = nullptr;

constexpr int ROW_WIDTH = 1500;
// Character columns taken by the address and, when shown, by the encoding after it. GetRowText
// fills them with eight digits and three blanks; painting, hit testing and copied text all have to
// use the same number or their columns drift apart.
constexpr int ADDR_COLUMNS = 11;

QString _DefaultAskLocation(QWidget* parent, const QString& title, const QString& preset)
{
    CInputDialog dialog(parent);
    dialog.SetTitle(title);
    dialog.SetLabel(QStringLiteral("Disassembly Location") + QLatin1Char(':'));
    dialog.SetValue(preset);
    dialog.SetHelpText(QStringLiteral("Address: \t\t e.g.  0x80000000\nFunction:\t\t e.g.  main\nLabel:   \t\t "
                                      "e.g.  $vectors\nRegister:\t\t e.g.  LR\n"));
    return dialog.GetText();
}

// Asks the user for a location; replaceable, so that the prompt can be answered without a dialog.
// SetAskLocationHook turns null into the default, so the pointer can be called without a check.
CDisassemblyWindow::ASK_LOCATION_FUNC g_AskLocation = _DefaultAskLocation;

// This and the next value are at least 1 whatever the core reports: _AlignDown takes a remainder
// by the first, and the second sizes the ranges to read, so a zero would divide by zero or ask for
// nothing.
U32 _Align() { return std::max<U32>(1u, Core::GetStaticInfo().InstAlign); }
U32 _MaxInstLen() { return std::max<U32>(1u, Core::GetStaticInfo().MaxInstLen); }

bool _Pref(int id) { return SysVars::GetValueByIndex(id) != 0; }

// Aligns down unless the low 32 bits are all ones (the "none" address).
I64 _AlignDown(I64 addr)
{
    // Both -1 and 0xFFFFFFFF pass this test and come back unchanged. Rounded down with an
    // alignment of 2, they would turn into an address ending in FFFFFFFE, which looks like a real
    // place.
    if ((U64(addr) & 0xFFFFFFFFu) == 0xFFFFFFFFu)
        return addr;
    // With an alignment of 2, 0x08000123 loses a remainder of 1 and becomes 0x08000122; with an
    // alignment of 1 the remainder is 0 and nothing changes.
    return addr - I64(U64(addr) % _Align());
}

// Holds the code area (frame and vertical scroll bar, laid out as one) above the horizontal scroll bar, placed by
// hand. Without a layout of its own, the bar showing or hiding (which happens at many steps) moves only these two;
// a layout would ask the window, its dock and the main window to be laid out again each time. The size hints are
// the code area's, as with the bar hidden.
class CDisasmBody : public QWidget
{
public:
    CDisasmBody(QWidget* parent)
        : QWidget(parent)
    {}
    QSize sizeHint() const override { return Code ? Code->sizeHint() : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return Code ? Code->minimumSizeHint() : QWidget::minimumSizeHint(); }
    // Gives the bar its hinted height at the bottom and the code area the rest: at a height of 400
    // with a bar of 15, the code gets 385 and the bar starts at 385. A hidden bar counts as 0, and
    // the bar is capped at the full height so the code area's height cannot go negative. Unchanged
    // geometries are not set again.
    void Place()
    {
        if (!Code || !Bar)
            return;
        const int bar = Bar->isHidden() ? 0 : std::min(height(), Bar->sizeHint().height());
        const QRect code(0, 0, width(), height() - bar);
        if (Code->geometry() != code)
            Code->setGeometry(code);
        const QRect below(0, height() - bar, width(), bar);
        if (bar > 0 && Bar->geometry() != below)
            Bar->setGeometry(below);
    }
    // Both pointers are set by the window's constructor once the children exist, and they do not
    // own them: the Qt parent does. Until both are set Place does nothing, and the size hints fall
    // back on QWidget's while Code is null.
    QWidget* Code = nullptr;
    QWidget* Bar = nullptr;

protected:
    bool event(QEvent* e) override
    {
        // A child shown, hidden or given new size hints; only new hints of the code area concern the window.
        if (e->type() == QEvent::LayoutRequest) {
            Place();
            // The hints are compared with the ones last passed on. Calling updateGeometry for
            // every request would have the window laid out again each time the bar shows or hides,
            // which this class exists to avoid.
            if (Code && (Code->sizeHint() != m_Hint || Code->minimumSizeHint() != m_MinHint)) {
                m_Hint = Code->sizeHint();
                m_MinHint = Code->minimumSizeHint();
                updateGeometry();
            }
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        Place();
        QWidget::resizeEvent(e);
    }

private:
    // Hints of the code area last reported upwards. They start out as invalid sizes, so the first
    // layout request with a code area in place normally counts as a change.
    QSize m_Hint, m_MinHint;
};

// Accepts null because the actions are looked up by object name, and a name without an action
// gives null.
void _SetActionEnabled(QAction* action, bool on)
{
    if (action)
        ACTION_EnableAction(action, on);
}

} // namespace

CDisassemblyWindow* CDisassemblyWindow::Instance() { return g_Instance; }

void CDisassemblyWindow::SetAskLocationHook(ASK_LOCATION_FUNC func)
{
    g_AskLocation = func ? func : _DefaultAskLocation;
}

// Builds the widget tree, then the connections and actions, and ends with Clear, which needs the
// side bar and the editor to exist and emits ContentChanged. The address array gets its full size
// here and is refilled, not resized, by Arrange.
CDisassemblyWindow::CDisassemblyWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("Disassembly"))
    , m_Addrs(DISASM_MAX_ADDRS, 0xFFFFFFFFu)
{
    setObjectName(QStringLiteral("DisassemblyWindow"));
    setFocusPolicy(Qt::StrongFocus);
    m_LineHeight = GUI_GetFontLineHeight(FONT_ASM_CODE);
    m_CharWidth = GUI_GetTextWidth(FONT_ASM_CODE, QStringLiteral("0"));

    auto* central = new CDisasmBody(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* code = new QWidget(central);
    code->setObjectName(QStringLiteral("codeArea"));
    auto* grid = new QGridLayout(code);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(code);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    auto* hbox = new QHBoxLayout(frame);
    hbox->setSpacing(0);
    hbox->setContentsMargins(0, 0, 0, 0);
    m_SideBar = new CSideBar(frame);
    m_SideBar->setObjectName(QStringLiteral("sideBar"));
    m_SideBar->setMinimumSize(20, 0);
    m_SideBar->setFocusPolicy(Qt::NoFocus);
    // The editor serves as a canvas and holds no text: OnPaint draws the rows on its viewport
    // through the event filter. Its own scroll bars, undo, wrapping and text interaction are
    // therefore switched off, and the selection is kept by this window in m_SelAnchor and
    // m_SelEnd.
    m_Editor = new QPlainTextEdit(frame);
    m_Editor->setObjectName(QStringLiteral("textEditor"));
    m_Editor->setMouseTracking(true);
    m_Editor->viewport()->setMouseTracking(true);
    m_Editor->setFocusPolicy(Qt::StrongFocus);
    m_Editor->setFrameShape(QFrame::NoFrame);
    m_Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_Editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_Editor->setUndoRedoEnabled(false);
    m_Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_Editor->setTextInteractionFlags(Qt::NoTextInteraction);
    m_Editor->document()->setDocumentMargin(2);
    m_Editor->setFont(GUI_GetFont(FONT_ASM_CODE));
    m_Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt no longer erases the viewport before a paint event, so OnPaint has to fill the whole
    // rectangle itself; an unfilled part would keep old pixels.
    m_Editor->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    hbox->addWidget(m_SideBar);
    hbox->addWidget(m_Editor, 1);
    grid->addWidget(frame, 0, 0);
    m_ScrollBar = new QScrollBar(Qt::Vertical, code);
    m_ScrollBar->setObjectName(QStringLiteral("scrollBar"));
    m_ScrollBar->setFocusPolicy(Qt::NoFocus);
    m_ScrollBar->setRange(-2147483647, 2147483647);
    grid->addWidget(m_ScrollBar, 0, 1);
    m_FrameH = new QFrame(central);
    m_FrameH->setObjectName(QStringLiteral("frameHorizScrollBar"));
    m_FrameH->setAutoFillBackground(true);
    m_FrameH->setFrameShape(QFrame::NoFrame);
    auto* hbar = new QHBoxLayout(m_FrameH);
    hbar->setSpacing(0);
    // The right margin is as wide as the vertical scroll bar, so the horizontal bar ends where the
    // code frame above it ends.
    hbar->setContentsMargins(0, 0, m_ScrollBar->sizeHint().width(), 0);
    m_ScrollBarH = new QScrollBar(Qt::Horizontal, m_FrameH);
    m_ScrollBarH->setObjectName(QStringLiteral("scrollBarH"));
    m_ScrollBarH->setMaximum(0);
    m_ScrollBarH->setFocusPolicy(Qt::NoFocus);
    hbar->addWidget(m_ScrollBarH);
    // Stays hidden until UpdateHorzScrollBar finds a row wider than the editor.
    m_FrameH->hide();
    central->Code = code;
    central->Bar = m_FrameH;
    setCentralWidget(central);
    setWindowTitle(QString());
    setFocusProxy(m_Editor);

    m_SideBar->RowHeight = std::max(1, m_LineHeight);
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->SetCounterFont(GUI_GetFont(FONT_EXEC_CNT_ASM));
    m_SideBar->ShowCounters = _Pref(PREF_SHOW_EXEC_COUNTERS_ASM);

    m_DoWorkTimer = new QTimer(this);
    // One shot after 10 ms. Repaint and RequestRepaint start it when it is idle, so a burst of
    // scroll steps leads to one read of more code instead of one per step.
    m_DoWorkTimer->setSingleShot(true);
    m_DoWorkTimer->setInterval(10);
    connect(m_DoWorkTimer, &QTimer::timeout, this, &CDisassemblyWindow::OnDoWorkTimerTimeout);
    // actionTriggered comes from the user's handling of the bar, not from setValue, so
    // UpdateVertScrollBar can move the slider without being taken for a scroll command.
    connect(m_ScrollBar, &QScrollBar::actionTriggered, this, &CDisassemblyWindow::OnVertScrollbarActionTriggered);
    connect(m_ScrollBarH, &QScrollBar::actionTriggered, this, [this](int) { RequestRepaint(); });
    connect(m_ScrollBarH, &QScrollBar::valueChanged, this, [this](int) { Repaint(); });
    connect(m_SideBar, &CSideBar::MouseClicked, this, &CDisassemblyWindow::OnSidebarClicked);
    connect(m_SideBar, &CSideBar::StateChanged, this, &CDisassemblyWindow::ScheduleRepaintAll);
    m_SideBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_SideBar, &QWidget::customContextMenuRequested, this, &CDisassemblyWindow::OnSideBarContextMenuRequested);
    // OnContextMenuRequested maps its point from window coordinates to the screen, so the editor's
    // point is brought into the window first.
    connect(m_Editor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { OnContextMenuRequested(m_Editor->mapTo(this, p)); });
    // Two filters are needed: eventFilter takes key presses from the editor itself, and paint,
    // mouse and wheel events from its viewport.
    m_Editor->installEventFilter(this);
    m_Editor->viewport()->installEventFilter(this);
    CreateActions();

    // The disassembly survives hiding and disconnecting.
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    Clear();
    g_Instance = this;
}

CDisassemblyWindow::~CDisassemblyWindow()
{
    // The service pointer is cleared if it names this window; one registered for another window
    // stays. Left set, it would lead callers to a destroyed object.
    if (WINSVC_GetDisassembly() == this)
        WINSVC_SetDisassembly(nullptr);
    ACTION_UnlinkWidgetActions(this);
    if (g_Instance == this)
        g_Instance = nullptr;
}

// Creates the window's actions from a table. A row with a slot runs that slot; a row with a
// preference index instead becomes a check box that writes the preference. The object names are
// what FindAction and the context menus look up, so renaming one here means changing it there as
// well.
void CDisassemblyWindow::CreateActions()
{
    const struct
    {
        const char* Name;
        const char* Text;
        void (CDisassemblyWindow::*Slot)();
        int Checkable; // -1 not checkable, else the preference it mirrors
    } actions[] = {
        {"actionAsmGotoPC", "Go To &PC", &CDisassemblyWindow::OnActionShowPCTriggered, -1},
        {"actionAsmGotoAddress", "&Go To...", &CDisassemblyWindow::OnActionGotoAddressTriggered, -1},
        {"actionAsmSetNextPC", "Set &Next PC", &CDisassemblyWindow::OnActionSetNextPCTriggered, -1},
        {"actionAsmRunToCursor", "&Run To Cursor", &CDisassemblyWindow::OnActionRunToCursorTriggered, -1},
        {"actionAsmShowSource", "S&ource Lines", nullptr, PREF_SHOW_ASM_SOURCE},
        {"actionAsmShowLabels", "&Labels", nullptr, PREF_SHOW_ASM_LABELS},
        {"actionAsmShowInstEncodings", "&Instruction Encodings", nullptr, PREF_SHOW_ENCODINGS_ASM},
        {"actionAsmShowCodeProfile", "&Execution Counters", &CDisassemblyWindow::OnActionShowCodeProfileTriggered, -1},
        {"actionAsmResetCodeProfile", "&Reset Execution Counters", &CDisassemblyWindow::ResetExecCounters, -1},
    };
    for (const auto& a : actions) {
        auto* action = new QAction(QString::fromLatin1(a.Text), this);
        action->setObjectName(QString::fromLatin1(a.Name));
        // With this context a shortcut also fires while a child has the focus, which is the usual
        // case, as the window's focus proxy is the editor.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (a.Slot)
            connect(action, &QAction::triggered, this, a.Slot);
        if (a.Checkable >= 0) {
            action->setCheckable(true);
            action->setChecked(_Pref(a.Checkable));
            // Copied into a local so that the lambda can hold it by value: the table and the loop
            // variable are gone by the time the action is triggered.
            const int pref = a.Checkable;
            // The preference change comes back through SetPreference, which rebuilds the lines.
            connect(action, &QAction::triggered, this, [this, pref](bool on) {
                SysVars::SetValue(SysVars::GetRow(pref), on ? 1 : 0, false);
                SetPreference(pref, on ? 1 : 0);
            });
        }
        addAction(action);
    }
    // This action has -1 in the table, since its slot edits the preference by another route than
    // the lambda above, yet that slot reads isChecked, so the action must be made checkable here.
    findChild<QAction*>(QStringLiteral("actionAsmShowCodeProfile"))->setCheckable(true);
    ACTION_LinkWidgetActions(this);
}

namespace {
// Id of the state value this class adds to those of CWindow. The functions below test for it
// before passing on to the base class, so it must not equal an id the base class uses.
constexpr int STATE_KEY_EXEC_COUNTERS = 7;
}

QList<int> CDisassemblyWindow::GetStateKeys() { return CWindow::GetStateKeys() << STATE_KEY_EXEC_COUNTERS; }

int CDisassemblyWindow::GetStateKeyId(QString name)
{
    return name == QLatin1String("ExecCountersShown") ? STATE_KEY_EXEC_COUNTERS : CWindow::GetStateKeyId(name);
}

QString CDisassemblyWindow::GetStateKeyName(int id)
{
    return id == STATE_KEY_EXEC_COUNTERS ? QStringLiteral("ExecCountersShown") : CWindow::GetStateKeyName(id);
}

QString CDisassemblyWindow::GetStateValueText(int id)
{
    if (id == STATE_KEY_EXEC_COUNTERS)
        return QString::number(SysVars::GetValueByIndex(PREF_SHOW_EXEC_COUNTERS_ASM));
    return CWindow::GetStateValueText(id);
}

// Handles the counter state and leaves other names to the base class. A text that does not parse
// as a boolean gives false before the preference is touched.
bool CDisassemblyWindow::SetStateValue(QString name, QString value)
{
    if (GetStateKeyId(name) != STATE_KEY_EXEC_COUNTERS)
        return CWindow::SetStateValue(name, value);
    bool ok = false;
    const bool on = TextUtil::ParseBool(value, &ok);
    return ok && ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_ASM, on ? 1 : 0, false, true);
}

void CDisassemblyWindow::OnActionShowCodeProfileTriggered()
{
    // The main window hands the preference back to every window through SetPreference.
    const bool on = findChild<QAction*>(QStringLiteral("actionAsmShowCodeProfile"))->isChecked();
    ACTION_EditPreference(PREF_SHOW_EXEC_COUNTERS_ASM, on ? 1 : 0, false, true);
}

// ---------------------------------------------------------------------------------------------------------
// Line model

bool CDisassemblyWindow::ShowsHeaders() const { return _Pref(PREF_SHOW_ASM_SOURCE) || _Pref(PREF_SHOW_ASM_LABELS); }

// Rows that fit, plus one that may be cut off at the bottom. With the bar hidden, a viewport 402
// high and rows of 16 give 400 / 16 + 1 = 26. Because of that last row, code that needs a fully
// visible row compares with this count less one. It is 0 if the line height is not known and at
// least 1 otherwise.
int CDisassemblyWindow::GetVisibleRowCount() const
{
    if (m_LineHeight <= 0)
        return 0;
    const int bar = m_FrameH->isVisible() ? m_FrameH->height() : 0;
    return std::max(0, (m_Editor->viewport()->height() - 2 - bar)) / m_LineHeight + 1;
}

// Gives -1 for a row outside the block, which covers the special cursor rows -1 and -100 as well.
// The wider return type keeps -1 apart from the address 0xFFFFFFFF.
I64 CDisassemblyWindow::GetAddrOfRow(int row) const
{
    if (row < 0 || row >= m_Lines.Size())
        return -1;
    return m_Lines.Lines[size_t(row)].Addr;
}

// Reads [start, end) and hands the result to one of the two handlers below, both of which set
// m_Direction back to 0. The caller must have set it: 0 replaces the block, a negative value
// prepends to it, a positive one appends. The array is filled with the "none" address first, so
// entries of an earlier, longer read cannot be taken for new ones.
void CDisassemblyWindow::Arrange(U32 start, U32 end)
{
    std::fill(m_Addrs.begin(), m_Addrs.end(), 0xFFFFFFFFu);
    if (Disasm::AnalyzeRange(start, end, DISASM_MAX_ADDRS, m_Addrs.data()) < 0)
        OnDisassArangeFailed(start, end);
    else
        OnDisassArangeDone(start, end);
}

// Joins the freshly read lines to the block and corrects the row numbers that depend on it. The
// emptiness is noted before the change, so that ContentChanged is emitted when it really flips and
// not on every scroll.
void CDisassemblyWindow::OnDisassArangeDone(U32 start, U32 end)
{
    const bool wasEmpty = IsEmpty();
    DISASM_HEADER_OPTS opts;
    opts.Labels = _Pref(PREF_SHOW_ASM_LABELS);
    opts.Source = _Pref(PREF_SHOW_ASM_SOURCE);
    DISASM_LINE_BLOCK built = DISASM_BuildLines(m_Addrs.data(), DISASM_MAX_ADDRS, start, end, opts);
    const int visible = GetVisibleRowCount();
    if (m_Direction == 0) {
        m_Lines = std::move(built);
        m_TopRow = 0;
        // When the new block is shorter than the screen this makes the top row negative: 10 lines
        // on 26 visible rows give -16. The timer takes that as a request for 16 more rows above.
        if (visible + m_TopRow >= m_Lines.Size())
            m_TopRow = m_Lines.Size() - visible;
        if (m_CursorRow >= m_Lines.Size())
            m_CursorRow = m_Lines.Size() - 1;
        // An address set by ShowAddress or Rearrange before the read. Its row can be known only
        // now that the new lines are in place, and it is used once. If the block does not hold it,
        // the cursor row becomes -1.
        if (m_PendingCursorAddr != -1) {
            m_CursorRow = GetRowOfAddr(U32(_AlignDown(m_PendingCursorAddr)));
            m_PendingCursorAddr = -1;
        }
    } else if (m_Direction < 0) {
        const int before = m_Lines.Size();
        m_Lines.Prepend(std::move(built));
        // The prepended block may replace an overlapping head: the rows move by what was really added.
        const int added = m_Lines.Size() - before;
        // Moving the top by the rows added keeps the picture still. With a top row of -3 and 40
        // rows added it becomes 37, three rows above the old first line, which is now row 40.
        m_TopRow += added;
        // -100 stands for "at the PC" and is not a row number, so it must not be shifted.
        if (m_CursorRow != -100)
            m_CursorRow += added;
        SelectInst(GetAddrOfRow(m_CursorRow));
    } else {
        m_Lines.Append(std::move(built));
        // Appending leaves the existing row numbers valid; the top is merely pulled back if the
        // screen would still run past the end. With 100 lines, 26 visible rows and a top row of 90
        // it becomes 74.
        if (visible + m_TopRow >= m_Lines.Size())
            m_TopRow = m_Lines.Size() - visible;
        SelectInst(GetAddrOfRow(m_CursorRow));
    }
    m_Direction = 0;
    if (wasEmpty != IsEmpty())
        emit ContentChanged();
    UpdateVertScrollBar();
    UpdateHorzScrollBar();
    UpdateSidebar();
    Repaint();
}

// Keeps the lines there are and brings the rows back to the edge where the read failed, so the
// view does not stay scrolled into nothing. A read beyond the block's start, or one with no lines
// at all, puts the last screen in view and limits the cursor to the last row but one; a read above
// the block puts row 0 on top.
void CDisassemblyWindow::OnDisassArangeFailed(U32 start, U32 end)
{
    const int visible = GetVisibleRowCount();
    if (end - start == U32(4 * visible)) {
        m_TopRow = 0;
    } else if (m_Lines.IsEmpty() || start > m_Lines.Start) {
        if (visible + m_TopRow >= m_Lines.Size())
            m_TopRow = m_Lines.Size() - visible;
        if (m_CursorRow > m_Lines.Size() - 2)
            m_CursorRow = m_Lines.Size() - 2;
    } else {
        m_TopRow = 0;
        if (m_CursorRow < 0)
            m_CursorRow = 0;
    }
    m_Direction = 0;
    UpdateVertScrollBar();
    UpdateHorzScrollBar();
    UpdateSidebar();
    Repaint();
}

// Looks for a label or source row at the row and upwards, as far as one screen reaches: with 26
// visible rows it tests the row itself and 24 above it. Gives -1 if there is none or if both kinds
// of header line are switched off.
int CDisassemblyWindow::FindHeaderAbove(int row) const
{
    if (!ShowsHeaders())
        return -1;
    const int visible = GetVisibleRowCount();
    for (int r = row; r >= 0 && r >= row - (visible - 2); --r)
        if (IsHeaderRow(r))
            return r;
    return -1;
}

// First row of the label or source block the row belongs to, or of the nearest one within a screen above.
int CDisassemblyWindow::HeaderBlockStart(int row) const
{
    const int h = FindHeaderAbove(row);
    // A header line carries the address of its instruction, so the first row of that address is
    // the top of the whole group of labels and source lines. Without a header nearby the walk
    // starts at the row itself. The bound stays at 1 or more even when no row is visible.
    return DISASM_GetFirstRowOfAddr(m_Lines, h >= 0 ? h : row, std::max(1, GetVisibleRowCount() - 1));
}

// Replaces the block with code around the address and puts its header lines, or its own row, at
// the top. The selection is announced before anything else, also for a negative address, which
// tells listeners that nothing is selected and then changes nothing here.
void CDisassemblyWindow::GoToAddress(I64 addr)
{
    SelectInst(addr);
    if (addr < 0)
        return;
    addr = _AlignDown(addr);
    Core::SetDisasmViewAddr(U64(addr));
    // The read may begin before the wanted address, as the start is whatever GetSafeStartAddr
    // gives. That is why the row is looked up after the read rather than taken as 0.
    const U32 start = U32(Disasm::GetSafeStartAddr(U64(addr), nullptr));
    // Sized for the longest instructions so that a screen is filled: 26 rows of up to 4 bytes ask
    // for 104 bytes. The maximum in the Arrange call below still reads one instruction when no row
    // is visible.
    const U32 end = U32(addr) + U32(GetVisibleRowCount()) * _MaxInstLen();
    m_Direction = 0;
    Arrange(start, std::max(end, U32(addr) + _MaxInstLen()));
    // The widest line belonged to the old place. It is dropped after Arrange and before
    // FitHorzScrollBar, which measures the new rows; kept, it would leave a scroll bar for lines
    // no longer near the view.
    m_WidestLine = 0;
    const int row = GetRowOfAddr(U32(addr));
    if (row >= 0)
        m_TopRow = HeaderBlockStart(row);
    FitHorzScrollBar();
    UpdateSidebar();
    UpdateVertScrollBar();
    Repaint();
}

// Brings an address into view and puts the cursor on it. If the block holds the address the view
// scrolls as far as needed; otherwise, or when forced, the lines are read anew around it.
void CDisassemblyWindow::ShowAddress(I64 addr, bool emitSelection, bool force, bool align)
{
    // Noted first, so that SelectInstOnce at the end can tell whether GoToAddress or SetCursorRow
    // has already announced this address.
    const int selections = m_Selections;
    if (IsEmpty() && m_Lines.IsEmpty() && !CORE_IsPluginInitialized())
        return;
    if (align && (U64(addr) & 0xFFFFFFFFu) != 0xFFFFFFFFu) {
        const I64 aligned = _AlignDown(addr);
        if (aligned != addr)
            LOG_WarnMsg("Disassembly: input address " + TextUtil::FormatHex(U64(addr), 0, true) +
                        " does not point to start of an instruction or data item. Readjusted to " +
                        TextUtil::FormatHex(U64(aligned), 0, true) + ".");
        addr = aligned;
    }
    Core::SetDisasmViewAddr(U64(addr));
    const int row = GetRowOfAddr(U32(addr));
    if (row == -1 || force) {
        // Must be set before GoToAddress: the read inside it takes the pending address to place
        // the cursor.
        m_PendingCursorAddr = addr;
        GoToAddress(addr);
    } else {
        EnsureRowVisible(row);
        SetCursorRow(row, emitSelection, false);
    }
    if (HasFocus()) {
        m_Editor->setFocus();
        Repaint();
    }
    SelectInstOnce(addr, selections);
}

// Records the PC and lets the cursor follow it (-100). A hidden or disabled window stops there and
// reads nothing. If the PC lies in the block the view scrolls when its row is outside the screen
// or in the cut-off last row; otherwise the code around the PC is read.
void CDisassemblyWindow::ShowPC(U32 pc)
{
    if (pc != 0xFFFFFFFFu)
        pc = U32(_AlignDown(pc));
    m_PcAddr = pc;
    m_CursorRow = -100;
    if (!IsEnabled() || !IsVisible())
        return;
    // The end is computed in 64 bits because a block reaching the top of the address space would
    // wrap: 0xFFFFFF00 plus 0x100 is 0 in 32 bits, and no PC would seem to lie inside.
    if (!m_Lines.IsEmpty() && pc >= m_Lines.Start && U64(pc) < U64(m_Lines.Start) + m_Lines.Count) {
        const int row = GetRowOfAddr(pc);
        const int visible = GetVisibleRowCount();
        if (row - m_TopRow < 0 || row - m_TopRow >= visible - 1)
            EnsureRowVisible(row);
        MarkRowDirty(row - m_TopRow);
        RequestRepaint();
        UpdateSidebar();
        UpdateActions();
    } else {
        GoToAddress(pc);
    }
}

// Rebuilds the lines at the place shown, for instance after header lines are switched on or off.
// Row numbers change with that, so the cursor is carried over as an address. The place is the top
// address, else the one Clear saved, else the PC; if all are negative, GoToAddress announces no
// selection and leaves the lines alone.
void CDisassemblyWindow::Rearrange()
{
    m_PendingCursorAddr = GetAddrOfRow(m_CursorRow);
    I64 target = GetTopAddr();
    if (target < 0)
        target = m_SavedTopAddr;
    if (target < 0)
        target = m_PcAddr;
    GoToAddress(target);
}

// Takes the row unchecked: a negative one, or one too near the end, is how scrolling asks for more
// code. The repaint started from here sets off the timer that reads it.
void CDisassemblyWindow::SetTopRow(int row)
{
    m_TopRow = row;
    AfterTopRowChange();
}

// The horizontal bar comes first because its showing or hiding changes the number of visible rows,
// from which the side bar and the vertical scroll range are worked out.
void CDisassemblyWindow::AfterTopRowChange()
{
    FitHorzScrollBar();
    UpdateSidebar();
    UpdateVertScrollBar();
    Repaint();
}

// Reads more code when the screen sticks out of the block, first above, then below. Since one read
// may yield fewer rows than wanted, the work is repeated through the timer instead of in a loop,
// leaving the GUI responsive in between.
void CDisassemblyWindow::OnDoWorkTimerTimeout()
{
    if (IsEmpty() || !IsVisible() || m_Lines.IsEmpty()) {
        m_DoWorkTimer->stop();
        return;
    }
    const int visible = GetVisibleRowCount();
    bool prepended = false;
    if (m_TopRow < 0) {
        const U32 first = m_Lines.Lines.front().Addr;
        const U32 n = U32(-m_TopRow);
        // A top row of -3 with instructions of up to 4 bytes goes 12 bytes back: from 0x08000100
        // to 0x080000F4. Near address 0 the step is limited to the distance left, as the unsigned
        // difference would otherwise wrap to the top of the address space.
        const U32 s = first - std::min<U32>(first, n * _MaxInstLen());
        m_Direction = -int(n);
        const int before = m_Lines.Size();
        Arrange(U32(Disasm::GetSafeStartAddr(s, nullptr)), first);
        prepended = m_Lines.Size() != before;
        // Nothing more above (the start of the address space or of decodable code): the view starts here.
        if (!prepended && m_TopRow < 0) {
            m_TopRow = 0;
            AfterTopRowChange();
        }
    }
    if (visible + m_TopRow > m_Lines.Size()) {
        const U32 last = m_Lines.Lines.back().Addr;
        // Rows missing at the bottom: 26 visible rows from top row 80 in a block of 100 lack 6.
        // The read starts no later than the last line's address, so that line is read again, and m
        // + 1 leaves room for it.
        const int m = visible + m_TopRow - m_Lines.Size();
        m_Direction = m;
        const int before = m_Lines.Size();
        Arrange(U32(Disasm::GetSafeStartAddr(last, nullptr)), last + U32(m + 1) * _MaxInstLen());
        if (m_Lines.Size() != before)
            m_DoWorkTimer->start();
        return;
    }
    // Rows added above may still be too few, so another round follows. Otherwise the timer is
    // stopped, which also takes back the start that a Repaint during this round has made.
    if (prepended)
        m_DoWorkTimer->start();
    else
        m_DoWorkTimer->stop();
}

// Does the timer's work at once, for a caller that needs the finished lines without returning to
// the event loop. Each round may start the timer again; the limit of 1000 rounds makes the loop
// end even if it keeps doing so.
void CDisassemblyWindow::CompletePendingWork()
{
    for (int i = 0; i < 1000 && m_DoWorkTimer->isActive(); ++i) {
        m_DoWorkTimer->stop();
        OnDoWorkTimerTimeout();
    }
}

// The row counts as shown if it and the start of its header block are both within the fully
// visible rows, so a line whose label has scrolled off the top does not pass.
bool CDisassemblyWindow::IsRowShown(int row) const
{
    const int f = HeaderBlockStart(row);
    const int visible = GetVisibleRowCount();
    return f >= m_TopRow && f < m_TopRow + visible - 1 && row >= m_TopRow && row < m_TopRow + visible - 1;
}

// Scrolls when the row or its headers are out of view. With 26 visible rows from top row 0, a row
// 30 whose headers start at 28 puts 28 on top. If the headers are in view and the row is below the
// screen, the headers go on top as long as the row then fits as well; with more headers than that,
// the row itself goes on top.
void CDisassemblyWindow::EnsureRowVisible(int row)
{
    const int f = HeaderBlockStart(row);
    const int visible = GetVisibleRowCount();
    if (f - m_TopRow < 0 || f - m_TopRow >= visible - 1)
        m_TopRow = f;
    else if (row - m_TopRow >= 0 && row - m_TopRow < visible - 1)
        return;
    else
        m_TopRow = row - f < visible - 2 ? f : row;
    AfterTopRowChange();
}

// Moves the cursor, with -100 standing for the PC's row. A row outside the block is accepted and
// means that no instruction is under the cursor; with emitSelection set, listeners then get the
// address -1.
void CDisassemblyWindow::SetCursorRow(int row, bool emitSelection, bool ensureVisible)
{
    if (row == -100)
        row = m_PcAddr >= 0 ? GetRowOfAddr(U32(m_PcAddr)) : -1;
    // The old cursor row is marked before the number is overwritten, as its highlight has to go
    // too.
    MarkRowDirty(m_CursorRow - m_TopRow);
    m_CursorRow = row;
    if (row < 0 || row >= m_Lines.Size()) {
        Repaint();
    } else if (!ensureVisible || IsRowShown(row)) {
        MarkRowDirty(row - m_TopRow);
        RequestRepaint();
    } else {
        EnsureRowVisible(row);
    }
    if (HasFocus()) {
        m_Editor->setFocus();
        Repaint();
    }
    if (emitSelection)
        SelectInst(GetAddrOfRow(row));
    UpdateActions();
}

void CDisassemblyWindow::Clear()
{
    // Taken before the lines and the top row are reset below. Rearrange falls back on this
    // address, and OnDataFileOpened sets it aside for the same file read again.
    m_SavedTopAddr = GetTopAddr();
    m_CursorRow = -100;
    m_PcAddr = -1;
    m_Lines = DISASM_LINE_BLOCK();
    m_TopRow = 0;
    m_WidestLine = 0;
    m_SideBar->Clear();
    m_Editor->clear();
    m_Dirty.clear();
    m_SelAnchor = m_SelEnd = QPoint();
    emit ContentChanged();
}

// ---------------------------------------------------------------------------------------------------------
// Commands

void CDisassemblyWindow::ShowProgramEntryPoint()
{
    // Tries the main function, then the entry point of the program file, then the lowest program
    // address, and leaves the view alone if none is known.
    I64 addr = -1;
    if (ELF_SYM_HANDLE main = ELFAPI_GetMainFunc())
        addr = ELFAPI_GetSymAddr(main, 0);
    if (addr < 0) {
        // The symbol lock is held for this block alone, so it is released before GoToAddress
        // builds lines. If it cannot be had, the entry point counts as unknown and the next choice
        // is tried.
        CSymQueryLock lock;
        addr = lock.Held() && ProgramElf ? I64(ELF_GetEntryPoint()) : -1;
    }
    if (addr < 0)
        addr = ELFAPI_GetLowestProgramAddr();
    // Bit 0 is cleared, so an address given as 0x08000101 is shown as 0x08000100.
    if (addr >= 0)
        GoToAddress(addr & ~I64(1));
}

void CDisassemblyWindow::StepInst() { CDevice::Instance()->StepInstAsync(); }

void CDisassemblyWindow::StepOverInst()
{
    CDevice* device = CDevice::Instance();
    const U64 pc = device->GetPC();
    CORE_INST_INFO info;
    std::memset(&info, 0, sizeof(info));
    // The cached information is tried first and the instruction analysed if there is none. The
    // structure is zeroed again after each failure, so half-filled flags cannot pass for a call:
    // an instruction that cannot be analysed is stepped singly.
    if (Core::GetCachedInstInfo(&info, pc) != 0 || info.Len <= 0) {
        std::memset(&info, 0, sizeof(info));
        if (Core::AnalyzeInst(pc, &info) != 0)
            std::memset(&info, 0, sizeof(info));
    }
    // Over a call the target runs to the instruction after it; anything else is one instruction.
    if ((info.Flags & CORE_INST_FLAG_CALL) && info.Len > 0)
        device->RunToAsync(pc + U64(info.Len));
    else
        device->StepInstAsync();
}

// Asks for a location and passes the text to the command table's action, which does the going. The
// prompt is preset with the selected text, or with the last input when nothing is selected; an
// empty answer leaves that last input unchanged.
void CDisassemblyWindow::OnActionGotoAddressTriggered()
{
    QAction* action = findChild<QAction*>(QStringLiteral("actionAsmGotoAddress"));
    const QString selected = GetSelectedText().trimmed();
    const QString text =
        g_AskLocation(this, action ? action->text() : QString(), selected.isEmpty() ? m_LastInputText : selected);
    if (text.isEmpty()) {
        if (action)
            action->setData(0);
        return;
    }
    m_LastInputText = text;
    const int id = ACTION_FindIdByObjectName(QStringLiteral("actionShowDisassembly"));
    if (id >= 0)
        ACTION_Perform(id, text);
}

void CDisassemblyWindow::OnActionShowPCTriggered()
{
    const int id = ACTION_FindIdByObjectName(QStringLiteral("actionShowPC"));
    if (id >= 0)
        ACTION_Trigger(id);
}

// Set Next PC and Run To Cursor act on the cursor row; without one there is nothing to act on.
void CDisassemblyWindow::PerformAtCursor(const char* objectName)
{
    const I64 addr = GetAddrOfRow(m_CursorRow);
    const int id = ACTION_FindIdByObjectName(QString::fromLatin1(objectName));
    if (addr < 0 || id < 0)
        return;
    ACTION_Perform(id, TextUtil::FormatHex(U64(addr), 8, false, false).toUpper());
}

void CDisassemblyWindow::OnActionSetNextPCTriggered() { PerformAtCursor("actionDebugSetNextPC"); }

void CDisassemblyWindow::OnActionRunToCursorTriggered() { PerformAtCursor("actionDebugRunTo"); }

bool CDisassemblyWindow::IsHalted() const
{
    CDevice* device = CDevice::Instance();
    return device && device->IsConnected() && device->IsHalted();
}

// Finds an action by object name and remembers it, as UpdateActions runs on many events. The
// remembered pointer turns null if the action is deleted, and then it is searched for again; a
// name that has no action gives null.
QAction* CDisassemblyWindow::FindAction(const char* name)
{
    const QString key = QString::fromLatin1(name);
    QPointer<QAction>& action = m_ActionsByName[key];
    if (!action)
        action = findChild<QAction*>(key);
    return action;
}

void CDisassemblyWindow::UpdateActions()
{
    const bool halted = IsHalted();
    const bool cursor = GetAddrOfRow(m_CursorRow) >= 0;
    _SetActionEnabled(FindAction("actionAsmGotoAddress"), true);
    _SetActionEnabled(FindAction("actionAsmGotoPC"), halted);
    _SetActionEnabled(FindAction("actionAsmSetNextPC"), halted && cursor);
    _SetActionEnabled(FindAction("actionAsmRunToCursor"), halted && cursor);
    // setChecked does not emit triggered, so bringing the check marks in line with the preferences
    // does not write the preferences back.
    for (const auto& [name, pref] : {std::pair{"actionAsmShowSource", PREF_SHOW_ASM_SOURCE},
                                     std::pair{"actionAsmShowLabels", PREF_SHOW_ASM_LABELS},
                                     std::pair{"actionAsmShowInstEncodings", PREF_SHOW_ENCODINGS_ASM}})
        if (QAction* a = FindAction(name))
            a->setChecked(_Pref(pref));
    // Execution counters need the probe's trace over the configured trace source.
    const U64 source = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
    const int cap = source == TRACE_SOURCE_PINS     ? HWCAP_TRACE_PINS
                    : source == TRACE_SOURCE_BUFFER ? HWCAP_TRACE_BUFFER
                                                    : HWCAP_TRACE_SWO;
    const bool traceOk = CDevice::Instance() && CDevice::Instance()->GetHWCapability(cap) != 0;
    for (const char* name : {"actionAsmShowCodeProfile", "actionAsmResetCodeProfile"})
        if (QAction* a = FindAction(name)) {
            a->setVisible(traceOk);
            _SetActionEnabled(a, traceOk);
        }
    if (QAction* a = FindAction("actionAsmShowCodeProfile"))
        a->setChecked(_Pref(PREF_SHOW_EXEC_COUNTERS_ASM));
}

// The cached texts are dropped before the lines are rebuilt, since a separator change alters how
// they are written. For the counters the value passed in is used; the side bar's width is
// adjusted, and its signal leads to ScheduleRepaintAll.
void CDisassemblyWindow::SetPreference(int id, I64 value)
{
    CWindow::SetPreference(id, value);
    if (id == PREF_HEX_BLOCK_SEPARATOR)
        Disasm::ClearCaches();
    if (id == PREF_HEX_BLOCK_SEPARATOR || id == PREF_SHOW_ASM_SOURCE || id == PREF_SHOW_ASM_LABELS ||
        id == PREF_SHOW_ENCODINGS_ASM)
        if (!m_Lines.IsEmpty())
            Rearrange();
    if (id == PREF_SHOW_EXEC_COUNTERS_ASM) {
        m_SideBar->ShowCounters = value != 0;
        m_SideBar->UpdateWidth();
        emit m_SideBar->StateChanged();
    }
    UpdateActions();
}

// While connected the lines decide; without a connection it is the presence of a program file.
// False therefore does not promise that there are lines, which is why several callers test m_Lines
// as well.
bool CDisassemblyWindow::IsEmpty()
{
    if (!CORE_IsPluginInitialized())
        return true;
    CDevice* device = CDevice::Instance();
    if (device && device->IsConnected())
        return m_Lines.IsEmpty();
    // Without a connection the program file stands for the core module's image of it.
    return ELFAPI_GetProgramFileName().isEmpty();
}

QString CDisassemblyWindow::GetEmptyWindowText(DEBUG_STATES)
{
    return CORE_IsLoaded() ? QStringLiteral("No program data")
                           : QStringLiteral("Target core support plugin not loaded");
}

bool CDisassemblyWindow::ExportToFile(const QString& path, QString* error)
{
    // A named file always gets the whole program as assembler source, whatever its extension.
    CDisassemblyExportDialog dialog(GUI_GetMainWindow());
    return dialog.ExportAsmFile(path, error);
}

QString CDisassemblyWindow::AskExportFile(QString* error)
{
    CDisassemblyExportDialog dialog(GUI_GetMainWindow());
    const I64 top = GetTopAddr();
    // The first row below the screen bounds the proposed range. A row past the block gives -1,
    // which becomes 0xFFFFFFFF in the 32-bit call below.
    const I64 below = GetAddrOfRow(m_TopRow + GetVisibleRowCount());
    dialog.SetAddrRange(U32(top), U32(below));
    const I64 cursor = GetAddrOfRow(m_CursorRow);
    if (cursor >= 0)
        if (ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(U32(cursor), false))
            dialog.SelectFunction(ELFAPI_GetSymName(func, 2));
    if (GUI_ExecDialog(&dialog) != QDialog::Accepted)
        return QString();
    // Started from a dialog, the user is told why in a box, not only in the console.
    const QString failure = dialog.GetExportError();
    if (!failure.isEmpty())
        MSGBOX_ShowFileNotWritten(failure);
    // The error text is empty on success and the path is returned even after a failed export, so a
    // caller has to look at the error. After a cancelled dialog the path is empty and the error is
    // left as it was.
    if (error)
        *error = failure;
    return dialog.GetOutputFilePath();
}

// ---------------------------------------------------------------------------------------------------------
// Device events

void CDisassemblyWindow::Update(U32 pc)
{
    CDevice* device = CDevice::Instance();
    if (!IsVisible() || !IsEnabled() || !device || !device->IsConnected())
        return;
    // The selection is stored as row numbers, and ShowPC may replace the block they refer to.
    m_SelAnchor = m_SelEnd = QPoint();
    Repaint();
    ShowPC(pc);
}

void CDisassemblyWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CWindow::OnDeviceConnectDone(mode);
    // IsEmpty judges by the lines while connected and by the program file otherwise, so a
    // connection can change the answer without a single line changing.
    emit ContentChanged();
    UpdateActions();
}

void CDisassemblyWindow::OnDeviceDisconnectDone()
{
    emit ContentChanged();
    CWindow::OnDeviceDisconnectDone();
    UpdateActions();
}

void CDisassemblyWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    if (IsEnabled() && IsVisible()) {
        Repaint();
        UpdateSidebar();
    }
    UpdateActions();
}

void CDisassemblyWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CWindow::OnDeviceHaltDone(pc, reason);
    UpdateActions();
}

void CDisassemblyWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    if (int(mode) == 3)
        return;
    CWindow::OnDeviceResetDone(pc, mode);
}

void CDisassemblyWindow::OnDeviceStepped(U32 pc)
{
    // Counted before the base class handles the step, since going to the new PC there may select
    // its address already.
    const int selections = m_Selections;
    UpdateActions();
    CWindow::OnDeviceStepped(pc);
    if (IsActive())
        SelectInstOnce(_AlignDown(pc), selections);
}

void CDisassemblyWindow::SelectInst(I64 addr)
{
    // Counter and address are updated before the signal, so a listener that calls back into the
    // window finds both up to date.
    ++m_Selections;
    m_LastSelection = addr;
    emit InstSelected(addr);
}

// Every selection has the main window and the other windows update their commands: going to a place out of
// view selects its address already, which a step or ShowAddress need not select once more.
void CDisassemblyWindow::SelectInstOnce(I64 addr, int since)
{
    // Skipped if something was selected since the count was taken and the last selection was this
    // address. If the count went from 5 to 6 for another address, this one is still announced.
    if (m_Selections == since || m_LastSelection != addr)
        SelectInst(addr);
}

void CDisassemblyWindow::OnDeviceExecModeChanged(U32)
{
    // With the lines gone first, the cursor row has no address, so Rearrange carries no cursor
    // position over from the old block.
    m_Lines = DISASM_LINE_BLOCK();
    Rearrange();
}

void CDisassemblyWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind) { OnPluginReconfigured(path, kind); }

void CDisassemblyWindow::OnPluginReconfigured(QString, PLUGIN_TYPES kind)
{
    if (kind != PLUGIN_TYPE_CORE)
        return;
    emit ContentChanged();
    ShowProgramEntryPoint();
}

void CDisassemblyWindow::OnPluginUnloaded(QString, PLUGIN_TYPES kind)
{
    if (kind == PLUGIN_TYPE_CORE)
        emit ContentChanged();
}

// Another program: the texts and lines of the old one are dropped (Clear tells the content changed). The place
// shown is kept aside for the same file read again (RefreshAtCurrentPosition).
void CDisassemblyWindow::OnDataFileOpened(QString)
{
    Disasm::ClearCaches();
    Clear();
    m_TopAddrBeforeOpen = m_SavedTopAddr;
    // Clear has just saved an address of the old program; unset here, it cannot become the place
    // where Rearrange opens the new one.
    m_SavedTopAddr = -1;
}

void CDisassemblyWindow::RefreshAtCurrentPosition()
{
    const I64 top = m_TopAddrBeforeOpen;
    // Used once: a later refresh without a newly opened file finds -1 and leaves the view where it
    // is.
    m_TopAddrBeforeOpen = -1;
    if (top >= 0)
        GoToAddress(top);
}

// The marks come from the breakpoint window's list, which takes the device's list in its own handler of these
// events, perhaps after this one: they are read once every listener has had it.
void CDisassemblyWindow::OnDeviceBPStateChanged() { QTimer::singleShot(0, this, &CDisassemblyWindow::UpdateSidebar); }

void CDisassemblyWindow::OnDeviceTPStateChanged() { QTimer::singleShot(0, this, &CDisassemblyWindow::UpdateSidebar); }

// The execution counters repaint while trace feeds the code profile.
void CDisassemblyWindow::OnDeviceStartInstTraceDone() { m_SideBar->UpdateTimer->start(); }

void CDisassemblyWindow::OnDeviceStopInstTraceDone() { m_SideBar->UpdateTimer->stop(); }

// ---------------------------------------------------------------------------------------------------------
// Side bar

void CDisassemblyWindow::UpdateSidebar()
{
    const int visible = GetVisibleRowCount();
    // A negative top row means that the timer has still to read the rows above. The old marks stay
    // until then; its work calls this method again once the top row is settled.
    if (m_TopRow < 0 || m_Lines.Size() < m_TopRow + std::min(visible, m_Lines.Size() - m_TopRow))
        return;
    CDevice* device = CDevice::Instance();
    const bool halted = IsHalted();
    const U64 pc = device ? device->GetPC() : 0;
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    const int frame = stack ? stack->GetSelectedFrameIndex() : 0;
    const int pcReg = int(Core::GetStaticInfo().PCReg);
    // The frame's PC is compared with the rows if a caller frame is selected and its PC register
    // has state 0. The separate flag is needed because 0, the value used otherwise, could be a
    // row's address.
    const bool framePcValid = stack && frame > 0 && stack->GetSelectedFrameRegState(pcReg) == 0;
    const U64 framePc = framePcValid ? stack->GetSelectedFrameRegValue(pcReg) : 0;
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    const QList<TP> tracepoints = bps ? bps->GetTracepoints() : QList<TP>();
    QList<int> rows, first, second, counterRows;
    QList<U32> addrs;
    for (int r = 0; r < visible && m_TopRow + r < m_Lines.Size(); ++r) {
        const int i = m_TopRow + r;
        // A header row carries its instruction's address, so without this test a breakpoint would
        // be marked on every label and source line above it as well.
        if (IsHeaderRow(i))
            continue;
        const U32 a = m_Lines.Lines[size_t(i)].Addr;
        counterRows << r;
        addrs << a;
        const CBreakpoint bp = bps ? bps->GetBreakpointByAddr(a) : CBreakpoint();
        const auto tp =
            std::find_if(tracepoints.cbegin(), tracepoints.cend(), [a](const TP& t) { return t.Addr == a; });
        const bool hasTp = tp != tracepoints.cend();
        int icon1 = 0;
        // In the first icon column a breakpoint that is set or disabled wins over a tracepoint at
        // the same address.
        if (bp.State == BP_STATE_ON)
            icon1 = bp.Derived ? SIDEBAR_ICON_BP_ON_OTHER : SIDEBAR_ICON_BP_ON;
        else if (bp.State == BP_STATE_DISABLED)
            icon1 = bp.Derived ? SIDEBAR_ICON_BP_DISABLED_OTHER : SIDEBAR_ICON_BP_DISABLED;
        else if (hasTp && tp->State == BP_STATE_ON)
            icon1 = SIDEBAR_ICON_TP_ON;
        else if (hasTp && tp->State == BP_STATE_DISABLED)
            icon1 = SIDEBAR_ICON_TP_DISABLED;
        // The PC marks win over the tracepoint's start or stop mark.
        int icon2 = 0;
        if (halted && a == pc && frame <= 0)
            icon2 = SIDEBAR_ICON_PC;
        else if (halted && framePcValid && framePc == a)
            icon2 = SIDEBAR_ICON_CALL_SITE;
        else if (hasTp)
            icon2 = tp->Op == TP_OP_STOP_TRACE ? SIDEBAR_ICON_TRACE_STOP : SIDEBAR_ICON_TRACE_START;
        // Rows without an icon are left out. The three lists run in parallel, so an entry is added
        // to all of them even if one of its two icons is 0.
        if (icon1 || icon2) {
            rows << r;
            first << icon1;
            second << icon2;
        }
    }
    m_SideBar->SetIcons(rows, first, second);
    m_SideBar->SetRowRanges(counterRows, addrs, addrs);
}

// Takes a row counted from the top of the view; a double click in the code area comes here too.
// The address is selected first, and the right button stops there, before its context menu. On a
// header row the click acts on the instruction below it, whose address the header carries.
void CDisassemblyWindow::OnSidebarClicked(int row, int button)
{
    const int i = m_TopRow + row;
    if (i < 0 || i >= m_Lines.Size())
        return;
    const U32 a = m_Lines.Lines[size_t(i)].Addr;
    SelectInst(a);
    if (button == Qt::RightButton)
        return;
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    const CBreakpoint bp = bps ? bps->GetBreakpointByAddr(a) : CBreakpoint();
    // A breakpoint made for a source line is only disabled and enabled here, never removed.
    const char* command = bp.State == BP_STATE_OFF  ? "actionBPSet"
                          : !bp.Derived             ? "actionBPClear"
                          : bp.State == BP_STATE_ON ? "actionBPDisable"
                                                    : "actionBPEnable";
    const int id = ACTION_FindIdByObjectName(QString::fromLatin1(command));
    if (id >= 0)
        ACTION_Perform(id, QVariant::fromValue<qlonglong>(a));
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void CDisassemblyWindow::ScheduleRepaintAll()
{
    m_Dirty.clear();
    for (int r = 0; r < GetVisibleRowCount(); ++r)
        m_Dirty.insert(r);
}

// Marks all visible rows, starts the timer and asks Qt for a paint. A timer already running is
// left alone: restarting it each time would let a stream of repaints put off the reading of more
// code.
void CDisassemblyWindow::Repaint()
{
    ScheduleRepaintAll();
    if (!m_DoWorkTimer->isActive())
        m_DoWorkTimer->start();
    m_Editor->viewport()->update();
}

void CDisassemblyWindow::RequestRepaint()
{
    if (!m_DoWorkTimer->isActive())
        m_DoWorkTimer->start();
    m_Editor->viewport()->update();
}

// Takes a row counted from the top of the view. Rows outside it are ignored, so callers can pass
// the difference to m_TopRow unchecked, even for a cursor row of -100.
void CDisassemblyWindow::MarkRowDirty(int row)
{
    if (row >= 0 && row < GetVisibleRowCount() - 1)
        m_Dirty.insert(row);
}

QColor CDisassemblyWindow::GetColorOfValue(U32 value) const
{
    if (value == 0)
        return QColor();
    if (value < 40)
        return GUI_GetColor(int(value));
    return QColor::fromRgba(value);
}

// Kept until SetColor resets it for this colour. A dark palette supplies its own base colour, a
// light one gives way to the configured colour: a base with value 32 is used as it is, white with
// value 255 is not.
QColor CDisassemblyWindow::GetDefaultBackground()
{
    if (!m_DefaultBackground.isValid()) {
        const QColor base = palette().color(QPalette::Base);
        m_DefaultBackground = base.value() <= 100 ? base : GUI_GetColor(COLOR_ASM_BACKG);
    }
    return m_DefaultBackground;
}

// The first match wins: the PC row, a caller's call site, the cursor, the line's own colour, then
// the default. GetRowForeground tests the first three in the same order; a change to one without
// the other could leave text unreadable on its background. Note that i counts rows of the block,
// while m_CallSiteRows counts from the top of the view.
QColor CDisassemblyWindow::GetRowBackground(int i)
{
    const bool halted = IsHalted();
    const bool focus = m_Editor->hasFocus();
    if (halted && m_PcAddr >= 0 && !IsHeaderRow(i) && GetAddrOfRow(i) == m_PcAddr)
        return GUI_GetColor(IsActive() ? COLOR_PC_ACTIVE : COLOR_PC_INACTIVE);
    if (halted && i - m_TopRow >= 0 && i - m_TopRow < 10000 && m_CallSiteRows.contains(i - m_TopRow))
        return GUI_GetColor(IsActive() ? COLOR_CALL_SITE_ACTIVE : COLOR_CALL_SITE_INACTIVE);
    // With a text selection the cursor row is not highlighted, so the selection rectangle is the
    // one thing shown in that colour.
    if (i == m_CursorRow && !HasSelection())
        return GUI_GetSelectionColor(focus);
    if (i >= 0 && i < m_Lines.Size() && m_Lines.Lines[size_t(i)].Background)
        return GetColorOfValue(m_Lines.Lines[size_t(i)].Background);
    return GetDefaultBackground();
}

QColor CDisassemblyWindow::GetRowForeground(int i)
{
    const bool halted = IsHalted();
    if (halted && m_PcAddr >= 0 && !IsHeaderRow(i) && GetAddrOfRow(i) == m_PcAddr)
        return GUI_GetTextColor(true);
    if (halted && m_CallSiteRows.contains(i - m_TopRow))
        return GUI_GetTextColor(true);
    if (i == m_CursorRow && !HasSelection())
        return GUI_GetSelectionTextColor(m_Editor->hasFocus());
    if (IsHeaderRow(i))
        return GetColorOfValue(m_Lines.Lines[size_t(i)].Foreground);
    return GUI_GetTextColor(true);
}

// The rows of the caller frames' call sites; they are known only while halted.
void CDisassemblyWindow::UpdateCallSiteRows()
{
    if (!IsHalted())
        return;
    m_CallSiteRows.clear();
    IGuiCallStack* stack = GUIHOST_GetCallStack();
    if (!stack)
        return;
    const int visible = GetVisibleRowCount();
    for (U64 pc : stack->GetCallSitePCs()) {
        const int r = GetRowOfAddr(U32(pc)) - m_TopRow;
        // The looked-up row is tested by itself because the difference can hide a miss: with a top
        // row of -16, a row of -1 gives 15, which looks like a visible row.
        if (GetRowOfAddr(U32(pc)) >= 0 && r >= 0 && r < visible)
            m_CallSiteRows.insert(r);
    }
}

void CDisassemblyWindow::OnCallStackUnwinded()
{
    // The call site rows and the selected frame's mark both come from the call stack, so they are
    // renewed when a new one is there.
    CWindow::OnCallStackUnwinded();
    UpdateSidebar();
    Repaint();
}

QString CDisassemblyWindow::GetToolTipWordAt(QPoint pos) const
{
    if (m_LineHeight <= 0 || m_CharWidth <= 0)
        return {};
    const int row = pos.y() / m_LineHeight + m_TopRow;
    if (row < 0 || row >= m_Lines.Size())
        return {};
    // A label or source row stands for the instruction it precedes; its own text is no instruction.
    if (IsHeaderRow(row))
        return {};
    // Columns as painted: the header shift, the address and, when shown, the encoding.
    int x = pos.x() + m_ScrollBarH->value() - (ShowsHeaders() ? m_CharWidth : 0) - ADDR_COLUMNS * m_CharWidth;
    if (_Pref(PREF_SHOW_ENCODINGS_ASM))
        x -= ADDR_COLUMNS * m_CharWidth;
    if (x < 0)
        return {};
    // With characters 8 wide, header lines on, encodings off and no scrolling, x = 200 loses 8 for
    // the shift and 88 for the address; the remaining 104 is column 13 of the instruction text.
    return DISASM_GetToolTipWord(Disasm::GetInstText(m_Lines.Lines[size_t(row)].Addr), x / m_CharWidth,
                                 int(Core::GetStaticInfo().MaxMnemonicLen) - 1);
}

// Tries the word as a register, then as a symbol, so a symbol named like a register is explained
// as the register. A register whose value cannot be read shows question marks. False means that no
// tip was shown, and OnHover then hides an old one.
bool CDisassemblyWindow::ShowSymbolToolTip(const QString& word, QPoint globalPos)
{
    CToolTip* tip = CToolTip::Instance();
    if (word.isEmpty())
        return false;
    if (IRegisterService* regs = WINSVC_GetRegisters()) {
        if (regs->GetRegIndex(word) >= 0) {
            U64 value = 0;
            const bool known = regs->GetRegValue(word, &value);
            tip->Clear();
            tip->Text = word.toUpper();
            tip->SetItems({QStringLiteral("Dec"), QStringLiteral("Hex")},
                          {known ? TextUtil::FormatU64(value, true) : QStringLiteral("?"),
                           known ? TextUtil::FormatHex(value, 8, true, true) : QStringLiteral("?")});
            tip->ShowAt(globalPos, 450);
            return true;
        }
    }
    CSymbol sym = EvaluateExpression(word, EVAL_SCOPE());
    // A word that names no symbol comes back named but out of scope, with nothing to explain.
    const QLatin1String out("<outofscope>");
    if (sym.GetValueText(0, false) == out || sym.GetLocationText(true) == out)
        return false;
    if (!sym.Exists() || (sym.GetName().isEmpty() && sym.GetTypeText().isEmpty()))
        return false;
    QStringList labels, values;
    const QString title = sym.GetToolTipText(false, &labels, &values);
    tip->Clear();
    tip->SetDescription(title);
    tip->SetItems(labels, values);
    tip->ShowAt(globalPos, 450);
    return true;
}

// Shows the same tip for an instruction that another view displays. The point counts from the
// start of the instruction text, as its x alone gives the column, and the tip appears at the mouse
// pointer.
bool CDisassemblyWindow::ShowInstTooltip(U64 addr, QPoint pos, const QString& word, qreal charWidth)
{
    if (word.trimmed().isEmpty() || charWidth <= 0 || pos.x() < 0 || addr > 0xFFFFFFFFull)
        return false;
    const QString text = Disasm::EnsureInstText(addr);
    if (text.isEmpty())
        return false;
    // The caller aligns comments its own way, so only the mnemonic is located here; the word is the caller's.
    const int column = int(pos.x() / charWidth);
    qsizetype comment = text.indexOf(QStringLiteral("//"));
    if (comment < 0)
        comment = text.indexOf(QLatin1Char(';'));
    const int operandColumn = int(Core::GetStaticInfo().MaxMnemonicLen) - 1;
    // Left of the operands nothing is explained, unless a comment has already begun there. With a
    // longest mnemonic of 10 the operands start at column 9, so column 4 gives no tip.
    if ((comment < 0 || column < comment) && column < operandColumn)
        return false;
    return ShowSymbolToolTip(word, QCursor::pos());
}

void CDisassemblyWindow::OnHover(QPoint pos)
{
    if (IsEmpty())
        return;
    if (ShowSymbolToolTip(GetToolTipWordAt(pos), m_Editor->viewport()->mapToGlobal(pos)))
        return;
    CToolTip::Instance()->Clear();
    CToolTip::Instance()->Hide();
}

// Draws the viewport in place of the editor. The result goes back to Qt through the event filter:
// true keeps the editor from painting over the rows, false leaves another widget to paint itself.
bool CDisassemblyWindow::OnPaint(QWidget* widget)
{
    if (widget != m_Editor->viewport())
        return false;
    if (m_Dirty.isEmpty())
        ScheduleRepaintAll();
    const int visible = GetVisibleRowCount();
    QPainter painter(widget);
    painter.setFont(m_Editor->font());
    // Qt repaints the whole viewport on every paint event, so every row is drawn.
    painter.fillRect(widget->rect(), GetDefaultBackground());
    if (!IsEmpty()) {
        // Comes before the rows, since both row colour functions read the set it fills.
        UpdateCallSiteRows();
        const int offset = m_ScrollBarH->value();
        // Selection points hold a character column in x and a block row in y. From (5, 10) to (12,
        // 12), with cells of 8 by 16, a top row of 8 and no scrolling, the rectangle starts at 40,
        // 32 and is 56 wide and 48 high: both end rows are included.
        const QRect selRect(std::min(m_SelAnchor.x(), m_SelEnd.x()) * m_CharWidth - offset,
                            (std::min(m_SelAnchor.y(), m_SelEnd.y()) - m_TopRow) * m_LineHeight,
                            std::abs(m_SelAnchor.x() - m_SelEnd.x()) * m_CharWidth,
                            (std::abs(m_SelAnchor.y() - m_SelEnd.y()) + 1) * m_LineHeight);
        for (int r = 0; r < visible; ++r) {
            const int i = m_TopRow + r;
            if (i < 0 || i >= m_Lines.Size())
                continue;
            painter.fillRect(QRect(-offset, r * m_LineHeight, ROW_WIDTH, m_LineHeight), GetRowBackground(i));
        }
        // Drawn between two passes over the rows: it has to lie over all the row backgrounds and
        // under all the texts.
        if (HasSelection())
            painter.fillRect(selRect, GUI_GetSelectionColor(m_Editor->hasFocus()));
        for (int r = 0; r < visible; ++r) {
            const int i = m_TopRow + r;
            if (i < 0 || i >= m_Lines.Size())
                continue;
            QRect rect(-offset, r * m_LineHeight, ROW_WIDTH, m_LineHeight);
            const DISASM_LINE& line = m_Lines.Lines[size_t(i)];
            const bool selected = HasSelection() && i >= std::min(m_SelAnchor.y(), m_SelEnd.y()) &&
                                  i <= std::max(m_SelAnchor.y(), m_SelEnd.y());
            painter.setPen(GetRowForeground(i));
            if (IsHeaderRow(i)) {
                painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, line.Text);
                m_WidestLine = std::max(m_WidestLine, RowWidth(i, 0));
                continue;
            }
            if (ShowsHeaders())
                rect.adjust(m_CharWidth, 0, m_CharWidth, 0);
            // Syntax colours are chosen for the default background, so a selected, marked or
            // cursor row gets its text in the row's single colour.
            const bool plain = selected || GetRowBackground(i) != GetDefaultBackground() || i == m_CursorRow;
            m_WidestLine = std::max(m_WidestLine, RowWidth(i, PaintInstRow(painter, rect, line.Addr, plain)));
        }
    }
    // Rows that came into view without FitHorzScrollBar are measured only now: the scroll bar follows after the
    // paint, as showing or hiding its frame lays the window out again, which has no place inside a paint.
    if (HorzScrollBarOutdated())
        QMetaObject::invokeMethod(this, &CDisassemblyWindow::UpdateHorzScrollBar, Qt::QueuedConnection);
    m_Dirty.clear();
    return true;
}

// Draws address, optional encoding and text from left to right, moving the rectangle by 11 columns
// after each of the first two. The result is the row's length in columns, by which OnPaint widens
// the horizontal scroll range.
int CDisassemblyWindow::PaintInstRow(QPainter& painter, QRect rect, U32 addr, bool plain)
{
    QString text = Disasm::GetInstText(addr);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, TextUtil::FormatHex(addr, 8, false, true));
    rect.adjust(ADDR_COLUMNS * m_CharWidth, 0, 0, 0);
    const bool encodings = _Pref(PREF_SHOW_ENCODINGS_ASM);
    if (encodings) {
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, DISASM_GetInstEncodingText(addr));
        rect.adjust(ADDR_COLUMNS * m_CharWidth, 0, 0, 0);
    }
    text = DISASM_AlignComment(text);
    if (plain)
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    else
        DrawHighlightedText(painter, text, rect);
    return InstColumns(text);
}

// Wants the text with its comment aligned, as the padding counts too: 30 characters take 41
// columns, or 52 with encodings shown.
int CDisassemblyWindow::InstColumns(const QString& alignedText) const
{
    return (_Pref(PREF_SHOW_ENCODINGS_ASM) ? 2 * ADDR_COLUMNS : ADDR_COLUMNS) + int(alignedText.size());
}

// Draws the text span by span in the colour of its kind. The highlighter's state starts at 0 for
// every row, so no row depends on the one above it.
void CDisassemblyWindow::DrawHighlightedText(QPainter& painter, const QString& text, QRect rect)
{
    QList<CHighlightSpan> spans;
    QList<I32> kinds;
    I32 state = 0;
    TextUtil::SetMnemonicColumn(0);
    TextUtil::HighlightLine(HL_LANG_DISASM, text, spans, kinds, state);
    // Text outside the spans would not be drawn at all, so the gaps between them become spans too.
    TextUtil::FillHighlightGaps(spans, kinds, int(text.size()));
    const QColor base = painter.pen().color();
    for (qsizetype k = 0; k < spans.size(); ++k) {
        const CHighlightSpan& s = spans[k];
        if (s.length <= 0)
            continue;
        const int kind = k < kinds.size() ? kinds[k] : 0;
        const QColor c = kind == HL_PLAIN ? base : GetSyntaxColor(kind);
        if (painter.pen().color() != c)
            painter.setPen(c);
        // The left edge is computed from the span's column, which keeps the text on the character
        // grid whatever the width of the spans before it. One extra character of width keeps the
        // last glyph from being clipped.
        const QRect r(rect.left() + s.start * m_CharWidth, rect.top(), s.length * m_CharWidth + m_CharWidth,
                      rect.height());
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text.mid(s.start, s.length));
    }
    painter.setPen(base);
}

// Width in pixels. A header row is measured by its own text and ignores instColumns; an
// instruction row gets one character more when headers are shown, matching its shift in OnPaint.
int CDisassemblyWindow::RowWidth(int row, int instColumns) const
{
    if (IsHeaderRow(row))
        return int(m_Lines.Lines[size_t(row)].Text.size()) * m_CharWidth;
    return instColumns * m_CharWidth + (ShowsHeaders() ? m_CharWidth : 0);
}

// A step into another function shows new rows: measured only by their paint, the scroll bar would show or hide
// after it and the whole view be painted a second time.
void CDisassemblyWindow::FitHorzScrollBar()
{
    if (IsEmpty() || m_Lines.IsEmpty())
        return;
    // The bar showing or hiding changes the rows in view: those are measured once more.
    for (int round = 0; round < 2; ++round) {
        const int visible = GetVisibleRowCount();
        for (int r = 0; r < visible; ++r) {
            const int i = m_TopRow + r;
            if (i < 0 || i >= m_Lines.Size())
                continue;
            const int columns =
                IsHeaderRow(i) ? 0
                               : InstColumns(DISASM_AlignComment(Disasm::GetInstText(m_Lines.Lines[size_t(i)].Addr)));
            // The width only grows here, so the scroll range does not jump while the user scrolls
            // through shorter lines. GoToAddress and Clear set it back to 0.
            m_WidestLine = std::max(m_WidestLine, RowWidth(i, columns));
        }
        if (!HorzScrollBarOutdated())
            return;
        UpdateHorzScrollBar();
    }
}

// The widest row with one character and 2 pixels of room, less the editor's width: 800 + 8 + 2 -
// 600 = 210. A result of 0 means that everything fits, and the bar is hidden.
int CDisassemblyWindow::HorzScrollMaximum() const
{
    return std::max(0, m_WidestLine + m_CharWidth + 2 - m_Editor->width());
}

// Has to test the same three things that UpdateHorzScrollBar sets. One that it did not bring in
// line would make OnPaint queue another update after every paint.
bool CDisassemblyWindow::HorzScrollBarOutdated() const
{
    const int maximum = HorzScrollMaximum();
    return m_ScrollBarH->maximum() != maximum || m_ScrollBarH->singleStep() != std::max(1, m_LineHeight) ||
           m_FrameH->isVisible() != (maximum > 0);
}

void CDisassemblyWindow::UpdateHorzScrollBar()
{
    const int maximum = HorzScrollMaximum();
    if (m_ScrollBarH->maximum() != maximum)
        m_ScrollBarH->setRange(0, maximum);
    m_ScrollBarH->setSingleStep(std::max(1, m_LineHeight));
    if (m_FrameH->isVisible() != (maximum > 0)) {
        m_FrameH->setVisible(maximum > 0);
        // Placed at once rather than with the later layout request, so that the number of visible
        // rows is right for the code that follows, such as the second round of FitHorzScrollBar.
        // The cast holds because the constructor makes a CDisasmBody the central widget.
        static_cast<CDisasmBody*>(centralWidget())->Place();
    }
}

// The range ends where the last screen begins: 100 lines with 26 visible rows give 0 to 74. The
// slider limits its own value to that range, while m_TopRow may lie outside it until the timer has
// read more.
void CDisassemblyWindow::UpdateVertScrollBar()
{
    const int visible = GetVisibleRowCount();
    const QSignalBlocker block(m_ScrollBar);
    m_ScrollBar->setRange(0, std::max(1, m_Lines.Size() - visible));
    m_ScrollBar->setPageStep(std::max(1, visible - 1));
    m_ScrollBar->setSingleStep(1);
    m_ScrollBar->setValue(m_TopRow);
}

// Builds the row as text with its characters in the columns where they are painted: the header
// shift, eight digits and three blanks, then the encoding padded to 11. GetSelectedText cuts by
// painted columns and would copy the wrong characters otherwise.
QString CDisassemblyWindow::GetRowText(U32 addr) const
{
    QString text = ShowsHeaders() ? QStringLiteral(" ") : QString();
    text += TextUtil::FormatHex(addr, 8, false, true) + QStringLiteral("   ");
    if (_Pref(PREF_SHOW_ENCODINGS_ASM)) {
        const QString enc = DISASM_GetInstEncodingText(addr);
        text += enc + QString(std::max<qsizetype>(0, ADDR_COLUMNS - enc.size()), QLatin1Char(' '));
    }
    return text + DISASM_AlignComment(Disasm::GetInstText(addr));
}

QString CDisassemblyWindow::GetSelectedText() const
{
    if (!HasSelection())
        return QString();
    // The selection is a rectangle and may have been dragged in either direction, hence the
    // minimum and maximum. The right column is not included: columns 5 and 12 copy seven
    // characters from each row, fewer where the row is shorter.
    const int c0 = std::min(m_SelAnchor.x(), m_SelEnd.x());
    const int c1 = std::max(m_SelAnchor.x(), m_SelEnd.x());
    QStringList rows;
    for (int i = std::min(m_SelAnchor.y(), m_SelEnd.y()); i <= std::max(m_SelAnchor.y(), m_SelEnd.y()); ++i) {
        if (i < 0 || i >= m_Lines.Size())
            continue;
        const QString t = IsHeaderRow(i) ? m_Lines.Lines[size_t(i)].Text : GetRowText(m_Lines.Lines[size_t(i)].Addr);
        rows << t.mid(c0, c1 - c0);
    }
    return TextUtil::ToPlainAscii(rows.join(QLatin1Char('\n')));
}

void CDisassemblyWindow::SetSelection(QPoint anchor, QPoint end)
{
    m_SelAnchor = anchor;
    m_SelEnd = end;
    Repaint();
}

void CDisassemblyWindow::SetFont(int id, QFont& font)
{
    if (id == FONT_ASM_CODE) {
        // The cell size is measured before the rest, as the side bar's rows, the icons and the
        // scroll range are derived from it.
        m_LineHeight = GUI_GetFontLineHeight(FONT_ASM_CODE);
        m_CharWidth = GUI_GetTextWidth(FONT_ASM_CODE, QStringLiteral("0"));
        m_SideBar->RowHeight = std::max(1, m_LineHeight);
        m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
        m_Editor->setFont(font);
        m_SideBar->SetCounterFont(GUI_GetFont(FONT_EXEC_CNT_ASM));
    } else if (id == FONT_EXEC_CNT_ASM) {
        m_SideBar->SetCounterFont(font);
    }
    UpdateHorzScrollBar();
    Repaint();
}

void CDisassemblyWindow::SetColor(int id, QColor&)
{
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->update();
    // Has GetDefaultBackground work the colour out again at the next paint.
    if (id == COLOR_ASM_BACKG)
        m_DefaultBackground = QColor();
    Repaint();
}

void CDisassemblyWindow::SetActive(bool active)
{
    // Every halt shown in the source window deactivates this one again: an unchanged look is not built and
    // drawn again.
    if (active == IsActive() && active == m_SideBar->ActiveLook) {
        CWindow::SetActive(active);
        return;
    }
    m_SideBar->ActiveLook = active;
    m_SideBar->LoadIcons();
    m_SideBar->ScaleIcons(m_SideBar->RowHeight - 5);
    m_SideBar->update();
    CWindow::SetActive(active);
    Repaint();
}

void CDisassemblyWindow::CancelOperation()
{
    m_SelAnchor = m_SelEnd = QPoint();
    Repaint();
}

void CDisassemblyWindow::OnSizeChanged(int width, int height)
{
    CWindow::OnSizeChanged(width, height);
    UpdateHorzScrollBar();
    UpdateVertScrollBar();
    UpdateSidebar();
    Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Input

bool CDisassemblyWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Editor->viewport()) {
        switch (event->type()) {
        case QEvent::Paint: return OnPaint(m_Editor->viewport());
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            OnEditorClicked(e->position().toPoint(), int(e->button()));
            return false;
        }
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A double click in the code does what a click on the side bar does in that row, which
            // sets or clears its breakpoint.
            OnSidebarClicked(m_LineHeight ? int(e->position().y()) / m_LineHeight : 0, int(e->button()));
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton))
                OnHover(e->position().toPoint());
            if (e->buttons() & Qt::LeftButton) {
                const int offset = m_ScrollBarH->value();
                // Half a character is added so that the nearest boundary between characters is
                // taken: with characters 8 wide, x = 99 gives column 12 and x = 100 gives column
                // 13.
                m_SelEnd = QPoint((offset + int(e->position().x()) + m_CharWidth / 2) / std::max(1, m_CharWidth),
                                  int(e->position().y()) / std::max(1, m_LineHeight) + m_TopRow);
                Repaint();
            }
            return false;
        }
        case QEvent::MouseButtonRelease: UpdateActions(); return false;
        // True keeps the wheel event from the editor, whose own scrolling knows nothing of the
        // rows drawn here. The mouse cases return false and let the editor see the event as well.
        case QEvent::Wheel: OnMouseWheelScrolled(static_cast<QWheelEvent*>(event)); return true;
        default: break;
        }
    } else if (watched == m_Editor && event->type() == QEvent::KeyPress) {
        return OnKeyPressed(static_cast<QKeyEvent*>(event));
    }
    return CWindow::eventFilter(watched, event);
}

// The left button starts a new, still empty selection, which a drag then extends. Other buttons
// keep the selection and move just the cursor, so a context menu opens on the clicked row. The
// view is not scrolled, as that would move the row away from under the mouse.
void CDisassemblyWindow::OnEditorClicked(QPoint pos, int button)
{
    const int row = m_LineHeight ? pos.y() / m_LineHeight : 0;
    if (button == Qt::LeftButton) {
        const int col = (m_ScrollBarH->value() + pos.x() + m_CharWidth / 2) / std::max(1, m_CharWidth);
        m_SelAnchor = m_SelEnd = QPoint(col, row + m_TopRow);
        Repaint();
    }
    SetCursorRow(m_TopRow + row, true, false);
}

void CDisassemblyWindow::OnMouseWheelScrolled(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        m_ScrollBarH->setValue(m_ScrollBarH->value() - delta.x() / 8);
        Repaint();
        return;
    }
    // Three rows per notch; the small steps of a touchpad add up instead of being lost.
    m_WheelRemainder -= delta.y();
    // A notch of 120 towards the user's top of the code gives -120 / 40 = -3 rows. Touchpad steps
    // of 15 add up to -45 at the third, which gives -1 row and leaves -5. The division rounds
    // towards zero, so the rest keeps its sign and its distance.
    const int rows = m_WheelRemainder / 40;
    m_WheelRemainder -= rows * 40;
    if (rows)
        SetTopRow(m_TopRow + rows);
}

void CDisassemblyWindow::OnVertScrollbarActionTriggered(int action)
{
    const int page = m_ScrollBar->pageStep();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: m_TopRow += 1; break;
    case QAbstractSlider::SliderSingleStepSub: m_TopRow -= 1; break;
    case QAbstractSlider::SliderPageStepAdd: m_TopRow += page; break;
    case QAbstractSlider::SliderPageStepSub: m_TopRow -= page; break;
    // Qt emits the signal when the slider position is already new and the value still old, so the
    // position is read. The step and page cases count from m_TopRow instead and may leave the
    // bar's range, which is how more code gets read.
    case QAbstractSlider::SliderMove: m_TopRow = m_ScrollBar->sliderPosition(); break;
    default: return;
    }
    AfterTopRowChange();
}

// Arrow and page keys: the cursor moves by delta rows and the view follows, keeping two rows of margin.
void CDisassemblyWindow::OnArrowOrPageKey(int delta, bool page)
{
    const int visible = GetVisibleRowCount();
    const int before = m_CursorRow;
    if (m_CursorRow == -100)
        m_CursorRow = m_PcAddr >= 0 ? GetRowOfAddr(U32(m_PcAddr)) : -1;
    // The old cursor's row counted from the top of the view, which decides how to scroll. A cursor
    // that followed the PC counts as out of view, so the target is brought in by EnsureRowVisible.
    const int d = before == -100 ? -1 : before - m_TopRow;
    // The lower limit is -1, not 0: it stands for the row above the first one, which may not be
    // read yet. When the timer then prepends 40 rows, the cursor moves from -1 to 39, right above
    // the old first row.
    const int target = std::clamp(m_CursorRow + delta, -1, std::max(0, m_Lines.Size() - 1));
    SetCursorRow(target, true, false);
    if (d < 0 || d >= visible - 1) {
        EnsureRowVisible(target);
    } else if (page) {
        SetTopRow(m_TopRow + delta);
    } else if (delta < 0 && d == 0) {
        // With 26 visible rows, Down starts to scroll at row 23 of the view and Up at row 0, by
        // one row at a time.
        SetTopRow(m_TopRow - 1);
    } else if (delta > 0 && d >= visible - 3) {
        SetTopRow(m_TopRow + 1);
    }
}

bool CDisassemblyWindow::OnKeyPressed(QKeyEvent* event)
{
    const int visible = GetVisibleRowCount();
    const int page = std::max(1, visible - 1);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); break;
    case Qt::Key_Home:
        SetTopRow(0);
        SetCursorRow(0, true, true);
        break;
    case Qt::Key_End:
        // Negative when there are fewer lines than visible rows; the timer then looks for more
        // code above.
        SetTopRow(m_Lines.Size() - visible);
        SetCursorRow(m_Lines.Size() - 2, true, true);
        break;
    case Qt::Key_Up: OnArrowOrPageKey(-1, false); break;
    case Qt::Key_Down: OnArrowOrPageKey(1, false); break;
    case Qt::Key_PageUp: OnArrowOrPageKey(-page, true); break;
    case Qt::Key_PageDown: OnArrowOrPageKey(page, true); break;
    case Qt::Key_Left:
    case Qt::Key_Right: break;
    // Keys not handled here go on to the editor and leave the selection as it is. Those handled
    // above, including Left and Right, which do nothing else, drop it.
    default: return false;
    }
    m_SelAnchor = m_SelEnd = QPoint();
    Repaint();
    return true;
}

// Adds the command table's actions by object name to a context menu; a null name adds a separator.
static void _AddCommandActions(QMenu* menu, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!name) {
            menu->addSeparator();
            continue;
        }
        // A name missing from the command table is skipped. The menu does not take ownership of an
        // existing action, so the shared actions outlive the menu, which its callers keep on the
        // stack.
        const int id = ACTION_FindIdByObjectName(QString::fromLatin1(name));
        if (QAction* a = id >= 0 ? ACTION_GetQAction(id) : nullptr)
            menu->addAction(a);
    }
}

void CDisassemblyWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty())
        return;
    // Done before the menu is built, so that its entries are enabled, checked and visible as the
    // halt state and the cursor row now require.
    UpdateActions();
    QMenu menu(this);
    _AddCommandActions(&menu, {"actionBPClear", "actionBPSet", "actionBPEditDialog", nullptr, "actionAsmSetNextPC",
                               "actionAsmRunToCursor", nullptr, "actionAsmGotoPC", "actionAsmGotoAddress", nullptr,
                               "actionAsmShowSource", "actionAsmShowLabels", "actionAsmShowCodeProfile",
                               "actionAsmShowInstEncodings"});
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(&menu, mapToGlobal(pos));
}

void CDisassemblyWindow::OnGuiInitComplete()
{
    CWindow::OnGuiInitComplete();
    // The breakpoint commands act on the selected instruction: their keys (F9, Shift+F9, F8), which the context
    // menu names, work while the window has the focus.
    for (const char* name :
         {"actionBPSet", "actionBPClear", "actionBPEnable", "actionBPDisable", "actionBPEditDialog"}) {
        // The actions stay with the command table; adding them to this window makes their
        // shortcuts known to it. A name without an action is skipped.
        const int id = ACTION_FindIdByObjectName(QString::fromLatin1(name));
        if (QAction* a = id >= 0 ? ACTION_GetQAction(id) : nullptr)
            addAction(a);
    }
}

void CDisassemblyWindow::OnSideBarContextMenuRequested(QPoint pos)
{
    UpdateActions();
    QMenu menu(this);
    _AddCommandActions(&menu, {"actionBPClear", "actionBPClearStartTP", "actionBPClearStopTP", "actionBPSet",
                               "actionBPEditDialog", "actionBPSetStartTP", "actionBPSetStopTP", nullptr,
                               "actionAsmShowCodeProfile", "actionAsmResetCodeProfile"});
    CPopupMenu::PrepareMenu();
    // The point is in side bar coordinates, so it is the side bar that maps it to the screen.
    CPopupMenu::Exec(&menu, m_SideBar->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------------------------------------
// Services

void DISASM_RegisterServices(CDisassemblyWindow* window) { WINSVC_SetDisassembly(window); }
