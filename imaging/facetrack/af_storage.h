// Memory storages and growable sequences of the face engine: storages hand out small pieces
// from large aligned arena blocks (a child storage borrows blocks from its parent and gives
// them back on release), sequences keep detections and face lists, and the partition splits
// a sequence into equivalence classes.
#pragma once

#include "quavix_types.h"

#define AF_STORAGE_SIGNATURE 0x42890000u
#define AF_SEQ_MAGIC 0x42990000u
#define AF_DEFAULT_STORAGE_BLOCK 8064

// Header at the start of every storage block; the pieces follow.
typedef struct afMemBlock {
    struct afMemBlock* prev;
    struct afMemBlock* next;
} afMemBlock;

typedef struct afMemStorage {
    MDWord signature; // AF_STORAGE_SIGNATURE
    afMemBlock* firstBlock;
    afMemBlock* currentBlock; // 0 before the first allocation
    struct afMemStorage* parent;
    MLong blockSize; // bytes of every block including its header; a multiple of 8
    MLong freeSpace; // free bytes at the end of the current block; a multiple of 8
} afMemStorage;

// One block of a sequence's ring; its element room follows at `data`.
typedef struct afSeqBlock {
    struct afSeqBlock* prev;
    struct afSeqBlock* next;
    MLong startIndex; // index of the block's first element
    MLong count;      // elements in the block; room in bytes while on the free list
    MByte* data;
} afSeqBlock;

// Fields every sequence header starts with; a caller may ask for a larger header and keep
// its own fields after these (headerSize tells how large).
#define AF_SEQUENCE_FIELDS                                                                         \
    MDWord flags; /* AF_SEQ_MAGIC | caller's flags */                                              \
    MLong headerSize;                                                                              \
    MPVoid links[4]; /* zero at creation; unused here */                                           \
    MLong count;     /* elements */                                                                \
    MLong elemSize;  /* bytes per element */                                                       \
    MByte* blockEnd; /* end of the room in the last block */                                       \
    MByte* writePos; /* where the next element goes */                                             \
    MLong growCount; /* elements per new block */                                                  \
    afMemStorage* storage;                                                                         \
    afSeqBlock* freeList;   /* blocks emptied by clearing */                                       \
    afSeqBlock* firstBlock; /* ring; 0 without blocks */

typedef struct afSeq {
    AF_SEQUENCE_FIELDS
} afSeq;

// Smallest header size a caller may ask for: the phone's 56 bytes, or the host's record when
// pointers are wider.
#define AF_SEQ_MIN_HEADER 56
#define AF_SEQ_HEADER_BYTES(requested)                                                             \
    ((MLong)sizeof(afSeq) > (requested) ? (MLong)sizeof(afSeq) : (requested))

typedef struct afSeqWriter {
    MLong headerSize; // sizeof(afSeqWriter)
    afSeq* seq;
    afSeqBlock* block; // last block
    MByte* writePos;
    MByte* blockStart; // unused, 0
    MByte* blockEnd;
    MPVoid reserved[4];
} afSeqWriter;

typedef struct afSeqReader {
    MLong headerSize; // sizeof(afSeqReader)
    afSeq* seq;
    afSeqBlock* block; // current block
    MByte* readPos;    // element to read next
    MByte* blockStart;
    MByte* blockEnd;
    MLong startIndex; // of the first block
    MByte* lastElem;  // last element (first element for a reverse reader)
    MPVoid reserved[4];
} afSeqReader;

// Storages.
afMemStorage* fpaf_afCreateMemStorage(MLong blockSize, MHandle arena);
afMemStorage* fpaf_afCreateChildMemStorage(afMemStorage* parent, MHandle arena);
MPVoid fpaf_afMemStorageAlloc(afMemStorage* storage, MDWord size, MHandle arena);
void icvGoNextMemBlock(afMemStorage* storage, MHandle arena);
void fpaf_afReleaseMemStorage(afMemStorage** storage, MHandle arena);

// Sequences. headerSize below 56 is refused; on a 64-bit host the header takes at least
// sizeof(afSeq) bytes whatever is asked.
afSeq* fpaf_afCreateSeq(
    MDWord flags, MLong headerSize, MLong elemSize, afMemStorage* storage, MHandle arena);
MPVoid fpaf_afSeqPush(afSeq* seq, const void* element, MHandle arena);
MPVoid fpaf_afGetSeqElem(const afSeq* seq, MLong index, afSeqBlock** block);
void fpaf_afClearSeq(afSeq* seq);
MLong icvGrowSeq(afSeq* seq, MLong inFront, MHandle arena);
void icvFreeSeqBlock(afSeq* seq, MLong inFront);

// Writers: copy elemSize bytes at writePos and advance; at blockEnd call
// fpaf_afCreateSeqBlock (0 = no more room, stop writing).
void fpaf_afStartAppendToSeq(afSeq* seq, afSeqWriter* writer);
MLong fpaf_afCreateSeqBlock(afSeqWriter* writer, MHandle arena);
void fpaf_afFlushSeqWriter(afSeqWriter* writer);
afSeq* fpaf_afEndWriteSeq(afSeqWriter* writer);

// Readers: advance readPos by elemSize; at blockEnd call fpaf_afChangeSeqBlock.
void fpaf_afStartReadSeq(const afSeq* seq, afSeqReader* reader, MLong reverse);
void fpaf_afChangeSeqBlock(afSeqReader* reader, MLong direction);

// Splits seq into classes under isEqual; stores a sequence of MLong labels (-1 for elements
// left out by isSet) and returns the number of classes, 0 on failure.
typedef MLong (*afCmpFunc)(const void* a, const void* b, MPVoid userData);
MLong fpaf_afPartitionSeq(MHandle arena, afSeq* seq, afMemStorage* storage, afSeq** labels,
    afCmpFunc isEqual, MPVoid userData, MLong isSet);
