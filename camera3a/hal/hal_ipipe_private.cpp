// Private side of the image pipe: identifies a device by its V4L2 card name and derives the
// keys that choose its entities, links a pipe's objects into a chain, enables and disables a
// pipe, and computes every object's bounds from the driver states.
#include "hal_ipipe_private.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstring>

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"
#include "hal_util.h"

ZQT_DBG_VARIABLE(hal_ipipe_private, "HALIPIPEP", "HAL Public - Image PIPE Control private", 7);

namespace {

#define PRIV_ERR(format, ...)                                                                      \
    ZQT_LOG(hal_ipipe_private_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)
#define PRIV_DETAIL(mask, format, ...)                                                             \
    HAL_LINE(hal_ipipe_private_level, mask, ZQT_PRIO_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)

const char* const kStateNames[3] = {"INVALID", "UPDATE", "ACTUAL"};

struct pixfmt_row {
    uint32_t hal;
    uint32_t v4l2;
    const char* name;
};
// The kernel header's pixel format codes, each with its name for the traces.
#define PIXFMT_ROW(hal, v4l2)                                                                      \
    {                                                                                              \
        hal, v4l2, #v4l2                                                                           \
    }
const pixfmt_row kPixfmts[] = {
    PIXFMT_ROW(HAT_PIXFMT_SBGGR8, V4L2_PIX_FMT_SBGGR8),
    PIXFMT_ROW(HAT_PIXFMT_SGBRG8, V4L2_PIX_FMT_SGBRG8),
    PIXFMT_ROW(HAT_PIXFMT_SGRBG8, V4L2_PIX_FMT_SGRBG8),
    PIXFMT_ROW(HAT_PIXFMT_SGRBG10, V4L2_PIX_FMT_SGRBG10),
    PIXFMT_ROW(HAT_PIXFMT_SRGGB10, V4L2_PIX_FMT_SRGGB10),
    PIXFMT_ROW(HAT_PIXFMT_SBGGR10, V4L2_PIX_FMT_SBGGR10),
    PIXFMT_ROW(HAT_PIXFMT_SGBRG10, V4L2_PIX_FMT_SGBRG10),
    PIXFMT_ROW(HAT_PIXFMT_SGRBG10DPCM8, V4L2_PIX_FMT_SGRBG10DPCM8),
    PIXFMT_ROW(HAT_PIXFMT_YUYV, V4L2_PIX_FMT_YUYV),
    PIXFMT_ROW(HAT_PIXFMT_UYVY, V4L2_PIX_FMT_UYVY),
};
#undef PIXFMT_ROW

const char* state_name(uint32_t state) { return state < 3 ? kStateNames[state] : "None"; }

bool is_chain_object(uint32_t object)
{
    return object != HAT_IPIPE_OBJECT_NOTHING && object <= HAT_IPIPE_OBJECT_RESIZER
        && object != HAT_IPIPE_OBJECT_AEWB && object != HAT_IPIPE_OBJECT_AF
        && object != HAT_IPIPE_OBJECT_HIST;
}

bool outside_chain(uint32_t object)
{
    return object == HAT_IPIPE_OBJECT_FLASH || object == HAT_IPIPE_OBJECT_LENS
        || object == HAT_IPIPE_OBJECT_EEPROM;
}

void copy_key(char* key, const char* token, size_t length)
{
    // A field longer than a key is cut to the key; it never spills into the next key.
    if (length > 15)
        length = 15;
    memcpy(key, token, length);
    key[length] = '\0';
}

void set_csi2mem(hatp_ipipe_ctx* ctx, uint32_t pipe, int32_t value)
{
    int subdev = haip_ipipe_get_subdev(ctx, pipe, HAT_IPIPE_OBJECT_MEMORY_DST);
    int fd = subdev >= 0 ? haip_mngr_get_dev(ctx->hal, static_cast<uint32_t>(subdev)) : -1;
    v4l2_control control = {};
    control.id = HAL_CID_PRIVATE_OMAP3ISP_CSI2MEM;
    control.value = value;
    if (fd < 0 || ioctl(fd, VIDIOC_S_CTRL, &control) != 0)
        ZQT_WARN(hal_ipipe_private_level, "%4d:%s: VIDIOC_S_CTRL failed!\n");
    else
        ZQT_MSG(hal_ipipe_private_level, "%4d:%s: V4L2_CID_PRIVATE_OMAP3ISP_CSI2MEM: %s\n",
            value ? "Enable" : "Disable");
}

// Recomputes one object's window and output from its previous object and the driver states.
void recompute(
    const hatp_ipipe_cache& cache, hat_ipipe_bound* b, const hat_ipipe_bound* p, uint32_t object)
{
    const hat_sensor_params& s = cache.sensor_info;
    switch (object) {
    case HAT_IPIPE_OBJECT_SENSOR_PHY:
        b->input = {0, 0, (s.active_left + s.active_width) * s.pixel_width,
            (s.active_top + s.active_height) * s.pixel_height};
        b->output = {b->input.width, b->input.height};
        break;
    case HAT_IPIPE_OBJECT_SENSOR_OUT:
        b->input = {s.active_left * s.pixel_width, s.active_top * s.pixel_height,
            s.active_width * s.pixel_width, s.active_height * s.pixel_height};
        b->output = {s.active_width, s.active_height};
        break;
    case HAT_IPIPE_OBJECT_MEMORY_SRC:
        b->input = {0, 0, cache.format_in.rect.width, cache.format_in.rect.height};
        b->output = {b->input.width, b->input.height};
        break;
    case HAT_IPIPE_OBJECT_CCDC:
        b->input = {0, 0, p->output.width, p->output.height - 1};
        b->output = {b->input.width, b->input.height};
        break;
    case HAT_IPIPE_OBJECT_PREVIEWER: {
        const hat_rect& d = cache.crop_bounds.rect;
        b->input = {
            (p->output.width - d.width) / 2, (p->output.height - d.height) / 2, d.width, d.height};
        b->output = {d.width, d.height};
        break;
    }
    case HAT_IPIPE_OBJECT_RESIZER:
        b->input = cache.crop_current.rect;
        b->output = {cache.format_out.rect.width, cache.format_out.rect.height};
        break;
    default: // CSI2, CCP2, AEWB, AF, HIST, MEMORY_DST
        b->input = {0, 0, p->output.width, p->output.height};
        b->output = {b->input.width, b->input.height};
        break;
    }
}

// Whether the object's own driver state asks for a recomputation.
bool driver_state_changed(const hatp_ipipe_cache& cache, uint32_t object)
{
    switch (object) {
    case HAT_IPIPE_OBJECT_SENSOR_PHY:
    case HAT_IPIPE_OBJECT_SENSOR_OUT:
        return cache.sensor_info.update != 0;
    case HAT_IPIPE_OBJECT_MEMORY_SRC:
        return cache.format_in.update != 0;
    case HAT_IPIPE_OBJECT_PREVIEWER:
        return cache.crop_bounds.update != 0;
    case HAT_IPIPE_OBJECT_RESIZER:
        return cache.crop_current.update != 0 || cache.format_out.update != 0;
    default:
        return false;
    }
}

bool reads_driver_state(uint32_t object)
{
    return object == HAT_IPIPE_OBJECT_SENSOR_PHY || object == HAT_IPIPE_OBJECT_SENSOR_OUT
        || object == HAT_IPIPE_OBJECT_MEMORY_SRC || object == HAT_IPIPE_OBJECT_PREVIEWER
        || object == HAT_IPIPE_OBJECT_RESIZER;
}

} // namespace

int haip_ipipe_find_id(hatp_ipipe_ctx* ctx, int fd, hat_dev_id* dev_id)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context\n");
        return -1;
    }
    if (fd < 0) {
        PRIV_ERR("%4d:%s: Invalid file descriptor %d\n", fd);
        return -1;
    }
    if (!dev_id) {
        PRIV_ERR("%4d:%s: Invalid argument\n");
        return -1;
    }
    memset(dev_id, 0, sizeof *dev_id);
    static const char* const kMediaKeys[] = {"v4l2"};
    char name[sizeof dev_id->Name + 1] = {};
    bool found = false;
    for (const char* key : kMediaKeys) {
        hat_sub_module_keys keys = {key, nullptr, nullptr};
        hat_sub_module* record = nullptr;
        (void)haip_mngr_search_key(ctx->hal, HAT_ENTITY_MEDIA, &keys, &record);
        if (!record || !record->ops)
            continue;
        hat_iface_media* media = hat_iface_as<hat_iface_media>(record->ops);
        if (!media->query_capabilities)
            continue;
        if (media->query_capabilities(record->ops, fd, name, sizeof dev_id->Name) == 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return -1;
    name[sizeof dev_id->Name] = '\0';
    return haips_detect_camera_id(name, dev_id);
}

int haips_detect_camera_id(const char* name, hat_dev_id* dev_id)
{
    if (!name || !dev_id)
        return -1;
    size_t length = strlen(name);
    if (length < sizeof dev_id->Name)
        memcpy(dev_id->Name, name, length + 1);
    else
        ZQT_WARN(hal_ipipe_private_level, "%4d:%s: Camera driver name is too long: %s\n", name);

    char* keys[4] = {dev_id->Key0, dev_id->Key1, dev_id->Key2, dev_id->Key3};
    size_t pos = 0;
    while (pos < length && name[pos] == '/')
        pos++; // separators before the first field do not count
    int index = 0;
    bool first = true;
    while (pos < length) {
        if (!first) {
            int slashes = 0;
            while (pos < length && name[pos] == '/') {
                slashes++;
                pos++;
            }
            if (pos >= length)
                break;
            index += slashes;
        }
        size_t end = pos;
        while (end < length && name[end] != '/')
            end++;
        if (index >= 4)
            break;
        copy_key(keys[index], name + pos, end - pos);
        first = false;
        pos = end;
    }
    return 0;
}

int haip_ipipe_recognize(hatp_ipipe_ctx* ctx, int fd, uint32_t subdev, uint32_t object,
    uint32_t type, hat_sub_module_keys* keys, const hat_dev_id* dev_id)
{
    (void)object;
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (!keys) {
        PRIV_ERR("%4d:%s: Invalid argument!\n");
        return -1;
    }
    static const hat_dev_id kEmpty = {};
    if (!dev_id)
        dev_id = &kEmpty;
    keys->key0 = "nothing";
    keys->key1 = nullptr;
    keys->key2 = nullptr;
    switch (type) {
    case HAT_ENTITY_IPIPE:
    case HAT_ENTITY_ISP:
        keys->key0 = "private";
        break;
    case HAT_ENTITY_MEDIA:
    case HAT_ENTITY_BUFFER:
        keys->key0 = (subdev == HAT_SUBDEV_PREVIEWER || subdev == HAT_SUBDEV_RESIZER) ? dev_id->Key1
                                                                                      : "v4l2";
        break;
    case HAT_ENTITY_LENS:
        keys->key0 = dev_id->Key2;
        break;
    case HAT_ENTITY_SENS:
        keys->key0 = strstr("omap3", dev_id->Key1) ? "virtual" : dev_id->Key1;
        break;
    case HAT_ENTITY_FLASH:
        keys->key0 = dev_id->Key3;
        break;
    case HAT_ENTITY_EEPROM:
        keys->key0 = dev_id->Key1;
        break;
    default:
        break;
    }
    HAL_INFO(hal_ipipe_private_level,
        "Recognize: dev=%d, subdev=%s, enitity=%s with key=%s,%s,%s\n", fd,
        subdev < HAT_SUBDEV_COUNT ? ctx->hal->subdev[subdev].name : "None",
        hal_entity_type_name(type), keys->key0, keys->key1 ? keys->key1 : "(null)",
        keys->key2 ? keys->key2 : "(null)");
    return 0;
}

int haip_ipipe_configure(
    hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t count, const hat_ipipe_object_cfg* list)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        PRIV_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    const uint32_t csi_mask = (1u << HAT_IPIPE_OBJECT_SENSOR_OUT) | (1u << HAT_IPIPE_OBJECT_CSI2)
        | (1u << HAT_IPIPE_OBJECT_CCDC) | (1u << HAT_IPIPE_OBJECT_MEMORY_DST);
    const uint32_t csi_want = (1u << HAT_IPIPE_OBJECT_SENSOR_OUT) | (1u << HAT_IPIPE_OBJECT_CSI2)
        | (1u << HAT_IPIPE_OBJECT_MEMORY_DST);
    path->csi2mem = (path->objects & csi_mask) == csi_want ? 1 : 0;
    for (auto& bound : path->bound) {
        bound.present = 0;
        bound.state = HAT_BOUND_INVALID;
        bound.previous = HAT_IPIPE_OBJECT_NOTHING;
    }
    for (uint32_t i = 0; list && i < count; i++) {
        if (!list[i].accepted || list[i].object >= HAT_IPIPE_OBJECT_COUNT
            || outside_chain(list[i].object))
            continue;
        path->bound[list[i].object].present = 1;
    }
    uint32_t last = HAT_IPIPE_OBJECT_NOTHING;
    for (uint32_t object = 0; object < HAT_IPIPE_OBJECT_COUNT; object++) {
        if (!path->bound[object].present)
            continue;
        if (last != HAT_IPIPE_OBJECT_NOTHING) {
            ZQT_MSG(hal_ipipe_private_level, "%4d:%s: IPIPE%d, object %s conect with %s\n",
                (int)pipe, hal_ipipe_object_name(object), hal_ipipe_object_name(last));
            path->bound[object].previous = last;
        }
        if (is_chain_object(object))
            last = object;
    }
    return 0;
}

int haip_ipipe_enable(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        PRIV_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    for (uint32_t other = 0; other < HAT_IPIPE_COUNT; other++) {
        if (other != pipe && ctx->path[other].enabled) {
            ZQT_WARN(hal_ipipe_private_level,
                "%4d:%s: Can't enable because have another enabled IPIPE %d\n", (int)other);
            return -1;
        }
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    for (uint32_t object = 0; object <= HAT_IPIPE_OBJECT_CCP2; object++)
        path->tracking[object] = HAT_IPIPE_OBJECT_NOTHING;
    path->tracking[HAT_IPIPE_OBJECT_AEWB] = HAT_IPIPE_OBJECT_CCDC;
    path->tracking[HAT_IPIPE_OBJECT_AF] = HAT_IPIPE_OBJECT_CCDC;
    path->tracking[HAT_IPIPE_OBJECT_HIST] = HAT_IPIPE_OBJECT_CCDC;
    if (path->csi2mem)
        set_csi2mem(ctx, pipe, 1);
    (void)haip_ipipe_ctrl_enable(ctx, pipe);
    return 0;
}

int haip_ipipe_disable(hatp_ipipe_ctx* ctx, uint32_t pipe)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        PRIV_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    (void)haip_ipipe_ctrl_disable(ctx, pipe);
    if (path->csi2mem)
        set_csi2mem(ctx, pipe, 0);
    for (uint32_t object = 1; object < HAT_IPIPE_OBJECT_COUNT; object++) {
        path->bound[object].state = HAT_BOUND_INVALID;
        path->bound[object].input = {0, 0, 0, 0};
        path->bound[object].output = {0, 0};
    }
    return 0;
}

int haip_ipipe_tracking(hatp_ipipe_ctx* ctx, uint32_t pipe, uint32_t object, uint32_t by_object)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        PRIV_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    if (object >= HAT_IPIPE_OBJECT_COUNT) {
        PRIV_ERR("%4d:%s: Invalid object index %d\n", (int)object);
        return -1;
    }
    if (by_object >= HAT_IPIPE_OBJECT_COUNT) {
        PRIV_ERR("%4d:%s: Invalid by_object index %d\n", (int)by_object);
        return -1;
    }
    ctx->path[pipe].tracking[object] = by_object;
    return 0;
}

int haip_ipipe_get_id(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_dev_id* dev_id)
{
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return -1;
    }
    if (pipe >= HAT_IPIPE_COUNT) {
        PRIV_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    int result = 0;
    for (uint32_t object = HAT_IPIPE_OBJECT_MEMORY_DST; object >= HAT_IPIPE_OBJECT_SENSOR_PHY;
         object--) {
        if (!(path->objects & (1u << object)))
            continue;
        PRIV_DETAIL(0x100, "%4d:%s: Check object %s for ID\n", (int)getpid(), __func__,
            hal_ipipe_object_name(object));
        result = haip_mngr_get_id(ctx->hal, path->subdev[object], dev_id);
        if (result == 0)
            break;
    }
    return result;
}

int haip_ipipe_get_point(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* point)
{
    void* ctx = nullptr;
    int result = haip_mngr_get_ctx(hal, HAT_ENTITY_IPIPE, &ctx, nullptr);
    if (result != 0) {
        PRIV_ERR("%4d:%s: Invalid handle!\n");
        return result;
    }
    if (pipe >= HAT_IPIPE_COUNT || !point) {
        PRIV_ERR("%4d:%s: Invalid arguemnt!\n");
        return -1;
    }
    *point
        = object == HAT_IPIPE_OBJECT_MEMORY_SRC ? HAT_OBJECT_POINT_INPUT : HAT_OBJECT_POINT_OUTPUT;
    return 0;
}

int haip_ipipe_compute_bounds(hatp_ipipe_ctx* ctx, uint32_t pipe, hat_ipipe_bound* destination)
{
    HAL_STAMPED(hal_ipipe_private_level, ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Enter (ctxi=%08X)\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx)));
    if (!ctx) {
        PRIV_ERR("%4d:%s: Invalid context!\n");
        return 0;
    }
    if (pipe >= HAT_IPIPE_COUNT)
        return 0;
    hatp_ipipe_path* path = &ctx->path[pipe];
    const hatp_ipipe_cache& cache = ctx->cache;
    hat_ipipe_bound* bounds = path->bound;
    bounds[0].present = 0;
    bounds[0].state = HAT_BOUND_INVALID;

    for (uint32_t object = 1; object < HAT_IPIPE_OBJECT_COUNT; object++) {
        hat_ipipe_bound* b = &bounds[object];
        if (!b->present)
            continue;
        PRIV_DETAIL(0x80, "IPIPE%d, Object %-12s: %5d %5d %5d %5d -- %5d %5d ; %s\n", (int)pipe,
            hal_ipipe_object_name(object), b->input.left, b->input.top, b->input.width,
            b->input.height, b->output.width, b->output.height, state_name(b->state));
        uint32_t state = b->state == HAT_BOUND_UPDATE ? HAT_BOUND_ACTUAL : b->state;
        const hat_ipipe_bound* p
            = b->previous < HAT_IPIPE_OBJECT_COUNT ? &bounds[b->previous] : &bounds[0];
        if (b->previous != HAT_IPIPE_OBJECT_NOTHING && p->state == HAT_BOUND_UPDATE)
            state = HAT_BOUND_UPDATE;
        if (reads_driver_state(object)
            && (b->state == HAT_BOUND_INVALID || driver_state_changed(cache, object)))
            state = HAT_BOUND_UPDATE;
        if (state == HAT_BOUND_UPDATE) {
            recompute(cache, b, p, object);
            PRIV_DETAIL(0x80, "IPIPE%d, Object %-12s: %5d %5d %5d %5d -- %5d %5d ; %s to %s\n",
                (int)pipe, hal_ipipe_object_name(object), b->input.left, b->input.top,
                b->input.width, b->input.height, b->output.width, b->output.height,
                state_name(b->state), "UPDATE");
        }
        b->state = state;
    }

    for (uint32_t object = 1; object < HAT_IPIPE_OBJECT_COUNT; object++) {
        hat_ipipe_bound* b = &bounds[object];
        uint32_t t = path->tracking[object];
        if (!b->present || t == HAT_IPIPE_OBJECT_NOTHING || t >= HAT_IPIPE_OBJECT_COUNT)
            continue;
        if (!bounds[t].present || bounds[t].state != HAT_BOUND_UPDATE)
            continue;
        PRIV_DETAIL(0x80, "Tracking of object %s by object %s\n", hal_ipipe_object_name(object),
            hal_ipipe_object_name(t));
        hat_rect window;
        if (t < HAT_IPIPE_OBJECT_AEWB) {
            window = {0, 0, bounds[t].output.width, bounds[t].output.height};
        } else {
            window = bounds[t].input;
            uint32_t current = t;
            // Each step moves to an earlier object, so the walk ends within 16 steps.
            for (int steps = 0; steps < HAT_IPIPE_OBJECT_COUNT; steps++) {
                uint32_t prev = bounds[current].previous;
                if (prev == HAT_IPIPE_OBJECT_CCDC || prev == HAT_IPIPE_OBJECT_NOTHING
                    || prev >= HAT_IPIPE_OBJECT_COUNT)
                    break;
                (void)hai_util_convert_out2in(&bounds[prev], &window, &window);
                PRIV_DETAIL(0x80,
                    "Convert: left = %5d, top = %5d, width = %5d, height = %5d - %s --> %s\n",
                    window.left, window.top, window.width, window.height,
                    hal_ipipe_object_name(current), hal_ipipe_object_name(prev));
                current = prev;
            }
        }
        b->state = HAT_BOUND_UPDATE;
        b->input = window;
        b->output = {256, 256};
    }

    if (destination)
        memcpy(destination, bounds, sizeof(hat_ipipe_bound) * HAT_IPIPE_OBJECT_COUNT);

    if (hal_ipipe_private_level & 0x40) {
        bool any = false;
        for (uint32_t object = 0; object < HAT_IPIPE_OBJECT_COUNT; object++)
            any = any || bounds[object].state == HAT_BOUND_UPDATE;
        if (any) {
            const char* sep
                = "+--------------+----------------------+-----------+--------------+\n";
            PRIV_DETAIL(0x40, "%s", sep);
            PRIV_DETAIL(0x40,
                "|   Object     |  Input (L, T, W, H)  |Output(W,H)|   Previous   | IPIPE%d\n",
                (int)pipe);
            PRIV_DETAIL(0x40, "%s", sep);
            for (uint32_t object = 0; object < HAT_IPIPE_OBJECT_COUNT; object++) {
                const hat_ipipe_bound& b = bounds[object];
                if (b.state != HAT_BOUND_UPDATE)
                    continue;
                PRIV_DETAIL(0x40, "| %-12s | %4d,%4d,%4d,%4d  | %4d,%4d | %-12s | %c %d\n",
                    hal_ipipe_object_name(object), b.input.left, b.input.top, b.input.width,
                    b.input.height, b.output.width, b.output.height,
                    hal_ipipe_object_name(b.previous), b.present ? 'E' : '-', (int)b.state);
            }
            PRIV_DETAIL(0x40, "%s", sep);
        }
    }
    HAL_STAMPED(hal_ipipe_private_level, ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Exit %s\n", "ok");
    return 0;
}

uint32_t haip_ctrl_hal_to_v4l2_pixfmt(uint32_t pixfmt)
{
    for (const auto& row : kPixfmts)
        if (row.hal == pixfmt)
            return row.v4l2;
    ZQT_WARN(hal_ipipe_private_level, "%4d:%s: Unsupported HAL pixel format: %d\n", (int)pixfmt);
    return 0;
}

uint32_t haip_ctrl_v4l2_to_hal_pixfmt(uint32_t code)
{
    if (hal_ipipe_private_level & 0x200) {
        PRIV_DETAIL(0x200, "%4d:%s: Input pixel format is 0x%08X\n", (int)getpid(), __func__, code);
        for (const auto& row : kPixfmts) {
            char format[80];
            snprintf(format, sizeof format, "%%4d:%%s: %s = 0x%%08X\n", row.name);
            zqt_dbg_print(ZQT_PRIO_DEBUG, format, (int)getpid(), __func__, row.v4l2);
        }
    }
    for (const auto& row : kPixfmts)
        if (row.v4l2 == code)
            return row.hal;
    ZQT_WARN(hal_ipipe_private_level, "%4d:%s: Unsupported V4L2 pixel format: 0x%08X\n", code);
    return 0;
}

uint32_t haip_ctrl_hal_to_v4l2_point(uint32_t point)
{
    switch (point) {
    case HAT_OBJECT_POINT_OUTPUT:
        return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    case HAT_OBJECT_POINT_INPUT:
        return V4L2_BUF_TYPE_VIDEO_OUTPUT;
    case HAT_OBJECT_POINT_PRIVATE:
        return V4L2_BUF_TYPE_PRIVATE;
    default:
        ZQT_WARN(hal_ipipe_private_level, "%4d:%s: Unsupported HAL queue: 0x%08X\n", point);
        return 0;
    }
}
