// The LOMO effect engine's interface: the engine record in the caller's arena, the argument
// checks, the copy from source to destination, the B,G,R conversions and the dispatch to the
// layout filters.
#include <algorithm>
#include <cstdint>

#include "lomo.h"
#include "mmem.h"

namespace {

MByte Clamp255(MLong v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Planes of a format: how many, and the shifts of planes 1 and 2 against the image size.
struct PlaneShape {
    int planes;        // 1 packed, 2 semi-planar, 3 planar
    MLong pixelBytes0; // bytes a pixel of plane 0 (4:2:2 packed: two bytes a pixel)
    bool evenWidth;    // chroma shared by two columns
    bool evenHeight;   // chroma shared by two rows
};

// A format not listed here counts as packed 4:2:2, so KLE_RunLomoEffectImage has to range-check
// the format before anything relies on this shape.
PlaneShape ShapeOf(MLong format)
{
    switch (format) {
    case LOMO_YCBCR24:
    case LOMO_BGR24:
        return {1, 3, false, false};
    case LOMO_I420:
        return {3, 1, true, true};
    case LOMO_NV12:
    case LOMO_NV21:
        return {2, 1, true, true};
    case LOMO_I422:
        return {3, 1, true, false};
    default:
        return {1, 2, true, false};
    }
}

// Rows of plane p of an image of the given height.
MLong PlaneRows(MLong format, int p, MLong height)
{
    // Only 4:2:0 chroma loses rows: 480 image rows give 240. Usable has refused odd 4:2:0 heights
    // by the time CopyPlanes asks, so the shift drops no row.
    if (p > 0 && (format == LOMO_I420 || format == LOMO_NV12 || format == LOMO_NV21))
        return height >> 1;
    return height;
}

// Bytes a row of plane p needs.
int64_t PlaneRowBytes(MLong format, int p, MLong width)
{
    const PlaneShape s = ShapeOf(format);
    if (p == 0)
        return int64_t(s.pixelBytes0) * width;
    // An interleaved chroma row holds width / 2 pairs of two bytes, so 640 columns need 640 bytes,
    // against 320 in each separate chroma plane.
    if (format == LOMO_NV12 || format == LOMO_NV21)
        return width;
    return width / 2;
}

MByte* PlanePointer(const OFFSCREEN* img, int p)
{
    // Packed and planar images keep their pointers in different members of pixelArray. The format
    // picks the member, and PlaneLineBytes must make the same choice.
    if (ShapeOf(img->u32PixelArrayFormat).planes == 1)
        return static_cast<MByte*>(img->pixelArray.chunky.pPixel);
    return static_cast<MByte*>(img->pixelArray.planar.pPixelArray[p]);
}

MLong PlaneLineBytes(const OFFSCREEN* img, int p)
{
    if (ShapeOf(img->u32PixelArrayFormat).planes == 1)
        return img->pixelArray.chunky.lLineBytes;
    return img->pixelArray.planar.lLinebytesArray[p];
}

// Every plane present, each row inside its line bytes, chroma subsampling met by the size.
bool Usable(const OFFSCREEN* img)
{
    const MLong format = img->u32PixelArrayFormat;
    const PlaneShape s = ShapeOf(format);
    const MLong w = img->i32Width, h = img->i32Height;
    if (w <= 0 || h <= 0)
        return false;
    // A 4:2:0 image of 640 x 481 fails here while a 4:2:2 one passes, because only 4:2:0 shares
    // chroma between rows.
    if ((s.evenWidth && (w & 1) != 0) || (s.evenHeight && (h & 1) != 0))
        return false;
    // The needed row length is 64-bit, so three bytes a pixel times a huge width cannot wrap to a
    // small number and pass the test.
    for (int p = 0; p < s.planes; ++p)
        if (PlanePointer(img, p) == nullptr || PlaneLineBytes(img, p) < PlaneRowBytes(format, p, w))
            return false;
    return true;
}

void CopyPlanes(const OFFSCREEN* src, OFFSCREEN* dst)
{
    const MLong format = src->u32PixelArrayFormat;
    for (int p = 0; p < ShapeOf(format).planes; ++p) {
        const MByte* s = PlanePointer(src, p);
        MByte* d = PlanePointer(dst, p);
        // When source and destination share a plane its samples are already in place. The test is
        // made plane by plane.
        if (s == d)
            continue;
        const MLong sl = PlaneLineBytes(src, p), dl = PlaneLineBytes(dst, p);
        // Usable has shown that both line lengths hold the samples, so the smaller one still
        // carries the whole row and overruns neither. For 100 BGR24 pixels (300 bytes) with lines
        // of 304 and 320, 304 bytes are copied.
        const MLong bytes = std::min(sl, dl);
        for (MLong r = 0; r < PlaneRows(format, p, src->i32Height); ++r)
            MMemCpy(d + static_cast<intptr_t>(r) * dl, s + static_cast<intptr_t>(r) * sl, bytes);
    }
}

// Works in place on the destination. The size is passed both as template scale and as end column
// and row, with a start of 0, 0, so one template spans the whole image.
MRESULT Filter(
    MHandle arena, MHandle engine, OFFSCREEN* d, MLong type, MLong strength, MLong r1, MLong r2)
{
    const MLong w = d->i32Width, h = d->i32Height;
    MByte* p0 = PlanePointer(d, 0);
    const MLong l0 = PlaneLineBytes(d, 0);
    switch (d->u32PixelArrayFormat) {
    case LOMO_YCBCR24:
    case LOMO_BGR24:
        return LomoColorFilter(arena, engine, p0, w, h, l0, w, h, l0, 0, 0, type, strength);
    case LOMO_I420:
    case LOMO_I422:
        return LomoColorFilter420P422P(arena, engine, p0, PlanePointer(d, 1), PlanePointer(d, 2), w,
            h, w, h, 0, 0, l0, PlaneLineBytes(d, 1), PlaneLineBytes(d, 2), type, strength, r1, r2,
            d->u32PixelArrayFormat == LOMO_I420 ? 0 : 1);
    case LOMO_NV12:
    case LOMO_NV21:
        return LomoColorFilter420LP1LP2(arena, engine, p0, PlanePointer(d, 1), w, h, w, h, 0, 0, l0,
            PlaneLineBytes(d, 1), type, strength, r1, r2,
            d->u32PixelArrayFormat == LOMO_NV12 ? 0 : 1);
    case LOMO_UYVY:
        return LomoColorFilterUYVY(arena, engine, p0, w, h, l0, w, h, l0, 0, 0, type, strength);
    default: // the four other packed 4:2:2 orders
        // The subtraction yields the order argument 0..3 described in lomo.h, which holds only
        // while the four formats stay consecutive from LOMO_YUYV.
        return LomoColorFilterYUYV(arena, engine, p0, w, h, l0, w, h, l0, 0, 0, type, strength, r1,
            r2, d->u32PixelArrayFormat - LOMO_YUYV);
    }
}

} // namespace

MRESULT KLE_LOMO_Init(MHandle arena, MHandle* engine)
{
    if (engine == nullptr)
        return KLE_ERR_INVALID;
    auto* e = static_cast<LOMO_ENGINE*>(MMemAlloc(arena, sizeof(LOMO_ENGINE)));
    if (e == nullptr)
        return KLE_ERR_TEMPLATE;
    // Clearing comes before the two assignments below, which it would otherwise wipe out. It also
    // leaves the template empty until one is built.
    MMemSet(e, 0, sizeof(LOMO_ENGINE));
    e->lStrength = -1;
    e->lColorFilter = 256;
    *engine = e;
    return 0;
}

MRESULT KLE_LOMO_Uninit(MHandle arena, MHandle engine)
{
    auto* e = static_cast<LOMO_ENGINE*>(engine);
    if (e == nullptr)
        return 0;
    // The template descriptor lives inside the record, so its samples have to be released while
    // the record still exists.
    lomo_release_template_mask(arena, &e->stMask);
    MMemFree(arena, e);
    return 0;
}

MRESULT KLE_RunLomoEffectImage(MHandle arena, MHandle engine, const OFFSCREEN* source,
    OFFSCREEN* destination, MLong type, MLong strength, MLong reserved1, MLong reserved2)
{
    if (source == nullptr || destination == nullptr)
        return KLE_ERR_INVALID;
    const MLong format = source->u32PixelArrayFormat;
    if (format < LOMO_YCBCR24 || format > LOMO_UYVY)
        return KLE_ERR_FORMAT;
    if (destination->u32PixelArrayFormat != format)
        return KLE_ERR_INVALID;
    if (source->i32Width != destination->i32Width || source->i32Height != destination->i32Height)
        return KLE_ERR_SIZE;
    // Sizes the layouts cannot cover, or planes that do not hold their rows, are refused before
    // anything is read.
    if (!Usable(source) || !Usable(destination))
        return KLE_ERR_INVALID;
    // The filters edit only the destination, so the samples must be there first. A separate source
    // image is left unchanged.
    CopyPlanes(source, destination);
    MByte* pixels = PlanePointer(destination, 0);
    const MLong lineBytes = PlaneLineBytes(destination, 0);
    if (format == LOMO_BGR24)
        LOMO_RGB2YUV(pixels, destination->i32Width, destination->i32Height, lineBytes);
    const MRESULT r = Filter(arena, engine, destination, type, strength, reserved1, reserved2);
    // The result is held in r so that this step runs even when the filter fails. Otherwise the
    // caller would get Y, U, V bytes in an image marked B, G, R.
    if (format == LOMO_BGR24)
        LOMO_YUV2RGB(pixels, destination->i32Width, destination->i32Height, lineBytes);
    return r;
}

MRESULT KLE_RunLomoEffectSubImage() { return 0; }

MRESULT KLE_SetColorFilter(MHandle, MHandle engine, MLong blend)
{
    auto* e = static_cast<LOMO_ENGINE*>(engine);
    if (e == nullptr)
        return KLE_ERR_INVALID;
    e->lColorFilter = blend;
    return 0;
}

void LOMO_RGB2YUV(MByte* pixels, MLong width, MLong height, MLong lineBytes)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    for (MLong r = 0; r < height; ++r) {
        MByte* p = pixels + static_cast<intptr_t>(r) * lineBytes;
        for (MLong x = 0; x < width; ++x, p += 3) {
            // All three samples are read before any is written, because the conversion overwrites
            // the same bytes.
            const MLong b = p[0], g = p[1], rr = p[2];
            // The weights are scaled by 2^15 and add up to 32769, yet white still gives 255, so
            // luma needs no clamp.
            const MLong y = (3736 * b + 19235 * g + 9798 * rr + 16384) >> 15;
            p[0] = static_cast<MByte>(y);
            // Chroma is a scaled difference from luma, centred on 128. Pure blue has y = 29, and
            // (226 * 18492 + 16384) >> 15 is 128, which makes 256 and needs the clamp.
            p[1] = Clamp255((((b - y) * 18492 + 16384) >> 15) + 128);
            p[2] = Clamp255((((rr - y) * 23372 + 16384) >> 15) + 128);
        }
    }
}

void LOMO_YUV2RGB(MByte* pixels, MLong width, MLong height, MLong lineBytes)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    for (MLong r = 0; r < height; ++r) {
        MByte* p = pixels + static_cast<intptr_t>(r) * lineBytes;
        for (MLong x = 0; x < width; ++x, p += 3) {
            const MLong y = p[0], cb = p[1] - 128, cr = p[2] - 128;
            // Luma at the 2^15 scale with the rounding half already added, shared by the three
            // channels. Pure blue, stored as 29, 255, 107, comes back as blue 254 with green and
            // red 0, so a round trip can lose a level.
            const MLong t = y * 32768 + 16384;
            p[2] = Clamp255((t + 45974 * cr) >> 15);
            p[1] = Clamp255((t - 11272 * cb - 23396 * cr) >> 15);
            p[0] = Clamp255((t + 58098 * cb) >> 15);
        }
    }
}
