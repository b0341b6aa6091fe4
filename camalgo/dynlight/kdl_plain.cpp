// Plain retinex family of the dynamic lighting engine: beside the smoothed illumination it
// estimates a local deviation of the log-luminance, makes the gain depend on the pixel's own
// luma and its local contrast, and passes its outputs through the scene's contrast table. No
// path of the API calls it; it serves UYVY, YUY2, 4:2:0 and 4:2:2 planar, and BGR24 pictures.
// The pyramids, the level-0 blend into mean and deviation and the YUY2 and 4:2:0 kernels are
// functions of the interface; the UYVY and 4:2:2 planar members update their blocks here.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kdl_pyramid.h"
#include "mmem.h"

namespace {

using M = MLong;

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Contrast table entry for any value (the table holds -1024..1535 from its entry 1024).
inline MByte Contrast(const MByte* table, int v)
{
    // The clamp makes every int a valid index: -1024 maps to entry 0 and 1535 to entry 2559. The
    // callers therefore need no clamp to 0..255 of their own.
    return table[std::clamp(v, -1024, 1535) + 1024];
}

// Deviation of a sample from its smoothed value, about sqrt(r^2 + 65536), at least 256.
inline MShort Deviation(int r)
{
    const int64_t r2 = int64_t(r) * r;
    // The limit keeps the index at 3071 or below, and 2520 continues the curve where the table
    // ends. A residual of 100 reads entry 10000 >> 11 = 4, while 3000 gives 8789 and takes the
    // fixed value.
    return (r2 >> 10) > 6142 ? MShort(2520) : KdlSqrtTable[r2 >> 11];
}

// Turns a percentage into 1024ths with rounding: 90 gives 92210 / 100 = 922 and 85 gives 870.
M PlainWeight(M percent) { return (percent * 1024 + 50) / 100; }

// The mean and deviation grids of a picture whose level 0 (in the deviation grid) and samples
// (in the mean grid) are filled: the coarser levels in the scratch, the up pass down to level
// 1 and the level-0 blend. Its three row buffers take the end of the scratch.
MRESULT MeanDevPyramid(
    MShort* grid, MShort* dev, M hh, M ww, MShort* scratch, M scratchUnits, M sharpness)
{
    const M rowUnits = 3 * (ww + 2);
    if (scratchUnits < rowUnits)
        return MERR_NO_MEMORY;
    // The start of the row buffers is also passed to the up pass as the end of the scratch, so the
    // coarser levels cannot grow into them.
    MShort* rowBuffers = scratch + scratchUnits - rowUnits;
    KdlLevel levels[kKdlMaxLevels];
    levels[0] = {dev, ww, hh};
    // The up pass gets this weight by pointer, and the blend below uses whatever it holds
    // afterwards. The two blend weights add up to 1024, matching the shift by 10 there: 922 for
    // the samples leaves 102 for the smoothed level.
    M m0 = 922;
    const MRESULT r = kdlPyramidUpPass(
        levels, scratch, rowBuffers, nullptr, 922, sharpness, rowBuffers, rowUnits, &m0);
    if (r != MOK)
        return r;
    // The row buffers are free again after the up pass. The blend turns the samples in grid into
    // the mean and overwrites level 0 in dev with the deviation.
    kdlPyramidBlendMeanDev(dev, hh, ww, grid, hh, ww, 1024 - m0, m0, rowBuffers);
    return MOK;
}

// What the per-block kernels of one call share.
struct PlainPass {
    // The gain pointer stands in the middle of its table, because PlainGains indexes it from -1024
    // to 1023.
    int reference, saturation, low;
    const MShort* gain;
    const MLong* curve;
    const MByte* contrast;
    bool shiftChroma; // the YUY2 kernels' arithmetic shift in place of the division
};

struct BlockGains {
    int yg, cg;
};

// Combines the distance of the pixel's own log-luma from the reference with its local contrast, lt
// - mean, weighted by a factor looked up from the deviation. With reference 1200, lt 900, mean 800
// and a factor of 512, the index is (300 + 50) >> 1 = 175.
inline BlockGains PlainGains(const PlainPass& p, int mean, int dev, int y0)
{
    const int lt = kdl_log_table[y0];
    // The clamp holds the index inside the 3072 entries used here, whatever deviation the
    // smoothing and interpolation deliver.
    const int div = KdlDivTable[std::clamp(dev >> 1, 0, 3071)];
    int index = ((p.reference - lt) + ((div * (lt - mean)) >> 10)) >> 1;
    index = std::clamp(index, -1024, 1023); // strong local contrast leaves the table's range
    const int g = p.gain[index];
    BlockGains out;
    out.yg = (g * p.curve[y0]) >> 14;
    // Below luma 8 the gain runs from the neutral 256 at black towards g, and saturation is not
    // applied; at 8 and above, a saturation of 32 leaves g unchanged.
    out.cg = y0 >= 8 ? (p.saturation * g) >> 5 : (y0 * (g - 256) + 2048) >> 3;
    return out;
}

inline MByte PlainLuma(const PlainPass& p, int y, int yg)
{
    // The result may leave the byte range in either direction; the contrast table maps it back, so
    // highlights and shadows follow the table instead of a hard cut.
    return Contrast(p.contrast, p.low + (((y - p.low) * yg) >> 8));
}

inline MByte PlainChroma(const PlainPass& p, int c, int cg)
{
    // The two forms differ for values below 128: c = 100 with cg = 512 gives -14208, which shifts
    // to -56 but divides to -55. Keep each format on its own form, or its output changes by one
    // step.
    const int v = p.shiftChroma ? (cg * (c - 128) + 128) >> 8 : ((c - 128) * cg + 128) / 256;
    return Contrast(p.contrast, 128 + v);
}

// The mean and deviation lines of a row pair: one each, or the means of two (second non-null).
struct Lines {
    const MShort* mean;
    const MShort* dev;
};

inline int LineValue(const MShort* a, const MShort* b, M k)
{
    // The sum is formed in int, so two large MShort values cannot wrap before the halving.
    return b == nullptr ? a[k] : (int(a[k]) + int(b[k])) >> 1;
}

// Bytes of one pixel pair in the packed layouts: U Y0 V Y1 or Y0 U Y1 V.
struct PackedLayout {
    int y0, y1, u, v;
};
constexpr PackedLayout kUyvy = {1, 3, 0, 2};
constexpr PackedLayout kYuy2 = {0, 2, 1, 3};

// Two packed rows; every row keeps its own chroma, scaled by the block's gain.
void PackedRows(const PlainPass& pass, const PackedLayout& l, MByte* row, M width, M pitch,
    const Lines& a, const Lines* b)
{
    // One step covers a 2x2 block, and an odd last column is skipped. The top-left luma sets the
    // gains for the whole block, so they are computed before the inner loop rewrites that byte.
    for (M k = 0; k < width / 2; ++k) {
        const int mean = LineValue(a.mean, b != nullptr ? b->mean : nullptr, k);
        const int dev = LineValue(a.dev, b != nullptr ? b->dev : nullptr, k);
        const BlockGains g = PlainGains(pass, mean, dev, row[4 * k + l.y0]);
        for (MByte* p : {row + 4 * k, row + pitch + 4 * k}) {
            p[l.y0] = PlainLuma(pass, p[l.y0], g.yg);
            p[l.y1] = PlainLuma(pass, p[l.y1], g.yg);
            p[l.u] = PlainChroma(pass, p[l.u], g.cg);
            p[l.v] = PlainChroma(pass, p[l.v], g.cg);
        }
    }
}

// Two luma rows and `chromaRows` rows of each chroma plane (one for 4:2:0, two for 4:2:2).
void PlanarRows(const PlainPass& pass, MByte* y, M width, M yPitch, MByte* u, M uPitch, MByte* v,
    M vPitch, int chromaRows, const Lines& a, const Lines* b)
{
    // The gains come from the upper-left luma before it changes and serve all four luma samples as
    // well as the block's chroma.
    for (M k = 0; k < width / 2; ++k) {
        const int mean = LineValue(a.mean, b != nullptr ? b->mean : nullptr, k);
        const int dev = LineValue(a.dev, b != nullptr ? b->dev : nullptr, k);
        const BlockGains g = PlainGains(pass, mean, dev, y[2 * k]);
        for (MByte* p : {y + 2 * k, y + yPitch + 2 * k}) {
            p[0] = PlainLuma(pass, p[0], g.yg);
            p[1] = PlainLuma(pass, p[1], g.yg);
        }
        // With one chroma row only r = 0 is reached, so the chroma pitches have no effect and the
        // 4:2:0 kernels can pass 0 for them.
        for (int r = 0; r < chromaRows; ++r) {
            MByte& cu = u[intptr_t(r) * uPitch + k];
            MByte& cv = v[intptr_t(r) * vPitch + k];
            cu = PlainChroma(pass, cu, g.cg);
            cv = PlainChroma(pass, cv, g.cg);
        }
    }
}

PlainPass PassOf(MLong a, MLong saturation, MLong low, const MShort* gain, const MLong* curve,
    const MByte* contrast, bool shiftChroma)
{
    return PlainPass{int(a), int(saturation), int(low), gain, curve, contrast, shiftChroma};
}

using PlainUpdate = void (*)(void* context, M row, Lines a, const Lines* b);

// Walks the picture in row pairs like kdlRunBands, but carries a mean line and a deviation line
// side by side. The Lines passed by pointer are locals of the loop, so update must not keep them
// after it returns.
MRESULT RunPlainBands(M height, M hh, M ww, M type, const MShort* grid, const MShort* dev,
    MShort* lineSpace, void* context, PlainUpdate update)
{
    if (type == 1) {
        // Every grid row serves one row pair directly, without line buffers. An odd last picture
        // row is not updated.
        for (M j = 0; 2 * j + 1 < height && j < hh; ++j)
            update(context, 2 * j, Lines{grid + j * ww, dev + j * ww}, nullptr);
        return MOK;
    }
    const M len = type == 2 ? 2 * ww : 4 * ww;
    // Type 2 fills the first four buffers (previous and next, mean and deviation), and type 3 also
    // the two for the midpoint. RunPlain checks the line space against these same counts.
    MShort* buf[6];
    for (int i = 0; i < 6; ++i)
        buf[i] = lineSpace + i * len;
    MShort *pm = buf[0], *pd = buf[1], *nm = buf[2], *nd = buf[3], *mm = buf[4], *md = buf[5];
    const auto make = [&](M row, MShort* outMean, MShort* outDev) {
        if (type == 2) {
            KDL_UpSample_4X4(grid + row * ww, ww, outMean);
            KDL_UpSample_4X4(dev + row * ww, ww, outDev);
        } else {
            KDL_UpSample_8X8(grid + row * ww, ww, outMean);
            KDL_UpSample_8X8(dev + row * ww, ww, outDev);
        }
    };
    // The first pair is updated before any height test, so types 2 and 3 need at least two rows.
    make(0, pm, pd);
    update(context, 0, Lines{pm, pd}, nullptr);
    M last = 0;
    const M band = type == 2 ? 4 : 8;
    // A band runs only if it fits completely. For type 3 and height 20, off = 8 is the single
    // band, and rows 10 to 18 are left to the tail loop.
    for (M off = band; off < height - (band - 1); off += band) {
        make(off / band, nm, nd);
        const Lines p{pm, pd}, n{nm, nd};
        if (type == 2) {
            update(context, off - 2, p, &n);
        } else {
            KDL_UpSample_Interp_New_8X8(pm, nm, mm, len);
            KDL_UpSample_Interp_New_8X8(pd, nd, md, len);
            const Lines mid{mm, md};
            // The kernel averages the midpoint with the line above here, and with the line below
            // at off - 2, which gives weights of 1/4 and 3/4 for the next line.
            update(context, off - 6, mid, &p);
            update(context, off - 4, mid, nullptr);
            update(context, off - 2, mid, &n);
        }
        update(context, off, n, nullptr);
        // Mean and deviation buffers must be swapped together; otherwise the next band would pair
        // a mean line with the deviation of another grid row.
        std::swap(pm, nm);
        std::swap(pd, nd);
        last = off;
    }
    // No further grid line is made below the last full band, so its line, now in pm and pd, is
    // repeated down to the bottom.
    for (M r = last + 2; r + 1 < height; r += 2)
        update(context, r, Lines{pm, pd}, nullptr);
    return MOK;
}

// Carries the picture and the pass through the untyped context pointer. It lives on the stack of
// RunPacked, which outlasts all the update calls.
struct PackedContext {
    PlainPass pass;
    MByte* pixels;
    M width, pitch;
    bool yuy2;
};

// The context must be a PackedContext, as the cast is unchecked. UYVY goes straight to PackedRows,
// while YUY2 goes through the interface kernels, which rebuild the pass from its single values
// with the shifting chroma form.
void UpdatePackedRows(void* c, M row, Lines a, const Lines* b)
{
    auto& ctx = *static_cast<PackedContext*>(c);
    MByte* r0 = ctx.pixels + intptr_t(row) * ctx.pitch;
    const PlainPass& p = ctx.pass;
    if (!ctx.yuy2)
        PackedRows(p, kUyvy, r0, ctx.width, ctx.pitch, a, b);
    else if (b == nullptr)
        kdlUPDATE_PIXEL_TWO_LINES_YUY2(r0, ctx.width, ctx.pitch, p.reference, p.saturation, p.low,
            a.mean, a.dev, p.gain, p.curve, p.contrast);
    else
        kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL(r0, ctx.width, ctx.pitch, p.reference, p.saturation,
            p.low, a.mean, a.dev, b->mean, b->dev, p.gain, p.curve, p.contrast);
}

struct PlanarContext {
    PlainPass pass;
    MByte *y, *u, *v;
    M yPitch, uPitch, vPitch, width;
    bool fullHeightChroma; // 4:2:2: one chroma row per luma row
};

// The context must be a PlanarContext. A 4:2:2 pair updates two chroma rows in place here, and a
// 4:2:0 pair goes to the interface kernels, which take no chroma pitch because they touch one
// chroma row.
void UpdatePlanarRows(void* c, M row, Lines a, const Lines* b)
{
    auto& ctx = *static_cast<PlanarContext*>(c);
    const PlainPass& p = ctx.pass;
    MByte* y0 = ctx.y + intptr_t(row) * ctx.yPitch;
    // Row numbers are even, so for 4:2:0 the halving is exact and each chroma row is visited once.
    const M chromaRow = ctx.fullHeightChroma ? row : row / 2;
    MByte* u = ctx.u + intptr_t(chromaRow) * ctx.uPitch;
    MByte* v = ctx.v + intptr_t(chromaRow) * ctx.vPitch;
    if (ctx.fullHeightChroma)
        PlanarRows(p, y0, ctx.width, ctx.yPitch, u, ctx.uPitch, v, ctx.vPitch, 2, a, b);
    else if (b == nullptr)
        kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR(y0, ctx.width, ctx.yPitch, u, v, p.reference,
            p.saturation, p.low, a.mean, a.dev, p.gain, p.curve, p.contrast);
    else
        kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL(y0, ctx.width, ctx.yPitch, u, v, p.reference,
            p.saturation, p.low, a.mean, a.dev, b->mean, b->dev, p.gain, p.curve, p.contrast);
}

// Work of the packed and 4:2:2 members: G, D, then E units for the levels and F for the lines.
M PackedWorkUnits(M width, const KdlGridSize& g, M type, M* lines)
{
    // The levels get half a grid, but at least 1024 units. The lines are four of 2 * ceil(width /
    // 4) units for type 2 and six of 4 * ceil(width / 8) for type 3: width 640 with type 2 needs 8
    // * 160 = 1280.
    const M e = g.n >= 2048 ? g.n / 2 : 1024;
    *lines = type == 3 ? 24 * ((width + 7) / 8) : (type == 2 ? 8 * ((width + 3) / 4) : 0);
    return 2 * g.n + e + *lines;
}

// The member's pass: the mean and deviation pyramid (`pyramid` builds it from the work buffer's
// grids and scratch), the deviation smoothed by its own pyramid filter, then the row bands.
template <typename Pyramid>
MRESULT RunPlain(MHandle arena, M width, M height, KDL_SceneInfo* scene, MByte* work, M workBytes,
    M type, bool packedLayout, Pyramid pyramid, void* context, PlainUpdate update)
{
    // This test comes first, so an unknown type returns success even if the tables or the work
    // buffer are absent.
    if (type < 1 || type > 3)
        return MOK;
    // Both tables are read for every block, so they are required before any work starts. The scene
    // itself must not be null, since the callers have already read it.
    if (scene->contrastTable == nullptr || scene->curve == nullptr)
        return MERR_INVALID_PARAM;
    const KdlGridSize g = kdlGridSize(width, height, type);
    M lineUnits = 0;
    const M units
        = packedLayout ? PackedWorkUnits(width, g, type, &lineUnits) : 2 * g.n + g.scratch;
    // Units are MShort values of two bytes, hence the factor 2.
    if (work == nullptr || workBytes < 2 * units)
        return MERR_NO_MEMORY;
    auto* base = reinterpret_cast<MShort*>(work);
    MShort* grid = base;
    MShort* dev = base + g.n;
    MShort* scratch = base + 2 * g.n;
    // In the packed layout this includes the line space at the end. The pyramids may overwrite it,
    // because the lines are not written until both filters are done.
    const M scratchUnits = units - 2 * g.n;
    MRESULT r = pyramid(grid, dev, g, scratch, scratchUnits);
    // The deviation is smoothed in place, with source and destination being the same grid. A
    // failure here or in the pyramid returns before any pixel has changed.
    if (r == MOK)
        r = kdlPyramidFilter(
            arena, dev, g.hh, g.ww, dev, g.hh, g.ww, 90, 85, scratch, scratchUnits);
    if (r != MOK)
        return r;
    // The packed layout has its lines reserved at the very end of the work, while the other one
    // reuses the scratch from its start, now that the pyramids no longer need it.
    MShort* lineSpace = packedLayout ? base + units - lineUnits : scratch;
    // Last check before the picture is modified: four lines of 2 * ww for type 2, or six of 4 * ww
    // for type 3, must end inside the work buffer. Type 1 uses no lines.
    if (type > 1 && lineSpace + (type == 2 ? 4 * 2 * g.ww : 6 * 4 * g.ww) > base + units)
        return MERR_NO_MEMORY;
    return RunPlainBands(height, g.hh, g.ww, type, grid, dev, lineSpace, context, update);
}

const MShort* LogTableOf(const KDL_SceneInfo* scene)
{
    return scene->tables != nullptr ? scene->tables : kdl_log_table;
}

MRESULT RunPacked(MHandle arena, MByte* pixels, M height, M width, M pitch, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, M workBytes, M type, bool yuy2)
{
    // The pass is built before RunPlain tests its arguments, so the scene must be valid even for a
    // type that does nothing. The last flag gives YUY2 the shifting chroma form and UYVY the
    // division.
    PackedContext ctx{PassOf(kdlReferenceLevel(scene), scene->saturation, scene->low, gain,
                          scene->curve, scene->contrastTable, yuy2),
        pixels, width, pitch, yuy2};
    return RunPlain(
        arena, width, height, scene, work, workBytes, type, true,
        [&](MShort* grid, MShort* dev, const KdlGridSize& g, MShort* scratch, M scratchUnits) {
            // The pyramid samples the luma of the untouched picture; RunPlain calls it once, ahead
            // of the row bands that rewrite the same pixels.
            return kdlPyramidFilter_YUVChunky(pixels, height, width, pitch, grid, dev, g.hh, g.ww,
                LogTableOf(scene), yuy2 ? KDL_FORMAT_YUY2 : KDL_FORMAT_UYVY, scratch, scratchUnits,
                scene->sharpness, type);
        },
        &ctx, UpdatePackedRows);
}

MRESULT RunPlanar(MHandle arena, MByte* y, M yPitch, MByte* u, M uPitch, MByte* v, M vPitch,
    M height, M width, KDL_SceneInfo* scene, const MShort* gain, MByte* work, M workBytes, M type,
    bool full)
{
    PlanarContext ctx{PassOf(kdlReferenceLevel(scene), scene->saturation, scene->low, gain,
                          scene->curve, scene->contrastTable, false),
        y, u, v, yPitch, uPitch, vPitch, width, full};
    // The flag for full-height chroma also selects the packed work layout, so 4:2:2 and 4:2:0
    // pictures of the same size can need different amounts of work memory.
    return RunPlain(
        arena, width, height, scene, work, workBytes, type, full,
        [&](MShort* grid, MShort* dev, const KdlGridSize& g, MShort* scratch, M scratchUnits) {
            return kdlPyramidFilter_YUVPlanar(y, height, width, yPitch, grid, dev, g.hh, g.ww,
                LogTableOf(scene), scratch, scratchUnits, scene->sharpness, type);
        },
        &ctx, UpdatePlanarRows);
}

} // namespace

// On entry level0 holds the level to be smoothed and grid the samples; on return grid holds the
// weighted mean and level0 the deviation of the samples from it. The row buffers must hold 3 *
// (columns + 2) values.
void kdlPyramidBlendMeanDev(MShort* level0, MLong rows, MLong columns, MShort* grid, MLong gridRows,
    MLong gridColumns, MLong levelWeight, MLong gridWeight, MShort* rowBuffers)
{
    if (rows <= 0 || columns <= 0)
        return;
    // Level 0 is overwritten row by row: the two original rows the next row's smoothing reads
    // are kept in the second and third buffers.
    MShort* smoothed = rowBuffers;
    MShort* saved = rowBuffers + (columns + 2);
    for (MLong y = 0; y < rows; ++y) {
        MShort* row = level0 + y * columns;
        // The row above has already been replaced by deviations, so its saved original is read,
        // from the slot chosen by the row's parity. The first and last rows stand in for their
        // missing neighbours.
        const MShort* above = y > 0 ? saved + ((y - 1) & 1) * (columns + 2) : row;
        const MShort* below = level0 + std::min(y + 1, rows - 1) * columns;
        kdlSmoothDoubleBlend_icols(above, row, below, smoothed, columns);
        // The original must be saved after smoothing but before the loop below overwrites it. It
        // replaces row y - 2, which is no longer needed.
        std::copy_n(row, columns, saved + (y & 1) * (columns + 2));
        if (y >= gridRows)
            continue;
        for (MLong x = 0; x < std::min(columns, gridColumns); ++x) {
            MShort& p = grid[y * gridColumns + x];
            // With weights 102 and 922, a smoothed value of 800 and a sample of 900 give 911400 >>
            // 10 = 890, so the residual is 10. The deviation has to be taken before p is replaced
            // by the mean.
            const int mean = (smoothed[x] * levelWeight + p * gridWeight) >> 10;
            row[x] = Deviation(p - mean);
            p = MShort(mean);
        }
    }
}

MRESULT kdlPyramidFilter_YUVChunky(const MByte* pixels, MLong height, MLong width, MLong pitch,
    MShort* grid, MShort* dev, MLong hh, MLong ww, const MShort* logTable, MLong format,
    MShort* scratch, MLong scratchUnits, MLong sharpness, MLong type)
{
    if (type < 1 || type > 3)
        return MOK;
    // The samples go into grid and the first pyramid level into dev, the arrangement that
    // MeanDevPyramid expects. The 0 and 1 equal the first luma offsets in kYuy2 and kUyvy.
    kdlSampleLevel0Packed(pixels, height, width, pitch, format == KDL_FORMAT_YUY2 ? 0 : 1, grid,
        dev, hh, ww, logTable, type);
    return MeanDevPyramid(grid, dev, hh, ww, scratch, scratchUnits, sharpness);
}

MRESULT kdlPyramidFilter_YUVPlanar(const MByte* y, MLong height, MLong width, MLong pitch,
    MShort* grid, MShort* dev, MLong hh, MLong ww, const MShort* logTable, MShort* scratch,
    MLong scratchUnits, MLong sharpness, MLong type)
{
    if (type < 1 || type > 3)
        return MOK;
    // Only the luma plane is read; the chroma planes play no part in mean or deviation.
    kdlSampleLevel0Planar(y, height, width, pitch, grid, dev, hh, ww, logTable, type);
    return MeanDevPyramid(grid, dev, hh, ww, scratch, scratchUnits, sharpness);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUY2(MByte* row, MLong width, MLong pitch, MLong a, MLong saturation,
    MLong low, const MShort* mean, const MShort* dev, const MShort* gain, const MLong* curve,
    const MByte* contrast)
{
    // The true selects the shifting chroma form, which sets the YUY2 kernels apart from the other
    // formats.
    PackedRows(PassOf(a, saturation, low, gain, curve, contrast, true), kYuy2, row, width, pitch,
        Lines{mean, dev}, nullptr);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* mean1, const MShort* dev1, const MShort* mean2,
    const MShort* dev2, const MShort* gain, const MLong* curve, const MByte* contrast)
{
    const Lines second{mean2, dev2};
    PackedRows(PassOf(a, saturation, low, gain, curve, contrast, true), kYuy2, row, width, pitch,
        Lines{mean1, dev1}, &second);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR(MByte* y, MLong width, MLong yPitch, MByte* u,
    MByte* v, MLong a, MLong saturation, MLong low, const MShort* mean, const MShort* dev,
    const MShort* gain, const MLong* curve, const MByte* contrast)
{
    // One chroma row is updated, so both chroma pitches can be 0. The false keeps the division for
    // chroma.
    PlanarRows(PassOf(a, saturation, low, gain, curve, contrast, false), y, width, yPitch, u, 0, v,
        0, 1, Lines{mean, dev}, nullptr);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL(MByte* y, MLong width, MLong yPitch, MByte* u,
    MByte* v, MLong a, MLong saturation, MLong low, const MShort* mean1, const MShort* dev1,
    const MShort* mean2, const MShort* dev2, const MShort* gain, const MLong* curve,
    const MByte* contrast)
{
    // Lives until the call below has finished, and its address tells PlanarRows to average the two
    // line pairs.
    const Lines second{mean2, dev2};
    PlanarRows(PassOf(a, saturation, low, gain, curve, contrast, false), y, width, yPitch, u, 0, v,
        0, 1, Lines{mean1, dev1}, &second);
}

void KDL_UpSample_4X4(const MShort* row, MLong n, MShort* out)
{
    kdlMeanVarUpSample_4X4(row, n, out);
}

void KDL_UpSample_8X8(const MShort* row, MLong n, MShort* out)
{
    kdlMeanVarUpSample_8X8(row, n, out);
}

// Takes the output before the count, unlike kdlMeanVarUpSample_Interp_8X8, and adds in int, so the
// sum cannot wrap before it is halved.
void KDL_UpSample_Interp_New_8X8(const MShort* a, const MShort* b, MShort* out, MLong n)
{
    for (MLong i = 0; i < n; ++i)
        out[i] = MShort((int(a[i]) + int(b[i])) >> 1);
}

MRESULT kdlPyramidFilter(MHandle arena, const MShort* source, MLong rows, MLong columns,
    MShort* destination, MLong destinationRows, MLong destinationColumns, MLong start, MLong decay,
    MShort* scratch, MLong scratchUnits)
{
    // The filter does not resample, so both grids must have the same nonzero size.
    if (rows != destinationRows || columns != destinationColumns || rows <= 0 || columns <= 0)
        return MERR_INVALID_PARAM;
    // The filter works inside the destination. Equal pointers skip the copy, which is how the
    // deviation is smoothed in place; with separate buffers the source keeps its values.
    if (source != destination)
        std::memmove(destination, source, size_t(rows) * columns * 2);
    auto* rowBuffer = static_cast<MShort*>(MMemAlloc(arena, 2 * (columns + 2)));
    if (rowBuffer == nullptr)
        return MERR_NO_MEMORY;
    KdlLevel levels[kKdlMaxLevels];
    levels[0] = {destination, columns, rows};
    // Only the start percentage is converted to 1024ths; the decay is handed on as given. The
    // final weight is not needed here, hence the null pointer.
    const MRESULT r = kdlPyramidUpPass(levels, scratch, scratch + scratchUnits, nullptr,
        PlainWeight(start), decay, rowBuffer, columns + 2, nullptr);
    // The row buffer is released before the result is looked at, so a failed pass does not leak
    // it.
    MMemFree(arena, rowBuffer);
    return r;
}

MRESULT kdlRetinexEnhance_UYVY(MHandle arena, MByte* pixels, MLong height, MLong width, MLong pitch,
    KDL_SceneInfo* scene, const MShort* gain, MByte* work, MLong workBytes, MLong type)
{
    return RunPacked(
        arena, pixels, height, width, pitch, scene, gain, work, workBytes, type, false);
}

MRESULT kdlRetinexEnhance_YUY2(MHandle arena, MByte* pixels, MLong height, MLong width, MLong pitch,
    KDL_SceneInfo* scene, const MShort* gain, MByte* work, MLong workBytes, MLong type)
{
    return RunPacked(arena, pixels, height, width, pitch, scene, gain, work, workBytes, type, true);
}

MRESULT kdlRetinexEnhance_YUV420Planar(MHandle arena, MByte* y, MLong yPitch, MByte* u,
    MLong uPitch, MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, MLong workBytes, MLong type)
{
    return RunPlanar(arena, y, yPitch, u, uPitch, v, vPitch, height, width, scene, gain, work,
        workBytes, type, false);
}

MRESULT kdlRetinexEnhance_YUV422Planar(MHandle arena, MByte* y, MLong yPitch, MByte* u,
    MLong uPitch, MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, MLong workBytes, MLong type)
{
    return RunPlanar(arena, y, yPitch, u, uPitch, v, vPitch, height, width, scene, gain, work,
        workBytes, type, true);
}

MRESULT kdlRetinexEnhance_BGR24(MHandle arena, const MByte* source, MLong height, MLong width,
    MLong pitch, MByte* destination, KDL_SceneInfo* scene, MLong logMean, const MShort* gain)
{
    // Source and destination share one pitch. They may be the same picture, because the sampling
    // is finished before any output is written and each pixel's gain is found before its bytes
    // change.
    if (source == nullptr || destination == nullptr || scene == nullptr || gain == nullptr
        || width <= 0 || height <= 0)
        return MERR_INVALID_PARAM;
    const int64_t n = int64_t(width) * height;
    const int64_t r = n >= 2048 ? n / 2 : 1024;
    // The total is computed in 64 bits and rejected if the byte count would not fit a signed
    // 32-bit value. A picture of 4000 x 3000 needs (6000000 + 24000000) * 2 = 60000000 bytes.
    if ((r + 2 * n) * 2 > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    auto* memory = static_cast<MShort*>(MMemAlloc(arena, MLong((r + 2 * n) * 2)));
    if (memory == nullptr)
        return MERR_NO_MEMORY;
    MShort* scratch = memory;
    MShort* mean = memory + r;
    MShort* dev = mean + n;
    for (MLong y = 0; y < height; ++y)
        for (MLong x = 0; x < width; ++x) {
            const MByte* p = source + intptr_t(y) * pitch + 3 * x;
            // The weights 83, 32 and 13 for green, red and blue add up to 128, so the shift by 7
            // normalises them and white stays at 255.
            dev[y * width + x] = kdl_log_table[Clamp255((83 * p[1] + 32 * p[2] + 13 * p[0]) >> 7)];
        }
    // The log-luma image (kept in the deviation grid) smoothed into the mean.
    MRESULT result = kdlPyramidFilter(
        arena, dev, height, width, mean, height, width, 90, 75, scratch, MLong(r));
    if (result == MOK) {
        for (int64_t i = 0; i < n; ++i) {
            // The filter has left dev untouched because mean was a separate destination, so it
            // still holds the log-luma. Each entry is then replaced by its deviation.
            const int d = dev[i] - mean[i];
            const int64_t d2 = int64_t(d) * d;
            // Indices up to 3071 come from the table. Larger residuals are computed on the same
            // curve: d = 3000 gives 32 * sqrt(8789 + 64), about 3010. The cap at 32767 limits the
            // result to about 5798, which fits MShort.
            dev[i] = (d2 >> 10) < 6144
                ? KdlSqrtTable[d2 >> 11]
                : MShort(int(32 * std::sqrt(double(std::min<int64_t>(d2 >> 10, 32767) + 64))));
        }
        result = kdlPyramidFilter(
            arena, dev, height, width, dev, height, width, 90, 75, scratch, MLong(r));
    }
    if (result == MOK) {
        // Same midpoint formula as kdlReferenceLevel, but with the fixed table entry 97 and the
        // log mean passed by the caller.
        const int ref = logMean + ((kdl_log_table[97] + 1024 - logMean) >> 1);
        for (MLong y = 0; y < height; ++y)
            for (MLong x = 0; x < width; ++x) {
                const MByte* s = source + intptr_t(y) * pitch + 3 * x;
                MByte* o = destination + intptr_t(y) * pitch + 3 * x;
                const int i = int(y * width + x);
                // The pixel's own level is taken from its green byte alone, while mean and
                // deviation were built from the weighted luma.
                const int lt = kdl_log_table[s[1]];
                const int div = KdlDivTable[std::clamp(dev[i] >> 1, 0, 3071)];
                const int index
                    = std::clamp(((((div * (lt - mean[i])) >> 10) - lt + ref) >> 1), -1024, 1023);
                const int g = gain[index];
                // One gain in 256ths scales all three channels, which keeps the hue apart from
                // truncation and the clamp at 255: 100 with g = 384 becomes 150.
                for (int c = 0; c < 3; ++c)
                    o[c] = MByte(Clamp255((s[c] * g) >> 8));
            }
    }
    // Reached on success and after a failed filter alike, so the single block holding scratch,
    // mean and deviation is released on both paths.
    MMemFree(arena, memory);
    return result;
}
