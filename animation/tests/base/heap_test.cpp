// The runtime heap: size classes, page reuse, large blocks and the top chunk, growth into host
// regions and exhaustion, measured relative to the heap's own size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "YLMemoryManager.h"

#if defined(YL_HEAP_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Host {
    int regionAllocs = 0;
    int regionFrees = 0;
    int lowMemory = 0;
    int outOfMemory = 0;
    std::set<void*> live;
    bool refuse = false;
};

void* hostAlloc(void* ctx, uint32_t bytes)
{
    auto* host = static_cast<Host*>(ctx);
    if (host->refuse)
        return nullptr;
    void* p = std::malloc(bytes);
    host->regionAllocs++;
    host->live.insert(p);
    return p;
}
void hostFree(void* ctx, void* p)
{
    auto* host = static_cast<Host*>(ctx);
    host->regionFrees++;
    ASSERT_EQ(host->live.erase(p), 1u);
    std::free(p);
}
void hostLow(void* ctx) { static_cast<Host*>(ctx)->lowMemory++; }
void hostOom(void* ctx) { static_cast<Host*>(ctx)->outOfMemory++; }

class HeapTest : public ::testing::Test {
protected:
    void make(uint32_t length, uint32_t growth = 0, size_t misalign = 0)
    {
        buffer.assign(length + 8192, 0xA5);
        heap = YLMemoryManager::create(buffer.data() + misalign, length);
        ASSERT_NE(heap, nullptr);
        impl = heap->impl();
        impl->context = &host;
        impl->regionAlloc = hostAlloc;
        impl->regionFree = hostFree;
        impl->lowMemory = hostLow;
        impl->outOfMemory = hostOom;
        impl->growthLimit = growth;
    }
    void TearDown() override
    {
        YLMemoryManager::destroy(heap);
        EXPECT_TRUE(host.live.empty());
    }
    bool insideBuffer(void* p) const
    {
        auto* b = static_cast<const uint8_t*>(p);
        return b >= buffer.data() && b < buffer.data() + buffer.size();
    }

    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
    YLMemoryManagerImpl* impl = nullptr;
    Host host;
};

TEST_F(HeapTest, CreateRefusesSmallBuffersAndPlacesRecordAnywhere)
{
    std::vector<uint8_t> small(kYLMinimumHeapBuffer);
    EXPECT_EQ(YLMemoryManager::create(small.data(), kYLMinimumHeapBuffer - 1), nullptr);
    EXPECT_NE(YLMemoryManager::create(small.data(), kYLMinimumHeapBuffer), nullptr);
    // Every misalignment of the caller buffer gives a usable heap whose pages stay inside it.
    for (size_t misalign : {0, 4, 8, 12, 100, 2000, 4000}) {
        std::vector<uint8_t> buf(200000 + 4096);
        YLMemoryManager* h = YLMemoryManager::create(buf.data() + misalign, 200000);
        ASSERT_NE(h, nullptr) << misalign;
        uint32_t freeLarge = 0, total = 0;
        h->getMemoryUsage(&freeLarge, &total);
        EXPECT_EQ(total, 200000u);
        EXPECT_GE(freeLarge, 200000u - 4096u - sizeof(YLMemoryManagerImpl) - 4096u);
        void* big = YLMemoryManager::alloc(h, 100000);
        ASSERT_NE(big, nullptr);
        EXPECT_GE(static_cast<uint8_t*>(big), buf.data() + misalign);
        EXPECT_LE(static_cast<uint8_t*>(big) + 100000, buf.data() + misalign + 200000);
        YLMemoryManager::free(big);
        YLMemoryManager::destroy(h);
    }
}

TEST_F(HeapTest, SizeClassesAndBlockForms)
{
    make(1 << 20);
    struct Case {
        uint32_t request;
        uint32_t usable;
    } cases[] = {{0, 4}, {4, 4}, {5, 8}, {121, 144 - 16}, {128, 128}, {129, 144}, {1009, 1352},
        {2024, 2024}, {2025, 4084}, {4084, 4084}, {4085, 8180}};
    for (const Case& c : cases) {
        void* p = YLMemoryManager::alloc(heap, c.request);
        ASSERT_NE(p, nullptr);
        uint32_t expected = c.request == 121 ? 128 : c.usable;
        EXPECT_EQ(YLMemory_usableSize(p), expected) << c.request;
        uintptr_t offset = reinterpret_cast<uintptr_t>(p) & 4095;
        if (c.request > kYLSmallLimit)
            EXPECT_EQ(offset, 8u);
        else
            EXPECT_GE(offset, kYLClassPageHeader);
        std::memset(p, 0x5A, YLMemory_usableSize(p));
        YLMemoryManager::free(p);
    }
    EXPECT_EQ(YLMemory_sizeClassOf(1353), 40);
    EXPECT_EQ(YLMemory_sizeClassOf(144), 17);
}

#if defined(YL_HEAP_POISONING)
// In the sanitizer build a caller may touch only the requested bytes of its live blocks: the
// slack of the slot or chunk, the neighbours' bookkeeping, freed blocks and the untouched rest
// of the heap are poisoned, the usable size opens once asked for, and destroy gives the buffer
// back whole.
TEST_F(HeapTest, OnlyTheRequestedBytesOfLiveBlocksAreOpen)
{
    make(1 << 20, 8u << 20);
    auto closed = [](const void* p) { return __asan_address_is_poisoned(p) != 0; };
    for (uint32_t n : {1u, 10u, 100u, 2000u, 3000u, 20000u}) {
        SCOPED_TRACE(n);
        auto* p = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(__asan_region_is_poisoned(p, n), nullptr);
        EXPECT_TRUE(closed(p - 1)) << "in front of the block";
        if (n < YLMemory_usableSize(p))
            EXPECT_FALSE(closed(p + n)) << "the usable size, once asked for, is the caller's";
        auto* q = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, n));
        ASSERT_NE(q, nullptr);
        if (n % 8 == 0 && n < 2000)
            EXPECT_TRUE(closed(q + n)) << "the slot's slack";
        std::memset(q, 0x33, n);
        auto* r = static_cast<uint8_t*>(YLMemoryManager::realloc(heap, q, n + 5000));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[n - 1], 0x33);
        EXPECT_TRUE(closed(q)) << "the block realloc moved from";
        EXPECT_TRUE(closed(r + n + 5000)) << "behind the grown block";
        YLMemoryManager::free(p);
        YLMemoryManager::free(r);
        EXPECT_TRUE(closed(p)) << "a freed block";
    }
    // A page block's last usable bytes are the next chunk's previous-size word: freeing that
    // chunk leaves them the block's.
    auto* a = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, 4084));
    auto* b = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, 4084));
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_EQ(b, a + kYLPageSize) << "neighbours from the top chunk";
    YLMemoryManager::free(b);
    EXPECT_EQ(__asan_region_is_poisoned(a, 4084), nullptr);
    EXPECT_TRUE(closed(a + 4084)) << "the freed neighbour's size word";
    std::memset(a, 0x44, 4084);
    YLMemoryManager::free(a);
    // Memory the heap has not handed out, in its buffer and in a host region.
    auto* big = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, 2u << 20));
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(insideBuffer(big));
    EXPECT_TRUE(closed(big + (2u << 20))) << "behind a block of a host region";
    YLMemoryManager::free(big);
    EXPECT_TRUE(closed(buffer.data() + buffer.size() / 2)) << "the untouched middle of the heap";
    YLMemoryManager::destroy(heap);
    EXPECT_EQ(__asan_region_is_poisoned(buffer.data(), buffer.size()), nullptr);
    heap = YLMemoryManager::create(buffer.data(), 1 << 20);
}
#endif

TEST_F(HeapTest, SlotsAreReusedAndEmptyPagesReturnAtOnce)
{
    make(1 << 20);
    MemorySizeClass& c = impl->classes[YLMemory_sizeClassOf(64)];
    std::vector<void*> blocks;
    for (int i = 0; i < c.slotsPerPage + 1; ++i)
        blocks.push_back(YLMemoryManager::alloc(heap, 64));
    EXPECT_EQ(c.pageCount, 2u);
    // A freed slot is the next one handed out.
    void* freed = blocks[3];
    YLMemoryManager::free(freed);
    EXPECT_EQ(YLMemoryManager::alloc(heap, 60), freed);
    // The lone block on the second page: freeing it gives the page back.
    YLMemoryManager::free(blocks.back());
    blocks.pop_back();
    EXPECT_EQ(c.pageCount, 1u);
    for (void* p : blocks)
        YLMemoryManager::free(p);
    EXPECT_EQ(c.pageCount, 0u);
    EXPECT_EQ(c.currentPage, nullptr);
    uint32_t freeLarge = 0, total = 0;
    heap->getMemoryUsage(&freeLarge, &total);
    EXPECT_EQ(freeLarge, impl->topSize); // everything merged back into the top chunk
}

TEST_F(HeapTest, LargeBlocksCoalesceAndTopIsNeverEmptied)
{
    make(kYLMinimumHeapBuffer + 8 * 4096);
    const uint32_t topAtStart = impl->topSize;
    void* a = YLMemoryManager::alloc(heap, 3 * 4096);
    void* b = YLMemoryManager::alloc(heap, 3 * 4096);
    void* c = YLMemoryManager::alloc(heap, 3 * 4096);
    ASSERT_TRUE(a && b && c);
    YLMemoryManager::free(a);
    YLMemoryManager::free(b); // merges backwards with a
    uint32_t freeLarge = 0;
    heap->getMemoryUsage(&freeLarge, nullptr);
    EXPECT_EQ(freeLarge, impl->topSize + 8 * 4096u);
    // First fit from the bins: the merged run serves the next request.
    void* d = YLMemoryManager::alloc(heap, 5 * 4096);
    EXPECT_EQ(d, a);
    YLMemoryManager::free(d);
    YLMemoryManager::free(c); // next to the top: everything is top again
    EXPECT_EQ(impl->topSize, topAtStart);
    // A request of exactly the top's size is not carved from it.
    EXPECT_EQ(YLMemoryManager::alloc(heap, topAtStart - 12), nullptr);
    EXPECT_EQ(host.lowMemory, 1);
    EXPECT_EQ(host.outOfMemory, 1);
}

TEST_F(HeapTest, ExhaustionWithoutGrowthCallsLowThenOutOfMemoryAndStaysUsable)
{
    make(256 * 1024);
    std::vector<void*> blocks;
    while (void* p = YLMemoryManager::alloc(heap, 1000))
        blocks.push_back(p);
    EXPECT_GT(blocks.size() * 1000, 256u * 1024 * 8 / 10); // most of the buffer was usable
    EXPECT_EQ(host.lowMemory, 1);
    EXPECT_EQ(host.outOfMemory, 1);
    EXPECT_EQ(host.regionAllocs, 0);
    for (void* p : blocks)
        EXPECT_TRUE(insideBuffer(p));
    YLMemoryManager::free(blocks.back());
    blocks.pop_back();
    EXPECT_NE(YLMemoryManager::alloc(heap, 1000), nullptr); // the freed slot is served again
    for (void* p : blocks)
        YLMemoryManager::free(p);
}

TEST_F(HeapTest, GrowsIntoHostRegionsWithinTheLimitAndGivesThemBack)
{
    make(128 * 1024, 2 * 1024 * 1024);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
        void* p = YLMemoryManager::alloc(heap, 16 * 1024);
        ASSERT_NE(p, nullptr) << i;
        std::memset(p, i, 16 * 1024);
        blocks.push_back(p);
    }
    EXPECT_GT(host.regionAllocs, 0);
    uint32_t total = 0;
    heap->getMemoryUsage(nullptr, &total);
    EXPECT_EQ(total, 128u * 1024 + impl->hostBytesInUse);
    EXPECT_LE(impl->hostBytesInUse, 2u * 1024 * 1024);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[16383], i);
    for (void* p : blocks)
        YLMemoryManager::free(p);
    // Regions whose chunks are all free went back to the host.
    EXPECT_EQ(host.regionFrees, host.regionAllocs);
    EXPECT_EQ(impl->hostBytesInUse, 0u);
    // The limit holds: a request above it fails without a host call.
    int before = host.regionAllocs;
    EXPECT_EQ(YLMemoryManager::alloc(heap, 3 * 1024 * 1024), nullptr);
    EXPECT_EQ(host.regionAllocs, before);
}

TEST_F(HeapTest, SystemAndDirectBlocks)
{
    make(128 * 1024, 1024 * 1024);
    void* sys = YLMemoryManager::allocSystem(heap, 50000);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sys) & 4095, 8u);
    EXPECT_FALSE(insideBuffer(sys));
    EXPECT_GE(YLMemory_usableSize(sys), 50000u);
    std::memset(sys, 1, 50000);
    YLMemoryManager::free(sys); // the whole region goes back
    EXPECT_EQ(impl->hostBytesInUse, 0u);
    EXPECT_EQ(host.regionFrees, 1);

    void* direct = heap->allocDirect(1000);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(impl->hostBytesInUse, 1008u);
    heap->freeDirect(direct);
    EXPECT_EQ(impl->hostBytesInUse, 0u);
    host.refuse = true; // the host says no: the block comes from the heap itself
    direct = heap->allocDirect(1000);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(insideBuffer(direct));
    heap->freeDirect(direct);

    EXPECT_TRUE(heap->adjustUsedSize(1024 * 1024, true));
    EXPECT_FALSE(heap->adjustUsedSize(1, true));
    EXPECT_TRUE(heap->adjustUsedSize(1024 * 1024, false));
}

TEST_F(HeapTest, RequestsNoChunkCanHoldAreRefusedNotWrapped)
{
    // Sizes whose pages (or whose region with its header) pass the 32-bit size word: each
    // would wrap to a block of a page or less.
    make(256 * 1024, 1024 * 1024);
    for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFD0u, 0xFFFFF000u, 0xFFFFE000u}) {
        EXPECT_EQ(YLMemoryManager::alloc(heap, n), nullptr) << n;
        EXPECT_EQ(YLMemoryManager::allocClear(heap, n), nullptr) << n;
        EXPECT_EQ(YLMemoryManager::allocSystem(heap, n), nullptr) << n;
        void* small = YLMemoryManager::alloc(heap, 100);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(YLMemoryManager::realloc(heap, small, n), nullptr) << n;
        YLMemoryManager::free(small); // the old block stayed the caller's
    }
    EXPECT_EQ(host.regionAllocs, 0);
    void* p = YLMemoryManager::alloc(heap, 100000);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 100000);
    YLMemoryManager::free(p);
}

TEST_F(HeapTest, ReallocAlwaysMovesAndKeepsTheOldBlockOnFailure)
{
    make(128 * 1024);
    auto* p = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, 100));
    for (int i = 0; i < 100; ++i)
        p[i] = static_cast<uint8_t>(i);
    auto* q = static_cast<uint8_t*>(YLMemoryManager::realloc(heap, p, 50));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(q[i], i);
    EXPECT_EQ(YLMemoryManager::realloc(heap, q, 1u << 30), nullptr);
    EXPECT_EQ(q[49], 49); // still valid
    YLMemoryManager::free(q);
}

TEST_F(HeapTest, RandomWorkloadKeepsBlocksIntactAndReturnsEverything)
{
    make(512 * 1024, 4 * 1024 * 1024);
    std::mt19937 rng(7);
    struct Block {
        uint8_t* p;
        uint32_t n;
        uint8_t fill;
    };
    std::vector<Block> live;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            uint32_t n = rng() % 4 == 0 ? rng() % 40000 : rng() % 600;
            auto* p = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, n));
            if (p == nullptr)
                continue;
            uint8_t fill = static_cast<uint8_t>(rng());
            std::memset(p, fill, n);
            live.push_back({p, n, fill});
        } else {
            size_t i = rng() % live.size();
            Block b = live[i];
            for (uint32_t k = 0; k < b.n; k += 97)
                ASSERT_EQ(b.p[k], b.fill);
            YLMemoryManager::free(b.p);
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (const Block& b : live)
        YLMemoryManager::free(b.p);
    EXPECT_EQ(impl->hostBytesInUse, 0u);
    uint32_t freeLarge = 0;
    heap->getMemoryUsage(&freeLarge, nullptr);
    EXPECT_EQ(freeLarge, impl->topSize);
}

} // namespace
