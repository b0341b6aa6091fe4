// Auto exposure: the tuning record read from the DTP data, the records the module exchanges
// with its integer algorithm core, and the core's entry points. Units: exposure times in
// microseconds, gains and factors in 8.8 (256 = 1.0), totals = exposure x gain x iris factor
// / 65536 in 64 bits.
#ifndef CAMERA3A_ZQT_AE_H
#define CAMERA3A_ZQT_AE_H

#include <cstdint>

struct ts_dtp;

#define ZQT_AE_VERSION 20112u
#define AE_DTP_DATA_SIZE 11933u
#define AE_MAX_PAXELS 4608u
#define AE_MAX_FACES 10u
#define AE_MODES 7

// ---- Tuning record -------------------------------------------------------------------------

struct ae_stage_table {
    uint32_t stage_exposure[10];
    uint16_t stage_gain[10];
};

struct ae_capture_limits {
    uint32_t min_exposure, mode_max_cap, flash_min_exposure, flash_max_cap, capture_max_cap;
    const ae_stage_table* capture_stage_tables[AE_MODES];
    const ae_stage_table* flash_stage_tables[AE_MODES];
    uint16_t mode_max_gain[AE_MODES];
    uint16_t flash_gain_cap;
    uint32_t sensor_max_exposure;
    uint16_t sensor_max_gain;
    uint32_t line_time;
    uint32_t iris_change_exposure;
    uint16_t iris_change_gain;
    uint32_t iris_exposure_limit;
    uint8_t preferred_iris[AE_MODES];
};

struct ae_mode_limits {
    const ae_capture_limits* capture;
    uint32_t mode_byte;
    uint32_t min_exposure, max_exposure;
    uint16_t max_gain;
    const ae_stage_table* preview_stage_tables[AE_MODES];
    const ae_stage_table* fast_stage_tables[AE_MODES];
    uint8_t focus_preferred_iris[AE_MODES];
    uint32_t fast_max_exposure[AE_MODES];
    uint32_t reference_total;
    uint32_t iris_change_exposure;
    uint8_t preferred_iris;
    uint32_t sensitivity_factor;
    uint32_t line_time;
};

struct ae_calc_params {
    uint16_t ft_hp_low_limit, ft_hp_high_limit, ft_lp_low_limit, ft_lp_high_limit;
    uint8_t ft_thrsh, ft_flash_req_limit;
    uint16_t corr_pax_coef, min_exp_change, max_exp_change, feedback, feedback_sat_thr,
        sat_color_threshold;
    uint8_t pos_weight_size_x, pos_weight_size_y, color_size, y_maximum_limit, y_maximum_limit_low,
        max_search_y_limit, low2hight_y_max_ratio, ll_maximum_limit, use_ll, avg2Ymax_min,
        avg2Ymax_max, ll_avg2max_thrs[4], min_nosat_part, lowland_width_min;
    uint16_t exposure_mult;
    const uint8_t* color_table;      // 64 x 64, [blue ratio][red ratio]
    const uint8_t* second_table;     // 64 x 64, not used by the calculation
    const uint8_t* pos_weight_table; // 32 rows x 36
    int16_t color_matrix[9];
};

struct ae_view_params {
    uint32_t preview_max[AE_MODES], capture_max[AE_MODES], flash_max[AE_MODES];
    uint16_t view_half;
    uint8_t step_tolerance;
    uint16_t stable_ratio;
    uint8_t convergence_tolerance;
    uint8_t iris_hysteresis;
    uint16_t dead_band;
    const uint16_t* damping_table;
    uint8_t history_depth;
    const ae_calc_params* calc_params;
    const ae_calc_params* flash_calc_params;
    const uint16_t* flash_power_table;
    uint32_t view_tail_word;
};

enum { AE_STAGE_PREVIEW = 0, AE_STAGE_CAPTURE = 1, AE_STAGE_FLASH = 2, AE_STAGE_FAST = 3 };
enum { AE_VIEW_VID = 0, AE_VIEW_CAP = 1 };

struct ae_dtp_data {
    uint32_t dtp_words[4];
    uint16_t h3a_index[4];
    uint16_t extra_table_1[21], extra_table_2[21];
    ae_stage_table stages[4][AE_MODES]; // preview, capture, main flash, fast preview
    uint16_t cap_damping_table[18], vid_damping_table[18];
    uint16_t flash_power_table[10];
    uint8_t color_table[64 * 64];
    uint8_t second_table[64 * 64];
    uint8_t pos_weight_table[32 * 36];
    ae_capture_limits capture_limits;
    ae_mode_limits mode_limits;
    ae_calc_params calc[3];
    ae_view_params view[2]; // VID, CAP
    uint16_t aperture_list[6];
    uint16_t flash_defaults[5];
    uint32_t dtp_tail_word;
};

struct dtp_cursor;
struct dtp_reader_ops;
// Looks the AE record up (algorithm 3, id 1, mode mask 12, keys 2 and 1) and parses it:
// 0, or -1 when it is missing, refused or an argument is absent.
int ae_dtp_lookup(ae_dtp_data* data, ts_dtp* list);
int ae_zqt_2_parse_dtp(void* data, dtp_cursor* cursor, const dtp_reader_ops* ops);

// ---- Records between the module and the core -----------------------------------------------

struct ae_h3a_entry {
    uint16_t sum[3]; // red, green, blue sums of the paxel
    uint16_t one;
};

struct ae_h3a_stats {
    uint32_t stamp;
    uint32_t exposure;
    uint16_t gain;
    uint16_t iris_index;
    uint16_t channel_gain[3]; // applied to sums 0, 1 and 2
    uint16_t pixels_per_paxel;
    uint16_t paxels_per_row;
    uint16_t paxel_rows;
    ae_h3a_entry paxel[AE_MAX_PAXELS];
};

struct ae_face_box {
    int32_t left, top, width, height;
};

struct ae_face_set {
    uint8_t update;
    uint8_t enable;
    uint16_t importance_mask;
    uint32_t count;
    uint32_t pass_through;
    ae_face_box box[AE_MAX_FACES];
};

struct ae_exposure_feedback_frame {
    uint16_t word;
    uint16_t gain_factor[3];
    uint64_t total;
    uint8_t level;
};
struct ae_exposure_feedback {
    ae_exposure_feedback_frame frame;
};

struct ae_init_limits {
    uint64_t assist_threshold;
};

struct ae_calc_summary {
    uint8_t bytes[52];
};

struct zqt_ae_output {
    uint32_t shutter;
    uint16_t again_mult;
    uint16_t aperture;
    uint16_t dgain;
    uint64_t texp;
    uint64_t total;
    uint32_t shutter_cap;
    uint16_t again_cap_mult;
    uint16_t aperture_cap;
    uint16_t changed;
    uint16_t converged;
    uint16_t flash_required;
    uint16_t flash_field;
    uint16_t flash_intensity;
    uint16_t ave_y_level;
    uint8_t flash_light_ratio;
    uint8_t assist_required;
    uint8_t prv_pixel_sat;
    uint32_t frame_total;
    const ae_calc_summary* summary;
    uint16_t summary_size;
};

struct zqt_ae_config {
    uint32_t calc_mode;
    uint32_t view_mode;
    uint32_t exp_mode;
    uint8_t suspend;
    uint32_t manual_exposure;
    uint16_t manual_gain;
    uint16_t manual_aperture;
    uint16_t ev_factor;
    uint32_t spot_weighting;
    uint32_t word_after_spot;
    uint32_t mains;
    zqt_ae_output* output;
    ae_exposure_feedback* feedback;
    ae_view_params* view;
    ae_mode_limits* mode_limits;
    const uint16_t* aperture_list;
    const uint16_t* flash_defaults;
    uint32_t word_before_focus;
    uint32_t focus_max_exposure;
};

struct zqt_ae_process_in {
    uint32_t calc_mode;
    const ae_h3a_stats* stats;
    ae_exposure_feedback_frame* feedback;
    ae_face_set* faces;
    uint64_t applied_total;
    uint64_t previous_target;
    uint16_t current_aperture;
    uint64_t given_total;
    uint32_t zero_word;
    uint16_t flash_required;
    uint16_t second_flash_word;
    uint32_t preflash_reference;
    uint32_t frame_total;
    uint32_t object_distance;
    uint16_t mean_level;
    uint8_t focus_mode;
    uint8_t focus_result;
    uint8_t preview_saturation;
};

// ---- The core ------------------------------------------------------------------------------

struct zqt_ae_context;
struct zqt_ae_calc_data;

// The core's active context: set by zqt_ae_init and zqt_ae_do before anything else.
extern zqt_ae_context* aectx;
// 65536 / i rounded half up (entries 0 and 1: 65535).
extern const uint16_t ONE_OVER[512];
extern const int8_t ll_avg2max_scores[4];

uint32_t zqt_ae_context_size();
uint32_t zqt_ae_version();
void zqt_ae_init(
    void* context, const zqt_ae_config* config, ae_init_limits* limits, uint16_t load_defaults);
int zqt_ae_do(void* context, int operation, zqt_ae_process_in* in, zqt_ae_calc_data** slot);
int zqt_ae_calc(zqt_ae_calc_data* slot);

uint64_t ae_exposure_product(uint32_t exposure, uint16_t gain, uint16_t factor);

// Exposure allotment: a total split into exposure time, gain and iris position.
struct ae_allot_manual {
    uint32_t exposure; // 0 automatic
    uint16_t gain;     // 0xFFFF automatic
    uint8_t iris;      // 0 automatic
};
struct ae_allot_result {
    uint32_t exposure;
    uint16_t gain;
    uint8_t iris;
};
struct ae_allot_args {
    uint64_t total;
    const ae_stage_table* stages;
    uint32_t min_exposure, max_exposure;
    uint16_t min_gain, max_gain;
    uint32_t flicker_period;
    ae_allot_manual manual;
    uint8_t preferred_iris, current_iris;
    uint32_t iris_change_exposure;
    uint16_t iris_change_gain;
    uint32_t iris_exposure_limit;
    uint32_t line_time;
    uint8_t iris_hysteresis;
};
// Works on the active context's stage table and iris record (aectx must be set).
void ae_allot(const ae_allot_args& args, ae_allot_result* result);

// Conversions between the module's records and the core's (see ae_wrappers.cpp).
struct ae_control_in;
struct ae_process_in;
struct ae_process_out;
int ae_prepare_cfg_in(const ae_control_in* control, zqt_ae_config* config, zqt_ae_output* output,
    ae_exposure_feedback* feedback, ae_mode_limits* limits);
int zqt_ae_data_in_prepare(const ae_dtp_data* tuning, ae_h3a_stats* stats, ae_face_set* faces,
    const ae_process_in* in, zqt_ae_process_in* core_in, const zqt_ae_output* output,
    ae_exposure_feedback_frame* feedback);
int zqt_ae_data_out_populate(
    const zqt_ae_output* output, zqt_ae_process_in* core_in, ae_process_out* out);
int auto_exposure_get_blend(uint16_t aperture, uint16_t* blend);

#endif
