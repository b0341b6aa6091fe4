// Plain retinex family of the dynamic lighting engine: beside the smoothed illumination it
// estimates a local deviation of the log-luminance, makes the gain depend on the pixel's own
// luma and its local contrast, and passes its outputs through the scene's contrast table. No
// path of the API calls it; it serves UYVY, YUY2, 4:2:0 and 4:2:2 planar, and BGR24 pictures.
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
    return table[std::clamp(v, -1024, 1535) + 1024];
}

// Deviation of a sample from its smoothed value, about sqrt(r^2 + 65536), at least 256.
inline MShort Deviation(int r)
{
    const int64_t r2 = int64_t(r) * r;
    return (r2 >> 10) > 6142 ? MShort(2520) : KdlSqrtTable[r2 >> 11];
}

// The plain up pass at level 0: smoothed level 0 blended with the samples into the mean grid,
// and the deviation of each sample from that mean. Level 0 lives in the deviation grid, which
// is written row by row: `saved` keeps the two original rows the next row's smoothing reads.
void BlendMeanDev(
    MShort* level0, M rows, M columns, MShort* grid, M m, MShort* rowBuffer, MShort* saved)
{
    for (M y = 0; y < rows; ++y) {
        MShort* row = level0 + y * columns;
        const MShort* above = y > 0 ? saved + ((y - 1) & 1) * columns : row;
        const MShort* below = level0 + std::min(y + 1, rows - 1) * columns;
        kdlSmoothDoubleBlend_icols(above, row, below, rowBuffer, columns);
        std::copy_n(row, columns, saved + (y & 1) * columns);
        for (M x = 0; x < columns; ++x) {
            const int p = grid[y * columns + x];
            const int mean = (rowBuffer[x] * (1024 - m) + p * m) >> 10;
            grid[y * columns + x] = MShort(mean);
            row[x] = Deviation(p - mean);
        }
    }
}

struct PlainWork {
    MShort* grid;
    MShort* dev;
    MShort* scratch;
    MShort* scratchEnd;
    MShort* rowBuffer; // from the arena, columns + 2
    MShort* saved;     // from the arena, two rows
};

// Mean and deviation grids of a picture whose level 0 and samples `sample` fills.
template <typename Sample>
MRESULT MeanDevPyramid(MHandle arena, const PlainWork& w, M hh, M ww, M sharpness, Sample sample)
{
    // Level 0 lives in the deviation grid while the pyramid is built.
    sample(w.grid, w.dev);
    KdlLevel levels[kKdlMaxLevels];
    levels[0] = {w.dev, ww, hh};
    M m0 = 922;
    MRESULT r = kdlPyramidUpPass(
        levels, w.scratch, w.scratchEnd, nullptr, 922, sharpness, w.rowBuffer, ww + 2, &m0);
    if (r != MOK)
        return r;
    BlendMeanDev(w.dev, hh, ww, w.grid, m0, w.rowBuffer, w.saved);
    (void)arena;
    return MOK;
}

M PlainWeight(M percent) { return (percent * 1024 + 50) / 100; }

// Two lines per band: the mean and the deviation, upsampled alike.
struct Lines {
    const MShort* mean;
    const MShort* dev;
};

using PlainUpdate = void (*)(void* context, M row, Lines a, const Lines* b);

MRESULT RunPlainBands(M height, M hh, M ww, M type, const MShort* grid, const MShort* dev,
    MShort* lineSpace, void* context, PlainUpdate update)
{
    if (type == 1) {
        for (M j = 0; 2 * j + 1 < height && j < hh; ++j)
            update(context, 2 * j, Lines{grid + j * ww, dev + j * ww}, nullptr);
        return MOK;
    }
    const M len = type == 2 ? 2 * ww : 4 * ww;
    MShort* buf[6];
    for (int i = 0; i < 6; ++i)
        buf[i] = lineSpace + i * len;
    MShort *pm = buf[0], *pd = buf[1], *nm = buf[2], *nd = buf[3], *mm = buf[4], *md = buf[5];
    const auto make = [&](M row, MShort* outMean, MShort* outDev) {
        if (type == 2) {
            kdlMeanVarUpSample_4X4(grid + row * ww, ww, outMean);
            kdlMeanVarUpSample_4X4(dev + row * ww, ww, outDev);
        } else {
            kdlMeanVarUpSample_8X8(grid + row * ww, ww, outMean);
            kdlMeanVarUpSample_8X8(dev + row * ww, ww, outDev);
        }
    };
    make(0, pm, pd);
    update(context, 0, Lines{pm, pd}, nullptr);
    M last = 0;
    const M band = type == 2 ? 4 : 8;
    for (M off = band; off < height - (band - 1); off += band) {
        make(off / band, nm, nd);
        const Lines p{pm, pd}, n{nm, nd};
        if (type == 2) {
            update(context, off - 2, p, &n);
        } else {
            for (M i = 0; i < len; ++i) {
                mm[i] = MShort((pm[i] + nm[i]) >> 1);
                md[i] = MShort((pd[i] + nd[i]) >> 1);
            }
            const Lines mid{mm, md};
            update(context, off - 6, mid, &p);
            update(context, off - 4, mid, nullptr);
            update(context, off - 2, mid, &n);
        }
        update(context, off, n, nullptr);
        std::swap(pm, nm);
        std::swap(pd, nd);
        last = off;
    }
    for (M r = last + 2; r + 1 < height; r += 2)
        update(context, r, Lines{pm, pd}, nullptr);
    return MOK;
}

// What the per-block kernels of one call share.
struct PlainPass {
    int reference, saturation, low;
    const MShort* gain;
    const MLong* curve;
    const MByte* contrast;
    bool shiftChroma; // the YUY2 kernel's arithmetic shift in place of the division
};

struct BlockGains {
    int yg, cg;
};

inline BlockGains PlainGains(const PlainPass& p, int mean, int dev, int y0)
{
    const int lt = kdl_log_table[y0];
    const int div = KdlDivTable[std::clamp(dev >> 1, 0, 3071)];
    int index = ((p.reference - lt) + ((div * (lt - mean)) >> 10)) >> 1;
    index = std::clamp(index, -1024, 1023); // strong local contrast leaves the table's range
    const int g = p.gain[index];
    BlockGains out;
    out.yg = (g * p.curve[y0]) >> 14;
    out.cg = y0 >= 8 ? (p.saturation * g) >> 5 : (y0 * (g - 256) + 2048) >> 3;
    return out;
}

inline MByte PlainLuma(const PlainPass& p, int y, int yg)
{
    return Contrast(p.contrast, p.low + (((y - p.low) * yg) >> 8));
}

inline MByte PlainChroma(const PlainPass& p, int c, int cg)
{
    const int v = p.shiftChroma ? (cg * (c - 128) + 128) >> 8 : ((c - 128) * cg + 128) / 256;
    return Contrast(p.contrast, 128 + v);
}

inline int LineValue(const MShort* a, const MShort* b, M k)
{
    return b == nullptr ? a[k] : (int(a[k]) + int(b[k])) >> 1;
}

struct PackedContext {
    PlainPass pass;
    MByte* pixels;
    M width, pitch;
    int y0, y1, u, v; // byte offsets in a pixel pair
};

void UpdatePackedRows(void* c, M row, Lines a, const Lines* b)
{
    auto& ctx = *static_cast<PackedContext*>(c);
    MByte* r0 = ctx.pixels + intptr_t(row) * ctx.pitch;
    for (M k = 0; k < ctx.width / 2; ++k) {
        const int mean = LineValue(a.mean, b != nullptr ? b->mean : nullptr, k);
        const int dev = LineValue(a.dev, b != nullptr ? b->dev : nullptr, k);
        const BlockGains g = PlainGains(ctx.pass, mean, dev, r0[4 * k + ctx.y0]);
        for (MByte* p : {r0 + 4 * k, r0 + ctx.pitch + 4 * k}) {
            p[ctx.y0] = PlainLuma(ctx.pass, p[ctx.y0], g.yg);
            p[ctx.y1] = PlainLuma(ctx.pass, p[ctx.y1], g.yg);
            p[ctx.u] = PlainChroma(ctx.pass, p[ctx.u], g.cg);
            p[ctx.v] = PlainChroma(ctx.pass, p[ctx.v], g.cg);
        }
    }
}

struct PlanarContext {
    PlainPass pass;
    MByte *y, *u, *v;
    M yPitch, uPitch, vPitch, width;
    bool fullHeightChroma; // 4:2:2: one chroma row per luma row
};

void UpdatePlanarRows(void* c, M row, Lines a, const Lines* b)
{
    auto& ctx = *static_cast<PlanarContext*>(c);
    MByte* y0 = ctx.y + intptr_t(row) * ctx.yPitch;
    for (M k = 0; k < ctx.width / 2; ++k) {
        const int mean = LineValue(a.mean, b != nullptr ? b->mean : nullptr, k);
        const int dev = LineValue(a.dev, b != nullptr ? b->dev : nullptr, k);
        const BlockGains g = PlainGains(ctx.pass, mean, dev, y0[2 * k]);
        for (MByte* p : {y0 + 2 * k, y0 + ctx.yPitch + 2 * k}) {
            p[0] = PlainLuma(ctx.pass, p[0], g.yg);
            p[1] = PlainLuma(ctx.pass, p[1], g.yg);
        }
        const int chromaRows = ctx.fullHeightChroma ? 2 : 1;
        const M first = ctx.fullHeightChroma ? row : row / 2;
        for (int r = 0; r < chromaRows; ++r) {
            MByte& u = ctx.u[intptr_t(first + r) * ctx.uPitch + k];
            MByte& v = ctx.v[intptr_t(first + r) * ctx.vPitch + k];
            u = PlainChroma(ctx.pass, u, g.cg);
            v = PlainChroma(ctx.pass, v, g.cg);
        }
    }
}

PlainPass PassOf(const KDL_SceneInfo* scene, const MShort* gain, bool shiftChroma)
{
    return PlainPass{int(kdlReferenceLevel(scene)), scene->saturation, scene->low, gain,
        scene->curve, scene->contrastTable, shiftChroma};
}

// Work of the packed and 4:2:2 members: G, D, then E units for the levels and F for the lines.
M PackedWorkUnits(M width, const KdlGridSize& g, M type, M* lines)
{
    const M e = g.n >= 2048 ? g.n / 2 : 1024;
    *lines = type == 3 ? 24 * ((width + 7) / 8) : (type == 2 ? 8 * ((width + 3) / 4) : 0);
    return 2 * g.n + e + *lines;
}

template <typename Sample, typename Update>
MRESULT RunPlain(MHandle arena, M width, M height, KDL_SceneInfo* scene, MByte* work, M workBytes,
    M type, bool packedLayout, Sample sample, void* context, Update update)
{
    if (type < 1 || type > 3)
        return MOK;
    if (scene->contrastTable == nullptr || scene->curve == nullptr)
        return MERR_INVALID_PARAM;
    const KdlGridSize g = kdlGridSize(width, height, type);
    M lineUnits = 0;
    const M units
        = packedLayout ? PackedWorkUnits(width, g, type, &lineUnits) : 2 * g.n + g.scratch;
    if (work == nullptr || workBytes < 2 * units)
        return MERR_NO_MEMORY;
    auto* base = reinterpret_cast<MShort*>(work);
    auto* rowBuffer = static_cast<MShort*>(MMemAlloc(arena, 2 * (3 * g.ww + 2)));
    if (rowBuffer == nullptr)
        return MERR_NO_MEMORY;
    PlainWork w{base, base + g.n, base + 2 * g.n, base + units, rowBuffer, rowBuffer + g.ww + 2};
    MRESULT r = MeanDevPyramid(arena, w, g.hh, g.ww, scene->sharpness, sample);
    if (r == MOK) {
        KdlLevel levels[kKdlMaxLevels];
        levels[0] = {w.dev, g.ww, g.hh};
        r = kdlPyramidUpPass(levels, w.scratch, w.scratchEnd, nullptr, PlainWeight(90), 85,
            rowBuffer, g.ww + 2, nullptr);
    }
    if (r == MOK) {
        MShort* lineSpace = packedLayout ? w.scratchEnd - lineUnits : w.scratch;
        if (type > 1 && lineSpace + (type == 2 ? 4 * 2 * g.ww : 6 * 4 * g.ww) > w.scratchEnd)
            r = MERR_NO_MEMORY;
        else
            r = RunPlainBands(height, g.hh, g.ww, type, w.grid, w.dev, lineSpace, context, update);
    }
    MMemFree(arena, rowBuffer);
    return r;
}

MRESULT RunPacked(MHandle arena, MByte* pixels, M height, M width, M pitch, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, M workBytes, M type, bool yuy2)
{
    PackedContext ctx{PassOf(scene, gain, yuy2), pixels, width, pitch, yuy2 ? 0 : 1, yuy2 ? 2 : 3,
        yuy2 ? 1 : 0, yuy2 ? 3 : 2};
    const KdlGridSize g = kdlGridSize(width, height, type);
    const MShort* logTable = scene->tables != nullptr ? scene->tables : kdl_log_table;
    return RunPlain(
        arena, width, height, scene, work, workBytes, type, true,
        [&](MShort* grid, MShort* level0) {
            kdlSampleLevel0Packed(pixels, height, width, pitch, yuy2 ? 0 : 1, grid, level0, g.hh,
                g.ww, logTable, type);
        },
        &ctx, UpdatePackedRows);
}

MRESULT RunPlanar(MHandle arena, MByte* y, M yPitch, MByte* u, M uPitch, MByte* v, M vPitch,
    M height, M width, KDL_SceneInfo* scene, const MShort* gain, MByte* work, M workBytes, M type,
    bool full)
{
    PlanarContext ctx{PassOf(scene, gain, false), y, u, v, yPitch, uPitch, vPitch, width, full};
    const KdlGridSize g = kdlGridSize(width, height, type);
    const MShort* logTable = scene->tables != nullptr ? scene->tables : kdl_log_table;
    return RunPlain(
        arena, width, height, scene, work, workBytes, type, full,
        [&](MShort* grid, MShort* level0) {
            kdlSampleLevel0Planar(
                y, height, width, yPitch, grid, level0, g.hh, g.ww, logTable, type);
        },
        &ctx, UpdatePlanarRows);
}

} // namespace

void KDL_UpSample_4X4(const MShort* row, MLong n, MShort* out)
{
    kdlMeanVarUpSample_4X4(row, n, out);
}

void KDL_UpSample_8X8(const MShort* row, MLong n, MShort* out)
{
    kdlMeanVarUpSample_8X8(row, n, out);
}

void KDL_UpSample_Interp_New_8X8(const MShort* a, const MShort* b, MShort* out, MLong n)
{
    for (MLong i = 0; i < n; ++i)
        out[i] = MShort((int(a[i]) + int(b[i])) >> 1);
}

MRESULT kdlPyramidFilter(MHandle arena, const MShort* source, MLong rows, MLong columns,
    MShort* destination, MLong destinationRows, MLong destinationColumns, MLong start, MLong decay,
    MShort* scratch, MLong scratchUnits)
{
    if (rows != destinationRows || columns != destinationColumns || rows <= 0 || columns <= 0)
        return MERR_INVALID_PARAM;
    if (source != destination)
        std::memmove(destination, source, size_t(rows) * columns * 2);
    auto* rowBuffer = static_cast<MShort*>(MMemAlloc(arena, 2 * (columns + 2)));
    if (rowBuffer == nullptr)
        return MERR_NO_MEMORY;
    KdlLevel levels[kKdlMaxLevels];
    levels[0] = {destination, columns, rows};
    const MRESULT r = kdlPyramidUpPass(levels, scratch, scratch + scratchUnits, nullptr,
        PlainWeight(start), decay, rowBuffer, columns + 2, nullptr);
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
    if (source == nullptr || destination == nullptr || scene == nullptr || gain == nullptr
        || width <= 0 || height <= 0)
        return MERR_INVALID_PARAM;
    const int64_t n = int64_t(width) * height;
    const int64_t r = n >= 2048 ? n / 2 : 1024;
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
            dev[y * width + x] = kdl_log_table[Clamp255((83 * p[1] + 32 * p[2] + 13 * p[0]) >> 7)];
        }
    // The log-luma image (kept in the deviation grid) smoothed into the mean.
    MRESULT result = kdlPyramidFilter(
        arena, dev, height, width, mean, height, width, 90, 75, scratch, MLong(r));
    if (result == MOK) {
        for (int64_t i = 0; i < n; ++i) {
            const int d = dev[i] - mean[i];
            const int64_t d2 = int64_t(d) * d;
            dev[i] = (d2 >> 10) < 6144
                ? KdlSqrtTable[d2 >> 11]
                : MShort(int(32 * std::sqrt(double(std::min<int64_t>(d2 >> 10, 32767) + 64))));
        }
        result = kdlPyramidFilter(
            arena, dev, height, width, dev, height, width, 90, 75, scratch, MLong(r));
    }
    if (result == MOK) {
        const int ref = logMean + ((kdl_log_table[97] + 1024 - logMean) >> 1);
        for (MLong y = 0; y < height; ++y)
            for (MLong x = 0; x < width; ++x) {
                const MByte* s = source + intptr_t(y) * pitch + 3 * x;
                MByte* o = destination + intptr_t(y) * pitch + 3 * x;
                const int i = int(y * width + x);
                const int lt = kdl_log_table[s[1]];
                const int div = KdlDivTable[std::clamp(dev[i] >> 1, 0, 3071)];
                const int index
                    = std::clamp(((((div * (lt - mean[i])) >> 10) - lt + ref) >> 1), -1024, 1023);
                const int g = gain[index];
                for (int c = 0; c < 3; ++c)
                    o[c] = MByte(Clamp255((s[c] * g) >> 8));
            }
    }
    MMemFree(arena, memory);
    return result;
}
