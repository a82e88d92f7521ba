/*
 * Answers colour requests from one process-wide cache whose slots are filled on demand. Derived
 * colours call the base getters, so filling one slot may fill another first. The selection colours
 * bypass this cache. The slots have no lock, and the palette needs a running QGuiApplication, so
 * call from the GUI thread.
 */
#include "gui/framework/palette.h"

#include "gui/framework/colors.h"

#include <QGuiApplication>
#include <QWidget>

#include <optional>

namespace {

struct PaletteCache
{
    std::optional<QColor> Base, Window, Mixed, TextActive, TextInactive;
    std::optional<QColor> Shades[3];
};

PaletteCache& _Cache()
{
    static PaletteCache cache;
    return cache;
}

QColor _Palette(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return QGuiApplication::palette().color(group, role);
}

template <class F>
QColor _Cached(std::optional<QColor>& slot, F make)
{
    if (!slot)
        slot = make();
    return *slot;
}

} // namespace

QColor GUI_ShiftColor(const QColor& color, int n)
{
    // One direction serves all three channels, each clamped to 0..255: (100, 150, 250) has
    // lightness 175, so n = 20 gives (80, 130, 230).
    const bool up = color.lightness() < 129;
    auto shift = [&](int c) { return up ? qMin(c + n, 255) : qMax(c - n, 0); };
    return QColor(shift(color.red()), shift(color.green()), shift(color.blue()), 255);
}

QColor GUI_GetBaseColor()
{
    return _Cached(_Cache().Base, [] { return _Palette(QPalette::Active, QPalette::Base); });
}

QColor GUI_GetPaletteBaseColor()
{
    return _Cached(_Cache().Window, [] { return _Palette(QPalette::Active, QPalette::Window); });
}

QColor GUI_GetMixedBaseColor()
{
    return _Cached(_Cache().Mixed, [] {
        const QColor a = GUI_GetBaseColor(), b = GUI_GetPaletteBaseColor();
        return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
    });
}

QColor GUI_GetTextColor(bool active)
{
    if (active)
        return _Cached(_Cache().TextActive, [] { return _Palette(QPalette::Active, QPalette::Text); });
    // Black text turns into (120, 120, 120), white text into (135, 135, 135).
    return _Cached(_Cache().TextInactive, [] { return GUI_ShiftColor(GUI_GetTextColor(true), 120); });
}

QColor GUI_GetShadeColor(int level)
{
    // Levels other than 0 and 1, negative ones included, share slot 2, which keeps the index
    // inside the array.
    const int slot = (level == 0 || level == 1) ? level : 2;
    return _Cached(_Cache().Shades[slot], [slot] {
        if (slot == 0)
            return GUI_ShiftColor(GUI_GetBaseColor(), 20);
        if (slot == 1)
            return GUI_ShiftColor(GUI_GetBaseColor(), 30);
        const QColor shifted = GUI_ShiftColor(GUI_GetBaseColor(), 5);
        // Only the brightness follows the base colour; hue and saturation are fixed.
        return QColor::fromHsvF(0.14f, 0.05f, shifted.valueF(), 1.0f);
    });
}

QColor GUI_GetSelectionColor(bool active)
{
    return active ? GUI_GetColor(COLOR_SELECTION_HIGHLIGHT) : _Palette(QPalette::Inactive, QPalette::Highlight);
}

QColor GUI_GetSelectionTextColor(bool active)
{
    return active ? GUI_GetColor(COLOR_SELECTION_HIGHLIGHT_TEXT)
                  : _Palette(QPalette::Inactive, QPalette::HighlightedText);
}

void GUI_SetBackgroundColor(QWidget* widget, const QColor& color)
{
    // This replaces the widget's earlier style sheet, and the QWidget selector also reaches its
    // children. name() yields #rrggbb, so alpha is dropped.
    if (widget)
        widget->setStyleSheet(QStringLiteral("QWidget {background:") + color.name() + QStringLiteral("}"));
}

void GUI_SetBackgroundRole(QWidget* widget, QPalette::ColorRole role)
{
    if (widget)
        GUI_SetBackgroundColor(widget, widget->palette().color(role));
}
