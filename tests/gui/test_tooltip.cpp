// The application's tool tip: show delay, moves of at least 3 pixels, block time, header rule, bands and
// size, and the watchdog that hides it when the mouse leaves.
#include "gui_test_util.h"

#include "gui/framework/colorsfonts.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"
#include "gui/framework/tooltip.h"

#include "foundation/sysvars.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

class ToolTip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUI_ResetFontsAndColors();
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_TOOLTIPS), 1, false);
        tip = CToolTip::Instance();
        tip->BlockFor(0);
        guitest::Wait(5);
        // The mouse rests on the main window, so that the watchdog keeps a tip up however slow the run.
        main.setGeometry(0, 0, 400, 400);
        main.show();
        QCursor::setPos(10, 10);
    }
    void TearDown() override
    {
        tip->Hide();
        guitest::Wait(5);
        SysVars::ResetToDefault(PREF_SHOW_TOOLTIPS);
    }
    void Fill(const QString& text)
    {
        tip->Text = text;
        tip->SetItems({"Address", "Size"}, {"0x20000000"});
    }
    CToolTip* tip = nullptr;
    guitest::CTestMainWindow main;
};

TEST_F(ToolTip, ShowMoveAndThreshold)
{
    EXPECT_EQ(CToolTip::Instance(), tip);
    Fill("counter");
    EXPECT_EQ(tip->Values, QStringList({"0x20000000", ""}));
    tip->ShowAt(QPoint(100, 100), 0);
    guitest::Wait(10);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->pos(), QPoint(112, 117));
    EXPECT_EQ(tip->GetText(), "counter");

    tip->ShowAt(QPoint(102, 98), 0); // less than 3 pixels in both directions
    EXPECT_FALSE(tip->IsShowPending());
    tip->ShowAt(QPoint(103, 100), 0);
    EXPECT_TRUE(tip->IsShowPending());
    guitest::Wait(50);
    EXPECT_EQ(tip->pos(), QPoint(112, 117)); // a visible tip moves after 200 ms
    guitest::Wait(250);
    EXPECT_EQ(tip->pos(), QPoint(115, 117));
    EXPECT_EQ(tip->GetAnchor(), QPoint(103, 100));
}

TEST_F(ToolTip, PreferenceBlockAndHide)
{
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_TOOLTIPS), 0, false);
    Fill("off");
    tip->ShowAt(QPoint(50, 50), 0);
    guitest::Wait(10);
    EXPECT_FALSE(tip->isVisible());
    SysVars::SetValue(SysVars::GetRow(PREF_SHOW_TOOLTIPS), 1, false);

    const I64 until = tip->BlockFor(150);
    EXPECT_GE(until, QDateTime::currentMSecsSinceEpoch() + 100);
    Fill("blocked");
    tip->ShowAt(QPoint(50, 50), 0);
    guitest::Wait(10);
    EXPECT_FALSE(tip->isVisible());
    guitest::Wait(160);
    Fill("after the block");
    tip->ShowAt(QPoint(50, 50), 0);
    guitest::Wait(10);
    EXPECT_TRUE(tip->isVisible());

    // Hide while a show is pending cancels the show.
    tip->Hide();
    guitest::Wait(10);
    EXPECT_FALSE(tip->isVisible());
    Fill("cancelled");
    tip->ShowAt(QPoint(200, 200), 50);
    tip->Hide();
    guitest::Wait(80);
    EXPECT_FALSE(tip->isVisible());
}

// The description's first sentence joins the heading while the line stays within 49 characters.
TEST_F(ToolTip, HeaderRule)
{
    const QString head39(39, 'y'), head40(40, 'y');
    const struct
    {
        QString text, description, header;
    } cases[] = {
        {"R0", "General purpose register. Holds arguments.", "R0 - General purpose register"},
        {"CONTROL", "Control register", "CONTROL - Control register"},
        {"Exactly", head39 + ". More.", "Exactly - " + head39}, // 49 characters
        {"Exactly", head40 + ". More.", "Exactly"},             // 50
        {"Only heading", "", "Only heading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        tip->Clear();
        tip->Text = c.text;
        tip->Description = c.description;
        tip->ShowAt(QPoint(300, 300), 0);
        guitest::Wait(10);
        EXPECT_EQ(tip->GetHeaderText(), c.header);
        EXPECT_EQ(tip->GetDescriptionLine(), c.header == c.text ? c.description : QString());
        EXPECT_EQ(tip->GetDescriptionBand().isEmpty(), c.header != c.text || c.description.isEmpty());
        tip->Hide();
        guitest::Wait(5);
    }
    tip->SetDescription("A long description that wraps into lines of at most forty-six characters each.");
    EXPECT_EQ(tip->Description, "A long description that wraps into lines of at\nmost forty-six characters each.");
}

TEST_F(ToolTip, BandsSizeAndSeparator)
{
    const QFontMetrics fm(GUI_GetFont(FONT_APP));
    const int spacing = fm.lineSpacing();
    // Header and description band, no rows: header + description + 1 pixels high, no separator line.
    tip->Text = "A heading of twenty-two";
    tip->Description = "A first sentence of twenty-four. Rest.";
    tip->ShowAt(QPoint(300, 300), 0);
    guitest::Wait(10);
    const QRect header = tip->GetHeaderBand(), description = tip->GetDescriptionBand();
    EXPECT_EQ(header.height(), spacing + 7);
    EXPECT_EQ(description.top(), header.height());
    EXPECT_EQ(description.height(), spacing + 6);
    EXPECT_EQ(tip->height(), header.height() + description.height() + 1);
    EXPECT_EQ(tip->sizeHint(), tip->size());
    const QColor background = QApplication::palette().color(QPalette::ToolTipBase);
    QImage image = guitest::Grab(tip);
    for (int x = 0; x < image.width(); ++x)
        EXPECT_EQ(QColor(image.pixel(x, header.bottom())), background) << x;
    tip->Hide();
    guitest::Wait(5);

    // Rows: the separator along the header band's bottom edge, width from labels and values.
    tip->Text = "counter";
    tip->SetItems({"Address", "Value"}, {"0x20000000", "12"});
    tip->ShowAt(QPoint(300, 300), 0);
    guitest::Wait(10);
    const int w = fm.horizontalAdvance('W') + fm.horizontalAdvance("Address") + fm.horizontalAdvance("0x20000000");
    EXPECT_EQ(tip->width(), qMax(w, fm.boundingRect("counter").width()) + 12);
    EXPECT_EQ(tip->height(), tip->GetHeaderBand().height() + 2 * spacing + 3 + 1);
    image = guitest::Grab(tip);
    QColor text = QApplication::palette().color(QPalette::ToolTipText);
    if (qAbs(text.lightnessF() - background.lightnessF()) < 0.2)
        text = GUI_GetTextColor(true);
    const QColor line = GUI_ShiftColor(text, 170);
    EXPECT_EQ(QColor(image.pixel(2, tip->GetHeaderBand().bottom())), line);
    EXPECT_EQ(QColor(image.pixel(tip->width() - 2, tip->GetHeaderBand().bottom())), line);
}

TEST_F(ToolTip, PlacementNearTheScreenEdges)
{
    tip->Text = "edge";
    tip->ShowAt(QPoint(10, 10), 0);
    guitest::Wait(10);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize size = tip->size();
    const QPoint corner(screen.right() - 2, screen.bottom() - 2);
    EXPECT_EQ(tip->GetPlacement(corner), QPoint(corner.x() - size.width() - 24, corner.y() - size.height() - 17));
    EXPECT_EQ(tip->GetPlacement(QPoint(20, screen.bottom() - 2)), QPoint(20, screen.bottom() - 2 - size.height() - 17));
    EXPECT_EQ(tip->GetPlacement(QPoint(20, 20)), QPoint(20, 20));
}

// With the mouse away from every window of the application the watchdog hides the tip within 500 ms.
TEST_F(ToolTip, HiddenAfterTheMouseLeaves)
{
    QCursor::setPos(100, 100);
    tip->Text = "stays";
    tip->ShowAt(QPoint(100, 100), 0);
    guitest::Wait(600);
    EXPECT_TRUE(tip->isVisible());
    QCursor::setPos(700, 500);
    guitest::Wait(600); // the watchdog looks every 500 ms
    EXPECT_FALSE(tip->isVisible());
}

} // namespace
