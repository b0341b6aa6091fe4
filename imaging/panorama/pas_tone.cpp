// Tone and colour matching of neighbouring frames: a reference frame chosen so that the total
// correction stays small, luma mapped by a straight tone line fitted between the quantiles of the
// two overlap histograms, chroma by a small constant shift.
#include "pas_tone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

using std::ptrdiff_t;

// Corrects neighbouring frames through byte tables, along two paths that share the line fit and
// the table builder. For frames in memory, overlap and whole-frame histograms are gathered, every
// frame is tried as the reference on histograms alone, and the pixels are then rewritten join by
// join outward from the chosen one. Each step measures a neighbour that may already be corrected,
// so the order of the joins matters. The temp-file path touches no pixels: it derives one frame's
// tables from its neighbour's, using stored cumulative histograms and sums. A separate choice
// ranks histograms by spread and median.
constexpr MLong kMaxLumaShift = 120;
constexpr MLong kMaxChromaShift = 5;
constexpr MLong kMaxChromaShiftTempFile = 19;
constexpr MLong kCostStart = 100000000;

MByte clamp_byte(MLong v) { return static_cast<MByte>(std::clamp<MLong>(v, 0, 255)); }

// Truncation toward zero of a double-precision result; a value that is an integer but for the
// rounding of the sums (an exact tone shift) is taken as that integer.
MLong truncate(double v)
{
    // 65535.9999999 gives 65536, where a plain cast would lose one; 2.7 still gives 2 and -2.7
    // gives -2.
    const double r = std::round(v);
    return static_cast<MLong>(std::fabs(v - r) < 1e-6 ? r : std::trunc(v));
}

// Adds the Y samples of a rectangle of a planar frame to a histogram; returns their sum.
double add_rect(
    const KPS_OFFSCREEN* f, int plane, MLong left, MLong top, MLong w, MLong h, MLong* hist)
{
    const auto& p = f->u.planar;
    // The rectangle is not clipped, so the caller must keep it inside the plane. An empty one adds
    // nothing and returns 0.
    double sum = 0;
    for (MLong y = 0; y < h; ++y) {
        const MByte* row
            = p.pPlane[plane] + static_cast<ptrdiff_t>(top + y) * p.i32LineBytes[plane] + left;
        for (MLong x = 0; x < w; ++x) {
            // Chroma callers need just the sum and pass null.
            if (hist != nullptr) {
                ++hist[row[x]];
            }
            sum += row[x];
        }
    }
    return sum;
}

// Rewrites the whole plane in place, not just the overlap, so whatever is measured on this frame
// afterwards sees the corrected values.
void apply_table(KPS_OFFSCREEN* f, int plane, const MByte* table)
{
    auto& p = f->u.planar;
    for (MLong y = 0; y < p.i32Height[plane]; ++y) {
        MByte* row = p.pPlane[plane] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[plane];
        for (MLong x = 0; x < p.i32Width[plane]; ++x) {
            row[x] = table[row[x]];
        }
    }
}

void shift_table(MLong d, MByte* table)
{
    for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
        // Clamped, not wrapped: with d = 5 the value 253 becomes 255.
        table[i] = clamp_byte(i + d);
    }
}

MLong* zeroed_hist()
{
    auto* h = static_cast<MLong*>(KPS360_MemAlloc(KPS_HIST_BINS * 4));
    if (h != nullptr) {
        // Needed because add_rect adds to what is there.
        std::memset(h, 0, KPS_HIST_BINS * 4);
    }
    return h;
}

// Cumulative counts, from raw (cumulative = false) or already cumulative histograms.
void cumulate(const MLong* hist, bool already, MLong* out)
{
    MLong total = 0;
    for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
        // Raw counts 2, 0, 3 become 2, 2, 5; a histogram that is cumulative already is copied as
        // it stands.
        total = already ? hist[i] : total + hist[i];
        out[i] = total;
    }
}

// Pairs the pixels of both histograms by rank and fits y = intercept + slope * x by least squares,
// the slope in 1/65536. The intercept is truncated first and the slope then fitted to that whole
// number. If x holds the values 10 and 20 and y holds 15 and 25, the sums are 30, 40, 500 and 650;
// the intercept is (500 * 40 - 30 * 650) / 100 = 5 and the slope 65536, a pure shift by 5. On
// failure the outputs are left untouched.
bool fit_cumulative(
    const MLong* cy, const MLong* cx, MLong n, bool scaled, MLong* intercept, MLong* slope)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    MLong by = 0;
    MLong bx = 0;
    for (MLong k = 0; k < n; ++k) {
        // Moves to the first bin whose cumulative count exceeds k, the value of the pixel of rank
        // k. Neither index ever goes back, so the walk is linear. The limit at the last bin holds
        // it inside the table when a histogram has fewer than n pixels.
        while (by < KPS_HIST_BINS - 1 && cy[by] <= k) {
            ++by;
        }
        while (bx < KPS_HIST_BINS - 1 && cx[bx] <= k) {
            ++bx;
        }
        sx += bx;
        sy += by;
        sxx += double(bx) * bx;
        sxy += double(bx) * by;
    }
    double count = n;
    // The factor cancels in both quotients, so the line is the same but for rounding; it only
    // keeps the sums and their products smaller.
    if (scaled) {
        sx /= 100000;
        sy /= 100000;
        sxx /= 100000;
        sxy /= 100000;
        count /= 100000;
    }
    // Vanishes when there are no pixels or when all of x lies in one bin, where a slope cannot be
    // determined.
    const double denominator = count * sxx - sx * sx;
    if (denominator == 0 || sxx == 0) {
        return false;
    }
    *intercept = truncate((sxx * sy - sx * sxy) / denominator);
    *slope = truncate((sxy - *intercept * sx) * 65536 / sxx);
    return true;
}

// Spread, median and lower bound of a histogram, kept as bytes.
struct HistShape {
    MByte median;
    MByte spread;
};

HistShape shape_of(const MLong* h)
{
    MLong total = 0;
    for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
        total += h[i];
    }
    MLong run = 0;
    MLong median = 0;
    // Stops at the first bin where the running count passes half the total. With 3 pixels at 10
    // and 2 at 50 the median is 10 and the spread 40.
    while (median < KPS_HIST_BINS && run + h[median] <= total / 2) {
        run += h[median];
        ++median;
    }
    MLong low = 0;
    while (low < KPS_HIST_BINS && h[low] == 0) {
        ++low;
    }
    MLong high = KPS_HIST_BINS - 1;
    while (high > 0 && h[high] == 0) {
        --high;
    }
    // An empty histogram runs median and low to 256 and high to 0; stored as bytes, both median
    // and spread become 0.
    return {static_cast<MByte>(median), static_cast<MByte>(high - low)};
}

// One pass of the best-spread choice over the frames not excluded; -1 when none wins.
MLong best_pass(const HistShape* shapes, MLong count, MLong skip_a, MLong skip_b)
{
    MLong best = -1;
    MLong c = 0;
    MLong best_median = 0;
    for (MLong i = 0; i < count; ++i) {
        if (i == skip_a || i == skip_b) {
            continue;
        }
        const MLong d = shapes[i].spread;
        bool wins;
        // A spread must lead by more than about an eighth to decide alone; closer ones are settled
        // by the higher median. Against a best of 160, a spread of 200 wins (175 > 160), 140 loses
        // (143 >= 140) and 170 is left to the median.
        if (d - d / 8 > c) {
            wins = true;
        } else if (c - d / 8 >= d) {
            wins = false;
        } else {
            wins = shapes[i].median > best_median;
        }
        // The first frame not excluded is taken whatever its values, so -1 comes back only when no
        // frame is left to look at.
        if (wins || best < 0) {
            best = i;
            c = d;
            best_median = shapes[i].median;
        }
    }
    return best;
}

} // namespace

// Takes raw histograms, y of the side to be matched and x of the side to be changed; count is the
// number of pixels in each.
bool KPS360_FitToneLine(
    const MLong* y, const MLong* x, MLong count, bool scaled, MLong* intercept, MLong* slope)
{
    MLong cy[KPS_HIST_BINS];
    MLong cx[KPS_HIST_BINS];
    cumulate(y, false, cy);
    cumulate(x, false, cx);
    return fit_cumulative(cy, cx, count, scaled, intercept, slope);
}

void KPS360_ToneTable(MLong intercept, MLong slope, MByte* table)
{
    table[0] = clamp_byte(intercept);
    MLong acc = 0;
    // Slope and running sum are in 1/65536, and the shift rounds down. With intercept -10 and
    // slope 98304 (1.5), entry 100 is -10 + 150 = 140.
    for (MLong i = 1; i < KPS_HIST_BINS; ++i) {
        acc += slope;
        table[i] = clamp_byte(intercept + (acc >> 16));
    }
}

// Changes tgt so that its overlap resembles that of ref, which is only read. rect lies in ref, and
// the area of the same size in tgt starts at (tl, tt). Both must have three separate planes with
// chroma halved in both directions. An empty overlap changes nothing and counts as success.
MRESULT KPS360_PASColorChange(
    const KPS_OFFSCREEN* ref, KPS_OFFSCREEN* tgt, const __tag_rect* rect, MLong tl, MLong tt)
{
    if (ref == nullptr || tgt == nullptr || rect == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong w = rect->right - rect->left;
    const MLong h = rect->bottom - rect->top;
    const MLong n = w * h;
    if (w <= 0 || h <= 0) {
        return KPS_OK;
    }
    MLong* href = zeroed_hist();
    MLong* htgt = zeroed_hist();
    auto* table = static_cast<MByte*>(KPS360_MemAlloc(KPS_HIST_BINS));
    if (href == nullptr || htgt == nullptr || table == nullptr) {
        KPS360_MemFree(href);
        KPS360_MemFree(htgt);
        KPS360_MemFree(table);
        return KPS_ERR_MEMORY;
    }
    const double sref = add_rect(ref, 0, rect->left, rect->top, w, h, href);
    const double stgt = add_rect(tgt, 0, tl, tt, w, h, htgt);
    MLong intercept = 0;
    MLong slope = 0;
    // The mean luminance may differ by at most 119 whole levels. Beyond that, or when no line can
    // be fitted, the luminance stays as it is, while the chroma below is still examined.
    if (std::abs(static_cast<MLong>(std::trunc((sref - stgt) / n))) < kMaxLumaShift
        && KPS360_FitToneLine(href, htgt, n, true, &intercept, &slope)) {
        KPS360_ToneTable(intercept, slope, table);
        apply_table(tgt, 0, table);
    }
    // For even sides this is the number of samples in the halved rectangle. It is zero below four
    // pixels, where the loop is skipped and the division by it avoided.
    const MLong quarter = n / 4;
    for (int plane = 1; plane <= 2 && quarter > 0; ++plane) {
        const double r = add_rect(ref, plane, rect->left / 2, rect->top / 2, w / 2, h / 2, nullptr);
        const double t = add_rect(tgt, plane, tl / 2, tt / 2, w / 2, h / 2, nullptr);
        const MLong d = static_cast<MLong>(std::trunc((r - t) / quarter));
        // A shift of up to 5 either way is applied; a larger difference leaves the plane
        // unchanged.
        if (std::abs(d) <= kMaxChromaShift) {
            shift_table(d, table);
            apply_table(tgt, plane, table);
        }
    }
    KPS360_MemFree(href);
    KPS360_MemFree(htgt);
    KPS360_MemFree(table);
    return KPS_OK;
}

// Simulates one correction step on histograms alone. The line that brings b to a is applied to the
// output of the table gathered so far, and the result is written back for the next step of the
// chain. weights is the histogram of the whole frame, so the cost added is a number of pixels.
MRESULT KPS360_PASHistChange(
    const MLong* a, const MLong* b, const MLong* weights, MByte* table, MLong* cost)
{
    MLong n = 0;
    for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
        n += a[i];
    }
    MByte f[KPS_HIST_BINS];
    MLong intercept = 0;
    MLong slope = 65536;
    // Without a usable fit the step counts as no change: intercept 0 and slope 1.0.
    if (!KPS360_FitToneLine(a, b, n, false, &intercept, &slope)) {
        intercept = 0;
        slope = 65536;
    }
    KPS360_ToneTable(intercept, slope, f);
    MLong added = 0;
    for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
        const MLong v = f[table[i]];
        // Pixels that end near black or white are charged here, and those moved by more than 60
        // levels once more below: level 180 mapped to 245 is charged twice.
        if (v <= 10 || v >= 240) {
            added += weights[i];
        }
        if (std::abs(v - i) > 60) {
            added += weights[i];
        }
        table[i] = static_cast<MByte>(v);
    }
    *cost += added;
    return KPS_OK;
}

// Tries each of the m frames as the reference and returns the one with the lowest simulated cost;
// on a tie the lowest index stays. Join j has its earlier frame's histogram at pairs[2j] and its
// later frame's at pairs[2j + 1], so the argument order is exchanged between the two directions to
// keep the side nearer the reference first.
void KPS360_GetMinChangeHist(MLong* const* pairs, MLong* const* frames, MLong m, MLong* index)
{
    // A cost has to be below this start value to be chosen; if none is, index 0 remains.
    MLong best = kCostStart;
    *index = 0;
    for (MLong c = 0; c < m; ++c) {
        MByte table[KPS_HIST_BINS];
        // Each candidate starts from the identity, so no correction is carried over from the one
        // before.
        for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
            table[i] = static_cast<MByte>(i);
        }
        MLong cost = 0;
        for (MLong j = c - 1; j >= 0; --j) {
            KPS360_PASHistChange(pairs[2 * j + 1], pairs[2 * j], frames[j], table, &cost);
        }
        for (MLong j = c + 1; j < m; ++j) {
            KPS360_PASHistChange(
                pairs[2 * (j - 1)], pairs[2 * (j - 1) + 1], frames[j], table, &cost);
        }
        if (cost < best) {
            best = cost;
            *index = c;
        }
    }
}

MRESULT KPS360_PASColorAdjust(
    KPS_OFFSCREEN** frames, const KPS_OVERLAP* ov, MLong count, MLong closing)
{
    if (frames == nullptr || ov == nullptr || count < 2) {
        return KPS_OK;
    }
    const MLong c = closing != 0 ? 1 : 0;
    // A closed circle has one join more, and its first frame is counted again at the end: five
    // frames give 5 joins and 6 histograms, an open row of five gives 4 and 5. ov must hold p
    // records.
    const MLong p = count - 1 + c;
    const MLong m = count + c;
    auto** pairs
        = static_cast<MLong**>(KPS360_MemAlloc(static_cast<MLong>(sizeof(MLong*)) * 2 * p));
    auto** hists = static_cast<MLong**>(KPS360_MemAlloc(static_cast<MLong>(sizeof(MLong*)) * m));
    bool ok = pairs != nullptr && hists != nullptr;
    if (ok) {
        // Cleared before any histogram is allocated, so that after a failure halfway release meets
        // null entries, not stray pointers.
        std::memset(pairs, 0, sizeof(MLong*) * static_cast<size_t>(2 * p));
        std::memset(hists, 0, sizeof(MLong*) * static_cast<size_t>(m));
        for (MLong i = 0; ok && i < 2 * p; ++i) {
            ok = (pairs[i] = zeroed_hist()) != nullptr;
        }
        for (MLong i = 0; ok && i < m; ++i) {
            ok = (hists[i] = zeroed_hist()) != nullptr;
        }
    }
    const auto release = [&] {
        for (MLong i = 0; pairs != nullptr && i < 2 * p; ++i) {
            KPS360_MemFree(pairs[i]);
        }
        for (MLong i = 0; hists != nullptr && i < m; ++i) {
            KPS360_MemFree(hists[i]);
        }
        KPS360_MemFree(pairs);
        KPS360_MemFree(hists);
    };
    if (!ok) {
        release();
        return KPS_ERR_MEMORY;
    }
    const auto add_first = [&](const KPS_OFFSCREEN* f, const KPS_OVERLAP& o, MLong* hist) {
        add_rect(f, 0, o.lFirstLeft, o.lFirstTop, o.lFirstRight - o.lFirstLeft,
            o.lFirstBottom - o.lFirstTop, hist);
    };
    const auto add_second = [&](const KPS_OFFSCREEN* f, const KPS_OVERLAP& o, MLong* hist) {
        add_rect(f, 0, o.lSecondLeft, o.lSecondTop, o.lSecondRight - o.lSecondLeft,
            o.lSecondBottom - o.lSecondTop, hist);
    };
    for (MLong k = 0; k < m; ++k) {
        const KPS_OFFSCREEN* f = (c != 0 && k == m - 1) ? frames[0] : frames[k];
        // Frame k is the earlier frame of join k and the later one of join k - 1, so an inner
        // frame adds to two overlap histograms.
        if (k < p) {
            add_first(f, ov[k], pairs[2 * k]);
        }
        if (k > 0) {
            add_second(f, ov[k - 1], pairs[2 * (k - 1) + 1]);
        }
        add_rect(f, 0, 0, 0, f->u.planar.i32Width[0], f->u.planar.i32Height[0], hists[k]);
    }
    MLong r = 0;
    KPS360_GetMinChangeHist(pairs, hists, m, &r);
    // The choice is made, so the histograms go back to the arena before the corrections allocate
    // their own.
    release();

    // Matches frame j to frame j + 1 across join j; rightward works the other way round and takes
    // its target separately, because the closing join leads back to frame 0.
    const auto leftward = [&](MLong j) {
        const __tag_rect rect{
            ov[j].lSecondLeft, ov[j].lSecondTop, ov[j].lSecondRight, ov[j].lSecondBottom};
        (void)KPS360_PASColorChange(
            frames[j + 1], frames[j], &rect, ov[j].lFirstLeft, ov[j].lFirstTop);
    };
    const auto rightward = [&](MLong j, KPS_OFFSCREEN* target) {
        const __tag_rect rect{
            ov[j].lFirstLeft, ov[j].lFirstTop, ov[j].lFirstRight, ov[j].lFirstBottom};
        (void)KPS360_PASColorChange(frames[j], target, &rect, ov[j].lSecondLeft, ov[j].lSecondTop);
    };
    if (c != 0 && r == count) {
        rightward(count - 1, frames[0]);
        for (MLong j = count - 2; j >= 0; --j) {
            leftward(j);
        }
        return KPS_OK;
    }
    // Works outward so that each frame is matched to a neighbour that is already final. With r = 2
    // and five frames the joins run 1, 0 and then 2, 3, and frame 2 itself is not changed by them.
    for (MLong j = r - 1; j >= 0; --j) {
        leftward(j);
    }
    for (MLong j = r; j <= count - 2; ++j) {
        rightward(j, frames[j + 1]);
    }
    if (c != 0) {
        // Comes last, so frame 0 is measured against the last frame after that one's own
        // correction.
        rightward(count - 1, frames[0]);
    }
    return KPS_OK;
}

// Derives the tables of one frame of pair a from those of the other: with sense 0 the earlier
// frame follows the later, otherwise the reverse. The source's tables must be finished before the
// call, since they are built into the result. Missing stores or a pixel count of zero leave
// everything as it was and return 0.
MRESULT KPS360_PASColorChange_Temp_File(KPS_CONTEXT* ctx, MLong pixels, MLong a, MLong sense)
{
    if (ctx == nullptr || ctx->pHistograms == nullptr || ctx->pOverlapSums == nullptr
        || ctx->pFrameTables == nullptr || ctx->lFrameCount <= 0 || pixels <= 0) {
        return KPS_OK;
    }
    // The pair after the last frame wraps to frame 0, which serves the closing join.
    const MLong b = (a + 1) % ctx->lFrameCount;
    const MLong* left = ctx->pHistograms + KPS_HIST_BINS * (2 * a);
    const MLong* right = ctx->pHistograms + KPS_HIST_BINS * (2 * a + 1);
    const MLong* sums = ctx->pOverlapSums + 6 * a;
    const MLong src_frame = sense == 0 ? b : a;
    const MLong dst_frame = sense == 0 ? a : b;
    const MLong* x = sense == 0 ? left : right;
    const MLong* y = sense == 0 ? right : left;
    // Sums of the source side and of the destination side.
    const MLong* src_sums = sense == 0 ? sums + 3 : sums;
    // Six sums a pair: three planes of the earlier frame's strip, then three of the later one's.
    const MLong* dst_sums = sense == 0 ? sums : sums + 3;
    // 768 bytes a frame, 256 for each of the three planes.
    const MByte* src = ctx->pFrameTables + 768 * src_frame;
    MByte* dst = ctx->pFrameTables + 768 * dst_frame;
    const MLong t = std::abs(src_sums[0] - dst_sums[0]) / pixels;
    MLong intercept = 0;
    MLong slope = 0;
    // The stored histograms go straight to the rank walk and so must be cumulative already. A mean
    // difference below one level or above 119 leaves the luminance table untouched.
    if (t >= 1 && t <= kMaxLumaShift - 1
        && fit_cumulative(y, x, pixels, false, &intercept, &slope)) {
        MByte line[KPS_HIST_BINS];
        KPS360_ToneTable(intercept, slope, line);
        for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
            // Applies the new line first and the source's own correction after it: if the line
            // takes 100 to 110 and the source's table takes 110 to 115, entry 100 becomes 115.
            dst[i] = src[line[i]];
        }
    }
    const MLong quarter = pixels / 4;
    for (int plane = 1; plane <= 2 && quarter > 0; ++plane) {
        const MLong d = (src_sums[plane] - dst_sums[plane]) / quarter;
        if (std::abs(d) >= 1 && std::abs(d) <= kMaxChromaShiftTempFile) {
            for (MLong i = 0; i < KPS_HIST_BINS; ++i) {
                // The same chaining for chroma: with d = 4, entry 120 takes the source's entry
                // 124. Shifts of 0 or beyond 19 leave the plane's table as it is.
                dst[256 * plane + i] = src[256 * plane + clamp_byte(i + d)];
            }
        }
    }
    return KPS_OK;
}

void KPS360_GetBestHist(MLong* const* hists, MLong count, MLong* index)
{
    *index = 0;
    // 64 is the size of the local array below; outside the range the index stays 0.
    if (hists == nullptr || count <= 0 || count > 64) {
        return;
    }
    HistShape shapes[64];
    for (MLong i = 0; i < count; ++i) {
        shapes[i] = shape_of(hists[i]);
    }
    const MLong first = best_pass(shapes, count, -1, -1);
    MLong result = first;
    if (count >= 3) {
        MLong neighbour = -1;
        // An inner winner also excludes one neighbour from the second pass, the one before an even
        // index or after an odd one: 2 excludes 1, and 3 excludes 4. A winner at either end
        // excludes just itself.
        if (first > 0 && first < count - 1) {
            neighbour = (first % 2 == 0) ? first - 1 : first + 1;
        }
        // From three histograms on, the answer is the best of those left after the first winner is
        // taken out; with fewer, the first winner itself is returned.
        result = best_pass(shapes, count, first, neighbour);
    }
    *index = result >= 0 && result < count ? result : 0;
}
