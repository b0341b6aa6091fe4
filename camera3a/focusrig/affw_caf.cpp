// The continuous auto-focus adapter: the algorithm's tuning records made from the CAF and
// framework sections, the per-sensor-mode gain-table row, the paxels and inputs of each frame,
// and the algorithm's commands carried out as lens moves and exposure freeze and release.
#include <cstdlib>
#include <cstring>

#include "affw_ctx.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfoccaf, "fwfoccaf", "AF/CAF Algorithm - Continuous Auto Focus", 3);

namespace {

// Makes an owned copy of count elements and stores it in to. The previous pointer is overwritten,
// not freed, so it must be null or already released. A null source or a zero count returns false,
// which makes a table mandatory wherever the caller treats false as failure. Elements are copied
// as raw bytes, so T must be trivially copyable.
template <typename T> bool copy_table(T*& to, const T* from, uint32_t count)
{
    to = nullptr;
    if (!from || count == 0)
        return false;
    to = static_cast<T*>(calloc(count, sizeof(T)));
    if (to)
        memcpy(to, from, size_t(count) * sizeof(T));
    return to != nullptr;
}

template <typename T> void free_table(T*& p)
{
    free(p);
    p = nullptr;
}

// Also runs after a half-finished affw_dtp_caf_init, so pointers that the init has not reached
// must be null, which free accepts, and not uninitialised.
void free_caf_tables(affw_ctx* c)
{
    free_table(c->caf_lens.f_numbers);
    free_table(c->caf_lens.ranges);
    free_table(c->caf_lens.step_prm);
    free_table(c->caf_lens.mac_mes_position);
    free_table(c->caf_lens.inf_mes_position);
    free_table(c->caf_lens.inf_position);
    free_table(c->caf_lens.mac_position);
    free_table(c->caf_stat.filter_0);
    free_table(c->caf_stat.filter_1);
    free_table(c->caf_stat.tolerance);
    free_table(c->caf_stat.fv2green_row);
    free_table(c->caf_paxels);
}

// Key words 0 to 7 are compared with the full and active geometry, words 8 and 9 with entries 12
// and 13, the sensitivity and pixel clock. Entries 8 to 11 take no part, so modes that differ only
// there share a tuning. affw_reset_context must have loaded the geometry first.
bool mode_matches(const affw_ctx* c, const af_mode_tuning& t)
{
    for (int i = 0; i < 8; ++i)
        if (t.mode_key[i] != uint32_t(c->geometry[i]))
            return false;
    return t.mode_key[8] == uint32_t(c->geometry[12]) && t.mode_key[9] == uint32_t(c->geometry[13]);
}

} // namespace

// Tables of the algorithm's records, copied from the CAF section (and the paxel buffer).
int affw_dtp_caf_init(affw_ctx* c)
{
    const dtp_caf& k = c->dtp.caf;
    int number = 0;
    // The number only identifies the failing step in the log. Tables copied before the failure are
    // released, so the caller is not left with a partial set.
    auto fail = [&](int n) {
        ZQT_ERR(fwfoccaf_level, "%4d:%s: AFFW CAF: Can not allocate memory %d\n", n);
        free_caf_tables(c);
        return 1;
    };
    if (!copy_table(c->caf_lens.f_numbers, k.f_numbers, k.f_numbers_count))
        return fail(438);
    if (!copy_table(c->caf_lens.ranges, k.caf_ranges, k.caf_ranges_size))
        return fail(445);
    if (!copy_table(c->caf_lens.step_prm, k.caf_step_prm, k.caf_step_prm_size))
        return fail(453);
    if (!copy_table(c->caf_lens.mac_mes_position, k.mac_mes_position, k.mac_mes_position_size))
        return fail(462);
    if (!copy_table(c->caf_lens.inf_mes_position, k.inf_mes_position, k.inf_mes_position_size))
        return fail(472);
    if (!copy_table(c->caf_lens.inf_position, k.inf_position, k.inf_position_size))
        return fail(483);
    if (!copy_table(c->caf_lens.mac_position, k.mac_position, k.mac_position_size))
        return fail(494);
    if (!copy_table(c->caf_stat.filter_0, k.caf_h3a_filt_0, k.caf_h3a_filt_0_size))
        return fail(507);
    if (!copy_table(c->caf_stat.filter_1, k.caf_h3a_filt_1, k.caf_h3a_filt_1_size))
        return fail(520);
    if (!copy_table(c->caf_stat.tolerance, k.flp_tol_coefs, k.flp_tol_coefs_size))
        return fail(534);
    // affw_dtp_caf_copy fills ten zone entries, so a different count is refused. Tables are
    // already allocated at this point, hence the exit through fail.
    if (k.caf_all_zones_cnt != 10)
        return fail(548);
    // This table is optional: without it the init simply goes on. Its rows lie end to end and just
    // one is kept, at first the first one. With 400 entries in 4 rows, length is 100 and entries 0
    // to 99 are copied; affw_caf_update_tuning may later put another row in their place.
    if (k.fv2green_vs_gain && k.fv2green_rows && k.fv2green_vs_gain_size >= k.fv2green_rows) {
        const uint32_t length = k.fv2green_vs_gain_size / k.fv2green_rows;
        if (!copy_table(c->caf_stat.fv2green_row, k.fv2green_vs_gain, length))
            return fail(566);
        c->caf_stat.fv2green_length = uint16_t(length);
    }
    if (k.caf_zones_hi_prior_cnt != 10)
        return fail(586);
    // A limit of zero fails as well. affw_caf_paxels_fill checks each frame against this same
    // max_caf_paxels, so the value must not grow once the buffer exists.
    const uint32_t n = c->dtp.affw.max_caf_paxels;
    c->caf_paxels = n ? static_cast<af_paxel*>(calloc(n, sizeof(af_paxel))) : nullptr;
    if (!c->caf_paxels)
        return fail(603);
    (void)number;
    return 0;
}

// Must follow affw_dtp_caf_init: a count is taken from the section only if the copied table
// exists, so a missing table gets length zero.
int affw_dtp_caf_copy(affw_ctx* c)
{
    const dtp_caf& k = c->dtp.caf;
    c->caf_lens.step_count = c->caf_lens.step_prm ? k.caf_step_prm_size : 0;
    c->caf_lens.range_count = c->caf_lens.ranges ? k.caf_ranges_size : 0;
    c->caf_stat.tolerance_count = c->caf_stat.tolerance ? k.flp_tol_coefs_size : 0;
    c->caf_stat.green_min = k.caf_green_min;
    c->caf_stat.hp2lp = k.caf_hp2lp;
    // Two byte runs share one array: indexes 0 to 9 come from the first, 10 is a zero separator,
    // and 11 to 30 come from the second.
    memcpy(c->caf_algo.bytes, k.caf_bytes_0, 10);
    c->caf_algo.bytes[10] = 0;
    memcpy(c->caf_algo.bytes + 11, k.caf_bytes_1, 20);
    c->caf_algo.words[0] = k.caf_scalar_5;
    c->caf_algo.words[1] = k.caf_scalar_6;
    c->caf_algo.words[2] = k.caf_scalar_7;
    c->caf_algo.words[3] = k.caf_scalar_8;
    // A null or short zone list is padded with zeros up to ten entries.
    for (int i = 0; i < 10; ++i) {
        c->caf_algo.all_zones[i]
            = k.caf_all_zones && k.caf_all_zones_cnt > i ? k.caf_all_zones[i] : 0;
        c->caf_algo.zones_hi_prior[i]
            = k.caf_zones_hi_prior && k.caf_zones_hi_prior_cnt > i ? k.caf_zones_hi_prior[i] : 0;
    }
    return 0;
}

// A reported size of zero counts as success but creates no instance; affw_caf_init then returns 1
// if c->caf is still null.
int affw_caf_create(affw_ctx* c)
{
    const uint32_t size = caf_get_ctx_size();
    if (size == 0)
        return 0;
    c->caf = calloc(1, size);
    return c->caf ? 0 : 1;
}

// caf_prm receives pointers into the context itself, so a context moved or copied bytewise would
// leave them aimed at the old one. caf_out, named here as the output, is where affw_caf_lens_move
// later reads the command.
int affw_caf_init(affw_ctx* c)
{
    if (!c->caf)
        return 1;
    c->caf_prm.data_out = &c->caf_out;
    c->caf_prm.lens = &c->caf_lens;
    c->caf_prm.stat = &c->caf_stat;
    c->caf_prm.algo = &c->caf_algo;
    return caf_init(c->caf, &c->caf_prm);
}

// Searches the mode table in order and takes the first match, then overwrites the filters of the
// CAF section in place. Without a match the section keeps what it holds. affw_config_fill calls
// this before affw_caf_init.
void affw_caf_update_tuning(affw_ctx* c)
{
    const dtp_affw& f = c->dtp.affw;
    dtp_caf& k = c->dtp.caf;
    const af_mode_tuning* chosen = nullptr;
    for (uint32_t i = 0; i < f.affw_caf_tuning_cnt && f.caf_tunings; ++i) {
        if (mode_matches(c, f.caf_tunings[i])) {
            chosen = &f.caf_tunings[i];
            break;
        }
        ZQT_LOG(fwfoccaf_level, 0x400, ZQT_PRIO_DEBUG,
            "%4d:%s: AFFW CAF: No corresponding sensor mode found in DTP CAF tuning!\n");
    }
    if (!chosen) {
        ZQT_WARN(fwfoccaf_level, "%4d:%s: AFFW CAF: Applying default CAF tuning!\n");
        return;
    }
    // Filters are copied by index into the existing array, so both counts must be equal. Leaving
    // here skips filter 1 as well.
    if (chosen->filter_0_count != k.caf_h3a_filt_0_size || !k.caf_h3a_filt_0) {
        ZQT_ERR(fwfoccaf_level, "%4d:%s: AFFW CAF: Mismatch in CAF filter 0 tuning size!\n");
        ZQT_WARN(fwfoccaf_level, "%4d:%s: AFFW CAF: Applying default CAF tuning!\n");
        return;
    }
    for (uint32_t i = 0; i < chosen->filter_0_count; ++i) {
        h3a_af_filter& t = chosen->filter_0[i];
        memcpy(k.caf_h3a_filt_0[i], t.coef, sizeof(t.coef));
        // There is a single hp2lp for the section, so the last entry of filter_0 decides it.
        k.caf_hp2lp = t.hp2lp;
        // The index counts from one, and zero selects no row. An index past the end is lowered to
        // the last row in the tuning record itself. If there are no rows it becomes zero and the
        // copy below is skipped.
        if (t.fv2green_idx > k.fv2green_rows) {
            ZQT_ERR(fwfoccaf_level,
                "%4d:%s: AFFW CAF: This table doesn't exist. Now you using last "
                "fv2green_vs_gain table!\n");
            t.fv2green_idx = k.fv2green_rows;
        }
        if (k.fv2green_rows && t.fv2green_idx && c->caf_stat.fv2green_row && k.fv2green_vs_gain
            && k.fv2green_rows <= k.fv2green_vs_gain_size) {
            const uint32_t length = k.fv2green_vs_gain_size / k.fv2green_rows;
            // The destination has room for fv2green_length entries, so a longer row is not copied.
            // With rows of 100 entries, index 3 starts at entry 200. A later filter with a nonzero
            // index replaces the row again.
            if (length <= c->caf_stat.fv2green_length) {
                c->caf_stat.fv2green_length = uint16_t(length);
                memcpy(c->caf_stat.fv2green_row, k.fv2green_vs_gain + (t.fv2green_idx - 1) * length,
                    length * sizeof(uint16_t));
            }
        }
    }
    // Filter 0 has been written by now, so a mismatch here leaves just filter 1 at its earlier
    // values.
    if (chosen->filter_1_count == k.caf_h3a_filt_1_size && k.caf_h3a_filt_1) {
        for (uint32_t i = 0; i < chosen->filter_1_count; ++i)
            memcpy(k.caf_h3a_filt_1[i], chosen->filter_1[i].coef, sizeof(chosen->filter_1[i].coef));
    } else {
        ZQT_ERR(fwfoccaf_level, "%4d:%s: AFFW CAF: Mismatch in CAF filter 1 tuning size!\n");
        ZQT_WARN(fwfoccaf_level, "%4d:%s: AFFW CAF: Applying default CAF tuning!\n");
    }
}

// Unpacks the raw statistics into caf_paxels, which affw_caf_algo_exec hands to the algorithm, so
// it has to run first for each frame. A frame with no paxels is accepted even with a null pointer.
// Entries beyond paxel_count keep their older contents.
int affw_caf_paxels_fill(affw_ctx* c, const fw_focus_process_in* in)
{
    const uint32_t max = c->dtp.affw.max_caf_paxels;
    if (in->paxel_count > max || !c->caf_paxels || (in->paxel_count && !in->paxels)) {
        ZQT_ERR(fwfoccaf_level, "%4d:%s: AFFW CAF: Bad H3A window number!\n");
        return 1;
    }
    const auto* p = static_cast<const uint8_t*>(in->paxels);
    for (uint32_t i = 0; i < in->paxel_count; ++i) {
        // The words are read as little-endian bytes, so neither the alignment of the buffer nor
        // the host byte order matters. H3A_AF_PAXEL_SIZE is the stride between records; three
        // words are taken from each.
        c->caf_paxels[i].green_sum = zjx::load_le32(p + i * H3A_AF_PAXEL_SIZE);
        c->caf_paxels[i].fv_sum_1 = zjx::load_le32(p + i * H3A_AF_PAXEL_SIZE + 4);
        c->caf_paxels[i].fv_sum_2 = zjx::load_le32(p + i * H3A_AF_PAXEL_SIZE + 8);
    }
    return 0;
}

// Gathers one frame's inputs and runs the algorithm, whose answer arrives in caf_out through the
// pointer set by affw_caf_init. The return value is 1 only when caf_process fails.
int affw_caf_algo_exec(affw_ctx* c, const fw_focus_process_in* in)
{
    affw_put_trace_sample(c, AF_CALC_START);
    ZQT_FUNC(fwfoccaf_level, "%4d:%s: AFFW CAF: Enter calculation CAF\n");
    caf_data_in d{};
    d.lens_position = c->lens_position;
    d.paxels = c->caf_paxels;
    d.paxel_pixels = in->paxel_pixels;
    // Half the pixels of a Bayer mosaic are green.
    d.paxel_greens = in->paxel_pixels / 2;
    d.exposure_time = c->exposure_time;
    d.analog_gain = c->analog_gain;
    d.lens_start2eof_us = c->move_timing.lens_start2eof_us;
    d.lens_end2eof_us = c->move_timing.lens_end2eof_us;
    d.startwoi2eof = c->move_timing.startwoi2eof;
    d.endwoi2eof = c->move_timing.endwoi2eof;
    d.prev2curr_eof_us = c->move_timing.prev2curr_eof_us;
    d.h3a_cnt_x = in->paxel_grid[0];
    d.h3a_cnt_y = in->paxel_grid[1];
    // The grid must lie within the paxels the frame brought.
    if (uint32_t(d.h3a_cnt_x) * d.h3a_cnt_y > in->paxel_count) {
        // The fallback is a single row: a 12 by 10 grid with only 100 paxels becomes 100 by 1, and
        // a frame without paxels becomes 0 by 0.
        d.h3a_cnt_x = uint16_t(in->paxel_count);
        d.h3a_cnt_y = in->paxel_count ? 1 : 0;
    }
    d.h3a_start_x = in->h3a_window[0];
    d.h3a_size_x = in->h3a_window[1];
    d.h3a_start_y = in->h3a_window[2];
    d.h3a_size_y = in->h3a_window[3];
    d.view_x = in->view_ratio[0];
    d.view_y = in->view_ratio[1];
    if (c->flags & AFFW_FLAG_FACE_TRACKING) {
        uint32_t count = in->face_count;
        // Too many faces means that none is used; the list is not cut to nine.
        if (count > 9) {
            ZQT_ERR(fwfoccaf_level,
                "%4d:%s: AFFW CAF: Number of objects more than expeted!\nIgnoring "
                "objects...\nObjects = %d\nExpected = %d\n",
                int(count), 9);
            count = 0;
        }
        d.object_count = uint8_t(count);
        for (uint32_t i = 0; i < count; ++i) {
            // One mask bit is set per object, so three faces give binary 111.
            d.object_mask = uint16_t(d.object_mask | (1u << i));
            d.objects[i][0] = uint16_t(in->faces[i][0]);
            // The two middle fields change places: a face given as 10, 20, 30, 40 is passed on as
            // 10, 30, 20, 40.
            d.objects[i][1] = uint16_t(in->faces[i][2]);
            d.objects[i][2] = uint16_t(in->faces[i][1]);
            d.objects[i][3] = uint16_t(in->faces[i][3]);
        }
    }
    int result = 0;
    if (c->dtp.affw.caf_enable == 1) {
        if (caf_process(c->caf, &d) != 0) {
            ZQT_ERR(fwfoccaf_level, "%4d:%s: AFFW CAF: Unsuccessful process in CAF algorithm\n");
            result = 1;
        }
    } else {
        // With the algorithm disabled the run is reported as finished but not found, and the lens
        // stays put. This still counts as success for the caller.
        c->caf_out.command = CAF_MOVE_NONE;
        c->af_out.finished = 1;
        c->af_out.found = 0;
        c->flags |= AFFW_FLAG_FORCED_END;
    }
    if (c->caf_debug_file && c->caf_out.debug)
        fwrite(c->caf_out.debug, 1, c->caf_out.debug_size, c->caf_debug_file);
    ZQT_FUNC(fwfoccaf_level, "%4d:%s: AFFW CAF: Exit calculation CAF\n");
    return result;
}

// Turns the command in caf_out into a lens-thread message or an exposure state change. The freeze,
// release and no-move cases return early, so the send below is reached only with id assigned.
void affw_caf_lens_move(affw_ctx* c)
{
    uint32_t words[4] = {};
    uint32_t id;
    switch (c->caf_out.command) {
    case CAF_MOVE_STEPS:
        ZQT_MSG(
            fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_MOVE_STEPS: %d\n", int(c->caf_out.lens_value));
        id = HLLC_MSG_MOVE_STEPS;
        // The cast keeps the bit pattern, so -5 steps would travel as 0xFFFFFFFB. The two move
        // messages differ in layout: h3a_time goes in word 3 here and in word 2 for a move to a
        // position.
        words[0] = uint32_t(c->caf_out.lens_value);
        words[1] = 1;
        words[3] = c->h3a_time;
        break;
    case CAF_MOVE_TO_POS:
        ZQT_MSG(
            fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_MOVE_TO_POS: %d\n", int(c->caf_out.lens_value));
        id = HLLC_MSG_MOVE_TO_POS;
        words[0] = uint32_t(c->caf_out.lens_value);
        words[1] = 2;
        words[2] = c->h3a_time;
        break;
    case CAF_FREEZE_EXP:
        ZQT_MSG(fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_FREEZE_EXP\n");
        c->flags |= AFFW_FLAG_EXPOSURE_FROZEN;
        affw_set_af_state(c, AF_STATE_RUNNING);
        // Replaces the skip count that affw_reset_context loaded from the tuning. The release case
        // leaves the counter alone.
        c->skip_counter = 3;
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        ZQT_MSG(fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_FREEZE_EXP Exit %s\n", "ok");
        return;
    case CAF_RELEASE_EXP:
        ZQT_MSG(fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_RELEASE_EXP\n");
        c->flags &= ~AFFW_FLAG_EXPOSURE_FROZEN;
        affw_set_af_state(c, AF_STATE_IDLE);
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        ZQT_MSG(fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_RELEASE_EXP Exit %s\n", "ok");
        return;
    default:
        ZQT_MSG(fwfoccaf_level, "%4d:%s: AFFW CAF: CAF_MOVE_NONE: \n");
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        return;
    }
    (void)affw_hllc_send_move(c, id, words);
    // A reply carries the request's identifier with the top bit set, so HLLC_MSG_MOVE_STEPS, 2, is
    // answered by 0x80000002.
    c->expected_reply = id | HLLC_REPLY;
    affw_put_trace_sample(c, HLLC_START);
    c->flags |= AFFW_FLAG_LENS_PENDING;
}

// The pointers are nulled after freeing, so a second call frees nothing. The instance came from
// calloc in affw_caf_create, hence the plain free.
int affw_caf_deinit(affw_ctx* c)
{
    ZQT_FUNC(fwfoccaf_level, "%4d:%s: AFFW CAF: Enter\n");
    free_caf_tables(c);
    free(c->caf);
    c->caf = nullptr;
    return 0;
}
