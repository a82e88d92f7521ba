// The line maps' flat multi-map against the hash it replaced: the same entries per key, newest first,
// also when reads come between inserts (the inline expansion step reads while it adds call sites).
#include "symbols/flatmultimap.h"

#include "multihash_check.h"

#include <QMultiHash>

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(FlatMultiMap, AnswersLikeMultiHashAcrossInterleavedInsertsAndReads)
{
    std::mt19937 rng(7);
    for (int readEvery : {0, 1, 5, 300}) {
        SCOPED_TRACE(readEvery);
        CFlatMultiMap<unsigned, int> flat;
        QMultiHash<unsigned, int> ref;
        for (int i = 0; i < 2000; ++i) {
            const unsigned key = rng() % 97;
            flat.insert(key, i);
            ref.insert(key, i);
            if (readEvery && i % readEvery == 0) {
                ASSERT_EQ(flat.values(key), ref.values(key));
            }
        }
        ASSERT_EQ(flat.size(), ref.size());
        qsizetype keys = 0;
        for (auto it = flat.keyBegin(); it != flat.keyEnd(); ++it)
            ++keys;
        EXPECT_EQ(keys, ref.size());
        for (unsigned key = 0; key < 100; ++key)
            ExpectAnswersLikeMultiHash(flat, ref, key);
    }
}

TEST(FlatMultiMap, ClearEmpties)
{
    CFlatMultiMap<unsigned, int> flat;
    flat.insert(3, 1);
    flat.clear();
    EXPECT_TRUE(flat.isEmpty());
    EXPECT_FALSE(flat.contains(3));
    EXPECT_EQ(flat.constFind(3), flat.constEnd());
    flat.insert(3, 2);
    EXPECT_EQ(flat.values(3), QList<int>{2});
}

} // namespace
