// AE core: context, limits, initialisation, the per-frame operations with the step control,
// and the exposure allotment. All integer; every routine works on the active context `aectx`.
#include <cstring>

#include "zqt_ae_core.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(aemanager, "fwaealg", "AE Algorithm - Algo", 0x7);
ZQT_DBG_VARIABLE(aeallot, "fwaealg", "AE Algorithm - Algo", 0x7);

// zqt_ae_init and zqt_ae_do store their context here before calling the routines of this core,
// which read it directly, so an exported helper may run only after one of them has set it. One
// pointer serves every context: calls for different contexts may alternate but must not overlap in
// time.
zqt_ae_context* aectx = nullptr;

namespace {

constexpr uint64_t kFits32 = 0xFFFFFFFFull;

// The upper bound is tested last and so wins when the bounds cross: a minimum exposure rounded up
// to 121 against a maximum of 100 gives 100.
template <typename T> T clamp_to(T v, T lo, T hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}

// Factors are scaled by 256. An index past the table or an empty entry counts as 256, that is as
// factor 1, so a product built on it never collapses to zero.
uint16_t iris_factor(uint8_t index)
{
    zqt_ae_context* c = aectx;
    return index < 5 && c->iris_factors[index] ? c->iris_factors[index] : 256;
}

// ---- Allotment -----------------------------------------------------------------------------

uint8_t ae_iris_select(uint64_t total)
{
    // Chooses the position with hysteresis: the current one stays for as long as its range still
    // holds the total. The ranges overlap, so a total in an overlap keeps whichever position is
    // already in use. ae_allot_iris must have filled them first.
    ae_iris_record& ir = aectx->iris;
    uint8_t n = ir.count, c = ir.current;
    if (n <= 1 || c >= n)
        return c < 5 ? c : 0;
    // Above the current range, the walk starts at position 0 and stops at the first range whose
    // top lies below the total. The position before it is the last one still able to hold the
    // total.
    if (total > ir.ranges[c].high) {
        for (uint8_t k = 0; k <= c; ++k)
            if (ir.ranges[k].high < total)
                return k == 0 ? 0 : uint8_t(k - 1); // -1 would index no factor: position 0
        return c;
    }
    if (total >= ir.ranges[c].low)
        return c;
    // Below the current range, the nearest later position whose low bound is met wins.
    // ae_allot_iris sets the low bound of the last position to 0, so small totals end there.
    for (uint8_t k = uint8_t(c + 1); k < n; ++k)
        if (ir.ranges[k].low <= total)
            return k;
    return uint8_t(c + 1 < n ? c + 1 : n - 1);
}

// Finds the two totals, before any iris factor, between which the preferred position works. x_out
// is the upper one, where exposure a or gain b is first reached on the stage curve; y_out is the
// lower one, taken at exposure c. Both depend on stages that are already limited and
// flicker-corrected.
void ae_iris_reference_totals(
    uint32_t a, uint16_t b, uint32_t c, uint8_t h, uint64_t* x_out, uint64_t* y_out)
{
    zqt_ae_context* ctx = aectx;
    auto& st = ctx->stage;
    uint32_t e = st.count;
    uint32_t v = 0;
    if (e <= 1) {
        v = uint32_t(st.gain[0] * st.exposure[0]) / 256;
    } else {
        // Follows the curve as ae_allot_texp does: within a step the exposure grows first at the
        // old gain, then the gain grows at the new exposure. Whichever of a and b is met first
        // fixes v; if neither is met, the end of the curve does.
        for (uint32_t i = 0;; ++i) {
            if (a < st.exposure[i + 1]) {
                v = uint32_t(a * uint32_t(st.gain[i])) / 256;
                break;
            }
            if (b < st.gain[i + 1]) {
                v = uint32_t(uint32_t(b) * st.exposure[i + 1]) / 256;
                break;
            }
            if (i + 2 >= e) {
                v = uint32_t(uint32_t(st.gain[i + 1]) * st.exposure[i + 1]) / 256;
                break;
            }
        }
    }
    uint32_t last = e > 0 ? e - 1 : 0;
    // The limit is held within the exposures of the curve, so the search below ends on a real
    // stage.
    uint32_t g = c > st.exposure[0] ? c : st.exposure[0];
    if (g > st.exposure[last])
        g = st.exposure[last];
    uint32_t j = 1;
    while (j < last && st.exposure[j] < g)
        ++j;
    // The gain in force while the exposure climbs towards stage j is that of the stage before it,
    // hence j - 1. Adding 255 rounds the total up.
    uint32_t l = j - 1;
    uint64_t y = uint32_t(g * uint32_t(st.gain[l]) + 255) / 256;
    uint32_t o = 0xFFFF;
    // o becomes the smallest ratio between neighbouring factors, scaled by 256, which is the
    // largest jump one iris change can cause. Factors 1024 and 256 give 256 x 256 / 1024 = 64, a
    // quarter.
    for (uint8_t k = 0; k + 1 < ctx->iris.count; ++k) {
        uint32_t f = ctx->iris.factors[k] ? ctx->iris.factors[k] : 1;
        uint32_t r = (uint32_t(ctx->iris.factors[k + 1]) * 256) / f;
        if (r < o)
            o = r;
    }
    uint64_t t = (uint64_t(o) * (256 - h)) / 256;
    uint64_t x = v;
    // After an iris change and the hysteresis, the upper total must not fall below the lower one,
    // or the two limits would work against each other. With o = 64 and h = 16, t is 60; for v = y
    // = 15000, 60 x 15000 / 256 = 3515 is too low, so x rises to 15000 x 256 / 60 = 64000.
    if (t != 0 && t * v < (uint64_t(1) << 40) && (t * v) / 256 < y) {
        x = (y * 256 + t - 1) / t;
        uint64_t m = uint32_t(st.exposure[last] * uint32_t(st.gain[last])) / 256;
        // The upper total can't go beyond the end of the curve. When it is cut to that end, the
        // lower total is reduced with it so that the spacing t is kept.
        if (x > kFits32 || x > m) {
            x = m;
            y = (t * m) / 256;
        }
    }
    *x_out = x;
    *y_out = y;
}

// Turns the two reference totals into one range of totals for each iris position, overlapping by
// the hysteresis. It works outward from the preferred position; with a single position there is
// nothing to choose and the ranges stay untouched.
void ae_allot_iris(const ae_allot_args& a)
{
    ae_iris_record& ir = aectx->iris;
    uint8_t n = ir.count;
    if (n <= 1)
        return;
    uint64_t x = 0, y = 0;
    ae_iris_reference_totals(a.iris_change_exposure, a.iris_change_gain, a.iris_exposure_limit,
        a.iris_hysteresis, &x, &y);
    uint32_t h = a.iris_hysteresis;
    uint8_t l0 = ir.preferred < n ? ir.preferred : 0;
    // Positions before the preferred one take over above x. With x = 64000, h = 16, preferred
    // position 1 and factors 1024 and 256, position 1 reaches up to 64000 while position 0 reaches
    // down to 60000, so a total moving between these values causes no switching.
    for (uint8_t k = 0; k < l0; ++k) {
        ir.ranges[k].high = (x * ir.factors[k]) / 256;
        ir.ranges[k].low = (((x * ir.factors[k + 1]) / 256) * (256 - h)) / 256;
    }
    ir.ranges[l0].high = (x * ir.factors[l0]) / 256;
    ir.ranges[l0].low = (y * ir.factors[l0]) / 256;
    // Positions after the preferred one are spaced from y instead, and here the overlap comes from
    // raising the top: dividing by 256 - h puts it a little above the low bound of the position
    // before.
    for (uint8_t k = uint8_t(l0 + 1); k < n; ++k) {
        ir.ranges[k].high = (((y * ir.factors[k - 1]) / 256) * 256) / (256 - h);
        ir.ranges[k].low = (y * ir.factors[k]) / 256;
    }
    for (uint8_t k = n; k < 5; ++k)
        ir.ranges[k] = {0, 0};
    // The outer ends are opened last, overriding the computed bounds, so that ae_iris_select finds
    // a position for very large and very small totals too.
    ir.ranges[0].high = 0x0FFFFFFF;
    ir.ranges[n - 1].low = 0;
}

// Lowers stage gains so that exposure can later be cut to whole flicker periods p without needing
// more gain than the last stage allows. The first and last stages stay as they are, because they
// carry the limits. Needs p above 0 and at least two stages.
void ae_allot_flicker(uint32_t p)
{
    auto& st = aectx->stage;
    uint8_t count = st.count;
    uint64_t g_max = st.gain[count - 1], g_min = st.gain[0];
    for (int i = count - 2; i >= 1; --i) {
        // e is the stage exposure cut to whole periods. If that gives none, a single period is
        // used, unless even the next stage is shorter than a period, in which case rounding can't
        // apply here.
        uint64_t e = (st.exposure[i] / p) * uint64_t(p);
        if (e == 0) {
            if (st.exposure[i + 1] < p)
                continue;
            e = p;
        }
        uint64_t f = e + p < st.exposure[i + 1] ? e + p : st.exposure[i + 1];
        if (f == 0)
            continue;
        // Just before the exposure can step from e to f, it is held at e and gain must cover the
        // factor f / e. With p = 10000, e = 20000, f = 30000 and a top gain of 2048, the stage
        // gain may be at most 2048 x 20000 / 30000 = 1365.
        if (uint64_t(st.gain[i]) * f > g_max * e) {
            uint64_t g = (g_max * e) / f;
            st.gain[i] = uint16_t(g < g_min ? g_min : g);
        }
    }
}

// Splits a total into iris position, exposure and gain. The iris factor is divided out first, the
// rest is placed on the stage curve, and the exposure is then rounded down to a multiple of q,
// with gain making up the difference. q is in thousandths of the exposure unit.
void ae_allot_texp(uint32_t q, uint64_t total, ae_allot_result* r)
{
    auto& st = aectx->stage;
    uint8_t c = st.count;
    uint8_t k = ae_iris_select(total);
    uint16_t factor = aectx->iris.factors[k < 5 ? k : 0];
    if (factor == 0)
        factor = 256;
    uint64_t t = (total * 256) / factor;
    // Totals beyond either end of the curve take the end stage itself, which is how the exposure
    // and gain limits are enforced.
    if (t > kFits32) {
        r->exposure = st.exposure[c - 1];
        r->gain = st.gain[c - 1];
    } else if (t < (uint64_t(st.exposure[0]) * st.gain[0]) / 256) {
        r->exposure = st.exposure[0];
        r->gain = st.gain[0];
    } else {
        int found = -1;
        // The first stage whose product exceeds t closes the segment that holds it. Reaching the
        // end without a match means t is at or past the last stage.
        for (int i = 1; i < c; ++i)
            if (t < (uint64_t(st.exposure[i]) * st.gain[i]) / 256) {
                found = i;
                break;
            }
        if (found < 0) {
            r->exposure = st.exposure[c - 1];
            r->gain = st.gain[c - 1];
        } else {
            uint64_t e = st.exposure[found];
            uint64_t g = st.gain[found - 1];
            // Take stages of 121 at gain 256 and 20000 at gain 512. A t of 15000 is below 20000 x
            // 256 / 256, so the exposure becomes 15000 at gain 256. A t of 30000 is above it, so
            // the exposure stays at 20000 and the gain becomes 384.
            if (t > (e * g) / 256) {
                r->exposure = uint32_t(e);
                r->gain = uint16_t((t * 256 + e / 2) / e);
            } else {
                r->exposure = uint32_t((t * 256 + g / 2) / (g ? g : 1));
                r->gain = uint16_t(g);
            }
        }
    }
    uint32_t x = r->exposure;
    if (x <= 16711935u) {
        uint32_t xr;
        if (x > 4294966u) {
            uint32_t q1 = q / 1000 ? q / 1000 : 1;
            xr = (x / q1) * q1;
        } else {
            // The division drops the incomplete multiple. With q = 10000000, an exposure of 25000
            // becomes 2 x 10000 = 20000.
            xr = q ? uint32_t((uint64_t(q) * ((uint64_t(x) * 1000) / q)) / 1000) : x;
        }
        // An exposure shorter than one multiple would round to nothing; it keeps its length
        // instead.
        if (xr == 0)
            xr = x;
        // The gain rises by what the rounding removed: 25000 / 20000 gives a ratio of 320, so gain
        // 256 becomes 320 and the product is unchanged. The last stage caps it, which
        // ae_allot_flicker has allowed for.
        uint64_t ratio = (uint64_t(x) * 256 + xr / 2) / xr;
        uint16_t g = uint16_t((uint64_t(r->gain) * ratio + 128) / 256);
        r->gain = g < st.gain[c - 1] ? g : st.gain[c - 1];
        r->exposure = xr;
    }
    r->iris = k;
}

// ---- Step control --------------------------------------------------------------------------

bool in_band(uint64_t r, uint32_t k, uint32_t stable) { return r >= k && r <= stable; }

// Ratio (a x 256) / b; a zero divisor gives a ratio no band holds.
uint64_t ratio_q8(uint64_t a, uint64_t b) { return b ? (a * 256) / b : ~uint64_t(0); }

// Reads the damping factor for the ratio a / b, interpolating between table entries. Entry 0
// stands for ratio 1 and entry 15 for ratio 16 or more; a ratio of 1.5 lands halfway between
// entries 0 and 1. Callers pass the larger total first, and since the difference is unsigned the
// entries must not descend.
uint16_t damping(uint64_t a, uint64_t b)
{
    const uint16_t* d = aectx->view->damping_table;
    uint64_t x = b ? a / b : 16;
    if (x >= 16)
        return d[15];
    if (x == 0)
        x = 1;
    uint32_t diff = uint32_t(d[x]) - d[x - 1];
    uint32_t part = uint32_t(diff * uint32_t(a - x * b));
    return uint16_t(d[x - 1] + part / uint32_t(b));
}

// Moves the preview total from the applied one towards the target and leaves the result in
// stepped_total. A target that jumps is held back until it has been steady over the history; after
// that, small differences are taken at once and large ones through the damping table. With both
// totals at zero nothing changes.
void ae_exposure_step(uint64_t target, uint64_t applied, uint32_t stamp)
{
    zqt_ae_context* c = aectx;
    const ae_view_params* v = c->view;
    uint8_t h = v->history_depth;
    if (target == 0 && applied == 0)
        return;
    // The history runs from 1, the oldest, to h, the newest. It is shifted before the new target
    // is stored, so the comparisons below see the new value at h.
    for (int i = 1; i < h; ++i)
        c->history[i] = c->history[i + 1];
    c->history[h] = {target, stamp};
    // The value -1 means prepare_calculation has started a calculation since the last step. If the
    // newest two targets nearly agree and no instability is pending, the next three mode 0 frames
    // are skipped; otherwise calculation goes on at once.
    if (c->skip == -1) {
        uint64_t r = ratio_q8(c->history[h].total, c->history[h > 1 ? h - 1 : h].total);
        bool settled
            = r > uint64_t(256 - v->step_tolerance) && r < uint64_t(256 + v->step_tolerance);
        c->skip = settled && c->unstable == 0 ? 3 : 0;
    }
    bool check = true;
    // While the calculated change stays at the same limit, or the target keeps moving in the
    // direction of the earlier limit, large jumps are expected. The steadiness test would only
    // delay such a ramp, so it is left out.
    if (c->clamp_dir == c->prev_clamp_dir && c->clamp_dir != 0)
        check = false;
    else if (h > 1
        && ((c->prev_clamp_dir == 1 && c->history[h].total < c->history[h - 1].total)
            || (c->prev_clamp_dir == 2 && c->history[h].total > c->history[h - 1].total)))
        check = false;
    if (check && h > 1) {
        // k is the reciprocal of stable_ratio, both scaled by 256, so the band is even in both
        // directions: 320 (1.25) gives 204 (about 0.8).
        uint32_t k = 65536 / v->stable_ratio;
        uint64_t r = ratio_q8(c->history[h].total, c->history[h - 1].total);
        // Holding repeats the applied total, cancels any frame skipping so that new measurements
        // arrive quickly, and marks the target unstable for the next call.
        auto hold = [&]() {
            c->unstable = 1;
            c->skip = 0;
            c->prev_clamp_dir = c->clamp_dir;
            c->stepped_total = applied;
        };
        if (!in_band(r, k, v->stable_ratio)) {
            hold();
            return;
        }
        // After an unstable phase, one matching pair isn't enough: the newest target must also
        // agree with every older entry, or the hold continues.
        if (c->unstable == 1) {
            c->unstable = 0;
            for (int j = h - 2; j >= 1; --j)
                if (!in_band(
                        ratio_q8(c->history[h].total, c->history[j].total), k, v->stable_ratio)) {
                    hold();
                    return;
                }
        }
    }
    c->prev_clamp_dir = c->clamp_dir;
    if (target <= applied) {
        if (target == 0) {
            // A step within the dead band is taken whole, because damping it would only stretch
            // out a small correction.
            c->stepped_total = applied;
        } else if ((applied * 256) / target < v->dead_band) {
            c->stepped_total = target;
        } else {
            // Going down, the applied total is divided by the damping factor; going up, it is
            // multiplied. A factor of 512 therefore halves or doubles it.
            uint16_t g = damping(applied, target);
            c->stepped_total = g ? (applied * 256) / g : applied;
        }
    } else if (applied == 0) {
        c->stepped_total = target;
    } else if ((target * 256) / applied < v->dead_band) {
        c->stepped_total = target;
    } else {
        c->stepped_total = applied * damping(target, applied) / 256;
    }
}

// ---- Per-frame operations ------------------------------------------------------------------

void face_windows_to_paxels(ae_face_set* f, uint32_t cols, uint32_t rows)
{
    if (f->count > AE_MAX_FACES)
        f->count = AE_MAX_FACES;
    auto place = [](int32_t start_in, int32_t size_in, uint32_t cells, int32_t* start_out,
                     int32_t* size_out) {
        // The start rounds up and the end rounds down, so partly covered cells are left out. With
        // 16 columns, a box from 40 with width 100 starts at 3 and ends at 8, giving 5 cells.
        int64_t start = (int64_t(start_in) * cells + 255) / 256;
        int64_t end = (int64_t(start_in + size_in) * cells) / 256;
        int64_t size = end - start;
        // A face smaller than a cell still gets one. The size is limited before the start is moved
        // back, so that the window ends inside the grid.
        if (size < 1)
            size = 1;
        if (size > int64_t(cells))
            size = cells;
        if (start + size > int64_t(cells))
            start = int64_t(cells) - size;
        *start_out = int32_t(start);
        *size_out = int32_t(size);
    };
    for (uint32_t i = 0; i < f->count; ++i) {
        ae_face_box& b = f->box[i];
        place(b.left, b.width, cols, &b.left, &b.width);
        place(b.top, b.height, rows, &b.top, &b.height);
    }
}

// Fills a free slot with the inputs of a calculation. Returns 0 when a mode 0 slot is ready, 1 for
// the other modes, 2 when this frame needs no calculation and 3 without statistics or a free slot.
// The out pointer is written just for 0 and 1.
int prepare_calculation(zqt_ae_process_in* in, zqt_ae_calc_data** out)
{
    zqt_ae_context* c = aectx;
    uint32_t mode = in->calc_mode;
    if ((mode == 0 || mode == 6) && c->suspend)
        return 2;
    if (!in->stats)
        return 3;
    if (mode == 0) {
        // A positive count lets that many mode 0 frames pass. A remaining -1 means no exposure
        // step has run since the last calculation was started; it costs one frame and is cleared.
        if (c->skip != 0) {
            if (c->skip > 0)
                --c->skip;
            else
                c->skip = 0;
            return 2;
        }
        c->skip = -1;
    }
    zqt_ae_calc_data* slot = c->slot_a.state == 0 ? &c->slot_a
        : c->slot_b.state == 0                    ? &c->slot_b
                                                  : nullptr;
    if (!slot)
        return 3;
    // The slot points at this copy and not at the caller's statistics, so the caller's buffer may
    // be reused after the call.
    memcpy(&c->stats_copy, in->stats, sizeof(c->stats_copy));
    if (mode == 2) {
        slot->stats = nullptr;
        slot->flash_stats = &c->stats_copy;
        slot->preview_total = c->frame_total;
        slot->preview_level = c->mean_level;
        slot->params = c->view->flash_calc_params;
    } else {
        slot->stats = &c->stats_copy;
        slot->flash_stats = nullptr;
        slot->params = c->view->calc_params;
    }
    slot->no_calc = 0;
    slot->result = &c->result;
    slot->calc_state = &c->calc_state;
    slot->target_factor = c->calc_target;
    slot->level_offset = 0;
    if (in->faces && in->faces->count != 0) {
        c->face_windows = *in->faces;
        face_windows_to_paxels(
            &c->face_windows, c->stats_copy.paxels_per_row, c->stats_copy.paxel_rows);
        slot->faces = &c->face_windows;
    } else {
        slot->faces = nullptr;
    }
    const ae_h3a_stats& s = c->stats_copy;
    // The exposure is divided by the sensitivity factor here, while to_preview_scale multiplies by
    // it. Totals in the context thus share one scale, whichever setting the frame was taken with.
    uint32_t sf = c->mode_limits->sensitivity_factor ? c->mode_limits->sensitivity_factor : 256;
    uint8_t iris = uint8_t(s.iris_index);
    slot->frame_total = ae_exposure_product(
        uint32_t((uint64_t(s.exposure) * 256) / sf), s.gain, iris_factor(iris));
    c->iris_index = iris;
    if (mode == 0 || mode == 6)
        c->frame_total = uint32_t(slot->frame_total);
    c->previous_target = in->previous_target;
    *out = slot;
    return mode == 0 ? 0 : 1;
}

// Derives the flash total from the preflash reading. The target, level and frame totals are taken
// over first and remain set even when one of the early returns leaves the flash total as it was.
void preflash(zqt_ae_process_in* in)
{
    zqt_ae_context* c = aectx;
    c->target_total = in->given_total;
    c->mean_level = uint8_t(in->mean_level);
    c->frame_total = in->frame_total;
    uint32_t k;
    if (in->focus_result == 2) {
        uint32_t d = in->object_distance;
        if (d == 0)
            return; // no distance to choose a power from: the previous flash total stays
        // Computes 1000 / d rounded to nearest, less one, as table index from 0 to 9. A distance
        // of 400 gives 3 and so index 2; 80 gives 13 and is cut to 9; 2500 gives 0.
        k = (d / 2 + 1000) / d;
        k = k == 0 ? 0 : k - 1;
        if (k > 9)
            k = 9;
    } else {
        k = in->focus_mode == 1 ? 9 : 4;
    }
    uint64_t reference = ae_exposure_product(c->mode_limits->max_exposure, 256, iris_factor(0));
    if (reference == 0)
        return;
    uint64_t q
        = (uint64_t(uint32_t(c->view->flash_power_table[k] * in->preflash_reference))) / reference;
    // A brighter scene level enlarges the divisor and so lowers the flash total, which below is
    // also never allowed above the ambient target.
    uint32_t divisor = uint32_t(q + 5u * c->mean_level);
    if (divisor == 0)
        return;
    uint64_t flash = uint32_t(in->preflash_reference * 256u) / divisor;
    c->flash_total = flash < c->target_total ? flash : c->target_total;
    c->flash_intensity = c->flash_defaults ? c->flash_defaults[3] : 0;
    c->flash_field = 0;
}

ae_allot_args preview_args(uint64_t total, const ae_stage_table* stages, const ae_limit_set& set)
{
    zqt_ae_context* c = aectx;
    ae_allot_args a{};
    a.total = total;
    a.stages = stages;
    a.min_exposure = set.min_exposure;
    a.max_exposure = set.max_exposure;
    a.min_gain = set.min_gain;
    a.max_gain = set.max_gain;
    a.flicker_period = c->flicker_period;
    a.manual = {c->manual_exposure, c->manual_gain, uint8_t(c->manual_aperture)};
    a.preferred_iris = c->mode_limits->preferred_iris;
    a.current_iris = c->iris_index;
    a.iris_change_exposure = c->mode_limits->iris_change_exposure;
    // No 16-bit stage gain exceeds 0xFFFF, so in ae_iris_reference_totals the gain condition can't
    // be met and preview iris changes depend on exposure alone.
    a.iris_change_gain = 0xFFFF;
    a.iris_exposure_limit = c->mode_limits->iris_change_exposure;
    a.line_time = c->mode_limits->line_time;
    a.iris_hysteresis = c->view->iris_hysteresis;
    return a;
}

// Starts from the preview arguments, so manual settings, flicker period and hysteresis apply to
// captures as well, and then replaces the iris and line time values with the capture ones.
ae_allot_args capture_args(uint64_t total, const ae_stage_table* stages, const ae_limit_set& set)
{
    zqt_ae_context* c = aectx;
    const ae_capture_limits* cl = c->mode_limits->capture;
    ae_allot_args a = preview_args(total, stages, set);
    a.preferred_iris = cl->preferred_iris[c->exp_mode];
    a.iris_change_exposure = cl->iris_change_exposure;
    a.iris_change_gain = cl->iris_change_gain;
    a.iris_exposure_limit = cl->iris_exposure_limit;
    a.line_time = cl->line_time;
    return a;
}

uint64_t to_preview_scale(uint64_t total)
{
    uint32_t s = aectx->mode_limits->sensitivity_factor;
    return (total * s + 128) / 256;
}

// Rebuilds the total from the allotted values, since rounding and limits may have moved it, and
// undoes to_preview_scale. With a sensitivity factor of 128, total 1000 is allotted as 500 and
// reported as 1000 again.
uint64_t texp_of(const ae_allot_result& r)
{
    uint32_t s
        = aectx->mode_limits->sensitivity_factor ? aectx->mode_limits->sensitivity_factor : 256;
    return (ae_exposure_product(r.exposure, r.gain, iris_factor(r.iris)) * 256 + s / 2) / s;
}

// Writes the preview fields of a preview allotment and tells whether they changed.
void write_preview(const ae_allot_result& r, uint16_t dgain)
{
    zqt_ae_output* o = aectx->output;
    o->texp = texp_of(r);
    // The comparison must come before the assignments below, which overwrite the previous frame's
    // values.
    o->changed = (o->shutter == r.exposure && o->again_mult == r.gain && o->aperture == r.iris
                     && o->dgain == dgain)
        ? 0
        : 1;
    o->shutter = r.exposure;
    o->again_mult = r.gain;
    o->aperture = r.iris;
    o->dgain = dgain;
}

void write_capture(const ae_allot_result& r)
{
    zqt_ae_output* o = aectx->output;
    o->shutter_cap = r.exposure;
    o->again_cap_mult = r.gain;
    o->aperture_cap = r.iris;
}

// Uses target_total for the flash decision, so a mode that takes a new target has to store it
// before calling this.
void write_indicators()
{
    zqt_ae_context* c = aectx;
    zqt_ae_output* o = c->output;
    c->exceeds_max = ae_exceeds_max_exposure();
    o->flash_required = (c->exceeds_max || c->face_flash_request) ? 1 : 0;
    o->converged = c->converged;
    o->total = c->target_total;
    o->summary = &c->summary;
    o->summary_size = 52;
}

// Turns the stored totals into output settings for each mode. r is shared by the preview and
// capture allotments, so each result is written out before the next ae_allot call replaces it.
int result_step(zqt_ae_process_in* in)
{
    zqt_ae_context* c = aectx;
    zqt_ae_output* o = c->output;
    const ae_mode_limits* m = c->mode_limits;
    const ae_capture_limits* cl = m->capture;
    uint32_t mode = in->calc_mode;
    uint32_t em = c->exp_mode;
    ae_allot_result r{};
    switch (mode) {
    case 0:
    case 6: {
        if (c->suspend)
            return 2;
        uint64_t total;
        const ae_stage_table* stages;
        const ae_limit_set* set;
        if (mode == 0) {
            // Mode 0 follows the stepped total for a smooth preview, while mode 6 goes straight to
            // the target.
            ae_exposure_step(c->target_total, in->applied_total, in->stats ? in->stats->stamp : 0);
            total = to_preview_scale(c->stepped_total);
            stages = m->preview_stage_tables[em];
            set = &c->set_a;
        } else {
            total = to_preview_scale(c->target_total);
            stages = m->fast_stage_tables[em];
            set = &c->set_d;
        }
        ae_allot(preview_args(total, stages, *set), &r);
        write_preview(r, c->digital_gain);
        o->ave_y_level = c->mean_level;
        o->prv_pixel_sat = c->frame_flag;
        o->frame_total = c->frame_total;
        o->flash_field = c->flash_field;
        o->flash_intensity = c->flash_intensity;
        o->flash_light_ratio = c->flash_light_ratio;
        // The capture allotment uses the undamped target, so a still gets the full correction even
        // while the preview is still approaching it.
        ae_allot(capture_args((c->target_total * c->digital_gain) / 256,
                     cl->capture_stage_tables[em], c->set_b),
            &r);
        write_capture(r);
        write_indicators();
        return 2;
    }
    case 1: {
        ae_limit_set set = c->set_a;
        set.max_exposure = m->max_exposure;
        ae_allot_args a = preview_args(to_preview_scale(c->flash_total), &c->empty_stage, set);
        // Exposure 0, gain 0xFFFF and iris 0 each mean "not set manually" to ae_allot. Together
        // with the empty stage table, this leaves exposure to rise at the lowest gain before any
        // gain is added, with the current iris as the preferred one.
        a.manual = {0, 0xFFFF, 0};
        a.preferred_iris = c->iris_index;
        ae_allot(a, &r);
        write_preview(r, 256);
        // Overrides the comparison made by write_preview, so the settings are reported as changed
        // even if they equal the previous ones.
        o->changed = 1;
        o->flash_intensity = c->flash_intensity;
        o->flash_required = in->flash_required;
        return 2;
    }
    case 2:
        ae_allot(capture_args((c->flash_total * c->digital_gain) / 256, cl->flash_stage_tables[em],
                     c->set_c),
            &r);
        write_capture(r);
        o->dgain = 256;
        o->flash_intensity = c->flash_intensity;
        o->flash_light_ratio = c->flash_light_ratio;
        o->converged = c->converged;
        o->total = c->flash_total;
        return 2;
    case 7:
    case 8: {
        ae_allot_args a;
        if (mode == 7) {
            a = preview_args(
                to_preview_scale(in->given_total), m->preview_stage_tables[em], c->set_a);
        } else {
            // The limits are edited in a local copy; set_a itself must keep its values for the
            // other preview modes.
            ae_limit_set set = c->set_a;
            set.min_exposure = c->set_d.min_exposure;
            set.max_exposure = c->focus_max_exposure;
            a = preview_args(to_preview_scale(c->target_total), m->fast_stage_tables[em], set);
            a.preferred_iris = m->focus_preferred_iris[em];
        }
        ae_allot(a, &r);
        write_preview(r, c->digital_gain);
        o->ave_y_level = c->mean_level;
        o->converged = c->converged;
        o->total = c->target_total;
        return 2;
    }
    case 9: {
        if (c->suspend)
            return 2;
        c->target_total = in->given_total;
        c->mean_level = uint8_t(in->mean_level);
        // Both factors are scaled by 256, hence the division by 65536, which is 256 x 256.
        uint64_t total = (in->given_total * c->digital_gain * m->sensitivity_factor) / 65536;
        ae_allot(capture_args(total, cl->capture_stage_tables[em], c->set_b), &r);
        write_capture(r);
        o->ave_y_level = c->mean_level;
        o->flash_field = c->flash_field;
        o->flash_intensity = c->flash_intensity;
        o->flash_light_ratio = c->flash_light_ratio;
        write_indicators();
        return 2;
    }
    default:
        return mode > 9 ? 3 : 2;
    }
}

void ae_do_init()
{
    zqt_ae_context* c = aectx;
    const ae_mode_limits* m = c->mode_limits;
    const ae_capture_limits* cl = m->capture;
    uint32_t em = c->exp_mode;
    zqt_ae_output* o = c->output;
    ae_allot_result r{};
    ae_allot(
        preview_args(to_preview_scale(c->target_total), m->preview_stage_tables[em], c->set_a), &r);
    o->shutter = r.exposure;
    o->again_mult = r.gain;
    o->aperture = r.iris;
    o->texp = texp_of(r);
    o->dgain = c->digital_gain;
    ae_allot(capture_args(
                 (c->target_total * c->calc_target) / 256, cl->capture_stage_tables[em], c->set_b),
        &r);
    write_capture(r);
    o->total = c->target_total;
    o->converged = c->converged;
    o->flash_field = c->flash_field;
    o->flash_intensity = c->flash_intensity;
    o->ave_y_level = c->mean_level;
    o->flash_light_ratio = c->flash_light_ratio;
    o->changed = 1;
    o->flash_required = ae_exceeds_max_exposure();
}

// Takes over the result of a finished calculation and frees its slot. The kind of statistics set
// by prepare_calculation decides whether the exposure target or the flash total is updated.
void ae_do_calc_end(zqt_ae_calc_data* slot)
{
    zqt_ae_context* c = aectx;
    const ae_calc_params* p = c->view->calc_params;
    const zqt_ae_calc_result& res = c->result;
    if (slot->stats) {
        ZQT_LAYER(aemanager_level, 2, "%4d:%s: AE Manager : exp_change = %d\n", int(res.change));
        // Records whether the change hit a limit: 1 for the lower, 2 for the upper.
        // ae_exposure_step reads this to recognise a ramp.
        c->clamp_dir = 0;
        if (res.change == p->max_exp_change)
            c->clamp_dir = 2;
        if (res.change == p->min_exp_change)
            c->clamp_dir = 1;
        // The change is a factor scaled by 256 on the measured frame total: 384 on a total of 1000
        // gives a target of 1500.
        c->target_total = (uint64_t(res.change) * slot->frame_total) / 256;
        if (c->target_total != 0) {
            // A target close enough to the previous one is replaced by it, so that measurement
            // noise doesn't keep moving the exposure. With a tolerance of 10, ratios from 247 to
            // 265 count as converged.
            uint64_t r = (c->previous_target * 256) / c->target_total;
            uint32_t tol = c->view->convergence_tolerance;
            if (r <= kFits32 && r > 256 - tol && r < 256 + tol) {
                c->target_total = c->previous_target;
                c->converged = 1;
            }
        }
        c->mean_level = res.level;
        c->frame_flag = slot->level_offset;
        c->face_flash_request = uint8_t(res.face_flag);
        ae_summary_from_report(&c->summary, res.report);
        slot->state = 0;
    } else if (slot->flash_stats) {
        c->flash_total = (uint64_t(res.change) * slot->frame_total) / 256;
        c->converged = 1;
        c->flash_light_ratio = res.flash_light_ratio;
        c->flash_intensity = res.intensity;
        ae_summary_from_report(&c->summary, res.report);
        slot->state = 0;
    }
    if (slot->no_calc)
        slot->state = 0;
}

} // namespace

// Gain and factor are both scaled by 256, so an exposure of 10000 at gain 512 and factor 256 gives
// 20000. The first operand is widened to keep the product from overflowing 32 bits.
uint64_t ae_exposure_product(uint32_t exposure, uint16_t gain, uint16_t factor)
{
    return (uint64_t(exposure) * gain * factor) / 65536;
}

uint32_t zqt_ae_context_size() { return sizeof(zqt_ae_context); }
uint32_t zqt_ae_version() { return ZQT_AE_VERSION; }

// Derives four limit sets from the view and mode tables: set_a for preview, set_b for capture,
// set_c for flash capture and set_d for mode 6. zqt_ae_do repeats this on every call, so changed
// table values take effect with the next operation.
void ae_set_exp_gain_limits()
{
    zqt_ae_context* c = aectx;
    const ae_view_params* v = c->view;
    const ae_mode_limits* m = c->mode_limits;
    const ae_capture_limits* cl = m->capture;
    uint32_t em = c->exp_mode < AE_MODES ? c->exp_mode : 0;
    // A preview maximum of zero in the view means no own limit, and the mode's maximum applies.
    c->set_a = {m->min_exposure, v->preview_max[em] ? v->preview_max[em] : m->max_exposure, 256,
        m->max_gain};
    uint32_t cap = v->capture_max[em];
    // Modes 0 and 4 are subject to an additional cap before the general capture cap.
    if ((em == 0 || em == 4) && cap > cl->mode_max_cap)
        cap = cl->mode_max_cap;
    if (cap > cl->capture_max_cap)
        cap = cl->capture_max_cap;
    c->set_b = {cl->min_exposure, cap, 256, cl->mode_max_gain[em]};
    uint32_t flash = v->flash_max[em] < cl->flash_max_cap ? v->flash_max[em] : cl->flash_max_cap;
    uint16_t flash_gain
        = cl->mode_max_gain[em] < cl->flash_gain_cap ? cl->mode_max_gain[em] : cl->flash_gain_cap;
    c->set_c = {cl->flash_min_exposure, flash, 256, flash_gain};
    // Here 0xFFFFFFFF, not zero, marks a missing value and selects the general maximum.
    c->set_d = {m->min_exposure,
        m->fast_max_exposure[em] == 0xFFFFFFFFu ? m->max_exposure : m->fast_max_exposure[em], 256,
        m->max_gain};
}

// Computes how much more light each aperture gives than the last one, scaled by 256. Light goes
// with the inverse square of the list value: entries 28 and 56 give factors 1024 and 256. The list
// ends at a zero or after five entries.
void ae_init_iris_mults()
{
    zqt_ae_context* c = aectx;
    memset(c->iris_factors, 0, sizeof(c->iris_factors));
    const uint16_t* f = c->aperture_list;
    // With no list or a single aperture there is nothing to compare, so one position with factor 1
    // is used.
    if (!f || f[0] == 0 || f[1] == 0) {
        c->iris_count = 1;
        c->iris_factors[0] = 256;
        return;
    }
    uint8_t n = 0;
    while (n < 5 && f[n] != 0)
        ++n;
    c->iris_count = n;
    c->iris_factors[n - 1] = 256;
    uint32_t last = uint32_t(f[n - 1]) * f[n - 1];
    for (int i = n - 2; i >= 0; --i)
        c->iris_factors[i] = uint16_t((last * 256) / (uint32_t(f[i]) * f[i]));
}

uint16_t ae_exceeds_max_exposure()
{
    zqt_ae_context* c = aectx;
    const ae_capture_limits* cl = c->mode_limits->capture;
    return c->target_total
            > ae_exposure_product(cl->sensor_max_exposure, cl->sensor_max_gain, iris_factor(0))
        ? 1
        : 0;
}

// Copies the configuration and prepares the context. The view, mode limits and aperture list must
// be stored before the limit and iris helpers run, because these read them from the context. With
// load_defaults zero, targets, levels and calculation state stay as the context holds them, so it
// must come from an earlier run.
void zqt_ae_init(
    void* context, const zqt_ae_config* config, ae_init_limits* limits, uint16_t load_defaults)
{
    zqt_ae_context* c = static_cast<zqt_ae_context*>(context);
    aectx = c;
    c->exp_mode = config->exp_mode < AE_MODES ? config->exp_mode : 0;
    c->suspend = config->suspend;
    c->manual_exposure = config->manual_exposure;
    c->manual_gain = config->manual_gain;
    c->manual_aperture = config->manual_aperture;
    c->ev_factor = config->ev_factor;
    c->spot_weighting = config->spot_weighting;
    c->word_after_spot = config->word_after_spot;
    c->mains = config->mains;
    c->output = config->output;
    c->feedback = config->feedback;
    c->view = config->view;
    c->mode_limits = config->mode_limits;
    c->aperture_list = config->aperture_list;
    c->flash_defaults = config->flash_defaults;
    c->load_defaults = load_defaults;
    c->focus_max_exposure = config->focus_max_exposure;
    memset(&c->empty_stage, 0, sizeof(c->empty_stage));
    c->slot_a.state = c->slot_b.state = 0;
    c->slot_a.faces = c->slot_b.faces = nullptr;
    ae_set_exp_gain_limits();
    ae_init_iris_mults();
    c->digital_gain = 256;
    // Splits the compensation: up to 256 it scales the calculation target, above that it becomes
    // digital gain. A factor of 128 gives target 128 and gain 256; 384 gives target 256 and gain
    // 384.
    c->calc_target = c->ev_factor;
    if (c->ev_factor > 256) {
        c->digital_gain = c->ev_factor;
        c->calc_target = 256;
    }
    // A period of 0 switches flicker handling off in ae_allot.
    c->flicker_period = c->mains == 1 ? 10000 : c->mains == 2 ? 8333 : 0;
    if (limits)
        limits->assist_threshold = c->mode_limits->reference_total;
    if (load_defaults) {
        memset(&c->calc_state, 0, sizeof(c->calc_state));
        c->target_total
            = (uint64_t(c->set_b.max_exposure) * c->set_b.min_gain * iris_factor(c->iris_index))
            / 131072;
        c->iris_index = c->mode_limits->capture->preferred_iris[c->exp_mode];
        c->converged = c->exceeds_max = c->flash_field = c->flash_intensity = 0;
        c->face_flash_request = 0;
        c->mean_level = 0;
        c->flash_light_ratio = 0;
    } else {
        c->flash_field = c->output->flash_field;
        c->flash_intensity = c->output->flash_intensity;
    }
    c->clamp_dir = c->prev_clamp_dir = 0;
    c->skip = 0;
    c->unstable = 0;
    // Filling the history with the current target makes the first comparisons start from a steady
    // state and not from old entries.
    for (auto& entry : c->history)
        entry = {c->target_total, 0};
    c->output->summary = &c->summary;
    c->output->summary_size = 52;
}

// Dispatches one operation: 0 prepares a calculation, 1 takes over a finished one, 2 produces
// output settings and 3 writes the initial settings. Operations 1 and 3 are handled before the
// check of the input pointer, so they may be called with a null input.
int zqt_ae_do(void* context, int operation, zqt_ae_process_in* in, zqt_ae_calc_data** slot)
{
    zqt_ae_context* c = static_cast<zqt_ae_context*>(context);
    aectx = c;
    ae_set_exp_gain_limits();
    if (operation == 3) {
        ae_do_init();
        return 2;
    }
    if (operation == 1) {
        // State 2 marks a finished slot. One slot is handled per call, slot_a first, so two
        // finished slots take two calls.
        if (c->slot_a.state == 2)
            ae_do_calc_end(&c->slot_a);
        else if (c->slot_b.state == 2)
            ae_do_calc_end(&c->slot_b);
        else
            return 3;
        return 2;
    }
    if (!in || in->calc_mode > 9)
        return 3;
    if (operation == 2)
        return result_step(in);
    if (operation != 0)
        return 3;
    switch (in->calc_mode) {
    case 0:
    case 6:
    case 2: {
        zqt_ae_calc_data* s = nullptr;
        int r = prepare_calculation(in, &s);
        if (slot && s)
            *slot = s;
        return r;
    }
    case 1:
        preflash(in);
        return 2;
    default:
        return 2;
    }
}

// Allots a total in a fixed order: build the stage curve, apply manual settings, clamp, correct
// for flicker, set the iris ranges, then split the total. Each step reads what the one before left
// in the context's stage and iris records, which are rebuilt on every call.
void ae_allot(const ae_allot_args& a, ae_allot_result* result)
{
    zqt_ae_context* c = aectx;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot:\n");
    uint32_t l = a.line_time ? a.line_time : 1;
    // The minimum is rounded up to whole lines, with one unit added against the loss from the
    // final division. With 100 and a line time of 30000, four lines give 120 and the result is
    // 121.
    uint32_t min_exposure
        = uint32_t((uint64_t(l) * ((uint64_t(a.min_exposure) * 1000 + l - 1) / l)) / 1000 + 1);
    uint32_t max_exposure = a.max_exposure;
    uint16_t min_gain = a.min_gain, max_gain = a.max_gain;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : multistages\n");
    auto& st = c->stage;
    memset(&st, 0, sizeof(st));
    // The table's stages are framed by a lowest and a highest entry. Clamping later turns these
    // into the actual limits, so the curve spans the full allowed range even with no table at all.
    st.exposure[0] = 0;
    st.gain[0] = 256;
    int n = 1;
    for (int k = 0; a.stages && k < 10 && a.stages->stage_exposure[k] != 0; ++k, ++n) {
        st.exposure[n] = a.stages->stage_exposure[k];
        // A stage gain of zero means no limit; the clamp reduces 0xFFFF to the maximum gain.
        st.gain[n] = a.stages->stage_gain[k] ? a.stages->stage_gain[k] : 0xFFFF;
    }
    st.exposure[n] = 0xFFFFFFFFu;
    st.gain[n] = 0xFFFF;
    st.count = uint8_t(n + 1);
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : after mult\n");
    ae_iris_record& ir = c->iris;
    ir.preferred = a.preferred_iris;
    ir.current = a.current_iris;
    ir.count = c->iris_count ? c->iris_count : 1;
    memcpy(ir.factors, c->iris_factors, sizeof(ir.factors));
    if (ir.factors[0] == 0)
        ir.factors[0] = 256;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_apply:manual\n");
    if (a.manual.exposure)
        min_exposure = max_exposure = a.manual.exposure;
    if (a.manual.gain != 0xFFFF)
        min_gain = max_gain = a.manual.gain;
    // A manual iris is reduced to a single position 0 carrying its factor, which keeps the iris
    // selection from moving away from it. The real index is put back into the result at the end.
    if (a.manual.iris) {
        uint16_t f = a.manual.iris < 5 ? ir.factors[a.manual.iris] : 0;
        ir.count = 1;
        ir.preferred = ir.current = 0;
        ir.factors[0] = f ? f : 256;
    }
    if (ir.current >= ir.count)
        ir.current = 0;
    if (ir.preferred >= ir.count)
        ir.preferred = 0;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_apply:after\n");
    // With a manual exposure or gain, the split must not be shifted to fit flicker periods, so the
    // period is dropped.
    uint32_t p = (a.manual.exposure || a.manual.gain != 0xFFFF) ? 0 : a.flicker_period;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_limit\n");
    for (int i = 0; i < st.count; ++i) {
        st.exposure[i] = clamp_to(st.exposure[i], min_exposure, max_exposure);
        st.gain[i] = clamp_to(st.gain[i], min_gain, max_gain);
    }
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_limit after\n");
    if (p > 1)
        ae_allot_flicker(p);
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_iris\n");
    ae_allot_iris(a);
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_iris after\n");
    // The rounding unit is a flicker period in thousandths, matching the line time. Without a
    // period, or for a total no larger than it, the line time is used.
    uint32_t q = a.total > p ? p * 1000 : 0;
    if (q < a.line_time)
        q = a.line_time;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_texp\n");
    ae_allot_texp(q, a.total, result);
    if (a.manual.iris)
        result->iris = a.manual.iris;
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot_texp:after\n");
    ZQT_LAYER(aeallot_level, 1, "%4d:%s: AE Allot : ae_allot: exit\n");
}
