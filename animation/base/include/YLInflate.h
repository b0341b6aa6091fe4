// Inflating zlib streams (zlib header, 15 window bits) with the inflate state on the runtime
// heap: into one block of exactly known size, into a list of blocks, or into room a callback
// hands out piece by piece.
#pragma once

#include <cstdint>

struct YLMemoryManager;

// The output length when the stream inflated to exactly `destinationLength` bytes, else 0.
[[nodiscard]] uint32_t yl_inflate(YLMemoryManager* heap, const uint8_t* source,
    uint32_t sourceLength, uint8_t* destination, uint32_t destinationLength);
// Fills (destination, length) pairs in turn (pairs of length 0 skipped); the list ends with a
// null destination. The output length at the end of the stream, else 0 (also when the list
// ends first).
[[nodiscard]] uint32_t yl_inflate_l(YLMemoryManager* heap, const uint8_t* source,
    uint32_t sourceLength, uint8_t* destination, uint32_t length, ...);
// Before each piece `grow(user, nullptr, &size)` is called with the output length so far in
// `size`; it returns the place for the next output (null fails) and sets `size` to its room.
typedef uint8_t* (*YLInflateGrowFn)(void* user, void* unused, uint32_t* size);
[[nodiscard]] uint32_t yl_inflate_realloc(YLMemoryManager* heap, const uint8_t* source,
    uint32_t sourceLength, void* user, YLInflateGrowFn grow);
