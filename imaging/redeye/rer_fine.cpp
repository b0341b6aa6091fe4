// Pupil detection and repair (see rer_fine.h).
#include "rer_fine.h"

#include <cstring>

#include "rer_base.h"
#include "rer_label.h"

namespace {

using rer::Abs;

// Takes one (Cb, Cr, Y) sample. A sample whose Cr offset from 128 plus Y is negative scores 0
// without a lookup: Cr 100 and Y 20 give 120, below 128.
int SampleRedness(const int32_t* div, const MByte* s)
{
    if (s[1] + s[2] < 128)
        return 0;
    return rer::MapRedness(div, s[1] - 128, s[2]);
}

// Clears valid and yields false, so that Search can leave through it in one expression. It is
// needed after getMask, which sets valid to 1 before it knows whether the mask is usable.
bool Fail(TRedEyeFineDetect* d)
{
    d->valid = 0;
    return false;
}

// Means of the redness over the marked samples and over the others.
void MaskMeans(const TRedEyeFineDetect* d, int* inner, int* outer, int* marked)
{
    // An empty group gets the mean 0, so callers look at the marked count to tell "no samples"
    // from "no redness".
    int64_t in = 0, out = 0;
    int n = 0, m = 0;
    const int total = d->width * d->height;
    for (int i = 0; i < total; ++i) {
        if (d->mask[i] != 0) {
            in += d->redness[i];
            ++n;
        } else {
            out += d->redness[i];
            ++m;
        }
    }
    *inner = n ? static_cast<int>(in / n) : 0;
    *outer = m ? static_cast<int>(out / m) : 0;
    *marked = n;
}

// Runs the whole detection on d->image: redness and histogram, threshold, mask of the middle
// third, growth into the middle half, labelling, choice of one region, then the radius. Each step
// reads what the one before left in d, so the order is fixed. hi and lo bound the threshold
// search.
bool Search(void* pool, TRedEyeFineDetect* d, int hi, int lo)
{
    d->radius = 0;
    MLong hist[256];
    if (TRedEyeFineDetect_InitMask_getHist(pool, d, hist) != 0)
        return Fail(d);
    const MLong threshold = TRedEyeFineDetect_InitMask_getThreshold(hist, hi, lo);
    if (!TRedEyeFineDetect_InitMask_getMask(d, threshold))
        return Fail(d);
    // The growth level is halfway between the two means that getMask has just stored.
    TRedEyeFineDetect_RegionGrow(d, (d->inner + d->outer) >> 1);
    TRegionLabel l;
    if (TRegionLabel_Init(pool, &l, 0, 0, d->width, d->height, d->width, d->height, 500) != 0)
        return Fail(d);
    const MLong n = TRegionLabel_RegionLabel(pool, &l, d->mask, 8, 255, 1);
    const MLong chosen = TRedEyeFineDetect_InitMask_initRegion(d, &l, n);
    // The label list is needed by both calls and has to be released on success and failure alike,
    // so the outcome is kept until after the clear.
    const bool centred = chosen >= 0 && TRedEyeFineDetect_InitMask_getCenter(d, &l, chosen) != 0;
    TRegionLabel_Clear(pool, &l);
    if (!centred)
        return Fail(d);
    return TRedEyeFineDetect_DetectPupilBall_Fast(d, rer::kThreFinePupilBall) != 0 || Fail(d);
}

} // namespace

// Besides the histogram this fills d->redness, which every later step reads instead of the colour
// samples. The redness indexes hist directly and so has to lie in 0 to 255.
MLong TRedEyeFineDetect_InitMask_getHist(void* pool, TRedEyeFineDetect* d, MLong* hist)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (div == nullptr || d == nullptr || hist == nullptr)
        return -1;
    const int total = d->width * d->height;
    for (int b = 0; b < 256; ++b)
        hist[b] = 0;
    for (int i = 0; i < total; ++i) {
        const int v = SampleRedness(div, d->image + 3 * i);
        d->redness[i] = static_cast<MByte>(v);
        ++hist[v];
    }
    return 0;
}

// Tries each t from lo + 1 to hi - 2 and keeps the one with the widest gap between the mean
// redness below t and above t; bin t counts on neither side. With samples only at 20 and 200, and
// lo 50, hi 100, every t gives 180 and the first, 51, stays.
MLong TRedEyeFineDetect_InitMask_getThreshold(const MLong* hist, MLong hi, MLong lo)
{
    int first = 0, last = 255;
    while (first < 255 && hist[first] == 0)
        ++first;
    while (last > 0 && hist[last] == 0)
        --last;
    // The midpoint is the answer when the range holds no candidate or no gap reaches 0.
    MLong threshold = (hi + lo) >> 1;
    int64_t best = -1;
    for (MLong t = lo + 1; t <= hi - 2; ++t) {
        if (t < 0 || t > 255)
            continue;
        int64_t s = 0, c = 0;
        for (int b = first; b <= t - 1; ++b) {
            s += int64_t(b) * hist[b];
            c += hist[b];
        }
        // A side without samples counts as mean 0.
        const int64_t L = c ? s / c : 0;
        s = c = 0;
        for (int b = static_cast<int>(t) + 1; b <= last; ++b) {
            s += int64_t(b) * hist[b];
            c += hist[b];
        }
        const int64_t U = c ? s / c : 0;
        if (U - L > best) {
            best = U - L;
            threshold = t;
        }
    }
    return threshold;
}

// Marks red samples in the middle third only, where the pupil is expected: with w = 30, columns 11
// to 20. Returns 0 when nothing or everything is marked, or when the marked mean is not at least
// 10 above the rest.
MLong TRedEyeFineDetect_InitMask_getMask(TRedEyeFineDetect* d, MLong threshold)
{
    const int w = d->width, h = d->height, total = w * h;
    d->valid = 1;
    std::memset(d->mask, 0, static_cast<size_t>(total));
    for (int y = h / 3 + 1; y <= 2 * h / 3 && y < h; ++y)
        for (int x = w / 3 + 1; x <= 2 * w / 3 && x < w; ++x) {
            const MByte* s = d->image + 3 * (y * w + x);
            // The Cb offset must stay under two thirds of the Cr offset. With Cr 158 (offset 30) a
            // Cb of 147 passes and 148 fails.
            if (s[1] > 128 && d->redness[y * w + x] > threshold
                && Abs(3 * (s[0] - 128)) < 2 * (s[1] - 128))
                d->mask[y * w + x] = 255;
        }
    int inner, outer, marked;
    MaskMeans(d, &inner, &outer, &marked);
    d->inner = inner;
    d->outer = outer;
    return marked != 0 && marked != total && inner - outer > 9 ? 1 : 0;
}

// Adds samples from the middle half (columns 10 to 29 for w = 40) that pass the colour ratio of
// getMask and exceed level. They need not touch the existing mask; the labelling that follows
// separates stray patches.
void TRedEyeFineDetect_RegionGrow(TRedEyeFineDetect* d, MLong level)
{
    const int w = d->width, h = d->height;
    for (int y = h / 4; y <= 3 * h / 4 - 1; ++y)
        for (int x = w / 4; x <= 3 * w / 4 - 1; ++x) {
            const MByte* s = d->image + 3 * (y * w + x);
            if (d->mask[y * w + x] == 0 && s[1] > 128 && Abs(15 * (s[0] - 128)) < 10 * (s[1] - 128)
                && d->redness[y * w + x] > level)
                d->mask[y * w + x] = 255;
        }
}

// Returns the index of the largest region, or -1 when it is too small or has a rival of similar
// size. The box is copied into d because Search clears the list before the radius is measured.
MLong TRedEyeFineDetect_InitMask_initRegion(TRedEyeFineDetect* d, const TRegionLabel* l, MLong n)
{
    if (n <= 0)
        return -1;
    const int w = d->width, h = d->height;
    const TRedEyeRegion& r0 = l->regions[0];
    // Region 0 is left out when its box comes within 15 per cent of a side: for w = 40, x0 up to 6
    // or x1 from 34.
    const bool edge = 15 * w >= 100 * r0.x0 || 100 * r0.x1 >= 85 * w || 15 * h >= 100 * r0.y0
        || 100 * r0.y1 >= 85 * h;
    const int from = edge ? 1 : 0;
    int chosen = -1;
    for (int i = from; i < n; ++i)
        if (chosen < 0 || l->regions[i].area > l->regions[chosen].area)
            chosen = i;
    if (chosen < 0 || l->regions[chosen].area < rer::kThreFineMinArea)
        return -1;
    // A second region above nine tenths of the largest makes the choice ambiguous: against an area
    // of 100, 91 rejects and 90 does not. Equal areas are rejected here too.
    for (int i = from; i < n; ++i)
        if (i != chosen && 10 * l->regions[i].area > 9 * l->regions[chosen].area)
            return -1;
    const TRedEyeRegion& r = l->regions[chosen];
    d->boxX0 = r.x0;
    d->boxX1 = r.x1;
    d->boxY0 = r.y0;
    d->boxY1 = r.y1;
    return chosen;
}

// Reduces the mask to the chosen region and recomputes both means against it; the centre itself is
// set later, from the box. The map holds region index plus 1.
MLong TRedEyeFineDetect_InitMask_getCenter(
    TRedEyeFineDetect* d, const TRegionLabel* l, MLong chosen)
{
    const int total = d->width * d->height;
    for (int i = 0; i < total; ++i)
        d->mask[i] = l->map[i] == chosen + 1 ? 255 : 0;
    int inner, outer, marked;
    MaskMeans(d, &inner, &outer, &marked);
    d->inner = inner;
    d->outer = outer;
    return inner >= outer + rer::kThreFineMeanGap ? 1 : 0;
}

// Measures the edge radius e around the box centre, then accepts the blob if enough of the disc of
// radius e is marked. cx and cy must be set first, since GetRedEdgeImage searches around them.
MLong TRedEyeFineDetect_DetectPupilBall_Fast(TRedEyeFineDetect* d, MLong limit)
{
    const int w = d->width, h = d->height;
    d->cx = (d->boxX0 + d->boxX1) >> 1;
    d->cy = (d->boxY0 + d->boxY1) >> 1;
    const int e = static_cast<int>(GetRedEdgeImage(d));
    if (e <= 0)
        return 0;
    int64_t inSum = 0, outSum = 0;
    int inN = 0, outN = 0, core = 0;
    for (int y = d->cy - 2 * e; y <= d->cy + 2 * e; ++y)
        for (int x = d->cx - 2 * e; x <= d->cx + 2 * e; ++x) {
            if (x < 0 || y < 0 || x >= w || y >= h)
                continue;
            const int d2 = (x - d->cx) * (x - d->cx) + (y - d->cy) * (y - d->cy);
            if (d2 > 4 * e * e)
                continue;
            const int v = d->redness[y * w + x];
            // Marked samples count as inner out to 2e, but as core only within e. Unmarked ones
            // count as outer only beyond e, so unmarked spots inside the disc affect neither mean.
            if (d->mask[y * w + x] != 0) {
                inSum += v;
                ++inN;
                if (d2 <= e * e)
                    ++core;
            } else if (d2 > e * e) {
                outSum += v;
                ++outN;
            }
        }
    if (inN)
        d->inner = static_cast<int>(inSum / inN);
    if (outN)
        d->outer = static_cast<int>(outSum / outN);
    // These results are stored before the limit is tested, so a rejected blob still leaves its
    // radius behind; valid tells whether it may be used.
    d->count = core;
    d->radius = e;
    // Scales the marked share of the disc so that a full one comes out near 1024: for e = 10, 300
    // marked samples give 977. As e is at most 254, the product can pass the signed 32-bit range
    // but fits the unsigned one.
    d->fill = static_cast<int32_t>(static_cast<uint32_t>(core) * 14336u / (44u * e * e));
    return d->fill > limit ? 1 : 0;
}

namespace {

// Corrects one luma and its share of the chroma. The strength w combines the distance weight with
// the table entry for the pixel's redness; luma moves towards target by w / 256 and chroma shrinks
// by the same share, so w = 0 leaves the pixel as it was.
void FixPixel(
    int dx, int dy, int r, int y, int cbp, int crp, const MByte* table, int* ny, int* ncb, int* ncr)
{
    const int wd = static_cast<int>(get_mask_dist(dx, dy, r));
    // The + 1 keeps a black pixel from dividing by zero. With crp = 50 and y = 99 the index is 128
    // + 6400 / 100 = 192.
    const int idx = rer::Clamp255(128 + (crp * 128) / (y + 1));
    const int prod = wd * table[idx];
    const int w = prod > 65279 ? 255 : prod >> 8;
    const int target = (71393 * cbp + 100000 * y - 35707 * crp) / 100000;
    const int sum = w * target + (256 - w) * y;
    *ny = sum > 65279 ? 255 : rer::Clamp255(sum >> 8);
    auto chroma = [&](int c) {
        const int v = (c * (256 - w)) >> 8;
        return v < -128 ? -128 : (v > 127 ? 127 : v);
    };
    *ncr = chroma(crp);
    *ncb = chroma(cbp);
}

} // namespace

// Works in place on (Cb, Y0, Cr, Y1) macropixels in two passes: colour correction first, then a
// horizontal luma smoothing over the corrected values to soften the transition.
void FuzzyFix_CBYCRY(const OFFSCREEN* p, MLong cx, MLong cy, MLong r, MLong top, MLong bottom,
    MLong left, MLong right, const MByte* table)
{
    const int W = p->i32Width & ~1, H = p->i32Height;
    auto* base = static_cast<MByte*>(p->pixelArray.chunky.pPixel);
    const int lb = p->pixelArray.chunky.lLineBytes;
    for (int y = top; y <= bottom - 1; ++y) {
        const int dy = y - cy;
        if (Abs(dy) >= r + 10)
            continue;
        MByte* row = base + static_cast<ptrdiff_t>(y) * lb;
        for (int x = left & ~1; x <= right - 1 && x + 1 < W; x += 2) {
            const int dx = x - cx;
            if (Abs(dx) >= r + 5)
                continue;
            MByte* m = row + 2 * x;
            const int cbp = m[0] - 128, crp = m[2] - 128;
            int y0, cb0, cr0, y1, cb1, cr1;
            // Each luma has its own distance to the centre, while the shared chroma becomes the
            // average of the two corrected results.
            FixPixel(dx, dy, r, m[1], cbp, crp, table, &y0, &cb0, &cr0);
            FixPixel(dx + 1, dy, r, m[3], cbp, crp, table, &y1, &cb1, &cr1);
            m[0] = static_cast<MByte>(((cb0 + cb1) >> 1) + 128);
            m[1] = static_cast<MByte>(y0);
            m[2] = static_cast<MByte>(((cr0 + cr1) >> 1) + 128);
            m[3] = static_cast<MByte>(y1);
        }
    }
    const int rowEnd = bottom == H - 1 ? bottom - 2 : bottom - 1;
    // The smoothing reads one luma to the left and one to the right of the macropixel, so it
    // starts at column 2 and stops before the last macropixel.
    const int colEnd = right >= W - 1 ? W - 4 : right;
    for (int y = top > 1 ? top : 1; y <= rowEnd; ++y) {
        const int dy = y - cy;
        if (Abs(dy) >= r + 10)
            continue;
        MByte* row = base + static_cast<ptrdiff_t>(y) * lb;
        for (int x = (left > 2 ? left : 2) & ~1; x <= colEnd && x + 3 < W; x += 2) {
            if (Abs(x - cx) >= r + 5)
                continue;
            MByte* m = row + 2 * x;
            // The second luma must be filtered with the first one's unsmoothed value. The left
            // neighbour m[-1] has already been smoothed, except at the start of the span.
            const int oldY0 = m[1];
            m[1] = static_cast<MByte>((m[-1] + 2 * m[1] + m[3]) >> 2);
            m[3] = static_cast<MByte>((oldY0 + 2 * m[3] + m[5]) >> 2);
        }
    }
}

// Prepares d for a rectangle with inclusive edges, reduced by step. Columns and rows that do not
// fill a whole step are dropped: 100 to 199 with step 3 gives 33. d is reset without freeing, so a
// detector in use must be cleared before it is initialised again.
MLong TRedEyeFineDetect_Init(void* pool, TRedEyeFineDetect* d, const OFFSCREEN* picture,
    MLong formatId, MLong left, MLong top, MLong right, MLong bottom, MLong step)
{
    if (d == nullptr || step <= 0)
        return -1;
    *d = TRedEyeFineDetect{};
    const int w = static_cast<int>((right - left + 1) / step);
    const int h = static_cast<int>((bottom - top + 1) / step);
    if (w <= 0 || h <= 0 || w > rer::kFineMaxSide || h > rer::kFineMaxSide)
        return -1;
    d->image = static_cast<MByte*>(MemPoolAlloc(pool, 3 * rer::kFineMaxSide * rer::kFineMaxSide));
    d->redness = static_cast<MByte*>(MemPoolAlloc(pool, rer::kFineMaxSide * rer::kFineMaxSide));
    d->mask = static_cast<MByte*>(MemPoolAlloc(pool, rer::kFineMaxSide * rer::kFineMaxSide));
    if (d->image == nullptr || d->redness == nullptr || d->mask == nullptr) {
        TRedEyeFineDetect_Clear(pool, d);
        return -1;
    }
    d->width = w;
    d->height = h;
    d->x0 = static_cast<int32_t>(left);
    d->y0 = static_cast<int32_t>(top);
    d->picture = picture;
    if (step == 1) {
        // Any sample that CropImage does not write stays neutral grey.
        std::memset(d->image, 128, static_cast<size_t>(w) * h * 3);
        CropImage(picture, formatId, d->image, left, top, left + w - 1, top + h - 1);
    } else {
        TRedEyeBlock b{};
        b.x = static_cast<int32_t>(left);
        b.y = static_cast<int32_t>(top);
        b.width = static_cast<int32_t>(w * step);
        b.height = static_cast<int32_t>(h * step);
        b.reducedWidth = w;
        b.reducedHeight = h;
        b.factor = static_cast<int32_t>(step);
        ResampleImage(picture, formatId, &b, nullptr, d->image, step);
    }
    return 0;
}

// Needs a detector filled by TRedEyeFineDetect_Init. It can be repeated with other bounds, since
// the redness and the mask are rebuilt from the image on each run.
MLong TRedEyeFineDetect_InitMask_Fast(void* pool, TRedEyeFineDetect* d, MLong inner, MLong outer)
{
    if (d == nullptr || d->image == nullptr)
        return 0;
    return Search(pool, d, static_cast<int>(inner), static_cast<int>(outer)) ? 1 : 0;
}

void TRedEyeFineDetect_Clear(void* pool, TRedEyeFineDetect* d)
{
    if (d == nullptr)
        return;
    MemPoolFree(pool, d->mask);
    MemPoolFree(pool, d->redness);
    MemPoolFree(pool, d->image);
    // With image null, a later TRedEyeFineDetect_InitMask_Fast returns 0 instead of reading freed
    // memory.
    d->mask = d->redness = d->image = nullptr;
}

// Finds the radius at which the redness changes most strongly along the direction from the centre.
// Returns 0 when no edge qualifies or the range of radii is unusable, which the caller takes as
// failure.
MLong GetRedEdgeImage(TRedEyeFineDetect* d)
{
    const int bw = d->boxX1 - d->boxX0 + 1, bh = d->boxY1 - d->boxY0 + 1;
    // The search covers about 0.8 to 1.2 times three quarters of the mean box side: a 20 x 20 box
    // gives s = 15 and radii 12 to 17. Keeping rhi at 255 or less keeps the radii within the bins.
    const int s = (((3 * bw) >> 1) + ((3 * bh) >> 1)) >> 2;
    const int rlo = 8 * s / 10, rhi = 12 * s / 10;
    if (rhi <= 0 || rhi > 255)
        return 0;
    const int w = d->width, h = d->height;
    int64_t bins[256] = {};
    auto red = [&](int x, int y) { return static_cast<int>(d->redness[y * w + x]); };
    for (int y = d->cy - rhi - 1; y <= d->cy + rhi + 1; ++y)
        for (int x = d->cx - rhi - 1; x <= d->cx + rhi + 1; ++x) {
            if (x < 1 || y < 1 || x > w - 2 || y > h - 2)
                continue;
            const int dx = x - d->cx, dy = y - d->cy, d2 = dx * dx + dy * dy;
            if (d2 < rlo * rlo || d2 > rhi * rhi)
                continue;
            const int gx = red(x + 1, y) - red(x - 1, y);
            const int gy = red(x, y - 1) - red(x, y + 1);
            const int64_t l = int64_t(dy) * gy - int64_t(dx) * gx;
            // Accepts a gradient within about 27 degrees of the radius, pointing inwards or
            // outwards. At dx = 10, dy = 0, a gradient (-20, 0) passes with 160000 < 200000, while
            // (-20, 10) gives 200000 on both sides and fails.
            if (4 * int64_t(d2) * (gx * gx + gy * gy) < 5 * l * l && Abs(gx) + Abs(gy) > 8)
                bins[MSRoot_Long(static_cast<MDWord>(d2)) & 255] += Abs(gx) + Abs(gy);
        }
    int best = 0;
    int64_t bestScore = 0;
    for (int i = rlo > 1 ? rlo : 1; i <= rhi - 1; ++i) {
        // Dividing by the radius offsets the larger number of samples on a wider circle: 600 at
        // radius 12 scores 5000 and beats 700 at radius 15 with 4666. On a tie the smaller radius
        // stays.
        const int64_t score = 100 * bins[i] / i;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

// Gives the correction weight of a pixel from its squared distance to the centre, falling in rings
// just outside r to 0. For r = 10 and dx = 12, dy = 0, 144 is not below 12 squared but is below 13
// squared, so the weight is 185.
MLong get_mask_dist(MLong dx, MLong dy, MLong r)
{
    const int64_t a = int64_t(dx) * dx + int64_t(dy) * dy;
    auto R = [&](int k) { return (int64_t(r) + k) * (r + k); };
    struct Ring {
        int k;
        int weight;
    };
    static constexpr Ring kSmall[]
        = {{1, 255}, {2, 225}, {3, 154}, {4, 82}, {5, 34}, {6, 11}, {7, 2}};
    static constexpr Ring kMid[]
        = {{2, 235}, {3, 185}, {4, 138}, {5, 82}, {6, 34}, {7, 11}, {8, 2}};
    static constexpr Ring kLarge[]
        = {{2, 255}, {3, 225}, {5, 154}, {6, 82}, {7, 34}, {8, 11}, {9, 2}};
    static constexpr Ring kHuge[]
        = {{2, 255}, {5, 225}, {7, 154}, {8, 82}, {9, 34}, {10, 11}, {11, 2}};
    const Ring* rings = r <= 9 ? kSmall : r <= 14 ? kMid : r <= 19 ? kLarge : kHuge;
    // The first ring that contains the point wins, so every table must keep seven entries in
    // ascending k.
    for (int i = 0; i < 7; ++i)
        if (a < R(rings[i].k))
            return rings[i].weight;
    return 0;
}

// Repairs one pupil in the picture itself; inner and outer are its redness means and inner must be
// the larger. Returns -2 for unusable arguments or an empty window and -4 without memory. A centre
// outside the picture, a radius of 0 or less, or another format changes nothing and returns 0.
MLong FixRedeye(void* pool, const OFFSCREEN* picture, MLong formatId, MLong cx, MLong cy, MLong r,
    MLong inner, MLong outer, void* /*pairing*/)
{
    const MLong hi = inner, lo = outer;
    if (picture == nullptr || pool == nullptr || picture->i32Width <= 0 || picture->i32Height <= 0
        || lo >= hi)
        return -2;
    if (formatId == kRerFormatUyvy && !rer::ValidUyvy(picture))
        return -2;
    auto* table = static_cast<MByte*>(MemPoolAlloc(pool, 256));
    if (table == nullptr)
        return -4;
    for (int i = 0; i < 256; ++i) {
        int64_t v;
        if (i < lo)
            v = 0;
        else if (i > hi)
            v = 255;
        else
            v = (1275 * hi - 510 * lo - 765 * int64_t(i)) * (i - lo) / (2 * (hi - lo) * (hi - lo));
        table[i] = static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    MLong result = 0;
    const int W = picture->i32Width & ~1, H = picture->i32Height;
    if (r > 0 && cx >= 0 && cy >= 0 && cx < W && cy < H && formatId == kRerFormatUyvy) {
        // The window reaches 5r each way, clipped to the picture with its edges moved inwards to
        // even positions: cx = 51 and r = 6 give 22 to 80 in a wide picture. From r = 3 on it
        // extends past the distance limits in FuzzyFix_CBYCRY, which then bound the correction.
        const int o = r < 2 ? 10 : static_cast<int>(5 * r);
        int top = cy - o > 0 ? static_cast<int>(cy) - o : 0;
        top += top & 1;
        int bottom = cy + o < H - 1 ? static_cast<int>(cy) + o : H - 1;
        bottom &= ~1;
        int left = cx - o > 0 ? static_cast<int>(cx) - o : 0;
        left += left & 1;
        int right = cx + o < W - 1 ? static_cast<int>(cx) + o : W - 1;
        right &= ~1;
        if (top < bottom && left < right)
            FuzzyFix_CBYCRY(picture, cx, cy, r, top, bottom, left, right, table);
        else
            result = -2;
    }
    MemPoolFree(pool, table);
    return result;
}
