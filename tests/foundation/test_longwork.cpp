// Long work on the GUI thread: its turns let other events run, the view comes up after the delay and its
// Cancel ends the work, and nested work goes through the outermost.
#include "foundation/longwork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {

class CFakeView : public ILongWorkView
{
public:
    QStringList Shown;
    int Hidden = 0;
    bool CancelOnShow = false;
    bool Cancelled = false;
    QElapsedTimer Clock; // started with the work
    qint64 ShownAt = -1; // ms on Clock at the first Show

    void Show(const QString& text) override
    {
        if (Shown.isEmpty() && Clock.isValid())
            ShownAt = Clock.elapsed();
        Shown << text;
        Cancelled = CancelOnShow;
    }
    bool IsCancelled() override { return Cancelled; }
    void Hide() override { ++Hidden; }
};

// Calls KeepGoing until it answers false or the time is up; the number of calls that said true.
int Work(CLongWork& work, int ms)
{
    QElapsedTimer t;
    t.start();
    int calls = 0;
    while (t.elapsed() < ms && work.KeepGoing())
        ++calls;
    return calls;
}

class LongWorkTest : public ::testing::Test
{
protected:
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    CFakeView view;

    void SetUp() override { CLongWork::SetView(&view); }
    void TearDown() override
    {
        CLongWork::SetView(nullptr);
        CLongWork::SetShowDelay(1000);
    }
};

TEST_F(LongWorkTest, TurnsLetOtherEventsRunAndTheViewComesAfterTheDelay)
{
    CLongWork::SetShowDelay(300);
    bool inTurn = false;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        inTurn = CLongWork::IsInTurn();
    });
    timer.start(10);
    {
        // When the view came is measured, not looked at after a while: on a loaded machine a turn can
        // take longer than the delay.
        view.Clock.start();
        CLongWork work(QStringLiteral("Reading"));
        Work(work, 150);
        EXPECT_GT(ticks, 0) << "no event ran during the work";
        EXPECT_TRUE(inTurn);
        QElapsedTimer t;
        t.start();
        while (view.Shown.isEmpty() && t.elapsed() < 10000 && work.KeepGoing()) {}
        EXPECT_EQ(view.Shown, QStringList{"Reading"});
        EXPECT_GE(view.ShownAt, 300) << "shown before the delay";
        EXPECT_FALSE(work.IsCancelled());
    }
    EXPECT_EQ(view.Hidden, 1);
    EXPECT_FALSE(CLongWork::IsInTurn());
}

TEST_F(LongWorkTest, CancelEndsTheOutermostAndEveryNestedWork)
{
    CLongWork::SetShowDelay(0);
    view.CancelOnShow = true;
    {
        CLongWork outer(QStringLiteral("Outer"));
        {
            CLongWork inner(QStringLiteral("Inner"));
            Work(inner, 5000);
            EXPECT_TRUE(inner.IsCancelled());
            EXPECT_TRUE(outer.IsCancelled());
            EXPECT_FALSE(inner.KeepGoing());
        }
        EXPECT_EQ(view.Hidden, 0) << "the inner work does not own the view";
        EXPECT_FALSE(outer.KeepGoing());
        EXPECT_EQ(view.Shown, QStringList{"Outer"});
    }
    EXPECT_EQ(view.Hidden, 1);
    // The next work starts afresh.
    view.CancelOnShow = false;
    CLongWork next(QStringLiteral("Next"));
    EXPECT_GT(Work(next, 200), 0);
    EXPECT_FALSE(next.IsCancelled());
}

} // namespace
