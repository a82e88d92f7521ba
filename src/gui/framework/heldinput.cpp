#include "gui/framework/heldinput.h"

#include "foundation/longwork.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <initializer_list>

namespace {

constexpr qint64 HELD_ACTIVATION_WAIT_MS = 1000;

int g_HandingOver = 0;
U64 g_Starts = 0;

// The holders whose front window is up, in the order they started.
std::vector<CHeldInput*>& _Holding()
{
    static std::vector<CHeldInput*> holding;
    return holding;
}

void _Forget(CHeldInput* input)
{
    std::vector<CHeldInput*>& holding = _Holding();
    holding.erase(std::remove(holding.begin(), holding.end(), input), holding.end());
}

// The window system's times of the last two key presses the application received: a key typed to a window that
// has just come up is judged by the press before it. A press reaches the filters once per receiver it propagates
// to; it counts once.
class CKeyPressWatch : public QObject
{
public:
    const QEvent* LastEvent = nullptr;
    unsigned long Last = 0;
    unsigned long Previous = 0;

    // The time of the press before the given one (itself a press or its shortcut override, which comes first).
    unsigned long Before(const QKeyEvent* e) const
    {
        return e == LastEvent && e->timestamp() == Last ? Previous : Last;
    }

    // Also told by the holding filters, which run first and may keep the press from it.
    void Note(const QEvent* e)
    {
        if (e->type() != QEvent::KeyPress || !e->spontaneous())
            return;
        const unsigned long time = static_cast<const QKeyEvent*>(e)->timestamp();
        if (e != LastEvent || time != Last) {
            Previous = Last;
            Last = time;
            LastEvent = e;
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        Note(e);
        return false;
    }
};

CKeyPressWatch* _Watch()
{
    static CKeyPressWatch* watch = new CKeyPressWatch;
    return watch;
}

// Every key press is watched from the application's start: the one that raises a question comes before it.
void _InstallKeyPressWatch() { QCoreApplication::instance()->installEventFilter(_Watch()); }
Q_COREAPP_STARTUP_FUNCTION(_InstallKeyPressWatch)

bool _IsPlainKey(const QKeyEvent* e, std::initializer_list<int> keys)
{
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return std::find(keys.begin(), keys.end(), e->key()) != keys.end();
}

// Tab, and a press on a button, move the focus there.
bool _MovesFocus(const QObject* o, const QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress)
        return qobject_cast<const QAbstractButton*>(o);
    return e->type() == QEvent::KeyPress &&
           _IsPlainKey(static_cast<const QKeyEvent*>(e), {Qt::Key_Tab, Qt::Key_Backtab});
}

} // namespace

CHeldInput::~CHeldInput()
{
    _Forget(this);
    _Filter(false);
}

bool CHeldInput::IsHandingOver() { return g_HandingOver > 0; }

unsigned long CHeldInput::GetLastKeyPressTime() { return _Watch()->Last; }

void CHeldInput::Start()
{
    _Filter(true);
    m_Holding = true;
    m_FocusMoved = false;
    m_TypingAhead = true;
    m_KeyEvent = nullptr;
    m_ReleaseEvent = nullptr;
    m_PressVerdicts.clear();
    m_Started = ++g_Starts;
    _Forget(this);
    _Holding().push_back(this);
}

void CHeldInput::Stop(QWidget* active)
{
    m_Holding = false;
    _Forget(this);
    m_Activating = active;
    m_ActivationTimer.start();
    if (m_Held.empty())
        _Done();
    else
        QTimer::singleShot(0, this, [this] { _HandOver(); });
}

void CHeldInput::_Done()
{
    _Filter(false);
    if (DeleteWhenHandedOver)
        deleteLater();
}

bool CHeldInput::eventFilter(QObject* o, QEvent* e)
{
    _Watch()->Note(e);
    // A window that came up in front of this one judges its own input.
    if (_IsOfNewerDialog(o))
        return false;
    const VERDICT verdict = _Verdict(o, e);
    if (verdict == PASS && e->spontaneous() && _IsOfDialog(o) && _MovesFocus(o, e))
        m_FocusMoved = true;
    switch (verdict) {
    case PASS: return false;
    case HOLD: m_Held.push_back({o, std::unique_ptr<QEvent>(e->clone())}); return true;
    case HOLD_FOR_UNDER:
        if (!Under)
            return false;
        m_Held.push_back({Under.data(), std::unique_ptr<QEvent>(e->clone())});
        return true;
    case REFUSE: e->ignore(); return true;
    }
    return false;
}

void CHeldInput::_Filter(bool on)
{
    if (on == m_Filtering)
        return;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    m_Filtering = on;
}

// Its widgets, its window and what they own (its Escape shortcut).
bool CHeldInput::_IsOfDialog(const QObject* o) const
{
    if (!Dialog)
        return false;
    if (o->isWindowType())
        return o == Dialog->windowHandle();
    for (; o; o = o->parent())
        if (auto* w = qobject_cast<const QWidget*>(o))
            return w == Dialog || Dialog->isAncestorOf(w);
    return false;
}

bool CHeldInput::_IsOfNewerDialog(const QObject* o) const
{
    for (const CHeldInput* h : _Holding())
        if (h != this && h->m_Started > m_Started && h->_IsOfDialog(o))
            return true;
    return false;
}

// A key of one of its buttons (a question's Y and N, a mnemonic).
bool CHeldInput::_IsButtonShortcut(const QKeyEvent* e) const
{
    if (!Dialog)
        return false;
    const QKeySequence typed(e->keyCombination());
    const QList<QAbstractButton*> buttons = Dialog->findChildren<QAbstractButton*>();
    for (const QAbstractButton* b : buttons)
        if (b->isVisible() && b->isEnabled() && !b->shortcut().isEmpty() &&
            b->shortcut().matches(typed) == QKeySequence::ExactMatch)
            return true;
    return false;
}

// Judged once per press: its shortcut override, the press and its propagation to the parents ask alike. Once a key
// came after a pause, the run of typing is over for good.
bool CHeldInput::_IsTypedAhead(const QKeyEvent* e)
{
    if (e == m_KeyEvent && e->timestamp() == m_KeyTime)
        return m_KeyTypedAhead;
    const unsigned long before = _Watch()->Before(e);
    const unsigned long now = e->timestamp();
    const bool ahead = m_TypingAhead && before != 0 && now >= before && now - before < TYPING_PAUSE_MS;
    m_TypingAhead = ahead;
    m_KeyEvent = e;
    m_KeyTime = now;
    m_KeyTypedAhead = ahead;
    return ahead;
}

// The front window's own keys: Escape and the focus keys; Space, Return and Enter on its button once the user has
// moved the focus there (the focus a button has when the window comes up is not the user's), or at once where the
// keys the user gives are the answers, its buttons' shortcuts then too. None of them typed ahead.
bool CHeldInput::_IsDialogKey(const QKeyEvent* e, bool typedAhead) const
{
    if (typedAhead)
        return false;
    if (_IsPlainKey(e, {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backtab}))
        return true;
    if (AnswersSeenKeys && _IsButtonShortcut(e))
        return true;
    if (!_IsPlainKey(e, {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}))
        return false;
    if (AnswersSeenKeys)
        return true;
    const QWidget* focus = QApplication::focusWidget();
    return m_FocusMoved && qobject_cast<const QAbstractButton*>(focus) && _IsOfDialog(focus);
}

bool CHeldInput::_IsMain(QObject* o) const
{
    return Main && (o == Main || (o->isWindowType() && o == Main->windowHandle()));
}

// A key typed to the front window. Its release goes where its press went (to the window under it when the press
// came before the front window).
CHeldInput::VERDICT CHeldInput::_KeyVerdict(QKeyEvent* e)
{
    if (e->type() == QEvent::KeyRelease) {
        // Asked again as it propagates to the parents.
        if (e == m_ReleaseEvent && e->timestamp() == m_ReleaseTime)
            return m_ReleaseVerdict;
        auto it = std::find_if(m_PressVerdicts.begin(), m_PressVerdicts.end(),
                               [e](const auto& p) { return p.first == e->key(); });
        VERDICT verdict = HOLD_FOR_UNDER;
        if (it != m_PressVerdicts.end()) {
            verdict = it->second;
            if (!e->isAutoRepeat())
                m_PressVerdicts.erase(it);
        }
        m_ReleaseEvent = e;
        m_ReleaseTime = e->timestamp();
        m_ReleaseVerdict = verdict;
        return verdict;
    }
    const VERDICT verdict = _IsDialogKey(e, _IsTypedAhead(e)) ? PASS : HOLD_FOR_UNDER;
    if (e->type() == QEvent::KeyPress) {
        auto it = std::find_if(m_PressVerdicts.begin(), m_PressVerdicts.end(),
                               [e](const auto& p) { return p.first == e->key(); });
        if (it == m_PressVerdicts.end())
            m_PressVerdicts.emplace_back(e->key(), verdict);
        else
            it->second = verdict;
    }
    return verdict;
}

CHeldInput::VERDICT CHeldInput::_Verdict(QObject* o, QEvent* e)
{
    // A shortcut of the window system's key press reaches its action as an event of the application's own.
    if (e->type() == QEvent::Shortcut)
        return _IsOfDialog(o) ? PASS : HOLD;
    // A key that is not the front window's own is no shortcut of it either (a question's Y and N): the override
    // taken, the press comes as a key and goes to the window under it.
    if (e->type() == QEvent::ShortcutOverride) {
        if (m_Holding && _IsOfDialog(o) && _KeyVerdict(static_cast<QKeyEvent*>(e)) != PASS)
            e->accept();
        return PASS;
    }
    if (!e->spontaneous())
        return PASS;
    if (_IsOfDialog(o)) {
        const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
        return key ? _KeyVerdict(static_cast<QKeyEvent*>(e)) : PASS;
    }
    switch (e->type()) {
    case QEvent::Close: return _IsMain(o) ? PASS : HOLD;
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove: return static_cast<QMouseEvent*>(e)->buttons() != Qt::NoButton ? HOLD : REFUSE;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture: return HOLD;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return REFUSE;
    default: return PASS;
    }
}

namespace {

// Qt gives the keyboard focus for a click of the window system only; a click handed over gets it here as Qt gives
// it: to the first widget under the click, from the innermost out, that takes the focus by a click, none past the
// window or past a widget that has it already.
void _GiveClickFocus(QObject* receiver, const QMouseEvent* e)
{
    QWidget* w = qobject_cast<QWidget*>(receiver);
    if (!w && receiver->isWindowType())
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == receiver)
                w = top;
    if (!w)
        return;
    QPoint pos = e->position().toPoint();
    if (QWidget* child = w->childAt(pos)) {
        pos = child->mapFrom(w, pos);
        w = child;
    }
    for (; w; w = w->parentWidget()) {
        QWidget* proxy = w;
        while (proxy->focusProxy())
            proxy = proxy->focusProxy();
        if (w->isEnabled() && w->rect().contains(pos) && (w->focusPolicy() & Qt::ClickFocus) &&
            (proxy->focusPolicy() & Qt::ClickFocus)) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow() || proxy->hasFocus())
            return;
        pos += w->pos();
    }
}

} // namespace

void CHeldInput::_HandOver()
{
    // Work that holds input again hands it over when it ends; other work that takes turns (the timer can come round
    // in them) is waited for.
    if (m_Holding)
        return;
    // Another front window is up: what waited here waits on with the first of them, in the order it was given.
    if (!_Holding().empty()) {
        CHeldInput* into = _Holding().front();
        const auto at = m_Started < into->m_Started ? into->m_Held.begin() : into->m_Held.end();
        into->m_Held.insert(at, std::make_move_iterator(m_Held.begin()), std::make_move_iterator(m_Held.end()));
        m_Held.clear();
        _Done();
        return;
    }
    const bool activating =
        m_Activating && !m_Activating->isActiveWindow() && m_ActivationTimer.elapsed() < HELD_ACTIVATION_WAIT_MS;
    if (CLongWork::IsInTurn() || activating) {
        QTimer::singleShot(activating ? 10 : 50, this, [this] { _HandOver(); });
        return;
    }
    m_Activating = nullptr;
    // What is handed over may start a loop of its own (a command's dialog): input goes to it directly.
    _Filter(false);
    std::vector<HELD> held;
    held.swap(m_Held);
    ++g_HandingOver;
    for (size_t i = 0; i < held.size(); ++i) {
        // An event handed over may have started work that holds input: the rest goes before what that work holds,
        // once it has ended.
        if (m_Holding) {
            m_Held.insert(m_Held.begin(), std::make_move_iterator(held.begin() + qsizetype(i)),
                          std::make_move_iterator(held.end()));
            break;
        }
        HELD& h = held[i];
        if (!h.Receiver)
            continue;
        if (h.Event->type() == QEvent::MouseButtonPress || h.Event->type() == QEvent::MouseButtonDblClick)
            _GiveClickFocus(h.Receiver, static_cast<QMouseEvent*>(h.Event.get()));
        QCoreApplication::sendEvent(h.Receiver, h.Event.get());
    }
    --g_HandingOver;
    if (!m_Holding && m_Held.empty())
        _Done();
}

int GUI_ExecHoldingInput(QDialog* dialog, bool answersSeenKeys)
{
    if (!dialog)
        return 0;
    // It outlives the dialog until what waited has been handed over.
    auto* input = new CHeldInput;
    // Over a modal dialog that is open (the box was raised from it) the box is modal too, so that Qt does not block
    // it, and the keys typed ahead go to that dialog.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == dialog)
        modal = nullptr;
    QWidget* over = modal ? modal->window() : dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    input->Dialog = dialog;
    input->Under = over ? over->windowHandle() : nullptr;
    input->AnswersSeenKeys = answersSeenKeys;

    class CHidden : public QObject
    {
    public:
        QEventLoop Loop;

    protected:
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Hide || e->type() == QEvent::Destroy)
                Loop.quit();
            return false;
        }
    } hidden;
    QPointer<QDialog> shown = dialog;
    dialog->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    dialog->installEventFilter(&hidden);
    input->Start();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (dialog->isVisible())
        hidden.Loop.exec(QEventLoop::DialogExec);
    const int result = shown ? shown->result() : 0;
    if (shown) {
        shown->removeEventFilter(&hidden);
        shown->hide();
    }
    // The window it was shown over gets the keyboard back, for the input that waited.
    if (over && !over->isActiveWindow())
        over->activateWindow();
    input->DeleteWhenHandedOver = true;
    input->Stop(over);
    return result;
}
