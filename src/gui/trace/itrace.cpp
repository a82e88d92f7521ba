/*
 * Stores trace batches in one static state block and converts between index and time by binary
 * search in the stamp table, then linear interpolation between two neighbouring stamps.
 * ITRACE_AddBatch drives a read: stamps are recorded first, while the item count still tells where
 * the batch begins, then the addresses are appended, then the time base is recomputed from both.
 * Beyond the last stamp the conversions go on with the limited average time per instruction. The
 * searches need indices that strictly grow and times that do not grow along the table, which
 * ITRACE_AddTimestamps enforces.
 */
#include "gui/trace/itrace.h"

#include "foundation/array.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

struct ITRACE_STATE
{
    ARRAY_CHUNKED Items = {};
    ARRAY_CHUNKED Timestamps = {};
    ARRAY_U32 TimeRefs = {};
    U64 MaxItems = ITRACE_DEFAULT_MAX_ITEMS;
    U64 CpuFreq = ITRACE_DEFAULT_CPU_FREQ;
    double TimePerInst = 1.0;
    // The average cycles per instruction, lowered where needed so that extrapolating to the oldest
    // item does not fall below time 0.
    double TimePerInstLimited = 1.0;
    ITRACE_MSG_FUNC pfMsg = nullptr;
    bool BadTimestampReported = false;
    bool Initialised = false;
};

ITRACE_STATE& S()
{
    static ITRACE_STATE s;
    return s;
}

// Single precision on purpose: stamps converted from U64 lose their low bits above 2^53 anyway.
constexpr double EXACT_EPS = double(1e-15f);

// Overwrites the array without freeing it, so ITRACE_Init releases the old chunks first.
void _Configure(ARRAY_CHUNKED* a, I32 chunkBytes, I32 itemSize)
{
    *a = ARRAY_CHUNKED{};
    a->chunkBytes = chunkBytes;
    a->itemSize = itemSize;
}

// Passes the present limits on, so values set before the first use survive the initialisation.
void _EnsureInit()
{
    if (!S().Initialised)
        ITRACE_Init(S().MaxItems, S().CpuFreq);
}

const ITRACE_TS_ENTRY* _Entry(I64 i)
{
    return static_cast<const ITRACE_TS_ENTRY*>(ARRAY_ChunkedGet(&S().Timestamps, i));
}

// The last table entry whose index is not above the key; -1 when none.
I64 _FindByIndex(U32 key)
{
    I64 lo = 0, hi = S().Timestamps.count - 1, found = -1;
    while (lo <= hi) {
        const I64 mid = lo + (hi - lo) / 2;
        if (_Entry(mid)->Index <= key) {
            found = mid;
            lo = mid + 1;
        } else
            hi = mid - 1;
    }
    return found;
}

// The last table entry whose time is not below the key (times fall with the index); -1 when none.
I64 _FindByTime(U64 key)
{
    // With times 900, 500, 100 and key 600, entry 1 is too old, entry 0 matches, and 0 is
    // returned; among equal times the highest position wins.
    I64 lo = 0, hi = S().Timestamps.count - 1, found = -1;
    while (lo <= hi) {
        const I64 mid = lo + (hi - lo) / 2;
        if (_Entry(mid)->Time >= key) {
            found = mid;
            lo = mid + 1;
        } else
            hi = mid - 1;
    }
    return found;
}

void _ReportBadTimestamp(const ITRACE_TS_ENTRY& e)
{
    ITRACE_STATE& s = S();
    if (s.BadTimestampReported)
        return;
    s.BadTimestampReported = true;
    char text[256];
    DIAG_GetText(98, text, sizeof text, e.Time, e.Index);
    if (s.pfMsg)
        s.pfMsg(text, 1);
}

} // namespace

void ITRACE_Init(U64 maxItems, U64 cpuFreq)
{
    ITRACE_STATE& s = S();
    if (s.Initialised) {
        ARRAY_ChunkedFree(&s.Items);
        ARRAY_ChunkedFree(&s.Timestamps);
        std::free(s.TimeRefs.items);
    }
    s.MaxItems = maxItems;
    s.CpuFreq = cpuFreq ? cpuFreq : 1;
    _Configure(&s.Items, 1000000, sizeof(U32));
    _Configure(&s.Timestamps, 100000, sizeof(ITRACE_TS_ENTRY));
    s.TimeRefs = ARRAY_U32{};
    s.TimeRefs.items = static_cast<U32*>(std::calloc(4, sizeof(U32)));
    s.TimeRefs.capacity = s.TimeRefs.items ? 4 : 0;
    // Must be set before ITRACE_Clear, which would otherwise call back into this function through
    // _EnsureInit without end.
    s.Initialised = true;
    ITRACE_Clear();
}

void ITRACE_Clear()
{
    ITRACE_STATE& s = S();
    if (!s.Initialised) {
        _EnsureInit();
        return;
    }
    ARRAY_ChunkedFree(&s.Items);
    ARRAY_ChunkedFree(&s.Timestamps);
    s.TimePerInst = 1.0;
    s.TimePerInstLimited = 1.0;
    s.TimeRefs.count = 0;
}

// Lowering the limit does not trim stored items; it takes effect at the next ITRACE_AddBatch.
void ITRACE_SetMaxItems(U64 maxItems) { S().MaxItems = maxItems; }
U64 ITRACE_GetMaxItems() { return S().MaxItems; }
void ITRACE_SetCpuFreq(U64 hz) { S().CpuFreq = hz ? hz : 1; }
U64 ITRACE_GetCpuFreq() { return S().CpuFreq; }
void ITRACE_SetMsgFunc(ITRACE_MSG_FUNC func) { S().pfMsg = func; }

void ITRACE_MsgCallback(const char* text, int severity)
{
    const QString t = QString::fromUtf8(text ? text : "");
    switch (severity) {
    case 0: LOG_ErrorMsg(t); break;
    case 1: LOG_WarnMsg(t); break;
    case 2: LOG_InfoMsg(t); break;
    default: break;
    }
}

U64 ITRACE_GetItemCount() { return U64(S().Items.count); }

U32 ITRACE_GetItem(U64 k)
{
    const void* p = k < U64(S().Items.count) ? ARRAY_ChunkedGet(&S().Items, I64(k)) : nullptr;
    return p ? *static_cast<const U32*>(p) : 0xFFFFFFFFu;
}

I64 ITRACE_CopyItems(U64 first, I64 n, U32* dest)
{
    const I64 count = S().Items.count;
    if (!dest || n <= 0 || first >= U64(count))
        return 0;
    return ARRAY_ChunkedCopyOut(&S().Items, I64(first), std::min<I64>(n, count - I64(first)), dest);
}

int ITRACE_AddTimestamps(I64 numEntries, ITRACE_TS_ENTRY* e, U64 numAddrs, U64 numKept)
{
    _EnsureInit();
    ITRACE_STATE& s = S();
    if (numEntries <= 0 || !e)
        return 0;
    numKept = std::min(numKept, numAddrs);
    // The batch's addresses are not appended yet, so the present count is the absolute index of
    // its first address.
    const U32 base = U32(s.Items.count);
    const ITRACE_TS_ENTRY& first = e[0];
    const ITRACE_TS_ENTRY& last = e[numEntries - 1];
    // The batch's newest instruction gets a stamp on the line through its first and last stamps; a batch
    // with one stamp, or stamps out of order, has no such line.
    if (s.Timestamps.count == 0 && first.Index != 0 && numKept > 0 && last.Index > first.Index &&
        first.Time >= last.Time) {
        // The conditions above keep the unsigned differences from wrapping and the divisor above
        // zero. Stamps 900 at index 2 and 500 at index 10 give a slope of 50 and a time of 1000 at
        // relative index 0.
        const double slope = double(first.Time - last.Time) / double(last.Index - first.Index);
        const double t0 = double(first.Time) + slope * double(first.Index);
        // Converting a double of 2^64 or more to U64 is undefined, so the value is capped; the
        // limit is the largest double below 2^64.
        ITRACE_TS_ENTRY x = {t0 >= 18446744073709549568.0 ? ~U64(0) : U64(t0), base, 0};
        ARRAY_ChunkedAdd(&s.Timestamps, &x);
    }
    bool haveLast = s.Timestamps.count > 0;
    ITRACE_TS_ENTRY prev = haveLast ? *_Entry(s.Timestamps.count - 1) : ITRACE_TS_ENTRY{};
    for (I64 i = 0; i < numEntries; ++i) {
        const U32 rel = e[i].Index;
        // Rewritten also for stamps that are then skipped, because ITRACE_AddBatch logs the whole
        // buffer afterwards.
        e[i].Index = rel + base;
        // Stamps of addresses dropped for lack of room carry no instruction.
        if (rel < numAddrs && U64(rel) >= numKept)
            continue;
        // After an entry (500, 10), given as time and index, (500, 11) is accepted and (499, 10)
        // is not.
        const bool ordered = !haveLast || (e[i].Time <= prev.Time && e[i].Index > prev.Index);
        if (rel >= numAddrs || !ordered) {
            _ReportBadTimestamp(e[i]);
            continue;
        }
        if (ARRAY_ChunkedAdd(&s.Timestamps, &e[i]) != 0)
            continue;
        // Follows accepted stamps only, so a refused one does not become the measure for the next.
        prev = e[i];
        haveLast = true;
    }
    return 0;
}

U64 ITRACE_AddBatch(bool restarted, U64 numAddrs, const U32* addrs, I64 numStamps, ITRACE_TS_ENTRY* stamps)
{
    _EnsureInit();
    ITRACE_STATE& s = S();
    if (restarted)
        ITRACE_Clear();
    if (!addrs)
        numAddrs = 0;
    const U64 count = U64(s.Items.count);
    // The maximum may have been lowered below the count; the test keeps the subtraction from
    // wrapping to a huge room.
    const U64 room = s.MaxItems > count ? s.MaxItems - count : 0;
    const U64 n = std::min(numAddrs, room);
    if (!stamps)
        numStamps = 0;
    // Must run before the append, because it takes the item count as the batch's base index.
    ITRACE_AddTimestamps(numStamps, stamps, numAddrs, n);
    U64 added = 0;
    if (n > 0 && ARRAY_ChunkedAddN(&s.Items, I64(n), addrs) == 0)
        added = n;
    ITRACE_UpdateTimeBase();
    if (numStamps > 0 && FileUtil::IsOutputFileOpen(FileUtil::OUTPUT_SLOT_TIMESTAMPS)) {
        QByteArray out;
        out.reserve(int(numStamps * 12));
        for (I64 i = 0; i < numStamps; ++i) {
            // Twelve bytes per stamp, low byte first whatever the host: the index in 4, the time
            // in 8. Index 0x102 is written as 02 01 00 00.
            char rec[12];
            const U32 index = stamps[i].Index;
            const U64 time = stamps[i].Time;
            for (int b = 0; b < 4; ++b)
                rec[b] = char((index >> (8 * b)) & 0xFF);
            for (int b = 0; b < 8; ++b)
                rec[4 + b] = char((time >> (8 * b)) & 0xFF);
            out.append(rec, 12);
        }
        FileUtil::WriteLogFile(out);
    }
    return added;
}

void ITRACE_UpdateTimeBase()
{
    ITRACE_STATE& s = S();
    s.TimePerInst = 1.0;
    s.TimePerInstLimited = 1.0;
    if (s.Timestamps.count < 2)
        return;
    const ITRACE_TS_ENTRY first = *_Entry(0);
    const ITRACE_TS_ENTRY last = *_Entry(s.Timestamps.count - 1);
    // The unsigned difference wraps for falling times; read as I64 it is negative, and fabs turns
    // it positive. Stamps (1000, 0) and (200, 400), given as time and index, yield 800 / 400 = 2
    // cycles per instruction.
    s.TimePerInst = std::fabs(double(I64(last.Time - first.Time))) / double(last.Index - first.Index);
    s.TimePerInstLimited = s.TimePerInst;
    const U64 count = U64(s.Items.count);
    if (count > last.Index) {
        // With 600 items the last stamp above leaves 200 older instructions for its 200 cycles, so
        // q is 1 and replaces the 2; otherwise times would reach 0 after 100 instructions.
        const double q = double(last.Time) / double(count - last.Index);
        if (s.TimePerInst > q)
            s.TimePerInstLimited = q;
    }
}

I64 ITRACE_GetTimestampCount() { return S().Timestamps.count; }

ITRACE_TS_ENTRY ITRACE_GetTimestampEntry(I64 i)
{
    const ITRACE_TS_ENTRY* p = _Entry(i);
    return p ? *p : ITRACE_TS_ENTRY{};
}

double ITRACE_GetTimePerInst() { return S().TimePerInst; }
double ITRACE_GetTimePerInstLimited() { return S().TimePerInstLimited; }

double ITRACE_GetTimestamp(double x, U8* interpolated)
{
    // Written negated so that NaN is rejected too; the upper bound keeps the U32 conversion
    // defined.
    if (!(x >= 0) || x >= 4294967296.0)
        return 0;
    const I64 a = _FindByIndex(U32(x));
    if (a < 0)
        return 0;
    const ITRACE_TS_ENTRY ea = *_Entry(a);
    const double ia = double(ea.Index), ta = double(ea.Time);
    if (std::fabs(ia - x) < EXACT_EPS) {
        if (interpolated)
            *interpolated = 0;
        return ta;
    }
    if (interpolated)
        *interpolated = 1;
    // Older than the last stamp: from (200, 400) at 1 cycle per instruction, index 500 gets 100.
    if (a == S().Timestamps.count - 1)
        return std::max(0.0, ta - std::fabs(x - ia) * S().TimePerInstLimited);
    const ITRACE_TS_ENTRY eb = *_Entry(a + 1);
    const double ib = double(eb.Index), tb = double(eb.Time);
    if (ia >= ib)
        return ta;
    // Each stamp is weighted by the distance to the other: between (1000, 0) and (200, 400), index
    // 100 gives (100 * 200 + 300 * 1000) / 400 = 800.
    return ((x - ia) * tb + (ib - x) * ta) / (ib - ia);
}

namespace {

// The value of an index in a format before the unit conversion; the exact flag from the time stamp.
double _RawDisplayValue(double x, int format, double count, U8* interpolated)
{
    switch (format) {
    // Rises with time as the stamps do: of 10 items the newest shows 9 and the oldest 0.
    case TIMESTAMP_FORMAT_INST_CNT: return count - x - 1;
    case TIMESTAMP_FORMAT_CYCLES:
    case TIMESTAMP_FORMAT_TIME: return ITRACE_GetTimestamp(x, interpolated);
    default: return x;
    }
}

} // namespace

int ITRACE_GetDisplayTime(double x, int format, int relative, double* value, U32* flags)
{
    const double count = double(S().Items.count);
    if (!(x >= 0) || x >= count) {
        if (value)
            *value = 0;
        return -1;
    }
    // Starts at 1 because ITRACE_GetTimestamp leaves it alone for an index before the table.
    U8 interpolated = 1;
    double v = _RawDisplayValue(x, format, count, &interpolated);
    if ((format == TIMESTAMP_FORMAT_CYCLES || format == TIMESTAMP_FORMAT_TIME) && interpolated == 0 && flags)
        *flags |= 1;
    if (relative) {
        // The reference is the same item or a newer one, so an instruction count comes out zero or
        // negative; without a reference the value stays absolute.
        const I64 pos = ITRACE_FindTimeRef(I64(x));
        if (pos >= 0) {
            const double r = double(ITRACE_GetTimeRef(U64(pos)));
            if (r >= 0 && r < count)
                v -= _RawDisplayValue(r, format, count, nullptr);
        }
    }
    if (format == TIMESTAMP_FORMAT_TIME)
        v = v * 1e9 / double(S().CpuFreq);
    if (value)
        *value = v;
    return 0;
}

double ITRACE_TimeToIndex(double value, int unit)
{
    switch (unit) {
    case TIMESTAMP_FORMAT_INST_CNT: return value;
    case TIMESTAMP_FORMAT_TIME: value = double(S().CpuFreq) * value / 1e9; [[fallthrough]];
    case TIMESTAMP_FORMAT_CYCLES: {
        // Rounded up: a time between two stamps must find the newer one's segment, also just above a stamp.
        const U64 key = value <= 0 ? 0 : value >= 18446744073709549568.0 ? ~U64(0) : U64(std::ceil(value));
        I64 entry = _FindByTime(key);
        // Nothing is found for a time newer than the first stamp, which is then measured from
        // entry 0, and for an empty table, where ITRACE_InterpolateIndex returns -1.
        if (entry < 0)
            entry = 0;
        return ITRACE_InterpolateIndex(value, entry);
    }
    default: return -1;
    }
}

double ITRACE_InterpolateIndex(double t, I64 a)
{
    ITRACE_STATE& s = S();
    if (a < 0 || a >= s.Timestamps.count)
        return -1;
    const ITRACE_TS_ENTRY ea = *_Entry(a);
    const double ta = double(ea.Time), ia = double(ea.Index);
    if (std::fabs(t - ta) < EXACT_EPS)
        return ia;
    if (a < s.Timestamps.count - 1) {
        const ITRACE_TS_ENTRY eb = *_Entry(a + 1);
        const double tb = double(eb.Time), ib = double(eb.Index);
        if (std::fabs(t - tb) < EXACT_EPS)
            return ib;
        if (ta == tb)
            return ia;
        // The inverse of ITRACE_GetTimestamp: between (1000, 0) and (200, 400), time 600 gives
        // (400 * 400 + 400 * 0) / 800 = 200.
        return ((ta - t) * ib + (t - tb) * ia) / std::fabs(tb - ta);
    }
    // Zero, for instance, when the first and last stamps carry the same time; no index can be
    // derived then.
    if (s.TimePerInstLimited > 0)
        return std::min((ta - t) / s.TimePerInstLimited + ia, double(s.Items.count) - 1);
    return -1;
}

// Converts a duration, not a position, so the unlimited average is used: 50 instructions at 2
// cycles and 100 MHz make 100 cycles or 1000 ns.
double ITRACE_InstCountToTime(double n, int unit)
{
    if (n == 0)
        return 0;
    switch (unit) {
    case TIMESTAMP_FORMAT_INST_CNT: return n;
    case TIMESTAMP_FORMAT_CYCLES: return S().TimePerInst * n;
    case TIMESTAMP_FORMAT_TIME: return (1e9 / double(S().CpuFreq)) * (S().TimePerInst * n);
    default: return 0;
    }
}

U64 ITRACE_GetTimeRefCount() { return S().TimeRefs.count; }
U32 ITRACE_GetTimeRef(U64 position) { return position < S().TimeRefs.count ? S().TimeRefs.items[position] : 0; }

int ITRACE_IsTimeRef(I64 index)
{
    if (index < 0 || index >= S().Items.count)
        return 0;
    const ARRAY_U32& r = S().TimeRefs;
    return std::binary_search(r.items, r.items + r.count, U32(index)) ? 1 : 0;
}

I64 ITRACE_FindTimeRef(I64 index)
{
    const ARRAY_U32& r = S().TimeRefs;
    // With references 5, 20, 40 and index 30, the 40 is passed over and position 1 is returned.
    for (U64 i = r.count; i-- > 0;)
        if (I64(r.items[i]) <= index)
            return I64(i);
    return -1;
}

void ITRACE_ToggleTimeRef(I64 index)
{
    _EnsureInit();
    ARRAY_U32& r = S().TimeRefs;
    if (index < 0 || index > I64(0xFFFFFFFFu))
        return;
    if (index < S().Items.count) {
        const U32* p = std::lower_bound(r.items, r.items + r.count, U32(index));
        if (p != r.items + r.count && *p == U32(index)) {
            ARRAY_RemoveAtU32(&r, U64(p - r.items));
            return;
        }
    }
    ARRAY_InsertSortedU32(&r, U32(index));
}

void ITRACE_ClearTimeRefs() { S().TimeRefs.count = 0; }
