#pragma once
// A widget's pixels as its window's backing store holds them (what the screen shows), not a fresh render: a
// widget repainted in parts shows the same as one painted whole when this equals its grab().
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace guitest {

inline QImage OnScreen(QWidget* widget)
{
    QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace guitest
