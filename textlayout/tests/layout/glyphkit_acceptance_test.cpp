// The installed libglyphkit.so (out/lib) as a host text renderer uses it: loaded by path, handed
// a host font over Debian's font files (the simulated host, textlayout/sim) and UTF-16 text.
// Shaped runs are compared with HarfBuzz's own command-line shaper (hb-shape) on the same font
// file at the same scale, and bidi levels with the Unicode conformance file
// BidiCharacterTest.txt (package unicode-data), on the lines none of the library's local rules
// can touch.
#include "font_host.h"
#include "glyphkit.h"
#include "test_text.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFonts = "/usr/share/fonts/truetype";

// The exported interface, looked up in the installed library.
struct Glyphkit {
    decltype(&glyphkit_create) create = nullptr;
    decltype(&glyphkit_destroy) destroy = nullptr;
    decltype(&glyphkit_dolayout) dolayout = nullptr;
    decltype(&ubidi_create) bidiCreate = nullptr;
    decltype(&ubidi_destory) bidiDestroy = nullptr;
    decltype(&ubidi_getlevels) getlevels = nullptr;
    decltype(&ubidi_gettypes) gettypes = nullptr;
    // The context without its bidi context, and the switch of OpenType processing.
    decltype(&gk_create) gkCreate = nullptr;
    decltype(&gk_destory) gkDestroy = nullptr;
    decltype(&gk_dolayout) gkDolayout = nullptr;
    decltype(&gk_disableotf) gkDisableOtf = nullptr;
    decltype(&glyphkit_malloc) malloc = nullptr;
    decltype(&glyphkit_balloc) balloc = nullptr;
    decltype(&glyphkit_palloc) palloc = nullptr;
};

class GlyphkitAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libglyphkit.so");
        // Kept loaded, as a renderer keeps it: its HarfBuzz font functions live as long as it.
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        lib_->keep();
        auto find = [&](auto& function, const char* name) {
            function
                = lib_->get<std::remove_pointer_t<std::remove_reference_t<decltype(function)>>>(
                    name);
            ASSERT_NE(nullptr, function) << name;
        };
        find(gk.create, "glyphkit_create");
        find(gk.destroy, "glyphkit_destroy");
        find(gk.dolayout, "glyphkit_dolayout");
        find(gk.bidiCreate, "ubidi_create");
        find(gk.bidiDestroy, "ubidi_destory");
        find(gk.getlevels, "ubidi_getlevels");
        find(gk.gettypes, "ubidi_gettypes");
        find(gk.gkCreate, "gk_create");
        find(gk.gkDestroy, "gk_destory");
        find(gk.gkDolayout, "gk_dolayout");
        find(gk.gkDisableOtf, "gk_disableotf");
        find(gk.malloc, "glyphkit_malloc");
        find(gk.balloc, "glyphkit_balloc");
        find(gk.palloc, "glyphkit_palloc");
    }
    Glyphkit gk;

private:
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};

struct Glyph {
    uint32_t id;
    int32_t x, y, advance;
    bool operator==(const Glyph&) const = default;
};
void PrintTo(const Glyph& g, std::ostream* os)
{
    *os << g.id << "@" << g.x << "," << g.y << "+" << g.advance;
}

// hb-shape's "[gid@x,y+advance|...]" (offsets only where not zero).
std::vector<Glyph> parseHbShape(const std::string& text)
{
    std::vector<Glyph> glyphs;
    static const std::regex item(R"((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
        const std::smatch& m = *it;
        glyphs.push_back(
            {static_cast<uint32_t>(std::stoul(m[1])), m[2].matched ? std::stoi(m[2]) : 0,
                m[3].matched ? std::stoi(m[3]) : 0, std::stoi(m[4])});
    }
    return glyphs;
}

// hb-shape's glyphs for the text on the font file at the host's scale (26.6 pixels per em, as
// the host reports it through its callbacks); `options` adds hb-shape options.
std::vector<Glyph> hbShapeGlyphs(const std::string& hbShape, const std::string& font,
    FontHost& host, const std::string& text, const std::string& options = "")
{
    gk_font_metrics metrics{};
    EXPECT_EQ(1, FontHost::funcs()->font_metrics(host.handle(), &metrics));
    uint8_t head[54] = {};
    uint32_t length = sizeof head;
    EXPECT_EQ(GK_ERR_OK,
        FontHost::funcs()->font_table(host.handle(), 0x68656164u /* head */, head, &length));
    const int64_t upem = head[18] << 8 | head[19];
    const int64_t em = (upem * metrics.x_scale) >> 16;
    const std::string command = hbShape
        + " --font-funcs=ot --no-glyph-names --no-clusters --font-ppem=16 --font-size="
        + std::to_string(em) + " " + options + " " + font + " '" + text + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe) << command;
    if (pipe == nullptr)
        return {};
    std::string output;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    EXPECT_EQ(0, pclose(pipe)) << command << "\n" << output;
    const std::vector<Glyph> glyphs = parseHbShape(output);
    EXPECT_FALSE(glyphs.empty()) << command << "\n" << output;
    return glyphs;
}

// The run of a layout as glyphs with their offsets and advances.
std::vector<Glyph> runGlyphs(const gk_layout_result& result)
{
    std::vector<Glyph> glyphs;
    for (int32_t i = 0; i < result.num_glyphs; i++) {
        glyphs.push_back(
            {result.glyphs[i], result.offsets[i].x, result.offsets[i].y, result.advances[i]});
    }
    return glyphs;
}

struct ShapeCase {
    const char* name;
    const char* font;
    const char* text;
    int32_t script;
    int32_t level;
};

class GlyphkitShapeTest : public GlyphkitAcceptanceTest,
                          public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(GlyphkitShapeTest, RunMatchesHbShapeOnTheSameFont)
{
    ZJX_REQUIRE_TOOL(hbShape, "hb-shape", "libharfbuzz-bin");
    const ShapeCase& c = GetParam();
    const std::string font = kFonts + "/" + c.font;
    std::unique_ptr<FontHost> host = FontHost::open(font, 16);
    ASSERT_NE(nullptr, host) << font;
    gk_context* context = gk.create(host->handle(), FontHost::funcs());
    ASSERT_NE(nullptr, context);
    const std::vector<uint16_t> text = u16(c.text);
    gk_layout_result result{};
    ASSERT_EQ(1,
        gk.dolayout(
            context, text.data(), static_cast<int32_t>(text.size()), c.script, c.level, &result));
    const std::vector<Glyph> ours = runGlyphs(result);
    gk.destroy(context);

    EXPECT_EQ(hbShapeGlyphs(hbShape, font, *host, c.text), ours);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GlyphkitShapeTest,
    ::testing::Values(
        ShapeCase{"latin", "dejavu/DejaVuSans.ttf", "Waffle office AV, 1.5", GK_SCRIPT_COMMON, 0},
        ShapeCase{"arabic", "noto/NotoNaskhArabic-Regular.ttf", "بِسْمِ اللَّهِ", GK_SCRIPT_ARABIC, 1},
        ShapeCase{"hebrew", "noto/NotoSansHebrew-Regular.ttf", "שָׁלוֹם", GK_SCRIPT_HEBREW, 1},
        ShapeCase{"thai", "tlwg/Waree.ttf", "ภาษาไทยน้ำใจ", GK_SCRIPT_THAI, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain context (gk_create, no bidi context) on a host that reports a glyph base of 100:
// runs come out as hb-shape's with every glyph 100 higher. With OpenType processing switched
// off the shaper is HarfBuzz's fallback one (no ligatures, no kerning), as hb-shape's
// --shapers=fallback, and switching it on again gives the OpenType run back. Refused runs give 0
// and leave the context usable.
TEST_F(GlyphkitAcceptanceTest, PlainContextShapesWithAndWithoutOpenType)
{
    ZJX_REQUIRE_TOOL(hbShape, "hb-shape", "libharfbuzz-bin");
    const std::string font = kFonts + "/dejavu/DejaVuSans.ttf";
    std::unique_ptr<FontHost> host = FontHost::open(font, 16);
    ASSERT_NE(nullptr, host) << font;
    EXPECT_EQ(nullptr, gk.gkCreate(nullptr, FontHost::funcs())) << "no host font";
    EXPECT_EQ(nullptr, gk.gkCreate(host->handle(), nullptr)) << "no callbacks";
    EXPECT_EQ(nullptr, gk.gkDisableOtf(nullptr, 1));
    gk.gkDestroy(nullptr);

    host->glyph_base = 100;
    gk_context* context = gk.gkCreate(host->handle(), FontHost::funcs());
    ASSERT_NE(nullptr, context);
    const char* const latin = "Waffle office AV";
    std::vector<uint16_t> text = u16(latin);
    text.push_back(0); // laid out with length -1, up to the terminating zero
    auto layout = [&] {
        gk_layout_result result{};
        EXPECT_EQ(1, gk.gkDolayout(context, text.data(), -1, GK_SCRIPT_COMMON, 0, &result));
        std::vector<Glyph> glyphs = runGlyphs(result);
        for (Glyph& g : glyphs)
            g.id -= 100;
        return glyphs;
    };
    auto withoutBase = [&](const std::string& options) {
        host->glyph_base = 0;
        std::vector<Glyph> glyphs = hbShapeGlyphs(hbShape, font, *host, latin, options);
        host->glyph_base = 100;
        return glyphs;
    };
    const std::vector<Glyph> openType = withoutBase("");
    const std::vector<Glyph> fallback = withoutBase("--shapers=fallback");
    ASSERT_NE(openType, fallback) << "the text has ligatures and kerning to lose";
    EXPECT_EQ(layout(), openType);
    EXPECT_EQ(gk.gkDisableOtf(context, 1), context);
    EXPECT_EQ(layout(), fallback);
    EXPECT_EQ(gk.gkDisableOtf(context, 0), context);
    EXPECT_EQ(layout(), openType);

    struct Refusal {
        const char* why;
        gk_context* context;
        const uint16_t* text;
        int32_t length, script;
        bool result;
    } const refusals[] = {
        {"no context", nullptr, text.data(), 4, GK_SCRIPT_COMMON, true},
        {"no text", context, nullptr, 4, GK_SCRIPT_COMMON, true},
        {"no result record", context, text.data(), 4, GK_SCRIPT_COMMON, false},
        {"length 0", context, text.data(), 0, GK_SCRIPT_COMMON, true},
        {"script 27", context, text.data(), 4, 27, true},
        {"script -1", context, text.data(), 4, -1, true},
    };
    for (const Refusal& r : refusals) {
        gk_layout_result result{};
        EXPECT_EQ(0,
            gk.gkDolayout(r.context, r.text, r.length, r.script, 0, r.result ? &result : nullptr))
            << r.why;
    }
    EXPECT_EQ(layout(), openType) << "still usable after the refusals";
    gk.gkDestroy(context);
}

// The three allocators hand out C heap memory: the C library's own realloc and free take it.
TEST_F(GlyphkitAcceptanceTest, AllocatorsHandOutTheCHeap)
{
    const std::pair<const char*, void* (*)(size_t)> allocators[] = {{"glyphkit_malloc", gk.malloc},
        {"glyphkit_balloc", gk.balloc}, {"glyphkit_palloc", gk.palloc}};
    for (const auto& [name, allocate] : allocators) {
        auto* block = static_cast<uint8_t*>(allocate(100));
        ASSERT_NE(nullptr, block) << name;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t)) << name;
        EXPECT_GE(malloc_usable_size(block), 100u) << name;
        for (int i = 0; i < 100; i++)
            block[i] = static_cast<uint8_t>(i * 7);
        block = static_cast<uint8_t*>(realloc(block, 5000));
        ASSERT_NE(nullptr, block) << name;
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7)) << name << " byte " << i;
        free(block);
    }
}

// Whether one of the library's local rules can change the line's levels, judged from its input
// and the character types the library reports (an ellipsis after L; ON or ES before EN or ES; an
// RTL paragraph without RTL letters but with L; 31 or more embedding initiators).
bool localRuleApplies(
    const std::vector<uint16_t>& text, const std::vector<uint32_t>& types, int direction)
{
    int initiators = 0;
    bool strongRtl = false, strongL = false;
    for (size_t i = 0; i < text.size(); i++) {
        const uint32_t t = types[i];
        if (i > 0 && text[i] == 0x2026) {
            size_t j = i;
            while (j > 0 && text[j - 1] == 0x2026) {
                --j;
            }
            if (j > 0 && types[j - 1] == GK_BIDI_L) {
                return true;
            }
        }
        if (i + 1 < text.size() && (t == GK_BIDI_ON || t == GK_BIDI_ES)
            && (types[i + 1] == GK_BIDI_EN || types[i + 1] == GK_BIDI_ES)) {
            return true;
        }
        strongRtl |= t == GK_BIDI_R || t == GK_BIDI_AL;
        strongL |= t == GK_BIDI_L;
        initiators += t == GK_BIDI_LRE || t == GK_BIDI_RLE || t == GK_BIDI_LRO || t == GK_BIDI_RLO
            || t == GK_BIDI_LRI || t == GK_BIDI_RLI || t == GK_BIDI_FSI;
    }
    return (direction == 1 && !strongRtl && strongL) || initiators >= 31;
}

// Every 4th line of the file (about 23,000 of its 91,000), in three parts.
class GlyphkitBidiTest : public GlyphkitAcceptanceTest,
                         public ::testing::WithParamInterface<int> { };

TEST_P(GlyphkitBidiTest, LevelsMatchBidiCharacterTest)
{
    const char* file = "/usr/share/unicode/BidiCharacterTest.txt";
    std::ifstream in(file);
    ASSERT_TRUE(in.good()) << "needs " << file << " from the Debian package unicode-data";
    ubidi_context* bidi = gk.bidiCreate();
    ASSERT_NE(nullptr, bidi);
    std::string line;
    long number = 0, checked = 0, skipped = 0, wrong = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#' || number % 4 != 0 || number / 4 % 3 != GetParam()) {
            continue;
        }
        // code points; paragraph direction (0 LTR, 1 RTL, 2 auto); paragraph level; levels
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ';');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 4u) << number;
        std::vector<uint16_t> text;
        std::stringstream points(fields[0]);
        bool bmp = true;
        for (std::string point; points >> point;) {
            const unsigned long value = std::stoul(point, nullptr, 16);
            bmp &= value < 0x10000;
            text.push_back(static_cast<uint16_t>(value));
        }
        const int direction = std::stoi(fields[1]);
        std::vector<uint32_t> types(text.size());
        gk.gettypes(bidi, text.data(), static_cast<int32_t>(text.size()), types.data());
        if (!bmp || localRuleApplies(text, types, direction)) {
            ++skipped;
            continue;
        }
        uint32_t paragraph = direction == 0 ? GK_BIDI_L : direction == 1 ? GK_BIDI_R : GK_BIDI_ON;
        std::vector<uint8_t> levels(text.size());
        ASSERT_EQ(1,
            gk.getlevels(
                bidi, text.data(), static_cast<int32_t>(text.size()), &paragraph, levels.data()))
            << number;
        ++checked;
        std::string want, got;
        std::stringstream expected(fields[3]);
        size_t i = 0;
        for (std::string level; expected >> level; i++) {
            if (level == "x") {
                continue; // removed by rule X9: any level
            }
            want += level + " ";
            got += std::to_string(levels.at(i)) + " ";
        }
        const uint32_t wantParagraph = std::stoi(fields[2]) == 1 ? GK_BIDI_R : GK_BIDI_L;
        if (want != got || paragraph != wantParagraph) {
            if (++wrong <= 10) {
                ADD_FAILURE() << file << " line " << number << ": " << line << "\n  levels " << got
                              << "paragraph " << (paragraph == GK_BIDI_R ? 1 : 0);
            }
        }
    }
    gk.bidiDestroy(bidi);
    EXPECT_EQ(0, wrong) << "of " << checked << " lines checked (" << skipped
                        << " left to the local rules or beyond the BMP)";
    EXPECT_GT(checked, 1000);
}

INSTANTIATE_TEST_SUITE_P(Thirds, GlyphkitBidiTest, ::testing::Values(0, 1, 2));

} // namespace
