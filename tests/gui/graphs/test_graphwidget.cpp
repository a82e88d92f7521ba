// The graph widget offscreen: view computation (time scales, fit modes, value range, mapping), the repaint
// test, keys and wheel, and the painted pixels.
#include "gui/graphs/graphwidget.h"

#include "gui/framework/combobox.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A widget of a known size with a digit width of 8 pixels and a line height of 14.
struct Fixture
{
    CGraphWidget w;
    Fixture(int width = 800, int height = 400)
    {
        w.resize(width, height);
        w.show();
        QApplication::processEvents();
        w.SetDigitWidth(8, 14);
        w.ComputeView();
    }
    QImage Grab()
    {
        QImage image(w.Canvas()->size(), QImage::Format_ARGB32);
        QPainter painter(&image);
        w.Paint(painter);
        return image;
    }
};

bool ColumnHas(const QImage& image, int x, QRgb color, int top, int bottom)
{
    for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y)
        if (image.pixel(x, y) == color)
            return true;
    return false;
}

} // namespace

TEST(GraphWidget, SettingsTables)
{
    struct
    {
        int us, index;
    } scales[] = {{0, 20}, {-3, 20}, {10, 0}, {11, 1}, {1000000, 15}, {10000000, 18}, {10000001, 20}};
    for (auto c : scales)
        EXPECT_EQ(CGraphWidget::TimeScaleFromUs(c.us), c.index) << c.us;
    struct
    {
        int entry, percent;
    } cursors[] = {{0, -1}, {1, 0}, {6, 50}, {10, 90}, {11, -1}};
    for (auto c : cursors)
        EXPECT_EQ(CGraphWidget::CursorPercentOfMenuIndex(c.entry), c.percent) << c.entry;
    EXPECT_EQ(CGraphWidget::GetTimeScaleText(21), QString());
    EXPECT_EQ(CGraphWidget::GetTimeScaleText(19), QStringLiteral("Fit Width"));
    EXPECT_EQ(CGraphWidget::GetTimeScaleText(6), QStringLiteral("1 ms / Div"));
}

TEST(GraphWidget, CurvesColoursUnitsAndPlaceholder)
{
    Fixture f;
    EXPECT_EQ(f.w.GetTimeScale(), 15);
    f.w.AddGraph("a", 3, "mA");
    f.w.AddGraph("b", 3, "mA");
    f.w.AddGraph("c", 3, "mA");
    EXPECT_EQ(f.w.GetDefaultColor(0).hsvHue(), 0);
    EXPECT_EQ(f.w.GetDefaultColor(1).hsvHue(), 85);
    EXPECT_EQ(f.w.GetDefaultColor(2).hsvHue(), 170);
    EXPECT_EQ(f.w.GetDefaultColor(4).hsvHue(), 85);
    EXPECT_EQ(f.w.GetCommonUnit(), QStringLiteral("mA"));
    f.w.GetGraph(2).unit = "V";
    EXPECT_EQ(f.w.GetCommonUnit(), QString());
    GRAPH& placeholder = f.w.GetGraph(-1);
    EXPECT_FALSE(placeholder.data.enabled);
    placeholder.data.AddSample(1, 1);
    EXPECT_EQ(f.w.GetGraph(7).data.Count(), 0u);
    f.w.SetCursorPercent(101);
    EXPECT_EQ(f.w.View().cursorPercent, -1);
    f.w.SetCursorPercent(-5);
    EXPECT_EQ(f.w.View().cursorPercent, -1);
}

TEST(GraphWidget, ViewMapping)
{
    Fixture f;
    const int g = f.w.AddGraph("x", 3, QString());
    f.w.GetGraph(g).data.AddSample(0, 5);
    f.w.GetGraph(g).data.AddSample(100000, 5);
    f.w.SetTimeScale(6); // 1 ms / Div
    f.w.ComputeView();
    const GRAPH_VIEW& v = f.w.View();
    EXPECT_DOUBLE_EQ(v.timePerPixel, 1000.0 / 144);
    // A constant curve spans one unit above its value.
    EXPECT_EQ(v.dataValueMin, 5);
    EXPECT_EQ(v.dataValueMax, 6);
    const QRect plot = f.w.GetPlotRect();
    // Following: the newest sample sits at the right edge.
    EXPECT_NEAR(f.w.DataToPixel(100000, 0).x(), plot.left() + plot.width(), 1);
    const QPointF p = f.w.DataToPixel(v.timeFrom, v.valueFrom);
    EXPECT_NEAR(p.x(), plot.left(), 1e-6);
    EXPECT_NEAR(p.y(), plot.bottom() + 1, 1e-6);
    EXPECT_NEAR(f.w.PixelToTime(plot.left() + 144), v.timeFrom + 1000, 1e-6);

    f.w.FitWidth();
    f.w.ComputeView();
    EXPECT_DOUBLE_EQ(v.timeFrom, 0);
    EXPECT_NEAR(v.timeTo, 100000, 1e-6);
    EXPECT_EQ(v.timePerDiv, 0);

    // Continuous height fitting: whole 1-2-5 divisions around the data.
    f.w.GetGraph(g).data.AddSample(200000, -3);
    f.w.ComputeView();
    EXPECT_LE(v.axisValueFrom, -3);
    EXPECT_GE(v.axisValueTo, 5);
    EXPECT_GT(v.valuePerDiv, 0);
    // Fit once to the visible data, then back to no fitting.
    f.w.FitHeight();
    EXPECT_EQ(v.heightFitMode, 1);
    EXPECT_FALSE(f.w.actionAutoFitHeight->isChecked());
}

TEST(GraphWidget, EmptyViewKeepsIdentityAndRepaintTest)
{
    Fixture f;
    f.w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
    f.w.ComputeView();
    EXPECT_EQ(f.w.View().timePerPixel, 1);
    EXPECT_FALSE(f.w.NeedsRepaint()); // nothing changed since the last test
    const int g = f.w.AddGraph("x", 3, QString());
    f.w.GetGraph(g).data.AddSample(10, 1);
    f.w.GetGraph(g).data.AddSample(20, 2);
    EXPECT_TRUE(f.w.NeedsRepaint());
    EXPECT_FALSE(f.w.NeedsRepaint());
    f.w.SetCursorTime(15);
    EXPECT_EQ(f.w.View().cursorTime, 15);
    f.w.SetCursorTime(1e9); // clamped to the data end
    EXPECT_EQ(f.w.View().cursorTime, 20);
}

TEST(GraphWidget, KeysAndWheel)
{
    Fixture f;
    const int g = f.w.AddGraph("x", 3, QString());
    for (U64 t = 0; t <= 100000; t += 1000)
        f.w.GetGraph(g).data.AddSample(t, double(t % 3000));
    f.w.SetTimeScale(9); // 10 ms / Div
    f.w.ComputeView();
    QWidget* canvas = f.w.Canvas();
    double moved = -1;
    QObject::connect(&f.w, &CGraphWidget::CursorMoved, [&](double t) { moved = t; });

    QTest::keyClick(canvas, Qt::Key_Home);
    EXPECT_EQ(f.w.View().cursorTime, 100000); // Home goes to the newest sample
    EXPECT_EQ(moved, 100000);
    QTest::keyClick(canvas, Qt::Key_End);
    EXPECT_EQ(f.w.View().cursorTime, 0);
    QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(f.w.View().cursorTime, 10000);
    QTest::keyClick(canvas, Qt::Key_Left);
    EXPECT_LT(f.w.View().cursorTime, 10000);
    QTest::keyClick(canvas, Qt::Key_Minus);
    EXPECT_EQ(f.w.GetTimeScale(), 10);
    QTest::keyClick(canvas, Qt::Key_Plus);
    EXPECT_EQ(f.w.GetTimeScale(), 9);
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(canvas, Qt::Key_Plus);
    EXPECT_EQ(f.w.GetTimeScale(), 0);

    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(100, 100), canvas->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &e);
    };
    wheel(-120);
    EXPECT_EQ(f.w.GetTimeScale(), 1);
    f.w.SetTimeScale(18);
    wheel(-120); // nothing beyond "10 s / Div"
    EXPECT_EQ(f.w.GetTimeScale(), 18);
    wheel(120);
    EXPECT_EQ(f.w.GetTimeScale(), 17);

    // A click puts the cursor under the mouse.
    f.w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
    f.w.ComputeView();
    const QRect plot = f.w.GetPlotRect();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(plot.left() + plot.width() / 2, 50));
    EXPECT_NEAR(f.w.View().cursorTime, 50000, f.w.View().timePerPixel + 1);
}

TEST(GraphWidget, PaintsStepsBarsZeroLineCursorAndLegend)
{
    Fixture f(600, 400);
    const int g = f.w.AddGraph("signal", 3, QString());
    f.w.GetGraph(g).color = QColor(0xff, 0, 0);
    GRAPH_DATA& d = f.w.GetGraph(g).data;
    d.AddSample(0, -2);
    // Many samples inside one pixel column: one bar from their min to their max.
    for (U64 t = 50000; t < 50010; ++t)
        d.AddSample(t, (t % 2) ? 8 : -8);
    d.AddSample(100000, 4);
    f.w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
    f.w.SetCursorTime(25000);
    const QImage image = f.Grab();
    const QRect plot = f.w.GetPlotRect();
    const QRgb red = 0xffff0000;

    // The crowded column holds the curve colour from the row of 8 to the row of -8.
    const int bar = int(std::floor(f.w.DataToPixel(50000, 0).x()));
    const int top = int(std::floor(f.w.DataToPixel(0, 8).y())), bottom = int(std::floor(f.w.DataToPixel(0, -8).y()));
    for (int y = top; y <= bottom; ++y)
        EXPECT_EQ(image.pixel(bar, y), red) << y;
    // The first step holds -2 until the bar.
    const int rowMinus2 = int(std::floor(f.w.DataToPixel(0, -2).y()));
    EXPECT_EQ(image.pixel(plot.left() + 20, rowMinus2), red);
    // The zero line, the cursor line.
    const int zero = qRound(f.w.DataToPixel(0, 0).y());
    EXPECT_EQ(image.pixel(plot.left() + 10, zero), 0xff008000);
    EXPECT_TRUE(ColumnHas(image, f.w.GetCursorX(), 0xff008080, plot.top(), plot.bottom()));
    // Legend: a light title on dark, outlined.
    bool title = false, outline = false;
    for (int y = 0; y < 60 && !(title && outline); ++y)
        for (int x = image.width() - 150; x < image.width(); ++x) {
            title |= image.pixel(x, y) == 0xffe2e2e2;
            outline |= image.pixel(x, y) == 0xffaaaaaa;
        }
    EXPECT_TRUE(title);
    EXPECT_TRUE(outline);

    // An offset marks a grey band between it and the cursor.
    f.w.View().offsetTime = 75000;
    const QImage banded = f.Grab();
    const int mid = int((f.w.DataToPixel(25000, 0).x() + f.w.DataToPixel(75000, 0).x()) / 2);
    EXPECT_NE(banded.pixel(mid, plot.top() + 5), image.pixel(mid, plot.top() + 5));
}
