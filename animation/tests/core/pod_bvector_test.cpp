// The block vector on a heap of its own: elements handed out stay where they are while the
// vector grows block by block, new elements are zero, and a full heap adds nothing.
#include <gtest/gtest.h>

#include <vector>

#include "YLPodBVector.h"

namespace {

class PodBVectorTest : public ::testing::Test {
protected:
    void make(uint32_t length)
    {
        // Dirty memory, so that a zero element is the vector's doing.
        buffer.assign(length, 0xA5);
        heap = YLMemoryManager::create(buffer.data(), length);
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        if (heap != nullptr)
            YLMemoryManager::destroy(heap);
    }
    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
};

TEST_F(PodBVectorTest, ElementsStayPutAcrossBlocksAndStartAtZero)
{
    make(2 * kYLMinimumHeapBuffer);
    YLPodBVector v;
    v.init(heap, 1); // the table grows on every new block
    std::vector<uint32_t*> handed;
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t* e = v.add();
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(*e, 0u) << i;
        *e = i * 3 + 1;
        handed.push_back(e);
    }
    EXPECT_EQ(v.count, 200u);
    EXPECT_EQ(v.blocksInUse, 4u); // 64, 128, 192, then 8 more
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(v.at(i), handed[i]) << i;
        EXPECT_EQ(*handed[i], i * 3 + 1) << i;
    }
    EXPECT_EQ(v.at(200), nullptr);
    v.release();
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.at(0), nullptr);
    ASSERT_NE(v.add(), nullptr); // usable again after a release
    v.release();
}

TEST_F(PodBVectorTest, AFullHeapAddsNothingAndKeepsWhatWasThere)
{
    make(kYLMinimumHeapBuffer);
    YLPodBVector v;
    v.init(heap, 4);
    uint32_t added = 0;
    while (uint32_t* e = v.add()) {
        *e = added++;
        ASSERT_LT(added, 100000u);
    }
    EXPECT_EQ(v.count, added);
    EXPECT_GT(added, 0u);
    for (uint32_t i = 0; i < added; ++i)
        EXPECT_EQ(*v.at(i), i);
    v.release();
}

} // namespace
