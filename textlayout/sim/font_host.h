// A host font for the layout library built on a real font file: it answers the library's
// seven callbacks from HarfBuzz's own OpenType font functions, the way a renderer answers
// them from its font engine. Used by the tests and the demo.
#ifndef GLYPHKIT_FONT_HOST_H
#define GLYPHKIT_FONT_HOST_H

#include <hb.h>

#include <memory>
#include <string>

#include "glyphkit.h"

class FontHost {
public:
    // Opens a font file at ppem pixels per em; null when the file is not a font.
    static std::unique_ptr<FontHost> open(const std::string& path, int ppem);
    ~FontHost();

    static const glyphkit_host_funcs* funcs();
    void* handle() { return this; }

    // HarfBuzz's own font at the same scale, for comparing shaping results.
    hb_font_t* reference_font() { return font_; }
    int ppem() const { return ppem_; }

    // Test knobs: a glyph base added to every glyph id the host reports; a failing
    // font-metrics callback; an outline record with a bad tag or an impossible point count.
    int32_t glyph_base = 0;
    bool metrics_fail = false;
    enum class Outline { kGood, kBadTag, kHugeCount, kFail } outline = Outline::kGood;
    int char_to_glyph_calls = 0;

private:
    FontHost() = default;
    hb_blob_t* blob_ = nullptr;
    hb_face_t* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    int ppem_ = 0;
    int32_t scale_ = 0; // 16.16 from font units to 26.6 pixels

    static int font_metrics(void* host, gk_font_metrics* metrics);
    static int font_table(void* host, uint32_t tag, uint8_t* buffer, uint32_t* length);
    static int32_t glyph_base_of(void* host);
    static uint32_t char_to_glyph(void* host, uint32_t codepoint);
    static void glyph_metrics(void* host, uint32_t glyph, gk_glyph_metrics* metrics);
    static void glyph_advance(void* host, uint32_t glyph, gk_glyph_record* record);
    static int glyph_outline(void* host, uint32_t glyph, uint8_t* record, int flag);
};

#endif
