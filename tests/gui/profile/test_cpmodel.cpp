// The code profile model on the demo program: structure under QAbstractItemModelTester while items are
// completed and counters change, counters against the stored per-instruction values, texts, load, the
// unaccounted fetches, sort keys and the filtered block.
#include "profile_fixture.h"

#include "foundation/numfmt.h"
#include "gui/framework/tooltip.h"
#include "gui/profile/codeprofiledatamodel.h"
#include "gui/profile/cpstats.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks the code profile model against the demo program, with expected values taken from its
// symbol and disassembly listings instead of from the model. The suite opens the program once and
// shares the function symbols and instruction addresses through static members, while the counters
// live in CPStats and are reset before a test runs. A typical test rebuilds a model, stores fetch
// counts through the helper, has the metrics recomputed, and then compares items, column texts and
// roles with the sums the helper returned. Changed counters reach the items only after that
// recomputation, so the order matters.
class CPModel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        // The result is stored, not asserted here, so that SetUp can report it in each test
        // together with the error text.
        s_Open = proftest::OpenProgram(proftest::FirmwarePath("demo.elf"), &error);
        s_Error = error;
        s_Syms = proftest::NmFunctions(proftest::FirmwarePath("demo.elf"));
        s_Insts.clear(); // a repeated run sets the suite up again
        for (const auto& i : proftest::ObjdumpInsts(proftest::FirmwarePath("demo.elf")))
            s_Insts.push_back(i.Addr);
    }
    static void TearDownTestSuite() { proftest::CloseProgram(); }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test looks up
        // symbols of a program that did not open.
        ASSERT_TRUE(s_Open) << s_Error;
        CPStats::Reset();
    }
    // Every instruction of the function fetched n times (U64 per halfword slot, as the probe answers).
    static U64 Fetch(const char* func, U64 n)
    {
        // at() throws for an unknown name, so a function missing from the demo program fails the
        // test instead of giving a sum of 0.
        const proftest::NM_SYM f = s_Syms.at(func);
        U64 sum = 0;
        // The range is half open: an instruction at Addr + Size already belongs to whatever
        // follows the function.
        for (U32 a : s_Insts)
            if (a >= f.Addr && a < f.Addr + f.Size) {
                const U64 v = n;
                const U64 z = 0;
                // One slot is written per instruction, at its start address. The total passed in
                // grows by n with each call, so it keeps step with the stored counts; the
                // unaccounted fetches depend on that. With the second value at 0, the tests expect
                // executions to equal fetches.
                CPStats::StoreInstStats(a, 1, CPStats::TotalFetchCount + n, 0, &v, &z);
                sum += n;
            }
        // The sum is n times the number of instructions: 10 instructions fetched 3 times give 30.
        return sum;
    }
    static const CP_ITEM* Child(const CP_ITEM& parent, const QString& name)
    {
        // Only direct children are searched, so a function is found under the root only while the
        // tree is not grouped by file. The pointer leads into the parent's list and is good only
        // until the tree is rebuilt.
        for (const CP_ITEM& c : parent.Children)
            if (c.Name == name)
                return &c;
        return nullptr;
    }
    static bool s_Open;
    static std::string s_Error;
    static std::map<std::string, proftest::NM_SYM> s_Syms;
    static std::vector<U32> s_Insts;
};

bool CPModel::s_Open = false;
std::string CPModel::s_Error;
std::map<std::string, proftest::NM_SYM> CPModel::s_Syms;
std::vector<U32> CPModel::s_Insts;

} // namespace

TEST_F(CPModel, StaysConsistentWhileItemsAreCompletedAndCountersChange)
{
    CCodeProfileDataModel model;
    // The tester follows the model's signals and ends the run at the first inconsistency, so most
    // steps below need no check of their own. It is attached before the first rebuild to see that
    // too, and declared after the model so that it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetOption(CP_MODEL_GROUP_BY_FILE, true);
    model.Rebuild(true, false);
    ASSERT_GT(model.rowCount(), 1);
    // Complete every file item and every function below it, as expanding does.
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex file = model.index(r, 0);
        model.CompleteItem(file, true);
        // The row count is read after the file item was completed, so functions that only appear
        // through completion are visited as well.
        for (int f = 0; f < model.rowCount(file); ++f)
            model.CompleteItem(model.index(f, 0, file), true);
    }
    // The returned sum is not needed; the call only gives the metrics something to change while
    // the tester watches.
    Fetch("clamp", 3);
    model.UpdateMetrics(model.GetRootItem());
    model.NotifyAllDataChanged();
    // Switching the grouping replaces the structure under the attached tester. Functions then
    // stand at the top level, hence the larger row count expected next.
    model.SetOption(CP_MODEL_GROUP_BY_FILE, false);
    EXPECT_GT(model.rowCount(), 10);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(CPModel, CountersTextsAndLoadFollowTheStoredCounters)
{
    CCodeProfileDataModel model;
    model.Rebuild(false, false);
    const U64 clamp = Fetch("clamp", 3);
    const U64 addOp = Fetch("add_op", 1);
    // Fetches outside every function: the unaccounted item takes them.
    const U64 outside = 7;
    // Only the total rises and no instruction gets a count, so the difference of 7 can show up
    // nowhere but in the unaccounted item.
    CPStats::TotalFetchCount += outside;
    model.UpdateMetrics(model.GetRootItem());
    const CP_ITEM& root = model.GetRootItem();
    const CP_ITEM* c = Child(root, QStringLiteral("clamp"));
    const CP_ITEM* a = Child(root, QStringLiteral("add_op"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(c->Stats.FetchCount, clamp);
    EXPECT_EQ(c->Stats.ExecCount, clamp);
    EXPECT_EQ(c->Stats.RunCount, 3u) << "fetches of the entry instruction";
    // The helper stores 0 as the second value, so a conditional instruction is seen one way only
    // and must not count as covered. The expected number is therefore that of the unconditional
    // instructions inside the item's range.
    U64 unconditional = 0;
    for (U32 addr : s_Insts)
        if (addr >= c->Range.Addr && addr < c->Range.Addr + c->Range.NumBytes && !CPStats::IsCondInst(addr))
            ++unconditional;
    EXPECT_EQ(c->Stats.NumCoveredInsts, unconditional) << "conditional ones were never seen both ways";
    EXPECT_EQ(root.Stats.FetchCount, clamp + addOp + outside);
    const CP_ITEM& unaccounted = root.Children.last();
    EXPECT_EQ(unaccounted.Kind, CP_ITEM_UNACCOUNTED);
    EXPECT_EQ(unaccounted.Stats.FetchCount, outside);
    EXPECT_FLOAT_EQ(root.Stats.Load, 100.0f);
    // The load is a share of all fetches, including the unaccounted ones. With 30 for clamp, 3 for
    // add_op and 7 outside, clamp would have 30 / 40 = 75%.
    EXPECT_FLOAT_EQ(c->Stats.Load, float(clamp) / float(clamp + addOp + outside) * 100.0f);

    // Texts of the columns.
    const QModelIndex ci = model.GetIndex(c);
    EXPECT_EQ(model.data(ci.siblingAtColumn(CP_COLUMN_FETCH_COUNT)).toString(), TextUtil::FormatU64(clamp, true));
    EXPECT_EQ(model.data(ci.siblingAtColumn(CP_COLUMN_RUN_COUNT)).toString(), QStringLiteral("3"));
    // The column shows the filtered block. No filter is set here, so it agrees with the unfiltered
    // load checked above.
    EXPECT_EQ(model.data(ci.siblingAtColumn(CP_COLUMN_LOAD)).toString(),
              TextUtil::FormatPercent(c->FilteredStats.Load, 2));
    const QString cov = model.data(ci.siblingAtColumn(CP_COLUMN_INST_COVERAGE)).toString();
    // Only the tail is compared, such as "(12/20)" for 12 covered of 20 instructions; the
    // percentage before it is left open.
    EXPECT_TRUE(cov.endsWith(QStringLiteral("(%1/%2)").arg(c->Stats.NumCoveredInsts).arg(c->Stats.NumInsts)))
        << cov.toStdString();
    const QModelIndex ui = model.GetIndex(&unaccounted);
    EXPECT_EQ(model.data(ui.siblingAtColumn(CP_COLUMN_RUN_COUNT)).toString(), QStringLiteral("N/A"));
    EXPECT_EQ(model.data(ui.siblingAtColumn(CP_COLUMN_INST_COVERAGE)).toString(), QStringLiteral("  N/A"));
    EXPECT_EQ(model.data(ui.siblingAtColumn(CP_COLUMN_SRC_COVERAGE)).toString(), QStringLiteral("  N/A"));
    EXPECT_EQ(model.headerData(CP_COLUMN_INST_COVERAGE, Qt::Horizontal).toString(), QStringLiteral("Inst. Coverage"));

    // A line item reads "line: source text"; an instruction its address and disassembly.
    const CP_ITEM& line = c->Children.last();
    ASSERT_EQ(line.Kind, CP_ITEM_LINE);
    const QString lineText = model.data(model.GetIndex(&line)).toString();
    // Without the source text (no source viewer here) the line number alone.
    EXPECT_TRUE(lineText == QString::number(line.SrcLoc.Line) ||
                lineText.startsWith(QString::number(line.SrcLoc.Line) + QStringLiteral(": ")))
        << lineText.toStdString();
    EXPECT_EQ(model.data(model.GetIndex(&line), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 1));
    const CP_ITEM& inst = line.Children.first();
    const QString instText = model.data(model.GetIndex(&inst)).toString();
    EXPECT_TRUE(instText.startsWith(TextUtil::FormatHex(inst.Range.Addr, 8, false, true) + QStringLiteral("  ")))
        << instText.toStdString();
    // The tool tip lists the other columns; its title is the item's display name, the key of the filter
    // commands ("file:line" for a line), not the shown text.
    model.data(model.GetIndex(&line), Qt::ToolTipRole);
    // Asking for the tool tip role works by side effect: the model fills the shared tool tip
    // object, and the returned value is ignored.
    EXPECT_EQ(CToolTip::Instance()->GetText(), line.GetDisplayName());
    EXPECT_NE(CToolTip::Instance()->GetText(), lineText);
    EXPECT_TRUE(CToolTip::Instance()->Labels.contains(QStringLiteral("Fetch Count"))) << "the other columns";

    // Parent-relative load: a line's share of its function.
    model.SetOption(CP_MODEL_PARENT_RELATIVE_LOAD, true);
    // Both references still point into the tree, so this relies on the option recomputing loads in
    // place without a rebuild. A line with 6 of its function's 30 fetches now shows 20%, while the
    // root has no parent and stays at 100%.
    EXPECT_FLOAT_EQ(line.Stats.Load, float(line.Stats.FetchCount) / float(c->Stats.FetchCount) * 100.0f);
    EXPECT_FLOAT_EQ(model.GetRootItem().Stats.Load, 100.0f);
}

TEST_F(CPModel, SortKeysKeepLinesInOrderAndSpecialItemsLast)
{
    CCodeProfileDataModel model;
    model.SetOption(CP_MODEL_GROUP_BY_FILE, true);
    model.Rebuild(false, false);
    const CP_ITEM& root = model.GetRootItem();
    // The row before the last holds [NoSource] only if the program has such code, so its kind is
    // tested before its keys are.
    const QModelIndex noSource = model.index(root.Children.size() - 2, 0);
    const QModelIndex unaccounted = model.index(root.Children.size() - 1, 0);
    EXPECT_EQ(model.data(unaccounted, ROLE_SORT_FIRST).toInt(), 0);
    // The negative keys lie below any real percentage, and -4 against -3 keeps [Unaccounted] and
    // [NoSource] apart.
    EXPECT_EQ(model.data(unaccounted.siblingAtColumn(CP_COLUMN_SRC_COVERAGE), ROLE_SORT_VALUE_2).toDouble(), -4.0);
    if (root.Children[root.Children.size() - 2].Kind == CP_ITEM_NO_SOURCE) {
        EXPECT_EQ(model.data(noSource, ROLE_SORT_FIRST).toInt(), 0);
        EXPECT_EQ(model.data(noSource.siblingAtColumn(CP_COLUMN_LOAD), ROLE_SORT_VALUE_2).toDouble(), -3.0);
    }
    const QModelIndex file = model.index(0, 0);
    EXPECT_EQ(model.data(file, ROLE_SORT_FIRST).toInt(), 1);
    EXPECT_FALSE(model.data(file, ROLE_SORT_VALUE).isValid()) << "files sort by name in the first column";
    // Line keys ascend by line number without a window (ascending order).
    std::function<const CP_ITEM*(const CP_ITEM&)> firstFunc = [&](const CP_ITEM& i) -> const CP_ITEM* {
        for (const CP_ITEM& c : i.Children) {
            // A depth-first search for a function with at least two children, because a single
            // line would prove nothing about the order.
            if (c.Kind == CP_ITEM_FUNCTION && c.Children.size() > 1)
                return &c;
            if (const CP_ITEM* f = firstFunc(c))
                return f;
        }
        return nullptr;
    };
    const CP_ITEM* f = firstFunc(root);
    ASSERT_NE(f, nullptr);
    const QModelIndex fi = model.GetIndex(f);
    uint last = 0;
    for (int r = 0; r < model.rowCount(fi); ++r) {
        const QModelIndex li = model.index(r, 0, fi);
        if (model.GetItem(li)->Kind != CP_ITEM_LINE)
            continue;
        const uint key = model.data(li, ROLE_SORT_VALUE).toUInt();
        // Equal neighbouring keys are accepted; only a step backwards fails. Children that are not
        // lines were skipped and leave the last key alone.
        EXPECT_GE(key, last);
        last = key;
    }
    // Check boxes in the coverage and load columns of shown items only.
    EXPECT_TRUE(model.flags(fi.siblingAtColumn(CP_COLUMN_LOAD)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(fi.siblingAtColumn(CP_COLUMN_INST_COVERAGE)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(fi.siblingAtColumn(CP_COLUMN_FETCH_COUNT)) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.data(fi.siblingAtColumn(CP_COLUMN_LOAD), Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

TEST_F(CPModel, ExcludedItemsLeaveTheFilteredBlock)
{
    CCodeProfileDataModel model;
    model.Rebuild(false, false);
    const U64 clamp = Fetch("clamp", 2);
    const U64 addOp = Fetch("add_op", 1);
    CP_ITEM& root = model.GetRootItem();
    CP_ITEM* c = nullptr;
    for (CP_ITEM& i : root.Children)
        if (i.Name == QLatin1String("clamp"))
            c = &i;
    ASSERT_NE(c, nullptr);
    // The hashes go straight into the exclusion sets, past the filter commands, so nothing is
    // recomputed by itself. The sizes and the metrics are therefore updated by hand before
    // anything is compared.
    model.LoadFilters.Excluded.insert(c->GetHash(), true);
    model.CovFilters.Excluded.insert(c->GetHash(), true);
    model.UpdateItemSizes(root, true);
    model.UpdateMetrics(root);
    EXPECT_EQ(root.Stats.FetchCount, clamp + addOp);
    EXPECT_EQ(root.FilteredStats.FetchCount, addOp);
    EXPECT_EQ(c->FilteredStats.NumInsts, 0u);
    // The run count is the same in both blocks even for an excluded function, unlike its
    // instruction count, which drops to 0.
    EXPECT_EQ(c->Stats.RunCount, c->FilteredStats.RunCount);
    const QModelIndex ci = model.GetIndex(c);
    EXPECT_TRUE(model.data(ci.siblingAtColumn(CP_COLUMN_LOAD)).toString().isEmpty());
    EXPECT_TRUE(model.data(ci.siblingAtColumn(CP_COLUMN_INST_COVERAGE)).toString().isEmpty());
    EXPECT_EQ(model.data(ci.siblingAtColumn(CP_COLUMN_LOAD), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(model.data(ci.siblingAtColumn(CP_COLUMN_FETCH_COUNT)).toString().isEmpty()) << "fetches unfiltered";
}

TEST_F(CPModel, CodeRangesSkipBadRangesAndMergeNeighbours)
{
    CCodeProfileDataModel model;
    // The first range ends at 0x30000010 and the second starts 0x200 = 512 bytes later, exactly at
    // the merge limit. The others are address 0, a range that runs past the 32-bit end, and one a
    // single byte above the size limit.
    model.SetExtraRanges(1, {CAddrRange(0x30000000, 0x10), CAddrRange(0x30000210, 0x10), CAddrRange(0, 8),
                             CAddrRange(0xFFFFFFFFu, 4), CAddrRange(0x40000000, 1000001)});
    model.UpdateCodeRanges();
    const QAddrRanges& ranges = model.GetCodeRanges();
    bool merged = false;
    for (const CAddrRange& r : ranges) {
        EXPECT_NE(r.Addr, 0u);
        EXPECT_NE(r.Addr, 0x40000000u) << "above 1,000,000 bytes";
        // The merged range keeps the first start and reaches the second end: 0x210 + 0x10 = 0x220
        // bytes.
        if (r.Addr == 0x30000000)
            merged = r.NumBytes == 0x220;
    }
    EXPECT_TRUE(merged) << "ranges within 512 bytes merge";
    // The key folds the upper bits into the lower ones: 0x80000001 >> 31 is 1, so the expected key
    // is 0x80000000.
    EXPECT_EQ(CCodeProfileDataModel::GetOwnerKey(reinterpret_cast<void*>(quintptr(0x80000001ull))),
              0x80000001ull ^ (0x80000001ull >> 31));
}
