// The data graph window in a session over the fake probe library, on a fixture program: the warning about
// background memory access when expressions are added, and which session events clear its samples under each
// clear event.
#include "clear_event_cases.h"
#include "expr_test_support.h"
#include "fake_fixture.h"
#include "gui_test_util.h"

#include "foundation/hostif.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/combobox.h"
#include "gui/framework/tablemodel.h"
#include "gui/graphs/datagraphsamplesmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace devtest;
using namespace graphtest;

namespace {

const char* const g_NoBackgroundAccess =
    "Data Graph unavailable: hardware setup does not support background memory access.";

class DataGraphEvents : public DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        exprtest::ResetPreferences();
        const std::string elf = exprtest::Firmware("values-dwarf5.elf");
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0);
        ASSERT_TRUE(target.Memory.Load(elf));
        EXPR_RegisterServices();
        EXPR_SetTarget(&target);
        window = CWindow::Create<CDataGraphWindow>();
        window->resize(600, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        delete window;
        SysVars::ResetToDefault(VAR_HSS_SPEED);
        SysVars::ResetToDefault(PREF_DATA_GRAPH_DATA_LIMIT);
        EXPR_SetTarget(nullptr);
        EXPR_UnregisterServices();
        ELFAPI_Deinit();
        DeviceFake::TearDown();
    }
    void Reconnect(int bma)
    {
        rec.Clear();
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitFor([&] { return rec.Has("OnDeviceDisconnectDone()"); })) << rec.All();
        Drain();
        rec.Clear();
        Fake().SetBMAAnswer(bma);
        ConnectOk(CM_ATTACH_HALT);
        ASSERT_TRUE(WaitFor([&] { return dev->IsHaltReported(); }));
        Drain();
    }

    exprtest::SnapshotTarget target;
    CDataGraphWindow* window = nullptr;
};

// Sampling needs the probe's own access to memory while the target runs; without it adding an expression
// says so (the expression is added all the same). Before a connection nothing is known and nothing is said.
TEST_F(DataGraphEvents, AddingWarnsWithoutTheProbesBackgroundAccess)
{
    const struct
    {
        const char* Name;
        int Bma; // -1: not connected
        bool Warned;
    } cases[] = {
        {"not connected", -1, false},
        {"no background access", 0, true},
        {"emulated by halting", 2, true},
        {"the probe's own", 1, false},
    };
    for (const auto& c : cases) {
        if (c.Bma >= 0)
            Reconnect(c.Bma);
        window->Clear();
        guitest::CConsoleLines console;
        EXPECT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty()) << c.Name;
        EXPECT_EQ(window->GetExpressionCount(), 1) << c.Name;
        EXPECT_EQ(console.Lines.contains(QLatin1String(g_NoBackgroundAccess)), c.Warned)
            << c.Name << ": " << console.Lines.join(u'|').toStdString();
        // Already graphed: nothing is added, nothing said.
        console.Lines.clear();
        window->AddItem(QStringLiteral("g_counter"));
        EXPECT_TRUE(console.Lines.isEmpty()) << c.Name;
    }
}

// Resets, run-tos and resumes against the clear events, as for the power graph.
TEST_F(DataGraphEvents, ClearEventsDecideWhichEventsClear)
{
    Reconnect(1);
    Fake().SetGoHaltsAtBreakpoint(1);
    PrepareRunTo(dev);
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    const GRAPH_DATA& curve = window->Graph()->GetGraph(0).data;
    for (const CLEAR_EVENT_CASE& c : ClearEventCases()) {
        SCOPED_TRACE(c.Name);
        window->ClearData();
        window->Graph()->ClearEventCombo()->setCurrentIndex(c.ClearEvent);
        window->Graph()->GetGraph(0).data.AddSample(10, 1);
        window->Graph()->GetGraph(0).data.AddSample(20, 2);
        rec.Clear();
        c.Event(dev);
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix(c.Completion) > 0; })) << rec.All();
        Drain();
        EXPECT_EQ(curve.Count() == 0, c.Cleared);
        if (!dev->IsHalted()) {
            ASSERT_EQ(dev->HaltAsync(), 0);
            ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
        }
        // The reading after the halt ends before the next case: a late read would clear its samples.
        EXPECT_TRUE(WaitFor([&] { return !window->IsReading(); }, 5000));
    }
}

// A new sampling rate, handed on by the main window, restarts the sampling at once while the target runs.
TEST_F(DataGraphEvents, ANewSamplingRateRestartsTheSampling)
{
    Reconnect(1);
    Fake().SetGoHaltsAtBreakpoint(1);
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("HSS_Start") == 1; })) << rec.All();
    // One range, sampled every 1000 us.
    EXPECT_EQ(std::string(Fake().LastCall("HSS_Start ")).rfind("HSS_Start 1 1000 ", 0), 0u);
    SysVars::SetValue(SysVars::GetRow(VAR_HSS_SPEED), 2000, false);
    window->SetPreference(VAR_HSS_SPEED, 2000);
    EXPECT_EQ(window->Graph()->GetSamplingFreq(), 2000);
    ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("HSS_Start") == 2; })) << rec.All();
    EXPECT_EQ(std::string(Fake().LastCall("HSS_Start ")).rfind("HSS_Start 1 500 ", 0), 0u);
    EXPECT_EQ(Fake().CallCount("HSS_Stop"), 1) << "the sampling at the old rate stops first";
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
}

// The data limit (KB) bounds the samples each curve keeps, the oldest giving way, and the sample table shows
// what is kept; a new limit starts afresh. Records: a stamp wrapping at every block (so each read adds more)
// and g_counter counting up.
TEST_F(DataGraphEvents, TheDataLimitBoundsTheSamplesKept)
{
    Reconnect(1);
    Fake().SetGoHaltsAtBreakpoint(1);
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    SysVars::SetValue(SysVars::GetRow(PREF_DATA_GRAPH_DATA_LIMIT), 1, false);
    window->SetPreference(PREF_DATA_GRAPH_DATA_LIMIT, 1);
    constexpr U32 records = 300;
    std::vector<U32> block;
    for (U32 i = 0; i < records; ++i) {
        block.push_back(i * 0x00C00000u);
        block.push_back(i);
    }
    Fake().SetData("HSS_Read", block.data(), U32(block.size() * sizeof(U32)));
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    const GRAPH_DATA& curve = window->Graph()->GetGraph(0).data;
    // 1000 bytes hold 125 records of a 4-byte stamp and g_counter.
    ASSERT_TRUE(WaitFor([&] { return window->IsSampling() && curve.Count() > 0; })) << rec.All();
    EXPECT_EQ(window->GetSampleLimit(), 125u);
    ASSERT_TRUE(WaitFor([&] { return curve.Count() == 125 && curve.values.back() == records - 1; })) << curve.Count();
    EXPECT_EQ(curve.values[0], double(records - 125)) << "the oldest samples give way";
    EXPECT_EQ(window->findChild<CDataGraphSamplesDataModel*>()->rowCount(), 125);

    // A larger limit: what was kept is cleared, and more is kept from then on.
    SysVars::SetValue(SysVars::GetRow(PREF_DATA_GRAPH_DATA_LIMIT), 2, false);
    window->SetPreference(PREF_DATA_GRAPH_DATA_LIMIT, 2);
    EXPECT_EQ(window->GetSampleLimit(), 250u);
    ASSERT_TRUE(WaitFor([&] { return curve.Count() == 250; })) << curve.Count();
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
}

// A value that never changes is one flat run of the curve, which keeps only its ends; the Samples tab and the
// status bar still count every record the curve is drawn from, and each row shows the value.
TEST_F(DataGraphEvents, SamplesTabAndStatusCountEveryRecordOfAFlatRun)
{
    Reconnect(1);
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    // 14.6 s at 1 kHz in one read: records of a 4-byte stamp and g_counter, which stays 7.
    constexpr U32 records = 14600;
    std::vector<U32> block;
    for (U32 i = 0; i < records; ++i) {
        block.push_back(i * 1000);
        block.push_back(7);
    }
    Fake().SetData("HSS_Read", block.data(), U32(block.size() * sizeof(U32)));
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    CDataGraphSamplesDataModel* samples = window->SamplesModel();
    ASSERT_TRUE(WaitFor([&] { return samples->rowCount() > 0; }, 30000)) << rec.All();
    Fake().SetData("HSS_Read", nullptr, 0);
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
    ASSERT_TRUE(WaitFor([&] { return !window->IsReading(); }, 20000));
    Drain();
    const GRAPH_DATA& curve = window->Graph()->GetGraph(0).data;
    EXPECT_EQ(curve.Count(), 2u) << "the run's ends";
    const int rows = samples->rowCount();
    EXPECT_EQ(rows, int(records));
    EXPECT_TRUE(window->GetStatusText().startsWith(QStringLiteral("Data Graph: ") + TextUtil::FormatU64(records, true) +
                                                   QStringLiteral(" samples")))
        << window->GetStatusText().toStdString();
    for (const int row : {0, rows / 2, rows - 1}) {
        EXPECT_EQ(samples->data(samples->index(row, 2)).toString(), QStringLiteral("7")) << row;
        EXPECT_EQ(samples->GetSampleTime(U64(row)), U64(row) * 1000) << row;
    }
    // Go To Time finds each record's own row.
    EXPECT_EQ(samples->GetRowAtTime(I64(rows / 2) * 1000 + 999), U64(rows / 2));
}

// After a halt the probe still holds what it sampled before: the window reads on while reads come back full (a
// read takes at most 250,000 bytes); the first that does not has read the backlog and stops the probe's
// sampling, whose samples of a halted target are no part of the run; more than three empty reads end the
// reading, and the cursor goes to the newest sample.
TEST_F(DataGraphEvents, AfterAHaltTheBacklogIsReadThenTheReadingEnds)
{
    struct : CDeviceEventListener
    {
        int Reads = 0;
        void OnDeviceReadHSSDone(U32, U32, U8*) override { ++Reads; }
    } reads;
    Reconnect(1);
    reads.RegisterDeviceListener();
    ASSERT_TRUE(window->AddItem(QStringLiteral("g_counter")).isEmpty());
    // Records of a 4-byte stamp and g_counter, as many as one read takes.
    std::vector<U32> full;
    for (U32 i = 0; i < 250000 / 8; ++i) {
        full.push_back(i * 0x20000u);
        full.push_back(i);
    }
    Fake().SetData("HSS_Read", full.data(), U32(full.size() * sizeof(U32)));
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    const GRAPH_DATA& curve = window->Graph()->GetGraph(0).data;
    ASSERT_TRUE(WaitFor([&] { return window->IsSampling() && curve.Count() > 0; })) << rec.All();
    ASSERT_EQ(dev->HaltAsync(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev->IsHalted() && dev->IsHaltReported(); })) << rec.All();
    const int atHalt = reads.Reads;
    ASSERT_TRUE(WaitFor([&] { return reads.Reads >= atHalt + 4; }, 20000));
    EXPECT_TRUE(window->IsSampling()) << "full reads: the backlog is still being read";
    EXPECT_EQ(Fake().CallCount("HSS_Stop"), 0);
    // The backlog is read: the sampling stops, four empty reads end the reading.
    const std::vector<U32> rest = {0, 1, 0x100, 2};
    Fake().SetData("HSS_Read", rest.data(), U32(rest.size() * sizeof(U32)));
    ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("HSS_Stop") == 1; }, 20000));
    EXPECT_FALSE(window->IsSampling());
    const int atStop = reads.Reads;
    ASSERT_TRUE(WaitFor([&] { return reads.Reads >= atStop + 4; }, 5000));
    WaitFor([] { return false; }, 150);
    EXPECT_EQ(reads.Reads, atStop + 4) << "no read after the fourth empty one";
    EXPECT_DOUBLE_EQ(window->Graph()->View().cursorTime, std::floor(window->Graph()->View().dataTimeTo));
    reads.UnregisterDeviceListener();
}

} // namespace
