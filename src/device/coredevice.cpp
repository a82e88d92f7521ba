/*
 * Adapts the one CDevice instance to the two interfaces through which the core plugins and the
 * symbol data manager reach the target. Most methods pass their arguments straight on and return
 * the device's result unchanged, holding no state of their own. Two do more: the asynchronous read
 * of several registers hands over its index list separately before it queues the job, and the
 * register wait dispatches device events on the calling thread until the register cache shows a
 * result or time runs out.
 */
#include "device/coredevice.h"

#include "device/datacache.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/sysvars.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {
// Tested once per round of the wait loop, after events were dispatched, so a slow event handler
// can stretch the real wait beyond it.
constexpr qint64 kRegisterWaitMs = 150;
} // namespace

// ---- plugin host ----

bool CCoreHostDeviceEnv::IsDeviceThread() { return CDevice::Instance()->IsDeviceThread(); }

bool CCoreHostDeviceEnv::IsConnected() { return CDevice::Instance()->IsConnected(); }

// The two device queries are not interchangeable: the caller must say truthfully whether it runs
// on the device thread, as nothing here checks it.
bool CCoreHostDeviceEnv::IsTargetHalted(bool onDeviceThread)
{
    return onDeviceThread ? CDevice::Instance()->IsTargetHalted() : CDevice::Instance()->IsHalted();
}

bool CCoreHostDeviceEnv::IsBMAAvailable() { return CDevice::Instance()->IsBMAAvailable(); }

// Plugins give only address and length; the rest is filled in here. The access width is looked up
// on each call, so a changed setting applies from the next read. The two zeros are chunk and
// flags, and the zone is whatever the device returns for a null zone.
int CCoreHostDeviceEnv::ReadMem(U32 addr, U32 count, U8* data, U8* status)
{
    CDevice* dev = CDevice::Instance();
    const I8 width = static_cast<I8>(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH));
    return dev->ReadMem(addr, count, 0, width, 0, dev->GetRunningMemZone(nullptr), data, status);
}

int CCoreHostDeviceEnv::GetDataEndian() { return CDevice::Instance()->GetDataEndian(); }

int CCoreHostDeviceEnv::GetCoreEndian() { return CDevice::Instance()->GetCoreEndian(); }

U32 CCoreHostDeviceEnv::GetFPU() { return static_cast<U32>(CDevice::Instance()->GetSettings().FPU); }

// The mutex belongs to the device, so callers lock it but must not delete it. Being recursive, it
// can be locked again by the thread that holds it, with one unlock for each lock.
QRecursiveMutex* CCoreHostDeviceEnv::DeviceMutex() { return &CDevice::Instance()->Mutex(); }

// Ends with a slash, so a file name can be appended directly.
QString CCoreHostDeviceEnv::GetPluginDir() { return QCoreApplication::applicationDirPath() + "/Plugins/"; }

// ---- data manager ----

bool CDataManagerDevice::IsConnected() { return CDevice::Instance()->IsConnected(); }

bool CDataManagerDevice::IsHalted() { return CDevice::Instance()->IsHalted(); }

const char* CDataManagerDevice::GetRunningMemZone(const char* zone)
{
    return CDevice::Instance()->GetRunningMemZone(zone);
}

I8 CDataManagerDevice::GetAccessWidth() { return static_cast<I8>(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)); }

int CDataManagerDevice::ReadMemAsync(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone)
{
    return CDevice::Instance()->ReadMemAsync(addr, count, chunk, width, flags, zone);
}

// The device call takes only a count, so the indexes travel through the hook and must be set
// before the job is queued. The array must hold at least count entries.
int CDataManagerDevice::ReadRegsAsync(U32 count, const U32* indexes, U32 registerSet)
{
    // The job copies the list when it is queued, so the next request may replace it at once.
    DeviceHooks::SetRegIndexList(std::vector<U32>(indexes, indexes + count));
    return CDevice::Instance()->ReadRegsAsync(count, registerSet);
}

int CDataManagerDevice::ReadRegAsync(U32 index) { return CDevice::Instance()->ReadRegAsync(index); }

int CDataManagerDevice::ReadCPRegAsync(const char* id) { return CDevice::Instance()->ReadCPRegAsync(id); }

int CDataManagerDevice::WriteRegAsync(U32 index, U32 registerSet, U64 value)
{
    return CDevice::Instance()->WriteRegAsync(index, registerSet, value);
}

int CDataManagerDevice::WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags,
                                      const char* zone)
{
    return CDevice::Instance()->WriteMemAsync(addr, count, data, chunk, width, flags, zone);
}

int CDataManagerDevice::WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data,
                                              U32 chunk, I8 width, U32 flags, const char* zone)
{
    return CDevice::Instance()->WriteMemMultipleAsync(rangeCount, ranges, dataLength, data, chunk, width, flags, zone);
}

// Names only the memory read job type, so register reads and writes are not covered by this
// request.
void CDataManagerDevice::CancelMemReadJobs() { CDevice::Instance()->CancelJobs(JT_READ_MEM, JOB_CLASS_ALL); }

int CDataManagerDevice::ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data,
                                U8* status)
{
    return CDevice::Instance()->ReadMem(addr, count, chunk, width, flags, zone, data, status);
}

int CDataManagerDevice::ReadReg(U32 index, U32 registerSet, U64* value)
{
    return CDevice::Instance()->ReadReg(index, registerSet, value);
}

int CDataManagerDevice::ReadRegs(U32 count, const U32* indexes, U32 registerSet, U64* values, U8* status)
{
    return CDevice::Instance()->ReadRegs(count, indexes, registerSet, values, status);
}

// Starts no read itself: the caller must have requested the register before. Handlers of any
// queued event may run inside this call, so callers must be ready for their state to change
// meanwhile.
bool CDataManagerDevice::WaitForRegisterData(U32 index)
{
    QElapsedTimer timer;
    timer.start();
    // Both conditions are tested again each round, since a dispatched event may change the cache.
    // Leaving the loop this way returns true without a value, so true means only that waiting is
    // over.
    while (DATACACHE_IsRegsInit() && index < DATACACHE_GetNumRegs()) {
        const U8 state = DATACACHE_GetReg(index, nullptr);
        // A failed read ends the wait too; the caller has to check the state before using the
        // value.
        if (state == DATACACHE_STATE_VALID || state == DATACACHE_STATE_FAILED)
            return true;
        // The completion is an event of the queue: delivered here, as the pump would.
        for (int i = 0; i < DEVICE_EVENTS_PER_TICK; ++i) {
            // Type 0 marks an empty queue. The cap on events per round brings the loop back to the
            // state and time checks even when events keep coming.
            const DEVICE_EVENT event = TakeDeviceEvent();
            if (event.Type == 0)
                break;
            DispatchDeviceEvent(event);
        }
        if (timer.elapsed() > kRegisterWaitMs) {
            LOG_WarnMsg(
                QStringLiteral("Timeout while waiting for register data arrival. VantleRegIdx = %1").arg(index));
            return false;
        }
        // Gives other threads a chance to run and complete the read, instead of spinning without
        // pause.
        QThread::yieldCurrentThread();
    }
    return true;
}

bool CDataManagerDevice::GetRAMRange(U32* addr, U32* size) { return CDevice::Instance()->GetRAMRange(addr, size); }
