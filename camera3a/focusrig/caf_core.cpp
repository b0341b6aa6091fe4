// The continuous auto-focus algorithm (see caf_core.h). Zones: a 3 x 3 layout scaled by the
// view ratio, one rectangle per face, or one zone over the grid when the view is narrow.
// States: wait (a settled scene in the priority zones starts a search), search (a sweep from
// the low to the high end of the search range in base steps, one history entry per
// `search_avg_frames` frames; it ends on the fitted peak of the best zone), monitor (a
// sharpness change in a priority zone, or a face change, returns to wait). A state that lasts
// `state_timeout` + 1 frames (501 for a search) times out into wait.
#include "caf_core.h"

#include <cstdlib>
#include <cstring>

#include "affw_dtp.h"

namespace {

constexpr int kZones = 9;
constexpr int kRing = 6;
constexpr int kHistory = 32;

struct zone_rect {
    uint8_t x, w, y, h;
};

struct zone_stat {
    uint32_t green, fv1, fv2;
};

struct caf_instance {
    caf_alg_create_prm* prm;
    uint32_t state;
    bool state_changed;
    uint32_t frames_in_state;
    int32_t timeout;
    uint16_t frozen;
    // Lens range.
    int32_t inf, mac, lo, hi;
    int32_t range, base_step, near_pos, default_pos, far_pos, search_low, search_high;
    int32_t current, previous, pre_previous, effective;
    int32_t prev_timing[5]; // the previous frame's lens-move timing
    // Geometry and zones.
    uint16_t count_x, count_y, size_x, size_y;
    uint32_t greens;
    uint32_t exposure;
    uint16_t analog_gain;
    uint32_t zone_count;
    zone_rect zones[kZones], previous_zones[kZones];
    uint32_t face_count, face_mask, previous_face_count, previous_face_mask;
    uint16_t active_mask, priority_mask;
    zone_stat stats[kZones];
    uint32_t flags[kZones];
    bool objects_changed;
    // Stability history.
    uint32_t ring[kZones][kRing][3];
    uint32_t ring_index, highest_slot;
    // Search.
    int32_t start_position;
    uint32_t accumulated;
    uint64_t sums[kZones];
    uint32_t entries;
    int32_t entry_position[kHistory];
    uint32_t entry_value[kHistory][kZones];
    int32_t debug[75];
};

uint8_t algo_byte(const caf_instance* s, int index)
{
    return s->prm->algo ? s->prm->algo->bytes[index] : 0;
}

uint32_t window(const caf_instance* s, int index)
{
    uint32_t n = algo_byte(s, index);
    return n < 2 ? 2 : (n > kRing ? kRing : n);
}

int32_t clamp(const caf_instance* s, int32_t p)
{
    return p < s->lo ? s->lo : (p > s->hi ? s->hi : p);
}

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

void command(caf_instance* s, uint32_t cmd, int32_t value)
{
    s->prm->data_out->command = cmd;
    s->prm->data_out->lens_value = value;
}

void move_towards(caf_instance* s, int32_t position)
{
    command(s, CAF_MOVE_STEPS_VALUE, position - s->current);
}

void reset_histories(caf_instance* s)
{
    memset(s->ring, 0, sizeof(s->ring));
    s->ring_index = s->highest_slot = 0;
    s->entries = 0;
    s->accumulated = 0;
    memset(s->sums, 0, sizeof(s->sums));
    memset(s->flags, 0, sizeof(s->flags));
}

void set_state(caf_instance* s, uint32_t state)
{
    if (s->state != state)
        s->state_changed = true;
    s->state = state;
}

void build_zones(caf_instance* s, const caf_data_in* in, uint32_t view)
{
    const uint32_t cx = s->count_x, cy = s->count_y;
    if (view < 66 && s->face_count == 0) {
        s->zone_count = 1;
        s->face_count = 1;
        s->face_mask = 1;
        s->zones[0] = {0, uint8_t(cx), 0, uint8_t(cy)};
        return;
    }
    if (s->face_count) {
        const uint32_t min_side
            = algo_byte(s, CAF_OBJECT_ZONE_MIN) ? algo_byte(s, CAF_OBJECT_ZONE_MIN) : 1;
        const int32_t mx = int32_t((cx * min_side + 255) / 256),
                      my = int32_t((cy * min_side + 255) / 256);
        s->zone_count = s->face_count;
        for (uint32_t i = 0; i < s->face_count; ++i) {
            auto side = [](int32_t count, int32_t start, int32_t size, int32_t minimum, int32_t* at,
                            int32_t* length) {
                int32_t x = (count * start + 128) >> 8;
                int32_t w = ((count * (start + size) + 128) >> 8) - x;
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
    uint32_t f = view ? uint32_t(algo_byte(s, CAF_ZONE_SIZE)) * 256 / view : 256;
    if (f > 256)
        f = 256;
    auto side = [f](int32_t count, int32_t size) {
        int32_t w = size ? (count * 256 * int32_t(f) + 150 * size) / (300 * size) : count / 3;
        if (3 * w > count)
            w = count / 3;
        return w > 0 ? w : 1;
    };
    const int32_t wx = side(int32_t(cx), s->size_x), hy = side(int32_t(cy), s->size_y);
    const int32_t x0 = (int32_t(cx) - 3 * wx) / 2, y0 = (int32_t(cy) - 3 * hy) / 2;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s->zones[r * 3 + c]
                = {uint8_t(x0 + c * wx), uint8_t(wx), uint8_t(y0 + r * hy), uint8_t(hy)};
}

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
    if (in->startwoi2eof == 0 && in->endwoi2eof == 0)
        return s->current;
    int64_t t = (int64_t(in->startwoi2eof) + in->endwoi2eof) / 2;
    if (s->face_count && s->face_mask && !(s->face_mask & (s->face_mask - 1)) && s->count_y) {
        int z = 0;
        while (!(s->face_mask & (1u << z)))
            ++z;
        const zone_rect& r = s->zones[z];
        t = in->endwoi2eof
            + (int64_t(in->startwoi2eof) - in->endwoi2eof) * (2 * r.y + r.h) / (2 * s->count_y);
    }
    const int64_t p = s->prev_timing[4] == 0 ? 1000000 : in->prev2curr_eof_us;
    const int64_t knot_t[5] = {in->lens_end2eof_us, in->lens_start2eof_us, s->prev_timing[1] + p,
        s->prev_timing[0] + p, s->prev_timing[0] + p + 1000000};
    const double knot_p[5] = {double(s->current), double(s->previous), double(s->previous),
        double(s->pre_previous), double(s->pre_previous)};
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
    if (e <= 0)
        return int32_t(at(t));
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
    auto top = [](uint32_t mask) {
        int bit = 0;
        for (int i = 0; i < 16; ++i)
            if (mask & (1u << i))
                bit = i;
        return bit;
    };
    const zone_rect& a = s->zones[top(s->face_mask)];
    const zone_rect& b = s->previous_zones[top(s->previous_face_mask)];
    const int32_t dx = std::abs((a.x + a.w / 2) - (b.x + b.w / 2));
    const int32_t dy = std::abs((a.y + a.h / 2) - (b.y + b.h / 2));
    return !(dx < a.w && dx < b.w && dy < a.h && dy < b.h);
}

void zone_masks(caf_instance* s, const caf_data_in* in)
{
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
        if (mode == 1)
            sharp = (sharp << 26) / g;
        const uint32_t c
            = zs.fv2 >= (1u << 24) ? zs.fv2 / (g / 256 ? g / 256 : 1) : zs.fv2 * 256 / g;
        uint32_t* slot = s->ring[z][s->ring_index];
        slot[0] = uint32_t(sharp > 0xFFFFFFFFu ? 0xFFFFFFFFu : sharp);
        slot[1] = g;
        slot[2] = c;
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
        f &= ~(CAF_ZONE_LOW_LIGHT | CAF_ZONE_FV_UNSTABLE | CAF_ZONE_LUMA_UNSTABLE
            | CAF_ZONE_LOW_CONTRAST);
        const uint32_t green_min = st ? st->green_min : 0;
        if (s->greens && g / s->greens < green_min)
            f |= CAF_ZONE_LOW_LIGHT;
        if (sharp_change > t || sharp_range > 2 * t)
            f |= CAF_ZONE_FV_UNSTABLE;
        if (luma_change > l || luma_range > 2 * l)
            f |= CAF_ZONE_LUMA_UNSTABLE;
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
    if (++s->ring_index >= n)
        s->ring_index = 0;
}

void state_wait(caf_instance* s, const caf_data_in* in)
{
    zone_masks(s, in);
    const uint32_t n = window(s, CAF_WAIT_FRAMES);
    if (s->frames_in_state == 0)
        reset_histories(s);
    stability(s, 1, n);
    const uint16_t unstable = zones_with(s, CAF_ZONE_LUMA_UNSTABLE | CAF_ZONE_FV_UNSTABLE);
    const uint16_t dark = zones_with(s, CAF_ZONE_LOW_LIGHT);
    const uint16_t flat = zones_with(s, CAF_ZONE_LOW_CONTRAST);
    command(s, CAF_MOVE_NONE_VALUE, 0);
    if (s->frozen) {
        command(s, CAF_RELEASE_EXP_VALUE, 0);
        s->frozen = 0;
    }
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
    if (s->frames_in_state == 0) {
        reset_histories(s);
    } else {
        stability(s, 2, n);
        const uint16_t changed = zones_with(s, CAF_ZONE_FV_UNSTABLE);
        const uint16_t dark = zones_with(s, CAF_ZONE_LOW_LIGHT);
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

// The best zone of the sweep: the good priority zone whose sharpest entry is the highest.
int best_zone(const caf_instance* s, uint16_t usable)
{
    int best = -1;
    uint32_t best_value = 0;
    for (uint32_t z = 0; z < s->zone_count; ++z) {
        if (!(usable & (1u << z)))
            continue;
        for (uint32_t e = 0; e < s->entries; ++e)
            if (best < 0 || s->entry_value[e][z] > best_value) {
                best = int(z);
                best_value = s->entry_value[e][z];
            }
    }
    return best;
}

int32_t fitted_peak(const caf_instance* s, int zone)
{
    uint32_t b = 0;
    for (uint32_t e = 1; e < s->entries; ++e)
        if (s->entry_value[e][zone] > s->entry_value[b][zone])
            b = e;
    if (b == 0 || b + 1 >= s->entries)
        return s->entry_position[b];
    const double x0 = s->entry_position[b - 1], x1 = s->entry_position[b],
                 x2 = s->entry_position[b + 1];
    const double y0 = s->entry_value[b - 1][zone], y1 = s->entry_value[b][zone],
                 y2 = s->entry_value[b + 1][zone];
    const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
    if (d == 0)
        return s->entry_position[b];
    const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / d;
    const double bb = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / d;
    if (a >= 0)
        return s->entry_position[b];
    double peak = -bb / (2 * a);
    peak = peak < x0 ? x0 : (peak > x2 ? x2 : peak);
    return int32_t(peak + (peak >= 0 ? 0.5 : -0.5));
}

void state_search(caf_instance* s, const caf_data_in* in)
{
    zone_masks(s, in);
    if (s->frames_in_state == 0) {
        // The sweep starts at the low end of the search range.
        s->start_position = s->current;
        s->entries = 0;
        s->accumulated = 0;
        memset(s->sums, 0, sizeof(s->sums));
        move_towards(s, s->search_low);
        return;
    }
    for (uint32_t z = 0; z < s->zone_count; ++z)
        s->sums[z] += uint64_t(s->stats[z].fv1) + s->stats[z].fv2;
    if (++s->accumulated
        < (algo_byte(s, CAF_SEARCH_AVG_FRAMES) ? algo_byte(s, CAF_SEARCH_AVG_FRAMES) : 1)) {
        command(s, CAF_MOVE_NONE_VALUE, 0);
        return;
    }
    if (s->entries < kHistory) {
        s->entry_position[s->entries] = s->effective;
        for (uint32_t z = 0; z < s->zone_count; ++z)
            s->entry_value[s->entries][z] = uint32_t(s->sums[z] / s->accumulated);
        ++s->entries;
    }
    s->accumulated = 0;
    memset(s->sums, 0, sizeof(s->sums));
    const uint16_t usable = uint16_t(s->priority_mask & s->active_mask);
    const int zone = best_zone(s, usable ? usable : s->active_mask);
    bool falling = false;
    if (zone >= 0 && s->entries >= 3) {
        uint32_t top = 0;
        for (uint32_t e = 0; e < s->entries; ++e)
            top = s->entry_value[e][zone] > top ? s->entry_value[e][zone] : top;
        const uint32_t last = s->entry_value[s->entries - 1][zone];
        const uint32_t before = s->entry_value[s->entries - 2][zone];
        falling = last < top - top / 4 && before < top;
    }
    if (zone >= 0 && (falling || s->current >= s->search_high || s->entries >= kHistory)) {
        const int32_t peak = clamp(s, fitted_peak(s, zone));
        move_towards(s, peak);
        s->prm->data_out->found = 1;
        s->prm->data_out->confidence = 255;
        s->debug[56] = zone;
        set_state(s, CAF_STATE_MONITOR);
        return;
    }
    if (zone < 0 && s->current >= s->search_high) {
        move_towards(s, s->start_position); // nothing to focus on: given up
        set_state(s, CAF_STATE_WAIT);
        return;
    }
    int32_t next = s->current + s->base_step;
    move_towards(s, next > s->search_high ? s->search_high : next);
    s->debug[2] = 1;
}

} // namespace

uint32_t caf_get_ctx_size() { return sizeof(caf_instance); }

uint32_t caf_state_of(const void* instance)
{
    return static_cast<const caf_instance*>(instance)->state;
}

int caf_init(void* instance, caf_alg_create_prm* prm)
{
    auto* s = static_cast<caf_instance*>(instance);
    memset(s, 0, sizeof(*s));
    s->prm = prm;
    s->state = CAF_STATE_WAIT;
    s->timeout = 500;
    s->zone_count = kZones;
    if (prm->algo && prm->algo->bytes[CAF_MAX_SWEEPS] > 10)
        prm->algo->bytes[CAF_MAX_SWEEPS] = 10;
    const caf_lens_prm* lens = prm->lens;
    s->inf = lens && lens->inf_position ? lens->inf_position[0] : 0;
    s->mac = lens && lens->mac_position ? lens->mac_position[0] : 0;
    s->lo = lens && lens->inf_mes_position ? lens->inf_mes_position[0] : 0;
    s->hi = lens && lens->mac_mes_position ? lens->mac_mes_position[0] : 0;
    s->range = s->mac - s->inf;
    const bool step_ok = lens && lens->step_prm && prm->range_index < lens->step_count;
    s->base_step
        = step_ok ? s->range * int32_t(lens->step_prm[prm->range_index][3]) / 256 : s->range / 16;
    if (s->base_step < 1)
        s->base_step = 1;
    const bool range_ok = lens && lens->ranges && prm->range_index < lens->range_count;
    const uint16_t* r = range_ok ? lens->ranges[prm->range_index] : nullptr;
    s->near_pos = distance_position(s, r ? r[0] : 1);
    s->default_pos = distance_position(s, r ? r[1] : 0);
    s->far_pos = distance_position(s, r ? r[2] : 0);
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
        if (r && r[0] == r[2]) {
            out->command = CAF_MOVE_TO_POS_VALUE;
            out->lens_value = s->default_pos;
            out->absolute = 1;
        } else {
            out->command = CAF_MOVE_NONE_VALUE;
        }
        out->debug = reinterpret_cast<uint8_t*>(s->debug);
        out->debug_size = sizeof(s->debug);
    }
    return 0;
}

int caf_process(void* instance, const caf_data_in* in)
{
    auto* s = static_cast<caf_instance*>(instance);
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
    if (s->state != CAF_STATE_SEARCH) {
        s->face_count = in->object_count;
        s->face_mask = in->object_mask & ((1u << in->object_count) - 1);
        build_zones(s, in, view);
    }
    zone_statistics(s, in);
    s->objects_changed = objects_changed(s);
    s->current = in->lens_position;
    s->exposure = in->exposure_time;
    if (s->prev_timing[4] == 0)
        s->previous = s->pre_previous = s->current; // the first frame after initialisation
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
    s->pre_previous = s->previous;
    s->previous = s->current;
    ++s->frames_in_state;
    const int32_t old = s->timeout;
    s->timeout = old - 1;
    if (old <= 0 || s->state_changed) {
        s->frames_in_state = 0;
        if (old - 1 <= 0) {
            s->debug[0] = CAF_STATE_TIMEOUT;
            out->found = 0;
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
        uint32_t f = used ? s->flags[z] : 0;
        if (used && (s->priority_mask & (1u << z)))
            f |= CAF_ZONE_PRIORITY;
        s->debug[59 + z] = int32_t(f);
    }
    s->debug[68] = 300000;
    s->previous_face_count = s->face_count;
    s->previous_face_mask = s->face_mask;
    memcpy(s->previous_zones, s->zones, sizeof(s->zones));
    return 0;
}
