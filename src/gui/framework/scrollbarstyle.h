#pragma once
// Scroll bars drawn once per look and then copied. Qt's raster engine splits a tall gradient fill over its
// global thread pool and waits for it; a scroll bar groove is such a fill, so on a loaded machine every repaint
// of an unchanged scroll bar waited milliseconds for pool threads to be scheduled.
#include <QProxyStyle>

class CScrollBarCacheStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Takes ownership of base.
    explicit CScrollBarCacheStyle(QStyle* base);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

// Makes the application's style draw scroll bars through the cache (once; the same base style by name).
void GUI_InstallScrollBarCache();
