#pragma once
// The program's icons and cursors, loaded once from the resources (":/Resources/Icons/", then
// ":/Resources/Logos/") or from a file path, with the PC arrows recoloured to the user's PC-line colours,
// and the one-letter symbol icons drawn before names in tables. Pixmaps are cached per name and window
// state and returned by reference; GUI thread only.
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QRgb>
#include <QString>

// The style of a letter icon, as the table models fill it.
struct ICON_STYLE
{
    int Flags;
    const char* sFontFamily;
    const char* sIconName;
    const char* sFontName;
    int PixelSize;
    int CharWidth;
    QRgb Color;
    // Read as style flags by the letter icons: ICON_STYLE_BOLD, _ITALIC, _ANTIALIAS; -1 for none.
    int StyleFlags;
};

enum
{
    ICON_STYLE_BOLD = 0x1,
    ICON_STYLE_ITALIC = 0x2,
    ICON_STYLE_ANTIALIAS = 0x4,
};

const QPixmap& GUI_GetPixmap(const QString& name, bool active);
// Drops one cached pixmap so that the next request makes it again (the PC arrows after a colour change).
void GUI_DropPixmap(const QString& name, bool active);
const QIcon& GUI_GetIcon(const QString& name);
// The pixel's shading (value raised by 15 %) in the hue and (5 % more) saturation of the colour.
QPixmap GUI_RecolorPixmap(const QPixmap& pixmap, const QColor& color);
const QPixmap& GUI_GetSymbolIcon(char letter, const ICON_STYLE& style, bool force);
QCursor GUI_GetRectSelectCursor();
