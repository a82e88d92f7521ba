#pragma once
// The records of the probe's high-speed sampling as they arrive in blocks of any size: a 32-bit time stamp
// in microseconds followed by the sampled ranges' bytes. A record cut at a block's end is completed by the
// next block; stamps that wrap continue past 2^32, so times and counts stay 64-bit. Free of widgets.
#include "foundation/types.h"

#include <QByteArray>
#include <QList>

struct HSS_RECORD
{
    U64 time = 0; // microseconds since the first record after the last Clear
    QByteArray bytes;
};

class CHSSBuffer
{
public:
    // Bytes of the sampled ranges in one record (the time stamp not counted).
    void SetDataSize(U32 bytes);
    U32 GetRecordSize() const { return 4 + m_DataSize; }
    // The bytes the kept records may take: older records give way to newer ones.
    void SetCapacity(U64 bytes) { m_Capacity = bytes; }
    U64 GetCapacity() const { return m_Capacity; }
    // The whole records the capacity holds.
    U64 GetCapacityRecords() const { return m_Capacity / GetRecordSize(); }
    void Clear();
    // Splits the bytes into whole records; the rest waits for the next call. Time stamps that go back
    // count as a wrap of the 32-bit stamp.
    QList<HSS_RECORD> AppendProbeData(const U8* data, U64 size);
    U64 GetTotalRecords() const { return m_TotalRecords; }
    U64 GetTotalWritten() const { return m_TotalWritten; }

private:
    QByteArray m_Partial;
    U32 m_DataSize = 0;
    U64 m_Capacity = 16000 * 1000;
    U64 m_TotalRecords = 0;
    U64 m_TotalWritten = 0;
    U64 m_Epoch = 0; // the wraps seen, in units of 2^32
    U32 m_LastStamp = 0;
    U64 m_FirstTime = 0;
};
