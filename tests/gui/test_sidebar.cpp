// The side bar: icon sizes per row height, the icon lists, row ranges, presses and the PC arrow's pixels.
#include "gui_test_util.h"

#include "gui/framework/sidebar.h"

#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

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

} // namespace
