// The memory map: XML memory-map files read, malformed ones refused, segments imported with their messages,
// and the layout (rows, collapsed gaps, bounds) and searches over the lists.
#include "gui/memory/memmap.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The region lists are reached through free functions and live outside this class, so every test
// is bracketed by MEMMAP_Init and MEMMAP_Exit. Messages and Flags collect what the error hook
// reports during the test.
class MemMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MEMMAP_Init();
        // The hook captures this, so it may run only while the fixture lives. Each text is copied
        // into Messages, while Flags keeps just the value of the latest call.
        MEMMAP_SetErrorHook([this](const char* text, int flags) {
            Messages.push_back(text);
            Flags = flags;
        });
    }
    void TearDown() override { MEMMAP_Exit(); }
    // Imports the text as a file; the segments gained.
    I64 Import(const QByteArray& text)
    {
        // The counter gives each import a file name of its own (map0.xml, map1.xml), so a test
        // that imports repeatedly never reads an earlier text.
        const QString path = m_Dir.filePath(QStringLiteral("map%1.xml").arg(m_Files++));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Closing flushes the buffered bytes; the import opens the file by its path and would
        // otherwise find it short.
        f.close();
        return MEMMAP_ImportFile(path.toLocal8Bit().constData());
    }
    // The index is the position in the current list, which MEMMAP_Relayout sorts by start, so the
    // same region can have another index after a layout. A failed lookup is recorded but does not
    // end the test, so ask only for indexes known to exist.
    MEMMAP_REGION* Segment(U32 i)
    {
        MEMMAP_REGION* r = nullptr;
        EXPECT_EQ(MEMMAP_GetRegion(REGION_SEGMENT, i, &r), 0);
        return r;
    }
    // Adds the region without laying out the list: tests that look at rows, gaps or display
    // positions call MEMMAP_Relayout after their last Add.
    void Add(U64 start, U64 size, const char* name = "s", int type = REGION_SEGMENT)
    {
        MEMMAP_REGION r{};
        r.Start = r.DisplayStart = start;
        r.Size = size;
        r.Type = U8(type);
        MEMMAP_AddRegion(&r, name);
    }
    std::vector<std::string> Messages;
    int Flags = 0;

private:
    QTemporaryDir m_Dir;
    int m_Files = 0;
};

std::string RootName(const char* text)
{
    MEMMAP_XML_ELEM* root = MEMMAP_XmlParse(text);
    const std::string name = root ? std::string(root->Name) : std::string("<none>");
    MEMMAP_XmlFreeElement(root);
    return name;
}

} // namespace

// Comments may precede the DOCTYPE but not follow it. Text between tags fails the parse. End tags
// match without regard to case, so <MAP></map> is accepted, and the root keeps the spelling of its
// start tag.
TEST(MemMapXml, DocumentsAndNonDocuments)
{
    struct CASE
    {
        const char* Text;
        const char* Root;
    } const cases[] = {
        {"<MemoryMap/>", "MemoryMap"},
        {"<!-- a --> <!-- b -->\n<!DOCTYPE x>\n<Map></Map>", "Map"},
        {"<?xml version=\"1.0\"?><Map/>", "<none>"}, // declarations are not read
        {"<Map>text</Map>", "<none>"},
        {"<Map><Seg></Map>", "<none>"}, // the end tag names another element
        {"<!DOCTYPE x> <!-- c --><Map/>", "<none>"},
        {"<Map><Seg>", "Map"}, // left open at the end: accepted
        {"< />", "<none>"},
        {"", "<none>"},
        {"<MAP></map>", "MAP"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(RootName(c.Text), c.Root) << c.Text;
}

TEST(MemMapXml, AttributesAndLongNames)
{
    // 200 characters exceed the 127 that a name or value keeps, so the same length tests both cuts
    // below.
    const std::string longName(200, 'n');
    const std::string text = "<Map><" + longName + " a=\"1\" B=\"two\" c=\"unterminated";
    MEMMAP_XML_ELEM* root = MEMMAP_XmlParse(text.c_str());
    // The value runs to the end of the text: empty; the tag then lacks its ">" and the parse fails.
    EXPECT_EQ(root, nullptr);
    // The attribute c has no quoted value: it is stored as an empty string, and the parse goes on
    // to read d.
    const std::string ok = "<Map><" + longName + " a=\"1\" B=\"two\" c= d=\"" + std::string(200, 'v') + "\"/></Map>";
    root = MEMMAP_XmlParse(ok.c_str());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->Child, nullptr);
    EXPECT_EQ(std::string(root->Child->Name).size(), 127u);
    const char* v = nullptr;
    // Lookups ignore case in both directions: "b" finds B and "C" finds c.
    ASSERT_EQ(MEMMAP_GetAttribute(root->Child, "b", &v), 0);
    EXPECT_STREQ(v, "two");
    ASSERT_EQ(MEMMAP_GetAttribute(root->Child, "C", &v), 0);
    EXPECT_STREQ(v, "");
    ASSERT_EQ(MEMMAP_GetAttribute(root->Child, "d", &v), 0);
    EXPECT_EQ(std::string(v).size(), 127u);
    EXPECT_EQ(MEMMAP_GetAttribute(root->Child, "e", &v), -1);
    MEMMAP_XmlFreeElement(root);
    // A name without "=": the element keeps no attributes and the tag ends there.
    root = MEMMAP_XmlParse("<Map a=\"1\" b/>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Attrs, nullptr);
    MEMMAP_XmlFreeElement(root);
}

TEST(MemMapXml, DeepNestingIsFreedWithoutRecursion)
{
    // Elements left open at the end are accepted, so 200000 start tags make a chain of that depth.
    // One stack frame per level could exhaust the stack, which is why parsing and freeing must
    // both work in loops.
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "<a>";
    MEMMAP_XML_ELEM* root = MEMMAP_XmlParse(text.c_str());
    ASSERT_NE(root, nullptr);
    MEMMAP_XmlFreeElement(root);
}

TEST_F(MemMap, ImportAddsSegmentsWithTheirAccess)
{
    EXPECT_EQ(Import("<MemoryMap><MemorySegment start=\"0x20000000\" size=\"0x10000\" access=\"Read/Write\" "
                     "name=\"RAM\"/></MemoryMap>"),
              1);
    MEMMAP_REGION* r = Segment(0);
    EXPECT_EQ(r->Start, 0x20000000u);
    EXPECT_EQ(r->Size, 0x10000u);
    EXPECT_EQ(r->Access, 2u);
    // The only segment is displayed from 0 despite its start of 0x20000000, and no test code asked
    // for a layout after the import.
    EXPECT_EQ(r->DisplayStart, 0u);
    const char* name = nullptr;
    ASSERT_EQ(MEMMAP_GetRegionName(r, &name), 0);
    EXPECT_STREQ(name, "RAM");
    EXPECT_TRUE(Messages.empty());
}

// Numbers are read up to the first character that does not fit, so "12abc" is 12 and "x" is 0. A
// size of 0 drops the segment silently, whereas a missing attribute or a value of 2^32 is
// reported. Access names ignore case, and an unknown one gives 0. Of two segments with the same
// range, one is added.
TEST_F(MemMap, ImportCasesAndMessages)
{
    struct CASE
    {
        const char* Segments;
        I64 Gained;
        const char* Message; // "" for none
        U64 Start;
        U32 Access;
    } const cases[] = {
        {"<MemorySegment start=\"0x1000\" size=\"0x10\" name=\"A\"/>", 0,
         "Cannot parse segment description. 'access' attribute expected but missing.", 0, 0},
        {"<MemorySegment size=\"0x10\" access=\"ReadOnly\" name=\"A\"/>", 0,
         "Cannot parse segment description. 'start' attribute expected but missing.", 0, 0},
        {"<MemorySegment start=\"12abc\" size=\"4\" access=\"readonly\" name=\"A\"/>", 1, "", 12, 1},
        {"<MemorySegment start=\"0x1000\" size=\"0\" access=\"ReadOnly\" name=\"A\"/>", 0, "", 0, 0},
        {"<MemorySegment start=\"0x1000\" size=\"x\" access=\"ReadOnly\" name=\"A\"/>", 0, "", 0, 0},
        {"<MemorySegment start=\"0x100000000\" size=\"4\" access=\"ReadOnly\" name=\"A\"/>", 0,
         "Cannot parse segment description. 'start' value exceeds 32 bits.", 0, 0},
        {"<MemorySegment start=\"0\" size=\"4294967296\" access=\"ReadOnly\" name=\"A\"/>", 0,
         "Cannot parse segment description. 'size' value exceeds 32 bits.", 0, 0},
        {"<MemorySegment start=\"0x1000\" size=\"16\" access=\"Whatever\" name=\"A\"></MemorySegment>", 1, "", 0x1000,
         0},
        {"<Other start=\"0x1000\" size=\"16\" access=\"ReadOnly\" name=\"A\"/>", 0, "", 0, 0},
        {"<MemorySegment start=\"0x10\" size=\"16\" access=\"WriteOnly\" name=\"A\"/>"
         "<MemorySegment start=\"0x10\" size=\"16\" access=\"WriteOnly\" name=\"B\"/>",
         1, "", 0x10, 4},
    };
    for (const CASE& c : cases) {
        // Without clearing, Segment(0) could be a leftover of an earlier case, and a repeated
        // range could count as a duplicate.
        MEMMAP_ClearRegions(REGION_SEGMENT);
        Messages.clear();
        EXPECT_EQ(Import(QByteArray("<MemoryMap>") + c.Segments + "</MemoryMap>"), c.Gained) << c.Segments;
        EXPECT_EQ(Messages.empty() ? std::string() : Messages.front(), std::string(c.Message)) << c.Segments;
        if (c.Gained == 1) {
            EXPECT_EQ(Segment(0)->Start, c.Start) << c.Segments;
            EXPECT_EQ(Segment(0)->Access, c.Access) << c.Segments;
        }
    }
    // Clearing Messages leaves Flags alone, so this is the value from the last case that reported
    // something.
    EXPECT_EQ(Flags, 26);
    // An empty or unreadable file adds nothing.
    MEMMAP_ClearRegions(REGION_SEGMENT);
    EXPECT_EQ(Import(""), 0);
    // A null path is an error with -1, unlike the empty file, which counts as an import that
    // gained 0.
    EXPECT_EQ(MEMMAP_ImportFile(nullptr), -1);
    EXPECT_EQ(MEMMAP_GetRegionCount(REGION_SEGMENT), 0u);
}

TEST_F(MemMap, UnknownTypeIsReportedWithTheNameCut)
{
    MEMMAP_REGION r{};
    r.Size = 4;
    r.Type = 3;
    EXPECT_EQ(MEMMAP_AddRegion(&r, "RAM"), -1);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "cannot add region RAM to the memory map: unknown region type");
    EXPECT_EQ(MEMMAP_AddRegion(&r, "ABCDEFGHIJKLMNOP"), -1);
    // The fixed words take 57 characters. With "RAM" the message has 60 and fits; with these 16
    // letters it would have 73 and is held to 63.
    EXPECT_EQ(Messages[1].size(), 63u);
    // A size of 0 is refused as well, but without a message, so the count stays at 2.
    r.Size = 0;
    r.Type = 0;
    EXPECT_EQ(MEMMAP_AddRegion(&r, "zero"), -1);
    EXPECT_EQ(Messages.size(), 2u);
}

TEST_F(MemMap, LayoutCollapsesGapsAndNestsRows)
{
    const MEMMAP_BOUNDS empty = MEMMAP_GetBounds();
    // With no regions the lowest start is the largest 64-bit value and the highest is 0, so
    // callers must check RegionCount before using them as a range.
    EXPECT_EQ(empty.LowestStart, ~0ull);
    EXPECT_EQ(empty.HighestStart, 0u);
    EXPECT_EQ(empty.DisplayExtent, 0u);
    EXPECT_EQ(empty.RegionCount, 0u);

    // Added in descending order to show the sort. The hole from 0x1000 to 0x1FFF takes no display
    // space: the second segment is displayed at 0x1000 and the extent is 0x2000, not 0x3000.
    Add(0x2000, 0x1000);
    Add(0, 0x1000);
    MEMMAP_Relayout(REGION_SEGMENT);
    EXPECT_EQ(Segment(0)->Start, 0u);
    EXPECT_EQ(Segment(0)->GapBefore, 0);
    EXPECT_EQ(Segment(1)->DisplayStart, 0x1000u);
    EXPECT_EQ(Segment(1)->GapBefore, 1);
    EXPECT_EQ(MEMMAP_GetBounds().DisplayExtent, 0x2000u);

    MEMMAP_ClearRegions(REGION_SEGMENT);
    // The space below the first region is dropped too, but does not count as a gap before it.
    Add(0x8000000, 0x100);
    MEMMAP_Relayout(REGION_SEGMENT);
    EXPECT_EQ(Segment(0)->DisplayStart, 0u);
    EXPECT_EQ(Segment(0)->GapBefore, 0);

    MEMMAP_ClearRegions(REGION_SEGMENT);
    // The range 0x10-0x1F lies inside 0-0xFF. After the sort the outer region is first, on row 0
    // with depth 1, and the inner one moves to row 1.
    Add(0x10, 0x10);
    Add(0, 0x100);
    MEMMAP_Relayout(REGION_SEGMENT);
    EXPECT_EQ(Segment(0)->Row, 0);
    EXPECT_EQ(Segment(0)->Depth, 1);
    EXPECT_EQ(Segment(1)->Row, 1);
    EXPECT_EQ(MEMMAP_GetMaxRow(REGION_SEGMENT), 1u);
    U32 out[4] = {};
    // Searching row 1 finds one region, and out receives its list index, 1.
    EXPECT_EQ(MEMMAP_FindRegionsOnRow(REGION_SEGMENT, 0, 1, 4, out), 1u);
    EXPECT_EQ(out[0], 1u);
}

TEST_F(MemMap, SearchesByStart)
{
    EXPECT_EQ(MEMMAP_FindRegion(REGION_SEGMENT, 0, 0x100), -1);
    Add(0x1000, 0x100);
    Add(0x2000, 0x100);
    Add(0x3000, 0x100);
    MEMMAP_Relayout(REGION_SEGMENT);
    struct CASE
    {
        // Key 0 picks the last region starting at or below the value: 0x3050 gives index 2. A
        // value below every start, such as 0x10, still gives 0, so a result does not prove that
        // the region contains the value. An unknown key gives -1, as does an empty list.
        int Key;
        U64 Value;
        int Index;
    } const cases[] = {{0, 0x10, 0},  {0, 0x3050, 2}, {0, 0x2000, 1}, {1, 0x2100, 1},
                       {2, 0x150, 1}, {0, ~0ull, 2},  {3, 0, -1}};
    for (const CASE& c : cases)
        EXPECT_EQ(MEMMAP_FindRegion(REGION_SEGMENT, c.Key, c.Value), c.Index) << c.Key << " " << c.Value;
    EXPECT_EQ(MEMMAP_FindRegion(REGION_ALL, 0, 0x2050), 1) << "with no symbols or sections the segments count";
    EXPECT_EQ(MEMMAP_GetRegionCount(REGION_ALL), 3u);
    EXPECT_EQ(MEMMAP_GetRegionCount(3), 0u);
}
