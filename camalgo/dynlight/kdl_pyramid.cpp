// The illumination pyramid of the dynamic lighting engine: level 0 and the sample grid from the
// luma, 2x2 reduction to coarser levels, and the up pass that blends each smoothed coarse level
// into the finer one below it.
#include <algorithm>

#include "kdl_pyramid.h"

namespace {

// Fills the sample grid G and level 0 from luma read through `luma(row, column)`.
template <typename Luma>
void SampleLevel0(Luma luma, MLong height, MLong width, MShort* grid, MShort* level0, MLong hh,
    MLong ww, const MShort* logTable, MLong type)
{
    const MLong s = 1 << type, half = s / 2;
    // A picture smaller than one block still gets its first row and column sampled, with the
    // block's lower and right halves clamped into it.
    const MLong rowsDone = std::max<MLong>(1, height > s - 1 ? (height - (s - 1) + s - 1) / s : 0);
    const MLong colsDone = std::max<MLong>(1, width > s - 1 ? (width - (s - 1) + s - 1) / s : 0);
    for (MLong by = 0; by < std::min(rowsDone, hh); ++by) {
        const MLong y = by * s, y2 = std::min(y + half, height - 1);
        MShort* g = grid + by * ww;
        MShort* l = level0 + by * ww;
        for (MLong bx = 0; bx < std::min(colsDone, ww); ++bx) {
            const MLong x = bx * s, x2 = std::min(x + half, width - 1);
            g[bx] = logTable[luma(y, x)];
            l[bx] = logTable[(luma(y, x) + luma(y, x2) + luma(y2, x) + luma(y2, x2)) >> 2];
        }
        for (MLong bx = std::min(colsDone, ww); bx < ww; ++bx) {
            g[bx] = g[bx - 1];
            l[bx] = l[bx - 1];
        }
    }
    for (MLong by = std::min(rowsDone, hh); by < hh; ++by) {
        std::copy_n(grid + (by - 1) * ww, ww, grid + by * ww);
        std::copy_n(level0 + (by - 1) * ww, ww, level0 + by * ww);
    }
}

template <typename Luma>
MRESULT FastPyramid(Luma luma, MLong height, MLong width, MShort* grid, MLong hh, MLong ww,
    const MShort* logTable, MShort* scratch, MLong scratchUnits, MLong sharpness, MLong type)
{
    if (type < 1 || type > 3)
        return MOK;
    if (kdlLevelUnits(ww, hh) > scratchUnits)
        return MERR_NO_MEMORY;
    KdlLevel levels[kKdlMaxLevels];
    levels[0] = {scratch + 10, ww, hh};
    SampleLevel0(luma, height, width, grid, levels[0].data, hh, ww, logTable, type);
    // The work buffer holds N spare units after the grid.
    return kdlPyramidUpPass(levels, scratch + kdlLevelUnits(ww, hh), scratch + scratchUnits, grid,
        922, sharpness, grid + hh * ww, hh * ww, nullptr);
}

} // namespace

KdlGridSize kdlGridSize(MLong width, MLong height, MLong type)
{
    const MLong s = 1 << type;
    KdlGridSize g;
    g.hh = (height + s - 1) >> type;
    g.ww = (width + s - 1) >> type;
    g.n = g.hh * g.ww;
    MLong r = 3 * g.n < 2048 ? 1024 : 3 * g.n / 2;
    r = std::max(r, 4 * width);
    g.scratch = r + (r & 1);
    return g;
}

void kdlPyramidDown2x2(const MShort* s, MLong sourceRows, MLong sourceColumns, MShort* out,
    MLong destinationRows, MLong destinationColumns)
{
    const MLong n = std::min(destinationColumns, sourceColumns / 2);
    for (MLong i = 0; i < destinationRows; ++i) {
        const MShort* r0 = s + std::min(2 * i, sourceRows - 1) * sourceColumns;
        const MShort* r1 = s + std::min(2 * i + 1, sourceRows - 1) * sourceColumns;
        MShort* o = out + i * destinationColumns;
        for (MLong j = 0; j < n; ++j)
            o[j] = MShort(MShort(r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1]) >> 2);
        if (n < destinationColumns) {
            const MLong left = n > 0 ? 2 * n - 1 : 0; // a one-column source has no left neighbour
            o[n] = MShort(MShort(r1[2 * n] + r0[2 * n] + r0[left] + r1[left]) >> 2);
        }
    }
}

void kdlSmoothDoubleBlend_icols(
    const MShort* above, const MShort* row, const MShort* below, MShort* out, MLong n)
{
    if (n <= 0)
        return;
    const auto v = [&](MLong k) {
        k = std::clamp<MLong>(k, 0, n - 1);
        return (above[k] + 2 * row[k] + below[k]) >> 2;
    };
    MLong previous = v(0), current = previous;
    for (MLong k = 0; k < n; ++k) {
        const MLong next = v(k + 1);
        out[k] = MShort((previous + 2 * current + next) >> 2);
        previous = current;
        current = next;
    }
    out[n] = out[n - 1];
}

namespace {

// Smoothed coarse row c (rows c - 1 and c + 1 clamped), padded: element -1 = element 0.
void SmoothRow(const MShort* level, MLong rows, MLong columns, MLong c, MShort* padded)
{
    const MShort* above = level + std::max<MLong>(c - 1, 0) * columns;
    const MShort* row = level + c * columns;
    const MShort* below = level + std::min(c + 1, rows - 1) * columns;
    kdlSmoothDoubleBlend_icols(above, row, below, padded + 1, columns);
    padded[0] = padded[1];
}

} // namespace

void kdlSmoothDoubleBlend_ocols(const MShort* finerSource, const MShort* smoothed,
    MShort* finerDestination, MLong finerColumns, MLong coarseWeight, MLong finerWeight)
{
    for (MLong x = 0; x < finerColumns; ++x)
        finerDestination[x]
            = MShort((smoothed[x / 2] * coarseWeight + finerSource[x] * finerWeight) >> 10);
}

void kdlSmoothDoubleBlend_2_ocols(const MShort* finerSource, const MShort* smoothed,
    MShort* finerDestination, MLong finerColumns, MLong coarseWeight, MLong finerWeight)
{
    for (int row = 0; row < 2; ++row)
        kdlSmoothDoubleBlend_ocols(finerSource + row * finerColumns, smoothed,
            finerDestination + row * finerColumns, finerColumns, coarseWeight, finerWeight);
}

void kdlSmoothDoubleBlend_YUV_Fast_ocols(
    MShort* grid, const MShort* smoothed, MLong n, MLong levelWeight, MLong gridWeight)
{
    for (MLong x = 0; x < n; ++x)
        grid[x] = MShort((smoothed[x] * levelWeight + grid[x] * gridWeight) >> 10);
}

void kdlPyramidBlendLevel(const MShort* coarse, MLong coarseRows, MLong coarseColumns,
    const MShort* finerSource, MShort* finerDestination, MLong finerRows, MLong finerColumns,
    MLong coarseWeight, MLong finerWeight, MShort* rowBuffers)
{
    MShort* smoothed = rowBuffers; // one padded row of coarseColumns + 2
    for (MLong c = 0; c < coarseRows && 2 * c < finerRows; ++c) {
        SmoothRow(coarse, coarseRows, coarseColumns, c, smoothed);
        const MLong y = 2 * c;
        if (y + 1 < finerRows)
            kdlSmoothDoubleBlend_2_ocols(finerSource + y * finerColumns, smoothed + 1,
                finerDestination + y * finerColumns, finerColumns, coarseWeight, finerWeight);
        else // the last row of a level with an odd row count
            kdlSmoothDoubleBlend_ocols(finerSource + y * finerColumns, smoothed + 1,
                finerDestination + y * finerColumns, finerColumns, coarseWeight, finerWeight);
    }
}

void kdlPyramidBlendGrid(const MShort* level0, MLong rows, MLong columns, MShort* grid,
    MLong gridRows, MLong gridColumns, MLong levelWeight, MLong gridWeight, MShort* rowBuffers)
{
    if (rows < 2)
        return;
    MShort* smoothed = rowBuffers;
    for (MLong y = 0; y < std::min(rows, gridRows); ++y) {
        SmoothRow(level0, rows, columns, y, smoothed);
        kdlSmoothDoubleBlend_YUV_Fast_ocols(grid + y * gridColumns, smoothed + 1,
            std::min(columns, gridColumns), levelWeight, gridWeight);
    }
}

MRESULT kdlPyramidUpPass(KdlLevel* levels, MShort* free, MShort* scratchEnd, MShort* grid,
    MLong firstWeight, MLong decay, MShort* spare, MLong spareUnits, MLong* levelZeroWeight)
{
    int count = 1;
    while (levels[count - 1].columns > 1 && levels[count - 1].rows > 1 && count < kKdlMaxLevels) {
        const KdlLevel& finer = levels[count - 1];
        const MLong columns = (finer.columns + 1) / 2, rows = (finer.rows + 1) / 2;
        if (free + kdlLevelUnits(columns, rows) > scratchEnd)
            return MERR_NO_MEMORY;
        levels[count] = {free + 10, columns, rows};
        kdlPyramidDown2x2(finer.data, finer.rows, finer.columns, levels[count].data, rows, columns);
        free += kdlLevelUnits(columns, rows);
        ++count;
    }
    // The smoothed coarse row, padded by one element on each side: after the last level when
    // it fits there, else in the spare units the caller gives (the work buffer's spare grid).
    MShort* rowBuffer = free;
    if (free + levels[0].columns + 2 > scratchEnd) {
        if (spare == nullptr || spareUnits < levels[0].columns + 2)
            return MERR_NO_MEMORY;
        rowBuffer = spare;
    }
    MLong m = firstWeight;
    for (int i = count - 1; i >= 0; --i) {
        const KdlLevel& level = levels[i];
        if (i > 0) {
            const KdlLevel& finer = levels[i - 1];
            kdlPyramidBlendLevel(level.data, level.rows, level.columns, finer.data, finer.data,
                finer.rows, finer.columns, 1024 - m, m, rowBuffer);
        } else if (grid != nullptr) {
            kdlPyramidBlendGrid(level.data, level.rows, level.columns, grid, level.rows,
                level.columns, 1024 - m, m, rowBuffer);
        }
        if (i == 0 && levelZeroWeight != nullptr)
            *levelZeroWeight = m;
        m = (decay * m + 50) / 100;
    }
    return MOK;
}

MRESULT kdlPyramidFilter_YUVChunky_Fast(const MByte* pixels, MLong height, MLong width, MLong pitch,
    MShort* grid, MLong hh, MLong ww, const MShort* logTable, MLong format, MShort* scratch,
    MLong scratchUnits, MLong sharpness, MLong type)
{
    const int lumaByte = format == KDL_FORMAT_YUY2 ? 0 : 1;
    const auto luma = [&](MLong y, MLong x) {
        return int(pixels[static_cast<intptr_t>(y) * pitch + 2 * x + lumaByte]);
    };
    return FastPyramid(
        luma, height, width, grid, hh, ww, logTable, scratch, scratchUnits, sharpness, type);
}

MRESULT kdlPyramidFilter_YUVPlanar_Fast(const MByte* y, MLong height, MLong width, MLong pitch,
    MShort* grid, MLong hh, MLong ww, const MShort* logTable, MShort* scratch, MLong scratchUnits,
    MLong sharpness, MLong type)
{
    const auto luma
        = [&](MLong r, MLong x) { return int(y[static_cast<intptr_t>(r) * pitch + x]); };
    return FastPyramid(
        luma, height, width, grid, hh, ww, logTable, scratch, scratchUnits, sharpness, type);
}

void kdlSampleLevel0Packed(const MByte* pixels, MLong height, MLong width, MLong pitch,
    MLong lumaByte, MShort* grid, MShort* level0, MLong hh, MLong ww, const MShort* logTable,
    MLong type)
{
    const auto luma = [&](MLong y, MLong x) {
        return int(pixels[static_cast<intptr_t>(y) * pitch + 2 * x + lumaByte]);
    };
    SampleLevel0(luma, height, width, grid, level0, hh, ww, logTable, type);
}

void kdlSampleLevel0Planar(const MByte* y, MLong height, MLong width, MLong pitch, MShort* grid,
    MShort* level0, MLong hh, MLong ww, const MShort* logTable, MLong type)
{
    const auto luma
        = [&](MLong r, MLong x) { return int(y[static_cast<intptr_t>(r) * pitch + x]); };
    SampleLevel0(luma, height, width, grid, level0, hh, ww, logTable, type);
}

MRESULT kdlPyramidFilter_YUVPlanar_Fast_2x2(const MByte* y, MLong height, MLong width, MLong pitch,
    MShort* grid, MLong hh, MLong ww, const MShort* logTable, MShort* scratch, MLong scratchUnits,
    MLong sharpness)
{
    return kdlPyramidFilter_YUVPlanar_Fast(
        y, height, width, pitch, grid, hh, ww, logTable, scratch, scratchUnits, sharpness, 1);
}
