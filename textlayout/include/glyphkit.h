// Public interface of libglyphkit, the text layout front end: a host text renderer hands it
// a font (as a handle and a table of callbacks) and UTF-16 text; it returns bidi levels,
// script runs in visual order, Thai-safe text and shaped glyphs for one run at a time.
#ifndef GLYPHKIT_H
#define GLYPHKIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results that report success, a count or an error must be read ([[nodiscard]] in C++; the same
// check for C callers).
#ifdef __cplusplus
#define GLYPHKIT_NODISCARD [[nodiscard]]
#else
#define GLYPHKIT_NODISCARD __attribute__((warn_unused_result))
#endif

// The library is built with hidden visibility; only this interface is exported.
#pragma GCC visibility push(default)

typedef struct gk_context gk_context;       // layout context, one per host font
typedef struct ubidi_context ubidi_context; // memory of one bidi analysis

// Font metrics record filled by the host (24 bytes): ascent at bytes 4-7, pixels per em at
// 12-13 (x) and 14-15 (y), scales at 16-19 (x) and 20-23 (y). Scales are 16.16 factors from
// font units to 26.6 pixels; every length the library returns is in 26.6 pixels.
typedef struct gk_font_metrics {
    int32_t reserved0;
    int32_t ascent;
    int32_t reserved8;
    uint16_t x_ppem;
    uint16_t y_ppem;
    int32_t x_scale;
    int32_t y_scale;
} gk_font_metrics;

// Glyph metrics record (24 bytes): bounding box and offsets of one glyph.
typedef struct gk_glyph_metrics {
    int32_t x, y, width, height, x_offset, y_offset;
} gk_glyph_metrics;

// Glyph advance record; the host puts the advance in word 9.
typedef struct gk_glyph_record {
    int32_t words[10];
} gk_glyph_record;

// Outline record the host writes into a buffer of GK_OUTLINE_RECORD_BYTES, little-endian as on
// the phone: tag "outl" (0x6F75746C) as a 32-bit word at byte 0, 16-bit point count at byte 4,
// then from byte 8 the points as pairs of 32-bit x and y.
#define GK_OUTLINE_TAG 0x6F75746Cu
#define GK_OUTLINE_RECORD_BYTES 8192

// HarfBuzz-style error codes the font-table and outline queries use.
enum {
    GK_ERR_OK = 0,
    GK_ERR_INVALID_ARGUMENT = 0x1A66,
    GK_ERR_READ_ERROR = 0x6EAD,
    GK_ERR_INVALID_SUBTABLE = 0x1570,
};

// Host callback table: seven operations, each taking the host font handle first.
typedef struct glyphkit_host_funcs {
    int (*font_metrics)(void* host, gk_font_metrics* metrics); // 1 on success
    // With buffer NULL reports the table's length; otherwise copies up to *length bytes.
    int (*font_table)(void* host, uint32_t tag, uint8_t* buffer, uint32_t* length);
    int32_t (*glyph_base)(void* host);
    uint32_t (*char_to_glyph)(void* host, uint32_t codepoint); // 0: no glyph
    void (*glyph_metrics)(void* host, uint32_t glyph, gk_glyph_metrics* metrics);
    void (*glyph_advance)(void* host, uint32_t glyph, gk_glyph_record* record);
    int (*glyph_outline)(void* host, uint32_t glyph, uint8_t* record, int flag); // 1: ok
} glyphkit_host_funcs;

typedef struct gk_fixed_point {
    int32_t x, y;
} gk_fixed_point;

// Result of one run. The arrays belong to the context and are overwritten by the next run.
// Glyphs are in visual order; log_clusters holds, per UTF-16 unit of the run, the index of
// the first glyph of its cluster.
typedef struct gk_layout_result {
    int32_t num_glyphs;
    const uint32_t* glyphs;
    const int32_t* advances;
    const gk_fixed_point* offsets;
    const uint16_t* log_clusters;
} gk_layout_result;

// One item of the itemizer: [start, end) in the text and its script (0-26).
typedef struct gk_item {
    int32_t start;
    int32_t end;
    int32_t script;
} gk_item;

typedef struct gk_calloc_args {
    size_t count;
    size_t size;
} gk_calloc_args;

// Scripts as the shaper numbers them.
enum {
    GK_SCRIPT_COMMON = 0,
    GK_SCRIPT_GREEK,
    GK_SCRIPT_CYRILLIC,
    GK_SCRIPT_ARMENIAN,
    GK_SCRIPT_HEBREW,
    GK_SCRIPT_ARABIC,
    GK_SCRIPT_SYRIAC,
    GK_SCRIPT_THAANA,
    GK_SCRIPT_DEVANAGARI,
    GK_SCRIPT_BENGALI,
    GK_SCRIPT_GURMUKHI,
    GK_SCRIPT_GUJARATI,
    GK_SCRIPT_ORIYA,
    GK_SCRIPT_TAMIL,
    GK_SCRIPT_TELUGU,
    GK_SCRIPT_KANNADA,
    GK_SCRIPT_MALAYALAM,
    GK_SCRIPT_SINHALA,
    GK_SCRIPT_THAI,
    GK_SCRIPT_LAO,
    GK_SCRIPT_TIBETAN,
    GK_SCRIPT_MYANMAR,
    GK_SCRIPT_GEORGIAN,
    GK_SCRIPT_HANGUL,
    GK_SCRIPT_OGHAM,
    GK_SCRIPT_RUNIC,
    GK_SCRIPT_KHMER,
    GK_SCRIPT_LAST = GK_SCRIPT_KHMER,
    GK_SCRIPT_INHERITED = 27 // continues the script of the preceding character
};

// Bidi character types (bit sets).
enum {
    GK_BIDI_L = 0x110,
    GK_BIDI_R = 0x111,
    GK_BIDI_AL = 0x113,
    GK_BIDI_EN = 0x220,
    GK_BIDI_AN = 0x222,
    GK_BIDI_ES = 0x10420,
    GK_BIDI_ET = 0x20420,
    GK_BIDI_CS = 0x40420,
    GK_BIDI_NSM = 0x80020,
    GK_BIDI_ON = 0x40,
    GK_BIDI_BN = 0x100020,
    GK_BIDI_S = 0x202040,
    GK_BIDI_B = 0x402040,
    GK_BIDI_WS = 0x800040,
    GK_BIDI_LRE = 0x1000,
    GK_BIDI_RLE = 0x1001,
    GK_BIDI_LRO = 0x5000,
    GK_BIDI_RLO = 0x5001,
    GK_BIDI_PDF = 0x9000,
    GK_BIDI_LRI = 0x1800,
    GK_BIDI_RLI = 0x1801,
    GK_BIDI_FSI = 0x1804,
    GK_BIDI_PDI = 0x9800,
    GK_BIDI_SOT = 0x80,
    GK_BIDI_EOT = 0x81,
    GK_BIDI_L1_MASK = 0x903000
};

// Layout context and run layout.
gk_context* glyphkit_create(void* host, const glyphkit_host_funcs* funcs);
void glyphkit_destroy(gk_context* context);
gk_context* glyphkit_sethost(gk_context* context, void* host);
gk_context* glyphkit_disableotf(gk_context* context, int flag);
gk_context* gk_disableotf(gk_context* context, int flag);
gk_context* gk_create(void* host, const glyphkit_host_funcs* funcs);
void gk_destory(gk_context* context);
GLYPHKIT_NODISCARD int glyphkit_dolayout(gk_context* context, const uint16_t* text, int32_t length,
    int32_t script, int32_t bidi_level, gk_layout_result* result);
GLYPHKIT_NODISCARD int gk_dolayout(gk_context* context, const uint16_t* text, int32_t length,
    int32_t script, int32_t bidi_level, gk_layout_result* result);
void glyphkit_dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Allocation helpers.
void* glyphkit_malloc(size_t size);
void* glyphkit_balloc(size_t size);
void* glyphkit_palloc(size_t size);
void* glyphkit_calloc(size_t count, size_t size);
void* glyphkit_realloc(void* pointer, size_t size);
void glyphkit_free(void* pointer);
void* gk_calloc(gk_context* context, size_t size);
int32_t gk_wcslen(const uint16_t* text);
gk_calloc_args gk_ckcalloc(size_t count, size_t size);

// Bidi levels, mirroring, itemizer.
void ubidi_gettypes(ubidi_context* bidi, const uint16_t* text, int32_t count, uint32_t* types);
uint16_t ulib_getmirroring(uint16_t character);
ubidi_context* ubidi_create(void);
void ubidi_destory(ubidi_context* bidi);
GLYPHKIT_NODISCARD int ubidi_getlevels(ubidi_context* bidi, const uint16_t* text, int32_t count,
    uint32_t* paragraph_type, uint8_t* levels);
GLYPHKIT_NODISCARD int glyphkit_itemize(
    gk_context* context, const uint16_t* text, int32_t count, gk_item* items, int base_direction);

// Thai cluster separation; out has room for 2 * count units.
GLYPHKIT_NODISCARD int glyphkit_getthaiword(
    gk_context* context, const uint16_t* text, int32_t count, uint16_t* out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
