// A data graph record's bytes laid out as the sampling blocks: an expression reads its value from the
// block that holds its address, not from the target.
#include "gui/graphs/datagraphsampling.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DataGraphRecords, ExpressionReadsItsBlockOfTheRecord)
{
    const QAddrRanges blocks{CAddrRange(0x20000000, 8), CAddrRange(0x20000100, 4)};
    QByteArray bytes(12, 0);
    const U32 first = 0x11223344, second = 1234567;
    const float real = 1.5f;
    std::memcpy(bytes.data(), &real, 4);
    std::memcpy(bytes.data() + 4, &first, 4);
    std::memcpy(bytes.data() + 8, &second, 4);
    struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"*(unsigned int*)0x20000004", double(first)},
        {"*(unsigned int*)0x20000100", double(second)},
        {"*(unsigned int*)0x20000100 * 2", double(second) * 2},
        {"*(signed char*)0x20000007", double(0x11)},
        {"*(float*)0x20000000", double(real)},
    };
    for (const auto& c : cases) {
        CExpression expression{QString::fromLatin1(c.text)};
        double value = -1;
        ASSERT_TRUE(DATAGRAPH_EvaluateRecord(expression, blocks, bytes, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_TRUE(expression.ReadContext().Ranges.isEmpty()) << "the record is not kept";
    }
}

TEST(DataGraphRecords, PeriodOfFrequency)
{
    EXPECT_EQ(DATAGRAPH_PeriodOfFreq(100), 10000);
    EXPECT_EQ(DATAGRAPH_PeriodOfFreq(1000), 1000);
    EXPECT_EQ(DATAGRAPH_PeriodOfFreq(0), 1); // "max"
}
