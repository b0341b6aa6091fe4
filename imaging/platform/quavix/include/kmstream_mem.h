// Memory streams behind the MStream interface: the stream record, the block list of a
// growable stream and the KMStreamMem operations. A position is (current block, offset);
// growable streams append 16384-byte blocks and never move data already written.
#pragma once

#include "mstream.h"

#define MSTREAM_KIND_FILE 1
#define MSTREAM_KIND_MEMORY 2
#define MSTREAM_PARATYPE_GROWABLE 4097
#define KMSTREAM_MEM_BLOCK_SIZE 16384

typedef struct _tag_MEMORY_BLOCK {
    MLong nSize; // data bytes of this block; the data follows the header
    struct _tag_MEMORY_BLOCK* next;
} MEMORYBLOCK, *LPMEMORYBLOCK;

typedef struct _tag_MEMLIST_HANDLE {
    LPMEMORYBLOCK head;
    LPMEMORYBLOCK pCurMemBlock; // the block holding the position
} MEMLISTHANDLE, *LPMEMLISTHANDLE;

typedef struct {
    MChar* file_path;
    MChar* file_name;
} FILE_TAG;

typedef struct {
    MLong size;    // bytes of the current block
    MLong off_set; // position inside it
} MEM_TAG;

// On the phone this record is 36 bytes; here its pointers are the host's.
typedef struct _tag_STREAM_HANDLE {
    MPVoid handle; // file: the FILE; memory: data of the current block
    MLong flag;    // MSTREAM_KIND_FILE or MSTREAM_KIND_MEMORY
    union {
        FILE_TAG file_pty;
        MEM_TAG mem_pty;
    } pty;
    MLong paratype;  // MSTREAM_PARATYPE_GROWABLE for a stream owning its blocks
    MPVoid para;     // growable: its LPMEMLISTHANDLE
    MLong lDataLen;  // memory stream: the data length
    MLong lTotalLen; // memory stream: room of all blocks
    MPVoid thWrite;  // background writer; never created, always 0
} STREAMHANDLE, *LPSTREAMHANDLE;

QUAVIX_API MLong KMStreamMemGetSize(MHandle StreamHandle);
QUAVIX_API void KMStreamMemSetPointer(MHandle StreamHandle, MLong Offset);
QUAVIX_API MLong KMStreamMemTell(MHandle StreamHandle);
QUAVIX_STATUS_API MLong KMStreamMemSeek(MHandle StreamHandle, MShort Start, MLong Offset);
QUAVIX_STATUS_API MLong KMStreamMemWrite(MHandle StreamHandle, MPVoid pBuf, MLong Size);
QUAVIX_STATUS_API MLong KMStreamMemRead(MHandle StreamHandle, MPVoid pBuf, MLong Size);
QUAVIX_STATUS_API MBool KMStreamMemClose(MHandle StreamHandle);
