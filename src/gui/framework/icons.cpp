/*
 * Supplies the program's pixmaps, icons and letter symbols, building each on first request and
 * keeping it in a map for the process. Named images come from the resources or a path, and the PC
 * arrows are recoloured to the current highlight colours on the way into the cache. Icons are made
 * from the cached pixmaps, while letter symbols are painted with a font and cached by their style.
 * Callers get references into the maps, and only GUI_DropPixmap removes an entry.
 */
#include "gui/framework/icons.h"

#include "gui/framework/colors.h"

#include "foundation/sysvars.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <map>
#include <tuple>

// The icons live in this static library's resources, which the linker keeps only when something names
// their registration: every load goes through here.
static void _InitResources()
{
    // The static's initialiser runs once, however many loads follow. Q_INIT_RESOURCE must not be
    // used inside a namespace, so this function stands outside the unnamed one.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// std::map keeps its entries in place, so references handed out stay valid until the entry is dropped.
std::map<std::pair<QString, bool>, QPixmap>& _Pixmaps()
{
    static std::map<std::pair<QString, bool>, QPixmap> pixmaps;
    return pixmaps;
}

std::map<QString, QIcon>& _Icons()
{
    static std::map<QString, QIcon> icons;
    return icons;
}

using SymbolKey = std::tuple<char, QString, int, QRgb, int>;
// The key holds what shapes the picture: letter, family, pixel size, colour and flags. A new style
// property that changes the drawing must join it, or two styles would share one picture.
std::map<SymbolKey, QPixmap>& _SymbolIcons()
{
    static std::map<SymbolKey, QPixmap> icons;
    return icons;
}

const QPixmap& _EmptyPixmap()
{
    static const QPixmap empty;
    return empty;
}

QPixmap _Load(const QString& name)
{
    _InitResources();
    if (name.isEmpty())
        return QPixmap();
    // A name with a separator is taken as a full path; a bare name is looked up among the icons
    // first, then the logos.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QPixmap(name);
    QPixmap pixmap(QStringLiteral(":/Resources/Icons/") + name);
    if (pixmap.isNull())
        pixmap = QPixmap(QStringLiteral(":/Resources/Logos/") + name);
    return pixmap;
}

// The colour a PC arrow is drawn in; invalid for every other icon.
QColor _ArrowColor(const QString& name, bool active)
{
    if (name == QLatin1String("arrow-pc.png") || name == QLatin1String("arrow-pc-12.png"))
        return GUI_GetHighlightColor(active);
    if (name == QLatin1String("arrow-pc-yellow.png") || name == QLatin1String("arrow-pc-yellow-12.png"))
        return GUI_GetAltHighlightColor(active);
    return QColor();
}

} // namespace

// The arrow colour is fixed when the entry is built, so a changed highlight colour shows only
// after GUI_DropPixmap for that name and state. A failed load is cached too, as a null pixmap.
const QPixmap& GUI_GetPixmap(const QString& name, bool active)
{
    auto& pixmaps = _Pixmaps();
    const auto key = std::make_pair(name, active);
    auto it = pixmaps.find(key);
    if (it != pixmaps.end())
        return it->second;
    QPixmap pixmap = _Load(name);
    const QColor arrow = _ArrowColor(name, active);
    if (arrow.isValid() && !pixmap.isNull())
        pixmap = GUI_RecolorPixmap(pixmap, arrow);
    return pixmaps.emplace(key, pixmap).first->second;
}

void GUI_DropPixmap(const QString& name, bool active) { _Pixmaps().erase(std::make_pair(name, active)); }

const QIcon& GUI_GetIcon(const QString& name)
{
    auto& icons = _Icons();
    auto it = icons.find(name);
    // The icon holds its own share of the pixmap, so dropping the pixmap later does not change it.
    if (it == icons.end())
        it = icons.emplace(name, QIcon(GUI_GetPixmap(name, true))).first;
    return it->second;
}

QPixmap GUI_RecolorPixmap(const QPixmap& pixmap, const QColor& color)
{
    // Unpremultiplied 32-bit pixels, so that each one can be read and written as a plain QRgb with
    // its true colour.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor target = color.toHsv();
    // Raised by 5 percent and capped: 200 becomes 210, while 250 gives 262 and is cut to 255.
    const int saturation = qMin(int(target.hsvSaturation() * 1.05), 255);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(line[x]);
            // Of the source pixel only brightness and alpha survive, so shading and soft edges
            // remain while hue and saturation come from the target. A value of 90 becomes 103, 230
            // is capped at 255, and black stays black.
            const int value = qMin(int(pixel.value() * 1.15), 255);
            line[x] = QColor::fromHsv(target.hsvHue(), saturation, value, qAlpha(line[x])).rgba();
        }
    }
    return QPixmap::fromImage(image);
}

const QPixmap& GUI_GetSymbolIcon(char letter, const ICON_STYLE& style, bool force)
{
    if (!force && SysVars::GetValueByIndex(PREF_SHOW_SYMBOL_ICONS) == 0)
        return _EmptyPixmap();
    // -1 stands for no flags; used as a bit mask it would switch on every style.
    const int flags = style.StyleFlags == -1 ? 0 : style.StyleFlags;
    const QString family = QString::fromLatin1(style.sFontFamily ? style.sFontFamily : "");
    const SymbolKey key(letter, family, style.PixelSize, style.Color, flags);
    auto& icons = _SymbolIcons();
    auto it = icons.find(key);
    if (it != icons.end())
        return it->second;
    QFont font(family);
    if (style.PixelSize > 0)
        font.setPixelSize(style.PixelSize);
    font.setItalic(flags & ICON_STYLE_ITALIC);
    font.setBold(flags & ICON_STYLE_BOLD);
    if (flags & ICON_STYLE_ANTIALIAS)
        font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferQuality));
    // The font's height gives a square, so symbols of one font have the same size whatever the
    // letter's width.
    const int side = QFontMetrics(font).height();
    if (side <= 0)
        return _EmptyPixmap();
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is copied into the cache.
        QPainter painter(&pixmap);
        painter.setRenderHints(QPainter::TextAntialiasing | QPainter::Antialiasing);
        painter.setFont(font);
        painter.setPen(QColor::fromRgb(style.Color));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QLatin1Char(letter)));
    }
    return icons.emplace(key, pixmap).first->second;
}

QCursor GUI_GetRectSelectCursor() { return QCursor(GUI_GetPixmap(QStringLiteral("cursor-rect-sel.png"), true), 4, 11); }
