// Storages, sequences with their cursors, and the partition into classes, in a real arena.
#include "fd_storage.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmem.h"

using namespace fdcore;

namespace {

// Owns the bytes that every storage of a test is carved from. The handle is made from
// buffer.data(), so buffer must be declared first, and it must outlive all storages and sequences.
struct Arena {
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes = 1 << 20)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
};

TEST(FdStorage, BlockSizesAndAllocation)
{
    Arena arena;
    // A size of 0 selects the default block size, 8064 bytes here. Other sizes are rounded up to a
    // multiple of 8, so 100 becomes 104.
    afMemStorage* standard = afCreateMemStorage(0, arena.handle);
    afMemStorage* small = afCreateMemStorage(100, arena.handle);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(standard->signature, AF_STORAGE_SIGNATURE);
    EXPECT_EQ(standard->blockSize, 8064);
    EXPECT_EQ(small->blockSize, 104);

    // The block header takes its share of the 104 bytes. A request one byte over the rest can fit
    // in no block, so it gives null instead of being split.
    const MLong usable = 104 - static_cast<MLong>(sizeof(afMemBlock));
    EXPECT_EQ(afMemStorageAlloc(small, static_cast<MDWord>(usable + 1), arena.handle), nullptr);
    auto* a = static_cast<MByte*>(afMemStorageAlloc(small, 20, arena.handle));
    auto* b = static_cast<MByte*>(afMemStorageAlloc(small, 20, arena.handle));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 24); // pieces keep 8-byte granularity
    afMemBlock* firstBlock = small->top;
    // The two pieces before it took 24 bytes each. 48 + 60 is 108, more than the whole 104-byte
    // block, whatever the header's size.
    auto* c = static_cast<MByte*>(afMemStorageAlloc(small, 60, arena.handle));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(small->top, firstBlock); // did not fit: a second block
    // Clearing rewinds to the first block and keeps the blocks.
    afClearMemStorage(small, arena.handle);
    EXPECT_EQ(small->top, firstBlock);
    EXPECT_EQ(afMemStorageAlloc(small, 20, arena.handle), a);

    afMemStoragePos position;
    // The position is saved just after the first 24-byte piece. Restoring it gives up the 40 bytes
    // taken in between, so the next piece starts at a + 24, which is b.
    afSaveMemStoragePos(small, &position);
    afMemStorageAlloc(small, 40, arena.handle);
    afRestoreMemStoragePos(small, &position);
    EXPECT_EQ(afMemStorageAlloc(small, 8, arena.handle), b);
    // Release takes the pointer's address and sets the caller's pointer to null.
    afReleaseMemStorage(&small, arena.handle);
    EXPECT_EQ(small, nullptr);
    afReleaseMemStorage(&standard, arena.handle);
}

TEST(FdStorage, ChildBorrowsBlocksAndGivesThemBack)
{
    Arena arena;
    afMemStorage* parent = afCreateMemStorage(256, arena.handle);
    // Gives the parent a block in use. The child must not allocate from that one, as the
    // comparisons of borrowed and parentBlock show.
    ASSERT_NE(afMemStorageAlloc(parent, 16, arena.handle), nullptr);
    afMemBlock* parentBlock = parent->top;
    afMemStorage* child = afCreateChildMemStorage(parent, arena.handle);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(afCreateChildMemStorage(nullptr, arena.handle), nullptr);
    ASSERT_NE(afMemStorageAlloc(child, 100, arena.handle), nullptr);
    afMemBlock* borrowed = child->top;
    EXPECT_NE(borrowed, parentBlock);
    EXPECT_EQ(parent->top, parentBlock);
    EXPECT_EQ(parentBlock->next, nullptr); // unlinked from the parent while lent
    // Releasing a child hands its blocks to the parent, linked in after the parent's current
    // block, so children have to be released before their parent.
    afReleaseMemStorage(&child, arena.handle);
    EXPECT_EQ(parentBlock->next, borrowed);
    // A second child reuses the returned block instead of taking a new one.
    afMemStorage* again = afCreateChildMemStorage(parent, arena.handle);
    parent->top = parentBlock; // as the parent's own allocation position
    ASSERT_NE(afMemStorageAlloc(again, 8, arena.handle), nullptr);
    EXPECT_EQ(again->top, borrowed);
    afReleaseMemStorage(&again, arena.handle);
    afReleaseMemStorage(&parent, arena.handle);
}

TEST(FdSeq, BlockSizesAndIndexing)
{
    Arena arena;
    afMemStorage* storage = afCreateMemStorage(0, arena.handle);
    afSeq* big = afCreateSeq(0, sizeof(afSeq), 32, storage, arena.handle);
    afSeq* twelve = afCreateSeq(7, sizeof(afSeq), 12, storage, arena.handle);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(twelve, nullptr);
    // Without a set block size, a sequence grows by about 1 KiB: 1024 / 32 = 32 elements, and 1024
    // / 12 = 85, rounded down.
    EXPECT_EQ(big->deltaElems, 32);
    EXPECT_EQ(twelve->deltaElems, 85);
    // The caller's flags are kept in the same word as the marker.
    EXPECT_EQ(twelve->flags, AF_SEQ_MARKER | 7u);
    // The header size must cover at least an afSeq, so 8 is refused. So is an element size of 0 on
    // the next line.
    EXPECT_EQ(afCreateSeq(0, 8, 4, storage, arena.handle), nullptr);
    EXPECT_EQ(afCreateSeq(0, sizeof(afSeq), 0, storage, arena.handle), nullptr);
    afSetSeqBlockSize(big, 1000); // more than a block holds: cut to what fits
    EXPECT_EQ(big->deltaElems,
        (8064 - static_cast<MLong>(sizeof(afMemBlock)) - AF_SEQ_BLOCK_HEADER) / 32 * 32 / 32);

    afSeq* seq = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    afSetSeqBlockSize(seq, 5);
    for (MLong i = 0; i < 40; i++)
        ASSERT_NE(afSeqPush(seq, &i, arena.handle), nullptr);
    EXPECT_EQ(seq->total, 40);
    // Negative indices count from the end, so -1 is element 39 and -40 is element 0. An index past
    // the end wraps round once, 41 giving element 1. 80 would need two wraps and -41 lies before
    // the start, so both give null.
    struct Case {
        MLong index;
        MLong value; // -1: none
    } cases[]
        = {{0, 0}, {17, 17}, {39, 39}, {-1, 39}, {-40, 0}, {40, 0}, {41, 1}, {80, -1}, {-41, -1}};
    for (const Case& c : cases) {
        auto* element = static_cast<MLong*>(afGetSeqElem(seq, c.index));
        if (c.value < 0) {
            EXPECT_EQ(element, nullptr) << c.index;
        } else {
            ASSERT_NE(element, nullptr) << c.index;
            EXPECT_EQ(*element, c.value) << c.index;
        }
    }
    afReleaseMemStorage(&storage, arena.handle);
}

TEST(FdSeq, GrowsInPlacePopsAndReusesFreedBlocks)
{
    Arena arena;
    afMemStorage* storage = afCreateMemStorage(0, arena.handle);
    afSeq* seq = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    afSetSeqBlockSize(seq, 4);
    for (MLong i = 0; i < 12; i++)
        afSeqPush(seq, &i, arena.handle);
    // The sequence's block was the storage's latest allocation each time: still one block,
    // grown by four elements at a time and now full.
    EXPECT_EQ(seq->first->next, seq->first);
    EXPECT_EQ(seq->first->count, 12);
    // The write position is at the block's end, so the next push has to find more room first.
    EXPECT_EQ(seq->ptr, seq->blockMax);

    // Creating this header takes storage right behind the block of seq, which can then no longer
    // grow in place.
    afSeq* other = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    MLong value = 99;
    afSeqPush(seq, &value, arena.handle); // the storage moved on: a new block
    EXPECT_NE(seq->first->next, seq->first);
    EXPECT_EQ(*static_cast<MLong*>(afGetSeqElem(seq, 12)), 99);
    // Blocks form a ring, so first->prev is the last one. A lone block links to itself, which is
    // what the checks on first->next rely on.
    afSeqBlock* secondBlock = seq->first->prev;
    // Popping the block's only element empties it. The block moves to the sequence's own free
    // list, not back to the storage.
    afSeqPopMulti(seq, 1);
    EXPECT_EQ(seq->total, 12);
    EXPECT_EQ(seq->freeBlocks, secondBlock);
    afSeqPush(seq, &value, arena.handle);
    EXPECT_EQ(seq->first->prev, secondBlock); // taken back from the free list
    EXPECT_EQ(seq->freeBlocks, nullptr);

    afSeqPush(other, &value, arena.handle);
    afSeqBlock* only = other->first;
    // Clearing drops the elements but keeps the block on the free list, and the next push uses it
    // again.
    afClearSeq(other);
    EXPECT_EQ(other->total, 0);
    EXPECT_EQ(other->first, nullptr);
    EXPECT_EQ(other->freeBlocks, only);
    afSeqPush(other, &value, arena.handle);
    EXPECT_EQ(other->first, only);
    // Only 13 elements are left. Asking for more than that empties the sequence.
    afSeqPopMulti(seq, 100);
    EXPECT_EQ(seq->total, 0);
    afReleaseMemStorage(&storage, arena.handle);
}

TEST(FdSeq, WriterAndReaderCrossBlocks)
{
    Arena arena;
    afMemStorage* storage = afCreateMemStorage(256, arena.handle);
    afSeq* seq = afCreateSeq(0, sizeof(afSeq), 12, storage, arena.handle);
    // 50 elements of 12 bytes are 600 bytes, more than a 256-byte storage block holds, so writer
    // and reader both have to pass from block to block.
    afSetSeqBlockSize(seq, 3);
    afSeqWriter writer;
    afStartAppendToSeq(seq, &writer);
    for (MLong i = 0; i < 50; i++) {
        MLong element[3] = {i, -i, 7};
        ASSERT_EQ(afWriteSeqElem(&writer, element, arena.handle), 1);
    }
    // The total is read only after the writer is ended, which also returns the sequence.
    EXPECT_EQ(afEndWriteSeq(&writer), seq);
    EXPECT_EQ(seq->total, 50);
    afSeqReader reader;
    afStartReadSeq(seq, &reader);
    // A fresh reader stands on the first element with prevElem on the last one, as the blocks form
    // a ring.
    EXPECT_EQ(reinterpret_cast<MLong*>(reader.prevElem)[0], 49);
    for (MLong i = 0; i < 50; i++) {
        const auto* element = reinterpret_cast<const MLong*>(reader.ptr);
        ASSERT_EQ(element[0], i);
        ASSERT_EQ(element[1], -i);
        afNextSeqElem(&reader);
    }
    afSeq* empty = afCreateSeq(0, sizeof(afSeq), 4, storage, arena.handle);
    // Reading an empty sequence is allowed and leaves the reader's pointer null.
    afStartReadSeq(empty, &reader);
    EXPECT_EQ(reader.ptr, nullptr);
    afReleaseMemStorage(&storage, arena.handle);
}

// Integer division truncates towards zero, so -5 / 10 is 0 and -5 falls in the class of 1 and 3.
MLong SameTens(const void* a, const void* b, MPVoid)
{
    return *static_cast<const MLong*>(a) / 10 == *static_cast<const MLong*>(b) / 10;
}

// Matches only when the first element is below the second, so the classes rely on the
// partition asking both orders.
MLong OneWay(const void* a, const void* b, MPVoid user)
{
    MLong x = *static_cast<const MLong*>(a), y = *static_cast<const MLong*>(b);
    return x < y && SameTens(a, b, user);
}

std::vector<MLong> Labels(afSeq* labels)
{
    std::vector<MLong> out;
    for (MLong i = 0; i < labels->total; i++)
        out.push_back(*static_cast<MLong*>(afGetSeqElem(labels, i)));
    return out;
}

TEST(FdPartition, ClassesInOrderOfFirstMember)
{
    Arena arena;
    afMemStorage* storage = afCreateMemStorage(0, arena.handle);
    afSeq* seq = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    afSeq* labels = nullptr;
    // No elements means no classes, but a label sequence is still made, with a total of 0.
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, SameTens, nullptr, 0), 0);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->total, 0);

    for (MLong v : {1, 25, 3, 21, 40, -5, 29})
        afSeqPush(seq, &v, arena.handle);
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, SameTens, nullptr, 0), 3);
    // The tens are 0, 2, 0, 2, 4, 0, 2. Classes are numbered as they first appear, so 0 becomes
    // label 0, 2 becomes 1 and 4 becomes 2.
    EXPECT_EQ(Labels(labels), (std::vector<MLong>{0, 1, 0, 1, 2, 0, 1}));
    // 25 comes before 21 in the sequence, but OneWay matches them only as (21, 25).
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, OneWay, nullptr, 0), 3);
    EXPECT_EQ(Labels(labels), (std::vector<MLong>{0, 1, 0, 1, 2, 0, 1}));
    // The set flag excludes elements whose first word is negative.
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, SameTens, nullptr, 1), 3);
    // -5 gets label -1 and joins no class. The count stays 3 because 1 and 3 still hold class 0.
    EXPECT_EQ(Labels(labels), (std::vector<MLong>{0, 1, 0, 1, 2, -1, 1}));
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, nullptr, SameTens, nullptr, 0), 0);
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, nullptr, nullptr, 0), 0);

    // Many elements over many blocks: classes by tens, labels counted from first members.
    afSeq* many = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    for (MLong i = 0; i < 600; i++) {
        // 37 and 600 share no factor, so each value from 0 to 599 comes up once, in mixed order:
        // 60 tens of ten values.
        MLong v = (i * 37) % 600;
        afSeqPush(many, &v, arena.handle);
    }
    EXPECT_EQ(afPartitionSeq(arena.handle, many, nullptr, &labels, SameTens, nullptr, 0), 60);
    std::vector<MLong> firstLabelOfTen(60, -1);
    MLong next = 0;
    for (MLong i = 0; i < 600; i++) {
        MLong v = *static_cast<MLong*>(afGetSeqElem(many, i));
        MLong label = *static_cast<MLong*>(afGetSeqElem(labels, i));
        // A ten gets the next label when it is first met: 0 gives ten 0 label 0, 37 gives ten 3
        // label 1, 74 gives ten 7 label 2.
        if (firstLabelOfTen[v / 10] < 0)
            firstLabelOfTen[v / 10] = next++;
        ASSERT_EQ(label, firstLabelOfTen[v / 10]) << i;
    }
    afReleaseMemStorage(&storage, arena.handle);
}

TEST(FdPartition, ExhaustedArenaGivesNoLabels)
{
    Arena arena(6000);
    afMemStorage* storage = afCreateMemStorage(1024, arena.handle);
    afSeq* seq = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena.handle);
    MLong pushed = 0;
    // Stops at the first push the small arena cannot serve, or after 400 elements.
    for (MLong i = 0; i < 400 && afSeqPush(seq, &i, arena.handle) != nullptr; i++)
        pushed++;
    ASSERT_GT(pushed, 0);
    // Starts as a non-null pointer that is never followed, so the null found afterwards must have
    // been written by the failed call.
    afSeq* labels = reinterpret_cast<afSeq*>(&pushed);
    EXPECT_EQ(afPartitionSeq(arena.handle, seq, nullptr, &labels, SameTens, nullptr, 0), 0);
    EXPECT_EQ(labels, nullptr);
}

} // namespace
