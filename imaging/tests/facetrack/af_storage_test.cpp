// Memory storages, sequences, writers, readers and the partition of the face engine, on a real
// arena. Expected figures follow the host's record sizes (wider pointers than the phone's).
#include "af_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "af_memory.h"
#include "mmem.h"

namespace {

constexpr MLong kBlockHeader = sizeof(afMemBlock);
// Adding 7 and clearing the low three bits rounds up to a multiple of 8, so a 28-byte record would
// count as 32.
constexpr MLong kSeqBlockHeader = (sizeof(afSeqBlock) + 7) & ~size_t{7};
constexpr MLong kSeqHeader = sizeof(afSeq);

struct Arena {
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes = 1 << 20)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
};

MLong RingBlocks(const afSeq* seq)
{
    // The blocks form a closed ring with no null at the end, so the empty sequence is handled
    // first and the loop tests for the first block only after it has stepped on.
    if (seq->firstBlock == nullptr)
        return 0;
    MLong n = 0;
    const afSeqBlock* b = seq->firstBlock;
    do {
        ++n;
        b = b->next;
    } while (b != seq->firstBlock);
    return n;
}

MLong FreeListBlocks(const afSeq* seq)
{
    MLong n = 0;
    // The free list, unlike the ring of blocks in use, ends in a null next pointer.
    for (const afSeqBlock* b = seq->freeList; b != nullptr; b = b->next)
        ++n;
    return n;
}

TEST(AfMemStorage, BlockSizes)
{
    Arena arena;
    // Zero and negative sizes fall back to 8064. Other sizes are rounded up to a multiple of 8 and
    // have no minimum, so 100 becomes 104 and 8 stays 8, although no useful piece fits such a
    // block.
    const std::pair<MLong, MLong> cases[] = {{0, 8064}, {-5, 8064}, {100, 104}, {8, 8}};
    for (auto [asked, got] : cases) {
        afMemStorage* storage = fpaf_afCreateMemStorage(asked, arena.handle);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->blockSize, got) << asked;
        EXPECT_EQ(storage->signature, AF_STORAGE_SIGNATURE);
        // A new storage holds no block yet. The first one is fetched when a piece is asked for.
        EXPECT_EQ(storage->currentBlock, nullptr);
        fpaf_afReleaseMemStorage(&storage, arena.handle);
        EXPECT_EQ(storage, nullptr);
    }
    EXPECT_EQ(fpaf_afCreateChildMemStorage(nullptr, arena.handle), nullptr);
}

TEST(AfMemStorage, PiecesAreAlignedAndBoundedByABlock)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(256, arena.handle);
    EXPECT_EQ(fpaf_afMemStorageAlloc(nullptr, 8, arena.handle), nullptr);
    // The largest piece is the block size less the block header. One byte more could not fit even
    // an empty block, so it is refused instead of opening a new one.
    EXPECT_EQ(fpaf_afMemStorageAlloc(storage, 256 - kBlockHeader + 1, arena.handle), nullptr);
    auto a = static_cast<MByte*>(fpaf_afMemStorageAlloc(storage, 5, arena.handle));
    auto b = static_cast<MByte*>(fpaf_afMemStorageAlloc(storage, 3, arena.handle));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, reinterpret_cast<MByte*>(storage->firstBlock) + kBlockHeader);
    // The 5-byte piece occupies 8 bytes, so the next one starts 8 further on.
    EXPECT_EQ(b, a + 8);
    // A piece that does not fit the rest of the block opens a second block.
    auto c = static_cast<MByte*>(fpaf_afMemStorageAlloc(storage, 256 - kBlockHeader, arena.handle));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(storage->firstBlock->next, storage->currentBlock);
    // The piece is exactly as large as a block can give, so the new current block is full at once.
    EXPECT_EQ(storage->freeSpace, 0);
    fpaf_afReleaseMemStorage(&storage, arena.handle);
}

TEST(AfMemStorage, ExhaustedArenaLeavesTheStorageAsItWas)
{
    // The arena has room for the storage and one block of 1024 bytes but not for a second, so the
    // second large piece must fail.
    Arena arena(2048);
    afMemStorage* storage = fpaf_afCreateMemStorage(1024, arena.handle);
    ASSERT_NE(storage, nullptr);
    ASSERT_NE(fpaf_afMemStorageAlloc(storage, 1000, arena.handle), nullptr);
    // A copy of the whole record lets the comparison below catch a change in any field, including
    // the current block and the free space, after the failed call.
    afMemStorage before = *storage;
    EXPECT_EQ(fpaf_afMemStorageAlloc(storage, 1000, arena.handle), nullptr); // no second block
    EXPECT_EQ(std::memcmp(&before, storage, sizeof before), 0);
    fpaf_afReleaseMemStorage(&storage, arena.handle);
    // Everything went back: a block of the same size fits again.
    storage = fpaf_afCreateMemStorage(1024, arena.handle);
    EXPECT_NE(fpaf_afMemStorageAlloc(storage, 1000, arena.handle), nullptr);
}

TEST(AfMemStorage, ChildBlocksReturnToTheParent)
{
    Arena arena;
    afMemStorage* parent = fpaf_afCreateMemStorage(512, arena.handle);
    afMemStorage* child = fpaf_afCreateChildMemStorage(parent, arena.handle);
    ASSERT_NE(child, nullptr);
    // The child takes its block size from the parent, so blocks can pass between the two.
    EXPECT_EQ(child->blockSize, 512);
    auto piece = static_cast<MByte*>(fpaf_afMemStorageAlloc(child, 400, arena.handle));
    ASSERT_NE(piece, nullptr);
    afMemBlock* borrowed = child->firstBlock;
    EXPECT_EQ(parent->firstBlock, nullptr); // the parent lent its only block
    fpaf_afReleaseMemStorage(&child, arena.handle);
    EXPECT_EQ(parent->currentBlock, borrowed);
    EXPECT_EQ(parent->firstBlock, borrowed);
    // The parent had no block of its own in use, so the returned one becomes both its first and
    // its current block, with everything except the block header free again.
    EXPECT_EQ(parent->freeSpace, 512 - kBlockHeader);

    // A second child takes the block the parent holds beyond its current one.
    ASSERT_NE(fpaf_afMemStorageAlloc(parent, 8, arena.handle), nullptr);
    child = fpaf_afCreateChildMemStorage(parent, arena.handle);
    ASSERT_NE(fpaf_afMemStorageAlloc(child, 400, arena.handle), nullptr);
    // Two pieces of 400 bytes do not fit together in a block of 512, so the child now holds two
    // blocks.
    ASSERT_NE(fpaf_afMemStorageAlloc(child, 400, arena.handle), nullptr);
    afMemBlock* first = child->firstBlock;
    afMemBlock* second = first->next;
    fpaf_afReleaseMemStorage(&child, arena.handle);
    // The child's blocks are spliced in behind the parent's current block and keep their order.
    // The current block still holds the parent's own 8-byte piece and must stay current.
    EXPECT_EQ(parent->currentBlock->next, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->prev, first);
    // The child was released first because its blocks go back to the parent. Releasing the parent
    // then covers them too.
    fpaf_afReleaseMemStorage(&parent, arena.handle);
}

TEST(AfSeq, CreationAndGrowCount)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(0, arena.handle);
    // 56 is the smallest header size accepted. A size that small comes back as the host's own
    // record size, while the 200 asked for further down is kept.
    EXPECT_EQ(fpaf_afCreateSeq(0, 55, 4, storage, arena.handle), nullptr);
    EXPECT_EQ(fpaf_afCreateSeq(0, 56, 0, storage, arena.handle), nullptr);
    EXPECT_EQ(fpaf_afCreateSeq(0, 56, 4, nullptr, arena.handle), nullptr);
    afSeq* seq = fpaf_afCreateSeq(0x1234, 56, 24, storage, arena.handle);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->flags, AF_SEQ_MAGIC | 0x1234);
    EXPECT_EQ(seq->headerSize, kSeqHeader);
    // This holds only because the sequence header is the first piece taken from the storage: the
    // refused calls above took nothing.
    EXPECT_EQ(storage->freeSpace, 8064 - kBlockHeader - kSeqHeader);
    // By default a sequence grows by as many elements as fit in 1024 bytes: 1024 / 24 = 42, 1024 /
    // 12 = 85 and 1024 / 4 = 256.
    EXPECT_EQ(seq->growCount, 42);
    EXPECT_EQ(fpaf_afCreateSeq(0, 56, 12, storage, arena.handle)->growCount, 85);
    EXPECT_EQ(fpaf_afCreateSeq(0, 56, 4, storage, arena.handle)->growCount, 256);
    afSeq* big = fpaf_afCreateSeq(0, 200, 4, storage, arena.handle);
    EXPECT_EQ(big->headerSize, 200);

    afMemStorage* small = fpaf_afCreateMemStorage(512, arena.handle);
    // When a storage block cannot hold 1024 bytes of elements, the growth is limited to what is
    // left after both headers, rounded down to a multiple of 8.
    const MLong room = (512 - kBlockHeader - static_cast<MLong>(sizeof(afSeqBlock))) & ~7;
    EXPECT_EQ(fpaf_afCreateSeq(0, 56, 24, small, arena.handle)->growCount, room / 24);
    afSeq* huge = fpaf_afCreateSeq(0, 56, 1000, small, arena.handle);
    ASSERT_NE(huge, nullptr);
    // An element larger than that room still gives a sequence, but with growth 0, so the failure
    // shows only at the first push.
    EXPECT_EQ(huge->growCount, 0);
    MByte element[1000] = {};
    EXPECT_EQ(fpaf_afSeqPush(huge, element, arena.handle), nullptr); // can never grow
}

TEST(AfSeq, FirstBlockThenGrowthInPlace)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(0, arena.handle);
    afSeq* seq = fpaf_afCreateSeq(0, 56, 24, storage, arena.handle);
    const MLong after_header = storage->freeSpace;
    MByte element[24];
    std::memset(element, 1, sizeof element);
    ASSERT_NE(fpaf_afSeqPush(seq, element, arena.handle), nullptr);
    // The first push reserves room for all 42 elements plus one rounded block header, not only for
    // the element pushed.
    EXPECT_EQ(storage->freeSpace, after_header - (42 * 24 + kSeqBlockHeader));
    EXPECT_EQ(seq->blockEnd - seq->firstBlock->data, 42 * 24);
    for (int i = 1; i < 42; ++i)
        ASSERT_NE(fpaf_afSeqPush(seq, element, arena.handle), nullptr);
    // Nothing else has been taken from the storage since the first block, so its free space starts
    // right behind that block. The 43rd element then extends the block by another 42 * 24 bytes
    // with no new header, and the ring still has one block.
    const MLong before_43 = storage->freeSpace;
    ASSERT_NE(fpaf_afSeqPush(seq, nullptr, arena.handle), nullptr); // slot added, not filled
    EXPECT_EQ(RingBlocks(seq), 1);
    EXPECT_EQ(storage->freeSpace, before_43 - 42 * 24);
    EXPECT_EQ(seq->count, 43);
    EXPECT_EQ(seq->firstBlock->count, 43);
    EXPECT_EQ(fpaf_afSeqPush(nullptr, element, arena.handle), nullptr);
}

TEST(AfSeq, IndexingWrapsOnce)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(256, arena.handle);
    afSeq* seq = fpaf_afCreateSeq(0, 56, sizeof(MLong), storage, arena.handle);
    for (MLong i = 0; i < 100; ++i) {
        ASSERT_NE(fpaf_afSeqPush(seq, &i, arena.handle), nullptr);
        fpaf_afMemStorageAlloc(storage, 8, arena.handle); // keeps blocks from growing in place
    }
    ASSERT_GT(RingBlocks(seq), 2);
    // An index may be off by one length either way: -1 becomes 99 and 150 becomes 50. After that
    // single correction it must lie in 0 to 99, so 200 and -101 are refused.
    const std::pair<MLong, MLong> cases[]
        = {{0, 0}, {57, 57}, {99, 99}, {-1, 99}, {-100, 0}, {100, 0}, {150, 50}};
    for (auto [index, value] : cases) {
        afSeqBlock* block = nullptr;
        auto element = static_cast<MLong*>(fpaf_afGetSeqElem(seq, index, &block));
        ASSERT_NE(element, nullptr) << index;
        EXPECT_EQ(*element, value) << index;
        // The block handed back must be the one that holds the element, so the element cannot lie
        // before that block's data.
        EXPECT_GE(reinterpret_cast<MByte*>(element), block->data);
    }
    for (MLong bad : {200, -101, 1000000})
        EXPECT_EQ(fpaf_afGetSeqElem(seq, bad, nullptr), nullptr) << bad;
}

TEST(AfSeq, ClearKeepsBlocksForReuse)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(0, arena.handle);
    afSeq* seq = fpaf_afCreateSeq(0, 56, 24, storage, arena.handle);
    MByte element[24] = {};
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(fpaf_afSeqPush(seq, element, arena.handle), nullptr);
        // True at i = 41 and i = 83, when a block of 42 has just been filled. The small piece then
        // lies right behind it, so the 100 elements end up in blocks of 42, 42 and 16.
        if (i % 42 == 41)
            fpaf_afMemStorageAlloc(storage, 8, arena.handle); // forces new blocks
    }
    ASSERT_EQ(RingBlocks(seq), 3);
    fpaf_afClearSeq(seq);
    EXPECT_EQ(seq->count, 0);
    EXPECT_EQ(seq->firstBlock, nullptr);
    EXPECT_EQ(FreeListBlocks(seq), 3);
    // Measured after the clear, so that refilling can be shown to take nothing from the storage.
    const MLong free_space = storage->freeSpace;
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(fpaf_afSeqPush(seq, element, arena.handle), nullptr);
    EXPECT_EQ(storage->freeSpace, free_space); // all from the free list
    EXPECT_EQ(seq->count, 100);
    EXPECT_EQ(FreeListBlocks(seq), 0);
    // Walks every index to show that the recycled blocks were linked back into a whole ring.
    for (MLong i = 0; i < 100; ++i)
        ASSERT_NE(fpaf_afGetSeqElem(seq, i, nullptr), nullptr);
}

TEST(AfSeq, WriterAndReadersAcrossBlocks)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(512, arena.handle);
    afSeq* seq = fpaf_afCreateSeq(0, 56, sizeof(MLong), storage, arena.handle);
    afSeqWriter writer;
    fpaf_afStartAppendToSeq(seq, &writer);
    const MLong n = 1000;
    for (MLong i = 0; i < n; ++i) {
        // The writer does not check for room itself. Whoever uses it must ask for a new block when
        // the write position reaches the block end, before storing the element.
        if (writer.writePos >= writer.blockEnd) {
            ASSERT_EQ(fpaf_afCreateSeqBlock(&writer, arena.handle), 1);
        }
        std::memcpy(writer.writePos, &i, sizeof i);
        writer.writePos += sizeof i;
    }
    // Ending the write brings the sequence up to date: its count and write position are checked
    // only after this call.
    EXPECT_EQ(fpaf_afEndWriteSeq(&writer), seq);
    EXPECT_EQ(seq->count, n);
    EXPECT_GT(RingBlocks(seq), 1);
    // The unused tail went back to the storage.
    EXPECT_EQ(seq->blockEnd, seq->writePos);

    afSeqReader reader;
    fpaf_afStartReadSeq(seq, &reader, 0);
    for (MLong i = 0; i < n + 3; ++i) { // past the end it wraps to the first element
        MLong v;
        std::memcpy(&v, reader.readPos, sizeof v);
        ASSERT_EQ(v, i % n);
        reader.readPos += sizeof v;
        // Moving the read position and changing blocks are also left to the caller. The change
        // comes right after the step, so the position is valid when the next element is read.
        if (reader.readPos >= reader.blockEnd)
            fpaf_afChangeSeqBlock(&reader, 1);
    }
    // With 1 as the last argument the reader starts at the last element, for reading backwards.
    fpaf_afStartReadSeq(seq, &reader, 1);
    for (MLong i = n - 1; i >= 0; --i) {
        MLong v;
        std::memcpy(&v, reader.readPos, sizeof v);
        ASSERT_EQ(v, i);
        reader.readPos -= sizeof v;
        // Once element 0 has been read there is nothing before it, so the block is not changed
        // again. The ring would lead back to the last block.
        if (i > 0 && reader.readPos < reader.blockStart)
            fpaf_afChangeSeqBlock(&reader, -1);
    }
    afSeq* empty = fpaf_afCreateSeq(0, 56, 4, storage, arena.handle);
    fpaf_afStartReadSeq(empty, &reader, 0);
    // An empty sequence gives a reader with null positions, so the count has to be checked before
    // reading through it.
    EXPECT_EQ(reader.readPos, nullptr);
    EXPECT_EQ(reader.blockEnd, nullptr);
}

MLong EqualValues(const void* a, const void* b, MPVoid)
{
    MLong x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

std::vector<MLong> Labels(const afSeq* labels)
{
    std::vector<MLong> out;
    // Labels are stored as one MLong for each element of the partitioned sequence, in the same
    // order.
    for (MLong i = 0; i < labels->count; ++i)
        out.push_back(*static_cast<MLong*>(fpaf_afGetSeqElem(labels, i, nullptr)));
    return out;
}

afSeq* SeqOf(const std::vector<MLong>& values, afMemStorage* storage, MHandle arena)
{
    afSeq* seq = fpaf_afCreateSeq(0, 56, sizeof(MLong), storage, arena);
    for (MLong v : values)
        fpaf_afSeqPush(seq, &v, arena);
    return seq;
}

TEST(AfPartitionSeq, ClassesInOrderOfFirstMember)
{
    Arena arena;
    afMemStorage* storage = fpaf_afCreateMemStorage(0, arena.handle);
    afSeq* seq = SeqOf({5, 7, 5, 9, 7}, storage, arena.handle);
    afSeq* labels = nullptr;
    // 5, 7 and 9 get the labels 0, 1 and 2 in the order they first appear, and the return value is
    // the number of classes. No storage is named here, which is allowed.
    EXPECT_EQ(fpaf_afPartitionSeq(arena.handle, seq, nullptr, &labels, EqualValues, nullptr, 0), 3);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(Labels(labels), (std::vector<MLong>{0, 1, 0, 2, 1}));

    afSeq* marked = SeqOf({5, 7, 5, -9, 7}, storage, arena.handle);
    EXPECT_EQ(
        fpaf_afPartitionSeq(arena.handle, marked, storage, &labels, EqualValues, nullptr, 1), 2);
    // With the last argument set to 1, the element -9 is left out: it gets label -1 and is not
    // counted, so two classes remain.
    EXPECT_EQ(Labels(labels), (std::vector<MLong>{0, 1, 0, -1, 1}));

    // A missing label pointer, comparison or sequence gives 0 classes.
    EXPECT_EQ(fpaf_afPartitionSeq(arena.handle, seq, nullptr, nullptr, EqualValues, nullptr, 0), 0);
    EXPECT_EQ(fpaf_afPartitionSeq(arena.handle, seq, nullptr, &labels, nullptr, nullptr, 0), 0);
    EXPECT_EQ(
        fpaf_afPartitionSeq(arena.handle, nullptr, storage, &labels, EqualValues, nullptr, 0), 0);
}

// Elements are "equal" when close: the classes are the connected groups, found here by a
// plain flood fill for comparison.
MLong Close(const void* a, const void* b, MPVoid)
{
    MLong x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    // This relation is not transitive: 1 and 5 are not close, yet both are close to 3, so all
    // three belong in one class. The partition has to join such chains.
    return (x > y ? x - y : y - x) <= 2;
}

TEST(AfPartitionSeq, MatchesConnectedGroupsOverManyBlocks)
{
    Arena arena(4 << 20);
    afMemStorage* storage = fpaf_afCreateMemStorage(1024, arena.handle);
    // The fixed seed gives the same 700 values on every run, and the small storage blocks spread
    // them over many sequence blocks.
    std::mt19937 random(11);
    std::vector<MLong> values(700);
    for (MLong& v : values)
        v = static_cast<MLong>(random() % 2000);
    afSeq* seq = SeqOf(values, storage, arena.handle);
    afSeq* labels = nullptr;
    MLong classes = fpaf_afPartitionSeq(arena.handle, seq, nullptr, &labels, Close, nullptr, 0);
    std::vector<MLong> got = Labels(labels);

    std::vector<MLong> expected(values.size(), -1);
    MLong next = 0;
    // Each fill starts from the lowest index without a label, so classes are numbered by their
    // first member. That is the partition's own order, so the labels can be compared directly.
    for (size_t i = 0; i < values.size(); ++i) {
        if (expected[i] >= 0)
            continue;
        expected[i] = next;
        std::vector<size_t> stack{i};
        while (!stack.empty()) {
            size_t a = stack.back();
            stack.pop_back();
            for (size_t b = 0; b < values.size(); ++b)
                if (expected[b] < 0 && Close(&values[a], &values[b], nullptr)) {
                    // An element is labelled before it goes on the stack, so none is pushed twice.
                    expected[b] = next;
                    stack.push_back(b);
                }
        }
        ++next;
    }
    EXPECT_EQ(classes, next);
    EXPECT_EQ(got, expected);
}

TEST(AfPartitionSeq, NoMemoryGivesZeroAndNoLabels)
{
    // A storage whose arena cannot lend a block for the partition's nodes.
    std::vector<MByte> buffer(4096);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    afMemStorage* storage = fpaf_afCreateMemStorage(2048, arena);
    afSeq* seq = SeqOf({1, 2, 3}, storage, arena);
    ASSERT_NE(seq, nullptr);
    // A marker address that is never followed. It shows that the failed call leaves the caller's
    // label pointer untouched instead of clearing it.
    afSeq* labels = reinterpret_cast<afSeq*>(0x1);
    EXPECT_EQ(fpaf_afPartitionSeq(arena, seq, nullptr, &labels, EqualValues, nullptr, 0), 0);
    EXPECT_EQ(labels, reinterpret_cast<afSeq*>(0x1));
}

} // namespace
