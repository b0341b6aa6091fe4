// Voice-coil lens driver (lens type 0): a ramp of absolute positions with times taken from the
// coil's settling period, a three-step pattern for short moves and an optional anti-hysteresis
// tail towards smaller positions. Arithmetic is 32-bit: udiv is unsigned, div signed.
#include <cstdlib>

#include "hllc.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(hllc_voice, "HLLCVoiceAPI", "HLLC - Coil Lens - API", 7);

namespace {

constexpr uint32_t kStepListBit = 0x20000;

struct voice_coil_ramp {
    int32_t pos, remain, hyst, step, time, idx, total, ramp, target;
};

uint32_t udiv(uint32_t a, uint32_t b) { return b ? a / b : 0; }

void put(hllc_data* d, int32_t idx, int32_t position, int32_t time)
{
    if (idx >= 0 && idx < int32_t(HLLC_MAX_STEPS))
        d->steps[idx] = {position, static_cast<uint32_t>(time)};
}

void small_move(hllc_data* d, voice_coil_ramp* r)
{
    put(d, r->idx, r->target, d->vcm_diff_mv_time);
    put(d, r->idx + 1, d->current_position, d->vcm_diff_ps_time);
    put(d, r->idx + 2, r->target, d->vcm_diff_mv_time);
    r->idx += 2;
}

void anti_hyst(hllc_data* d, voice_coil_ramp* r)
{
    do {
        r->idx++;
        int32_t h = r->hyst;
        r->hyst = h - 1;
        if (h > 0) {
            put(d, r->idx, hllc_sub(r->pos, r->step), r->time);
            r->pos = hllc_sub(r->pos, r->step);
        } else {
            put(d, r->idx, hllc_add(r->pos, r->step), r->time);
            r->pos = hllc_add(r->pos, r->step);
        }
    } while (r->hyst == -int32_t(d->anti_hyst_step) && r->idx < int32_t(HLLC_MAX_STEPS) - 1);
}

void mov2pos_first(hllc_data* d, voice_coil_ramp* r)
{
    ZQT_LAYER(hllc_voice_level, 0, "%4d:%s: M_calc_voice_coil: Cur_dac_position %d\n", r->pos);
    do {
        r->idx++;
        if (r->remain < 0) {
            r->remain = hllc_add(r->remain, r->step);
            ZQT_LAYER(
                hllc_voice_level, 0, "%4d:%s: M_calc_voice_coil: Mov2pos_value %d\n", r->remain);
            put(d, r->idx, hllc_sub(r->pos, r->step), r->time);
            r->pos = hllc_sub(r->pos, r->step);
        } else {
            r->remain = hllc_sub(r->remain, r->step);
            put(d, r->idx, hllc_add(r->pos, r->step), r->time);
            r->pos = hllc_add(r->pos, r->step);
        }
    } while (r->step < hllc_abs(r->remain) && r->idx < int32_t(HLLC_MAX_STEPS) - 3);
    int32_t rest = hllc_abs(r->remain);
    if (int32_t(d->vcm_move_steps) == r->hyst) {
        anti_hyst(d, r);
        return;
    }
    r->idx++;
    int32_t position;
    if (r->remain < 0) {
        r->remain = hllc_add(r->remain, rest);
        position = hllc_sub(r->pos, rest);
    } else {
        r->remain = hllc_sub(r->remain, rest);
        position = hllc_add(r->pos, rest);
    }
    uint32_t total = static_cast<uint32_t>(hllc_abs(r->total));
    int32_t time = static_cast<int32_t>(udiv(static_cast<uint32_t>(rest)
                * static_cast<uint32_t>(d->vcm_hyst_period_us) * static_cast<uint32_t>(r->ramp)
            + static_cast<uint32_t>(hllc_abs(r->total) / 2),
        total));
    put(d, r->idx, position, time);
    r->pos = position;
}

void start_move_ramp(hllc_data* d, voice_coil_ramp* r)
{
    int32_t cur = d->current_position;
    ZQT_LAYER(hllc_voice_level, 0, "%4d:%s: M_calc_voice_coil: Mov2pos_value %d\n", r->remain);
    uint32_t a = static_cast<uint32_t>(hllc_abs(r->remain));
    uint32_t period = static_cast<uint32_t>(d->vcm_hyst_period_us);
    r->ramp = static_cast<int32_t>(
        udiv(a * static_cast<uint32_t>(d->vcm_min_us_per_lsb) + period - 1, period));
    ZQT_LAYER(hllc_voice_level, 0, "%4d:%s: M_calc_voice_coil: Move ramp %d\n", r->ramp);
    uint32_t span = static_cast<uint32_t>(r->ramp) * period;
    r->step = static_cast<int32_t>(
        udiv(a * static_cast<uint32_t>(d->vcm_aprox_step_delay) + span - 1, span));
    if (r->ramp <= 0 || r->step <= 0) {
        // Tuning without a settling period or step delay: one step to the target.
        put(d, r->idx, r->target, 0);
        r->pos = r->target;
        r->remain = 0;
        return;
    }
    int32_t n = hllc_div(static_cast<int32_t>(a), r->step);
    int32_t time = static_cast<int32_t>(udiv(period * static_cast<uint32_t>(n)
                * static_cast<uint32_t>(r->step) * static_cast<uint32_t>(r->ramp)
            + static_cast<uint32_t>(static_cast<int32_t>(a) / 2),
        a));
    time = static_cast<int32_t>(udiv(
        static_cast<uint32_t>(time) + (static_cast<uint32_t>(n) >> 1), static_cast<uint32_t>(n)));
    r->time = time < 0 ? 0 : time;
    if (static_cast<int32_t>(a) <= r->step)
        r->step = static_cast<int32_t>(a);
    if (r->remain < 0) {
        r->remain = hllc_add(r->remain, r->step);
        put(d, r->idx, hllc_sub(cur, r->step), r->time);
        r->pos = hllc_sub(cur, r->step);
    } else {
        r->remain = hllc_sub(r->remain, r->step);
        put(d, r->idx, hllc_add(cur, r->step), r->time);
        r->pos = hllc_add(cur, r->step);
        ZQT_LAYER(hllc_voice_level, 0, "%4d:%s: M_calc_voice_coil: Cuur+ldsteps %d\n", r->pos);
    }
    if (r->step < hllc_abs(r->total))
        mov2pos_first(d, r);
}

int32_t clamp(int64_t v, int32_t low, int32_t high)
{
    return static_cast<int32_t>(v > high ? high : v < low ? low : v);
}

} // namespace

int voice_coil_micro_steps_calc(hllc_data* d)
{
    if (d->target == d->current_position) {
        d->step_count = 0;
        return 0;
    }
    voice_coil_ramp r{};
    r.target = d->target;
    r.total = r.remain = hllc_sub(d->target, d->current_position);
    if (r.remain < 0
        && d->lens_min
            < hllc_sub(d->target, hllc_mul(int32_t(d->vcm_move_steps), int32_t(d->anti_hyst_step))))
        r.hyst = d->anti_hyst_step;
    if (hllc_abs(r.remain) < int32_t(d->vcm_diff_delta))
        small_move(d, &r);
    else
        start_move_ramp(d, &r);
    d->step_count = r.idx + 1 > int32_t(HLLC_MAX_STEPS) ? int32_t(HLLC_MAX_STEPS) : r.idx + 1;
    if (hllc_voice_level & kStepListBit)
        for (int32_t i = 0; i < d->step_count; i++)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: !!!Number %d-> Step %d: time %d!!!\n",
                int(getpid()), __func__, i, d->steps[i].value, int(d->steps[i].time));
    return 0;
}

int hllc_voice_coil_init(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    d->steps[0] = {0, 0};
    d->step_count = 1;
    if (hllc_micro_steps_do(ctx) != 0) {
        ZQT_ERR(hllc_voice_level, "%4d:%s: M_calc_voice_coil: Lens position failed\n");
        return 1;
    }
    return 0;
}

int hllc_voice_coil_cfg(hllc_ctx*) { return 0; }

int hllc_voice_coil_move(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    d->target = clamp(
        int64_t(d->current_position) + int32_t(hllc_msg_word(msg, 0)), d->lens_min, d->lens_max);
    return voice_coil_micro_steps_calc(d);
}

int hllc_voice_coil_move2pos(hllc_msg* msg, hllc_ctx* ctx)
{
    ctx->data->target = static_cast<int32_t>(hllc_msg_word(msg, 0));
    return voice_coil_micro_steps_calc(ctx->data);
}

int hllc_voice_coil_update_state(hllc_ctx*) { return 0; }

int hllc_voice_coil_measure(hllc_ctx*) { return 0; }
