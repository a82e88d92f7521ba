// The graph widget under the mouse: the rubber band and Fit Selection, panning against placing the cursor,
// the legend's check boxes, selection and dragging, the value labels at the mouse, and the two context
// menus with the owner windows' actions; the page keys, the zoom's anchor and the legend's keys.
#include "gui/graphs/graphwidget.h"
#include "gui/graphs/powergraphwindow.h"

#include "gui/framework/combobox.h"
#include "gui_test_util.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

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
    // Over the value axis the mouse line keeps to the plot's first column.
    p.Mouse(QEvent::MouseMove, QPoint(2, y), Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(p.w.View().mouseTime, p.w.PixelToTime(p.w.GetPlotRect().left()));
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

namespace {
bool Key(QWidget* canvas, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(canvas, &e);
    return e.isAccepted();
}
} // namespace

TEST(GraphInteraction, PageKeysStepAViewAndStopHalfAViewBeyondTheData)
{
    Plot p;
    p.w.SetTimeScale(9); // 10 ms / Div: a view of about 40 ms over 100 ms of data
    QList<double> moved;
    QObject::connect(&p.w, &CGraphWidget::CursorMoved, [&](double t) { moved.append(t); });
    const GRAPH_VIEW& v = p.w.View();
    ASSERT_TRUE(Key(p.canvas, Qt::Key_End));
    const double w = v.timeTo - v.timeFrom, page = std::round(w);
    ASSERT_LT(w, 50000);
    EXPECT_NEAR(v.timeFrom, -w / 2, 1e-6) << "End centres the view on the oldest sample";
    EXPECT_EQ(v.cursorTime, 0);
    // PageUp moves towards newer samples until the newest one is in the middle of the view.
    for (int i = 0; i < 4; ++i) {
        const double from = v.timeFrom, cursor = v.cursorTime;
        EXPECT_TRUE(Key(p.canvas, Qt::Key_PageUp));
        EXPECT_EQ(v.cursorTime, std::min(cursor + page, 100000.0)) << i;
        EXPECT_EQ(moved.last(), v.cursorTime) << i;
        EXPECT_NEAR(v.timeFrom, std::min(from + page, 100000 - w / 2), 1e-6) << i;
    }
    EXPECT_NEAR(v.timeFrom, 100000 - w / 2, 1e-6);
    for (int i = 0; i < 4; ++i) {
        const double from = v.timeFrom, cursor = v.cursorTime;
        EXPECT_TRUE(Key(p.canvas, Qt::Key_PageDown));
        EXPECT_EQ(v.cursorTime, std::max(cursor - page, 0.0)) << i;
        EXPECT_NEAR(v.timeFrom, std::max(from - page, -w / 2), 1e-6) << i;
    }
    EXPECT_NEAR(v.timeFrom, -w / 2, 1e-6);
    // Up and Down are taken and do nothing; other keys are left to others.
    const double from = v.timeFrom;
    EXPECT_TRUE(Key(p.canvas, Qt::Key_Up));
    EXPECT_TRUE(Key(p.canvas, Qt::Key_Down));
    EXPECT_FALSE(Key(p.canvas, Qt::Key_A));
    EXPECT_EQ(v.timeFrom, from);
    EXPECT_EQ(v.cursorTime, 0);
    // A sideways wheel scrolls towards newer samples.
    QWheelEvent sideways(QPointF(100, 100), p.canvas->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(-120, 0),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(p.canvas, &sideways);
    EXPECT_GT(v.timeFrom, from);
    EXPECT_EQ(p.w.GetTimeScale(), 9);
    // Without data no key is taken.
    p.w.ClearData();
    EXPECT_FALSE(Key(p.canvas, Qt::Key_PageUp));
    EXPECT_FALSE(Key(p.canvas, Qt::Key_Home));
}

TEST(GraphInteraction, ZoomKeepsItsAnchorOnItsColumn)
{
    Plot p;
    p.w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.w));
    const GRAPH_VIEW& v = p.w.View();
    auto column = [&](double t) { return p.w.DataToPixel(t, 0).x(); };
    p.w.SetTimeScale(9);
    p.w.ScrollTo(20000);
    p.w.SetCursorTime(30000);

    // The cursor in view keeps its column through the combo, both ways.
    double x = column(30000);
    p.w.SetTimeScale(8);
    EXPECT_DOUBLE_EQ(v.timePerPixel, 5000.0 / 144);
    EXPECT_NEAR(column(30000), x, 1);
    p.w.SetTimeScale(10);
    EXPECT_NEAR(column(30000), x, 1);

    // With the cursor out of view the middle of the view stays.
    p.w.ScrollTo(60000);
    ASSERT_LT(column(30000), 0);
    double middle = (v.timeFrom + v.timeTo) / 2;
    p.w.SetTimeScale(9);
    EXPECT_NEAR((v.timeFrom + v.timeTo) / 2, middle, v.timePerPixel);

    // A wheel turn over the focused canvas zooms about the mouse; a key about the cursor.
    p.w.SetTimeScale(9);
    p.w.ScrollTo(30000);
    p.w.SetCursorTime(45000);
    p.canvas->setFocus();
    ASSERT_TRUE(p.canvas->hasFocus());
    const QPoint mouse(p.Column(50000), p.w.GetPlotRect().center().y());
    p.Mouse(QEvent::MouseMove, mouse, Qt::NoButton, Qt::NoButton);
    const double under = p.w.PixelToTime(mouse.x());
    x = column(45000);
    QWheelEvent wheel(mouse, p.canvas->mapToGlobal(mouse), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(p.canvas, &wheel);
    EXPECT_EQ(p.w.GetTimeScale(), 8);
    EXPECT_NEAR(p.w.PixelToTime(mouse.x()), under, v.timePerPixel);
    EXPECT_GT(std::fabs(column(45000) - x), 10) << "not about the cursor";
    // Any other input since makes it zoom about the cursor.
    x = column(45000);
    EXPECT_TRUE(Key(p.canvas, Qt::Key_Up));
    p.w.actionZoomIn->trigger();
    EXPECT_EQ(p.w.GetTimeScale(), 7);
    EXPECT_NEAR(column(45000), x, 1);

    // The slider of "Continuous" anchors the same way.
    p.w.SetTimeScale(CGraphWidget::TIME_SCALE_CONTINUOUS);
    x = column(45000);
    p.w.Slider()->setValue(p.w.Slider()->value() - p.w.Slider()->pageStep());
    EXPECT_NEAR(column(45000), x, 1);

    // A pinned cursor keeps its time and its column; the data scale about it.
    p.w.SetTimeScale(9);
    p.w.SetCursorPercent(50);
    p.w.SetCursorTime(70000);
    const int cx = p.w.GetCursorX();
    EXPECT_NEAR(p.w.PixelToTime(cx), 70000, v.timePerPixel);
    p.w.SetTimeScale(10);
    EXPECT_EQ(v.cursorTime, 70000);
    EXPECT_EQ(p.w.GetCursorX(), cx);
    EXPECT_NEAR(p.w.PixelToTime(cx), 70000, v.timePerPixel);
}

TEST(GraphInteraction, LegendTakesUpAndDownAfterAClick)
{
    Plot p;
    p.w.AddGraph(QStringLiteral("second"), 3, QString());
    p.w.AddGraph(QStringLiteral("third"), 3, QString());
    const QRect legend = p.w.GetLegendRect();
    const QPoint second(legend.right() - 10, p.w.GetLegendCheckRect(1).center().y());
    QTest::mouseClick(p.canvas, Qt::LeftButton, Qt::NoModifier, second);
    ASSERT_TRUE(p.w.IsLegendFocused());
    EXPECT_EQ(p.w.GetSelectedGraph(), 1);
    struct
    {
        int key, selected;
    } steps[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 0}, {Qt::Key_Up, 2}, {Qt::Key_Up, 1}, {Qt::Key_Home, 1}};
    for (const auto& s : steps) {
        EXPECT_TRUE(Key(p.canvas, s.key));
        EXPECT_EQ(p.w.GetSelectedGraph(), s.selected) << s.key;
    }
    EXPECT_EQ(p.w.actionShowGraph->text(), QStringLiteral("Show Only \"second\""));
    EXPECT_EQ(p.w.View().cursorTime, 0) << "Home went to the legend";
    // A click into the plot takes the keys back.
    QTest::mouseClick(p.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(p.Column(50000), 100));
    EXPECT_FALSE(p.w.IsLegendFocused());
    EXPECT_TRUE(Key(p.canvas, Qt::Key_Home));
    EXPECT_EQ(p.w.View().cursorTime, 100000);
    EXPECT_EQ(p.w.GetSelectedGraph(), 1);
}

TEST(GraphInteraction, NewSamplingRateAsksOnlyOverSamples)
{
    Plot p;
    p.w.FillSampleFreqs({100, 1000, 0}, {QStringLiteral("100 Hz"), QStringLiteral("1 kHz"), QStringLiteral("max")});
    QList<int> rates;
    QObject::connect(&p.w, &CGraphWidget::SettingChanged, [&](int setting, int hz) {
        if (setting == 0)
            rates.append(hz);
    });
    int button = QDialogButtonBox::No;
    guitest::CDialogAnswer answer([&](QDialog* d) { return guitest::ClickButton(d, button); });
    p.w.SampleFreqCombo()->setCurrentIndex(1);
    EXPECT_EQ(answer.Count, 1);
    EXPECT_TRUE(rates.isEmpty()) << "No keeps the sampling as it is";
    button = QDialogButtonBox::Yes;
    p.w.SampleFreqCombo()->setCurrentIndex(2);
    EXPECT_EQ(rates, QList<int>({0}));
    // The owner's own setting is not asked about.
    p.w.SetSamplingFreq(1000);
    EXPECT_EQ(answer.Count, 2);
    EXPECT_EQ(rates, QList<int>({0, 1000}));
    p.w.ClearData();
    p.w.SampleFreqCombo()->setCurrentIndex(0);
    EXPECT_EQ(answer.Count, 2) << "nothing to lose: no question";
    EXPECT_EQ(rates, QList<int>({0, 1000, 100}));
}
