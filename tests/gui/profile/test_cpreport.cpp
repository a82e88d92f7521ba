// The code profile exports: the text report and the three CSV tables from a fixed tree with fixed counts,
// byte for byte against expected files (scopes, full file paths, CSV quoting, Latin-1, CR LF), and the
// failures: a file that cannot be written, an existing file that must survive, an unknown CSV table.
#include "gui/profile/codeprofilewindow.h"
#include "gui/profile/cpexportdialog.h"

#include "foundation/hostif.h"
#include "script/actionregistry.h"
#include "symbols/symhostif.h"
#include "symbols/symstate.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fsize_limit.h"
#include "gui_test_util.h"

#include <cerrno>

namespace {

// Feeds the export dialog a fixed tree with fixed counts and compares the files it writes with
// stored ones. Small builders make the nodes, MakeTree puts them in the order that short names or
// full paths call for, and a static rebuild hook installs the result in an export model. The
// fixture replaces the process-wide file table, source window, date and hook during a test and
// puts them back afterwards. The same exports then run through the script commands, where results,
// error texts and the survival of an existing file are checked.
const QString kApp = QStringLiteral("/work/app/main.c");
// It shares its base name with kApp, so in short form only the file index tells the two files
// apart.
const QString kLib = QStringLiteral("/work/lib/main.c");
const QString kUtil = QStringLiteral("/work/a/very/long/directory/name/for/the/library/util.c");
// Its 52 characters put an overlong name into the exported tables.
const QString kLong = QStringLiteral("a_function_with_a_name_longer_than_forty_three_chars");
// These indexes tie the tree's source locations to the path table that SetUp installs, so both
// must use the same values.
constexpr U32 kAppFile = 100, kUtilFile = 101, kLibFile = 102;

// Every document is open: its text by path.
class CSourceDocs : public ISymSourceWindow
{
public:
    QHash<QString, QString> Texts;
    int GetTabNumber(const QString& path) override { return Texts.contains(path) ? 0 : -1; }
    void Open(const QString&, int, int) override {}
    HOST_SRC_DOCUMENT GetFile(const QString& path) override
    {
        // An unknown path gets the default-built document, with no text and no open flag set here.
        HOST_SRC_DOCUMENT doc;
        if (!Texts.contains(path))
            return doc;
        doc.Text = Texts.value(path);
        // Only line feeds are counted, so CR LF text gives the same number. The 40 lines joined by
        // 39 separators count as 40.
        doc.NumLines = int(doc.Text.count(QLatin1Char('\n'))) + 1;
        doc.IsOpen = true;
        return doc;
    }
};

QString Lines(std::initializer_list<std::pair<int, QString>> lines, const QString& eol = QStringLiteral("\n"))
{
    QStringList l(40);
    for (const auto& [n, text] : lines)
        l[n - 1] = text;
    return l.join(eol);
}

// Each total comes before its covered count. Stats(20, 12, 50, 30, 1, ...) reads as 12 of 20
// lines, 30 of 50 instructions, run once.
CP_STATS Stats(U32 lines, U64 covLines, U32 insts, U64 covInsts, U64 run, U64 fetch, U64 exec)
{
    CP_STATS s;
    s.NumLines = lines;
    s.NumCoveredLines = covLines;
    s.NumInsts = insts;
    s.NumCoveredInsts = covInsts;
    s.RunCount = run;
    s.FetchCount = fetch;
    s.ExecCount = exec;
    return s;
}

CP_ITEM Node(int kind, const QString& name, const CP_STATS& stats)
{
    CP_ITEM item;
    item.Kind = kind;
    item.Name = name;
    // Only the filtered block is set, the same one that CopyFixedStats restores later.
    item.FilteredStats = stats;
    return item;
}

CP_ITEM Inst(U32 addr, U32 size, U32 file, U32 line, U64 fetch, U64 exec)
{
    // The name is a blank and eight hexadecimal digits, such as " 00001000" for 0x1000. A single
    // fetch makes the instruction covered, and its run count is taken from the executions.
    CP_ITEM item = Node(CP_ITEM_INSTRUCTION, QStringLiteral(" %1").arg(addr, 8, 16, QLatin1Char('0')),
                        Stats(0, 0, 1, fetch ? 1 : 0, exec, fetch, exec));
    item.Range = CAddrRange{addr, size};
    item.SrcLoc = CSrcLoc(file, line);
    return item;
}

CP_ITEM Line(U32 file, U32 line, const CP_STATS& stats, std::initializer_list<CP_ITEM> insts)
{
    // The line's numbers are passed in, not added up, so callers keep them plausible themselves:
    // main.c:10 has 9 fetches from instructions with 5 and 4, and 8 executions from 5 and 3.
    CP_ITEM item = Node(CP_ITEM_LINE, QString::number(line), stats);
    item.SrcLoc = CSrcLoc(file, line);
    for (const CP_ITEM& i : insts) {
        item.CodeRanges.append(i.Range);
        item.Children.append(i);
    }
    return item;
}

CP_ITEM NoLineInfo(std::initializer_list<CP_ITEM> insts)
{
    CP_ITEM item = Node(CP_ITEM_NO_LINE_INFO, QStringLiteral("[NoSource]"), CP_STATS());
    item.SrcLoc = CSrcLoc(0xFFFFFFFFu, 0);
    for (const CP_ITEM& i : insts) {
        item.CodeRanges.append(i.Range);
        item.Children.append(i);
    }
    return item;
}

CP_ITEM Func(int kind, U64 handle, const QString& name, U32 addr, U32 size, const CP_STATS& stats,
             std::initializer_list<CP_ITEM> children)
{
    // A function's totals do not depend on its children. The function main claims 50 instructions
    // while only four hang below it, so a report that recounted the tree would not match.
    CP_ITEM item = Node(kind, name, stats);
    item.SymHandle = handle;
    item.Range = CAddrRange{addr, size};
    for (const CP_ITEM& c : children)
        item.Children.append(c);
    return item;
}

CP_ITEM File(U32 index, const QString& name, std::initializer_list<CP_ITEM> funcs)
{
    // A file node gets empty statistics; the counts sit on the nodes below it.
    CP_ITEM item = Node(CP_ITEM_FILE, name, CP_STATS());
    item.FileIndex = I32(index);
    item.SrcLoc = CSrcLoc(index, 0);
    for (const CP_ITEM& f : funcs)
        item.Children.append(f);
    return item;
}

// The tree that a sorted rebuild gives for the fixed program: files by name (or path), [NoSource] and
// [Unaccounted] last. A line of 0x1000 has no line information; main.c:10 exists in two directories.
CP_ITEM MakeTree(bool paths)
{
    // The quotes in the second function's name are there for the CSV quoting, and main's fetch
    // count is large enough to need digit grouping.
    CP_ITEM app = File(
        kAppFile, paths ? kApp : QStringLiteral("main.c"),
        {Func(CP_ITEM_FUNCTION, 0x10, QStringLiteral("main"), 0x1000, 0x40, Stats(20, 12, 50, 30, 1, 1234567, 1200000),
              {NoLineInfo({Inst(0x1000, 2, 0xFFFFFFFFu, 0, 7, 7)}),
               Line(kAppFile, 10, Stats(1, 1, 2, 2, 5, 9, 8),
                    {Inst(0x1002, 2, kAppFile, 10, 5, 5), Inst(0x1004, 4, kAppFile, 10, 4, 3)}),
               Line(kAppFile, 12, Stats(1, 0, 1, 0, 0, 0, 0), {Inst(0x1008, 2, kAppFile, 12, 0, 0)})}),
         Func(CP_ITEM_FUNCTION, 0x11, QStringLiteral("operator\"\"_x"), 0x1100, 0x10, Stats(1, 1, 4, 4, 3, 12, 12),
              {Line(kAppFile, 30, Stats(1, 1, 1, 1, 12, 12, 12), {Inst(0x1100, 2, kAppFile, 30, 12, 12)})})});
    CP_ITEM lib =
        File(kLibFile, paths ? kLib : QStringLiteral("main.c"),
             {Func(CP_ITEM_FUNCTION, 0x20, QStringLiteral("lib_main"), 0x2000, 0x10, Stats(1, 0, 3, 0, 0, 0, 0),
                   {Line(kLibFile, 10, Stats(1, 0, 1, 0, 0, 0, 0), {Inst(0x2000, 2, kLibFile, 10, 0, 0)})})});
    // Code without a function symbol has no range of its own, so the four bytes at 0x3100 are
    // given as a code range that covers the two instructions below. The source location still
    // names util.c although the file index is -1.
    CP_ITEM noFunc = Node(CP_ITEM_NO_FUNCTION, QStringLiteral("[NoFunction]"), Stats(1, 0, 2, 1, 0, 1, 1));
    noFunc.FileIndex = -1;
    noFunc.SrcLoc = CSrcLoc(kUtilFile, 0);
    noFunc.CodeRanges = {CAddrRange{0x3100, 4}};
    noFunc.Children.append(Line(kUtilFile, 7, Stats(1, 0, 2, 1, 1, 1, 1),
                                {Inst(0x3100, 2, kUtilFile, 7, 1, 1), Inst(0x3102, 2, kUtilFile, 7, 0, 0)}));
    CP_ITEM util = File(
        kUtilFile, paths ? kUtil : QStringLiteral("util.c"),
        {Func(CP_ITEM_FUNCTION, 0x30, kLong, 0x3000, 0x20, Stats(4, 4, 10, 10, 250, 2500, 2400),
              {Line(kUtilFile, 5, Stats(1, 1, 1, 1, 2500, 2500, 2400), {Inst(0x3000, 2, kUtilFile, 5, 2500, 2400)})}),
         noFunc});
    CP_ITEM noSource = Node(CP_ITEM_NO_SOURCE, QStringLiteral("[NoSource]"), CP_STATS());
    noSource.FileIndex = -1;
    noSource.Children.append(Func(CP_ITEM_FUNCTION, 0x40, QStringLiteral("startup"), 0x0800, 0x20,
                                  Stats(0, 0, 8, 8, 1, 8, 8), {NoLineInfo({Inst(0x0800, 2, 0xFFFFFFFFu, 0, 1, 1)})}));
    // It holds 17 fetches and nothing else: no lines, no instructions and no runs.
    CP_ITEM unaccounted = Node(CP_ITEM_UNACCOUNTED, QStringLiteral("[Unaccounted]"), Stats(0, 0, 0, 0, 0, 17, 0));
    unaccounted.SymHandle = 6;

    CP_ITEM root;
    root.Kind = CP_ITEM_ROOT;
    if (paths) {
        // By path, util.c comes first, because "/work/a/" sorts before "/work/app/" ('/' is below
        // 'p'). By name the two main.c files precede util.c.
        root.Children.append(util);
        root.Children.append(app);
        root.Children.append(lib);
    } else {
        root.Children.append(app);
        root.Children.append(lib);
        root.Children.append(util);
    }
    root.Children.append(noSource);
    root.Children.append(unaccounted);
    // Nodes are appended as copies, so the links between them are set once the tree is complete.
    root.RelinkChildren();
    return root;
}

// The model computes its own statistics when it takes a tree; the fixed ones are put back afterwards.
void CopyFixedStats(CP_ITEM& to, const CP_ITEM& from)
{
    // Both trees are walked in step by position, so the children must stand in the same order.
    // Extra children on either side are left alone.
    to.FilteredStats = from.FilteredStats;
    for (int i = 0; i < to.Children.size() && i < from.Children.size(); ++i)
        CopyFixedStats(to.Children[i], from.Children[i]);
}

void Rebuild(CCodeProfileExportDataModel& model)
{
    // The file names depend on the model's options, so the tree is made anew on each call.
    const CP_ITEM tree = MakeTree(model.GetOptions() & CP_MODEL_FULL_FILE_PATHS);
    // The tree has to be handed over before the numbers are copied, or the model's own computation
    // would replace them.
    model.SetRootItem(tree);
    CopyFixedStats(model.GetRootItem(), tree);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // The marker sets a file that cannot be opened apart from an empty one. Reading without text
    // mode keeps CR LF as it is, which the byte comparison needs.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

QByteArray Expected(const char* name)
{
    // Expected files are read from the source tree, whose path is a string literal supplied by the
    // build.
    return ReadFile(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/gui/profile/data/") + QLatin1String(name));
}

class CodeProfileExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            // The inner block lets go of the lock before the dialog and its model are set up, so
            // that code called there can take it.
            QMutexLocker lock(&SymModelLock);
            m_SavedPaths = FilePathByIndex;
            m_SavedReady = bSymModelReady;
            FilePathByIndex = {{kAppFile, kApp}, {kUtilFile, kUtil}, {kLibFile, kLib}};
            bSymModelReady = 1;
        }
        // Only the lines that the tree refers to have text. The euro sign lies outside Latin-1
        // while the accented letter lies inside, so one line covers both cases.
        m_Docs.Texts = {
            {kApp, Lines({{10, QStringLiteral("    printf(\"hi\");")},
                          {12, QStringLiteral("    return 0;")},
                          {30, QStringLiteral("int operator\"\" _x(const char*);")}})},
            {kLib, Lines({{10, QStringLiteral("int lib_main(void) { return 1; }")}})},
            // CR LF lines; a character outside Latin-1.
            {kUtil, Lines({{5, QStringLiteral("    y = x + 1; // \"q\"")},
                           {7, QStringLiteral("    nop(); /* \u00e9 \u20ac */")}},
                          QStringLiteral("\r\n"))},
        };
        // The host gets a plain pointer to a fixture member, so TearDown has to take it back
        // before the fixture goes.
        SYMHOST_SetSourceWindow(&m_Docs);
        // A fixed date keeps the output the same on every day the test runs.
        CCodeProfileExportDialog::SetDateForTests(QDate(2026, 3, 5));
        CCodeProfileExportDialog::SetRebuildForTests(&Rebuild);
        m_Dialog = std::make_unique<CCodeProfileExportDialog>();
        // Tests look at the model before any export has run, so the first tree is installed here
        // by hand.
        Rebuild(*m_Dialog->GetModel());
    }
    void TearDown() override
    {
        // The dialog goes first, while the hook, the source window and the path table it may use
        // are still in place.
        m_Dialog.reset();
        CCodeProfileExportDialog::SetRebuildForTests(nullptr);
        CCodeProfileExportDialog::SetDateForTests(QDate());
        SYMHOST_SetSourceWindow(nullptr);
        // Whatever program another test loaded stays as it was.
        QMutexLocker lock(&SymModelLock);
        FilePathByIndex = m_SavedPaths;
        bSymModelReady = m_SavedReady;
    }
    QHash<U32, QString> m_SavedPaths;
    U8 m_SavedReady = 0;

    void SetScope(int scope)
    {
        // The position is the scope number used in the case table: 0 the whole application, 1 the
        // checked functions, 2 the checked files.
        const char* names[] = {"radioButtonApplication", "radioButtonSelectedFuncs", "radioButtonSelectedFiles"};
        m_Dialog->findChild<QRadioButton*>(QLatin1String(names[scope]))->setChecked(true);
    }
    // Checks the function "main" (a click on its box in the selection tree).
    void CheckMain()
    {
        CCodeProfileExportDataModel* model = m_Dialog->GetModel();
        const QModelIndex file = model->index(0, 0);
        // The items are found by position, so their names are confirmed before anything is
        // checked.
        ASSERT_EQ(model->GetItem(file)->Name, QStringLiteral("main.c"));
        const QModelIndex main = model->index(0, 0, file);
        ASSERT_EQ(model->GetItem(main)->Name, QStringLiteral("main"));
        // The value is empty: as with a click, the model works out the new state itself.
        EXPECT_TRUE(model->setData(main, QVariant(), Qt::CheckStateRole));
        EXPECT_EQ(model->GetCheckState(*model->GetItem(main)), 2);
        // The file is only partly checked because its second function stays unchecked.
        EXPECT_EQ(model->GetCheckState(*model->GetItem(file)), 1);
    }
    QString Path(const char* name) const { return m_Dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_Dir;
    CSourceDocs m_Docs;
    std::unique_ptr<CCodeProfileExportDialog> m_Dialog;
};

TEST_F(CodeProfileExport, ReportsAndTablesMatchTheExpectedFiles)
{
    struct CASE
    {
        const char* expected;
        int scope;
        int variant; // -2 the text report
        int options;
    };
    const CASE cases[] = {
        {"report_whole.txt", 0, -2, 0},
        {"report_whole_paths.txt", 0, -2, CP_OPTION_FILE_PATHS},
        {"report_funcs.txt", 1, -2, 0},
        {"report_modules.txt", 2, -2, 0},
        {"funcs_whole.csv", 0, CP_EXPORT_FUNCS, 0},
        {"funcs_funcs.csv", 1, CP_EXPORT_FUNCS, 0},
        {"funcs_modules.csv", 2, CP_EXPORT_FUNCS, 0},
        {"lines_whole.csv", 0, CP_EXPORT_LINES, 0},
        {"lines_whole_paths.csv", 0, CP_EXPORT_LINES, CP_OPTION_FILE_PATHS},
        {"lines_funcs.csv", 1, CP_EXPORT_LINES, 0},
        {"insts_whole.csv", 0, CP_EXPORT_INSTS, 0},
        {"insts_funcs.csv", 1, CP_EXPORT_INSTS, 0},
    };
    // The check is set once and has to last through all the cases. Whole-application exports do
    // not depend on it: insts_whole.csv is also expected where nothing is checked.
    CheckMain();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.expected);
        SetScope(c.scope);
        const QString path = Path(c.expected);
        const bool ok =
            c.variant == -2 ? m_Dialog->ExportText(path, c.options) : m_Dialog->ExportCSV(path, c.variant, c.options);
        EXPECT_TRUE(ok) << m_Dialog->GetLastError().toStdString();
        EXPECT_EQ(ReadFile(path).toStdString(), Expected(c.expected).toStdString());
        // The options of the export reach the dialog's check box and the process-wide value.
        EXPECT_EQ(m_Dialog->findChild<QCheckBox*>(QStringLiteral("checkBoxExportFilePaths"))->isChecked(),
                  c.options != 0);
        // The options outlive an export, so every case passes its own value, including 0.
        EXPECT_EQ(CCodeProfileExportDialog::GetOptions(), c.options);
    }
}

TEST_F(CodeProfileExport, TheDialogsFormatChoiceServesAnExportWithoutVariant)
{
    m_Dialog->findChild<QRadioButton*>(QStringLiteral("radioButtonCSVInsts"))->setChecked(true);
    ASSERT_TRUE(m_Dialog->ExportCSV(Path("choice.csv")));
    EXPECT_EQ(ReadFile(Path("choice.csv")), Expected("insts_whole.csv"));
    // The item list keeps the last collection.
    EXPECT_EQ(m_Dialog->GetItemList().size(), 10);
}

TEST_F(CodeProfileExport, FormattingEdges)
{
    EXPECT_EQ(CCodeProfileExportDialog::FormatCount(999), QStringLiteral("999"));
    EXPECT_EQ(CCodeProfileExportDialog::FormatCount(1234567), QStringLiteral("1 234 567"));
    // The largest 64-bit count, 20 digits long, must be grouped without loss.
    EXPECT_EQ(CCodeProfileExportDialog::FormatCount(18446744073709551615ull),
              QStringLiteral("18 446 744 073 709 551 615"));
    // A total of 0 shows 0.0%; a cell longer than its field is not cut.
    const QString row =
        CCodeProfileExportDialog::FormatCoverageRow({45, 45, 45}, QStringLiteral("f"), Stats(0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(row.endsWith(QStringLiteral("0 /            0           0.0%\r\n"))) << row.toStdString();
    const QString big = CCodeProfileExportDialog::FormatCoverageRow(
        {45, 45, 45}, QStringLiteral("f"), Stats(1, 0, 1000000000, 999999999999999ull, 0, 0, 0));
    // The total takes 13 characters with its blanks and fills its field, so none is left after the
    // slash.
    EXPECT_TRUE(big.contains(QStringLiteral("999 999 999 999 999 /1 000 000 000"))) << big.toStdString();
    // The first cell is longer than its field of 4; it is written whole and the line ends there,
    // without the second cell.
    EXPECT_EQ(CCodeProfileExportDialog::FormatTableLine({4, 6}, {QStringLiteral("abcdef"), QStringLiteral("x")}),
              QStringLiteral("abcdef\r\n"));
    // Here the first cell is padded to 4 and the second stands in a field of 6, two blanks in.
    // With the bar that makes 11 characters before the line end.
    EXPECT_EQ(CCodeProfileExportDialog::FormatTableLine({4, 6}, {QStringLiteral("ab"), QStringLiteral("x")}),
              QStringLiteral("ab  |  x   \r\n"));
    // Numbers on both sides of the known tables are answered with 0 columns or an empty header.
    EXPECT_EQ(CCodeProfileExportDialog::GetCSVColumnCount(3), 0);
    EXPECT_TRUE(CCodeProfileExportDialog::GetCSVHeader(-1).isEmpty());
}

TEST_F(CodeProfileExport, FailuresNamePathAndReasonAndKeepAnExistingFile)
{
    const QString missingDir = Path("no/such/dir/report.txt");
    EXPECT_FALSE(m_Dialog->ExportText(missingDir));
    EXPECT_TRUE(m_Dialog->GetLastError().contains(missingDir));
    EXPECT_TRUE(m_Dialog->GetLastError().contains(QStringLiteral(": "))) << "a reason";
    EXPECT_FALSE(m_Dialog->ExportCSV(missingDir, CP_EXPORT_LINES, 0));
    EXPECT_TRUE(m_Dialog->GetLastError().contains(missingDir));
    // The failed exports must not have created the missing directories or the file.
    EXPECT_FALSE(QFile::exists(missingDir));

    // An unknown table: no file at all, and an existing one untouched.
    EXPECT_FALSE(m_Dialog->ExportCSV(Path("fmt3.csv"), 3, 0));
    EXPECT_TRUE(m_Dialog->GetLastError().contains(QStringLiteral("unknown CSV format 3")));
    EXPECT_FALSE(QFile::exists(Path("fmt3.csv")));
    // The helper is called directly here, so it has to refuse an unknown table by itself, without
    // ExportCSV in front of it.
    EXPECT_FALSE(m_Dialog->ExportCSVHelper(Path("fmt3.csv"), 7));
    EXPECT_FALSE(QFile::exists(Path("fmt3.csv")));
    const QString existing = Path("existing.csv");
    {
        QFile f(existing);
        // The file object lives in its own block, so it is closed and its bytes are written before
        // the export touches the same path.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents\n");
    }
    EXPECT_FALSE(m_Dialog->ExportCSV(existing, -5, 0));
    EXPECT_EQ(ReadFile(existing), QByteArray("old contents\n"));
}

// The report and a CSV table saved onto a full disk, as the user's commands save them: the file there before
// keeps its bytes, no temporary file is left, and the console names the file and the system's reason.
TEST_F(CodeProfileExport, ExportsOntoAFullDiskKeepTheOldFileAndSayWhy)
{
    // The window is not given m_Dialog. The hook and the date set in SetUp are static, so the
    // commands still work on the fixed tree.
    CCodeProfileWindow window;
    window.UpdateActions();
    struct CASE
    {
        int Command;
        const char* Arg1;
        const char* Arg2;
        const char* Expected;
    } const cases[] = {
        {CP_CMD_PROFILE_EXPORT, "-1", nullptr, "report_whole.txt"},
        {CP_CMD_PROFILE_EXPORT_CSV, "CSV_LINES", "EXPORT_FILE_PATHS", "lines_whole_paths.csv"},
    };
    const QString existing = Path("existing.txt");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Expected);
        {
            QFile f(existing);
            // Both cases use the same path, and the successful export at the end of the first
            // replaces the contents, so they are written afresh each time.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("old contents\n");
        }
        const auto run = [&] {
            // A null second argument becomes an invalid QVariant, which stands for an argument
            // left out.
            return ACTION_Perform(c.Command, existing, QString::fromLatin1(c.Arg1),
                                  c.Arg2 ? QVariant(QString::fromLatin1(c.Arg2)) : QVariant());
        };
        guitest::CConsoleLines console;
        int result = 0;
        {
            // The size limit plays the full disk: the 13 old bytes fit into 64, an export does
            // not. Its block ends before the files are read and before the second run, which needs
            // the limit gone.
            testfs::CFileSizeLimit full(64);
            ASSERT_TRUE(full.IsSet());
            result = run();
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(ReadFile(existing), QByteArray("old contents\n"));
        // Hidden files are listed too, so a temporary file whose name starts with a dot would be
        // noticed.
        EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("existing.txt")});
        // The text comes from the system's own message for the error, so the comparison does not
        // depend on the language setting.
        const QString reason = existing + QStringLiteral(": ") + qt_error_string(EFBIG);
        EXPECT_TRUE(ACTION_GetResult(c.Command).contains(reason)) << ACTION_GetResult(c.Command).toStdString();
        EXPECT_FALSE(console.Lines.filter(reason).isEmpty()) << console.Lines.join('\n').toStdString();

        // And the same export goes through once the file can be written.
        EXPECT_EQ(run(), 0);
        // The old contents must be gone completely now, not just partly overwritten.
        EXPECT_EQ(ReadFile(existing), Expected(c.Expected));
    }
}

// The script commands answer: a failed export fails the command with path and reason in its result.
TEST_F(CodeProfileExport, ExportCommandsAnswerScripts)
{
    CCodeProfileWindow window;
    window.UpdateActions();
    const QString missing = Path("no/such/dir/r.txt");
    EXPECT_EQ(ACTION_Perform(CP_CMD_PROFILE_EXPORT, missing), -1);
    EXPECT_TRUE(ACTION_GetResult(CP_CMD_PROFILE_EXPORT).contains(missing))
        << ACTION_GetResult(CP_CMD_PROFILE_EXPORT).toStdString();
    // The table number arrives as text, as scripts pass it, and must fail with the same message as
    // a direct call.
    EXPECT_EQ(ACTION_Perform(CP_CMD_PROFILE_EXPORT_CSV, Path("f3.csv"), QStringLiteral("3"), QStringLiteral("0")), -1);
    EXPECT_TRUE(ACTION_GetResult(CP_CMD_PROFILE_EXPORT_CSV).contains(QStringLiteral("unknown CSV format 3")));
    EXPECT_FALSE(QFile::exists(Path("f3.csv")));

    // Constants by name; the options reach the table's file column.
    EXPECT_EQ(ACTION_Perform(CP_CMD_PROFILE_EXPORT_CSV, Path("lines.csv"), QStringLiteral("CSV_LINES"),
                             QStringLiteral("EXPORT_FILE_PATHS")),
              0);
    // Matching this file shows that both names were resolved: one chose the line table, the other
    // the full paths.
    EXPECT_EQ(ReadFile(Path("lines.csv")), Expected("lines_whole_paths.csv"));
    EXPECT_EQ(ACTION_Perform(CP_CMD_PROFILE_EXPORT, Path("r.txt"), QStringLiteral("-1")), 0);
    // The plain report is expected although the command before asked for full paths, so that
    // option must not carry over.
    EXPECT_EQ(ReadFile(Path("r.txt")), Expected("report_whole.txt"));
}

} // namespace
