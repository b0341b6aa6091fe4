// Keyed pool array: slots taken from the top of the stack, given back on removal, iteration
// in stack order, and keys outside the range refused.
#include "TpUtlArray.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeLogSink.h"

namespace {

struct Element {
    uint32_t a;
    uint32_t b;
};

class TpUtlArrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(pool, 0xEE, sizeof pool);
        array.Init(pool, sizeof(Element), 1, keys, 32, stack, 3);
    }
    std::vector<int> Keys()
    {
        std::vector<int> keysInUse;
        TpUtlArrayIter it;
        for (it.Init(&array); it.HasNext();)
            keysInUse.push_back(it.Next());
        return keysInUse;
    }
    int SlotOfElement(void* e) { return static_cast<int>(static_cast<Element*>(e) - pool); }

    PublishedLog p;
    Element pool[3];
    uint8_t keys[32];
    uint8_t stack[3];
    TpUtlArray array;
};

TEST_F(TpUtlArrayTest, SlotsComeFromTheTopAndReturnOnRemoval)
{
    EXPECT_EQ(2, SlotOfElement(array.Add(5)));
    EXPECT_EQ(1, SlotOfElement(array.Add(9)));
    EXPECT_EQ(0, SlotOfElement(array.Add(7)));
    EXPECT_EQ(nullptr, array.Add(4));
    array.Remove(9);
    EXPECT_EQ(nullptr, array.Get(9));
    EXPECT_EQ(1, SlotOfElement(array.Add(4)));
    EXPECT_EQ((std::vector<int>{4, 7, 5}), Keys());
    EXPECT_TRUE(p.sink.asserts.empty());
}

TEST_F(TpUtlArrayTest, NewElementsAreZeroAndExistingKeysKeepTheirs)
{
    Element* e = static_cast<Element*>(array.Add(3));
    EXPECT_EQ(0u, e->a);
    EXPECT_EQ(0u, e->b);
    e->a = 42;
    EXPECT_EQ(e, array.Add(3));
    EXPECT_EQ(42u, static_cast<Element*>(array.Get(3))->a);
    array.Remove(3);
    array.Remove(3); // a key without element is left alone
    EXPECT_EQ((std::vector<int>{}), Keys());
    array.Add(6);
    array.Clear();
    EXPECT_EQ(nullptr, array.Get(6));
    EXPECT_EQ(2, SlotOfElement(array.Add(8)));
}

TEST_F(TpUtlArrayTest, RemovingEveryOrderKeepsSlotsConsistent)
{
    const int orders[][3] = {{5, 9, 7}, {7, 9, 5}, {9, 5, 7}};
    for (const auto& order : orders) {
        array.Clear();
        for (int k : {5, 9, 7})
            array.Add(k);
        for (int k : order) {
            array.Remove(k);
            std::vector<int> inUse = Keys();
            std::vector<bool> slotSeen(3, false);
            for (int key : inUse) {
                int slot = SlotOfElement(array.Get(key));
                EXPECT_FALSE(slotSeen[slot]);
                slotSeen[slot] = true;
            }
        }
        EXPECT_TRUE(Keys().empty());
        for (int k : {10, 11, 12})
            EXPECT_NE(nullptr, array.Add(k));
    }
}

TEST_F(TpUtlArrayTest, KeysOutsideTheRangeAreRefused)
{
    EXPECT_EQ(nullptr, array.Add(0));
    EXPECT_EQ(nullptr, array.Get(33));
    array.Remove(-1);
    EXPECT_EQ(3u, p.sink.asserts.size());
    EXPECT_NE(nullptr, array.Add(32));
    TpUtlArray bad;
    bad.Init(pool, sizeof(Element), 300, keys, 32, stack, 3);
    EXPECT_EQ(4u, p.sink.asserts.size());
}

} // namespace
