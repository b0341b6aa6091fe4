// The auto-focus library's interface to the 3A server: its nine operations and the records
// they exchange. The server's focus class fills the control and process inputs and reads the
// outputs; the library owns its context, of which the server holds only the address.
#ifndef CAMERA3A_FW_FOCUS_H
#define CAMERA3A_FW_FOCUS_H

#include <cstddef>
#include <cstdint>

struct fw_algo_create_in;
struct fw_algo_version;

enum fw_af_mode : uint32_t {
    AF_MODE_AUTO = 0,
    AF_MODE_MANUAL = 1,
    AF_MODE_MACRO = 2,
    AF_MODE_CONTINUOUS = 3,
    AF_MODE_PORTRAIT = 4,
    AF_MODE_INFINITY = 5,
    AF_MODE_HYPERFOCAL = 6,
    AF_MODE_EXTENDED = 7,
    AF_MODE_CONTINUOUS_NORMAL = 8,
    AF_MODE_CONTINUOUS_EXTENDED = 9,
};
enum fw_af_ctrl_mode : uint32_t {
    AF_CTRL_MODE_NORMAL = 0,
    AF_CTRL_MODE_SUSPEND = 1,
    AF_CTRL_MODE_ABORT = 2,
};
enum fw_af_spot : uint32_t {
    AF_SPOT_SINGLE_CENTER = 0,
    AF_SPOT_MULTI_NORMAL = 1,
    AF_SPOT_MULTI_AVERAGE = 2,
    AF_SPOT_MULTI_CENTER = 3,
};
enum fw_af_state : uint32_t {
    AF_STATE_RUNNING = 0,
    AF_STATE_FAIL = 1,
    AF_STATE_SUCCESS = 2,
    AF_STATE_SUSPEND = 3,
    AF_STATE_IDLE = 4,
};

// The sensor mode, exposure and choices of one control request (and of creation).
struct fw_focus_control_in {
    uint32_t spot;    // fw_af_spot, not read
    uint32_t mode;    // fw_af_mode
    uint32_t control; // fw_af_ctrl_mode
    int32_t full[4];  // left, top, width (line length in pixel clocks), height (frame lines)
    int32_t active[4];
    uint32_t sensor_words[2];
    int32_t pixel_width, pixel_height;
    uint32_t sensitivity;
    uint32_t pixel_clock; // Hz
    uint32_t spare;
    uint8_t position;       // manual lens position 0 (macro) .. 100 (infinity)
    uint8_t face_tracking;  // bit 0
    uint32_t exposure_time; // microseconds
    uint32_t analog_gain;
    uint32_t y_level;
};
static_assert(sizeof(fw_focus_control_in) == 88, "control input layout");
static_assert(offsetof(fw_focus_control_in, exposure_time) == 76, "control input layout");

// One H3A filter set as the image pipe takes it: eleven coefficients and the set's extra word.
struct fw_focus_filter_group {
    int32_t coef[11];
    uint32_t extra;
};

// The H3A auto-focus configuration the library asks for.
struct fw_focus_control_out {
    uint32_t hwc, vwc;     // paxel counts
    uint32_t whs, wvs;     // window size in 1/256 of the active window
    uint32_t max_exposure; // microseconds
    uint32_t out_prm_0;
    uint8_t out_prm_1;
    uint8_t spare[3];
    uint32_t out_prm_2, out_prm_3;
    fw_focus_filter_group group[4]; // 0 and 2: filter 0; 1 and 3: filter 1
};
static_assert(sizeof(fw_focus_control_out) == 57 * 4, "control output is 57 words");

struct fw_focus_control {
    fw_focus_control_in* in;
    fw_focus_control_out* out;
};

struct fw_focus_create_in {
    char camera[64];
    fw_algo_create_in* algo; // HAL object and DTP record list
    fw_focus_control_in* control;
    fw_focus_control_out* out;
};

// One paxel of an H3A auto-focus statistics buffer (48 bytes).
#define H3A_AF_PAXEL_SIZE 48u

struct fw_focus_process_in {
    uint32_t paxel_count;
    uint32_t paxel_pixels;
    const void* paxels; // paxel_count records of H3A_AF_PAXEL_SIZE bytes
    uint32_t frame;
    uint32_t exposure_time;
    uint32_t analog_gain;
    uint32_t reserved_0;
    uint32_t time_sec, time_usec; // H3A time stamp
    uint32_t reserved_1;
    int32_t faces[10][4]; // start x, start y, size x, size y (1/256 of the image)
    uint32_t face_count;
    uint32_t reserved_2;
    uint16_t h3a_window[4]; // start x, size x, start y, size y (1/256 of the image)
    uint16_t paxel_grid[2]; // paxels per row, paxel rows
    uint16_t view_ratio[2]; // 256 = the whole sensor
};

struct fw_focus_process_out {
    uint32_t reserved;
    int32_t lens_position;
    uint32_t state; // fw_af_state
    uint32_t result;
    uint16_t zone;
};

struct fw_focus_status {
    uint32_t state; // fw_af_state
    uint32_t result;
    uint16_t zone;
};

// The AF section of the maker note.
#define AF_ANCILLARY_SIZE 1424u

extern "C" {
[[nodiscard]] int auto_focus_version(fw_algo_version* version);
[[nodiscard]] int auto_focus_create(void** handle, void* create_in);
[[nodiscard]] int auto_focus_delete(void* handle);
[[nodiscard]] int auto_focus_control(void* handle, void* control, void* unused);
[[nodiscard]] int auto_focus_process(void* handle, void* in, void* out);
[[nodiscard]] int auto_focus_status(void* handle, void* status);
[[nodiscard]] int auto_focus_mknote(
    void* handle, void* section, uint32_t size, uint32_t size_again);
[[nodiscard]] int auto_focus_store(void* handle, void** copy, uint32_t* word);
[[nodiscard]] int auto_focus_restore(void* handle, void* copy);
}

#endif
