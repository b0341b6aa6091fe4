// The auto-white-balance module: the framework's records and the operations the 3A manager
// binds through its algorithm record.
#ifndef CAMERA3A_AUTO_WHITE_BALANCE_H
#define CAMERA3A_AUTO_WHITE_BALANCE_H

#include <cstdint>

#include "fw_algo.h"

#define AWB_MKNOTE_SIZE 88u
#define AWB_MKNOTE_TAG 0x081020EEu

struct awb_control_in {
    uint32_t mode;        // 0 auto, 1 manual, 2...11 presets, 12 and above auto
    uint32_t control;     // 0 running, 1 disabled (the last result is held)
    uint32_t calculation; // 0/1 preview, 2/3 still (flash with flash_light 1...100), 4 flash
    uint32_t color_temp;  // kelvin, manual mode
    uint16_t flash_light; // percent of flash in the scene light
    uint32_t debug_level;
};

struct awb_process_in {
    const uint8_t* h3a;      // AEWB statistics buffer, or null
    const uint8_t* h3a_last; // start of the last partial group of eight paxels
    const uint8_t* h3a_end;
    uint32_t win_count_h, win_count_v, pix_in_win;
    uint32_t h3a_size; // bytes of the statistics buffer; 0 when not known
    uint32_t caller_words[4];
    uint32_t sensor_shutter; // us
    uint32_t sensor_again;   // tenths of a stop
    uint32_t dgain;          // previewer digital gain, 8.8
    uint32_t frame_index;
    uint32_t time[2]; // seconds, microseconds
    uint32_t caller_words_b[2];
    uint8_t faces_update; // update flag of the face block
};

struct awb_process_out {
    uint32_t dgain;
    uint32_t gain[4]; // pattern order, rounded to multiples of 8
    uint8_t aux_flag;
    int16_t aux_values[12];
    uint8_t ccm_valid;
    int16_t ccm[9];
    int16_t ccm_offsets[3];
    uint32_t reserved_a;
    uint32_t awb_idx;
    const void* tone_table;
    uint32_t tone_table_flag;
    uint32_t h3a_missing;
    uint32_t result_valid;
    const uint16_t* calc_info;
    uint32_t word_256;
    uint16_t kelvins;
};

struct awb_status_out {
    uint32_t status; // 1 preset or manual, 2 automatic, 3 disabled
    uint32_t awb_index;
    uint32_t dgain;
    uint32_t gain[4];
    uint32_t color_temp;
};

[[nodiscard]] int auto_white_balance_create(void** handle, void* create_in);
[[nodiscard]] int auto_white_balance_delete(void* handle);
[[nodiscard]] int auto_white_balance_control(void* handle, void* control);
[[nodiscard]] int auto_white_balance_process(void* handle, void* in, void* out);
[[nodiscard]] int auto_white_balance_status(void* handle, void* status);
[[nodiscard]] int auto_white_balance_mknote(void* handle, void* section, uint32_t size);
[[nodiscard]] int auto_white_balance_store(void* handle, void** copy, uint32_t* word);
[[nodiscard]] int auto_white_balance_restore(void* handle, void* copy);
[[nodiscard]] int auto_white_balance_version(fw_algo_version* version);

#endif
