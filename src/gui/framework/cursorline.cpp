/*
 * Paints the line and both triangles in one colour, leaving the painter's own pen and brush as
 * they were.
 */
#include "gui/framework/cursorline.h"

#include <QPainter>
#include <QPolygonF>

void DrawCursorLine(QPainter& painter, const QPointF& point, const QColor& color)
{
    if (!painter.window().contains(point.toPoint()))
        return;
    const double x = point.x();
    const double y = point.y();
    painter.save();
    painter.setPen(color);
    painter.drawLine(QPointF(x, 0), QPointF(x, y));
    painter.setBrush(color);
    // For x = 100 the base spans 95 to 106, which puts the tip at 100.5.
    painter.drawPolygon(QPolygonF({QPointF(x - 5, -1), QPointF(x + 6, -1), QPointF(x + 0.5, 11)}));
    painter.drawPolygon(QPolygonF({QPointF(x + 0.5, y + 1), QPointF(x - 5, y + 11), QPointF(x + 6, y + 11)}));
    painter.restore();
}
