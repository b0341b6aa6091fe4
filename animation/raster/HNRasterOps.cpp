// Pixel operations of the three software canvas formats. Inside the rasterizer colours are
// premultiplied; the 32-bit canvases hold straight alpha, so reading premultiplies and
// writing un-premultiplies.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "HNBitmapDecode.h"
#include "HNRaster.h"
#include "zjx/base/byte_order.h"

namespace {

// Reads, blends and writes canvas pixels for R5G6B5 and two 32-bit layouts, and gathers each
// format's functions into a table at the end. Span functions start from raster->rowPtr, which must
// already point at the row being drawn, while rectangle fills find their rows from the canvas's
// pixels and stride. getBackground turns canvas pixels into HNColor2 values, and drawLineBuf turns
// such values back into pixels. Solid spans skip that buffer by storing a pattern made beforehand
// for the same format. The 32-bit functions are templates on the place of red, with thin named
// wrappers for the tables.
inline uint16_t pack565(const HNColor2& c) { return HN_packRGB565(c.red, c.green, c.blue); }

// Straight channel values of a premultiplied colour for a 32-bit canvas; false for alpha 0.
inline bool unpremul(const HNColor2& c, uint32_t* r, uint32_t* g, uint32_t* b, uint32_t* a)
{
    *a = c.alpha & 0xFFu;
    *r = c.red & 0xFFu;
    *g = c.green & 0xFFu;
    *b = c.blue & 0xFFu;
    // The outputs hold only the masked channels here, so a caller must test the result before
    // using them.
    if (*a == 0)
        return false;
    // At alpha 255 the scaling would give back the same values, so the divisions are skipped.
    if (*a != 255) {
        auto un = [&](uint32_t v) {
            // With alpha 128, a channel of 64 becomes 64 * 256 / 128 = 128. A channel equal to
            // alpha gives 256, which the clamp brings to 255; without it the value would spill
            // into the next channel of the word.
            uint32_t s = (v * 256u) / *a;
            return s > 255 ? 255u : s;
        };
        *r = un(*r);
        *g = un(*g);
        *b = un(*b);
    }
    return true;
}

inline HNColor2 premulRead(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // A pixel with alpha 0 reads as all zeros, whatever colour its other bytes hold.
    if (a == 0)
        return HNColor2{0, 0, 0, 0};
    return HNColor2{uint16_t(HNColor_premulChannel(r, a)), uint16_t(HNColor_premulChannel(g, a)),
        uint16_t(HNColor_premulChannel(b, a)), uint16_t(a)};
}

// Writes a doubled 16-bit pattern over n pixels from p: a leading pixel when p is not
// 4-byte aligned, pixel pairs as words, a trailing odd pixel.
void fill565(uint8_t* p, int32_t n, uint16_t pixel)
{
    // A shortcut for single pixels. n must be at least 1, as nothing here handles an empty span.
    if (n == 1) {
        zjx::store_le16(p, pixel);
        return;
    }
    // p must be 2-byte aligned, so one pixel is enough to reach a 4-byte boundary.
    if (reinterpret_cast<uintptr_t>(p) & 3) {
        zjx::store_le16(p, pixel);
        p += 2;
        --n;
    }
    // Both halves are equal, so their order in memory does not matter: 0x1234 becomes 0x12341234.
    uint32_t pair = pixel | uint32_t(pixel) << 16;
    for (; n >= 2; n -= 2, p += 4)
        zjx::store_le32(p, pair);
    if (n)
        zjx::store_le16(p, pixel);
}

// ---- 32-bit formats, told apart by where red goes ----

template <bool RedHigh> uint32_t word32(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Nothing is masked, so each argument must fit in 8 bits. Red 0x11, green 0x22, blue 0x33 and
    // alpha 0xFF give 0xFF112233 with RedHigh and 0xFF332211 without.
    return RedHigh ? (a << 24 | r << 16 | g << 8 | b) : (a << 24 | b << 16 | g << 8 | r);
}

template <bool RedHigh> uint32_t makeSolidPattern32(const HNColor2* colour)
{
    uint32_t r, g, b, a;
    // A colour with alpha 0 becomes an all-zero pixel and keeps no trace of its channels.
    if (!unpremul(*colour, &r, &g, &b, &a))
        return 0;
    return word32<RedHigh>(r, g, b, a);
}

void drawLineSolid32(HNFillStyle* style, int32_t x0, int32_t x1)
{
    // One function serves both 32-bit formats because the pattern already has its channels in
    // place; it must come from the same format's makeSolidPattern.
    uint8_t* p = style->raster->rowPtr + x0 * 4;
    for (int32_t x = x0; x < x1; ++x, p += 4)
        zjx::store_le32(p, style->pattern);
}

template <bool RedHigh> HNColor2 read32(const uint8_t* p)
{
    uint32_t w = zjx::load_le32(p);
    // Alpha is the top byte and green the second lowest in both formats; only the outer two colour
    // bytes trade meaning.
    uint32_t hi = (w >> 16) & 0xFF, g = (w >> 8) & 0xFF, lo = w & 0xFF, a = w >> 24;
    return RedHigh ? premulRead(hi, g, lo, a) : premulRead(lo, g, hi, a);
}

#if defined(__SSE2__)
// Red and blue of each of the four 16-bit colours change places.
inline __m128i swapRedBlue(__m128i v)
{
    // Lanes 0 and 2 are exchanged while green in lane 1 and alpha in lane 3 stay. This relies on
    // HNColor2 being four packed 16-bit fields in the order red, green, blue, alpha.
    return _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

template <bool RedHigh>
void getBackground32(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    const uint8_t* p = raster->rowPtr + x0 * 4;
    int32_t x = x0;
#if defined(__SSE2__)
    // Four opaque pixels at a time: premultiplying leaves them as they are.
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
    for (; x + 4 <= x1; x += 4, p += 16, buffer += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The byte mask has one bit per byte, and 0x8888 keeps those of bytes 3, 7, 11 and 15, the
        // four alphas. If one of them is not 255, all four pixels take the scalar path, which
        // premultiplies.
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(px, ones)) & 0x8888) != 0x8888) {
            for (int k = 0; k < 4; ++k)
                buffer[k] = read32<RedHigh>(p + 4 * k);
            // The loop header still advances x, p and buffer, so both paths stay in step.
            continue;
        }
        // Interleaving with zero widens each byte to 16 bits, two pixels to a register, which is
        // the layout of two HNColor2 values.
        __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
        if (RedHigh) {
            lo = swapRedBlue(lo);
            hi = swapRedBlue(hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + 2), hi);
    }
#endif
    // Finishes the last one to three pixels, or the whole span without SSE2.
    for (; x < x1; ++x, p += 4)
        *buffer++ = read32<RedHigh>(p);
}

template <bool RedHigh>
void drawLineBuf32(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    uint8_t* p = raster->rowPtr + x0 * 4;
    int32_t x = x0;
#if defined(__SSE2__)
    // Four opaque colours at a time: nothing to un-premultiply, each channel's low byte.
    const __m128i low = _mm_set1_epi16(0xFF);
    // The arguments run from the highest lane down, so the values sit in lanes 7 and 3, the alphas
    // of the two colours in a register.
    const __m128i opaque = _mm_set_epi16(0xFF, 0, 0, 0, 0xFF, 0, 0, 0);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    for (; x + 4 <= x1; x += 4, p += 16, buffer += 4) {
        __m128i lo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer)), low);
        __m128i hi
            = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + 2)), low);
        // Combining both registers tests four alphas at once: 255 and 254 leave 0xFE, which fails
        // the comparison. The other lanes are zero on both sides and always match, so only four
        // opaque colours give 0xFFFF.
        const __m128i alphas = _mm_and_si128(_mm_and_si128(lo, hi), alphaLanes);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(alphas, opaque)) != 0xFFFF) {
            for (int k = 0; k < 4; ++k)
                zjx::store_le32(p + 4 * k, makeSolidPattern32<RedHigh>(buffer + k));
            continue;
        }
        if (RedHigh) {
            lo = swapRedBlue(lo);
            hi = swapRedBlue(hi);
        }
        // The pack saturates, but the earlier mask keeps each lane at 255 or less, so it only
        // narrows. This matches the low byte the scalar path takes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < x1; ++x, p += 4)
        zjx::store_le32(p, makeSolidPattern32<RedHigh>(buffer++));
}

template <bool RedHigh> void drawPixel32(HNRaster* raster, int32_t x, const HNColor2* colour)
{
    uint8_t* p = raster->rowPtr + x * 4;
    // An opaque colour replaces the pixel, so the canvas need not be read; its premultiplied and
    // straight channels are equal.
    if (colour->alpha == 255) {
        zjx::store_le32(p,
            word32<RedHigh>(colour->red & 0xFFu, colour->green & 0xFFu, colour->blue & 0xFFu, 255));
        return;
    }
    // The blend works on premultiplied values, so the canvas pixel is converted on reading and the
    // result converted back on storing.
    HNColor2 out = HNColor2_blend(*colour, read32<RedHigh>(p));
    zjx::store_le32(p, makeSolidPattern32<RedHigh>(&out));
}

template <bool RedHigh>
void fillRect32(HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag)
{
    // With flag 0 the fill is opaque, whatever alpha the colour carries.
    uint32_t value = word32<RedHigh>(colour->red, colour->green, colour->blue, 255);
    if (flag) {
        if (!RedHigh)
            value = 0;
        else if (colour->alpha == 0)
            value = 0;
        else if (colour->alpha != 255)
            value = word32<true>(colour->red, colour->green, colour->blue, colour->alpha);
    }
    // Nothing is clipped here: the rectangle must lie inside the canvas and hold at least one row
    // and one column, since the first row is written before ymax is tested.
    uint8_t* row = static_cast<uint8_t*>(canvas->pixels) + rect->ymin * canvas->stride;
    int32_t n = rect->xmax - rect->xmin;
    uint8_t* p = row + rect->xmin * 4;
    for (int32_t i = 0; i < n; ++i)
        zjx::store_le32(p + i * 4, value);
    // Later rows are copied from the finished first row.
    for (int32_t y = rect->ymin + 1; y < rect->ymax; ++y)
        std::memcpy(row + (y - rect->ymin) * canvas->stride + rect->xmin * 4, p, size_t(n) * 4);
}

// Fast bitmap members: nearest sampling written straight into a canvas row. Table entries
// and 16-bit pixels are opaque; 32-bit pixels keep their alpha.
template <int Format, int Layout>
void blitFast(const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x)
{
    HNColor2 buf[256];
    while (count > 0) {
        // Work goes in pieces that fit buf: a count of 600 runs as 256, 256 and 88. x carries on
        // across pieces, while position is only handed to the sampler, so any advance of it
        // happens there.
        const int32_t n = count > 256 ? 256 : count;
        if (Layout == 1)
            HNBlitter_blit1B(b, position, n, buf);
        else if (Layout == 2)
            HNBlitter_blit2B(b, position, n, buf);
        else
            HNBlitter_blit4B(b, position, n, buf);
        for (int32_t i = 0; i < n; ++i, ++x) {
            const HNColor2& c = buf[i];
            // The sampled alpha counts only for layout 4. Pixels are overwritten, not blended.
            const uint32_t a = Layout == 4 ? (c.alpha & 0xFFu) : 255u;
            if (Format == 0)
                zjx::store_le16(row + x * 2, pack565(c));
            else if (Format == 1)
                zjx::store_le32(row + x * 4, word32<true>(c.red, c.green, c.blue, a));
            else
                zjx::store_le32(row + x * 4, word32<false>(c.red, c.green, c.blue, a));
        }
        count -= n;
    }
}

} // namespace

// ---- R5G6B5: pairs of pixels as 32-bit words ----

uint32_t HNColor2_makeSolidPattern_R5G6B5(const HNColor2* colour)
{
    uint32_t px = pack565(*colour);
    return px | px << 16;
}

void HNFillStyle_drawLineSolid_R5G6B5(HNFillStyle* style, int32_t x0, int32_t x1)
{
    // The pattern holds the pixel twice; the cast keeps one copy and fill565 doubles it again.
    fill565(style->raster->rowPtr + x0 * 2, x1 - x0, uint16_t(style->pattern));
}

void HNRaster_getBackground_R5G6B5(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    const uint8_t* p = raster->rowPtr + x0 * 2;
    for (int32_t x = x0; x < x1; ++x, p += 2) {
        // The shifts and masks keep the indexes within 0 to 31 and 0 to 63. For 0xF81F they are
        // 31, 0 and 31. Alpha is always 255, so no premultiplying is needed.
        uint32_t v = zjx::load_le16(p);
        *buffer++ = HNColor2{HN_PIXEL_5_TO_8_MAP[v >> 11], HN_PIXEL_6_TO_8_MAP[(v >> 5) & 0x3F],
            HN_PIXEL_5_TO_8_MAP[v & 0x1F], 255};
    }
}

void HNRaster_drawLineBuf_R5G6B5(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    uint8_t* p = raster->rowPtr + x0 * 2;
    int32_t n = x1 - x0;
    if (n == 1) {
        zjx::store_le16(p, pack565(buffer[0]));
        return;
    }
    // As in fill565, one pixel brings p to a word boundary, and n must be at least 1.
    if (reinterpret_cast<uintptr_t>(p) & 3) {
        zjx::store_le16(p, pack565(*buffer++));
        p += 2;
        --n;
    }
    // The word is stored low byte first, so the left pixel must be in the low half.
    for (; n >= 2; n -= 2, p += 4, buffer += 2)
        zjx::store_le32(p, pack565(buffer[0]) | uint32_t(pack565(buffer[1])) << 16);
    if (n)
        zjx::store_le16(p, pack565(*buffer));
}

void HNRaster_drawPixel_R5G6B5(HNRaster* raster, int32_t x, const HNColor2* colour)
{
    uint8_t* p = raster->rowPtr + x * 2;
    if (colour->alpha == 255) {
        zjx::store_le16(p, pack565(*colour));
        return;
    }
    HNColor2 d;
    // Reads a one-pixel span so that the blend sees the same expanded channels as a whole line
    // would.
    HNRaster_getBackground_R5G6B5(raster, x, x + 1, &d);
    zjx::store_le16(p, pack565(HNColor2_blend(*colour, d)));
}

void HNCanvas_fillRect_R5G6B5(HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t)
{
    uint8_t* row = static_cast<uint8_t*>(canvas->pixels) + rect->ymin * canvas->stride;
    int32_t n = rect->xmax - rect->xmin;
    // This format stores no alpha, so the colour's alpha and the unnamed flag have no effect.
    fill565(row + rect->xmin * 2, n, HN_packRGB565(colour->red, colour->green, colour->blue));
    for (int32_t y = rect->ymin + 1; y < rect->ymax; ++y)
        std::memcpy(row + (y - rect->ymin) * canvas->stride + rect->xmin * 2, row + rect->xmin * 2,
            size_t(n) * 2);
}

// ---- Named entries of the 32-bit formats ----

uint32_t HNColor2_makeSolidPattern_A8R8G8B8(const HNColor2* colour)
{
    // The templates are local to this namespace; these wrappers give each format functions with
    // external names for its table.
    return makeSolidPattern32<true>(colour);
}
uint32_t HNColor2_makeSolidPattern_R8G8B8A8BE(const HNColor2* colour)
{
    // Red goes in the lowest byte, so the bytes in memory run red, green, blue, alpha.
    return makeSolidPattern32<false>(colour);
}
void HNFillStyle_drawLineSolid_A8R8G8B8(HNFillStyle* style, int32_t x0, int32_t x1)
{
    drawLineSolid32(style, x0, x1);
}
void HNFillStyle_drawLineSolid_R8G8B8A8BE(HNFillStyle* style, int32_t x0, int32_t x1)
{
    drawLineSolid32(style, x0, x1);
}
void HNRaster_getBackground_A8R8G8B8(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    getBackground32<true>(raster, x0, x1, buffer);
}
void HNRaster_getBackground_R8G8B8A8BE(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    getBackground32<false>(raster, x0, x1, buffer);
}
void HNRaster_drawLineBuf_A8R8G8B8(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    drawLineBuf32<true>(raster, x0, x1, buffer);
}
void HNRaster_drawLineBuf_R8G8B8A8BE(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer)
{
    drawLineBuf32<false>(raster, x0, x1, buffer);
}
void HNRaster_drawPixel_A8R8G8B8(HNRaster* raster, int32_t x, const HNColor2* colour)
{
    drawPixel32<true>(raster, x, colour);
}
void HNRaster_drawPixel_R8G8B8A8BE(HNRaster* raster, int32_t x, const HNColor2* colour)
{
    drawPixel32<false>(raster, x, colour);
}
void HNCanvas_fillRect_A8R8G8B8(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag)
{
    fillRect32<true>(canvas, rect, colour, flag);
}
void HNCanvas_fillRect_R8G8B8A8BE(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag)
{
    fillRect32<false>(canvas, rect, colour, flag);
}

// ---- Fast bitmap members, one per canvas format and source layout ----

#define HN_BLIT_FAST(layout, format, code)                                                         \
    void HNBlitter_blit##layout##BFast_##format(                                                   \
        const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x)             \
    {                                                                                              \
        blitFast<code, layout>(b, position, count, row, x);                                        \
    }
// The last argument selects the writer in blitFast: 0 for 16-bit pixels, 1 for red high, 2 for red
// low.
HN_BLIT_FAST(1, R5G6B5, 0)
HN_BLIT_FAST(2, R5G6B5, 0)
HN_BLIT_FAST(4, R5G6B5, 0)
HN_BLIT_FAST(1, A8R8G8B8, 1)
HN_BLIT_FAST(2, A8R8G8B8, 1)
HN_BLIT_FAST(4, A8R8G8B8, 1)
HN_BLIT_FAST(1, R8G8B8A8BE, 2)
HN_BLIT_FAST(2, R8G8B8A8BE, 2)
HN_BLIT_FAST(4, R8G8B8A8BE, 2)
#undef HN_BLIT_FAST

const HNRasterOps HNRasterOps_R5G6B5 = {2, HNCanvas_fillRect_R5G6B5, HNBlitter_blit1BFast_R5G6B5,
    HNBlitter_blit2BFast_R5G6B5, HNBlitter_blit4BFast_R5G6B5, HNColor2_makeSolidPattern_R5G6B5,
    HNFillStyle_drawLineSolid_R5G6B5, HNRaster_getBackground_R5G6B5, HNRaster_drawLineBuf_R5G6B5,
    HNRaster_drawPixel_R5G6B5};
// Entries are matched by position. The three blit functions share one signature, as do
// getBackground and drawLineBuf, so swapping them would compile without complaint.
const HNRasterOps HNRasterOps_A8R8G8B8 = {4, HNCanvas_fillRect_A8R8G8B8,
    HNBlitter_blit1BFast_A8R8G8B8, HNBlitter_blit2BFast_A8R8G8B8, HNBlitter_blit4BFast_A8R8G8B8,
    HNColor2_makeSolidPattern_A8R8G8B8, HNFillStyle_drawLineSolid_A8R8G8B8,
    HNRaster_getBackground_A8R8G8B8, HNRaster_drawLineBuf_A8R8G8B8, HNRaster_drawPixel_A8R8G8B8};
// All entries must belong to one format: a pattern made with the other channel order would be
// stored unchanged, with red and blue exchanged.
const HNRasterOps HNRasterOps_R8G8B8A8BE = {4, HNCanvas_fillRect_R8G8B8A8BE,
    HNBlitter_blit1BFast_R8G8B8A8BE, HNBlitter_blit2BFast_R8G8B8A8BE,
    HNBlitter_blit4BFast_R8G8B8A8BE, HNColor2_makeSolidPattern_R8G8B8A8BE,
    HNFillStyle_drawLineSolid_R8G8B8A8BE, HNRaster_getBackground_R8G8B8A8BE,
    HNRaster_drawLineBuf_R8G8B8A8BE, HNRaster_drawPixel_R8G8B8A8BE};
