// The table model base: identity hashes, role caches and their selectors, the roles answered through the
// owning window, item flags of inactive windows, edit and tool-tip texts, and Qt's model contract checked by
// QAbstractItemModelTester on flat and tree models, with and without owner, through resets.
#include "window_test_util.h"

#include "gui/framework/tooltip.h"

#include "foundation/textutil.h"

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace wintest;

namespace {

// Counts the warnings of Qt's model tester while alive.
class CTesterWarnings
{
public:
    // The message handler is process-wide and the counter is static, so at most one instance may
    // be alive at a time. The constructor starts the count at 0, and the destructor puts the
    // earlier handler back.
    CTesterWarnings()
    {
        s_Count = 0;
        s_Previous = qInstallMessageHandler(&CTesterWarnings::Handler);
    }
    ~CTesterWarnings() { qInstallMessageHandler(s_Previous); }
    int Count() const { return s_Count; }

private:
    // Receives Qt's messages while installed and passes none on to the earlier handler, so those
    // of other categories are dropped. The category can be null and is tested before the
    // comparison. Counted texts go to stderr to show which rule was broken.
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && QByteArray(context.category) == "qt.modeltest" && type >= QtWarningMsg) {
            ++s_Count;
            fprintf(stderr, "model tester: %s\n", qPrintable(text));
        }
    }
    static inline int s_Count = 0;
    static inline QtMessageHandler s_Previous = nullptr;
};

U32 H(const char* text) { return TextUtil::HashText(QLatin1String(text)); }

// Clears the rows first, so it can be called again on a filled model. Rows 0 and 2 both read "a"
// in column 0 and so share one identity hash. With tree set, c goes below the first a, and d below
// c.
void Fill(CTestModel* model, bool tree)
{
    model->Reset([&] {
        model->ClearRows();
        auto* a = model->Add({"a", "1", "x"}, nullptr, 1);
        model->Add({"b", "2", "y"}, nullptr, 2);
        model->Add({"a", "3", "z"}, nullptr, 3);
        if (tree) {
            auto* c = model->Add({"c", "4", ""}, a, 4);
            model->Add({"d", "5", ""}, c, 5);
        }
    });
}

} // namespace

TEST(TableModel, IdentityHashes)
{
    CTestModel model(nullptr, 3, false);
    Fill(&model, true);
    const QModelIndex a = model.index(0, 0);
    // A top-level item: the bare djb2 hash of its text (5381 x 33 + 97 for "a").
    EXPECT_EQ(model.GetItemHash(a), 177670u);
    EXPECT_EQ(a.data(ROLE_ITEM_HASH).toUInt(), 177670u);
    EXPECT_EQ(model.GetItemHash(model.index(0, 2)), 177670u) << "other columns use column 0";
    EXPECT_EQ(model.GetItemHash(QModelIndex()), 0u);
    // Deeper: 23 plus level x 31 x text hash, per level, in 32-bit arithmetic.
    const QModelIndex c = model.index(0, 0, a);
    // The item itself is level 1 and its parent level 2, so c adds 31 x H("c") and a adds 62 x
    // H("a"). A top-level item skips this formula and keeps its bare hash.
    EXPECT_EQ(model.GetItemHash(c), 23u + 1u * 31u * H("c") + 2u * 31u * H("a"));
    const QModelIndex d = model.index(0, 0, c);
    EXPECT_EQ(model.GetItemHash(d), 23u + 31u * H("d") + 62u * H("c") + 93u * H("a"));
}

TEST(TableModel, HashOfDeepItemTakesNearestHundredLevels)
{
    CTestModel model(nullptr, 1, false);
    QStringList texts;
    model.Reset([&] {
        CTestModel::Node* node = nullptr;
        for (int i = 0; i < 150; ++i) {
            texts.append(QStringLiteral("n%1").arg(i));
            node = model.Add({texts.last()}, node);
        }
    });
    QModelIndex deepest;
    for (QModelIndex i = model.index(0, 0); i.isValid(); i = model.index(0, 0, i))
        deepest = i;
    // Level 1 is the deepest item, n149, and level 100 is n50. The texts n0 to n49 do not count,
    // so items this deep that differ only up there get the same hash.
    U32 expected = 23;
    for (U32 level = 1; level <= 100; ++level)
        expected += level * 31u * TextUtil::HashText(texts[150 - int(level)]);
    EXPECT_EQ(model.GetItemHash(deepest), expected);
}

// Every row of a flat model carries the internal id 0; each must still get its own state, while rows with
// equal texts share it.
TEST(TableModel, FlatRowsHaveTheirOwnState)
{
    CTestModel model(nullptr, 3, true);
    Fill(&model, false);
    const QModelIndex a0 = model.index(0, 0), b = model.index(1, 0), a2 = model.index(2, 0);
    ASSERT_EQ(a0.internalId(), b.internalId());
    EXPECT_EQ(model.GetItemHash(a0), H("a"));
    EXPECT_EQ(model.GetItemHash(b), H("b"));
    EXPECT_EQ(model.GetItemHash(a2), H("a"));
    model.setData(b, 1, ROLE_CHANGE_STATE);
    model.setData(b, 47, ROLE_DISPLAY_FORMAT);
    EXPECT_EQ(b.data(ROLE_CHANGE_STATE).toInt(), 1);
    EXPECT_FALSE(a0.data(ROLE_CHANGE_STATE).isValid());
    EXPECT_FALSE(a2.data(ROLE_DISPLAY_FORMAT).isValid());
    // Rows 0 and 2 both hash to H("a"), and state is found by that hash, so a value written
    // through one row is read through the other.
    model.setData(a0, 16, ROLE_DISPLAY_FORMAT);
    EXPECT_EQ(a2.data(ROLE_DISPLAY_FORMAT).toInt(), 16) << "equal texts share their state";

    // Rows that move get their hashes again.
    model.Reset([&] {
        model.ClearRows();
        model.Add({"b"});
        model.Add({"a"});
    });
    // The state outlives the reset because it hangs on the hash and not on the row: b takes its
    // change state from row 1 to row 0, and a keeps its format of 16.
    EXPECT_EQ(model.index(0, 0).data(ROLE_CHANGE_STATE).toInt(), 1);
    EXPECT_EQ(model.index(1, 0).data(ROLE_DISPLAY_FORMAT).toInt(), 16);
}

TEST(TableModel, StoresRolesInTheirWidth)
{
    CTestModel model(nullptr, 3, true);
    Fill(&model, false);
    const QModelIndex a = model.index(0, 0);
    // The previous value keeps 64 bits.
    EXPECT_FALSE(model.setData(a, QVariant::fromValue(Q_UINT64_C(0x123456789ABC)), ROLE_PREV_VALUE));
    EXPECT_EQ(a.data(ROLE_PREV_VALUE).toULongLong(), Q_UINT64_C(0x123456789ABC));
    // Byte roles keep the low byte; storing returns false.
    EXPECT_FALSE(model.setData(a, 300, ROLE_CHANGE_STATE));
    EXPECT_EQ(a.data(ROLE_CHANGE_STATE).toInt(), 44);
    EXPECT_FALSE(model.setData(a, QStringLiteral("FLASH"), ROLE_MEMORY_ZONE));
    EXPECT_EQ(a.data(ROLE_MEMORY_ZONE).toString(), QStringLiteral("FLASH"));
    EXPECT_FALSE(model.setData(QModelIndex(), 1, ROLE_CHANGE_STATE));
    // Roles the base does not know stay invalid.
    EXPECT_FALSE(a.data(ROLE_SORT_VALUE_2).isValid());
    EXPECT_EQ(a.data(ROLE_HASH_TEXT).toString(), QStringLiteral("a"));
}

TEST(TableModel, RefreshRateAndZoneAreInherited)
{
    CTestModel model(nullptr, 1, false);
    model.Reset([&] {
        auto* a = model.Add({"a"});
        auto* b = model.Add({"b"}, a);
        model.Add({"c"}, b);
        model.Add({"top"});
    });
    const QModelIndex a = model.index(0, 0);
    const QModelIndex c = model.index(0, 0, model.index(0, 0, a));
    // The rate is set on a alone. c is two levels below, so the lookup has to go beyond the direct
    // parent; the item "top" has no ancestor with a rate and stays invalid.
    model.setData(a, 250, ROLE_REFRESH_RATE);
    model.setData(a, QStringLiteral("RAM"), ROLE_MEMORY_ZONE);
    EXPECT_EQ(c.data(ROLE_REFRESH_RATE).toInt(), 250);
    EXPECT_EQ(c.data(ROLE_MEMORY_ZONE).toString(), QStringLiteral("RAM"));
    EXPECT_FALSE(model.index(1, 0).data(ROLE_REFRESH_RATE).isValid());
}

TEST(TableModel, ClearCacheSelectors)
{
    CTestModel model(nullptr, 1, true);
    model.Reset([&] { model.Add({"a"}); });
    const QModelIndex a = model.index(0, 0);
    // Selector 0 empties all seven roles. The others stand for the role one below: 36 drops 35,
    // and 54 drops 53. Selectors 39 and 53 would mean 38 and 52, which are not among the roles
    // stored here, so nothing goes.
    const struct
    {
        int selector;
        std::vector<int> dropped;
    } cases[] = {
        {0, {35, 36, 47, 49, 50, 51, 53}},
        {36, {35}},
        {37, {36}},
        {48, {47}},
        {50, {49}},
        {51, {50}},
        {52, {51}},
        {54, {53}},
        {39, {}},
        {53, {}},
    };
    const int roles[] = {35, 36, 47, 49, 50, 51, 53};
    for (const auto& c : cases) {
        // The roles are stored again before each selector, so no case depends on what an earlier
        // one dropped. The zone is stored as text, the others as numbers.
        for (int role : roles)
            model.setData(a, role == ROLE_MEMORY_ZONE ? QVariant(QStringLiteral("z")) : QVariant(1), role);
        model.ClearCache(c.selector);
        for (int role : roles) {
            const bool dropped = std::find(c.dropped.begin(), c.dropped.end(), role) != c.dropped.end();
            EXPECT_EQ(a.data(role).isValid(), !dropped) << "selector " << c.selector << " role " << role;
        }
    }
}

TEST(TableModel, ItemRoleValuesFollowExpandedItems)
{
    CTestModel model(nullptr, 1, false);
    model.Reset([&] {
        auto* a = model.Add({"a"});
        auto* b = model.Add({"b"}, a);
        model.Add({"c"}, b);
        model.Add({"d"}, a);
    });
    const QModelIndex a = model.index(0, 0);
    const QModelIndex b = model.index(0, 0, a);
    const QModelIndex c = model.index(0, 0, b);
    const QModelIndex d = model.index(1, 0, a);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetItemRoleValue(a, ROLE_EXPANDED, 1, false, true);
    EXPECT_EQ(changed.count(), 0) << "the expanded state is written without a notification";
    // Into expanded items only: b is collapsed, so c keeps its state.
    for (const QModelIndex& i : {b, c, d})
        model.setData(i, 1, ROLE_UPDATE_STATE);
    // Goes from a into its children because a is expanded. b and d change from 1 to 0, which makes
    // two notifications; c lies below the collapsed b and is not reached.
    model.SetItemRoleValue(a, ROLE_UPDATE_STATE, 0, true, false);
    EXPECT_EQ(b.data(ROLE_UPDATE_STATE).toInt(), 0);
    EXPECT_EQ(d.data(ROLE_UPDATE_STATE).toInt(), 0);
    EXPECT_EQ(c.data(ROLE_UPDATE_STATE).toInt(), 1);
    EXPECT_EQ(changed.count(), 2);
    // An unchanged value notifies only for an update state of 1.
    changed.clear();
    // b already holds 0, so this write stays silent; c already holds 1 and is announced again,
    // which gives the count of one.
    model.SetItemRoleValue(b, ROLE_UPDATE_STATE, 0, false, true);
    model.SetItemRoleValue(c, ROLE_UPDATE_STATE, 1, false, true);
    EXPECT_EQ(changed.count(), 1);
    // Clearing an item's caches also goes into expanded descendants.
    model.setData(d, 16, ROLE_DISPLAY_FORMAT);
    // d is reached because its parent a is expanded; it need not be expanded itself. The expanded
    // state of a survives the call.
    model.ClearItemCaches(a, true, false);
    EXPECT_FALSE(d.data(ROLE_DISPLAY_FORMAT).isValid());
    EXPECT_TRUE(a.data(ROLE_EXPANDED).isValid());
}

TEST(TableModel, BackupOfRoleCaches)
{
    CTestModel model(nullptr, 1, true);
    model.Reset([&] { model.Add({"a"}); });
    const QModelIndex a = model.index(0, 0);
    model.setData(a, 16, ROLE_DISPLAY_FORMAT);
    model.setData(a, 100, ROLE_REFRESH_RATE);
    model.setData(a, 1, ROLE_CHANGE_STATE);
    model.BackupRoleCaches();
    // The backup has to be taken before this call. Afterwards the caches are empty, so what can be
    // read at the end comes from the backup.
    model.ClearCache(0);
    model.RestoreRoleCaches();
    EXPECT_EQ(a.data(ROLE_DISPLAY_FORMAT).toInt(), 16);
    EXPECT_EQ(a.data(ROLE_REFRESH_RATE).toInt(), 100);
    EXPECT_FALSE(a.data(ROLE_CHANGE_STATE).isValid()) << "only formats, refresh rates and zones are kept";
}

TEST(TableModel, EditTexts)
{
    // In these cases a quoted character in parentheses at the end is cut off together with them.
    // Other text with a pair of single quotes or with double quotes gives an empty edit text,
    // while a lone apostrophe or plain parentheses change nothing.
    const struct
    {
        const char* shown;
        const char* edit;
    } cases[] = {
        {"func('a')", "func"}, {"plain", "plain"}, {"it's", "it's"},
        {"a'b'c", ""},         {"say \"x\"", ""},  {"g(int) x", "g(int) x"},
    };
    CTestModel model(nullptr, 1, true);
    for (const auto& c : cases) {
        model.Reset([&] {
            model.ClearRows();
            model.Add({QString::fromLatin1(c.shown)});
        });
        EXPECT_EQ(model.index(0, 0).data(Qt::EditRole).toString(), QString::fromLatin1(c.edit)) << c.shown;
    }
}

TEST(TableModel, ToolTipOfARow)
{
    class CTipModel : public CTestModel
    {
    public:
        using CTestModel::CTestModel;
        QVariant data(const QModelIndex& index, int role) const override
        {
            if (role == ROLE_TIP_TITLE_COLUMN)
                return 0;
            if (role == ROLE_TIP_SKIP)
                return index.column() == 2 ? 1 : 0;
            return CTestModel::data(index, role);
        }
    };
    CTipModel model(nullptr, 4, true);
    model.Headers = QStringList{"Name", " Value ", "Hidden", "Empty"};
    model.Reset([&] { model.Add({"g_counter", " 42 ", "skip", "  "}); });
    // Asking for the tool-tip role does two things: it returns the title, here the text of column
    // 0 although the index is in column 3, and it fills the shared CToolTip. Labels and Values can
    // therefore be checked only after this call.
    EXPECT_EQ(model.index(0, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("g_counter"));
    CToolTip* tip = CToolTip::Instance();
    // Column 1 alone is left: column 0 is the title, column 2 is skipped, and column 3 is blank
    // once trimmed. The label and the value lose their outer spaces too.
    EXPECT_EQ(tip->Labels, QStringList{"Value"});
    EXPECT_EQ(tip->Values, QStringList{"42"});
}

TEST(TableModel, FlagsOfInactiveWindows)
{
    CTestModel ownerless(nullptr, 2, true);
    ownerless.Reset([&] { ownerless.Add({"a", "1"}); });
    EXPECT_EQ(ownerless.flags(ownerless.index(0, 0)), Qt::ItemIsEnabled);
    EXPECT_EQ(ownerless.flags(QModelIndex()), Qt::NoItemFlags);

    CTestModelWindow window(nullptr, true, false);
    CTestModel* model = window.Model;
    model->Reset([&] {
        model->Add({"a", "1", ""});
        model->Add({"edit", "", ""});
    });
    window.SetColumnOptionFlag(1, true);
    window.SetActive(true);
    EXPECT_EQ(int(model->flags(model->index(0, 1))), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_EQ(int(model->flags(model->index(0, 0))), Qt::ItemIsEnabled);
    EXPECT_EQ(model->index(0, 0).data(ROLE_INACTIVE).toInt(), 0);
    // Column 0 has no edit option, so the editable flag of row 1 comes from the edit row alone.
    window.SetEditRow(true);
    EXPECT_TRUE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable) << "the edit row";
    window.SetActive(false);
    // In an inactive window, column 1 loses the editable flag despite its option and gets
    // ITEM_INACTIVE instead.
    EXPECT_EQ(int(model->flags(model->index(0, 1))), Qt::ItemIsEnabled | ITEM_INACTIVE);
    EXPECT_EQ(model->index(0, 0).data(ROLE_INACTIVE).toInt(), 1);
}

TEST(TableModel, RolesAnsweredThroughTheOwner)
{
    CTestModelWindow window(nullptr, true, false);
    CTestModel* model = window.Model;
    model->Reset([&] { model->Add({"a", "1", "x"}); });
    window.SetColumnFlags(1, COLUMN_FLAG_DEC);
    window.SetColumnFlags(2, COLUMN_FLAG_HEX);
    // 130 is Qt::AlignRight (2) plus Qt::AlignVCenter (128). Column 0 was given no number flags
    // and answers with an invalid value.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(model->index(0, 1).data(Qt::TextAlignmentRole).toInt(), 130) << "cells align like their header";
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    // The flags read back are wider than those set: a decimal column is also marked as a number.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, ROLE_COLUMN_FLAGS).toInt(), COLUMN_FLAG_DEC | COLUMN_FLAG_NUMBER);
    EXPECT_EQ(model->headerData(2, Qt::Horizontal, ROLE_DISPLAY_FORMAT).toInt(), 16);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(), 0);
    EXPECT_EQ(model->index(0, 0).data(Qt::SizeHintRole).toSize().height(), window.GetRowHeight());
    EXPECT_EQ(model->index(0, 1).data(Qt::FontRole).value<QFont>(), window.GetColumnFont(1));
}

TEST(TableModel, PassesQtModelTester)
{
    for (bool flat : {true, false}) {
        for (bool owned : {false, true}) {
            SCOPED_TRACE(testing::Message() << "flat " << flat << " owned " << owned);
            // Declared before the window, the model and the tester, so its handler is in place
            // before they exist and is removed after they are gone.
            CTesterWarnings warnings;
            std::unique_ptr<CTestModelWindow> window;
            std::unique_ptr<CTestModel> own;
            CTestModel* model;
            if (owned) {
                window = std::make_unique<CTestModelWindow>(nullptr, flat, false);
                window->resize(400, 300);
                window->show();
                model = window->Model;
            } else {
                own = std::make_unique<CTestModel>(nullptr, 3, flat);
                model = own.get();
            }
            // In Warning mode the tester logs a broken rule instead of ending the run, so the test
            // learns of it only through the counter. It attaches before the first fill and so
            // follows the resets below.
            QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
            Fill(model, !flat);
            model->setData(model->index(0, 0), 1, ROLE_CHANGE_STATE);
            // Fills over existing rows with role state already stored; after Clear() the next fill
            // starts from an empty model.
            Fill(model, !flat);
            model->Clear();
            Fill(model, !flat);
            model->Refresh();
            // Qt's tester demands valid indexes in dataChanged(), so the model must not pass this
            // invalid pair on unchanged.
            model->NotifyDataChanged(QModelIndex(), QModelIndex());
            EXPECT_EQ(warnings.Count(), 0);
        }
    }
}
