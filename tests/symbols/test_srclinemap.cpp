// The line mapping's two sorted directions against the hashes they replaced: the same entries per key,
// newest first, also when reads come between inserts (the inline expansion step reads while it adds call
// sites), when keys repeat with the same or other values, when records belong to the line direction only,
// and when the records are written into a block a loader gives.
#include "symbols/srclinemap.h"

#include "multihash_check.h"

#include <QMultiHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

TEST(SrcLineMap, AnswersLikeMultiHashesAcrossInterleavedInsertsAndReads)
{
    // File indexes are path hashes, spread over all 32 bits; addresses may lie far apart.
    struct Case
    {
        int readEvery;
        U32 addrStep, fileStep;
    };
    const Case cases[] = {
        {0, 2, 1}, {1, 2, 1}, {5, 2, 1}, {300, 2, 1}, {0, 0x01000000, 0x9E3779B1u}, {7, 0x00F00002, 0x7FEB352Du}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readEvery << " " << c.addrStep << " " << c.fileStep);
        const auto addrAt = [&](U32 k) { return 0x100 + c.addrStep * k; };
        CSrcLineMap map;
        const CSrcLineMap::ByAddr byAddr(map);
        const CSrcLineMap::ByLine byLine(map);
        QMultiHash<U32, CSrcLoc> refAddr;
        QMultiHash<CSrcLineKey, CSrcLocAddr> refLine;
        for (int i = 0; i < 2000; ++i) {
            const U32 addr = addrAt(rng() % 97);
            const CSrcLoc loc(c.fileStep * (1 + rng() % 3), 1 + rng() % 40, rng() % 4);
            // Some records belong to the line direction only.
            if (rng() % 4 == 0) {
                map.InsertLineOnly(addr, loc);
            } else {
                map.Insert(addr, loc);
                refAddr.insert(addr, loc);
            }
            refLine.insert(CSrcLineKey{loc.FileIndex, loc.Line}, CSrcLocAddr{loc, addr});
            if (c.readEvery && i % c.readEvery == 0) {
                ASSERT_EQ(byAddr.values(addr), refAddr.values(addr));
                ASSERT_EQ(byLine.values({loc.FileIndex, loc.Line}), refLine.values({loc.FileIndex, loc.Line}));
            }
        }
        ASSERT_EQ(byAddr.size(), refAddr.size());
        qsizetype keys = 0;
        CSrcLineKey prev;
        for (auto it = byLine.keyBegin(); it != byLine.keyEnd(); ++it, ++keys) {
            EXPECT_FALSE(CSrcLineKeyLess()(*it, prev));
            prev = *it;
        }
        EXPECT_EQ(keys, refLine.size());
        for (U32 k = 0; k <= 98; ++k) {
            for (const U32 addr : {addrAt(k), addrAt(k) - 2})
                ExpectAnswersLikeMultiHash(byAddr, refAddr, addr);
        }
        for (U32 file = 0; file <= 4; ++file)
            for (U32 line = 0; line <= 41; ++line) {
                ExpectAnswersLikeMultiHash(byLine, refLine, CSrcLineKey{c.fileStep * file, line}, false);
            }
    }
}

// A loader writes the records over the rows it has read; the map keeps that block, or, when the records
// outgrew it, their own copy and leaves the block to its owner.
TEST(SrcLineMap, KeepsTheBlockItWroteIntoOrItsOwnCopy)
{
    for (const size_t blockRecords : {size_t(8), size_t(3)}) {
        SCOPED_TRACE(blockRecords);
        void* block = std::malloc(blockRecords * CSrcLineMap::RecordBytes);
        ASSERT_TRUE(block);
        CSrcLineMap map;
        const CSrcLineMap::ByAddr byAddr(map);
        const CSrcLineMap::ByLine byLine(map);
        map.WriteInto(block, blockRecords * CSrcLineMap::RecordBytes);
        for (U32 i = 0; i < 5; ++i)
            map.Insert(0x200 - 2 * i, CSrcLoc(3, 10 + i, i));
        map.InsertLineOnly(0x200, CSrcLoc(3, 9));
        const bool kept = map.KeepBlock(block);
        EXPECT_EQ(kept, blockRecords >= 6);
        if (!kept)
            std::free(block);
        map.Insert(0x100, CSrcLoc(4, 1)); // grows the kept block with realloc, or the map's own
        EXPECT_EQ(byAddr.size(), 6);
        EXPECT_EQ(byAddr.values(0x200), QList<CSrcLoc>{CSrcLoc(3, 10)});
        EXPECT_EQ(byAddr.values(0x1F8), QList<CSrcLoc>{CSrcLoc(3, 14, 4)});
        EXPECT_EQ(byAddr.values(0x100), QList<CSrcLoc>{CSrcLoc(4, 1)});
        EXPECT_EQ(byLine.values({3, 9}), (QList<CSrcLocAddr>{CSrcLocAddr{CSrcLoc(3, 9), 0x200}}));
        EXPECT_EQ(byAddr.constBegin().key(), 0x100u);
    }
}

// The bucket sort behind both directions and the line addresses: many buckets, keys repeating or spread
// over all 32 bits, items ascending or descending within a key, against std::sort.
TEST(SrcLineMap, SortsInBucketsLikeStdSort)
{
    std::mt19937 rng(11);
    for (const size_t count : {size_t(0), size_t(1), size_t(3), size_t(70000)}) {
        for (const U32 range : {U32(50), U32(0xFFFFFFFFu)}) {
            SCOPED_TRACE(testing::Message() << count << " " << range);
            std::vector<U32> keys(count);
            for (U32& k : keys)
                k = range == 0xFFFFFFFFu ? U32(rng()) : U32(0x08000000 + rng() % range);
            std::vector<U32> items(count);
            for (size_t i = 0; i < count; ++i)
                items[i] = U32(i);
            std::shuffle(items.begin(), items.end(), rng);
            const auto low = count ? *std::min_element(keys.begin(), keys.end()) : 0u;
            const auto high = count ? *std::max_element(keys.begin(), keys.end()) : 0u;
            const int shift = CSrcLineMap::AddrBucketShift(low, high, count * 64); // many buckets
            const auto bucketOf = [&](U32 x) { return size_t(U64(keys[x] - low) >> shift); };
            const auto keyOf = [&](U32 x) { return keys[x]; };
            const size_t buckets = size_t(U64(high - low) >> shift) + 1;

            std::vector<U32> newest = items, oldest = items;
            CSrcLineMap::SortInBuckets<true>(newest.data(), count, buckets, bucketOf, keyOf);
            CSrcLineMap::SortInBuckets<false>(oldest.data(), count, buckets, bucketOf, keyOf);
            std::vector<U32> refNewest = items, refOldest = items;
            std::sort(refNewest.begin(), refNewest.end(),
                      [&](U32 a, U32 b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a > b; });
            std::sort(refOldest.begin(), refOldest.end(),
                      [&](U32 a, U32 b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
            EXPECT_EQ(newest, refNewest);
            EXPECT_EQ(oldest, refOldest);
        }
    }
}

TEST(SrcLineMap, ClearEmpties)
{
    CSrcLineMap map;
    const CSrcLineMap::ByAddr byAddr(map);
    const CSrcLineMap::ByLine byLine(map);
    map.InsertLineOnly(3, CSrcLoc(1, 5));
    map.Insert(3, CSrcLoc(1, 1));
    EXPECT_TRUE(byAddr.contains(3));
    EXPECT_EQ(byAddr.size(), 1);
    map.Clear();
    EXPECT_TRUE(byLine.isEmpty());
    EXPECT_TRUE(byAddr.isEmpty());
    EXPECT_FALSE(byAddr.contains(3));
    EXPECT_EQ(byAddr.constFind(3), byAddr.constEnd());
    map.Insert(3, CSrcLoc(1, 2)); // the first record again, no longer of the line direction only
    EXPECT_EQ(byAddr.values(3), QList<CSrcLoc>{CSrcLoc(1, 2)});
}

} // namespace
