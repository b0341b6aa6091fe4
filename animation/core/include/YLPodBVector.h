// A growable vector of 32-bit elements kept in blocks of 64 from the player's heap: adding
// never moves an element already handed out, so callers may keep pointers to them.
#pragma once

#include <cstdint>

#include "YLMemoryManager.h"

struct YLPodBVector {
    static constexpr uint32_t kBlockElements = 64;

    uint32_t count;        // elements added
    uint32_t blocksInUse;  // blocks allocated
    uint32_t tableSize;    // entries the block table has room for
    uint32_t** blockTable; // the blocks, each of kBlockElements elements
    uint32_t growthStep;   // entries the table grows by when full
    YLMemoryManager* heap;

    // An empty vector whose block table grows `growthStep` entries at a time (at least one).
    void init(YLMemoryManager* heap, uint32_t growthStep);
    // A new zeroed element at the end, or null (and nothing added) when memory runs out.
    uint32_t* add();
    // The element at `index`, null past the end.
    uint32_t* at(uint32_t index) const;
    // Frees every block and the table; the vector is empty again.
    void release();
};
