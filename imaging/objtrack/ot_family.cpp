// The module's conversion family: windows of the YUV, RGB 5-6-5 and BGR layouts into BGR24 crops
// (full resolution, reduced with the tracker's colour boost, or plainly resampled), forward
// conversions into the YUV layouts, nearest-neighbour zooms and a pixel's hue, saturation and
// lightness.
#include <cstring>

#include "ot_records.h"
#include "pixmora/object_convert.h"

// Chroma remap of the planar conversions: an S-curve about 128.
// clang-format off
extern const MByte UVEnhance[256];
// The extern declaration above gives this const array external linkage, which a namespace-scope
// const would otherwise lack. Entry 128 maps to 128, so neutral chroma stays neutral. It is
// indexed directly by a chroma value, so the index must already lie in 0..255.
const MByte UVEnhance[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3,
    3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 33, 34,
    35, 37, 38, 40, 41, 43, 44, 46, 47, 49, 50, 52, 54, 55, 57, 59,
    60, 62, 64, 66, 68, 70, 71, 73, 75, 77, 79, 81, 83, 85, 87, 89,
    91, 94, 96, 98, 100, 102, 105, 107, 109, 112, 114, 116, 119, 121, 124, 126,
    128, 130, 132, 135, 137, 140, 142, 144, 147, 149, 151, 154, 156, 158, 160, 162,
    165, 167, 169, 171, 173, 175, 177, 179, 181, 183, 185, 186, 188, 190, 192, 194,
    196, 197, 199, 201, 202, 204, 206, 207, 209, 210, 212, 213, 215, 216, 218, 219,
    221, 222, 223, 225, 226, 227, 228, 230, 231, 232, 233, 234, 235, 236, 237, 238,
    240, 240, 241, 242, 243, 244, 245, 246, 247, 248, 248, 249, 250, 251, 251, 252,
    253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
// clang-format on

namespace {

inline MLong clip8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline MLong minL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong maxL(MLong a, MLong b) { return a > b ? a : b; }
// Rounds a row length up to a multiple of 4, the padding most rows here use: 3 * 5 = 15 bytes
// become 16, and 16 stays 16.
inline MLong round4(MLong v) { return (v + 3) & ~3; }
// Pulls an index into 0..n-1, so positions outside the frame repeat its edge. n must be at least
// 1; with n = 0 the result would be -1.
inline MLong clampTo(MLong v, MLong n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

struct Bgr {
    // Kept as MLong so that callers can do signed arithmetic on the channels before put() narrows
    // them to bytes.
    MLong b, g, r;
};

// BT.601 full range in Q14; yq is Y x 16384 (or a pair's (Y0 + Y1) << 13).
Bgr yuvToBgr(MLong yq, MLong u, MLong v)
{
    // Half a unit in Q14, added once here so that all three shifts below round to nearest.
    yq += 8192;
    u -= 128;
    v -= 128;
    // Y = 100, u = 128, v = 228 gives b = 100, g = 29 and r = 240. With u = v = 128 all three
    // channels equal Y. Sums can leave the byte range, hence the clipping of each one.
    return {clip8((yq + 29049 * u) >> 14), clip8((yq - 5636 * u - 11698 * v) >> 14),
        clip8((yq + 22987 * v) >> 14)};
}

// Pushes red and blue away from green, then scales all three by a common factor that depends on
// the brightest. The parameter g is the gain, not the green channel, which is c.g.
Bgr boost(Bgr c, MLong g, MLong ceiling)
{
    // The spread shrinks as the channel nears the gain. With gain 400 and b, g, r = 100, 120, 160,
    // r1 = 120 + (240 * 40 >> 8) = 157 and b1 = 120 + (300 * -20 >> 8) = 96.
    const MLong r1 = c.g + (((g - c.r) * (c.r - c.g)) >> 8);
    const MLong b1 = c.g + (((g - c.b) * (c.b - c.g)) >> 8);
    const MLong mx = maxL(c.g, maxL(r1, b1));
    // A factor of 256 leaves the colour as it is, which happens when the brightest channel equals
    // the ceiling; darker colours are lifted. Continuing the example with ceiling 255, f = 354 and
    // the result is b, g, r = 132, 165, 217.
    const MLong f = ceiling + 256 - mx;
    return {clip8((b1 * f) >> 8), clip8((c.g * f) >> 8), clip8((r1 * f) >> 8)};
}

// Narrows without clipping, so the channels must already be in 0..255.
void put(MByte* p, Bgr c)
{
    p[0] = static_cast<MByte>(c.b);
    p[1] = static_cast<MByte>(c.g);
    p[2] = static_cast<MByte>(c.r);
}

// The weights add up to 16384, so a grey pixel returns exactly its own value and white stays 255.
MLong lumaOf(MLong r, MLong g, MLong b) { return (4899 * r + 9617 * g + 1868 * b + 8192) >> 14; }
// Signed difference centred on 0; callers add the 128 offset themselves, and clip afterwards.
// redDiff() follows the same rule.
MLong blueDiff(MLong b, MLong y) { return ((b - y) * 9241 + 8192) >> 14; }
MLong redDiff(MLong r, MLong y) { return ((r - y) * 11682 + 8192) >> 14; }

// Source layouts of the window conversions.
enum Kind { K_YUYV, K_UYVY, K_SEMI_VU, K_SEMI_UV, K_PLANAR422, K_PLANAR420 };

// One frame of a layout, rows derived from the width.
struct Frame {
    Kind kind;
    // Views into the caller's buffer; Frame owns nothing, so the buffer must outlive it. For
    // packed kinds first and second stay null, and for semi-planar ones second does.
    const MByte* luma;
    const MByte* first;
    const MByte* second;
    MLong W, H, lumaPitch, chromaPitch;

    // The planes are taken to follow each other with no gap beyond the row padding, so the
    // pointers come from the pitches and the height alone. The size and pointer must have been
    // checked before construction.
    Frame(Kind k, const MByte* src, MLong w, MLong h)
        : kind(k),
          luma(src),
          first(nullptr),
          second(nullptr),
          W(w),
          H(h),
          lumaPitch(round4(w)),
          chromaPitch(round4((w + 1) >> 1))
    {
        switch (k) {
        case K_YUYV:
        case K_UYVY:
            // Rounding 2 * w up also covers the whole last group when the width is odd: w = 5
            // gives 10, padded to 12 bytes, which is three 4-byte pairs.
            lumaPitch = round4(2 * w);
            break;
        case K_SEMI_VU:
        case K_SEMI_UV:
            first = luma + lumaPitch * h;
            // Interleaved chroma has two bytes per pair, so its rows are as long as the luma rows,
            // not half as long.
            chromaPitch = lumaPitch;
            break;
        case K_PLANAR422:
            first = luma + lumaPitch * h;
            second = first + chromaPitch * h;
            break;
        case K_PLANAR420:
            first = luma + lumaPitch * h;
            // Only h / 2 chroma rows are counted per plane; UV() limits its row accordingly.
            second = first + chromaPitch * (h / 2);
            break;
        }
    }
    // Luma of pixel (x, y), both inside the frame.
    MLong Y(MLong x, MLong y) const
    {
        // A 4-byte group holds two pixels, with luma at offsets 0 and 2 for YUYV or 1 and 3 for
        // UYVY. Pixel 5 in UYVY is at byte 4 * 2 + 2 + 1 = 11 of its row.
        if (kind == K_YUYV || kind == K_UYVY)
            return luma[y * lumaPitch + 4 * (x >> 1) + 2 * (x & 1) + (kind == K_UYVY ? 1 : 0)];
        return luma[y * lumaPitch + x];
    }
    // Chroma of the pair or block holding (x, y).
    void UV(MLong x, MLong y, MLong* u, MLong* v) const
    {
        switch (kind) {
        case K_YUYV:
        case K_UYVY: {
            const MByte* m = luma + y * lumaPitch + 4 * (x >> 1);
            *u = kind == K_UYVY ? m[0] : m[1];
            *v = kind == K_UYVY ? m[2] : m[3];
            return;
        }
        case K_SEMI_VU:
        case K_SEMI_UV: {
            // With an odd height the last luma row has no chroma row of its own, so it shares the
            // previous one: for H = 5, row 4 asks for chroma row 2 and gets row 1.
            const MByte* c = first + minL(y >> 1, H / 2 - 1) * chromaPitch + 2 * (x >> 1);
            *u = kind == K_SEMI_VU ? c[1] : c[0];
            *v = kind == K_SEMI_VU ? c[0] : c[1];
            return;
        }
        case K_PLANAR422:
        case K_PLANAR420: {
            // 4:2:2 has a chroma row for each luma row; 4:2:0 shares one between two and needs the
            // same limit as the semi-planar case.
            const MLong cy = kind == K_PLANAR422 ? y : minL(y >> 1, H / 2 - 1);
            *u = first[cy * chromaPitch + (x >> 1)];
            *v = second[cy * chromaPitch + (x >> 1)];
            return;
        }
        }
    }
    // One converted pixel, with coordinates outside the frame replaced by the nearest edge pixel.
    // Callers that go through here need no clamping of their own, while direct calls to Y() and
    // UV() do.
    Bgr pixel(MLong x, MLong y, bool enhance) const
    {
        x = clampTo(x, W);
        y = clampTo(y, H);
        MLong u = 0, v = 0;
        UV(x, y, &u, &v);
        // The remap must happen on the raw bytes, before yuvToBgr() subtracts 128.
        if (enhance) {
            u = UVEnhance[u];
            v = UVEnhance[v];
        }
        return yuvToBgr(Y(x, y) << 14, u, v);
    }
};

// Compares only the window's size with the frame, not its position; an offset window is handled by
// clamping the sample coordinates. As cw > 0 and cw <= fw, it also proves fw and fh are positive,
// which the zooms rely on when they divide by rw and rh.
bool windowOk(const MByte* src, const MByte* dst, MLong fw, MLong fh, MLong cw, MLong ch)
{
    return src != nullptr && dst != nullptr && cw > 0 && ch > 0 && cw <= fw && ch <= fh;
}

// The 8192 limit bounds buffer offsets too: even 4 bytes per pixel make at most 268,435,456 bytes,
// below 2^31.
bool frameOk(MLong w, MLong h) { return w > 0 && h > 0 && w <= 8192 && h <= 8192; }

// Full-resolution window of a YUV layout; packed windows start at an even column, semi-planar
// ones at the even column and row at or after the window's corner.
MRESULT extractYuv(Kind k, const MByte* src, MByte* dst, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, bool enhance, bool hsl)
{
    if (!frameOk(W, H) || !windowOk(src, dst, W, H, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(k, src, W, H);
    const bool semi = k == K_SEMI_VU || k == K_SEMI_UV;
    // For left = 5 a semi-planar window starts at column 6 and a packed one at column 4. Starting
    // on an even column keeps output pairs aligned with the source's chroma pairs. A start moved
    // right can run past the frame, where pixel() repeats the last column.
    const MLong x0 = semi ? (left + 1) & ~1 : (left >> 1) << 1;
    const MLong y0 = semi ? (top + 1) & ~1 : top;
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i) {
            const Bgr c = f.pixel(x0 + i, y0 + j, enhance);
            MByte* out = dst + j * line + 3 * i;
            // The same 3-byte slot receives hue, saturation and lightness instead of blue, green
            // and red.
            if (hsl)
                PxlBGR2HSV(
                    static_cast<MByte>(c.b), static_cast<MByte>(c.g), static_cast<MByte>(c.r), out);
            else
                put(out, c);
        }
    return MOK;
}

// Reduced window of packed 4:2:2: one boosted colour of the mean pair luma per output pair.
MRESULT zoomPacked(Kind k, const MByte* src, MByte* dst, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong rw, MLong rh, MLong gain, MLong ceiling)
{
    // A width of at least 2 is needed because pairs are clamped to W >> 1, which must not be 0.
    if (!frameOk(W, H) || W < 2 || !windowOk(src, dst, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(k, src, W, H);
    // Source step per output row in Q10, and below it per output pair in Q12. The horizontal ratio
    // is the same for pairs as for pixels. The 64-bit type keeps the products with the offsets
    // from overflowing.
    const int64_t ys = (int64_t{H} << 10) / rh;
    const int64_t xs = (int64_t{W} << 12) / rw;
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j) {
        // Upscaling can round past the last row, hence the clamp: H = 3 and rh = 7 give a step of
        // 438, and row 6 becomes (2628 + 512) >> 10 = 3, which is cut to 2.
        const MLong sy = clampTo(static_cast<MLong>((int64_t{top} * ys + 512 + j * ys) >> 10), H);
        MByte* out = dst + j * line;
        for (MLong i = 0; i < cw; i += 2) {
            // Works in pairs, so an odd left is rounded down. With W = 640, rw = 320 and left =
            // 10, the step is 8192 and the first output pair reads source pair 10, that is pixels
            // 20 and 21; the next reads pair 12.
            const MLong m = clampTo(
                static_cast<MLong>((int64_t{left >> 1} * xs + 512 + (i / 2) * xs) >> 12), W >> 1);
            MLong u = 0, v = 0;
            f.UV(2 * m, sy, &u, &v);
            // Shifting the sum of two lumas by 13 gives their mean in Q14 without losing the half.
            const Bgr c
                = boost(yuvToBgr((f.Y(2 * m, sy) + f.Y(2 * m + 1, sy)) << 13, u, v), gain, ceiling);
            put(out + 3 * i, c);
            // With an odd window width the last pair has just one pixel inside the row.
            if (i + 1 < cw)
                put(out + 3 * i + 3, c);
        }
    }
    return MOK;
}

// Planar windows: own luma per pixel, enhanced chroma, then the level tables.
MRESULT zoomPlanar(Kind k, const MByte* src, MByte* dst, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong rw, MLong rh, const MByte* levels)
{
    if (!frameOk(W, H) || !windowOk(src, dst, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(k, src, W, H);
    const int64_t ys = (int64_t{H} << 10) / rh;
    const int64_t xs = (int64_t{W} << 11) / rw;
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j) {
        const MLong sy = static_cast<MLong>((int64_t{top} * ys + 512 + j * ys) >> 10);
        for (MLong i = 0; i < cw; ++i) {
            // No clamp is needed on sx or sy, since pixel() applies it.
            const MLong sx = static_cast<MLong>((int64_t{left} * xs + 1024 + i * xs) >> 11);
            Bgr c = f.pixel(sx, sy, true);
            // levels holds three 256-entry tables in a row, for blue, green and red, so it must
            // have 768 bytes. A null pointer leaves the colours as converted.
            if (levels != nullptr)
                c = {levels[c.b], levels[256 + c.g], levels[512 + c.r]};
            put(dst + j * line + 3 * i, c);
        }
    }
    return MOK;
}

// Nearest sample of a window at a Q-bits step, starting from a given accumulator.
struct Sampler {
    // Steps and start share one fixed-point scale, 1 << shift. The window offset is multiplied by
    // the step together with the index, so a crop samples the same source pixels as that part of
    // the full resized frame.
    int64_t xs, ys;
    int shift;
    int64_t start;
    MLong left, top;
    // May return a position outside the frame; the caller has to clamp it or pass it to
    // Frame::pixel().
    MLong x(MLong i) const { return static_cast<MLong>((start + (left + i) * xs) >> shift); }
    MLong y(MLong j) const { return static_cast<MLong>((start + (top + j) * ys) >> shift); }
};

// Starts at half a unit, so positions round to nearest. W = 640 and rw = 480 in Q10 give a step of
// 1365, and outputs 0 to 3 read columns 0, 1, 3 and 4. rw and rh must not be 0, so call windowOk()
// first.
Sampler samplerQ(MLong W, MLong H, MLong rw, MLong rh, MLong left, MLong top, int shift)
{
    return {(int64_t{W} << shift) / rw, (int64_t{H} << shift) / rh, shift,
        int64_t{1} << (shift - 1), left, top};
}

// Plainly resampled window of a semi-planar 4:2:0 frame (steps in Q11 from 512).
MRESULT zoomSemiPlain(Kind k, const MByte* src, MByte* dst, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong rw, MLong rh)
{
    if (!frameOk(W, H) || (W & 1) != 0 || !windowOk(src, dst, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(k, src, W, H);
    Sampler s = samplerQ(W, H, rw, rh, left, top, 11);
    // In Q11 this is a quarter of a pixel, so a position moves up only from a fraction of three
    // quarters. At a step of 1.5 (3072), output 1 reads column 3584 >> 11 = 1, where the default
    // start would give 2. Rows use the same start.
    s.start = 512;
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i)
            put(dst + j * line + 3 * i, f.pixel(s.x(i), s.y(j), false));
    return MOK;
}

} // namespace

extern "C" {

// The two unnamed arguments are ignored, here and in the other window functions that have them.
MRESULT EXTRACT_UYV4222BGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong)
{
    return extractYuv(K_UYVY, src, crop, W, H, cw, ch, left, top, false, false);
}

MRESULT EXTRACT_YUV4222BGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong)
{
    return extractYuv(K_YUYV, src, crop, W, H, cw, ch, left, top, false, false);
}

MRESULT EXTRACT_YVU420LPToBGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong)
{
    return extractYuv(K_SEMI_VU, src, crop, W, H, cw, ch, left, top, false, false);
}

// Reads the packed K_YUYV layout, not separate planes, and is the one extractYuv() wrapper that
// switches the chroma remap on.
MRESULT EXTRACT_YUV422Planar2BGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw,
    MLong ch, MLong left, MLong top, MLong, MLong)
{
    return extractYuv(K_YUYV, src, crop, W, H, cw, ch, left, top, true, false);
}

MRESULT EXTRACT_YUV4222HSV(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong)
{
    return extractYuv(K_YUYV, src, crop, W, H, cw, ch, left, top, false, true);
}

MRESULT PMR_UYV422CHUNKY2RGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh, MLong gain, MLong ceiling)
{
    return zoomPacked(K_UYVY, src, crop, W, H, cw, ch, left, top, rw, rh, gain, ceiling);
}

MRESULT PMR_YUV422CHUNKY2RGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh, MLong gain, MLong ceiling)
{
    return zoomPacked(K_YUYV, src, crop, W, H, cw, ch, left, top, rw, rh, gain, ceiling);
}

// Works in 2 x 2 output blocks: chroma is read once, at the block's first row, while each row uses
// the mean luma of its own source pair. A block therefore holds up to two colours, one per row.
MRESULT Zoom_YVU420LPToBGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh, MLong gain, MLong ceiling,
    MLong* histogram)
{
    if (!frameOk(W, H) || W < 2 || H < 2 || !windowOk(src, crop, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    // A non-null histogram must have room for 768 MLong entries. A rejected call returns earlier
    // and leaves it untouched.
    if (histogram != nullptr)
        std::memset(histogram, 0, 768 * sizeof(MLong));
    const Frame f(K_SEMI_VU, src, W, H);
    const int64_t ys = (int64_t{H} << 10) / rh;
    const int64_t xs = (int64_t{W} << 11) / rw;
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; j += 2) {
        MLong rows[2];
        for (MLong k = 0; k < 2; ++k)
            rows[k]
                = clampTo(static_cast<MLong>((int64_t{top} * ys + 512 + (j + k) * ys) >> 10), H);
        for (MLong i = 0; i < cw; i += 2) {
            const MLong m = clampTo(
                static_cast<MLong>((int64_t{left >> 1} * xs + 1024 + (i / 2) * xs) >> 11), W >> 1);
            MLong u = 0, v = 0;
            f.UV(2 * m, rows[0], &u, &v);
            // The extra test on ch stops the last block of an odd-height window from writing a row
            // beyond the crop.
            for (MLong k = 0; k < 2 && j + k < ch; ++k) {
                const MLong yq = (f.Y(2 * m, rows[k]) + f.Y(2 * m + 1, rows[k])) << 13;
                const Bgr c = boost(yuvToBgr(yq, u, v), gain, ceiling);
                MByte* out = crop + (j + k) * line + 3 * i;
                put(out, c);
                if (i + 1 < cw)
                    put(out + 3, c);
            }
        }
    }
    return MOK;
}

MRESULT PMR_YUV422PLANAR2RGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh, const MByte* levels)
{
    return zoomPlanar(K_PLANAR422, src, crop, W, H, cw, ch, left, top, rw, rh, levels);
}

MRESULT Zoom_YVU420PlanarToBGR(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh, const MByte* levels)
{
    return zoomPlanar(K_PLANAR420, src, crop, W, H, cw, ch, left, top, rw, rh, levels);
}

// Takes 4-byte pixels, blue first, and raises their colour by going to luma and chroma, remapping
// the chroma with UVEnhance and converting back. A grey pixel has chroma 128 and comes out
// unchanged.
MRESULT ZoomBGR322(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch, MLong left,
    MLong top, MLong, MLong, MLong rw, MLong rh)
{
    if (!frameOk(W, H) || !windowOk(src, crop, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Sampler s = samplerQ(W, H, rw, rh, left, top, 10);
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i) {
            // Source rows are 4 * W bytes and need no padding; the fourth byte of a pixel is not
            // read.
            const MByte* p = src + clampTo(s.y(j), H) * 4 * W + 4 * clampTo(s.x(i), W);
            const MLong y = lumaOf(p[2], p[1], p[0]);
            const MLong u = UVEnhance[clip8(blueDiff(p[0], y) + 128)];
            // Clipping must precede the table lookup: pure red has luma 76 and a difference of
            // 128, so the index would be 256, one past the table.
            const MLong v = UVEnhance[clip8(redDiff(p[2], y) + 128)];
            put(crop + j * line + 3 * i, yuvToBgr(y << 14, u, v));
        }
    return MOK;
}

MRESULT PMR_UYV4222RGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh)
{
    if (!frameOk(W, H) || !windowOk(src, crop, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(K_UYVY, src, W, H);
    const Sampler s = samplerQ(W, H, rw, rh, left, top, 10);
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i) {
            const MLong x = clampTo(s.x(i), W), y = clampTo(s.y(j), H);
            MLong u = 0, v = 0;
            f.UV(x, y, &u, &v);
            const MLong Y = f.Y(x, y);
            // Uses decimal coefficients instead of yuvToBgr(); 179456 is 1402 * 128 and 226816 is
            // 1772 * 128, which removes the chroma offset. The division truncates towards zero.
            const MLong r = clip8(Y + (1402 * v - 179456) / 1000);
            const MLong b = clip8(Y + (1772 * u - 226816) / 1000);
            // Green is solved from the luma equation using the red and blue already clipped, so it
            // has to come last. Y = 100, u = 128, v = 228 gives r = 240, b = 100 and g = 16840 /
            // 587 = 28, where yuvToBgr() gives 29.
            const MLong g = clip8((1000 * Y - 299 * r - 114 * b) / 587);
            put(crop + j * line + 3 * i, {b, g, r});
        }
    return MOK;
}

MRESULT PMR_YVU420LPToRGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh)
{
    return zoomSemiPlain(K_SEMI_VU, src, crop, W, H, cw, ch, left, top, rw, rh);
}

MRESULT PMR_YUV420LPToRGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh)
{
    return zoomSemiPlain(K_SEMI_UV, src, crop, W, H, cw, ch, left, top, rw, rh);
}

MRESULT PMR_YCbCr422PlanarToRGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh)
{
    if (!frameOk(W, H) || !windowOk(src, crop, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Frame f(K_PLANAR422, src, W, H);
    const Sampler s = samplerQ(W, H, rw, rh, left, top, 10);
    const MLong line = ot_CropLineBytes(cw);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i) {
            const Bgr c = f.pixel(s.x(i), s.y(j), false);
            // Red and blue are swapped on purpose of the output order: put() writes the first
            // field to byte 0, so this crop has red first, unlike the other window conversions.
            put(crop + j * line + 3 * i, {c.r, c.g, c.b});
        }
    return MOK;
}

MRESULT PMR_RGB5652RGB(const MByte* src, MByte* crop, MLong W, MLong H, MLong cw, MLong ch,
    MLong left, MLong top, MLong, MLong, MLong rw, MLong rh)
{
    if (!frameOk(W, H) || !windowOk(src, crop, rw, rh, cw, ch))
        return MERR_INVALID_PARAM;
    const Sampler s = samplerQ(W, H, rw, rh, left, top, 10);
    const MLong line = ot_CropLineBytes(cw), pitch = round4(2 * W);
    for (MLong j = 0; j < ch; ++j)
        for (MLong i = 0; i < cw; ++i) {
            const MByte* p = src + clampTo(s.y(j), H) * pitch + 2 * clampTo(s.x(i), W);
            const MLong lo = p[0], hi = p[1];
            // Pixels are read low byte first, with blue in the low five bits. Bytes E0 07 give b =
            // 0, g = 0xFC, r = 0. The masks drop the bits of neighbouring channels, and the low
            // bits stay 0, so full white becomes 248, 252, 248.
            put(crop + j * line + 3 * i,
                {(lo << 3) & 0xF8, ((hi << 5) | (lo >> 3)) & 0xFC, hi & 0xF8});
        }
    return MOK;
}

} // extern "C"

namespace {

// The caller chooses the output row length: two of the entry points below pass padded rows, and
// YUV420LPToRGB1 passes tight rows of 3 * W bytes.
MRESULT wholeSemi(Kind k, const MByte* src, MByte* dst, MLong W, MLong H, MLong line)
{
    if (src == nullptr || dst == nullptr || !frameOk(W, H))
        return MERR_INVALID_PARAM;
    const Frame f(k, src, W, H);
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
            put(dst + y * line + 3 * x, f.pixel(x, y, false));
    return MOK;
}

// Forward conversion: luma per pixel and the chroma of each pair (rows 1) or 2 x 2 block
// (rows 2), a last odd column or row taken twice.
struct Forward {
    const MByte* src;
    MLong W, H, pitch;
    MLong Y(MLong x, MLong y) const
    {
        const MByte* p = src + y * pitch + 3 * x;
        return lumaOf(p[2], p[1], p[0]);
    }
    // Averages the signed colour differences, not the pixels. x and y must be the top left of the
    // pair or block; the limits on xx and yy make a missing column or row count the last one
    // twice.
    void UV(MLong x, MLong y, MLong rows, MLong* u, MLong* v) const
    {
        MLong su = 0, sv = 0;
        for (MLong k = 0; k < rows; ++k)
            for (MLong d = 0; d < 2; ++d) {
                const MLong xx = minL(x + d, W - 1), yy = minL(y + k, H - 1);
                const MByte* p = src + yy * pitch + 3 * xx;
                const MLong l = lumaOf(p[2], p[1], p[0]);
                su += blueDiff(p[0], l);
                sv += redDiff(p[2], l);
            }
        // 256 and 512 are the 128 offset times the sample count, so offset and mean come out of
        // one shift, rounded down: a pair sum of -3 gives 253 >> 1 = 126, and a block sum of 10
        // gives 522 >> 2 = 130.
        if (rows == 1) {
            *u = clip8((su + 256) >> 1);
            *v = clip8((sv + 256) >> 1);
        } else {
            *u = clip8((su + 512) >> 2);
            *v = clip8((sv + 512) >> 2);
        }
    }
};

enum Out { O_UYVY, O_YUYV, O_422LP, O_422P, O_YVU420LP, O_YUV420LP, O_YVU420P };

// Writes the complete frame, luma first and chroma right behind it for the non-packed layouts. dst
// must have room for the padded rows: W = 5, H = 5 in a 4:2:0 layout takes 8 * 5 luma bytes and 24
// chroma bytes, 64 in all.
MRESULT forward(Out o, const MByte* src, MByte* dst, MLong W, MLong H)
{
    if (src == nullptr || dst == nullptr || !frameOk(W, H))
        return MERR_INVALID_PARAM;
    const Forward f{src, W, H, round4(3 * W)};
    const MLong pairs = (W + 1) >> 1;
    const MLong lumaPitch = round4(W), chromaPitch = round4(pairs);
    if (o == O_UYVY || o == O_YUYV) {
        const MLong pitch = round4(4 * pairs);
        for (MLong y = 0; y < H; ++y)
            for (MLong k = 0; k < pairs; ++k) {
                MLong u = 0, v = 0;
                f.UV(2 * k, y, 1, &u, &v);
                // For an odd width the last pair repeats the final pixel's luma, so each 4-byte
                // group is filled completely.
                const MLong y0 = f.Y(2 * k, y), y1 = f.Y(minL(2 * k + 1, W - 1), y);
                MByte* m = dst + y * pitch + 4 * k;
                const MLong q[4] = {o == O_UYVY ? u : y0, o == O_UYVY ? y0 : u,
                    o == O_UYVY ? v : y1, o == O_UYVY ? y1 : v};
                for (int n = 0; n < 4; ++n)
                    m[n] = static_cast<MByte>(q[n]);
            }
        return MOK;
    }
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
            dst[y * lumaPitch + x] = static_cast<MByte>(f.Y(x, y));
    MByte* c = dst + lumaPitch * H;
    const bool is420 = o == O_YVU420LP || o == O_YUV420LP || o == O_YVU420P;
    // An odd height is rounded up, so the last row gets chroma of its own.
    const MLong rows = is420 ? (H + 1) >> 1 : H;
    const MLong interPitch = round4(2 * pairs);
    for (MLong r = 0; r < rows; ++r)
        for (MLong k = 0; k < pairs; ++k) {
            MLong u = 0, v = 0;
            f.UV(2 * k, is420 ? 2 * r : r, is420 ? 2 : 1, &u, &v);
            switch (o) {
            case O_422LP:
            case O_YUV420LP:
                c[r * interPitch + 2 * k] = static_cast<MByte>(u);
                c[r * interPitch + 2 * k + 1] = static_cast<MByte>(v);
                break;
            case O_YVU420LP:
                c[r * interPitch + 2 * k] = static_cast<MByte>(v);
                c[r * interPitch + 2 * k + 1] = static_cast<MByte>(u);
                break;
            case O_422P:
                c[r * chromaPitch + k] = static_cast<MByte>(u);
                // The second plane starts right after the rows of the first, hence the row index
                // rows + r.
                c[(rows + r) * chromaPitch + k] = static_cast<MByte>(v);
                break;
            default: // Y, V, U planes
                c[r * chromaPitch + k] = static_cast<MByte>(v);
                c[(rows + r) * chromaPitch + k] = static_cast<MByte>(u);
                break;
            }
        }
    return MOK;
}

// Requires positive sizes on both sides, which the zooms need before dividing by dw and dh.
bool zoomOk(const MByte* src, MLong sw, MLong sh, const MByte* dst, MLong dw, MLong dh)
{
    return src != nullptr && dst != nullptr && frameOk(sw, sh) && frameOk(dw, dh);
}

// Reciprocals of 1..255 in Q16 (entry 0 unused): the hue's sextant divisions.
struct ByteDivTable {
    MDWord v[256];
    ByteDivTable()
    {
        v[0] = 0;
        // Rounded to nearest: d = 3 gives 65537 / 3 = 21845. Multiplying by an entry and shifting
        // by 16 then replaces a division by d.
        for (MDWord d = 1; d < 256; ++d)
            v[d] = (65536u + d / 2) / d;
    }
};

// Filled during static initialisation, so PxlBGR2HSV() must not be called from the static
// initialiser of another source file, which may run first.
const ByteDivTable g_ByteDivTab;

} // namespace

extern "C" {

MRESULT YVU420LPToBGR(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return wholeSemi(K_SEMI_VU, src, dst, W, H, round4(3 * W));
}

MRESULT YUV420LPToRGB(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return wholeSemi(K_SEMI_UV, src, dst, W, H, round4(3 * W));
}

MRESULT YUV420LPToRGB1(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return wholeSemi(K_SEMI_UV, src, dst, W, H, 3 * W);
}

MRESULT BGRToUYVY(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_UYVY, src, dst, W, H);
}
MRESULT BGRToYUYV(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_YUYV, src, dst, W, H);
}
MRESULT BGRToYCbCr422LP(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_422LP, src, dst, W, H);
}
MRESULT BGRToYCbCr422Planar(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_422P, src, dst, W, H);
}
MRESULT BGRToYVU420LP(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_YVU420LP, src, dst, W, H);
}
MRESULT BGRToYUV420LP(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_YUV420LP, src, dst, W, H);
}
MRESULT BGRToYVU420Planar(const MByte* src, MByte* dst, MLong W, MLong H)
{
    return forward(O_YVU420P, src, dst, W, H);
}

// Copies whole 4-byte pairs, so luma and chroma stay together and the byte order within a pair
// does not matter. Both widths must be even. Going from 8 to 4 pixels keeps source pairs 0 and 2.
MRESULT ZoomYUV422CHUNKY(const MByte* src, MLong sw, MLong sh, MByte* dst, MLong dw, MLong dh)
{
    if (!zoomOk(src, sw, sh, dst, dw, dh) || (sw & 1) != 0 || (dw & 1) != 0)
        return MERR_INVALID_PARAM;
    const MLong sp = round4(2 * sw), dp = round4(2 * dw);
    for (MLong j = 0; j < dh; ++j) {
        const MLong sy = static_cast<MLong>(int64_t{j} * sh / dh);
        for (MLong k = 0; k < dw / 2; ++k) {
            const MLong sk = static_cast<MLong>(int64_t{k} * (sw / 2) / (dw / 2));
            std::memcpy(dst + j * dp + 4 * k, src + sy * sp + 4 * sk, 4);
        }
    }
    return MOK;
}

// Picks luma per pixel, which is finer than copying pairs but ties it to luma in the even bytes.
// Going from 8 to 4 pixels takes luma from columns 0, 2, 4 and 6.
MRESULT ZoomYUV422CHUNKY1(const MByte* src, MLong sw, MLong sh, MByte* dst, MLong dw, MLong dh)
{
    if (!zoomOk(src, sw, sh, dst, dw, dh) || (sw & 1) != 0 || (dw & 1) != 0)
        return MERR_INVALID_PARAM;
    const MLong sp = round4(2 * sw), dp = round4(2 * dw);
    for (MLong j = 0; j < dh; ++j) {
        const MLong sy = static_cast<MLong>(int64_t{j} * sh / dh);
        for (MLong x = 0; x < dw; ++x) {
            const MLong sx = static_cast<MLong>(int64_t{x} * sw / dw);
            dst[j * dp + 2 * x] = src[sy * sp + 2 * sx];
            // Chroma is written once per output pair, from the source pair holding its first
            // pixel. Offset 3 belongs to the next pixel, which exists because dw is even.
            if ((x & 1) == 0) {
                dst[j * dp + 2 * x + 1] = src[sy * sp + 4 * (sx >> 1) + 1];
                dst[j * dp + 2 * x + 3] = src[sy * sp + 4 * (sx >> 1) + 3];
            }
        }
    }
    return MOK;
}

MRESULT ZoomBGR24(const MByte* src, MLong sw, MLong sh, MByte* dst, MLong dw, MLong dh)
{
    if (!zoomOk(src, sw, sh, dst, dw, dh))
        return MERR_INVALID_PARAM;
    const MLong sp = round4(3 * sw), dp = round4(3 * dw);
    for (MLong j = 0; j < dh; ++j) {
        const MLong sy = static_cast<MLong>(int64_t{j} * sh / dh);
        for (MLong x = 0; x < dw; ++x) {
            // Rounds down with no half-step: widening 4 columns to 6 reads 0, 0, 1, 2, 2, 3. The
            // result stays below sw, so no clamp is needed.
            const MLong sx = static_cast<MLong>(int64_t{x} * sw / dw);
            std::memcpy(dst + j * dp + 3 * x, src + sy * sp + 3 * sx, 3);
        }
    }
    return MOK;
}

void GetZoomScale1(MLong halfW, MLong halfH, MLong frameW, MLong frameH, MDWord* sx, MDWord* sy)
{
    auto scale = [](MLong half, MLong frame, MLong base) -> MDWord {
        if (frame <= 0)
            return 1024;
        const MLong q = half * base / frame;
        // Results start at 1024 and grow by 32 per step; q = 31 would give 1024 by either branch,
        // so there is no jump. A half of 100 in a 640-wide frame gives 101 * 32 = 3232.
        const MLong s = q > 31 ? (q + 1) << 5 : 1024;
        // The cap can also go below 1024: a frame of 100 limits the result to 800. For a 640-wide
        // frame it is 5120.
        return static_cast<MDWord>(minL(s, 8 * frame));
    };
    if (sx != nullptr)
        *sx = scale(halfW, frameW, 640);
    if (sy != nullptr)
        *sy = scale(halfH, frameH, 480);
}

// Source rows are padded to 4 bytes and output rows are tight, which is the layout ZoomBGR322()
// reads.
MRESULT BGR24ToBGR32(const MByte* src, MByte* dst, MLong W, MLong H)
{
    if (src == nullptr || dst == nullptr || !frameOk(W, H))
        return MERR_INVALID_PARAM;
    const MLong sp = round4(3 * W);
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
            const MByte* p = src + y * sp + 3 * x;
            MByte* q = dst + (y * W + x) * 4;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = 0;
        }
    return MOK;
}

// Hue runs over 252 steps, 42 for each of six sextants; saturation and lightness use 0..255. For
// r, g, b = 200, 100, 50 the result is hue 14, saturation 153, lightness 125.
void PxlBGR2HSV(MByte b, MByte g, MByte r, MByte* hsl)
{
    const MLong mx = maxL(r, maxL(g, b)), mn = minL(r, minL(g, b));
    const MLong diff = mx - mn, sum = mx + mn;
    MLong h = 0, s = 0;
    // Greys keep hue and saturation 0. Skipping them also avoids the unused entry 0 of the table
    // and, for black and white, a zero divisor below.
    if (diff > 0) {
        // Position inside the sextant in Q16, rounded to the nearest of its 42 steps.
        MLong base = 0, num = 0;
        // On a tie red wins over green and green over blue, so the order of these tests decides
        // the sextant.
        if (mx == r) {
            num = g - b;
        } else if (mx == g) {
            base = 84;
            num = b - r;
        } else {
            base = 168;
            num = r - g;
        }
        // The cast keeps the product signed, as num is negative on one side of each primary.
        const MLong t = 42 * num * static_cast<MLong>(g_ByteDivTab.v[diff]);
        // Rounds the magnitude and restores the sign, so offsets on both sides of a primary are
        // treated alike; shifting a negative value directly would round it down.
        h = base + (t >= 0 ? (t + 32768) >> 16 : -((-t + 32768) >> 16));
        // Only the red case can go negative, when blue exceeds green: -10 becomes 242.
        if (h < 0)
            h += 252;
        if (h >= 252)
            h -= 252;
        // The largest spread possible at this lightness. It cannot be 0 here, because diff > 0
        // keeps sum strictly between 0 and 510.
        const MLong den = sum <= 255 ? sum : 510 - sum;
        s = clip8((diff * 255 + den / 2) / den);
    }
    hsl[0] = static_cast<MByte>(h);
    hsl[1] = static_cast<MByte>(s);
    hsl[2] = static_cast<MByte>((sum + 1) >> 1);
}

void Correct_Endian_BMPHeader(MPVoid) { }

} // extern "C"
