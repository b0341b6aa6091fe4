// The auto-exposure module: the framework's records and the operations the 3A manager binds
// through its algorithm record.
#ifndef CAMERA3A_AUTO_EXPOSURE_H
#define CAMERA3A_AUTO_EXPOSURE_H

#include <cstdint>

#include "fw_algo.h"

// The wrapper tests only for non-zero, so any value other than 0 suspends the core.
enum fw_ae_ctrl_mode : uint32_t { AE_CTRL_MODE_NORMAL = 0, AE_CTRL_MODE_SUSPEND = 1 };
// These values index the table in map_calc_mode, and the core's own numbers differ:
// AE_CALC_MODE_FOCUS is 4 here and 8 there. A new or moved entry needs the same change in that
// table.
enum fw_ae_calc_mode : uint32_t {
    AE_CALC_MODE_PREVIEW = 0,
    AE_CALC_MODE_PREVIEW_FAST = 1,
    AE_CALC_MODE_ALLOT = 2,
    AE_CALC_MODE_ALLOT_CAPTURE = 3,
    AE_CALC_MODE_FOCUS = 4,
    AE_CALC_MODE_CAPTURE = 5,
    AE_CALC_MODE_CAPTURE_PREFLASH_XENON = 6,
    AE_CALC_MODE_CAPTURE_MAINFLASH_XENON = 7,
    AE_CALC_MODE_CAPTURE_PREFLASH_LED = 8,
    AE_CALC_MODE_CAPTURE_MAINFLASH_LED = 9,
};
// Also a table index, in map_exp_mode, whose ten entries match AE_EXP_MODE_COUNT. Comparisons with
// these names are valid only before the translation.
enum fw_ae_exp_mode : uint32_t {
    AE_EXP_MODE_AUTO = 0,
    AE_EXP_MODE_BACKLIGHT = 1,
    AE_EXP_MODE_NIGHT = 2,
    AE_EXP_MODE_SPORT = 3,
    AE_EXP_MODE_VERYLONG = 4,
    AE_EXP_MODE_MACRO = 5,
    AE_EXP_MODE_PORTRAIT = 6,
    AE_EXP_MODE_LANDSCAPE = 7,
    AE_EXP_MODE_NIGHT_PORTRAIT = 8,
    AE_EXP_MODE_MANUAL = 9,
    AE_EXP_MODE_COUNT = 10,
};
// Passed to the core in its configuration. auto_exposure_control picks the value from the frame
// rate and uses it to choose the matching tuning view.
enum fw_ae_view_mode : uint32_t { AE_VIEW_MODE_VID = 0, AE_VIEW_MODE_CAP = 1 };

// One request from the framework to configure the module. It is translated field by field, so its
// layout is independent of the core's configuration record.
struct ae_control_in {
    uint32_t ctrl_mode;
    uint32_t calc_mode;
    uint32_t exp_mode;
    uint32_t view_mode;
    // Tenths of a stop, converted to a multiplier with 256 as one for the core.
    int16_t EV_compensation;
    uint16_t speed;
    uint16_t history;
    // Frames per second; 0 means a variable rate and selects the capture view.
    uint8_t framerate;
    uint32_t mains_frequency;
    uint32_t shutter;
    // Manual gain in tenths of a stop, or -1 for none.
    int32_t again;
    uint32_t dgain;
    int32_t apert;
    uint16_t mask;
    // Of this pair, max_shutter reaches the core, as the exposure limit for focusing.
    uint32_t min_shutter, max_shutter;
    int32_t min_again, max_again;
    uint32_t min_dgain, max_dgain;
    uint32_t aperture;
    uint32_t spot_weighting;
    int32_t full[4];   // left, top, width, height
    int32_t active[4]; // left, top, width, height
    uint32_t caller_words[4];
    // Must lie between 1.0 and 256.0, that is from 0x10000 to 0x1000000; a control below or above
    // is refused.
    uint32_t sensitivity; // 16.16
    uint32_t pixel_clock;
    // Non-zero also restarts the exposure history from the core's current output.
    uint16_t load_default;
    uint32_t total_exposure;
};

// Face detection results for a frame. The boxes are taken over only when update is set, and they
// count only when enable is set and the first box has an area.
struct ae_face_input {
    uint8_t update;
    uint8_t enable;
    uint16_t mask;
    struct {
        int32_t left, top, width, height;
    } box[10];
    // Signed: a negative count is treated as no faces.
    int32_t count;
    uint32_t pass_through;
};

// Input for one frame. The statistics are read during the call and reduced to sums in the module's
// own record, so no pointer to the buffers is kept there.
struct ae_process_in {
    const uint8_t* h3a;      // AEWB statistics buffer, or null
    // Needed when the number of windows is not a multiple of eight; if null, those last paxels are
    // not refreshed.
    const uint8_t* h3a_last; // start of the last partial group of eight paxels
    const uint8_t* h3a_end;
    // The product of the first two is the paxel count. If it exceeds AE_MAX_PAXELS, no paxel is
    // read and the earlier sums remain.
    uint32_t win_count_h, win_count_v, pix_in_win;
    uint32_t caller_words_a[5];
    uint32_t shutter; // us
    uint32_t again;   // tenths of a stop
    uint32_t dgain;   // 8.8
    uint32_t frame_index;
    uint32_t time[2];
    uint32_t caller_words_b[2];
    uint32_t aperture;
    uint32_t wb_gain[4]; // 8.8, previewer order
    uint32_t caller_words_c[6];
    ae_face_input faces;
    uint16_t flash_required;
    uint16_t caller_half_a;
    uint16_t second_flash_word;
    uint16_t caller_half_b;
    // An o_distance of 0 is allowed and stands for a fixed default; other values are inverted for
    // the core.
    uint32_t total_exp_in, last_frame_total_exp, o_distance;
    uint16_t ave_y_level;
    uint8_t focus_mode, af_result, prv_pixel_sat;
};

// Result for one frame. The fields ending in _cap belong to the still capture, the plain ones to
// the running preview. The module keeps a copy for status and maker note.
struct ae_process_out {
    uint32_t shutter, shutter_cap;
    uint32_t again, again_cap; // tenths of a stop
    uint32_t dgain;
    uint32_t aperture, aperture_cap;
    uint32_t texp;
    uint16_t reserved_a;
    uint16_t ave_y_level;
    uint32_t converged;
    uint8_t prv_pixel_sat;
    uint8_t flash_light_ratio;
    uint32_t frame_total;
    uint16_t flash_required;
    uint16_t flash_field;
    uint16_t flash_intensity;
    uint16_t assist_required;
    uint16_t reserved_b;
    uint16_t assist_intensity;
    uint32_t exposure_status;
    uint32_t camera_shake;
};

// A condensed view of the last result. Some fields are narrower than in ae_process_out, so gains
// and aperture are cut to 16 or 8 bits on the way.
struct ae_status_out {
    uint16_t flash_required;
    uint32_t af_flash_intensity;
    uint32_t still_flash_intensity;
    uint32_t exposure_status;
    uint16_t again;
    uint16_t dgain;
    uint32_t shutter;
    uint16_t ev_compensation;
    uint16_t iso;
    uint8_t aperture;
    uint32_t camera_shake;
    uint32_t shutter_cap;
    uint32_t again_cap;
    uint32_t total_exposure;
};

// Expected order: create, then control, then process for each frame, and delete at the end. 0
// means success in all of these operations, and other values mean that the call was refused or
// failed.
[[nodiscard]] int auto_exposure_create(void** handle, void* create_in);
[[nodiscard]] int auto_exposure_delete(void* handle);
[[nodiscard]] int auto_exposure_control(void* handle, void* control);
[[nodiscard]] int auto_exposure_process(void* handle, void* in, void* out);
// The copy belongs to the caller until auto_exposure_restore takes it back and frees it. It holds
// a second allocation, so releasing it with a plain free would lose the core's part.
[[nodiscard]] int auto_exposure_store(void* handle, void** copy, uint32_t* word);
[[nodiscard]] int auto_exposure_restore(void* handle, void* copy);
[[nodiscard]] int auto_exposure_status(void* handle, void* status);
[[nodiscard]] int auto_exposure_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int auto_exposure_version(fw_algo_version* version);

#endif
