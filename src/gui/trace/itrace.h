#pragma once
// ITRACE_: the process-wide instruction trace store. Executed instruction addresses newest first (index 0
// is the newest), a sparse table of CPU cycle time stamps, the time base derived from it (instruction
// index <-> cycles <-> nanoseconds) and the user's time references. Plain module state without widgets;
// GUI thread only. Functions return 0 for success and -1 for failure unless stated otherwise.
#include "foundation/types.h"

#include <QString>

// One time-stamp record, laid out as the probe's trace read returns them: the index is relative to the
// read's first address in a read buffer and absolute in the table.
struct ITRACE_TS_ENTRY
{
    U64 Time;
    U32 Index;
    U32 Reserved;
};
static_assert(sizeof(ITRACE_TS_ENTRY) == 16, "the probe's time-stamp record layout");

enum TIMESTAMP_FORMATS
{
    TIMESTAMP_FORMAT_OFF = 0,
    TIMESTAMP_FORMAT_INST_CNT = 1,
    TIMESTAMP_FORMAT_CYCLES = 2,
    TIMESTAMP_FORMAT_TIME = 3,
};

// Trace words from here up are markers, not instruction addresses.
constexpr U32 ITRACE_FIRST_MARKER = 0xFFFFFFF0u;
constexpr U64 ITRACE_DEFAULT_MAX_ITEMS = 10000000;
constexpr U64 ITRACE_DEFAULT_CPU_FREQ = 100000000;

// Message sink of the store: severity 0 error, 1 warning, 2 info.
typedef void (*ITRACE_MSG_FUNC)(const char* text, int severity);

void ITRACE_Init(U64 maxItems, U64 cpuFreq);
void ITRACE_Clear();
void ITRACE_SetMaxItems(U64 maxItems);
U64 ITRACE_GetMaxItems();
void ITRACE_SetCpuFreq(U64 hz); // 0 is stored as 1
U64 ITRACE_GetCpuFreq();
void ITRACE_SetMsgFunc(ITRACE_MSG_FUNC func);
// Routes the store's messages to the program log.
void ITRACE_MsgCallback(const char* text, int severity);

// ---- items ----
U64 ITRACE_GetItemCount();
// The word of item k; ITRACE_FIRST_MARKER's top value 0xFFFFFFFF beyond the store.
U32 ITRACE_GetItem(U64 k);
// Copies items [first, first + n) to dest; the number copied.
I64 ITRACE_CopyItems(U64 first, I64 n, U32* dest);

// ---- appending ----
// Records the time stamps of one read batch whose numAddrs addresses follow as the next older items
// (numKept of them are stored, the rest dropped for lack of room). Rewrites the records' indices to
// absolute ones. Only records of kept addresses, in strict order (index growing, time not growing, also
// against the table's last entry) are added; the first bad one of the process is reported.
int ITRACE_AddTimestamps(I64 numEntries, ITRACE_TS_ENTRY* entries, U64 numAddrs, U64 numKept);
// One trace read: clears the store when the probe restarted its trace, records the time stamps, appends
// as many addresses as fit below the maximum, updates the time base and logs the stamps to the time-stamp
// file when one is open. The number of addresses appended.
U64 ITRACE_AddBatch(bool restarted, U64 numAddrs, const U32* addrs, I64 numStamps, ITRACE_TS_ENTRY* stamps);
void ITRACE_UpdateTimeBase();

// ---- time stamp table and time base ----
I64 ITRACE_GetTimestampCount();
ITRACE_TS_ENTRY ITRACE_GetTimestampEntry(I64 i); // zeroed outside the table
double ITRACE_GetTimePerInst();
double ITRACE_GetTimePerInstLimited();
// Cycle time stamp of an instruction index; *interpolated 0 for a table entry, 1 otherwise (untouched when
// the index lies before the table, which gives 0).
double ITRACE_GetTimestamp(double index, U8* interpolated);
// The value shown for an index in a time format, optionally relative to its nearest reference; -1 with 0
// outside the items. Bit 0 of *flags is set for an exact time stamp.
int ITRACE_GetDisplayTime(double index, int format, int relative, double* value, U32* flags);
// Instruction index at a value in unit 1 (instructions), 2 (cycles) or 3 (ns); -1 for another unit or
// without table.
double ITRACE_TimeToIndex(double value, int unit);
double ITRACE_InterpolateIndex(double time, I64 entry);
double ITRACE_InstCountToTime(double numInsts, int unit);

// ---- time references (ascending store indices) ----
U64 ITRACE_GetTimeRefCount();
U32 ITRACE_GetTimeRef(U64 position);
int ITRACE_IsTimeRef(I64 index);
// Position of the greatest reference not above the index; -1 when none.
I64 ITRACE_FindTimeRef(I64 index);
// Removes the reference at the index when there is one, else inserts it.
void ITRACE_ToggleTimeRef(I64 index);
void ITRACE_ClearTimeRefs();
