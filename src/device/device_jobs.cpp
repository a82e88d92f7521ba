// The job engine: job table, scheduling, the device loop's pass, completion, waiting and cancelling.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "foundation/clock.h"
#include "foundation/printf.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The job class doubles as the number of the ring the job is queued in, and lower rings are served
// first. The timeout is in milliseconds and applies when a waiter gives none of its own.
struct JOB_TYPE_ROW
{
    const char* name;
    int jobClass;
    int timeout;
};

// Indexed directly by job type, so the rows must stay in the order of the JT_ values; a row added
// in the wrong place shifts the name, ring and timeout of all that follow. The "Unknown" rows fill
// values that are not jobs to run, such as the one between JT_STEP_OUT and JT_RUN_TO.
const JOB_TYPE_ROW kJobTable[JT_LAST + 1] = {
    {"Unknown", 2, 5000},
    {"JT_CONNECT", 0, 120000},
    {"JT_DISCONNECT", 0, 5000},
    {"JT_RESET", 0, 60000},
    {"JT_HALT", 0, 5000},
    {"JT_CONTINUE", 0, 5000},
    {"JT_STEP_INST", 0, 5000},
    {"JT_STEP_INTO", 0, 5000},
    {"JT_STEP_OVER", 0, 5000},
    {"JT_STEP_OUT", 0, 5000},
    {"Unknown", 1, 5000},
    {"JT_RUN_TO", 0, 5000},
    {"JT_EXEC_VANTLE_CMD", 0, 60000},
    {"JT_SET_BP", 0, 5000},
    {"JT_SET_BPS", 0, 5000},
    {"JT_CLEAR_BP", 0, 5000},
    {"JT_CLEAR_BPS", 0, 5000},
    {"JT_CLEAR_ALL_BPS", 0, 5000},
    {"JT_RESET_BPS", 0, 5000},
    {"JT_SET_WPS", 0, 5000},
    {"JT_CLEAR_WPS", 0, 5000},
    {"JT_CLEAR_ALL_WPS", 0, 5000},
    {"JT_SET_TPS", 0, 5000},
    {"JT_CLEAR_TPS", 0, 5000},
    {"JT_CLEAR_ALL_TPS", 0, 5000},
    {"JT_READ_REG", 1, 5000},
    {"JT_WRITE_REG", 0, 5000},
    {"JT_READ_CP_REG", 1, 5000},
    {"JT_WRITE_CP_REG", 0, 5000},
    {"JT_READ_REGS", 1, 5000},
    {"JT_END_DOWNLOAD", 0, 120000},
    {"JT_READ_MEM", 1, 10000},
    {"JT_WRITE_MEM", 0, 120000},
    {"JT_WRITE_MEM_MULTIPLE", 0, 5000},
    {"JT_READ_BYTE", 0, 5000},
    {"JT_WRITE_BYTE", 0, 5000},
    {"JT_READ_LOCS", 1, 5000},
    {"JT_ENABLE_SIMPLE_TRACE", 0, 5000},
    {"JT_DISABLE_SIMPLE_TRACE", 0, 5000},
    {"JT_START_SIMPLE_TRACE", 0, 5000},
    {"JT_STOP_SIMPLE_TRACE", 0, 5000},
    {"JT_READ_SIMPLE_TRACE", 1, 5000},
    {"JT_READ_INST_STATS", 1, 5000},
    {"JT_FLUSH_STRACE_BUFFER", 0, 5000},
    {"JT_START_SWO_TRACE", 0, 10000},
    {"JT_STOP_SWO_TRACE", 0, 10000},
    {"JT_READ_SWO_TRACE", 1, 5000},
    {"JT_SWO_GET_COMPAT_SPEEDS", 0, 5000},
    {"JT_START_MBX", 0, 10000},
    {"JT_STOP_MBX", 0, 10000},
    {"JT_FLUSH_MBX", 1, 10000},
    {"JT_READ_MBX", 1, 5000},
    {"JT_WRITE_MBX", 1, 5000},
    {"JT_START_HSS", 0, 10000},
    {"JT_STOP_HSS", 0, 10000},
    {"JT_READ_HSS", 1, 5000},
    {"JT_START_POWER_TRACE", 0, 10000},
    {"JT_STOP_POWER_TRACE", 0, 10000},
    {"JT_READ_POWER_TRACE", 1, 5000},
    {"JT_FLUSH_POWER_TRACE", 0, 5000},
    {"JT_CONFIGURE", 0, 60000},
    {"JT_SET_CONFIG_PARAM", 0, 5000},
    {"JT_GET_DEVICE_INFO", 1, 5000},
    {"JT_MEASURE_CORE_SPEED", 2, 5000},
    {"JT_RESET_TARGET_EXEC_STATE", 0, 5000},
    {"JT_SET_TARGET_EXEC_STATE", 0, 5000},
    {"JT_SET_SH_INPUT_TEXT", 1, 5000},
    {"Unknown", 1, 5000},
    {"Last", 2, 5000},
};

// Flags is a plain word inside a record that is copied whole, so atomic access goes through
// atomic_ref. The const overload needs the cast because the atomic reference is made on a
// non-const word.
U32 LoadFlags(DEVICE_JOB* job) { return std::atomic_ref<U32>(job->Flags).load(); }
U32 LoadFlags(const DEVICE_JOB* job) { return std::atomic_ref<U32>(const_cast<DEVICE_JOB*>(job)->Flags).load(); }
void ClearPending(DEVICE_JOB* job) { std::atomic_ref<U32>(job->Flags).fetch_and(~U32(JOB_FLAG_PENDING)); }

// An empty slot never matches, not even for JT_ANY, so searches can walk over free records.
bool TypeMatches(int recordType, int type) { return recordType != JT_NONE && (type == JT_ANY || recordType == type); }

} // namespace

const char* CDevice::GetJobName(int type)
{
    if (type < 0 || type > JT_LAST)
        return "Unknown";
    return kJobTable[type].name;
}

// A type outside the table gets class 1, so the result is a usable ring number for any input.
int CDevice::GetJobClass(int type)
{
    if (type < 0)
        return 1;
    if (type > JT_LAST)
        return 1;
    return kJobTable[type].jobClass;
}

int CDevice::GetJobTimeout(int type)
{
    if (type < 0 || type > JT_LAST)
        return 5000;
    return kJobTable[type].timeout;
}

// Lists the job types that can't run without their first parameter. The numbers are row positions
// in kJobTable, for example 14 for JT_SET_BPS and 62 for JT_GET_DEVICE_INFO, so they must follow
// any renumbering of the types.
bool CDevice::JobNeedsParam0(int type)
{
    switch (type) {
    case 12:
    case 14:
    case 16:
    case 19:
    case 20:
    case 22:
    case 23:
    case 27:
    case 28:
    case 29:
    case 32:
    case 33:
    case 36:
    case 41:
    case 42:
    case 46:
    case 47:
    case 51:
    case 55:
    case 60:
    case 62:
    case 66: return true;
    default: return false;
    }
}

bool CDevice::_IsInRings(const DEVICE_JOB* job) const
{
    const DEVICE_JOB* first = m_Rings.get();
    // One ring more than the job classes: the extra one at the end holds the completions posted
    // without a queued job.
    const DEVICE_JOB* end = first + static_cast<size_t>(DEVICE_NUM_JOB_RINGS + 1) * DEVICE_JOB_RING_SIZE;
    return job >= first && job < end; // pointer arithmetic keeps it at a multiple of the record size
}

// Valid means an occupied slot of the rings that has its required parameter. A record still on the
// caller's stack is therefore not valid, however complete it is.
bool CDevice::IsValidJob(const DEVICE_JOB* job) const
{
    if (!job || !_IsInRings(job) || job->Type == JT_NONE)
        return false;
    return !JobNeedsParam0(job->Type) || job->Par[0] != nullptr;
}

// ---- parameters ----

int CDevice::AllocJobParam(DEVICE_JOB* job, U16 index, U32 length)
{
    if (!job || job->Type <= JT_NONE || job->Type >= JT_LAST || index >= 3)
        return -1;
    CDevice* dev = Instance();
    // A parameter can be set once; replacing it would lose the buffer it already holds.
    if (job->Par[index]) {
        dev->LogWarnMsg(PRINTF_Static("Job %s has unallocated parameter.", GetJobName(job->Type)));
        return -1;
    }
    if (length == 0 || length > DEVICE_MAX_PARAM_SIZE) {
        dev->LogErrorMsg(PRINTF_Static("Size limit exceeded for dynamic parameter of job %s.", GetJobName(job->Type)));
        return -1;
    }
    // One zeroed byte more than asked for, so text copied in without its terminator still ends in
    // one.
    void* p = std::calloc(static_cast<size_t>(length) + 1, 1);
    if (!p)
        return -1;
    job->Par[index] = p;
    // A non-zero size also marks the buffer as owned by the record, and FreeParams releases only
    // such buffers. A 512-byte request is recorded as 513.
    job->ParSize[index] = length + 1;
    return 0;
}

// Allocates the parameter and copies the data in, so the caller's buffer may go away afterwards.
// Null data leaves the buffer zeroed.
int CDevice::SetJobParam(DEVICE_JOB* job, U16 index, U32 length, const void* data)
{
    if (AllocJobParam(job, index, length) != 0)
        return -1;
    if (data)
        std::memcpy(job->Par[index], data, length);
    return 0;
}

namespace {
// Frees what the record owns. A pointer with size 0 is borrowed: it is neither freed nor cleared.
// Calling this twice is harmless, since owned entries are set to null the first time.
void FreeParams(DEVICE_JOB* job)
{
    for (int i = 0; i < 3; ++i) {
        if (job->Par[i] && job->ParSize[i])
            std::free(job->Par[i]);
        if (job->ParSize[i] || !job->Par[i]) {
            job->Par[i] = nullptr;
            job->ParSize[i] = 0;
        }
    }
}
} // namespace

// Meant for a record that was never queued; no other thread can see that one, so it takes no lock.
void CDevice::DiscardJobParams(DEVICE_JOB* job)
{
    if (job)
        FreeParams(job);
}

// Drops the buffers of a queued record but leaves the slot occupied; ReleaseJob is what frees the
// slot itself.
int CDevice::FreeJobParams(DEVICE_JOB* job)
{
    if (!IsValidJob(job))
        return -1;
    std::lock_guard lock(m_JobMutex);
    FreeParams(job);
    return 0;
}

void CDevice::ReleaseJob(DEVICE_JOB* job)
{
    // Any occupied slot may be released, also one whose record lacks a required parameter.
    if (!job || !_IsInRings(job))
        return;
    std::lock_guard lock(m_JobMutex);
    // A second release finds the slot empty and does nothing.
    if (job->Type == JT_NONE)
        return;
    FreeParams(job);
    // Zeroing the record makes its type JT_NONE, which is how ScheduleJob sees a free slot and how
    // a waiter sees that the job is over.
    std::memset(static_cast<void*>(job), 0, sizeof *job);
}

// ---- scheduling ----

int CDevice::ScheduleJob(DEVICE_JOB* job)
{
    if (!job || job->Type <= JT_NONE || job->Type >= JT_LAST)
        return -1;
    const char* name = GetJobName(job->Type);
    if (JobNeedsParam0(job->Type) && !job->Par[0]) {
        // Such a record could never run; refusing it here keeps it from blocking its ring.
        LogWarnMsg(PRINTF_Static("Job %s not scheduled. Parameter missing.", name));
        // ScheduleJob takes over the parameters: a job refused here or for a full ring has them
        // freed, and an accepted one carries them into its slot. The caller must not free them
        // afterwards.
        FreeParams(job);
        return -1;
    }
    const int ring = GetJobClass(job->Type);
    {
        std::unique_lock lock(m_JobMutex);
        DEVICE_JOB* slot = &m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + m_Tail[ring]];
        // The slot itself is tested, not the count: a job that was taken out leaves the count at
        // once but keeps its slot until its completion has been delivered and released.
        if (slot->Type != JT_NONE) {
            lock.unlock();
            LogWarnMsg(PRINTF_Static("Job %s not scheduled. Queue is full.", name));
            FreeParams(job);
            return -1;
        }
        m_Tail[ring] = (m_Tail[ring] + 1) % DEVICE_JOB_RING_SIZE;
        ++m_Count[ring];
        *slot = *job;
        // The sequence number tells a waiter whether a slot still holds the same job or has been
        // reused.
        slot->SeqNo = m_SeqCounter++;
        if (m_SeqCounter == DEVICE_WAIT_NO_JOB) // 1 answers "no such job" in WaitForJob
            ++m_SeqCounter;
        slot->Class = ring;
        slot->Status = 0;
        slot->Flags = job->Flags | JOB_FLAG_PENDING;
    }
    LogDebugMsg(PRINTF_Static("Job scheduled: %s", name));
    // The device thread is woken after the lock is released, so it can take the job straight away.
    Wake();
    return 0;
}

// A suppressed type still runs, but its completion is dropped, both for queued jobs and for those
// posted without one.
void CDevice::SetSuppressCompletion(int type, bool suppress)
{
    if (type > JT_NONE && type < JT_LAST)
        m_Suppress[type].store(suppress);
}

// Returns the slot index of the oldest queued match within its ring, or -1. The class argument
// works both ways: it selects the rings to search on entry and receives the ring of the match.
// Null searches all job rings without reporting which one it was.
int CDevice::FindJob(int type, int* jobClass)
{
    int selector = jobClass ? *jobClass : JOB_CLASS_ALL;
    int first = 0, last = DEVICE_NUM_JOB_RINGS - 1;
    if (selector == JOB_CLASS_OF_TYPE)
        first = last = GetJobClass(type);
    else if (selector >= 0 && selector < DEVICE_NUM_JOB_RINGS)
        first = last = selector;
    else if (selector != JOB_CLASS_ALL)
        return -1;
    std::lock_guard lock(m_JobMutex);
    for (int ring = first; ring <= last; ++ring) {
        // The walk is limited by the count and not by comparing head with tail, because those two
        // are equal both for an empty and for a full ring.
        for (int n = 0, i = m_Head[ring]; n < m_Count[ring]; ++n, i = (i + 1) % DEVICE_JOB_RING_SIZE) {
            const DEVICE_JOB& job = m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + i];
            if (TypeMatches(job.Type, type)) {
                if (jobClass)
                    *jobClass = ring;
                return i;
            }
        }
    }
    return -1;
}

// Tells whether a job of this type sits in its ring. The one being run has already left the queue
// and is not found here.
bool CDevice::IsJobPending(int type)
{
    if (type == JT_ANY_STEP) {
        std::lock_guard lock(m_JobMutex);
        // The four step types are all class 0, so looking through ring 0 is enough.
        for (int t = JT_STEP_INST; t <= JT_STEP_OUT; ++t)
            for (int n = 0, i = m_Head[0]; n < m_Count[0]; ++n, i = (i + 1) % DEVICE_JOB_RING_SIZE)
                if (m_Rings[i].Type == t)
                    return true;
        return false;
    }
    int jobClass = JOB_CLASS_OF_TYPE;
    return FindJob(type, &jobClass) >= 0;
}

bool CDevice::IsBPListChangeQueued()
{
    const auto changes = [](int type) { return type >= JT_SET_BP && type <= JT_CLEAR_ALL_BPS; };
    // One look under the lock: a job taken between two looks would be missed by both.
    std::lock_guard lock(m_JobMutex);
    // The running job is checked too: it has left its ring's queue, but its change to the
    // breakpoints may not be finished.
    if (m_ExecRing >= 0 && changes(m_Rings[static_cast<size_t>(m_ExecRing) * DEVICE_JOB_RING_SIZE + m_ExecSlot].Type))
        return true;
    for (int ring = 0; ring < DEVICE_NUM_JOB_RINGS; ++ring)
        for (int n = 0, i = m_Head[ring]; n < m_Count[ring]; ++n, i = (i + 1) % DEVICE_JOB_RING_SIZE) {
            const DEVICE_JOB& job = m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + i];
            // A cancelled job keeps its place in the ring but will not run, so it doesn't count as
            // a change.
            if (changes(job.Type) && (LoadFlags(&job) & JOB_FLAG_PENDING))
                return true;
        }
    return false;
}

// Tells whether the newest queued work already restarts the trace, either by a flush or by a stop
// directly followed by a start. These types share one ring, so their order there is the order in
// which they will run.
bool CDevice::_IsTraceRestartQueuedLast()
{
    const int ring = GetJobClass(JT_FLUSH_STRACE_BUFFER);
    std::lock_guard lock(m_JobMutex);
    // The job queued back-th last in the ring while it waits to be taken, else none.
    auto waiting = [&](int back) -> int {
        if (back > m_Count[ring])
            return JT_NONE;
        // The tail is the next free slot, so the newest job is one before it. Adding the ring size
        // first keeps the value from going negative: with tail 0 and back 1 the result is the last
        // slot.
        const int slot = (m_Tail[ring] + DEVICE_JOB_RING_SIZE - back) % DEVICE_JOB_RING_SIZE;
        const DEVICE_JOB& job = m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + slot];
        return (LoadFlags(&job) & JOB_FLAG_PENDING) ? job.Type : JT_NONE;
    };
    const int last = waiting(1);
    return last == JT_FLUSH_STRACE_BUFFER || (last == JT_START_SIMPLE_TRACE && waiting(2) == JT_STOP_SIMPLE_TRACE);
}

// The caller holds m_JobMutex. Cancelling only clears the pending bit and leaves the record in
// place, so the ring's head and count stay right; _ExecuteJob releases the record when its turn
// comes.
void CDevice::_CancelRing(int ring, int type)
{
    DEVICE_JOB* base = &m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE];
    for (int i = 0; i < DEVICE_JOB_RING_SIZE; ++i)
        if (TypeMatches(base[i].Type, type) && (LoadFlags(&base[i]) & JOB_FLAG_PENDING))
            ClearPending(&base[i]);
}

// Cancels matching jobs in every ring, in the ring of the type, or in one given ring. A ring
// number out of range cancels nothing.
void CDevice::CancelJobs(int type, int jobClass)
{
    std::lock_guard lock(m_JobMutex);
    if (jobClass == JOB_CLASS_ALL) {
        for (int ring = 0; ring < DEVICE_NUM_JOB_RINGS; ++ring)
            _CancelRing(ring, type);
    } else {
        int ring = jobClass == JOB_CLASS_OF_TYPE ? GetJobClass(type) : jobClass;
        if (ring >= 0 && ring < DEVICE_NUM_JOB_RINGS)
            _CancelRing(ring, type);
    }
}

// ---- waiting ----

I64 CDevice::WaitForJob(int type, bool processEvents, I32 timeout)
{
    int ring = -1, slot = -1;
    {
        // The record being run is older than every queued one, and no longer between its ring's head and tail.
        std::lock_guard lock(m_JobMutex);
        if (m_ExecRing >= 0 &&
            TypeMatches(m_Rings[static_cast<size_t>(m_ExecRing) * DEVICE_JOB_RING_SIZE + m_ExecSlot].Type, type)) {
            ring = m_ExecRing;
            slot = m_ExecSlot;
        }
    }
    // The class goes in as "search all rings" and comes back as the ring where the job was found.
    if (ring < 0) {
        ring = JOB_CLASS_ALL;
        slot = FindJob(type, &ring);
    }
    if (slot < 0)
        return DEVICE_WAIT_NO_JOB;
    {
        // The lock was free since the search, so the slot may have been run, cancelled or reused
        // meanwhile. It is checked again before anyone waits on it.
        std::lock_guard lock(m_JobMutex);
        const DEVICE_JOB& job = m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + slot];
        if (!IsValidJob(&job) || !(LoadFlags(&job) & JOB_FLAG_PENDING) || (type != JT_ANY && job.Type != type))
            return DEVICE_WAIT_NO_JOB;
    }
    return _WaitForJobRecord(ring, slot, processEvents, timeout);
}

// Waits until the given record has run and returns its sequence number, or -1 on timeout or when
// the device thread stops. An impossible slot number stands for a job that was not queued and
// gives 0.
I64 CDevice::_WaitForJobRecord(int ring, int slot, bool processEvents, I32 timeout)
{
    if (slot >= DEVICE_JOB_RING_SIZE) {
        LogWarnMsg("Job not scheduled. Queue is full.");
        return 0;
    }
    DEVICE_JOB* job = &m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + slot];
    int type;
    U64 seq;
    {
        std::lock_guard lock(m_JobMutex);
        // Type and sequence number are noted once; the slot may be reused by another job during
        // the wait, and comparing against them shows it.
        type = job->Type;
        seq = job->SeqNo;
    }
    // Only -1 means the default of the job type, for example 10000 ms for JT_READ_MEM. Any other
    // negative value waits without a limit.
    if (timeout == -1)
        timeout = GetJobTimeout(type);
    const bool step = type >= JT_STEP_INST && type <= JT_STEP_OUT;
    const I64 start = Clock_NowMs();
    for (;;) {
        bool ran;
        {
            std::lock_guard lock(m_JobMutex);
            // Released or reused: it has run. A record whose pending bit is clear may still be posting its
            // completion while the device thread holds it.
            ran = job->Type != type || job->SeqNo != seq ||
                  (!(LoadFlags(job) & JOB_FLAG_PENDING) && !(m_ExecRing == ring && m_ExecSlot == slot));
        }
        // A source step that goes on through a hidden breakpoint ends with the halt there.
        if (ran && !(step && m_SrcStepInProgress.load()))
            return static_cast<I64>(seq);
        // Without a running device thread the job can't finish, so waiting on would never end.
        if (!isRunning() || m_Stop.load())
            return -1;
        if (timeout >= 0 && Clock_NowMs() - start > timeout) {
            LogWarnMsg(PRINTF_Static("Timeout while waiting for Job %s", GetJobName(type)));
            return -1;
        }
        // A waiter on the GUI thread would block the delivery of completions, so it can ask for
        // events to be handled between the looks at the record.
        if (processEvents && QCoreApplication::instance())
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// ---- completions ----

void CDevice::PostSyntheticJobCompletion(int type, int status, U64 arg0, U64 res0, U64 res1)
{
    // For state changes that no queued job stands for, such as TestConnectionLost noticing that
    // the target runs. The local record is enough because PostJobCompletion copies it.
    DEVICE_JOB job = {};
    job.Type = type;
    job.Status = status;
    job.Arg[0] = arg0;
    job.Res[0] = res0;
    job.Res[1] = res1;
    PostJobCompletion(&job);
}

// Copies the record into the completion ring and posts the copy, so the caller's record may go
// away at once. If the next slot is still occupied, the completion is dropped with a warning.
void CDevice::PostJobCompletion(const DEVICE_JOB* job)
{
    if (!job || job->Type <= JT_NONE || job->Type >= JT_LAST || m_Suppress[job->Type].load())
        return;
    DEVICE_JOB* slot;
    {
        std::unique_lock lock(m_JobMutex);
        slot = &m_Rings[static_cast<size_t>(DEVICE_NUM_JOB_RINGS) * DEVICE_JOB_RING_SIZE + m_CompletedIndex];
        if (slot->Type != JT_NONE) {
            // Still waiting for delivery: overwriting it would corrupt the queued event.
            lock.unlock();
            qWarning("Target event queue full. job not inserted");
            return;
        }
        m_CompletedIndex = (m_CompletedIndex + 1) % DEVICE_JOB_RING_SIZE;
        *slot = *job;
        slot->Flags = 0;
        for (int i = 0; i < 3; ++i)
            slot->ParSize[i] = 0; // the copy never owns buffers
    }
    // Posted after the lock is released, since handling the event leads to ReleaseJob, which takes
    // the same lock.
    DeviceEventPosting().PostJobDone(slot);
}

// ---- the device loop ----

DEVICE_JOB* CDevice::_TakeNextJob()
{
    std::lock_guard lock(m_JobMutex);
    // The ring number is the priority: a class 2 job is taken only when rings 0 and 1 are empty,
    // and within a ring the oldest job goes first.
    for (int ring = 0; ring < DEVICE_NUM_JOB_RINGS; ++ring) {
        DEVICE_JOB* job = &m_Rings[static_cast<size_t>(ring) * DEVICE_JOB_RING_SIZE + m_Head[ring]];
        if (m_Count[ring] == 0)
            continue;
        // Recorded under the same lock that moves the head, so a waiter finds the job either
        // queued or running and never in between.
        m_ExecRing = ring;
        m_ExecSlot = m_Head[ring];
        m_Head[ring] = (m_Head[ring] + 1) % DEVICE_JOB_RING_SIZE;
        --m_Count[ring];
        return job;
    }
    return nullptr;
}

// One pass of the device loop. It ends when the queues are empty, on a stop request or after
// DEVICE_PASS_STEPS jobs, so a steady stream of jobs can't keep the loop from its other work. The
// return value is the number of jobs taken.
int CDevice::_ProcessJobs()
{
    int steps = 0;
    while (steps < DEVICE_PASS_STEPS && !m_Stop.load()) {
        CheckHandleNotifications();
        // Halts and resumes are handled before each job and not once per pass, so that a job works
        // on the target state its predecessor left.
        CheckHandleHalt();
        CheckHandleResume(-1);
        DEVICE_JOB* job = _TakeNextJob();
        if (!job)
            break;
        _ExecuteJob(job);
        {
            std::lock_guard lock(m_JobMutex);
            // Cleared only after the job has completed; until then waiters treat the slot as busy
            // even though its pending bit is already off.
            m_ExecRing = -1;
        }
        ++steps;
    }
    return steps;
}

void CDevice::_ExecuteJob(DEVICE_JOB* job)
{
    // A cancelled job ends here: its slot is freed and no completion is posted.
    if (!(LoadFlags(job) & JOB_FLAG_PENDING) || !IsValidJob(job)) {
        ReleaseJob(job);
        return;
    }
    // Stays 0 if _PrepareJob finds nothing to do, so such a job counts as done and not as failed.
    int result = 0;
    if (_PrepareJob(job))
        result = _RunJob(job);
    _CompleteJob(job, result);
}

// Clears the way for a job and returns false if it need not run.
bool CDevice::_PrepareJob(DEVICE_JOB* job)
{
    const int type = job->Type;
    // A halt that waits for a breakpoint condition's answer is the target's state the user halts (Halt ends it).
    if (type == JT_HALT && IsTargetHalted() && m_CondAwaited.load() == 0)
        return false;
    // Covers reset, halt, continue and the steps. They are about to change the target's state, so
    // what waits in rings 1 and 2, mostly reads, is cancelled. These jobs come from ring 0, so
    // they don't cancel themselves.
    if (type >= JT_RESET && type <= JT_STEP_OUT) {
        std::lock_guard lock(m_JobMutex);
        _CancelRing(2, JT_ANY);
        _CancelRing(1, JT_ANY);
    } else if (type == JT_START_HSS) {
        std::lock_guard lock(m_JobMutex);
        // Reads queued before the new start would belong to the previous recording.
        _CancelRing(1, JT_READ_HSS);
    } else if (type == JT_START_POWER_TRACE) {
        std::lock_guard lock(m_JobMutex);
        _CancelRing(1, JT_READ_POWER_TRACE);
    }
    return true;
}

void CDevice::_CompleteJob(DEVICE_JOB* job, int result)
{
    const int type = job->Type;
    // Results map to three outcomes: 0 and up is done, -1 is failed, and anything lower, such as
    // -2, is dropped: the record is released and nobody is told.
    job->Status = result == -1 ? JOB_STATUS_FAILED : result >= 0 ? JOB_STATUS_DONE : JOB_STATUS_DROPPED;
    if (job->Status == JOB_STATUS_DROPPED) {
        ReleaseJob(job);
        return;
    }
    // After a reset or step the completion carries the program counter, so the receiver needn't
    // read it from the target.
    if (type == JT_RESET || (type >= JT_STEP_INST && type <= JT_STEP_OUT))
        job->Res[0] = m_PC.load();
    if (type == JT_HALT || type == JT_RUN_TO) {
        ReleaseJob(job); // the halt check posts their completions
        return;
    }
    if (type >= JT_STEP_INTO && type <= JT_STEP_OUT && result == 1) {
        ReleaseJob(job); // the halt at the hidden breakpoint completes the step
        return;
    }
    // Failed steps don't count, nor do those that returned above because they go on through a
    // hidden breakpoint.
    if (type >= JT_STEP_INST && type <= JT_STEP_OUT && job->Status == JOB_STATUS_DONE)
        m_StepsCompleted.fetch_add(1);
    if (type == JT_WRITE_REG)
        SetTargetExecState(0, 0);
    if (m_Suppress[type].load()) {
        // Nothing is posted for a suppressed type, so no receiver would release the record later;
        // it has to be done here.
        ReleaseJob(job);
        return;
    }
    // Pending is cleared before the record is handed to the GUI thread, which releases it after delivery.
    ClearPending(job);
    DeviceEventPosting().PostJobDone(job);
}

// Unpacks a record into the matching call and puts the results in Res. Many cases fold negative
// results to -1 on purpose: _CompleteJob drops a job with a lower value, and its completion would
// never arrive.
int CDevice::_RunJob(DEVICE_JOB* job)
{
    U64* a = job->Arg;
    U64* r = job->Res;
    switch (job->Type) {
    case JT_CONNECT: {
        // The same sequence as Connect, run on the device thread.
        const int mode = static_cast<int>(a[0]);
        if (mode == CM_CONNECT_ONLY)
            return ConnectSimple();
        Disconnect();
        int res = ConnectSimple();
        if (res < 0)
            return res;
        return FinishConnect(mode);
    }
    case JT_DISCONNECT: return Disconnect();
    case JT_RESET: return Reset(static_cast<int>(a[0]));
    case JT_HALT: return Halt();
    case JT_CONTINUE: return Continue();
    case JT_RUN_TO: return RunTo(a[0]);
    case JT_STEP_INST: return StepInst();
    case JT_STEP_INTO: return StepInto();
    case JT_STEP_OVER: return StepOver(1);
    case JT_STEP_OUT: return StepOut();
    case JT_EXEC_VANTLE_CMD: {
        if (!job->Par[0])
            return -1;
        // 513 is the 512 bytes asked for in ExecVantleCmdAsync plus the terminator byte
        // AllocJobParam adds. Without an answer buffer the size is 0, and ExecVantleCmd refuses
        // the call.
        int res = ExecVantleCmd(static_cast<const char*>(job->Par[0]), job->Par[1] ? 513 : 0,
                                static_cast<char*>(job->Par[1]), 1);
        // Widened through a signed type, so that a negative result keeps its sign in the 64-bit
        // field.
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return res < 0 ? -1 : res;
    }
    case JT_SET_BP: {
        const int res = SetBreakpoint(static_cast<U32>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]));
        // Runs after a failed attempt as well, and before the completion goes out.
        UpdateBPImplTypes();
        return res < 0 ? -1 : 0;
    }
    case JT_SET_BPS: {
        const int n = SetBreakpoints(static_cast<U32>(a[0]), static_cast<const U32*>(job->Par[0]),
                                     static_cast<int>(a[1]), static_cast<int>(a[2]));
        // The list jobs always report done; how many entries were handled is read from the first
        // result.
        r[0] = static_cast<U64>(n);
        UpdateBPImplTypes();
        return 0;
    }
    case JT_CLEAR_BP: {
        const int res = ClearBreakpoint(static_cast<U32>(a[0]));
        UpdateBPImplTypes();
        return res < 0 ? -1 : 0;
    }
    case JT_CLEAR_BPS: {
        r[0] = static_cast<U64>(ClearBreakpoints(static_cast<U32>(a[0]), static_cast<const U32*>(job->Par[0])));
        UpdateBPImplTypes();
        return 0;
    }
    case JT_CLEAR_ALL_BPS: return ClearAllBreakpoints();
    case JT_RESET_BPS: return ResetBreakpoints();
    case JT_SET_WPS:
        r[0] = static_cast<U64>(SetWatchpoints(static_cast<U32>(a[0]), static_cast<const WP*>(job->Par[0])));
        return 0;
    case JT_CLEAR_WPS:
        r[0] = static_cast<U64>(ClearWatchpoints(static_cast<U32>(a[0]), static_cast<const WP*>(job->Par[0])));
        return 0;
    case JT_CLEAR_ALL_WPS: return ClearAllWatchpoints();
    case JT_SET_TPS:
        r[0] = static_cast<U64>(SetTracepoints(static_cast<U32>(a[0]), static_cast<const TP*>(job->Par[0])));
        return 0;
    case JT_CLEAR_TPS:
        r[0] = static_cast<U64>(ClearTracepoints(static_cast<U32>(a[0]), static_cast<const TP*>(job->Par[0])));
        return 0;
    case JT_CLEAR_ALL_TPS: return ClearAllTracepoints();
    case JT_READ_REG: {
        // Preset so that the result is defined even if the read fails without writing a value.
        U64 value = 0;
        const int res = ReadReg(static_cast<U32>(a[0]), static_cast<U32>(a[1]), &value);
        r[0] = value;
        return res;
    }
    case JT_WRITE_REG: return WriteReg(static_cast<U32>(a[0]), static_cast<U32>(a[1]), a[2]);
    case JT_READ_CP_REG: {
        U64 value = 0;
        const int res = ReadCPReg(static_cast<const char*>(job->Par[0]), &value);
        r[0] = value;
        return res;
    }
    case JT_WRITE_CP_REG: r[0] = a[0]; return WriteCPReg(static_cast<const char*>(job->Par[0]), a[0]);
    case JT_READ_REGS:
        return ReadRegs(static_cast<U32>(a[0]), static_cast<const U32*>(job->Par[0]), static_cast<U32>(a[1]),
                        static_cast<U64*>(job->Par[1]), static_cast<U8*>(job->Par[2]));
    case JT_END_DOWNLOAD: {
        const int res = EndDownload(a[1] != 0);
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return res < 0 ? -1 : 0;
    }
    case JT_READ_MEM:
        // The parameter order differs between the two directions: a read has data, status and text
        // in Par[0], Par[1] and Par[2], while the write below has data and text in Par[0] and
        // Par[1].
        return ReadMem(static_cast<U32>(a[0]), static_cast<U32>(a[1]), static_cast<U32>(a[2]), static_cast<I8>(a[3]),
                       static_cast<U32>(a[4]), static_cast<const char*>(job->Par[2]), static_cast<U8*>(job->Par[0]),
                       static_cast<U8*>(job->Par[1])) < 0
                   ? -1
                   : 0;
    case JT_WRITE_MEM:
        return WriteMem(static_cast<U32>(a[0]), static_cast<U32>(a[1]), static_cast<U32>(a[2]), static_cast<I8>(a[3]),
                        static_cast<U32>(a[4]), static_cast<const char*>(job->Par[1]),
                        static_cast<const U8*>(job->Par[0])) < 0
                   ? -1
                   : 0;
    case JT_WRITE_MEM_MULTIPLE:
        return WriteMemMultiple(static_cast<U32>(a[0]), static_cast<const U32*>(job->Par[0]), static_cast<U32>(a[1]),
                                static_cast<const U8*>(job->Par[1]), static_cast<U32>(a[2]), static_cast<I8>(a[3]),
                                static_cast<U32>(a[4]), static_cast<const char*>(job->Par[2])) < 0
                   ? -1
                   : 0;
    case JT_READ_LOCS:
        return ReadLocs(static_cast<U32>(a[0]), static_cast<const DEVICE_SYM_LOC*>(job->Par[0]),
                        static_cast<U64*>(job->Par[1]), static_cast<U8*>(job->Par[2])) < 0
                   ? -1
                   : 0;
    case JT_CONFIGURE: return Configure(static_cast<const char*>(job->Par[0])) < 0 ? -1 : 0;
    case JT_SET_CONFIG_PARAM:
        // An owned first parameter selects the text form of the setting; otherwise the second
        // argument is passed as a number. It is narrowed to 32 bits first, so negative values
        // survive the trip through U64.
        if (job->Par[0] && job->ParSize[0])
            return SetConfigParam(static_cast<int>(a[0]), static_cast<const char*>(job->Par[0])) < 0 ? -1 : 0;
        return SetConfigParam(static_cast<int>(a[0]), static_cast<int>(static_cast<U32>(a[1]))) < 0 ? -1 : 0;
    case JT_GET_DEVICE_INFO: {
        U64 core = 0;
        int res = GetDeviceInfo(static_cast<const char*>(job->Par[0]), &core);
        r[1] = core;
        return res;
    }
    case JT_MEASURE_CORE_SPEED: {
        I64 hz = MeasureCoreSpeed();
        r[0] = static_cast<U64>(hz);
        return hz < 0 ? -1 : 0;
    }
    case JT_RESET_TARGET_EXEC_STATE: return ResetTargetExecState();
    case JT_SET_TARGET_EXEC_STATE: return SetTargetExecState(a[0], a[1]);
    case JT_SET_SH_INPUT_TEXT:
        return SetSemihostingInputText(static_cast<U32>(a[0]), static_cast<const char*>(job->Par[0]));
    // All the streaming jobs go to one function, which reads the type from the record again.
    case JT_ENABLE_SIMPLE_TRACE:
    case JT_DISABLE_SIMPLE_TRACE:
    case JT_START_SIMPLE_TRACE:
    case JT_STOP_SIMPLE_TRACE:
    case JT_READ_SIMPLE_TRACE:
    case JT_READ_INST_STATS:
    case JT_FLUSH_STRACE_BUFFER:
    case JT_START_SWO_TRACE:
    case JT_STOP_SWO_TRACE:
    case JT_READ_SWO_TRACE:
    case JT_SWO_GET_COMPAT_SPEEDS:
    case JT_START_MBX:
    case JT_STOP_MBX:
    case JT_READ_MBX:
    case JT_WRITE_MBX:
    case JT_START_HSS:
    case JT_STOP_HSS:
    case JT_READ_HSS:
    case JT_START_POWER_TRACE:
    case JT_STOP_POWER_TRACE:
    case JT_READ_POWER_TRACE:
    case JT_FLUSH_POWER_TRACE: return _RunStreamJob(job);
    default: return -1; // not run: JT_ANY_STEP, JT_READ_BYTE, JT_WRITE_BYTE, JT_FLUSH_MBX
    }
}

// ---- wrappers ----

namespace {
// Starts from a zeroed record, so no parameter is set and none is owned. The record can live on
// the caller's stack, because ScheduleJob copies it into a slot.
DEVICE_JOB MakeJob(int type, U64 a0 = 0, U64 a1 = 0)
{
    DEVICE_JOB job = {};
    job.Type = type;
    job.Arg[0] = a0;
    job.Arg[1] = a1;
    return job;
}
} // namespace

// Like the other asynchronous calls, 0 only says that the job was queued; whether it worked comes
// with the completion.
int CDevice::ConnectAsync(CONNECT_MODES mode)
{
    DEVICE_JOB job = MakeJob(JT_CONNECT, mode);
    return ScheduleJob(&job);
}
int CDevice::DisconnectAsync()
{
    DEVICE_JOB job = MakeJob(JT_DISCONNECT);
    return ScheduleJob(&job);
}
int CDevice::ResetAsync(RESET_MODES mode)
{
    DEVICE_JOB job = MakeJob(JT_RESET, mode);
    return ScheduleJob(&job);
}
int CDevice::HaltAsync()
{
    DEVICE_JOB job = MakeJob(JT_HALT);
    return ScheduleJob(&job);
}
int CDevice::ContinueAsync(RESUME_MODES mode)
{
    // The notice is posted before the job is queued, so it goes out ahead of anything the resume
    // itself causes.
    DeviceEventPosting().PostAboutToResume(mode);
    DEVICE_JOB job = MakeJob(JT_CONTINUE, mode);
    return ScheduleJob(&job);
}
int CDevice::RunToAsync(U64 addr)
{
    DEVICE_JOB job = MakeJob(JT_RUN_TO, addr);
    return ScheduleJob(&job);
}
int CDevice::ExecVantleCmdAsync(const char* cmd)
{
    DEVICE_JOB job = MakeJob(JT_EXEC_VANTLE_CMD);
    // Without a command Par[0] stays null. ScheduleJob then refuses the job and frees the answer
    // buffer allocated below, so nothing has to be undone here.
    if (cmd)
        SetJobParam(&job, 0, static_cast<U32>(std::strlen(cmd)), cmd);
    AllocJobParam(&job, 1, 512);
    return ScheduleJob(&job);
}
int CDevice::GetDeviceInfoAsync(const char* name)
{
    // Stricter than GetDeviceInfo, which accepts an empty name: an empty text can't be stored as a
    // job parameter, so it is refused before a record is made.
    if (!name || !*name) {
        LogWarnMsg("Invalid device name supplied to function GetDeviceInfo.");
        return -1;
    }
    DEVICE_JOB job = MakeJob(JT_GET_DEVICE_INFO);
    SetJobParam(&job, 0, static_cast<U32>(std::strlen(name)), name);
    return ScheduleJob(&job);
}
int CDevice::MeasureCoreSpeedAsync()
{
    // This is a class 2 job: it waits until the other rings are empty, and a reset, halt, continue
    // or step that runs before it cancels it.
    DEVICE_JOB job = MakeJob(JT_MEASURE_CORE_SPEED);
    return ScheduleJob(&job);
}
int CDevice::SetTargetExecStateAsync(U64 pc, U64 sp)
{
    DEVICE_JOB job = MakeJob(JT_SET_TARGET_EXEC_STATE, pc, sp);
    return ScheduleJob(&job);
}
int CDevice::ResetTargetExecStateAsync()
{
    DEVICE_JOB job = MakeJob(JT_RESET_TARGET_EXEC_STATE);
    return ScheduleJob(&job);
}
int CDevice::SetSemihostingInputTextAsync(const char* text)
{
    const U32 length = text ? static_cast<U32>(std::strlen(text)) : 0;
    DEVICE_JOB job = MakeJob(JT_SET_SH_INPUT_TEXT, length);
    if (length)
        SetJobParam(&job, 0, length, text);
    return ScheduleJob(&job);
}
