#pragma once
// CPStats: the per-instruction fetch and not-executed counters of the current code profile and every
// count, coverage and colour question asked of them, per address, per range [start, end) and per range
// list. Counters live in two sparse tables (a page of halfword counters per touched megabyte); range results
// are cached per (start, end) and dropped exactly where a counter inside them changes. GUI thread only.
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QRgb>

enum CP_INST_STATE
{
    CP_INST_NOT_FETCHED = 0,
    CP_INST_NEVER_EXECUTED = 1,
    CP_INST_ALWAYS_EXECUTED = 2,
    CP_INST_PARTLY_EXECUTED = 3,
};

enum CP_COVERAGE
{
    CP_COVERAGE_NONE = 0,
    CP_COVERAGE_FULL = 1,
    CP_COVERAGE_PARTIAL = 2,
};

// Cache key of a range; hash 31 * Start + End + 22103 in 32 bits.
struct CP_RANGE_KEY
{
    U32 Start = 0;
    U32 End = 0;
    bool operator==(const CP_RANGE_KEY& o) const { return Start == o.Start && End == o.End; }
};
inline size_t qHash(const CP_RANGE_KEY& key, size_t = 0) { return U32(31u * key.Start + key.End + 22103u); }

// Opaque black: nothing to mark.
constexpr QRgb CP_NO_COLOR = 0xFF000000u;
// Ranges, blocks and trace buffers above this many bytes or entries are refused.
constexpr I64 CP_MAX_BYTES = 10000000;

namespace CPStats {

// Fetches of the current profile; the reference of every load percentage.
extern U64 TotalFetchCount;
// The job's second total (not-executed), kept beside it; nothing reads it.
extern U64 TotalNotExecCount;

// ---- life cycle and input ----
void Init();
void Reset();
// Absolute counters of count consecutive instruction slots from start (slot i at start + i * alignment).
void StoreInstStats(U32 start, U32 count, U64 totalFetches, U64 totalNotExec, const U64* fetches,
                    const U64* notExecuted);
// One more fetch per traced address; words from 0xFFFFFFF0 up are markers and count nothing.
void AddTraceAddrs(U32 count, const U32* addrs);

// ---- per address ----
U64 GetFetchCount(U32 addr);
U64 GetExecCount(U32 addr);
CP_INST_STATE GetInstState(U32 addr);
bool IsCondInst(U32 addr);
bool IsNopInst(U32 addr);
bool IsInstCovered(U32 addr);
QRgb GetInstColor(U32 addr);

// ---- per range [start, end); start == end: the single instruction at start ----
U64 GetRangeFetchCount(U32 start, U32 end);
U64 GetRangeNotExecCount(U32 start, U32 end);
U64 GetRangeExecCount(U32 start, U32 end);
U64 GetRangeCoveredInstCount(U32 start, U32 end);
U64 GetRangeCoveredLineCount(U32 start, U32 end);
CP_COVERAGE GetRangeCoverage(U32 start, U32 end);
QRgb GetRangeColor(U32 start, U32 end);

// ---- per range list ----
U64 GetRangesFetchCount(const QAddrRanges& ranges);
U32 GetFetchedSlotCount(const CAddrRange& range);
U32 GetRangesFetchedSlotCount(const QAddrRanges& ranges);
U32 GetRangesFetchedLineCount(const QAddrRanges& ranges);

// ---- internals, open for tests ----
bool IsByteLimitExceeded(I64 numBytes);
void RegisterRange(U32 start, U32 end);
void InvalidateAddr(U32 addr);
// Whether a result of the range is cached at the moment (any of the five caches).
bool IsRangeCached(U32 start, U32 end);
// Number of ranges ever registered since the last reset.
int GetRegisteredRangeCount();

} // namespace CPStats
