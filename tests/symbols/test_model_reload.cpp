// Closing and reopening: opening A, then B, then A again gives the same model and the same answers as the
// first opening of A, so nothing of B (or of the first A) survives.
#include "test_model_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <algorithm>

using namespace modeltest;

namespace {

// Handles carry the open generation of their file; what they name is the rest.
U64 Strip(ELF_SYM_HANDLE h) { return h & ~(U64(3) << 38); }

// Clears bits 38 and 39 of each handle and keeps the order, so comparing two results also checks
// the order of the lists.
std::vector<U64> Stripped(const QList<ELF_SYM_HANDLE>& list)
{
    std::vector<U64> out;
    for (ELF_SYM_HANDLE h : list)
        out.push_back(Strip(h));
    return out;
}

// For lists without a defined order. Sorting a vector keeps duplicates, so an entry listed twice
// still makes a difference.
std::vector<U64> SortedStripped(const QList<ELF_SYM_HANDLE>& list)
{
    std::vector<U64> out = Stripped(list);
    std::sort(out.begin(), out.end());
    return out;
}

// Holds copies, not references, so it stays usable after the next ELFAPI_Init has replaced the
// global tables. Several of the larger tables are represented by their size only.
struct Snapshot
{
    QString fileName;
    int byteOrder = 0;
    U32 lowest = 0, highest = 0;
    std::vector<U64> elfSyms, globals, namespaces, units, types, funcs, all;
    std::vector<U32> elfAddrs, lineAddrs;
    std::map<U32, QString> files;
    size_t fileTexts = 0, elfByAddr = 0, locsByAddr = 0, addrsByLoc = 0, inlines = 0, byFile = 0;
    std::vector<std::string> answers;

    // The defaulted comparison takes in every member, so a new field counts at once, but it has to
    // be filled in Take() to show anything.
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take()
{
    Snapshot s;
    s.fileName = ELFAPI_GetProgramFileName();
    s.byteOrder = ELFAPI_GetByteOrder();
    s.lowest = LowestFuncAddr;
    s.highest = HighestFuncEnd;
    s.elfSyms = Stripped(ElfSymList);
    s.globals = Stripped(GlobalVarList);
    s.namespaces = Stripped(NamespaceList);
    s.units = Stripped(CompUnitList);
    s.types = Stripped(TypeList);
    s.funcs = SortedStripped(FuncList); // in no defined order
    // Only the leading globals are taken, because the functions that follow have no fixed order.
    s.all = Stripped(AllSymList.mid(0, GlobalVarList.size()));
    s.elfAddrs.assign(ElfSymAddrs.begin(), ElfSymAddrs.end());
    s.lineAddrs = LineAddrs;
    for (auto it = FilePathByIndex.constBegin(); it != FilePathByIndex.constEnd(); ++it)
        s.files[it.key()] = it.value();
    // The sizes are read before the queries below run, so nothing these might add to the tables
    // affects the counts.
    s.fileTexts = size_t(FileIndexByText.size());
    s.elfByAddr = size_t(ElfSymsByAddr.size());
    s.locsByAddr = size_t(SrcLocsByAddr.size());
    s.addrsByLoc = size_t(AddrsBySrcLoc.size());
    s.inlines = size_t(InlineExpansions.size());
    s.byFile = size_t(FuncsByFile.size());

    // Answers of the queries, asked twice each: the second time from the caches.
    for (int pass = 0; pass < 2; ++pass) {
        // Both rounds are appended, not compared with each other: 10 globals and 50 line addresses
        // give 120 answers. A stale cache shows when two snapshots are compared.
        for (ELF_SYM_HANDLE h : GlobalVarList) {
            const CAddrRange r = ELFAPI_GetAddrRange(h);
            s.answers.push_back(ELFAPI_GetSymName(h).toStdString() + " " + ELFAPI_GetTypeText(h).toStdString() + " " +
                                std::to_string(ELFAPI_GetSymAddr(h, 1)) + " " + std::to_string(r.Addr) + "+" +
                                std::to_string(r.NumBytes));
        }
        for (U32 addr : LineAddrs) {
            const ELF_SYM_HANDLE f = ELFAPI_GetFuncByAddr(addr, false);
            std::string text = std::to_string(addr) + " " + ELFAPI_GetSymName(f).toStdString() + " " +
                               std::to_string(ELFAPI_GetSrcFileIndexOfAddr(addr));
            // The locations are added in the order returned, so a mere change of order also counts
            // as a different answer.
            for (const CSrcLoc& loc : ELFAPI_GetSrcLocsByAddr(addr))
                text += " " + std::to_string(loc.FileIndex) + ":" + std::to_string(loc.Line) + ":" +
                        std::to_string(loc.Column);
            s.answers.push_back(text);
        }
    }
    return s;
}

} // namespace

using SymModelReload = ModelTest;

TEST_F(SymModelReload, OpeningABAGivesTheAnswersOfTheFirstA)
{
    // The last pair opens the same file three times. Its handles may then differ only in the
    // generation bits, which the snapshot leaves out.
    const struct
    {
        const char* a;
        const char* b;
    } pairs[] = {
        {"demo.elf", "cpp-dwarf5.elf"},
        {"c-O2-dwarf5.elf", "newlib-dwarf4.elf"},
        {"demo.elf", "demo.elf"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        const QString a = QString::fromStdString(elftest::Fixture(p.a));
        const QString b = QString::fromStdString(elftest::Fixture(p.b));
        ASSERT_EQ(ELFAPI_Init(a), 0);
        const Snapshot first = Take();
        // Two empty snapshots would be equal, so the first one must be shown to hold something.
        EXPECT_FALSE(first.files.empty());
        EXPECT_FALSE(first.funcs.empty());
        // There is no ELFAPI_Deinit in between: opening a file has to discard the previous one by
        // itself.
        ASSERT_EQ(ELFAPI_Init(b), 0);
        const Snapshot other = Take();
        ASSERT_EQ(ELFAPI_Init(a), 0);
        const Snapshot again = Take();
        EXPECT_TRUE(again == first);
        // Field by field, so that a failure names what differs.
        EXPECT_EQ(again.elfSyms, first.elfSyms);
        EXPECT_EQ(again.files, first.files);
        EXPECT_EQ(again.funcs, first.funcs);
        EXPECT_EQ(again.lineAddrs, first.lineAddrs);
        EXPECT_EQ(again.locsByAddr, first.locsByAddr);
        EXPECT_EQ(again.addrsByLoc, first.addrsByLoc);
        EXPECT_EQ(again.fileTexts, first.fileTexts);
        EXPECT_EQ(again.answers, first.answers);
        // For two different files the tables must differ, which shows that the second one really
        // was loaded. The pair with the same file twice is left out, as its tables should match.
        if (std::string(p.a) != p.b) {
            EXPECT_NE(other.files, first.files);
        }
    }
}

TEST_F(SymModelReload, AFailedOpenAfterALoadLeavesNothingBehind)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("cpp-dwarf5.elf"))), 0);
    (void)Take(); // fills the query caches
    // The open must fail with -1 and still drop the program loaded before, including the caches
    // filled by the queries.
    EXPECT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("no-such-file.elf"))), -1);
    EXPECT_TRUE(FileIndexByText.isEmpty());
    EXPECT_TRUE(FuncsAtAddr.isEmpty());
    EXPECT_TRUE(SymsByName.isEmpty());
    EXPECT_TRUE(FileRanges.isEmpty());
    EXPECT_TRUE(InlineExpansions.isEmpty());
    EXPECT_TRUE(FuncsByFile.isEmpty());
    EXPECT_TRUE(CfiStarts.isEmpty());
    // Every query answers its neutral value.
    EXPECT_TRUE(ELFAPI_GetSrcLocsByAddr(0x100).isEmpty());
    // Handle 0 stands for no function, and the query must return it even though no program is
    // loaded.
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x100, false), 0u);
}
