// Lens driver dispatch of the lens-control thread: the configure command's copy into the lens
// record, the step-table override, the dispatch by lens type, and the step executor that
// plays a planned step list on the lens with microsecond timing.
#include <cstdlib>
#include <cstring>

#include "hllc.h"
#include "osal_time.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

// Works in two stages that share the hllc_data record: move and move2pos only fill its step list,
// and hllc_micro_steps_do then plays that list and asks hllc_lens_update_state whether another
// pass has been planned. The configure command has to come first, because it stores the lens type
// that every dispatch switches on. A configured step table, when on, takes the place of what the
// type's planner would produce. Results are 0 for success and nonzero for failure, except in
// hllc_lens_update_state, where nonzero asks for one more pass.
ZQT_DBG_VARIABLE(hllc_api, "HLLCapi", "HLLC - API", 7);
ZQT_DBG_EXTERN(hllc_fw);

namespace {

// A bound on the passes of one run: a closed loop that never settles still ends.
constexpr int kMaxPasses = 100;

void invalid_type() { ZQT_ERR(hllc_api_level, "%4d:%s: HLLC Lens API: Invalid lens type\n"); }

// Payload words are little-endian and may be negative; the cast keeps the bit pattern, so
// 0xFFFFFFFF reads as -1.
int32_t s32(const uint8_t* p, uint32_t offset)
{
    return static_cast<int32_t>(zjx::load_le32(p + offset));
}

uint16_t u16(const uint8_t* p, uint32_t offset) { return zjx::load_le16(p + offset); }

// Both conditions are needed: a switch of 1 with an empty table leaves the lens type's planner in
// charge.
bool step_table_on(const hllc_data* d)
{
    return d->step_table_switch == 1 && d->step_table_length != 0;
}

// The override: the configured table in place of any plan.
void use_step_table(hllc_data* d)
{
    // Relies on hllc_lens_cfg having allocated both arrays, which it does under the same condition
    // as step_table_on. The times are taken as configured, not derived from us_per_step.
    d->step_count = d->step_table_length;
    for (uint32_t i = 0; i < d->step_table_length; i++)
        d->steps[i] = {d->step_table_positions[i], d->step_table_times[i]};
}

// Expects a local named d at the place of use. The cast to int lets one format serve fields of
// different widths.
#define CFG_PRINT(field)                                                                           \
    ZQT_LAYER(hllc_api_level, 0, "%4d:%s: HLLC Lens API: hllc_ctx->hllc_data->" #field " = %d\n",  \
        int(d->field))

} // namespace

int hllc_lens_cfg(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    const uint8_t* p = msg->payload;
    d->lens_min = s32(p, HLLC_CFG_LENS_MIN);
    d->lens_max = s32(p, HLLC_CFG_LENS_MAX);
    d->us_per_step = s32(p, HLLC_CFG_US_PER_STEP);
    d->down_ratio_den = s32(p, HLLC_CFG_DOWN_RATIO_DEN);
    d->down_ratio_num = s32(p, HLLC_CFG_DOWN_RATIO_NUM);
    d->lens_type = p[HLLC_CFG_LENS_TYPE];
    d->measurement_time = s32(p, HLLC_CFG_MEASUREMENT_TIME);
    d->pwm_per_lsb_denom = s32(p, HLLC_CFG_PWM_PER_LSB_DENOM);
    d->target_pos_thr = s32(p, HLLC_CFG_TARGET_POS_THR);
    d->move2pos_timeout_max = s32(p, HLLC_CFG_MOVE2POS_TIMEOUT_MAX);
    d->min_position_diff_thr = s32(p, HLLC_CFG_MIN_POSITION_DIFF_THR);
    d->rough_step_size = s32(p, HLLC_CFG_ROUGH_STEP_SIZE);
    d->fine_step_size = s32(p, HLLC_CFG_FINE_STEP_SIZE);
    d->lens_reg_size = s32(p, HLLC_CFG_LENS_REG_SIZE);
    d->anti_hyst_step = u16(p, HLLC_CFG_ANTI_HYST_STEP);
    d->vcm_move_steps = u16(p, HLLC_CFG_VCM_MOVE_STEPS);
    d->vcm_diff_delta = u16(p, HLLC_CFG_VCM_DIFF_DELTA);
    d->vcm_hyst_period_us = s32(p, HLLC_CFG_VCM_HYST_PERIOD_US);
    d->vcm_min_us_per_lsb = s32(p, HLLC_CFG_VCM_MIN_US_PER_LSB);
    d->vcm_aprox_step_delay = s32(p, HLLC_CFG_VCM_APROX_STEP_DELAY);
    d->vcm_diff_mv_time = s32(p, HLLC_CFG_VCM_DIFF_MV_TIME);
    d->vcm_diff_ps_time = s32(p, HLLC_CFG_VCM_DIFF_PS_TIME);
    CFG_PRINT(lens_type);
    CFG_PRINT(lens_min);
    CFG_PRINT(lens_max);
    CFG_PRINT(measurement_time);
    CFG_PRINT(pwm_per_lsb_denom);
    CFG_PRINT(target_pos_thr);
    CFG_PRINT(move2pos_timeout_max);
    CFG_PRINT(min_position_diff_thr);
    CFG_PRINT(rough_step_size);
    CFG_PRINT(fine_step_size);
    CFG_PRINT(lens_reg_size);
    CFG_PRINT(anti_hyst_step);
    CFG_PRINT(vcm_move_steps);
    CFG_PRINT(vcm_diff_delta);
    CFG_PRINT(vcm_hyst_period_us);
    CFG_PRINT(vcm_min_us_per_lsb);
    CFG_PRINT(vcm_aprox_step_delay);
    CFG_PRINT(vcm_diff_mv_time);
    CFG_PRINT(vcm_diff_ps_time);

    // The scalar fields above are already replaced at this point, so a refusal further down does
    // not restore the earlier values.
    d->step_table_switch = p[HLLC_CFG_STEP_TABLE_SWITCH];
    d->step_table_length = u16(p, HLLC_CFG_STEP_TABLE_LENGTH);
    // The old table goes before the new length is checked, and the pointers are cleared so that an
    // early return cannot leave them dangling for the next configure command to free again.
    free(d->step_table_positions);
    free(d->step_table_times);
    d->step_table_positions = nullptr;
    d->step_table_times = nullptr;
    // The payload has room for 64 table entries and 32 tuning words; more is refused.
    uint32_t tuning_count = zjx::load_le32(p + HLLC_CFG_TUNING_COUNT);
    if (d->step_table_length > HLLC_STEP_TABLE_MAX || tuning_count > HLLC_TUNING_WORDS_MAX) {
        ZQT_ERR(hllc_api_level, "%4d:%s: HLLC Lens API: Step table or tuning too long\n");
        // The arrays are already gone, so the length must be zero too; otherwise step_table_on
        // could report a table that no longer exists. An excessive tuning count therefore drops
        // the step table as well.
        d->step_table_length = 0;
        return 1;
    }
    if (d->step_table_switch == 1 && d->step_table_length != 0) {
        d->step_table_positions
            = static_cast<int16_t*>(malloc(sizeof(int16_t) * d->step_table_length));
        d->step_table_times
            = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * d->step_table_length));
        // One allocation can fail while the other succeeds, so both are released; free accepts the
        // null one.
        if (!d->step_table_positions || !d->step_table_times) {
            ZQT_ERR(hllc_api_level,
                "%4d:%s: HLLC Lens API: Unable to allocate memory: File: %s Line: %d\n", __FILE__,
                __LINE__);
            free(d->step_table_positions);
            free(d->step_table_times);
            d->step_table_positions = nullptr;
            d->step_table_times = nullptr;
            d->step_table_length = 0;
            return 1;
        }
        // Entries are two bytes apart, so entry 3 lies 6 bytes into its array. Positions are
        // signed (0xFFF6 becomes -10), while times are unsigned and reach 65535.
        for (uint32_t i = 0; i < d->step_table_length; i++) {
            d->step_table_positions[i]
                = static_cast<int16_t>(u16(p, HLLC_CFG_STEP_TABLE_POSITIONS + 2 * i));
            d->step_table_times[i] = u16(p, HLLC_CFG_STEP_TABLE_TIMES + 2 * i);
        }
    }
    // The local buffer holds the largest count admitted above. A driver without the callback gets
    // no tuning and the configuration still goes on.
    if (tuning_count != 0 && ctx->set_tunning) {
        uint32_t words[HLLC_TUNING_WORDS_MAX];
        for (uint32_t i = 0; i < tuning_count; i++)
            words[i] = zjx::load_le32(p + HLLC_CFG_TUNING_WORDS + 4 * i);
        if (ctx->set_tunning(d->hal, 0, words, tuning_count) != 0) {
            ZQT_ERR(hllc_api_level, "%4d:%s: HLLC Lens API: Unable to tune lens driver!\n");
            return 1;
        }
    }
    // Dispatched last, so that the type's own configuration sees the complete record.
    switch (d->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_cfg(ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_cfg(ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_cfg(ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_cfg(ctx);
    default:
        invalid_type();
        return 1;
    }
}

// Can move the lens and block: the piezo and smart types park here, which runs hllc_micro_steps_do
// on a step list of their own, not on the configured table.
int hllc_lens_init(hllc_ctx* ctx)
{
    switch (ctx->data->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_init(ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_init(ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_init(ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_init(ctx);
    default:
        invalid_type();
        return 1;
    }
}

int hllc_lens_move(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    // Returns before the history is written, so a move replaced by the table is not recorded.
    if (step_table_on(d)) {
        use_step_table(d);
        return 0;
    }
    // The index names the next free slot. After the last slot is filled it equals
    // HLLC_MOVE_HISTORY and restarts at 0 on the next move; the piezo history planner then replays
    // only the entries below the index.
    if (d->history_index > int32_t(HLLC_MOVE_HISTORY - 1) || d->history_index < 0)
        d->history_index = 0;
    d->move_history[d->history_index++] = static_cast<int32_t>(hllc_msg_word(msg, 0));
    switch (d->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_move(msg, ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_move(msg, ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_move(msg, ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_move(msg, ctx);
    default:
        invalid_type();
        return 1;
    }
}

// Plans without moving the lens. The position-sensing piezo and smart planners take the
// destination from the record's target field and ignore the message, so target must be set
// beforehand.
int hllc_lens_move2pos(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    if (step_table_on(d)) {
        use_step_table(d);
        return 0;
    }
    switch (d->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_move2pos(msg, ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_move2pos(msg, ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_move2pos(msg, ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_move2pos(msg, ctx);
    default:
        invalid_type();
        return 1;
    }
}

int hllc_lens_update_state(hllc_ctx* ctx)
{
    // The table is played exactly once; a closed-loop planner called here would overwrite it with
    // steps of its own.
    if (step_table_on(ctx->data))
        return 0;
    switch (ctx->data->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_update_state(ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_update_state(ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_update_state(ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_update_state(ctx);
    default:
        invalid_type();
        // Zero here, unlike the other dispatchers, because nonzero would make the executor run
        // another pass.
        return 0;
    }
}

// For the open-loop piezo this succeeds without a reading and leaves current_position as it was.
int hllc_lens_measure(hllc_ctx* ctx)
{
    switch (ctx->data->lens_type) {
    case HLLC_LENS_VOICE_COIL:
        return hllc_voice_coil_measure(ctx);
    case HLLC_LENS_PIEZO:
        return hllc_piezo_measure(ctx);
    case HLLC_LENS_PIEZO_POS:
        return hllc_piezo_pos_measure(ctx);
    case HLLC_LENS_SMART:
        return hllc_smart_measure(ctx);
    default:
        invalid_type();
        return 1;
    }
}

int hllc_micro_steps_do(hllc_ctx* ctx)
{
    if (!ctx || !ctx->data) {
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Null pointer !!!\n");
        return -1;
    }
    hllc_data* d = ctx->data;
    (void)osal_time_us(&d->start_time);
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Lens start time: %d\n", int(d->start_time));
    int result = 0;
    int passes = 0;
    // The first pass plays the list the caller planned; later ones play what
    // hllc_lens_update_state has just put in its place. The pass count is tested first, so after
    // pass 100 the state is not updated again.
    do {
        // Must restart for each pass: the closed-loop planner divides this sum by the measured
        // displacement to get the gain.
        d->pass_steps = 0;
        result = ctx->script ? hllc_lens_script_do(ctx) : hllc_lens_move_do(ctx);
    } while (++passes < kMaxPasses && hllc_lens_update_state(ctx) != 0);
    // Cleared so that a later closed-loop plan does not estimate its gain from a pass that is
    // already accounted for.
    d->pass_steps = 0;
    if (result == 0) {
        (void)osal_time_us(&d->end_time);
        ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Lens end time: %d\n", int(d->end_time));
    }
    return result;
}

int hllc_lens_move_do(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    uint32_t pass_start;
    (void)osal_time_us(&pass_start);
    // Time the previous step took beyond its planned wait, deducted from the next wait. With 1000
    // us steps, a 150 us move call and a sleep 10 us late, the step takes 1160 us, the overrun is
    // 160 and the next wait is 840.
    int32_t overrun = 0;
    int result = 0;
    // A negative count plays nothing, and the second bound keeps the index inside the step array.
    for (int32_t i = 0; i < d->step_count && i < int32_t(HLLC_MAX_STEPS); i++) {
        hllc_step& step = d->steps[i];
        ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Lens pos = %d, time = %d\n\n", step.value,
            int(step.time));
        uint32_t t0;
        (void)osal_time_us(&t0);
        // The driver receives a pointer to a copy, so it cannot change the planned list.
        int32_t value = step.value;
        if (ctx->move(d->hal, 0, &value) == 0) {
            result = 0;
        } else {
            ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Lens position failed\n");
            result = -1;
        }
        d->pass_steps = hllc_add(d->pass_steps, step.value);
        int32_t wait = hllc_sub(static_cast<int32_t>(step.time), overrun);
        // Clamped to zero because the overrun below is measured against the wait really requested.
        // A step of 100 us after an overrun of 160 does not sleep, and the missing 60 us are not
        // carried further.
        if (wait < 1) {
            wait = 0;
        } else if (osal_usleep_raw(static_cast<uint32_t>(wait)) != 0) {
            ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Nano sleep failed)\n");
            result = -1;
        }
        uint32_t t1;
        (void)osal_time_us(&t1);
        // The unsigned difference stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10
        // is 32 us.
        overrun = hllc_sub(static_cast<int32_t>(t1 - t0), wait);
    }
    if (hllc_fw_level & ZQT_DBG_FUNC) {
        uint32_t now;
        (void)osal_time_us(&now);
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: HLLC: Exit %s\n", int(getpid()),
            int(now - pass_start), __func__, result == 0 ? "ok" : "fail");
    }
    return result;
}

// Hands the whole list to the driver in one call, step times included, so no sleeping is done
// here.
int hllc_lens_script_do(hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    int32_t n = d->step_count < 0 ? 0 : d->step_count;
    // One count word followed by value and time pairs: two steps give five words, 2, v0, t0, v1,
    // t1. An empty list still yields the count word.
    auto* script = static_cast<int32_t*>(malloc(sizeof(int32_t) * size_t(2 * n + 1)));
    if (!script)
        return -1;
    script[0] = n;
    for (int32_t i = 0; i < n; i++) {
        script[1 + 2 * i] = d->steps[i].value;
        script[2 + 2 * i] = static_cast<int32_t>(d->steps[i].time);
        d->pass_steps = hllc_add(d->pass_steps, d->steps[i].value);
    }
    int result = ctx->script(d->hal, 0, script);
    // The script buffer exists only for the duration of the driver call.
    free(script);
    return result;
}
