/*
 * Turns batches of instruction addresses into per-level lists of function intervals and answers
 * queries on them. HIST_AddTrace cuts the pending addresses at context-switch addresses;
 * _WalkSegment replays each piece from its oldest address, _Classify names a step between two
 * functions and _Apply moves the frame stack to match. Finished frames gather in Segment,
 * _MergeSegment joins them to the front of Open, and _CommitTaskSwitch moves Open to Closed. The
 * queries read Open, then Closed, as one list. All share the single HISTORY behind H(), whose
 * function table has to be set before addresses can be matched to functions.
 */
#include "gui/trace/hist.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "symbols/elf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>

namespace {

enum
{
    FLAG_NO_FALLTHROUGH = 0x01,
    FLAG_RESERVED = 0x02,
    FLAG_HAS_TARGET = 0x04,
    FLAG_CALL = 0x08,
    FLAG_RETURN = 0x10,
    FLAG_LITERAL = 0x20,
    // The middle of levels 0 to 254: 127 levels remain for callers found later and 127 for deeper
    // calls.
    START_LEVEL = 127,
    TOP_LEVEL = 254,
};

enum TRANSITION
{
    T_NONE = 0,
    T_CALL = 1,
    T_JUMP = 2,
    T_RETURN = 3,
    T_EXC_ENTRY = 4,
    T_EXC_RETURN = 5,
    T_OUTSIDE_ENTRY = 6,
    T_OUTSIDE_RETURN = 7,
};

constexpr U64 NO_ADDR = ~U64(0);

// The loaded core support plugin.
class CPluginCore : public IHistCore
{
public:
    // Runs Core::AnalyzeInst only when the cached lookup gives a nonzero result; 0 means success
    // in both. On failure target and flags keep the caller's values.
    bool GetInstInfo(U64 addr, U64* target, U32* flags) override
    {
        CORE_INST_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (Core::GetCachedInstInfo(&info, addr) != 0 && Core::AnalyzeInst(addr, &info) != 0)
            return false;
        *target = info.Dest;
        *flags = info.Flags;
        return true;
    }
    bool IsHandler(U64 addr) override
    {
        const CORE_PLUGIN_API* api = Core::API();
        if (!api || !api->pfCheckVector)
            return false;
        U8 answer[32] = {};
        return api->pfCheckVector(addr, answer) == 0 && answer[0] != 0;
    }
    bool ReadMem(U64 addr, U32 size, U64* value) override
    {
        U8 bytes[8] = {};
        if (size == 0 || size > 8 || CORE_HostReadMem(addr, size, bytes) < 0)
            return false;
        U64 v = 0;
        for (U32 i = 0; i < size; ++i)
            v |= U64(bytes[i]) << (8 * i);
        *value = v;
        return true;
    }
    // At least 1: _BuildCallees advances by this value and would never end with 0.
    U32 GetInstAlign() override { return std::max<U32>(1, Core::GetStaticInfo().InstAlign); }
    U32 GetMaxInstLen() override { return Core::GetStaticInfo().MaxInstLen; }
    U32 GetMaxDataSize() override { return std::max<U32>(1, Core::GetStaticInfo().MaxDataItemSize); }
};

CPluginCore g_PluginCore;
IHistCore* g_Core = nullptr;
IHistCore* _Core() { return g_Core ? g_Core : &g_PluginCore; }

// All that the walk needs to resume from a point, so a plain copy serves as a snapshot. With 255
// frames a copy takes about 8 KB on a 64-bit build.
struct WALK_STATE
{
    U64 Addr, PrevAddr;
    U64 Step;
    // RetFunc is the function that the running one is expected to return to.
    I32 Func, PrevFunc, RetFunc;
    U8 SnapDepth;
    U8 Level, LowLevel, HighLevel;
    HIST_FRAME Frames[HIST_NUM_LEVELS];
};

using LEVEL_SET = std::array<std::deque<HIST_FRAME>, HIST_NUM_LEVELS>;

// Intervals pass through three sets: Segment for the piece being walked, Open for joined data that
// older pieces may still extend, Closed for data on the newer side of a task switch. Each deque
// has its oldest interval first, and Open is older than Closed.
struct HISTORY
{
    std::vector<HIST_FUNC> Funcs;
    std::vector<std::vector<I32>> Callees; // per function; empty for most
    // Segment bases: a deque keeps every base where it is while new ones are appended.
    std::deque<U64> Bases;
    LEVEL_SET Segment, Open, Closed;
    std::deque<HIST_TASK_SWITCH> TaskSwitches;
    std::vector<U32> Pending;
    HIST_CTX_SWITCH_INFO CtxInfo = {};
    HIST_CTX_PROVIDER Provider = nullptr;
    std::vector<U64> ProviderFuncAddrs, ProviderAddrs;
    WALK_STATE Walk;
    WALK_STATE Snapshots[HIST_MAX_SNAPSHOTS];
    // State before the latest step to a handler or outside address; _Apply keeps it only if that
    // step proves to be an entry.
    WALK_STATE PendingSnapshot;
    bool StopRequested = false;
    U64 Total = 0;
    U8 LowUsed = START_LEVEL, HighUsed = START_LEVEL;
    U64 PrevOldestAddr = NO_ADDR;
};

// Large walk records: kept off the stack.
std::unique_ptr<HISTORY> g_H = std::make_unique<HISTORY>();
const U64 g_ZeroBase = 0;

HISTORY& H() { return *g_H; }

bool _IsHandler(I32 f) { return f >= 0 && U32(f) < H().Funcs.size() && H().Funcs[size_t(f)].Handler; }

void _ResetWalk(WALK_STATE& w)
{
    w.Addr = w.PrevAddr = NO_ADDR;
    w.Step = 0;
    w.Func = w.PrevFunc = w.RetFunc = HIST_FUNC_NONE;
    w.SnapDepth = 0;
    w.Level = START_LEVEL;
    w.LowLevel = HIST_NO_LEVEL;
    w.HighLevel = 0;
    for (HIST_FRAME& f : w.Frames)
        f = {HIST_NO_LEVEL, HIST_FUNC_NONE, 0, 0, nullptr};
}

// Turns an offset into a history position: base 300 and offset 20 give 320.
U64 _Pos(const HIST_FRAME& f, U64 v) { return (f.pBase ? *f.pBase : 0) + v; }

const U64* _NewestBase() { return H().Bases.empty() ? &g_ZeroBase : &H().Bases.back(); }

// Needs the table sorted by start: the function before the first one beyond addr is the only
// candidate. With [0x100, 0x140) and [0x200, 0x240), 0x13E gives index 0 and 0x150 gives outside.
I32 _FindFunc(U64 addr)
{
    const std::vector<HIST_FUNC>& t = H().Funcs;
    auto it = std::upper_bound(t.begin(), t.end(), addr, [](U64 a, const HIST_FUNC& f) { return a < f.Start; });
    if (it == t.begin())
        return HIST_FUNC_OUTSIDE;
    --it;
    return addr < it->End ? I32(it - t.begin()) : HIST_FUNC_OUTSIDE;
}

U64 _AlignDown(U64 v, U32 align)
{
    // NO_ADDR has to pass unchanged, or rounding would make it look like a real address. With
    // align 2, 0x8001 becomes 0x8000.
    if ((v & 0xFFFFFFFFull) == 0xFFFFFFFFull || align <= 1)
        return v;
    return v - v % align;
}

// ---------------------------------------------------------------- frames

void _Commit(const HIST_FRAME& frame)
{
    if (frame.End <= frame.Start || frame.Level == HIST_NO_LEVEL)
        return;
    HIST_FRAME copy = frame;
    // This base is still 0 during the walk; HIST_AddTrace raises it as older segments arrive.
    copy.pBase = _NewestBase();
    H().Segment[frame.Level].push_back(copy);
}

// Opens a frame for the function now running, from the current step. At the deepest level the slot
// is overwritten instead.
void _Push()
{
    WALK_STATE& w = H().Walk;
    if (w.Level < TOP_LEVEL)
        ++w.Level;
    w.Frames[w.Level] = {w.Level, w.Func, w.Step, 0, nullptr};
}

// Closes the running frame just before the current step and goes one level out. After a jump _Push
// opens a sibling there, while a matching return resumes the frame that is still open.
void _Pop(int kind)
{
    WALK_STATE& w = H().Walk;
    HIST_FRAME& cur = w.Frames[w.Level];
    cur.End = w.Step;
    _Commit(cur);
    if (w.Level > 0)
        --w.Level;
    const bool isReturn = kind == T_RETURN || kind == T_EXC_RETURN || kind == T_OUTSIDE_RETURN;
    if (isReturn && w.Level < w.LowLevel) {
        // Out of the outermost frame seen so far: the caller has run since the segment's first step.
        if (w.Level > 0)
            --w.Level;
        // Level went out once more so that _Push lands on the caller's level. Returning from 127
        // at step 4 commits [0, 4) at 127 and opens the caller at 126 from step 0.
        _Push();
        w.Frames[w.Level].Start = 0;
        // The entry that belongs to this return lies in older addresses, so _WalkSegment is asked
        // to stop and leave the first steps for later.
        if (kind != T_RETURN)
            H().StopRequested = true;
    } else if (kind == T_RETURN && w.Func != w.RetFunc) {
        // The return landed in a function other than the expected caller, so the caller's frame
        // ends here and the actual function takes its level.
        HIST_FRAME& up = w.Frames[w.Level];
        up.End = w.Step;
        _Commit(up);
        if (w.Level > 0)
            --w.Level;
        _Push();
    }
}

I32 _CallerFunc()
{
    const WALK_STATE& w = H().Walk;
    return w.Level > 0 ? w.Frames[w.Level - 1].Func : HIST_FUNC_NONE;
}

// Moves the walk to addr without touching the frames. The level range takes in the level held
// before the step, and the snapshot is taken first so that it still names the interrupted
// instruction.
void _StepTo(U64 addr)
{
    HISTORY& h = H();
    WALK_STATE& w = h.Walk;
    const I32 f = HIST_GetFuncIndex(addr);
    if (f == HIST_FUNC_OUTSIDE || _IsHandler(f))
        h.PendingSnapshot = w;
    w.HighLevel = std::max(w.HighLevel, w.Level);
    w.LowLevel = std::min(w.LowLevel, w.Level);
    w.PrevAddr = w.Addr;
    w.PrevFunc = w.Func;
    w.Addr = addr;
    w.Func = f;
}

// ---------------------------------------------------------------- transitions

int _Classify(U64 p, U64 c, I32 fP, I32 fC, I32 fR)
{
    // Matches against the known target come first, then the expected caller, then a neighbouring
    // address, then branches without a known target. What none of these explains counts as an
    // entry.
    IHistCore* core = _Core();
    U64 target = NO_ADDR;
    U32 flags = 0;
    if (!core->GetInstInfo(p, &target, &flags)) {
        target = NO_ADDR;
        flags = 0;
    }
    if (target == 0)
        target = NO_ADDR;
    // For a jump through a literal, target is the place where the address is stored, so the real
    // target is read from there.
    if ((flags & FLAG_NO_FALLTHROUGH) && (flags & FLAG_LITERAL) && target != NO_ADDR) {
        U64 word = 0;
        target = core->ReadMem(target, core->GetMaxDataSize(), &word) ? word : NO_ADDR;
    }
    const U32 align = core->GetInstAlign();
    target = _AlignDown(target, align);
    const U64 cAligned = _AlignDown(c, align);
    // Call is tested first, so an instruction flagged as both call and return counts as a call.
    if (target == cAligned) {
        if (flags & FLAG_CALL)
            return T_CALL;
        if (flags & FLAG_RETURN)
            return T_RETURN;
        if (flags & (FLAG_HAS_TARGET | FLAG_NO_FALLTHROUGH))
            return T_JUMP;
    }
    // Arriving in the expected caller is a return even when the target is unknown; the function
    // left behind tells which kind.
    if (fC == fR && !(flags & FLAG_CALL)) {
        if (fP == HIST_FUNC_OUTSIDE)
            return T_OUTSIDE_RETURN;
        return _IsHandler(fP) ? T_EXC_RETURN : T_RETURN;
    }
    // Execution ran on into the adjacent function, as from 0x1FE to 0x200 with instructions of up
    // to 4 bytes. As a jump it stays on the same level. Handlers are excluded, since one may lie
    // right beside the interrupted code.
    const U64 distance = c > p ? c - p : p - c;
    if (distance <= core->GetMaxInstLen() && !_IsHandler(fC))
        return T_JUMP;
    if (!(flags & FLAG_RESERVED) && (flags & (FLAG_NO_FALLTHROUGH | FLAG_HAS_TARGET | FLAG_CALL | FLAG_RETURN)) &&
        target == NO_ADDR) {
        if (_IsHandler(fP) && (flags & FLAG_RETURN))
            return T_EXC_RETURN;
        if (fP == HIST_FUNC_OUTSIDE) {
            if (flags & FLAG_RETURN)
                return T_OUTSIDE_RETURN;
            if (_IsHandler(fC) && (flags & FLAG_HAS_TARGET))
                return T_JUMP;
        }
        if (_IsHandler(fC)) {
            const std::vector<I32>& callees = H().Callees[size_t(fC)];
            // A return into a handler from a function that it calls is an ordinary return, not a
            // new exception.
            if (!((flags & FLAG_RETURN) && std::find(callees.begin(), callees.end(), fP) != callees.end()))
                return T_EXC_ENTRY;
        }
        if (fC == HIST_FUNC_OUTSIDE)
            return T_OUTSIDE_ENTRY;
        if (flags & FLAG_RETURN)
            return T_RETURN;
        if (flags & FLAG_CALL)
            return T_CALL;
        if (flags & (FLAG_HAS_TARGET | FLAG_NO_FALLTHROUGH))
            return T_JUMP;
    }
    // The instruction does not lead to c, such as a branch to 0x2000 followed by distant code at
    // 0x3000, so it was interrupted.
    return fC == HIST_FUNC_OUTSIDE ? T_OUTSIDE_ENTRY : T_EXC_ENTRY;
}

// A step that stays in one function is a transition only as a recursive call or return; straight steps are
// not looked at.
int _ClassifyWithinFunction(U64 p, U64 c)
{
    IHistCore* core = _Core();
    if (c > p && c - p <= core->GetMaxInstLen())
        return T_NONE;
    U64 target = 0;
    U32 flags = 0;
    if (!core->GetInstInfo(p, &target, &flags))
        return T_NONE;
    const U32 align = core->GetInstAlign();
    if ((flags & FLAG_CALL) && target != 0 && _AlignDown(target, align) == _AlignDown(c, align))
        return T_CALL;
    if ((flags & FLAG_RETURN) && !(flags & FLAG_CALL))
        return T_RETURN;
    return T_NONE;
}

void _Apply(int kind)
{
    HISTORY& h = H();
    WALK_STATE& w = h.Walk;
    switch (kind) {
    case T_CALL:
        w.RetFunc = w.PrevFunc;
        _Push();
        break;
    case T_JUMP:
        // The new function replaces the old one on the same level. RetFunc stays, because it will
        // return to the old one's caller.
        _Pop(T_JUMP);
        _Push();
        break;
    case T_RETURN:
        _Pop(T_RETURN);
        w.RetFunc = _CallerFunc();
        break;
    case T_EXC_ENTRY:
    case T_OUTSIDE_ENTRY: {
        // The eleventh nested entry is pushed without a way back.
        const I32 ret = w.PrevFunc;
        if (w.SnapDepth < HIST_MAX_SNAPSHOTS) {
            h.Snapshots[w.SnapDepth] = h.PendingSnapshot;
            ++w.SnapDepth;
        }
        w.RetFunc = ret;
        _Push();
        break;
    }
    case T_EXC_RETURN:
    case T_OUTSIDE_RETURN:
        _Pop(kind);
        if (w.SnapDepth > 0) {
            const U8 depth = U8(w.SnapDepth - 1);
            const U64 step = w.Step;
            // This rewinds the open frames and addresses only; the handler's intervals are already
            // in Segment and survive.
            w = h.Snapshots[depth];
            // The loop in _WalkSegment adds 1 again, so the arrival is replayed against the
            // interrupted instruction. With entry at step 5 and return at step 9, Step becomes 8,
            // then 9, and address 9 is compared with address 4.
            w.Step = step - 1;
            w.SnapDepth = depth;
        }
        w.RetFunc = _CallerFunc();
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- segments

void _UpdateLevelRange()
{
    HISTORY& h = H();
    // Total grows only in the call after a walk; before it, Step has just been reset to 0.
    h.Total += h.Walk.Step;
    int low = -1, high = -1;
    for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
        if (h.Open[size_t(lvl)].empty() && h.Closed[size_t(lvl)].empty())
            continue;
        if (low < 0)
            low = lvl;
        high = lvl;
    }
    h.LowUsed = low < 0 ? U8(START_LEVEL) : U8(low);
    h.HighUsed = high < 0 ? U8(START_LEVEL) : U8(high);
}

void _CloseFrames()
{
    WALK_STATE& w = H().Walk;
    // Frames still open run to the end of the segment; the walk never reached levels further out
    // than LowLevel.
    for (int lvl = w.Level; lvl >= int(w.LowLevel) && lvl != 0; --lvl) {
        HIST_FRAME& f = w.Frames[lvl];
        f.End = w.Step;
        _Commit(f);
    }
    for (HIST_FRAME& f : w.Frames)
        f = {HIST_NO_LEVEL, HIST_FUNC_NONE, 0, 0, nullptr};
    w.RetFunc = HIST_FUNC_NONE;
}

// Moves whole deques and rewrites each Level to match its index. Intervals pushed outside levels 0
// to 254 are dropped.
void _ShiftLevels(LEVEL_SET& set, int d)
{
    if (d == 0)
        return;
    LEVEL_SET moved;
    for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
        const int to = lvl + d;
        if (to < 0 || to >= HIST_NUM_LEVELS)
            continue;
        moved[size_t(to)] = std::move(set[size_t(lvl)]);
        for (HIST_FRAME& f : moved[size_t(to)])
            f.Level = U8(to);
    }
    set = std::move(moved);
}

int _OutermostLevel(const LEVEL_SET& set)
{
    for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl)
        if (!set[size_t(lvl)].empty())
            return lvl;
    return -1;
}

// Makes intervals that span the border between the new segment and Open continuous, from the given
// level outward; n is the segment's length. Deeper levels stay as they are, since a call there
// begins or ends at the border.
void _JoinAtBoundary(int level, U64 n)
{
    HISTORY& h = H();
    U64 span = 0;
    const int outer = _OutermostLevel(h.Open);
    if (outer >= 0) {
        const std::deque<HIST_FRAME>& o = h.Open[size_t(outer)];
        span = _Pos(o.back(), o.back().End) - _Pos(o.front(), o.front().Start);
    }
    for (int lvl = std::min(level, int(TOP_LEVEL)); lvl >= 0; --lvl) {
        std::deque<HIST_FRAME>& seg = h.Segment[size_t(lvl)];
        std::deque<HIST_FRAME>& open = h.Open[size_t(lvl)];
        if (seg.empty() && open.empty())
            break;
        if (seg.empty()) {
            // Only the newer data knows this caller, so it ran through the whole segment too. Open
            // [0, 40) and 100 new steps give [0, 140) on the new base; the previous base is still
            // 0 here.
            HIST_FRAME r = open.front();
            open.pop_front();
            r.End += n;
            r.pBase = _NewestBase();
            seg.push_back(r);
        } else if (open.empty()) {
            // Only the segment knows this caller, so it covers all open data: an end of 100 and a
            // span of 40 give 140.
            seg.back().End += span;
        } else if (seg.back().Func == open.front().Func) {
            seg.back().End += open.front().End - open.front().Start;
            open.pop_front();
        }
    }
}

// Aligns the new segment's levels with the newer data and puts its intervals in front. p is the
// segment's newest address, c the oldest one merged before. After a task switch Open is empty and
// nothing is joined.
void _MergeSegment(U64 p, U64 c)
{
    HISTORY& h = H();
    const WALK_STATE& w = h.Walk;
    if (!h.Open[h.LowUsed].empty()) {
        // q becomes the deepest interval still running at the segment's end, r below the deepest
        // one already running at the start of Open. A level that ends earlier, or starts later,
        // belongs to a call away from the border.
        const HIST_FRAME* q = nullptr;
        for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
            const std::deque<HIST_FRAME>& seg = h.Segment[size_t(lvl)];
            if (seg.empty()) {
                if (q)
                    break;
                continue;
            }
            if (q && seg.back().End < q->End)
                break;
            q = &seg.back();
        }
        const HIST_FRAME* s = nullptr;
        if (q && q->Level > 0 && !h.Segment[size_t(q->Level - 1)].empty())
            s = &h.Segment[size_t(q->Level - 1)].back();
        const HIST_FRAME* r = nullptr;
        for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
            const std::deque<HIST_FRAME>& open = h.Open[size_t(lvl)];
            if (open.empty()) {
                if (r)
                    break;
                continue;
            }
            if (r && _Pos(open.front(), open.front().Start) > _Pos(*r, r->Start))
                break;
            r = &open.front();
        }
        int d = 0;
        int level = h.LowUsed;
        if (q && r) {
            level = r->Level;
            d = int(r->Level) - int(q->Level);
            // The boundary step decides the levels: the walk would have seen it as this transition.
            const int kind = q->Func != r->Func ? _Classify(p, c, q->Func, r->Func, s ? s->Func : HIST_FUNC_NONE)
                                                : _ClassifyWithinFunction(p, c);
            if (kind == T_RETURN || kind == T_EXC_RETURN || kind == T_OUTSIDE_RETURN) {
                // q returned to r and must lie one level deeper: q at 128 and r at 127 give d = -1
                // + 1 = 0.
                d += 1;
            } else if (kind == T_CALL || kind == T_EXC_ENTRY || kind == T_OUTSIDE_ENTRY) {
                // q called r and must lie one level further out, where the join then starts. With
                // both at 127, d is -1 and q moves to 126.
                d -= 1;
                level -= 1;
            }
        }
        _ShiftLevels(h.Segment, d);
        _JoinAtBoundary(level, w.Step);
    }
    for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
        std::deque<HIST_FRAME>& seg = h.Segment[size_t(lvl)];
        std::deque<HIST_FRAME>& open = h.Open[size_t(lvl)];
        // The segment is older than all of Open, so inserting in front keeps positions ascending
        // for the binary searches.
        open.insert(open.begin(), seg.begin(), seg.end());
        seg.clear();
    }
    // Puts the outermost open level back on LowUsed, so that open and closed data share display
    // level 0 and the emptiness test above works for the next segment. A first segment on levels
    // 125 to 128 moves to 127 to 130.
    const int outer = _OutermostLevel(h.Open);
    if (outer >= 0)
        _ShiftLevels(h.Open, int(h.LowUsed) - outer);
}

// Emptying Open keeps older segments from being joined across the switch.
void _CommitTaskSwitch()
{
    HISTORY& h = H();
    for (int lvl = 0; lvl < HIST_NUM_LEVELS; ++lvl) {
        std::deque<HIST_FRAME>& open = h.Open[size_t(lvl)];
        std::deque<HIST_FRAME>& closed = h.Closed[size_t(lvl)];
        closed.insert(closed.begin(), open.begin(), open.end());
        open.clear();
    }
    // The switch address is the segment's oldest instruction, hence offset 0; push_front keeps the
    // marks ascending.
    h.TaskSwitches.push_front({0, _NewestBase()});
}

// Walks the n addresses (newest first); the number of steps done when the walk stopped early, else 0.
U64 _WalkSegment(U64 n, const U32* a, bool endsAtSwitch)
{
    HISTORY& h = H();
    WALK_STATE& w = h.Walk;
    // A retry starts afresh: the stopped attempt's frames, snapshots and committed intervals are
    // discarded.
    h.StopRequested = false;
    _ResetWalk(w);
    for (WALK_STATE& s : h.Snapshots)
        _ResetWalk(s);
    _ResetWalk(h.PendingSnapshot);
    for (auto& seg : h.Segment)
        seg.clear();
    _UpdateLevelRange();
    while (w.Step < n) {
        // A segment that begins at a switch is walked to its end regardless, as older addresses
        // will not be joined to it.
        if (h.StopRequested && !endsAtSwitch)
            return w.Step;
        _StepTo(a[n - 1 - w.Step]);
        if (w.PrevAddr == NO_ADDR)
            w.Frames[w.Level] = {w.Level, w.Func, w.Step, 0, nullptr};
        else if (w.Func != w.PrevFunc)
            _Apply(_Classify(w.PrevAddr, w.Addr, w.PrevFunc, w.Func, w.RetFunc));
        else
            _Apply(_ClassifyWithinFunction(w.PrevAddr, w.Addr));
        ++w.Step;
    }
    // Takes the level after the last transition into LowLevel, which _CloseFrames reads; the
    // address itself no longer matters.
    _StepTo(a[n - 1]);
    _CloseFrames();
    _MergeSegment(a[0], h.PrevOldestAddr);
    h.PrevOldestAddr = a[n - 1];
    if (endsAtSwitch)
        _CommitTaskSwitch();
    _UpdateLevelRange();
    return 0;
}

bool _IsCtxSwitchAddr(U64 addr)
{
    const HIST_CTX_SWITCH_INFO& info = H().CtxInfo;
    for (U32 i = 0; i < info.NumFuncAddrs && i < HIST_MAX_CTX_ADDRS; ++i)
        if (info.aAddr[i] == addr)
            return true;
    for (U32 i = 0; i < info.NumAddrs && i < HIST_MAX_CTX_ADDRS; ++i)
        if (info.aAddr[HIST_MAX_CTX_ADDRS + i] == addr)
            return true;
    return false;
}

// _Classify needs callees of handlers only, so other functions keep an empty list. Each aligned
// address is tried as an instruction start, and a callee listed twice does not disturb the search.
void _BuildCallees()
{
    HISTORY& h = H();
    IHistCore* core = _Core();
    const U32 align = core->GetInstAlign();
    h.Callees.assign(h.Funcs.size(), {});
    for (size_t i = 0; i < h.Funcs.size(); ++i) {
        const HIST_FUNC& f = h.Funcs[i];
        if (!f.Handler)
            continue;
        for (U64 addr = _AlignDown(f.Start, align); addr < f.End; addr += align) {
            U64 target = 0;
            U32 flags = 0;
            if (!core->GetInstInfo(addr, &target, &flags) || !(flags & FLAG_CALL) || target == 0)
                continue;
            const I32 callee = _FindFunc(_AlignDown(target, align));
            if (callee >= 0)
                h.Callees[i].push_back(callee);
        }
    }
}

} // namespace

void HIST_SetCore(IHistCore* core) { g_Core = core; }

// HIST_Exit has to come first: it drops the intervals, whose Func values index the old table, and
// would clear the provider set below.
int HIST_InitFunctions(const std::vector<HIST_FUNC>& funcs)
{
    HIST_Exit();
    HISTORY& h = H();
    h.Funcs = funcs;
    h.Provider = HIST_LoadCtxSwitchAddrs;
    _BuildCallees();
    return 0;
}

// Unless elfContext is the loaded context in state 1 with function symbols, the table stays empty
// and every address counts as outside.
int HIST_Init(const void* elfContext)
{
    std::vector<HIST_FUNC> funcs;
    const ELF_CTX* ctx = static_cast<const ELF_CTX*>(elfContext);
    if (ctx && ctx == ELF_GetLoadedContext() && ctx->State == 1 && ctx->FuncSymIndex) {
        IHistCore* core = _Core();
        const U32 align = core->GetInstAlign();
        for (U32 i = 0; i < ctx->NumFuncSyms; ++i) {
            const I64 index = ctx->FuncSymIndex[i] - ctx->Syms;
            const ELF_SYM_HANDLE handle = ELF_MakeElfSymHandle(ctx, index);
            const U64 start = _AlignDown(ELF_GetElfSymValueRelocated(handle), align);
            const HIST_FUNC f = {I32(index), start, start + ELF_GetSymSize(handle), 0};
            funcs.push_back(f);
        }
        std::stable_sort(funcs.begin(), funcs.end(),
                         [](const HIST_FUNC& a, const HIST_FUNC& b) { return a.Start < b.Start; });
        for (HIST_FUNC& f : funcs)
            f.Handler = core->IsHandler(f.Start) ? 1 : 0;
    }
    return HIST_InitFunctions(funcs);
}

void HIST_Exit()
{
    HIST_Reset();
    HISTORY& h = H();
    h.Callees.clear();
    h.Provider = nullptr;
    h.CtxInfo = {};
    h.Funcs.clear();
}

// Drops the recorded data but keeps the function table and context-switch addresses. Bases are
// cleared after the frames and task switches that point into them.
void HIST_Reset()
{
    HISTORY& h = H();
    for (auto* set : {&h.Open, &h.Closed, &h.Segment})
        for (auto& level : *set)
            level.clear();
    h.Total = 0;
    h.LowUsed = h.HighUsed = START_LEVEL;
    _ResetWalk(h.Walk);
    h.TaskSwitches.clear();
    h.Pending.clear();
    h.Bases.clear();
    h.PrevOldestAddr = NO_ADDR;
}

U32 HIST_AddTrace(U32 numAddrs, const U32* paAddr)
{
    HISTORY& h = H();
    if (numAddrs == 0 || !paAddr)
        return 0;
    if (h.CtxInfo.NumFuncAddrs == 0 && h.CtxInfo.NumAddrs == 0 && h.Provider)
        h.Provider(&h.CtxInfo);
    h.Pending.insert(h.Pending.end(), paAddr, paAddr + numAddrs);
    const U64 count = h.Pending.size();
    U64 c = 0;
    for (U64 i = 0; i < count; ++i) {
        const bool atSwitch = _IsCtxSwitchAddr(h.Pending[i]);
        if (!atSwitch && i != count - 1)
            continue;
        U64 n = i - c + 1;
        h.Bases.push_back(0);
        for (;;) {
            // An early stop is retried without the oldest steps: 100 addresses stopped after 12
            // leave the 88 newest, and the 12 stay pending until older ones arrive.
            const U64 done = _WalkSegment(n, h.Pending.data() + c, atSwitch);
            if (done == 0)
                break;
            n -= done;
        }
        // The new segment lies before all earlier data, so every other base moves up by its length
        // and the intervals follow through their pointers.
        for (size_t b = 0; b + 1 < h.Bases.size(); ++b)
            h.Bases[b] += n;
        c += n;
    }
    h.Pending.erase(h.Pending.begin(), h.Pending.begin() + I64(c));
    // Can exceed numAddrs, since addresses left over from earlier calls are counted too.
    return U32(c);
}

// ---------------------------------------------------------------- queries

const HIST_FRAME* HIST_GetLevelItem(U8 level, I64 index)
{
    if (level == HIST_NO_LEVEL || index < 0)
        return nullptr;
    const std::deque<HIST_FRAME>& open = H().Open[level];
    const std::deque<HIST_FRAME>& closed = H().Closed[level];
    // Open comes first because it is older: with 5 open intervals, index 7 is closed[2].
    if (U64(index) < open.size())
        return &open[size_t(index)];
    index -= I64(open.size());
    return U64(index) < closed.size() ? &closed[size_t(index)] : nullptr;
}

U32 HIST_GetIntervalCount(U32 displayLevel)
{
    const U8 level = U8(displayLevel + H().LowUsed);
    if (level == HIST_NO_LEVEL)
        return 0;
    return U32(H().Open[level].size() + H().Closed[level].size());
}

int HIST_GetInterval(int displayLevel, U64 index, HIST_FRAME* pOut)
{
    const U8 level = U8(displayLevel + H().LowUsed);
    const HIST_FRAME* f = HIST_GetLevelItem(level, I64(index));
    if (!f || !pOut)
        return -1;
    *pOut = *f;
    pOut->Level = U8(displayLevel);
    pOut->Start = _Pos(*f, f->Start);
    pOut->End = _Pos(*f, f->End);
    // Start and End now include the base; with null here HIST_GetPos does not add it twice.
    pOut->pBase = nullptr;
    return 0;
}

U64 HIST_GetPos(const HIST_FRAME& frame, bool end) { return _Pos(frame, end ? frame.End : frame.Start); }

// The last interval of the deque that starts at pos or before; -1 when none.
static I64 _LastStartingAt(const std::deque<HIST_FRAME>& d, U64 pos)
{
    auto it =
        std::upper_bound(d.begin(), d.end(), pos, [](U64 p, const HIST_FRAME& f) { return p < _Pos(f, f.Start); });
    return I64(it - d.begin()) - 1;
}

// Gives the last interval that starts at pos or before, even if it has already ended. Closed is
// tried first because it holds the newer positions.
I64 HIST_FindInterval(U8 level, U64 pos)
{
    if (level == HIST_NO_LEVEL)
        return -1;
    const std::deque<HIST_FRAME>& open = H().Open[level];
    const std::deque<HIST_FRAME>& closed = H().Closed[level];
    const I64 inClosed = _LastStartingAt(closed, pos);
    if (inClosed >= 0)
        return inClosed + I64(open.size());
    return _LastStartingAt(open, pos);
}

// An interval that starts exactly at to is included. With [0, 10) and [20, 30), the range 10 to 25
// gives index 1 alone, while 10 to 15 gives -1 because first passes last.
int HIST_FindIntervals(U8 level, U64 from, U64 to, U64* pFirst, U64* pLast)
{
    if (level == HIST_NO_LEVEL)
        return -1;
    const U64 count = H().Open[level].size() + H().Closed[level].size();
    if (count == 0 || to < from)
        return -1;
    I64 first = HIST_FindInterval(level, from);
    if (first < 0)
        first = 0;
    else if (HIST_GetPos(*HIST_GetLevelItem(level, first), true) <= from)
        ++first; // ends before the range
    const I64 last = HIST_FindInterval(level, to);
    if (last < 0 || U64(first) >= count || first > last)
        return -1;
    if (pFirst)
        *pFirst = U64(first);
    if (pLast)
        *pLast = U64(last);
    return 0;
}

// Expects a copy from HIST_GetInterval, with display level and history positions. Returns -1,
// leaving the outputs alone, when the next deeper level has nothing in the range.
int HIST_GetCallStats(const HIST_FRAME* pInterval, U64* pNumCalls, U64* pTotal)
{
    if (!pInterval)
        return -1;
    const int deeper = int(pInterval->Level) + int(H().LowUsed) + 1;
    if (deeper >= HIST_NO_LEVEL)
        return -1;
    U64 first = 0, last = 0;
    if (HIST_FindIntervals(U8(deeper), pInterval->Start, pInterval->End, &first, &last) != 0)
        return -1;
    U64 total = 0;
    for (U64 i = first; i <= last; ++i) {
        const HIST_FRAME* f = HIST_GetLevelItem(U8(deeper), I64(i));
        total += f->End - f->Start;
    }
    if (pNumCalls)
        *pNumCalls = last - first + 1;
    if (pTotal)
        *pTotal = total;
    return 0;
}

I64 HIST_FindTaskSwitch(U64 pos)
{
    const std::deque<HIST_TASK_SWITCH>& t = H().TaskSwitches;
    auto it = std::upper_bound(t.begin(), t.end(), pos,
                               [](U64 p, const HIST_TASK_SWITCH& s) { return p < *s.pBase + s.Offset; });
    return I64(it - t.begin()) - 1;
}

// Tries the walk's current function before the binary search, since a step often stays inside it.
I32 HIST_GetFuncIndex(U64 addr)
{
    const HISTORY& h = H();
    const I32 cur = h.Walk.Func;
    if (cur >= 0 && U32(cur) < h.Funcs.size() && addr >= h.Funcs[size_t(cur)].Start && addr < h.Funcs[size_t(cur)].End)
        return cur;
    return _FindFunc(addr);
}

U32 HIST_GetFuncCount() { return U32(H().Funcs.size()); }

const HIST_FUNC* HIST_GetFunc(I32 index)
{
    return index >= 0 && U32(index) < H().Funcs.size() ? &H().Funcs[size_t(index)] : nullptr;
}

U32 HIST_GetTaskSwitchCount() { return U32(H().TaskSwitches.size()); }

U64 HIST_GetTaskSwitchPos(U32 index)
{
    const std::deque<HIST_TASK_SWITCH>& t = H().TaskSwitches;
    return index < t.size() ? *t[index].pBase + t[index].Offset : 0;
}

U64 HIST_GetTotal() { return H().Total; }
U8 HIST_GetLowestLevel() { return H().LowUsed; }
U8 HIST_GetHighestLevel() { return H().HighUsed; }
bool HIST_HasTaskSwitches() { return !H().TaskSwitches.empty(); }

// ---------------------------------------------------------------- context switches

void HIST_SetCtxSwitchProvider(HIST_CTX_PROVIDER provider) { H().Provider = provider; }

void HIST_SetCtxSwitchAddrs(const std::vector<U64>& funcAddrs, const std::vector<U64>& otherAddrs)
{
    H().ProviderFuncAddrs.assign(funcAddrs.begin(), funcAddrs.begin() + I64(std::min<size_t>(funcAddrs.size(), 100)));
    H().ProviderAddrs.assign(otherAddrs.begin(), otherAddrs.begin() + I64(std::min<size_t>(otherAddrs.size(), 100)));
    // Makes the next HIST_AddTrace ask the provider again.
    H().CtxInfo = {};
}

int HIST_LoadCtxSwitchAddrs(HIST_CTX_SWITCH_INFO* pInfo)
{
    if (!pInfo)
        return -1;
    *pInfo = {};
    // Entries equal to NO_ADDR leave no gap: {NO_ADDR, 0x8000} gives a count of 1 with 0x8000 in
    // slot 0.
    for (U64 a : H().ProviderFuncAddrs)
        if (a != NO_ADDR && pInfo->NumFuncAddrs < HIST_MAX_CTX_ADDRS)
            pInfo->aAddr[pInfo->NumFuncAddrs++] = a;
    for (U64 a : H().ProviderAddrs)
        if (a != NO_ADDR && pInfo->NumAddrs < HIST_MAX_CTX_ADDRS)
            pInfo->aAddr[HIST_MAX_CTX_ADDRS + pInfo->NumAddrs++] = a;
    return 0;
}
