// The sort and filter proxy: the filter syntax of text and number columns, rows that are kept, matched text
// handed to the delegate, the sort rules chosen by the model's name, and Qt's model contract while filters
// and sorting change.
#include "window_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/sortfilter.h"

#include "foundation/sysvars.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>

#include <gtest/gtest.h>

#include <map>

using namespace wintest;

namespace {

class SortFilter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<CTestModelWindow>(nullptr, false, false, 3);
        window->resize(500, 400);
        window->show();
        model = window->Model;
        proxy = window->GetProxy();
        window->SetSortingEnabled(false);
    }
    void TearDown() override { SysVars::ResetToDefault(PREF_CALLSTACK_LAYOUT); }
    // Texts of a column of the rows as the proxy orders them, below a parent row of the proxy.
    QStringList Shown(int column = 0, const QModelIndex& parent = QModelIndex())
    {
        QStringList texts;
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            texts.append(proxy->index(row, column, parent).data().toString());
        return texts;
    }
    void Rows(const std::vector<std::pair<QString, QVariant>>& rows)
    {
        model->Reset([&] {
            model->ClearRows();
            for (const auto& r : rows)
                model->Add({r.first, r.second.toString(), QString()}, nullptr, r.second);
        });
    }
    void Sort(int column, Qt::SortOrder order)
    {
        window->SetSortingEnabled(true);
        window->GetHeader()->setSortIndicator(column, order);
    }
    std::unique_ptr<CTestModelWindow> window;
    CTestModel* model = nullptr;
    CSortFilter* proxy = nullptr;
};

} // namespace

TEST_F(SortFilter, TextPatterns)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    Rows({{"Abc", 1}, {"cab", 2}, {"xa*by", 3}, {"abab", 4}, {"zzz", 5}});
    const struct
    {
        const char* filter;
        QStringList accepted;
    } cases[] = {
        {"ab*", {"Abc", "abab"}},
        {"*ab", {"cab", "abab"}},
        {"*b*", {"Abc", "cab", "xa*by", "abab"}},
        {"a*b", {"xa*by"}},
        {"B", {"Abc", "cab", "xa*by", "abab"}},
        {"*", {"Abc", "cab", "xa*by", "abab", "zzz"}},
        {"", {"Abc", "cab", "xa*by", "abab", "zzz"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        proxy->SetColumnFilter(0, QString::fromLatin1(c.filter));
        EXPECT_EQ(Shown(), c.accepted) << c.filter;
    }
    EXPECT_EQ(proxy->GetColumnFilterText(0), QStringLiteral("nothing"));
    proxy->SetColumnFilter(0, QString());
    EXPECT_EQ(proxy->GetColumnFilterText(0), QStringLiteral("*"));
    EXPECT_FALSE(proxy->HasColumnFilters());
}

TEST_F(SortFilter, NumberRanges)
{
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    window->SetColumnFlags(2, COLUMN_FLAG_HEX);
    model->ValueColumn = 1;
    Rows({{"a", 3}, {"b", 5}, {"c", 10}, {"d", 15}, {"e", 16}, {"f", 20}, {"g", 21}});
    const struct
    {
        const char* filter;
        QStringList accepted;
    } cases[] = {
        {"10-20", {"c", "d", "e", "f"}}, {"5", {"b"}}, {"<=5", {"a", "b"}}, {"<5", {"a"}},   {">20", {"g"}},
        {">=16", {"e", "f", "g"}},       {"-5", {}},   {"x", {}},           {"0x10", {"e"}}, {"1k-2k", {}},
    };
    for (const auto& c : cases) {
        proxy->SetColumnFilter(1, QString::fromLatin1(c.filter));
        EXPECT_EQ(Shown(), c.accepted) << c.filter;
    }
    proxy->SetColumnFilter(1, QStringLiteral("*"));
    // A hexadecimal column reads its texts in hexadecimal (no sort value in column 2).
    model->Reset([&] {
        model->ClearRows();
        model->Add({"p", "", "0x0F"});
        model->Add({"q", "", "10"});
        model->Add({"r", "", "zz"});
    });
    proxy->SetColumnFilter(2, QStringLiteral(">=0x10"));
    EXPECT_EQ(Shown(), QStringList{"q"});
    double min = 0, max = 0;
    ASSERT_TRUE(proxy->GetColumnFilterRange(2, min, max));
    EXPECT_EQ(min, 16.0);
    EXPECT_EQ(proxy->GetColumnFilter(2).Radix, 16);
    EXPECT_FALSE(proxy->GetColumnFilterRange(0, min, max));
}

TEST_F(SortFilter, FloatingPointRanges)
{
    window->SetColumnFlags(1, COLUMN_FLAG_FLOAT);
    Rows({{"zero", 0.0}, {"three", 3.0}, {"above", 3.0000002}, {"five", 5.0}, {"six", 6.0}, {"neg", -1.0}});
    const struct
    {
        const char* filter;
        QStringList accepted;
    } cases[] = {
        {"5", {"zero", "three", "above", "five"}}, // a plain value keeps 0 as the lower bound
        {">3", {"above", "five", "six"}},
        {"<3", {"zero", "neg"}},
        {"2.5-5", {"three", "above", "five"}},
    };
    for (const auto& c : cases) {
        proxy->SetColumnFilter(1, QString::fromLatin1(c.filter));
        EXPECT_EQ(Shown(), c.accepted) << c.filter;
    }
}

TEST_F(SortFilter, ChildrenAndKeptRowsPassAndMatchesAreColoured)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    model->Reset([&] {
        auto* a = model->Add({"alpha", "", ""});
        model->Add({"child", "", ""}, a);
        model->Add({"beta", "", ""});
        model->Add({"<add>", "", ""})->KeepLast = true;
    });
    proxy->SetColumnFilter(0, QStringLiteral("*ph*"));
    EXPECT_EQ(Shown(), (QStringList{"alpha", "<add>"}));
    EXPECT_EQ(Shown(0, proxy->index(0, 0)), QStringList{"child"}) << "filters apply to top-level rows only";
    const QList<TEXT_SEGMENT> segments = window->GetDelegate()->GetSegments(model->index(0, 0));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].Start, 2);
    EXPECT_EQ(segments[0].Length, 2);
    EXPECT_EQ(segments[0].Color, GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgba());
    // The same text again does not filter again; any new text starts from clean segments.
    proxy->SetColumnFilter(0, QStringLiteral("*ph*"));
    EXPECT_EQ(window->GetDelegate()->GetSegments(model->index(0, 0)).size(), 1);
    proxy->SetColumnFilter(0, QStringLiteral("*a"));
    EXPECT_EQ(Shown(), (QStringList{"alpha", "beta", "<add>"}));
    EXPECT_EQ(window->GetDelegate()->GetSegments(model->index(0, 0))[0].Start, 4);
}

TEST_F(SortFilter, FilterRecordsAndDefaults)
{
    window->SetColumnFlags(1, COLUMN_FLAG_DEC);
    const COLUMN_FILTER none = proxy->GetColumnFilter(1);
    EXPECT_FALSE(none.Active);
    EXPECT_EQ(none.IsRange, 1);
    EXPECT_EQ(none.Radix, 10);
    EXPECT_EQ(none.ColumnFlags, COLUMN_FLAG_DEC | COLUMN_FLAG_NUMBER);
    EXPECT_EQ(none.Text, QStringLiteral("*"));
    EXPECT_EQ(proxy->GetColumnFilter(0).IsRange, 0);
    COLUMN_FILTER record = none;
    record.Active = true;
    record.Min = 2;
    record.Max = 4;
    record.Text = QStringLiteral("2-4");
    proxy->SetColumnFilterRecord(1, record);
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral("2-4"));
    record.Active = false;
    proxy->SetColumnFilterRecord(1, record);
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral("*"));
}

TEST_F(SortFilter, SortsByColumnFlagsAndKeepsLastRowsLast)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    model->Reset([&] {
        model->Add({"beta", "10", ""}, nullptr, 10);
        model->Add({"Alpha", "9", ""}, nullptr, 9);
        model->Add({"<new>", "", ""})->KeepLast = true;
        model->Add({"gamma", "100", ""}, nullptr, 100);
    });
    window->SetSortingEnabled(false);
    EXPECT_EQ(Shown(), (QStringList{"beta", "Alpha", "<new>", "gamma"})) << "model order without sorting";
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"Alpha", "beta", "gamma", "<new>"}));
    Sort(0, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"gamma", "beta", "Alpha", "<new>"}));
    Sort(1, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"Alpha", "beta", "gamma", "<new>"})) << "numbers, not texts";
    // Numbers read from texts when there is no sort value.
    model->ValueColumn = -1;
    model->Reset([] {});
    Sort(1, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"gamma", "beta", "Alpha", "<new>"}));
}

TEST_F(SortFilter, DoubleTiesGoToTheSecondKeyOrTheName)
{
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    Rows({{"b", 1.0}, {"a", 1.0 + 1e-16}, {"c", 0.5}});
    Sort(1, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"c", "a", "b"}));
}

TEST_F(SortFilter, CallStackRule)
{
    model->setObjectName(QStringLiteral("CallStackDataModel"));
    Rows({{"main", 0}, {"demo_step", 0}, {"factorial", 0}});
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"main", "demo_step", "factorial"}));
    Sort(0, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"factorial", "demo_step", "main"}));
    SysVars::SetValue(SysVars::GetRow(PREF_CALLSTACK_LAYOUT), 1, false);
    proxy->invalidate();
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"factorial", "demo_step", "main"}));
}

TEST_F(SortFilter, SymbolsRuleKeepsMembersInOrder)
{
    struct Items : IGuiSymbolItems
    {
        const void* root = nullptr;
        bool GetSymbolPlace(const void* symbol, bool* top, const void** parent, int* row) override
        {
            const auto* node = static_cast<const CTestModel::Node*>(symbol);
            if (!node)
                return false;
            *top = node->Parent == root;
            *parent = node->Parent;
            for (size_t i = 0; i < node->Parent->Children.size(); ++i)
                if (node->Parent->Children[i].get() == node)
                    *row = int(i);
            return true;
        }
    } items;
    GUIHOST_SetSymbolItems(&items);
    model->setObjectName(QStringLiteral("SymbolsDataModel"));
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    CTestModel::Node* s = nullptr;
    model->Reset([&] {
        s = model->Add({"s", "", ""});
        for (const char* m : {"y", "b", "x"})
            model->Add({m, "", ""}, s)->SortFirst = true;
        s->SortFirst = true;
        model->Add({"a", "", ""});
        model->Add({"z", "", ""})->SortFirst = true;
    });
    items.root = s->Parent;
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        Sort(0, order);
        const QModelIndex parent = proxy->index(Shown().indexOf("s"), 0);
        EXPECT_EQ(Shown(0, parent), (QStringList{"y", "b", "x"})) << order;
        EXPECT_EQ(Shown().last(), QStringLiteral("a")) << "items sorting first come first in both orders";
    }
    GUIHOST_SetSymbolItems(nullptr);
}

TEST_F(SortFilter, FunctionsAndCallGraphChildren)
{
    struct Functions : IGuiFunctionItems
    {
        std::map<const void*, U32> starts;
        bool GetFunctionNode(const void* node, const void** parent, U32* start) override
        {
            const auto* n = static_cast<const CTestModel::Node*>(node);
            *parent = n->Parent && n->Parent->Parent ? n->Parent : nullptr;
            *start = starts[node];
            return true;
        }
    } functions;
    GUIHOST_SetFunctionItems(&functions);
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    model->setObjectName(QStringLiteral("FunctionsDataModel"));
    model->Reset([&] {
        auto* group = model->Add({"main.c", "", ""});
        functions.starts[model->Add({"a_late", "", ""}, group)] = 0x300;
        functions.starts[model->Add({"b_early", "", ""}, group)] = 0x100;
    });
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(0, proxy->index(0, 0)), (QStringList{"b_early", "a_late"})) << "by start address";
    GUIHOST_SetFunctionItems(nullptr);

    model->setObjectName(QStringLiteral("CallGraphDataModel"));
    model->Reset([] {});
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        Sort(0, order);
        EXPECT_EQ(Shown(0, proxy->index(0, 0)), (QStringList{"a_late", "b_early"})) << "children keep their order";
    }
}

TEST_F(SortFilter, SourceFilesAndCodeProfileSortFirst)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    for (const char* name : {"SrcFilesDataModel", "CodeProfileDataModel"}) {
        model->setObjectName(QLatin1String(name));
        model->Reset([&] {
            model->ClearRows();
            model->Add({"b", "", ""});
            model->Add({"z", "", ""})->SortFirst = true;
            model->Add({"a", "", ""});
        });
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            Sort(0, order);
            EXPECT_EQ(Shown().first(), QStringLiteral("z")) << name << " " << order;
        }
    }
}

TEST_F(SortFilter, PassesQtModelTesterWhileFiltersAndSortChange)
{
    QAbstractItemModelTester tester(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    model->Reset([&] {
        for (int i = 0; i < 30; ++i) {
            auto* n = model->Add({QStringLiteral("item%1").arg(i), QString::number(i), ""}, nullptr, i);
            if (i % 5 == 0)
                model->Add({QStringLiteral("child%1").arg(i), "", ""}, n);
        }
    });
    Sort(0, Qt::DescendingOrder);
    proxy->SetColumnFilter(0, QStringLiteral("item1*"));
    Sort(1, Qt::AscendingOrder);
    proxy->SetColumnFilter(1, QStringLiteral("5-25"));
    proxy->SetColumnFilter(0, QStringLiteral("*"));
    model->Reset([&] { model->ClearRows(); });
    proxy->ClearColumnFilters();
    proxy->Refilter();
    SUCCEED();
}
