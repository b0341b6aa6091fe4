// What every glue family shares: its heap context (Create and Destroy with their log lines) and,
// for the families that run their engine in an arena, the work buffer and the arena over it
// (Start and Stop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quavix_types.h"

// A zero-filled context of `bytes` whose address is logged; the family resets it and stores it
// in *handle (set to null here). Null, with the pattern's log line, for a null handle address
// or when no memory is left.
void* pmr_NewContext(void** handle, size_t bytes, const char* contextName);
// Logs the context's address and frees it; -1 for a null context, else 0.
[[nodiscard]] int32_t pmr_FreeContext(void* context);
// A work buffer of `bytes` and the arena over all of it; -1 with the pattern's log lines when
// either cannot be made (what was made stays for pmr_StopArena).
[[nodiscard]] int32_t pmr_StartArena(void** workBuffer, MHandle* arena, int32_t bytes);
// Releases the arena and the buffer that exist and clears both.
void pmr_StopArena(void** workBuffer, MHandle* arena);
