// Conversions of the object tracker: the search window of a frame into the BGR24 working crop,
// at full resolution when a region is taken over and at the reduced scale, colour-boosted, on
// every tracked frame (through the module's conversion family); and the texture images of the
// crop.
#include <cstring>

#include "ot_records.h"
#include "pixmora/object_convert.h"

namespace {

inline MLong clip8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Limits an index to 0..n - 1. With n = 0 it would return -1, so callers must establish a positive
// size first.
inline MLong clampTo(MLong v, MLong n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Reads the chunky pointer whatever the format. The planar converters below are given this one
// pointer and the frame size, with no separate chroma pointers.
const MByte* firstPlane(const OFFSCREEN* image)
{
    return image == nullptr ? nullptr : static_cast<const MByte*>(image->pixelArray.chunky.pPixel);
}

// BGR24 / BGR32 zoom: each output pair averages its two source pixels, boosted once.
MRESULT zoomBgr(ObjectTracker* t, const MByte* pixels, MLong bpp)
{
    const WorkingCrop& c = t->crop;
    // The crop must fit the reduced frame because ZoomBGR242 and ZoomBGR321 go straight on to the
    // texture step, whose buffers have that size.
    const MLong W = t->frameWidth, H = t->frameHeight;
    if (pixels == nullptr || c.pixels == nullptr || c.width <= 0 || c.height <= 0
        || c.width > t->reducedWidth || c.height > t->reducedHeight || W <= 0 || H <= 0)
        return MERR_INVALID_PARAM;
    const MLong g = t->boostGain, f = t->boostCeiling;
    for (MLong j = 0; j < c.height; ++j) {
        // The scale has 10 fractional bits and 512 rounds to nearest. The window origin is added
        // before scaling, so here it counts in reduced pixels: with a scale of 2048, row 3 of a
        // window at 10 reads source row 26.
        const MLong sy = clampTo(
            static_cast<MLong>((t->vScale * static_cast<MDWord>(j + t->winTop) + 512) >> 10), H);
        const MByte* row = pixels + sy * t->sourceLineBgr;
        MByte* out = c.pixels + j * c.lineBytes;
        auto col = [&](MLong k) {
            return clampTo(
                static_cast<MLong>((t->hScale * static_cast<MDWord>(k + t->winLeft) + 512) >> 10),
                W);
        };
        for (MLong i = 0; i < c.width; i += 2) {
            const MByte* a = row + bpp * col(i);
            // At an odd width the last column has no partner and is averaged with itself.
            const MByte* b = i + 1 < c.width ? row + bpp * col(i + 1) : a;
            const MLong B = (a[0] + b[0]) >> 1, G = (a[1] + b[1]) >> 1, R = (a[2] + b[2]) >> 1;
            // Pushes red away from green by (g - R) / 256 of their difference, and blue likewise
            // below. With g = 512, G = 100 and R = 140 the step is (372 * 40) >> 8 = 58, so red
            // becomes 158. Equal channels have no difference, so grey stays grey.
            const MLong r1 = G + (((g - R) * (R - G)) >> 8);
            const MLong b1 = G + (((g - B) * (B - G)) >> 8);
            MLong mx = G > r1 ? G : r1;
            mx = mx > b1 ? mx : b1;
            // One brightness factor, in 1/256, for all three channels. It is above 1 while the
            // strongest boosted channel is below f and exactly 1 when they are equal: f = 200 and
            // mx = 158 give 298, lifting 158 to 183.
            const MLong F = f + 256 - mx;
            // The boost can leave the byte range: B = 0 and G = 100 with g = 512 make b1 = -100,
            // so each channel is clipped before it is stored.
            const MByte px[3] = {static_cast<MByte>(clip8((b1 * F) >> 8)),
                static_cast<MByte>(clip8((G * F) >> 8)), static_cast<MByte>(clip8((r1 * F) >> 8))};
            std::memcpy(out + 3 * i, px, 3);
            // Both columns of a pair receive the same pixel. The test keeps an odd-width crop from
            // being written past its last column.
            if (i + 1 < c.width)
                std::memcpy(out + 3 * i + 3, px, 3);
        }
    }
    return MOK;
}

MRESULT extractBgr(ObjectTracker* t, const MByte* pixels, MLong bpp)
{
    const WorkingCrop& c = t->crop;
    if (pixels == nullptr || c.pixels == nullptr || c.width <= 0 || c.height <= 0
        || c.width > t->frameWidth || c.height > t->frameHeight)
        return MERR_INVALID_PARAM;
    for (MLong j = 0; j < c.height; ++j) {
        // Full-resolution copy, so the window origin counts in frame pixels here. Where the window
        // leaves the frame the border pixel repeats: a left edge of -2 reads columns 0, 0, 0, 1.
        const MByte* row = pixels + clampTo(t->winTop + j, t->frameHeight) * t->sourceLineBgr;
        // Three bytes are copied whatever bpp is, so the fourth byte of a BGR32 pixel is dropped
        // and the crop stays BGR24.
        for (MLong i = 0; i < c.width; ++i)
            std::memcpy(c.pixels + j * c.lineBytes + 3 * i,
                row + bpp * clampTo(t->winLeft + i, t->frameWidth), 3);
    }
    return MOK;
}

// ComputeIntegralImg lays its buffers out as reducedWidth x reducedHeight cells, so a larger crop
// would write beyond them.
bool textureFits(const ObjectTracker* t)
{
    return t->crop.width <= t->reducedWidth && t->crop.height <= t->reducedHeight
        && t->crop.width > 0 && t->crop.height > 0;
}

MRESULT texture(ObjectTracker* t)
{
    return ComputeIntegralImg(t->crop.width, t->crop.height, &t->crop, t->bufContrast, t->bufMask,
        t->bufIntegral, t->reducedWidth, t->reducedHeight);
}

} // namespace

MRESULT ExtractBlockBGR24(ObjectTracker* t, const MByte* pixels)
{
    return t == nullptr ? MERR_INVALID_PARAM : extractBgr(t, pixels, 3);
}

MRESULT ExtractBlockBGR32(ObjectTracker* t, const MByte* pixels)
{
    return t == nullptr ? MERR_INVALID_PARAM : extractBgr(t, pixels, 4);
}

// The last three arguments are ignored; ot_ZoomWindow passes zeros.
MRESULT ZoomBGR242(ObjectTracker* t, const MByte* pixels, MLong, MLong, MLong)
{
    if (t == nullptr)
        return MERR_INVALID_PARAM;
    const MRESULT r = zoomBgr(t, pixels, 3);
    // A refused zoom returns before the texture step, so the contrast, mask and integral buffers
    // keep their previous contents.
    return r == MOK ? texture(t) : r;
}

MRESULT ZoomBGR321(ObjectTracker* t, const MByte* pixels, MLong, MLong, MLong)
{
    if (t == nullptr)
        return MERR_INVALID_PARAM;
    const MRESULT r = zoomBgr(t, pixels, 4);
    return r == MOK ? texture(t) : r;
}

MRESULT ExtractAndConvertToBGR(const OFFSCREEN* image, WorkingCrop* crop, ObjectTracker* t)
{
    if (image == nullptr || crop == nullptr || t == nullptr || crop->format != 1)
        return MERR_INVALID_PARAM;
    const MByte* src = firstPlane(image);
    const MLong W = image->i32Width, H = image->i32Height, cw = crop->width, ch = crop->height;
    const MLong l = t->winLeft, tp = t->winTop, r = t->winRight, b = t->winBottom;
    switch (image->u32PixelArrayFormat) {
    case OT_YUYV:
        return EXTRACT_YUV4222BGR(src, crop->pixels, W, H, cw, ch, l, tp, r, b);
    case OT_UYVY:
        return EXTRACT_UYV4222BGR(src, crop->pixels, W, H, cw, ch, l, tp, r, b);
    case OT_YVU420_SEMI:
        return EXTRACT_YVU420LPToBGR(src, crop->pixels, W, H, cw, ch, l, tp, r, b);
    case OT_YUV422_PLANAR:
        // This converter and the 4:2:0 planar one also serve the reduced zoom. Passing the frame's
        // own W x H where ZoomAndConvertToBGR passes the reduced size asks for full scale.
        return PMR_YUV422PLANAR2RGB(
            src, crop->pixels, W, H, cw, ch, l, tp, r, b, W, H, &t->levelTables[0][0]);
    case OT_YUV420_PLANAR:
        return Zoom_YVU420PlanarToBGR(
            src, crop->pixels, W, H, cw, ch, l, tp, r, b, W, H, &t->levelTables[0][0]);
    default:
        return MERR_INVALID_PARAM;
    }
}

MRESULT ZoomAndConvertToBGR(const OFFSCREEN* image, WorkingCrop* crop, ObjectTracker* t)
{
    if (image == nullptr || crop == nullptr || t == nullptr)
        return MERR_INVALID_PARAM;
    // Stays an error unless a converter below replaces it, which covers both a crop of another
    // format and an unlisted image format.
    MRESULT res = MERR_INVALID_PARAM;
    if (crop->format == 1) {
        const MByte* src = firstPlane(image);
        const MLong W = image->i32Width, H = image->i32Height, cw = crop->width, ch = crop->height;
        const MLong l = t->winLeft, tp = t->winTop, r = t->winRight, b = t->winBottom;
        const MLong rw = t->reducedWidth, rh = t->reducedHeight, g = t->boostGain,
                    f = t->boostCeiling;
        switch (image->u32PixelArrayFormat) {
        case OT_YUYV:
            res = PMR_YUV422CHUNKY2RGB(src, crop->pixels, W, H, cw, ch, l, tp, r, b, rw, rh, g, f);
            break;
        case OT_UYVY:
            res = PMR_UYV422CHUNKY2RGB(src, crop->pixels, W, H, cw, ch, l, tp, r, b, rw, rh, g, f);
            break;
        case OT_YVU420_SEMI:
            res = Zoom_YVU420LPToBGR(
                src, crop->pixels, W, H, cw, ch, l, tp, r, b, rw, rh, g, f, t->channelHist);
            break;
        case OT_YUV422_PLANAR:
            // The planar converters take the level tables where the packed ones take gain and
            // ceiling, so a change to the boost has to reach both.
            res = PMR_YUV422PLANAR2RGB(
                src, crop->pixels, W, H, cw, ch, l, tp, r, b, rw, rh, &t->levelTables[0][0]);
            break;
        case OT_YUV420_PLANAR:
            res = Zoom_YVU420PlanarToBGR(
                src, crop->pixels, W, H, cw, ch, l, tp, r, b, rw, rh, &t->levelTables[0][0]);
            break;
        default:
            break;
        }
    }
    // The texture images follow whenever the crop fits the reduced frame.
    if (crop == &t->crop && textureFits(t))
        return texture(t);
    // Reached for a crop other than the tracker's own or one that does not fit the reduced frame;
    // no texture is computed then.
    return res;
}

const MByte* ot_LumaPlane(const OFFSCREEN* image) { return firstPlane(image); }

MRESULT ot_ExtractWindow(ObjectTracker* t, const OFFSCREEN* image)
{
    if (image == nullptr)
        return MERR_INVALID_PARAM;
    switch (image->u32PixelArrayFormat) {
    // The two BGR formats are routed here because ExtractAndConvertToBGR refuses them.
    case OT_BGR24:
        return ExtractBlockBGR24(t, firstPlane(image));
    case OT_BGR32:
        return ExtractBlockBGR32(t, firstPlane(image));
    default:
        return ExtractAndConvertToBGR(image, &t->crop, t);
    }
}

MRESULT ot_ZoomWindow(ObjectTracker* t, const OFFSCREEN* image)
{
    if (image == nullptr)
        return MERR_INVALID_PARAM;
    switch (image->u32PixelArrayFormat) {
    case OT_BGR24:
        return ZoomBGR242(t, firstPlane(image), 0, 0, 0);
    case OT_BGR32:
        return ZoomBGR321(t, firstPlane(image), 0, 0, 0);
    default:
        return ZoomAndConvertToBGR(image, &t->crop, t);
    }
}

// Runs in three steps: an integral of the green samples, a contrast and a 0/1 mask derived from
// it, then an integral of the mask in the same buffer. On return the integral therefore counts
// textured pixels, and the green sums are gone.
MRESULT ComputeIntegralImg(MLong cropW, MLong cropH, const WorkingCrop* crop, MByte* contrast,
    MByte* mask, MLong* integral, MLong rw, MLong rh)
{
    const size_t n = static_cast<size_t>(rw) * rh;
    // The contrast loop skips a margin along the crop's edges, and these zeros are what marks it
    // as untextured. A crop under 8 rows or 9 columns is all margin.
    std::memset(contrast, 0, n);
    std::memset(mask, 0, n);
    std::memset(integral, 0, n * sizeof(MLong));
    // Green samples of row y of the crop, one every three bytes.
    auto green = [crop](MLong y) { return crop->pixels + y * crop->lineBytes + 1; };
    // Inclusive integral of the crop's first cropW x cropH values, row by row (values(y) gives
    // row y's values, one every `step` bytes); the other cells keep the zeros above (the second
    // integral covers the same cells as the first).
    auto integrate = [&](auto values, MLong step) {
        for (MLong y = 0; y < cropH; ++y) {
            const MByte* v = values(y);
            MLong* row = integral + y * rw;
            MLong rowSum = 0;
            if (y == 0) {
                for (MLong x = 0; x < cropW; ++x) {
                    rowSum += v[step * x];
                    row[x] = rowSum;
                }
                continue;
            }
            // The row above was finished earlier in this same call, so the second integration
            // never mixes in sums left by the first. Rows 1, 2, 3 and 4, 5, 6 give 1, 3, 6 and 5,
            // 12, 21.
            const MLong* up = row - rw;
            for (MLong x = 0; x < cropW; ++x) {
                rowSum += v[step * x];
                row[x] = rowSum + up[x];
            }
        }
    };
    integrate(green, 3);
    // Contrast of each pixel against its 7x7 block: every block lies inside the crop and off
    // its first row and column, so all four corners of the inclusive integral count.
    for (MLong y = 4; y <= cropH - 4; ++y) {
        // An inclusive integral needs the row just before the block, hence y - 4 for a block that
        // covers y - 3 to y + 3. Columns work the same way.
        const MLong* below = integral + (y + 3) * rw;
        const MLong* above = integral + (y - 4) * rw;
        const MByte* g = green(y);
        MByte* contrastRow = contrast + y * rw;
        MByte* maskRow = mask + y * rw;
        for (MLong x = 4; x <= cropW - 5; ++x) {
            const MLong S = below[x + 3] - below[x - 4] - above[x + 3] + above[x - 4];
            // 167 / 8192 is close to 1 / 49, so c is about the block mean minus the pixel. A pixel
            // of 110 among 100s gives S = 4910 and (-480 * 167) >> 13 = -10. One of 90 gives 9, as
            // the shift rounds down.
            const MLong c = ((S - 49 * static_cast<MLong>(g[3 * x])) * 167) >> 13;
            const MLong a = c < 0 ? -c : c;
            contrastRow[x] = static_cast<MByte>(a > 255 ? 255 : a);
            // A difference of up to 3 levels counts as flat, which keeps slight variations out of
            // the mask.
            maskRow[x] = a > 3 ? 1 : 0;
        }
    }
    // The mask must be complete before this call, which overwrites the green sums the contrast
    // loop reads. Four corners of the result then give the number of textured pixels in a
    // rectangle.
    integrate([&](MLong y) { return static_cast<const MByte*>(mask + y * rw); }, 1);
    return MOK;
}
