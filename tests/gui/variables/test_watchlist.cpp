// The watch lines of the user file: what the watched data window writes reads back as the same rows, with
// expressions that hold commas, "=" and quotes; lines of any other text are skipped.
#include "gui/variables/watchwindow.h"

#include <gtest/gtest.h>

namespace {

TEST(WatchList, LinesRoundTrip)
{
    struct CASE
    {
        const char* Expr;
        int Rate;
        int Format;
        const char* Zone;
        const char* Line; // what is written
    } const cases[] = {
        {"g_counter", 0, 0, "", R"x(WatchedExpression="g_counter")x"},
        {"g_counter", 5, 16, "", R"x(WatchedExpression="g_counter", RefreshRate=5, DisplayFormat=DISPLAY_FORMAT_HEX)x"},
        {"a == b", 2, 10, "AHB-AP",
         R"x(WatchedExpression="a == b", RefreshRate=2, DisplayFormat=DISPLAY_FORMAT_DEC, MemoryZone="AHB-AP")x"},
        {"clamp(x, 0, 10)", 1, 2, "",
         R"x(WatchedExpression="clamp(x, 0, 10)", RefreshRate=1, DisplayFormat=DISPLAY_FORMAT_BINARY)x"},
        {R"x(strcmp(s, "a,b=c"))x", 0, 8, "",
         R"x(WatchedExpression="strcmp(s, "a,b=c")", DisplayFormat=DISPLAY_FORMAT_CHAR)x"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.Expr);
        WATCH_LIST_ENTRY e;
        e.Expression = QString::fromLatin1(c.Expr);
        e.RefreshRate = c.Rate;
        e.DisplayFormat = c.Format;
        e.MemZone = QString::fromLatin1(c.Zone);
        const QString line = CWatchWindow::WriteWatchLine(e);
        EXPECT_EQ(line.toStdString(), c.Line);
        const QList<WATCH_LIST_ENTRY> back = CWatchWindow::ReadWatchList({line});
        ASSERT_EQ(back.size(), 1);
        EXPECT_EQ(back[0].Expression, e.Expression);
        EXPECT_EQ(back[0].RefreshRate, c.Rate);
        EXPECT_EQ(back[0].DisplayFormat, c.Format);
        EXPECT_EQ(back[0].MemZone, e.MemZone);
    }
}

TEST(WatchList, ReadsSettingsInAnyOrderAndSkipsOtherLines)
{
    const QList<WATCH_LIST_ENTRY> list = CWatchWindow::ReadWatchList({
        QStringLiteral("WindowState=\"Watched Data\", Open=1"),
        QStringLiteral("WatchedExpression=\"x\", MemoryZone=\"APB\", RefreshRate=5Hz"),
        QStringLiteral("WatchedExpression"),
        QStringLiteral("WatchedExpression=\"\""),
        QStringLiteral("watchedexpression=\"y\""),
        QStringLiteral("WatchedExpression=\"z\", RefreshRate=fast, Colour=red"),
        QStringLiteral("WatchedExpression=\"\"\"\",,,,="),
    });
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].Expression, QStringLiteral("x"));
    EXPECT_EQ(list[0].RefreshRate, 5);
    EXPECT_EQ(list[0].MemZone, QStringLiteral("APB"));
    // A rate that does not parse is not above 0: the restore skips it.
    EXPECT_EQ(list[1].Expression, QStringLiteral("z"));
    EXPECT_LE(list[1].RefreshRate, 0);
    EXPECT_FALSE(list[2].Expression.isEmpty());
}

} // namespace
