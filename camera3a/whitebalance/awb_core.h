// The white-balance estimation core and the statistics preparation in front of it: integer
// gains, colour temperature and colour matrix from one frame of H3A paxel sums.
#ifndef CAMERA3A_AWB_CORE_H
#define CAMERA3A_AWB_CORE_H

#include <cstdint>

#include "awb_dtp.h"

#define AWB_MAX_PAXELS 4608u
#define AWB_ALG_VERSION 488u

// Core result codes.
enum awb_alg_result : uint32_t {
    AWB_ALG_OK = 0,
    AWB_ALG_NO_MEMORY = 1,
    AWB_ALG_NULL = 2,
    AWB_ALG_BAD_TUNING = 3,
    AWB_ALG_NO_PIXELS = 4,
    AWB_ALG_TOO_MANY_PAXELS = 5, // more paxels in the frame than the instance was sized for
};

// White-balance modes of the core.
enum awb_wb_mode : uint32_t {
    AWB_WB_AUTO = 0,
    AWB_WB_PRESET = 1,
    AWB_WB_MANUAL = 2,
    AWB_WB_GRAYWORLD = 3,
};

struct awb_rgb_paxel {
    uint16_t R, G, B, valid;
};

// Statistics preparation. `buffer_size` (the block's last word) bounds the reads when
// nonzero: a frame whose groups would reach past it is refused.
struct data_prepare_in {
    const uint8_t* buffer;
    const uint8_t* partial;
    const uint8_t* end;
    uint32_t win_count_h, win_count_v, pix_in_win;
    uint32_t buffer_size;
    uint16_t blue_index, red_index, green1_index, green2_index;
};
struct data_prepare_out {
    uint32_t reserved;
    awb_rgb_paxel* h3a_res;
};

// 0, or 1 for a null record, a frame of more than 4608 paxels or one that overruns its buffer.
[[nodiscard]] int ipipehal_awb_data_prepare_zqt2(
    const data_prepare_in* in, data_prepare_out* out, uint16_t percents, uint32_t pix_in_win);

struct awb_core_config {
    uint16_t sensor_sensitivity[3];
    uint32_t white_balance_mode;
    uint16_t start_segment, end_segment;
    uint32_t awb_module_type;
    uint16_t h_num_paxels, v_num_paxels;
    uint16_t yellow_cast_segment;
    uint16_t manual_kelvins;
};

struct zqt_awb_input {
    awb_rgb_paxel* h3a_res;
    awb_rgb_paxel* h3a_res_buff;
    uint16_t rgbs_count[2];
    uint16_t data_count;
    uint16_t flash_ratio;
    uint32_t total_expo_ms;
    uint32_t awb_call_type; // 0 preview, 1 still capture, 2 flash capture
    uint16_t ambient_kelvins;
    uint32_t copied_word;
    const uint8_t* paxel_mask;
};

struct awb_calc_info {
    uint16_t ratio_R, ratio_B, decision, avg_luma, white_enough, grass_percent;
    uint16_t reserved[4];
};

struct zqt_awb_output {
    uint16_t gain_R, gain_G, gain_B;
    uint32_t awb_calc_status;
    uint16_t kelvins;
    int16_t ccm_r[3], ccm_g[3], ccm_b[3];
    uint16_t awb_idx, dgain;
    int16_t black_level;
    uint16_t warnings;
    uint16_t awb_calc_info_area[128]; // the core writes the first ten words (awb_calc_info)
};

struct awb_alg_instance;
typedef void* (*awb_alloc_fn)(uint32_t size);
typedef void (*awb_free_fn)(void* p);

[[nodiscard]] uint32_t awb_alg_create(awb_alg_instance** handle, awb_alloc_fn alloc,
    const awb_dtp_data* tuning, const awb_core_config* config);
uint32_t awb_alg_delete(awb_alg_instance* instance, awb_free_fn release);
[[nodiscard]] uint32_t awb_alg_control(awb_alg_instance* instance, const awb_core_config* config);
uint32_t awb_alg_version();
[[nodiscard]] uint32_t awb_alg_process(
    awb_alg_instance* instance, const zqt_awb_input* in, zqt_awb_output* out);
uint32_t awb_alg_average(
    const zqt_awb_input* in, const awb_dtp_data* tuning, zqt_awb_output* out, uint32_t reset);

// Shared estimation steps.
void awb_classify_point(
    int16_t cr, int16_t cb, const awb_dtp_data* tuning, uint16_t* cls, uint16_t* nearest);
uint16_t awb_nearest_point(int16_t cr, int16_t cb, const awb_dtp_data* tuning, uint16_t* index);
// Record with the layout of the first fields of the output: gains, kelvins, matrix.
struct awb_temperature {
    uint16_t gain_R, gain_G, gain_B, kelvins;
    int16_t ccm[9];
};
void awb_gains_to_kelvins(const awb_dtp_data* tuning, awb_temperature* record);
extern const uint16_t awb_segment_kelvins[AWB_SEGMENTS];
extern const uint8_t awb_gamma_lut[256];

#endif
