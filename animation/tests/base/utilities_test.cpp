// Pointer array growth and removal, the random generator's known sequence, and integer text
// conversion in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YLUtilities.h"

namespace {

TEST(PtrArray, GrowsBySixteenAndClosesGaps)
{
    std::vector<uint8_t> buffer(kYLMinimumHeapBuffer);
    YLMemoryManager* heap = YLMemoryManager::create(buffer.data(), kYLMinimumHeapBuffer);
    YLPtrArray a;
    YLPtrArray_initialize(&a, heap);
    // Only the addresses are stored and compared, so the integers need no values.
    int items[20];
    for (int i = 0; i < 17; ++i)
        YLPtrArray_insert(&a, &items[i]);
    // The seventeenth insert no longer fits the first sixteen slots and adds sixteen more.
    EXPECT_EQ(a.capacity, 32);
    EXPECT_EQ(a.count, 17);
    YLPtrArray_remove(&a, &items[19]); // absent: nothing changes
    EXPECT_EQ(a.count, 17);
    YLPtrArray_remove(&a, &items[3]);
    EXPECT_EQ(a.count, 16);
    // Later entries move down one place and keep their order, so slot 3 now holds item 4 and slot
    // 15 holds item 16.
    EXPECT_EQ(a.items[3], &items[4]);
    EXPECT_EQ(a.items[15], &items[16]);
    YLPtrArray_finalize(&a);
    EXPECT_EQ(a.items, nullptr);
}

TEST(RandGen, FollowsTheFortyEightBitRecurrence)
{
    YLRandGen g;
    YLRandGen_init(&g, 0);
    // The 48-bit state is kept as three 16-bit words with x2 the highest; seed 0 gives
    // 0x5DEECE66D.
    EXPECT_EQ(g.x2, 5);
    EXPECT_EQ(g.x1, 0xDEEC);
    EXPECT_EQ(g.x0, 0xE66D);
    uint64_t state = 0x5DEECE66Dull;
    for (int i = 0; i < 1000; ++i) {
        // The 64-bit product may wrap, but the low 48 bits kept by the mask are still exact. The
        // output is the upper 32 of those 48 bits.
        state = (state * 0x5DEECE66Dull + 11) & 0xFFFFFFFFFFFFull;
        ASSERT_EQ(YLRandGen_rand(&g), static_cast<uint32_t>(state >> 16)) << i;
    }
    YLRandGen_init(&g, 0x12345678);
    for (int i = 0; i < 100; ++i)
        EXPECT_LT(YLRandGen_randRange(&g, 7), 7u);
    EXPECT_EQ(YLRandGen_NULL(&g, 5), 0u);
}

TEST(IntegerText, Parse)
{
    struct {
        const char* text;
        int radix;
        // Strict parsing rejects a fraction or trailing text, while the loose form stops there and
        // keeps what it has read, so "12.9" gives 12.
        bool strict;
        bool ok;
        int32_t value;
    } cases[] = {{"ff", 16, false, true, 255}, {"12.9", 10, false, true, 12},
        {"12.9", 10, true, false, 0}, {"-z", 10, false, true, 0}, {"-", 10, false, false, 0},
        {" \t\n-42", 10, true, true, -42}, {"1.2.3", 10, false, true, 1},
        {"1.2x", 10, true, false, 0}, {"Zz", 36, true, true, 35 * 36 + 35},
        {"10", 1, false, false, 0}, {"4294967297", 10, false, true, 1}, // wraps in 32 bits
        {"", 10, false, false, 0}, {"+7", 8, true, true, 7}};
    for (const auto& c : cases) {
        int32_t out = -1;
        EXPECT_EQ(HNString2Integer(c.text, &out, c.radix, c.strict), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

TEST(IntegerText, Print)
{
    // The longest result is INT32_MIN in base 2: a sign, 32 digits and the NUL, 34 characters.
    char buf[40];
    EXPECT_STREQ(HNInteger2String(-255, 16, buf, sizeof buf), "-ff");
    EXPECT_STREQ(HNInteger2String(0, 10, buf, sizeof buf), "0");
    EXPECT_STREQ(HNInteger2String(5, 1, buf, sizeof buf), "");
    // The magnitude 2147483648 does not fit in int32_t, so negating the value as a signed integer
    // would overflow.
    EXPECT_STREQ(HNInteger2String(INT32_MIN, 10, buf, sizeof buf), "-2147483648");
    EXPECT_STREQ(
        HNInteger2String(INT32_MIN, 2, buf, sizeof buf), "-10000000000000000000000000000000");
    // 2 * 46656 + 23 * 1296 + 9 * 36 + 12 = 123456, with n for 23 and c for 12.
    EXPECT_STREQ(HNInteger2String(123456, 36, buf, sizeof buf), "2n9c");
}

} // namespace
