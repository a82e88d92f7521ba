// The source-file record: its fields from the symbol model and the file system, its kind, tool tip and
// the state text the source window keeps per document.
#include "test_analysis_support.h"

#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "symbols/srcfilerecord.h"

#include <QFile>
#include <QTemporaryDir>

using namespace analysistest;

namespace {

// Builds records from demo, temporary and made-up paths and compares their fields with the symbol
// model's answers for the same file, and with what a host double was given for the tool tip. Tests
// that need program data use the fixture, which loads demo.elf and registers a disassembler double
// and the host; the plain tests use no host. The state-text tests write a record's text, parse
// text into other records and check which keys were taken.
const QString DEMO_DIR = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo");
const QString MAIN_C = DEMO_DIR + QStringLiteral("/main.c");
const QString DEMO_H = DEMO_DIR + QStringLiteral("/demo.h");

// Answers from tables a test fills and keeps the arguments of the last SetToolTip call, so that a
// test can read the tool tip back row by row.
class HostDouble : public ISrcFileHost
{
public:
    QHash<QString, QString> Found; // path -> where the file finder finds it
    QHash<QString, int> OpenLines; // open documents: path -> line count
    QString Title;
    QStringList Labels, Values;

    // A path without an entry comes back unchanged, so the finder changes nothing until a test
    // inserts a mapping.
    QString FindFile(const QString& path) override { return Found.value(path, path); }
    // -1 stands for a document that is not open; the tool tip then has no "Lines" row.
    int GetOpenDocumentLineCount(const QString& path) override { return OpenLines.value(path, -1); }
    QString SetToolTip(const QString& title, const QStringList& labels, const QStringList& values) override
    {
        Title = title;
        Labels = labels;
        Values = values;
        return title;
    }
    QString Row(const QString& label) const
    {
        const int i = Labels.indexOf(label);
        return i < 0 ? QStringLiteral("<none>") : Values.value(i);
    }
};

class SrcFileRecordTest : public AnalysisTest
{
protected:
    HostDouble Host;
    DisasmDouble Disasm;
    // The doubles are registered by pointer, so they are members of the fixture and outlive the
    // test body.
    void SetUp() override
    {
        AnalysisTest::SetUp();
        Load("demo.elf");
        Disasm.Insts = ReadObjdumpInsts(Elf);
        SymModel_SetDisasm(&Disasm);
        SRCFILE_SetHost(&Host);
    }
    // The host registration outlives a single test, so it is withdrawn while Host still exists;
    // ToolTipWithoutAHostIsTheTitle also depends on none being left behind.
    void TearDown() override
    {
        SRCFILE_SetHost(nullptr);
        AnalysisTest::TearDown();
    }
};

TEST(SrcFileRecord, DefaultRecord)
{
    const CSrcFile f;
    EXPECT_EQ(f.FileIndex, 0);
    // Start above end marks a range nothing has been added to. A record made from a path without
    // code has 0 for both instead, as the kinds test checks.
    EXPECT_EQ(f.AddrStart, 0xFFFFFFFFu);
    EXPECT_EQ(f.AddrEnd, 0u);
    EXPECT_EQ(f.CodeSize + f.GetInstCount() + f.GetCodeLineCount(), 0u);
    EXPECT_EQ(f.Line, 0);
    EXPECT_TRUE(f.sPath.isEmpty() && f.sFileName.isEmpty() && f.sTypeName.isEmpty());
    EXPECT_FALSE(f.bExists || f.bExternal);
    // A record made from an empty path is the default record.
    const CSrcFile e{QString()};
    EXPECT_EQ(e.FileIndex, 0);
    EXPECT_EQ(e.AddrStart, 0xFFFFFFFFu);
}

TEST_F(SrcFileRecordTest, CompiledFileTakesItsCountsFromTheSymbolModel)
{
    // The finder's answer differs in directory and letter case, which shows that sFoundName
    // follows the found path while sPath and sFileName keep the given one.
    Host.Found.insert(MAIN_C, QStringLiteral("/mirror/sources/Main.c"));
    const CSrcFile f(MAIN_C);
    const int index = ELFAPI_GetSrcFileIndex(MAIN_C);
    ASSERT_NE(index, -1);
    EXPECT_EQ(f.FileIndex, index);
    const CAddrRange range = ELFAPI_GetSrcFileAddrRange(U32(index));
    EXPECT_EQ(f.AddrStart, range.Addr);
    EXPECT_EQ(f.AddrEnd, U32(range.GetEnd()));
    EXPECT_NE(f.AddrStart, f.AddrEnd);
    EXPECT_EQ(f.CodeSize, ELFAPI_GetSrcFileCodeSize(U32(index)));
    EXPECT_GT(f.CodeSize, 0u);
    EXPECT_EQ(f.GetInstCount(), ELFAPI_GetSrcFileInstCount(U32(index)));
    EXPECT_GT(f.GetInstCount(), 100u);
    EXPECT_EQ(f.GetCodeLineCount(), ELFAPI_GetSrcFileLineCount(U32(index)));
    EXPECT_GT(f.GetCodeLineCount(), 10u);
    EXPECT_EQ(f.sPath, MAIN_C);
    EXPECT_EQ(f.sCleanPath, FileUtil::CleanPath(MAIN_C));
    EXPECT_EQ(f.sFileName, QStringLiteral("main.c"));
    EXPECT_EQ(f.sFoundName, QStringLiteral("Main.c"));
    EXPECT_EQ(f.sExtension, QStringLiteral("c"));
    EXPECT_EQ(f.sTypeName, QStringLiteral("c source file"));
    EXPECT_TRUE(f.bExists);
    EXPECT_FALSE(f.bExternal);
    EXPECT_EQ(f.GetKindText(), QStringLiteral("compiled"));

    // Inserted after the record was built: GetLineCount must ask the host at the time of the call,
    // not keep a count from construction.
    Host.OpenLines.insert(MAIN_C, 1234);
    EXPECT_EQ(f.GetLineCount(), 1234);
    EXPECT_EQ(f.GetToolTip(), QStringLiteral("main.c"));
    EXPECT_EQ(Host.Title, QStringLiteral("main.c"));
    // The comparison includes the order of the rows. "Lines" is among them only because the
    // document was given a line count above.
    EXPECT_EQ(Host.Labels, (QStringList{"Type", "Status", "Lines", "Size", "Instructions"}));
    EXPECT_EQ(Host.Row("Type"), QStringLiteral("c source file"));
    EXPECT_EQ(Host.Row("Status"), QStringLiteral("compiled"));
    EXPECT_EQ(Host.Row("Lines"), QStringLiteral("1234"));
    EXPECT_EQ(Host.Row("Size"), TextUtil::FormatHex(f.CodeSize, 0, true, true) + QStringLiteral(" (") +
                                    QString::number(f.CodeSize) + u')');
    EXPECT_EQ(Host.Row("Instructions"), TextUtil::FormatUInt(f.GetInstCount(), true));
}

// Kinds: a header without code is included, another file without code external, a missing one missing.
TEST_F(SrcFileRecordTest, KindAndStatusOfFilesWithoutCodeOrOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program lookup can match on the file name alone, as the main.c case below shows, so
    // these names must not occur in the demo program.
    const QString unlisted = dir.filePath(QStringLiteral("tavrin_unlisted.c"));
    const QString header = dir.filePath(QStringLiteral("tavrin_unlisted.hpp"));
    for (const QString& p : {unlisted, header}) {
        QFile file(p);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    struct
    {
        QString path;
        int index;
        bool exists;
        const char* kind;
        // The tool tip's status can differ from the kind: the unlisted .c file is "external" but
        // shows "included", and a path that is not on disk keeps its kind but shows "missing".
        const char* status;
        bool code;
    } cases[] = {
        {DEMO_H, ELFAPI_GetSrcFileIndex(DEMO_H), true, "included", "included", false},
        {header, -1, true, "included", "included", false},
        {unlisted, -1, true, "external", "included", false},
        // Known to the program by its name (main.c), with code, but not on disk.
        {QStringLiteral("/nonexistent/dir/main.c"), ELFAPI_GetSrcFileIndex(MAIN_C), false, "compiled", "missing", true},
        {QStringLiteral("/nonexistent/dir/gone.h"), -1, false, "included", "missing", false},
    };
    for (const auto& c : cases) {
        const CSrcFile f(c.path);
        const std::string what = c.path.toStdString();
        EXPECT_EQ(f.FileIndex, c.index) << what;
        EXPECT_EQ(f.bExists, c.exists) << what;
        EXPECT_EQ(f.HasCode(), c.code) << what;
        EXPECT_EQ(f.GetKindText(), QLatin1String(c.kind)) << what;
        // Called for its effect on Host: it replaces the labels and values of the previous case,
        // which the checks below read.
        f.GetToolTip();
        EXPECT_EQ(Host.Row("Status"), QLatin1String(c.status)) << what;
        EXPECT_EQ(Host.Labels.contains("Size"), c.code) << what;
        EXPECT_EQ(Host.Labels.contains("Instructions"), c.code) << what;
        EXPECT_FALSE(Host.Labels.contains("Lines")) << what; // no open document
        if (!c.code) {
            EXPECT_EQ(f.AddrStart, 0u) << what;
            EXPECT_EQ(f.AddrEnd, 0u) << what;
            EXPECT_EQ(f.CodeSize + f.GetInstCount() + f.GetCodeLineCount(), 0u) << what;
        }
    }
}

TEST(SrcFileRecord, ToolTipWithoutAHostIsTheTitle)
{
    CSrcFile f;
    f.sFileName = QStringLiteral("x.c");
    EXPECT_EQ(f.GetToolTip(), QStringLiteral("x.c"));
    EXPECT_EQ(f.GetLineCount(), 0);
}

// Ids are positions in the key list, 0 to 2. An unknown name gives 3, one past the last, and an id
// outside the list gives an empty name.
TEST(SrcFileRecord, StateKeys)
{
    EXPECT_EQ(CSrcFile::GetStateKeys(), (QStringList{"OpenDocument", "FilePath", "Line"}));
    for (int id = 0; id < 3; ++id)
        EXPECT_EQ(CSrcFile::GetStateKeyId(CSrcFile::GetStateKeyName(id)), id);
    EXPECT_EQ(CSrcFile::GetStateKeyId(QStringLiteral("line")), 3); // exact names only
    EXPECT_EQ(CSrcFile::GetStateKeyId(QStringLiteral("Other")), 3);
    EXPECT_TRUE(CSrcFile::GetStateKeyName(3).isEmpty());
    EXPECT_TRUE(CSrcFile::GetStateKeyName(-1).isEmpty());
}

TEST(SrcFileRecord, StateTextOfAnEmptyRecordKeepsTheQuotedEmptyValues)
{
    CSrcFile f;
    EXPECT_EQ(f.GetStateText(), QStringLiteral("OpenDocument=\"\", FilePath=\"\", Line=0"));
    // An unknown key gives no text at all, unlike a known key with an empty value, which gives a
    // pair of quotes.
    EXPECT_TRUE(f.GetStateValueText(QStringLiteral("Other")).isEmpty());
}

TEST(SrcFileRecord, StateTextRoundTrip)
{
    // The directory name holds a comma and an equals sign, the separators of the state text, so
    // the round trip works only if quoted values are kept whole.
    CSrcFile f(QStringLiteral("/nonexistent/src/a,b=c/main.c"));
    f.Line = 42;
    const QString text = f.GetStateText();
    EXPECT_EQ(text, QStringLiteral("OpenDocument=\"main.c\", FilePath=\"/nonexistent/src/a,b=c/main.c\", Line=42"));

    CSrcFile g;
    EXPECT_EQ(g.ParseStateText(text), 2); // FilePath and Line; OpenDocument is not taken
    EXPECT_EQ(g.sPath, f.sPath);
    EXPECT_EQ(g.Line, 42);
    EXPECT_FALSE(g.bExists);

    // The path is checked on disk.
    const QString existing = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware/demo/main.c");
    // Blanks around the separators are accepted. Parsing into the same record also shows that
    // bExists is worked out again: it was false for the previous path.
    EXPECT_EQ(g.ParseStateText(QStringLiteral("OpenDocument=\"main.c\" , FilePath = \"%1\" ,Line= 7").arg(existing)),
              2);
    EXPECT_EQ(g.sPath, existing);
    EXPECT_TRUE(g.bExists);
    EXPECT_EQ(g.Line, 7);
}

TEST(SrcFileRecord, ParseStateTextTakesOnlyItsOwnLines)
{
    struct
    {
        const char* text;
        int taken;
        int line;
    } cases[] = {
        {"FilePath=\"/x/y.c\", Line=3", 0, 99},  // does not begin with OpenDocument
        {"opendocument=\"y.c\", Line=3", 0, 99}, // case-sensitive
        {"OpenDocument=\"y.c\"", 0, 99},
        {"OpenDocument=\"y.c\", Line=abc", 1, 0},         // not a number: 0
        {"OpenDocument=\"y.c\", Line", 1, 0},             // no value
        {"OpenDocument=\"y.c\", Line=5=6", 1, 5},         // value up to the next "="
        {"OpenDocument=\"y.c\", Column=5, Line=8", 1, 8}, // unknown keys are refused
    };
    for (const auto& c : cases) {
        CSrcFile f;
        // A preset no case contains, so an untouched line (99) can be told from one set to 0.
        // "Line=abc" counts as one key taken and gives 0, while a refused text takes none and
        // leaves 99.
        f.Line = 99;
        EXPECT_EQ(f.ParseStateText(QString::fromLatin1(c.text)), c.taken) << c.text;
        EXPECT_EQ(f.Line, c.line) << c.text;
    }
    CSrcFile f;
    // This refusal is why the round trip above counts two keys taken out of three: the document
    // name is written to the text but not read back into sFileName.
    EXPECT_FALSE(f.SetStateValue(QStringLiteral("OpenDocument"), QStringLiteral("\"z.c\"")));
    EXPECT_TRUE(f.sFileName.isEmpty());
}

} // namespace
