// The line mapping's two sorted directions against the hashes they replaced: the same entries per key,
// newest first, also when reads come between inserts (the inline expansion step reads while it adds call
// sites), when keys repeat with the same or other values, and when records belong to the line direction only.
#include "symbols/srclinemap.h"

#include <QMultiHash>

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(SrcLineMap, AnswersLikeMultiHashesAcrossInterleavedInsertsAndReads)
{
    std::mt19937 rng(7);
    for (int readEvery : {0, 1, 5, 300}) {
        SCOPED_TRACE(readEvery);
        CSrcLineMap map;
        const CSrcLineMap::ByAddr byAddr(map);
        const CSrcLineMap::ByLine byLine(map);
        QMultiHash<U32, CSrcLoc> refAddr;
        QMultiHash<CSrcLineKey, CSrcLocAddr> refLine;
        for (int i = 0; i < 2000; ++i) {
            const U32 addr = 0x100 + 2 * (rng() % 97);
            const CSrcLoc loc(1 + rng() % 3, 1 + rng() % 40, rng() % 4);
            // Some records belong to the line direction only.
            if (rng() % 4 == 0) {
                map.InsertLineOnly(addr, loc);
            } else {
                map.Insert(addr, loc);
                refAddr.insert(addr, loc);
            }
            refLine.insert(CSrcLineKey{loc.FileIndex, loc.Line}, CSrcLocAddr{loc, addr});
            if (readEvery && i % readEvery == 0) {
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
        for (U32 addr = 0xFE; addr < 0x100 + 2 * 98; ++addr) {
            EXPECT_EQ(byAddr.values(addr), refAddr.values(addr));
            EXPECT_EQ(byAddr.count(addr), refAddr.count(addr));
            EXPECT_EQ(byAddr.contains(addr), refAddr.contains(addr));
            QList<CSrcLoc> walked;
            for (auto it = byAddr.constFind(addr); it != byAddr.constEnd() && it.key() == addr; ++it)
                walked.append(*it);
            EXPECT_EQ(walked, refAddr.values(addr));
        }
        for (U32 file = 0; file <= 4; ++file)
            for (U32 line = 0; line <= 41; ++line) {
                const CSrcLineKey key{file, line};
                EXPECT_EQ(byLine.values(key), refLine.values(key));
                QList<CSrcLocAddr> walked;
                for (auto it = byLine.constFind(key); it != byLine.constEnd() && it.key() == key; ++it)
                    walked.append(it.value());
                EXPECT_EQ(walked, refLine.values(key));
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
