// AE calculation: histograms of one statistics frame with position, colour and peak
// corrections, their analysis into a brightness, and the exposure change with saturation
// feedback, limits and face priority.
#include <cstring>

#include "zqt_ae_core.h"
#include "zqt_dbg.h"

// Turns one frame of paxel sums into an exposure change factor (256 = 1.0) plus report values.
// zqt_ae_calc runs the steps in a fixed order: weights and cleared histograms, histogram filling,
// analysis into a brightness, then the change, which face ranges and tuning limits bound. The
// steps hand their data on through ae_calc_state, so each relies on the ones before it. Part of
// that state outlives the frame: the feedback threshold and the mass and mean of an earlier dark
// cluster steer the next calculation. A failing step gives a neutral result and leaves the slot
// ready for another call.
ZQT_DBG_VARIABLE(aecalc, "fwaealg", "AE Algorithm - Algo", 0x7);

namespace {

// Entry 1 would be 65536, which does not fit 16 bits, and entry 0 has no reciprocal; both saturate
// to 65535, so a lookup with a very dark level needs no zero test.
constexpr uint16_t one_over(int i) { return i < 2 ? 65535 : uint16_t((65536 + i / 2) / i); }

// Fills the table at compile time. The v() initialiser is needed because a constexpr constructor
// before C++20 must initialise every member.
struct OneOverBuilder {
    uint16_t v[512];
    constexpr OneOverBuilder() : v()
    {
        for (int i = 0; i < 512; ++i)
            v[i] = one_over(i);
    }
};
constexpr OneOverBuilder kOneOver;

// Part s of a whole n in 1/1024 units: 300 of 1200 gives 256. An empty whole gives 0.
uint32_t share_of(uint32_t s, uint32_t n)
{
    if (n == 0)
        return 0;
    // Up to this bound s * 1024 still fits 32 bits. Larger sums divide n first, which loses some
    // precision, and an n below 1024 would then become a zero divisor, hence the test on d.
    if (s <= 4194302u)
        return (s * 1024u) / n;
    uint32_t d = n / 1024;
    return d ? s / d : 0;
}

// Neutral result for a failed calculation: a change of 256 leaves the exposure as it is. The
// saturated share and the report are not reset here, so they keep their former contents.
void ae_bail_out(zqt_ae_calc_result* r)
{
    ZQT_ERR(aecalc_level, "%4d:%s: AEFW : ae_calc:BAIL\n");
    r->change = 256;
    r->level = 0;
    r->face_flag = 0;
    r->cleared8 = 0;
    r->flash_light_ratio = 0;
    r->intensity = 100;
    r->cleared16 = 0;
}

// Resamples the position weight table to the frame's paxel grid by nearest lower entry. The steps
// a and b are 8.8 positions: a table width of 36 on 18 columns gives a = 512, so column 3 reads
// table column 6. The table's row stride stays 36 whatever width is in use.
int frame_init_weights(ae_calc_state* s, uint32_t cols, uint32_t rows)
{
    // Rejects an empty grid, which would divide by zero below, and a grid larger than the 32 x 36
    // weight layout.
    if (cols == 0 || rows == 0 || cols > 36 || rows > 32)
        return -1;
    const ae_calc_params* p = s->params;
    int32_t a = (int32_t(p->pos_weight_size_x) * 256) / int32_t(cols);
    int32_t b = (int32_t(p->pos_weight_size_y) * 256) / int32_t(rows);
    int32_t yi = 0;
    for (uint32_t i = 0; i < rows; ++i, yi += b) {
        int32_t xj = 0;
        for (uint32_t j = 0; j < cols; ++j, xj += a)
            s->pos_weight[i][j] = p->pos_weight_table[(yi / 256) * 36 + xj / 256];
    }
    return 0;
}

// Clears what belongs to a single frame and rebuilds the weights. The feedback threshold and the
// low-light mass and mean are deliberately absent here, because the next analysis compares against
// them.
int frame_init(ae_calc_state* s, const ae_h3a_stats* st)
{
    memset(s->lum, 0, sizeof(s->lum));
    memset(s->coarse, 0, sizeof(s->coarse));
    memset(s->smooth, 0, sizeof(s->smooth));
    memset(s->fine, 0, sizeof(s->fine));
    s->mean_level = 0;
    s->saturated_share = 0;
    s->N = 0;
    if (frame_init_weights(s, st->paxels_per_row, st->paxel_rows) != 0)
        return 1;
    memset(s->face_hist, 0, sizeof(s->face_hist));
    memset(s->face_count, 0, sizeof(s->face_count));
    return 0;
}

// Adds one luminance x to the histograms, which use different scales: lum has 16 levels per bin,
// while fine and coarse hold x times the colour weight in steps of 64 and 1024, so one coarse bin
// spans 16 fine bins. With x = 1000 and weight 64 the product is 64000: coarse bin 62, lum bin 62,
// and no fine entry because 1000 is past its end. x must stay below 4096 to keep x / 16 inside
// lum.
void add_sample(ae_calc_state* s, uint32_t x, uint32_t w_colour, uint8_t p)
{
    // A paxel of position weight 0 still counts once in the histograms, while N below grows by the
    // true weight.
    uint16_t w = p ? p : 1;
    uint32_t t = x * w_colour;
    if (t / 64 < 512)
        s->fine[t / 64] = uint16_t(s->fine[t / 64] + w);
    uint32_t bin = t / 1024 < 511 ? t / 1024 : 511;
    s->coarse[bin] = uint16_t(s->coarse[bin] + w);
    s->smooth[bin] = uint16_t(s->smooth[bin] + w);
    s->lum[x / 16] = uint16_t(s->lum[x / 16] + w);
    s->N += p;
}

// A paxel's weighted sum as the phone's 32-bit multiply-accumulate forms it: the products and
// their sum wrap modulo 2^32 (a matrix with large entries overflows them), read as signed.
int32_t paxel_sum(const int32_t c[3], int32_t s0, int32_t s1, int32_t s2)
{
    uint32_t t = uint32_t(c[0]) * uint32_t(s0) + uint32_t(c[1]) * uint32_t(s1)
        + uint32_t(c[2]) * uint32_t(s2);
    return int32_t(t);
}

// Converts paxel sums to luminance and colour weight, lifts local peaks and fills the histograms
// and face histograms. Fails on a zero pixel count, an oversized grid, or when no weight was
// collected. A single-column frame falls under the last case, since column 0 is merely remembered.
int construct_histogram(ae_calc_state* s, const zqt_ae_calc_data* slot, const ae_h3a_stats* st)
{
    if (st->pixels_per_paxel == 0)
        return 1;
    const ae_calc_params* p = s->params;
    const uint8_t* ct = p->color_table;
    // Index 16 stands for a colour-to-luminance ratio of 1, so this entry is the weight of a
    // neutral paxel.
    uint32_t neutral = ct[16 * 64 + 16];
    // The coarse bin that a neutral paxel of level 4080, the start of the top lum bin, falls into.
    // A neutral weight of 64 gives 255, and 4080 * 64 / 1024 is 255 as well.
    uint32_t limit = (neutral * 261120u) / 65536u;
    s->colour_limit = uint16_t(limit < 511 ? limit : 511);
    // Folds the division by the pixel count into the coefficients, so the paxel loop needs just
    // multiplications and shifts. With gains of 256 and a matrix with 256 on its diagonal, a grey
    // paxel averaging 64 yields y = 1024 but r = b = 64: luminance carries four more fraction bits
    // than red and blue.
    int64_t k = 268435456 / int32_t(st->pixels_per_paxel);
    int32_t R[3], B[3], Y[3];
    for (int j = 0; j < 3; ++j) {
        int64_t g = st->channel_gain[j];
        const int16_t* m = s->color_matrix;
        R[j] = int32_t((k * g * m[0 * 3 + j]) / (int64_t(1) << 24));
        B[j] = int32_t((k * g * m[2 * 3 + j]) / (int64_t(1) << 24));
        // The luminance weights 77, 150 and 29 add up to 256. They are applied to the matrix rows
        // here, so y comes straight from the raw sums without computing a corrected green.
        Y[j] = int32_t((k * g
                           * (77 * int64_t(m[0 * 3 + j]) + 150 * int64_t(m[1 * 3 + j])
                               + 29 * int64_t(m[2 * 3 + j])))
            / (int64_t(1) << 32));
    }
    uint32_t cols = st->paxels_per_row, rows = st->paxel_rows;
    if (uint64_t(cols) * rows > AE_MAX_PAXELS)
        return 1;
    uint64_t sum_k = 0;
    uint32_t count = 0;
    uint32_t faces = slot->faces ? slot->faces->count : 0;
    if (faces > AE_MAX_FACES)
        faces = AE_MAX_FACES;
    for (uint32_t row = 0; row < rows; ++row) {
        uint32_t k1 = 0, k2 = 0; // previous and the one before it
        for (uint32_t col = 0; col < cols; ++col) {
            const ae_h3a_entry& e = st->paxel[row * cols + col];
            int32_t s0 = e.sum[0], s1 = e.sum[1], s2 = e.sum[2];
            int32_t y = paxel_sum(Y, s0, s1, s2) >> 16;
            int32_t r = paxel_sum(R, s0, s1, s2) >> 20;
            int32_t b = paxel_sum(B, s0, s1, s2) >> 20;
            // Negative matrix terms can push the luminance to zero or below; 1 is the lowest level
            // kept.
            if (y <= 0)
                y = 1;
            uint32_t K = uint32_t(y < 4095 ? y : 4095);
            uint32_t i = uint32_t(y < 8191 ? y : 8191) / 16;
            // Ratio of a colour to luminance in 1/16 units, clamped to the 64 table columns or
            // rows. For the grey paxel with y = 1024, i is 64, its reciprocal 1024, and 1024 * 64
            // / 4096 gives 16.
            auto ratio = [&](int32_t c) -> uint32_t {
                if (c < 0)
                    return 0;
                uint32_t v = (uint32_t(kOneOver.v[i]) * uint32_t(c <= 255 ? c : 255)) / 4096;
                return v < 63 ? v : 63;
            };
            uint32_t u = ratio(r), v = ratio(b);
            uint32_t W = ct[v * 64 + u];
            sum_k += K;
            ++count;
            for (uint32_t f = 0; f < faces; ++f) {
                const ae_face_box& box = slot->faces->box[f];
                // Both edges are inclusive, so a box of width 4 covers five columns. The 64-bit
                // sums keep left + width from overflowing, and overlapping boxes each count the
                // paxel.
                if (int64_t(col) >= box.left && int64_t(col) <= int64_t(box.left) + box.width
                    && int64_t(row) >= box.top && int64_t(row) <= int64_t(box.top) + box.height) {
                    uint32_t level = (W * K) / 1024;
                    s->face_hist[f][level < 255 ? level : 255]++;
                    s->face_count[f]++;
                }
            }
            // The first paxel has no left neighbour. Setting both history values to it makes its
            // rise zero, so it later enters the histograms without a peak correction.
            if (col == 0) {
                k2 = k1 = K;
                continue;
            }
            // The last paxel has no right neighbour to compare with, so it is added uncorrected;
            // the one before it follows below as usual.
            if (col == cols - 1)
                add_sample(s, K, W, s->pos_weight[row][col]);
            // The peak test runs one column late, once the right neighbour is known. The smaller
            // rise over the two neighbours is scaled by corr_pax_coef and added: for 800, 1000,
            // 900 and a coefficient of 128, m is 100 and the sample becomes 1050. Slopes and
            // valleys give m = 0.
            int32_t rise = int32_t(k1) - int32_t(k2);
            int32_t rise2 = int32_t(k1) - int32_t(K);
            int32_t m = rise < rise2 ? rise : rise2;
            if (m < 0)
                m = 0;
            uint32_t x = k1 + (uint32_t(p->corr_pax_coef) * uint32_t(m)) / 256;
            add_sample(s, x < 4095 ? x : 4095, W, s->pos_weight[row][col - 1]);
            k2 = k1;
            k1 = K;
        }
    }
    if (s->N == 0 || count == 0)
        return 1;
    // Plain average of the uncorrected luminances, without position weights, so it can differ from
    // the histogram means.
    s->mean_level = uint16_t(sum_k / count);
    return 0;
}

void ft_calc_exp_change(ae_calc_state* s, const zqt_ae_calc_data* slot);

// Turns the brightness into the change factor in stages: inverse brightness, saturation feedback,
// face ranges, limits. With target_factor and exposure_mult at 256, a brightness of 4096 gives 256
// (no change) and 2048 gives 512 (double).
int calc_total_exp_change(ae_calc_state* s, const zqt_ae_calc_data* slot)
{
    const ae_calc_params* p = s->params;
    ae_calc_report& rep = s->report;
    rep.inverse_brightness = 0;
    rep.change_before_fb = 0;
    uint64_t change;
    // A brightness of 0 has no inverse; the frame counts as dark and asks for the largest
    // permitted change.
    if (s->brightness == 0) {
        change = p->max_exp_change;
    } else {
        uint64_t i = 1048576u / s->brightness;
        rep.inverse_brightness = uint16_t(i);
        change = (((i * slot->target_factor) / 256) * p->exposure_mult) / 256;
        rep.change_before_fb = uint16_t(change);
    }
    // A saturated share above the threshold lowers the change in proportion to the excess, in
    // 1/1024 units: feedback 512 and an excess of 100 take off 50. The result stops at 0 and is
    // later lifted to min_exp_change.
    if (s->fb_threshold < s->saturated_share) {
        int64_t d = (int64_t(p->feedback) * (int64_t(s->saturated_share) - s->fb_threshold)) / 1024;
        if (d < 0)
            d = 0;
        change = int64_t(change) - d < 0 ? 0 : uint64_t(int64_t(change) - d);
    }
    rep.fb_threshold_used = s->fb_threshold;
    rep.change_after_fb = uint16_t(change);
    s->change = uint32_t(change > 0xFFFFFFFFu ? 0xFFFFFFFFu : change);
    // Faces come before the limits, so a range they ask for cannot take the change outside
    // min_exp_change to max_exp_change.
    if (slot->faces)
        ft_calc_exp_change(s, slot);
    if (s->change < p->min_exp_change)
        s->change = p->min_exp_change;
    // Tested after the minimum, so the maximum wins should the two cross. It also guarantees that
    // the change fits the 16-bit result field.
    if (s->change > p->max_exp_change)
        s->change = p->max_exp_change;
    // Brightening will itself saturate some bins. This predicts their share and makes it the next
    // frame's threshold, so that expected saturation does not pull the exposure back. With
    // sat_color_threshold 240 and a change of 512, bins from 120 up will reach the limit. The
    // threshold stays between feedback_sat_thr and 512 when the tuning value is itself within 512;
    // without brightening it keeps its value.
    if (s->change > 256) {
        uint32_t first = (uint32_t(p->sat_color_threshold) * 256) / s->change;
        uint32_t sum = 0;
        for (uint32_t bin = 255; first <= 255 && bin >= first; --bin) {
            sum += s->lum[bin];
            // bin is unsigned, so with first = 0 the loop condition would never turn false; this
            // break ends it.
            if (bin == 0)
                break;
        }
        uint32_t share = share_of(sum, s->N);
        uint32_t t = share > p->feedback_sat_thr ? share : p->feedback_sat_thr;
        s->fb_threshold = uint16_t(t < 512 ? t : 512);
    }
    rep.final_change = uint16_t(s->change);
    rep.fb_threshold_next = s->fb_threshold;
    return 0;
}

// Span of exposure changes that keeps one face's level between its tuning limits, with its outlier
// score and a mark once it is dropped.
struct face_range {
    bool removed;
    uint32_t low, high, score;
};

// Distance of two values as larger over smaller in 8.8, so the order does not matter: 300 and 200
// give 384. A zero operand yields the maximum.
uint32_t ratio16(uint32_t a, uint32_t b)
{
    uint32_t hi = a > b ? a : b, lo = a > b ? b : a;
    return lo ? uint16_t((hi * 256) / lo) : 0xFFFF;
}

// Intersects the face ranges. While they have no common span, the face that differs most from the
// others and from the current change c is dropped and the intersection is rebuilt. Each round but
// the last drops at most one face, so n + 1 rounds suffice; if all are dropped, the open range 0
// to 65535 remains.
void get_best_face_limits(uint32_t c, face_range* r, int n, uint32_t* out_lo, uint32_t* out_hi)
{
    uint32_t lo = 0, hi = 65535;
    for (int round = 0; round <= n; ++round) {
        uint64_t sum_lo = 0, sum_hi = 0;
        int left = 0;
        lo = 0;
        hi = 65535;
        for (int i = 0; i < n; ++i) {
            if (r[i].removed)
                continue;
            lo = r[i].low > lo ? r[i].low : lo;
            hi = r[i].high < hi ? r[i].high : hi;
            sum_lo += r[i].low;
            sum_hi += r[i].high;
            ++left;
        }
        if (hi > lo || left == 0)
            break;
        uint32_t avg_lo = uint32_t(sum_lo / left), avg_hi = uint32_t(sum_hi / left);
        int worst = -1;
        uint32_t worst_score = 0;
        for (int i = 0; i < n; ++i) {
            if (r[i].removed)
                continue;
            // Three ratios add up: low against the average low, high against the average high, and
            // the middle of the range against c. A face in line with the rest scores about 768.
            r[i].score = ratio16(r[i].low, avg_lo) + ratio16(r[i].high, avg_hi)
                + ratio16(uint16_t((r[i].low + r[i].high) / 2), c);
            if (worst < 0 || r[i].score > worst_score) {
                worst = i;
                worst_score = r[i].score;
            }
        }
        r[worst].removed = true;
    }
    *out_lo = lo;
    *out_hi = hi;
}

// Derives a range of changes for each face, merges important and other faces separately, and moves
// the change into the result.
void ft_calc_exp_change(ae_calc_state* s, const zqt_ae_calc_data* slot)
{
    const ae_calc_params* p = s->params;
    const ae_face_set* f = slot->faces;
    uint32_t count = f->count < AE_MAX_FACES ? f->count : AE_MAX_FACES;
    face_range important[AE_MAX_FACES], other[AE_MAX_FACES];
    int ni = 0, no = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Number of brightest paxels to pass before the face's level is read: 40 paxels and
        // ft_thrsh 64 give n = 10, the level of the tenth brightest. A few highlights therefore do
        // not decide the level.
        int32_t n = (int32_t(s->face_count[i]) * p->ft_thrsh) / 256;
        if (n < 1)
            n = 1;
        int bin = 255;
        for (; bin > 0; --bin) {
            n -= s->face_hist[i][bin];
            if (n <= 0)
                break;
        }
        // Level 0 becomes 1 because the limits are divided by it.
        uint32_t level = bin ? uint32_t(bin) : 1;
        bool imp = (f->importance_mask >> i) & 1;
        // Change that would bring the face exactly to its lower limit: level 50 with a limit of
        // 100 gives 512, a doubling. The upper limit works the same way.
        uint32_t lo = ((imp ? p->ft_hp_low_limit : p->ft_lp_low_limit) * 256u) / level;
        uint32_t hi = ((imp ? p->ft_hp_high_limit : p->ft_lp_high_limit) * 256u) / level;
        (imp ? important[ni++] : other[no++]) = face_range{false, lo, hi, 0};
    }
    uint32_t lo_i = 0, hi_i = 65535, lo_o = 0, hi_o = 65535;
    if (ni)
        get_best_face_limits(s->change, important, ni, &lo_i, &hi_i);
    if (no)
        get_best_face_limits(s->change, other, no, &lo_o, &hi_o);
    uint32_t lo = lo_o > lo_i ? lo_o : lo_i;
    uint32_t hi = hi_o < hi_i ? hi_o : hi_i;
    uint32_t c = s->change;
    zqt_ae_calc_result* res = slot->result;
    // Raises the change to a floor and sets the face flag when the relative raise reaches
    // ft_flash_req_limit: from 256 to 384 is 128, one half. The flag is set before the caller
    // applies max_exp_change, so it reflects the raise wanted, not the one granted.
    auto raise_to = [&](uint32_t floor) {
        uint32_t r = c ? ((floor - c) * 256) / c : 0xFFFFFFFFu;
        if (r >= p->ft_flash_req_limit)
            res->face_flag = 1;
        c = floor;
    };
    // Both groups are honoured while their ranges overlap. Otherwise the important faces decide
    // alone; with none of them, their range is the open default.
    if (lo_i < hi && lo < hi_i) {
        if (c < lo)
            raise_to(lo);
        else if (c > hi)
            c = hi;
    } else {
        if (c < lo_i)
            raise_to(lo_i);
        else if (c > hi_i)
            c = hi_i;
    }
    s->change = c;
}

} // namespace

extern const uint16_t ONE_OVER[512] = {
#define ONE_OVER_ROW(b)                                                                            \
    one_over(b + 0), one_over(b + 1), one_over(b + 2), one_over(b + 3), one_over(b + 4),           \
        one_over(b + 5), one_over(b + 6), one_over(b + 7)
#define ONE_OVER_64(b)                                                                             \
    ONE_OVER_ROW(b), ONE_OVER_ROW(b + 8), ONE_OVER_ROW(b + 16), ONE_OVER_ROW(b + 24),              \
        ONE_OVER_ROW(b + 32), ONE_OVER_ROW(b + 40), ONE_OVER_ROW(b + 48), ONE_OVER_ROW(b + 56)
    ONE_OVER_64(0),
    ONE_OVER_64(64),
    ONE_OVER_64(128),
    ONE_OVER_64(192),
    ONE_OVER_64(256),
    ONE_OVER_64(320),
    ONE_OVER_64(384),
    ONE_OVER_64(448),
#undef ONE_OVER_64
#undef ONE_OVER_ROW
};

// Writes the report byte by byte, low byte first, so the layout does not depend on the host's byte
// order or struct padding. Bytes 9 to 11 stay zero, and the twelve 16-bit values fill bytes 28 to
// 51.
void ae_summary_from_report(ae_calc_summary* summary, const ae_calc_report& r)
{
    uint8_t* b = summary->bytes;
    memset(b, 0, sizeof(summary->bytes));
    const uint8_t head[9]
        = {r.y_maximum_limit, r.y_maximum_limit_low, r.max_search_y_limit, r.low2hight_y_max_ratio,
            r.avg2Ymax_min, r.avg2Ymax_max, r.ll_thrs0, r.ll_thrs1, r.level_offset};
    memcpy(b, head, 9);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    put32(12, r.lower_mass);
    put32(16, r.walk_coarse);
    put32(20, r.walk_fine);
    put32(24, r.walk_lum);
    const uint16_t tail[12]
        = {r.G, r.n, r.P, r.o, r.B, r.inverse_brightness, r.change_before_fb, r.change_after_fb,
            r.final_change, r.saturated_share, r.fb_threshold_used, r.fb_threshold_next};
    for (int i = 0; i < 12; ++i)
        put16(28 + 2 * i, tail[i]);
}

// Prepares the lasting state when the kind or the tuning changes. Kinds 1 and 2 restart the
// feedback threshold at its tuning value; kind 5 leaves it alone. The level offset applies to
// flash frames, kind 2.
int ae_calc_init(zqt_ae_calc_data* slot, ae_calc_state* s, int kind)
{
    s->params = slot->params;
    if (kind == 1 || kind == 2) {
        s->fb_threshold = slot->params->feedback_sat_thr;
        s->level_offset = kind == 2 ? slot->level_offset : 0;
    } else if (kind != 5) {
        return 1;
    }
    memcpy(s->color_matrix, slot->params->color_matrix, sizeof(s->color_matrix));
    s->kind = uint8_t(kind);
    return 0;
}

// Runs one calculation on a slot whose state must be 0. The state is 1 while working, 2 after
// success and 0 again after a failure, so a finished slot is refused until something else resets
// it.
int zqt_ae_calc(zqt_ae_calc_data* slot)
{
    if (!slot || slot->state != 0)
        return 1;
    slot->state = 1;
    // Preview statistics give kind 1, flash statistics 2, and no_calc without either gives 5.
    // Every other combination, such as both sets at once, ends in the final bail-out.
    int kind = (slot->stats ? 1 : 0) + (slot->flash_stats ? 2 : 0);
    if (slot->no_calc)
        kind += 5;
    ae_calc_state* s = slot->calc_state;
    zqt_ae_calc_result* res = slot->result;
    res->face_flag = 0;
    auto bail = [&]() {
        slot->state = 0;
        ae_bail_out(res);
        return 1;
    };
    if (kind == 1 || kind == 2) {
        if (!slot->params)
            return bail();
        // Skipping the setup while kind and tuning stay the same is what lets the feedback
        // threshold carry over from frame to frame.
        if (s->kind != kind || s->params != slot->params)
            if (ae_calc_init(slot, s, kind) != 0)
                return bail();
        const ae_h3a_stats* st = kind == 1 ? slot->stats : slot->flash_stats;
        if (frame_init(s, st) != 0 || construct_histogram(s, slot, st) != 0
            || analyze_histogram(s) != 0 || calc_total_exp_change(s, slot) != 0)
            return bail();
        auto fill = [&]() {
            res->change = uint16_t(s->change);
            res->level = s->mean_level > 4080 ? 255 : uint8_t(s->mean_level / 16);
            res->report = s->report;
        };
        if (kind == 1) {
            res->saturated_share = uint8_t(s->saturated_share / 4);
            fill();
        } else {
            res->intensity = 100;
            res->cleared16 = 0;
            // Both values are divisors of the light ratio below.
            if (slot->preview_total == 0 || s->mean_level == 0)
                return bail();
            // Estimates the level the preview light alone would give at this frame's exposure and
            // compares it with the measured mean. The preview level is stored plus one, 0 meaning
            // none. Level 51 with equal totals gives 50 * 16 = 800; against a mean of 1600 the
            // ratio is 128, so the flash share comes out as 50 percent.
            uint64_t u = slot->preview_level == 0
                ? 0
                : (slot->frame_total * 256) * (((slot->preview_level - 1u) % 256u) * 16u);
            uint64_t ratio = u / (uint64_t(s->mean_level) * slot->preview_total);
            uint32_t low = uint32_t(ratio);
            if (low > 256)
                low = 256;
            res->flash_light_ratio = uint8_t(100 - ((low * 100) >> 8));
            fill();
        }
    } else if (kind == 5) {
        if (s->kind != 5 && slot->params && ae_calc_init(slot, s, 5) != 0)
            return bail();
    } else {
        return bail();
    }
    slot->state = 2;
    ZQT_LAYER(aecalc_level, 1, "%4d:%s: AEFW : ae_calc:EXIT\n");
    return 0;
}

// ---- Histogram analysis --------------------------------------------------------------------

extern const int8_t ll_avg2max_scores[4] = {1, 3, 1, 0};

namespace {

// The walk of the maximum-level search at one bin: the mass the walk must reach (the report's
// walk mass) and the stop test.
bool max_search_stop(
    const uint16_t* h, int b, uint32_t c, uint32_t t, uint8_t ratio_limit, uint32_t* walk_mass)
{
    *walk_mass = t;
    int a;
    if (c >= t) {
        a = b;
    } else {
        uint32_t m = c;
        int j = b;
        for (;;) {
            m += h[j];
            a = j - 1;
            if (m >= t)
                break;
            --j;
            if (j <= 0) {
                a = 0;
                break;
            }
        }
    }
    uint32_t q = (a == 0 ? 256u : uint32_t(a) * 256u) / uint32_t(b);
    return q > ratio_limit;
}

} // namespace

// Reduces the histograms to one brightness: saturated share, smoothing, maximum level G, luminance
// maximum n, means P and o, then B. With use_ll set, a search for a sparse gap above a dark
// cluster may replace B.
int analyze_histogram(ae_calc_state* s)
{
    const ae_calc_params* p = s->params;
    ae_calc_report& rep = s->report;
    uint32_t N = s->N;
    uint32_t off = s->level_offset;
    rep.ll_start = rep.ll_level = rep.index_B = rep.lowland_B = rep.ll_mean = rep.ll_mass_pct = 0;
    rep.window_mass = 0;
    rep.N = N;
    rep.colour_limit = s->colour_limit;
    rep.walk_coarse = rep.walk_fine = rep.walk_lum = 0;

    // Saturated share.
    uint32_t sat = 0;
    if (p->sat_color_threshold <= 255)
        for (int b = 255; b >= int(p->sat_color_threshold); --b)
            sat += s->lum[b];
    s->saturated_share = share_of(sat, N);
    rep.saturated_share = uint16_t(s->saturated_share);

    // 51-bin moving average of the coarse histogram, centred, with one running remainder.
    uint16_t* S = s->smooth;
    uint16_t out[563];
    uint32_t r = 0;
    for (int i = 562; i >= 126; --i) {
        // The rounding remainder moves on to the next bin, so smoothing hardly changes the total
        // mass. 321 / 16384 is slightly less than 1 / 51, which keeps the remainder from going
        // negative.
        uint32_t a = r;
        for (int k = i - 51; k <= i - 1; ++k)
            a += S[k];
        out[i] = uint16_t((uint64_t(a) * 321) / 16384);
        r = a - 51 * uint32_t(out[i]);
    }
    // Near the lower end the window no longer reaches below bin 100. The missing positions are
    // filled with the centre bin's own value so the weights still total 51; at i = 125 that is 25
    // bins plus 26 times bin 99. Bins below 75 stay unsmoothed.
    for (int i = 125; i >= 101; --i) {
        uint32_t a = r;
        for (int k = 100; k <= i - 1; ++k)
            a += S[k];
        a += uint32_t(151 - i) * S[i - 26];
        out[i] = uint16_t((uint64_t(a) * 321) / 16384);
        r = a - 51 * uint32_t(out[i]);
    }
    // Written back after both loops, because they must read unsmoothed input. The shift of 26
    // centres the window.
    for (int i = 101; i <= 562; ++i)
        S[i - 26] = out[i];
    // Mass that smoothing pushed past bin 511 is mirrored back inside, so the top of the range
    // does not lose any.
    for (int k = 0; k <= 24; ++k) {
        S[511 - k] = uint16_t(S[511 - k] + S[512 + k]);
        S[512 + k] = 0;
    }
    for (int i = 537; i <= 562; ++i)
        S[i] = 0;

    // Maximum level G.
    uint32_t A = uint32_t((uint64_t(N) * (p->y_maximum_limit + off)) / 256);
    uint32_t E = uint32_t((uint64_t(N) * (p->max_search_y_limit + off)) / 256);
    uint32_t low_mass = uint32_t((uint64_t(N) * p->y_maximum_limit_low) / 256);
    rep.lower_mass = A;
    rep.level_offset = uint8_t(off);
    uint32_t G = 0;
    uint32_t c = 0;
    for (int b = 511; b >= 33 && G == 0; --b) {
        c += S[b];
        if (c > E) {
            G = uint32_t(b) * 16;
        } else if (c > A) {
            if (max_search_stop(S, b, c, c + low_mass, p->low2hight_y_max_ratio, &rep.walk_coarse))
                G = uint32_t(b) * 16;
        }
    }
    if (G)
        ZQT_LAYER(aecalc_level, 1, "%4d:%s: AEFW : index << HIST_SCALING = %u\n", G);
    // Dark frames continue in the fine histogram, where G needs no factor of 16. The mass c
    // carries over from the coarse walk.
    for (int f = 511; f >= 1 && G == 0; --f) {
        c += s->fine[f];
        if (c > E) {
            G = uint32_t(f);
        } else if (c > A) {
            if (max_search_stop(
                    s->fine, f, c, c + low_mass, p->low2hight_y_max_ratio, &rep.walk_fine))
                G = uint32_t(f);
        }
    }
    if (G == 0)
        G = 1;
    rep.G = uint16_t(G);

    // Luminance maximum n.
    uint32_t Pn = p->color_table[16 * 64 + 16];
    uint32_t e = 0;
    uint32_t lc = 0;
    for (int m = 255; m >= 1; --m) {
        lc += s->lum[m];
        if (lc > E
            || (lc > A
                && max_search_stop(
                    s->lum, m, lc, lc + low_mass, p->low2hight_y_max_ratio, &rep.walk_lum))) {
            e = uint32_t(m);
            break;
        }
    }
    // Scaling by 64 / Pn puts n in the same unit as P and o, so their ratios can be used directly.
    // At least 1, as P is divided by it.
    uint32_t n = (e * 64) / Pn;
    if (n < 1)
        n = 1;
    rep.n = uint16_t(n);

    // Mean level P.
    uint64_t num = 0, den = 0;
    for (int m = 0; m < 256; ++m) {
        num += uint64_t(m) * s->lum[m] * 64;
        den += uint64_t(s->lum[m]) * Pn;
    }
    uint32_t P = den ? uint32_t(num / den) : 0;
    rep.P = uint16_t(P);

    // Non-saturated mean o.
    uint32_t Q = uint32_t((uint64_t(N) * p->min_nosat_part) / 256);
    uint32_t top = off ? n : p->sat_color_threshold;
    if (top > 255)
        top = 255;
    uint64_t cnt = 0, sum = 0;
    for (uint32_t m = 0; m <= top; ++m) {
        cnt += s->lum[m];
        sum += uint64_t(m) * s->lum[m];
    }
    uint32_t o;
    bool ran_out = false;
    if (cnt < Q) {
        uint32_t m = top + 1;
        for (; m < 256; ++m) {
            cnt += s->lum[m];
            sum += uint64_t(m) * s->lum[m];
            if (cnt >= Q) {
                sum -= uint64_t(m) * (cnt - Q);
                cnt = Q;
                break;
            }
        }
        ran_out = m >= 256;
    }
    if (ran_out || cnt == 0)
        o = n;
    else
        o = uint32_t((sum * 64) / (cnt * Pn));
    rep.o = uint16_t(o);

    // Brightness B.
    uint32_t g = (P * 256) / n;
    int64_t B;
    if (g > p->avg2Ymax_max) {
        uint32_t t0 = p->ll_avg2max_thrs[0], t1 = p->ll_avg2max_thrs[1];
        uint32_t denom = t0
            + uint32_t((uint32_t(g - p->avg2Ymax_max) * uint32_t(t1 - t0))
                / uint32_t(256 - p->avg2Ymax_max));
        B = denom ? int64_t(P) * 4096 / int32_t(denom) : int64_t(P) * 4096 / t0;
    } else {
        // If the average-based value falls below G, G replaces it, unless the estimate from the
        // non-saturated mean is lower still. The factor 16 brings that estimate to G's scale: o =
        // 20 and avg2Ymax_min = 64 give 1280.
        B = (int64_t(P) * 4096) / p->ll_avg2max_thrs[0];
        if (B < int64_t(G)) {
            B = G;
            uint32_t u = uint32_t(uint16_t((o * 256) / p->avg2Ymax_min)) * 16;
            if (u < G)
                B = u;
        }
    }
    s->brightness = uint32_t(B < 0 ? 0 : B);
    rep.B = uint16_t(s->brightness);
    rep.y_maximum_limit = p->y_maximum_limit;
    rep.y_maximum_limit_low = p->y_maximum_limit_low;
    rep.max_search_y_limit = p->max_search_y_limit;
    rep.low2hight_y_max_ratio = p->low2hight_y_max_ratio;
    rep.avg2Ymax_min = p->avg2Ymax_min;
    rep.avg2Ymax_max = p->avg2Ymax_max;
    rep.ll_thrs0 = p->ll_avg2max_thrs[0];
    rep.ll_thrs1 = p->ll_avg2max_thrs[1];
    if (p->use_ll == 0)
        return 0;

    // Low light: a lowland below a dark cluster.
    uint32_t W = s->ll_mass;
    uint32_t Mll = s->ll_mean;
    uint32_t U = p->ll_avg2max_thrs[0], V = p->min_nosat_part, V2 = p->min_nosat_part;
    // A lowland remembered from an earlier frame relaxes the thresholds, so the mode does not
    // flicker at its border: U = 160 becomes 171 and V = 128 becomes 112.
    if (W != 0) {
        U = (U + U / 16 + 1) % 256;
        V = (V - V / 8) % 256;
        V2 = (V2 - V2 / 32) % 256;
    }
    uint32_t aM = uint32_t((uint64_t(N) * V) / 256), aN = uint32_t((uint64_t(N) * V2) / 256);
    int Y = p->lowland_width_min;
    const uint16_t* C = s->coarse;
    uint32_t ad = s->colour_limit;
    // Forgets the remembered lowland and returns success; the brightness B computed above stays in
    // force.
    auto reset = [&]() {
        rep.W_pct = N ? uint32_t((uint64_t(W) * 100) / N) : 0;
        rep.index_B = rep.lowland_B = rep.ll_mean = 0;
        s->ll_mass = 0;
        s->ll_mean = 0;
        rep.window_mass = 0;
        return 0;
    };
    uint32_t cm = C[0];
    uint64_t sm = 0;
    int am;
    int j = 1;
    if (cm >= aM) {
        am = 0;
    } else {
        am = 511;
        for (; j < 512 - Y; ++j) {
            cm += C[j];
            sm += uint64_t(j) * C[j];
            if (cm >= aM) {
                am = j;
                ++j;
                break;
            }
        }
    }
    for (; j < 512 - Y && cm < aN; ++j) {
        cm += C[j];
        sm += uint64_t(j) * C[j];
    }
    uint32_t w = 0;
    // Fills the first window of Y bins. The loops above stop at 512 - Y to leave room for it.
    for (int k = 0; k < Y && j < 512; ++k, ++j) {
        w += C[j];
        cm += C[j];
        sm += uint64_t(j) * C[j];
    }
    uint32_t t;
    // A new search needs a dark part whose mean lies well below G. With a remembered lowland the
    // search goes on regardless, and the window may hold twice the mass.
    if (sm < ((uint64_t(G) * cm) / 256) * p->avg2Ymax_min) {
        t = uint32_t((uint64_t(N) * p->ll_maximum_limit) / 256);
        if (W != 0)
            t *= 2;
    } else {
        if (W == 0)
            return 0;
        t = 2 * uint32_t((uint64_t(N) * p->ll_maximum_limit) / 256);
    }
    uint32_t best = 0;
    int J = 0, M = 0;
    uint64_t sJ = 0, wJ = 0, cJ = 0;
    bool preferred_seen = false;
    uint64_t first_c = 0, first_s = 0, last_c = 0, last_s = 0;
    for (; j <= int(G) && uint32_t(j) < ad && j < 512; ++j) {
        w += C[j] - (j - Y >= 0 ? C[j - Y] : 0);
        cm += C[j];
        sm += uint64_t(j) * C[j];
        if (w > t)
            continue;
        // Compares the mean of everything up to j with the window's centre: a mean of 30 under a
        // centre of 100 passes for a threshold above 76. Later tests overwrite the score of
        // earlier ones.
        uint64_t h = (uint64_t(cm) * uint64_t(j - Y / 2 > 0 ? j - Y / 2 : 0)) / 256;
        int score = 0;
        if (sm < U * h) {
            score = sm < p->ll_avg2max_thrs[1] * h ? ll_avg2max_scores[1] : ll_avg2max_scores[0];
            if (sm < p->ll_avg2max_thrs[2] * h)
                score = ll_avg2max_scores[2];
            if (sm < p->ll_avg2max_thrs[3] * h)
                score = ll_avg2max_scores[3];
        }
        // Favours more mass below, an emptier window and a better score, one score point being
        // worth the whole mass N. t - w cannot wrap because fuller windows were skipped.
        uint32_t candidate
            = uint32_t((cm - aN) + 20 * (t - w) + uint32_t(uint64_t(N) * uint32_t(score)));
        uint32_t diff = W > cm ? W - cm : cm - W;
        // A position whose mass is within 1/32 of the remembered one is the same lowland again.
        // The top bit ranks it above unmarked candidates, and the search ends once such a run is
        // over.
        if (W != 0 && diff < W / 32) {
            candidate |= 0x80000000u;
            last_c = cm;
            last_s = sm;
            if (!preferred_seen) {
                preferred_seen = true;
                M = j;
                first_c = cm;
                first_s = sm;
            }
        } else if (best & 0x80000000u) {
            break;
        }
        if (candidate > best) {
            best = candidate;
            J = j;
            sJ = sm;
            wJ = w;
            cJ = cm;
        }
    }
    if (J)
        J = uint16_t(J - Y / 2);
    if (M)
        M = uint16_t(M - Y / 2);
    rep.ll_level = uint32_t(J);
    rep.ll_start = 0;
    uint32_t result_B = 0;
    // No position matched the remembered lowland and the maximum reaches the colour limit, so the
    // gap is sought from above instead. The window slides down while its mass does not grow; the
    // first increase marks the gap's lower side.
    if (!(best & 0x80000000u) && W != 0 && G >= ad) {
        // Index result: a window of Y bins sliding down from the colour limit.
        int lower = int(ad) - Y;
        uint64_t mass = 0;
        for (int a = lower; a < int(ad); ++a)
            mass += a >= 0 ? C[a] : 0;
        int found = -1;
        while (lower - 1 > am && lower - 1 >= 0) {
            // Slide one bin down: drop the top bin, take the one below.
            int top_bin = lower + Y - 1;
            uint64_t next = mass - (top_bin < 512 ? C[top_bin] : 0) + C[lower - 1];
            --lower;
            if (next > mass) {
                found = lower;
                break;
            }
            mass = next;
        }
        if (found < 0) {
            return reset();
        }
        uint32_t count = uint32_t(found + Y);
        uint64_t Np = 0, tp = 0;
        for (uint32_t a = 0; a < count && a < 512; ++a) {
            Np += C[a];
            tp += uint64_t(a) * C[a];
        }
        uint64_t dw = W > Np ? W - Np : Np - W;
        // The mass below the gap must be within 1/8 of the remembered one, otherwise it is a
        // different cluster and the memory is dropped.
        if (dw > W / 8 || Np == 0 || Mll == 0)
            return reset();
        // Mll is the cluster's mean relative to the lowland position in 8.8, so dividing the
        // present mean by it predicts that position: 45 with Mll = 76 gives 151.
        result_B = uint16_t((tp * 256) / (Np * Mll));
        if (result_B == 0)
            result_B = 1;
        rep.ll_start = count;
        rep.ll_level = 0;
        rep.ll_mass_pct = uint32_t((Np * 100) / N);
        rep.W_pct = uint32_t((uint64_t(W) * 100) / N);
        rep.index_B = rep.lowland_B = rep.ll_mean = 0;
    } else {
        if (J == 0)
            return reset();
        if (W == 0 || !preferred_seen) {
            if (cJ == 0 || J == 0)
                return reset();
            const bool first_lowland = W == 0; // only a first lowland reports its window
            W = cm;
            // Stores the cluster's mean relative to the lowland position, in 8.8: a mean of 30
            // under position 100 gives 76. Later frames find the position again from this ratio.
            Mll = uint32_t((sJ * 256) / (uint64_t(J) * cJ));
            s->ll_mass = W;
            s->ll_mean = uint16_t(Mll);
            if (first_lowland)
                rep.window_mass = uint32_t((wJ * 2560) / N);
            rep.ll_mass_pct = uint32_t((uint64_t(W) * 100) / N);
            result_B = J;
        } else {
            uint64_t mass, ms;
            // Takes the moment at the remembered mass W, interpolated between the ends of the
            // matching run: W = 3200 between 3100 and 3300 lies half way. The stored mass and
            // ratio are not updated here, so they do not drift from frame to frame.
            if (W >= last_c) {
                mass = last_c;
                ms = last_s;
            } else if (W >= first_c && last_c != first_c) {
                mass = W;
                ms = first_s
                    + ((((W - first_c) * 256) / (last_c - first_c)) * (last_s - first_s)) / 256;
            } else {
                mass = W == first_c && W == last_c ? W : first_c;
                ms = first_s;
            }
            uint32_t jj = (mass && Mll) ? uint32_t(((ms * 256) / mass) / Mll) : 0;
            rep.ll_mass_pct = uint32_t((mass * 100) / N);
            // A position of 0 is no usable brightness, so the lowland is forgotten and B from the
            // normal analysis stays.
            if (jj == 0) {
                s->ll_mass = 0;
                s->ll_mean = 0;
                rep.window_mass = 0;
                return 0;
            }
            result_B = jj;
        }
        rep.W_pct = uint32_t((uint64_t(s->ll_mass) * 100) / N);
        rep.index_B = rep.lowland_B = rep.ll_mean = 0;
    }
    s->brightness = result_B;
    rep.B = uint16_t(result_B);
    if (rep.ll_start)
        rep.index_B = result_B;
    if (rep.ll_level)
        rep.lowland_B = result_B;
    rep.ll_mean = s->ll_mean;
    return 0;
}
