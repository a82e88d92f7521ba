// Target memory and registers: plain, item-wise and chunk-wise memory access with per-byte states and the
// access flags; core and coprocessor registers through the core support plugin; location reads; single
// items; and the download bracket with the breakpoints saved and restored around it.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/devicehooks.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"

#include <algorithm>
#include <cstring>
#include <vector>

using VantleApi::VL;

namespace {

// Status buffer for callers that give none: one per thread, so the GUI thread's direct reads and the
// device thread's jobs never write into the same bytes.
U8* ScratchStatus()
{
    // A caller that gets this pointer shares it with later callers on the same thread, so the
    // states in it hold just until the next access that uses the scratch buffer.
    static thread_local U8 buffer[DEVICE_SCRATCH_STATUS_SIZE];
    return buffer;
}

// The setting is looked up on each call, so a change takes effect with the next access that asks
// for it.
I8 AccessWidth() { return static_cast<I8>(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)); }

// A width of zero or below means no fixed width and becomes 0; a positive one is handed to the
// library as its flags value, so 4 stays 4.
U32 WidthFlags(I8 width) { return width > 0 ? static_cast<U32>(width) : 0; }

// Writes one state per byte: 0 for a byte that was transferred, 1 for one that was not. With count
// 4 and done 3 the result is 0, 0, 0, 1. The caller must keep done at or below count, because
// count - done is unsigned and would wrap.
void SetStatus(U8* status, U32 count, U32 done)
{
    if (!status)
        return;
    std::memset(status, 0, done);
    std::memset(status + done, 1, count - done);
}

// Rounds down to the instruction alignment of the core: with an alignment of 2, 0x08000101 becomes
// 0x08000100.
U64 RoundToAlignment(U64 value)
{
    // An alignment of 0 or 1 leaves the value alone, which also keeps the modulo from dividing by
    // zero. A value whose low 32 bits are all ones passes through unchanged; rounding would turn
    // it into an ordinary looking address.
    const U32 align = DeviceHooks::GetCoreStaticInfo().InstAlign;
    if (align > 1 && static_cast<U32>(value) != 0xFFFFFFFFu)
        value -= value % align;
    return value;
}

} // namespace

// ---- one access ----

int CDevice::ReadMemSimple(U32 addr, U32 count, I8 width, U32 flags, const char* zone, U8* data, U8* status)
{
    (void)flags;
    if (!data || !status)
        return 0;
    // ReadMem holds this mutex when it calls in here, and this method takes it again, so the mutex
    // has to be recursive.
    std::lock_guard lock(m_AccessMutex);
    // -1 is kept for refused parameters. A library error further down ends up as 0 bytes read, so
    // callers can tell the two apart.
    if (ValidateMemoryAccessParams(true, addr, count, width, flags, data, status) != 0)
        return -1;
    std::memset(data, 0, count);
    // The count test comes first because a modulo by zero is undefined. The flag matters for
    // counts of 2, 4 and 8: four bytes at 0x20000004 are one item, while four bytes at 0x20000002
    // go through the general call.
    const bool aligned = count && addr % count == 0;
    int done = 0;
    U8 st[8] = {};
    // Counts that match one item use the item call, so the target sees one access of that width;
    // the rest is left to the general call with the width as a hint. The result of an item call is
    // all or nothing, and done is then the item size or 0.
    if (!zone) {
        if (count == 1) {
            done = VL.VANTLEARM_ReadMemU8(addr, 1, data, st) == 1 ? 1 : 0;
        } else if (count == 2 && aligned) {
            U16 v = 0;
            if (VL.VANTLEARM_ReadMemU16(addr, 1, &v, st) == 1) {
                std::memcpy(data, &v, 2);
                done = 2;
            }
        } else if (count == 4 && aligned) {
            U32 v = 0;
            if (VL.VANTLEARM_ReadMemU32(addr, 1, &v, st) == 1) {
                std::memcpy(data, &v, 4);
                done = 4;
            }
        } else if (count == 8 && aligned) {
            U64 v = 0;
            if (VL.VANTLEARM_ReadMemU64(addr, 1, &v, st) == 1) {
                std::memcpy(data, &v, 8);
                done = 8;
            }
        } else {
            done = VL.VANTLEARM_ReadMemEx(addr, count, data, WidthFlags(width));
        }
    } else {
        // The zoned item calls are checked against the number of bytes, 2 or 4, whereas the ones
        // without a zone are checked against one item. Single bytes and 8-byte items in a zone
        // take the general call below.
        if (count == 2 && aligned) {
            U16 v = 0;
            if (VL.VANTLE_ReadMemZonedU16(addr, 1, &v, st, zone) == 2) {
                std::memcpy(data, &v, 2);
                done = 2;
            }
        } else if (count == 4 && aligned) {
            U32 v = 0;
            if (VL.VANTLE_ReadMemZonedU32(addr, 1, &v, st, zone) == 4) {
                std::memcpy(data, &v, 4);
                done = 4;
            }
        } else {
            done = VL.VANTLE_ReadMemZonedEx(addr, count, data, WidthFlags(width), zone);
        }
    }
    // A negative error code becomes 0 and a count that is too large is cut, so the subtractions
    // for the clearing and for SetStatus cannot wrap. The bytes read are taken to be the first
    // ones of the range, which the callers rely on when they continue at addr + done.
    done = std::clamp(done, 0, static_cast<int>(count));
    // Bytes that were not read are 0, whatever the library left there.
    std::memset(data + done, 0, count - static_cast<U32>(done));
    SetStatus(status, count, static_cast<U32>(done));
    return done;
}

// The counterpart of ReadMemSimple without per-byte states. It returns the number of bytes
// written, 0 when the library fails, and -1 when the parameters are refused.
int CDevice::WriteMemSimple(U32 addr, U32 count, I8 width, const char* zone, const U8* data)
{
    if (!data)
        return 0;
    std::lock_guard lock(m_AccessMutex);
    // The check has one signature for both directions and takes a non-const pointer, hence the
    // cast. There is no status buffer for a write.
    if (ValidateMemoryAccessParams(false, addr, count, width, 0, const_cast<U8*>(data), nullptr) != 0)
        return -1;
    const bool aligned = count && addr % count == 0;
    int done = 0;
    // The item calls report success as 0, which is turned into the item size here; the two general
    // calls give a byte count themselves. A zone sends 1-byte and 8-byte writes to the general
    // call, as no zoned item call is used for them.
    if (!zone && count == 1) {
        done = VL.VANTLEARM_WriteU8(addr, data[0]) == 0 ? 1 : 0;
    } else if (count == 2 && aligned) {
        U16 v;
        // The bytes are copied into a variable because data may start at any host address, and
        // reading a wider type through it directly would need an aligned pointer.
        std::memcpy(&v, data, 2);
        done = (zone ? VL.VANTLE_WriteZonedU16(addr, v, zone) : VL.VANTLEARM_WriteU16(addr, v)) == 0 ? 2 : 0;
    } else if (count == 4 && aligned) {
        U32 v;
        std::memcpy(&v, data, 4);
        done = (zone ? VL.VANTLE_WriteZonedU32(addr, v, zone) : VL.VANTLEARM_WriteU32(addr, v)) == 0 ? 4 : 0;
    } else if (!zone && count == 8 && aligned) {
        U64 v;
        std::memcpy(&v, data, 8);
        done = VL.VANTLEARM_WriteU64(addr, v) == 0 ? 8 : 0;
    } else if (zone) {
        done = VL.VANTLE_WriteMemZonedEx(addr, count, data, WidthFlags(width), zone);
    } else {
        done = VL.VANTLEARM_WriteMemEx(addr, count, data, WidthFlags(width));
    }
    return std::clamp(done, 0, static_cast<int>(count));
}

// ---- item by item and in chunks ----

int CDevice::ReadMemItemWise(U32 addr, U32 count, I8 width, U32 flags, const char* zone, U8* data, U8* status)
{
    if (!data || !status)
        return 0;
    // Without a positive width the range is split into single bytes.
    const U32 item = width > 0 ? static_cast<U32>(width) : 1;
    int total = 0;
    for (U32 off = 0; off < count; off += item) {
        // The last item of a range that is not a multiple of the width is read shorter.
        const U32 n = std::min(item, count - off);
        // A failed item does not end the loop. The total can therefore have gaps in front of it,
        // and the status bytes tell which items were read.
        const int r = ReadMemSimple(addr + off, n, width, flags, zone, data + off, status + off);
        // On refused parameters ReadMemSimple returns before it fills in the states, so the item
        // is marked as not read here.
        if (r < 0)
            SetStatus(status + off, n, 0);
        total += std::max(r, 0);
    }
    return total;
}

// Writes each item by itself and goes on after a failure, so the sum returned does not say which
// items are missing. With count 10 and width 4 the items are 4, 4 and 2 bytes long.
int CDevice::WriteMemItemWise(U32 addr, U32 count, I8 width, const char* zone, const U8* data)
{
    if (!data)
        return 0;
    const U32 item = width > 0 ? static_cast<U32>(width) : 1;
    int total = 0;
    for (U32 off = 0; off < count; off += item)
        total += std::max(WriteMemSimple(addr + off, std::min(item, count - off), width, zone, data + off), 0);
    return total;
}

int CDevice::ReadMemChunkWise(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data,
                              U8* status)
{
    if (!data || !status || count == 0)
        return 0;
    // From here on chunk lies between 1 and count, which the division and the loop need; a chunk
    // of 0 stands for the whole range.
    if (chunk == 0 || chunk > count)
        chunk = count;
    // Rounded up, so that a shorter last chunk is counted: 10 bytes in chunks of 4 give 3 chunks
    // of 4, 4 and 2 bytes.
    const U32 chunks = (count + chunk - 1) / chunk;
    // Small reads post no progress events. The progress range ends at chunks - 1 because the loop
    // posts its zero-based index, and a single chunk has no steps to show.
    const bool large = count > 4000;
    if (large) {
        DeviceEventPosting().PostProgressMsg("Reading Memory...");
        if (chunks > 1)
            DeviceEventPosting().PostStartProgress(0, static_cast<int>(chunks - 1));
    }
    int total = 0;
    for (U32 c = 0; c < chunks; ++c) {
        const U32 off = c * chunk;
        const U32 n = std::min(chunk, count - off);
        U32 done = 0;
        // One chunk that spans the whole range would be the same kind of plain access that ReadMem
        // has just tried, so it is left out and the item retry below is the one way to get its
        // bytes.
        if (chunk != count)
            done = static_cast<U32>(
                std::max(ReadMemSimple(addr + off, n, width, flags, zone, data + off, status + off), 0));
        // The retry starts behind the bytes the chunk delivered. If 16 of 64 bytes came in, items
        // are read from offset 16 on, and the 16 are neither read again nor counted twice.
        if ((flags & MEM_FLAG_ITEM_RETRY) && done < n)
            done += static_cast<U32>(std::max(ReadMemItemWise(addr + off + done, n - done, width, flags, zone,
                                                              data + off + done, status + off + done),
                                              0));
        total += static_cast<int>(done);
        if (large && chunks > 1)
            DeviceEventPosting().PostProgressValue(static_cast<int>(c));
    }
    if (large && IsTargetHalted())
        DeviceEventPosting().PostEndProgress();
    return total;
}

// Follows ReadMemChunkWise step by step: plain writes per chunk, then single items for the part
// that was not written if the retry flag is set. A chunk that fails does not stop the ones after
// it.
int CDevice::WriteMemChunkWise(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, const U8* data)
{
    if (!data || count == 0)
        return 0;
    if (chunk == 0 || chunk > count)
        chunk = count;
    const U32 chunks = (count + chunk - 1) / chunk;
    const bool large = count > 4000;
    if (large) {
        DeviceEventPosting().PostProgressMsg("Writing Memory...");
        if (chunks > 1)
            DeviceEventPosting().PostStartProgress(0, static_cast<int>(chunks - 1));
    }
    int total = 0;
    for (U32 c = 0; c < chunks; ++c) {
        const U32 off = c * chunk;
        const U32 n = std::min(chunk, count - off);
        U32 done = 0;
        // As for reading, a lone chunk skips the plain write that WriteMem has already made and
        // leaves the range to the item retry.
        if (chunk != count)
            done = static_cast<U32>(std::max(WriteMemSimple(addr + off, n, width, zone, data + off), 0));
        if ((flags & MEM_FLAG_ITEM_RETRY) && done < n)
            done += static_cast<U32>(
                std::max(WriteMemItemWise(addr + off + done, n - done, width, zone, data + off + done), 0));
        total += static_cast<int>(done);
        if (large && chunks > 1)
            DeviceEventPosting().PostProgressValue(static_cast<int>(c));
    }
    if (large)
        DeviceEventPosting().PostEndProgress();
    return total;
}

// ---- complete accesses ----

int CDevice::ReadMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, U8* data, U8* status)
{
    if (!data || !status)
        return 0;
    // The lock spans the halt, all attempts and the resume, so no other access that takes this
    // mutex can come in between them.
    std::lock_guard lock(m_AccessMutex);
    if (ValidateMemoryAccessParams(true, addr, count, width, flags, data, status) != 0)
        return -1;
    bool haltedHere = false;
    // haltedHere remembers who stopped the target. One that was halted before the call stays
    // halted afterwards; one that was stopped here is started again at the end.
    if ((flags & MEM_FLAG_HALT) && !IsTargetHalted()) {
        flags &= ~U32(MEM_FLAG_HALT);
        if (m_Connected.load()) {
            VL.VANTLEARM_Halt();
            haltedHere = true;
        }
    }
    // First one access for the whole range, then chunks for whatever is left. A chunk size of 0
    // turns the second stage off, so the caller gets the result of a single attempt.
    int done = std::max(ReadMemSimple(addr, count, width, flags, zone, data, status), 0);
    if (static_cast<U32>(done) < count && chunk != 0)
        done += std::max(
            ReadMemChunkWise(addr + done, count - done, chunk, width, flags, zone, data + done, status + done), 0);
    // The connection is tested again because it may have been lost during the access.
    if (haltedHere && m_Connected.load())
        VL.VANTLEARM_GoEx(0, 1);
    return done;
}

int CDevice::WriteMem(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone, const U8* data)
{
    if (!data)
        return 0;
    std::lock_guard lock(m_AccessMutex);
    if (ValidateMemoryAccessParams(false, addr, count, width, flags, const_cast<U8*>(data), nullptr) != 0)
        return -1;
    bool haltedHere = false;
    if ((flags & MEM_FLAG_HALT) && !IsTargetHalted()) {
        flags &= ~U32(MEM_FLAG_HALT);
        if (m_Connected.load()) {
            VL.VANTLEARM_Halt();
            haltedHere = true;
        }
    }
    // The download bracket lies inside the halt and around every attempt, so the library gets the
    // first write and the chunks as one download. The result of EndDownload does not change the
    // byte count returned; a negative one is kept in m_LastDLResult.
    if (flags & MEM_FLAG_FLASH_DL)
        BeginDownload();
    int done = std::max(WriteMemSimple(addr, count, width, zone, data), 0);
    if (static_cast<U32>(done) < count && chunk != 0)
        done += std::max(WriteMemChunkWise(addr + done, count - done, chunk, width, flags, zone, data + done), 0);
    if (flags & MEM_FLAG_FLASH_DL)
        EndDownload(false);
    // The target is started after the bracket has been closed, since EndDownload puts the
    // breakpoints back and the code should not run without them.
    if (haltedHere && m_Connected.load())
        VL.VANTLEARM_GoEx(0, 1);
    return done;
}

int CDevice::WriteMemMultiple(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk, I8 width,
                              U32 flags, const char* zone)
{
    // ranges holds pairs of start and exclusive end, and data holds the bytes of all ranges back
    // to back. For 0x100 to 0x104 and 0x200 to 0x202 the first range takes bytes 0 to 3 and the
    // second takes bytes 4 and 5.
    if (rangeCount == 0 || !ranges || !data)
        return 0;
    std::lock_guard lock(m_AccessMutex);
    bool haltedHere = false;
    if ((flags & MEM_FLAG_HALT) && !IsTargetHalted()) {
        if (m_Connected.load()) {
            VL.VANTLEARM_Halt();
            haltedHere = true;
        }
    }
    const bool bracket = (flags & MEM_FLAG_FLASH_DL) != 0;
    if (bracket)
        BeginDownload();
    // The download flag is taken out for the inner calls, otherwise WriteMem would open and close
    // a download of its own for each range. The halt is handled out here too, so the target is not
    // started between two ranges.
    U32 inner = flags & ~U32(MEM_FLAG_FLASH_DL);
    if (haltedHere)
        inner &= ~U32(MEM_FLAG_HALT);
    int total = 0;
    // Kept in 64 bits so that used + n cannot wrap and slip past the comparison with dataLength.
    U64 used = 0;
    for (U32 i = 0; i < rangeCount; ++i) {
        // A reversed range, or one that needs more data than is left, ends the loop. Ranges before
        // it stay written and are included in the total.
        const U32 start = ranges[2 * i], end = ranges[2 * i + 1];
        if (end < start)
            break;
        const U32 n = end - start;
        if (used + n > dataLength)
            break;
        if (n)
            total += std::max(WriteMem(start, n, chunk, width, inner, zone, data + used), 0);
        // Advances by the full length even after a short write, so the next range still starts at
        // its own data.
        used += n;
    }
    if (bracket)
        EndDownload(false);
    if (haltedHere && m_Connected.load())
        VL.VANTLEARM_GoEx(0, 1);
    return total;
}

int CDevice::ReadMemDirect(U32 addr, const char* zone, U32 count, U8* data, U8* status)
{
    // Unlike ReadMem this reports success as 0, and just when every byte was read; a partial read
    // gives -1 although data then holds what was read.
    if (!data || count == 0)
        return -1;
    if (!status) {
        // The scratch buffer has a fixed size, so a longer read needs a status buffer from the
        // caller.
        if (count > DEVICE_SCRATCH_STATUS_SIZE)
            return -1;
        status = ScratchStatus();
    }
    return ReadMem(addr, count, 0, AccessWidth(), 0, zone, data, status) == static_cast<int>(count) ? 0 : -1;
}

// ---- registers ----

int CDevice::ReadReg(U32 index, U32 registerSet, U64* value)
{
    if (!value)
        return -1;
    *value = 0;
    // The state is checked under the same lock as the read, so other users of this mutex cannot
    // start the target between the check and the call.
    std::lock_guard lock(m_AccessMutex);
    if (!m_Connected.load()) {
        LogDebugMsg("ReadReg: not connected");
        return -1;
    }
    if (!IsTargetHalted()) {
        LogDebugMsg("ReadReg: not halted");
        return -1;
    }
    // This is -1 as an unsigned number, which is what ReadLocs passes on when a register could not
    // be mapped.
    if (index == 0xFFFFFFFFu) {
        LogDebugMsg("ReadReg: invalid register index");
        return -1;
    }
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfReadReg || api->pfReadReg(index, 8, registerSet, value) != 0) {
        LogWarnMsg("ReadReg: VANTLE API call failed");
        return -1;
    }
    // The program counter is the one register that gets rounded. As index 0xFFFFFFFF was refused
    // above, a counter index of -1 cannot match by accident.
    if (static_cast<int>(index) == DeviceHooks::GetPCRegIndex())
        *value = RoundToAlignment(*value);
    return 0;
}

// Has the same conditions as ReadReg: connected, halted and a valid index. The value goes to the
// plugin as given, with no rounding for the program counter.
int CDevice::WriteReg(U32 index, U32 registerSet, U64 value)
{
    std::lock_guard lock(m_AccessMutex);
    if (!m_Connected.load()) {
        LogDebugMsg("WriteReg: Not connected");
        return -1;
    }
    if (!IsTargetHalted()) {
        LogDebugMsg("WriteReg: Not halted");
        return -1;
    }
    if (index == 0xFFFFFFFFu) {
        LogDebugMsg("WriteReg: invalid register index");
        return -1;
    }
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfWriteReg || api->pfWriteReg(index, 8, registerSet, &value) != 0) {
        LogWarnMsg("WriteReg: VANTLE API call failed");
        return -1;
    }
    return 0;
}

int CDevice::ReadRegs(U32 count, const U32* indexes, U32 registerSet, U64* values, U8* status)
{
    if (count == 0 || !indexes || !values || !status)
        return -1;
    std::lock_guard lock(m_AccessMutex);
    if (!m_Connected.load()) {
        LogDebugMsg("ReadRegs: not connected");
        return -1;
    }
    // The whole list is refused for one invalid index, before values or status are touched.
    for (U32 i = 0; i < count; ++i) {
        if (indexes[i] == 0xFFFFFFFFu) {
            LogWarnMsg("ReadRegs: Invalid register index");
            return -1;
        }
    }
    // The library is asked directly here, because its answer has three cases: negative for an
    // error, 1 for halted, and anything else for not halted.
    const int halted = VL.VANTLEARM_IsHalted();
    if (halted < 0) {
        LogWarnMsg("ReadRegs: invalid halt status");
        return -1;
    }
    if (halted != 1) {
        LogDebugMsg("ReadRegs: not halted");
        return -1;
    }
    // The states start as failed, so a register the plugin does not report on is not taken for one
    // that was read.
    std::memset(status, 0xFF, count);
    std::memset(values, 0, sizeof(U64) * count);
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfReadRegs || api->pfReadRegs(count, indexes, count * 8, registerSet, values, status) != 0) {
        LogWarnMsg("ReadRegs: VANTLE API call failed");
        return -1;
    }
    const int pc = DeviceHooks::GetPCRegIndex();
    // Turns the plugin's states into 0 or 1 and gives failed registers a value of all ones. The
    // method still returns 0 in that case, so callers have to look at the status of each register.
    for (U32 i = 0; i < count; ++i) {
        if (status[i] != 0) {
            status[i] = 1;
            values[i] = ~U64(0);
        } else if (static_cast<int>(indexes[i]) == pc) {
            values[i] = RoundToAlignment(values[i]);
        }
    }
    return 0;
}

int CDevice::ReadCPReg(const char* id, U64* value)
{
    if (!value)
        return -1;
    *value = 0;
    if (!id) {
        LogWarnMsg("ReadCPReg: invalid register identifier");
        return -1;
    }
    std::lock_guard lock(m_AccessMutex);
    if (!m_Connected.load()) {
        LogDebugMsg("ReadCPReg: not connected");
        return -1;
    }
    if (!IsTargetHalted()) {
        LogDebugMsg("ReadCPReg: not halted");
        return -1;
    }
    // The early returns above leave the value at 0, while a failure from here on sets it to all
    // ones.
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfReadCPReg) {
        // A value of 0 would be shown as if it had been read.
        LogWarnMsg("ReadCPReg: the core support plugin has no coprocessor register access");
        *value = ~U64(0);
        return -1;
    }
    if (api->pfReadCPReg(id, 8, value) != 0) {
        LogWarnMsg("ReadCPReg: VANTLE API call failed");
        *value = ~U64(0);
        return -1;
    }
    return 0;
}

// Refuses a missing identifier, connection or halt before it asks the plugin. A plugin without
// this entry gives its own message, apart from that of a failed call.
int CDevice::WriteCPReg(const char* id, U64 value)
{
    if (!id)
        return -1;
    std::lock_guard lock(m_AccessMutex);
    if (!m_Connected.load()) {
        LogDebugMsg("WriteCPReg: not connected");
        return -1;
    }
    if (!IsTargetHalted()) {
        LogDebugMsg("WriteCPReg: not halted");
        return -1;
    }
    const DeviceHooks::CCorePluginUse api;
    if (!api || !api->pfWriteCPReg) {
        LogWarnMsg("WriteCPReg: the core support plugin has no coprocessor register access");
        return -1;
    }
    if (api->pfWriteCPReg(id, 8, &value) != 0) {
        LogWarnMsg("WriteCPReg: VANTLE API call failed");
        return -1;
    }
    return 0;
}

int CDevice::ReadLocs(U32 count, const DEVICE_SYM_LOC* locs, U64* values, U8* status)
{
    if (count == 0 || !locs || !values)
        return -1;
    // Each location is read on its own and a failure does not stop the list. The return value is
    // the number of locations read, and -1 means bad arguments.
    const DeviceHooks::CCorePluginUse api;
    int ok = 0;
    for (U32 i = 0; i < count; ++i) {
        // The first piece alone decides how the location is read; its kind selects register,
        // memory or no read at all.
        const CORE_LOC_PIECE& piece = locs[i].aPieces[0];
        U64 v = 0;
        bool read = false;
        switch (piece.Kind) {
        case 4:
        case 5: {
            // The register number of the piece is translated by the plugin first. Without a
            // mapping it becomes -1, which ReadReg refuses, so the location ends up as failed.
            const int reg = api && api->pfMapReg ? api->pfMapReg(static_cast<U32>(piece.Reg)) : -1;
            read = ReadReg(static_cast<U32>(reg), 0, &v) == 0;
            break;
        }
        case 2:
        case 3:
        case 6:
        case 10:
        case 11:
        case 12:
        case 15:
        case 16: {
            // The piece's own size (up to 8 bytes); 4 when the piece gives none.
            const U32 n = piece.Size >= 1 && piece.Size <= 8 ? piece.Size : 4;
            U8 bytes[8] = {};
            // The chunk size of 0 allows one attempt, and a partial read counts as a failure.
            read = ReadMem(piece.Addr, n, 0, AccessWidth(), 0, nullptr, bytes, ScratchStatus()) == static_cast<int>(n);
            // Copies n bytes to the start of a zeroed v. On a little-endian host the bytes 34 12
            // of a 2-byte piece give 0x1234.
            if (read)
                std::memcpy(&v, bytes, n);
            break;
        }
        default: break;
        }
        // A failed location reads as all ones. That can also be a real value, so the status is the
        // way to tell them apart.
        values[i] = read ? v : ~U64(0);
        if (status)
            status[i] = read ? 0 : 1;
        ok += read ? 1 : 0;
    }
    return ok;
}

// ---- single items ----

namespace {

// What ReadByte, ReadHalfWord and ReadWord say about an item of their width; their texts differ.
struct ITEM_READ_TEXTS
{
    const char* NotConnected;
    const char* Unreadable; // an address the item cannot start at; %x is the address
    const char* Failed;
};

// The tables are static, so the returned pointer stays valid. Any width other than 1 or 2 gets the
// texts for words.
const ITEM_READ_TEXTS* ItemReadTexts(U32 width)
{
    static const ITEM_READ_TEXTS byte = {"ReadByte: not connected", "Attempting to read byte at invalid address %x",
                                         "ReadByte: Vantle API call failed"};
    static const ITEM_READ_TEXTS half = {"ReadHalfWord: not connected", "Attempting to read half word unaligned at %x",
                                         "ReadHalfWord: Vantle API call failed"};
    static const ITEM_READ_TEXTS word = {"ReadWord: Not connected", "Attempting to read word unaligned at %x",
                                         "ReadWord: Vantle API call failed"};
    return width == 1 ? &byte : width == 2 ? &half : &word;
}

} // namespace

// One aligned item of 1, 2 or 4 bytes; the value is filled with 0xEE bytes unless the read succeeds.
int CDevice::_ReadItem(U32 addr, U32 width, void* value)
{
    if (!value)
        return -1;
    // Done before the first check that can fail, so the caller's variable is filled in on every
    // path behind the null test.
    std::memset(value, 0xEE, width);
    const ITEM_READ_TEXTS* texts = ItemReadTexts(width);
    if (!m_Connected.load()) {
        LogDebugMsg(texts->NotConnected);
        return -1;
    }
    // Bytes have no alignment to check; the one address refused for them is 0xFFFFFFFF.
    if (width == 1) {
        if (addr == 0xFFFFFFFFu) {
            LogWarnMsg(PRINTF_Static(texts->Unreadable, addr));
            return -1;
        }
    } else {
        // Items reaching past the top of the address space are refused before the alignment check.
        if (static_cast<U64>(addr) + width > 0x100000000ull) {
            // The sum above is made in 64 bits. A word at 0xFFFFFFFE would end at 0x100000002 and
            // is refused, where a 32-bit sum would wrap to 2; a word at 0xFFFFFFFC ends exactly at
            // the limit and passes.
            LogWarnMsg(width == 2 ? "ReadHalfWord: Outside address range" : "ReadWord: Outside address range");
            return -1;
        }
        if (addr % width) {
            LogWarnMsg(PRINTF_Static(texts->Unreadable, addr));
            return -1;
        }
    }
    // Starts as failed, so a call that leaves the state alone is not taken for a successful read.
    // Both the return value and the state must be good.
    U8 st = 1;
    int r = -1;
    U32 v = 0;
    // No halt is required here, unlike for the register methods; a connection is enough.
    std::lock_guard lock(m_AccessMutex);
    switch (width) {
    case 1: {
        U8 b = 0;
        r = VL.VANTLEARM_ReadMemU8(addr, 1, &b, &st);
        v = b;
        break;
    }
    case 2: {
        U16 h = 0;
        r = VL.VANTLEARM_ReadMemU16(addr, 1, &h, &st);
        v = h;
        break;
    }
    default: r = VL.VANTLEARM_ReadMemU32(addr, 1, &v, &st); break;
    }
    if (r < 0 || st != 0) {
        LogWarnMsg(texts->Failed);
        return -1;
    }
    switch (width) {
    case 1: *static_cast<U8*>(value) = U8(v); break;
    case 2: *static_cast<U16*>(value) = U16(v); break;
    default: *static_cast<U32*>(value) = v; break;
    }
    return 0;
}

int CDevice::ReadByte(U32 addr, U8* value) { return _ReadItem(addr, 1, value); }

int CDevice::ReadHalfWord(U32 addr, U16* value) { return _ReadItem(addr, 2, value); }

int CDevice::ReadWord(U32 addr, U32* value) { return _ReadItem(addr, 4, value); }

// Reads an item of 1, 2 or 4 bytes into a 32-bit value. Any other width gives -1 and a value of 0.
int CDevice::ReadInt(U32 addr, U8 width, U32* value)
{
    if (!value)
        return -1;
    *value = 0;
    switch (width) {
    case 1: {
        U8 v;
        // v is set even when the read fails, because _ReadItem fills it first. The value then
        // shows 0xEE in the bytes of the item and 0 in the others.
        const int r = ReadByte(addr, &v);
        std::memcpy(value, &v, 1);
        return r;
    }
    case 2: {
        U16 v;
        const int r = ReadHalfWord(addr, &v);
        std::memcpy(value, &v, 2);
        return r;
    }
    case 4: return ReadWord(addr, value);
    default: return -1;
    }
}

// ---- download ----

const char* CDevice::GetDownloadErrorText(int result)
{
    // Zero and positive results give an empty text. The -1 that EndDownload returns without a
    // connection falls under the unspecified error.
    switch (result) {
    case -2: return "error during compare phase";
    case -3: return "error during program/erase phase";
    case -4: return "error during verification phase";
    default: return result < 0 ? "Vantle reports an unspecified download error" : "";
    }
}

int CDevice::BeginDownload()
{
    if (!m_Connected.load()) {
        LogDebugMsg("BeginDL: not connected");
        return -1;
    }
    // Breakpoints are removed before the download is opened, so their removal is not part of it.
    // Each successful call needs an EndDownload, which sets them again.
    ClearBreakpointsBeforeFlashDL();
    VL.VANTLEARM_BeginDownload(0);
    return 0;
}

// Takes the breakpoints off the target for the time of a download but keeps them in the list, and
// notes their number for RestoreBreakpointsAfterFlashDL.
int CDevice::ClearBreakpointsBeforeFlashDL()
{
    std::vector<BP_INFO> saved;
    {
        std::lock_guard lock(m_BPMutex);
        // Set even for an empty list: a count of 0 tells the restore step that there is nothing to
        // do.
        m_SavedBPCount = m_NumBPs;
        saved.assign(m_BPs, m_BPs + m_NumBPs);
    }
    if (saved.empty())
        return 0;
    // The probe is emptied; the list keeps showing every breakpoint.
    ClearAllBreakpoints();
    // The lock is not held during ClearAllBreakpoints. Afterwards the list is written anew from
    // the copy, and the memset leaves no old entries behind the last one.
    std::lock_guard lock(m_BPMutex);
    std::memset(m_BPs, 0, sizeof m_BPs);
    std::copy(saved.begin(), saved.end(), m_BPs);
    m_NumBPs = static_cast<int>(saved.size());
    return 0;
}

int CDevice::RestoreBreakpointsAfterFlashDL()
{
    // The entries are copied and the count is reset under the lock, while SetBreakpoint runs on
    // the copy without it. With the count at 0, a second call does nothing.
    std::vector<BP_INFO> saved;
    {
        std::lock_guard lock(m_BPMutex);
        if (m_SavedBPCount <= 0)
            return 0;
        // The smaller count is used because the list may have become shorter since the breakpoints
        // were saved.
        saved.assign(m_BPs, m_BPs + std::min(m_SavedBPCount, m_NumBPs));
        m_SavedBPCount = 0;
    }
    // A breakpoint that cannot be set is logged and the others are still tried; the return value
    // stays 0.
    for (const BP_INFO& bp : saved) {
        if (SetBreakpoint(bp.Addr, static_cast<int>(bp.State), static_cast<int>(bp.Type)) != 0)
            LogWarnMsg(PRINTF_Static("Failed to restore breakpoint following flash download at address %X", bp.Addr));
    }
    return 0;
}

int CDevice::EndDownload(bool haltFirst)
{
    if (!m_Connected.load()) {
        LogDebugMsg("EndDL: not connected");
        return -1;
    }
    std::lock_guard lock(m_AccessMutex);
    bool haltedHere = false;
    if (haltFirst && !IsTargetHalted()) {
        VL.VANTLEARM_Halt();
        haltedHere = true;
    }
    DeviceEventPosting().PostProgressMsg("Writing Memory...");
    DeviceEventPosting().PostStartProgress(0, 0);
    const int result = VL.VANTLEARM_EndDownload();
    DeviceEventPosting().PostEndProgress();
    // Comes after the download has ended and before the target may run again, so it does not start
    // without its breakpoints.
    RestoreBreakpointsAfterFlashDL();
    if (haltedHere && m_RunningKnown.load())
        VL.VANTLEARM_GoEx(0, 1);
    if (m_Connected.load())
        TestConnectionLost(); // also reports a target found running while believed halted
    // The caller gets the raw result, but m_LastDLResult stores either a negative code or 0; a
    // positive result is stored as 0.
    if (result < 0) {
        m_LastDLResult.store(result);
        LogWarnMsg(PRINTF_Static("VANTLEARM_EndDownload: Vantle API call returned error code %d", result));
    } else {
        m_LastDLResult.store(0);
    }
    return result;
}

// ---- wrappers ----

namespace {
// Everything starts as zero, so arguments and parameters that a wrapper does not set are 0 or
// null.
DEVICE_JOB NewJob(int type)
{
    DEVICE_JOB job = {};
    job.Type = type;
    return job;
}
// The setting replaces -1 when the job is made, so a change while the job waits does not affect
// it.
I8 WidthOrDefault(I8 width) { return width == -1 ? AccessWidth() : width; }
U32 ZoneLength(const char* zone) { return zone ? static_cast<U32>(std::strlen(zone)) : 0; }
} // namespace

// The return value comes from ScheduleJob and says nothing about the register itself. The register
// set is not passed, so argument 1 stays 0.
int CDevice::ReadRegAsync(U32 index)
{
    DEVICE_JOB job = NewJob(JT_READ_REG);
    job.Arg[0] = index;
    return ScheduleJob(&job);
}

int CDevice::WriteRegAsync(U32 index, U32 registerSet, U64 value)
{
    DEVICE_JOB job = NewJob(JT_WRITE_REG);
    job.Arg[0] = index;
    job.Arg[1] = registerSet;
    job.Arg[2] = value;
    return ScheduleJob(&job);
}

int CDevice::ReadCPRegAsync(const char* id)
{
    // An empty identifier is refused as well as a missing one, before a parameter buffer is made.
    if (!id || !*id)
        return -1;
    DEVICE_JOB job = NewJob(JT_READ_CP_REG);
    if (SetJobParam(&job, 0, static_cast<U32>(std::strlen(id)), id) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::WriteCPRegAsync(const char* id, U64 value)
{
    if (!id || !*id)
        return -1;
    DEVICE_JOB job = NewJob(JT_WRITE_CP_REG);
    job.Arg[0] = value;
    if (SetJobParam(&job, 0, static_cast<U32>(std::strlen(id)), id) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::ReadRegsAsync(U32 count, U32 registerSet)
{
    // Reads the first count registers of the plugin's index list, so count may not exceed its
    // length.
    const std::vector<U32> list = DeviceHooks::GetRegIndexList();
    if (count == 0 || list.empty() || count > list.size())
        return -1;
    DEVICE_JOB job = NewJob(JT_READ_REGS);
    job.Arg[0] = count;
    job.Arg[1] = registerSet;
    // Parameter 0 holds the indexes, 1 has room for the values and 2 for the states. For 16
    // registers that is 64, 128 and 16 bytes. If one of them fails, those already attached have to
    // be released.
    if (SetJobParam(&job, 0, count * 4, list.data()) != 0 || AllocJobParam(&job, 1, count * 8) != 0 ||
        AllocJobParam(&job, 2, count) != 0) {
        DiscardJobParams(&job);
        return -1;
    }
    // Marks each register as not read until the job fills in its result.
    std::memset(job.Par[2], 1, count);
    return ScheduleJob(&job);
}

int CDevice::ReadMemAsync(U32 addr, U32 count, U32 chunk, I8 width, U32 flags, const char* zone)
{
    if (count == 0)
        return -1;
    DEVICE_JOB job = NewJob(JT_READ_MEM);
    job.Arg[0] = addr;
    job.Arg[1] = count;
    job.Arg[2] = chunk;
    // The cast through U8 prevents sign extension: a width of -2 is stored as 0xFE and not as a
    // 64-bit number full of ones.
    job.Arg[3] = static_cast<U64>(static_cast<U8>(WidthOrDefault(width)));
    job.Arg[4] = flags;
    // Parameter 0 takes the data, 1 the state of each byte and 2 the zone. Without a zone
    // parameter 2 stays null, which is not a failure.
    if (AllocJobParam(&job, 0, count) != 0 || AllocJobParam(&job, 1, count) != 0 ||
        (zone && SetJobParam(&job, 2, ZoneLength(zone), zone) != 0)) {
        DiscardJobParams(&job);
        return -1;
    }
    std::memset(job.Par[1], 1, count);
    return ScheduleJob(&job);
}

int CDevice::WriteMemAsync(U32 addr, U32 count, const U8* data, U32 chunk, I8 width, U32 flags, const char* zone)
{
    if (count == 0 || !data)
        return -1;
    DEVICE_JOB job = NewJob(JT_WRITE_MEM);
    job.Arg[0] = addr;
    job.Arg[1] = count;
    job.Arg[2] = chunk;
    job.Arg[3] = static_cast<U64>(static_cast<U8>(WidthOrDefault(width)));
    job.Arg[4] = flags;
    // Here the data is parameter 0 and the zone parameter 1, since a write has no states.
    if (SetJobParam(&job, 0, count, data) != 0 || (zone && SetJobParam(&job, 1, ZoneLength(zone), zone) != 0)) {
        DiscardJobParams(&job);
        return -1;
    }
    return ScheduleJob(&job);
}

int CDevice::WriteMemMultipleAsync(U32 rangeCount, const U32* ranges, U32 dataLength, const U8* data, U32 chunk,
                                   I8 width, U32 flags, const char* zone)
{
    if (rangeCount == 0 || !ranges || !data || dataLength == 0)
        return -1;
    DEVICE_JOB job = NewJob(JT_WRITE_MEM_MULTIPLE);
    job.Arg[0] = rangeCount;
    job.Arg[1] = dataLength;
    job.Arg[2] = chunk;
    job.Arg[3] = static_cast<U64>(static_cast<U8>(width));
    job.Arg[4] = flags;
    // Each range is a pair of 32-bit addresses, hence 8 bytes. The lengths of the ranges are not
    // compared with dataLength here; WriteMemMultiple does that while it writes.
    if (SetJobParam(&job, 0, rangeCount * 8, ranges) != 0 || SetJobParam(&job, 1, dataLength, data) != 0 ||
        (zone && SetJobParam(&job, 2, ZoneLength(zone), zone) != 0)) {
        DiscardJobParams(&job);
        return -1;
    }
    return ScheduleJob(&job);
}

int CDevice::ReadLocsAsync(U32 count, const DEVICE_SYM_LOC* locs, U32 tag)
{
    if (count == 0 || !locs)
        return -1;
    DEVICE_JOB job = NewJob(JT_READ_LOCS);
    job.Arg[0] = count;
    // The tag is not used for reading; it travels with the job as argument 1.
    job.Arg[1] = tag;
    if (SetJobParam(&job, 0, static_cast<U32>(count * sizeof(DEVICE_SYM_LOC)), locs) != 0 ||
        AllocJobParam(&job, 1, count * 8) != 0 || AllocJobParam(&job, 2, count) != 0) {
        DiscardJobParams(&job);
        return -1;
    }
    std::memset(job.Par[2], 1, count);
    return ScheduleJob(&job);
}

int CDevice::EndDownloadAsync(const char* fileName, DOWNLOAD_MODES mode)
{
    DEVICE_JOB job = NewJob(JT_END_DOWNLOAD);
    job.Arg[0] = static_cast<U64>(mode);
    job.Arg[1] = 0; // halt first: off
    const char* name = fileName && *fileName ? fileName : "";
    // The name is required by the completion; an empty one still needs a buffer.
    if (SetJobParam(&job, 0, static_cast<U32>(std::strlen(name)) + 1, name) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::SetBreakpointAsync(U32 addr, BP_STATES state, BP_TYPES type)
{
    DEVICE_JOB job = NewJob(JT_SET_BP);
    job.Arg[0] = addr;
    job.Arg[1] = static_cast<U64>(state);
    job.Arg[2] = static_cast<U64>(type);
    return ScheduleJob(&job);
}

int CDevice::ClearBreakpointAsync(U32 addr)
{
    DEVICE_JOB job = NewJob(JT_CLEAR_BP);
    job.Arg[0] = addr;
    return ScheduleJob(&job);
}

int CDevice::ClearBreakpointsAsync(U32 count, const U32* addrs)
{
    if (count == 0 || !addrs)
        return -1;
    // One job carries the whole address list, 4 bytes per address, with the count as argument 0.
    DEVICE_JOB job = NewJob(JT_CLEAR_BPS);
    job.Arg[0] = count;
    if (SetJobParam(&job, 0, count * 4, addrs) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::ClearAllWatchpointsAsync()
{
    DEVICE_JOB job = NewJob(JT_CLEAR_ALL_WPS);
    return ScheduleJob(&job);
}

int CDevice::SetBreakpointsAsync(U32 count, const U32* addrs, BP_STATES state, BP_TYPES type)
{
    // A list longer than DEVICE_NUM_BPS is refused as a whole and not cut short. State and type
    // apply to all addresses in it.
    if (count == 0 || count > DEVICE_NUM_BPS || !addrs)
        return -1;
    DEVICE_JOB job = NewJob(JT_SET_BPS);
    job.Arg[0] = count;
    job.Arg[1] = static_cast<U64>(state);
    job.Arg[2] = static_cast<U64>(type);
    if (SetJobParam(&job, 0, count * 4, addrs) != 0)
        return -1;
    return ScheduleJob(&job);
}

int CDevice::ClearAllBreakpointsAsync()
{
    DEVICE_JOB job = NewJob(JT_CLEAR_ALL_BPS);
    return ScheduleJob(&job);
}

int CDevice::ResetBreakpointsAsync()
{
    DEVICE_JOB job = NewJob(JT_RESET_BPS);
    return ScheduleJob(&job);
}

namespace {
// One job of a record list: the count as argument 0, the records as the dynamic parameter.
template <typename T>
int _ScheduleRecords(CDevice* device, int type, U32 count, const T* records)
{
    if (count == 0 || count > DEVICE_NUM_BPS || !records)
        return -1;
    // The records are passed as raw bytes of count * sizeof(T), so T has to be a plain record. The
    // type given must match T, as the job itself carries no record size.
    DEVICE_JOB job = NewJob(type);
    job.Arg[0] = count;
    if (CDevice::SetJobParam(&job, 0, static_cast<U32>(count * sizeof(T)), records) != 0)
        return -1;
    return device->ScheduleJob(&job);
}
} // namespace

// The limit of DEVICE_NUM_BPS in _ScheduleRecords holds for watchpoints too, and likewise for the
// tracepoint lists below.
int CDevice::SetWatchpointsAsync(U32 count, const WP* wps) { return _ScheduleRecords(this, JT_SET_WPS, count, wps); }

int CDevice::ClearWatchpointsAsync(U32 count, const WP* wps)
{
    return _ScheduleRecords(this, JT_CLEAR_WPS, count, wps);
}

int CDevice::SetTracepointsAsync(U32 count, const TP* tps) { return _ScheduleRecords(this, JT_SET_TPS, count, tps); }

int CDevice::ClearTracepointsAsync(U32 count, const TP* tps)
{
    return _ScheduleRecords(this, JT_CLEAR_TPS, count, tps);
}

// Needs no list and no count; the job type is all that is sent.
int CDevice::ClearAllTracepointsAsync()
{
    DEVICE_JOB job = NewJob(JT_CLEAR_ALL_TPS);
    return ScheduleJob(&job);
}
