// The auto-focus context of one camera and the library's internal operations on it: tuning
// sections, control, the per-frame state machine, the single search, the continuous adapter
// and the link to the lens-control thread. Everything runs on the 3A server's main thread.
#ifndef CAMERA3A_AFFW_CTX_H
#define CAMERA3A_AFFW_CTX_H

#include <cstdint>
#include <cstdio>

#include "affw_dtp.h"
#include "affw_hal.h"
#include "fw_focus.h"
#include "osal_mailbox.h"

struct hat_handle;

enum affw_state : uint32_t {
    AFFW_STATE_INITIALIZED = 0,
    AFFW_STATE_WAIT_LENS = 1,
    AFFW_STATE_WAIT_H3A = 2,
    AFFW_STATE_FINISHED = 3,
    AFFW_STATE_FAIL = 4,
};

enum af_lens_command : uint16_t {
    AF_INIT_POS = 0,
    AF_STOP = 1,
    AF_MOVE_TO_POS = 2,
    AF_MOVE_STEPS = 3,
};

enum caf_move_cmd : uint32_t {
    CAF_MOVE_TO_POS = 0,
    CAF_MOVE_STEPS = 1,
    CAF_MOVE_NONE = 2,
    CAF_FREEZE_EXP = 3,
    CAF_RELEASE_EXP = 4,
};

// Context flags.
#define AFFW_FLAG_LENS_PENDING 0x01u
#define AFFW_FLAG_EXPOSURE_FROZEN 0x02u
#define AFFW_FLAG_MDE 0x04u
#define AFFW_FLAG_FORCED_END 0x08u
#define AFFW_FLAG_ABORT 0x10u
#define AFFW_FLAG_FACE_TRACKING 0x20u
#define AFFW_FLAG_CONFIGURED 0x40u

#define AFFW_HISTORY 250
#define AFFW_LENS_SAMPLES 25
#define AFFW_TRACE_SAMPLES 1000
#define HLLC_PAYLOAD_SIZE 480u
#define HLLC_QUEUE_DEPTH 8u
#define HLLC_REPLY 0x80000000u

// Lens-thread message identifiers.
enum hllc_msg_id : uint32_t {
    HLLC_MSG_INIT = 0,
    HLLC_MSG_CONFIGURE = 1,
    HLLC_MSG_MOVE_STEPS = 2,
    HLLC_MSG_MOVE_TO_POS = 3,
    HLLC_MSG_EXIT = 5,
    HLLC_MSG_H3A_TIME = 6,
};

struct hllc_frame {
    osal_mbox_msg header;
    uint8_t payload[HLLC_PAYLOAD_SIZE];
};

// Trace sample identifiers.
enum affw_trace_id : uint32_t {
    AF_PROCESS = 0,
    AF_CALC_START = 1,
    HLLC_START = 2,
    HLLC_END = 3,
    HLLC_SKIP = 4,
    AF_CALC_END = 5,
    HLLC_SKIP_TS = 6,
    AF_H3AT = 7,
};

struct affw_trace_sample {
    uint32_t time, id, value;
};

struct af_data_out {
    int32_t target;
    uint16_t found;
    uint16_t finished;
    uint16_t command; // af_lens_command
    int32_t* fv_history;
    int32_t* position_history;
    void* result;
};

struct af_alg_create_prm {
    int32_t infinity;
    int32_t macro;
    uint32_t version;
    int32_t initial_position;
    uint32_t word4;
    h3a_af_filter* filter_0;
    h3a_af_filter* filter_1;
    uint16_t whs, wvs, hwc, vwc; // window returned by the search library
    uint32_t mode;
    uint32_t search_mode;
    uint32_t exposure_time;
};

struct lens_move_timing {
    int32_t lens_start2eof_us;
    int32_t lens_end2eof_us;
    int32_t startwoi2eof;
    int32_t endwoi2eof;
    int32_t prev2curr_eof_us;
};

#include "caf_core.h"

// The 1424-byte maker-note section, kept as bytes with named offsets.
#define AFANC_VERSION 4
#define AFANC_MODE 6
#define AFANC_FINAL_POSITION 8
#define AFANC_ITERATIONS 12
#define AFANC_TOTAL_FRAMES 13
#define AFANC_SKIPPED_FRAMES 14
#define AFANC_ZONE 16
#define AFANC_STATE 20
#define AFANC_RESULT 21
#define AFANC_DISTANCE 22
#define AFANC_EXPOSURE 28
#define AFANC_GAIN 32
#define AFANC_FOCUS_DATA 36

struct affw_ctx {
    // Single-search workspace.
    int32_t fv_history[AFFW_HISTORY];
    int32_t position_history[AFFW_HISTORY];
    uint32_t search_result[4];
    h3a_af_filter filter;
    // Lens and frame timing.
    uint32_t leof_us, lens_st_us, lens_end_us, leof_time;
    uint32_t prev_leof_time, prev_leof_us, prev_lens_end, prev_lens_start;
    uint32_t h3a_rows_cnt, rows_cnt_per100ms;
    // Sensor geometry: full, active, two words, pixel size, sensitivity, pixel clock.
    int32_t geometry[14];
    uint32_t flags;
    affw_dtp dtp;
    dtp_af af_work; // working copy of the single-search tuning
    const affw_lens_positions* eeprom_lens_positions;
    affw_lens_positions eeprom_copy;
    af_paxel* af_paxels;
    af_paxel* caf_paxels;
    uint16_t whs, wvs, hwc, vwc;
    af_data_out af_out;
    uint8_t zone;
    caf_data_out caf_out;
    // Lens-control link.
    void* hllc;
    osal_mbox hllc_out;
    osal_mbox hllc_in;
    void* caf; // continuous algorithm instance
    caf_lens_prm caf_lens;
    caf_stat_prm caf_stat;
    caf_algo_prm caf_algo;
    af_alg_create_prm af_prm;
    caf_alg_create_prm caf_prm;
    // Per run.
    uint32_t lens_start_time, lens_end_time;
    int32_t lens_position;
    uint32_t h3a_time;
    uint32_t expected_reply;
    uint32_t manual_position;
    uint32_t focus_mode;
    uint32_t affw_state;
    uint32_t control_mode;
    uint8_t ancillary[AF_ANCILLARY_SIZE];
    uint32_t frame;
    uint32_t skip_counter;
    uint32_t max_exposure;
    uint32_t frame_time;
    uint32_t active_time;
    char camera[64];
    hat_handle* hal;
    uint32_t exposure_time;
    uint16_t analog_gain;
    lens_move_timing move_timing;
    FILE* filter_file;
    FILE* caf_debug_file;
    uint32_t filter_counter;
    uint32_t bracketing_counter;
    int32_t bracketing_base;
    uint32_t last_sample[3];
    uint32_t lens_samples[AFFW_LENS_SAMPLES][5];
    uint32_t trace_count;
    affw_trace_sample* trace;
    uint32_t tuning_error;
};

// Focus-mode families.
bool affw_is_continuous(uint32_t mode);
bool affw_is_single(uint32_t mode);
bool affw_is_searching(uint32_t mode);
bool affw_is_fixed(uint32_t mode);

// Maker-note section fields.
uint8_t affw_af_state(const affw_ctx* c);
void affw_set_af_state(affw_ctx* c, uint32_t state);
uint8_t affw_af_result(const affw_ctx* c);
void affw_set_af_result(affw_ctx* c, uint32_t result);
void affw_count(affw_ctx* c, int offset); // 8-bit counters
uint8_t affw_counter(const affw_ctx* c, int offset);

// Control (auto_focus_control's steps).
int affw_reset_context(affw_ctx* c, fw_focus_control* control);
int affw_config_modules(affw_ctx* c, fw_focus_control* control);
void affw_config_fill(affw_ctx* c, const fw_focus_control_in* in);
int affw_calc_h3a_cfg(affw_ctx* c);
int affw_calc_times(affw_ctx* c, fw_focus_control* control);
int affw_fill_control_output(affw_ctx* c, fw_focus_control* control);

// Lens-control link and trace log.
int affw_init_hllc(affw_ctx* c);
int affw_config_hllc(affw_ctx* c);
void affw_h3a_time_send(affw_ctx* c);
int affw_deinit_hllc(affw_ctx* c);
int affw_parse_hllc_message(affw_ctx* c, const hllc_frame* msg);
// Reads one lens-thread message, waiting at most the link's bound; 0 or -1.
int affw_hllc_read(affw_ctx* c, hllc_frame* msg);
int affw_hllc_poll(affw_ctx* c, hllc_frame* msg);
int affw_hllc_send_move(affw_ctx* c, uint32_t id, const uint32_t words[4]);
int affw_create_trace_log(affw_ctx* c);
int affw_clear_trace_log(affw_ctx* c);
int affw_delete_trace_log(affw_ctx* c);
int affw_put_trace_sample(affw_ctx* c, uint32_t id);
int affw_put_hllc_sample(affw_ctx* c, const fw_focus_process_in* in);
int affw_print_trace_log(affw_ctx* c);

// Per-frame state machine.
int affw_process(affw_ctx* c, const fw_focus_process_in* in, fw_focus_process_out* out);
void affw_output_fill(affw_ctx* c, fw_focus_process_out* out);
void affw_maker_note_reset(affw_ctx* c);
void affw_lens_move(affw_ctx* c);
uint16_t affw_compute(affw_ctx* c);

// Single search.
int affw_dtp_af_init(affw_ctx* c);
int affw_dtp_af_copy(affw_ctx* c);
void affw_af_update_tuning(affw_ctx* c);
int affw_af_paxels_fill(affw_ctx* c, const fw_focus_process_in* in);
int affw_af_algo_lib_exec(affw_ctx* c, const fw_focus_process_in* in);
void affw_af_lens_move(affw_ctx* c);
void affw_af_fill_output(affw_ctx* c, fw_focus_control_out* out);
void affw_caf_fill_output(affw_ctx* c, fw_focus_control_out* out);
int affw_af_deinit(affw_ctx* c);
int affw_af_lib_create(af_alg_create_prm* prm);

// One step of the search library: in the current position and focus value, out the next
// position and whether the search is done.
struct af_lib_io {
    int32_t position;
    uint32_t focus_value;
    uint32_t done;
    int32_t next_position;
    uint32_t end_status;
    uint32_t manual;
    uint16_t manual_position;
    int32_t infinity;
    int32_t macro;
};
int affw_af_lib_next_position(af_lib_io* io);

// Continuous adapter.
int affw_dtp_caf_init(affw_ctx* c);
int affw_dtp_caf_copy(affw_ctx* c);
int affw_caf_create(affw_ctx* c);
int affw_caf_init(affw_ctx* c);
void affw_caf_update_tuning(affw_ctx* c);
int affw_caf_paxels_fill(affw_ctx* c, const fw_focus_process_in* in);
int affw_caf_algo_exec(affw_ctx* c, const fw_focus_process_in* in);
void affw_caf_lens_move(affw_ctx* c);
int affw_caf_deinit(affw_ctx* c);

// Lens calibration from the module EEPROM.
int affw_eeprom_apply(affw_ctx* c);

#endif
