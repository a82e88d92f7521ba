// Stepping: instruction steps, and source steps into, over and out of functions built from single steps
// judged against the symbol model's line information, with a run to a hidden breakpoint where single
// stepping would take long. Runs on the device thread.
#include "device/device.h"

#include "device/coremodule.h"
#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QMutexLocker>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <vector>

using VantleApi::VL;

namespace {

enum
{
    TAG_INLINED_SUBROUTINE = 0x1D,
};

// The probe library's single step. The device's function table does not carry it, so it is looked up in
// the library that table was loaded from.
char LibraryStep() { return VL.VANTLEARM_Step(); }

bool SameLine(const CSrcLoc& loc, U32 file, U32 line) { return loc.FileIndex == file && loc.Line == line; }

// A line-table row begins at the address, as gdb's line table has it (without the rows that repeat a loop's line).
bool StartsRow(U32 pc) { return ELFAPI_GetCachedSrcLocByAddr(pc).IsValid() && !ELFAPI_IsRepeatRowAddr(pc); }

// An enabled breakpoint of the user's at the address.
bool IsUserBreakpoint(const BP_INFO& bp) { return bp.InUse && bp.State == BP_STATE_ON; }

// The instruction at addr returns from its function.
bool IsReturnInst(U64 addr)
{
    CORE_INST_INFO info{};
    return Core::AnalyzeInst(addr, &info) == 0 && info.Len > 0 && (info.Flags & CORE_INST_FLAG_RETURN);
}

// The frames of an address, as a stop there shows them: the inline expansions that hold it from the innermost
// out (each nested in the next, as the call stack chains them), then its function. Those from the innermost on
// that are entered right at the address (at the start of their first run, or where the address before lies
// outside them) are shown as their calls: Shown is the first frame that is not. Lock held.
struct FRAMES_AT
{
    std::vector<ELF_SYM_HANDLE> Chain;
    size_t Shown = 0;
    bool IsInline(size_t i) const { return i + 1 < Chain.size(); }
};

bool EntersAt(ELF_SYM_HANDLE expansion, U32 addr)
{
    if (ELFAPI_GetAddrRange(expansion).Addr == addr)
        return true;
    const CAddrRange run = ELFAPI_GetAddrRangeAt(expansion, addr - 1);
    return !(addr - 1 >= run.Addr && addr - 1 < run.GetEnd());
}

FRAMES_AT FramesAt(U32 addr)
{
    FRAMES_AT f;
    ELF_SYM_HANDLE h = ELFAPI_GetFuncByAddr(addr, false);
    // Bounded: a damaged nesting must not loop.
    for (int depth = 0; h && ELFAPI_GetSymTag(h) == TAG_INLINED_SUBROUTINE && depth < 64; ++depth) {
        f.Chain.push_back(h);
        h = ELFAPI_GetInlineCaller(h);
    }
    f.Chain.push_back(ELFAPI_GetFuncByAddr(addr, true));
    while (f.IsInline(f.Shown) && EntersAt(f.Chain[f.Shown], addr))
        ++f.Shown;
    return f;
}

// How a source step judges an address it arrived at, after calls of other functions have been dealt with.
enum
{
    LINE_GO_ON,
    LINE_NEW,               // the first statement of another line
    LINE_INLINE_ENTERED,    // into inlined code: a step into ends there, in the inline frame or at its call
    LINE_INLINE_CALL,       // at an inline expansion's entry whose call is on another line
    LINE_INLINE_STEPPED_IN, // a step into at an expansion's entry called on its own line: ends inside it
};

const char* LineEndText(int why)
{
    static const char* const texts[] = {nullptr, "PC is on a new source line", "Inline function was entered",
                                        "PC is on a new source line", "Inline function was entered"};
    return texts[why];
}

// The step range of the row that holds addr: from its start to the next row. Lock held.
void SetRowRange(CDevice::LINE_STEP& s, U32 addr)
{
    I64 row = StartsRow(addr) ? I64(addr) : ELFAPI_GetPrevLineTableAddr(addr);
    while (row >= 0 && !StartsRow(U32(row)))
        row = ELFAPI_GetPrevLineTableAddr(U32(row));
    I64 next = ELFAPI_GetNextLineTableAddr(addr);
    while (next >= 0 && !StartsRow(U32(next)))
        next = ELFAPI_GetNextLineTableAddr(U32(next));
    s.RangeStart = U64(row);
    s.RangeEnd = next > I64(addr) ? U64(next) : U64(addr) + 1;
}

// The step's line state at the start address: frame 0 as the stop shows it (the innermost frame there, or with
// hidden inline frames their caller on the call line), the row that holds the address. Lock held.
CDevice::LINE_STEP LinesAt(U32 addr, int hidden)
{
    CDevice::LINE_STEP s;
    const FRAMES_AT at = FramesAt(addr);
    hidden = std::clamp<int>(hidden, 0, int(at.Shown));
    s.Frame = at.Chain[size_t(hidden)];
    const CSrcLoc line = ELFAPI_GetLineTableSrcLocByAddr(addr);
    s.HasLine = line.IsValid();
    s.File = line.FileIndex;
    s.Line = line.Line;
    s.RangeStart = s.RangeEnd = addr;
    if (s.HasLine)
        SetRowRange(s, addr);
    if (hidden > 0) {
        const CSrcLoc call = ELFAPI_GetCallSiteSrcLoc(at.Chain[size_t(hidden) - 1]);
        if (call.IsValid()) {
            s.HasLine = true;
            s.File = call.FileIndex;
            s.Line = call.Line;
        }
    }
    return s;
}

// The decision at an address a source step arrived at without a call, as gdb's next (into false) and step
// take it: inside the row being stepped the step goes on; an inline expansion entered right there is shown as
// its call, which ends a step over on another line than the step's (else the step goes over it) and a step
// into (inside the expansion when the call is on the step's line); deeper inlined code is gone through by a
// step over and ends a step into; the start of a row of another line ends the step where it is a statement,
// else the step goes on (without the line of the frame it left, when it left one); in the middle of a row the
// step goes on on that row's line, in its frame. Lock held.
int LineStepDecide(CDevice::LINE_STEP& s, U32 addr, bool into)
{
    if (addr >= s.RangeStart && addr < s.RangeEnd)
        return LINE_GO_ON;
    const FRAMES_AT at = FramesAt(addr);
    const ELF_SYM_HANDLE frame = at.Chain[at.Shown];
    if (frame == s.Frame && at.Shown > 0) {
        const CSrcLoc call = ELFAPI_GetCallSiteSrcLoc(at.Chain[at.Shown - 1]);
        const bool sameLine = s.HasLine && SameLine(call, s.File, s.Line);
        if (into)
            return sameLine ? LINE_INLINE_STEPPED_IN : LINE_INLINE_ENTERED;
        return sameLine ? LINE_GO_ON : LINE_INLINE_CALL;
    }
    if (at.IsInline(at.Shown) && frame != s.Frame)
        for (size_t j = at.Shown + 1; j < at.Chain.size(); ++j) {
            if (at.Chain[j] == s.Frame)
                return into ? LINE_INLINE_ENTERED : LINE_GO_ON;
            if (!at.IsInline(j))
                break;
        }
    const CSrcLoc line = ELFAPI_GetLineTableSrcLocByAddr(addr);
    if (!line.IsValid())
        return LINE_GO_ON;
    const bool rowStart = StartsRow(addr);
    bool keepFrame = false, dropLine = false;
    if (rowStart && !(s.HasLine && SameLine(line, s.File, s.Line))) {
        if (ELFAPI_IsStmtRowAddr(addr))
            return LINE_NEW;
        if (frame == s.Frame)
            keepFrame = true;
        else
            dropLine = true;
    }
    SetRowRange(s, addr);
    if (!keepFrame) {
        s.Frame = frame;
        s.HasLine = !dropLine;
        s.File = line.FileIndex;
        s.Line = line.Line;
    }
    return LINE_GO_ON;
}

bool ReadPCSP(U64* pc, U64* sp)
{
    IDeviceCore* core = DeviceHooks::GetCore();
    return core->ReadPC(pc) == 0 && core->ReadSP(sp) == 0;
}

// The instruction at addr moves control elsewhere by a call (and did so when the next PC is not the
// following instruction).
bool IsCallInst(U64 addr)
{
    CORE_INST_INFO info{};
    return Core::AnalyzeInst(addr, &info) == 0 && info.Len > 0 && (info.Flags & CORE_INST_FLAG_CALL);
}

// The instruction at addr may move control elsewhere without a call.
bool IsJumpInst(U64 addr)
{
    CORE_INST_INFO info{};
    return Core::AnalyzeInst(addr, &info) == 0 && info.Len > 0 && !(info.Flags & CORE_INST_FLAG_CALL) &&
           (info.Flags & (CORE_INST_FLAG_NO_FALLTHROUGH | CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_MAY_BRANCH));
}

// A branch to itself: stepping it leaves the PC where it was.
bool IsSelfBranch(U64 addr)
{
    CORE_INST_INFO info{};
    return Core::AnalyzeInst(addr, &info) == 0 && (info.Flags & CORE_INST_FLAG_DEST_VALID) && info.Dest == addr;
}

// What ends a straight line of instructions: any transfer of control (taken or not), an exception raised on
// purpose, a breakpoint instruction, conditional execution.
constexpr U32 kLeavesStraightLine = CORE_INST_FLAG_NO_FALLTHROUGH | CORE_INST_FLAG_HAS_TARGET | CORE_INST_FLAG_CALL |
                                    CORE_INST_FLAG_RETURN | CORE_INST_FLAG_DEST_VALID | CORE_INST_FLAG_STEP_OVER |
                                    CORE_INST_FLAG_MAY_BRANCH | CORE_INST_FLAG_CONDITIONAL | CORE_INST_FLAG_EXCEPTION;

// A run to a hidden breakpoint costs about as many target round trips as two instruction steps.
constexpr int kMinStraightRun = 3;
constexpr size_t kMaxStraightRun = 256;

// The addresses a straight line of instructions from pc reaches, each where the instruction before it has
// run; the last is that of the instruction that ends the line (or where the look stopped).
std::vector<U32> StraightLine(U64 pc, size_t max)
{
    std::vector<U32> reached;
    for (U64 a = pc; reached.size() < max;) {
        CORE_INST_INFO info{};
        if (Core::AnalyzeInst(a, &info) != 0 || info.Len <= 0 || (info.Flags & kLeavesStraightLine))
            break;
        a += static_cast<U64>(info.Len);
        reached.push_back(static_cast<U32>(a));
    }
    return reached;
}

// Why a step into ends at an address its single steps arrived at.
enum
{
    INTO_GO_ON,
    INTO_BREAKPOINT,
    INTO_CIRCULAR,
    INTO_NEW_LINE,
    INTO_UNKNOWN_FUNC,
    INTO_NO_LINE_INFO,
    INTO_DATA_BREAKPOINT,
    INTO_INLINE,
    INTO_STOPPED,
};

const char* IntoEndText(int why)
{
    static const char* const texts[] = {nullptr,
                                        "User breakpoint hit",
                                        "Circular step sequence encountered",
                                        "PC is on a new source line",
                                        "Unknown function was entered",
                                        "Function was entered that has no source line info",
                                        "Data breakpoint hit",
                                        "Inline function was entered",
                                        nullptr};
    return texts[why];
}

} // namespace

// ---- single instructions ----

int CDevice::StepInstBasic()
{
    if (!m_Connected.load())
        return -1;
    if (ServeHeldFileIO(false))
        return -1; // the call waits for console input: no step until it is answered
    m_HiddenInlinePC.store(U64(-1));
    const int answer = LibraryStep();
    // An instruction that ran an access a data breakpoint watches ends the step it belongs to, as a breakpoint
    // would.
    if (answer == 0 && _TakeDataBreakpointHit())
        m_StepDataHit.store(true);
    m_RetAddr.store(0);
    m_RetAddrInvalid.store(1);
    m_TraceReadSinceHalt.store(true);
    if (answer != 0 && m_Connected.load()) {
        const int halted = VL.VANTLEARM_IsHalted();
        if (halted < 0) {
            OnInvalidHaltStatus();
        } else if (halted == 0 && !m_RunningKnown.load() && m_Connected.load() && !m_HaltSeqActive.load()) {
            m_RunningKnown.store(true);
            m_Halted.store(false);
            m_HaltReported.store(false);
            PostSyntheticJobCompletion(JT_CONTINUE, JOB_STATUS_DONE, 0, 0, 0);
        }
    }
    return answer;
}

int CDevice::_StepAndRead(U64* pc, U64* sp)
{
    // A simulator may report a step done right after a halt at a breakpoint without having run the
    // instruction; the PC tells, unless the instruction branches to itself.
    const U64 before = *pc;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StepInstBasic() != 0 || !ReadPCSP(pc, sp))
            return -1;
        if (*pc != before || IsSelfBranch(before))
            break;
    }
    return 0;
}

int CDevice::StepInst()
{
    if (!_CanStep())
        return -1;
    _ForgetDataBreakpointHit();
    m_StepDataHit.store(false);
    m_StepAtBreakpoint.store(false);
    U64 pc = 0, sp = 0;
    if (!ReadPCSP(&pc, &sp) || _StepAndRead(&pc, &sp) != 0)
        return -1;
    SetTargetExecState(0, 0);
    CheckHandleSemihostingIRQ(m_PC.load(), false);
    return 0;
}

int CDevice::StepInstAsync()
{
    DeviceEventPosting().PostAboutToStep();
    DEVICE_JOB job = {};
    job.Type = JT_STEP_INST;
    return ScheduleJob(&job) < 0 ? -1 : 0;
}

int CDevice::StepOutAsync()
{
    DeviceEventPosting().PostAboutToStep();
    DEVICE_JOB job = {};
    job.Type = JT_STEP_OUT;
    return ScheduleJob(&job) < 0 ? -1 : 0;
}

// ---- helpers ----

void CDevice::_InitStepContext()
{
    STEP_CONTEXT& c = m_StepCtx;
    c.StartPC = m_PC.load();
    c.StartSP = m_SP.load();
    c.StartRetAddr = m_RetAddr.load();
    c.State0 = m_ExecState0.load();
    c.State1 = m_ExecState1.load();
    c.RetAddrInvalid = m_RetAddrInvalid.load();
    c.SrcFile = static_cast<U32>(m_SrcFile.load());
    c.SrcLine = static_cast<U32>(m_SrcLine.load());
    c.SrcZero[0] = c.SrcZero[1] = 0;
    QMutexLocker lock(&SymModelLock);
    // Inlined code is its function's own: only a call enters another function.
    c.Func = ELFAPI_GetFuncByAddr(static_cast<U32>(c.StartPC), true);
    c.RetFunc = c.RetAddrInvalid == 0 ? ELFAPI_GetFuncByAddr(static_cast<U32>(c.StartRetAddr), true) : 0;
    c.Lines = LinesAt(static_cast<U32>(c.StartPC), _HiddenInlineDepth());
    c.AtInlineCall = _HiddenInlineDepth() > 0;
    c.Count = 0;
    c.CallSP = 0;
    c.RunCFA = 0;
    c.InlineOut = false;
    c.OutOf = 0;
}

U32 CDevice::_GetInstSize(U64 addr)
{
    CORE_INST_INFO info{};
    if (Core::GetCachedInstInfo(&info, addr) == 0 && info.Len > 0)
        return static_cast<U32>(info.Len);
    if (Core::AnalyzeInst(addr, &info) == 0 && info.Len > 0)
        return static_cast<U32>(info.Len);
    return 0;
}

int CDevice::_GetNextLineAddr(U64 pc, bool arrived, LINE_STEP& lines, U64* out)
{
    if (!lines.HasLine)
        return -1;
    I64 addr = -1;
    CAddrRange func;
    {
        QMutexLocker lock(&SymModelLock);
        addr = ELFAPI_GetAddrBySrcLoc(ELFAPI_GetNextCodeSrcLoc(CSrcLoc(lines.File, lines.Line)));
        const CAddrRange code = ELFAPI_GetCodeRange();
        if (addr < 0 || static_cast<U64>(addr) < code.Addr || static_cast<U64>(addr) >= code.GetEnd() ||
            static_cast<U64>(addr) <= pc)
            return -1;
        if (ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false) != ELFAPI_GetFuncByAddr(static_cast<U32>(addr), false))
            return -1;
        func = ELFAPI_GetAddrRange(ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true));
    }
    // The core module is asked without the symbol model's lock held. Code it has not analysed would pass
    // the straight-line check unseen, so the start must be a known instruction.
    if (!Core::IsInstAddr(pc) || !Core::IsStraightLineRange(pc, static_cast<U64>(addr)))
        return -1;
    // A call of the function itself on the way would reach the address in a deeper frame first; single
    // steps see the recursion instead.
    std::vector<U64> way;
    for (U64 a = pc; a < static_cast<U64>(addr);) {
        CORE_INST_INFO info{};
        if (Core::AnalyzeInst(a, &info) != 0 || info.Len <= 0)
            return -1;
        if ((info.Flags & CORE_INST_FLAG_CALL) && (info.Flags & CORE_INST_FLAG_DEST_VALID) && info.Dest >= func.Addr &&
            info.Dest < func.GetEnd())
            return -1;
        if (a != pc || !arrived)
            way.push_back(a);
        a += static_cast<U64>(info.Len);
    }
    // The next line by number need not be where the code goes on (optimised code mixes lines, and inlined code
    // comes between): the step must go on at every address on the way, and no breakpoint be there.
    LINE_STEP arrival = lines;
    QMutexLocker lock(&SymModelLock);
    for (U64 a : way)
        if (IsUserBreakpoint(GetBPInfo(static_cast<U32>(a))) ||
            LineStepDecide(arrival, static_cast<U32>(a), false) != LINE_GO_ON)
            return -1;
    lines = arrival;
    *out = static_cast<U64>(addr);
    return 0;
}

int CDevice::_RunToForStep(U64 addr, int reason)
{
    m_HiddenBPReason.store(reason);
    if (RunTo(addr) == 1)
        return 1;
    // A reason left behind would be taken for the next run-to's own.
    m_HiddenBPReason.store(0);
    return -1;
}

// The CFA of the frame that runs at pc with the stack pointer sp, by the program's call frame information (the SP or
// a frame pointer, plus an offset); 0 when it does not tell.
U64 CDevice::_FrameCFA(U64 pc, U64 sp)
{
    ELF_SYM_LOC rules[16] = {};
    const int cfaColumn = ELF_SpRegister;
    if (cfaColumn < 0 || cfaColumn >= 16 ||
        ELFAPI_GetCFIRegRules(static_cast<U32>(pc), cfaColumn + 1, rules) <= cfaColumn)
        return 0;
    const ELF_SYM_LOC& rule = rules[cfaColumn];
    const ELF_SYM_LOC_PIECE& p = rule.Pieces[0];
    if (rule.NumPieces != 1 || p.Kind != ELF_LOC_REG_VALUE)
        return 0;
    U64 base = sp;
    if (p.Reg != cfaColumn) {
        int reg = -1;
        {
            const DeviceHooks::CCorePluginUse api;
            reg = api && api->pfMapReg ? api->pfMapReg(static_cast<U32>(p.Reg)) : -1;
        }
        if (reg < 0 || ReadReg(static_cast<U32>(reg), 0, &base) != 0)
            return 0;
    }
    return static_cast<U32>(base + static_cast<U64>(static_cast<I64>(p.Offset)));
}

// A step's run halted at its hidden breakpoint in a deeper frame than the one it waits for: the return of a deeper
// call of the same code (its SP below the call's), or a frame whose CFA lies below the one the run started in.
bool CDevice::_HaltedInDeeperFrame(U64 pc, U64 sp)
{
    const STEP_CONTEXT& c = m_StepCtx;
    if (c.CallSP != 0 && sp < c.CallSP)
        return true;
    if (c.RunCFA == 0)
        return false;
    const U64 cfa = _FrameCFA(pc, sp);
    return cfa != 0 && cfa < c.RunCFA;
}

void CDevice::_FinishSrcStep(int hidden)
{
    SetTargetExecState(0, 0);
    // A step into that came to an expansion called on its own line shows that expansion entered.
    if (hidden == kHideAsStop && m_StepJobType.load() == JT_STEP_INTO && m_Into.EnterOne)
        hidden = kHideOneFewer;
    if (!DeviceHooks::GetSymbols())
        _SetHiddenInline(m_PC.load(), hidden);
    CheckHandleSemihostingIRQ(m_PC.load(), false);
    m_SrcStepInProgress.store(false);
}

void CDevice::_SetHiddenInline(U64 pc, int depth)
{
    QMutexLocker lock(&SymModelLock);
    const FRAMES_AT at = FramesAt(static_cast<U32>(pc));
    const int entered = static_cast<int>(at.Shown);
    // gdb shows a stop at a user breakpoint in the innermost frame there.
    if (depth == kHideAsStop)
        depth = IsUserBreakpoint(GetBPInfo(static_cast<U32>(pc))) ? 0 : entered;
    else if (depth == kHideOneFewer)
        depth = entered - 1;
    depth = std::clamp(depth, 0, entered);
    m_HiddenInlineDepth.store(depth);
    m_HiddenInlineCallee.store(depth > 0 ? at.Chain[size_t(depth) - 1] : 0);
    m_HiddenInlinePC.store(pc);
    if (depth == 0)
        return;
    const CSrcLoc call = ELFAPI_GetCallSiteSrcLoc(at.Chain[size_t(depth) - 1]);
    if (call.IsValid()) {
        m_SrcFile.store(call.FileIndex);
        m_SrcLine.store(call.Line);
    }
    const ELF_SYM_HANDLE shown = at.Chain[size_t(depth)];
    const CAddrRange range = ELFAPI_GetAddrRangeAt(shown, static_cast<U32>(pc));
    m_Func.store(shown);
    m_FuncStart.store(range.Addr);
    m_FuncEnd.store(range.GetEnd());
}

// ---- step into ----

// The decision after a single step of a step into arrived at pc; the symbol model's lock is held.
int CDevice::_IntoDecide(INTO_STATE& s, U64 pc, bool breakpoints)
{
    const U32 pc32 = static_cast<U32>(pc);
    if (breakpoints && (pc != s.StartPC || s.Index > 1) && IsUserBreakpoint(GetBPInfo(pc32)))
        return INTO_BREAKPOINT;
    if (std::find(m_IntoHistory, m_IntoHistory + s.Index, pc) != m_IntoHistory + s.Index)
        return INTO_CIRCULAR;
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc32, false);
    const ELF_SYM_HANDLE outer = ELFAPI_GetFuncByAddr(pc32, true);
    if (s.BodyAddr != 0) {
        // Stepping through the prologue of the function entered: its lines do not end the step, its body does.
        if (pc >= s.BodyStart && pc < s.BodyAddr && outer == s.BodyFunc)
            return m_Stop.load() ? INTO_STOPPED : INTO_GO_ON;
        const bool body = pc == s.BodyAddr;
        s.BodyAddr = 0;
        if (body)
            return INTO_NEW_LINE;
    }
    const int line = LineStepDecide(s.Lines, pc32, true);
    if (line == LINE_NEW) {
        // A function entered at its first instruction: the step ends where its body starts, with the
        // arguments in place (as gdb's step does), not on the line of its opening brace.
        const CAddrRange range = ELFAPI_GetAddrRange(outer);
        const I64 body = outer != 0 && range.Addr == pc32 ? ELFAPI_GetFuncBodyAddr(outer, true) : -1;
        if (body > static_cast<I64>(pc) && !m_Stop.load()) {
            s.BodyFunc = outer;
            s.BodyStart = pc;
            s.BodyAddr = static_cast<U64>(body);
            return INTO_GO_ON;
        }
        return INTO_NEW_LINE;
    }
    if (line != LINE_GO_ON) {
        s.EnterOne = line == LINE_INLINE_STEPPED_IN;
        return INTO_INLINE;
    }
    if (func == 0 && s.StartFunc != 0)
        return INTO_UNKNOWN_FUNC;
    if (!ELFAPI_RangeHasSrcLoc(ELFAPI_GetAddrRange(func)))
        return INTO_NO_LINE_INFO;
    return m_Stop.load() ? INTO_STOPPED : INTO_GO_ON;
}

// Where the single steps from s would run in a straight line for at least kMinStraightRun instructions,
// the target runs there at once instead of taking two round trips per instruction: up to the instruction
// that ends the line, the first address whose decision ends the step, or short of a user breakpoint (a
// halt there is the breakpoint's, not the step's). The decisions on the way are taken as the single
// steps would take them, and the one at the end is taken at the halt there. 1 when the run was started.
int CDevice::_IntoRunAhead(const INTO_STATE& from)
{
    const INTO_STATE s = from; // from is m_Into itself
    if (m_Stop.load() || s.Index >= STEP_MAX_COUNT)
        return 0;
    // The core module is asked without the symbol model's lock held.
    const std::vector<U32> reached =
        StraightLine(s.PC, std::min<size_t>(kMaxStraightRun, static_cast<size_t>(STEP_MAX_COUNT - s.Index)));
    if (reached.size() < static_cast<size_t>(kMinStraightRun))
        return 0;
    INTO_STATE cur = s, arrival = s; // arrival: the state on arrival at the target, before its decision
    size_t target = 0;               // instructions run
    {
        QMutexLocker lock(&SymModelLock);
        for (size_t j = 1; j <= reached.size(); ++j) {
            m_IntoHistory[cur.Index] = j == 1 ? s.PC : reached[j - 2];
            ++cur.Index;
            ++cur.Count;
            const U32 a = reached[j - 1];
            const BP_INFO bp = GetBPInfo(a);
            if (IsUserBreakpoint(bp))
                break;
            arrival = cur;
            target = j;
            if (j == reached.size() || _IntoDecide(cur, a) != INTO_GO_ON)
                break;
        }
    }
    if (target < static_cast<size_t>(kMinStraightRun))
        return 0;
    m_Into = arrival;
    m_Into.PC = reached[target - 1];
    // A run of a few instructions inside the step: resumed here rather than as a job, so that the windows are
    // not told of a resume (each would react to it) before the step's own completion.
    m_HiddenBPReason.store(JT_STEP_INTO);
    if (_SetRunToBreakpoint(m_Into.PC) == 0) {
        if (Continue() == 0 && !m_Halted.load()) {
            Wake(); // the device loop looks for the halt soon, from whichever thread the step came
            return 1;
        }
        _ClearHiddenBreakpoints();
        _RestoreRunToSaved();
    }
    m_HiddenBPReason.store(0);
    m_Into = s;
    return 0;
}

// The single steps of a step into from m_Into, unless the decision on arrival there (why) ended it; 1 when
// they went on by a run to a hidden breakpoint (the halt there goes on with them), 0 when the step ended.
int CDevice::StepIntoSimple(int why)
{
    INTO_STATE& s = m_Into;
    U64 sp = 0;
    while (s.Index < STEP_MAX_COUNT && why == INTO_GO_ON) {
        if (_IntoRunAhead(s) == 1)
            return 1;
        m_IntoHistory[s.Index] = s.PC;
        if (_StepAndRead(&s.PC, &sp) != 0)
            break;
        ++s.Index;
        ++s.Count;
        if (m_StepDataHit.load()) {
            why = INTO_DATA_BREAKPOINT;
            break;
        }
        QMutexLocker lock(&SymModelLock);
        why = _IntoDecide(s, s.PC);
    }
    LogDebugMsg(PRINTF_Static("Stepped %d machine instruction(s)", s.Count));
    m_PC.store(s.PC);
    m_ExecState1.store(0);
    if (why == INTO_BREAKPOINT)
        return _StepAtUserBreakpoint(s.PC, STEP_LOOP_INTO) ? 1 : 0;
    if (IntoEndText(why))
        LogDebugMsg(IntoEndText(why));
    return 0;
}

int CDevice::StepInto()
{
    if (!_CanStep())
        return -1;
    LogDebugMsg("-------------------- Step Into -------------------------");
    m_SrcStepInProgress.store(true);
    _ForgetDataBreakpointHit();
    m_StepDataHit.store(false);
    m_StepAtBreakpoint.store(false);
    m_StepJobType.store(JT_STEP_INTO);
    INTO_STATE& s = m_Into;
    s = INTO_STATE{};
    s.PC = s.StartPC = m_PC.load();
    const int hidden = _HiddenInlineDepth();
    if (hidden > 0) {
        // At the call of a hidden inline frame: the step enters it where the PC is.
        LogDebugMsg("Inline function was entered");
        _FinishSrcStep(hidden - 1);
        return 0;
    }
    {
        QMutexLocker lock(&SymModelLock);
        s.Lines = LinesAt(static_cast<U32>(s.PC), 0);
        s.StartFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(s.PC), false);
    }
    if (StepIntoSimple() == 1)
        return 1;
    _FinishSrcStep();
    return 0;
}

// ---- step over ----

int CDevice::StepOverSimple(I32 maxSteps)
{
    STEP_CONTEXT& c = m_StepCtx;
    U64 pc = m_PC.load(), sp = m_SP.load(), retAddr = 0;
    int result = -1;
    for (;;) {
        if (c.Count >= STEP_MAX_COUNT) {
            result = -1;
            break;
        }
        c.History[c.Count] = pc;
        c.PrevPC = pc;
        c.PrevSP = sp;
        // Counted once done: a step the target refused is no instruction stepped.
        if (_StepAndRead(&pc, &sp) != 0) {
            result = -1;
            break;
        }
        ++c.Count;
        if (m_StepDataHit.load()) {
            LogDebugMsg("Data breakpoint hit");
            result = 0;
            break;
        }
        result = _StepOverArrive(c.PrevPC, c.PrevSP, pc, sp, true, &retAddr);
        if (result != STEP_OVER_GO_ON)
            break;
        if (static_cast<I32>(c.Count) >= maxSteps) {
            LogDebugMsg("Maximum step count reached");
            result = 3;
            break;
        }
        if (m_Stop.load() || c.Count > STEP_MAX_COUNT) {
            result = -1;
            break;
        }
    }
    return _StepOverEnd(result, pc, sp, retAddr);
}

// The decision of a step over at the address pc that a single step from prevPC arrived at: one of StepOverSimple's
// results, STEP_OVER_GO_ON when the steps go on (breakpoints: whether an enabled breakpoint there ends them).
int CDevice::_StepOverArrive(U64 prevPC, U64 prevSP, U64 pc, U64 sp, bool breakpoints, U64* retAddr)
{
    STEP_CONTEXT& c = m_StepCtx;
    const U32 pc32 = static_cast<U32>(pc);
    // A call of the start function itself (recursion) enters a function just as a call of another does; a
    // return from a function without a stack frame of its own leaves the stack where it was.
    const U32 prevSize = _GetInstSize(prevPC);
    const bool called = IsCallInst(prevPC) && pc != prevPC + prevSize;
    const bool returned = IsReturnInst(prevPC);
    const bool jumped = !called && IsJumpInst(prevPC);
    QMutexLocker lock(&SymModelLock);
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc32, true);
    // A call enters a function also after the step has returned to a caller of its start (the stack is then above
    // the start's). A branch into another function with the stack as it was is a tail call, no entry: the callee
    // returns to the caller's caller, so the step goes on in it as in code it returned to (gdb's next stops at
    // the callee's first line).
    const bool tailCall = jumped && sp == prevSP;
    const bool entered =
        func != 0 && !returned && (called || ((func != c.Func && func != c.RetFunc) && sp <= c.StartSP && !tailCall));
    // The start PC's breakpoint counts once the step has left it (a loop brought it back).
    if (breakpoints && (pc != c.StartPC || c.Count > 1) && IsUserBreakpoint(GetBPInfo(pc32)))
        return STEP_OVER_AWAITS;
    // A step out of an inline expansion goes on through the turns of a loop inside it.
    const CAddrRange outOf = c.OutOf != 0 ? ELFAPI_GetAddrRangeAt(c.OutOf, pc32) : CAddrRange();
    const bool inOutOf = pc32 >= outOf.Addr && pc32 < outOf.GetEnd();
    const U32 seen = std::min<U32>(c.Count, STEP_MAX_COUNT);
    if (!inOutOf && std::find(c.History, c.History + seen, pc) != c.History + seen) {
        LogDebugMsg("Circular step sequence encountered");
        return 2;
    }
    if (entered) {
        *retAddr = prevPC + prevSize;
        c.CallSP = prevSP;
        LogDebugMsg("Function was entered");
        return 1;
    }
    if (const int line = LineStepDecide(c.Lines, pc32, false); line != LINE_GO_ON) {
        LogDebugMsg(LineEndText(line));
        return 0;
    }
    if (func == 0 && c.Func != 0) {
        *retAddr = prevPC + prevSize;
        c.CallSP = prevSP;
        LogDebugMsg("Unknown function was entered");
        return 1;
    }
    const U64 funcStart = m_FuncStart.load(), funcEnd = m_FuncEnd.load();
    if (funcStart != U64(-1) && funcEnd > funcStart &&
        !ELFAPI_RangeHasSrcLoc(CAddrRange(static_cast<U32>(funcStart), static_cast<U32>(funcEnd - funcStart)))) {
        LogDebugMsg("Function was entered that has no source line info");
        return 0;
    }
    return STEP_OVER_GO_ON;
}

// The end of a step over's single steps at pc: the execution state, and for an enabled breakpoint there its hit,
// taken as a run's halt there takes it (STEP_OVER_AWAITS while its condition's answer is awaited, else 0).
int CDevice::_StepOverEnd(int result, U64 pc, U64 sp, U64 retAddr)
{
    LogDebugMsg(PRINTF_Static("Stepped a total of %d machine instruction(s)", static_cast<int>(m_StepCtx.Count)));
    if (result == 1) {
        const U32 align = std::max<U32>(1, Core::GetStaticInfo().InstAlign);
        if (retAddr != 0xFFFFFFFFu)
            retAddr -= retAddr % align;
        m_RetAddr.store(retAddr);
        m_RetAddrInvalid.store(0);
    }
    m_PC.store(pc);
    m_SP.store(sp);
    m_ExecState0.store(0);
    m_ExecState1.store(0);
    if (result == STEP_OVER_AWAITS)
        return _StepAtUserBreakpoint(pc, STEP_LOOP_OVER) ? STEP_OVER_AWAITS : 0;
    return result;
}

int CDevice::StepOver(U8 initContext)
{
    if (!_CanStep())
        return -1;
    LogDebugMsg("-------------------- Step Over -------------------------");
    m_SrcStepInProgress.store(true);
    if (initContext) {
        m_StepJobType.store(JT_STEP_OVER);
        _InitStepContext();
        _ForgetDataBreakpointHit();
        m_StepDataHit.store(false);
        m_StepAtBreakpoint.store(false);
    }
    return _StepOverFromContext();
}

// The single steps and runs of a step over from the step context (also those of a step out of an inline
// frame): 1 when they go on through a hidden breakpoint, 0 when the step ended.
int CDevice::_StepOverFromContext(int r)
{
    STEP_CONTEXT& c = m_StepCtx;
    const int reason = c.InlineOut ? JT_STEP_OUT : JT_STEP_OVER;
    if (r == STEP_OVER_NOT_STEPPED)
        r = StepOverSimple(2);
    if (r == STEP_OVER_AWAITS)
        return 1;
    U64 addr = 0;
    // Where a function was entered, the way goes on at its return address, which the steps have yet to reach;
    // unless the function called itself, whose deeper frame would reach the address first.
    bool entered = r == 1 && m_RetAddrInvalid.load() == 0;
    if (entered) {
        QMutexLocker lock(&SymModelLock);
        entered = ELFAPI_GetFuncByAddr(static_cast<U32>(m_PC.load()), true) !=
                  ELFAPI_GetFuncByAddr(static_cast<U32>(m_RetAddr.load()), true);
    }
    if ((r == 3 || entered) &&
        _GetNextLineAddr(entered ? m_RetAddr.load() : m_PC.load(), !entered, c.Lines, &addr) == 0) {
        // A call on the way may come back to the address in a deeper frame first (a recursion through another
        // function): the run ends in the frame it starts in, the caller's after an entered call.
        c.RunCFA = entered ? _FrameCFA(m_RetAddr.load(), c.CallSP) : _FrameCFA(m_PC.load(), m_SP.load());
        c.CallSP = 0;
        if (_RunToForStep(addr, reason) == 1)
            return 1;
    }
    if (r == 3)
        r = StepOverSimple(STEP_MAX_COUNT);
    if (r == STEP_OVER_AWAITS)
        return 1;
    DeviceEventPosting().PostStatusMsg("CPU halted");
    const U64 pc = m_PC.load();
    if (r == 1) {
        LogDebugMsg("Stepping out");
        const U64 ret = m_RetAddr.load();
        if (ret != pc) {
            if (m_RetAddrInvalid.load() != 0)
                return _StepOutOfFunction();
            c.RunCFA = 0;
            if (_RunToForStep(ret, reason) == 1)
                return 1;
        }
    } else if (r == 2 && (pc != c.StartPC || c.AtInlineCall)) {
        // Back at the start the step ends there, unless the start is in a loop of inlined code it goes through.
        LogDebugMsg("Stepping out of circular instruction sequence");
        c.CallSP = 0;
        c.RunCFA = _FrameCFA(pc, m_SP.load());
        U32 next = 0;
        QMutexLocker lock(&SymModelLock);
        // A loop in inlined code the step goes through is left for the caller's code after it: the same function
        // with its inlined code.
        if (ELFAPI_FindNextLineChangeAddr(static_cast<U32>(pc), &next) == 0 &&
            ELFAPI_GetFuncByAddr(next, true) == ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true)) {
            lock.unlock();
            if (_RunToForStep(next, reason) == 1)
                return 1;
        }
    }
    _FinishSrcStep();
    return 0;
}

// ---- step out ----

int CDevice::StepOutSimple(bool resumed)
{
    OUT_STATE& s = m_Out;
    U64 pc = m_PC.load(), sp = m_SP.load();
    if (!resumed) {
        s = OUT_STATE{};
        s.StartPC = pc;
        s.StartSP = sp;
        s.StartInFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false) != 0;
        s.StartOuterFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true);
        s.StartAtEntry = s.StartOuterFunc != 0 && ELFAPI_GetAddrRange(s.StartOuterFunc).Addr == static_cast<U32>(pc);
    }
    bool atBreakpoint = false;
    for (;;) {
        if (!resumed) {
            s.PrevPC = pc;
            if (_StepAndRead(&pc, &sp) != 0)
                break;
            ++s.Count;
            if (m_StepDataHit.load()) {
                LogDebugMsg("Data breakpoint hit");
                break;
            }
            if ((pc != s.StartPC || s.Count > 1) && IsUserBreakpoint(GetBPInfo(static_cast<U32>(pc)))) {
                atBreakpoint = true;
                break;
            }
        }
        resumed = false;
        // The stack is given back before the return itself (a frame pointer restored into SP, an add to
        // SP, registers popped before a branch to a shared exit): the function is left by its return, or
        // when the PC is outside it. Without instruction information the stack alone decides.
        if (sp > s.StartSP) {
            CORE_INST_INFO info{};
            const bool known = Core::AnalyzeInst(s.PrevPC, &info) == 0 && info.Len > 0;
            if (!known || (info.Flags & CORE_INST_FLAG_RETURN) ||
                ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true) != s.StartOuterFunc) {
                LogDebugMsg("Function was exited");
                break;
            }
        } else if (sp == s.StartSP && s.StartAtEntry) {
            // From a function's first instruction the stack is back at its start level when a function
            // without a frame of its own returns.
            CORE_INST_INFO info{};
            if (Core::AnalyzeInst(s.PrevPC, &info) == 0 && (info.Flags & CORE_INST_FLAG_RETURN)) {
                LogDebugMsg("Function was exited");
                break;
            }
        }
        // Entering a program function at the stack level of the start: a jump out of code without
        // symbols (a veneer, library code) into the program.
        if (!s.StartInFunc && sp == s.StartSP && ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false) != 0) {
            LogDebugMsg("PC entered a program function from a non-program function");
            break;
        }
        if (m_Stop.load() || s.Count >= STEP_MAX_COUNT)
            break;
    }
    LogDebugMsg(PRINTF_Static("Stepped %d machine instruction(s)", s.Count));
    m_PC.store(pc);
    m_SP.store(sp);
    m_ExecState0.store(0);
    m_ExecState1.store(0);
    return atBreakpoint && _StepAtUserBreakpoint(pc, STEP_LOOP_OUT) ? 1 : 0;
}

// Frame 0 is an inline frame: the step goes on in its caller as a step over from a row of no line there, so
// that it ends on the caller's first statement after the expansion (or in the caller's caller, where the
// caller's code ends first). False when frame 0 is no inline frame.
bool CDevice::_InitInlineStepOut()
{
    const U32 pc = static_cast<U32>(m_PC.load());
    const size_t shown = static_cast<size_t>(_HiddenInlineDepth());
    QMutexLocker lock(&SymModelLock);
    const FRAMES_AT at = FramesAt(pc);
    if (shown >= at.Chain.size() || !at.IsInline(shown))
        return false;
    _InitStepContext();
    STEP_CONTEXT& c = m_StepCtx;
    c.InlineOut = true;
    c.OutOf = at.Chain[shown];
    c.Lines = LINE_STEP{};
    c.Lines.Frame = at.Chain[shown + 1];
    c.Lines.RangeStart = c.Lines.RangeEnd = pc;
    return true;
}

int CDevice::StepOut()
{
    if (!_CanStep())
        return -1;
    LogDebugMsg("-------------------- Step Out -------------------------");
    DeviceEventPosting().PostStatusMsg("Stepping out...");
    m_SrcStepInProgress.store(true);
    m_StepJobType.store(JT_STEP_OUT);
    _ForgetDataBreakpointHit();
    m_StepDataHit.store(false);
    m_StepAtBreakpoint.store(false);
    if (_InitInlineStepOut())
        return _StepOverFromContext();
    m_StepCtx.InlineOut = false;
    return _StepOutOfFunction();
}

// Out of frame 0's function: a run to its return address when that is known, else single steps until it
// has returned.
int CDevice::_StepOutOfFunction()
{
    // The return leaves the SP at the frame's CFA; a deeper frame of the same code (a recursive call, also one
    // through another function's tail call) returns to the same address with the SP below it.
    m_StepCtx.CallSP = _FrameCFA(m_PC.load(), m_SP.load());
    m_StepCtx.RunCFA = 0;
    if (m_RetAddrInvalid.load() == 0 && _RunToForStep(m_RetAddr.load(), JT_STEP_OUT) == 1)
        return 1;
    if (StepOutSimple() == 1)
        return 1;
    _FinishSrcStep();
    return 0;
}

// ---- an enabled breakpoint on a step's way ----

bool CDevice::_StepAtUserBreakpoint(U64 pc, int loop)
{
    // The windows and the condition see the target as it is at the breakpoint, as at a run's halt there.
    SetTargetExecState(0, 0);
    if (_CountBPHitAndAsk(pc)) {
        m_StepCondLoop.store(loop);
        m_HaltSeqActive.store(true); // the answer is taken as a halt's
        return true;
    }
    LogDebugMsg("User breakpoint hit");
    m_StepAtBreakpoint.store(true);
    return false;
}

int CDevice::_GoOnStepAtBreakpoint(int loop, bool stands)
{
    if (stands) {
        LogDebugMsg("User breakpoint hit");
        m_StepAtBreakpoint.store(true);
    } else if (m_Connected.load()) {
        // The step goes on from the breakpoint's address as if there were none: the decision there first.
        LogDebugMsg("Continueing source step after breakpoint condition");
        const U64 pc = m_PC.load(), sp = m_SP.load();
        if (loop == STEP_LOOP_OVER) {
            STEP_CONTEXT& c = m_StepCtx;
            U64 retAddr = 0;
            int r = _StepOverArrive(c.PrevPC, c.PrevSP, pc, sp, false, &retAddr);
            if (r != STEP_OVER_GO_ON)
                r = _StepOverEnd(r, pc, sp, retAddr);
            else
                r = STEP_OVER_NOT_STEPPED;
            return _StepOverFromContext(r);
        }
        if (loop == STEP_LOOP_INTO) {
            int why = INTO_GO_ON;
            {
                QMutexLocker lock(&SymModelLock);
                why = _IntoDecide(m_Into, pc, false);
            }
            if (StepIntoSimple(why) == 1)
                return 1;
        } else if (StepOutSimple(true) == 1) {
            return 1;
        }
    }
    _FinishSrcStep();
    return 0;
}

// ---- halt at the hidden breakpoint ----

int CDevice::CompleteSrcStepOnHiddenBP(U64 pc)
{
    const int reason = m_HiddenBPReason.load();
    STEP_CONTEXT& c = m_StepCtx;
    if (reason == JT_STEP_INTO) {
        // The end of a run ahead: the single steps go on as if they had arrived here.
        _ClearHiddenBreakpoints();
        _RestoreRunToSaved();
        int why = INTO_GO_ON;
        {
            QMutexLocker lock(&SymModelLock);
            m_Into.PC = pc;
            why = _IntoDecide(m_Into, pc);
        }
        if (StepIntoSimple(why) == 1)
            return 1;
        _FinishSrcStep();
        m_StepEndedAfterCycle.store(true);
        return 0;
    }
    // The address reached by a deeper call of the same code (recursion): the frame the step is waiting for has
    // not got there yet, so run on to the same address.
    if ((reason == JT_STEP_OVER || reason == JT_STEP_OUT) && _HaltedInDeeperFrame(pc, m_SP.load())) {
        LogDebugMsg("Continueing source step after resume/halt cycle");
        _ClearHiddenBreakpoints();
        U64 next = pc, nextSP = 0;
        if (_StepAndRead(&next, &nextSP) == 0 && _RunToForStep(pc, reason) == 1)
            return 1;
        _FinishSrcStep();
        m_StepEndedAfterCycle.store(true);
        return 0;
    }
    if (reason == JT_STEP_OVER || (reason == JT_STEP_OUT && c.InlineOut)) {
        bool goOn = true;
        QMutexLocker lock(&SymModelLock);
        if (pc == c.StartPC) {
            goOn = !ELFAPI_HasSrcLoc(static_cast<U32>(pc));
        } else if (const int line = LineStepDecide(c.Lines, static_cast<U32>(pc), false); line != LINE_GO_ON) {
            LogDebugMsg(LineEndText(line));
            goOn = false;
        }
        lock.unlock();
        if (goOn) {
            LogDebugMsg("Continueing source step after resume/halt cycle");
            _ClearHiddenBreakpoints();
            const int r = reason == JT_STEP_OVER ? StepOver(0) : _CanStep() ? _StepOverFromContext() : -1;
            if (r == 1)
                return 1;
            if (r == 0) {
                // Ended by single steps away from the breakpoint: still this step's completion.
                m_StepEndedAfterCycle.store(true);
                return 0;
            }
        }
    }
    // A run to an address is no source step: its halt shows the innermost frame.
    _FinishSrcStep(reason == JT_RUN_TO ? 0 : kHideAsStop);
    return 0;
}
