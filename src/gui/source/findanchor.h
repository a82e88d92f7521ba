#pragma once
// Where a floating find window stands relative to the window it floats over: the nearest of the parent's
// corners or its centre (the anchor: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left, 4 centre)
// and the offset from it in fractions of the parent's size, so that the window keeps its spot when the
// parent moves or is resized. Rectangles are in the parent's coordinates.
#include <QPointF>
#include <QRect>

class QWidget;

// The anchor of a frame over the parent; the parent's point of that kind in ref.
int FIND_ComputeAnchor(const QRect& parent, const QRect& frame, QPointF* ref);
// The offset of the frame's point of the anchor's kind from the parent's (a zero-sized parent dimension
// keeps that component of old); with clampToOne, a component above 1 is stored as 1.
QPointF FIND_AnchorOffset(const QRect& parent, const QRect& frame, int anchor, const QPointF& old, bool clampToOne);
// The frame's top-left corner for an anchor and offset over the parent, rounded.
QPoint FIND_AnchoredPos(const QRect& parent, const QRect& frame, int anchor, const QPointF& offset);

// The same for widgets: the window's frame geometry mapped into the parent.
void FIND_SaveAnchor(QWidget* window, QWidget* parent, int* anchor, QPointF* offset, bool clampToOne);
// The window's anchored top-left in global coordinates.
QPoint FIND_GetAnchoredGlobalPos(QWidget* window, QWidget* parent, int anchor, const QPointF& offset);
