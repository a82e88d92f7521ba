// The curve store (run compaction, statistics, look-ups), label layout and the sampling records.
#include "gui/graphs/graphdata.h"
#include "gui/graphs/hssbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct SAMPLE
{
    U64 t;
    double v;
};

// Reads the curve back through its indexes, pairing times[i] with values[i], so a test can check
// what was kept rather than what was fed in.
std::vector<SAMPLE> Stored(const GRAPH_DATA& d)
{
    std::vector<SAMPLE> out;
    for (size_t i = 0; i < d.Count(); ++i)
        out.push_back({d.times[i], d.values[i]});
    return out;
}

} // namespace

TEST(GraphData, CompactsRunsAndKeepsStatistics)
{
    // The samples fed in, those the curve should still hold, and two statistics. A run of equal
    // values keeps only its ends: in the second case the third 5 moves the stored end from 20 to
    // 30, while timeLast stays 20. In the first case the 7 at 40 takes the place of the run's end,
    // leaving two samples. The first sample has no predecessor and counts as no change, so 1, 2, 1
    // gives 2.
    struct CASE
    {
        const char* name;
        std::vector<SAMPLE> in;
        std::vector<SAMPLE> stored;
        U64 changes;
        U64 timeLast;
    } cases[] = {
        {"run then change", {{10, 5}, {20, 5}, {30, 5}, {40, 7}}, {{10, 5}, {40, 7}}, 1, 40},
        {"run keeps latest time", {{10, 5}, {20, 5}, {30, 5}}, {{10, 5}, {30, 5}}, 0, 20},
        {"zero then value", {{10, 0.0}, {20, 3}}, {{10, 0}, {20, 3}}, 1, 20},
        {"changes every time", {{1, 1}, {2, 2}, {3, 1}}, {{1, 1}, {2, 2}, {3, 1}}, 2, 3},
    };
    for (const CASE& c : cases) {
        GRAPH_DATA d;
        for (const SAMPLE& s : c.in)
            EXPECT_TRUE(d.AddSample(s.t, s.v)) << c.name;
        const auto stored = Stored(d);
        // The sizes must match before the loop, which indexes c.stored by the count actually
        // stored.
        ASSERT_EQ(stored.size(), c.stored.size()) << c.name;
        for (size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].t, c.stored[i].t) << c.name << " " << i;
            EXPECT_EQ(stored[i].v, c.stored[i].v) << c.name << " " << i;
        }
        EXPECT_EQ(d.changeCount, c.changes) << c.name;
        EXPECT_EQ(d.timeLast, c.timeLast) << c.name;
    }
    // The newest value counts in valueMax at once but not yet in the average, as it has been held
    // for no time: 5 held for 30 of 40 gives 3.75.
    GRAPH_DATA d;
    d.AddSample(10, 5);
    d.AddSample(40, 7);
    EXPECT_EQ(d.valueMin, 5);
    EXPECT_EQ(d.valueMax, 7);
    EXPECT_EQ(d.timeFirst, 10u);
    // Time-weighted mean over [0, 40]: 0 until 10, 5 until 40 ... as the held value before the newest.
    EXPECT_DOUBLE_EQ(d.average, 5.0 * 30 / 40);
}

// An equal time is refused just like an earlier one, and a refused sample leaves the count and the
// stored value as they were.
TEST(GraphData, RefusesTimesNotAfterTheNewest)
{
    GRAPH_DATA d;
    ASSERT_TRUE(d.AddSample(10, 5));
    EXPECT_FALSE(d.AddSample(10, 6));
    EXPECT_FALSE(d.AddSample(5, 6));
    EXPECT_EQ(d.Count(), 1u);
    EXPECT_EQ(d.values[0], 5);
}

TEST(GraphData, ChangeExtremesOfRepeatedValue)
{
    GRAPH_DATA d;
    d.AddSample(1, 4);
    d.AddSample(2, 4);
    // The only change is 4 - 4 = 0. Counting the first sample as a step up from 0 would make
    // changeMax 4.
    EXPECT_EQ(d.changeMin, 0);
    EXPECT_EQ(d.changeMax, 0);
}

TEST(GraphData, LookUpsAndPeaks)
{
    GRAPH_DATA d;
    EXPECT_EQ(d.GetValueAt(5), 0);
    EXPECT_EQ(d.FindMinMax(0, 10), std::make_pair(I64(0), I64(0)));
    d.AddSample(10, -8);
    d.AddSample(20, 5);
    d.AddSample(30, 1);
    // A curve holds each value until the next sample: 0 before the first, the 5 from time 20 still
    // at 25, and the newest value for any later time.
    EXPECT_EQ(d.GetValueAt(9), 0);
    EXPECT_EQ(d.GetValueAt(10), -8);
    EXPECT_EQ(d.GetValueAt(25), 5);
    EXPECT_EQ(d.GetValueAt(1000), 1);
    // FindMinMax gives sample indexes, not values. A range that begins before the first sample
    // gives -1 for both; from 10 on, the minimum -8 is at index 0 and the maximum 5 at index 1.
    EXPECT_EQ(d.FindMinMax(0, 30), std::make_pair(I64(-1), I64(-1)));
    EXPECT_EQ(d.FindMinMax(10, 30), std::make_pair(I64(0), I64(1)));
    // The peak is the value of largest magnitude with its sign kept, so -8 beats 5; between -5 and
    // 5 the result is 5.
    EXPECT_EQ(d.GetPeakValue(10, 30), -8);
    GRAPH_DATA e;
    e.AddSample(1, -5);
    e.AddSample(2, 5);
    EXPECT_EQ(e.GetPeakValue(1, 2), 5);
    EXPECT_EQ(e.GetPrevValue(), -5);
    EXPECT_EQ(e.GetPrevTime(), 1u);
}

// Times beyond 2^32 microseconds (71.6 minutes) keep increasing and are found again.
TEST(GraphData, TimesPast32Bits)
{
    // Cut to 32 bits, the second time would be 100, which is before the first one, and the sample
    // would be refused.
    GRAPH_DATA d;
    const U64 big = (U64(1) << 32) + 100;
    d.AddSample(4294967000ull, 1);
    d.AddSample(big, 2);
    EXPECT_EQ(d.GetValueAt(big + 5), 2);
    EXPECT_EQ(d.GetValueAt(4294967200ull), 1);
}

// Each curve owns its samples: a copy is independent, and samples spanning chunks are found.
TEST(GraphData, CopiesOwnTheirChunks)
{
    GRAPH a;
    const U64 n = CSampleChunks<U64>::CHUNK_ITEMS + 10;
    // Alternating 1 and 0 leaves no runs to compact, so all n samples are stored and the last ten
    // need a second chunk.
    for (U64 i = 1; i <= n; ++i)
        a.data.AddSample(i, double(i % 2));
    EXPECT_EQ(a.data.times.ChunkCount(), 2u);
    GRAPH b = a;
    a.data.Reset();
    EXPECT_EQ(a.data.times.ChunkCount(), 0u);
    ASSERT_EQ(b.data.Count(), n);
    EXPECT_EQ(b.data.GetValueAt(n), double(n % 2));
    // Times start at 1, so time t is at index t - 1; this one lies in the second chunk.
    EXPECT_EQ(b.data.FindIndex(CSampleChunks<U64>::CHUNK_ITEMS + 3), I64(CSampleChunks<U64>::CHUNK_ITEMS + 2));
}

// The newest samples kept across chunk boundaries: the emptied chunk is freed, indexes, searches and value
// ranges count from the oldest sample kept, and appending goes on past the next boundary.
TEST(GraphData, KeepNewestDropsTheOldestAcrossChunks)
{
    constexpr U64 chunk = CSampleChunks<U64>::CHUNK_ITEMS;
    GRAPH_DATA d;
    for (U64 i = 1; i <= chunk + 10; ++i)
        d.AddSample(i, double(i));
    // Of chunk + 10 samples the newest 20 begin at chunk - 9. Ten of them are still in the first
    // chunk, so both chunks stay.
    d.KeepNewest(20);
    ASSERT_EQ(d.Count(), 20u);
    EXPECT_EQ(d.times.ChunkCount(), 2u);
    EXPECT_EQ(d.times[0], chunk - 9);
    EXPECT_EQ(d.timeFirst, chunk - 9);
    d.KeepNewest(5);
    EXPECT_EQ(d.times.ChunkCount(), 1u) << "the emptied chunk is freed";
    EXPECT_EQ(d.values[0], double(chunk + 6));
    // The oldest sample kept, chunk + 6, is now index 0, which puts chunk + 8 at index 2. A time
    // before the oldest gives -1.
    EXPECT_EQ(d.FindIndex(chunk + 8), 2);
    EXPECT_EQ(d.FindIndex(chunk), -1);
    double lo = 0, hi = 0;
    // The end index is exclusive: indexes 1 to 3 hold chunk + 7 to chunk + 9.
    d.GetValueRange(1, 4, &lo, &hi);
    EXPECT_EQ(lo, double(chunk + 7));
    EXPECT_EQ(hi, double(chunk + 9));
    for (U64 i = chunk + 11; i <= 2 * chunk + 20; ++i)
        d.AddSample(i, double(i));
    d.KeepNewest(chunk);
    ASSERT_EQ(d.Count(), chunk);
    EXPECT_EQ(d.values[0], double(chunk + 21));
    EXPECT_EQ(d.values.back(), double(2 * chunk + 20));
    d.GetValueRange(0, size_t(chunk), &lo, &hi);
    EXPECT_EQ(lo, double(chunk + 21));
    EXPECT_EQ(hi, double(2 * chunk + 20));
    d.KeepNewest(0);
    EXPECT_EQ(d.Count(), 0u);
    EXPECT_EQ(d.times.ChunkCount(), 0u);
}

TEST(GraphLabels, LayoutWithoutOverlap)
{
    // QRect::bottom() is top + height - 1, so a label with top 54 and height 20 ends at 73.
    auto label = [](int top, int height, int tag) { return GRAPH_LABEL{QRect(0, top, 10, height), tag}; };
    // Two labels wanting the same place move apart evenly, from 40 to 26 and 54. The result lists
    // the lowest label first, which is why tag 2 comes before tag 1.
    const auto two = GRAPH_LayoutLabels({label(40, 20, 1), label(40, 20, 2)}, 0, 100, 10);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].tag, 2);
    EXPECT_EQ(two[0].rect.top(), 54);
    EXPECT_EQ(two[0].rect.bottom(), 73);
    EXPECT_EQ(two[1].tag, 1);
    EXPECT_EQ(two[1].rect.top(), 26);
    EXPECT_EQ(two[1].rect.bottom(), 45);
    EXPECT_EQ(GRAPH_LayoutLabels({label(-5, 20, 0)}, 0, 100, 10)[0].rect.top(), 0);
    EXPECT_EQ(GRAPH_LayoutLabels({label(90, 20, 0)}, 0, 100, 10)[0].rect.bottom(), 100);
    const auto three = GRAPH_LayoutLabels({label(50, 10, 0), label(50, 10, 1), label(50, 10, 2)}, 0, 100, 10);
    ASSERT_EQ(three.size(), 3);
    for (int i = 0; i + 1 < 3; ++i)
        EXPECT_GE(three[i].rect.top(), three[i + 1].rect.bottom() + 10) << i;
}

namespace {

// Packs each record as a 4-byte stamp followed by a 4-byte value, which matches the SetDataSize(4)
// of the tests below.
std::vector<U8> Records(const std::vector<std::pair<U32, U32>>& stampValues)
{
    std::vector<U8> out;
    for (const auto& [stamp, value] : stampValues) {
        U8 bytes[8];
        std::memcpy(bytes, &stamp, 4);
        std::memcpy(bytes + 4, &value, 4);
        out.insert(out.end(), bytes, bytes + 8);
    }
    return out;
}

} // namespace

TEST(HSSBuffer, RecordsAcrossBlocksOfAnySize)
{
    const auto bytes = Records({{1000, 1}, {2000, 2}, {3000, 3}});
    // Sizes 1, 3 and 13 cut records apart, so the buffer must carry the incomplete rest into the
    // next call. With 13, the first block completes one record and leaves 5 bytes; the remaining
    // 11 complete the other two.
    for (size_t split : {size_t(1), size_t(3), size_t(8), size_t(13), bytes.size()}) {
        CHSSBuffer buffer;
        buffer.SetDataSize(4);
        std::vector<HSS_RECORD> all;
        for (size_t pos = 0; pos < bytes.size(); pos += split) {
            const size_t n = std::min(split, bytes.size() - pos);
            for (const HSS_RECORD& r : buffer.AppendProbeData(bytes.data() + pos, n))
                all.push_back(r);
        }
        ASSERT_EQ(all.size(), 3u) << split;
        for (U32 i = 0; i < 3; ++i) {
            // Times count from the first stamp: 1000, 2000, 3000 become 0, 1000, 2000.
            EXPECT_EQ(all[i].time, U64(i) * 1000) << split;
            U32 v;
            std::memcpy(&v, all[i].bytes.constData(), 4);
            EXPECT_EQ(v, i + 1) << split;
        }
    }
}

TEST(HSSBuffer, StampsWrapAndGoBack)
{
    CHSSBuffer buffer;
    buffer.SetDataSize(4);
    // From 0xFFFFFF00 to 0x100 is 0x200 across the wrap. The step back to 0x80 must not be taken
    // for another wrap, or the times after it would jump by 2^32; 0x200 then gives 0x300.
    const auto bytes = Records({{0xFFFFFF00u, 1}, {0x100u, 2}, {0x80u, 3}, {0x200u, 4}});
    const auto records = buffer.AppendProbeData(bytes.data(), bytes.size());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].time, 0x200u);          // wrapped: continues past 2^32
    EXPECT_LT(records[2].time, records[1].time); // out of order: the store refuses it
    EXPECT_EQ(records[3].time, 0x300u);
    // The total includes the record whose time went back, as the buffer passes it on.
    EXPECT_EQ(buffer.GetTotalRecords(), 4u);
    EXPECT_TRUE(buffer.AppendProbeData(nullptr, 5).isEmpty());
}
