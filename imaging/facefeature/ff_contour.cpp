// Chin and cheek refinement of the facial-feature detector with its colour conversions and
// radial gradient maps.
#include "ff_contour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ff_filter.h"

namespace facefeature {

namespace {

// Places the chin and cheek points of a face crop by looking for edges that face a centre derived
// from points found earlier. Bands of the crop become luma and chroma planes, then gradients, then
// a map of radial edge strength in which rows or template positions are scored. ChinCheekRefine
// settles the chin first and then calls Cheek for the left and right side, because a cheek with
// several candidates is decided by curves drawn from the chin. Working images live in managers
// that end with their scope, while points go straight to the caller's structure and remain when a
// later step fails.
MLong Trunc(double v) { return static_cast<MLong>(v); }
// Clamping matters for chroma: pure red has luma 76, and its first chroma comes to 256, which a
// plain cast would turn into 0.
MByte Sat(MLong v) { return static_cast<MByte>(std::clamp<MLong>(v, 0, 255)); }

// The 3-byte pixel (luma, chroma 1, chroma 2) of crop pixel (x, y) in any accepted format:
// the colour formats give (Y, Cr, Cb), the 4:2:2 formats (Y, Cb, Cr).
void Pixel3(const MByte* line, MLong x, MDWord format, MByte* out)
{
    // The luma weights add up to 1024, and 131584 is 128 x 1024 plus a half for rounding, so any
    // grey gives 128 in both chroma bytes.
    auto fromRgb = [&](MLong b, MLong g, MLong r) {
        const MLong y = (117 * b + 601 * g + 306 * r + 512) >> 10;
        out[0] = Sat(y);
        out[1] = Sat(((r - y) * 730 + 131584) >> 10);
        out[2] = Sat(((b - y) * 578 + 131584) >> 10);
    };
    // In the 4:2:2 formats two pixels share four bytes, so pixels 6 and 7 both start from byte 12
    // and use the same chroma.
    const MByte* pair = line + 4 * (x >> 1);
    const bool second = (x & 1) != 0;
    switch (format) {
    case 1:
        fromRgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        break;
    case 5:
        fromRgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
        break;
    case 2:
    case 6: {
        const MLong word = line[2 * x] | (line[2 * x + 1] << 8);
        // Five-bit channels are multiplied by 8 and six-bit green by 4, so full white reaches 248
        // and 252, not 255.
        const MLong hi = ((word >> 11) & 31) * 8, g = ((word >> 5) & 63) * 4, lo = (word & 31) * 8;
        // The two 16-bit formats differ in which end of the word holds red: format 6 has it in the
        // high bits, format 2 in the low ones.
        if (format == 6)
            fromRgb(lo, g, hi);
        else
            fromRgb(hi, g, lo);
        break;
    }
    case 3: // luma of the first pixel in byte 2, of the second in byte 0
        out[0] = second ? pair[0] : pair[2];
        out[1] = pair[1];
        out[2] = pair[3];
        break;
    case 4:
        out[0] = second ? pair[2] : pair[0];
        out[1] = pair[1];
        out[2] = pair[3];
        break;
    default: // 7
        out[0] = second ? pair[3] : pair[1];
        out[1] = pair[0];
        out[2] = pair[2];
        break;
    }
}

// An image of 3-byte pixels of the inclusive rectangle of the crop, in the manager.
afImage* Convert(const MByte* crop, MLong width, MDWord format, MLong x0, MLong y0, MLong x1,
    MLong y1, afMemManager* work)
{
    // Both corners are inclusive and must lie inside the crop, since no bounds are tested here;
    // callers clamp first. The image belongs to the work manager.
    const MLong w = x1 - x0 + 1, h = y1 - y0 + 1;
    afImage* img = afCreateImage(w, h, AF_IPL_DEPTH_8U, 3, work);
    if (img == nullptr)
        return nullptr;
    const MLong lineBytes = FeatureLineBytes(width, FeatureBytesPerPixel(format));
    for (MLong y = 0; y < h; ++y) {
        const MByte* line = crop + static_cast<intptr_t>(y0 + y) * lineBytes;
        for (MLong x = 0; x < w; ++x)
            Pixel3(line, x0 + x, format, ffRow(img, y) + 3 * x);
    }
    return img;
}

// The luma plane and the chroma-difference plane of a 3-byte image.
bool Planes(const afImage* img, afMemManager* work, MShort** luma, MShort** chroma)
{
    // Both planes are packed without row padding, two bytes per value.
    const MLong n = img->width * img->height;
    *luma = static_cast<MShort*>(afAllocMem(n * 2, work));
    *chroma = static_cast<MShort*>(afAllocMem(n * 2, work));
    if (*luma == nullptr || *chroma == nullptr)
        return false;
    for (MLong y = 0; y < img->height; ++y)
        for (MLong x = 0; x < img->width; ++x) {
            // The difference runs from -255 to 255 and so needs signed storage. Its sign depends
            // on the pixel format's chroma order, which does no harm because the chroma test
            // ignores the gradient's sign.
            const MByte* p = ffRow(img, y) + 3 * x;
            (*luma)[y * img->width + x] = p[0];
            (*chroma)[y * img->width + x] = static_cast<MShort>(p[1] - p[2]);
        }
    return true;
}

// The radial test; the value written, or -1 when the pixel does not pass.
MLong Radial(MLong x, MLong y, MLong gx, MLong gy, MLong cx, MLong cy, MLong k, bool pointing)
{
    // Passes a gradient that lies along the line to the centre: the squared cosine between them
    // must exceed k / 1024. The callers' 955 allows about 15 degrees. A zero gradient fails
    // because the comparison is strict.
    const int64_t dx = cx - x, dy = cy - y;
    const int64_t d2 = dx * dx + dy * dy, g2 = int64_t(gx) * gx + int64_t(gy) * gy;
    const int64_t dot = dx * gx + dy * gy;
    // The centre itself has no direction. With pointing set, values must also rise toward the
    // centre, not away from it.
    if (d2 == 0 || (pointing && dot < 0))
        return -1;
    // k x d2 x g2 / 1024 < dot^2, without overflow.
    const long double lhs = static_cast<long double>(k) * d2 * g2 / 1024;
    if (!(lhs < static_cast<long double>(dot) * dot))
        return -1;
    // The floating-point root is corrected to the exact integer floor.
    MLong root = static_cast<MLong>(std::sqrt(double(d2)));
    while (int64_t(root) * root > d2)
        --root;
    while (int64_t(root + 1) * (root + 1) <= d2)
        ++root;
    // This is the gradient's component toward the centre. An offset of (3, 4) with gradient (6, 8)
    // gives dot 50 over root 5, so 10. The cap lets the value fit an MShort.
    return static_cast<MLong>(std::min<int64_t>(std::llabs(dot) / std::max<MLong>(root, 1), 32767));
}

} // namespace

// reach-kept: colour conversion of the contour interface; nothing in the deliverables calls it
MByte* rgb2YCbCr(const MByte* pixels, MLong width, MLong height, MLong bpp, const MLong* rect,
    afMemManager* work)
{
    if (bpp != 24 && bpp != 16)
        return nullptr;
    // rect holds inclusive left, top, right and bottom; null selects the whole image.
    const MLong x0 = rect ? rect[0] : 0, y0 = rect ? rect[1] : 0, x1 = rect ? rect[2] : width - 1,
                y1 = rect ? rect[3] : height - 1;
    // Rows are padded to a multiple of four bytes, so 3 pixels take 12 bytes; a reader of the
    // result must use the same row size.
    const MLong rowBytes = std::max<MLong>(((x1 - x0 + 2) * 3) & ~3, 3 * (x1 - x0 + 1));
    auto* out = static_cast<MByte*>(afAllocMem(rowBytes * (y1 - y0 + 1), work));
    if (out == nullptr)
        return nullptr;
    const MLong lineBytes = FeatureLineBytes(width, bpp / 8);
    for (MLong y = y0; y <= y1; ++y)
        for (MLong x = x0; x <= x1; ++x)
            Pixel3(pixels + static_cast<intptr_t>(y) * lineBytes, x, bpp == 24 ? 1 : 2,
                out + (y - y0) * rowBytes + 3 * (x - x0));
    return out;
}

// reach-kept: colour conversion of the contour interface; nothing in the deliverables calls it
MByte* GetYCbCrROI(const MByte* pixels, MLong width, MLong height, MLong bpp, const MLong* rect,
    afMemManager* work)
{
    // The 16 bits are read as 4:2:2 data with luma first, so the bytes are copied without any
    // colour arithmetic.
    if (bpp != 16)
        return nullptr;
    const MLong x0 = rect ? rect[0] : 0, y0 = rect ? rect[1] : 0, x1 = rect ? rect[2] : width - 1,
                y1 = rect ? rect[3] : height - 1;
    const MLong rowBytes = std::max<MLong>(((x1 - x0 + 2) * 3) & ~3, 3 * (x1 - x0 + 1));
    auto* out = static_cast<MByte*>(afAllocMem(rowBytes * (y1 - y0 + 1), work));
    if (out == nullptr)
        return nullptr;
    const MLong lineBytes = FeatureLineBytes(width, 2);
    for (MLong y = y0; y <= y1; ++y)
        for (MLong x = x0; x <= x1; ++x) {
            const MByte* row = pixels + static_cast<intptr_t>(y) * lineBytes;
            MByte* o = out + (y - y0) * rowBytes + 3 * (x - x0);
            o[0] = row[2 * x];
            // Chroma comes from the pixel pair: for x = 5 the luma is byte 10 and the chroma bytes
            // are 9 and 11.
            o[1] = row[4 * (x / 2) + 1];
            o[2] = row[4 * (x / 2) + 3];
        }
    return out;
}

// Takes central differences over s pixels each way. The output is packed and smaller by s on each
// side, so its (0, 0) is input pixel (s, s) and callers shift their centre to match.
void afComputeGradientMap(const MShort* v, MShort* gx, MShort* gy, MLong w, MLong h, MLong s)
{
    const MLong ow = w - 2 * s;
    for (MLong y = s; y < h - s; ++y)
        for (MLong x = s; x < w - s; ++x) {
            const size_t o = size_t(y - s) * ow + (x - s);
            gx[o] = static_cast<MShort>((v[y * w + x + s] - v[y * w + x - s]) / 2);
            gy[o] = static_cast<MShort>((v[(y + s) * w + x] - v[(y - s) * w + x]) / 2);
        }
}

// Returns the largest value written, or 0. Pixels that fail the test are not touched, so out must
// be zeroed beforehand.
MLong CalculateScaleGradientWithoutDiret(
    MLong w, MLong h, MLong cx, MLong cy, MLong k, const MShort* gx, const MShort* gy, MShort* out)
{
    MLong largest = 0;
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            const MLong v = Radial(x, y, gx[y * w + x], gy[y * w + x], cx, cy, k, false);
            if (v >= 0) {
                out[y * w + x] = static_cast<MShort>(v);
                largest = std::max(largest, v);
            }
        }
    return largest;
}

// With pointing set the second gradient pair alone is used and no scratch memory is taken.
// Otherwise both pairs are tested regardless of direction and merged into one map.
void afGradientFilter(MHandle, const MShort* gx1, const MShort* gy1, const MShort* gx2,
    const MShort* gy2, MShort* out, MLong cx, MLong cy, MLong w, MLong h, MLong pointing,
    afMemManager* work)
{
    const MLong n = w * h;
    std::fill_n(out, n, MShort(0));
    if (pointing != 0) {
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x) {
                const MLong v = Radial(x, y, gx2[y * w + x], gy2[y * w + x], cx, cy, 955, true);
                if (v >= 0)
                    out[y * w + x] = static_cast<MShort>(v);
            }
        return;
    }
    auto* tmp = static_cast<MShort*>(afAllocMem(n * 2, work));
    if (tmp == nullptr)
        return;
    std::fill_n(tmp, n, MShort(0));
    const MLong a = CalculateScaleGradientWithoutDiret(w, h, cx, cy, 955, gx1, gy1, out);
    MLong b = CalculateScaleGradientWithoutDiret(w, h, cx, cy, 955, gx2, gy2, tmp);
    // Avoids a division by zero below when the second map is empty.
    if (b == 0)
        b = 1;
    // The second map is scaled to the first one's peak before the larger value is taken, so
    // neither dominates by range alone. With a = 40 and b = 120 a value of 60 counts as 20. Both
    // factors are at most 32767, so the product fits in 32 bits.
    for (MLong i = 0; i < n; ++i)
        if (out[i] != 0 || tmp[i] != 0)
            out[i] = static_cast<MShort>(a == 0 ? tmp[i] : std::max<MLong>(out[i], tmp[i] * a / b));
}

namespace {

// Ties a work manager to a scope, so the error returns need no clean-up. Creation can fail, hence
// the test of m after each construction; a copy would destroy the manager twice.
struct Manager {
    afMemManager* m;
    explicit Manager(MLong bytes, MHandle arena) : m(afCreateMemManager(bytes, arena)) { }
    ~Manager() { afDestroyMemManager(&m); }
};

// A diagonal band five rows thick across 13 columns and 21 rows. The left template descends to the
// right and the right one mirrors it; in column 6 both cover rows 8 to 12.
bool TemplateCell(bool right, MLong row, MLong c)
{
    const MLong centre = right ? (240 - 20 * c) / 12 : 20 * c / 12;
    return row >= std::max<MLong>(centre - 2, 0) && row <= std::min<MLong>(centre + 2, 20);
}

// Inputs shared by the two Cheek calls, read only there except for the points behind pts.
struct Context {
    MHandle arena;
    const MByte* crop;
    MLong S, R;
    MDWord format;
    afFeaturePoints* pts;
    KMFB_POINT e1, e2, m;
    // The sum of e1.y and e2.y, not their mean; the formulas in Cheek weight it accordingly.
    MLong Ey;
};

// Score of the curve from the chin to one candidate over a smoothed 3-byte region.
double CurveScore(const afImage* region, KMFB_POINT c, MLong dx, MLong dy)
{
    // Shorter spans have no interior point to score, and the final division by abs(dx) - 1 needs
    // at least 2.
    if (std::abs(dx) < 2)
        return 0;
    double best = 0;
    // Tries a square and a cubic curve and keeps the better one. Both leave the chin level and
    // steepen toward the candidate.
    for (int p = 2; p <= 3; ++p) {
        const MLong n = std::abs(dx) + 1, sign = dx > 0 ? 1 : -1;
        auto yAt = [&](MLong i) {
            // The fraction of the way from the chin, positive for either direction: with dx = -10
            // and i = 5 it is 0.5, and the square curve has covered a quarter of dy.
            const double x = double(i * sign) / dx;
            return Trunc(dy * std::pow(x, p));
        };
        double score = 0;
        for (MLong i = 1; i < n - 1; ++i) {
            // The normal of the curve, from the chord between its neighbouring points.
            const double nx = yAt(i - 1) - yAt(i + 1), ny = double(2 * sign);
            const double nl = std::hypot(nx, ny);
            const MLong px = c.x + i * sign, py = c.y + yAt(i);
            // The gradient reads one pixel on each side, so border points are passed over.
            if (px < 1 || py < 1 || px >= region->width - 1 || py >= region->height - 1)
                continue;
            double gx = 0, gy = 0, g2 = -1;
            // Uses the channel with the strongest gradient, so an edge visible in one channel
            // alone still counts.
            for (int ch = 0; ch < 3; ++ch) {
                const double ax
                    = (ffRow(region, py)[3 * (px + 1) + ch] - ffRow(region, py)[3 * (px - 1) + ch])
                    / 2.0;
                const double ay
                    = (ffRow(region, py + 1)[3 * px + ch] - ffRow(region, py - 1)[3 * px + ch])
                    / 2.0;
                if (ax * ax + ay * ay > g2) {
                    g2 = ax * ax + ay * ay;
                    gx = ax;
                    gy = ay;
                }
            }
            if (g2 <= 0 || nl == 0)
                continue;
            const double along = std::fabs(gx * nx + gy * ny) / nl;
            // Counts an edge only when it runs along the curve, with the gradient within about 18
            // degrees of the normal.
            if (along / std::sqrt(g2) > 0.95)
                score += along;
        }
        best = std::max(best, score);
    }
    // Averages over the interior points, including those that added nothing, so long curves gain
    // no advantage.
    return Trunc(best) / double(std::abs(dx) - 1);
}

// One cheek point (right: P13, else P12) on the columns x0..x1. 0, 4 or 6.
MRESULT Cheek(const Context& cx, bool right, MLong x0, MLong x1)
{
    KMFB_POINT* P = cx.pts->p;
    // Nine tenths of m.y and one tenth of the mean of e1.y and e2.y: with 200 and 100 the row is
    // 190.
    const MLong y0 = (9 * cx.m.y + cx.Ey / 2 + 5) / 10, n = x1 - x0 + 1;
    KMFB_POINT& out = P[right ? FP_CHEEK_RIGHT : FP_CHEEK_LEFT];
    // The default is written first, a third or two thirds across the map, so the early returns
    // below still leave a usable point.
    out = {x0 + 2 + (right ? 2 * (n - 4) / 3 : (n - 4) / 3), y0};
    if (y0 - 12 < 0 || y0 + 12 >= cx.R || n < 5)
        return 0; // the band would leave the crop: the default point stays
    // Smoothed data loses two pixels on each side to the gradient, so 25 rows give 21 and n
    // columns give n - 4.
    const MLong mw = n - 4, mh = 21;
    // Covers two 3-byte images, the two planes and six maps: the five cut from g and the scratch
    // map that afGradientFilter takes from the same manager.
    Manager work(
        64 + afImageRowBytes(n, AF_IPL_DEPTH_8U, 3) * 25 * 2 + n * 25 * 4 + mw * mh * 2 * 6 + 4096,
        cx.arena);
    if (work.m == nullptr)
        return MERR_NO_MEMORY;
    afImage* band = Convert(cx.crop, cx.S, cx.format, x0, y0 - 12, x1, y0 + 12, work.m);
    afImage* smooth = band != nullptr ? afCreateImage(n, 25, AF_IPL_DEPTH_8U, 3, work.m) : nullptr;
    MShort *luma = nullptr, *chroma = nullptr;
    auto* g = static_cast<MShort*>(afAllocMem(mw * mh * 2 * 5, work.m));
    if (smooth == nullptr || g == nullptr)
        return MERR_NO_MEMORY;
    afSmooth(cx.arena, band, smooth, 1, 5, 5);
    if (!Planes(smooth, work.m, &luma, &chroma))
        return MERR_NO_MEMORY;
    MShort *cgx = g, *cgy = g + mw * mh, *lgx = g + 2 * mw * mh, *lgy = g + 3 * mw * mh,
           *map = g + 4 * mw * mh;
    afComputeGradientMap(chroma, cgx, cgy, n, 25, 2);
    afComputeGradientMap(luma, lgx, lgy, n, 25, 2);
    // The centre is expressed in map coordinates, so the band's origin and the two-pixel margin
    // are subtracted. It may lie outside the map, which the radial test allows.
    const MLong ccx = ((cx.m.x + ((cx.e1.x + cx.e2.x) >> 1) + 1) >> 1) - x0 - 2;
    const MLong ccy = (6 * cx.m.y + 2 * cx.Ey + 5) / 10 - (y0 - 12) - 2;
    afGradientFilter(cx.arena, cgx, cgy, lgx, lgy, map, ccx, ccy, mw, mh, 0, work.m);
    // The template is 13 columns wide and the map n - 4, so at least 17 columns are needed for one
    // position.
    if (n < 17)
        return 0;
    const MLong positions = n - 16;
    MLong T[4096];
    // Keeps the positions within the fixed array; a wider band keeps the default point.
    if (positions > 4096)
        return 0;
    MLong top = 0;
    for (MLong t = 0; t < positions; ++t) {
        MLong s = 0;
        for (MLong c = 0; c < 13; ++c)
            for (MLong r = 0; r < 21; ++r)
                if (TemplateCell(right, r, c))
                    s += map[r * mw + t + c];
        T[t] = s;
        top = std::max(top, s);
    }
    MLong cand[10], nc = 0;
    if (top >= 2) {
        const MLong strong = Trunc(0.6 * top);
        // Both sides are scanned from the middle of the face outward, so the first candidate is
        // the innermost and the last the outermost.
        if (right) {
            for (MLong t = 0; t < positions && nc < 10;) {
                if (T[t] > strong) {
                    // Climbs to the local peak; on a plateau the last position wins.
                    while (t + 1 < positions && T[t + 1] >= T[t])
                        ++t;
                    cand[nc++] = t;
                    const MLong peak = t, limit = (n - 16) / 5 - 1;
                    ++t;
                    // Moves on until the score has dropped to half the top and a fifth of the
                    // range has gone by, so one broad edge gives one candidate. With n = 66 the
                    // right side waits for 9 positions and the left for 10.
                    while (t < positions && (T[t] > top / 2 || t - peak < limit))
                        ++t;
                } else {
                    ++t;
                }
            }
        } else {
            for (MLong t = positions - 1; t >= 0 && nc < 10;) {
                if (T[t] > strong) {
                    while (t > 0 && T[t - 1] >= T[t])
                        --t;
                    cand[nc++] = t;
                    const MLong peak = t;
                    --t;
                    while (t >= 0 && (T[t] > top / 2 || peak - t < 0.2 * (n - 16)))
                        --t;
                } else {
                    --t;
                }
            }
        }
    }
    // Turns a template position into a crop column: 6 to the template's middle, 2 for the margin
    // and x0. Position 10 with x0 = 30 is column 48.
    for (MLong i = 0; i < nc; ++i)
        cand[i] += 6 + x0 + 2;
    if (nc == 1)
        out.x = cand[0];
    if (nc < 2)
        return 0;
    // Curve fit from the chin to each candidate.
    const KMFB_POINT chin = P[FP_CHIN];
    // Spans from the chin to the outermost candidate with nine pixels to spare. The chin point
    // must already be set.
    MLong rl = right ? chin.x - 9 : cand[nc - 1] - 9, rr = right ? cand[nc - 1] + 9 : chin.x + 9;
    MLong rt = y0 - 9, rb = chin.y + 9;
    rl = std::max<MLong>(rl, 0);
    rt = std::max<MLong>(rt, 0);
    rr = std::min(rr, cx.S - 1);
    rb = std::min(rb, cx.R - 1);
    if (rr - rl < 3 || rb - rt < 3)
        return 0;
    const MLong rh = rb - rt + 1, rw = rr - rl + 1;
    // Regions taller than 50 rows are shrunk to 50, which bounds the curve length; smaller ones
    // are not enlarged.
    const double q = rh > 50 ? 50.0 / rh : 1.0;
    const MLong qh = rh > 50 ? 50 : rh, qw = std::max<MLong>(Trunc(rw * q), 1);
    Manager fit(3 * (64 + afImageRowBytes(rw, AF_IPL_DEPTH_8U, 3) * rh) + 4096, cx.arena);
    if (fit.m == nullptr)
        return MERR_NO_MEMORY;
    afImage* region = Convert(cx.crop, cx.S, cx.format, rl, rt, rr, rb, fit.m);
    afImage* sized = afCreateImage(qw, qh, AF_IPL_DEPTH_8U, 3, fit.m);
    afImage* smoothed = afCreateImage(qw, qh, AF_IPL_DEPTH_8U, 3, fit.m);
    if (region == nullptr || sized == nullptr || smoothed == nullptr)
        return MERR_NO_MEMORY;
    afResize(cx.arena, region, sized, 0);
    afSmooth(cx.arena, sized, smoothed, 1, 9, 9);
    const KMFB_POINT c{Trunc((chin.x - rl) * q), Trunc((chin.y - rt) * q)};
    // Gives the first three candidates, nearest the middle of the face, a slight preference.
    static const double kWeight[3] = {1.06, 1.04, 1.02};
    double bestScore = -1;
    for (MLong i = 0; i < nc; ++i) {
        const MLong dx = Trunc((cand[i] - rl) * q + 0.5 - c.x);
        const MLong dy = Trunc((y0 - rt) * q + 0.5 - c.y);
        const double score = CurveScore(smoothed, c, dx, dy) * (i < 3 ? kWeight[i] : 1.0);
        // Starting from -1, the first candidate wins even if no curve finds an edge; ties keep the
        // earlier one.
        if (score > bestScore) {
            bestScore = score;
            out.x = cand[i];
        }
    }
    return 0;
}

} // namespace

// Returns 0, the out-of-memory or cancelled code, or whatever the last progress report returns.
// The given points must be filled in beforehand, as the search areas are measured from them.
MRESULT ChinCheekRefine(MHandle arena, const MByte* crop, MLong S, MLong R, MDWord format, MLong fl,
    MLong fr, afFeaturePoints* pts, const FeatureProgress& progress)
{
    KMFB_POINT* P = pts->p;
    auto mean = [](KMFB_POINT a, KMFB_POINT b) {
        return KMFB_POINT{(a.x + b.x + 1) >> 1, (a.y + b.y + 1) >> 1};
    };
    Context cx{
        arena, crop, S, R, format, pts, mean(P[0], P[3]), mean(P[4], P[7]), mean(P[8], P[10]), 0};
    cx.Ey = cx.e1.y + cx.e2.y;
    const KMFB_POINT b1 = mean(P[0], P[2]), b2 = mean(P[4], P[6]);
    // The distance between two midpoints serves as the unit for the offsets below, so the search
    // grows with the face.
    const MLong E = Trunc(std::hypot(double(b2.x - b1.x), double(b2.y - b1.y)));
    // For E = 100 a is 85 and b is 28, so the left cheek columns run from 91 to 22 pixels left of
    // P[8].
    const MLong a = 17 * E / 20, b = a / 3;
    // Cheek columns.
    const MLong lx0 = std::max<MLong>(P[8].x - a - 6, 0);
    MLong lx1 = P[8].x - b + 6;
    // When the inner end lies outside the limit fl, the range is stretched inward; the right side
    // mirrors this with fr.
    if (lx1 < fl)
        lx1 = std::min(P[8].x, cx.e1.x);
    MLong rx0 = P[10].x + b - 6;
    if (fr < rx0)
        rx0 = std::max(P[10].x, cx.e2.x);
    const MLong rx1 = std::min(P[10].x + a + 6, S - 1);
    // One side that is too narrow leaves both cheek points as they were.
    const bool cheeks = lx1 - lx0 + 1 >= 5 && rx1 - rx0 + 1 >= 5;
    // Chin band.
    MLong top = afRound(0.45 * E + cx.m.y);
    if (top > R - 1)
        top = cx.m.y;
    const MLong bottom = std::min(afRound(0.85 * E + cx.m.y), R - 1);
    const MLong left = std::max<MLong>(P[8].x, 0), right = std::min(P[10].x, S - 1);
    const MLong h = bottom - top + 1, w = right - left + 1;
    P[FP_CHIN].x = cx.m.x;
    // A band without room for the one-pixel gradient margin gives its middle row, clamped to the
    // crop.
    if (h <= 2 || w <= 2 || top < 0) {
        P[FP_CHIN].y = std::clamp<MLong>((top + bottom) / 2, 0, R - 1);
    } else {
        const MLong mw = w - 2, mh = h - 2;
        Manager work(
            64 + afImageRowBytes(w, AF_IPL_DEPTH_8U, 3) * h + w * h * 4 + mw * mh * 2 * 5 + 4096,
            arena);
        if (work.m == nullptr)
            return MERR_NO_MEMORY;
        afImage* band = Convert(crop, S, format, left, top, right, bottom, work.m);
        MShort *luma = nullptr, *chroma = nullptr;
        auto* g = static_cast<MShort*>(afAllocMem(mw * mh * 2 * 5, work.m));
        if (band == nullptr || g == nullptr || !Planes(band, work.m, &luma, &chroma))
            return MERR_NO_MEMORY;
        MShort *cgx = g, *cgy = g + mw * mh, *lgx = g + 2 * mw * mh, *lgy = g + 3 * mw * mh,
               *map = g + 4 * mw * mh;
        afComputeGradientMap(chroma, cgx, cgy, w, h, 1);
        afComputeGradientMap(luma, lgx, lgy, w, h, 1);
        // The centre lies above the band, and pointing mode keeps edges where luma rises upward,
        // from darker below to brighter above.
        afGradientFilter(arena, cgx, cgy, lgx, lgy, map, cx.m.x - P[8].x - 1, cx.m.y - top - 1, mw,
            mh, 1, work.m);
        // Each row is scored over seven map rows, so fewer than that leaves only the middle.
        if (mh > 6) {
            const MLong c = mw / 2, c0 = std::max<MLong>(c - 6, 0), c1 = std::min(w - 3, c + 6);
            int64_t edge[1024], bright[1024];
            MLong count = 0;
            for (MLong r = 3; r <= mh - 4 && count < 1024; ++r, ++count) {
                int64_t e = 0, l = 0;
                for (MLong y = r - 3; y <= r + 3; ++y)
                    for (MLong x = c0; x < c1; ++x) {
                        e += map[y * mw + x];
                        // The luma plane still has its one-pixel border and the map does not,
                        // hence the shift by 1.
                        l += luma[(y + 1) * w + x + 1];
                    }
                edge[count] = e;
                bright[count] = l;
            }
            auto normalise = [count](int64_t* v) {
                const int64_t mn = *std::min_element(v, v + count),
                              mx = *std::max_element(v, v + count);
                // Brings both measures to a common range just under 1000; the added 1 prevents a
                // division by zero when the values are equal.
                for (MLong i = 0; i < count; ++i)
                    v[i] = (v[i] - mn) * 1000 / (mx + 1 - mn);
            };
            MLong bestRow = 3;
            if (count > 0) {
                normalise(edge);
                normalise(bright);
                MLong best = INT32_MIN;
                for (MLong i = 0; i < count; ++i) {
                    // Favours a strong edge in a dark strip: edge 900 and brightness 200 give
                    // about 130. On a tie the upper row stays.
                    const MLong score = Trunc(0.3 * edge[i] - 0.7 * bright[i]);
                    if (score > best) {
                        best = score;
                        bestRow = i + 3;
                    }
                }
            }
            // Converts a map row back to the crop: top 245 and row 10 give 256, with 1 for the
            // margin.
            P[FP_CHIN].y = top + 1 + bestRow;
        } else {
            P[FP_CHIN].y = top + 1 + mh / 2;
        }
        if (progress.report(91) != 0)
            return KMFB_ERR_CANCELLED;
    }
    if (!cheeks)
        return 0;
    // Must follow the chin, which the curve fit reads.
    MRESULT r = Cheek(cx, false, lx0, lx1);
    if (r != 0)
        return r;
    if (progress.report(95) != 0)
        return KMFB_ERR_CANCELLED;
    r = Cheek(cx, true, rx0, rx1);
    if (r != 0)
        return r;
    return progress.report(100);
}

} // namespace facefeature
