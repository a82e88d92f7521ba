// Run control and halt handling: reset, halt, continue, run to an address, the halt and resumption checks,
// the halt conditions, the GUI requests and the target execution state; and the part of the breakpoint list
// that they need.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/clock.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"
#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QMutexLocker>

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

using VantleApi::VL;

// ---- reset, halt, continue, run to ----

int CDevice::ResetHardware()
{
    if (!m_Connected.load()) {
        LogDebugMsg("Reset: not connected");
        return -1;
    }
    _ForgetDataBreakpointHit();
    VL.VANTLEARM_SetResetType(0);
    VL.VANTLEARM_SetResetDelay(0);
    VL.VANTLEARM_Halt();
    if (VL.VANTLEARM_Reset() != 0) {
        LogWarnMsg("Reset: VANTLE API call failed");
        return -1;
    }
    if (VL.VANTLEARM_IsHalted() < 1) {
        LogWarnMsg("Reset: target did not halt following reset");
        VL.VANTLEARM_Halt();
    }
    return 0;
}

int CDevice::Reset(int mode)
{
    if (!m_Connected.load()) {
        LogDebugMsg("Reset: not connected");
        return -1;
    }
    if (mode == RM_HARDWARE_ONLY)
        return ResetHardware();
    m_LastResetMode.store(mode);
    m_StartComplete.store(false);
    LogDebugMsg("Resetting target...");
    if (ResetHardware() != 0)
        return -1;
    FinishReset(mode);
    return 0;
}

int CDevice::FinishReset(int mode)
{
    if (_ClearHiddenBreakpoints() != 0)
        LogWarnMsg("Reset: could not clear hidden breakpoints");
    // A step that waited at a breakpoint for its condition's answer ends with the reset.
    if (m_StepCondLoop.exchange(0) != 0) {
        m_SrcStepInProgress.store(false);
        m_HaltSeqActive.store(false);
    }
    _DropBPConditionWait();
    m_RunToAddr.store(-1);
    m_Halted.store(true);
    m_HaltReported.store(true);
    m_RunningKnown.store(false);
    m_StartComplete.store(mode == RM_RESET_HALT);
    SetTargetExecState(0, 0);
    return 0;
}

int CDevice::Halt()
{
    if (!m_Connected.load()) {
        LogDebugMsg("Halt: not connected");
        return -1;
    }
    if (m_CondAwaited.load() != 0 && m_HaltSeqActive.load() && m_Halted.load()) {
        // The target is halted already, waiting for a breakpoint condition's answer: the halt ends there, and a
        // step that waited ends with it.
        LogDebugMsg("Halt: the halt that waited for a breakpoint condition ends here");
        _DropBPConditionWait();
        OnHalted();
        return 0;
    }
    if (VL.VANTLEARM_Halt() == 0) {
        m_HaltRequested.store(true);
        return 0;
    }
    LogWarnMsg("Halt: VANTLE API call failed");
    TestConnectionLost();
    return -1;
}

int CDevice::Continue()
{
    if (!m_Connected.load()) {
        LogDebugMsg("Continue: not connected");
        return -1;
    }
    if (m_ConnectionLost.load()) {
        LogDebugMsg("Continue: connection lost");
        return -1;
    }
    if (!m_Halted.load() && !IsTargetHalted()) {
        LogDebugMsg("Continue: not halted");
        return 0;
    }
    if (m_CondAwaited.load() != 0) {
        // The halt (a step's on its way) goes on or stands by the answer; a resume now would tangle with it.
        LogDebugMsg("Continue: waiting for a breakpoint condition's answer");
        return -1;
    }
    if (ServeHeldFileIO(true)) {
        LogDebugMsg("Continue: waiting for semihosting input");
        return 0;
    }
    LogDebugMsg("Resuming target...");
    IDeviceCore* core = DeviceHooks::GetCore();
    U32 length = 0;
    bool skip = false;
    const U64 pc = m_PC.load();
    if (core->GetInstInfo(pc, &length, &skip) && skip)
        core->WritePC(pc + length);
    m_Halted.store(false);
    m_HaltReported.store(false);
    m_HiddenInlinePC.store(U64(-1));
    _ForgetDataBreakpointHit();
    VL.VANTLEARM_GoEx(0, 1);
    m_RunningKnown.store(true);
    m_HaltRequested.store(false);
    if (m_LastResetMode.load() == RM_RESET_AND_RUN)
        m_StartComplete.store(true);
    return 0;
}

bool CDevice::_CanStep()
{
    if (!m_Connected.load()) {
        LogDebugMsg("cannot step. target not connected");
        return false;
    }
    if (!m_Halted.load() && !IsTargetHalted()) {
        LogDebugMsg("cannot step. target not halted");
        return false;
    }
    if (m_HiddenBPAddr.load() != -1) {
        LogWarnMsg("cannot step. hidden breakpoint is set");
        return false;
    }
    if (m_CondAwaited.load() != 0) {
        LogDebugMsg("cannot step. waiting for a breakpoint condition's answer");
        return false;
    }
    return true;
}

int CDevice::RunTo(U64 addr)
{
    if (_SetRunToBreakpoint(addr) != 0)
        return -1;
    ContinueAsync(GO_RUN_TO);
    return 1;
}

int CDevice::_SetRunToBreakpoint(U64 addr)
{
    if (!_CanStep()) {
        LogDebugMsg("run to: target not ready");
        return -1;
    }
    BP_INFO bp = GetBPInfo(addr);
    if (!(bp.InUse && bp.State == BP_STATE_ON)) {
        if (bp.InUse && bp.State == BP_STATE_DISABLED) {
            std::lock_guard lock(m_BPMutex);
            m_RunToSaved = bp;
        }
        if (!(bp.InUse && bp.State == BP_STATE_ON_HIDDEN)) {
            const int type = static_cast<int>(SysVars::GetValueByIndex(VAR_BREAKPOINT_TYPE));
            if (SetBreakpoint(addr, BP_STATE_ON_HIDDEN, type) < 0) {
                LogWarnMsg(PRINTF_Static("RunTo: could not set breakpoint on address %x", addr));
                return -1;
            }
        }
        m_HiddenBPAddr.store(static_cast<I64>(addr));
    }
    if (m_HiddenBPReason.load() == 0)
        m_HiddenBPReason.store(JT_RUN_TO);
    m_RunToAddr.store(static_cast<I64>(addr));
    return 0;
}

int CDevice::HaltBeforeMemoryIO()
{
    if (m_Connected.load())
        VL.VANTLEARM_Halt();
    return 0;
}

int CDevice::ResumeAfterMemoryIO()
{
    if (m_Connected.load())
        VL.VANTLEARM_GoEx(0, 1);
    return 0;
}

// ---- halt status ----

bool CDevice::IsTargetHalted()
{
    if (!m_Connected.load())
        return false;
    if (m_Halted.load())
        return true;
    const I64 now = Clock_NowMs();
    if (now - m_LastHaltPollMs.load() > 50) {
        m_LastHaltPollMs.store(now);
        return VL.VANTLEARM_IsHalted() > 0;
    }
    return false;
}

int CDevice::PollTargetHaltStatus(U32 interval)
{
    if (!m_Connected.load())
        return 0;
    const I64 now = Clock_NowMs();
    if (interval > 0 && now - m_LastHaltPollMs.load() <= static_cast<I64>(interval))
        return -2;
    m_LastHaltPollMs.store(now);
    int answer = VL.VANTLEARM_IsHalted();
    return answer < 2 ? answer : 1;
}

void CDevice::CheckHandleHalt()
{
    if (!m_Connected.load())
        return;
    if (!m_RunningKnown.load()) {
        // A halted target is asked too, at a slower pace: a simulator or server that ended while the user
        // looked at a halt is a lost connection then, not a surprise at the next command or a plain Stop.
        if (m_ConnectionLost.load())
            return;
        const int status = PollTargetHaltStatus(500);
        if (status == -1 || status < -2)
            OnInvalidHaltStatus();
        return;
    }
    if (m_HaltSeqActive.load() && !m_HaltRequested.load())
        return;
    // A halt the debugger asked for, or the end of a source step's run, is looked for at once: the 50 ms limit
    // paces the polling of a running target, and waiting for it here would add a whole 200 ms wait of the
    // device loop to every user halt and every step over a call.
    int status = PollTargetHaltStatus(m_HaltRequested.load() || m_SrcStepInProgress.load() ? 0 : 50);
    if (status == -1 || status < -2) {
        OnInvalidHaltStatus();
        return;
    }
    if (status == 0 || status == -2)
        return;
    const bool requested = m_HaltRequested.exchange(false);
    m_HaltSeqActive.store(true);
    m_RunningKnown.store(false);
    m_Halted.store(true);
    LogDebugMsg("Target has halted. Evaluating halt conditions...");
    SetTargetExecState(0, 0);
    if (requested) {
        OnHalted();
        return;
    }
    if (CheckHandleSemihostingIRQ(m_PC.load(), true) == 0)
        EvalBPCondAndContinueHaltSeq(m_PC.load());
    else
        m_HaltSeqActive.store(false);
}

int CDevice::CheckHandleResume(I32 status)
{
    if (m_RunningKnown.load() || !m_Connected.load() || m_HaltSeqActive.load())
        return status;
    if (status == -1) {
        status = PollTargetHaltStatus(5000);
        if (status == -1 || status < -2) {
            OnInvalidHaltStatus();
            return 0;
        }
    }
    if (status == 0) {
        m_RunningKnown.store(true);
        m_Halted.store(false);
        m_HaltReported.store(false);
        PostSyntheticJobCompletion(JT_CONTINUE, JOB_STATUS_DONE, 0, 0, 0);
    }
    return status;
}

void CDevice::CheckHandleNotifications()
{
    const I64 connectMode = m_ReqFinishConnect.exchange(-1);
    if (connectMode != -1) {
        FinishConnect(static_cast<int>(connectMode));
        PostSyntheticJobCompletion(JT_CONNECT, m_Connected.load() ? JOB_STATUS_DONE : JOB_STATUS_FAILED,
                                   static_cast<U64>(connectMode), m_PC.load(), 0);
    }
    const I64 resetMode = m_ReqFinishReset.exchange(-1);
    if (resetMode != -1) {
        FinishReset(static_cast<int>(resetMode));
        PostSyntheticJobCompletion(JT_RESET, JOB_STATUS_DONE, static_cast<U64>(resetMode), m_PC.load(), 0);
    }
    const I64 answer = m_ReqBPCondAnswer.exchange(-1);
    if (answer != -1) {
        // Only the answer to the question the halt waits for: an earlier one belongs to a halt that has ended.
        const U64 v = static_cast<U64>(answer);
        if ((v >> 32) != 0 && (v >> 32) == m_CondAwaited.load())
            OnDeviceBPConditionEvaluated(v & 0xFFFFFFFEu, (v & 1) != 0);
        else
            LogDebugMsg("Breakpoint condition answer of an ended halt ignored");
    }
}

// ---- halt conditions ----

int CDevice::CheckHandleSemihostingIRQ(U64 pc, bool checkBreakpoint)
{
    VANTLE_FILEIO_REQUEST req{};
    if (VL.VANTLE_FILEIO_GetRequest(&req) == 1)
        return HandleFileIORequest(req, pc, checkBreakpoint);
    m_FileIOActive.store(false);
    IDeviceSemihost* host = DeviceHooks::GetSemihost();
    if (!host || !host->IsEnabled())
        return 0;
    int answer = 0;
    U32 opcode = 0;
    U64 block = 0;
    if (!DeviceHooks::GetCore()->HandleSemihosting(pc, &answer, &opcode, &block))
        return 0;
    if (answer == 0)
        return 0;
    if (answer == 2) {
        ContinueAsync(GO_USER);
        return 1;
    }
    if (answer != 1) {
        LogErrorMsg("Target core support plugin API function 'HandleSemihosting' returned an invalid result code");
        return 0;
    }
    host->SetResumeWhenDone(checkBreakpoint && !IsHaltedAtBreakpoint(pc));
    U32 result = 0;
    const U8 code = host->PerformOperation(opcode, block, pc, &result);
    if (code == 1)
        return 0;
    if (code == 3 || code == 255)
        return OnSemihostingOperationCompleted(U64(-1)) ? 1 : 0;
    return OnSemihostingOperationCompleted(result) ? 1 : 0;
}

int CDevice::HandleFileIORequest(const VANTLE_FILEIO_REQUEST& req, U64 pc, bool checkBreakpoint)
{
    char func[sizeof req.acFunc + 1] = {};
    std::memcpy(func, req.acFunc, sizeof req.acFunc);
    const bool exit = std::strcmp(func, "exit") == 0;
    m_FileIOActive.store(true);
    IDeviceSemihost* host = DeviceHooks::GetSemihost();
    I64 result = -1;
    I32 err = 0;
    U8 code = 3;
    if (!exit && host && !host->IsEnabled()) {
        // Held unanswered: the user may enable semihosting at this halt, and the next resume or step serves
        // the call then (ServeHeldFileIO) instead of failing it.
        m_FileIOHeld.store(true);
        return 0;
    }
    m_FileIOHeld.store(false);
    if (host && (host->IsEnabled() || exit)) {
        host->SetResumeWhenDone(checkBreakpoint && !IsHaltedAtBreakpoint(pc));
        code = host->PerformFileIO(func, req.aParam, std::min<U32>(req.NumParams, VANTLE_FILEIO_MAX_PARAMS), pc,
                                   &result, &err);
    }
    if (exit) {
        // The program has ended and the server is gone: leave the connection cleanly.
        DisconnectAsync();
        return 1;
    }
    if (code == 1)
        return 0; // console input awaited: the target stays halted
    if (code == 3 || code == 255) {
        result = -1;
        err = 1; // EPERM
    }
    VL.VANTLE_FILEIO_SetReply(result, err);
    if (code == 3 || code == 255 || !host || !host->GetResumeWhenDone())
        return 0;
    ContinueAsync(GO_USER);
    return 1;
}

bool CDevice::ServeHeldFileIO(bool resume)
{
    if (!m_FileIOHeld.exchange(false))
        return false;
    VANTLE_FILEIO_REQUEST req{};
    if (VL.VANTLE_FILEIO_GetRequest(&req) != 1)
        return false;
    char func[sizeof req.acFunc + 1] = {};
    std::memcpy(func, req.acFunc, sizeof req.acFunc);
    IDeviceSemihost* host = DeviceHooks::GetSemihost();
    I64 result = -1;
    I32 err = 1; // EPERM: still disabled, the call fails as it would have at its halt
    U8 code = 3;
    if (host && host->IsEnabled()) {
        // Console input still to come: the answer resumes the target when the user asked it to run.
        host->SetResumeWhenDone(resume);
        err = 0;
        code = host->PerformFileIO(func, req.aParam, std::min<U32>(req.NumParams, VANTLE_FILEIO_MAX_PARAMS),
                                   m_PC.load(), &result, &err);
        if (code == 1)
            return true;
        if (code == 3 || code == 255) {
            result = -1;
            err = 1;
        }
    }
    VL.VANTLE_FILEIO_SetReply(result, err);
    return false;
}

bool CDevice::OnSemihostingOperationCompleted(U64 result)
{
    if (m_FileIOActive.load())
        VL.VANTLE_FILEIO_SetReply(static_cast<I64>(result), 0);
    else
        DeviceHooks::GetCore()->SemihostingCompleted(result);
    IDeviceSemihost* host = DeviceHooks::GetSemihost();
    if (host && host->GetResumeWhenDone()) {
        ContinueAsync(GO_USER);
        return true;
    }
    return false;
}

void CDevice::OnSemihostingOperationCanceled()
{
    // A File-I/O request left unanswered is answered with EINTR by the probe at the next resume.
    if (!m_FileIOActive.load())
        DeviceHooks::GetCore()->SemihostingCompleted(U64(-1));
}

int CDevice::SetSemihostingInputText(U32 length, const char* text)
{
    if (!text || length != std::strlen(text))
        return -1;
    IDeviceSemihost* host = DeviceHooks::GetSemihost();
    if (!host)
        return -1;
    I32 res = host->SetInputText(text);
    if (res >= 0)
        OnSemihostingOperationCompleted(static_cast<U64>(res));
    return 0;
}

void CDevice::OnDeviceBPConditionEvaluated(U64 pc, bool result)
{
    m_CondAwaited.store(0);
    if (!m_HaltSeqActive.load() || !m_Halted.load())
        return;
    // A source step's single steps that arrived at the breakpoint halt there or go on.
    if (const int loop = m_StepCondLoop.exchange(0); loop != 0) {
        _EndStepHaltSeq(_GoOnStepAtBreakpoint(loop, result));
        return;
    }
    if (result) {
        CompleteSrcStepAndContHaltSeq(pc);
    } else if (m_RunToAddr.load() == static_cast<I64>(pc)) {
        // A run to an address ended there, at a breakpoint that lets the target go on: the run to ends, or the step
        // whose run it is decides there, as at the hidden breakpoint that the breakpoint stood for.
        _EndStepHaltSeq(CompleteSrcStepOnHiddenBP(pc));
    } else {
        Continue();
        m_HaltSeqActive.store(false);
    }
}

bool CDevice::_CountBPHitAndAsk(U64 pc)
{
    bool hasCondition = false;
    {
        std::lock_guard lock(m_BPMutex);
        int i = _BpListIndex(pc);
        if (i >= 0) {
            ++m_BPs[i].HitCount;
            hasCondition = m_BPs[i].HasCondition != 0;
        }
    }
    if (hasCondition) {
        m_CondAwaited.store(m_CondAsks.fetch_add(1) + 1);
        DeviceEventPosting().PostEvalBPCondition(static_cast<U32>(pc));
    }
    return hasCondition;
}

void CDevice::_DropBPConditionWait()
{
    m_CondAwaited.store(0);
    m_StepCondLoop.store(0);
}

bool CDevice::IsStepBusy()
{
    if (m_SrcStepInProgress.load())
        return true;
    std::lock_guard lock(m_JobMutex);
    if (m_ExecRing >= 0) {
        const int type = m_Rings[static_cast<size_t>(m_ExecRing) * DEVICE_JOB_RING_SIZE + m_ExecSlot].Type;
        if (type >= JT_STEP_INST && type <= JT_STEP_OUT)
            return true;
    }
    for (int ring = 0; ring < DEVICE_NUM_JOB_RINGS; ++ring)
        for (int n = 0, i = m_Head[ring]; n < m_Count[ring]; ++n, i = (i + 1) % DEVICE_JOB_RING_SIZE) {
            const int type = m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + i].Type;
            if (type >= JT_STEP_INST && type <= JT_STEP_OUT)
                return true;
        }
    return false;
}

void CDevice::EvalBPCondAndContinueHaltSeq(U64 pc)
{
    BP_INFO bp = GetBPInfo(pc);
    if (bp.InUse && bp.State == BP_STATE_ON) {
        if (_CountBPHitAndAsk(pc))
            return;
    } else if (bp.State == BP_STATE_ON_HIDDEN) {
        LogDebugMsg("Target has halted on invisible BP");
        CompleteSrcStepAndContHaltSeq(pc);
        return;
    }
    OnHalted();
}

void CDevice::CompleteSrcStepAndContHaltSeq(U64 pc)
{
    const I64 hidden = m_HiddenBPAddr.load();
    // A run of a step that a data breakpoint stopped right at the hidden breakpoint ends the step there, as the
    // data breakpoint would have anywhere else.
    if (hidden != -1 && static_cast<U64>(hidden) == pc && m_HaltSeqActive.load() && !_TakeDataBreakpointHit()) {
        _EndStepHaltSeq(CompleteSrcStepOnHiddenBP(pc));
        return;
    }
    OnHalted();
}

void CDevice::_EndStepHaltSeq(int r)
{
    if (r == 1) {
        // The step goes on: the target runs again, or the step waits at a breakpoint for its condition's answer.
        if (m_StepCondLoop.load() == 0)
            m_HaltSeqActive.store(false);
        return;
    }
    // The step ended here: the halt report completes its job (one that has had no run yet has no reason set).
    if (m_HiddenBPReason.load() == 0)
        m_HiddenBPReason.store(m_StepJobType.load());
    m_StepEndedAfterCycle.store(true);
    OnHalted();
}

void CDevice::OnHalted()
{
    const U64 pc = m_PC.load();
    const BP_INFO bp = GetBPInfo(pc);
    const bool atOnBP = bp.InUse && bp.State == BP_STATE_ON;
    // Kept for the stop's report also where a step or run-to ends (GetDataBreakpointHit).
    const bool dataHit = _TakeDataBreakpointHit();
    m_Halted.store(true);
    m_HaltReported.store(true);
    m_TraceReadSinceHalt.store(true);
    // A source step that went on from its hidden breakpoint and ended by single steps is completed here too.
    const bool stepEnded = m_StepEndedAfterCycle.exchange(false);
    const bool atHidden = stepEnded || (m_HiddenBPAddr.load() != -1 && static_cast<U64>(m_HiddenBPAddr.load()) == pc);
    LogDebugMsg("Target has halted and all halt conditions were passed");
    _ClearHiddenBreakpoints();
    if (atHidden) {
        _RestoreRunToSaved();
        const int reason = m_HiddenBPReason.load();
        if (reason >= JT_STEP_INST && reason <= JT_STEP_OUT) {
            m_StepsCompleted.fetch_add(1);
            PostSyntheticJobCompletion(reason, JOB_STATUS_DONE, 0, pc, 0);
        } else if (reason == JT_RUN_TO) {
            if (static_cast<U32>(pc) == static_cast<U32>(GetSettings().BreakAtSymbolAddr)) {
                m_StartComplete.store(true);
                m_HaltReporting.store(true);
                PostSyntheticJobCompletion(JT_RUN_TO, JOB_STATUS_DONE, 0, pc, 0);
            }
            PostSyntheticJobCompletion(JT_HALT, JOB_STATUS_DONE, 0, pc, HR_RUN_TO);
        }
    } else if (m_HaltReporting.load()) {
        // A data breakpoint halts after its access, before the next instruction runs, even where that one
        // holds a breakpoint: the access is why the target stopped.
        const HALT_REASONS why = dataHit ? HR_DATA_BREAKPOINT : atOnBP ? HR_BREAKPOINT : HR_HALTED;
        PostSyntheticJobCompletion(JT_HALT, JOB_STATUS_DONE, 0, pc, why);
    }
    m_HiddenBPReason.store(0);
    m_RunToAddr.store(-1);
    _DropBPConditionWait();
    m_HaltSeqActive.store(false);
    m_SrcStepInProgress.store(false);
}

void CDevice::OnStepped()
{
    SetTargetExecState(0, 0);
    CheckHandleSemihostingIRQ(m_PC.load(), false);
}

void CDevice::OnInvalidHaltStatus()
{
    if (!m_Connected.load())
        return;
    // The poll goes on while the loss is being asked about: one line for the loss, not one per poll.
    if (m_ConnectionLost.exchange(true))
        return;
    LogWarnMsg("Invalid connection status received");
    m_HaltReported.store(false);
    CancelJobs(JT_ANY, JOB_CLASS_ALL);
    DeviceEventPosting().PostConnectionLost();
}

void CDevice::HandleUnconditionalHalt()
{
    SetTargetExecState(0, 0);
    OnHalted();
}

bool CDevice::IsHaltedAtBreakpoint(U64 pc)
{
    if (m_HiddenBPAddr.load() != -1 && static_cast<U64>(m_HiddenBPAddr.load()) == pc)
        return true;
    BP_INFO bp = GetBPInfo(pc);
    return bp.InUse && bp.State == BP_STATE_ON;
}

void CDevice::NotifyHalted()
{
    EnableHaltReporting();
    if (m_HaltReported.load())
        PostSyntheticJobCompletion(JT_HALT, JOB_STATUS_DONE, 0, m_PC.load(), HR_HALTED);
}

// ---- execution state ----

int CDevice::SetTargetExecState(U64 pc, U64 sp)
{
    if (!m_Connected.load()) {
        LogDebugMsg("SetTargetExecState: not connected");
        return -1;
    }
    if (pc == 0 && sp == 0 && m_Halted.load()) {
        IDeviceCore* core = DeviceHooks::GetCore();
        core->ReadSP(&sp);
        core->ReadPC(&pc);
    }
    m_PC.store(pc);
    m_SP.store(sp);
    m_ExecState0.store(0);
    m_ExecState1.store(0);
    U32 file = 0, line = 0;
    U64 handle = 0, start = U64(-1), size = 0;
    bool haveFunc = false;
    if (IDeviceSymbols* symbols = DeviceHooks::GetSymbols()) {
        if (!symbols->GetSrcLoc(pc, &file, &line))
            file = line = 0;
        haveFunc = symbols->GetFunc(pc, &handle, &start, &size);
    } else {
        QMutexLocker lock(&SymModelLock);
        if (ELFAPI_HasSrcLoc(static_cast<U32>(pc))) {
            const CSrcLoc loc = ELFAPI_GetLastSrcLocByAddr(static_cast<U32>(pc));
            file = loc.FileIndex;
            line = loc.Line;
        }
        handle = ELFAPI_GetFuncByAddr(static_cast<U32>(pc), false);
        if (handle != 0) {
            const CAddrRange range = ELFAPI_GetAddrRange(handle);
            start = range.Addr;
            size = range.NumBytes;
            haveFunc = true;
        }
    }
    m_SrcFile.store(file);
    m_SrcLine.store(line);
    if (haveFunc) {
        m_Func.store(handle);
        m_FuncStart.store(start);
        m_FuncEnd.store(std::min<U64>(start + size, 0x100000000ull));
    } else {
        m_Func.store(0);
        m_FuncStart.store(U64(-1));
        m_FuncEnd.store(U64(-1));
    }
    // Only a source step's stop shows inline frames as their calls (_FinishSrcStep): a halt shows frame 0 innermost.
    m_HiddenInlinePC.store(U64(-1));
    return 0;
}

int CDevice::ResetTargetExecState()
{
    m_ExecState0.store(3);
    m_ExecState1.store(3);
    m_RetAddrInvalid.store(3);
    m_PC.store(0);
    m_SP.store(0);
    m_RetAddr.store(0);
    m_SrcFile.store(U64(-1));
    m_SrcLine.store(U64(-1));
    m_FuncStart.store(U64(-1));
    m_FuncEnd.store(U64(-1));
    m_Func.store(0);
    return 0;
}

// ---- hidden breakpoints ----

// A disabled breakpoint that a run to its address replaced with the hidden one is put back.
void CDevice::_RestoreRunToSaved()
{
    BP_INFO saved;
    {
        std::lock_guard lock(m_BPMutex);
        saved = m_RunToSaved;
        m_RunToSaved = BP_INFO{};
    }
    if (saved.State != 0)
        SetBreakpoint(saved.Addr, saved.State, saved.Type);
}

int CDevice::_ClearHiddenBreakpoints()
{
    int res = 0;
    m_RunToAddr.store(-1);
    const I64 hidden = m_HiddenBPAddr.load();
    if (hidden != -1) {
        BP_INFO bp = GetBPInfo(static_cast<U32>(hidden));
        if (ClearBreakpoint(static_cast<U32>(hidden)) != 0)
            res = -1;
        if (bp.InUse && bp.State != BP_STATE_ON_HIDDEN && bp.State != BP_STATE_OFF)
            SetBreakpoint(static_cast<U32>(hidden), static_cast<int>(bp.State), static_cast<int>(bp.Type));
        m_HiddenBPAddr.store(-1);
        return res;
    }
    std::vector<U32> addrs;
    {
        std::lock_guard lock(m_BPMutex);
        for (auto& bp : m_BPs)
            if (bp.InUse && bp.State == BP_STATE_ON_HIDDEN)
                addrs.push_back(bp.Addr);
    }
    for (U32 a : addrs)
        if (ClearBreakpoint(a) != 0)
            res = -1;
    return res;
}
