// The power graph's feeding and averages: a backlog goes into the curves in slices of 10,000 samples, the
// moving average curve equals the store's own window averages at every sample, and the average box shows the
// mean of the chosen time window.
#include "foundation/numfmt.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"
#include "gui/graphs/powerstore.h"
#include "gui/graphs/powertracemodel.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <vector>

namespace {

U64 Word(U32 stamp, U32 value) { return (U64(value) << 32) | stamp; }

struct PowerFeed : ::testing::Test
{
    void SetUp() override
    {
        POWER_State() = POWER_STATE{};
        window.ClearData();
    }
    void TearDown() override { POWER_Reset(); }
    // n samples 100 us apart with values that change at every sample.
    void Store(U32 n)
    {
        std::vector<U64> words;
        for (U32 i = 0; i < n; ++i)
            words.push_back(Word(i * 100, 1000 + (i * 7919u) % 5000));
        POWER_AddSamples(words.size(), words.data(), false);
    }
    QAction* Entry(QMenu* menu, const char* text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String(text))
                return a;
        return nullptr;
    }
    CPowerGraphWindow window;
};

} // namespace

TEST_F(PowerFeed, BacklogInSlicesAndTheMovingAverage)
{
    EXPECT_EQ(window.GetStatusText().toStdString(), "Power Graph: 0 samples (0 ns)");
    Store(25000);
    const GRAPH_DATA& raw = window.Graph()->GetGraph(0).data;
    const U64 expected[] = {10000, 20000, 25000, 25000};
    for (U64 n : expected) {
        window.FeedGraph();
        EXPECT_EQ(raw.Count(), n);
    }
    EXPECT_EQ(
        window.GetStatusText().toStdString(),
        (QStringLiteral("Power Graph: ") + TextUtil::FormatU64(25000, true) + QStringLiteral(" samples (2.4999 s)"))
            .toStdString());

    for (const char* choice : {"10 Samples", "1000 Samples"}) {
        QAction* entry = Entry(window.AverageMenu(), choice);
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_TRUE(entry->isChecked());
        EXPECT_FALSE(Entry(window.AverageMenu(), "Off")->isChecked());
        ASSERT_EQ(window.Graph()->GetGraphCount(), 2) << choice;
        EXPECT_EQ(window.Graph()->GetGraph(1).name, QStringLiteral("Channel 0 Average [mA]"));
        EXPECT_EQ(window.Model()->columnCount(), 4);
        for (int i = 0; i < 3; ++i)
            window.FeedGraph();
        const GRAPH_DATA& avg = window.Graph()->GetGraph(1).data;
        const int n = window.GetSampleAverage();
        // The running window against the store's direct mean, at every sample; fewer at the start.
        for (U64 i = 0; i < 25000; i += (i < 2000 ? 1 : 97))
            ASSERT_NEAR(avg.GetValueAt(POWER_GetSampleTime(i)),
                        POWER_GetAverage(I64(i), int(std::min<U64>(i + 1, U64(n)))), 1e-6)
                << choice << " at " << i;
    }
    // Off removes the average curve and its column.
    Entry(window.AverageMenu(), "Off")->trigger();
    EXPECT_EQ(window.Graph()->GetGraphCount(), 1);
    EXPECT_EQ(window.Model()->columnCount(), 3);
}

TEST_F(PowerFeed, AverageBoxOverTheTimeWindow)
{
    Store(100);
    window.FeedGraph();
    struct
    {
        const char* entry;
        int ms;
        int samples; // the window's samples before the newest one
    } cases[] = {{"1 ms", 1, 10}, {"5 ms", 5, 50}, {"1 s", 1000, 99}};
    for (const auto& c : cases) {
        Entry(window.TimeAverageMenu(), c.entry)->trigger();
        EXPECT_EQ(window.GetTimeAverage(), c.ms) << c.entry;
        EXPECT_FALSE(window.AverageBox()->isHidden()) << c.entry;
        EXPECT_EQ(window.GetAverageText(), QString::number(POWER_GetAverage(99, c.samples), 'f', 3)) << c.entry;
        EXPECT_TRUE(Entry(window.TimeAverageMenu(), c.entry)->isChecked());
    }
    // A restored time no entry offers checks none; Off hides the box.
    window.SetTimeAverage(300);
    for (QAction* a : window.TimeAverageMenu()->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    Entry(window.TimeAverageMenu(), "Off")->trigger();
    EXPECT_EQ(window.GetTimeAverage(), 0);
    EXPECT_TRUE(window.AverageBox()->isHidden());
}
