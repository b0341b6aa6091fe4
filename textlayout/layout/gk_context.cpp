// Layout context lifecycle, its memory pools and the library's small helpers (allocation
// wrappers, UTF-16 length, debug log).
#include "gk_context.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <hb-ot.h>
#include <log/log.h>

#include "gk_font_adapter.h"

namespace glyphkit {

// Pool blocks keep their bookkeeping in pointer-sized words (8 bytes here), so requests are
// rounded to 8 bytes to keep every returned block aligned for any type.
namespace {
// The pool links and block sizes below are copied in and out one word at a time with memcpy, and
// this size is also the rounding step.
const size_t kWord = sizeof(void*);
// Adding kWord - 1 and clearing the low bits works because kWord is a power of two: with 8-byte
// words 13 becomes 16 and 16 stays 16. The sum can wrap for sizes near SIZE_MAX, so gk_calloc
// checks the size first.
size_t round_up(size_t size) { return (size + kWord - 1) & ~(kWord - 1); }
const size_t kChunkUsable = kPoolChunkBytes - kWord; // last word links to the previous chunk
} // namespace

// Growing replaces the whole block without copying, so earlier results are lost and pointers taken
// from the item before the call are no longer valid. Capacity never shrinks.
bool gk_reserve_glyphs(gk_context* context, int32_t glyphs)
{
    gk_shaper_item& item = context->item;
    if (glyphs <= item.capacity)
        return true;
    int32_t capacity = glyphs < kMinGlyphCapacity ? kMinGlyphCapacity : glyphs;
    if (static_cast<size_t>(capacity) > SIZE_MAX / kGlyphBytes)
        return false;
    // Arrays of 4-byte elements first, the 16-bit log clusters last.
    uint8_t* block = static_cast<uint8_t*>(calloc(static_cast<size_t>(capacity), kGlyphBytes));
    // The old block is freed after the new one exists, so on failure the item keeps its arrays and
    // capacity.
    if (!block)
        return false;
    free(item.block);
    item.block = block;
    item.capacity = capacity;
    // For 2048 glyphs the block takes 45056 bytes: glyphs at 0, advances at 8192, offsets at
    // 16384, attributes at 32768 and log clusters at 40960. Putting the 16-bit array last keeps
    // the 32-bit ones aligned for odd capacities too.
    item.glyphs = reinterpret_cast<uint32_t*>(block);
    item.advances = reinterpret_cast<int32_t*>(item.glyphs + capacity);
    item.offsets = reinterpret_cast<gk_fixed_point*>(item.advances + capacity);
    item.attributes = reinterpret_cast<uint32_t*>(item.offsets + capacity);
    item.log_clusters = reinterpret_cast<uint16_t*>(item.attributes + capacity);
    return true;
}

// When the host does not answer 1, the HarfBuzz font keeps its previous scale and the advance
// cache stays.
void gk_refresh_metrics(gk_context* context)
{
    if (context->funcs->font_metrics(context->host, &context->metrics) != 1)
        return;
    gk_font_record& r = context->font_record;
    const gk_font_metrics& m = context->metrics;
    // metrics_applied matters on the first call: the record starts zeroed, so a host reporting all
    // zeros would otherwise look unchanged and the font would never get its scale.
    if (context->metrics_applied && r.x_ppem == m.x_ppem && r.y_ppem == m.y_ppem
        && r.x_scale == m.x_scale && r.y_scale == m.y_scale)
        return;
    r.x_ppem = m.x_ppem;
    r.y_ppem = m.y_ppem;
    r.x_scale = m.x_scale;
    r.y_scale = m.y_scale;
    hb_font_set_ppem(context->font, r.x_ppem, r.y_ppem);
    // HarfBuzz wants the size of one em in output units (26.6): units per em times the
    // host's 16.16 scale; pixels per em stand in when the host gives no scale.
    int64_t upem = hb_face_get_upem(context->face);
    // With 2048 units per em and a scale of 0x8000 (one half), the result is 1024, or 16 pixels in
    // 26.6, the same as 16 pixels per em times 64. The product is 64-bit because it can exceed 32
    // bits before the shift.
    int64_t sx = r.x_scale ? (upem * r.x_scale) >> 16 : int64_t(r.x_ppem) * 64;
    int64_t sy = r.y_scale ? (upem * r.y_scale) >> 16 : int64_t(r.y_ppem) * 64;
    hb_font_set_scale(context->font, static_cast<int>(sx), static_cast<int>(sy));
    context->metrics_applied = true;
    // Advances depend on the scale, while the glyph of a character does not, so the glyph cache
    // survives.
    gk_clear_host_cache(context, true);
}

void gk_clear_host_cache(gk_context* context, bool advances_only)
{
    // UINT32_MAX marks an empty slot. Zeroed memory would not do, since glyph 0 and code point 0
    // are real keys and would hit with a made-up answer.
    for (auto& e : context->advance_cache)
        e.glyph = UINT32_MAX;
    if (advances_only)
        return;
    for (auto& e : context->glyph_cache)
        e.codepoint = UINT32_MAX;
}

bool gk_is_mark(gk_context* context, uint32_t glyph)
{
    if (!context->marks_read) {
        // Set before the work, so a failed allocation is not retried; mark_glyphs then stays 0 and
        // each query goes to HarfBuzz.
        context->marks_read = true;
        const uint32_t glyphs = hb_face_get_glyph_count(context->face);
        hb_set_t* marks = hb_set_create();
        hb_ot_layout_get_glyphs_in_class(context->face, HB_OT_LAYOUT_GLYPH_CLASS_MARK, marks);
        context->mark_bits = glyphs
            ? static_cast<uint64_t*>(calloc((glyphs + 63) / 64, sizeof(uint64_t)))
            : nullptr;
        if (context->mark_bits && hb_set_allocation_successful(marks)) {
            context->mark_glyphs = glyphs;
            // Starting from HB_SET_VALUE_INVALID makes hb_set_next return the first member. Glyph
            // 130 lands in word 2, bit 2.
            for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(marks, &g);)
                if (g < glyphs)
                    context->mark_bits[g / 64] |= uint64_t(1) << (g % 64);
        }
        hb_set_destroy(marks);
    }
    if (glyph < context->mark_glyphs)
        return (context->mark_bits[glyph / 64] >> (glyph % 64)) & 1;
    // Outside the face's glyphs (or without the bits): HarfBuzz answers.
    return hb_ot_layout_get_glyph_class(context->face, glyph) == HB_OT_LAYOUT_GLYPH_CLASS_MARK;
}

} // namespace glyphkit

using namespace glyphkit;

extern "C" {

// These wrappers all use the C heap, so glyphkit_free releases what any of them returns. Memory
// from gk_calloc is different and belongs to its context.
void* glyphkit_malloc(size_t size) { return malloc(size); }
void* glyphkit_balloc(size_t size) { return malloc(size); }
void* glyphkit_palloc(size_t size) { return malloc(size); }
void* glyphkit_calloc(size_t count, size_t size) { return calloc(count, size); }
void* glyphkit_realloc(void* pointer, size_t size) { return realloc(pointer, size); }
void glyphkit_free(void* pointer) { free(pointer); }
gk_calloc_args gk_ckcalloc(size_t count, size_t size) { return {count, size}; }

// Counts UTF-16 units, so a surrogate pair adds two.
int32_t gk_wcslen(const uint16_t* text)
{
    if (!text)
        return 0;
    int32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Returns zeroed memory that lives until gk_destory and must not be freed or reallocated by the
// caller. Small requests are cut one after another from the current chunk.
void* gk_calloc(gk_context* context, size_t size)
{
    if (!context)
        return nullptr;
    // Leaves room for the rounding and the two bookkeeping words, so the sums below cannot wrap.
    if (size > SIZE_MAX - 4 * kWord)
        return nullptr;
    size_t rounded = round_up(size);
    // With 8-byte words a request of 20000 bytes takes 20016: size at 0, data from 8, link at
    // 20008. gk_destory finds the link again from the stored size.
    if (size > kPoolLargeRequest) {
        // Own block: size in the first word, link to the previous large block in the last.
        uint8_t* block = static_cast<uint8_t*>(calloc(1, rounded + 2 * kWord));
        if (!block)
            return nullptr;
        size_t total = rounded + 2 * kWord;
        memcpy(block, &total, sizeof(total));
        memcpy(block + rounded + kWord, &context->large_blocks, sizeof(void*));
        context->large_blocks = block;
        return block + kWord;
    }
    // The rest of the old chunk is left unused. A fresh chunk has room for the largest request
    // that reaches this point.
    if (!context->pool_chunk || kChunkUsable - context->pool_used < rounded) {
        uint8_t* chunk = static_cast<uint8_t*>(calloc(1, kPoolChunkBytes));
        if (!chunk)
            return nullptr;
        memcpy(chunk + kChunkUsable, &context->pool_chunk, sizeof(void*));
        context->pool_chunk = chunk;
        context->pool_used = 0;
    }
    void* p = context->pool_chunk + context->pool_used;
    context->pool_used += rounded;
    return p;
}

// The callback table is kept by pointer, so it must outlive the context. The bidi member stays
// null here; glyphkit_create adds it.
gk_context* gk_create(void* host, const glyphkit_host_funcs* funcs)
{
    if (!host || !funcs)
        return nullptr;
    // Zeroed memory leaves the pointers null, which lets gk_destory clean up a half-built context.
    gk_context* context = static_cast<gk_context*>(calloc(1, sizeof(gk_context)));
    if (!context)
        return nullptr;
    context->work_buffer = static_cast<uint8_t*>(calloc(1, kWorkBufferBytes));
    context->host = host;
    context->funcs = funcs;
    context->font_record.user_data = context;
    gk_clear_host_cache(context, false);
    context->buffer = hb_buffer_create();
    if (context->work_buffer && hb_buffer_allocation_successful(context->buffer)) {
        context->face = gk_create_face(context);
        context->font = hb_font_create(context->face);
        hb_font_set_funcs(context->font, gk_font_funcs(), context, nullptr);
        // HarfBuzz returns its shared empty font when it cannot allocate one, so the failure shows
        // here and not as null. Metrics come after this, as they are set on the font.
        if (context->font != hb_font_get_empty()) {
            gk_refresh_metrics(context);
            return context;
        }
    }
    gk_destory(context);
    return nullptr;
}

// Does not release context->bidi, so a context from glyphkit_create goes through glyphkit_destroy.
void gk_destory(gk_context* context)
{
    if (!context)
        return;
    if (context->font)
        hb_font_destroy(context->font);
    if (context->face)
        hb_face_destroy(context->face);
    if (context->buffer)
        hb_buffer_destroy(context->buffer);
    free(context->item.block);
    free(context->work_buffer);
    free(context->mark_bits);
    while (context->pool_chunk) {
        uint8_t* chunk = context->pool_chunk;
        // The link sits inside the chunk, so it is read before the chunk is freed.
        memcpy(&context->pool_chunk, chunk + kChunkUsable, sizeof(void*));
        free(chunk);
    }
    while (context->large_blocks) {
        uint8_t* block = static_cast<uint8_t*>(context->large_blocks);
        size_t total;
        memcpy(&total, block, sizeof(total));
        memcpy(&context->large_blocks, block + total - kWord, sizeof(void*));
        free(block);
    }
    free(context);
}

gk_context* glyphkit_create(void* host, const glyphkit_host_funcs* funcs)
{
    gk_context* context = gk_create(host, funcs);
    if (!context)
        return nullptr;
    context->bidi = ubidi_create();
    if (!context->bidi) {
        gk_destory(context);
        return nullptr;
    }
    return context;
}

void glyphkit_destroy(gk_context* context)
{
    if (!context)
        return;
    ubidi_destory(context->bidi);
    context->bidi = nullptr;
    gk_destory(context);
}

// Both caches hold the previous host's answers and are emptied. The HarfBuzz face, font and mark
// bits stay.
gk_context* glyphkit_sethost(gk_context* context, void* host)
{
    if (context) {
        context->host = host;
        gk_clear_host_cache(context, false);
    }
    return context;
}

gk_context* gk_disableotf(gk_context* context, int flag)
{
    if (!context)
        return context;
    // Changes one bit and keeps the other shaper flags; the setting stays for later runs.
    if (flag)
        context->item.shaperFlags |= GK_SHAPER_FLAG_NO_OPENTYPE;
    else
        context->item.shaperFlags &= ~GK_SHAPER_FLAG_NO_OPENTYPE;
    return context;
}

gk_context* glyphkit_disableotf(gk_context* context, int flag)
{
    return gk_disableotf(context, flag);
}

// Lines are cut to 255 characters; an empty line or a lone newline is dropped.
void glyphkit_dprintf(const char* format, ...)
{
    static char line[256];
    if (!format || strcmp(format, "\n") == 0)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The finished text goes through "%s", so percent signs in it are not read as a format again.
    if (line[0])
        __android_log_print(ANDROID_LOG_DEBUG, "glyphkit", "%s", line);
}

} // extern "C"
