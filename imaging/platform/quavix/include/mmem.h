// Memory of the imaging library: arenas laid over a caller's buffer (first-fit cells with
// 8-byte headers, no side structures), the heap path for handle 0, huge memory, pages for
// generated code and the byte primitives. Engines allocate only through these functions.
#pragma once

#include "quavix_types.h"

// Header in front of every arena cell; the data follows directly. lSize -1 marks the end.
typedef struct tag_KM_MemPoolCellHeader {
    MLong lSize;   // data bytes after this header, a multiple of 8
    MBool bIsUsed; // 1 while allocated
} KM_MEMPOOLCELLHEADER, *LPKM_MEMPOOLCELLHEADER;
static_assert(sizeof(KM_MEMPOOLCELLHEADER) == 8, "arena cell header is 8 bytes");

// Record of a range of pages for generated code, allocated from the heap.
typedef struct __tag_code__ {
    MPVoid p;      // mapped pages
    MDWord dwSize; // their length in bytes
} CODE, *LPCODE;

// Arena over a caller's buffer. Its blocks are 8-byte aligned (the first cell sits at the
// first 8-aligned address, sizes are rounded up to 8): enough for the 64-bit samples and the
// host's pointers that engines store in them. The phone's arena aligned to 4 only.
QUAVIX_API MHandle MMemMgrCreate(MPVoid pMem, MLong nMemSize);
QUAVIX_API void MMemMgrDestroy(MHandle hMemMgr);
QUAVIX_API MPVoid MMemAllocStatic(MHandle hContext, MDWord dwSize);
QUAVIX_API void MMemFreeStatic(MHandle hContext, MPVoid pMem);

// General allocation: the arena when hContext is not 0, else the process heap.
QUAVIX_API MPVoid MMemAlloc(MHandle hContext, MLong size);
QUAVIX_API void MMemFree(MHandle hContext, MPVoid pMem);
QUAVIX_API MPVoid MMemRealloc(MHandle hContext, MPVoid pMem, MLong size);

// Heap-only huge memory; the context is ignored.
QUAVIX_API MPVoid MHugeMemAlloc(MHandle hContext, MLong size);
QUAVIX_API MPVoid MHugeMemReAlloc(MHandle hContext, MPVoid pMem, MLong size);
QUAVIX_API void MHugeMemFree(MHandle hContext, MHandle hMem);
QUAVIX_API MPVoid MHugeMemLock(MHandle hContext, MHandle hMem);
QUAVIX_API void MHugeMemUnlock(MHandle hContext, MHandle hMem);

// Pages for generated code: writable after MCodeAlloc, executable after MCodeUnlock.
QUAVIX_API MHandle MCodeAlloc(MDWord dwSize);
QUAVIX_API MPVoid MCodeLock(MHandle hCode, MDWord dwSize);
QUAVIX_API void MCodeUnlock(MHandle hCode, MDWord dwSize);
QUAVIX_API void MCodeFree(MHandle hCode);

// Byte primitives, thin wrappers over the C library. They return the destination.
QUAVIX_API MPVoid MMemCpy(MPVoid dst, const void* src, MLong size);
QUAVIX_API MPVoid MMemMove(MPVoid dst, MPVoid src, MLong size);
QUAVIX_API MPVoid MMemSet(MPVoid mem, MByte val, MLong size);
QUAVIX_API MLong MMemCmp(MPVoid buf1, MPVoid buf2, MLong size);
