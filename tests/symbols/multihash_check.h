#pragma once
// The check the multi-maps of the symbol model share: a view answers for a key as the QMultiHash it
// stands in for (values newest first, count, contains, and a walk from constFind over the key's entries).
#include <QList>

#include <gtest/gtest.h>

template <typename View, typename Ref, typename Key>
void ExpectAnswersLikeMultiHash(const View& view, const Ref& ref, const Key& key, bool counts = true)
{
    EXPECT_EQ(view.values(key), ref.values(key));
    if (counts) {
        EXPECT_EQ(view.count(key), ref.count(key));
        EXPECT_EQ(view.contains(key), ref.contains(key));
    }
    QList<typename Ref::mapped_type> walked;
    for (auto it = view.constFind(key); it != view.constEnd() && it.key() == key; ++it)
        walked.append(it.value());
    EXPECT_EQ(walked, ref.values(key));
}
