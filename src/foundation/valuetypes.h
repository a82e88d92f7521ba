#pragma once
// Small value types passed between subsystems: address ranges, the memory window's buffer,
// memory blocks of program data and target memory, and the token record.
#include "foundation/types.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// A range of the 32-bit address space. Its end is computed in 64 bits and never passes 2^32.
struct CAddrRange
{
    U32 Addr = 0;
    U32 NumBytes = 0;

    CAddrRange() = default;
    CAddrRange(U32 addr, U32 numBytes)
        : Addr(addr)
        , NumBytes(numBytes)
    {}

    static U64 GetEnd(U32 addr, U32 numBytes)
    {
        U64 end = (U64)addr + numBytes;
        return end > 0x100000000ull ? 0x100000000ull : end;
    }
    U64 GetEnd() const { return GetEnd(Addr, NumBytes); }
    bool IsEmpty() const { return NumBytes == 0; }
    bool operator==(const CAddrRange& o) const { return Addr == o.Addr && NumBytes == o.NumBytes; }
};

typedef QList<CAddrRange> QAddrRanges;

// Hash of a range list for use as a hash key; order matters, the empty list hashes to 23.
U32 HashAddrRanges(const QAddrRanges& ranges);

// An empty zone name and "Default" name the same zone; otherwise case-sensitive equality.
bool IsSameMemZone(const QString& a, const QString& b);

// One contiguous window of target memory as the memory window holds it. Owns both arrays;
// either may be absent (null). Status value 3 means "not valid".
class CMemBuffer
{
public:
    enum
    {
        STATUS_INVALID = 3
    };

    U32 Addr = 0;
    U32 NumBytes = 0;
    U8* pData = nullptr;
    U8* pStatus = nullptr;

    CMemBuffer() = default;
    CMemBuffer(const CMemBuffer& other);
    CMemBuffer(CMemBuffer&& other) noexcept;
    CMemBuffer& operator=(CMemBuffer other) noexcept;
    ~CMemBuffer();

    void Free();
    bool Resize(U32 n);
    void Shift(I32 delta);

private:
    void Swap(CMemBuffer& other) noexcept;
};

// A block of program data or target memory. Both byte arrays are implicitly shared.
struct CMemBlock
{
    U32 Addr = 0; // load address of the first byte
    U32 NumBytes = 0;
    U32 RunAddr = 0; // run (virtual) address of the first byte
    QByteArray Data;
    QByteArray State; // one state byte per data byte, or empty

    CMemBlock() = default;
    CMemBlock(U32 addr, U32 numBytes, const QByteArray& data, const QByteArray& state)
        : Addr(addr)
        , NumBytes(numBytes)
        , RunAddr(addr)
        , Data(data)
        , State(state)
    {}
};

typedef QList<CMemBlock> QMemBlocks;

// Record exchanged by the expression evaluator and the sample store.
class CTokenInfo
{
public:
    QAddrRanges Ranges;
    QString sText;
    U32 NumBytes = 0;
    U64 Value = 0;

    CTokenInfo() = default;
    CTokenInfo(const CTokenInfo&) = default;
    CTokenInfo& operator=(const CTokenInfo&) = default;
    ~CTokenInfo() = default;
};

Q_DECLARE_METATYPE(CAddrRange)
Q_DECLARE_METATYPE(CMemBlock)

// Registers "CAddrRange", "QAddrRanges", "CMemBlock" and "QMemBlocks" by name (idempotent).
void RegisterValueTypes();
