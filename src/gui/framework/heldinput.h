#pragma once
// Input given while a window of the program's own is up in front of the others (the progress dialog of long
// work, every message box) waits and is handed over, in order, once that window has gone. The window is not
// modal: Qt drops what a modal window blocks, so that a click given just before it came up, or a key typed to the
// window under it, was lost.
//
// Keys typed to the front window are its own only once the user can have seen it: a key pressed in one run with
// the typing that went on when it came up (less than TYPING_PAUSE_MS after the key before it) is typed ahead, and
// goes to the window under it afterwards, Tab, Space, Return and Escape among them. After a pause the window takes
// Escape and the focus keys (Tab, Backtab), and Space, Return and Enter on its button once the user moved the focus
// there (Tab, a press on it) — or at once, for a box whose keys are its answers (AnswersSeenKeys), which then also
// takes its buttons' shortcuts (a question's Y and N). Every other key goes to the window under it.
//
// Front windows nest (a box raised during long work, or by an event its own loop served): each takes its own input,
// and what an inner one held waits on for the outer ones once it has gone.
#include "foundation/types.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QDialog;
class QKeyEvent;
class QWidget;
class QWindow;

class CHeldInput : public QObject
{
public:
    // Keys pressed closer together than this belong to one run of typing: the user cannot have read a window that
    // came up in between and answered it.
    static constexpr unsigned long TYPING_PAUSE_MS = 500;

    QPointer<QWidget> Dialog; // the front window: its own input goes through
    QPointer<QWidget> Main;   // its close goes through (the main window ends the work); null: held as any input
    QPointer<QWindow> Under;  // the window the front window is shown over: it gets the keys typed to the front one
    bool AnswersSeenKeys = false;
    bool DeleteWhenHandedOver = false;

    ~CHeldInput() override;
    void Start();
    // active: the window that gets the keyboard back; what waited is handed over once it has it (keys and
    // shortcuts go by the active window), or after a second when the window system does not give it.
    void Stop(QWidget* active);
    bool IsHolding() const { return m_Holding || !m_Held.empty(); }

    // Input that waited is being handed over to its windows (a key given during a question, or queued behind it).
    static bool IsHandingOver();
    // The window system's time of the last key press the application received (0 before the first).
    static unsigned long GetLastKeyPressTime();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    enum VERDICT
    {
        PASS,
        HOLD,
        // A key typed to the front window that is not its own: held for the window under it.
        HOLD_FOR_UNDER,
        // Answered at once or never: a drag over a window is refused while the work runs, a hovering mouse moved on.
        REFUSE,
    };
    struct HELD
    {
        QPointer<QObject> Receiver;
        std::unique_ptr<QEvent> Event;
    };
    bool m_Holding = false;    // the front window is up
    bool m_FocusMoved = false; // the user moved its focus (to a button)
    bool m_TypingAhead = true; // the keys typed to it continue the run of typing that went on when it came up
    bool m_Filtering = false;  // the filter is installed: while holding, and until the input is handed over
    U64 m_Started = 0;         // the order of its start among every holder's
    std::vector<HELD> m_Held;
    // The verdict of the key press in hand (its override, press and propagation ask alike) and of the keys held
    // down, for their releases.
    const QEvent* m_KeyEvent = nullptr;
    unsigned long m_KeyTime = 0;
    bool m_KeyTypedAhead = false;
    const QEvent* m_ReleaseEvent = nullptr;
    unsigned long m_ReleaseTime = 0;
    VERDICT m_ReleaseVerdict = PASS;
    std::vector<std::pair<int, VERDICT>> m_PressVerdicts;
    QPointer<QWidget> m_Activating;
    QElapsedTimer m_ActivationTimer;

    void _Filter(bool on);
    bool _IsOfDialog(const QObject* o) const;
    bool _IsOfNewerDialog(const QObject* o) const;
    bool _IsButtonShortcut(const QKeyEvent* e) const;
    bool _IsTypedAhead(const QKeyEvent* e);
    bool _IsDialogKey(const QKeyEvent* e, bool typedAhead) const;
    bool _IsMain(QObject* o) const;
    VERDICT _KeyVerdict(QKeyEvent* e);
    VERDICT _Verdict(QObject* o, QEvent* e);
    void _HandOver();
    void _Done();
};

// Shows the dialog over the main window and waits for its close as exec does, without blocking the other windows:
// what they are given meanwhile waits and is handed over afterwards (CHeldInput, which outlives the dialog for
// that). The dialog's result.
int GUI_ExecHoldingInput(QDialog* dialog, bool answersSeenKeys);
