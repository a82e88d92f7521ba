// The power graph window fed by the device's power trace over the fake probe library: which session events
// clear its samples under each clear event, and when its reading ends after a halt.
#include "clear_event_cases.h"
#include "fake_fixture.h"

#include "foundation/sysvars.h"
#include "gui/framework/combobox.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"
#include "gui/graphs/powerstore.h"
#include "gui/graphs/powertracemodel.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace devtest;
using namespace graphtest;

namespace {

U64 Word(U32 stamp, U32 value) { return (U64(value) << 32) | stamp; }

class PowerEvents : public DeviceFake
{
protected:
    // Registered after the window: it sees each read completion once the window has handled it. A halt or a
    // step starts the list afresh: a read queued before it may still complete, and belongs to the reading
    // before.
    struct CReads : CDeviceEventListener
    {
        CPowerGraphWindow* Window = nullptr;
        std::vector<bool> ReadingAfter;
        void OnDeviceReadPowerTraceDone(U32, U32, void*) override { ReadingAfter.push_back(Window->IsReading()); }
        void OnDeviceHaltDone(U32, HALT_REASONS) override { ReadingAfter.clear(); }
        void OnDeviceStepped(U32) override { ReadingAfter.clear(); }
    };

    void SetUp() override
    {
        DeviceFake::SetUp();
        // The application starts with the preferences at their defaults; this process does not.
        SysVars::ResetToDefault(PREF_MAX_POWER_SAMPLES);
        SysVars::ResetToDefault(VAR_POWER_SAMPLING_SPEED);
        POWER_State() = POWER_STATE{};
        Fake().SetAnswer("POWER_Mask", 1);
        Fake().SetAnswer("POWER_Setup", 10000);
        Fake().SetGoHaltsAtBreakpoint(1);
        SetProbeSamples({});
        window = CWindow::Create<CPowerGraphWindow>();
        window->resize(500, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ConnectOk(CM_ATTACH_HALT);
        ASSERT_TRUE(WaitFor([&] { return dev->IsPowerTraceStarted() && dev->IsHaltReported(); })) << rec.All();
        ASSERT_TRUE(WaitFor([&] { return rec.Has("OnDeviceStartPowerTraceDone(1,10000,2,1)"); })) << rec.All();
        Drain();
        // The attach's halt may have started a reading: its completions belong to no test case.
        Settle();
        reads.Window = window;
        reads.RegisterDeviceListener();
    }
    void TearDown() override
    {
        reads.UnregisterDeviceListener();
        delete window;
        POWER_Reset();
        SysVars::ResetToDefault(PREF_MAX_POWER_SAMPLES);
        SysVars::ResetToDefault(VAR_POWER_SAMPLING_SPEED);
        DeviceFake::TearDown();
    }
    // What every read of the probe delivers from now on.
    static void SetProbeSamples(const std::vector<U64>& words)
    {
        Fake().SetData("POWER_Read", words.data(), U32(words.size() * sizeof(U64)));
    }
    // The completions of the window's reads from the next one on, until it stops reading.
    std::vector<bool> ReadUntilStopped(const std::function<void()>& start)
    {
        reads.ReadingAfter.clear();
        start();
        EXPECT_TRUE(WaitFor([&] { return !reads.ReadingAfter.empty() && !reads.ReadingAfter.back(); }, 5000))
            << "the window kept reading";
        Settle();
        EXPECT_FALSE(window->IsReading());
        return reads.ReadingAfter;
    }
    void Settle()
    {
        EXPECT_TRUE(WaitFor([&] { return !window->IsReading(); }, 5000)) << "the window kept reading";
        // A read already queued when the reading ended still completes; it starts nothing.
        WaitFor([] { return false; }, 100);
    }
    void Step() { ASSERT_EQ(dev->StepInstAsync(), 0); }
    // Samples from a step's reads: the store holds them, the graph shows them.
    void FillStore()
    {
        SetProbeSamples({Word(100, 5), Word(200, 6), Word(300, 7)});
        ReadUntilStopped([this] { Step(); });
        ASSERT_TRUE(WaitFor([&] { return window->Graph()->GetGraph(0).data.Count() == 3; }));
        ASSERT_EQ(POWER_GetSampleCount(), 3u);
        SetProbeSamples({});
    }

    CPowerGraphWindow* window = nullptr;
    CReads reads;
};

// After a halt or a step the window reads what the probe still holds: one block that brings samples ends the
// reading at the next completion; with nothing coming, the fourth empty completion ends it. Each step counts
// afresh, whatever the reading before it left behind.
TEST_F(PowerEvents, ReadingEndsAfterTheRemainderOrTheFourthEmptyRead)
{
    const struct
    {
        const char* Name;
        std::vector<U64> Samples;
        std::vector<bool> ReadingAfter; // completion by completion
        U64 Stored;
    } cases[] = {
        {"nothing left", {}, {true, true, true, false}, 0},
        {"nothing left again", {}, {true, true, true, false}, 0},
        {"a remainder", {Word(100, 5), Word(200, 6)}, {true, false}, 2},
        {"nothing left after a remainder", {}, {true, true, true, false}, 0},
    };
    for (const auto& c : cases) {
        window->ClearData();
        SetProbeSamples(c.Samples);
        const std::vector<bool> after = ReadUntilStopped([this] { Step(); });
        ASSERT_GE(after.size(), c.ReadingAfter.size()) << c.Name;
        EXPECT_EQ(std::vector<bool>(after.begin(), after.begin() + long(c.ReadingAfter.size())), c.ReadingAfter)
            << c.Name;
        EXPECT_EQ(POWER_GetSampleCount(), c.Stored) << c.Name;
    }
}

// Resets, run-tos and resumes against the clear events; a clear also flushes the probe.
TEST_F(PowerEvents, ClearEventsDecideWhichEventsClear)
{
    PrepareRunTo(dev);
    for (const CLEAR_EVENT_CASE& c : ClearEventCases()) {
        SCOPED_TRACE(c.Name);
        // Filled under Clear On Resume: a run-to of the case before may have left the target at its address.
        window->Graph()->ClearEventCombo()->setCurrentIndex(CLEAR_ON_RESUME);
        FillStore();
        window->Graph()->ClearEventCombo()->setCurrentIndex(c.ClearEvent);
        rec.Clear();
        c.Event(dev);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix(c.Completion) > 0; })) << rec.All();
        Drain();
        EXPECT_EQ(POWER_GetSampleCount() == 0, c.Cleared);
        EXPECT_EQ(window->Graph()->GetGraph(0).data.Count() == 0, c.Cleared);
        // The flush the clear queued runs on the device thread.
        WaitFor([&] { return rec.CountPrefix("OnDeviceFlushPowerTraceDone") > 0; }, c.Cleared ? 5000 : 100);
        EXPECT_EQ(rec.CountPrefix("OnDeviceFlushPowerTraceDone") > 0, c.Cleared);
        if (!dev->IsHalted()) {
            ASSERT_EQ(dev->HaltAsync(), 0);
            ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
        }
        // The reads after the halt end before the next case.
        WaitFor([&] { return !window->IsReading(); }, 2000);
        window->ClearData();
    }
}

// With Clear On Reset, what the probe delivers while the target still sits at the run-to address belongs to
// the run before it and is dropped; Clear On Resume keeps it.
TEST_F(PowerEvents, BlocksAtTheRunToAddressAreDroppedUnderClearOnReset)
{
    PrepareRunTo(dev);
    for (const int clearEvent : {CLEAR_ON_RESET, CLEAR_ON_RESUME}) {
        SCOPED_TRACE(clearEvent);
        window->Graph()->ClearEventCombo()->setCurrentIndex(clearEvent);
        window->ClearData();
        SetProbeSamples({Word(100, 5), Word(200, 6)});
        reads.ReadingAfter.clear();
        ASSERT_EQ(dev->RunToAsync(RUN_TO_ADDR), 0);
        ASSERT_TRUE(WaitFor([&] {
            return !reads.ReadingAfter.empty() && (reads.ReadingAfter.size() >= 3 || !reads.ReadingAfter.back());
        })) << rec.All();
        EXPECT_EQ(dev->GetPC(), RUN_TO_ADDR);
        EXPECT_EQ(POWER_GetSampleCount(), clearEvent == CLEAR_ON_RESET ? 0u : 2u);
        // Once the probe runs dry the reading ends all the same.
        SetProbeSamples({});
        EXPECT_TRUE(WaitFor([&] { return !window->IsReading(); }, 5000));
    }
}

// The sample limit preference, handed to the window as the main window hands every preference on, caps the
// store; while the target runs the reading ends once the store is full.
TEST_F(PowerEvents, ReadingEndsAtTheSampleLimit)
{
    const U64 limit = 5;
    SysVars::SetValue(SysVars::GetRow(PREF_MAX_POWER_SAMPLES), limit, false);
    window->SetPreference(PREF_MAX_POWER_SAMPLES, I64(limit));
    std::vector<U64> block;
    for (U32 i = 1; i <= 8; ++i)
        block.push_back(Word(100 * i, i));
    SetProbeSamples(block);
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitFor([&] { return POWER_GetSampleCount() == limit && !window->IsReading(); }, 5000))
        << POWER_GetSampleCount() << " samples, reading " << window->IsReading();
    // A read queued before the store filled completes without starting another.
    WaitFor([] { return false; }, 150);
    EXPECT_FALSE(window->IsReading());
    EXPECT_EQ(POWER_GetSampleCount(), limit);
    EXPECT_FALSE(dev->IsHalted());
    SetProbeSamples({});
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
    WaitFor([&] { return !window->IsReading(); }, 2000);
}

// A sampling rate set elsewhere (the console, a project script) reaches the window as the main window hands
// every edited variable on: the combo shows it and the trace starts again, empty, at that rate.
TEST_F(PowerEvents, ANewSamplingRateRestartsTheTrace)
{
    FillStore();
    rec.Clear();
    SysVars::SetValue(SysVars::GetRow(VAR_POWER_SAMPLING_SPEED), 20000, false);
    window->OnSysVarChanged(VAR_POWER_SAMPLING_SPEED, 20000);
    EXPECT_EQ(window->Graph()->GetSamplingFreq(), 20000);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartPowerTraceDone") == 1; })) << rec.All();
    Drain();
    // The probe's set-up block carries the rate in its third word.
    const std::string prefix = "POWER_Control 0 ";
    const std::string setup = Fake().LastCall(prefix.c_str());
    ASSERT_GE(setup.size(), prefix.size() + 24) << setup;
    EXPECT_EQ(setup.substr(prefix.size() + 16, 8), "204e0000") << setup;
    EXPECT_EQ(POWER_GetSampleCount(), 0u);
}

// Closing the window stops the probe's trace and the reading, opening it starts the trace again; a closed
// project takes the samples along.
TEST_F(PowerEvents, ClosingStopsTheTraceAndOpeningStartsIt)
{
    FillStore();
    window->OnWindowClosed(window);
    ASSERT_TRUE(WaitFor([&] { return !dev->IsPowerTraceStarted(); })) << rec.All();
    EXPECT_FALSE(window->IsReading());
    EXPECT_EQ(POWER_GetSampleCount(), 3u) << "closing keeps the samples";
    rec.Clear();
    window->OnWindowOpened(window);
    ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartPowerTraceDone") == 1; })) << rec.All();
    EXPECT_TRUE(dev->IsPowerTraceStarted());
    FillStore();
    window->OnProjectFileClosed(QStringLiteral("p.vdebug"));
    EXPECT_EQ(POWER_GetSampleCount(), 0u);
    EXPECT_EQ(window->Graph()->GetGraph(0).data.Count(), 0u);
}

// The probe says at the start of a trace whether its samples are milliamperes or microamperes (its power
// capabilities' flag 2); the window takes the unit from the device, so a microampere probe's samples show as
// milliamperes in the curve and the table alike.
TEST_F(PowerEvents, SamplesOfAMicroampereProbeShowInMilliamperes)
{
    const struct
    {
        int Flags;
        U64 Scale;
        double Curve;
        const char* Cell;
    } cases[] = {{2, 1000000, 12.345, "12.345 mA"}, {0, 1000, 12345.0, "12345.000 mA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        // The unit is the probe's at the start of the trace.
        Fake().SetAnswer("POWER_Flags", c.Flags);
        window->OnWindowClosed(window);
        ASSERT_TRUE(WaitFor([&] { return !dev->IsPowerTraceStarted(); })) << rec.All();
        rec.Clear();
        window->OnWindowOpened(window);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix("OnDeviceStartPowerTraceDone") == 1; })) << rec.All();
        Drain();
        EXPECT_EQ(POWER_State().ValueScale, c.Scale);
        SetProbeSamples({Word(100, 12345)});
        ReadUntilStopped([this] { Step(); });
        ASSERT_TRUE(WaitFor([&] { return window->Graph()->GetGraph(0).data.Count() == 1; }));
        SetProbeSamples({});
        EXPECT_DOUBLE_EQ(window->Graph()->GetGraph(0).data.values.back(), c.Curve);
        const QModelIndex cell = window->Model()->index(0, 2);
        EXPECT_EQ(cell.data().toString().trimmed(), QLatin1String(c.Cell));
    }
    Fake().SetAnswer("POWER_Flags", 0);
}

} // namespace
