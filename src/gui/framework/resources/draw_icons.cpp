// Draws the program's own icons into Icons/ and Logos/ beside this file. The PNG files are committed;
// run this again (target tavrin_draw_icons, argument: the resources folder) after changing a drawing.
// Plain shapes only, so that they read at 11 to 16 pixels.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>
#include <functional>

namespace {

const QColor OUTLINE(0x40, 0x40, 0x48);
const QColor PAPER(0xFA, 0xFA, 0xF7);
const QColor PAPER_EDGE(0x80, 0x86, 0x90);

using DrawFn = std::function<void(QPainter&, int)>;

// Renders one icon and writes it; the suffix of the name selects the file format. A height of 0
// means a square image. The callback receives the width only, so a drawing for a non-square image
// must know its own height. Failures are reported here and returned, and callers collect them with
// &=, which still runs the remaining drawings.
bool _Save(const QString& dir, const QString& name, int size, const DrawFn& draw, int height = 0)
{
    QImage image(size, height ? height : size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the transparent ground has to be filled in before
    // painting.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, size);
    }
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A right-pointing arrow in a light shaded grey; the program recolours it to the PC-line colours.
void _Arrow(QPainter& p, int s, const QColor& light, const QColor& dark)
{
    // The shape is laid out on a 16-unit grid and scaled: at size 12, m is 0.75 and the tip at
    // 14.5 lands on 10.875.
    const double m = s / 16.0;
    QPolygonF arrow({QPointF(1.5 * m, 5 * m), QPointF(8 * m, 5 * m), QPointF(8 * m, 1.5 * m), QPointF(14.5 * m, 8 * m),
                     QPointF(8 * m, 14.5 * m), QPointF(8 * m, 11 * m), QPointF(1.5 * m, 11 * m)});
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setBrush(g);
    // The outline never gets thinner than 0.8; at size 12 the scaled width of 0.75 is raised to
    // it.
    p.setPen(QPen(dark.darker(160), qMax(0.8, m)));
    p.drawPolygon(arrow);
}

// A sheet of paper with a folded corner in the rectangle.
void _Document(QPainter& p, const QRectF& r)
{
    // The cut corner takes 30 percent of the width on both axes, so a sheet 10 wide loses a 3 by 3
    // triangle. The sheet polygon leaves that triangle out, and the polyline below draws the two
    // inner edges of the fold. Pen and brush stay changed afterwards, so callers set their own
    // before drawing more.
    const double fold = r.width() * 0.3;
    QPolygonF sheet({r.topLeft(), QPointF(r.right() - fold, r.top()), QPointF(r.right(), r.top() + fold),
                     r.bottomRight(), r.bottomLeft()});
    p.setPen(QPen(PAPER_EDGE, 1));
    p.setBrush(PAPER);
    p.drawPolygon(sheet);
    p.drawPolyline(QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                              QPointF(r.right(), r.top() + fold)}));
    p.setPen(QPen(QColor(0xB0, 0xB6, 0xC0), 1));
    // Text lines start below the fold and stop short of the lower edge. For a sheet at y 0.5, 10
    // wide and 14 high, they fall at 5.5, 8 and 10.5; 13 is no longer below the limit of 13.
    for (double y = r.top() + fold + 2; y < r.bottom() - 1.5; y += 2.5)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2.5, y));
}

// Draws the pencil lying along the x axis with its tip at the origin, then lets the transform
// place it. The rotation by -45 degrees turns that axis up and to the right, so the tip is the
// lower left end. Save and restore keep the caller's coordinates intact.
void _Pencil(QPainter& p, const QPointF& tip, double length, double width)
{
    p.save();
    p.translate(tip);
    p.rotate(-45);
    p.setPen(QPen(OUTLINE, 0.8));
    p.setBrush(QColor(0xF2, 0xB1, 0x34));
    // The proportions follow the width: for length 15 and width 4 the point covers 0 to 4.8, the
    // body 4.8 to 15, and the rubber, painted later over the body's end, 11.8 to 15.
    p.drawRect(QRectF(width * 1.2, -width / 2, length - width * 1.2, width));
    p.setBrush(QColor(0xE8, 0xC9, 0x9A));
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(width * 1.2, -width / 2), QPointF(width * 1.2, width / 2)}));
    p.setBrush(QColor(0xE0, 0x70, 0x80));
    p.drawRect(QRectF(length - width * 0.8, -width / 2, width * 0.8, width));
    p.restore();
}

// The sign scales with the rectangle. For one at y 1, 15 wide and 14 high, w is 1.875, the bar
// runs from 5.9 to 10.52 and the dot starts at 12.2.
void _Exclamation(QPainter& p, const QRectF& r)
{
    QPolygonF triangle({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()});
    p.setPen(QPen(QColor(0xA0, 0x70, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xC8, 0x20));
    p.drawPolygon(triangle);
    // Without a pen, bar and dot keep their exact size; an outline would close the gap between
    // them in a small icon.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x20, 0x00));
    const double w = r.width() / 8;
    p.drawRect(QRectF(r.center().x() - w / 2, r.top() + r.height() * 0.35, w, r.height() * 0.33));
    p.drawRect(QRectF(r.center().x() - w / 2, r.bottom() - r.height() * 0.2, w, w));
}

void _Magnifier(QPainter& p, int s, bool left)
{
    const double m = s / 16.0;
    p.save();
    // Mirroring maps x to s - x, so the handle points to the lower left. At size 24 its end at
    // 21.75 moves to 2.25.
    if (left) {
        p.translate(s, 0);
        p.scale(-1, 1);
    }
    p.setPen(QPen(QColor(0x50, 0x50, 0x58), 2.6 * m, Qt::SolidLine, Qt::RoundCap));
    // The handle comes first because it starts about 4.95 units from the lens centre, just inside
    // the radius of 5; the rim then covers the joint.
    p.drawLine(QPointF(10 * m, 10 * m), QPointF(14.5 * m, 14.5 * m));
    p.setPen(QPen(QColor(0x60, 0x68, 0x78), 1.6 * m));
    p.setBrush(QColor(0xC8, 0xE4, 0xFF, 200));
    p.drawEllipse(QPointF(6.5 * m, 6.5 * m), 5 * m, 5 * m);
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.2 * m, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // highlight runs from 100 to 170 degrees, the upper left of the lens, or the upper right when
    // mirrored.
    p.drawArc(QRectF(3.5 * m, 3.5 * m, 6 * m, 6 * m), 100 * 16, 70 * 16);
    p.restore();
}

// The memory windows' actions: item sizes as counters, drives with arrows, go-to and back arrows, a clock,
// a tool bar, add, remove and import, and the two windows' own icons.
bool _DrawMemoryIcons(const QString& icons)
{
    bool ok = true;
    const QColor darkBlue(0x20, 0x50, 0xA0), green(0x2E, 0x9E, 0x3A), red(0xC8, 0x28, 0x28);
    // Paints a pill with a short text on it and records the result in ok. The coordinates are
    // meant for 16 pixels, so another size would need a new layout.
    auto counter = [&](const char* name, const char* text, const QColor& fill) {
        ok &= _Save(icons, name, 16, [=](QPainter& p, int) {
            p.setPen(QPen(fill.darker(160), 1));
            p.setBrush(fill);
            // Half-pixel coordinates let the one-pixel outline fall on whole pixels: the left edge
            // at 0.5 covers exactly column 0.
            p.drawRoundedRect(QRectF(0.5, 3.5, 15, 10), 3, 3);
            QFont font(QStringLiteral("DejaVu Sans"));
            // A size in pixels keeps the digit independent of the screen's resolution. The font
            // family still has to be installed, or Qt substitutes another and the digit changes
            // shape.
            font.setPixelSize(9);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 3, 16, 11), Qt::AlignCenter, QString::fromLatin1(text));
        });
    };
    const QColor red2(0xD0, 0x40, 0x30), blue2(0x30, 0x70, 0xD0);
    counter("notification-counter.png", "1", red2);
    counter("notification-counter-02.png", "2", red2);
    counter("notification-counter-04.png", "4", red2);
    counter("notification-counter-blue.png", "1", blue2);
    counter("notification-counter-02-blue.png", "2", blue2);
    counter("notification-counter-04-blue.png", "4", blue2);

    // The drive fills only the lower part of the icon, from y 9.5, which leaves the space above it
    // for an arrow.
    auto drive = [](QPainter& p) {
        p.setPen(QPen(QColor(0x50, 0x50, 0x58), 1));
        p.setBrush(QColor(0xC8, 0xCC, 0xD4));
        p.drawRoundedRect(QRectF(0.5, 9.5, 15, 5.5), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x40, 0xC0, 0x40));
        p.drawEllipse(QPointF(12.5, 12.2), 1.1, 1.1);
    };
    // A vertical arrow from y0 to y1 (the tip).
    auto arrow = [](QPainter& p, double x, double y0, double y1, const QColor& c) {
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::FlatCap));
        // The shaft stops 2.5 before the tip while the head is 4 long, so the head hides the flat
        // end. From 0.5 to 8.5 the shaft ends at 6 and the head begins at 4.5.
        p.drawLine(QPointF(x, y0), QPointF(x, y1 + (y1 > y0 ? -2.5 : 2.5)));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The head's base lies on the side the arrow comes from, so the sign follows the
        // direction.
        const double d = y1 > y0 ? -4 : 4;
        p.drawPolygon(QPolygonF({QPointF(x - 3.5, y1 + d), QPointF(x + 3.5, y1 + d), QPointF(x, y1)}));
    };
    ok &= _Save(icons, "drive-download.png", 16, [=](QPainter& p, int) {
        drive(p);
        arrow(p, 8, 0.5, 8.5, darkBlue);
    });
    ok &= _Save(icons, "drive-upload.png", 16, [=](QPainter& p, int) {
        drive(p);
        arrow(p, 8, 8.5, 0.5, green);
    });
    ok &= _Save(icons, "drive-import.png", 16, [=](QPainter& p, int) {
        drive(p);
        p.setPen(QPen(darkBlue, 2.2));
        p.drawLine(QPointF(1, 4.5), QPointF(8, 4.5));
        p.setPen(Qt::NoPen);
        p.setBrush(darkBlue);
        p.drawPolygon(QPolygonF({QPointF(7.5, 1), QPointF(12, 4.5), QPointF(7.5, 8)}));
    });
    // The left arrow is the right one mirrored about x = 8, where x becomes 16 - x. In both, shaft
    // and head overlap by half a pixel so that no gap shows between them.
    auto horizontal = [](QPainter& p, bool right, const QColor& c) {
        p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(right ? 2 : 14, 8), QPointF(right ? 9 : 7, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(right ? QPolygonF({QPointF(8.5, 3), QPointF(14.5, 8), QPointF(8.5, 13)})
                            : QPolygonF({QPointF(7.5, 3), QPointF(1.5, 8), QPointF(7.5, 13)}));
    };
    ok &= _Save(icons, "go-to.png", 16, [=](QPainter& p, int) { horizontal(p, true, green); });
    ok &= _Save(icons, "go-back.png", 16, [=](QPainter& p, int) { horizontal(p, false, darkBlue); });
    ok &= _Save(icons, "clock-select.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x40, 0x48, 0x58), 1.2));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(QColor(0x30, 0x30, 0x38), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(8, 3.5));
        p.drawLine(QPointF(8, 8), QPointF(11.5, 9.5));
    });
    ok &= _Save(icons, "ui-toolbar.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x50, 0x58, 0x68), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(0.5, 1.5, 15, 13));
        p.setBrush(QColor(0x90, 0xB8, 0xE8));
        // The strip shares the window's upper outline and is painted over it, so the window must
        // be drawn first. Its three buttons are 2.5 wide and one pixel apart.
        p.drawRect(QRectF(0.5, 1.5, 15, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x50, 0x80));
        for (double x : {2.5, 6.0, 9.5})
            p.drawRect(QRectF(x, 2.8, 2.5, 1.8));
    });
    ok &= _Save(icons, "plus-green.png", 16, [=](QPainter& p, int) {
        // Without an outline the two bars merge into one shape; a pen would draw edges across
        // their crossing.
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawRoundedRect(QRectF(6, 1.5, 4, 13), 1, 1);
        p.drawRoundedRect(QRectF(1.5, 6, 13, 4), 1, 1);
    });
    ok &= _Save(icons, "cross-script.png", 16, [=](QPainter& p, int) {
        // Round caps add half the pen width, so the strokes reach 1.5 beyond the given end points.
        p.setPen(QPen(red, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
    // Memory: a chip; memory usage: stacked regions; regions in a document.
    ok &= _Save(icons, "window-memory.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x60, 0x60, 0x68), 1));
        // The pins are drawn before the body, whose outline then covers their inner ends.
        for (double x : {3.5, 6.5, 9.5, 12.5}) {
            p.drawLine(QPointF(x, 1), QPointF(x, 3));
            p.drawLine(QPointF(x, 13), QPointF(x, 15));
        }
        p.setBrush(QColor(0x38, 0x3C, 0x48));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
    });
    auto regions = [](QPainter& p, const QRectF& r) {
        const QColor shades[] = {QColor(0x9C, 0xC4, 0xEC), QColor(0xB8, 0xE0, 0xB0), QColor(0xF0, 0xD0, 0x90)};
        // Three bands share the height equally and the middle one is shortened to 70 percent. In a
        // rectangle 11 by 13, the bands are about 4.33 high and the middle one is 7.7 wide.
        const double h = r.height() / 3;
        p.setPen(QPen(QColor(0x50, 0x58, 0x68), 1));
        for (int i = 0; i < 3; ++i) {
            p.setBrush(shades[i]);
            p.drawRect(QRectF(r.x(), r.y() + i * h, r.width() * (i == 1 ? 0.7 : 1.0), h));
        }
    };
    ok &= _Save(icons, "window-memory-usage.png", 16, [=](QPainter& p, int) { regions(p, QRectF(2.5, 1.5, 11, 13)); });
    ok &= _Save(icons, "document-regions.png", 16, [=](QPainter& p, int) {
        // The sheet goes first so that the bands cover its text lines.
        _Document(p, QRectF(1.5, 0.5, 12, 15));
        regions(p, QRectF(4.5, 4.5, 6, 8));
    });
    return ok;
}

// The code windows' side-bar marks. Each state has its own shape, so that the marks stay apart when scaled to
// a row: breakpoints are red circles, tracepoints blue diamonds; set elsewhere (on an instruction of the
// line) they carry a white dot, disabled they are hollow.
bool _DrawSideBarMarks(const QString& icons)
{
    bool ok = true;
    const QColor red(0xD8, 0x28, 0x28), blue(0x28, 0x70, 0xD0);
    // One routine draws the whole family from its flags, scaled from a 16-unit grid. The number in
    // a file name is plain text and is not checked against the size argument, so change both
    // together.
    auto mark = [&](const char* name, int size, bool diamond, const QColor& c, bool hollow, bool dot) {
        ok &= _Save(icons, name, size, [=](QPainter& p, int s) {
            const double m = s / 16.0;
            const QRectF r(1.5 * m, 1.5 * m, 13 * m, 13 * m);
            // Small marks keep an outline of at least one pixel: at size 11 the scaled width would
            // be 0.825, at size 17 it is 1.275.
            p.setPen(QPen(c.darker(150), qMax(1.0, 1.2 * m)));
            p.setBrush(hollow ? QColor(Qt::white) : c);
            if (diamond)
                p.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                         QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
            else
                p.drawEllipse(r);
            if (dot) {
                p.setPen(Qt::NoPen);
                // The dot takes the opposite of the fill. On a hollow mark, a white dot would
                // vanish into the white interior, so it gets the mark's colour there.
                p.setBrush(hollow ? c : QColor(Qt::white));
                p.drawEllipse(r.center(), 2.6 * m, 2.6 * m);
            }
        });
    };
    mark("breakpoint-11.png", 11, false, red, false, false);
    mark("breakpoint-clear-11.png", 11, false, red, true, false);
    mark("breakpoint-17.png", 17, false, red, false, true);
    mark("breakpoint-disabled-17.png", 17, false, red, true, true);
    mark("tracepoint-12.png", 12, true, blue, false, false);
    mark("tracepoint-disabled-12.png", 12, true, blue, true, false);
    mark("tracepoint-17.png", 17, true, blue, false, true);
    mark("tracepoint-disabled-16.png", 16, true, blue, true, true);
    ok &= _Save(icons, "grey-dot-17.png", 17, [](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9A, 0x9A, 0xA0));
        // Centre and radius derive from the size: at 17 the dot sits at 8.5 with a radius of 2.72.
        p.drawEllipse(QPointF(s / 2.0, s / 2.0), s * 0.16, s * 0.16);
    });
    // Where trace starts and stops: a play triangle and a stop square.
    ok &= _Save(icons, "play-12.png", 12, [](QPainter& p, int) {
        // This drawing and the next use fixed coordinates for 12 pixels and ignore the size they
        // are given.
        p.setPen(QPen(QColor(0x1E, 0x70, 0x28), 1));
        p.setBrush(QColor(0x30, 0xA8, 0x40));
        p.drawPolygon(QPolygonF({QPointF(2.5, 1.5), QPointF(10.5, 6), QPointF(2.5, 10.5)}));
    });
    ok &= _Save(icons, "stop-12.png", 12, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x50, 0x50, 0x58), 1));
        p.setBrush(QColor(0x80, 0x80, 0x88));
        p.drawRect(QRectF(2.5, 2.5, 7, 7));
    });
    return ok;
}

} // namespace

// Returns 0 when all images were written, 1 when at least one failed and 2 when the folder
// argument is missing. One failure does not stop the others.
int main(int argc, char** argv)
{
    // Qt must be running before text can be painted. The constructor also removes the options it
    // knows from argc and argv, so the count is tested after it.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QString icons = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Icons");
    const QString logos = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Logos");
    // The results are not tested here; a folder that cannot be created shows up as failed writes
    // in _Save.
    QDir().mkpath(icons);
    QDir().mkpath(logos);
    bool ok = true;

    const QColor arrowLight(0xE8, 0xE8, 0xE8), arrowDark(0x9A, 0x9A, 0x9A);
    // Both names receive the same grey arrow. The callbacks may capture by reference because _Save
    // runs them before it returns.
    for (const char* name : {"arrow-pc.png", "arrow-pc-yellow.png"})
        ok &= _Save(icons, name, 16, [&](QPainter& p, int s) { _Arrow(p, s, arrowLight, arrowDark); });
    for (const char* name : {"arrow-pc-12.png", "arrow-pc-yellow-12.png"})
        ok &= _Save(icons, name, 12, [&](QPainter& p, int s) { _Arrow(p, s, arrowLight, arrowDark); });

    ok &= _Save(icons, "cursor-rect-sel.png", 24, [](QPainter& p, int) {
        // _Save switches antialiasing on; here it would blur lines given in whole pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 1));
        // The two black lines cross at (4, 11). The white line beside the vertical one keeps it
        // visible on a dark ground.
        p.drawLine(4, 6, 4, 16);
        p.drawLine(0, 11, 8, 11);
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(5, 6, 5, 16);
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
        p.drawRect(9, 13, 12, 8);
    });

    ok &= _Save(icons, "broom.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x8B, 0x5A, 0x2B), 1.6, Qt::SolidLine, Qt::RoundCap));
        // The handle ends just inside the upper edge of the head, which is painted over it and
        // hides the joint.
        p.drawLine(QPointF(13.5, 1.5), QPointF(7.5, 8.5));
        p.setPen(QPen(QColor(0x90, 0x70, 0x10), 0.8));
        p.setBrush(QColor(0xE8, 0xC0, 0x40));
        p.drawPolygon(QPolygonF({QPointF(6, 7), QPointF(9.5, 10), QPointF(6, 15), QPointF(1, 14.5), QPointF(2, 11)}));
        p.setPen(QPen(QColor(0x90, 0x70, 0x10), 0.7));
        p.drawLine(QPointF(7, 10), QPointF(3.5, 14.5));
        p.drawLine(QPointF(5.5, 9), QPointF(2, 13));
    });

    ok &= _Save(icons, "control-power-red.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x80, 0x10, 0x10), 1));
        p.setBrush(QColor(0xE0, 0x30, 0x30));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arc starts at 120 degrees and spans 300, so it ends at 60 degrees. That leaves a
        // 60-degree opening centred on the top, where the vertical stroke passes through.
        p.drawArc(QRectF(4.5, 4.8, 7, 7), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 3.8), QPointF(8, 8));
    });

    ok &= _Save(icons, "document--pencil.png", 16, [](QPainter& p, int) {
        _Document(p, QRectF(1.5, 0.5, 10, 14));
        // The pencil's tip is near the lower edge at (7, 15) and its body rises to about (14.8,
        // 7.2), across the sheet's lower right part. It has to follow the sheet to lie on top.
        _Pencil(p, QPointF(7, 15), 11, 3.2);
    });
    ok &= _Save(icons, "document--exclamation.png", 16, [](QPainter& p, int) {
        _Document(p, QRectF(1.5, 0.5, 10, 14));
        _Exclamation(p, QRectF(6.5, 7, 9, 8.5));
    });
    ok &= _Save(icons, "exclamation.png", 16, [](QPainter& p, int) { _Exclamation(p, QRectF(0.5, 1, 15, 14)); });
    ok &= _Save(icons, "exclamation-button.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0xA0, 0x40, 0x00), 1));
        p.setBrush(QColor(0xFF, 0x90, 0x20));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3.5, 2, 6.5));
        p.drawRect(QRectF(7, 11, 2, 2));
    });
    ok &= _Save(icons, "document-copy.png", 16, [](QPainter& p, int) {
        _Document(p, QRectF(1.5, 0.5, 9, 11));
        // The second sheet is shifted by 4 in both directions and covers part of the first, so the
        // order makes it the front one.
        _Document(p, QRectF(5.5, 4.5, 9, 11));
    });
    ok &= _Save(icons, "clipboard-paste-document-text.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x70, 0x50, 0x30), 1));
        p.setBrush(QColor(0xC8, 0x98, 0x60));
        p.drawRoundedRect(QRectF(1.5, 2.5, 10, 13), 1.5, 1.5);
        p.setBrush(QColor(0xB0, 0xB0, 0xB8));
        p.drawRoundedRect(QRectF(4, 1, 5, 3), 1, 1);
        // Board, clip and sheet are painted from back to front.
        _Document(p, QRectF(6.5, 5.5, 8.5, 10));
    });
    ok &= _Save(icons, "checkbox-hollow.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x70, 0x78, 0x88), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    });
    ok &= _Save(icons, "paint-tube-13.png", 13, [](QPainter& p, int) {
        p.save();
        // Moving the origin to the middle of the 13-pixel icon makes the tube turn about its
        // centre. The drop after restore() is placed in plain icon coordinates again.
        p.translate(6.5, 6.5);
        p.rotate(-45);
        p.setPen(QPen(QColor(0x50, 0x50, 0x60), 0.8));
        p.setBrush(QColor(0xD8, 0xD8, 0xE0));
        p.drawRoundedRect(QRectF(-5, -2.6, 7.5, 5.2), 1, 1);
        p.setBrush(QColor(0x30, 0x90, 0xE0));
        p.drawRect(QRectF(2.5, -1.5, 2, 3));
        p.restore();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x90, 0xE0));
        p.drawEllipse(QPointF(10.5, 10.5), 1.8, 1.8);
    });
    ok &= _Save(icons, "reset-11.png", 11, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x30, 0x60, 0xB0), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Starting at the top and spanning 270 degrees counter-clockwise, the arc leaves the upper
        // right quarter open. The arrow head sits at the start of the arc and points into that
        // opening.
        p.drawArc(QRectF(1.5, 1.5, 8, 8), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x60, 0xB0));
        p.drawPolygon(QPolygonF({QPointF(5.5, -0.2), QPointF(8.5, 1.6), QPointF(5.5, 3.6)}));
    });
    ok &= _Save(icons, "paint-can-medium.png", 24, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x50, 0x50, 0x58), 1.2));
        p.setBrush(QColor(0xC0, 0xC4, 0xCC));
        p.drawRect(QRectF(4.5, 8.5, 13, 13));
        p.setBrush(QColor(0xE0, 0x40, 0x60));
        // The ellipse is centred on the body's top edge at 8.5 and painted after it, which hides
        // that edge and gives the can a round opening. The handle is the upper half of a circle,
        // from 0 to 180 degrees.
        p.drawEllipse(QRectF(4.5, 6, 13, 5));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(5.5, 1.5, 11, 11), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE0, 0x40, 0x60));
        p.drawEllipse(QRectF(18, 12, 3.5, 5));
    });
    // With the tip at (2, 14), a length of 15 along the diagonal ends near (12.6, 3.4), inside the
    // icon.
    ok &= _Save(icons, "pencil.png", 16, [](QPainter& p, int) { _Pencil(p, QPointF(2, 14), 15, 4); });
    ok &= _Save(icons, "magnifier-medium-left.png", 24, [](QPainter& p, int s) { _Magnifier(p, s, true); });
    ok &= _Save(icons, "magnifier-32.png", 32, [](QPainter& p, int s) { _Magnifier(p, s, false); });

    ok &= _DrawMemoryIcons(icons);
    ok &= _DrawSideBarMarks(icons);

    // A data breakpoint on a symbol row: a red dot with an eye's pupil, small enough for a name cell.
    ok &= _Save(icons, "watchpoint-small.png", 16, [](QPainter& p, int) {
        p.setPen(QPen(QColor(0x80, 0x10, 0x10), 1));
        p.setBrush(QColor(0xE0, 0x30, 0x30));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Dot, eye and pupil share the centre (8, 8) and are painted from the largest to the
        // smallest; move them together.
        p.drawEllipse(QRectF(4.5, 5.5, 7, 5));
        p.setBrush(QColor(0x30, 0x30, 0x30));
        p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
    });

    // The source window's tab bar: the drop-down arrow (active and normal) and the tabs' close crosses.
    const struct
    {
        const char* Name;
        QColor Color;
    } downArrows[] = {{"arrow-down.png", QColor(0x30, 0x30, 0x38)},
                      {"arrow-down-disabled.png", QColor(0x98, 0x98, 0xA0)}};
    for (const auto& a : downArrows)
        ok &= _Save(icons, a.Name, 16, [&](QPainter& p, int) {
            p.setPen(Qt::NoPen);
            p.setBrush(a.Color);
            p.drawPolygon(QPolygonF({QPointF(3.5, 5.5), QPointF(12.5, 5.5), QPointF(8, 11)}));
        });
    const struct
    {
        const char* Name;
        QColor Color;
    } crosses[] = {{"titlebar-close-icon.png", QColor(0x58, 0x58, 0x60)},
                   {"titlebar-close-icon-white.png", QColor(0xFF, 0xFF, 0xFF)},
                   {"titlebar-close-icon-red.png", QColor(0xD0, 0x20, 0x20)}};
    for (const auto& c : crosses)
        ok &= _Save(icons, c.Name, 10, [&](QPainter& p, int) {
            // With the round caps, the cross spans 1.2 to 8.8 of the 10 pixels.
            p.setPen(QPen(c.Color, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2, 2), QPointF(8, 8));
            p.drawLine(QPointF(8, 2), QPointF(2, 8));
        });

    // The edit row of the watched data window: a small arrow that points into the row, dark for light
    // backgrounds and bright for dark ones.
    for (const auto& [name, color] : {std::pair{"control-000-small.png", QColor(0x40, 0x40, 0x48)},
                                      std::pair{"control-000-small-bright.png", QColor(0xE8, 0xE8, 0xEC)}}) {
        // C++17 does not let a lambda capture a structured binding, so the colour is copied into a
        // variable first.
        const QColor fill = color;
        ok &= _Save(icons, name, 16, [fill](QPainter& p, int) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawPolygon(QPolygonF({QPointF(5.5, 4.5), QPointF(11.5, 8), QPointF(5.5, 11.5)}));
        });
    }

    // This is the one image that is not square: 200 is the width, and the final argument of 60 the
    // height. The gradient is therefore written for 60 units, not for the size handed to the
    // callback.
    ok &= _Save(
        logos, "corvane-logo-small.png", 200,
        [](QPainter& p, int) {
            QLinearGradient g(0, 0, 0, 60);
            g.setColorAt(0, QColor(0x3A, 0x6E, 0xA5));
            g.setColorAt(1, QColor(0x1E, 0x3F, 0x66));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(2, 2, 56, 56), 10, 10);
            p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // From 45 degrees over 270, the ring stays open on its right side.
            p.drawArc(QRectF(14, 14, 32, 32), 45 * 16, 270 * 16);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(26);
            font.setBold(true);
            p.setFont(font);
            p.setPen(QColor(0x1E, 0x3F, 0x66));
            // The text begins 8 pixels right of the tile, which ends at 58, and is centred over
            // the full height of 60.
            p.drawText(QRectF(66, 0, 134, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
        },
        60);
    return ok ? 0 : 1;
}
