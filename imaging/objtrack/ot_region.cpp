// Region take-over of the object tracker: the picked point's full-resolution window, the box
// grown while its colour statistics stay alike, the rejection of objects that look like their
// surroundings, the switch to reduced coordinates, the reference profiles and the first
// particle set.
#include <cstring>

#include "mmem.h"
#include "ot_records.h"

namespace {

inline MLong maxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong minL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MLong absL(MLong v) { return v < 0 ? -v : v; }

const MLong kDRandDS1[OT_PARTICLES] = {2621, -2621, 4915, -5898, 6553, -6553, 8192, -8192, -9830,
    10158, 13107, -13434, 16384, -16384, 19660, -19660, 22937, -22937, 29491, -32768, 22937, -22937,
    29491, -32768, 32768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const MLong kDx[OT_PARTICLES] = {0, 3276, 0, -3276, 0, 9268, -9268, -9268, 9268, 16384, 0, -16383,
    0, 18536, -18536, -18536, 18536, 32768, 0, -32767, 0, 30121, -30121, -30121, 30121, 49152, 0,
    -49151, 0, 65536, 0, -65535, 0, 46340, -46340, -46341, 46340};
const MLong kDy[OT_PARTICLES] = {0, 0, 3276, 0, -3276, 9268, 9268, -9268, -9268, 0, 16383, 0,
    -16383, 18536, 18536, -18536, -18536, 0, 32767, 0, -32767, 30121, 30121, -30121, -30121, 0,
    49151, 0, -49151, 0, 65535, 0, -65535, 46340, 46341, -46340, -46341};

// Crop pixel of frame position (x, y) during the take-over (clamped into the crop).
const MByte* cropAt(const ObjectTracker* t, MLong x, MLong y)
{
    const MLong lx = clampL(x - t->winLeft, 0, t->crop.width - 1);
    const MLong ly = clampL(y - t->winTop, 0, t->crop.height - 1);
    return t->crop.pixels + ly * t->crop.lineBytes + 3 * lx;
}

// Co-occurrence bin of two samples.
inline MLong pairBin(MLong a, MLong b) { return (a & 0xF0) + (b >> 4); }

void addPairs(MLong* hist, const MByte* p, const MByte* q, MLong weight)
{
    for (int ch = 0; ch < 3; ++ch) {
        hist[pairBin(p[ch], q[ch])] += weight;
        hist[pairBin(q[ch], p[ch])] += weight;
    }
}

struct Box {
    MLong left, top, right, bottom;
};

void selfAdaptiveSize(ObjectTracker* t)
{
    const MLong x = t->regionX, y = t->regionY;
    Box b = {maxL(x - 24, t->winLeft), maxL(y - 24, t->winTop), minL(x + 24, t->winRight),
        minL(y + 24, t->winBottom)};
    // 1. Reference co-occurrence histogram.
    MLong R[256] = {};
    for (MLong r = b.top; r < b.bottom; ++r)
        for (MLong c = b.left; c < b.right; ++c) {
            const MByte* p = cropAt(t, c, r);
            addPairs(R, p, cropAt(t, c + 1, r), 1);
            addPairs(R, p, cropAt(t, c, r + 1), 1);
        }
    // 2. Channel means and deviations.
    MLong* hist = t->channelHist;
    std::memset(hist, 0, sizeof t->channelHist);
    for (MLong r = b.top; r <= b.bottom; r += 2)
        for (MLong c = b.left; c <= b.right; c += 2) {
            const MByte* p = cropAt(t, c, r);
            for (int ch = 0; ch < 3; ++ch)
                hist[ch * 256 + p[ch]] += 1;
        }
    const MLong count = maxL((((b.right - b.left) >> 1) + 1) * (((b.bottom - b.top) >> 1) + 1), 1);
    MLong mean[3], dev[3];
    for (int ch = 0; ch < 3; ++ch) {
        int64_t s = 0;
        for (int v = 0; v < 256; ++v)
            s += int64_t{v} * hist[ch * 256 + v];
        mean[ch] = static_cast<MLong>(s / count);
        int64_t d = 0;
        for (int v = 0; v < 256; ++v)
            d += int64_t{hist[ch * 256 + v]} * absL(v - mean[ch]);
        dev[ch] = static_cast<MLong>(d / count);
    }
    // 3-8. Growth by rows, then by columns of the box before growth.
    const MLong tH = (b.right - b.left) * (b.bottom - b.top) * 10;
    const MLong hh = 24, hw = 24;
    auto lineTest = [&](bool row, MLong at, MLong from, MLong to, MLong weight, MLong len) {
        MLong h[256] = {};
        MLong sums[3] = {};
        for (MLong k = from; k <= to; ++k) {
            const MLong px = row ? k : at, py = row ? at : k;
            const MByte* p = cropAt(t, px, py);
            addPairs(h, p, cropAt(t, px + 1, py), weight);
            addPairs(h, p, cropAt(t, px, py + 1), weight);
            for (int ch = 0; ch < 3; ++ch)
                sums[ch] += absL(p[ch] - mean[ch]);
        }
        for (int ch = 0; ch < 3; ++ch)
            if (sums[ch] > minL(dev[ch] + 15, 45) * len)
                return false;
        int64_t dist = 0;
        for (int i = 0; i < 256; ++i)
            dist += absL(h[i] - R[i]);
        return dist <= tH;
    };
    Box g = b;
    const MLong rowLen = b.right - b.left + 1, colLen = b.bottom - b.top + 1;
    MLong r = b.bottom;
    while (r < minL(b.bottom + (48 - hh), t->winBottom)
        && lineTest(true, r, b.left, b.right, b.bottom - b.top, rowLen))
        ++r;
    g.bottom = r;
    r = b.top;
    while (r > maxL(b.top - (48 - hh), t->winTop)
        && lineTest(true, r, b.left, b.right, b.bottom - b.top, rowLen))
        --r;
    g.top = r;
    MLong c = b.right;
    while (c < minL(b.right + (48 - hw), t->winRight)
        && lineTest(false, c, b.top, b.bottom, b.right - b.left, colLen))
        ++c;
    g.right = c;
    c = b.left;
    while (c > maxL(b.left - (48 - hw), t->winLeft)
        && lineTest(false, c, b.top, b.bottom, b.right - b.left, colLen))
        --c;
    g.left = c;
    // 9. New centre and sizes.
    const MLong nx = (g.left + g.right) / 2, ny = (g.top + g.bottom) / 2;
    t->regionX = t->curX = nx;
    t->regionY = t->curY = ny;
    t->regionHalfW = t->regionHalfH = t->curHalfW = t->curHalfH = 48;
    t->devB = dev[0];
    t->devG = dev[1];
    t->devR = dev[2];
    // 10. Colour boost from the 96 x 96 box (pixels outside the window take no part).
    int64_t sum[3] = {};
    MLong n = 0;
    for (MLong yy = maxL(ny - 48, t->winTop); yy <= minL(ny + 47, t->winBottom); ++yy)
        for (MLong xx = maxL(nx - 48, t->winLeft); xx <= minL(nx + 47, t->winRight); ++xx) {
            const MByte* p = cropAt(t, xx, yy);
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += p[ch];
            ++n;
        }
    n = maxL(n, 1);
    const MLong mB = static_cast<MLong>(sum[0] / n), mG = static_cast<MLong>(sum[1] / n),
                mR = static_cast<MLong>(sum[2] / n);
    const MLong S = absL(mR - mG) + absL(mB - mG) + absL(mR - mB);
    const MLong q = minL(S, 167) / 84;
    t->boostCeiling = 54;
    t->boostGain = 900 - 512 * q;
}

MRESULT rejectBadObject(ObjectTracker* t, MHandle arena)
{
    const MLong a = t->curHalfW, d = t->curHalfH;
    const MLong x = t->curX, y = t->curY;
    const MLong ox = 2 * a - 2, oy = 2 * d - 2;
    auto cx = [&](MLong v) { return clampL(v, t->winLeft, t->winRight); };
    auto cy = [&](MLong v) { return clampL(v, t->winTop, t->winBottom); };
    const MLong centres[8][2] = {{cx(x - ox), cy(y - oy)}, {cx(x + ox), cy(y - oy)},
        {cx(x - ox), cy(y + oy)}, {cx(x + ox), cy(y + oy)}, {cx(x - ox), y}, {cx(x + ox), y},
        {x, cy(y - oy)}, {x, cy(y + oy)}};
    const WorkingCrop& c = t->crop;
    for (int k = 0; k < 8; ++k)
        if (KHModelComputation(t, arena, c.pixels, centres[k][0], centres[k][1], a, d, t->probe[k],
                c.height, c.width, c.lineBytes)
            != MOK)
            return MERR_NO_MEMORY;
    t->rejected = 1;
    if (KHModelComputation(t, arena, c.pixels, t->regionX, t->regionY, t->regionHalfW,
            t->regionHalfH, t->probe[8], c.height, c.width, c.lineBytes)
        != MOK)
        return MERR_NO_MEMORY;
    MDWord G = 0;
    for (int k = 0; k < 8; ++k) {
        const MDWord v = KHMBCoef(t->probe[k], t->probe[8]);
        if (v > G)
            G = v;
    }
    if (G >= static_cast<MDWord>(26000 + 128 * (t->devB + t->devG + t->devR)))
        return MOK;
    t->rejected = 0;
    if (t->regionHalfW <= 15)
        t->regionHalfW = 16;
    if (t->regionHalfH <= 15)
        t->regionHalfH = 16;
    return MOK;
}

void handleInitial(ObjectTracker* t, const OFFSCREEN* image, ObjectRect* out)
{
    const MLong W = t->frameWidth, H = t->frameHeight;
    const MLong rw = t->reducedWidth, rh = t->reducedHeight;
    t->pixelFormat = image->u32PixelArrayFormat;
    t->hScale = static_cast<MDWord>((rw / 2 + W * 1024) / rw);
    t->vScale = static_cast<MDWord>((rh / 2 + H * 1024) / rh);
    t->reducedLineBytes = ot_CropLineBytes(rw);
    t->curX = ot_ToReduced(t->regionX, t->hScale);
    t->curY = ot_ToReduced(t->regionY, t->vScale);
    t->curHalfW = ot_ToReduced(t->regionHalfW, t->hScale);
    t->curHalfH = ot_ToReduced(t->regionHalfH, t->vScale);
    t->prevX = t->prev2X = t->curX;
    t->prevY = t->prev2Y = t->curY;
    t->smoothX = t->outX = t->regionX;
    t->smoothY = t->outY = t->regionY;
    t->smoothHalfW = t->outHalfW = t->regionHalfW;
    t->smoothHalfH = t->outHalfH = t->regionHalfH;
    t->found = 1;
    if (t->rejected == 0)
        *out = {t->regionX - t->regionHalfW, t->regionY - t->regionHalfH,
            t->regionX + t->regionHalfW, t->regionY + t->regionHalfH};
    else
        *out = {KSOT_REJECTED_MARK, KSOT_REJECTED_MARK, KSOT_REJECTED_MARK, KSOT_REJECTED_MARK};
    t->status = 1;
}

MRESULT initialModels(ObjectTracker* t, MHandle arena)
{
    const WorkingCrop& c = t->crop;
    if (KHModelComputation(t, arena, c.pixels, t->curX, t->curY, t->curHalfW, t->curHalfH,
            t->refColour, c.height, c.width, c.lineBytes)
        != MOK)
        return MERR_NO_MEMORY;
    KCModelComputation(t, arena, t->curX, t->curY, t->curHalfW, t->curHalfH, t->refTexture);
    for (int i = 0; i < OT_PARTICLES; ++i) {
        MLong s = 32768 + ((kDRandDS1[i] * 1311) >> 15);
        s = s > 33095 ? 33096 : (s < 29491 ? 29491 : s);
        t->pscale[i] = s;
        t->px[i] = clampL((t->curX << 15) + kDx[i] * 30, t->winLeft << 15, t->winRight << 15);
        t->py[i] = clampL((t->curY << 15) + kDy[i] * 30, t->winTop << 15, t->winBottom << 15);
        t->pvx[i] = t->pvy[i] = 0;
        t->phw[i] = t->curHalfW;
        t->phh[i] = t->curHalfH;
        if (KHModelComputation(t, arena, c.pixels, (t->px[i] + 16384) >> 15,
                (t->py[i] + 16384) >> 15, t->phw[i], t->phh[i], t->pmodel[i], c.height, c.width,
                c.lineBytes)
            != MOK)
            return MERR_NO_MEMORY;
        t->pcoef[i] = KHMBCoef(t->pmodel[i], t->refColour);
        const MDWord w = Likelihood(t->pcoef[i]);
        t->pweight[i] = w > 0 ? w : 1;
    }
    ot_NormalizeWeights(t);
    return MOK;
}

} // namespace

MRESULT ot_TakeOver(ObjectTracker* t, MHandle arena, const OFFSCREEN* image, ObjectRect* out)
{
    const MLong W = t->frameWidth, H = t->frameHeight;
    t->lostState = 0;
    t->pixelFormat = image->u32PixelArrayFormat;
    // 2. Full-resolution window around the region.
    const MLong b = W > 640 ? 160 : (W > 480 ? 120 : 80);
    t->winLeft = maxL(t->regionX - b, 0);
    t->winRight = minL(t->regionX + b - 1, W - 1);
    t->winTop = maxL(t->regionY - b, 0);
    t->winBottom = minL(t->regionY + b - 1, H - 1);
    t->crop = {t->winRight - t->winLeft + 1, t->winBottom - t->winTop + 1, 1,
        ot_CropLineBytes(t->winRight - t->winLeft + 1), t->bufCrop};
    const MLong lb = image->pixelArray.chunky.lLineBytes;
    switch (t->pixelFormat) {
    case OT_BGR24:
    case OT_BGR32:
        t->sourceLineBgr = lb;
        break;
    case OT_YUYV:
    case OT_UYVY:
        t->sourceLineBgr = lb / 2 * 3;
        break;
    default:
        t->sourceLineBgr = lb * 3;
        break;
    }
    MRESULT r = ot_ExtractWindow(t, image);
    if (r != MOK)
        return r;
    // 3-4.
    selfAdaptiveSize(t);
    t->kernelBuilt = 0;
    r = rejectBadObject(t, arena);
    if (r != MOK)
        return r;
    t->kernelBuilt = 0;
    t->regionPending = 0;
    if (t->rejected != 0) {
        *out = {KSOT_REJECTED_MARK, KSOT_REJECTED_MARK, KSOT_REJECTED_MARK, KSOT_REJECTED_MARK};
        return MOK;
    }
    handleInitial(t, image, out);
    // 7. Search window in reduced pixels.
    t->winLeft = maxL(t->curX - t->curHalfW - 59, 0);
    t->winRight = minL(t->curX + t->curHalfW + 59, t->reducedWidth - 1);
    t->winTop = maxL(t->curY - t->curHalfH - 59, 0);
    t->winBottom = minL(t->curY + t->curHalfH + 59, t->reducedHeight - 1);
    t->crop = {t->winRight - t->winLeft + 1, t->winBottom - t->winTop + 1, 1,
        ot_CropLineBytes(t->winRight - t->winLeft + 1), t->bufCrop};
    // 8. Reference profiles at the region centre.
    ot_Profiles(t, image, t->regionX, t->regionY, t->refRowProfile, t->refColProfile);
    // 9-10.
    ot_ZoomWindow(t, image);
    return initialModels(t, arena);
}
