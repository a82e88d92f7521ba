#include "gui/framework/scrollbarstyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace {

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

} // namespace

CScrollBarCacheStyle::CScrollBarCacheStyle(QStyle* base)
    : QProxyStyle(base)
{}

void CScrollBarCacheStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Transient scroll bars fade (their look changes without the option changing); a scaled or rotated painter
    // would copy blurred pixels.
    if (control != CC_ScrollBar || !slider || !painter || !painter->device() || option->rect.isEmpty() ||
        painter->transform().type() > QTransform::TxTranslate ||
        baseStyle()->styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QString colors = _Colors(*slider);
    if (colors.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal dpr = painter->device()->devicePixelRatio();
    const QString key = _Key(*slider, dpr, colors);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap((QSizeF(option->rect.size()) * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QStyleOptionSlider at0 = *slider;
        at0.rect.moveTopLeft(QPoint(0, 0));
        QPainter p(&pixmap);
        p.setFont(painter->font());
        QProxyStyle::drawComplexControl(control, &at0, &p, widget);
        p.end();
        QPixmapCache::insert(key, pixmap);
    }
    painter->drawPixmap(option->rect.topLeft(), pixmap);
}

void GUI_InstallScrollBarCache()
{
    QStyle* current = QApplication::style();
    if (!current || qobject_cast<CScrollBarCacheStyle*>(current))
        return;
    if (QStyle* base = QStyleFactory::create(current->name()))
        QApplication::setStyle(new CScrollBarCacheStyle(base));
}
