// The per-core pool of host fonts.
#include "HNFontPool.h"

#include <cstring>

#include "HNPlayer.h"

void HNFontPool_initialize(HNFontPool* pool, HNPlayer* player)
{
    std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
    pool->player = player;
}

namespace {

bool sameName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

void releaseEntry(HNFontPool* pool, HNFontPoolEntry* entry)
{
    if (entry->hostFont != nullptr)
        hncb_FontDelete(pool->player, entry->hostFont);
    if (entry->name != nullptr)
        YLMemoryManager::free(entry->name);
    entry->hostFont = nullptr;
    entry->name = nullptr;
}

} // namespace

int32_t HNFontPool_addFont(HNFontPool* pool, const HNFontInfo* info)
{
    int candidate = -1;
    for (int i = 127; i >= 0; --i) {
        HNFontPoolEntry& e = pool->entries[i];
        if (e.hostFont != nullptr && e.description == info->description
            && sameName(e.name, info->name)) {
            ++e.references;
            return i + 1;
        }
        if (e.hostFont == nullptr)
            candidate = i;
        else if (e.references == 0 && candidate < 0)
            candidate = i;
    }
    if (candidate < 0) {
        ++pool->entries[0].references;
        return 1;
    }
    HNFontPoolEntry& e = pool->entries[candidate];
    releaseEntry(pool, &e);
    char* name = nullptr;
    if (info->name != nullptr) {
        name = yl_strdup(info->name, pool->player->heap);
        if (name == nullptr)
            return 0;
    }
    void* font = hncb_FontCreate(pool->player, info->name,
        static_cast<uint16_t>(info->description & 0xFFFF),
        static_cast<uint8_t>((info->description >> 16) & 1),
        static_cast<uint8_t>((info->description >> 17) & 1));
    if (font == nullptr) {
        if (name != nullptr)
            YLMemoryManager::free(name);
        return 0;
    }
    e.hostFont = font;
    e.name = name;
    e.references = 1;
    e.description = info->description;
    return candidate + 1;
}

void HNFontPool_removeFont(HNFontPool* pool, int32_t handle)
{
    if (handle < 1 || handle > 128)
        return;
    if (pool->entries[handle - 1].references > 0)
        --pool->entries[handle - 1].references;
}

void HNFontPool_finalize(HNFontPool* pool)
{
    if (pool->player == nullptr)
        return;
    for (HNFontPoolEntry& e : pool->entries)
        releaseEntry(pool, &e);
}
