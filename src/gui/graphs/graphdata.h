#pragma once
// The sample store of one graph curve: (time, value) pairs in microseconds, runs of equal values kept as
// their first and latest sample, with running statistics. Each curve owns its samples; copying a curve
// copies them and removing it frees them. GUI thread only.
#include "foundation/types.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

// Items in fixed chunks, so that appending never moves earlier items and an index is found by division.
template <class T>
class CSampleChunks
{
public:
    static constexpr size_t CHUNK_ITEMS = 125000;

    CSampleChunks() = default;
    CSampleChunks(const CSampleChunks& other) { *this = other; }
    CSampleChunks& operator=(const CSampleChunks& other)
    {
        if (this == &other)
            return *this;
        m_Chunks.clear();
        for (const auto& chunk : other.m_Chunks) {
            m_Chunks.emplace_back(new T[CHUNK_ITEMS]);
            std::copy(chunk.get(), chunk.get() + CHUNK_ITEMS, m_Chunks.back().get());
        }
        m_Size = other.m_Size;
        m_First = other.m_First;
        return *this;
    }
    CSampleChunks(CSampleChunks&&) noexcept = default;
    CSampleChunks& operator=(CSampleChunks&&) noexcept = default;

    size_t size() const { return m_Size; }
    const T& operator[](size_t i) const { return At(m_Chunks, i + m_First); }
    T& operator[](size_t i) { return At(m_Chunks, i + m_First); }
    const T& back() const { return (*this)[m_Size - 1]; }
    void push_back(const T& v)
    {
        if (m_First + m_Size == m_Chunks.size() * CHUNK_ITEMS)
            m_Chunks.emplace_back(new T[CHUNK_ITEMS]);
        (*this)[m_Size++] = v;
    }
    void pop_back()
    {
        if (m_Size && (m_First + --m_Size) % CHUNK_ITEMS == 0)
            m_Chunks.pop_back();
    }
    // Drops the n oldest items; a chunk is freed once all of its items are dropped.
    void DropFront(size_t n)
    {
        n = std::min(n, m_Size);
        m_Size -= n;
        m_First += n;
        const size_t emptied = m_Size == 0 ? m_Chunks.size() : m_First / CHUNK_ITEMS;
        m_Chunks.erase(m_Chunks.begin(), m_Chunks.begin() + std::ptrdiff_t(emptied));
        m_First = m_Size == 0 ? 0 : m_First % CHUNK_ITEMS;
    }
    void clear()
    {
        m_Chunks.clear();
        m_Size = 0;
        m_First = 0;
    }
    size_t ChunkCount() const { return m_Chunks.size(); }
    const T* Chunk(size_t c) const { return m_Chunks[c].get(); }
    // Where item 0 lies in chunk 0.
    size_t Offset() const { return m_First; }

private:
    template <class C>
    static auto& At(C& chunks, size_t i)
    {
        return chunks[i / CHUNK_ITEMS][i % CHUNK_ITEMS];
    }
    std::vector<std::unique_ptr<T[]>> m_Chunks;
    size_t m_Size = 0;
    size_t m_First = 0;
};

// The index of the last of increasing times that is not after t; -1 when t is before the first one.
inline I64 GRAPH_FindAtOrBefore(const CSampleChunks<U64>& times, size_t n, U64 t)
{
    if (n == 0 || t < times[0])
        return -1;
    size_t lo = 0, hi = n; // the answer lies in [lo, hi)
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (times[mid] <= t)
            lo = mid;
        else
            hi = mid;
    }
    return I64(lo);
}

constexpr double GRAPH_FLT_MAX = 3.4028234663852886e38;

class GRAPH_DATA
{
public:
    double valueMin = 0;
    double valueMax = 0;
    CSampleChunks<U64> times;
    CSampleChunks<double> values;
    double changeMin = GRAPH_FLT_MAX;
    double changeMax = -GRAPH_FLT_MAX;
    U64 timeFirst = 0;
    U64 timeLast = 0;
    double average = 0;
    bool enabled = true;
    U64 changeCount = 0;

    void Reset();
    // False, with nothing changed, when the time is not after the newest stored time.
    bool AddSample(U64 time, double value);
    size_t Count() const { return times.size(); }
    // Drops the oldest samples beyond max; the statistics stay those of every sample since the last Reset.
    void KeepNewest(size_t max);
    // The index of the sample at the time or the last one before it; -1 when there is none.
    I64 FindIndex(U64 time) const;
    double GetValueAt(U64 time) const;
    // Indexes of the smallest and the largest value between the samples found for t0 and t1.
    std::pair<I64, I64> FindMinMax(U64 t0, U64 t1) const;
    double GetPeakValue(U64 t0, U64 t1) const;
    // The first index at or after `from` whose time is not below the limit; Count() when there is none.
    // Galloping, so a short step costs little and a long one a logarithm.
    size_t FindFirstFrom(size_t from, U64 limit) const;
    // The smallest and the largest value of the samples [from, to), to > from.
    void GetValueRange(size_t from, size_t to, double* lo, double* hi) const;
    double GetPrevValue() const;
    U64 GetPrevTime() const;
};

struct GRAPH
{
    GRAPH_DATA data;
    QColor color = Qt::transparent;
    double labelTime = 0;
    double labelValue = 0;
    QRect labelRect;
    QStringList labelLines;
    QString name;
    QString unit;
    bool visible = true;
    bool labelExpanded = true;
    int valueType = 0;
};

// A value label box with the tag of its curve.
struct GRAPH_LABEL
{
    QRect rect;
    int tag = 0;
};

// Places label boxes in the rows top..bottom without overlap, with gap rows between them.
QList<GRAPH_LABEL> GRAPH_LayoutLabels(const QList<GRAPH_LABEL>& labels, int top, int bottom, int gap);

// A sample's distance to the newest one in a sample table, as a negative time: "-1.234 567 s" on screen,
// "-1.234567" in the export.
QString GRAPH_FormatAge(U64 microseconds, bool exported);
