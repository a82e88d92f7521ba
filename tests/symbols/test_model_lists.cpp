// The symbol lists and the source file table of loaded programs against the reference tools, and the file
// index rules on their own.
#include "test_model_support.h"

#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symlists.h"
#include "symbols/symsearch.h"

#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

using namespace modeltest;

namespace {

// Three tests below run through this whole list, opening one program after another without closing
// the previous one, so each pass also depends on ELFAPI_Init replacing the model that is still
// loaded.
const char* const kFixtures[] = {"demo.elf",          "c-O2-dwarf5.elf",   "c-O0-dwarf4.elf", "cpp-dwarf5.elf",
                                 "newlib-dwarf5.elf", "newlib-dwarf4.elf", "c-be-dwarf5.elf"};

bool IsFuncType(const std::string& type) { return type == "FUNC" || type == "IFUNC"; }

// Turns a symbol's type number into the text readelf prints, so that both sides can be counted
// under the same keys. A number outside the table becomes "?", which shows up as a key of its own
// in the compared maps instead of reading past the array.
std::string TypeName(int tag)
{
    static const char* const names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
    return tag >= 0 && tag < 7 ? names[tag] : (tag == 13 ? "IFUNC" : "?");
}

} // namespace

using SymModelLists = ModelTest;

TEST_F(SymModelLists, ElfSymbolsAgreeWithReadelf)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string file = elftest::Fixture(name);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(file)), 0);

        // What the list must keep: functions at a non-zero address whose name starts with neither "$"
        // nor "?"; other symbols unless they lie in a section that is neither allocated nor executable.
        const auto flags = ReadSectionFlags(file);
        std::map<std::string, int> expectedByType;
        std::set<U32> expectedAddrs;
        // The start values are the extremes, so the first kept function replaces both. If no
        // function were kept, they would be the values expected of LowestFuncAddr and
        // HighestFuncEnd.
        U32 lowest = 0xFFFFFFFFu, highest = 0;
        size_t funcs = 0;
        for (const ElfSymRow& r : ReadElfSyms(file)) {
            // The ELF layer keeps a file symbol's own index as its value.
            U32 addr = r.type == "FILE" ? r.index : r.value;
            if (IsFuncType(r.type)) {
                // The low bit of an ARM function symbol marks Thumb code and is not part of the
                // address: 0x8001 becomes 0x8000. It is cleared before the zero test, so a
                // function with value 1 is dropped as well.
                addr &= ~1u; // instruction alignment 2
                if (addr == 0 || r.name.rfind('$', 0) == 0 || r.name.rfind('?', 0) == 0)
                    continue;
                lowest = std::min(lowest, addr);
                // The end is exclusive and counts from the cleared address: a function with value
                // 0x8001 and size 0x20 ends at 0x8020.
                highest = std::max(highest, addr + r.size);
                ++funcs;
            } else if (r.ndx == "UND") {
                // Only symbols that are not functions get this far; a function is judged by its
                // address and name alone, whatever its section.
                continue; // the null section
            } else if (r.ndx != "ABS" && r.ndx != "COM") {
                // ABS and COM name no section and were let through above. For the rest, at()
                // throws on an unknown section number, so a mismatch between the two readings of
                // the file cannot pass unnoticed.
                const std::string& f = flags.at(std::stoi(r.ndx));
                // One of the two flags is enough: a section marked "WA" keeps its symbols, one
                // marked "MS" loses them.
                if (f.find('A') == std::string::npos && f.find('X') == std::string::npos)
                    continue;
            }
            // Every kept symbol counts here, even when several share an address, while the address
            // set below holds that address once.
            ++expectedByType[r.type];
            expectedAddrs.insert(addr);
        }

        std::map<std::string, int> byType;
        for (ELF_SYM_HANDLE h : ElfSymList)
            ++byType[TypeName(ELF_GetSymTag(h))];
        // This comparison must come before the next one: operator[] there adds a zero entry for a
        // type the program lacks, and the maps would then differ.
        EXPECT_EQ(byType, expectedByType);
        EXPECT_EQ(size_t(byType["FUNC"] + byType["IFUNC"]), funcs);
        EXPECT_TRUE(ElfFuncSymList.isEmpty()); // consumed by the functions step
        EXPECT_EQ(LowestFuncAddr, lowest);
        EXPECT_EQ(HighestFuncEnd, highest);
        // The expected addresses come from a sorted set, so ElfSymAddrs must be in ascending order
        // and free of duplicates, not just hold the right values.
        EXPECT_EQ(std::vector<U32>(ElfSymAddrs.begin(), ElfSymAddrs.end()),
                  std::vector<U32>(expectedAddrs.begin(), expectedAddrs.end()));
        EXPECT_EQ(size_t(ElfSymsByAddr.uniqueKeys().size()), expectedAddrs.size());

        // At an address with a function symbol the first symbol is a function.
        for (U32 addr : ElfSymAddrs) {
            // Qt returns the values of one key with the latest inserted first, so the symbol found
            // in front depends on the order in which the lists were filled.
            const auto here = ElfSymsByAddr.values(addr);
            const bool hasFunc = std::any_of(here.begin(), here.end(), [](ELF_SYM_HANDLE h) {
                return ELF_GetSymTag(h) == 2 || ELF_GetSymTag(h) == 13;
            });
            if (hasFunc) {
                EXPECT_EQ(ELF_GetSymTag(here.first()), 2) << std::hex << addr;
            }
        }
    }
}

TEST_F(SymModelLists, DwarfListsHoldEveryCompileUnitAndNoNullEntry)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string file = elftest::Fixture(name);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(file)), 0);
        const std::string info = elftest::RunCommand("arm-none-eabi-readelf --debug-dump=info " + file);
        size_t units = 0;
        // The search resumes one character after each hit, so every occurrence of the tag in the
        // dump is counted once.
        for (size_t at = info.find("DW_TAG_compile_unit"); at != std::string::npos;
             at = info.find("DW_TAG_compile_unit", at + 1))
            ++units;
        EXPECT_EQ(size_t(CompUnitList.size()), units);
        for (const QList<ELF_SYM_HANDLE>* list : {&GlobalVarList, &NamespaceList, &CompUnitList, &TypeList})
            EXPECT_FALSE(list->contains(ELF_SYM_HANDLE(0)));
        EXPECT_FALSE(TypeList.isEmpty());
        // AllSymList is the other lists joined, with the globals in front and the compile units at
        // the end. With 10 globals, 5 functions, 1 namespace and 2 units it holds 18 entries: the
        // first 10 are the globals and those from 16 on are the units. Types are not part of it.
        EXPECT_EQ(AllSymList.size(),
                  GlobalVarList.size() + FuncList.size() + NamespaceList.size() + CompUnitList.size());
        EXPECT_EQ(AllSymList.mid(0, GlobalVarList.size()), GlobalVarList);
        EXPECT_EQ(AllSymList.mid(AllSymList.size() - CompUnitList.size()), CompUnitList);
    }
    // The demo's globals by name.
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    std::set<std::string> globals;
    // A symbol may have no name, and building a std::string from a null pointer is undefined, so
    // an empty text takes its place.
    for (ELF_SYM_HANDLE h : GlobalVarList)
        globals.insert(ELF_GetSymName(h) ? ELF_GetSymName(h) : "");
    for (const char* g : {"g_counter", "g_ticks", "g_origin", "g_shapes", "g_table", "g_message", "s_moves"})
        EXPECT_TRUE(globals.count(g)) << g;
}

TEST_F(SymModelLists, FuncLocalsOfAFunction)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    ELF_SYM_HANDLE fib = 0;
    // The name alone is not enough, the tag must match too. The loop has no break, so the last
    // match would win.
    for (ELF_SYM_HANDLE h : AllSymList)
        if (ELF_GetSymName(h) && std::string(ELF_GetSymName(h)) == "fibonacci" && ELF_GetSymTag(h) == 0x2e)
            fib = h;
    ASSERT_NE(fib, 0u);
    // The list starts with made-up handles to show that the call replaces the content instead of
    // appending to it.
    QList<ELF_SYM_HANDLE> locals{1, 2, 3};
    _ELFAPI_GetFuncLocals(locals, fib);
    std::set<std::string> names;
    for (ELF_SYM_HANDLE h : locals)
        names.insert(ELF_GetSymName(h) ? ELF_GetSymName(h) : "");
    EXPECT_EQ(names, (std::set<std::string>{"n", "a", "b"}));
    // The list still holds the locals found above, so ending up empty shows that handle 0 clears
    // it too.
    _ELFAPI_GetFuncLocals(locals, 0);
    EXPECT_TRUE(locals.isEmpty());
}

TEST_F(SymModelLists, EveryFileOfTheLineTableIsRegistered)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string file = elftest::Fixture(name);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(file)), 0);
        // readelf names each file of the decoded table in its first column.
        std::istringstream in(elftest::RunCommand("arm-none-eabi-readelf --debug-dump=decodedline " + file));
        std::set<std::string> files;
        for (std::string line; std::getline(in, line);) {
            std::istringstream ls(line);
            std::string first, second;
            ls >> first >> second;
            // The length test guards the subtraction: for a one-character word, size() - 2 wraps
            // round to npos, which is also what rfind returns when it finds nothing, so "x" would
            // count as a file. The suffix must end the word: in "main.cpp" the ".c" is at 4, not
            // 6, so it is passed over.
            if (first.size() > 2 && (first.rfind(".c") == first.size() - 2 || first.rfind(".h") == first.size() - 2) &&
                !second.empty())
                files.insert(first);
        }
        // Without this check a change in readelf's output could leave the set empty, and the loop
        // below would pass without testing anything.
        ASSERT_FALSE(files.empty());
        // The look-up takes a bare file name, so anything up to the last slash is cut off first.
        for (const std::string& f : files)
            EXPECT_NE(_ELFAPI_FindFileIndexByName(QString::fromStdString(f).section('/', -1)), 0xFFFFFFFFu) << f;
        // Each index must be derivable from its own stored path, so hashing the path again has to
        // lead back to the same key.
        for (auto it = FilePathByIndex.constBegin(); it != FilePathByIndex.constEnd(); ++it) {
            EXPECT_EQ(_ELFAPI_FileIndexOfString(it.value()), it.key());
            EXPECT_TRUE(_ELFAPI_IsFileIndexKnown(it.key()));
        }
    }
}

TEST_F(SymModelLists, MacroTableOfTheDemo)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    EXPECT_TRUE(MacroTable.isEmpty()); // built on first use
    // The test reads MacroTable directly, so it has to ask for the table to be built. Values are
    // kept as text, hence "3" and not a number.
    _ELFAPI_BuildMacroTable();
    EXPECT_EQ(MacroTable.value("DEMO_SHAPE_COUNT"), "3");
    EXPECT_EQ(MacroTable.value("DEMO_TABLE_LEN"), "8");
    EXPECT_TRUE(MacroTable.contains("__GNUC__"));
}

// Without a core plugin nothing sets the instruction alignment: an ARM function symbol's Thumb bit must not
// make it a second function one byte after the one its debug information describes.
class SymModelFuncsWithoutPlugin : public ModelTest
{
protected:
    // The alignment is set after the base set-up, so nothing done there can override it, and
    // before the test body opens a file.
    void SetUp() override
    {
        ModelTest::SetUp();
        ELF_InstAlign = 1;
    }
};

// (name, address, size) of every listed function.
std::vector<std::tuple<std::string, U32, U32>> ListedFuncs()
{
    // The entries keep the order of the list, so comparing two results also compares the order.
    std::vector<std::tuple<std::string, U32, U32>> out;
    for (ELF_SYM_HANDLE h : ELFAPI_GetFuncs()) {
        const CAddrRange r = ELFAPI_GetAddrRange(h);
        out.emplace_back(ELFAPI_GetSymName(h).toStdString(), r.Addr, r.NumBytes);
    }
    return out;
}

TEST_F(SymModelFuncsWithoutPlugin, EachFunctionOnceAtItsEvenAddress)
{
    const std::string demo = elftest::Fixture("demo.elf");
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(demo)), 0);
    std::map<std::string, int> count;
    std::map<std::string, std::pair<U32, U32>> ours;
    for (const auto& [name, addr, size] : ListedFuncs()) {
        EXPECT_EQ(addr % 2, 0u) << name;
        ++count[name];
        // A second entry of the same name would overwrite the first, which is why the names are
        // counted separately.
        ours[name] = {addr, size};
    }
    // nm -S: "value size type name"; text symbols with a size are the functions.
    std::map<std::string, std::pair<U32, U32>> nm;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-nm -S " + demo));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string value, size, type, sym;
        // A symbol without a size gives only three words, so reading the fourth fails and the line
        // is skipped.
        if ((ls >> value >> size >> type >> sym) && (type == "T" || type == "t"))
            nm[sym] = {U32(std::stoul(value, nullptr, 16)) & ~1u, U32(std::stoul(size, nullptr, 16))};
    }
    ASSERT_GT(nm.size(), 5u);
    // A function missing from our list reads as count 0 here. Functions that only our list has are
    // not checked.
    for (const auto& [sym, at] : nm) {
        EXPECT_EQ(count[sym], 1) << sym;
        EXPECT_EQ(ours[sym], at) << sym;
    }
    ELFAPI_Deinit();

    // The list is the one the core plugin's alignment gives.
    for (const char* name : {"demo.elf", "c-O2-dwarf5.elf", "cpp-dwarf5.elf"}) {
        SCOPED_TRACE(name);
        const QString file = QString::fromStdString(elftest::Fixture(name));
        ASSERT_EQ(ELFAPI_Init(file), 0);
        const auto without = ListedFuncs();
        ELFAPI_Deinit();
        // The alignment changes only while no file is open, and goes back to 1 before the next
        // file.
        ELF_InstAlign = 2;
        ASSERT_EQ(ELFAPI_Init(file), 0);
        EXPECT_EQ(without, ListedFuncs());
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
    }
}

using SymModelFileTable = ModelTest;

TEST_F(SymModelFileTable, OneIndexPerFileWhateverTheSpelling)
{
    const struct
    {
        const char* a;
        const char* b;
    } same[] = {
        {"C:\\Src\\Main.c", "c:/src/./main.c"},
        {"/work/demo/../demo/main.c", "/WORK/DEMO/MAIN.C"},
        {"/work//demo///shapes.c", "/work/demo/shapes.c"},
        {"src\\.\\a\\..\\b.c", "SRC/B.C"},
    };
    // Case, slash direction, repeated slashes, "." and ".." must not matter:
    // "/work/demo/../demo/main.c" shortens to "/work/demo/main.c", which differs from its partner
    // only in case.
    for (const auto& c : same)
        EXPECT_EQ(_ELFAPI_FileIndexOf(c.a), _ELFAPI_FileIndexOf(c.b)) << c.a << " " << c.b;
    EXPECT_NE(_ELFAPI_FileIndexOf("/work/demo/main.c"), _ELFAPI_FileIndexOf("/work/demo/maths.c"));

    // Null and empty texts: the hash of the empty key, cached under 0 and 5381.
    EXPECT_EQ(_ELFAPI_FileIndexOf(nullptr), 5381u);
    EXPECT_EQ(_ELFAPI_FileIndexOf(""), 5381u);
    // value() gives 0 for a missing key, so reading 5381 shows that the entry really is there.
    EXPECT_EQ(FileIndexByText.value(0), 5381u);
    EXPECT_EQ(FileIndexByText.value(5381), 5381u);

    // The first spelling registered is the one kept; the name look-up ignores case.
    _ELFAPI_AddSrcFile("C:\\Src\\Main.c");
    _ELFAPI_AddSrcFile("c:/src/./main.c");
    const U32 index = _ELFAPI_FileIndexOf("c:/src/main.c");
    // The stored path has its slashes and dots tidied but keeps the case of the first spelling.
    EXPECT_EQ(FilePathByIndex.value(index), "C:/Src/Main.c");
    // The many paths whose index was asked for above have not been registered by that.
    EXPECT_EQ(FilePathByIndex.size(), 1);
    EXPECT_EQ(_ELFAPI_FindFileIndexByName("MAIN.C"), index);
    EXPECT_EQ(_ELFAPI_FindFileIndexByName("main.h"), 0xFFFFFFFFu);
    // A name asked for but not registered is no file.
    EXPECT_EQ(_ELFAPI_GetFileNameOfPath("/other/util.c"), "util.c");
    EXPECT_EQ(_ELFAPI_FindFileIndexByName("util.c"), 0xFFFFFFFFu);
}

TEST_F(SymModelFileTable, CompileUnitNamesJoinTheirDirectory)
{
    // A drive letter or a leading slash makes a name absolute, and the directory is then ignored.
    // An empty directory adds no slash, since "/main.c" would be a different file.
    EXPECT_EQ(_ELFAPI_JoinCompDir("main.c", "C:/work"), "C:/work/main.c");
    EXPECT_EQ(_ELFAPI_JoinCompDir("C:/work/main.c", "C:/other"), "C:/work/main.c");
    EXPECT_EQ(_ELFAPI_JoinCompDir("/abs/main.c", "/other"), "/abs/main.c");
    EXPECT_EQ(_ELFAPI_JoinCompDir("main.c", ""), "main.c");
}
