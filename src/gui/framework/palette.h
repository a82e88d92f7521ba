#pragma once
// Colours derived from the application palette, computed at their first request and kept (a later change
// of the system palette does not renew them), and the style sheets that give a widget a background.
#include <QColor>
#include <QPalette>

class QWidget;

QColor GUI_GetBaseColor();
QColor GUI_GetPaletteBaseColor();
QColor GUI_GetMixedBaseColor();
QColor GUI_GetTextColor(bool active);
QColor GUI_GetShadeColor(int level);
QColor GUI_GetSelectionColor(bool active);
QColor GUI_GetSelectionTextColor(bool active);
// Toward contrast: lighter for a dark colour (lightness below 129), darker otherwise; opaque.
QColor GUI_ShiftColor(const QColor& color, int n);

void GUI_SetBackgroundColor(QWidget* widget, const QColor& color);
void GUI_SetBackgroundRole(QWidget* widget, QPalette::ColorRole role);
