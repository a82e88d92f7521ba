#pragma once
// A centred interval tree over closed address intervals, each carrying a 64-bit payload (a symbol handle).
// Built once per loaded program from every function and inline expansion; queried with one address many
// times per halt, step and disassembly line. It has no lock of its own: the symbol model builds, replaces
// and queries it under SymModelLock.
#include "foundation/types.h"

#include <cstddef>
#include <vector>

struct CInterval
{
    U64 Start = 0; // first address covered
    U64 Stop = 0;  // last address covered (inclusive)
    U64 Value = 0; // payload

    bool operator==(const CInterval& o) const { return Start == o.Start && Stop == o.Stop && Value == o.Value; }
};

class CIntervalTree
{
public:
    static constexpr int MaxBucket = 512;

    // An empty leaf.
    CIntervalTree() noexcept = default;
    // Builds the tree from the intervals, which it reorders (they stay the same intervals: a caller that
    // keeps them needs no copy). depth: levels allowed (1: a single leaf); minBucket: fewer intervals stay
    // one sorted array.
    explicit CIntervalTree(std::vector<CInterval>& intervals, int depth = 16, int minBucket = 64);
    explicit CIntervalTree(std::vector<CInterval>&& intervals, int depth = 16, int minBucket = 64);
    CIntervalTree(const CIntervalTree& other);
    CIntervalTree(CIntervalTree&& other) noexcept;
    CIntervalTree& operator=(const CIntervalTree& other);
    CIntervalTree& operator=(CIntervalTree&& other) noexcept;
    ~CIntervalTree();

    // Appends every stored interval with Stop >= start and Start <= stop: the node's own matches in Start
    // order, then the left subtree's, then the right subtree's. An enclosing interval therefore comes before
    // the intervals nested in it; equal intervals come in ascending Value.
    void FindOverlapping(U64 start, U64 stop, std::vector<CInterval>& result) const;

    const std::vector<CInterval>& GetIntervals() const { return Intervals; }
    const CIntervalTree* GetLeft() const { return Left; }
    const CIntervalTree* GetRight() const { return Right; }
    U64 GetCenter() const { return Center; }
    // Number of stored intervals in the whole subtree.
    size_t Count() const;

private:
    // Builds this node from a, sorted, which it reorders. wrapped: some interval ends before it starts.
    // scratch: a buffer the nodes share.
    void _Build(CInterval* a, size_t n, int depth, int minBucket, bool wrapped, std::vector<CInterval>& scratch);
    void _ReleaseChildren() noexcept;

    std::vector<CInterval> Intervals; // sorted by Start
    CIntervalTree* Left = nullptr;    // intervals with Stop < Center
    CIntervalTree* Right = nullptr;   // intervals with Start > Center
    U64 Center = 0;                   // meaningful only with a child
};
