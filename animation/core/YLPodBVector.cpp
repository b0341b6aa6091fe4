// The block vector: the table of blocks grows by its step, a block of 64 elements is added
// whenever the elements run past the blocks in use.
#include "YLPodBVector.h"

#include <cstring>

// Stores 32-bit elements in fixed blocks reached through a table, so an element keeps its address
// while the vector grows: just the table is replaced. Adding opens a block when the next index
// lies past those in use, and reading finds its slot by the same division. Init must come first
// and frees nothing, so a filled vector goes through release.
void YLPodBVector::init(YLMemoryManager* owner, uint32_t step)
{
    count = blocksInUse = tableSize = 0;
    blockTable = nullptr;
    growthStep = step == 0 ? 1 : step;
    heap = owner;
}

uint32_t* YLPodBVector::add()
{
    // With blocks of 64, index 130 lies in block 2 at slot 2.
    const uint32_t block = count / kBlockElements;
    if (block >= blocksInUse) {
        if (blocksInUse == tableSize) {
            const uint32_t grown = tableSize + growthStep;
            auto** table = static_cast<uint32_t**>(
                YLMemoryManager::alloc(heap, grown * uint32_t{sizeof(uint32_t*)}));
            if (table == nullptr)
                return nullptr;
            if (blockTable != nullptr) {
                std::memcpy(table, blockTable, blocksInUse * sizeof(uint32_t*));
                YLMemoryManager::free(blockTable);
            }
            blockTable = table;
            tableSize = grown;
        }
        auto* fresh = static_cast<uint32_t*>(
            YLMemoryManager::alloc(heap, kBlockElements * uint32_t{sizeof(uint32_t)}));
        if (fresh == nullptr)
            return nullptr;
        // Reached after both allocations succeed; a failure leaves the elements and count as they
        // were.
        blockTable[blocksInUse++] = fresh;
    }
    uint32_t* element = &blockTable[block][count % kBlockElements];
    *element = 0;
    ++count;
    return element;
}

uint32_t* YLPodBVector::at(uint32_t index) const
{
    if (index >= count)
        return nullptr;
    return &blockTable[index / kBlockElements][index % kBlockElements];
}

void YLPodBVector::release()
{
    for (uint32_t i = 0; i < blocksInUse; ++i)
        YLMemoryManager::free(blockTable[i]);
    if (blockTable != nullptr)
        YLMemoryManager::free(blockTable);
    init(heap, growthStep);
}
