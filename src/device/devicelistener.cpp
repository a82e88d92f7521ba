/*
 * Keeps the ordered list of device event listeners and turns a finished job into calls on one
 * listener. Registration places a listener at the front, right behind slot 0 or at the end, and
 * that order is what Slots and Snapshot hand out. DispatchJobEvent then works in three steps: a
 * notice for write jobs, the Done or Failed handler that belongs to the job type, and follow-up
 * notices such as a halt or changed breakpoints. The list has no lock, so registering, leaving and
 * reading it have to happen on one thread.
 */
#include "device/devicelistener.h"

#include "device/device.h"
#include "device/devicehooks.h"

namespace {

// Slot 0 stays in place when its listener leaves (the next registration fills it); other slots are removed.
// Never destroyed: a listener with static storage (made before the list) unregisters after the list's own
// destruction at exit.
QList<CDeviceEventListener*>& Registry()
{
    // The list is built with slot 0 already in it, empty. RegisterDeviceListenerAhead inserts at
    // index 1 and relies on the list never being shorter than that.
    static auto* registry = new QList<CDeviceEventListener*>{nullptr};
    return *registry;
}

// Keeps the low 32 bits, so 0x100000010 becomes 0x10; values that may need all 64 bits, such as
// r[0] of JT_READ_REG, are passed without it.
U32 U(U64 v) { return static_cast<U32>(v); }
char* S(void* p) { return static_cast<char*>(p); }
// A job result is only a number: one outside the enumeration is no halt reason and is passed as unknown.
HALT_REASONS Reason(U64 v)
{
    // The test runs on the full 64 bits before the cast, so a stored -1, which reads as 2^64-1,
    // comes out as HR_UNKNOWN instead of a made-up reason.
    return v <= HR_RUN_TO || v == HR_DATA_BREAKPOINT ? static_cast<HALT_REASONS>(v) : HR_UNKNOWN;
}

} // namespace

namespace DeviceListeners {

int Count()
{
    int n = 0;
    for (auto* l : Registry())
        n += l ? 1 : 0;
    return n;
}

QList<CDeviceEventListener*> Slots() { return Registry(); }
// A copy, so listeners may register or leave while the caller walks it. It can hold a null in slot
// 0 and pointers to listeners gone since, which IsRegistered tells apart.
QList<CDeviceEventListener*> Snapshot() { return Registry(); }
bool IsRegistered(const CDeviceEventListener* l)
{
    // Null is refused first because an empty slot 0 would match it. The pointer is only compared,
    // not followed, so asking about a listener already destroyed works.
    return l && Registry().contains(const_cast<CDeviceEventListener*>(l));
}

} // namespace DeviceListeners

CDeviceEventListener::~CDeviceEventListener()
{
    // Data requests are cancelled under this listener's address before it leaves the list. Leaving
    // does nothing for a listener that is not registered.
    if (IDeviceDataDispatcher* dm = DeviceHooks::GetDataDispatcher())
        dm->CancelRequestsOf(this);
    UnregisterDeviceListener();
}

void CDeviceEventListener::RegisterDeviceListener()
{
    auto& reg = Registry();
    if (reg.contains(this))
        return;
    // Filling slot 0 puts the newcomer in front: after A leaves {A, B}, the list is {null, B}, and
    // C makes it {C, B}, not {null, B, C}.
    if (!reg.isEmpty() && reg[0] == nullptr)
        reg[0] = this;
    else
        reg.append(this);
}

void CDeviceEventListener::RegisterDeviceListenerAhead()
{
    auto& reg = Registry();
    // Goes behind slot 0 whether that is filled or not, so {A, B} becomes {A, X, B}; a later Y
    // lands before X. A listener already in the list is not moved.
    if (!reg.contains(this))
        reg.insert(1, this);
}

void CDeviceEventListener::RegisterDeviceListenerFirst()
{
    auto& reg = Registry();
    if (!reg.isEmpty() && reg[0] == this)
        return;
    // Unlike the other two, this moves a listener already registered, taking it out first to avoid
    // a duplicate. {null, B, X} becomes {X, B}, and {A, B, X} becomes {X, A, B}.
    reg.removeOne(this);
    if (!reg.isEmpty() && reg[0] == nullptr)
        reg[0] = this;
    else
        reg.prepend(this);
}

void CDeviceEventListener::UnregisterDeviceListener()
{
    auto& reg = Registry();
    int i = reg.indexOf(this);
    if (i < 0)
        return;
    if (i == 0)
        reg[0] = nullptr;
    else
        reg.removeAt(i);
}

bool CDeviceEventListener::IsDeviceListenerRegistered() const { return DeviceListeners::IsRegistered(this); }

void CDeviceEventListener::DispatchJobEvent(const DEVICE_JOB* job)
{
    if (!job)
        return;
    CDevice* dev = CDevice::Instance();
    const bool ok = job->Status == JOB_STATUS_DONE;
    const U64* a = job->Arg;
    const U64* r = job->Res;
    void* const* p = job->Par;
    const int type = job->Type;

    // Comes before the result and for failed writes too, but only while halts are reported. The
    // argument is true for register writes and false for memory writes.
    if ((type == JT_WRITE_REG || type == JT_WRITE_CP_REG || type == JT_WRITE_MEM || type == JT_WRITE_MEM_MULTIPLE ||
         type == JT_WRITE_BYTE) &&
        dev->IsHaltReportingOn())
        OnDeviceWriteAccess(type == JT_WRITE_REG || type == JT_WRITE_CP_REG);

// Ends in a break, so a case needs none of its own and nothing placed after the macro in the same
// block runs. Only the chosen call's arguments are evaluated.
#define DONE_FAILED(doneCall, failedCall)                                                                              \
    if (ok)                                                                                                            \
        doneCall;                                                                                                      \
    else                                                                                                               \
        failedCall;                                                                                                    \
    break;

    // a holds the request, r the numbers the job produced and p its buffers and texts, which go to
    // the handlers as the job's own pointers, not as copies.
    switch (type) {
    case JT_CONNECT: DONE_FAILED(OnDeviceConnectDone(CONNECT_MODES(a[0])), OnDeviceConnectFailed(CONNECT_MODES(a[0])))
    case JT_DISCONNECT: DONE_FAILED(OnDeviceDisconnectDone(), OnDeviceDisconnectFailed())
    case JT_RESET:
        DONE_FAILED(OnDeviceResetDone(U(r[0]), RESET_MODES(a[0])), OnDeviceResetFailed(U(r[0]), RESET_MODES(a[0])))
    case JT_HALT: DONE_FAILED(OnDeviceHaltDone(U(r[0]), Reason(r[1])), OnDeviceHaltFailed())
    case JT_CONTINUE: DONE_FAILED(OnDeviceResumeDone(RESUME_MODES(a[0])), OnDeviceResumeFailed(RESUME_MODES(a[0])))
    case JT_STEP_INST: DONE_FAILED(OnDeviceStepInstDone(U(r[0])), OnDeviceStepInstFailed(U(r[0])))
    case JT_STEP_INTO: DONE_FAILED(OnDeviceStepIntoDone(U(r[0])), OnDeviceStepIntoFailed(U(r[0])))
    case JT_STEP_OVER: DONE_FAILED(OnDeviceStepOverDone(U(r[0])), OnDeviceStepOverFailed(U(r[0])))
    case JT_STEP_OUT: DONE_FAILED(OnDeviceStepOutDone(U(r[0])), OnDeviceStepOutFailed(U(r[0])))
    case JT_RUN_TO: DONE_FAILED(OnDeviceRunToSymbolDone(U(r[0])), OnDeviceRunToSymbolFailed(U(r[0])))
    case JT_EXEC_VANTLE_CMD:
        DONE_FAILED(OnDeviceExecVantleCmdDone(S(p[0])), OnDeviceExecVantleCmdFailed(S(p[0]), S(p[1])))
    case JT_SET_BP: DONE_FAILED(OnDeviceSetBPDone(U(a[0])), OnDeviceSetBPFailed(U(a[0])))
    case JT_CLEAR_BP: DONE_FAILED(OnDeviceClearBPDone(U(a[0])), OnDeviceClearBPFailed(U(a[0])))
    case JT_SET_BPS:
        DONE_FAILED(OnDeviceSetBPsDone(U(a[0]), static_cast<U32*>(p[0])),
                    OnDeviceSetBPsFailed(U(a[0]), static_cast<U32*>(p[0])))
    case JT_CLEAR_BPS:
        DONE_FAILED(OnDeviceClearBPsDone(U(a[0]), static_cast<U32*>(p[0])),
                    OnDeviceClearBPsFailed(U(a[0]), static_cast<U32*>(p[0])))
    case JT_CLEAR_ALL_BPS: DONE_FAILED(OnDeviceClearAllBPsDone(), OnDeviceClearAllBPsFailed())
    case JT_RESET_BPS: DONE_FAILED(OnDeviceResetBPsDone(), OnDeviceResetBPsFailed())
    case JT_SET_WPS: DONE_FAILED(OnDeviceSetWPsDone(U(a[0]), p[0]), OnDeviceSetWPsFailed(U(a[0]), p[0]))
    case JT_CLEAR_WPS: DONE_FAILED(OnDeviceClearWPsDone(U(a[0]), p[0]), OnDeviceClearWPsFailed(U(a[0]), p[0]))
    case JT_CLEAR_ALL_WPS: DONE_FAILED(OnDeviceClearAllWPsDone(), OnDeviceClearAllWPsFailed())
    case JT_READ_REG: DONE_FAILED(OnDeviceReadRegDone(U(a[0]), r[0]), OnDeviceReadRegFailed(U(a[0])))
    case JT_WRITE_REG: DONE_FAILED(OnDeviceWriteRegDone(U(a[0]), a[2]), OnDeviceWriteRegFailed(U(a[0])))
    case JT_READ_CP_REG: DONE_FAILED(OnDeviceReadCPRegDone(S(p[0]), r[0]), OnDeviceReadCPRegFailed(S(p[0])))
    case JT_WRITE_CP_REG: DONE_FAILED(OnDeviceWriteCPRegDone(S(p[0]), r[0]), OnDeviceWriteCPRegFailed(S(p[0])))
    case JT_READ_REGS:
        DONE_FAILED(
            OnDeviceReadRegsDone(U(a[0]), static_cast<U32*>(p[0]), static_cast<U64*>(p[1]), static_cast<U8*>(p[2])),
            OnDeviceReadRegsFailed(U(a[0]), static_cast<U32*>(p[0])))
    case JT_END_DOWNLOAD:
        // The cast to int lets a negative code survive its trip through the unsigned result:
        // 0xFFFFFFFFFFFFFFFF arrives as -1.
        DONE_FAILED(OnDeviceEndDownloadDone(S(p[0]), DOWNLOAD_MODES(a[0])),
                    OnDeviceEndDownloadFailed(S(p[0]), DOWNLOAD_MODES(a[0]), static_cast<int>(r[0])))
    case JT_READ_MEM:
        DONE_FAILED(OnDeviceReadMemDone(U(a[0]), U(a[1]), S(p[2]), static_cast<U8*>(p[0]), static_cast<U8*>(p[1])),
                    OnDeviceReadMemFailed(U(a[0]), U(a[1]), S(p[2])))
    case JT_WRITE_MEM:
        DONE_FAILED(OnDeviceWriteMemDone(U(a[0]), U(a[1]), static_cast<U8*>(p[0])),
                    OnDeviceWriteMemFailed(U(a[0]), U(a[1]), static_cast<U8*>(p[0])))
    case JT_WRITE_MEM_MULTIPLE:
        DONE_FAILED(OnDeviceWriteMemMultipleDone(U(a[0]), static_cast<U32*>(p[0]), static_cast<U8*>(p[1])),
                    OnDeviceWriteMemMultipleFailed(U(a[0]), static_cast<U32*>(p[0]), static_cast<U8*>(p[1])))
    case JT_READ_LOCS:
        DONE_FAILED(OnDeviceReadLocsDone(U(a[0]), p[0], p[1], static_cast<U8*>(p[2]), U(a[1])),
                    OnDeviceReadLocsFailed(U(a[0]), p[0], U(a[1])))
    case JT_ENABLE_SIMPLE_TRACE: DONE_FAILED(OnDeviceEnableInstTraceDone(), OnDeviceEnableInstTraceFailed())
    case JT_DISABLE_SIMPLE_TRACE: DONE_FAILED(OnDeviceDisableInstTraceDone(), OnDeviceDisableInstTraceFailed())
    case JT_START_SIMPLE_TRACE: DONE_FAILED(OnDeviceStartInstTraceDone(), OnDeviceStartInstTraceFailed())
    case JT_STOP_SIMPLE_TRACE: DONE_FAILED(OnDeviceStopInstTraceDone(), OnDeviceStopInstTraceFailed())
    case JT_FLUSH_STRACE_BUFFER: DONE_FAILED(OnDeviceFlushInstTraceBufferDone(), OnDeviceFlushInstTraceBufferFailed())
    case JT_READ_SIMPLE_TRACE:
        DONE_FAILED(OnDeviceReadInstTraceDone(U(a[0]), U(r[0]), U(r[1]), U(r[2]), p[0], p[1], U(r[3])),
                    OnDeviceReadInstTraceFailed(U(a[0])))
    case JT_READ_INST_STATS:
        DONE_FAILED(OnDeviceReadInstStatsDone(U(a[0]), p[0], U(r[0]), r[1], r[2], p[1], p[2]),
                    OnDeviceReadInstStatsFailed(U(a[0]), p[0]))
    case JT_START_SWO_TRACE:
        DONE_FAILED(OnDeviceStartSWOTraceDone(U(a[0]), U(a[1]), U(a[2])),
                    OnDeviceStartSWOTraceFailed(U(a[0]), U(a[1]), U(a[2])))
    case JT_STOP_SWO_TRACE: DONE_FAILED(OnDeviceStopSWOTraceDone(U(a[0])), OnDeviceStopSWOTraceFailed(U(a[0])))
    case JT_READ_SWO_TRACE:
        DONE_FAILED(OnDeviceReadSWOTraceDone(U(a[0]), U(a[1]), U(r[0]), static_cast<U8*>(p[0])),
                    OnDeviceReadSWOTraceFailed(U(a[0]), U(a[1])))
    case JT_SWO_GET_COMPAT_SPEEDS:
        DONE_FAILED(OnDeviceGetCompatibleSWOSpeedsDone(U(a[0]), U(a[1]), static_cast<U32*>(p[0])),
                    OnDeviceGetCompatibleSWOSpeedsFailed(U(a[0]), U(a[1]), static_cast<U32*>(p[0])))
    case JT_START_MBX: DONE_FAILED(OnDeviceStartMBXDone(), OnDeviceStartMBXFailed())
    case JT_STOP_MBX: DONE_FAILED(OnDeviceStopMBXDone(), OnDeviceStopMBXFailed())
    case JT_READ_MBX:
        DONE_FAILED(OnDeviceReadMBXDone(U(a[0]), U(a[1]), U(r[0]), S(p[0])), OnDeviceReadMBXFailed(U(a[0]), U(a[1])))
    case JT_WRITE_MBX:
        DONE_FAILED(OnDeviceWriteMBXDone(U(a[0]), U(a[1]), S(p[0])),
                    OnDeviceWriteMBXFailed(U(a[0]), U(a[1]), U(r[1]), S(p[0])))
    case JT_START_HSS:
        DONE_FAILED(OnDeviceStartHSSDone(U(a[0]), p[0], U(a[1]), U(a[1])),
                    OnDeviceStartHSSFailed(U(a[0]), p[0], U(a[1]), U(a[1])))
    case JT_STOP_HSS: DONE_FAILED(OnDeviceStopHSSDone(), OnDeviceStopHSSFailed())
    case JT_READ_HSS:
        DONE_FAILED(OnDeviceReadHSSDone(U(a[0]), U(r[0]), static_cast<U8*>(p[0])), OnDeviceReadHSSFailed(U(a[0])))
    case JT_START_POWER_TRACE:
        DONE_FAILED(OnDeviceStartPowerTraceDone(U(a[0]), U(r[1]), U(a[2]), U(a[3])),
                    OnDeviceStartPowerTraceFailed(U(a[0]), U(a[1]), U(a[2]), U(a[3])))
    case JT_STOP_POWER_TRACE: DONE_FAILED(OnDeviceStopPowerTraceDone(), OnDeviceStopPowerTraceFailed())
    case JT_FLUSH_POWER_TRACE: DONE_FAILED(OnDeviceFlushPowerTraceDone(), OnDeviceFlushPowerTraceFailed())
    case JT_READ_POWER_TRACE:
        DONE_FAILED(OnDeviceReadPowerTraceDone(U(a[0]), U(r[0]), p[0]), OnDeviceReadPowerTraceFailed(U(a[0])))
    case JT_CONFIGURE: DONE_FAILED(OnDeviceConfigureDone(S(p[0])), OnDeviceConfigureFailed(S(p[0])))
    case JT_SET_CONFIG_PARAM:
        // A text pointer selects the text form of the handlers, even for an empty text; null
        // selects the integer form with a[1]. The break inside the macro leaves the switch, so
        // just one form is called.
        if (p[0]) {
            DONE_FAILED(OnDeviceSetConfigParamDone(DEV_CONFIG_PARAMS(a[0]), static_cast<const char*>(p[0])),
                        OnDeviceSetConfigParamFailed(DEV_CONFIG_PARAMS(a[0]), static_cast<const char*>(p[0])))
        }
        DONE_FAILED(OnDeviceSetConfigParamDone(DEV_CONFIG_PARAMS(a[0]), static_cast<int>(a[1])),
                    OnDeviceSetConfigParamFailed(DEV_CONFIG_PARAMS(a[0]), static_cast<int>(a[1])))
    case JT_GET_DEVICE_INFO:
        DONE_FAILED(OnDeviceGetDeviceInfoDone(S(p[0]), U(r[1])), OnDeviceGetDeviceInfoFailed(S(p[0])))
    case JT_MEASURE_CORE_SPEED: DONE_FAILED(OnDeviceMeasureCoreSpeedDone(U(r[0])), OnDeviceMeasureCoreSpeedFailed())
    case JT_RESET_TARGET_EXEC_STATE:
        DONE_FAILED(OnDeviceResetTargetExecStateDone(), OnDeviceResetTargetExecStateFailed())
    case JT_SET_TARGET_EXEC_STATE:
        DONE_FAILED(OnDeviceSetTargetExecStateDone(a[0], a[1]), OnDeviceSetTargetExecStateFailed(a[0], a[1]))
    case JT_SET_SH_INPUT_TEXT:
        DONE_FAILED(OnDeviceSetSemihostingInputTextDone(U(a[0]), S(p[0])),
                    OnDeviceSetSemihostingInputTextFailed(U(a[0]), S(p[0])))
    default: break; // 10, 22 to 24, 34, 35, 50: no operation
    }
#undef DONE_FAILED

    // Follow-ups, whatever the status (but a failed reset reports no halt: the target state is unknown).
    if (type == JT_RESET) {
        // The PC is asked for now, at delivery: if it does not equal r[0], no halt is reported for
        // this address. The comparison uses all 64 bits, before U cuts the value.
        if (ok && r[0] == dev->GetPC() && dev->IsHaltReportingOn())
            OnDeviceHaltDone(U(r[0]), HR_HALTED);
    } else if (type >= JT_STEP_INST && type <= JT_STEP_OUT) {
        // These range tests depend on the order of the JT_ values: a job type added between the
        // two bounds would get the same notice.
        OnDeviceStepped(U(r[0]));
    } else if (type >= JT_SET_BP && type <= JT_CLEAR_ALL_BPS) {
        OnDeviceBPStateChanged();
    } else if (type >= JT_SET_WPS && type <= JT_CLEAR_ALL_WPS) {
        OnDeviceWPStateChanged();
    } else if (type >= JT_SET_TPS && type <= JT_CLEAR_ALL_TPS) {
        // The switch has no case for JT_SET_TPS or JT_CLEAR_ALL_TPS, so this notice is all a
        // listener gets for them.
        OnDeviceTPStateChanged();
    } else if (type == JT_WRITE_REG) {
        int pcIndex = DeviceHooks::GetCore()->GetPCRegIndex();
        // A core without a known PC index answers -1, which has to be ruled out before the cast
        // makes it 2^64-1. The address reported is the requested a[2], not a value read back.
        if (pcIndex >= 0 && a[0] == static_cast<U64>(pcIndex) && dev->IsHaltReportingOn())
            OnDeviceHaltDone(U(a[2]), HR_PC_WRITTEN);
    } else if (type == JT_SET_TARGET_EXEC_STATE) {
        // Listeners see this as a reset as well, after the job's own handler, and can tell it by
        // the mode. The address comes from the device, not from the job.
        OnDeviceResetDone(U(dev->GetPC()), RM_EXEC_STATE_SET);
    }
}
