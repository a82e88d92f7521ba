// Draws the application's own icons into Icons/ beside this file. The PNG files are committed; run this
// again (target tavrin_draw_app_icons, argument: the resources folder) after changing a drawing. Each icon
// is a plain shape in a colour with a short mark, so that the 16-pixel tool-bar buttons stay apart.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>

namespace {

// Each value selects one case of the switch in _Draw. That switch has no default, so a value added
// here without a case of its own would give an icon that shows nothing but its mark.
enum SHAPE
{
    WINDOW,   // a small window with a title bar
    DOCUMENT, // a sheet with a folded corner
    CIRCLE,
    SQUARE,
    TRIANGLE, // pointing right (run)
    FOLDER,
    DISK,
    ARROW, // a curved step arrow
    EYE,
    BARS, // pause
    POWER,
    MENU_ARROW, // the small arrow of a menu button
};

// One row of the icon table. Both strings point at literals, so rows own nothing and can be
// constant.
struct ICON
{
    // The file name inside Icons/, with its extension: QImage::save picks the format from the
    // suffix.
    const char* sName;
    SHAPE Shape;
    QRgb Color;
    const char* sMark; // a short text drawn over the shape; "" for none
};

// Colours are 0xAARRGGBB. The leading FF matters because _Draw keeps the alpha: with 00 there the
// shape would be drawn fully transparent. WHITE is also compared by value in _Draw to choose the
// colour of the mark.
const QRgb BLUE = 0xFF2F6DB5, GREEN = 0xFF2E9A3A, RED = 0xFFC8352B, ORANGE = 0xFFE08A1E, GREY = 0xFF6B7380,
           PURPLE = 0xFF7A4FB0, TEAL = 0xFF1F8E8E, BROWN = 0xFF8A5A2B, YELLOW = 0xFFE3B71F, WHITE = 0xFFF4F4F4;

// Rows are independent and their order has no effect, but names must be unique, since a later row
// would overwrite the file of an earlier one. Related icons share shape and colour and differ by
// the mark: the watchpoint icons are orange circles, the tracepoint icons teal squares. A mark
// should stay at one or two characters to fit.
const ICON g_Icons[] = {
    {"address-book-open.png", DOCUMENT, BROWN, "?"},
    {"applications.png", WINDOW, GREY, ""},
    {"arrow-cursor.png", ARROW, GREEN, "|"},
    {"arrow-step-out.png", ARROW, BLUE, "o"},
    {"arrow-step-over.png", ARROW, BLUE, "v"},
    {"arrow-step.png", ARROW, BLUE, "i"},
    {"arrow-stop-0.png", TRIANGLE, ORANGE, ""},
    {"arrow-stop-180.png", ARROW, ORANGE, "r"},
    {"breakpoint-add.png", CIRCLE, RED, "+"},
    {"breakpoint-clear-16.png", CIRCLE, GREY, "x"},
    {"breakpoint-edit.png", CIRCLE, RED, "e"},
    {"breakpoint_clearbroom.png", CIRCLE, RED, "/"},
    {"bug_blue.png", CIRCLE, BLUE, "B"},
    {"clock-select.png", CIRCLE, BLUE, "t"},
    {"compile.png", SQUARE, GREY, "D"},
    {"control-cursor-green.png", TRIANGLE, GREEN, "h"},
    {"control-green.png", TRIANGLE, GREEN, "a"},
    {"control-pause.png", BARS, BLUE, ""},
    {"control-power-green.png", POWER, GREEN, ""},
    {"control.png", TRIANGLE, GREEN, ""},
    {"cross-small.png", SQUARE, GREY, "x"},
    {"disk-black.png", DISK, GREY, ""},
    {"disks-black.png", DISK, GREY, "2"},
    {"document.png", DOCUMENT, GREY, ""},
    {"document-attribute-c.png", DOCUMENT, BLUE, "c"},
    {"document-attribute-h.png", DOCUMENT, BLUE, "h"},
    {"document-binary.png", DOCUMENT, TEAL, "01"},
    {"document-block.png", DOCUMENT, PURPLE, "d"},
    {"document-node.png", DOCUMENT, GREEN, "g"},
    {"document-regions.png", DOCUMENT, ORANGE, "m"},
    {"document-search-result.png", DOCUMENT, GREY, "f"},
    {"documents-stack-new.png", DOCUMENT, GREEN, "+"},
    {"door-open-out.png", SQUARE, BROWN, ">"},
    {"edit-font.png", SQUARE, BLUE, "A"},
    {"edit-mathematics.png", SQUARE, GREY, "x="},
    {"edit-mathematics-white.png", SQUARE, WHITE, "x="},
    {"edit-rule.png", SQUARE, ORANGE, "#"},
    {"export-disassembly.png", DOCUMENT, PURPLE, ">"},
    {"eye--minus.png", EYE, BLUE, "-"},
    {"eye--plus.png", EYE, BLUE, "+"},
    {"folder-open-document-text.png", FOLDER, YELLOW, ""},
    {"folder-search.png", FOLDER, YELLOW, "?"},
    {"goto-declaration.png", ARROW, TEAL, "d"},
    {"goto-definition.png", ARROW, TEAL, "D"},
    {"menu-indicator-green.png", MENU_ARROW, GREEN, ""},
    {"menu-indicator-small.png", MENU_ARROW, GREY, ""},
    {"menu-indicator.png", MENU_ARROW, GREY, ""},
    {"paint-tube.png", SQUARE, PURPLE, "c"},
    {"plug-connect.png", SQUARE, GREEN, "V"},
    {"quill-help.png", CIRCLE, BLUE, "?"},
    {"reset-program.png", ARROW, GREEN, "r"},
    {"reset.png", ARROW, RED, "r"},
    {"set-next-statement.png", TRIANGLE, YELLOW, ""},
    {"signal.png", SQUARE, TEAL, "~"},
    {"tracepoint-16-plus.png", SQUARE, TEAL, "+"},
    {"tracepoint-16.png", SQUARE, TEAL, ""},
    {"tracepoint_clearbroom.png", SQUARE, TEAL, "/"},
    {"user-medium.png", CIRCLE, ORANGE, "P"},
    {"wand.png", SQUARE, PURPLE, "*"},
    {"watchpoint-16.png", CIRCLE, ORANGE, "w"},
    {"watchpoint-add.png", CIRCLE, ORANGE, "+"},
    {"watchpoint_clearbroom.png", CIRCLE, ORANGE, "/"},
    {"window-breakpoints.png", WINDOW, RED, "B"},
    {"window-call-graph.png", WINDOW, GREEN, "G"},
    {"window-call-stack.png", WINDOW, BLUE, "S"},
    {"window-code-profile.png", WINDOW, ORANGE, "P"},
    {"window-console.png", WINDOW, GREY, ">"},
    {"window-disassembly.png", WINDOW, PURPLE, "D"},
    {"window-find-results.png", WINDOW, TEAL, "F"},
    {"window-functions.png", WINDOW, GREEN, "f"},
    {"window-global-data.png", WINDOW, BLUE, "G"},
    {"window-instruction-trace.png", WINDOW, ORANGE, "T"},
    {"window-local-data.png", WINDOW, BLUE, "L"},
    {"window-memory-usage.png", WINDOW, TEAL, "U"},
    {"window-memory.png", WINDOW, TEAL, "M"},
    {"window-os.png", WINDOW, BROWN, "OS"},
    {"window-power-graph.png", WINDOW, RED, "~"},
    {"window-registers.png", WINDOW, PURPLE, "R"},
    {"window-source-files.png", WINDOW, GREY, "c"},
    {"window-symbol-trace.png", WINDOW, GREEN, "~"},
    {"window-terminal.png", WINDOW, GREY, "_"},
    {"window-timeline.png", WINDOW, ORANGE, "t"},
    {"window-watched-data.png", WINDOW, BLUE, "W"},
    {"window-webcontrol.png", WINDOW, GREEN, "@"},
    {"wp-edit.png", CIRCLE, ORANGE, "e"},
};

// Paints one icon on a canvas of s by s pixels. All coordinates are written for a 16-unit grid and
// multiplied by m, so a larger s scales the same drawing. The shape goes first and the mark last,
// on top of it. The painter's pen, brush and font are left changed, so each icon needs a fresh
// painter.
void _Draw(QPainter& p, const ICON& icon, int s)
{
    const QColor c = QColor::fromRgba(icon.Color);
    // darker(160) divides the brightness by 1.6: for BLUE the strongest channel falls from 181 to
    // about 113, which gives an outline in the same hue.
    const QColor edge = c.darker(160);
    const double m = s / 16.0;
    // The outline never gets thinner than one pixel, even when s is below 16. This pen and the
    // brush below are the defaults; a case that needs others sets them itself.
    p.setPen(QPen(edge, qMax(1.0, m)));
    p.setBrush(c);
    // The half units put a one-pixel outline on whole pixels: at s = 16 the left edge at 1.5
    // covers 1 to 2 and the right edge at 14.5 covers 14 to 15, so antialiasing does not blur it.
    const QRectF box(1.5 * m, 1.5 * m, 13 * m, 13 * m);
    switch (icon.Shape) {
    case WINDOW:
        p.setBrush(QColor(0xFA, 0xFA, 0xF7));
        p.drawRect(box);
        // The body is painted pale first, then the title bar over its top 4 units, from 1.5 to
        // 5.5. The text rectangle further down starts where this bar ends.
        p.setBrush(c);
        p.drawRect(QRectF(box.left(), box.top(), box.width(), 4 * m));
        break;
    case DOCUMENT: {
        const QRectF r(3 * m, 1.5 * m, 10 * m, 13 * m);
        // Size of the cut corner: the top edge stops at x = 10 and the outline runs diagonally to
        // (13, 4.5).
        const double f = 3 * m;
        p.setBrush(QColor(0xFA, 0xFA, 0xF7));
        p.drawPolygon(QPolygonF({r.topLeft(), QPointF(r.right() - f, r.top()), QPointF(r.right(), r.top() + f),
                                 r.bottomRight(), r.bottomLeft()}));
        p.setBrush(c);
        p.drawRect(QRectF(r.left(), r.bottom() - 3 * m, r.width(), 3 * m));
        break;
    }
    case CIRCLE: p.drawEllipse(box.adjusted(m, m, -m, -m)); break;
    case SQUARE: p.drawRoundedRect(box, 2 * m, 2 * m); break;
    case TRIANGLE:
        p.drawPolygon(QPolygonF({QPointF(3 * m, 2 * m), QPointF(14 * m, 8 * m), QPointF(3 * m, 14 * m)}));
        break;
    case FOLDER:
        p.drawPolygon(QPolygonF({QPointF(1.5 * m, 4 * m), QPointF(6 * m, 4 * m), QPointF(7.5 * m, 5.5 * m),
                                 QPointF(14.5 * m, 5.5 * m), QPointF(14.5 * m, 13.5 * m), QPointF(1.5 * m, 13.5 * m)}));
        break;
    // The pale label is drawn after the body and starts at the same top edge, 1.5, so it has to
    // come second to be seen.
    case DISK:
        p.drawRect(box);
        p.setBrush(QColor(0xFA, 0xFA, 0xF7));
        p.drawRect(QRectF(4 * m, 1.5 * m, 8 * m, 5 * m));
        break;
    case ARROW: {
        QPainterPath path;
        path.moveTo(3 * m, 12 * m);
        // The curve ends at (12, 9), inside the arrow head drawn next, whose base lies at y = 8.
        // The head therefore hides the round end of the stroke.
        path.cubicTo(3 * m, 3 * m, 12 * m, 3 * m, 12 * m, 9 * m);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 2.2 * m, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
        // The thick stroke pen must be replaced before the head is drawn, or its outline would be
        // 2.2 units wide and swell the small triangle.
        p.setPen(QPen(edge, m));
        p.setBrush(c);
        p.drawPolygon(QPolygonF({QPointF(9 * m, 8 * m), QPointF(15 * m, 8 * m), QPointF(12 * m, 13 * m)}));
        break;
    }
    case EYE: {
        QPainterPath path;
        path.moveTo(1 * m, 8 * m);
        // A quadratic curve reaches only halfway to its control point: with ends at y = 8 and
        // control at y = 1 the lid peaks at 4.5, and the lower one at 11.5. The pupil, 5.2 to
        // 10.8, fits between them.
        path.quadTo(8 * m, 1 * m, 15 * m, 8 * m);
        path.quadTo(8 * m, 15 * m, 1 * m, 8 * m);
        p.setBrush(QColor(0xFA, 0xFA, 0xF7));
        p.drawPath(path);
        p.setBrush(c);
        p.drawEllipse(QPointF(8 * m, 8 * m), 2.8 * m, 2.8 * m);
        break;
    }
    // Two bars of 3 units with a gap of 3, from 6.5 to 9.5, centred on x = 8.
    case BARS:
        p.drawRect(QRectF(3.5 * m, 2.5 * m, 3 * m, 11 * m));
        p.drawRect(QRectF(9.5 * m, 2.5 * m, 3 * m, 11 * m));
        break;
    case POWER:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 2 * m, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 120 and sweeping 300 degrees ends at 60, which leaves a gap of 60 degrees at
        // the top for the vertical line.
        p.drawArc(QRectF(2.5 * m, 3 * m, 11 * m, 11 * m), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8 * m, 1.5 * m), QPointF(8 * m, 7.5 * m));
        break;
    case MENU_ARROW:
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(3 * m, 6 * m), QPointF(13 * m, 6 * m), QPointF(8 * m, 11 * m)}));
        break;
    }
    // The mark must be a string, possibly empty, and not null, because its first character is read
    // here.
    if (!*icon.sMark)
        return;
    // Qt substitutes another font when this one is not installed, so the marks may look different
    // when drawn on another machine.
    QFont font(QStringLiteral("DejaVu Sans"));
    // Two-character marks such as "OS" get 7 pixels instead of 9 at s = 16, to fit the width of
    // the shape.
    font.setPixelSize(int(qstrlen(icon.sMark) > 1 ? 7 * m : 9 * m));
    font.setBold(true);
    p.setFont(font);
    // These shapes have a pale body, and a white mark would vanish on it, so the mark takes a
    // darker tone of the icon's colour. Other shapes are filled with the colour and get a white
    // mark.
    const bool light = icon.Shape == WINDOW || icon.Shape == DOCUMENT || icon.Shape == EYE || icon.Color == WHITE;
    p.setPen(light ? c.darker(130) : QColor(Qt::white));
    QRectF text = icon.Shape == WINDOW ? QRectF(box.left(), box.top() + 4 * m, box.width(), box.height() - 4 * m) : box;
    // The pupil fills the middle of the eye, so its mark goes into the lower right corner.
    if (icon.Shape == EYE)
        text = QRectF(9 * m, 8 * m, 7 * m, 8 * m);
    p.drawText(text, Qt::AlignCenter, QString::fromLatin1(icon.sMark));
}

} // namespace

// Exit code 0 means every icon was written, 1 that at least one could not be saved, 2 that the
// folder argument is missing.
int main(int argc, char** argv)
{
    // Needed before text can be painted, as Qt's font handling relies on the application object.
    // It also removes the options Qt itself knows from argc, so the check below sees what is left.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Icons");
    // The result is not tested here: if the folder cannot be made, the saves below fail and are
    // counted.
    QDir().mkpath(dir);
    int failures = 0;
    for (const ICON& icon : g_Icons) {
        QImage image(16, 16, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels; without this fill the area around the shape
        // would be random.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved, so that all drawing is
            // finished by then.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            _Draw(p, icon, 16);
        }
        // A failed save is counted and the loop goes on, so one bad file does not stop the others.
        if (!image.save(dir + QLatin1Char('/') + QString::fromLatin1(icon.sName)))
            ++failures;
    }
    return failures ? 1 : 0;
}
