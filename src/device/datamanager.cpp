/*
 * Serves reads of target memory, registers and symbol locations from the data cache and asks the
 * device for what is missing. An asynchronous read tries the cache first; on a miss it records a
 * request, marks the wanted memory or registers pending and starts a device read. The completion
 * handlers store the result and then run _ProcessPendingRequests, which answers the recorded
 * requests that the cache can now satisfy. Blocking symbol reads take the same cache path but fall
 * back to a direct device read. Target events such as halt, resume and write invalidate the cache,
 * and several of them also discard the recorded requests without a callback.
 */
#include "device/datamanager.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/datacache.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Not owned. A device set before the first Instance() call is kept; otherwise Instance() installs
// its own.
IDataManagerDevice* s_Device = nullptr;

// Gives a usable object even when no device is set, so callers need no null check.
IDataManagerDevice* Dev()
{
    static CNullDataManagerDevice none; // while no device is registered
    return s_Device ? s_Device : &none;
}

// The result points into the byte array, so that array must outlive its use and stay unchanged.
// Callers therefore keep the zone in a named variable or in the request.
const char* ZoneOrNull(const QByteArray& zone) { return zone.isEmpty() ? nullptr : zone.constData(); }

// The zone used for a request: its own, else the device's running zone.
QByteArray EffectiveZone(const char* zone)
{
    if (zone && *zone)
        return QByteArray(zone);
    const char* z = Dev()->GetRunningMemZone(nullptr);
    return z ? QByteArray(z) : QByteArray();
}

// Appends the four bytes in host order, which is enough because the payloads built with it serve
// only as comparison keys.
void AppendU32(QByteArray* b, U32 v) { b->append(reinterpret_cast<const char*>(&v), 4); }

// A single piece takes the size of the whole request and its own Size is ignored; with two pieces
// each one's Size counts.
U32 PieceSize(const DATA_SYM_LOC* loc, U32 i, U32 size) { return loc->NumPieces == 1 ? size : loc->aPieces[i].Size; }

U8 Combine(U8 a, U8 b) { return DATACACHE_CombineStates(a, b); }

} // namespace

// ---- location pieces ----

namespace DataLoc {

// Wider than PieceAvailable: the kinds from 6 up count as memory here but not as available, so the
// reading paths refuse them.
bool IsMemPieceKind(int kind)
{
    switch (kind) {
    case 2:
    case 3:
    case 6:
    case 10:
    case 11:
    case 12:
    case 15:
    case 16: return true;
    default: return false;
    }
}

bool IsRegPieceKind(int kind) { return kind == 4 || kind == 5; }

// Kinds 1 to 3 need no further check. A register piece also needs a real register number, as the
// two special values name no register to read.
static bool PieceAvailable(const CORE_LOC_PIECE& p)
{
    if (p.Kind >= 1 && p.Kind <= 3)
        return true;
    return IsRegPieceKind(p.Kind) && p.Reg != CORE_LOC_REG_UNDEFINED && p.Reg != CORE_LOC_REG_SAME_VALUE;
}

// One piece that cannot be evaluated makes the whole location unavailable. Null locations and
// piece counts other than 1 or 2 are refused here too, so callers that passed this test may walk
// the pieces directly.
bool IsAvailable(const DATA_SYM_LOC* loc)
{
    if (!loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return false;
    for (U32 i = 0; i < loc->NumPieces; i++)
        if (!PieceAvailable(loc->aPieces[i]))
            return false;
    return true;
}

// One memory piece is enough, so a location can satisfy both this and IsRegLoc; callers call that
// combination mixed.
bool IsMemLoc(const DATA_SYM_LOC* loc)
{
    if (!loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return false;
    for (U32 i = 0; i < loc->NumPieces; i++)
        if (IsMemPieceKind(loc->aPieces[i].Kind))
            return true;
    return false;
}

bool IsRegLoc(const DATA_SYM_LOC* loc)
{
    if (!loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return false;
    for (U32 i = 0; i < loc->NumPieces; i++)
        if (IsRegPieceKind(loc->aPieces[i].Kind))
            return true;
    return false;
}

// Translates a core register number to the index used by the cache and the device. It is -1
// without a plugin mapping or for a negative number, and callers must test for that before casting
// to unsigned.
int PluginRegIndex(int regNum)
{
    const CORE_PLUGIN_API* api = Core::API();
    if (!api || !api->pfMapReg || regNum < 0)
        return -1;
    return api->pfMapReg(static_cast<U32>(regNum));
}

} // namespace DataLoc

// ---- lifecycle ----

CDeviceDataManager* CDeviceDataManager::Instance()
{
    // The lambda makes creation, listener registration and dispatcher setup run once, together, on
    // the first call.
    static CDeviceDataManager* m = [] {
        auto* dm = new CDeviceDataManager; // lives to the end of the process
        if (!s_Device) {
            static CDataManagerDevice device;
            s_Device = &device;
        }
        // First, whatever listeners were made before it: a view that asks again on a write or a halt must find
        // the cache already invalidated and the requests it would wait on dropped.
        dm->RegisterDeviceListenerFirst();
        DeviceHooks::SetDataDispatcher(dm);
        return dm;
    }();
    return m;
}

// The pointer is stored as it is, so the device must outlive its use. Null makes Dev() fall back
// to the empty device.
void CDeviceDataManager::SetDevice(IDataManagerDevice* device) { s_Device = device; }

CDeviceDataManager::~CDeviceDataManager()
{
    // Clears the dispatcher only if it is still this object, so that one installed later is left
    // alone.
    if (DeviceHooks::GetDataDispatcher() == this)
        DeviceHooks::SetDataDispatcher(nullptr);
}

int CDeviceDataManager::NumPendingRequests() const
{
    int n = 0;
    // Entries flagged as dropped can stay in the list until the next _Compact, so they are not
    // counted.
    for (const REQ& r : m_Requests)
        n += r->Dropped ? 0 : 1;
    return n;
}

void CDeviceDataManager::DispatchJobEvent(const DEVICE_JOB* job) { CDeviceEventListener::DispatchJobEvent(job); }

void CDeviceDataManager::CancelRequestsOf(const void* listener)
{
    // The untyped pointer is used for comparison only, and the typed one stored in the request is
    // passed on. CancelRequests handles every request of that listener and compacts the list, so
    // the loop must return at once instead of continuing over changed storage.
    for (const REQ& r : m_Requests)
        if (!r->Dropped && r->Listener == listener) {
            CancelRequests(r->Listener);
            return;
        }
}

// ---- requests ----

bool CDeviceDataManager::_AddRequest(const REQ& req)
{
    // Payload is the identity of a request: for memory it is address, count and zone. When a
    // listener repeats a request that is still open, the recorded one serves both and the listener
    // gets a single answer.
    for (const REQ& r : m_Requests)
        if (!r->Dropped && r->Listener == req->Listener && r->Kind == req->Kind && r->Payload == req->Payload)
            return false;
    m_Requests.push_back(req);
    return true;
}

// Erasing shifts the elements, so this must not run while a loop walks m_Requests. The loops in
// this code set Dropped first and compact afterwards.
void CDeviceDataManager::_Compact()
{
    m_Requests.erase(std::remove_if(m_Requests.begin(), m_Requests.end(), [](const REQ& r) { return r->Dropped; }),
                     m_Requests.end());
}

// A result of 0 or 1 means the request is finished, with its listener called if it has one. With 2
// or 3 nothing was delivered and the request must keep waiting.
int CDeviceDataManager::_TryAnswer(DEVICE_DATA_REQUEST& req)
{
    switch (req.Kind) {
    case DATA_REQ_MEM: return _AnswerMemFromCache(req);
    case DATA_REQ_REGS: return _AnswerRegsFromCache(req);
    case DATA_REQ_CPREG: return _AnswerCPRegFromCache(req);
    case DATA_REQ_LOC: return _AnswerSymDataFromCache(&req, &req.Loc, req.Size, ZoneOrNull(req.CacheZone), nullptr);
    default: return DATACACHE_STATE_INVALID;
    }
}

// Counts of 2, 4 and 8 are treated as one value with one state; other counts get a state for each
// byte. If one byte of a 4-byte read failed, all four are reported failed and the data stay zero,
// whereas a 16-byte read marks just the failed byte.
int CDeviceDataManager::_AnswerMemFromCache(DEVICE_DATA_REQUEST& req)
{
    QByteArray data(static_cast<qsizetype>(req.Count), 0);
    QByteArray status(static_cast<qsizetype>(req.Count), 0);
    U8* d = reinterpret_cast<U8*>(data.data());
    U8* s = reinterpret_cast<U8*>(status.data());
    int st;
    if (req.Count == 2 || req.Count == 4 || req.Count == 8) {
        st = DATACACHE_ReadValue(DATACACHE_FindZone(ZoneOrNull(req.CacheZone)), req.Addr, req.Count, d);
        // ReadValue gives one combined state, so each byte of the value receives it.
        memset(s, st, req.Count);
    } else {
        st = DATACACHE_ReadByName(ZoneOrNull(req.CacheZone), req.Addr, req.Count, d, s);
    }
    // The listener is given the zone it asked with, not the running zone that was filled in for
    // the cache lookup.
    if ((st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED) && req.Listener)
        req.Listener->OnDeviceReadMemDone(req.Addr, req.Count, ZoneOrNull(req.Zone), d, s);
    return st;
}

int CDeviceDataManager::_AnswerRegsFromCache(DEVICE_DATA_REQUEST& req)
{
    const U32 n = static_cast<U32>(req.Regs.size());
    // At least one element, so that data() is not null even for an empty list.
    std::vector<U64> values(std::max<U32>(n, 1));
    std::vector<U8> states(std::max<U32>(n, 1));
    const int st = DATACACHE_LookupRegs(n, req.Regs.data(), values.data(), states.data());
    if ((st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED) && req.Listener) {
        if (n == 1)
            req.Listener->OnDeviceReadRegDone(req.Regs[0], values[0]);
        else
            req.Listener->OnDeviceReadRegsDone(n, req.Regs.data(), values.data(), states.data());
    }
    return st;
}

int CDeviceDataManager::_AnswerCPRegFromCache(DEVICE_DATA_REQUEST& req)
{
    const QByteArray id = req.Payload;
    // Without initialised registers DATACACHE_AddCPReg stores nothing, so a recorded request could
    // not be answered later. The listener gets 0 right away.
    if (!DATACACHE_IsRegsInit()) {
        if (req.Listener)
            req.Listener->OnDeviceReadCPRegDone(id.constData(), 0);
        return DATACACHE_STATE_FAILED;
    }
    U64 value = 0;
    const int st = DATACACHE_FindCPReg(id.constData(), &value);
    if (st == DATACACHE_STATE_INVALID || st == DATACACHE_STATE_PENDING)
        return st;
    if (req.Listener)
        req.Listener->OnDeviceReadCPRegDone(id.constData(), value);
    return st;
}

// Shared by both kinds of symbol read: asynchronous callers pass a request and get a callback, the
// blocking one passes null and takes valueOut. A result of 2 or 3 leaves both untouched.
int CDeviceDataManager::_AnswerSymDataFromCache(DEVICE_DATA_REQUEST* req, const DATA_SYM_LOC* loc, U32 size,
                                                const char* zone, U8* valueOut)
{
    if (size > 8)
        return DATACACHE_STATE_FAILED;
    U8 value[8] = {};
    int st;
    const CORE_LOC_PIECE& first = loc->aPieces[0];
    const bool mixed = DataLoc::IsRegLoc(loc) && DataLoc::IsMemLoc(loc);
    // A location starting with a constant needs no cache lookup, and its value comes from the
    // piece itself.
    if (loc->NumPieces >= 1 && first.Kind == 1 && !mixed) {
        // Takes the leading bytes as they lie in host memory: on a little-endian host the value
        // 0x12345678 with size 2 gives 0x78, 0x56.
        memcpy(value, &first.Value, std::min<U32>(size, 8));
        st = DATACACHE_STATE_VALID;
    } else {
        QByteArray buf;
        st = _ReadSymDataFromCache(loc, size, zone, &buf);
        if (st == DATACACHE_STATE_PENDING || st == DATACACHE_STATE_INVALID)
            return st;
        // On a failed read the value stays zero, so partial bytes are not passed on.
        if (st == DATACACHE_STATE_VALID)
            memcpy(value, buf.constData(), std::min<qsizetype>(buf.size(), size));
    }
    if (valueOut)
        memcpy(valueOut, value, size);
    if (req && req->Listener) {
        // The callback has no state argument, so the state is stored in the member before the
        // listener runs.
        m_LastLocAnswerState = st;
        req->Listener->OnDeviceReadLocDone(loc, size, ZoneOrNull(req->Zone), value);
    }
    return st;
}

// Appends the pieces in order, first piece first, and returns the combined state. If the first of
// two 4-byte pieces is valid and the second pending, the buffer holds 4 bytes and the result is 2,
// so callers must check the state before using the buffer.
int CDeviceDataManager::_ReadSymDataFromCache(const DATA_SYM_LOC* loc, U32 size, const char* zone, QByteArray* buffer)
{
    if (!loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return DATACACHE_STATE_FAILED;
    U8 result = DATACACHE_STATE_VALID;
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        const U32 psize = PieceSize(loc, i, size);
        if (psize > 8) {
            LOG_WarnMsg("CDeviceDataManager::_ReadSymDataFromCache: data location pieces of size > 8 bytes are not "
                        "supported.");
            return DATACACHE_STATE_FAILED;
        }
        U8 bytes[8] = {};
        int st;
        if (DataLoc::IsAvailable(loc) && DataLoc::IsMemPieceKind(p.Kind)) {
            st = DATACACHE_ReadValue(DATACACHE_FindZone(zone), p.Addr, psize, bytes);
        } else if (DataLoc::IsAvailable(loc) && DataLoc::IsRegPieceKind(p.Kind)) {
            U64 v = 0;
            // While a frame cell is current, its registers replace those of the cache. They are
            // indexed by the core register number itself, without the plugin mapping, and a
            // register that is not valid there counts as failed, because a new device read would
            // not fill the cell.
            if (CORE_FRAME_REGS* cell = Core::GetCurrentFrameCell()) {
                if (p.Reg >= 0 && static_cast<U32>(p.Reg) < cell->NumRegs) {
                    v = cell->paValue[p.Reg];
                    st = cell->paState[p.Reg] == CORE_REG_STATE_VALID ? DATACACHE_STATE_VALID : DATACACHE_STATE_FAILED;
                } else
                    st = DATACACHE_STATE_FAILED;
            } else {
                const int idx = DataLoc::PluginRegIndex(p.Reg);
                st = idx < 0 ? int(DATACACHE_STATE_FAILED) : DATACACHE_GetReg(static_cast<U32>(idx), &v);
            }
            // Copies the full 8 bytes; the append below then keeps the first psize of them.
            memcpy(bytes, &v, 8);
        } else {
            LOG_WarnMsg("CDeviceDataManager::_ReadSymDataFromCache: data location piece could not be evaluated.");
            return DATACACHE_STATE_FAILED;
        }
        if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED) {
            // Each piece may hold up to 8 bytes, but so may the sum: two 8-byte pieces are refused
            // at the second one.
            if (buffer->size() + psize > 8) {
                LOG_WarnMsg("CDeviceDataManager::_ReadSymDataFromCache: output buffer has not enough space.");
                return DATACACHE_STATE_FAILED;
            }
            buffer->append(reinterpret_cast<const char*>(bytes), psize);
        }
        // The worst state wins, so one missing piece keeps the whole location from being answered.
        result = Combine(result, static_cast<U8>(st));
    }
    return result;
}

// Resets memory and register pieces to not valid, which also removes a pending mark. _RequestMem
// and _RequestRegs read only what is in that state, so calling this first forces a fresh read.
void CDeviceDataManager::_InvalidateCache(const DATA_SYM_LOC* loc, U32 size, const char* zone)
{
    if (!DataLoc::IsAvailable(loc)) {
        LOG_WarnMsg("CDeviceDataManager::_InvalidateCache: not all data location parts have been evaluated");
        return;
    }
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        if (DataLoc::IsMemPieceKind(p.Kind))
            DATACACHE_SetState(DATACACHE_GetZone(zone), p.Addr, PieceSize(loc, i, size), DATACACHE_STATE_INVALID);
        else if (DataLoc::IsRegPieceKind(p.Kind)) {
            const int idx = DataLoc::PluginRegIndex(p.Reg);
            if (idx >= 0)
                DATACACHE_SetRegState(static_cast<U32>(idx), DATACACHE_STATE_INVALID);
        }
    }
}

// Queues device reads for the parts of a range that are not valid and leaves out bytes already on
// their way. With 16 bytes at 0x1000 of which 0x1004 to 0x1007 are valid, the first pass reads 4
// bytes at 0x1000 and the second 8 bytes at 0x1008.
void CDeviceDataManager::_RequestMem(U32 addr, U32 count, const char* zone, U32 chunk, I8 width, U32 flags)
{
    DATACACHE_ZONE* z = DATACACHE_GetZone(zone);
    if (!z || count == 0)
        return;
    // Reading creates the pages of the range, so the state searches below never meet a missing page.
    DATACACHE_Read(z, addr, count, nullptr, nullptr);
    const U64 end = static_cast<U64>(addr) + count;
    U64 pos = addr;
    for (int pass = 0; pass < DATA_MAX_MEM_PASSES; pass++) {
        const I64 found =
            DATACACHE_FindState(z, static_cast<U32>(pos), static_cast<U32>(end - pos), DATACACHE_STATE_INVALID);
        // Nothing from here to the end is missing, so the job is done.
        if (found == -1)
            return;
        U64 start = found == -2 ? pos : static_cast<U64>(found);
        U64 pieceEnd = end;
        // A piece that starts at the last byte has nothing behind it to search, and its end is
        // already right.
        if (start + 1 < end)
            for (U8 st : {U8(DATACACHE_STATE_VALID), U8(DATACACHE_STATE_PENDING), U8(DATACACHE_STATE_FAILED)}) {
                const I64 e =
                    DATACACHE_FindState(z, static_cast<U32>(start + 1), static_cast<U32>(end - start - 1), st);
                if (e >= 0) {
                    pieceEnd = static_cast<U64>(e);
                    break;
                }
            }
        const U64 len = pieceEnd - start;
        U64 jobStart = start, jobEnd = pieceEnd;
        // Pieces that look like a single value are widened to start on their natural boundary.
        // Four bytes at 0x1003 begin at 0x1000 instead; that leaves 7 bytes, an odd length, so the
        // end moves to 0x1008.
        if ((len == 2 || len == 4 || len == 8) && start % len != 0) {
            jobStart = start - start % len;
            if ((jobEnd - jobStart) % 2 == 1)
                jobEnd++;
        }
        // Marked before the read is queued, so that the mark cannot overwrite the state set by a
        // completion.
        DATACACHE_SetState(z, static_cast<U32>(jobStart), static_cast<U32>(jobEnd - jobStart), DATACACHE_STATE_PENDING);
        Dev()->ReadMemAsync(static_cast<U32>(jobStart), static_cast<U32>(jobEnd - jobStart), chunk, width, flags, zone);
        if (pieceEnd >= end)
            return;
        // Continues behind the missing piece, not behind the widened job; the next search skips
        // bytes just marked pending.
        pos = pieceEnd;
    }
    // Five pieces did not reach the end: what is still missing of the rest goes as one job.
    if (DATACACHE_FindState(z, static_cast<U32>(pos), static_cast<U32>(end - pos), DATACACHE_STATE_INVALID) == -1)
        return;
    // The whole rest becomes pending, including valid bytes in between, since the one job reads
    // them again.
    DATACACHE_SetState(z, static_cast<U32>(pos), static_cast<U32>(end - pos), DATACACHE_STATE_PENDING);
    Dev()->ReadMemAsync(static_cast<U32>(pos), static_cast<U32>(end - pos), chunk, width, flags, zone);
}

// Reads the registers that are in state 3, each once even if the list repeats it. Pending ones are
// already on their way, and failed ones are not tried again until something invalidates them.
void CDeviceDataManager::_RequestRegs(U32 count, const U32* indexes, U32 registerSet)
{
    std::vector<U32> missing;
    for (U32 i = 0; i < count; i++)
        if (DATACACHE_GetReg(indexes[i], nullptr) == DATACACHE_STATE_INVALID &&
            std::find(missing.begin(), missing.end(), indexes[i]) == missing.end())
            missing.push_back(indexes[i]);
    if (missing.empty())
        return;
    // As with memory, the pending mark comes before the read so that it cannot hide a result.
    for (U32 r : missing)
        DATACACHE_SetRegState(r, DATACACHE_STATE_PENDING);
    Core::SetRegIndexList(missing);
    Dev()->ReadRegsAsync(static_cast<U32>(missing.size()), missing.data(), registerSet);
}

// Run by the completion handlers after they have stored their result. It answers the open requests
// of one kind from the cache; those still lacking data stay recorded for a later completion.
void CDeviceDataManager::_ProcessPendingRequests(int kind)
{
    // A listener's answer may ask again or cancel: walk a snapshot, mark answered requests dropped and
    // compact at the end, so that requests added meanwhile keep their place behind the others.
    const std::vector<REQ> snapshot = m_Requests;
    for (const REQ& r : snapshot) {
        // Checked at each step, because the callback of an earlier request may have cancelled this
        // one. The snapshot's shared pointers keep a cancelled request alive until the walk ends.
        if (r->Dropped)
            continue;
        // Answering a request whose listener is the manager itself would call the completion
        // handler again from inside this walk, so such a request is just discarded.
        if (r->Listener == this) {
            r->Dropped = true;
            continue;
        }
        if (r->Kind != kind)
            continue;
        const int st = _TryAnswer(*r);
        if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
            r->Dropped = true;
    }
    _Compact();
}

// Takes back the pending marks so that the next read of the same data starts a new device job
// instead of waiting on a cancelled one. It only flags the request, so callers may use it inside a
// loop and must compact afterwards.
void CDeviceDataManager::_DropRequest(DEVICE_DATA_REQUEST& req)
{
    switch (req.Kind) {
    case DATA_REQ_MEM:
        DATACACHE_SetState(DATACACHE_GetZone(ZoneOrNull(req.CacheZone)), req.Addr, req.Count, DATACACHE_STATE_INVALID);
        break;
    case DATA_REQ_REGS:
        for (U32 r : req.Regs)
            DATACACHE_SetRegState(r, DATACACHE_STATE_INVALID);
        break;
    case DATA_REQ_LOC: _InvalidateCache(&req.Loc, req.Size, ZoneOrNull(req.CacheZone)); break;
    // A coprocessor request has left no mark in the cache, so there is nothing to take back.
    default: break;
    }
    req.Dropped = true;
}

void CDeviceDataManager::_InvalidateAll()
{
    DATACACHE_InvalidateAll();
    DATACACHE_InvalidateRegs();
    // Since this clears the flag, the halt, reset and step handlers must set it after calling this
    // method, not before.
    m_HaltRegsDue = false;
}

// Collects distinct indexes within the register count, so the list cannot grow beyond that count
// however often readers ask.
void CDeviceDataManager::_RememberHaltRegs(U32 count, const U32* indexes)
{
    for (U32 i = 0; i < count; i++)
        if (indexes[i] < DATACACHE_GetNumRegs() &&
            std::find(m_HaltRegs.begin(), m_HaltRegs.end(), indexes[i]) == m_HaltRegs.end())
            m_HaltRegs.push_back(indexes[i]);
}

// The first reader after a halt reads every register that readers asked for at earlier halts in one exchange
// (the probe holds them since the stop): the unwinder and each register view then find them in the cache, and
// a view's first update after the halt needs no read job of its own.
void CDeviceDataManager::_LoadHaltRegs()
{
    if (!m_HaltRegsDue)
        return;
    // Cleared before anything can fail, so there is at most one such exchange for each halt.
    m_HaltRegsDue = false;
    if (!Dev()->IsConnected() || !Dev()->IsHalted() || !DATACACHE_IsRegsInit())
        return;
    std::vector<U32> indexes;
    for (U32 r : m_HaltRegs)
        if (DATACACHE_GetReg(r, nullptr) == DATACACHE_STATE_INVALID)
            indexes.push_back(r);
    if (indexes.empty())
        return;
    std::vector<U64> values(indexes.size());
    // Starts as failed, so a register whose status the device does not fill in is not taken for
    // valid.
    std::vector<U8> status(indexes.size(), 1);
    if (Dev()->ReadRegs(U32(indexes.size()), indexes.data(), 0, values.data(), status.data()) < 0) {
        // A register that cannot be read spoils the exchange: learn the set again from the next readers.
        m_HaltRegs.clear();
        return;
    }
    // Registers that failed singly are stored as failed with value 0; later readers are then
    // answered without another device read.
    for (size_t i = 0; i < indexes.size(); i++)
        DATACACHE_SetReg(indexes[i], status[i] ? 0 : values[i],
                         status[i] ? DATACACHE_STATE_FAILED : DATACACHE_STATE_VALID);
}

// Reads registers 0 to count - 1 in the core's numbering, where the cache uses the plugin's. If
// each mapped register is valid or failed in the cache, the cache answers; a single one still
// missing sends the whole set to Core::ReadCoreRegs.
int CDeviceDataManager::ReadCoreRegs(U32 count, U64* values, U8* status)
{
    if (count == 0 || !values || !status)
        return -1;
    std::vector<int> indexes(count);
    for (U32 r = 0; r < count; r++) {
        indexes[r] = DataLoc::PluginRegIndex(int(r));
        if (indexes[r] >= 0) {
            const U32 index = U32(indexes[r]);
            // Remembered before _LoadHaltRegs runs, so that registers asked for the first time
            // already belong to this halt's exchange.
            _RememberHaltRegs(1, &index);
        }
    }
    _LoadHaltRegs();
    bool cached = DATACACHE_IsRegsInit();
    for (U32 r = 0; r < count && cached; r++) {
        values[r] = 0;
        status[r] = 1;
        // A register without a mapping is reported as failed with value 0 and does not force the
        // fallback.
        if (indexes[r] < 0)
            continue;
        const U8 st = DATACACHE_GetReg(U32(indexes[r]), &values[r]);
        cached = st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED;
        status[r] = st == DATACACHE_STATE_VALID ? 0 : 1;
    }
    // The second argument is the size of the value array in bytes: 17 registers make 136.
    return cached ? 0 : Core::ReadCoreRegs(count, count * 8, values, status);
}

// Flags the requests before clearing the list, because a walk in _ProcessPendingRequests may still
// hold them in its snapshot. It leaves cache states alone, so callers invalidate the cache
// themselves.
void CDeviceDataManager::_DropAll()
{
    for (const REQ& r : m_Requests)
        r->Dropped = true;
    m_Requests.clear();
}

// ---- reads for a listener ----

int CDeviceDataManager::ReadMemAsync(CDeviceEventListener* listener, U32 addr, U32 count, const char* zone, U32 chunk,
                                     I8 width, U32 flags)
{
    // The result is 1 for a refused call, 0 when the listener was already answered from the cache,
    // possibly with failed bytes, and 2 when the answer comes later.
    if (count == 0 || !listener)
        return 1;
    auto req = std::make_shared<DEVICE_DATA_REQUEST>();
    req->Kind = DATA_REQ_MEM;
    req->Listener = listener;
    req->Addr = addr;
    req->Count = count;
    req->Zone = zone ? QByteArray(zone) : QByteArray();
    // Two zones are kept: Zone as the caller gave it, for the key and the callback, and CacheZone,
    // resolved now, for the cache and the device.
    req->CacheZone = EffectiveZone(zone);
    AppendU32(&req->Payload, addr);
    AppendU32(&req->Payload, count);
    req->Payload.append(req->Zone);
    const char* cacheZone = ZoneOrNull(req->CacheZone);
    // While the target runs, its memory may change under the cache, so cached bytes are not used.
    // Resetting them makes _RequestMem read the whole range again.
    if (!Dev()->IsHalted() || (flags & DATA_MEM_FLAG_BYPASS_CACHE)) {
        DATACACHE_SetState(DATACACHE_GetZone(cacheZone), addr, count, DATACACHE_STATE_INVALID);
    } else {
        const int st = _AnswerMemFromCache(*req);
        if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
            return 0;
        // A combined state of 2 means that no byte is in state 3, so device jobs for everything
        // missing are already under way and recording the request is enough.
        if (st == DATACACHE_STATE_PENDING) {
            _AddRequest(req);
            return 2;
        }
    }
    // Recorded before the read is queued, so that the completion finds it.
    _AddRequest(req);
    // The bypass flag has done its work above and is removed before the flags go to the device.
    _RequestMem(addr, count, cacheZone, chunk, width, flags & ~U32(DATA_MEM_FLAG_BYPASS_CACHE));
    return 2;
}

int CDeviceDataManager::ReadRegsAsync(CDeviceEventListener* listener, U32 count, const U32* indexes)
{
    // Registers are served only while halted. A result of 1 means either a refused call or an
    // answer with a failed register, 0 an answer with valid values, and 2 an answer to come.
    if (!listener || count == 0 || !indexes || !Dev()->IsHalted())
        return 1;
    auto req = std::make_shared<DEVICE_DATA_REQUEST>();
    req->Kind = DATA_REQ_REGS;
    req->Listener = listener;
    req->Regs.assign(indexes, indexes + count);
    // The count is cut to one byte, but the indexes follow in full, so lists of different length
    // still give different keys.
    req->Payload.append(static_cast<char>(static_cast<U8>(count)));
    for (U32 i = 0; i < count; i++)
        AppendU32(&req->Payload, indexes[i]);
    // Remember first, then load, so that this call's registers are part of the one exchange after
    // a halt and the lookup below can succeed at once.
    _RememberHaltRegs(count, indexes);
    _LoadHaltRegs();
    const int st = _AnswerRegsFromCache(*req);
    if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
        return st;
    _AddRequest(req);
    // State 2 means that what is missing is already being read, so a new job is started only for
    // state 3.
    if (st == DATACACHE_STATE_INVALID && Core::GetStaticInfo().NumRegs >= count)
        _RequestRegs(count, indexes, 2);
    return 2;
}

// Works like ReadRegsAsync for one named register. The payload is the name itself and serves as
// request key, search name and callback argument alike.
int CDeviceDataManager::ReadCPRegAsync(CDeviceEventListener* listener, const char* id)
{
    if (!listener || !id || !Dev()->IsHalted())
        return 1;
    auto req = std::make_shared<DEVICE_DATA_REQUEST>();
    req->Kind = DATA_REQ_CPREG;
    req->Listener = listener;
    req->Payload = QByteArray(id);
    const int st = _AnswerCPRegFromCache(*req);
    if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
        return st;
    // The ring keeps no pending mark, so a recorded request for this register says a read is on its way.
    bool inFlight = false;
    for (const REQ& r : m_Requests)
        inFlight = inFlight || (!r->Dropped && r->Kind == DATA_REQ_CPREG && r->Payload == req->Payload);
    // Added after the scan above; otherwise this request would count as a read in flight and the
    // device would not be asked.
    _AddRequest(req);
    if (st == DATACACHE_STATE_INVALID && !inFlight)
        Dev()->ReadCPRegAsync(id);
    return 2;
}

// Reads a location of up to 8 bytes made of one or two pieces. The result is 0 or 1 for an answer
// from the cache, 1 also for a refused call, and 2 when the listener is answered later.
int CDeviceDataManager::ReadSymDataAsync(CDeviceEventListener* listener, const DATA_SYM_LOC* loc, U32 size,
                                         const char* zone)
{
    if (size > 8 || !listener || !loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return 1;
    auto req = std::make_shared<DEVICE_DATA_REQUEST>();
    req->Kind = DATA_REQ_LOC;
    req->Listener = listener;
    req->Loc = *loc;
    req->Size = size;
    req->Zone = zone ? QByteArray(zone) : QByteArray();
    req->CacheZone = EffectiveZone(zone);
    req->Payload.append(static_cast<char>(size));
    // The whole location structure goes into the key byte for byte, so requests that differ in any
    // field are kept apart.
    req->Payload.append(reinterpret_cast<const char*>(loc), sizeof(*loc));
    req->Payload.append(req->Zone);
    const char* cacheZone = ZoneOrNull(req->CacheZone);
    const bool mixed = DataLoc::IsRegLoc(loc) && DataLoc::IsMemLoc(loc);
    // A constant needs nothing from the target and is therefore answered even while it runs.
    if (loc->aPieces[0].Kind == 1 && !mixed) {
        _AnswerSymDataFromCache(req.get(), loc, size, cacheZone, nullptr);
        return 0;
    }
    if (Dev()->IsHalted()) {
        const int st = _AnswerSymDataFromCache(req.get(), loc, size, cacheZone, nullptr);
        if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
            return st;
        if (st == DATACACHE_STATE_PENDING) {
            _AddRequest(req);
            return 2;
        }
    } else if (!DataLoc::IsAvailable(loc) || DataLoc::IsRegLoc(loc) || !DataLoc::IsMemLoc(loc)) {
        return 1; // registers cannot be read while the target runs
    }
    // Resets all pieces, including parts that were valid, so the value is read afresh as a whole.
    // For a running target this also keeps old bytes from being used.
    _InvalidateCache(loc, size, cacheZone);
    _AddRequest(req);
    ReadUncachedSymDataAsync(loc, size, cacheZone);
    return 2;
}

// Starts the device reads without recording a request; the results go into the cache, and callers
// who want an answer must have recorded a request before. The zone is used as passed, so it must
// already be resolved.
int CDeviceDataManager::ReadUncachedSymDataAsync(const DATA_SYM_LOC* loc, U32 size, const char* zone)
{
    if (!DataLoc::IsAvailable(loc)) {
        LOG_WarnMsg("CDeviceDataManager::ReadUncachedSymDataAsync: not all data location parts have been evaluated");
        return -1;
    }
    // Register pieces are gathered so that a value spread over two registers needs one device job.
    std::vector<U32> regs;
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        if (DataLoc::IsMemPieceKind(p.Kind)) {
            _RequestMem(p.Addr, PieceSize(loc, i, size), zone, 0, Dev()->GetAccessWidth(), 0);
        } else if (DataLoc::IsRegPieceKind(p.Kind)) {
            const int idx = DataLoc::PluginRegIndex(p.Reg);
            if (idx >= 0)
                regs.push_back(static_cast<U32>(idx));
        } else if (p.Kind != 1) {
            LOG_WarnMsg("CDeviceDataManager::ReadUncachedSymDataAsync: unsupported data piece encountered");
            return -1;
        }
    }
    if (!regs.empty() && Core::GetStaticInfo().NumRegs >= regs.size())
        _RequestRegs(static_cast<U32>(regs.size()), regs.data(), 0);
    return 0;
}

// ---- synchronous reads ----

int CDeviceDataManager::_ReadLocPieceFromTarget(const CORE_LOC_PIECE& piece, U32 size, const char* zone,
                                                QByteArray* buffer)
{
    // Blocking read of one piece, 0 for success and 1 for failure. The buffer is emptied first, so
    // after a failure it holds nothing.
    buffer->clear();
    if (piece.Kind < 1 || piece.Kind > 5 ||
        (DataLoc::IsRegPieceKind(piece.Kind) &&
         (piece.Reg == CORE_LOC_REG_UNDEFINED || piece.Reg == CORE_LOC_REG_SAME_VALUE)))
        return 1;
    if (piece.Kind == 1) {
        buffer->append(reinterpret_cast<const char*>(&piece.Value), std::min<U32>(size, 8));
        return 0;
    }
    if (DataLoc::IsMemPieceKind(piece.Kind)) {
        if (size == 0 || size > DATA_SYNC_READ_MAX)
            return 1;
        QByteArray data(static_cast<qsizetype>(size), 0);
        QByteArray status(static_cast<qsizetype>(size), 0);
        const QByteArray z = EffectiveZone(zone);
        // The device must deliver the full size; a shorter result counts as a failure of the whole
        // piece.
        if (Dev()->ReadMem(piece.Addr, size, 0, Dev()->GetAccessWidth(), 0, ZoneOrNull(z),
                           reinterpret_cast<U8*>(data.data()),
                           reinterpret_cast<U8*>(status.data())) != static_cast<int>(size))
            return 1;
        *buffer = data;
        return 0;
    }
    const int idx = DataLoc::PluginRegIndex(piece.Reg);
    U64 v = 0;
    if (idx < 0 || Dev()->ReadReg(static_cast<U32>(idx), 0, &v) != 0)
        return 1;
    // The register value is cut to its first bytes in host order, at most 8.
    buffer->append(reinterpret_cast<const char*>(&v), std::min<U32>(size, 8));
    return 0;
}

// Joins the pieces read from the device and returns 1 if any of them failed. Reading goes on after
// a failed piece, so the buffer keeps its full layout for _UpdateCache.
int CDeviceDataManager::_ReadSymDataFromTarget(const DATA_SYM_LOC* loc, U32 size, const char* zone, QByteArray* buffer)
{
    if (!loc || loc->NumPieces == 0 || loc->NumPieces > 2)
        return 1;
    U8 result = 0;
    for (U32 i = 0; i < loc->NumPieces; i++) {
        QByteArray piece;
        const U32 psize = PieceSize(loc, i, size);
        const int r = _ReadLocPieceFromTarget(loc->aPieces[i], psize, zone, &piece);
        // Piece sizes must fit the requested size: pieces of 4 and 8 bytes in an 8-byte request
        // are refused at the second one, leaving 4 bytes in the buffer.
        if (buffer->size() + psize > size) {
            LOG_WarnMsg("CDeviceDataManager::_ReadSymDataFromTarget: not all data bytes were read successfully.");
            return 1;
        }
        // Zero bytes stand in for a failed piece, so that the next piece still lands at its proper
        // offset.
        if (r != 0)
            piece = QByteArray(static_cast<qsizetype>(psize), 0);
        buffer->append(piece.left(psize));
        result = Combine(result, static_cast<U8>(r));
    }
    return result;
}

// Stores the outcome of a blocking read. The failed flag covers the whole location, so one failed
// piece marks both as failed. The buffer must hold the pieces in order, as _ReadSymDataFromTarget
// builds it.
void CDeviceDataManager::_UpdateCache(bool failed, const DATA_SYM_LOC* loc, U32 size, const char* zone,
                                      const QByteArray& buffer)
{
    if (!DataLoc::IsAvailable(loc)) {
        LOG_WarnMsg("CDeviceDataManager::_UpdateCache: not all data location parts have been evaluated");
        return;
    }
    qsizetype pos = 0;
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        const U32 psize = PieceSize(loc, i, size);
        // The buffer can be short when the target read stopped early; pieces handled so far stay
        // stored.
        if (pos + psize > buffer.size()) {
            LOG_WarnMsg("CDeviceDataManager::UpdateCache: input data buffer is too small");
            return;
        }
        const U8* bytes = reinterpret_cast<const U8*>(buffer.constData()) + pos;
        if (DataLoc::IsMemPieceKind(p.Kind)) {
            DATACACHE_ZONE* z = DATACACHE_GetZone(zone);
            if (failed)
                DATACACHE_SetState(z, p.Addr, psize, DATACACHE_STATE_FAILED);
            else if (psize == 2 || psize == 4 || psize == 8)
                DATACACHE_WriteValue(z, p.Addr, psize, bytes);
            else
                DATACACHE_Write(z, p.Addr, psize, bytes, nullptr);
        } else if (DataLoc::IsRegPieceKind(p.Kind)) {
            const int idx = DataLoc::PluginRegIndex(p.Reg);
            // Starts at zero, so a piece narrower than 8 bytes leaves the remaining bytes clear.
            U64 v = 0;
            memcpy(&v, bytes, std::min<U32>(psize, 8));
            if (idx >= 0)
                DATACACHE_SetReg(static_cast<U32>(idx), failed ? 0 : v,
                                 failed ? DATACACHE_STATE_FAILED : DATACACHE_STATE_VALID);
        }
        pos += psize;
    }
}

// Stack words, locals and watched globals lie close together in RAM: the first miss of a halt reads the
// block around it, so that the unwinder and the variable windows meet the cache instead of one target round
// trip per word. Only RAM is read ahead: a read elsewhere may have side effects (peripheral registers).
bool CDeviceDataManager::_FillRamBlocks(const DATA_SYM_LOC* loc, U32 size)
{
    // Must be a power of two, because the rounding below masks with kBlock - 1.
    constexpr U64 kBlock = 512;
    U32 ramAddr = 0, ramSize = 0;
    if (!DataLoc::IsAvailable(loc) || !DataLoc::IsMemLoc(loc) || !Dev()->GetRAMRange(&ramAddr, &ramSize))
        return false;
    const U64 ramEnd = U64(ramAddr) + ramSize;
    // Works on the default zone, which is why ReadSymData calls it only when no zone is in effect.
    DATACACHE_ZONE* z = DATACACHE_GetZone(nullptr);
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        if (!DataLoc::IsMemPieceKind(p.Kind))
            continue;
        const U64 addr = p.Addr;
        const U64 end = addr + PieceSize(loc, i, size);
        // The piece must lie wholly inside RAM; an empty one is refused as well.
        if (addr < ramAddr || end > ramEnd || end <= addr)
            return false;
        // Rounds outwards to whole blocks, clipped to RAM. With RAM from 0x20000000, 4 bytes at
        // 0x200001FE end at 0x20000202, so the range read runs from 0x20000000 to 0x20000400, two
        // blocks.
        const U64 start = std::max<U64>(ramAddr, addr & ~(kBlock - 1));
        const U64 stop = std::min<U64>(ramEnd, (end + kBlock - 1) & ~(kBlock - 1));
        // Only -1 means that nothing is missing; -2 stands for an untouched page, which also needs
        // the read.
        if (DATACACHE_FindState(z, U32(start), U32(stop - start), DATACACHE_STATE_INVALID) == -1)
            continue;
        const U32 count = U32(stop - start);
        std::vector<U8> data(count), status(count), cached(count), states(count);
        if (Dev()->ReadMem(U32(start), count, 0, Dev()->GetAccessWidth(), 0, nullptr, data.data(), status.data()) !=
            static_cast<int>(count))
            return false;
        // What the cache holds already (written values, reads on their way) stays.
        DATACACHE_Read(z, U32(start), count, cached.data(), states.data());
        for (U32 k = 0; k < count; ++k) {
            // Keeping the old byte together with its old state preserves a pending mark, so the
            // job behind it can still complete normally.
            if (states[k] != DATACACHE_STATE_INVALID)
                data[k] = cached[k];
            else
                states[k] = DATACACHE_STATE_VALID;
        }
        DATACACHE_Write(z, U32(start), count, data.data(), states.data());
    }
    return true;
}

// Blocking read of up to 8 bytes: 0 for success, 1 for failure, -1 for a larger size. A halted
// target is tried through the cache, then through a RAM block fill and a second cache lookup; what
// is still open is read directly from the device.
int CDeviceDataManager::ReadSymData(const DATA_SYM_LOC* loc, U32 size, const char* zone, U8* value)
{
    if (size > 8)
        return -1;
    if (!loc || !value)
        return 1;
    const QByteArray z = EffectiveZone(zone);
    if (Dev()->IsHalted()) {
        int st = _AnswerSymDataFromCache(nullptr, loc, size, ZoneOrNull(z), value);
        // Only state 3 starts a fill. A pending value skips it and goes on to the direct read
        // below.
        if (st == DATACACHE_STATE_INVALID && z.isEmpty() && _FillRamBlocks(loc, size))
            st = _AnswerSymDataFromCache(nullptr, loc, size, nullptr, value);
        if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
            return st;
    } else {
        if (!DataLoc::IsAvailable(loc))
            return 1;
        // Cached memory may be outdated while the target runs, so it is reset before the direct
        // read. A location with neither memory nor registers is refused.
        if (DataLoc::IsMemLoc(loc))
            _InvalidateCache(loc, size, ZoneOrNull(z));
        else if (!DataLoc::IsRegLoc(loc))
            return 1;
    }
    QByteArray buf;
    const int r = _ReadSymDataFromTarget(loc, size, ZoneOrNull(z), &buf);
    // Failures are stored too, so that the next read in the same halt is answered from the cache
    // without another device access.
    _UpdateCache(r != 0, loc, size, ZoneOrNull(z), buf);
    memset(value, 0, size);
    if (r == 0)
        memcpy(value, buf.constData(), std::min<qsizetype>(buf.size(), size));
    return r == 0 ? 0 : 1;
}

// Blocking read of one register: 0 with the value, otherwise 1. A failed register is not read
// again as long as the cache says so.
int CDeviceDataManager::ReadReg(CDeviceEventListener* listener, U32 index, U64* value)
{
    if (!value || !Dev()->IsHalted() || index >= DATACACHE_GetNumRegs())
        return 1;
    U8 st = DATACACHE_GetReg(index, value);
    if (st == DATACACHE_STATE_VALID || st == DATACACHE_STATE_FAILED)
        return st == DATACACHE_STATE_VALID ? 0 : 1;
    if (st == DATACACHE_STATE_INVALID) {
        if (listener) {
            // The payload has the same form as in ReadRegsAsync, count then index, so equal
            // requests from both ways are recognised. The listener gets its callback in addition
            // to the value returned here.
            auto req = std::make_shared<DEVICE_DATA_REQUEST>();
            req->Kind = DATA_REQ_REGS;
            req->Listener = listener;
            req->Regs = {index};
            req->Payload.append(char(1));
            AppendU32(&req->Payload, index);
            _AddRequest(req);
        }
        DATACACHE_SetRegState(index, DATACACHE_STATE_PENDING);
        Dev()->ReadRegAsync(index);
    }
    // Also reached for a register that was already pending: no second read is started, the call
    // just waits for the one under way.
    Dev()->WaitForRegisterData(index);
    st = DATACACHE_GetReg(index, value);
    return st == DATACACHE_STATE_VALID ? 0 : 1;
}

// Goes straight to the device and neither consults nor fills the cache. A short read counts as
// failure, and the single status bytes are not passed on.
int CDeviceDataManager::ReadTargetMem(U32 addr, U32 count, U8* data)
{
    if (!data || count == 0 || count > DATA_SYNC_READ_MAX)
        return 1;
    std::vector<U8> status(count);
    const QByteArray z = EffectiveZone(nullptr);
    return Dev()->ReadMem(addr, count, 0, Dev()->GetAccessWidth(), 0, ZoneOrNull(z), data, status.data()) ==
                   static_cast<int>(count)
               ? 0
               : 1;
}

// Reads a fixed 64 bytes, so at most 63 characters come back and a longer string is cut. The
// result includes the terminator: "abc" gives 4 bytes. Address 0 is refused, and on failure the
// output is empty.
int CDeviceDataManager::ReadCString(U32 addr, QByteArray* bytes)
{
    if (!bytes)
        return 1;
    bytes->clear();
    if (addr == 0)
        return 1;
    char buf[64] = {};
    const int rc = ReadTargetMem(addr, sizeof(buf), reinterpret_cast<U8*>(buf));
    if (rc != 0)
        return rc;
    // Guarantees an end even if the target holds no terminator within the block.
    buf[sizeof(buf) - 1] = 0;
    const int len = static_cast<int>(qstrnlen(buf, sizeof(buf)));
    *bytes = QByteArray(buf, len + 1);
    return 0;
}

int CDeviceDataManager::ReadTargetString(U32 addr, QByteArray* bytes)
{
    if (!bytes || ReadCString(addr, bytes) != 0)
        return 1;
    // ReadCString always returns at least the terminator on success, so there is a byte to remove;
    // "abc" ends up as 3 bytes.
    bytes->chop(1);
    return 0;
}

// ---- writes ----

int CDeviceDataManager::WriteSymDataAsync(const DATA_SYM_LOC* loc, U32 size, const char* zone, const U8* data)
{
    // Queues one device write for each piece and leaves the cache to OnDeviceWriteAccess. Pieces
    // are checked as they are reached, so a -1 for the second piece comes after the first write
    // was already queued.
    if (!DataLoc::IsAvailable(loc)) {
        LOG_WarnMsg("CDeviceDataManager::WriteSymDataAsync: not all data location parts have been evaluated");
        return -1;
    }
    if (size > 8 || !data)
        return -1;
    const QByteArray z = EffectiveZone(zone);
    U32 pos = 0;
    for (U32 i = 0; i < loc->NumPieces; i++) {
        const CORE_LOC_PIECE& p = loc->aPieces[i];
        const U32 psize = PieceSize(loc, i, size);
        if (pos + psize > size) {
            LOG_WarnMsg("CDeviceDataManager::WriteSymDataAsync: input buffer has insufficient byte size");
            return -1;
        }
        if (DataLoc::IsMemPieceKind(p.Kind)) {
            Dev()->WriteMemAsync(p.Addr, psize, data + pos, 0, Dev()->GetAccessWidth(), 0x20, ZoneOrNull(z));
        } else if (DataLoc::IsRegPieceKind(p.Kind)) {
            const int idx = DataLoc::PluginRegIndex(p.Reg);
            if (idx < 0)
                return -1;
            // Cleared first, so a piece narrower than 8 bytes is written with the remaining bytes
            // zero.
            U64 v = 0;
            memcpy(&v, data + pos, std::min<U32>(psize, 8));
            Dev()->WriteRegAsync(static_cast<U32>(idx), 2, v);
        } else {
            return -1;
        }
        pos += psize;
    }
    // The pieces must use up the data exactly: two 4-byte pieces fit a size of 8, while fewer
    // bytes in total give -1.
    return pos == size ? 0 : -1;
}

int CDeviceDataManager::WriteRegAsync(U32 index, U32 registerSet, U64 value)
{
    return Dev()->WriteRegAsync(index, registerSet, value);
}

// Resolves the zone as the reads do, so that data written without a zone goes to the zone it would
// be read from. The cache is not updated here.
int CDeviceDataManager::WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags,
                                      const char* zone)
{
    const QByteArray z = EffectiveZone(zone);
    return Dev()->WriteMemAsync(addr, count, data, chunk, width, flags, ZoneOrNull(z));
}

int CDeviceDataManager::WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data,
                                              U32 chunk, I8 width, U32 flags, const char* zone)
{
    const QByteArray z = EffectiveZone(zone);
    return Dev()->WriteMemMultipleAsync(rangeCount, ranges, dataLength, data, chunk, width, flags, ZoneOrNull(z));
}

// ---- cancelling ----

void CDeviceDataManager::CancelMemReads()
{
    // Covers plain memory requests; symbol location requests stay recorded. Resetting their bytes
    // to not valid lets a later read queue a new job.
    for (const REQ& r : m_Requests)
        if (!r->Dropped && r->Kind == DATA_REQ_MEM && r->Listener != this)
            _DropRequest(*r);
    _Compact();
    Dev()->CancelMemReadJobs();
}

// Drops the listener's requests but leaves the device jobs running; a result that still arrives is
// stored in the cache and can serve others.
void CDeviceDataManager::CancelRequests(CDeviceEventListener* listener)
{
    for (const REQ& r : m_Requests)
        if (!r->Dropped && r->Listener == listener)
            _DropRequest(*r);
    _Compact();
}

// ---- completions ----

void CDeviceDataManager::OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status)
{
    // A result that arrives after the connection has gone is ignored, so that it cannot refill the
    // cache cleared on disconnect.
    if (!Dev()->IsConnected())
        return;
    // A value whose bytes all arrived is stored as one; bytes that failed keep their state, so a failed
    // read is never shown as valid data.
    bool allRead = true;
    // Without a status array all bytes count as read.
    for (U32 i = 0; status && i < count; i++)
        allRead = allRead && status[i] == 0;
    if ((count == 2 || count == 4 || count == 8) && allRead)
        DATACACHE_WriteValue(DATACACHE_GetZone(zone), addr, count, data);
    else
        DATACACHE_WriteByName(zone, addr, count, data, status);
    _ProcessPendingRequests(DATA_REQ_MEM);
    // A symbol location may have been waiting for the same bytes, so those requests are tried as
    // well.
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadMemFailed(U32 addr, U32 count, const char* zone)
{
    if (!Dev()->IsConnected())
        return;
    LOG_WarnMsg("Target memory readout of " + QString::number(count) + " bytes @ " + TextUtil::FormatHex(addr) +
                " failed.");
    // The failed mark replaces the pending one, which lets the waiting requests be answered as
    // failed instead of staying open.
    DATACACHE_SetState(DATACACHE_GetZone(zone), addr, count, DATACACHE_STATE_FAILED);
    _ProcessPendingRequests(DATA_REQ_MEM);
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadRegDone(U32 index, U64 value)
{
    // A register value arriving after the target has resumed belongs to the previous stop and must
    // not enter the cache.
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    DATACACHE_SetReg(index, value, DATACACHE_STATE_VALID);
    _ProcessPendingRequests(DATA_REQ_REGS);
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadRegFailed(U32 index)
{
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    // Stored with value 0 and state 1, which finishes the waiting requests with a failure.
    DATACACHE_SetReg(index, 0, DATACACHE_STATE_FAILED);
    _ProcessPendingRequests(DATA_REQ_REGS);
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadRegsDone(U32 count, U32* indices, U64* values, U8* status)
{
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    // Each register is judged by its own status, so one failure does not spoil the others of the
    // job.
    for (U32 i = 0; i < count; i++)
        DATACACHE_SetReg(indices[i], status[i] ? 0 : values[i],
                         status[i] ? DATACACHE_STATE_FAILED : DATACACHE_STATE_VALID);
    _ProcessPendingRequests(DATA_REQ_REGS);
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadRegsFailed(U32 count, U32* indices)
{
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    for (U32 i = 0; i < count; i++)
        DATACACHE_SetReg(indices[i], 0, DATACACHE_STATE_FAILED);
    _ProcessPendingRequests(DATA_REQ_REGS);
    _ProcessPendingRequests(DATA_REQ_LOC);
}

void CDeviceDataManager::OnDeviceReadCPRegDone(const char* name, U64 value)
{
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    // The ring must hold the value before the requests are processed, since they are answered by
    // searching it.
    DATACACHE_AddCPReg(name, value);
    _ProcessPendingRequests(DATA_REQ_CPREG);
}

void CDeviceDataManager::OnDeviceReadCPRegFailed(const char* name)
{
    if (!Dev()->IsConnected() || !Dev()->IsHalted())
        return;
    // Nothing is stored, but the listeners that asked for this register learn that the read failed
    // instead of waiting for an answer that never comes.
    const std::vector<REQ> snapshot = m_Requests;
    for (const REQ& r : snapshot)
        if (!r->Dropped && r->Kind == DATA_REQ_CPREG && name && r->Payload == QByteArray(name)) {
            // Dropped before the callback, so that a listener asking again from inside it gets a
            // new request recorded instead of being taken for a repeat.
            r->Dropped = true;
            if (r->Listener && r->Listener != this)
                r->Listener->OnDeviceReadCPRegFailed(name);
        }
    _Compact();
    _ProcessPendingRequests(DATA_REQ_CPREG);
}

// PC and SP are known from the event itself and go into the cache without a read. The other
// registers keep their states, and no waiting request is processed here.
void CDeviceDataManager::OnDeviceSetTargetExecStateDone(U64 pc, U64 sp)
{
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    const int pcIdx = DataLoc::PluginRegIndex(static_cast<int>(info.PCReg));
    const int spIdx = DataLoc::PluginRegIndex(static_cast<int>(info.SPReg));
    if (pcIdx >= 0)
        DATACACHE_SetReg(static_cast<U32>(pcIdx), pc, DATACACHE_STATE_VALID);
    if (spIdx >= 0)
        DATACACHE_SetReg(static_cast<U32>(spIdx), sp, DATACACHE_STATE_VALID);
}

// Cached data is outdated as soon as the target runs. Recorded requests are kept, since memory can
// also be read from a running target.
void CDeviceDataManager::OnDeviceResumeDone(RESUME_MODES) { _InvalidateAll(); }

// Clears everything and not just the written range, as the event does not say what was written.
// The requests stay recorded.
void CDeviceDataManager::OnDeviceWriteAccess(bool) { _InvalidateAll(); }

void CDeviceDataManager::OnDeviceConnectDone(CONNECT_MODES)
{
    _InvalidateAll();
    _DropAll();
    // The next target may have other registers, so the set is learned anew.
    m_HaltRegs.clear();
}

void CDeviceDataManager::OnDeviceDisconnectDone()
{
    // Requests are discarded without a callback, because the completion handlers ignore results
    // while disconnected.
    _InvalidateAll();
    _DropAll();
    m_HaltRegs.clear();
}

void CDeviceDataManager::OnDeviceHaltDone(U32, HALT_REASONS)
{
    _InvalidateAll();
    _DropAll();
    // Set last, because _InvalidateAll clears it. The next register reader then loads the
    // remembered set in one exchange.
    m_HaltRegsDue = true;
}

void CDeviceDataManager::OnDeviceResetDone(U32, RESET_MODES)
{
    _InvalidateAll();
    _DropAll();
    m_HaltRegsDue = true;
}

void CDeviceDataManager::OnDeviceStepped(U32)
{
    _InvalidateAll();
    _DropAll();
    // A step ends in a new stop, so the remembered registers are due again just as after a halt.
    m_HaltRegsDue = true;
}

void CDeviceDataManager::OnDeviceResetTargetExecStateDone()
{
    // Drops data and requests but leaves the halt exchange unarmed, so the next readers fetch just
    // the registers they ask for.
    _InvalidateAll();
    _DropAll();
}

void CDeviceDataManager::OnDeviceEvalBPCondition(U32)
{
    _InvalidateAll();
    _DropAll();
}

void CDeviceDataManager::OnDeviceEndianessChanged(int, int)
{
    // Values stored under the old byte order could be misread under the new one, so both cache and
    // open requests start over.
    _InvalidateAll();
    _DropAll();
}
