// Memory of the video-call library: every block is tagged with the component that owns it and
// a label, so that the allocations of each module can be told apart.
#ifndef M4OSA_MEMORY_H
#define M4OSA_MEMORY_H

#include "M4OSA_Types.h"
#include "zjx/base/export.h"

// A block of size bytes (rounded up to a multiple of 4), or null for size 0 or no memory.
void* M4OSA_malloc(M4OSA_UInt32 size, M4OSA_CoreID coreId, const M4OSA_Char* label);
// Frees a block of M4OSA_malloc; null is ignored.
void M4OSA_free(void* block);

// Accounting of the blocks of M4OSA_malloc per component id, off until AMM_init (calls nest;
// the last AMM_free dumps the table to the log and turns it off). Id 0 names the totals. The
// library exports it, for a host or a debug build to turn on.
extern "C" {
[[nodiscard]] ZJX_EXPORT M4OSA_ERR AMM_init();
ZJX_EXPORT M4OSA_ERR AMM_free();
ZJX_EXPORT M4OSA_ERR AMM_reset();
ZJX_EXPORT M4OSA_ERR AMM_dumpMemory(const M4OSA_Char* title);
ZJX_EXPORT M4OSA_UInt32 AMM_getCurrentAlloc(M4OSA_CoreID id);
ZJX_EXPORT M4OSA_UInt32 AMM_getMaxAlloc(M4OSA_CoreID id);
ZJX_EXPORT M4OSA_UInt32 AMM_getOverallAlloc(M4OSA_CoreID id);
ZJX_EXPORT M4OSA_ERR AMM_resetMaxAlloc(M4OSA_CoreID id);
} // extern "C"

// Byte operations (note the order of M4OSA_memset: length before the fill value).
M4OSA_Void* M4OSA_memcpy(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length);
M4OSA_Void* M4OSA_memmove(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length);
M4OSA_Void M4OSA_memset(M4OSA_Void* buffer, M4OSA_UInt32 length, M4OSA_UInt8 value);
// 1, 0 or -1.
M4OSA_Int32 M4OSA_memcmp(const M4OSA_Void* first, const M4OSA_Void* second, M4OSA_UInt32 length);
// A buffer of size bytes at an address that is a multiple of 32, or M4ERR_ALLOC and null.
[[nodiscard]] M4OSA_ERR M4OSA_memAlloc32ByteAligned(M4OSA_UInt32 size, M4OSA_Void** buffer);
[[nodiscard]] M4OSA_ERR M4OSA_free32BytesAligned(M4OSA_Void* buffer);

#endif
