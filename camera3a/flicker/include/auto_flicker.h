// The flicker detection module: in sequences of four test frames it hands the manager test
// exposures (whole and odd multiples of the half periods of 100 Hz and 120 Hz flicker, with
// the gain that keeps the brightness), feeds the statistics taken with them to the detection
// core, and reports no flicker, 50 Hz or 60 Hz mains.
#ifndef CAMERA3A_AUTO_FLICKER_H
#define CAMERA3A_AUTO_FLICKER_H

#include <cstdint>

#include "flicker_core.h"
#include "fw_algo.h"

struct ts_dtp;

struct flicker_dtp_data {
    uint16_t peak_threshold;
    uint16_t red_index, green1_index, green2_index, blue_index;
};

struct auto_flicker_control_in {
    uint32_t row_time;      // one sensor row, 10 ns units
    uint32_t window_height; // sensor rows of a paxel (low 16 bits)
    uint32_t exposure;      // us
    uint32_t gain;          // tenths of a stop
};

struct auto_flicker_process_in {
    uint32_t exposure; // the frame's exposure, us
    uint32_t gain;
    const uint8_t* h3a;      // AEWB buffer
    const uint8_t* h3a_last; // the last, partial group
    const uint8_t* h3a_end;  // end of its remainder
    uint32_t win_count_h;
    uint32_t win_count_v;
    uint32_t pix_in_win;
    uint32_t h3a_size; // bytes the buffer holds; a grid that needs more is not read
};

struct auto_flicker_process_out {
    uint32_t result;
    uint32_t apply;
    uint32_t exposure;
    int32_t gain;
    uint32_t dgain;
};

struct auto_flicker_state {
    uint32_t result;
    uint32_t frame_count;
    uint32_t step;
};

struct auto_flicker_instance {
    flicker_alg_state* core;
    auto_flicker_control_in control;
    uint32_t frame_count;
    uint32_t step;
    flicker_dtp_data tuning;
    uint32_t last_result;
    int32_t configure_result;
    int32_t test_gain[4];
    uint32_t test_exposure[4];
    uint32_t test_dgain[4];
};

[[nodiscard]] int auto_flicker_create(void** handle, void* create_in);
[[nodiscard]] int auto_flicker_delete(void* handle);
[[nodiscard]] int auto_flicker_control(void* handle, void* control);
[[nodiscard]] int auto_flicker_process(void* handle, void* in, void* out);
[[nodiscard]] int auto_flicker_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int auto_flicker_store(void* handle, void** copy, uint32_t* size);
[[nodiscard]] int auto_flicker_restore(void* handle, void* copy);
[[nodiscard]] int auto_flicker_status(void* handle, void* status);
[[nodiscard]] int auto_flicker_version(fw_algo_version* version);

[[nodiscard]] int dtp_parse_flicker_tuning(flicker_dtp_data* data, ts_dtp* list);
[[nodiscard]] int flicker_check_h3a_frame(
    const auto_flicker_instance* instance, int32_t gain, uint32_t exposure);

#endif
