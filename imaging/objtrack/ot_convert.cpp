// Conversions of the object tracker: the search window of a frame into the BGR24 working crop,
// at full resolution when a region is taken over and at the reduced scale, colour-boosted, on
// every tracked frame; and the texture images of the crop.
#include <cstring>

#include "ot_records.h"

namespace {

// Chroma remap of the planar conversions: an S-curve about 128.
// clang-format off
const MByte kUVEnhance[256] = {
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

inline MLong clip8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Bgr {
    MLong b, g, r;
};

// BT.601 full range in Q14; yq is Y x 16384 (or a pair's (Y0 + Y1) << 13).
Bgr yuvToBgr(MLong yq, MLong u, MLong v)
{
    yq += 8192;
    u -= 128;
    v -= 128;
    return {clip8((yq + 29049 * u) >> 14), clip8((yq - 5636 * u - 11698 * v) >> 14),
        clip8((yq + 22987 * v) >> 14)};
}

Bgr boost(const ObjectTracker* t, Bgr c)
{
    const MLong g = t->boostGain;
    const MLong r1 = c.g + (((g - c.r) * (c.r - c.g)) >> 8);
    const MLong b1 = c.g + (((g - c.b) * (c.b - c.g)) >> 8);
    MLong mx = c.g;
    if (r1 > mx)
        mx = r1;
    if (b1 > mx)
        mx = b1;
    const MLong f = t->boostCeiling + 256 - mx;
    return {clip8((b1 * f) >> 8), clip8((c.g * f) >> 8), clip8((r1 * f) >> 8)};
}

void put(MByte* p, Bgr c)
{
    p[0] = static_cast<MByte>(c.b);
    p[1] = static_cast<MByte>(c.g);
    p[2] = static_cast<MByte>(c.r);
}

MLong round4(MLong v) { return (v + 3) & ~3; }

const MByte* firstPlane(const OFFSCREEN* image)
{
    return static_cast<const MByte*>(image->pixelArray.chunky.pPixel);
}

MLong minL(MLong a, MLong b) { return a < b ? a : b; }

// Frame geometry of the YUV layouts, derived from the width.
struct Layout {
    const MByte* luma;
    const MByte* first;  // U plane, or the interleaved plane
    const MByte* second; // V plane
    MLong lumaPitch, chromaPitch, packedPitch;
};

Layout layoutOf(const OFFSCREEN* image)
{
    const MLong W = image->i32Width, H = image->i32Height;
    Layout l{};
    l.luma = firstPlane(image);
    l.lumaPitch = round4(W);
    l.packedPitch = round4(2 * W);
    l.chromaPitch = round4((W + 1) >> 1);
    switch (image->u32PixelArrayFormat) {
    case OT_YVU420_SEMI:
        l.first = l.luma + l.lumaPitch * H;
        l.chromaPitch = l.lumaPitch;
        break;
    case OT_YUV422_PLANAR:
        l.first = l.luma + l.lumaPitch * H;
        l.second = l.first + l.chromaPitch * H;
        break;
    case OT_YUV420_PLANAR:
        l.first = l.luma + l.lumaPitch * H;
        l.second = l.first + l.chromaPitch * (H / 2);
        break;
    default:
        break;
    }
    return l;
}

// Colour of frame pixel (x, y); pairLuma averages the luma of the pixel pair holding x (the
// reduced conversions), planar chroma goes through the enhancement table.
Bgr pixelAt(const OFFSCREEN* image, const Layout& l, MLong x, MLong y, bool pairLuma)
{
    const MLong fmt = image->u32PixelArrayFormat;
    switch (fmt) {
    case OT_BGR24:
    case OT_BGR32: {
        const MLong bpp = fmt == OT_BGR24 ? 3 : 4;
        const MByte* p = firstPlane(image) + y * image->pixelArray.chunky.lLineBytes + bpp * x;
        return {p[0], p[1], p[2]};
    }
    case OT_YUYV:
    case OT_UYVY: {
        const MByte* m = l.luma + y * l.packedPitch + 4 * (x >> 1);
        const bool uyvy = fmt == OT_UYVY;
        const MLong y0 = uyvy ? m[1] : m[0], y1 = uyvy ? m[3] : m[2];
        const MLong u = uyvy ? m[0] : m[1], v = uyvy ? m[2] : m[3];
        const MLong yq = pairLuma ? (y0 + y1) << 13 : ((x & 1) ? y1 : y0) << 14;
        return yuvToBgr(yq, u, v);
    }
    case OT_YVU420_SEMI: {
        const MByte* row = l.luma + y * l.lumaPitch;
        const MLong yq = pairLuma ? (row[x & ~1] + row[x | 1]) << 13 : row[x] << 14;
        const MByte* c = l.first + (y >> 1) * l.chromaPitch + 2 * (x >> 1);
        return yuvToBgr(yq, c[1], c[0]);
    }
    default: {
        const MByte* row = l.luma + y * l.lumaPitch;
        const MLong cy = fmt == OT_YUV422_PLANAR ? y : y >> 1;
        const MLong off = cy * l.chromaPitch + (x >> 1);
        return yuvToBgr(row[x] << 14, kUVEnhance[l.first[off]], kUVEnhance[l.second[off]]);
    }
    }
}

bool converts(MLong fmt)
{
    switch (fmt) {
    case OT_BGR24:
    case OT_BGR32:
    case OT_YUYV:
    case OT_UYVY:
    case OT_YVU420_SEMI:
    case OT_YUV422_PLANAR:
    case OT_YUV420_PLANAR:
        return true;
    default:
        return false;
    }
}

// A window conversion refuses a crop larger than the frame, a null pixel pointer or an odd
// record, and a format it does not convert.
MRESULT checkWindow(const ObjectTracker* t, const OFFSCREEN* image, MLong frameW, MLong frameH)
{
    if (image == nullptr || firstPlane(image) == nullptr || t->crop.format != 1)
        return MERR_INVALID_PARAM;
    if (!converts(image->u32PixelArrayFormat))
        return MERR_INVALID_PARAM;
    if (t->crop.width > frameW || t->crop.height > frameH || t->crop.width <= 0
        || t->crop.height <= 0)
        return MERR_INVALID_PARAM;
    return MOK;
}

} // namespace

const MByte* ot_LumaPlane(const OFFSCREEN* image) { return firstPlane(image); }

MRESULT ot_ExtractWindow(ObjectTracker* t, const OFFSCREEN* image)
{
    const MLong W = image->i32Width, H = image->i32Height;
    const MRESULT r = checkWindow(t, image, W, H);
    if (r != MOK)
        return r;
    const Layout l = layoutOf(image);
    const MLong fmt = image->u32PixelArrayFormat;
    for (MLong j = 0; j < t->crop.height; ++j) {
        MByte* out = t->crop.pixels + j * t->crop.lineBytes;
        MLong y = t->winTop + j;
        if (fmt == OT_YVU420_SEMI)
            y = minL(((t->winTop + 1) & ~1) + j, H - 1);
        for (MLong i = 0; i < t->crop.width; ++i) {
            MLong x = t->winLeft + i;
            if (fmt == OT_YUYV || fmt == OT_UYVY)
                x = minL(((t->winLeft >> 1) << 1) + i, W - 1);
            else if (fmt == OT_YVU420_SEMI)
                x = minL(((t->winLeft + 1) & ~1) + i, W - 1);
            put(out + 3 * i, pixelAt(image, l, x, y, false));
        }
    }
    return MOK;
}

MRESULT ot_ZoomWindow(ObjectTracker* t, const OFFSCREEN* image)
{
    const MLong W = image->i32Width, H = image->i32Height;
    const MLong rw = t->reducedWidth, rh = t->reducedHeight;
    MRESULT r = checkWindow(t, image, rw, rh);
    if (r == MOK) {
        const Layout l = layoutOf(image);
        const MLong fmt = image->u32PixelArrayFormat;
        const bool planar = fmt == OT_YUV422_PLANAR || fmt == OT_YUV420_PLANAR;
        const bool rgb = fmt == OT_BGR24 || fmt == OT_BGR32;
        if (fmt == OT_YVU420_SEMI)
            std::memset(t->channelHist, 0, sizeof t->channelHist);
        // Row and column steps of the frame per reduced pixel.
        const int64_t ys = (int64_t{H} << 10) / rh;
        const int64_t xs = (int64_t{W} << 12) / rw; // Q12, macro-pixels per output pair
        for (MLong j = 0; j < t->crop.height; ++j) {
            MLong sy = rgb
                ? static_cast<MLong>((t->vScale * static_cast<MDWord>(j + t->winTop) + 512) >> 10)
                : static_cast<MLong>((int64_t{t->winTop} * ys + 512 + j * ys) >> 10);
            sy = minL(sy, H - 1);
            MByte* out = t->crop.pixels + j * t->crop.lineBytes;
            for (MLong i = 0; i < t->crop.width; i += 2) {
                Bgr c;
                if (rgb) {
                    auto col = [&](MLong k) {
                        return minL(
                            static_cast<MLong>(
                                (t->hScale * static_cast<MDWord>(k + t->winLeft) + 512) >> 10),
                            W - 1);
                    };
                    const Bgr a = pixelAt(image, l, col(i), sy, false);
                    const Bgr b
                        = i + 1 < t->crop.width ? pixelAt(image, l, col(i + 1), sy, false) : a;
                    c = {(a.b + b.b) >> 1, (a.g + b.g) >> 1, (a.r + b.r) >> 1};
                } else {
                    // Macro-pixel (two frame pixels) of the output pair.
                    MLong m = static_cast<MLong>(
                        ((int64_t{t->winLeft >> 1}) * xs + 512 + (i / 2) * xs) >> 12);
                    m = minL(m, (W >> 1) - 1);
                    c = pixelAt(image, l, 2 * m, sy, !planar);
                }
                if (!planar)
                    c = boost(t, c);
                put(out + 3 * i, c);
                if (i + 1 < t->crop.width)
                    put(out + 3 * i + 3, c);
            }
        }
    }
    // The texture images follow whenever the crop fits the reduced frame.
    if (t->crop.width <= rw && t->crop.height <= rh && t->crop.width > 0 && t->crop.height > 0)
        return ComputeIntegralImg(t->crop.width, t->crop.height, &t->crop, t->bufContrast,
            t->bufMask, t->bufIntegral, rw, rh);
    return r;
}

MRESULT ComputeIntegralImg(MLong cropW, MLong cropH, const WorkingCrop* crop, MByte* contrast,
    MByte* mask, MLong* integral, MLong rw, MLong rh)
{
    const size_t n = static_cast<size_t>(rw) * rh;
    std::memset(contrast, 0, n);
    std::memset(mask, 0, n);
    std::memset(integral, 0, n * sizeof(MLong));
    auto G = [&](MLong x, MLong y) {
        return static_cast<MLong>(crop->pixels[y * crop->lineBytes + 3 * x + 1]);
    };
    auto I = [&](MLong x, MLong y) -> MLong& { return integral[y * rw + x]; };
    for (MLong y = 0; y < cropH; ++y) {
        MLong rowSum = 0;
        for (MLong x = 0; x < cropW; ++x) {
            rowSum += G(x, y);
            I(x, y) = rowSum + (y > 0 ? I(x, y - 1) : 0);
        }
    }
    auto blockSum = [&](MLong x0, MLong y0, MLong x1, MLong y1) {
        // Inclusive block through the inclusive integral.
        MLong s = I(x1, y1);
        if (x0 > 0)
            s -= I(x0 - 1, y1);
        if (y0 > 0)
            s -= I(x1, y0 - 1);
        if (x0 > 0 && y0 > 0)
            s += I(x0 - 1, y0 - 1);
        return s;
    };
    for (MLong y = 4; y <= cropH - 4; ++y)
        for (MLong x = 4; x <= cropW - 5; ++x) {
            const MLong S = blockSum(x - 3, y - 3, x + 3, y + 3);
            const MLong c = ((S - 49 * G(x, y)) * 167) >> 13;
            const MLong a = c < 0 ? -c : c;
            contrast[y * rw + x] = static_cast<MByte>(a > 255 ? 255 : a);
            mask[y * rw + x] = a > 3 ? 1 : 0;
        }
    std::memset(integral, 0, n * sizeof(MLong));
    for (MLong y = 0; y < cropH; ++y) {
        MLong rowSum = 0;
        for (MLong x = 0; x < cropW; ++x) {
            rowSum += mask[y * rw + x];
            I(x, y) = rowSum + (y > 0 ? I(x, y - 1) : 0);
        }
    }
    return MOK;
}
