#pragma once
// Long work on the GUI thread (a project or RTOS script that does not end, a large file read): the work
// asks often whether to go on. Every 50 ms the windows get to paint; after a second the registered view
// (the window framework's progress dialog) is shown, which offers Cancel. User input meanwhile waits until
// the work has ended. Scopes nest: an inner one goes through the outermost, which owns the view. GUI thread
// only.
#include <QElapsedTimer>
#include <QString>

#include <functional>

// What the user sees of long work: shown once it has taken a second, hidden when it ends.
class ILongWorkView
{
public:
    virtual ~ILongWorkView() = default;
    virtual void Show(const QString& text) = 0;
    // True once the user asked to stop.
    virtual bool IsCancelled() = 0;
    virtual void Hide() = 0;
};

class CLongWork
{
public:
    explicit CLongWork(const QString& text);
    ~CLongWork();
    CLongWork(const CLongWork&) = delete;
    CLongWork& operator=(const CLongWork&) = delete;

    // Cheap between its 50 ms turns; false once the user cancelled (and from then on). A Cancel pressed
    // during other work (a command that waits) is seen at the next call, not only at the next turn.
    bool KeepGoing();
    bool IsCancelled() const;
    // True when the outermost long work in progress was cancelled, or its view asks to stop: for waits
    // inside that work that do not call KeepGoing (a script's sleep).
    static bool IsCancelRequested();
    // Cancels the outermost long work in progress as the user's Cancel would (the application is closing);
    // it ends at its next call of KeepGoing.
    static void CancelOutermost();
    // Runs the job on a thread of its own and takes turns until it is done: true, or false when the user
    // cancelled. A cancelled job runs on unseen (the application's end waits for it): what it uses must be
    // its own (captured shared pointers), and it must not touch the GUI or the log.
    bool RunElsewhere(std::function<void()> job);

    // True while long work lets other events run: work those events would start on the same object (a
    // script asked to run again while it runs) is refused instead.
    static bool IsInTurn();

    // RunElsewhere for a job that shares state and ends soon when told: a cancel calls stop (on this thread)
    // and waits for the job to end, the windows painting meanwhile but user input held back. The GUI thread
    // only waits while the job runs, so every look at it is a turn, not every 50 ms.
    bool RunElsewhere(std::function<void()> job, const std::function<void()>& stop);

    // The view of every later outermost scope; null: the windows only paint.
    static void SetView(ILongWorkView* view);
    // For tests: how long the work runs before the view is shown (1000 ms by default).
    static void SetShowDelay(int milliseconds);
    // For tests: how often KeepGoing lets the windows paint (50 ms by default; 0: at every call), so that short
    // work takes its turns as long work on a slower machine does.
    static void SetTurnInterval(int milliseconds);

private:
    // One turn of the event loop, with user input or without.
    static void Turn(bool userInput);

    CLongWork* m_Outer;
    QString m_Text;
    QElapsedTimer m_Timer;
    qint64 m_LastTurn = 0;
    ILongWorkView* m_View = nullptr; // the view this scope has shown
    bool m_Cancelled = false;
};
