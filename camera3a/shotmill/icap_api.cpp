// The capture API: context creation with its own platform configuration, HAL object (four
// image-pipe paths), tuning data and capture-parameter generator; resolution limits and
// queries; the common and tuning configuration; buffer pushing; destruction.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "cmdline_dbg.h"
#include "drv_general.h"
#include "hal_entities.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "hal_media.h"
#include "icap_ctx.h"
#include "ivisora.h"
#include "platform.h"
#include "ts_dtp.h"

// Builds and tears down a capture context, and turns a client's request into the sizes and crop
// kept in it. The last creation step derives both resolution ranges from the sensor; the queries
// answer from these ranges and the common configuration is checked against them. Configuration and
// tuning may come in either order: both leave a flag in the context, and ready becomes 1 once both
// are set. Buffers are refused before that, and a failed configuration takes ready back. The
// functions here take no lock around the context's fields.
ZQT_DBG_VARIABLE(icapfw, "icapfw", "Image Capture - Framework", 7);

namespace {

struct sensor_class {
    uint32_t width, height;
    const char* name;
};
// Ascending order matters: capture_req_max_res stops at the first class larger than the sensor and
// takes the one before it.
const sensor_class kSensorClasses[3]
    = {{2048, 1536, "3MPIX"}, {2592, 1944, "5MPIX"}, {3264, 2448, "8MPIX"}};

// Integer part of value / 3.8, rounded up to a multiple of 4: the smallest output of one
// resizer pass.
uint32_t min_single_pass(uint32_t value)
{
    // The divisor is 3.8 * 65536, so the factors cancel, and the cast drops the fraction before
    // the rounding up. 2988 gives 786.3, then 786, then 788.
    uint32_t a = uint32_t(double(value) * 65536.0 / 249036.8);
    return icap_round_up(a, 4);
}

// Configures a path; for paths 0 and 1 a refusal is retried without the objects the HAL did
// not accept (a missing flash or EEPROM clears has_flash / has_eeprom).
int configure_path(
    icap_ctx* ctx, uint32_t pipe, hat_ipipe_object_cfg* list, uint32_t count, bool retry)
{
    if (hai_ipipe_configure(ctx->hal, pipe, count, list) == 0)
        return 0;
    if (!retry)
        return -1;
    // Packs the accepted objects to the front of the same list in their old order for the retry.
    // The flags cleared here are not set again by a later path, so one refusal counts for the
    // whole context.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!list[i].accepted) {
            ICAP_WARN("HAT_IPIPE_OBJECT_%s is not accepted for this platform, will try without it",
                hal_ipipe_object_name(list[i].object));
            if (list[i].object == HAT_IPIPE_OBJECT_FLASH)
                ctx->has_flash = 0;
            if (list[i].object == HAT_IPIPE_OBJECT_EEPROM)
                ctx->has_eeprom = 0;
            continue;
        }
        list[kept++] = list[i];
    }
    if (hai_ipipe_configure(ctx->hal, pipe, kept, list) != 0) {
        ICAP_WARN("Can't configure IPIPE for HP");
        return -1;
    }
    return 0;
}

// The two paths that start at the sensor allow a retry, since their lists name the optional flash
// and EEPROM. The two fed from memory have nothing optional, so a refusal there ends creation.
int configure_paths(icap_ctx* ctx)
{
    const uint32_t v = HAT_SUBDEV_VIDEO;
    hat_ipipe_object_cfg p0[] = {{HAT_IPIPE_OBJECT_SENSOR_PHY, v, 0},
        {HAT_IPIPE_OBJECT_SENSOR_OUT, v, 0}, {HAT_IPIPE_OBJECT_CSI2, v, 0},
        {HAT_IPIPE_OBJECT_MEMORY_DST, v, 0}, {HAT_IPIPE_OBJECT_FLASH, v, 0}};
    if (configure_path(ctx, ICAP_PATH_RAW, p0, 5, true) != 0)
        return -1;
    hat_ipipe_object_cfg p1[]
        = {{HAT_IPIPE_OBJECT_SENSOR_PHY, v, 0}, {HAT_IPIPE_OBJECT_SENSOR_OUT, v, 0},
            {HAT_IPIPE_OBJECT_CSI2, v, 0}, {HAT_IPIPE_OBJECT_CCDC, v, 0},
            {HAT_IPIPE_OBJECT_AEWB, v, 0}, {HAT_IPIPE_OBJECT_PREVIEWER, v, 0},
            {HAT_IPIPE_OBJECT_RESIZER, v, 0}, {HAT_IPIPE_OBJECT_MEMORY_DST, v, 0},
            {HAT_IPIPE_OBJECT_EEPROM, v, 0}, {HAT_IPIPE_OBJECT_FLASH, v, 0}};
    if (configure_path(ctx, ICAP_PATH_SENSOR, p1, 10, true) != 0)
        return -1;
    const uint32_t r = HAT_SUBDEV_RESIZER;
    hat_ipipe_object_cfg p2[] = {{HAT_IPIPE_OBJECT_MEMORY_SRC, r, 0},
        {HAT_IPIPE_OBJECT_RESIZER, r, 0}, {HAT_IPIPE_OBJECT_MEMORY_DST, r, 0}};
    if (configure_path(ctx, ICAP_PATH_RESIZE, p2, 3, false) != 0) {
        ICAP_ERR("Can't config PATH2");
        return -1;
    }
    const uint32_t v1 = HAT_SUBDEV_VIDEO1;
    hat_ipipe_object_cfg p3[] = {{HAT_IPIPE_OBJECT_MEMORY_SRC, HAT_SUBDEV_SENSOR, 0},
        {HAT_IPIPE_OBJECT_CCP2, v1, 0}, {HAT_IPIPE_OBJECT_CCDC, v1, 0},
        {HAT_IPIPE_OBJECT_AEWB, v1, 0}, {HAT_IPIPE_OBJECT_PREVIEWER, v1, 0},
        {HAT_IPIPE_OBJECT_RESIZER, v1, 0}, {HAT_IPIPE_OBJECT_MEMORY_DST, v1, 0}};
    if (configure_path(ctx, ICAP_PATH_MEMORY, p3, 7, false) != 0) {
        ICAP_ERR("Can't config PATH3");
        return -1;
    }
    return 0;
}

// Works at whatever stage creation stopped: calloc left the unused pointers null, which free
// accepts and the checks skip. The generator goes before the tuning data and the HAL because its
// inputs point at both. The context itself is freed last, so the caller's pointer is dead
// afterwards.
void release(icap_ctx* ctx)
{
    free(ctx->scm_buf.address);
    for (icap_stat_area& s : ctx->stat_bufs) {
        free(s.address);
        s.address = nullptr;
        s.size = 0;
    }
    free(ctx->preflash_bufs.address);
    icap_free_hp_int_bufs(ctx);
    free(ctx->temp_buf.address);
    free(ctx->raw_buf.address);
    if (ctx->kgenerator)
        (void)kgenerator_delete(&ctx->kgenerator);
    if (ctx->platform)
        (void)platform_destroy(ctx->platform);
    if (ctx->dtp)
        (void)ts_dtp_free(ctx->dtp);
    if (ctx->hal)
        (void)hai_manager_destroy(ctx->hal);
    // A semaphore has no null state to test, so a flag records that sem_init succeeded.
    if (ctx->stat_sem_made)
        sem_destroy(&ctx->stat_sem);
    free(ctx);
}

// Returns at the first failure and leaves what was made so far to release, which icap_create
// calls. The order follows the dependencies: configuration file, HAL, paths, tuning data,
// generator. The resolution query needs the configuration and the paths, so it cannot move ahead
// of them.
int create_steps(icap_ctx* ctx)
{
    uint32_t scm = haip_maximum_scm_buffer_size();
    ctx->scm_buf.size = scm;
    ctx->scm_buf.address = scm ? calloc(1, scm) : nullptr;
    if (!ctx->scm_buf.address) {
        ICAP_ERR("ERROR - out of memory");
        return -1;
    }
    for (icap_stat_area& s : ctx->stat_bufs) {
        s.size = scm;
        s.address = icap_alloc_aligned(scm);
        if (!s.address) {
            ICAP_ERR("ERROR - out of memory");
            return -1;
        }
    }
    ctx->preflash_bufs.size = ICAP_PREFLASH_SIZE;
    ctx->preflash_bufs.address = icap_alloc_aligned(ICAP_PREFLASH_SIZE);
    if (!ctx->preflash_bufs.address) {
        ICAP_ERR("ERROR - out of memory, allocation of preflash failed");
        return -1;
    }
    if (sem_init(&ctx->stat_sem, 0, 0) != 0)
        return -1;
    ctx->stat_sem_made = true;
    if (platform_create(&ctx->platform) != 0) {
        ICAP_ERR("Can't create platform");
        return -1;
    }
    if (platform_env_read(ctx->platform, PLATFORM_CONFIG_FILE) != 0) {
        ZQT_ERR(icapfw_level, "%4d:%s: Can't load configuration file\n");
        return -1;
    }
    hal_entities_bind(); // the library's own HAL takes its own entities
    if (platform_hal_make(ctx->platform, &ctx->hal) != 0 || !ctx->hal
        || platform_hal_config(ctx->platform, ctx->hal, "HAL_ShotMill") != 0) {
        ICAP_ERR("Can't create HAL");
        return -1;
    }
    // Assumed present until configure_paths clears them; setting them after that call would undo
    // its findings.
    ctx->has_flash = ctx->has_eeprom = 1;
    if (configure_paths(ctx) != 0)
        return -1;
    ctx->kgen_in.hal = ctx->hal;
    int loaded = -1;
    // The sensor path is enabled for the EEPROM read and the tuning data, then disabled whatever
    // they return. The EEPROM result is ignored because creation can go on without it, while
    // loaded stays -1 if the path cannot be enabled.
    if (hai_ipipe_enable(ctx->hal, ICAP_PATH_SENSOR) == 0) {
        if (ctx->has_eeprom)
            (void)platform_read_eeprom(ctx->platform, ctx->hal, ICAP_PATH_SENSOR);
        loaded = platform_make_dtp(ctx->platform, ctx->hal, ICAP_PATH_SENSOR, &ctx->dtp);
        (void)hai_ipipe_disable(ctx->hal, ICAP_PATH_SENSOR);
    }
    if (loaded != 0 || !ctx->dtp) {
        ICAP_ERR("Can't create DTP");
        return -1;
    }
    ctx->kgen_in.dtp = ctx->dtp;
    if (kgenerator_create(&ctx->kgenerator, &ctx->kgen_in) != 0) {
        ICAP_ERR("ERROR - can't create kgenerator");
        return -1;
    }
    if (capture_req_max_res(ctx) != 0) {
        ICAP_ERR("ERROR - can't query max resolution");
        return -1;
    }
    return 0;
}

bool within(const icap_res_entry& r, uint32_t w, uint32_t h)
{
    return w >= r.min_width && w <= r.max_width && h >= r.min_height && h <= r.max_height;
}

} // namespace

// The step must not be 0, but need not be a power of two. 10 with step 4 gives 13 / 4 * 4 = 12,
// and an exact multiple stays as it is.
uint32_t icap_round_up(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// aligned_alloc wants a size that is a multiple of the alignment, hence the rounding. The
// requested bytes are cleared, the padding after them is not. The caller releases the block with
// free, and a size of 0 gives null just as a failed allocation does.
void* icap_alloc_aligned(uint32_t size)
{
    if (size == 0)
        return nullptr;
    void* p = aligned_alloc(ICAP_ALIGN, icap_round_up(size, ICAP_ALIGN));
    if (p)
        memset(p, 0, size);
    return p;
}

// Leaves at least 8192 bytes after the picture and ends on a multiple of 16384. 640 bytes by 240
// lines is 153600, plus 8192 is 161792, rounded up to 163840.
uint32_t icap_image_size(uint32_t bytes_per_line, uint32_t height)
{
    return icap_round_up(bytes_per_line * height + 8192, 16384);
}

int cmdline_parser_shotmill()
{
    ZQT_FUNC(icapfw_level, "%4d:%s: Enter\n");
    // The library's own parser: its table is built afresh on every call, and a help or table
    // request of an earlier parse does not stick.
    cmdline_reset();
    cmdline_dbg_clear_requests(CMDLINE_DBG_REQ_HELP | CMDLINE_DBG_REQ_TABLE);
    (void)cmdline_dbg_initialize(nullptr);
    (void)cmdline_help_line(0x4000, "Common:");
    (void)cmdline_dbg_register_helps(0, 1, "libshotmill.so");
    (void)cmdline_help_line(0x4000, "\nDebugs:");
    (void)cmdline_dbg_register_debug_layers();
    (void)cmdline_parser_env("ZQTDBGICAP");
    int err = 0;
    // For a help or table request, -1 says that output was asked for, not that parsing failed.
    // icap_create ignores the value and goes on.
    if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_HELP) {
        cmdline_help_usage_print("libshotmill.so");
        cmdline_help_print(CMDLINE_HELP_ALL);
        err = -1;
    } else if (cmdline_dbg_requests() & CMDLINE_DBG_REQ_TABLE) {
        err = -1;
    }
    ZQT_FUNC(icapfw_level, "%4d:%s: Exit (err=%d)\n", err);
    return err;
}

// Stores the new context in out after the last step has succeeded. A failed step releases the
// partial context and leaves out as it was, while a failed context allocation sets it to null, so
// callers must go by the return code.
ICAP_API int32_t icap_create(icap_ctx** out)
{
    (void)cmdline_parser_shotmill();
    zqt_dbg_name = "ShotMill";
    ICAP_ENTER();
    if (!out) {
        ICAP_ERR("ERROR - invalid argument");
        ICAP_EXIT(false);
        return -1;
    }
    auto* ctx = static_cast<icap_ctx*>(calloc(1, sizeof(icap_ctx)));
    if (!ctx) {
        *out = nullptr;
        ICAP_ERR("ERROR - out of memory");
        ICAP_EXIT(false);
        return -1;
    }
    if (create_steps(ctx) != 0) {
        release(ctx);
        ICAP_EXIT(false);
        return -1;
    }
    ctx->ready = 0;
    ctx->task_state = 0;
    ctx->hp_streaming = 0;
    *out = ctx;
    ICAP_EXIT(true);
    return 0;
}

// The context is freed even when -1 reports that the generator could not be deleted, so it must
// not be used or destroyed again after either result.
ICAP_API int32_t icap_destroy(icap_ctx* ctx)
{
    ICAP_ENTER();
    if (!ctx) {
        ICAP_ERR("Invalid argument");
        return -1;
    }
    int result = 0;
    if (ctx->kgenerator && kgenerator_delete(&ctx->kgenerator) != 0) {
        ICAP_ERR("ERROR - can't delete kgenerator");
        result = -1;
    }
    release(ctx);
    ICAP_EXIT(result == 0);
    return result;
}

int capture_req_max_res(icap_ctx* ctx)
{
    ICAP_ENTER();
    if (!ctx) {
        ICAP_ERR("Invalid argument");
        return -1;
    }
    const char* format = platform_env_get(ctx->platform, "ShotMill", "RAW_FORMAT");
    if (!format) {
        ICAP_LOG(ZQT_DBG_FATAL, ZQT_PRIO_ERROR, "Missing environment RAW_FORMAT");
        return -1;
    }
    static const char* const kBayer[4]
        = {"BAYER10_GRBG", "BAYER10_RGGB", "BAYER10_BGGR", "BAYER10_GBRG"};
    // The position in this table is added to the first pixel format, so the order of the names
    // must match the order of the format constants. A raw_format of 0 marks a name that was not
    // found.
    ctx->raw_format = 0;
    for (uint32_t i = 0; i < 4; i++)
        if (strcasecmp(format, kBayer[i]) == 0)
            ctx->raw_format = HAT_PIXFMT_SGRBG10 + i;
    if (ctx->raw_format == 0) {
        ICAP_LOG(ZQT_DBG_FATAL, ZQT_PRIO_ERROR, "Unknown configured bayer format: %s", format);
        return -1;
    }
    // The request for 4000 x 3000 is passed by address, so the HAL can replace it with what the
    // path offers. If the path cannot be enabled, these numbers stand.
    uint32_t w = 4000, h = 3000, line = 0, size = 0;
    if (hai_ipipe_enable(ctx->hal, ICAP_PATH_RAW) == 0) {
        (void)hai_media_try_format(ctx->hal, ICAP_PATH_RAW, HAT_IPIPE_OBJECT_SENSOR_PHY,
            ctx->raw_format, &w, &h, &line, &size);
        (void)hai_ipipe_disable(ctx->hal, ICAP_PATH_RAW);
    }
    ctx->raw_max = {1, w, h, line};
    // Takes off 16 columns and 9 lines and rounds down to even numbers: 4000 x 3000 gives 3984 x
    // 2990. The high-quality limit below rounds down to multiples of 4 instead, giving 3984 x
    // 2988.
    ctx->full_area = {1, (w - 16) & ~1u, (h - 9) & ~1u};
    icap_res_entry& hq = ctx->res_hq;
    hq = {};
    hq.kind = 0;
    hq.max_width = (w - 16) & ~3u;
    hq.max_height = (h - 9) & ~3u;
    // The minimum allows for two resizer passes, so the reduction is applied twice: 3984 goes to
    // 1048 and then 276, 2988 to 788 and then 208.
    hq.min_width = min_single_pass(min_single_pass(hq.max_width));
    hq.min_height = min_single_pass(min_single_pass(hq.max_height));
    hq.step_width = hq.step_height = 4;
    hq.bytes_per_line = icap_round_up(hq.max_width, 32) * 2;
    icap_res_entry& hp = ctx->res_hp;
    // Copying first carries over the steps and the kind before the limits are replaced. The 80 x
    // 60 minimum is a request that the format trial below can change.
    hp = hq;
    hp.max_width = 1600;
    hp.max_height = 1200;
    hp.bytes_per_line = 3200;
    hp.min_width = 80;
    hp.min_height = 60;
    int result = hai_ipipe_enable(ctx->hal, ICAP_PATH_SENSOR);
    if (result == 0) {
        result = hai_media_try_format(ctx->hal, ICAP_PATH_SENSOR, HAT_IPIPE_OBJECT_MEMORY_DST,
            HAT_PIXFMT_UYVY, &hp.min_width, &hp.min_height, &line, &size);
        if (result == 0)
            result = hai_ipipe_disable(ctx->hal, ICAP_PATH_SENSOR);
        else
            (void)hai_ipipe_disable(ctx->hal, ICAP_PATH_SENSOR);
    }
    // Configured limits are read before the clamps below, so they cannot lift high performance
    // above the high-quality maximum. A new width needs a new line size, a new height does not.
    if (const char* v = platform_env_get(ctx->platform, "ShotMill", "ICAP_HP_MAX_WIDTH")) {
        hp.max_width = uint32_t(strtoul(v, nullptr, 10));
        hp.bytes_per_line = icap_round_up(hp.max_width, 32) * 2;
    }
    if (const char* v = platform_env_get(ctx->platform, "ShotMill", "ICAP_HP_MAX_HEIGHT"))
        hp.max_height = uint32_t(strtoul(v, nullptr, 10));
    if (hp.max_width > hq.max_width) {
        hp.max_width = hq.max_width;
        hp.bytes_per_line = hq.bytes_per_line;
    }
    if (hp.max_height > hq.max_height)
        hp.max_height = hq.max_height;
    ICAP_DBG1("Maximum HQ mode resolution is %dx%d", int(hq.max_width), int(hq.max_height));
    ICAP_DBG1("Minimum HQ mode resolution is %dx%d", int(hq.min_width), int(hq.min_height));
    ICAP_DBG1("Maximum HP mode resolution is %dx%d", int(hp.max_width), int(hp.max_height));
    ICAP_DBG1("Minimum HP mode resolution is %dx%d", int(hp.min_width), int(hp.min_height));
    if (result == 0) {
        ICAP_DBG1("Maximum RAW resolution is %dx%d", int(w), int(h));
        int i = 0;
        // Finds the first class larger than the sensor in both directions; the one before it is
        // the sensor's class. 2592 x 1944 stops at index 2 and gets class 1, 5MPIX. A sensor
        // smaller than the first class in both directions gets -1.
        while (i < 3 && !(kSensorClasses[i].width > w && kSensorClasses[i].height > h))
            i++;
        ctx->sensor_class = i - 1;
        if (i > 0)
            ICAP_DBG1("sensor is %s", kSensorClasses[i - 1].name);
    }
    ICAP_EXIT(result == 0);
    return result == 0 ? 0 : -1;
}

ICAP_API int32_t icap_query_enumerate(icap_ctx* ctx, uint32_t index, icap_res_entry* entry)
{
    ICAP_ENTER();
    if (!ctx) {
        ZQT_WARN(icapfw_level, "%4d:%s: Invalid handle!\n");
        ICAP_EXIT(false);
        return -1;
    }
    if (index > 3 || !entry) {
        ICAP_EXIT(false);
        return -1;
    }
    *entry = index < 2 ? ctx->res_hq : ctx->res_hp;
    // Indices 0 and 1 are high quality, 2 and 3 high performance, with the format alternating:
    // index 3 gives mode 1 and format 1. The buffer size depends on the resolution chosen, so it
    // stays 0 here and comes from icap_query_resolution.
    entry->mode = index / 2;
    entry->format = index % 2;
    entry->kind = 0;
    entry->buffer_size = 0;
    ICAP_DBG0("Enumeration:");
    ICAP_DBG0("  Resolution mode: %s", entry->kind ? "Fixed" : "Range");
    ICAP_DBG0("  Fixed/Max:       width = %5d, height = %5d", int(entry->max_width),
        int(entry->max_height));
    ICAP_DBG0("  Min:             width = %5d, height = %5d", int(entry->min_width),
        int(entry->min_height));
    ICAP_DBG0("  Step:            width = %5d, height = %5d", int(entry->step_width),
        int(entry->step_height));
    ICAP_EXIT(true);
    return 0;
}

// The mode and the maximum size in the entry are the caller's question; the line and buffer sizes
// are the answer. 320 x 240, where in range, returns 640 bytes per line and a buffer of 163840.
ICAP_API int32_t icap_query_resolution(icap_ctx* ctx, uint32_t, icap_res_entry* entry)
{
    ICAP_ENTER();
    if (!ctx || !entry) {
        ICAP_EXIT(false);
        return -1;
    }
    uint32_t w = entry->max_width, h = entry->max_height;
    if (entry->mode == ICAP_MODE_HIGH_QUALITY) {
        const icap_res_entry& r = ctx->res_hq;
        if (!within(r, w, h) || w % r.step_width != 0 || h % r.step_height != 0)
            return -1;
    } else if (entry->mode == ICAP_MODE_HIGH_PERFORMANCE) {
        if (!within(ctx->res_hp, w, h))
            return -1;
    } else {
        return -1;
    }
    entry->bytes_per_line = icap_round_up(w, 32) * 2;
    entry->buffer_size = icap_image_size(entry->bytes_per_line, h);
    ICAP_DBG0("Queried res: %dx%d returning size=%d", int(w), int(h), int(entry->buffer_size));
    ICAP_EXIT(true);
    return 0;
}

ICAP_API int32_t icap_config_common(icap_ctx* ctx, const icap_config* config)
{
    ICAP_ENTER();
    if (!ctx || !config) {
        ICAP_ERR("ERROR - invalid argument");
        ICAP_EXIT(false);
        return -1;
    }
    int result = 0;
    const uint32_t w = config->width, h = config->height;
    if (config->mode == ICAP_MODE_HIGH_QUALITY || config->mode == ICAP_MODE_HIGH_PERFORMANCE) {
        const icap_res_entry& r = config->mode == 0 ? ctx->res_hq : ctx->res_hp;
        if (!within(r, w, h)) {
            ICAP_ERR("ERROR - resolution not withing the supported range");
            result = -1;
        }
    } else {
        ICAP_ERR("ERROR - Unsupported capture mode");
        result = -1;
    }
    // The zero test comes first because the remainders after it would otherwise divide by 0.
    if (ctx->res_hq.step_width == 0 || w % ctx->res_hq.step_width != 0
        || h % ctx->res_hq.step_height != 0) {
        ICAP_ERR("ERROR - invalid width or height step");
        result = -1;
    }
    if (result == 0) {
        ctx->raw_buf.width = ctx->raw_max.width;
        ctx->raw_buf.height = ctx->raw_max.height;
        ctx->raw_buf.size = icap_image_size(ctx->raw_max.bytes_per_line, ctx->raw_max.height);
        ctx->out_size = {w, h, w * 2};
        ctx->main_buf.width = w;
        ctx->main_buf.height = h;
        ctx->main_buf.bytes_per_line = w * 2;
        ctx->snap_size = {config->snapshot_width, config->snapshot_height};
    }
    // Zoom is a 16.16 factor: 0x10000 is 1x and 0x40000 is 4x.
    if (config->zoom_x < 0x10000 || config->zoom_x > 0x40000 || config->zoom_y < 0x10000
        || config->zoom_y > 0x40000) {
        ICAP_ERR("ERROR - zoom is not within supported range!");
        result = -1;
    } else if (h != 0 && w != 0) {
        // cw x ch is the zoomed area, cw2 x ch2 the largest part of it with the output's shape.
        // For 640 x 360 at 1x from 3984 x 2990, full height would need a width of 5315, so the
        // width stays 3984, the height drops to 360 * 3984 / 640 = 2241 and top becomes 374. The
        // 64-bit products keep the scaling from overflowing.
        uint32_t fw = ctx->full_area.width, fh = ctx->full_area.height;
        uint32_t cw = uint32_t(uint64_t(fw) * 65536 / config->zoom_x);
        uint32_t ch = uint32_t(uint64_t(fh) * 65536 / config->zoom_y);
        int32_t left = int32_t((fw - cw) / 2), top = int32_t((fh - ch) / 2);
        uint32_t cw2 = w * ch / h, ch2 = ch;
        if (cw < cw2) {
            cw2 = cw;
            ch2 = h * cw / w;
        }
        auto floor_half = [](int64_t v) { return int32_t(v >= 0 ? v / 2 : (v - 1) / 2); };
        left += floor_half(int64_t(cw) - int64_t(cw2));
        top += floor_half(int64_t(ch) - int64_t(ch2));
        ctx->zoom_crop = {left, top, int32_t(cw2), int32_t(ch2)};
        // Without the viewfinder's own rectangle it shows the same field of view: the snapshot
        // is cut from it.
        if (!ctx->preview_from_status)
            ctx->preview_rect = ctx->zoom_crop;
    }
    if (result == 0) {
        ctx->snap_buf.width = config->snapshot_width;
        ctx->snap_buf.height = config->snapshot_height;
        ctx->snap_buf.bytes_per_line = config->snapshot_width * 2;
        if (config->format == ICAP_FORMAT_UYVY) {
            ctx->out_format = HAT_PIXFMT_UYVY;
        } else if (config->format == ICAP_FORMAT_YUYV) {
            ctx->out_format = HAT_PIXFMT_YUYV;
        } else {
            ICAP_ERR("ERROR - Unsupported capture format");
            result = -1;
        }
        // Without a flash the requested mode is not examined and the capture goes on unlit. With
        // one, auto is treated like off, so the flash takes part just for the on and red-eye
        // modes.
        if (!ctx->has_flash) {
            ctx->flash_mode = ICAP_IFLASH_NONE;
        } else {
            switch (config->flash_mode) {
            case ICAP_FLASH_OFF:
            case ICAP_FLASH_AUTO:
                ctx->flash_mode = ICAP_IFLASH_NONE;
                break;
            case ICAP_FLASH_ON:
                ctx->flash_mode = ICAP_IFLASH_MAIN;
                break;
            case ICAP_FLASH_REDEYE:
                ctx->flash_mode = ICAP_IFLASH_REDEYE;
                break;
            default:
                ICAP_ERR("ERROR - Unsupported flash mode");
                result = -1;
                break;
            }
        }
    }
    (void)hai_ipipe_update(ctx->hal, ICAP_PATH_RAW, -1);
    // Sizes and crop may have been stored before a later check failed. Clearing ready then keeps
    // icap_push_buffer from queueing against a partly applied configuration. The record is copied
    // on success, but what its user pointer refers to stays the caller's and must live on.
    if (result == 0) {
        ctx->config = *config;
        ctx->configured = 1;
        ctx->ready = ctx->tuned;
    } else {
        ctx->configured = 0;
        ctx->ready = 0;
    }
    ICAP_EXIT(result == 0);
    return result;
}

ICAP_API int32_t icap_config_tuning(icap_ctx* ctx, const icap_tuning* tuning)
{
    ICAP_ENTER();
    if (!ctx || !tuning || !tuning->makernote) {
        ICAP_ERR("ERROR - invalid argument");
        return -1;
    }
    // Keeps the pointer, not a copy, so the maker note's memory must outlive its use through this
    // context.
    ctx->vf_makernote = tuning->makernote->data;
    convert_cap_params(ctx, tuning->status, tuning->settings, tuning->makernote);
    ctx->tuned = 1;
    ctx->ready = ctx->configured;
    ICAP_EXIT(true);
    return 0;
}

ICAP_API int32_t icap_make_tuning(icap_ctx* ctx, const void* app_mode)
{
    ICAP_ENTER();
    if (!ctx || !app_mode) {
        ICAP_ERR("ERROR - invalid argument");
        return -1;
    }
    convert_api_2_algo(ctx, app_mode);
    ctx->tuned = 1;
    ctx->ready = ctx->configured;
    ICAP_EXIT(true);
    return 0;
}

ICAP_API int32_t icap_push_buffer(
    icap_ctx* ctx, const icap_buffer* main, const icap_buffer* snapshot)
{
    ICAP_ENTER();
    if (!ctx || !main || ctx->ready != 1)
        return -1;
    // Cleared first, so a capture without a snapshot queues an empty snapshot buffer.
    icap_queue_entry entry = {};
    entry.main = *main;
    if (snapshot)
        entry.snapshot = *snapshot;
    ICAP_DBG0("pushed buffer address %p, size = %d", main->address, int(main->size));
    if (icap_queue_add_buf(&ctx->queue, &entry) != 0)
        return -1;
    ctx->task_state = 1;
    ICAP_EXIT(true);
    return 0;
}

int icap_allocate_hp_int_bufs(icap_ctx* ctx)
{
    // Sized for the largest high-performance picture rather than the configured one, so a later
    // configuration still fits. 3200 bytes by 1200 lines is 3840000, plus 8192 is 3848192, rounded
    // up to 3850240.
    uint32_t size = icap_image_size(ctx->res_hp.bytes_per_line, ctx->res_hp.max_height);
    for (int i = 0; i < 2; i++) {
        ctx->hp_bufs[i].size = size;
        ctx->hp_bufs[i].address = icap_alloc_aligned(size);
        ICAP_DBG0(
            "ALLOC: Buffer number: %d, addr=%p, size=%d", i, ctx->hp_bufs[i].address, int(size));
        // When the second allocation fails the first buffer stays in the context, where
        // icap_free_hp_int_bufs finds it.
        if (!ctx->hp_bufs[i].address) {
            ICAP_ERR("ERROR - out of memory, allocation of internal imgbuffers failed");
            return -1;
        }
    }
    return 0;
}

void icap_free_hp_int_bufs(icap_ctx* ctx)
{
    // Clearing the address lets release call this again after an earlier call without freeing a
    // block twice.
    for (icap_mem& b : ctx->hp_bufs) {
        free(b.address);
        b.address = nullptr;
    }
}
