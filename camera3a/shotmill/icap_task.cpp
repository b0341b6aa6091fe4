// The capture task: one high-quality picture in phases (preflash, raw frame with its
// statistics pass, processing configuration, temporary image, snapshot, main image, clean-up)
// handing each result to the client's callbacks, or one high-performance frame; the
// temporary-buffer decision and the multi-pass resize.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hal_ipipe.h"
#include "hal_util.h"
#include "icap_ctx.h"
#include "maker_note.h"

namespace {

// Returns the wall-clock time as one count of microseconds. The seconds are widened to 64 bits
// before the multiplication, since a present-day time in microseconds is far beyond 32 bits.
uint64_t now_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

// Phase lines: microseconds since the previous phase line of the call.
struct phase_clock {
    // start stays fixed for the total that icap_process logs at the end, while last moves forward
    // with each phase line.
    uint64_t start, last;
    // Reading the interval also restarts it, so each call must stand for exactly one phase line; a
    // second call would return only the time since the first.
    int since_last()
    {
        uint64_t t = now_us();
        int d = int(t - last);
        last = t;
        return d;
    }
};

// The interval is taken before the debug level is tested, so the clock advances the same way
// whether or not the line is printed. text must be a string literal because it is pasted into the
// format, and the clock must be an object the macro can modify.
#define PHASE(clock, text, ...)                                                                    \
    do {                                                                                           \
        int phase_us = (clock).since_last();                                                       \
        if (icapfw_level & 0x20u)                                                                  \
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: " text "\n", (int)getpid(), phase_us,       \
                __func__ __VA_OPT__(, ) __VA_ARGS__);                                              \
    } while (0)

// The (height x aligned width + 4096) x 2 buffer of a YUV image, rounded to 16384.
uint32_t yuv_buffer_size(uint32_t w, uint32_t h)
{
    // The factor of 2 is the two bytes per pixel of a packed YUV image. For 640 x 480, 480 * 640 +
    // 4096 = 311296, doubled 622592, which is already 38 * 16384 and stays as it is.
    return icap_round_up((h * icap_round_up(w, 32) + 4096) * 2, 16384);
}

// The caller's state pointer is optional; the value in ctx->task_state is what the next call
// continues from.
void report(uint32_t* out, uint32_t state)
{
    if (out)
        *out = state;
}

// Runs a client callback synchronously, or does nothing when the client registered none. err goes
// only to the log line: the callback itself is not told of a failure. With a null what no line is
// printed, and the callback's time then counts towards the next phase line.
void call(icap_callback cb, void* user, void* data, phase_clock& clock, const char* what, int err)
{
    if (!cb)
        return;
    cb(user, data);
    if (what)
        PHASE(clock, "Complete Writing %s - Error=%d", what, err);
}

// The smallest output dimension the code allows one resize pass to make from value: 249036.8 /
// 65536 is 3.8, so a pass shrinks by at most about that factor. The quotient is truncated, then
// rounded up to a multiple of 4: 2592 gives 682 and then 684, 1944 gives 511 and then 512.
uint32_t min_single_pass(uint32_t value)
{
    return icap_round_up(uint32_t(double(value) * 65536.0 / 249036.8), 4);
}

// Runs as a chain of states, 1, 3, 6 and 8, each block storing the next state and falling into the
// following one, so a single call normally goes from the first phase to the clean-up. After an
// error the remaining image work is skipped through err, but the states still advance and the
// clean-up still runs. Returns 0, -1 on failure, or -2 when the queue had no request.
int high_quality(icap_ctx* ctx, uint32_t* state_out, phase_clock& clock)
{
    const icap_config& cfg = ctx->config;
    int err = 0;
    uint32_t state = ctx->task_state;
    // State 9 means the previous picture is finished. It turns into 1 only if a request is
    // waiting, so a call without a queued buffer leaves the state at 9.
    if (state == 9) {
        if (icap_queue_num_bufs(&ctx->queue) == 0) {
            ICAP_ERR("ERROR - Capture not properlyconfigured or capture buffer is missing");
            return -1;
        }
        state = ctx->task_state = 1;
    }
    // 3, 6 and 8 are accepted as entry points too: the blocks before the stored state are then
    // skipped, and the function works with what the context already holds.
    if (state != 1 && state != 3 && state != 6 && state != 8) {
        ICAP_ERR("ERROR - unknown capture task state");
        return -1;
    }
    // These start as the plain crops; the state 6 block replaces them with rectangles inside the
    // temporary image when there is one.
    hat_rect snap_rect = ctx->preview_rect, main_rect = ctx->zoom_crop;
    bool has_snapshot = false;
    if (state == 1) {
        report(state_out, 1);
        icap_queue_entry entry;
        if (icap_queue_get_buf(&ctx->queue, &entry) != 0) {
            ICAP_ERR("icap_queue_get_buf failed, queue is empty");
            return -2; // no maker-note flag, no Exit line
        }
        // The request supplies only memory: address, size and fill. Dimensions and line pitch come
        // from the configured output and snapshot sizes, so the client's buffers must have been
        // sized for those.
        ctx->main_buf.address = entry.main.address;
        ctx->main_buf.size = entry.main.size;
        ctx->main_buf.fill = entry.main.fill;
        ctx->snap_buf.address = entry.snapshot.address;
        ctx->snap_buf.size = entry.snapshot.size;
        ctx->snap_buf.fill = entry.snapshot.fill;
        ctx->main_buf.width = ctx->out_size.width;
        ctx->main_buf.height = ctx->out_size.height;
        ctx->main_buf.bytes_per_line = ctx->out_size.bytes_per_line;
        ctx->snap_buf.width = ctx->snap_size.width;
        ctx->snap_buf.height = ctx->snap_size.height;
        ctx->snap_buf.bytes_per_line = ctx->snap_size.width * 2;
        PHASE(clock, "Starting HIGH QUALITY Capture: main = %08X, ss=%08X",
            unsigned(uintptr_t(ctx->main_buf.address)), unsigned(uintptr_t(ctx->snap_buf.address)));
        // Has to come before the raw capture: it decides whether a temporary image exists, which
        // selects the target of the statistics pass, and it sets the source formats that the
        // snapshot and main phases branch on.
        if (temp_buf_decision(ctx) != 0) {
            ICAP_ERR("ERROR - temp_buf_decision");
            err = -1;
        }
        if (err == 0) {
            // Drops any raw buffer left from an earlier picture; freeing null is harmless.
            // raw_buf.size must already be set, since nothing here computes it.
            free(ctx->raw_buf.address);
            ctx->raw_buf.address = icap_alloc_aligned(ctx->raw_buf.size);
            if (!ctx->raw_buf.address) {
                ICAP_ERR("ERROR - out of memory");
                err = -1;
            }
        }
        // Only automatic flash asks the generator. If the control or process call fails, the error
        // is logged and the capture goes on with the flash_mode it had; only a failed allocation
        // ends the capture.
        if (err == 0 && ctx->has_flash && cfg.flash_mode == ICAP_FLASH_AUTO) {
            if (kgenerator_control(ctx->kgenerator, KGEN_CMD_READ_3A_STATUS) != 0)
                ICAP_ERR("preflash - controling kgenerator failed");
            auto* in = static_cast<kgen_input*>(calloc(1, sizeof(kgen_input)));
            auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
            if (!in || !out) {
                ICAP_ERR("ERROR - allocating hal structures");
                err = -1;
            } else {
                copy_ipipe_2_kgen(ctx, in);
                if (kgenerator_process(ctx->kgenerator, in, out) != 0) {
                    ICAP_ERR("preflash - processkgenerator getting du3v status failed");
                } else {
                    ICAP_DBG0(
                        "kgenerator returns flash_required = %d", int(out->flash_required.value));
                    ctx->flash_mode
                        = out->flash_required.value ? ICAP_IFLASH_MAIN : ICAP_IFLASH_NONE;
                }
            }
            free(in);
            free(out);
        }
        // With no flash wanted, both preflash phases are left out. Otherwise the configuration
        // must be fetched before the frames, because the frames are taken with it.
        if (err == 0 && ctx->flash_mode != ICAP_IFLASH_NONE) {
            if (kgen_get_preflash_configs(ctx) != 0) {
                ICAP_ERR("ERROR - getting preflash configs");
                err = -1;
            }
            PHASE(clock, "Complete PHASE -2  - Error=%d", err);
            if (err == 0 && preflash_get_frames(ctx) != 0) {
                ICAP_ERR("ERROR - getting preflash yuv images and AEWB H3A statistics");
                err = -1;
            }
            PHASE(clock, "Complete PHASE -1  - Error=%d", err);
        }
        if (err == 0 && kgen_get_h3a_lsc_configs(ctx, &ctx->raw_buf) != 0) {
            ICAP_ERR("ERROR - getting h3a and lsc configs");
            err = -1;
        }
        PHASE(clock, "Complete PHASE 0  - Error=%d", err);
        if (err == 0) {
            // Output and crop are chosen as a pair: the temporary image with its full-area crop,
            // else the snapshot with the preview rectangle, else the main image with the zoom
            // crop. Changing one without the other would give an image of the wrong area.
            icap_frame* stat_out = &ctx->main_buf;
            const hat_rect* stat_crop = &ctx->zoom_crop;
            if (ctx->temp_buf.address) {
                stat_out = &ctx->temp_buf;
                stat_crop = &ctx->temp_crop;
            } else if (ctx->snap_buf.address) {
                stat_out = &ctx->snap_buf;
                stat_crop = &ctx->preview_rect;
            }
            // The statistics pass writes a first image of its crop; the snapshot and main
            // images are made again by their own phases below.
            if (capture_get_raw_frame(ctx, &ctx->raw_buf, stat_out, stat_crop) != 0) {
                ICAP_ERR("ERROR - phase1 failed");
                err = -1;
            }
        }
        PHASE(clock, "Complete PHASE 1  - Error=%d", err);
        // The raw frame's AEWB statistics: the buffer and the bytes its pass measured.
        icap_frame h3a = {
            ctx->stat_bufs[1].address, ctx->stat_bufs[1].size, ctx->stat_bufs[1].words[0], 0, 0, 0};
        // These callbacks run even when err is set. The raw buffer is freed at the end of this
        // function, so a client that wants to keep the data has to copy it inside the callback.
        call(cfg.raw_cb, cfg.user, &ctx->raw_buf, clock, "RAW", err);
        call(cfg.frame_cb, cfg.user, &ctx->raw_buf, clock, nullptr, err);
        call(cfg.h3a_cb, cfg.user, &h3a, clock, "H3A", err);
        state = ctx->task_state = 3;
        report(state_out, 3);
    }
    if (state == 3) {
        // From here on the processing settings are in place; both the shading table and the
        // parameters handed out below are read after this call.
        if (err == 0 && kgen_get_processing_configs(ctx, cfg.mode) != 0) {
            ICAP_ERR("ERROR - phase2 failed");
            err = -1;
        }
        PHASE(clock, "Complete PHASE 2  - Error=%d", err);
        icap_frame lsc = {ctx->settings.ccdc.lsc.table, 0, ctx->settings.ccdc.lsc.size, 0, 0, 0};
        call(cfg.lsc_cb, cfg.user, &lsc, clock, "LSC", err);
        call(cfg.ipp_cb, cfg.user, &ctx->ipp_params, clock, "IPP", err);
        call(cfg.makernote_cb, cfg.user, ctx->vf_makernote, clock, "makernote", err);
        state = ctx->task_state = 6;
        report(state_out, 6);
    }
    if (state == 6) {
        if (err == 0 && ctx->temp_buf.address) {
            // The snapshot and main rectangles inside the temporary image.
            hat_ipipe_bound bound = {};
            // The temporary image holds the whole full area scaled down, so this one
            // input-to-output pair is enough to carry both crops into its coordinates.
            bound.input = ctx->temp_crop;
            bound.output = {int32_t(ctx->temp_buf.width), int32_t(ctx->temp_buf.height)};
            (void)hai_util_convert_in2out(&bound, &ctx->preview_rect, &snap_rect);
            (void)hai_util_convert_in2out(&bound, &ctx->zoom_crop, &main_rect);
            ICAP_DBG0("snapshot_rect_after_rsz:T:%d L:%d W:%d H:%d", snap_rect.top, snap_rect.left,
                snap_rect.width, snap_rect.height);
            for (hat_rect* r : {&snap_rect, &main_rect}) {
                // Clearing the lowest bit makes all four values even, as two neighbouring UYVY
                // pixels share their colour samples: a left edge of 171 becomes 170. A negative
                // edge is moved to 0 afterwards, so -3 becomes -4 and then 0.
                r->left &= ~1;
                r->top &= ~1;
                r->width &= ~1;
                r->height &= ~1;
                r->left = r->left < 0 ? 0 : r->left;
                r->top = r->top < 0 ? 0 : r->top;
            }
            ICAP_DBG0("main_rect_after_rsz:T:%d L:%d W:%d H:%d", main_rect.top, main_rect.left,
                main_rect.width, main_rect.height);
            PHASE(clock, "Complete PHASE 2.5  - Error=%d", err);
        }
        // A null snapshot address in the request means no snapshot is wanted: phase 3 and its
        // callback are skipped, but the state still moves to 8.
        has_snapshot = ctx->snap_buf.address != nullptr;
        if (err == 0 && has_snapshot) {
            if (ctx->snap_src_format == HAT_PIXFMT_UYVY) {
                // source is a copy of the frame record, so the pre-resize can exchange buffers
                // without touching ctx->temp_buf, which the main image still needs.
                icap_frame source = ctx->temp_buf, local = {};
                hat_rect crop = snap_rect;
                if (icap_pre_resize_image(
                        ctx, &source, &local, &crop, ctx->snap_buf.width, ctx->snap_buf.height)
                        != 0
                    || capture_resize_yuv_frame(ctx, &source, &crop, &ctx->snap_buf) != 0) {
                    ICAP_ERR("ERROR - resize_yuv_framefor snapshot failed");
                    err = -1;
                }
                // The pre-resize leaves in source either the shared temporary image or a buffer of
                // its own, and in local either null or its second buffer. Comparing addresses
                // frees just the private ones; the shared image stays with the context.
                if (source.address != ctx->temp_buf.address)
                    free(source.address);
                if (local.address != ctx->temp_buf.address)
                    free(local.address);
            } else if (capture_post_process(
                           ctx, &ctx->raw_buf, &ctx->snap_buf, &ctx->preview_rect, 0, 1)
                != 0) {
                ICAP_ERR("ERROR - post processfor snapshot failed");
                err = -1;
            }
            ICAP_DBG0("Shot to snapshot");
            PHASE(clock, "Complete PHASE 3  - Error=%d", err);
            // Runs whether or not the snapshot succeeded, unlike the YUV callback below, which is
            // called only for a finished main image.
            call(cfg.snapshot_cb, cfg.user, &ctx->snap_buf, clock, "snapshot", err);
        }
        state = ctx->task_state = 8;
        report(state_out, 8);
    }
    // No state is tested here, because every accepted entry state leads to the main image.
    if (err == 0) {
        if (ctx->main_src_format == HAT_PIXFMT_UYVY) {
            icap_frame source = ctx->temp_buf, local = {};
            hat_rect crop = main_rect;
            if (icap_pre_resize_image(
                    ctx, &source, &local, &crop, ctx->main_buf.width, ctx->main_buf.height)
                    != 0
                || capture_resize_yuv_frame(ctx, &source, &crop, &ctx->main_buf) != 0) {
                ICAP_ERR("ERROR - resize_yuv_framefor main_img failed");
                err = -1;
            }
            if (source.address != ctx->temp_buf.address)
                free(source.address);
            if (local.address != ctx->temp_buf.address)
                free(local.address);
        } else if (capture_post_process(ctx, &ctx->raw_buf, &ctx->main_buf, &ctx->zoom_crop, 0, 1)
            != 0) {
            ICAP_ERR("ERROR - post processfor main_img failed");
            err = -1;
        }
        PHASE(clock, "Complete PHASE 4  - Error=%d", err);
        if (err == 0)
            call(cfg.yuv_cb, cfg.user, &ctx->main_buf, clock, "YUV", err);
    }
    // Reached after success and failure alike. The pointer is cleared because state 1 of the next
    // picture frees it again before allocating.
    free(ctx->raw_buf.address);
    ctx->raw_buf.address = nullptr;
    ctx->raw_buf.fill = 0;
    PHASE(clock, "Complete RAW buffer free");
    ctx->task_state = 9;
    // The disable call is made only when pp_ready is set. Its failure becomes the result only if
    // nothing failed earlier, so the first error is kept.
    report(state_out, 9);
    // The memory path is taken down when a pass left it running.
    if (ctx->pp_ready && hai_ipipe_disable(ctx->hal, ICAP_PATH_MEMORY) != 0) {
        ICAP_ERR("hai_ipipe_disable() failed");
        if (err == 0)
            err = -1;
    }
    ctx->pp_ready = 0;
    PHASE(clock, "Complete ipipe disable  - Error=%d", err);
    return err;
}

// Takes one frame per call; the stream itself lasts over several calls, one for each queued
// request, with hp_streaming telling whether it is already running. task_state plays no part in
// this mode. Returns -2 on an empty queue, as high_quality does.
int high_performance(icap_ctx* ctx, phase_clock& clock)
{
    const icap_config& cfg = ctx->config;
    PHASE(clock, "Starting HIGH PERFORMANCE Capture");
    icap_queue_entry entry;
    if (icap_queue_get_buf(&ctx->queue, &entry) != 0) {
        ICAP_ERR("icap_queue_get_buf failed, queue is empty");
        return -2;
    }
    ctx->main_buf.address = entry.main.address;
    ctx->main_buf.size = entry.main.size;
    ctx->main_buf.width = ctx->out_size.width;
    ctx->main_buf.height = ctx->out_size.height;
    ctx->main_buf.bytes_per_line = ctx->out_size.bytes_per_line;
    ctx->snap_buf.address = entry.snapshot.address;
    ctx->snap_buf.size = entry.snapshot.size;
    int err = 0;
    // The count is taken after this call's own request was removed, so internal buffers are
    // allocated only at the start of a stream with at least one more frame to come.
    if (!ctx->hp_streaming && icap_queue_num_bufs(&ctx->queue) > 0
        && icap_allocate_hp_int_bufs(ctx) != 0)
        err = -1;
    // Done only while the stream is not yet running; later frames go on with the same
    // configuration.
    if (err == 0 && !ctx->hp_streaming && kgen_get_cap_process_configs(ctx, &ctx->main_buf) != 0) {
        ICAP_ERR("ERROR - getting h3a and lsc configs");
        err = -1;
    }
    // No separate snapshot is made in this mode. The client is given the position of the
    // viewfinder's rectangle inside the main image and can cut it out there. r starts as the
    // preview rectangle, so it stays usable if the conversion fails.
    if (err == 0) {
        hat_rect r = ctx->preview_rect;
        (void)icap_convert_pipe_in2out(ctx, ICAP_PATH_SENSOR, &ctx->preview_rect, &r);
        icap_snapshot_crop crop
            = {r.top < 0 ? 0 : r.top, r.left < 0 ? 0 : r.left, r.width, r.height};
        ICAP_DBG1(
            "Snapshot rect in main image is t:%d l:%d w:%d h:%d", r.top, r.left, r.width, r.height);
        call(cfg.snapshot_crop_cb, cfg.user, &crop, clock, "snapshot crop", err);
        call(cfg.ipp_cb, cfg.user, &ctx->ipp_params, clock, "IPP", err);
        call(cfg.makernote_cb, cfg.user, ctx->vf_makernote, clock, "makernote", err);
    }
    PHASE(clock, "Complete PHASE 0  - Error=%d", err);
    // The last frame is the one that leaves the queue empty. With three requests queued, the calls
    // leave 2, 1 and 0, and only the third passes 1 to capture_get_yuv_frame.
    bool last = icap_queue_num_bufs(&ctx->queue) == 0;
    ctx->main_buf.fill = ctx->hp_image_size;
    if (err == 0 && capture_get_yuv_frame(ctx, last ? 1 : 0) != 0) {
        ICAP_ERR("ERROR - phase1 failed");
        err = -1;
    }
    // Released after the last frame even when it failed, so that the buffers do not outlive the
    // stream.
    if (last)
        icap_free_hp_int_bufs(ctx);
    PHASE(clock, "Complete PHASE 1  - Error=%d", err);
    return err;
}

} // namespace

// Tells whether scaling src to dst would shrink by more than one pass can do, and if so returns 1
// with the size of an intermediate image of the whole source. When it returns 0, intermediate is
// left untouched. Both dimensions must pass: one that is too small is enough to need the extra
// pass.
int icap_additional_rsz_needed(const hat_rect* crop, uint32_t src_width, uint32_t src_height,
    uint32_t dst_width, uint32_t dst_height, icap_frame* intermediate)
{
    uint32_t mw = min_single_pass(src_width), mh = min_single_pass(src_height);
    if (dst_width >= mw && dst_height >= mh) {
        ICAP_LOG(ZQT_DBG_FUNC, ZQT_PRIO_DEBUG, "Exit");
        return 0;
    }
    // A crop of no width or height has no scale: the intermediate image is the smallest one
    // pass can make.
    uint32_t cw = crop && crop->width > 0 ? uint32_t(crop->width) : 0;
    uint32_t ch = crop && crop->height > 0 ? uint32_t(crop->height) : 0;
    // Scales the whole source so that the crop inside it gets the destination size, but not below
    // the one-pass minimum. For a 2592 x 1944 source, a 648 x 486 crop and a 640 x 480 target,
    // this gives 2560 x 1920. With the full source as crop and a 320 x 240 target, the minimum
    // wins and gives 684 x 512.
    uint32_t w = cw ? icap_round_up(src_width * dst_width / cw, 4) : mw;
    uint32_t h = ch ? icap_round_up(src_height * dst_height / ch, 4) : mh;
    intermediate->width = w < mw ? mw : w;
    intermediate->height = h < mh ? mh : h;
    return 1;
}

// out is written only at the very end, so it keeps its old value on failure and may be the same
// rectangle as in.
int icap_convert_pipe_in2out(icap_ctx* ctx, uint32_t pipe, const hat_rect* in, hat_rect* out)
{
    auto* states = static_cast<hat_ipipe_states*>(calloc(1, sizeof(hat_ipipe_states)));
    if (!states)
        return -1;
    int result = hai_ipipe_get_states(ctx->hal, pipe, states);
    if (result != 0) {
        ICAP_ERR("preflash hai_ipipe_get_states failed");
        free(states);
        return result;
    }
    // The objects from the memory destination back to the source, by their source links.
    uint32_t chain[HAT_IPIPE_OBJECT_COUNT];
    // The links lead backwards, from destination to source, so the objects are collected first and
    // then applied in reverse. The index is checked before it is used, and the count limit ends
    // the walk even if the links form a loop and keeps chain from overflowing.
    int count = 0;
    for (uint32_t object = states->bound[HAT_IPIPE_OBJECT_MEMORY_DST].previous;
         object != HAT_IPIPE_OBJECT_NOTHING && object < HAT_IPIPE_OBJECT_COUNT
         && count < HAT_IPIPE_OBJECT_COUNT;
         object = states->bound[object].previous)
        chain[count++] = object;
    hat_rect r = *in;
    for (int i = count - 1; i >= 0; i--) {
        // next begins as a copy of r, so an object whose conversion writes nothing passes the
        // rectangle on unchanged.
        hat_rect next = r;
        (void)hai_util_convert_in2out(&states->bound[chain[i]], &r, &next);
        r = next;
        ICAP_LOG(
            0x100u, ZQT_PRIO_DEBUG, "out: T:%d L:%d W:%d H:%d", r.top, r.left, r.width, r.height);
    }
    *out = r;
    free(states);
    return 0;
}

// One temporary image serves both the main picture and the snapshot, so it is made large enough
// for whichever of them needs it. Returns 0, or 1 when the memory could not be had; the source
// formats are set in either case.
int temp_buf_decision(icap_ctx* ctx)
{
    icap_frame m = {}, s = {};
    bool need_m = icap_additional_rsz_needed(&ctx->zoom_crop, ctx->full_area.width,
                      ctx->full_area.height, ctx->out_size.width, ctx->out_size.height, &m)
        != 0;
    bool need_s = icap_additional_rsz_needed(&ctx->preview_rect, ctx->full_area.width,
                      ctx->full_area.height, ctx->snap_size.width, ctx->snap_size.height, &s)
        != 0;
    int result = 0;
    if (need_m || need_s) {
        ctx->temp_crop = {0, 0, int32_t(ctx->full_area.width), int32_t(ctx->full_area.height)};
        uint32_t w = need_m ? m.width : s.width, h = need_m ? m.height : s.height;
        // The maximum is taken separately for width and height, so the result may match neither of
        // the two requested sizes.
        if (need_m && need_s) {
            w = m.width > s.width ? m.width : s.width;
            h = m.height > s.height ? m.height : s.height;
        }
        // The width stays a multiple of 4; the resizer may write longer lines (whole 32-byte
        // units), and the pass records the pitch it used in the frame.
        ctx->temp_buf.width = w;
        ctx->temp_buf.height = h;
        ctx->temp_buf.bytes_per_line = w * 2;
        uint32_t size = yuv_buffer_size(w, h);
        // The buffer is kept in the context from one capture to the next and replaced only when it
        // is missing or too small. Its old contents are not needed, so it is freed before the new
        // allocation rather than copied.
        if (!ctx->temp_buf.address || ctx->temp_buf.size < size) {
            free(ctx->temp_buf.address);
            ctx->temp_buf.size = size;
            ctx->temp_buf.address = icap_alloc_aligned(size);
            ICAP_DBG0("temp buf is %dx%d, size %d, ptr=%p ", int(w), int(h), int(size),
                ctx->temp_buf.address);
            if (!ctx->temp_buf.address) {
                ICAP_ERR("ERROR - out of memory");
                result = 1;
            }
        }
    }
    // UYVY here means "resize from the temporary image"; the raw format means "process the raw
    // frame again straight to the final size". high_quality chooses its phase 3 and 4 paths by
    // this value alone.
    ctx->main_src_format = need_m ? HAT_PIXFMT_UYVY : ctx->raw_format;
    ctx->snap_src_format = need_s ? HAT_PIXFMT_UYVY : ctx->raw_format;
    ICAP_EXIT(result == 0);
    return result;
}

// Repeats resize passes until one more pass, made by the caller, can reach w x h. From 2592 wide
// to 128, the passes give 684 and then 180, and as 180 can go down to 48 in one step, the loop
// stops. On return s and c describe the image to resize last. Buffers in s and t belong to the
// caller, after a failure too.
int icap_pre_resize_image(
    icap_ctx* ctx, icap_frame* s, icap_frame* t, hat_rect* c, uint32_t w, uint32_t h)
{
    ZQT_FUNC(icapfw_level, "%4d:%s: Enter (buf_in=%08X, buf_out=%08X, src=%d x %d, dst=%d x %d)\n",
        unsigned(uintptr_t(s->address)), unsigned(uintptr_t(t->address)), c->width, c->height,
        int(w), int(h));
    *t = {};
    int result = 0;
    bool first = true;
    while (result == 0) {
        icap_frame next = {};
        if (icap_additional_rsz_needed(c, uint32_t(c->width), uint32_t(c->height), w, h, &next)
            == 0)
            break;
        t->width = next.width;
        t->height = next.height;
        t->bytes_per_line = next.width * 2;
        // Only the first two passes allocate. From the third on, t holds the buffer from two
        // passes earlier, which is large enough because the images shrink with each pass.
        if (!t->address) {
            t->size = yuv_buffer_size(t->width, t->height);
            t->address = icap_alloc_aligned(t->size);
            ICAP_DBG0("local temp buf is %dx%d, size %d, ptr=%p ", int(t->width), int(t->height),
                int(t->size), t->address);
            if (!t->address) {
                ICAP_ERR("ERROR - out of memory");
                result = 1;
                break;
            }
        }
        if (capture_resize_yuv_frame(ctx, s, c, t) != 0) {
            ICAP_ERR("ERROR - resize_yuv_framefor snapshot failed");
            result = 1;
            break;
        }
        // The result becomes the next source, and the old source becomes the next target. After
        // the first pass the old source is the caller's own image, so t is emptied instead;
        // otherwise the second pass would overwrite an image that is still in use.
        icap_frame previous = *s;
        *s = *t;
        *t = first ? icap_frame{} : previous;
        first = false;
        *c = {0, 0, int32_t(s->width), int32_t(s->height)};
    }
    ZQT_FUNC(icapfw_level, "%4d:%s: Exit %d\n", result);
    return result;
}

// Writes the flag from the flash_mode in force when the capture ended, including one chosen by
// automatic flash. Returns -1 if there is no maker note to write to.
int icap_set_makernote_flash(icap_ctx* ctx)
{
    if (!ctx->vf_makernote)
        return -1;
    // The last 16-bit word of the note's header tells the picture's reader whether it fired.
    uint8_t* header = static_cast<uint8_t*>(ctx->vf_makernote);
    uint16_t fired = ctx->flash_mode != ICAP_IFLASH_NONE ? 1 : 0;
    // Stored low byte first, so the 16-bit word reads as 1 or 0 in little-endian order.
    header[MAKER_NOTE_HEADER_SIZE - 2] = uint8_t(fired);
    header[MAKER_NOTE_HEADER_SIZE - 1] = 0;
    return 0;
}

// Picks the capture by the configured mode and reduces its result to 0 or -1. The second parameter
// is ignored, and task_state is written only in high-quality mode.
ICAP_API int32_t icap_process(icap_ctx* ctx, uint32_t, uint32_t* task_state)
{
    ICAP_ENTER();
    phase_clock clock = {now_us(), now_us()};
    if (!ctx) {
        ICAP_ERR("ERROR - invalid argument");
        return -1;
    }
    int err;
    if (ctx->config.mode == ICAP_MODE_HIGH_QUALITY) {
        err = high_quality(ctx, task_state, clock);
    } else if (ctx->config.mode == ICAP_MODE_HIGH_PERFORMANCE) {
        err = high_performance(ctx, clock);
    } else {
        ICAP_ERR("Unsoported capture is called");
        err = -1;
    }
    // -2 means no request was taken from the queue, so there is no picture to mark and no total
    // time to log.
    if (err == -2)
        return -1;
    (void)icap_set_makernote_flash(ctx);
    if (icapfw_level & 0x20u)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: Capture performance - Error=%d\n", int(getpid()),
            int(now_us() - clock.start), __func__, err);
    ICAP_EXIT(err == 0);
    return err == 0 ? 0 : -1;
}
