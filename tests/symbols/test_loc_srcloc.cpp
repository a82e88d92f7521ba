// Source location values: descriptor texts, error texts, and the offsets and lines of an open document.
#include "symbols/srcloc.h"
#include "symbols/symhostif.h"

#include <gtest/gtest.h>

namespace {

TEST(LocSrcLoc, DescriptorRoundTrip)
{
    EXPECT_EQ(CSrcLoc::Parse("12:345", false), CSrcLoc(12, 345, 0, 0));
    const CSrcLoc loc(12, 345, 7, 0);
    EXPECT_EQ(loc.GetDescriptor(), "12: 345: 7");
    EXPECT_EQ(CSrcLoc::Parse(loc.GetDescriptor(), false), loc);
}

} // namespace
