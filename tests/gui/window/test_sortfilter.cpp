// The sort and filter proxy: the filter syntax of text and number columns, rows that are kept, matched text
// handed to the delegate, the sort rules chosen by the model's name, and Qt's model contract while filters
// and sorting change.
#include "window_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/itemdelegate.h"
#include "gui/framework/sortfilter.h"

#include "expr/symbol.h"
#include "foundation/sysvars.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace wintest;

namespace {

// Every test gets its own window. The fixture owns that window through `window`, while `model` and
// `proxy` are plain pointers fetched from it and must not be used once it is gone. A test fills
// the model, sets filters or sorting through the proxy and the header, then compares what `Shown`
// reads back through the proxy.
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
        // The filter tests list their expected rows in model order, so sorting has to be off until
        // a test calls `Sort`.
        window->SetSortingEnabled(false);
    }
    // `CallStackRule` changes this setting, which outlives the fixture. Restoring it here rather
    // than in the test also covers a test that ends early on a failed ASSERT.
    void TearDown() override { SysVars::ResetToDefault(PREF_CALLSTACK_LAYOUT); }
    // Texts of a column of the rows as the proxy orders them, below a parent row of the proxy.
    QStringList Shown(int column = 0, const QModelIndex& parent = QModelIndex())
    {
        QStringList texts;
        // Rows are counted on the proxy, so filtered rows are missing from the result and an
        // invalid `parent` stands for the top level.
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            texts.append(proxy->index(row, column, parent).data().toString());
        return texts;
    }
    // Replaces all rows within one model reset. The second value of a pair serves twice: its text
    // goes into column 1 and the value itself becomes the row's sort value, so {"d", 15} gives the
    // texts "d", "15", "" and the sort value 15.
    void Rows(const std::vector<std::pair<QString, QVariant>>& rows)
    {
        model->Reset([&] {
            model->ClearRows();
            for (const auto& r : rows)
                model->Add({r.first, r.second.toString(), QString()}, nullptr, r.second);
        });
    }
    // Sorts by way of the header's indicator instead of calling the proxy. Sorting stays enabled
    // afterwards, so later resets and filter changes in the same test are sorted too.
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
    // Letter case is ignored throughout. A star at the end asks for a prefix, at the start for a
    // suffix, at both ends for a part. A star in the middle is an ordinary character: "a*b" finds
    // "xa*by" but not "abab", which a wildcard would accept. A text without stars is looked for
    // anywhere, so "B" gives the same rows as "*b*".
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
    // The filters follow each other on the same proxy, so a filter that left rows hidden would
    // spoil the next case. The check after the loop relies on "nothing" being the last entry.
    for (const auto& c : cases) {
        proxy->SetColumnFilter(0, QString::fromLatin1(c.filter));
        EXPECT_EQ(Shown(), c.accepted) << c.filter;
    }
    EXPECT_EQ(proxy->GetColumnFilterText(0), QStringLiteral("nothing"));
    // An empty filter is stored as no filter and reads back as "*".
    proxy->SetColumnFilter(0, QString());
    EXPECT_EQ(proxy->GetColumnFilterText(0), QStringLiteral("*"));
    EXPECT_FALSE(proxy->HasColumnFilters());
}

TEST_F(SortFilter, NumberRanges)
{
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    window->SetColumnFlags(2, COLUMN_FLAG_HEX);
    // Makes the model hand out the sort values for column 1, so the filter compares numbers here
    // rather than texts.
    model->ValueColumn = 1;
    Rows({{"a", 3}, {"b", 5}, {"c", 10}, {"d", 15}, {"e", 16}, {"f", 20}, {"g", 21}});
    // Both ends of a range belong to it: "10-20" keeps 10 and 20. A plain number must be equal,
    // and "<5" leaves out the 5 that "<=5" keeps. "-5" is not taken as "up to 5", which would show
    // a and b. Text that is no number, such as "x", hides every row instead of being ignored.
    // "0x10" is read as 16 even in this decimal column.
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
    // The last range would otherwise still apply to the next rows, whose column 1 is empty.
    proxy->SetColumnFilter(1, QStringLiteral("*"));
    // A hexadecimal column reads its texts in hexadecimal (no sort value in column 2).
    model->Reset([&] {
        model->ClearRows();
        // With the filter ">=0x10" the bound is 16. "0x0F" is 15 and falls below it, "10" counts
        // as 16 because the column is hexadecimal and passes, and "zz" is no number and is
        // rejected. Read as decimal, "10" would fail.
        model->Add({"p", "", "0x0F"});
        model->Add({"q", "", "10"});
        model->Add({"r", "", "zz"});
    });
    proxy->SetColumnFilter(2, QStringLiteral(">=0x10"));
    EXPECT_EQ(Shown(), QStringList{"q"});
    double min = 0, max = 0;
    // ASSERT rather than EXPECT, because `min` holds a filter bound only if the call succeeds.
    ASSERT_TRUE(proxy->GetColumnFilterRange(2, min, max));
    EXPECT_EQ(min, 16.0);
    EXPECT_EQ(proxy->GetColumnFilter(2).Radix, 16);
    // Column 0 was given neither flags nor a filter in this test, so there is no range to report.
    EXPECT_FALSE(proxy->GetColumnFilterRange(0, min, max));
}

TEST_F(SortFilter, FloatingPointRanges)
{
    window->SetColumnFlags(1, COLUMN_FLAG_FLOAT);
    Rows({{"zero", 0.0}, {"three", 3.0}, {"above", 3.0000002}, {"five", 5.0}, {"six", 6.0}, {"neg", -1.0}});
    // The row 3.0000002 shows that ">3" leaves out exactly 3 and nothing just above it. "<3" has
    // no lower bound and so keeps -1, whereas the plain "5" means 0 to 5 and drops it. That
    // differs from whole number columns, where "5" accepts 5 alone.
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
    // "child" does not contain "ph" and is there to show that children are not tested. "<add>"
    // does not match either, but `KeepLast` lets it through any filter used here.
    model->Reset([&] {
        auto* a = model->Add({"alpha", "", ""});
        model->Add({"child", "", ""}, a);
        model->Add({"beta", "", ""});
        model->Add({"<add>", "", ""})->KeepLast = true;
    });
    proxy->SetColumnFilter(0, QStringLiteral("*ph*"));
    EXPECT_EQ(Shown(), (QStringList{"alpha", "<add>"}));
    EXPECT_EQ(Shown(0, proxy->index(0, 0)), QStringList{"child"}) << "filters apply to top-level rows only";
    // The delegate is asked with an index of the source model, not of the proxy.
    const QList<TEXT_SEGMENT> segments = window->GetDelegate()->GetSegments(model->index(0, 0));
    ASSERT_EQ(segments.size(), 1);
    // In "alpha" the match "ph" starts at position 2, counted from 0, and is 2 characters long.
    EXPECT_EQ(segments[0].Start, 2);
    EXPECT_EQ(segments[0].Length, 2);
    EXPECT_EQ(segments[0].Color, GUI_GetColor(COLOR_TABLE_FILTER_MATCH).rgba());
    // The same text again does not filter again; any new text starts from clean segments.
    proxy->SetColumnFilter(0, QStringLiteral("*ph*"));
    EXPECT_EQ(window->GetDelegate()->GetSegments(model->index(0, 0)).size(), 1);
    proxy->SetColumnFilter(0, QStringLiteral("*a"));
    EXPECT_EQ(Shown(), (QStringList{"alpha", "beta", "<add>"}));
    // A suffix filter marks the end of the text: the match is the last "a" of "alpha" at 4, not
    // the first at 0. A segment left over from "*ph*" would show up here as 2.
    EXPECT_EQ(window->GetDelegate()->GetSegments(model->index(0, 0))[0].Start, 4);
}

TEST_F(SortFilter, FilterRecordsAndDefaults)
{
    // Only the decimal flag is set. The record read back also carries the number flag, so the
    // proxy adds the one that the other implies.
    window->SetColumnFlags(1, COLUMN_FLAG_DEC);
    // A column without a filter still yields a complete record: inactive, with the text "*", and
    // with `IsRange` and `Radix` already derived from the column's flags. Column 0 has no flags
    // here and reports no range.
    const COLUMN_FILTER none = proxy->GetColumnFilter(1);
    EXPECT_FALSE(none.Active);
    EXPECT_EQ(none.IsRange, 1);
    EXPECT_EQ(none.Radix, 10);
    EXPECT_EQ(none.ColumnFlags, COLUMN_FLAG_DEC | COLUMN_FLAG_NUMBER);
    EXPECT_EQ(none.Text, QStringLiteral("*"));
    EXPECT_EQ(proxy->GetColumnFilter(0).IsRange, 0);
    // Starts from the record of the same column so that flags, radix and kind fit it; only the
    // bounds, the text and the active state are changed.
    COLUMN_FILTER record = none;
    record.Active = true;
    record.Min = 2;
    record.Max = 4;
    record.Text = QStringLiteral("2-4");
    proxy->SetColumnFilterRecord(1, record);
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral("2-4"));
    // The record still contains "2-4", but an inactive one counts as no filter and its text is not
    // returned.
    record.Active = false;
    proxy->SetColumnFilterRecord(1, record);
    EXPECT_EQ(proxy->GetColumnFilterText(1), QStringLiteral("*"));
}

TEST_F(SortFilter, SortsByColumnFlagsAndKeepsLastRowsLast)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    // "<new>" is added third, between rows with numbers, so its place at the end can come only
    // from `KeepLast`. Without sorting it stays third.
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
    // As texts the order would be "10", "100", "9", that is beta, gamma, Alpha. As numbers 9 comes
    // first.
    Sort(1, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"Alpha", "beta", "gamma", "<new>"})) << "numbers, not texts";
    // Numbers read from texts when there is no sort value.
    model->ValueColumn = -1;
    // An empty reset keeps the rows but makes the proxy read them again, now without sort values.
    model->Reset([] {});
    Sort(1, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"gamma", "beta", "Alpha", "<new>"}));
}

// Texts are sorted in the order Qt's comparison without case gives, also where folding ASCII alone would
// differ from it (punctuation between the two cases, letters outside ASCII, characters beyond 16 bits),
// stable for equal texts, in both orders, at the top level and under a parent.
TEST_F(SortFilter, TextsSortAsComparedWithoutCase)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    // "[", "_" and "`" lie between "Z" and "a" in ASCII, so folding to upper or to lower case puts
    // them on different sides of the letters. Some literals are split because a hex escape takes
    // every hex digit that follows: an "e" directly after \x9f would become part of the escape.
    const QStringList texts = {"beta",
                               "_under",
                               "Alpha",
                               "[bracket",
                               "alpha",
                               "`tick",
                               "Zulu",
                               "",
                               QString::fromUtf8("\xc3\x89mile"),
                               QString::fromUtf8("\xc3\xa9mile"),
                               QString::fromUtf8("Stra\xc3\x9f"
                                                 "e"),
                               "STRASSE",
                               QString::fromUtf8("\xe2\x84\xaa"
                                                 "elvin"), // Kelvin sign
                               "kelvin",
                               QString::fromUtf8("\xce\xa9mega"),
                               QString::fromUtf8("\xcf\x89mega"),
                               QString::fromUtf8("\xf0\x90\x90\x80x"), // Deseret capital letter
                               QString::fromUtf8("\xf0\x90\x90\xa8x"), // its small letter
                               "ALPHA",
                               "~tilde"};
    // The same texts are added at the top level and under the group, so both levels are checked
    // against the same list.
    model->Reset([&] {
        for (const QString& text : texts)
            model->Add({text, "", ""});
        auto* group = model->Add({"zz_group", "", ""});
        for (const QString& text : texts)
            model->Add({text, "", ""}, group);
    });
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // Builds the expected order from Qt's own comparison. Descending swaps the operands
        // instead of reversing the result, so that equal texts such as "Alpha", "alpha" and
        // "ALPHA" keep their model order in both directions.
        auto sorted = [order](QStringList list) {
            std::stable_sort(list.begin(), list.end(), [order](const QString& a, const QString& b) {
                return order == Qt::AscendingOrder ? QString::compare(a, b, Qt::CaseInsensitive) < 0
                                                   : QString::compare(b, a, Qt::CaseInsensitive) < 0;
            });
            return list;
        };
        // The group was the last top-level row added, so it is appended before the stable sort to
        // start from the model's order.
        const QStringList top = sorted(texts + QStringList{QStringLiteral("zz_group")});
        Sort(0, order);
        EXPECT_EQ(Shown(), top) << order;
        // The group's row depends on the sort order and has to be looked up.
        const QModelIndex group = proxy->index(int(top.indexOf(QStringLiteral("zz_group"))), 0);
        EXPECT_EQ(Shown(0, group), sorted(texts)) << order;
    }
}

// The numbers a sort reads once per row belong to the rows of one parent: the rows under another parent, with
// sort values and without (their texts read as numbers), sort by their own.
TEST_F(SortFilter, NumbersUnderEachParentSortByTheirOwnRows)
{
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    // Rows with and without a sort value are mixed under both parents. Under g1 the numbers are a
    // 5, b 16 (from the text "0x10"), c 3 and d 7, giving c, a, d, b. Under g2 they are e 9, f 1
    // and g 4, giving f, g, e.
    model->Reset([&] {
        auto* first = model->Add({"g1", "", ""});
        model->Add({"a", "5", ""}, first, 5);
        model->Add({"b", "0x10", ""}, first);
        model->Add({"c", "3", ""}, first, 3);
        model->Add({"d", "7", ""}, first);
        auto* second = model->Add({"g2", "", ""});
        model->Add({"e", "9", ""}, second, 9);
        model->Add({"f", "1", ""}, second);
        model->Add({"g", "4", ""}, second);
    });
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        Sort(1, order);
        // Both groups have an empty text in the sorted column, so they are found by name instead
        // of by an assumed row.
        const int first = int(Shown().indexOf(QStringLiteral("g1")));
        const int second = int(Shown().indexOf(QStringLiteral("g2")));
        QStringList one = {"c", "a", "d", "b"}, two = {"f", "g", "e"};
        // Plain reversal is right here because no two numbers under a parent are equal.
        if (order == Qt::DescendingOrder) {
            std::reverse(one.begin(), one.end());
            std::reverse(two.begin(), two.end());
        }
        EXPECT_EQ(Shown(0, proxy->index(first, 0)), one) << order;
        EXPECT_EQ(Shown(0, proxy->index(second, 0)), two) << order;
    }
}

// Whole numbers of a flat column: equal numbers go by the name without case, rows equal in both keep the model's
// order, in both orders; the rows under a parent sort by their own numbers.
TEST_F(SortFilter, EqualNumbersGoByTheNameAndKeepTheModelOrder)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    // Four rows share the number 2, and their names form two pairs that differ only in case: "b"
    // and "B", "A" and "a". The -1 checks that negative numbers come before 0.
    model->Reset([&] {
        for (const auto& [name, value] : std::vector<std::pair<const char*, int>>{
                 {"b", 2}, {"A", 2}, {"a", 2}, {"c", -1}, {"B", 2}, {"z", 10}, {"d", 0}})
            model->Add({name, QString::number(value), ""}, nullptr, value);
        auto* group = model->Add({"group", "5", ""}, nullptr, 5);
        model->Add({"y", "3", ""}, group, 3);
        model->Add({"x", "3", ""}, group, 3);
        model->Add({"w", "1", ""}, group, 1);
    });
    // Descending turns numbers and names round but not the pairs equal in both: "b", "B" now
    // precede "A", "a", yet "b" still comes before "B" as in the model. Under the group, x and y
    // share 3 and are ordered by name, against their model order y, x.
    const struct
    {
        Qt::SortOrder Order;
        QStringList Top, Children;
    } cases[] = {
        {Qt::AscendingOrder, {"c", "d", "A", "a", "b", "B", "group", "z"}, {"w", "x", "y"}},
        {Qt::DescendingOrder, {"z", "group", "b", "B", "A", "a", "d", "c"}, {"y", "x", "w"}},
    };
    for (const auto& c : cases) {
        Sort(1, c.Order);
        EXPECT_EQ(Shown(), c.Top) << c.Order;
        EXPECT_EQ(Shown(0, proxy->index(int(c.Top.indexOf(QStringLiteral("group"))), 0)), c.Children) << c.Order;
    }
}

TEST_F(SortFilter, DoubleTiesGoToTheSecondKeyOrTheName)
{
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    // 1e-16 is less than half the distance from 1.0 to the next double, so the sum is exactly 1.0
    // and a and b tie. The model has b first; a comes first in the result because the name
    // decides.
    Rows({{"b", 1.0}, {"a", 1.0 + 1e-16}, {"c", 0.5}});
    Sort(1, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"c", "a", "b"}));
}

TEST_F(SortFilter, CallStackRule)
{
    // The object name selects the rule, so it is set before the first sort.
    model->setObjectName(QStringLiteral("CallStackDataModel"));
    // The expected order main, demo_step, factorial is the model's and is not alphabetical in
    // either direction. The equal numbers cannot decide it either.
    Rows({{"main", 0}, {"demo_step", 0}, {"factorial", 0}});
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"main", "demo_step", "factorial"}));
    Sort(0, Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"factorial", "demo_step", "main"}));
    // With this layout the directions are exchanged: ascending now gives what descending gave
    // before.
    SysVars::SetValue(SysVars::GetRow(PREF_CALLSTACK_LAYOUT), 1, false);
    // Changing the setting does not alter the model, so the proxy is told explicitly to drop the
    // order it has built.
    proxy->invalidate();
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(), (QStringList{"factorial", "demo_step", "main"}));
}

// The symbols model's shape: every index's internal pointer is the row's symbol value object; members of a
// structure are its children.
class CSymbolsModel : public CTableModel
{
public:
    // One top-level row with its members. The symbols are held by pointer, so their addresses,
    // used in model indexes and as keys of `Values` and `NotFirst`, stay the same when the vectors
    // grow.
    struct TOP
    {
        std::unique_ptr<CSymbol> Symbol;
        std::vector<std::unique_ptr<CSymbol>> Members;
    };
    explicit CSymbolsModel(QObject* owner)
        : CTableModel(owner)
    {
        setObjectName(QStringLiteral("SymbolsDataModel"));
    }
    using CTableModel::beginResetModel;
    using CTableModel::endResetModel;
    // A symbol without debug information: a name, a value and, for members, the parent and the member row. A
    // watched member is its own top-level row.
    CSymbol* Add(const char* name, qlonglong value, int childIndex = 0, CSymbol* parent = nullptr, bool watched = false)
    {
        auto symbol = std::make_unique<CSymbol>(0, QLatin1String(name), QStringLiteral("int"), ELF_SYM_LOC{}, 4, 1,
                                                childIndex, parent);
        // Taken before the symbol is moved into `Tops`, after which the local pointer is empty.
        CSymbol* added = symbol.get();
        Values[added] = value;
        if (watched)
            added->SetRoot(true);
        // A member goes under its parent only while that parent is the last top-level row; in
        // other cases it becomes a top-level row itself. Members must therefore be added right
        // after their structure.
        if (parent && !watched && !Tops.empty() && Tops.back().Symbol.get() == parent)
            Tops.back().Members.push_back(std::move(symbol));
        else
            Tops.push_back({std::move(symbol), {}});
        return added;
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return int(Tops.size());
        // A member is not found among the top rows and gets 0 children, which limits the tree to
        // two levels.
        const int top = TopRow(parent.internalPointer());
        return top >= 0 ? int(Tops[size_t(top)].Members.size()) : 0;
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 2; }
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override
    {
        // The vector accesses below are unchecked and rely on this test. `rowCount` is 0 for a
        // member, so past this point a valid `parent` is a top-level row and its row number fits
        // `Tops`.
        if (row < 0 || row >= rowCount(parent) || column < 0 || column > 1)
            return QModelIndex();
        if (!parent.isValid())
            return createIndex(row, column, Tops[size_t(row)].Symbol.get());
        return createIndex(row, column, Tops[size_t(parent.row())].Members[size_t(row)].get());
    }
    // Finds the owner by searching all members for the symbol's address. A top-level symbol is in
    // no member list and so gets an invalid parent, even when it is a watched member whose symbol
    // has a parent.
    QModelIndex parent(const QModelIndex& child) const override
    {
        for (size_t top = 0; child.isValid() && top < Tops.size(); ++top)
            for (const auto& member : Tops[top].Members)
                if (member.get() == child.internalPointer())
                    return createIndex(int(top), 0, Tops[top].Symbol.get());
        return QModelIndex();
    }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override { return rowCount(parent) > 0; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* symbol = static_cast<const CSymbol*>(index.internalPointer());
        if (!symbol)
            return QVariant();
        // `at` throws for an unknown symbol, so symbols have to be created through `Add`, which
        // records the value.
        const qlonglong value = Values.at(symbol);
        switch (role) {
        case Qt::DisplayRole: return index.column() == 0 ? symbol->GetRawName() : QString::number(value);
        // Column 0 has no sort value and is therefore sorted by its text.
        case ROLE_SORT_VALUE: return index.column() == 1 ? QVariant(value) : QVariant();
        case ROLE_SORT_FIRST: return QVariant(!NotFirst.count(symbol));
        default: return CTableModel::data(index, role);
        }
    }
    int TopRow(const void* symbol) const
    {
        for (size_t top = 0; top < Tops.size(); ++top)
            if (Tops[top].Symbol.get() == symbol)
                return int(top);
        return -1;
    }

    std::vector<TOP> Tops;
    std::map<const CSymbol*, qlonglong> Values;
    std::set<const CSymbol*> NotFirst;
};

// A model view window reduced to a tree view and the symbols model, so that the sort rules run
// through the same proxy and header as in the other tests.
class CSymbolsWindow : public CModelViewWindow
{
public:
    explicit CSymbolsWindow(QWidget* parent)
        : CModelViewWindow(parent, QStringLiteral("Symbols"))
    {
        View = new CTreeView(this, false);
        SetView(View, false);
        setCentralWidget(View);
        Model = new CSymbolsModel(this);
        SetModel(Model);
        SetColumnFlags(0, COLUMN_FLAG_TEXT);
        SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    }
    CTreeView* View;
    CSymbolsModel* Model;
};

TEST(SortFilterSymbols, MembersKeepTheirOrderTopLevelSymbolsSort)
{
    CSymbolsWindow window(nullptr);
    window.show();
    CSymbolsModel* model = window.Model;
    // Rows are added without insert signals, so `Add` has to be called between the begin and end
    // of a reset.
    model->beginResetModel();
    // Members listed in their member order, which is neither alphabetical nor by value.
    CSymbol* s = model->Add("s", 0);
    // All three values are 7 and the names run y, b, x, so neither sorted column could produce
    // this order by itself.
    model->Add("y", 7, 0, s);
    model->Add("b", 7, 1, s);
    model->Add("x", 7, 2, s);
    // Watched members: their own rows at the top level, sorted like any symbol.
    model->Add("q", 3, 0, s, true);
    model->Add("p", 3, 1, s, true);
    // By name "a" would come first, by value 1 it would stand between s and p. Being in `NotFirst`
    // puts it last in all four cases.
    model->NotFirst.insert(model->Add("a", 1));
    model->endResetModel();
    CSortFilter* proxy = window.GetProxy();
    auto shown = [&](const QModelIndex& parent = QModelIndex()) {
        QStringList texts;
        for (int row = 0; row < proxy->rowCount(parent); ++row)
            texts.append(proxy->index(row, 0, parent).data().toString());
        return texts;
    };
    const struct
    {
        int column;
        Qt::SortOrder order;
        QStringList top;
    } cases[] = {
        {0, Qt::AscendingOrder, {"p", "q", "s", "a"}},
        {0, Qt::DescendingOrder, {"s", "q", "p", "a"}},
        {1, Qt::AscendingOrder, {"s", "p", "q", "a"}}, // equal values: the names decide
        {1, Qt::DescendingOrder, {"q", "p", "s", "a"}},
    };
    for (const auto& c : cases) {
        window.SetSortingEnabled(true);
        window.GetHeader()->setSortIndicator(c.column, c.order);
        EXPECT_EQ(shown(), c.top) << c.column << " " << c.order << ": the row not sorting first stays last";
        EXPECT_EQ(shown(proxy->index(int(shown().indexOf("s")), 0)), (QStringList{"y", "b", "x"}))
            << c.column << " " << c.order;
    }
}

TEST_F(SortFilter, FunctionsAndCallGraphChildren)
{
    // Stands in for the host's function list and treats the node pointers it gets as nodes of the
    // test model. A parent is reported only if it has a parent itself, so a top-level row has
    // none. A node without a recorded start, such as the group, gets 0.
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
    // The object is local to this test, so the registration has to be taken back before the test
    // returns.
    GUIHOST_SetFunctionItems(&functions);
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    model->setObjectName(QStringLiteral("FunctionsDataModel"));
    model->Reset([&] {
        auto* group = model->Add({"main.c", "", ""});
        // Both the names and the model order would put a_late first; only the start addresses,
        // 0x100 before 0x300, give the expected result.
        functions.starts[model->Add({"a_late", "", ""}, group)] = 0x300;
        functions.starts[model->Add({"b_early", "", ""}, group)] = 0x100;
    });
    Sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Shown(0, proxy->index(0, 0)), (QStringList{"b_early", "a_late"})) << "by start address";
    GUIHOST_SetFunctionItems(nullptr);

    model->setObjectName(QStringLiteral("CallGraphDataModel"));
    // The rows stay the same; the reset makes the proxy order them again under the new model name.
    model->Reset([] {});
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        Sort(0, order);
        EXPECT_EQ(Shown(0, proxy->index(0, 0)), (QStringList{"a_late", "b_early"})) << "children keep their order";
    }
}

// The sorts the proxy makes of its own (a new source, a changed row) read each row's text once, as a sort asked for
// by the header does, and a changed row sorts by its new text. A model that knows the places of its rows in the
// sort has none read at all.
TEST_F(SortFilter, TheProxysOwnSortsReadEachRowOnce)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    // Sorting is chosen before any rows exist, so the sort after `fill` is started by the proxy
    // and not by the header.
    Sort(0, Qt::AscendingOrder);
    constexpr int rows = 2000;
    QStringList texts;
    // 7919 and 2000 have no common factor, so the numbers 0 to 1999 each occur once in scattered
    // order: i = 1 gives 7919 % 2000 = 1919, "Row01919". Padding to five digits makes text order
    // equal number order.
    for (int i = 0; i < rows; ++i)
        texts.append(QStringLiteral("Row%1").arg(i * 7919 % rows, 5, 10, QLatin1Char('0')));
    auto fill = [&] {
        model->Reset([&] {
            model->ClearRows();
            for (const QString& text : texts)
                model->Add({text, "", ""});
        });
    };
    QStringList sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    model->DisplayCalls = 0;
    fill();
    // Asking for the row count makes the proxy build its order before the counter is read. `Shown`
    // reads texts itself and has to come after the counter check.
    ASSERT_EQ(proxy->rowCount(), rows);
    // Sorting 2000 rows takes roughly 2000 * 11 comparisons, so reading texts in each comparison
    // would exceed this limit many times over.
    EXPECT_LE(model->DisplayCalls, rows) << "texts read per comparison";
    EXPECT_EQ(Shown(), sorted);

    // The first row shown gets the last text: it moves to the end.
    const QModelIndex first = proxy->mapToSource(proxy->index(0, 0));
    // The text is changed behind the model's back, so the proxy learns of it only through the
    // notification on the next line. `first` is a source index and still names the same row after
    // the proxy has moved it.
    model->NodeOf(first)->Texts[0] = QStringLiteral("zzz");
    model->NotifyDataChanged(first, first);
    EXPECT_EQ(Shown().last(), QStringLiteral("zzz"));
    EXPECT_EQ(Shown().first(), sorted.value(1));

    // Places given by the model.
    model->PlacesColumn = 0;
    model->Places.clear();
    for (const QString& text : texts)
        model->Places.push_back(int(sorted.indexOf(text)));
    model->DisplayCalls = 0;
    fill();
    ASSERT_EQ(proxy->rowCount(), rows);
    EXPECT_EQ(model->DisplayCalls, 0);
    EXPECT_EQ(Shown(), sorted);
}

TEST_F(SortFilter, SourceFilesAndCodeProfileSortFirst)
{
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    // Ascending is the telling direction: "z" would be last by name. Descending makes sure that
    // the row put first is not moved to the end when the order is turned round.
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
    // Attached before the first change so that it sees every signal of the proxy. In fatal mode a
    // broken rule ends the program, which is why the test needs no expectations of its own.
    QAbstractItemModelTester tester(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    window->SetColumnFlags(0, COLUMN_FLAG_TEXT);
    window->SetColumnFlags(1, COLUMN_FLAG_NUMBER);
    model->Reset([&] {
        // Every fifth row has a child, so the tester also follows parents whose rows are filtered
        // and moved.
        for (int i = 0; i < 30; ++i) {
            auto* n = model->Add({QStringLiteral("item%1").arg(i), QString::number(i), ""}, nullptr, i);
            if (i % 5 == 0)
                model->Add({QStringLiteral("child%1").arg(i), "", ""}, n);
        }
    });
    Sort(0, Qt::DescendingOrder);
    // Keeps item1 and item10 to item19. The range set below then removes item1, and lifting the
    // text filter leaves the rows 5 to 25, so rows are both removed and inserted while sorted.
    proxy->SetColumnFilter(0, QStringLiteral("item1*"));
    Sort(1, Qt::AscendingOrder);
    proxy->SetColumnFilter(1, QStringLiteral("5-25"));
    proxy->SetColumnFilter(0, QStringLiteral("*"));
    // Empties the model while a range filter and a sort are still active; clearing and refiltering
    // then run on a proxy without rows.
    model->Reset([&] { model->ClearRows(); });
    proxy->ClearColumnFilters();
    proxy->Refilter();
    SUCCEED();
}
