// The per-core pool of 128 host fonts, shared by name and description: texts ask it for a
// host font and give it back, the host font goes when no text holds it and its entry is
// needed again.
#pragma once

#include <cstdint>

struct HNPlayer;

struct HNFontInfo {
    const char* name; // or null
    uint32_t description;
};

struct HNFontPoolEntry {
    int32_t references;
    void* hostFont;
    char* name;
    uint32_t description;
};

struct HNFontPool {
    HNPlayer* player;
    HNFontPoolEntry entries[128];
};

void HNFontPool_initialize(HNFontPool* pool, HNPlayer* player);
// A 1-based handle, or 0 when the host cannot make the font.
[[nodiscard]] int32_t HNFontPool_addFont(HNFontPool* pool, const HNFontInfo* info);
void HNFontPool_removeFont(HNFontPool* pool, int32_t handle);
void HNFontPool_finalize(HNFontPool* pool);
