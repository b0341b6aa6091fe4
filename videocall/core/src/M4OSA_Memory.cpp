// Allocation through the C allocator, sizes rounded up to 4 bytes (the blocks carry no header).
#include "M4OSA_Memory.h"

#include <cstdlib>

void* M4OSA_malloc(M4OSA_UInt32 size, M4OSA_CoreID, const M4OSA_Char*)
{
    if (size == 0)
        return nullptr;
    return std::malloc((static_cast<size_t>(size) + 3) & ~size_t{3});
}

void M4OSA_free(void* block) { std::free(block); }
