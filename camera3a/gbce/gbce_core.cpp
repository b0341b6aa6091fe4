// GBCE core: statistics of the prepared paxels (channel and luma histograms, extremes, a grid
// of darkest-channel values and its flat cells), the black offset from the darkest flat areas,
// the global gain from the highlights, and the tone-curve parameter whose curve brings the
// luma histogram nearest the tuning's target shape. Integer arithmetic, no memory between calls.
#include <cstdlib>
#include <cstring>

#include "gbce.h"

// Step factors in 1/256 for the successive passes of gbce_alg_x0_search: about 2.4, 1.3 and 1.1,
// each pass finer than the one before.
const uint16_t x0_search_mult_arr[3] = {614, 332, 281};
const uint16_t sat_vs_gam_x0[4] = {102, 256, 10230, 256};

namespace {

// Low is tested first, so the result is in range only when low is not above high.
uint16_t clamp_u16(int32_t v, int32_t low, int32_t high)
{
    return uint16_t(v < low ? low : v > high ? high : v);
}

void derive_tuning(const gbce_alg_input* in, gbce_alg_state* s)
{
    const gbce_dtp_data& t = *in->tuning;
    const uint32_t strength = in->strength;
    s->black_percent = int16_t(t.black_min_percent);
    // Strength is in 1/256. Below 256 it scales the black limit down; from 256 upwards the limit
    // stays at black_max.
    s->black_limit
        = int16_t(strength < 256 ? (uint32_t(t.black_max) * strength) >> 8 : t.black_max);
    s->white_target = clamp_u16(int32_t((strength * t.white_level) >> 8), 1, 255);
    // Only the entries 0 to 7 of the compressed histogram hold single bins, so the first bin used
    // must not pass 7.
    s->first_bin = t.first_single_bin > 7 ? 7 : t.first_single_bin;
    s->match_range = t.match_bins < 24 ? 24 : t.match_bins;
    int16_t x0min = int16_t(t.x0_min), x0max = int16_t(t.x0_max);
    // The lower bound of 8 keeps the curve parameter usable as a divisor, here and in the slope
    // limit. Raising the maximum to the minimum afterwards keeps the range from being empty.
    x0min = x0min < 8 ? 8 : x0min;
    x0max = x0max < 8 ? 8 : x0max;
    x0max = x0max < x0min ? x0min : x0max;
    int16_t x0def = int16_t(t.x0_default);
    x0def = x0def < x0min ? x0min : x0def > x0max ? x0max : x0def;
    s->x0_min = x0min;
    s->x0_max = x0max;
    s->x0_default = x0def;
    // At black the curve rises by (V + 1023) / V, here in 1/256: V = 256 gives 1279, almost 5. The
    // cap is never below the slope of the default curve at unit gain.
    uint32_t slope_floor = ((uint32_t(x0def) + 1023) * 256) / uint32_t(x0def);
    s->slope_cap = uint16_t(in->slope_limit < slope_floor ? slope_floor : in->slope_limit);
    s->gain_cap = uint16_t(in->gain_limit < 256 ? 256 : in->gain_limit);
    s->flat_threshold = t.flat_threshold;
    s->flat_percent = int16_t(t.black_flat_percent);
    s->low_fraction = t.top_low_fraction;
    s->high_fraction = t.top_high_fraction;
    s->ratio_high = t.peak_ratio_high;
    s->ratio_low = t.peak_ratio_low;
    // Limits in the wrong order are collapsed to equal pairs. Equal ratios make gbce_alg_gain
    // leave out the highlight-dependent limit, which also avoids a division by zero there.
    if (s->low_fraction > s->high_fraction || s->ratio_high < s->ratio_low) {
        s->low_fraction = s->high_fraction;
        s->ratio_high = s->ratio_low;
    }
    uint16_t nc = clamp_u16(int32_t((strength * t.top_target_coloured) >> 8), 1, 255);
    uint16_t nn = clamp_u16(int32_t((strength * t.top_target_neutral) >> 8), 1, 255);
    s->target_coloured = nc;
    s->target_neutral = nn < nc ? nn : nc;
    s->rg_min = t.rg_min;
    s->rg_max = t.rg_max < t.rg_min ? t.rg_min : t.rg_max;
    s->bg_min = t.bg_min;
    s->bg_max = t.bg_max < t.bg_min ? t.bg_min : t.bg_max;
    // gbce_alg_gain divides by the tolerance, so zero becomes one.
    s->tolerance = t.colour_tolerance ? t.colour_tolerance : 1;
}

// Turns a paxel sum into a 10-bit mean: k is a factor in 1/65536, half a unit is added for
// rounding, and the result is held to 0..1023.
uint16_t channel(int32_t k, uint16_t sum)
{
    int64_t v = (int64_t(k) * sum + 32768) >> 16;
    return uint16_t(v > 1023 ? 1023 : v < 0 ? 0 : v);
}

void statistics(const gbce_alg_input* in, gbce_alg_state* s)
{
    const int32_t pixels = in->pixels;
    // Gain in 1/256 times 256, over the pixel count, merges gain and averaging into one factor.
    // With gain 256 and 64 pixels it is 1024, so a 10-bit sum of 32000 gives 500. The pixel count
    // must not be zero; gbce_alg_process sees to that before calling.
    int32_t kr = (int32_t(in->gain_r) * 256) / pixels;
    int32_t kg = (int32_t(in->gain_g) * 256) / pixels;
    int32_t kb = (int32_t(in->gain_b) * 256) / pixels;
    // The factor rather than each sample is shifted, which brings any bit depth to the 10-bit
    // scale in one step.
    if (in->bit_depth > 10) {
        int shift = in->bit_depth - 10;
        kr >>= shift;
        kg >>= shift;
        kb >>= shift;
    } else {
        int shift = 10 - in->bit_depth;
        kr <<= shift;
        kg <<= shift;
        kb <<= shift;
    }
    const uint32_t columns = in->columns, rows = in->rows;
    // Rows per grid cell, rounded, so that the grid becomes roughly as high as it is wide. With 36
    // columns and 100 rows g is 3 and the grid has 33 rows; the hundredth row is left out of all
    // the statistics.
    const uint32_t g = (rows + columns / 2) / columns;
    const uint32_t grid_rows = g >= 2 ? rows / g : rows;
    s->grid_rows = uint16_t(grid_rows);
    gbce_alg_info& info = s->info;
    auto take = [&](const gbce_paxel& p, uint16_t* r, uint16_t* gr, uint16_t* b) {
        *r = channel(kr, p.R);
        *gr = channel(kg, p.G);
        *b = channel(kb, p.B);
        s->hist_r[*r >> 4]++;
        s->hist_g[*gr >> 4]++;
        s->hist_b[*b >> 4]++;
        // The weights add up to 256, so y is 10-bit luma in 1/256. Shifting by 10 gives one of 256
        // bins, by 8 the 10-bit value: a grey of 500 falls in bin 125.
        uint32_t y = 77u * *r + 150u * *gr + 29u * *b + 128;
        s->luma_hist[y >> 10]++;
        uint16_t y8 = uint16_t(y >> 8);
        info.max_r = *r > info.max_r ? *r : info.max_r;
        info.max_g = *gr > info.max_g ? *gr : info.max_g;
        info.max_b = *b > info.max_b ? *b : info.max_b;
        info.max_y = y8 > info.max_y ? y8 : info.max_y;
        info.min_r = *r < info.min_r ? *r : info.min_r;
        info.min_g = *gr < info.min_g ? *gr : info.min_g;
        info.min_b = *b < info.min_b ? *b : info.min_b;
        info.min_y = y8 < info.min_y ? y8 : info.min_y;
        info.paxels_read++;
    };
    for (uint32_t row = 0; row < grid_rows; ++row)
        for (uint32_t c = 0; c < columns; ++c) {
            if (g >= 2) {
                // With at least 3 columns and at most 128 rows g is at most 43, and 43 * 1023 =
                // 43989 still fits 16 bits.
                uint16_t sr = 0, sg = 0, sb = 0; // 16-bit block accumulators
                for (uint32_t k = 0; k < g; ++k) {
                    uint16_t r, gr, b;
                    take(in->paxels[(row * g + k) * columns + c], &r, &gr, &b);
                    sr = uint16_t(sr + r);
                    sg = uint16_t(sg + gr);
                    sb = uint16_t(sb + b);
                }
                // The minimum is taken over the channel sums of the block, not paxel by paxel, and
                // then divided by g through a rounded reciprocal.
                uint32_t m = sr < sg ? sr : sg;
                m = sb < m ? sb : m;
                s->grid[row * columns + c] = uint16_t(((65536u / g) * m + 32768u) >> 16);
            } else {
                uint16_t r, gr, b;
                take(in->paxels[row * columns + c], &r, &gr, &b);
                uint16_t m = r < gr ? r : gr;
                s->grid[row * columns + c] = b < m ? b : m;
            }
        }
}

void flat_cells(gbce_alg_state* s, uint32_t columns)
{
    const uint32_t rows = s->grid_rows;
    const int32_t tf = s->flat_threshold;
    auto at = [&](uint32_t r, uint32_t c) -> int32_t { return s->grid[r * columns + c]; };
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < columns; ++c) {
            // Eight times the cell minus its eight neighbours is zero on an even or evenly sloping
            // area. A cell of 40 among neighbours of 41 gives -8: flat with a threshold of 9, not
            // with 8. A threshold of zero flags nothing.
            int32_t l = 8 * at(r, c);
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (dr || dc)
                        l -= at(r + dr, c + dc);
            s->flags[r * columns + c] = (-tf < l && l < tf) ? 100 : 0;
        }
    // Border cells lack a full neighbourhood, so they borrow the flag of the nearest inner cell.
    // The next pass reads them when it looks around the cells beside the border.
    if (rows >= 2) {
        memcpy(&s->flags[0], &s->flags[columns], columns * sizeof(uint16_t));
        memcpy(&s->flags[(rows - 1) * columns], &s->flags[(rows - 2) * columns],
            columns * sizeof(uint16_t));
    }
    for (uint32_t r = 0; r < rows && columns >= 2; ++r) {
        s->flags[r * columns] = s->flags[r * columns + 1];
        s->flags[r * columns + columns - 1] = s->flags[r * columns + columns - 2];
    }
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < columns; ++c) {
            uint32_t sum = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    sum += s->flags[(r + dr) * columns + (c + dc)];
            // Integer division makes this true only if all nine flags are set: eight give 800 / 9
            // = 88 and then 0, nine give 100 and then 1.
            if ((sum / 9) / 100 != 0) {
                uint32_t v = s->grid[r * columns + c];
                s->flat_hist[v > 1023 ? 1023 : v]++;
            }
        }
}

// Yields 1024 over the slope of the curve at one luma bin, since a steeper curve spreads the same
// paxels over more output levels. With k = 255 at bin 0 the slope is 2 and the result is 511.
uint32_t weight(int64_t u, uint32_t x)
{
    int32_t x2 = int32_t(uint32_t(x) * x * 1024u); // formed in 32 bits
    return uint32_t(uint64_t(int64_t(x2) * u) >> 28);
}

// Measures how far the luma histogram, after the curve for k, lies from the target; smaller is
// better. The parameter k is V / 4, because luma bins are on an 8-bit scale. It needs compressed
// and target to be filled.
uint32_t cost(const gbce_alg_state* s, uint32_t k)
{
    int64_t u = 268435456 / (int64_t(k + 255) * k);
    uint32_t total = 0;
    auto term = [&](uint32_t x, uint32_t shift, uint16_t h, uint16_t t) {
        uint32_t w = weight(u, x);
        // The shift is the base-2 logarithm of the bins averaged into an entry. Dividing by a
        // weight reduced that way counts the entry once for each of its bins.
        uint32_t divisor = w >> shift;
        if (divisor == 0)
            divisor = 1; // a weight of nothing counts as one
        // Dividing by 32 before squaring leaves the square more room in 32 bits.
        int32_t e = (int32_t(w * h) - int32_t(t)) / 32;
        uint32_t e2 = uint32_t(e) * uint32_t(e);
        total += e2 / divisor;
    };
    for (uint32_t b = s->first_bin; b <= 7; ++b)
        term(k + b, 0, s->compressed[b], s->target[b]);
    // The offsets are the middles of the merged bins: 9 for bins 8 and 9, and 20 for bins 16 to 23
    // in the next loop.
    for (uint32_t i = 0; i < 4; ++i)
        term(k + 9 + 2 * i, 1, s->compressed[8 + i], s->target[8 + i]);
    for (uint32_t i = 0; i < 30 && 20 + 8 * i <= s->match_range; ++i)
        term(k + 20 + 8 * i, 3, s->compressed[12 + i], s->target[12 + i]);
    return total;
}

} // namespace

// The caller owns the state and releases it with gbce_alg_delete. On failure of the allocation the
// pointer is null and the result is 1.
int gbce_alg_create(gbce_alg_state** state)
{
    if (!state)
        return 1;
    *state = static_cast<gbce_alg_state*>(calloc(1, sizeof(gbce_alg_state)));
    return *state ? 0 : 1;
}

int gbce_alg_delete(gbce_alg_state* state)
{
    if (!state)
        return 1;
    free(state);
    return 0;
}

// Reads the channel minima and the flat-cell histogram, so statistics and flat_cells must have run
// first.
int gbce_alg_black_offset(const gbce_alg_input* in, gbce_alg_state* s)
{
    if (!in || !s)
        return 2;
    // Stays at 1023 when no flat cell was found, so the flat limit then follows from the top of
    // the scale.
    int16_t i = 1023;
    for (int16_t v = 0; v < 1024; ++v)
        if (s->flat_hist[v]) {
            i = v;
            break;
        }
    s->info.lowest_flat = uint32_t(i);
    int32_t b = s->info.min_g;
    b = s->info.min_r < b ? s->info.min_r : b;
    b = s->info.min_b < b ? s->info.min_b : b;
    b = int16_t((b * s->black_percent) / 100);
    int32_t flat_limit = int16_t((int32_t(i) * s->flat_percent) / 100);
    int32_t limit = s->black_limit < flat_limit ? s->black_limit : flat_limit;
    // An offset above the limit is mirrored below it instead of being cut off, so a lifted dark
    // level soon gets no offset. With a limit of 40, 50 becomes 30 and 90 becomes -10, which ends
    // as 0.
    if (b > limit)
        b = int16_t(2 * limit - b);
    s->black = int16_t(b < 0 ? 0 : b);
    return 0;
}

// Finds the gain that brings the brightest channel value to the white target, then lowers it if
// the bulk of the highlights would pass a target of their own. That target depends on the colour
// and on how isolated the highlights are.
void gbce_alg_gain(const gbce_alg_input* in, gbce_alg_state* s)
{
    uint32_t mx = s->info.max_r;
    mx = s->info.max_g > mx ? s->info.max_g : mx;
    mx = s->info.max_b > mx ? s->info.max_b : mx;
    mx >>= 2;
    if (mx == 0)
        mx = 1;
    const uint32_t nx = uint32_t(in->columns) * in->rows;
    const uint32_t nlo = (nx * s->low_fraction) >> 8, nhi = (nx * s->high_fraction) >> 8;
    uint32_t bin[3] = {63, 63, 63}, peak[3] = {0, 0, 0};
    const uint16_t* hists[3] = {s->hist_r, s->hist_g, s->hist_b};
    for (int ch = 0; ch < 3; ++ch) {
        uint32_t count = 0;
        // Counting from the top, bin ends at the lowest bin with no more than nlo paxels at or
        // above it, and peak at the first where nhi are reached. With 10 paxels in bin 50, 30 in
        // bin 49, nlo 20 and nhi 40, bin is 50 and peak 49 * 256. Bin 0 is skipped, so bin is
        // never a zero divisor.
        for (uint32_t k = 63; k >= 1; --k) {
            count += hists[ch][k];
            if (count <= nlo)
                bin[ch] = k;
            if (count >= nhi) {
                peak[ch] = k * 256;
                break;
            }
        }
    }
    // The channel with the highest bin supplies both values; on a tie the earlier of red, green
    // and blue stays.
    uint32_t a = bin[0], p = peak[0];
    if (a < bin[1]) {
        a = bin[1];
        p = peak[1];
    }
    if (a < bin[2]) {
        a = bin[2];
        p = peak[2];
    }
    const int32_t c = int16_t(int32_t(p) / int32_t(a));
    const int32_t d = int32_t(bin[0] * 256) / int32_t(bin[1]);
    const int32_t e = int32_t(bin[2] * 256) / int32_t(bin[1]);
    // h becomes the largest distance by which either colour ratio leaves its range, and zero when
    // both are inside.
    int32_t h = 0;
    if (d < s->rg_min)
        h = s->rg_min - d;
    if (d > s->rg_max && d - s->rg_max > h)
        h = d - s->rg_max;
    if (e < s->bg_min && s->bg_min - e > h)
        h = s->bg_min - e;
    if (e > s->bg_max && e - s->bg_max > h)
        h = e - s->bg_max;
    const int32_t tol = s->tolerance;
    // Blends from the neutral to the coloured target as h grows. With tolerance 32, h = 8 and
    // targets 200 and 240 the result is 210.
    int32_t n = h < tol ? uint8_t(((tol - h) * s->target_neutral + h * s->target_coloured) / tol)
                        : s->target_coloured;
    const int32_t o = s->ratio_high, pl = s->ratio_low, white = s->white_target;
    uint32_t q;
    if (o == pl) {
        n = 0;
        q = 65535;
    } else {
        // Between the two ratios the target slides towards white: with ratios 200 and 240, c =
        // 230, n = 210 and white 250 it is 220. At or below the lower ratio the highlights are
        // isolated and white itself is used.
        if (c < o)
            n = uint8_t(((c - pl) * n + white * (o - c)) / (o - pl));
        if (c <= pl)
            n = white;
        // a is a 6-bit bin, so a * 4 puts it on the 8-bit scale of the targets.
        q = (uint32_t(n) * 256) / (a * 4);
    }
    uint32_t gain = (uint32_t(white) * 256) / mx;
    gain = q < gain ? q : gain;
    s->gain = uint16_t(gain < 256 ? 256 : gain > 65535 ? 65535 : gain);
    s->info.highlight_target = uint8_t(n);
    s->info.highlight_level = uint8_t(a * 4);
    s->info.rg_ratio = uint16_t(d);
    s->info.bg_ratio = uint16_t(e);
    s->info.highlight_ratio = uint16_t(c);
}

// Looks for the curve parameter of least cost in up to three passes of shrinking steps. The caller
// must have filled target and already applied black offset and gain to luma_hist.
void gbce_alg_x0_search(gbce_alg_state* s)
{
    const uint16_t* y = s->luma_hist;
    uint16_t* h = s->compressed; // the target histogram is the caller's, already in place
    memset(h, 0, sizeof(s->compressed));
    for (uint32_t b = s->first_bin; b <= 7; ++b)
        h[b] = y[b];
    // The 256 bins shrink to 42 entries: 8 single, 4 averages of two and 30 averages of eight, all
    // rounded.
    for (uint32_t i = 0; i < 4; ++i)
        h[8 + i] = uint16_t((y[8 + 2 * i] + y[9 + 2 * i] + 1) / 2);
    for (uint32_t i = 0; i < 30; ++i) {
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 8; ++k)
            sum += y[16 + 8 * i + k];
        h[12 + i] = uint16_t((sum + 4) / 8);
    }
    uint32_t n = 0;
    for (uint32_t b = s->first_bin; b < 256; ++b)
        n += y[b];
    // Uses the same shift as gbce_alg_process applies to the target, so both histograms stay on
    // one scale.
    if (n > 16383) {
        uint32_t e = 1;
        while ((n >> e) > 16383)
            ++e;
        for (uint16_t& v : s->compressed)
            v = uint16_t((v + (1u << (e - 1))) >> e);
        n >>= e;
    }
    const uint32_t lo = (uint32_t(s->x0_min) >> 2) < 2 ? 2 : uint32_t(s->x0_min) >> 2;
    uint32_t hi = uint32_t(s->x0_max) >> 2;
    hi = hi > 1792 ? 1792 : hi;
    hi = hi < lo ? lo : hi;
    // A pass is worthwhile only if the range spans more than two of its steps. With lo = 16, hi
    // above 92 starts with the coarse pass, above 26 with the middle one, otherwise with the fine
    // one.
    int first = hi > (lo * ((614u * 614u) >> 8)) >> 8 ? 0
        : hi > (lo * ((332u * 332u) >> 8)) >> 8       ? 1
                                                      : 2;
    uint32_t k = lo, stage_hi = hi, best_k = lo;
    for (int j = first; j <= 2; ++j) {
        const uint32_t q = x0_search_mult_arr[j];
        uint32_t best = 0xFFFFFFFFu, end_k = k;
        best_k = k;
        for (;;) {
            uint32_t c = cost(s, k);
            if (c < best) {
                best = c;
                best_k = k;
            }
            if (k == stage_hi) {
                end_k = k;
                break;
            }
            uint32_t next = (q * k) >> 8;
            // For small k the product rounds back to k, as with 2 * 281 / 256, and the walk would
            // never end without this.
            if (next == k)
                next = k + 1;
            k = next > stage_hi ? stage_hi : next;
            // The walk stops at the first cost above the best. k has already moved on, so the end
            // lies one step beyond that point.
            if (c > best) {
                end_k = k;
                break;
            }
        }
        // The next pass starts one step below the best value and runs to the end just found,
        // enclosing the minimum. If the coarse pass has its best at 100 and the cost rises at 239,
        // the next covers 41 to 573.
        uint32_t start = (best_k * 256) / q;
        k = start < lo ? lo : start;
        stage_hi = end_k;
        if (k > stage_hi)
            k = stage_hi;
    }
    s->x0 = uint16_t(best_k * 4);
}

// Runs the whole chain; each stage reads what earlier ones left in the state. Returns 1 for a
// missing argument and 3 for a grid outside the size limits, in both cases without writing curve,
// ipipe or info. The curve buffer must hold 1024 entries.
int gbce_alg_process(gbce_alg_state* s, gbce_alg_input* in, uint16_t* curve, gbce_alg_ipipe* ipipe,
    gbce_alg_info* info)
{
    if (!s || !in || !curve || !ipipe || !in->tuning || !in->paxels)
        return 1;
    // The histograms are only ever added to, so they must start from zero in each call.
    memset(s, 0, sizeof(*s));
    s->info.constant = 60000;
    derive_tuning(in, s);
    if (in->pixels == 0)
        in->pixels = 1;
    if (in->columns < 3 || in->columns > GBCE_MAX_COLUMNS || in->rows < 3
        || in->rows > GBCE_MAX_ROWS)
        return 3;
    s->info.min_r = s->info.min_g = s->info.min_b = s->info.min_y = 65535;
    statistics(in, s);
    flat_cells(s, in->columns);
    (void)gbce_alg_black_offset(in, s);
    gbce_alg_gain(in, s);

    // White stays white after the black offset; the gain never exceeds what the matrix bears.
    uint32_t gain = s->gain;
    const int32_t black = s->black;
    // Subtracting black shortens the range, and the gain grows to make up for it: 512 with a black
    // of 23 becomes 524.
    if (black < 1023)
        gain = (gain * 1023 + uint32_t(1023 - black) / 2) / uint32_t(1023 - black);
    gain = gain > s->gain_cap ? s->gain_cap : gain;
    uint32_t m = 0;
    for (int16_t v : in->rgb2rgb)
        m = uint32_t(abs(v)) > m ? uint32_t(abs(v)) : m;
    // Keeps the largest matrix coefficient times the gain within matrix_limit. A limit of 2047 and
    // a coefficient of 512 allow a gain of 1023.
    if (m && (uint32_t(in->matrix_limit) * 256) / m < gain)
        gain = (uint32_t(in->matrix_limit) * 256) / m;
    if (gain == 0)
        gain = 256;

    // Slope limit: gain and curve together may not rise faster than the cap at black.
    const int32_t ag = int16_t((int32_t(s->slope_cap) * 256) / int32_t(gain));
    // ag is the slope left for the curve once the gain has taken its share. Solving (V + 1023) / V
    // for V gives the new minimum: cap 2048 and gain 512 leave 1024, so V is at least 341. At 256
    // or less no V can satisfy it.
    if (ag < ((int32_t(s->x0_min) + 1023) * 256) / s->x0_min && ag > 256) {
        s->x0_min = int16_t(261888 / (ag - 256));
        // If the range does not reach that far, V is pinned to its maximum and the gain gives way
        // instead.
        if (s->x0_max < s->x0_min) {
            s->x0_min = s->x0_max;
            uint32_t g2 = (uint32_t(s->x0_max) * s->slope_cap) / (uint32_t(s->x0_max) + 1024);
            gain = g2 < 256 ? 256 : g2;
        }
    }
    s->gain = uint16_t(gain > 65535 ? 65535 : gain);

    // The luma histogram as it will be: moved down by the black offset, up by the gain.
    const int32_t d = (black + 2) / 4;
    uint16_t* y = s->luma_hist;
    if (d > 0) {
        // Going upwards reads each bin before it is overwritten. Bins below d drop out.
        for (int32_t b = 0; b < 256; ++b)
            y[b] = b + d < 256 ? y[b + d] : 0;
    }
    // Going downwards, paxels land only in bins already handled, so none is moved twice. Once a
    // bin no longer moves up, none below it does either. Bin 255 collects whatever saturates.
    for (int32_t u = 254; u >= 0; --u) {
        uint32_t t = (uint32_t(u) * s->gain) >> 8;
        if (t <= 255 && t <= uint32_t(u))
            break;
        uint32_t to = t > 255 ? 255 : t;
        y[to] = uint16_t(y[to] + y[u]);
        y[u] = 0;
    }

    // Target shape from the tuning record, then the search.
    const gbce_dtp_data& tuning = *in->tuning;
    uint32_t n = 0;
    for (uint32_t b = s->first_bin; b < 256; ++b)
        n += y[b];
    uint32_t e = 0;
    while ((n >> e) > 16383)
        ++e;
    n >>= e;
    for (uint32_t b = 0; b < 8; ++b)
        s->target[b] = uint16_t((n * tuning.target_hist[b]) >> 6);
    // The shift of 7 instead of 6 averages the two table entries; 9 does the same for eight below.
    for (uint32_t i = 0; i < 4; ++i)
        s->target[8 + i] = uint16_t(
            (n * (uint32_t(tuning.target_hist[8 + 2 * i]) + tuning.target_hist[9 + 2 * i])) >> 7);
    for (uint32_t i = 0; i < 30 && 16 + 8 * i <= s->match_range; ++i) {
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 8; ++k)
            sum += tuning.target_hist[16 + 8 * i + k];
        s->target[12 + i] = uint16_t((n * sum) >> 9);
    }
    gbce_alg_x0_search(s);

    // The search has run by now, so its statistics still reach info, but gain and black become
    // neutral and V falls back to the default.
    if (in->enable == 0) {
        s->gain = 256;
        s->black = 0;
        s->x0 = uint16_t(s->x0_default);
    }
    int32_t x0 = s->x0;
    if (in->strength < 256) {
        // Less strength means a larger V and so a straighter curve: strength 128 multiplies V by
        // 1.6, strength 0 by 4, before the range is applied.
        x0 = (x0 * 256) / (256 + (3 * int32_t(in->strength) - 768) / 4);
        x0 = x0 < s->x0_min ? s->x0_min : x0 > s->x0_max ? s->x0_max : x0;
    }
    const uint32_t v = uint32_t(x0);
    s->curve[0] = 0;
    for (uint32_t x = 1; x < 1024; ++x) {
        // Half the divisor is added for rounding. V = 256 maps 256 to 640, and 1023 stays 1023 for
        // every V.
        uint32_t c = ((v + 1023) * x + (v + x) / 2) / (v + x);
        s->curve[x] = uint16_t(c > 1023 ? 1023 : c);
    }
    for (uint32_t x = 0; x < 1024; ++x)
        curve[x] = uint16_t(s->curve[x] >> 2);
    uint32_t sat = 256;
    // Both saturation entries of the table are 256, so the blend yields 256 for every V.
    if (v >= sat_vs_gam_x0[0] && v < sat_vs_gam_x0[2])
        sat = (uint32_t(sat_vs_gam_x0[1]) * (v - sat_vs_gam_x0[0])
                  + uint32_t(sat_vs_gam_x0[3]) * (sat_vs_gam_x0[2] - v))
            / (sat_vs_gam_x0[2] - sat_vs_gam_x0[0]);

    // The difference is kept modulo 256: an adjustment of 0 with a black of 5 is stored as 251.
    for (int c = 0; c < 3; ++c)
        ipipe->blkadj[c] = uint8_t(in->blkadj[c] - s->black);
    // The gain reaches the image through the matrix; the offsets are passed on unscaled.
    for (int k = 0; k < 9; ++k)
        ipipe->rgb2rgb[k] = int16_t((int32_t(s->gain) * in->rgb2rgb[k]) / 256);
    memcpy(ipipe->rgb2rgb_offset, in->rgb2rgb_offset, sizeof(ipipe->rgb2rgb_offset));
    const int32_t st = int32_t(sat), tt = 256 - st;
    // These form a saturation matrix: st parts identity and tt parts luma weights 79, 156 and 21,
    // which add up to 256 so that grey is kept. At st = 256 it is the identity and the csc matrix
    // passes unchanged.
    const int32_t ca = int16_t((79 * tt + 256 * st + 128) / 256),
                  cb = int16_t((156 * tt + 128) / 256), cc = int16_t((21 * tt + 128) / 256),
                  cd = int16_t((79 * tt + 128) / 256),
                  ce = int16_t((156 * tt + 256 * st + 128) / 256),
                  cf = int16_t((21 * tt + 256 * st + 128) / 256);
    const int16_t* mm = in->csc;
    for (int j = 0; j < 3; ++j) {
        ipipe->csc[j] = int16_t((ca * mm[j] + cb * mm[3 + j] + cc * mm[6 + j]) / 256);
        ipipe->csc[3 + j] = int16_t((cd * mm[j] + ce * mm[3 + j] + cc * mm[6 + j]) / 256);
        ipipe->csc[6 + j] = int16_t((cd * mm[j] + cb * mm[3 + j] + cf * mm[6 + j]) / 256);
    }
    s->info.curve_parameter = v;
    s->info.saturation = sat;
    s->info.black = uint16_t(s->black);
    s->info.gain = s->gain;
    if (info)
        *info = s->info;
    return 0;
}
