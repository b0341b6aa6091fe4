// The capture wrappers: the client request queue, the configuration exchange with the
// generator, the raw frame through path 0, the memory-to-memory passes (post-processing of the
// raw frame and YUV resizes) and the high-performance frames of path 1.
#include <cstdlib>
#include <cstring>

#include "fw_utils.h"
#include "hal_buffer.h"
#include "hal_flash.h"
#include "hal_ipipe.h"
#include "hal_media.h"
#include "icap_ctx.h"
#include "ivisora.h"
#include "maker_note.h"
#include "zjx/base/byte_order.h"

ZQT_DBG_VARIABLE(icapwrap, "icapwrap", "Image Capture - Wrappers", 7);

#define WRAP_ERR(text, ...)                                                                        \
    ZQT_ERR(icapwrap_level, "%4d:%s: iCWRAP: " text "\n" __VA_OPT__(, ) __VA_ARGS__)

namespace {

// One buffer through a streaming object: queue, start, wait, take back, stop.
int stream_one(icap_ctx* ctx, uint32_t pipe, uint32_t object, void* address, uint32_t size)
{
    if (hai_buffer_negotiate(ctx->hal, pipe, object, 1) != 0
        || hai_buffer_queue(ctx->hal, pipe, object, 0, size, address) != 0) {
        WRAP_ERR("Can't queue the frame buffer");
        return -1;
    }
    if (hai_buffer_start(ctx->hal, pipe, object) != 0) {
        WRAP_ERR("Can't start the stream");
        return -1;
    }
    int result = hai_buffer_wait(ctx->hal, pipe, object);
    uint32_t index = 0;
    if (result == 0)
        result = hai_buffer_dequeue(ctx->hal, pipe, object, &index);
    if (result != 0)
        WRAP_ERR("No frame from the stream");
    if (hai_buffer_stop(ctx->hal, pipe, object) != 0 && result == 0)
        result = -1;
    return result;
}

// One memory-to-memory pass on path 2: the window `crop` of the source (its format and size)
// scaled into the destination frame in the output format. The destination's width, height and
// bytes per line become what the driver accepted.
int m2m_pass(icap_ctx* ctx, void* src, uint32_t src_size, uint32_t src_format, uint32_t src_w,
    uint32_t src_h, const hat_rect* crop, icap_frame* dst)
{
    if (!src || !dst || !dst->address) {
        WRAP_ERR("Invalid buffers");
        return -1;
    }
    hat_handle* hal = ctx->hal;
    const uint32_t pipe = ICAP_PATH_RESIZE;
    if (hai_ipipe_enable(hal, pipe) != 0) {
        WRAP_ERR("Can't enable the resizer path");
        return -1;
    }
    uint32_t line = 0, size = 0, w = src_w, h = src_h;
    uint32_t dw = dst->width, dh = dst->height, dline = 0, dsize = 0;
    hat_rect window = *crop;
    int result = hai_media_apply(hal, pipe, HAT_IPIPE_OBJECT_RESIZER, 0);
    if (result == 0)
        result = hai_media_set_format(
            hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, src_format, &w, &h, &line, &size);
    if (result == 0)
        result = hai_media_set_format(
            hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->out_format, &dw, &dh, &dline, &dsize);
    if (result == 0)
        result = hai_media_set_crop(hal, pipe, HAT_IPIPE_OBJECT_RESIZER, &window);
    if (result == 0)
        result = hai_media_apply(hal, pipe, HAT_IPIPE_OBJECT_RESIZER, 1);
    if (result == 0 && dline == 0) {
        // The format the driver settled on, once the configuration is written.
        uint32_t format = 0;
        if (hai_media_get_format(
                hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, &format, &dw, &dh, &dline, &dsize)
                != 0
            || dline == 0) {
            dline = icap_round_up(dw * 2, 32);
            dsize = dline * dh;
        }
    }
    if (result != 0) {
        WRAP_ERR("The resizer refused %ux%u (%d,%d %dx%d) to %ux%u", src_w, src_h, crop->left,
            crop->top, crop->width, crop->height, dst->width, dst->height);
    } else if (dsize > dst->size) {
        WRAP_ERR("Destination buffer of %u bytes is smaller than the image (%u)", dst->size, dsize);
        result = -1;
    }
    if (result == 0)
        result = hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 1) != 0
                || hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 1) != 0
                || hai_buffer_queue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, src_size, src) != 0
                || hai_buffer_queue(
                       hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 0, dst->size, dst->address)
                    != 0
            ? -1
            : 0;
    if (result == 0)
        result = hai_buffer_start(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC) != 0
                || hai_buffer_start(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST) != 0
                || hai_buffer_dequeue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, nullptr) != 0
            ? -1
            : 0;
    // The input buffer leaves the driver's queue with the run.
    if (result == 0)
        (void)hai_buffer_dequeue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, nullptr);
    (void)hai_buffer_stop(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST);
    (void)hai_buffer_stop(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC);
    if (hai_ipipe_disable(hal, pipe) != 0 && result == 0)
        result = -1;
    if (result == 0) {
        dst->width = dw;
        dst->height = dh;
        dst->bytes_per_line = dline;
        dst->fill = dsize;
    }
    return result;
}

} // namespace

// ---- Client request queue -----------------------------------------------------------------

int icap_queue_add_buf(icap_queue* queue, const icap_queue_entry* entry)
{
    if (!queue || !entry || queue->full)
        return -1;
    queue->entries[queue->write] = *entry;
    queue->write = (queue->write + 1) % ICAP_QUEUE_SIZE;
    queue->full = queue->write == queue->read;
    return 0;
}

int icap_queue_get_buf(icap_queue* queue, icap_queue_entry* entry)
{
    if (!queue || !entry || icap_queue_num_bufs(queue) == 0)
        return -1;
    *entry = queue->entries[queue->read];
    queue->read = (queue->read + 1) % ICAP_QUEUE_SIZE;
    queue->full = 0;
    return 0;
}

uint32_t icap_queue_num_bufs(const icap_queue* queue)
{
    if (queue->full)
        return ICAP_QUEUE_SIZE;
    return (queue->write + ICAP_QUEUE_SIZE - queue->read) % ICAP_QUEUE_SIZE;
}

void icap_buffer_copy(icap_frame* dst, const icap_frame* src)
{
    if (!dst || !src || !dst->address || !src->address)
        return;
    uint32_t n = src->fill < dst->size ? src->fill : dst->size;
    memcpy(dst->address, src->address, n);
    dst->fill = n;
}

// ---- Configuration exchange -----------------------------------------------------------------

// The viewfinder's state as the generator's parameters: exposure, gain and flash need from the
// maker note's exposure section (little-endian words), the scene colour temperature from its
// white-balance section.
void convert_cap_params(
    icap_ctx* ctx, const ICam_Status* status, const SICam_Settings*, const SICam_MakerNote* note)
{
    kgen_params& p = ctx->kg_params;
    p = {};
    p.iso = -1;
    p.flicker_mode = 2;
    if (note && note->data && note->size == KGEN_MAKERNOTE_SIZE) {
        const uint8_t* ae = maker_note_get_ae_ancillary_ptr(note->data, int32_t(note->size));
        p.exposure = zjx::load_le32(ae + 8);
        p.analog_gain = ae[12];
        p.flash_required = zjx::load_le16(ae + 34);
        p.valid = 1;
        // The viewfinder's total exposure: its exposure time times its gain (tenths of a stop).
        uint64_t total = (uint64_t(p.exposure) * ev_tenths_to_q8(p.analog_gain)) >> 8;
        p.total_exposure = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
    }
    if (status) { // the server's own total wins over the maker note's figures
        uint32_t total = zjx::load_le32(status->bytes + 24);
        if (total)
            p.total_exposure = total;
    }
}

void convert_api_2_algo(icap_ctx* ctx, const void* app_mode)
{
    memcpy(&ctx->kg_params, app_mode, sizeof ctx->kg_params);
}

void copy_ipipe_2_kgen(icap_ctx* ctx, kgen_input* in)
{
    const kgen_params& p = ctx->kg_params;
    in->scene = &ctx->scene_ctrl;
    in->effects = &ctx->effects_ctrl;
    in->exposure_valid = uint8_t(p.valid);
    in->exposure = p.exposure;
    in->analog_gain = p.analog_gain;
    in->total_exposure = p.total_exposure;
    in->flash_required = p.flash_required;
    in->ae_exp_mode = p.ae_exp_mode;
    in->ev_compensation = p.ev_compensation;
    in->flicker_mode = p.flicker_mode;
    in->iso = p.iso;
    in->awb_mode = p.awb_mode;
    in->spot_weighting = p.spot_weighting;
    in->color_temp_valid = p.color_temp != 0;
    in->color_temp = p.color_temp;
    in->ccdc_window = {0, 0, int32_t(ctx->raw_max.width), int32_t(ctx->raw_max.height)};
    in->h3a_area = {0, 0, int32_t(ctx->full_area.width), int32_t(ctx->full_area.height)};
    in->vf_makernote = ctx->vf_makernote;
}

namespace {

int run_kgen(icap_ctx* ctx, uint32_t command, kgen_output* out, const icap_stat_area* statistics)
{
    kgen_input in = {};
    copy_ipipe_2_kgen(ctx, &in);
    if (statistics) {
        in.h3a_buffer = statistics->address;
        in.h3a_size = statistics->size;
    }
    if (kgenerator_control(ctx->kgenerator, command) != 0)
        return -1;
    return kgenerator_process(ctx->kgenerator, &in, out) == 0 ? 0 : -1;
}

} // namespace

int kgen_get_preflash_configs(icap_ctx* ctx)
{
    kgen_output out = {};
    if (run_kgen(ctx, KGEN_CMD_PREFLASH_H3A, &out, nullptr) != 0)
        return -1;
    if (run_kgen(ctx, KGEN_CMD_PREFLASH_EXPOSURE, &out, nullptr) != 0)
        return -1;
    ctx->preflash_exposure = {1, out.exposure.exposure, out.exposure.analog_gain};
    return 0;
}

int kgen_get_h3a_lsc_configs(icap_ctx* ctx, icap_frame* raw)
{
    kgen_output out = {};
    if (!raw || run_kgen(ctx, KGEN_CMD_CAPTURE_H3A_LSC, &out, nullptr) != 0)
        return -1;
    ctx->settings.h3a.aewb = out.h3a;
    uint32_t command = ctx->flash_mode == ICAP_IFLASH_NONE ? KGEN_CMD_TOTAL_EXPOSURE
                                                           : KGEN_CMD_MAINFLASH_EXPOSURE;
    if (run_kgen(ctx, command, &out, &ctx->stat_bufs[0]) != 0)
        return ctx->kg_params.valid ? -1 : 0; // no viewfinder exposure: the sensor keeps its own
    ctx->capture_exposure = {1, out.exposure.exposure, out.exposure.analog_gain};
    return 0;
}

int kgen_get_processing_configs(icap_ctx* ctx, uint32_t mode)
{
    kgen_output out = {};
    if (run_kgen(ctx,
            mode == ICAP_MODE_HIGH_QUALITY ? KGEN_CMD_HQ_PROCESSING : KGEN_CMD_HP_PROCESSING, &out,
            &ctx->stat_bufs[1])
        != 0)
        return -1;
    ctx->ipp_params.version = out.ipp.version;
    memcpy(ctx->ipp_params.values, out.ipp.values, sizeof ctx->ipp_params.values);
    ctx->pp_settings = ctx->settings;
    return 0;
}

int kgen_get_cap_process_configs(icap_ctx* ctx, icap_frame* main)
{
    hat_handle* hal = ctx->hal;
    if (hai_ipipe_enable(hal, ICAP_PATH_SENSOR) != 0) {
        WRAP_ERR("Can't enable the sensor path");
        return -1;
    }
    uint32_t w = main->width, h = main->height, line = 0, size = 0;
    if (hai_media_set_format(hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->out_format,
            &w, &h, &line, &size)
        != 0) {
        WRAP_ERR("The driver refused %ux%u", main->width, main->height);
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
        return -1;
    }
    ctx->hp_image_size = size;
    main->bytes_per_line = line;
    (void)kgen_get_processing_configs(ctx, ICAP_MODE_HIGH_PERFORMANCE);
    return 0;
}

// ---- Frames ----------------------------------------------------------------------------------

int preflash_get_frames(icap_ctx* ctx)
{
    // The preflash light frame: one YUV frame of path 1 with the torch-level flash.
    hat_handle* hal = ctx->hal;
    if (hai_ipipe_enable(hal, ICAP_PATH_SENSOR) != 0)
        return -1;
    uint32_t w = 320, h = 240, line = 0, size = 0;
    int result = hai_media_set_format(
        hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST, HAT_PIXFMT_UYVY, &w, &h, &line, &size);
    if (result == 0 && ctx->has_flash) {
        (void)hai_flash_setup(hal, ICAP_PATH_SENSOR, HAT_FLASH_INDICATOR, 100);
        (void)hai_flash_apply(hal, ICAP_PATH_SENSOR);
    }
    if (result == 0 && size <= ctx->preflash_bufs.size)
        result = stream_one(ctx, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST,
            ctx->preflash_bufs.address, ctx->preflash_bufs.size);
    if (hai_ipipe_disable(hal, ICAP_PATH_SENSOR) != 0 && result == 0)
        result = -1;
    return result;
}

int capture_get_raw_frame(
    icap_ctx* ctx, icap_frame* raw, icap_frame* stat_out, const hat_rect* stat_crop)
{
    hat_handle* hal = ctx->hal;
    if (!raw || !raw->address)
        return -1;
    if (hai_ipipe_enable(hal, ICAP_PATH_RAW) != 0) {
        WRAP_ERR("Can't enable the raw path");
        return -1;
    }
    uint32_t w = ctx->raw_max.width, h = ctx->raw_max.height, line = 0, size = 0;
    int result = hai_media_set_format(
        hal, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->raw_format, &w, &h, &line, &size);
    if (result != 0)
        WRAP_ERR("The sensor refused the raw format");
    if (result == 0 && ctx->flash_mode != ICAP_IFLASH_NONE && ctx->has_flash) {
        (void)hai_flash_setup(hal, ICAP_PATH_RAW, HAT_FLASH_STROBE, 1);
        (void)hai_flash_apply(hal, ICAP_PATH_RAW);
    }
    if (result == 0)
        result
            = stream_one(ctx, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_MEMORY_DST, raw->address, raw->size);
    if (hai_ipipe_disable(hal, ICAP_PATH_RAW) != 0 && result == 0)
        result = -1;
    if (result == 0) {
        raw->width = w;
        raw->height = h;
        raw->bytes_per_line = line ? line : w * 2;
        raw->fill = raw->bytes_per_line * h;
        ctx->pp_ready = 0;
        // The statistics pass: the raw frame developed into its output with its crop.
        if (stat_out && stat_out->address && stat_crop)
            result = capture_post_process(ctx, raw, stat_out, stat_crop, 0, 1);
    }
    return result;
}

int capture_post_process(
    icap_ctx* ctx, icap_frame* raw, icap_frame* out, const hat_rect* crop, int, int)
{
    if (!raw || !out || !crop)
        return -1;
    return m2m_pass(
        ctx, raw->address, raw->size, ctx->raw_format, raw->width, raw->height, crop, out);
}

int capture_resize_yuv_frame(icap_ctx* ctx, icap_frame* src, const hat_rect* crop, icap_frame* dst)
{
    if (!src || !crop || !dst)
        return -1;
    // The resizer reads its input at two bytes a pixel: a source whose lines carry padding is
    // given as its full pitch, the crop keeping the window inside the image.
    uint32_t width = src->bytes_per_line / 2 > src->width ? src->bytes_per_line / 2 : src->width;
    return m2m_pass(ctx, src->address, src->size, ctx->out_format, width, src->height, crop, dst);
}

int capture_get_yuv_frame(icap_ctx* ctx, int last)
{
    hat_handle* hal = ctx->hal;
    icap_frame* main = &ctx->main_buf;
    if (!main->address || main->size < ctx->hp_image_size) {
        WRAP_ERR("Main buffer of %u bytes cannot hold %u", main->size, ctx->hp_image_size);
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
        ctx->hp_streaming = 0;
        return -1;
    }
    ctx->hp_streaming = 1;
    int result
        = stream_one(ctx, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST, main->address, main->size);
    main->fill = ctx->hp_image_size;
    if (result == 0) {
        if (ctx->config.frame_cb)
            ctx->config.frame_cb(ctx->config.user, main);
        if (ctx->config.yuv_cb)
            ctx->config.yuv_cb(ctx->config.user, main);
    }
    if (last || result != 0) {
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
        ctx->hp_streaming = 0;
    }
    return result;
}
