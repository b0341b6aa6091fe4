// The value word: inline integers keep the 31-bit range of the phone, and heap blocks that a
// word can point at are aligned so that the tag fits below the pointer.
#include <gtest/gtest.h>

#include <vector>

#include "HNValue.h"
#include "YLMemoryManager.h"

namespace {

TEST(ValueWord, InlineIntegers)
{
    for (int32_t n : {0, 1, -1, kHNValueIntMax, kHNValueIntMin, 12345, -98765}) {
        HNValue v = HNValue_makeInteger(n);
        EXPECT_TRUE(HNValue_isInteger(v));
        EXPECT_EQ(HNValue_inlineInteger(v), n);
    }
    EXPECT_FALSE(HNValue_fitsInline(int64_t{kHNValueIntMax} + 1));
    EXPECT_FALSE(HNValue_fitsInline(int64_t{kHNValueIntMin} - 1));
    for (HNValue constant : {kHNValueUndefined, kHNValueNull, kHNValueFalse, kHNValueTrue}) {
        EXPECT_FALSE(HNValue_isInteger(constant));
        EXPECT_FALSE(HNValue_isPointer(constant));
    }
}

TEST(ValueWord, HeapBlocksCarryTags)
{
    std::vector<uint8_t> buffer(kYLMinimumHeapBuffer + 65536);
    YLMemoryManager* heap
        = YLMemoryManager::create(buffer.data(), static_cast<uint32_t>(buffer.size()));
    for (uint32_t size : {8u, 12u, 40u, 100u, 3000u, 9000u}) {
        void* p = YLMemoryManager::alloc(heap, size);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) & 7, 0u) << size;
        for (uint64_t tag : {kHNValueTagObject, kHNValueTagNumber, kHNValueTagString}) {
            HNValue v = HNValue_makePointer(p, tag);
            EXPECT_TRUE(HNValue_isPointer(v));
            EXPECT_EQ(HNValue_tag(v), tag);
            EXPECT_EQ(HNValue_pointer(v), p);
        }
        YLMemoryManager::free(p);
    }
}

} // namespace
