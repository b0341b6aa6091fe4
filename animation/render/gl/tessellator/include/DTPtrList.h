// An append-only list of pointer-sized items for the tessellator, kept in chunks of 64 from
// the runtime heap so that an item never moves once stored; the chunk directory grows by 64
// entries at a time.
#pragma once

#include <cstdint>

struct YLMemoryManager;

typedef void* DTPtrItem;

struct DTPtrList {
    YLMemoryManager* heap;
    uint32_t count;
    uint32_t chunkCount;
    uint32_t capacity; // entries of the directory
    DTPtrItem** chunks;
    int32_t growth; // 64
};

constexpr uint32_t kDTPtrListChunk = 64;

void DTPtrList_init(YLMemoryManager* heap, DTPtrList* list);
// Appends at position count; 0 (and the list unchanged) when the heap has no room.
[[nodiscard]] int32_t DTPtrList_insert(DTPtrList* list, DTPtrItem item);
[[nodiscard]] int32_t DTPtrList_allockchunk(DTPtrList* list, uint32_t index);
// The slot of an item below count (not checked).
DTPtrItem* DTPtrList_get(DTPtrList* list, uint32_t index);
// Forgets the items; the chunks stay for the next ones.
void DTPtrList_clear(DTPtrList* list);
// Frees the chunks and the directory (not the items); 0. DTPtrList_init before further use.
int32_t DTPtrList_release(DTPtrList* list);
