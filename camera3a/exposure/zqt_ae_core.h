// The AE core's private memory: the context the module allocates (zqt_ae_context_size bytes)
// and the calculation records that live in it.
#ifndef CAMERA3A_ZQT_AE_CORE_H
#define CAMERA3A_ZQT_AE_CORE_H

#include "zqt_ae.h"

// Lays out the working data of an exposure calculation and of the core around it. A
// zqt_ae_calc_data slot ties one calculation together by pointers: the statistics, faces and
// parameters it refers to, its ae_calc_state and its result. State and result each embed an
// ae_calc_report of their own, the record that ae_summary_from_report takes as input.
// zqt_ae_context embeds the slots, the state and the result by value, so a single allocation holds
// them all.
struct ae_calc_report {
    uint8_t y_maximum_limit, y_maximum_limit_low, max_search_y_limit, low2hight_y_max_ratio;
    uint8_t avg2Ymax_min, avg2Ymax_max, ll_thrs0, ll_thrs1;
    uint8_t level_offset;
    uint32_t lower_mass, walk_coarse, walk_fine, walk_lum;
    uint16_t G, n, P, o, B;
    uint32_t ll_start, ll_level, ll_mass_pct, N, ll_mean, W_pct, index_B, lowland_B, colour_limit,
        window_mass;
    uint16_t inverse_brightness, change_before_fb, change_after_fb, final_change, saturated_share,
        fb_threshold_used, fb_threshold_next;
};

// Some fields are narrower here than in ae_calc_state: change has 16 bits instead of 32,
// saturated_share 8 instead of 32. Values must be in range before they are stored, since 300 kept
// in 8 bits reads back as 44.
struct zqt_ae_calc_result {
    uint16_t change;
    uint8_t level;
    uint16_t face_flag;
    uint8_t flash_light_ratio;
    uint16_t intensity;
    uint8_t cleared8;
    uint16_t cleared16;
    uint8_t saturated_share;
    ae_calc_report report;
};

struct ae_calc_state {
    uint8_t kind;
    // Entries are 16 bits wide and wrap past 65535.
    uint16_t lum[256];
    uint16_t coarse[512];
    // Has 51 entries more than coarse and fine, so a loop over it needs its own bound.
    uint16_t smooth[563];
    uint16_t fine[512];
    uint8_t pos_weight[32][36];
    uint32_t saturated_share;
    uint8_t level_offset;
    uint32_t brightness;
    uint16_t colour_limit;
    uint32_t N;
    uint32_t ll_mass;
    uint16_t ll_mean;
    uint16_t mean_level;
    uint32_t change;
    uint16_t fb_threshold;
    uint16_t face_hist[AE_MAX_FACES][256];
    uint16_t face_count[AE_MAX_FACES];
    int16_t color_matrix[9];
    ae_calc_report report;
    const ae_calc_params* params;
};

struct zqt_ae_calc_data {
    uint32_t state; // 0 free, 1 calculating, 2 finished
    ae_calc_state* calc_state;
    zqt_ae_calc_result* result;
    const ae_h3a_stats* stats;
    const ae_h3a_stats* flash_stats;
    uint32_t no_calc;
    ae_face_set* faces;
    uint64_t preview_total;
    uint8_t preview_level;
    uint16_t target_factor;
    // 64 bits here but 32 in zqt_ae_context, where a plain assignment would keep only the low
    // half.
    uint64_t frame_total;
    uint8_t level_offset;
    const ae_calc_params* params;
};

struct ae_limit_set {
    uint32_t min_exposure, max_exposure;
    uint16_t min_gain, max_gain;
};

struct ae_iris_record {
    uint8_t preferred, current;
    uint16_t factors[5];
    // Must not exceed 5, the length of both factors and ranges.
    uint8_t count;
    struct {
        uint64_t low, high;
    } ranges[5];
};

// A byte copy of the context copies its pointers unchanged, so a slot pointer into the old block
// would still lead there.
struct zqt_ae_context {
    uint32_t exp_mode;
    uint8_t suspend;
    uint32_t manual_exposure;
    uint16_t manual_gain;
    uint16_t manual_aperture;
    uint16_t ev_factor;
    uint32_t spot_weighting, word_after_spot, mains;
    zqt_ae_output* output;
    ae_exposure_feedback* feedback;
    ae_view_params* view;
    ae_mode_limits* mode_limits;
    const uint16_t* aperture_list;
    const uint16_t* flash_defaults;
    ae_limit_set set_a, set_b, set_c, set_d;
    uint16_t converged, exceeds_max, flash_field, flash_intensity;
    uint8_t mean_level, frame_flag, flash_light_ratio;
    uint32_t frame_total;
    uint64_t target_total, previous_target, stepped_total;
    struct {
        uint64_t total, stamp;
    } history[6]; // entries 1..5
    int8_t skip;
    int8_t unstable;
    uint32_t clamp_dir, prev_clamp_dir;
    uint8_t iris_index;
    uint64_t flash_total;
    uint8_t face_flash_request;
    zqt_ae_calc_data slot_a;
    ae_h3a_stats stats_copy;
    zqt_ae_calc_data slot_b;
    ae_face_set face_windows;
    zqt_ae_calc_result result;
    uint16_t digital_gain, calc_target, load_defaults;
    uint16_t iris_factors[5];
    uint8_t iris_count;
    uint32_t focus_max_exposure;
    ae_calc_summary summary;
    uint16_t flicker_period;
    struct {
        uint32_t exposure[12];
        uint16_t gain[12];
        // At most 12, as exposure and gain end at index 11.
        uint8_t count;
    } stage;
    ae_iris_record iris;
    ae_stage_table empty_stage;
    ae_calc_state calc_state;
};

// Internal steps shared by the core's files.
void ae_set_exp_gain_limits();
// Takes no context argument, like its two neighbours, so it depends on shared state being set up
// before the call.
void ae_init_iris_mults();
uint16_t ae_exceeds_max_exposure();
int ae_calc_init(zqt_ae_calc_data* slot, ae_calc_state* state, int kind);
int analyze_histogram(ae_calc_state* state);
void ae_summary_from_report(ae_calc_summary* summary, const ae_calc_report& report);

#endif
