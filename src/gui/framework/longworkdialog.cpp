#include "gui/framework/longworkdialog.h"

#include "foundation/longwork.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

constexpr qint64 ACTIVATION_WAIT_MS = 1000;

// Input given to the application while the dialog is up, and meant for another of its windows, waits until the
// work has ended and is handed over then, in order. The dialog is not modal: Qt drops what a modal dialog
// blocks, so that a click given just before the dialog came up (held back by the work's turns until then) and
// the window system's close of the main window were lost. Keys go to the dialog once the window system has
// given it the keyboard; the user typing on meant them for the window under it (a space or Return among them),
// except Escape, and the keys of its Cancel button once the user has moved the focus there (Tab, a press on it).
// Input given after the work, before what waited has been handed over, waits behind it: a key typed on, or the
// release of a button pressed during the work, would act before the input it follows.
class CHeldInput : public QObject
{
public:
    QPointer<QWidget> Dialog; // its own input goes through
    QPointer<QWidget> Main;   // its close goes through: the main window ends the work and closes once it has
    QPointer<QWindow> Under;  // the window the dialog is shown over: it gets the keys typed to the dialog

    void Start()
    {
        _Filter(true);
        m_Holding = true;
        m_FocusMoved = false;
    }
    // active: the window that gets the keyboard back; what waited is handed over once it has it (keys and
    // shortcuts go by the active window), or after a second when the window system does not give it.
    void Stop(QWidget* active)
    {
        m_Holding = false;
        m_Activating = active;
        m_ActivationTimer.start();
        if (m_Held.empty())
            _Filter(false);
        else
            QTimer::singleShot(0, this, [this] { _HandOver(); });
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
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

private:
    enum VERDICT
    {
        PASS,
        HOLD,
        // A key typed to the dialog that is not Cancel's: held for the window under the dialog.
        HOLD_FOR_UNDER,
        // Answered at once or never: a drag over a window is refused while the work runs, a hovering mouse
        // moved on.
        REFUSE,
    };
    struct HELD
    {
        QPointer<QObject> Receiver;
        std::unique_ptr<QEvent> Event;
    };
    bool m_Holding = false;    // work is in progress
    bool m_FocusMoved = false; // the user moved the dialog's focus (to its Cancel button, the one that takes it)
    bool m_Filtering = false;  // the filter is installed: while work is in progress, and until its input is handed over
    std::vector<HELD> m_Held;
    QPointer<QWidget> m_Activating;
    QElapsedTimer m_ActivationTimer;

    void _Filter(bool on)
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
    bool _IsOfDialog(const QObject* o) const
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
    static bool _IsPlainKey(const QKeyEvent* e, std::initializer_list<int> keys)
    {
        if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        return std::find(keys.begin(), keys.end(), e->key()) != keys.end();
    }
    // Tab, and a press on the Cancel button, move the focus to that button (the only one that takes it).
    static bool _MovesFocus(const QObject* o, const QEvent* e)
    {
        if (e->type() == QEvent::MouseButtonPress)
            return qobject_cast<const QAbstractButton*>(o);
        return e->type() == QEvent::KeyPress &&
               _IsPlainKey(static_cast<const QKeyEvent*>(e), {Qt::Key_Tab, Qt::Key_Backtab});
    }
    // The dialog's own keys: Escape, the focus keys, and Space, Return and Enter on its Cancel button once the user
    // has moved the focus there. The focus the button has when the dialog comes up is not the user's: a space or a
    // Return typed on in the window under the dialog must not stop the work.
    bool _IsDialogKey(const QKeyEvent* e) const
    {
        if (_IsPlainKey(e, {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backtab}))
            return true;
        const QWidget* focus = QApplication::focusWidget();
        return m_FocusMoved && qobject_cast<const QAbstractButton*>(focus) && _IsOfDialog(focus) &&
               _IsPlainKey(e, {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter});
    }
    bool _IsMain(QObject* o) const { return Main && (o == Main || (o->isWindowType() && o == Main->windowHandle())); }

    VERDICT _Verdict(QObject* o, QEvent* e) const
    {
        // A shortcut of the window system's key press reaches its action as an event of the application's own.
        if (e->type() == QEvent::Shortcut)
            return _IsOfDialog(o) ? PASS : HOLD;
        if (!e->spontaneous())
            return PASS;
        if (_IsOfDialog(o)) {
            const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
            return key && !_IsDialogKey(static_cast<QKeyEvent*>(e)) ? HOLD_FOR_UNDER : PASS;
        }
        switch (e->type()) {
        case QEvent::Close: return _IsMain(o) ? PASS : HOLD;
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseMove:
            return static_cast<QMouseEvent*>(e)->buttons() != Qt::NoButton ? HOLD : REFUSE;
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

    void _HandOver()
    {
        // Work that holds input again hands it over when it ends; other work that takes turns (the timer can
        // come round in them) is waited for.
        if (m_Holding)
            return;
        const bool activating =
            m_Activating && !m_Activating->isActiveWindow() && m_ActivationTimer.elapsed() < ACTIVATION_WAIT_MS;
        if (CLongWork::IsInTurn() || activating) {
            QTimer::singleShot(activating ? 10 : 50, this, [this] { _HandOver(); });
            return;
        }
        m_Activating = nullptr;
        // What is handed over may start a loop of its own (a command's dialog): input goes to it directly.
        _Filter(false);
        std::vector<HELD> held;
        held.swap(m_Held);
        for (size_t i = 0; i < held.size(); ++i) {
            // An event handed over may have started work that holds input: the rest goes before what that
            // work holds, once it has ended.
            if (m_Holding) {
                m_Held.insert(m_Held.begin(), std::make_move_iterator(held.begin() + qsizetype(i)),
                              std::make_move_iterator(held.end()));
                return;
            }
            HELD& h = held[i];
            if (!h.Receiver)
                continue;
            if (h.Event->type() == QEvent::MouseButtonPress || h.Event->type() == QEvent::MouseButtonDblClick)
                _GiveClickFocus(h.Receiver, static_cast<QMouseEvent*>(h.Event.get()));
            QCoreApplication::sendEvent(h.Receiver, h.Event.get());
        }
    }

    // Qt gives the keyboard focus for a click of the window system only; a click handed over gets it here as
    // Qt gives it: to the first widget under the click, from the innermost out, that takes the focus by a
    // click, none past the window or past a widget that has it already.
    static void _GiveClickFocus(QObject* receiver, const QMouseEvent* e)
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
};

class CLongWorkDialogView : public ILongWorkView
{
public:
    QPointer<QWidget> Parent;
    CHeldInput Input;

    void Show(const QString& text) override
    {
        delete m_Dialog;
        // Over a modal dialog that is open (the work runs under it) it stays reachable.
        QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : Parent.data();
        m_Dialog = new QProgressDialog(text, QStringLiteral("Cancel"), 0, 0, over);
        m_Dialog->setObjectName(QStringLiteral("LongWorkDialog"));
        m_Dialog->setWindowTitle(QStringLiteral("Please wait"));
        m_Dialog->setWindowModality(Qt::NonModal);
        m_Dialog->setAutoReset(false);
        m_Dialog->setAutoClose(false);
        m_Dialog->setMinimumDuration(0);
        Input.Dialog = m_Dialog.data();
        Input.Main = Parent;
        Input.Under = over ? over->window()->windowHandle() : nullptr;
        Input.Start();
        m_Dialog->show();
    }
    bool IsCancelled() override { return m_Dialog && m_Dialog->wasCanceled(); }
    void Hide() override
    {
        // The window it was shown over gets the keyboard back, for the input that waited (the window system
        // need not give it back, nor to that window).
        const bool wasActive = m_Dialog && m_Dialog->isActiveWindow();
        QWidget* under = m_Dialog && m_Dialog->parentWidget() ? m_Dialog->parentWidget()->window() : nullptr;
        delete m_Dialog;
        m_Dialog = nullptr;
        if (!wasActive)
            under = nullptr;
        if (under)
            under->activateWindow();
        Input.Stop(under);
    }

private:
    QPointer<QProgressDialog> m_Dialog;
};

} // namespace

void GUI_InstallLongWorkView(QWidget* parent)
{
    static CLongWorkDialogView view;
    view.Parent = parent;
    CLongWork::SetView(&view);
}
