/*
 * Hashes range lists, compares zone names and manages a memory window that owns a data array and a
 * status array. Resize and Shift treat both arrays alike, so a byte and its status keep the same
 * index, and bytes without known content become zero and invalid. Copies are deep, while moves and
 * assignments go through Swap.
 */
#include "foundation/valuetypes.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Arithmetic wraps at 32 bits. One range of 16 bytes at address 16 gives (23 + 16 + 1426) * 31 +
// 32 = 45447.
U32 HashAddrRanges(const QAddrRanges& ranges)
{
    U32 h = 23;
    for (const CAddrRange& r : ranges)
        h = (h + r.Addr + 1426u) * 31u + (U32)r.GetEnd();
    return h;
}

bool IsSameMemZone(const QString& a, const QString& b)
{
    static const QString defaultZone = QStringLiteral("Default");
    if (a.isEmpty() && b == defaultZone)
        return true;
    if (b.isEmpty() && a == defaultZone)
        return true;
    return a == b;
}

CMemBuffer::CMemBuffer(const CMemBuffer& other)
    : Addr(other.Addr)
    , NumBytes(other.NumBytes)
{
    if (other.pData) {
        pData = new U8[NumBytes];
        std::memcpy(pData, other.pData, NumBytes);
    }
    if (other.pStatus) {
        pStatus = new U8[NumBytes];
        std::memcpy(pStatus, other.pStatus, NumBytes);
    }
}

CMemBuffer::CMemBuffer(CMemBuffer&& other) noexcept { Swap(other); }

// Taking other by value finishes the copy before this object changes, so self-assignment works;
// the old arrays are freed with the parameter.
CMemBuffer& CMemBuffer::operator=(CMemBuffer other) noexcept
{
    Swap(other);
    return *this;
}

CMemBuffer::~CMemBuffer()
{
    delete[] pData;
    delete[] pStatus;
}

void CMemBuffer::Swap(CMemBuffer& other) noexcept
{
    std::swap(Addr, other.Addr);
    std::swap(NumBytes, other.NumBytes);
    std::swap(pData, other.pData);
    std::swap(pStatus, other.pStatus);
}

void CMemBuffer::Free()
{
    delete[] pData;
    delete[] pStatus;
    pData = nullptr;
    pStatus = nullptr;
    Addr = 0;
    NumBytes = 0;
}

bool CMemBuffer::Resize(U32 n)
{
    // The old arrays are still needed as the source here, so they are freed only after copying.
    // Afterwards neither array is absent.
    U8* data = new U8[n];
    U8* status = new U8[n];
    U32 k = std::min(n, NumBytes);
    if (pData)
        std::memcpy(data, pData, k);
    else
        std::memset(data, 0, k);
    if (pStatus)
        std::memcpy(status, pStatus, k);
    else
        std::memset(status, STATUS_INVALID, k);
    std::memset(data + k, 0, n - k);
    std::memset(status + k, STATUS_INVALID, n - k);
    delete[] pData;
    delete[] pStatus;
    pData = data;
    pStatus = status;
    NumBytes = n;
    return true;
}

// Slides the window over memory: 16 bytes at 0x1000 shifted by 4 start at 0x1004, with the last 12
// bytes moved to the front and 4 invalid ones behind them.
void CMemBuffer::Shift(I32 delta)
{
    if (delta == 0)
        return;
    // Widened before negation, since the lowest I32 has no positive counterpart in 32 bits.
    const U64 requested = delta < 0 ? (U64)(-(I64)delta) : (U64)delta;
    U64 move = std::min<U64>(requested, NumBytes);
    if (delta > 0) {
        U64 end = CAddrRange::GetEnd(Addr, NumBytes);
        // Stops the window at 2^32: 12 bytes at 0xFFFFFFF0 shifted by 8 move only 4.
        if (end + move > 0x100000000ull)
            move = 0x100000000ull - end;
    } else if (requested > Addr) {
        // The window stops at address 0. The move may then exceed the buffer size; the bytes
        // kept can never be more than the buffer holds.
        move = Addr;
    }
    if (move == 0)
        return;
    // With 16 bytes at 0x20 shifted by -0x30, move is 0x20 but m is 16, so kept is 0 instead of
    // wrapping.
    const U32 m = (U32)std::min<U64>(move, NumBytes);
    const U32 kept = NumBytes - m;
    if (delta > 0) {
        Addr += (U32)move;
        if (pData) {
            std::memmove(pData, pData + m, kept);
            std::memset(pData + kept, 0, m);
        }
        if (pStatus) {
            std::memmove(pStatus, pStatus + m, kept);
            std::memset(pStatus + kept, STATUS_INVALID, m);
        }
    } else {
        Addr -= (U32)move;
        if (pData) {
            std::memmove(pData + m, pData, kept);
            std::memset(pData, 0, m);
        }
        if (pStatus) {
            std::memmove(pStatus + m, pStatus, kept);
            std::memset(pStatus, STATUS_INVALID, m);
        }
    }
}

void RegisterValueTypes()
{
    qRegisterMetaType<CAddrRange>("CAddrRange");
    qRegisterMetaType<QAddrRanges>("QAddrRanges");
    qRegisterMetaType<CMemBlock>("CMemBlock");
    qRegisterMetaType<QMemBlocks>("QMemBlocks");
}
