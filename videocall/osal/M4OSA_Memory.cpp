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

#include <cstdint>
#include <cstring>

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void* M4OSA_memcpy(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length)
{
    return std::memcpy(destination, source, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void* M4OSA_memmove(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length)
{
    return std::memmove(destination, source, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void M4OSA_memset(M4OSA_Void* buffer, M4OSA_UInt32 length, M4OSA_UInt8 value)
{
    std::memset(buffer, value, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Int32 M4OSA_memcmp(const M4OSA_Void* first, const M4OSA_Void* second, M4OSA_UInt32 length)
{
    int r = std::memcmp(first, second, length);
    return r > 0 ? 1 : r < 0 ? -1 : 0;
}

// The aligned address lies 4 to 35 bytes into the block (block + 35 with the five low bits
// cleared); the 32-bit word just before it holds the distance back to the block, which fits
// where a pointer would not on this host.
// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_memAlloc32ByteAligned(M4OSA_UInt32 size, M4OSA_Void** buffer)
{
    if (!buffer)
        return M4ERR_PARAMETER;
    *buffer = nullptr;
    uint64_t total = (static_cast<uint64_t>(size) + 99) & ~uint64_t{31};
    if (total > UINT32_MAX)
        return M4ERR_ALLOC;
    auto* block = static_cast<uint8_t*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(total), 0x1000, "32Byte aligned Buffer"));
    if (!block)
        return M4ERR_ALLOC;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 35) & ~uintptr_t{31};
    uint32_t back = static_cast<uint32_t>(aligned - reinterpret_cast<uintptr_t>(block));
    std::memcpy(reinterpret_cast<uint8_t*>(aligned) - 4, &back, 4);
    *buffer = reinterpret_cast<M4OSA_Void*>(aligned);
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_free32BytesAligned(M4OSA_Void* buffer)
{
    if (!buffer)
        return M4NO_ERROR;
    uint32_t back = 0;
    std::memcpy(&back, static_cast<uint8_t*>(buffer) - 4, 4);
    M4OSA_free(static_cast<uint8_t*>(buffer) - back);
    return M4NO_ERROR;
}
