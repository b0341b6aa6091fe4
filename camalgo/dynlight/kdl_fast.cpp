// Fast retinex enhancement: the illumination grid (log-luminance sampled on a grid decimated by
// 2, 4 or 8 and smoothed by a pyramid whose coarse levels blend into the finer ones), the row
// bands that interpolate it to one value per 2x2 block, and the per-block gains.
#include <algorithm>
#include <cstring>

#include "kdl_pyramid.h"

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Bytes of one pixel pair in the packed layouts: U Y0 V Y1 or Y0 U Y1 V.
struct PackedLayout {
    int y0, y1, u, v;
};
// Offsets count from the start of a 4-byte pixel pair, so one loop in UpdatePacked serves both
// byte orders.
constexpr PackedLayout kUyvy = {1, 3, 0, 2};
constexpr PackedLayout kYuy2 = {0, 2, 1, 3};

// The per-block gains from the illumination value L of the block and its first luma.
struct BlockGain {
    int yg, cg;
};

inline BlockGain GainsFor(const KdlPixelPass& pass, int line, int y0)
{
    int index = (pass.reference - line) >> 4;
    index = std::clamp(index, -1024, 1023);
    const int g = pass.gain[index];
    BlockGain out;
    out.yg = (g * pass.curve[y0]) >> 14;
    // Near black the chroma gain ramps from the neutral 256 towards g, so that noise in dark
    // colours is not amplified in full: with g = 512, y0 = 0 gives 256, y0 = 4 gives 384, and y0 =
    // 8 would give 512. From 8 up the saturation takes over, where 32 means the plain g.
    out.cg = y0 >= 8 ? (pass.saturation * g) >> 5 : (y0 * (g - 256) + 2048) >> 3;
    return out;
}

inline MByte ScaleLuma(int y, int low, int yg)
{
    // The gain is in 256ths and pivots on low, which stays fixed: low 16, y 56 and yg 384 give 16
    // + (40 * 384 >> 8) = 76.
    return MByte(Clamp255(low + (((y - low) * yg) >> 8)));
}

inline MByte ScaleChroma(int c, int cg)
{
    // The offset from the neutral 128 is scaled. Division truncates towards zero, so c = 100 with
    // cg = 512 gives -14208 / 256 = -55 and thus 73; an arithmetic shift would give 72.
    return MByte(Clamp255(128 + ((c - 128) * cg + 128) / 256));
}

// Each step handles a 2x2 block, two pixels on this row and two on the next, so the row below must
// exist. An odd last column stays unchanged. With b null the illumination comes from a alone,
// otherwise from the mean of both lines.
void UpdatePacked(const KdlPixelPass& pass, const PackedLayout& l, MByte* row, MLong width,
    MLong pitch, const MShort* a, const MShort* b)
{
    MByte* next = row + pitch;
    for (MLong k = 0; k < width / 2; ++k) {
        MByte* p = row + 4 * k;
        MByte* q = next + 4 * k;
        const int line = b == nullptr ? a[k] : (int(a[k]) + int(b[k])) >> 1;
        // The gains, and the chroma means below, must be taken before the inner loop, which
        // overwrites the very bytes they are read from.
        const BlockGain gg = GainsFor(pass, line, p[l.y0]);
        // Both rows receive the same chroma, built from the mean of their two samples, so the
        // vertical chroma detail within the pair is dropped.
        const int cu = (p[l.u] + q[l.u]) >> 1, cv = (p[l.v] + q[l.v]) >> 1;
        const MByte u = ScaleChroma(cu, gg.cg), v = ScaleChroma(cv, gg.cg);
        for (MByte* r : {p, q}) {
            r[l.y0] = ScaleLuma(r[l.y0], pass.low, gg.yg);
            r[l.y1] = ScaleLuma(r[l.y1], pass.low, gg.yg);
            r[l.u] = u;
            r[l.v] = v;
        }
    }
}

// Works like UpdatePacked, but a block owns a single sample in each chroma plane, so no chroma
// averaging is needed. The top-left luma alone sets the gains for all four pixels and must be read
// before it is rewritten.
void UpdatePlanar(const KdlPixelPass& ps, MByte* y, MLong width, MLong yPitch, MByte* u, MByte* v,
    const MShort* line1, const MShort* line2)
{
    for (MLong k = 0; k < width / 2; ++k) {
        const int line = line2 == nullptr ? line1[k] : (int(line1[k]) + int(line2[k])) >> 1;
        MByte* a = y + 2 * k;
        MByte* b = a + yPitch;
        const BlockGain gg = GainsFor(ps, line, a[0]);
        a[0] = ScaleLuma(a[0], ps.low, gg.yg);
        a[1] = ScaleLuma(a[1], ps.low, gg.yg);
        b[0] = ScaleLuma(b[0], ps.low, gg.yg);
        b[1] = ScaleLuma(b[1], ps.low, gg.yg);
        u[k] = ScaleChroma(u[k], gg.cg);
        v[k] = ScaleChroma(v[k], gg.cg);
    }
}

KdlPixelPass PassOf(MLong a, MLong saturation, MLong low, const MShort* gain, const MLong* curve)
{
    return {static_cast<int>(a), static_cast<int>(saturation), static_cast<int>(low), gain, curve};
}

} // namespace

void kdlUPDATE_PIXEL_TWO_LINES_UYVY_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line, const MShort* gain, const MLong* curve)
{
    // A null second line makes the kernel use the one line as it stands; the BL variants pass two
    // lines to be averaged.
    UpdatePacked(PassOf(a, saturation, low, gain, curve), kUyvy, row, width, pitch, line, nullptr);
}

void kdlUPDATE_PIXEL_TWO_LINES_UYVY_BL_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line1, const MShort* line2, const MShort* gain,
    const MLong* curve)
{
    UpdatePacked(PassOf(a, saturation, low, gain, curve), kUyvy, row, width, pitch, line1, line2);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUY2_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line, const MShort* gain, const MLong* curve)
{
    UpdatePacked(PassOf(a, saturation, low, gain, curve), kYuy2, row, width, pitch, line, nullptr);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line1, const MShort* line2, const MShort* gain,
    const MLong* curve)
{
    UpdatePacked(PassOf(a, saturation, low, gain, curve), kYuy2, row, width, pitch, line1, line2);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_FAST(MByte* y, MLong width, MLong yPitch, MByte* u,
    MByte* v, MLong a, MLong saturation, MLong low, const MShort* line, const MShort* gain,
    const MLong* curve)
{
    UpdatePlanar(PassOf(a, saturation, low, gain, curve), y, width, yPitch, u, v, line, nullptr);
}

void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL_FAST(MByte* y, MLong width, MLong yPitch, MByte* u,
    MByte* v, MLong a, MLong saturation, MLong low, const MShort* line1, const MShort* line2,
    const MShort* gain, const MLong* curve)
{
    UpdatePlanar(PassOf(a, saturation, low, gain, curve), y, width, yPitch, u, v, line1, line2);
}

// Doubles a grid row to one value per pixel pair: {100, 200} becomes {100, 150, 200, 200}. The
// output must hold 2 * n values and must not overlap the input.
void kdlMeanVarUpSample_4X4(const MShort* s, MLong n, MShort* out)
{
    if (n <= 0)
        return;
    out[0] = s[0];
    for (MLong k = 1; k < n; ++k) {
        out[2 * k - 1] = MShort((s[k - 1] + s[k]) >> 1);
        out[2 * k] = s[k];
    }
    // There is no right neighbour to blend with, so the last sample is repeated.
    out[2 * n - 1] = s[n - 1];
}

// Widens a grid row fourfold through repeated halving: {100, 200} becomes {100, 125, 150, 175,
// 200, 200, 200, 200}. The output must hold 4 * n values.
void kdlMeanVarUpSample_8X8(const MShort* s, MLong n, MShort* out)
{
    if (n <= 0)
        return;
    out[0] = s[0];
    for (MLong k = 1; k < n; ++k) {
        const int mid = (s[k - 1] + s[k]) >> 1;
        out[4 * k - 3] = MShort((s[k - 1] + mid) >> 1);
        out[4 * k - 2] = MShort(mid);
        out[4 * k - 1] = MShort((mid + s[k]) >> 1);
        out[4 * k] = s[k];
    }
    out[4 * n - 3] = out[4 * n - 2] = out[4 * n - 1] = s[n - 1];
}

// The sum is narrowed to MShort before it is halved, so each pair of values must add up to
// something that fits that type.
void kdlMeanVarUpSample_Interp_8X8(const MShort* a, const MShort* b, MLong n, MShort* out)
{
    for (MLong i = 0; i < n; ++i)
        out[i] = MShort(MShort(a[i] + b[i]) >> 1);
}

MLong kdlReferenceLevel(const KDL_SceneInfo* scene)
{
    // This is the midpoint between the scene's log mean and 1024 plus the table entry of the
    // target, which is rounded from hundredths: 9700 selects entry 97. With logMean 600 and an
    // entry of 800, the result is 600 + (1224 >> 1) = 1212.
    return scene->logMean
        + ((1024 - scene->logMean + kdl_log_table[std::clamp((scene->target + 50) / 100, 0, 255)])
            >> 1);
}

// Calls update once per row pair, top to bottom, with one line or with two that the kernel
// averages. Types 2 and 3 need a height of at least 2, since the first pair is updated without a
// test, and a scratch of two lines (type 2) or three (type 3).
MRESULT kdlRunBands(MLong height, MLong hh, MLong ww, MLong type, const MShort* grid,
    MShort* scratch, const KdlRowPairUpdate& update)
{
    if (type == 1) {
        // The grid already has one value per block here, so its rows are passed on directly. An
        // odd last row is left alone.
        for (MLong j = 0; 2 * j + 1 < height && j < hh; ++j)
            update(2 * j, grid + j * ww, nullptr);
        return MOK;
    }
    const MLong lineLen = type == 2 ? 2 * ww : 4 * ww;
    MShort* prev = scratch;
    MShort* next = scratch + lineLen;
    MShort* mid = next + lineLen;
    const auto makeLine = [&](MLong gridRow, MShort* out) {
        if (type == 2)
            kdlMeanVarUpSample_4X4(grid + gridRow * ww, ww, out);
        else
            kdlMeanVarUpSample_8X8(grid + gridRow * ww, ww, out);
    };
    makeLine(0, prev);
    update(0, prev, nullptr);
    MLong last = 0;
    if (type == 2) {
        // Grid rows lie 4 picture rows apart, and the pair between them blends both lines. For
        // height 16, off takes 4, 8 and 12, and the tail loop covers row 14.
        for (MLong off = 4; off < height - 3; off += 4) {
            makeLine(off / 4, next);
            update(off - 2, prev, next);
            update(off, next, nullptr);
            std::swap(prev, next);
            last = off;
        }
    } else {
        // Grid rows lie 8 picture rows apart. Averaging mid with prev or next inside the kernel
        // gives the quarter steps, so rows off - 6, off - 4 and off - 2 carry 1/4, 1/2 and 3/4 of
        // the next line.
        for (MLong off = 8; off < height - 7; off += 8) {
            makeLine(off / 8, next);
            kdlMeanVarUpSample_Interp_8X8(prev, next, lineLen, mid);
            update(off - 6, mid, prev);
            update(off - 4, mid, nullptr);
            update(off - 2, mid, next);
            update(off, next, nullptr);
            std::swap(prev, next);
            last = off;
        }
    }
    // After the swap prev holds the last line made, which is repeated for the row pairs below the
    // last full band.
    for (MLong r = last + 2; r + 1 < height; r += 2)
        update(r, prev, nullptr);
    return MOK;
}

MRESULT kdlRetinexEnhance_YUVChunky_Fast(MHandle, MByte* pixels, MLong height, MLong width,
    MLong pitch, MLong format, KDL_SceneInfo* scene, const MShort* gain, MByte* work,
    MLong workBytes, MLong type)
{
    // An unknown type counts as success and leaves the picture as it was.
    if (type < 1 || type > 3)
        return MOK;
    const KdlGridSize size = kdlGridSize(width, height, type);
    if (work == nullptr || workBytes < 2 * (size.scratch + 2 * size.n))
        return MERR_NO_MEMORY;
    // The scratch comes first and the grid after it. Once the pyramid is finished its scratch is
    // free, and kdlRunBands reuses it for the interpolated lines.
    auto* scratch = reinterpret_cast<MShort*>(work);
    MShort* grid = scratch + size.scratch;
    const MShort* logTable = scene->tables != nullptr ? scene->tables : kdl_log_table;
    // The grid must be complete before any pixel is updated, because it is sampled from the same
    // buffer that the bands rewrite in place.
    MRESULT result = kdlPyramidFilter_YUVChunky_Fast(pixels, height, width, pitch, grid, size.hh,
        size.ww, logTable, format, scratch, size.scratch, scene->sharpness, type);
    if (result != MOK)
        return result;
    const KdlPixelPass pass = {static_cast<int>(kdlReferenceLevel(scene)), scene->saturation,
        scene->low, gain, scene->curve};
    // Any format other than YUY2 is handled as UYVY.
    const bool yuy2 = format == KDL_FORMAT_YUY2;
    return kdlRunBands(height, size.hh, size.ww, type, grid, scratch,
        [&](MLong row, const MShort* a, const MShort* b) {
            MByte* at = pixels + static_cast<intptr_t>(row) * pitch;
            UpdatePacked(pass, yuy2 ? kYuy2 : kUyvy, at, width, pitch, a, b);
        });
}

MRESULT kdlRetinexEnhance_YUV420Planar_Fast(MHandle, MByte* y, MLong yPitch, MByte* u, MLong uPitch,
    MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene, const MShort* gain,
    MByte* work, MLong workBytes, MLong type)
{
    if (type < 1 || type > 3)
        return MOK;
    const KdlGridSize size = kdlGridSize(width, height, type);
    if (work == nullptr || workBytes < 2 * (size.scratch + 2 * size.n))
        return MERR_NO_MEMORY;
    auto* scratch = reinterpret_cast<MShort*>(work);
    MShort* grid = scratch + size.scratch;
    const MShort* logTable = scene->tables != nullptr ? scene->tables : kdl_log_table;
    // Type 1 has its own pyramid function, which takes no type argument; both variants fill the
    // same grid for kdlRunBands.
    MRESULT result = type == 1
        ? kdlPyramidFilter_YUVPlanar_Fast_2x2(y, height, width, yPitch, grid, size.hh, size.ww,
            logTable, scratch, size.scratch, scene->sharpness)
        : kdlPyramidFilter_YUVPlanar_Fast(y, height, width, yPitch, grid, size.hh, size.ww,
            logTable, scratch, size.scratch, scene->sharpness, type);
    if (result != MOK)
        return result;
    const KdlPixelPass pass = {static_cast<int>(kdlReferenceLevel(scene)), scene->saturation,
        scene->low, gain, scene->curve};
    return kdlRunBands(height, size.hh, size.ww, type, grid, scratch,
        [&](MLong row, const MShort* a, const MShort* b) {
            MByte* yr = y + static_cast<intptr_t>(row) * yPitch;
            // Luma rows arrive as even numbers, so row / 2 is exactly the one chroma row that the
            // pair shares.
            MByte* ur = u + static_cast<intptr_t>(row / 2) * uPitch;
            MByte* vr = v + static_cast<intptr_t>(row / 2) * vPitch;
            UpdatePlanar(pass, yr, width, yPitch, ur, vr, a, b);
        });
}
