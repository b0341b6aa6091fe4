// Engine pools: lowest free element first, 0xA5 fill, exhaustion logged as OOM(<id>), frees
// that match element starts only, and the allocator callback path.
#include "TpMem.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FakeLogSink.h"

namespace {

class TpMemTest : public ::testing::Test {
protected:
    // The pools are global, so each test frees whatever the one before it left allocated.
    void SetUp() override { TpMemInit(); }
    PublishedLog p;
};

TEST_F(TpMemTest, PoolTablesHoldTheEnginePools)
{
    for (uint32_t id : {1u, 3u, 4u, 6u, 7u, 8u})
        EXPECT_NE(nullptr, TpMemFindPool(id)) << id;
    for (uint32_t id : {0u, 2u, 5u, 9u})
        EXPECT_EQ(nullptr, TpMemFindPool(id)) << id;
    EXPECT_EQ(6, TpMemFindPool(TP_MEM_POOL_REQUEST)->count);
}

TEST_F(TpMemTest, SeventhRequestIsRefusedAndLogged)
{
    void* requests[6];
    for (void*& r : requests) {
        r = TpMemAlloc(TP_MEM_POOL_REQUEST, 200);
        ASSERT_NE(nullptr, r);
    }
    // Compares neighbours only, which is enough to catch the same element being handed out twice
    // in a row.
    for (int i = 1; i < 6; i++)
        EXPECT_NE(requests[i - 1], requests[i]);
    EXPECT_EQ(nullptr, TpMemAlloc(TP_MEM_POOL_REQUEST, 200));
    ASSERT_EQ(1u, p.sink.lines.size());
    EXPECT_EQ("$000000W OOM(3)\n", p.sink.lines[0]);
}

// With all six taken, the freed element is the only one free, so the next request must get it.
TEST_F(TpMemTest, FreedElementIsTheNextOneTaken)
{
    void* requests[6];
    for (void*& r : requests)
        r = TpMemAlloc(TP_MEM_POOL_REQUEST, 64);
    TpMemFree(TP_MEM_POOL_REQUEST, requests[1]);
    EXPECT_EQ(requests[1], TpMemAlloc(TP_MEM_POOL_REQUEST, 64));
}

// None of the three frees names the start of an element in the pool it is given: one points 8
// bytes in, one uses an unknown pool, one the wrong pool. The used mask stays 0x3F, one bit for
// each of the six elements.
TEST_F(TpMemTest, FreeingInsideAnElementOrAnUnknownPoolChangesNothing)
{
    void* requests[6];
    for (void*& r : requests)
        r = TpMemAlloc(TP_MEM_POOL_REQUEST, 64);
    TpMemFree(TP_MEM_POOL_REQUEST, static_cast<uint8_t*>(requests[2]) + 8);
    TpMemFree(5, requests[2]);
    TpMemFree(TP_MEM_POOL_SETTINGS, requests[2]);
    EXPECT_EQ(0x3Fu, TpMemFindPool(TP_MEM_POOL_REQUEST)->used);
    EXPECT_EQ(nullptr, TpMemAlloc(TP_MEM_POOL_REQUEST, 64));
}

TEST_F(TpMemTest, FreshElementIsFilledWithA5)
{
    uint8_t* settings = static_cast<uint8_t*>(TpMemAlloc(TP_MEM_POOL_SETTINGS, 300));
    ASSERT_NE(nullptr, settings);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(0xA5, settings[i]) << i;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(settings) % alignof(double));
}

// The two refusals are reported differently: an unknown pool logs an OOM line, an oversized
// request raises an assertion and takes no element.
TEST_F(TpMemTest, UnknownPoolAndOversizedRequestGiveNull)
{
    EXPECT_EQ(nullptr, TpMemAlloc(2, 16));
    EXPECT_EQ("$000000W OOM(2)\n", p.sink.lines.at(0));
    // More than the element holds would overrun the next element: refused.
    EXPECT_EQ(nullptr, TpMemAlloc(TP_MEM_POOL_REQUEST, TP_MEM_SIZE_REQUEST + 1));
    EXPECT_EQ(0u, TpMemFindPool(TP_MEM_POOL_REQUEST)->used);
    EXPECT_EQ(1u, p.sink.asserts.size());
}

TEST_F(TpMemTest, InitAgainFreesEverything)
{
    ASSERT_NE(nullptr, TpMemAlloc(TP_MEM_POOL_LOG, 16));
    // This pool holds a single element, so the second request fails until TpMemInit runs again.
    EXPECT_EQ(nullptr, TpMemAlloc(TP_MEM_POOL_LOG, 16));
    TpMemInit();
    EXPECT_NE(nullptr, TpMemAlloc(TP_MEM_POOL_LOG, 16));
}

// Stands in for a caller's allocator: it hands out one fixed block and counts the calls.
struct Heap {
    uint8_t block[64];
    int allocs = 0;
    int frees = 0;
};

void* HeapAlloc(void* context, uint32_t size)
{
    Heap* heap = static_cast<Heap*>(context);
    heap->allocs++;
    // Anything above 64 bytes is refused, so the fill cannot run past the block.
    return size <= sizeof heap->block ? heap->block : nullptr;
}

void HeapFree(void* context, void*) { static_cast<Heap*>(context)->frees++; }

TEST_F(TpMemTest, CallbackReplacesThePoolButIsReported)
{
    Heap heap;
    void* block = TpMemAlloc(TP_MEM_POOL_REQUEST, 32, HeapAlloc, &heap);
    EXPECT_EQ(heap.block, block);
    EXPECT_EQ(1, heap.allocs);
    // Byte 31 is the last of the 32 requested, so memory from the callback gets the 0xA5 fill over
    // its full length.
    EXPECT_EQ(0xA5, heap.block[31]);
    EXPECT_EQ(1u, p.sink.asserts.size());
    EXPECT_EQ(0u, TpMemFindPool(TP_MEM_POOL_REQUEST)->used);
    // Freed through the matching callback, since the block does not belong to the pool.
    TpMemFree(TP_MEM_POOL_REQUEST, block, HeapFree, &heap);
    EXPECT_EQ(1, heap.frees);
}

} // namespace
