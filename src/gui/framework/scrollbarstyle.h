#pragma once
// Scroll bars drawn once per look, in tiles, and then copied in strips of rows. Qt's raster engine splits a long
// span operation (a groove's edge line, a copy under a clip of several rectangles) over its thread pool and
// waits for it, so on a loaded machine every repaint of a scroll bar waited milliseconds for pool threads to be
// scheduled. Wide header sections are put together from narrow ones for the same reason.
#include <QProxyStyle>
#include <QString>

#include <deque>

class CScrollBarCacheStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Takes ownership of base.
    explicit CScrollBarCacheStyle(QStyle* base);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;
    // The scroll bar looks kept in the application's pixmap cache.
    qsizetype GetLookCount() const { return qsizetype(m_Looks.size()); }

private:
    // A scroll bar's look changes with its slider (a console's at each line it shows), and every look went into
    // the application's pixmap cache until it was full, pushing out other pixmaps. A bar keeps its newest few
    // looks, so that a long session's console does not grow the process at each line; looks beyond this many
    // bytes in all are taken out too, the oldest first.
    static constexpr qsizetype LOOK_BYTES = 4 * 1024 * 1024;
    static constexpr int LOOKS_PER_BAR = 4;
    struct LOOK
    {
        QString key;
        qsizetype bytes = 0;
        const void* bar = nullptr; // only compared: which bar drew it
    };
    void _KeepLook(const QString& key, qsizetype bytes, const QWidget* bar) const;
    void _DropLook(std::deque<LOOK>::iterator look) const;

    mutable std::deque<LOOK> m_Looks;
    mutable qsizetype m_LookBytes = 0;
};

// Makes the application's style draw scroll bars through the cache (once; the same base style by name).
void GUI_InstallScrollBarCache();
