// Target commands that move blocks of target memory to and from files, fill target memory, and set
// properties of the target the debugger cannot learn by itself (access width, power, byte order, FPU,
// memory map).
#include "app/appenv.h"
#include "app/cmdargs.h"
#include "app/mainwindow.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "device/devicelistener.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/statusbar.h"
#include "script/actionregistry.h"
#include "symbols/datafile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>
#include <vector>

namespace {

// Handles script commands that act on target memory and target settings. A handler fetches its
// arguments from the action registry by ID, checks them, reports a bad one through
// ACTION_SetResult and returns before any work starts. Filling outlives its handler: a CMemoryFill
// sits in the list returned by _Fills, and each completed write queues the next until the object
// removes itself. An ID must be the same in a handler's argument and result calls, or the outcome
// lands on another action.
enum
{
    ID_FILL_MEMORY = 194,
    ID_SAVE_MEMORY = 195,
    ID_LOAD_MEMORY = 196,
    ID_SET_ACCESS_WIDTH = 197,
    ID_SET_ENDIANESS = 198,
    ID_SET_FPU = 199,
    ID_LOAD_MEMORY_MAP = 200,
    ID_ADD_MEMORY_SEGMENT = 201,
    ID_POWER_ON = 202,
    // Configuration parameters of the device: byte order and floating-point unit.
    CONFIG_ENDIANESS = 9,
    CONFIG_FPU = 10,
};

const QString INVALID_PARAMETER = QStringLiteral("invalid parameter");
const QString NOT_CONNECTED = QStringLiteral("not connected");

// A fill of any size in chunks of one fixed buffer: at most two chunk writes are queued at a time, the next
// one when a write of this fill completes, so neither the handler nor the job queue ever holds the whole size.
class CMemoryFill : public CDeviceEventListener
{
public:
    enum
    {
        // 64 KiB a write: a fill of 0x28000 bytes goes out as 0x10000, 0x10000 and 0x8000.
        CHUNK = 0x10000,
        IN_FLIGHT = 2,
    };

    CMemoryFill(U32 addr, U64 size, U8 value, I8 width, U32 flags, const QByteArray& zone)
        : m_Next(addr)
        , m_Remaining(size)
        , m_Width(width)
        , m_Flags(flags)
        , m_Zone(zone)
        , m_Buffer(CHUNK, value)
    {}

    // Queues the first chunks; false when the fill is already complete.
    bool Start()
    {
        // A fill that fits one chunk brings m_Remaining to 0 on the first pass, so only one write
        // is queued.
        for (int i = 0; i < IN_FLIGHT && m_Remaining; ++i)
            if (!_QueueNext())
                return false;
        // For a fill of 0x100 bytes nothing remains to queue here, but its write is still pending,
        // so the fill counts as running.
        return m_Remaining != 0 || !m_Pending.empty();
    }

    void OnDeviceWriteMemDone(U32 addr, U32 count, U8*) override { _Completed(addr, count, true); }
    void OnDeviceWriteMemFailed(U32 addr, U32 count, U8*) override { _Completed(addr, count, false); }
    // A disconnect ends the fill at once, without waiting for the writes still in m_Pending.
    void OnDeviceDisconnectDone() override { _Finish(); }

private:
    // Advances the address and the remaining count only once the write is accepted. A refused
    // write sets m_Remaining to 0, so nothing more is queued and the fill can end when its pending
    // writes are done.
    bool _QueueNext()
    {
        // The minimum is taken in 64 bits, so the cast loses nothing: the result is at most
        // 0x10000.
        const U32 n = U32(std::min<U64>(m_Remaining, CHUNK));
        if (CDeviceDataManager::Instance()->WriteMemAsync(m_Next, n, reinterpret_cast<const U8*>(m_Buffer.constData()),
                                                          0, m_Width, m_Flags,
                                                          m_Zone.isEmpty() ? nullptr : m_Zone.constData()) < 0) {
            m_Remaining = 0;
            return false;
        }
        m_Pending.push_back(m_Next);
        m_Next += n;
        m_Remaining -= n;
        return true;
    }
    // Recognises a write of this fill by its start address; a completion for an address not in
    // m_Pending is ignored. Success and failure both retire the chunk, and only then may another
    // be queued, which keeps the number in flight constant.
    void _Completed(U32 addr, U32, bool ok)
    {
        const auto it = std::find(m_Pending.begin(), m_Pending.end(), addr);
        if (it == m_Pending.end())
            return;
        m_Pending.erase(it);
        if (!ok)
            m_Remaining = 0; // the device reports the failure; the rest is not written
        if (m_Remaining)
            _QueueNext();
        // After a failure the other queued chunk can still be outstanding, so the fill ends only
        // when m_Pending is empty too. This also catches a refusal by _QueueNext just above.
        if (m_Pending.empty() && !m_Remaining)
            _Finish();
    }
    void _Finish();

    U32 m_Next;
    // Bytes not queued yet; those of pending writes are already subtracted.
    U64 m_Remaining;
    I8 m_Width;
    U32 m_Flags;
    QByteArray m_Zone;
    // Holds CHUNK copies of the fill byte. Each write reads from its start, so a short last chunk
    // simply uses fewer bytes.
    QByteArray m_Buffer;
    // Start addresses of writes that are queued but not reported back, at most IN_FLIGHT of them.
    std::vector<U32> m_Pending;
};

// Owns the running fills, of which there can be several at once.
std::vector<std::unique_ptr<CMemoryFill>>& _Fills()
{
    static std::vector<std::unique_ptr<CMemoryFill>> fills;
    return fills;
}

void CMemoryFill::_Finish()
{
    UnregisterDeviceListener();
    // Deleted later: this runs inside a call of the event pump that walks the listeners.
    auto& fills = _Fills();
    for (auto it = fills.begin(); it != fills.end(); ++it)
        if (it->get() == this) {
            // Ownership is released before the entry is erased; erasing a pointer that still owns
            // the fill would destroy it in the middle of its own method.
            CMemoryFill* self = it->release();
            fills.erase(it);
            QMetaObject::invokeMethod(
                qApp, [self] { delete self; }, Qt::QueuedConnection);
            return;
        }
}

I8 _AccessWidth() { return I8(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)); }

} // namespace

// Takes address, size, value and an optional zone. The work continues on device events after the
// return, so a result value of 0 does not tell a script that the memory is filled.
void CMainWindow::OnActionTargetFillMemoryTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_FILL_MEMORY);
    if (args.size() < 3)
        ACTION_SetResultValue(ID_FILL_MEMORY, -1);
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected()) {
        ACTION_SetResult(ID_FILL_MEMORY, NOT_CONNECTED);
        ACTION_SetResultValue(ID_FILL_MEMORY, -1);
        return;
    }
    U32 addr = 0;
    bool sizeOk = false, valueOk = false;
    const bool addrOk = CMDARG_ReadHex32(args.value(0), &addr);
    // Base 0 follows the C prefixes: "256" and "0x100" both give 256, while "010" is octal and
    // gives 8.
    const U32 size = args.value(1).toUInt(&sizeOk, 0);
    const U32 value = args.value(2).toUInt(&valueOk, 0);
    // Index of the first argument that did not parse, so the message can quote it, or -1 when all
    // three are good.
    const int bad = !addrOk ? 0 : !sizeOk ? 1 : !valueOk ? 2 : -1;
    if (bad >= 0) {
        ACTION_SetResult(ID_FILL_MEMORY, INVALID_PARAMETER, args.value(bad));
        ACTION_SetResultValue(ID_FILL_MEMORY, -1);
        return;
    }
    const U32 flags = device->GetHWCapability(HWCAP_BMA) == 1 ? 0x20 : 0x30;
    // A size of 0 queues nothing and is still reported as success.
    if (size) {
        // Only the low byte of the value is used: 0x1FF fills with 0xFF. The access width is read
        // now, so a later change does not affect this fill.
        auto fill =
            std::make_unique<CMemoryFill>(addr, size, U8(value), _AccessWidth(), flags, args.value(3).toLatin1());
        if (fill->Start()) {
            fill->RegisterDeviceListener();
            _Fills().push_back(std::move(fill));
        }
    }
    ACTION_SetArgsFromVariants(ID_FILL_MEMORY, args.value(0), args.value(1), args.value(2));
    ACTION_SetResultValue(ID_FILL_MEMORY, 0);
}

void CMainWindow::OnActionTargetSaveMemoryTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_SAVE_MEMORY);
    if (args.size() < 3) {
        // Saying nothing here would look like success to a script.
        ACTION_SetResult(ID_SAVE_MEMORY, QStringLiteral("wrong parameter count"));
        return;
    }
    if (!CDevice::Instance()->IsConnected()) {
        ACTION_SetResult(ID_SAVE_MEMORY, NOT_CONNECTED);
        return;
    }
    const QString path = CMDARG_ExpandPath(args.value(0));
    if (!CMDARG_IsWritablePath(path)) {
        ACTION_SetResult(ID_SAVE_MEMORY, QStringLiteral("invalid filename"), args.value(0));
        return;
    }
    U32 addr = 0;
    bool sizeOk = false;
    const bool addrOk = CMDARG_ReadHex32(args.value(1), &addr);
    const U32 size = args.value(2).toUInt(&sizeOk, 0);
    if (!addrOk || !sizeOk) {
        // The address is blamed first; the size is quoted only when the address was good.
        ACTION_SetResult(ID_SAVE_MEMORY, INVALID_PARAMETER, args.value(addrOk ? 2 : 1));
        return;
    }
    if (IMemoryService* memory = WINSVC_GetMemory())
        memory->SaveToFile(0, path, addr, size, args.value(3));
    // Records the path as it was typed, not the expanded one.
    ACTION_SetArgsFromVariants(ID_SAVE_MEMORY, args.value(0), args.value(1), args.value(2));
}

void CMainWindow::OnActionTargetLoadMemoryTriggered()
{
    const QStringList args = ACTION_GetArgs(ID_LOAD_MEMORY);
    if (!CDevice::Instance()->IsConnected()) {
        ACTION_SetResult(ID_LOAD_MEMORY, NOT_CONNECTED);
        return;
    }
    const QString path = CMDARG_ResolveFilePath(args.value(0));
    // isFile() also turns down a folder, which would pass a plain existence test.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        ACTION_SetResult(ID_LOAD_MEMORY, QStringLiteral("file not found"), args.value(0));
        return;
    }
    U32 addr = 0;
    if (!CMDARG_ReadHex32(args.value(1), &addr)) {
        ACTION_SetResult(ID_LOAD_MEMORY, INVALID_PARAMETER, args.value(1));
        return;
    }
    // The download of a data file consumes the load address.
    m_ProgramLoadAddress = addr;
    DownloadProgramFile(path, args.value(2), 2);
    ACTION_SetArgsFromVariants(ID_LOAD_MEMORY, args.value(0), args.value(1));
}

void CMainWindow::OnActionSetAccessWidthTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_ACCESS_WIDTH, -1))
        return;
    const I64 width = ScriptConst::GetValue(ACTION_GetArgs(ID_SET_ACCESS_WIDTH).value(0));
    // The variable's choices are 0, 1, 2 and 4; any other width would reach the probe unchecked.
    if (width != AW_ANY && width != AW_BYTE && width != AW_HALF_WORD && width != AW_WORD) {
        ACTION_SetResult(ID_SET_ACCESS_WIDTH, INVALID_PARAMETER);
        return;
    }
    // Fills read this variable through _AccessWidth when they are created, so the new width
    // applies from the next one on.
    SysVars::StoreValue(SysVars::GetRow(VAR_ACCESS_WIDTH), U64(width), false);
}

void CMainWindow::OnActionTargetPowerTriggered()
{
    if (!ACTION_CheckArgCount(ID_POWER_ON, -1))
        return;
    bool ok = false;
    const bool on = TextUtil::ParseBool(ACTION_GetArgs(ID_POWER_ON).value(0), &ok);
    if (!ok) {
        ACTION_SetResult(ID_POWER_ON, INVALID_PARAMETER);
        return;
    }
    APP_EditSysVar(VAR_TARGET_POWER_ON, on ? 1 : 0, false);
}

void CMainWindow::OnActionTargetSetEndianessTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_ENDIANESS, -1))
        return;
    bool ok = false;
    const U32 value = ACTION_GetArgs(ID_SET_ENDIANESS).value(0).toUInt(&ok, 10);
    if (!ok) {
        ACTION_SetResult(ID_SET_ENDIANESS, INVALID_PARAMETER);
        return;
    }
    // Any non-zero number is sent as 1, so 7 has the same effect as 1.
    CDevice::Instance()->SetConfigParamAsync(CONFIG_ENDIANESS, value ? 1 : 0);
}

void CMainWindow::OnActionTargetSetFPUTriggered()
{
    if (!ACTION_CheckArgCount(ID_SET_FPU, -1))
        return;
    bool ok = false;
    const int value = ACTION_GetArgs(ID_SET_FPU).value(0).toInt(&ok, 10);
    if (!ok) {
        ACTION_SetResult(ID_SET_FPU, INVALID_PARAMETER);
        return;
    }
    // This parameter is not a plain flag: 0 is sent as 1, and any other number, such as 1 or -1,
    // as 2.
    CDevice::Instance()->SetConfigParamAsync(CONFIG_FPU, value ? 2 : 1);
}

void CMainWindow::OnActionTargetLoadMemoryMapTriggered()
{
    if (!ACTION_CheckArgCount(ID_LOAD_MEMORY_MAP, -1))
        return;
    const QString path = CMDARG_ResolveFilePath(ACTION_GetArgs(ID_LOAD_MEMORY_MAP).value(0));
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        ACTION_SetResult(ID_LOAD_MEMORY_MAP, QStringLiteral("file not found"));
        return;
    }
    if (IMemoryMapService* map = WINSVC_GetMemoryMap()) {
        // The segments are imported before the refresh so that the refresh works on the new map.
        map->ImportSegments(path);
        map->Refresh();
    }
}

void CMainWindow::OnActionTargetAddMemorySegmentTriggered()
{
    if (!ACTION_CheckArgCount(ID_ADD_MEMORY_SEGMENT, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_ADD_MEMORY_SEGMENT);
    bool addrOk = false, sizeOk = false;
    // Address and size are 64 bits wide here and follow the C prefixes, so "1000" is one thousand
    // and "0x1000" is 4096. Argument 0 is handed to AddSegment as text.
    const U64 addr = args.value(1).toULongLong(&addrOk, 0);
    const U64 size = args.value(2).toULongLong(&sizeOk, 0);
    if (!addrOk || !sizeOk) {
        ACTION_SetResult(ID_ADD_MEMORY_SEGMENT, INVALID_PARAMETER, args.value(addrOk ? 2 : 1));
        return;
    }
    if (IMemoryMapService* map = WINSVC_GetMemoryMap()) {
        map->AddSegment(addr, size, args.value(0));
        map->Refresh();
    }
}
