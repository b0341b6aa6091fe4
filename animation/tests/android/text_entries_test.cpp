// The binding's text entries on a real instance (for the string conversions), checked against
// FreeType's own reading of the DejaVu Sans faces: metrics, widths, where and how the glyphs
// land in each canvas format, and the requests that must draw nothing.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "HNPlayer.h"
#include "SkPaint.h"
#include "SkTypeface.h"
#include "VzHost.h"
#include "test_host.h"
#include "vzScriptAPI.h"

namespace {

// The position in this table is the style number used throughout: bit 0 is bold and bit 1 is
// oblique, so 3 is the bold oblique face. The tests build the same number from a font's flags to
// pick the matching reference face, so reordering the paths would compare fonts with the wrong
// face.
const char* const kFaces[4] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf",
};

_vzString utf8(const char* s)
{
    // The result points at the caller's characters and copies nothing, so they must outlive it;
    // the string literals passed here do. The length is in bytes without the terminator and has to
    // fit 16 bits.
    return _vzString{kVZStringUTF8, 0, static_cast<uint16_t>(std::strlen(s)), s};
}
_vzString utf16(const char16_t* s)
{
    // The length counts 16-bit units, not bytes: u"abc" gives 3.
    return _vzString{
        kVZStringUTF16, 0, static_cast<uint16_t>(std::char_traits<char16_t>::length(s)), s};
}

// FreeType on its own, for the expected values.
struct Reference {
    FT_Library lib = nullptr;
    FT_Face faces[4] = {};
    // A constructor can't return a result, so a failed open leaves a null face, and a failed
    // library start leaves all four null. SetUp turns either into a test failure.
    Reference()
    {
        if (FT_Init_FreeType(&lib) != 0)
            return;
        for (int i = 0; i < 4; ++i)
            if (FT_New_Face(lib, kFaces[i], 0, &faces[i]) != 0)
                faces[i] = nullptr;
    }
    ~Reference()
    {
        // The faces go first because closing the library also destroys the faces still open in it,
        // and their handles would then dangle.
        for (FT_Face f : faces)
            if (f != nullptr)
                FT_Done_Face(f);
        if (lib != nullptr)
            FT_Done_FreeType(lib);
    }
    // The advances of the characters summed at the size, with the face's kerning pairs.
    double width(int style, int size, const std::u32string& text) const
    {
        FT_Face f = faces[style];
        // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so `size` means pixels. The
        // size stays set on the shared face after the call, which the kerning test relies on.
        FT_Set_Char_Size(f, 0, size * 64, 72, 72);
        double total = 0;
        // Glyph 0 means "no left neighbour": it holds for the first character and again after a
        // character the face lacks, so no kerning is looked up across such a gap.
        FT_UInt previous = 0;
        for (char32_t c : text) {
            const FT_UInt g = FT_Get_Char_Index(f, c);
            FT_Vector k{};
            // Unfitted kerning keeps its fractions of a pixel. It comes in 1/64 pixel, while the
            // advance below comes in 1/65536, hence the two divisors.
            if (previous != 0 && g != 0
                && FT_Get_Kerning(f, previous, g, FT_KERNING_UNFITTED, &k) == 0)
                total += k.x / 64.0;
            FT_Fixed a = 0;
            FT_Get_Advance(f, g, FT_LOAD_NO_HINTING, &a);
            total += a / 65536.0;
            previous = g;
        }
        return total;
    }
    // The design ascender scaled to the size, in pixels (positive).
    double ascent(int style, int size) const
    {
        // The ascender is in font design units, so this needs no size set on the face. An ascender
        // of three quarters of the em gives 9 at size 12.
        return double(faces[style]->ascender) * size / faces[style]->units_per_EM;
    }
};

class TextEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the player for null.
        for (int i = 0; i < 4; ++i)
            ASSERT_NE(ref.faces[i], nullptr)
                << kFaces[i] << " missing: install the Debian package fonts-dejavu-core";
        player = vzCore_new(1u << 20, &testHost, testHost.table());
        ASSERT_NE(player, nullptr);
        // The text entries get `&host` as their user pointer and reach the instance through this
        // field; without it UTF-16 text is expected to measure 0.
        host.core = player;
    }
    void TearDown() override
    {
        // Fonts are deleted while the instance that `host` names still exists.
        for (void* f : fonts)
            text().deleteFont(&host, f);
        if (player != nullptr)
            hn_player_delete(player);
    }
    static const _vzHALText& text() { return *gvzHAL.text; }
    // Creates a font and records it for TearDown, so a test must not delete the returned handle
    // itself. A null result is returned but not recorded.
    void* font(uint16_t size, uint8_t bold = 0, uint8_t italic = 0)
    {
        _vzString name = utf8("Arial");
        HNFontRecord request{&name, size, bold, italic};
        void* f = text().createFont(&host, &request);
        if (f != nullptr)
            fonts.push_back(f);
        return f;
    }
    _vzHALTextDrawInfo request(void* f, _vzString s, int32_t x, int32_t y, int32_t left = -1000,
        int32_t top = -1000, int32_t right = 1000, int32_t bottom = 1000)
    {
        // The default clip of -1000 to 1000 is larger than any canvas used here, so it cuts
        // nothing unless a test passes its own. The three colour values differ, so swapped
        // channels show up in the colour test.
        _vzHALTextDrawInfo r{};
        r.font = f;
        r.text = s;
        r.x = x;
        r.y = y;
        r.left = left;
        r.top = top;
        r.right = right;
        r.bottom = bottom;
        r.red = 200;
        r.green = 100;
        r.blue = 50;
        r.alpha = 255;
        return r;
    }
    // Takes the request by value: the entry works on a copy, and the string released afterwards is
    // that copy's, so the caller's struct stays as it was.
    void draw(_vzHALTextDrawInfo r, const HNCanvas& canvas)
    {
        text().drawTextCanvas(&host, &r, &canvas);
        vzCore_freeString(player, &r.text);
    }

    Reference ref;
    // Handed to the instance in SetUp, so it has to outlive it; TearDown deletes the player before
    // the fixture's members are destroyed.
    TestHost testHost;
    HNPlayer* player = nullptr;
    _vzHostData host{};
    std::vector<void*> fonts;
};

// A canvas over a zeroed buffer with guard rows before and after the pixels.
struct Pixels {
    static constexpr int kGuardRows = 4;
    int width, height, bytes;
    std::vector<uint8_t> buffer;
    Pixels(int w, int h, int bytesPerPixel)
        : width(w),
          height(h),
          bytes(bytesPerPixel),
          buffer(size_t(w) * bytesPerPixel * (h + 2 * kGuardRows), 0)
    { }
    // Skips the leading guard rows. For 40 x 25 pixels of 4 bytes the buffer holds 33 rows of 160
    // bytes, and the pixels start at byte 640.
    uint8_t* pixels() { return buffer.data() + size_t(width) * bytes * kGuardRows; }
    HNCanvas canvas(uint8_t format)
    {
        // The fourth value is 6 bytes more than a packed row, while `inked` steps by exactly width
        // * bytes. The checks therefore expect rows placed by the canvas width, not by this value.
        return HNCanvas{uint16_t(width), uint16_t(height), pixels(), uint16_t(width * bytes + 6),
            format, 0, 0xFFFF, 0xFFFF};
    }
    // Ink is any nonzero byte, which works because the buffer starts zeroed and the test colours
    // are nonzero in each format used. Opaque black in RGB565 would count as empty.
    bool inked(int x, int y) const
    {
        const uint8_t* p = buffer.data() + (size_t(y + kGuardRows) * width + x) * bytes;
        for (int i = 0; i < bytes; ++i)
            if (p[i] != 0)
                return true;
        return false;
    }
    // Any byte set in the guard rows.
    bool guardsTouched() const
    {
        const size_t guard = size_t(width) * bytes * kGuardRows;
        // One index walks both guards, from the front and from the back of the buffer.
        for (size_t i = 0; i < guard; ++i)
            if (buffer[i] != 0 || buffer[buffer.size() - 1 - i] != 0)
                return true;
        return false;
    }
    // Rows (first, last) that hold ink; (-1, -1) when none.
    std::pair<int, int> inkedRows() const
    {
        int first = -1, last = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inked(x, y)) {
                    // `first` is set once, while `last` is overwritten by each later inked row and
                    // ends at the lowest one.
                    if (first < 0)
                        first = y;
                    last = y;
                }
        return {first, last};
    }
};

TEST_F(TextEntries, FontsTakeTheStyleFaceAndItsMetrics)
{
    struct Case {
        uint16_t size;
        uint8_t bold, italic;
        const char* style;
    };
    for (const Case c : {Case{12, 0, 0, "Book"}, Case{12, 1, 0, "Bold"}, Case{9, 0, 1, "Oblique"},
             Case{12, 1, 1, "Bold Oblique"}, Case{33, 1, 1, "Bold Oblique"}}) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.style);
        void* f = font(c.size, c.bold, c.italic);
        ASSERT_NE(f, nullptr);
        // A font handle is an SkPaint, which is how the test reaches the typeface and its FreeType
        // face.
        const SkTypeface* typeface = static_cast<SkPaint*>(f)->getTypeface();
        ASSERT_NE(typeface, nullptr);
        auto* face = static_cast<FT_Face>(typeface->face());
        EXPECT_STREQ(face->family_name, "DejaVu Sans");
        EXPECT_STREQ(face->style_name, c.style);
        EXPECT_EQ(typeface->style(), (c.bold ? 1 : 0) | (c.italic ? 2 : 0));

        const int style = (c.bold ? 1 : 0) | (c.italic ? 2 : 0);
        FT_Face truth = ref.faces[style];
        // Starting from -1 makes an output the entry failed to write show up as a mismatch.
        int32_t ascent = -1, descent = -1;
        text().getFontMetrics(&host, f, &ascent, &descent);
        EXPECT_EQ(ascent, int32_t(std::floor(0.5 + ref.ascent(style, c.size))));
        // FreeType's descender is negative below the baseline, so it is negated first. Adding 1.5
        // before the floor rounds to nearest and adds one pixel: 2.3 gives 3 and 2.8 gives 4.
        EXPECT_EQ(descent,
            int32_t(std::floor(-double(truth->descender) * c.size / truth->units_per_EM + 1.5)));
    }
    // Nonzero start values show that a null font sets the outputs to zero rather than leaving them
    // alone.
    int32_t ascent = 5, descent = 5;
    text().getFontMetrics(&host, nullptr, &ascent, &descent);
    EXPECT_EQ(ascent + descent, 0);
}

TEST_F(TextEntries, DeletingAFontDropsBothTypefaceReferences)
{
    SkTypeface* typeface = SkTypeface::CreateFromName(nullptr, SkTypeface::kBold);
    ASSERT_NE(typeface, nullptr);
    // The process keeps one reference of its own to each style's typeface.
    const int32_t kept = typeface->getRefCnt() - 1;
    SkPaint* paint = new SkPaint;
    paint->setTypeface(typeface);
    // The shape of a font handle: the creator's reference and the paint's.
    EXPECT_EQ(typeface->getRefCnt(), kept + 2);
    // With `kept` at 1 the count runs 2 after creation, 3 with the paint, 4 here, 2 after
    // deleteFont and 1 after the last unref. Without this reference the count could not be read
    // reliably after the deletion.
    typeface->ref(); // held by the test, to watch it
    text().deleteFont(&host, paint);
    EXPECT_EQ(typeface->getRefCnt(), kept + 1);
    typeface->unref();
}

TEST_F(TextEntries, WidthIsTheFaceAdvancesSummedWithKerning)
{
    ASSERT_TRUE(FT_HAS_KERNING(ref.faces[0])) << "the kerning case needs the face's kern pairs";
    struct Case {
        _vzString s;
        std::u32string chars;
        int style, size;
    };
    // The expected characters are spelled out separately from the string under test, so a wrong
    // conversion can't also alter the expected width.
    const std::vector<Case> cases = {
        {utf8("Hello, world"), U"Hello, world", 0, 12},
        {utf8("AVAVA To"), U"AVAVA To", 0, 40},
        {utf16(u"W\u00e9ll \u20ac"), U"W\u00e9ll \u20ac", 1, 17},
        {utf8("mmmm"), U"mmmm", 3, 25},
        {utf8(""), U"", 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " style " + std::to_string(c.style));
        void* f = font(uint16_t(c.size), c.style & 1, (c.style >> 1) & 1);
        _vzString s = c.s;
        // The sum is rounded once at the end; rounding each advance would drift on longer text.
        EXPECT_EQ(text().getTextWidth(&host, f, &s),
            int32_t(std::floor(ref.width(c.style, c.size, c.chars) + 0.5)));
        vzCore_freeString(player, &s);
    }
    // The kerning pairs count: the plain advances would be wider.
    const double kerned = ref.width(0, 40, U"AVAVA To"); // sizes the face to 40
    // Must follow the `width` call above, since these advances are read at the size it left on the
    // face.
    double plain = 0;
    for (char32_t ch : std::u32string(U"AVAVA To")) {
        FT_Fixed a = 0;
        FT_Get_Advance(ref.faces[0], FT_Get_Char_Index(ref.faces[0], ch), FT_LOAD_NO_HINTING, &a);
        plain += a / 65536.0;
    }
    // A gap of over 2 pixels is more than rounding can hide, so the "AVAVA To" case would fail if
    // kerning were ignored.
    EXPECT_GT(plain - kerned, 2.0);
}

TEST_F(TextEntries, TextThatDoesNotConvertMeasuresAndDrawsNothing)
{
    void* f = font(20);
    _vzString none{};
    // Its instance pointer is null, so the UTF-16 text has nothing to convert it.
    _vzHostData noInstance{};
    struct Case {
        const char* what;
        void* user;
        _vzString s;
    };
    for (const Case& c :
        {Case{"no text", &host, none}, Case{"no instance", &noInstance, utf16(u"abc")}}) {
        SCOPED_TRACE(c.what);
        _vzString s = c.s;
        EXPECT_EQ(text().getTextWidth(c.user, f, &s), 0);
        Pixels px(40, 30, 4);
        // Built from the untouched `c.s`, not from the copy already passed to the measuring call.
        _vzHALTextDrawInfo r = request(f, c.s, 2, 2);
        const HNCanvas canvas = px.canvas(18);
        text().drawTextCanvas(c.user, &r, &canvas);
        EXPECT_EQ(px.inkedRows().first, -1);
    }
    _vzString s = utf8("abc");
    EXPECT_EQ(text().getTextWidth(&host, nullptr, &s), 0);
}

TEST_F(TextEntries, BaselineSitsOneAscentBelowTheRequestTop)
{
    // "H" stands on the baseline; FreeType's own rendering of it gives its top.
    for (const int size : {12, 24}) {
        SCOPED_TRACE(size);
        void* f = font(uint16_t(size));
        Pixels px(60, 50, 4);
        // With y at 0 the line's top is canvas row 0, so the inked rows compare directly with the
        // baseline.
        draw(request(f, utf8("H"), 3, 0), px.canvas(18));
        FT_Face truth = ref.faces[0];
        FT_Set_Char_Size(truth, 0, size * 64, 72, 72);
        ASSERT_EQ(FT_Load_Char(truth, 'H', FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER), 0);
        const int baseline = int(std::floor(ref.ascent(0, size) + 0.5));
        const auto [first, last] = px.inkedRows();
        // `bitmap_top` counts rows from the baseline up to the glyph's top. With a baseline of 11
        // and a top of 9, ink runs from row 2 to row 10, the row just above the baseline.
        EXPECT_EQ(first, baseline - truth->glyph->bitmap_top);
        EXPECT_EQ(last, baseline - 1);
        // The top of the line is near the ascent line: the cap height below it.
        EXPECT_LE(first, baseline * 3 / 10 + 1);
    }
}

TEST_F(TextEntries, InkStaysInsideTheClipAndThePixels)
{
    void* f = font(30, 1, 0);
    struct Case {
        int32_t left, top, right, bottom, x, y;
    };
    // A clip inside, one crossing every edge of the canvas, text starting left of it and
    // running past its right and bottom edges.
    for (const Case c :
        {Case{10, 5, 30, 18, 0, 0}, Case{-50, -50, 500, 500, -7, -12}, Case{0, 0, 40, 25, 20, 8}}) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
        for (const uint8_t format : {uint8_t(1), uint8_t(18), uint8_t(20)}) {
            Pixels px(40, 25, format == 1 ? 2 : format == 20 ? 1 : 4);
            draw(request(f, utf8("WgWgWgW"), c.x, c.y, c.left, c.top, c.right, c.bottom),
                px.canvas(format));
            EXPECT_FALSE(px.guardsTouched()) << "format " << int(format);
            int inkedPixels = 0;
            for (int y = 0; y < px.height; ++y)
                for (int x = 0; x < px.width; ++x)
                    if (px.inked(x, y)) {
                        ++inkedPixels;
                        // The clip is half-open: left and top are inside, right and bottom are
                        // not.
                        EXPECT_TRUE(x >= c.left && x < c.right && y >= c.top && y < c.bottom)
                            << x << "," << y << " format " << int(format);
                    }
            // Without this, an entry that drew nothing would pass the clip and guard checks.
            EXPECT_GT(inkedPixels, 20) << "format " << int(format);
        }
    }
}

TEST_F(TextEntries, ColourLandsInEachFormat)
{
    // The full block covers whole pixels: its middle carries the colour exactly.
    struct Case {
        uint8_t format;
        int bytes;
        uint8_t alpha;
        std::vector<uint8_t> expected; // the pixel's bytes in memory
    };
    // The channels become 25, 25 and 6, packed as 0xCB26, so memory holds 0x26 and then 0xCB.
    const uint16_t rgb565 = uint16_t(((200 >> 3) << 11) | ((100 >> 2) << 5) | (50 >> 3));
    const uint32_t word = 0xFFC86432; // A8R8G8B8
    // Multi-byte words are listed low byte first, so format 12 reads 50, 100, 200, 255. At alpha
    // 128 the channels scale by 128/255: 200 becomes 100, 100 becomes 50 and 50 becomes 25.
    const std::vector<Case> cases = {
        {1, 2, 255, {uint8_t(rgb565 & 0xFF), uint8_t(rgb565 >> 8)}},
        {12, 4, 255, {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)}},
        {18, 4, 255, {200, 100, 50, 255}},
        {18, 4, 128, {100, 50, 25, 128}},  // premultiplied over nothing
        {15, 4, 255, {200, 100, 50, 255}}, // a GL canvas that has pixels gets them as 8888
        {20, 1, 255, {255}},
        {20, 1, 64, {64}},
    };
    void* f = font(24);
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " alpha " + std::to_string(c.alpha));
        Pixels px(40, 40, c.bytes);
        _vzHALTextDrawInfo r = request(f, utf16(u"\u2588"), 5, 5);
        r.alpha = c.alpha;
        draw(r, px.canvas(c.format));
        const auto [first, last] = px.inkedRows();
        ASSERT_GE(first, 0);
        // The extremes start reversed so the first inked pixel sets both. The sample is then taken
        // midway between them, away from partly covered edges.
        int left = px.width, right = -1;
        for (int x = 0; x < px.width; ++x)
            if (px.inked(x, (first + last) / 2)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        const uint8_t* p
            = px.pixels() + (size_t((first + last) / 2) * px.width + (left + right) / 2) * c.bytes;
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes), c.expected);
    }
}

TEST_F(TextEntries, CanvasesWithoutPixelsOrSizeOrKnownFormatGetNothing)
{
    void* f = font(20);
    Pixels px(40, 30, 4);
    struct Case {
        const char* what;
        HNCanvas canvas;
    };
    // Format 15 does draw when given pixels, as the colour test shows; here the null pixel pointer
    // is what must stop it.
    HNCanvas gl{40, 30, nullptr, 0, 15, 0, 0xFFFF, 0xFFFF};
    // These canvases share the buffer of `px`, so ink drawn through any of them would be seen
    // there.
    HNCanvas noWidth = px.canvas(18), noHeight = px.canvas(18), unknown = px.canvas(7);
    noWidth.width = 0;
    noHeight.height = 0;
    for (const Case& c : {Case{"GL surface", gl}, Case{"no width", noWidth},
             Case{"no height", noHeight}, Case{"format 7", unknown}}) {
        SCOPED_TRACE(c.what);
        draw(request(f, utf8("Hello"), 2, 2), c.canvas);
        EXPECT_EQ(px.inkedRows().first, -1);
        EXPECT_FALSE(px.guardsTouched());
    }
    // Through the instance's current canvas: nothing on a GL surface, ink on a bitmap.
    host.canvas = gl;
    _vzHALTextDrawInfo r = request(f, utf8("Hello"), 2, 2);
    text().drawText(&host, &r);
    host.canvas = px.canvas(18);
    text().drawText(&host, &r);
    EXPECT_GE(px.inkedRows().first, 0);
    // A null user pointer has no canvas to draw on; the test only requires that the call returns.
    text().drawText(nullptr, &r);
}

} // namespace
