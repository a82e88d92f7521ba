// Palette shades, painting helpers, icons and the widget utilities, read from the pixels they draw.
#include "gui_test_util.h"

#include "gui/framework/colors.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/scrollbarstyle.h"
#include "gui/framework/widgetutil.h"

#include "foundation/sysvars.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidgetAction>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Gives each drawing test a white ARGB canvas. A QImage starts with uninitialised pixels, so the
// fill is what lets a later check tell an untouched pixel, 0xFFFFFFFF, from a drawn one.
QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// The expected values pin down three rules. The three channels move by n in one direction, each is
// clamped to 0..255 by itself, and the result is opaque. With n = 40, (250, 10, 128) goes down to
// (210, 0, 88), the middle channel stopping at 0 instead of -30. With n = 20, (0, 0, 250) goes up
// to (20, 20, 255), the blue stopping at 255 instead of 270.
TEST(Palette, ShiftColor)
{
    const struct
    {
        QColor in;
        int n;
        QColor out;
    } cases[] = {
        {Qt::white, 20, QColor(235, 235, 235)},         {Qt::black, 20, QColor(20, 20, 20)},
        {QColor(250, 10, 128), 40, QColor(210, 0, 88)}, {QColor(0, 0, 250), 20, QColor(20, 20, 255)},
        {QColor(10, 10, 10, 0), 5, QColor(15, 15, 15)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GUI_ShiftColor(c.in, c.n), c.out) << c.in.name().toStdString();
        // The last case enters with alpha 0, so this shows that the alpha is set to 255 and not
        // carried over from the input.
        EXPECT_EQ(GUI_ShiftColor(c.in, c.n).alpha(), 255);
    }
}

TEST(Palette, CachedShades)
{
    // The expected shades are computed from the palette in force and not written as fixed numbers,
    // so the test holds under whichever colours the platform gives the application.
    const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);
    EXPECT_EQ(GUI_GetBaseColor(), base);
    EXPECT_EQ(GUI_GetShadeColor(0), GUI_ShiftColor(base, 20));
    EXPECT_EQ(GUI_GetShadeColor(1), GUI_ShiftColor(base, 30));
    // An index past the known shades falls back to the same colour as index 2. The hue is compared
    // as a fraction of the circle, where 0.14 is about 50 degrees, a yellow.
    const QColor other = GUI_GetShadeColor(7);
    EXPECT_EQ(other, GUI_GetShadeColor(2));
    EXPECT_NEAR(other.hsvHueF(), 0.14, 0.01);
    const QColor window = GUI_GetPaletteBaseColor();
    // The mix is the mean of the two colours taken channel by channel with integer division, so an
    // odd sum is rounded down: 255 and 240 give 247.
    EXPECT_EQ(GUI_GetMixedBaseColor(), QColor((base.red() + window.red()) / 2, (base.green() + window.green()) / 2,
                                              (base.blue() + window.blue()) / 2));
    EXPECT_EQ(GUI_GetTextColor(false), GUI_ShiftColor(GUI_GetTextColor(true), 120));
}

TEST(Painting, GradientStops)
{
    // The last part of this test compares stops with GUI_GetColor, so the colours have to be at
    // their defaults, whatever an earlier test in the process left behind.
    GUI_ResetFontsAndColors();
    const QRgb P = 0xFF00FF00, R = 0xFF0000FF, B = 0xFFFF0000, DEFAULT = 0xFFFFFFFF;
    // The stop list is returned by value. The gradient pointer belongs to the brush, which is a
    // temporary in the calls below and is gone once the full expression ends.
    auto stops = [](const QBrush& brush) { return brush.gradient()->stops(); };
    const auto partial = stops(GUI_MakeGradientBrush(10, 100, 0.5f, P, R, B));
    ASSERT_EQ(partial.size(), 7);
    // Neighbouring slices are parted by 0.0001, which makes a hard edge instead of a blend. The
    // start offset is 10 / 100 = 0.1, so the first slice ends at 0.1001 and the progress begins at
    // 0.1002. Half of the remaining 0.9 is 0.45, so the progress ends at 0.1002 + 0.45 + 0.0001 =
    // 0.5503 and the next colour starts at 0.5504.
    const double expected[] = {0, 0.1001, 0.1002, 0.5503, 0.5504, 0.9998, 0.9999};
    const QRgb colours[] = {B, B, P, P, R, B, B};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(partial[i].first, expected[i], 1e-9) << i;
        EXPECT_EQ(partial[i].second.rgba(), colours[i]) << i;
    }
    // Full: no remaining slice.
    const auto full = stops(GUI_MakeGradientBrush(0, 100, 1.0f, P, R, B));
    // At a fraction of 1 the two stops of the remaining slice are dropped, so 7 becomes 5, and the
    // loop below makes sure that its colour R is nowhere in the list.
    ASSERT_EQ(full.size(), 5);
    for (const auto& stop : full)
        EXPECT_NE(stop.second.rgba(), R);
    // Zero: the progress slice is a hairline at the start offset.
    const auto none = stops(GUI_MakeGradientBrush(20, 100, 0.0f, P, R, B));
    // Stops 2 and 3 bound the progress slice. Its length is the fraction of the space after the
    // offset plus 0.0001, so at 0 the two stops stay distinct and in order.
    EXPECT_NEAR(none[3].first - none[2].first, 0.0001, 1e-9);
    // White selects the defaults; a width below 1 puts every stop at the start.
    const auto defaults = stops(GUI_MakeGradientBrush(0, 0, 0.5f, DEFAULT, DEFAULT, DEFAULT));
    EXPECT_EQ(defaults[0].second, GUI_GetBaseColor());
    EXPECT_EQ(defaults[2].second, GUI_GetColor(COLOR_PROGRESS_BAR_PROGRESS));
    EXPECT_EQ(defaults[4].second, GUI_GetColor(COLOR_PROGRESS_BAR_REMAINING));
    // With width 0 the offset and the progress add nothing, and the separating steps of 0.0001 are
    // what is left: stop 3 lies at 3 * 0.0001. No division by the width may show up here as
    // infinity or NaN.
    EXPECT_NEAR(defaults[3].first, 0.0003, 1e-9);
}

TEST(Painting, ExpandBox)
{
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded);
        QImage image = Canvas(20, 20);
        {
            // The inner block ends the painter before the pixels are read, so the checks see a
            // finished drawing.
            QPainter painter(&image);
            GUI_DrawExpandBox(QRect(0, 0, 9, 9), &painter, expanded);
        }
        const QRgb frame = 0xFF999999, bar = 0xFF222222, white = 0xFFFFFFFF;
        // A 9 by 9 rectangle at the origin covers pixels 0 to 8, so (0, 0) and (0, 8) are corners
        // of the frame and (1, 1) is the first pixel inside it.
        EXPECT_EQ(image.pixel(0, 0), frame);
        EXPECT_EQ(image.pixel(0, 8), frame);
        EXPECT_EQ(image.pixel(1, 1), white);
        // Horizontal bar at y = (0 + 8) / 2 from x = 2 to 7.
        EXPECT_EQ(image.pixel(2, 4), bar);
        EXPECT_EQ(image.pixel(7, 4), bar);
        // The bar keeps one white pixel between itself and the frame, which sits at x = 0.
        EXPECT_EQ(image.pixel(1, 4), white);
        // Vertical bar of the plus at x = 8 / 2 + 1 from y = 2 to 7.
        EXPECT_EQ(image.pixel(5, 2), expanded ? white : bar);
        EXPECT_EQ(image.pixel(5, 7), expanded ? white : bar);
    }
    // Below the top the bar moves one pixel down.
    QImage image = Canvas(20, 30);
    {
        QPainter painter(&image);
        GUI_DrawExpandBox(QRect(0, 10, 9, 9), &painter, true);
    }
    // The rectangle spans y = 10 to 18, whose middle is (10 + 18) / 2 = 14. The bar is expected at
    // 15, unlike the box at the top, where (0 + 8) / 2 = 4 is used as it is.
    EXPECT_EQ(image.pixel(3, 15), 0xFF222222u);
}

// 1234567 at digit width 8: groups 1, 234 and 567 ending at the right edge, 4 pixels apart.
TEST(Painting, CounterInDigitGroups)
{
    // A fixed-pitch font at a pixel size does not depend on the screen's resolution, and its
    // digits are narrower than the 8-pixel cells, so a column of ink can be assigned to one digit.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(11);
    auto draw = [&](U64 value) {
        QImage image = Canvas(120, 20);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The drawing rectangle ends at x = 100 while the canvas goes on to 120, which leaves room
        // to notice ink spilling over the right edge.
        GUI_DrawText(value, &painter, QRect(0, 0, 100, 20), 8, true);
        EXPECT_FALSE(painter.font().bold()); // font switched back
        return image;
    };
    // The range is half open, from included and to excluded, so adjoining cells such as 36..44 and
    // 44..48 do not share a column. One inked column is enough for true.
    auto inkIn = [](const QImage& image, int from, int to) {
        for (int x = from; x < to; ++x)
            if (guitest::ColumnHasInk(image, x, 0xFFFFFFFF))
                return true;
        return false;
    };
    // Counting back from x = 100 in cells of 8 pixels, 567 fills 76..100. After a gap of 4, 234
    // fills 48..72, and after another gap the 1 fills 36..44. The first 36 columns therefore stay
    // empty.
    const QImage big = draw(1234567);
    EXPECT_FALSE(inkIn(big, 0, 36));
    EXPECT_TRUE(inkIn(big, 36, 44));    // 1
    EXPECT_FALSE(inkIn(big, 44, 48));   // gap
    EXPECT_TRUE(inkIn(big, 48, 72));    // 234
    EXPECT_FALSE(inkIn(big, 70, 76));   // end of 234 and gap
    EXPECT_TRUE(inkIn(big, 76, 100));   // 567
    EXPECT_FALSE(inkIn(big, 100, 120)); // nothing right of the rectangle
    // Two digits make one incomplete group without a gap, so the ink may start no earlier than 100
    // - 2 * 8 = 84. A number padded to three digits would put ink before that.
    const QImage small = draw(42);
    EXPECT_FALSE(inkIn(small, 0, 84));
    EXPECT_TRUE(inkIn(small, 84, 100));
    // The lower group of 1000 is zero and still needs three digits. It fills 76..100, with the gap
    // at 72..76 and the 1 at 64..72. Printing the group as a plain number would leave a single 0
    // at the right edge and nothing in 76..84.
    const QImage thousand = draw(1000);
    EXPECT_TRUE(inkIn(thousand, 64, 72));
    EXPECT_FALSE(inkIn(thousand, 72, 76));
    EXPECT_TRUE(inkIn(thousand, 76, 84)); // leading zero of "000"
}

TEST(Painting, ColorPixmaps)
{
    // The probes cover the transparent margin at (1, 1) and (14, 14), the grey edge at (7, 2) and
    // the filled middle at (7, 7). The channels of the requested colour all differ, so a swap of
    // red and blue would be seen.
    const QImage square = GUI_MakeColorPixmap(QColor(0x12, 0x9A, 0xCD)).toImage();
    EXPECT_EQ(square.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(square.pixel(1, 1)), 0);
    EXPECT_EQ(square.pixel(7, 7), 0xFF129ACDu);
    EXPECT_EQ(square.pixel(7, 2), 0xFF777777u);
    EXPECT_EQ(qAlpha(square.pixel(14, 14)), 0);
    const QImage triangle = GUI_MakeRoundedColorPixmap(Qt::red).toImage();
    EXPECT_EQ(triangle.pixel(5, 8), 0xFFFF0000u);
    EXPECT_EQ(qAlpha(triangle.pixel(13, 3)), 0);
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The image is changed in place and grows by ten columns on the left: 4 by 3 becomes 14 by 3.
    // Columns 0 to 9 take the new colour and the former column 0 is now column 10, which the
    // pixels at x = 9 and x = 10 check on both sides of the seam.
    GUI_ColorizeImage(image, Qt::green);
    EXPECT_EQ(image.size(), QSize(14, 3));
    EXPECT_EQ(image.pixel(9, 1), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(10, 1), 0xFF0000FFu);
}

TEST(Painting, FrameRectAndInvertedScale)
{
    QImage image = Canvas(20, 20);
    {
        QPainter painter(&image);
        GUI_DrawFrameRect(&painter, QRectF(2, 2, 10, 10), true);
        // A rectangle of zero width is an empty one and has to leave the canvas white, as the
        // probe at (16, 16) confirms.
        GUI_DrawFrameRect(&painter, QRectF(14, 14, 0, 5), true); // nothing
    }
    EXPECT_NE(image.pixel(6, 6), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(16, 16), 0xFFFFFFFFu);
    // The transform maps x to 2x + 10 and y to 4y + 20. Solved for the input, this gives 0.5x - 5
    // and 0.25y - 5. These factors are exact in binary, so the comparison can do without a
    // tolerance.
    const QTransform t = GUI_InvertScaleTransform(QTransform(2, 0, 0, 4, 10, 20));
    EXPECT_EQ(t, QTransform(0.5, 0, 0, 0.25, -5, -5));
    // A scale of nearly zero has no usable inverse. The identity is returned instead of factors
    // near 1e20, which would throw whatever is drawn far off the screen.
    EXPECT_TRUE(GUI_InvertScaleTransform(QTransform(1e-20, 0, 0, 1, 0, 0)).isIdentity());
}

TEST(Icons, LookUpAndCaches)
{
    const QPixmap& logo = GUI_GetPixmap("corvane-logo-small.png", true);
    EXPECT_FALSE(logo.isNull());
    const QPixmap& unknown = GUI_GetPixmap("no-such-icon.png", true);
    EXPECT_TRUE(unknown.isNull());
    // The addresses are compared and not the pictures. A name that was not found is remembered as
    // well, so asking for it again gives the same null pixmap object.
    EXPECT_EQ(&GUI_GetPixmap("no-such-icon.png", true), &unknown);
    EXPECT_TRUE(GUI_GetPixmap("", true).isNull());
    // Icons are kept by name, and two requests give a reference to one and the same object.
    EXPECT_EQ(&GUI_GetIcon("broom.png"), &GUI_GetIcon("broom.png"));
    EXPECT_FALSE(GUI_GetIcon("broom.png").isNull());
    // A name with a slash is a file path.
    QTemporaryDir dir;
    const QString path = dir.filePath("mine.png");
    // A size that is not square shows that the file itself was loaded, and that neither a built-in
    // picture nor a fixed icon size was used in its place.
    QImage own(5, 7, QImage::Format_ARGB32);
    own.fill(Qt::red);
    ASSERT_TRUE(own.save(path));
    EXPECT_EQ(GUI_GetPixmap(path, true).size(), QSize(5, 7));
    const QCursor cursor = GUI_GetRectSelectCursor();
    EXPECT_EQ(cursor.hotSpot(), QPoint(4, 11));
    EXPECT_FALSE(cursor.pixmap().isNull());
}

TEST(Icons, RecolorKeepsShadingAndAlpha)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    // Two greys of different brightness and alpha go in. Grey has no hue, so a hue in the result
    // can only come from the given colour.
    image.setPixel(0, 0, qRgba(100, 100, 100, 255));
    image.setPixel(1, 0, qRgba(240, 240, 240, 128));
    const QImage out = GUI_RecolorPixmap(QPixmap::fromImage(image), QColor::fromHsv(200, 200, 50))
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
    const QColor dark = QColor::fromRgba(out.pixel(0, 0)).toHsv();
    const QColor light = QColor::fromRgba(out.pixel(1, 0)).toHsv();
    // Both pixels must stay apart in brightness: the grey of 100 comes out at value 115, the one
    // of 240 at 255, the top of the range. The tolerances absorb the rounding of the conversions
    // between RGB and HSV and, for the second pixel, of storing a half-transparent colour.
    EXPECT_NEAR(dark.hsvHue(), 200, 2);
    EXPECT_NEAR(dark.value(), 115, 1);
    EXPECT_NEAR(dark.hsvSaturation(), 210, 2);
    EXPECT_NEAR(light.value(), 255, 2);
    EXPECT_NEAR(light.alpha(), 128, 1);
}

TEST(Icons, LetterIcons)
{
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_SHOW_SYMBOL_ICONS);
    // The preference is a process-wide setting that other tests read too, so it is saved here and
    // put back at the end. The checks in between are EXPECT and not ASSERT, so a failing one does
    // not skip the restoring line.
    const U64 saved = SysVars::GetValue(row);
    const ICON_STYLE style = {0xFF00, "DejaVu Sans", "Item Icon", "Item Icon Font", 14, 8, 0xFF000080, ICON_STYLE_BOLD};
    SysVars::SetValue(row, 0, false);
    // With the preference off, the answer is a null pixmap unless the last argument forces an
    // icon. This request comes before the forced one, while the cache need not hold the letter
    // yet.
    EXPECT_TRUE(GUI_GetSymbolIcon('F', style, false).isNull());
    const QPixmap& forced = GUI_GetSymbolIcon('F', style, true);
    EXPECT_FALSE(forced.isNull());
    SysVars::SetValue(row, 1, false);
    const QPixmap& shown = GUI_GetSymbolIcon('F', style, false);
    // The forced icon and the one shown by preference share one cache entry, so the flag decides
    // whether an icon is given out but does not make a second picture.
    EXPECT_EQ(&shown, &forced);
    EXPECT_EQ(shown.width(), shown.height());
    EXPECT_NE(&GUI_GetSymbolIcon('V', style, false), &shown);
    // The edges of a glyph are blended with their surroundings, so not each of its pixels has the
    // exact colour. One fully opaque pixel of the style's colour is enough.
    bool coloured = false;
    const QImage image = shown.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            coloured |= qAlpha(image.pixel(x, y)) == 255 && QColor(image.pixel(x, y)) == QColor(0, 0, 0x80);
    EXPECT_TRUE(coloured);
    SysVars::SetValue(row, saved, false);
}

TEST(WidgetUtil, InitDialogGivesEveryChildTheApplicationFont)
{
    GUI_ResetFontsAndColors();
    QDialog dialog;
    auto* label = new QLabel("x", &dialog);
    auto* edit = new QLineEdit(&dialog);
    // Both children start with fonts that differ from the application's in family and size, so the
    // comparison below cannot hold by accident.
    label->setFont(QFont("DejaVu Serif", 20));
    edit->setFont(QFont("DejaVu Sans Mono", 5));
    GUI_InitDialog(&dialog);
    // A null dialog is accepted and ignored.
    GUI_InitDialog(nullptr);
    // The casts give the braced list one element type, without which the loop could not deduce it.
    // The dialog is in the list as well as its children.
    for (QWidget* w : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(label), static_cast<QWidget*>(edit)})
        EXPECT_FALSE(GUI_FontsDiffer(w->font(), GUI_GetFont(FONT_APP)));
    EXPECT_TRUE(dialog.windowFlags().testFlags(Qt::WindowFlags(0x0A001003)));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_EQ(dialog.styleSheet(), "gridline-color:" + GUI_GetColor(COLOR_TABLE_GRID_LINES).darker(120).name());
}

TEST(WidgetUtil, CentringOnParent)
{
    QWidget parent;
    // The odd sizes give QRect a true middle pixel: the parent covers x = 100 to 500 and y = 200
    // to 500.
    parent.setGeometry(100, 200, 401, 301); // centre (300, 350)
    QWidget small(&parent), large(&parent);
    small.resize(50, 30);
    large.resize(200, 100);
    GUI_CenterOnParent(&small);
    GUI_CenterOnParent(&large);
    // Half the size is taken off the centre: 300 - 25 = 275 and 350 - 15 = 335. For the larger
    // child it is 300 - 100 = 200 and 350 - 50 = 300. The size is left unchanged.
    EXPECT_EQ(small.geometry(), QRect(275, 335, 50, 30));
    EXPECT_EQ(large.geometry(), QRect(200, 300, 200, 100));
    QWidget other;
    other.setGeometry(0, 0, 101, 101);
    GUI_CenterOnRect(&small, &other);
    // The second widget covers 0 to 100 on both axes with its centre at (50, 50), so the result is
    // (50 - 25, 50 - 15). The given widget decides the position here, not the parent.
    EXPECT_EQ(small.pos(), QPoint(25, 35));
    GUI_CenterOnParent(&other); // no parent: nothing
    EXPECT_EQ(other.pos(), QPoint(0, 0));
}

TEST(WidgetUtil, MainWindowAndFileDialogs)
{
    EXPECT_EQ(GUI_GetMainWindow(), nullptr);
    {
        // The window registers itself when constructed. The block limits its life, so the file
        // dialog calls below run without it.
        guitest::CTestMainWindow main;
        EXPECT_EQ(GUI_GetMainWindow(), &main);
    }
    QStringList seen;
    // The hook takes the place of the native dialogs, which would block the test while waiting for
    // a user. It records its arguments and returns a path for saving and a null string, as after a
    // cancel, for opening.
    GUI_SetFileDialogHook([&](bool save, QWidget*, const QString& caption, const QString& dir, const QString& filter) {
        seen << (save ? "save" : "open") << caption << dir << filter;
        return save ? QString("/tmp/out.bin") : QString();
    });
    EXPECT_EQ(GUI_GetOpenFileName(nullptr, nullptr, "Open", "/tmp", "*.elf"), "");
    EXPECT_EQ(GUI_GetSaveFileName(nullptr, nullptr, "Save", "/home", "*.bin"), "/tmp/out.bin");
    // The hook holds a reference to the local list, so it has to be removed before this function
    // returns. A later call would otherwise write into a list that no longer exists.
    GUI_SetFileDialogHook(nullptr);
    EXPECT_EQ(seen, QStringList({"open", "Open", "/tmp", "*.elf", "save", "Save", "/home", "*.bin"}));
}

TEST(WidgetUtil, MenuSeparators)
{
    QMenu menu;
    GUI_AddMenuSeparator(&menu, "Recent Projects");
    GUI_AddMenuSeparator(&menu, QString());
    auto* last = menu.addAction("Last");
    // The insertion goes in front of the given action, so the final order is the titled separator,
    // the plain one, the second titled one and then Last.
    GUI_InsertSeparator(&menu, last, "Programs");
    // A null menu is ignored, and the count of four below shows that this call added nothing.
    GUI_AddMenuSeparator(nullptr, "x");
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    // A separator with a title is a widget action whose default widget draws the text, while an
    // empty title gives Qt's ordinary separator, as actions[1] shows. Code that walks a menu has
    // to expect both kinds.
    auto* titled = qobject_cast<QWidgetAction*>(actions[0]);
    ASSERT_NE(titled, nullptr);
    auto* separator = qobject_cast<CMenuSeparator*>(titled->defaultWidget());
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->GetTitle(), "Recent Projects");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(qobject_cast<CMenuSeparator*>(qobject_cast<QWidgetAction*>(actions[2])->defaultWidget())->GetTitle(),
              "Programs");
    EXPECT_EQ(actions[3], last);
}

// Small deltas are gathered into one step of the same sign; a full notch goes on unchanged.
TEST(WidgetUtil, WheelForwarding)
{
    struct Receiver : QObject
    {
        QList<int> deltas;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::Wheel)
                return QObject::event(e);
            // The receiver keeps the vertical delta and consumes the event. The list is read
            // straight after each call with no event loop running, so the forwarding has to
            // deliver synchronously.
            deltas.append(static_cast<QWheelEvent*>(e)->angleDelta().y());
            return true;
        }
    } target;
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        GUI_ForwardWheelEvent(&event, &target);
    };
    // The gathered delta lives outside the call and is shared by successive ones, so a remainder
    // from earlier code would shift the moment at which the first step is sent.
    GUI_ResetWheelAccumulator();
    for (int i = 0; i < 3; ++i)
        wheel(30);
    EXPECT_TRUE(target.deltas.isEmpty());
    wheel(30);
    // Three events of 30 add up to 90 and send nothing. The fourth reaches 120, which is delivered
    // as a single step of 1 and not as 120.
    EXPECT_EQ(target.deltas, QList<int>({1}));
    wheel(-120);
    wheel(240);
    // A lone -120 fills a step by itself and arrives as -1, while 240 is passed on with its own
    // value.
    EXPECT_EQ(target.deltas, QList<int>({1, -1, 240}));
    wheel(-60);
    wheel(50);
    // The remainder keeps its sign, and opposite movements cancel out: -60 + 50 = -10. This sum
    // also requires that the earlier steps and the large delta left the accumulator at zero.
    EXPECT_EQ(GUI_GetWheelAccumulator(), -10);
    GUI_ForwardWheelEvent(nullptr, &target);
}

TEST(WidgetUtil, ShortcutText)
{
    // Modifier flags carry no order, so the text has a fixed one, Ctrl, Shift, Alt and then the
    // key, however the caller combines them.
    EXPECT_EQ(GUI_GetShortcutText(Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier),
              "Ctrl+Shift+Alt+X");
    EXPECT_EQ(GUI_GetShortcutText(Qt::Key_F5, Qt::NoModifier), "F5");
    EXPECT_EQ(GUI_GetShortcutText(Qt::Key_Z, Qt::ControlModifier), "Ctrl+Z");
}

TEST(WidgetUtil, SessionInfoExcluded)
{
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_SESSION_SAVE_FLAGS);
    const U64 saved = SysVars::GetValue(row);
    SysVars::SetValue(row, 0xFFFFFFFF, false);
    // Bit 30 is tried as the highest one that fits a positive int, next to the three lowest.
    for (int bit : {1, 2, 4, 1 << 30})
        EXPECT_TRUE(GUI_IsSessionInfoExcluded(bit)) << bit;
    SysVars::SetValue(row, 0, false);
    for (int bit : {1, 2, 4, 1 << 30})
        EXPECT_FALSE(GUI_IsSessionInfoExcluded(bit)) << bit;
    SysVars::SetValue(row, 2, false);
    EXPECT_FALSE(GUI_IsSessionInfoExcluded(1));
    // With the preference at 2, a request for 1 shares no bit with it, while 2 | 1 = 3 shares one.
    // A single common bit is enough, so a caller that asks about several kinds at once gets true
    // when one of them is excluded.
    EXPECT_TRUE(GUI_IsSessionInfoExcluded(2 | 1));
    SysVars::SetValue(row, saved, false);
}

TEST(WidgetUtil, ToolBarButtons)
{
    QToolBar bar;
    QMenu menu;
    QAction* withMenu = bar.addAction("Connect");
    withMenu->setMenu(&menu);
    QAction* plain = bar.addAction("Halt");
    GUI_SetupToolBarButtons(&bar);
    EXPECT_EQ(bar.height(), 26);
    // A button whose action has a menu opens it on a plain click. The other button keeps a
    // different popup mode, so the setup has to look at the action of each button.
    EXPECT_EQ(qobject_cast<QToolButton*>(bar.widgetForAction(withMenu))->popupMode(), QToolButton::InstantPopup);
    EXPECT_NE(qobject_cast<QToolButton*>(bar.widgetForAction(plain))->popupMode(), QToolButton::InstantPopup);
}

// What a widget's paint of `area` shows over a background: the region to paint is a system clip, which a style's
// own clips do not widen, and the control is drawn at (0, 0) (a style places its parts from there).
QImage _PaintedOver(const QImage& background, QRect area, const QRegion& clip,
                    const std::function<void(QPainter*)>& draw)
{
    // The copy owns its pixels, so the background stays as it was and can serve for the next style
    // that is compared.
    QImage image = background.copy();
    // An empty region stands for no clip here and leaves the area alone as the limit. Otherwise
    // the two are intersected, both in the coordinates of the image, because the painter is moved
    // to the area only afterwards.
    image.paintEngine()->setSystemClip(clip.isEmpty() ? QRegion(area) : clip.intersected(area));
    QPainter p(&image);
    p.translate(area.topLeft());
    draw(&p);
    p.end();
    return image;
}

// Fusion that counts the scroll bars it draws.
class CCountingFusion : public QProxyStyle
{
public:
    CCountingFusion()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {}
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        // The comparison adds 1 for a scroll bar and 0 for other controls. The call then goes on
        // to the real style, so counting does not change the pixels.
        Drawn += control == CC_ScrollBar;
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    // The drawing methods of QStyle are const, so a counter they raise has to be mutable.
    mutable int Drawn = 0;
};

// A repaint of an unchanged scroll bar copies its earlier look instead of drawing again (the groove's gradient
// waits for Qt's fill threads), and every look is the pixels the style itself draws.
TEST(ScrollBarCache, DrawsEachLookOnceAndAsTheStyleDrawsIt)
{
    // The pixmap cache belongs to the whole application. Looks left by an earlier test would turn
    // the expected first drawing into a copy.
    QPixmapCache::clear();
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    auto* counting = new CCountingFusion;
    // A widget does not own the style set on it. The styles of this test are declared before its
    // bars, so they outlive them.
    CScrollBarCacheStyle cached(counting);
    struct CASE
    {
        Qt::Orientation orientation;
        QSize size;
        int max, value, page;
        bool enabled;
    } cases[] = {
        {Qt::Vertical, {16, 400}, 100, 0, 10, true},   {Qt::Vertical, {16, 400}, 100, 57, 10, true},
        {Qt::Vertical, {16, 400}, 100, 100, 90, true}, {Qt::Horizontal, {300, 16}, 1000, 999, 1, true},
        {Qt::Vertical, {16, 400}, 100, 57, 10, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2/%3").arg(int(c.orientation)).arg(c.value).arg(c.max).toStdString());
        QScrollBar bar(c.orientation);
        bar.resize(c.size);
        bar.setRange(0, c.max);
        bar.setPageStep(c.page);
        bar.setValue(c.value);
        bar.setEnabled(c.enabled);
        bar.setStyle(plain.get());
        const QImage expected = bar.grab().toImage();
        bar.setStyle(&cached);
        // The count is compared with its value from just before, because one counter serves the
        // whole table. A miss may draw more than once, so a rise is required and not an exact
        // number.
        const int before = counting->Drawn;
        EXPECT_EQ(bar.grab().toImage(), expected);
        const int drawn = counting->Drawn;
        EXPECT_GT(drawn, before);
        EXPECT_EQ(bar.grab().toImage(), expected);
        EXPECT_EQ(counting->Drawn, drawn) << "an unchanged look was drawn again";
    }
    // A new value is a new look, drawn once more.
    QScrollBar bar(Qt::Vertical);
    bar.resize(16, 400);
    bar.setRange(0, 100);
    bar.setStyle(&cached);
    const QImage top = bar.grab().toImage();
    const int before = counting->Drawn;
    bar.setValue(80);
    const QImage moved = bar.grab().toImage();
    EXPECT_GT(counting->Drawn, before);
    EXPECT_NE(moved, top);
    bar.setStyle(plain.get());
    EXPECT_EQ(bar.grab().toImage(), moved);
    // A palette set anew with the same colours (as an activated window's) is the same look; another colour is a
    // new one.
    bar.setStyle(&cached);
    // This grab puts the current look in place under the caching style before the count is read,
    // so that drawings found afterwards come from the palette change.
    bar.grab();
    const int drawn = counting->Drawn;
    QPalette same = bar.palette();
    const QColor window = same.color(QPalette::Window);
    same.setColor(QPalette::Window, Qt::red);
    same.setColor(QPalette::Window, window);
    // Setting another colour and then the old one back gives a palette with equal colours under a
    // new key. If the keys were the same, the next check would also pass for a cache that looks up
    // by palette key, and so prove nothing.
    ASSERT_NE(same.cacheKey(), bar.palette().cacheKey());
    bar.setPalette(same);
    bar.grab();
    EXPECT_EQ(counting->Drawn, drawn) << "equal colours drawn again";
    QPalette red = same;
    red.setColor(QPalette::Window, Qt::red);
    bar.setPalette(red);
    const QImage redImage = bar.grab().toImage();
    EXPECT_GT(counting->Drawn, drawn);
    bar.setStyle(plain.get());
    // The recoloured bar is compared with the plain style's picture too: it is not enough that
    // something was drawn anew, it must be right for the new colour.
    EXPECT_EQ(bar.grab().toImage(), redImage);
}

// A scroll bar shown at ever new positions (a console's at each line it adds, for a whole session) keeps a bounded
// part of the application's pixmap cache: a pixmap cached before is still there after looks of more bytes than
// the whole cache holds.
TEST(ScrollBarCache, LooksOfAMovingSliderLeaveTheRestOfThePixmapCache)
{
    QPixmapCache::clear();
    // This pixmap plays the part of what other code keeps in the shared cache. It is inserted
    // first, so it is among the oldest entries once the bar begins to move.
    QPixmap other(64, 64);
    other.fill(Qt::green);
    ASSERT_TRUE(QPixmapCache::insert(QStringLiteral("test-other"), other));
    auto* counting = new CCountingFusion;
    CScrollBarCacheStyle cached(counting);
    // Another bar that stays where it is.
    QScrollBar still(Qt::Vertical);
    still.resize(16, 500);
    still.setStyle(&cached);
    still.grab();
    QScrollBar bar(Qt::Vertical);
    bar.resize(16, 1000);
    bar.setStyle(&cached);
    const qsizetype lookBytes = qsizetype(16) * 1000 * 4;
    // A look of 16 by 1000 pixels at 4 bytes takes 64000 bytes. The cache limit is given in
    // kilobytes, hence the 1024. At a limit of 10240, twice the cache is 20971520 bytes, which
    // makes 327 positions.
    const int positions = int(2 * qsizetype(QPixmapCache::cacheLimit()) * 1024 / lookBytes);
    for (int max = 1; max <= positions; ++max) {
        // The range has to grow before the value is set, since a scroll bar clamps its value to
        // the current maximum. The slider then stands at the end of a range that gets longer by
        // one on each turn.
        bar.setRange(0, max);
        bar.setValue(max);
        bar.grab();
    }
    // Each position has to cost at least one drawing. If looks were shared between positions, the
    // loop would not put the intended pressure on the cache.
    EXPECT_GE(counting->Drawn, positions);
    QPixmap found;
    EXPECT_TRUE(QPixmapCache::find(QStringLiteral("test-other"), &found));
    // The moving bar keeps its newest few looks only, so the process does not grow with its positions, and the
    // other bar's look is left to it.
    EXPECT_LE(cached.GetLookCount(), 5);
    // The look shown last is still copied, not drawn again, and so is the other bar's.
    const int drawn = counting->Drawn;
    // The moving bar is grabbed at its last position and the resting one after all those looks.
    // The count must not move, so the limit on the one bar may not push out the look of the other.
    bar.grab();
    still.grab();
    EXPECT_EQ(counting->Drawn, drawn);
}

// The cached look, drawn (a miss) in pieces and copied (a hit) in strips of rows, is the style's own pixels over
// what was there: long bars of either orientation whose pieces meet inside the slider, at its edges or at the
// corners of its translucent outline (a slider moved a pixel at a time), every state the style draws apart, right
// to left, a translucent look, and clips of one or several rectangles across either orientation.
TEST(ScrollBarCache, DrawsAndCopiesTheStylesPixelsUnderAnyClip)
{
    QPixmapCache::clear();
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    auto* counting = new CCountingFusion;
    CScrollBarCacheStyle cached(counting);
    enum LOOK
    {
        IDLE,
        SLIDER_PRESSED,
        ADD_LINE_HOVERED,
        SUB_LINE_PRESSED,
        DISABLED,
        RIGHT_TO_LEFT,
        NO_GROOVE, // translucent
    };
    struct CASE
    {
        Qt::Orientation orientation;
        QSize size;
        int max, value, page;
        LOOK look;
        // The default lets most rows leave the repeat count out. With {260, 14}, maximum 200 and
        // 40 values from 100, the row stands for the values 100 to 139.
        int values = 1; // value, value + 1, ...: with max near the bar's length, a pixel a value
    } cases[] = {
        {Qt::Vertical, {14, 97}, 100, 0, 10, IDLE},
        {Qt::Vertical, {14, 548}, 100, 31, 10, IDLE},
        {Qt::Vertical, {14, 548}, 1000, 1000, 5, IDLE},
        {Qt::Vertical, {16, 700}, 100, 50, 300, SLIDER_PRESSED},
        {Qt::Vertical, {14, 173}, 100, 57, 10, ADD_LINE_HOVERED},
        {Qt::Vertical, {14, 200}, 100, 12, 10, SUB_LINE_PRESSED},
        {Qt::Vertical, {14, 333}, 100, 70, 20, DISABLED},
        {Qt::Vertical, {14, 256}, 100, 40, 10, RIGHT_TO_LEFT},
        {Qt::Vertical, {14, 300}, 100, 60, 10, NO_GROOVE},
        {Qt::Vertical, {16, 260}, 200, 100, 50, IDLE, 40},
        {Qt::Horizontal, {300, 14}, 100, 40, 10, IDLE},
        {Qt::Horizontal, {300, 14}, 100, 40, 10, RIGHT_TO_LEFT},
        {Qt::Horizontal, {120, 100}, 100, 90, 10, NO_GROOVE},
        {Qt::Horizontal, {531, 14}, 100, 0, 10, IDLE},
        {Qt::Horizontal, {531, 14}, 1000, 1000, 5, IDLE},
        {Qt::Horizontal, {260, 14}, 200, 100, 50, IDLE, 40},
        {Qt::Horizontal, {260, 16}, 200, 20, 50, SLIDER_PRESSED, 40},
        {Qt::Horizontal, {528, 16}, 100, 50, 300, SLIDER_PRESSED},
        {Qt::Horizontal, {335, 14}, 100, 57, 10, ADD_LINE_HOVERED},
        {Qt::Horizontal, {200, 14}, 100, 12, 10, SUB_LINE_PRESSED},
        {Qt::Horizontal, {333, 14}, 100, 70, 20, DISABLED},
        {Qt::Horizontal, {531, 14}, 100, 40, 10, RIGHT_TO_LEFT},
        {Qt::Horizontal, {260, 14}, 200, 100, 50, RIGHT_TO_LEFT, 40},
        {Qt::Horizontal, {531, 14}, 100, 60, 10, NO_GROOVE},
        {Qt::Horizontal, {260, 14}, 200, 100, 50, NO_GROOVE, 40},
    };
    const QPoint at(5, 7);
    const struct
    {
        const char* name;
        QRegion region;
    } clips[] = {
        {"no clip", QRegion()},
        {"one rectangle", QRegion(0, 0, 400, 711)},
        {"rectangles",
         QRegion(0, 0, 400, 60) + QRegion(0, 60, 11, 300) + QRegion(15, 60, 400, 300) + QRegion(0, 360, 400, 400)},
        {"stairs",
         [] {
             QRegion r;
             // Steps of 25 rows grow from 8 to 66 pixels in width. A 14-pixel bar at x = 5 shows
             // three columns in the first step and its full width from step 6 on, where 8 + 12 =
             // 20 passes its right edge.
             for (int i = 0; i < 30; ++i)
                 r += QRegion(0, i * 25, 8 + 2 * i, 25);
             return r;
         }()},
        {"rectangles across", QRegion(0, 0, 560, 720) - QRegion(150, 0, 9, 15) - QRegion(300, 12, 40, 5)},
        {"stairs across",
         [] {
             QRegion r;
             // The division drops the remainder, so two neighbouring steps share a height. A
             // 14-pixel bar at y = 7 shows one row under the first step and eleven under step 21,
             // the last one that the bars of 531 pixels reach.
             for (int i = 0; i < 23; ++i)
                 r += QRegion(i * 25, 0, 25, 8 + i / 2);
             return r;
         }()},
    };
    // A case of several values is a case a value.
    std::vector<CASE> each;
    // The rows are copied out with their values raised one at a time, so the loop below deals with
    // one value per entry and can name it in the trace.
    for (const CASE& c : cases)
        for (int i = 0; i < c.values; ++i) {
            each.push_back(c);
            each.back().value += i;
        }
    for (const CASE& c : each) {
        QScrollBar bar(c.orientation);
        // The option is filled by hand and not taken from the bar, so pressed and hovered parts
        // can be shown without sending mouse events. The bar still supplies the palette and the
        // widget argument.
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.rect = QRect(QPoint(0, 0), c.size);
        option.orientation = c.orientation;
        if (c.orientation == Qt::Horizontal)
            option.state |= QStyle::State_Horizontal;
        option.subControls = QStyle::SC_All;
        option.maximum = c.max;
        // Both numbers are equal, as for a slider that is not being dragged away from its value.
        option.sliderPosition = option.sliderValue = c.value;
        option.pageStep = c.page;
        option.singleStep = 1;
        switch (c.look) {
        case IDLE: break;
        case SLIDER_PRESSED:
            option.state |= QStyle::State_Sunken;
            option.activeSubControls = QStyle::SC_ScrollBarSlider;
            break;
        case ADD_LINE_HOVERED:
            option.state |= QStyle::State_MouseOver;
            option.activeSubControls = QStyle::SC_ScrollBarAddLine;
            break;
        case SUB_LINE_PRESSED:
            option.state |= QStyle::State_Sunken;
            option.activeSubControls = QStyle::SC_ScrollBarSubLine;
            break;
        // initFrom has set the enabled flag from the bar, so this state is made by clearing a
        // flag, where the pressed and hovered ones add one.
        case DISABLED: option.state &= ~QStyle::State_Enabled; break;
        case RIGHT_TO_LEFT: option.direction = Qt::RightToLeft; break;
        case NO_GROOVE: option.subControls = QStyle::SC_ScrollBarSlider | QStyle::SC_ScrollBarSubLine; break;
        }
        for (const auto& clip : clips)
            for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                SCOPED_TRACE(QStringLiteral("%1x%2 value %3 look %4, %5, format %6")
                                 .arg(c.size.width())
                                 .arg(c.size.height())
                                 .arg(c.value)
                                 .arg(int(c.look))
                                 .arg(QLatin1String(clip.name))
                                 .arg(int(format))
                                 .toStdString());
                // A background of stripes shows any pixel the copy leaves out or blends wrongly; it reaches past
                // the bar on every side.
                QImage background(at.x() + c.size.width() + 9, at.y() + c.size.height() + 9, format);
                {
                    QPainter p(&background);
                    // The hue changes with the row in bands of 3 pixels, so a copy shifted by a
                    // few rows would pick up the wrong background and fail the comparison.
                    for (int y = 0; y < background.height(); y += 3)
                        p.fillRect(0, y, background.width(), 3, QColor::fromHsv(y % 360, 120, 220));
                }
                const auto drawn = [&](const QStyle* style) {
                    return _PaintedOver(background, QRect(at, c.size), clip.region, [&](QPainter* p) {
                        style->drawComplexControl(QStyle::CC_ScrollBar, &option, p, &bar);
                    });
                };
                const QImage expected = drawn(plain.get());
                // The cache is emptied for each clip and format, which makes the next drawing a
                // sure miss. The one after it is the hit. Without this, later combinations would
                // test copying twice.
                QPixmapCache::clear();
                const int before = counting->Drawn;
                EXPECT_EQ(drawn(&cached), expected) << "drawn";
                const int after = counting->Drawn;
                EXPECT_GT(after, before);
                EXPECT_EQ(drawn(&cached), expected) << "copied";
                // The count must stand still during the second drawing. Equal pixels alone would
                // not tell a copy from the style drawing again.
                EXPECT_EQ(counting->Drawn, after) << "copied";
            }
    }
}

// Fusion that notes the widest header section it draws.
class CSectionWidthFusion : public QProxyStyle
{
public:
    CSectionWidthFusion()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {}
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // The width is taken from the option before the call is passed on, so it is what the
        // caching style asked for and not the width of the header on the screen.
        if (element == CE_HeaderSection)
            Widest = std::max(Widest, option->rect.width());
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable int Widest = 0;
};

// Header sections of any width are the style's own pixels, made (the style asked for narrow sections only, whose
// lines stay short of Qt's fill threads) and copied: every position, state and orientation, a drag target, sort
// indicators and labels over them, right to left, and clips of several rectangles.
TEST(HeaderSectionCache, DrawsTheStylesPixelsFromNarrowSections)
{
    QPixmapCache::clear();
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    auto* widths = new CSectionWidthFusion;
    CScrollBarCacheStyle cached(widths);
    enum LOOK
    {
        IDLE,
        HOVERED,
        PRESSED,
        DISABLED,
        INACTIVE,
        RIGHT_TO_LEFT,
        DRAG_TARGET,
        SORT_UP,
        SORT_DOWN,
        SORT_DOWN_RIGHT_TO_LEFT,
    };
    // The sizes include 65, 96 and 97, on both sides of the limit of 96 checked below, and widths
    // far above it. The last two rows repeat the sizes of earlier ones with one property changed,
    // for the pass over the filled cache at the end.
    const struct
    {
        QSize size;
        Qt::Orientation orientation;
        QStyleOptionHeader::SectionPosition position;
        LOOK look;
    } cases[] = {
        {{65, 20}, Qt::Horizontal, QStyleOptionHeader::Beginning, IDLE},
        {{96, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, IDLE},
        {{200, 22}, Qt::Horizontal, QStyleOptionHeader::Middle, HOVERED},
        {{531, 20}, Qt::Horizontal, QStyleOptionHeader::End, IDLE},
        {{150, 20}, Qt::Horizontal, QStyleOptionHeader::OnlyOneSection, PRESSED},
        {{150, 20}, Qt::Horizontal, QStyleOptionHeader::Beginning, DISABLED},
        {{333, 21}, Qt::Horizontal, QStyleOptionHeader::Middle, INACTIVE},
        {{150, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, RIGHT_TO_LEFT},
        {{150, 20}, Qt::Horizontal, QStyleOptionHeader::End, RIGHT_TO_LEFT},
        {{180, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, DRAG_TARGET},
        {{180, 20}, Qt::Horizontal, QStyleOptionHeader::Beginning, SORT_UP},
        {{97, 20}, Qt::Horizontal, QStyleOptionHeader::End, SORT_DOWN},
        {{240, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, SORT_DOWN_RIGHT_TO_LEFT},
        {{120, 20}, Qt::Vertical, QStyleOptionHeader::Middle, IDLE},
        {{120, 20}, Qt::Vertical, QStyleOptionHeader::End, HOVERED},
        {{40, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, SORT_UP},
        {{180, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, IDLE},
        {{120, 20}, Qt::Horizontal, QStyleOptionHeader::Middle, IDLE},
    };
    const struct
    {
        const char* name;
        QRegion region;
    } clips[] = {
        {"no clip", QRegion()},
        {"rectangles", QRegion(0, 0, 600, 30) - QRegion(40, 0, 9, 12) - QRegion(90, 10, 60, 5)},
        {"stairs",
         [] {
             QRegion r;
             // The height climbs by a row for each step of 25 columns and starts again at 6 after
             // twenty steps. A 20-pixel section at y = 3 shows three rows in the first step and is
             // whole at step 17, where 6 + 17 = 23 reaches its lower edge.
             for (int i = 0; i < 24; ++i)
                 r += QRegion(i * 25, 0, 25, 6 + i % 20);
             return r;
         }()},
    };
    const QPoint at(5, 3);
    QHeaderView view(Qt::Horizontal);
    // Keeps what the final pass needs to repeat a drawing. The option is stored by value, because
    // the one in the loop ends with its iteration.
    struct LOOK_SHOWN
    {
        QStyleOptionHeaderV2 option;
        QImage background, expected;
    };
    std::vector<LOOK_SHOWN> looks;
    for (const auto& c : cases) {
        QStyleOptionHeaderV2 option;
        option.initFrom(&view);
        // The view is not shown, so initFrom cannot be relied on for an active window. The usual
        // flags are set here, and the disabled and inactive looks take theirs away again below.
        option.state |= QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Raised;
        option.rect = QRect(QPoint(0, 0), c.size);
        option.orientation = c.orientation;
        if (c.orientation == Qt::Horizontal)
            option.state |= QStyle::State_Horizontal;
        option.position = c.position;
        option.text = QStringLiteral("Value");
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        switch (c.look) {
        case IDLE: break;
        case HOVERED: option.state |= QStyle::State_MouseOver; break;
        case PRESSED: option.state |= QStyle::State_Sunken; break;
        case DISABLED: option.state &= ~QStyle::State_Enabled; break;
        case INACTIVE: option.state &= ~QStyle::State_Active; break;
        case RIGHT_TO_LEFT: option.direction = Qt::RightToLeft; break;
        case DRAG_TARGET: option.isSectionDragTarget = true; break;
        case SORT_UP: option.sortIndicator = QStyleOptionHeader::SortUp; break;
        case SORT_DOWN: option.sortIndicator = QStyleOptionHeader::SortDown; break;
        case SORT_DOWN_RIGHT_TO_LEFT:
            option.sortIndicator = QStyleOptionHeader::SortDown;
            option.direction = Qt::RightToLeft;
            break;
        }
        // The first element is the section's background alone, the second the whole header with
        // label and sort indicator, which must lie unharmed over a copied section.
        for (QStyle::ControlElement element : {QStyle::CE_HeaderSection, QStyle::CE_Header})
            for (const auto& clip : clips)
                for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                    SCOPED_TRACE(QStringLiteral("%1x%2 orientation %3 position %4 look %5, element %6, %7, format %8")
                                     .arg(c.size.width())
                                     .arg(c.size.height())
                                     .arg(int(c.orientation))
                                     .arg(int(c.position))
                                     .arg(int(c.look))
                                     .arg(int(element))
                                     .arg(QLatin1String(clip.name))
                                     .arg(int(format))
                                     .toStdString());
                    QImage background(at.x() + c.size.width() + 7, at.y() + c.size.height() + 7, format);
                    {
                        QPainter p(&background);
                        for (int x = 0; x < background.width(); x += 3)
                            p.fillRect(x, 0, 3, background.height(), QColor::fromHsv(x % 360, 120, 220));
                    }
                    const auto drawn = [&](const QStyle* style) {
                        return _PaintedOver(background, QRect(at, c.size), clip.region,
                                            [&](QPainter* p) { style->drawControl(element, &option, p, &view); });
                    };
                    const QImage expected = drawn(plain.get());
                    QPixmapCache::clear();
                    // The record is reset together with the cache, so the width read below belongs
                    // to this drawing. A 531-pixel section must come out right although the style
                    // was asked for less than 96 pixels at a time.
                    widths->Widest = 0;
                    EXPECT_EQ(drawn(&cached), expected) << "made";
                    EXPECT_LT(widths->Widest, 96);
                    EXPECT_EQ(drawn(&cached), expected) << "copied";
                    // One picture is kept for each row of the table: the bare section, without a
                    // clip, in the format without alpha.
                    if (element == QStyle::CE_HeaderSection && clip.region.isEmpty() && format == QImage::Format_RGB32)
                        looks.push_back({option, background, expected});
                }
    }
    // Every look in the cache at once: looks of one size that differ in one thing (position, orientation, a drag
    // target) are each their own.
    QPixmapCache::clear();
    // The cache is not emptied between these drawings. A property missing from the cache key would
    // hand a section the look of an earlier one of the same size, for instance the drag target's
    // to the plain 180-pixel section.
    for (const LOOK_SHOWN& look : looks) {
        SCOPED_TRACE(QStringLiteral("%1x%2 orientation %3 position %4 state %5 drag target %6")
                         .arg(look.option.rect.width())
                         .arg(look.option.rect.height())
                         .arg(int(look.option.orientation))
                         .arg(int(look.option.position))
                         .arg(uint(look.option.state))
                         .arg(look.option.isSectionDragTarget)
                         .toStdString());
        QImage image = look.background.copy();
        QPainter p(&image);
        p.translate(at);
        cached.drawControl(QStyle::CE_HeaderSection, &look.option, &p, &view);
        p.end();
        EXPECT_EQ(image, look.expected);
    }
}

// A header as a window shows it: sections of several widths, one of them sorted, left to right and right to left.
TEST(HeaderSectionCache, HeaderWidgetLooksAsTheStyleDrawsIt)
{
    QPixmapCache::clear();
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    CScrollBarCacheStyle cached(QStyleFactory::create(QStringLiteral("Fusion")));
    QStandardItemModel model(3, 4);
    model.setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Type"), QStringLiteral("Location")});
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
        for (int sorted : {0, 1, 3}) {
            SCOPED_TRACE(QStringLiteral("direction %1 sorted %2").arg(int(direction)).arg(sorted).toStdString());
            QHeaderView header(Qt::Horizontal);
            // The sections come from the model's four columns, so it has to be set before they can
            // be resized. The model is declared outside the loops and outlives the headers.
            header.setModel(&model);
            header.setLayoutDirection(direction);
            header.setSortIndicatorShown(true);
            header.setSortIndicator(sorted, sorted == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
            // The first three sections take 150 + 230 + 60 = 440 pixels, which leaves 160 of the
            // 600 for the last one.
            header.setStretchLastSection(true);
            header.resize(600, 22);
            header.resizeSection(0, 150);
            header.resizeSection(1, 230);
            header.resizeSection(2, 60);
            header.setStyle(plain.get());
            const QImage expected = header.grab().toImage();
            header.setStyle(&cached);
            // The cache is not emptied between the rounds, so this grab may already reuse sections
            // from an earlier direction or sorted column. They must fit here all the same.
            EXPECT_EQ(header.grab().toImage(), expected) << "made";
            EXPECT_EQ(header.grab().toImage(), expected) << "copied";
        }
}

// A scroll bar whose look is opaque is repainted without its parents under it; one not known to be opaque is
// painted over its parents' pixels.
TEST(ScrollBarCache, ParentsArePaintedOnlyUnderBarsNotKnownOpaque)
{
    QPixmapCache::clear();
    CScrollBarCacheStyle cached(QStyleFactory::create(QStringLiteral("Fusion")));
    struct CPARENT : QWidget
    {
        int Paints = 0;
        void paintEvent(QPaintEvent*) override
        {
            // The count shows whether Qt painted the parent for an update of the bar. The strong
            // colour makes its pixels easy to tell from the bar's own.
            ++Paints;
            QPainter(this).fillRect(rect(), QColor(250, 0, 200));
        }
    } parent;
    parent.resize(60, 300);
    QScrollBar bar(Qt::Vertical, &parent);
    bar.setStyle(&cached);
    bar.setGeometry(10, 10, 14, 280);
    bar.setRange(0, 100);
    parent.show();
    // Posted updates are painted only for a visible window, and the screen is read back later, so
    // the test cannot go on until the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // A brush that is not a plain colour is drawn by the style each time: whether it is opaque is not known.
    QPalette patterned = bar.palette();
    // A dense pattern leaves holes between its dots through which the parent shows, so this bar
    // needs its parent painted beneath it.
    patterned.setBrush(QPalette::Button, QBrush(Qt::blue, Qt::Dense4Pattern));
    const struct
    {
        const char* name;
        QPalette palette;
        bool opaque;
    } cases[] = {
        {"opaque", bar.palette(), true},
        {"patterned", patterned, false},
        {"opaque again", bar.palette(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar.setPalette(c.palette);
        // The first paint of a look finds whether it is opaque; what it found holds from the next one.
        QCoreApplication::sendPostedEvents();
        // The move by 7 forces one more paint after the first with this palette. The bar starts at
        // 0, so the three cases reach 7, 14 and 21, well inside the range.
        bar.setValue(bar.value() + 7);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(bar.testAttribute(Qt::WA_OpaquePaintEvent), c.opaque);
        // Clearing the count after the events are handled leaves out the paints caused by the new
        // palette and value. What is counted next comes from the single update below.
        parent.Paints = 0;
        bar.update();
        QCoreApplication::sendPostedEvents();
        // With the opaque attribute set, Qt leaves out the parent under the bar, which gives 0.
        // Without it the parent's area is painted once before the bar. The third case shows that
        // the attribute returns after it was taken away.
        EXPECT_EQ(parent.Paints, c.opaque ? 0 : 1);
        // What is on the screen is compared with a fresh grab of the whole parent. Were the
        // attribute set on a bar that does not fill its rectangle, old pixels would remain on the
        // screen but not in the grab. The conversion leaves alpha out of the comparison.
        const QImage shown = parent.screen()
                                 ->grabWindow(parent.winId())
                                 .toImage()
                                 .copy(bar.geometry())
                                 .convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == guitest::Grab(&parent).copy(bar.geometry()).convertToFormat(QImage::Format_RGB32))
            << "the screen differs from a whole paint";
    }
    // Another style draws the bar as it will, with its parents under it.
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Windows")));
    // Replacing the style makes Qt unpolish the bar with the old one, which is the moment for the
    // cache style to take its attribute back. Left in place, it would promise opaque painting on
    // behalf of a style that has not agreed to it.
    bar.setStyle(plain.get());
    EXPECT_FALSE(bar.testAttribute(Qt::WA_OpaquePaintEvent));
}

} // namespace
