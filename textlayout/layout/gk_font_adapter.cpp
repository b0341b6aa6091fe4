// Font-class adapter between HarfBuzz and the host's font callbacks. HarfBuzz reads the
// OpenType tables through the host and asks it for glyphs and metrics, a run's worth at a
// time where it can. The glyphs of characters and the advances of glyphs the host gave
// are kept in small caches of the context (the tables HarfBuzz keeps for the face as well):
// a repeated character costs no call to the host.
#include "gk_font_adapter.h"

#include <stdlib.h>
#include <string.h>

#include "zjx/base/byte_order.h"

namespace glyphkit {
namespace {

const size_t kOutlineHeaderBytes = 8;
const size_t kOutlinePointBytes = 8;

// Host glyph of a code point, with TAB and NO-BREAK SPACE falling back to SPACE.
uint32_t host_glyph(gk_context* context, uint32_t codepoint)
{
    uint32_t g = context->funcs->char_to_glyph(context->host, codepoint);
    if (g == 0 && (codepoint == 9 || codepoint == 160))
        g = context->funcs->char_to_glyph(context->host, 32);
    return g;
}

uint32_t cached_host_glyph(gk_context* context, uint32_t codepoint)
{
    auto& slot = context->glyph_cache[codepoint % 256];
    if (slot.codepoint != codepoint) {
        slot.glyph = host_glyph(context, codepoint);
        slot.codepoint = codepoint;
    }
    return slot.glyph;
}

// Advance of a glyph as the shaper numbers it, through the cache keyed by the host glyph.
int32_t cached_advance(gk_context* context, uint32_t glyph)
{
    const uint32_t host = glyph + static_cast<uint32_t>(context->glyph_base);
    auto& slot = context->advance_cache[host % 512];
    if (slot.glyph != host || host == UINT32_MAX) {
        int32_t advance = 0;
        gk_glyph_advances(context, &glyph, 1, &advance);
        slot.glyph = host;
        slot.advance = advance;
    }
    return slot.advance;
}

// The host's glyph base of this run (asked before shaping: nothing runs on the host while
// HarfBuzz shapes), taken as the context's once a glyph is found.
void read_base(gk_context* context)
{
    if (!context->base_read) {
        context->glyph_base = context->cache_base;
        context->base_read = true;
    }
}

hb_bool_t hb_nominal_glyph(
    hb_font_t*, void* font_data, hb_codepoint_t unicode, hb_codepoint_t* glyph, void*)
{
    gk_context* context = static_cast<gk_context*>(font_data);
    if (!context->funcs) {
        *glyph = 0;
        return false;
    }
    uint32_t g = cached_host_glyph(context, unicode);
    if (g == 0) {
        *glyph = 0;
        return false;
    }
    read_base(context);
    *glyph = g - static_cast<uint32_t>(context->glyph_base);
    return true;
}

// A run's characters at once. Stops at the first character without a glyph, as HarfBuzz
// expects.
unsigned hb_nominal_glyphs(hb_font_t*, void* font_data, unsigned count,
    const hb_codepoint_t* first_unicode, unsigned unicode_stride, hb_codepoint_t* first_glyph,
    unsigned glyph_stride, void*)
{
    gk_context* context = static_cast<gk_context*>(font_data);
    if (!context->funcs)
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        const hb_codepoint_t unicode = *reinterpret_cast<const hb_codepoint_t*>(
            reinterpret_cast<const char*>(first_unicode) + size_t(i) * unicode_stride);
        uint32_t g = cached_host_glyph(context, unicode);
        if (g == 0)
            return i;
        read_base(context);
        *reinterpret_cast<hb_codepoint_t*>(
            reinterpret_cast<char*>(first_glyph) + size_t(i) * glyph_stride)
            = g - static_cast<uint32_t>(context->glyph_base);
    }
    return count;
}

void hb_h_advances(hb_font_t*, void* font_data, unsigned count, const hb_codepoint_t* first_glyph,
    unsigned glyph_stride, hb_position_t* first_advance, unsigned advance_stride, void*)
{
    gk_context* context = static_cast<gk_context*>(font_data);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t g = *reinterpret_cast<const hb_codepoint_t*>(
            reinterpret_cast<const char*>(first_glyph) + size_t(i) * glyph_stride);
        const int32_t advance = cached_advance(context, g);
        *reinterpret_cast<hb_position_t*>(
            reinterpret_cast<char*>(first_advance) + size_t(i) * advance_stride)
            = advance;
    }
}

hb_position_t hb_h_advance(hb_font_t*, void* font_data, hb_codepoint_t glyph, void*)
{
    int32_t advance = 0;
    uint32_t g = glyph;
    gk_glyph_advances(static_cast<gk_context*>(font_data), &g, 1, &advance);
    return advance;
}

hb_bool_t hb_extents(
    hb_font_t*, void* font_data, hb_codepoint_t glyph, hb_glyph_extents_t* extents, void*)
{
    gk_glyph_metrics m;
    gk_get_glyph_metrics(static_cast<gk_context*>(font_data), glyph, &m);
    extents->x_bearing = m.x;
    extents->y_bearing = m.y;
    extents->width = m.width;
    extents->height = m.height;
    return true;
}

hb_bool_t hb_contour_point(hb_font_t*, void* font_data, hb_codepoint_t glyph,
    unsigned int point_index, hb_position_t* x, hb_position_t* y, void*)
{
    int32_t px = 0, py = 0;
    uint32_t count = 0;
    int err = gk_point_in_outline(
        static_cast<gk_context*>(font_data), glyph, point_index, &px, &py, &count);
    if (err != GK_ERR_OK || count == 0)
        return false;
    *x = px;
    *y = py;
    return true;
}

hb_bool_t hb_font_h_extents(hb_font_t*, void* font_data, hb_font_extents_t* extents, void*)
{
    memset(extents, 0, sizeof(*extents));
    extents->ascender = gk_font_metric(static_cast<gk_context*>(font_data), 0);
    return true;
}

hb_blob_t* hb_table(hb_face_t*, hb_tag_t tag, void* user_data)
{
    gk_context* context = static_cast<gk_context*>(user_data);
    uint32_t length = 0;
    if (gk_font_table(context, tag, nullptr, &length) != GK_ERR_OK || length == 0)
        return nullptr;
    uint8_t* data = static_cast<uint8_t*>(malloc(length));
    if (!data)
        return nullptr;
    uint32_t got = length;
    if (gk_font_table(context, tag, data, &got) != GK_ERR_OK || got > length) {
        free(data);
        return nullptr;
    }
    return hb_blob_create(
        reinterpret_cast<const char*>(data), got, HB_MEMORY_MODE_WRITABLE, data, free);
}

hb_font_funcs_t* make_font_funcs()
{
    hb_font_funcs_t* funcs = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(funcs, hb_nominal_glyph, nullptr, nullptr);
    hb_font_funcs_set_nominal_glyphs_func(funcs, hb_nominal_glyphs, nullptr, nullptr);
    hb_font_funcs_set_glyph_h_advance_func(funcs, hb_h_advance, nullptr, nullptr);
    hb_font_funcs_set_glyph_h_advances_func(funcs, hb_h_advances, nullptr, nullptr);
    hb_font_funcs_set_glyph_extents_func(funcs, hb_extents, nullptr, nullptr);
    hb_font_funcs_set_glyph_contour_point_func(funcs, hb_contour_point, nullptr, nullptr);
    hb_font_funcs_set_font_h_extents_func(funcs, hb_font_h_extents, nullptr, nullptr);
    hb_font_funcs_make_immutable(funcs);
    return funcs;
}

} // namespace

void gk_glyph_advances(
    gk_context* context, const uint32_t* glyphs, int32_t count, int32_t* advances)
{
    for (int32_t i = 0; i < count; ++i)
        advances[i] = 0;
    if (!context->funcs)
        return;
    for (int32_t i = 0; i < count; ++i) {
        gk_glyph_record record;
        memset(&record, 0, sizeof(record));
        context->funcs->glyph_advance(context->host, glyphs[i] + context->glyph_base, &record);
        advances[i] = record.words[9];
    }
}

void gk_get_glyph_metrics(gk_context* context, uint32_t glyph, gk_glyph_metrics* metrics)
{
    memset(metrics, 0, sizeof(*metrics));
    if (!context->funcs)
        return;
    context->funcs->glyph_metrics(context->host, glyph + context->glyph_base, metrics);
}

int gk_point_in_outline(
    gk_context* context, uint32_t glyph, uint32_t point, int32_t* x, int32_t* y, uint32_t* count)
{
    *count = 0;
    if (!context->funcs)
        return GK_ERR_INVALID_ARGUMENT;
    uint8_t* record = context->work_buffer;
    memset(record, 0, kWorkBufferBytes);
    if (context->funcs->glyph_outline(context->host, glyph + context->glyph_base, record, 1) != 1)
        return GK_ERR_READ_ERROR;
    if (zjx::load_le32(record) != GK_OUTLINE_TAG)
        return GK_ERR_INVALID_SUBTABLE;
    uint32_t points = zjx::load_le16(record + 4);
    // A count the record cannot hold is as bad as a wrong tag: never read past the buffer.
    if (points > (kWorkBufferBytes - kOutlineHeaderBytes) / kOutlinePointBytes)
        return GK_ERR_INVALID_SUBTABLE;
    *count = points;
    if (points == 0)
        return GK_ERR_OK;
    if (point >= points)
        return GK_ERR_INVALID_SUBTABLE;
    const uint8_t* p = record + kOutlineHeaderBytes + point * kOutlinePointBytes;
    *x = static_cast<int32_t>(zjx::load_le32(p));
    *y = static_cast<int32_t>(zjx::load_le32(p + 4));
    return GK_ERR_OK;
}

int32_t gk_font_metric(gk_context* context, int metric)
{
    if (metric != 0 || !context->funcs)
        return 0;
    if (context->funcs->font_metrics(context->host, &context->metrics) != 1)
        return 0;
    return context->metrics.ascent;
}

int gk_font_table(gk_context* context, uint32_t tag, uint8_t* buffer, uint32_t* length)
{
    if (!context->funcs)
        return GK_ERR_INVALID_ARGUMENT;
    return context->funcs->font_table(context->host, tag, buffer, length);
}

hb_face_t* gk_create_face(gk_context* context)
{
    return hb_face_create_for_tables(hb_table, context, nullptr);
}

hb_font_funcs_t* gk_font_funcs()
{
    static hb_font_funcs_t* funcs = make_font_funcs();
    return funcs;
}

} // namespace glyphkit
