/*
 * Lets the user drag panels by filtering their mouse events: a press records the pointer and the
 * panel's position, and each move with the left button held hands the start position plus the
 * pointer's travel to MoveTo(). MoveTo() decides on snapping and records the side. CDockableWidget
 * also watches its parent and uses that side to dock again after a resize.
 */
#include "gui/framework/dockablewidget.h"

#include <QMouseEvent>

CDockableWidget::CDockableWidget(QWidget* parent)
    : QWidget(parent)
{
    installEventFilter(this);
    if (parent)
        parent->installEventFilter(this);
}

// Later tests win: the side names the last edge that matched.
void CDockableWidget::MoveTo(const QPoint& position)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const int right = parent->rect().right(), bottom = parent->rect().bottom();
    int x = position.x(), y = position.y();
    m_Side = SIDE_FREE;
    if (x < 14) {
        x = 3;
        m_Side = SIDE_LEFT;
    }
    if (y < 14) {
        y = 3;
        m_Side = SIDE_TOP;
    }
    // In a parent 800 wide, right is 799; a panel 200 wide snaps once x exceeds 587 and lands at
    // 598, leaving two pixels free.
    if (x + width() > right - 12) {
        x = right - width() - 1;
        m_Side = SIDE_RIGHT;
    }
    if (y + height() > bottom - 12) {
        y = bottom - height() - 1;
        m_Side = SIDE_BOTTOM;
    }
    move(x, y);
}

bool CDockableWidget::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* parent = parentWidget();
    if (watched == this && parent) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Measured in the parent's coordinates, because the panel's own move along with it
            // during the drag.
            m_PressPos = parent->mapFromGlobal(mouse->globalPosition().toPoint());
            m_StartPos = pos();
            setFocus();
            break;
        }
        case QEvent::MouseButtonRelease: clearFocus(); break;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() & Qt::LeftButton) {
                MoveTo(m_StartPos + (parent->mapFromGlobal(mouse->globalPosition().toPoint()) - m_PressPos));
                parent->update();
            }
            break;
        }
        default: break;
        }
    } else if (watched == parent && event->type() == QEvent::Resize) {
        // A coordinate far beyond the edge makes MoveTo() match that edge again and work out the
        // exact place. The other coordinate is kept unless it snaps too. A free or never moved
        // panel stays where it is.
        QPoint p = pos();
        switch (m_Side) {
        case SIDE_LEFT: p.setX(0); break;
        case SIDE_RIGHT: p.setX(1000000); break;
        case SIDE_TOP: p.setY(0); break;
        case SIDE_BOTTOM: p.setY(1000000); break;
        default: return QWidget::eventFilter(watched, event);
        }
        MoveTo(p);
    }
    return QWidget::eventFilter(watched, event);
}

// Installs no event filter: dragging needs the popup to be installed as a filter on itself.
CDockablePopup::CDockablePopup(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{}

QWidget* CDockablePopup::GetDockParent() const { return parentWidget() ? parentWidget() : m_DockParent; }

void CDockablePopup::MoveTo(const QPoint& globalPos)
{
    QWidget* dockParent = GetDockParent();
    if (!dockParent)
        return;
    QPoint p = dockParent->mapFromGlobal(globalPos);
    const int right = dockParent->rect().right();
    m_Side = SIDE_FREE;
    // Both distances must fit. With right = 799 and a width of 300, x from 486 to 512 and y from
    // -13 to 13 snap to (495, 2).
    if (qAbs(p.x() + width() - right) < 14 && qAbs(p.y()) < 14) {
        p = QPoint(right - width() - 4, 2);
        m_Side = SIDE_TOP_RIGHT;
    }
    // A child is placed in its parent's (the dock parent's) coordinates, a top-level popup on the screen.
    move(isWindow() ? dockParent->mapToGlobal(p) : p);
}

bool CDockablePopup::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* dockParent = GetDockParent();
    if (watched == this && dockParent) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_PressPos = dockParent->mapFromGlobal(mouse->globalPosition().toPoint());
            // MoveTo() expects a global position here, so a child's parent-relative one is
            // converted.
            m_StartPos = isWindow() ? pos() : parentWidget()->mapToGlobal(pos());
        } else if (event->type() == QEvent::MouseMove) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() & Qt::LeftButton) {
                MoveTo(m_StartPos + (dockParent->mapFromGlobal(mouse->globalPosition().toPoint()) - m_PressPos));
                dockParent->update();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
