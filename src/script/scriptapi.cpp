// The script API's calling convention (string check, argument kinds, waits) and its direct target access
// (guards, memory and register reads, memory writes).
#include "script/scriptapi.h"
#include "script/actionregistry.h"
#include "script/vscript.h"

#include "device/coremodule.h"
#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/deviceevents.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace {

// The real device: CDevice, the data manager and the loaded core support plugin.
class CScriptApiDevice : public IScriptApiDevice
{
public:
    bool IsThreadRunning() override
    {
        // A thread that still runs but has been asked to stop counts as not running. The guards
        // and the polling waits therefore give up as soon as a stop is requested, not when the
        // thread has ended.
        CDevice* dev = CDevice::Instance();
        return dev->isRunning() && !dev->IsStopRequested();
    }
    bool IsConnected() override { return CDevice::Instance()->IsConnected(); }
    bool IsHalted() override { return CDevice::Instance()->IsHalted(); }
    bool IsHaltReported() override { return CDevice::Instance()->IsHaltReported(); }
    bool IsResetDone() override { return CDevice::Instance()->IsStartComplete(); }
    bool IsBMAAvailable() override { return CDevice::Instance()->IsBMAAvailable(); }
    bool IsBigEndian() override { return CDevice::Instance()->GetDataEndian() != 0; }
    I64 WaitForJob(int type, bool processEvents) override
    {
        return CDevice::Instance()->WaitForJob(type, processEvents);
    }
    bool IsJobQueued(int type, int jobClass) override
    {
        // FindJob takes the ring through a pointer, so it gets the address of a local copy;
        // whatever it leaves there is dropped.
        int ring = jobClass;
        return CDevice::Instance()->FindJob(type, &ring) >= 0;
    }
    DEVICE_EVENT TakeEvent() override { return TakeDeviceEvent(); }
    void DispatchEvent(const DEVICE_EVENT& event) override { DispatchDeviceEvent(event); }
    // The data manager is made on first use.
    int ReadMemSync(U32 addr, U32 count, U8* data) override
    {
        return CDeviceDataManager::Instance()->ReadTargetMem(addr, count, data);
    }
    int MapReg(U32 number) override
    {
        const CORE_PLUGIN_API* api = Core::API();
        return api && api->pfMapReg ? api->pfMapReg(number) : -1;
    }
    int ReadReg(U32 index, U64* value) override
    {
        const CORE_PLUGIN_API* api = Core::API();
        return api && api->pfReadReg ? api->pfReadReg(index, 8, 2, value) : -1;
    }
    bool HasCPRegRead() override
    {
        // Lets _GetReg tell a plugin without this function from a failed read, since ReadCPReg
        // answers -1 in both cases.
        const CORE_PLUGIN_API* api = Core::API();
        return api && api->pfReadCPReg;
    }
    int ReadCPReg(const char* name, U64* value) override
    {
        const CORE_PLUGIN_API* api = Core::API();
        return api && api->pfReadCPReg ? api->pfReadCPReg(name, 8, value) : -1;
    }
};

struct API_STATE
{
    // Held by value beside the pointer, so the fallback exists as long as the state does. A null
    // Device means this one.
    CScriptApiDevice RealDevice;
    IScriptApiDevice* Device = nullptr;
    IScriptRegisterNames* Names = nullptr;
    int ConnectLimitMs = 120000;
    int ResetLimitMs = 60000;
};

API_STATE& _State()
{
    // Built on the first call, so a registration made while other static objects are still being
    // constructed finds a finished state.
    static API_STATE s;
    return s;
}

IScriptApiDevice* _Dev() { return VAPI_GetDevice(); }

// The job wait with the device's own result: negative when the job did not end in time or the device
// thread stopped.
I64 _WaitForJobSeq(int type, bool processEvents)
{
    // Taken once, so that the wait and the event delivery after it go to the same device even if a
    // handler registers another.
    IScriptApiDevice* dev = _Dev();
    const I64 seq = dev->WaitForJob(type, processEvents);
    // Deliver the notifications up to the job's completion, so that every window has seen it before the
    // script goes on.
    for (int i = 0; i < 100; ++i) {
        // At most 100 notifications are delivered per wait, which bounds the loop when handlers
        // keep causing new ones. After a failed wait, or when no job was queued, the loop normally
        // ends at the empty queue instead.
        const DEVICE_EVENT event = dev->TakeEvent();
        if (event.Type == DE_NONE)
            break;
        // Value is read as a job for DE_JOB_DONE alone. The comparison comes before the dispatch,
        // so the job is not touched again once the handlers have seen it.
        const bool last = event.Type == DE_JOB_DONE && event.Value &&
                          static_cast<I64>(reinterpret_cast<const DEVICE_JOB*>(event.Value)->SeqNo) == seq;
        dev->DispatchEvent(event);
        if (last)
            break;
    }
    return seq;
}

} // namespace

void VAPI_SetDevice(IScriptApiDevice* device) { _State().Device = device; }

IScriptApiDevice* VAPI_GetDevice()
{
    API_STATE& s = _State();
    return s.Device ? s.Device : &s.RealDevice;
}

void VAPI_SetRegisterNames(IScriptRegisterNames* names) { _State().Names = names; }

IScriptRegisterNames* VAPI_GetRegisterNames() { return _State().Names; }

void VAPI_SetWaitLimits(int connectMs, int resetMs)
{
    // The waits read their limit anew on each pass, so a change also applies to a wait in
    // progress.
    _State().ConnectLimitMs = connectMs;
    _State().ResetLimitMs = resetMs;
}

namespace VAPI {

// ---- calling convention ----

QString _GetCommandName(const char* name)
{
    if (!name)
        return QString();
    // "VAPI::FileOpenGen" becomes "FileOpen". Each occurrence is removed, not just the leading or
    // trailing one, and a null name gives an empty text, which leaves the command out of the error
    // message.
    QString text = QString::fromLatin1(name);
    text.remove(QStringLiteral("VAPI::"));
    text.remove(QStringLiteral("Gen"));
    return text;
}

bool _CheckStringArg(U64 value, const char* name)
{
    if (VScript::IsScriptString(value))
        return true;
    QString message = QStringLiteral("Invalid command argument");
    const QString command = _GetCommandName(name);
    if (!command.isEmpty())
        message += QStringLiteral(" in command \"") + command + QLatin1Char('"');
    // The value is shown in hex and as a signed number, so a script that passed -1 finds "(-1)" in
    // the message.
    message += QStringLiteral(": ") + ArgHex(value) + QStringLiteral(" (") + QString::number(static_cast<I64>(value)) +
               QLatin1Char(')');
    LOG_ErrorMsg(message);
    return false;
}

// Keeps the low 32 bits: a sequence number from 2147483648 up comes out negative. Callers that
// test the sign for failure take _WaitForJobResult.
int _WaitForJob(int type, bool processEvents) { return static_cast<int>(_WaitForJobSeq(type, processEvents)); }

I64 _WaitForJobResult(int type, bool processEvents) { return _WaitForJobSeq(type, processEvents); }

int _GetResetLimitMs() { return _State().ResetLimitMs; }

bool _WaitForHalt()
{
    // Polls about once per millisecond for some 100 ms and handles no GUI events meanwhile. A
    // target that is already halted returns at once.
    const I64 start = Clock_NowMs();
    for (;;) {
        if (_Dev()->IsHalted())
            return true;
        QThread::msleep(1);
        if (Clock_NowMs() - start > 100)
            return false;
    }
}

int _WaitForConnect()
{
    QElapsedTimer timer;
    timer.start();
    IScriptApiDevice* dev = _Dev();
    for (;;) {
        // A reported state counts once no connect job is queued any more; with one still waiting,
        // the report would date from before that connect.
        const bool reported = dev->IsHaltReported();
        const bool queued = dev->IsJobQueued(JT_CONNECT, 0);
        // A stopped device thread also gives 0, so 0 means that there is nothing left to wait for,
        // not that the target is connected.
        if ((reported && !queued) || !dev->IsThreadRunning())
            return 0;
        if (timer.elapsed() > _State().ConnectLimitMs)
            return -1;
        // Keeps the GUI alive while polling. User input is held back so that a click cannot start
        // another command in the middle of the script's call.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
        QThread::yieldCurrentThread();
    }
}

// ---- argument kinds ----

QString ArgText(U64 value) { return VScript::GetScriptString(value); }
// The low 32 bits as a signed number: 0xFFFFFFFF gives "-1", where ArgUDec gives "4294967295".
QString ArgDec(U64 value) { return QString::number(static_cast<I32>(value)); }
QString ArgUDec(U64 value) { return QString::number(static_cast<U32>(value)); }
QString ArgDec64(U64 value) { return QString::number(value); }
QString ArgFlag(U64 value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
QString ArgHex8(U64 value) { return TextUtil::FormatHex(static_cast<U32>(value), 8, true, false); }
// Shows all 64 bits, so callers with a 32-bit quantity cut it to U32 first.
QString ArgHex(U64 value) { return TextUtil::FormatHex(value, 0, true, false); }

} // namespace VAPI

namespace {

// The guards in their order: no device thread (silently), not connected, halted; memory also while the probe
// reads in the background. what names the target part in the warnings.
bool _CanAccess(const char* what, bool memory)
{
    IScriptApiDevice* dev = _Dev();
    if (!dev->IsThreadRunning())
        return false;
    const QString prefix = QStringLiteral("cannot access target %1: ").arg(QLatin1String(what));
    if (!dev->IsConnected()) {
        LOG_WarnMsg(prefix + QStringLiteral("target not connected"));
        return false;
    }
    // Background access helps memory only: on a running target that supports it, the memory guard
    // passes while the register guard warns and fails.
    if (dev->IsHalted() || (memory && dev->IsBMAAvailable()))
        return true;
    LOG_WarnMsg(prefix + (memory ? QStringLiteral("target not halted and background memory access not supported")
                                 : QStringLiteral("target not halted")));
    return false;
}

} // namespace

namespace VAPI {

// ---- target access ----

bool _CanAccessMemory() { return _CanAccess("memory", true); }

bool _CanAccessRegisters() { return _CanAccess("registers", false); }

int _ReadTargetMem(U32 addr, int count, U8* buffer)
{
    if (count <= 0 || !buffer)
        return -1;
    const U32 n = static_cast<U32>(count);
    // Valid cached bytes answer without touching the target, whatever its state.
    if (DATACACHE_ZONE* zone = DATACACHE_FindZone(nullptr))
        if (DATACACHE_Read(zone, addr, n, buffer, nullptr) == DATACACHE_STATE_VALID)
            return count;
    // The guards come after the cache, so a script can still read cached bytes without a
    // connection and gets no warning for it.
    if (!_CanAccessMemory())
        return -1;
    // A read that is not complete fails as a whole, and the cache is then left as it was. The
    // count goes down in one piece, so ReadMemSync's limit binds the caller.
    if (_Dev()->ReadMemSync(addr, n, buffer) != 0)
        return -1;
    DATACACHE_Write(DATACACHE_GetZone(nullptr), addr, n, buffer, nullptr);
    return count;
}

I64 _ReadTargetValue(U32 addr, int size)
{
    U8 bytes[4] = {};
    if (size < 1 || size > 4 || _ReadTargetMem(addr, size, bytes) != size) {
        LOG_ErrorMsg(
            QStringLiteral("Target.ReadU%1: could not read target memory at %2").arg(size * 8).arg(ArgHex8(addr)));
        return -1;
    }
    // The loop puts the most significant byte first. Little endian bytes 78 56 34 12 with size 4:
    // i = 0 takes bytes[3] = 0x12 and shifts it by 24, and the result is 0x12345678. Big endian
    // takes bytes[0] first instead.
    const bool big = _Dev()->IsBigEndian();
    U32 value = 0;
    for (int i = 0; i < size; ++i)
        value |= U32(bytes[big ? i : size - 1 - i]) << (8 * (size - 1 - i));
    // Widened from U32, so 0xFFFFFFFF is returned as 4294967295 and stays distinct from the -1 of
    // a failure.
    return value;
}

int _GetReg(const char* name, U64* value)
{
    if (!value || !name || !_CanAccessRegisters())
        return -1;
    *value = 0;
    IScriptApiDevice* dev = _Dev();
    int index = -1;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x and leading-zero octal: "15", "0xF" and "017" all name register
    // number 15.
    const unsigned long long number = std::strtoull(name, &end, 0);
    // A number must use up the whole text, or a name that starts with digits would be cut to them.
    // Signs are refused because strtoull accepts "-1" and wraps it to a huge value.
    if (*name && end && *end == 0 && *name != '-' && *name != '+') {
        // Checked before the cast: 0x100000001 would otherwise be cut to register number 1.
        index = number <= 0xFFFFFFFFull ? dev->MapReg(static_cast<U32>(number)) : -1;
    } else {
        IScriptRegisterNames* names = VAPI_GetRegisterNames();
        const QString text = QString::fromUtf8(name);
        if (names)
            index = names->GetVantleRegIdx(text);
        if (index < 0) {
            if (!names || !names->IsCPReg(text))
                return -1;
            // A known coprocessor register that the plugin has no function for counts as read,
            // with the value 0 set above.
            if (!dev->HasCPRegRead())
                return 0;
            return dev->ReadCPReg(name, value);
        }
    }
    // The plugin is never asked for an index it did not give.
    if (index < 0)
        return -1;
    return dev->ReadReg(static_cast<U32>(index), value);
}

int _WriteTargetMem(U32 addr, U8 size, U64 value)
{
    if (!_CanAccessMemory())
        return -1;
    int id;
    // The ids are row numbers of the command table, not looked up by name as in the entry points,
    // so they have to follow the table when its rows move.
    switch (size) {
    case 1: id = 190; break; // Target.WriteU8
    case 2: id = 189; break; // Target.WriteU16
    case 4: id = 188; break; // Target.WriteU32
    case 8: id = 187; break; // Target.WriteU64
    default: qWarning("Unsupported write size"); return -1;
    }
    const I64 result = ACTION_Perform(id, ArgHex(addr), ArgHex(value));
    if (result >= 0) {
        // Both job types are waited for in turn, and a failed first wait skips the second. A type
        // with no queued job does not hold the script up.
        if (_WaitForJobSeq(JT_WRITE_MEM, false) < 0 || _WaitForJobSeq(JT_END_DOWNLOAD, false) < 0)
            return -1;
    }
    return static_cast<int>(result);
}

} // namespace VAPI
