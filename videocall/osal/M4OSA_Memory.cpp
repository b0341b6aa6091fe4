// Allocation through the C allocator, sizes rounded up to 4 bytes (the blocks carry no header),
// and the optional accounting of what each component holds: a table of the live blocks and one
// record of counters per component id, kept while a host or a debug build has turned it on.
#include "M4OSA_Memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "M4OSA_Trace.h"

namespace {

constexpr M4OSA_UInt32 kSlots = 10000;
constexpr M4OSA_UInt32 kComponents = 500;
constexpr M4OSA_CoreID kFreeId = 0xDEAD;
constexpr M4OSA_UInt32 kTableSize = 1400000; // the table's size as traced at its allocation
#define AMM_TRACE(...) M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x1000, 1, __VA_ARGS__)

struct Slot {
    void* address;
    M4OSA_UInt32 size;
    M4OSA_CoreID id;
    const M4OSA_Char* label;
};

struct Component {
    M4OSA_CoreID id;
    M4OSA_UInt32 current, peak, overall;
};

struct Table {
    Slot slots[kSlots];
    Component components[kComponents];
    M4OSA_UInt32 current, peak, overall, allocations, frees, errors;
};

std::mutex gAmmLock;
Table* gTable = nullptr;         // under gAmmLock
M4OSA_UInt32 gAmmCalls = 0;      // unmatched AMM_init calls, under gAmmLock
std::atomic<bool> gAmmOn{false}; // gTable is there: the fast path of every allocation looks here

void reset_table(Table* t)
{
    *t = Table{};
    for (Component& c : t->components)
        c.id = kFreeId;
}

void record(Table* t, void* block, M4OSA_UInt32 size, M4OSA_CoreID id, const M4OSA_Char* label)
{
    Slot* slot = nullptr;
    for (Slot& s : t->slots)
        if (!s.address) {
            slot = &s;
            break;
        }
    if (!slot) {
        t->errors |= 2;
        AMM_TRACE("AMM: Warning, too many allocation (max = %d) ==> ERROR %d",
            static_cast<int>(kSlots), static_cast<int>(t->errors));
        return;
    }
    t->current += size;
    t->overall += size;
    if (t->current > t->peak)
        t->peak = t->current;
    ++t->allocations;
    Component* mine = nullptr;
    for (Component& c : t->components) {
        if (c.id == id) {
            mine = &c;
            break;
        }
        if (c.id == kFreeId) {
            c.id = id;
            mine = &c;
            break;
        }
    }
    if (mine) {
        mine->current += size;
        mine->overall += size;
        if (mine->current > mine->peak)
            mine->peak = mine->current;
    } else {
        t->errors |= 2;
        AMM_TRACE("AMM: Warning, too many ID (max = %d) ==> ERROR %d",
            static_cast<int>(kComponents), static_cast<int>(t->errors));
    }
    *slot = Slot{block, size, id, label};
}

void forget(Table* t, void* block)
{
    for (Slot& s : t->slots) {
        if (s.address != block)
            continue;
        t->current -= s.size;
        ++t->frees;
        bool known = false;
        for (Component& c : t->components)
            if (c.id == s.id) {
                c.current -= s.size;
                known = true;
            }
        if (!known) {
            t->errors |= 2;
            AMM_TRACE("AMM: Warning, too many ID (max = %d) ==> ERROR %d",
                static_cast<int>(kComponents), static_cast<int>(t->errors));
        }
        s = Slot{};
        return;
    }
    t->errors |= 1;
    AMM_TRACE("AMM: ERROR, trying to free unknown address (0x%.8x) => ERROR %d",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), static_cast<int>(t->errors));
}

void dump(const Table* t, const M4OSA_Char* title)
{
    const char* name = title ? title : "";
    M4OSA_Trace(__LINE__, __FILE__, 0x1000,
        "AMM: AMM_dumpMemory -------------------------------AMM: %s Start Results     ", name);
    for (const Slot& s : t->slots)
        if (s.address)
            M4OSA_Trace(__LINE__, __FILE__, 0x1000,
                "AMM: 0x%08x  ID:0x%03x    size:%5lu  string:%s",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(s.address)),
                static_cast<unsigned>(s.id), static_cast<unsigned long>(s.size),
                s.label ? s.label : "");
    M4OSA_Trace(__LINE__, __FILE__, 0x1000,
        "AMM: AMM_dumpMemory--------------------------------AMM: %s End Results      ", name);
    M4OSA_Trace(__LINE__, __FILE__, 0x1000,
        "AMM: -> Memory Currently Allocated: %d bytes <=> %d components         ",
        static_cast<int>(t->current), static_cast<int>(t->allocations - t->frees));
    M4OSA_Trace(__LINE__, __FILE__, 0x1000, "AMM: -> Max Memory Need: %d bytes             ",
        static_cast<int>(t->peak));
    M4OSA_Trace(__LINE__, __FILE__, 0x1000,
        "AMM: -> Overall Memory Allocation: %d bytes            ", static_cast<int>(t->overall));
}

// A counter of the table: the global one for id 0, else the first record with the id (0 when
// there is none, or no table).
M4OSA_UInt32 counter(M4OSA_CoreID id, M4OSA_UInt32 Table::*global, M4OSA_UInt32 Component::*own)
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (!gTable)
        return 0;
    if (id == 0)
        return gTable->*global;
    for (const Component& c : gTable->components)
        if (c.id == id)
            return c.*own;
    return 0;
}

} // namespace

void* M4OSA_malloc(M4OSA_UInt32 size, M4OSA_CoreID id, const M4OSA_Char* label)
{
    if (size == 0)
        return nullptr;
    const size_t rounded = (static_cast<size_t>(size) + 3) & ~size_t{3};
    void* block = std::malloc(rounded);
    if (!block) {
        AMM_TRACE("AMM: no more memory space !!!!!!!!");
        return nullptr;
    }
    if (gAmmOn.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gAmmLock);
        if (gTable)
            record(gTable, block, static_cast<M4OSA_UInt32>(rounded), id, label);
    }
    return block;
}

void M4OSA_free(void* block)
{
    if (block && gAmmOn.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gAmmLock);
        if (gTable)
            forget(gTable, block);
    }
    std::free(block);
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_ERR AMM_init()
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (gAmmCalls != 0) {
        ++gAmmCalls;
        return M4NO_ERROR;
    }
    auto* t = static_cast<Table*>(std::malloc(sizeof(Table)));
    if (!t)
        return M4ERR_ALLOC;
    reset_table(t);
    AMM_TRACE("AMM_init allocated addr=0x%x -size =0x%x\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)), kTableSize);
    gTable = t;
    gAmmCalls = 1;
    gAmmOn.store(true, std::memory_order_release);
    return M4NO_ERROR;
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_ERR AMM_free()
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (gAmmCalls == 0 || --gAmmCalls != 0)
        return M4NO_ERROR;
    dump(gTable, "Reset");
    gAmmOn.store(false, std::memory_order_release);
    std::free(gTable);
    gTable = nullptr;
    return M4NO_ERROR;
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_ERR AMM_reset()
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (gTable)
        reset_table(gTable);
    return M4NO_ERROR;
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_ERR AMM_dumpMemory(const M4OSA_Char* title)
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (gTable)
        dump(gTable, title);
    return M4NO_ERROR;
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_UInt32 AMM_getCurrentAlloc(M4OSA_CoreID id)
{
    return counter(id, &Table::current, &Component::current);
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_UInt32 AMM_getMaxAlloc(M4OSA_CoreID id)
{
    return counter(id, &Table::peak, &Component::peak);
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_UInt32 AMM_getOverallAlloc(M4OSA_CoreID id)
{
    return counter(id, &Table::overall, &Component::overall);
}

// reach-kept: the memory accounting a host or a debug build turns on; nothing in the library does
M4OSA_ERR AMM_resetMaxAlloc(M4OSA_CoreID id)
{
    std::lock_guard<std::mutex> lock(gAmmLock);
    if (!gTable)
        return M4NO_ERROR;
    if (id == 0)
        gTable->peak = 0;
    for (Component& c : gTable->components)
        if (id != 0 && c.id == id)
            c.peak = 0;
    return M4NO_ERROR;
}

#include <cstring>

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void* M4OSA_memcpy(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length)
{
    return std::memcpy(destination, source, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void* M4OSA_memmove(M4OSA_Void* destination, const M4OSA_Void* source, M4OSA_UInt32 length)
{
    return std::memmove(destination, source, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Void M4OSA_memset(M4OSA_Void* buffer, M4OSA_UInt32 length, M4OSA_UInt8 value)
{
    std::memset(buffer, value, length);
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_Int32 M4OSA_memcmp(const M4OSA_Void* first, const M4OSA_Void* second, M4OSA_UInt32 length)
{
    int r = std::memcmp(first, second, length);
    return r > 0 ? 1 : r < 0 ? -1 : 0;
}

// The aligned address lies 4 to 35 bytes into the block (block + 35 with the five low bits
// cleared); the 32-bit word just before it holds the distance back to the block, which fits
// where a pointer would not on this host.
// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_memAlloc32ByteAligned(M4OSA_UInt32 size, M4OSA_Void** buffer)
{
    if (!buffer)
        return M4ERR_PARAMETER;
    *buffer = nullptr;
    uint64_t total = (static_cast<uint64_t>(size) + 99) & ~uint64_t{31};
    if (total > UINT32_MAX)
        return M4ERR_ALLOC;
    auto* block = static_cast<uint8_t*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(total), 0x1000, "32Byte aligned Buffer"));
    if (!block)
        return M4ERR_ALLOC;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 35) & ~uintptr_t{31};
    uint32_t back = static_cast<uint32_t>(aligned - reinterpret_cast<uintptr_t>(block));
    std::memcpy(reinterpret_cast<uint8_t*>(aligned) - 4, &back, 4);
    *buffer = reinterpret_cast<M4OSA_Void*>(aligned);
    return M4NO_ERROR;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_free32BytesAligned(M4OSA_Void* buffer)
{
    if (!buffer)
        return M4NO_ERROR;
    uint32_t back = 0;
    std::memcpy(&back, static_cast<uint8_t*>(buffer) - 4, 4);
    M4OSA_free(static_cast<uint8_t*>(buffer) - back);
    return M4NO_ERROR;
}
