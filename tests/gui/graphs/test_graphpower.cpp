// The power sample store: limits, restarts, dropped stamps, 64-bit times, look-ups and averages.
#include "gui/graphs/powerstore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Packs a sample the way the store reads it, stamp in the low 32 bits and value in the high. The
// value is widened before the shift because shifting a 32-bit operand by 32 is undefined.
U64 Word(U32 stamp, U32 value) { return (U64(value) << 32) | stamp; }

struct PowerStore : ::testing::Test
{
    void SetUp() override
    {
        POWER_Init(1000);
        // The state outlives a test, so it goes back to defaults here; the limit follows, since
        // this assignment would overwrite it.
        POWER_State() = POWER_STATE{};
        POWER_State().MaxSamples = 1000;
    }
    void TearDown() override { POWER_Reset(); }
};

} // namespace

TEST_F(PowerStore, LimitAndStampsAsTimes)
{
    POWER_State().MaxSamples = 5;
    std::vector<U64> words;
    for (U32 i = 0; i < 10; ++i)
        words.push_back(Word(100 + i * 10, i));
    // The result counts the samples stored, not those offered: five of ten fit, and a later call
    // on the full store gives 0.
    EXPECT_EQ(POWER_AddSamples(10, words.data(), false), 5u);
    EXPECT_EQ(POWER_GetSampleCount(), 5u);
    EXPECT_EQ(POWER_GetSampleTime(0), 100u); // no restart: the probe's stamps
    EXPECT_EQ(POWER_GetSampleTime(4), 140u);
    EXPECT_EQ(POWER_GetSampleTime(5), ~U64(0));
    EXPECT_EQ(POWER_GetValue(4), 4u);
    EXPECT_EQ(POWER_GetValue(99), 0u);
    EXPECT_EQ(POWER_AddSamples(1, words.data(), false), 0u);
}

TEST_F(PowerStore, RestartsDropsAndWraps)
{
    POWER_State().SampleFreq = 1000;
    // The value 9 marks the samples to be dropped. 7000 is still accepted after 5500, and with
    // 5000 as the origin it lands at 2000.
    const std::vector<U64> first{Word(5000, 1), Word(6000, 2), Word(6000, 9), Word(5500, 9), Word(7000, 3)};
    POWER_AddSamples(first.size(), first.data(), true);
    ASSERT_EQ(POWER_GetSampleCount(), 3u) << "repeated and earlier stamps are dropped";
    EXPECT_EQ(POWER_GetSampleTime(0), 0u);
    EXPECT_EQ(POWER_GetSampleTime(2), 2000u);
    // A restart 2 s later on the probe goes on one period after the stored end.
    const std::vector<U64> second{Word(2007000, 4), Word(2008000, 5)};
    POWER_AddSamples(second.size(), second.data(), true);
    ASSERT_EQ(POWER_GetSampleCount(), 5u);
    // At 1000 Hz a period is 1000 us, so the stored end of 2000 continues at 3000.
    EXPECT_EQ(POWER_GetSampleTime(3), 3000u);
    EXPECT_EQ(POWER_GetSampleTime(4), 4000u);
    // Stamps that wrap past 2^32 keep the times increasing.
    const std::vector<U64> wrap{Word(0xFFFFFF00u, 6), Word(0x100u, 7)};
    POWER_AddSamples(wrap.size(), wrap.data(), true);
    ASSERT_EQ(POWER_GetSampleCount(), 7u);
    // 0x100 before the wrap plus 0x100 after it.
    EXPECT_EQ(POWER_GetSampleTime(6) - POWER_GetSampleTime(5), 0x200u);
    EXPECT_EQ(POWER_FindSample(POWER_GetSampleTime(6) + 5), 6);
    // Between the samples at 3000 and 4000 the earlier one is found.
    EXPECT_EQ(POWER_FindSample(3500), 3);
}

TEST_F(PowerStore, LookUpsAndAverages)
{
    EXPECT_EQ(POWER_GetAverage(0, 10), 0.0);
    EXPECT_EQ(POWER_FindSample(0), -1);
    const U64 zero = 0;
    POWER_AddSamples(1, &zero, true);
    EXPECT_EQ(POWER_GetSampleCount(), 0u) << "one all-zero sample counts as none";
    EXPECT_EQ(POWER_FindSampleAtTime(0), -1);
    POWER_Reset();
    std::vector<U64> words;
    for (U32 i = 0; i < 20; ++i)
        words.push_back(Word(i * 100, i + 1));
    POWER_AddSamples(words.size(), words.data(), true);
    // Values are index + 1, so this is (1 + 2 + 3) / 3.
    EXPECT_DOUBLE_EQ(POWER_GetAverage(2, 10), 2.0); // samples 0..2
    EXPECT_DOUBLE_EQ(POWER_GetAverage(9, 0), 10.0);
    EXPECT_EQ(POWER_FindSample(150), 1);
    POWER_State().UniformSpacing = true;
    POWER_State().SampleFreq = 10000;
    EXPECT_EQ(POWER_GetSampleTime(15), 1500u);
    // Uniform spacing at 10000 Hz is 100 us per sample: 1599 still falls within sample 15, which
    // starts at 1500.
    EXPECT_EQ(POWER_FindSample(1599), 15);
    EXPECT_EQ(POWER_FindSampleAtTime(1000000), 19);
}
