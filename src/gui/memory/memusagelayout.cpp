// The memory usage window's arithmetic.
#include "gui/memory/memusagelayout.h"

#include "gui/memory/memmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double kZoomSpan = 4294967295.0;
}

// Exponential, so equal steps of the value multiply the scale by equal factors: the minimum gives
// 0.01 bytes per pixel, the maximum about 32690, and one MEMUSE_ZOOM_STEP a factor of about 1.45.
double MEMUSE_ZoomToScale(int value) { return 0.01 * std::exp(15.0 * (double(value) - MEMUSE_ZOOM_MIN) / kZoomSpan); }

int MEMUSE_ScaleToZoom(double bytesPerPixel)
{
    // The logarithm below needs a positive argument, so zero and negative scales go to the coarse
    // end.
    if (bytesPerPixel <= 0)
        return MEMUSE_ZOOM_MAX - 1;
    const double v = std::log(100.0 * bytesPerPixel) * kZoomSpan / 15.0 + MEMUSE_ZOOM_MIN;
    return int(std::clamp(v, double(MEMUSE_ZOOM_MIN), double(MEMUSE_ZOOM_MAX)));
}

// Empty lists get no column wherever they are, so that every non-empty list is drawn.
int MEMUSE_GetColumnTypes(int types[3])
{
    int n = 0;
    for (int t = REGION_SEGMENT; t <= REGION_SYMBOL; ++t)
        if (MEMMAP_GetRegionCount(t))
            types[n++] = t;
    return n;
}

QVector<U64> MEMUSE_GetGaps()
{
    std::vector<MEMMAP_REGION*> all;
    for (int t = REGION_SEGMENT; t <= REGION_SYMBOL; ++t)
        for (U32 i = 0; i < MEMMAP_GetRegionCount(t); ++i) {
            MEMMAP_REGION* r = nullptr;
            if (MEMMAP_GetRegion(t, i, &r) == 0)
                all.push_back(r);
        }
    std::stable_sort(all.begin(), all.end(),
                     [](const MEMMAP_REGION* a, const MEMMAP_REGION* b) { return MEMMAP_CompareStart(a, b) < 0; });
    QVector<U64> gaps;
    gaps.reserve(4);
    U64 end = 0;
    for (const MEMMAP_REGION* r : all) {
        if (r->Row != 0)
            continue;
        // The start must also lie above the end of everything before it, since another list may
        // cover the hole; the same position coming from several lists counts once.
        if (r->GapBefore && r->Start > end && (gaps.isEmpty() || gaps.last() != r->DisplayStart))
            gaps.append(r->DisplayStart);
        end = std::max(end, r->Start + r->Size);
    }
    return gaps;
}

double MEMUSE_GapHeight(double bytesPerPixel) { return std::max(2.0, 25.0 * bytesPerPixel); }

double MEMUSE_ToAxis(const QVector<U64>& gaps, double gapHeight, U64 display)
{
    // Counts the gaps at or below the position: with one gap at 100 and a band height of 50, 99
    // stays 99 while 100 becomes 150.
    const auto k = std::upper_bound(gaps.begin(), gaps.end(), display) - gaps.begin();
    return double(display) + double(k) * gapHeight;
}

U64 MEMUSE_FromAxis(const QVector<U64>& gaps, double gapHeight, double axis)
{
    int i = 0;
    for (; i < gaps.size(); ++i) {
        // The same numbers backwards: axis 120 lies in the band from 100 to 150 and yields 100,
        // axis 160 is past it and yields 160 - 50 = 110.
        const double bandLow = double(gaps[i]) + i * gapHeight;
        if (axis < bandLow)
            break;
        if (axis < bandLow + gapHeight)
            return gaps[i];
    }
    const double d = axis - i * gapHeight;
    return d <= 0 ? 0 : U64(d);
}
