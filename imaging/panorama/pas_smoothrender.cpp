// Seam smoothing of two overlap blocks: a vertical cut of least difference, a soft weight map
// widened where the blocks agree, and a three-level Laplacian-pyramid blend of the luma that
// replaces the first block's luma; plus the pyramid steps themselves and a chroma seam blend.
#include "pas_smoothrender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mmem.h"
#include "pas_mem.h"

// Joins two overlapping blocks so that the seam between them does not show, writing the result
// over the first block. KPS360_PASSmoothRender handles luma: it takes the absolute difference of
// the blocks, finds the cheapest top-to-bottom path through it, and turns that path into a weight
// map. Weights and both lumas are then reduced to pyramids, the lumas become detail levels, the
// levels are mixed by weight, and the sum is rebuilt from the coarsest level to the finest. The
// steps work in place on shared level arrays, so their order matters. KPS360_PASBlendUV is
// separate and corrects chroma along a seam that its caller supplies.
const MLong g_KPS360_ReduceKernel[3] = {8, 5, 1};
// In both kernels the weights used for one output add up to 20: reduce 8 + 2 * 5 + 2 * 1, expand 8
// + 2 * 5 + 2 * 1 on even positions and 2 * 8 + 2 * 2 on odd ones. Two passes therefore scale by
// 400, the divisor used below; changing a weight means changing that too.
const MLong g_KPS360_ExpandKernel[5] = {8, 8, 5, 2, 1};

namespace {

constexpr MLong kFlagLimit = 15; // largest difference a widened seam may cross
// Must exceed any path's total cost. At no more than 255 per row, that holds for up to 392156
// rows.
constexpr MLong kPathStart = 100000000;

// Scratch from the process heap (the null arena), released on every path.
template <typename T> T* heap_alloc(MLong count)
{
    return static_cast<T*>(MMemAlloc(nullptr, static_cast<MLong>(sizeof(T)) * count));
}

// Accepts null, so cleanup code can pass every pointer whether or not its allocation succeeded.
void heap_free(void* block)
{
    if (block != nullptr) {
        MMemFree(nullptr, block);
    }
}

// Mirrored index of a reduce step: x[-k] = x[k], and past b = 2 (len/2) - 1, x[b+k] = x[b-k].
MLong reduce_index(MLong j, MLong len)
{
    // For an odd length the mirror lies one short of the end: len = 9 gives b = 7, so index 8
    // reads sample 6 and the last sample is never used.
    const MLong b = 2 * (len / 2) - 1;
    if (j < 0) {
        j = -j;
    }
    if (j > b) {
        j = 2 * b - j;
    }
    // Matters for very short lengths, where the mirrored index can still fall outside: len = 1
    // turns index 0 into -2.
    return std::clamp<MLong>(j, 0, len - 1);
}

// Mirrored index of an expand step over a coarse length: the edge sample is not repeated.
MLong expand_index(MLong i, MLong len)
{
    // A single sample has nothing to mirror, and len - 1 would be a zero divisor below.
    if (len < 2) {
        return 0;
    }
    if (i < 0) {
        i = -i;
    }
    if (i >= len) {
        // With len = 5, index 5 becomes 5 - 1 - 1 = 3 and index 6 becomes 2, mirrored about sample
        // 4.
        i = len - (i % (len - 1)) - 1;
    }
    return std::clamp<MLong>(i, 0, len - 1);
}

// Writes length / 2 sums, each still 20 times too large; dividing only after the vertical pass
// avoids rounding twice.
template <typename T> void reduce_row(const T* row, MLong length, MLong* out, const MLong* k)
{
    for (MLong i = 0; i < length / 2; ++i) {
        const auto x = [&](MLong j) { return static_cast<MLong>(row[reduce_index(j, length)]); };
        out[i] = k[0] * x(2 * i) + k[1] * (x(2 * i - 1) + x(2 * i + 1))
            + k[2] * (x(2 * i - 2) + x(2 * i + 2));
    }
}

// Writes 2 * length values, also scaled by 20. Output 2 * i sits on coarse sample i, and 2 * i + 1
// lies midway between i and i + 1, hence the two sets of weights.
template <typename T> void expand_row(const T* row, MLong length, MLong* out, const MLong* k)
{
    const auto x = [&](MLong j) { return static_cast<MLong>(row[expand_index(j, length)]); };
    for (MLong i = 0; i < length; ++i) {
        out[2 * i] = k[0] * x(i) + k[2] * (x(i - 1) + x(i + 1)) + k[4] * (x(i - 2) + x(i + 2));
        out[2 * i + 1] = k[1] * (x(i) + x(i + 1)) + k[3] * (x(i - 1) + x(i + 2));
    }
}

// The vertical counterpart of expand_row for one column: s holds coarse rows k - 2 to k + 2 with k
// = output_row / 2, and the parity of output_row picks the weights.
void expand_column(const MLong* s, MLong output_row, MLong* out, const MLong* k)
{
    if ((output_row & 1) == 0) {
        *out = k[0] * s[2] + k[2] * (s[1] + s[3]) + k[4] * (s[0] + s[4]);
    } else {
        *out = k[1] * (s[2] + s[3]) + k[3] * (s[1] + s[4]);
    }
}

// Both levels are packed without padding: src has a stride of width and dst one of width / 2.
// Returns 1 for a null pointer or a size that would halve to nothing, and 2 when memory runs out.
template <typename T>
MRESULT reduce_2d(const T* src, MLong width, MLong height, T* dst, const MLong* kernel)
{
    if (src == nullptr || dst == nullptr || kernel == nullptr) {
        return 1;
    }
    const MLong half_w = width / 2;
    const MLong half_h = height / 2;
    if (half_w <= 0 || half_h <= 0) {
        return 1;
    }
    // Holds every source row after the horizontal pass, because the vertical pass reaches two rows
    // up and down from each even row.
    MLong* rows = heap_alloc<MLong>(half_w * height);
    if (rows == nullptr) {
        return 2;
    }
    for (MLong y = 0; y < height; ++y) {
        reduce_row(src + static_cast<size_t>(y) * width, width,
            rows + static_cast<size_t>(y) * half_w, kernel);
    }
    for (MLong j = 0; j < half_h; ++j) {
        const MLong* r[5];
        for (MLong t = 0; t < 5; ++t) {
            r[t] = rows + static_cast<size_t>(reduce_index(2 * j + t - 2, height)) * half_w;
        }
        for (MLong i = 0; i < half_w; ++i) {
            const MLong sum = kernel[2] * (r[0][i] + r[4][i]) + kernel[1] * (r[1][i] + r[3][i])
                + kernel[0] * r[2][i];
            // A flat area of 100 becomes 2000 after the rows and 40000 after the columns, and 400
            // brings it back to 100.
            dst[static_cast<size_t>(j) * half_w + i] = static_cast<T>(sum / 400);
        }
    }
    heap_free(rows);
    return 0;
}

// Enlarges coarse to twice its size and adds it to fine, or subtracts it from fine, in place.
// Subtracting makes a detail level and adding undoes it, so both directions have to share the same
// filter and rounding.
template <typename T>
MRESULT expand_2d(
    const T* coarse, MLong fine_w, MLong fine_h, T* fine, const MLong* kernel, MBool add)
{
    if (coarse == nullptr || fine == nullptr || kernel == nullptr) {
        return 1;
    }
    // With an odd fine size the last column or row is not touched. Since subtraction and addition
    // both skip it, it holds complete values instead of detail all the way through, and still
    // comes out right.
    const MLong cw = fine_w / 2;
    const MLong ch = fine_h / 2;
    if (cw <= 0 || ch <= 0) {
        return 1;
    }
    MLong* rows = heap_alloc<MLong>(2 * cw * ch);
    if (rows == nullptr) {
        return 2;
    }
    for (MLong y = 0; y < ch; ++y) {
        expand_row(coarse + static_cast<size_t>(y) * cw, cw, rows + static_cast<size_t>(y) * 2 * cw,
            kernel);
    }
    for (MLong y = 0; y < 2 * ch; ++y) {
        const MLong k = y / 2;
        const MLong* r[5];
        for (MLong t = 0; t < 5; ++t) {
            r[t] = rows + static_cast<size_t>(expand_index(k + t - 2, ch)) * 2 * cw;
        }
        T* out = fine + static_cast<size_t>(y) * fine_w;
        for (MLong x = 0; x < 2 * cw; ++x) {
            const MLong s[5] = {r[0][x], r[1][x], r[2][x], r[3][x], r[4][x]};
            MLong v = 0;
            expand_column(s, y, &v, kernel);
            v /= 400;
            // The level's own arithmetic: 16-bit levels wrap as 16-bit words.
            out[x] = add ? static_cast<T>(out[x] + v) : static_cast<T>(out[x] - v);
        }
    }
    heap_free(rows);
    return 0;
}

// Each side is shifted by itself, as the reduce step halves them: 9 x 9 at k = 1 is 4 * 4 = 16,
// whereas 81 >> 2 would give 20.
MLong level_size(MLong width, MLong height, MLong k) { return (width >> k) * (height >> k); }

} // namespace

// Dynamic programming over m columns and n rows. The costs scratch holds two rows of m totals, and
// directions keeps, for each cell from row 1 on, the offset (-1, 0 or 1) to the cell it was
// reached from.
void KPS360_MinCostPath(
    const MByte* cost, MLong m, MLong n, MLong* path, signed char* directions, MLong* costs)
{
    MLong* p = costs;
    MLong* q = costs + m;
    for (MLong j = 0; j < m; ++j) {
        p[j] = cost[j];
    }
    for (MLong r = 1; r < n; ++r) {
        signed char* dir = directions + static_cast<size_t>(r) * m;
        const MByte* row = cost + static_cast<size_t>(r) * m;
        for (MLong j = 0; j < m; ++j) {
            MLong taken;
            // A single column has no neighbours, and the edge cases below would read outside the
            // row.
            if (m == 1) {
                taken = p[0];
                dir[j] = 0;
            } else if (j == 0) {
                // On equal totals the first column prefers the step from the right, while the last
                // column stays straight.
                dir[j] = p[1] <= p[0] ? 1 : 0;
                taken = std::min(p[0], p[1]);
            } else if (j == m - 1) {
                dir[j] = p[m - 2] < p[m - 1] ? -1 : 0;
                taken = std::min(p[m - 2], p[m - 1]);
            } else {
                const MLong a = p[j - 1];
                const MLong b = p[j];
                const MLong c = p[j + 1];
                // The cheapest of three predecessors wins. If left and right tie below the middle,
                // right is taken: 3, 5, 3 gives 1. If the middle is no dearer than either, the
                // path stays straight.
                if (a < b) {
                    dir[j] = a < c ? -1 : 1;
                    taken = a < c ? a : c;
                } else {
                    dir[j] = c < b ? 1 : 0;
                    taken = c < b ? c : b;
                }
            }
            q[j] = taken + row[j];
        }
        // After the swap p is the newest finished row, which the search for the end point relies
        // on, also when n is 1 and the loop never ran.
        std::swap(p, q);
    }
    MLong best = kPathStart;
    MLong end = 0;
    for (MLong j = 0; j < m; ++j) {
        // The strict comparison keeps the leftmost of equally cheap ends.
        if (p[j] < best) {
            best = p[j];
            end = j;
        }
    }
    path[n - 1] = end;
    // Walks back up from the end, so each row's column depends on the row below it and
    // neighbouring rows differ by at most one column.
    for (MLong r = n - 2; r >= 0; --r) {
        path[r] = path[r + 1] + directions[static_cast<size_t>(r + 1) * m + path[r + 1]];
    }
}

// Fills seam with one column for each of the height rows; diff must be packed with a stride of
// width. Returns 1 for bad arguments and 2 when scratch memory is short, in which case seam is not
// written.
MRESULT KPS360_PASNFindPath(const MByte* diff, MLong width, MLong height, MLong* seam)
{
    if (diff == nullptr || seam == nullptr || width <= 0 || height <= 0) {
        return 1;
    }
    auto* directions = heap_alloc<signed char>(width * height);
    MLong* costs = heap_alloc<MLong>(2 * width);
    if (directions != nullptr && costs != nullptr) {
        std::memset(directions, 0, static_cast<size_t>(width) * height);
        KPS360_MinCostPath(diff, width, height, seam, directions, costs);
    }
    const MRESULT rc = directions != nullptr && costs != nullptr ? 0 : 2;
    heap_free(directions);
    heap_free(costs);
    return rc;
}

// Flags are stored relative to the seam, not to the block: index c stands for column seam[i], and
// index c + d for column seam[i] + d. For each row, runs gets the flagged length to the left and
// then to the right.
void KPS360_SetWeightedFlags(
    const MByte* diff, MLong width, MLong height, MLong* flags, MLong* runs, const MLong* seam)
{
    const MLong c = (width - 1) / 2;
    for (MLong i = 0; i < height; ++i) {
        MLong* f = flags + static_cast<size_t>(i) * width;
        const MByte* d = diff + static_cast<size_t>(i) * width;
        std::memset(f, 0, sizeof(MLong) * static_cast<size_t>(width));
        runs[2 * i] = runs[2 * i + 1] = 0;
        const MLong s = seam[i];
        // Where the blocks already differ on the seam itself, the row keeps no flags and zero
        // runs, which later gives a hard cut.
        if (d[s] > kFlagLimit) {
            continue;
        }
        f[c] = 1;
        MLong count = 0;
        // The run ends at the first column above the limit, at the block's edge or after c
        // columns. With width = 9, c = 4 and a seam at 6, it can cover columns 5 down to 2 on the
        // left but only 7 and 8 on the right.
        for (MLong col = s - 1; col >= std::max<MLong>(0, s - c) && d[col] <= kFlagLimit; --col) {
            f[c - 1 - count] = 1;
            ++count;
        }
        runs[2 * i] = count;
        count = 0;
        for (MLong col = s + 1; col <= std::min(width - 1, s + c) && d[col] <= kFlagLimit; ++col) {
            f[c + 1 + count] = 1;
            ++count;
        }
        runs[2 * i + 1] = count;
    }
}

// A weight is the first block's share, from 0 to KPS_WEIGHT_ONE. Columns well left of the seam get
// the full weight, those well right of it stay at the zero set by memset, and flagged runs ramp in
// between. The width must be at least 3, since f[c - 1] is read.
void KPS360_SetWeightedCoefficients(MLong* weights, const MLong* flags, const MLong* runs,
    const MLong* seam, MLong width, MLong height)
{
    const MLong c = (width - 1) / 2;
    for (MLong i = 0; i < height; ++i) {
        MLong* w = weights + static_cast<size_t>(i) * width;
        const MLong* f = flags + static_cast<size_t>(i) * width;
        std::memset(w, 0, sizeof(MLong) * static_cast<size_t>(width));
        const MLong s = seam[i];
        const MLong low = std::max<MLong>(0, s - c);
        for (MLong col = 0; col < s - c; ++col) {
            w[col] = KPS_WEIGHT_ONE;
        }
        // No agreement to the left of the seam means no ramp, so the first block keeps full weight
        // right up to it.
        if (f[c] == 0 || f[c - 1] == 0) {
            for (MLong col = low; col < s; ++col) {
                w[col] = KPS_WEIGHT_ONE;
            }
        } else {
            // A run of 2 gives d = 1 / 5, so the weights moving left from the seam are 0.7 and 0.9
            // of full. The step is chosen so that the ramp stays below one within the run.
            const double d = 1.0 / (2.0 * runs[2 * i] + 1.0);
            double u = 0.5 + d;
            MLong col = s - 1;
            for (MLong idx = c - 1; idx >= 0 && f[idx] != 0 && col >= low; --idx, --col) {
                w[col] = static_cast<MLong>(u * KPS_WEIGHT_ONE);
                u += d;
            }
            // The columns between the end of the run and the window's edge get full weight.
            for (; col >= low; --col) {
                w[col] = KPS_WEIGHT_ONE;
            }
        }
        if (f[c] != 0 && c + 1 < width && f[c + 1] != 0) {
            // The mirror image on the right: a run of 2 gives 0.3 and 0.1, and the columns beyond
            // it remain zero.
            const double d = 1.0 / (2.0 * runs[2 * i + 1] + 1.0);
            double v = 0.5 - d;
            MLong col = s + 1;
            for (MLong idx = c + 1; idx < width && f[idx] != 0 && col <= std::min(width - 1, s + c);
                 ++idx, ++col) {
                w[col] = static_cast<MLong>(v * KPS_WEIGHT_ONE);
                v -= d;
            }
        }
    }
}

MRESULT KPS360_AllocPyramid(
    MShort** a, MShort** b, MLong** w, MLong levels, MLong width, MLong height)
{
    // Every slot is cleared before the first allocation, so after a failure each one is either
    // null or a block the caller must free. This function releases nothing itself.
    for (MLong k = 0; k < levels; ++k) {
        a[k] = b[k] = nullptr;
        w[k] = nullptr;
    }
    for (MLong k = 0; k < levels; ++k) {
        const MLong size = level_size(width, height, k);
        a[k] = static_cast<MShort*>(KPS360_MemAlloc(size * 2));
        b[k] = static_cast<MShort*>(KPS360_MemAlloc(size * 2));
        w[k] = static_cast<MLong*>(KPS360_MemAlloc(size * 4));
        if (a[k] == nullptr || b[k] == nullptr || w[k] == nullptr) {
            return 2;
        }
    }
    return 0;
}

// The caller fills levels[0]; each further level is reduced from the one before it. The first
// error stops the loop and is returned.
MRESULT KPS360_StartupGaussianPyramid(
    MShort** levels, const MLong* kernel, MLong width, MLong height, MLong count)
{
    for (MLong k = 0; k + 1 < count; ++k) {
        const MRESULT rc
            = KPS360_Reduce2DShort(levels[k], width >> k, height >> k, levels[k + 1], kernel);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

MRESULT KPS360_StartupWeightedGaussianPyramid(
    MLong** levels, const MLong* kernel, MLong width, MLong height, MLong count)
{
    for (MLong k = 0; k + 1 < count; ++k) {
        const MRESULT rc
            = KPS360_Reduce2Dlong(levels[k], width >> k, height >> k, levels[k + 1], kernel);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

MRESULT KPS360_StartupLaplacePyramid(MShort** levels, MLong kernel_length, const MLong* kernel,
    MLong width, MLong height, MLong count)
{
    // Must run from fine to coarse: level k needs level k + 1 while that still holds the smoothed
    // image and not its detail. The coarsest level is never changed and serves as the base for
    // rebuilding.
    for (MLong k = 0; k + 1 < count; ++k) {
        const MRESULT rc = KPS360_Expand2DShort(
            levels[k + 1], width >> k, height >> k, levels[k], kernel_length, kernel, MFalse);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Overwrites its inputs: w ends up with the mixed detail, still multiplied by KPS_WEIGHT_ONE, and
// a with the weights, so a cannot be used as image data afterwards.
void KPS360_StartupWeightedLaplacePyramid(
    MLong** w, MShort** a, MShort** b, MLong width, MLong height, MLong count)
{
    for (MLong k = 0; k < count; ++k) {
        const MLong size = level_size(width, height, k);
        for (MLong i = 0; i < size; ++i) {
            const MLong weight = w[k][i];
            // With three quarters of the weight on the first block, detail values of 100 and 60
            // mix to 90 times KPS_WEIGHT_ONE. The scale is kept through the rebuild to save
            // precision.
            w[k][i] = weight * a[k][i] + (KPS_WEIGHT_ONE - weight) * b[k][i];
            a[k][i] = static_cast<MShort>(weight);
        }
    }
}

MRESULT KPS360_ReconstructLaplacePyramid(MLong** levels, MLong kernel_length, const MLong* kernel,
    MLong width, MLong height, MLong count)
{
    // Runs from coarse to fine, because level k + 1 has to be complete before it is enlarged into
    // level k. The finished image ends up in levels[0].
    for (MLong k = count - 2; k >= 0; --k) {
        const MRESULT rc = KPS360_Expand2Dlong(
            levels[k + 1], width >> k, height >> k, levels[k], kernel_length, kernel, MTrue);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

MRESULT KPS360_Reduce2DShort(
    const MShort* src, MLong width, MLong height, MShort* dst, const MLong* kernel)
{
    return reduce_2d(src, width, height, dst, kernel);
}

MRESULT KPS360_Reduce2Dlong(
    const MLong* src, MLong width, MLong height, MLong* dst, const MLong* kernel)
{
    return reduce_2d(src, width, height, dst, kernel);
}

MRESULT KPS360_Expand2DShort(const MShort* coarse, MLong fine_w, MLong fine_h, MShort* fine, MLong,
    const MLong* kernel, MBool add)
{
    return expand_2d(coarse, fine_w, fine_h, fine, kernel, add);
}

MRESULT KPS360_Expand2Dlong(const MLong* coarse, MLong fine_w, MLong fine_h, MLong* fine, MLong,
    const MLong* kernel, MBool add)
{
    return expand_2d(coarse, fine_w, fine_h, fine, kernel, add);
}

// With the standard reduce kernel the sums come out 20 times too large, and dividing them is left
// to the caller.
void KPS360_Reduce1DShort(const MShort* row, MLong length, MLong* out, const MLong* kernel)
{
    reduce_row(row, length, out, kernel);
}

void KPS360_Reduce1Dlong(const MLong* row, MLong length, MLong* out, const MLong* kernel)
{
    reduce_row(row, length, out, kernel);
}

// The out array needs room for 2 * length values, scaled like those of the reduce step.
void KPS360_Expand1DRowShort(
    const MShort* row, MLong length, MLong* out, MLong, const MLong* kernel)
{
    expand_row(row, length, out, kernel);
}

void KPS360_Expand1DRow(const MLong* row, MLong length, MLong* out, MLong, const MLong* kernel)
{
    expand_row(row, length, out, kernel);
}

// Takes five samples of one column, from coarse rows output_row / 2 - 2 to output_row / 2 + 2,
// with any mirroring at the edges already done by the caller.
void KPS360_Expand1DColShort(
    const MLong* samples, MLong output_row, MLong* out, MLong, const MLong* kernel)
{
    expand_column(samples, output_row, out, kernel);
}

void KPS360_Expand1DCol(
    const MLong* samples, MLong output_row, MLong* out, MLong, const MLong* kernel)
{
    expand_column(samples, output_row, out, kernel);
}

// Widens bytes to 16 bits, as detail levels need negative values, and drops the line padding,
// because the pyramid steps use the width as stride.
void KPS360_GetOriginOverlapDataHorz(
    MShort* level, const MByte* plane, MLong line_bytes, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y) {
        for (MLong x = 0; x < width; ++x) {
            level[static_cast<size_t>(y) * width + x]
                = plane[static_cast<size_t>(y) * line_bytes + x];
        }
    }
}

void KPS360_ReplaceWithLaplaceHorz(
    const MLong* level, MByte* plane, MLong width, MLong height, MLong line_bytes)
{
    for (MLong y = 0; y < height; ++y) {
        for (MLong x = 0; x < width; ++x) {
            const MLong v = level[static_cast<size_t>(y) * width + x];
            MByte out;
            // 0xFEFFF is 255 * 4096 - 1, so this catches everything from 255 upward before the
            // cast to a byte could wrap. The shift by 12 has to undo the scale of KPS_WEIGHT_ONE.
            if (v > 0xFEFFF) {
                out = 255;
            } else if (v < 0) {
                out = 0;
            } else {
                out = static_cast<MByte>(v >> 12);
            }
            plane[static_cast<size_t>(y) * line_bytes + x] = out;
        }
    }
}

// Here n is the width in columns and m the height in rows, both at least 9. Only luma is read or
// written. Returns 0, 1 for bad arguments, or the error of the first step that failed.
MRESULT KPS360_PASSmoothRender(MByte* aY, MByte*, MByte*, MLong a_lb, const MByte* bY, const MByte*,
    const MByte*, MLong b_lb, MLong n, MLong m)
{
    if (aY == nullptr || bY == nullptr || n < 9 || m < 9) {
        return 1;
    }
    // An odd width puts the same number of columns on each side of the centre used by the flags:
    // 10 becomes 9 with centre 4. The dropped last column keeps the first block's pixels.
    if ((n & 1) == 0) {
        --n;
    }
    MShort* a[KPS_PYRAMID_LEVELS] = {};
    MShort* b[KPS_PYRAMID_LEVELS] = {};
    MLong* w[KPS_PYRAMID_LEVELS] = {};
    MByte* diff = heap_alloc<MByte>(n * m);
    MLong* seam = heap_alloc<MLong>(m);
    MLong* flags = heap_alloc<MLong>(n * m);
    MLong* runs = heap_alloc<MLong>(2 * m);
    MRESULT rc = diff && seam && flags && runs ? 0 : 2;
    if (rc == 0) {
        for (MLong y = 0; y < m; ++y) {
            for (MLong x = 0; x < n; ++x) {
                diff[static_cast<size_t>(y) * n + x]
                    = static_cast<MByte>(std::abs(MLong(aY[static_cast<size_t>(y) * a_lb + x])
                        - MLong(bY[static_cast<size_t>(y) * b_lb + x])));
            }
        }
        rc = KPS360_PASNFindPath(diff, n, m, seam);
    }
    if (rc == 0) {
        KPS360_SetWeightedFlags(diff, n, m, flags, runs, seam);
    }
    // The difference is needed only for the seam and the flags, so it is released before the
    // pyramids are allocated.
    heap_free(diff);
    if (rc == 0) {
        rc = KPS360_AllocPyramid(a, b, w, KPS_PYRAMID_LEVELS, n, m);
    }
    if (rc == 0) {
        // The weight map has to be in w[0] before its pyramid is built, since the coarser weights
        // are reduced from it.
        KPS360_SetWeightedCoefficients(w[0], flags, runs, seam, n, m);
        rc = KPS360_StartupWeightedGaussianPyramid(
            w, g_KPS360_ReduceKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    if (rc == 0) {
        KPS360_GetOriginOverlapDataHorz(a[0], aY, a_lb, n, m);
        KPS360_GetOriginOverlapDataHorz(b[0], bY, b_lb, n, m);
        rc = KPS360_StartupGaussianPyramid(a, g_KPS360_ReduceKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    if (rc == 0) {
        rc = KPS360_StartupGaussianPyramid(b, g_KPS360_ReduceKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    // Both image pyramids must be fully reduced by now, because each detail level is taken against
    // the next smoothed one.
    if (rc == 0) {
        rc = KPS360_StartupLaplacePyramid(a, 5, g_KPS360_ExpandKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    if (rc == 0) {
        rc = KPS360_StartupLaplacePyramid(b, 5, g_KPS360_ExpandKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    if (rc == 0) {
        KPS360_StartupWeightedLaplacePyramid(w, a, b, n, m, KPS_PYRAMID_LEVELS);
        rc = KPS360_ReconstructLaplacePyramid(
            w, 5, g_KPS360_ExpandKernel, n, m, KPS_PYRAMID_LEVELS);
    }
    // The first block's luma is written only here, after every step has succeeded, so an error
    // leaves it unchanged.
    if (rc == 0) {
        KPS360_ReplaceWithLaplaceHorz(w[0], aY, n, m, a_lb);
    }
    for (MLong k = 0; k < KPS_PYRAMID_LEVELS; ++k) {
        KPS360_MemFree(a[k]);
        KPS360_MemFree(b[k]);
        KPS360_MemFree(w[k]);
    }
    heap_free(seam);
    heap_free(flags);
    heap_free(runs);
    return rc;
}

// Here c and r are the chroma columns and rows, while seam is in luma units with two entries per
// chroma row, so it must hold 2 * r values. The first block receives the joined chroma.
MRESULT KPS360_PASBlendUV(MByte* aU, MByte* aV, MLong a_lb, const MByte* bU, const MByte* bV,
    MLong b_lb, MLong c, MLong r, const MLong* seam)
{
    if (aU == nullptr || aV == nullptr || bU == nullptr || bV == nullptr || seam == nullptr
        || c <= 0 || r <= 0) {
        return 1;
    }
    auto* map_u = heap_alloc<signed char>(c * r);
    auto* map_v = heap_alloc<signed char>(c * r);
    MLong* du = heap_alloc<MLong>(r);
    MLong* dv = heap_alloc<MLong>(r);
    if (map_u == nullptr || map_v == nullptr || du == nullptr || dv == nullptr) {
        heap_free(map_u);
        heap_free(map_v);
        heap_free(du);
        heap_free(dv);
        return 2;
    }
    std::memset(map_u, 0, static_cast<size_t>(c) * r);
    std::memset(map_v, 0, static_cast<size_t>(c) * r);
    MLong lo = seam[0];
    MLong hi = seam[0];
    for (MLong k = 0; k < r; ++k) {
        const MLong s = std::clamp<MLong>(seam[2 * k] / 2, 0, c - 1);
        // The extremes cover both luma rows of each pair and stay in luma columns; they are halved
        // only when the blend width is worked out.
        lo = std::min({lo, seam[2 * k], seam[2 * k + 1]});
        hi = std::max({hi, seam[2 * k], seam[2 * k + 1]});
        // The step across the seam, B's side less A's: half of it moves A's side up to the
        // middle and B's side down to it.
        du[k]
            = MLong(bU[static_cast<size_t>(k) * b_lb + s]) - aU[static_cast<size_t>(k) * a_lb + s];
        dv[k]
            = MLong(bV[static_cast<size_t>(k) * b_lb + s]) - aV[static_cast<size_t>(k) * a_lb + s];
        // A step above 10 is dropped altogether, so such a row gets a plain cut without
        // correction.
        if (std::abs(du[k]) > 10) {
            du[k] = 0;
        }
        if (std::abs(dv[k]) > 10) {
            dv[k] = 0;
        }
    }
    // The room on the tighter side of the seam over all rows, which is why the steps are gathered
    // in a loop of their own first. One width then serves every row.
    MLong q = std::min(c - hi / 2, lo / 2);
    MLong z = 0;
    while (q > 1) {
        q /= 2;
        ++z;
    }
    // The largest power of two within q, so that the fade can divide by shifting: q = 15 gives z =
    // 3 and a length of 8. If q is 1 or less, the fade loop below does not run.
    const MLong length = q == 1 ? (1 << z) : q;
    for (MLong k = 0; k < r; ++k) {
        const MLong s = std::clamp<MLong>(seam[2 * k] / 2, 0, c - 1);
        const signed char eu = static_cast<signed char>(du[k] >> 1);
        const signed char ev = static_cast<signed char>(dv[k] >> 1);
        signed char* mu = map_u + static_cast<size_t>(k) * c;
        signed char* mv = map_v + static_cast<size_t>(k) * c;
        // The seam column itself belongs to the second block's side, so it takes the downward
        // half.
        mu[s] = static_cast<signed char>(-eu);
        mv[s] = static_cast<signed char>(-ev);
        for (MLong t = 1; t < length; ++t) {
            // Fades with distance. For du = 8 and a length of 8, eu is 4 and the correction is 4
            // at t = 1, 2 at t = 4 and 1 at t = 7. Values of 100 and 108 at the seam thus meet at
            // 104.
            const MLong fu = (eu * (length - t + 1)) >> z;
            const MLong fv = (ev * (length - t + 1)) >> z;
            if (s - t >= 0) {
                mu[s - t] = static_cast<signed char>(fu);
                mv[s - t] = static_cast<signed char>(fv);
            }
            if (s + t < c) {
                mu[s + t] = static_cast<signed char>(-fu);
                mv[s + t] = static_cast<signed char>(-fv);
            }
        }
        // Left of the seam the first block's sample is corrected in place; from the seam on, the
        // second block's sample replaces it. Each output depends only on its own position, so
        // overwriting the row while reading it does no harm.
        for (MLong x = 0; x < c; ++x) {
            const bool left = x < s;
            MByte* ou = aU + static_cast<size_t>(k) * a_lb + x;
            MByte* ov = aV + static_cast<size_t>(k) * a_lb + x;
            const MLong su = left ? *ou : bU[static_cast<size_t>(k) * b_lb + x];
            const MLong sv = left ? *ov : bV[static_cast<size_t>(k) * b_lb + x];
            *ou = static_cast<MByte>(std::clamp<MLong>(su + mu[x], 0, 255));
            *ov = static_cast<MByte>(std::clamp<MLong>(sv + mv[x], 0, 255));
        }
    }
    heap_free(map_u);
    heap_free(map_v);
    heap_free(du);
    heap_free(dv);
    return 0;
}
