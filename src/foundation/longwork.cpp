#include "foundation/longwork.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 TURN_MS = 50;
qint64 g_TurnMs = TURN_MS;

ILongWorkView* g_View = nullptr;
int g_ShowDelayMs = 1000;
CLongWork* g_Outermost = nullptr;
int g_Turns = 0; // nested turns in progress
// A turn without user input left what the window system gave meanwhile for later. On X11 the platform keeps it in
// a queue of its own that it looks at again only when new events arrive: a click given during the work waited for
// the next mouse move, or a timer, to be answered.
bool g_InputLeft = false;

// Cancelled jobs run on unseen, but not past the application: they use the program's code and data, which the
// end of the process takes away under them. GUI thread only.
struct UNSEEN_JOBS
{
    struct JOB
    {
        std::shared_ptr<std::atomic<bool>> Done;
        std::thread Thread;
    };
    std::vector<JOB> Jobs;
    bool WaitArranged = false;

    ~UNSEEN_JOBS() { WaitForAll(); }
    void Add(std::shared_ptr<std::atomic<bool>> done, std::thread thread)
    {
        // Those that have ended meanwhile are let go.
        for (auto it = Jobs.begin(); it != Jobs.end();)
            if (it->Done->load()) {
                it->Thread.join();
                it = Jobs.erase(it);
            } else {
                ++it;
            }
        Jobs.push_back({std::move(done), std::move(thread)});
        // The application's end waits for them (its post routines run once, from its destructor).
        if (!WaitArranged) {
            WaitArranged = true;
            qAddPostRoutine([] { Get().WaitForAll(); });
        }
    }
    void WaitForAll()
    {
        for (JOB& job : Jobs)
            job.Thread.join();
        Jobs.clear();
        WaitArranged = false;
    }
    static UNSEEN_JOBS& Get()
    {
        static UNSEEN_JOBS jobs;
        return jobs;
    }
};

} // namespace

CLongWork::CLongWork(const QString& text)
    : m_Outer(g_Outermost)
    , m_Text(text)
{
    if (!m_Outer) {
        g_Outermost = this;
        m_Timer.start();
    }
}

CLongWork::~CLongWork()
{
    if (m_Outer)
        return;
    if (m_View)
        m_View->Hide();
    g_Outermost = nullptr;
    // The event loop is woken to take the input left, once the work that left it has ended.
    if (g_InputLeft) {
        g_InputLeft = false;
        if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher())
            dispatcher->wakeUp();
    }
}

bool CLongWork::KeepGoing()
{
    if (m_Outer)
        return m_Outer->KeepGoing();
    if (m_Cancelled)
        return false;
    if (m_View && m_View->IsCancelled()) {
        m_Cancelled = true;
        return false;
    }
    const qint64 now = m_Timer.elapsed();
    if (now - m_LastTurn < g_TurnMs)
        return true;
    m_LastTurn = now;
    if (!m_View && g_View && now >= g_ShowDelayMs) {
        m_View = g_View;
        m_View->Show(m_Text);
    }
    // Before the view is up, user input waits: a click must not start other work in the middle of this one.
    // Then the view holds back what is meant for other windows: only its Cancel is reached.
    Turn(m_View != nullptr);
    if (m_View && m_View->IsCancelled())
        m_Cancelled = true;
    return !m_Cancelled;
}

bool CLongWork::RunElsewhere(std::function<void()> job)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([done, job = std::move(job)] {
        job();
        done->store(true);
    });
    while (!done->load()) {
        if (!KeepGoing()) {
            UNSEEN_JOBS::Get().Add(done, std::move(worker));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    return true;
}

void CLongWork::Turn(bool userInput)
{
    if (!QCoreApplication::instance())
        return;
    ++g_Turns;
    QCoreApplication::processEvents(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    g_InputLeft = g_InputLeft || !userInput;
    --g_Turns;
}

bool CLongWork::IsInTurn() { return g_Turns > 0; }

bool CLongWork::IsCancelled() const { return m_Outer ? m_Outer->IsCancelled() : m_Cancelled; }

bool CLongWork::IsCancelRequested()
{
    const CLongWork* work = g_Outermost;
    return work && (work->m_Cancelled || (work->m_View && work->m_View->IsCancelled()));
}

void CLongWork::CancelOutermost()
{
    if (g_Outermost)
        g_Outermost->m_Cancelled = true;
}

void CLongWork::SetView(ILongWorkView* view) { g_View = view; }

void CLongWork::SetShowDelay(int milliseconds) { g_ShowDelayMs = milliseconds; }

void CLongWork::SetTurnInterval(int milliseconds) { g_TurnMs = milliseconds; }

bool CLongWork::RunElsewhere(std::function<void()> job, const std::function<void()>& stop)
{
    std::atomic<bool> done{false};
    std::thread worker([&done, &job] {
        job();
        done.store(true);
    });
    const CLongWork* outermost = m_Outer ? m_Outer : this;
    bool stopped = false;
    while (!done.load()) {
        if (!stopped && !KeepGoing()) {
            stop();
            stopped = true;
        } else {
            // Input waits as between KeepGoing's turns, and once stopped: the work is not over yet.
            Turn(!stopped && outermost->m_View);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    return !stopped;
}
