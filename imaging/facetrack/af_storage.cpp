// Memory storages, sequences and the partition of the face engine. A storage chains large
// aligned arena blocks and bumps a pointer through the current one; a sequence keeps its
// elements in a ring of blocks carved from its storage and keeps emptied blocks for reuse.
#include "af_storage.h"

#include <cstdint>
#include <cstring>

#include "af_memory.h"

namespace {

// Bytes in front of the pieces of a storage block (8 on the phone).
constexpr MLong kMemBlockHeader = sizeof(afMemBlock);
// Bytes in front of a sequence block's elements: its record rounded up to 8 (24 on the phone).
constexpr MLong kSeqBlockHeader = static_cast<MLong>((sizeof(afSeqBlock) + 7) & ~size_t{7});

// Clears the low three bits, so 987 becomes 984.
MLong RoundDown8(MLong v) { return v & ~MLong{7}; }

// The free room is the tail of the current block and freeSpace counts back from the block's end.
// The storage must have a current block.
MByte* FreeStart(const afMemStorage* storage)
{
    return reinterpret_cast<MByte*>(storage->currentBlock) + storage->blockSize
        - storage->freeSpace;
}

// The caller must have checked that the piece fits.
MByte* TakePiece(afMemStorage* storage, MDWord size)
{
    MByte* piece = FreeStart(storage);
    // Rounding the remainder down moves the next piece up to a multiple of 8: with 1000 bytes
    // free, a 13-byte piece leaves 984, so the next one starts 16 bytes further on.
    storage->freeSpace = RoundDown8(storage->freeSpace - static_cast<MLong>(size));
    return piece;
}

// Partition node: parent toward the root, the element, the union rank.
struct afPartNode {
    // Null marks a root, which stands for its whole class.
    afPartNode* parent;
    // Null marks an element that takes no part in the partition and gets label -1.
    const void* element;
    // While classes are merged this is the union rank, 0 or more; during labelling a root holds
    // the complement of its label here, which is negative.
    MLong rank;
};

// Walks up without changing the tree; shortening the path is left to CompressPath.
afPartNode* RootOf(afPartNode* node)
{
    while (node->parent != nullptr)
        node = node->parent;
    return node;
}

// Hangs the nodes on the way up directly below the root, so later RootOf walks are short. The old
// parent is read before it is overwritten, or the rest of the path would be lost.
void CompressPath(afPartNode* node, afPartNode* root)
{
    while (node != nullptr && node != root) {
        afPartNode* next = node->parent;
        node->parent = root;
        node = next;
    }
}

} // namespace

// Sets up the record alone; the first block is fetched when fpaf_afMemStorageAlloc first needs
// one. The block size is rounded up to 8, for example 1001 to 1008, and capped below the largest
// size fpaf_afAlloc accepts.
afMemStorage* fpaf_afCreateMemStorage(MLong blockSize, MHandle arena)
{
    auto storage = static_cast<afMemStorage*>(fpaf_afAlloc(sizeof(afMemStorage), arena));
    if (storage == nullptr)
        return nullptr;
    std::memset(storage, 0, sizeof *storage);
    storage->signature = AF_STORAGE_SIGNATURE;
    if (blockSize <= 0)
        storage->blockSize = AF_DEFAULT_STORAGE_BLOCK;
    else if (blockSize > 0x3FFFFFF8)
        storage->blockSize = 0x3FFFFFF8;
    else
        storage->blockSize = (blockSize + 7) & ~MLong{7};
    return storage;
}

// The child takes over the parent's block size because whole blocks move between the two, and both
// compute free room from their own blockSize.
afMemStorage* fpaf_afCreateChildMemStorage(afMemStorage* parent, MHandle arena)
{
    if (parent == nullptr)
        return nullptr;
    afMemStorage* child = fpaf_afCreateMemStorage(parent->blockSize, arena);
    if (child != nullptr)
        child->parent = parent;
    return child;
}

// Makes another block current, trying in turn the block already chained behind the current one, a
// block taken from the parent, and the arena. Failure is not returned: currentBlock simply stays
// the same, and callers must compare or check the free space.
void icvGoNextMemBlock(afMemStorage* storage, MHandle arena)
{
    afMemBlock* current = storage->currentBlock;
    // A chained block behind the current one is reused from its start, so whatever it held before
    // is overwritten.
    if (current != nullptr && current->next != nullptr) {
        storage->currentBlock = current->next;
        storage->freeSpace = storage->blockSize - kMemBlockHeader;
        return;
    }
    afMemBlock* block = nullptr;
    if (afMemStorage* parent = storage->parent) {
        afMemBlock* savedCurrent = parent->currentBlock;
        MLong savedFree = parent->freeSpace;
        // The parent is advanced as if it needed the block itself, which may climb further up a
        // chain of parents. Its position is saved first, because its own current block must go on
        // serving pieces.
        icvGoNextMemBlock(parent, arena);
        block = parent->currentBlock;
        if (block == savedCurrent)
            return; // the parent could not obtain a block either
        parent->currentBlock = savedCurrent;
        parent->freeSpace = savedFree;
        // A parent with no position had the new block put at the front of its chain, so its
        // current block becomes the very block being taken and the next test resets the parent to
        // empty.
        if (savedCurrent == nullptr) {
            parent->currentBlock = parent->firstBlock;
            parent->freeSpace
                = parent->firstBlock != nullptr ? parent->blockSize - kMemBlockHeader : 0;
        }
        if (block == parent->currentBlock) {
            parent->firstBlock = nullptr;
            parent->currentBlock = nullptr;
            parent->freeSpace = 0;
        } else {
            // The block obtained sits directly behind the parent's current one, so joining its two
            // neighbours takes it out of the parent's chain. Left in, it would be handed out by
            // both storages.
            parent->currentBlock->next = block->next;
            if (block->next != nullptr)
                block->next->prev = parent->currentBlock;
        }
    } else {
        block = static_cast<afMemBlock*>(
            fpaf_afAlloc(static_cast<MDWord>(storage->blockSize), arena));
        if (block == nullptr)
            return;
    }
    // The new block goes right behind the current one, or to the front when the storage has no
    // position yet.
    if (current != nullptr) {
        block->prev = current;
        block->next = current->next;
        current->next = block;
    } else {
        block->prev = nullptr;
        block->next = storage->firstBlock;
        storage->firstBlock = block;
    }
    storage->currentBlock = block;
    storage->freeSpace = storage->blockSize - kMemBlockHeader;
}

MPVoid fpaf_afMemStorageAlloc(afMemStorage* storage, MDWord size, MHandle arena)
{
    if (storage == nullptr)
        return nullptr;
    // Requests are served from the current block while they fit. When a request moves on to
    // another block, the room left at the end of the old one is not used for later pieces.
    if (storage->currentBlock != nullptr && static_cast<MDWord>(storage->freeSpace) >= size)
        return TakePiece(storage, size);
    // A piece must fit into a single block, so a request beyond an empty block's room fails before
    // a block is fetched for it.
    if (size > static_cast<MDWord>(RoundDown8(storage->blockSize - kMemBlockHeader)))
        return nullptr;
    afMemBlock* before = storage->currentBlock;
    icvGoNextMemBlock(storage, arena);
    // An unchanged current block is how icvGoNextMemBlock shows that nothing could be obtained.
    if (storage->currentBlock == before)
        return nullptr;
    return TakePiece(storage, size);
}

// A storage without a parent frees its blocks. A child gives them to its parent, still allocated,
// so pieces taken from the child must not be used afterwards: the parent may hand the same bytes
// out again.
void fpaf_afReleaseMemStorage(afMemStorage** storagePointer, MHandle arena)
{
    if (storagePointer == nullptr || *storagePointer == nullptr)
        return;
    afMemStorage* storage = *storagePointer;
    *storagePointer = nullptr;
    afMemStorage* parent = storage->parent;
    afMemBlock* block = storage->firstBlock;
    if (parent == nullptr) {
        while (block != nullptr) {
            // The link lives inside the block about to be freed, so it is read first.
            afMemBlock* next = block->next;
            MPVoid raw = block;
            fpaf_afFree(&raw, arena);
            block = next;
        }
    } else if (block != nullptr) {
        // Returned blocks go behind the parent's current block, where its next icvGoNextMemBlock
        // finds them. Pieces already given out by the parent keep their place.
        afMemBlock* place = parent->currentBlock;
        if (place == nullptr) {
            // The child's first block becomes the parent's first and current block; whatever the
            // parent still chained follows the child's blocks.
            afMemBlock* rest = parent->firstBlock;
            afMemBlock* next = block->next;
            block->prev = nullptr;
            block->next = rest;
            if (rest != nullptr)
                rest->prev = block;
            parent->firstBlock = block;
            parent->currentBlock = block;
            parent->freeSpace = parent->blockSize - kMemBlockHeader;
            place = block;
            block = next;
        }
        // place advances with the inserted block, so the child's blocks keep their order.
        while (block != nullptr) {
            afMemBlock* next = block->next;
            block->prev = place;
            block->next = place->next;
            if (place->next != nullptr)
                place->next->prev = block;
            place->next = block;
            place = block;
            block = next;
        }
    }
    storage->freeSpace = 0;
    storage->firstBlock = nullptr;
    storage->currentBlock = nullptr;
    MPVoid record = storage;
    fpaf_afFree(&record, arena);
}

// The header is carved from the storage, so the sequence lives no longer than the storage does. No
// element block is made until the first element arrives.
afSeq* fpaf_afCreateSeq(
    MDWord flags, MLong headerSize, MLong elemSize, afMemStorage* storage, MHandle arena)
{
    if (storage == nullptr || elemSize <= 0 || headerSize < AF_SEQ_MIN_HEADER)
        return nullptr;
    MLong bytes = AF_SEQ_HEADER_BYTES(headerSize);
    auto seq
        = static_cast<afSeq*>(fpaf_afMemStorageAlloc(storage, static_cast<MDWord>(bytes), arena));
    if (seq == nullptr)
        return nullptr;
    std::memset(seq, 0, static_cast<size_t>(bytes));
    seq->flags = AF_SEQ_MAGIC | (flags & 0xFFFFu);
    seq->headerSize = bytes;
    seq->elemSize = elemSize;
    seq->storage = storage;
    MLong room
        = RoundDown8(storage->blockSize - kMemBlockHeader - static_cast<MLong>(sizeof(afSeqBlock)));
    // Aims at about 1024 bytes of elements per block: 24-byte elements give 42 and 4-byte ones
    // 256. A storage with small blocks lowers this to what one block can hold.
    MLong grow = 1024 / elemSize;
    if (int64_t{grow} * elemSize > room)
        grow = room / elemSize;
    seq->growCount = grow;
    return seq;
}

// Gives the sequence room at its end from, in order, an emptied block of its own, an extension of
// the last block in place, or a new block. Returns 1 with writePos and blockEnd describing the
// room, or 0 when there is none.
MLong icvGrowSeq(afSeq* seq, MLong, MHandle arena)
{
    // A block on the free list holds its room in bytes in count, whereas a block in the ring
    // counts elements there.
    afSeqBlock* block = seq->freeList;
    if (block != nullptr) {
        seq->freeList = block->next;
    } else {
        afMemStorage* storage = seq->storage;
        if (storage == nullptr || storage->currentBlock == nullptr || seq->growCount <= 0)
            return 0;
        const MLong elemSize = seq->elemSize;
        // Extension in place: the storage's free room starts right after the last block's room.
        uintptr_t gap = reinterpret_cast<uintptr_t>(FreeStart(storage))
            - reinterpret_cast<uintptr_t>(seq->blockEnd);
        // The subtraction is unsigned, so free room that starts below blockEnd gives a huge gap
        // and fails the test. A real gap of up to 7 bytes comes from rounding the free room to 8.
        if (seq->blockEnd != nullptr && gap < 8 && storage->freeSpace >= elemSize) {
            MLong more = storage->freeSpace / elemSize;
            if (more > seq->growCount)
                more = seq->growCount;
            // The last block just becomes longer. Its count and the write position stay valid, so
            // no new record is needed.
            seq->blockEnd += more * elemSize;
            storage->freeSpace
                = RoundDown8(static_cast<MLong>(reinterpret_cast<MByte*>(storage->currentBlock)
                    + storage->blockSize - seq->blockEnd));
            return 1;
        }
        MLong want = elemSize * seq->growCount + kSeqBlockHeader;
        if (storage->freeSpace < want) {
            // A shorter block is accepted if it holds at least a third of the usual number. With
            // 24-byte elements and growCount 42, a full block needs 1008 bytes plus its header,
            // while 14 elements, 336 bytes, are the least taken from the current storage block.
            MLong least = elemSize * (seq->growCount / 3 > 1 ? seq->growCount / 3 : 1)
                + kSeqBlockHeader + 8;
            if (storage->freeSpace < least) {
                icvGoNextMemBlock(storage, arena);
                // The free space is still too small here when no further block could be obtained.
                if (storage->freeSpace < want)
                    return 0;
            } else {
                // Uses up the remaining room, cut to whole elements.
                want = (storage->freeSpace - kSeqBlockHeader) / elemSize * elemSize
                    + kSeqBlockHeader;
            }
        }
        auto raw = static_cast<MByte*>(
            fpaf_afMemStorageAlloc(storage, static_cast<MDWord>(want), arena));
        if (raw == nullptr)
            return 0;
        block = reinterpret_cast<afSeqBlock*>(raw);
        block->data = raw + kSeqBlockHeader;
        // Stored in bytes so that new and reused blocks look alike to the code below.
        block->count = want - kSeqBlockHeader;
    }
    afSeqBlock* first = seq->firstBlock;
    // The blocks form a ring, so the last one is reached as firstBlock->prev without a separate
    // pointer.
    if (first == nullptr) {
        block->prev = block->next = block;
        seq->firstBlock = block;
    } else {
        afSeqBlock* last = first->prev;
        block->prev = last;
        block->next = first;
        last->next = block;
        first->prev = block;
    }
    // The byte room must be read before count is set to 0 and starts counting elements.
    MLong room = block->count;
    seq->writePos = block->data;
    seq->blockEnd = block->data + room;
    // The start index continues from the previous block, whose count must be up to date; this is
    // why a writer flushes before it grows the sequence.
    block->startIndex = block == seq->firstBlock ? 0 : block->prev->startIndex + block->prev->count;
    block->count = 0;
    return 1;
}

// Appends one element and returns its slot, or null when no room can be had. With a null element
// the slot is reserved and counted but its bytes are left as they are.
MPVoid fpaf_afSeqPush(afSeq* seq, const void* element, MHandle arena)
{
    if (seq == nullptr)
        return nullptr;
    // A new or cleared sequence has both pointers null, so it also takes this branch and gets its
    // first block.
    if (reinterpret_cast<uintptr_t>(seq->writePos) >= reinterpret_cast<uintptr_t>(seq->blockEnd)) {
        if (icvGrowSeq(seq, 0, arena) == 0)
            return nullptr;
        if (seq->writePos + seq->elemSize > seq->blockEnd)
            return nullptr;
    }
    MByte* slot = seq->writePos;
    if (element != nullptr)
        std::memcpy(slot, element, static_cast<size_t>(seq->elemSize));
    // The last block's count and the total go up together, because fpaf_afGetSeqElem relies on the
    // block counts adding up to the total.
    seq->firstBlock->prev->count++;
    seq->count++;
    seq->writePos += seq->elemSize;
    return slot;
}

// Negative indices count from the end, and an index past the end wraps around once. With 5
// elements, -1 gives element 4 and 6 gives element 1, while 10 and -6 are refused.
MPVoid fpaf_afGetSeqElem(const afSeq* seq, MLong index, afSeqBlock** blockOut)
{
    if (seq == nullptr)
        return nullptr;
    MLong count = seq->count;
    MLong i = index;
    if (i < 0)
        i += count;
    if (i >= count)
        i -= count;
    // The unsigned comparison catches an index that is still negative as well as one still too
    // large, and refuses any index on an empty sequence.
    if (static_cast<MDWord>(i) >= static_cast<MDWord>(count))
        return nullptr;
    afSeqBlock* block = seq->firstBlock;
    // Walks the ring from the front, so the cost grows with the number of blocks before the
    // element.
    while (i >= block->count) {
        i -= block->count;
        block = block->next;
    }
    if (blockOut != nullptr)
        *blockOut = block;
    return block->data + i * seq->elemSize;
}

// Moves the last block from the ring to the free list. Its elements must already be taken off,
// with writePos back at the start of its data, since the room is measured from there.
void icvFreeSeqBlock(afSeq* seq, MLong)
{
    afSeqBlock* block = seq->firstBlock->prev;
    if (block == block->next) {
        // This is the only block left. Slots in front of its data, counted by startIndex, are
        // added to the room and data moves back over them.
        MLong room
            = static_cast<MLong>(seq->blockEnd - block->data) + block->startIndex * seq->elemSize;
        block->count = room;
        block->data = seq->blockEnd - room;
        seq->firstBlock = nullptr;
        seq->writePos = nullptr;
        seq->blockEnd = nullptr;
        seq->count = 0;
    } else {
        block->count = static_cast<MLong>(seq->blockEnd - seq->writePos);
        afSeqBlock* previous = block->prev;
        // The previous block now ends at its last element, so the next push finds no room there
        // and calls icvGrowSeq, which looks at the free list first.
        seq->writePos = seq->blockEnd = previous->data + previous->count * seq->elemSize;
        previous->next = block->next;
        block->next->prev = previous;
    }
    block->next = seq->freeList;
    seq->freeList = block;
}

// Empties the sequence from the last block to the first. The blocks stay on its free list for
// later elements and nothing goes back to the storage.
void fpaf_afClearSeq(afSeq* seq)
{
    if (seq == nullptr)
        return;
    MLong remaining = seq->count;
    while (seq->firstBlock != nullptr) {
        afSeqBlock* last = seq->firstBlock->prev;
        MLong n = remaining < last->count ? remaining : last->count;
        // Taking off the block's elements brings writePos back to its data start, as
        // icvFreeSeqBlock requires.
        seq->writePos -= n * seq->elemSize;
        last->count -= n;
        seq->count -= n;
        remaining -= n;
        if (last->count != 0)
            break; // counts disagree: keep what cannot be accounted for
        icvFreeSeqBlock(seq, 0);
    }
}

// The writer works on its own copy of the write position, and the sequence learns of new elements
// at the next flush. Pushing to the sequence in between would be undone, because the flush puts
// the writer's older position back.
void fpaf_afStartAppendToSeq(afSeq* seq, afSeqWriter* writer)
{
    if (seq == nullptr || writer == nullptr)
        return;
    std::memset(writer, 0, sizeof *writer);
    writer->headerSize = sizeof *writer;
    writer->seq = seq;
    writer->block = seq->firstBlock != nullptr ? seq->firstBlock->prev : nullptr;
    writer->writePos = seq->writePos;
    writer->blockEnd = seq->blockEnd;
}

void fpaf_afFlushSeqWriter(afSeqWriter* writer)
{
    if (writer == nullptr || writer->seq == nullptr)
        return;
    afSeq* seq = writer->seq;
    seq->writePos = writer->writePos;
    if (writer->block != nullptr) {
        // Writing just moves the pointer, so the number of elements in the block is worked out
        // from the distance covered.
        writer->block->count
            = static_cast<MLong>((writer->writePos - writer->block->data) / seq->elemSize);
        // The total is summed anew over the ring rather than adjusted, since the writer does not
        // track how many elements it added.
        MLong total = 0;
        afSeqBlock* block = seq->firstBlock;
        do {
            total += block->count;
            block = block->next;
        } while (block != seq->firstBlock);
        seq->count = total;
    }
}

// Called when the writer has reached the end of its block. The flush comes first because
// icvGrowSeq continues from the sequence's own pointers and counts.
MLong fpaf_afCreateSeqBlock(afSeqWriter* writer, MHandle arena)
{
    if (writer == nullptr || writer->seq == nullptr)
        return 0;
    afSeq* seq = writer->seq;
    fpaf_afFlushSeqWriter(writer);
    if (icvGrowSeq(seq, 0, arena) == 0)
        return 0;
    // After an extension in place this is the same block with a later end; otherwise it is the new
    // last block.
    writer->block = seq->firstBlock->prev;
    writer->writePos = seq->writePos;
    writer->blockEnd = seq->blockEnd;
    return 1;
}

// Flushes the writer and hands the unused tail of the last block back to the storage. Ten 4-byte
// elements in a block made for 256 keep 40 bytes and return 984.
afSeq* fpaf_afEndWriteSeq(afSeqWriter* writer)
{
    if (writer == nullptr)
        return nullptr;
    afSeq* seq = writer->seq;
    fpaf_afFlushSeqWriter(writer);
    afMemStorage* storage = seq != nullptr ? seq->storage : nullptr;
    if (writer->block != nullptr && storage != nullptr && storage->currentBlock != nullptr) {
        uintptr_t gap = reinterpret_cast<uintptr_t>(FreeStart(storage))
            - reinterpret_cast<uintptr_t>(seq->blockEnd);
        // The tail can be returned only if the storage's free room directly follows it; otherwise
        // it stays with the sequence for later elements.
        if (gap < 8) {
            seq->blockEnd = writer->writePos;
            // Free room again begins within 8 bytes of blockEnd, so a later append can extend this
            // block in place.
            storage->freeSpace
                = RoundDown8(static_cast<MLong>(reinterpret_cast<MByte*>(storage->currentBlock)
                    + storage->blockSize - writer->writePos));
        }
    }
    writer->writePos = nullptr;
    return seq;
}

void fpaf_afStartReadSeq(const afSeq* seq, afSeqReader* reader, MLong reverse)
{
    if (reader == nullptr)
        return;
    // For a null or empty sequence the block pointer stays null, which fpaf_afChangeSeqBlock takes
    // as nothing to do.
    std::memset(reader, 0, sizeof *reader);
    reader->headerSize = sizeof *reader;
    reader->seq = const_cast<afSeq*>(seq);
    if (seq == nullptr || seq->firstBlock == nullptr)
        return;
    afSeqBlock* first = seq->firstBlock;
    afSeqBlock* last = first->prev;
    MByte* lastElem = last->data + (last->count - 1) * seq->elemSize;
    reader->startIndex = first->startIndex;
    // lastElem is the final element in reading direction, hence the first one of the sequence when
    // reading backwards.
    if (reverse == 0) {
        reader->block = first;
        reader->readPos = first->data;
        reader->lastElem = lastElem;
    } else {
        reader->block = last;
        reader->readPos = lastElem;
        reader->lastElem = first->data;
    }
    reader->blockStart = reader->block->data;
    reader->blockEnd = reader->blockStart + reader->block->count * seq->elemSize;
}

// Steps to the neighbouring block, at its first element going forward and its last going back. The
// ring has no end, so after the last block reading starts over at the first and the caller must
// count elements.
void fpaf_afChangeSeqBlock(afSeqReader* reader, MLong direction)
{
    if (reader == nullptr || reader->block == nullptr)
        return;
    MLong elemSize = reader->seq->elemSize;
    if (direction > 0) {
        reader->block = reader->block->next;
        reader->readPos = reader->block->data;
    } else {
        reader->block = reader->block->prev;
        reader->readPos = reader->block->data + (reader->block->count - 1) * elemSize;
    }
    reader->blockStart = reader->block->data;
    reader->blockEnd = reader->blockStart + reader->block->count * elemSize;
}

namespace {

// Reads the element at the reader and moves on to the next one.
MByte* NextElement(afSeqReader* reader)
{
    MByte* element = reader->readPos;
    reader->readPos += reader->seq->elemSize;
    // The block changes as soon as its last element is taken, so readPos already points at the
    // next element. After the final one it is back at the start, which is why the loops below run
    // on a count.
    if (reader->readPos >= reader->blockEnd)
        fpaf_afChangeSeqBlock(reader, 1);
    return element;
}

} // namespace

// reach-kept: sequence interface of the engine storage; the engine does not call it
MLong fpaf_afPartitionSeq(MHandle arena, afSeq* seq, afMemStorage* storage, afSeq** labels,
    afCmpFunc isEqual, MPVoid userData, MLong isSet)
{
    if (labels == nullptr || isEqual == nullptr || seq == nullptr)
        return 0;
    afMemStorage* target = storage != nullptr ? storage : seq->storage;
    if (target == nullptr)
        return 0;
    // The nodes live in a child storage, so one release gets rid of them and their blocks go to
    // target for reuse.
    afMemStorage* temp = fpaf_afCreateChildMemStorage(target, arena);
    if (temp == nullptr)
        return 0;
    const MLong n = seq->count;
    MLong classes = 0;
    afSeq* nodes = fpaf_afCreateSeq(0, sizeof(afSeq), sizeof(afPartNode), temp, arena);
    afSeq* result = nullptr;
    bool ok = nodes != nullptr;
    if (ok) {
        afSeqWriter writer;
        afSeqReader reader;
        fpaf_afStartAppendToSeq(nodes, &writer);
        fpaf_afStartReadSeq(seq, &reader, 0);
        for (MLong i = 0; i < n && ok; ++i) {
            const MByte* element = NextElement(&reader);
            MLong firstWord;
            std::memcpy(&firstWord, element,
                sizeof firstWord < static_cast<size_t>(seq->elemSize)
                    ? sizeof firstWord
                    : static_cast<size_t>(seq->elemSize));
            // The node points at the element inside seq without copying it. With isSet given, a
            // negative first word leaves the element out.
            afPartNode node{nullptr, (isSet != 0 && firstWord < 0) ? nullptr : element, 0};
            if (writer.writePos >= writer.blockEnd && fpaf_afCreateSeqBlock(&writer, arena) == 0) {
                ok = false;
                break;
            }
            std::memcpy(writer.writePos, &node, sizeof node);
            writer.writePos += sizeof node;
        }
        // Ending the write is required before the nodes can be read, because the ring's counts are
        // brought up to date here.
        fpaf_afEndWriteSeq(&writer);
    }
    if (ok) {
        afSeqReader outer;
        fpaf_afStartReadSeq(nodes, &outer, 0);
        // Each pair is tested in both orders, so one match in either direction merges two classes
        // and the work grows with the square of n. Classes are transitive: if A matches B and B
        // matches C, all three end up together.
        for (MLong i = 0; i < n; ++i) {
            auto a = reinterpret_cast<afPartNode*>(NextElement(&outer));
            if (a->element == nullptr)
                continue;
            afPartNode* root = RootOf(a);
            afSeqReader inner;
            fpaf_afStartReadSeq(nodes, &inner, 0);
            for (MLong j = 0; j < n; ++j) {
                auto b = reinterpret_cast<afPartNode*>(NextElement(&inner));
                if (b == a || b->element == nullptr)
                    continue;
                if (isEqual(a->element, b->element, userData) == 0)
                    continue;
                afPartNode* other = RootOf(b);
                if (other != root) {
                    // The tree of lower rank goes below the other, which keeps paths short. On a
                    // tie the other root wins and its rank rises by one.
                    if (other->rank < root->rank) {
                        other->parent = root;
                    } else {
                        root->parent = other;
                        if (other->rank == root->rank)
                            other->rank++;
                        // root must remain the root of a for the rest of the inner loop.
                        root = other;
                    }
                }
                CompressPath(b, root);
                CompressPath(a, root);
            }
        }
        // The labels are created in target rather than temp, since they must survive the release
        // below.
        result = fpaf_afCreateSeq(0, sizeof(afSeq), sizeof(MLong), target, arena);
        ok = result != nullptr;
        if (ok) {
            afSeqWriter writer;
            afSeqReader reader;
            fpaf_afStartAppendToSeq(result, &writer);
            fpaf_afStartReadSeq(nodes, &reader, 0);
            for (MLong i = 0; i < n; ++i) {
                auto node = reinterpret_cast<afPartNode*>(NextElement(&reader));
                MLong label = -1;
                if (node->element != nullptr) {
                    afPartNode* root = RootOf(node);
                    // A root met for the first time gets the next class number, stored as its
                    // complement: class 0 as -1, class 1 as -2. Numbers follow first appearance,
                    // so three elements of which the first and third match get 0, 1, 0 and the
                    // result is 2.
                    if (root->rank >= 0)
                        root->rank = ~classes++;
                    label = ~root->rank;
                }
                if (writer.writePos >= writer.blockEnd
                    && fpaf_afCreateSeqBlock(&writer, arena) == 0) {
                    ok = false;
                    break;
                }
                std::memcpy(writer.writePos, &label, sizeof label);
                writer.writePos += sizeof label;
            }
            fpaf_afEndWriteSeq(&writer);
        }
    }
    // Released after the labels are written, because the nodes are still read until then.
    fpaf_afReleaseMemStorage(&temp, arena);
    // On failure *labels is left as it was. A result of 0 can also mean success with an empty
    // sequence or with all elements left out, and *labels is then set.
    if (!ok)
        return 0;
    *labels = result;
    return classes;
}
