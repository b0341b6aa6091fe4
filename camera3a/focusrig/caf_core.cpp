// The continuous auto-focus algorithm (see caf_core.h). Zones: a 3 x 3 layout scaled by the
// view ratio, one rectangle per face, or one zone over the grid when the view is narrow.
// States: wait (a settled scene in the priority zones starts a search), search (sweeps in
// steps through the search range, turning round when the zones ask for it or the range ends;
// every `search_avg_frames` frames one entry of a 32-slot history; each entry repairs dropouts,
// checks each zone's curve for roughness and brightness changes, fits a parabola through its
// peak in up to three rounds, and lets the zones vote on the direction; it ends on the fitted
// peak of the best zone, at the near end, or back at its start), monitor (a sharpness change
// in a priority zone, or a face change, returns to wait). A state that lasts `state_timeout` + 1
// frames (501 for a search) times out into wait.
#include "caf_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "affw_dtp.h"

namespace {

constexpr int kZones = 9;
constexpr int kRing = 6;
constexpr int kHistory = 32;

// The member order x, w, y, h is the order the brace initialisers in build_zones rely on, so
// reordering the fields would silently swap widths and rows. Units are paxels of the statistics
// grid.
struct zone_rect {
    uint8_t x, w, y, h;
};

struct zone_stat {
    uint32_t green, fv1, fv2;
};

// Sweep numbers index an array of this size. caf_init caps CAF_MAX_SWEEPS at 10 and decide stops
// counting at 10, so the records 0 to 10 suffice; raising that cap means raising this as well.
constexpr int kSweeps = 11;

// Rises and falls are drops below the curve's maximum in 1/256 of it, measured at the sweep's
// oldest and newest entries. `before` and `after` count the entries on either side of the peak
// entry. `kind` tells which curve was used: 0 for the first sharpness value, 1 for the second, 2
// for their sum. An accepted peak leaves its fit round, 1 to 3, in `status`.
struct caf_zone_result {
    int32_t peak_position, accepted, after, before, roughness, fall_2, rise_2, fall_1, rise_1,
        variation, contrast_ratio, fit_error, fit_points, status, curvature, kind;
};

// Filled in by decide. `usable` is a zone mask that round 2 of analyse_peak reads to learn which
// older sweeps may contribute points for a zone, so it has to be written before the sweep number
// moves on.
struct caf_sweep {
    uint16_t best_variation;
    uint16_t usable;
    uint32_t reason;
};

// Zone fit status values.
enum : int32_t {
    // The values 1 to 3 are left out on purpose of this list's users: fit_round stores its round
    // number in the same field, and confidence picks its table row from that number.
    kStatusNone = 0,
    kStatusBrightness = 4,
    kStatusFitError = 5,
    kStatusOutside = 6,
    kStatusFlat = 7,
    kStatusPointCount = 8,
    kStatusNoMaximum = 9,
};

// Plain data without constructors, because caf_init clears the caller's buffer with memset and
// uses it as this struct. A member that needs construction would break that.
struct caf_instance {
    caf_alg_create_prm* prm;
    uint32_t state;
    bool state_changed;
    uint32_t frames_in_state;
    // Counts down once per frame and is reloaded by caf_process when a state ends or runs out.
    int32_t timeout;
    // Nonzero from the freeze command that starts a search until wait or monitor sends the
    // matching release on its first frame.
    uint16_t frozen;
    // Lens range.
    int32_t inf, mac, lo, hi;
    int32_t range, base_step, near_pos, default_pos, far_pos, search_low, search_high;
    // Lens positions of this frame and the two before it; `effective` is the exposure-weighted
    // mean that the search history stores instead of `current`.
    int32_t current, previous, pre_previous, effective;
    // Element 4, the frame period, doubles as the marker for the first frame: while it is zero
    // there is no earlier move to look back on.
    int32_t prev_timing[5]; // the previous frame's lens-move timing
    // Geometry and zones.
    uint16_t count_x, count_y, size_x, size_y;
    uint32_t greens;
    uint32_t exposure;
    uint16_t analog_gain;
    uint32_t zone_count;
    zone_rect zones[kZones], previous_zones[kZones];
    uint32_t face_count, face_mask, previous_face_count, previous_face_mask;
    // Bit z stands for zone z. `active_mask` limits which zones count at all, `priority_mask`
    // which of them may start a search and lead the decision. decide can widen or narrow the
    // priority mask during a search.
    uint16_t active_mask, priority_mask;
    zone_stat stats[kZones];
    uint32_t flags[kZones];
    bool objects_changed;
    // Stability history.
    uint32_t ring[kZones][kRing][3];
    // Both the stability ring of at most 6 slots and the search history of 32 slots use this pair.
    // The index can reach 31 in a search, so reset_histories must run on the first frame of the
    // next state before stability writes to the smaller ring.
    uint32_t ring_index, highest_slot;
    // Search history: per slot and zone the averaged {green, fv_sum_1, fv_sum_2}, the slot's
    // effective lens position and sweep number; eleven sweep records.
    int32_t history[kHistory][kZones][3];
    int32_t slot_position[kHistory];
    uint8_t slot_sweep[kHistory];
    caf_sweep sweeps[kSweeps];
    caf_zone_result results[kZones];
    // Search.
    int32_t start_position;
    uint32_t accumulated;
    bool search_start;
    uint16_t low_contrast; // the low-contrast zones of the last wait frame
    // Starts as the active zones and is intersected with the low-contrast zones whenever a sweep
    // ends, so what remains had low contrast at the end of all sweeps so far.
    uint16_t search_mask;
    uint32_t sweep_number, sweep_start;
    // History entries still to collect before decide looks at the votes again.
    int8_t countdown;
    uint32_t direction; // 0 towards lower positions, 1 towards higher
    int32_t best;
    // Step multiplier in 1/256: 256 is one base step, 512 a double step.
    int32_t step_scale;
    bool first_value[kZones]; // the zone's peak analysis took the first value's curve
    int32_t debug[75];
};

uint8_t algo_byte(const caf_instance* s, int index)
{
    return s->prm->algo ? s->prm->algo->bytes[index] : 0;
}

// Keeps the number of compared frames between 2 and 6. stability divides by n - 1, so 1 would
// divide by zero, and the ring has no more than kRing slots per zone.
uint32_t window(const caf_instance* s, int index)
{
    uint32_t n = algo_byte(s, index);
    return n < 2 ? 2 : (n > kRing ? kRing : n);
}

int32_t clamp(const caf_instance* s, int32_t p)
{
    return p < s->lo ? s->lo : (p > s->hi ? s->hi : p);
}

// For d of 2 or more the position is interpolated on 1000 / d, taken as a percentage of the way
// from inf to mac. With inf 100, mac 500 and d 40, the share is 25 and the result (100 * 75 + 500
// * 25) / 100 = 200. A d below 10 gives more than 100 percent, which is why the result is clamped
// to the lens limits.
int32_t distance_position(const caf_instance* s, uint32_t d)
{
    int32_t p;
    if (d == 0)
        p = s->inf;
    else if (d == 1)
        p = 0;
    else
        p = (s->inf * (100 - int32_t(1000 / d)) + s->mac * int32_t(1000 / d)) / 100;
    return int16_t(clamp(s, p));
}

// There is a single command per frame, so a later call replaces an earlier one. The state
// functions use this: they set "no move" first and overwrite it when they have something to send.
void command(caf_instance* s, uint32_t cmd, int32_t value)
{
    s->prm->data_out->command = cmd;
    s->prm->data_out->lens_value = value;
}

// Sends a relative distance measured from this frame's lens position, so `current` must already be
// up to date.
void move_towards(caf_instance* s, int32_t position)
{
    command(s, CAF_MOVE_STEPS_VALUE, position - s->current);
}

// Clears the zone flags together with the histories. A caller that still needs flags from the
// previous state, as state_search does for low contrast, has to read them first.
void reset_histories(caf_instance* s)
{
    memset(s->ring, 0, sizeof(s->ring));
    s->ring_index = s->highest_slot = 0;
    memset(s->history, 0, sizeof(s->history));
    memset(s->slot_position, 0, sizeof(s->slot_position));
    memset(s->slot_sweep, 0, sizeof(s->slot_sweep));
    memset(s->sweeps, 0, sizeof(s->sweeps));
    memset(s->results, 0, sizeof(s->results));
    memset(s->flags, 0, sizeof(s->flags));
}

// The change mark is raised for a real change alone; caf_process reads it after the state function
// to restart the frame counter and the timeout.
void set_state(caf_instance* s, uint32_t state)
{
    if (s->state != state)
        s->state_changed = true;
    s->state = state;
}

// Runs outside the search only. History entries are stored per zone index, so rebuilding
// rectangles in mid-search would mix different image areas in one curve.
void build_zones(caf_instance* s, const caf_data_in* in, uint32_t view)
{
    const uint32_t cx = s->count_x, cy = s->count_y;
    // The single zone poses as one flagged face. zone_masks then takes its face branch and makes
    // the zone both active and priority, with no separate case elsewhere.
    if (view < 66 && s->face_count == 0) {
        s->zone_count = 1;
        s->face_count = 1;
        s->face_mask = 1;
        s->zones[0] = {0, uint8_t(cx), 0, uint8_t(cy)};
        return;
    }
    if (s->face_count) {
        // The smallest side is a share of the grid in 1/256, rounded up, with 1 replacing a zero
        // setting. For 16 columns and a setting of 32 this is (512 + 255) / 256 = 2 paxels.
        const uint32_t min_side
            = algo_byte(s, CAF_OBJECT_ZONE_MIN) ? algo_byte(s, CAF_OBJECT_ZONE_MIN) : 1;
        const int32_t mx = int32_t((cx * min_side + 255) / 256),
                      my = int32_t((cy * min_side + 255) / 256);
        s->zone_count = s->face_count;
        for (uint32_t i = 0; i < s->face_count; ++i) {
            auto side = [](int32_t count, int32_t start, int32_t size, int32_t minimum, int32_t* at,
                            int32_t* length) {
                // Start and size are in 1/256 of the grid. Both edges are rounded and then
                // subtracted, so the far edge keeps its own rounding. With count 16, start 100 and
                // size 20 the edges are 1728 >> 8 = 6 and 2048 >> 8 = 8, a width of 2.
                int32_t x = (count * start + 128) >> 8;
                int32_t w = ((count * (start + size) + 128) >> 8) - x;
                // A side that is too short grows around its centre. The limits that follow depend
                // on their order: the length is cut to the grid first, so that pulling the start
                // back from the far edge cannot make it negative.
                if (w < minimum) {
                    x -= (minimum - w) / 2;
                    w = minimum;
                }
                if (w > count)
                    w = count;
                if (x < 0)
                    x = 0;
                if (x + w > count)
                    x = count - w;
                *at = x;
                *length = w;
            };
            int32_t x, w, y, h;
            side(int32_t(cx), in->objects[i][0], in->objects[i][1], mx, &x, &w);
            side(int32_t(cy), in->objects[i][2], in->objects[i][3], my, &y, &h);
            s->zones[i] = {uint8_t(x), uint8_t(w), uint8_t(y), uint8_t(h)};
        }
        return;
    }
    s->zone_count = kZones;
    // Share of the zone size in 1/256, growing as the view shrinks and capped at 256. A view of
    // zero takes the cap instead of dividing by zero.
    uint32_t f = view ? uint32_t(algo_byte(s, CAF_ZONE_SIZE)) * 256 / view : 256;
    if (f > 256)
        f = 256;
    // Zone side in paxels, rounded to nearest by adding half the divisor, at most a third of the
    // grid and at least 1. With count 16, size 1000 and f 256: (1048576 + 150000) / 300000 = 3.
    auto side = [f](int32_t count, int32_t size) {
        int32_t w = size ? (count * 256 * int32_t(f) + 150 * size) / (300 * size) : count / 3;
        if (3 * w > count)
            w = count / 3;
        return w > 0 ? w : 1;
    };
    const int32_t wx = side(int32_t(cx), s->size_x), hy = side(int32_t(cy), s->size_y);
    // Centres the 3 x 3 block. In the example of 16 columns and sides of 3, the 7 spare columns
    // put the block at column 3 and leave 4 on the far side.
    const int32_t x0 = (int32_t(cx) - 3 * wx) / 2, y0 = (int32_t(cy) - 3 * hy) / 2;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s->zones[r * 3 + c]
                = {uint8_t(x0 + c * wx), uint8_t(wx), uint8_t(y0 + r * hy), uint8_t(hy)};
}

// Averages over the paxels of a zone, so zones of different size give comparable numbers. Paxels
// are read row by row, sums are 64 bits wide, coordinates beyond the grid are skipped, and a zone
// that covers no paxel gets zeros.
void zone_statistics(caf_instance* s, const caf_data_in* in)
{
    for (uint32_t z = 0; z < s->zone_count; ++z) {
        const zone_rect& r = s->zones[z];
        uint64_t g = 0, a = 0, b = 0;
        uint32_t n = 0;
        for (uint32_t y = r.y; y < uint32_t(r.y + r.h) && y < s->count_y; ++y)
            for (uint32_t x = r.x; x < uint32_t(r.x + r.w) && x < s->count_x; ++x) {
                const af_paxel& p = in->paxels[y * s->count_x + x];
                g += p.green_sum;
                a += p.fv_sum_1;
                b += p.fv_sum_2;
                ++n;
            }
        s->stats[z]
            = n ? zone_stat{uint32_t(g / n), uint32_t(a / n), uint32_t(b / n)} : zone_stat{};
    }
}

// The mean lens position over the exposure of the statistics' rows: the lens path runs through
// knots (time before the end of frame, position) from this move and the one before it.
int32_t effective_position(const caf_instance* s, const caf_data_in* in)
{
    // Times count backwards from the end of the frame, so a larger value lies further in the past.
    // Without window times there is nothing to weigh, and the present position is used.
    if (in->startwoi2eof == 0 && in->endwoi2eof == 0)
        return s->current;
    int64_t t = (int64_t(in->startwoi2eof) + in->endwoi2eof) / 2;
    // m & (m - 1) is zero when exactly one bit is set. With a single flagged face the sampling
    // time is moved according to that zone's centre row; otherwise the middle of the window
    // serves. The nonzero mask also guarantees that the bit search below ends.
    if (s->face_count && s->face_mask && !(s->face_mask & (s->face_mask - 1)) && s->count_y) {
        int z = 0;
        while (!(s->face_mask & (1u << z)))
            ++z;
        const zone_rect& r = s->zones[z];
        t = in->endwoi2eof
            + (int64_t(in->startwoi2eof) - in->endwoi2eof) * (2 * r.y + r.h) / (2 * s->count_y);
    }
    // prev_timing still describes the frame before this one, because caf_process overwrites it
    // after this call. Adding the frame period p moves those older times onto this frame's time
    // axis.
    const int64_t p = s->prev_timing[4] == 0 ? 1000000 : in->prev2curr_eof_us;
    const int64_t knot_t[5] = {in->lens_end2eof_us, in->lens_start2eof_us, s->prev_timing[1] + p,
        s->prev_timing[0] + p, s->prev_timing[0] + p + 1000000};
    const double knot_p[5] = {double(s->current), double(s->previous), double(s->previous),
        double(s->pre_previous), double(s->pre_previous)};
    // Linear interpolation between knots. If this move ended at 2000 on position 300 and began at
    // 6000 from 340, then 4000 gives 320. A span of zero or less returns the next knot's position,
    // which avoids a division by zero.
    auto at = [&](int64_t tau) {
        if (tau <= knot_t[0])
            return knot_p[0];
        for (int i = 0; i < 4; ++i)
            if (tau <= knot_t[i + 1]) {
                const int64_t span = knot_t[i + 1] - knot_t[i];
                return span <= 0 ? knot_p[i + 1]
                                 : knot_p[i]
                        + (knot_p[i + 1] - knot_p[i]) * double(tau - knot_t[i]) / double(span);
            }
        return knot_p[4]; // beyond the last knot the lens holds its oldest position
    };
    const int64_t e = s->exposure;
    // Without an exposure time there is no interval to average over, so the path is sampled at one
    // moment.
    if (e <= 0)
        return int32_t(at(t));
    // The path is straight between knots, so cutting the exposure at the knots makes the trapezoid
    // sum exact. Seven places hold the two ends and five knots. Continuing the example with t 0
    // and an exposure of 10000: 2000 * 300 + 4000 * 320 + 4000 * 340 = 3240000, a mean of 324,
    // provided the older move lies further back.
    int64_t points[7] = {t};
    int n = 1;
    for (int64_t k : knot_t)
        if (k > t && k < t + e)
            points[n++] = k;
    points[n++] = t + e;
    for (int i = 1; i < n; ++i) // knots are in time order; keep the points sorted
        for (int j = i; j > 0 && points[j] < points[j - 1]; --j) {
            int64_t x = points[j];
            points[j] = points[j - 1];
            points[j - 1] = x;
        }
    double area = 0;
    for (int i = 1; i < n; ++i)
        area += (at(points[i - 1]) + at(points[i])) / 2 * double(points[i] - points[i - 1]);
    const double mean = area / double(e);
    return int32_t(mean + (mean >= 0 ? 0.5 : -0.5));
}

bool objects_changed(const caf_instance* s)
{
    const bool now = s->face_count != 0 && s->face_mask != 0, before = s->previous_face_count != 0;
    if (!now && !before)
        return false;
    if (now != before)
        return true;
    // Highest flagged index among the low 16 bits, so with several faces the last flagged one
    // represents the scene.
    auto top = [](uint32_t mask) {
        int bit = 0;
        for (int i = 0; i < 16; ++i)
            if (mask & (1u << i))
                bit = i;
        return bit;
    };
    const zone_rect& a = s->zones[top(s->face_mask)];
    const zone_rect& b = s->previous_zones[top(s->previous_face_mask)];
    // A face counts as moved once its centre has shifted by at least the width or height of either
    // rectangle. With both widths 4, a shift of 3 columns is tolerated and 4 is not.
    // previous_zones is copied at the very end of caf_process, so here it still holds the last
    // frame.
    const int32_t dx = std::abs((a.x + a.w / 2) - (b.x + b.w / 2));
    const int32_t dy = std::abs((a.y + a.h / 2) - (b.y + b.h / 2));
    return !(dx < a.w && dx < b.w && dy < a.h && dy < b.h);
}

void zone_masks(caf_instance* s, const caf_data_in* in)
{
    // A set number above 9 falls back to set 0, which keeps the lookup within ten masks. With
    // faces, the bits of face_mask match the zone numbers because build_zones makes zone i from
    // face i.
    const uint32_t set = in->zone_set > 9 ? 0 : in->zone_set;
    if (s->face_count == 0 && s->prm->algo) {
        s->active_mask = s->prm->algo->all_zones[set];
        s->priority_mask = s->prm->algo->zones_hi_prior[set];
    } else {
        s->active_mask = uint16_t((1u << s->zone_count) - 1);
        s->priority_mask = uint16_t(s->face_mask);
    }
}

// Zones of the count and the active mask having any of `bits`.
uint16_t zones_with(const caf_instance* s, uint32_t bits)
{
    uint16_t mask = 0;
    for (uint32_t z = 0; z < s->zone_count; ++z)
        if (s->flags[z] & bits)
            mask = uint16_t(mask | (1u << z));
    return uint16_t(mask & s->active_mask);
}

// Stability statistics of the current frame: mode 1 (wait) normalises sharpness by brightness.
void stability(caf_instance* s, int mode, uint32_t n)
{
    const caf_stat_prm* st = s->prm->stat;
    const uint32_t t = algo_byte(s, mode == 1 ? CAF_WAIT_FV_THR : CAF_MONITOR_FV_THR);
    const uint32_t l = algo_byte(s, mode == 1 ? CAF_WAIT_LUMA_THR : CAF_MONITOR_LUMA_THR);
    for (uint32_t z = 0; z < s->zone_count; ++z) {
        const zone_stat& zs = s->stats[z];
        uint64_t sharp = uint64_t(zs.fv1) + zs.fv2;
        const uint32_t g = zs.green ? zs.green : 1;
        // Dividing by brightness keeps an exposure change from looking like a focus change. The
        // sum of two 32-bit values shifted by 26 still fits 64 bits, and g is at least 1.
        if (mode == 1)
            sharp = (sharp << 26) / g;
        // Second sharpness value relative to green, in 1/256. From 2^24 on, multiplying by 256
        // would overflow 32 bits, so the divisor is reduced instead.
        const uint32_t c
            = zs.fv2 >= (1u << 24) ? zs.fv2 / (g / 256 ? g / 256 : 1) : zs.fv2 * 256 / g;
        uint32_t* slot = s->ring[z][s->ring_index];
        slot[0] = uint32_t(sharp > 0xFFFFFFFFu ? 0xFFFFFFFFu : sharp);
        slot[1] = g;
        slot[2] = c;
        // The extremes cover all n slots, including those still zero after a reset. The results
        // therefore mean little until the ring has been filled, and both state functions wait n
        // frames before acting on them.
        uint32_t min_s = 0xFFFFFFFFu, max_s = 0, min_g = 0xFFFFFFFFu, max_g = 0;
        uint64_t sum_s = 0, sum_g = 0, sum_c = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t* e = s->ring[z][i];
            min_s = e[0] < min_s ? e[0] : min_s;
            max_s = e[0] > max_s ? e[0] : max_s;
            min_g = e[1] < min_g ? e[1] : min_g;
            max_g = e[1] > max_g ? e[1] : max_g;
            sum_s += e[0];
            sum_g += e[1];
            sum_c += e[2];
        }
        const uint64_t sharp_range
            = min_s ? uint64_t(max_s - min_s) * 256 / min_s : uint64_t(max_s - 1) * 256;
        const uint64_t luma_range = uint64_t(max_g - min_g) * 256 / (min_g ? min_g : 1);
        // Mean of the slots other than the newest, so that a sudden change is measured against a
        // background it has not already shifted. Zero is raised to 1 for the divisions below.
        uint64_t others_s = (sum_s - slot[0]) / (n - 1);
        if (others_s == 0)
            others_s = 1;
        uint64_t others_g = (sum_g - slot[1]) / (n - 1);
        if (others_g == 0)
            others_g = 1;
        const uint64_t sharp_change
            = (others_s > slot[0] ? others_s - slot[0] : slot[0] - others_s) * 256 / others_s;
        const uint64_t luma_change
            = (others_g > slot[1] ? others_g - slot[1] : slot[1] - others_g) * 256 / others_g;
        uint32_t& f = s->flags[z];
        // Just these four bits are rebuilt; whatever else is stored in the flags stays.
        f &= ~(CAF_ZONE_LOW_LIGHT | CAF_ZONE_FV_UNSTABLE | CAF_ZONE_LUMA_UNSTABLE
            | CAF_ZONE_LOW_CONTRAST);
        const uint32_t green_min = st ? st->green_min : 0;
        // The mean green sum is divided by the number of greens per paxel to compare single-pixel
        // brightness. When that number is zero the test is skipped.
        if (s->greens && g / s->greens < green_min)
            f |= CAF_ZONE_LOW_LIGHT;
        // Two tests catch two kinds of motion: a jump of the newest frame, and a slow drift that
        // shows in the spread and is allowed twice the threshold. A background of 1000 and a new
        // value of 1100 give a change of 100 * 256 / 1000 = 25.
        if (sharp_change > t || sharp_range > 2 * t)
            f |= CAF_ZONE_FV_UNSTABLE;
        if (luma_change > l || luma_range > 2 * l)
            f |= CAF_ZONE_LUMA_UNSTABLE;
        // Contrast expected from noise alone at this gain. Gains beyond the table use its last
        // entry, and without a table the limit is 0, so no zone can fall below it.
        uint32_t noise = 0;
        if (st && st->fv2green_row && st->fv2green_length)
            noise
                = st->fv2green_row[s->analog_gain < st->fv2green_length ? s->analog_gain
                                                                        : st->fv2green_length - 1];
        if (sum_c / n < noise)
            f |= CAF_ZONE_LOW_CONTRAST;
    }
    if (s->ring_index > s->highest_slot)
        s->highest_slot = s->ring_index;
    // Wraps at n rather than at kRing, which keeps the ring free of slots older than the
    // comparison window.
    if (++s->ring_index >= n)
        s->ring_index = 0;
}

void state_wait(caf_instance* s, const caf_data_in* in)
{
    zone_masks(s, in);
    const uint32_t n = window(s, CAF_WAIT_FRAMES);
    // Must come before stability, since it also returns the ring index to 0.
    if (s->frames_in_state == 0)
        reset_histories(s);
    stability(s, 1, n);
    const uint16_t unstable = zones_with(s, CAF_ZONE_LUMA_UNSTABLE | CAF_ZONE_FV_UNSTABLE);
    const uint16_t dark = zones_with(s, CAF_ZONE_LOW_LIGHT);
    const uint16_t flat = zones_with(s, CAF_ZONE_LOW_CONTRAST);
    command(s, CAF_MOVE_NONE_VALUE, 0);
    // Exposure is released on the first frame of wait. The freeze below needs at least n frames,
    // and n is never under 2, so the two commands cannot meet in one frame and overwrite each
    // other.
    if (s->frozen) {
        command(s, CAF_RELEASE_EXP_VALUE, 0);
        s->frozen = 0;
    }
    // Dark and low-contrast zones neither start a search nor prevent one. Among the remaining
    // priority zones a single unstable one is enough to hold the search back; with none remaining,
    // the state goes on waiting.
    const uint16_t good = uint16_t(s->priority_mask & s->active_mask & ~dark & ~flat);
    if (good && s->frames_in_state + 1 >= n && !(good & unstable) && !s->objects_changed) {
        set_state(s, CAF_STATE_SEARCH);
        command(s, CAF_FREEZE_EXP_VALUE, 0);
        s->frozen = 1;
    }
}

void state_monitor(caf_instance* s, const caf_data_in* in)
{
    s->debug[2] = 0;
    zone_masks(s, in);
    const uint32_t n = window(s, CAF_MONITOR_FRAMES);
    command(s, CAF_MOVE_NONE_VALUE, 0);
    // The entry frame only clears the histories. Measuring starts with the frame after it, which
    // is why the test below asks for frames_in_state >= n where state_wait uses frames_in_state +
    // 1.
    if (s->frames_in_state == 0) {
        reset_histories(s);
    } else {
        stability(s, 2, n);
        const uint16_t changed = zones_with(s, CAF_ZONE_FV_UNSTABLE);
        const uint16_t dark = zones_with(s, CAF_ZONE_LOW_LIGHT);
        // Sharpness changes in dark zones are ignored, and so are changes seen before the ring is
        // full. A face change needs no such history and acts from the second frame on.
        if (((changed & ~dark & s->active_mask & s->priority_mask) && s->frames_in_state >= n)
            || s->objects_changed) {
            set_state(s, CAF_STATE_WAIT);
            s->prm->data_out->found = 0;
        }
    }
    if (s->frozen) {
        command(s, CAF_RELEASE_EXP_VALUE, 0);
        s->frozen = 0;
    }
}

// ---- The search: history entries, curve checks, peak fits, votes and the decision ----------

int32_t algo_signed(const caf_instance* s, int index) { return int8_t(algo_byte(s, index)); }

uint16_t algo_word(const caf_instance* s, int index)
{
    return s->prm->algo ? s->prm->algo->words[index] : 0;
}

// Zones of the count and the active mask having all of `bits`.
uint16_t zones_with_all(const caf_instance* s, uint32_t bits)
{
    uint16_t mask = 0;
    for (uint32_t z = 0; z < s->zone_count; ++z)
        if ((s->flags[z] & bits) == bits)
            mask = uint16_t(mask | (1u << z));
    return uint16_t(mask & s->active_mask);
}

// The relative drop of x below m, in 1/256.
uint32_t rel(uint32_t x, uint32_t m)
{
    // Expects x not above m. For x 75 and m 100 the result is 25 * 256 / 100 = 64, a quarter.
    // Larger differences would overflow when multiplied by 256, so the divisor is shifted down for
    // them.
    if (m == 0)
        return 0;
    const uint32_t d = m - x;
    if (d < 0xFFFFFFu)
        return d * 256 / m;
    return d / ((m >> 8) ? (m >> 8) : 1);
}

int32_t mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// The remainder of a negative number is negative in C++, so the sum and second remainder are
// needed: -1 becomes slot 31.
uint32_t wrap_slot(int64_t k) { return uint32_t(((k % kHistory) + kHistory) % kHistory); }

// The current sweep's slots among the filled ones: counted back from the newest slot while
// they carry the current sweep number. Slot of chronological index j (0 = oldest).
uint32_t sweep_count(const caf_instance* s)
{
    // Cleared slots carry sweep number 0, the same as the first sweep, so the count has to stop at
    // the filled slots and cannot rely on the number alone. ring_index is the next slot to be
    // written; the newest entry lies one before it.
    const uint32_t filled = s->highest_slot + 1;
    uint32_t n = 0;
    while (
        n < filled && s->slot_sweep[wrap_slot(int64_t(s->ring_index) - 1 - n)] == s->sweep_number)
        ++n;
    return n;
}

uint32_t sweep_slot(const caf_instance* s, uint32_t n, uint32_t j)
{
    // With ring index 3 and a sweep of 5 entries, entry 0 is at -2, which wraps to slot 30, and
    // entry 4 is at slot 2.
    return wrap_slot(int64_t(s->ring_index) - int64_t(n) + j);
}

// One frame's zone statistics into the slot at the ring index; true when the slot holds
// `search_avg_frames` frames and has become the newest entry.
bool accumulate(caf_instance* s)
{
    // A setting of zero means one frame per entry, which also keeps the division below valid.
    const uint32_t n
        = algo_byte(s, CAF_SEARCH_AVG_FRAMES) ? algo_byte(s, CAF_SEARCH_AVG_FRAMES) : 1;
    if (s->ring_index > s->highest_slot)
        s->highest_slot = s->ring_index;
    int32_t(*slot)[3] = s->history[s->ring_index];
    for (uint32_t z = 0; z < s->zone_count; ++z) {
        // Once the history has wrapped, the slot still holds an old entry, so it is cleared on the
        // first frame of a new one.
        if (s->accumulated == 0)
            memset(slot[z], 0, sizeof(slot[z]));
        // Added as unsigned because overflow of signed integers is undefined in C++.
        slot[z][0] = int32_t(uint32_t(slot[z][0]) + s->stats[z].green);
        slot[z][1] = int32_t(uint32_t(slot[z][1]) + s->stats[z].fv1);
        slot[z][2] = int32_t(uint32_t(slot[z][2]) + s->stats[z].fv2);
    }
    if (++s->accumulated < n)
        return false;
    s->accumulated = 0;
    for (uint32_t z = 0; z < s->zone_count; ++z)
        for (int32_t& v : slot[z])
            v /= int32_t(n);
    // The first entry after a turn takes the turning point into its sweep.
    const uint32_t previous = wrap_slot(int64_t(s->ring_index) - 1);
    // The slot before this one carries another sweep number just once after a turn. If it also
    // lies behind the lens in the new direction, it is relabelled: with a turn at 500 and a first
    // downward entry at 480, the 500 entry joins the downward sweep. That sweep then already has
    // one entry more, so its countdown is shortened by one.
    if (s->slot_sweep[previous] != s->sweep_number && s->sweep_number != 0
        && (s->direction == 0 ? s->slot_position[previous] > s->effective
                              : s->slot_position[previous] < s->effective)) {
        s->sweep_start = wrap_slot(int64_t(s->sweep_start) - 1);
        s->slot_sweep[s->sweep_start] = uint8_t(s->sweep_number);
        s->countdown = int8_t(s->countdown - 1);
    }
    // Position and sweep number are written before the index advances, because sweep_count and
    // sweep_slot look for the newest entry just behind the index.
    s->slot_position[s->ring_index] = s->effective;
    s->slot_sweep[s->ring_index] = uint8_t(s->sweep_number);
    s->ring_index = (s->ring_index + 1) % kHistory;
    return true;
}

// A value that dropped below its neighbours' mean by more than dropout_thr/16 of it takes the
// mean.
void repair_value(int32_t* v, int64_t mean, int64_t thr)
{
    // With thr 4 and a mean of 1600 the limit is 4 * 100 = 400, so a value of 1100 becomes 1600
    // while 1300 stays. Values above the mean are left alone.
    if (*v < mean && mean - *v > thr * (mean >> 4))
        *v = int32_t(mean);
}

// Two repairs run on each entry. The newest one is compared with recent entries on both sides of
// its position, then the one before it with its two neighbours in time. The newest goes first
// because its repaired value feeds the second mean.
void repair_dropouts(caf_instance* s, uint32_t z)
{
    if (s->highest_slot < 2)
        return;
    const int64_t thr = algo_byte(s, CAF_DROPOUT_THR);
    const uint32_t n = wrap_slot(int64_t(s->ring_index) - 1);
    uint32_t look = algo_byte(s, CAF_DROPOUT_LOOKBACK) ? algo_byte(s, CAF_DROPOUT_LOOKBACK) : 1;
    // Never looks back further than the filled slots.
    look = look < s->highest_slot ? look : s->highest_slot;
    const int32_t pn = s->slot_position[n];
    // Most recent entries at or beyond the newest position on each side. Positions within a sweep
    // run one way, so finding both usually takes an older sweep over the same place. A zero first
    // value is refused as the lower neighbour.
    int above = -1, below = -1;
    for (uint32_t i = 1; i <= look; ++i) {
        const uint32_t k = wrap_slot(int64_t(n) - i);
        if (above < 0 && s->slot_position[k] >= pn)
            above = int(k);
        if (below < 0 && s->slot_position[k] <= pn && s->history[k][z][1] != 0)
            below = int(k);
    }
    int32_t* vn = s->history[n][z];
    if (above >= 0 && below >= 0) {
        const int32_t* ha = s->history[above][z];
        const int32_t* hb = s->history[below][z];
        repair_value(&vn[2], int64_t(ha[2] / 2) + hb[2] / 2, thr);
        repair_value(&vn[1], int64_t(ha[1] / 2) + hb[1] / 2, thr);
    }
    const uint32_t m = wrap_slot(int64_t(n) - 1), o = wrap_slot(int64_t(n) - 2);
    const int32_t p0 = s->slot_position[o], p1 = s->slot_position[m], p2 = pn;
    // The middle entry is judged by its neighbours when the three positions run strictly one way;
    // around a turn or a lens at rest the mean of the outer two would say nothing about it.
    if ((p0 < p1 && p1 < p2) || (p0 > p1 && p1 > p2)) {
        int32_t* vm = s->history[m][z];
        const int32_t* ho = s->history[o][z];
        repair_value(&vm[2], int64_t(ho[2] / 2) + vn[2] / 2, thr);
        repair_value(&vm[1], int64_t(ho[1] / 2) + vn[1] / 2, thr);
    }
}

// How far the sweep's curve strays from a single peak, in 1/1024 of its maximum per entry.
int32_t roughness(const caf_instance* s, uint32_t z)
{
    const uint32_t n = sweep_count(s);
    // Too few entries to tell a dip from the curve's own shape.
    if (n < 4)
        return 0;
    auto v = [&](uint32_t j) {
        const int32_t* h = s->history[sweep_slot(s, n, j)][z];
        return int64_t(h[1] / 2) + h[2] / 2;
    };
    int64_t top = v(0), total = 0;
    for (uint32_t j = 1; j < n; ++j) {
        top = v(j) > top ? v(j) : top;
        total += std::llabs(v(j) - v(j - 1));
    }
    if (top <= 0)
        return 0;
    // For a single peak the total up and down movement equals 2 * top minus both ends, so x is 0.
    // For values 10, 30, 20, 40, 10 the movement is 80 and x = 80 + 10 + 10 - 80 = 20, twice the
    // depth of the dip. Scaled, that is 20 * 1024 / (40 * 5) = 102.
    const int64_t x = total + v(0) + v(n - 1) - 2 * top;
    int64_t d;
    if (top < 1024)
        return int32_t(x * 1024 / (top * n));
    if (top < 0xFFFFFF)
        d = (top * n) >> 10;
    else
        d = (top >> 10) * n;
    return d ? int32_t(x / d) : 0;
}

// Brightness changing over the sweep: a jump between entries, a drift, or a bump.
bool luma_unstable(const caf_instance* s, uint32_t z)
{
    const uint32_t n = sweep_count(s);
    if (n < 2)
        return false;
    auto g = [&](uint32_t i) { // i = 0 newest
        return int64_t(uint32_t(s->history[sweep_slot(s, n, n - 1 - i)][z][0]));
    };
    int64_t jump = 0, top = g(0), low = g(0), first = 0, last = g(n - 1);
    uint32_t i_top = 0, i_low = 0;
    bool have_first = false;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t v = g(i);
        if (i > 0 && v != 0 && g(i - 1) != 0) {
            // Difference relative to the mean of both entries, in 1/256: from 100 to 120 gives 20
            // * 512 / 220 = 46. Pairs containing a zero are left out.
            const int64_t j = std::llabs(g(i - 1) - v) * 512 / (g(i - 1) + v);
            jump = j > jump ? j : jump;
        }
        if (v > top) {
            top = v;
            i_top = i;
        }
        if (v < low) {
            low = v;
            i_low = i;
        }
        if (!have_first && v != 0) {
            first = v;
            have_first = true;
        }
    }
    const int64_t jump_thr = algo_byte(s, CAF_LUMA_JUMP_THR);
    if (jump > jump_thr)
        return true;
    // Drift is the spread per entry between the brightest and darkest ones. Different indices and
    // different values are required, which also keeps the divisor above zero.
    if (i_top != i_low && top != low
        && (top - low) * 256 / (top * std::llabs(int64_t(i_top) - int64_t(i_low)))
            > algo_byte(s, CAF_LUMA_DRIFT_THR))
        return true;
    // A steady change has a spread equal to the difference of its ends and leaves nothing.
    // Brightness of 100, 130, 100 leaves 30, which is compared with the jump threshold's share of
    // the maximum.
    return top * jump_thr / 256 < (top - low) - std::llabs(last - first);
}

int64_t curve_value(const int32_t* h, int32_t kind)
{
    // The sum is formed in 64 bits, since both values may be near the 32-bit limit.
    return kind == 0 ? h[1] : (kind == 1 ? h[2] : int64_t(h[1]) + h[2]);
}

// hp2lp x sum(fv_sum_2) / sum(fv_sum_1) over five entries around chronological index p.
int32_t contrast_ratio(const caf_instance* s, uint32_t z, uint32_t n, uint32_t p)
{
    // The window starts two entries before p and is cut at the sweep's ends. At p = 0 it covers
    // entries 0 to 4, at the last entry just three. The caller must pass n of at least 1.
    const uint32_t from = p >= 2 ? p - 2 : 0;
    const uint32_t to = from + 4 < n - 1 ? from + 4 : n - 1;
    int64_t s1 = 0, s2 = 0;
    for (uint32_t j = from; j <= to; ++j) {
        const int32_t* h = s->history[sweep_slot(s, n, j)][z];
        s1 += h[1] / 8;
        s2 += h[2] / 8;
    }
    if (s1 == 0)
        s1 = 1;
    // Without statistics parameters the ratio is 0, which cannot exceed the limit in analyse_peak,
    // so the zone ends up marked as low contrast.
    const int64_t hp2lp = s->prm->stat ? s->prm->stat->hp2lp : 0;
    if (s2 >= (int64_t(1) << 24))
        return int32_t(((s2 / ((s1 >> 8) ? (s1 >> 8) : 1)) * hp2lp) >> 8);
    return int32_t(((s2 * 256 / s1) * hp2lp) >> 8);
}

// The acceptance test of one fit round.
bool accept_fit(caf_instance* s, uint32_t z, const caf_peak_fit& fit, uint32_t points, int32_t lo,
    int32_t hi, int round)
{
    caf_zone_result& r = s->results[z];
    r.curvature = 0;
    // These two fit results carry no usable peak, so they are translated into zone status values
    // before anything of the fit is read.
    if (fit.status == CAF_FIT_POINT_COUNT || fit.status == CAF_FIT_NO_MAXIMUM) {
        r.status = fit.status == CAF_FIT_POINT_COUNT ? kStatusPointCount : kStatusNoMaximum;
        return false;
    }
    // The fit gives curvature as mantissa / 2^exponent. Multiplied by the squared lens range it is
    // the parabola's fall over a full range, which makes the limit independent of the lens. The
    // product is formed in 128 bits before the shift.
    const uint64_t range = uint64_t(int64_t(s->range) * s->range);
    uint64_t u;
    if (fit.exponent >= 64)
        u = 0;
    else if (fit.exponent >= 0)
        u = uint64_t((unsigned __int128)(range)*fit.curvature >> fit.exponent);
    else
        u = range * fit.curvature << (-fit.exponent > 31 ? 31 : -fit.exponent);
    const uint32_t peak = fit.peak_value;
    if (peak == 0)
        u = 0;
    else if (u < 0xFFFFFF)
        u = u * 256 / peak;
    else
        u = u / ((peak >> 8) ? (peak >> 8) : 1);
    r.curvature = int32_t(u);
    // Curves using the second value or the sum, and smoothed curves, need only half the curvature,
    // and both reliefs add up to a factor of 4. The stored r.curvature is taken before them.
    if (r.kind != 0)
        u *= 2;
    if (round == 3)
        u *= 2;
    const int32_t mrf = algo_byte(s, CAF_MIN_RISE_FALL);
    // Both ends have fallen far enough below the maximum and at least two entries follow it. Such
    // a curve is accepted whatever its curvature.
    const bool drops = (r.rise_2 > r.rise_1 ? r.rise_2 : r.rise_1) >= mrf
        && (r.fall_2 > r.fall_1 ? r.fall_2 : r.fall_1) >= mrf && r.after >= 2;
    // Fit error allowed for this number of points, from two signed settings: slope 2, base 10 and
    // 7 points allow 24.
    const uint32_t allowance = uint32_t(mul32(algo_signed(s, CAF_FIT_ERR_SLOPE), int32_t(points))
        + algo_signed(s, CAF_FIT_ERR_BASE));
    if (allowance < fit.fit_error) {
        r.status = kStatusFitError;
        return false;
    }
    if (drops || u >= algo_word(s, CAF_WORD_CURVATURE_MIN)) {
        // Peaks near the edge of the points or beyond it are extrapolated, so they are refused
        // here even when the curve itself is good. Both limits are inclusive.
        if (lo <= fit.peak_position && fit.peak_position <= hi)
            return true;
        r.status = kStatusOutside;
        return false;
    }
    r.status = kStatusFlat;
    return false;
}

// One fit round over the points; returns whether the zone's peak was accepted.
bool fit_round(caf_instance* s, uint32_t z, const int32_t* x, const int64_t* y, uint32_t count,
    int32_t margin, int round)
{
    caf_zone_result& r = s->results[z];
    const caf_peak_fit fit = caf_fit_parabola(x, y, count);
    int32_t lo = 0, hi = 0;
    // Range of positions covered by the points. With points from 100 to 500 and a margin of 30, a
    // peak from 130 to 470 is accepted; points spanning less than twice the margin accept none.
    for (uint32_t i = 0; i < count && i < kHistory + 1; ++i) {
        lo = i == 0 || x[i] < lo ? x[i] : lo;
        hi = i == 0 || x[i] > hi ? x[i] : hi;
    }
    r.peak_position = fit.peak_position;
    r.fit_points = int32_t(count);
    r.fit_error = int32_t(fit.fit_error);
    // Set before the test: accept_fit overwrites it on failure, so the round number survives on
    // success alone.
    r.status = round;
    r.accepted = accept_fit(s, z, fit, count, lo + margin, hi - margin, round) ? 1 : 0;
    return r.accepted != 0;
}

// The zone's sharpness curve over the sweep: its kind, rise and fall, contrast, and the fitted
// peak (three rounds: the sweep, every sweep the zone was usable in, the smoothed sweep).
void analyse_peak(caf_instance* s, uint32_t z)
{
    const uint32_t n = sweep_count(s);
    if (n == 0)
        return;
    caf_zone_result& r = s->results[z];
    auto h = [&](uint32_t j) { return s->history[sweep_slot(s, n, j)][z]; };
    int64_t max_a = 0, max_b = 0, max_ab = 0, max_g = 0, min_g = 0;
    uint32_t ja = 0, jb = 0, jab = 0, jg = 0;
    bool first = true;
    for (uint32_t i = 0; i < n; ++i) { // newest first: the newest wins ties
        const uint32_t j = n - 1 - i;
        const int32_t* e = h(j);
        const int64_t a = uint32_t(e[1]), b = uint32_t(e[2]), g = uint32_t(e[0]);
        if (first || a > max_a) {
            max_a = a;
            ja = j;
        }
        if (first || b > max_b) {
            max_b = b;
            jb = j;
        }
        if (first || a + b > max_ab) {
            max_ab = a + b;
            jab = j;
        }
        if (first || g > max_g) {
            max_g = g;
            jg = j;
        }
        if (first || g < min_g)
            min_g = g;
        first = false;
    }
    const int32_t* oldest = h(0);
    const int32_t* newest = h(n - 1);
    int32_t rise_1 = int32_t(rel(uint32_t(oldest[1]), uint32_t(max_a)));
    int32_t fall_1 = int32_t(rel(uint32_t(newest[1]), uint32_t(max_a)));
    int32_t rise_2 = int32_t(rel(uint32_t(oldest[2]), uint32_t(max_b)));
    int32_t fall_2 = int32_t(rel(uint32_t(newest[2]), uint32_t(max_b)));
    const int32_t luma_variation = int32_t(rel(uint32_t(min_g), uint32_t(max_g)));
    const int32_t m1 = rise_1 > fall_1 ? rise_1 : fall_1, m2 = rise_2 > fall_2 ? rise_2 : fall_2;
    // The curve that varies more is used for the peak. If both vary enough but their peaks lie
    // `split` entries or more apart, neither is preferred and their sum decides.
    int32_t kind = m1 < m2 ? 1 : 0;
    uint32_t jp = kind ? jb : ja;
    const int32_t split = algo_byte(s, CAF_PEAK_SPLIT_MIN);
    const int32_t sum_min = algo_byte(s, CAF_SUM_VARIATION_MIN);
    if (std::abs(int32_t(jb) - int32_t(ja)) >= split && m1 >= sum_min && m2 >= sum_min) {
        kind = 2;
        jp = jab;
    }
    int32_t ratio = contrast_ratio(s, z, n, jp);
    s->flags[z] &= ~CAF_ZONE_LOW_CONTRAST;
    s->first_value[z] = false;
    int32_t variation;
    const int32_t hplp_min = algo_word(s, CAF_WORD_HPLP_MIN);
    // A curve with enough contrast at its peak is kept. Otherwise the second value is tried around
    // its own peak, and the zone is marked low contrast only when that fails too.
    if (ratio > hplp_min) {
        if (kind == 0) {
            variation = m1;
            s->first_value[z] = true;
        } else if (kind == 1) {
            variation = m2;
        } else {
            const int32_t rise
                = int32_t(rel(uint32_t(int64_t(oldest[1]) + oldest[2]), uint32_t(max_ab)));
            const int32_t fall
                = int32_t(rel(uint32_t(int64_t(newest[1]) + newest[2]), uint32_t(max_ab)));
            // All four numbers take the sum's values, so that the later code, which uses the
            // larger of each pair, needs no case for kind 2.
            rise_1 = rise_2 = rise;
            fall_1 = fall_2 = fall;
            variation = rise > fall ? rise : fall;
        }
    } else {
        kind = 1;
        jp = jb;
        ratio = contrast_ratio(s, z, n, jb);
        if (ratio <= hplp_min)
            s->flags[z] |= CAF_ZONE_LOW_CONTRAST;
        variation = m2;
    }
    const bool low_contrast = (s->flags[z] & CAF_ZONE_LOW_CONTRAST) != 0;
    r.after = int32_t(n - 1 - jp);
    r.before = int32_t(jp);
    r.kind = kind;
    r.contrast_ratio = ratio;
    const bool strong = !low_contrast
        && (ratio >= algo_word(s, CAF_WORD_STRONG_HPLP_MIN)
            || r.variation >= algo_byte(s, CAF_STRONG_VARIATION));
    if (strong)
        s->flags[z] |= CAF_ZONE_STRONG;
    else
        s->flags[z] &= ~CAF_ZONE_STRONG;
    r.rise_1 = rise_1;
    r.fall_1 = fall_1;
    r.rise_2 = rise_2;
    r.fall_2 = fall_2;
    r.variation = variation;
    r.peak_position = r.accepted = r.fit_error = r.fit_points = r.status = 0;
    // Sharpness that varies less than brightness and peaks close to the brightest entry probably
    // follows the light, not the focus.
    const bool brightness_peak
        = variation < luma_variation && std::abs(int32_t(jg) - int32_t(jp)) < split;
    // Entries required on both sides of the peak. A strong zone judged by the first value gets by
    // with one fewer once the sweep has four entries.
    int32_t need = algo_byte(s, CAF_MIN_SIDE_ENTRIES);
    if (s->first_value[z] && strong && n > 3)
        --need;
    // The results were cleared above, so leaving here means "no peak yet" with status 0, and the
    // sweep can go on collecting.
    if (r.before < need || r.after < need)
        return;
    if (brightness_peak) {
        r.status = kStatusBrightness;
        return;
    }
    if (low_contrast)
        return;
    const int32_t peak_at = s->slot_position[sweep_slot(s, n, jp)];
    // Half-width of the fit window in lens positions, as a share of the range: range 400 and a
    // setting of 64 give 100.
    const int32_t window = int32_t(int64_t(s->range)
        * algo_byte(s, s->first_value[z] ? CAF_FIT_WINDOW_FV1 : CAF_FIT_WINDOW_OTHER) / 256);
    // Half the distance covered by `need` base steps: 2 entries and a step of 20 keep the peak at
    // least 20 inside the outer points.
    const int32_t margin = need * s->base_step / 2;
    int32_t x[kHistory + 1];
    int64_t y[kHistory + 1];
    // Either nearness is enough. The second test keeps the immediate neighbours of the peak even
    // when steps are larger than the window.
    auto near_peak = [&](int32_t position, int64_t slots) {
        return std::abs(position - peak_at) <= window || std::llabs(slots) <= need;
    };
    // Round 1: the sweep's entries around the peak.
    uint32_t count = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t k = sweep_slot(s, n, j);
        if (near_peak(s->slot_position[k], int64_t(j) - jp)) {
            x[count] = s->slot_position[k];
            y[count++] = curve_value(s->history[k][z], kind);
        }
    }
    if (fit_round(s, z, x, y, count, margin, 1))
        return;
    // Round 2: the entries of every sweep in which this zone was usable.
    if (s->sweep_number != 0) {
        const uint32_t peak_slot = sweep_slot(s, n, jp);
        const uint8_t newest_sweep = s->slot_sweep[sweep_slot(s, n, n - 1)];
        count = 0;
        // Walks raw slots rather than sweep entries, since several sweeps are mixed. The slot
        // distance is taken the shorter way round the ring, so slots 31 and 1 are 2 apart.
        for (uint32_t k = 0; k <= s->highest_slot && k < uint32_t(kHistory); ++k) {
            int64_t d = std::llabs(int64_t(k) - peak_slot);
            d = d < kHistory - d ? d : kHistory - d;
            const uint8_t w = s->slot_sweep[k];
            if (!near_peak(s->slot_position[k], d))
                continue;
            // Entries of the running sweep pass without a record, because decide writes the
            // `usable` mask only when a sweep ends.
            if (w != newest_sweep && !(w < kSweeps && (s->sweeps[w].usable & (1u << z))))
                continue;
            x[count] = s->slot_position[k];
            y[count++] = curve_value(s->history[k][z], kind);
        }
        if (fit_round(s, z, x, y, count, margin, 2))
            return;
    }
    // Round 3: the sweep smoothed with weights 1/8, 1/4, 1/4, 1/4, 1/8.
    if (r.after > need + 1 && r.before > need + 1) {
        const int32_t extra = algo_byte(s, CAF_SMOOTH_EXTRA);
        const int32_t from
            = r.before >= extra + 2 ? int32_t(jp) - extra - 2 : int32_t(jp) - r.before;
        const int32_t to = int32_t(jp) + (r.after < extra + 2 ? r.after : extra + 2);
        auto v = [&](int32_t j) { return curve_value(h(uint32_t(j)), kind); };
        count = 0;
        for (int32_t k = from + 2; k <= to - 2 && count < uint32_t(kHistory + 1); ++k) {
            x[count] = s->slot_position[sweep_slot(s, n, uint32_t(k))];
            y[count++] = (v(k - 2) >> 3) + (v(k + 2) >> 3) + (v(k - 1) >> 2) + (v(k) >> 2)
                + (v(k + 1) >> 2);
        }
        (void)fit_round(s, z, x, y, count, margin, 3);
    }
}

// Packs the result into the flags that decide reads. Kind is stored plus one, so 1 to 3 fill its
// two bits and 0 remains for a zone not yet analysed; status values up to 9 fit the four bits.
void peak_flags(caf_instance* s, uint32_t z)
{
    const caf_zone_result& r = s->results[z];
    uint32_t& f = s->flags[z];
    f &= ~(CAF_ZONE_PEAK_OK | (3u << CAF_ZONE_KIND_SHIFT) | (0xFu << CAF_ZONE_STATUS_SHIFT));
    f |= uint32_t(r.status & 0xF) << CAF_ZONE_STATUS_SHIFT;
    f |= uint32_t(r.kind + 1) << CAF_ZONE_KIND_SHIFT;
    if (r.accepted)
        f |= CAF_ZONE_PEAK_OK;
}

uint32_t direction_bit(uint32_t d) { return d ? CAF_ZONE_DIR_UP : CAF_ZONE_DIR_DOWN; }

// The zone's vote: which way the sweep should go, and whether it should go on at all.
void vote(caf_instance* s, uint32_t z)
{
    const caf_zone_result& r = s->results[z];
    uint32_t& f = s->flags[z];
    const int32_t a = r.rise_2 > r.rise_1 ? r.rise_2 : r.rise_1;
    const int32_t c = r.fall_2 > r.fall_1 ? r.fall_2 : r.fall_1;
    const int32_t m = algo_byte(s, CAF_MIN_SIDE_ENTRIES), mrf = algo_byte(s, CAF_MIN_RISE_FALL);
    const int32_t flat = int32_t(algo_byte(s, CAF_FLAT_ENTRIES)) - 1;
    const uint32_t d = s->direction;
    f &= ~(CAF_ZONE_DIR_DOWN | CAF_ZONE_DIR_UP);
    // The default vote is to carry on in the present direction. What follows only takes that back.
    f |= direction_bit(d) | CAF_ZONE_CONTINUE;
    // The curve has not yet shown a proper far side: either it has barely fallen, or too few
    // entries lie around the peak. A peak on the oldest entry with a clear fall is not one-sided,
    // since the sweep is running away from it and should turn at once.
    const bool one_sided = c < mrf
        || (r.before != 0 && ((r.before < m && r.after < m) || (r.before >= m && r.after < m + 2)));
    bool keep = false;
    if (one_sided) {
        // Neither side has risen or fallen: keep the direction, but stop asking for more once the
        // curve has stayed flat for the set number of entries. If it has risen, the sweep goes on
        // until enough entries follow the peak.
        if (a < mrf) {
            if (r.before >= flat || r.after >= flat)
                f &= ~CAF_ZONE_CONTINUE;
            keep = true;
        } else if (r.after < algo_byte(s, CAF_MAX_AFTER_ENTRIES)) {
            keep = true;
        }
    }
    if (!keep) {
        f &= ~(CAF_ZONE_DIR_DOWN | CAF_ZONE_DIR_UP);
        f |= direction_bit(d ^ 1);
    }
    // A low-contrast zone has no opinion of its own, so it keeps the direction and drops its wish
    // to continue.
    if (f & CAF_ZONE_LOW_CONTRAST) {
        f &= ~(CAF_ZONE_DIR_DOWN | CAF_ZONE_DIR_UP | CAF_ZONE_CONTINUE);
        f |= direction_bit(d);
    }
    const int32_t mv = algo_byte(s, CAF_MIN_VARIATION);
    if (a < mv && c < mv && (r.before >= m || r.after >= m))
        f &= ~CAF_ZONE_CONTINUE;
    if ((r.before >= flat || r.after >= flat) && r.rise_1 < mrf && r.fall_1 < mrf)
        f |= CAF_ZONE_FLAT;
    else
        f &= ~CAF_ZONE_FLAT;
    // The newest entry is the highest so far, so the peak may still lie ahead.
    if (r.before != 0 && r.after == 0)
        f |= CAF_ZONE_RISING;
    else
        f &= ~CAF_ZONE_RISING;
}

struct best_pick {
    int32_t variation;
    int zone;
};

// The zone with the largest variation in the mask; the lower index wins a tie, and an empty mask
// gives zone -1. The test b.zone < 0 lets a zone with variation 0 be picked as well.
best_pick best_of(const caf_instance* s, uint32_t mask)
{
    best_pick b{0, -1};
    for (uint32_t z = 0; z < s->zone_count; ++z)
        if ((mask & (1u << z)) && (b.zone < 0 || s->results[z].variation > b.variation))
            b = {s->results[z].variation, int(z)};
    return b;
}

// Results other than kChosen also appear as numbers in debug[74], so their values should stay
// fixed.
enum search_result : int32_t {
    kChosen = 0,
    kNearEnd = 1,
    kGoOn = 2,
    kCountdown = 3,
    kGiveUp = 4,
    kFlatScene = 5,
};

// After every zone's analysis: step on, turn, take a zone's peak, or give up.
int32_t decide(caf_instance* s, uint32_t* reason_out)
{
    // The lens simply steps on until the countdown is used up. It is then held at 0, so from there
    // on a decision is made at each new entry until a turn reloads it.
    s->countdown = int8_t(s->countdown - 1);
    if (s->countdown > 0)
        return kCountdown;
    s->countdown = 0;
    s->best = -1;
    const uint32_t d = s->direction, sn = s->sweep_number;
    const uint16_t unusable
        = zones_with(s, CAF_ZONE_LOW_LIGHT | CAF_ZONE_LUMA_UNSTABLE | CAF_ZONE_FV_UNSTABLE);
    // U holds the active zones with usable curves. Zones skipped by state_search keep older
    // results and peak flags, so the choices below must be masked with U or a subset of it.
    const uint16_t U = uint16_t(s->active_mask & ~unusable);
    const uint16_t L = zones_with(s, CAF_ZONE_LOW_CONTRAST);
    uint16_t K = uint16_t(s->priority_mask & U);
    // If none of the priority zones is usable, all active zones take over for the rest of this
    // search. Without any usable zone the search ends.
    if (K == 0) {
        s->priority_mask = s->active_mask;
        K = U;
        if (U == 0)
            return kGiveUp;
    }
    const uint16_t peak_ok = zones_with(s, CAF_ZONE_PEAK_OK);
    const uint16_t A = uint16_t(K & peak_ok);
    const uint16_t Dn = uint16_t(zones_with_all(s, CAF_ZONE_CONTINUE | CAF_ZONE_DIR_DOWN) & ~A);
    const best_pick bk = best_of(s, K);
    const int32_t v = bk.variation;
    if (sn < uint32_t(kSweeps))
        s->sweeps[sn].best_variation = uint16_t(v);
    const int32_t max_sweeps = algo_byte(s, CAF_MAX_SWEEPS);
    // One sweep is held in reserve and granted only when the variation beats both previous sweeps.
    // With a maximum of 4 the limit is 3, or 4 while the curves still improve.
    int32_t limit = max_sweeps - 1;
    if (sn > 1 && s->sweeps[sn - 1].best_variation < v && s->sweeps[sn - 2].best_variation < v)
        limit = max_sweeps;
    uint16_t above_half = 0;
    for (uint32_t z = 0; z < s->zone_count; ++z)
        if (s->results[z].variation > v / 2)
            above_half = uint16_t(above_half | (1u << z));
    const uint16_t strong = zones_with(s, CAF_ZONE_STRONG);
    const uint16_t S = uint16_t((strong | above_half) & K);
    // Zones still heading down without a peak are set aside first. The best of the others must
    // have an accepted peak and be strong or above half the best variation; if it fails, a weaker
    // zone does not take its place yet.
    int D = (K & ~Dn) ? best_of(s, uint16_t(K & ~Dn)).zone : bk.zone;
    if (D < 0 || !((A & S) & (1u << D)))
        D = -1;
    uint32_t reason = 0;
    bool turn = false;
    const uint32_t here = direction_bit(d), other = direction_bit(d ^ 1);
    // T wants to go on this way and R the other way. The sweep turns when no priority zone is in T
    // and one is in R.
    const uint16_t T = uint16_t(K & zones_with_all(s, CAF_ZONE_CONTINUE | here));
    const uint16_t R = zones_with_all(s, CAF_ZONE_CONTINUE | other);
    if (T == 0 && (R & K)) {
        reason = 1;
        turn = true;
    } else if (d == 0 && (K & S & ~L & zones_with_all(s, CAF_ZONE_CONTINUE | CAF_ZONE_DIR_UP))) {
        reason = 3;
    }
    s->step_scale = 256;
    const uint16_t going = zones_with(s, CAF_ZONE_CONTINUE);
    const uint16_t F = uint16_t((~going | T) & K);
    // Double steps are taken while the zones that matter are all flat, to cross a featureless
    // stretch faster.
    if ((F & ~zones_with(s, CAF_ZONE_FLAT)) == 0)
        s->step_scale = 512;
    // The sweep may overrun the search range by four steps, but not the lens limits. With
    // search_low 100 and a step of 20, the lower bound is 20 unless `lo` is higher.
    const int32_t reach = 4 * s->base_step * s->step_scale / 256;
    bool end;
    if (d == 0) {
        const int32_t bound = s->search_low - reach > s->lo ? s->search_low - reach : s->lo;
        end = s->current <= bound;
    } else {
        const int32_t bound = s->search_high + reach < s->hi ? s->search_high + reach : s->hi;
        end = s->current >= bound;
    }
    if (end) {
        reason = 2;
        turn = true;
    }
    *reason_out = reason;
    // Before turning, the demand is relaxed: the best zone with an accepted peak is enough, even
    // if a zone without one varies more.
    if (turn && D < 0 && A) {
        const int b = best_of(s, A).zone;
        if (b >= 0 && (S & (1u << b)))
            D = b;
    }
    if (D >= 0) {
        s->best = D;
        return kChosen;
    }
    if (end && T && d == 1 && F == K)
        return kNearEnd;
    if (turn) {
        const uint16_t A8 = uint16_t(U & peak_ok);
        // Sets `best` only if the zone is strong or reaches more than half the best variation. Its
        // candidates come from all usable zones, not just the priority ones.
        auto take = [&](int zone) {
            if (zone >= 0 && ((strong & U & (1u << zone)) || s->results[zone].variation > v / 2)) {
                s->best = zone;
                return true;
            }
            return false;
        };
        // The priority zones have nothing more to gain or the sweeps are used up. Without an
        // accepted peak anywhere, the priority is widened, and the sweep continues if another
        // usable zone still wants this way and the end is not reached.
        if (!(going & K) || limit <= int32_t(sn)) {
            if (A8 == 0) {
                s->priority_mask = s->active_mask;
                if ((U & zones_with_all(s, CAF_ZONE_CONTINUE | here)) && !end)
                    reason = 0;
            } else if (take(best_of(s, A8).zone)) {
                return kChosen;
            }
        } else {
            // Takes the first leading zone whose highest entry lies inside the sweep, and looks
            // for accepted peaks near that position in other zones. The loop stops after this one
            // candidate, whether or not it matched.
            for (uint32_t k = 0; k < s->zone_count; ++k) {
                const caf_zone_result& r = s->results[k];
                if (!(S & (1u << k)) || r.after == 0 || r.before == 0 || r.after > 0xFFFE)
                    continue;
                const int32_t p = s->slot_position[wrap_slot(int64_t(s->ring_index) - 1 - r.after)];
                const int32_t tol
                    = int32_t(int64_t(algo_byte(s, CAF_PEAK_MATCH_TOL)) * s->range / 256);
                uint16_t M = 0;
                for (uint32_t m = 0; m < s->zone_count; ++m)
                    if (std::abs(s->results[m].peak_position - p) <= tol)
                        M = uint16_t(M | (1u << m));
                if (M & A8 && take(best_of(s, uint16_t(M & A8)).zone))
                    return kChosen;
                break;
            }
        }
    }
    *reason_out = reason;
    if (reason == 0)
        return kGoOn;
    s->search_mask = uint16_t(s->search_mask & L);
    // Recorded before the sweep number changes, so round 2 of later fits can use these entries.
    if (sn < uint32_t(kSweeps)) {
        s->sweeps[sn].reason = reason;
        s->sweeps[sn].usable = U;
    }
    if (sn == 0) {
        // Reached when the end of a sweep has brought no peak. After the first sweep the search
        // goes on if any further sweep is allowed; later it stops at the limit, or checks for a
        // flat scene when two sweeps in a row ran to the end of the range.
        if (limit <= 0)
            return kGiveUp;
    } else if (limit <= int32_t(sn)
        || (end && s->sweeps[sn - 1].reason == 2
            && !(
                s->priority_mask & zones_with(s, CAF_ZONE_LUMA_UNSTABLE | CAF_ZONE_FV_UNSTABLE)))) {
        // A zone is settled if it had low contrast at all sweep ends or its fit showed no real
        // peak. When this holds for all usable priority zones, more sweeps would not help.
        uint16_t settled = s->search_mask;
        for (uint32_t z = 0; z < s->zone_count; ++z)
            if (s->results[z].status == kStatusFlat || s->results[z].status == kStatusNoMaximum)
                settled = uint16_t(settled | (1u << z));
        const uint16_t pu = uint16_t(s->priority_mask & U);
        if (pu && !(pu & ~settled))
            return kFlatScene;
        if (limit <= int32_t(sn))
            return kGiveUp;
    }
    // Zones still rising in the abandoned direction lose their priority, so that they do not pull
    // the lens straight back. After reason 1, T is empty and nothing changes.
    if (reason == 1 || reason == 3)
        s->priority_mask = uint16_t(s->priority_mask & ~(T & zones_with(s, CAF_ZONE_RISING)));
    s->direction ^= 1;
    // Stops at the last record so the number stays a valid index into `sweeps`.
    if (s->sweep_number + 1 < uint32_t(kSweeps))
        ++s->sweep_number;
    s->step_scale = 256;
    // The next slot to be written begins the new sweep; accumulate may move this back by one to
    // include the turning point.
    s->sweep_start = s->ring_index;
    s->countdown = int8_t(algo_byte(s, CAF_NEXT_DECISION_ENTRIES));
    return kGoOn;
}

// Confidence in the chosen zone's peak, from the tolerance table's factors.
uint8_t confidence(const caf_instance* s, uint32_t z)
{
    const caf_zone_result& r = s->results[z];
    if (!r.accepted)
        return 0;
    const caf_stat_prm* st = s->prm->stat;
    // One table row per fit round: rounds 1, 2 and 3 use rows 0, 1 and 2. Without a matching row a
    // middle value of 128 is returned.
    const uint32_t entry = r.status == 2 ? 1 : (r.status == 3 ? 2 : 0);
    if (!st || !st->tolerance || entry >= st->tolerance_count)
        return 128;
    const int16_t* t = st->tolerance[entry];
    auto clamp_to
        = [](int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : (x > hi ? hi : x); };
    const int32_t greens = s->greens ? int32_t(s->greens) : 1;
    const int32_t green = s->history[wrap_slot(int64_t(s->ring_index) - 1)][z][0] / greens;
    // Each factor is slope times input plus offset, limited to its own bounds, and 1024 stands for
    // 1. mul32 wraps on overflow instead of being undefined.
    const int32_t f1 = clamp_to(mul32(t[0], int32_t(s->exposure / 1000)) + t[1], t[2], t[3]);
    const int32_t f2 = clamp_to(mul32(t[4], s->analog_gain) / 256 + t[5], t[6], t[7]);
    const int32_t f3 = clamp_to(mul32(t[8], green) + t[9], t[10], t[11]);
    const int32_t f4 = clamp_to(mul32(t[12], r.fit_points) + t[13], t[14], t[15]);
    const int32_t f5 = clamp_to(mul32(t[16], r.contrast_ratio) / 256 + t[17], t[18], t[19]);
    // The factors are multiplied in one at a time, with 512 added to round each division by 1024.
    // A base of 200 and five factors of 1024 return 200.
    int32_t q = mul32(t[20], f1) + 512;
    q = mul32(q / 1024, f2) + 512;
    q = mul32(f3, q / 1024) + 512;
    q = mul32(q / 1024, f4) + 512;
    q = mul32(q / 1024, f5) + 512;
    return uint8_t(q / 1024);
}

void move_steps(caf_instance* s, uint32_t direction)
{
    const int32_t step = s->base_step * s->step_scale / 256;
    command(s, CAF_MOVE_STEPS_VALUE, direction ? step : -step);
}

void state_search(caf_instance* s, const caf_data_in* in)
{
    caf_data_out* out = s->prm->data_out;
    out->found = 0;
    if (s->frames_in_state == 0) {
        s->search_start = true;
        // Taken from the flags of the last wait frame, so it must precede reset_histories, which
        // clears them. These zones are then left out of the whole search. The masks are set on
        // this frame alone because decide changes the priority mask later.
        const uint16_t low_contrast = zones_with(s, CAF_ZONE_LOW_CONTRAST);
        reset_histories(s);
        s->sweep_start = 0;
        s->sweep_number = 0;
        s->accumulated = 0;
        zone_masks(s, in);
        s->active_mask = uint16_t(s->active_mask & ~low_contrast);
        s->search_mask = s->active_mask;
        s->priority_mask = uint16_t(s->priority_mask & ~low_contrast);
    }
    if (s->search_start) {
        // A lens outside the search range is first brought inside. No entry is recorded on the
        // way, and the test uses the effective position, so frames exposed during that move are
        // not taken.
        if (s->effective < s->search_low) {
            move_towards(s, s->far_pos);
            s->debug[74] = 100;
            return;
        }
        if (s->effective > s->search_high) {
            move_towards(s, s->near_pos);
            s->debug[74] = 101;
            return;
        }
    }
    // The lens stays put while an entry is being averaged, so its frames belong to one position.
    if (!accumulate(s)) {
        command(s, CAF_MOVE_NONE_VALUE, 0);
        return;
    }
    if (s->search_start) {
        // Starts towards the farther end: from the lower half upwards, from the upper half
        // downwards. This entry counts towards the first decision, hence the minus one on the
        // countdown.
        s->direction = s->current < (s->near_pos + s->far_pos) / 2 ? 1 : 0;
        s->best = -1;
        s->countdown = int8_t(algo_byte(s, CAF_FIRST_DECISION_ENTRIES) - 1);
        s->step_scale = 256;
        s->start_position = s->current;
        s->debug[2] = int32_t(s->direction);
        move_steps(s, s->direction);
        s->search_start = false;
        s->debug[74] = 102;
        return;
    }
    s->debug[2] = int32_t(s->direction);
    const uint32_t unusable = CAF_ZONE_LOW_LIGHT | CAF_ZONE_LUMA_UNSTABLE | CAF_ZONE_FV_UNSTABLE;
    const uint32_t green_min = s->prm->stat ? s->prm->stat->green_min : 0;
    for (int32_t z = int32_t(s->zone_count) - 1; z >= 0; --z) {
        repair_dropouts(s, uint32_t(z));
        s->results[z].roughness = roughness(s, uint32_t(z));
        uint32_t& f = s->flags[z];
        // The three flags are judged afresh with each entry, so a zone can become usable again,
        // for example after a turn has started a new curve.
        f &= ~unusable;
        if (s->results[z].roughness > algo_byte(s, CAF_ROUGHNESS_MAX))
            f |= CAF_ZONE_FV_UNSTABLE;
        // Darkness is judged by the first entry of the sweep, not the newest.
        if (s->greens && uint32_t(s->history[s->sweep_start][z][0]) / s->greens < green_min)
            f |= CAF_ZONE_LOW_LIGHT;
        if (luma_unstable(s, uint32_t(z)))
            f |= CAF_ZONE_LUMA_UNSTABLE;
        // An unusable zone is not analysed and casts no new vote; decide leaves it out through its
        // mask of usable zones.
        if (f & unusable)
            continue;
        analyse_peak(s, uint32_t(z));
        peak_flags(s, uint32_t(z));
        vote(s, uint32_t(z));
    }
    uint32_t reason = 0;
    const int32_t r = decide(s, &reason);
    s->debug[73] = int32_t(reason);
    if (r != kChosen)
        s->debug[74] = r;
    switch (r) {
    case kChosen: {
        const uint32_t z = uint32_t(s->best);
        // The fitted peak may lie beyond the last entry's position or the lens limits, so it is
        // clamped before the move.
        const int32_t target = clamp(s, s->results[z].peak_position);
        out->found = 1;
        out->confidence = confidence(s, z);
        const zone_rect& zr = s->zones[z];
        const uint32_t cx = s->count_x ? s->count_x : 1, cy = s->count_y ? s->count_y : 1;
        // Converts the zone from paxels to image units. Multiplying before dividing keeps the
        // fraction that a rounded paxel size would lose.
        out->window[0] = int16_t(in->h3a_start_x + in->h3a_size_x * zr.x / cx);
        out->window[1] = int16_t(in->h3a_size_x * zr.w / cx);
        out->window[2] = int16_t(in->h3a_start_y + in->h3a_size_y * zr.y / cy);
        out->window[3] = int16_t(in->h3a_size_y * zr.h / cy);
        set_state(s, CAF_STATE_MONITOR);
        s->debug[56] = int32_t(z);
        move_towards(s, target);
        break;
    }
    case kNearEnd:
        out->found = 0;
        set_state(s, CAF_STATE_MONITOR);
        s->debug[56] = s->best;
        move_towards(s, s->near_pos);
        break;
    case kGoOn:
    case kCountdown:
        move_steps(s, s->direction);
        break;
    case kGiveUp:
        // Giving up goes back to wait, so a settled scene can start a new search. A flat scene, in
        // the default case, goes to monitor instead and rests there until something changes.
        set_state(s, CAF_STATE_WAIT);
        move_towards(s, s->start_position);
        break;
    default:
        set_state(s, CAF_STATE_MONITOR);
        move_towards(s, s->start_position);
        break;
    }
}

} // namespace

caf_peak_fit caf_fit_parabola(const int32_t* x, const int64_t* y, uint32_t n)
{
    caf_peak_fit fit{};
    // Three points are the least that fix a parabola, and 32 is the size of the local arrays.
    if (n < 3 || n > 32) {
        fit.status = CAF_FIT_POINT_COUNT;
        return fit;
    }
    int64_t x_min = x[0], x_max = x[0], y_min = y[0], y_max = y[0];
    for (uint32_t i = 1; i < n; ++i) {
        x_min = x[i] < x_min ? x[i] : x_min;
        x_max = x[i] > x_max ? x[i] : x_max;
        y_min = y[i] < y_min ? y[i] : y_min;
        y_max = y[i] > y_max ? y[i] : y_max;
    }
    // Shift that brings a range into 512..1024 (negative: to the right).
    auto shift_for = [](int64_t r) {
        int shift = 0;
        // A range of zero would never reach 512, so it has to be caught before the loop. A range
        // of 40 is doubled four times to 640; 3000 is halved twice to 750, a shift of -2.
        if (r == 0)
            return 0;
        while (r < 512) {
            r <<= 1;
            ++shift;
        }
        while (r > 1024) {
            r >>= 1;
            --shift;
        }
        return shift;
    };
    const int sx = shift_for(x_max - x_min), sy = shift_for(y_max - y_min);
    auto scaled = [](int64_t v, int shift) { return shift >= 0 ? v << shift : v >> -shift; };
    int64_t xs[32], ys[32];
    __extension__ typedef __int128 wide;
    wide s0 = n, s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // With offsets and ranges reduced to about 1024, the fourth-power sums and the
        // determinants stay well within 128 bits, so they are exact and the test for zero is
        // reliable.
        xs[i] = scaled(x[i] - x_min, sx);
        ys[i] = scaled(y[i] - y_min, sy);
        const wide u = xs[i], v = ys[i];
        s1 += u;
        s2 += u * u;
        s3 += u * u * u;
        s4 += u * u * u * u;
        t0 += v;
        t1 += u * v;
        t2 += u * u * v;
    }
    // Normal equations of y = c0 + c1 x + c2 x^2, by Cramer's rule on exact determinants.
    auto det3 = [](wide a, wide b, wide c, wide d, wide e, wide f, wide g, wide h, wide k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    const wide det = det3(s0, s1, s2, s1, s2, s3, s2, s3, s4);
    // Happens when the points have fewer than three different positions.
    if (det == 0) {
        fit.status = CAF_FIT_NO_MAXIMUM;
        return fit;
    }
    const wide d0 = det3(t0, s1, s2, t1, s2, s3, t2, s3, s4);
    const wide d1 = det3(s0, t0, s2, s1, t1, s3, s2, t2, s4);
    const wide d2 = det3(s0, s1, t0, s1, s2, t1, s2, s3, t2);
    const long double c0 = (long double)d0 / (long double)det;
    const long double c1 = (long double)d1 / (long double)det;
    const long double c2 = (long double)d2 / (long double)det;
    // A straight line or an upward parabola has no maximum. Written as a negation so that a value
    // that is not a number is refused too.
    if (!(c2 < 0)) {
        fit.status = CAF_FIT_NO_MAXIMUM;
        return fit;
    }
    // Vertex form y = b - c * (x - a)^2 in scaled units, with c positive.
    const long double a = -c1 / (2 * c2), c = -c2, b = c0 + c * a * a;
    const long double unit_x
        = sx >= 0 ? (long double)(int64_t(1) << sx) : 1.0L / (int64_t(1) << -sx);
    const long double unit_y
        = sy >= 0 ? (long double)(int64_t(1) << sy) : 1.0L / (int64_t(1) << -sy);
    const long double peak_x = a / unit_x + (long double)x_min;
    const long double peak_y = b / unit_y + (long double)y_min;
    auto round_to = [](long double v) { return int64_t(v < 0 ? v - 0.5L : v + 0.5L); };
    // Limited to 16 bits before the conversion, because a nearly flat parabola can put its vertex
    // far away.
    const int64_t px = round_to(peak_x < -32768 ? -32768 : (peak_x > 32767 ? 32767 : peak_x));
    fit.peak_position = int16_t(px);
    const long double py = peak_y < 0 ? 0 : (peak_y > 4294967295.0L ? 4294967295.0L : peak_y);
    fit.peak_value = uint32_t(round_to(py));
    const long double mantissa = c * 4294967296.0L;
    fit.curvature = mantissa >= 4294967295.0L ? 0xFFFFFFFFu : uint32_t(mantissa);
    // Undoes the scaling: stretching x by 2^sx divides the curvature by 2^(2 * sx), stretching y
    // by 2^sy multiplies it by 2^sy. The true curvature is the mantissa divided by 2^exponent; sx
    // 2 and sy 0 give 28.
    fit.exponent = 32 + sy - 2 * sx;
    long double lo = 0, hi = 0, residual = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const long double dx = (long double)xs[i] - a;
        const long double model = b - c * dx * dx;
        lo = i == 0 || model < lo ? model : lo;
        hi = i == 0 || model > hi ? model : hi;
        residual += fabsl((long double)ys[i] - model);
    }
    const long double span = hi - lo > 0 ? hi - lo : 1;
    // Mean distance of the points from the curve, in 1/256 of the curve's own height over them.
    // Eight points with a total distance of 40 on a height of 500 give 40 * 256 / 4000 = 2. A
    // height of zero is replaced by 1.
    fit.fit_error = uint32_t(residual * 256 / (n * span));
    fit.status = CAF_FIT_OK;
    return fit;
}

// The caller provides a buffer of this size, which caf_init then turns into an instance.
uint32_t caf_get_ctx_size() { return sizeof(caf_instance); }

// reach-kept: a state query of the focus core for the tests
uint32_t caf_state_of(const void* instance)
{
    return static_cast<const caf_instance*>(instance)->state;
}

// reach-kept: a state query of the focus core for the tests
uint32_t caf_zone_flags_of(const void* instance, uint32_t zone)
{
    const auto* s = static_cast<const caf_instance*>(instance);
    return zone < s->zone_count ? s->flags[zone] : 0;
}

int caf_init(void* instance, caf_alg_create_prm* prm)
{
    auto* s = static_cast<caf_instance*>(instance);
    memset(s, 0, sizeof(*s));
    // The pointer is kept and used on later frames, so the parameter block has to outlive the
    // instance.
    s->prm = prm;
    s->state = CAF_STATE_WAIT;
    s->timeout = 500;
    s->zone_count = kZones;
    s->search_mask = 0xFFFF;
    s->best = -1;
    s->step_scale = 256;
    // Writes the cap back into the caller's table. The sweep records and the sweep number depend
    // on it.
    if (prm->algo && prm->algo->bytes[CAF_MAX_SWEEPS] > 10)
        prm->algo->bytes[CAF_MAX_SWEEPS] = 10;
    const caf_lens_prm* lens = prm->lens;
    s->inf = lens && lens->inf_position ? lens->inf_position[0] : 0;
    s->mac = lens && lens->mac_position ? lens->mac_position[0] : 0;
    s->lo = lens && lens->inf_mes_position ? lens->inf_mes_position[0] : 0;
    s->hi = lens && lens->mac_mes_position ? lens->mac_mes_position[0] : 0;
    s->range = s->mac - s->inf;
    const bool step_ok = lens && lens->step_prm && prm->range_index < lens->step_count;
    // Base step as a share of the range in 1/256: range 400 and an entry of 13 give 20. It must
    // not be 0, or the search would never move the lens.
    s->base_step
        = step_ok ? s->range * int32_t(lens->step_prm[prm->range_index][3]) / 256 : s->range / 16;
    if (s->base_step < 1)
        s->base_step = 1;
    const bool range_ok = lens && lens->ranges && prm->range_index < lens->range_count;
    const uint16_t* r = range_ok ? lens->ranges[prm->range_index] : nullptr;
    // distance_position reads inf, mac, lo and hi, so these have to be set by now.
    s->near_pos = distance_position(s, r ? r[0] : 1);
    s->default_pos = distance_position(s, r ? r[1] : 0);
    s->far_pos = distance_position(s, r ? r[2] : 0);
    // The search may pass the near and far positions by a share of the range in 1/256, up to the
    // lens limits.
    s->search_high = s->near_pos + s->range * (r ? r[3] : 0) / 256;
    if (s->search_high > s->hi)
        s->search_high = s->hi;
    s->search_low = s->far_pos - s->range * (r ? r[4] : 0) / 256;
    if (s->search_low < s->lo)
        s->search_low = s->lo;
    memset(prm->filter_0, 0, sizeof(prm->filter_0));
    memset(prm->filter_1, 0, sizeof(prm->filter_1));
    if (prm->stat && prm->stat->filter_0)
        memcpy(prm->filter_0, prm->stat->filter_0[0], sizeof(prm->filter_0));
    if (prm->stat && prm->stat->filter_1)
        memcpy(prm->filter_1, prm->stat->filter_1[0], sizeof(prm->filter_1));
    prm->hwc = 20;
    prm->vwc = 20;
    prm->window_size = 255;
    s->debug[0] = CAF_STATE_WAIT;
    s->debug[56] = -1;
    reset_histories(s);
    if (prm->data_out) {
        caf_data_out* out = prm->data_out;
        memset(out, 0, sizeof(*out));
        // Equal near and far distances leave nothing to search, so the lens is sent straight to
        // the default position, as an absolute move.
        if (r && r[0] == r[2]) {
            out->command = CAF_MOVE_TO_POS_VALUE;
            out->lens_value = s->default_pos;
            out->absolute = 1;
        } else {
            out->command = CAF_MOVE_NONE_VALUE;
        }
        // Points into the instance, so the record changes with each processed frame and is valid
        // as long as the instance is.
        out->debug = reinterpret_cast<uint8_t*>(s->debug);
        out->debug_size = sizeof(s->debug);
    }
    return 0;
}

int caf_process(void* instance, const caf_data_in* in)
{
    auto* s = static_cast<caf_instance*>(instance);
    // Unusable input is refused before anything in the instance changes, so a dropped frame does
    // not disturb the state.
    if (!s->prm || !s->prm->data_out || !in || !in->paxels || !in->h3a_cnt_x || !in->h3a_cnt_y)
        return 1;
    caf_data_out* out = s->prm->data_out;
    out->absolute = 0;
    out->command = CAF_MOVE_NONE_VALUE;
    s->count_x = in->h3a_cnt_x;
    s->count_y = in->h3a_cnt_y;
    s->size_x = in->h3a_size_x;
    s->size_y = in->h3a_size_y;
    s->greens = in->paxel_greens;
    s->analog_gain = in->analog_gain;
    uint32_t view = 256;
    if (in->view_x || in->view_y)
        view = in->view_x > in->view_y ? in->view_x : in->view_y;
    // Zones and faces stay as they were when the search began. Outside a search the mask is cut to
    // the reported objects, so no bit refers to a zone that was not built.
    if (s->state != CAF_STATE_SEARCH) {
        s->face_count = in->object_count;
        s->face_mask = in->object_mask & ((1u << in->object_count) - 1);
        build_zones(s, in, view);
    }
    zone_statistics(s, in);
    s->objects_changed = objects_changed(s);
    s->current = in->lens_position;
    s->exposure = in->exposure_time;
    // Equal positions make the lens path flat, so the missing history of earlier moves has no
    // effect on the result.
    if (s->prev_timing[4] == 0)
        s->previous = s->pre_previous = s->current; // the first frame after initialisation
    // Has to come after `current` and `exposure` are set and before prev_timing is overwritten,
    // because it needs the timing of both frames.
    s->effective = effective_position(s, in);
    s->prev_timing[0] = in->lens_start2eof_us;
    s->prev_timing[1] = in->lens_end2eof_us;
    s->prev_timing[2] = in->startwoi2eof;
    s->prev_timing[3] = in->endwoi2eof;
    s->prev_timing[4] = in->prev2curr_eof_us;
    s->state_changed = false;
    switch (s->state) {
    case CAF_STATE_SEARCH:
        state_search(s, in);
        break;
    case CAF_STATE_MONITOR:
        state_monitor(s, in);
        break;
    default:
        state_wait(s, in);
        break;
    }
    // Shifted after the state function, so that effective_position finds the two older positions
    // on the next frame.
    s->pre_previous = s->previous;
    s->previous = s->current;
    ++s->frames_in_state;
    const int32_t old = s->timeout;
    s->timeout = old - 1;
    // The test uses the value before the decrement, which gives a state one frame more than the
    // number loaded. Resetting frames_in_state makes the next call run the state's entry code.
    if (old <= 0 || s->state_changed) {
        s->frames_in_state = 0;
        if (old - 1 <= 0) {
            s->debug[0] = CAF_STATE_TIMEOUT;
            out->found = 0;
            // A search that ran out of time replaces its own command with a move back to where it
            // started.
            if (s->state == CAF_STATE_SEARCH)
                move_towards(s, s->start_position);
            s->state = CAF_STATE_WAIT;
        }
        const uint16_t words = s->prm->algo ? s->prm->algo->words[CAF_WORD_STATE_TIMEOUT] : 500;
        s->timeout = s->state == CAF_STATE_SEARCH ? 500 : int32_t(words);
    }
    // Debug record: state, frames, position, zone statistics and flags.
    if (s->debug[0] != CAF_STATE_TIMEOUT || s->state_changed)
        s->debug[0] = int32_t(s->state);
    s->debug[1] = int32_t(s->frames_in_state);
    s->debug[3] = s->effective;
    s->debug[49] = s->current - s->effective;
    for (int z = 0; z < kZones; ++z) {
        const bool used = uint32_t(z) < s->zone_count;
        s->debug[4 + z] = used ? int32_t(s->stats[z].green) : 0;
        s->debug[13 + z] = used ? int32_t(s->stats[z].fv1) : 0;
        s->debug[22 + z] = used ? int32_t(s->stats[z].fv2) : 0;
        // The priority bit is added to a copy for the record, so it never enters the flags the
        // algorithm itself works with.
        uint32_t f = used ? s->flags[z] : 0;
        if (used && (s->priority_mask & (1u << z)))
            f |= CAF_ZONE_PRIORITY;
        s->debug[59 + z] = int32_t(f);
    }
    s->debug[68] = 300000;
    // A chosen zone overwrites the reason and result codes that the search left in elements 73 and
    // 74. Which pair of rise and fall is shown depends on the curve used.
    if (s->best >= 0) {
        const caf_zone_result& r = s->results[s->best];
        s->debug[69] = r.kind == 1 ? r.fall_2 : r.fall_1;
        s->debug[70] = r.kind == 1 ? r.rise_2 : r.rise_1;
        s->debug[71] = r.contrast_ratio;
        s->debug[72] = r.fit_error;
        s->debug[73] = r.fit_points;
        s->debug[74] = r.curvature;
    }
    // Copied last, because objects_changed compares this frame with the one before it.
    s->previous_face_count = s->face_count;
    s->previous_face_mask = s->face_mask;
    memcpy(s->previous_zones, s->zones, sizeof(s->zones));
    return 0;
}
