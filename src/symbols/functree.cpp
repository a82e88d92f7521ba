#include "symbols/functree.h"

#include <algorithm>
#include <utility>

namespace {

// By Start; among equal starts the longer interval first, so that an enclosing range precedes the ranges
// nested in it; equal ranges by payload (for symbol handles: debug information order, outer entry first).
struct StartOrder
{
    bool operator()(const CInterval& x, const CInterval& y) const
    {
        if (x.Start != y.Start)
            return x.Start < y.Start;
        return x.Stop != y.Stop ? x.Stop > y.Stop : x.Value < y.Value;
    }
};

} // namespace

CIntervalTree::CIntervalTree(std::vector<CInterval>&& intervals, int depth, int minBucket)
    : CIntervalTree(intervals, depth, minBucket)
{}

CIntervalTree::CIntervalTree(std::vector<CInterval>& intervals, int depth, int minBucket)
{
    // Sorted once: every node's share is then a sorted stretch of it.
    if (!std::is_sorted(intervals.begin(), intervals.end(), StartOrder()))
        std::sort(intervals.begin(), intervals.end(), StartOrder());
    bool wrapped = false; // an interval that ends before it starts (at the end of the address space)
    for (const CInterval& iv : intervals)
        wrapped = wrapped || iv.Stop < iv.Start;
    std::vector<CInterval> scratch;
    _Build(intervals.data(), intervals.size(), depth, minBucket, wrapped, scratch);
}

void CIntervalTree::_Build(CInterval* a, size_t n, int depth, int minBucket, bool wrapped,
                           std::vector<CInterval>& scratch)
{
    --depth;
    if (n == 0 || depth <= 0 || (n < size_t(std::max(minBucket, 0)) && n < size_t(MaxBucket))) {
        Intervals.assign(a, a + n);
        return;
    }
    Center = a[n / 2].Start;

    // Sorted by Start: the intervals right of the centre are the tail. Of the rest, those ending before
    // the centre close up at the front (in order) for the left subtree; the others are this node's.
    const size_t tail =
        size_t(std::upper_bound(a, a + n, Center, [](U64 c, const CInterval& iv) { return c < iv.Start; }) - a);
    scratch.clear();
    size_t leftCount = 0;
    for (size_t i = 0; i < tail; ++i) {
        if (a[i].Stop < Center)
            a[leftCount++] = a[i];
        else
            scratch.push_back(a[i]);
    }
    Intervals.assign(scratch.begin(), scratch.end());
    std::copy(scratch.begin(), scratch.end(), a + leftCount); // the caller's intervals keep every one
    CInterval* right = a + tail;
    size_t rightCount = n - tail;
    // A wrapped interval may lie in the tail and still end left of the centre: it belongs to the left
    // subtree, after the others.
    if (wrapped && std::any_of(right, right + rightCount, [this](const CInterval& iv) { return iv.Stop < Center; })) {
        scratch.assign(right, right + rightCount);
        for (const CInterval& iv : scratch)
            if (iv.Stop < Center)
                a[leftCount++] = iv;
        std::copy(Intervals.begin(), Intervals.end(), a + leftCount);
        right = a + leftCount + Intervals.size();
        rightCount = 0;
        for (const CInterval& iv : scratch)
            if (iv.Stop >= Center)
                right[rightCount++] = iv;
    }
    if (leftCount > 0) {
        Left = new CIntervalTree();
        Left->_Build(a, leftCount, depth, minBucket, wrapped, scratch);
    }
    if (rightCount > 0) {
        Right = new CIntervalTree();
        Right->_Build(right, rightCount, depth, minBucket, wrapped, scratch);
    }
}

CIntervalTree::CIntervalTree(const CIntervalTree& other)
    : Intervals(other.Intervals)
    , Center(other.Center)
{
    if (other.Left)
        Left = new CIntervalTree(*other.Left);
    if (other.Right)
        Right = new CIntervalTree(*other.Right);
}

CIntervalTree::CIntervalTree(CIntervalTree&& other) noexcept
    : Intervals(std::move(other.Intervals))
    , Left(other.Left)
    , Right(other.Right)
    , Center(other.Center)
{
    other.Intervals.clear();
    other.Left = other.Right = nullptr;
    other.Center = 0;
}

CIntervalTree& CIntervalTree::operator=(const CIntervalTree& other)
{
    if (this == &other)
        return *this;
    // Copy first: the source may be a subtree of this node.
    CIntervalTree* left = other.Left ? new CIntervalTree(*other.Left) : nullptr;
    CIntervalTree* right = other.Right ? new CIntervalTree(*other.Right) : nullptr;
    std::vector<CInterval> intervals = other.Intervals;
    const U64 center = other.Center;
    _ReleaseChildren();
    Intervals = std::move(intervals);
    Left = left;
    Right = right;
    Center = center;
    return *this;
}

CIntervalTree& CIntervalTree::operator=(CIntervalTree&& other) noexcept
{
    if (this == &other)
        return *this;
    CIntervalTree* left = std::exchange(other.Left, nullptr);
    CIntervalTree* right = std::exchange(other.Right, nullptr);
    std::vector<CInterval> intervals = std::move(other.Intervals);
    other.Intervals.clear();
    const U64 center = std::exchange(other.Center, 0);
    _ReleaseChildren();
    Intervals = std::move(intervals);
    Left = left;
    Right = right;
    Center = center;
    return *this;
}

CIntervalTree::~CIntervalTree() { _ReleaseChildren(); }

void CIntervalTree::_ReleaseChildren() noexcept
{
    delete Left;
    delete Right;
    Left = Right = nullptr;
}

void CIntervalTree::FindOverlapping(U64 start, U64 stop, std::vector<CInterval>& result) const
{
    for (const CIntervalTree* node = this; node;) {
        const std::vector<CInterval>& own = node->Intervals;
        if (!own.empty() && stop >= own.front().Start) {
            for (const CInterval& iv : own) {
                if (iv.Start > stop)
                    break; // sorted by Start: no later one can overlap
                if (iv.Stop >= start)
                    result.push_back(iv);
            }
        }
        if (node->Left && start <= node->Center)
            node->Left->FindOverlapping(start, stop, result);
        node = (node->Right && stop >= node->Center) ? node->Right : nullptr;
    }
}

size_t CIntervalTree::Count() const
{
    // Without recursion: a tree built with a deep limit over nested ranges may be deep.
    size_t count = 0;
    std::vector<const CIntervalTree*> pending{this};
    while (!pending.empty()) {
        const CIntervalTree* node = pending.back();
        pending.pop_back();
        count += node->Intervals.size();
        for (const CIntervalTree* child : {node->Left, node->Right})
            if (child)
                pending.push_back(child);
    }
    return count;
}
