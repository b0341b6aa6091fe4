// Device-font runs of text fields as GL textures (see HNTextTextureList.h).
#include "HNTextTextureList.h"

#include <cstring>

#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNFontPool.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNTexture.h"
#include "VZGLText.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"
#include "YLRichEdit.h"

namespace {

// Lets drawRun give back three allocations in one place when some of them may have failed.
void release(void* block)
{
    if (block != nullptr)
        YLMemoryManager::free(block);
}

bool sameRect(const YLRect& a, const YLRect& b)
{
    return a.xmin == b.xmin && a.ymin == b.ymin && a.xmax == b.xmax && a.ymax == b.ymax;
}

// The texture is a picture of the run cut by its clip, so a moved, recoloured or differently
// clipped run must miss even when its text is unchanged. A new context serial misses too, because
// the texture name belonged to the old context. The count is compared before memcmp, which keeps
// the comparison within the units stored in the entry.
bool sameRun(const HNTextTextureEntry& e, const HNTextInfoW& run, uint32_t face, uint32_t serial)
{
    const YLRect text{run.xmin, run.ymin, run.xmax, run.ymax};
    return e.font == run.font && e.face == face && e.count == run.count && e.contextSerial == serial
        && e.red == run.red && e.green == run.green && e.blue == run.blue && e.alpha == run.alpha
        && sameRect(e.text, text) && sameRect(e.clip, run.clip)
        && std::memcmp(e.chars, run.text, size_t(run.count) * sizeof(char16_t)) == 0;
}

void freeEntry(HNTextTextureEntry* e, HNPlayer* player)
{
    // Without a raster there is no current context to compare with, so the texture is then treated
    // like one of a lost context.
    HNRaster* raster = player->core != nullptr ? player->core->display.raster : nullptr;
    if (e->texture != nullptr) {
        // A name of an earlier context went with it; the new one may have given it again.
        if (raster == nullptr || e->contextSerial != raster->glContextSerial)
            e->texture->pieces[0].external = 1;
        HNTexture_delete(e->texture);
    }
    YLMemoryManager::free(e->chars);
    YLMemoryManager::free(e);
}

void freeChain(HNTextTextureEntry* e, HNPlayer* player)
{
    while (e != nullptr) {
        // The link is read first because freeEntry releases the memory it lives in.
        HNTextTextureEntry* next = e->next;
        freeEntry(e, player);
        e = next;
    }
}

} // namespace

// Appends at the tail, so HNTextTextureList_render paints runs in the order they were asked for.
// The entry's own link is cleared first, because one taken from the previous chain still points at
// its old neighbour.
void HNTextTextureList_add(HNTextTextureList* list, HNTextTextureEntry* e)
{
    e->next = nullptr;
    HNTextTextureEntry** at = &list->head;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = e;
}

namespace {

// The host draws the run into a coverage buffer, which becomes the entry's texture; null when
// the buffer, the texture or the entry cannot be had.
HNTextTextureEntry* drawRun(const HNTextInfoW& run, HNPlayer* player, HNRaster* raster)
{
    const YLRect& c = run.clip;
    // The texture starts at the run's own corner and is trimmed at the right and bottom: a run
    // from 100 to 300 with a clip ending at 250 gives w = 150. The clip's left and top edges go to
    // the host in local.clip instead.
    const int32_t w = run.xmax < c.xmax ? run.xmax - run.xmin : c.xmax - run.xmin;
    const int32_t h = (run.ymax < c.ymax ? run.ymax : c.ymax) - run.ymin;
    if (w <= 0 || h <= 0)
        return nullptr;
    int32_t tw = 0, th = 0;
    HNGLImage_getTextureSize(w, h, player->core->display.maxTextureSize, &tw, &th);
    if (tw <= 0 || th <= 0)
        return nullptr;
    auto* entry = static_cast<HNTextTextureEntry*>(
        YLMemoryManager::allocClear(player->heap, sizeof(HNTextTextureEntry)));
    auto* chars = static_cast<char16_t*>(YLMemoryManager::alloc(
        player->heap, uint32_t(run.count) * sizeof(char16_t) + sizeof(char16_t)));
    // The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32. A size too
    // large for the allocator takes the same exit as a failed allocation.
    const uint64_t bytes = uint64_t(tw) * uint64_t(th);
    auto* coverage = bytes <= UINT32_MAX
        ? static_cast<uint8_t*>(YLMemoryManager::allocClear(player->heap, uint32_t(bytes)))
        : nullptr;
    if (entry == nullptr || chars == nullptr || coverage == nullptr) {
        release(entry);
        release(chars);
        release(coverage);
        return nullptr;
    }
    // The host sees the run from its own corner, clipped to what the texture holds.
    HNTextInfoW local = run;
    local.clip = YLRect{c.xmin - run.xmin, c.ymin - run.ymin, w, h};
    local.xmin = local.ymin = 0;
    local.xmax = tw;
    local.ymax = th;
    local.target = coverage;
    hncb_TextOutW(player, &local, kHNPixelFormatA8, tw);

    GLuint name = 0;
    glGenTextures(1, &name);
    HNTexture* texture = name != 0 ? HNTexture_newWithID(w, h, name, player) : nullptr;
    if (texture == nullptr) {
        // Until a texture exists the GL name belongs to this function, so a failure has to delete
        // it here.
        if (name != 0)
            glDeleteTextures(1, &name);
        YLMemoryManager::free(entry);
        YLMemoryManager::free(chars);
        YLMemoryManager::free(coverage);
        return nullptr;
    }
    HNTexturePiece& piece = texture->pieces[0];
    piece.width = tw;
    piece.height = th;
    piece.external = 0;
    HNTexturePiece_setPixels8(&piece, coverage);
    YLMemoryManager::free(coverage);

    entry->texture = texture;
    entry->red = run.red;
    entry->green = run.green;
    entry->blue = run.blue;
    entry->alpha = run.alpha;
    entry->x = run.xmin;
    entry->y = run.ymin;
    entry->font = run.font;
    entry->text = YLRect{run.xmin, run.ymin, run.xmax, run.ymax};
    entry->clip = run.clip;
    entry->contextSerial = raster->glContextSerial;
    entry->count = run.count;
    std::memcpy(chars, run.text, size_t(run.count) * sizeof(char16_t));
    entry->chars = chars;
    return entry;
}

} // namespace

void HNTextTextureList_finalize(HNTextTextureList* list, HNPlayer* player)
{
    freeChain(list->head, player);
    freeChain(list->previous, player);
    list->head = list->previous = nullptr;
}

// Starts a pass: the entries shown so far become candidates for reuse. They go behind whatever
// previous still holds, so entries are not lost if the last pass had no matching
// HNTextTextureList_end.
void HNTextTextureList_begin(HNTextTextureList* list)
{
    HNTextTextureEntry** at = &list->previous;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = list->head;
    list->head = nullptr;
}

uint32_t HNTextTextureList_faceKey(const HNFontPoolEntry* font)
{
    // FNV-1a over the name, then the description.
    uint32_t key = 2166136261u;
    // A null name and an empty one give the same key, made from the description alone.
    for (const char* c = font->name; c != nullptr && *c != 0; ++c)
        key = (key ^ uint8_t(*c)) * 16777619u;
    for (int shift = 0; shift < 32; shift += 8)
        key = (key ^ ((font->description >> shift) & 0xFF)) * 16777619u;
    return key;
}

// Called for a run between HNTextTextureList_begin and HNTextTextureList_end. Returns 1 once the
// run has an entry in the list, reused or newly drawn, and 0 when there is nothing to show or no
// texture could be made.
int32_t VZGLCharFormat_drawTextDevice(
    HNTextTextureList* list, const HNTextInfoW* run, uint32_t face, HNPlayer* player)
{
    if (player == nullptr || player->core == nullptr || run->text == nullptr || run->count == 0)
        return 0;
    HNRaster* raster = player->core->display.raster;
    if (raster == nullptr)
        return 0;
    for (HNTextTextureEntry** at = &list->previous; *at != nullptr; at = &(*at)->next) {
        HNTextTextureEntry* e = *at;
        if (sameRun(*e, *run, face, raster->glContextSerial)) {
            *at = e->next;
            // The entry has just been unlinked from previous, so two identical runs in one pass
            // cannot share it, and HNTextTextureList_end will not free it.
            HNTextTextureList_add(list, e);
            return 1;
        }
    }
    HNTextTextureEntry* e = drawRun(*run, player, raster);
    if (e == nullptr)
        return 0;
    // drawRun does not know the face; without this line sameRun could not match the entry in the
    // next pass.
    e->face = face;
    HNTextTextureList_add(list, e);
    return 1;
}

// Ends a pass: what is still in previous was not asked for again, so its textures go.
void HNTextTextureList_end(HNTextTextureList* list, HNPlayer* player)
{
    freeChain(list->previous, player);
    list->previous = nullptr;
}

void HNTextTextureList_render(const HNTextTextureList* list, const VZGLRenderNode& node)
{
    for (const HNTextTextureEntry* e = list->head; e != nullptr; e = e->next) {
        const uint8_t rgb[3] = {e->red, e->green, e->blue};
        VZGLText_drawCoverage(e->texture, e->x, e->y, rgb, node);
    }
}
