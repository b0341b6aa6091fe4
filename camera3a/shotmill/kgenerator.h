// The capture-parameter generator: turns the viewfinder's 3A state and the capture path's
// statistics into one record of image-pipe settings per request, and writes its section of the
// capture maker note. Passive: a command is selected with kgenerator_control and run with
// kgenerator_process on the caller's thread.
#ifndef CAMERA3A_SHOTMILL_KGENERATOR_H
#define CAMERA3A_SHOTMILL_KGENERATOR_H

#include <cstdint>

#include "auto_white_balance.h"
#include "effects.h"
#include "fw_tuning.h"
#include "gbce.h"
#include "hal_types.h"
#include "scenes.h"

struct hat_handle;
struct ts_dtp;

enum kgen_command : uint32_t {
    KGEN_CMD_NONE = 0,
    KGEN_CMD_PREFLASH_H3A = 1,
    KGEN_CMD_CAPTURE_H3A_LSC = 2,
    KGEN_CMD_HQ_PROCESSING = 3,
    KGEN_CMD_HP_PROCESSING = 4,
    KGEN_CMD_MANUAL_EXPOSURE = 6,
    KGEN_CMD_PREFLASH_EXPOSURE = 7,
    KGEN_CMD_MAINFLASH_EXPOSURE = 8,
    KGEN_CMD_Y_LEVEL = 9,
    KGEN_CMD_TOTAL_EXPOSURE = 10,
    KGEN_CMD_READ_3A_STATUS = 11,
};

struct kgen_create_in {
    hat_handle* hal;
    ts_dtp* dtp;
};

struct kgen_scene_ctrl {
    uint32_t viewfinder;
    uint32_t scene;
};

struct kgen_effects_ctrl {
    uint32_t effect;
    uint8_t brightness, contrast, saturation, sharpness;
};

struct kgen_input {
    kgen_scene_ctrl* scene;
    kgen_effects_ctrl* effects;
    uint8_t color_temp_valid;
    uint32_t color_temp;
    uint8_t exposure_valid;
    uint32_t exposure;
    uint16_t analog_gain;
    uint32_t total_exposure;
    uint16_t flash_required;
    uint32_t ae_exp_mode;
    int16_t ev_compensation;
    uint32_t flicker_mode;
    uint32_t manual_exposure;
    int32_t iso;
    uint32_t digital_gain;
    uint32_t aperture;
    uint16_t reserved0;
    uint32_t spot_weighting;
    hat_rect ccdc_window;
    hat_rect h3a_area;
    void* h3a_buffer;
    uint32_t h3a_size; // bytes the statistics buffer holds (the modules read no further)
    uint8_t wb_override_valid;
    uint16_t wb_digital_gain;
    uint8_t wb_gains[4];
    uint8_t reserved1[48];
    uint8_t dark_valid;
    uint32_t dark_value;
    uint32_t awb_mode;
    uint8_t* vf_makernote;
    uint32_t sensor_state[2];
};

struct kgen_wbal {
    uint8_t update;
    uint16_t digital_gain; // 8.8, at most 1023
    uint8_t coef[4];
};

struct kgen_gamma {
    uint8_t update, enable;
    uint8_t red[1024], green[1024], blue[1024];
};

struct kgen_rgb_matrix {
    uint8_t update;
    int16_t matrix[9];
    int16_t offset[3];
};

struct kgen_lsc {
    uint8_t update, enable, gain_mode_m, gain_mode_n, gain_format, initial_y, initial_x;
    uint16_t offset;
    uint32_t size;
    const uint8_t* table;
};

struct kgen_dcsub {
    uint8_t update, enable;
    uint16_t value;
};

struct kgen_noise_filter {
    uint8_t update, enable, spread;
    uint16_t thres[32];
    uint16_t str[32];
};

struct kgen_cntbrt {
    uint8_t update, contrast, brightness;
};

struct kgen_dcor {
    uint8_t update, enable, couplet_mode;
    uint16_t detect_correct[4][2];
};

struct kgen_cfa {
    uint8_t update, enable;
    uint32_t format;
    uint8_t vthr, hthr;
    uint8_t table[576];
};

struct kgen_blkadj {
    uint8_t update;
    uint8_t red, green, blue;
};

// The tuning's order: minimum Y, minimum C, maximum Y, maximum C.
struct kgen_yclimits {
    uint8_t update;
    uint8_t value[4];
};

struct kgen_exposure {
    uint8_t update;
    uint32_t exposure;
    uint16_t analog_gain;
    uint32_t reserved;
};

struct kgen_light {
    uint8_t update;
    uint16_t intensity;
    uint32_t value;
};

struct kgen_value_block {
    uint8_t update;
    uint32_t value;
};

struct kgen_blkcmp {
    uint8_t update;
    int8_t b, gb, gr, r;
};

struct kgen_ipp {
    uint8_t update;
    uint32_t version; // 0 none, 1 five values, 2 twenty
    uint16_t values[20];
};

// One record of image-pipe settings (zeroed at the start of every process call). A block
// holds values when its update byte is non-zero.
struct kgen_output {
    kgen_wbal wbal;
    hat_h3a_aewb_config h3a;
    kgen_gamma gamma;
    kgen_rgb_matrix rgb2rgb;
    kgen_rgb_matrix csc;
    kgen_lsc lsc;
    kgen_dcsub dcsub;
    kgen_noise_filter nf;
    kgen_cntbrt cntbrt;
    kgen_dcor dcor;
    kgen_cfa cfa;
    kgen_blkadj blkadj;
    kgen_yclimits yclimits;
    kgen_exposure exposure;
    kgen_light torch;
    kgen_light flash;
    kgen_value_block y_level;
    kgen_value_block color_temp;
    kgen_blkcmp blkcmp;
    kgen_ipp ipp;
    kgen_value_block flash_required;
};

// A scene's override of one image setting.
template <typename T> struct kgen_override {
    uint8_t valid;
    T value;
};

struct kgen_scene_overrides {
    kgen_override<uint32_t> awb_mode;
    kgen_override<uint8_t> sharpness, saturation, contrast;
};

// The generator's instance: its own module instances (outside the 3A server) with the records
// each step fills, the last H3A distribution and the last successful output.
struct kgen_ctx {
    void* awb;
    awb_control_in awb_control;
    awb_process_in awb_in;
    awb_process_out awb_out;
    uint16_t flash_light_ratio; // share of flash light (0-100) for the next white-balance run

    void* scenes;
    scene_entry scene;
    kgen_scene_overrides overrides;

    void* tuning;
    tuning_ctrl tuning_control;
    tuning_input tuning_in;
    tuning_output tuning_out;

    void* effects;
    eff_control_in effects_control;
    eff_ancillary effects_record;

    void* gbce;
    gbce_process_in gbce_in;
    gbce_process_out gbce_out;

    void* ae;
    uint32_t ae_calc_mode; // the exposure module's calculation mode for the next run
    uint32_t ae_dgain;     // the exposure module's digital gain of this call's run (8.8)

    hat_h3a_aewb_config h3a; // the last H3A window distribution
    uint32_t pending;
    uint32_t running; // the command of the process call under way (the steps that differ by it)
    uint32_t created;
    hat_handle* hal;
    kgen_output saved; // the last successful output: source of the maker-note section
};

// All return 0 on success and 1 on failure.
int kgenerator_create(kgen_ctx** handle, const kgen_create_in* in);
int kgenerator_control(kgen_ctx* ctx, uint32_t command);
int kgenerator_process(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kgenerator_delete(kgen_ctx** handle);
int kgenerator_mknote(kgen_ctx* ctx, uint8_t* section, uint32_t size);

// Steps of the command table: 0 or -1.
int kg_fill_maker_note(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_read_du3v_status(kgen_ctx* ctx, kgen_input* in, kgen_output* out);

// Image steps (0 or -1): scene overrides, white balance, tuning tables, GBCE, effects and the
// previewer digital gain; the H3A statistics view the modules read.
int kg_process_scenes(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
const scene_setting* kg_scene_param_find(uint32_t id, const scene_entry* scene);
int kg_process_awb(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_tuning(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_gbce(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_effects(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int32_t kg_black_offset(const kgen_output* out);
int kg_process_digital_gain(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
struct kgen_h3a_view {
    const uint8_t* h3a;
    const uint8_t* h3a_last;
    const uint8_t* h3a_end;
    uint32_t win_count_h, win_count_v, pix_in_win;
    uint32_t cleared;
};
int kg_h3a_statistic_prepare(kgen_h3a_view* view, const void* buffer, hat_h3a_aewb_config config);

// Exposure steps: the exposure module run once in a capture calculation mode (0 or -1).
int kg_process_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_total_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_manual_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_preflash_exp(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_main_flash_exp(kgen_ctx* ctx, kgen_input* in, kgen_output* out);
int kg_process_y_level(kgen_ctx* ctx, kgen_input* in, kgen_output* out);

constexpr uint32_t KGEN_ANCILLARY_SIZE = 5040;
constexpr uint32_t KGEN_MAKERNOTE_SIZE = 16480;

#endif
