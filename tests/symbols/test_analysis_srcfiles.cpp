// Source file queries over the demo program: paths and indices, existence and located files, address
// ranges, functions, code sizes, instruction and line counts, and their caches.
#include "test_analysis_support.h"

#include "foundation/fileutil.h"
#include "symbols/symfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <thread>

using namespace analysistest;

namespace {

const QString DEMO_DIR = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo");
const QString MAIN_C = DEMO_DIR + QStringLiteral("/main.c");
const QString SHAPES_C = DEMO_DIR + QStringLiteral("/shapes.c");
const QString DEMO_H = DEMO_DIR + QStringLiteral("/demo.h");

class SrcFilesTest : public AnalysisTest
{
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        Load("demo.elf");
        Funcs = ReadFuncs(Elf);
    }
    // The functions nm places in a source file, by address.
    std::vector<Func> FuncsOf(const QString& path)
    {
        std::vector<Func> in;
        for (const Func& f : Funcs)
            if (QDir::cleanPath(QString::fromStdString(f.File)) == QDir::cleanPath(path))
                in.push_back(f);
        return in;
    }
    int Index(const QString& path)
    {
        const int index = ELFAPI_GetSrcFileIndex(path);
        EXPECT_NE(index, -1) << path.toStdString();
        return index;
    }
    std::vector<Func> Funcs;
};

TEST_F(SrcFilesTest, IndexOfAPathInAnySpellingOrByItsFileName)
{
    const int main = Index(MAIN_C);
    EXPECT_EQ(QDir::cleanPath(ELFAPI_GetSrcFilePath(U32(main))), QDir::cleanPath(MAIN_C));
    EXPECT_NE(Index(SHAPES_C), main);

    struct
    {
        QString path;
        int expected;
    } cases[] = {
        {MAIN_C.toUpper(), main},                              // letter case
        {DEMO_DIR + QStringLiteral("/./sub/../main.c"), main}, // . and .. parts
        {DEMO_DIR + QStringLiteral("//main.c"), main},         // doubled separator
        {QString(MAIN_C).replace(u'/', u'\\'), main},          // other separator
        {QStringLiteral("/somewhere/else/MAIN.C"), main},      // same file name elsewhere
        {QStringLiteral("main.c"), main},
        {QStringLiteral("/somewhere/else/no_such_file.c"), -1},
        {QString(), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ELFAPI_GetSrcFileIndex(c.path), c.expected) << c.path.toStdString();

    EXPECT_TRUE(ELFAPI_GetSrcFilePath(0x5EED).isEmpty());
}

TEST_F(SrcFilesTest, NamesAndIndicesListEveryRegisteredFileAlike)
{
    const QStringList names = ELFAPI_GetSrcFileNames();
    const QList<U32> indices = ELFAPI_GetSrcFileIndices();
    ASSERT_EQ(names.size(), indices.size());
    ASSERT_GE(names.size(), 6); // startup.c, minilib.c, uart.c, main.c, maths.c, shapes.c, headers
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ELFAPI_GetSrcFilePath(indices[i]), names[i]);
        EXPECT_EQ(ELFAPI_GetSrcFileIndex(names[i]), int(indices[i])) << names[i].toStdString();
    }
    for (const QString& file : {MAIN_C, SHAPES_C, DEMO_H})
        EXPECT_TRUE(indices.contains(U32(Index(file))));
}

// Every source of the fixture is on disk; a file the program names but that is gone is not, until it is
// located elsewhere.
TEST_F(SrcFilesTest, ExistenceAndLocatedFiles)
{
    for (const U32 index : ELFAPI_GetSrcFileIndices()) {
        const QString path = ELFAPI_GetSrcFilePath(index);
        if (path.startsWith(QStringLiteral(TAVRIN_SOURCE_DIR))) {
            EXPECT_TRUE(ELFAPI_IsSrcFileFound(index)) << path.toStdString();
        }
        EXPECT_EQ(ELFAPI_IsSrcFileFound(index), FileUtil::IsExistingFile(path)) << path.toStdString();
    }
    EXPECT_FALSE(ELFAPI_IsSrcFileFound(0x5EED));

    const QString gone = QStringLiteral("/nonexistent/tavrin/gone_source.c");
    _ELFAPI_AddSrcFile("/nonexistent/tavrin/gone_source.c");
    const int goneIndex = Index(gone);
    EXPECT_FALSE(ELFAPI_IsSrcFileFound(U32(goneIndex)));

    const QString located = QStringLiteral("/tmp/located/elsewhere_source.c");
    ELFAPI_SetSrcFileLocation(gone, QString());
    ELFAPI_SetSrcFileLocation(QString(), located);
    ELFAPI_SetSrcFileLocation(QStringLiteral("/nonexistent/unregistered.c"), located);
    EXPECT_EQ(ELFAPI_GetSrcFileIndex(located), -1);
    EXPECT_FALSE(ELFAPI_IsSrcFileFound(U32(goneIndex)));

    ELFAPI_SetSrcFileLocation(gone, located);
    EXPECT_EQ(ELFAPI_GetSrcFileIndex(located), goneIndex);
    EXPECT_TRUE(ELFAPI_IsSrcFileFound(U32(goneIndex)));
    EXPECT_EQ(ELFAPI_GetSrcFilePath(U32(goneIndex)), gone);

    // A file that is on disk is not moved.
    const QString other = QStringLiteral("/tmp/located/other_main.c");
    ELFAPI_SetSrcFileLocation(MAIN_C, other);
    EXPECT_EQ(ELFAPI_GetSrcFileIndex(other), -1);

    ELFAPI_Deinit();
    EXPECT_TRUE(LocatedFiles.isEmpty());
    EXPECT_TRUE(FileFound.isEmpty());
    EXPECT_EQ(ELFAPI_GetSrcFileIndex(located), -1);
    EXPECT_EQ(ELFAPI_GetSrcFileIndex(MAIN_C), -1);
    EXPECT_FALSE(ELFAPI_IsSrcFileFound(U32(goneIndex)));
    EXPECT_TRUE(FileFound.isEmpty()); // neutral answers are not cached
}

// A file's ranges, function ranges and code size are those of the functions nm places in it.
TEST_F(SrcFilesTest, RangesAndSizesOfEachFileAreItsFunctions)
{
    int files = 0;
    for (const U32 index : ELFAPI_GetSrcFileIndices()) {
        const QString path = ELFAPI_GetSrcFilePath(index);
        const std::vector<Func> funcs = FuncsOf(path);
        QAddrRanges expected;
        U32 size = 0;
        for (const Func& f : funcs) {
            expected << CAddrRange(f.Addr, f.Size);
            size += f.Size;
        }
        const QAddrRanges funcRanges = ELFAPI_GetSrcFileFuncRanges(index);
        ASSERT_EQ(funcRanges.size(), expected.size()) << path.toStdString();
        for (int i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(funcRanges[i] == expected[i]) << path.toStdString() << " " << i;
        EXPECT_EQ(ELFAPI_GetSrcFileCodeSize(index), size) << path.toStdString();

        const CAddrRange span = ELFAPI_GetSrcFileAddrRange(index);
        if (funcs.empty()) {
            EXPECT_TRUE(span == CAddrRange()) << path.toStdString();
            EXPECT_TRUE(ELFAPI_GetSrcFileAddrRanges(index).isEmpty());
        } else {
            ++files;
            EXPECT_EQ(span.Addr, funcs.front().Addr) << path.toStdString();
            EXPECT_EQ(span.GetEnd(), U64(funcs.back().Addr) + funcs.back().Size) << path.toStdString();
            QAddrRanges merged = ELFAPI_GetSrcFileAddrRanges(index);
            U64 total = 0;
            for (const CAddrRange& r : merged)
                total += r.NumBytes;
            EXPECT_EQ(total, size);
            EXPECT_GE(ELFAPI_GetFuncsOfSrcFile(index).size(), qsizetype(funcs.size()));
        }
        // Every byte of the file's ranges is inside one of its functions.
        EXPECT_TRUE(ELFAPI_GetSrcFileCodeRanges(index).isEmpty()) << path.toStdString();
    }
    EXPECT_GE(files, 5);

    const U32 header = U32(Index(DEMO_H));
    EXPECT_EQ(ELFAPI_GetSrcFileCodeSize(header), 0u);
    EXPECT_TRUE(ELFAPI_GetFuncsOfSrcFile(header).isEmpty());

    // Unregistered indices answer neutrally.
    EXPECT_TRUE(ELFAPI_GetSrcFileAddrRange(0x5EED) == CAddrRange());
    EXPECT_TRUE(ELFAPI_GetSrcFileAddrRanges(0x5EED).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSrcFileFuncRanges(0x5EED).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSrcFileCodeRanges(0x5EED).isEmpty());
    EXPECT_EQ(ELFAPI_GetSrcFileCodeSize(0x5EED), 0u);
    EXPECT_EQ(ELFAPI_GetSrcFileInstCount(0x5EED), 0u);
    EXPECT_EQ(ELFAPI_GetSrcFileLineCount(0x5EED), 0u);
}

// The lines with code of a file: every line of readelf's rows inside its functions, outside data.
TEST_F(SrcFilesTest, LineCountIsTheFilesLinesWithCode)
{
    const std::map<U32, LineRow> rows = ReadLineRows(Elf);
    for (const QString& path : {MAIN_C, SHAPES_C, QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/common/uart.c")}) {
        std::set<std::pair<std::string, U32>> lines;
        for (const Func& f : FuncsOf(path))
            for (auto it = rows.lower_bound(f.Addr); it != rows.end() && it->first < f.Addr + f.Size; ++it)
                if (it->second.Line != 0 && !Core.IsDataMarkerAt(it->first))
                    lines.insert({it->second.File, it->second.Line});
        ASSERT_FALSE(lines.empty());
        const U32 index = U32(Index(path));
        EXPECT_EQ(ELFAPI_GetSrcFileLineCount(index), U32(lines.size())) << path.toStdString();
        Core.MarkerLookups = 0;
        EXPECT_EQ(ELFAPI_GetSrcFileLineCount(index), U32(lines.size()));
        EXPECT_EQ(Core.MarkerLookups, 0); // cached
    }
    EXPECT_EQ(ELFAPI_GetSrcFileLineCount(U32(Index(DEMO_H))), 0u);
}

// Without a core support plugin a file's line count is 0, and it is counted once the plugin is there.
TEST_F(SrcFilesTest, LineCountWithoutAPluginIsNotKept)
{
    const U32 index = U32(Index(MAIN_C));
    Core.Initialized = false;
    EXPECT_EQ(ELFAPI_GetSrcFileLineCount(index), 0u);
    Core.Initialized = true;
    EXPECT_GT(ELFAPI_GetSrcFileLineCount(index), 10u);
}

// Instructions are counted by the disassembler, on the GUI thread only, once per core configuration.
TEST_F(SrcFilesTest, InstructionCountOnTheGuiThreadOnly)
{
    DisasmDouble disasm;
    disasm.Insts = ReadObjdumpInsts(Elf);
    ASSERT_GT(disasm.Insts.size(), 300u);
    const U32 index = U32(Index(SHAPES_C));
    U32 expected = 0;
    for (const Func& f : FuncsOf(SHAPES_C))
        for (U32 a : disasm.Insts)
            expected += a >= f.Addr && a < f.Addr + f.Size;
    ASSERT_GT(expected, 50u);

    EXPECT_EQ(ELFAPI_GetSrcFileInstCount(index), 0u); // no disassembler yet: not cached
    SymModel_SetDisasm(&disasm);

    U32 offGui = 1;
    std::thread([&] { offGui = ELFAPI_GetSrcFileInstCount(index); }).join();
    EXPECT_EQ(offGui, 0u);
    EXPECT_EQ(disasm.Calls, 0);

    EXPECT_EQ(ELFAPI_GetSrcFileInstCount(index), expected);
    EXPECT_EQ(disasm.Calls, 1);
    std::thread([&] { offGui = ELFAPI_GetSrcFileInstCount(index); }).join();
    EXPECT_EQ(offGui, expected); // once counted, any thread gets it
    EXPECT_EQ(ELFAPI_GetSrcFileInstCount(index), expected);
    EXPECT_EQ(disasm.Calls, 1);

    ELFAPI_ClearAnalysisCaches();
    EXPECT_TRUE(FileInstCounts.isEmpty());
    EXPECT_EQ(ELFAPI_GetSrcFileInstCount(index), expected);
    EXPECT_EQ(disasm.Calls, 2);
}

// Clearing the analysis caches keeps what does not depend on the core: sizes, ranges, existence.
TEST_F(SrcFilesTest, AnalysisCacheResetKeepsTheFileCaches)
{
    const U32 index = U32(Index(MAIN_C));
    ELFAPI_IsSrcFileFound(index);
    ELFAPI_GetSrcFileCodeSize(index);
    ELFAPI_GetSrcFileCodeRanges(index);
    ELFAPI_GetSrcFileLineCount(index);
    ASSERT_FALSE(AnalysisCounts.isEmpty());
    ELFAPI_ClearAnalysisCaches();
    EXPECT_TRUE(AnalysisCounts.isEmpty());
    EXPECT_TRUE(FileFound.contains(index));
    EXPECT_TRUE(FileCodeSizes.contains(index));
    EXPECT_TRUE(FileFuncRanges.contains(index));
    EXPECT_TRUE(FileCodeRanges.contains(index));

    ELFAPI_Deinit();
    EXPECT_TRUE(FileFound.isEmpty());
    EXPECT_TRUE(FileCodeSizes.isEmpty());
    EXPECT_TRUE(FileFuncRanges.isEmpty());
    EXPECT_TRUE(FileCodeRanges.isEmpty());
    EXPECT_TRUE(ELFAPI_GetSrcFileNames().isEmpty());
    EXPECT_TRUE(ELFAPI_GetSrcFileIndices().isEmpty());
    EXPECT_EQ(ELFAPI_GetSrcFileCodeSize(index), 0u);
    EXPECT_TRUE(FileCodeSizes.isEmpty());
}

} // namespace
