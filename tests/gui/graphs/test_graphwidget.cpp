// The graph widget offscreen: view computation (time scales, fit modes, value range, mapping), the repaint
// test, keys and wheel, and the painted pixels with the time readouts beside the cursor and mouse lines.
#include "gui/graphs/graphwidget.h"

#include "gui/framework/combobox.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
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
    // Legend: the title bar in the palette's button colour; on a dark one a light title. Outlined.
    QPalette pal = f.w.palette();
    pal.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    f.w.setPalette(pal);
    const QImage dark = f.Grab();
    const QPoint titleBar = f.w.GetLegendRect().topRight() + QPoint(-3, 3);
    EXPECT_EQ(image.pixel(titleBar), QApplication::palette().color(QPalette::Button).rgba()) << "the palette's bar";
    EXPECT_EQ(dark.pixel(titleBar), 0xff303030);
    bool title = false, outline = false;
    for (int y = 0; y < 60 && !(title && outline); ++y)
        for (int x = image.width() - 150; x < image.width(); ++x) {
            title |= dark.pixel(x, y) == 0xffe2e2e2;
            outline |= dark.pixel(x, y) == 0xffaaaaaa;
        }
    EXPECT_TRUE(title);
    EXPECT_TRUE(outline);

    // An offset marks a grey band between it and the cursor.
    f.w.View().offsetTime = 75000;
    const QImage banded = f.Grab();
    const int mid = int((f.w.DataToPixel(25000, 0).x() + f.w.DataToPixel(75000, 0).x()) / 2);
    EXPECT_NE(banded.pixel(mid, plot.top() + 5), image.pixel(mid, plot.top() + 5));
}

TEST(GraphWidget, ReadoutAndTimeAxisTexts)
{
    // The time axis counts in steps from the cursor, which has no label while there are data.
    struct
    {
        I64 n;
        double step;
        bool emptyForZero;
        const char* text;
    } offsets[] = {{2, 1000, true, "+2 ms"},
                   {-3, 5000, true, "-15 ms"},
                   {1, 500, false, "+500 us"},
                   {0, 1000, false, "0"},
                   {0, 1000, true, ""}};
    for (const auto& o : offsets)
        EXPECT_EQ(CGraphWidget::FormatOffset(o.n, o.step, o.emptyForZero), QLatin1String(o.text)) << o.n;

    // Times back from the newest sample: the cursor's a, the mouse's b and the offset's c.
    const double none = -GRAPH_FLT_MAX;
    const QString minus(QChar(0x2212));
    struct
    {
        int kind;
        double a, b, c;
        QStringList captions, values;
    } cases[] = {
        {0, -1500000, 0, none, {"Time"}, {minus + "1.500 000 s"}},
        {0, 0, 0, none, {"Time"}, {"0.000 000 s"}},
        {0, -1500000, 0, -2000000, {"Offset"}, {minus + "0.500 000 s"}},
        {1, -1500000, -250, none, {"Time", "Cursor"}, {minus + "0.000 250 s", minus + "1.499 750 s"}},
        {1, -250, -1500000, none, {"Time", "Cursor"}, {minus + "1.500 000 s", "+1.499 750 s"}},
        {1, 0, -61000000, 0, {"Offset"}, {"+01:01.000 000 s"}},
        {2, 0, 0, 5, {"Time"}, {"0.000 005 s"}},
        {3, 0, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CGraphWidget::GetReadoutCaptions(c.c, c.kind), c.captions) << c.kind << " " << c.a;
        EXPECT_EQ(CGraphWidget::GetReadoutValues(c.a, c.b, c.c, c.kind), c.values) << c.kind << " " << c.a;
    }
}

TEST(GraphWidget, ZeroLineWhereTheAxisMeetsZero)
{
    struct
    {
        double lo, hi;
        int where; // 0 none, 1 the plot's bottom, 2 the row of value 0
    } cases[] = {{0, 100, 1}, {-40, 100, 2}, {1000, 1010, 0}};
    for (const auto& c : cases) {
        Fixture f(600, 400);
        const int g = f.w.AddGraph("x", 3, QString());
        // High first: the curve keeps off the zero line until the last column.
        f.w.GetGraph(g).data.AddSample(0, c.hi);
        f.w.GetGraph(g).data.AddSample(1000, c.lo);
        f.w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
        const QImage image = f.Grab();
        const QRect plot = f.w.GetPlotRect();
        const int x = plot.left() + plot.width() / 2;
        const int zero = int(std::floor(f.w.DataToPixel(0, 0).y() + 0.5));
        int green = -1;
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) == 0xff008000)
                green = y;
        EXPECT_EQ(green, c.where == 0 ? -1 : c.where == 1 ? plot.bottom() + 1 : zero) << c.lo;
    }
}

TEST(GraphWidget, ValueAxisLabelsCarryTheUnit)
{
    Fixture f;
    f.w.AddGraph("a", 3, "mA");
    f.w.AddGraph("b", 3, "mA");
    struct
    {
        double perDiv, value;
        const char* unit;
        const char* text;
    } cases[] = {
        {10000, 50000, "mA", "50k mA"}, {10000, -250000, "", "-250k"}, {2, 12, "", "12"},
        {0.5, 0.25, "V", "0.25 V"},     {0.1, 1e-16, "", "0"},         {0.001, 0.0123456, "", "0.01235"},
    };
    for (const auto& c : cases) {
        f.w.View().valuePerDiv = c.perDiv;
        f.w.View().unitText = QLatin1String(c.unit);
        EXPECT_EQ(f.w.FormatAxisValue(c.value), QLatin1String(c.text)) << c.value;
    }
    // The curves' common unit reaches the axis, and the axis makes room for it.
    f.w.GetGraph(0).data.AddSample(0, 0);
    f.w.GetGraph(0).data.AddSample(1000, 5);
    f.w.ComputeView();
    EXPECT_EQ(f.w.View().unitText, QStringLiteral("mA"));
    EXPECT_EQ(f.w.View().valueAxisWidth, 8 * int(f.w.FormatAxisValue(f.w.View().axisValueTo).size()) + 10);
}

TEST(GraphWidget, CursorAndMouseLinesCarryTheirTimeReadouts)
{
    Fixture f(800, 400);
    const int g = f.w.AddGraph("rising", 3, QString());
    for (U64 t = 0; t <= 100000; t += 1000)
        f.w.GetGraph(g).data.AddSample(t, double(t / 1000));
    f.w.SetTimeScale(CGraphWidget::TIME_SCALE_FIT_WIDTH);
    f.w.SetCursorTime(15000);
    QWidget* canvas = f.w.Canvas();
    auto mouseAt = [&](double t) {
        const QPoint pos(qRound(f.w.DataToPixel(t, 0).x()), f.w.GetPlotRect().bottom() - 2);
        QMouseEvent e(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
        return pos.x();
    };
    const QRgb dark = f.w.palette().color(QPalette::Dark).rgba();
    const int cx = f.w.GetCursorX();
    const int mx = mouseAt(55000);
    ASSERT_TRUE(f.w.IsMouseLineShown());
    QImage image = f.Grab();
    // The mouse's box is placed first, each 12 pixels right of its line and 6 below the top.
    QList<QRect> boxes = CGraphWidget::ReadoutRects();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].topLeft(), QPoint(mx + 12, 6));
    EXPECT_EQ(boxes[1].topLeft(), QPoint(cx + 12, 6));
    EXPECT_EQ(image.pixel(boxes[0].left() + 5, boxes[0].top()), dark);
    EXPECT_EQ(image.pixel(boxes[1].left() + 5, boxes[1].top()), 0xff008080);
    // Both lines run from the top down to the time axis, with a handle at each end.
    const int axisTop = f.w.GetTimeAxisRect().top();
    for (int y : {0, 3, 100, axisTop - 1, axisTop + 3}) {
        EXPECT_EQ(image.pixel(cx, y), 0xff008080) << y;
        EXPECT_EQ(image.pixel(mx, y), dark) << y;
    }

    // A mouse box over the cursor's leaves the cursor's out.
    const int near = mouseAt(15000 + 5 * f.w.View().timePerPixel);
    f.Grab();
    ASSERT_EQ(CGraphWidget::ReadoutRects().size(), 1);
    EXPECT_EQ(CGraphWidget::ReadoutRects()[0].left(), near + 12);

    // At the right edge the box goes left of the line, and below the legend it would cover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    f.w.SetCursorTime(100000);
    f.Grab();
    boxes = CGraphWidget::ReadoutRects();
    ASSERT_EQ(boxes.size(), 1) << "no mouse line once the mouse left";
    EXPECT_EQ(boxes[0].right(), f.w.GetCursorX() + 12 - 25);
    const QRect legend = f.w.GetLegendAvoidRect();
    ASSERT_FALSE(legend.isNull());
    EXPECT_EQ(boxes[0].top(), legend.bottom() + 1);

    // With an offset the cursor takes the highlight and the offset line dark cyan.
    f.w.SetCursorTime(15000);
    f.w.View().offsetTime = 75000;
    image = f.Grab();
    const int ox = qRound(f.w.DataToPixel(75000, 0).x());
    EXPECT_EQ(image.pixel(cx, 3), f.w.palette().color(QPalette::Highlight).rgba());
    EXPECT_EQ(image.pixel(ox, 3), 0xff008080);

    // Without data: no cursor and no box.
    f.w.ClearData();
    image = f.Grab();
    EXPECT_TRUE(CGraphWidget::ReadoutRects().isEmpty());
    EXPECT_FALSE(ColumnHas(image, f.w.GetCursorX(), 0xff008080, 0, image.height() - 1));
}
