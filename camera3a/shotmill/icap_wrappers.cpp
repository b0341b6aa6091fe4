// The capture wrappers: the client request queue, the configuration exchange with the
// generator, the raw frame through path 0, the memory-to-memory passes (post-processing of the
// raw frame and YUV resizes) and the high-performance frames of path 1.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <thread>

#include "fw_utils.h"
#include "drv_general.h"
#include "hal_buffer.h"
#include "hal_events.h"
#include "hal_flash.h"
#include "hal_ipipe.h"
#include "hal_media.h"
#include "hal_stat.h"
#include "hal_util.h"
#include "icap_ctx.h"
#include "ivisora.h"
#include "maker_note.h"
#include "zjx/base/clock.h"
#include "zjx/base/byte_order.h"

// Every capture step works on one shared icap_ctx: generator input is gathered from it, generator
// output is merged into ctx->settings, and those settings are written to a path before its stream
// starts. With flash, kgen_get_preflash_configs leaves the sensor path enabled for
// preflash_get_frames, whose statistics feed kgen_get_h3a_lsc_configs; capture_get_raw_frame then
// takes the frame that capture_post_process converts. High-performance capture runs
// kgen_get_cap_process_configs once, then capture_get_yuv_frame per request until one has `last`
// set. Statistics come in on another thread through icap_event_handler, which fills stat_bufs and
// posts stat_sem. Settings persist between steps, so an update flag set in one carries into the
// next.
ZQT_DBG_VARIABLE(icapwrap, "icapwrap", "Image Capture - Wrappers", 7);

// The leading "%4d:%s:" has no arguments at any call site, so the underlying log macro has to
// supply those two. `text` must be a string literal because it is pasted between other literals,
// and __VA_OPT__ drops the comma when there is nothing to format.
#define WRAP_ERR(text, ...)                                                                        \
    ZQT_ERR(icapwrap_level, "%4d:%s: iCWRAP: " text "\n" __VA_OPT__(, ) __VA_ARGS__)

namespace {

// One buffer through a streaming object: queue, start, wait, take back, stop.
int stream_one(icap_ctx* ctx, uint32_t pipe, uint32_t object, void* address, uint32_t size)
{
    // The order is fixed: negotiate one buffer, queue it as index 0, then start. A failure up to
    // the start returns without a stop and leaves the path enabled, so disabling it is the
    // caller's job, as capture_get_raw_frame does.
    if (hai_buffer_negotiate(ctx->hal, pipe, object, 1) != 0
        || hai_buffer_queue(ctx->hal, pipe, object, 0, size, address) != 0) {
        WRAP_ERR("Can't queue the frame buffer");
        return -1;
    }
    if (hai_buffer_start(ctx->hal, pipe, object) != 0) {
        WRAP_ERR("Can't start the stream");
        return -1;
    }
    // Once the stream runs, no branch returns early: a failed wait skips the dequeue but still
    // reaches the stop below.
    int result = hai_buffer_wait(ctx->hal, pipe, object);
    uint32_t index = 0;
    if (result == 0)
        result = hai_buffer_dequeue(ctx->hal, pipe, object, &index);
    if (result != 0)
        WRAP_ERR("No frame from the stream");
    // A failing stop becomes the result only when nothing failed before it, so the first error is
    // the one reported.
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
    // `crop` is not tested here although it is dereferenced below; both callers reject a null one
    // first.
    if (!src || !dst || !dst->address) {
        WRAP_ERR("Invalid buffers");
        return -1;
    }
    hat_handle* hal = ctx->hal;
    const uint32_t pipe = ICAP_PATH_RESIZE;
    // From here on there is no early return. Each step runs only while `result` is 0, and the
    // common tail stops both streams and disables the path.
    if (hai_ipipe_enable(hal, pipe) != 0) {
        WRAP_ERR("Can't enable the resizer path");
        return -1;
    }
    // Working copies, because the format calls write back what the driver accepted. The caller's
    // frame is updated only at the very end, so a failed pass leaves its width, height and pitch
    // as they were.
    uint32_t line = 0, size = 0, w = src_w, h = src_h;
    uint32_t dw = dst->width, dh = dst->height, dline = 0, dsize = 0;
    hat_rect window = *crop;
    // The formats and the crop are set between an apply call with 0 and one with 1. The
    // destination pitch is judged only after the second call, since the format call may leave it
    // at zero until the configuration is written.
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
            // Last resort when the driver reports no pitch: two bytes a pixel, rounded up to 32. A
            // width of 1000 gives 2000 bytes, which becomes 2016, and the size is 2016 times the
            // height.
            dline = icap_round_up(dw * 2, 32);
            dsize = dline * dh;
        }
    }
    // The accepted image can be larger than the requested one, through padding for instance, so
    // its size is compared with the buffer before anything is queued. A short buffer never reaches
    // the driver from here.
    if (result != 0) {
        WRAP_ERR("The resizer refused %ux%u (%d,%d %dx%d) to %ux%u", src_w, src_h, crop->left,
            crop->top, crop->width, crop->height, dst->width, dst->height);
    } else if (dsize > dst->size) {
        WRAP_ERR("Destination buffer of %u bytes is smaller than the image (%u)", dst->size, dsize);
        result = -1;
    }
    // Both sides get their single buffer at index 0 before either stream starts. The sizes passed
    // are the buffers' capacities, not the image size computed above.
    if (result == 0)
        result = hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 1) != 0
                || hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 1) != 0
                || hai_buffer_queue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, src_size, src) != 0
                || hai_buffer_queue(
                       hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 0, dst->size, dst->address)
                    != 0
            ? -1
            : 0;
    // The source starts before the destination. There is no separate wait as in stream_one:
    // getting the destination buffer back is what marks the pass as done. The index is not asked
    // for because each queue holds one buffer.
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
    // The path is disabled on success and failure alike; an error here counts only if the pass had
    // worked.
    if (hai_ipipe_disable(hal, pipe) != 0 && result == 0)
        result = -1;
    // The accepted geometry is published only for a completed pass, with `fill` set to the image
    // size rather than the buffer's capacity.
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
    // Adding to a full queue is refused, so no waiting request is overwritten. Nothing in these
    // queue functions takes a lock: threads that share a queue have to serialize their calls.
    if (!queue || !entry || queue->full)
        return -1;
    queue->entries[queue->write] = *entry;
    queue->write = (queue->write + 1) % ICAP_QUEUE_SIZE;
    // Equal indices mean either empty or full, and this flag tells them apart. With `read` at 0
    // and `write` in the last slot, one more add wraps `write` to 0 and marks the queue full.
    queue->full = queue->write == queue->read;
    return 0;
}

// Takes the oldest entry out by value and fails on an empty queue, leaving *entry as it was.
int icap_queue_get_buf(icap_queue* queue, icap_queue_entry* entry)
{
    // Emptiness is decided by the count, not by comparing the indices, because a full queue also
    // has `read` equal to `write`.
    if (!queue || !entry || icap_queue_num_bufs(queue) == 0)
        return -1;
    *entry = queue->entries[queue->read];
    queue->read = (queue->read + 1) % ICAP_QUEUE_SIZE;
    // After a removal there is room for at least one entry, so the flag is cleared
    // unconditionally. If that was the last entry, the indices are equal with the flag down, which
    // reads as empty.
    queue->full = 0;
    return 0;
}

// `queue` must not be null, since it is read straight away; icap_queue_get_buf tests the pointer
// before calling.
uint32_t icap_queue_num_bufs(const icap_queue* queue)
{
    if (queue->full)
        return ICAP_QUEUE_SIZE;
    // Adding the size before subtracting keeps the unsigned difference from wrapping. With a size
    // of 8, `write` at 1 and `read` at 6, this is (1 + 8 - 6) % 8 = 3 entries.
    return (queue->write + ICAP_QUEUE_SIZE - queue->read) % ICAP_QUEUE_SIZE;
}

// reach-kept: capture-buffer helper; nothing in the deliverables calls it
void icap_buffer_copy(icap_frame* dst, const icap_frame* src)
{
    if (!dst || !src || !dst->address || !src->address)
        return;
    // The copy is limited to the destination's capacity, and `fill` then records the bytes really
    // copied. Width, height and pitch of the destination are not touched.
    uint32_t n = src->fill < dst->size ? src->fill : dst->size;
    memcpy(dst->address, src->address, n);
    dst->fill = n;
}

// Prints the flags of each block but none of its values. capture_get_raw_frame calls it right
// before writing the settings, so the log shows which blocks that write marks as changed.
void ipipe_out_ccdc_config_debug(const hat_ccdc_config* c)
{
    if (!c)
        return;
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: alaw    : update %d, enable %d\n", c->alaw.update,
        c->alaw.enable);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: clamp   : update %d, enable %d\n", c->clamp.update,
        c->clamp.enable);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: blkcmp  : update %d\n", c->blkcmp.update);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: fpc     : update %d, enable %d\n", c->fpc.update,
        c->fpc.enable);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: culling : update %d, enable %d\n", c->culling.update,
        c->culling.enable);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: lsc     : update %d, enable %d\n", c->lsc.update,
        c->lsc.enable);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: colptn  : update %d\n", c->colptn.update);
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: dcsub   : update %d, enable %d\n", c->dcsub.update,
        c->dcsub.enable);
}

// ---- Configuration exchange -----------------------------------------------------------------

namespace {

// One translation pair: the value the client sends and the value the generator expects.
struct table_row {
    uint32_t app, algo;
};

// A linear search that leaves *algo untouched when nothing matches. The wrappers below rely on
// that: they preload *algo with the fallback.
bool look_up(const table_row* rows, size_t n, uint32_t app, uint32_t* algo)
{
    for (size_t i = 0; i < n; i++)
        if (rows[i].app == app) {
            *algo = rows[i].algo;
            return true;
        }
    return false;
}

// Deduces the row count from the array, so a row can be added to a table without keeping a
// separate length in step.
template <size_t N> bool look_up(const table_row (&rows)[N], uint32_t app, uint32_t* algo)
{
    return look_up(rows, N, app, algo);
}

// The two numberings differ after the first two rows: client mode 2 becomes 5 and client mode 7
// becomes 4, so a client value must not be passed on untranslated.
const table_row kAwbModes[]
    = {{0, 0}, {1, 1}, {2, 5}, {3, 7}, {4, 8}, {5, 6}, {6, 2}, {7, 4}, {8, 9}, {9, 10}, {10, 11}};
// Values 0 to 8 and 12 map to themselves, while 9, 10, 11 and 13 become 10, 11, 13 and 9.
const table_row kEffects[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
    {8, 8}, {9, 10}, {10, 11}, {11, 13}, {12, 12}, {13, 9}};
// Client values 1 to 12 are shifted up by two, 0 becomes 1 and 13 becomes 2. That 2 is also the
// fallback scene the callers pass.
const table_row kScenes[] = {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 9},
    {8, 10}, {9, 11}, {10, 12}, {11, 13}, {12, 14}, {13, 2}};
// Apart from 0, no value keeps its number: 1 becomes 5 and 4 becomes 3, for example.
const table_row kExposureModes[]
    = {{0, 0}, {1, 5}, {2, 6}, {3, 7}, {4, 3}, {5, 2}, {6, 8}, {7, 1}, {8, 9}, {9, 4}};
// The client values are mains frequencies, so they are sparse keys and not positions: 50 gives 0,
// 60 gives 1, and 0 gives 2.
const table_row kFlicker[] = {{0, 2}, {50, 0}, {60, 1}};
const uint16_t kIsoValues[] = {100, 200, 400, 800, 1000, 1200, 1600}; // indices 1 to 7

#define WRAP_LOG(text, ...)                                                                        \
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: " text "\n" __VA_OPT__(, ) __VA_ARGS__)

} // namespace

// An unknown mode is logged and replaced by `fallback`. Client mode 2 returns 5; client mode 11 is
// past the table and returns the fallback, which both callers set to 0.
uint32_t icap_awb_mode(uint32_t app, uint32_t fallback)
{
    uint32_t algo = fallback;
    if (!look_up(kAwbModes, app, &algo))
        WRAP_ERR("Invalid AWB mode %d", int(app));
    return algo;
}

// Client scene 1 returns 3, while 14 has no row, so it is logged as invalid and returns the
// fallback. The value printed afterwards is the one actually used.
uint32_t icap_scene(uint32_t app, uint32_t fallback)
{
    uint32_t algo = fallback;
    if (!look_up(kScenes, app, &algo))
        ZQT_ERR(icapwrap_level, "%4d:%s: Invalid Scene mode %d\n", int(app));
    WRAP_LOG("SCENE Type %d", int(algo));
    return algo;
}

// Works like icap_scene on the effects table; both callers fall back to effect 0, the value
// convert_cap_params also starts from.
uint32_t icap_effect(uint32_t app, uint32_t fallback)
{
    uint32_t algo = fallback;
    if (!look_up(kEffects, app, &algo))
        ZQT_ERR(icapwrap_level, "%4d:%s: Invalid Effect mode %d\n", int(app));
    WRAP_LOG("Effect Type %d", int(algo));
    return algo;
}

// convert_cap_params passes the mode already in force as `fallback`, so an unknown client value
// changes nothing instead of resetting the mode.
uint32_t icap_exposure_mode(uint32_t app, uint32_t fallback)
{
    uint32_t algo = fallback;
    if (!look_up(kExposureModes, app, &algo))
        ZQT_ERR(icapwrap_level, "%4d:%s: Invalid ae mode %d\n", int(app));
    WRAP_LOG("AE mode %d", int(algo));
    return algo;
}

// A frequency outside 0, 50 and 60 returns `fallback`, which convert_cap_params sets to the
// current mode.
uint32_t icap_flicker(uint32_t app, uint32_t fallback)
{
    uint32_t algo = fallback;
    if (!look_up(kFlicker, app, &algo))
        ZQT_ERR(icapwrap_level, "%4d:%s: Invalid mains freq mode %d\n", int(app));
    WRAP_LOG("Flicker avoidance %d", int(algo));
    return algo;
}

// The client sends an index, not a sensitivity. Zero and anything above 7 yield -1 without an
// error in the log; the range test also protects the table access below.
int32_t icap_iso(uint32_t app)
{
    if (app < 1 || app > 7)
        return -1; // automatic
    // Index 4 reads kIsoValues[3], which is 800, and converts it relative to ISO 100. The result
    // is cut to 16 bits and widened again with its sign.
    return int32_t(int16_t(ref_ratio_to_ev_tenths(100, kIsoValues[app - 1])));
}

// The client's settings and the viewfinder's 3A status as the generator's parameters. Both
// records are the server's, read at their byte offsets (little-endian); the maker note is
// read by the generator itself.
void convert_cap_params(icap_ctx* ctx, const ICam_Status* status, const SICam_Settings* settings,
    const SICam_MakerNote*)
{
    kgen_params& p = ctx->kg_params;
    // Scene, effect and white balance get neutral values first, so a call without settings does
    // not inherit them from an earlier capture. The other generator parameters are not reset here
    // and keep what they held.
    ctx->scene_ctrl.scene = 2;
    ctx->effects_ctrl.effect = 0;
    p.awb_mode = 0;
    if (settings) {
        const uint8_t* b = settings->bytes;
        // The table lookups turn client numbers into generator numbers before anything is stored,
        // so kg_params and the two control records never hold an untranslated mode from this
        // function.
        p.awb_mode = icap_awb_mode(zjx::load_le32(b + 44), 0);
        ctx->effects_ctrl.effect = icap_effect(zjx::load_le32(b + 104), 0);
        ctx->scene_ctrl.scene = icap_scene(zjx::load_le32(b + 100), 2);
        p.ae_exp_mode = icap_exposure_mode(zjx::load_le32(b + 0), p.ae_exp_mode);
        p.flicker_mode = icap_flicker(zjx::load_le32(b + 96), p.flicker_mode);
        const uint32_t spot = zjx::load_le32(b + 4);
        // Weightings 0, 1 and 2 are accepted; a larger number is ignored without a log line and
        // the previous weighting stays.
        if (spot <= 2)
            p.spot_weighting = spot;
        // The four image levels are single bytes that sit together in the record in another order:
        // sharpness at 124, saturation at 125, brightness at 126, contrast at 127.
        ctx->effects_ctrl.brightness = b[126];
        ctx->effects_ctrl.contrast = b[127];
        ctx->effects_ctrl.saturation = b[125];
        ctx->effects_ctrl.sharpness = b[124];
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: Received manual params: Exp: %d, Gain: %d\n",
            int(zjx::load_le32(b + 16)), int(b[13]));
        p.manual_exposure = zjx::load_le32(b + 16);
        p.iso = icap_iso(zjx::load_le32(b + 8));
        p.aperture = b[28];
        p.reserved = 0;
        // The byte is signed: 0xFA means -6, and without the cast it would arrive as 250.
        p.ev_compensation = int8_t(b[12]);
    }
    // Without a status record the exposure, gains, colour temperature and preview rectangle stay
    // as the previous call left them.
    if (status) {
        const uint8_t* b = status->bytes;
        p.shutter_cap = zjx::load_le32(b + 40);
        p.again_cap = zjx::load_le32(b + 44);
        p.color_temp = zjx::load_le32(b + 76);
        // The four gains are 32-bit words at offsets 60, 64, 68 and 72, between the digital gain
        // at 56 and the colour temperature at 76.
        for (int i = 0; i < 4; i++)
            p.gain[i] = zjx::load_le32(b + 60 + 4 * i);
        p.wb_dgain = zjx::load_le32(b + 56);
        // One status word feeds two parameters: the white-balance digital gain, and the digital
        // gain that copy_ipipe_2_kgen hands to the generator.
        p.digital_gain = p.wb_dgain;
        p.total_exposure = zjx::load_le32(b + 24);
        p.flash_required = zjx::load_le16(b + 0);
        // hat_rect is ordered left, top, width, height, but the record stores top at 104 and left
        // at 108. That is why the first two offsets look swapped; putting them in ascending order
        // would transpose the rectangle's origin.
        hat_rect preview = {int32_t(zjx::load_le32(b + 108)), int32_t(zjx::load_le32(b + 104)),
            int32_t(zjx::load_le32(b + 112)), int32_t(zjx::load_le32(b + 116))};
        ZQT_LAYER(icapwrap_level, 0,
            "%4d:%s: Received preview rect from preview: T:%d L:%d W:%d H:%d\n", preview.top,
            preview.left, preview.width, preview.height);
        // An empty rectangle (no preview running) keeps the zoom crop's field of view.
        ctx->preview_from_status
            = preview.width > 0 && preview.height > 0 && preview.left >= 0 && preview.top >= 0;
        ctx->preview_rect = ctx->preview_from_status ? preview : ctx->zoom_crop;
    }
}

// Fills part of the same parameters as convert_cap_params from a more compact record. `app_mode`
// is not tested for null and must have at least 40 readable bytes. ISO, exposure mode, flicker
// mode, total exposure and the preview rectangle are not in it and keep their values.
void convert_api_2_algo(icap_ctx* ctx, const void* app_mode)
{
    const auto* b = static_cast<const uint8_t*>(app_mode);
    kgen_params& p = ctx->kg_params;
    p.shutter_cap = zjx::load_le32(b + 0);
    p.again_cap = zjx::load_le32(b + 4);
    p.color_temp = zjx::load_le32(b + 8);
    // In this record the digital gain and the four channel gains are 16 bits wide. The gains take
    // offsets 14, 16, 18 and 20 and end at 22; the six skipped bytes then lead to the scene at 28.
    p.wb_dgain = zjx::load_le16(b + 12);
    for (int i = 0; i < 4; i++)
        p.gain[i] = zjx::load_le16(b + 14 + 2 * i);
    // Six bytes the library does not read, then the scene, the effect and (aligned) the
    // white-balance mode, then the four image levels.
    ctx->scene_ctrl.scene = icap_scene(b[28], 2);
    ctx->effects_ctrl.effect = icap_effect(b[29], 0);
    p.awb_mode = icap_awb_mode(zjx::load_le32(b + 32), 0);
    ctx->effects_ctrl.sharpness = b[36];
    ctx->effects_ctrl.saturation = b[37];
    ctx->effects_ctrl.brightness = b[38];
    ctx->effects_ctrl.contrast = b[39];
}

// Loads the exchange record with the viewfinder's colour temperature, shutter and gain. Clearing
// the statistics pointer matters as much: a buffer from an earlier command would otherwise be
// offered to the generator again.
void put_capture_params(icap_ctx* ctx)
{
    kgen_exchange& x = ctx->exchange;
    x.color_temp_valid = 1;
    x.color_temp = ctx->kg_params.color_temp;
    x.exposure_valid = 1;
    x.exposure = ctx->kg_params.shutter_cap;
    x.gain = uint16_t(ctx->kg_params.again_cap);
    x.statistics = nullptr;
    x.statistics_size = 0;
}

// Joins three sources into one generator input: the client's parameters, the exchange record for
// this command and the pipe's states. It does not clear `in` first, so callers pass a zeroed
// record, and the exchange has to be loaded before the call.
void copy_ipipe_2_kgen(icap_ctx* ctx, kgen_input* in)
{
    const kgen_params& p = ctx->kg_params;
    const kgen_exchange& x = ctx->exchange;
    const hat_ipipe_states& st = ctx->states;
    // Scene and effects are passed as pointers into the context, not as copies, so a change to
    // them before the generator runs is visible to it.
    in->scene = &ctx->scene_ctrl;
    in->effects = &ctx->effects_ctrl;
    in->vf_makernote = ctx->vf_makernote;
    in->color_temp_valid = x.color_temp_valid;
    in->color_temp = x.color_temp;
    in->exposure_valid = x.exposure_valid;
    in->exposure = x.exposure;
    in->analog_gain = x.gain;
    in->total_exposure = p.total_exposure;
    in->flash_required = p.flash_required;
    in->awb_mode = p.awb_mode;
    in->ae_exp_mode = p.ae_exp_mode;
    in->ev_compensation = int16_t(p.ev_compensation);
    in->flicker_mode = p.flicker_mode;
    in->manual_exposure = p.manual_exposure;
    in->iso = p.iso;
    in->digital_gain = p.digital_gain;
    in->aperture = p.aperture;
    in->reserved0 = p.reserved;
    in->spot_weighting = p.spot_weighting;
    in->sensor_state[0] = x.sensor_state[0];
    in->sensor_state[1] = x.sensor_state[1];
    // The windows from the pipe's states: the first of CCDC, sensor output and memory source
    // that the pipe holds gives the CCDC window; the AEWB object its active area. Before any
    // states were read, the sensor's largest frame.
    in->ccdc_window = {0, 0, int32_t(ctx->raw_max.width), int32_t(ctx->raw_max.height)};
    bool found = false;
    // The order of this list is the priority, and the first usable object ends the search. An
    // object that is present but has an empty output is passed over.
    for (int object :
        {HAT_IPIPE_OBJECT_CCDC, HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_IPIPE_OBJECT_MEMORY_SRC}) {
        const hat_ipipe_bound& b = st.bound[object];
        if (b.present && b.output.width > 0 && b.output.height > 0) {
            in->ccdc_window = {0, 0, b.output.width, b.output.height};
            found = true;
            break;
        }
    }
    // The statistics area has three sources in turn: the AEWB object's input with its own offset,
    // then the window found above, then the configured full area. The last one is a different size
    // source from the raw_max default that the CCDC window falls back to.
    const hat_ipipe_bound& aewb = st.bound[HAT_IPIPE_OBJECT_AEWB];
    if (aewb.present && aewb.input.width > 0 && aewb.input.height > 0)
        in->h3a_area = aewb.input;
    else if (found)
        in->h3a_area = in->ccdc_window;
    else
        in->h3a_area = {0, 0, int32_t(ctx->full_area.width), int32_t(ctx->full_area.height)};
    ZQT_LAYER(icapwrap_level, 1, "%4d:%s: iCWRAP: Setting bounds:\n");
    ZQT_LAYER(icapwrap_level, 1, "%4d:%s: iCWRAP:   CCDC window: width = %5d, height = %5d\n",
        in->ccdc_window.width, in->ccdc_window.height);
    ZQT_LAYER(icapwrap_level, 1,
        "%4d:%s: iCWRAP:   H3A Active:  left  = %5d, top    = %5d, width = %5d, height = %5d\n",
        in->h3a_area.left, in->h3a_area.top, in->h3a_area.width, in->h3a_area.height);
    // A null buffer with size 0 means no statistics for this command, the state put_capture_params
    // sets up.
    in->h3a_buffer = x.statistics;
    in->h3a_size = x.statistics_size;
    in->wb_override_valid = x.wb_valid;
    in->wb_digital_gain = x.wb_dgain;
    memcpy(in->wb_gains, x.wb_gains, 4);
    in->dark_valid = x.dark_valid;
    in->dark_value = x.dark_level;
}

#define KG_OUT(text) ZQT_LAYER(icapwrap_level, 2, "%4d:%s: KG Out: " text "\n")

// Merges instead of replacing: a block is copied only when the generator marked it, and an
// unmarked block keeps what an earlier command or capture left in `s`. Successive commands can
// therefore each contribute their part to the same settings.
void copy_kgen_2_ipipe(const kgen_output* o, hat_ipipe_settings* s)
{
    if (!o || !s)
        return;
    hat_prev_config& prev = s->prev;
    hat_ccdc_config& ccdc = s->ccdc;
    if (o->wbal.update) {
        prev.wbal.update = o->wbal.update;
        prev.wbal.dgain = o->wbal.digital_gain;
        memcpy(prev.wbal.coef, o->wbal.coef, 4);
        KG_OUT("WBAL");
    }
    if (o->h3a.update) {
        // The whole block is assigned at once, update flag included. Callers that need the AEWB
        // engine in a given state set its flags after this merge.
        s->h3a.aewb = o->h3a;
        KG_OUT("H3A AEWB config");
    }
    if (o->gamma.update) {
        prev.gtable.update = o->gamma.update;
        prev.gtable.enable = o->gamma.enable;
        // Each colour has its own table of 1024 bytes; the three are copied together under a
        // single update flag.
        memcpy(prev.gtable.red, o->gamma.red, 1024);
        memcpy(prev.gtable.green, o->gamma.green, 1024);
        memcpy(prev.gtable.blue, o->gamma.blue, 1024);
        KG_OUT("Gama Table");
    }
    if (o->rgb2rgb.update) {
        prev.rgb2rgb.update = o->rgb2rgb.update;
        memcpy(prev.rgb2rgb.matrix, o->rgb2rgb.matrix, sizeof prev.rgb2rgb.matrix);
        memcpy(prev.rgb2rgb.offset, o->rgb2rgb.offset, sizeof prev.rgb2rgb.offset);
        KG_OUT("RGB2RGB");
    }
    if (o->csc.update) {
        prev.csc.update = o->csc.update;
        memcpy(prev.csc.matrix, o->csc.matrix, sizeof prev.csc.matrix);
        memcpy(prev.csc.offset, o->csc.offset, sizeof prev.csc.offset);
        KG_OUT("CSC");
    }
    if (o->lsc.update) {
        hat_lsc_config& l = ccdc.lsc;
        l.update = o->lsc.update;
        l.enable = o->lsc.enable;
        l.gain_mode_m = o->lsc.gain_mode_m;
        l.gain_mode_n = o->lsc.gain_mode_n;
        l.gain_format = o->lsc.gain_format;
        l.initial_y = o->lsc.initial_y;
        l.initial_x = o->lsc.initial_x;
        l.offset = o->lsc.offset;
        l.size = o->lsc.size;
        // Only the pointer is stored. The table has to stay alive for as long as these settings
        // may still be written to a path.
        l.table = const_cast<uint8_t*>(o->lsc.table); // the tuning module's table, read only
        KG_OUT("LSC");
    }
    if (o->dcsub.update) {
        ccdc.dcsub.update = o->dcsub.update;
        ccdc.dcsub.enable = o->dcsub.enable;
        ccdc.dcsub.dcsubval = o->dcsub.value;
        KG_OUT("DC Sub");
    }
    if (o->nf.update) {
        prev.nf.update = o->nf.update;
        prev.nf.enable = o->nf.enable;
        prev.nf.spread = o->nf.spread;
        memcpy(prev.nf.thres, o->nf.thres, sizeof prev.nf.thres);
        memcpy(prev.nf.str, o->nf.str, sizeof prev.nf.str);
        KG_OUT("Noise Filter");
    }
    if (o->cntbrt.update) {
        // Positional initialization: the values must follow the member order update, contrast,
        // brightness. The black adjustment, torch and flash blocks below depend on their member
        // order in the same way.
        prev.cntbrt = {o->cntbrt.update, o->cntbrt.contrast, o->cntbrt.brightness};
        KG_OUT("Contrast and brightness");
    }
    if (o->dcor.update) {
        prev.dcor.update = o->dcor.update;
        prev.dcor.enable = o->dcor.enable;
        prev.dcor.couplet_mode = o->dcor.couplet_mode;
        memcpy(prev.dcor.detect_correct, o->dcor.detect_correct, sizeof prev.dcor.detect_correct);
        KG_OUT("DCOR");
    }
    if (o->cfa.update) {
        prev.cfa.update = o->cfa.update;
        prev.cfa.enable = o->cfa.enable;
        prev.cfa.format = o->cfa.format;
        prev.cfa.vthr = o->cfa.vthr;
        prev.cfa.hthr = o->cfa.hthr;
        memcpy(prev.cfa.coef, o->cfa.table, sizeof prev.cfa.coef);
        KG_OUT("CFA");
    }
    if (o->blkadj.update) {
        prev.blkadj = {o->blkadj.update, o->blkadj.red, o->blkadj.green, o->blkadj.blue};
        KG_OUT("BLK ADJ");
    }
    if (o->yclimits.update) {
        prev.yclimits.update = o->yclimits.update;
        // The generator's array holds both minimums first and then both maximums, luma before
        // chroma in each pair.
        prev.yclimits.min_y = o->yclimits.value[0];
        prev.yclimits.min_c = o->yclimits.value[1];
        prev.yclimits.max_y = o->yclimits.value[2];
        prev.yclimits.max_c = o->yclimits.value[3];
        KG_OUT("YCLimits");
    }
    // This is how the generator's exposure reaches the sensor block. Callers then look at
    // s->sensor.update to decide whether there is an exposure to save for the frame.
    if (o->exposure.update) {
        s->sensor.update = o->exposure.update;
        s->sensor.exposure = o->exposure.exposure;
        s->sensor.gain = o->exposure.analog_gain;
        KG_OUT("Exposure and Gain");
    }
    // The generator supplies intensity and value but no enable flag, so the enable already in the
    // settings is carried over. The flash block follows the same rule.
    if (o->torch.update)
        s->light_source.torch
            = {o->torch.update, s->light_source.torch.enable, o->torch.intensity, o->torch.value};
    if (o->flash.update)
        s->light_source.flash
            = {o->flash.update, s->light_source.flash.enable, o->flash.intensity, o->flash.value};
    // Level and colour temperature are plain values in the settings: the generator's update flag
    // decides whether they are copied but is not passed on.
    if (o->y_level.update) {
        s->y_level = o->y_level.value;
        KG_OUT("Y-Level");
    }
    if (o->color_temp.update) {
        s->colour_temperature = o->color_temp.value;
        KG_OUT("Color Temp.");
    }
    if (o->blkcmp.update) {
        ccdc.blkcmp.update = o->blkcmp.update;
        // The target fields are named for two colour filter layouts at once, so each channel goes
        // to the field whose first part matches it: b to b_mg, gb to gb_g, gr to gr_cy, r to r_ye.
        ccdc.blkcmp.b_mg = o->blkcmp.b;
        ccdc.blkcmp.gb_g = o->blkcmp.gb;
        ccdc.blkcmp.gr_cy = o->blkcmp.gr;
        ccdc.blkcmp.r_ye = o->blkcmp.r;
        KG_OUT("Black Comp.");
    }
}

namespace {

// One generator command on the context's exchange records; the output is copied into the
// settings even when the command failed (only its marked blocks).
int run_kgen(icap_ctx* ctx, uint32_t command, kgen_output* out, const char* failure)
{
    // The caller loads ctx->exchange first, then this selects the command, builds the input and
    // runs it. If the command cannot be selected, the settings stay untouched; a failed run still
    // merges the blocks marked in `out`.
    kgen_input in = {};
    if (kgenerator_control(ctx->kgenerator, command) != 0) {
        WRAP_ERR("ERROR - controling kgenerator");
        return -1;
    }
    copy_ipipe_2_kgen(ctx, &in);
    int result = kgenerator_process(ctx->kgenerator, &in, out) == 0 ? 0 : -1;
    if (result != 0)
        WRAP_ERR("%s", failure);
    copy_kgen_2_ipipe(out, &ctx->settings);
    return result;
}

// The post-processing parameters of the last high-quality or high-performance command.
void take_ipp(icap_ctx* ctx, const kgen_output& out)
{
    // The version decides how many 16-bit values are valid: 5 for version 1, 20 for version 2. Any
    // other version counts as none and ends with the stored version at 0, as does an output
    // without the update flag.
    icap_ipp_params& ipp = ctx->ipp_params;
    const uint32_t n = out.ipp.version == 1 ? 5 : out.ipp.version == 2 ? 20 : 0;
    if (!out.ipp.update)
        ZQT_WARN(icapwrap_level, "%4d:%s: iCWRAP: Working with default postprocessing filters\n");
    // The array is cleared before copying, so a version 1 set of 5 values does not keep the tail
    // of an earlier set of 20. The other branch resets just the version and leaves the old values
    // in place.
    if (out.ipp.update && n) {
        ipp.version = out.ipp.version;
        memset(ipp.values, 0, sizeof ipp.values);
        memcpy(ipp.values, out.ipp.values, n * sizeof(uint16_t));
    } else {
        ipp.version = 0;
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: Unknown IPP version\n");
    }
}

} // namespace

// First half of the preflash sequence. On success the sensor path stays enabled and formatted, and
// preflash_get_frames must follow to use and release it; on failure the path is disabled before
// returning.
int kgen_get_preflash_configs(icap_ctx* ctx)
{
    hat_handle* hal = ctx->hal;
    // The preflash frame: 640 x 480 UYVY at 30 frames a second on the sensor path.
    int result = hai_ipipe_enable(hal, ICAP_PATH_SENSOR);
    if (result != 0) {
        WRAP_ERR("hai_ipipe_enable() failed");
        return result;
    }
    // The result is ignored at this point because preflash_get_frames sets the same period again
    // and does check it.
    const hat_fract period = {1, 30};
    (void)hai_media_set_framerate(hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_SENSOR_PHY, &period);
    uint32_t w = 640, h = 480, line = 0, size = 0;
    result = hai_media_set_format(
        hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST, HAT_PIXFMT_UYVY, &w, &h, &line, &size);
    if (result != 0)
        WRAP_ERR("preflash set capture format failed");
    // The driver may accept a larger layout than asked. UYVY takes two bytes a pixel, so 640 x 480
    // needs at least 614400 bytes, and preflash_get_frames will queue exactly this buffer.
    if (result == 0 && size > ctx->preflash_bufs.size) {
        WRAP_ERR("preflash set capture format failed");
        result = -1;
    }
    if (result == 0 && (result = hai_ipipe_update(hal, ICAP_PATH_SENSOR, -1)) != 0)
        WRAP_ERR("hai_ipipe_reset failed");
    // States the driver cannot give (no crop bounds) leave the sensor's largest frame as the
    // window; the frame itself can still be taken.
    if (result == 0 && hai_ipipe_get_states(hal, ICAP_PATH_SENSOR, &ctx->states) != 0)
        WRAP_ERR("preflash hai_ipipe_get_states failed");
    // Kept separately because ctx->states is overwritten when another path's states are read;
    // kgen_get_h3a_lsc_configs needs this word again for the main flash.
    ctx->preflash_state_word = ctx->states.sensor_info.reserved[0];
    ctx->exchange.sensor_state[0] = ctx->states.sensor_info.reserved[0];
    ctx->exchange.sensor_state[1] = ctx->states.sensor_info.reserved[1];
    put_capture_params(ctx);
    // The zeroed allocation matters: copy_kgen_2_ipipe acts on update flags, and stray non-zero
    // bytes would be copied as if the generator had produced a block.
    auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
    if (!out) {
        WRAP_ERR("ERROR - allocating hal structures");
        result = -1;
    }
    // Two commands share the same exchange values: the first obtains the statistics setup, the
    // second the light frame's exposure. The second is skipped if the first fails.
    if (result == 0)
        result = run_kgen(
            ctx, KGEN_CMD_PREFLASH_H3A, out, "preflash - process kgenerator get h3a config failed");
    if (result == 0)
        result = run_kgen(ctx, KGEN_CMD_PREFLASH_EXPOSURE, out,
            "preflash - process kgenerator light frame failed");
    if (result == 0) {
        // The exposure is saved outside the settings for two later readers: preflash_get_frames
        // writes it to the sensor, and kgen_get_h3a_lsc_configs tells the generator what the light
        // frame was taken with.
        if (ctx->settings.sensor.update) {
            ctx->preflash_exposure = {ctx->settings.sensor.update, ctx->settings.sensor.exposure,
                ctx->settings.sensor.gain};
            ZQT_LAYER(icapwrap_level, 0,
                "%4d:%s: iCWRAP: light frame :   \n Exposure     %d\n Gain         %d\n\n",
                int(ctx->preflash_exposure.exposure), int(ctx->preflash_exposure.gain));
        } else {
            WRAP_ERR("preflash kgen geting exposure and gain for light frame failed");
            result = -1;
        }
    }
    // Also reached after a failed allocation, where freeing a null pointer does nothing.
    free(out);
    // A failed preparation leaves no pipe running for the next capture to trip over.
    if (result != 0)
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
    return result;
}

// Works out the exposure of the still frame. With a flash mode set, preflash_get_frames must have
// run before, since its exposure and statistics are the input. `raw` has to be non-null, but its
// contents are not read.
int kgen_get_h3a_lsc_configs(icap_ctx* ctx, icap_frame* raw)
{
    if (!raw)
        return -1;
    auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
    if (!out) {
        WRAP_ERR("ERROR - allocating hal structures");
        return -1;
    }
    int result = 0;
    ctx->exchange.color_temp_valid = 1;
    ctx->exchange.color_temp = ctx->kg_params.color_temp;
    uint32_t command = KGEN_CMD_TOTAL_EXPOSURE;
    if (ctx->flash_mode == ICAP_IFLASH_NONE) {
        put_capture_params(ctx);
    } else {
        // The main flash: the light frame's exposure, its statistics and the flash's light.
        ctx->exchange.exposure_valid = 1;
        ctx->exchange.exposure = ctx->preflash_exposure.exposure;
        ctx->exchange.gain = uint16_t(ctx->preflash_exposure.gain);
        ctx->exchange.sensor_state[0] = ctx->preflash_state_word;
        ctx->exchange.statistics = ctx->stat_bufs[0].address;
        ctx->exchange.statistics_size = ctx->stat_bufs[0].size;
        // Replaces the viewfinder's colour temperature stored a few lines above, which described
        // the scene without the flash.
        ctx->exchange.color_temp = 7000;
        command = KGEN_CMD_MAINFLASH_EXPOSURE;
    }
    if (result == 0)
        result = run_kgen(ctx, command, out, "ERROR - getting h3a/lsc configs");
    // Remembered for kgen_get_processing_configs, which has to describe the frame by the exposure
    // allotted here. Without an exposure in the settings the earlier value stays.
    if (result == 0 && ctx->settings.sensor.update)
        ctx->capture_exposure = {
            ctx->settings.sensor.update, ctx->settings.sensor.exposure, ctx->settings.sensor.gain};
    // The preflash statistics were meant for this one command. Left in the exchange record, they
    // would be passed to the next command that does not set its own.
    ctx->exchange.statistics = nullptr;
    ctx->exchange.statistics_size = 0;
    free(out);
    return result;
}

// Runs after the raw frame has been taken and produces the settings for its conversion. The mode
// is tested just for the log: another value is reported and the high-quality command runs all the
// same.
int kgen_get_processing_configs(icap_ctx* ctx, uint32_t mode)
{
    if (mode != ICAP_MODE_HIGH_QUALITY)
        ZQT_ERR(icapwrap_level, "%4d:%s: Invalid capture mode: %d\n", int(mode));
    auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
    if (!out) {
        WRAP_ERR("ERROR - allocating hal structures");
        return -1;
    }
    // The raw frame's exposure and its own statistics.
    kgen_exchange& x = ctx->exchange;
    x.exposure_valid = 1;
    x.exposure = ctx->capture_exposure.exposure;
    x.gain = uint16_t(ctx->capture_exposure.gain);
    // The raw frame's statistics when its pass delivered them; without, white balance and
    // GBCE run on what they hold.
    const bool measured = ctx->stat_bufs[1].words[0] != 0;
    x.statistics = measured ? ctx->stat_bufs[1].address : nullptr;
    x.statistics_size = measured ? ctx->stat_bufs[1].size : 0;
    int result = run_kgen(ctx, KGEN_CMD_HQ_PROCESSING, out, "ERROR - getting processing params");
    x.statistics = nullptr;
    x.statistics_size = 0;
    // The snapshot and the filter parameters are taken even if the command failed, because
    // run_kgen still merges whatever blocks were marked.
    ctx->pp_settings = ctx->settings;
    take_ipp(ctx, *out);
    free(out);
    return result;
}

// Zoom factors are fixed point with 65536 as 1x. For a 4000 x 3000 sensor at the origin, a 1920 x
// 1080 frame and a zoom of 131072, the aspect step gives 4000 x 2250, the zoom 2000 x 1125, and
// centring a left of 1000 and a top of 936.
hat_rect icap_hp_crop(
    const hat_rect& sensor, uint32_t frame_w, uint32_t frame_h, uint32_t zoom_x, uint32_t zoom_y)
{
    // Degenerate input returns the sensor window unchanged, which also keeps zeros out of the
    // divisions below.
    if (frame_w == 0 || frame_h == 0 || zoom_x == 0 || zoom_y == 0 || sensor.width <= 0
        || sensor.height <= 0)
        return sensor;
    const uint32_t W = uint32_t(sensor.width), H = uint32_t(sensor.height);
    // The frame's aspect inside the sensor window, then the zoom, centred.
    uint32_t w = uint32_t(uint64_t(frame_w) * H / frame_h) & ~1u, h = H;
    // The first guess uses the full height and derives the width. In the example that is 1920 *
    // 3000 / 1080 = 5333, made even as 5332, which exceeds 4000, so the full width is used and the
    // height derived instead.
    if (w > W) {
        w = W;
        h = uint32_t(uint64_t(frame_h) * W / frame_w) & ~1u;
    }
    // A zoom of at least 65536 is expected. Anything smaller would make the crop larger than the
    // window, and the unsigned differences W - w and H - h below need the crop to fit.
    w = uint32_t(uint64_t(w) * 65536 / zoom_x);
    h = uint32_t(uint64_t(h) * 65536 / zoom_y);
    // Half the margin is rounded down to an even offset: (3000 - 1125) / 2 is 937, which becomes
    // 936. The sensor window's own origin is added afterwards.
    const int32_t left = sensor.left + int32_t(((W - w) / 2) & ~1u);
    const int32_t top = sensor.top + int32_t(((H - h) / 2) & ~1u);
    return {left, top, int32_t(w), int32_t(h)};
}

namespace {

// The high-performance crop on the resizer of the sensor path: the requested frame's aspect and
// zoom over the sensor window the pipe's states give, in the previewer's output coordinates.
// The sensor window is the one behind the previewer's whole output: the resizer keeps the crop
// of an earlier stream across a new format, and walking back through it would zoom that crop
// again.
int set_hp_crop(icap_ctx* ctx, const icap_frame* main)
{
    // The rectangle makes a round trip: back from the previewer's output to the sensor to find the
    // visible window, through icap_hp_crop there, and forward again to the coordinates the resizer
    // crop is given in.
    const hat_ipipe_states& st = ctx->states;
    const hat_ipipe_bound& prev = st.bound[HAT_IPIPE_OBJECT_PREVIEWER];
    hat_rect r = {0, 0, prev.output.width, prev.output.height};
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: iCWRAP: prev_win: T:%d L:%d W:%d H:%d\n", r.top, r.left,
        r.width, r.height);
    uint32_t source = HAT_IPIPE_OBJECT_PREVIEWER;
    // The hop limit ends the walk even if the `previous` links form a loop. Each link is checked
    // before it is used as an index into the bounds table.
    for (int hops = 0; hops < HAT_IPIPE_OBJECT_COUNT; hops++) {
        if (source == HAT_IPIPE_OBJECT_NOTHING || source >= uint32_t(HAT_IPIPE_OBJECT_COUNT))
            return -1;
        if (source == HAT_IPIPE_OBJECT_SENSOR_PHY)
            break;
        // The conversion reads one rectangle and writes another, so the current one is copied
        // first instead of being passed as both input and output.
        hat_rect in = r;
        if (hai_util_convert_out2in(&st.bound[source], &in, &r) != 0)
            return -1;
        source = st.bound[source].previous;
    }
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: iCWRAP: sensor_win: T:%d L:%d W:%d H:%d\n", r.top, r.left,
        r.width, r.height);
    hat_rect crop
        = icap_hp_crop(r, main->width, main->height, ctx->config.zoom_x, ctx->config.zoom_y);
    // The crop is still in sensor coordinates here. Each step turns a stage's input coordinates
    // into its output coordinates, so the sensor output has to come before the previewer.
    for (uint32_t stage :
        {uint32_t(HAT_IPIPE_OBJECT_SENSOR_OUT), uint32_t(HAT_IPIPE_OBJECT_PREVIEWER)}) {
        hat_rect in = crop;
        if (hai_util_convert_in2out(&st.bound[stage], &in, &crop) != 0)
            return -1;
    }
    // Clearing the lowest bit makes all four values even, and negative offsets are raised to zero:
    // a left of -3 becomes 0, a top of 937 becomes 936, a height of 1125 becomes 1124.
    crop.left = crop.left < 0 ? 0 : crop.left & ~1;
    crop.top = crop.top < 0 ? 0 : crop.top & ~1;
    crop.width &= ~1;
    crop.height &= ~1;
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: Setting crop in HP capture T:%d L:%d W:%d H:%d\n",
        crop.top, crop.left, crop.width, crop.height);
    if (hai_media_set_crop(ctx->hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_RESIZER, &crop) != 0) {
        WRAP_ERR("set crop failed");
        return -1;
    }
    return 0;
}

} // namespace

// Prepares the sensor path for capture_get_yuv_frame and leaves it enabled on success. A refused
// format or a failed allocation ends with the path disabled and -1; trouble with states, crop or
// generator is logged at most and still returns 0.
int kgen_get_cap_process_configs(icap_ctx* ctx, icap_frame* main)
{
    hat_handle* hal = ctx->hal;
    if (hai_ipipe_enable(hal, ICAP_PATH_SENSOR) != 0) {
        WRAP_ERR("hai_ipipe_enable() failed");
        return -1;
    }
    uint32_t w = main->width, h = main->height, line = 0, size = 0;
    if (hai_media_set_format(hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->out_format,
            &w, &h, &line, &size)
        != 0) {
        WRAP_ERR("set format failed");
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
        return -1;
    }
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: After set format: W:%d H:%d BPL:%d\n", int(w), int(h),
        int(line));
    // capture_get_yuv_frame compares this size with the client's buffer before each frame. `main`
    // takes the accepted width and height, which set_hp_crop then uses for the aspect.
    ctx->hp_image_size = size;
    main->width = w;
    main->height = h;
    main->bytes_per_line = line;
    const hat_fract period = {1, 15};
    (void)hai_media_set_framerate(hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_SENSOR_PHY, &period);
    // Without the driver's states (no crop bounds) the resizer keeps its own crop.
    if (hai_ipipe_get_states(hal, ICAP_PATH_SENSOR, &ctx->states) != 0)
        WRAP_ERR("hai_ipipe_get_states failed");
    else if (set_hp_crop(ctx, main) == 0 && hai_ipipe_update(hal, ICAP_PATH_SENSOR, -1) != 0)
        WRAP_ERR("hai_ipipe_update failed");
    ctx->exchange.sensor_state[0] = ctx->states.sensor_info.reserved[0];
    ctx->exchange.sensor_state[1] = ctx->states.sensor_info.reserved[1];
    auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
    if (!out) {
        WRAP_ERR("ERROR - allocating hal structures");
        WRAP_ERR("Error configuring ipipe");
        (void)hai_ipipe_disable(hal, ICAP_PATH_SENSOR);
        return -1;
    }
    // Two commands run in turn, the statistics and lens shading setup and then the processing
    // blocks, and both merge into ctx->settings. Their results are dropped, so after a failure the
    // frames use whatever the settings already hold.
    put_capture_params(ctx);
    (void)run_kgen(ctx, KGEN_CMD_CAPTURE_H3A_LSC, out, "ERROR - getting h3a/lsc configs");
    put_capture_params(ctx);
    (void)run_kgen(ctx, KGEN_CMD_HP_PROCESSING, out, "ERROR - getting h3a/lsc configs");
    take_ipp(ctx, *out);
    free(out);
    // The viewfinder's white balance for the frames.
    hat_prev_config& prev = ctx->settings.prev;
    // This has to follow both generator commands, which may have written their own white balance
    // into the same block, and to precede the pp_settings copy so that the snapshot carries it
    // too.
    prev.wbal.update = 1;
    for (int i = 0; i < 4; i++)
        prev.wbal.coef[i] = wbal_gain_q8_to_coef(uint16_t(ctx->kg_params.gain[i]));
    prev.wbal.dgain = wbal_dgain_clamp(uint16_t(ctx->kg_params.wb_dgain));
    prev.wbal_extra[0] = prev.wbal_extra[1] = 1; // the writer clears them once it applied them
    ctx->pp_settings = ctx->settings;
    return 0;
}

// ---- Frames ----------------------------------------------------------------------------------

int icap_event_handler(void* priv, const hat_event* event)
{
    // Called for events of the path armed by arm_statistics. Events of another type are logged and
    // do not post the semaphore, so they cannot end wait_statistics early.
    auto* ctx = static_cast<icap_ctx*>(priv);
    if (!ctx || !event)
        return 0;
    if (event->type != HAT_EVENT_TYPE_AEWB) {
        ZQT_WARN(icapwrap_level, "%4d:%s: Receive HAL event: %d\n", int(event->type));
        return 0;
    }
    // An event without available data still reaches the post below. The waiter is released, but
    // words[0] stays 0, which kgen_get_processing_configs reads as nothing measured.
    if (event->avail) {
        hat_stat_buffer pulled = {};
        // The path selects the destination: the preflash stream on the sensor path fills area 0,
        // the raw frame's pass on the memory path fills area 1. A successful pull is matched by
        // the push below even when no area fits.
        if (hai_stat_pull_and_lock(ctx->hal, ctx->stat_path, HAT_STAT_AEWB, &pulled) == 0) {
            icap_stat_area* dst = ctx->stat_path == ICAP_PATH_SENSOR ? &ctx->stat_bufs[0]
                : ctx->stat_path == ICAP_PATH_MEMORY                 ? &ctx->stat_bufs[1]
                                                                     : nullptr;
            if (!dst) {
                ZQT_WARN(
                    icapwrap_level, "%4d:%s: Wrong set of IPIPE Path: %d\n", int(ctx->stat_path));
            } else if (pulled.buffer && dst->address) {
                // No more than the area's capacity is copied. words[0] nevertheless records the
                // full pulled size, and being non-zero it doubles as the mark that statistics
                // arrived.
                const uint32_t n = pulled.size < dst->size ? pulled.size : dst->size;
                memcpy(dst->address, pulled.buffer, n);
                dst->words[0] = pulled.size;
                dst->words[1] = pulled.update;
                dst->words[2] = pulled.frame;
                dst->words[3] = pulled.curr;
            }
            (void)hai_stat_push_and_unlock(ctx->hal, ctx->stat_path, HAT_STAT_AEWB, &pulled);
        }
    }
    ZQT_LAYER(icapwrap_level, 3, "%4d:%s: POSTING SEMAPHORE\n");
    // Posted after the copy, so a thread that wakes from the wait finds the area complete. A
    // failed pull posts as well, which spares the waiter the full timeout.
    sem_post(&ctx->stat_sem);
    return 0;
}

namespace {

// The AEWB statistics of a stream arrive on the HAL's events thread; a camera that never
// delivers them fails the wait instead of holding the capture.
int wait_statistics(icap_ctx* ctx)
{
    // sem_timedwait expects an absolute CLOCK_REALTIME time, so the limit is added to the current
    // time instead of being passed as a duration.
    const int64_t limit_ms = zjx::real_wait(std::chrono::milliseconds(2000)).count();
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += limit_ms / 1000;
    until.tv_nsec += long(limit_ms % 1000) * 1000000L;
    // The nanosecond field must stay below one second, or the wait is rejected. At 10.7 s, a limit
    // of 2500 ms gives 12 s and 1200000000 ns, carried over to 13 s and 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    // An interrupted wait is resumed with the same absolute deadline, so signals do not lengthen
    // the limit. Any other error, the timeout included, is a failure.
    while (sem_timedwait(&ctx->stat_sem, &until) != 0)
        if (errno != EINTR) {
            WRAP_ERR("No AEWB statistics from the stream");
            return -1;
        }
    return 0;
}

// Drains posts left over from an earlier stream, for example one that arrived after its wait had
// timed out. One left in the semaphore would end the next wait before its own statistics were
// there.
void reset_statistics_wait(icap_ctx* ctx)
{
    while (sem_trywait(&ctx->stat_sem) == 0) { }
}

// Sets a path up to deliver its AEWB statistics to icap_event_handler: fresh event
// subscriptions (and statistics queues, when asked), an AEWB queue of `depth` buffers, then
// the handler. *registered tells whether the handler must be unregistered afterwards.
int arm_statistics(
    icap_ctx* ctx, uint32_t pipe, uint32_t depth, bool reset_queues, bool* registered)
{
    hat_handle* hal = ctx->hal;
    *registered = false;
    if (reset_queues)
        (void)hai_stat_reset(hal, pipe);
    (void)hai_events_reset(hal, pipe);
    // The queue is configured before the handler is registered, so buffers exist by the time the
    // first event can arrive. On failure nothing is registered and *registered stays false.
    int result = hai_stat_config(hal, pipe, HAT_STAT_AEWB, depth, haip_maximum_scm_buffer_size());
    if (result != 0) {
        WRAP_ERR("ERROR - hai_stat_config failed");
        return result;
    }
    // The handler reads the path on the events thread: set it before the first event can come.
    ctx->stat_path = pipe;
    result = hai_events_register_event(hal, pipe, HAT_EVENT_TYPE_AEWB, icap_event_handler, ctx);
    if (result != 0) {
        WRAP_ERR("ERROR - hai_events_register_event failed");
        return result;
    }
    *registered = true;
    return 0;
}

} // namespace

// Second half of the preflash sequence, and the one that releases the path. The steps up to the
// frame depend on `result`, but the tail that unregisters the handler, clears the statistics,
// turns AEWB off and disables the path runs after failures too.
int preflash_get_frames(icap_ctx* ctx)
{
    // The preflash light frame: one UYVY frame of the sensor path lit by the preflash, and the
    // AEWB statistics of that stream. The path was enabled and formatted by the preparation.
    hat_handle* hal = ctx->hal;
    const uint32_t pipe = ICAP_PATH_SENSOR;
    // Old posts are dropped before the handler is registered; doing it later could throw away the
    // post belonging to this stream.
    reset_statistics_wait(ctx);
    ctx->stat_bufs[0].words[0] = 0; // nothing measured for this capture yet
    const hat_fract period = {1, 30};
    int result = hai_media_set_framerate(hal, pipe, HAT_IPIPE_OBJECT_SENSOR_PHY, &period);
    if (result != 0)
        WRAP_ERR("preflash set framerate failed");
    if (result == 0) {
        // The saved light-frame exposure is put back explicitly, so the sensor gets it whatever
        // the shared settings hold by now.
        ctx->settings.sensor.update = uint8_t(ctx->preflash_exposure.update);
        ctx->settings.sensor.exposure = ctx->preflash_exposure.exposure;
        ctx->settings.sensor.gain = uint16_t(ctx->preflash_exposure.gain);
        if ((result = hai_ipipe_set_settings(hal, pipe, &ctx->settings)) != 0)
            WRAP_ERR("preflash hai_ipipe_set_settings failed");
    }
    if (result == 0
        && (result = hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 1)) != 0)
        WRAP_ERR("preflash buffer negotiate failed");
    if (result == 0
        && (result = hai_buffer_queue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 0,
                ctx->preflash_bufs.size, ctx->preflash_bufs.address))
            != 0)
        WRAP_ERR("preflash queue frame buffer %d failed", 0);
    bool registered = false;
    if (result == 0)
        result = arm_statistics(ctx, pipe, 3, true, &registered);
    if (result == 0) {
        // The strobe is switched on before the stream starts, so the light is already there when
        // the frame is exposed.
        if (ctx->has_flash) {
            (void)hai_flash_setup(hal, pipe, HAT_FLASH_INTENSITY, 100);
            (void)hai_flash_setup(hal, pipe, HAT_FLASH_TIMEOUT, 300000);
            (void)hai_flash_setup(hal, pipe, HAT_FLASH_STROBE, 1);
            (void)hai_flash_apply(hal, pipe);
        }
        if ((result = hai_buffer_start(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST)) != 0)
            WRAP_ERR("preflash start streaming failed");
    }
    if (result == 0) {
        (void)hai_buffer_wait(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST);
        // The wait's own result is ignored; whether a frame came is decided by the dequeue that
        // follows.
        uint32_t index = 0;
        if ((result = hai_buffer_dequeue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, &index)) != 0)
            WRAP_ERR("preflash dequeue dark frame buffer failed");
        // Start of the red-eye interval: capture_get_raw_frame measures from this moment how long
        // the main flash still has to be held back. Other flash modes do not need the time.
        if (ctx->flash_mode == ICAP_IFLASH_REDEYE)
            ctx->preflash_time_ms = zjx::now_ms();
        if (ctx->has_flash) {
            (void)hai_flash_setup(hal, pipe, HAT_FLASH_STROBE, 0);
            (void)hai_flash_apply(hal, pipe);
        }
        if (hai_buffer_stop(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST) != 0 && result == 0) {
            WRAP_ERR("preflash stop streaming failed");
            result = -1;
        }
    }
    // Waiting after the stream has stopped loses nothing: an event that came earlier has already
    // posted the semaphore, and the count is kept until it is taken.
    if (result == 0)
        result = wait_statistics(ctx);
    if (registered && hai_events_unregister_event(hal, pipe, HAT_EVENT_TYPE_AEWB) != 0) {
        WRAP_ERR("ERROR - hai_events_unregister_event failed");
        if (result == 0)
            result = -1;
    }
    (void)hai_stat_clear(hal, pipe, HAT_STAT_AEWB);
    // The off state stays in the shared settings. A later step that needs statistics therefore has
    // to set both flags again, as capture_get_raw_frame does.
    ctx->settings.h3a.aewb.update = 1;
    ctx->settings.h3a.aewb.aewb_enable = 0;
    (void)hai_ipipe_set_settings(hal, pipe, &ctx->settings);
    (void)hai_ipipe_disable(hal, pipe);
    return result;
}

namespace {

// The resizer's crop on the memory path, read back as the driver settled it.
int set_memory_crop(icap_ctx* ctx, const hat_rect& wanted)
{
    // The driver may adjust the rectangle. The adjusted one is logged and then dropped, so
    // `wanted` and the caller's copy do not follow it; failing to read it back counts as a
    // failure.
    hat_rect crop = wanted;
    if (hai_media_set_crop(ctx->hal, ICAP_PATH_MEMORY, HAT_IPIPE_OBJECT_RESIZER, &crop) != 0
        || hai_media_get_crop(ctx->hal, ICAP_PATH_MEMORY, HAT_IPIPE_OBJECT_RESIZER, &crop) != 0) {
        WRAP_ERR("set crop failed");
        return -1;
    }
    ZQT_LAYER(icapwrap_level, 0, "%4d:%s: driver returned crop: T:%d L:%d W:%d H:%d\n", crop.top,
        crop.left, crop.width, crop.height);
    return 0;
}

// Stops both streams of the memory path and disables it.
void end_memory_pass(icap_ctx* ctx)
{
    (void)hai_buffer_stop(ctx->hal, ICAP_PATH_MEMORY, HAT_IPIPE_OBJECT_MEMORY_DST);
    (void)hai_buffer_stop(ctx->hal, ICAP_PATH_MEMORY, HAT_IPIPE_OBJECT_MEMORY_SRC);
    (void)hai_ipipe_disable(ctx->hal, ICAP_PATH_MEMORY);
}

} // namespace

// Feeds a raw frame from memory through the ISP to get its statistics and a first converted image.
// After success the path is still enabled with its streams not yet stopped, so the caller can
// write the closing settings and must then call end_memory_pass.
int get_raw_frame_interprocess(
    icap_ctx* ctx, icap_frame* src, icap_frame* dst, const hat_rect* crop)
{
    if (!ctx || !src || !dst || !crop) {
        WRAP_ERR("invalid argument");
        return -1;
    }
    hat_handle* hal = ctx->hal;
    const uint32_t pipe = ICAP_PATH_MEMORY;
    // Both records are allocated before the path is enabled, so a failure here has no hardware
    // state to undo.
    auto* in = static_cast<kgen_input*>(calloc(1, sizeof(kgen_input)));
    auto* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
    if (!in || !out) {
        free(in);
        free(out);
        WRAP_ERR("ERROR - allocating hal structures");
        return -1;
    }
    int result = 0;
    if (hai_ipipe_enable(hal, pipe) != 0) {
        WRAP_ERR("hai_ipipe_enable() failed");
        result = -1;
    }
    // The format calls write into the frames themselves: src and dst take over the width, height,
    // pitch and size the driver accepted, even if a later step fails.
    if (result == 0) {
        if ((result = hai_media_set_format(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, ctx->raw_format,
                 &src->width, &src->height, &src->bytes_per_line, &src->fill))
            != 0)
            WRAP_ERR("set format failed");
    }
    if (result == 0) {
        if ((result = hai_media_set_format(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->out_format,
                 &dst->width, &dst->height, &dst->bytes_per_line, &dst->fill))
            != 0)
            WRAP_ERR("set format failed");
        ZQT_LAYER(icapwrap_level, 3, "%4d:%s: After set format: W:%d H:%d BPL:%d SZ:%d\n",
            int(dst->width), int(dst->height), int(dst->bytes_per_line), int(dst->fill));
    }
    // Two crops are used in turn. The zoom crop is in place while the states are read, so the
    // generator's windows describe that field of view; the requested crop replaces it once the
    // settings are written.
    if (result == 0) {
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: Setting crop for h3a pass T:%d L:%d W:%d H:%d\n",
            ctx->zoom_crop.top, ctx->zoom_crop.left, ctx->zoom_crop.width, ctx->zoom_crop.height);
        result = set_memory_crop(ctx, ctx->zoom_crop);
    }
    if (result == 0 && (result = hai_ipipe_update(hal, pipe, -1)) != 0)
        WRAP_ERR("hai_ipipe_reset failed");
    // ctx->states now describes the memory path, replacing what was read for the sensor path.
    if (result == 0 && (result = hai_ipipe_get_states(hal, pipe, &ctx->states)) != 0)
        WRAP_ERR("hai_ipipe_get_states failed");
    if (result == 0) {
        // The memory path has no sensor: the generator sees the raw frame's exposure.
        ctx->states.sensor_mode = ctx->raw_sensor;
        ctx->states.sensor_mode.update = 1;
        kgen_exchange& x = ctx->exchange;
        x.exposure_valid = 1;
        x.exposure = ctx->raw_sensor.exposure;
        x.gain = ctx->raw_sensor.gain;
        x.statistics = nullptr;
        x.statistics_size = 0;
        if (kgenerator_control(ctx->kgenerator, KGEN_CMD_CAPTURE_H3A_LSC) != 0) {
            WRAP_ERR("ERROR - controling kgenerator");
            result = -1;
        }
    }
    // The generator is called directly instead of through run_kgen because the neutral CCDC values
    // must be set between its run and the merge. It also means that a failed run merges nothing
    // here.
    if (result == 0) {
        copy_ipipe_2_kgen(ctx, in);
        if (kgenerator_process(ctx->kgenerator, in, out) != 0) {
            WRAP_ERR("ERROR - getting h3a/lsc configs");
            result = -1;
        }
    }
    if (result == 0) {
        // A memory-to-memory pass: the frame in memory was already clamped and corrected.
        hat_ccdc_config& c = ctx->settings.ccdc;
        // These are starting values, and their order relative to the merge matters: a CCDC block
        // the generator marks, such as lens shading, overwrites them. Blocks with update at 0, the
        // colour pattern and the culling, are not marked for writing.
        c.clamp.update = 1;
        c.clamp.enable = 0;
        c.dcsub.update = 1;
        c.dcsub.enable = 0;
        c.colptn.update = 0;
        c.blkcmp.update = 1;
        c.blkcmp.b_mg = c.blkcmp.gb_g = c.blkcmp.gr_cy = c.blkcmp.r_ye = 0;
        c.fpc.update = 1;
        c.fpc.enable = 0;
        c.lsc.update = 1;
        c.lsc.enable = 0;
        c.culling.update = 0;
        c.culling.enable = 1;
        c.alaw.update = 1;
        c.alaw.enable = 0;
        copy_kgen_2_ipipe(out, &ctx->settings);
        // AEWB is forced on after the merge, which could have overwritten both flags. Without it
        // the wait for statistics below would have nothing to wait for.
        ctx->settings.h3a.aewb.update = 1;
        ctx->settings.h3a.aewb.aewb_enable = 1;
        if (hai_ipipe_set_settings(hal, pipe, &ctx->settings) != 0) {
            WRAP_ERR("hai_ipipe_set_settings() failed");
            result = -1;
        }
    }
    if (result == 0) {
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: Setting requested crop T:%d L:%d W:%d H:%d\n",
            crop->top, crop->left, crop->width, crop->height);
        result = set_memory_crop(ctx, *crop);
    }
    if (result == 0
        && ((result = hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 1)) != 0
            || (result = hai_buffer_negotiate(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 1)) != 0))
        WRAP_ERR("ERROR - negotiate");
    if (result == 0
        && (result = hai_buffer_queue(
                hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, src->size, src->address))
            != 0)
        WRAP_ERR("hai_buffer_queue for SRC failed");
    if (result == 0
        && (result = hai_buffer_queue(
                hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, 0, dst->size, dst->address))
            != 0)
        WRAP_ERR("hai_buffer_queue for DST failed");
    // The source stream is started first, then the handler is armed, and the destination stream
    // comes last. With the handler registered before the destination starts, the event of this
    // single frame is not missed.
    if (result == 0 && (result = hai_buffer_start(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC)) != 0)
        WRAP_ERR("ERROR - hai_buffer_start for SRC failed");
    bool registered = false;
    if (result == 0) {
        reset_statistics_wait(ctx);
        result = arm_statistics(ctx, pipe, 1, false, &registered);
    }
    if (result == 0 && (result = hai_buffer_start(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST)) != 0)
        WRAP_ERR("ERROR - hai_buffer_start for DST failed");
    if (result == 0) {
        (void)hai_buffer_wait(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST);
        uint32_t index = 0;
        if ((result = hai_buffer_dequeue(hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, &index)) != 0)
            WRAP_ERR("ERROR - dequeue");
    }
    if (result == 0) {
        result = wait_statistics(ctx);
        ZQT_LAYER(icapwrap_level, 3, "%4d:%s: AEWB statistics completed\n");
    }
    // A failed unregister is only logged here, whereas preflash_get_frames turns it into a failed
    // result.
    if (registered && hai_events_unregister_event(hal, pipe, HAT_EVENT_TYPE_AEWB) != 0)
        WRAP_ERR("ERROR - hai_events_unregister_event failed");
    // After a failure the path is closed at once. The caller's own end_memory_pass then runs a
    // second time, which is tolerated because the results of its calls are ignored.
    if (result != 0)
        end_memory_pass(ctx);
    free(in);
    free(out);
    return result;
}

// Called between a successful interprocess pass and end_memory_pass, while the path is still
// enabled. It returns 0 in every case, so it cannot turn a good frame into a failed one.
int get_raw_frame_postprocess(icap_ctx* ctx)
{
    // The AEWB engine of the memory path goes off; the sensor is left as it is.
    ctx->settings.h3a.aewb.update = 1;
    ctx->settings.h3a.aewb.aewb_enable = 0;
    ctx->settings.sensor.update = 0;
    (void)hai_ipipe_set_settings(ctx->hal, ICAP_PATH_MEMORY, &ctx->settings);
    return 0;
}

// Takes one full raw frame with the exposure in ctx->settings, so the exposure step has to come
// first. Given an output frame with memory and a crop, it also runs the frame through the memory
// path; otherwise it just asks the generator for the statistics and lens shading setup.
int capture_get_raw_frame(
    icap_ctx* ctx, icap_frame* raw, icap_frame* stat_out, const hat_rect* stat_crop)
{
    hat_handle* hal = ctx->hal;
    if (!raw || !raw->address)
        return -1;
    ctx->stat_bufs[1].words[0] = 0; // nothing measured for this frame yet
    if (hai_ipipe_enable(hal, ICAP_PATH_RAW) != 0) {
        WRAP_ERR("Can't enable the raw path");
        return -1;
    }
    // The request is the sensor's largest raw frame. The driver may change these values, and raw
    // receives the accepted ones after the frame has arrived.
    uint32_t w = ctx->raw_max.width, h = ctx->raw_max.height, line = 0, size = 0;
    int result = hai_media_set_format(
        hal, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_MEMORY_DST, ctx->raw_format, &w, &h, &line, &size);
    if (result != 0)
        WRAP_ERR("The sensor refused the raw format");
    // The full frame is taken at the capture's frame period, which leaves room for the
    // capture's longer exposures.
    const hat_fract capture_period = {1, 7};
    if (result == 0
        && (result = hai_media_set_framerate(
                hal, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_SENSOR_PHY, &capture_period))
            != 0)
        WRAP_ERR("Error setting capture fps");
    if (result == 0) {
        // The capture settings with the capture exposure, written to the sensor's path; the
        // raw frame's sensor block is kept for its processing.
        ctx->settings.h3a.aewb.update = 1;
        ctx->settings.h3a.aewb.aewb_enable = 1;
        // Forced on because get_raw_frame_postprocess leaves this flag at 0, and without it the
        // capture exposure would not be marked for writing.
        ctx->settings.sensor.update = 1;
        ipipe_out_ccdc_config_debug(&ctx->settings.ccdc);
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: iCWRAP: exposure %d, again %d\n",
            int(ctx->settings.sensor.exposure), int(ctx->settings.sensor.gain));
        if (hai_ipipe_set_settings(hal, ICAP_PATH_RAW, &ctx->settings) != 0) {
            WRAP_ERR("set ipipe output failed");
            result = -1;
        } else {
            // Saved only once the driver took the settings, so raw_sensor describes the exposure
            // the frame was really requested with. The memory pass reports it to the generator in
            // place of a live sensor.
            ctx->raw_sensor = ctx->settings.sensor;
            ctx->raw_sensor.update = 1;
        }
    }
    if (result == 0 && ctx->flash_mode != ICAP_IFLASH_NONE && ctx->has_flash) {
        (void)hai_flash_setup(hal, ICAP_PATH_RAW, HAT_FLASH_INTENSITY, 100);
        (void)hai_flash_setup(hal, ICAP_PATH_RAW, HAT_FLASH_TIMEOUT, 500000);
        // Red eye: the eyes' pupils close after the preflash before the main flash fires.
        const int64_t since = zjx::now_ms() - ctx->preflash_time_ms;
        // Sleeps just for the remainder. If 400 ms have passed since the light frame, the sleep is
        // ICAP_REDEYE_DELAY_MS minus 400; if the delay is already over, there is none.
        if (ctx->flash_mode == ICAP_IFLASH_REDEYE && since < ICAP_REDEYE_DELAY_MS)
            std::this_thread::sleep_for(
                zjx::real_wait(std::chrono::milliseconds(ICAP_REDEYE_DELAY_MS - since)));
        (void)hai_flash_setup(hal, ICAP_PATH_RAW, HAT_FLASH_STROBE, 1);
        (void)hai_flash_apply(hal, ICAP_PATH_RAW);
    }
    if (result == 0)
        result
            = stream_one(ctx, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_MEMORY_DST, raw->address, raw->size);
    if (ctx->has_flash) { // the strobe goes off after the frame, whatever the flash mode
        (void)hai_flash_setup(hal, ICAP_PATH_RAW, HAT_FLASH_STROBE, 0);
        (void)hai_flash_apply(hal, ICAP_PATH_RAW);
    }
    // The raw path is closed before the frame is processed, so the memory pass does not run while
    // this path is still enabled.
    if (hai_ipipe_disable(hal, ICAP_PATH_RAW) != 0 && result == 0)
        result = -1;
    if (result == 0) {
        raw->width = w;
        raw->height = h;
        // When the driver reports no pitch, the lines are taken as unpadded at two bytes a pixel:
        // a width of 4000 gives 8000 bytes.
        raw->bytes_per_line = line ? line : w * 2;
        raw->fill = raw->bytes_per_line * h;
        ctx->pp_ready = 0;
        if (stat_out && stat_out->address && stat_crop) {
            // The raw frame fed back from memory through the ISP: its own AEWB statistics and
            // a first YUV image of the requested crop.
            result = get_raw_frame_interprocess(ctx, raw, stat_out, stat_crop);
            if (result == 0)
                result = get_raw_frame_postprocess(ctx);
            // Post-processing runs on the resizer path: the memory path gives the ISP back.
            end_memory_pass(ctx);
        } else {
            // No image for the pass: only the statistics windows and lens shading of the raw
            // frame, seen with the exposure it was taken with.
            kgen_output* out = static_cast<kgen_output*>(calloc(1, sizeof(kgen_output)));
            kgen_exchange& x = ctx->exchange;
            x.exposure_valid = 1;
            x.exposure = ctx->raw_sensor.exposure;
            x.gain = ctx->raw_sensor.gain;
            x.statistics = nullptr;
            x.statistics_size = 0;
            // A failed allocation takes the same error branch, and the short circuit keeps the
            // generator from being run without an output record.
            if (!out
                || run_kgen(ctx, KGEN_CMD_CAPTURE_H3A_LSC, out, "ERROR - getting h3a/lsc configs")
                    != 0)
                result = -1;
            free(out);
        }
    }
    return result;
}

// Converts the raw frame into the output format with one memory-to-memory pass. The frame's width
// and height must already be filled in, which capture_get_raw_frame does; the two unnamed integers
// are not used.
int capture_post_process(
    icap_ctx* ctx, icap_frame* raw, icap_frame* out, const hat_rect* crop, int, int)
{
    if (!raw || !out || !crop)
        return -1;
    return m2m_pass(
        ctx, raw->address, raw->size, ctx->raw_format, raw->width, raw->height, crop, out);
}

// Scales an image that is already in the output format, so source and destination share
// ctx->out_format. Null arguments are refused here, null buffer addresses in m2m_pass.
int capture_resize_yuv_frame(icap_ctx* ctx, icap_frame* src, const hat_rect* crop, icap_frame* dst)
{
    if (!src || !crop || !dst)
        return -1;
    // The resizer reads its input at two bytes a pixel: a source whose lines carry padding is
    // given as its full pitch, the crop keeping the window inside the image.
    uint32_t width = src->bytes_per_line / 2 > src->width ? src->bytes_per_line / 2 : src->width;
    // A 1000-pixel image with lines of 2016 bytes is declared 1008 pixels wide, so each line
    // starts where the resizer expects it. The eight padding pixels stay out of the result as long
    // as the crop ends within the first 1000.
    return m2m_pass(ctx, src->address, src->size, ctx->out_format, width, src->height, crop, dst);
}

// Delivers one frame of the high-performance stream into ctx->main_buf. The first call starts the
// stream on the path that kgen_get_cap_process_configs left enabled, later calls reuse it, and the
// call with `last` set takes everything down.
int capture_get_yuv_frame(icap_ctx* ctx, int last)
{
    hat_handle* hal = ctx->hal;
    icap_frame* main = &ctx->main_buf;
    const uint32_t pipe = ICAP_PATH_SENSOR, object = HAT_IPIPE_OBJECT_MEMORY_DST;
    // A missing or short buffer ends the whole sequence, not just this frame: the stream stops,
    // the path is disabled and both flags are cleared, so the path must be prepared again before
    // another request.
    if (!main->address || main->size < ctx->hp_image_size) {
        WRAP_ERR("Main buffer of %u bytes cannot hold %u", main->size, ctx->hp_image_size);
        if (ctx->hp_streaming)
            (void)hai_buffer_stop(hal, pipe, object);
        (void)hai_ipipe_disable(hal, pipe);
        ctx->hp_streaming = 0;
        ctx->hp_copy = 0;
        return -1;
    }
    int result = 0;
    if (!ctx->hp_streaming) {
        // The stream's settings, with the exposure the sensor holds (the pipe's states); when
        // the driver gave no states, the exposure the generator allotted.
        hat_sensor_config& sensor = ctx->settings.sensor;
        // An exposure of 0 in the states means the driver reported none, so the generator's value
        // already in the settings is used.
        if (ctx->states.sensor_mode.exposure) {
            sensor.exposure = ctx->states.sensor_mode.exposure;
            sensor.gain = ctx->states.sensor_mode.gain;
        }
        sensor.update = 1;
        ZQT_LAYER(icapwrap_level, 0,
            "%4d:%s: iCWRAP: HP :    \n Exposure     %d\n Gain         %d\n\n",
            int(sensor.exposure), int(sensor.gain));
        if (hai_ipipe_set_settings(hal, pipe, &ctx->settings) != 0) {
            WRAP_ERR("set ipipe output failed");
            result = -1;
        }
        if (result == 0 && (result = hai_buffer_negotiate(hal, pipe, object, 2)) != 0)
            WRAP_ERR("ERROR - negotiate");
        // More requests behind this one: the stream runs on the two internal buffers and each
        // frame is copied out; a single request streams straight into its buffer.
        if (!last)
            ctx->hp_copy = 1;
        // hp_copy is decided on the first call and kept. With three requests, `last` is 0, 0, 1:
        // the first call sets the flag, and the third frame is still copied because the stream
        // runs on the internal buffers.
        if (result == 0 && ctx->hp_copy) {
            for (uint32_t i = 0; i < 2 && result == 0; i++) {
                ZQT_LAYER(icapwrap_level, 0,
                    "%4d:%s: iCWRAP: QUEUE: Buffer number: %d, addr=%p, size=%d\n", int(i),
                    ctx->hp_bufs[i].address, int(ctx->hp_bufs[i].size));
                // Both internal buffers are queued before the start, so the driver has one to fill
                // while the other is being copied out.
                if ((result = hai_buffer_queue(
                         hal, pipe, object, i, ctx->hp_bufs[i].size, ctx->hp_bufs[i].address))
                    != 0)
                    WRAP_ERR("hai_buffer_queue failed");
            }
        } else if (result == 0
            && (result = hai_buffer_queue(hal, pipe, object, 0, main->size, main->address)) != 0) {
            WRAP_ERR("hai_buffer_queue failed");
        }
        if (result == 0) {
            if ((result = hai_buffer_start(hal, pipe, object)) != 0)
                WRAP_ERR("ERROR - start capture");
            else
                ctx->hp_streaming = 1;
        }
        if (result != 0) {
            // No stream came up: the path is taken down so that the next request sets it up
            // afresh.
            (void)hai_ipipe_disable(hal, pipe);
            ctx->hp_copy = 0;
            return result;
        }
    }
    uint32_t index = 0;
    if (result == 0) {
        (void)hai_buffer_wait(hal, pipe, object);
        if ((result = hai_buffer_dequeue(hal, pipe, object, &index)) != 0)
            WRAP_ERR("ERROR - dequeue");
        ZQT_LAYER(icapwrap_level, 0, "%4d:%s: iCWRAP: BUF IDX: %d\n", int(index));
    }
    main->fill = ctx->hp_image_size;
    if (result == 0 && ctx->hp_copy) {
        // The index comes from the driver and is checked before it selects one of the two internal
        // buffers.
        if (index < 2 && ctx->hp_bufs[index].address) {
            const uint32_t n = main->fill < main->size ? main->fill : main->size;
            ZQT_LAYER(icapwrap_level, 0, "%4d:%s: iCWRAP: STARTING COPY %p, %p, len = %d\n",
                main->address, ctx->hp_bufs[index].address, int(n));
            // The copy length is the smallest of the image size, the client's buffer and the
            // internal buffer.
            memcpy(main->address, ctx->hp_bufs[index].address,
                n < ctx->hp_bufs[index].size ? n : ctx->hp_bufs[index].size);
            // The buffer goes back to the driver after the copy; queued earlier, it could be
            // overwritten while being read. If this fails, the callbacks are skipped even though
            // the image was copied.
            if ((result = hai_buffer_queue(hal, pipe, object, index, ctx->hp_bufs[index].size,
                     ctx->hp_bufs[index].address))
                != 0)
                WRAP_ERR("hai_buffer_queue failed");
        } else {
            WRAP_ERR("ERROR - dequeue");
            result = -1;
        }
    }
    if (result == 0) {
        // Both callbacks run on the calling thread, frame_cb first, and only for a good frame. On
        // the last request they run before the stream is stopped, so time spent in them delays the
        // teardown.
        if (ctx->config.frame_cb)
            ctx->config.frame_cb(ctx->config.user, main);
        if (ctx->config.yuv_cb)
            ctx->config.yuv_cb(ctx->config.user, main);
    }
    // Teardown depends on `last` alone. A frame that fails in mid-sequence returns its error with
    // the stream still running, so the caller has to go on to a call with `last` set.
    if (last) {
        if (ctx->hp_streaming) {
            const int stopped = hai_buffer_stop(hal, pipe, object);
            if (stopped != 0 && result == 0) {
                WRAP_ERR("ERROR - stop capture");
                result = stopped;
            }
        }
        // After a failure, AEWB is turned off and the sensor block is unmarked before the path
        // closes; after success the settings are left as they are.
        if (result != 0) {
            ctx->settings.h3a.aewb.update = 1;
            ctx->settings.h3a.aewb.aewb_enable = 0;
            ctx->settings.sensor.update = 0;
            (void)hai_ipipe_set_settings(hal, pipe, &ctx->settings);
        }
        (void)hai_ipipe_disable(hal, pipe);
        // Clearing both flags makes the next first request set up its stream again and choose anew
        // between copying and streaming directly.
        ctx->hp_streaming = 0;
        ctx->hp_copy = 0;
    }
    return result;
}
