/*
 * Stores the samples of one curve and answers lookups by time or by index. AddSample is the way
 * in: it takes strictly rising times, folds runs of equal values and updates the statistics, while
 * KeepNewest trims the old end. The lookups bisect the times and then read the value at the same
 * index, so both arrays must grow and shrink together and the times must stay sorted. Two free
 * functions beside the class place value labels and format sample ages; they touch no curve.
 */
#include "gui/graphs/graphdata.h"

#include "foundation/numfmt.h"

#include <cmath>

namespace {

// The single-precision value of 1e-15: values closer than this are one run.
constexpr double SAME_VALUE = 1.0000000036274937e-15;
// Extremes are searched over at most this many samples.
constexpr I64 MAX_SCAN = 1000000;

// The tolerance is absolute, so above 8, where neighbouring doubles lie farther apart than it,
// only identical values match. A NaN or an infinity matches nothing, not even itself, so it never
// joins a run.
bool _Same(double a, double b) { return std::fabs(a - b) < SAME_VALUE; }

} // namespace

void GRAPH_DATA::Reset()
{
    valueMin = valueMax = 0;
    // Each extreme starts at the opposite end, so the first difference between two samples
    // replaces both.
    changeMin = GRAPH_FLT_MAX;
    changeMax = -GRAPH_FLT_MAX;
    timeFirst = timeLast = 0;
    average = 0;
    changeCount = 0;
    enabled = true;
    times.clear();
    values.clear();
}

// For 5 at times 0, 10 and 20 and then 7 at 30, the first two are stored, the third only moves the
// second entry from 10 to 20, and the 7 drops that entry, which leaves 5 at 0 and 7 at 30.
bool GRAPH_DATA::AddSample(U64 t, double v)
{
    const size_t n0 = times.size();
    if (n0 > 0) {
        if (t <= times.back())
            return false;
        if (_Same(v, values.back())) {
            if (n0 > 1 && _Same(values[n0 - 2], v)) {
                // The run keeps its first sample and its latest time.
                times[n0 - 1] = t;
                return true;
            }
        } else {
            // The end of a run is not needed once the value changes: the step curve looks the same.
            if (n0 >= 2 && values[n0 - 1] == values[n0 - 2]) {
                times.pop_back();
                values.pop_back();
            }
            ++changeCount;
        }
    }
    times.push_back(t);
    values.push_back(v);
    const size_t n = times.size();
    if (n == 1) {
        timeFirst = timeLast = t;
        valueMin = valueMax = v;
        return true;
    }
    valueMin = std::min(valueMin, v);
    valueMax = std::max(valueMax, v);
    timeFirst = std::min(timeFirst, t);
    timeLast = std::max(timeLast, t);
    const double prev = values[n - 2];
    const double d = v - prev;
    if (d > changeMax)
        changeMax = d;
    if (d < changeMin)
        changeMin = d;
    const U64 tp = GetPrevTime();
    // A mean weighted by time, in which the previous value counts for as long as it held. With 2
    // at 0, 6 at 10 and a new sample at 20, it goes from 2 to 2 + (6 - 2) * 10 / 20 = 4. t is
    // later than another unsigned time here, so the divisor is not 0.
    average += (prev - average) * double(t - tp) / double(t);
    return true;
}

void GRAPH_DATA::KeepNewest(size_t max)
{
    if (times.size() <= max)
        return;
    const size_t n = times.size() - max;
    times.DropFront(n);
    values.DropFront(n);
    if (times.size() > 0)
        timeFirst = times[0];
}

size_t GRAPH_DATA::FindFirstFrom(size_t from, U64 limit) const
{
    const size_t n = times.size();
    if (from >= n || times[from] >= limit)
        return from;
    // times[lo] < limit; widen until times[hi] >= limit or the end.
    size_t lo = from, step = 1, hi = from + 1;
    // With from at 0 and the answer at 10, hi goes through 1, 3, 7 and 15, and the bisection below
    // works between 7 and 15. When hi stops at n it stands for the end: it is not read, and it is
    // returned if all times are below the limit.
    while (hi < n && times[hi] < limit) {
        lo = hi;
        step *= 2;
        hi = std::min(n, lo + step);
    }
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (times[mid] < limit)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

void GRAPH_DATA::GetValueRange(size_t from, size_t to, double* lo, double* hi) const
{
    constexpr size_t CHUNK = CSampleChunks<double>::CHUNK_ITEMS;
    double a = values[from], b = a;
    const size_t base = values.Offset();
    // Chunk by chunk over plain arrays: a crowded pixel column can hold millions of samples.
    for (size_t i = from; i < to;) {
        // i counts from the oldest kept sample, at from the start of chunk 0. With base 1000 and a
        // long range from 0, the first pass covers items 0 to 123999 and the next one starts
        // exactly at chunk 1.
        const size_t at = base + i, c = at / CHUNK, end = std::min(to, (c + 1) * CHUNK - base);
        const double* p = values.Chunk(c) + (at - c * CHUNK);
        for (size_t k = 0, m = end - i; k < m; ++k) {
            a = p[k] < a ? p[k] : a;
            b = p[k] > b ? p[k] : b;
        }
        i = end;
    }
    *lo = a;
    *hi = b;
}

I64 GRAPH_DATA::FindIndex(U64 t) const { return GRAPH_FindAtOrBefore(times, times.size(), t); }

double GRAPH_DATA::GetValueAt(U64 t) const
{
    const I64 i = FindIndex(t);
    return i < 0 ? 0 : values[size_t(i)];
}

std::pair<I64, I64> GRAPH_DATA::FindMinMax(U64 t0, U64 t1) const
{
    if (times.size() == 0)
        return {0, 0};
    const I64 a = FindIndex(t0), b = FindIndex(t1);
    if (a < 0 || b < 0)
        return {-1, -1};
    if (b < a)
        return {b, b};
    // The scan starts at the older end, so a span longer than MAX_SCAN leaves out its newest part.
    // The strict comparisons below let the earliest of equal extremes win.
    const I64 k = std::min(b - a + 1, MAX_SCAN);
    I64 iMin = a, iMax = a;
    for (I64 i = a + 1; i < a + k; ++i) {
        const double v = values[size_t(i)];
        if (v < values[size_t(iMin)])
            iMin = i;
        if (v > values[size_t(iMax)])
            iMax = i;
    }
    return {iMin, iMax};
}

double GRAPH_DATA::GetPeakValue(U64 t0, U64 t1) const
{
    const auto [iMin, iMax] = FindMinMax(t0, t1);
    // An empty curve gets {0, 0} from FindMinMax, which is no valid index there, so the size is
    // tested along with the -1.
    if (times.size() == 0 || iMin < 0)
        return 0;
    const double lo = values[size_t(iMin)], hi = values[size_t(iMax)];
    // The sign is kept: extremes of -5 and 3 give -5.
    return std::fabs(lo) > std::fabs(hi) ? lo : hi;
}

double GRAPH_DATA::GetPrevValue() const { return values.size() < 2 ? 0 : values[values.size() - 2]; }

U64 GRAPH_DATA::GetPrevTime() const
{
    const size_t n = times.size();
    if (n < 2)
        return 0;
    if (times[n - 2] != times[n - 1])
        return times[n - 2];
    return n >= 3 ? times[n - 3] : 0;
}

QList<GRAPH_LABEL> GRAPH_LayoutLabels(const QList<GRAPH_LABEL>& labels, int top, int bottom, int gap)
{
    if (labels.isEmpty())
        return {};
    if (labels.size() == 1) {
        GRAPH_LABEL l = labels[0];
        if (l.rect.top() < top)
            l.rect.moveTop(top);
        else if (l.rect.bottom() > bottom)
            l.rect.moveBottom(bottom);
        return {l};
    }
    int ia = 0, ib = 1;
    for (int i = 2; i < labels.size(); ++i) {
        if (labels[i].rect.top() < labels[ia].rect.top())
            ia = i;
        else if (labels[i].rect.bottom() > labels[ib].rect.bottom())
            ib = i;
    }
    GRAPH_LABEL a = labels[ia], b = labels[ib];
    QList<GRAPH_LABEL> inner;
    int need = gap;
    for (int i = 0; i < labels.size(); ++i) {
        if (i != ia && i != ib) {
            inner.append(labels[i]);
            // Rows the inner labels take between a and b: with a gap of 2 and one inner label 10
            // high, need is 2 + 2 + 10 = 14.
            need += gap + labels[i].rect.height();
        }
    }
    if (a.rect.top() < top)
        a.rect.moveTop(top);
    if (b.rect.bottom() > bottom)
        b.rect.moveBottom(bottom);
    const int space = b.rect.top() - a.rect.bottom();
    const int above = a.rect.top() - top, below = bottom - b.rect.bottom();
    const int v = std::min(above, below);
    if (need > space) {
        // Both labels give half of the shortage if each side has that many spare rows. Otherwise
        // the tighter side gives what it has and the other the rest: short by 6 with 1 row above
        // and 9 below, a goes up 1 and b down 5.
        const int half = (need - space) / 2;
        if (half <= v) {
            a.rect.translate(0, -half);
            b.rect.translate(0, half);
        } else if (below > above) {
            a.rect.translate(0, -above);
            b.rect.translate(0, 2 * half - above);
        } else {
            a.rect.translate(0, -(2 * half - below));
            b.rect.translate(0, below);
        }
    }
    QList<GRAPH_LABEL> out{b};
    // The inner labels go through the same steps in the rows left between a and b, two fewer at
    // each level, which ends the recursion. The output order differs from the input order, so the
    // tag is what ties a box to its curve.
    out += GRAPH_LayoutLabels(inner, a.rect.bottom() + gap, b.rect.top() - gap, gap);
    out.append(a);
    return out;
}

QString GRAPH_FormatAge(U64 microseconds, bool exported)
{
    if (!exported)
        return QStringLiteral("-") + TextUtil::FormatTimeSpan(microseconds, true, false, true);
    // Integer digits: a double would round the microseconds of long captures.
    return QString::asprintf("-%llu.%06llu", static_cast<unsigned long long>(microseconds / 1000000),
                             static_cast<unsigned long long>(microseconds % 1000000));
}
