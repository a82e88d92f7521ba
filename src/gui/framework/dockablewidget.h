#pragma once
// Panels that the user drags over their parent and that snap to its edges: CDockableWidget (an overlay
// panel inside its parent, kept at the edge it was docked to when the parent resizes) and CDockablePopup
// (a popup that snaps into its dock parent's top-right corner).
#include <QPoint>
#include <QWidget>

class CDockableWidget : public QWidget
{
    Q_OBJECT
public:
    enum SIDE
    {
        SIDE_NONE = 0,
        SIDE_LEFT = 1,
        SIDE_RIGHT = 2,
        SIDE_FREE = 16,
        SIDE_TOP = 32,
        SIDE_BOTTOM = 64,
    };
    explicit CDockableWidget(QWidget* parent);
    // Moves to a position in parent coordinates, snapping to an edge within 14 pixels.
    void MoveTo(const QPoint& position);
    int GetDockedSide() const { return m_Side; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint m_PressPos;
    QPoint m_StartPos;
    int m_Side = SIDE_NONE;
};

class CDockablePopup : public QWidget
{
    Q_OBJECT
public:
    enum SIDE
    {
        SIDE_TOP_RIGHT = 2,
        SIDE_FREE = 16,
    };
    explicit CDockablePopup(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    QWidget* GetDockParent() const;
    void SetDockParent(QWidget* dockParent) { m_DockParent = dockParent; }
    // Moves to a global position, snapping into the dock parent's top-right corner within 14 pixels.
    void MoveTo(const QPoint& globalPos);
    int GetDockedSide() const { return m_Side; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_DockParent = nullptr;
    QPoint m_PressPos;
    QPoint m_StartPos;
    int m_Side = SIDE_FREE;
};
