// Coarse red-eye detection (see rer_coarse.h).
#include "rer_coarse.h"

#include <cstring>

#include "rer_fine.h"

// The engine's constant table: its thresholds under the names callers of the library know, and
// the position weights of the 5 x 5 scan grid, row by row.
const int32_t g_nThre_Coarse_RegionShape = rer::kThreCoarseRegionShape;
const int32_t g_nThre_Coarse_RegionColor = rer::kThreCoarseRegionColor;
const int32_t g_nThre_Coarse_NearRegion = rer::kThreCoarseNearRegion;
const int32_t g_nThre_Coarse_RedPoint_Ratio = rer::kThreCoarseRedPointRatio;
const int32_t g_nThre_Coarse_RedPoint_Ratio1 = rer::kThreCoarseRedPointRatio1;
const int32_t g_nThre_Coarse_BluePoint_Ratio = rer::kThreCoarseBluePointRatio;
const int32_t g_nThre_Coarse_SkinColor_Ratio = rer::kThreCoarseSkinColorRatio;
const int32_t g_nThre_Fine_MinArea = rer::kThreFineMinArea;
const int32_t g_nThre_Fine_MEANGAP_INF = rer::kThreFineMeanGap;
const int32_t g_nThre_Fine_PupilBall = rer::kThreFinePupilBall;
const int32_t g_nThre_Label_CheckRegion = rer::kThreCheckRegion;
const int32_t g_nThre_Label_RegionSize_MaxArea = rer::kThreRegionSizeMaxArea;
const int32_t g_nThre_Label_RegionSize_MinArea = rer::kThreRegionSizeMinArea;
const int32_t g_nThre_Label_RegionSize_Size = rer::kThreRegionSizeSize;
const int32_t g_nThre_Label_RegionRefine_MaxArea = rer::kThreRefineMaxArea;
const int32_t g_nThre_Label_RegionRefine_MinArea = rer::kThreRefineMinArea;
const int32_t g_nThre_Label_RegionRefine_Size = rer::kThreRefineSize;
const int32_t g_nThre_Label_RegionRefine_GrowUV = rer::kThreRefineGrowUV;
const int32_t g_nThre_Label_RegionRefine1_GrowY = rer::kThreRefine1GrowY;
// TRedEyeCoarseDetect_InitBlock multiplies a block's skin count by its weight here. The largest,
// 3497, belongs to the second row's middle column, so at equal skin that block is ranked first.
const int32_t g_nDistributing[25] = {38, 218, 237, 85, 95, 332, 1810, 3497, 1450, 625, 445, 1848,
    2843, 1355, 322, 171, 265, 341, 199, 57, 47, 19, 38, 19, 28};

namespace {

using rer::Abs;
using rer::Clamp255;

// Position weights of the 5 x 5 scan grid, row by row.

struct Box {
    // All four sides are inclusive, so a box of one sample has left equal to right and is not
    // empty.
    int left, top, right, bottom;
    bool empty() const { return left > right || top > bottom; }
};

// Each side is limited against one border only. A box wholly outside the map therefore ends with
// left above right or top above bottom, which empty() reports and which makes the scan loops run
// zero times.
Box Around(const TRegionLabel* l, int x0, int y0, int x1, int y1)
{
    Box b{x0, y0, x1, y1};
    if (b.left < 0)
        b.left = 0;
    if (b.top < 0)
        b.top = 0;
    if (b.right >= l->width)
        b.right = l->width - 1;
    if (b.bottom >= l->height)
        b.bottom = l->height - 1;
    return b;
}

Box Widened(const TRegionLabel* l, const TRedEyeRegion& r, int e)
{
    return Around(l, r.x0 - e, r.y0 - e, r.x1 + e, r.y1 + e);
}

int Width(const TRedEyeRegion& r) { return r.x1 - r.x0 + 1; }
int Height(const TRedEyeRegion& r) { return r.y1 - r.y0 + 1; }
int Larger(int a, int b) { return a > b ? a : b; }

// The map holds 0 for a sample of no region and i + 1 for one of regions[i].
int LabelAt(const TRegionLabel* l, int x, int y)
{
    return l->map[static_cast<size_t>(y) * l->width + x];
}

// The checks below drop a region by setting its index to -1 and leave it in the array, so the
// labels in the map still lead to the right entry. This makes l->count useless for telling whether
// anything is left; it has to be counted here.
int ValidCount(const TRegionLabel* l)
{
    int n = 0;
    for (int32_t i = 0; i < l->count; ++i)
        n += rer::Valid(l->regions[i]);
    return n;
}

void Rgb8(int y, int crp, int cbp, int* r, int* g, int* b)
{
    *r = Clamp255((256 * y + 358 * crp) >> 8);
    *g = Clamp255((256 * y - 183 * crp - 87 * cbp) >> 8);
    *b = Clamp255((256 * y + 454 * cbp) >> 8);
}

// The colour test of the colour and contrast checks on (Y, Cr', Cb') with a Cr' factor.
bool RedEnough(
    int y, int crp, int cbp, int yFactor, int maxFloor, int hueLow, int hueHigh, bool clampR)
{
    // Luma must stay below yFactor / 12 times Cr', and Cb' within five sixths of Cr' either way.
    // As the second test cannot hold for Cr' of 0 or less, what passes is on the red side.
    if (!(12 * y < yFactor * crp && 12 * Abs(cbp) < 10 * crp && y > 24))
        return false;
    int r, g, b;
    rer::Rgb14(y, crp, cbp, &r, &g, &b);
    r = clampR ? Clamp255(r) : (r > 255 ? 255 : r);
    g = Clamp255(g);
    b = Clamp255(b);
    const int mx = Larger(r, Larger(g, b));
    int hue, sat;
    if (!rer::HueSaturation(r, g, b, &hue, &sat) || mx < maxFloor)
        return false;
    // Red lies on both sides of hue 0, so the accepted range is joined from its two ends: limits
    // 19 and 309 accept 310 to 359 and 0 to 18.
    return (hue < hueLow || hue > hueHigh) && sat >= 26;
}

} // namespace

// Full-range YCbCr to RGB with 14 fraction bits (22970 / 16384 is about 1.402). Results can leave
// 0 to 255; callers that need bytes clamp them.
void rer::Rgb14(int y, int crp, int cbp, int* r, int* g, int* b)
{
    *r = y + ((22970 * crp) >> 14);
    *g = y + ((-11700 * crp - 5638 * cbp) >> 14);
    *b = y + ((29030 * cbp) >> 14);
}

// Hue in degrees and saturation in percent. RGB 200, 50, 80 gives 60 * -30 / 150 = -12, so hue
// 348, and 100 * 150 / 200 = 75 percent.
bool rer::HueSaturation(int r, int g, int b, int* hue, int* saturation)
{
    const int mx = Larger(r, Larger(g, b));
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // Grey and black have no hue and would divide by zero. The outputs are left unwritten then, so
    // a caller must look at the result first.
    if (mx <= mn || mx <= 0)
        return false;
    int h;
    if (r == mx)
        h = 60 * (g - b) / (mx - mn);
    else if (g == mx)
        h = 120 + 60 * (b - r) / (mx - mn);
    else
        h = 240 + 60 * (r - g) / (mx - mn);
    if (h < 0)
        h += 360;
    *hue = h;
    *saturation = 100 * (mx - mn) / mx;
    return true;
}

bool rer::IsSkin(int y, int u, int v)
{
    const int crp = v - 128, cbp = u - 128;
    const int r = y + ((22970 * crp) >> 14);
    if (r <= 88)
        return false;
    const int g = y + ((-11700 * crp - 5638 * cbp) >> 14);
    const int b = y + ((29030 * cbp) >> 14);
    if (!(r > g && r > b))
        return false;
    // Hue and saturation limits without a division. With blue lowest, saturation must be at least
    // 20 percent and hue at most 50 degrees; otherwise hue may go back to 345. RGB 200, 140, 110
    // passes: 450 is at least 200 and at least 180.
    if (b < g)
        return 5 * (r - b) >= r && 5 * (r - b) >= 6 * (g - b);
    return 5 * (r - g) >= r && 2 * (r - b) >= 6 * (b - g);
}

// Estimates the skin area from a sparse grid, using the first luma of one macropixel every 2 *
// unit columns and 4 * unit rows. Each sample stands for 8 * unit * unit pixels, so 8 * count is
// the area in squares of unit pixels a side.
MDWord getSkinCount_CBYCRY(
    const OFFSCREEN* picture, MLong x, MLong y, MLong width, MLong height, MLong unit)
{
    if (!rer::ValidUyvy(picture) || unit <= 0)
        return 0;
    const int s = static_cast<int>(unit);
    const int left = static_cast<int>(x);
    const int right = static_cast<int>(x + width) < (picture->i32Width & ~1)
        ? static_cast<int>(x + width)
        : (picture->i32Width & ~1);
    const int bottom = static_cast<int>(y + height) < picture->i32Height
        ? static_cast<int>(y + height)
        : picture->i32Height;
    MDWord count = 0;
    for (int row = static_cast<int>(y) < 0 ? 0 : static_cast<int>(y); row < bottom; row += 4 * s)
        for (int col = left < 0 ? 0 : left; col + 1 < right; col += 2 * s) {
            const MByte* m = rer::Macropixel(picture, col, row);
            count += rer::IsSkin(m[1], m[0], m[2]);
        }
    return 8 * count;
}

MDWord TRedEyeCoarseDetect_GetSkinCount(const OFFSCREEN* picture, MLong formatId, MLong x, MLong y,
    MLong width, MLong height, MLong factor)
{
    if (formatId != kRerFormatUyvy || factor <= 0)
        return 0;
    // The start is made even so that each step, itself even, lands on the first pixel of a
    // macropixel.
    return getSkinCount_CBYCRY(picture, x & ~1, y, width, height, 2 * factor);
}

// Lays out up to 25 overlapping windows around the picture's centre, picks one reduction factor
// for them and sorts them by score. gridWidth and gridHeight divide the picture's sides and must
// be above 0.
MLong TRedEyeCoarseDetect_InitBlock(TRedEyeBlock* blocks, const OFFSCREEN* picture, MLong formatId,
    MLong gridWidth, MLong gridHeight, MLong /*margin*/, MLong columns, MLong rows, MLong* factor)
{
    if (blocks == nullptr || picture == nullptr || columns <= 0 || rows <= 0 || columns * rows > 25)
        return -1;
    const int n = static_cast<int>(columns * rows);
    // Grid places that get no window keep a score of 0 and a size of 0, and sort behind the blocks
    // that have a score.
    std::memset(blocks, 0, sizeof(TRedEyeBlock) * n);
    const int W = picture->i32Width, H = picture->i32Height;
    const int gw = static_cast<int>(gridWidth), gh = static_cast<int>(gridHeight);
    int e = W / gw;
    // Rounds up once the rest exceeds a quarter of the grid. With a grid width of 400, a picture
    // 1750 wide gives 4 with a rest of 150, so 5; at 1700 the rest is exactly 100 and the factor
    // stays 4.
    if (W - gw * e > gw / 4)
        ++e;
    int f = H / gh;
    if (H - gh * f > gh / 4)
        ++f;
    int g = Larger(e, f);
    // The axis needing the stronger reduction decides, limited to the factors 1 to 14 that
    // ResampleImage accepts.
    g = g < 1 ? 1 : (g > 14 ? 14 : g);
    if (factor != nullptr)
        *factor = g;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // Rows are 60 * g apart but windows 66 * g high, and columns 80 * g apart but 86 * g
            // wide, so neighbours share a strip of 6 reduced samples and an eye on a seam is less
            // likely to be split.
            int u = Larger(0, H / 2 - 150 * g + 60 * g * i);
            // Multiples of 2 * g keep window starts on whole macropixels, and with the sizes cut
            // the same way below, the reduced width and height come out even. For g = 2 a full
            // width of 172 reduces to 86.
            u -= u % (2 * g);
            int w = Larger(0, W / 2 - 200 * g + 80 * g * j);
            w -= w % (2 * g);
            int B = u + 66 * g;
            if (B > H)
                B = H - 1;
            int A = w + 86 * g;
            if (A > W)
                A = W - 1;
            if (!(u < B && w < A))
                continue;
            TRedEyeBlock& b = blocks[i * columns + j];
            b.row = i;
            b.column = j;
            b.factor = g;
            b.x = w;
            b.y = u;
            b.width = (A - w) - (A - w) % (2 * g);
            b.height = (B - u) - (B - u) % (2 * g);
            b.reducedWidth = b.width / g;
            b.reducedHeight = b.height / g;
            b.score = TRedEyeCoarseDetect_GetSkinCount(
                          picture, formatId, b.x, b.y, b.width, b.height, g)
                * static_cast<MDWord>(g_nDistributing[(i * 5 + j) % 25]);
        }
    // Orders the blocks from the highest score down. Grid order is lost here, but row and column
    // still tell where a block came from.
    for (int p = 0; p + 1 < n; ++p)
        for (int q = p + 1; q < n; ++q)
            if (blocks[p].score < blocks[q].score) {
                const TRedEyeBlock t = blocks[p];
                blocks[p] = blocks[q];
                blocks[q] = t;
            }
    return 0;
}

MLong TRedEyeCoarseDetect_Init(
    void* pool, TRedEyeCoarseDetect* d, const MByte* image, MLong width, MLong height)
{
    if (d == nullptr || width <= 0 || height <= 0)
        return -1;
    *d = TRedEyeCoarseDetect{};
    d->image = image;
    d->width = width;
    d->height = height;
    d->work = static_cast<MByte*>(MemPoolAlloc(pool, width * height));
    d->color = static_cast<MByte*>(MemPoolAlloc(pool, width * height));
    if (d->work == nullptr || d->color == nullptr) {
        // The structure was cleared before the allocations, so whichever plane is missing is null,
        // and MemPoolFree ignores a pointer that is not its latest block.
        TRedEyeCoarseDetect_Clear(pool, d);
        return -1;
    }
    return 0;
}

void TRedEyeCoarseDetect_Clear(void* pool, TRedEyeCoarseDetect* d)
{
    if (d == nullptr)
        return;
    // color was allocated after work and has to go first. In the other order the pool would ignore
    // the release of work, and its bytes would stay taken.
    MemPoolFree(pool, d->color);
    MemPoolFree(pool, d->work);
    d->color = d->work = nullptr;
}

// Marks red samples of the reduced (Cb, Cr, Y) image with 255 in the colour plane, which RunChain
// then splits into regions.
void TRedEyeCoarseDetect_ColorDetect(TRedEyeCoarseDetect* d)
{
    const size_t n = static_cast<size_t>(d->width) * d->height;
    for (size_t i = 0; i < n; ++i) {
        const MByte* s = d->image + 3 * i;
        const int y = s[2], cbp = s[0] - 128, crp = s[1] - 128;
        bool marked = false;
        if (y > 32 && s[1] >= 138) {
            // a measures redness and dd the luma left after the colour's share, both from 20-bit
            // fractions. The brighter a sample, the redder it must be: with Cb' 0 and Cr' 20, a is
            // 11 and the limit 13310, so Y = 90 (86 squared, 7396) is marked and Y = 130 (126
            // squared, 15876) is not.
            const int64_t a = (340902 * cbp + 579099 * crp) >> 20;
            const int64_t dd = y - ((123970 * cbp + 222868 * crp) >> 20);
            marked = y < 18 * (crp - Abs(cbp)) && dd * dd < 10 * a * a * a;
        }
        d->color[i] = marked ? 255 : 0;
    }
}

void TGoldedEyeCoarseDetect_ColorDetect(TRedEyeCoarseDetect* d)
{
    const size_t n = static_cast<size_t>(d->width) * d->height;
    for (size_t i = 0; i < n; ++i) {
        const MByte* s = d->image + 3 * i;
        const int cb = s[0], cr = s[1], y = s[2];
        // Samples whose two colour components both lie within 29 of 128 are too close to grey. Cb
        // 90, Cr 170, Y 150 is marked: Cr leaves the neutral range, 90 + 170 is above 248 and 2 *
        // 90 + 170 is below 400.
        const bool neutral = cb >= 99 && cb <= 157 && cr >= 99 && cr <= 157;
        d->color[i] = !neutral && y > 100 && y <= 229 && cb > 70 && cb <= 129 && cb + cr > 248
                && 2 * cb + cr < 400
            ? 255
            : 0;
    }
}

MLong TRegionLabel_RemoveRegionShape(void* /*pool*/, TRegionLabel* l, MLong threshold)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int w = Width(r), h = Height(r);
        // Compares the box area with the sum of the squared sides, which favours square boxes. A
        // box twice as long as wide has 40 against 5 times the threshold, so it goes at thresholds
        // above 8. Sides differing by more than 5 samples are refused at any size.
        if (20 * w * h < threshold * (w * w + h * h) || Abs(w - h) > 5)
            r.index = -1;
    }
    return l->count;
}

// Reads the region's means and its inner and outer redness, so these must be current; RunChain
// calls TRegionLabel_Statistic before it. The threshold argument has no effect.
MLong TRegionLabel_RemoveRegionColor(void* /*pool*/, TRegionLabel* l, MLong /*threshold*/)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const bool keep = RedEnough(r.meanY, r.meanCr, r.meanCb, 100, 40, 19, 309, false)
            && r.meanCr >= 8 && r.inner - r.outer >= 11;
        if (!keep)
            r.index = -1;
    }
    return l->count;
}

MLong TRegionLabel_RemoveNearRegion(void* /*pool*/, TRegionLabel* l, MLong threshold)
{
    // Walks from the last region to the first, so the earlier regions a region is compared with
    // have not yet been judged in this pass. One may remove a weaker neighbour and still be
    // removed itself afterwards.
    for (int32_t i = l->count - 1; i >= 0; --i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int e = Larger(Larger(Width(r), Height(r)), static_cast<int>(threshold));
        const Box b = Widened(l, r, e);
        bool near = false;
        for (int y = b.top; y <= b.bottom && !near; ++y)
            for (int x = b.left; x <= b.right && !near; ++x) {
                const int k = LabelAt(l, x, y);
                // Skips background, the region itself and later regions, so a region can lose only
                // to an earlier one.
                if (k < 1 || k > i)
                    continue;
                const TRedEyeRegion& o = l->regions[k - 1];
                // The neighbour must be better in both redness and contrast. Inner 60 and outer 30
                // lose to 80 and 40, since 60 is below 80 and 30 below 40.
                near = rer::Valid(o) && r.inner < o.inner && r.inner - r.outer < o.inner - o.outer;
            }
        if (near)
            r.index = -1;
    }
    return l->count;
}

// Rechecks small regions of up to 8 samples against their surroundings and stores fresh inner and
// outer means, which TRegionLabel_CheckRedPoint reads later. Without the division tables nothing
// is changed.
MLong TRegionLabel_CheckRegionNeighbor(void* pool, TRegionLabel* l, const MByte* image)
{
    const int32_t* div = MemPoolDivisionMap(pool);
    if (div == nullptr)
        return l->count;
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r) || r.area > 8)
            continue;
        const Box b = Widened(l, r, Larger(Larger(Width(r), Height(r)), 2));
        int64_t in = 0, out = 0;
        int inN = 0, outN = 0, c = 0, d = 0;
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x = b.left; x <= b.right; ++x) {
                const MByte* s = rer::Sample(*l, image, x, y);
                const int Y = s[2], crp = s[1] - 128, cbp = s[0] - 128;
                const int v = rer::RatioRedness(div, crp, Y);
                if (LabelAt(l, x, y) == i + 1) {
                    in += v;
                    ++inN;
                    continue;
                }
                out += v;
                ++outN;
                // Counts surrounding samples that are clearly not red: greenish, or with Cb' below
                // a tenth of the negative luma. The next test counts strongly yellow ones.
                if (crp < 0 && (100 * crp < -20 * Y || 10 * cbp < -Y))
                    ++d;
                if (100 * cbp < -30 * Y && cbp < -crp)
                    ++c;
            }
        const int bm = inN ? static_cast<int>(in / inN) : 0;
        const int am = outN ? static_cast<int>(out / outN) : 0;
        // The region must be at least 12 redder than its surroundings. The two counts are limited
        // in proportion to its area: a region of 4 samples tolerates 18 of the first kind and 12
        // of the second.
        if (bm - am < 12 || 100 * d > 450 * r.area || 100 * c > 300 * r.area) {
            r.index = -1;
        } else {
            r.inner = static_cast<int16_t>(bm);
            r.outer = static_cast<int16_t>(am);
        }
    }
    return l->count;
}

// Looks for red outside the region, first in a near box and then in a ring around that box. Too
// much of it means that the red is not confined to the region.
MLong TRegionLabel_CheckRedPoint(
    void* /*pool*/, TRegionLabel* l, const MByte* image, MLong ratio, MLong ratio1)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int size = Larger(Width(r), Height(r));
        const int cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
        int R, G, B, F = 0, sat;
        Rgb8(r.meanY, r.meanCr, r.meanCb, &R, &G, &B);
        if (!rer::HueSaturation(R, G, B, &F, &sat))
            F = 0;
        // Three quarters of the way from outer to inner redness. For inner 100 and outer 40 it is
        // 85: redness up to 85 does not count, above 112 it counts at once, and in between the hue
        // decides.
        const int L = (r.outer + 3 * r.inner) >> 2;
        auto redPoint = [&](int x, int y) {
            const MByte* s = rer::Sample(*l, image, x, y);
            const int Y = s[2], crp = s[1] - 128, cbp = s[0] - 128;
            if (!(s[1] > 128 && 12 * cbp < 10 * crp && Y > 24 && Y > r.meanY - 16))
                return false;
            // Redness is 255 * Cr' / (Y + 1); multiplying the limit by Y + 1 instead avoids a
            // division for each sample.
            if (255 * crp > 180 * (Y + 1) || 255 * crp > (r.inner + 12) * (Y + 1))
                return true;
            if (255 * crp <= L * (Y + 1))
                return false;
            int pr, pg, pb, hue, ps;
            Rgb8(Y, crp, cbp, &pr, &pg, &pb);
            if (Larger(pr, Larger(pg, pb)) <= 52 || !rer::HueSaturation(pr, pg, pb, &hue, &ps))
                return false;
            // Brings the hue difference into 0 to 359 so that hues on both sides of 0 compare as
            // close. Hue 358 against 2 gives 356, which is above 355 and counts as alike.
            const int diff = ((hue - F) % 360 + 360) % 360;
            return diff < 5 || diff > 355;
        };
        const int r1 = size == 1 ? 4 : 2 * size;
        const Box inner = Around(l, cx - r1, cy - r1, cx + r1, cy + r1);
        int count = 0;
        for (int y = inner.top; y <= inner.bottom; ++y)
            for (int x = inner.left; x <= inner.right; ++x)
                if (LabelAt(l, x, y) != i + 1 && redPoint(x, y))
                    ++count;
        if (100 * count > ratio * r.area) {
            r.index = -1;
            continue;
        }
        const int r2 = 3 * Larger(size, 2);
        const Box outer = Around(l, cx - r2, cy - r2, cx + r2, cy + r2);
        int k = 0;
        for (int y = outer.top; y <= outer.bottom; ++y)
            for (int x = outer.left; x <= outer.right; ++x) {
                // The near box has been judged already, so just the ring beyond it is counted.
                if (x >= inner.left && x <= inner.right && y >= inner.top && y <= inner.bottom)
                    continue;
                if (redPoint(x, y))
                    ++k;
            }
        // The ring must exceed both a share of the area and a fixed count. For size 3, r2 is 9, so
        // more than 81 of the 192 ring samples must be red when no border cuts the boxes.
        if (100 * k > ratio1 * r.area && k > r2 * r2)
            r.index = -1;
    }
    return l->count;
}

MLong TRegionLabel_CheckBluePoint(void* /*pool*/, TRegionLabel* l, const MByte* image, MLong ratio)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int size = Larger(Width(r), Height(r));
        // The outer margin is about one and a half times the size and the inner one the size
        // itself, with minimums for tiny regions. Size 4 examines a ring from 5 to 6 samples
        // outside the box, size 1 the single line at distance 3.
        const int e = size < 2 ? 3 : (3 * size + 1) >> 1;
        const int h = Larger(size, 2);
        const Box outer = Widened(l, r, e);
        int count = 0;
        for (int y = outer.top; y <= outer.bottom; ++y)
            for (int x = outer.left; x <= outer.right; ++x) {
                if (x >= r.x0 - h && x <= r.x1 + h && y >= r.y0 - h && y <= r.y1 + h)
                    continue;
                const MByte* s = rer::Sample(*l, image, x, y);
                const int Y = s[2], cb = s[0], cr = s[1], cbp = cb - 128, crp = cr - 128;
                // Counts bluish samples, and those with Cr below 128 that lean clearly to green or
                // yellow. Each kind has a luma minimum, because the colour of dark samples says
                // little.
                if ((cb > 135 && cr < cb && 24 * Y < 100 * cbp && Y > 64)
                    || (cr < 128 && (100 * crp < -30 * Y || 100 * cbp < -12 * Y) && Y > 48))
                    ++count;
            }
        if (100 * count > ratio * r.area)
            r.index = -1;
    }
    return l->count;
}

MLong TRegionLabel_CheckSkinColor(void* /*pool*/, TRegionLabel* l, const MByte* image, MLong ratio)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const int f = Larger(Larger(Width(r), Height(r)), 2);
        const Box win = Around(l, r.x0 - 2 * f, r.y0 - 2 * f, r.x0 + 2 * f, r.y0 + 2 * f);
        if (win.empty()) {
            r.index = -1;
            continue;
        }
        int m = 0, notSkin = 0;
        for (int y = win.top; y <= win.bottom; ++y)
            for (int x = win.left; x <= win.right; ++x) {
                if (x >= r.x0 - f && x <= r.x1 + f && y >= r.y0 - f && y <= r.y1 + f)
                    continue;
                ++m;
                const MByte* s = rer::Sample(*l, image, x, y);
                int R, G, B;
                rer::Rgb14(s[2], s[1] - 128, s[0] - 128, &R, &G, &B);
                R = Clamp255(R);
                G = Clamp255(G);
                B = Clamp255(B);
                int H, S;
                // A sample without a hue is grey or black and counts as not skin.
                if (!rer::HueSaturation(R, G, B, &H, &S)) {
                    ++notSkin;
                    continue;
                }
                const int V = 100 * Larger(R, Larger(G, B)) / 255;
                // Refuses nearly grey samples, hues from 51 to 279, bright purples, strong
                // saturated colours, and warm hues that are too bright and saturated together. Hue
                // 20, saturation 40 and value 75 passes all tests, the last sum being 115.
                if (S < 3 || (H >= 51 && H <= 279) || (H > 280 && H < 300 && S > 30 && V > 60)
                    || (V > 40 && S > 80) || (H < 50 && V + S + 2 * H - 40 > 200))
                    ++notSkin;
            }
        // When no sample lies around the region, both sides are 0 and the region is dropped.
        if (100 * notSkin >= ratio * m)
            r.index = -1;
    }
    return l->count;
}

MLong TRegionLabel_CheckContrast(void* /*pool*/, TRegionLabel* l, const MByte* image)
{
    for (int32_t i = 0; i < l->count; ++i) {
        TRedEyeRegion& r = l->regions[i];
        if (!rer::Valid(r))
            continue;
        const Box b = Widened(l, r, 4);
        if (b.empty()) {
            r.index = -1;
            continue;
        }
        // The start values make missing samples fail: a region without samples keeps bestCr at -1,
        // and one without unlabelled surroundings keeps d at 255, which no Cr can exceed by 18.
        int t = 255, u = 0, bestCr = -1, bestY = 0, bestCb = 0, d = 255;
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x = b.left; x <= b.right; ++x) {
                const MByte* s = rer::Sample(*l, image, x, y);
                if (s[2] < t)
                    t = s[2];
                if (s[2] > u)
                    u = s[2];
                const int k = LabelAt(l, x, y);
                if (k == i + 1 && s[1] > bestCr) {
                    bestCr = s[1];
                    bestY = s[2];
                    bestCb = s[0];
                }
                if (k == 0 && s[1] < d)
                    d = s[1];
            }
        // The darkest sample must be below 70 percent of the brightest: 50 against 80 passes, 60
        // against 80 does not. The region's reddest sample, not its mean, then has to pass the
        // colour test.
        if (10 * t >= 7 * u || bestCr < 148 || bestCr <= d + 17
            || !RedEnough(bestY, bestCr - 128, bestCb - 128, 80, 48, 18, 319, true))
            r.index = -1;
    }
    return l->count;
}

namespace {

// kRedShort adds an early shape and contrast check and leaves out the blue test. kGolden uses its
// own colour marking and skips the tests that demand redness against the surroundings or in the
// mean colour.
enum Chain { kRed, kRedShort, kGolden };

// Marks samples, splits them into regions and lets one check after another thin these out. It
// stops as soon as none is left, with a negative code that tells which step emptied the list;
// otherwise it returns the number of regions after sorting.
MLong RunChain(void* pool, TRedEyeCoarseDetect* d, Chain chain)
{
    if (d == nullptr || d->image == nullptr || d->work == nullptr)
        return -1;
    TRegionLabel* l = &d->label;
    const MByte* im = d->image;
    if (chain == kGolden)
        TGoldedEyeCoarseDetect_ColorDetect(d);
    else
        TRedEyeCoarseDetect_ColorDetect(d);
    const MLong first = TRegionLabel_SplitRegion_First(pool, l, im, d->color);
    if (first < 0)
        return first;
    // The checks return l->count, which includes dropped regions, so their results are ignored and
    // the valid ones counted after each step.
    auto empty = [&] { return ValidCount(l) == 0; };
    if (chain == kRedShort) {
        (void)TRegionLabel_RemoveRegionShape(pool, l, rer::kThreCoarseRegionShape);
        if (empty())
            return -5;
        (void)TRegionLabel_CheckContrast(pool, l, im);
        if (empty())
            return -102;
    }
    // The code -4 stands both for a failed refinement and for one that leaves no region.
    // Refinement can change a region's box, which is why the shape check follows it in every
    // chain.
    if (TRegionLabel_RegionRefine_Optimized(pool, l, im, d->work, 6, 6) < 0 || empty())
        return -4;
    (void)TRegionLabel_RemoveRegionShape(pool, l, rer::kThreCoarseRegionShape);
    if (empty())
        return -5;
    (void)TRegionLabel_Statistic(pool, l, im);
    // The statistics computed just above feed this colour check and the neighbour comparison after
    // it.
    if (chain != kGolden) {
        (void)TRegionLabel_RemoveRegionColor(pool, l, rer::kThreCoarseRegionColor);
        if (empty())
            return -6;
    }
    (void)TRegionLabel_RemoveNearRegion(pool, l, rer::kThreCoarseNearRegion);
    if (empty())
        return -7;
    if (chain != kGolden) {
        (void)TRegionLabel_CheckRegionNeighbor(pool, l, im);
        if (empty())
            return -10;
    }
    (void)TRegionLabel_CheckRedPoint(
        pool, l, im, rer::kThreCoarseRedPointRatio, rer::kThreCoarseRedPointRatio1);
    if (empty())
        return -11;
    if (chain != kRedShort) {
        (void)TRegionLabel_CheckBluePoint(pool, l, im, rer::kThreCoarseBluePointRatio);
        if (empty())
            return -12;
    }
    (void)TRegionLabel_CheckSkinColor(pool, l, im, rer::kThreCoarseSkinColorRatio);
    if (empty())
        return -13;
    (void)TRegionLabel_Statistic1(pool, l, im);
    MLong n = TRegionLabel_SortEvaluation(pool, l);
    // Limited only after sorting, and l->count is lowered along with n so that the label and the
    // returned number agree.
    if (chain == kGolden && n > 50) {
        n = 50;
        l->count = 50;
    }
    return n;
}

} // namespace

// Needs a detector set up by TRedEyeCoarseDetect_Init with an image; without its work plane the
// result is -1.
MLong TRedEyeCoarseDetect_Run(void* pool, TRedEyeCoarseDetect* d)
{
    return RunChain(pool, d, kRed);
}

// Can also return -102, when the early contrast check leaves no region.
MLong TRedEyeCoarseDetect_Min_Run(void* pool, TRedEyeCoarseDetect* d)
{
    return RunChain(pool, d, kRedShort);
}

// Returns at most 50 regions, a limit the two red chains do not have.
MLong TGoldenEyeCoarseDetect_Run(void* pool, TRedEyeCoarseDetect* d)
{
    return RunChain(pool, d, kGolden);
}
