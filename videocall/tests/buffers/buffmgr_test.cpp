// The media pools: what a producer reserves, enlarges and commits reaches the consumer whole, in
// order and in place; the area wraps once and only once before the block at its start is
// released; refusals leave the pool as it was; ignore mode discards production.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "KBTVTELS_buffmgr.h"
#include "M4OSA_Types.h"

namespace {

// Fixture that gives each test a context of its own, so a test starts from empty pools and can
// read pool fields directly to check bookkeeping that the calls do not return.
struct Pools : ::testing::Test {
    KBTVTELS_BuffMgrContext* bm = nullptr;
    void SetUp() override
    {
        KBTVTELS_BuffMgrParams params{nullptr};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&bm, &params), M4NO_ERROR);
    }
    // Runs with whatever a test left behind: some end with blocks unreleased or, like the failed
    // enlargement test, with a reservation still open. Cleanup has to succeed in those states too,
    // and it must null the caller's pointer.
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&bm), M4NO_ERROR);
        EXPECT_EQ(bm, nullptr);
    }
    // Hands out a reference into the live context, not a copy, so a reference taken once at the
    // top of a test shows the effect of later calls.
    KBTVTELS_buffmgr_Pool& pool(KBTVTELS_POOL_NAME p) { return bm->PoolInfoTbl[p]; }

    // Reserves and commits one block of size bytes holding fill, with its time stamp.
    M4OSA_UInt8* put(
        KBTVTELS_POOL_NAME p, M4OSA_UInt32 size, M4OSA_UInt8 fill, M4OSA_UInt32 stamp = 0)
    {
        // A refused reservation comes back as nullptr for the caller to judge. The commit is
        // checked with EXPECT because gtest's ASSERT macros do not compile in a function that
        // returns a value. The returned address lets tests check where the block was placed.
        M4OSA_UInt8* data = nullptr;
        if (KBTVTELS_buffmgr_productionReq(bm, p, &data, size) != M4NO_ERROR)
            return nullptr;
        std::memset(data, fill, size);
        // The stamp takes the first four bytes of the 12-byte frame information, in host byte
        // order; the rest stay zero.
        M4OSA_UInt8 info[12] = {};
        std::memcpy(info, &stamp, 4);
        EXPECT_EQ(KBTVTELS_buffmgr_productionDone(bm, p, size, info), M4NO_ERROR);
        return data;
    }
    M4OSA_UInt32 capacity(KBTVTELS_POOL_NAME p)
    {
        // Works because the end address is exclusive: it points one past the last byte of the
        // area.
        return static_cast<M4OSA_UInt32>(pool(p).poolEndAddress - pool(p).poolStartAddress);
    }
};

TEST_F(Pools, DimensionsAndAlignment)
{
    const struct {
        KBTVTELS_POOL_NAME pool;
        M4OSA_UInt32 capacity;
        M4OSA_UInt16 blocks, minContiguous;
    } expected[] = {{Avs2MuxAudioPool, 8192, 100, 0}, {Avs2MuxVideoPool, 40960, 130, 8192},
        {Mux2AvsAudioPool, 8192, 100, 0}, {Mux2AvsVideoPool, 40960, 130, 8192}};
    // The pools are untouched here, so the free byte count must equal the full capacity.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.pool);
        EXPECT_EQ(capacity(e.pool), e.capacity);
        EXPECT_EQ(pool(e.pool).freeBytes, e.capacity);
        EXPECT_EQ(pool(e.pool).noOfBlocks, e.blocks);
        EXPECT_EQ(pool(e.pool).minContiguousBytes, e.minContiguous);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool(e.pool).poolStartAddress) % 4, 0u);
    }
}

TEST_F(Pools, BlocksReachTheConsumerInOrderWithTheirFrameInformation)
{
    // The sizes 11, 21, 31, 41 and 51 are deliberately not multiples of 4. Each block therefore
    // needs padding, which gives the alignment check on the consumer side something to prove.
    for (M4OSA_UInt8 i = 1; i <= 5; ++i)
        ASSERT_NE(put(Avs2MuxAudioPool, 10u * i + 1, i, 100u * i), nullptr);
    // Takes all five blocks without releasing one, so a request must move on to the next block
    // while earlier ones are still held.
    for (M4OSA_UInt8 i = 1; i <= 5; ++i) {
        M4OSA_UInt8* data = nullptr;
        M4OSA_UInt32 size = 0;
        M4OSA_UInt8* info = nullptr;
        ASSERT_EQ(
            KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, &info), M4NO_ERROR);
        EXPECT_EQ(size, 10u * i + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4, 0u);
        EXPECT_EQ(data[0], i);
        // The reported size excludes padding: the last byte at size - 1 must still be the fill
        // value.
        EXPECT_EQ(data[size - 1], i);
        M4OSA_UInt32 stamp = 0;
        std::memcpy(&stamp, info, 4);
        EXPECT_EQ(stamp, 100u * i);
    }
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 size = 0;
    // Blocks that are handed out but not yet released do not count as data, so a sixth request
    // finds nothing. The frame information pointer may be null when the caller does not want it.
    EXPECT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, nullptr),
        KBTVTELS_BUFFMGR_ERR_NO_DATA);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxAudioPool), M4NO_ERROR);
    // With padding the five blocks took 12 + 24 + 32 + 44 + 52 = 164 bytes; a full count shows
    // that releases return the padding as well.
    EXPECT_EQ(pool(Avs2MuxAudioPool).freeBytes, 8192u);
}

TEST_F(Pools, CommitAlignsAndGivesBackWhatWasNotUsed)
{
    KBTVTELS_buffmgr_Pool& p = pool(Avs2MuxAudioPool);
    M4OSA_UInt8* data = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxAudioPool, &data, 100), M4NO_ERROR);
    // A commit smaller than the reservation gives the rest back; 10 bytes take 12 with padding.
    ASSERT_EQ(KBTVTELS_buffmgr_productionDone(bm, Avs2MuxAudioPool, 10, nullptr), M4NO_ERROR);
    EXPECT_EQ(p.dataBlocks[0].padBytes, 2);
    EXPECT_EQ(p.writeAddress, p.poolStartAddress + 12);
    EXPECT_EQ(p.freeBytes, 8192u - 12);
    // A commit larger than the reservation is cut to it.
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxAudioPool, &data, 8), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_buffmgr_productionDone(bm, Avs2MuxAudioPool, 50, nullptr), M4NO_ERROR);
    EXPECT_EQ(p.dataBlocks[1].size, 8u);
    // Eight bytes need no padding, so the two blocks together take 12 + 8 = 20.
    EXPECT_EQ(p.freeBytes, 8192u - 20);
    M4OSA_UInt32 size = 0;
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, nullptr), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxAudioPool), M4NO_ERROR);
    // Releasing the first block returns its 12 padded bytes, not its 10 data bytes, which leaves
    // the 8 of the second block in use.
    EXPECT_EQ(p.freeBytes, 8192u - 8);
    // Release with nothing handed out changes nothing.
    EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxAudioPool), KBTVTELS_BUFFMGR_ERR_NO_DATA);
    EXPECT_EQ(p.freeBytes, 8192u - 8);
}

TEST_F(Pools, VideoPoolWrapsEarlyToKeepRoomForEnlargementAndWrapsOnlyOnce)
{
    KBTVTELS_buffmgr_Pool& v = pool(Avs2MuxVideoPool);
    // Fill up to less than 8192 bytes before the end.
    ASSERT_NE(put(Avs2MuxVideoPool, 36000, 1), nullptr);
    const M4OSA_UInt8* before = v.writeAddress;
    // 40960 - 36000 leaves 4960 bytes, below the pool's contiguous minimum of 8192. The rest of
    // the test depends on this, hence an ASSERT.
    ASSERT_LT(static_cast<M4OSA_UInt32>(v.poolEndAddress - before), 8192u);
    // The audio pool, without a contiguous minimum, would keep going in place.
    M4OSA_UInt8* data = nullptr;
    EXPECT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxVideoPool, &data, 0), M4NO_ERROR);
    // Nothing taken from the consumer yet: a zero-byte reservation wraps too, and is cancelled.
    EXPECT_EQ(data, v.poolStartAddress);
    EXPECT_EQ(v.wrapped, 1);
    ASSERT_EQ(KBTVTELS_buffmgr_productionDone(bm, Avs2MuxVideoPool, 0, nullptr), M4NO_ERROR);
    // Committing zero bytes has to undo the wrap completely: flag, write address and free count
    // return to their values before the reservation.
    EXPECT_EQ(v.wrapped, 0);
    EXPECT_EQ(v.writeAddress, before);
    EXPECT_EQ(v.freeBytes, 40960u - 36000);

    // Release the first block, then a 100-byte reservation wraps to the start.
    M4OSA_UInt32 size = 0;
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, nullptr), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
    ASSERT_EQ(put(Avs2MuxVideoPool, 100, 2), v.poolStartAddress);
    EXPECT_EQ(v.wrapped, 1);
    // Fill towards the end again: a second wrap is refused whatever freeBytes says.
    ASSERT_NE(put(Avs2MuxVideoPool, 33000, 3), nullptr);
    const M4OSA_UInt32 freeBefore = v.freeBytes;
    // The write position is now 33100, so 7860 bytes remain before the end and the next
    // reservation would have to wrap. Free space above 100 proves that the refusal below comes
    // from the wrap still in force, not from a lack of bytes.
    EXPECT_GT(freeBefore, 100u);
    EXPECT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxVideoPool, &data, 100),
        KBTVTELS_BUFFMGR_ERR_PRODUCTION);
    EXPECT_EQ(v.freeBytes, freeBefore);
    // Releasing the block at the start allows the next wrap.
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, nullptr), M4NO_ERROR);
    // The oldest remaining block is the 100-byte one at the start. Its release clears the flag
    // even though the 33000-byte block behind it is still waiting.
    EXPECT_EQ(data, v.poolStartAddress);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
    EXPECT_EQ(v.wrapped, 0);

    // The audio pool has no contiguous minimum: a small block fits in its last bytes.
    ASSERT_NE(put(Avs2MuxAudioPool, 8192 - 16, 4), nullptr);
    // The first block leaves exactly 16 bytes, so this one ends on the pool's end address without
    // wrapping.
    EXPECT_EQ(put(Avs2MuxAudioPool, 16, 5), pool(Avs2MuxAudioPool).poolEndAddress - 16);
}

TEST_F(Pools, FailedEnlargementDropsThePartialBlock)
{
    KBTVTELS_buffmgr_Pool& v = pool(Mux2AvsVideoPool);
    M4OSA_UInt8* data = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, Mux2AvsVideoPool, &data, 100), M4NO_ERROR);
    M4OSA_UInt8* more = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_augmentReq(bm, Mux2AvsVideoPool, &more, 50), M4NO_ERROR);
    // An enlargement continues directly behind the bytes already reserved, so the producer ends up
    // with one contiguous block of 150 bytes.
    EXPECT_EQ(more, data + 100);
    // 50000 exceeds the whole 40960-byte area, so this cannot succeed. The refusal cancels the 150
    // bytes reserved so far as well and nulls the output pointer, so the commit that follows has
    // nothing to act on and the producer must start again with a new reservation.
    EXPECT_EQ(KBTVTELS_buffmgr_augmentReq(bm, Mux2AvsVideoPool, &more, 50000),
        KBTVTELS_BUFFMGR_ERR_PRODUCTION);
    EXPECT_EQ(more, nullptr);
    EXPECT_EQ(v.freeBytes, 40960u);
    EXPECT_EQ(v.writeAddress, v.poolStartAddress);
    EXPECT_EQ(KBTVTELS_buffmgr_productionDone(bm, Mux2AvsVideoPool, 150, nullptr),
        KBTVTELS_BUFFMGR_ERR_PRODUCTION);
    // Only one reservation at a time.
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, Mux2AvsVideoPool, &data, 10), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_productionReq(bm, Mux2AvsVideoPool, &data, 10),
        KBTVTELS_BUFFMGR_ERR_PRODUCTION);
}

TEST_F(Pools, ConsumerHoldsAtMostOneSlotLessThanTheRing)
{
    // 130 blocks of 4 bytes use 520 bytes of the area but all 130 slots, so the refusal that
    // follows is due to slots, not space.
    for (int i = 0; i < 130; ++i)
        ASSERT_NE(put(Avs2MuxVideoPool, 4, static_cast<M4OSA_UInt8>(i)), nullptr) << i;
    M4OSA_UInt8* data = nullptr;
    // The ring is full: the slot at the write index is still filled.
    EXPECT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxVideoPool, &data, 4),
        KBTVTELS_BUFFMGR_ERR_PRODUCTION);
    M4OSA_UInt32 size = 0;
    // 129 of the 130 committed blocks can be held at once. The next request reports no data
    // although one block is still waiting; releasing one makes it available, and its fill of 129
    // identifies it as the last one produced.
    for (int i = 0; i < 129; ++i)
        ASSERT_EQ(
            KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, nullptr),
        KBTVTELS_BUFFMGR_ERR_NO_DATA);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, nullptr), M4NO_ERROR);
    EXPECT_EQ(data[0], 129);
}

TEST_F(Pools, CountsPendingAndDueBlocksAcrossTheEndOfTheRing)
{
    KBTVTELS_buffmgr_Pool& v = pool(Mux2AvsVideoPool);
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 size = 0;
    // Move the indexes to 127 by producing and consuming.
    for (int i = 0; i < 127; ++i) {
        ASSERT_NE(put(Mux2AvsVideoPool, 4, 0), nullptr);
        ASSERT_EQ(
            KBTVTELS_buffmgr_consumeReq(bm, Mux2AvsVideoPool, &data, &size, nullptr), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Mux2AvsVideoPool), M4NO_ERROR);
    }
    for (M4OSA_UInt32 i = 0; i < 8; ++i)
        ASSERT_NE(put(Mux2AvsVideoPool, 4, 0, 1000 + 10 * i), nullptr);
    // The eight blocks sit in slots 127, 128, 129 and 0 to 4, so the write index is (127 + 8) %
    // 130 = 5. Producing leaves the read index alone.
    EXPECT_EQ(v.writeIndex, 5);
    EXPECT_EQ(v.readIndexCR, 127);
    M4OSA_Bool available = 0;
    M4OSA_UInt32 count = 0;
    // A time of 0 sets no limit: all eight blocks count although their stamps start at 1000.
    ASSERT_EQ(
        KBTVTELS_buffmgr_dataAvailable(bm, Mux2AvsVideoPool, 0, &available, &count), M4NO_ERROR);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(count, 8u);
    // Due by 1025: stamps 1000, 1010, 1020, 1030 (1030 <= 1025 + 5).
    ASSERT_EQ(
        KBTVTELS_buffmgr_dataAvailable(bm, Mux2AvsVideoPool, 1025, &available, &count), M4NO_ERROR);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(KBTVTELS_buffmgr_flushPool(bm, Mux2AvsVideoPool), M4NO_ERROR);
    ASSERT_EQ(
        KBTVTELS_buffmgr_dataAvailable(bm, Mux2AvsVideoPool, 0, &available, &count), M4NO_ERROR);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(Pools, IgnoreModeDiscardsProductionAndLeavingItEmptiesThePool)
{
    ASSERT_NE(put(Avs2MuxAudioPool, 20, 1), nullptr);
    ASSERT_EQ(KBTVTELS_buffmgr_ignoreProductionReq(bm, Avs2MuxAudioPool, 1), M4NO_ERROR);
    M4OSA_UInt8* data = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(bm, Avs2MuxAudioPool, &data, 50), M4NO_ERROR);
    // The producer still gets an address to write to while its output is being discarded, and it
    // is the pool start even though the earlier 20-byte block was placed there.
    EXPECT_EQ(data, pool(Avs2MuxAudioPool).poolStartAddress);
    EXPECT_EQ(KBTVTELS_buffmgr_productionDone(bm, Avs2MuxAudioPool, 50, nullptr), M4NO_ERROR);
    M4OSA_UInt32 size = 0;
    // In ignore mode the consumer gets nothing, not even the block committed before the mode was
    // switched on.
    EXPECT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, nullptr),
        KBTVTELS_BUFFMGR_ERR_NO_DATA);
    EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxAudioPool), KBTVTELS_BUFFMGR_ERR_NO_DATA);
    ASSERT_EQ(KBTVTELS_buffmgr_ignoreProductionReq(bm, Avs2MuxAudioPool, 0), M4NO_ERROR);
    EXPECT_EQ(pool(Avs2MuxAudioPool).freeBytes, 8192u);
    EXPECT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, nullptr),
        KBTVTELS_BUFFMGR_ERR_NO_DATA);
    // After ignore mode ends the pool must work normally again, and the new block is the first one
    // the consumer sees.
    ASSERT_NE(put(Avs2MuxAudioPool, 8, 9), nullptr);
    ASSERT_EQ(KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxAudioPool, &data, &size, nullptr), M4NO_ERROR);
    EXPECT_EQ(size, 8u);
}

TEST_F(Pools, ProducerAndConsumerOnTwoThreadsLoseAndCorruptNothing)
{
    // Frames of varying size, each filled with its own number, through the video pool while
    // the consumer holds several blocks before releasing them.
    constexpr int kFrames = 3000;
    std::thread producer([&] {
        // The loop header has no increment: i advances after a successful commit, so a refused or
        // dropped frame is produced again under the same number.
        for (int i = 0; i < kFrames;) {
            // Sizes run from 1 to 6000 and can be recomputed from the frame number by the
            // consumer. Frame 1 gives 1 + 7919 % 6000 = 1920 bytes, reserved as 961 and then
            // enlarged by 959. Frame 0 is a single byte, so its enlargement asks for zero bytes
            // and has to succeed.
            const M4OSA_UInt32 size = 1 + static_cast<M4OSA_UInt32>((i * 7919) % 6000);
            M4OSA_UInt8* data = nullptr;
            if (KBTVTELS_buffmgr_productionReq(bm, Avs2MuxVideoPool, &data, size / 2 + 1)
                != M4NO_ERROR) {
                std::this_thread::yield();
                continue;
            }
            std::memset(data, i & 0xFF, size / 2 + 1);
            M4OSA_UInt8* rest = nullptr;
            if (KBTVTELS_buffmgr_augmentReq(bm, Avs2MuxVideoPool, &rest, size - (size / 2 + 1))
                != M4NO_ERROR)
                continue; // dropped by the pool: produce it again
            std::memset(rest, i & 0xFF, size - (size / 2 + 1));
            M4OSA_UInt8 info[12] = {};
            std::memcpy(info, &i, 4);
            ASSERT_EQ(
                KBTVTELS_buffmgr_productionDone(bm, Avs2MuxVideoPool, size, info), M4NO_ERROR);
            ++i;
        }
    });
    int next = 0, held = 0;
    bool intact = true;
    while (next < kFrames) {
        M4OSA_UInt8* data = nullptr;
        M4OSA_UInt32 size = 0;
        M4OSA_UInt8* info = nullptr;
        if (KBTVTELS_buffmgr_consumeReq(bm, Avs2MuxVideoPool, &data, &size, &info) != M4NO_ERROR) {
            // With no data waiting, the consumer gives back its oldest block. Without this both
            // threads could wait on each other: the producer may need the held bytes, or the
            // release of the block at the start of the area before it can wrap again.
            if (held > 0) {
                ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
                --held;
            }
            std::this_thread::yield();
            continue;
        }
        int number = -1;
        std::memcpy(&number, info, 4);
        const M4OSA_UInt32 expected = 1 + static_cast<M4OSA_UInt32>((next * 7919) % 6000);
        // The first and last bytes come from the two separate fills for sizes above 2, so both the
        // reservation and its enlargement are checked. The result is gathered in one flag, and
        // next advances even after a mismatch so that the loop still ends.
        intact = intact && number == next && size == expected && data[0] == (next & 0xFF)
            && data[size - 1] == (next & 0xFF);
        ++next;
        if (++held == 3) {
            for (; held > 0; --held)
                ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
        }
    }
    producer.join();
    EXPECT_TRUE(intact);
    // Fewer than three blocks may still be held when the last frame arrives. Once they are
    // released and the producer has been joined, the free count must be back at full capacity,
    // which shows that no wrap, drop or padding lost any bytes.
    for (; held > 0; --held)
        ASSERT_EQ(KBTVTELS_buffmgr_consumeDone(bm, Avs2MuxVideoPool), M4NO_ERROR);
    EXPECT_EQ(pool(Avs2MuxVideoPool).freeBytes, 40960u);
}

} // namespace
