// The instruction trace's CSV export (header per time format, PC and reference rows, block separation, row
// limits, marker rows, unwritable files), the dialog's row count and file name, the time-stamp column, and the
// trace window offscreen without a program: rows built from the store in work steps, the PC row first,
// references toggled and cleared, collapsed blocks, the header pinned at the top, tracepoint marks, and waits
// that return at once without a target.
#include "gui/trace/instrtraceexportdialog.h"
#include "gui/trace/instrtracewindow.h"
#include "gui/trace/itrace.h"
#include "gui/trace/itraceexport.h"

#include "device/device.h"
#include "foundation/hostif.h"
#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/palette.h"

#include "fsize_limit.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>

namespace {

class CLog : public IConsoleSink
{
public:
    QStringList Lines;
    void Post(const QString& text, const QColor&, int) override { Lines << text; }
    void Print(const QString& text, const QColor&, int) override { Lines << text; }
};

std::vector<U32> Seq(U32 n, U32 first)
{
    std::vector<U32> v;
    for (U32 i = 0; i < n; ++i)
        v.push_back(first + 2 * i);
    return v;
}

// The store holds n addresses with a stamp at every item, one cycle apart; the PC precedes them.
void FillStore(U32 n)
{
    ITRACE_Init(ITRACE_DEFAULT_MAX_ITEMS, ITRACE_DEFAULT_CPU_FREQ);
    const std::vector<U32> a = Seq(n, 0x2000);
    std::vector<ITRACE_TS_ENTRY> s;
    for (U32 i = 0; i < n; ++i)
        s.push_back({U64(1000 - i), i, 0});
    ITRACE_AddBatch(false, n, a.data(), I64(s.size()), s.data());
}

QStringList ReadLines(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

TEST(InstrTraceExport, TimeStampTexts)
{
    FillStore(10);
    EXPECT_EQ(ITRACE_GetTimeStampText(-1, TIMESTAMP_FORMAT_TIME, false), QStringLiteral("PC"));
    EXPECT_EQ(ITRACE_GetTimeStampText(6, TIMESTAMP_FORMAT_INST_CNT, false), QStringLiteral("6"));
    EXPECT_EQ(ITRACE_GetTimeStampText(6, TIMESTAMP_FORMAT_CYCLES, false), QStringLiteral("6"));
    EXPECT_EQ(ITRACE_GetTimeStampText(6, TIMESTAMP_FORMAT_OFF, false), QString());
    U32 flags = 0;
    ITRACE_GetTimeStampText(6, TIMESTAMP_FORMAT_CYCLES, false, &flags);
    EXPECT_EQ(flags & 1, 1u) << "every item has its own stamp";
    ITRACE_ToggleTimeRef(4);
    EXPECT_EQ(ITRACE_GetTimeStampText(6, TIMESTAMP_FORMAT_INST_CNT, false), QStringLiteral("2"));
    EXPECT_EQ(ITRACE_GetTimeStampText(4, TIMESTAMP_FORMAT_INST_CNT, false), QStringLiteral("** REF **"));
    EXPECT_EQ(ITRACE_GetTimeStampText(3, TIMESTAMP_FORMAT_INST_CNT, false), QStringLiteral("3"));
}

TEST(InstrTraceExport, RowCountAndDefaultFile)
{
    struct
    {
        const char* text;
        U64 limit;
        U64 rows;
    } cases[] = {{"1.2M", 10000000, 1200000}, {"4M", 10000000, 4000000}, {"20M", 10000000, 10000000},
                 {"abc", 10000000, 0},        {"", 10000000, 0},         {"250", 10000000, 250}};
    for (const auto& c : cases)
        EXPECT_EQ(ITRACE_ParseRowCount(QString::fromLatin1(c.text), c.limit), c.rows) << c.text;
    EXPECT_EQ(ITRACE_GetDefaultExportFileName(QDate(2026, 12, 11)),
              QStringLiteral("Tavrin_Instruction_Trace_261211.csv"));
}

TEST(InstrTraceExport, CsvRowsBlocksAndLimits)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    FillStore(6);
    ITRACE_ToggleTimeRef(2);
    // Row 0 is the PC; store items follow; a marker word keeps its value as the address.
    const std::vector<ITRACE_EXPORT_BLOCK> blocks = {
        {0, {0x1000, 0x2000, 0x2002}}, {0, {}}, {0, {0x2004, 0xFFFFFFF0u}}, {0, {0x2008, 0x200A}}};

    ASSERT_TRUE(ITRACE_WriteCsv(path, blocks, 100, TIMESTAMP_FORMAT_INST_CNT));
    QStringList lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1 + 7 + 2);
    EXPECT_EQ(lines[0], QStringLiteral("Timestamp[#Insts],Address,Encoding,Length,Type,Opcode,Operands,Label,Source"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PC,00001000,"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("0,00002000,")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("1,")));
    EXPECT_EQ(lines[4], QString()) << "an empty line before every block with rows but the first";
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("** REF **,00002004,")));
    EXPECT_EQ(lines[6].section(QLatin1Char(','), 1, 1).toLower(), QStringLiteral("fffffff0"));
    EXPECT_EQ(lines[6].section(QLatin1Char(','), 2), QStringLiteral(",,,,\"\",,"));
    EXPECT_EQ(lines[7], QString());
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) {
            EXPECT_EQ(lines[i].count(QLatin1Char(',')), 8) << lines[i].toStdString();
        }

    // Time in nanoseconds, and no time column at all with Off.
    ASSERT_TRUE(ITRACE_WriteCsv(path, blocks, 100, TIMESTAMP_FORMAT_TIME));
    EXPECT_TRUE(ReadLines(path)[0].startsWith(QStringLiteral("Timestamp[ns],")));
    ASSERT_TRUE(ITRACE_WriteCsv(path, blocks, 100, TIMESTAMP_FORMAT_OFF));
    lines = ReadLines(path);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Timestamp[],")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral(",00002000,")));

    // At most the maximum, at least one row; the limit counts across blocks.
    for (const auto& [max, rows] : std::vector<std::pair<U64, int>>{{0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 7}}) {
        ASSERT_TRUE(ITRACE_WriteCsv(path, blocks, max, TIMESTAMP_FORMAT_INST_CNT));
        lines = ReadLines(path);
        int n = 0;
        for (int i = 1; i < lines.size(); ++i)
            n += lines[i].isEmpty() ? 0 : 1;
        EXPECT_EQ(n, rows) << max;
        EXPECT_FALSE(lines.last().isEmpty()) << max;
    }
}

TEST(InstrTraceExport, UnwritableFileIsNamedAndAnEarlierFileStays)
{
    CLog log;
    HOST_SetConsoleSink(&log);
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no/such/dir/t.csv"));
    EXPECT_FALSE(ITRACE_WriteCsv(missing, {{0, {0x100}}}, 10, TIMESTAMP_FORMAT_OFF));
    EXPECT_FALSE(QFile::exists(missing));
    ASSERT_FALSE(log.Lines.isEmpty());
    EXPECT_TRUE(log.Lines.last().contains(QStringLiteral("cannot export instruction trace data")));
    EXPECT_TRUE(log.Lines.last().contains(missing)) << log.Lines.last().toStdString();

    // A disk that fills during the export: the earlier file stays, and the log says why.
    const QString earlier = dir.filePath(QStringLiteral("t.csv"));
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    FillStore(200);
    const std::vector<ITRACE_EXPORT_BLOCK> blocks = {{0, Seq(200, 0x2000)}};
    bool written = true;
    {
        testfs::CFileSizeLimit full(1024);
        ASSERT_TRUE(full.IsSet());
        written = ITRACE_WriteCsv(earlier, blocks, 1000, TIMESTAMP_FORMAT_INST_CNT);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadLines(earlier), QStringList{QStringLiteral("earlier")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.csv")});
    EXPECT_TRUE(log.Lines.last().contains(earlier + QStringLiteral(": ") + qt_error_string(EFBIG)))
        << log.Lines.last().toStdString();
    EXPECT_TRUE(ITRACE_WriteCsv(earlier, blocks, 1000, TIMESTAMP_FORMAT_INST_CNT));
    EXPECT_GT(ReadLines(earlier).size(), 100);
    HOST_SetConsoleSink(nullptr);
}

TEST(InstrTraceExport, DialogDefaultsAndValidation)
{
    CInstTraceExportDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Instruction Trace Data"));
    EXPECT_EQ(dialog.GetMaxRowCount(), 1200000u);
    EXPECT_TRUE(dialog.GetFilePath().endsWith(ITRACE_GetDefaultExportFileName(QDate::currentDate())));
    QTemporaryDir dir;
    dialog.SetFilePath(dir.filePath(QStringLiteral("x.csv")));
    EXPECT_TRUE(dialog.IsOkEnabled());
    dialog.SetFilePath(dir.filePath(QStringLiteral("missing/x.csv")));
    EXPECT_FALSE(dialog.IsOkEnabled());
    dialog.SetRowCountText(QStringLiteral("abc"));
    EXPECT_EQ(dialog.GetMaxRowCount(), 0u);
}

class InstrTraceWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FillStore(40);
        m_Window = CWindow::Create<CInstrTraceWindow>();
        m_Window->resize(500, 400);
        m_Window->show();
        m_Window->OnWorkTimerTimeout();
    }
    void TearDown() override { delete m_Window; }
    CInstrTraceWindow* m_Window = nullptr;
};

TEST_F(InstrTraceWindowTest, RowsComeFromTheStoreWithThePCRowFirst)
{
    // Without a program every address lies in one "<unknown>" block.
    EXPECT_EQ(m_Window->GetNumRows(), 41u);
    ASSERT_EQ(m_Window->GetBlocks().Count(), 1);
    EXPECT_EQ(m_Window->GetSelection(), (ITRACE_ITEM{0, 0}));
    U32 addr = 0;
    ASSERT_TRUE(m_Window->GetRowAddr(1, &addr));
    EXPECT_EQ(addr, 0x2000u);
    ASSERT_TRUE(m_Window->GetRowAddr(40, &addr));
    EXPECT_EQ(addr, 0x2000u + 2 * 39);
    EXPECT_FALSE(m_Window->GetRowAddr(41, &addr));
    EXPECT_EQ(m_Window->GetStatusText(), QStringLiteral("Instruction trace: 41 instructions"));
    // A second work step finds nothing new.
    m_Window->OnWorkTimerTimeout();
    EXPECT_EQ(m_Window->GetNumRows(), 41u);
    // Newest at the bottom: row 1 lies above row 0.
    EXPECT_LT(m_Window->GetItemRect({0, 1}).top(), m_Window->GetItemRect({0, 0}).top());
}

TEST_F(InstrTraceWindowTest, ReferencesToggleAndClear)
{
    m_Window->SelectAndScrollToInst(5);
    EXPECT_EQ(m_Window->GetSelection(), (ITRACE_ITEM{0, 5}));
    m_Window->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_IsTimeRef(4), 1);
    m_Window->UpdateActions();
    EXPECT_TRUE(m_Window->actionITraceClearTimeRefs->isVisible());
    m_Window->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 0u);
    // The PC row takes no reference.
    m_Window->SelectAndScrollToInst(0);
    m_Window->OnActionToggleTimeRefTriggered();
    EXPECT_EQ(ITRACE_GetTimeRefCount(), 0u);
    m_Window->SelectAndScrollToInst(9);
    m_Window->OnActionToggleTimeRefTriggered();
    m_Window->SelectAndScrollToInst(20);
    m_Window->OnActionGotoTimeRefTriggered();
    EXPECT_EQ(m_Window->GetSelection(), (ITRACE_ITEM{0, 9}));
    m_Window->OnActionClearAllTimeRefs();
    EXPECT_FALSE(m_Window->actionITraceClearTimeRefs->isVisible());
    EXPECT_FALSE(m_Window->actionITraceGotoTimeRef->isVisible());
}

TEST_F(InstrTraceWindowTest, CollapseAllKeepsNewBlocksCollapsed)
{
    const int expanded = m_Window->GetBlocks().BlockHeight(m_Window->GetBlocks().At(0), m_Window->GetHeaderHeight(),
                                                           m_Window->GetLineHeight());
    m_Window->CollapseAll();
    EXPECT_FALSE(m_Window->GetBlocks().At(0).IsExpanded);
    EXPECT_EQ(m_Window->GetSelection(), (ITRACE_ITEM{0, -1}));
    const int collapsed = m_Window->GetBlocks().BlockHeight(m_Window->GetBlocks().At(0), m_Window->GetHeaderHeight(),
                                                            m_Window->GetLineHeight());
    EXPECT_EQ(expanded - collapsed, m_Window->GetLineHeight() * 41 + 2);
    // A restarted read builds the view again: its block starts collapsed.
    m_Window->Clear();
    m_Window->OnWorkTimerTimeout();
    ASSERT_EQ(m_Window->GetBlocks().Count(), 1);
    EXPECT_FALSE(m_Window->GetBlocks().At(0).IsExpanded);
    m_Window->ExpandAll();
    EXPECT_TRUE(m_Window->GetBlocks().At(0).IsExpanded);
}

TEST_F(InstrTraceWindowTest, WaitsAndExportsWithoutATarget)
{
    // No connection: the wait returns at once and leaves no target behind.
    m_Window->ReadDataUntil(1000000);
    EXPECT_EQ(m_Window->GetReadTarget(), 0u);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.csv"));
    ASSERT_TRUE(m_Window->ExportToFile(path, 10));
    const QStringList lines = ReadLines(path);
    EXPECT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PC,")));
    // The canvas shows the rows: more than the background colour is painted.
    const QImage image = m_Window->GetCanvas()->grab().toImage();
    const QRgb bg = image.pixel(image.width() - 2, 1);
    int other = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            other += image.pixel(x, y) != bg;
    EXPECT_GT(other, 200);
}

TEST_F(InstrTraceWindowTest, ExportActionWritesTheRowsTheDialogAsksFor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.csv"));
    QString preset;
    GUI_SetDialogHook([&](QDialog* d) {
        auto* dialog = qobject_cast<CInstTraceExportDialog*>(d);
        if (!dialog)
            return int(QDialog::Rejected);
        preset = QString::number(dialog->GetMaxRowCount());
        dialog->SetFilePath(path);
        dialog->SetRowCountText(QStringLiteral("5"));
        return int(QDialog::Accepted);
    });
    m_Window->actionITraceExport->trigger();
    GUI_SetDialogHook(nullptr);
    EXPECT_EQ(preset, QStringLiteral("40")) << "the rows the window holds, less the PC row";
    EXPECT_EQ(ReadLines(path).size(), 1 + 5);
}

} // namespace

TEST_F(InstrTraceWindowTest, HeaderStaysPinnedAtTheTopWhileItsRowsFillTheView)
{
    // 41 rows overfill the view: at the newest rows the block's header lies above the view's top.
    QScrollBar* bar = m_Window->GetVertScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(m_Window->FindPinnedBlock(), -1) << "the header is in view at the oldest rows";
    const QRect own = m_Window->GetItemRect({0, -1});
    bar->setValue(0);
    ASSERT_EQ(m_Window->FindPinnedBlock(), 0);
    const QRect pinned = m_Window->GetItemRect({0, -1});
    EXPECT_LT(pinned.top(), 8) << "at the view's top";
    EXPECT_EQ(pinned.height(), own.height());

    // Drawn there in the header colour; a click on it selects the header and leaves the block expanded.
    const QImage image = m_Window->GetCanvas()->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(pinned.center().x(), pinned.center().y())).rgb(),
              GUI_ShiftColor(GUI_GetBaseColor(), 15).rgb());
    const QPointF at(pinned.center());
    QMouseEvent press(QEvent::MouseButtonPress, at, m_Window->GetCanvas()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_Window->GetCanvas(), &press);
    EXPECT_EQ(m_Window->GetSelection(), (ITRACE_ITEM{0, -1}));
    EXPECT_TRUE(m_Window->GetBlocks().At(0).IsExpanded);
}

TEST_F(InstrTraceWindowTest, TracepointMarksStandOnTheirRowsOnly)
{
    CDevice* device = CDevice::Instance();
    QWidget* canvas = m_Window->GetCanvas();
    m_Window->UnselectAll();
    // Row 5 is store index 4: 0x2008.
    auto withTracepoint = [&](U8 op) {
        TP tp{};
        tp.Op = op;
        tp.Addr = 0x2008;
        tp.State = 1;
        device->SetTracepoint(tp);
        m_Window->OnDeviceTPStateChanged();
        const QImage image = canvas->grab().toImage();
        device->ClearAllTracepoints();
        return image;
    };
    const QImage start = withTracepoint(TP_OP_START_TRACE);
    const QImage stop = withTracepoint(TP_OP_STOP_TRACE);
    // A mark widens its row: compare with the same content width, after the marks are gone.
    const QImage before = canvas->grab().toImage();
    // The mark and the address it pushes right; the source label's line further right follows the widest row.
    const int left = 3 + m_Window->GetLineHeight() + 10 * canvas->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int row : {1, 4, 5, 6, 10}) {
        QRect r = m_Window->GetItemRect({0, row});
        r.setWidth(left);
        ASSERT_TRUE(canvas->rect().contains(r)) << row;
        EXPECT_EQ(start.copy(r) != before.copy(r), row == 5) << row;
    }
    QRect r5 = m_Window->GetItemRect({0, 5});
    r5.setWidth(left);
    EXPECT_NE(start.copy(r5), stop.copy(r5)) << "start and stop marks differ";
}
