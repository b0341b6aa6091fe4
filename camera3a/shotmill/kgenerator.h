// The capture-parameter generator: turns the viewfinder's 3A state and the capture path's
// statistics into one record of image-pipe settings per request, and writes its section of the
// capture maker note. Passive: a command is selected with kgenerator_control and run with
// kgenerator_process on the caller's thread.
#ifndef CAMERA3A_SHOTMILL_KGENERATOR_H
#define CAMERA3A_SHOTMILL_KGENERATOR_H

#include <cstdint>

#include "hal_types.h"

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
    uint16_t digital_gain;
    uint8_t coef[4];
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

struct kgen_exposure {
    uint8_t update;
    uint32_t exposure;
    uint16_t analog_gain;
    uint32_t reserved;
};

struct kgen_value_block {
    uint8_t update;
    uint32_t value;
};

struct kgen_ipp {
    uint8_t update;
    uint32_t version;
    uint16_t values[20];
};

// One record of image-pipe settings (zeroed at the start of every process call).
struct kgen_output {
    kgen_wbal wbal;
    hat_h3a_aewb_config h3a;
    kgen_rgb_matrix rgb2rgb;
    kgen_rgb_matrix csc;
    kgen_lsc lsc;
    kgen_exposure exposure;
    kgen_value_block y_level;
    kgen_value_block color_temp;
    kgen_value_block flash_required;
    kgen_ipp ipp;
};

struct kgen_ctx {
    uint32_t pending;
    uint32_t created;
    hat_handle* hal;
    void* ae;                  // the exposure module's instance
    uint32_t ae_calc_mode;     // its calculation mode for the next run
    uint8_t flash_light_ratio; // share of flash light, for the next white-balance run
    uint32_t ae_dgain;         // the exposure module's digital gain of its last run (8.8)
    hat_h3a_aewb_config h3a;   // the last H3A window distribution
    kgen_output saved;         // the last successful output: source of the maker-note section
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
