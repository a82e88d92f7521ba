#pragma once
// A multi-map held in one array: inserts append, and the first read after inserts sorts the array by key.
// The entries of one key read newest first, as a QMultiHash's do, so the few calls the symbol model makes
// (values, value, constFind and walking one key's entries, contains, count, keys) give the same answers
// at a fraction of the memory and time of a heap node per entry. Reading may sort, so readers and writers must hold
// the same lock (the symbol model's).
#include <QList>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

template <typename K, typename V, typename Less = std::less<K>>
class CFlatMultiMap
{
    struct Entry
    {
        K Key;
        V Value;
    };

public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = V;
        using difference_type = std::ptrdiff_t;
        using pointer = const V*;
        using reference = const V&;

        const_iterator() = default;
        const K& key() const { return m_entry->Key; }
        const V& value() const { return m_entry->Value; }
        const V& operator*() const { return m_entry->Value; }
        const V* operator->() const { return &m_entry->Value; }
        const_iterator& operator++()
        {
            ++m_entry;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_entry;
            return old;
        }
        bool operator==(const const_iterator& o) const { return m_entry == o.m_entry; }
        bool operator!=(const const_iterator& o) const { return m_entry != o.m_entry; }

    private:
        friend class CFlatMultiMap;
        explicit const_iterator(const Entry* entry)
            : m_entry(entry)
        {}
        const Entry* m_entry = nullptr;
    };

    // Every entry's key in key order, a key once per entry.
    class key_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = K;
        using difference_type = std::ptrdiff_t;
        using pointer = const K*;
        using reference = const K&;

        key_iterator() = default;
        const K& operator*() const { return m_entry->Key; }
        const K* operator->() const { return &m_entry->Key; }
        key_iterator& operator++()
        {
            ++m_entry;
            return *this;
        }
        key_iterator operator++(int)
        {
            key_iterator old = *this;
            ++m_entry;
            return old;
        }
        bool operator==(const key_iterator& o) const { return m_entry == o.m_entry; }
        bool operator!=(const key_iterator& o) const { return m_entry != o.m_entry; }

    private:
        friend class CFlatMultiMap;
        explicit key_iterator(const Entry* entry)
            : m_entry(entry)
        {}
        const Entry* m_entry = nullptr;
    };

    void insert(const K& key, const V& value) { m_entries.push_back({key, value}); }
    void reserve(qsizetype n) { m_entries.reserve(size_t(std::max<qsizetype>(n, 0))); }
    // Empties the map and gives its memory back.
    void clear()
    {
        std::vector<Entry>().swap(m_entries);
        m_sorted = 0;
    }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    bool contains(const K& key) const { return constFind(key) != constEnd(); }
    qsizetype count(const K& key) const
    {
        const auto [first, last] = Range(key);
        return qsizetype(last - first);
    }
    QList<V> values(const K& key) const
    {
        const auto [first, last] = Range(key);
        QList<V> out;
        out.reserve(qsizetype(last - first));
        for (const Entry* e = first; e != last; ++e)
            out.append(e->Value);
        return out;
    }
    // The newest value of the key, else def.
    V value(const K& key, const V& def = V()) const
    {
        const auto [first, last] = Range(key);
        return first == last ? def : first->Value;
    }
    QList<K> uniqueKeys() const
    {
        Sort();
        QList<K> keys;
        for (const Entry& e : m_entries)
            if (keys.isEmpty() || Less()(keys.constLast(), e.Key))
                keys.append(e.Key);
        return keys;
    }
    // The newest entry of the key; walking on reaches its older entries, then the next key's.
    const_iterator constFind(const K& key) const
    {
        const auto [first, last] = Range(key);
        return first == last ? constEnd() : const_iterator(first);
    }
    const_iterator constBegin() const
    {
        Sort();
        return const_iterator(m_entries.data());
    }
    const_iterator constEnd() const { return const_iterator(m_entries.data() + m_entries.size()); }
    key_iterator keyBegin() const
    {
        Sort();
        return key_iterator(m_entries.data());
    }
    key_iterator keyEnd() const { return key_iterator(m_entries.data() + m_entries.size()); }

    // Puts the entries in key order now (reads do it on demand); a loader calls it once it is done.
    void Sort() const
    {
        const size_t n = m_entries.size();
        if (m_sorted == n)
            return;
        const auto byKey = [](const Entry& a, const Entry& b) { return Less()(a.Key, b.Key); };
        // The new entries, newest first within a key.
        std::reverse(m_entries.begin() + std::ptrdiff_t(m_sorted), m_entries.end());
        std::stable_sort(m_entries.begin() + std::ptrdiff_t(m_sorted), m_entries.end(), byKey);
        if (m_sorted > 0) {
            // Merge from the back; within a key the new entries go in front of the older ones.
            std::vector<Entry> added(std::make_move_iterator(m_entries.begin() + std::ptrdiff_t(m_sorted)),
                                     std::make_move_iterator(m_entries.end()));
            size_t old = m_sorted, next = added.size(), out = n;
            while (next > 0) {
                if (old > 0 && !Less()(m_entries[old - 1].Key, added[next - 1].Key))
                    m_entries[--out] = std::move(m_entries[--old]);
                else
                    m_entries[--out] = std::move(added[--next]);
            }
        }
        m_sorted = n;
    }

private:
    std::pair<const Entry*, const Entry*> Range(const K& key) const
    {
        Sort();
        const Entry* begin = m_entries.data();
        const Entry* end = begin + m_entries.size();
        const Entry* first =
            std::lower_bound(begin, end, key, [](const Entry& e, const K& k) { return Less()(e.Key, k); });
        const Entry* last = first;
        while (last != end && !Less()(key, last->Key))
            ++last;
        return {first, last};
    }

    mutable std::vector<Entry> m_entries;
    mutable size_t m_sorted = 0; // leading entries already in key order
};
