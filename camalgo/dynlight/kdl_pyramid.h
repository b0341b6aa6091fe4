// Private interface of the dynamic lighting enhancement: grid sizes, the pyramid of the
// illumination estimate and its blend steps, the per-block pass settings and the row bands that
// the Fast and the plain families share.
#pragma once

#include <functional>

#include "kdl.h"

struct KdlGridSize {
    MLong hh, ww, n; // grid rows, columns and cells
    MLong scratch;   // 16-bit units of scratch before the grid
};

// Grid of an image decimated by 2^type, and the Fast family's scratch size.
KdlGridSize kdlGridSize(MLong width, MLong height, MLong type);

// What every per-block update of one enhancement call reads.
struct KdlPixelPass {
    int reference;      // the reference level a, log-table units
    int saturation;     // chroma factor, 1/32
    int low;            // black point
    const MShort* gain; // centre entry of the gain table
    const MLong* curve; // luma curve, Q14
};

// Reference level a of every YUV member.
MLong kdlReferenceLevel(const KDL_SceneInfo* scene);

// A pyramid level placed in the scratch: the data, its size, the next finer level.
struct KdlLevel {
    MShort* data;
    MLong columns, rows;
};

// Builds the coarser levels above level 0 (levels[0] filled by the caller) in the scratch
// starting at `free` and runs the up pass into `grid` (null: the blend into level 0 only, as
// the plain family's deviation smoothing does). The row buffer of the blend steps goes after
// the last level, or into `spare` when the scratch is full. Returns 4 when a level does not fit.
MRESULT kdlPyramidUpPass(KdlLevel* levels, MShort* free, MShort* scratchEnd, MShort* grid,
    MLong firstWeight, MLong decay, MShort* spare, MLong spareUnits, MLong* levelZeroWeight);

constexpr int kKdlMaxLevels = 40;

// Level 0 and the sample grid of a packed picture (luma at `lumaByte` of each pixel pair's
// half) or of a Y plane.
void kdlSampleLevel0Packed(const MByte* pixels, MLong height, MLong width, MLong pitch,
    MLong lumaByte, MShort* grid, MShort* level0, MLong hh, MLong ww, const MShort* logTable,
    MLong type);
void kdlSampleLevel0Planar(const MByte* y, MLong height, MLong width, MLong pitch, MShort* grid,
    MShort* level0, MLong hh, MLong ww, const MShort* logTable, MLong type);

// Units a level of that size takes in the scratch, header included.
inline MLong kdlLevelUnits(MLong columns, MLong rows) { return ((columns * rows + 3) & ~3) + 10; }

// Updates the row pair starting at `row` with one line or the mean of two (b non-null).
using KdlRowPairUpdate = std::function<void(MLong row, const MShort* a, const MShort* b)>;
// The row bands of an image of `height` rows over the grid: each row pair gets its line.
MRESULT kdlRunBands(MLong height, MLong hh, MLong ww, MLong type, const MShort* grid,
    MShort* scratch, const KdlRowPairUpdate& update);
