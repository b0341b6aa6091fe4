// Run layout through HarfBuzz on Debian's fonts, with the host callbacks answered by a host
// that loads the font files: results must match HarfBuzz shaping the same font directly.
// Also the glyph base, TAB fallback, array growth, the adapter's error codes, the pools and
// bad input (lone surrogates, empty and over-long runs, bad scripts).
#include <gtest/gtest.h>

#include <android/log.h>
#include <hb.h>

#include <memory>

#include "font_host.h"
#include "gk_context.h"
#include "gk_font_adapter.h"
#include "glyphkit.h"
#include "test_text.h"

using namespace glyphkit;

namespace {

// Must stay above the font paths: strings at namespace scope are initialized in order of
// definition within a file, and the other four constants build on this one.
const std::string kFonts = "/usr/share/fonts/truetype";
const std::string kDejaVu = kFonts + "/dejavu/DejaVuSans.ttf";
const std::string kNaskh = kFonts + "/noto/NotoNaskhArabic-Regular.ttf";
const std::string kHebrew = kFonts + "/noto/NotoSansHebrew-Regular.ttf";
const std::string kWaree = kFonts + "/tlwg/Waree.ttf";

// Owns a font host and the layout context created on it. The destructor body destroys the context
// before the members go, so the host outlives the context that holds its handle. The unique_ptr
// makes the type non-copyable, so two objects cannot destroy the same ctx.
struct Context {
    std::unique_ptr<FontHost> host;
    gk_context* ctx = nullptr;
    explicit Context(const std::string& font)
    {
        host = FontHost::open(font, 16);
        // When the font cannot be opened, host and ctx both stay null; a constructor cannot report
        // this through ASSERT, so the tests check ctx before they use either.
        if (host)
            ctx = glyphkit_create(host->handle(), FontHost::funcs());
    }
    ~Context() { glyphkit_destroy(ctx); }
};

// One shaping result as parallel arrays with one entry per glyph, in the order the shaper returned
// them. Only reference() fills clusters.
struct Shaped {
    std::vector<uint32_t> glyphs, clusters;
    std::vector<int32_t> advances, x_offsets, y_offsets;
};

// Expected values: shapes the whole text as one run with plain HarfBuzz on the host's reference
// font, without extra features. The third parameter is only a flag, nonzero for right to left, so
// callers reduce a bidi level to its lowest bit first.
Shaped reference(
    FontHost& host, const std::vector<uint16_t>& text, int script_level_rtl, hb_script_t script)
{
    hb_buffer_t* b = hb_buffer_create();
    hb_buffer_add_utf16(b, text.data(), int(text.size()), 0, int(text.size()));
    // Keeps marks in clusters of their own. The default level would merge them with their base,
    // and the cluster values compared against the log clusters would be coarser.
    hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_direction(b, script_level_rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(b, script);
    // Fills in only what is still unset. Direction and script are fixed above, so this just leaves
    // the language, taken from the process locale.
    hb_buffer_guess_segment_properties(b);
    hb_shape(host.reference_font(), b, nullptr, 0);
    Shaped s;
    unsigned n = hb_buffer_get_length(b);
    // Both arrays belong to the buffer, so their values are copied out before hb_buffer_destroy.
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, nullptr);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
    for (unsigned i = 0; i < n; ++i) {
        s.glyphs.push_back(info[i].codepoint);
        s.clusters.push_back(info[i].cluster);
        s.advances.push_back(pos[i].x_advance);
        s.x_offsets.push_back(pos[i].x_offset);
        s.y_offsets.push_back(pos[i].y_offset);
    }
    hb_buffer_destroy(b);
    return s;
}

// Copies a result into the same form as reference(), taking the host's glyph base off again: with
// base 7, glyph 47 becomes 40. The copy matters because a later layout on the same context reuses
// the arrays behind r. Clusters stay empty, since the result maps units to glyphs and not glyphs
// to units.
Shaped from_result(const gk_layout_result& r, uint32_t base)
{
    Shaped s;
    for (int i = 0; i < r.num_glyphs; ++i) {
        s.glyphs.push_back(r.glyphs[i] - base);
        s.advances.push_back(r.advances[i]);
        s.x_offsets.push_back(r.offsets[i].x);
        s.y_offsets.push_back(r.offsets[i].y);
    }
    return s;
}

// Input for one comparison. The script is given twice, as the library's number and as HarfBuzz's
// tag, and the two must fit together or the results differ for no fault of the layout. An odd
// level means right to left.
struct ShapeCase {
    const char* name;
    std::string font;
    std::string text;
    int script;
    int level;
    hb_script_t hb_script;
};

TEST(RunLayout, MatchesHarfBuzzOnDebianFonts)
{
    // The Latin row passes Common to the library while the reference uses HarfBuzz's Latin script;
    // the output still has to be the same.
    const ShapeCase cases[] = {
        {"latin", kDejaVu, "Hello, world. Waffle office AV", GK_SCRIPT_COMMON, 0, HB_SCRIPT_LATIN},
        {"arabic", kNaskh, "مرحبا بالعالم", GK_SCRIPT_ARABIC, 1, HB_SCRIPT_ARABIC},
        {"arabic marks", kNaskh, "بِسْمِ اللَّهِ", GK_SCRIPT_ARABIC, 1, HB_SCRIPT_ARABIC},
        {"hebrew", kHebrew, "שָׁלוֹם עולם", GK_SCRIPT_HEBREW, 1, HB_SCRIPT_HEBREW},
        {"thai", kWaree, "ภาษาไทยน้ำใจ", GK_SCRIPT_THAI, 0, HB_SCRIPT_THAI},
    };
    for (const ShapeCase& c : cases) {
        Context k(c.font);
        ASSERT_NE(k.ctx, nullptr) << c.font;
        std::vector<uint16_t> text = u16(c.text);
        gk_layout_result r{};
        ASSERT_EQ(
            glyphkit_dolayout(k.ctx, text.data(), int32_t(text.size()), c.script, c.level, &r), 1)
            << c.name;
        Shaped want = reference(*k.host, text, c.level & 1, c.hb_script);
        Shaped got = from_result(r, 0);
        EXPECT_EQ(got.glyphs, want.glyphs) << c.name;
        EXPECT_EQ(got.advances, want.advances) << c.name;
        EXPECT_EQ(got.x_offsets, want.x_offsets) << c.name;
        EXPECT_EQ(got.y_offsets, want.y_offsets) << c.name;
        // Log clusters: each unit points at the first glyph of its cluster.
        for (size_t i = 0; i < text.size(); ++i) {
            // The two maps run in opposite directions: log_clusters goes from unit to glyph,
            // want.clusters from glyph to the lowest unit of its cluster. Going there and back can
            // therefore land on the unit or before it, never after. If units 3 and 4 share a glyph
            // with cluster 3, unit 4 passes with 3 <= 4.
            uint16_t g = r.log_clusters[i];
            // Asserted, because g is used as an index in the next check.
            ASSERT_LT(g, r.num_glyphs) << c.name;
            EXPECT_LE(want.clusters[g], i) << c.name << " unit " << i;
        }
    }
}

TEST(RunLayout, ArabicJoinsAndOpenTypeCanBeSwitchedOff)
{
    Context k(kNaskh);
    ASSERT_NE(k.ctx, nullptr);
    std::vector<uint16_t> text = u16("سلام");
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 4, GK_SCRIPT_ARABIC, 1, &r), 1);
    // Copied now, since the second layout below writes into the context's arrays again.
    std::vector<uint32_t> joined(r.glyphs, r.glyphs + r.num_glyphs);
    std::vector<uint32_t> nominal;
    // Glyphs of a right-to-left run come out in visual order, last letter first, so the nominal
    // glyphs are collected from the end of the text.
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        hb_codepoint_t g;
        ASSERT_TRUE(hb_font_get_nominal_glyph(k.host->reference_font(), *it, &g));
        nominal.push_back(g);
    }
    EXPECT_NE(joined, nominal) << "contextual forms expected";
    // The switch acts on the existing context and returns it. From here on each letter gives just
    // its nominal glyph, with no joining forms or ligatures.
    EXPECT_EQ(glyphkit_disableotf(k.ctx, 1), k.ctx);
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 4, GK_SCRIPT_ARABIC, 1, &r), 1);
    EXPECT_EQ(std::vector<uint32_t>(r.glyphs, r.glyphs + r.num_glyphs), nominal);
    EXPECT_EQ(glyphkit_disableotf(nullptr, 1), nullptr);
}

TEST(RunLayout, ThaiMarksHaveNoAdvance)
{
    Context k(kWaree);
    ASSERT_NE(k.ctx, nullptr);
    // KO KAI, MAI HAN-AKAT, NO NU, SARA II: units 1 and 3 are marks drawn above their consonant,
    // so they must not move the pen.
    std::vector<uint16_t> text = {0x0E01, 0x0E31, 0x0E19, 0x0E35};
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 4, GK_SCRIPT_THAI, 0, &r), 1);
    ASSERT_EQ(r.num_glyphs, 4);
    EXPECT_GT(r.advances[0], 0);
    EXPECT_EQ(r.advances[1], 0);
    EXPECT_EQ(r.advances[3], 0);
}

TEST(RunLayout, GlyphBaseIsRemovedInsideAndAddedBack)
{
    Context plain(kDejaVu), based(kDejaVu);
    ASSERT_NE(based.ctx, nullptr);
    // Set after the context was created, so the base has to be picked up later than creation. Each
    // context has its own host, which leaves the plain one at its own base.
    based.host->glyph_base = 100;
    std::vector<uint16_t> text = u16("office");
    gk_layout_result a{}, b{};
    ASSERT_EQ(glyphkit_dolayout(plain.ctx, text.data(), int32_t(text.size()), 0, 0, &a), 1);
    std::vector<uint32_t> want(a.glyphs, a.glyphs + a.num_glyphs);
    ASSERT_EQ(glyphkit_dolayout(based.ctx, text.data(), int32_t(text.size()), 0, 0, &b), 1);
    // Compared with the plain run and not with the text length, because a font may join letters of
    // "office" into a ligature.
    ASSERT_EQ(b.num_glyphs, int32_t(want.size()));
    for (int i = 0; i < b.num_glyphs; ++i)
        EXPECT_EQ(b.glyphs[i], want[i] + 100);
    // Inside the shaper the glyph is the host's minus the base.
    uint32_t g = 0;
    // Asks the context's own HarfBuzz font, which answers without the base: a glyph the host
    // reports as 182 is 82 here. Font tables index glyphs by that real number.
    ASSERT_TRUE(hb_font_get_nominal_glyph(based.ctx->font, 'o', &g));
    hb_codepoint_t real;
    hb_font_get_nominal_glyph(based.host->reference_font(), 'o', &real);
    EXPECT_EQ(g, real);
    EXPECT_EQ(based.ctx->glyph_base, 100);
}

// The context keeps what the host answered between runs; a host of another size behind the
// same context, or a glyph base changed between runs, must still give HarfBuzz's results for
// that host, not the last ones.
TEST(RunLayout, RunsFollowTheHostThroughTheContextsCaches)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr);
    // Declared after k and so destroyed before it, although the context points to this host from
    // the first glyphkit_sethost on. That is why the last line of the test puts the original host
    // back.
    std::unique_ptr<FontHost> large = FontHost::open(kDejaVu, 32);
    ASSERT_NE(large, nullptr);
    std::vector<uint16_t> text = u16("Waffle office, AV");
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), int32_t(text.size()), 0, 0, &r), 1);
    EXPECT_EQ(from_result(r, 0).advances, reference(*k.host, text, 0, HB_SCRIPT_LATIN).advances);

    glyphkit_sethost(k.ctx, large->handle());
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), int32_t(text.size()), 0, 0, &r), 1);
    // The same font file at size 32 instead of 16: glyph numbers agree between the hosts, so
    // advances kept from the first host would show up in the advances check.
    Shaped want = reference(*large, text, 0, HB_SCRIPT_LATIN);
    EXPECT_EQ(from_result(r, 0).glyphs, want.glyphs);
    EXPECT_EQ(from_result(r, 0).advances, want.advances);

    large->glyph_base = 7;
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), int32_t(text.size()), 0, 0, &r), 1);
    // Glyphs remembered under base 0 would come out 7 too low once from_result subtracts the new
    // base.
    EXPECT_EQ(from_result(r, 7).glyphs, want.glyphs);
    EXPECT_EQ(from_result(r, 7).advances, want.advances);
    glyphkit_sethost(k.ctx, k.host->handle()); // before `large` goes
}

TEST(RunLayout, TabAndNoBreakSpaceTakeTheSpaceGlyph)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr) << kDejaVu << " comes from the Debian package fonts-dejavu-core";
    hb_codepoint_t tab, space;
    // The case needs a font with no glyph of its own for TAB, as the set-up's DejaVu Sans is.
    ASSERT_FALSE(hb_font_get_nominal_glyph(k.host->reference_font(), 9, &tab))
        << kDejaVu << " (fonts-dejavu-core) maps TAB: this case needs a font that does not";
    ASSERT_TRUE(hb_font_get_nominal_glyph(k.host->reference_font(), ' ', &space));
    std::vector<uint16_t> text = {'a', 9, 'b'};
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 3, 0, 0, &r), 1);
    ASSERT_EQ(r.num_glyphs, 3);
    // A left-to-right run with one glyph per unit, so index 1 is the TAB.
    EXPECT_EQ(r.glyphs[1], space);
}

TEST(RunLayout, ArraysGrowForLongRunsAndAreReused)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr);
    std::vector<uint16_t> text(3000, 'x');
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 3000, 0, 0, &r), 1);
    EXPECT_EQ(r.num_glyphs, 3000);
    EXPECT_EQ(k.ctx->item.capacity, 3000);
    // The arrays share one size per glyph: 66000 / 3000 = 22 bytes. A change of the per-glyph
    // arrays changes this figure.
    EXPECT_EQ(size_t(k.ctx->item.capacity) * kGlyphBytes, 66000u);
    // Kept only to compare addresses. The short run must reuse the same storage, and capacity does
    // not shrink to 10.
    const uint32_t* arrays = r.glyphs;
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), 10, 0, 0, &r), 1);
    EXPECT_EQ(r.num_glyphs, 10);
    EXPECT_EQ(r.glyphs, arrays);
    EXPECT_EQ(k.ctx->item.capacity, 3000);
}

TEST(RunLayout, MoreGlyphsThanCharactersGrowTheArrays)
{
    // HarfBuzz splits SARA AM into NIKHAHIT and SARA AA: 3000 units give 4500 glyphs, more
    // than arrays sized by characters hold. They grow instead of being overrun.
    Context k(kWaree);
    ASSERT_NE(k.ctx, nullptr);
    std::vector<uint16_t> text;
    for (int i = 0; i < 1500; ++i) {
        text.push_back(0x0E01);
        text.push_back(0x0E33);
    }
    gk_layout_result r{};
    ASSERT_EQ(
        glyphkit_dolayout(k.ctx, text.data(), int32_t(text.size()), GK_SCRIPT_THAI, 0, &r), 1);
    // Each pair of units gives 1 + 2 glyphs, so 1500 pairs give 4500.
    EXPECT_EQ(r.num_glyphs, 4500);
    EXPECT_GE(k.ctx->item.capacity, 4500);
    // Unit 2998 opens pair 1499, whose glyphs start at 1499 * 3 = 4497. Unit 2999 points at the
    // first of its two glyphs, 4498.
    EXPECT_EQ(r.log_clusters[2998], 4497); // the last KO KAI
    EXPECT_EQ(r.log_clusters[2999], 4498); // its SARA AM: NIKHAHIT, SARA AA
}

TEST(RunLayout, BadArgumentsAreRefusedAndLeaveTheContextUsable)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr);
    std::vector<uint16_t> text = u16("abc");
    // The terminator is for the call with length -1 further down, which counts the units up to the
    // zero and finds 3. Other lengths tried below 1, 0 and -5, are refused.
    text.push_back(0);
    gk_layout_result r{};
    EXPECT_EQ(glyphkit_dolayout(k.ctx, text.data(), 3, 27, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(k.ctx, text.data(), 3, -1, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(k.ctx, text.data(), 0, 0, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(k.ctx, text.data(), -5, 0, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(nullptr, text.data(), 3, 0, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(k.ctx, nullptr, 3, 0, 0, &r), 0);
    EXPECT_EQ(glyphkit_dolayout(k.ctx, text.data(), 3, 0, 0, nullptr), 0);
    // Runs on the same context after the refusals, which shows that they left it working.
    ASSERT_EQ(glyphkit_dolayout(k.ctx, text.data(), -1, 0, 0, &r), 1);
    EXPECT_EQ(r.num_glyphs, 3);
    EXPECT_EQ(glyphkit_create(nullptr, FontHost::funcs()), nullptr);
    EXPECT_EQ(glyphkit_create(k.host->handle(), nullptr), nullptr);
}

TEST(RunLayout, IllFormedAndOverLongTextShapeWithoutOverrun)
{
    Context k(kNaskh);
    ASSERT_NE(k.ctx, nullptr);
    // Lone high and low surrogates, a reversed pair, a pair cut at the end of the run.
    const std::vector<uint16_t> bad[]
        = {{0xD800}, {0xDC00, 0x0628}, {0x0628, 0xDC00, 0xD800}, {0x0628, 0xD83D}};
    for (const auto& t : bad) {
        std::vector<uint16_t> exact(t); // exact size: ASan catches any read past the end
        gk_layout_result r{};
        ASSERT_EQ(
            glyphkit_dolayout(k.ctx, exact.data(), int32_t(exact.size()), GK_SCRIPT_ARABIC, 1, &r),
            1);
        // A lone surrogate still yields one glyph, so the counts match: three units give three
        // glyphs.
        EXPECT_EQ(r.num_glyphs, int32_t(exact.size()));
    }
    // 100000 units: more glyphs than the 16-bit log clusters can index; no crash, no overrun.
    std::vector<uint16_t> longtext(100000);
    // Words of six letters and a space: units 6, 13, 20 and so on are spaces.
    for (size_t i = 0; i < longtext.size(); ++i)
        longtext[i] = (i % 7 == 6) ? ' ' : 0x0628;
    gk_layout_result r{};
    ASSERT_EQ(glyphkit_dolayout(
                  k.ctx, longtext.data(), int32_t(longtext.size()), GK_SCRIPT_ARABIC, 1, &r),
        1);
    EXPECT_EQ(r.num_glyphs, 100000);
}

TEST(FontAdapter, OutlinePointsAndErrorCodes)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr);
    uint32_t g = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(k.ctx->font, 'H', &g));
    int32_t x = 0, y = 0;
    uint32_t count = 0;
    // count receives the number of points in the outline; valid indexes run from 0 to count - 1,
    // so asking for point count itself is an error.
    EXPECT_EQ(gk_point_in_outline(k.ctx, g, 0, &x, &y, &count), GK_ERR_OK);
    EXPECT_GT(count, 3u);
    EXPECT_EQ(gk_point_in_outline(k.ctx, g, count, &x, &y, &count), GK_ERR_INVALID_SUBTABLE);
    uint32_t space = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(k.ctx->font, ' ', &space));
    // A glyph without an outline is no error, even though point 0 does not exist: the call
    // succeeds and reports 0 points.
    EXPECT_EQ(gk_point_in_outline(k.ctx, space, 0, &x, &y, &count), GK_ERR_OK);
    EXPECT_EQ(count, 0u);
    // The host keeps each outline mode until the next assignment, so the order of these checks
    // matters: wrong tag, oversized count, then a failing call, which alone maps to a read error.
    k.host->outline = FontHost::Outline::kBadTag;
    EXPECT_EQ(gk_point_in_outline(k.ctx, g, 0, &x, &y, &count), GK_ERR_INVALID_SUBTABLE);
    k.host->outline = FontHost::Outline::kHugeCount;
    EXPECT_EQ(gk_point_in_outline(k.ctx, g, 9000, &x, &y, &count), GK_ERR_INVALID_SUBTABLE);
    k.host->outline = FontHost::Outline::kFail;
    EXPECT_EQ(gk_point_in_outline(k.ctx, g, 0, &x, &y, &count), GK_ERR_READ_ERROR);
    // Ascent is the only font metric; a failing host gives 0.
    EXPECT_GT(gk_font_metric(k.ctx, 0), 0);
    EXPECT_EQ(gk_font_metric(k.ctx, 1), 0);
    k.host->metrics_fail = true;
    EXPECT_EQ(gk_font_metric(k.ctx, 0), 0);
    gk_glyph_metrics m;
    // metrics_fail is still set here; it affects the font metric but not the glyph metrics, which
    // must still give a width.
    gk_get_glyph_metrics(k.ctx, g, &m);
    EXPECT_GT(m.width, 0);
    EXPECT_GT(m.height, -1000000);
}

TEST(FontAdapter, NoCallbackTableGivesInvalidArgument)
{
    // Zero-initialized, so it has no callback table. The work buffer is supplied so that the table
    // is the only thing the two calls lack.
    gk_context bare{};
    uint8_t work[kWorkBufferBytes];
    bare.work_buffer = work;
    int32_t x, y;
    uint32_t count, length = 0;
    EXPECT_EQ(gk_point_in_outline(&bare, 1, 0, &x, &y, &count), GK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(gk_font_table(&bare, 0x47535542, nullptr, &length), GK_ERR_INVALID_ARGUMENT);
}

TEST(ContextPools, SmallAndLargeRequestsAreZeroedAndReleasedWithTheContext)
{
    Context k(kDejaVu);
    ASSERT_NE(k.ctx, nullptr);
    std::vector<uint8_t*> blocks;
    // Sizes grow by one byte, 10000 to 10039, so most are not multiples of 8 and the alignment
    // check means something. Together they take 400780 bytes, more than three chunks.
    for (int i = 0; i < 40; ++i) { // 40 x 10000 bytes: several 128 KiB chunks
        uint8_t* p = static_cast<uint8_t*>(gk_calloc(k.ctx, 10000 + i));
        ASSERT_NE(p, nullptr);
        for (int j = 0; j < 10000 + i; ++j)
            ASSERT_EQ(p[j], 0);
        // Dirties the block after its zero check; a later block that overlapped it would then fail
        // its own check for zeros.
        memset(p, 0xAB, 10000 + i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        blocks.push_back(p);
    }
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_NE(blocks[i], blocks[i - 1]);
    uint8_t* large = static_cast<uint8_t*>(gk_calloc(k.ctx, 100001));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large[100000], 0);
    memset(large, 1, 100001);
    // A request after the large one must still be served.
    EXPECT_NE(gk_calloc(k.ctx, 20000), nullptr);
    EXPECT_EQ(gk_calloc(nullptr, 10), nullptr);
    // The largest possible size must give null; adding anything to it would wrap around to a small
    // number.
    EXPECT_EQ(gk_calloc(k.ctx, SIZE_MAX), nullptr);
    // Destruction (in ~Context) frees everything; ASan's leak check sees it.
}

TEST(Helpers, WcslenDprintfAndCheckedCalloc)
{
    const uint16_t text[] = {'a', 0x0628, 0xD800, 0};
    // Counts 16-bit units up to the zero, so the lone surrogate counts as one.
    EXPECT_EQ(gk_wcslen(text), 3);
    // Only hands its two arguments back as a pair; no memory is allocated here.
    gk_calloc_args a = gk_ckcalloc(3, 7);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.size, 7u);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE); // debug lines are off by default
    testing::internal::CaptureStderr();
    glyphkit_dprintf("\n");
    glyphkit_dprintf("length mismatch: %d %d\n", 1, 2);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("length mismatch: 1 2"), std::string::npos) << out;
    EXPECT_NE(out.find("glyphkit"), std::string::npos) << out;
    testing::internal::CaptureStderr();
    // Captured separately to show that a bare newline prints nothing at all, which the search in
    // the first capture could not tell.
    glyphkit_dprintf("\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    void* p = glyphkit_calloc(2, 8);
    // p takes the returned pointer because the block may move when it grows from 16 to 64 bytes;
    // only the new address may be freed.
    p = glyphkit_realloc(p, 64);
    glyphkit_free(p);
}

} // namespace
