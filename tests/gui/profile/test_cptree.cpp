// The code profile tree on fixture programs: the special items and their places, a file whose code lies in
// flash and RAM, the inlined function, the assembler function without source, lines and instructions
// against arm-none-eabi-objdump, identity hashes of copies, and sorting for export.
#include "profile_fixture.h"

#include "gui/profile/codeprofiledatamodel.h"
#include "gui/profile/cpstats.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

const CP_ITEM* FindItem(const CP_ITEM& root, const std::function<bool(const CP_ITEM&)>& pred)
{
    for (const CP_ITEM& c : root.Children) {
        if (pred(c))
            return &c;
        if (const CP_ITEM* f = FindItem(c, pred))
            return f;
    }
    return nullptr;
}

const CP_ITEM* FindNamed(const CP_ITEM& root, const QString& name)
{
    return FindItem(root, [&](const CP_ITEM& i) { return i.Name == name; });
}

void CheckLinks(const CP_ITEM& item)
{
    for (int i = 0; i < item.Children.size(); ++i) {
        ASSERT_EQ(item.Children[i].Parent, &item);
        ASSERT_EQ(item.Children[i].Row, i);
        CheckLinks(item.Children[i]);
    }
}

class CPTree : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(proftest::OpenProgram(proftest::FirmwarePath(GetParam()), &error)) << error;
    }
    void TearDown() override { proftest::CloseProgram(); }
    // A full (not lazy) tree, grouped by file or flat.
    CP_ITEM Build(CCodeProfileDataModel& model, bool grouped, bool sort = false)
    {
        if (grouped)
            model.SetOption(CP_MODEL_GROUP_BY_FILE, true);
        model.Rebuild(false, sort);
        return model.GetRootItem();
    }
};

} // namespace

TEST_P(CPTree, SpecialItemsCloseTheListsAndInstructionsMatchObjdump)
{
    CCodeProfileDataModel model;
    const CP_ITEM root = Build(model, true);
    ASSERT_GT(root.Children.size(), 1);
    CheckLinks(model.GetRootItem());
    EXPECT_EQ(root.Children.last().Kind, CP_ITEM_UNACCOUNTED);
    EXPECT_EQ(root.Children.last().Name, QStringLiteral("[Unaccounted]"));
    for (int i = 0; i + 1 < root.Children.size(); ++i) {
        const CP_ITEM& c = root.Children[i];
        EXPECT_TRUE(c.Kind == CP_ITEM_FILE || (c.Kind == CP_ITEM_NO_SOURCE && i + 2 == root.Children.size()))
            << c.Name.toStdString() << " at " << i;
    }

    // Every instruction item starts where objdump lists an instruction, and a function's instruction items
    // cover its range without gaps or overlaps, in address order.
    std::set<U32> objdump;
    for (const auto& i : proftest::ObjdumpInsts(proftest::FirmwarePath(GetParam())))
        objdump.insert(i.Addr);
    int functions = 0;
    std::function<void(const CP_ITEM&)> walk = [&](const CP_ITEM& item) {
        if (item.Kind == CP_ITEM_INSTRUCTION) {
            EXPECT_TRUE(objdump.count(item.Range.Addr)) << item.Name.toStdString();
        }
        if (item.Kind == CP_ITEM_FUNCTION && item.HasContent()) {
            ++functions;
            std::map<U32, U32> insts;
            std::function<void(const CP_ITEM&)> collect = [&](const CP_ITEM& i) {
                if (i.Kind == CP_ITEM_INSTRUCTION) {
                    EXPECT_TRUE(insts.emplace(i.Range.Addr, i.Range.NumBytes).second) << "twice: " << i.Range.Addr;
                }
                for (const CP_ITEM& c : i.Children)
                    collect(c);
            };
            collect(item);
            // Gaps between instruction items are the function's data (literal pools).
            const auto isData = [&](U32 lo, U32 hi) {
                for (const CAddrRange& d : item.DataRanges)
                    if (lo >= d.Addr && hi <= d.GetEnd())
                        return true;
                return lo == hi;
            };
            U32 at = item.Range.Addr;
            for (const auto& [a, n] : insts) {
                EXPECT_TRUE(a >= at && isData(at, a)) << item.Name.toStdString() << " at " << std::hex << a;
                at = a + n;
            }
            EXPECT_TRUE(isData(at, item.Range.Addr + item.Range.NumBytes)) << item.Name.toStdString();
            // Lines by line number, the in-function [NoSource] first.
            U32 last = 0;
            for (const CP_ITEM& l : item.Children) {
                if (l.Kind == CP_ITEM_NO_LINE_INFO) {
                    EXPECT_EQ(l.Row, 0);
                    continue;
                }
                EXPECT_EQ(l.Kind, CP_ITEM_LINE);
                EXPECT_GE(l.SrcLoc.Line, last);
                last = l.SrcLoc.Line;
            }
        }
        for (const CP_ITEM& c : item.Children)
            walk(c);
    };
    walk(root);
    EXPECT_GT(functions, 3);

    // The flat list: functions only, [Unaccounted] last.
    CCodeProfileDataModel flat;
    const CP_ITEM froot = Build(flat, false);
    ASSERT_GT(froot.Children.size(), 1);
    EXPECT_EQ(froot.Children.last().Kind, CP_ITEM_UNACCOUNTED);
    for (int i = 0; i + 1 < froot.Children.size(); ++i)
        EXPECT_TRUE(froot.Children[i].Kind == CP_ITEM_FUNCTION || froot.Children[i].Kind == CP_ITEM_INLINED_FUNCTION ||
                    froot.Children[i].Kind == CP_ITEM_NO_FUNCTION)
            << froot.Children[i].Name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CPTree,
                         ::testing::Values("c-O0-dwarf5.elf", "c-O2-dwarf5.elf", "cpp-dwarf5.elf", "profile.elf"));

namespace {

class CPTreeShapes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(proftest::OpenProgram(proftest::FirmwarePath("profile.elf"), &error)) << error;
        m_Model.SetOption(CP_MODEL_GROUP_BY_FILE, true);
        m_Model.Rebuild(false, false);
    }
    void TearDown() override { proftest::CloseProgram(); }
    CCodeProfileDataModel m_Model;
};

} // namespace

TEST_F(CPTreeShapes, AFileWithARamFunctionKeepsItsFunctions)
{
    const CP_ITEM& root = m_Model.GetRootItem();
    const CP_ITEM* file = FindNamed(root, QStringLiteral("main.c"));
    ASSERT_NE(file, nullptr) << "flash code and a RAM function in one file: the file must not vanish";
    EXPECT_GT(U64(file->Range.NumBytes), 1000000u);
    const CP_ITEM* ram = FindNamed(*file, QStringLiteral("prof_ram_func"));
    ASSERT_NE(ram, nullptr);
    EXPECT_GE(ram->Range.Addr, 0x20000000u);
    EXPECT_TRUE(ram->HasContent());
    ASSERT_NE(FindNamed(*file, QStringLiteral("prof_flash_func")), nullptr);
    // Sized by its code: as many instructions as its functions and the rest of its ranges hold.
    EXPECT_GT(file->Stats.NumInsts, 0u);
    EXPECT_LT(file->Stats.NumInsts, 1000u);
    EXPECT_GT(file->Stats.NumLines, 0u);
}

TEST_F(CPTreeShapes, InlinedAndSourcelessFunctionsHaveTheirPlaces)
{
    const CP_ITEM& root = m_Model.GetRootItem();
    const CP_ITEM* inlined = FindItem(root, [](const CP_ITEM& i) { return i.Kind == CP_ITEM_INLINED_FUNCTION; });
    ASSERT_NE(inlined, nullptr);
    EXPECT_EQ(inlined->Name, QStringLiteral("prof_twice (always inlined)"));
    EXPECT_TRUE(inlined->Children.isEmpty());

    // Without a range it belongs to no source file: [NoSource], before [Unaccounted].
    ASSERT_GE(root.Children.size(), 2);
    const CP_ITEM& noSource = root.Children[root.Children.size() - 2];
    EXPECT_EQ(noSource.Kind, CP_ITEM_NO_SOURCE);
    EXPECT_EQ(noSource.Name, QStringLiteral("[NoSource]"));
    EXPECT_EQ(inlined->Parent, &noSource);
    // The assembler function of main.c has no line rows: its whole range is the in-function [NoSource].
    const CP_ITEM* asmFunc = FindNamed(root, QStringLiteral("prof_asm_func"));
    ASSERT_NE(asmFunc, nullptr);
    // No line rows at all: its whole range is the in-function [NoSource].
    ASSERT_EQ(asmFunc->Children.size(), 1);
    EXPECT_EQ(asmFunc->Children[0].Kind, CP_ITEM_NO_LINE_INFO);
    EXPECT_EQ(asmFunc->Children[0].CodeRanges, QAddrRanges{asmFunc->Range});
    EXPECT_EQ(asmFunc->Children[0].Children.size(), 2) << "adds, bx";
}

TEST_F(CPTreeShapes, CopiesForgetTheirHashAndComputeTheSameAgain)
{
    CP_ITEM& root = m_Model.GetRootItem();
    const CP_ITEM* line = FindItem(root, [](const CP_ITEM& i) { return i.Kind == CP_ITEM_LINE; });
    ASSERT_NE(line, nullptr);
    const U32 hash = const_cast<CP_ITEM*>(line)->GetHash();
    EXPECT_NE(hash, 0u);
    CP_ITEM copy(*line);
    EXPECT_EQ(copy.Hash, 0u);
    EXPECT_EQ(copy.GetHash(), hash);
    // The whole tree copied: every child points into the copy.
    CP_ITEM tree(root);
    CheckLinks(tree);
    EXPECT_EQ(tree.Children.size(), root.Children.size());
}

TEST_F(CPTreeShapes, LazyBuildsHavePlaceholdersAndNoNoFunctionItems)
{
    CCodeProfileDataModel lazy(nullptr);
    lazy.SetOption(CP_MODEL_GROUP_BY_FILE, true);
    lazy.Rebuild(true, false);
    // Without an owning window a lazy function has no children at all; none is [NoFunction].
    EXPECT_EQ(FindItem(lazy.GetRootItem(), [](const CP_ITEM& i) { return i.Kind == CP_ITEM_NO_FUNCTION; }), nullptr);
    const CP_ITEM* f = FindNamed(lazy.GetRootItem(), QStringLiteral("prof_flash_func"));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->HasContent());
    // Completing it builds its lines and keeps its place.
    const QModelIndex index = lazy.GetIndex(f);
    ASSERT_TRUE(lazy.CompleteItem(index, true));
    const CP_ITEM* done = lazy.GetItem(index);
    EXPECT_TRUE(done->HasContent());
    EXPECT_EQ(done->Name, QStringLiteral("prof_flash_func"));
    EXPECT_FALSE(lazy.CompleteItem(index, true)) << "complete already";
}

TEST_F(CPTreeShapes, SortingForExportKeepsSpecialItemsLast)
{
    CCodeProfileDataModel sorted;
    sorted.SetOption(CP_MODEL_GROUP_BY_FILE, true);
    sorted.Rebuild(false, true);
    const CP_ITEM& root = sorted.GetRootItem();
    ASSERT_GE(root.Children.size(), 3);
    EXPECT_EQ(root.Children.last().Kind, CP_ITEM_UNACCOUNTED);
    EXPECT_EQ(root.Children[root.Children.size() - 2].Kind, CP_ITEM_NO_SOURCE);
    for (int i = 0; i + 3 < root.Children.size(); ++i)
        EXPECT_LE(root.Children[i].Name.toLower(), root.Children[i + 1].Name.toLower());
    // Lines sort by their location text, so line 100 of a file would come before line 20.
    const CP_ITEM* f = FindNamed(root, QStringLiteral("prof_flash_func"));
    ASSERT_NE(f, nullptr);
    for (int i = 0; i + 1 < f->Children.size(); ++i)
        EXPECT_LE(f->Children[i].GetDisplayName().toLower(), f->Children[i + 1].GetDisplayName().toLower());
}
