// The side bar: icon sizes per row height, the icon lists, row ranges, presses and the PC arrow's pixels;
// the execution-counter column (width, counts, colours, marked rows) and the row tool tip over a double of
// the code profile.
#include "gui_test_util.h"

#include "gui/framework/execprofile.h"
#include "gui/framework/sidebar.h"
#include "gui/framework/tooltip.h"

#include <QMainWindow>
#include <QMap>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A code profile of fixed counters: per address fetches and not-executed, colours per range.
class CFakeProfile : public IExecProfileService
{
public:
    CFakeProfile() { EXECPROF_SetService(this); }
    ~CFakeProfile() override { EXECPROF_SetService(nullptr); }
    U64 GetTotalFetchCount() override { return Total; }
    U64 GetExecCount(U32 addr) override { return Fetch.value(addr) - NotExec.value(addr); }
    U64 GetFetchCount(U32 start, U32) override { return Fetch.value(start); }
    U64 GetNotExecCount(U32 start, U32) override { return NotExec.value(start); }
    QRgb GetRangeColor(U32 start, U32 end) override { return Colors.value(qMakePair(start, end), EXECPROF_NO_COLOR); }
    void UpdateCodeRanges(const void*, const QAddrRanges&) override {}

    U64 Total = 0;
    QMap<U32, U64> Fetch, NotExec;
    QMap<QPair<U32, U32>, QRgb> Colors;
};

TEST(SideBar, IconSizesFollowTheRowHeight)
{
    CSideBar bar;
    const struct
    {
        int height, bp, tp, start;
    } cases[] = {{9, 9, 11, 12}, {14, 12, 14, 14}, {17, 17, 17, 17}, {10, 10, 11, 12}};
    for (const auto& c : cases) {
        bar.ScaleIcons(c.height);
        EXPECT_EQ(bar.GetScaledSize(SIDEBAR_ICON_BP_ON).width(), c.bp) << c.height;
        EXPECT_EQ(bar.GetScaledSize(SIDEBAR_ICON_PC).width(), c.bp) << c.height;
        EXPECT_EQ(bar.GetScaledSize(SIDEBAR_ICON_TP_ON).width(), c.tp) << c.height;
        EXPECT_EQ(bar.GetScaledSize(SIDEBAR_ICON_TRACE_START).width(), c.start) << c.height;
    }
}

TEST(SideBar, IconListsAndRanges)
{
    CSideBar bar;
    bar.SetIcons({1, 2}, {SIDEBAR_ICON_BP_ON, SIDEBAR_ICON_HAS_CODE}, {0, SIDEBAR_ICON_PC});
    EXPECT_EQ(bar.GetFirstIcon(2), SIDEBAR_ICON_HAS_CODE);
    EXPECT_EQ(bar.GetSecondIcon(2), SIDEBAR_ICON_PC);
    bar.SetIcons({1, 2}, {SIDEBAR_ICON_BP_ON}, {0, 0});
    EXPECT_EQ(bar.GetFirstIcon(1), 0) << "lists of different lengths leave both columns empty";
    EXPECT_EQ(bar.GetSecondIcon(2), 0);

    bar.SetRowRanges({0, 1, 2, 3}, {0x100, 0x200, 0, 0xFFFFFFFFu}, {0x80, 0x210, 0, 5});
    const auto ranges = bar.GetRowRanges();
    EXPECT_EQ(ranges.size(), 2) << "start 0 with end 0 and start 0xFFFFFFFF are dropped";
    EXPECT_EQ(ranges.value(0).Size, 0u) << "an end below the start gives size 0";
    EXPECT_EQ(bar.GetCoveringRange().Start, 0x100u);
    EXPECT_EQ(bar.GetCoveringRange().Size, 0x110u);
    bar.SetRowRanges({0}, {1, 2}, {3});
    EXPECT_EQ(bar.GetRowRanges().size(), 2) << "mismatched lists change nothing";
    // Clear keeps the arrows: they belong to the next SetIcons.
    bar.SetIcons({0}, {0}, {SIDEBAR_ICON_PC});
    bar.Clear();
    EXPECT_EQ(bar.GetSecondIcon(0), SIDEBAR_ICON_PC);
}

TEST(SideBar, PressesReportTheRowAndThePcArrowIsDrawn)
{
    CSideBar bar;
    bar.resize(20, 100);
    QSignalSpy spy(&bar, &CSideBar::MouseClicked);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 40), QPointF(5, 40), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &press);
    EXPECT_EQ(spy.count(), 0) << "no rows while the row height is 0";
    bar.RowHeight = 16;
    QCoreApplication::sendEvent(&bar, &press);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 2);
    EXPECT_EQ(spy[0][1].toInt(), int(Qt::LeftButton));

    bar.ScaleIcons(11);
    const QImage empty = guitest::Grab(&bar);
    bar.SetIcons({1}, {0}, {SIDEBAR_ICON_PC});
    const QImage marked = guitest::Grab(&bar);
    int changed = 0;
    for (int y = 16; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            changed += marked.pixel(x, y) != empty.pixel(x, y);
    EXPECT_GT(changed, 10) << "the PC arrow in row 1";
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(marked.pixel(x, y), empty.pixel(x, y)) << "row 0 stays empty";
}

TEST(SideBar, CounterColumnWidthFollowsTheLargestCount)
{
    CFakeProfile profile;
    CSideBar bar;
    bar.RowHeight = 16;
    bar.DigitWidth = 8;
    bar.resize(20, 40); // rows 0 to 2
    bar.SetRowRanges({0, 1, 5}, {0x100, 0x200, 0x300}, {0x100, 0x200, 0x300});
    const struct
    {
        bool icons, counters;
        U64 count;     // of the instruction at 0x200
        U64 offScreen; // of the instruction at 0x300, in a row below the side bar's height
        int width;
    } cases[] = {
        {true, false, 1234567, 0, 17},                      // no counter column
        {true, true, 0, 0, 17 + 8 + 2 * 4},                 // one digit at least
        {true, true, 1234567, 0, 17 + 7 * 8 + (2 + 2) * 4}, // 72 for seven digits
        {false, true, 1234567, 0, 72},
        {true, true, 999, 1000000000, 17 + 3 * 8 + 2 * 4},   // rows out of view do not count
        {true, true, ~U64(0), 0, 17 + 17 * 8 + (5 + 2) * 4}, // at most 17 digits
    };
    for (const auto& c : cases) {
        profile.Fetch[0x200] = c.count;
        profile.Fetch[0x300] = c.offScreen;
        bar.ShowIcons = c.icons;
        bar.ShowCounters = c.counters;
        bar.UpdateWidth();
        EXPECT_EQ(bar.FixedWidth, c.width) << c.count;
        EXPECT_EQ(bar.width(), c.width) << c.count;
    }
}

TEST(SideBar, CountersAndColoursOfSourceAndDisassemblyRows)
{
    CFakeProfile profile;
    profile.Fetch = {{0x100, 7}, {0x104, 200}, {0x200, 3}};
    profile.NotExec = {{0x104, 50}};
    const QRgb good = qRgb(0x20, 0xC0, 0x20), bad = qRgb(0xE0, 0x40, 0x40);
    profile.Colors = {{qMakePair(0x100u, 0x10Au), good}, {qMakePair(0x104u, 0x104u), bad}};

    // A source view: a line spanning its instructions is marked (bold, lighter); its instruction rows are not.
    CSideBar source;
    source.RowHeight = 16;
    source.SetCounterFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
    source.ShowCounters = true;
    source.resize(20, 64);
    source.SetRowRanges({0, 1, 2}, {0x100, 0x104, 0x200}, {0x10A, 0x104, 0x200});
    const struct
    {
        int row;
        QRgb color;
        bool hasCount;
        U64 count;
        bool marked;
    } sourceRows[] = {
        {0, good, true, 7, true},
        {1, bad, true, 150, false}, // fetched less not executed
        {2, EXECPROF_NO_COLOR, true, 3, false},
        {3, EXECPROF_NO_COLOR, false, 0, false}, // no range
    };
    for (const auto& c : sourceRows) {
        const CSideBar::COUNTER got = source.GetRowCounter(c.row);
        EXPECT_EQ(got.Color, c.color) << c.row;
        EXPECT_EQ(got.HasCount, c.hasCount) << c.row;
        EXPECT_EQ(got.Count, c.count) << c.row;
        EXPECT_EQ(got.Marked, c.marked) << c.row;
    }
    // The colours fill the counter column of their rows; the icon column keeps its own background.
    const QImage image = guitest::Grab(&source);
    const int x = source.GetIconColumnWidth() + 1;
    EXPECT_EQ(image.pixel(x, 16 + 1) & 0xFFFFFF, bad & 0xFFFFFF);
    EXPECT_EQ(image.pixel(x, 0 + 1) & 0xFFFFFF, good & 0xFFFFFF);
    EXPECT_NE(image.pixel(2, 16 + 1) & 0xFFFFFF, bad & 0xFFFFFF);

    // Without counters the colours still come, the counts not.
    source.ShowCounters = false;
    EXPECT_FALSE(source.GetRowCounter(1).HasCount);
    EXPECT_EQ(source.GetRowCounter(1).Color, bad);

    // The disassembly window's side bar marks the rows without an instruction: a shade and no count.
    QMainWindow owner;
    owner.setObjectName(QStringLiteral("DisassemblyWindow"));
    auto* disasm = new CSideBar(&owner);
    disasm->RowHeight = 16;
    disasm->ShowCounters = true;
    disasm->resize(20, 64);
    disasm->SetRowRanges({1, 2}, {0x104, 0x200}, {0x104, 0x200});
    const CSideBar::COUNTER header = disasm->GetRowCounter(0);
    EXPECT_TRUE(header.Marked);
    EXPECT_FALSE(header.HasCount);
    EXPECT_NE(header.Color, EXECPROF_NO_COLOR);
    const CSideBar::COUNTER inst = disasm->GetRowCounter(1);
    EXPECT_FALSE(inst.Marked);
    EXPECT_EQ(inst.Count, 150u);
    EXPECT_EQ(inst.Color, bad);
}

TEST(SideBar, RowToolTipShowsTheFirstInstructionsProfile)
{
    CFakeProfile profile;
    profile.Total = 1000;
    profile.Fetch = {{0x104, 200}, {0x300, 0}};
    profile.NotExec = {{0x104, 50}};
    CSideBar bar;
    bar.RowHeight = 16;
    bar.resize(20, 64);
    bar.SetRowRanges({0, 1}, {0x104, 0x300}, {0x104, 0x300});
    CToolTip* tip = CToolTip::Instance();
    bar.ShowRowToolTip(QPoint(3, 5));
    EXPECT_EQ(tip->Labels, QStringList({QStringLiteral("Fetched"), QStringLiteral("Executed"),
                                        QStringLiteral("Not-Executed"), QStringLiteral("Load")}));
    EXPECT_EQ(tip->Values, QStringList({QStringLiteral("200"), QStringLiteral("150 (75.0%)"),
                                        QStringLiteral("50 (25.0%)"), QStringLiteral("20.0%")}));
    EXPECT_TRUE(tip->Text.startsWith(QStringLiteral("Execution Profile for\n 0x"))) << tip->Text.toStdString();
    EXPECT_TRUE(tip->Text.contains(QStringLiteral("104"))) << "an instruction row names its address";

    // An instruction never fetched: every percentage 0, no division by zero.
    bar.ShowRowToolTip(QPoint(3, 20));
    EXPECT_EQ(tip->Values, QStringList({QStringLiteral("0"), QStringLiteral("0 (0.0%)"), QStringLiteral("0 (0.0%)"),
                                        QStringLiteral("0.0%")}));

    // A row without a range shows nothing new.
    tip->Clear();
    bar.ShowRowToolTip(QPoint(3, 40));
    EXPECT_TRUE(tip->Values.isEmpty());
}

// The repaint ticks: ten after the profile last grew, counted down by every side bar together.
TEST(SideBar, CountersRepaintForTenTicksAfterTheProfileGrew)
{
    CFakeProfile profile;
    CSideBar a, b;
    int paints = 0;
    struct CPaintCounter : QObject
    {
        int* Count;
        explicit CPaintCounter(int* count)
            : Count(count)
        {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            *Count += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    for (CSideBar* bar : {&a, &b}) {
        bar->resize(20, 40);
        bar->show();
        bar->installEventFilter(&counter);
    }
    QCoreApplication::processEvents();
    const auto tick = [&](CSideBar& bar) {
        paints = 0;
        bar.OnUpdateTimerTimeout();
        QCoreApplication::processEvents();
        return paints;
    };
    // Settle whatever an earlier test left: a quiet profile runs the countdown out.
    for (int i = 0; i < 12; ++i)
        tick(a);
    EXPECT_EQ(tick(a), 0) << "a quiet profile repaints nothing";
    profile.Total = 5;
    int repainted = 0;
    for (int i = 0; i < 6; ++i)
        repainted += tick(a) > 0;
    for (int i = 0; i < 6; ++i)
        repainted += tick(b) > 0; // the other side bar continues the same countdown
    EXPECT_EQ(repainted, 10);
    profile.Total = 6;
    EXPECT_GT(tick(b), 0) << "growth starts the countdown again";
}

} // namespace
