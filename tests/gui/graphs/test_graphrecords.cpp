// The data graph's expressions: a record's bytes laid out as the sampling blocks (an expression reads its
// value from the block that holds its address, not from the target), and which expressions are refused.
#include "gui/graphs/datagraphsampling.h"

#include "expr_test_support.h"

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

// Only expressions of a base type of at most 8 bytes with a known location can be graphed.
class DataGraphRefusals : public exprtest::ProgramTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Open("values-dwarf5.elf")); }
};

TEST_F(DataGraphRefusals, BaseTypesAtKnownLocations)
{
    const QString notBase = QStringLiteral(" cannot be graphed: the expression does not evaluate to a base type of "
                                           "size <= 8 bytes");
    struct
    {
        const char* text;
        QString refusal; // empty: accepted
    } cases[] = {
        {"g_counter", QString()},
        {"g_grid[1][2] * 2", QString()},
        {"g_dup", QString()},
        {"g_pair_ptr", QString()},
        {"g_wide600", QStringLiteral("expression \"g_wide600\"") + notBase},
        {"g_small", QStringLiteral("expression \"g_small\"") + notBase},
        {"g_grid", QStringLiteral("expression \"g_grid\"") + notBase},
        {"g_word", QString()},
        {"g_wide12", QStringLiteral("expression \"g_wide12\"") + notBase},
    };
    for (const auto& c : cases) {
        CExpression expression{QString::fromLatin1(c.text)};
        EXPECT_EQ(DATAGRAPH_CheckExpression(expression), c.refusal) << c.text;
    }
    CExpression broken{QStringLiteral("g_counter +")};
    EXPECT_FALSE(DATAGRAPH_CheckExpression(broken).isEmpty());
}

// A union is sampled as the unsigned number its bytes make in the target's order.
TEST_F(DataGraphRefusals, AUnionIsTheNumberOfItsBytes)
{
    const I64 addr = ELFAPI_GetAddrOfText(QStringLiteral("g_word"));
    ASSERT_GT(addr, 0);
    const QAddrRanges blocks{CAddrRange(U32(addr), 4)};
    const QByteArray bytes("\x44\x33\x22\x11", 4);
    CExpression expression{QStringLiteral("g_word")};
    double value = -1;
    ASSERT_TRUE(DATAGRAPH_EvaluateRecord(expression, blocks, bytes, &value));
    EXPECT_EQ(value, double(0x11223344u));
}
