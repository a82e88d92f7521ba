#include "gui/framework/scrollbarstyle.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionHeader>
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

// A header section wider than this many pixels is put together from one this wide: the style draws a section in a
// pixmap of its own, with a translucent line across it.
constexpr int SECTION_COLUMNS = 64;

// The colours of the palette's group the option draws with. Not the palette's cache key: windows set equal
// palettes anew (an activated window at each halt), and each copy has its own key. Empty when a brush is not a
// plain colour.
QString _Colors(const QStyleOption& o, QPalette::ColorGroup group)
{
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

// An opaque look is kept without alpha, so it is copied rather than blended.
QPixmap _FromImage(QImage image)
{
    if (_Opaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return QPixmap::fromImage(std::move(image));
}

// The control drawn at (0, 0), tile by tile: each pass paints the whole image under a system clip of one tile.
// The style's own clips stay within it, and lines are still cut at the image's edges only: a line cut at a
// device's edge loses the step that keeps the corner it starts from being drawn twice, so a device per tile
// darkened translucent corners of outlines running past it.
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
    return _FromImage(std::move(image));
}

// A look copied to the painter in strips of rows.
void _Copy(QPainter* painter, QPoint at, const QPixmap& pixmap, qreal dpr)
{
    const int stripRows = _Tiled(dpr) ? STRIP_ROWS : pixmap.height();
    for (int y = 0; y < pixmap.height(); y += stripRows)
        painter->drawPixmap(QPointF(at) + QPointF(0, y / dpr), pixmap,
                            QRectF(0, y, pixmap.width(), std::min(stripRows, pixmap.height() - y)));
}

// Everything of a header section's option its look depends on (its text and icon are drawn over it).
QString _SectionKey(const QStyleOptionHeader& o, qreal dpr, const QString& colors)
{
    const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(&o);
    return QStringLiteral("tavrin-hs-%1x%2@%3-%4-%5-%6-%7-%8-%9")
        .arg(o.rect.width())
        .arg(o.rect.height())
        .arg(dpr)
        .arg(uint(o.state))
        .arg(int(o.direction))
        .arg(int(o.orientation))
        .arg(int(o.position))
        .arg(int(o.selectedPosition))
        .arg(colors)
        .append(QStringLiteral("-%1").arg(v2 && v2->isSectionDragTarget));
}

// A wide section, from the style's section the given width: its left and right halves at the ends, and its
// middle column repeated between them (a section's look changes only at its ends).
template <class OPTION>
QPixmap _DrawSection(const QStyle* style, OPTION option, int columns, const QWidget* widget, qreal dpr)
{
    const QSize size = (QSizeF(option.rect.size()) * dpr).toSize();
    option.rect = QRect(0, 0, columns, option.rect.height());
    QImage narrow((QSizeF(option.rect.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    narrow.fill(Qt::transparent);
    narrow.setDevicePixelRatio(dpr);
    {
        QPainter p(&narrow);
        style->drawControl(QStyle::CE_HeaderSection, &option, &p, widget);
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    const int left = narrow.width() / 2;
    const int right = narrow.width() - left - 1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(narrow.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy(from, from + left, to);
        std::fill(to + left, to + image.width() - right, from[left]);
        std::copy(from + left + 1, from + narrow.width(), to + image.width() - right);
    }
    return _FromImage(std::move(image));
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
    const QString colors = _Colors(*slider, !(option->state & State_Enabled) ? QPalette::Disabled
                                            : (option->state & State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive);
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
        if (QPixmapCache::insert(key, pixmap))
            _KeepLook(key, qsizetype(pixmap.width()) * pixmap.height() * pixmap.depth() / 8, widget);
    }
    _SetOpaque(widget, option, !pixmap.hasAlphaChannel());
    _Copy(painter, option->rect.topLeft(), pixmap, dpr);
}

void CScrollBarCacheStyle::_KeepLook(const QString& key, qsizetype bytes, const QWidget* bar) const
{
    // A look drawn again (the cache had let it go) is kept as the newest, once: an older entry of its key would
    // take the new pixmap out with it.
    const auto again = std::find_if(m_Looks.begin(), m_Looks.end(), [&](const LOOK& look) { return look.key == key; });
    if (again != m_Looks.end()) {
        m_LookBytes -= again->bytes;
        m_Looks.erase(again);
    }
    m_Looks.push_back({key, bytes, bar});
    m_LookBytes += bytes;
    // The bar's oldest looks beyond its few; a look drawn without a widget is no bar's.
    if (bar) {
        int count = 0;
        for (auto look = m_Looks.rbegin(); look != m_Looks.rend(); ++look)
            if (look->bar == bar && ++count > LOOKS_PER_BAR) {
                _DropLook(std::next(look).base());
                break;
            }
    }
    // The newest look stays whatever its size: it is the one being shown.
    while (m_LookBytes > LOOK_BYTES && m_Looks.size() > 1)
        _DropLook(m_Looks.begin());
}

void CScrollBarCacheStyle::_DropLook(std::deque<LOOK>::iterator look) const
{
    QPixmapCache::remove(look->key);
    m_LookBytes -= look->bytes;
    m_Looks.erase(look);
}

void CScrollBarCacheStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const
{
    // Every item view's cells come this way too: anything but a header section goes on at once.
    const auto* header = element == CE_HeaderSection ? qstyleoption_cast<const QStyleOptionHeader*>(option) : nullptr;
    if (!header || !painter || !painter->device()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const qreal dpr = painter->device()->devicePixelRatio();
    const int columns = SECTION_COLUMNS / std::max(1, int(dpr));
    // Sections too tall are left to the style (their fill is a long operation anyway); at scales that are not
    // whole a column of the narrow look is not a column of the wide one.
    if (option->rect.width() <= columns || option->rect.height() > STRIP_ROWS ||
        painter->transform().type() > QTransform::TxTranslate || !_Tiled(dpr)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The style draws a section in the palette's current colours.
    const QString colors = _Colors(*option, option->palette.currentColorGroup());
    if (colors.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QString key = _SectionKey(*header, dpr, colors);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option);
        pixmap = v2 ? _DrawSection(baseStyle(), *v2, columns, widget, dpr)
                    : _DrawSection(baseStyle(), *header, columns, widget, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    _Copy(painter, option->rect.topLeft(), pixmap, dpr);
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
