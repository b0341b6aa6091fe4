// Engine memory pools: the engine's few dynamic objects come from fixed pools of static
// storage, identified by small numbers. New elements are filled with 0xA5; an exhausted pool
// is logged as "OOM(<id>)". An allocator callback may replace the pools.
#pragma once

#include <cstdint>

// Pool ids (2 and 5 do not exist).
enum : uint32_t {
    TP_MEM_POOL_PUMP = 1,     // the event pump
    TP_MEM_POOL_REQUEST = 3,  // engine requests, six at most
    TP_MEM_POOL_SETTINGS = 4, // the engine settings object
    TP_MEM_POOL_ENGINE = 6,   // the engine API object
    TP_MEM_POOL_INSTANCE = 7, // the position engine instance
    TP_MEM_POOL_LOG = 8,      // the log object
};

// Element counts and sizes. Users of a pool static_assert that their object fits its element.
constexpr uint16_t TP_MEM_REQUEST_COUNT = 6;
constexpr uint32_t TP_MEM_SIZE_PUMP = 1024;
constexpr uint32_t TP_MEM_SIZE_REQUEST = 1024;
constexpr uint32_t TP_MEM_SIZE_SETTINGS = 8192;
constexpr uint32_t TP_MEM_SIZE_ENGINE = 16384;
constexpr uint32_t TP_MEM_SIZE_INSTANCE = 1024 * 1024;
constexpr uint32_t TP_MEM_SIZE_LOG = 1024;

// Allocator and free callbacks replacing the pools; the context is handed back unchanged (the
// engine passes itself, as its platform callbacks expect).
typedef void* (*TpMemAllocFn)(void* context, uint32_t size);
typedef void (*TpMemFreeFn)(void* context, void* pointer);

// Pool descriptor; a table of them ends with id 0.
struct TpMemPool {
    uint32_t id;
    uint8_t* storage; // count * size bytes
    uint16_t count;   // at most 32
    uint32_t size;    // element size in bytes
    uint32_t used;    // bit i set when element i is taken
};

// Installs the pool tables with every element free (calling it again frees everything).
void TpMemInit();
// First free element of the pool (or the callback's memory), filled with 0xA5 over size bytes;
// null for an unknown or exhausted pool (logged "OOM(%d)\n" at facility 0, LOG_WARNING).
void* TpMemAlloc(
    uint32_t poolId, uint32_t size, TpMemAllocFn alloc = nullptr, void* context = nullptr);
// Gives an element back (a pointer that is not an element start changes nothing), or calls
// the free callback.
void TpMemFree(uint32_t poolId, void* pointer, TpMemFreeFn free = nullptr, void* context = nullptr);
// The descriptor of a pool id, or null.
TpMemPool* TpMemFindPool(uint32_t poolId);
