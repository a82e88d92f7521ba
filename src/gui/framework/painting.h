#pragma once
// Painting helpers shared by the windows: in-cell progress bars, tree expand boxes, counters in digit
// groups, rubber bands, colour swatches. Called from paint handlers; nothing here allocates per call beyond
// what Qt's painter needs.
#include "foundation/types.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRgb>
#include <QTransform>

class QPainter;

// A colour argument of 0xFFFFFFFF selects that colour's default.
QBrush GUI_MakeGradientBrush(int start, int width, float fraction, QRgb progress, QRgb remaining, QRgb background);
void GUI_DrawExpandBox(const QRect& rect, QPainter* painter, bool expanded);
void GUI_DrawText(U64 value, QPainter* painter, const QRect& rect, int digitWidth, bool bold);
void GUI_DrawFrameRect(QPainter* painter, const QRectF& rect, bool active);
QTransform GUI_InvertScaleTransform(const QTransform& t);
QPixmap GUI_MakeColorPixmap(const QColor& color);
QPixmap GUI_MakeRoundedColorPixmap(const QColor& color);
void GUI_ColorizeImage(QImage& image, const QColor& color);
