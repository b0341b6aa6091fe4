// Layout context: everything one host font needs for shaping runs — the host's handle and
// callbacks, the HarfBuzz face and font built on them, the reusable shaper item with its
// output arrays, the bidi context and the context's memory pools.
#ifndef GLYPHKIT_GK_CONTEXT_H
#define GLYPHKIT_GK_CONTEXT_H

#include <hb.h>

#include "glyphkit.h"

static_assert(sizeof(gk_font_metrics) == 24, "font metrics record is 24 bytes");
static_assert(sizeof(gk_glyph_metrics) == 24, "glyph metrics record is 24 bytes");
static_assert(sizeof(gk_item) == 12, "item is 12 bytes");
static_assert(sizeof(gk_fixed_point) == 8, "offset is two 32-bit values");

// Font record handed to HarfBuzz: pixels per em and scales as the host reported them.
struct gk_font_record {
    uint16_t x_ppem;
    uint16_t y_ppem;
    int32_t x_scale;
    int32_t y_scale;
    gk_context* user_data;
};

// The shaper item reused for every run; its output arrays live in one allocation of
// kGlyphBytes per glyph of capacity.
struct gk_shaper_item {
    const uint16_t* string;
    int32_t stringLength;
    int32_t pos;
    int32_t length;
    int32_t script;
    int32_t bidiLevel;
    int32_t num_glyphs;
    int32_t capacity;
    uint32_t* glyphs;
    int32_t* advances;
    gk_fixed_point* offsets;
    uint32_t* attributes;
    uint16_t* log_clusters;
    uint8_t* block;
    int shaperFlags;
};

enum { GK_SHAPER_FLAG_NO_OPENTYPE = 1 };

struct gk_context {
    void* host; // first field: the host's font handle
    hb_face_t* face;
    hb_font_t* font;
    hb_buffer_t* buffer;
    gk_font_record font_record;
    const glyphkit_host_funcs* funcs;
    gk_shaper_item item;
    int32_t glyph_base;
    ubidi_context* bidi;
    uint8_t* work_buffer; // kWorkBufferBytes, holds the host's outline records
    uint8_t* pool_chunk;  // current chunk of gk_calloc
    size_t pool_used;
    void* large_blocks; // last large block of gk_calloc
    gk_font_metrics metrics;
    gk_layout_result last;
    bool metrics_applied; // the HarfBuzz font has the scale of font_record
    bool base_read;       // glyph_base took the host's base during this run's shaping
    int32_t cache_base;   // the host's glyph base when glyph_cache was filled
    // Mark glyphs of the face (GDEF class 3), one bit a glyph, read once on first use.
    uint64_t* mark_bits;
    uint32_t mark_glyphs; // glyphs the bits cover
    bool marks_read;
    // What the host answered for the last characters and glyphs, direct-mapped: the glyph of
    // a code point (for the context's font, kept until the host or its glyph base changes)
    // and the advance of a host glyph (kept until the host or the font's scale changes).
    // Keys start invalid.
    struct {
        uint32_t codepoint;
        uint32_t glyph;
    } glyph_cache[256];
    struct {
        uint32_t glyph;
        int32_t advance;
    } advance_cache[512];
};

namespace glyphkit {

const size_t kWorkBufferBytes = 8192;
const size_t kGlyphBytes = 22; // glyph, advance, offset x and y, attributes, log cluster
const int32_t kMinGlyphCapacity = 2048;
const size_t kPoolChunkBytes = 128 * 1024;
const size_t kPoolLargeRequest = 16384;

// Grows the shaper item's output arrays to at least glyphs entries; false on failure.
bool gk_reserve_glyphs(gk_context* context, int32_t glyphs);
// Asks the host for pixels per em and scales and passes them to the HarfBuzz font when they
// changed (setting them again would drop HarfBuzz's caches for nothing).
void gk_refresh_metrics(gk_context* context);
// True when the face's glyph class of glyph is mark.
bool gk_is_mark(gk_context* context, uint32_t glyph);
// Forgets the host's cached answers: all of them, or (advances_only) the advances.
void gk_clear_host_cache(gk_context* context, bool advances_only);
// Script of a UTF-16 unit (0-26, or 27 for the continuation class).
int script_of(uint16_t unit);

} // namespace glyphkit

#endif
