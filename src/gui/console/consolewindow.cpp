// The console window: output channel (ring, drain, rendering, log file) and the command line.
#include "gui/console/consolewindow.h"

#include "gui/console/inputline.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/timer.h"
#include "script/commandline.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The ring and its positions. Producers on several threads and the GUI thread's drain take the lock for
// the copy of one record only, so a post never waits for rendering.
struct CONSOLE_RING
{
    // Guards the slots and both positions together. Rendering and file output must stay outside
    // it, or posting threads would wait for the GUI.
    std::mutex Lock;
    CONSOLE_MSG aSlot[CONSOLE_RING_SIZE];
    // WritePos is the next slot to fill, ReadPos the next to drain. They are equal both when the
    // ring is empty and when it is full, so the Used flag of the slot decides which it is, and all
    // CONSOLE_RING_SIZE slots can hold records.
    U32 WritePos = 0;
    U32 ReadPos = 0;
};

CONSOLE_RING& _Ring()
{
    // Allocated once and never deleted, so the ring has no destructor that could run at program
    // exit while another thread still posts.
    static CONSOLE_RING* ring = new CONSOLE_RING();
    return *ring;
}

// Slots and positions are reset in one locked step. Clearing the slots alone would leave ReadPos
// on a free slot while producers go on filling from a different WritePos, and the drain would stop
// before reaching the new records.
void _ZeroRing()
{
    CONSOLE_RING& ring = _Ring();
    std::lock_guard<std::mutex> lock(ring.Lock);
    // All-zero bytes are the state of a free slot (Used is 0). This holds only while CONSOLE_MSG
    // stays a plain struct; a member with a constructor, such as a QString, would be destroyed by
    // this and by the other memset calls on records.
    std::memset(ring.aSlot, 0, sizeof ring.aSlot);
    ring.WritePos = 0;
    ring.ReadPos = 0;
}

// Time stamps: one timer for posts on the GUI thread, one for the others, started together.
QElapsedTimer g_GuiClock;
QElapsedTimer g_OtherClock;
// Both are atomic because posting threads read them while the GUI thread sets them.
std::atomic<bool> g_ConsoleReady{false};
std::atomic<CConsoleWindow*> g_Console{nullptr};
// Whether the view's current character format is the fixed-pitch one.
bool g_MonospaceState = false;

const QStringList HISTORY_GROUPS = {QStringLiteral("AppData"), QStringLiteral("ConsoleWindow")};
const QString HISTORY_KEY = QStringLiteral("CommandHistory");

} // namespace

// ---------------------------------------------------------------- output channel

void CConsoleWindow::Post(const QString& text, const QColor& color, bool monospace)
{
    // An empty text makes no record, so it gives neither a blank line nor a time stamp.
    if (text.isEmpty())
        return;
    CONSOLE_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    // UTF-8, so that every character reaches the view (names of files and symbols in any script); a text cut
    // at the record's size is cut before a character, not inside one.
    const QByteArray bytes = text.toUtf8();
    // The length stops at an embedded NUL as well as at CONSOLE_MAX_TEXT. acText needs room for
    // CONSOLE_MAX_TEXT + 1 bytes, because the terminator is written at index len.
    size_t len = strnlen(bytes.constData(), std::min<size_t>(size_t(bytes.size()), CONSOLE_MAX_TEXT));
    // bytes[len] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut lies
    // inside a character and moves back. For "é", stored as C3 A9, a cut between the two sees A9
    // (A9 & C0 = 80) and steps back once; C3 & C0 = C0 then ends the loop, and the whole character
    // is dropped.
    if (len < size_t(bytes.size()))
        while (len > 0 && (U8(bytes[qsizetype(len)]) & 0xC0) == 0x80)
            --len;
    std::memcpy(msg.acText, bytes.constData(), len);
    msg.acText[len] = 0;
    msg.NewParagraph = 1;
    msg.Monospace = monospace ? 1 : 0;
    msg.Color = color.rgba();
    // An index of -1 tells _RenderMessage to take Color as it is instead of looking up a palette
    // entry.
    msg.ColorIndex = -1;
    // Counted on the text after cutting, so that the time stamp column gets as many rows as the
    // view: "a\nb" has one newline and counts 2.
    msg.NumLines = U32(std::count(msg.acText, msg.acText + len, '\n')) + 1;
    const bool gui = HOST_IsGuiThread();
    // Nanoseconds to microseconds. The stamp is taken here and not at rendering, so it tells when
    // the message was posted, however late the drain comes.
    msg.TimeStamp = (gui ? g_GuiClock : g_OtherClock).nsecsElapsed() / 1000;
    CONSOLE_RING& ring = _Ring();
    U32 pos;
    {
        std::lock_guard<std::mutex> lock(ring.Lock);
        pos = ring.WritePos;
        // The write position has caught up with a slot that is not drained yet. The older records
        // are kept and the new one is given up, so the drain still sees the records in the order
        // they were stored.
        if (ring.aSlot[pos].Used)
            return; // full: dropped without a report
        // Used is set in the local record first, so the slot becomes occupied by the same locked
        // copy that fills it.
        msg.Used = 1;
        ring.aSlot[pos] = msg;
        ring.WritePos = (pos + 1) % CONSOLE_RING_SIZE;
    }
    // Called after the lock is released. On the GUI thread the request runs directly, and nothing
    // it leads to should find the lock held: the mutex is not recursive.
    _PutRingSlot(msg, pos);
}

// The record is already stored (under the ring's lock); this asks the console for a drain. No widget is
// created here: a post from another thread before the console exists waits in the ring.
void CConsoleWindow::_PutRingSlot(const CONSOLE_MSG&, U32)
{
    CConsoleWindow* console = g_Console.load();
    if (!console)
        return;
    // Update is found by its name at run time, so it must remain a slot or invokable, and renaming
    // it gives no compile error. AutoConnection calls it directly on the console's own thread and
    // queues it from any other, which keeps the timer on the GUI thread.
    QMetaObject::invokeMethod(console, "Update", Qt::AutoConnection);
}

// Transparent stands for "no colour given" and is replaced by the current text colour before the
// record is made. A text that is really meant to be transparent can't be printed this way.
void CConsoleWindow::Print(QString text, QColor color, bool monospace)
{
    if (color == QColor(Qt::transparent))
        color = GUI_GetTextColor(true);
    Post(text, color, monospace);
}

// Each line becomes a record of its own, in the fixed-pitch font. The return value is the number
// of lines passed in, including empty ones, for which Post stores nothing.
int CConsoleWindow::PrintLines(const QStringList& lines, QColor color)
{
    if (color == QColor(Qt::transparent))
        color = GUI_GetTextColor(true);
    for (const QString& line : lines)
        Post(line, color, true);
    return int(lines.size());
}

// Counts the Used flags and not the distance between the positions, which would be 0 for a full
// ring as well as for an empty one.
int CConsoleWindow::GetPendingCount()
{
    CONSOLE_RING& ring = _Ring();
    std::lock_guard<std::mutex> lock(ring.Lock);
    int n = 0;
    for (const CONSOLE_MSG& m : ring.aSlot)
        n += m.Used ? 1 : 0;
    return n;
}

// Posts only arm the timer. The rendering happens in OnUpdateTimerTimeout, so several posts can
// share one drain.
void CConsoleWindow::Update() { m_UpdateTimer->start(); }

// Moves records from the ring to the view, the log file and the time stamp column. One tick
// handles at most CONSOLE_DRAIN_PER_TICK records, so that a flood of output still lets the GUI
// process other events between ticks.
void CConsoleWindow::OnUpdateTimerTimeout()
{
    CONSOLE_RING& ring = _Ring();
    int drained = 0;
    for (; drained < CONSOLE_DRAIN_PER_TICK; ++drained) {
        CONSOLE_MSG msg;
        {
            std::lock_guard<std::mutex> lock(ring.Lock);
            CONSOLE_MSG& slot = ring.aSlot[ring.ReadPos % CONSOLE_RING_SIZE];
            // A free slot at the read position means that nothing is left. The break leaves the
            // for loop, and the lock guard releases the lock on the way out.
            if (!slot.Used)
                break;
            msg = slot;
            // Zeroing the slot hands it back to the producers; until then a post that reaches it
            // is dropped. It must come after the copy to msg.
            std::memset(&slot, 0, sizeof slot);
            ring.ReadPos = (ring.ReadPos + 1) % CONSOLE_RING_SIZE;
        }
        _RenderMessage(msg);
        if (FileUtil::IsOutputFileOpen(FileUtil::OUTPUT_SLOT_CONSOLE)) {
            QByteArray line(msg.acText);
            // A paragraph is limited to 999 bytes in the log and gets its newline here, as the
            // record's text has none of its own at the end. A record that continues a line is
            // written unchanged.
            if (msg.NewParagraph)
                line = line.left(999) + '\n';
            FileUtil::WriteOutputFile(FileUtil::OUTPUT_SLOT_CONSOLE, line);
        }
        _AppendTimeStamps(msg.TimeStamp, msg.NumLines);
    }
    // An empty tick ends the chain: the timer is single-shot and is not started again here, so an
    // idle console costs nothing until the next post calls Update.
    if (!drained)
        return;
    ResizeSidebarToOptWidth();
    // The scroll bars clamp to their range, so the largest int means the bottom and the smallest
    // int the left edge, whatever the size of the text.
    m_TextEditor->verticalScrollBar()->setValue(2147483647);
    m_TextEditor->horizontalScrollBar()->setValue(-2147483647 - 1);
    _UpdateScrollBarRow(_HasHorizontalRange());
    // Records beyond this tick's limit, or posted during it, are picked up by the next tick
    // without needing another post.
    m_UpdateTimer->start();
}

// Appends one record at the end of the view. It runs on the GUI thread, from the drain, with the
// ring's lock released.
void CConsoleWindow::_RenderMessage(const CONSOLE_MSG& msg)
{
    QColor color;
    // -1 takes the colour stored in the record, 0 to 39 take the palette entry, and any other
    // index falls back to black instead of reaching GUI_GetColor.
    if (msg.ColorIndex == -1)
        color = QColor::fromRgba(msg.Color);
    else if (msg.ColorIndex >= 0 && msg.ColorIndex < 40)
        color = GUI_GetColor(msg.ColorIndex);
    else
        color = Qt::black;
    QTextCursor cursor(m_TextEditor->document());
    // The colour and font calls below act at the text cursor, which the user may have moved by
    // clicking or selecting. Moving it to the end first makes them apply to the new text; it also
    // drops a selection in the view.
    cursor.movePosition(QTextCursor::End);
    m_TextEditor->setTextCursor(cursor);
    m_TextEditor->setTextColor(color);
    // The font is changed only when a message differs in pitch from the one before, so a long run
    // of equal messages skips these calls. Whoever sets the view's font elsewhere must keep
    // g_MonospaceState in step, as SetFont does.
    if (msg.Monospace && !g_MonospaceState) {
        g_MonospaceState = true;
        const QFont mono = GUI_MatchFont(GUI_GetFont(FONT_CONSOLE));
        m_TextEditor->setFontFamily(mono.family());
        m_TextEditor->setFontPointSize(mono.pointSizeF());
        m_TextEditor->setFontWeight(mono.weight());
    } else if (!msg.Monospace && g_MonospaceState) {
        g_MonospaceState = false;
        const QFont& font = GUI_GetFont(FONT_CONSOLE);
        m_TextEditor->setFontFamily(font.family());
        m_TextEditor->setFontPointSize(font.pointSizeF());
        m_TextEditor->setFontWeight(font.weight());
    }
    const QString text = QString::fromUtf8(msg.acText);
    // append starts a new paragraph, while insertPlainText goes on at the cursor, which was moved
    // to the end above.
    if (msg.NewParagraph)
        m_TextEditor->append(text);
    else
        m_TextEditor->insertPlainText(text);
}

// Adds the stamp once for each line of the message, so that row n of the column stays beside row n
// of the output. A message of three lines gets the same stamp three times.
void CConsoleWindow::_AppendTimeStamps(I64 timeStamp, U32 numLines)
{
    // Clamped before the conversion to unsigned, where a negative span would turn into a huge one.
    const QString stamp = TextUtil::FormatTimeSpan(U64(std::max<I64>(timeStamp, 0)), false, false, true);
    QStringList lines;
    for (U32 i = 0; i < numLines; ++i)
        lines << stamp;
    m_TextEditorTS->append(lines.join(QLatin1Char('\n')));
    // Appending can scroll the column by itself, so it is set back to the position of the output.
    m_TextEditorTS->verticalScrollBar()->setValue(m_TextEditor->verticalScrollBar()->value());
}

// ---------------------------------------------------------------- window

CConsoleWindow::CConsoleWindow(QWidget* parent, Qt::WindowFlags flags)
    : CWindow(parent, QStringLiteral("ConsoleWindow"), flags)
{
    setObjectName(QStringLiteral("ConsoleWindow"));
    actionConsoleHelp =
        new QAction(GUI_GetIcon(QStringLiteral("quill-help.png")), QStringLiteral("&List Commands"), this);
    actionConsoleHelp->setObjectName(QStringLiteral("actionConsoleHelp"));
    actionConsoleHelp->setToolTip(QStringLiteral("List Commands"));
    actionConsoleHelp->setStatusTip(QStringLiteral("Display Command List"));
    actionConsoleHelp->setShortcut(QKeySequence(QStringLiteral("Alt+C, Alt+\u00DF")));
    // The shortcut works only while the focus is in this window or one of its children. For that
    // the action must also be added to the window, which addAction does further down.
    actionConsoleHelp->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actionConsoleShowSidebar = new QAction(QStringLiteral("Ti&meStamps"), this);
    actionConsoleShowSidebar->setObjectName(QStringLiteral("actionConsoleShowSidebar"));
    actionConsoleShowSidebar->setCheckable(true);
    actionConsoleShowSidebar->setToolTip(QStringLiteral("Show TimeStamps"));
    actionConsoleShowSidebar->setStatusTip(QStringLiteral("Show TimeStamps"));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* vbox = new QVBoxLayout(central);
    vbox->setSpacing(0);
    vbox->setContentsMargins(0, 0, 0, 0);
    auto* frameEditors = new QFrame(central);
    frameEditors->setObjectName(QStringLiteral("frameEditors"));
    frameEditors->setFrameShape(QFrame::NoFrame);
    auto* hbox = new QHBoxLayout(frameEditors);
    hbox->setSpacing(0);
    hbox->setContentsMargins(0, 0, 0, 0);
    m_TextEditorTS = new QTextEdit(frameEditors);
    m_TextEditorTS->setObjectName(QStringLiteral("textEditorTS"));
    m_TextEditorTS->setAcceptRichText(false);
    m_TextEditorTS->setFrameShape(QFrame::NoFrame);
    m_TextEditorTS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_TextEditorTS->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping is off here and in the output view. A wrapped line would take two rows on one side
    // and one on the other, and stamps and messages would no longer line up.
    m_TextEditorTS->setLineWrapMode(QTextEdit::NoWrap);
    m_TextEditorTS->setTextInteractionFlags(Qt::NoTextInteraction);
    m_TextEditorTS->setAlignment(Qt::AlignRight);
    m_TextEditorTS->setContextMenuPolicy(Qt::CustomContextMenu);
    // Nobody edits the column: an undo history would keep every stamp ever appended a second time.
    m_TextEditorTS->setUndoRedoEnabled(false);
    m_TextEditorTS->document()->setMaximumBlockCount(CONSOLE_MAX_LINES);
    m_LineTS = new QFrame(frameEditors);
    m_LineTS->setObjectName(QStringLiteral("lineTS"));
    m_LineTS->setFrameShape(QFrame::VLine);
    m_TextEditor = new QTextEdit(frameEditors);
    m_TextEditor->setObjectName(QStringLiteral("textEditor"));
    m_TextEditor->setReadOnly(true);
    m_TextEditor->setAcceptRichText(false);
    m_TextEditor->setUndoRedoEnabled(false);
    // Each message adds as many blocks here as stamps in the column, so both drop the same oldest lines.
    m_TextEditor->document()->setMaximumBlockCount(CONSOLE_MAX_LINES);
    m_TextEditor->setLineWrapMode(QTextEdit::NoWrap);
    m_TextEditor->setFrameShape(QFrame::NoFrame);
    m_TextEditor->viewport()->setCursor(Qt::IBeamCursor);
    m_TextEditor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_TextEditor->setFocusPolicy(Qt::StrongFocus);
    m_TextEditor->setContextMenuPolicy(Qt::CustomContextMenu);
    hbox->addWidget(m_TextEditorTS);
    hbox->addWidget(m_LineTS);
    hbox->addWidget(m_TextEditor);
    vbox->addWidget(frameEditors);
    // The output's horizontal scroll bar lives in a row of its own below both columns, so that it spans the
    // time stamps too; the corner square keeps it clear of the vertical scroll bar.
    m_FrameScrollbar = new QFrame(central);
    m_FrameScrollbar->setObjectName(QStringLiteral("frameScrollbar"));
    m_FrameScrollbar->setFrameShape(QFrame::NoFrame);
    m_FrameScrollbar->setBackgroundRole(QPalette::Light);
    m_FrameScrollbar->setAutoFillBackground(true);
    auto* layoutScrollbar = new QHBoxLayout(m_FrameScrollbar);
    layoutScrollbar->setObjectName(QStringLiteral("layoutScrollbar"));
    layoutScrollbar->setSpacing(0);
    layoutScrollbar->setContentsMargins(0, 0, 0, 0);
    m_TextEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The layout moves the bar out of the editor and into this row. It is still the editor's own
    // scroll bar object, so it goes on scrolling the output without further connections.
    layoutScrollbar->addWidget(m_TextEditor->horizontalScrollBar());
    m_CornerWidget = new QWidget(m_FrameScrollbar);
    m_CornerWidget->setObjectName(QStringLiteral("cornerWidget"));
    m_CornerWidget->setBackgroundRole(QPalette::Window);
    m_CornerWidget->setAutoFillBackground(true);
    layoutScrollbar->addWidget(m_CornerWidget);
    vbox->addWidget(m_FrameScrollbar);
    // Fills in m_LabelArrow and m_LineEdit through the pointers. ConnectSignals installs its event
    // filter on m_LineEdit and so must come later.
    m_FrameLineEdit = CONSOLE_CreateInputRow(central, "labelArrow", &m_LabelArrow, &m_LineEdit);
    vbox->addWidget(m_FrameLineEdit);
    setCentralWidget(central);
    m_FrameScrollbar->setVisible(false);

    ACTION_LinkWidgetActions(this);
    setWindowTitle(QString());
    setFocusProxy(m_TextEditor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    addAction(actionConsoleHelp);
    addAction(actionConsoleShowSidebar);
    addAction(actionWinClear);
    m_UpdateTimer = new CTimer(this);
    m_UpdateTimer->setSingleShot(true);
    m_UpdateTimer->setInterval(CONSOLE_UPDATE_MS);
    QFont font = GUI_GetFont(FONT_CONSOLE);
    m_TextEditor->setFont(font);
    m_TextEditor->setCurrentFont(font);
    g_MonospaceState = false;

    // Needs the editors, the input line, the actions and the timer, so it stands after all of them
    // have been created.
    ConnectSignals();
    _ZeroRing();
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    AddCommandListener(this);
    g_GuiClock.start();
    g_OtherClock.start();
    _LoadHistory();
    // Applies the stored setting through the same path as a later change, so that the column
    // starts out shown or hidden as configured.
    SetPreference(PREF_SHOW_TIMESTAMPS_CONSOLE, I64(SysVars::GetValueByIndex(PREF_SHOW_TIMESTAMPS_CONSOLE)));
    // Published only now: from here on a post on any thread can reach Update, which uses
    // m_UpdateTimer. Storing the pointer earlier would expose a window that is still being built.
    g_Console.store(this);
    HOST_SetConsoleSink(this);
    // The provider reads g_Console on each call instead of capturing this, so it yields null once
    // the destructor has cleared the pointer.
    ACTION_SetConsoleProvider([] { return static_cast<IActionConsole*>(g_Console.load()); });
    // The destructor leaves this set, so IsReady tells that a console has been built, not that one
    // exists now.
    g_ConsoleReady.store(true);
}

CConsoleWindow::~CConsoleWindow()
{
    // Connections to this object would otherwise last until the QObject base is destroyed, which
    // is after m_Listeners is gone. A listener destroyed in between would then run the lambda from
    // AddCommandListener on a dead list.
    for (CWindow* window : std::as_const(m_Listeners))
        if (window != this)
            disconnect(window, nullptr, this, nullptr);
    m_Listeners.clear();
    if (HOST_GetConsoleSink() == this)
        HOST_SetConsoleSink(nullptr);
    // Cleared only if it still points to this console. On a mismatch compare_exchange_strong
    // writes the current value into its first argument, hence the local copy.
    CConsoleWindow* self = this;
    g_Console.compare_exchange_strong(self, nullptr);
    _SaveHistory();
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_CONSOLE);
}

// Returns the existing console to any thread, but creates one only on the GUI thread, since
// widgets can't be made elsewhere; other threads get null then and must check for it. The parent
// matters only for the call that creates the window.
CConsoleWindow* CConsoleWindow::Instance(QWidget* parent)
{
    if (CConsoleWindow* c = g_Console.load())
        return c;
    if (!HOST_IsGuiThread() && QThread::currentThread() != qApp->thread())
        return nullptr;
    return CWindow::Create<CConsoleWindow>(parent);
}

bool CConsoleWindow::IsReady() { return g_ConsoleReady.load(); }

QString CConsoleWindow::GetName() const { return GetDock() ? GetDock()->objectName() : QStringLiteral("Console"); }

QStringList CConsoleWindow::GetLines() const
{
    const QString text = m_TextEditor->toPlainText();
    // Splitting an empty string gives a list with one empty entry, so an empty view is answered
    // separately with an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList CConsoleWindow::GetTimeStampLines() const
{
    const QString text = m_TextEditorTS->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void CConsoleWindow::ConnectSignals()
{
    Connect(m_UpdateTimer, SIGNAL(timeout()), this, SLOT(OnUpdateTimerTimeout()));
    Connect(actionConsoleHelp, SIGNAL(triggered()), this, SLOT(OnActionHelpTriggered()));
    Connect(actionConsoleShowSidebar, SIGNAL(triggered()), this, SLOT(OnActionShowSidebarTriggered()));
    // The two vertical bars drive each other. This doesn't loop, because a scroll bar emits
    // valueChanged only when its value really changes: the echo sets the value that is already
    // there.
    Connect(m_TextEditor->verticalScrollBar(), SIGNAL(valueChanged(int)), m_TextEditorTS->verticalScrollBar(),
            SLOT(setValue(int)));
    Connect(m_TextEditorTS->verticalScrollBar(), SIGNAL(valueChanged(int)), m_TextEditor->verticalScrollBar(),
            SLOT(setValue(int)));
    // The column is only as wide as the stamps in sight need, so scrolling calls for a new
    // measurement.
    Connect(m_TextEditorTS->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(ResizeSidebarToOptWidth()));
    Connect(m_TextEditor, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(OnEditorContextMenuRequested(QPoint)));
    Connect(m_TextEditorTS, SIGNAL(customContextMenuRequested(QPoint)), this,
            SLOT(OnSidebarContextMenuRequested(QPoint)));
    m_LineEdit->installEventFilter(this);
}

void CConsoleWindow::UpdateActions()
{
    // The check mark is taken from the preference each time a menu is about to open, so it is
    // right even if the setting was changed by other means.
    actionConsoleShowSidebar->setChecked(SysVars::GetValueByIndex(PREF_SHOW_TIMESTAMPS_CONSOLE) != 0);
}

bool CConsoleWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the input line. Only keys that OnInputFieldKeyPressed
    // reports as used up end here; the others go on to normal editing.
    if (watched == m_LineEdit && event->type() == QEvent::KeyPress)
        if (OnInputFieldKeyPressed(static_cast<QKeyEvent*>(event)))
            return true;
    return CWindow::eventFilter(watched, event);
}

// Works with CancelOperation: Escape has something to cancel only while text is selected in the
// output.
bool CConsoleWindow::IsEscapeKeyOpActive() { return m_TextEditor->textCursor().hasSelection(); }

// Also drops a half-typed command and the records still waiting in the ring, so that output stored
// before the clear doesn't show up after it. The command history is kept.
void CConsoleWindow::Clear()
{
    m_LineEdit->clear();
    m_TextEditor->clear();
    m_TextEditorTS->clear();
    _ZeroRing();
    _UpdateScrollBarRow(_HasHorizontalRange());
    ResizeSidebarToOptWidth();
}

bool CConsoleWindow::_HasHorizontalRange() const
{
    const QScrollBar* bar = m_TextEditor->horizontalScrollBar();
    // The range is tested and not the bar's visibility, because the bar sits in the very row that
    // this answer shows or hides.
    return bar->minimum() < bar->maximum();
}

// Shows the horizontal scroll-bar row only while the output is wider than the view; the corner square takes
// the width of the vertical scroll bar while that one shows.
void CConsoleWindow::_UpdateScrollBarRow(bool show)
{
    m_FrameScrollbar->setVisible(show);
    if (!show)
        return;
    const int side = m_TextEditor->horizontalScrollBar()->sizeHint().height();
    m_CornerWidget->setFixedSize(side, side);
    m_CornerWidget->setVisible(m_TextEditor->verticalScrollBar()->isVisible());
}

void CConsoleWindow::CancelOperation()
{
    QTextCursor cursor = m_TextEditor->textCursor();
    // Moving without keeping the anchor collapses the selection, which is what cancelling means
    // here.
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_TextEditor->setTextCursor(cursor);
}

// The font passed in is not used. Both ids lead to the same lookup of FONT_CONSOLE, so a change of
// the application font refreshes the console too.
void CConsoleWindow::SetFont(int id, QFont&)
{
    if (id != FONT_CONSOLE && id != FONT_APP)
        return;
    const QFont& font = GUI_GetFont(FONT_CONSOLE);
    m_TextEditor->setFont(font);
    m_TextEditorTS->setFont(font);
    // The view is put back to the normal console font below. Without this reset, a fixed-pitch
    // message following another one would skip its font calls and appear in the wrong font.
    g_MonospaceState = false;
    m_TextEditor->setCurrentFont(font);
}

void CConsoleWindow::SetPreference(int id, I64 value)
{
    if (id != PREF_SHOW_TIMESTAMPS_CONSOLE)
        return;
    SetSidebarVisible(value != 0);
}

void CConsoleWindow::SetSidebarVisible(bool visible)
{
    m_TextEditorTS->setVisible(visible);
    m_LineTS->setVisible(visible);
    if (visible)
        ResizeSidebarToOptWidth();
}

// Gives the position in this window's coordinates. A menu opened with the keyboard has no useful
// mouse point, so it goes below the input line if that has the focus, otherwise to the text cursor
// of the focused column. cursorRect is relative to the viewport, hence the mapping from there.
QPoint CConsoleWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Mouse)
        return mapFromGlobal(event->globalPos());
    if (m_LineEdit->hasFocus())
        return m_LineEdit->mapTo(this, m_LineEdit->rect().bottomLeft());
    QTextEdit* view = m_TextEditorTS->hasFocus() ? m_TextEditorTS : m_TextEditor;
    return view->viewport()->mapTo(this, view->cursorRect().bottomRight());
}

// An empty path ends logging. While a file is open, the drain writes each record to it, so records
// still waiting in the ring when the file is opened are logged as well.
void CConsoleWindow::SetLogFile(QString path)
{
    if (path.isEmpty()) {
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_CONSOLE);
        return;
    }
    FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_CONSOLE, QFile::encodeName(path).constData());
}

// Fits the time stamp column to the rows in sight. It does nothing while the preference hides the
// column, and gives it no width at all, not even the margin, while there is no output.
void CConsoleWindow::ResizeSidebarToOptWidth()
{
    if (!m_TextEditorTS || !m_FrameLineEdit || SysVars::GetValueByIndex(PREF_SHOW_TIMESTAMPS_CONSOLE) == 0)
        return;
    if (m_TextEditor->document()->isEmpty()) {
        m_TextEditorTS->setFixedWidth(0);
        return;
    }
    const int h = GUI_GetFontLineHeight(FONT_CONSOLE);
    // The scroll value is in pixels, so dividing by the line height gives the first visible row.
    // With a line height of 15, a scroll value of 150 and a view height of 300, first is 10 and
    // visible is 20. A height of 0 is kept out of the division.
    const int first = h ? m_TextEditor->verticalScrollBar()->value() / h : 0;
    const int visible = h ? m_TextEditor->height() / h : 0;
    QTextDocument* doc = m_TextEditorTS->document();
    int width = 0;
    // Measures the top row and the last two instead of every row; in the example these are 10, 29
    // and 28. Negative numbers, as with a view of no height, become row 0, and rows past the end
    // of the text give invalid blocks and are skipped.
    for (int line : {first, first + visible - 1, first + visible - 2}) {
        const QTextBlock block = doc->findBlockByLineNumber(std::max(line, 0));
        if (block.isValid())
            width = std::max(width, GUI_GetTextWidth(FONT_CONSOLE, block.text()));
    }
    m_TextEditorTS->setFixedWidth(width + 10);
}

// ---------------------------------------------------------------- command line

int CConsoleWindow::ExecuteCommand(QString line)
{
    // Help is recognised before the command lookup and must match the whole line, with "help" in
    // any case.
    if (line == QLatin1String("?") || line.toLower() == QLatin1String("help")) {
        ACTION_Trigger(ID_HELP_COMMANDS);
        return 1;
    }
    if (line.trimmed().isEmpty()) {
        _PrintCommandResult(line, QString());
        return 0;
    }
    bool found = false;
    const ACTION_ROW row = ACTION_FindCommandForLine(line, &found);
    if (!found) {
        _PrintCommandResult(line, QString());
        return 0;
    }
    if (!ACTION_IsEnabled(int(row.Id))) {
        PrintCommandDisabled(line);
        return 2;
    }
    // A typed line starts without the result of an earlier invocation.
    if (row.pAction)
        row.pAction->setWhatsThis(QString());
    ACTION_Trigger(int(row.Id));
    return 1;
}

// Serves two cases: an empty result means that the command is unknown, any other is shown after
// the command. With an empty result, "Foo(1);" gives "Foo(1): unknown command. ...", the semicolon
// being removed first.
void CConsoleWindow::_PrintCommandResult(QString command, const QString& result)
{
    if (!command.isEmpty())
        command = command.remove(QLatin1Char(';')) + QLatin1Char(':');
    const QString message =
        result.isEmpty()
            ? command + QStringLiteral(" unknown command. Type ? or help for a list of available commands.")
            : command + QLatin1Char(' ') + result;
    Print(message, GUI_GetColor(COLOR_LOGGING_ERROR), false);
}

void CConsoleWindow::_EchoCommand(const QString& text) { Print(text, GUI_GetColor(COLOR_LOGGING_USER), false); }

void CConsoleWindow::PrintCommandDisabled(const QString& line)
{
    Print(ACTION_ParseCommandName(line) + QStringLiteral(": Command disabled"), GUI_GetColor(COLOR_LOGGING_USER),
          false);
}

void CConsoleWindow::PrintCommandHelp() { PrintLines(ACTION_PrintHelpTable(), GUI_GetColor(COLOR_LOGGING_USER)); }

// The history is kept newest first and without duplicates: a repeated line moves to the front.
// Room is made before the insertion, so the list never ends up longer than CONSOLE_HISTORY_MAX.
void CConsoleWindow::OnCommandEntered(QString line)
{
    // -1 means that the user is not browsing the history, so the next Up starts at the newest
    // entry.
    m_HistoryPos = -1;
    m_History.removeAll(line);
    while (m_History.size() >= CONSOLE_HISTORY_MAX)
        m_History.removeLast();
    m_History.prepend(line);
    m_LineEdit->clear();
    if (!line.isEmpty())
        ExecuteCommand(line);
}

// Returns true only for Escape, which hands the focus to the output. Return is passed on to the
// input line after the command has run.
bool CConsoleWindow::OnInputFieldKeyPressed(QKeyEvent* event)
{
    const int n = int(m_History.size());
    switch (event->key()) {
    case Qt::Key_Escape: m_TextEditor->setFocus(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: OnCommandEntered(m_LineEdit->text()); return false;
    case Qt::Key_Up:
        if (n > 0) {
            // Up goes to older entries and wraps from the oldest to the newest. With three entries
            // and a start at -1, the positions are 0, 1, 2, 0.
            m_HistoryPos = m_HistoryPos >= 0 && m_HistoryPos < n - 1 ? m_HistoryPos + 1 : 0;
            m_LineEdit->setText(m_History[m_HistoryPos]);
        }
        return false;
    case Qt::Key_Down:
        if (n > 0) {
            // Down goes to newer entries and wraps from the newest to the oldest; if browsing has
            // not begun, it starts at the oldest. With three entries and a start at -1, the
            // positions are 2, 1, 0, 2.
            m_HistoryPos = m_HistoryPos > 0 && m_HistoryPos <= n ? m_HistoryPos - 1 : n - 1;
            m_LineEdit->setText(m_History[m_HistoryPos]);
        }
        return false;
    default: return false;
    }
}

void CConsoleWindow::_LoadHistory()
{
    // A missing key is an empty history (not the entry "0").
    const QString stored = AppSettings::GetValue(HISTORY_GROUPS, HISTORY_KEY, QString()).toString();
    // The stored order is newest first, as _SaveHistory joins it, so trimming from the end drops
    // the oldest entries.
    m_History = stored.split(QLatin1Char('#'), Qt::SkipEmptyParts);
    while (m_History.size() > CONSOLE_HISTORY_MAX)
        m_History.removeLast();
}

void CConsoleWindow::_SaveHistory()
{
    AppSettings::SetValue(HISTORY_GROUPS, HISTORY_KEY, m_History.join(QLatin1Char('#')));
}

// ---------------------------------------------------------------- echo of commands

void CConsoleWindow::AddCommandListener(CWindow* window)
{
    // Adding a window twice would connect its signals twice, and each of its commands would be
    // echoed twice.
    if (!window || m_Listeners.contains(window))
        return;
    m_Listeners.append(window);
    connect(window, SIGNAL(ActionTriggered(QAction*)), this, SLOT(OnActionTriggered(QAction*)));
    connect(window, SIGNAL(ActionPerformed(QAction*)), this, SLOT(OnActionPerformed(QAction*)));
    // The lambda uses the pointer only as a value to look for, because the window is already
    // partly destroyed when the signal comes. The console itself is left out: by the time it emits
    // destroyed, its own list is gone.
    if (window != this)
        connect(window, &QObject::destroyed, this, [this, window] { m_Listeners.removeAll(window); });
}

void CConsoleWindow::RemoveCommandListener(CWindow* window)
{
    // A window that is not in the list has no connections to undo, and its pointer is not touched.
    if (!m_Listeners.removeAll(window))
        return;
    disconnect(window, SIGNAL(ActionTriggered(QAction*)), this, SLOT(OnActionTriggered(QAction*)));
    disconnect(window, SIGNAL(ActionPerformed(QAction*)), this, SLOT(OnActionPerformed(QAction*)));
}

void CConsoleWindow::OnActionTriggered(QAction* action)
{
    if (!action)
        return;
    // Actions without a command id are ignored, and the range check keeps ACTION_GetRow within the
    // table.
    const int id = ACTION_GetIdOfQAction(action);
    if (id < 0 || id >= ACTION_COUNT)
        return;
    const ACTION_ROW row = ACTION_GetRow(id);
    // Such commands are left to OnActionPerformed, which echoes them after they have run; all
    // others are echoed here. Testing the same flag in both places keeps a command from being
    // echoed twice.
    if (row.bEchoWhenDone)
        return;
    const QString text = ACTION_FormatCommandLine(row);
    if (!text.isEmpty() && row.bShowInConsole)
        _EchoCommand(text);
}

void CConsoleWindow::OnActionPerformed(QAction* action)
{
    if (!action)
        return;
    // The arguments and the result stay with the command: its callers read them after performing it
    // (Watch.Add passes Window.Add's result on), and every perform starts afresh.
    const int id = ACTION_GetIdOfQAction(action);
    if (id < 0 || id >= ACTION_COUNT || ACTION_AreArgsCleared(id))
        return;
    const ACTION_ROW row = ACTION_GetRow(id);
    const QString text = ACTION_FormatCommandLine(row);
    if (text.isEmpty())
        return;
    // A command that did not run is not echoed: its result line says why.
    if (row.bEchoWhenDone && row.bShowInConsole && !ACTION_IsRefused(id))
        _EchoCommand(text);
    // A result text is printed in the error colour and takes precedence. Without one, a value is
    // printed only for the commands listed in CONSOLE_AnswersValue, as for others it is a mere
    // success code.
    const QString result = ACTION_GetResult(id);
    if (!result.isEmpty())
        _PrintCommandResult(text, result);
    else if (CONSOLE_AnswersValue(ACTION_GetCommandName(id)))
        Print(CONSOLE_FormatCommandValue(text, ACTION_GetResultValue(id)), GUI_GetColor(COLOR_LOGGING_USER), false);
}

bool CONSOLE_AnswersValue(const QString& command)
{
    // The commands whose result value is what they were asked for, not a success code: reads of the target
    // and questions about the program or the session.
    static const QStringList kReaders = {QStringLiteral("Target.ReadU8"),       QStringLiteral("Target.ReadU16"),
                                         QStringLiteral("Target.ReadU32"),      QStringLiteral("Target.GetReg"),
                                         QStringLiteral("Debug.IsHalted"),      QStringLiteral("Elf.GetBaseAddr"),
                                         QStringLiteral("Elf.GetEntryPointPC"), QStringLiteral("Elf.GetEntryFuncPC"),
                                         QStringLiteral("Elf.GetExprValue"),    QStringLiteral("Elf.GetEndianess")};
    // Compares the whole name without regard to case. A new command that answers with a value must
    // be added to the list, or its value is not printed.
    return kReaders.contains(command, Qt::CaseInsensitive);
}

// For "Debug.IsHalted();" and 1 it gives "Debug.IsHalted() = 0x1 (1)". A negative value is shown
// in decimal only, since as an unsigned number it would become sixteen hexadecimal digits: -1
// gives "= -1".
QString CONSOLE_FormatCommandValue(QString command, I64 value)
{
    command.remove(QLatin1Char(';'));
    // Hexadecimal for addresses and memory contents, decimal beside it for counts and flags.
    const QString number = value < 0
                               ? QString::number(value)
                               : QStringLiteral("0x%1 (%2)").arg(QString::number(U64(value), 16).toUpper()).arg(value);
    return command.trimmed() + QStringLiteral(" = ") + number;
}

void CConsoleWindow::OnActionHelpTriggered() { ACTION_Trigger(ID_HELP_COMMANDS); }

void CConsoleWindow::OnActionShowSidebarTriggered()
{
    // A checkable action changes its state before it emits triggered, so isChecked is already the
    // new setting. Only the preference is changed here; showing or hiding the column is the work
    // of SetPreference.
    ACTION_EditPreference(PREF_SHOW_TIMESTAMPS_CONSOLE, actionConsoleShowSidebar->isChecked() ? 1 : 0, true, false);
}

// ---------------------------------------------------------------- context menus

void CConsoleWindow::OnContextMenuRequested(QPoint pos)
{
    // The position is relative to this window, but both menu handlers expect viewport coordinates,
    // hence the way through global ones. The column is tested first and only while shown. A point
    // outside both viewports, such as one on the input line, opens no menu here.
    const QPoint global = mapToGlobal(pos);
    if (m_TextEditorTS->isVisible() &&
        m_TextEditorTS->viewport()->rect().contains(m_TextEditorTS->viewport()->mapFromGlobal(global)))
        OnSidebarContextMenuRequested(m_TextEditorTS->viewport()->mapFromGlobal(global));
    else if (m_TextEditor->viewport()->rect().contains(m_TextEditor->viewport()->mapFromGlobal(global)))
        OnEditorContextMenuRequested(m_TextEditor->viewport()->mapFromGlobal(global));
}

void CConsoleWindow::OnEditorContextMenuRequested(QPoint pos)
{
    UpdateActions();
    // The standard menu belongs to the caller, which is why it is deleted below. addAction doesn't
    // pass on ownership, so the window's actions outlive the menu and can be added again next
    // time.
    QMenu* menu = m_TextEditor->createStandardContextMenu();
    menu->addAction(actionWinClear);
    menu->addSeparator();
    menu->addAction(actionConsoleHelp);
    menu->addSeparator();
    menu->addAction(actionConsoleShowSidebar);
    CPopupMenu::Exec(menu, m_TextEditor->viewport()->mapToGlobal(pos));
    delete menu;
}

void CConsoleWindow::OnSidebarContextMenuRequested(QPoint pos)
{
    UpdateActions();
    QMenu menu;
    menu.addAction(actionConsoleShowSidebar);
    CPopupMenu::Exec(&menu, m_TextEditorTS->viewport()->mapToGlobal(pos));
}
