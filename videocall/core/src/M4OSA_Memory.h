// Memory of the video-call library: every block is tagged with the component that owns it and
// a label, so that the allocations of each module can be told apart.
#ifndef M4OSA_MEMORY_H
#define M4OSA_MEMORY_H

#include "M4OSA_Types.h"

// A block of size bytes (rounded up to a multiple of 4), or null for size 0 or no memory.
void* M4OSA_malloc(M4OSA_UInt32 size, M4OSA_CoreID coreId, const M4OSA_Char* label);
// Frees a block of M4OSA_malloc; null is ignored.
void M4OSA_free(void* block);

#endif
