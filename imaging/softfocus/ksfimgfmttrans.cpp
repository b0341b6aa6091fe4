// Image format translation of the soft focus toolkit: BGR24 to and from every YUV layout of the
// toolkit's format codes (and BGR24 to grey) with 15-bit fixed-point BT.601 full-range factors;
// subsampled chroma is formed per group of pixels sharing it, as each layout's rule says.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"

namespace {

// Full codes are compared here because masked fields cannot tell these layouts apart: kBgr and
// kYuv444 are both packed three-component codes, and kUv420 and kVu420 differ in a single bit that
// Family() masks away.
constexpr MDWord kBgr = 0x00500013, kYuv444 = 0x00000013, kGrey = 0x10000011, kYuyv = 0x20000013,
                 kUyvy = 0x21000013, kBlocks = 0x22000013, kPlanar422 = 0x30000013,
                 kPlanar420 = 0x50000013, kUv420 = 0x51000013, kVu420 = 0x51800013;

MLong Clamp(MLong v) { return std::clamp<MLong>(v, 0, 255); }

// Luma is already a rounded byte value, while tu and tv stay unrounded, scaled by 32768 and
// centred on 0, so a group can be averaged before rounding.
struct Forward {
    MLong y, tu, tv;
};

Forward ToYuv(const MByte* bgr)
{
    const MLong b = bgr[0], g = bgr[1], r = bgr[2];
    // The weights add up to 32769, yet white still gives 255 after the rounding shift, so y needs
    // no clamp.
    const MLong e = 9798 * r + 19235 * g + 3736 * b;
    // e >> 8 is luma times 128, which keeps the chroma products within 32 bits. Pure blue (255, 0,
    // 0) has e >> 8 = 3721, so tu = (28919 * 18492) >> 7 = 4177891, and Single() turns that into
    // 255.
    return {(e + 16384) >> 15, ((128 * b - (e >> 8)) * 18492) >> 7,
        ((128 * r - (e >> 8)) * 23372) >> 7};
}

MLong Single(MLong t) { return Clamp(((t + 16384) >> 15) + 128); }

void ToBgr(MLong y, MLong u, MLong v, MByte* out)
{
    // The added 16384 is half a unit, so all three shifts below round to nearest. Clamping must
    // come before the byte cast, or out-of-range colours would wrap.
    const MLong t = 32768 * y + 16384;
    out[2] = MByte(Clamp((t + 45941 * (v - 128)) >> 15));
    out[1] = MByte(Clamp((t - 11277 * (u - 128) - 23401 * (v - 128)) >> 15));
    out[0] = MByte(Clamp((t + 58065 * (u - 128)) >> 15));
}

// Where a YUV layout keeps the luma of pixel (x, y) and the chroma of its group.
struct Layout {
    MDWord f;
    const KSF_OFFSCREEN& img;
    int gw, gh; // pixels a chroma group
    MByte* y(MLong x, MLong yy) const
    {
        const auto& c = img.pixelArray.chunky;
        const auto& p = img.pixelArray.planar;
        switch (f) {
        case kYuv444:
            return c.pPixel + size_t(yy) * c.lLineBytes + 3 * size_t(x);
        case kYuyv:
            return c.pPixel + size_t(yy) * c.lLineBytes + 2 * size_t(x);
        case kUyvy:
            return c.pPixel + size_t(yy) * c.lLineBytes + 2 * size_t(x) + 1;
        case kBlocks:
            // Eight pixels take 16 bytes: 8 luma, 4 U, 4 V. Pixel 10 has its luma at 8 + 10 = 18,
            // its U at 16 + 1 + 8 = 25 and its V at 29.
            return c.pPixel + size_t(yy) * c.lLineBytes + 8 * size_t(x / 8) + size_t(x);
        default:
            // Planar codes need the plane pointers filled in by ksfImgChunky2Plannar before a
            // Layout is used.
            return p.pPlane[0] + size_t(yy) * p.lLineBytes[0] + size_t(x);
        }
    }
    // Chroma of the group holding pixel (x, y): U and V bytes.
    MByte* u(MLong x, MLong yy) const { return chroma(x, yy, true); }
    MByte* v(MLong x, MLong yy) const { return chroma(x, yy, false); }
    MByte* chroma(MLong x, MLong yy, bool isU) const
    {
        const auto& c = img.pixelArray.chunky;
        const auto& p = img.pixelArray.planar;
        MByte* row = c.pPixel + size_t(yy) * c.lLineBytes;
        switch (f) {
        case kYuv444:
            return row + 3 * size_t(x) + (isU ? 1 : 2);
        case kYuyv:
            return row + 4 * size_t(x / 2) + (isU ? 1 : 3);
        case kUyvy:
            return row + 4 * size_t(x / 2) + (isU ? 0 : 2);
        case kBlocks:
            return row + 16 * size_t(x / 8) + size_t(x % 8) / 2 + (isU ? 8 : 12);
        case kPlanar422:
            return p.pPlane[isU ? 1 : 2] + size_t(yy) * p.lLineBytes[isU ? 1 : 2] + size_t(x / 2);
        case kPlanar420:
            return p.pPlane[isU ? 1 : 2] + size_t(yy / 2) * p.lLineBytes[isU ? 1 : 2]
                + size_t(x / 2);
        default: { // semi-planar pairs, U first or V first
            const bool uFirst = f == kUv420;
            return p.pPlane[1] + size_t(yy / 2) * p.lLineBytes[1] + 2 * size_t(x / 2)
                + ((isU == uFirst) ? 0 : 1);
        }
        }
    }
};

// Gate for Layout, whose default branches take any other code as planar or semi-planar. Grey is
// left out because it has no chroma to address.
bool IsYuv(MDWord f)
{
    return f == kYuv444 || f == kYuyv || f == kUyvy || f == kBlocks || f == kPlanar422
        || f == kPlanar420 || f == kUv420 || f == kVu420;
}

void Group(MDWord f, int* gw, int* gh)
{
    *gw = f == kYuv444 ? 1 : 2;
    *gh = (f == kPlanar420 || f == kUv420 || f == kVu420) ? 2 : 1;
}

} // namespace

MLong ksfImgFmtTrans(const KSF_OFFSCREEN* srcIn, const KSF_OFFSCREEN* dstIn)
{
    KSF_OFFSCREEN src = *srcIn, dst = *dstIn;
    (void)ksfImgChunky2Plannar(&src); // the copies get their planar views
    (void)ksfImgChunky2Plannar(&dst);
    const MDWord sf = src.u32PixelArrayFormat, df = dst.u32PixelArrayFormat;
    // Equal codes are copied whole, so odd edge columns and rows survive here, unlike in the
    // conversions below.
    if (sf == df)
        return ksfImgCpy(&src, &dst);
    // The size comes from the source alone; the destination must have room for as many pixels.
    const MLong w = src.lWidth, h = src.lHeight;
    if (sf == kBgr && df == kGrey) {
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x)
                dst.pixelArray.chunky.pPixel[size_t(y) * dst.pixelArray.chunky.lLineBytes + x]
                    = MByte(ToYuv(src.pixelArray.chunky.pPixel
                        + size_t(y) * src.pixelArray.chunky.lLineBytes + 3 * size_t(x))
                                .y);
        return 0;
    }
    const bool forward = sf == kBgr && IsYuv(df);
    // One side has to be BGR: YUV to YUV and grey to BGR are refused.
    if (!forward && !(df == kBgr && IsYuv(sf)))
        return -101;
    const MDWord yf = forward ? df : sf;
    const KSF_OFFSCREEN& yuv = forward ? dst : src;
    const KSF_OFFSCREEN& bgr = forward ? src : dst;
    int gw, gh;
    Group(yf, &gw, &gh);
    const Layout lay{yf, yuv, gw, gh};
    // Whole groups only: 8-pixel blocks convert whole blocks, the others drop an odd last
    // column (and an odd last row for 4:2:0).
    const MLong cols = yf == kBlocks ? (w / 8) * 8 : (w / gw) * gw;
    // Pixels beyond the whole groups keep what the destination held. A 13x5 image converts 12x4
    // pixels for 4:2:0 and 8x5 for the block layout.
    const MLong rows = (h / gh) * gh;
    auto px = [&](MLong x, MLong y) {
        return bgr.pixelArray.chunky.pPixel + size_t(y) * bgr.pixelArray.chunky.lLineBytes
            + 3 * size_t(x);
    };
    for (MLong gy = 0; gy < rows; gy += gh)
        for (MLong gx = 0; gx < cols; gx += gw) {
            if (!forward) {
                // One chroma pair is repeated for every pixel of its group, without interpolation.
                const MLong u = *lay.u(gx, gy), v = *lay.v(gx, gy);
                for (int dy = 0; dy < gh; ++dy)
                    for (int dx = 0; dx < gw; ++dx)
                        ToBgr(*lay.y(gx + dx, gy + dy), u, v, px(gx + dx, gy + dy));
                continue;
            }
            // su and sv add chroma already rounded to bytes, tu and tv the raw terms. The results
            // can differ: raw terms 16384 and 0 round to 129 and 128, whose rounded mean is 129,
            // while averaging them raw gives 128.
            MLong su = 0, sv = 0, tu = 0, tv = 0;
            for (int dy = 0; dy < gh; ++dy)
                for (int dx = 0; dx < gw; ++dx) {
                    const Forward fw = ToYuv(px(gx + dx, gy + dy));
                    *lay.y(gx + dx, gy + dy) = MByte(fw.y);
                    su += Single(fw.tu);
                    sv += Single(fw.tv);
                    tu += fw.tu;
                    tv += fw.tv;
                }
            MLong u, v;
            if (yf == kYuv444) {
                u = su;
                v = sv;
            } else if (yf == kBlocks) {
                // The shift by 16 undoes the 15-bit scale and halves the sum of two pixels.
                u = Clamp(((tu + 32768) >> 16) + 128);
                v = Clamp(((tv + 32768) >> 16) + 128);
            } else if (yf == kUv420 || yf == kVu420) {
                // Four pixels here, hence a shift of 17 and a rounding term of 65536.
                u = Clamp(((tu + 65536) >> 17) + 128);
                v = Clamp(((tv + 65536) >> 17) + 128);
            } else if (yf == kPlanar420) {
                // A mean of clamped bytes cannot exceed 255, so no further clamp is needed.
                u = (su + 2) >> 2;
                v = (sv + 2) >> 2;
            } else {
                u = (su + 1) >> 1;
                v = (sv + 1) >> 1;
            }
            *lay.u(gx, gy) = MByte(u);
            *lay.v(gx, gy) = MByte(v);
        }
    return 0;
}
