// Handles for pointers carried in 32-bit words.
#include "zjx/base/handle_table.h"

#include <gtest/gtest.h>

namespace {

TEST(HandleTable, HandlesNameTheirValuesUntilRemovedAndAreNeverZero)
{
    int a = 0;
    int b = 0;
    zjx::HandleTable<int*> table;
    const uint32_t ha = table.add(&a);
    const uint32_t hb = table.add(&b);
    EXPECT_NE(ha, 0u);
    EXPECT_NE(hb, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(table.find(ha), &a);
    EXPECT_EQ(table.find(hb), &b);
    EXPECT_FALSE(table.find(0).has_value());
    EXPECT_FALSE(table.find(hb + 1000).has_value());
    EXPECT_TRUE(table.remove(ha));
    EXPECT_FALSE(table.remove(ha));
    EXPECT_FALSE(table.find(ha).has_value());
    EXPECT_EQ(table.find(hb), &b);
    // A removed handle is not given again at once.
    EXPECT_NE(table.add(&a), ha);
}

} // namespace
