// Demo of the layout library: one line mixing Latin, Hebrew, Arabic and Thai goes through
// Thai cluster separation, bidi levels, itemizing and shaping with Debian's fonts; prints
// the levels, the runs in visual order and their glyph ids.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "font_host.h"
#include "glyphkit.h"

namespace {

// Lays out one line of mixed scripts from start to finish and prints each stage. The line is
// decoded from UTF-8, Thai clusters are separated, and only then are levels and runs computed, so
// their indexes refer to the separated text and not to the input. Each run goes to the context of
// the font for its script, and its glyphs and width are printed before the next run is laid out. A
// failure at any checked stage ends the program with status 1.
std::vector<uint16_t> utf16(const char* utf8)
{
    std::vector<uint16_t> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte. For E0 B9 84, extra is 2 and the mask 0x0F, and
        // the value grows 0, 0x39, 0xE44.
        if (extra)
            c &= (0x3F >> extra);
        // The test of *p stops a sequence cut short at the terminating zero.
        while (extra-- > 0 && *p)
            c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction and gives 0xD83D 0xDE00.
            out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    return out;
}

// Scripts without a font of their own here also print as Common.
const char* script_name(int s)
{
    switch (s) {
    case GK_SCRIPT_HEBREW:
        return "Hebrew";
    case GK_SCRIPT_ARABIC:
        return "Arabic";
    case GK_SCRIPT_THAI:
        return "Thai";
    default:
        return "Common";
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string fonts = argc > 1 ? argv[1] : "/usr/share/fonts/truetype";
    const char* line = argc > 2 ? argv[2] : "Hello שלום (123) مرحبا بالعالم ไทยน้ำ!";
    // "--positions": each run's UTF-16 text and its glyphs' advances and offsets (1/64 px).
    const bool positions = argc > 3 && std::string(argv[3]) == "--positions";
    // host owns the font behind ctx. Its address stays the same when the vector moves its
    // elements, so the handle given to glyphkit_create remains valid.
    struct Face {
        int script;
        const char* file;
        std::unique_ptr<FontHost> host;
        gk_context* ctx;
    };
    std::vector<Face> faces;
    faces.push_back({GK_SCRIPT_COMMON, "/dejavu/DejaVuSans.ttf", nullptr, nullptr});
    faces.push_back({GK_SCRIPT_HEBREW, "/noto/NotoSansHebrew-Regular.ttf", nullptr, nullptr});
    faces.push_back({GK_SCRIPT_ARABIC, "/noto/NotoNaskhArabic-Regular.ttf", nullptr, nullptr});
    faces.push_back({GK_SCRIPT_THAI, "/tlwg/Waree.ttf", nullptr, nullptr});
    for (Face& f : faces) {
        f.host = FontHost::open(fonts + f.file, 16);
        if (!f.host) {
            fprintf(stderr, "cannot open font %s%s\n", fonts.c_str(), f.file);
            return 1;
        }
        f.ctx = glyphkit_create(f.host->handle(), FontHost::funcs());
        if (!f.ctx) {
            fprintf(stderr, "glyphkit_create failed\n");
            return 1;
        }
    }
    std::vector<uint16_t> input = utf16(line);
    // Separation can at most double the text; the extra unit keeps the buffer non-empty for an
    // empty line.
    std::vector<uint16_t> text(input.size() * 2 + 1);
    int n = glyphkit_getthaiword(nullptr, input.data(), int32_t(input.size()), text.data());
    text.resize(n);
    printf("text: %s (%d UTF-16 units after Thai separation, %zu before)\n", line, n, input.size());

    std::vector<uint8_t> levels(n);
    // Passed by address: it carries the request in and is read afterwards as the paragraph
    // direction.
    uint32_t para = 0; // neutral: the text decides
    if (!ubidi_getlevels(nullptr, text.data(), n, &para, levels.data())) {
        fprintf(stderr, "ubidi_getlevels failed\n");
        return 1;
    }
    printf("paragraph: %s, levels:", para == GK_BIDI_R ? "RTL" : "LTR");
    for (uint8_t l : levels)
        printf(" %u", l);
    printf("\n");

    std::vector<gk_item> items(n + 1);
    int count = glyphkit_itemize(faces[0].ctx, text.data(), n, items.data(), 0);
    if (count <= 0) {
        fprintf(stderr, "itemize failed\n");
        return 1;
    }
    printf("%d runs in visual order:\n", count);
    for (int i = 0; i < count; ++i) {
        const gk_item& it = items[i];
        // The first face serves every script that has no entry in faces.
        gk_context* ctx = faces[0].ctx;
        for (Face& f : faces)
            if (f.script == it.script)
                ctx = f.ctx;
        gk_layout_result r{};
        // The run is passed as a text of its own, so shaping sees no neighbouring characters, and
        // the level of its first unit stands for all of it. The arrays in r belong to ctx and must
        // be read before its next layout.
        if (!glyphkit_dolayout(
                ctx, text.data() + it.start, it.end - it.start, it.script, levels[it.start], &r)) {
            fprintf(stderr, "layout of run %d failed\n", i);
            return 1;
        }
        printf("  [%d,%d) %-6s level %u glyphs:", it.start, it.end, script_name(it.script),
            levels[it.start]);
        int32_t width = 0;
        for (int g = 0; g < r.num_glyphs; ++g) {
            printf(" %u", r.glyphs[g]);
            width += r.advances[g];
        }
        // Advances are in 1/64 pixel, so a sum of 672 prints as 10.5.
        printf("  (width %.1f px)\n", width / 64.0);
        if (positions) {
            printf("    text:");
            for (int u = it.start; u < it.end; ++u)
                printf(" %04X", text[u]);
            printf("\n    positions:");
            for (int g = 0; g < r.num_glyphs; ++g)
                printf(" %u@%d,%d+%d", r.glyphs[g], r.offsets[g].x, r.offsets[g].y, r.advances[g]);
            printf("\n");
        }
    }
    // Contexts go first, while the hosts they were created with still exist; the hosts are freed
    // with faces.
    for (Face& f : faces)
        glyphkit_destroy(f.ctx);
    return 0;
}
