// An ordered set of pointer keys for the tessellator's event queue and the shader descriptions:
// a deterministic 1-2-3 skip list (no random numbers) over a comparator, its nodes and link
// arrays from the runtime heap. Between two consecutive nodes taller than h the nodes of height
// exactly h number one to three; insertion splits gaps of three on the way down, deletion from
// the front borrows from or merges with the next gap.
#pragma once

#include <cstdint>

struct YLMemoryManager;

struct SLAMemoryMgr {
    YLMemoryManager* heap;
};

struct SLANode {
    void* key;
    int32_t height;
    SLANode** forward; // `height` links, capacity the next power of two
};

// a is greater than b.
typedef uint8_t (*SLACompareFn)(void* user, void* a, void* b);
typedef void (*SLAFreeFn)(void* key);

struct SkipListA {
    SLANode* head; // sentinel key 0x7FFFFFFF
    SLAMemoryMgr* memory;
    SLACompareFn compare;
    SLAFreeFn freeKey;
    int32_t count; // nodes besides the head
    void* user;
};

constexpr uintptr_t kSkipListHeadKey = 0x7FFFFFFF;

SLANode** SLAMemoryMgr_alloc(SLAMemoryMgr* memory, int32_t count);
void SLAMemoryMgr_free(SLAMemoryMgr* memory, SLANode** links);

// The head node (null when the heap has no room for it).
SLANode* SkipListA_Init(
    SkipListA* list, void* user, SLACompareFn compare, SLAFreeFn freeKey, SLAMemoryMgr* memory);
// The new node; null when the same key pointer is already in its place, or the heap has no
// room for the node.
SLANode* SkipListA_Insert(SkipListA* list, void* key);
SLANode* SkipListA_Search(SkipListA* list, void* key);
void* SkipListA_Front(SkipListA* list);
void* SkipListA_DeleteFront(SkipListA* list);
// Frees every node (the keys through the free callback); 0. SkipListA_Init before further use.
int32_t SkipListA_Clear(SkipListA* list);

SLANode* SkipListA_NewNode(void* key, SLANode* successor, SLAMemoryMgr* memory);
void* SkipListA_DeleteNode(SLANode* node, SLAMemoryMgr* memory);
// One more level linked to the successor; false (the node unchanged) without room.
bool SkipListA_Grow(SLANode* node, SLANode* successor, SLAMemoryMgr* memory);
SLANode* SkipListA_Shrink(SLANode* node, SLAMemoryMgr* memory);

// Keys that are signed 32-bit integers.
struct CheckDuplicateHelper_Int {
    static uint8_t cmpGr_SkipList(void* user, void* a, void* b);
};
