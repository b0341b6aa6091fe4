// The single (one-shot) search: the working copy of its tuning, the per-sensor-mode filters,
// the AF paxels of each frame, one step of the outside search library per valid frame, the
// lens commands it leads to, and the H3A configuration asked of the server.
#include <cstdlib>
#include <cstring>

#include "af_zj.h"
#include "affw_ctx.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfocaf, "fwfocaf", "AF/CAF Algorithm - Auto Focus", 3);

namespace {

// Clears the target first, so a failed copy leaves a null pointer that free_table accepts. An
// absent or empty source counts as failure. A table already held in the target is not freed here,
// so affw_af_deinit has to come before a second copy.
template <typename T> bool copy_table(T*& to, const T* from, uint32_t count)
{
    to = nullptr;
    if (!from || count == 0)
        return false;
    to = static_cast<T*>(calloc(count, sizeof(T)));
    if (!to)
        return false;
    memcpy(to, from, size_t(count) * sizeof(T));
    return true;
}

// Nulling the pointer lets affw_af_deinit run after a partly failed init, or twice in a row.
template <typename T> void free_table(T*& p)
{
    free(p);
    p = nullptr;
}

// Does the sensor mode of a tuning match the geometry the last control request gave?
bool mode_matches(const affw_ctx* c, const af_mode_tuning& t)
{
    // Keys 0 to 7 pair with geometry 0 to 7, but keys 8 and 9 pair with geometry 12 and 13;
    // geometry 8 to 11 takes no part in the match.
    for (int i = 0; i < 8; ++i)
        if (t.mode_key[i] != uint32_t(c->geometry[i]))
            return false;
    return t.mode_key[8] == uint32_t(c->geometry[12]) && t.mode_key[9] == uint32_t(c->geometry[13]);
}

// Spreads entry 0 of each filter bank over the whole bank. The coefficients go to the tuning in
// c->dtp.af, where affw_af_fill_output finds its fallback, while the other three fields go to the
// working copy. The loops run to the tuning's counts, so the working tables must have been
// allocated with those same counts.
void apply_default_filters(affw_ctx* c)
{
    dtp_af& a = c->dtp.af;
    for (uint32_t i = 0; i < a.af_h3a_filters_num_0 && a.af_h3a_filt_0; ++i) {
        memcpy(a.af_h3a_filt_0[i].coef, a.af_h3a_filt_0[0].coef, sizeof(a.af_h3a_filt_0[0].coef));
        if (c->af_work.af_h3a_filt_0) {
            c->af_work.af_h3a_filt_0[i].hp2lp = a.af_h3a_filt_0[0].hp2lp;
            c->af_work.af_h3a_filt_0[i].fv2green_idx = a.af_h3a_filt_0[0].fv2green_idx;
            c->af_work.af_h3a_filt_0[i].filt_prm = a.af_h3a_filt_0[0].filt_prm;
        }
    }
    for (uint32_t i = 0; i < a.af_h3a_filters_num_1 && a.af_h3a_filt_1; ++i) {
        memcpy(a.af_h3a_filt_1[i].coef, a.af_h3a_filt_1[0].coef, sizeof(a.af_h3a_filt_1[0].coef));
        if (c->af_work.af_h3a_filt_1) {
            c->af_work.af_h3a_filt_1[i].hp2lp = a.af_h3a_filt_1[0].hp2lp;
            c->af_work.af_h3a_filt_1[i].fv2green_idx = a.af_h3a_filt_1[0].fv2green_idx;
            c->af_work.af_h3a_filt_1[i].filt_prm = a.af_h3a_filt_1[0].filt_prm;
        }
    }
}

// Copies the filters of a sensor-mode tuning; false on a size mismatch.
bool copy_mode_filters(h3a_af_filter* section, h3a_af_filter* work, uint32_t section_count,
    const h3a_af_filter* tuning, uint32_t tuning_count)
{
    // The counts must agree although only tuning[0] is read; it fills the whole section. The
    // working copy may be null, in which case just the coefficients are taken over.
    if (tuning_count != section_count || !tuning || !section)
        return false;
    for (uint32_t i = 0; i < section_count; ++i) {
        memcpy(section[i].coef, tuning[0].coef, sizeof(section[i].coef));
        if (work) {
            work[i].hp2lp = tuning[0].hp2lp;
            work[i].fv2green_idx = tuning[0].fv2green_idx;
            work[i].filt_prm = tuning[0].filt_prm;
        }
    }
    return true;
}

void fill_group(fw_focus_filter_group& g, const int16_t* coef, uint32_t extra)
{
    for (int i = 0; i < 11; ++i)
        g.coef[i] = coef[i];
    g.extra = extra;
}

} // namespace

// Allocates the working tables and the paxel array in a fixed order and stops at the first
// failure. The af_work pointers must be null or already released on entry: the failure path frees
// all of them, including those this call did not reach.
int affw_dtp_af_init(affw_ctx* c)
{
    const dtp_af& a = c->dtp.af;
    dtp_af& w = c->af_work;
    int number = 0;
    // Counts the steps tried, so that the error message tells which one failed. A skipped
    // f2g_ratio takes no number: a failure of af_noise_vs_Y is reported as 3 with that table and
    // as 2 without it.
    auto step = [&](bool ok) {
        ++number;
        return ok;
    };
    bool ok = step(copy_table(w.af_noise_vs_gain, a.af_noise_vs_gain, a.af_noise_vs_gain_size));
    // The one optional table. The others go straight to copy_table, so an empty one makes the
    // whole init fail.
    if (ok && a.f2g_ratio && a.f2g_ratio_size)
        ok = step(copy_table(w.f2g_ratio, a.f2g_ratio, a.f2g_ratio_size));
    ok = ok && step(copy_table(w.af_noise_vs_Y, a.af_noise_vs_Y, a.af_noise_vs_Y_size));
    ok = ok && step(copy_table(w.af_h3a_filt_0, a.af_h3a_filt_0, a.af_h3a_filters_num_0));
    ok = ok && step(copy_table(w.af_h3a_filt_1, a.af_h3a_filt_1, a.af_h3a_filters_num_1));
    ok = ok && step(copy_table(w.af_step_params, a.af_step_params, a.af_step_params_size));
    ok = ok && step(copy_table(w.af_pos_tol, a.af_pos_tol, a.af_pos_tol_size));
    ok = ok && step(copy_table(w.orient_modes, a.orient_modes, a.orient_modes_size));
    ok = ok && step(copy_table(w.pri_modes, a.pri_modes, a.pri_modes_size));
    ok = ok && step(copy_table(w.pri_types, a.pri_types, a.pri_types_size));
    ok = ok && step(copy_table(w.spec_params, a.spec_params, a.spec_params_size));
    if (ok) {
        ++number;
        const uint32_t n = c->dtp.affw.max_af_paxels;
        // A maximum of 0 paxels leaves the pointer null and so counts as a failure too.
        c->af_paxels = n ? static_cast<af_paxel*>(calloc(n, sizeof(af_paxel))) : nullptr;
        ok = c->af_paxels != nullptr;
    }
    if (!ok) {
        ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Can not allocate memory %d\n", number);
        affw_af_deinit(c);
        return 1;
    }
    return 0;
}

// Run it after affw_dtp_af_init with the tuning unchanged in between: the counts copied here
// describe the tables allocated there, and a different count would no longer match the allocation.
int affw_dtp_af_copy(affw_ctx* c)
{
    // The tables were copied when they were made; the counts and scalars follow them.
    const dtp_af& a = c->dtp.af;
    dtp_af& w = c->af_work;
    w.af_noise_vs_gain_size = a.af_noise_vs_gain_size;
    w.af_noise_param = a.af_noise_param;
    w.f2g_ratio_size = a.f2g_ratio_size;
    w.f2g_param = a.f2g_param;
    w.af_noise_vs_Y_size = a.af_noise_vs_Y_size;
    memcpy(w.af_noise_prm, a.af_noise_prm, sizeof(w.af_noise_prm));
    w.af_h3a_filters_num_0 = a.af_h3a_filters_num_0;
    w.af_h3a_filters_num_1 = a.af_h3a_filters_num_1;
    memcpy(w.af_search_prm, a.af_search_prm, sizeof(w.af_search_prm));
    w.algorithm_type = a.algorithm_type;
    w.min_step_size = a.min_step_size;
    w.min_position = a.min_position;
    w.max_position = a.max_position;
    w.lens_init_pos = a.lens_init_pos;
    w.af_step_params_size = a.af_step_params_size;
    w.af_pos_tol_size = a.af_pos_tol_size;
    w.orient_modes_size = a.orient_modes_size;
    w.pri_modes_size = a.pri_modes_size;
    w.pri_types_size = a.pri_types_size;
    w.spec_params_size = a.spec_params_size;
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit %s\n", "ok");
    return 0;
}

// Releases the tables but leaves their counts in af_work as they were, so after this call a
// non-zero count does not mean that the table exists.
int affw_af_deinit(affw_ctx* c)
{
    dtp_af& w = c->af_work;
    free_table(w.af_noise_vs_gain);
    free_table(w.f2g_ratio);
    free_table(w.af_noise_vs_Y);
    free_table(w.af_h3a_filt_0);
    free_table(w.af_h3a_filt_1);
    free_table(w.af_step_params);
    free_table(w.af_pos_tol);
    free_table(w.orient_modes);
    free_table(w.pri_modes);
    free_table(w.pri_types);
    free_table(w.spec_params);
    free_table(c->af_paxels);
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit OK\n");
    return 0;
}

// Chooses between the filters of a sensor-mode tuning and the defaults. The mode is compared with
// c->geometry, so the geometry has to be current before the call. Both filter banks must be taken
// over for the tuning to count as applied; no tuning, another mode or a size mismatch leads to
// apply_default_filters.
void affw_af_update_tuning(affw_ctx* c)
{
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Enter\n");
    const dtp_affw& f = c->dtp.affw;
    dtp_af& a = c->dtp.af;
    bool applied = false;
    if (f.affw_af_tuning_cnt != 0 && f.af_tunings) {
        const af_mode_tuning& t = f.af_tunings[0]; // only the first tuning is compared
        if (!mode_matches(c, t)) {
            ZQT_WARN(fwfocaf_level,
                "%4d:%s: AFFW AF: No corresponding sensor mode found in DTP AF tuning!\n");
        } else if (!copy_mode_filters(a.af_h3a_filt_0, c->af_work.af_h3a_filt_0,
                       a.af_h3a_filters_num_0, t.filter_0, t.filter_0_count)) {
            ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Mismatch in AF filter 0 tuning size!\n");
        } else if (!copy_mode_filters(a.af_h3a_filt_1, c->af_work.af_h3a_filt_1,
                       a.af_h3a_filters_num_1, t.filter_1, t.filter_1_count)) {
            ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Mismatch in AF filter 1 tuning size!\n");
        } else {
            applied = true;
        }
    }
    if (!applied) {
        ZQT_WARN(fwfocaf_level, "%4d:%s: AFFW AF: Applying default AF tuning!\n");
        apply_default_filters(c);
    }
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit %s\n", "ok");
}

// Unpacks the frame's AF statistics into c->af_paxels, from which affw_af_algo_lib_exec takes its
// focus value. A return of 1 means that the array was not touched, so it still holds the values of
// an earlier frame.
int affw_af_paxels_fill(affw_ctx* c, const fw_focus_process_in* in)
{
    const uint32_t max = c->dtp.affw.max_af_paxels;
    ZQT_LAYER(fwfocaf_level, 0, "%4d:%s: AFFW AF: input->win_count = %d\n", int(in->paxel_count));
    ZQT_LAYER(
        fwfocaf_level, 0, "%4d:%s: AFFW AF: context->dtp.dtp_affw.max_af_paxels = %d\n", int(max));
    // The count may not exceed the allocation made in affw_dtp_af_init. A null buffer is accepted
    // only together with a count of 0.
    if (in->paxel_count > max || !c->af_paxels || (in->paxel_count && !in->paxels)) {
        ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Bad H3A window number!\n");
        return 1;
    }
    const auto* p = static_cast<const uint8_t*>(in->paxels);
    // Reads a 32-bit little-endian word of paxel i: word 0 is the green sum, words 1 and 2 are the
    // two focus values.
    auto paxel = [p](uint32_t i, int word) {
        return zjx::load_le32(p + i * H3A_AF_PAXEL_SIZE + 4 * word);
    };
    if (c->dtp.affw.filt_select_enable) {
        // Filter test: nine entries, each the mean of two neighbouring input paxels.
        if (in->paxel_count < 18 || max < 9 || in->paxel_pixels == 0) {
            ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Bad H3A window number!\n");
            return 1;
        }
        for (uint32_t i = 0; i < 9; ++i) {
            // The focus words are averaged as signed numbers, and the division rounds toward zero:
            // -3 and 0 give -1.
            c->af_paxels[i].fv_sum_1
                = uint32_t((int32_t(paxel(2 * i, 1)) + int32_t(paxel(2 * i + 1, 1))) / 2);
            c->af_paxels[i].fv_sum_2
                = uint32_t((int32_t(paxel(2 * i, 2)) + int32_t(paxel(2 * i + 1, 2))) / 2);
            // Here green becomes a mean per pixel, unlike the raw sum stored in the normal branch:
            // sums of 4000 and 6000 over 100 pixels each give 10000 / 200 = 50.
            c->af_paxels[i].green_sum
                = (paxel(2 * i, 0) + paxel(2 * i + 1, 0)) / (2 * in->paxel_pixels);
        }
    } else {
        for (uint32_t i = 0; i < in->paxel_count; ++i) {
            c->af_paxels[i].green_sum = paxel(i, 0);
            c->af_paxels[i].fv_sum_1 = paxel(i, 1);
            c->af_paxels[i].fv_sum_2 = paxel(i, 2);
        }
    }
    return 0;
}

// Starts the search library and unpacks its byte buffer: four 16-bit window values in bytes 0 to
// 7, eleven coefficients of filter 0 in bytes 8 to 29 and eleven of filter 1 in bytes 30 to 51.
// The buffer size must therefore be at least 52. Either filter pointer may be null, and its
// coefficients are then dropped.
int affw_af_lib_create(af_alg_create_prm* prm)
{
    uint8_t out[AF_ZJ_INIT_OUTPUT_SIZE] = {};
    prm->version = AfLib_Get_AfVersion();
    prm->initial_position
        = AF_Slant_Init(prm->infinity, prm->macro, out, prm->search_mode, prm->exposure_time);
    prm->hwc = zjx::load_le16(out + 0);
    prm->vwc = zjx::load_le16(out + 2);
    prm->whs = zjx::load_le16(out + 4);
    prm->wvs = zjx::load_le16(out + 6);
    if (prm->filter_0) {
        prm->filter_0->hp2lp = 0;
        prm->filter_0->fv2green_idx = 0;
        for (int i = 0; i < 11; ++i)
            prm->filter_0->coef[i] = int16_t(zjx::load_le16(out + 8 + 2 * i));
    }
    if (prm->filter_1)
        for (int i = 0; i < 11; ++i)
            prm->filter_1->coef[i] = int16_t(zjx::load_le16(out + 30 + 2 * i));
    return 0;
}

// Gives the next lens position, either from the manual setting or from one step of the library. A
// non-zero return means failure, but next_position has been set by then, and affw_af_algo_lib_exec
// uses it in either case.
int affw_af_lib_next_position(af_lib_io* io)
{
    if (io->manual == 1) {
        // Two straight lines that meet at 270: setting 100 is infinity, 50 is 270 and 0 is macro.
        // With infinity 100 and macro 500, setting 75 gives 100 + 170 * 25 / 50 = 185 and setting
        // 25 gives 270 + 230 * 25 / 50 = 385. Settings are expected within 0 to 100; others run
        // past the end positions.
        const int32_t p = io->manual_position, inf = io->infinity, mac = io->macro;
        io->next_position
            = p >= 50 ? inf + (270 - inf) * (100 - p) / 50 : 270 + (mac - 270) * (50 - p) / 50;
        io->done = 1;
        return 0;
    }
    AF_Slant_FindNextLensPosion(&io->done, &io->position, io->focus_value);
    io->next_position = io->position;
    if (!io->done)
        return 0;
    // Once the search is done the library may still adjust the position, so next_position is taken
    // again afterwards. If AF_Slant_End fails, the position from the last step stands.
    if (AF_Slant_End(&io->position, &io->end_status) != 0)
        return 1;
    io->next_position = io->position;
    return int(io->end_status);
}

// One search step for one frame: derives a focus value from c->af_paxels, records it with the lens
// position, asks for the next position and leaves the command in c->af_out for affw_af_lens_move.
// affw_af_paxels_fill must have run for this frame first.
int affw_af_algo_lib_exec(affw_ctx* c, const fw_focus_process_in* in)
{
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Enter calculation AF\n");
    affw_put_trace_sample(c, AF_CALC_START);
    uint32_t fv = 0;
    if (c->flags & AFFW_FLAG_FACE_TRACKING) {
        // Paxel width and height from the window size and the grid counts. If either comes out as
        // 0 the divisions below are skipped and the focus value stays 0.
        const uint16_t pw = c->hwc ? uint16_t(c->whs / c->hwc) : 0;
        const uint16_t ph = c->vwc ? uint16_t(c->wvs / c->vwc) : 0;
        if (pw && ph) {
            // The face window spans 51 units in each direction, counted in whole paxels, and is
            // centred on the first face. With paxels 16 wide, nx is 3; a face at x = 8 falls in
            // column 0 and is moved to column 1, so that columns 0 to 2 are summed.
            const int32_t nx = 51 / pw, ny = 51 / ph;
            int32_t cx = in->faces[0][0] / pw, cy = in->faces[0][1] / ph;
            if (cx < nx / 2)
                cx = nx / 2;
            if (256 / pw - cx < nx / 2)
                cx = 256 / pw - nx / 2;
            if (cy < ny / 2)
                cy = ny / 2;
            if (256 / ph - cy < ny / 2)
                cy = 256 / ph - ny / 2;
            for (int32_t row = cy - ny / 2; row < cy - ny / 2 + ny; ++row)
                for (int32_t col = cx - nx / 2; col < cx - nx / 2 + nx; ++col)
                    if (row >= 0 && col >= 0 && row < c->vwc && col < c->hwc
                        && uint32_t(row * c->hwc + col) < c->dtp.affw.max_af_paxels)
                        fv += c->af_paxels[row * c->hwc + col].fv_sum_1;
        }
    } else {
        fv = c->af_paxels[0].fv_sum_1;
    }
    const uint32_t iteration = affw_counter(c, AFANC_ITERATIONS);
    // Steps beyond the history size are not recorded, but the search itself goes on.
    if (iteration < AFFW_HISTORY) {
        c->fv_history[iteration] = int32_t(fv);
        c->position_history[iteration] = c->lens_position;
    }
    af_lib_io io{};
    io.position = c->lens_position;
    io.focus_value = fv;
    io.manual = c->focus_mode == AF_MODE_MANUAL ? 1 : 0;
    io.manual_position = uint16_t(c->manual_position);
    io.infinity = c->dtp.af.min_position;
    io.macro = c->dtp.af.max_position;
    // With AF disabled the search ends before the library is called: the lens gets a stop command,
    // and the result is finished but not found. The sample above has been recorded by then.
    if (c->dtp.affw.af_enable != 1) {
        c->af_out.command = AF_STOP;
        c->af_out.finished = 1;
        c->af_out.found = 0;
        c->flags |= AFFW_FLAG_FORCED_END;
        return 0;
    }
    int result = 0;
    // A failure is logged and returned, yet the output is still filled in and carries a move to
    // next_position.
    if (affw_af_lib_next_position(&io) != 0) {
        ZQT_ERR(fwfocaf_level, "%4d:%s: AFFW AF: Unsuccessful process in AF algorithm\n");
        result = 1;
    }
    c->af_out.command = AF_MOVE_TO_POS;
    c->af_out.found = 0;
    c->af_out.finished = 0;
    c->af_out.target = io.next_position;
    c->af_out.fv_history = c->fv_history;
    c->af_out.position_history = c->position_history;
    c->af_out.result = c->search_result;
    // A manual position is done at its first step, so it is reported as found and finished at
    // once.
    if (io.done) {
        c->af_out.found = 1;
        c->af_out.finished = 1;
    }
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit calculation AF\n");
    return result;
}

// Turns the command in c->af_out into a lens message. Commands other than the three moves send
// nothing and clear AFFW_FLAG_LENS_PENDING, so that no reply is waited for; after a move the flag
// is set.
void affw_af_lens_move(affw_ctx* c)
{
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Enter\n");
    affw_set_af_state(c, AF_STATE_RUNNING);
    uint32_t words[4] = {};
    uint32_t id = 0;
    switch (c->af_out.command) {
    // Differs from the search move below only in word 3, which is 0 here and 1 there.
    case AF_INIT_POS:
        ZQT_MSG(fwfocaf_level, "%4d:%s: AFFW AF: AF_INIT_POS: %d\n", int(c->af_out.target));
        id = HLLC_MSG_MOVE_TO_POS;
        words[0] = uint32_t(c->af_out.target);
        words[2] = c->h3a_time;
        words[3] = 0;
        break;
    case AF_MOVE_TO_POS:
        ZQT_MSG(fwfocaf_level, "%4d:%s: AFFW AF: AF_MOVE_TO_POS: %d\n", int(c->af_out.target));
        id = HLLC_MSG_MOVE_TO_POS;
        words[0] = uint32_t(c->af_out.target);
        words[2] = c->h3a_time;
        words[3] = 1;
        break;
    // The word layout changes for a relative move: h3a_time goes in word 3 instead of word 2, and
    // word 1 is 1.
    case AF_MOVE_STEPS:
        ZQT_MSG(fwfocaf_level, "%4d:%s: AFFW AF: AF_MOVE_STEPS: %d\n", int(c->af_out.target));
        id = HLLC_MSG_MOVE_STEPS;
        words[0] = uint32_t(c->af_out.target);
        words[1] = 1;
        words[3] = c->h3a_time;
        break;
    default:
        if (c->af_out.command == AF_STOP)
            ZQT_MSG(fwfocaf_level, "%4d:%s: AFFW AF: AF_STOP:\n");
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
        ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit %s\n", "ok");
        return;
    }
    // The awaited reply is the id of this very move combined with HLLC_REPLY, stored before the
    // message goes out.
    c->expected_reply = id | HLLC_REPLY;
    (void)affw_hllc_send_move(c, id, words);
    affw_put_trace_sample(c, HLLC_START);
    c->flags |= AFFW_FLAG_LENS_PENDING;
    ZQT_FUNC(fwfocaf_level, "%4d:%s: AFFW AF: Exit %s\n", "ok");
}

// Fills the H3A configuration for the single search. The coefficients come from the first source
// available: the filter test set, then the library's filter pair, then entry 0 of the tuning. Even
// groups get filter 0 and odd groups filter 1, except in the filter test, where all four share one
// coefficient set.
void affw_af_fill_output(affw_ctx* c, fw_focus_control_out* out)
{
    const dtp_affw& f = c->dtp.affw;
    out->hwc = c->hwc;
    out->vwc = c->vwc;
    out->whs = c->whs;
    out->wvs = c->wvs;
    out->max_exposure = c->max_exposure;
    out->out_prm_0 = f.h3a_out_prm_0;
    out->out_prm_1 = f.h3a_out_prm_1;
    out->out_prm_2 = f.h3a_out_prm_2;
    out->out_prm_3 = f.h3a_out_prm_3;
    // The library filters count only as a pair; with one missing, both extra values are 0 and the
    // tuning's coefficients are used.
    const bool both = c->af_prm.filter_0 && c->af_prm.filter_1;
    const uint32_t extra0 = both ? c->af_prm.filter_0->hp2lp : 0;
    const uint32_t extra1 = both ? c->af_prm.filter_1->hp2lp : 0;
    if (f.filt_select_enable == 1 && f.filt_test_coefs && f.filt_test_count) {
        // filter_counter may run past the list, as the remainder wraps it: with 5 sets, counter 7
        // selects set 2. The check for a non-zero count above keeps the remainder defined.
        const int16_t* test = f.filt_test_coefs[c->filter_counter % f.filt_test_count];
        for (int g = 0; g < 4; ++g)
            fill_group(out->group[g], test, g % 2 ? extra1 : extra0);
    } else if (both) {
        for (int g = 0; g < 4; ++g)
            fill_group(out->group[g], g % 2 ? c->af_prm.filter_1->coef : c->af_prm.filter_0->coef,
                g % 2 ? extra1 : extra0);
        for (int i = 0; i < 11; ++i) {
            ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG,
                "%4d:%s: AFFW AF: H3A coef_f_0[%ld]-> %ld\n", long(i), long(out->group[0].coef[i]));
            ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG,
                "%4d:%s: AFFW AF: H3A coef_f_1[%ld]-> %ld\n", long(i), long(out->group[1].coef[i]));
        }
    } else {
        // Stands in for a filter bank that the tuning lacks, so the groups are filled with defined
        // values.
        static const int16_t kZero[11] = {};
        const dtp_af& a = c->dtp.af;
        const int16_t* f0 = a.af_h3a_filt_0 ? a.af_h3a_filt_0[0].coef : kZero;
        const int16_t* f1 = a.af_h3a_filt_1 ? a.af_h3a_filt_1[0].coef : kZero;
        for (int g = 0; g < 4; ++g)
            fill_group(out->group[g], g % 2 ? f1 : f0, 0);
    }
    ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: AFFW AF: H3A hwc-> %d\n", int(out->hwc));
    ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: AFFW AF: H3A vwc-> %d\n", int(out->vwc));
    ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: AFFW AF: H3A whs -> %d\n", int(out->whs));
    ZQT_LOG(fwfocaf_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: AFFW AF: H3A wvs-> %d\n", int(out->wvs));
}

// The continuous AF counterpart of affw_af_fill_output: same windows and exposure limit, but fixed
// output parameters instead of tuned ones, coefficients from c->caf_prm and an extra value of 0 in
// each group.
void affw_caf_fill_output(affw_ctx* c, fw_focus_control_out* out)
{
    out->hwc = c->hwc;
    out->vwc = c->vwc;
    out->whs = c->whs;
    out->wvs = c->wvs;
    out->max_exposure = c->max_exposure;
    out->out_prm_0 = 0;
    out->out_prm_1 = 1;
    out->out_prm_2 = 0;
    out->out_prm_3 = 0;
    for (int g = 0; g < 4; ++g)
        fill_group(out->group[g], g % 2 ? c->caf_prm.filter_1 : c->caf_prm.filter_0, 0);
}
