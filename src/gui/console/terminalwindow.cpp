// The terminal window: output within its limit, the log file, the input line and the channel capture.
#include "gui/console/terminalwindow.h"

#include "gui/console/inputline.h"
#include "gui/console/semihost.h"

#include "device/device.h"
#include "device/devicehooks.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/timer.h"
#include "script/actionregistry.h"
#include "symbols/elf.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstring>

namespace {

// POLL_INTERVAL_MS is the delay of the single-shot poll timer, and EMPTY_POLLS_TO_STOP is how many
// timeouts in a row may find no data on a halted target before polling ends. The ID_ values are
// action numbers passed to ACTION_Perform by the menu handlers. MBX_CONFIG_PARAM selects the
// device parameter that receives the control block address before MBX starts.
enum
{
    ID_SET_SEMIHOSTING = 118,
    ID_SET_MBX = 120,
    ID_SET_TRACE_SOURCE = 131,
    POLL_INTERVAL_MS = 20,
    EMPTY_POLLS_TO_STOP = 5,
    MBX_CONFIG_PARAM = 16,
};

// Consecutive polls without data while halted.
int g_EmptyPolls = 0;

const char* const CAPTURE_LIMIT_NOTICE =
    ">> Capture limit reached. Limit adjustable via user preference dialog, terminal window page.";
const char* const MBX_FAILED_TEXT =
    "Failed to activate MBX. Please verify that the target application uses Corvane's MBX library. Also verify "
    "that the hardware setup supports background memory access or that BMA emulation is permitted (system "
    "variable VAR_ALLOW_BMA_EMULATION).";

bool _Pref(int index) { return SysVars::GetValueByIndex(index) != 0; }
// The signed value is stored as its 64-bit pattern, so readers get it back through the unsigned
// GetValueByIndex.
void _StoreVar(int index, I64 value) { SysVars::StoreValue(SysVars::GetRow(index), U64(value), false); }

QAction* _MakeAction(QObject* parent, const char* name, const QString& text, const QString& tip, bool statusTip)
{
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    action->setToolTip(tip);
    if (statusTip)
        action->setStatusTip(tip);
    // With this context the shortcut works while the focus is in the widget the action was added
    // to or in one of its children, so the constructor must also pass each action to addAction.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    return action;
}

// Text of a byte buffer up to count bytes or its first zero.
QString _BytesText(const char* data, U32 count)
{
    if (!data)
        return QString();
    // Stops at the first zero so that terminators and padding do not reach the display: the bytes
    // 'a', 'b', 0, 'c' with count 4 give "ab". Without a zero the whole count is taken, so the
    // buffer need not be terminated.
    const void* zero = std::memchr(data, 0, count);
    return QString::fromLatin1(data, zero ? static_cast<const char*>(zero) - data : qsizetype(count));
}

} // namespace

CTerminalWindow::CTerminalWindow(QWidget* parent, Qt::WindowFlags flags)
    : CWindow(parent, QStringLiteral("TerminalWindow"), flags)
{
    setObjectName(QStringLiteral("TerminalWindow"));
    // The actions are created before ACTION_LinkWidgetActions and ConnectSignals run, because both
    // work on the finished members. The check marks set here are provisional: UpdateActions at the
    // end of the constructor replaces them with the stored settings.
    actionTerminalEnableSWO = _MakeAction(this, "actionTerminalEnableSWO", QStringLiteral("Capture S&WO"),
                                          QStringLiteral("Capture SWO Data"), true);
    actionTerminalEnableSWO->setChecked(true);
    actionTerminalEnableSemi = _MakeAction(this, "actionTerminalEnableSemi", QStringLiteral("Capture &Semihosting IO"),
                                           QStringLiteral("Handle Semihosting IO Requests"), true);
    actionTerminalEnableSemi->setChecked(true);
    actionTerminalEnableMBX = _MakeAction(this, "actionTerminalEnableMBX", QStringLiteral("Capture M&BX"),
                                          QStringLiteral("Capture Output via MBX"), true);
    actionTerminalClearOnReset = _MakeAction(this, "actionTerminalClearOnReset", QStringLiteral("Clear On &Reset"),
                                             QStringLiteral("Clear On Reset"), false);
    actionTerminalZeroTermInput =
        _MakeAction(this, "actionTerminalZeroTermInput", QStringLiteral("&Zero-Terminate Input"),
                    QStringLiteral("Zero-Terminate Input"), false);
    actionTerminalEchoInput = _MakeAction(this, "actionTerminalEchoInput", QStringLiteral("&Echo Input"),
                                          QStringLiteral("Echo Input"), false);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* vbox = new QVBoxLayout(central);
    vbox->setSpacing(0);
    vbox->setContentsMargins(0, 0, 0, 0);
    m_TextEditor = new QPlainTextEdit(central);
    m_TextEditor->setObjectName(QStringLiteral("textEditor"));
    m_TextEditor->setFrameShape(QFrame::Box);
    m_TextEditor->setReadOnly(true);
    m_TextEditor->setUndoRedoEnabled(false);
    m_TextEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_TextEditor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_TextEditor->setFocusPolicy(Qt::StrongFocus);
    m_TextEditor->setContextMenuPolicy(Qt::CustomContextMenu);
    m_TextEditor->setFont(GUI_GetFont(FONT_APP_MONO));
    vbox->addWidget(m_TextEditor);
    // Fills m_Label and m_LineEdit, so it has to run before the focus proxy below and before
    // ConnectSignals, which installs the event filter on the line edit.
    QFrame* frame = CONSOLE_CreateInputRow(central, "label", &m_Label, &m_LineEdit);
    vbox->addWidget(frame);
    setCentralWidget(central);

    ACTION_LinkWidgetActions(this);
    setWindowTitle(QString());
    setFocusProxy(m_TextEditor);
    // Focus given to this window goes to the output text, while focus given to its parent goes
    // straight to the input line.
    if (parentWidget())
        parentWidget()->setFocusProxy(m_LineEdit);
    setContextMenuPolicy(Qt::CustomContextMenu);
    for (QAction* a :
         {actionTerminalEnableSWO, actionTerminalEnableSemi, actionTerminalEnableMBX, actionTerminalClearOnReset,
          actionTerminalZeroTermInput, actionTerminalEchoInput, actionWinClear})
        addAction(a);
    // The timer is created without a parent, so the destructor deletes it.
    m_PollTimer = new CTimer();
    m_PollTimer->setInterval(POLL_INTERVAL_MS);
    // Single shot means that each timeout must start the timer again. OnUpdateTimerTimeout uses
    // this to let polling end by simply not restarting it.
    m_PollTimer->setSingleShot(true);
    ConnectSignals();
    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    UpdateActions();
}

CTerminalWindow::~CTerminalWindow()
{
    delete m_PollTimer;
    FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_TERMINAL);
}

QString CTerminalWindow::GetName() const { return GetDock() ? GetDock()->objectName() : QStringLiteral("Terminal"); }

QString CTerminalWindow::GetText() const { return m_TextEditor->toPlainText(); }

int CTerminalWindow::GetEmptyPollCount() { return g_EmptyPolls; }

// The switches are connected to triggered(), which Qt emits for a user's click but not for
// setChecked(). UpdateActions can therefore correct the check marks without running the handlers
// again.
void CTerminalWindow::ConnectSignals()
{
    Connect(actionTerminalEnableSemi, SIGNAL(triggered()), this, SLOT(OnActionEnableSemihostingTriggered()));
    Connect(actionTerminalEnableSWO, SIGNAL(triggered()), this, SLOT(OnActionEnableSWOTriggered()));
    Connect(actionTerminalEnableMBX, SIGNAL(triggered()), this, SLOT(OnActionEnableMBXTriggered()));
    Connect(actionTerminalClearOnReset, SIGNAL(triggered()), this, SLOT(OnActionClearOnResetTriggered()));
    Connect(actionTerminalEchoInput, SIGNAL(triggered()), this, SLOT(OnActionEchoInputTriggered()));
    Connect(actionTerminalZeroTermInput, SIGNAL(triggered()), this, SLOT(OnActionZeroTermInputTriggered()));
    Connect(m_PollTimer, SIGNAL(timeout()), this, SLOT(OnUpdateTimerTimeout()));
    Connect(this, SIGNAL(TextEntered(QString)), this, SLOT(OnTextEntered(QString)));
    Connect(m_TextEditor, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(OnContextMenuRequested(QPoint)));
    m_LineEdit->installEventFilter(this);
}

bool CTerminalWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the key, so the line edit does not see Enter, Escape, Up or Down.
    // Other keys continue to the base class and are typed as usual.
    if (watched == m_LineEdit && event->type() == QEvent::KeyPress &&
        OnInputFieldKeyPressed(static_cast<QKeyEvent*>(event)))
        return true;
    return CWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- output

void CTerminalWindow::AddText(const char* text) { AddText(QString::fromLatin1(text ? text : "")); }

void CTerminalWindow::AddText(QString text)
{
    // Any text ends the run of resets without output, so the next reset may print its banner
    // again. This comes before the limit check, so text that is dropped counts too.
    m_BannerLast = false;
    // The preference is in units of 1000 bytes and the count below adds two bytes per UTF-16 unit.
    // With a preference of 1, 500 characters give 1000, which is still within the limit; one more
    // character crosses it.
    const U64 limit = SysVars::GetValueByIndex(PREF_TERMINAL_DATA_LIMIT) * 1000;
    // Once the limit has been crossed, text goes neither to the window nor to the log file until
    // Clear resets the count. This early return also keeps the notice below from being repeated.
    if (m_DataCount > limit)
        return;
    // Insertion happens at the cursor, which the user may have moved by clicking or selecting.
    // Moving it to the end keeps the output in order, at the price of dropping the selection.
    QTextCursor cursor = m_TextEditor->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_TextEditor->setTextCursor(cursor);
    if (_Pref(PREF_TERMINAL_NO_CONTROL_CHARS))
        text = TextUtil::RemoveControlChars(text);
    m_TextEditor->insertPlainText(text);
    m_DataCount += 2 * U64(text.size());
    // The text that crosses the limit is still inserted in full, followed by the notice. The
    // notice itself is not counted and does not go to the log file.
    if (m_DataCount > limit) {
        m_TextEditor->insertPlainText(QString::fromLatin1(CAPTURE_LIMIT_NOTICE));
        char buffer[256];
        LOG_ErrorMsg(QString::fromLatin1(DIAG_GetText(88, buffer, sizeof buffer)));
    }
    // The scroll bars clamp these extreme values to their range, which shows the last line from
    // its first column.
    m_TextEditor->verticalScrollBar()->setValue(2147483647);
    m_TextEditor->horizontalScrollBar()->setValue(-2147483647 - 1);
    if (FileUtil::IsOutputFileOpen(FileUtil::OUTPUT_SLOT_TERMINAL))
        FileUtil::WriteOutputFile(FileUtil::OUTPUT_SLOT_TERMINAL, text.toLatin1());
}

void CTerminalWindow::SetLogFile(QString path)
{
    if (path.isEmpty()) {
        // The message is added before the file is closed, so a log that is open ends with it. When
        // logging starts, the message likewise comes before the opening, so the new file does not
        // contain it.
        AddText(QStringLiteral(">> Logging disabled\n"));
        FileUtil::CloseOutputFile(FileUtil::OUTPUT_SLOT_TERMINAL);
        return;
    }
    AddText(QStringLiteral(">> logging terminal content to %1\n").arg(path));
    FileUtil::OpenOutputFile(FileUtil::OUTPUT_SLOT_TERMINAL, QFile::encodeName(path).constData());
}

void CTerminalWindow::Clear()
{
    m_LineEdit->clear();
    m_TextEditor->clear();
    // Resetting the count lets output in again after the limit was reached. Clear also discards
    // whatever is half typed in the input line.
    m_DataCount = 0;
    m_BannerLast = false;
}

void CTerminalWindow::ClearSelection()
{
    QTextCursor cursor = m_TextEditor->textCursor();
    cursor.clearSelection();
    m_TextEditor->setTextCursor(cursor);
}

void CTerminalWindow::CancelOperation()
{
    // Moving the cursor without keeping its anchor drops the selection, after which
    // IsEscapeKeyOpActive answers false.
    QTextCursor cursor = m_TextEditor->textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_TextEditor->setTextCursor(cursor);
}

bool CTerminalWindow::IsEmpty() { return m_TextEditor->document()->isEmpty(); }
bool CTerminalWindow::IsBackgrMemAccRequired() { return m_CaptureMBX; }
bool CTerminalWindow::IsEscapeKeyOpActive() { return m_TextEditor->textCursor().hasSelection(); }

QPoint CTerminalWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    // A menu opened by mouse appears at the pointer. One opened by keyboard has no useful pointer
    // position, so it is placed below the input line when that has the focus, otherwise at the
    // text cursor. All results are in this window's coordinates.
    if (event->reason() == QContextMenuEvent::Mouse)
        return mapFromGlobal(event->globalPos());
    if (m_LineEdit->hasFocus())
        return m_LineEdit->mapTo(this, m_LineEdit->rect().bottomLeft());
    return m_TextEditor->viewport()->mapTo(this, m_TextEditor->cursorRect().bottomRight());
}

void CTerminalWindow::SetFont(int id, QFont& font)
{
    if (id == FONT_APP_MONO)
        m_TextEditor->setFont(font);
}

void CTerminalWindow::SetPreference(int id, I64 value)
{
    // AddText reads the preference afresh for each piece of text, so nothing has to be stored
    // here; the change is just reported and the check marks are refreshed.
    if (id == PREF_TERMINAL_NO_CONTROL_CHARS)
        AddText(value ? QStringLiteral(">> Disabled output of control characters\n")
                      : QStringLiteral(">> Enabled output of control characters\n"));
    if (id == PREF_TERMINAL_NO_CONTROL_CHARS || id == PREF_TERMINAL_CLEAR_ON_RESET)
        UpdateActions();
}

void CTerminalWindow::SetSuppressControlCharacters(bool on)
{
    ACTION_EditPreference(PREF_TERMINAL_NO_CONTROL_CHARS, on ? 1 : 0, true, false);
    UpdateActions();
}

void CTerminalWindow::SetInputBoxFocus() { m_LineEdit->setFocus(); }

void CTerminalWindow::UpdateActions()
{
    // The trace source is one variable with several possible values, so SWO is shown as on only
    // when the source is exactly SWO; a different source leaves the mark off.
    actionTerminalEnableSWO->setChecked(SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_SWO);
    actionTerminalEnableMBX->setChecked(_Pref(VAR_MBX_ENABLED));
    actionTerminalEnableSemi->setChecked(_Pref(VAR_SEMIHOSTING_ENABLED));
    actionTerminalClearOnReset->setChecked(_Pref(PREF_TERMINAL_CLEAR_ON_RESET));
    actionTerminalZeroTermInput->setChecked(_Pref(PREF_TERMINAL_ZERO_TERM_INPUT));
    actionTerminalEchoInput->setChecked(_Pref(PREF_TERMINAL_ECHO_INPUT));
    for (int id : {220, 221, 219, 222, 223, 224})
        if (QAction* action = ACTION_GetQAction(id)) {
            ACTION_EnableAction(action, true);
            action->setVisible(true);
        }
}

// ---------------------------------------------------------------- input

bool CTerminalWindow::OnInputFieldKeyPressed(QKeyEvent* event)
{
    const int n = int(m_History.size());
    switch (event->key()) {
    // Escape leaves the input line for the output text and keeps what was typed.
    case Qt::Key_Escape: m_TextEditor->setFocus(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QString text = m_LineEdit->text();
        // Entered lines are recalled with Up and Down, the most recent last.
        if (!text.isEmpty()) {
            // A repeated line moves to the end instead of appearing twice: with "a" and "b" in the
            // history, entering "a" again leaves "b", "a".
            m_History.removeAll(text);
            m_History.append(text);
        }
        // One past the last entry, so the next Up recalls the line just entered.
        m_HistoryPos = int(m_History.size());
        // An empty line is sent as well: it is left out of the history, but the MBX path still
        // adds the configured line end to it.
        emit TextEntered(text);
        m_LineEdit->clear();
        return true;
    }
    case Qt::Key_Up:
        if (n > 0) {
            // Up wraps from the oldest entry to the most recent. With three entries and the
            // position at 3 after Enter, repeated presses select 2, 1, 0 and then 2 again.
            m_HistoryPos = m_HistoryPos - 1 < 0 ? n - 1 : m_HistoryPos - 1;
            m_LineEdit->setText(m_History[m_HistoryPos]);
        }
        return true;
    case Qt::Key_Down:
        if (n > 0) {
            // Down wraps the other way: directly after Enter the position is past the end, so the
            // first press selects entry 0, the oldest.
            m_HistoryPos = m_HistoryPos + 1 >= n ? 0 : m_HistoryPos + 1;
            m_LineEdit->setText(m_History[m_HistoryPos]);
        }
        return true;
    default: return false;
    }
}

void CTerminalWindow::OnTextEntered(QString text)
{
    // A pending semihosting read takes precedence over MBX. The line goes to one of the two, and
    // the return below also keeps an empty line from being sent to MBX while the read waits.
    if (CSemiHost::Instance()->IsInputInProgress()) {
        // Semihosting input: no end-of-line bytes, no echo; an empty line leaves the read waiting.
        if (!text.isEmpty())
            CDevice::Instance()->SetSemihostingInputTextAsync(text.toLatin1().constData());
        return;
    }
    SendMBX(text);
}

QByteArray CTerminalWindow::MakeMBXBytes(const QString& text)
{
    // Builds text, line end and terminator in that order. "hi" with format 0 and zero termination
    // gives 68 69 0D 0A 00 in hex, five bytes; a format other than 0 to 2 adds no line end.
    QByteArray bytes = text.toLatin1();
    switch (SysVars::GetValueByIndex(PREF_TERMINAL_EOL_FORMAT)) {
    case 0: bytes.append("\r\n"); break;
    case 1: bytes.append('\n'); break;
    case 2: bytes.append('\r'); break;
    default: break;
    }
    if (_Pref(PREF_TERMINAL_ZERO_TERM_INPUT))
        bytes.append('\0');
    return bytes;
}

void CTerminalWindow::SendMBX(QString text)
{
    const QByteArray bytes = MakeMBXBytes(text);
    CDevice::Instance()->WriteMBXAsync(U32(bytes.size()), reinterpret_cast<const U8*>(bytes.constData()));
}

void CTerminalWindow::OnDeviceWriteMBXDone(U32, U32 size, const char* data)
{
    // The echo is made when the device reports the write done, not when the line is entered, so it
    // shows what was written. It includes the line end that was sent, and _BytesText cuts off an
    // appended zero.
    if (_Pref(PREF_TERMINAL_ECHO_INPUT) && size > 0)
        AddText(_BytesText(data, size));
}

void CTerminalWindow::OnDeviceWriteMBXFailed(U32, U32 size, U32 written, const char* data)
{
    // Echoes the part that did arrive. The line end was at the tail of the data and may be missing
    // from that part, so a newline is added to put the message on its own line.
    if (_Pref(PREF_TERMINAL_ECHO_INPUT) && written > 0)
        AddText(_BytesText(data, written) + QLatin1Char('\n'));
    // Simplifying turns line ends and runs of white space into single spaces, which keeps the
    // quoted text on one line. The quote is the whole input, while the number counts the rest:
    // size 10 with 4 written reports 6 trailing bytes.
    const QString quoted = TextUtil::Quote(_BytesText(data, size).simplified());
    AddText(QStringLiteral(">> %1 trailing bytes of %2 could not be written to target's MBX buffer.\n")
                .arg(I64(size) - I64(written))
                .arg(quoted));
}

// ---------------------------------------------------------------- actions and menus

void CTerminalWindow::OnActionEnableSWOTriggered()
{
    // Qt has already toggled the mark when triggered() arrives, so isChecked() is the state the
    // user asked for. UpdateActions then sets the mark from the stored variable, which undoes the
    // click if the request did not take effect.
    ACTION_Perform(ID_SET_TRACE_SOURCE, actionTerminalEnableSWO->isChecked() ? QStringLiteral("TRACE_SOURCE_SWO")
                                                                             : QStringLiteral("TRACE_SOURCE_NONE"));
    UpdateActions();
}

void CTerminalWindow::OnActionEnableSemihostingTriggered()
{
    ACTION_Perform(ID_SET_SEMIHOSTING, actionTerminalEnableSemi->isChecked() ? 1 : 0);
    UpdateActions();
}

void CTerminalWindow::OnActionEnableMBXTriggered()
{
    ACTION_Perform(ID_SET_MBX, actionTerminalEnableMBX->isChecked() ? 1 : 0);
    UpdateActions();
}

void CTerminalWindow::OnActionClearOnResetTriggered()
{
    ACTION_EditPreference(PREF_TERMINAL_CLEAR_ON_RESET, actionTerminalClearOnReset->isChecked() ? 1 : 0, true, false);
}

void CTerminalWindow::OnActionZeroTermInputTriggered()
{
    ACTION_EditPreference(PREF_TERMINAL_ZERO_TERM_INPUT, actionTerminalZeroTermInput->isChecked() ? 1 : 0, true, false);
}

void CTerminalWindow::OnActionEchoInputTriggered()
{
    ACTION_EditPreference(PREF_TERMINAL_ECHO_INPUT, actionTerminalEchoInput->isChecked() ? 1 : 0, true, false);
}

QMenu* CTerminalWindow::_AddEndOfLineMenu(QMenu* menu)
{
    QMenu* sub = menu->addMenu(QStringLiteral("End Of &Line Input"));
    // An action group is exclusive by default, so the four formats behave like radio buttons.
    auto* group = new QActionGroup(sub);
    const char* const labels[] = {"Windows format (CR+LF)", "Unix format (LF)", "Mac format (CR)", "None"};
    const U64 current = SysVars::GetValueByIndex(PREF_TERMINAL_EOL_FORMAT);
    // The index serves as menu position, action data and stored preference value. It must stay in
    // step with the cases in MakeMBXBytes, where 3 falls to the default and adds nothing.
    for (int i = 0; i < 4; ++i) {
        QAction* a = sub->addAction(QString::fromLatin1(labels[i]));
        a->setCheckable(true);
        a->setChecked(U64(i) == current);
        a->setData(i);
        group->addAction(a);
    }
    connect(sub, &QMenu::triggered, this, &CTerminalWindow::OnEndOfLineMenuActionTriggered);
    return sub;
}

void CTerminalWindow::OnEndOfLineMenuActionTriggered(QAction* action)
{
    if (action)
        ACTION_EditPreference(PREF_TERMINAL_EOL_FORMAT, action->data().toInt(), true, false);
}

void CTerminalWindow::OnContextMenuRequested(QPoint pos)
{
    UpdateActions();
    // The standard menu belongs to the caller and is deleted below. The window's own actions are
    // merely inserted and survive that; the end-of-line submenu and its group go with the menu.
    QMenu* menu = m_TextEditor->createStandardContextMenu();
    menu->addAction(actionWinClear);
    menu->addAction(actionTerminalClearOnReset);
    menu->addSeparator();
    menu->addAction(actionTerminalEnableMBX);
    menu->addAction(actionTerminalEnableSWO);
    menu->addAction(actionTerminalEnableSemi);
    menu->addSeparator();
    menu->addAction(actionTerminalZeroTermInput);
    menu->addAction(actionTerminalEchoInput);
    _AddEndOfLineMenu(menu);
    CPopupMenu::Exec(menu, m_TextEditor->viewport()->mapToGlobal(pos));
    delete menu;
}

void CTerminalWindow::OnFocusChanged(bool focus)
{
    if (CDockWindow* dock = GetDock())
        CDockWindow::SetActive(dock, focus);
}

void CTerminalWindow::OnSysVarChanged(int, I64) {}
void CTerminalWindow::OnProjectFileOpened(QString) { UpdateActions(); }

// ---------------------------------------------------------------- capture switches

bool CTerminalWindow::_IsConnected() { return CDevice::Instance()->IsConnected(); }
// Without a connection nothing runs: polling winds down as after a halt.
bool CTerminalWindow::_IsHalted() { return !_IsConnected() || CDevice::Instance()->IsHalted(); }
// Reads the check mark, not the preference, so it is as current as the last UpdateActions call or
// click.
bool CTerminalWindow::_ClearOnReset() { return actionTerminalClearOnReset->isChecked(); }

bool CTerminalWindow::IsSemihostingEnabled()
{
    return actionTerminalEnableSemi->isEnabled() && actionTerminalEnableSemi->isChecked();
}

void CTerminalWindow::SetCaptureSWO(bool on)
{
    // The message appears on a change of state only, so applying the same setting twice does not
    // fill the terminal.
    if (on != m_CaptureSWO)
        AddText(on ? QStringLiteral(">> SWO active\n") : QStringLiteral(">> SWO inactive\n"));
    m_CaptureSWO = on;
    if (on) {
        _StoreVar(VAR_TRACE_SOURCE, TRACE_SOURCE_SWO);
        // The variable is stored first because _StartSWOCapture, reached through _ApplySWOCapture
        // below, reads the trace source to decide whether to measure the core speed.
        CDevice::Instance()->StopSimpleInstTraceAsync();
    } else if (SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_SWO) {
        // Turning SWO off clears the trace source only if it is still SWO, so a different source
        // that has been selected meanwhile stays in effect.
        _StoreVar(VAR_TRACE_SOURCE, 0);
    }
    _ApplySWOCapture();
    UpdateActions();
}

void CTerminalWindow::SetCaptureMBX(bool on)
{
    // Missing background access is reported but does not prevent activation; if the start then
    // fails, OnDeviceStartMBXFailed switches MBX off again.
    if (on && !CDevice::Instance()->IsBMAAvailable())
        LOG_InfoMsg(QStringLiteral("MBX has been activated, however the hardware does not support background memory "
                                   "access or BMA emulation is not permitted (see system variable "
                                   "VAR_ALLOW_BMA_EMULATION)\n"));
    if (on != m_CaptureMBX)
        AddText(on ? QStringLiteral(">> MBX active\n") : QStringLiteral(">> MBX inactive\n"));
    // Set before _ApplyMBXCapture, which chooses between start and stop by this flag.
    m_CaptureMBX = on;
    _StoreVar(VAR_MBX_ENABLED, on ? 1 : 0);
    _ApplyMBXCapture();
    UpdateActions();
}

void CTerminalWindow::SetCaptureSemihosting(bool on)
{
    CSemiHost::Instance()->SetEnabled(on);
    AddText(on ? QStringLiteral(">> Semihosting IO active\n") : QStringLiteral(">> Semihosting IO inactive\n"));
    _StoreVar(VAR_SEMIHOSTING_ENABLED, on ? 1 : 0);
    // The new value decides (not the action's earlier check mark).
    actionTerminalEnableSemi->setChecked(on);
    _ApplySemihosting();
    UpdateActions();
}

void CTerminalWindow::_ApplySWOCapture()
{
    if (m_CaptureSWO)
        _StartSWOCapture();
    else
        _StopSWO();
}

void CTerminalWindow::_StartSWOCapture()
{
    if (!_IsConnected())
        return;
    // A CPU speed of 0 means it is not known yet, and on a halted core it is measured first.
    // OnDeviceMeasureCoreSpeedDone then restarts SWO, so capture begins later by that path.
    // Otherwise capture starts at once with the stored speeds.
    if (_IsHalted() && SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_SWO &&
        SysVars::GetValueByIndex(VAR_SWO_CPU_SPEED) == 0)
        CDevice::Instance()->MeasureCoreSpeedAsync();
    else if (m_CaptureSWO)
        _StartSWO();
    UpdateActions();
}

void CTerminalWindow::_StartSWO()
{
    // No trace is started for a window that is not open; OnVisibilityChanged applies the capture
    // state again when the window is shown.
    if (IsOpen())
        CDevice::Instance()->StartSWOTraceAsync(U32(SysVars::GetValueByIndex(VAR_SWO_CPU_SPEED)),
                                                U32(SysVars::GetValueByIndex(VAR_SWO_SPEED)));
}

void CTerminalWindow::_StopSWO()
{
    if (!CDevice::Instance()->GetHWCapability(HWCAP_SWO))
        return;
    DEVICE_JOB job = {};
    job.Type = JT_STOP_SWO_TRACE;
    job.Arg[0] = U64(-1);
    CDevice::Instance()->ScheduleJob(&job);
}

void CTerminalWindow::RestartSWO()
{
    if (!_IsConnected())
        return;
    _StopSWO();
    if (m_CaptureSWO)
        _StartSWO();
}

void CTerminalWindow::_ApplyMBXCapture()
{
    if (!_IsConnected())
        return;
    if (m_CaptureMBX)
        _StartMBX();
    else
        _StopMBX();
}

void CTerminalWindow::_StartMBX()
{
    // The control block address is passed on before the start job is scheduled. It is looked up on
    // each start, since another program may place the block elsewhere; -1 stands for no block
    // found.
    CDevice::Instance()->SetConfigParamAsync(MBX_CONFIG_PARAM, int(_GetMBXControlBlockAddr()));
    DEVICE_JOB job = {};
    job.Type = JT_START_MBX;
    CDevice::Instance()->ScheduleJob(&job);
}

void CTerminalWindow::_StopMBX()
{
    DEVICE_JOB job = {};
    job.Type = JT_STOP_MBX;
    CDevice::Instance()->ScheduleJob(&job);
}

void CTerminalWindow::RestartMBX()
{
    if (!_IsConnected())
        return;
    _StopMBX();
    if (m_CaptureMBX)
        _StartMBX();
}

void CTerminalWindow::_ApplySemihosting()
{
    if (!_IsConnected())
        return;
    if (IsSemihostingEnabled())
        _InitSemihosting();
    else
        _DeInitSemihosting();
}

void CTerminalWindow::_InitSemihosting()
{
    if (!_IsConnected())
        return;
    const CORE_PLUGIN_API* api = DeviceHooks::GetCorePluginAPI();
    const QByteArray config = m_SemihostingConfig.toLatin1();
    // Success needs a plugin, its init function and a return value of 0. A missing plugin, a
    // missing function and an error code all take the failure path below.
    if (api && api->pfInitSemihosting && api->pfInitSemihosting(config.constData()) == 0)
        return;
    AddText(QStringLiteral(">> Failed to initialize hardware for semihosting IO: target core support plugin "
                           "function 'InitSemihosting' returned error code.\n"));
    // This comes back through _ApplySemihosting, but with the check mark off it takes the
    // _DeInitSemihosting branch, so the recursion ends after one level.
    SetCaptureSemihosting(false);
}

void CTerminalWindow::_DeInitSemihosting()
{
    if (!_IsConnected())
        return;
    const CORE_PLUGIN_API* api = DeviceHooks::GetCorePluginAPI();
    if (api && api->pfOnSemihostingNotify)
        api->pfOnSemihostingNotify();
}

void CTerminalWindow::RestartSemihosting()
{
    if (!_IsConnected())
        return;
    _DeInitSemihosting();
    if (IsSemihostingEnabled())
        _InitSemihosting();
}

void CTerminalWindow::ConfigSemihosting(QString config)
{
    // The text is kept for later initializations too: without a connection the restart does
    // nothing, and the next connect uses the stored configuration.
    m_SemihostingConfig = config;
    RestartSemihosting();
}

I64 CTerminalWindow::_GetMBXControlBlockAddr()
{
    const ELF_CTX* ctx = ELF_GetLoadedContext();
    // The result is -1 when no ELF file is loaded, when it has no control block or when the symbol
    // is not found; _AutoEnableMBX takes that value as "the program does not use MBX".
    if (!ctx || ELF_FindMBXControlBlock(ctx) < 0)
        return -1;
    const int index = ELF_FindElfSymByName("_CORVANE_MBX");
    return index < 0 ? -1 : I64(ELF_GetElfSymValue(ELF_GetElfSymHandle(ctx, index)));
}

void CTerminalWindow::_AutoEnableMBX()
{
    // A variable that counts as changed keeps its value, so detection does not override an
    // explicit choice.
    if (SysVars::IsChanged(SysVars::GetRow(VAR_MBX_ENABLED)))
        return;
    const bool found = _GetMBXControlBlockAddr() != -1;
    // Acts only on a mismatch: a block found with MBX off turns it on if background access is
    // available and otherwise just logs a hint; no block with MBX on turns it off.
    if (found == _Pref(VAR_MBX_ENABLED))
        return;
    if (!found)
        SetCaptureMBX(false);
    else if (CDevice::Instance()->IsBMAAvailable())
        SetCaptureMBX(true);
    else
        LOG_InfoMsg(QStringLiteral("The target application seems to be using MBX, but the hardware setup does not "
                                   "support background memory access. MBX may still be used when BMA emulation is "
                                   "permitted (see system variable VAR_ALLOW_BMA_EMULATION)."));
}

// ---------------------------------------------------------------- polling

void CTerminalWindow::_StartPolling()
{
    // A running timer is left alone, so a quick series of events such as steps does not keep
    // postponing the next poll.
    if (!m_PollTimer->isActive())
        m_PollTimer->start();
}

void CTerminalWindow::OnUpdateTimerTimeout()
{
    // A running target is polled without end; a halted one until its buffers seem drained. After a
    // halt sets m_SWOBytes to 1, the first timeout resets the counter and requests data. With no
    // data, the next four count 1 to 4 and request again, and the fifth reaches 5 and stops: six
    // timeouts, about 120 ms, with five requests.
    if (!_IsHalted()) {
        m_PollTimer->start();
    } else if (m_SWOBytes > 0 || m_MBXBytes > 0) {
        g_EmptyPolls = 0;
        m_PollTimer->start();
    } else if (++g_EmptyPolls < EMPTY_POLLS_TO_STOP) {
        m_PollTimer->start();
    } else {
        g_EmptyPolls = 0;
        m_PollTimer->stop();
    }
    if (m_PollTimer->isActive())
        _RequestChannelData();
}

void CTerminalWindow::_RequestChannelData()
{
    // The counts are cleared before the requests, so at the next timeout they reflect the answers
    // that came in since. An answer that takes longer than one interval makes that poll count as
    // empty, but its bytes keep the following one going.
    m_SWOBytes = 0;
    m_MBXBytes = 0;
    // A window that is not open requests nothing, so its counts stay 0 and polling winds down once
    // the target is halted.
    if (!IsOpen())
        return;
    if (actionTerminalEnableSWO->isChecked() && CDevice::Instance()->GetHWCapability(HWCAP_SWO))
        CDevice::Instance()->ReadSWOTraceAsync();
    if (actionTerminalEnableMBX->isChecked())
        CDevice::Instance()->ReadMBXAsync();
}

void CTerminalWindow::OnDeviceReadSWOTraceDone(U32, U32 size, U32 read, U8* data)
{
    const U32 n = std::min(read, size);
    // While the core still stands at the reset address, what is read was produced before the
    // reset; dropping it keeps the cleared window empty. The return comes before the byte count is
    // set, so dropped SWO data does not prolong polling.
    if (_ClearOnReset() && _IsHalted() && CDevice::Instance()->GetPC() == m_ResetPC)
        return;
    // The count matters for a halted target only, because OnUpdateTimerTimeout restarts the timer
    // in any case while the target runs.
    if (_IsHalted())
        m_SWOBytes = I32(n);
    // SWO data is shown over its full length, whereas MBX data below is cut at the first zero
    // byte.
    if (n > 0 && data)
        AddText(QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(n)));
}

void CTerminalWindow::OnDeviceReadMBXDone(U32, U32 size, U32 read, char* data)
{
    const U32 n = std::min(read, size);
    // Counted before the reset check, unlike in the SWO handler, so polling goes on while old MBX
    // data is being read and dropped.
    if (_IsHalted())
        m_MBXBytes = I32(n);
    if (_ClearOnReset() && _IsHalted() && CDevice::Instance()->GetPC() == m_ResetPC)
        return;
    if (n > 0 && data)
        AddText(_BytesText(data, n));
}

// ---------------------------------------------------------------- device events

void CTerminalWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    CWindow::OnDeviceConnectDone(mode);
    // The stored variable decides here, not the check mark that _ApplySemihosting looks at.
    if (_Pref(VAR_SEMIHOSTING_ENABLED))
        _InitSemihosting();
    else
        _DeInitSemihosting();
    if (int(mode) == 1 || int(mode) == 2)
        _ApplyMBXCapture();
    if (int(mode) == 1) {
        // Not a real byte count: any value above 0 makes the first timeout reset the empty-poll
        // counter, so each event gets a full round of polls. The resume, halt and step handlers do
        // the same.
        m_SWOBytes = 1;
        _StartPolling();
    }
    if (_ClearOnReset())
        Clear();
}

void CTerminalWindow::OnDeviceDisconnectDone()
{
    CWindow::OnDeviceDisconnectDone();
    m_PollTimer->stop();
    _DeInitSemihosting();
    _StopMBX();
    _StopSWO();
    UpdateActions();
}

void CTerminalWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    CWindow::OnDeviceResumeDone(mode);
    m_SWOBytes = 1;
    _StartPolling();
}

void CTerminalWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    CWindow::OnDeviceHaltDone(pc, reason);
    // With the speed still unknown, a reported halt is a chance to measure it, which
    // _StartSWOCapture does on a halted core when SWO is the trace source.
    if (CDevice::Instance()->IsHaltReported() && SysVars::GetValueByIndex(VAR_SWO_CPU_SPEED) == 0)
        _StartSWOCapture();
    m_SWOBytes = 1;
    _StartPolling();
}

void CTerminalWindow::OnDeviceStepped(U32 pc)
{
    m_SWOBytes = 1;
    _StartPolling();
    CWindow::OnDeviceStepped(pc);
}

void CTerminalWindow::_AddBanner()
{
    // Resets that the target printed nothing between (connect, start, the sessions before) would stack their
    // banners above the first output: one stands for them all.
    if (m_BannerLast)
        return;
    AddText(QStringLiteral("\n- - - - - - - - - - - - - - - - - TARGET RESET - - - - - - - - - - - - - - - - -\n"));
    // Set after AddText, which clears the flag for any text, including the banner itself.
    m_BannerLast = true;
}

void CTerminalWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    CWindow::OnDeviceResetDone(pc, mode);
    // Stored ahead of the early return because both read handlers compare the current PC with it
    // after any kind of reset.
    m_ResetPC = pc;
    if (int(mode) == 3 || int(mode) == 5)
        return;
    // Clearing replaces the banner, and without clearing the banner appears for mode 0 only. Modes
    // 3 and 5 have already returned and leave the output as it is.
    if (_ClearOnReset())
        Clear();
    else if (int(mode) == 0)
        _AddBanner();
}

void CTerminalWindow::OnDeviceRunToSymbolDone(U32 pc)
{
    // The address where the run ended takes over as the reset address, so with clear on reset the
    // read handlers also drop data read while the core is halted there.
    m_ResetPC = pc;
    _StartSWOCapture();
    if (_ClearOnReset())
        Clear();
    else
        _AddBanner();
}

void CTerminalWindow::OnDeviceStartSWOTraceFailed(U32, U32, U32)
{
    AddText(QStringLiteral(">> failed to activate SWO data capture: %1\n")
                .arg(QString::fromLatin1(CDevice::Instance()->GetErrorMsg(0))));
    if (m_CaptureSWO)
        AddText(QStringLiteral(">> SWO inactive\n"));
    // Cleared before _ApplySWOCapture, which then stops the trace. With the flag still set it
    // would start again and could fail in an endless loop.
    m_CaptureSWO = false;
    if (SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_SWO)
        _StoreVar(VAR_TRACE_SOURCE, 0);
    _ApplySWOCapture();
    UpdateActions();
}

void CTerminalWindow::OnDeviceStartMBXFailed()
{
    AddText(QStringLiteral(">> ") + QString::fromLatin1(MBX_FAILED_TEXT) + QLatin1Char('\n'));
    if (m_CaptureMBX)
        AddText(QStringLiteral(">> MBX inactive\n"));
    // As with SWO, the flag is cleared first so that _ApplyMBXCapture schedules a stop and not
    // another start.
    m_CaptureMBX = false;
    _StoreVar(VAR_MBX_ENABLED, 0);
    _ApplyMBXCapture();
    UpdateActions();
}

// The speed passed in is not used here; _StartSWO reads the system variable when the trace starts
// again.
void CTerminalWindow::OnDeviceMeasureCoreSpeedDone(U32) { RestartSWO(); }

void CTerminalWindow::OnDeviceMeasureCoreSpeedFailed()
{
    LOG_ErrorMsg(QString::fromLatin1(CDevice::Instance()->GetErrorMsg(0)));
}

void CTerminalWindow::OnVisibilityChanged(bool visible)
{
    CWindow::OnVisibilityChanged(visible);
    // Hiding the window stops nothing by itself. Showing it applies all three captures again,
    // because an SWO start is skipped while the window is not open, and requests data once without
    // waiting for the timer.
    if (!visible)
        return;
    _ApplySWOCapture();
    _ApplyMBXCapture();
    _ApplySemihosting();
    _RequestChannelData();
}

void CTerminalWindow::OnDataFileOpened(QString path)
{
    CWindow::OnDataFileOpened(path);
    if (!path.isEmpty())
        _AutoEnableMBX();
}

void CTerminalWindow::OnDataFileAboutToDownload(QString path)
{
    CWindow::OnDataFileAboutToDownload(path);
    if (!_IsConnected())
        return;
    // The channels are stopped while the old program is still in place. The flags and variables
    // keep their values, so OnDataFileDownloaded can restart exactly what was switched on.
    _StopMBX();
    _DeInitSemihosting();
    _StopSWO();
}

void CTerminalWindow::OnDataFileDownloaded(QString path)
{
    CWindow::OnDataFileDownloaded(path);
    RestartMBX();
    RestartSemihosting();
    // SWO is restarted only after a reported halt. MBX and semihosting are restarted in either
    // case, MBX with the control block address of the newly loaded program.
    if (CDevice::Instance()->IsHaltReported())
        RestartSWO();
}
