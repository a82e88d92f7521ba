#include "device/deviceevents.h"

#include "device/device.h"
#include "device/devicehooks.h"
#include "device/devicelistener.h"
#include "foundation/hostif.h"
#include "foundation/tsan.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimerEvent>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The ring; posting and taking share one mutex so that a slot is complete whenever it is seen occupied.
struct EventQueue
{
    std::mutex mutex;
    std::vector<DEVICE_EVENT> ring = std::vector<DEVICE_EVENT>(DEVICE_EVENT_QUEUE_SIZE);
    int postIndex = 0;
    int takeIndex = 0;
    int count = 0;
};

EventQueue& Q()
{
    static EventQueue q;
    return q;
}

// Between two batches of a flood of records, so that the GUI keeps up with its input meanwhile.
constexpr int kBatchIntervalMs = 1;

std::atomic<CDeviceEventWorker*> g_Worker{nullptr};
std::mutex g_WorkerLock;
U32 g_LastCPUMode = 0;  // GUI thread only
U32 g_LastExecMode = 0; // GUI thread only

const DEVICE_EVENT_POSTING* g_Posting = nullptr;

// The event that arms an idle pump from another thread.
const QEvent::Type kPumpStartEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

void StartPump()
{
    // Held from the load to the post: the worker's destructor, on its own thread, takes it too, so another
    // thread never posts to a worker being destroyed.
    std::unique_lock lock(g_WorkerLock);
    CDeviceEventWorker* w = g_Worker.load();
    if (!w)
        return;
    // An idle pump delivers on the next turn of the event loop: a halt's completion would otherwise wait a
    // timer interval before any window hears of it. Records that keep coming go in timed batches.
    if (QThread::currentThread() == w->thread()) {
        lock.unlock(); // its own thread: it cannot be destroyed meanwhile
        w->Arm();
        return;
    }
    auto* ev = new QEvent(kPumpStartEvent);
    TSAN_Release(ev);
    CTsanQtInternals postList;
    QCoreApplication::postEvent(w, ev);
}

// Delivers the record at once to the listeners; used for the "about to" notifications on the GUI thread.
int DeliverNowOrPost(I32 type, U64 value)
{
    if (HOST_IsGuiThread()) {
        DEVICE_EVENT ev;
        ev.Type = type;
        ev.Value = value;
        DispatchDeviceEvent(ev);
        return 0;
    }
    return PostDeviceEvent(type, value, 0);
}

int PostJobDoneImpl(DEVICE_JOB* job)
{
    CDevice* dev = CDevice::Instance();
    if (!dev->IsValidJob(job))
        return -1;
    if (PostDeviceEvent(DE_JOB_DONE, reinterpret_cast<U64>(job), 0) != 0) {
        dev->ReleaseJob(job);
        return -1;
    }
    return 0;
}
int PostEvalBPConditionImpl(U32 pc)
{
    return PostDeviceEvent(DE_EVAL_BP_CONDITION, pc, CDevice::Instance()->GetBPConditionAskNo());
}
int PostConfigParamChangedImpl(int id, int value)
{
    return PostDeviceEvent(DE_CONFIG_PARAM_CHANGED, static_cast<U32>(id), static_cast<U32>(value));
}
int PostHWCapabilityChangedImpl(U32 index, U32 value)
{
    return PostDeviceEvent(DE_HW_CAPABILITY_CHANGED, index, value);
}
int PostConnectionLostImpl() { return PostDeviceEvent(DE_CONNECTION_LOST, 0, 0); }
int PostAboutToDisconnectImpl() { return DeliverNowOrPost(DE_ABOUT_TO_DISCONNECT, 0); }
int PostAboutToResumeImpl(RESUME_MODES mode) { return DeliverNowOrPost(DE_ABOUT_TO_RESUME, static_cast<U64>(mode)); }
int PostAboutToStepImpl() { return DeliverNowOrPost(DE_ABOUT_TO_STEP, 0); }
int PostEndianessChangedImpl(int value, int value2)
{
    return PostDeviceEvent(DE_ENDIANESS_CHANGED, static_cast<U32>(value), static_cast<U32>(value2));
}
int PostLogMsgImpl(const char* text, MSG_FLAGS flags)
{
    return PostDeviceEvent(DE_LOG_MSG, 0, static_cast<U32>(flags), text ? text : "");
}
int PostStatusMsgImpl(const char* text) { return PostDeviceEvent(DE_STATUS_MSG, 0, 0, text ? text : ""); }
int PostProgressMsgImpl(const char* text) { return PostDeviceEvent(DE_PROGRESS_MSG, 0, 0, text ? text : ""); }
int PostStartProgressImpl(int min, int max)
{
    return PostDeviceEvent(DE_START_PROGRESS, static_cast<U32>(min), static_cast<U32>(max));
}
int PostEndProgressImpl() { return PostDeviceEvent(DE_END_PROGRESS, 0, 0); }
int PostProgressValueImpl(int value) { return PostDeviceEvent(DE_PROGRESS_VALUE, static_cast<U32>(value), 0); }

const DEVICE_EVENT_POSTING kDefaultPosting = {
    PostJobDoneImpl,
    PostEvalBPConditionImpl,
    PostConfigParamChangedImpl,
    PostHWCapabilityChangedImpl,
    PostConnectionLostImpl,
    PostAboutToDisconnectImpl,
    PostAboutToResumeImpl,
    PostAboutToStepImpl,
    PostEndianessChangedImpl,
    PostLogMsgImpl,
    PostStatusMsgImpl,
    PostProgressMsgImpl,
    PostStartProgressImpl,
    PostEndProgressImpl,
    PostProgressValueImpl,
};

bool IsStepType(int type) { return type >= JT_STEP_INST && type <= JT_ANY_STEP; }

// Whether one of the next ten queued records is the completion of a step job.
bool IsStepCompletionQueued()
{
    EventQueue& q = Q();
    std::lock_guard lock(q.mutex);
    for (int i = 0, idx = q.takeIndex; i < 10 && i < q.count; ++i, idx = (idx + 1) % DEVICE_EVENT_QUEUE_SIZE) {
        const DEVICE_EVENT& ev = q.ring[idx];
        if (ev.Type == DE_JOB_DONE && ev.Value && IsStepType(reinterpret_cast<const DEVICE_JOB*>(ev.Value)->Type))
            return true;
    }
    return false;
}

bool IsSuperseded(const DEVICE_JOB* job)
{
    CDevice* dev = CDevice::Instance();
    const int type = job->Type;
    if (type >= JT_LAST)
        return true;
    if (type == JT_CONNECT && job->Arg[0] == CM_CONNECT_ONLY)
        return true;
    if (type == JT_RESET && job->Arg[0] == RM_HARDWARE_ONLY)
        return true;
    if (type == JT_HALT && (!dev->IsHaltReported() || job->Res[0] != dev->GetPC()))
        return true;
    if (type >= JT_STEP_INST && type <= JT_STEP_OUT &&
        (!dev->IsHaltReported() || job->Res[0] != dev->GetPC() || dev->IsSrcStepInProgress() ||
         IsStepCompletionQueued()))
        return true;
    return false;
}

void NotifyModeChanges(int type)
{
    if (type == JT_RESET) {
        DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceCPUModeChanged(0); });
        DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceExecModeChanged(0); });
        return;
    }
    if (type != JT_HALT && !(type >= JT_STEP_INST && type <= JT_STEP_OUT) && type != JT_WRITE_REG)
        return;
    IDeviceCore* core = DeviceHooks::GetCore();
    core->RefreshState();
    U32 cpu = 0, exec = 0;
    if (!core->GetCPUMode(&cpu))
        cpu = 0;
    if (!core->GetExecMode(&exec))
        exec = 0;
    if (cpu != g_LastCPUMode) {
        g_LastCPUMode = cpu;
        DeviceListeners::ForEach([cpu](CDeviceEventListener* l) { l->OnDeviceCPUModeChanged(cpu); });
    }
    if (exec != g_LastExecMode) {
        g_LastExecMode = exec;
        DeviceListeners::ForEach([exec](CDeviceEventListener* l) { l->OnDeviceExecModeChanged(exec); });
    }
}

std::atomic<U64> g_DeliveredSteps{0};

void DispatchJobDoneEvent(const DEVICE_JOB* job)
{
    if (IsSuperseded(job)) {
        qDebug().noquote() << QStringLiteral("Skipping job event ") +
                                  QString::fromLatin1(CDevice::GetJobName(job->Type));
        return;
    }
    NotifyModeChanges(job->Type);
    if (job->Type >= JT_STEP_INST && job->Type <= JT_STEP_OUT)
        g_DeliveredSteps.fetch_add(1);
    if (job->Type == JT_READ_REG || job->Type == JT_READ_REGS || job->Type == JT_READ_MEM) {
        if (IDeviceDataDispatcher* dm = DeviceHooks::GetDataDispatcher()) {
            dm->DispatchJobEvent(job);
            return;
        }
    }
    DeviceListeners::ForEach([job](CDeviceEventListener* l) { l->DispatchJobEvent(job); });
}

U32 U(U64 v) { return static_cast<U32>(v); }
int I(U64 v) { return static_cast<int>(static_cast<U32>(v)); }

} // namespace

const DEVICE_EVENT_POSTING& DefaultDeviceEventPosting() { return kDefaultPosting; }
const DEVICE_EVENT_POSTING& DeviceEventPosting() { return g_Posting ? *g_Posting : kDefaultPosting; }
void SetDeviceEventPosting(const DEVICE_EVENT_POSTING* table) { g_Posting = table; }

int PostDeviceEvent(I32 type, U64 value, U64 value2, const char* text)
{
    EventQueue& q = Q();
    {
        std::unique_lock lock(q.mutex);
        DEVICE_EVENT& slot = q.ring[q.postIndex];
        if (slot.Type != DE_NONE) {
            lock.unlock();
            qWarning("Target event queue full. job not inserted");
            return -1;
        }
        q.postIndex = (q.postIndex + 1) % DEVICE_EVENT_QUEUE_SIZE;
        ++q.count;
        slot.Value = value;
        slot.Value2 = value2;
        slot.Text = text ? QByteArray(text).left(DEVICE_EVENT_TEXT_MAX) : QByteArray();
        slot.Type = type;
    }
    StartPump();
    return 0;
}

DEVICE_EVENT TakeDeviceEvent()
{
    EventQueue& q = Q();
    std::lock_guard lock(q.mutex);
    DEVICE_EVENT& slot = q.ring[q.takeIndex];
    if (slot.Type == DE_NONE)
        return DEVICE_EVENT();
    DEVICE_EVENT out = std::move(slot);
    slot = DEVICE_EVENT();
    q.takeIndex = (q.takeIndex + 1) % DEVICE_EVENT_QUEUE_SIZE;
    --q.count;
    return out;
}

U64 GetDeliveredStepCount() { return g_DeliveredSteps.load(); }

int GetDeviceEventCount()
{
    std::lock_guard lock(Q().mutex);
    return Q().count;
}

void ResetDeviceEventQueue()
{
    for (;;) {
        DEVICE_EVENT ev = TakeDeviceEvent();
        if (ev.Type == DE_NONE)
            break;
        if (ev.Type == DE_JOB_DONE)
            CDevice::Instance()->ReleaseJob(reinterpret_cast<DEVICE_JOB*>(ev.Value));
    }
    std::lock_guard lock(Q().mutex);
    Q().postIndex = Q().takeIndex = Q().count = 0;
    g_LastCPUMode = g_LastExecMode = 0;
}

namespace {
// GUI thread only: the deliveries under way (a question's own event loop delivers inside one) and the work that
// waits for them.
int g_Delivering = 0;
std::vector<std::function<void()>> g_AfterDelivery;

void _Deliver(const DEVICE_EVENT& ev);
} // namespace

void RunAfterDeviceEvent(std::function<void()> work)
{
    if (g_Delivering == 0)
        work();
    else
        g_AfterDelivery.push_back(std::move(work));
}

void DispatchDeviceEvent(const DEVICE_EVENT& ev)
{
    ++g_Delivering;
    _Deliver(ev);
    if (--g_Delivering > 0)
        return;
    while (!g_AfterDelivery.empty()) {
        const std::function<void()> work = std::move(g_AfterDelivery.front());
        g_AfterDelivery.erase(g_AfterDelivery.begin());
        work();
    }
}

namespace {
void _Deliver(const DEVICE_EVENT& ev)
{
    const U64 v = ev.Value, v2 = ev.Value2;
    const char* text = ev.Text.constData();
    switch (ev.Type) {
    case DE_JOB_DONE: {
        auto* job = reinterpret_cast<DEVICE_JOB*>(v);
        CDevice* dev = CDevice::Instance();
        if (dev->IsValidJob(job)) {
            DispatchJobDoneEvent(job);
            dev->ReleaseJob(job);
        }
        break;
    }
    case DE_EVAL_BP_CONDITION:
        // The answer given now is this question's.
        CDevice::Instance()->SetBPConditionDelivered(v2);
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceEvalBPCondition(U(v)); });
        break;
    case DE_CONFIG_PARAM_CHANGED:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceConfigParamChanged(I(v), I(v2)); });
        break;
    case DE_HW_CAPABILITY_CHANGED:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceHWCapabilityChanged(U(v), U(v2)); });
        break;
    case DE_CONNECTION_LOST:
        DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceConnectionLost(); });
        break;
    case DE_ABOUT_TO_DISCONNECT:
        DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceAboutToDisconnect(); });
        break;
    case DE_ABOUT_TO_RESUME:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceAboutToResume(RESUME_MODES(U(v))); });
        break;
    case DE_ABOUT_TO_STEP: DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceAboutToStep(); }); break;
    case DE_ENDIANESS_CHANGED:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceEndianessChanged(I(v), I(v2)); });
        break;
    case DE_LOG_MSG:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceLogMsg(text, MSG_FLAGS(v2)); });
        break;
    case DE_STATUS_MSG:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceSetStatusMsg(text); });
        break;
    case DE_PROGRESS_MSG:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceSetProgressMsg(text); });
        break;
    case DE_START_PROGRESS:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceStartProgress(I(v), I(v2)); });
        break;
    case DE_END_PROGRESS: DeviceListeners::ForEach([](CDeviceEventListener* l) { l->OnDeviceEndProgress(); }); break;
    case DE_PROGRESS_VALUE:
        DeviceListeners::ForEach([&](CDeviceEventListener* l) { l->OnDeviceSetProgressValue(I(v)); });
        break;
    default: break; // no table entry: ignored
    }
}
} // namespace

CDeviceEventWorker::CDeviceEventWorker(QObject* parent)
    : QTimer(parent)
{
    setSingleShot(true);
    setInterval(kBatchIntervalMs);
    g_Worker.store(this);
}

CDeviceEventWorker::~CDeviceEventWorker()
{
    std::lock_guard lock(g_WorkerLock); // also orders the posts before the events still queued are deleted
    CDeviceEventWorker* self = this;
    g_Worker.compare_exchange_strong(self, nullptr);
}

CDeviceEventWorker* CDeviceEventWorker::Current() { return g_Worker.load(); }

int CDeviceEventWorker::Tick()
{
    int n = 0;
    for (; n < DEVICE_EVENTS_PER_TICK; ++n) {
        DEVICE_EVENT ev = TakeDeviceEvent();
        if (ev.Type == DE_NONE)
            break;
        DispatchDeviceEvent(ev);
    }
    m_Batching = n == DEVICE_EVENTS_PER_TICK;
    if (n == 0)
        stop();
    else
        start(kBatchIntervalMs);
    return n;
}

void CDeviceEventWorker::Arm()
{
    // The re-arm after a tick that drained the queue only looks again: a record posted meanwhile (the
    // answer to a read the listener just asked) would otherwise wait out the interval, once per round trip.
    if (!isActive() || (!m_Batching && interval() != 0))
        start(0);
}

void CDeviceEventWorker::customEvent(QEvent* event)
{
    TSAN_Acquire(event); // before the first read of the event
    if (event->type() != kPumpStartEvent)
        return;
    Arm();
}

void CDeviceEventWorker::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId())
        return;
    // A single-shot timer stops itself before the tick; the tick re-arms while it finds records.
    stop();
    Tick();
}
