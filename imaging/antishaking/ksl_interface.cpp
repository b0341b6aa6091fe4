// The anti-shaking interface: the engine record in the caller's arena, the tables built from
// the image and the reference at the first image call, and the filter pass run over packed
// images directly and over planar images in bands of at most 64 lines through a packed buffer.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "antishaking.h"
#include "antishaking_tables.h"
#include "mmem.h"
#include "pixmora/antishaking.h"

namespace {

bool KnownFormat(MLong f)
{
    return f == KSL_FORMAT_UYVY || f == KSL_FORMAT_YUYV || f == KSL_FORMAT_I422
        || f == KSL_FORMAT_I420;
}
bool Packed(MLong f) { return f == KSL_FORMAT_UYVY || f == KSL_FORMAT_YUYV; }

// Packed formats keep a single pointer, so p is ignored for them. Planar ones index plane 0 for
// luma and planes 1 and 2 for chroma.
MByte* Plane(const OFFSCREEN* o, int p)
{
    return static_cast<MByte*>(Packed(o->u32PixelArrayFormat)
            ? o->pixelArray.chunky.pPixel
            : o->pixelArray.planar.pPixelArray[p]);
}
MLong Lines(const OFFSCREEN* o, int p)
{
    return Packed(o->u32PixelArrayFormat) ? o->pixelArray.chunky.lLineBytes
                                          : o->pixelArray.planar.lLinebytesArray[p];
}

// The pass needs an even width of at least 24 pixels, at least 3 rows, every plane present
// and rows inside their line bytes.
bool Usable(const OFFSCREEN* o, bool pass)
{
    const MLong f = o->u32PixelArrayFormat, w = o->i32Width, h = o->i32Height;
    // Two neighbouring pixels share one chroma pair, so an odd width has no complete last group.
    if (w <= 0 || h <= 0 || (w & 1) != 0)
        return false;
    if (pass && (w < 24 || h < 3))
        return false;
    // Chroma planes of this format have h / 2 rows, each serving two luma rows.
    if (f == KSL_FORMAT_I420 && (h & 1) != 0)
        return false;
    // A packed pixel takes two bytes, so 640 pixels need lines of at least 1280 bytes.
    if (Packed(f))
        return Plane(o, 0) != nullptr && Lines(o, 0) >= 2 * w;
    for (int p = 0; p < 3; ++p)
        if (Plane(o, p) == nullptr || Lines(o, p) < (p == 0 ? w : w / 2))
            return false;
    return true;
}

// Fills 768 counters and returns a luma level that BuildTables sets against MeanLuma. The
// reference is counted with both tables null, the image with the first gain curve and the chroma
// table.
MLong Histogram(const OFFSCREEN* o, MLong* counters, const MByte* luma, const MByte* chroma)
{
    const MLong w = o->i32Width, h = o->i32Height;
    switch (o->u32PixelArrayFormat) {
    case KSL_FORMAT_UYVY:
        return kslCreateHistogram_UYVY(Plane(o, 0), w, h, Lines(o, 0), counters, luma, chroma);
    case KSL_FORMAT_YUYV:
        return kslCreateHistogram_YUYV(Plane(o, 0), w, h, Lines(o, 0), counters, luma, chroma);
    case KSL_FORMAT_I420:
        return kslCreateHistogram_YUV420P(Plane(o, 0), w, h, Lines(o, 0), Plane(o, 1), Lines(o, 1),
            Plane(o, 2), Lines(o, 2), counters, luma, chroma);
    default:
        return kslCreateHistogram_YUV422P(Plane(o, 0), w, h, Lines(o, 0), Plane(o, 1), Lines(o, 1),
            Plane(o, 2), Lines(o, 2), counters, luma, chroma);
    }
}

MLong MeanLuma(const OFFSCREEN* o)
{
    const MLong w = o->i32Width, h = o->i32Height;
    switch (o->u32PixelArrayFormat) {
    case KSL_FORMAT_UYVY:
        return kslCalcMeanLum_UYVY(Plane(o, 0), w, h, Lines(o, 0));
    case KSL_FORMAT_YUYV:
        return kslCalcMeanLum_YUYV(Plane(o, 0), w, h, Lines(o, 0));
    default:
        return kslCalcMeanLum_YUVPlanar(Plane(o, 0), w, h, Lines(o, 0));
    }
}

// Derives the engine's three tables from the reference and the image. The order matters: the gain
// curve and the chroma table must be filled before the image is counted through them, and the
// channel map needs both sets of counters.
MRESULT BuildTables(DEBLUR_ENGINE* e, const OFFSCREEN* stats, const OFFSCREEN* reference)
{
    // Two sets of 768 counters in one block: the image's first, the reference's from index 768.
    auto* counters = static_cast<MLong*>(MMemAlloc(e->hMemMgr, 1536 * sizeof(MLong)));
    if (counters == nullptr)
        return MERR_NO_MEMORY;
    MMemSet(counters, 0, 1536 * sizeof(MLong));
    const MLong R = Histogram(reference, counters + 768, nullptr, nullptr);
    const MLong M = MeanLuma(stats);
    const MLong D = R - M;
    // An all-black image has a mean of 0, so 1 stands in as the divisor.
    const float ratio = static_cast<float>(R) / (M > 0 ? static_cast<float>(M) : 1.0f);
    // The gain is a fixed-point number with 15 fraction bits. With R = 120 and M = 60 the ratio is
    // 2, its power about 1.542 and G 50535, so luma 100 maps to 154, and 200 would give 308 and is
    // held at 255.
    const MLong G = static_cast<MLong>(std::pow(static_cast<double>(ratio), 0.625) * 32768.0);
    SetColorTbl(e->pChromaTable, ColorMapTbl, D);
    e->pLumaTable[0] = 0;
    for (MLong i = 1; i < 256; ++i)
        e->pLumaTable[i] = static_cast<MByte>(std::min<int64_t>((int64_t(i) * G) >> 15, 255));
    Histogram(stats, counters, e->pLumaTable, e->pChromaTable);
    BuildYCbCrMap(counters, counters + 768, e->pChannelMap);
    // Replaces the plain gain curve by gain followed by channel map, so that one lookup does both.
    // This has to wait until the map exists, since the map was built from counts taken through the
    // plain curve.
    for (MLong i = 0; i < 256; ++i)
        e->pLumaTable[i] = e->pChannelMap[std::min<int64_t>((int64_t(i) * G) >> 15, 255)];
    MMemFree(e->hMemMgr, counters);
    if (!Packed(stats->u32PixelArrayFormat) && e->pBand == nullptr) {
        // Two bytes a pixel, rounded up to whole 32-bit words: a width of 642 gives 1284 bytes.
        e->lBandLineBytes = ((e->lWidth * 16 + 31) / 32) * 4;
        e->lBandSpareLines = 3;
        // 64 band lines plus the 3 spare lines that pBandSpare points at, in one allocation.
        // Failing here leaves bStatsReady at 0, so the next call builds the tables again.
        e->pBand = static_cast<MByte*>(MMemAlloc(e->hMemMgr, 67 * e->lBandLineBytes));
        if (e->pBand == nullptr)
            return MERR_NO_MEMORY;
        e->pBandSpare = e->pBand + 64 * e->lBandLineBytes;
    }
    e->bStatsReady = 1;
    return 0;
}

// Planar images in bands of at most 64 lines with 6 lines of overlap.
MRESULT Planar(DEBLUR_ENGINE* e, const OFFSCREEN* img, OFFSCREEN* dst)
{
    // Rows s to e0 - 1 of the strip are packed into the band from line c on, filtered there in
    // place, and the finished lines unpacked at dstRow. For a whole image of 200 rows the bands
    // write 58, 58, 58 and 26 rows.
    const MLong f = img->u32PixelArrayFormat, W = img->i32Width, H = img->i32Height;
    const bool is420 = f == KSL_FORMAT_I420;
    const MLong bl = e->lBandLineBytes;
    MByte* band = e->pBand;
    MLong pos = e->lStripPos;
    MLong s = 0, c = 0;
    if (pos == DEBLUR_WHOLE)
        pos = H <= 64 ? DEBLUR_LAST : DEBLUR_FIRST;
    else if (pos == DEBLUR_MIDDLE || pos == DEBLUR_LAST) {
        // The first six rows of a continuing strip are the last six of the previous one. They
        // already stand at the top of the band from the previous call, so reading starts at row 6.
        s = 6;
        c = 6;
    }
    MLong e0 = std::min<MLong>(H, 64), dstRow = 0;
    // A last strip longer than one band ends with the band that reaches its last row.
    if (pos == DEBLUR_LAST && e0 < H)
        pos = DEBLUR_MIDDLE;
    for (;;) {
        MByte* sp[3];
        MLong sl[3];
        for (int p = 0; p < 3; ++p) {
            sl[p] = Lines(img, p);
            // Halving is exact because s stays even: it starts at 0 or 6 and then takes band ends
            // of 64 plus multiples of 58.
            const MLong row = (p > 0 && is420) ? s / 2 : s;
            sp[p] = Plane(img, p) + static_cast<intptr_t>(row) * sl[p];
        }
        MByte* into = band + static_cast<intptr_t>(c) * bl;
        if (is420)
            YCbCr420PToYCbCr422(sp, sl, W, e0 - s, into, bl);
        else
            YCbCr422PToYCbCr422(sp, sl, W, e0 - s, into, bl);
        // The position reaches the pass through the engine record, so it must be set before each
        // call.
        e->lStripPos = pos;
        const MLong lines = c + e0 - s;
        const MRESULT r
            = kslDeblur_Chunky(e->hMemMgr, band, W, lines, bl, band, KSL_FORMAT_UYVY, e);
        if (r != 0)
            return r;
        // Every band but the last holds back its final six lines, which need the rows below them.
        // A first band of 64 lines writes 58; a middle one has six carried lines on top, so its
        // count equals the rows newly read.
        const MLong written
            = pos == DEBLUR_LAST ? lines : (pos == DEBLUR_FIRST ? e0 - s - 6 : e0 - s);
        MByte* dp[3];
        MLong dl[3];
        for (int p = 0; p < 3; ++p) {
            dl[p] = Lines(dst, p);
            const MLong row = (p > 0 && is420) ? dstRow / 2 : dstRow;
            dp[p] = Plane(dst, p) + static_cast<intptr_t>(row) * dl[p];
        }
        if (is420)
            YCbCr422ToYCbCr420P(band, bl, W, written, dp, dl);
        else
            YCbCr422ToYCbCr422P(band, bl, W, written, dp, dl);
        if (pos == DEBLUR_LAST)
            break;
        // Carries the held-back lines to the top of the band. This comes before the end-of-strip
        // test because the next strip's call expects them there.
        MMemMove(band, band + static_cast<intptr_t>(written) * bl, 6 * bl);
        if (e0 >= H)
            break;
        dstRow += written;
        s = e0;
        c = 6;
        // 58 new rows and the six carried ones fill the 64 lines of the band.
        e0 = std::min<MLong>(e0 + 58, H);
        // lRowsDone is the image row at which this strip starts, so the sum is the image row the
        // band reaches. Only the band touching the bottom of the image may flush all its lines.
        pos = (e->lRowsDone + e0 >= e->lHeight) ? DEBLUR_LAST : DEBLUR_MIDDLE;
    }
    return 0;
}

const KSL_VERSION g_antishaking_version
    = {1, 2, 1, 6, "1.2.1.6", "04/24/2009", "Anti-shaking engine of the camera imaging library"};

} // namespace

MRESULT KSL_InitDeblur(MHandle arena, MHandle* engine, MLong width, MLong height, MLong format)
{
    if (engine == nullptr || !KnownFormat(format))
        return MERR_INVALID_PARAM;
    auto* e = static_cast<DEBLUR_ENGINE*>(MMemAlloc(arena, sizeof(DEBLUR_ENGINE)));
    if (e == nullptr)
        return MERR_NO_MEMORY;
    // Later code relies on the zeros: null pBand and pLineState mean not allocated, bStatsReady 0
    // means tables not built, and lRowsDone 0 means first strip.
    MMemSet(e, 0, sizeof(DEBLUR_ENGINE));
    e->hMemMgr = arena;
    e->pChannelMap = static_cast<MByte*>(MMemAlloc(arena, 768));
    // The chroma table and the 256-byte luma table share this block, so pLumaTable is never freed
    // by itself.
    e->pChromaTable = static_cast<MByte*>(MMemAlloc(arena, 65536 + 256));
    if (e->pChannelMap == nullptr || e->pChromaTable == nullptr) {
        MHandle h = e;
        (void)KSL_UninitDeblur(&h); // releases what was taken; MOK for any engine
        return MERR_NO_MEMORY;
    }
    e->pLumaTable = e->pChromaTable + 65536;
    e->lWidth = width;
    e->lHeight = height;
    e->lFormat = static_cast<MDWord>(format);
    // KSL_ImageDeblur refuses a handle whose record lacks this size mark.
    e->dwSize = DEBLUR_ENGINE_SIZE;
    *engine = e;
    return 0;
}

MRESULT KSL_ImageDeblur(MHandle engine, const OFFSCREEN* image, const OFFSCREEN* reference,
    const OFFSCREEN* whole, MLong, OFFSCREEN* destination)
{
    auto* e = static_cast<DEBLUR_ENGINE*>(engine);
    if (e == nullptr || image == nullptr || reference == nullptr || e->dwSize != DEBLUR_ENGINE_SIZE)
        return MERR_INVALID_PARAM;
    const MLong f = image->u32PixelArrayFormat;
    if (!KnownFormat(f) || reference->u32PixelArrayFormat != f
        || (whole != nullptr && whole->u32PixelArrayFormat != f))
        return MERR_INVALID_PARAM;
    if (destination != nullptr) {
        if (destination->i32Width != image->i32Width || destination->i32Height != image->i32Height
            || destination->u32PixelArrayFormat != f)
            return MERR_INVALID_PARAM;
        // Line bytes must match because the packed pass takes one value for both source and
        // destination.
        for (int p = 0; p < (Packed(f) ? 1 : 3); ++p)
            if (Lines(destination, p) != Lines(image, p))
                return MERR_INVALID_PARAM;
    }
    // Any height other than the one given at Init makes the image a strip. The tables must
    // describe the full picture, hence the need for the whole image.
    const bool strip = image->i32Height != e->lHeight;
    if (strip && whole == nullptr)
        return MERR_INVALID_PARAM;
    // Sizes the pass and the statistics cannot walk are refused before anything is read; the
    // planar band buffer holds lines of the width given at Init only.
    if (!Usable(image, true) || !Usable(reference, false)
        || (whole != nullptr && !Usable(whole, false))
        || (destination != nullptr && !Usable(destination, true))
        || (!Packed(f) && image->i32Width > e->lWidth) || (strip && (image->i32Height & 1) != 0))
        return MERR_INVALID_PARAM;
    // Without a destination the result overwrites the source image, despite its const pointer.
    OFFSCREEN* dst = destination != nullptr ? destination : const_cast<OFFSCREEN*>(image);

    // With 480 rows and strips of 128, the fourth strip starts at row 366 with 114 rows left. It
    // is marked middle here, and Planar turns it into the last one at the band that reaches row
    // 480.
    if (!strip)
        e->lStripPos = DEBLUR_WHOLE;
    else if (e->lRowsDone == 0)
        e->lStripPos = DEBLUR_FIRST;
    else if (e->lHeight - e->lRowsDone <= 64)
        e->lStripPos = DEBLUR_LAST;
    else
        e->lStripPos = DEBLUR_MIDDLE;
    // The tables are built once and kept, so later strips are mapped exactly like the first and
    // show no seams in tone.
    if (e->bStatsReady == 0) {
        const MRESULT r = BuildTables(e, whole != nullptr ? whole : image, reference);
        if (r != 0)
            return r;
    }
    MRESULT r;
    if (Packed(f)) {
        e->lStripPos = DEBLUR_WHOLE;
        r = kslDeblur_Chunky(e->hMemMgr, Plane(image, 0), image->i32Width, image->i32Height,
            Lines(image, 0), Plane(dst, 0), f, e);
    } else {
        r = Planar(e, image, dst);
    }
    if (r != 0)
        return r;
    // The next strip must begin six rows before the end of this one. A failed call returns earlier
    // and leaves the count unchanged.
    if (strip)
        e->lRowsDone += image->i32Height - 6;
    return 0;
}

// Also takes a partly built engine from KSL_InitDeblur. Clearing the caller's handle makes a
// second call do nothing.
MRESULT KSL_UninitDeblur(MHandle* engine)
{
    if (engine == nullptr || *engine == nullptr)
        return 0;
    auto* e = static_cast<DEBLUR_ENGINE*>(*engine);
    MHandle arena = e->hMemMgr;
    if (e->pLineState != nullptr) {
        DEBLUR_LINESTATE* s = e->pLineState;
        // The line state's own buffers go first, as their pointers are lost once the record is
        // freed.
        free_long(arena, s->ppLineSums);
        MMemFree(arena, s->pWindowSums);
        MMemFree(arena, s);
    }
    MMemFree(arena, e->pBand);
    MMemFree(arena, e->pChromaTable);
    MMemFree(arena, e->pChannelMap);
    MMemFree(arena, e);
    *engine = nullptr;
    return 0;
}

KSL_VERSION* KSL_GetAntishakingVersion(KSL_VERSION* version)
{
    if (version != nullptr)
        *version = g_antishaking_version;
    return version;
}
