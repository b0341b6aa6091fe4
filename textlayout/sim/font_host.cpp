// Host font callbacks on HarfBuzz's OpenType font functions; see font_host.h.
#include "font_host.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "zjx/base/byte_order.h"

namespace {

// Serves the layout library's callbacks from a font file. FontHost::open builds the HarfBuzz blob,
// face and font, funcs() hands out one shared callback table, and each callback casts the host
// pointer back to its FontHost. Glyph ids go out with glyph_base added and come back with it, so
// the metrics, advance and outline callbacks subtract it before asking HarfBuzz. An outline is
// first gathered as a flat list of x, y pairs and then written into a fixed-size little-endian
// record.
struct OutlinePoints {
    std::vector<int32_t> xy;
};

void add_point(OutlinePoints* o, float x, float y)
{
    o->xy.push_back(static_cast<int32_t>(x));
    o->xy.push_back(static_cast<int32_t>(y));
}

// Built on the first call and then shared, which is why it is made immutable. Control points are
// recorded like end points, in drawing order, with nothing to tell them apart or to mark where a
// contour begins.
hb_draw_funcs_t* outline_funcs()
{
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(
            f,
            [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
                add_point(static_cast<OutlinePoints*>(d), x, y);
            },
            nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(
            f,
            [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
                add_point(static_cast<OutlinePoints*>(d), x, y);
            },
            nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(
            f,
            [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y,
                void*) {
                add_point(static_cast<OutlinePoints*>(d), cx, cy);
                add_point(static_cast<OutlinePoints*>(d), x, y);
            },
            nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(
            f,
            [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x,
                float c2y, float x, float y, void*) {
                add_point(static_cast<OutlinePoints*>(d), c1x, c1y);
                add_point(static_cast<OutlinePoints*>(d), c2x, c2y);
                add_point(static_cast<OutlinePoints*>(d), x, y);
            },
            nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

FontHost* self(void* host) { return static_cast<FontHost*>(host); }

} // namespace

std::unique_ptr<FontHost> FontHost::open(const std::string& path, int ppem)
{
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob)
        return nullptr;
    std::unique_ptr<FontHost> host(new FontHost());
    host->blob_ = blob;
    host->face_ = hb_face_create(blob, 0);
    unsigned upem = hb_face_get_upem(host->face_);
    // For data it can't parse HarfBuzz returns an empty face, not null, so the glyph count is the
    // test. Returning here destroys host, which releases the blob and face; hb_font_destroy
    // accepts the font_ that is still null.
    if (hb_face_get_glyph_count(host->face_) == 0 || upem == 0)
        return nullptr;
    host->ppem_ = ppem;
    // At 16 ppem and 2048 units per em this is (1024 << 16) / 2048 = 32768, or 0.5 in 16.16.
    host->scale_ = static_cast<int32_t>((int64_t(ppem) * 64 << 16) / upem);
    host->font_ = hb_font_create(host->face_);
    // Derived from the truncated scale_, so HarfBuzz scales by the factor font_metrics reports.
    // With 1000 units per em at 16 ppem, scale_ is 67108 and em is 1023, not 1024.
    int em = static_cast<int>((int64_t(upem) * host->scale_) >> 16);
    hb_font_set_scale(host->font_, em, em);
    hb_font_set_ppem(host->font_, ppem, ppem);
    return host;
}

FontHost::~FontHost()
{
    // HarfBuzz objects are reference counted and the font and face hold references of their own.
    // The pointer from reference_font() is valid only as long as this host, unless its user took a
    // reference.
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
}

const glyphkit_host_funcs* FontHost::funcs()
{
    // Initialized by position, so the order must follow the members of glyphkit_host_funcs.
    static const glyphkit_host_funcs table = {font_metrics, font_table, glyph_base_of,
        char_to_glyph, glyph_metrics, glyph_advance, glyph_outline};
    return &table;
}

int FontHost::font_metrics(void* host, gk_font_metrics* metrics)
{
    FontHost* h = self(host);
    if (h->metrics_fail)
        return 0;
    hb_font_extents_t extents;
    hb_font_get_h_extents(h->font_, &extents);
    memset(metrics, 0, sizeof(*metrics));
    metrics->ascent = extents.ascender;
    metrics->x_ppem = metrics->y_ppem = static_cast<uint16_t>(h->ppem_);
    metrics->x_scale = metrics->y_scale = h->scale_;
    return 1;
}

// A null buffer asks for the size alone. A buffer that is too small gets an error, with *length
// left unchanged.
int FontHost::font_table(void* host, uint32_t tag, uint8_t* buffer, uint32_t* length)
{
    // A missing table comes back as an empty blob, hence the size test below. The reference is
    // dropped at the single exit.
    hb_blob_t* table = hb_face_reference_table(self(host)->face_, tag);
    unsigned size = 0;
    const char* data = hb_blob_get_data(table, &size);
    int err = GK_ERR_OK;
    if (size == 0)
        err = 0xFFFF; // not covered
    else if (!buffer)
        *length = size;
    else if (*length < size)
        err = GK_ERR_INVALID_ARGUMENT;
    else {
        memcpy(buffer, data, size);
        *length = size;
    }
    hb_blob_destroy(table);
    return err;
}

int32_t FontHost::glyph_base_of(void* host) { return self(host)->glyph_base; }

uint32_t FontHost::char_to_glyph(void* host, uint32_t codepoint)
{
    FontHost* h = self(host);
    ++h->char_to_glyph_calls;
    hb_codepoint_t g = 0;
    // Glyph 0 means the font lacks the character; it is returned without the base so that it stays
    // 0 whatever glyph_base is.
    if (!hb_font_get_nominal_glyph(h->font_, codepoint, &g) || g == 0)
        return 0;
    return g + static_cast<uint32_t>(h->glyph_base);
}

void FontHost::glyph_metrics(void* host, uint32_t glyph, gk_glyph_metrics* metrics)
{
    FontHost* h = self(host);
    hb_glyph_extents_t e;
    // On failure the caller's record keeps the values it had.
    if (!hb_font_get_glyph_extents(h->font_, glyph - uint32_t(h->glyph_base), &e))
        return;
    metrics->x = e.x_bearing;
    metrics->y = e.y_bearing;
    metrics->width = e.width;
    metrics->height = e.height;
}

void FontHost::glyph_advance(void* host, uint32_t glyph, gk_glyph_record* record)
{
    FontHost* h = self(host);
    record->words[9] = hb_font_get_glyph_h_advance(h->font_, glyph - uint32_t(h->glyph_base));
}

int FontHost::glyph_outline(void* host, uint32_t glyph, uint8_t* record, int)
{
    FontHost* h = self(host);
    if (h->outline == Outline::kFail)
        return 0;
    OutlinePoints points;
    hb_font_get_glyph_shape(h->font_, glyph - uint32_t(h->glyph_base), outline_funcs(), &points);
    // The record has 8 bytes of header and 8 bytes per point; points beyond its capacity are
    // dropped.
    size_t max_points = (GK_OUTLINE_RECORD_BYTES - 8) / 8;
    size_t count = std::min(points.xy.size() / 2, max_points);
    uint32_t tag = h->outline == Outline::kBadTag ? 0x6F75746Du : GK_OUTLINE_TAG;
    uint16_t n = h->outline == Outline::kHugeCount ? 0xFFFF : static_cast<uint16_t>(count);
    zjx::store_le32(record, tag);
    zjx::store_le16(record + 4, n);
    // Point k has x at byte 8 + 8k and y at 12 + 8k: i = 3 writes the y of point 1 at byte 20.
    for (size_t i = 0; i < count * 2; ++i)
        zjx::store_le32(record + 8 + 4 * i, static_cast<uint32_t>(points.xy[i]));
    return 1;
}
