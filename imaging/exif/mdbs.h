// Buffered stream of the EXIF code: a read-ahead or write-behind buffer over a platform
// stream, allocated from a memory context, that shows the caller the same positions as the
// plain stream. Without memory for the buffer it passes every call straight through.
#pragma once

#include "mstream.h"
#include "quavix_types.h"

#define MDBS_DIRECTION_READ 1
#define MDBS_DIRECTION_WRITE 2

// Records live in arena blocks, which are only 4-byte aligned (as the phone's pointers are):
// they are packed to 4 so that no member needs more alignment than the arena gives.
#pragma pack(push, 4)

// Every record starts with this; the pass-through form is nothing more.
typedef struct _tag_BS_HEADER {
    HMSTREAM stream;
    MHandle context; // memory context the record came from
    MLong buffered;  // 1 buffered form, 0 pass-through form
} BS_HEADER;

// The buffered form; its buffer bytes follow the record in the same allocation.
typedef struct _tag_BS_HANDLE {
    BS_HEADER header;
    MLong direction; // MDBS_DIRECTION_READ or MDBS_DIRECTION_WRITE
    MByte* buffer;
    MLong capacity;
    MLong valid;    // read: bytes loaded; write: end of the bytes not yet in the stream
    MLong base;     // stream position of buffer[0]
    MLong position; // current position inside the buffer
} BS_HANDLE;

#pragma pack(pop)
static_assert(alignof(BS_HANDLE) <= 4, "a record must sit at any 4-aligned arena address");

MRESULT MdBSInit(HMSTREAM stream, MLong direction, MHandle context, MLong size, BS_HEADER** record);
MRESULT MdBSUninit(BS_HEADER* record);
MLong MdBSRead(BS_HEADER* record, MPVoid buffer, MLong size);
MLong MdBSReadBuf(BS_HEADER* record, MPVoid buffer, MLong size);
MBool MdBSPreRead(BS_HEADER* record, MLong need);
MLong MdBSWrite(BS_HEADER* record, const void* data, MLong size);
MBool MdBSWriteBuf(BS_HEADER* record, const void* data, MLong size);
MLong MdBSSeek(BS_HEADER* record, MShort origin, MLong offset);
MLong MdBSTell(BS_HEADER* record);
MLong MdBSGetSize(BS_HEADER* record);
MBool MdBSFlush(BS_HEADER* record);
MBool MdNeedWriteToStream(BS_HEADER* record);
MBool MdBuffToStream(BS_HEADER* record);
