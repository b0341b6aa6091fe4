// The continuous auto-focus algorithm (see caf_core.h): monitor, wait for a settled scene,
// then a frozen-exposure sweep with a parabola through the sharpest steps.
#include "caf_core.h"

#include <cstdlib>
#include <cstring>

#include "affw_dtp.h"

namespace {

constexpr int kHistory = 32;

enum search_phase : uint32_t {
    PHASE_FROZEN = 0,   // exposure frozen: go to the start of the range
    PHASE_AT_START = 1, // first sample, then step on
    PHASE_SWEEP = 2,    // one sample per step
    PHASE_AT_PEAK = 3,  // lens on the fitted peak: release the exposure
};

struct caf_instance {
    caf_alg_create_prm* prm;
    uint32_t state;
    uint32_t phase;
    bool have_reference;
    uint32_t reference_fv, reference_luma;
    uint32_t last_fv, last_luma;
    uint32_t changed_frames, stable_frames;
    int32_t low, high, step, peak;
    int count;
    int32_t positions[kHistory];
    uint32_t values[kHistory];
    int best;
    int falling;
    uint8_t debug[300];
};

uint32_t byte_or(const caf_instance* s, int index, uint32_t fallback)
{
    uint32_t v = s->prm->algo ? s->prm->algo->bytes[index] : 0;
    return v ? v : fallback;
}

// |a - b| above thr / 256 of the reference.
bool differs(uint32_t value, uint32_t reference, uint32_t thr)
{
    uint64_t d = value > reference ? value - reference : reference - value;
    return d * 256 > uint64_t(thr) * reference;
}

// Sharpness and brightness of the centre zone: the middle third of the paxel grid.
void centre_zone(const caf_data_in* in, uint32_t* fv, uint32_t* luma)
{
    const uint32_t nx = in->h3a_cnt_x, ny = in->h3a_cnt_y;
    uint32_t x0 = nx / 3, x1 = nx - nx / 3, y0 = ny / 3, y1 = ny - ny / 3;
    if (nx < 3)
        x0 = 0, x1 = nx;
    if (ny < 3)
        y0 = 0, y1 = ny;
    uint64_t f = 0, g = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            f += in->paxels[y * nx + x].fv_sum_1;
            g += in->paxels[y * nx + x].green_sum;
        }
    *fv = uint32_t(f > 0xFFFFFFFFu ? 0xFFFFFFFFu : f);
    *luma = uint32_t(g > 0xFFFFFFFFu ? 0xFFFFFFFFu : g);
}

void command(caf_instance* s, uint32_t cmd, int32_t value)
{
    s->prm->data_out->command = cmd;
    s->prm->data_out->lens_value = value;
}

// The peak of the parabola through the best sample and its neighbours on the lens axis.
int32_t fitted_peak(const caf_instance* s)
{
    const int b = s->best;
    if (b <= 0 || b >= s->count - 1)
        return s->positions[b];
    const double x0 = s->positions[b - 1], x1 = s->positions[b], x2 = s->positions[b + 1];
    const double y0 = s->values[b - 1], y1 = s->values[b], y2 = s->values[b + 1];
    const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
    if (d == 0)
        return s->positions[b];
    const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / d;
    const double bb = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / d;
    if (a >= 0)
        return s->positions[b];
    double peak = -bb / (2 * a);
    if (peak < x0)
        peak = x0;
    if (peak > x2)
        peak = x2;
    return int32_t(peak + (peak >= 0 ? 0.5 : -0.5));
}

void sample(caf_instance* s, int32_t position, uint32_t fv)
{
    if (s->count >= kHistory)
        return;
    s->positions[s->count] = position;
    s->values[s->count] = fv;
    if (s->count == 0 || fv > s->values[s->best]) {
        s->best = s->count;
        s->falling = 0;
    } else if (fv < s->values[s->best] - s->values[s->best] / 4) {
        ++s->falling;
    }
    ++s->count;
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
    // A new run first waits for a steady scene and focuses it, then watches.
    s->state = CAF_STATE_WAIT;
    if (prm->algo && prm->algo->bytes[CAF_MAX_SWEEPS] > 10)
        prm->algo->bytes[CAF_MAX_SWEEPS] = 10;
    memset(prm->filter_0, 0, sizeof(prm->filter_0));
    memset(prm->filter_1, 0, sizeof(prm->filter_1));
    if (prm->stat && prm->stat->filter_0)
        memcpy(prm->filter_0, prm->stat->filter_0[0], sizeof(prm->filter_0));
    if (prm->stat && prm->stat->filter_1)
        memcpy(prm->filter_1, prm->stat->filter_1[0], sizeof(prm->filter_1));
    prm->hwc = 20;
    prm->vwc = 20;
    prm->window_size = 255;
    if (prm->data_out) {
        memset(prm->data_out, 0, sizeof(*prm->data_out));
        prm->data_out->command = CAF_MOVE_NONE_VALUE;
        prm->data_out->debug = s->debug;
        prm->data_out->debug_size = sizeof(s->debug);
    }
    const caf_lens_prm* lens = prm->lens;
    s->low = lens && lens->inf_mes_position ? lens->inf_mes_position[0] : 0;
    s->high = lens && lens->mac_mes_position ? lens->mac_mes_position[0] : 0;
    if (s->low > s->high) {
        int32_t t = s->low;
        s->low = s->high;
        s->high = t;
    }
    uint32_t base = 16; // 1/16 of the range
    if (lens && lens->step_prm && prm->range_index < lens->step_count
        && lens->step_prm[prm->range_index][3])
        base = lens->step_prm[prm->range_index][3];
    s->step = int32_t((int64_t(s->high - s->low) * base) / 256);
    if (s->step < 1)
        s->step = 1;
    return 0;
}

int caf_process(void* instance, const caf_data_in* in)
{
    auto* s = static_cast<caf_instance*>(instance);
    if (!s->prm || !s->prm->data_out || !in || !in->paxels)
        return 1;
    caf_data_out* out = s->prm->data_out;
    uint32_t fv = 0, luma = 0;
    centre_zone(in, &fv, &luma);
    command(s, CAF_MOVE_NONE_VALUE, 0);
    switch (s->state) {
    case CAF_STATE_MONITOR:
        if (!s->have_reference) {
            s->have_reference = true;
            s->reference_fv = fv;
            s->reference_luma = luma;
            break;
        }
        if (differs(fv, s->reference_fv, byte_or(s, CAF_MONITOR_FV_THR, 64))
            || differs(luma, s->reference_luma, byte_or(s, CAF_MONITOR_LUMA_THR, 64))) {
            if (++s->changed_frames >= byte_or(s, CAF_MONITOR_FRAMES, 2)) {
                s->state = CAF_STATE_WAIT;
                s->stable_frames = 0;
                s->changed_frames = 0;
            }
        } else {
            s->changed_frames = 0;
        }
        break;
    case CAF_STATE_WAIT:
        if (!differs(fv, s->last_fv, byte_or(s, CAF_WAIT_FV_THR, 32))
            && !differs(luma, s->last_luma, byte_or(s, CAF_WAIT_LUMA_THR, 32))) {
            if (++s->stable_frames >= byte_or(s, CAF_WAIT_FRAMES, 2)) {
                s->state = CAF_STATE_SEARCH;
                s->phase = PHASE_FROZEN;
                s->count = 0;
                s->best = 0;
                s->falling = 0;
                out->found = 0;
                command(s, CAF_FREEZE_EXP_VALUE, 0);
            }
        } else {
            s->stable_frames = 0;
        }
        break;
    default:
        switch (s->phase) {
        case PHASE_FROZEN:
            s->phase = PHASE_AT_START;
            command(s, CAF_MOVE_STEPS_VALUE, s->low - in->lens_position);
            break;
        case PHASE_AT_START:
        case PHASE_SWEEP:
            sample(s, in->lens_position, fv);
            s->phase = PHASE_SWEEP;
            if (s->falling >= 2 || in->lens_position >= s->high || s->count >= kHistory) {
                s->peak = fitted_peak(s);
                s->phase = PHASE_AT_PEAK;
                command(s, CAF_MOVE_STEPS_VALUE, s->peak - in->lens_position);
            } else {
                int32_t next = in->lens_position + s->step;
                if (next > s->high)
                    next = s->high;
                command(s, CAF_MOVE_STEPS_VALUE, next - in->lens_position);
            }
            break;
        default:
            s->state = CAF_STATE_MONITOR;
            s->have_reference = true;
            s->reference_fv = fv;
            s->reference_luma = luma;
            s->changed_frames = 0;
            out->found = 1;
            out->confidence = 255;
            command(s, CAF_RELEASE_EXP_VALUE, 0);
            break;
        }
        break;
    }
    s->last_fv = fv;
    s->last_luma = luma;
    memcpy(s->debug, &s->state, sizeof(s->state));
    memcpy(s->debug + 4, &fv, sizeof(fv));
    memcpy(s->debug + 8, &in->lens_position, sizeof(in->lens_position));
    return 0;
}
