// Feature-point pipeline of the facial-feature detector and the eye-corner refinement.
#include "ff_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_integral.h"
#include "ff_filter.h"
#include "ff_locate.h"

namespace facefeature {

namespace {

// Drops the fraction toward zero, so 3.9 gives 3 and -0.5 gives 0.
MLong Trunc(double v) { return static_cast<MLong>(v); }

// Owns one memory manager for a scope. Everything drawn from m dies with it, so the early returns
// below need no release of their own, and no image taken from m may outlive the Manager. m is none
// when the creation failed and has to be tested before use.
struct Manager {
    afMemManager* m;
    explicit Manager(MLong bytes, MHandle arena) : m(afCreateMemManager(bytes, arena)) { }
    ~Manager() { afDestroyMemManager(&m); }
};

// The level reached when adding histogram counts from level 0 until they reach target
// (-1 when the target is 0 or less).
MLong LevelAt(const MLong* hist, MLong target)
{
    // With -1 as the level, a later "<= level" test matches no pixel.
    if (target <= 0)
        return -1;
    // With 10 pixels at level 0 and 5 at level 3, target 10 gives 0 and target 12 gives 3. A
    // target above the total count runs through to 255.
    MLong run = 0, level = -1;
    for (MLong l = 0; l < 256; ++l) {
        run += hist[l];
        level = l;
        if (run >= target)
            break;
    }
    return level;
}

void Histogram(const afImage* image, MLong* hist)
{
    // Cleared on entry, so the same 256-entry buffer can be filled again for another image.
    std::fill_n(hist, 256, 0);
    for (MLong y = 0; y < image->height; ++y)
        for (MLong x = 0; x < image->width; ++x)
            ++hist[ffRow(image, y)[x]];
}

// The two corners of one eye (first: outer then inner; second: inner then outer) in grey
// pixels; false when the window or the work memory does not serve.
bool EyeCorners(MHandle arena, const afImage* grey, KMFB_POINT centre, MLong D, bool firstEye,
    KMFB_POINT* a, KMFB_POINT* b)
{
    // The window is v x h pixels, from the eye distance D with whole-number halving: D 60 gives 36
    // x 18. Below D 16 the height falls under 4 and the eye is refused, which sends the caller to
    // its estimated corners.
    const MLong v = Trunc(1.2 * (D / 2)), h = Trunc(1.2 * ((D / 2) / 2));
    if (v < 8 || h < 4)
        return false;
    // The window reaches further out than in: for v 36 the first eye starts 20 pixels left of its
    // centre and the second 16, as their outer sides face opposite ways.
    MLong x0 = centre.x - (firstEye ? 5 * v / 9 : 4 * v / 9), y0 = centre.y - 4 * h / 9;
    // The window is kept inside the grey image (moved, then cut).
    x0 = std::clamp<MLong>(x0, 0, std::max<MLong>(grey->width - v, 0));
    y0 = std::clamp<MLong>(y0, 0, std::max<MLong>(grey->height - h, 0));
    // Both ends are inclusive. They are cut only when the grey image is smaller than the window,
    // since the start was moved inside beforehand.
    const MLong x1 = std::min(x0 + v - 1, grey->width - 1),
                y1 = std::min(y0 + h - 1, grey->height - 1);
    // s is the number of grey pixels per cell of the 32-wide work image, and the same factor sets
    // its height: 36 x 18 gives s 1.125 and H2 16. The corners are scaled back by s at the end.
    const double s = v / 32.0;
    const MLong H2 = Trunc(h / s);
    if (H2 < 3 || x1 - x0 < 3)
        return false;
    // One budget has to cover everything drawn from work, including what CropResize takes, so a
    // new work image here needs its bytes added.
    const MLong bytes
        = 4 * (64 + afImageRowBytes(v, AF_IPL_DEPTH_8U, 1) * h) + 8 * (64 + 32 * 4 * H2) + 4096;
    Manager work(bytes, arena);
    if (work.m == nullptr)
        return false;
    afImage* eye = CropResize(arena, work.m, grey, x0, y0, x1, y1, 32, H2, 0);
    afImage* corner = afCreateImage(32, H2, FF_DEPTH_32F, 1, work.m);
    afImage* scaled = afCreateImage(32, H2, AF_IPL_DEPTH_8U, 1, work.m);
    afImage* mask = afCreateImage(32, H2, AF_IPL_DEPTH_8U, 1, work.m);
    auto* hist = static_cast<MLong*>(afAllocMem(256 * 4, work.m));
    if (eye == nullptr || corner == nullptr || scaled == nullptr || mask == nullptr
        || hist == nullptr)
        return false;
    const MLong pixels = 32 * H2;
    // Log and stretch.
    MLong lo = INT32_MAX, hi = INT32_MIN;
    // The extremes are taken on the logarithms, not the grey levels, so the stretch below spreads
    // dark tones, where an eye's detail lies, more than bright ones.
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x) {
            lo = std::min(lo, afLogTab[ffRow(eye, y)[x]]);
            hi = std::max(hi, afLogTab[ffRow(eye, y)[x]]);
        }
    // A flat window would divide by zero; with range 1 all its pixels become 0 instead.
    const int64_t range = hi > lo ? hi - lo : 1;
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x) {
            MByte& p = ffRow(eye, y)[x];
            // The largest product, 5814539 x 255 = 1482707445, still fits 32 bits.
            p = static_cast<MByte>(std::clamp<int64_t>((afLogTab[p] - lo) * 255 / range, 0, 255));
        }
    // Contrast: the darkest and brightest 1 % of the rows' width saturate.
    Histogram(eye, hist);
    // For H2 16, t is 5, so low becomes the level of the sixth darkest pixel and high that of the
    // sixth brightest. A few outliers therefore can't set the range.
    const MLong t = Trunc(32 * 0.01 * H2);
    MLong low = -1, high = 256;
    if (t >= 0) {
        MLong run = 0;
        for (MLong l = 0; l < 256; ++l)
            if ((run += hist[l]) > t) {
                low = l;
                break;
            }
        run = 0;
        for (MLong l = 255; l >= 0; --l)
            if ((run += hist[l]) > t) {
                high = l;
                break;
            }
    }
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x) {
            MByte& p = ffRow(eye, y)[x];
            // Levels between the limits are spread linearly: with low 20 and high 220, level 70
            // becomes 255 x 50 / 200 = 63.
            p = p <= low    ? 0
                : p >= high ? 255
                            : static_cast<MByte>(255 * (p - low) / std::max<MLong>(high - low, 1));
        }
    // Counted again because the stretch has moved the levels; the dark level below must refer to
    // the new ones.
    Histogram(eye, hist);
    // Corner strength, smoothed, scaled to 0..255 and binarised above its median.
    afCornerMinEigenVal(arena, eye, corner, 3, 3);
    // Smoothed in place. The float map is kept to the end, because the final corner positions are
    // weighted by it and not by its 8-bit copy.
    afSmooth(arena, corner, corner, 2, 3, 3);
    double mn = 0, mx = 0;
    afLocMaxMin(corner, nullptr, &mn, &mx, nullptr, nullptr);
    // A map without any variation gets span 1 and scales to 0 throughout.
    const double span = mx > mn ? mx - mn : 1;
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x)
            ffRow(scaled, y)[x] = static_cast<MByte>(
                std::clamp<MLong>(Trunc((ffRowF(corner, y)[x] - mn) * 255 / span), 0, 255));
    // The dark level covers at least 30 % of the pixels, 153 of 512 for H2 16, so the mask is sure
    // to hold some 0 pixels.
    const MLong darkLevel = LevelAt(hist, Trunc(0.3 * pixels));
    MLong cornerHist[256];
    Histogram(scaled, cornerHist);
    const MLong cornerLevel = LevelAt(cornerHist, Trunc(0.5 * pixels));
    // Mask: 0 where the eye is dark or corner-like.
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x) {
            const bool dark = ffRow(eye, y)[x] <= darkLevel;
            // Strictly above the median level, so at most half of the pixels count as corner-like.
            const bool cornerLike = ffRow(scaled, y)[x] > cornerLevel;
            ffRow(mask, y)[x] = dark || cornerLike ? 0 : 255;
        }
    // Seed: the nearest 0 pixel to the centre in growing squares.
    const MLong cx = 15, cy = (H2 - 1) / 2;
    MLong sx = -1, sy = -1;
    // Each square is read row by row from its top left and the first 0 pixel wins, so the centre
    // itself has no priority over its neighbours in the first 3 x 3 square. The tests on sx end
    // all three loops once a seed is found.
    for (MLong r = 1; sx < 0 && r < 32; ++r)
        for (MLong y = cy - r; sx < 0 && y <= cy + r; ++y)
            for (MLong x = cx - r; x <= cx + r; ++x)
                if (y >= 0 && y < H2 && x >= 0 && x < 32 && ffRow(mask, y)[x] == 0) {
                    sx = x;
                    sy = y;
                    break;
                }
    if (sx < 0)
        return false;
    // Grow the region of 0 pixels (marked 1, expanded ones 2) over the interior.
    ffRow(mask, sy)[sx] = 1;
    // A pixel marked 1 waits to be expanded and 2 is done, so none is expanded twice and the
    // passes end. Neighbours to the right or below are mostly handled in the same pass, those
    // above or to the left wait for the next.
    for (bool marked = true; marked;) {
        marked = false;
        // Leaving out the border keeps the 3 x 3 neighbourhood inside the image. Border pixels can
        // still be marked 1 but are never expanded, which is why the extent below accepts both
        // marks.
        for (MLong y = 1; y < H2 - 1; ++y)
            for (MLong x = 1; x < 31; ++x) {
                if (ffRow(mask, y)[x] != 1)
                    continue;
                ffRow(mask, y)[x] = 2;
                for (MLong j = -1; j <= 1; ++j)
                    for (MLong i = -1; i <= 1; ++i)
                        if (ffRow(mask, y + j)[x + i] == 0) {
                            ffRow(mask, y + j)[x + i] = 1;
                            marked = true;
                        }
            }
    }
    // Only the leftmost and rightmost columns of the region are used; they say roughly where the
    // two corners lie.
    MLong Lx = 32, Rx = -1;
    for (MLong y = 0; y < H2; ++y)
        for (MLong x = 0; x < 32; ++x)
            if (ffRow(mask, y)[x] == 1 || ffRow(mask, y)[x] == 2) {
                Lx = std::min(Lx, x);
                Rx = std::max(Rx, x);
            }
    if (Rx < 0)
        return false;
    // X is 26, which makes wide 5 and narrow 3 columns. The wide strip is used for the outer
    // corner of either eye, the narrow one for the inner.
    const MLong X = Trunc(32 / 1.2), wide = Trunc(0.2 * X), narrow = Trunc(0.15 * X);
    // Looks in a strip of full height around a column, then undoes the strip offset, the scale and
    // the window offset in that order. With centreX 27, half 3 and s 1.125 the strip starts at 24;
    // a centroid at 3 gives Trunc(27 x 1.125) = 30, plus x0.
    auto corner_at = [&](MLong centreX, MLong half) {
        const MLong rect[4]
            = {std::max<MLong>(centreX - half, 0), 0, std::min<MLong>(centreX + half, 31), H2 - 1};
        afPointT c{0, 0};
        EstimateCorners(corner, rect, &c);
        return KMFB_POINT{Trunc((c.x + rect[0]) * s) + x0, Trunc(c.y * s) + y0};
    };
    *a = corner_at(Lx, firstEye ? wide : narrow);
    *b = corner_at(Rx, firstEye ? narrow : wide);
    return true;
}

} // namespace

// floor(2^20 x ln(1 + i))
const MLong afLogTab[256] = {
    0,
    726817,
    1151978,
    1453634,
    1687617,
    1878795,
    2040434,
    2180452,
    2303956,
    2414435,
    2514375,
    2605613,
    2689544,
    2767252,
    2839596,
    2907269,
    2970839,
    3030774,
    3087468,
    3141252,
    3192413,
    3241192,
    3287803,
    3332430,
    3375235,
    3416361,
    3455935,
    3494069,
    3530865,
    3566413,
    3600796,
    3634087,
    3666353,
    3697657,
    3728052,
    3757591,
    3786321,
    3814285,
    3841522,
    3868070,
    3893962,
    3919230,
    3943904,
    3968010,
    3991574,
    4014621,
    4037172,
    4059248,
    4080869,
    4102053,
    4122817,
    4143179,
    4163152,
    4182752,
    4201993,
    4220887,
    4239446,
    4257683,
    4275607,
    4293231,
    4310563,
    4327614,
    4344391,
    4360904,
    4377162,
    4393171,
    4408939,
    4424474,
    4439782,
    4454870,
    4469743,
    4484409,
    4498872,
    4513139,
    4527214,
    4541103,
    4554810,
    4568340,
    4581698,
    4594887,
    4607913,
    4620780,
    4633490,
    4646048,
    4658457,
    4670721,
    4682844,
    4694827,
    4706676,
    4718392,
    4729979,
    4741438,
    4752775,
    4763989,
    4775086,
    4786065,
    4796932,
    4807686,
    4818332,
    4828870,
    4839304,
    4849635,
    4859865,
    4869996,
    4880031,
    4889970,
    4899816,
    4909570,
    4919234,
    4928810,
    4938300,
    4947704,
    4957025,
    4966264,
    4975421,
    4984500,
    4993501,
    5002425,
    5011274,
    5020048,
    5028750,
    5037381,
    5045941,
    5054431,
    5062853,
    5071209,
    5079498,
    5087722,
    5095882,
    5103979,
    5112014,
    5119988,
    5127902,
    5135757,
    5143553,
    5151292,
    5158973,
    5166599,
    5174170,
    5181687,
    5189150,
    5196561,
    5203919,
    5211226,
    5218483,
    5225690,
    5232847,
    5239956,
    5247018,
    5254031,
    5260999,
    5267920,
    5274796,
    5281627,
    5288414,
    5295157,
    5301858,
    5308515,
    5315131,
    5321705,
    5328238,
    5334731,
    5341184,
    5347597,
    5353971,
    5360307,
    5366605,
    5372865,
    5379088,
    5385274,
    5391425,
    5397539,
    5403617,
    5409661,
    5415670,
    5421645,
    5427586,
    5433493,
    5439368,
    5445209,
    5451019,
    5456796,
    5462542,
    5468256,
    5473939,
    5479592,
    5485214,
    5490807,
    5496370,
    5501903,
    5507407,
    5512883,
    5518330,
    5523749,
    5529140,
    5534504,
    5539840,
    5545149,
    5550432,
    5555688,
    5560918,
    5566122,
    5571300,
    5576452,
    5581580,
    5586683,
    5591760,
    5596814,
    5601843,
    5606848,
    5611829,
    5616787,
    5621722,
    5626633,
    5631522,
    5636387,
    5641231,
    5646052,
    5650851,
    5655628,
    5660383,
    5665117,
    5669830,
    5674522,
    5679192,
    5683842,
    5688472,
    5693081,
    5697670,
    5702239,
    5706788,
    5711318,
    5715828,
    5720318,
    5724790,
    5729242,
    5733676,
    5738091,
    5742488,
    5746866,
    5751226,
    5755568,
    5759892,
    5764198,
    5768487,
    5772758,
    5777012,
    5781249,
    5785468,
    5789671,
    5793857,
    5798026,
    5802179,
    5806315,
    5810435,
    5814539,
};

// Each value is weighted by its place between the strip's own minimum and maximum, so the result
// doesn't depend on the absolute strength of the map. The rectangle holds left, top, right and
// bottom, the last two inclusive.
void EstimateCorners(const afImage* image, const MLong* rect, afPointT* out)
{
    double mn = 0, mx = 0;
    afLocMaxMin(image, rect, &mn, &mx, nullptr, nullptr);
    // In a flat strip all weights are then 0 and none is counted.
    const float r = mx - mn != 0 ? static_cast<float>(mx - mn) : 1.f;
    float sw = 0, swx = 0, swy = 0;
    for (MLong y = rect[1]; y <= rect[3]; ++y)
        for (MLong x = rect[0]; x <= rect[2]; ++x) {
            const float w = (ffRowF(image, y)[x] - static_cast<float>(mn)) / r;
            // Weak values are dropped so that a broad background can't pull the centroid: between
            // 10 and 30, a value of 13 weighs 0.15 and is left out, while 20 counts with 0.5.
            if (w > 0.2f) {
                sw += w;
                swx += w * float(x);
                swy += w * float(y);
            }
        }
    float cx = 0, cy = 0;
    // Keeps the division from a zero sum when no value was counted.
    if (sw >= 0.2f) {
        cx = swx / sw;
        cy = swy / sw;
    }
    *out = {Trunc(cx - float(rect[0])), Trunc(cy - float(rect[1]))};
}

MLong FeatureGrey(const MByte* line, MLong x, MLong width, MDWord format)
{
    // The weights add up to 1024, so three channels of 255 give exactly 255; 512 rounds to
    // nearest.
    auto rgb = [](MLong b, MLong g, MLong r) { return (74 * b + 732 * g + 218 * r + 512) >> 10; };
    // Formats 3, 4 and 7 keep two pixels in four bytes, so the pair is addressed first and the
    // byte in it chosen by format.
    const MByte* pair = line + 4 * (x >> 1);
    const bool second = (x & 1) != 0;
    // In an odd width the last pixel has only two bytes of its own. For format 3 the usual byte 2
    // would then lie in the line padding, so byte 0 is read.
    const bool lastOdd = (width & 1) != 0 && x == width - 1;
    switch (format) {
    case 1:
        return rgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
    case 5:
        return rgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
    case 2:
    case 6: {
        const MLong word = line[2 * x] | (line[2 * x + 1] << 8);
        // The 5, 6 and 5 bit fields are scaled by 8, 4 and 8, so a full pixel reaches 248, 252 and
        // 248 and a grey level of 251. Formats 2 and 6 differ only in which end field gets which
        // weight.
        const MLong hi = ((word >> 11) & 31) * 8, g = ((word >> 5) & 63) * 4, lo = (word & 31) * 8;
        return format == 2 ? rgb(hi, g, lo) : rgb(lo, g, hi);
    }
    case 3:
        return lastOdd ? pair[0] : second ? pair[0] : pair[2];
    case 4:
        return lastOdd ? pair[0] : second ? pair[2] : pair[0];
    case 7:
        return lastOdd ? pair[1] : second ? pair[3] : pair[1];
    default:
        return 0;
    }
}

// Samples the face region into a grey image, has DetectEyeNoseMouth fill the main points in grey
// coordinates, refines the eye corners, derives brows and lips from them, and maps all points back
// at the end. Refusals for bad arguments or a small region come before any progress report.
MRESULT afDetectFeature(MHandle arena, const afFeatureModels* models, const MByte* pixels,
    MLong width, MLong height, MLong bitsPerPixel, MDWord format, const KMFB_FACEINPUT* face,
    afFeaturePoints* pts, const FeatureProgress& progress, MLong ceiling)
{
    if (pixels == nullptr || models == nullptr || face == nullptr || pts == nullptr)
        return MERR_INVALID_PARAM;
    if (face->left < 0 || face->top < 0 || face->left >= width || face->top >= height)
        return MERR_INVALID_PARAM;
    const MLong left = face->left, top = face->top;
    // The right and bottom edges may lie outside the image and are cut here. The height is first
    // extended by a fifth, so a box of 100 rows takes 120 if the image has them.
    const MLong w = std::min<MLong>(face->right - left, width - left);
    const MLong h = static_cast<MLong>(
        std::min<int64_t>(int64_t(face->bottom - top) * 12 / 10, height - top));
    // Also refuses a box whose right or bottom doesn't lie beyond its left or top, as the size is
    // then 0 or negative.
    if (w < 24 || h < 24)
        return MERR_INVALID_PARAM;
    const MLong lineBytes = FeatureLineBytes(width, bitsPerPixel / 8);
    float f = 1.f;
    MLong gw = w, gh = h, step = 1024;
    // From 160000 pixels on, the longer side is brought to about 400: 800 x 600 gives f 2, step
    // 2048 and a 400 x 300 image. Such a region has a side of at least 400, so f is never below 1
    // and nothing is enlarged.
    if (int64_t(w) * h > 159999) {
        f = static_cast<float>(std::max(w, h)) / 400.f;
        step = static_cast<MLong>(f * 1024);
        gw = static_cast<MLong>(static_cast<float>(w) / f);
        gh = static_cast<MLong>(static_cast<float>(h) / f);
    }
    Manager greyWork(64 + afImageRowBytes(gw, AF_IPL_DEPTH_8U, 1) * gh, arena);
    afImage* grey
        = greyWork.m != nullptr ? afCreateImage(gw, gh, AF_IPL_DEPTH_8U, 1, greyWork.m) : nullptr;
    if (grey == nullptr) {
        (void)progress.report(ceiling);
        // Lack of memory is returned even if the callback asks to cancel in that last report.
        return MERR_NO_MEMORY;
    }
    for (MLong j = 0; j < gh; ++j) {
        // step is source pixels per grey pixel in 1/1024, and 512 rounds: row 3 with step 2048
        // reads source row 6. The mapping back at the end uses the same formula and must stay in
        // line with it.
        const MLong sy = std::min(top + ((512 + j * step) >> 10), height - 1);
        const MByte* line = pixels + static_cast<intptr_t>(sy) * lineBytes;
        for (MLong i = 0; i < gw; ++i) {
            const MLong sx = std::min(left + ((512 + i * step) >> 10), width - 1);
            ffRow(grey, j)[i] = static_cast<MByte>(FeatureGrey(line, sx, width, format));
        }
    }
    MRESULT result = progress.report(ceiling / 2);
    if (result == 0)
        result = DetectEyeNoseMouth(arena, models, grey, pts, gh - gw, progress, ceiling);
    if (result == 0) {
        // The centres are copied first because slots 0 and 7 are overwritten with outer corners
        // below, while the second eye still needs both.
        const KMFB_POINT E1 = pts->p[FP_EYE1_OUTER], E2 = pts->p[FP_EYE2_OUTER];
        // M is 0.3 of the mean height from eyes to mouth: eyes at row 100 and mouth at 200 give 3
        // x 200 / 20 = 30.
        const MLong M = 3 * (pts->p[FP_MOUTH_LEFT].y + pts->p[FP_MOUTH_RIGHT].y - E1.y - E2.y) / 20;
        const MLong D = Trunc(std::hypot(double(E2.x - E1.x), double(E2.y - E1.y)));
        // Estimated corners for when the search fails: the outer ones lie a quarter of the eye
        // distance beyond the centres, the inner ones at 3/10 and 7/10 between them. Centres at x
        // 100 and 160 give 85, 112, 148 and 175.
        const MLong qx = (E2.x - E1.x + 2) / 4, qy = (E2.y - E1.y + 2) / 4;
        const KMFB_POINT O1{E1.x - qx, E1.y - qy}, O2{E2.x + qx, E2.y + qy};
        const KMFB_POINT I1{O1.x + 3 * (O2.x - O1.x) / 10, (O1.y + O2.y) / 2};
        const KMFB_POINT I2{O1.x + 7 * (O2.x - O1.x) / 10, I1.y};
        // True when the found corner line turns by more than 25 degrees from the estimated one, a
        // sign that a corner was misplaced.
        auto tilted = [](KMFB_POINT a, KMFB_POINT b, KMFB_POINT ra, KMFB_POINT rb) {
            const double d
                = std::atan2(b.y - a.y, b.x - a.x) - std::atan2(rb.y - ra.y, rb.x - ra.x);
            return std::fabs(d) > 0.4363323129985824;
        };
        KMFB_POINT a, b;
        // EyeCorners has to be tested first, as a and b are set only when it succeeds. Both
        // corners of an eye are taken from the same source, never one of each.
        if (EyeCorners(arena, grey, E1, D, true, &a, &b) && !tilted(a, b, O1, I1)) {
            pts->p[FP_EYE1_OUTER] = a;
            pts->p[FP_EYE1_INNER] = b;
        } else {
            pts->p[FP_EYE1_OUTER] = O1;
            pts->p[FP_EYE1_INNER] = I1;
        }
        // For this eye the first point is the inner corner, hence the reference line from I2 to
        // O2.
        if (EyeCorners(arena, grey, E2, D, false, &a, &b) && !tilted(a, b, I2, O2)) {
            pts->p[FP_EYE2_INNER] = a;
            pts->p[FP_EYE2_OUTER] = b;
        } else {
            pts->p[FP_EYE2_INNER] = I2;
            pts->p[FP_EYE2_OUTER] = O2;
        }
        KMFB_POINT* P = pts->p;
        // The brow points build on the refined eye corners, so they come after both eyes. With M
        // 30 the outer ones lie 33 rows above the inner eye corner and the inner ones 27.
        P[1] = {P[0].x - P[0].y / 10, P[3].y - 10 * M / 9};
        P[2] = {P[3].x + P[0].y / 10, P[3].y - 9 * M / 10};
        P[5] = {P[4].x - P[4].y / 10, P[4].y - 9 * M / 10};
        P[6] = {P[7].x + P[7].y / 10, P[4].y - 10 * M / 9};
        const MLong mx = (P[8].x + P[10].x) / 2, my = (P[8].y + P[10].y) / 2;
        P[9] = {mx, my - M / 3};
        // M 30 puts the upper lip 10 rows above the middle of the mouth corners and the lower lip
        // 20 below.
        P[11] = {mx, my + 2 * (M / 3)};
        // The derived points can leave the grey image and are pulled in before scaling. Points 12
        // to 18 are limited only after the mapping.
        for (int i = 0; i <= 11; ++i) {
            P[i].x = std::clamp<MLong>(P[i].x, 0, gw - 1);
            P[i].y = std::clamp<MLong>(P[i].y, 0, gh - 1);
        }
        const MLong k = step;
        for (int i = 0; i < FP_COUNT; ++i) {
            P[i].x = std::clamp<MLong>(left + ((k * P[i].x + 512) >> 10), 0, width - 1);
            P[i].y = std::clamp<MLong>(top + ((k * P[i].y + 512) >> 10), 0, height - 1);
        }
    }
    // A cancel in the last report replaces whatever result was reached, an earlier failure
    // included.
    if (progress.report(ceiling) != 0)
        result = KMFB_ERR_CANCELLED;
    return result;
}

} // namespace facefeature
