// Run layout: shapes one run of UTF-16 text of one script and one bidi level with HarfBuzz
// and fills the context's output arrays (glyphs in visual order, advances, offsets,
// attributes, log clusters).
#include <string.h>

#include <hb-ot.h>

#include "gk_context.h"
#include "gk_font_adapter.h"

using namespace glyphkit;

namespace {

// Attribute bits of a glyph.
const uint32_t kAttrClusterStart = 1u << 4;
const uint32_t kAttrMark = 1u << 5;
const uint32_t kAttrZeroWidth = 1u << 6;

const hb_script_t kScripts[GK_SCRIPT_LAST + 1]
    = {HB_SCRIPT_COMMON, HB_SCRIPT_GREEK, HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN, HB_SCRIPT_HEBREW,
        HB_SCRIPT_ARABIC, HB_SCRIPT_SYRIAC, HB_SCRIPT_THAANA, HB_SCRIPT_DEVANAGARI,
        HB_SCRIPT_BENGALI, HB_SCRIPT_GURMUKHI, HB_SCRIPT_GUJARATI, HB_SCRIPT_ORIYA, HB_SCRIPT_TAMIL,
        HB_SCRIPT_TELUGU, HB_SCRIPT_KANNADA, HB_SCRIPT_MALAYALAM, HB_SCRIPT_SINHALA, HB_SCRIPT_THAI,
        HB_SCRIPT_LAO, HB_SCRIPT_TIBETAN, HB_SCRIPT_MYANMAR, HB_SCRIPT_GEORGIAN, HB_SCRIPT_HANGUL,
        HB_SCRIPT_OGHAM, HB_SCRIPT_RUNIC, HB_SCRIPT_KHMER};

// Runs the shaper for the item's script; false when HarfBuzz fails.
bool shape_item(gk_context* context)
{
    gk_shaper_item& item = context->item;
    hb_buffer_t* buffer = context->buffer;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(
        buffer, item.string, item.stringLength, static_cast<unsigned>(item.pos), item.length);
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_direction(buffer, (item.bidiLevel & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Common covers the scripts without a number of their own (Latin, Han, ...): HarfBuzz
    // takes the script from the text so their OpenType features still apply.
    if (item.script != GK_SCRIPT_COMMON)
        hb_buffer_set_script(buffer, kScripts[item.script]);
    hb_buffer_guess_segment_properties(buffer);
    static const char* const kFallback[] = {"fallback", nullptr};
    const char* const* shapers
        = (item.shaperFlags & GK_SHAPER_FLAG_NO_OPENTYPE) ? kFallback : nullptr;
    if (!hb_shape_full(context->font, buffer, nullptr, 0, shapers))
        return false;
    unsigned count = hb_buffer_get_length(buffer);
    if (count > static_cast<unsigned>(INT32_MAX) || !gk_reserve_glyphs(context, int32_t(count)))
        return false;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, nullptr);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
    const int32_t none = -1;
    for (int32_t i = 0; i < item.length; ++i)
        item.log_clusters[i] = 0;
    // First glyph (in visual order) of each cluster, found by the cluster's first unit.
    int32_t* first_glyph = reinterpret_cast<int32_t*>(item.attributes);
    for (int32_t i = 0; i < item.length; ++i)
        first_glyph[i] = none;
    for (unsigned g = 0; g < count; ++g) {
        int32_t c = int32_t(info[g].cluster) - item.pos;
        if (c >= 0 && c < item.length && first_glyph[c] == none)
            first_glyph[c] = int32_t(g);
    }
    int32_t current = 0;
    for (int32_t i = 0; i < item.length; ++i) {
        if (first_glyph[i] != none)
            current = first_glyph[i];
        item.log_clusters[i] = static_cast<uint16_t>(current); // 16-bit, as the hosts expect
    }
    for (unsigned g = 0; g < count; ++g) {
        item.glyphs[g] = info[g].codepoint;
        item.advances[g] = pos[g].x_advance;
        item.offsets[g] = {pos[g].x_offset, pos[g].y_offset};
        uint32_t attr = 0;
        if (g == 0 || info[g].cluster != info[g - 1].cluster)
            attr |= kAttrClusterStart;
        if (gk_is_mark(context, info[g].codepoint))
            attr |= kAttrMark;
        if (pos[g].x_advance == 0)
            attr |= kAttrZeroWidth;
        item.attributes[g] = attr;
    }
    item.num_glyphs = int32_t(count);
    return true;
}

} // namespace

extern "C" {

int gk_dolayout(gk_context* context, const uint16_t* text, int32_t length, int32_t script,
    int32_t bidi_level, gk_layout_result* result)
{
    if (!context || !text || !result || length == 0 || script < 0 || script > GK_SCRIPT_LAST)
        return 0;
    if (length == -1)
        length = gk_wcslen(text);
    if (length < 0)
        return 0;
    if (length > context->item.capacity && !gk_reserve_glyphs(context, length))
        return 0;
    gk_refresh_metrics(context);
    gk_shaper_item& item = context->item;
    item.string = text;
    item.stringLength = length;
    item.pos = 0;
    item.length = length;
    item.script = script;
    item.bidiLevel = bidi_level;
    item.num_glyphs = 0;
    memset(item.attributes, 0, sizeof(uint32_t) * size_t(length));
    memset(item.offsets, 0, sizeof(gk_fixed_point) * size_t(length));
    if (item.capacity < item.length) {
        glyphkit_dprintf("length mismatch: %d %d\n", item.capacity, item.length);
        return 0;
    }
    if (item.script > GK_SCRIPT_LAST) {
        glyphkit_dprintf("Invalid Script: %d\n", item.script);
        return 0;
    }
    // The cached glyphs hold the host's base: a new base makes them stale.
    const int32_t host_base = context->funcs->glyph_base(context->host);
    if (host_base != context->cache_base) {
        gk_clear_host_cache(context, false);
        context->cache_base = host_base;
    }
    context->base_read = false;
    if (!shape_item(context))
        return 0;
    uint32_t base = static_cast<uint32_t>(context->glyph_base);
    for (int32_t i = 0; i < item.num_glyphs; ++i)
        item.glyphs[i] += base;
    result->num_glyphs = item.num_glyphs;
    result->glyphs = item.glyphs;
    result->advances = item.advances;
    result->offsets = item.offsets;
    result->log_clusters = item.log_clusters;
    context->last = *result;
    return 1;
}

int glyphkit_dolayout(gk_context* context, const uint16_t* text, int32_t length, int32_t script,
    int32_t bidi_level, gk_layout_result* result)
{
    return gk_dolayout(context, text, length, script, bidi_level, result);
}

} // extern "C"
