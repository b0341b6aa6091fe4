// Memory storages of equal blocks, growable sequences of fixed-size elements living in storage
// blocks (with append and read cursors), and the partition of a sequence into classes by a
// caller's predicate. Blocks come from the general allocator with the arena handle passed in.
#pragma once

#include "fd_base.h"

// The base lives in its own namespace: the face engine keeps records of the same names.
namespace fdcore {

constexpr MDWord AF_STORAGE_SIGNATURE = 0x42890000u;
constexpr MLong AF_STORAGE_DEFAULT_BLOCK = 8064;
constexpr MDWord AF_SEQ_MARKER = 0x42990000u;

struct afMemBlock {
    afMemBlock* prev;
    afMemBlock* next;
};

struct afMemStorage {
    MDWord signature;
    afMemBlock* bottom;
    afMemBlock* top;
    afMemStorage* parent;
    MLong blockSize;
    MLong freeSpace;
};

struct afMemStoragePos {
    afMemBlock* top;
    MLong freeSpace;
};

struct afSeqBlock {
    afSeqBlock* prev;
    afSeqBlock* next;
    MLong startIndex;
    MLong count;
    MByte* data;
};

struct afSeq {
    MDWord flags;
    MLong headerSize;
    MPVoid links[4]; // cleared at creation, not used by the base
    MLong total;
    MLong elemSize;
    MByte* blockMax;
    MByte* ptr;
    MLong deltaElems;
    afMemStorage* storage;
    afSeqBlock* freeBlocks;
    afSeqBlock* first;
};

struct afSeqWriter {
    MLong headerSize;
    afSeq* seq;
    afSeqBlock* block;
    MByte* ptr;
    MByte* blockMin;
    MByte* blockMax;
};

struct afSeqReader {
    MLong headerSize;
    afSeq* seq;
    afSeqBlock* block;
    MByte* ptr;
    MByte* blockMin;
    MByte* blockMax;
    MLong deltaIndex;
    MByte* prevElem;
};

struct afPartitionNode {
    afPartitionNode* parent;
    const void* element;
    MLong rank;
};

// Bytes a sequence block header takes in front of its data (8-aligned).
constexpr MLong AF_SEQ_BLOCK_HEADER = iafAlign(sizeof(afSeqBlock), 8);

// Storages.
afMemStorage* afCreateMemStorage(MLong blockSize, MHandle arena);
afMemStorage* afCreateChildMemStorage(afMemStorage* parent, MHandle arena);
MPVoid afMemStorageAlloc(afMemStorage* storage, MDWord size, MHandle arena);
void afSaveMemStoragePos(const afMemStorage* storage, afMemStoragePos* position);
void afRestoreMemStoragePos(afMemStorage* storage, const afMemStoragePos* position);
void afClearMemStorage(afMemStorage* storage, MHandle arena);
void afReleaseMemStorage(afMemStorage** storage, MHandle arena);
void icvDestroyMemStorage(afMemStorage* storage, MHandle arena);
void icvInitMemStorage(afMemStorage* storage, MLong blockSize);
// 1 when the storage moved to a next block, 0 when no block could be had.
[[nodiscard]] MLong icvGoNextMemBlock(afMemStorage* storage, MHandle arena);

// Sequences.
afSeq* afCreateSeq(
    MDWord flags, MLong headerSize, MLong elemSize, afMemStorage* storage, MHandle arena);
void afSetSeqBlockSize(afSeq* seq, MLong elements);
MPVoid afSeqPush(afSeq* seq, const void* element, MHandle arena);
void afSeqPopMulti(afSeq* seq, MLong count);
void afClearSeq(afSeq* seq);
MPVoid afGetSeqElem(const afSeq* seq, MLong index, afSeqBlock** block = nullptr);
// 1 on success, 0 when the sequence cannot grow.
[[nodiscard]] MLong icvGrowSeq(afSeq* seq, MHandle arena);
void icvFreeSeqBlock(afSeq* seq);

// Append cursor.
void afStartAppendToSeq(afSeq* seq, afSeqWriter* writer);
// 1 when the writer has room again, 0 when the sequence could not grow (writer unchanged).
[[nodiscard]] MLong afCreateSeqBlock(afSeqWriter* writer, MHandle arena);
void afFlushSeqWriter(afSeqWriter* writer);
afSeq* afEndWriteSeq(afSeqWriter* writer);
// Appends one element through the cursor; 0 when the sequence cannot grow.
[[nodiscard]] MLong afWriteSeqElem(afSeqWriter* writer, const void* element, MHandle arena);

// Read cursor.
void afStartReadSeq(const afSeq* seq, afSeqReader* reader);
void afChangeSeqBlock(afSeqReader* reader);
// Moves the cursor to the next element.
void afNextSeqElem(afSeqReader* reader);

// Nonzero when two elements belong to one class.
typedef MLong (*afCmpFunc)(const void* a, const void* b, MPVoid userData);

// Partition into classes numbered in order of their first member; *labels receives a sequence
// of 32-bit labels (-1 for an element excluded by the set flag). Returns the class count; when
// the storage cannot hold the work, 0 with *labels none.
MLong afPartitionSeq(MHandle arena, afSeq* seq, afMemStorage* storage, afSeq** labels,
    afCmpFunc predicate, MPVoid userData, MLong setFlag);

} // namespace fdcore
