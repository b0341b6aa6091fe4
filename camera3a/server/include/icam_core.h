// The 3A server core: the server context shared by the main loop, the command handlers and
// the per-frame steps, the loop itself with its two state dispatchers, and the handlers that
// run the client's commands against the HAL.
#ifndef CAMERA3A_ICAM_CORE_H
#define CAMERA3A_ICAM_CORE_H

#include <cstdint>
#include <pthread.h>

#include "hal_types.h"
#include "icam_msg.h"
#include "osal_mailbox.h"

struct hat_handle;
struct plfm_ctx;
struct ts_dtp;
struct fw_manager;

// Server states: 0 UNLOAD, else LOADED plus any of the running bits.
#define ICAM_STATE_UNLOAD 0x0u
#define ICAM_STATE_LOADED 0x1u
#define ICAM_STATE_AEWB 0x2u
#define ICAM_STATE_CAF 0x4u
#define ICAM_STATE_AF 0x8u
#define ICAM_STATE_RUNNING 0xEu

// Run-time flags.
#define ICAM_FLAG_EXIT 0x1u
#define ICAM_FLAG_FLASH 0x2u
#define ICAM_FLAG_EEPROM 0x4u
#define ICAM_FLAG_AEWB_SCM 0x8u
#define ICAM_FLAG_AF_SCM 0x10u
#define ICAM_FLAG_AEWB_EVENT 0x20u
#define ICAM_FLAG_AF_EVENT 0x40u
#define ICAM_FLAG_FIRST_AE 0x80u
#define ICAM_FLAG_RELEASED 0x100u
#define ICAM_FLAG_ASSIST_LIGHT 0x200u
#define ICAM_FLAG_AE_FOCUS_PASS 0x400u
#define ICAM_FLAG_TORCH_DUE 0x800u
#define ICAM_FLAG_TRACK_AEWB 0x1000u
#define ICAM_FLAG_TRACK_AF 0x2000u

// A server that has been up this long ends after the next RELEASE.
#define ICAM_MAX_UPTIME_SEC 7200
// How long (protocol milliseconds) a reply waits for room in a full reply mailbox.
#define ICAM_REPLY_ROOM_MS 200
#define ICAM_H3A_WIDTH_DEFAULT 12u
#define ICAM_H3A_HEIGHT_DEFAULT 32u

struct icam_ctx {
    pthread_mutex_t flags_lock;
    uint32_t flags;
    pthread_mutex_t state_lock;
    uint32_t state;
    plfm_ctx* platform;
    hat_handle* hal;
    ts_dtp* dtp;
    fw_manager* manager; // 3A framework manager: algorithm classes of the camera
    osal_mbox mbox_app;
    osal_mbox mbox_fw;
    // The events thread's own descriptor on the request mailbox, non-blocking: a notice that
    // finds the mailbox full is dropped rather than waited on (see icam_post_notice).
    osal_mbox mbox_notice;
    uint32_t notices_dropped; // notices dropped since the last one placed; events thread only
    icam_mbox_frame msg;
    icam_mbox_frame event_msg;
    char mbox_name[129];
    char camera[64]; // the camera's device name: names the auto-focus lens-thread mailboxes
    uint32_t last_total_exposure;
    uint32_t h3a_width;
    uint32_t h3a_height;
    // The image-pipe states and settings the framework manager reads and writes (bound to it
    // at INIT); the HAL half of each command and frame step works on them too.
    hat_ipipe_states states;
    hat_ipipe_settings settings;
};

// Flag and state changes, each under its lock.
void icam_flags_set(icam_ctx* ctx, uint32_t bits);
void icam_flags_clear(icam_ctx* ctx, uint32_t bits);
void icam_state_set(icam_ctx* ctx, uint32_t state);

// Main loop and dispatch.
[[nodiscard]] int icam_main_loop(const char* device);
[[nodiscard]] int icam_framework(const char* device);
// Handles the frame just read into ctx->msg: drops replies left unread, then dispatches by
// state; a request claiming more payload than a frame holds is answered -1.
[[nodiscard]] int icam_dispatch(icam_ctx* ctx);
[[nodiscard]] int icam_state_unload(icam_ctx* ctx);
[[nodiscard]] int icam_state_loaded(icam_ctx* ctx);
// Sends a reply (status set) on a reply mailbox without ever blocking on its reader; -1 when
// it could not be placed, and the server goes on without it.
[[nodiscard]] int icam_snd_mbox(
    osal_mbox* mbox, osal_mbox_msg* msg, int32_t status, uint32_t state);
// Queues a statistics notice (status 0) in the server's own request mailbox without ever
// waiting for room: a notice that finds it full is dropped (-1), and the frame with it.
[[nodiscard]] int icam_post_notice(icam_ctx* ctx, osal_mbox_msg* msg);
// Both fail only for a missing message or a payload beyond the mailbox's; the server's own
// replies, of fixed sizes, never do.
[[nodiscard]] int icam_msg_command(osal_mbox_msg* msg, uint32_t id);
[[nodiscard]] int icam_msg_payload(osal_mbox_msg* msg, const void* payload, uint32_t size);
[[nodiscard]] int icam_init_mbox(icam_ctx* ctx, const char* device);

// Command handlers.
[[nodiscard]] int icam_create(icam_ctx* ctx);
[[nodiscard]] int icam_release(icam_ctx* ctx);
void icam_free_resources(icam_ctx* ctx, int close_mailboxes);
[[nodiscard]] int icam_start_aewb(icam_ctx* ctx);
[[nodiscard]] int icam_stop_aewb(icam_ctx* ctx);
[[nodiscard]] int icam_start_af(icam_ctx* ctx, int with_states);
[[nodiscard]] int icam_stop_af(icam_ctx* ctx);
[[nodiscard]] int icam_start_caf(icam_ctx* ctx);
[[nodiscard]] int icam_stop_caf(icam_ctx* ctx);
// Programs the AF statistics collection from the focus class's current H3A request.
[[nodiscard]] int icam_configure_af_collection(icam_ctx* ctx);
[[nodiscard]] int icam_write_settings(icam_ctx* ctx);
[[nodiscard]] int icam_read_settings(icam_ctx* ctx);
[[nodiscard]] int icam_read_status(icam_ctx* ctx);
[[nodiscard]] int icam_face_tracking(icam_ctx* ctx);
[[nodiscard]] int icam_read_makernote(icam_ctx* ctx);
// Traces a client settings record: its fields with layer 1 of the core level, its bytes with
// layer 3.
void icam_print_settings(const uint8_t* settings);
// One pass of the exposure algorithm without statistics, from the server's last total
// exposure, in the given calculation mode.
void icam_ae_priming_pass(icam_ctx* ctx, uint32_t calc_mode);

// Statistics events and frame steps.
[[nodiscard]] int icam_event_aewb(icam_ctx* ctx, int enable);
[[nodiscard]] int icam_event_af(icam_ctx* ctx, int enable);
[[nodiscard]] int icam_event(void* ctx, const hat_event* event);
[[nodiscard]] int icam_stat_aewb(icam_ctx* ctx, const hat_stat_buffer* descriptor);
[[nodiscard]] int icam_stat_af(icam_ctx* ctx, const hat_stat_buffer* descriptor);

#endif
