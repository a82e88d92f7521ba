// The code profile filters: the text syntax, rules applied to a small fixed tree (wildcards, address rules
// that only reach their function, include clearing the direct parent), check states, the lists of excluded
// items, and a filter command that arrives while a rule list is being applied.
#include "gui/profile/codeprofiledatamodel.h"
#include "gui/profile/cpfiltertext.h"

#include "symbols/symstate.h"

#include <QMutexLocker>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr U32 kMain = 100, kHex = 101;

CP_ITEM Inst(U32 addr, U32 file, U32 line)
{
    CP_ITEM item;
    item.Kind = CP_ITEM_INSTRUCTION;
    item.Name = QStringLiteral(" %1").arg(addr, 8, 16, QLatin1Char('0'));
    item.Range = CAddrRange{addr, 2};
    item.SrcLoc = CSrcLoc(file, line);
    return item;
}

CP_ITEM Line(U32 file, U32 line, std::initializer_list<U32> addrs)
{
    CP_ITEM item;
    item.Kind = CP_ITEM_LINE;
    item.Name = QString::number(line);
    item.SrcLoc = CSrcLoc(file, line);
    for (U32 a : addrs) {
        item.CodeRanges.append(CAddrRange{a, 2});
        item.Children.append(Inst(a, file, line));
    }
    return item;
}

CP_ITEM Func(U64 handle, const QString& name, U32 addr, U32 size, std::initializer_list<CP_ITEM> lines)
{
    CP_ITEM item;
    item.Kind = CP_ITEM_FUNCTION;
    item.Name = name;
    item.SymHandle = handle;
    item.Range = CAddrRange{addr, size};
    for (const CP_ITEM& l : lines)
        item.Children.append(l);
    return item;
}

CP_ITEM File(U32 index, const QString& name, std::initializer_list<CP_ITEM> funcs)
{
    CP_ITEM item;
    item.Kind = CP_ITEM_FILE;
    item.Name = name;
    item.FileIndex = I32(index);
    item.SrcLoc = CSrcLoc(index, 0);
    for (const CP_ITEM& f : funcs)
        item.Children.append(f);
    return item;
}

// main.c: main [0x1000, 0x1010) with lines 10 (0x1000, 0x1002) and 11 (0x1004), helper [0x1010, 0x1018) with
// line 20 (0x1010); BEEF (a file whose name reads as hexadecimal): cafe [0x2000, 0x2004); [Unaccounted].
CP_ITEM MakeTree()
{
    CP_ITEM root;
    root.Kind = CP_ITEM_ROOT;
    root.Children.append(File(kMain, QStringLiteral("main.c"),
                              {Func(0x10, QStringLiteral("main"), 0x1000, 0x10,
                                    {Line(kMain, 10, {0x1000, 0x1002}), Line(kMain, 11, {0x1004})}),
                               Func(0x11, QStringLiteral("helper"), 0x1010, 0x8, {Line(kMain, 20, {0x1010})})}));
    root.Children.append(File(kHex, QStringLiteral("BEEF"),
                              {Func(0x12, QStringLiteral("cafe"), 0x2000, 0x4, {Line(kHex, 1, {0x2000})})}));
    CP_ITEM unaccounted;
    unaccounted.Kind = CP_ITEM_UNACCOUNTED;
    unaccounted.Name = QStringLiteral("[Unaccounted]");
    unaccounted.SymHandle = 6;
    root.Children.append(unaccounted);
    root.RelinkChildren();
    return root;
}

class CodeProfileFilters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            QMutexLocker lock(&SymModelLock);
            m_SavedPaths = FilePathByIndex;
            m_SavedReady = bSymModelReady;
            FilePathByIndex = {{kMain, QStringLiteral("/src/main.c")}, {kHex, QStringLiteral("/src/BEEF")}};
            bSymModelReady = 1;
        }
        m_Model.SetRootItem(MakeTree());
    }
    void TearDown() override
    {
        // Whatever program another test loaded stays as it was.
        QMutexLocker lock(&SymModelLock);
        FilePathByIndex = m_SavedPaths;
        bSymModelReady = m_SavedReady;
    }
    QHash<U32, QString> m_SavedPaths;
    U8 m_SavedReady = 0;

    // The item by its path of display names from the root.
    CP_ITEM& Item(std::initializer_list<const char*> path)
    {
        CP_ITEM* item = &m_Model.GetRootItem();
        for (const char* name : path) {
            CP_ITEM* next = nullptr;
            for (CP_ITEM& c : item->Children)
                if (c.GetDisplayName() == QLatin1String(name))
                    next = &c;
            EXPECT_TRUE(next) << name;
            if (!next)
                return m_Model.GetRootItem();
            item = next;
        }
        return *item;
    }
    int State(std::initializer_list<const char*> path, int type)
    {
        return Item(path).GetFilterCheckState(m_Model.GetFilterSet(type));
    }
    QStringList Excluded(int type)
    {
        CP_ITEM list;
        m_Model.GetExcludedItems(list, type);
        QStringList names;
        for (const CP_ITEM& c : list.Children)
            names << c.GetDisplayName();
        return names;
    }

    CCodeProfileDataModel m_Model;
};

TEST(CodeProfileFilterText, Syntax)
{
    struct CASE
    {
        const char* name;
        const char* text;
        bool match;
    };
    const CASE cases[] = {
        {"main", "*", true},          {"", "*", true},
        {"main", "**", true},                                  // the empty middle
        {"main", "*ai*", true},       {"main", "*AI*", false}, // case-sensitive
        {"main.c", "*.c", true},      {"main.h", "*.c", false},
        {"main.c", "main*", true},    {"xmain.c", "main*", false},
        {"main", "main", true},       {"main", "mai", false},
        {"maixn", "mai*n", false}, // a star inside is no wildcard
        {"0x00001000", "1000", true}, {"0x00001000", "0X1000", true},
        {"BEEF", "0xbeef", true},     {"beef", "BEEF", true},
        {"0", "0x0", true},           {"x", "0x", false},
        {"100000000", "0", false},                              // beyond 32 bits: text equality only
        {"0x", "0x", true},           {" 1000", "1000", false}, // no blanks around a number
    };
    for (const CASE& c : cases)
        EXPECT_EQ(CPFilter_MatchText(QString::fromUtf8(c.name), QString::fromUtf8(c.text)), c.match)
            << c.name << " / " << c.text;

    EXPECT_EQ(CPFilter_ResolveAddr(QStringLiteral("0x1002")), 0x1002u);
    EXPECT_EQ(CPFilter_ResolveAddr(QStringLiteral("FFFFFFFF00000000")), 0xFFFFFFFF00000000ull);
    EXPECT_EQ(CPFilter_ResolveAddr(QStringLiteral("1FFFFFFFF00000000")), CP_FILTER_NO_ADDR);
    EXPECT_EQ(CPFilter_ResolveAddr(QStringLiteral("*main*")), CP_FILTER_NO_ADDR);
    EXPECT_EQ(CPFilter_ResolveAddr(QString()), CP_FILTER_NO_ADDR);
}

TEST_F(CodeProfileFilters, StarExcludesAllAndIncludeClearsTheDirectParentOnly)
{
    m_Model.AddFilters({QStringLiteral("*")}, false, CP_FILTER_COVERAGE);
    EXPECT_EQ(State({"main.c"}, CP_FILTER_COVERAGE), 0);
    EXPECT_EQ(State({"main.c", "main", "main.c:10", "0x00001002"}, CP_FILTER_COVERAGE), 0);
    EXPECT_EQ(State({"[Unaccounted]"}, CP_FILTER_COVERAGE), 0);
    EXPECT_EQ(State({"main.c"}, CP_FILTER_LOAD), 2) << "the load filter is independent";

    m_Model.AddFilters({QStringLiteral("helper")}, true, CP_FILTER_COVERAGE);
    EXPECT_EQ(State({"main.c", "helper"}, CP_FILTER_COVERAGE), 2);
    EXPECT_EQ(State({"main.c", "helper", "main.c:20", "0x00001010"}, CP_FILTER_COVERAGE), 2);
    EXPECT_EQ(State({"main.c"}, CP_FILTER_COVERAGE), 1) << "main's leaves are still excluded";
    EXPECT_EQ(State({"main.c", "main"}, CP_FILTER_COVERAGE), 0);
    EXPECT_TRUE(m_Model.IsExcluded(m_Model.GetRootItem(), CP_FILTER_COVERAGE)) << "no higher ancestor";
    EXPECT_EQ(m_Model.GetFilterSet(CP_FILTER_COVERAGE).Rules.size(), 2);

    // A second "*" restarts the list but keeps what is excluded.
    m_Model.AddFilters({QStringLiteral("*")}, true, CP_FILTER_COVERAGE);
    EXPECT_EQ(m_Model.GetFilterSet(CP_FILTER_COVERAGE).Rules.size(), 1);
    EXPECT_EQ(State({"main.c"}, CP_FILTER_COVERAGE), 2);

    m_Model.AddFilters({QStringLiteral("**")}, false, CP_FILTER_LOAD);
    EXPECT_EQ(State({"BEEF", "cafe"}, CP_FILTER_LOAD), 0);
    m_Model.RemoveAllFilters();
    EXPECT_TRUE(m_Model.GetFilterSet(CP_FILTER_LOAD).Rules.isEmpty());
    EXPECT_TRUE(m_Model.GetFilterSet(CP_FILTER_LOAD).Excluded.isEmpty());
    EXPECT_TRUE(Excluded(CP_FILTER_LOAD).isEmpty());
}

TEST_F(CodeProfileFilters, AnAddressRuleReachesOnlyTheFunctionThatHoldsIt)
{
    // An instruction by its address: its line stays, partly checked.
    m_Model.AddFilters({QStringLiteral("0x1002")}, false, CP_FILTER_COVERAGE);
    EXPECT_EQ(State({"main.c", "main", "main.c:10", "0x00001002"}, CP_FILTER_COVERAGE), 0);
    EXPECT_EQ(State({"main.c", "main", "main.c:10", "0x00001000"}, CP_FILTER_COVERAGE), 2);
    EXPECT_EQ(State({"main.c", "main", "main.c:10"}, CP_FILTER_COVERAGE), 1);
    EXPECT_EQ(Item({"main.c", "main", "main.c:10"}).FilteredStats.NumInsts, 1u);
    EXPECT_EQ(Excluded(CP_FILTER_COVERAGE), QStringList{QStringLiteral("0x00001002")});

    // A text that reads as hexadecimal is an address: the file named BEEF matches it by value, the function
    // "cafe" does not match its own name, because 0xCAFE lies outside it.
    m_Model.AddFilters({QStringLiteral("beef"), QStringLiteral("cafe")}, false, CP_FILTER_LOAD);
    EXPECT_EQ(Excluded(CP_FILTER_LOAD), QStringList{QStringLiteral("BEEF")});
    m_Model.AddFilters({QStringLiteral("cafe")}, true, CP_FILTER_LOAD);
    EXPECT_EQ(State({"BEEF", "cafe"}, CP_FILTER_LOAD), 0) << "the include does not reach it either";

    // A source line by its location text.
    m_Model.AddFilters({QStringLiteral("main.c:20")}, false, CP_FILTER_LOAD);
    EXPECT_EQ(State({"main.c", "helper"}, CP_FILTER_LOAD), 1);
    EXPECT_EQ(Excluded(CP_FILTER_LOAD), (QStringList{QStringLiteral("BEEF"), QStringLiteral("main.c:20")}));
}

TEST_F(CodeProfileFilters, ExcludedListsAreTopmostItemsSortedByKind)
{
    m_Model.AddFilters(
        {QStringLiteral("main.c:11"), QStringLiteral("helper"), QStringLiteral("BEEF"), QStringLiteral("0x1000")},
        false, CP_FILTER_LOAD);
    // Files, then functions, then lines, then instructions; the subtree of an excluded item is not listed.
    EXPECT_EQ(Excluded(CP_FILTER_LOAD), (QStringList{QStringLiteral("BEEF"), QStringLiteral("helper"),
                                                     QStringLiteral("main.c:11"), QStringLiteral("0x00001000")}));
    // Everything excluded: the top-level items stand for it ([Unaccounted] is no row of the list).
    m_Model.AddFilters({QStringLiteral("*")}, false, CP_FILTER_COVERAGE);
    EXPECT_EQ(Excluded(CP_FILTER_COVERAGE), (QStringList{QStringLiteral("BEEF"), QStringLiteral("main.c")}));
}

TEST_F(CodeProfileFilters, ACommandDuringAnApplicationWaitsForItsEnd)
{
    // Applied in order, the last rule excludes main.c with helper in it.
    CCodeProfileDataModel reference;
    reference.SetRootItem(MakeTree());
    reference.AddFilters({QStringLiteral("main.c")}, false, CP_FILTER_COVERAGE);
    reference.AddFilters({QStringLiteral("helper")}, true, CP_FILTER_COVERAGE);
    reference.AddFilters({QStringLiteral("main.c")}, false, CP_FILTER_COVERAGE);
    ASSERT_TRUE(reference.IsExcluded(reference.GetRootItem().Children[0].Children[1], CP_FILTER_COVERAGE));

    // Here the third command arrives while the second application lets events run after its first rule.
    m_Model.AddFilters({QStringLiteral("main.c")}, false, CP_FILTER_COVERAGE);
    int arrived = 0;
    QTimer::singleShot(0, &m_Model, [&] {
        ++arrived;
        m_Model.AddFilters({QStringLiteral("main.c")}, false, CP_FILTER_COVERAGE);
    });
    m_Model.AddFilters({QStringLiteral("helper")}, true, CP_FILTER_COVERAGE);
    ASSERT_EQ(arrived, 1);
    EXPECT_EQ(m_Model.GetFilterSet(CP_FILTER_COVERAGE).Rules.size(), 3);
    EXPECT_EQ(m_Model.GetFilterSet(CP_FILTER_COVERAGE).Excluded, reference.GetFilterSet(CP_FILTER_COVERAGE).Excluded);
    EXPECT_EQ(State({"main.c", "helper"}, CP_FILTER_COVERAGE), 0);

    // Removing every filter meanwhile leaves nothing behind once the application is through.
    QTimer::singleShot(0, &m_Model, [&] { m_Model.RemoveAllFilters(); });
    m_Model.AddFilters({QStringLiteral("main.c"), QStringLiteral("BEEF")}, false, CP_FILTER_LOAD);
    EXPECT_TRUE(m_Model.GetFilterSet(CP_FILTER_LOAD).Excluded.isEmpty());
    EXPECT_TRUE(m_Model.GetFilterSet(CP_FILTER_COVERAGE).Excluded.isEmpty());
}

} // namespace
