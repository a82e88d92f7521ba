// The centred interval tree: its shape at the bucket and depth limits, queries at the edges of intervals
// and at a node's centre, the order of nested results, and copies that own their subtrees.
#include "symbols/functree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

std::vector<CInterval> Query(const CIntervalTree& tree, U64 start, U64 stop)
{
    std::vector<CInterval> out;
    tree.FindOverlapping(start, stop, out);
    return out;
}

std::vector<U64> Values(const std::vector<CInterval>& v)
{
    std::vector<U64> out;
    for (const CInterval& i : v)
        out.push_back(i.Value);
    return out;
}

std::multiset<std::tuple<U64, U64, U64>> AsSet(const std::vector<CInterval>& v)
{
    std::multiset<std::tuple<U64, U64, U64>> s;
    for (const CInterval& i : v)
        s.insert({i.Start, i.Stop, i.Value});
    return s;
}

std::vector<CInterval> BruteForce(const std::vector<CInterval>& all, U64 start, U64 stop)
{
    std::vector<CInterval> out;
    for (const CInterval& i : all)
        if (i.Stop >= start && i.Start <= stop)
            out.push_back(i);
    return out;
}

// The structural rules of every node; returns the depth of the subtree.
int CheckInvariants(const CIntervalTree& node, U64 low = 0, U64 high = ~0ull)
{
    const auto& own = node.GetIntervals();
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end(),
                               [](const CInterval& a, const CInterval& b) { return a.Start < b.Start; }));
    for (const CInterval& i : own) {
        EXPECT_GE(i.Stop, low);
        EXPECT_LE(i.Start, high);
    }
    if (!node.GetLeft() && !node.GetRight())
        return 1;
    const U64 c = node.GetCenter();
    for (const CInterval& i : own) {
        EXPECT_LE(i.Start, c);
        EXPECT_GE(i.Stop, c);
    }
    int depth = 0;
    if (const CIntervalTree* l = node.GetLeft()) {
        std::vector<CInterval> all;
        l->FindOverlapping(0, ~0ull, all);
        for (const CInterval& i : all)
            EXPECT_LT(i.Stop, c);
        depth = std::max(depth, CheckInvariants(*l, low, c));
    }
    if (const CIntervalTree* r = node.GetRight()) {
        std::vector<CInterval> all;
        r->FindOverlapping(0, ~0ull, all);
        for (const CInterval& i : all)
            EXPECT_GT(i.Start, c);
        depth = std::max(depth, CheckInvariants(*r, c, high));
    }
    return depth + 1;
}

// n disjoint intervals [10 i, 10 i + 5], value i, in a shuffled order.
std::vector<CInterval> Disjoint(int n)
{
    std::vector<CInterval> v;
    for (int i = 0; i < n; ++i)
        v.push_back({U64(10 * i), U64(10 * i + 5), U64(i)});
    std::mt19937 rng(7);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

} // namespace

TEST(FuncTree, EmptyTreeFindsNothing)
{
    CIntervalTree defaulted;
    CIntervalTree built(std::vector<CInterval>{}, 16, 64);
    for (const CIntervalTree* t : {&defaulted, &built}) {
        EXPECT_TRUE(Query(*t, 0, ~0ull).empty());
        EXPECT_EQ(t->GetLeft(), nullptr);
        EXPECT_EQ(t->GetRight(), nullptr);
        EXPECT_EQ(t->Count(), 0u);
    }
    // A zero minimum bucket must not make an empty node split.
    CIntervalTree zeroBucket(std::vector<CInterval>{}, 16, 0);
    EXPECT_TRUE(Query(zeroBucket, 0, 100).empty());
}

TEST(FuncTree, BucketAndDepthLimitsDecideTheSplit)
{
    struct Case
    {
        int count, depth, minBucket;
        bool split;
    } cases[] = {
        {63, 16, 64, false},                           // below the minimum bucket: one sorted leaf
        {64, 16, 64, true},                            // at the minimum bucket: splits around the median start
        {600, 1, 64, false},                           // depth 1: always a leaf
        {511, 16, 1000, false}, {512, 16, 1000, true}, // the fixed maximum bucket forces a split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " intervals, depth " << c.depth << ", bucket " << c.minBucket);
        CIntervalTree t(Disjoint(c.count), c.depth, c.minBucket);
        EXPECT_EQ(t.GetLeft() != nullptr || t.GetRight() != nullptr, c.split);
        EXPECT_EQ(t.Count(), size_t(c.count));
        if (c.split)
            EXPECT_EQ(t.GetCenter(), U64(10 * (c.count / 2))); // median start
        else
            EXPECT_EQ(t.GetIntervals().size(), size_t(c.count));
        CheckInvariants(t);
    }
}

TEST(FuncTree, DepthBoundsTheLevels)
{
    // Enough disjoint intervals to split far deeper than allowed.
    for (int depth : {2, 3, 16}) {
        CIntervalTree t(Disjoint(20000), depth, 2);
        EXPECT_LE(CheckInvariants(t), depth);
        EXPECT_EQ(t.Count(), 20000u);
    }
}

TEST(FuncTree, IntervalsTouchingTheCentreStayInTheNode)
{
    // 64 intervals: the median start is 320.
    std::vector<CInterval> v = Disjoint(64);
    v[0] = {300, 320, 1000}; // Stop equals the centre
    v[1] = {320, 400, 1001}; // Start equals the centre (also the median start)
    CIntervalTree t(v, 16, 64);
    ASSERT_EQ(t.GetCenter(), 320u);
    std::set<U64> own;
    for (const CInterval& i : t.GetIntervals())
        own.insert(i.Value);
    EXPECT_TRUE(own.count(1000));
    EXPECT_TRUE(own.count(1001));
    CheckInvariants(t);
}

TEST(FuncTree, QueriesAtTheEdgesAgreeWithBruteForce)
{
    // Random intervals, many nested and sharing ends; every start, stop and their neighbours asked.
    std::mt19937 rng(12345);
    std::vector<CInterval> all;
    for (U64 i = 0; i < 3000; ++i) {
        const U64 start = rng() % 50000;
        const U64 len = (i % 7 == 0) ? rng() % 20000 : rng() % 200;
        all.push_back({start, start + len, i});
    }
    all.push_back({0, 0, 90000});                         // at address 0
    all.push_back({0xFFFFFFF0ull, 0xFFFFFFFEull, 90001}); // at the top of the 32-bit space
    CIntervalTree t(all, 16, 64);
    CheckInvariants(t);
    EXPECT_EQ(t.Count(), all.size());

    std::set<U64> probes = {0, 1, 0xFFFFFFEFull, 0xFFFFFFFEull, 0xFFFFFFFFull, ~0ull};
    for (const CInterval& i : all) {
        for (U64 a : {i.Start, i.Stop, i.Stop + 1})
            probes.insert(a);
        if (i.Start)
            probes.insert(i.Start - 1);
    }
    for (U64 a : probes) {
        const auto got = Query(t, a, a);
        ASSERT_EQ(AsSet(got), AsSet(BruteForce(all, a, a))) << "address " << a;
        // An interval that strictly encloses another with a later start comes first.
        for (size_t x = 0; x < got.size(); ++x)
            for (size_t y = x + 1; y < got.size(); ++y)
                ASSERT_FALSE(got[y].Start < got[x].Start && got[y].Stop >= got[x].Stop)
                    << "address " << a << ": " << got[y].Value << " listed after " << got[x].Value;
    }
    // Ranges that are not a single address.
    for (auto [s, e] : {std::pair<U64, U64>{100, 5000}, {49990, 80000}, {0, ~0ull}, {7, 7}})
        EXPECT_EQ(AsSet(Query(t, s, e)), AsSet(BruteForce(all, s, e)));
}

TEST(FuncTree, IntervalEndingBeforeItsStartStaysLeftOfTheCentre)
{
    // 64 intervals: the median start is 320. One starts right of the centre and ends left of it: the
    // left subtree holds every interval that ends before the centre.
    std::vector<CInterval> v = Disjoint(64);
    v.push_back({500, 100, 777});
    const std::vector<CInterval> given = v;
    CIntervalTree t(v, 16, 8);
    EXPECT_EQ(AsSet(v), AsSet(given)); // reordered, every interval kept
    ASSERT_EQ(t.GetCenter(), 320u);
    ASSERT_TRUE(t.GetLeft() && t.GetRight());
    std::vector<CInterval> left, right;
    t.GetLeft()->FindOverlapping(0, ~0ull, left);
    t.GetRight()->FindOverlapping(0, ~0ull, right);
    EXPECT_EQ(AsSet(left).count({500, 100, 777}), 1u);
    EXPECT_EQ(left.size() + right.size() + t.GetIntervals().size(), v.size());
    for (auto [s, e] : {std::pair<U64, U64>{0, ~0ull}, {50, 120}, {90, 600}})
        EXPECT_EQ(AsSet(Query(t, s, e)), AsSet(BruteForce(v, s, e))) << s << ".." << e;
}

TEST(FuncTree, QueryAtTheCentreSearchesBothSubtrees)
{
    std::vector<CInterval> v = Disjoint(64);
    v.push_back({100, 320, 500}); // ends at the centre
    v.push_back({320, 321, 501}); // starts at the centre
    CIntervalTree t(v, 16, 64);
    const U64 c = t.GetCenter();
    ASSERT_TRUE(t.GetLeft() && t.GetRight());
    EXPECT_EQ(AsSet(Query(t, c, c)), AsSet(BruteForce(v, c, c)));
    EXPECT_EQ(AsSet(Query(t, c - 5, c + 5)), AsSet(BruteForce(v, c - 5, c + 5)));
}

TEST(FuncTree, DeepNestingComesOutermostFirst)
{
    // 2000 intervals nested in one another (value 0 outermost), plus unrelated ones, in a shuffled order.
    std::vector<CInterval> v;
    for (U64 i = 0; i < 2000; ++i)
        v.push_back({100000 - 1999 + i, 100000 + 1999 - i, i});
    for (U64 i = 0; i < 500; ++i)
        v.push_back({200000 + 10 * i, 200000 + 10 * i + 3, 10000 + i});
    std::shuffle(v.begin(), v.end(), std::mt19937(3));
    CIntervalTree t(v, 16, 64);
    CheckInvariants(t);
    const auto got = Query(t, 100000, 100000);
    ASSERT_EQ(got.size(), 2000u);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k].Value, k) << "position " << k;
    // One past the outermost: nothing.
    EXPECT_TRUE(Query(t, 100000 + 2000, 100000 + 2000).empty());
}

TEST(FuncTree, EqualStartsListTheLongerFirst)
{
    // A function and an inline expansion at its very start (the function given last); two expansions of
    // the same range come in payload order.
    std::vector<CInterval> v = {{0x1000, 0x1010, 7}, {0x1000, 0x1010, 3}, {0x1000, 0x10FE, 9}};
    CIntervalTree t(v, 16, 64);
    EXPECT_EQ(Values(Query(t, 0x1004, 0x1004)), (std::vector<U64>{9, 3, 7}));
}

TEST(FuncTree, TwoByteFunctionCoversOneAddress)
{
    // A function of byte count 2 at 0x2000: Stop = Start.
    CIntervalTree t(std::vector<CInterval>{{0x2000, 0x2000, 9}});
    EXPECT_EQ(Values(Query(t, 0x2000, 0x2000)), std::vector<U64>{9});
    EXPECT_TRUE(Query(t, 0x2001, 0x2001).empty());
    EXPECT_TRUE(Query(t, 0x1FFF, 0x1FFF).empty());
}

TEST(FuncTree, CopiesOwnTheirSubtrees)
{
    std::vector<CInterval> v = Disjoint(1000);
    auto original = std::make_unique<CIntervalTree>(v, 16, 8);
    ASSERT_TRUE(original->GetLeft() && original->GetRight());
    CIntervalTree copy(*original);
    CIntervalTree assigned(Disjoint(5), 16, 64);
    assigned = *original;
    original.reset(); // the copies must not share its nodes
    for (const CIntervalTree* t : {&copy, &assigned}) {
        CheckInvariants(*t);
        EXPECT_EQ(t->Count(), 1000u);
        for (U64 a : {0ull, 5ull, 6ull, 5000ull, 9995ull})
            EXPECT_EQ(AsSet(Query(*t, a, a)), AsSet(BruteForce(v, a, a))) << a;
    }
}

TEST(FuncTree, AssigningReplacesEverySubtree)
{
    CIntervalTree big(Disjoint(1000), 16, 8);

    CIntervalTree target = big;
    target = CIntervalTree(); // empty: one node, no children, no intervals
    EXPECT_EQ(target.GetLeft(), nullptr);
    EXPECT_EQ(target.GetRight(), nullptr);
    EXPECT_TRUE(target.GetIntervals().empty());
    EXPECT_TRUE(Query(target, 0, ~0ull).empty());

    // A smaller tree of another shape replaces every node of the target.
    std::vector<CInterval> leftOnly = {{0, 100, 1}, {50, 60, 2}, {100, 200, 3}};
    for (int i = 0; i < 64; ++i)
        leftOnly.push_back({U64(i), U64(i), U64(10 + i)});
    CIntervalTree small(leftOnly, 16, 4);
    target = big;
    const CIntervalTree& constSmall = small;
    target = constSmall;
    EXPECT_EQ(target.GetCenter(), small.GetCenter());
    EXPECT_EQ(target.GetRight() != nullptr, small.GetRight() != nullptr);
    EXPECT_EQ(target.Count(), small.Count());

    // Self-assignment and assignment from one's own subtree keep a sound tree.
    const CIntervalTree& self = target;
    target = self;
    EXPECT_EQ(target.Count(), small.Count());
    CIntervalTree parent = big;
    const CIntervalTree left = *big.GetLeft();
    parent = *parent.GetLeft();
    EXPECT_EQ(parent.Count(), left.Count());
    CheckInvariants(parent);
}
