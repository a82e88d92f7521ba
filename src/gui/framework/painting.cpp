/*
 * Paints small pieces of the user interface and builds brushes, pixmaps and transforms for it. The
 * functions share no state, and the drawing ones work on a painter that the caller has opened.
 * They differ in what they leave behind: GUI_DrawExpandBox restores the whole painter and
 * GUI_DrawText its font, while GUI_DrawFrameRect leaves its own pen and brush set.
 */
#include "gui/framework/painting.h"

#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

#include <cmath>

// Bar edges become gradient positions between 0 and 1. With start 20, width 100 and fraction 0.5,
// s is 0.2 and e is (20 + 80 * 0.5) / 100 = 0.6.
QBrush GUI_MakeGradientBrush(int start, int width, float fraction, QRgb progress, QRgb remaining, QRgb background)
{
    // This value is also opaque white, so a caller cannot ask for that colour explicitly.
    const QRgb useDefault = 0xFFFFFFFF;
    const QColor cProgress =
        progress == useDefault ? GUI_GetColor(COLOR_PROGRESS_BAR_PROGRESS) : QColor::fromRgba(progress);
    const QColor cRemaining =
        remaining == useDefault ? GUI_GetColor(COLOR_PROGRESS_BAR_REMAINING) : QColor::fromRgba(remaining);
    const QColor cBackground = background == useDefault ? GUI_GetBaseColor() : QColor::fromRgba(background);
    const double s = width < 1 ? 0.0 : double(start) / width;
    const double e = width < 1 ? 0.0 : (start + (width - start) * double(fraction)) / width;
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, cBackground);
    // Stops 0.0001 apart make a hard edge; two stops at the same position would replace each
    // other.
    gradient.setColorAt(s + 0.0001, cBackground);
    gradient.setColorAt(s + 0.0002, cProgress);
    // Near the full width, e + 0.0004 would pass the closing stops or even 1, so the progress
    // colour runs to the end instead.
    if (fraction > 0.99f) {
        gradient.setColorAt(0.9998, cProgress);
        gradient.setColorAt(0.9999, cBackground);
    } else {
        gradient.setColorAt(e + 0.0003, cProgress);
        gradient.setColorAt(e + 0.0004, cRemaining);
        gradient.setColorAt(0.9998, cBackground);
        gradient.setColorAt(0.9999, cBackground);
    }
    return QBrush(gradient);
}

void GUI_DrawExpandBox(const QRect& rect, QPainter* painter, bool expanded)
{
    painter->save();
    painter->setPen(QColor(0x99, 0x99, 0x99));
    painter->setBrush(Qt::white);
    painter->drawRect(rect);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(0x22, 0x22, 0x22));
    const int y = (rect.top() + rect.bottom()) / 2 + (rect.top() > 0 ? 1 : 0);
    // A one-pixel outline reaches right() + 1, so this span leaves one free pixel at both ends.
    painter->drawLine(rect.left() + 2, y, rect.right() - 1, y);
    if (!expanded) {
        const int x = (rect.left() + rect.right()) / 2 + 1;
        painter->drawLine(x, rect.top() + 2, x, rect.bottom() - 1);
    }
    painter->restore();
}

// Counters read better in groups of three digits: the groups end at the rectangle's right edge, half a
// digit apart.
void GUI_DrawText(U64 value, QPainter* painter, const QRect& rect, int digitWidth, bool bold)
{
    const QFont saved = painter->font();
    const bool isBold = GUI_WeightFromQt(saved.weight()) > 50;
    if (isBold != bold) {
        QFont font(saved);
        font.setBold(bold);
        painter->setFont(font);
    }
    // Groups are placed from the right. With digitWidth 6 and the edge at 100, 1234567 puts "567"
    // at 82, "234" at 61 and "1" at 52.
    QRect r = rect.translated(rect.width(), 0);
    U64 rest = value;
    do {
        const U64 group = rest % 1000;
        rest /= 1000;
        // Zeros are padded only while higher digits remain: 1000 gives "000" and then "1", and 0
        // gives a single "0".
        const QString text = rest ? QString::number(group).rightJustified(3, QLatin1Char('0')) : QString::number(group);
        r.translate(-int(text.size()) * digitWidth, 0);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
        r.translate(-(digitWidth / 2), 0);
    } while (rest);
    if (isBold != bold)
        painter->setFont(saved);
}

void GUI_DrawFrameRect(QPainter* painter, const QRectF& rect, bool active)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    QColor fill(Qt::gray);
    fill.setAlpha(80);
    painter->setBrush(fill);
    painter->setPen(active ? GUI_GetSelectionColor(true) : QColor(Qt::transparent));
    painter->drawRect(rect);
}

// Undoes x' = m11 * x + dx for both axes and ignores shear: with scale 2 and offset 10, 5 maps to
// 20 and back to 20 / 2 - 5 = 5. A scale near zero yields the identity.
QTransform GUI_InvertScaleTransform(const QTransform& t)
{
    if (std::fabs(t.m22()) < 1e-19 || std::fabs(t.m11()) < 1e-19)
        return QTransform();
    return QTransform(1 / t.m11(), 0, 0, 1 / t.m22(), -t.dx() / t.m11(), -t.dy() / t.m22());
}

namespace {

// A 16 x 16 transparent swatch: the shape in the colour with a grey outline.
template <class Draw>
QPixmap _Swatch(const QColor& color, Draw draw)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor::fromRgba(0xFF777777));
    painter.setBrush(color);
    draw(painter);
    return pixmap;
}

} // namespace

QPixmap GUI_MakeColorPixmap(const QColor& color)
{
    return _Swatch(color, [](QPainter& p) { p.drawRoundedRect(QRect(2, 2, 10, 10), 1, 1); });
}

QPixmap GUI_MakeRoundedColorPixmap(const QColor& color)
{
    return _Swatch(color, [](QPainter& p) { p.drawPolygon(QPolygon({QPoint(2, 2), QPoint(14, 8), QPoint(2, 14)})); });
}

// Replaces the image by one 10 pixels wider, with the colour in the new left strip and behind
// transparent pixels. The format must be one QPainter can paint on, so not an indexed one.
void GUI_ColorizeImage(QImage& image, const QColor& color)
{
    QImage wider(image.width() + 10, image.height(), image.format());
    wider.fill(color);
    {
        QPainter painter(&wider);
        painter.drawImage(10, 0, image);
    }
    image = wider;
}
