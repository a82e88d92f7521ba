#pragma once
// The code profile tree: source files, their functions, the functions' source lines and the lines'
// instructions, with special items for what belongs nowhere else. CP_ITEM is the node record with its two
// statistic blocks; a node owns its subtree by value. Children keep their address while the list grows or
// is reordered, so model indexes and Parent pointers stay valid between structural changes. The builders
// that need the model's options are members of CCodeProfileDataModel (codeprofiledatamodel.h).
#include "foundation/types.h"
#include "foundation/valuetypes.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

struct CP_STATS
{
    U32 NumInsts = 0;
    U32 NumLines = 0;
    U64 FetchCount = 0;
    U64 ExecCount = 0;
    U64 NumCoveredInsts = 0;
    U64 NumCoveredLines = 0;
    U64 RunCount = 0;
    float Load = 0;
    float LineCoverage = 0;
    float InstCoverage = 0;
};

enum CP_ITEM_KIND
{
    CP_ITEM_EMPTY = 0,
    CP_ITEM_FUNCTION = 1,
    CP_ITEM_INLINED_FUNCTION = 2,
    CP_ITEM_FILE = 3,
    CP_ITEM_LINE = 4,
    CP_ITEM_INSTRUCTION = 5,
    CP_ITEM_UNACCOUNTED = 6,
    CP_ITEM_NO_SOURCE = 7,
    CP_ITEM_NO_FUNCTION = 8,
    CP_ITEM_NO_LINE_INFO = 9,
    CP_ITEM_ROOT = 10,
};

enum CP_FILTER_TYPE
{
    CP_FILTER_LOAD = 1,
    CP_FILTER_COVERAGE = 2,
};

// One filter rule.
struct CP_FILTER_ENTRY
{
    QString Text;
    U64 Addr = 0xFFFFFFFFFFFFFFFFull; // resolved from Text each time the rules are applied
    bool Include = false;
};

// One filter: its rules in the order added, and the identity hashes of the items they excluded.
struct CP_FILTER_SET
{
    QList<CP_FILTER_ENTRY> Rules;
    QHash<U32, bool> Excluded;
};

struct CP_ITEM;

// The children of an item: held by value, each at a fixed address for its lifetime.
class CP_ITEM_LIST
{
public:
    CP_ITEM_LIST() = default;
    CP_ITEM_LIST(const CP_ITEM_LIST& other);
    CP_ITEM_LIST& operator=(const CP_ITEM_LIST& other);
    CP_ITEM_LIST(CP_ITEM_LIST&&) noexcept = default;
    CP_ITEM_LIST& operator=(CP_ITEM_LIST&&) noexcept = default;
    ~CP_ITEM_LIST();

    int size() const { return int(m_Items.size()); }
    int count() const { return size(); }
    bool isEmpty() const { return m_Items.empty(); }
    CP_ITEM& operator[](int i) { return *m_Items[size_t(i)]; }
    const CP_ITEM& operator[](int i) const { return *m_Items[size_t(i)]; }
    CP_ITEM& first() { return *m_Items.front(); }
    const CP_ITEM& first() const { return *m_Items.front(); }
    CP_ITEM& last() { return *m_Items.back(); }
    const CP_ITEM& last() const { return *m_Items.back(); }
    void append(const CP_ITEM& item);
    void append(CP_ITEM&& item);
    void clear();
    void move(int from, int to);
    // Reorders the nodes (they keep their addresses); less compares two items.
    template <class LESS>
    void stableSort(LESS less);
    void reverse();

    class iterator
    {
    public:
        explicit iterator(std::vector<std::unique_ptr<CP_ITEM>>::iterator it)
            : m_It(it)
        {}
        CP_ITEM& operator*() const { return **m_It; }
        CP_ITEM* operator->() const { return m_It->get(); }
        iterator& operator++()
        {
            ++m_It;
            return *this;
        }
        bool operator!=(const iterator& o) const { return m_It != o.m_It; }
        bool operator==(const iterator& o) const { return m_It == o.m_It; }

    private:
        std::vector<std::unique_ptr<CP_ITEM>>::iterator m_It;
    };
    class const_iterator
    {
    public:
        explicit const_iterator(std::vector<std::unique_ptr<CP_ITEM>>::const_iterator it)
            : m_It(it)
        {}
        const CP_ITEM& operator*() const { return **m_It; }
        const CP_ITEM* operator->() const { return m_It->get(); }
        const_iterator& operator++()
        {
            ++m_It;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return m_It != o.m_It; }
        bool operator==(const const_iterator& o) const { return m_It == o.m_It; }

    private:
        std::vector<std::unique_ptr<CP_ITEM>>::const_iterator m_It;
    };
    iterator begin() { return iterator(m_Items.begin()); }
    iterator end() { return iterator(m_Items.end()); }
    const_iterator begin() const { return const_iterator(m_Items.begin()); }
    const_iterator end() const { return const_iterator(m_Items.end()); }

private:
    std::vector<std::unique_ptr<CP_ITEM>> m_Items;
};

struct CP_ITEM
{
    CP_STATS Stats;
    CP_STATS FilteredStats;
    QAddrRanges DataRanges;
    QAddrRanges CodeRanges;
    CAddrRange Range;
    CSrcLoc SrcLoc;
    I32 Kind = CP_ITEM_EMPTY;
    U64 SymHandle = 0;
    I32 FileIndex = 0;
    U32 Hash = 0;
    I32 Row = 0;
    bool NameResolved = false;
    QString Name;
    CP_ITEM_LIST Children;
    CP_ITEM* Parent = nullptr;

    CP_ITEM() = default;
    CP_ITEM(const CP_ITEM& other);
    CP_ITEM& operator=(const CP_ITEM& other);
    CP_ITEM(CP_ITEM&& other) noexcept;
    CP_ITEM& operator=(CP_ITEM&& other) noexcept;
    ~CP_ITEM();

    // The shared empty item (never modified).
    static const CP_ITEM& Empty();

    void RelinkChildren();
    bool HasContent() const;
    bool IsUsable() const;
    void ResetNames();
    QString GetDisplayName() const;
    U32 GetHash();
    U32 GetHash() const;
    bool IsInSet(const CP_FILTER_SET& set) const;
    U64 GetRunCount() const;
    U64 GetInstCount() const;
    void CheckDataInstFetches();
    void CheckDataLineFetches();
    void SortChildren();
    // The Range start when set, else the first code range's start, else 0.
    U32 GetStartAddr() const;

    // Filters.
    void ExcludeTree(CP_FILTER_SET& set, int depth);
    void IncludeTree(CP_FILTER_SET& set, int depth);
    int GetFilterCheckState(const CP_FILTER_SET& set) const;
    bool AreAllLeavesExcluded(const CP_FILTER_SET& set) const;
    bool AreNoLeavesExcluded(const CP_FILTER_SET& set) const;
};

template <class LESS>
void CP_ITEM_LIST::stableSort(LESS less)
{
    std::stable_sort(
        m_Items.begin(), m_Items.end(),
        [&](const std::unique_ptr<CP_ITEM>& a, const std::unique_ptr<CP_ITEM>& b) { return less(*a, *b); });
}

// ---- tree functions ----
QString CPTree_GetSymName(U64 handle);
U64 CPTree_GetInstCountOfRanges(const QAddrRanges& ranges);
QAddrRanges CPTree_GetUnmappedRanges(const QAddrRanges& funcRanges, const QAddrRanges& lineRanges,
                                     const QAddrRanges& dataRanges);
U64 CPTree_GetDataFetchCount(const CP_ITEM& item);
void CPTree_SortItems(CP_ITEM_LIST& items);
CP_ITEM_LIST CPTree_BuildLineItems(const QAddrRanges& ranges, const QAddrRanges& dataRanges);
CP_ITEM CPTree_BuildLineItem(const CAddrRange& block);
CP_ITEM CPTree_BuildNoLineInfoItem(const QAddrRanges& ranges);
CP_ITEM_LIST CPTree_BuildInstItems(const QAddrRanges& ranges, const CSrcLoc& loc);
CP_ITEM_LIST CPTree_BuildInstItemsOfRange(const CAddrRange& range, const CSrcLoc& loc);
CP_ITEM CPTree_BuildInstItem(const CAddrRange& range, const CSrcLoc& loc);
// Ranges of a file, function, line block or instruction above this many bytes give no item.
constexpr U32 CP_MAX_ITEM_BYTES = 1000000;
