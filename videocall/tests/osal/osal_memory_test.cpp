// The memory accounting of the OS abstraction: per-component and total counters of the blocks
// in use, their peaks and totals, the dump of the live blocks, nested switching on and off, and
// a block it never saw freed all the same.
#include <gtest/gtest.h>

#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "zjx/testing/log_capture.h"

namespace {

constexpr M4OSA_CoreID kTen = 0x7A1, kFive = 0x7A2;

struct Accounting : ::testing::Test {
    M4OSA_UInt32 level = gVTInterfaceTraceLevel;
    void SetUp() override { gVTInterfaceTraceLevel = 1; }
    void TearDown() override { gVTInterfaceTraceLevel = level; }
};

TEST_F(Accounting, CountsEachComponentsBlocksAndDumpsTheLiveOnes)
{
    zjx::testing::LogCapture log;
    ASSERT_EQ(AMM_init(), M4NO_ERROR);
    void* ten = M4OSA_malloc(10, kTen, "ten bytes");
    void* five = M4OSA_malloc(5, kFive, "five bytes");
    ASSERT_TRUE(ten && five);
    // Sizes count rounded up to 4 bytes.
    EXPECT_EQ(AMM_getCurrentAlloc(kTen), 12u);
    EXPECT_EQ(AMM_getCurrentAlloc(kFive), 8u);
    EXPECT_EQ(AMM_getCurrentAlloc(0), 20u);
    M4OSA_free(ten);
    const struct {
        M4OSA_CoreID id;
        M4OSA_UInt32 current, peak, overall;
    } after[] = {{kTen, 0, 12, 12}, {kFive, 8, 8, 8}, {0, 8, 20, 20}, {0x7A3, 0, 0, 0}};
    for (const auto& e : after) {
        EXPECT_EQ(AMM_getCurrentAlloc(e.id), e.current) << e.id;
        EXPECT_EQ(AMM_getMaxAlloc(e.id), e.peak) << e.id;
        EXPECT_EQ(AMM_getOverallAlloc(e.id), e.overall) << e.id;
    }
    EXPECT_EQ(AMM_resetMaxAlloc(0), M4NO_ERROR);
    EXPECT_EQ(AMM_getMaxAlloc(0), 0u);
    EXPECT_EQ(AMM_getMaxAlloc(kFive), 8u) << "a component's peak stays";
    EXPECT_EQ(AMM_resetMaxAlloc(kFive), M4NO_ERROR);
    EXPECT_EQ(AMM_getMaxAlloc(kFive), 0u);

    EXPECT_EQ(AMM_dumpMemory("Check"), M4NO_ERROR);
    EXPECT_TRUE(log.contains("AMM: Check Start Results"));
    EXPECT_TRUE(log.contains("  ID:0x7a2    size:    8  string:five bytes"));
    EXPECT_FALSE(log.contains("string:ten bytes")) << "a freed block is not listed";
    EXPECT_TRUE(log.contains("AMM: -> Memory Currently Allocated: 8 bytes <=> 1 components"));

    // A second switch-on nests: the first switch-off keeps counting, the last one dumps and
    // stops.
    ASSERT_EQ(AMM_init(), M4NO_ERROR);
    EXPECT_EQ(AMM_free(), M4NO_ERROR);
    void* more = M4OSA_malloc(4, kFive, "four bytes");
    EXPECT_EQ(AMM_getCurrentAlloc(kFive), 12u);
    EXPECT_FALSE(log.contains("AMM: Reset Start Results"));
    EXPECT_EQ(AMM_free(), M4NO_ERROR);
    EXPECT_TRUE(log.contains("AMM: Reset Start Results"));
    EXPECT_TRUE(log.contains("string:four bytes"));
    EXPECT_EQ(AMM_getCurrentAlloc(kFive), 0u) << "off: nothing is counted";
    M4OSA_free(more);
    M4OSA_free(five);
}

TEST_F(Accounting, ABlockAllocatedBeforeTheSwitchOnIsFreedAndReported)
{
    void* before = M4OSA_malloc(16, kTen, "before");
    ASSERT_NE(before, nullptr);
    zjx::testing::LogCapture log;
    ASSERT_EQ(AMM_init(), M4NO_ERROR);
    M4OSA_free(before); // the leak check sees it freed
    EXPECT_TRUE(log.contains("AMM: ERROR, trying to free unknown address"));
    EXPECT_EQ(AMM_getCurrentAlloc(0), 0u);
    EXPECT_EQ(AMM_free(), M4NO_ERROR);
}

} // namespace
