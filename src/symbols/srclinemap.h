#pragma once
// The line mapping in both directions over one array of records (address, location): each direction is
// an array of record numbers sorted by its key, newest record first within a key, as a QMultiHash reads.
// One record per row and call site, 24 bytes in all, where two maps of (key, value) entries took 48 and
// their stable sorts a buffer besides. Inserts append; the first read after inserts sorts the new numbers
// in. Reading may sort, so readers and writers must hold the same lock (the symbol model's). A record may
// belong to the line direction only: a line whose row shares its address with the row that gives the address
// its line keeps the address all the same. A record knows whether its row is a statement (the line table's
// is_stmt: where a breakpoint on the line belongs) and whether it is the call site of an inline expansion
// rather than a row. Stored locations carry no parse outcome (Error 0).
#include "foundation/bigmem.h"
#include "symbols/srcloc.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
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
    // 16 bytes, as a row of the ELF layer's line table, so that a loader can write the records over the rows
    // they come from (WriteInto).
    struct Record
    {
        U32 Addr, FileIndex, Line, Column;
    };
    using Index = std::vector<U32, CBigMemAllocator<U32>>;

    // Key and value of a record in one direction.
    struct AddrOrder
    {
        using Key = U32;
        using Value = CSrcLoc;
        static Key KeyOf(const Record& r) { return r.Addr; }
        static Value ValueOf(const Record& r) { return CSrcLoc(r.FileIndex, r.Line, r.Column); }
        static bool Less(const Key& a, const Key& b) { return a < b; }
    };
    struct LineOrder
    {
        using Key = CSrcLineKey;
        using Value = CSrcLocAddr;
        static Key KeyOf(const Record& r) { return {r.FileIndex, r.Line}; }
        static Value ValueOf(const Record& r) { return {CSrcLoc(r.FileIndex, r.Line, r.Column), r.Addr}; }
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

        // Values are made from the records on reading: -> gives a copy to look at.
        struct ValueArrow
        {
            Value value;
            const Value* operator->() const { return &value; }
        };

        class const_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Value;
            using difference_type = std::ptrdiff_t;
            using pointer = ValueArrow;
            using reference = Value;

            const_iterator() = default;
            Key key() const { return Order::KeyOf(Rec()); }
            Value value() const { return Order::ValueOf(Rec()); }
            // A row that is no statement: the line's code continues there, it does not begin.
            bool IsStmt() const { return !m_map->IsFlagged(m_map->m_nonStmt, *m_pos); }
            bool IsCallSite() const { return m_map->IsFlagged(m_map->m_callSite, *m_pos); }
            Value operator*() const { return value(); }
            ValueArrow operator->() const { return {value()}; }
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
            const_iterator(const CSrcLineMap* map, const U32* pos)
                : m_map(map)
                , m_pos(pos)
            {}
            const Record& Rec() const { return m_map->m_records[*m_pos]; }
            const CSrcLineMap* m_map = nullptr;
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
            key_iterator(const Record* records, const U32* pos)
                : m_records(records)
                , m_pos(pos)
            {}
            const Record* m_records = nullptr;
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
            return first == last ? constEnd() : const_iterator(&m_map, first);
        }
        const_iterator constBegin() const { return const_iterator(&m_map, Sorted().data()); }
        const_iterator constEnd() const
        {
            const Index& index = m_map.*Slot();
            return const_iterator(&m_map, index.data() + index.size());
        }
        key_iterator keyBegin() const { return key_iterator(m_map.m_records, Sorted().data()); }
        key_iterator keyEnd() const
        {
            const Index& index = m_map.*Slot();
            return key_iterator(m_map.m_records, index.data() + index.size());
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
            const Record* records = m_map.m_records;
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

    CSrcLineMap() = default;
    CSrcLineMap(const CSrcLineMap&) = delete;
    CSrcLineMap& operator=(const CSrcLineMap&) = delete;
    ~CSrcLineMap() { Clear(); }

    // stmt: the row is a statement (is_stmt).
    void Insert(U32 addr, const CSrcLoc& loc, bool stmt = true)
    {
        if (!stmt)
            Flag(m_nonStmt, m_size);
        Append(addr, loc);
    }
    // The address among the line's addresses, without the line among the address's lines.
    void InsertLineOnly(U32 addr, const CSrcLoc& loc, bool stmt = true)
    {
        Flag(m_lineOnly, m_size);
        Insert(addr, loc, stmt);
    }
    // The call site of an inline expansion at its entry: in both directions, after the address's row.
    void InsertCallSite(U32 addr, const CSrcLoc& loc)
    {
        Flag(m_callSite, m_size);
        Append(addr, loc);
    }
    void Reserve(size_t n)
    {
        if (n > m_capacity)
            Grow(n);
    }
    // The records of an empty map go into block (bytes long, from malloc), which stays its owner's: record
    // r overwrites bytes [16 r, 16 r + 16). A loader that reads 16-byte rows from the block and makes at
    // most one record per row read writes no row it has yet to read, and the rows are not held twice.
    // Should the records outgrow the block, they move to a block of the map's own.
    static constexpr size_t RecordBytes = sizeof(Record);
    void WriteInto(void* block, size_t bytes)
    {
        Clear();
        m_records = static_cast<Record*>(block);
        m_capacity = bytes / sizeof(Record);
        m_borrowed = true;
    }
    // The block given to WriteInto becomes the map's (to free, or grow with realloc) when the records are
    // still in it: true. Otherwise (false) the caller keeps it, and records still in another's block move
    // to one of the map's own.
    bool KeepBlock(const void* block)
    {
        if (!m_borrowed)
            return false;
        if (m_records != block) {
            Grow(std::max<size_t>(m_size, 1));
            return false;
        }
        m_borrowed = false;
        return true;
    }
    // Gives back the room beyond the records: a loader's block held more rows than it makes records.
    void Fit()
    {
        if (m_borrowed || m_size == 0 || m_size == m_capacity)
            return;
        if (auto* fitted = static_cast<Record*>(std::realloc(m_records, m_size * sizeof(Record)))) {
            m_records = fitted;
            m_capacity = m_size;
        }
    }
    // Empties the map and gives its memory back.
    void Clear()
    {
        if (!m_borrowed)
            std::free(m_records);
        m_records = nullptr;
        m_size = m_capacity = 0;
        m_borrowed = false;
        Index().swap(m_byAddr);
        Index().swap(m_byLine);
        std::vector<U64>().swap(m_lineOnly);
        std::vector<U64>().swap(m_nonStmt);
        std::vector<U64>().swap(m_callSite);
        m_addrSeen = m_lineSeen = 0;
    }
    size_t Size() const { return m_size; }

    // Every line recorded at an address, line-only records included: the address's own (the row that gives
    // it its line, its call sites unless callSites is false), then the lines of its other rows. Those are the
    // line-only records made right after the address's row record, as a loader inserts them.
    QList<CSrcLoc> AllLinesAt(U32 addr, bool callSites = true) const
    {
        Sort();
        const Record* records = m_records;
        auto first = std::lower_bound(m_byAddr.begin(), m_byAddr.end(), addr,
                                      [records](U32 r, U32 a) { return records[r].Addr < a; });
        QList<CSrcLoc> lines;
        size_t row = m_size;
        for (auto it = first; it != m_byAddr.end() && records[*it].Addr == addr; ++it) {
            const bool callSite = IsFlagged(m_callSite, *it);
            if (callSites || !callSite)
                lines.append(AddrOrder::ValueOf(records[*it]));
            if (!callSite)
                row = std::min<size_t>(row, *it);
        }
        for (size_t r = row + 1; r < m_size && records[r].Addr == addr && IsLineOnly(r); ++r)
            lines.append(AddrOrder::ValueOf(records[r]));
        return lines;
    }

    // Puts the new records into both orders now (reads do it on demand); a loader calls it once it is done.
    void Sort() const
    {
        SortInto<AddrOrder>(m_byAddr, m_addrSeen);
        SortInto<LineOrder>(m_byLine, m_lineSeen);
    }

private:
    void Append(U32 addr, const CSrcLoc& loc)
    {
        if (m_size == m_capacity)
            Grow(std::max<size_t>(m_capacity * 2, 1024));
        m_records[m_size++] = {addr, loc.FileIndex, loc.Line, loc.Column};
    }
    // A large block from malloc is its own mapping, which realloc moves without copying.
    void Grow(size_t capacity)
    {
        if (capacity > size_t(-1) / sizeof(Record))
            throw std::bad_alloc();
        Record* grown = nullptr;
        if (m_borrowed) {
            grown = static_cast<Record*>(std::malloc(capacity * sizeof(Record)));
            if (grown && m_size)
                std::memcpy(grown, m_records, m_size * sizeof(Record));
        } else {
            grown = static_cast<Record*>(std::realloc(m_records, capacity * sizeof(Record)));
        }
        if (!grown)
            throw std::bad_alloc();
        m_records = grown;
        m_capacity = capacity;
        m_borrowed = false;
    }

    static void Flag(std::vector<U64>& bits, size_t r)
    {
        if (bits.size() <= r / 64)
            bits.resize(r / 64 + 1, 0);
        bits[r / 64] |= U64(1) << (r % 64);
    }
    static bool IsFlagged(const std::vector<U64>& bits, size_t r)
    {
        return r / 64 < bits.size() && (bits[r / 64] >> (r % 64)) & 1;
    }
    bool IsLineOnly(size_t r) const { return IsFlagged(m_lineOnly, r); }

    // seen: the number of records the index has taken in (or passed over) so far.
    template <typename Order>
    void SortInto(Index& index, size_t& seen) const
    {
        const size_t n = m_size;
        if (seen == n)
            return;
        const size_t sorted = index.size();
        // Key order, newer (higher) record numbers first within a key: a total order, so any sort gives
        // the same array and no stable sort (nor its buffer) is needed.
        const Record* records = m_records;
        const auto before = [records](U32 a, U32 b) {
            const auto ka = Order::KeyOf(records[a]), kb = Order::KeyOf(records[b]);
            if (Order::Less(ka, kb))
                return true;
            return !Order::Less(kb, ka) && a > b;
        };
        // The first sort takes exactly what it needs; reads between inserts grow the index geometrically.
        const size_t need = sorted + (n - seen);
        if (need > index.capacity())
            index.reserve(sorted ? std::max(need, index.capacity() * 2) : need);
        for (size_t r = seen; r < n; ++r)
            if (std::is_same_v<Order, LineOrder> || !IsLineOnly(r))
                index.push_back(U32(r));
        seen = n;
        const auto mid = index.begin() + std::ptrdiff_t(sorted);
        if constexpr (std::is_same_v<Order, LineOrder>) {
            SortByLine(index.data() + sorted, index.size() - sorted);
        } else {
            // The rows' records come in address order and call sites after them: only the part out of
            // order is sorted, then merged.
            const auto until = std::is_sorted_until(mid, index.end(), before);
            if (until != index.end()) {
                SortByAddr(&*until, size_t(index.end() - until));
                std::inplace_merge(mid, until, index.end(), before);
            }
        }
        if (sorted > 0)
            std::inplace_merge(index.begin(), mid, index.end(), before);
    }

    // Ascending record numbers into (file, line, newest first) order without comparing through the
    // records: grouped by file (few) in place, then each group sorted as (line, inverted number) words.
    // The words are made one group at a time: a buffer for all of them would add 8 bytes a record to the
    // load's peak.
    void SortByLine(U32* numbers, size_t count) const
    {
        const Record* records = m_records;
        std::vector<U32> files;
        U32 last = 0;
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            const U32 f = records[numbers[i]].FileIndex;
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
            const U32 f = records[numbers[i]].FileIndex;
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
                size_t rank = rankOf(records[r].FileIndex);
                while (rank != k) {
                    std::swap(r, numbers[next[rank]++]);
                    rank = rankOf(records[r].FileIndex);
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
                words.push_back((U64(records[numbers[i]].Line) << 32) | U32(~numbers[i]));
            std::sort(words.begin(), words.end());
            for (size_t i = start[k]; i < start[k + 1]; ++i)
                numbers[i] = ~U32(words[i - start[k]]);
        }
    }

    // Record numbers into (address, newest first) order: in buckets of neighbouring addresses, each sorted
    // by address.
    void SortByAddr(U32* numbers, size_t count) const
    {
        if (count < 2)
            return;
        const Record* records = m_records;
        U32 low = 0xFFFFFFFFu, high = 0;
        for (size_t i = 0; i < count; ++i) {
            low = std::min(low, records[numbers[i]].Addr);
            high = std::max(high, records[numbers[i]].Addr);
        }
        const int shift = AddrBucketShift(low, high, count);
        SortInBuckets<true>(
            numbers, count, size_t(U64(high - low) >> shift) + 1,
            [=](U32 r) { return size_t(U64(records[r].Addr - low) >> shift); },
            [records](U32 r) { return records[r].Addr; });
    }

public:
    // The shift that puts the values of [low, high] into about one bucket for every 4096 of count values:
    // few buckets, so that moving the items to them writes to few places at a time (cache and page walks),
    // and each bucket's words are sorted within the cache.
    static int AddrBucketShift(U32 low, U32 high, size_t count)
    {
        int shift = 0;
        while (shift < 32 && (U64(high - low) >> shift) + 1 > count / 4096 + 1)
            ++shift;
        return shift;
    }

    // Sorts items by (key, item) (by (key, item descending) for NewestFirst), key = keyOf(item). bucketOf
    // (below buckets) must keep that order: a lower bucket, an earlier item. The items go to their buckets
    // in place, then each bucket is sorted as (key, item) words: a buffer for all the words would add 8
    // bytes an item to the load's peak, and comparing through a look-up costs an access per comparison.
    template <bool NewestFirst, typename BucketOf, typename KeyOf>
    static void SortInBuckets(U32* items, size_t count, size_t buckets, BucketOf bucketOf, KeyOf keyOf)
    {
        if (count < 2)
            return;
        std::vector<U32> start(buckets + 1, 0);
        for (size_t i = 0; i < count; ++i)
            ++start[bucketOf(items[i]) + 1];
        for (size_t k = 1; k <= buckets; ++k)
            start[k] += start[k - 1];
        // An item taken from a slot goes to the next free slot of its bucket, and the item found there goes
        // on in its stead.
        std::vector<U32> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k < buckets; ++k) {
            while (next[k] < start[k + 1]) {
                U32 x = items[next[k]];
                size_t b = bucketOf(x);
                while (b != k) {
                    std::swap(x, items[next[b]++]);
                    b = bucketOf(x);
                }
                items[next[k]++] = x;
            }
        }
        std::vector<U64> words;
        for (size_t k = 0; k < buckets; ++k) {
            const size_t from = start[k], size = start[k + 1] - from;
            if (size < 2)
                continue;
            words.resize(size);
            for (size_t i = 0; i < size; ++i) {
                const U32 x = items[from + i];
                words[i] = (U64(keyOf(x)) << 32) | (NewestFirst ? ~x : x);
            }
            if (std::is_sorted(words.begin(), words.end()))
                continue;
            std::sort(words.begin(), words.end());
            for (size_t i = 0; i < size; ++i)
                items[from + i] = NewestFirst ? ~U32(words[i]) : U32(words[i]);
        }
    }

private:
    Record* m_records = nullptr; // in insertion order
    size_t m_size = 0, m_capacity = 0;
    bool m_borrowed = false; // m_records is the block given to WriteInto
    mutable Index m_byAddr;  // record numbers in key order; records not yet in it are sorted in on reading
    mutable Index m_byLine;
    // A bit per record, empty while no record has it: of the line direction only; a row that is no statement;
    // the call site of an inline expansion.
    std::vector<U64> m_lineOnly, m_nonStmt, m_callSite;
    mutable size_t m_addrSeen = 0;
    mutable size_t m_lineSeen = 0;
};
