/*
 * Tests a balanced tree of closed intervals ordered by their start, where intervals with the same
 * start share a node. Each node also keeps the largest end in its subtree, which lets a query skip
 * subtrees that end too early. The tests insert intervals, check the links, balance and largest
 * ends directly, and compare query results with expected lists or with a plain scan. Query results
 * are collected in a list that the caller must free.
 */
#include "foundation/itree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

namespace {

// Owns the nodes and frees them from the root down, so a test that stops early leaks nothing.
struct Tree
{
    ITREE t{};
    ~Tree() { ITREE_FreeNode(t.root); }
    std::vector<std::pair<I64, I64>> Query(I64 lo, I64 hi) const
    {
        ITREE_LIST list{};
        EXPECT_EQ(ITREE_FindOverlaps(t.root, lo, hi, &list), 0);
        std::vector<std::pair<I64, I64>> r;
        for (U64 i = 0; i < list.count; ++i)
            r.emplace_back(list.items[i].lo, list.items[i].hi);
        std::free(list.items);
        return r;
    }
};

// Checks balance factors, heights and maxHi; returns the height.
int CheckNode(const ITREE_NODE* n, I64* maxHi)
{
    // An empty subtree reports an end so low that it never wins the maximum in its parent.
    if (n == nullptr) {
        *maxHi = -9223372036854775807LL;
        return 0;
    }
    I64 l, r;
    const int hl = CheckNode(n->left, &l);
    const int hr = CheckNode(n->right, &r);
    // The balance is the right height minus the left one, compared with heights counted afresh
    // from the leaves up.
    EXPECT_EQ(n->balance, hr - hl);
    EXPECT_LE(std::abs(hr - hl), 1);
    if (n->left) {
        // Strictly less, because an equal start belongs in the same node.
        EXPECT_LT(n->left->item.lo, n->item.lo);
    }
    if (n->right) {
        EXPECT_GT(n->right->item.lo, n->item.lo);
    }
    *maxHi = std::max({l, r, n->item.hi});
    EXPECT_EQ(n->maxHi, *maxHi);
    return 1 + std::max(hl, hr);
}

} // namespace

TEST(IntervalTree, SameStartSharesOneNode)
{
    Tree t;
    ASSERT_EQ(ITREE_Insert(&t.t, 10, 20), 0);
    ASSERT_EQ(ITREE_Insert(&t.t, 10, 30), 0);
    ASSERT_EQ(ITREE_Insert(&t.t, 10, 15), 0);
    EXPECT_EQ(t.t.count, 3);
    const ITREE_NODE* root = t.t.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->left, nullptr);
    EXPECT_EQ(root->right, nullptr);
    // The node keeps its longest interval in item: [10,30] pushed [10,20] out into others, and the
    // shorter [10,15] went there directly.
    EXPECT_EQ(root->item.hi, 30);
    EXPECT_EQ(root->item.value, 1u);
    ASSERT_NE(root->others, nullptr);
    ASSERT_EQ(root->others->count, 2u);
    EXPECT_EQ(root->others->items[0].hi, 20);
    EXPECT_EQ(root->others->items[1].hi, 15);
    EXPECT_EQ(root->maxHi, 30);

    using V = std::vector<std::pair<I64, I64>>;
    // [10,15] ends before 18 and is left out; the node's own item comes before the others.
    EXPECT_EQ(t.Query(18, 18), (V{{10, 30}, {10, 20}}));
    EXPECT_EQ(t.Query(0, 10), (V{{10, 30}, {10, 20}, {10, 15}}));
    EXPECT_EQ(t.Query(31, 40), V{});
    EXPECT_EQ(ITREE_Insert(nullptr, 1, 2), -1);
}

TEST(IntervalTree, RotationsKeepBalance)
{
    // Each order of inserts needs a different rotation but must end in the same tree: 2 at the
    // root, height 2, and the largest end 3 + 5 = 8.
    const struct
    {
        std::vector<I64> starts;
        I64 root;
    } cases[] = {
        {{1, 2, 3}, 2}, // right-right: one left rotation
        {{3, 2, 1}, 2}, // left-left
        {{1, 3, 2}, 2}, // right-left
        {{3, 1, 2}, 2}, // left-right
    };
    for (const auto& c : cases) {
        Tree t;
        for (I64 s : c.starts)
            ASSERT_EQ(ITREE_Insert(&t.t, s, s + 5), 0);
        ASSERT_NE(t.t.root, nullptr);
        EXPECT_EQ(t.t.root->item.lo, c.root);
        EXPECT_EQ(t.t.root->balance, 0);
        EXPECT_EQ(t.t.root->maxHi, 8);
        I64 m;
        EXPECT_EQ(CheckNode(t.t.root, &m), 2);
    }
}

TEST(IntervalTree, QueriesMatchAPlainScan)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> start(0, 500), len(0, 40);
    Tree t;
    std::vector<std::pair<I64, I64>> all;
    for (int i = 0; i < 1500; ++i) {
        // A length of 0 is possible, so intervals of a single point are covered too.
        const I64 lo = start(rng), hi = lo + len(rng);
        ASSERT_EQ(ITREE_Insert(&t.t, lo, hi), 0);
        all.emplace_back(lo, hi);
    }
    EXPECT_EQ(t.t.count, 1500);
    I64 m;
    const int height = CheckNode(t.t.root, &m);
    // A tree balanced this way needs at least 609 nodes to reach height 13, and there are at most
    // 501 starts, so the bound leaves some room.
    EXPECT_LE(height, 13); // ~500 distinct starts

    for (int q = 0; q < 300; ++q) {
        const I64 lo = start(rng), hi = lo + len(rng) / 4;
        auto got = t.Query(lo, hi);
        // Checked before sorting: the query itself has to return ascending starts.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.first < b.first; }));
        std::vector<std::pair<I64, I64>> want;
        for (auto& iv : all)
            if (iv.second >= lo && iv.first <= hi)
                want.push_back(iv);
        // Intervals with equal starts come back in node order, not in insertion order, so both
        // sides are sorted before the comparison.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want) << "query " << lo << ".." << hi;
    }
}

TEST(IntervalTree, IntervalEndingAtTheQueryIsFoundInEverySubtree)
{
    // [0,10] ends up in the left subtree of [20,..]; a query at its very end must still find it.
    Tree t;
    for (auto [lo, hi] : {std::pair<I64, I64>{20, 25}, {0, 10}, {30, 35}})
        ASSERT_EQ(ITREE_Insert(&t.t, lo, hi), 0);
    ASSERT_EQ(t.t.root->item.lo, 20);
    using V = std::vector<std::pair<I64, I64>>;
    // The left subtree's largest end equals the start of the query, so skipping it is right only
    // when that end is strictly smaller.
    EXPECT_EQ(t.Query(10, 10), (V{{0, 10}}));
    EXPECT_EQ(t.Query(10, 20), (V{{0, 10}, {20, 25}}));
    EXPECT_EQ(t.Query(35, 36), (V{{30, 35}}));
}

TEST(IntervalTree, QueryBeforeEveryIntervalLeavesTheListAlone)
{
    Tree t;
    ITREE_Insert(&t.t, 100, 200);
    ITREE_Insert(&t.t, 150, 160);
    ITREE_LIST list{};
    // The query ends at 99, one before the first start, and without a hit the list is not even
    // allocated.
    EXPECT_EQ(ITREE_FindOverlaps(t.t.root, 0, 99, &list), 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(ITREE_FindOverlaps(nullptr, 0, 99, &list), 0);
    // A null list is accepted and reported as success, even though both intervals overlap.
    EXPECT_EQ(ITREE_FindOverlaps(t.t.root, 0, 999, nullptr), 0);
    EXPECT_EQ(ITREE_FreeNode(nullptr), -1);
}

TEST(IntervalTree, ListInsertKeepsASpareSlot)
{
    ITREE_LIST list{};
    const ITREE_ITEM a{1, 2, 0}, b{3, 4, 0}, c{5, 6, 0};
    EXPECT_EQ(ITREE_ListInsert(&list, &a, 0), 0);
    EXPECT_EQ(list.capacity, 4u);
    EXPECT_EQ(ITREE_ListInsert(&list, &c, 1), 0);
    // Inserting at index 1 moves c up and gives the order a, b, c.
    EXPECT_EQ(ITREE_ListInsert(&list, &b, 1), 0);
    EXPECT_EQ(list.capacity, 4u);
    // count + 1 reaches the capacity: grows first. The item lies in the list itself; the index is past the end.
    EXPECT_EQ(ITREE_ListInsert(&list, &list.items[0], 99), 0);
    // Growing may move the storage that the source pointer refers to, so the item must survive
    // that; the last start below, 1, shows that a was copied intact and appended.
    EXPECT_EQ(list.capacity, 8u);
    const I64 los[] = {1, 3, 5, 1};
    ASSERT_EQ(list.count, 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.items[i].lo, los[i]);
    EXPECT_EQ(ITREE_ListInsert(nullptr, &a, 0), -1);
    std::free(list.items);
}
