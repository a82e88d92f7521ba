#pragma once
// The line mapping in both directions over one array of records (address, location): each direction is
// an array of record numbers sorted by its key, newest record first within a key, as a QMultiHash reads.
// One record per row and call site, 28 bytes in all, where two maps of (key, value) entries took 48 and
// their stable sorts a buffer besides. Inserts append; the first read after inserts sorts the new numbers
// in. Reading may sort, so readers and writers must hold the same lock (the symbol model's). A record may
// belong to the line direction only: a line whose row shares its address with the row that gives the address
// its line keeps the address all the same.
#include "foundation/bigmem.h"
#include "symbols/srcloc.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

struct CSrcLineKey
{
    U32 FileIndex = 0;
    U32 Line = 0;
    bool operator==(const CSrcLineKey& o) const { return FileIndex == o.FileIndex && Line == o.Line; }
};
inline size_t qHash(const CSrcLineKey& key, size_t = 0) { return U32(key.FileIndex * 31u + key.Line + 22103u); }
struct CSrcLineKeyLess
{
    bool operator()(const CSrcLineKey& a, const CSrcLineKey& b) const
    {
        return a.FileIndex != b.FileIndex ? a.FileIndex < b.FileIndex : a.Line < b.Line;
    }
};

struct CSrcLocAddr
{
    CSrcLoc Loc;
    U32 Addr = 0;
    bool operator==(const CSrcLocAddr& o) const { return Loc == o.Loc && Addr == o.Addr; }
};

class CSrcLineMap
{
    using Records = std::vector<CSrcLocAddr, CBigMemAllocator<CSrcLocAddr>>;
    using Index = std::vector<U32, CBigMemAllocator<U32>>;

    // Key and value of a record in one direction.
    struct AddrOrder
    {
        using Key = U32;
        using Value = CSrcLoc;
        static Key KeyOf(const CSrcLocAddr& r) { return r.Addr; }
        static const Value& ValueOf(const CSrcLocAddr& r) { return r.Loc; }
        static bool Less(const Key& a, const Key& b) { return a < b; }
    };
    struct LineOrder
    {
        using Key = CSrcLineKey;
        using Value = CSrcLocAddr;
        static Key KeyOf(const CSrcLocAddr& r) { return {r.Loc.FileIndex, r.Loc.Line}; }
        static const Value& ValueOf(const CSrcLocAddr& r) { return r; }
        static bool Less(const Key& a, const Key& b) { return CSrcLineKeyLess()(a, b); }
    };

public:
    // One direction: the calls of a multi-map the symbol model makes.
    template <typename Order>
    class View
    {
    public:
        using Key = typename Order::Key;
        using Value = typename Order::Value;

        class const_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Value;
            using difference_type = std::ptrdiff_t;
            using pointer = const Value*;
            using reference = const Value&;

            const_iterator() = default;
            Key key() const { return Order::KeyOf(Record()); }
            const Value& value() const { return Order::ValueOf(Record()); }
            const Value& operator*() const { return value(); }
            const Value* operator->() const { return &value(); }
            const_iterator& operator++()
            {
                ++m_pos;
                return *this;
            }
            const_iterator operator++(int)
            {
                const_iterator old = *this;
                ++m_pos;
                return old;
            }
            bool operator==(const const_iterator& o) const { return m_pos == o.m_pos; }
            bool operator!=(const const_iterator& o) const { return m_pos != o.m_pos; }

        private:
            friend class View;
            const_iterator(const CSrcLocAddr* records, const U32* pos)
                : m_records(records)
                , m_pos(pos)
            {}
            const CSrcLocAddr& Record() const { return m_records[*m_pos]; }
            const CSrcLocAddr* m_records = nullptr;
            const U32* m_pos = nullptr;
        };

        // Every record's key in key order, a key once per record.
        class key_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Key;
            using difference_type = std::ptrdiff_t;
            using pointer = const Key*;
            using reference = Key;

            struct Arrow
            {
                Key key;
                const Key* operator->() const { return &key; }
            };

            key_iterator() = default;
            Key operator*() const { return Order::KeyOf(m_records[*m_pos]); }
            Arrow operator->() const { return {**this}; }
            key_iterator& operator++()
            {
                ++m_pos;
                return *this;
            }
            bool operator==(const key_iterator& o) const { return m_pos == o.m_pos; }
            bool operator!=(const key_iterator& o) const { return m_pos != o.m_pos; }

        private:
            friend class View;
            key_iterator(const CSrcLocAddr* records, const U32* pos)
                : m_records(records)
                , m_pos(pos)
            {}
            const CSrcLocAddr* m_records = nullptr;
            const U32* m_pos = nullptr;
        };

        explicit View(const CSrcLineMap& map)
            : m_map(map)
        {}

        qsizetype size() const { return qsizetype(Sorted().size()); }
        bool isEmpty() const { return Sorted().empty(); }
        bool contains(const Key& key) const
        {
            const auto [first, last] = Range(key);
            return first != last;
        }
        qsizetype count(const Key& key) const
        {
            const auto [first, last] = Range(key);
            return qsizetype(last - first);
        }
        QList<Value> values(const Key& key) const
        {
            const auto [first, last] = Range(key);
            QList<Value> out;
            out.reserve(qsizetype(last - first));
            for (const U32* p = first; p != last; ++p)
                out.append(Order::ValueOf(m_map.m_records[*p]));
            return out;
        }
        // The newest record of the key; walking on reaches its older records, then the next key's.
        const_iterator constFind(const Key& key) const
        {
            const auto [first, last] = Range(key);
            return first == last ? constEnd() : const_iterator(m_map.m_records.data(), first);
        }
        const_iterator constBegin() const { return const_iterator(m_map.m_records.data(), Sorted().data()); }
        const_iterator constEnd() const
        {
            const Index& index = m_map.*Slot();
            return const_iterator(m_map.m_records.data(), index.data() + index.size());
        }
        key_iterator keyBegin() const { return key_iterator(m_map.m_records.data(), Sorted().data()); }
        key_iterator keyEnd() const
        {
            const Index& index = m_map.*Slot();
            return key_iterator(m_map.m_records.data(), index.data() + index.size());
        }

    private:
        static Index CSrcLineMap::*Slot()
        {
            if constexpr (std::is_same_v<Order, AddrOrder>)
                return &CSrcLineMap::m_byAddr;
            else
                return &CSrcLineMap::m_byLine;
        }
        const Index& Sorted() const
        {
            m_map.Sort();
            return m_map.*Slot();
        }
        std::pair<const U32*, const U32*> Range(const Key& key) const
        {
            const Index& index = Sorted();
            const CSrcLocAddr* records = m_map.m_records.data();
            const U32* begin = index.data();
            const U32* end = begin + index.size();
            const U32* first = std::lower_bound(
                begin, end, key, [records](U32 r, const Key& k) { return Order::Less(Order::KeyOf(records[r]), k); });
            const U32* last = first;
            while (last != end && !Order::Less(key, Order::KeyOf(records[*last])))
                ++last;
            return {first, last};
        }

        const CSrcLineMap& m_map;
    };

    using ByAddr = View<AddrOrder>;
    using ByLine = View<LineOrder>;

    void Insert(U32 addr, const CSrcLoc& loc) { m_records.push_back({loc, addr}); }
    // The address among the line's addresses, without the line among the address's lines.
    void InsertLineOnly(U32 addr, const CSrcLoc& loc)
    {
        const size_t r = m_records.size();
        m_records.push_back({loc, addr});
        if (m_lineOnly.size() <= r / 64)
            m_lineOnly.resize(r / 64 + 1, 0);
        m_lineOnly[r / 64] |= U64(1) << (r % 64);
    }
    void Reserve(size_t n) { m_records.reserve(n); }
    // Empties the map and gives its memory back.
    void Clear()
    {
        Records().swap(m_records);
        Index().swap(m_byAddr);
        Index().swap(m_byLine);
        std::vector<U64>().swap(m_lineOnly);
        m_addrSeen = m_lineSeen = 0;
    }
    size_t Size() const { return m_records.size(); }

    // Puts the new records into both orders now (reads do it on demand); a loader calls it once it is done.
    void Sort() const
    {
        SortInto<AddrOrder>(m_byAddr, m_addrSeen);
        SortInto<LineOrder>(m_byLine, m_lineSeen);
    }

private:
    bool IsLineOnly(size_t r) const { return r / 64 < m_lineOnly.size() && (m_lineOnly[r / 64] >> (r % 64)) & 1; }

    // seen: the number of records the index has taken in (or passed over) so far.
    template <typename Order>
    void SortInto(Index& index, size_t& seen) const
    {
        const size_t n = m_records.size();
        if (seen == n)
            return;
        const size_t sorted = index.size();
        // Key order, newer (higher) record numbers first within a key: a total order, so any sort gives
        // the same array and no stable sort (nor its buffer) is needed.
        const CSrcLocAddr* records = m_records.data();
        const auto before = [records](U32 a, U32 b) {
            const auto ka = Order::KeyOf(records[a]), kb = Order::KeyOf(records[b]);
            if (Order::Less(ka, kb))
                return true;
            return !Order::Less(kb, ka) && a > b;
        };
        index.reserve(index.size() + (n - seen));
        for (size_t r = seen; r < n; ++r)
            if (std::is_same_v<Order, LineOrder> || !IsLineOnly(r))
                index.push_back(U32(r));
        seen = n;
        const auto mid = index.begin() + std::ptrdiff_t(sorted);
        if constexpr (std::is_same_v<Order, LineOrder>)
            SortByLine(index.data() + sorted, index.size() - sorted);
        else if (!std::is_sorted(mid, index.end(), before))
            std::sort(mid, index.end(), before);
        if (sorted > 0)
            std::inplace_merge(index.begin(), mid, index.end(), before);
    }

    // Ascending record numbers into (file, line, newest first) order without comparing through the
    // records: grouped by file (few) in place, then each group sorted as (line, inverted number) words.
    // The words are made one group at a time: a buffer for all of them would add 8 bytes a record to the
    // load's peak.
    void SortByLine(U32* numbers, size_t count) const
    {
        const CSrcLocAddr* records = m_records.data();
        std::vector<U32> files;
        U32 last = 0;
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            const U32 f = records[numbers[i]].Loc.FileIndex;
            if (!any || f != last)
                files.push_back(f);
            last = f;
            any = true;
        }
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        auto rankOf = [&](U32 f) { return size_t(std::lower_bound(files.begin(), files.end(), f) - files.begin()); };
        std::vector<size_t> start(files.size() + 1, 0);
        size_t lastRank = 0;
        any = false;
        for (size_t i = 0; i < count; ++i) {
            const U32 f = records[numbers[i]].Loc.FileIndex;
            if (!any || f != last)
                lastRank = rankOf(f);
            last = f;
            any = true;
            ++start[lastRank + 1];
        }
        for (size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        // Each number to its file's group, in place: a number taken from a slot goes to the next free slot
        // of its group, and the number found there goes on in its stead.
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k + 1 < start.size(); ++k) {
            while (next[k] < start[k + 1]) {
                U32 r = numbers[next[k]];
                size_t rank = rankOf(records[r].Loc.FileIndex);
                while (rank != k) {
                    std::swap(r, numbers[next[rank]++]);
                    rank = rankOf(records[r].Loc.FileIndex);
                }
                numbers[next[k]++] = r;
            }
        }
        std::vector<U64> words;
        for (size_t k = 0; k + 1 < start.size(); ++k) {
            // Within a group the numbers are no longer ascending: the words order them by line, then newest
            // first.
            words.clear();
            for (size_t i = start[k]; i < start[k + 1]; ++i)
                words.push_back((U64(records[numbers[i]].Loc.Line) << 32) | U32(~numbers[i]));
            std::sort(words.begin(), words.end());
            for (size_t i = start[k]; i < start[k + 1]; ++i)
                numbers[i] = ~U32(words[i - start[k]]);
        }
    }

    Records m_records;      // in insertion order
    mutable Index m_byAddr; // record numbers in key order; records not yet in it are sorted in on reading
    mutable Index m_byLine;
    std::vector<U64> m_lineOnly; // a bit per record of the line direction only; empty when there is none
    mutable size_t m_addrSeen = 0;
    mutable size_t m_lineSeen = 0;
};
