// Piezo lens drivers of the lens-control thread: the open-loop piezo (type 1, relative step
// counts), the piezo with a position sensor driven in a closed loop (type 2) and the smart
// lens with its own position controller (type 3). Step values of the stepping lenses are
// relative step counts, at most 2^lens_reg_size - 1 per command; a step's time is
// us_per_step x |value|.
#include <cstdlib>

#include "hllc.h"
#include "osal_time.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(hllc_piezo, "HLLCPiezoAPI", "HLLC - Piezo Lens - API", 7);
ZQT_DBG_VARIABLE(hllc_piezo_pos, "HLLCPiezoPos", "HLLC - Piezo Lens - Position", 7);
ZQT_DBG_VARIABLE(hllc_smart, "HLLCPiezoSmart", "HLLC - Piezo Lens - Position", 7);

namespace {

constexpr uint32_t kStepListBit = 0x20000;
// Bounds of the loops whose end depends on the lens's answers.
constexpr int kMaxMeasurements = 100;
constexpr int kMaxParkPasses = 64;

int32_t chunk(const hllc_data* d)
{
    if (d->lens_reg_size <= 0)
        return 1;
    if (d->lens_reg_size >= 31)
        return 0x7FFFFFFF;
    return (1 << d->lens_reg_size) - 1;
}

// Steps to travel x position units towards the lower end.
int32_t down(const hllc_data* d, int32_t x)
{
    return hllc_div(hllc_mul(x, d->down_ratio_num), d->down_ratio_den);
}

void add_step(hllc_data* d, int32_t value)
{
    if (d->step_count >= int32_t(HLLC_MAX_STEPS))
        return;
    d->steps[d->step_count++]
        = {value, static_cast<uint32_t>(d->us_per_step) * static_cast<uint32_t>(hllc_abs(value))};
}

// Appends a chunked run of `distance` steps in direction `sign`; with `closing` the last step
// is written also when nothing remains.
void chunked_run(hllc_data* d, int32_t distance, int32_t sign, bool closing)
{
    if (distance < 0)
        return;
    int32_t c = chunk(d);
    int32_t i = 0;
    for (; i < distance / c; i++) {
        if (d->step_count >= int32_t(HLLC_MAX_STEPS))
            return; // the list is full: tuning asked for more than it holds
        add_step(d, sign * c);
    }
    int32_t rest = distance - i * c;
    if (rest > 0 || closing)
        add_step(d, sign * rest);
}

void list_steps(uint32_t level, const hllc_data* d, const char* caller)
{
    if (level & kStepListBit)
        for (int32_t i = 0; i < d->step_count; i++)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: !!!Number %d-> Step %d: time %d!!!\n",
                int(getpid()), caller, i, d->steps[i].value, int(d->steps[i].time));
}

int32_t planned_steps(const hllc_data* d)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < d->step_count; i++)
        sum = hllc_add(sum, d->steps[i].value);
    return sum;
}

// The gain (motor steps per position unit, times pwm_per_lsb_denom) from the steps of a pass
// and the displacement it gave; unchanged when the lens did not move.
void estimate_gain(hllc_data* d, int32_t pass_steps)
{
    int32_t displacement = hllc_abs(hllc_sub(d->previous_position, d->current_position));
    if (displacement == 0)
        return;
    int32_t gain = hllc_mul(d->pwm_per_lsb_denom, hllc_abs(pass_steps));
    gain = hllc_div(gain, displacement);
    if (pass_steps < 0)
        gain = hllc_div(hllc_mul(gain, d->down_ratio_num), d->down_ratio_den);
    d->gain = gain;
}

// The climb of the piezo planners towards the destination, after a descent when needed.
int piezo_move2pos(hllc_msg* msg, hllc_ctx* ctx, bool history)
{
    hllc_data* d = ctx->data;
    int32_t dest = static_cast<int32_t>(hllc_msg_word(msg, 0));
    int32_t mode = static_cast<int32_t>(hllc_msg_word(msg, 1));
    int32_t cur = d->current_position;
    ZQT_LAYER(hllc_piezo_level, 1, "%4d:%s: M_calc_piezo: current_pos = %d, dest_pos = %d\n\n", cur,
        dest);
    d->step_count = 0;
    if (mode == 2) {
        chunked_run(d, down(d, d->lens_max), -1, false);
        chunked_run(d, hllc_sub(dest, d->lens_min), 1, false);
    } else if (dest == cur) {
        d->step_count = 0;
    } else if (dest < cur) {
        chunked_run(d, down(d, cur), -1, false);
        if (!history) {
            chunked_run(d, dest, 1, false);
        } else {
            int32_t acc = 0;
            for (int32_t j = 0; j < d->history_index && j < int32_t(HLLC_MOVE_HISTORY); j++) {
                int32_t h = d->move_history[j];
                int32_t step = hllc_add(h, acc) > dest ? hllc_sub(dest, acc) : h;
                acc = hllc_add(acc, step);
                if (step > 0)
                    chunked_run(d, step, 1, false);
            }
            if (acc < dest)
                chunked_run(d, hllc_sub(dest, acc), 1, false);
        }
    } else {
        chunked_run(d, hllc_sub(dest, cur), 1, false);
    }
    list_steps(
        hllc_piezo_level, d, history ? "hllc_piezo_move2pos_hist" : "hllc_piezo_move2pos_dir");
    return 0;
}

void relative_move(hllc_msg* msg, hllc_data* d)
{
    int32_t s = static_cast<int32_t>(hllc_msg_word(msg, 0));
    d->step_count = 0;
    if (s > 0)
        chunked_run(d, s, 1, false);
    else if (s < 0)
        chunked_run(d, hllc_neg(s), -1, false);
}

// The position once the lens has settled: measurement_time after a pass, then a reading;
// the reading before it is kept as the previous position.
bool read_settled(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    (void)osal_usleep(static_cast<uint32_t>(d->measurement_time > 0 ? d->measurement_time : 0));
    d->previous_position = d->current_position;
    return ctx->get_state(d->hal, 0, &d->current_position) == 0;
}

} // namespace

// ---- Piezo (open loop) ----

int hllc_lens_piezo_park(hllc_ctx* ctx, int direction)
{
    hllc_data* d = ctx->data;
    d->move2pos = 0;
    d->step_count = 0;
    if (direction == 0)
        chunked_run(d, down(d, d->lens_max), -1, true);
    else
        chunked_run(d, d->lens_max, 1, true);
    list_steps(hllc_piezo_level, d, __func__);
    if (hllc_micro_steps_do(ctx) != 0) {
        ZQT_ERR(hllc_piezo_level, "%4d:%s: M_calc_piezo: Lens position failed\n");
        return 1;
    }
    return 0;
}

int hllc_piezo_init(hllc_ctx* ctx)
{
    if (hllc_lens_piezo_park(ctx, 0) != 0) {
        ZQT_ERR(hllc_piezo_level, "%4d:%s: M_calc_piezo: Can not park the lens\n");
        return -1;
    }
    return 0;
}

int hllc_piezo_cfg(hllc_ctx*) { return 0; }

int hllc_piezo_move(hllc_msg* msg, hllc_ctx* ctx)
{
    relative_move(msg, ctx->data);
    list_steps(hllc_piezo_level, ctx->data, __func__);
    return 0;
}

int hllc_piezo_move2pos(hllc_msg* msg, hllc_ctx* ctx)
{
    return msg->payload[12] == 0 ? hllc_piezo_move2pos_dir(msg, ctx)
                                 : hllc_piezo_move2pos_hist(msg, ctx);
}

int hllc_piezo_move2pos_dir(hllc_msg* msg, hllc_ctx* ctx)
{
    return piezo_move2pos(msg, ctx, false);
}

int hllc_piezo_move2pos_hist(hllc_msg* msg, hllc_ctx* ctx)
{
    return piezo_move2pos(msg, ctx, true);
}

int hllc_piezo_update_state(hllc_ctx*) { return 0; }

int hllc_piezo_measure(hllc_ctx*) { return 0; }

// ---- Piezo with position sensing (closed loop) ----

int hllc_piezo_pos_measure(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    // The sensor reads 0 until it has a position; a lens that never answers otherwise is
    // taken at its last reading after a bounded number of tries.
    for (int tries = 0; tries < kMaxMeasurements; tries++) {
        int result = ctx->get_state(d->hal, 0, &d->current_position);
        if (result != 0) {
            ZQT_ERR(
                hllc_piezo_pos_level, "%4d:%s: M_calc_piezo_pos: Measurement can not be done\n");
            return result;
        }
        (void)osal_usleep(static_cast<uint32_t>(d->measurement_time > 0 ? d->measurement_time : 0));
        if (d->current_position != 0)
            break;
    }
    return 0;
}

int hllc_lens_piezo_pos_park(hllc_ctx* ctx, int direction)
{
    hllc_data* d = ctx->data;
    int32_t s = direction == 0 ? 1 : -1;
    d->move2pos = 0;
    d->gain = 0;
    // Each pass is followed by a reading of the position (the previous one kept), so the
    // displacement of a pass and the gain it shows are known.
    auto run_and_read = [ctx]() {
        if (hllc_micro_steps_do(ctx) != 0) {
            ZQT_ERR(hllc_piezo_pos_level, "%4d:%s: M_calc_piezo_pos: Lens position failed\n");
            return false;
        }
        return read_settled(ctx);
    };
    d->step_count = 0;
    chunked_run(d, d->rough_step_size, s, true);
    if (!run_and_read())
        return 1;
    // Back until a pass moves the lens by no more than half a step; the gain comes from the
    // first pass that moved it.
    for (int pass = 0; pass < kMaxParkPasses; pass++) {
        d->step_count = 0;
        chunked_run(d, d->rough_step_size, hllc_neg(s), true);
        int32_t steps = planned_steps(d);
        if (!run_and_read())
            return 1;
        if (d->gain == 0)
            estimate_gain(d, steps);
        if (hllc_abs(hllc_sub(d->previous_position, d->current_position))
            <= hllc_div(d->gain, hllc_mul(2, d->pwm_per_lsb_denom)))
            break;
    }
    return 0;
}

int hllc_piezo_pos_init(hllc_ctx* ctx)
{
    if (hllc_piezo_pos_measure(ctx) != 0) {
        ZQT_ERR(hllc_piezo_pos_level,
            "%4d:%s: M_calc_piezo_pos: Position measurement in init function error\n");
        return -1;
    }
    if (hllc_lens_piezo_pos_park(ctx, 0) != 0) {
        ZQT_ERR(hllc_piezo_pos_level, "%4d:%s: M_calc_piezo_pos: Can not park the lens\n");
        return -1;
    }
    return 0;
}

int hllc_piezo_pos_cfg(hllc_ctx*) { return 0; }

int hllc_piezo_pos_move(hllc_msg* msg, hllc_ctx* ctx)
{
    relative_move(msg, ctx->data);
    list_steps(hllc_piezo_pos_level, ctx->data, __func__);
    return 0;
}

int hllc_piezo_pos_move2pos(hllc_msg*, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    if (d->pass_steps != 0)
        estimate_gain(d, d->pass_steps);
    int32_t cur = d->current_position;
    int32_t distance = hllc_abs(hllc_sub(d->target, cur));
    int32_t steps = hllc_div(hllc_mul(distance, d->gain), d->pwm_per_lsb_denom);
    if (d->iterations > d->move2pos_timeout_max) {
        steps = d->rough_step_size;
        if (distance < d->min_position_diff_thr)
            steps = d->fine_step_size;
    }
    d->step_count = 0;
    if (distance <= d->target_pos_thr) {
        d->steps[0] = {0, 0};
        return 0;
    }
    if (cur < d->target)
        chunked_run(d, steps, 1, true);
    else
        chunked_run(d, down(d, steps), -1, true);
    d->iterations++;
    list_steps(hllc_piezo_pos_level, d, __func__);
    return 0;
}

int hllc_piezo_pos_update_state(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    if (!d->move2pos)
        return 0;
    // Where the last pass took the lens, then the next pass of the closed loop.
    if (!read_settled(ctx))
        return 0;
    if (hllc_piezo_pos_move2pos(nullptr, ctx) != 0) {
        ZQT_ERR(hllc_piezo_pos_level, "%4d:%s: M_calc_piezo_pos: Error updating steps list.\n");
        return 0;
    }
    return d->step_count != 0 ? 1 : 0;
}

// ---- Smart lens ----

int hllc_smart_measure(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    int result = ctx->get_state(d->hal, 0, &d->current_position);
    if (result != 0)
        ZQT_ERR(hllc_smart_level, "%4d:%s: M_calc_smart: Measurement can not be done\n");
    return result;
}

int hllc_lens_smart_park(hllc_ctx* ctx, int direction)
{
    hllc_data* d = ctx->data;
    int32_t end = direction == 0 ? d->lens_min : d->lens_max;
    d->steps[0] = {end, 0};
    d->step_count = 1;
    d->current_position = end;
    if (hllc_micro_steps_do(ctx) != 0) {
        ZQT_ERR(hllc_smart_level, "%4d:%s: M_calc_smart: Lens position failed\n");
        return 1;
    }
    return 0;
}

int hllc_smart_init(hllc_ctx* ctx)
{
    if (hllc_lens_smart_park(ctx, 0) != 0) {
        ZQT_ERR(hllc_smart_level, "%4d:%s: M_calc_smart: Can not park the lens\n");
        return -1;
    }
    if (hllc_smart_measure(ctx) != 0) {
        ZQT_ERR(hllc_smart_level,
            "%4d:%s: M_calc_smart: Position measurement in init function error\n");
        return -1;
    }
    return 0;
}

int hllc_smart_cfg(hllc_ctx*) { return 0; }

int hllc_smart_move(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    d->steps[0] = {hllc_add(d->current_position, static_cast<int32_t>(hllc_msg_word(msg, 0))),
        static_cast<uint32_t>(d->us_per_step)};
    d->step_count = 1;
    list_steps(hllc_smart_level, d, __func__);
    return 0;
}

int hllc_smart_move2pos(hllc_msg*, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    d->steps[0] = {d->target, static_cast<uint32_t>(d->us_per_step)};
    d->step_count = 1;
    d->current_position = d->target;
    d->iterations++;
    list_steps(hllc_smart_level, d, __func__);
    return 0;
}

int hllc_smart_update_state(hllc_ctx*) { return 0; }
