// The data graph's Setup list on a fixture program: the expressions' model with its columns, statistics and
// default display formats; the edit row and in-place edits that go through the window commands; sorting that
// keeps the edit row last.
#include "expr_test_support.h"
#include "gui_test_util.h"

#include "gui/framework/sortfilter.h"
#include "gui/framework/tablemodel.h"
#include "gui/framework/treeview.h"
#include "gui/graphs/datagraphsetupmodel.h"
#include "gui/graphs/datagraphwindow.h"
#include "gui/graphs/graphwidget.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

enum
{
    ID_WINDOW_ADD = 93,
    ID_WINDOW_REMOVE = 95,
};

class DataGraphSetup : public exprtest::ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("values-dwarf5.elf")); }
    QString Cell(int row, int column) { return model->data(model->index(row, column)).toString(); }
    CDataGraphSetupDataModel* model = nullptr;
};

TEST_F(DataGraphSetup, RowsStatisticsAndDisplayFormats)
{
    CDataGraphWindow w;
    model = w.SetupModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), 1) << "the edit row";
    EXPECT_TRUE(model->data(model->index(0, 0), ROLE_KEEP_LAST).toBool());
    QStringList titles;
    for (int c = 0; c < model->columnCount(); ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({"Expression", "Type", "Value", "Min", "Max", "Average", "# Changes", "Min. Change",
                                   "Max. Change"}));

    for (const char* text : {"g_counter", "g_pair_ptr", "g_ll"})
        ASSERT_TRUE(w.AddItem(QString::fromLatin1(text)).isEmpty()) << text;
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_FALSE(model->data(model->index(0, 0), ROLE_KEEP_LAST).toBool());
    EXPECT_EQ(Cell(1, DATAGRAPH_COL_EXPRESSION), QStringLiteral("g_pair_ptr"));
    EXPECT_TRUE(Cell(1, DATAGRAPH_COL_TYPE).contains(u'*')) << Cell(1, DATAGRAPH_COL_TYPE).toStdString();
    EXPECT_EQ(model->GetValueType(1), 128);
    EXPECT_EQ(model->GetValueType(7), 3) << "outside the list";
    EXPECT_EQ(model->FormatValue(7, 1, true), QString());
    // Addresses in hexadecimal, other integers in decimal, unless the user chose otherwise.
    EXPECT_EQ(w.GetItemDisplayFormat(model->index(0, 0)), DISPLAY_FORMAT_DEC);
    EXPECT_EQ(w.GetItemDisplayFormat(model->index(1, 0)), DISPLAY_FORMAT_HEX);
    EXPECT_EQ(w.GetItemDisplayFormat(model->index(2, 0)), DISPLAY_FORMAT_DEC);

    // The statistics of each row's curve; the changes' extremes are not there before a second value.
    GRAPH_DATA& counter = w.Graph()->GetGraph(0).data;
    counter.AddSample(0, 5);
    EXPECT_EQ(Cell(0, DATAGRAPH_COL_MIN_CHANGE), QStringLiteral("N/A"));
    EXPECT_EQ(Cell(0, DATAGRAPH_COL_MAX_CHANGE), QStringLiteral("N/A"));
    counter.AddSample(10, 7);
    counter.AddSample(30, 12);
    const struct
    {
        int Column;
        const char* Text;
    } cells[] = {
        {DATAGRAPH_COL_VALUE, "12"},  {DATAGRAPH_COL_MIN, "5"},        {DATAGRAPH_COL_MAX, "12"},
        {DATAGRAPH_COL_CHANGES, "2"}, {DATAGRAPH_COL_MIN_CHANGE, "2"}, {DATAGRAPH_COL_MAX_CHANGE, "5"},
    };
    for (const auto& c : cells)
        EXPECT_EQ(Cell(0, c.Column), QLatin1String(c.Text)) << c.Column;
    EXPECT_EQ(model->data(model->index(0, DATAGRAPH_COL_MAX), ROLE_SORT_VALUE).toDouble(), 12.0);
    w.Graph()->GetGraph(1).data.AddSample(0, double(0x20000010u));
    EXPECT_TRUE(Cell(1, DATAGRAPH_COL_VALUE).contains(QStringLiteral("20000010"), Qt::CaseInsensitive))
        << Cell(1, DATAGRAPH_COL_VALUE).toStdString();
    w.Graph()->GetGraph(2).data.AddSample(0, -5);
    EXPECT_EQ(Cell(2, DATAGRAPH_COL_VALUE), QStringLiteral("-5"));
    // A row set to hexadecimal shows the counter so.
    w.SetItemSettings(0, DISPLAY_FORMAT_HEX, QString());
    EXPECT_TRUE(Cell(0, DATAGRAPH_COL_VALUE).contains(u'C', Qt::CaseInsensitive))
        << Cell(0, DATAGRAPH_COL_VALUE).toStdString();

    // Sorting by value keeps the edit row last in both orders.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        w.GetProxy()->sort(DATAGRAPH_COL_VALUE, order);
        const QModelIndex last = w.GetProxy()->index(w.GetProxy()->rowCount() - 1, 0);
        EXPECT_EQ(w.MapToSource(last).row(), w.GetExpressionCount()) << order;
    }

    // Removing the middle row takes its curve; the ranges to sample follow the expressions left.
    const U32 pointer = U32(ELFAPI_GetAddrOfText(QStringLiteral("g_pair_ptr")));
    auto covered = [&](U32 addr) {
        for (const CAddrRange& r : model->GetAddrRanges())
            if (addr >= r.Addr && addr - r.Addr < r.NumBytes)
                return true;
        return false;
    };
    EXPECT_TRUE(covered(pointer));
    w.RemoveItem(QStringLiteral("g_pair_ptr"));
    EXPECT_EQ(w.GetExpressionTexts(), QStringList({"g_counter", "g_ll"}));
    EXPECT_EQ(w.Graph()->GetGraphCount(), 2);
    EXPECT_FALSE(covered(pointer));
    EXPECT_TRUE(covered(U32(ELFAPI_GetAddrOfText(QStringLiteral("g_ll")))));
    EXPECT_EQ(model->FindExpression(QStringLiteral("g_ll")), 1);
    EXPECT_EQ(model->GetExpression(5).GetText(), QString());

    // A union's row shows the unsigned number its bytes make.
    ASSERT_TRUE(w.AddItem(QStringLiteral("g_word")).isEmpty());
    EXPECT_EQ(model->GetValueType(2), 3);
    w.Graph()->GetGraph(2).data.AddSample(0, double(0x11223344u));
    EXPECT_EQ(Cell(2, DATAGRAPH_COL_VALUE).remove(QRegularExpression(QStringLiteral("\\D"))),
              QStringLiteral("287454020"));
}

// Text typed into the edit row is added through Window.Add and the row stays empty; editing an expression adds
// the new text through Window.Add and, once it is graphed, removes the old one through Window.Remove: a text that
// cannot be graphed leaves the old expression in place. Only the expression column and the edit row take edits.
TEST_F(DataGraphSetup, EditRowAndInPlaceEditsGoThroughTheWindowCommands)
{
    CDataGraphWindow w;
    ASSERT_TRUE(w.AddItem(QStringLiteral("g_counter")).isEmpty());
    model = w.SetupModel();
    // Stands in for the main window's handlers of the two commands, which hand them to the window.
    guitest::CTestMainWindow commands({ID_WINDOW_ADD, ID_WINDOW_REMOVE});
    using CALL = QPair<int, QStringList>;
    QList<CALL> calls; // in the order of both commands
    for (const int id : {ID_WINDOW_ADD, ID_WINDOW_REMOVE})
        commands.OnTrigger[id] = [&calls, &w, id](const QStringList& args) {
            calls.append({id, args});
            if (id == ID_WINDOW_ADD)
                w.AddItem(args.value(1));
            else
                w.RemoveItem(args.value(1));
        };
    const QModelIndex edit = model->index(1, 0);
    EXPECT_TRUE(model->flags(edit).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(model->index(1, DATAGRAPH_COL_AVERAGE)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(model->index(0, DATAGRAPH_COL_EXPRESSION)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(model->flags(model->index(0, DATAGRAPH_COL_VALUE)).testFlag(Qt::ItemIsEditable));

    EXPECT_FALSE(model->setData(edit, QStringLiteral("g_ll"), Qt::EditRole));
    EXPECT_EQ(calls, QList<CALL>({{ID_WINDOW_ADD, {"Data Graph", "g_ll"}}}));
    EXPECT_EQ(w.GetExpressionTexts(), QStringList({"g_counter", "g_ll"}));
    EXPECT_EQ(Cell(2, 0), QString()) << "the edit row stays empty";
    calls.clear();
    model->setData(model->index(2, 0), QStringLiteral("  "), Qt::EditRole);
    model->setData(model->index(0, 0), QStringLiteral("g_counter"), Qt::EditRole);
    EXPECT_TRUE(calls.isEmpty());
    // An array cannot be graphed: the expression it was to replace stays.
    model->setData(model->index(0, 0), QStringLiteral("g_grid"), Qt::EditRole);
    EXPECT_EQ(calls, QList<CALL>({{ID_WINDOW_ADD, {"Data Graph", "g_grid"}}}));
    EXPECT_EQ(w.GetExpressionTexts(), QStringList({"g_counter", "g_ll"}));
    calls.clear();
    model->setData(model->index(0, 0), QStringLiteral("g_dup"), Qt::EditRole);
    EXPECT_EQ(calls,
              QList<CALL>({{ID_WINDOW_ADD, {"Data Graph", "g_dup"}}, {ID_WINDOW_REMOVE, {"Data Graph", "g_counter"}}}));
    EXPECT_EQ(w.GetExpressionTexts(), QStringList({"g_ll", "g_dup"}));
    EXPECT_EQ(w.Graph()->GetGraphCount(), 2);
}

} // namespace
