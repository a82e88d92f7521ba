#pragma once
// The memory usage window's arithmetic, free of widgets: the zoom scale, the columns of the non-empty region
// lists, and the display axis on which every collapsed gap takes a fixed band of pixels.
#include "foundation/types.h"

#include <QVector>

constexpr int MEMUSE_ZOOM_MIN = -2147483647;
constexpr int MEMUSE_ZOOM_MAX = 2147483647;
constexpr int MEMUSE_ZOOM_STEP = 107374182;

// Bytes per pixel of a zoom value and back (clamped to the zoom range).
double MEMUSE_ZoomToScale(int value);
int MEMUSE_ScaleToZoom(double bytesPerPixel);

// The region types shown, one column per non-empty list, in type order; the column count.
int MEMUSE_GetColumnTypes(int types[3]);

// Display positions of the gaps between separate row-0 runs, ascending.
QVector<U64> MEMUSE_GetGaps();
// Height of a gap band in axis units: 25 pixels' worth, at least 2.
double MEMUSE_GapHeight(double bytesPerPixel);
double MEMUSE_ToAxis(const QVector<U64>& gaps, double gapHeight, U64 display);
// The display position at an axis position; a point in a gap band maps to the gap; never below 0.
U64 MEMUSE_FromAxis(const QVector<U64>& gaps, double gapHeight, double axis);
