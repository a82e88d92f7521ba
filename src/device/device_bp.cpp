// The breakpoint list beside the probe's breakpoints, the hidden breakpoint, the probe's hardware
// capabilities, and the lists of data breakpoints and tracepoints with their probe events.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

using VantleApi::VL;

namespace {

// Any type other than BP_TYPE_ANY and BP_TYPE_HARD is asked for as a software breakpoint. A plugin
// that offers pfGetBPModeBits can add mode bits for the address; without one the plain type word
// goes to the probe.
U32 BPTypeWord(U32 addr, int type)
{
    U32 word = type == BP_TYPE_ANY    ? VANTLE_BP_TYPE_ANY
               : type == BP_TYPE_HARD ? VANTLE_BP_TYPE_HARD
                                      : VANTLE_BP_TYPE_SOFT;
    const DeviceHooks::CCorePluginUse api;
    if (api && api->pfGetBPModeBits)
        word |= api->pfGetBPModeBits(addr);
    return word;
}

// The bytes watched take part: a structure and its first member are two data breakpoints.
bool SameWP(const WP& a, const WP& b)
{
    return a.Addr == b.Addr && a.AddrMask == b.AddrMask && a.Value == b.Value && a.ValueMask == b.ValueMask &&
           a.AccessType == b.AccessType && a.AccessWidth == b.AccessWidth && a.NumBytes == b.NumBytes;
}

// Turns a record into one probe event, where a set mask bit means the matching bit is not
// compared. Bit 0 of Access is the direction (1 for write), the next two bits the size. A
// write-only word gives Access 5 and AccessMask 0x10; read-write at any width gives Access 0 and
// AccessMask 0x17.
VANTLEARM_DATA_EVENT MakeDataEvent(const WP& wp)
{
    VANTLEARM_DATA_EVENT ev;
    std::memset(&ev, 0, sizeof ev);
    ev.SizeOfStruct = sizeof ev;
    ev.Type = 1;
    ev.Addr = wp.Addr;
    ev.AddrMask = wp.AddrMask;
    ev.Data = wp.Value;
    ev.DataMask = wp.ValueMask;
    U8 access = wp.AccessType == AT_WRITE_ONLY ? 1 : 0;
    if (wp.AccessWidth == AW_HALF_WORD)
        access |= 2;
    else if (wp.AccessWidth == AW_WORD)
        access |= 4;
    U8 mask = wp.AccessType == AT_READ_WRITE ? 1 : 0;
    if (wp.AccessWidth == AW_ANY)
        mask |= 6;
    ev.Access = access;
    ev.AccessMask = static_cast<U8>(mask | 0x10);
    return ev;
}

// Compares events as MakeDataEvent builds them, with the address mask not yet widened.
// SizeOfStruct and Type are the same in each of them and need no check. For events read back from
// the probe use _FindDataEvent, which widens the mask first.
bool SameEvent(const VANTLEARM_DATA_EVENT& a, const VANTLEARM_DATA_EVENT& b)
{
    return a.Addr == b.Addr && a.AddrMask == b.AddrMask && a.Data == b.Data && a.DataMask == b.DataMask &&
           a.Access == b.Access && a.AccessMask == b.AccessMask;
}

// The events that watch a record: the one of its address mask and width; for NumBytes bytes, the aligned
// power-of-two ranges (address mask = size - 1, any access size) that cover them from the lowest address on, as
// many as the alignment asks for (a 28-byte structure at 0x...B4 takes 4, 8 and 16 bytes).
std::vector<VANTLEARM_DATA_EVENT> DataEvents(const WP& wp)
{
    if (wp.NumBytes == 0)
        return {MakeDataEvent(wp)};
    std::vector<VANTLEARM_DATA_EVENT> out;
    // Counted in 64 bits, so that a range ending at the top of the address space has an end of
    // 0x100000000 instead of wrapping to 0, which would end the loop before it starts.
    const U64 end = U64(wp.Addr) + wp.NumBytes;
    for (U64 a = wp.Addr; a < end;) {
        // The lowest set bit of the address is the largest size it is aligned to. Address 0 has no
        // set bit and fits every size, so it starts from 2 GB.
        U64 size = a == 0 ? U64(0x80000000u) : std::min<U64>(a & (~a + 1), 0x80000000u);
        // Halved until the range no longer reaches past the end, so bytes outside the object are
        // not watched. Six bytes at 0x20000000 start from a huge alignment and come down to 4; the
        // remaining two at 0x20000004 come down from 4 to 2.
        while (size > end - a)
            size >>= 1;
        WP piece = wp;
        piece.Addr = U32(a);
        piece.AddrMask = U32(size - 1);
        piece.AccessWidth = AW_ANY;
        out.push_back(MakeDataEvent(piece));
        a += size;
    }
    return out;
}

// Holds for masks of the form size - 1, as DataEvents makes them: mask 0xF is 16 bytes.
U32 EventBytes(const VANTLEARM_DATA_EVENT& ev) { return ev.AddrMask + 1; }

// The address mask as the probe keeps it: widened to the access size the event gives.
U32 WidenedMask(const VANTLEARM_DATA_EVENT& ev)
{
    // A word access with address mask 0 becomes mask 3, a half-word one mask 1; a mask that
    // already covers these bits, such as 0xF, stays as it is.
    return ev.AddrMask | ((ev.Access & VANTLE_DE_ACCESS_SIZE_32)   ? 3u
                          : (ev.Access & VANTLE_DE_ACCESS_SIZE_16) ? 1u
                                                                   : 0u);
}

bool IsOn(const WP& wp) { return wp.State == BP_STATE_ON || wp.State == BP_STATE_ON_HIDDEN; }

// Declared without a body, so that only the list entry types specialised below can be used with
// it. BP_INFO is not one of them: it has its own InUse field, which is read directly.
template <class T>
bool InUse(const T& entry);
template <>
bool InUse(const WP& e)
{
    return e.InList != 0;
}
template <>
bool InUse(const TP& e)
{
    return e.InList != 0;
}

} // namespace

// ---- breakpoint list ----

int CDevice::_BpListIndex(U32 addr)
{
    // Takes no lock itself: the caller must hold m_BPMutex, and the index is good only as long as
    // it does. Looking at the first m_NumBPs entries is enough because BpListInsert and
    // BpListRemove keep the used ones packed at the start.
    for (int i = 0; i < m_NumBPs; ++i)
        if (m_BPs[i].InUse && m_BPs[i].Addr == addr)
            return i;
    return -1;
}

int CDevice::BpListOccupied(int index)
{
    if (index < 0 || index >= DEVICE_NUM_BPS)
        return 0;
    std::lock_guard lock(m_BPMutex);
    return m_BPs[index].InUse ? 1 : 0;
}

int CDevice::BpListFind(U32 addr)
{
    std::lock_guard lock(m_BPMutex);
    return _BpListIndex(addr);
}

// The answer is a snapshot, as the lock is released on return. BpListInsert doesn't depend on it
// and picks the slot under its own lock.
int CDevice::BpListGetInsertPos()
{
    std::lock_guard lock(m_BPMutex);
    return m_NumBPs < DEVICE_NUM_BPS ? m_NumBPs : -1;
}

int CDevice::GetNumBPs()
{
    std::lock_guard lock(m_BPMutex);
    return m_NumBPs;
}

// One entry per address: a listed address is updated in place, even when the list is full, and
// keeps its HitCount and HasCondition. ImplType goes back to 0 until UpdateBPImplTypes asks the
// probe again. Returns the index, or -1 if there is no room for a new address.
int CDevice::BpListInsert(U32 addr, int state, int type)
{
    int i;
    {
        std::lock_guard lock(m_BPMutex);
        i = _BpListIndex(addr);
        if (i < 0 && m_NumBPs < DEVICE_NUM_BPS) {
            // Used entries stand together at the start, so the first empty one follows them.
            i = m_NumBPs++;
            std::memset(&m_BPs[i], 0, sizeof m_BPs[i]);
        }
        if (i >= 0) {
            BP_INFO& bp = m_BPs[i];
            bp.Addr = addr;
            bp.State = static_cast<U32>(state);
            bp.Type = static_cast<U32>(type);
            bp.ImplType = 0;
            bp.InUse = 1;
        }
    }
    if (i < 0)
        LogErrorMsg("breakpoint list full.");
    return i;
}

// Closes the gap to keep the used entries packed, which _BpListIndex and BpListInsert rely on.
// Indices above the removed one move down by one: after removing 2, the former entry 3 is entry 2,
// so an index kept from before the call may name another breakpoint.
int CDevice::BpListRemove(int index)
{
    std::lock_guard lock(m_BPMutex);
    if (index < 0 || index >= DEVICE_NUM_BPS || !m_BPs[index].InUse)
        return -1;
    std::memmove(&m_BPs[index], &m_BPs[index + 1], sizeof(BP_INFO) * static_cast<size_t>(DEVICE_NUM_BPS - 1 - index));
    // The move leaves the last slot as it was; without this a full list would hold its last entry
    // twice.
    std::memset(&m_BPs[DEVICE_NUM_BPS - 1], 0, sizeof(BP_INFO));
    if (m_NumBPs > 0)
        --m_NumBPs;
    return 0;
}

QList<BP_INFO> CDevice::GetBPList()
{
    QList<BP_INFO> list;
    std::lock_guard lock(m_BPMutex);
    for (const BP_INFO& bp : m_BPs)
        if (bp.Addr != 0)
            list.append(bp);
    return list;
}

// The list comes first, then the hidden breakpoint, for which a record is made up on the spot
// since it has no list entry. For an unknown address the record is all zero, so callers tell it by
// InUse.
BP_INFO CDevice::GetBPInfo(U32 addr)
{
    {
        std::lock_guard lock(m_BPMutex);
        int i = _BpListIndex(addr);
        if (i >= 0)
            return m_BPs[i];
    }
    BP_INFO bp;
    std::memset(&bp, 0, sizeof bp);
    // Held in 64 bits so that -1 for "none" can't be mistaken for a real address, 0xFFFFFFFF
    // included.
    const I64 hidden = m_HiddenBPAddr.load();
    if (hidden != -1 && static_cast<U32>(hidden) == addr) {
        bp.Addr = addr;
        bp.InUse = 1;
        bp.State = BP_STATE_ON_HIDDEN;
        bp.Type = BP_TYPE_ANY;
        bp.ImplType = BP_TYPE_HARD;
    }
    return bp;
}

void CDevice::SetBPHasCondition(U32 addr, bool has)
{
    std::lock_guard lock(m_BPMutex);
    int i = _BpListIndex(addr);
    if (i >= 0)
        m_BPs[i].HasCondition = has ? 1 : 0;
}

// An address that is not listed gives 0, the same as a breakpoint that was never hit.
U64 CDevice::GetBPHitCount(U32 addr)
{
    std::lock_guard lock(m_BPMutex);
    int i = _BpListIndex(addr);
    return i >= 0 ? m_BPs[i].HitCount : 0;
}

// ---- probe breakpoints ----

int CDevice::SetBreakpoint(U32 addr, int state, int type)
{
    if (state == BP_STATE_OFF)
        return ClearBreakpoint(addr);
    // Read once, so the whole call goes by one answer even if the connection changes meanwhile.
    // Without a connection only the list is filled.
    const bool connected = m_Connected.load();
    bool wasSet = false;
    bool keepProbe = false;
    if (connected && VL.VANTLEARM_FindBP(addr) != 0) {
        // The probe already has a breakpoint of this type here, so it is left in place and only
        // the record changes. A disabled state or another type needs it taken out first. For a
        // hidden breakpoint GetBPInfo answers BP_TYPE_ANY, so that is the type which keeps it.
        if (state != BP_STATE_DISABLED && static_cast<U32>(type) == GetBPInfo(addr).Type) {
            keepProbe = true;
        } else {
            // This drops the list entry together with the probe's breakpoint, so the entry
            // inserted further down starts with hit count 0 and no condition.
            if (ClearBreakpoint(addr) != 0) {
                LogErrorMsg("SetBreakpoint: VANTLE API call failed");
                return -1;
            }
            wasSet = true;
        }
    }
    bool setHere = false;
    if (connected && !keepProbe && (state == BP_STATE_ON || state == BP_STATE_ON_HIDDEN)) {
        if (VL.VANTLEARM_SetBPEx(addr, BPTypeWord(addr, type)) == 0) {
            LogErrorMsg("SetBreakpoint: VANTLE API call failed");
            // The breakpoint is no longer in the probe: it stays listed, as disabled, and the caller learns
            // that the set failed.
            if (wasSet)
                BpListInsert(addr, BP_STATE_DISABLED, type);
            return -1;
        }
        setHere = true;
    }
    // A hidden breakpoint gets no list entry of its own; its address alone is remembered, and
    // there is room for one.
    if (state == BP_STATE_ON_HIDDEN) {
        m_HiddenBPAddr.store(addr);
        return 0;
    }
    if (BpListInsert(addr, state, type) < 0) {
        // Not listed means not known to anyone: take out of the probe what this call put there.
        if (setHere) {
            const int handle = VL.VANTLEARM_FindBP(addr);
            if (handle != 0)
                VL.VANTLEARM_ClrBPEx(handle);
        }
        return -1;
    }
    return 0;
}

// Returns how many addresses succeeded; one that fails does not stop those after it.
int CDevice::SetBreakpoints(U32 count, const U32* addrs, int state, int type)
{
    if (!addrs || count == 0)
        return 0;
    int done = 0;
    for (U32 i = 0; i < count; ++i)
        done += SetBreakpoint(addrs[i], state, type) == 0 ? 1 : 0;
    return done;
}

// The probe goes first: if it refuses, the list entry stays, so the list doesn't lose a breakpoint
// that is still set. Handle 0 means the probe has none at this address, which is no error, and
// clearing an unknown address returns 0.
int CDevice::ClearBreakpoint(U32 addr)
{
    if (m_Connected.load()) {
        const int handle = VL.VANTLEARM_FindBP(addr);
        if (handle != 0 && VL.VANTLEARM_ClrBPEx(handle) != 0) {
            LogWarnMsg("ClearBreakpoint: VANTLE API call failed");
            return -1;
        }
    }
    const int i = BpListFind(addr);
    if (i >= 0)
        BpListRemove(i);
    // Reset only if the hidden breakpoint is at this very address. The exchange does compare and
    // store in one step, so a hidden breakpoint stored elsewhere at the same time is not lost.
    I64 expected = static_cast<I64>(addr);
    m_HiddenBPAddr.compare_exchange_strong(expected, -1);
    return 0;
}

int CDevice::ClearBreakpoints(U32 count, const U32* addrs)
{
    if (!addrs)
        return 0;
    int done = 0;
    for (U32 i = 0; i < count; ++i)
        done += ClearBreakpoint(addrs[i]) == 0 ? 1 : 0;
    return done;
}

// Handle -1 stands for all breakpoints in the probe. The list and the hidden address are emptied
// only after the probe agreed; on failure they stay as they were.
int CDevice::ClearAllBreakpoints()
{
    if (m_Connected.load() && VL.VANTLEARM_ClrBPEx(-1) != 0) {
        LogWarnMsg("ClearAllBreakpoints: VANTLE API call failed");
        return -1;
    }
    {
        std::lock_guard lock(m_BPMutex);
        std::memset(m_BPs, 0, sizeof m_BPs);
        m_NumBPs = 0;
    }
    m_HiddenBPAddr.store(-1);
    return 0;
}

int CDevice::ClearAllBreakpoints(int state)
{
    const I64 hidden = m_HiddenBPAddr.load();
    // The hidden breakpoint is found by its stored address, not by a state in the list, and there
    // is at most one, hence the count of 1. With none stored, the call goes on to the list like
    // any other state.
    if (state == BP_STATE_ON_HIDDEN && hidden != -1) {
        const U32 addr = static_cast<U32>(hidden);
        if (ClearBreakpoint(addr) != 0) {
            const BP_INFO listed = GetBPInfo(addr);
            if (listed.InUse && listed.State != BP_STATE_ON_HIDDEN && BpListFind(addr) >= 0)
                SetBreakpoint(addr, static_cast<int>(listed.State), static_cast<int>(listed.Type));
        }
        m_HiddenBPAddr.store(-1);
        return 1;
    }
    // The addresses are collected first because ClearBreakpoint takes m_BPMutex itself, and
    // because each removal moves the later entries down, which would make a running index skip
    // some.
    std::vector<U32> addrs;
    {
        std::lock_guard lock(m_BPMutex);
        for (int i = 0; i < m_NumBPs; ++i)
            if (m_BPs[i].InUse && m_BPs[i].State == static_cast<U32>(state))
                addrs.push_back(m_BPs[i].Addr);
    }
    int done = 0;
    for (U32 addr : addrs)
        done += ClearBreakpoint(addr) == 0 ? 1 : 0;
    return done;
}

int CDevice::ResetBreakpoints()
{
    std::lock_guard lock(m_BPMutex);
    for (auto& bp : m_BPs)
        bp.HitCount = 0;
    return 0;
}

// Works in three steps so that the mutex is not held during probe calls: copy the addresses, ask
// the probe for each, then store each answer. BP_TYPE_HARD is the default, and stays for all
// entries without a connection and for those the probe doesn't know.
int CDevice::UpdateBPImplTypes()
{
    std::vector<U32> addrs;
    {
        std::lock_guard lock(m_BPMutex);
        for (int i = 0; i < m_NumBPs; ++i) {
            m_BPs[i].ImplType = BP_TYPE_HARD;
            addrs.push_back(m_BPs[i].Addr);
        }
    }
    if (!m_Connected.load())
        return 0;
    for (U32 addr : addrs) {
        const int handle = VL.VANTLEARM_FindBP(addr);
        if (handle == 0)
            continue;
        VANTLEARM_BP_INFO info;
        // Zeroed for each breakpoint: if the call fills in nothing, ImpFlags is 0 and the type
        // stays BP_TYPE_HARD.
        std::memset(&info, 0, sizeof info);
        info.SizeOfStruct = sizeof info;
        info.Handle = static_cast<U32>(handle);
        VL.VANTLEARM_GetBPInfoEx(-1, &info);
        U32 type = BP_TYPE_HARD;
        // The first match wins, in the order flash, RAM, hardware, pending, if several flags are
        // set.
        if (info.ImpFlags & VANTLE_BP_IMP_FLASH)
            type = BP_TYPE_FLASH;
        else if (info.ImpFlags & VANTLE_BP_IMP_RAM)
            type = BP_TYPE_RAM;
        else if (info.ImpFlags & VANTLE_BP_IMP_HARD)
            type = BP_TYPE_HARD;
        else if (info.ImpFlags & VANTLE_BP_IMP_PENDING)
            type = BP_TYPE_Pending;
        // The list may have changed while the probe was asked, so the entry is looked up again by
        // address; one removed meanwhile is passed over.
        std::lock_guard lock(m_BPMutex);
        const int i = _BpListIndex(addr);
        if (i >= 0)
            m_BPs[i].ImplType = type;
    }
    return 0;
}

// ---- capabilities ----

void CDevice::ResetHWCapabilityFlags()
{
    // Each capability counts as present until UpdateHWCapabilityFlags has a connected probe to
    // ask.
    for (auto& cap : m_Caps)
        cap.store(1);
}

// Returns the probe's own number instead of yes or no, since 2 means that memory is read by
// briefly stopping the target. Without a connection or without the function the answer is 0.
int CDevice::ReadBMACapability()
{
    if (!m_Connected.load() || !m_FuncBMA)
        return 0;
    const int answer = reinterpret_cast<VANTLE_FUNC_GET_INT*>(m_FuncBMA)();
    if (answer == 2)
        LogInfoMsg("Using stop mode for background memory accesses: "
                   "https://tavrin.invalid/docs/background-memory-access");
    return answer;
}

// Without a connection the flags keep their last values. Otherwise they are zeroed before the
// probe is asked, so a reader in between sees a capability as missing rather than one left from an
// earlier target.
void CDevice::UpdateHWCapabilityFlags()
{
    if (!m_Connected.load())
        return;
    for (auto& cap : m_Caps)
        cap.store(0);
    // Stored as answered, not reduced to 0 or 1 like the two below, so that stop mode can still be
    // told apart.
    m_Caps[HWCAP_BMA].store(static_cast<U8>(ReadBMACapability()));
    m_Caps[HWCAP_SWO].store(ReadSWOTraceCapability() ? 1 : 0);
    m_Caps[HWCAP_STREAMING_TRACE].store(ReadStreamingTraceCapability() ? 1 : 0);
    m_Caps[HWCAP_TRACE_PINS].store(1);
    m_Caps[HWCAP_TRACE_BUFFER].store(1);
    m_Caps[HWCAP_TRACE_SWO].store(1);
    m_Caps[HWCAP_7].store(0);
}

// Leaves the reason for a "no" in the DEVICE_ERR_SWO message, which is emptied first so that an
// old reason doesn't outlive a later "yes". The checks run from core family over target interface
// to probe, and the first that fails sets the message. Without a connection the answer is yes, in
// line with ResetHWCapabilityFlags.
bool CDevice::ReadSWOTraceCapability()
{
    SetErrorMsg(DEVICE_ERR_SWO, "");
    if (!m_Connected.load())
        return true;
    const U32 family = m_CoreFamily.load();
    if (family == 1 || family == 3 || family == 6 || family == 14) {
        if (GetSettings().TargetIF == 1) {
            if (VL.VANTLEARM_EMU_HasCapEx(23) != 0)
                return true;
            SetErrorMsg(DEVICE_ERR_SWO, "Vantle emulator does not support SWO.");
        } else {
            SetErrorMsg(DEVICE_ERR_SWO, "SWO trace: target interface not set to SWD");
        }
        return false;
    }
    SetErrorMsg(DEVICE_ERR_SWO, "SWO trace: not a Cortex-M target device");
    return false;
}

bool CDevice::ReadStreamingTraceCapability()
{
    SetErrorMsg(DEVICE_ERR_TRACE_STATS, "");
    if (!m_Connected.load())
        return true;
    if (m_Version.load() < 61000)
        return false;
    // Zeroed beforehand, so a call that writes no answer reads as "not supported".
    U32 answer[64] = {};
    VL.VANTLEARM_RAWTRACE_Control(4, answer);
    return (answer[0] & 0x20) != 0;
}

// ---- data breakpoints ----

I64 CDevice::_FindDataEvent(const VANTLEARM_DATA_EVENT& ev)
{
    // The probe reports the widened mask, so comparing with the event's own would miss it: a word
    // event set with mask 0 comes back with mask 3.
    const U32 mask = WidenedMask(ev);
    VANTLEARM_WP_INFO info;
    std::memset(&info, 0, sizeof info);
    info.SizeOfStruct = sizeof info;
    // Index -1 asks for the number of events. A negative answer skips the loop and ends as "not
    // found".
    const int n = VL.VANTLEARM_GetWPInfoEx(-1, &info);
    for (int i = 0; i < n; ++i) {
        std::memset(&info, 0, sizeof info);
        info.SizeOfStruct = sizeof info;
        if (VL.VANTLEARM_GetWPInfoEx(i, &info) < 0)
            continue;
        // Events are recognised by content, as no handle is kept in the list. The handle is
        // returned in 64 bits, which leaves -1 free for "not found". A search takes up to one
        // probe call per event, plus the one for the count.
        if (info.Addr == ev.Addr && info.AddrMask == mask && info.Data == ev.Data && info.DataMask == ev.DataMask &&
            info.Access == ev.Access && info.AccessMask == ev.AccessMask)
            return info.Handle;
    }
    return -1;
}

// Goes on after a failure and returns the first error code. An event the probe doesn't have is
// skipped without error; found tells whether any was there to clear.
int CDevice::_ClearDataEvents(const WP& wp, bool* found)
{
    if (found)
        *found = false;
    // An event that another enabled entry needs as well (a structure and one of its members) stays.
    std::vector<VANTLEARM_DATA_EVENT> shared;
    {
        // Collected under the lock, before any probe call. The record itself is left out, or its
        // own list entry would keep all its events alive.
        std::lock_guard lock(m_BPMutex);
        for (const WP& other : m_WPs)
            if (InUse(other) && IsOn(other) && !SameWP(other, wp))
                for (const VANTLEARM_DATA_EVENT& ev : DataEvents(other))
                    shared.push_back(ev);
    }
    int result = 0;
    for (const VANTLEARM_DATA_EVENT& ev : DataEvents(wp)) {
        // Only an identical event counts as shared. Twelve bytes at 0x20000000 are watched as 8
        // and 4 bytes; a member of 4 bytes at 0x20000008 with the same access and value settings
        // needs that same second event, so clearing the structure leaves it set.
        if (std::any_of(shared.begin(), shared.end(), [&](const auto& o) { return SameEvent(o, ev); }))
            continue;
        const I64 handle = _FindDataEvent(ev);
        if (handle < 0)
            continue;
        if (found)
            *found = true;
        const int r = VL.VANTLEARM_ClrDataEvent(static_cast<U32>(handle));
        if (r != 0 && result == 0)
            result = r;
    }
    return result;
}

QByteArray CDevice::_ReadWatchedBytes(const WP& wp)
{
    // A running target whose memory the probe cannot read meanwhile: the first hit tells the new value alone.
    if (wp.NumBytes == 0 || wp.NumBytes > DEVICE_WP_MAX_VALUE_BYTES || !m_Connected.load() || !CanAccessMemory())
        return QByteArray();
    QByteArray data(int(wp.NumBytes), 0);
    // Starts at 1, which counts as failed, so a byte whose status ReadMem doesn't write is not
    // taken for one that was read.
    std::vector<U8> status(wp.NumBytes, 1);
    const int n = ReadMem(wp.Addr, wp.NumBytes, 0, 0, 0, nullptr, reinterpret_cast<U8*>(data.data()), status.data());
    // All or nothing: if one byte is missing the result is empty, which the callers take as "value
    // unknown".
    const bool all = n == int(wp.NumBytes) && std::all_of(status.begin(), status.end(), [](U8 s) { return s == 0; });
    return all ? data : QByteArray();
}

// Writes State, Result and WatchedBytes into the record passed in and then stores it, so the list
// shows what the probe really accepted. Order matters: events first, then the list entry, then the
// bytes the target holds now.
int CDevice::_SetWatchpoint(WP& wp)
{
    if (wp.State == BP_STATE_OFF)
        return ClearWatchpoint(wp);
    wp.WatchedBytes = 0;
    // Without a connection the record is only listed, with Result 0 and no watched bytes.
    if (!m_Connected.load()) {
        wp.Result = 0;
        return WpListInsert(wp) < 0 ? -1 : 0;
    }
    const std::vector<VANTLEARM_DATA_EVENT> events = DataEvents(wp);
    std::vector<U32> setHere;
    U32 watched = 0;
    if (IsOn(wp)) {
        // In address order: a probe out of comparators leaves the first bytes watched, which the record tells.
        wp.Result = 0;
        for (const VANTLEARM_DATA_EVENT& event : events) {
            // An event already in the probe, from this record or another, is counted as watched
            // but not noted in setHere, so that undoing this call can't remove what others use.
            if (_FindDataEvent(event) < 0) {
                VANTLEARM_DATA_EVENT ev = event;
                U32 handle = 0;
                const int r = VL.VANTLEARM_SetDataEvent(&ev, &handle);
                if (r < 0) {
                    wp.Result = r;
                    LogWarnMsg(PRINTF_Static("SetWatchpoint: VANTLE API call failed with error code %d", r));
                    break;
                }
                setHere.push_back(handle);
            }
            // For 28 bytes at 0x...B4, if the third event is refused, the 4 and 8 bytes before it
            // give WatchedBytes 12. The record then stays on with a negative Result; only with
            // nothing watched at all is it marked disabled below.
            watched += EventBytes(event);
        }
        if (wp.Result != 0 && watched == 0)
            wp.State = BP_STATE_DISABLED;
    } else if (wp.State == BP_STATE_DISABLED) {
        // Without events in the probe the result code stays: it tells why the record was disabled.
        bool found = false;
        const int r = _ClearDataEvents(wp, &found);
        if (found)
            wp.Result = r;
        if (r != 0)
            LogWarnMsg("SetWatchpoint: VANTLE API call failed");
    }
    if (wp.NumBytes > 0)
        wp.WatchedBytes = std::min(watched, wp.NumBytes);
    const int index = WpListInsert(wp);
    if (index < 0) {
        // A full list: nothing may stay in the probe that no list shows.
        for (U32 handle : setHere)
            VL.VANTLEARM_ClrDataEvent(handle);
        return -1;
    }
    // What the target holds as the events start to watch it: the old value of the first hit.
    const QByteArray seen = IsOn(wp) && wp.WatchedBytes > 0 ? _ReadWatchedBytes(wp) : QByteArray();
    // m_WPSeen runs parallel to m_WPs by index. The target is read before the lock is taken, and
    // an empty result also wipes bytes left from an earlier setting of this entry.
    std::lock_guard lock(m_BPMutex);
    m_WPSeen[index] = seen;
    return wp.Result;
}

// Works on a copy, so the caller's record doesn't receive Result or WatchedBytes; they are in the
// listed entry, which GetWatchpoints returns.
int CDevice::SetWatchpoint(WP wp) { return _SetWatchpoint(wp); }

// Counts the records that were set without an error code. One that is only partly watched is
// listed but not counted. Records past DEVICE_NUM_BPS are not looked at.
int CDevice::SetWatchpoints(U32 count, const WP* wps)
{
    if (!wps)
        return 0;
    int ok = 0;
    for (U32 i = 0; i < count && i < DEVICE_NUM_BPS; ++i) {
        WP copy = wps[i];
        ok += _SetWatchpoint(copy) == 0 ? 1 : 0;
    }
    return ok;
}

// As with ClearBreakpoint, a refusal by the probe leaves the list entry in place. Events shared
// with another enabled entry stay set, and that is not a failure.
int CDevice::ClearWatchpoint(WP wp)
{
    if (m_Connected.load() && _ClearDataEvents(wp) != 0) {
        LogWarnMsg("ClearWatchpoint: VANTLE API call failed");
        return -1;
    }
    const int i = WpListFind(wp);
    if (i >= 0)
        WpListRemove(i);
    return 0;
}

int CDevice::ClearWatchpoints(U32 count, const WP* wps)
{
    if (!wps)
        return 0;
    int done = 0;
    for (U32 i = 0; i < count; ++i)
        done += ClearWatchpoint(wps[i]) == 0 ? 1 : 0;
    return done;
}

int CDevice::ClearAllWatchpoints()
{
    if (m_Connected.load() && VL.VANTLEARM_ClrDataEvent(0xFFFFFFFFu) != 0) {
        LogWarnMsg("ClearAllWatchpoints: VANTLE API call failed");
        return -1;
    }
    std::lock_guard lock(m_BPMutex);
    std::memset(static_cast<void*>(m_WPs), 0, sizeof m_WPs);
    // These are Qt objects that own their data, so they are cleared one by one and not overwritten
    // with zeros like the records.
    for (QByteArray& seen : m_WPSeen)
        seen.clear();
    m_NumWPs = 0;
    return 0;
}

int CDevice::ClearAllWatchpoints(int state)
{
    // Copied out first, since ClearWatchpoint takes the mutex itself and asks the probe.
    std::vector<WP> matching;
    {
        std::lock_guard lock(m_BPMutex);
        for (const WP& wp : m_WPs)
            if (wp.InList && wp.State == static_cast<U32>(state))
                matching.push_back(wp);
    }
    int done = 0;
    for (const WP& wp : matching)
        done += ClearWatchpoint(wp) == 0 ? 1 : 0;
    return done;
}

int CDevice::WpListOccupied(int index)
{
    if (index < 0 || index >= DEVICE_NUM_BPS)
        return 0;
    std::lock_guard lock(m_BPMutex);
    return InUse(m_WPs[index]) ? 1 : 0;
}

// Searches every slot, because removal leaves holes in this list, unlike the breakpoint list. Two
// records on the same address are different entries if any field that SameWP compares differs.
int CDevice::WpListFind(const WP& wp)
{
    std::lock_guard lock(m_BPMutex);
    for (int i = 0; i < DEVICE_NUM_BPS; ++i)
        if (InUse(m_WPs[i]) && SameWP(m_WPs[i], wp))
            return i;
    return -1;
}

int CDevice::WpListGetInsertPos()
{
    std::lock_guard lock(m_BPMutex);
    for (int i = 0; i < DEVICE_NUM_BPS; ++i)
        if (!InUse(m_WPs[i]))
            return i;
    return -1;
}

// A record equal by SameWP is replaced in place and keeps its index; otherwise the first free slot
// is taken. State, Result and WatchedBytes play no part in the match, so setting a record again
// with another state updates its entry.
int CDevice::WpListInsert(const WP& wp)
{
    int i = WpListFind(wp);
    {
        std::lock_guard lock(m_BPMutex);
        if (i < 0) {
            for (int k = 0; k < DEVICE_NUM_BPS && i < 0; ++k)
                if (!InUse(m_WPs[k]))
                    i = k;
            if (i >= 0 && m_NumWPs < DEVICE_NUM_BPS)
                ++m_NumWPs;
        }
        if (i >= 0) {
            m_WPs[i] = wp;
            // Set after the copy, because the caller's record need not carry the flag, and a slot
            // without it counts as free.
            m_WPs[i].InList = 1;
        }
    }
    if (i < 0)
        LogWarnMsg("data breakpoint list full");
    return i;
}

int CDevice::WpListRemove(int index)
{
    std::lock_guard lock(m_BPMutex);
    if (index < 0 || index >= DEVICE_NUM_BPS || !InUse(m_WPs[index]))
        return -1;
    // The slot is emptied without moving the others: their indices have to stay valid, as m_WPSeen
    // and the Index of a stored hit refer to them.
    std::memset(static_cast<void*>(&m_WPs[index]), 0, sizeof(WP));
    m_WPSeen[index].clear();
    if (m_NumWPs > 0)
        --m_NumWPs;
    return 0;
}

// No size is passed, so the buffer needs room for DEVICE_NUM_BPS entries, the most that can be
// copied. The same goes for GetWatchpoints and GetTracepoints.
int CDevice::GetBreakpoints(BP_INFO* buffer)
{
    if (!buffer)
        return 0;
    std::lock_guard lock(m_BPMutex);
    int n = 0;
    for (const BP_INFO& bp : m_BPs)
        if (bp.InUse)
            buffer[n++] = bp;
    return n;
}

// Counts the used slots themselves and not m_NumWPs, so the result matches what GetWatchpoints
// copies under the same list state.
int CDevice::GetNumWPs()
{
    std::lock_guard lock(m_BPMutex);
    return int(std::count_if(std::begin(m_WPs), std::end(m_WPs), [](const WP& wp) { return InUse(wp); }));
}

int CDevice::GetWatchpoints(WP* buffer)
{
    if (!buffer)
        return 0;
    std::lock_guard lock(m_BPMutex);
    int n = 0;
    for (const WP& wp : m_WPs)
        if (InUse(wp))
            buffer[n++] = wp;
    return n;
}

// ---- tracepoints ----

int CDevice::TpListOccupied(int index)
{
    if (index < 0 || index >= DEVICE_NUM_BPS)
        return 0;
    std::lock_guard lock(m_BPMutex);
    return InUse(m_TPs[index]) ? 1 : 0;
}

// The address alone decides: there is one tracepoint per address, and inserting a second with
// another Op or State replaces the first.
int CDevice::TpListFind(const TP& tp)
{
    std::lock_guard lock(m_BPMutex);
    for (int i = 0; i < DEVICE_NUM_BPS; ++i)
        if (InUse(m_TPs[i]) && m_TPs[i].Addr == tp.Addr)
            return i;
    return -1;
}

int CDevice::TpListGetInsertPos()
{
    std::lock_guard lock(m_BPMutex);
    for (int i = 0; i < DEVICE_NUM_BPS; ++i)
        if (!InUse(m_TPs[i]))
            return i;
    return -1;
}

int CDevice::TpListInsert(const TP& tp)
{
    int i = TpListFind(tp);
    std::lock_guard lock(m_BPMutex);
    if (i < 0) {
        for (int k = 0; k < DEVICE_NUM_BPS && i < 0; ++k)
            if (!InUse(m_TPs[k]))
                i = k;
        if (i < 0)
            return -1;
        if (m_NumTPs < DEVICE_NUM_BPS)
            ++m_NumTPs;
    }
    m_TPs[i] = tp;
    m_TPs[i].InList = 1;
    return i;
}

// Leaves a hole like WpListRemove, which is why the tracepoint methods go through all slots
// instead of stopping at m_NumTPs.
int CDevice::TpListRemove(int index)
{
    std::lock_guard lock(m_BPMutex);
    if (index < 0 || index >= DEVICE_NUM_BPS || !InUse(m_TPs[index]))
        return -1;
    std::memset(static_cast<void*>(&m_TPs[index]), 0, sizeof(TP));
    if (m_NumTPs > 0)
        --m_NumTPs;
    return 0;
}

int CDevice::GetNumTPs()
{
    std::lock_guard lock(m_BPMutex);
    return int(std::count_if(std::begin(m_TPs), std::end(m_TPs), [](const TP& tp) { return InUse(tp); }));
}

int CDevice::GetTracepoints(TP* buffer)
{
    if (!buffer)
        return 0;
    std::lock_guard lock(m_BPMutex);
    int n = 0;
    for (const TP& tp : m_TPs)
        if (InUse(tp))
            buffer[n++] = tp;
    return n;
}

int CDevice::SetTracepoint(TP tp)
{
    // State 1 lists the tracepoint, any other state removes it. Either way the probe then gets the
    // whole set again through UpdateTraceEventsVantle.
    if (tp.State == 1) {
        TpListInsert(tp);
        UpdateTraceEventsVantle();
    } else {
        ClearTracepoint(tp);
    }
    return 0;
}

// Returns the number of tracepoints handled, at most DEVICE_NUM_BPS. Each one triggers a full
// resend to the probe.
int CDevice::SetTracepoints(U32 count, const TP* tps)
{
    if (!tps)
        return 0;
    U32 n = 0;
    for (; n < count && n < DEVICE_NUM_BPS; ++n)
        SetTracepoint(tps[n]);
    return static_cast<int>(n);
}

int CDevice::ClearTracepoint(TP tp)
{
    const int i = TpListFind(tp);
    if (i >= 0)
        TpListRemove(i);
    UpdateTraceEventsVantle();
    return 0;
}

int CDevice::ClearTracepoints(U32 count, const TP* tps)
{
    if (!tps || count == 0)
        return 0;
    for (U32 i = 0; i < count; ++i)
        ClearTracepoint(tps[i]);
    return static_cast<int>(count);
}

int CDevice::ClearAllTracepoints()
{
    // Command 2 drops all trace events in the probe. If that fails the list is kept, so it doesn't
    // claim to be empty while events remain.
    if (m_Connected.load() && VL.VANTLE_STRACE_Control(2, nullptr) != 0) {
        LogWarnMsg("ClearAllTracepoints: VANTLE API call failed");
        return -1;
    }
    std::lock_guard lock(m_BPMutex);
    std::memset(static_cast<void*>(m_TPs), 0, sizeof m_TPs);
    m_NumTPs = 0;
    return 0;
}

// Doesn't work out differences: it removes all events from the probe and adds the active ones from
// the list again. The list must therefore be changed before this is called. Without a connection
// it returns -1 and the list stays as it is.
int CDevice::UpdateTraceEventsVantle()
{
    if (!m_Connected.load())
        return -1;
    if (VL.VANTLE_STRACE_Control(2, nullptr) < 0)
        return -1;
    // Copied under the lock, so that the probe calls below run without it.
    std::vector<TP> active;
    {
        std::lock_guard lock(m_BPMutex);
        for (const TP& tp : m_TPs)
            if (InUse(tp) && tp.State == 1)
                active.push_back(tp);
    }
    bool failed = false;
    for (const TP& tp : active) {
        // The event is laid out by hand: its own size (40) in the first four bytes, the operation
        // in byte 5 with 1 for stop, the address from byte 8 on, and zeros elsewhere.
        U8 ev[40] = {};
        const U32 size = sizeof ev;
        std::memcpy(ev, &size, 4);
        ev[5] = tp.Op == TP_OP_STOP_TRACE ? 1 : 0;
        std::memcpy(ev + 8, &tp.Addr, 8);
        // One refused event doesn't keep the rest from being set; the failure shows only in the
        // return value.
        failed |= VL.VANTLE_STRACE_Control(0, ev) != 0;
    }
    return failed ? -1 : 0;
}

// Returns true if the probe reports a data event hit. It matches the hit with a list entry, works
// out old and new value, and stores the result for GetDataBreakpointHit.
bool CDevice::_TakeDataBreakpointHit()
{
    VANTLEARM_DATA_EVENT_HIT hit{};
    hit.SizeOfStruct = sizeof hit;
    if (!m_Connected.load() || VL.VANTLEARM_GetDataEventHit(&hit) != 1)
        return false;
    {
        // A halt asks more than once (a step's end, then the halt): the bytes seen move on once per hit.
        std::lock_guard lock(m_BPMutex);
        // An equal report counts as the same hit until _ForgetDataBreakpointHit drops the flag.
        // Without this check a second call would find m_WPSeen already moved on and give the new
        // value as the old one.
        if (m_HasWPHit && std::memcmp(&hit, &m_WPProbeHit, sizeof hit) == 0)
            return true;
    }
    WP_HIT kept = {};
    // Index -1 stays if no listed entry owns the event; the hit is still reported, with the
    // probe's own address and values.
    kept.Index = -1;
    kept.AccessAddr = hit.Addr;
    kept.ValueAddr = hit.Addr;
    // Which list entry the probe's event belongs to: the one with an event of that handle.
    std::vector<std::pair<int, WP>> listed;
    {
        std::lock_guard lock(m_BPMutex);
        for (int i = 0; i < DEVICE_NUM_BPS; ++i)
            if (InUse(m_WPs[i]) && m_WPs[i].State == BP_STATE_ON)
                listed.emplace_back(i, m_WPs[i]);
    }
    std::optional<VANTLEARM_DATA_EVENT> event;
    // The entries were copied because _FindDataEvent asks the probe. The first entry with a
    // matching event wins, so an event shared by two entries is credited to the one in the lower
    // slot.
    for (const auto& [index, wp] : listed) {
        for (const VANTLEARM_DATA_EVENT& ev : DataEvents(wp))
            if (_FindDataEvent(ev) == I64(hit.Handle)) {
                event = ev;
                break;
            }
        if (event) {
            kept.Index = index;
            kept.Watchpoint = wp;
            break;
        }
    }
    if (kept.Index >= 0 && kept.Watchpoint.NumBytes > 0) {
        // The whole object, as gdb's watch reports it: the bytes it held when last seen, and those it holds now.
        const QByteArray now = _ReadWatchedBytes(kept.Watchpoint);
        std::lock_guard lock(m_BPMutex);
        // Bytes seen at one hit become the old value of the next: a counter set at 1 reports 1 and
        // 2, then 2 and 3. If memory can't be read now, the earlier bytes are kept and the hit has
        // no new value.
        QByteArray& seen = m_WPSeen[kept.Index];
        kept.ValueAddr = kept.Watchpoint.Addr;
        kept.HasOldValue = !seen.isEmpty();
        kept.HasNewValue = !now.isEmpty();
        kept.OldBytes = seen;
        kept.NewBytes = now;
        if (!now.isEmpty())
            seen = now;
    } else {
        // The probe's bytes of its event, a number of up to 8 bytes in memory order.
        const U32 n = std::min<U32>(hit.NumBytes, 8);
        // Puts the lowest byte first: 0x11223344 with n = 4 becomes 44 33 22 11.
        auto bytes = [n](U64 value) {
            QByteArray out(int(n), 0);
            for (U32 i = 0; i < n; ++i)
                out[i] = char(U8(value >> (8 * i)));
            return out;
        };
        // The start of the watched range, with the masked address bits cleared: a word event at
        // 0x20000006 has the widened mask 3 and gives 0x20000004. Without a matching event the
        // accessed address stays.
        if (event)
            kept.ValueAddr = event->Addr & ~WidenedMask(*event);
        kept.HasOldValue = (hit.Flags & VANTLE_DE_HIT_OLD_VALUE) != 0;
        kept.HasNewValue = (hit.Flags & VANTLE_DE_HIT_NEW_VALUE) != 0;
        if (kept.HasOldValue)
            kept.OldBytes = bytes(hit.OldValue);
        if (kept.HasNewValue)
            kept.NewBytes = bytes(hit.NewValue);
    }
    std::lock_guard lock(m_BPMutex);
    m_WPHit = kept;
    // The probe's report is kept unchanged beside the worked-out hit, as the next call compares
    // against it byte by byte.
    m_WPProbeHit = hit;
    m_HasWPHit = true;
    return true;
}

void CDevice::_ForgetDataBreakpointHit()
{
    std::lock_guard lock(m_BPMutex);
    // Dropping the flag is enough: m_WPHit and m_WPProbeHit are read only while it is set. The
    // next report then counts as new even if it equals the last one.
    m_HasWPHit = false;
}

// The hit pointer may be null, to ask only whether there is a hit. Reading doesn't use it up, so
// repeated calls give the same answer.
bool CDevice::GetDataBreakpointHit(WP_HIT* hit)
{
    std::lock_guard lock(m_BPMutex);
    if (!m_HasWPHit)
        return false;
    if (hit)
        *hit = m_WPHit;
    return true;
}
