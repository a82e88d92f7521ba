#pragma once
// The cursor line of the time views (timeline, sampled-data graphs): a vertical line with a filled triangle
// at each end.
#include <QColor>
#include <QPointF>

class QPainter;

// From (x, 0) down to the point, when the point lies in the painter's window: the top triangle points down
// (base 1 pixel above 0, tip at 11), the bottom one up (tip 1 pixel below the end, base 11 below it).
void DrawCursorLine(QPainter& painter, const QPointF& point, const QColor& color);
