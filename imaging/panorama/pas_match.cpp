// Frame matching on reduced luminance images, the pairwise drivers, the direction trial and
// the closure of a full circle.
#include "pas_match.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "mmem.h"
#include "pas_mem.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr MLong kEdge = 26; // gradients above this are edge pixels

// The score of a pixel that is an edge in both pictures, from its two contrasts.
[[gnu::always_inline]] inline MLong PairScore(MLong a, MLong b)
{
    // This test must come before a == b, or two flat spots would count as a perfect match. The
    // formula runs from -256 to 256 and the two shortcuts below equal its extremes; contrasts 10
    // and 20 give 102400 / 500 = 204.
    if (a == 0 && b == 0)
        return 0;
    if (a == b)
        return 256;
    if (a == -b)
        return -256;
    return (512 * a * b) / (a * a + b * b);
}

bool Readable(const KPS_OFFSCREEN* f)
{
    if (f == nullptr)
        return false;
    // The accepted formats are those whose luma is read here as a plane of its own, since matching
    // uses plane 0 alone.
    switch (f->u32PixelArrayFormat) {
    case KPS_FMT_I420:
    case KPS_FMT_YV12:
    case KPS_FMT_NV12:
    case KPS_FMT_NV21:
    case KPS_FMT_I422:
    case KPS_FMT_YV16:
    case KPS_FMT_NV16:
    case KPS_FMT_NV61:
        break;
    default:
        return false;
    }
    const auto& p = f->u.planar;
    // Rows may be padded, but a line shorter than the width is refused.
    return p.pPlane[0] != nullptr && p.i32Width[0] > 0 && p.i32Height[0] > 0
        && p.i32LineBytes[0] >= p.i32Width[0];
}

MLong W0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Width[0]; }
MLong H0(const KPS_OFFSCREEN* f) { return f->u.planar.i32Height[0]; }

// Every frame readable and of frame 0's size.
bool AllReadable(const KPS_OFFSCREEN* const* frames, MLong count)
{
    // Frame 0 passes Readable first, which makes it possible to read its size for the comparison.
    // An empty list counts as readable.
    for (MLong i = 0; i < count; ++i)
        if (!Readable(frames[i]) || W0(frames[i]) != W0(frames[0])
            || H0(frames[i]) != H0(frames[0]))
            return false;
    return true;
}

// Describes a tightly packed luma picture over the given pixels without owning them. The chroma
// planes stay null, so only luma functions may use the record.
void SetReduced(KPS_OFFSCREEN* r, MByte* pixels, MLong w, MLong h)
{
    *r = KPS_OFFSCREEN{};
    r->u32PixelArrayFormat = KPS_FMT_I420;
    r->u.planar.i32Width[0] = w;
    r->u.planar.i32Height[0] = h;
    r->u.planar.i32LineBytes[0] = w;
    r->u.planar.pPlane[0] = pixels;
}

// Exhaustive search of dx x0..x1 (outer) and dy' y0..y1 (inner); the first of equal scores
// wins. Returns the best score; the outputs stay as they were when nothing is visited.
MLong Search(const MByte* ga, const MByte* gb, const MShort* ca, const MShort* cb, MLong wA,
    MLong hA, MLong wB, MLong hB, MLong x0, MLong x1, MLong y0, MLong y1, MLong* dx, MLong* dyp,
    const MByte* skipA = nullptr, const MByte* skipB = nullptr)
{
    // An empty range returns KPS_SCORE_NONE. An offset whose window has no edges scores 0 and
    // therefore beats offsets with a negative score.
    MLong best = KPS_SCORE_NONE;
    for (MLong x = x0; x <= x1; ++x)
        for (MLong y = y0; y <= y1; ++y) {
            const MLong s
                = KPS360_GetImageCorrel(ga, gb, ca, cb, wA, hA, wB, hB, x, y, skipA, skipB);
            if (s > best) {
                best = s;
                *dx = x;
                *dyp = y;
            }
        }
    return best;
}

// Work buffers of one side of a pair.
struct Side {
    KPS_OFFSCREEN rec;
    MByte* pixels = nullptr;
    MByte* grad = nullptr;
    MShort* con = nullptr;
};

// Owns the six buffers of a pair and returns them to the arena when it goes out of scope,
// including after a Take that stopped halfway. A copy would free the same buffers twice.
struct Work {
    MHandle arena;
    Side a, b;
    bool Take(MLong pixelBytes, MLong gradBytes, MLong conCount)
    {
        for (Side* s : {&a, &b}) {
            s->pixels = static_cast<MByte*>(MMemAlloc(arena, pixelBytes));
            s->grad = static_cast<MByte*>(MMemAlloc(arena, gradBytes));
            s->con = static_cast<MShort*>(MMemAlloc(arena, conCount * 2));
            if (s->pixels == nullptr || s->grad == nullptr || s->con == nullptr)
                return false;
        }
        return true;
    }
    ~Work()
    {
        for (Side* s : {&a, &b}) {
            MMemFree(arena, s->pixels);
            MMemFree(arena, s->grad);
            MMemFree(arena, s->con);
        }
    }
};

// Reduces a frame into the side's pixels at w x h and builds its gradient (and contrast).
void Prepare(Side& s, const KPS_OFFSCREEN* frame, MLong w, MLong h, bool contrast)
{
    // The record must be set before zooming, as its size tells KPS360_GetZoomData how far to
    // reduce. The buffers must hold w * h entries. Without contrast, con is left alone, which lets
    // the finer stage use a size for which con has no room.
    SetReduced(&s.rec, s.pixels, w, h);
    KPS360_GetZoomData(frame, &s.rec);
    KPS360_GetGradImage(&s.rec, s.grad);
    if (contrast)
        KPS360_GetCorrelImage(&s.rec, s.con);
}

MByte* PixelBlock(const KPS_OFFSCREEN* f)
{
    switch (f->u32PixelArrayFormat) {
    case KPS_FMT_YUYV:
    case KPS_FMT_YVYU:
    case KPS_FMT_UYVY:
    case KPS_FMT_VYUY:
    case KPS_FMT_BGR24:
    case KPS_FMT_BLOCK422:
        return f->u.packed.pPixel;
    default:
        return f->u.planar.pPlane[0];
    }
}

void ReleaseFrame(MHandle arena, KPS_OFFSCREEN* f)
{
    // The block pointer is read before the record is cleared. Freeing this one pointer releases
    // the frame's pixels, so all its planes must lie in one block.
    MMemFree(arena, PixelBlock(f));
    *f = KPS_OFFSCREEN{};
}

MLong Circumference(MLong focal, double factor)
{
    // 2 * pi * focal * factor, rounded to the nearest pixel: a focal length of 600 with 1.085
    // gives 4090, with 0.9 it gives 3393.
    return MLong(double(focal) * kTwoPi * factor + 0.5);
}

} // namespace

// The longer side decides. 1280 with target 80 divides evenly and gives 16. 1000 is halved to 500,
// 250, 125 and 62, and 1000 / 62 gives 16. A side not above the target gives 1, as do invalid
// sizes.
MLong KPS360_ReduceFactor(MLong width, MLong height, MLong target)
{
    const MLong m = width > height ? width : height;
    if (m <= 0 || target <= 0)
        return 1;
    if (m % target == 0)
        return m / target;
    MLong d = m;
    while (d > target)
        d /= 2;
    return m / d;
}

void KPS360_GetZoomData(const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* reduced)
{
    const auto& s = frame->u.planar;
    auto& r = reduced->u.planar;
    if (r.i32Width[0] <= 0 || r.i32Height[0] <= 0)
        return;
    // The block size comes from the widths alone and serves both directions. 1000 columns reduced
    // to 62 use blocks of 16, so the last 8 columns are not read. A frame narrower than the
    // reduced picture leaves the output untouched.
    const MLong n = s.i32Width[0] / r.i32Width[0];
    if (n < 1)
        return;
    const MLong area = n * n;
    for (MLong y = 0; y < r.i32Height[0]; ++y) {
        for (MLong x = 0; x < r.i32Width[0]; ++x) {
            MLong sum = 0;
            for (MLong j = 0; j < n; ++j) {
                // Blocks reaching past the frame's last row read that row again.
                MLong row = n * y + j;
                if (row >= s.i32Height[0])
                    row = s.i32Height[0] - 1;
                const MByte* p = s.pPlane[0] + row * s.i32LineBytes[0] + n * x;
                for (MLong i = 0; i < n; ++i)
                    sum += p[i];
            }
            r.pPlane[0][y * r.i32LineBytes[0] + x] = MByte(sum / area);
        }
    }
}

void KPS360_GetGradImage(const KPS_OFFSCREEN* reduced, MByte* gradient)
{
    const auto& r = reduced->u.planar;
    const MLong w = r.i32Width[0], h = r.i32Height[0], lb = r.i32LineBytes[0];
    const MByte* p = r.pPlane[0];
    // Neighbours outside the picture are its nearest edge pixels.
    for (MLong y = 0; y < h; ++y) {
        const MByte* r0 = p + (y > 0 ? y - 1 : 0) * lb;
        const MByte* r1 = p + y * lb;
        const MByte* r2 = p + (y + 1 < h ? y + 1 : h - 1) * lb;
        for (MLong x = 0; x < w; ++x) {
            const MLong xl = x > 0 ? x - 1 : 0, xr = x + 1 < w ? x + 1 : w - 1;
            // Differences of the right and left columns, and below of the lower and upper rows,
            // weighted 1, 2, 1.
            const MLong gx = (r0[xr] + 2 * r1[xr] + r2[xr]) - (r0[xl] + 2 * r1[xl] + r2[xl]);
            const MLong gy = (r2[xl] + 2 * r2[x] + r2[xr]) - (r0[xl] + 2 * r0[x] + r0[xr]);
            // Half the sum of both magnitudes, held to 254. A straight vertical step of 13 grey
            // levels gives 52 / 2 = 26, which is not above kEdge, while a step of 14 gives 28 and
            // counts as an edge.
            const MLong g = (std::abs(gx) + std::abs(gy)) >> 1;
            // Output rows are w apart, whatever the line length of the source.
            gradient[y * w + x] = MByte(g > 254 ? 254 : g);
        }
    }
}

void KPS360_GetCorrelImage(const KPS_OFFSCREEN* reduced, MShort* contrast)
{
    const auto& r = reduced->u.planar;
    const MLong w = r.i32Width[0], h = r.i32Height[0], lb = r.i32LineBytes[0];
    const MByte* p = r.pPlane[0];
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            // The mean covers the pixel itself and those neighbours that lie inside the picture: 9
            // in the interior, 6 on a side and 4 in a corner. Pixel and mean both lie in 0 to 255,
            // so the contrast stays within the 255 either way that the edge tables require.
            MLong sum = 0, n = 0;
            for (MLong yy = y - 1; yy <= y + 1; ++yy)
                for (MLong xx = x - 1; xx <= x + 1; ++xx)
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                        sum += p[yy * lb + xx], ++n;
            const MLong mean = n == 4 ? sum >> 2 : sum / n;
            contrast[y * w + x] = MShort(p[y * lb + x] - mean);
        }
}

MLong KPS360_GetImageCorrel(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong dx, MLong dyp,
    const MByte* skipA, const MByte* skipB)
{
    // (dx, dyp) is where B's first pixel lies in A, so pixel (x, y) of A meets (x - dx, y - dyp)
    // of B. The window leaves out a one-pixel border of both pictures: for widths of 80 and dx =
    // 10 it covers columns 11 to 78 of A and 1 to 68 of B.
    const MLong x0 = dx < 0 ? 1 : dx + 1;
    const MLong x1 = (wB + dx - 2) < (wA - 2) ? (wB + dx - 2) : (wA - 2);
    const MLong y0 = dyp < 0 ? 1 : dyp + 1;
    const MLong y1 = (hB + dyp - 2) < (hA - 2) ? (hB + dyp - 2) : (hA - 2);
    // 64 bits because of the factor 1000 below: 9000 perfect pixels would come to 9000 * 256 *
    // 1000, beyond 32 bits.
    int64_t sum = 0;
    MLong count = 0;
    const bool skipping = skipA != nullptr || skipB != nullptr;
    for (MLong y = y0; y <= y1; ++y) {
        // Offsets of the row's first pixel in A and its partner in B.
        const MLong rowA = y * wA + x0, rowB = (y - dyp) * wB + (x0 - dx);
        for (MLong k = 0; k <= x1 - x0; ++k) {
            const MLong ia = rowA + k, ib = rowB + k;
            if (skipping
                && ((skipA != nullptr && skipA[ia] != 0) || (skipB != nullptr && skipB[ib] != 0)))
                continue;
            const bool ea = gradA[ia] > kEdge, eb = gradB[ib] > kEdge;
            // Pixels that are flat in both pictures say nothing about the offset and would only
            // dilute the mean.
            if (!ea && !eb)
                continue;
            if (ea && eb) {
                sum += PairScore(conA[ia], conB[ib]);
                ++count;
            } else if (ea || eb) {
                // An edge without a partner counts as much against the offset as a perfect pair
                // counts for it.
                sum -= 256;
                ++count;
            }
        }
    }
    // The mean score in thousandths, from -256000 to 256000, so that windows of different sizes
    // can be compared.
    return count == 0 ? 0 : MLong(sum * 1000 / count);
}

namespace {

constexpr MShort kNoEdge = -32768; // in a table's contrasts: not an edge pixel
constexpr MLong kMaxContrast = 255;

// PairScore's magnitude for contrasts of magnitudes i and j (kMaxContrast at most): the score of
// a and b is this with the sign of a x b (the division truncates towards zero).
const uint16_t* PairMagnitudes()
{
    // Filled on the first call and kept in static storage, so the returned pointer stays valid.
    // The entries run from 0 to 256, which needs more than a byte.
    static const auto* table = [] {
        static uint16_t t[(kMaxContrast + 1) * (kMaxContrast + 1)];
        for (MLong i = 0; i <= kMaxContrast; ++i)
            for (MLong j = 0; j <= kMaxContrast; ++j)
                t[i * (kMaxContrast + 1) + j] = uint16_t(PairScore(i, j));
        return t;
    }();
    return table;
}

} // namespace

// Size of one block holding three arrays in a row: w + 1 counters per row, then room for w * h
// edges, then w * h contrasts. The extra counter lets a range end at the last column. A result of
// 0 means that no table can be built for this size.
MLong KPS360_EdgeTableBytes(MLong w, MLong h)
{
    // Columns are kept in 16 bits; whole 8-byte cells, so that a second table can follow.
    return w <= 0 || h <= 0 || w > 32767
        ? 0
        : (MLong(sizeof(int32_t)) * (w + 1) * h + MLong(sizeof(KPS_EDGE) + 2) * w * h + 7) & ~7;
}

// Builds the table in the caller's memory, which must have KPS360_EdgeTableBytes bytes, suit
// 32-bit values and outlive the table. After a false return the table is only partly filled and
// must not be used.
bool KPS360_BuildEdgeTable(
    const MByte* grad, const MShort* con, MLong w, MLong h, void* memory, KPS_EDGE_TABLE* table)
{
    auto* before = static_cast<int32_t*>(memory);
    auto* edges = reinterpret_cast<KPS_EDGE*>(before + (w + 1) * h);
    auto* edgeCon = reinterpret_cast<MShort*>(edges + w * h);
    *table = {w, h, before, edges, edgeCon};
    int32_t n = 0;
    for (MLong y = 0; y < h; ++y) {
        const MByte* g = grad + y * w;
        const MShort* c = con + y * w;
        int32_t* b = before + y * (w + 1);
        MShort* e = edgeCon + y * w;
        for (MLong x = 0; x < w; ++x) {
            // Counts the edges before this pixel over the whole picture in row order, which is
            // also the index of the next edge. In a first row of 8 with edges at columns 2 and 5
            // the counters are 0 0 0 1 1 1 2 2 2, so columns 3 to 6 hold b[7] - b[3] = 1 edge.
            b[x] = n;
            e[x] = kNoEdge;
            if (g[x] > kEdge) {
                // A larger contrast would index past the end of PairMagnitudes' table.
                if (c[x] < -kMaxContrast || c[x] > kMaxContrast)
                    return false;
                e[x] = c[x];
                edges[n++] = {MShort(x), c[x]};
            }
        }
        b[w] = n;
    }
    return true;
}

// Gives the score of KPS360_GetImageCorrel without skip masks, but visits only A's edges and takes
// the unmatched ones from the counters. A change to the window, threshold or scoring in one must
// be made in the other.
MLong KPS360_GetTableCorrel(const KPS_EDGE_TABLE* A, const KPS_EDGE_TABLE* B, MLong dx, MLong dyp)
{
    const MLong wA = A->w, hA = A->h, wB = B->w, hB = B->h;
    const MLong x0 = dx < 0 ? 1 : dx + 1;
    const MLong x1 = (wB + dx - 2) < (wA - 2) ? (wB + dx - 2) : (wA - 2);
    const MLong y0 = dyp < 0 ? 1 : dyp + 1;
    const MLong y1 = (hB + dyp - 2) < (hA - 2) ? (hB + dyp - 2) : (hA - 2);
    // An empty window has to leave here, because the counter differences below would turn
    // negative.
    if (x1 < x0 || y1 < y0)
        return 0;
    const uint16_t* magnitude = PairMagnitudes();
    // Edges of A in the window, edges of B in it, and the pixels that are edges in both (scored
    // by their contrasts); an edge on one side only counts -256.
    int64_t both = 0, edgesA = 0, edgesB = 0, sum = 0;
    for (MLong y = y0; y <= y1; ++y) {
        const int32_t* ba = A->before + y * (wA + 1);
        const int32_t* bb = B->before + (y - dyp) * (wB + 1);
        // Two counter reads per picture give the number of edges in the row's window, however wide
        // it is.
        edgesA += ba[x1 + 1] - ba[x0];
        edgesB += bb[x1 + 1 - dx] - bb[x0 - dx];
        // Pixel c of A's row and its partner c - dx in B.
        const MShort* cb = B->edgeCon + (y - dyp) * wB - dx;
        MLong rowSum = 0, rowBoth = 0;
        for (const KPS_EDGE *e = A->edges + ba[x0], *end = A->edges + ba[x1 + 1]; e < end; ++e) {
            const MLong b = cb[e->col];
            if (b != kNoEdge) {
                const MLong a = e->con;
                const MLong m = magnitude[(a < 0 ? -a : a) * (kMaxContrast + 1) + (b < 0 ? -b : b)];
                // The sign bit of a ^ b is set when the contrasts have opposite signs. If one of
                // them is 0 the magnitude is 0 as well, so the sign has no effect.
                rowSum += (a ^ b) < 0 ? -m : m;
                ++rowBoth;
            }
        }
        sum += rowSum;
        both += rowBoth;
    }
    // Edges on one side only are those of A and B without the shared ones. With 30, 25 and 20
    // shared that makes 10 + 5 = 15, so -3840 is added, and the count is 30 + 25 - 20 = 35.
    sum -= 256 * (edgesA - both + edgesB - both);
    const MLong count = MLong(edgesA + edgesB - both);
    return count == 0 ? 0 : MLong(sum * 1000 / count);
}

MLong KPS360_PASMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong* dx, MLong* dyp,
    MLong vertical, MLong firstLast, MLong closing, MLong expectedDyp, const MByte* skipA,
    const MByte* skipB)
{
    const MLong w = wA, h = hA;
    MLong x0, x1, y0, y1;
    if (vertical == 0) {
        // Ordinary neighbours are expected to be 9/16 to 9/10 of the width apart, 45 to 72 for a
        // width of 80. When closing a circle the last frame may overlap the first much more, so
        // the range starts at a fifth, here 16.
        if (firstLast != 1) {
            x0 = closing == 1 ? w / 5 : 9 * w / 16;
            x1 = 9 * w / 10;
        } else if (closing != 1) {
            x0 = -((3 * w) >> 2);
            x1 = w >> 2;
        } else {
            x0 = w - wB;
            x1 = w >> 1;
        }
        // When closing, the vertical range is centred on the drift added up so far; neighbours are
        // expected near 0. Either way it reaches a sixth of the height up and down.
        const MLong g = closing == 1 ? expectedDyp : 0;
        y0 = g - h / 6;
        y1 = g + h / 6;
    } else {
        // For vertical panoramas the axes change roles; closing and expectedDyp have no influence
        // here.
        x0 = -(w / 6);
        x1 = w / 6;
        if (firstLast != 1) {
            y0 = 9 * h / 16;
            y1 = 9 * h / 10;
        } else {
            y0 = -(h >> 1);
            y1 = (3 * h) >> 2;
        }
    }
    // dx and dyp are written only when an offset is visited, so callers set them beforehand.
    return Search(gradA, gradB, conA, conB, wA, hA, wB, hB, x0, x1, y0, y1, dx, dyp, skipA, skipB);
}

void KPS360_PASBCMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, MLong* score, MLong* dx, MLong* dyp,
    MLong direction)
{
    const MLong w = wA, h = hA;
    // The ranges start out empty, so an unknown direction visits nothing and scores
    // KPS_SCORE_NONE.
    MLong x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    switch (direction) {
    // Each direction searches one half-axis up to 4/5 of the picture and a seventh either way
    // across it. At a width of 40, direction 0 tries dx from 0 to 32 and direction 1 from -32 to
    // 0.
    case 0:
        x0 = 0, x1 = 4 * w / 5, y0 = -(h / 7), y1 = h / 7;
        break;
    case 1:
        x0 = -(4 * w / 5), x1 = 0, y0 = -(h / 7), y1 = h / 7;
        break;
    case 2:
        x0 = -(w / 7), x1 = w / 7, y0 = 0, y1 = 4 * h / 5;
        break;
    case 3:
        x0 = -(w / 7), x1 = w / 7, y0 = -(4 * h / 5), y1 = 0;
        break;
    default:
        break;
    }
    *score = Search(gradA, gradB, conA, conB, wA, hA, wB, hB, x0, x1, y0, y1, dx, dyp);
}

MLong KPS360_HighestLevelMatch(const MByte* gradA, const MByte* gradB, const MShort* conA,
    const MShort* conB, MLong wA, MLong hA, MLong wB, MLong hB, const MLong range[4], MLong* dx,
    MLong* dyp)
{
    // range is ordered x first, y first, x last, y last, hence the order of the indices; both ends
    // are included.
    return Search(
        gradA, gradB, conA, conB, wA, hA, wB, hB, range[0], range[2], range[1], range[3], dx, dyp);
}

void KPS360_CalcOverlapRect(MLong W, MLong H, MLong dx, MLong dy, __tag_rect* inA, __tag_rect* inB)
{
    // dx is B's position in A, as in the correlation, and right and bottom are exclusive. With W =
    // 100 and dx = 30 A keeps columns 30 to 99 and B 0 to 69. An offset beyond the picture gives
    // an empty or negative rectangle, which callers must test for.
    if (dx < 1) {
        inA->left = 0, inA->right = W + dx;
        inB->left = -dx, inB->right = W;
    } else {
        inA->left = dx, inA->right = W;
        inB->left = 0, inB->right = W - dx;
    }
    // dy has the opposite sign to dyp: a negative dy moves B down in A. This is why the drivers
    // negate mdyp before they refine.
    if (dy < 0) {
        inA->top = -dy, inA->bottom = H;
        inB->top = 0, inB->bottom = H + dy;
    } else {
        inA->top = 0, inA->bottom = H - dy;
        inB->top = dy, inB->bottom = H;
    }
}

float KPS360_GetAvgDiff(
    const MByte* a, const MByte* b, MLong width, MLong height, MLong lineA, MLong lineB)
{
    // The area must not be zero, since it divides the sum; KPS360_CoarseMatch checks that first.
    MLong sum = 0;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x)
            sum += std::abs(MLong(a[y * lineA + x]) - MLong(b[y * lineB + x]));
    return float(sum) / float(width * height);
}

namespace {

// The mean absolute difference over the overlap rectangles without the skipped pixels; -1 when
// none is left.
float SkippingAvgDiff(const MByte* gradA, const MByte* gradB, const __tag_rect& a,
    const __tag_rect& b, MLong line, const MByte* skipA, const MByte* skipB)
{
    int64_t sum = 0, n = 0;
    for (MLong y = 0; y < a.bottom - a.top; ++y)
        for (MLong x = 0; x < a.right - a.left; ++x) {
            const MLong ia = (a.top + y) * line + a.left + x, ib = (b.top + y) * line + b.left + x;
            if ((skipA != nullptr && skipA[ia] != 0) || (skipB != nullptr && skipB[ib] != 0))
                continue;
            sum += std::abs(MLong(gradA[ia]) - MLong(gradB[ib]));
            ++n;
        }
    return n == 0 ? -1.0f : float(sum) / float(n);
}

} // namespace

MLong KPS360_CoarseMatch(const MByte* gradA, const MByte* gradB, MLong W, MLong H, MLong line,
    MLong* dx, MLong* dy, MLong rx, MLong ry, const MByte* skipA, const MByte* skipB)
{
    // Gradients end at 254, so 256 lies above any real difference and the first overlapping offset
    // is taken. If none overlaps, 256 is returned and the offsets stay as given.
    float best = 256.0f;
    // The centre is copied because *dx and *dy are overwritten during the search.
    const MLong cx = *dx, cy = *dy;
    for (MLong y = cy - ry; y <= cy + ry; ++y) {
        for (MLong x = cx - rx; x <= cx + rx; ++x) {
            __tag_rect a, b;
            KPS360_CalcOverlapRect(W, H, x, y, &a, &b);
            const MLong w = a.right - a.left, h = a.bottom - a.top;
            if (w <= 0 || h <= 0)
                continue; // no overlap at this offset
            const float d = skipA == nullptr && skipB == nullptr
                ? KPS360_GetAvgDiff(
                    gradA + a.top * line + a.left, gradB + b.top * line + b.left, w, h, line, line)
                : SkippingAvgDiff(gradA, gradB, a, b, line, skipA, skipB);
            if (d < 0)
                continue; // every pixel of the overlap left out
            // Lower is better here, unlike the correlation score. On a tie the offset met first
            // stays, with rows in the outer loop.
            if (d < best) {
                best = d;
                *dx = x;
                *dy = y;
            }
        }
    }
    return MLong(best + 0.5f);
}

MRESULT KPS360_InitMatch(
    KPS_OFFSCREEN* const* frames, MLong count, MLong* dx, MLong* dy, MLong vertical, MHandle arena)
{
    if (frames == nullptr || dx == nullptr || dy == nullptr)
        return KPS_ERR_PARAM;
    if (count < 2)
        return KPS_OK;
    if (!AllReadable(frames, count))
        return KPS_ERR_PARAM;
    const MLong W = W0(frames[0]), H = H0(frames[0]);
    const MLong f = KPS360_ReduceFactor(W, H, 80);
    // The second stage works at twice the reduced size: frames of at most 80 pixels a side
    // (reduction factor 1) have no such stage.
    if (f < 2)
        return KPS_ERR_PARAM;
    const MLong wA = W / f, hA = H / f;
    Work work{arena, {}, {}};
    // Pixels and gradients have room for the second stage at 2 * wA by 2 * hA; contrasts are
    // needed at the coarse size alone.
    if (!work.Take(4 * wA * hA, 4 * wA * hA, wA * hA))
        return KPS_ERR_MEMORY;
    for (MLong i = 0; i + 1 < count; ++i) {
        Prepare(work.a, frames[i], wA, hA, true);
        Prepare(work.b, frames[i + 1], wA, hA, true);
        MLong mdx = 0, mdyp = 0;
        KPS360_PASMatch(work.a.grad, work.b.grad, work.a.con, work.b.con, wA, hA, wA, hA, &mdx,
            &mdyp, vertical, 0, 0, 0);
        Prepare(work.a, frames[i], 2 * wA, 2 * hA, false);
        Prepare(work.b, frames[i + 1], 2 * wA, 2 * hA, false);
        // Doubles the coarse offset for the finer picture and turns dyp into dy.
        MLong rdx = 2 * mdx, rdy = -2 * mdyp;
        (void)KPS360_CoarseMatch(
            work.a.grad, work.b.grad, 2 * wA, 2 * hA, 2 * wA, &rdx, &rdy, 5, 5);
        // Back to full size. A 1280 x 960 frame has f = 16, so a coarse 50 starts the second stage
        // at 100; if that settles at 103, the result is 8 * 103 = 824 pixels.
        dx[i] = (f / 2) * rdx;
        dy[i] = (f / 2) * rdy;
    }
    return KPS_OK;
}

MRESULT KPS360_BCMatch(KPS_OFFSCREEN* const* frames, MLong count, MLong direction, MLong* score,
    MLong* dx, MLong* dyp, MHandle arena)
{
    if (frames == nullptr || score == nullptr || arena == nullptr || dx == nullptr
        || dyp == nullptr)
        return KPS_ERR_PARAM;
    *score = 0;
    if (count < 2)
        return KPS_OK;
    if (!AllReadable(frames, count))
        return KPS_ERR_PARAM;
    // The direction trial works at about 40 pixels and has no second stage, so dx and dyp stay in
    // reduced pixels and dyp keeps the correlation's sign.
    const MLong f = KPS360_ReduceFactor(W0(frames[0]), H0(frames[0]), 40);
    const MLong w = W0(frames[0]) / f, h = H0(frames[0]) / f;
    Work work{arena, {}, {}};
    if (!work.Take(w * h, w * h, w * h))
        return KPS_ERR_MEMORY;
    // The pairs' best scores add up in 64 bits and the total is held to the 32-bit range: a
    // direction with no candidate gives -1000000000 per pair, and a wrapped sum of three of
    // them would turn the worst total into a high one that the direction judgement takes.
    int64_t total = 0;
    for (MLong i = 0; i + 1 < count; ++i) {
        Prepare(work.a, frames[i], w, h, true);
        Prepare(work.b, frames[i + 1], w, h, true);
        MLong s = 0;
        KPS360_PASBCMatch(work.a.grad, work.b.grad, work.a.con, work.b.con, w, h, w, h, &s, &dx[i],
            &dyp[i], direction);
        total += s;
    }
    *score = MLong(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
    return KPS_OK;
}

namespace {

// Working set of the closure drivers: coarse and half-size images of the two frames of a pair.
struct PairWork {
    Work work;
    MLong f, cw, ch, hw, hh;
    PairWork(MHandle arena, const KPS_OFFSCREEN* first) : work{arena, {}, {}}
    {
        // The sizes come from the first frame and are applied to all of them, which is why
        // CheckFrames insists on equal sizes.
        f = KPS360_ReduceFactor(W0(first), H0(first), 80);
        cw = W0(first) / f, ch = H0(first) / f;
        hw = W0(first) / 2, hh = H0(first) / 2;
    }
    bool Take() { return work.Take(hh * hw, hh * hw, cw * ch); }
    void Coarse(const KPS_OFFSCREEN* a, const KPS_OFFSCREEN* b)
    {
        Prepare(work.a, a, cw, ch, true);
        Prepare(work.b, b, cw, ch, true);
    }
    // Refines (dx, dy) at half size from the coarse offset scaled by f / 2; full pixels out.
    void Refine(
        const KPS_OFFSCREEN* a, const KPS_OFFSCREEN* b, MLong sx, MLong sy, MLong* dx, MLong* dy)
    {
        // Overwrites the coarse pictures, so Coarse has to run again before the next correlation
        // or Quality call.
        Prepare(work.a, a, hw, hh, false);
        Prepare(work.b, b, hw, hh, false);
        // Searches f / 4 half-size pixels around the start, half a coarse pixel: for f = 16 that
        // is 4 of the 8 half-size pixels one coarse pixel spans.
        MLong rdx = sx, rdy = sy;
        (void)KPS360_CoarseMatch(work.a.grad, work.b.grad, hw, hh, hw, &rdx, &rdy, f / 4, f / 4);
        *dx = 2 * rdx;
        *dy = 2 * rdy;
    }
    MLong Quality(MLong dx, MLong dy)
    {
        // A radius of 0 tests just the given offset, so this is the mean gradient difference
        // there, lower being better. It needs the pictures of the last Coarse call.
        return KPS360_CoarseMatch(work.a.grad, work.b.grad, cw, ch, cw, &dx, &dy, 0, 0);
    }
};

MRESULT CheckFrames(const KPS_CONTEXT* ctx, const MLong* dx, const MLong* dy)
{
    if (ctx == nullptr || dx == nullptr || dy == nullptr || ctx->ppFrameStore == nullptr)
        return KPS_ERR_PARAM;
    const MLong n = ctx->lFrameCount;
    // Other arrays here have KPS_MAX_FRAMES entries, so a larger count is refused before anything
    // is indexed.
    if (n > KPS_MAX_FRAMES)
        return KPS_ERR_PARAM;
    if (!AllReadable(ctx->ppFrameStore, n))
        return KPS_ERR_PARAM;
    // The coarse level needs at least 4 pixels each way and the half-size level twice that.
    if (n >= 1 && (W0(ctx->ppFrameStore[0]) < 16 || H0(ctx->ppFrameStore[0]) < 16))
        return KPS_ERR_PARAM;
    return KPS_OK;
}

} // namespace

MRESULT KPS360_InitMatch_and_PanoramaJudge(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong vertical)
{
    const MRESULT ok = CheckFrames(ctx, dx, dy);
    if (ok != KPS_OK)
        return ok;
    const MLong count = ctx->lFrameCount;
    if (count < 2)
        return KPS_OK;
    KPS_OFFSCREEN* const* fr = ctx->ppFrameStore;
    PairWork pw(ctx->hMemMgr, fr[0]);
    MLong* ys = nullptr;
    if (count >= 10) {
        // Holds the vertical drift of frame 9 and those after it, the candidates for closing the
        // circle, hence count - 9 entries.
        ys = static_cast<MLong*>(MMemAlloc(ctx->hMemMgr, (count - 9) * 4));
        if (ys == nullptr)
            return KPS_ERR_MEMORY;
    }
    // Releases the drift list on all the returns below, cancellation included.
    struct Free {
        MHandle a;
        MLong* p;
        ~Free() { MMemFree(a, p); }
    } freeYs{ctx->hMemMgr, ys};
    if (!pw.Take())
        return KPS_ERR_MEMORY;
    const MLong f = pw.f;
    MLong sx = 0, sy = 0;
    for (MLong i = 0; i + 1 < count; ++i) {
        if (KPS360_ProgressCheck(ctx) == -1)
            return KPS_ERR_CANCEL;
        pw.Coarse(fr[i], fr[i + 1]);
        MLong mdx = 0, mdyp = 0;
        KPS360_PASMatch(pw.work.a.grad, pw.work.b.grad, pw.work.a.con, pw.work.b.con, pw.cw, pw.ch,
            pw.cw, pw.ch, &mdx, &mdyp, vertical, 0, 0, 0);
        // Coarse pixels times f / 2 are half-size pixels; Refine then returns the step in full
        // pixels.
        pw.Refine(fr[i], fr[i + 1], mdx * (f / 2), -mdyp * (f / 2), &dx[i], &dy[i]);
        sx += dx[i];
        sy += dy[i];
        // After step i, sy is the vertical position of frame i + 1 relative to frame 0, so ys[0]
        // belongs to frame 9.
        if (i >= 8)
            ys[i - 8] = sy;
    }
    // Only a full frame list is tested for closure; a shorter one clears the flag and keeps the
    // plain steps.
    if (count != KPS_MAX_FRAMES) {
        ctx->bFullCircle = 0;
        return KPS_OK;
    }
    const MLong C = Circumference(ctx->lRadius, 1.085);
    // The pictures span the sum of the steps plus one frame width. If that reaches the
    // circumference with its 8.5 percent margin the circle is taken as full; below it, closing
    // goes on only if the flag was already set.
    if (std::abs(sx) + W0(fr[0]) >= C)
        ctx->bFullCircle = 1;
    else if (ctx->bFullCircle != 1)
        return KPS_OK;
    MLong best = 256, K = count, bdx = 0, bdy = 0;
    for (MLong j = 9; j < count; ++j) {
        pw.Coarse(fr[j], fr[0]);
        MLong mdx = 0, mdyp = 0;
        KPS360_PASMatch(pw.work.a.grad, pw.work.b.grad, pw.work.a.con, pw.work.b.con, pw.cw, pw.ch,
            pw.cw, pw.ch, &mdx, &mdyp, vertical, 0, 1, ys[j - 9] / f);
        // Candidates are compared by gradient difference at their best offset, not by correlation
        // score. Equal values keep the earlier frame.
        const MLong q = pw.Quality(mdx, -mdyp);
        if (q < best) {
            best = q;
            K = j + 1;
            bdx = mdx;
            bdy = -mdyp;
        }
        if (KPS360_ProgressCheck(ctx) == -1)
            return KPS_ERR_CANCEL;
    }
    MLong rdx = 0, rdy = 0;
    pw.Refine(fr[K - 1], fr[0], (f * bdx) / 2, (f * bdy) / 2, &rdx, &rdy);
    if (K < count) {
        MLong s = 0;
        for (MLong i = 0; i + 1 < K; ++i)
            s += dx[i];
        // Checks an early closure: the steps between the kept frames plus the closing step must go
        // all the way round. If they fall short, all frames stay and the flag is cleared;
        // otherwise the frames after the closing one are released.
        if (std::abs(s + rdx) < C) {
            K = count;
            ctx->bFullCircle = 0;
        } else {
            for (MLong i = K; i < count; ++i)
                ReleaseFrame(ctx->hMemMgr, fr[i]);
        }
    }
    ctx->lFrameCount = K;
    // The step from the last frame back to frame 0 goes behind the ordinary steps, so dx and dy
    // need an entry for every frame, not one fewer.
    dx[K - 1] = rdx;
    dy[K - 1] = rdy;
    return KPS_OK;
}

MRESULT KPS360_RemoveRedundantImage(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong reducedWidth)
{
    MLong n = ctx->lFrameCount;
    if (n <= 2)
        return KPS_OK;
    // orig maps positions in the shrinking list to the original frame numbers, which bKeepFrame
    // and the compaction need.
    MLong orig[KPS_MAX_FRAMES];
    for (MLong i = 0; i < n; ++i) {
        ctx->bKeepFrame[i] = 1;
        orig[i] = i;
    }
    const MLong limit = (3 * reducedWidth) / 4;
    MLong j = 0;
    while (j + 2 < n) {
        // Frame j + 1 is not needed if its two neighbours already overlap enough. At a reduced
        // width of 80 the limit is 60: steps of 20 and 30 merge into 50 and the frame between them
        // goes. j then stays put, so the merged step is tested with the next one. The first and
        // last frames are never dropped.
        if (dx[j] + dx[j + 1] < limit) {
            dx[j] += dx[j + 1];
            dy[j] += dy[j + 1];
            for (MLong k = j + 1; k + 1 < n - 1; ++k) {
                dx[k] = dx[k + 1];
                dy[k] = dy[k + 1];
            }
            dx[n - 2] = dy[n - 2] = 0;
            ctx->bKeepFrame[orig[j + 1]] = 0;
            for (MLong k = j + 1; k + 1 < n; ++k)
                orig[k] = orig[k + 1];
            --n;
        } else {
            ++j;
        }
    }
    // Compact the frame list: kept frames move down over the dropped ones.
    KPS_OFFSCREEN** fr = ctx->ppFrameStore;
    // Uses the old lFrameCount, which must not change before the dropped frames have been
    // released.
    for (MLong i = 0; i < ctx->lFrameCount; ++i)
        if (!ctx->bKeepFrame[i])
            ReleaseFrame(ctx->hMemMgr, fr[i]);
    // Going upwards, slot i has already been released or moved down when it is filled. Clearing
    // the source leaves one record per pixel block.
    for (MLong i = 0; i < n; ++i)
        if (orig[i] != i) {
            *fr[i] = *fr[orig[i]];
            *fr[orig[i]] = KPS_OFFSCREEN{};
        }
    ctx->lFrameCount = n;
    return KPS_OK;
}

MRESULT KPS360_InitMatch_Snapper(KPS_CONTEXT* ctx, MLong* dx, MLong* dy, MLong vertical)
{
    const MRESULT ok = CheckFrames(ctx, dx, dy);
    if (ok != KPS_OK)
        return ok;
    if (ctx->lFrameCount < 2)
        return KPS_OK;
    KPS_OFFSCREEN* const* fr = ctx->ppFrameStore;
    PairWork pw(ctx->hMemMgr, fr[0]);
    if (!pw.Take())
        return KPS_ERR_MEMORY;
    const MLong f = pw.f, w = pw.cw;
    for (MLong i = 0; i + 1 < ctx->lFrameCount; ++i) {
        pw.Coarse(fr[i], fr[i + 1]);
        // The step may be anything from 0 to 7/8 of the width, 0 to 70 at 80, because closely
        // spaced frames are thinned out afterwards.
        const MLong range[4] = {0, -(w / 6), 7 * w / 8, w / 6};
        MLong mdx = 0, mdyp = 0;
        (void)KPS360_HighestLevelMatch(pw.work.a.grad, pw.work.b.grad, pw.work.a.con, pw.work.b.con,
            pw.cw, pw.ch, pw.cw, pw.ch, range, &mdx, &mdyp);
        // Stored in coarse pixels for now; the removal below compares them with the coarse width
        // w.
        dx[i] = mdx;
        dy[i] = -mdyp;
    }
    (void)KPS360_RemoveRedundantImage(ctx, dx, dy, w);
    // Read again, since the removal may have shortened the list.
    const MLong count = ctx->lFrameCount;
    MLong sx = 0;
    for (MLong i = 0; i + 1 < count; ++i) {
        // The start values are computed from the coarse entries before Refine overwrites them with
        // full-pixel steps. Merged steps are measured afresh between the frames that are now
        // neighbours.
        pw.Refine(fr[i], fr[i + 1], (f * dx[i]) / 2, (f * dy[i]) / 2, &dx[i], &dy[i]);
        sx += dx[i];
    }
    const MLong C = Circumference(ctx->lRadius, 0.9);
    // Closing frames are sought from the tenth on, so the flag is not set for fewer; the
    // circumference is also taken 10 percent short here.
    if (count > 9 && W0(fr[0]) + std::abs(sx) >= C)
        ctx->bFullCircle = 1;
    else if (ctx->bFullCircle != 1)
        return KPS_OK;
    if (count < 10)
        return KPS_OK; // no closing candidates
    MLong best = 256, K = count, bdx = 0, bdy = 0;
    // Runs from the last frame down, so on equal quality the later frame wins and more of the
    // panorama is kept.
    for (MLong n = count; n >= 10; --n) {
        pw.Coarse(fr[n - 1], fr[0]);
        MLong mdx = 0, mdyp = 0;
        KPS360_PASMatch(pw.work.a.grad, pw.work.b.grad, pw.work.a.con, pw.work.b.con, pw.cw, pw.ch,
            pw.cw, pw.ch, &mdx, &mdyp, vertical, 0, 1, 0);
        const MLong q = pw.Quality(mdx, -mdyp);
        if (q < best) {
            best = q;
            K = n;
            bdx = mdx;
            bdy = -mdyp;
        }
    }
    MLong rdx = 0, rdy = 0;
    pw.Refine(fr[K - 1], fr[0], (f * bdx) / 2, (f * bdy) / 2, &rdx, &rdy);
    ctx->lFrameCount = K;
    // The closing step follows the K - 1 steps between the kept frames.
    dx[K - 1] = rdx;
    dy[K - 1] = rdy;
    return KPS_OK;
}
