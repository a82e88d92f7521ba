/*
 * Cuts a byte stream that comes in blocks of any size into records of fixed size, and turns their
 * 32-bit stamps into 64-bit times counted from the first record. The tail of one block is kept and
 * completed first by the next, so blocks must be passed in stream order.
 */
#include "gui/graphs/hssbuffer.h"

#include <cstring>

// Clears because bytes kept under the old size would be cut at the wrong places.
void CHSSBuffer::SetDataSize(U32 bytes)
{
    m_DataSize = bytes;
    Clear();
}

void CHSSBuffer::Clear()
{
    m_Partial.clear();
    m_TotalRecords = m_TotalWritten = 0;
    m_Epoch = 0;
    m_LastStamp = 0;
    m_FirstTime = 0;
}

QList<HSS_RECORD> CHSSBuffer::AppendProbeData(const U8* data, U64 size)
{
    QList<HSS_RECORD> out;
    if (!data || size == 0)
        return out;
    m_TotalWritten += size;
    const U32 recordSize = GetRecordSize();
    U64 pos = 0;
    auto take = [&](const U8* record) {
        U32 stamp;
        std::memcpy(&stamp, record, 4);
        // Only a large step back is a wrap; a small one is a stamp out of order, which the store refuses.
        if (m_TotalRecords > 0 && stamp < m_LastStamp && m_LastStamp - stamp > 0x80000000u)
            ++m_Epoch;
        if (m_TotalRecords == 0 || stamp >= m_LastStamp || m_LastStamp - stamp > 0x80000000u)
            m_LastStamp = stamp;
        // First stamp 0xFFFFFFF0, then 0x10: the epoch becomes 1, the time 0x100000010, and the
        // record lies 0x20 after the first.
        const U64 time = (m_Epoch << 32) | stamp;
        if (m_TotalRecords == 0)
            m_FirstTime = time;
        ++m_TotalRecords;
        out.append({time - m_FirstTime, QByteArray(reinterpret_cast<const char*>(record + 4), int(m_DataSize))});
    };
    if (!m_Partial.isEmpty()) {
        const U64 need = recordSize - U64(m_Partial.size());
        const U64 n = need < size ? need : size;
        m_Partial.append(reinterpret_cast<const char*>(data), int(n));
        pos = n;
        if (U64(m_Partial.size()) < recordSize)
            return out;
        take(reinterpret_cast<const U8*>(m_Partial.constData()));
        m_Partial.clear();
    }
    while (size - pos >= recordSize) {
        take(data + pos);
        pos += recordSize;
    }
    if (pos < size)
        m_Partial = QByteArray(reinterpret_cast<const char*>(data + pos), int(size - pos));
    return out;
}
