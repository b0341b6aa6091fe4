// Context and arena steps of the glue families (see pmr_glue.h).
#include "pmr_glue.h"

#include <cstdlib>

#include "mmem.h"
#include "pmr_log.h"

namespace {

unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

void* pmr_NewContext(void** handle, size_t bytes, const char* contextName)
{
    if (handle == nullptr) {
        PMR_LOG("lev %d Invalid parameters", 2);
        return nullptr;
    }
    *handle = nullptr;
    void* context = std::calloc(1, bytes);
    if (context == nullptr) {
        PMR_LOG("lev %d Can't allocate memory for context %s", 2, contextName);
        return nullptr;
    }
    PMR_LOG("lev %d Context                : 0x%08X", 1, addressOf(context));
    return context;
}

int32_t pmr_FreeContext(void* context)
{
    if (context == nullptr)
        return -1;
    PMR_LOG("lev %d Context                : 0x%08X", 1, addressOf(context));
    std::free(context);
    return 0;
}

int32_t pmr_StartArena(void** workBuffer, MHandle* arena, int32_t bytes)
{
    PMR_LOG("lev %d Allocating %d bytes for membuffer", 2, bytes);
    *workBuffer = std::malloc(static_cast<size_t>(bytes));
    if (*workBuffer == nullptr) {
        PMR_LOG("lev %d Can't allocate memory for memory buffer", 2);
        return -1;
    }
    *arena = MMemMgrCreate(*workBuffer, bytes);
    if (*arena == nullptr) {
        PMR_LOG("lev %d Cannot create memory manager", 2);
        return -1;
    }
    return 0;
}

void pmr_StopArena(void** workBuffer, MHandle* arena)
{
    if (*arena != nullptr) {
        MMemMgrDestroy(*arena);
        *arena = nullptr;
    }
    std::free(*workBuffer);
    *workBuffer = nullptr;
}
