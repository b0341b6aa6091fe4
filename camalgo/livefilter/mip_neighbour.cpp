// Neighbourhood filters of the effect engine: sharpening, box blur, edge-preserving smooth,
// emboss, edge sketch, oil paint, threshold sketch, cartoon and the zoned horizontal blur.
// Rows come from the driver's row tables (margin rows included); columns are clamped here.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mip_effects.h"
#include "mmem.h"

namespace {

MLong clampI(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Kernels that address a pixel as three bytes at 3 * x ask this first. The layout kind alone is
// not enough, because 5-6-5 pictures are RGB too, so one of two format codes must match as well.
bool isRgb24(const MIP_STAGE* s)
{
    return s->pix.dwKind == kLayoutRgb
        && (s->pix.dwFormat == 0x16000777 || s->pix.dwFormat == 0x16001777);
}

bool isPlanarYuv(const MIP_STAGE* s)
{
    const MDWord k = s->pix.dwKind;
    return k == 2 || k == 4 || k == 8 || k == 16;
}

// Looks at the subsampling of plane 1 alone. boxBlurFast then divides the columns of planes 1 and
// 2 by the same factor of 2.
bool isPlanar420(const MIP_STAGE* s)
{
    return isPlanarYuv(s) && s->pix.lHorSub[1] == 2 && s->pix.lVerSub[1] == 2;
}

// Three weights plus the constant luma[3]. The result is a float that the callers truncate to
// MLong, and it serves both for pixels and for per-channel gradients.
float weightedLuma(const MIP_STAGE* s, const MLong c[3])
{
    return s->luma[0] * c[0] + s->luma[1] * c[1] + s->luma[2] * c[2] + s->luma[3];
}

// ---- fast kernels ----

// Sharpen one interleaved byte plane (channels bytes a pixel), band columns left..right-1.
void sharpenPlane(
    const MIP_STAGE* s, const MRECT* r, MByte* const* in, MByte* const* out, int channels)
{
    // Gain in 16.16 fixed point. Parameter 0 gives 65536, which returns the pixel unchanged (m +
    // (c - m)), and parameter 25 gives 131072, which doubles its distance from the local mean.
    const int64_t g = static_cast<int64_t>((s->param[0] / 25.0 + 1.0) * 65536.0);
    // The pointer is set 1024 bytes into the table because the sharpened value can be negative or
    // above 255, and it is used as an index without any clamping.
    const MByte* C = s->table + 1024;
    for (MLong y = r->top; y < r->bottom; ++y) {
        // Needs one valid row above and one below each output row, so the row table must be filled
        // from top - 1 to bottom.
        const MByte* rows[3] = {in[y - 1], in[y], in[y + 1]};
        for (int ch = 0; ch < channels; ++ch) {
            auto column = [&](MLong x) {
                return static_cast<MLong>(rows[0][x * channels + ch]) + rows[1][x * channels + ch]
                    + rows[2][x * channels + ch];
            };
            for (MLong x = r->left; x < r->right; ++x) {
                const MLong centre = column(x);
                // The first and last columns of the area count their own column twice in place of
                // the missing neighbour. This depends on the area, not on the picture edge, so the
                // same pixel can differ when the area is cut elsewhere.
                const MLong left = x > r->left ? column(x - 1) : centre;
                const MLong right = x + 1 < r->right ? column(x + 1) : centre;
                const MLong S = left + centre + right;
                // 3640 / 32768 is just under 1/9, so the mean rounds down: nine pixels of 255 sum
                // to 2295 and give 254, not 255.
                const MLong m = (S * 3640) >> 15;
                const MLong c = rows[1][x * channels + ch];
                // Adding 32768 before the shift rounds the amplified difference to nearest. A flat
                // 255 has m = 254 and c - m = 1, so gain 131072 looks up 254 + 2 = 256, past the
                // byte range, and the table decides the result.
                out[y][x * channels + ch] = C[m + static_cast<MLong>((g * (c - m) + 32768) >> 16)];
            }
        }
    }
}

// Box blur of one channel given by a reader; sums in the work words.
template <typename Read, typename Write>
void boxChannel(const MIP_STAGE* s, const MRECT* r, MDWord* colSum, Read read, Write write)
{
    // The window runs from -half to n - 1 - half. An odd n is centred, while n = 4 covers offsets
    // -2 to +1.
    const MLong n = s->param[0];
    const MLong half = n / 2;
    const MLong W = s->outW;
    // The reciprocal 1/n with 10 fractional bits, rounded to nearest. For n = 3 it is 341.
    const uint64_t w = static_cast<uint64_t>(1024.0 / n + 0.5);
    const MByte* C = s->table + 256;
    // Column sums are kept just for the columns that some window of this area can touch. Both ends
    // are clamped because windows at the picture's sides reuse the edge column.
    const MLong c0 = clampI(r->left - half, 0, W - 1);
    const MLong c1 = clampI(r->right - 1 - half + n - 1, 0, W - 1);
    for (MLong y = r->top; y < r->bottom; ++y) {
        const MLong top = y - half;
        for (MLong cx = c0; cx <= c1; ++cx) {
            // The first row of the area adds up all n rows, so nothing carries over from an
            // earlier call. Later rows add the row that enters and take off the one that leaves,
            // which makes the cost per pixel independent of n.
            if (y == r->top) {
                MDWord sum = 0;
                for (MLong k = 0; k < n; ++k)
                    sum += read(top + k, cx);
                colSum[cx] = sum;
            } else {
                colSum[cx] += read(top + n - 1, cx);
                colSum[cx] -= read(top - 1, cx);
            }
        }
        uint64_t S = 0;
        // The first window is summed in full. A clamped index may hit the edge column several
        // times, and the sliding step below clamps in the same way, so what was added is also what
        // gets removed.
        for (MLong k = 0; k < n; ++k)
            S += colSum[clampI(r->left - half + k, 0, W - 1)];
        for (MLong x = r->left; x < r->right; ++x) {
            if (x > r->left) {
                S += colSum[clampI(x - half + n - 1, 0, W - 1)];
                S -= colSum[clampI(x - half - 1, 0, W - 1)];
            }
            // Multiplying by w twice divides by n * n. With n = 3 and a flat 255, S = 2295 gives
            // 764 and then 254. The clamp keeps the lookup inside the first 768 bytes of the
            // table, because the column sums start right behind them.
            write(y, x, C[clampI(static_cast<MLong>((w * ((w * S) / 1024)) / 1024), -256, 511)]);
        }
    }
}

MRESULT boxBlurFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const MLong W = s->outW;
    // The table doubles as work memory: after 768 lookup bytes come three runs of W words, one per
    // channel or plane. Its allocation has to cover them, and the sums overwrite whatever was
    // there.
    auto* work = reinterpret_cast<MDWord*>(s->table + 768);
    if (isRgb24(s)) {
        for (int ch = 0; ch < 3; ++ch)
            boxChannel(
                s, r, work + ch * W,
                [&](MLong y, MLong x) { return MDWord{src->ppRow[0][y][3 * x + ch]}; },
                [&](MLong y, MLong x, MByte v) { dst->ppRow[0][y][3 * x + ch] = v; });
        return MOK;
    }
    if (!isPlanar420(s))
        return MERR_UNSUPPORTED;
    for (int p = 0; p < 3; ++p) {
        // The loops run in picture coordinates for every plane. A chroma sample is therefore read
        // for two columns and two rows and written up to four times, the last write standing, and
        // the window spans n picture pixels, not n chroma samples.
        const int sub = p == 0 ? 1 : 2;
        boxChannel(
            s, r, work + p * W, [&](MLong y, MLong x) { return MDWord{src->ppRow[p][y][x / sub]}; },
            [&](MLong y, MLong x, MByte v) { dst->ppRow[p][y][x / sub] = v; });
    }
    return MOK;
}

// The cartoon on a luma plane: packed 4:2:2 (luma in the odd bytes, the preview kernel with its
// floor of 35) or the luma plane of planar and semi-planar pictures (the general kernel's rule,
// floor 55, chroma left to the plane actions), with running column sums.
MRESULT cartoonFastPacked(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool packed = s->pix.dwKind == kLayoutPackedYuv;
    // Refuses before anything is written, so another kernel can still take the same area.
    if (s->dwEffect != kMipCartoon
        || (!packed && !isPlanarYuv(s) && s->pix.dwKind != kLayoutSemiPlanar))
        return MERR_UNSUPPORTED;
    // Lets one loop read both layouts: luma of column x is at byte 2x + 1 when packed and at byte
    // x in a luma plane.
    const MLong step = packed ? 2 : 1, at = packed ? 1 : 0;
    const MLong depth = s->param[0];
    const MLong offset = s->param[1];
    const MLong N = 2 * depth + 1;
    const MLong W = s->outW;
    const MByte* C = s->table + 256;
    // The running sums sit 192 words into the table, behind the lookup bytes that C reads.
    auto* colSum = reinterpret_cast<MDWord*>(s->table) + 192;
    // Range of columns reached by windows of this area, clamped to the picture; columns outside it
    // are not kept up to date.
    const MLong c0 = clampI(r->left - depth, 0, W - 1);
    const MLong c1 = clampI(r->right - 1 + depth, 0, W - 1);
    for (MLong y = r->top; y < r->bottom; ++y) {
        if (y == r->top) {
            for (MLong cx = c0; cx <= c1; ++cx)
                colSum[cx] = 0;
            for (MLong k = -depth; k <= depth; ++k) {
                const MByte* row = src->ppRow[0][y + k];
                for (MLong cx = c0; cx <= c1; ++cx)
                    colSum[cx] += row[step * cx + at];
            }
        } else {
            // The row that leaves is the top row of the previous window, y - 1 - depth, so the row
            // table must still hold it.
            const MByte* enter = src->ppRow[0][y + depth];
            const MByte* leave = src->ppRow[0][y - depth - 1];
            for (MLong cx = c0; cx <= c1; ++cx)
                colSum[cx] = colSum[cx] + enter[step * cx + at] - leave[step * cx + at];
        }
        const MByte* in = src->ppRow[0][y];
        MByte* out = dst->ppRow[0][y];
        MLong S = 0;
        for (MLong k = -depth; k <= depth; ++k)
            S += static_cast<MLong>(colSum[clampI(r->left + k, 0, W - 1)]);
        for (MLong x = r->left; x < r->right; ++x) {
            // The sum slides by one column, with the same clamping as the full sum above, so
            // repeated edge columns enter and leave in equal numbers.
            if (x > r->left)
                S += static_cast<MLong>(colSum[clampI(x + depth, 0, W - 1)])
                    - static_cast<MLong>(colSum[clampI(x - depth - 1, 0, W - 1)]);
            const MLong Y = in[step * x + at];
            MByte outY = static_cast<MByte>(Y);
            if (packed) {
                // Compares the window mean with Y + offset without dividing. With depth 1, Y = 100
                // and offset 10 the limit is 9 * 110 = 990, so a flat window (S = 900) keeps its
                // luma. Otherwise Y goes through 2 * (Y - 117), which lies below Y for Y under
                // 234. That index runs from -234 to 276, hence the offset pointer C.
                if (!(S < N * N * (Y + offset) && Y > 35))
                    outY = C[C[2 * (Y - 117)]];
                out[2 * x + 1] = outY;
                out[2 * x + 0] = in[2 * x + 0]; // chroma bytes kept
                continue;
            }
            if (!(S < N * N * (Y + offset) && Y > 55))
                outY = C[Y + C[2 * (Y - 117)] - Y];
            out[x] = outY;
        }
    }
    return MOK;
}

MRESULT embossFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isPlanar420(s))
        return MERR_UNSUPPORTED;
    // The parameter is both the row and the column offset of the diagonal partner, so the row
    // table must reach n rows below the area.
    const MLong n = s->param[0];
    const MByte* C = s->table + 256;
    for (MLong y = r->top; y < r->bottom; ++y)
        for (MLong x = r->left; x < r->right; ++x) {
            // A partner column beyond the picture is replaced by the last column of the area.
            const MLong px = x + n >= s->outW ? r->right - 1 : x + n;
            // Equal pixels give index 128, a mid grey, and differences move it between -127 and
            // 383. Only luma is written here.
            dst->ppRow[0][y][x] = C[src->ppRow[0][y][x] - src->ppRow[0][y + n][px] + 128];
        }
    return MOK;
}

MRESULT edgeSketchFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isPlanar420(s))
        return MERR_UNSUPPORTED;
    const bool edgeOnly = s->param[1] != 0;
    for (MLong y = r->top; y < r->bottom; ++y) {
        const MByte* a = src->ppRow[0][y - 1];
        const MByte* b = src->ppRow[0][y];
        const MByte* c = src->ppRow[0][y + 1];
        for (MLong x = r->left; x < r->right; ++x) {
            // Neighbour columns stop at the area's sides, while rows y - 1 and y + 1 come from the
            // row table.
            const MLong xl = x > r->left ? x - 1 : x;
            const MLong xr = x + 1 < r->right ? x + 1 : x;
            // Two diagonal gradients, each three pixels on one side minus the three opposite. A
            // vertical step from 100 to 140, seen from its left side, gives e1 = -80 and e2 = 80,
            // so G = 160.
            const MLong e1 = (b[xl] + c[xl] + c[x]) - (a[x] + a[xr] + b[xr]);
            const MLong e2 = (b[xr] + c[xr] + c[x]) - (a[xl] + a[x] + b[xl]);
            const MLong G = 2 * std::max(std::abs(e1), std::abs(e2));
            // The table is read from its start here, as 256 entries indexed by edge strength, so G
            // has to be capped at 255.
            const MLong v = s->table[G > 255 ? 255 : G];
            MLong Y = b[x];
            if (edgeOnly)
                Y = v;
            else if (v <= 180)
                Y = std::min(Y, v);
            dst->ppRow[0][y][x] = static_cast<MByte>(Y);
        }
    }
    return MOK;
}

MRESULT oilPaintFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isRgb24(s))
        return MERR_UNSUPPORTED;
    const MLong n = s->param[0];
    const MLong half = n / 2;
    const MLong W = s->outW, H = s->outH;
    // Rows beyond the picture are mirrored, so -2 becomes 2 and H + 1 becomes H - 3. The final
    // clamp matters when the window is larger than the picture. At the top edge this reads up to
    // half rows below y, which the row table must contain.
    auto reflect = [&](MLong row) {
        if (row < 0)
            row = -row;
        if (row > H - 1)
            row = 2 * (H - 1) - row;
        return clampI(row, 0, H - 1);
    };
    // The weights add up to 32768, so white gives 255 and then bin 31; 32 counters cover all
    // tones. The third byte carries the red weight, so pixels are stored blue first.
    auto bin
        = [](const MByte* p) { return ((9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15) >> 3; };
    auto* counts = reinterpret_cast<MLong*>(s->extra);
    for (MLong y = r->top; y < r->bottom; ++y) {
        std::memset(counts, 0, 32 * sizeof(MLong));
        MLong M = 0, mode = 0;
        // A starting value that the first counted pixel replaces, since M starts at 0.
        const MByte* colour = src->ppRow[0][y] + 3 * clampI(r->left, 0, W - 1);
        for (MLong k = 0; k < n; ++k) {
            const MByte* row = src->ppRow[0][reflect(y - half + k)];
            for (MLong j = 0; j < n; ++j) {
                const MByte* p = row + 3 * clampI(r->left - half + j, 0, W - 1);
                const MLong b = bin(p);
                // With >=, a tie goes to the pixel counted last. The output is the colour of that
                // one pixel, not an average of the bin.
                if (++counts[b] >= M) {
                    M = counts[b];
                    colour = p;
                    mode = b;
                }
            }
        }
        // The histogram slides along the row: per window row, one pixel leaves and one enters. The
        // winner is re-examined only when a bin gains a pixel, so when the leading bin shrinks no
        // other bin is searched, and the result depends on walking x from left to right.
        for (MLong x = r->left; x < r->right; ++x) {
            if (x > r->left)
                for (MLong k = 0; k < n; ++k) {
                    const MByte* row = src->ppRow[0][reflect(y - half + k)];
                    const MLong bl = bin(row + 3 * clampI(x - half - 1, 0, W - 1));
                    --counts[bl];
                    if (bl == mode)
                        --M;
                    const MByte* p = row + 3 * clampI(x - half + n - 1, 0, W - 1);
                    const MLong be = bin(p);
                    if (++counts[be] >= M) {
                        M = counts[be];
                        colour = p;
                        mode = be;
                    }
                }
            // colour still points into the source rows, so they must not be the rows being
            // written. The driver hands over a copy when the pictures overlap.
            MByte* q = dst->ppRow[0][y] + 3 * x;
            q[0] = colour[0];
            q[1] = colour[1];
            q[2] = colour[2];
        }
    }
    return MOK;
}

// ---- general kernels ----

void fetch3x3(const MIP_STAGE* s, const MIP_ROWS* src, MLong x, MLong y, MLong b[9][3])
{
    // Fills the block row by row: b[4] is the pixel itself, b[1] the one above, b[3] left, b[5]
    // right and b[7] below. The gradients further down rely on this numbering.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            mip_Fetch(s, src, x + dx, y + dy, b[(dy + 1) * 3 + dx + 1]);
}

// Serves both the cartoon and the threshold sketch. They share the comparison with the window mean
// and differ only in what is stored.
MRESULT cartoonSlow(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MLong depth = s->param[0];
    const MLong offset = s->param[1];
    const MLong N = 2 * depth + 1;
    const MLong W = s->outW;
    const MByte* C = s->table + 256;
    // Window sums per image column (rows y - depth .. y + depth), moved down one row per row;
    // columns beyond the image read its edge columns, as the pixel fetch does.
    auto* sums
        = static_cast<int64_t*>(MMemAlloc(nullptr, static_cast<MLong>(3 * sizeof(int64_t) * W)));
    if (sums == nullptr)
        return MERR_NO_MEMORY;
    // addRow updates these columns alone, and addColumn clamps its index into the same range.
    const MLong c0 = clampI(r->left - depth, 0, W - 1), c1 = clampI(r->right - 1 + depth, 0, W - 1);
    auto addRow = [&](MLong row, int sign) {
        for (MLong cx = c0; cx <= c1; ++cx) {
            MLong c[3];
            mip_Fetch(s, src, cx, row, c);
            for (int i = 0; i < 3; ++i)
                sums[3 * cx + i] += sign * c[i];
        }
    };
    std::memset(sums, 0, 3 * sizeof(int64_t) * static_cast<size_t>(W));
    for (MLong k = -depth; k <= depth; ++k)
        addRow(r->top + k, 1);
    for (MLong y = r->top; y < r->bottom; ++y) {
        if (y > r->top) {
            addRow(y + depth, 1);
            addRow(y - depth - 1, -1);
        }
        // Doubles hold these whole-number sums exactly, so adding and later removing a column
        // leaves no rounding residue.
        double S[3] = {0, 0, 0};
        auto addColumn = [&](MLong cx, int sign) {
            const int64_t* column = sums + 3 * clampI(cx, 0, W - 1);
            for (int i = 0; i < 3; ++i)
                S[i] += sign * static_cast<double>(column[i]);
        };
        // Loads all but the last column of the first window. The pixel loop adds column x + depth
        // before using the sum and removes x - depth afterwards, so S covers N columns exactly
        // when it is read.
        for (MLong cx = r->left - depth; cx < r->left + depth; ++cx)
            addColumn(cx, 1);
        for (MLong x = r->left; x < r->right; ++x) {
            addColumn(x + depth, 1);
            MLong c[3];
            mip_Fetch(s, src, x, y, c);
            const MLong Lc = rgb ? static_cast<MLong>(weightedLuma(s, c)) : c[0];
            const double Sw = rgb
                ? s->luma[0] * S[0] + s->luma[1] * S[1] + s->luma[2] * S[2] + s->luma[3]
                : S[0];
            // Same mean test as in the fast kernel, with both sides scaled by N * N. Dark pixels,
            // with luma of 55 or less, count as not light whatever surrounds them.
            const bool light = Sw < static_cast<double>(N * N * (Lc + offset)) && Lc > 55;
            if (s->dwEffect == kMipThresholdSketch) {
                c[0] = c[1] = c[2] = light ? 255 : 0;
                if (!rgb)
                    c[1] = c[2] = 128;
            } else if (!light) {
                // The luma change is computed once and added to each colour channel, so the
                // differences between channels survive unless the table limits them.
                const MLong d = C[2 * (Lc - 117)] - Lc;
                if (rgb)
                    for (auto& v : c)
                        v = C[v + d];
                else
                    c[0] = C[c[0] + d];
            }
            mip_Store(s, dst, x, y, c);
            addColumn(x - depth, -1);
        }
    }
    MMemFree(nullptr, sums);
    return MOK;
}

MRESULT zonedBlurSlow(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MLong n = s->param[0], cx = s->param[1], cy = s->param[2];
    const int64_t n64 = n;
    // Radii of the zones as shares of n. For n = 200 they are 136, 158 and 186.
    const int64_t A = n64 - (32 * n64) / 100, B = n64 - (21 * n64) / 100,
                  Cc = n64 - (7 * n64) / 100;
    static const MLong kReciprocal[5] = {0, 0, 13107, 9362, 7281};
    for (MLong y = r->top; y < r->bottom; ++y) {
        for (MLong x = r->left; x < r->right; ++x) {
            MLong c[3];
            mip_Fetch(s, src, x, y, c);
            // Widened to 64 bits before multiplying and compared with squared radii, which avoids
            // a square root.
            const int64_t d2
                = static_cast<int64_t>(x - cx) * (x - cx) + static_cast<int64_t>(y - cy) * (y - cy);
            if (d2 > A * A) {
                // Half width of the blur, growing outwards. With n = 200, a pixel at distance 150
                // averages 5 columns, at 170 it averages 7 and at 190 it averages 9; up to 136 it
                // stays sharp.
                const MLong h = d2 <= B * B ? 2 : (d2 <= Cc * Cc ? 3 : 4);
                MLong sum[3] = {0, 0, 0};
                for (MLong k = -h; k <= h; ++k) {
                    MLong v[3];
                    mip_Fetch(s, src, x + k, y, v);
                    for (int i = 0; i < 3; ++i)
                        sum[i] += v[i];
                }
                // For YUV only luma is averaged, and the fetched chroma is stored back as it was.
                const int channels = rgb ? 3 : 1;
                // kReciprocal[h] is 65536 / (2h + 1) rounded down, so a flat 255 comes out as 254
                // after blurring.
                for (int i = 0; i < channels; ++i)
                    c[i]
                        = static_cast<MLong>((static_cast<int64_t>(sum[i]) * kReciprocal[h]) >> 16);
            }
            mip_Store(s, dst, x, y, c);
        }
    }
    return MOK;
}

} // namespace

// Picks a kernel by effect. Each refusal comes before the first write, so MERR_UNSUPPORTED means
// the destination rows are untouched.
MRESULT mip_NeighbourFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    switch (s->dwEffect) {
    case kMipSharpen:
        if (isRgb24(s)) {
            sharpenPlane(s, r, src->ppRow[0], dst->ppRow[0], 3);
            return MOK;
        }
        // One byte a pixel on plane 0 alone; chroma planes are not written here.
        if (isPlanarYuv(s) || s->pix.dwKind == kLayoutGrey) {
            sharpenPlane(s, r, src->ppRow[0], dst->ppRow[0], 1);
            return MOK;
        }
        return MERR_UNSUPPORTED;
    case kMipBoxBlur:
        return boxBlurFast(s, r, dst, src);
    case kMipEmboss:
        return embossFast(s, r, dst, src);
    case kMipEdgeSketch:
        return edgeSketchFast(s, r, dst, src);
    case kMipOilPaint:
        return oilPaintFast(s, r, dst, src);
    case kMipCartoon:
        return cartoonFastPacked(s, r, dst, src);
    default:
        return MERR_UNSUPPORTED;
    }
}

// *handled tells two refusals apart: true with MERR_UNSUPPORTED means the effect belongs here but
// not for this layout, false means the effect is not one of these at all.
MRESULT mip_NeighbourSlow(
    MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src, bool* handled)
{
    *handled = true;
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MDWord id = s->dwEffect;
    if (id == kMipThresholdSketch || id == kMipCartoon) {
        if (s->pix.dwKind == kLayoutPackedYuv)
            return MERR_UNSUPPORTED; // only the fast kernel reads packed 4:2:2
        return cartoonSlow(s, r, dst, src);
    }
    if (id == kMipZonedBlur)
        return zonedBlurSlow(s, r, dst, src);
    if (id == kMipSharpen) {
        const MDWord f = s->pix.dwFormat;
        if (f != 0x15000454 && f != 0x15001454)
            return MERR_UNSUPPORTED; // the per-row weights exist for 5-6-5 pictures only
    }
    if (id == kMipSharpen || id == kMipSmooth || id == kMipEdgeSketch || id == kMipBoxBlur
        || id == kMipOilPaint || id == kMipEmboss) {
        for (MLong y = r->top; y < r->bottom; ++y)
            for (MLong x = r->left; x < r->right; ++x) {
                MLong c[3];
                mip_Fetch(s, src, x, y, c);
                if (id == kMipBoxBlur || id == kMipOilPaint) {
                    mip_Store(s, dst, x, y, c); // no general kernel: the pixel passes through
                    continue;
                }
                if (id == kMipEmboss) {
                    MLong p[3];
                    mip_Fetch(s, src, x + s->param[0], y + s->param[0], p);
                    const MByte* C = s->table + 256;
                    if (rgb) {
                        // Uses fixed weights instead of s->luma, so channel 0 has to be red in
                        // what mip_Fetch returns.
                        const auto Lc
                            = static_cast<MLong>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
                        const auto Lp
                            = static_cast<MLong>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
                        if (s->param[1] != 0) {
                            c[0] = c[1] = c[2] = C[Lc - Lp + 128];
                        } else {
                            // Without the grey option, the luma change is added to each channel,
                            // which keeps the pixel's colour visible in the relief.
                            const MLong d = C[Lc - Lp + 128] - Lc;
                            for (auto& v : c)
                                v = C[v + d];
                        }
                    } else {
                        c[0] = C[c[0] - p[0] + 128];
                        if (s->param[1] != 0)
                            c[1] = c[2] = 128;
                    }
                    mip_Store(s, dst, x, y, c);
                    continue;
                }
                MLong b[9][3];
                fetch3x3(s, src, x, y, b);
                const int channels = rgb ? 3 : 1;
                if (id == kMipSmooth) {
                    for (int k = 0; k < channels; ++k) {
                        const MLong g1
                            = (b[5][k] + b[8][k] + b[7][k]) - (b[1][k] + b[0][k] + b[3][k]);
                        // Either gradient at 64 or more marks an edge and leaves the channel
                        // alone. Channels decide separately, so one may be smoothed while another
                        // is kept.
                        if (std::abs(g1) >= 64)
                            continue;
                        const MLong g2
                            = (b[3][k] + b[6][k] + b[7][k]) - (b[1][k] + b[2][k] + b[5][k]);
                        if (std::abs(g2) >= 64)
                            continue;
                        // Mean of the eight neighbours without the centre, rounded down. Next to a
                        // step from 100 to 120 the gradients are 40 and -40, and the centre 100
                        // becomes 860 >> 3 = 107. A step of 32 reaches 64 and is kept.
                        c[k] = (b[0][k] + b[1][k] + b[2][k] + b[3][k] + b[5][k] + b[6][k] + b[7][k]
                                   + b[8][k])
                            >> 3;
                    }
                } else if (id == kMipEdgeSketch) {
                    MLong G[3];
                    for (int k = 0; k < 3; ++k) {
                        const MLong e1
                            = (b[3][k] + b[6][k] + b[7][k]) - (b[1][k] + b[2][k] + b[5][k]);
                        const MLong e2
                            = (b[5][k] + b[8][k] + b[7][k]) - (b[0][k] + b[1][k] + b[3][k]);
                        G[k] = 2 * std::max(std::abs(e1), std::abs(e2));
                    }
                    const bool edgeOnly = s->param[1] != 0;
                    if (rgb) {
                        const MLong v = s->table[std::min<MLong>(
                            static_cast<MLong>(weightedLuma(s, G)), 255)];
                        const auto Lc = static_cast<MLong>(weightedLuma(s, c));
                        // Shifts the channels together so that luma falls to v. With Lc = 200 and
                        // v = 150, the pixel (210, 200, 180) becomes (160, 150, 130). Lc >= v
                        // ensures that it never brightens.
                        if (edgeOnly)
                            c[0] = c[1] = c[2] = v;
                        else if (v < 181 && Lc >= v)
                            for (auto& ch : c)
                                ch = clampI(ch + v - Lc, 0, 255);
                    } else {
                        const MLong v = s->table[std::min<MLong>(G[0], 255)];
                        if (edgeOnly)
                            c[0] = v;
                        else if (v <= 180)
                            c[0] = std::min(c[0], v);
                    }
                } else { // 0x1A00 on 5-6-5 pictures
                    MLong D[3];
                    for (int k = 0; k < 3; ++k) {
                        MLong sum = 0;
                        for (auto& n : b)
                            sum += n[k];
                        // The sum includes the centre, so this is eight times the pixel minus its
                        // eight neighbours, and zero on flat ground.
                        D[k] = 9 * c[k] - sum;
                    }
                    const auto d = static_cast<MLong>(
                        s->luma[0] * D[0] + s->luma[1] * D[1] + s->luma[2] * D[2] + s->luma[3]);
                    const auto Lc = static_cast<MLong>(weightedLuma(s, c));
                    // An unsigned range test for d outside -48 to 48. For d = -49 the sum is -1
                    // and wraps to a huge value, so it passes; d = 48 gives 96 and does not. Small
                    // differences are thus not amplified.
                    if (static_cast<MDWord>(d + 48) > 96u) {
                        // For this effect and format the table holds one MLong per picture row, so
                        // it must reach at least to row bottom - 1.
                        const MLong weight = reinterpret_cast<const MLong*>(s->table)[y];
                        // The weight has 8 fractional bits: d = 60 with weight 64 adds 15.
                        const MLong o = clampI(
                            Lc + static_cast<MLong>((static_cast<int64_t>(d) * weight) >> 8), 0,
                            255);
                        for (auto& ch : c)
                            ch = clampI(o + ch - Lc, 0, 255);
                    }
                }
                mip_Store(s, dst, x, y, c);
            }
        return MOK;
    }
    *handled = false;
    return MERR_UNSUPPORTED;
}
