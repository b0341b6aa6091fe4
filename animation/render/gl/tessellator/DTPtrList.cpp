// The chunked pointer list.
#include "DTPtrList.h"

#include <cstring>

#include "YLMemoryManager.h"

// Stores pointers in fixed-size chunks reached through a growable directory, so appending never
// moves an item already stored. Insertion allocates a chunk only when the count reaches one not
// yet present; clearing keeps the chunks for reuse, and release frees them.
void DTPtrList_init(YLMemoryManager* heap, DTPtrList* list)
{
    list->heap = heap;
    list->count = 0;
    list->chunkCount = 0;
    list->capacity = 0;
    list->chunks = nullptr;
    list->growth = int32_t(kDTPtrListChunk);
}

int32_t DTPtrList_allockchunk(DTPtrList* list, uint32_t index)
{
    if (index >= list->capacity) {
        const uint32_t capacity = list->capacity + uint32_t(list->growth);
        auto* directory = static_cast<DTPtrItem**>(
            YLMemoryManager::alloc(list->heap, uint32_t(capacity * sizeof(DTPtrItem*))));
        if (directory == nullptr)
            return 0;
        if (list->chunks != nullptr) {
            // Only the chunk pointers are copied, so addresses handed out by DTPtrList_get stay
            // valid when the directory grows.
            std::memcpy(directory, list->chunks, list->chunkCount * sizeof(DTPtrItem*));
            YLMemoryManager::free(list->chunks);
        }
        list->chunks = directory;
        list->capacity = capacity;
    }
    auto* chunk = static_cast<DTPtrItem*>(
        YLMemoryManager::alloc(list->heap, uint32_t(kDTPtrListChunk * sizeof(DTPtrItem))));
    // A larger directory may already be in place here; chunkCount is unchanged, so the list stays
    // consistent and its items remain.
    if (chunk == nullptr)
        return 0;
    list->chunks[index] = chunk;
    ++list->chunkCount;
    return 1;
}

int32_t DTPtrList_insert(DTPtrList* list, DTPtrItem item)
{
    const uint32_t chunk = list->count / kDTPtrListChunk;
    // After a clear, chunk is below chunkCount again and the old storage is overwritten without
    // allocating.
    if (chunk >= list->chunkCount && !DTPtrList_allockchunk(list, chunk))
        return 0;
    list->chunks[chunk][list->count % kDTPtrListChunk] = item;
    ++list->count;
    return 1;
}

DTPtrItem* DTPtrList_get(DTPtrList* list, uint32_t index)
{
    // No bounds check: index must be below count.
    return &list->chunks[index / kDTPtrListChunk][index % kDTPtrListChunk];
}

void DTPtrList_clear(DTPtrList* list) { list->count = 0; }

int32_t DTPtrList_release(DTPtrList* list)
{
    for (uint32_t i = list->chunkCount; i-- > 0;) {
        YLMemoryManager::free(list->chunks[i]);
        list->chunks[i] = nullptr;
    }
    if (list->chunks != nullptr)
        YLMemoryManager::free(list->chunks);
    // Heap and growth survive, so the emptied list can be filled again without another init.
    list->chunks = nullptr;
    list->count = 0;
    list->chunkCount = 0;
    list->capacity = 0;
    return 0;
}
