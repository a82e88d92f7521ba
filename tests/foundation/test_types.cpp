/*
 * Checks integer type widths at compile time and the conversion of -1 to U32.
 */
#include "foundation/types.h"

#include <gtest/gtest.h>

TEST(Types, WidthsAreExact)
{
    static_assert(sizeof(U8) == 1 && sizeof(U16) == 2 && sizeof(U32) == 4 && sizeof(U64) == 8);
    static_assert(sizeof(I8) == 1 && sizeof(I64) == 8);
    EXPECT_EQ(static_cast<U32>(-1), 0xFFFFFFFFu);
}
