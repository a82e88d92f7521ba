/*
 * Turns a floating window's frame into an anchor plus a relative offset, and back into a position.
 * Saving maps the frame into the parent, picks the nearest anchor and divides the distance by the
 * parent's size; restoring multiplies by the parent's current size and subtracts the frame's own
 * anchor point. Both directions measure with _PointOf, so a change there affects saved offsets
 * too.
 */
#include "gui/source/findanchor.h"

#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace {

QPoint _PointOf(const QRect& r, int kind)
{
    switch (kind) {
    case 0: return r.topLeft();
    case 1: return r.topRight();
    case 2: return r.bottomRight();
    case 3: return r.bottomLeft();
    case 4: return QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    default: return QPoint();
    }
}

// A child's geometry is relative to its parent widget and a top-level window's is already global,
// so both are brought to global coordinates first.
QRect _FrameInParent(QWidget* window, QWidget* parent)
{
    const QRect g = window->frameGeometry();
    const QPoint topLeft = window->isWindow() ? g.topLeft() : window->parentWidget()->mapToGlobal(g.topLeft());
    return QRect(parent->mapFromGlobal(topLeft), g.size());
}

} // namespace

int FIND_ComputeAnchor(const QRect& parent, const QRect& frame, QPointF* ref)
{
    int best = 0;
    int bestDist = 0;
    for (int kind = 0; kind < 5; ++kind) {
        const QPoint d = _PointOf(frame, kind) - _PointOf(parent, kind);
        const int dist = std::abs(d.x()) + std::abs(d.y());
        // Ties go to the lower corner; the centre only wins when strictly nearer.
        if (kind == 0 || dist < bestDist) {
            best = kind;
            bestDist = dist;
        }
    }
    if (ref)
        *ref = QPointF(_PointOf(parent, best));
    return best;
}

QPointF FIND_AnchorOffset(const QRect& parent, const QRect& frame, int anchor, const QPointF& old, bool clampToOne)
{
    const QPointF ref = QPointF(_PointOf(parent, anchor));
    const QPointF p = QPointF(_PointOf(frame, anchor));
    QPointF offset = old;
    if (parent.width() > 0)
        offset.setX((p.x() - ref.x()) / parent.width());
    if (parent.height() > 0)
        offset.setY((p.y() - ref.y()) / parent.height());
    if (clampToOne) {
        offset.setX(std::min(offset.x(), 1.0));
        offset.setY(std::min(offset.y(), 1.0));
    }
    return offset;
}

QPoint FIND_AnchoredPos(const QRect& parent, const QRect& frame, int anchor, const QPointF& offset)
{
    const QPoint base = _PointOf(parent, anchor);
    // A 200x100 frame at (780, 20) over a 1000x800 parent has anchor 1 and offset (-0.02, 0.025);
    // with the parent 2000 wide, x becomes 1999 - 40 - 199 = 1760 and y stays 20.
    QPointF pos(base.x() + offset.x() * parent.width(), base.y() + offset.y() * parent.height());
    const QPoint own = anchor >= 0 && anchor <= 4 ? _PointOf(frame, anchor) - frame.topLeft() : QPoint();
    pos -= QPointF(own);
    return QPoint(int(std::lround(pos.x())), int(std::lround(pos.y())));
}

void FIND_SaveAnchor(QWidget* window, QWidget* parent, int* anchor, QPointF* offset, bool clampToOne)
{
    if (!window || !parent)
        return;
    const QRect frame = _FrameInParent(window, parent);
    *anchor = FIND_ComputeAnchor(parent->rect(), frame, nullptr);
    *offset = FIND_AnchorOffset(parent->rect(), frame, *anchor, *offset, clampToOne);
}

QPoint FIND_GetAnchoredGlobalPos(QWidget* window, QWidget* parent, int anchor, const QPointF& offset)
{
    // Only the size matters, since FIND_AnchoredPos subtracts the frame's top-left again.
    const QRect frame(QPoint(0, 0), window->frameGeometry().size());
    return parent->mapToGlobal(FIND_AnchoredPos(parent->rect(), frame, anchor, offset));
}
