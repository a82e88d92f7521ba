// The data graph window of the real main window on the demo program in QEMU, sampled through the probe
// library's high-speed sampling: DataGraph.Add("g_counter"), a run of at least two seconds (longer where a
// loaded machine samples slowly) at 100 Hz and at "max", a halt. The sampled times strictly increase from 0
// and stay within the run time, the counter's values never fall, rise while the target runs and lie between
// what the target held at the resume and at the halt; with uniform sample spacing the times are the places
// times the period. The power graph's start is refused by QEMU. The page keys and a zoom about the cursor on
// the sampled curve; the time readouts beside the cursor and the mouse line. A screenshot goes to
// build/screenshots/.
#include "app_test_util.h"
#include "device_test_util.h"
#include "gdb_on_qemu.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/coreplugin.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/numfmt.h"
#include "gui/framework/combobox.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/tablewidget.h"
#include "gui/graphs/datagraphsamplesmodel.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"
#include "script/actionregistry.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

enum
{
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
    ID_DEBUG_CONTINUE = 37,
    ID_DEBUG_HALT = 38,
    ID_WINDOW_SHOW = 87,
    ID_WINDOW_ADD = 93,
    ID_DATA_GRAPH_ADD = 286,
};

const std::string g_DemoElf = TAVRIN_FIRMWARE_DIR "/demo.elf";

class DataGraphSession : public CSessionSuite
{
protected:
    // The window outlives the project: the next test starts without this one's expressions and clear event.
    void TearDown() override
    {
        if (auto* window = Main->findChild<CDataGraphWindow*>()) {
            window->Clear();
            window->Graph()->ClearEventCombo()->setCurrentIndex(m_ClearEvent);
        }
        CSessionSuite::TearDown();
    }
    void SetUp() override
    {
        if (auto* window = Main->findChild<CDataGraphWindow*>())
            m_ClearEvent = window->Graph()->ClearEventCombo()->currentIndex();
    }
    int m_ClearEvent = 0;
    static U32 Counter()
    {
        U32 value = 0;
        const U32 addr = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_counter")));
        CDeviceDataManager::Instance()->ReadTargetMem(addr, 4, reinterpret_cast<U8*>(&value));
        return value;
    }

    struct RUN
    {
        U32 atResume = 0, atHalt = 0;
        qint64 ms = 0;
    };
    // Runs until at least `fresh` new samples spanning two seconds arrived, however slowly a loaded machine
    // delivers them (with none asked for, two seconds), and halts; the counter at both ends and the run time up
    // to the sampling's end.
    static bool RunAndHalt(RUN* run, CDataGraphWindow* window, size_t fresh)
    {
        CDevice* device = CDevice::Instance();
        const GRAPH_DATA& d = window->Graph()->GetGraph(0).data;
        size_t baseCount = d.Count(), seen = d.Count();
        U64 baseTime = seen ? d.times[seen - 1] : 0;
        run->atResume = Counter();
        QElapsedTimer timer;
        timer.start();
        ACTION_Perform(ID_DEBUG_CONTINUE);
        if (!apptest::WaitFor([device] { return !device->IsHalted(); }, 10000))
            return false;
        const bool enough = apptest::WaitFor(
            [&] {
                // A clear at the resume starts the count over.
                if (d.Count() < seen)
                    baseCount = 0, baseTime = 0;
                seen = d.Count();
                if (timer.elapsed() < 2000)
                    return false;
                return fresh == 0 || (seen >= baseCount + fresh && d.times[seen - 1] >= baseTime + 2000000);
            },
            120000);
        ACTION_Perform(ID_DEBUG_HALT);
        if (!enough)
            return false;
        if (!apptest::WaitFor([device] { return device->IsHalted() && device->IsHaltReported(); }, 20000))
            return false;
        // The reading after the halt has ended.
        if (!apptest::WaitFor([window] { return !window->IsReading(); }, 20000))
            return false;
        run->ms = timer.elapsed();
        run->atHalt = Counter();
        return true;
    }
};

void CheckCurve(const GRAPH_DATA& d, U32 atResume, U32 atHalt, qint64 ms, const char* what)
{
    ASSERT_GT(d.Count(), 2u) << what;
    EXPECT_EQ(d.times[0], 0u) << what;
    for (size_t i = 1; i < d.Count(); ++i) {
        EXPECT_GT(d.times[i], d.times[i - 1]) << what << " " << i;
        EXPECT_GE(d.values[i], d.values[i - 1]) << what << " " << i;
    }
    EXPECT_GT(d.values[d.Count() - 1], d.values[0]) << what << ": the counter rose while running";
    EXPECT_GE(d.values[0], double(atResume)) << what;
    EXPECT_LE(d.values[d.Count() - 1], double(atHalt)) << what;
    // The samples span the two seconds waited for, and no more than the run took.
    const double newestMs = double(d.times[d.Count() - 1]) / 1000;
    EXPECT_GE(newestMs, 2000) << what;
    EXPECT_LE(newestMs, double(ms)) << what;
}

} // namespace

TEST_F(DataGraphSession, SampledCounterRisesWithTheRun)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());

    // QEMU has no power measurement: once the power graph is open, the power trace's start is refused and
    // its graph stays empty (closed, it asks for nothing).
    auto* power = Main->findChild<CPowerGraphWindow*>();
    ASSERT_NE(power, nullptr) << "the power graph is the real window";
    EXPECT_FALSE(power->HasFailed());
    ACTION_Perform(ID_WINDOW_SHOW, QStringLiteral("Power Graph"));
    EXPECT_TRUE(apptest::WaitFor([power] { return power->HasFailed(); }, 10000));
    EXPECT_EQ(power->Graph()->GetGraph(0).data.Count(), 0u);
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    power->Tabs()->setCurrentIndex(1);
    power->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/powergraph_failed.png"));
    QTemporaryDir exports;

    auto* window = Main->findChild<CDataGraphWindow*>();
    ASSERT_NE(window, nullptr) << "the data graph is the real window";
    CGraphWidget* graph = window->Graph();
    Main->resize(1400, 900);

    // Refusals keep the graph empty.
    EXPECT_EQ(ACTION_Perform(ID_DATA_GRAPH_ADD, QStringLiteral("g_counter +")), -1);
    EXPECT_EQ(window->GetExpressionCount(), 0);
    ACTION_Perform(ID_DATA_GRAPH_ADD, QStringLiteral("g_counter"));
    ASSERT_EQ(window->GetExpressionCount(), 1) << ACTION_GetResult(ID_DATA_GRAPH_ADD).toStdString();
    ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000));

    struct
    {
        I64 hz;
        const char* name;
    } rates[] = {{100, "100 Hz"}, {0, "max"}};
    for (const auto& rate : rates) {
        graph->SetSamplingFreq(rate.hz);
        ASSERT_EQ(graph->GetSamplingFreq(), rate.hz);
        RUN run;
        ASSERT_TRUE(RunAndHalt(&run, window, 150)) << rate.name;
        const GRAPH_DATA& d = graph->GetGraph(0).data;
        CheckCurve(d, run.atResume, run.atHalt, run.ms, rate.name);

        // The sample table, its CSV export and the status text tell the same.
        // A row per record; the curve keeps a run of equal values (the halted target's, sampled until the
        // sampling stops) as its ends.
        const int rows = window->SamplesModel()->rowCount();
        ASSERT_GE(U64(rows), d.Count()) << rate.name;
        EXPECT_TRUE(window->GetStatusText().startsWith(
            QStringLiteral("Data Graph: ") + TextUtil::FormatU64(U64(rows), true) + QStringLiteral(" samples")))
            << window->GetStatusText().toStdString();
        const QString csv = exports.filePath(QString::fromLatin1(rate.name) + QStringLiteral(".csv"));
        ASSERT_TRUE(window->Table()->ExportToFile(csv));
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.takeLast(), QString());
        ASSERT_EQ(lines.size(), rows + 1) << rate.name;
        EXPECT_EQ(lines[0], QStringLiteral("Index,Time,g_counter"));
        EXPECT_EQ(lines[1], QStringLiteral("0,%1,%2")
                                .arg(GRAPH_FormatAge(d.times[d.Count() - 1] - d.times[0], true))
                                .arg(qint64(d.values[0])));
        EXPECT_EQ(lines[rows], QStringLiteral("%1,-0.000000,%2").arg(rows - 1).arg(qint64(d.values[d.Count() - 1])));
        // Go To Time: the table's row and the graph cursor land on the sample at or before the time.
        const U64 middle = d.times[d.Count() / 2];
        window->Table()->GoToTime(QString::number(double(middle + 1) / 1e6, 'f', 6));
        const U64 rowTime = window->SamplesModel()->GetSampleTime(window->Table()->GetCurrentRow());
        EXPECT_GE(rowTime, middle) << rate.name;
        EXPECT_LE(rowTime, middle + 1) << rate.name;
        EXPECT_EQ(U64(graph->View().cursorTime), middle) << rate.name;
        if (rate.hz == 100) {
            // A busy machine may sample slower, never faster: sample k comes no sooner than k periods after
            // the first (give or take the first one's wake-up).
            for (size_t i = 0; i < d.Count(); ++i)
                ASSERT_GE(d.times[i] + 100000, U64(i) * 10000) << "faster than 100 Hz at sample " << i;
            EXPECT_LT(d.Count(), size_t(run.ms / 10 * 1.5 + 5));
            window->Tabs()->setCurrentIndex(2);
            apptest::Wait(300);
            // The page keys step the cursor by the view's width, which the scale combo set about the cursor.
            QWidget* canvas = graph->Canvas();
            auto key = [canvas](int k) {
                QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
                QApplication::sendEvent(canvas, &e);
                return e.isAccepted();
            };
            const GRAPH_VIEW& v = graph->View();
            graph->SetTimeScale(12); // 100 ms / Div
            ASSERT_TRUE(key(Qt::Key_End));
            const double w = v.timeTo - v.timeFrom;
            EXPECT_NEAR(v.timeFrom, -w / 2, 1e-6);
            ASSERT_TRUE(key(Qt::Key_PageUp));
            EXPECT_EQ(v.cursorTime, std::min(std::round(w), v.dataTimeTo));
            const int cx = graph->GetCursorX();
            graph->SetTimeScale(11);
            EXPECT_NEAR(graph->GetCursorX(), cx, 1) << "the cursor keeps its column";

            // Fitted, with the mouse a quarter into the plot: readouts beside the cursor and the mouse line. The
            // window floats at a size where the boxes have room.
            graph->SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
            apptest::Wait(300);
            Main->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/datagraph_100hz.png"));
            auto* dock = qobject_cast<QDockWidget*>(window->parentWidget());
            for (QWidget* p = window; p && !dock; p = p->parentWidget())
                dock = qobject_cast<QDockWidget*>(p);
            ASSERT_NE(dock, nullptr);
            dock->setFloating(true);
            dock->resize(900, 500);
            apptest::Wait(300);
            graph->SetCursorTime(v.dataTimeTo * 3 / 4);
            const QRect plot = graph->GetPlotRect();
            const QPoint mouse(plot.left() + plot.width() / 4, plot.center().y());
            QMouseEvent move(QEvent::MouseMove, mouse, canvas->mapToGlobal(mouse), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
            apptest::Wait(300);
            window->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/datagraph_window.png"));
            EXPECT_EQ(CGraphWidget::ReadoutRects().size(), 2) << "the mouse's and the cursor's";
            dock->setFloating(false);
            window->Tabs()->setCurrentIndex(1);
            apptest::Wait(200);
            window->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/datagraph_samples.png"));
            window->Tabs()->setCurrentIndex(2);
        } else {
            // A busy machine slows the whole rate, so the check is that "max" is not held to a period: some
            // samples come closer together than 100 Hz allows. The rate itself is a benchmark figure.
            ASSERT_GT(d.Count(), 2u);
            U64 closest = ~U64(0);
            for (size_t i = 1; i < d.Count(); ++i)
                closest = std::min(closest, U64(d.times[i] - d.times[i - 1]));
            EXPECT_LT(closest, U64(10000)) << "max samples faster than 100 Hz";
        }
        EXPECT_TRUE(window->GetStatusText().startsWith(QStringLiteral("Data Graph: "))) << rate.name;
    }

    // Uniform sample spacing: each record's time is its place times the period of 100 Hz.
    window->actionDataGraphUniformSampleSpacing->setChecked(true);
    graph->SetSamplingFreq(100);
    RUN run;
    ASSERT_TRUE(RunAndHalt(&run, window, 150));
    const GRAPH_DATA& d = graph->GetGraph(0).data;
    ASSERT_GT(d.Count(), 2u);
    for (size_t i = 0; i < d.Count(); ++i)
        ASSERT_EQ(d.times[i] % 10000, 0u) << i;
    // At least one period per kept sample (equal values in a row keep only the run's ends), and never more
    // records than periods passed.
    EXPECT_GE(d.times[d.Count() - 1], U64(d.Count() - 1) * 10000) << "one period per record";
    EXPECT_LE(d.times[d.Count() - 1], U64(run.ms) * 1000);
    window->actionDataGraphUniformSampleSpacing->setChecked(false);
}

// The clear events in a real session: with Clear On Reset a resume keeps the samples of the runs before and
// Debug.Reset clears them; with Clear Never the reset keeps them too.
TEST_F(DataGraphSession, ClearOnResetClearsTheSamplesAtReset)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    auto* window = Main->findChild<CDataGraphWindow*>();
    ASSERT_NE(window, nullptr);
    CGraphWidget* graph = window->Graph();
    ACTION_Perform(ID_DATA_GRAPH_ADD, QStringLiteral("g_counter"));
    ASSERT_EQ(window->GetExpressionTexts(), QStringList{QStringLiteral("g_counter")});
    ASSERT_TRUE(apptest::WaitFor([window] { return window->IsVisible(); }, 5000));
    graph->SetSamplingFreq(100);
    const GRAPH_DATA& d = graph->GetGraph(0).data;
    // The halts the windows were told of, with the last one's PC.
    struct : CHaltCounter
    {
        U32 Pc = 0;
        void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override
        {
            CHaltCounter::OnDeviceHaltDone(pc, reason);
            Pc = pc;
        }
    } halts;
    halts.RegisterDeviceListener();
    const U32 mainAddr = NmAddress(g_DemoElf, "main");
    const int reset = ACTION_FindIdByObjectName(QStringLiteral("actionDebugReset"));
    ASSERT_GE(reset, 0);
    for (const int clearEvent : {1, 2}) {
        SCOPED_TRACE(graph->ClearEventCombo()->itemText(clearEvent).toStdString());
        graph->ClearEventCombo()->setCurrentIndex(clearEvent);
        // A few samples will do here; each run waits for its own, however slowly a loaded machine samples.
        RUN run;
        ASSERT_TRUE(RunAndHalt(&run, window, 3));
        const size_t first = d.Count();
        ASSERT_GT(first, 2u);
        ASSERT_TRUE(RunAndHalt(&run, window, 3));
        EXPECT_GT(d.Count(), first) << "a resume keeps the samples of the run before";
        const size_t kept = d.Count();
        const int before = halts.Count;
        ACTION_Perform(reset);
        // The reset reports a halt at the reset vector before its run to main: the reset ends once the windows
        // have the halt at main. A run started sooner would take that halt for its own and stop sampling.
        ASSERT_TRUE(
            apptest::WaitFor([&] { return halts.Count > before && halts.Pc == mainAddr && device->IsHalted(); }, 30000))
            << std::hex << halts.Pc;
        // The reading after the halt has ended.
        ASSERT_TRUE(apptest::WaitFor([window] { return !window->IsReading(); }, 20000));
        if (clearEvent == 1) {
            EXPECT_EQ(d.Count(), 0u);
            EXPECT_EQ(window->SamplesModel()->rowCount(), 0);
            EXPECT_TRUE(window->GetStatusText().startsWith(QStringLiteral("Data Graph: 0 samples")))
                << window->GetStatusText().toStdString();
        } else {
            // The reset's run to main is a run too: it may add its own samples, never drop the ones kept.
            EXPECT_GE(d.Count(), kept);
        }
    }
    halts.UnregisterDeviceListener();
}

// Expressions graphed while the target is halted show in the Setup list at once the values they hold, as gdb
// prints them at the same halt: Value, Min and Max are the value read while nothing is sampled yet ("0
// samples"), by DataGraph.Add and by Window.Add alike. (They showed 0 until the next run.)
TEST_F(DataGraphSession, ExpressionsGraphedWhileHaltedShowTheirValuesAtOnce)
{
    ASSERT_EQ(MissingSessionTools(), "") << "QEMU and the reference tools are needed for the session tests";
    const struct
    {
        const char* Expr;
        bool ByWindowAdd; // else DataGraph.Add
    } cases[] = {{"g_shapes[1].origin.x", false}, {"g_flags.enabled", true}, {"g_origin.y", false}, {"g_double", true}};
    std::string cmds = "break main.c:101\ncontinue\n";
    for (const auto& c : cases)
        cmds += std::string("print ") + c.Expr + "\n";
    QStringList gdb;
    for (const std::string& v : devtest::GdbPrintedValues(g_DemoElf, cmds, std::size(cases)))
        gdb.append(QString::fromStdString(v));
    ASSERT_EQ(gdb.size(), qsizetype(std::size(cases))) << "gdb printed nothing";

    CDevice* device = CDevice::Instance();
    ASSERT_TRUE(OpenProgram(DemoProject(), g_DemoElf));
    ASSERT_TRUE(StartDebugging());
    // To the first pass's line 101, where gdb printed.
    const I64 line = ELFAPI_GetAddrOfText(QStringLiteral("main.c:101"));
    ASSERT_GT(line, 0);
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.SetOnSrc (main.c:101)")), QString());
    CHaltCounter halts;
    halts.RegisterDeviceListener();
    ACTION_Perform(ID_DEBUG_CONTINUE);
    const bool there =
        apptest::WaitFor([&] { return halts.Count > 0 && device->IsHalted() && I64(device->GetPC()) == line; }, 30000);
    halts.UnregisterDeviceListener();
    ASSERT_TRUE(there) << std::hex << device->GetPC();
    EXPECT_EQ(ConsoleLine(QStringLiteral("Break.ClearOnSrc (main.c:101)")), QString());

    auto* window = Main->findChild<CDataGraphWindow*>();
    ASSERT_NE(window, nullptr);
    CDataGraphSetupDataModel* setup = window->SetupModel();
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const QString expr = QString::fromLatin1(cases[i].Expr);
        SCOPED_TRACE(cases[i].Expr);
        if (cases[i].ByWindowAdd)
            ACTION_Perform(ID_WINDOW_ADD, window->GetName(), expr);
        else
            ACTION_Perform(ID_DATA_GRAPH_ADD, expr);
        const int row = setup->FindExpression(expr);
        ASSERT_GE(row, 0) << "not graphed";
        // In the row's display format, with the digit groups that gdb's print has not.
        static const QRegularExpression groups(QStringLiteral("[^-0-9.]"));
        bool printed = false;
        const double value = gdb[i].toDouble(&printed);
        ASSERT_TRUE(printed) << gdb[i].toStdString();
        for (const int column : {DATAGRAPH_COL_VALUE, DATAGRAPH_COL_MIN, DATAGRAPH_COL_MAX}) {
            const QString shown = setup->index(row, column).data().toString();
            bool number = false;
            EXPECT_EQ(QString(shown).remove(groups).toDouble(&number), value)
                << setup->headerData(column, Qt::Horizontal).toString().toStdString() << ": " << shown.toStdString()
                << ", gdb " << gdb[i].toStdString();
            EXPECT_TRUE(number) << shown.toStdString();
        }
    }
    EXPECT_TRUE(window->GetStatusText().startsWith(QStringLiteral("Data Graph: 0 samples")))
        << window->GetStatusText().toStdString();
    Main->ShowWindow(window, false);
    SaveScreenshot(Main, QStringLiteral("datagraph_halted_values"));
}
