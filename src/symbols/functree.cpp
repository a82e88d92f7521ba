#include "symbols/functree.h"

#include <algorithm>
#include <utility>

namespace {

// By Start; among equal starts the longer interval first, so that an enclosing range precedes the ranges
// nested in it; equal ranges by payload (for symbol handles: debug information order, outer entry first).
void SortByStart(std::vector<CInterval>& a)
{
    std::sort(a.begin(), a.end(), [](const CInterval& x, const CInterval& y) {
        if (x.Start != y.Start)
            return x.Start < y.Start;
        return x.Stop != y.Stop ? x.Stop > y.Stop : x.Value < y.Value;
    });
}

} // namespace

CIntervalTree::CIntervalTree(std::vector<CInterval> intervals, int depth, int minBucket, U64 leftExtent,
                             U64 rightExtent)
{
    _Build(intervals, depth, minBucket, leftExtent, rightExtent);
}

void CIntervalTree::_Build(std::vector<CInterval>& a, int depth, int minBucket, U64 leftExtent, U64 rightExtent)
{
    --depth;
    const size_t n = a.size();
    if (n == 0 || depth <= 0 || (n < size_t(std::max(minBucket, 0)) && n < size_t(MaxBucket))) {
        SortByStart(a);
        Intervals = std::move(a);
        return;
    }
    U64 low = leftExtent, high = rightExtent;
    if (leftExtent == 0 && rightExtent == 0) {
        SortByStart(a);
        low = a.front().Start;
        high = 0;
        for (const CInterval& iv : a)
            high = std::max(high, iv.Stop);
    }
    Center = a[n / 2].Start;

    std::vector<CInterval> left, right;
    Intervals.reserve(n / 2);
    for (const CInterval& iv : a) {
        if (iv.Stop < Center)
            left.push_back(iv);
        else if (iv.Start > Center)
            right.push_back(iv);
        else
            Intervals.push_back(iv);
    }
    Intervals.shrink_to_fit();
    a.clear();
    a.shrink_to_fit();
    if (!left.empty())
        Left = new CIntervalTree(std::move(left), depth, minBucket, low, Center);
    if (!right.empty())
        Right = new CIntervalTree(std::move(right), depth, minBucket, Center, high);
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
    return Intervals.size() + (Left ? Left->Count() : 0) + (Right ? Right->Count() : 0);
}
