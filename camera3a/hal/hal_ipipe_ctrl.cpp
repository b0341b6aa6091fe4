// Image-pipe control: finds the entity that serves a pipe's object, keeps the cache of driver
// states that each statistics step reads (with flags telling what changed), and writes the
// step's settings to the entities, sensor exposure and gain timed to the V-sync in mode 1.
#include "hal_ipipe_ctrl.h"

#include <cstring>

#include "hal_events.h"
#include "hal_ipipe_private.h"
#include "hal_log.h"
#include "hal_manager.h"
#include "osal_time.h"

ZQT_DBG_VARIABLE(hal_ipipe_ctrl, "HALIPIPEC", "HAL Public - Image PIPE Control", 7);

namespace {

#define CTRL_ERR(format, ...)                                                                      \
    ZQT_LOG(hal_ipipe_ctrl_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)

constexpr uint32_t bit(uint32_t object) { return 1u << object; }
constexpr uint32_t kSensorBits
    = bit(HAT_IPIPE_OBJECT_SENSOR_PHY) | bit(HAT_IPIPE_OBJECT_SENSOR_OUT);
constexpr uint32_t kH3aBits
    = bit(HAT_IPIPE_OBJECT_AEWB) | bit(HAT_IPIPE_OBJECT_AF) | bit(HAT_IPIPE_OBJECT_HIST);

// Finds the entity of (pipe, object, type); a failed lookup is reported and returned.
int lookup(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object, uint32_t type, int* fd,
    hat_iface** table, const char* func)
{
    *fd = -1;
    *table = nullptr;
    int result = haip_ipipe_get_devctx(ctx->hal, pipe, object, type, fd, nullptr, table);
    if (result != 0)
        HAL_LINE(hal_ipipe_ctrl_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR,
            "%4d:%s: Invalid handle or arguments!\n", (int)getpid(), func);
    return result;
}

class sensor_guard {
public:
    explicit sensor_guard(hatp_ipipe_ctx* ctx) : ctx_(ctx)
    {
        pthread_mutex_lock(&ctx_->sensor_lock);
    }
    ~sensor_guard() { pthread_mutex_unlock(&ctx_->sensor_lock); }
    sensor_guard(const sensor_guard&) = delete;
    sensor_guard& operator=(const sensor_guard&) = delete;

private:
    hatp_ipipe_ctx* ctx_;
};

int haips_ipipe_read_sensor_info(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, object, HAT_ENTITY_SENS, &fd, &table, __func__);
    if (result != 0)
        return result;
    if (!table) {
        CTRL_ERR("%4d:%s: Sensor interface are not full integrated\n");
        return 0;
    }
    hat_sensor_params& cached = ctx->cache.sensor_info;
    cached.update = 0;
    auto* sens = hat_iface_as<hat_iface_sens>(table);
    if (!sens->read_parameters)
        return 0;
    hat_sensor_params fresh = {};
    result = sens->read_parameters(table, fd, &fresh);
    const size_t value_bytes = sizeof(hat_sensor_params) - sizeof(uint32_t);
    if (result == 0 && memcmp(&fresh.full_left, &cached.full_left, value_bytes) != 0) {
        ZQT_MSG(hal_ipipe_ctrl_level, "%4d:%s: Update sensor parameters\n");
        memcpy(&cached.full_left, &fresh.full_left, value_bytes);
        cached.update = 1;
    }
    return result;
}

int haips_ipipe_read_sensor_mode(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, object, HAT_ENTITY_SENS, &fd, &table, __func__);
    if (result != 0)
        return result;
    if (!table) {
        CTRL_ERR("%4d:%s: Sensor interface are not full integrated\n");
        return 0;
    }
    auto* sens = hat_iface_as<hat_iface_sens>(table);
    sensor_guard guard(ctx);
    hat_sensor_config& mode = ctx->cache.sensor_mode;
    mode.update = 0;
    if (sens->read_exposure) {
        int32_t exposure = 0;
        result = sens->read_exposure(table, fd, &exposure);
        if (result == 0 && static_cast<uint32_t>(exposure) != mode.exposure) {
            ZQT_MSG(hal_ipipe_ctrl_level, "%4d:%s: Update exposure parameters\n");
            mode.exposure = static_cast<uint32_t>(exposure);
            mode.update = 1;
        }
    }
    if (sens->read_gain) {
        int32_t gain = 0;
        result = sens->read_gain(table, fd, &gain);
        if (result == 0 && static_cast<uint32_t>(gain) != static_cast<uint32_t>(mode.gain)) {
            ZQT_MSG(hal_ipipe_ctrl_level, "%4d:%s: Update gain parameters\n");
            mode.gain = static_cast<uint16_t>(gain);
            mode.update = 1;
        }
    }
    return result;
}

void store_rect(hat_rect_state* state, const hat_rect& rect)
{
    if (memcmp(&state->rect, &rect, sizeof rect) != 0) {
        state->rect = rect;
        state->update = 1;
    }
}

int haips_ipipe_read_crop_current(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    int fd;
    hat_iface* table;
    int result
        = lookup(ctx, pipe, HAT_IPIPE_OBJECT_RESIZER, HAT_ENTITY_MEDIA, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    auto* media = hat_iface_as<hat_iface_media>(table);
    ctx->cache.crop_current.update = 0;
    if (!media->get_crop) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Not implemented read_crop()\n");
        return -1;
    }
    hat_rect crop = {};
    result = media->get_crop(table, fd, HAT_OBJECT_POINT_OUTPUT, &crop);
    if (result == 0)
        store_rect(&ctx->cache.crop_current, crop);
    return result;
}

int haips_ipipe_read_query_crop(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    int fd;
    hat_iface* table;
    int result
        = lookup(ctx, pipe, HAT_IPIPE_OBJECT_RESIZER, HAT_ENTITY_MEDIA, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    auto* media = hat_iface_as<hat_iface_media>(table);
    hatp_ipipe_cache& cache = ctx->cache;
    cache.crop_bounds = {};
    cache.crop_default = {};
    cache.pixel_aspect = {};
    if (!media->query_bounds) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Not implemented query_bounds()\n");
        return -1;
    }
    hat_rect bounds = {}, defrect = {};
    hat_fract aspect = {};
    result = media->query_bounds(table, fd, HAT_OBJECT_POINT_OUTPUT, &bounds, &defrect, &aspect);
    if (result == 0) {
        store_rect(&cache.crop_bounds, bounds);
        store_rect(&cache.crop_default, defrect);
        if (aspect.numerator != 0 || aspect.denominator != 0) {
            cache.pixel_aspect.numerator = aspect.numerator;
            cache.pixel_aspect.denominator = aspect.denominator;
            cache.pixel_aspect.update = 1;
        }
    }
    return result;
}

int haips_ipipe_read_format(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, object, HAT_ENTITY_MEDIA, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    hat_rect_state* state
        = object == HAT_IPIPE_OBJECT_MEMORY_SRC ? &ctx->cache.format_in : &ctx->cache.format_out;
    state->update = 0;
    uint32_t point = 0;
    result = haip_ipipe_get_point(ctx->hal, pipe, object, &point);
    if (result != 0) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Can't get queue type\n");
        return result;
    }
    auto* media = hat_iface_as<hat_iface_media>(table);
    if (!media->get_format) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Not implemented read_format()\n");
        return -1;
    }
    uint32_t pixfmt = 0, width = 0, height = 0, line_size = 0, image_size = 0;
    result = media->get_format(table, fd, point, &pixfmt, &width, &height, &line_size, &image_size);
    if (result == 0)
        store_rect(state, {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
    return result;
}

int haips_ipipe_read_framerate(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, object, HAT_ENTITY_MEDIA, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    auto* media = hat_iface_as<hat_iface_media>(table);
    if (!media->get_framerate) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Not implemented read_framerate()\n");
        return -1;
    }
    hat_fract period = {};
    if (media->get_framerate(table, fd, HAT_OBJECT_POINT_OUTPUT, &period) != 0) {
        CTRL_ERR("%4d:%s: Error Reading framerate\n");
        return -1;
    }
    ctx->cache.framerate.numerator = period.numerator;
    ctx->cache.framerate.denominator = period.denominator;
    return 0;
}

// The timing mark of the settings write (debug bit 0x40).
osal_time g_mark;

void timing_line(const char* format)
{
    if (!(hal_ipipe_ctrl_level & 0x40))
        return;
    osal_time now = {};
    (void)osal_time_now(&now);
    int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now.sec - g_mark.sec) * 1000000u
        + static_cast<uint32_t>(now.usec - g_mark.usec));
    zqt_dbg_print(ZQT_PRIO_DEBUG, format, (int)getpid(), elapsed, "haip_ipipe_ctrl_set_settings");
    g_mark = now;
}

int haips_ipipe_write_sensor_config(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_sensor_config* cfg)
{
    int fd;
    hat_iface* table;
    int result
        = lookup(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_ENTITY_SENS, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    if (!cfg) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    auto* sens = hat_iface_as<hat_iface_sens>(table);
    if (!sens->write_exposure || !sens->write_gain) {
        CTRL_ERR("%4d:%s: Sensor interface are not full integrated\n");
        return -1;
    }
    if (!cfg->update)
        return 0;
    ZQT_LOG(hal_ipipe_ctrl_level, 0x400, ZQT_PRIO_DEBUG, "%4d:%s: exposure %d gain %d \n",
        (int)cfg->exposure, (int)cfg->gain);
    result = sens->write_gain(table, fd, cfg->gain);
    result += sens->write_exposure(table, fd, static_cast<int32_t>(cfg->exposure));
    cfg->update = 0;
    return result;
}

int haips_ipipe_write_frame_rate(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_framerate* cfg)
{
    int fd;
    hat_iface* table;
    int result
        = lookup(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_ENTITY_MEDIA, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    if (!cfg) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    auto* media = hat_iface_as<hat_iface_media>(table);
    if (!media->set_framerate) {
        CTRL_ERR("%4d:%s: Media interface are not full integrated\n");
        return -1;
    }
    if (!cfg->update)
        return 0;
    ZQT_LOG(hal_ipipe_ctrl_level, 0x400, ZQT_PRIO_DEBUG, "%4d:%s: freame-rate %d/%d\n",
        cfg->numerator, cfg->denominator);
    hat_fract period = {cfg->numerator, cfg->denominator};
    result = media->set_framerate(table, fd, HAT_OBJECT_POINT_OUTPUT, &period);
    cfg->update = 0;
    return result;
}

int haips_ipipe_write_h3a_config(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_h3a_settings* h3a)
{
    if (!h3a) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    ZQT_LOG(hal_ipipe_ctrl_level, 0x100, ZQT_PRIO_DEBUG, "%4d:%s: aewb config : update %d\n",
        h3a->aewb.update);
    ZQT_LOG(hal_ipipe_ctrl_level, 0x100, ZQT_PRIO_DEBUG, "%4d:%s: af config   : update %d\n",
        h3a->af.update);
    ZQT_LOG(hal_ipipe_ctrl_level, 0x100, ZQT_PRIO_DEBUG, "%4d:%s: hist config : update %d\n",
        h3a->hist.update);
    const uint32_t objects = ctx->path[pipe].objects;
    int result = 0;
    int fd;
    hat_iface* table;
    if (objects & bit(HAT_IPIPE_OBJECT_AEWB)) {
        int found = lookup(ctx, pipe, HAT_IPIPE_OBJECT_AEWB, HAT_ENTITY_ISP, &fd, &table, __func__);
        if (found != 0)
            return found;
        if (!table || !hat_iface_as<hat_iface_isp>(table)->aewb_h3a_config)
            return -1;
        if (h3a->aewb.update) {
            result += hat_iface_as<hat_iface_isp>(table)->aewb_h3a_config(table, fd, &h3a->aewb);
            h3a->aewb.update = 0;
        }
    }
    if (objects & bit(HAT_IPIPE_OBJECT_AF)) {
        int found = lookup(ctx, pipe, HAT_IPIPE_OBJECT_AF, HAT_ENTITY_ISP, &fd, &table, __func__);
        if (found != 0)
            return found;
        if (!table || !hat_iface_as<hat_iface_isp>(table)->focus_h3a_config)
            return -1;
        if (h3a->af.update) {
            result += hat_iface_as<hat_iface_isp>(table)->focus_h3a_config(table, fd, &h3a->af);
            h3a->af.update = 0;
        }
    }
    return result;
}

int haips_ipipe_write_ccdc_config(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_settings* settings)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, HAT_IPIPE_OBJECT_CCDC, HAT_ENTITY_ISP, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    if (!settings) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    auto* isp = hat_iface_as<hat_iface_isp>(table);
    if (!isp->ccdc_config)
        return -1;
    return isp->ccdc_config(table, fd, &settings->ccdc, settings->ccdc.lsc.table);
}

int haips_ipipe_write_prev_config(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_prev_config* prev)
{
    int fd;
    hat_iface* table;
    int result
        = lookup(ctx, pipe, HAT_IPIPE_OBJECT_PREVIEWER, HAT_ENTITY_ISP, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    if (!prev) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    auto* isp = hat_iface_as<hat_iface_isp>(table);
    if (!isp->prev_config)
        return -1;
    return isp->prev_config(table, fd, prev);
}

int haips_ipipe_write_light_source_config(hatp_ipipe_ctx* ctx, uint32_t pipe,
    hat_light_source_config* req, hat_light_source_config* applied)
{
    if (!(ctx->path[pipe].objects & bit(HAT_IPIPE_OBJECT_FLASH)))
        return 0;
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, HAT_IPIPE_OBJECT_FLASH, HAT_ENTITY_FLASH, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    if (!req || !applied) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    auto* flash = hat_iface_as<hat_iface_flash>(table);
    if (!flash->setup || !flash->apply) {
        CTRL_ERR("%4d:%s: Flash interface are not full integrated\n");
        return -1;
    }
    int staged = 0;
    if (req->torch.update) {
        flash->setup(table, fd, HAT_FLASH_TORCH, req->torch.enable ? req->torch.intensity : 0);
        applied->torch = req->torch;
        staged++;
    }
    if (req->indicator.update) {
        flash->setup(
            table, fd, HAT_FLASH_INDICATOR, req->indicator.enable ? req->indicator.intensity : 0);
        applied->indicator = req->indicator;
        staged++;
    }
    if (req->flash.update) {
        if (req->flash.enable) {
            flash->setup(table, fd, HAT_FLASH_TIMEOUT, static_cast<int32_t>(req->flash.timeout));
            flash->setup(table, fd, HAT_FLASH_INTENSITY, req->flash.intensity);
            flash->setup(table, fd, HAT_FLASH_STROBE, 1);
        } else {
            flash->setup(table, fd, HAT_FLASH_STROBE, 0);
        }
        applied->flash = req->flash;
        staged++;
    }
    if (staged > 0)
        flash->apply(table, fd);
    req->torch.update = 0;
    req->indicator.update = 0;
    req->flash.update = 0;
    return 0;
}

} // namespace

int haip_ipipe_get_subdev(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object)
{
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        CTRL_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    const hatp_ipipe_path* path = &ctx->path[pipe];
    if (object >= HAT_IPIPE_OBJECT_COUNT || !(path->objects & bit(object))) {
        ZQT_WARN(hal_ipipe_ctrl_level,
            "%4d:%s: Invalid set, object '%s' is not part of IPIPE%d (mask=%08X)\n",
            hal_ipipe_object_name(object), (int)pipe, path->objects);
        return -1;
    }
    if (path->subdev[object] == 0)
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Invalid set: ipipe=%d, objects=%08X, object=%d\n",
            (int)pipe, path->objects, (int)object);
    return static_cast<int>(path->subdev[object]);
}

int haip_ipipe_get_devctx(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t type, int* fd,
    void** ctx, hat_iface** iface)
{
    void* found = nullptr;
    if (haip_mngr_get_ctx(hal, HAT_ENTITY_IPIPE, &found, nullptr) != 0) {
        CTRL_ERR("%4d:%s: Invalid handle!\n");
        return -1;
    }
    if (!found) {
        CTRL_ERR("%4d:%s: Invalid IPIPE context!\n");
        return -1;
    }
    auto* ipipe = static_cast<hatp_ipipe_ctx*>(found);
    if (pipe >= HAT_IPIPE_COUNT) {
        CTRL_ERR("%4d:%s: Invalid argument IPIPE = %d!\n", (int)pipe);
        return -1;
    }
    if (!ipipe->path[pipe].enabled) {
        CTRL_ERR("%4d:%s: IPIPE %d is not enabled!\n", (int)pipe);
        return -1;
    }
    int subdev = haip_ipipe_get_subdev(ipipe, pipe, object);
    if (subdev == -1) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    return haip_mngr_get_devctx(hal, static_cast<uint32_t>(subdev), object, type, fd, ctx, iface);
}

int haip_ipipe_read_flash_bounds(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    int fd;
    hat_iface* table;
    int result = lookup(ctx, pipe, HAT_IPIPE_OBJECT_FLASH, HAT_ENTITY_FLASH, &fd, &table, __func__);
    if (result != 0 || !table)
        return result;
    hat_flash_bounds& bounds = ctx->cache.flash_bounds;
    bounds.update = 0;
    auto* flash = hat_iface_as<hat_iface_flash>(table);
    if (!flash->query) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: Not implemented query()\n");
        return -1;
    }
    const struct {
        uint32_t param;
        hat_flash_ctrl_info* range;
    } queries[] = {{HAT_FLASH_INTENSITY, &bounds.flash}, {HAT_FLASH_TIMEOUT, &bounds.timeout},
        {HAT_FLASH_TORCH, &bounds.torch}};
    for (const auto& q : queries) {
        hat_flash_ctrl_info info = {};
        result = flash->query(table, fd, q.param, &info);
        if (result == 0 && memcmp(&info, q.range, sizeof info) != 0) {
            *q.range = info;
            bounds.update = 1;
        }
    }
    return result;
}

int haips_ipipe_get_driver_states(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    hatp_ipipe_path* path = &ctx->path[pipe];
    const uint32_t objects = path->objects;
    const uint32_t m = objects & path->update;
    uint32_t done = 0;
    int sum = 0;
    auto note = [&](const char* name, int result) {
        sum += result;
        HAL_LINE(hal_ipipe_ctrl_level, 0x800, ZQT_PRIO_DEBUG, "%4d:%s: %s result %d\n",
            (int)getpid(), __func__, name, sum);
    };
    if (m & kSensorBits) {
        note("haips_ipipe_read_sensor_info",
            haips_ipipe_read_sensor_info(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT));
        note("haips_ipipe_read_sensor_mode",
            haips_ipipe_read_sensor_mode(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT));
        note("haips_ipipe_read_framerate",
            haips_ipipe_read_framerate(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT));
        done |= kSensorBits;
    }
    if (m & bit(HAT_IPIPE_OBJECT_MEMORY_SRC)) {
        note("haips_ipipe_read_sensor_info",
            haips_ipipe_read_sensor_info(ctx, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC));
        done |= bit(HAT_IPIPE_OBJECT_MEMORY_SRC);
    }
    if (m & bit(HAT_IPIPE_OBJECT_RESIZER)) {
        note("haips_ipipe_read_query_crop", haips_ipipe_read_query_crop(ctx, pipe));
        done |= bit(HAT_IPIPE_OBJECT_RESIZER);
    }
    if (m & bit(HAT_IPIPE_OBJECT_MEMORY_SRC)) {
        note("haips_ipipe_read_format",
            haips_ipipe_read_format(ctx, pipe, HAT_IPIPE_OBJECT_MEMORY_SRC));
        done |= bit(HAT_IPIPE_OBJECT_MEMORY_SRC);
    }
    if (m & (bit(HAT_IPIPE_OBJECT_RESIZER) | bit(HAT_IPIPE_OBJECT_MEMORY_DST))) {
        note("haips_ipipe_read_format",
            haips_ipipe_read_format(ctx, pipe, HAT_IPIPE_OBJECT_MEMORY_DST));
        done |= bit(HAT_IPIPE_OBJECT_RESIZER) | bit(HAT_IPIPE_OBJECT_MEMORY_DST);
    }
    if (m & bit(HAT_IPIPE_OBJECT_FLASH)) {
        note("haip_ipipe_read_flash_bounds", haip_ipipe_read_flash_bounds(ctx, pipe));
        done |= bit(HAT_IPIPE_OBJECT_FLASH);
    }
    if (objects & bit(HAT_IPIPE_OBJECT_RESIZER))
        note("haips_ipipe_read_crop_current", haips_ipipe_read_crop_current(ctx, pipe));
    path->update &= ~done;
    return sum;
}

int haip_ipipe_ctrl_get_states(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_states* states)
{
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT || !states) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    int result = haips_ipipe_get_driver_states(ctx, pipe);
    (void)haip_ipipe_compute_bounds(ctx, pipe, states->bound);
    hatp_ipipe_cache& cache = ctx->cache;
    {
        sensor_guard guard(ctx);
        states->sensor_info = cache.sensor_info;
        states->sensor_mode = cache.sensor_mode;
    }
    states->framerate = cache.framerate;
    states->flash_bounds = cache.flash_bounds;
    states->light_source = cache.light_source;

    cache.sensor_info.update = 0;
    cache.crop_current.update = 0;
    cache.crop_default.update = 0;
    cache.crop_bounds.update = 0;
    cache.pixel_aspect.update = 0;
    cache.format_out.update = 0;
    cache.framerate.update = 0;
    cache.flash_bounds.update = 0;
    cache.light_source.flash.update = 0;
    cache.light_source.indicator.update = 0;
    cache.light_source.torch.update = 0;
    return result;
}

int haip_ipipe_ctrl_enable(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT)
        return -1;
    hatp_ipipe_cache& cache = ctx->cache;
    {
        sensor_guard guard(ctx);
        cache.sensor_info = {};
        cache.sensor_mode = {};
        cache.crop_current = {};
        cache.crop_default = {};
        cache.crop_bounds = {};
        cache.format_in = {};
        cache.format_out = {};
        cache.pixel_aspect = {};
        cache.framerate = {};
        memset(cache.sensor_delay, 0, sizeof cache.sensor_delay);
        cache.sensor_pending = {};
        cache.flash_bounds.update = 0;
        cache.light_source.flash.update = 0;
        cache.light_source.indicator.update = 0;
        cache.light_source.torch.update = 0;
        cache.sensor_mode = cache.sensor_delay[0];
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    path->update = path->objects;
    path->mode = 0;
    if (path->objects & kSensorBits)
        return haips_ipipe_read_sensor_mode(ctx, pipe, HAT_IPIPE_OBJECT_SENSOR_OUT);
    return 0;
}

int haip_ipipe_ctrl_disable(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    (void)haip_ipipe_ctrl_apply_mode(ctx, pipe, 2);
    (void)haip_events_reset(ctx->hal, pipe, HATP_EVENTS_OWNER_HAL);
    (void)hai_events_reset(ctx->hal, pipe);
    return 0;
}

int haip_ipipe_ctrl_set_settings(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_settings* settings)
{
    (void)osal_time_now(&g_mark);
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT || !settings) {
        CTRL_ERR("%4d:%s: Invalid arguments!\n");
        return -1;
    }
    timing_line("%4d:%7d:%s: Start haip_ipipe_set_settings()\n");
    hatp_ipipe_path* path = &ctx->path[pipe];
    const uint32_t objects = path->objects;
    int result = 0;
    if (objects & kSensorBits) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: Sensor configure\n");
        if (path->mode == 0) {
            sensor_guard guard(ctx);
            ctx->cache.sensor_mode = settings->sensor;
            result = haips_ipipe_write_sensor_config(ctx, path->index, &settings->sensor);
        } else if (settings->sensor.update) {
            sensor_guard guard(ctx);
            ctx->cache.sensor_pending = settings->sensor;
            settings->sensor.update = 0;
        }
        timing_line("%4d:%7d:%s: Duration of haip_ipipe_write_sensor_config()\n");
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: Sensor frame-rate\n");
        result = haips_ipipe_write_frame_rate(ctx, pipe, &settings->framerate);
        timing_line("%4d:%7d:%s: Duration of haips_ipipe_write_frame_rate()\n");
    }
    if (objects & kH3aBits) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: H3A configure\n");
        result += haips_ipipe_write_h3a_config(ctx, pipe, &settings->h3a);
        timing_line("%4d:%7d:%s: Duration of haip_ipipe_write_h3a_config()\n");
    }
    if (objects & bit(HAT_IPIPE_OBJECT_CCDC)) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: CCDC configure\n");
        result += haips_ipipe_write_ccdc_config(ctx, pipe, settings);
        timing_line("%4d:%7d:%s: Duration of haip_ipipe_write_ccdc_config()\n");
    }
    if (objects & bit(HAT_IPIPE_OBJECT_PREVIEWER)) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: Previewer configure\n");
        result += haips_ipipe_write_prev_config(ctx, pipe, &settings->prev);
        timing_line("%4d:%7d:%s: Duration of haip_ipipe_write_prevwrapper_config()\n");
    }
    if (objects & bit(HAT_IPIPE_OBJECT_FLASH)) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: Flash configure\n");
        result += haips_ipipe_write_light_source_config(
            ctx, pipe, &settings->light_source, &ctx->cache.light_source);
        timing_line("%4d:%7d:%s: Duration of haip_ipipe_write_light_source_config()\n");
    }
    return result;
}

int haip_ipipe_ctrl_apply_mode(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t mode)
{
    if (!ctx) {
        CTRL_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        CTRL_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    if (!path->configured) {
        ZQT_WARN(hal_ipipe_ctrl_level, "%4d:%s: IPIPE%d is not configured yet\n", (int)pipe);
        return -1;
    }
    if (!path->enabled) {
        CTRL_ERR("%4d:%s: IPIPE%d is not enabled\n", (int)pipe);
        return -1;
    }
    const uint32_t previous = path->mode;
    path->mode = mode;
    int result = 0;
    if (path->objects & kSensorBits) {
        if (mode == 1) {
            // Setting mode 1 again (the server does so each time AE/AWB starts) must not add a
            // second V-sync handler: two would shift the delay line twice per frame.
            if (previous != 1)
                (void)haip_events_register_event(ctx->hal, pipe, HAT_EVENT_TYPE_HS_VS,
                    haips_ipipe_event_v_sync, path, HATP_EVENTS_OWNER_HAL);
            sensor_guard guard(ctx);
            for (auto& slot : ctx->cache.sensor_delay)
                slot = ctx->cache.sensor_mode;
        } else {
            (void)haip_events_unregister_event(
                ctx->hal, pipe, HAT_EVENT_TYPE_HS_VS, HATP_EVENTS_OWNER_HAL);
            if (mode == 0) {
                sensor_guard guard(ctx);
                hat_sensor_config& pending = ctx->cache.sensor_pending;
                if (pending.update) {
                    HAL_INFO(hal_ipipe_ctrl_level,
                        "IPIPE: Set Settings: Sensor configure: exp=%6d, gain=%3d\n",
                        (int)pending.exposure, (int)pending.gain);
                    ctx->cache.sensor_mode = pending;
                    result = haips_ipipe_write_sensor_config(ctx, path->index, &pending);
                    HAL_INFO(hal_ipipe_ctrl_level,
                        "IPIPE: Get Settings: Sensor configure: exp=%6d, gain=%3d\n",
                        (int)ctx->cache.sensor_mode.exposure, (int)ctx->cache.sensor_mode.gain);
                }
            }
        }
    }
    ZQT_MSG(hal_ipipe_ctrl_level, "%4d:%s: IPIPE #%d: Mode = %d\n", (int)pipe, (int)mode);
    return result;
}

int haips_ipipe_event_v_sync(void* priv, const hat_event*)
{
    auto* path = static_cast<hatp_ipipe_path*>(priv);
    if (!path || !path->ctx || !(path->objects & kSensorBits))
        return 0;
    hatp_ipipe_ctx* ctx = path->ctx;
    hatp_ipipe_cache& cache = ctx->cache;
    sensor_guard guard(ctx);
    int result = 0;
    if (cache.sensor_pending.update) {
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Set Settings: Sensor configure: exp=%6d, gain=%3d\n",
            (int)cache.sensor_pending.exposure, (int)cache.sensor_pending.gain);
        cache.sensor_delay[2] = cache.sensor_pending;
        result = haips_ipipe_write_sensor_config(ctx, path->index, &cache.sensor_pending);
    }
    int flagged = 0;
    for (const auto& slot : cache.sensor_delay)
        flagged += slot.update ? 1 : 0;
    if (flagged) {
        cache.sensor_mode = cache.sensor_delay[0];
        memmove(&cache.sensor_delay[0], &cache.sensor_delay[1], 2 * sizeof(hat_sensor_config));
        cache.sensor_delay[2].update = 0;
        HAL_INFO(hal_ipipe_ctrl_level, "IPIPE: Get Settings: Sensor configure: exp=%6d, gain=%3d\n",
            (int)cache.sensor_mode.exposure, (int)cache.sensor_mode.gain);
    }
    return result;
}
