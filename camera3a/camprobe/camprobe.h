// The camera test program's shared state: command-line settings, the preview object and the
// main context, and the operations the menus call.
#ifndef CAMERA3A_CAMPROBE_H
#define CAMERA3A_CAMPROBE_H

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "ivisora.h"
#include "osal_mailbox.h"
#include "zjx/base/fd.h"
#include "shotmill.h"

namespace camprobe {

constexpr const char* kCameraDevice = "/dev/video5";
constexpr const char* kPreviewMailbox = "/sqlite_stmt_journals/mq_3afw_preview";
constexpr const char* kMainMailbox = "/sqlite_stmt_journals/mq_3afw_main";
constexpr size_t kPreviewStackSize = 0x80000; // the preview thread's stack, 512 KiB
constexpr uint32_t kCmdStart = 16, kCmdStop = 32, kCmdExit = 48, kAck = 64;

// ---- Command-line settings -------------------------------------------------------------------

enum : uint32_t { GEN_CORE_QUIT = 0x1, GEN_ZOOM_X = 0x2, GEN_ZOOM_Y = 0x4 };
enum : uint32_t {
    CAP_MODE = 0x4,
    CAP_EXPOSURE = 0x10,
    CAP_DGAIN = 0x20,
    CAP_AGAIN = 0x40,
    CAP_SAVE_RAW = 0x80,
    CAP_SAVE_YUV = 0x100,
    CAP_SAVE_H3A = 0x400,
    CAP_SAVE_LSC = 0x800,
    CAP_SAVE_MKNOTE_AF = 0x2000,
    CAP_SAVE_MKNOTE_VF = 0x4000,
    CAP_SAVE_MKNOTE = 0x8000,
    CAP_SAVE_IPP = 0x10000,
    CAP_SAVE_SNAPSHOT = 0x20000,
    CAP_SHOW_SNAPSHOT = 0x40000,
    CAP_FLASH = 0x80000,
};

struct options {
    uint32_t general, preview, capture, fw3a;
    const char* device;
    int rotation, frame_rate;
    uint32_t preview_width = 640, preview_height = 480;
    uint32_t capture_width = 3264, capture_height = 2452;
    uint32_t zoom_x = 0x10000, zoom_y = 0x10000;
    uint32_t capture_mode;
    int cap_exposure, cap_dgain, cap_again, cap_flash;
    int exposure, iso, again = -1, dgain, ae_mode, awb_mode, af_mode, effect, scene = 13, vf_mode;
    int sharpness, saturation, brightness, contrast;
};
extern options opts;

// ---- Preview ---------------------------------------------------------------------------------

struct disp_buffer {
    void* start;
    uint32_t length;
};

// top, left, width, height (the V4L2 crop requests take left, top, width, height)
struct crop_rect {
    int32_t top, left, width, height;
};

struct prev_obj {
    zjx::unique_fd vfd; // display output
    int cfd;            // raw: the camera device, owned by the program and passed in
    zjx::unique_fd overlay_fd;
    disp_buffer* buffers;
    uint32_t buffer_count, width, height;
    int32_t zoom_h_anchor, zoom_v_anchor;
    uint32_t zoom_x, zoom_y;
    crop_rect base_crop, crop, full_crop;
    uint32_t fps;
    pthread_t thread;
    bool thread_made;
    osal_mbox commands, acks;
    sem_t frame;
    int camera;
    bool running;
    uint32_t frames;
    std::atomic<bool> gone; // the preview thread has ended
};

struct camprobe_ctx {
    prev_obj* preview;
    icap_ctx* capture;
    ICam_Handle* client;
    SICam_Settings settings;
    ICam_Status status;
    SICam_MakerNote af_note;
    SICam_MakerNote vf_note;
    int camera;
    uint32_t vf_running, af_running, caf_running;
    int capture_index;
    int af_note_index; // number of the next "_AutoFocus.mknote" file, counted apart
};

[[nodiscard]] int init_camera(prev_obj* p);
[[nodiscard]] int send_cmd(osal_mbox* box, uint32_t id);
[[nodiscard]] int recv_cmd(osal_mbox* box, uint32_t* id);
// Sends a command to the preview thread and waits for its acknowledgement.
[[nodiscard]] int preview_command(camprobe_ctx* ctx, uint32_t id);
[[nodiscard]] int wait_buffer(prev_obj* p);
[[nodiscard]] int menu_zoom(int fd, prev_obj* p);

[[nodiscard]] int camprobe_af_start(camprobe_ctx* ctx);
[[nodiscard]] int camprobe_af_stop(camprobe_ctx* ctx);
[[nodiscard]] int camprobe_caf_start(camprobe_ctx* ctx);
[[nodiscard]] int camprobe_caf_stop(camprobe_ctx* ctx);
[[nodiscard]] int camprobe_capture(camprobe_ctx* ctx, uint32_t mode, uint32_t width,
    uint32_t height, uint32_t snap_width, uint32_t snap_height, uint32_t zoom_x, uint32_t zoom_y);

// ---- Menus and settings screens (camprobe_menu.cpp) -------------------------------------------

int camprobe_menu(camprobe_ctx* ctx);
// The key of the next input line (its last character, 0 for an empty line, 'q' at the end of
// the input).
int read_key();
// The help text of an option followed by the list of an enumeration's values and names.
const char* help_with_modes(const char* help, int list);
enum : int { LIST_VF_MODE, LIST_AE_MODE, LIST_AWB_MODE, LIST_AF_MODE, LIST_EFFECT, LIST_SCENE };
const char* af_status_name(uint32_t value);

} // namespace camprobe

#endif
