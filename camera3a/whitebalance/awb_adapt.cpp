// White-balance tuning adaptation and levels routines: the white locus, the segment gains, the
// gain limits and the other loci of a tuning record moved by the ratios between a unit's
// measured colours and the golden module's; the digital gain and black offset that stretch
// the paxels' range; the skin and sky single-radius hit test.
#include "awb_adapt.h"

#include <initializer_list>

namespace {

// The tuning path measures how a unit's colours differ from the golden module's, as Q11 ratios per
// calibration light, and rewrites the tuning record in place. Each light is keyed to its nearest
// white-locus point and its nearest gain segment; the lights are then sorted by key, and the
// factors between them are interpolated. Chroma points move with the unit's colour and stored
// gains move by the inverse ratio. Because the result replaces the input, a second run with the
// same calibration applies the ratios again. The levels estimate and the hit test are independent
// of this path and keep no state.
int32_t shift_div(int32_t v, int bits) { return v / (1 << bits); } // toward zero

// The nearest point of n (Cr, Cb) pairs to (cr, cb); only squared distances below 65535 count.
uint16_t nearest_point(const int16_t* crs, const int16_t* cbs, uint32_t n, int32_t cr, int32_t cb)
{
    // Key 0 is also the result for an empty table or one with no point in range. On a tie the
    // lower index stays.
    uint32_t best = 65535;
    uint16_t key = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t dr = crs[i] - cr, db = cbs[i] - cb;
        uint32_t d = uint32_t(dr * dr + db * db);
        if (d < best) {
            best = d;
            key = uint16_t(i);
        }
    }
    return key;
}

// Factors of position u: entry 0 below the first key, linear between keys, the last entry
// from the last key on.
void factors_at(uint32_t u, const uint16_t* keys, const uint32_t* a, const uint32_t* b, uint32_t n,
    int32_t* fa, int32_t* fb)
{
    // Entry 0 of both factor arrays must be readable even when n is 0. The keys must already be
    // ascending, which is why awb_sort_by_key runs first.
    if (n == 0 || u < keys[0]) {
        *fa = int32_t(a[0]);
        *fb = int32_t(b[0]);
        return;
    }
    // Two equal neighbouring keys form an empty interval that no u can match, so the later of the
    // two starts the next interval.
    for (uint32_t k = 0; k + 1 < n; ++k) {
        if (u >= keys[k] && u < keys[k + 1]) {
            int32_t span = int32_t(keys[k + 1]) - int32_t(keys[k]);
            auto step = [&](const uint32_t* v) {
                if (span < 1)
                    return int32_t(0);
                int32_t diff = int32_t(v[k + 1]) - int32_t(v[k]);
                // The slope is rounded to the nearest integer, halves away from zero, before it is
                // multiplied by the offset. With keys 0 and 4 and a difference of 10 the step is
                // (10 + 2) / 4 = 3, so u = 3 adds 9, and the next entry takes over at u = 4 with
                // its exact 10.
                return (diff + (diff >= 0 ? span / 2 : -span / 2)) / span;
            };
            *fa = int32_t(a[k]) + int32_t(u - keys[k]) * step(a);
            *fb = int32_t(b[k]) + int32_t(u - keys[k]) * step(b);
            return;
        }
    }
    *fa = int32_t(a[n - 1]);
    *fb = int32_t(b[n - 1]);
}

} // namespace

void awb_chroma_under_gains(int16_t* cb, int16_t* cr, int32_t red_factor, int32_t blue_factor)
{
    // Luma 120 in 16 fractional bits plus one half for rounding.
    const int32_t l = 120 * 65536 + 32768;
    const int32_t b0 = *cb, r0 = *cr;
    int32_t g = shift_div(l - 10560 * b0 - 21960 * r0, 16);
    // A neutral point gives r = g = b = 120. With a red factor of 4096 (2.0) r becomes 240 and y
    // 156, so the point moves from (0, 0) to Cr 98 and Cb -33.
    int32_t r = shift_div(shift_div(43080 * r0 + l, 16) * red_factor + 1024, 11);
    int32_t b = shift_div(shift_div(54480 * b0 + l, 16) * blue_factor + 1024, 11);
    int32_t y = (150 * g + 29 * b + 77 * r + 128) >> 8;
    // y is the divisor of both chroma values, so it must be at least 1.
    if (y < 1)
        y = 1;
    auto rounded = [y](int32_t num) {
        int16_t n = int16_t(num);
        return int16_t((n + (n >= 0 ? y / 2 : -y / 2)) / y);
    };
    *cb = rounded(128 * b - 85 * g - 43 * r);
    *cr = rounded(128 * r - 107 * g - 21 * b);
}

void awb_sort_by_key(uint16_t* keys, uint32_t* first, uint32_t* second, uint32_t n)
{
    if (n <= 1)
        return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // The strict comparison leaves equal keys in their order and also lets the loop end, since
        // swapping equals would keep swapped true forever.
        for (uint32_t i = 0; i + 1 < n; ++i)
            if (keys[i] > keys[i + 1]) {
                uint16_t k = keys[i];
                keys[i] = keys[i + 1];
                keys[i + 1] = k;
                uint32_t f = first[i];
                first[i] = first[i + 1];
                first[i + 1] = f;
                uint32_t s = second[i];
                second[i] = second[i + 1];
                second[i + 1] = s;
                swapped = true;
            }
    }
}

// reach-kept: no caller by design: no per-frame road runs this AWB routine
int awb_adapt_tuning(awb_dtp_data* t, const awb_calibration* cal)
{
    if (!t || !cal)
        return 2;
    // More entries than golden sensitivities are not used.
    const uint32_t n = cal->count > 3 ? 3 : cal->count;
    if (n == 0)
        return 0;
    // Both validation loops finish before the first write, so a rejected calibration leaves the
    // record as it was. The measured channels are divisors further down too.
    for (uint32_t k = 0; k < n; ++k)
        for (uint16_t v : cal->rgb[k])
            if (v == 0 || v >= 1024)
                return 4;
    for (uint32_t k = 0; k < n; ++k)
        for (uint16_t v : t->module_sensitivity[k])
            if (v == 0)
                return 4; // a golden channel of 0 cannot be divided by
    uint32_t ar[3], ab[3], br[3], bb[3];
    uint16_t key[3], key2[3];
    awb_wb_tuning& wb = t->wb_tuning_data;
    const uint32_t points = wb.points > AWB_POINTS ? AWB_POINTS : wb.points;
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t r = cal->rgb[k][0], g = cal->rgb[k][1], b = cal->rgb[k][2];
        const int32_t mr = t->module_sensitivity[k][0], mg = t->module_sensitivity[k][1],
                      mb = t->module_sensitivity[k][2];
        // ar and ab are the unit's R/G and B/G over the golden ones; br and bb are their inverses.
        // With golden R:G 400:800 and unit 480:800, ar is 2457 (1.2) and br is 1706 (0.83): a
        // redder unit shifts the locus towards red and needs less red gain.
        ar[k] = uint32_t(int64_t(r) * mg * 2048 / (int64_t(g) * mr));
        ab[k] = uint32_t(int64_t(b) * mg * 2048 / (int64_t(mb) * g));
        br[k] = uint32_t(int64_t(g) * mr * 2048 / (int64_t(mg) * r));
        bb[k] = uint32_t(int64_t(g) * mb * 2048 / (int64_t(mg) * b));
        int32_t y = (77 * r + 150 * g + 29 * b + 128) >> 8;
        y = y < 1 ? 1 : y;
        // Both keys are looked up in the record before it is changed, so this loop has to finish
        // before the locus and the segment gains are rewritten.
        key[k] = nearest_point(wb.Cr, wb.Cb, points, (128 * r - 107 * g - 21 * b) / y,
            (-43 * r - 85 * g + 128 * b) / y);
        // Grey-balancing gains in the same Q8 scale as the stored pairs: g = 800 and r = 480 give
        // 426.
        const int32_t gr = (g * 256) / r, gb = (g * 256) / b;
        uint32_t best = 65535;
        key2[k] = 0;
        for (uint32_t s = 0; s < AWB_SEGMENTS; ++s) {
            int32_t d0 = t->gains[s].wb_gains_0 - gr, d1 = t->gains[s].wb_gains_1 - gb;
            uint32_t d = uint32_t(d0 * d0 + d1 * d1);
            if (d < best) {
                best = d;
                key2[k] = uint16_t(s);
            }
        }
    }
    // From here index 0 and index n - 1 of ar and ab mean the lights with the lowest and highest
    // locus position. br and bb are sorted separately by segment, so the same index may stand for
    // another light there.
    awb_sort_by_key(key, ar, ab, n);
    for (uint32_t u = 0; u < points; ++u) {
        int32_t fr, fb;
        factors_at(u, key, ar, ab, n, &fr, &fb);
        awb_chroma_under_gains(&wb.Cb[u], &wb.Cr[u], fr, fb);
    }
    awb_sort_by_key(key2, br, bb, n);
    for (uint32_t s = 0; s < AWB_SEGMENTS; ++s) {
        int32_t fr, fb;
        factors_at(s, key2, br, bb, n, &fr, &fb);
        t->gains[s].wb_gains_0 = uint16_t((int32_t(t->gains[s].wb_gains_0) * fr) >> 11);
        t->gains[s].wb_gains_1 = uint16_t((int32_t(t->gains[s].wb_gains_1) * fb) >> 11);
    }
    auto& limits = t->wb_color_gain_limits;
    // The red maximum and blue minimum follow the light of the lowest segment, the other two
    // limits that of the highest. With one light all four use the same entry.
    limits.max_gainR = uint16_t((int64_t(limits.max_gainR) * br[0]) / 2048);
    limits.min_gainB = uint16_t((int64_t(limits.min_gainB) * bb[0]) / 2048);
    limits.max_gainB = uint16_t((int64_t(limits.max_gainB) * bb[n - 1]) / 2048);
    limits.min_gainR = uint16_t((int64_t(limits.min_gainR) * br[n - 1]) / 2048);
    const int32_t r0 = int32_t(ar[0]), b0 = int32_t(ab[0]);
    for (awb_locus_tuning* locus : {&t->sky_tuning_data, &t->skin_tuning_data}) {
        const uint32_t count = locus->points > AWB_POINTS ? AWB_POINTS : locus->points;
        for (uint32_t i = 0; i < count; ++i)
            awb_chroma_under_gains(&locus->Cb[i], &locus->Cr[i], r0, b0);
    }
    // A limit box is moved as two opposite corners, each a (Cb, Cr) point, because the helper
    // needs both coordinates to rebuild a colour.
    awb_chroma_under_gains(&t->grass_region_limits.Cb_min, &t->grass_region_limits.Cr_max, r0, b0);
    awb_chroma_under_gains(&t->grass_region_limits.Cb_max, &t->grass_region_limits.Cr_min, r0, b0);
    awb_chroma_under_gains(&wb.region_limits.Cb_max, &wb.region_limits.Cr_min, r0, b0);
    // This corner of the white box follows the light with the highest locus position, while the
    // opposite corner follows the lowest, so the box spans the ends of the interpolated locus.
    awb_chroma_under_gains(
        &wb.region_limits.Cb_min, &wb.region_limits.Cr_max, int32_t(ar[n - 1]), int32_t(ab[n - 1]));
    for (awb_locus_tuning* locus : {&t->sky_tuning_data, &t->skin_tuning_data}) {
        awb_chroma_under_gains(&locus->region_limits.Cb_max, &locus->region_limits.Cr_min, r0, b0);
        awb_chroma_under_gains(&locus->region_limits.Cb_min, &locus->region_limits.Cr_max, r0, b0);
    }
    return 0;
}

// reach-kept: no caller by design: no per-frame road runs this AWB routine
int awb_levels_estimate(const awb_levels_in* in, awb_levels_out* out)
{
    if (!out)
        return 2;
    // These starting values also serve empty input: lo = 255 ends in the offset cap of 16, hi = 0
    // skips the stretch, and the result is a gain of 273 with black level -16.
    uint32_t lo = 255, hi = 0;
    const uint32_t divisor = in && in->divisor ? in->divisor : 1;
    auto level = [divisor](uint16_t sum, uint16_t gain) {
        uint32_t v = ((uint16_t(sum / divisor) * uint32_t(gain)) + 128) >> 8;
        return v > 255 ? 255u : v;
    };
    for (uint32_t i = 0; in && in->paxels && i < in->count; ++i) {
        const awb_levels_paxel& p = in->paxels[i];
        const uint32_t v[3]
            = {level(p.R, in->gain_r), level(p.G, in->gain_g), level(p.B, in->gain_b)};
        for (uint32_t c : v) {
            lo = c < lo ? c : lo;
            // The minimum takes in every paxel, the maximum only those flagged valid.
            if (p.valid && c > hi)
                hi = c;
        }
    }
    // The offset is 60 percent of the darkest level, at most 16. The gain then maps the remaining
    // 255 - e levels back to 255 in Q8: lo = 20 gives e = 12 and d = 269.
    int32_t e = int32_t(lo) * 60 / 100;
    e = e > 16 ? 16 : e;
    int32_t d = ((255 - e) / 2 + 65280) / (255 - e);
    // A peak below 250 is raised towards 250, with the gain capped at 512 (2.0). For d = 269 and
    // hi = 200 the result is 336. A peak of 0 is left out because it is the divisor.
    if (hi >= 1 && hi <= 249) {
        int32_t stretched = (d * 250 + int32_t(hi) / 2) / int32_t(hi);
        d = stretched > 512 ? 512 : stretched;
    }
    out->dgain = uint16_t(d);
    out->black_level = int16_t(-e);
    return 0;
}

// reach-kept: no caller by design: no per-frame road runs this AWB routine
void awb_point_hit(
    int16_t cr, int16_t cb, const awb_locus_tuning* table, uint32_t* code, uint32_t* nearest)
{
    if (!code)
        return;
    *code = 16;
    if (!table)
        return;
    const uint32_t n = table->points > AWB_POINTS ? AWB_POINTS : table->points;
    auto distance = [&](uint32_t i) {
        int32_t dr = table->Cr[i] - cr, db = table->Cb[i] - cb;
        return uint32_t(dr * dr + db * db);
    };
    // The first point within the radius ends the scan, and only its direct successor can replace
    // it, when strictly closer. Without a hit *nearest keeps the caller's value.
    for (uint32_t i = 0; i < n; ++i) {
        if (distance(i) <= table->radius) {
            *code = 0;
            uint32_t found = i;
            if (i + 1 < n && distance(i + 1) < distance(i))
                found = i + 1;
            if (nearest)
                *nearest = found;
            return;
        }
    }
}
