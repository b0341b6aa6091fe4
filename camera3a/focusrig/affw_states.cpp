// The per-frame state machine: the first lens move of a run, the wait for each move's
// acknowledgement, the frames thrown away because their exposure overlapped a lens movement,
// one algorithm step per valid frame, and the final report in the maker-note section. Also
// the three test modes of the tuning (filter test, focus bracketing, lens test).
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "affw_ctx.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfocst, "fwfocst", "AF/CAF Algorithm - Framework State Handlers", 3);
ZQT_DBG_VARIABLE(fwfocmisc, "fwfocmisc", "AF/CAF Algorithm - Framework Misc", 3);

#define ST_LOG(mask, format, ...)                                                                  \
    ZQT_LOG(fwfocst_level, mask, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
#define MISC_LOG(mask, format, ...)                                                                \
    ZQT_LOG(fwfocmisc_level, mask, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

const char* state_name(uint32_t s)
{
    static const char* const names[] = {"AFFW_STATE_INITIALIZED", "AFFW_STATE_WAIT_LENS",
        "AFFW_STATE_WAIT_H3A", "AFFW_STATE_FINISHED", "AFFW_STATE_FAIL"};
    return s < 5 ? names[s] : "AFFW_STATE_FAIL";
}

const char* mode_name(uint32_t m)
{
    static const char* const names[] = {"AF_MODE_AUTO", "AF_MODE_MANUAL", "AF_MODE_MACRO",
        "AF_MODE_CONTINUOUS", "AF_MODE_PORTRAIT", "AF_MODE_INFINITY", "AF_MODE_HYPERFOCAL",
        "AF_MODE_EXTENDED", "AF_MODE_CONTINUOUS_NORMAL", "AF_MODE_CONTINUOUS_EXTENDED"};
    return m < 10 ? names[m] : "UNKNOWN";
}

uint32_t next_wait_state(const affw_ctx* c)
{
    return (c->flags & AFFW_FLAG_LENS_PENDING) ? AFFW_STATE_WAIT_LENS : AFFW_STATE_WAIT_H3A;
}

uint32_t paxel_word(const fw_focus_process_in* in, uint32_t i, int word)
{
    return zjx::load_le32(
        static_cast<const uint8_t*>(in->paxels) + i * H3A_AF_PAXEL_SIZE + 4 * word);
}

// "Active" time of the lens test and of the time-stamp rule.
uint32_t active_us(const affw_ctx* c)
{
    const uint32_t d = uint32_t(c->geometry[13]) >> 14;
    return d ? uint32_t(c->geometry[7]) * uint32_t(c->geometry[2]) * 61 / d : 0;
}

void print_focus_values(const fw_focus_process_in* in, int word, const char* title)
{
    const uint32_t per_row = in->paxel_grid[0], rows = in->paxel_grid[1];
    printf("%s:\n", title);
    for (uint32_t i = 0; i < in->paxel_count; ++i) {
        printf("%8u, ", paxel_word(in, i, word));
        if (per_row && (i + 1) % per_row == 0)
            printf("\n");
    }
    const uint32_t zw = per_row / 3, zh = rows / 3;
    if (!zw || !zh)
        return;
    printf("%s normalized:\n", title);
    for (uint32_t z = 0; z < 9; ++z) {
        uint64_t sum = 0;
        const uint32_t first = (z % 3) * zw + (z / 3) * zh * per_row;
        for (uint32_t r = 0; r < zh; ++r)
            for (uint32_t x = 0; x < zw; ++x) {
                uint32_t i = first + r * per_row + x;
                if (i < in->paxel_count)
                    sum += paxel_word(in, i, word);
            }
        printf("%8u, ", unsigned(sum / (zw * zh)));
        if (z % 3 == 2)
            printf("\n");
    }
}

int check_lens(affw_ctx* c, fw_focus_process_out* out, int* result)
{
    hllc_frame msg{};
    if (affw_hllc_poll(c, &msg) != 0) {
        MISC_LOG(0x40,
            "%4d:%s: AFFW Miscelaneous: Acknowledge from lens not received... "
            "Skipping frame...\n");
        affw_put_trace_sample(c, HLLC_SKIP);
        affw_count(c, AFANC_SKIPPED_FRAMES);
        affw_output_fill(c, out);
        *result = 0;
        return 1;
    }
    if (msg.header.id == c->expected_reply) {
        MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: Number of skipped frames = %d\n",
            int(affw_counter(c, AFANC_SKIPPED_FRAMES)));
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        c->expected_reply = 0;
        if (msg.header.status == 0) {
            affw_parse_hllc_message(c, &msg);
            affw_put_trace_sample(c, HLLC_END);
            *result = 0;
            return 0;
        }
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: Error in lens movement\n");
    } else {
        ZQT_ERR(fwfocmisc_level,
            "%4d:%s: AFFW Miscelaneous: Wrong message expected %ld received (%ld)\n",
            long(c->expected_reply & ~HLLC_REPLY), long(msg.header.id & ~HLLC_REPLY));
        c->expected_reply = 0; // the pending flag stays: the next request drains one more
        affw_count(c, AFANC_SKIPPED_FRAMES);
    }
    c->affw_state = AFFW_STATE_FAIL;
    affw_set_af_state(c, AF_STATE_FAIL);
    affw_output_fill(c, out);
    *result = 1;
    return 1;
}

bool mde_valid_frame(affw_ctx* c)
{
    if (c->lens_end_time == c->prev_lens_end || c->lens_start_time == c->prev_lens_start) {
        c->leof_us = c->lens_st_us = c->lens_end_us = 0;
        c->prev_leof_time = c->prev_leof_us = c->prev_lens_end = c->prev_lens_start = 0;
        MISC_LOG(0x10, "%4d:%s: AFFW Miscelaneous:   !UNVALID DATA!  \n");
    }
    const uint32_t ha = uint32_t(c->geometry[7]);
    const uint32_t rows = c->h3a_rows_cnt;
    const uint32_t window_end = ha ? (rows + (ha - rows) / 2) * c->active_time / ha : 0;
    c->leof_time = c->h3a_time + c->frame_time - window_end;
    auto advance = [](uint32_t now, uint32_t& previous, uint32_t& sum) {
        uint32_t step = now - previous;
        if (now < previous)
            step += 1000000;
        previous = now;
        sum += step;
    };
    advance(c->leof_time, c->prev_leof_time, c->leof_us);
    advance(c->lens_end_time, c->prev_lens_end, c->lens_end_us);
    advance(c->lens_start_time, c->prev_lens_start, c->lens_st_us);
    if (c->leof_us < c->lens_st_us)
        c->leof_us += 1000000;
    if (c->lens_end_us < c->lens_st_us)
        c->lens_end_us += 1000000;
    MISC_LOG(0x80,
        "%4d:%s: AFFW Miscelaneous: leof_time->%d   lens_end_time->%d   lens_st_time->%d\n",
        int(c->leof_time), int(c->lens_end_time), int(c->lens_start_time));
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: leof_us->%d   lens_end_us->%d   lens_st_us->%d\n",
        int(c->leof_us), int(c->lens_end_us), int(c->lens_st_us));
    return c->lens_end_us <= c->leof_us;
}

void fill_move_prms(affw_ctx* c, lens_move_timing* t)
{
    t->lens_start2eof_us = int32_t(c->leof_us - c->lens_st_us);
    t->lens_end2eof_us = int32_t(c->leof_us - c->lens_end_us);
    t->prev2curr_eof_us = int32_t(c->leof_us - c->prev_leof_us);
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: lens_end2eof_us   ->%d\n", t->lens_end2eof_us);
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: lens_start2eof_us ->%d\n", t->lens_start2eof_us);
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: prev2curr_eof_us  ->%d\n", t->prev2curr_eof_us);
    const int32_t ha = c->geometry[7], top = c->geometry[5];
    const int32_t rows = int32_t(c->h3a_rows_cnt);
    const int32_t s = ha - ((ha - rows) / 2 + top);
    const int32_t k = c->rows_cnt_per100ms ? int32_t(25600000 / c->rows_cnt_per100ms) : 0;
    const int32_t base = int32_t(c->frame_time - c->active_time);
    t->startwoi2eof = int32_t((int64_t(k) * (s > 0 ? s : 0)) >> 8) + base;
    t->endwoi2eof = int32_t((int64_t(k) * (s - rows > 0 ? s - rows : 0)) >> 8) + base;
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: startwoi2eof 2 ->%d\n", t->startwoi2eof);
    MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: endwoi2eof   2 ->%d\n", t->endwoi2eof);
    c->prev_leof_us = c->leof_us;
}

// The frame-validity rule without the check: the last move ended early enough before this
// frame's statistics window.
bool timestamp_valid(affw_ctx* c, const fw_focus_process_in* in)
{
    const uint32_t active = active_us(c);
    const uint32_t temp2 = c->exposure_time + active * in->h3a_window[3] / 256;
    const uint32_t d = c->h3a_time - c->lens_end_time;
    const uint32_t e = 2 * c->exposure_time;
    uint32_t temp1;
    if (d == 0) {
        temp1 = 0;
    } else if (d <= e) {
        temp1 = d; // the frame came after the lens end
    } else if (uint32_t(c->lens_end_time - c->h3a_time) <= e) {
        return false; // the frame came before the lens end
    } else {
        temp1 = c->lens_end_time - c->h3a_time - 1;
    }
    MISC_LOG(0x10,
        "%4d:%s: AFFW Miscelaneous: \nH3A_ts: %u\nFr_num: %u\nLens_time %u\nActive_time "
        "%u\nExp_time "
        "%u\ntemp1_time %d\ntemp2_time %d\n",
        c->h3a_time, c->frame, c->lens_end_time, active, c->exposure_time, int(temp1), int(temp2));
    return temp1 >= temp2;
}

int paxels_fill(affw_ctx* c, const fw_focus_process_in* in)
{
    int r;
    if (affw_is_continuous(c->focus_mode)) {
        r = affw_caf_paxels_fill(c, in);
    } else if (affw_is_single(c->focus_mode)) {
        r = affw_af_paxels_fill(c, in);
        if (r == 0 && c->dtp.affw.filt_select_enable && c->filter_file)
            fprintf(
                c->filter_file, "%d\t%d\n", int(c->lens_position), int(c->af_paxels[4].fv_sum_1));
    } else {
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: Unexpected focus mode!\n");
        return 1;
    }
    if (r != 0)
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: %d H3A windows more than expected!\n",
            int(in->paxel_count));
    return r;
}

int algo_lib_exec(affw_ctx* c, const fw_focus_process_in* in)
{
    if (c->dtp.affw.filt_select_enable) {
        if (c->lens_position < c->dtp.af.max_position) {
            c->af_out.command = AF_MOVE_STEPS;
            c->af_out.target = c->dtp.affw.filt_test_step;
            c->af_out.finished = 0;
        } else {
            c->af_out.command = AF_MOVE_TO_POS;
            c->af_out.target = c->dtp.af.min_position;
            c->af_out.finished = 1;
        }
        return 0;
    }
    if (affw_is_continuous(c->focus_mode)) {
        if (affw_caf_algo_exec(c, in) != 0) {
            ZQT_ERR(fwfocmisc_level,
                "%4d:%s: AFFW Miscelaneous: Unsuccessful process in CAF algorithm\n");
            return 1;
        }
        return 0;
    }
    if (affw_is_single(c->focus_mode)) {
        if (affw_af_algo_lib_exec(c, in) != 0) {
            ZQT_ERR(fwfocmisc_level,
                "%4d:%s: AFFW Miscelaneous: Unsuccessful process in AF algorithm\n");
            return 1;
        }
        return 0;
    }
    ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: Unexpected focus mode!\n");
    return 1;
}

void skip_for_timestamp(affw_ctx* c, fw_focus_process_out* out)
{
    affw_put_trace_sample(c, HLLC_SKIP_TS);
    MISC_LOG(0x40, "%4d:%s: AFFW Miscelaneous: Skipping frame due to timestamp...\n");
    MISC_LOG(0x40, "%4d:%s: AFFW Miscelaneous: Last Lens Move time: %u\n", c->lens_end_time);
    affw_count(c, AFANC_SKIPPED_FRAMES);
    c->affw_state = AFFW_STATE_WAIT_H3A;
    affw_output_fill(c, out);
}

int algo_exec(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out, int* result)
{
    if (c->flags & AFFW_FLAG_MDE) {
        if (!mde_valid_frame(c)) {
            skip_for_timestamp(c, out);
            MISC_LOG(0x80, "%4d:%s: AFFW Miscelaneous: number_skipped_frms leof < lens ->%d\n",
                int(affw_counter(c, AFANC_SKIPPED_FRAMES)));
            *result = 0;
            return 1;
        }
        fill_move_prms(c, &c->move_timing);
    } else if (!timestamp_valid(c, in)) {
        skip_for_timestamp(c, out);
        *result = 0;
        return 1;
    }
    bool failed = paxels_fill(c, in) != 0;
    if (failed)
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: H3A fill error!\n");
    if (!failed && algo_lib_exec(c, in) != 0) {
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: Unsuccessful process in algorithm\n");
        failed = true;
    }
    if (failed) {
        affw_count(c, AFANC_SKIPPED_FRAMES);
        c->affw_state = AFFW_STATE_FAIL;
        affw_set_af_state(c, AF_STATE_FAIL);
        affw_output_fill(c, out);
        *result = 1;
        return 1;
    }
    affw_put_trace_sample(c, AF_CALC_END);
    affw_put_hllc_sample(c, in);
    affw_count(c, AFANC_ITERATIONS);
    *result = 0;
    return 0;
}

void print_results(affw_ctx* c)
{
    MISC_LOG(ZQT_DBG_FUNC,
        "%4d:%s: AFFW Miscelaneous: Enter (filt_select_enable=%d, forced_end=%d)\n",
        int(c->dtp.affw.filt_select_enable), (c->flags & AFFW_FLAG_FORCED_END) ? 1 : 0);
    if (c->dtp.affw.filt_select_enable || (c->flags & AFFW_FLAG_FORCED_END))
        return;
    uint8_t* a = c->ancillary;
    zjx::store_le32(a + AFANC_FINAL_POSITION, uint32_t(c->af_out.target));
    zjx::store_le32(a + AFANC_ZONE, c->zone);
    zjx::store_le16(a + AFANC_DISTANCE, affw_compute(c));
    zjx::store_le32(a + AFANC_EXPOSURE, c->exposure_time);
    zjx::store_le16(a + AFANC_GAIN, c->analog_gain);
    for (int r = 0; r < AFFW_LENS_SAMPLES; ++r) {
        uint8_t row[56] = {};
        zjx::store_le32(row, uint32_t(c->position_history[r]));
        for (int k = 0; k < 10; ++k)
            zjx::store_le32(row + 4 + 4 * k, uint32_t(c->fv_history[r + 25 * k]));
        if (r < 5) {
            zjx::store_le32(row + 48, c->search_result[r % 4]);
            zjx::store_le32(row + 52, (c->flags & AFFW_FLAG_FORCED_END) ? 1 : 0);
        }
        const size_t at = AFANC_FOCUS_DATA + size_t(r) * 56;
        memcpy(a + at, row, at + 56 <= AF_ANCILLARY_SIZE ? 56 : AF_ANCILLARY_SIZE - at);
    }
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Distance to target[1000/cm]: %d\n",
        int(zjx::load_le16(a + AFANC_DISTANCE)));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Lens final position: %d\n", int(c->af_out.target));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: ZONE: %d\n", int(c->zone));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Focus mode: %s\n", mode_name(c->focus_mode));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Analog gain: %d\n", int(c->analog_gain));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Exposure time: %d\n", int(c->exposure_time));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Total frames: %d\n",
        int(affw_counter(c, AFANC_TOTAL_FRAMES)));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: Skipped frames: %d\n",
        int(affw_counter(c, AFANC_SKIPPED_FRAMES)));
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: AF iterations: %d\n",
        int(affw_counter(c, AFANC_ITERATIONS)));
    const uint32_t frame_us = c->exposure_time < 33000 ? 33000 : c->exposure_time;
    MISC_LOG(0x20, "%4d:%s: AFFW Miscelaneous: AF time: %dus\n",
        int(affw_counter(c, AFANC_TOTAL_FRAMES) * frame_us));
    if (c->dtp.affw.bracketing_enable == 1) {
        c->bracketing_base = c->af_out.target;
        printf("Lens focus position: %d\n", int(c->af_out.target));
    }
    MISC_LOG(0x20, "%4d:%s: \tFocus Data\n");
    MISC_LOG(0x20, "%4d:%s: {position, focus value}\n");
    for (int r = 0; r < AFFW_LENS_SAMPLES; ++r)
        MISC_LOG(0x20, "%4d:%s: {%8d, %8d, %8d, %8d, %8d, %8d, %8d, %8d, %8d, %8d}\n",
            int(c->position_history[r]), int(c->fv_history[r]), int(c->fv_history[r + 25]),
            int(c->fv_history[r + 50]), int(c->fv_history[r + 75]), int(c->fv_history[r + 100]),
            int(c->fv_history[r + 125]), int(c->fv_history[r + 150]), int(c->fv_history[r + 175]),
            int(c->fv_history[r + 200]));
    affw_print_trace_log(c);
}

int state_initialized(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out)
{
    if (c->tuning_error) {
        c->affw_state = AFFW_STATE_FAIL;
        affw_set_af_state(c, AF_STATE_FAIL);
        return 0;
    }
    affw_maker_note_reset(c);
    const dtp_affw& f = c->dtp.affw;
    if (f.filt_select_enable == 1) {
        printf("%d filters to be tested!\n", int(f.filt_test_count));
        printf("Step size: %d!\n", int(f.filt_test_step));
        if (c->filter_counter < f.filt_test_count && f.filt_test_coefs) {
            c->filter_file = fopen("fv_output.txt", "a");
            const int16_t* coef = f.filt_test_coefs[c->filter_counter];
            for (FILE* to : {c->filter_file, stdout}) {
                if (!to)
                    continue;
                fprintf(to,
                    "================================= Filter %d "
                    "====================================\n",
                    int(c->filter_counter));
                for (int i = 0; i < 11; ++i)
                    fprintf(to, "%4d ", int(coef[i]));
                fprintf(to,
                    "\n================================= Filter %d "
                    "====================================\n",
                    int(c->filter_counter));
            }
            if (c->filter_file)
                fprintf(c->filter_file,
                    "Pos\tTouch AF\tNon-touch AF\t%d%% of the image\tAnalog gain: %d\n",
                    int(in->h3a_window[1]) * 100 / 255, int(in->analog_gain));
            affw_count(c, AFANC_SKIPPED_FRAMES);
            affw_lens_move(c);
            c->affw_state = next_wait_state(c);
        } else {
            affw_set_af_state(c, AF_STATE_SUCCESS);
            c->affw_state = AFFW_STATE_FINISHED;
        }
    } else if (f.bracketing_enable == 1) {
        if (c->bracketing_counter == 0) {
            printf("Focusing!\n");
            affw_count(c, AFANC_SKIPPED_FRAMES);
            affw_lens_move(c);
            c->affw_state = next_wait_state(c);
        } else {
            c->affw_state = AFFW_STATE_FINISHED;
            c->af_out.command = AF_MOVE_TO_POS;
            c->af_out.target = int32_t(f.bracketing_step) * (int32_t(c->bracketing_counter) - 4)
                + c->bracketing_base;
            printf("Bracketing position: %d\n", int(c->af_out.target));
            affw_lens_move(c);
            affw_set_af_state(c, AF_STATE_SUCCESS);
        }
        c->bracketing_counter = c->bracketing_counter >= 7 ? 0 : c->bracketing_counter + 1;
    } else if (c->dtp.hllc.lens_test_enable == 1) {
        c->affw_state = AFFW_STATE_FINISHED;
        c->af_out.command = AF_MOVE_TO_POS;
        c->af_out.target = 0;
        c->af_out.found = 1;
        printf("Doing lens test:\n");
        printf("Test steps count: %d\n", int(c->dtp.hllc.test_steps_cnt));
        for (uint32_t i = 0; i < c->dtp.hllc.test_steps_cnt && c->dtp.hllc.test_steps; ++i)
            printf("Step[%d] -> %d; Delay[%d] -> %d\n", int(i), int(c->dtp.hllc.test_steps[i]),
                int(i), int(c->dtp.hllc.test_delays[i]));
        affw_lens_move(c);
    } else {
        affw_count(c, AFANC_SKIPPED_FRAMES);
        affw_lens_move(c);
        c->affw_state = next_wait_state(c);
    }
    ++c->filter_counter;
    affw_output_fill(c, out);
    return 0;
}

int state_wait(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out, bool lens)
{
    if (c->skip_counter != 0 && c->focus_mode != AF_MODE_MANUAL) {
        --c->skip_counter;
        affw_count(c, AFANC_SKIPPED_FRAMES);
        ST_LOG(0x20, "%4d:%s: AFFW Handlers: AF skipping\n");
        affw_output_fill(c, out);
        return 0;
    }
    int result = 0;
    if (lens && check_lens(c, out, &result) != 0)
        return result;
    affw_h3a_time_send(c);
    if (algo_exec(c, in, out, &result) != 0)
        return result;
    affw_lens_move(c);
    c->affw_state = next_wait_state(c);
    affw_output_fill(c, out);
    if (c->af_out.finished == 1) {
        c->affw_state = AFFW_STATE_FINISHED;
        ST_LOG(0x10, "%4d:%s: AFFW Handlers: Lens final position: %d\n", int(c->af_out.target));
        print_results(c);
    }
    return 0;
}

int state_finished(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out)
{
    int result = 0;
    if ((c->flags & AFFW_FLAG_LENS_PENDING) && check_lens(c, out, &result) != 0)
        return result;
    if (c->dtp.hllc.lens_test_enable == 1) {
        int32_t d = int32_t(c->h3a_time - c->lens_end_time);
        int32_t temp1 = d < 0 ? -d : d;
        if (uint32_t(temp1) > 2 * c->exposure_time)
            temp1 = int32_t(c->lens_end_time - c->h3a_time - 1);
        const int32_t temp2 = int32_t(active_us(c) / 2 + c->exposure_time);
        ST_LOG(0x10,
            "%4d:%s: AFFW Handlers: \nH3A_ts: %u\nFr_num: %u\nlens_end_time %u\nActive_time "
            "%u\nExp_time %u\ntemp1_time %d\ntemp2_time %d\n",
            c->h3a_time, c->frame, c->lens_end_time, active_us(c), c->exposure_time, temp1, temp2);
        if (temp1 < temp2) {
            affw_put_trace_sample(c, HLLC_SKIP_TS);
            ST_LOG(0x40, "%4d:%s: AFFW Handlers: Skipping frame due to timestamp...\n");
            ST_LOG(0x40, "%4d:%s: AFFW Handlers: Last Lens Move time: %u\n", c->lens_end_time);
            affw_count(c, AFANC_SKIPPED_FRAMES);
            affw_output_fill(c, out);
            return 0;
        }
        if (in->paxels) {
            print_focus_values(in, 1, "FV 0");
            print_focus_values(in, 2, "FV 1");
        }
    }
    if (!c->dtp.affw.filt_select_enable) {
        if (c->af_out.found == 1) {
            affw_set_af_state(c, AF_STATE_SUCCESS);
            affw_set_af_result(c, 2);
        } else {
            affw_set_af_state(c, AF_STATE_FAIL);
            affw_set_af_result(c, 1);
        }
    } else {
        if (c->filter_file) {
            fclose(c->filter_file);
            c->filter_file = nullptr;
        }
        affw_set_af_result(c, 2);
        affw_set_af_state(c, AF_STATE_SUCCESS);
        if (c->filter_counter >= c->dtp.affw.filt_test_count)
            c->filter_counter = 0;
    }
    affw_output_fill(c, out);
    return 0;
}

int state_fail(affw_ctx* c, fw_focus_process_out* out)
{
    affw_count(c, AFANC_SKIPPED_FRAMES);
    affw_set_af_state(c, AF_STATE_FAIL);
    affw_output_fill(c, out);
    return 1;
}

} // namespace

void affw_lens_move(affw_ctx* c)
{
    if (affw_is_continuous(c->focus_mode))
        affw_caf_lens_move(c);
    else if (affw_is_single(c->focus_mode))
        affw_af_lens_move(c);
    else
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: Unexpected focus mode!\n");
}

void affw_output_fill(affw_ctx* c, fw_focus_process_out* out)
{
    out->lens_position = c->lens_position;
    out->zone = c->zone;
    out->state = affw_af_state(c);
    out->result = affw_af_result(c);
    MISC_LOG(0x40, "%4d:%s: AFFW Miscelaneous: Outputting status %d\n", int(out->state));
}

void affw_maker_note_reset(affw_ctx* c)
{
    uint8_t* a = c->ancillary;
    zjx::store_le16(a + AFANC_VERSION, 0x1000);
    zjx::store_le32(a + AFANC_FINAL_POSITION, 0);
    a[AFANC_TOTAL_FRAMES] = a[AFANC_SKIPPED_FRAMES] = a[AFANC_ITERATIONS] = 0;
    a[AFANC_MODE] = 0;
    a[AFANC_STATE] = AF_STATE_SUSPEND;
    zjx::store_le32(a + AFANC_ZONE, 0);
    zjx::store_le16(a + AFANC_DISTANCE, c->focus_mode == AF_MODE_MACRO ? 100 : 0);
    memset(a + 24, 0, AF_ANCILLARY_SIZE - 24);
}

uint16_t affw_compute(affw_ctx* c)
{
    uint16_t stored = zjx::load_le16(c->ancillary + AFANC_DISTANCE);
    if (!c->dtp.af.af_step_params || c->dtp.af.af_step_params_size == 0)
        return stored;
    const int32_t inf = c->dtp.af.af_step_params[0].word[2];
    const int32_t mac = c->dtp.af.af_step_params[0].word[3];
    if (inf >= mac)
        return stored;
    int32_t p = c->af_out.target;
    p = p < inf ? inf : (p > mac ? mac : p);
    const uint16_t ratio = uint16_t((p - inf) * 256 / (mac - inf));
    return uint16_t((uint32_t(ratio) * 100) >> 8);
}

int affw_process(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out)
{
    if (c->control_mode == AF_CTRL_MODE_ABORT) {
        ZQT_MSG(fwfocmisc_level, "%4d:%s: AFFW : AF process fast aborted\n");
        affw_set_af_state(c, AF_STATE_SUSPEND);
        affw_output_fill(c, out);
        return 0;
    }
    if (c->control_mode == AF_CTRL_MODE_SUSPEND) {
        ZQT_MSG(fwfocmisc_level, "%4d:%s: AFFW : AF suspended\n");
        if (c->flags & AFFW_FLAG_ABORT) {
            c->flags &= ~AFFW_FLAG_ABORT;
            ZQT_MSG(fwfocmisc_level, "%4d:%s: AFFW : Moving Lens to Home ...\n");
            affw_lens_move(c);
            if (c->flags & AFFW_FLAG_LENS_PENDING) {
                hllc_frame msg{};
                if (affw_hllc_read(c, &msg) != 0)
                    ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW : ERROR aborting lens\n");
                else if (msg.header.id != c->expected_reply)
                    ZQT_ERR(fwfocmisc_level,
                        "%4d:%s: AFFW : Lens abort: Wrong message expected %ld received (%ld)\n",
                        long(c->expected_reply & ~HLLC_REPLY), long(msg.header.id & ~HLLC_REPLY));
                c->flags &= ~AFFW_FLAG_LENS_PENDING;
            }
        }
        affw_set_af_state(c, AF_STATE_SUSPEND);
        affw_output_fill(c, out);
        return 0;
    }
    affw_count(c, AFANC_TOTAL_FRAMES);
    c->h3a_time = in->time_sec * 1000000u + in->time_usec;
    c->frame = in->frame;
    c->exposure_time = in->exposure_time;
    c->analog_gain = uint16_t(in->analog_gain);
    if (c->frame_time < c->exposure_time)
        c->frame_time = c->exposure_time;
    affw_put_trace_sample(c, AF_PROCESS);
    affw_put_trace_sample(c, AF_H3AT);
    ST_LOG(0x10, "%4d:%s: AFFW : Current status: %s\n", state_name(c->affw_state));
    switch (c->affw_state) {
    case AFFW_STATE_INITIALIZED:
        return state_initialized(c, in, out);
    case AFFW_STATE_WAIT_LENS:
        return state_wait(c, in, out, true);
    case AFFW_STATE_WAIT_H3A:
        return state_wait(c, in, out, false);
    case AFFW_STATE_FINISHED:
        return state_finished(c, in, out);
    default:
        return state_fail(c, out);
    }
}
