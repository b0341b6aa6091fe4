// Conversions between the framework's AE records and the core's: control record to
// configuration, frame input to core input (statistics paxels, faces, frame values) and core
// result to framework result.
#include <cstring>

#include "auto_exposure.h"
#include "fw_utils.h"
#include "zqt_ae.h"
#include "zqt_dbg.h"

namespace {

// The level is handed to each ZQT_LAYER call in this file, so changing it here affects the logging
// of these conversions alone.
uint32_t g_wrapper_level = 7; // fixed: no debug variable exposes it

// Looks up the core's number for a framework calculation mode. The framework's 0 and 1 become 0
// and 6, the pair auto_exposure_process treats as preview. Several modes can share a number: 5 and
// 9 both become 2.
uint32_t map_calc_mode(uint32_t mode)
{
    // The position is the framework's value, so the entries must keep the order of
    // fw_ae_calc_mode. A mode of 10 or more becomes 0.
    static const uint32_t table[10] = {0, 6, 7, 9, 8, 2, 3, 4, 1, 2};
    return mode < 10 ? table[mode] : 0;
}

// The core knows fewer scene modes than the framework: macro and portrait share 1, landscape and
// night portrait share 2, auto and manual share 0. auto_exposure_control uses the result as an
// index into the per-mode limit tables, so an unknown mode must yield a valid index too.
uint32_t map_exp_mode(uint32_t mode)
{
    static const uint32_t table[10] = {0, 4, 5, 3, 6, 1, 1, 2, 2, 0};
    return mode < 10 ? table[mode] : 0;
}

} // namespace

// The aperture has no influence: the blend is 0 for each call, and so is the iris index derived
// from it in the statistics record.
int auto_exposure_get_blend(uint16_t, uint16_t* blend)
{
    if (blend)
        *blend = 0;
    return 0;
}

// Fills the parts of the configuration that depend on the control. The tuning pointers set by
// auto_exposure_create are left alone, and the view fields are for the caller to set afterwards.
// The control's sensitivity must already have been range-checked when limits is given.
int ae_prepare_cfg_in(const ae_control_in* control, zqt_ae_config* config, zqt_ae_output* output,
    ae_exposure_feedback* feedback, ae_mode_limits* limits)
{
    ZQT_LAYER(
        g_wrapper_level, 1, "%4d:%s: Control Configuration data:=============================\n");
    config->calc_mode = map_calc_mode(control->calc_mode);
    config->exp_mode = map_exp_mode(control->exp_mode);
    config->suspend = control->ctrl_mode != 0 ? 1 : 0;
    config->manual_exposure = control->shutter;
    // -1 means that no manual gain is set and becomes 0xFFFF. auto_exposure_status tests for that
    // same mark when it chooses the source of the ISO value, so the two must change together.
    config->manual_gain = control->again == -1 ? 0xFFFF : uint16_t(ev_tenths_to_q8(control->again));
    config->manual_aperture = uint16_t(control->apert);
    config->ev_factor = uint16_t(ev_tenths_to_q8(control->EV_compensation));
    config->spot_weighting = control->spot_weighting == 1 || control->spot_weighting == 2
        ? control->spot_weighting
        : 0;
    // The core numbers the mains settings differently: 1 becomes 2, 2 becomes 0, and everything
    // else becomes 1.
    config->mains = control->mains_frequency == 1 ? 2 : control->mains_frequency == 2 ? 0 : 1;
    config->output = output;
    config->feedback = feedback;
    config->focus_max_exposure = control->max_shutter;
    // Turns the 16.16 sensitivity into its reciprocal with 256 as one: 2.0 is 0x20000, shifted to
    // 512, which gives 128. A shifted value of 0 would divide by zero.
    if (limits)
        limits->sensitivity_factor = 65536u / (control->sensitivity >> 8);
    return 0;
}

// Builds the core's input for one frame. It has to run before the core's steps, because output
// still holds the previous frame's result, and that is what the feedback and current aperture are
// taken from.
int zqt_ae_data_in_prepare(const ae_dtp_data* tuning, ae_h3a_stats* stats, ae_face_set* faces,
    const ae_process_in* in, zqt_ae_process_in* core_in, const zqt_ae_output* output,
    ae_exposure_feedback_frame* feedback)
{
    ZQT_LAYER(g_wrapper_level, 0, "%4d:%s: AEFW Wrappers : Enter\n");
    const uint16_t* idx = tuning->h3a_index;
    uint32_t n = in->win_count_h * in->win_count_v;
    if (n > AE_MAX_PAXELS)
        n = 0; // a grid the record cannot hold: the previous frame's entries stay
    if (in->h3a && n) {
        // Statistics come in groups of eight paxels; a remainder is read through its own pointer.
        // With 20 paxels there are 2 groups and a rest of 4, so entries 16 to 19 come from
        // h3a_last.
        uint32_t groups = n / 8, rest = n - 8 * groups;
        ZQT_LAYER(g_wrapper_level, 0, "%4d:%s: AEFW Wrappers : packet_num= %d; last_num= %d\n",
            int(groups), int(rest));
        auto entry = [&](uint32_t at, const uint8_t* words) {
            // The mask keeps a tuning index within the paxel's eight words, and the byte copy puts
            // no alignment demand on the statistics buffer.
            auto word = [&](uint16_t i) -> uint32_t {
                uint16_t v;
                memcpy(&v, words + 2 * (i & 7), 2);
                return v;
            };
            ae_h3a_entry& e = stats->paxel[at];
            e.sum[0] = uint16_t(word(idx[1]) / 4);
            // This sum adds two words, so it is divided by 8 where the others are divided by 4,
            // keeping the same scale: words 400 and 408 give 101, just as a single 404 does.
            e.sum[1] = uint16_t((word(idx[2]) + word(idx[3])) / 8);
            e.sum[2] = uint16_t(word(idx[0]) / 4);
            e.one = 1;
        };
        // A group takes 144 bytes although its eight paxels of 16 bytes fill only 128; the other
        // 16 are stepped over.
        for (uint32_t g = 0; g < groups; ++g)
            for (uint32_t j = 0; j < 8; ++j)
                entry(8 * g + j, in->h3a + 144 * g + 16 * j);
        // Without a pointer to the partial group, the tail entries keep their earlier contents.
        for (uint32_t j = 0; j < rest && in->h3a_last; ++j)
            entry(8 * groups + j, in->h3a_last + 16 * j);
    } else if (!in->h3a) {
        ZQT_LAYER(g_wrapper_level, 2, "%4d:%s: AEFW Wrappers : H3A NULL!!!\n");
    }
    stats->stamp = in->frame_index;
    stats->exposure = in->shutter;
    stats->gain = uint16_t(ev_tenths_to_q8(int32_t(in->again)));
    uint16_t blend = 0;
    auto_exposure_get_blend(uint16_t(in->aperture), &blend);
    stats->iris_index = blend;
    // The white-balance gains come in the statistics' colour pattern (white balance places
    // each colour's gain at the word that holds that colour in a paxel), so each sum takes the
    // gain of the word it was read from: red, green, blue by the tuning's word indices. (A
    // fixed 0, 3, 1 fits only the pattern with red first and blue last.)
    stats->channel_gain[0] = uint16_t(in->wb_gain[idx[1] & 3]);
    stats->channel_gain[2] = uint16_t(in->wb_gain[idx[0] & 3]);
    // Green was summed from two words, but the gain is taken from the first of them, idx[2]. The
    // mask folds the eight word positions onto the four gains, so word 5 uses gain 1.
    stats->channel_gain[1] = uint16_t(in->wb_gain[idx[2] & 3]);
    stats->pixels_per_paxel = uint16_t(in->pix_in_win);
    stats->paxels_per_row = uint16_t(in->win_count_h);
    stats->paxel_rows = uint16_t(in->win_count_v);

    // The core input holds pointers, not copies: the three records must stay alive and unmoved
    // while the core works with them.
    core_in->stats = stats;
    core_in->feedback = feedback;
    core_in->faces = faces;
    feedback->word = 0;
    feedback->gain_factor[0] = feedback->gain_factor[1] = feedback->gain_factor[2] = 256;
    feedback->total = output->total;
    feedback->level = uint8_t(output->ave_y_level);

    const ae_face_input& f = in->faces;
    // A negative count becomes 0 and a large one is capped, so the copy below stays within the
    // face record.
    uint32_t count = f.count < 0 ? 0 : uint32_t(f.count);
    if (count > AE_MAX_FACES)
        count = AE_MAX_FACES;
    // Without an update the boxes of an earlier frame remain, and the test on box 0 further down
    // then applies to those.
    if (f.update)
        for (uint32_t i = 0; i < count; ++i)
            faces->box[i] = {f.box[i].left, f.box[i].top, f.box[i].width, f.box[i].height};
    faces->update = f.update;
    faces->enable = f.enable;
    faces->pass_through = f.pass_through;
    // Box 0 decides for the whole set: if its width or height is 0, the count passed on is 0
    // whatever the input said.
    if (f.enable && faces->box[0].width != 0 && faces->box[0].height != 0) {
        faces->count = count;
        faces->importance_mask = f.mask;
    } else {
        faces->count = 0;
    }

    core_in->current_aperture = output->aperture;
    core_in->zero_word = 0;
    core_in->flash_required = in->flash_required;
    core_in->second_flash_word = in->second_flash_word;
    core_in->preflash_reference = in->total_exp_in;
    core_in->frame_total = in->last_frame_total_exp;
    // Distance is passed on as a reciprocal, with 0 handled apart to avoid dividing by it: an
    // input of 20 gives 500, and 0 gives 1000.
    core_in->object_distance = in->o_distance == 0 ? 1000 : 10000u / in->o_distance;
    core_in->mean_level = in->ave_y_level;
    core_in->focus_mode = in->focus_mode;
    core_in->focus_result = in->af_result;
    core_in->preview_saturation = in->prv_pixel_sat;
    ZQT_LAYER(g_wrapper_level, 0, "%4d:%s: AEFW Wrappers : Exit\n");
    return 0;
}

// Copies the core's result into the framework's record, turning the two analogue gains from
// multipliers with 256 as one into tenths of a stop.
int zqt_ae_data_out_populate(
    const zqt_ae_output* output, zqt_ae_process_in* core_in, ae_process_out* out)
{
    out->shutter = output->shutter;
    out->shutter_cap = output->shutter_cap;
    out->again = uint32_t(ratio_to_ev_tenths(output->again_mult, 256));
    out->again_cap = uint32_t(ratio_to_ev_tenths(output->again_cap_mult, 256));
    out->dgain = output->dgain;
    out->aperture = output->aperture;
    out->aperture_cap = output->aperture_cap;
    // This value lasts only until the next frame, when auto_exposure_process replaces it with the
    // total of the last preview frame before any core step runs.
    core_in->applied_total = output->texp;
    // The framework's field has 32 bits; the context keeps the total at its full width in
    // last_texp.
    out->texp = uint32_t(output->texp);
    out->ave_y_level = output->ave_y_level;
    out->prv_pixel_sat = output->prv_pixel_sat;
    out->frame_total = output->frame_total;
    out->flash_light_ratio = output->flash_light_ratio;
    out->converged = output->converged;
    out->flash_required = output->flash_required;
    out->flash_intensity = output->flash_intensity;
    out->flash_field = output->flash_field;
    out->assist_required = output->assist_required;
    out->reserved_b = 0;
    out->assist_intensity = 50;
    ZQT_LAYER(g_wrapper_level, 1, "%4d:%s: ==========AE OUT:============\n");
    return 0;
}
