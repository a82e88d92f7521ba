// The memory usage window: zoom scale, columns and the collapsed address axis on their own, then the window
// offscreen over a small map (fit, zoom, merged runs, selection, drags, tips), and the segment dialog's rows,
// its Save button, apply and the project lines it writes.
#include "gui/memory/memmapdialog.h"
#include "gui/memory/memusagelayout.h"
#include "gui/memory/memusagewindow.h"

#include "gui_test_util.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

void AddRegion(int type, U64 start, U64 size, const char* name = nullptr)
{
    MEMMAP_REGION r{};
    r.Start = r.DisplayStart = start;
    r.Size = size;
    r.Type = U8(type);
    MEMMAP_AddRegion(&r, name);
}

class MemMapFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MEMMAP_Init();
        MEMMAP_SetErrorHook(nullptr);
    }
    void TearDown() override { MEMMAP_Exit(); }
};

} // namespace

TEST(MemUsageLayout, ZoomValueAndScale)
{
    EXPECT_NEAR(MEMUSE_ZoomToScale(MEMUSE_ZOOM_MIN), 0.01, 1e-9);
    EXPECT_NEAR(MEMUSE_ZoomToScale(0), 18.08, 0.01);
    EXPECT_NEAR(MEMUSE_ZoomToScale(MEMUSE_ZOOM_MAX), 32690, 5);
    EXPECT_NEAR(MEMUSE_ZoomToScale(0) / MEMUSE_ZoomToScale(-MEMUSE_ZOOM_STEP), std::exp(0.375), 1e-6);
    for (double s : {0.05, 1.0, 18.0, 4096.0})
        EXPECT_NEAR(MEMUSE_ZoomToScale(MEMUSE_ScaleToZoom(s)) / s, 1.0, 1e-6) << s;
    EXPECT_EQ(MEMUSE_ScaleToZoom(0), MEMUSE_ZOOM_MAX - 1);
    EXPECT_EQ(MEMUSE_ScaleToZoom(1e12), MEMUSE_ZOOM_MAX);
    EXPECT_EQ(MEMUSE_ScaleToZoom(1e-9), MEMUSE_ZOOM_MIN);
}

TEST_F(MemMapFixture, OneColumnPerNonEmptyListInTypeOrder)
{
    struct CASE
    {
        bool Seg, Sec, Sym;
        int N;
        int Types[3];
    } const cases[] = {
        {true, true, true, 3, {0, 1, 2}},
        {false, true, true, 2, {1, 2}},
        {false, false, true, 1, {2}},
        // A program without symbols: the segments and sections both keep their columns.
        {true, true, false, 2, {0, 1}},
        {true, false, false, 1, {0}},
        {true, false, true, 2, {0, 2}},
        {false, false, false, 0, {}},
    };
    for (const CASE& c : cases) {
        MEMMAP_Exit();
        MEMMAP_Init();
        if (c.Seg)
            AddRegion(REGION_SEGMENT, 0x1000, 0x100, "s");
        if (c.Sec)
            AddRegion(REGION_SECTION, 0x1000, 0x10);
        if (c.Sym)
            AddRegion(REGION_SYMBOL, 0x1000, 0x4);
        int types[3] = {-1, -1, -1};
        ASSERT_EQ(MEMUSE_GetColumnTypes(types), c.N);
        for (int i = 0; i < c.N; ++i)
            EXPECT_EQ(types[i], c.Types[i]) << c.Seg << c.Sec << c.Sym << " column " << i;
    }
}

TEST_F(MemMapFixture, GapsTakeAFixedBandOnTheAxis)
{
    AddRegion(REGION_SEGMENT, 0x1000, 0x100, "a");
    AddRegion(REGION_SEGMENT, 0x20000000, 0x200, "b");
    AddRegion(REGION_SEGMENT, 0x20000200, 0x100, "c"); // adjacent: no gap
    AddRegion(REGION_SEGMENT, 0x30000000, 0x10, "d");
    MEMMAP_Relayout(REGION_SEGMENT);
    const QVector<U64> gaps = MEMUSE_GetGaps();
    ASSERT_EQ(gaps, (QVector<U64>{0x100, 0x400}));
    EXPECT_EQ(MEMUSE_GapHeight(0.01), 2.0);
    EXPECT_EQ(MEMUSE_GapHeight(10), 250.0);
    const double G = 100;
    struct CASE
    {
        U64 Display;
        double Axis;
    } const cases[] = {{0, 0}, {0xFF, 0xFF}, {0x100, 0x100 + G}, {0x3FF, 0x3FF + G}, {0x400, 0x400 + 2 * G}};
    for (const CASE& c : cases) {
        EXPECT_EQ(MEMUSE_ToAxis(gaps, G, c.Display), c.Axis) << c.Display;
        EXPECT_EQ(MEMUSE_FromAxis(gaps, G, c.Axis), c.Display) << c.Display;
    }
    // Inside a band: the gap's position; below the axis: 0.
    EXPECT_EQ(MEMUSE_FromAxis(gaps, G, 0x100 + G / 2), 0x100u);
    EXPECT_EQ(MEMUSE_FromAxis(gaps, G, -5), 0u);
}

namespace {

class MemUsageWindowTest : public MemMapFixture
{
protected:
    void SetUp() override
    {
        MemMapFixture::SetUp();
        // Flash with two halves nested, a gap, RAM; below, a run of tiny symbols.
        AddRegion(REGION_SEGMENT, 0x0, 0x10000, "FLASH");
        AddRegion(REGION_SEGMENT, 0x0, 0x8000, "BOOT");
        AddRegion(REGION_SEGMENT, 0x20000000, 0x10000, "RAM");
        for (U64 i = 0; i < 20; ++i)
            AddRegion(REGION_SYMBOL, 0x20000000 + 4 * i, 4);
        MEMMAP_Relayout(REGION_ALL);
        main = std::make_unique<QMainWindow>();
        main->setObjectName(QStringLiteral("MainWindow"));
        dock = new CDockWindow(main.get());
        dock->setObjectName(QStringLiteral("Memory Usage"));
        main->addDockWidget(Qt::LeftDockWidgetArea, dock);
        window = CWindow::Create<CMemoryUsageWindow>(dock);
        dock->setWidget(window);
        main->resize(700, 500);
        main->show();
        guitest::Wait(50);
        window->Update();
        window->ScaleToFitAllRegions();
    }
    void TearDown() override
    {
        main.reset();
        MemMapFixture::TearDown();
    }
    MEMMAP_REGION* Region(int type, U32 i)
    {
        MEMMAP_REGION* r = nullptr;
        MEMMAP_GetRegion(type, i, &r);
        return r;
    }
    QWidget* Canvas() { return window->canvasWidget; }
    std::unique_ptr<QMainWindow> main;
    CDockWindow* dock = nullptr;
    CMemoryUsageWindow* window = nullptr;
};

} // namespace

TEST_F(MemUsageWindowTest, FitsTheWholeMapAndNeverZoomsOutBeyondIt)
{
    ASSERT_EQ(window->GetColumnCount(), 2);
    EXPECT_EQ(window->GetColumnType(0), REGION_SEGMENT);
    // The canvas takes the window's height but for the horizontal scroll bar.
    const int room = window->centralWidget()->height() - window->horizontalScrollBar->sizeHint().height();
    EXPECT_GE(Canvas()->height(), room);
    EXPECT_EQ(window->GetColumnType(1), REGION_SYMBOL);
    // Both segments lie inside the drawing area.
    const int h = Canvas()->height();
    for (U32 i = 0; i < MEMMAP_GetRegionCount(REGION_SEGMENT); ++i) {
        const QRectF r = window->GetRegionCanvasRect(Region(REGION_SEGMENT, i));
        EXPECT_GE(r.top(), 13.5) << i;
        EXPECT_LE(r.bottom(), h - 13.5) << i;
    }
    // In start order: FLASH, the BOOT half nested in it, RAM. RAM lies above FLASH: addresses run upwards; the
    // gap between them is a 25-pixel band.
    const QRectF flash = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 0));
    const QRectF boot = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 1));
    const QRectF ram = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 2));
    EXPECT_LT(ram.bottom(), flash.top());
    EXPECT_NEAR(flash.top() - ram.bottom(), 25, 1);
    // The nested half is half as wide as its parent and lies over its lower half.
    EXPECT_NEAR(boot.width() * 2, flash.width(), 1);
    EXPECT_NEAR(boot.bottom(), flash.bottom(), 1);
    EXPECT_NEAR(boot.height() * 2, flash.height(), 1);
    // Zooming out stays at the fitted scale; zooming in divides the scale by e^0.375.
    const double fit = window->GetScale();
    window->OnActionZoomOutTriggered();
    EXPECT_NEAR(window->GetScale(), fit, fit * 1e-6);
    window->OnActionZoomInTriggered();
    EXPECT_NEAR(fit / window->GetScale(), std::exp(0.375), 1e-3);
    EXPECT_TRUE(window->verticalScrollBar->maximum() > 0);
}

TEST_F(MemUsageWindowTest, TinyNeighboursMergeIntoOneBoxWithTheirCount)
{
    const QVector<CMemoryUsageWindow::GROUP>& groups = window->GetGroups(REGION_SYMBOL);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].Kind, 2);
    EXPECT_EQ(groups[0].Last - groups[0].First + 1, 20u);
    // Zoomed so that the run is a few pixels tall, each symbol still under a third of a line: one box, whose
    // tip lists the 20 regions. The segment's tip gives its name, start and size.
    const QString ramStart = TextUtil::FormatHex(0x20000000, 8, false, TextUtil::IsHexGroupingOn());
    const QRectF ram = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 2));
    QString title;
    QStringList labels, values;
    ASSERT_TRUE(window->GetTipAt(ram.center().toPoint(), &title, &labels, &values));
    EXPECT_TRUE(title.startsWith(QStringLiteral("RAM: ") + ramStart + QStringLiteral(", "))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(QStringLiteral(" Byte"))) << title.toStdString();
    EXPECT_TRUE(labels.isEmpty());
    const int h = Canvas()->height() - 28;
    window->ScaleToFitFile(Region(REGION_SYMBOL, 0)->DisplayStart, U64(10 * h));
    ASSERT_EQ(window->GetGroups(REGION_SYMBOL).size(), 1);
    const QRectF sym = window->GetRegionCanvasRect(Region(REGION_SYMBOL, 0));
    ASSERT_TRUE(window->GetTipAt(QPoint(int(sym.center().x()), int(sym.bottom()) - 4), &title, &labels, &values));
    EXPECT_TRUE(title.startsWith(QStringLiteral("20 Regions: ") + ramStart + QStringLiteral(", ")))
        << title.toStdString();
    EXPECT_EQ(labels.size(), 20);
    // Zoomed far in, the symbols are drawn one by one.
    window->ScaleToFit(0x20000000, 0x50);
    EXPECT_GT(window->GetGroups(REGION_SYMBOL).size(), 10);
}

TEST_F(MemUsageWindowTest, ClicksSelectAndDragsPanOrZoomToTheBand)
{
    int type = -1;
    U32 first = 0, last = 0;
    QSignalSpy selected(window, &CWindow::InstSelected);
    const QRectF ram = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 2));
    QTest::mouseClick(Canvas(), Qt::LeftButton, {}, ram.center().toPoint());
    ASSERT_TRUE(window->GetSelection(&type, &first, &last));
    EXPECT_EQ(type, REGION_SEGMENT);
    EXPECT_EQ(Region(type, first)->Start, 0x20000000u);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toLongLong(), 0x20000000);
    // A second click within 200 ms does not select again.
    const QRectF flash = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 0));
    QTest::mouseClick(Canvas(), Qt::LeftButton, {}, QPoint(int(flash.right()) - 3, int(flash.top()) + 3));
    window->GetSelection(&type, &first, &last);
    EXPECT_EQ(Region(type, first)->Start, 0x20000000u);

    // A flat drag draws a band and zooms to the addresses it spans.
    const double before = window->GetScale();
    const QPoint a(int(ram.left()) + 5, int(ram.center().y()) - 10);
    const QPoint b(a.x() + 60, a.y() + 20);
    QTest::mousePress(Canvas(), Qt::LeftButton, {}, a);
    QMouseEvent move(QEvent::MouseMove, QPointF(b), Canvas()->mapToGlobal(QPointF(b)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(Canvas(), &move);
    EXPECT_TRUE(window->IsEscapeKeyOpActive());
    QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, b);
    EXPECT_LT(window->GetScale(), before / 10);
    EXPECT_FALSE(window->IsEscapeKeyOpActive());

    // A steep drag pans: the content follows the pointer.
    const int v = window->verticalScrollBar->value();
    const QPoint c(int(ram.center().x()), 100);
    const QPoint d(c.x() + 2, c.y() + 60);
    QTest::mousePress(Canvas(), Qt::LeftButton, {}, c);
    QMouseEvent pan(QEvent::MouseMove, QPointF(d), Canvas()->mapToGlobal(QPointF(d)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(Canvas(), &pan);
    QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, d);
    EXPECT_NE(window->verticalScrollBar->value(), v);
}

TEST_F(MemUsageWindowTest, ShowRegionRefusesAddressesOutsideTheMap)
{
    // Above the highest start (the last symbol's) or below the lowest: not shown.
    EXPECT_EQ(window->ShowRegion(0x20000100, 0x10), -1);
    EXPECT_EQ(window->ShowRegion(0x20000040, 0x10), 0);
    // Four sizes below to four above: 0x80 bytes over the drawing height.
    EXPECT_NEAR(window->GetScale() * (Canvas()->height() - 28), 0x80, 2);
    // The most detailed region there is selected.
    window->SelectRegion(REGION_ALL, 0x20000041);
    int type = -1;
    U32 first = 0, last = 0;
    ASSERT_TRUE(window->GetSelection(&type, &first, &last));
    EXPECT_EQ(type, REGION_SYMBOL);
    EXPECT_EQ(Region(type, first)->Start, 0x20000040u);
    EXPECT_EQ(window->windowTitle().left(14), QStringLiteral("Memory Usage  "));
}

TEST_F(MemUsageWindowTest, LowestAddressTextIsWholeInThePartOfTheBoxLeftFree)
{
    // The application font, as the main window gives it: the texts are drawn larger than it. Grouped
    // addresses are the widest.
    QFont font = GUI_GetFont(FONT_APP);
    window->SetFont(0, font);
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), 2, false);
    ASSERT_TRUE(TextUtil::IsHexGroupingOn());
    // The horizontal extent of the text in the lowest quarter of a segment's box right of freeLeft.
    const auto textSpan = [&](const MEMMAP_REGION* r, double freeLeft, int* left, int* right) {
        window->ScaleToFit(r->Start, r->Size + r->Size / 8);
        const QRectF box = window->GetRegionCanvasRect(r);
        ASSERT_GT(box.height(), 120);
        const QImage img = Canvas()->grab().toImage();
        const int x0 = int(std::ceil(freeLeft)) + 1, x1 = int(box.right()) - 1;
        const int y0 = int(box.bottom() - box.height() / 4), y1 = int(box.bottom()) - 2;
        // The box's fill is the commonest colour there; anything else is text.
        QHash<QRgb, int> counts;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                ++counts[img.pixel(x, y)];
        QRgb fill = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(fill))
                fill = it.key();
        *left = x1;
        *right = x0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (img.pixel(x, y) != fill) {
                    *left = std::min(*left, x);
                    *right = std::max(*right, x);
                }
    };
    // The width of the lowest address as drawn: the address, centred, no wider than the part left free.
    const QString low = TextUtil::FormatHex(0, 8, false, TextUtil::IsHexGroupingOn());
    QFont drawn = font;
    drawn.setPixelSize(QFontMetrics(font).height());
    const int width = QFontMetrics(drawn).horizontalAdvance(low);

    // BOOT starts where FLASH starts and is drawn over FLASH's left half afterwards: FLASH's lowest address
    // belongs centred in the right half, not partly under BOOT's box.
    const QRectF flash = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 0));
    const double bootRight = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 1)).right();
    int left = 0, right = 0;
    textSpan(Region(REGION_SEGMENT, 0), bootRight, &left, &right);
    EXPECT_GT(left, bootRight + 2);
    EXPECT_NEAR((left + right) / 2.0, (bootRight + flash.right()) / 2.0, 3);
    EXPECT_GE(right - left + 3, width) << "cut";

    // A lone segment with a short name in a column of its own: its column is as wide as the text drawn.
    MEMMAP_ClearRegions(REGION_SEGMENT);
    AddRegion(REGION_SEGMENT, 0x0, 0x10000, "A");
    MEMMAP_Relayout(REGION_ALL);
    window->Update();
    const QRectF a = window->GetRegionCanvasRect(Region(REGION_SEGMENT, 0));
    textSpan(Region(REGION_SEGMENT, 0), a.left(), &left, &right);
    EXPECT_GT(left, a.left() + 2);
    EXPECT_LT(right, a.right() - 2);
    EXPECT_GE(right - left + 3, width) << "cut";
    SysVars::ResetToDefault(PREF_HEX_BLOCK_SEPARATOR);
}

// ---------------------------------------------------------------- the segment dialog

namespace {

void SetRow(CMemMapConfigDialog& dlg, int row, const QString& name, const QString& addr, const QString& size)
{
    const QString texts[] = {name, addr, size};
    for (int c = 0; c < 3; ++c)
        dlg.tableWidget->item(row, c)->setText(texts[c]);
}

} // namespace

TEST_F(MemMapFixture, SegmentRowsConvertOrAreInvalid)
{
    CMemMapConfigDialog dlg;
    dlg.tableWidget->setSortingEnabled(false);
    dlg._AddEmptyRow();
    struct CASE
    {
        const char* Name;
        const char* Addr;
        const char* Size;
        bool Ok;
        U64 Start, Bytes;
    } const cases[] = {
        {"RAM", "0x20000000", "100", true, 0x20000000, 100},
        {"RAM", "20000000", "0x100", true, 0x20000000, 0x100},
        {"RAM", "1000", "FF", true, 0x1000, 0xFF},
        {"RAM", "1000", "2kB", true, 0x1000, 2000},
        {"RAM", "1000", "1.5", true, 0x1000, 1},
        {"RAM", "1000", "0", true, 0x1000, 0},
        {"", "1000", "10", false, 0, 0},
        {"RAM", "xyz", "10", false, 0, 0},
        {"RAM", "1000", "", false, 0, 0},
        // A name that would end the quoted argument or the line in the project file.
        {"R\"A", "1000", "10", false, 0, 0},
        {"R\nA", "1000", "10", false, 0, 0},
        {"R\\A", "1000", "10", false, 0, 0},
        {"Flash Bank 2", "1000", "10", true, 0x1000, 10},
    };
    for (const CASE& c : cases) {
        SetRow(dlg, 0, QString::fromLatin1(c.Name), QString::fromLatin1(c.Addr), QString::fromLatin1(c.Size));
        MEMMAP_REGION r;
        QString name;
        ASSERT_EQ(dlg._GetRowSegment(0, &r, &name), c.Ok) << c.Name << " " << c.Addr << " " << c.Size;
        EXPECT_EQ(dlg.buttonBox->button(QDialogButtonBox::Save)->isEnabled(), c.Ok) << c.Name << " " << c.Addr;
        if (c.Ok) {
            EXPECT_EQ(r.Start, c.Start);
            EXPECT_EQ(r.Size, c.Bytes);
            EXPECT_EQ(r.Type, REGION_SEGMENT);
        }
    }
}

TEST_F(MemMapFixture, SegmentDialogAppliesAndWritesOneLinePerValidRow)
{
    AddRegion(REGION_SEGMENT, 0x20000000, 0x10000, "RAM");
    MEMMAP_Relayout(REGION_SEGMENT);
    CMemMapConfigDialog dlg;
    ASSERT_EQ(dlg.tableWidget->rowCount(), 1);
    EXPECT_EQ(dlg.tableWidget->item(0, 2)->text(), QStringLiteral("0x10000"));
    // The dialog opens with Save enabled; Add makes it invalid until the row converts.
    EXPECT_TRUE(dlg.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
    dlg.tableWidget->setSortingEnabled(false);
    dlg.actionAdd->trigger();
    EXPECT_FALSE(dlg.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
    SetRow(dlg, 1, QStringLiteral("FLASH"), QStringLiteral("0"), QStringLiteral("0x40000"));
    EXPECT_TRUE(dlg.buttonBox->button(QDialogButtonBox::Save)->isEnabled());
    dlg.actionAdd->trigger();
    SetRow(dlg, 2, QStringLiteral("X\");\nFile.Exit (\""), QStringLiteral("0"), QStringLiteral("4"));
    EXPECT_FALSE(dlg.buttonBox->button(QDialogButtonBox::Save)->isEnabled());

    // The command's action carries the arguments the line is formatted from, as in the main window.
    QAction command;
    ACTION_LinkAction(201, &command);
    const QStringList lines = dlg._GetProjectLines();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Target.AddMemorySegment (\"RAM\", 0x20000000, 0x10000);"),
                                  QStringLiteral("Target.AddMemorySegment (\"FLASH\", 0x0, 0x40000);")}));
    dlg._ApplySegments();
    ASSERT_EQ(MEMMAP_GetRegionCount(REGION_SEGMENT), 2u);
    MEMMAP_REGION* r = nullptr;
    const char* name = nullptr;
    MEMMAP_GetRegion(REGION_SEGMENT, 0, &r);
    MEMMAP_GetRegionName(r, &name);
    EXPECT_STREQ(name, "FLASH");
    // Clear empties the table; applied, the map has no segments.
    dlg.actionRemoveAll->trigger();
    EXPECT_EQ(dlg.tableWidget->rowCount(), 0);
    dlg._ApplySegments();
    EXPECT_EQ(MEMMAP_GetRegionCount(REGION_SEGMENT), 0u);
}
