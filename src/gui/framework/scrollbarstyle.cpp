#include "gui/framework/scrollbarstyle.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace {

// Qt's raster engine hands a paint operation of 96 spans or more to its thread pool and waits for it. A line is a
// span a pixel, and a rectangle's outline comes as one operation of its top row, right column and bottom row; a
// fill or a copy is a span a row. Looks are drawn in tiles small enough for all of these, and copied in strips of
// rows.
constexpr int TILE_COLUMNS = 32;
constexpr int STRIP_ROWS = 64;

// Copied strips meet exactly only where a strip's first row is a whole logical coordinate; at other scales a look
// is drawn and copied whole.
bool _Tiled(qreal dpr) { return dpr == std::floor(dpr); }

// The tile for an image: as wide as the image up to TILE_COLUMNS, and as many rows as an outline across it leaves
// room for (two rows of the tile's width and a column, with a few pixels to spare where its sides meet).
QSize _Tile(QSize image, qreal dpr)
{
    if (!_Tiled(dpr))
        return image;
    const int columns = std::min(TILE_COLUMNS, image.width());
    return {columns, std::min(STRIP_ROWS, 90 - 2 * columns)};
}

// The colours of the palette's group the option draws with. Not the palette's cache key: windows set equal
// palettes anew (an activated window at each halt), and each copy has its own key. Empty when a brush is not a
// plain colour.
QString _Colors(const QStyleOptionSlider& o)
{
    const QPalette::ColorGroup group = !(o.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (o.state & QStyle::State_Active) ? QPalette::Active
                                                                          : QPalette::Inactive;
    QString colors;
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const QBrush& brush = o.palette.brush(group, QPalette::ColorRole(role));
        if (brush.style() != Qt::SolidPattern && brush.style() != Qt::NoBrush)
            return QString();
        colors += QString::number(brush.style() == Qt::NoBrush ? 0 : brush.color().rgba64(), 36) + QLatin1Char(',');
    }
    return colors;
}

// Everything of the option a scroll bar's look depends on; the position of its rectangle does not.
QString _Key(const QStyleOptionSlider& o, qreal dpr, const QString& colors)
{
    return QStringLiteral("tavrin-sb-%1x%2@%3-%4-%5-%6-%7-%8-%9")
        .arg(o.rect.width())
        .arg(o.rect.height())
        .arg(dpr)
        .arg(uint(o.state))
        .arg(uint(o.subControls))
        .arg(uint(o.activeSubControls))
        .arg(int(o.orientation))
        .arg(int(o.direction))
        .arg(colors)
        .append(QStringLiteral("-%1-%2-%3-%4-%5-%6-%7")
                    .arg(o.minimum)
                    .arg(o.maximum)
                    .arg(o.sliderPosition)
                    .arg(o.sliderValue)
                    .arg(o.pageStep)
                    .arg(o.singleStep)
                    .arg(int(o.upsideDown)));
}

bool _Opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (!std::all_of(line, line + image.width(), [](QRgb px) { return qAlpha(px) == 255; }))
            return false;
    }
    return true;
}

// The control drawn at (0, 0), tile by tile: each pass paints the whole image under a system clip of one tile.
// The style's own clips stay within it, and lines are still cut at the image's edges only: a line cut at a
// device's edge loses the step that keeps the corner it starts from being drawn twice, so a device per tile
// darkened translucent corners of outlines running past it. An opaque look is kept without alpha, so it is copied
// rather than blended.
QPixmap _Draw(const QStyle* style, QStyle::ComplexControl control, const QStyleOptionSlider& option, const QFont& font,
              const QWidget* widget, qreal dpr)
{
    QStyleOptionSlider at0 = option;
    at0.rect.moveTopLeft(QPoint(0, 0));
    QImage image((QSizeF(option.rect.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    const QSize tile = _Tile(image.size(), dpr);
    for (int y = 0; y < image.height(); y += tile.height())
        for (int x = 0; x < image.width(); x += tile.width()) {
            image.paintEngine()->setSystemClip(QRegion(QRect(QPoint(x, y), tile)));
            QPainter p(&image);
            p.setFont(font);
            style->drawComplexControl(control, &at0, &p, widget);
        }
    image.paintEngine()->setSystemClip(QRegion());
    if (_Opaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return QPixmap::fromImage(std::move(image));
}

// A scroll bar whose look covers all of it needs nothing painted under it; otherwise each of its repaints first
// repaints its parents (the scroll area's container, the window) under it.
void _SetOpaque(const QWidget* widget, const QStyleOption* option, bool opaque)
{
    auto* bar = const_cast<QScrollBar*>(qobject_cast<const QScrollBar*>(widget));
    if (!bar || option->rect != bar->rect() || bar->testAttribute(Qt::WA_OpaquePaintEvent) == opaque)
        return;
    bar->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    // This paint had its parents' pixels missing under its translucent ones.
    if (!opaque)
        bar->update();
}

} // namespace

CScrollBarCacheStyle::CScrollBarCacheStyle(QStyle* base)
    : QProxyStyle(base)
{}

void CScrollBarCacheStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // A scaled or rotated painter would copy blurred pixels.
    if (control != CC_ScrollBar || !slider || !painter || !painter->device() || option->rect.isEmpty() ||
        painter->transform().type() > QTransform::TxTranslate) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Transient scroll bars fade (their look changes without the option changing).
    const QString colors = _Colors(*slider);
    if (colors.isEmpty() || baseStyle()->styleHint(SH_ScrollBar_Transient, option, widget)) {
        _SetOpaque(widget, option, false);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal dpr = painter->device()->devicePixelRatio();
    const QString key = _Key(*slider, dpr, colors);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = _Draw(baseStyle(), control, *slider, painter->font(), widget, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    _SetOpaque(widget, option, !pixmap.hasAlphaChannel());
    const int stripRows = _Tiled(dpr) ? STRIP_ROWS : pixmap.height();
    for (int y = 0; y < pixmap.height(); y += stripRows)
        painter->drawPixmap(QPointF(option->rect.topLeft()) + QPointF(0, y / dpr), pixmap,
                            QRectF(0, y, pixmap.width(), std::min(stripRows, pixmap.height() - y)));
}

void CScrollBarCacheStyle::unpolish(QWidget* widget)
{
    // The next style draws scroll bars as it will.
    if (qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}

void GUI_InstallScrollBarCache()
{
    QStyle* current = QApplication::style();
    if (!current || qobject_cast<CScrollBarCacheStyle*>(current))
        return;
    if (QStyle* base = QStyleFactory::create(current->name()))
        QApplication::setStyle(new CScrollBarCacheStyle(base));
}
