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

bool HasLine(U32 file, U32 line) { return CSrcLoc(file, line).IsValid(); }

// A new line counts where its code starts (an address of the line table): back from a call in the middle
// of a statement, the rest of that statement is stepped through rather than shown as a line of its own.
bool StartsLineCode(U32 pc) { return ELFAPI_GetCachedSrcLocByAddr(pc).IsValid(); }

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
    c.Func = ELFAPI_GetFuncByAddr(static_cast<U32>(c.StartPC), false);
    // The frame of the line being stepped: at an inline expansion's entry the line shown may be the call's,
    // whose step goes over the inlined code as over a call.
    if (ELFAPI_GetSymTag(c.Func) == TAG_INLINED_SUBROUTINE)
        if (const ELF_SYM_HANDLE frame =
                ELFAPI_GetFuncAtAddrOfSrcLine(static_cast<U32>(c.StartPC), CSrcLoc(c.SrcFile, c.SrcLine)))
            c.Func = ELFAPI_GetSymTag(frame) == TAG_INLINED_SUBROUTINE
                         ? frame
                         : ELFAPI_GetFuncByAddr(static_cast<U32>(c.StartPC), true);
    c.RetFunc = c.RetAddrInvalid == 0 ? ELFAPI_GetFuncByAddr(static_cast<U32>(c.StartRetAddr), false) : 0;
    c.Count = 0;
    c.CallSP = 0;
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

int CDevice::_GetNextLineAddr(U64 pc, U32 file, U32 line, U64* out)
{
    I64 addr = -1;
    CAddrRange func;
    {
        QMutexLocker lock(&SymModelLock);
        addr = ELFAPI_GetAddrBySrcLoc(ELFAPI_GetNextCodeSrcLoc(CSrcLoc(file, line)));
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
    for (U64 a = pc; a < static_cast<U64>(addr);) {
        CORE_INST_INFO info{};
        if (Core::AnalyzeInst(a, &info) != 0 || info.Len <= 0)
            break;
        if ((info.Flags & CORE_INST_FLAG_CALL) && (info.Flags & CORE_INST_FLAG_DEST_VALID) && info.Dest >= func.Addr &&
            info.Dest < func.GetEnd())
            return -1;
        a += static_cast<U64>(info.Len);
    }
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

void CDevice::_FinishSrcStep()
{
    SetTargetExecState(0, 0);
    CheckHandleSemihostingIRQ(m_PC.load(), false);
    m_SrcStepInProgress.store(false);
}

// ---- step into ----

// The decision after a single step of a step into arrived at pc; the symbol model's lock is held.
int CDevice::_IntoDecide(INTO_STATE& s, U64 pc)
{
    const U32 pc32 = static_cast<U32>(pc);
    const CSrcLoc loc = ELFAPI_GetLastSrcLocByAddr(pc32);
    const BP_INFO bp = GetBPInfo(pc32);
    if (bp.InUse && bp.State == BP_STATE_ON && !SameLine(loc, s.StartFile, s.StartLine))
        return INTO_BREAKPOINT;
    if (std::find(m_IntoHistory, m_IntoHistory + s.Index, pc) != m_IntoHistory + s.Index)
        return INTO_CIRCULAR;
    const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc32, false);
    const bool hasLine = ELFAPI_HasSrcLoc(pc32);
    if (s.BodyAddr != 0) {
        // Stepping through the prologue of the function entered: its lines do not end the step.
        if (pc >= s.BodyStart && pc < s.BodyAddr && func == s.BodyFunc)
            return m_Stop.load() ? INTO_STOPPED : INTO_GO_ON;
        s.BodyAddr = 0;
    }
    if (hasLine && !StartsLineCode(pc32)) {
        // In the middle of a line (back from a call): that line is the one being stepped now.
        s.StartFile = loc.FileIndex;
        s.StartLine = loc.Line;
        s.StartHasLine = true;
    } else if ((!s.StartHasLine && hasLine) ||
               (s.StartHasLine && hasLine && !SameLine(loc, s.StartFile, s.StartLine))) {
        // A function entered at its first instruction: the step ends where its body starts, with the
        // arguments in place (as gdb's step does), not on the line of its opening brace.
        const CAddrRange range = ELFAPI_GetAddrRange(func);
        const I64 body = func != 0 && range.Addr == pc32 ? ELFAPI_GetFuncBodyAddr(func) : -1;
        if (body > static_cast<I64>(pc) && !m_Stop.load()) {
            s.BodyFunc = func;
            s.BodyStart = pc;
            s.BodyAddr = static_cast<U64>(body);
            return INTO_GO_ON;
        }
        return INTO_NEW_LINE;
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
            if (bp.InUse && bp.State == BP_STATE_ON)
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
    if (IntoEndText(why))
        LogDebugMsg(IntoEndText(why));
    LogDebugMsg(PRINTF_Static("Stepped %d machine instruction(s)", s.Count));
    m_PC.store(s.PC);
    m_ExecState1.store(0);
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
    INTO_STATE& s = m_Into;
    s = INTO_STATE{};
    s.PC = m_PC.load();
    s.StartFile = static_cast<U32>(m_SrcFile.load());
    s.StartLine = static_cast<U32>(m_SrcLine.load());
    s.StartHasLine = HasLine(s.StartFile, s.StartLine);
    s.StartFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(s.PC), false);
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
    bool startHasLine = HasLine(c.SrcFile, c.SrcLine);
    int result = -1;
    for (;;) {
        if (c.Count >= STEP_MAX_COUNT) {
            result = -1;
            break;
        }
        c.History[c.Count] = pc;
        const U64 prevPC = pc, prevSP = sp;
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
        const U32 pc32 = static_cast<U32>(pc);
        // A call of the start function itself (recursion) enters a function just as a call of another does.
        const U32 prevSize = _GetInstSize(prevPC);
        const bool called = IsCallInst(prevPC) && pc != prevPC + prevSize;
        QMutexLocker lock(&SymModelLock);
        const ELF_SYM_HANDLE func = ELFAPI_GetFuncByAddr(pc32, false);
        const CSrcLoc loc = ELFAPI_GetLastSrcLocByAddr(pc32);
        const bool entered = func != 0 && ((func != c.Func && func != c.RetFunc) || called) && sp <= c.StartSP;
        const bool inlined = entered && ELFAPI_GetSymTag(func) == TAG_INLINED_SUBROUTINE;
        const BP_INFO bp = GetBPInfo(pc32);
        if (bp.InUse && bp.State == BP_STATE_ON && !SameLine(loc, c.SrcFile, c.SrcLine)) {
            LogDebugMsg("User breakpoint hit");
            result = 0;
            break;
        }
        const U32 seen = std::min<U32>(c.Count, STEP_MAX_COUNT);
        if (std::find(c.History, c.History + seen, pc) != c.History + seen) {
            LogDebugMsg("Circular step sequence encountered");
            result = 2;
            break;
        }
        if (entered && !inlined) {
            retAddr = prevPC + prevSize;
            c.CallSP = prevSP;
            LogDebugMsg("Function was entered");
            result = 1;
            break;
        }
        if (!entered) {
            const bool hasLine = ELFAPI_HasSrcLoc(pc32);
            if (hasLine && !StartsLineCode(pc32)) {
                // In the middle of a line (back from a call): that line is the one being stepped now.
                c.SrcFile = loc.FileIndex;
                c.SrcLine = loc.Line;
                startHasLine = true;
            } else if ((!startHasLine && hasLine) ||
                       (startHasLine && hasLine && !SameLine(loc, c.SrcFile, c.SrcLine))) {
                LogDebugMsg("PC is on a new source line");
                result = 0;
                break;
            }
        }
        if (func == 0 && c.Func != 0) {
            retAddr = prevPC + prevSize;
            c.CallSP = prevSP;
            LogDebugMsg("Unknown function was entered");
            result = 1;
            break;
        }
        const U64 funcStart = m_FuncStart.load(), funcEnd = m_FuncEnd.load();
        if (funcStart != U64(-1) && funcEnd > funcStart &&
            !ELFAPI_RangeHasSrcLoc(CAddrRange(static_cast<U32>(funcStart), static_cast<U32>(funcEnd - funcStart)))) {
            LogDebugMsg("Function was entered that has no source line info");
            result = 0;
            break;
        }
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
    LogDebugMsg(PRINTF_Static("Stepped a total of %d machine instruction(s)", static_cast<int>(c.Count)));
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
    return result;
}

int CDevice::StepOver(U8 initContext)
{
    if (!_CanStep())
        return -1;
    LogDebugMsg("-------------------- Step Over -------------------------");
    m_SrcStepInProgress.store(true);
    if (initContext) {
        _InitStepContext();
        _ForgetDataBreakpointHit();
        m_StepDataHit.store(false);
    }
    STEP_CONTEXT& c = m_StepCtx;
    int r = StepOverSimple(2);
    U64 addr = 0;
    if (r != 0 && _GetNextLineAddr(c.StartPC, c.SrcFile, c.SrcLine, &addr) == 0) {
        c.CallSP = 0;
        if (_RunToForStep(addr, JT_STEP_OVER) == 1)
            return 1;
    }
    if (r == 3)
        r = StepOverSimple(STEP_MAX_COUNT);
    DeviceEventPosting().PostStatusMsg("CPU halted");
    const U64 pc = m_PC.load();
    if (r == 1) {
        LogDebugMsg("Stepping out");
        const U64 ret = m_RetAddr.load();
        if (ret != pc) {
            if (m_RetAddrInvalid.load() != 0)
                return StepOut();
            if (_RunToForStep(ret, JT_STEP_OVER) == 1)
                return 1;
        }
    } else if (r == 2 && pc != c.StartPC) {
        LogDebugMsg("Stepping out of circular instruction sequence");
        c.CallSP = 0;
        U32 next = 0;
        QMutexLocker lock(&SymModelLock);
        if (ELFAPI_FindNextLineChangeAddr(static_cast<U32>(pc), &next) == 0 &&
            ELFAPI_GetFuncByAddr(next, false) == ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false)) {
            lock.unlock();
            if (_RunToForStep(next, JT_STEP_OVER) == 1)
                return 1;
        }
    }
    _FinishSrcStep();
    return 0;
}

// ---- step out ----

int CDevice::StepOutSimple()
{
    U64 pc = m_PC.load(), sp = m_SP.load();
    const U64 startSP = sp;
    const bool startInFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false) != 0;
    const ELF_SYM_HANDLE startOuterFunc = ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true);
    const bool startAtEntry = startOuterFunc != 0 && ELFAPI_GetAddrRange(startOuterFunc).Addr == static_cast<U32>(pc);
    int count = 0;
    for (;;) {
        const U64 prevPC = pc;
        if (_StepAndRead(&pc, &sp) != 0)
            break;
        ++count;
        if (m_StepDataHit.load()) {
            LogDebugMsg("Data breakpoint hit");
            break;
        }
        // The stack is given back before the return itself (a frame pointer restored into SP, an add to
        // SP, registers popped before a branch to a shared exit): the function is left by its return, or
        // when the PC is outside it. Without instruction information the stack alone decides.
        if (sp > startSP) {
            CORE_INST_INFO info{};
            const bool known = Core::AnalyzeInst(prevPC, &info) == 0 && info.Len > 0;
            if (!known || (info.Flags & CORE_INST_FLAG_RETURN) ||
                ELFAPI_GetFuncByAddr(static_cast<U32>(pc), true) != startOuterFunc) {
                LogDebugMsg("Function was exited");
                break;
            }
        } else if (sp == startSP && startAtEntry) {
            // From a function's first instruction the stack is back at its start level when a function
            // without a frame of its own returns.
            CORE_INST_INFO info{};
            if (Core::AnalyzeInst(prevPC, &info) == 0 && (info.Flags & CORE_INST_FLAG_RETURN)) {
                LogDebugMsg("Function was exited");
                break;
            }
        }
        // Entering a program function at the stack level of the start: a jump out of code without
        // symbols (a veneer, library code) into the program.
        if (!startInFunc && sp == startSP && ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false) != 0) {
            LogDebugMsg("PC entered a program function from a non-program function");
            break;
        }
        if (m_Stop.load() || count >= STEP_MAX_COUNT)
            break;
    }
    LogDebugMsg(PRINTF_Static("Stepped %d machine instruction(s)", count));
    m_PC.store(pc);
    m_SP.store(sp);
    m_ExecState0.store(0);
    m_ExecState1.store(0);
    return 0;
}

int CDevice::StepOut()
{
    if (!_CanStep())
        return -1;
    LogDebugMsg("-------------------- Step Out -------------------------");
    DeviceEventPosting().PostStatusMsg("Stepping out...");
    m_SrcStepInProgress.store(true);
    _ForgetDataBreakpointHit();
    m_StepDataHit.store(false);
    m_StepCtx.CallSP = 0;
    if (m_RetAddrInvalid.load() == 0 && _RunToForStep(m_RetAddr.load(), JT_STEP_OUT) == 1)
        return 1;
    StepOutSimple();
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
    if (reason == JT_STEP_OVER) {
        U64 sp = m_SP.load();
        // The return address of a call reached by a deeper call of the same code (recursion): the call
        // the step is waiting for has not returned yet, so run on to the same address.
        if (c.CallSP != 0 && sp < c.CallSP) {
            LogDebugMsg("Continueing source step after resume/halt cycle");
            _ClearHiddenBreakpoints();
            U64 next = pc, nextSP = 0;
            if (_StepAndRead(&next, &nextSP) == 0 && _RunToForStep(pc, reason) == 1)
                return 1;
            _FinishSrcStep();
            m_StepEndedAfterCycle.store(true);
            return 0;
        }
        bool goOn = true;
        QMutexLocker lock(&SymModelLock);
        if (ELFAPI_HasSrcLoc(static_cast<U32>(pc))) {
            goOn = false;
            if (pc != c.StartPC) {
                const QList<CSrcLoc> locs = ELFAPI_GetSrcLocsByAddr(static_cast<U32>(pc));
                for (auto it = locs.crbegin(); it != locs.crend() && !goOn; ++it)
                    goOn = SameLine(*it, c.SrcFile, c.SrcLine);
            }
        }
        lock.unlock();
        if (goOn) {
            LogDebugMsg("Continueing source step after resume/halt cycle");
            _ClearHiddenBreakpoints();
            const int r = StepOver(0);
            if (r == 1)
                return 1;
            if (r == 0) {
                // Ended by single steps away from the breakpoint: still this step's completion.
                m_StepEndedAfterCycle.store(true);
                return 0;
            }
        }
    }
    _FinishSrcStep();
    return 0;
}
