// The graph widget under the mouse: the rubber band and Fit Selection, panning against placing the cursor,
// the legend's check boxes, selection and dragging, the value labels at the mouse, and the two context
// menus with the owner windows' actions.
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"

#include "gui/framework/combobox.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A 600 x 400 widget with one curve rising by 1 every 1000 us up to 100,000 us, fitted to its width.
struct Plot
{
    CGraphWidget w;
    QWidget* canvas;
    Plot()
    {
        w.resize(600, 400);
        w.show();
        QApplication::processEvents();
        w.SetDigitWidth(8, 14);
        w.AddGraph(QStringLiteral("rising"), 3, QStringLiteral("V"));
        for (U64 t = 0; t <= 100000; t += 1000)
            w.GetGraph(0).data.AddSample(t, double(t / 1000));
        w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
        w.ComputeView();
        canvas = w.Canvas();
    }
    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, pos, canvas->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(canvas, &e);
    }
    // Press, move in steps and release.
    void Drag(QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Mouse(QEvent::MouseButtonPress, from, button, button, mods);
        for (int i = 1; i <= 4; ++i)
            Mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, button, mods);
        Mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
    }
    int Column(double t) const { return int(std::floor(w.DataToPixel(t, 0).x())); }
};

QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QAction* Entry(QMenu* menu, const QString& sub, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == sub && a->menu())
            for (QAction* e : a->menu()->actions())
                if (e->text() == text)
                    return e;
    return nullptr;
}

} // namespace

TEST(GraphInteraction, RubberBandFitsTheSelection)
{
    Plot p;
    const int y = p.w.GetPlotRect().center().y();
    const int x0 = p.Column(20000), x1 = p.Column(40000);
    // A right-button drag leaves the band for the menu, which then offers Fit Selection.
    p.Drag(QPoint(x0, y), QPoint(x1, y), Qt::RightButton);
    const QRect band = p.w.RubberBand();
    ASSERT_FALSE(band.isNull());
    EXPECT_EQ(band.left(), x0);
    EXPECT_EQ(band.right(), x1);
    EXPECT_EQ(band.height(), p.canvas->height());
    std::unique_ptr<QMenu> menu(p.w.CreatePlotMenu(nullptr));
    EXPECT_EQ(menu->actions().value(0), p.w.actionFitSelection);

    // The band's times, from its first column to the end of its last.
    const double t0 = p.w.PixelToTime(x0), t1 = p.w.PixelToTime(x1 + 1);
    p.w.FitSelection();
    EXPECT_TRUE(p.w.RubberBand().isNull());
    EXPECT_EQ(p.w.GetTimeScale(), int(CGraphWidget::TIME_SCALE_CONTINUOUS));
    const GRAPH_VIEW& v = p.w.View();
    EXPECT_NEAR(v.timeFrom, t0, 2 * v.timePerPixel) << "the view is the band";
    EXPECT_NEAR(v.timeTo, t1, 2 * v.timePerPixel);
    EXPECT_NEAR(v.timePerPixel * p.w.GetPlotRect().width(), v.timeTo - v.timeFrom, 1e-6);
    EXPECT_EQ(p.w.Slider()->value(), CGraphWidget::TimePerPixelToSlider(v.timePerPixel));
    // In "Continuous" zooming moves the slider a page: e^0.44 per step.
    const double perPixel = v.timePerPixel;
    p.w.ZoomIn();
    EXPECT_NEAR(p.w.View().timePerPixel * std::exp(0.44), perPixel, perPixel * 1e-6);
    p.w.ZoomOut();
    EXPECT_NEAR(p.w.View().timePerPixel, perPixel, perPixel * 1e-6);
    EXPECT_EQ(p.w.GetTimeScale(), int(CGraphWidget::TIME_SCALE_CONTINUOUS));

    // Shift with the left button draws a band that the release drops; the cursor stays.
    const double cursor = v.cursorTime;
    p.Mouse(QEvent::MouseButtonPress, QPoint(100, y), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    p.Mouse(QEvent::MouseMove, QPoint(200, y), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FALSE(p.w.RubberBand().isNull());
    p.Mouse(QEvent::MouseButtonRelease, QPoint(200, y), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_TRUE(p.w.RubberBand().isNull());
    EXPECT_EQ(v.cursorTime, cursor);
}

TEST(GraphInteraction, DragPansAndAClickPlacesTheCursor)
{
    Plot p;
    p.w.SetTimeScale(9); // 10 ms / Div: 10,000 / 144 us per pixel
    p.w.ScrollTo(30000);
    const int y = p.w.GetPlotRect().center().y();
    const double from = p.w.View().timeFrom, perPixel = p.w.View().timePerPixel;
    p.w.SetCursorTime(0);
    // 50 pixels to the left: the view moves 50 pixels' time towards newer samples; the cursor stays.
    p.Drag(QPoint(300, y), QPoint(250, y), Qt::LeftButton);
    EXPECT_NEAR(p.w.View().timeFrom, from + 50 * perPixel, perPixel);
    EXPECT_EQ(p.w.View().cursorTime, 0);
    // One pixel of travel is a click.
    p.Mouse(QEvent::MouseButtonPress, QPoint(300, y), Qt::LeftButton, Qt::LeftButton);
    p.Mouse(QEvent::MouseButtonRelease, QPoint(301, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(p.w.View().cursorTime, p.w.PixelToTime(301), 1);
    // A pinned cursor is not placed by a click.
    p.w.SetCursorPercent(50);
    const double pinned = p.w.View().cursorTime;
    p.Mouse(QEvent::MouseButtonPress, QPoint(100, y), Qt::LeftButton, Qt::LeftButton);
    p.Mouse(QEvent::MouseButtonRelease, QPoint(100, y), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(p.w.View().cursorTime, pinned);
}

TEST(GraphInteraction, LegendChecksSelectsAndDocks)
{
    Plot p;
    p.w.AddGraph(QStringLiteral("second"), 3, QString());
    p.w.GetGraph(1).data.AddSample(0, 5);
    QRect legend = p.w.GetLegendRect();
    ASSERT_FALSE(legend.isNull());
    EXPECT_EQ(legend.right(), p.canvas->width() - 5) << "docked top right at first";

    // The check box hides the curve; a double click on it toggles twice.
    const QPoint check = p.w.GetLegendCheckRect(1).center();
    QTest::mouseClick(p.canvas, Qt::LeftButton, Qt::NoModifier, check);
    EXPECT_FALSE(p.w.GetGraph(1).visible);
    QTest::mouseDClick(p.canvas, Qt::LeftButton, Qt::NoModifier, check);
    EXPECT_FALSE(p.w.GetGraph(1).visible);
    QTest::mouseClick(p.canvas, Qt::LeftButton, Qt::NoModifier, check);
    EXPECT_TRUE(p.w.GetGraph(1).visible);

    // A click on the name selects the curve, and the legend menu then offers to show it alone.
    QTest::mouseClick(p.canvas, Qt::RightButton, Qt::NoModifier, QPoint(legend.right() - 10, check.y()));
    EXPECT_EQ(p.w.GetSelectedGraph(), 1);
    EXPECT_EQ(p.w.actionShowGraph->text(), QStringLiteral("Show Only \"second\""));
    std::unique_ptr<QMenu> menu(p.w.CreateLegendMenu(nullptr));
    EXPECT_EQ(Texts(menu.get()),
              QStringList({"Show Only \"second\"", "&Show All", "&Hide All", "-", "Set &Color...", "&Reset Colors"}));
    p.w.actionShowGraph->trigger();
    EXPECT_FALSE(p.w.GetGraph(0).visible);
    EXPECT_TRUE(p.w.GetGraph(1).visible);
    p.w.actionShowAll->trigger();
    EXPECT_TRUE(p.w.GetGraph(0).visible);

    // Dragged by its title near the bottom left corner, it docks there and stays there when the plot grows.
    p.Drag(legend.topLeft() + QPoint(20, 3), QPoint(25, p.canvas->height() - legend.height() + 3), Qt::LeftButton);
    legend = p.w.GetLegendRect();
    EXPECT_EQ(legend.left(), 2);
    EXPECT_EQ(legend.bottom(), p.canvas->height() - 3);
    p.w.resize(700, 500);
    QApplication::processEvents();
    legend = p.w.GetLegendRect();
    EXPECT_EQ(legend.left(), 2);
    EXPECT_EQ(legend.bottom(), p.canvas->height() - 3);
    // Moved into the middle it stays where it was put.
    p.w.MoveLegend(QPoint(200, 100));
    EXPECT_EQ(p.w.GetLegendRect().topLeft(), QPoint(200, 100));
}

TEST(GraphInteraction, ValueLabelsAtTheMouse)
{
    Plot p;
    p.w.valuePrecision = 0;
    const int y = p.w.GetPlotRect().center().y();
    p.Mouse(QEvent::MouseMove, QPoint(p.Column(42000) + 1, y), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(p.w.IsMouseLineShown());
    EXPECT_EQ(p.w.GetValueLabel(0), QStringLiteral("42 V"));
    const QRect marker = p.w.GetMarkerRect(0);
    ASSERT_FALSE(marker.isNull());
    EXPECT_EQ(marker.size(), QSize(7, 7));
    EXPECT_NEAR(marker.center().y(), p.w.DataToPixel(0, 42).y(), 1);
    // A click on the marker folds the label; another unfolds it.
    QTest::mouseClick(p.canvas, Qt::LeftButton, Qt::NoModifier, marker.center());
    EXPECT_FALSE(p.w.GetGraph(0).labelExpanded);
    EXPECT_EQ(p.w.GetValueLabel(0), QString());
    // Real values take the widget's decimals.
    p.w.GetGraph(0).valueType = 135;
    p.w.GetGraph(0).labelExpanded = true;
    p.w.valuePrecision = 3;
    EXPECT_EQ(p.w.GetValueLabel(0), QStringLiteral("42.000 V"));
    // Outside the data there is no label.
    p.w.SetMouseTime(200000);
    EXPECT_EQ(p.w.GetValueLabel(0), QString());
    EXPECT_TRUE(p.w.GetMarkerRect(0).isNull());
}

TEST(GraphInteraction, PlotMenuWithTheOwnersActions)
{
    CPowerGraphWindow window;
    CGraphWidget& w = *window.Graph();
    std::unique_ptr<QMenu> menu(w.CreatePlotMenu(nullptr));
    EXPECT_EQ(Texts(menu.get()), QStringList({"Fit &Width",
                                              "Fit &Height",
                                              "-",
                                              "Go To C&ursor",
                                              "Go To &Time...",
                                              "&Clear Data",
                                              "&Set Offset To Timeline",
                                              "-",
                                              "&Cursor",
                                              "Sampling Fre&q.",
                                              "Ti&me Scale",
                                              "Clear E&vent",
                                              "Show Average",
                                              "Show Time Average",
                                              "-",
                                              "&Auto-Fit Height",
                                              "Draw &Points",
                                              "&Uniform Sample Spacing",
                                              "&Legend",
                                              "&Toolbar"}));
    // The sub-menus drive the combos and the cursor.
    QAction* scale = Entry(menu.get(), QStringLiteral("Ti&me Scale"), QStringLiteral("1 ms / Div"));
    ASSERT_NE(scale, nullptr);
    scale->trigger();
    EXPECT_EQ(w.GetTimeScale(), 6);
    QAction* never = Entry(menu.get(), QStringLiteral("Clear E&vent"), QStringLiteral("Clear Never"));
    ASSERT_NE(never, nullptr);
    never->trigger();
    EXPECT_EQ(w.ClearEventCombo()->currentIndex(), 2);
    QAction* center = Entry(menu.get(), QStringLiteral("&Cursor"), QStringLiteral("Cursor at center"));
    ASSERT_NE(center, nullptr);
    center->trigger();
    EXPECT_EQ(w.View().cursorPercent, 50);
    // A pinned cursor has no Go To Cursor; the entry of the pin is checked.
    menu.reset(w.CreatePlotMenu(nullptr));
    EXPECT_FALSE(Texts(menu.get()).contains(QStringLiteral("Go To C&ursor")));
    EXPECT_TRUE(Entry(menu.get(), QStringLiteral("&Cursor"), QStringLiteral("Cursor at center"))->isChecked());
    EXPECT_TRUE(Entry(menu.get(), QStringLiteral("Ti&me Scale"), QStringLiteral("1 ms / Div"))->isChecked());
}

TEST(GraphInteraction, GoToTimeTexts)
{
    Plot p;
    struct
    {
        const char* text;
        double cursor;
    } cases[] = {
        {"0.05", 50000},                    // seconds as a plain number
        {"2.5ms", 2500},  {"-10ms", 90000}, // back from the newest sample
        {"7000us", 7000}, {"5s", 100000},   // clamped to the data
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(p.w.GotoTime(QLatin1String(c.text)));
        EXPECT_DOUBLE_EQ(p.w.View().cursorTime, c.cursor) << c.text;
    }
    EXPECT_FALSE(p.w.GotoTime(QStringLiteral("  ")));
}
