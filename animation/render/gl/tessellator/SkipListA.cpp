// The deterministic skip list: top-down insertion splitting gaps of three, front deletion
// borrowing from or merging with the next gap, link arrays sized by powers of two. Unlike its
// first form, every allocation is checked: a node that cannot be had is not inserted, and a
// level that cannot be added leaves its gap unsplit (the list stays ordered, only less even).
#include "SkipListA.h"

#include <cstring>

#include "YLMemoryManager.h"

namespace {

bool isPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

SLANode** SLAMemoryMgr_alloc(SLAMemoryMgr* memory, int32_t count)
{
    if (count <= 0)
        return nullptr;
    return static_cast<SLANode**>(
        YLMemoryManager::allocClear(memory->heap, uint32_t(count) * uint32_t(sizeof(SLANode*))));
}

void SLAMemoryMgr_free(SLAMemoryMgr*, SLANode** links)
{
    if (links != nullptr)
        YLMemoryManager::free(links);
}

SLANode* SkipListA_NewNode(void* key, SLANode* successor, SLAMemoryMgr* memory)
{
    auto* node = static_cast<SLANode*>(YLMemoryManager::allocClear(memory->heap, sizeof(SLANode)));
    if (node == nullptr)
        return nullptr;
    node->forward = SLAMemoryMgr_alloc(memory, 1);
    if (node->forward == nullptr) {
        YLMemoryManager::free(node);
        return nullptr;
    }
    node->key = key;
    node->height = 1;
    node->forward[0] = successor;
    return node;
}

void* SkipListA_DeleteNode(SLANode* node, SLAMemoryMgr* memory)
{
    void* key = node->key;
    SLAMemoryMgr_free(memory, node->forward);
    YLMemoryManager::free(node);
    return key;
}

bool SkipListA_Grow(SLANode* node, SLANode* successor, SLAMemoryMgr* memory)
{
    if (isPowerOfTwo(node->height)) {
        SLANode** bigger = SLAMemoryMgr_alloc(memory, node->height * 2);
        if (bigger == nullptr)
            return false;
        std::memcpy(bigger, node->forward, size_t(node->height) * sizeof(SLANode*));
        SLAMemoryMgr_free(memory, node->forward);
        node->forward = bigger;
    }
    node->forward[node->height] = successor;
    ++node->height;
    return true;
}

SLANode* SkipListA_Shrink(SLANode* node, SLAMemoryMgr* memory)
{
    SLANode* top = node->forward[node->height - 1];
    node->forward[node->height - 1] = nullptr;
    if (isPowerOfTwo(node->height - 1)) {
        // The links fit the next smaller power of two; keep the old array when none is had.
        if (SLANode** smaller = SLAMemoryMgr_alloc(memory, node->height - 1)) {
            std::memcpy(smaller, node->forward, size_t(node->height - 1) * sizeof(SLANode*));
            SLAMemoryMgr_free(memory, node->forward);
            node->forward = smaller;
        }
    }
    --node->height;
    return top;
}

SLANode* SkipListA_Init(
    SkipListA* list, void* user, SLACompareFn compare, SLAFreeFn freeKey, SLAMemoryMgr* memory)
{
    list->memory = memory;
    list->compare = compare;
    list->freeKey = freeKey;
    list->user = user;
    list->count = 0;
    list->head = SkipListA_NewNode(reinterpret_cast<void*>(kSkipListHeadKey), nullptr, memory);
    return list->head;
}

// reach-kept: skip-list service the tessellator does not need
SLANode* SkipListA_Search(SkipListA* list, void* key)
{
    SLANode* cur = list->head;
    if (cur == nullptr)
        return nullptr;
    for (int32_t i = cur->height - 1; i >= 0; --i)
        while (cur->forward[i] != nullptr && list->compare(list->user, key, cur->forward[i]->key))
            cur = cur->forward[i];
    SLANode* next = cur->forward[0];
    return next != nullptr && next->key == key ? next : nullptr;
}

SLANode* SkipListA_Insert(SkipListA* list, void* key)
{
    SLANode* head = list->head;
    if (head == nullptr)
        return nullptr;
    SLAMemoryMgr* memory = list->memory;
    SLANode* cur = head;
    for (int32_t i = head->height - 1; i >= 0; --i) {
        // A gap of three at this level: its middle node goes up one level.
        SLANode* n1 = cur->forward[i];
        SLANode* n2 = n1 != nullptr ? n1->forward[i] : nullptr;
        SLANode* n3 = n2 != nullptr ? n2->forward[i] : nullptr;
        if (n3 != nullptr && n1->height == i + 1 && n2->height == i + 1 && n3->height == i + 1) {
            if (cur->height > i + 1) {
                if (SkipListA_Grow(n2, cur->forward[i + 1], memory))
                    cur->forward[i + 1] = n2;
            } else if (cur == head && SkipListA_Grow(n2, nullptr, memory)) {
                if (!SkipListA_Grow(head, n2, memory))
                    (void)SkipListA_Shrink(n2, memory);
            }
        }
        while (cur->forward[i] != nullptr && list->compare(list->user, key, cur->forward[i]->key))
            cur = cur->forward[i];
    }
    SLANode* next = cur->forward[0];
    if (next != nullptr && next->key == key)
        return nullptr;
    SLANode* node = SkipListA_NewNode(key, next, memory);
    if (node == nullptr)
        return nullptr;
    cur->forward[0] = node;
    ++list->count;
    return node;
}

void* SkipListA_Front(SkipListA* list)
{
    SLANode* head = list->head;
    return head != nullptr && head->forward[0] != nullptr ? head->forward[0]->key : nullptr;
}

void* SkipListA_DeleteFront(SkipListA* list)
{
    SLANode* head = list->head;
    if (head == nullptr || head->forward[0] == nullptr)
        return nullptr;
    SLAMemoryMgr* memory = list->memory;
    for (int32_t index = head->height - 1; index >= 1; --index) {
        const int32_t idx = index - 1;
        SLANode* first = head->forward[idx];
        SLANode* second = first != nullptr ? first->forward[idx] : nullptr;
        if (second != nullptr && second->height == index)
            continue; // the first gap holds two or more: one can go
        SLANode* c = head->forward[index];
        if (c == nullptr)
            continue;
        SLANode* s = SkipListA_Shrink(c, memory);
        SLANode* d = c->forward[idx];
        SLANode* afterD = d != nullptr ? d->forward[idx] : nullptr;
        if (afterD != nullptr && afterD->height == index && SkipListA_Grow(d, s, memory)) {
            head->forward[index] = d; // borrowed from the next gap
        } else if (s != nullptr) {
            head->forward[index] = s; // merged with it
        } else {
            (void)SkipListA_Shrink(head, memory); // the top level is empty
        }
    }
    SLANode* front = head->forward[0];
    head->forward[0] = front->forward[0];
    --list->count;
    return SkipListA_DeleteNode(front, memory);
}

int32_t SkipListA_Clear(SkipListA* list)
{
    SLANode* node = list->head;
    while (node != nullptr) {
        SLANode* next = node->forward[0];
        void* key = SkipListA_DeleteNode(node, list->memory);
        if (list->freeKey != nullptr && key != reinterpret_cast<void*>(kSkipListHeadKey))
            list->freeKey(key);
        node = next;
    }
    list->count = -1;
    list->head = nullptr;
    return 0;
}

// reach-kept: comparator for integer keys; no list here holds them
uint8_t CheckDuplicateHelper_Int::cmpGr_SkipList(void*, void* a, void* b)
{
    return int32_t(reinterpret_cast<intptr_t>(a)) > int32_t(reinterpret_cast<intptr_t>(b)) ? 1 : 0;
}
