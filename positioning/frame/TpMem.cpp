// Engine memory pools over static storage. Three pool tables (the first absent in this
// system); allocation takes the lowest free element, freeing matches element starts only.
#include "TpMem.h"

#include <cstring>

#include "TpLog.h"

// Under AddressSanitizer a freed element is poisoned until it is taken again, so code that
// keeps using an engine object after its pool element went back is caught where it happens.
#if defined(__SANITIZE_ADDRESS__)
#define TP_MEM_POOL_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TP_MEM_POOL_CHECKS 1
#endif
#endif
#ifdef TP_MEM_POOL_CHECKS
#include <sanitizer/asan_interface.h>
#define TP_MEM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TP_MEM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TP_MEM_POISON(p, n) ((void)(p), (void)(n))
#define TP_MEM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Storage of each pool, aligned for doubles and for every engine object.
alignas(16) uint8_t g_pumpStorage[TP_MEM_SIZE_PUMP];
alignas(16) uint8_t g_requestStorage[TP_MEM_REQUEST_COUNT * TP_MEM_SIZE_REQUEST];
alignas(16) uint8_t g_settingsStorage[TP_MEM_SIZE_SETTINGS];
alignas(16) uint8_t g_engineStorage[TP_MEM_SIZE_ENGINE];
alignas(16) uint8_t g_instanceStorage[TP_MEM_SIZE_INSTANCE];
alignas(16) uint8_t g_logStorage[TP_MEM_SIZE_LOG];

TpMemPool g_secondTable[2];
TpMemPool g_thirdTable[6];
TpMemPool* g_tables[3] = {nullptr, nullptr, nullptr};

TpMemPool MakePool(uint32_t id, uint8_t* storage, uint16_t count, uint32_t size)
{
    return TpMemPool{id, storage, count, size, 0};
}

} // namespace

void TpMemInit()
{
    // Every element is free and usable again.
    TP_MEM_UNPOISON(g_pumpStorage, sizeof g_pumpStorage);
    TP_MEM_UNPOISON(g_requestStorage, sizeof g_requestStorage);
    TP_MEM_UNPOISON(g_settingsStorage, sizeof g_settingsStorage);
    TP_MEM_UNPOISON(g_engineStorage, sizeof g_engineStorage);
    TP_MEM_UNPOISON(g_instanceStorage, sizeof g_instanceStorage);
    TP_MEM_UNPOISON(g_logStorage, sizeof g_logStorage);
    g_secondTable[0] = MakePool(TP_MEM_POOL_PUMP, g_pumpStorage, 1, TP_MEM_SIZE_PUMP);
    g_secondTable[1] = MakePool(0, nullptr, 0, 0);
    g_thirdTable[0] = MakePool(
        TP_MEM_POOL_REQUEST, g_requestStorage, TP_MEM_REQUEST_COUNT, TP_MEM_SIZE_REQUEST);
    g_thirdTable[1] = MakePool(TP_MEM_POOL_SETTINGS, g_settingsStorage, 1, TP_MEM_SIZE_SETTINGS);
    g_thirdTable[2] = MakePool(TP_MEM_POOL_ENGINE, g_engineStorage, 1, TP_MEM_SIZE_ENGINE);
    g_thirdTable[3] = MakePool(TP_MEM_POOL_INSTANCE, g_instanceStorage, 1, TP_MEM_SIZE_INSTANCE);
    g_thirdTable[4] = MakePool(TP_MEM_POOL_LOG, g_logStorage, 1, TP_MEM_SIZE_LOG);
    g_thirdTable[5] = MakePool(0, nullptr, 0, 0);
    g_tables[0] = nullptr;
    g_tables[1] = g_secondTable;
    g_tables[2] = g_thirdTable;
}

TpMemPool* TpMemFindPool(uint32_t poolId)
{
    if (poolId == 0)
        return nullptr;
    for (TpMemPool* table : g_tables) {
        if (table == nullptr)
            continue;
        for (TpMemPool* pool = table; pool->id != 0; pool++) {
            if (pool->id == poolId)
                return pool;
        }
    }
    return nullptr;
}

void* TpMemAlloc(uint32_t poolId, uint32_t size, TpMemAllocFn alloc, void* context)
{
    void* result = nullptr;
    if (alloc != nullptr) {
        // The engine expects the pools; a callback is tolerated but reported.
        TP_ASSERT(alloc == nullptr);
        result = alloc(context, size);
    } else {
        TpMemPool* pool = TpMemFindPool(poolId);
        // A request larger than the element would overrun its neighbour: refused.
        if (pool != nullptr && size <= pool->size) {
            for (uint16_t i = 0; i < pool->count; i++) {
                if ((pool->used & (1u << i)) == 0) {
                    pool->used |= 1u << i;
                    result = pool->storage + static_cast<size_t>(i) * pool->size;
                    TP_MEM_UNPOISON(result, pool->size);
                    break;
                }
            }
        } else if (pool != nullptr) {
            TP_ASSERT(size <= pool->size);
        }
    }
    if (result != nullptr) {
        memset(result, 0xA5, size);
    } else if (TpLog::IsEnabled(TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING))) {
        TpLog::Printf(
            TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING), "OOM(%d)\n", static_cast<int>(poolId));
    }
    return result;
}

void TpMemFree(uint32_t poolId, void* pointer, TpMemFreeFn free, void* context)
{
    if (free != nullptr) {
        free(context, pointer);
        return;
    }
    TpMemPool* pool = TpMemFindPool(poolId);
    if (pool == nullptr || pointer == nullptr)
        return;
    for (uint16_t i = 0; i < pool->count; i++) {
        if (pointer == pool->storage + static_cast<size_t>(i) * pool->size) {
            if ((pool->used & (1u << i)) != 0)
                TP_MEM_POISON(pointer, pool->size);
            pool->used &= ~(1u << i);
            return;
        }
    }
}
