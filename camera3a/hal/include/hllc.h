// The lens-control thread (HLLC): runs focus-lens commands with exact timing away from the
// caller's thread. Commands arrive on the HLLC_IN mailbox and replies leave on HLLC_OUT (named
// pipes "<camera>/mq_hllc_in" and "<camera>/mq_hllc_out", 480-byte payloads, depth 8); the lens
// is reached only through the callbacks of the start record, normally the public lens
// operations of hal_lens.h. The auto-focus framework library starts and stops the thread.
//
// Client order: create both mailboxes, hllc_create, HLLC_MSG_INIT (reply 0x80000000, status
// 0), HLLC_MSG_CFG (reply 0x80000001), then HLLC_MSG_H3A_TIME / MOVE / MOVE2POS, finally
// HLLC_MSG_EXIT (discard replies up to 0x80000005), release the mailboxes, hllc_destroy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osal_mailbox.h"
#include "osal_thread.h"

struct hat_handle;

// ---- 32-bit arithmetic ---------------------------------------------------------------------
// The lens planners compute in 32 bits as the phone's processor does: sums, differences and
// products wrap, the absolute value of the most negative number is itself, division by 0
// gives 0.
inline int32_t hllc_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t hllc_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t hllc_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t hllc_neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
inline int32_t hllc_abs(int32_t a) { return a < 0 ? hllc_neg(a) : a; }
inline int32_t hllc_div(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return hllc_neg(a);
    return a / b;
}

// ---- Start record ---------------------------------------------------------------------------
typedef int (*hllc_position_cb)(hat_handle* hal, int32_t pipe, int32_t* position);
typedef int (*hllc_script_cb)(hat_handle* hal, int32_t pipe, int32_t* script);
typedef int (*hllc_tuning_cb)(hat_handle* hal, int32_t pipe, void* data, uint32_t count);

constexpr size_t HLLC_CAMERA_NAME_SIZE = 64;

struct hllc_init_prm {
    hllc_position_cb get_state; // lens get-state callback
    hllc_position_cb move;      // lens move callback
    hllc_script_cb script;      // lens script callback; null when the lens takes single moves
    void* reserved;             // copied, never called
    hllc_tuning_cb set_tunning; // lens set-tuning callback
    hat_handle* hal;            // first argument of every callback
    char camera[HLLC_CAMERA_NAME_SIZE];
};

// ---- Messages -------------------------------------------------------------------------------
constexpr uint32_t HLLC_PAYLOAD_SIZE = 480;
constexpr uint32_t HLLC_QUEUE_DEPTH = 8;
constexpr uint32_t HLLC_REPLY_BIT = 0x80000000u;
#define HLLC_OUT_SUFFIX "/mq_hllc_out"
#define HLLC_IN_SUFFIX "/mq_hllc_in"

enum hllc_msg_id : uint32_t {
    HLLC_MSG_INIT = 0,
    HLLC_MSG_CFG = 1,
    HLLC_MSG_MOVE = 2,
    HLLC_MSG_MOVE2POS = 3,
    HLLC_MSG_EXIT = 5,
    HLLC_MSG_H3A_TIME = 6,
};

enum hllc_status : int32_t {
    HLLC_LENS_SUCCESS = 0,
    HLLC_LENS_FAILURE = 1,
};

// One mailbox message: the header, then the payload (little-endian words, word n at byte 4n).
struct hllc_msg {
    osal_mbox_msg header;
    uint8_t payload[HLLC_PAYLOAD_SIZE];
};
static_assert(sizeof(hllc_msg) == 496, "a lens message is 496 bytes");

uint32_t hllc_msg_word(const hllc_msg* msg, uint32_t n);
void hllc_msg_set_word(hllc_msg* msg, uint32_t n, uint32_t value);

// Byte offsets of the configure payload (HLLC_MSG_CFG).
enum hllc_cfg_offset : uint32_t {
    HLLC_CFG_LENS_MIN = 0,
    HLLC_CFG_LENS_MAX = 4,
    HLLC_CFG_US_PER_STEP = 8,
    HLLC_CFG_DOWN_RATIO_DEN = 12,
    HLLC_CFG_DOWN_RATIO_NUM = 16,
    HLLC_CFG_LENS_TYPE = 25, // 8-bit
    HLLC_CFG_MEASUREMENT_TIME = 28,
    HLLC_CFG_PWM_PER_LSB_DENOM = 32,
    HLLC_CFG_TARGET_POS_THR = 36,
    HLLC_CFG_MOVE2POS_TIMEOUT_MAX = 40,
    HLLC_CFG_MIN_POSITION_DIFF_THR = 44,
    HLLC_CFG_ROUGH_STEP_SIZE = 48,
    HLLC_CFG_FINE_STEP_SIZE = 52,
    HLLC_CFG_LENS_REG_SIZE = 56,
    HLLC_CFG_ANTI_HYST_STEP = 60, // 16-bit
    HLLC_CFG_VCM_MOVE_STEPS = 62, // 16-bit
    HLLC_CFG_VCM_DIFF_DELTA = 64, // 16-bit
    HLLC_CFG_VCM_HYST_PERIOD_US = 68,
    HLLC_CFG_VCM_MIN_US_PER_LSB = 72,
    HLLC_CFG_VCM_APROX_STEP_DELAY = 76,
    HLLC_CFG_VCM_DIFF_MV_TIME = 80,
    HLLC_CFG_VCM_DIFF_PS_TIME = 84,
    HLLC_CFG_STEP_TABLE_SWITCH = 88,    // 8-bit
    HLLC_CFG_STEP_TABLE_LENGTH = 90,    // 16-bit, at most 64
    HLLC_CFG_STEP_TABLE_POSITIONS = 92, // 64 x signed 16-bit
    HLLC_CFG_STEP_TABLE_TIMES = 220,    // 64 x unsigned 16-bit
    HLLC_CFG_TUNING_COUNT = 348,        // at most 32
    HLLC_CFG_TUNING_WORDS = 352,        // 32 x 32-bit
};
constexpr uint32_t HLLC_STEP_TABLE_MAX = 64;
constexpr uint32_t HLLC_TUNING_WORDS_MAX = 32;

// ---- Lens record ----------------------------------------------------------------------------
enum hllc_lens_type : uint32_t {
    HLLC_LENS_VOICE_COIL = 0,
    HLLC_LENS_PIEZO = 1,
    HLLC_LENS_PIEZO_POS = 2,
    HLLC_LENS_SMART = 3,
    HLLC_LENS_NONE = 4,
};

enum hllc_state : uint32_t {
    HLLC_STATE_IDLE = 0,
    HLLC_STATE_INIT = 1,
    HLLC_STATE_CONFIGURED = 2,
    HLLC_STATE_MOVED = 3,
    HLLC_STATE_POSITIONED = 4,
};

constexpr uint32_t HLLC_MAX_STEPS = 128;
constexpr uint32_t HLLC_MOVE_HISTORY = 25;

struct hllc_step {
    int32_t value; // a position (absolute lenses) or a signed step count (stepping lenses)
    uint32_t time; // microseconds from this step's command to the next one's
};

struct hllc_data {
    hat_handle* hal;
    uint32_t lens_type;
    uint32_t last_h3a_time;
    uint32_t start_time;
    uint32_t end_time;
    uint32_t tbf;
    int32_t current_position;
    int32_t previous_position;
    int32_t pass_steps;
    int32_t lens_min, lens_max;
    uint32_t init_state;
    int32_t step_count;
    hllc_step steps[HLLC_MAX_STEPS];
    int32_t us_per_step;
    int32_t down_ratio_den, down_ratio_num;
    int32_t history_index;
    int32_t move_history[HLLC_MOVE_HISTORY];
    int32_t measurement_time;
    int32_t target;
    int32_t gain;
    int32_t pwm_per_lsb_denom;
    int32_t target_pos_thr;
    int32_t iterations;
    int32_t move2pos_timeout_max;
    int32_t min_position_diff_thr;
    int32_t rough_step_size, fine_step_size;
    int32_t lens_reg_size;
    uint32_t move2pos;
    uint16_t anti_hyst_step, vcm_move_steps, vcm_diff_delta;
    int32_t vcm_hyst_period_us, vcm_min_us_per_lsb, vcm_aprox_step_delay, vcm_diff_mv_time,
        vcm_diff_ps_time;
    uint8_t step_table_switch;
    uint16_t step_table_length;
    int16_t* step_table_positions;
    uint16_t* step_table_times;
};

// The thread's context: its mailboxes, its lens record, the callbacks and the camera name.
struct hllc_ctx {
    osal_mbox out;
    osal_mbox in;
    hllc_data* data;
    hllc_position_cb get_state;
    hllc_position_cb move;
    hllc_script_cb script;
    void* reserved;
    hllc_tuning_cb set_tunning;
    char camera[HLLC_CAMERA_NAME_SIZE];
};

// ---- Thread ---------------------------------------------------------------------------------
// Starts the thread (FIFO scheduling, 2 MB stack) on *prm, which must stay valid until the
// thread has copied it (first thing it does). 0, or 1 when the thread cannot be created.
[[nodiscard]] int hllc_create(osal_thread* thread, hllc_init_prm* prm);
// Joins the thread; send HLLC_MSG_EXIT and read its reply first.
[[nodiscard]] int hllc_destroy(osal_thread* thread);
void* hllc_main(void* prm);

// Command handlers (message, context) and the dispatcher (1 for the exit command).
void hllc_lens_init_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_cfg_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_move_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_mov2pos_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_exit_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_h3a_time_handle(hllc_msg* msg, hllc_ctx* ctx);
void hllc_lens_abort_handle(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_dispatch(hllc_msg* msg, hllc_ctx* ctx);

// ---- Driver dispatch and step executor ----------------------------------------------------
[[nodiscard]] int hllc_lens_cfg(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_init(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_move(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_move2pos(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_update_state(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_measure(hllc_ctx* ctx);
[[nodiscard]] int hllc_micro_steps_do(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_move_do(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_script_do(hllc_ctx* ctx);

// ---- Lens drivers ---------------------------------------------------------------------------
[[nodiscard]] int hllc_voice_coil_init(hllc_ctx* ctx);
[[nodiscard]] int hllc_voice_coil_cfg(hllc_ctx* ctx);
[[nodiscard]] int hllc_voice_coil_move(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_voice_coil_move2pos(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_voice_coil_update_state(hllc_ctx* ctx);
[[nodiscard]] int hllc_voice_coil_measure(hllc_ctx* ctx);
[[nodiscard]] int voice_coil_micro_steps_calc(hllc_data* data);

[[nodiscard]] int hllc_piezo_init(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_cfg(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_move(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_move2pos(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_move2pos_dir(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_move2pos_hist(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_update_state(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_measure(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_piezo_park(hllc_ctx* ctx, int direction);

[[nodiscard]] int hllc_piezo_pos_init(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_pos_cfg(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_pos_move(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_pos_move2pos(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_pos_update_state(hllc_ctx* ctx);
[[nodiscard]] int hllc_piezo_pos_measure(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_piezo_pos_park(hllc_ctx* ctx, int direction);

[[nodiscard]] int hllc_smart_init(hllc_ctx* ctx);
[[nodiscard]] int hllc_smart_cfg(hllc_ctx* ctx);
[[nodiscard]] int hllc_smart_move(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_smart_move2pos(hllc_msg* msg, hllc_ctx* ctx);
[[nodiscard]] int hllc_smart_update_state(hllc_ctx* ctx);
[[nodiscard]] int hllc_smart_measure(hllc_ctx* ctx);
[[nodiscard]] int hllc_lens_smart_park(hllc_ctx* ctx, int direction);
