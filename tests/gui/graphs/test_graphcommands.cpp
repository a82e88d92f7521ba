// The graph windows' commands typed on the command line, the interactive time offset (Enter takes the
// cursor's travel, Escape goes back to the mark) and the times the windows give the timeline and take from it.
#include "gui/framework/treeview.h"
#include "gui/graphs/datagraphsamplesmodel.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"
#include "gui/graphs/powerstore.h"

#include "device/device.h"
#include "device_test_util.h"
#include "expr_test_support.h"
#include "fake_fixture.h"
#include "gui_test_util.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

U64 Word(U32 stamp, U32 value) { return (U64(value) << 32) | stamp; }

// Runs a console line; the command's result text.
QString Line(const QString& line, I64* value = nullptr)
{
    bool ok = false;
    const ACTION_ROW row = ACTION_FindCommandForLine(line, &ok);
    EXPECT_TRUE(ok) << line.toStdString();
    ACTION_SetResult(int(row.Id), QString());
    ACTION_SetResultValue(int(row.Id), 0);
    ACTION_Trigger(int(row.Id));
    if (value)
        *value = ACTION_GetResultValue(int(row.Id));
    return ACTION_GetResult(int(row.Id));
}

bool SendKey(QObject* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    return QApplication::sendEvent(target, &press) && press.isAccepted();
}

// Samples every 1000 us from 0 to 10,000 us.
void FeedPower(CPowerGraphWindow& w)
{
    POWER_State() = POWER_STATE{};
    w.ClearData();
    std::vector<U64> words;
    for (U32 i = 0; i <= 10; ++i)
        words.push_back(Word(i * 1000, 100 + i));
    POWER_AddSamples(words.size(), words.data(), false);
    w.FeedGraph();
}

} // namespace

TEST(GraphCommands, OffsetAndSynchronizationOfBothWindows)
{
    CPowerGraphWindow power;
    CDataGraphWindow data;
    struct
    {
        const char* name;
        CGraphWidget* graph;
        CGraphTimeOffset* offset;
        QAction* setOffset;
    } windows[] = {
        {"PowerGraph", power.Graph(), &power.Offset(), power.actionPowerGraphSetOffset},
        {"DataGraph", data.Graph(), &data.Offset(), data.actionDataGraphSetOffset},
    };
    struct
    {
        const char* command;
        const char* result;
        double offset, endOffset; // us
        bool inMenu;              // Set Offset To Timeline in the plot menu's group 1
    } cases[] = {
        {".SetOffset(2 ms)", "", 2000, 2000, true},
        {".SetOffset(-1.5us)", "", -1.5, -1.5, true},
        {".SetOffset(1500)", "", 1.5, 1.5, true}, // nanoseconds without a unit
        {".SetOffset(abc)", "invalid parameter", 1.5, 1.5, true},
        {".SetSynchronization(0)", "", 1.5, 0, false},
        {".SetOffset(3ms)", "", 3000, 3000, false}, // taken even while off
        {".SetSynchronization(0)", "", 3000, 0, false},
        {".SetSynchronization(1)", "", 3000, 3000, true},
        {".SetSynchronization()", "wrong parameter count", 3000, 3000, true},
    };
    for (const auto& w : windows) {
        for (const auto& c : cases) {
            const QString line = QLatin1String(w.name) + QLatin1String(c.command);
            EXPECT_EQ(Line(line).toStdString(), c.result) << line.toStdString();
            EXPECT_DOUBLE_EQ(w.offset->GetOffset(), c.offset) << line.toStdString();
            EXPECT_DOUBLE_EQ(w.graph->View().endTimeOffset, c.endOffset) << line.toStdString();
            EXPECT_EQ(w.graph->menuActions.value(1).count(w.setOffset), c.inMenu ? 1 : 0) << line.toStdString();
            EXPECT_FALSE(w.offset->IsOffsetMode()) << line.toStdString();
        }
    }
}

TEST(GraphCommands, ClearDataAsksOnlyWhenThereIsData)
{
    CPowerGraphWindow power;
    FeedPower(power);
    int button = QDialogButtonBox::No;
    guitest::CDialogAnswer answer([&](QDialog* d) { return guitest::ClickButton(d, button); });
    ACTION_Perform(292);
    EXPECT_EQ(answer.Count, 1);
    EXPECT_EQ(POWER_GetSampleCount(), 11u) << "No keeps the samples";
    button = QDialogButtonBox::Yes;
    ACTION_Perform(292);
    EXPECT_EQ(answer.Count, 2);
    EXPECT_EQ(POWER_GetSampleCount(), 0u);
    EXPECT_EQ(power.Graph()->GetGraph(0).data.Count(), 0u);
    ACTION_Perform(292); // nothing to clear: no question
    EXPECT_EQ(answer.Count, 2);
}

TEST(GraphCommands, EnterTakesTheCursorTravelAndEscapeGoesBack)
{
    CPowerGraphWindow w;
    FeedPower(w);
    CGraphWidget* graph = w.Graph();
    ASSERT_DOUBLE_EQ(graph->View().dataTimeTo, 10000);
    EXPECT_FALSE(SendKey(&w, Qt::Key_Return)) << "Enter outside offset mode is not consumed";

    graph->SetCursorTime(8000);
    EXPECT_EQ(Line(QStringLiteral("PowerGraph.SetOffset()")), QString());
    EXPECT_TRUE(w.Offset().IsOffsetMode());
    EXPECT_TRUE(w.IsEscapeKeyOpActive());
    EXPECT_EQ(graph->GetMessageText(), QStringLiteral("Set Offset and press Enter. Press ESC to cancel."));
    EXPECT_DOUBLE_EQ(graph->View().offsetTime, 8000);
    graph->SetCursorTime(6500);
    EXPECT_TRUE(SendKey(&w, Qt::Key_Return));
    EXPECT_FALSE(w.Offset().IsOffsetMode());
    EXPECT_DOUBLE_EQ(w.Offset().GetOffset(), 1500);
    EXPECT_DOUBLE_EQ(graph->View().endTimeOffset, 1500);
    EXPECT_EQ(graph->View().offsetTime, -GRAPH_FLT_MAX);
    EXPECT_TRUE(graph->GetMessageText().isEmpty());

    // Setting it again starts from 0 with the cursor kept on its timeline time; Escape returns to the mark.
    EXPECT_EQ(Line(QStringLiteral("PowerGraph.SetOffset()")), QString());
    EXPECT_DOUBLE_EQ(graph->View().endTimeOffset, 0);
    EXPECT_DOUBLE_EQ(graph->View().cursorTime, 8000);
    graph->SetCursorTime(3000);
    w.CancelOperation();
    EXPECT_FALSE(w.Offset().IsOffsetMode());
    EXPECT_DOUBLE_EQ(graph->View().cursorTime, 8000);
    EXPECT_DOUBLE_EQ(w.Offset().GetOffset(), 0);
    EXPECT_TRUE(graph->GetMessageText().isEmpty());

    // Without synchronisation there is no interactive setting.
    EXPECT_EQ(Line(QStringLiteral("PowerGraph.SetSynchronization(off)")), QString());
    EXPECT_EQ(Line(QStringLiteral("PowerGraph.SetOffset()")), QString());
    EXPECT_FALSE(w.Offset().IsOffsetMode());
    EXPECT_EQ(Line(QStringLiteral("PowerGraph.SetSynchronization(on)")), QString());
}

// A connected, halted target: cursor positions go to the timeline as nanoseconds from the data end, shifted
// by the offset; the timeline's times come back as cursor positions.
class GraphTimeline : public devtest::DeviceFake
{
protected:
    void SetUp() override
    {
        // The fixture ends a session an earlier test left halted: waiting on the device's state alone would
        // pass on that session while the new connect, still queued, is about to drop it.
        DeviceFake::SetUp();
        // Halted by the debugger: a target only seen halted by a poll reads as running for 50 ms after it.
        ConnectOk(CM_ATTACH_HALT);
    }
    void TearDown() override
    {
        dev->DisconnectAsync();
        EXPECT_TRUE(devtest::WaitFor([this] { return !dev->IsConnected(); }, 10000));
        DeviceFake::TearDown();
    }
};

TEST_F(GraphTimeline, CursorAndTimelineFollowEachOther)
{
    CDataGraphWindow w;
    w.resize(600, 400);
    w.show();
    CGraphWidget* graph = w.Graph();
    graph->AddGraph(QStringLiteral("x"), 0, QString());
    for (U64 t = 0; t <= 10000; t += 500) {
        graph->GetGraph(0).data.AddSample(t, double(t));
        w.SamplesModel()->AppendRecord(t);
    }
    w.SamplesModel()->Update();
    graph->ComputeView();
    QSignalSpy spy(&w, &CWindow::TimeSelected);

    struct
    {
        const char* offset; // DataGraph.SetOffset argument, empty for none
        double cursor;      // us
        I64 timeline;       // ns
    } cases[] = {
        {"", 10000, 0},
        {"", 8500, -1500000},
        {"2ms", 8000, 0}, // the data end moved 2 ms earlier
        {"2ms", 500, -7500000},
    };
    for (const auto& c : cases) {
        if (*c.offset)
            Line(QStringLiteral("DataGraph.SetOffset(%1)").arg(QLatin1String(c.offset)));
        spy.clear();
        emit graph->CursorMoved(c.cursor);
        ASSERT_EQ(spy.size(), 1) << c.cursor;
        EXPECT_EQ(spy[0][0].toLongLong(), c.timeline) << c.cursor;
        EXPECT_EQ(w.Table()->GetCurrentRow(), U64(c.cursor / 500)) << c.cursor;
    }
    // Another window's time moves the cursor and the table without going back to the timeline.
    spy.clear();
    w.OnTimeSelected(-3000000);
    EXPECT_DOUBLE_EQ(graph->View().cursorTime, 5000);
    EXPECT_EQ(w.Table()->GetCurrentRow(), 10u);
    EXPECT_EQ(spy.size(), 0);
    // Nothing goes to the timeline while the offset is being set.
    Line(QStringLiteral("DataGraph.SetOffset()"));
    ASSERT_TRUE(w.Offset().IsOffsetMode());
    emit graph->CursorMoved(4000);
    EXPECT_EQ(spy.size(), 0);
    w.CancelOperation();
}

// The data graph's own commands and lists on a fixture program.
class DataGraphCommands : public exprtest::ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("values-dwarf5.elf")); }
};

TEST_F(DataGraphCommands, AddRefuseClearAndTheSetupMenu)
{
    CDataGraphWindow w;
    struct
    {
        const char* line;
        const char* logged; // the refusal in the log (once, as an error), null when accepted
        int count;          // expressions after the line
    } cases[] = {
        {"DataGraph.Add(g_counter)", nullptr, 1},
        {"DataGraph.Add(g_counter)", nullptr, 1}, // already graphed: nothing more
        {"DataGraph.Add(no_such_symbol)", "Warning (4089): expression \"no_such_symbol\" cannot be graphed", 1},
        {"DataGraph.Add(g_counter +)", "Warning (4089): expression \"g_counter +\" cannot be graphed", 1},
        {"DataGraph.Add(g_grid)", "Warning (4089): expression \"g_grid\" cannot be graphed", 1},
        {"DataGraph.Add(g_grid[1][2] * 2)", nullptr, 2},
    };
    for (const auto& c : cases) {
        guitest::CConsoleLines console;
        I64 value = 0;
        EXPECT_TRUE(Line(QLatin1String(c.line), &value).isEmpty()) << c.line << ": the log says why";
        EXPECT_EQ(value, c.logged ? -1 : 0) << c.line;
        EXPECT_EQ(w.GetExpressionCount(), c.count) << c.line;
        EXPECT_EQ(w.Graph()->GetGraphCount(), c.count) << c.line;
        if (c.logged) {
            ASSERT_EQ(console.Lines.size(), 1) << c.line << ": " << console.Lines.join(u'|').toStdString();
            EXPECT_TRUE(console.Lines[0].startsWith(QLatin1String(c.logged))) << console.Lines[0].toStdString();
        } else {
            EXPECT_TRUE(console.Lines.isEmpty()) << c.line << ": " << console.Lines.join(u'|').toStdString();
        }
    }

    // The Setup list's menu: Remove and the row's display formats only with a current expression row; Clear
    // Data only with samples.
    auto texts = [&w] {
        std::unique_ptr<QMenu> menu(w.CreateSetupMenu());
        QStringList t;
        for (QAction* a : menu->actions())
            t.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    };
    EXPECT_EQ(texts(), QStringList({"-", "Display &All As", "-", "Add &Expression...", "&Remove All...", "-",
                                    "&Filter Bar", "&Legend", "&Toolbar"}));
    w.SetupView()->setCurrentIndex(w.MapFromSource(w.SetupModel()->index(0, 0)));
    w.Graph()->GetGraph(0).data.AddSample(0, 1);
    EXPECT_EQ(texts(), QStringList({"&Remove", "-", "Displa&y As", "Display &All As", "-", "Add &Expression...",
                                    "&Remove All...", "-", "&Clear Data", "-", "&Filter Bar", "&Legend", "&Toolbar"}));
    // The edit row is no expression to remove.
    w.SetupView()->setCurrentIndex(w.MapFromSource(w.SetupModel()->index(w.GetExpressionCount(), 0)));
    EXPECT_EQ(texts().value(0), QStringLiteral("-"));

    // Clearing the window removes every expression with its curve.
    w.Clear();
    EXPECT_EQ(w.GetExpressionCount(), 0);
    EXPECT_EQ(w.Graph()->GetGraphCount(), 0);
    EXPECT_EQ(w.SetupModel()->rowCount(), 1) << "the edit row stays";
}
