// The continuous auto-focus algorithm: per frame it reduces the paxels to at most nine zones,
// watches their sharpness and brightness for a change followed by a settled scene, then, with
// exposure frozen, sweeps the lens in steps through the search range (turning round as the
// zones' votes ask), fits a parabola through each zone's sharpness peak, moves the lens to the
// best zone's fitted peak and watches again. No
// allocation, no logging, no thread: the adapter creates the instance and carries out its
// commands.
#ifndef CAMERA3A_CAF_CORE_H
#define CAMERA3A_CAF_CORE_H

#include <cstdint>

struct af_paxel;

struct caf_data_out {
    int32_t lens_value; // target position (CAF_MOVE_TO_POS) or signed steps (CAF_MOVE_STEPS)
    uint8_t found;
    uint8_t confidence;
    int16_t window[4];
    uint32_t absolute;
    uint32_t command; // caf_move_cmd
    uint8_t* debug;
    uint32_t debug_size;
};

struct caf_lens_prm {
    uint16_t words[2];
    int32_t* inf_position;
    int32_t* mac_position;
    int32_t* inf_mes_position; // element 0: lowest position to command
    int32_t* mac_mes_position; // element 0: highest position to command
    uint32_t positioning;
    uint16_t (*step_prm)[4];
    uint16_t (*ranges)[5];
    uint16_t* f_numbers;
    uint32_t step_count;  // entries of step_prm
    uint32_t range_count; // entries of ranges
};

struct caf_stat_prm {
    int16_t (*filter_0)[11];
    int16_t (*filter_1)[11];
    uint16_t green_min;
    uint16_t hp2lp;
    uint16_t* fv2green_row;
    uint16_t fv2green_length;
    int16_t (*tolerance)[21];
    uint32_t tolerance_count; // entries of tolerance (an entry beyond it counts as no table)
};

struct caf_algo_prm {
    uint8_t bytes[31]; // zone_size, monitor_frames, wait_frames, search_avg_frames,
                       // monitor_fv_thr, monitor_luma_thr, wait_fv_thr, wait_luma_thr, ...
    uint16_t words[4];
    uint16_t all_zones[10];
    uint16_t zones_hi_prior[10];
};

struct caf_alg_create_prm {
    uint32_t word0;
    uint32_t range_index;
    uint16_t start_weight;
    uint16_t section_word;
    caf_data_out* data_out;
    caf_lens_prm* lens;
    caf_stat_prm* stat;
    caf_algo_prm* algo;
    int16_t filter_0[11];
    int16_t filter_1[11];
    uint16_t hwc, vwc;
    uint8_t window_size;
};

struct caf_data_in {
    int32_t lens_position;
    uint32_t reserved_0;
    const af_paxel* paxels;
    uint32_t paxel_pixels;
    uint32_t paxel_greens;
    uint32_t exposure_time;
    uint16_t analog_gain;
    uint16_t reserved_1;
    uint32_t reserved_2;
    int32_t lens_start2eof_us, lens_end2eof_us, startwoi2eof, endwoi2eof, prev2curr_eof_us;
    uint32_t zone_set;
    uint16_t h3a_cnt_x, h3a_cnt_y;
    uint16_t h3a_start_x, h3a_size_x, h3a_start_y, h3a_size_y;
    uint16_t view_x, view_y;
    uint16_t objects[10][4];
    uint8_t object_count;
    uint16_t object_mask;
};

// Tuning bytes of caf_algo_prm by name, and its words.
enum caf_algo_byte {
    CAF_ZONE_SIZE = 0,
    CAF_MONITOR_FRAMES = 1,
    CAF_WAIT_FRAMES = 2,
    CAF_SEARCH_AVG_FRAMES = 3,
    CAF_MONITOR_FV_THR = 4,
    CAF_MONITOR_LUMA_THR = 5,
    CAF_WAIT_FV_THR = 6,
    CAF_WAIT_LUMA_THR = 7,
    CAF_ROUGHNESS_MAX = 8,
    CAF_FIRST_DECISION_ENTRIES = 9,
    CAF_NEXT_DECISION_ENTRIES = 10,
    CAF_MAX_SWEEPS = 11,
    CAF_MIN_SIDE_ENTRIES = 12,
    CAF_MIN_VARIATION = 13,
    CAF_MAX_AFTER_ENTRIES = 14,
    CAF_FLAT_ENTRIES = 15,
    CAF_MIN_RISE_FALL = 16,
    CAF_STRONG_VARIATION = 17,
    CAF_PEAK_MATCH_TOL = 18,
    CAF_LUMA_JUMP_THR = 19,
    CAF_LUMA_DRIFT_THR = 20,
    CAF_FIT_ERR_SLOPE = 21, // signed
    CAF_FIT_ERR_BASE = 22,  // signed
    CAF_SMOOTH_EXTRA = 23,
    CAF_PEAK_SPLIT_MIN = 24,
    CAF_SUM_VARIATION_MIN = 25,
    CAF_FIT_WINDOW_FV1 = 26,
    CAF_FIT_WINDOW_OTHER = 27,
    CAF_DROPOUT_THR = 28,
    CAF_DROPOUT_LOOKBACK = 29,
    CAF_OBJECT_ZONE_MIN = 30,
};
#define CAF_WORD_STRONG_HPLP_MIN 0
#define CAF_WORD_HPLP_MIN 1
#define CAF_WORD_CURVATURE_MIN 2
#define CAF_WORD_STATE_TIMEOUT 3

// Zone flag bits.
#define CAF_ZONE_DIR_DOWN 0x1u
#define CAF_ZONE_DIR_UP 0x2u
#define CAF_ZONE_CONTINUE 0x4u
#define CAF_ZONE_PEAK_OK 0x8u
#define CAF_ZONE_FLAT 0x10u
#define CAF_ZONE_LOW_LIGHT 0x20u
#define CAF_ZONE_LUMA_UNSTABLE 0x40u
#define CAF_ZONE_FV_UNSTABLE 0x80u
#define CAF_ZONE_STRONG 0x100u
#define CAF_ZONE_LOW_CONTRAST 0x200u
#define CAF_ZONE_KIND_SHIFT 10 // curve kind + 1 in bits 10-11
#define CAF_ZONE_RISING 0x1000u
#define CAF_ZONE_PRIORITY 0x10000u
#define CAF_ZONE_STATUS_SHIFT 28 // fit status in bits 28-31

// Command values of caf_data_out (the adapter names them caf_move_cmd).
#define CAF_MOVE_TO_POS_VALUE 0u
#define CAF_MOVE_STEPS_VALUE 1u
#define CAF_MOVE_NONE_VALUE 2u
#define CAF_FREEZE_EXP_VALUE 3u
#define CAF_RELEASE_EXP_VALUE 4u

// State codes (debug record word 0).
enum caf_state : uint32_t {
    CAF_STATE_SEARCH = 0,
    CAF_STATE_WAIT = 1,
    CAF_STATE_MONITOR = 2,
    CAF_STATE_TIMEOUT = 3,
};

// The parabola y = B - C (x - A)^2 fitted through a zone's sharpness curve. The curvature in
// value units per position unit squared is curvature / 2^exponent.
struct caf_peak_fit {
    uint32_t peak_value;
    int16_t peak_position;
    uint32_t curvature;
    int32_t exponent;
    uint32_t fit_error; // mean absolute residual, 1/256 of the model's span
    uint32_t status;    // caf_fit_status
};
enum caf_fit_status : uint32_t {
    CAF_FIT_OK = 0,
    CAF_FIT_POINT_COUNT = 1, // fewer than 3 or more than 32 points
    CAF_FIT_NO_MAXIMUM = 2,  // singular, or the parabola opens upwards
};
// Least-squares fit over n points (positions x, values y), in integer arithmetic on positions
// and values normalised to 512..1024.
caf_peak_fit caf_fit_parabola(const int32_t* x, const int64_t* y, uint32_t n);

uint32_t caf_get_ctx_size();
int caf_init(void* instance, caf_alg_create_prm* prm);
int caf_process(void* instance, const caf_data_in* in);
// The algorithm's state (caf_state), for the adapter's tests and traces.
uint32_t caf_state_of(const void* instance);
// A zone's flag word (caf_state_of's companion for tests and traces); 0 beyond the zone count.
uint32_t caf_zone_flags_of(const void* instance, uint32_t zone);

#endif
