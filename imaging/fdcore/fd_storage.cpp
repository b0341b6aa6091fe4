// Memory storages, sequences with their cursors, and the partition of a sequence into classes.
#include "fd_storage.h"

#include <cstring>

namespace fdcore {

namespace {

MLong UsableSpace(const afMemStorage* storage)
{
    return storage->blockSize - static_cast<MLong>(sizeof(afMemBlock));
}

// Address of the storage's first free byte in its top block.
MByte* FreePosition(const afMemStorage* storage)
{
    return reinterpret_cast<MByte*>(storage->top) + storage->blockSize - storage->freeSpace;
}

// True when the sequence's last block ends 0 to 7 bytes below the storage's free position,
// that is when that block is the storage's latest allocation.
bool LastBlockIsLatest(const afSeq* seq)
{
    const afMemStorage* storage = seq->storage;
    if (storage == nullptr || storage->top == nullptr || seq->blockMax == nullptr)
        return false;
    ptrdiff_t gap = FreePosition(storage) - seq->blockMax;
    return gap >= 0 && gap < 8;
}

} // namespace

void icvInitMemStorage(afMemStorage* storage, MLong blockSize)
{
    std::memset(storage, 0, sizeof *storage);
    storage->signature = AF_STORAGE_SIGNATURE;
    if (blockSize <= 0)
        blockSize = AF_STORAGE_DEFAULT_BLOCK;
    storage->blockSize = iafAlign(blockSize, 8);
}

afMemStorage* afCreateMemStorage(MLong blockSize, MHandle arena)
{
    if (blockSize > static_cast<MLong>(AF_MAX_ALLOC))
        return nullptr;
    auto* storage = static_cast<afMemStorage*>(afAlloc(sizeof(afMemStorage), arena));
    if (storage == nullptr)
        return nullptr;
    icvInitMemStorage(storage, blockSize);
    // A block must hold its own header and room for at least one 8-byte piece.
    if (UsableSpace(storage) < 8)
        storage->blockSize = static_cast<MLong>(sizeof(afMemBlock)) + 8;
    return storage;
}

afMemStorage* afCreateChildMemStorage(afMemStorage* parent, MHandle arena)
{
    if (parent == nullptr)
        return nullptr;
    afMemStorage* storage = afCreateMemStorage(parent->blockSize, arena);
    if (storage != nullptr)
        storage->parent = parent;
    return storage;
}

MLong icvGoNextMemBlock(afMemStorage* storage, MHandle arena)
{
    if (storage == nullptr)
        return 0;
    if (storage->top != nullptr && storage->top->next != nullptr) {
        storage->top = storage->top->next;
    } else {
        afMemBlock* block;
        afMemStorage* parent = storage->parent;
        if (parent != nullptr) {
            afMemStoragePos position;
            afSaveMemStoragePos(parent, &position);
            if (icvGoNextMemBlock(parent, arena) == 0)
                return 0;
            block = parent->top;
            afRestoreMemStoragePos(parent, &position);
            if (block == parent->top) {
                parent->bottom = parent->top = nullptr;
                parent->freeSpace = 0;
            } else {
                parent->top->next = block->next;
                if (block->next != nullptr)
                    block->next->prev = parent->top;
            }
        } else {
            block
                = static_cast<afMemBlock*>(afAlloc(static_cast<MDWord>(storage->blockSize), arena));
            if (block == nullptr)
                return 0;
        }
        block->next = nullptr;
        block->prev = storage->top;
        if (storage->top != nullptr)
            storage->top->next = block;
        else
            storage->bottom = block;
        storage->top = block;
    }
    storage->freeSpace = UsableSpace(storage);
    return 1;
}

MPVoid afMemStorageAlloc(afMemStorage* storage, MDWord size, MHandle arena)
{
    if (storage == nullptr)
        return nullptr;
    if (storage->top == nullptr || static_cast<MDWord>(storage->freeSpace) < size) {
        MDWord fits = static_cast<MDWord>(UsableSpace(storage)) & ~7u;
        if (size > fits)
            return nullptr;
        if (icvGoNextMemBlock(storage, arena) == 0)
            return nullptr;
    }
    MByte* piece = FreePosition(storage);
    storage->freeSpace = static_cast<MLong>((static_cast<MDWord>(storage->freeSpace) - size) & ~7u);
    return piece;
}

void afSaveMemStoragePos(const afMemStorage* storage, afMemStoragePos* position)
{
    if (storage == nullptr || position == nullptr)
        return;
    position->top = storage->top;
    position->freeSpace = storage->freeSpace;
}

void afRestoreMemStoragePos(afMemStorage* storage, const afMemStoragePos* position)
{
    if (storage == nullptr || position == nullptr)
        return;
    if (position->freeSpace > storage->blockSize)
        return;
    storage->top = position->top;
    storage->freeSpace = position->freeSpace;
    if (storage->top == nullptr) {
        storage->top = storage->bottom;
        storage->freeSpace = storage->top != nullptr ? UsableSpace(storage) : 0;
    }
}

void icvDestroyMemStorage(afMemStorage* storage, MHandle arena)
{
    if (storage == nullptr)
        return;
    afMemStorage* parent = storage->parent;
    afMemBlock* block = storage->bottom;
    while (block != nullptr) {
        afMemBlock* next = block->next;
        if (parent != nullptr) {
            afMemBlock* top = parent->top;
            if (top != nullptr) {
                block->prev = top;
                block->next = top->next;
                if (block->next != nullptr)
                    block->next->prev = block;
                top->next = block;
                parent->top = block;
            } else {
                block->prev = block->next = nullptr;
                parent->bottom = parent->top = block;
                parent->freeSpace = UsableSpace(parent);
            }
        } else {
            MPVoid raw = block;
            (void)afFree(&raw, arena);
        }
        block = next;
    }
    storage->bottom = storage->top = nullptr;
    storage->freeSpace = 0;
}

void afClearMemStorage(afMemStorage* storage, MHandle arena)
{
    if (storage == nullptr)
        return;
    if (storage->parent != nullptr) {
        icvDestroyMemStorage(storage, arena);
    } else {
        storage->top = storage->bottom;
        storage->freeSpace = storage->bottom != nullptr ? UsableSpace(storage) : 0;
    }
}

void afReleaseMemStorage(afMemStorage** storage, MHandle arena)
{
    if (storage == nullptr || *storage == nullptr)
        return;
    afMemStorage* record = *storage;
    *storage = nullptr;
    icvDestroyMemStorage(record, arena);
    MPVoid raw = record;
    (void)afFree(&raw, arena);
}

afSeq* afCreateSeq(
    MDWord flags, MLong headerSize, MLong elemSize, afMemStorage* storage, MHandle arena)
{
    if (storage == nullptr || elemSize <= 0 || headerSize < static_cast<MLong>(sizeof(afSeq)))
        return nullptr;
    auto* seq
        = static_cast<afSeq*>(afMemStorageAlloc(storage, static_cast<MDWord>(headerSize), arena));
    if (seq == nullptr)
        return nullptr;
    std::memset(seq, 0, static_cast<size_t>(headerSize));
    seq->flags = AF_SEQ_MARKER | (flags & 0xFFFFu);
    seq->headerSize = headerSize;
    seq->storage = storage;
    seq->elemSize = elemSize;
    // Elements above 1024 bytes get one element per block rather than none.
    seq->deltaElems = elemSize <= 1024 ? 1024 / elemSize : 1;
    return seq;
}

// reach-kept: detector-core storage interface; nothing in the deliverables calls it
void afSetSeqBlockSize(afSeq* seq, MLong elements)
{
    if (seq == nullptr || seq->storage == nullptr || elements < 0)
        return;
    if (elements == 0)
        elements = seq->elemSize <= 1024 ? 1024 / seq->elemSize : 1;
    MLong useful
        = (seq->storage->blockSize - static_cast<MLong>(sizeof(afMemBlock)) - AF_SEQ_BLOCK_HEADER)
        & ~7;
    if (static_cast<int64_t>(elements) * seq->elemSize > useful) {
        elements = useful / seq->elemSize;
        if (elements <= 0)
            return;
    }
    seq->deltaElems = elements;
}

MLong icvGrowSeq(afSeq* seq, MHandle arena)
{
    if (seq == nullptr)
        return 0;
    afSeqBlock* block = seq->freeBlocks;
    MLong room;
    if (block != nullptr) {
        seq->freeBlocks = block->next;
        room = block->count;
    } else {
        afMemStorage* storage = seq->storage;
        if (storage == nullptr || storage->top == nullptr)
            return 0;
        MLong elem = seq->elemSize;
        if (LastBlockIsLatest(seq) && storage->freeSpace >= elem) {
            MLong delta = storage->freeSpace / elem;
            if (delta > seq->deltaElems)
                delta = seq->deltaElems;
            seq->blockMax += delta * elem;
            MByte* end = reinterpret_cast<MByte*>(storage->top) + storage->blockSize;
            storage->freeSpace = static_cast<MLong>(end - seq->blockMax) & ~7;
            return 1;
        }
        int64_t wanted = static_cast<int64_t>(elem) * seq->deltaElems + AF_SEQ_BLOCK_HEADER;
        if (storage->freeSpace < wanted) {
            MLong third = seq->deltaElems / 3 > 1 ? seq->deltaElems / 3 : 1;
            if (storage->freeSpace
                >= static_cast<int64_t>(elem) * third + AF_SEQ_BLOCK_HEADER + 8) {
                wanted = (storage->freeSpace - AF_SEQ_BLOCK_HEADER) / elem * elem
                    + AF_SEQ_BLOCK_HEADER;
            } else {
                if (icvGoNextMemBlock(storage, arena) == 0)
                    return 0;
                if (storage->freeSpace < wanted)
                    return 0;
            }
        }
        block = static_cast<afSeqBlock*>(
            afMemStorageAlloc(storage, static_cast<MDWord>(wanted), arena));
        if (block == nullptr)
            return 0;
        block->data = reinterpret_cast<MByte*>(block) + AF_SEQ_BLOCK_HEADER;
        room = static_cast<MLong>(wanted) - AF_SEQ_BLOCK_HEADER;
    }
    if (seq->first == nullptr) {
        seq->first = block;
        block->prev = block->next = block;
        block->startIndex = 0;
    } else {
        afSeqBlock* last = seq->first->prev;
        block->prev = last;
        block->next = seq->first;
        last->next = block;
        seq->first->prev = block;
        block->startIndex = last->startIndex + last->count;
    }
    block->count = 0;
    seq->ptr = block->data;
    seq->blockMax = block->data + room;
    return 1;
}

void icvFreeSeqBlock(afSeq* seq)
{
    afSeqBlock* block = seq->first->prev;
    if (block == seq->first) {
        MLong bytes
            = static_cast<MLong>(seq->blockMax - block->data) + block->startIndex * seq->elemSize;
        block->count = bytes;
        block->data = seq->blockMax - bytes;
        seq->first = nullptr;
        seq->total = 0;
        seq->blockMax = seq->ptr = nullptr;
    } else {
        block->count = static_cast<MLong>(seq->blockMax - seq->ptr);
        afSeqBlock* last = block->prev;
        seq->blockMax = seq->ptr = last->data + last->count * seq->elemSize;
        last->next = seq->first;
        seq->first->prev = last;
    }
    block->next = seq->freeBlocks;
    seq->freeBlocks = block;
}

MPVoid afSeqPush(afSeq* seq, const void* element, MHandle arena)
{
    if (seq == nullptr)
        return nullptr;
    if (seq->ptr >= seq->blockMax) {
        if (icvGrowSeq(seq, arena) == 0)
            return nullptr;
    }
    MByte* slot = seq->ptr;
    if (element != nullptr)
        std::memcpy(slot, element, static_cast<size_t>(seq->elemSize));
    seq->ptr += seq->elemSize;
    seq->first->prev->count++;
    seq->total++;
    return slot;
}

void afSeqPopMulti(afSeq* seq, MLong count)
{
    if (seq == nullptr || count < 0)
        return;
    if (count > seq->total)
        count = seq->total;
    while (count > 0) {
        afSeqBlock* last = seq->first->prev;
        MLong delta = count < last->count ? count : last->count;
        last->count -= delta;
        seq->total -= delta;
        seq->ptr -= delta * seq->elemSize;
        count -= delta;
        if (last->count == 0)
            icvFreeSeqBlock(seq);
    }
}

void afClearSeq(afSeq* seq)
{
    if (seq != nullptr)
        afSeqPopMulti(seq, seq->total);
}

MPVoid afGetSeqElem(const afSeq* seq, MLong index, afSeqBlock** blockOut)
{
    if (seq == nullptr)
        return nullptr;
    MLong total = seq->total;
    if (index < 0)
        index += total;
    if (index >= total)
        index -= total;
    if (index < 0 || index >= total)
        return nullptr;
    afSeqBlock* block = seq->first;
    while (index >= block->count) {
        index -= block->count;
        block = block->next;
    }
    if (blockOut != nullptr)
        *blockOut = block;
    return block->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
}

void afStartAppendToSeq(afSeq* seq, afSeqWriter* writer)
{
    std::memset(writer, 0, sizeof *writer);
    writer->headerSize = static_cast<MLong>(sizeof(afSeqWriter));
    writer->seq = seq;
    writer->block = seq->first != nullptr ? seq->first->prev : nullptr;
    writer->ptr = seq->ptr;
    writer->blockMax = seq->blockMax;
}

void afFlushSeqWriter(afSeqWriter* writer)
{
    afSeq* seq = writer->seq;
    seq->ptr = writer->ptr;
    if (writer->block != nullptr) {
        writer->block->count
            = static_cast<MLong>((writer->ptr - writer->block->data) / seq->elemSize);
        MLong total = 0;
        afSeqBlock* block = seq->first;
        do {
            total += block->count;
            block = block->next;
        } while (block != seq->first);
        seq->total = total;
    }
}

MLong afCreateSeqBlock(afSeqWriter* writer, MHandle arena)
{
    afSeq* seq = writer->seq;
    afFlushSeqWriter(writer);
    if (icvGrowSeq(seq, arena) == 0)
        return 0;
    writer->block = seq->first->prev;
    writer->ptr = seq->ptr;
    writer->blockMax = seq->blockMax;
    return 1;
}

afSeq* afEndWriteSeq(afSeqWriter* writer)
{
    afSeq* seq = writer->seq;
    afFlushSeqWriter(writer);
    if (writer->block != nullptr && LastBlockIsLatest(seq)) {
        afMemStorage* storage = seq->storage;
        MByte* end = reinterpret_cast<MByte*>(storage->top) + storage->blockSize;
        storage->freeSpace = static_cast<MLong>(end - writer->ptr) & ~7;
        seq->blockMax = writer->ptr;
    }
    writer->ptr = nullptr;
    return seq;
}

MLong afWriteSeqElem(afSeqWriter* writer, const void* element, MHandle arena)
{
    if (writer->ptr >= writer->blockMax) {
        if (afCreateSeqBlock(writer, arena) == 0)
            return 0;
    }
    std::memcpy(writer->ptr, element, static_cast<size_t>(writer->seq->elemSize));
    writer->ptr += writer->seq->elemSize;
    return 1;
}

void afStartReadSeq(const afSeq* seq, afSeqReader* reader)
{
    std::memset(reader, 0, sizeof *reader);
    reader->headerSize = static_cast<MLong>(sizeof(afSeqReader));
    reader->seq = const_cast<afSeq*>(seq);
    afSeqBlock* first = seq->first;
    if (first == nullptr)
        return;
    afSeqBlock* last = first->prev;
    reader->block = first;
    reader->ptr = first->data;
    reader->blockMin = first->data;
    reader->blockMax = first->data + first->count * seq->elemSize;
    reader->deltaIndex = first->startIndex;
    reader->prevElem = last->data + (last->count - 1) * seq->elemSize;
}

void afChangeSeqBlock(afSeqReader* reader)
{
    afSeqBlock* block = reader->block->next;
    reader->block = block;
    reader->ptr = block->data;
    reader->blockMin = block->data;
    reader->blockMax = block->data + block->count * reader->seq->elemSize;
}

void afNextSeqElem(afSeqReader* reader)
{
    reader->ptr += reader->seq->elemSize;
    if (reader->ptr >= reader->blockMax)
        afChangeSeqBlock(reader);
}

namespace {

afPartitionNode* RootOf(afPartitionNode* node)
{
    while (node->parent != nullptr)
        node = node->parent;
    return node;
}

void PointPathAt(afPartitionNode* node, afPartitionNode* root)
{
    while (node != root && node != nullptr) {
        afPartitionNode* parent = node->parent;
        node->parent = root == node ? nullptr : root;
        node = parent;
    }
}

} // namespace

MLong afPartitionSeq(MHandle arena, afSeq* seq, afMemStorage* storage, afSeq** labels,
    afCmpFunc predicate, MPVoid userData, MLong setFlag)
{
    if (labels == nullptr || predicate == nullptr || seq == nullptr)
        return 0;
    if (storage == nullptr)
        storage = seq->storage;
    if (storage == nullptr)
        return 0;
    *labels = nullptr;

    afMemStorage* scratch = afCreateChildMemStorage(storage, arena);
    afSeq* nodes = afCreateSeq(0, sizeof(afSeq), sizeof(afPartitionNode), scratch, arena);
    if (nodes == nullptr) {
        afReleaseMemStorage(&scratch, arena);
        return 0;
    }
    afSeqWriter writer;
    afSeqReader reader;
    afStartAppendToSeq(nodes, &writer);
    afStartReadSeq(seq, &reader);
    bool written = true;
    for (MLong i = 0; i < seq->total && written; i++) {
        afPartitionNode node{nullptr, reader.ptr, 0};
        MLong firstWord;
        std::memcpy(&firstWord, reader.ptr, sizeof firstWord);
        if (setFlag != 0 && firstWord < 0)
            node.element = nullptr;
        written = afWriteSeqElem(&writer, &node, arena) != 0;
        afNextSeqElem(&reader);
    }
    afEndWriteSeq(&writer);
    if (!written) {
        afReleaseMemStorage(&scratch, arena);
        return 0;
    }

    const MLong count = nodes->total;
    afSeqReader outer;
    afStartReadSeq(nodes, &outer);
    for (MLong i = 0; i < count; i++, afNextSeqElem(&outer)) {
        auto* nodeI = reinterpret_cast<afPartitionNode*>(outer.ptr);
        if (nodeI->element == nullptr)
            continue;
        afPartitionNode* root = RootOf(nodeI);
        afSeqReader inner;
        afStartReadSeq(nodes, &inner);
        for (MLong j = 0; j < count; j++, afNextSeqElem(&inner)) {
            auto* nodeJ = reinterpret_cast<afPartitionNode*>(inner.ptr);
            if (nodeJ->element == nullptr || nodeJ == nodeI
                || predicate(nodeI->element, nodeJ->element, userData) == 0)
                continue;
            afPartitionNode* rootJ = RootOf(nodeJ);
            if (rootJ != root) {
                if (root->rank > rootJ->rank) {
                    rootJ->parent = root;
                } else {
                    root->parent = rootJ;
                    if (root->rank == rootJ->rank)
                        rootJ->rank++;
                    root = rootJ;
                }
            }
            PointPathAt(nodeJ, root);
            PointPathAt(nodeI, root);
        }
    }

    afSeq* result = afCreateSeq(0, sizeof(afSeq), sizeof(MLong), storage, arena);
    MLong classes = 0;
    if (result != nullptr) {
        afStartAppendToSeq(result, &writer);
        afStartReadSeq(nodes, &reader);
        for (MLong i = 0; i < count && written; i++, afNextSeqElem(&reader)) {
            auto* node = reinterpret_cast<afPartitionNode*>(reader.ptr);
            MLong label = -1;
            if (node->element != nullptr) {
                afPartitionNode* root = RootOf(node);
                if (root->rank >= 0)
                    root->rank = ~classes++;
                label = ~root->rank;
            }
            written = afWriteSeqElem(&writer, &label, arena) != 0;
        }
        afEndWriteSeq(&writer);
    }
    afReleaseMemStorage(&scratch, arena);
    if (result == nullptr || !written)
        return 0;
    *labels = result;
    return classes;
}

} // namespace fdcore
