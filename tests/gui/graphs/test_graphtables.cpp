// The sample tables of the graph windows: cells computed from the stores, the CSV export against a file
// written by hand, Go To Time past 2^32 microseconds, and the graph cursor and the table following each other.
#include "gui/graphs/datagraphsamplesmodel.h"
#include "gui/graphs/graphdata.h"
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"
#include "gui/graphs/powerstore.h"
#include "gui/graphs/powertracemodel.h"

#include "gui/framework/tablemodel.h"
#include "gui/framework/tablewidget.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The stamp takes the low 32 bits and the value the high 32. The value is widened to U64 before
// the shift, since shifting a 32-bit value by 32 is undefined.
U64 Word(U32 stamp, U32 value) { return (U64(value) << 32) | stamp; }

// The samples live in state shared by the whole process, so SetUp starts from a default state and
// an emptied window, and TearDown resets the store only after the window is gone.
struct PowerTable : ::testing::Test
{
    void SetUp() override
    {
        window = std::make_unique<CPowerGraphWindow>();
        POWER_State() = POWER_STATE{};
        window->ClearData();
        model = window->Model();
    }
    void TearDown() override
    {
        window.reset();
        POWER_Reset();
    }
    // The probe's stamps become the times (no restart).
    void Feed(const std::vector<U64>& words)
    {
        POWER_AddSamples(words.size(), words.data(), false);
        window->FeedGraph();
    }
    QString Cell(int row, int column, int role = Qt::DisplayRole)
    {
        return model->data(model->index(row, column), role).toString();
    }
    std::unique_ptr<CPowerGraphWindow> window;
    CPowerTraceDataModel* model = nullptr;
    // Ages to the newest: 1,234,567 / 1,233,567 / 1,232,567 / 0 us.
    const std::vector<U64> fourSamples{Word(100, 12345), Word(1100, 500), Word(2100, 0), Word(1234667, 1000000)};
};

} // namespace

TEST_F(PowerTable, CellsFromTheStore)
{
    // Attached while the model is still empty, so it follows the rows and columns that come and go
    // below; an inconsistent change ends the run at once.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model->rowCount(), 0);
    Feed(fourSamples);
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->columnCount(), 3);
    // Times are ages back from the newest sample: 100 - 1234667 = -1234567 us. The display text
    // groups the digits and adds the unit, the export text does neither, and the sort value is the
    // age as a positive count of microseconds.
    EXPECT_EQ(Cell(0, 1), QStringLiteral("-1.234 567 s"));
    EXPECT_EQ(Cell(0, 1, ROLE_EXPORT_TEXT), QStringLiteral("-1.234567"));
    EXPECT_EQ(model->data(model->index(0, 1), ROLE_SORT_VALUE).toLongLong(), 1234567);
    EXPECT_EQ(Cell(3, 1, ROLE_EXPORT_TEXT), QStringLiteral("-0.000000"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("12345.000 mA "));
    EXPECT_EQ(Cell(0, 2, ROLE_EXPORT_TEXT), QStringLiteral("12345.000"));
    EXPECT_FALSE(model->data(model->index(0, 2), ROLE_SORT_VALUE).isValid());
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
    EXPECT_EQ(model->flags(model->index(0, 0)), Qt::ItemIsEnabled);
    // No samples are fed here: the cell must follow the scale when it is next read. The raw 12345
    // shows as 12345 * 1000 / 1000000 = 12.345 mA.
    POWER_State().ValueScale = 1000000;
    EXPECT_EQ(Cell(0, 2), QStringLiteral("12.345 mA "));
    POWER_State().ValueScale = 1000;

    // Role 54: a time carried in the index finds its sample.
    EXPECT_EQ(model->data(model->index(1500, ROLE_ROW_AT_TIME), ROLE_ROW_AT_TIME).toULongLong(), 1u);

    model->SetSampleAverage(10);
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, ROLE_EXPORT_TEXT).toString(),
              QStringLiteral("Channel 0 Average [mA]"));
    // (12345 + 500 + 0) / 3 = 4281.667: the sum is divided by the three rows there are so far, not
    // by the 10 passed in.
    EXPECT_EQ(Cell(2, 3, ROLE_EXPORT_TEXT), QStringLiteral("4281.667")); // rows 0 to 2
    model->SetSampleAverage(0);
    EXPECT_EQ(model->columnCount(), 3);

    window->ClearData();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(PowerTable, ExportMatchesTheFileWrittenByHand)
{
    Feed(fourSamples);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(window->Table()->ExportToFile(path));
    // Both files are opened without text translation, so line endings count in the comparison too.
    QFile written(path), golden(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/graphs/data/power_samples.csv"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), golden.readAll());
    EXPECT_TRUE(window->Table()->ExportPath.contains(QStringLiteral("Tavrin_PowerGraph_")));
    EXPECT_TRUE(window->Table()->ExportPath.endsWith(QStringLiteral(".csv")));
}

TEST_F(PowerTable, GoToTimeAndTheCursorFollowEachOther)
{
    // Steps of up to 2e9 us: the stamps wrap and the last samples lie past 2^32 us (71.6 minutes).
    Feed({Word(100, 1), Word(1100, 2), Word(2100, 3), Word(2000000000u, 4), Word(4000000000u, 5),
          Word(U32(6000000000ull), 6), Word(U32(7000000000ull), 7)});
    ASSERT_EQ(model->rowCount(), 7);
    // 6000000000 arrives as the stamp 1705032704, below the 4000000000 before it; the store must
    // take the drop as a wrap and add 2^32 from there on.
    ASSERT_EQ(POWER_GetSampleTime(6), 7000000000ull);
    CTableWidget* table = window->Table();
    // Texts are seconds, and the row wanted is the last sample at or before that time: 0.002 is
    // 2000 us, between 1100 and 2100, so row 1. A minus counts back from the newest, so -0.000001
    // means 6999999999 us and row 5. A time past the end gives the last row.
    struct
    {
        const char* text;
        U64 row;
    } cases[] = {
        {"0.0011", 1}, {"0.002", 1},     {"5000", 4}, // past 2^31 us: not the last row
        {"6500", 5},   {"-0.000001", 5},              // from the newest backwards
        {"8000", 6},
    };
    for (const auto& c : cases) {
        table->GoToTime(QLatin1String(c.text));
        EXPECT_EQ(table->GetCurrentRow(), c.row) << c.text;
        // The cursor lands on the time of the chosen sample, not on the time typed: 0.002 puts it
        // at 1100 us.
        EXPECT_EQ(U64(window->Graph()->View().cursorTime), POWER_GetSampleTime(c.row)) << c.text;
    }
    // The cursor moved on the graph moves the table's row.
    emit window->Graph()->CursorMoved(1200);
    // The loop left the table on row 6, so row 1 shows that the signal arrived; 1200 lies between
    // the samples at 1100 and 2100.
    EXPECT_EQ(table->GetCurrentRow(), 1u);
}

TEST(DataGraphTable, RowsPerRecordColumnsPerExpression)
{
    CGraphWidget graph;
    CDataGraphSamplesDataModel model(&graph);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 2);
    graph.AddGraph(QStringLiteral("g_counter"), 0, QString());
    graph.AddGraph(QStringLiteral("g_real * 2"), 0, QString());
    for (U64 i = 0; i < 4; ++i) {
        // The record makes the row and the curves supply its cells by time, so a record may lack a
        // sample: record 2 shows the 0.25 sampled at 1000.
        ASSERT_TRUE(model.AppendRecord(i * 1000));
        graph.GetGraph(0).data.AddSample(i * 1000, double(1000 + i));
        if (i != 2) // the second expression could not be read in this record
            graph.GetGraph(1).data.AddSample(i * 1000, 0.25 * double(i));
    }
    model.Update();
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Time") + QString(20, u' '));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral(" g_real * 2"));
    auto cell = [&model](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role).toString();
    };
    EXPECT_EQ(cell(0, 1), QStringLiteral("-0.003 000 s"));
    EXPECT_EQ(cell(0, 1, ROLE_EXPORT_TEXT), QStringLiteral("-0.003000"));
    EXPECT_EQ(cell(3, 1, ROLE_EXPORT_TEXT), QStringLiteral("-0.000000"));
    EXPECT_EQ(cell(1, 2, ROLE_EXPORT_TEXT), QStringLiteral("1001"));
    EXPECT_EQ(cell(1, 3, ROLE_EXPORT_TEXT), QStringLiteral("0.25"));
    EXPECT_EQ(cell(2, 3), QStringLiteral("0.25")) << "the value the curve draws there";
    EXPECT_EQ(model.GetRowAtTime(2500), 2u);
    EXPECT_EQ(model.data(model.index(1999, ROLE_ROW_AT_TIME), ROLE_ROW_AT_TIME).toULongLong(), 1u);

    CTableWidget table;
    table.SetModel(&model);
    QTemporaryDir dir;
    ASSERT_TRUE(table.ExportToFile(dir.filePath(QStringLiteral("d.csv"))));
    QFile file(dir.filePath(QStringLiteral("d.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              QByteArray("Index,Time,g_counter,g_real * 2\r\n0,-0.003000,1000,0\r\n1,-0.002000,1001,0.25\r\n"
                         "2,-0.001000,1002,0.25\r\n3,-0.000000,1003,0.75\r\n"));

    graph.RemoveGraph(1);
    model.Update();
    EXPECT_EQ(model.columnCount(), 3);
    // Record times must rise strictly; 3000 equals the newest and is turned down.
    EXPECT_FALSE(model.AppendRecord(3000)) << "not after the newest record";
    // Drops the records at 0 and 1000, so row 0 becomes the one at 2000.
    model.KeepNewest(2);
    model.Update();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.GetSampleTime(0), 2000u);
    graph.ClearData();
    model.ClearRecords();
    model.Update();
    EXPECT_EQ(model.rowCount(), 0);
}
