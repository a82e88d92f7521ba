#pragma once
// HIST_: the execution history. Executed instruction addresses (newest first, in batches, ever older) become,
// for every call level, a sorted list of intervals in each of which one function ran, with marks where the
// target switched tasks. The history grows backward in time one segment at a time: a segment is walked
// forward through a frame stack that recognises calls, returns, jumps, exception entries and returns from the
// core's instruction information, then joined with the newer data. Interval positions count instructions
// from the oldest one added (position 0); each interval keeps an offset from the base of its segment, so
// older data moves whole segments by updating one base each. Module state without widgets; GUI thread only.
#include "foundation/types.h"

#include <vector>

constexpr int HIST_NUM_LEVELS = 255;
constexpr U8 HIST_NO_LEVEL = 255;
constexpr I32 HIST_FUNC_OUTSIDE = -1; // an address outside every function
constexpr I32 HIST_FUNC_NONE = -2;    // no function yet
constexpr int HIST_MAX_SNAPSHOTS = 10;
constexpr U32 HIST_MAX_CTX_ADDRS = 100;

// One record of the function table (sorted by start address).
struct HIST_FUNC
{
    I32 SymIndex;
    U64 Start;
    U64 End; // exclusive
    U8 Handler;
};

// An open frame of the walk, or a committed interval [Start, End) of its segment's steps.
struct HIST_FRAME
{
    U8 Level;
    I32 Func;
    U64 Start;
    U64 End;
    const U64* pBase; // the segment's base; null while open
};

struct HIST_TASK_SWITCH
{
    U64 Offset;
    const U64* pBase;
};

// Slots 0..99: function start addresses, 100..199: other addresses.
struct HIST_CTX_SWITCH_INFO
{
    U32 NumFuncAddrs;
    U32 NumAddrs;
    U64 aAddr[200];
};

// What the walk asks of the core: instruction information, the handler query and memory reads. Without one
// set, the loaded core support plugin answers.
class IHistCore
{
public:
    virtual ~IHistCore() = default;
    // false when the instruction cannot be analysed; target 0 = none.
    virtual bool GetInstInfo(U64 addr, U64* target, U32* flags) = 0;
    virtual bool IsHandler(U64 addr) = 0;
    virtual bool ReadMem(U64 addr, U32 size, U64* value) = 0;
    virtual U32 GetInstAlign() = 0;
    virtual U32 GetMaxInstLen() = 0;
    virtual U32 GetMaxDataSize() = 0;
};
void HIST_SetCore(IHistCore* core);

// (Re)initialises the history for the loaded program's function symbols; returns 0.
int HIST_Init(const void* elfContext);
// The same with a given function table (sorted by start; the handler flags as given).
int HIST_InitFunctions(const std::vector<HIST_FUNC>& funcs);
void HIST_Exit();
void HIST_Reset();
// Adds addresses newest first, older than everything before; the number consumed (the rest stay pending).
U32 HIST_AddTrace(U32 numAddrs, const U32* paAddr);

U32 HIST_GetIntervalCount(U32 displayLevel);
// In the copy the level is the display level and start and end are history positions.
int HIST_GetInterval(int displayLevel, U64 index, HIST_FRAME* pOut);
int HIST_FindIntervals(U8 level, U64 from, U64 to, U64* pFirst, U64* pLast);
int HIST_GetCallStats(const HIST_FRAME* pInterval, U64* pNumCalls, U64* pTotal);
I64 HIST_FindTaskSwitch(U64 pos);
const HIST_FRAME* HIST_GetLevelItem(U8 level, I64 index);
I64 HIST_FindInterval(U8 level, U64 pos);
I32 HIST_GetFuncIndex(U64 addr);

// Read access.
U32 HIST_GetFuncCount();
const HIST_FUNC* HIST_GetFunc(I32 index);
U32 HIST_GetTaskSwitchCount();
U64 HIST_GetTaskSwitchPos(U32 index);
U64 HIST_GetTotal();
U8 HIST_GetLowestLevel();
U8 HIST_GetHighestLevel();
bool HIST_HasTaskSwitches();
U64 HIST_GetPos(const HIST_FRAME& frame, bool end);

// The context-switch address provider; HIST_Init installs HIST_LoadCtxSwitchAddrs. Null: none.
typedef int (*HIST_CTX_PROVIDER)(HIST_CTX_SWITCH_INFO* pInfo);
void HIST_SetCtxSwitchProvider(HIST_CTX_PROVIDER provider);
// The default provider: -1 for a null record, else 0.
int HIST_LoadCtxSwitchAddrs(HIST_CTX_SWITCH_INFO* pInfo);
// Addresses that the default provider reports (the timeline's context-switch symbols, resolved); each list
// is cut to 100.
void HIST_SetCtxSwitchAddrs(const std::vector<U64>& funcAddrs, const std::vector<U64>& otherAddrs);
