// Public operations of the image pipe: configure a pipe from the server's object list,
// enable and disable it, read its driver states and write its settings once per statistics
// frame, and read H3A statistics directly. The work is done by the private side and control.
#include "hal_ipipe.h"

#include <cstdlib>
#include <cstring>

#include "hal_ipipe_ctrl.h"
#include "hal_ipipe_private.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_ipipe, "HALIPIPE", "HAL Public - Image PIPE Control", 7);

namespace {

const char* const kObjectNames[HAT_IPIPE_OBJECT_COUNT]
    = {"NOTHING", "SENSOR_PHY", "SENSOR_OUT", "MEMORY_SRC", "CSI2", "CCP2", "CCDC", "AEWB", "AF",
        "HIST", "PREVIEWER", "RESIZER", "MEMORY_DST", "FLASH", "LENS", "EEPROM"};

#define IPIPE_ERR(format, ...)                                                                     \
    ZQT_LOG(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)

// The IPIPE context of the HAL object, or null after the error line.
hatp_ipipe_ctx* ipipe_ctx(hat_handle* hal, const char* func)
{
    void* ctx = nullptr;
    if (haip_mngr_get_ctx(hal, HAT_ENTITY_IPIPE, &ctx, nullptr) != 0) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid handle!\n",
            (int)getpid(), func);
        return nullptr;
    }
    if (!ctx)
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid context!\n",
            (int)getpid(), func);
    return static_cast<hatp_ipipe_ctx*>(ctx);
}

int haips_ipipe_check(hatp_ipipe_ctx* ctx, uint32_t object, uint32_t subdev, uint32_t type)
{
    int fd = -1;
    hat_iface* table = nullptr;
    int result = haip_mngr_get_devctx(ctx->hal, subdev, object, type, &fd, nullptr, &table);
    ZQT_LOG(hal_ipipe_level, 0x80, ZQT_PRIO_DEBUG,
        "%4d:%s: subdev=%s, entity=%s, dev=%d, entity=%08X\n",
        subdev < HAT_SUBDEV_COUNT ? ctx->hal->subdev[subdev].name : "None",
        hal_entity_type_name(type), fd, static_cast<unsigned>(reinterpret_cast<uintptr_t>(table)));
    if (result != 0 || fd <= 0 || !table) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_WARN, ZQT_PRIO_WARN,
            "INFO: Entity %s unsupport object %s in subdevice %s\n", hal_entity_type_name(type),
            hal_ipipe_object_name(object),
            subdev < HAT_SUBDEV_COUNT ? ctx->hal->subdev[subdev].name : "None");
        return -1;
    }
    return 0;
}

// Entity types a configured object needs, MEDIA before BUFFER.
int needed_types(uint32_t object, uint32_t types[2])
{
    switch (object) {
    case HAT_IPIPE_OBJECT_SENSOR_PHY:
    case HAT_IPIPE_OBJECT_SENSOR_OUT:
        types[0] = HAT_ENTITY_SENS;
        return 1;
    case HAT_IPIPE_OBJECT_MEMORY_SRC:
    case HAT_IPIPE_OBJECT_MEMORY_DST:
        types[0] = HAT_ENTITY_MEDIA;
        types[1] = HAT_ENTITY_BUFFER;
        return 2;
    case HAT_IPIPE_OBJECT_CCDC:
    case HAT_IPIPE_OBJECT_AEWB:
    case HAT_IPIPE_OBJECT_AF:
    case HAT_IPIPE_OBJECT_HIST:
    case HAT_IPIPE_OBJECT_PREVIEWER:
        types[0] = HAT_ENTITY_ISP;
        return 1;
    case HAT_IPIPE_OBJECT_RESIZER:
        types[0] = HAT_ENTITY_MEDIA;
        return 1;
    case HAT_IPIPE_OBJECT_FLASH:
        types[0] = HAT_ENTITY_FLASH;
        return 1;
    case HAT_IPIPE_OBJECT_LENS:
        types[0] = HAT_ENTITY_LENS;
        return 1;
    case HAT_IPIPE_OBJECT_EEPROM:
        types[0] = HAT_ENTITY_EEPROM;
        return 1;
    default:
        return 0;
    }
}

void clear_configuration(hatp_ipipe_path* path)
{
    path->configured = 0;
    path->objects = 0;
    path->update = 0;
    memset(path->subdev, 0, sizeof path->subdev);
}

// Shared body of the direct statistics reads.
struct stat_ops {
    const char *read_line, *number_line, *latest_line;
    const char *no_number, *no_read;
    uint32_t object;
};
const stat_ops kAewbOps = {"IPIPE: Read AEWB: ipipe=%d\n", "IPIPE: Read AEWB Number: ipipe=%d\n",
    "IPIPE: Read Latest AEWB: ipipe=%d\n",
    "%4d:%s: Not implemented current_aewb_statistic_number()\n",
    "%4d:%s: Not implemented read_aewb_statistic()\n", HAT_IPIPE_OBJECT_AEWB};
const stat_ops kAfOps = {"IPIPE: Read AF: ipipe=%d\n", "IPIPE: Read AF Number: ipipe=%d\n",
    "IPIPE: Read Latest AF: ipipe=%d\n", "%4d:%s: Not implemented current_af_statistic_number()\n",
    "%4d:%s: Not implemented read_focus_statistic()\n", HAT_IPIPE_OBJECT_AF};

struct stat_target {
    int fd;
    hat_iface* table;
    int (*number)(hat_iface*, int, uint16_t*);
    int (*read)(hat_iface*, int, hat_stat_buffer*, uint16_t);
};

int find_stat_target(
    hat_handle* hal, uint32_t pipe, const stat_ops& ops, stat_target* target, const char* func)
{
    target->fd = -1;
    target->table = nullptr;
    int result = haip_ipipe_get_devctx(
        hal, pipe, ops.object, HAT_ENTITY_ISP, &target->fd, nullptr, &target->table);
    if (result != 0) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid handle!\n",
            (int)getpid(), func);
        return result;
    }
    hat_iface_isp* isp = target->table ? hat_iface_as<hat_iface_isp>(target->table) : nullptr;
    bool aewb = ops.object == HAT_IPIPE_OBJECT_AEWB;
    target->number = isp
        ? (aewb ? isp->current_aewb_statistic_number : isp->current_af_statistic_number)
        : nullptr;
    target->read = isp ? (aewb ? isp->read_aewb_statistic : isp->read_focus_statistic) : nullptr;
    return 0;
}

int read_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer, const stat_ops& ops, const char* func)
{
    HAL_LINE(hal_ipipe_level, 0x40, ZQT_PRIO_DEBUG, ops.read_line, (int)pipe);
    stat_target target;
    int result = find_stat_target(hal, pipe, ops, &target, func);
    if (result != 0)
        return result;
    if (!buffer || !buffer->buffer) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid arguments!\n",
            (int)getpid(), func);
        return 0;
    }
    if (!target.read) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, ops.no_read, (int)getpid(), func);
        return 0;
    }
    return target.read(target.table, target.fd, buffer, buffer->frame);
}

int read_statistic_number(
    hat_handle* hal, uint32_t pipe, uint16_t* number, const stat_ops& ops, const char* func)
{
    HAL_LINE(hal_ipipe_level, 0x40, ZQT_PRIO_DEBUG, ops.number_line, (int)pipe);
    stat_target target;
    int result = find_stat_target(hal, pipe, ops, &target, func);
    if (result != 0)
        return result;
    if (!number) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid arguments!\n",
            (int)getpid(), func);
        return 0;
    }
    if (!target.number) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, ops.no_number, (int)getpid(), func);
        return 0;
    }
    return target.number(target.table, target.fd, number);
}

int read_latest_statistic(
    hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer, const stat_ops& ops, const char* func)
{
    HAL_LINE(hal_ipipe_level, 0x40, ZQT_PRIO_DEBUG, ops.latest_line, (int)pipe);
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, func);
    if (!ctx)
        return -1;
    stat_target target;
    int result = find_stat_target(hal, pipe, ops, &target, func);
    if (result != 0)
        return result;
    if (!buffer || !buffer->buffer) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid arguments!\n",
            (int)getpid(), func);
        return 0;
    }
    if (!target.number) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, ops.no_number, (int)getpid(), func);
        return 0;
    }
    if (!target.read) {
        HAL_LINE(hal_ipipe_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, ops.no_read, (int)getpid(), func);
        return 0;
    }
    uint16_t* last = ops.object == HAT_IPIPE_OBJECT_AEWB ? &ctx->last_aewb : &ctx->last_af;
    uint16_t n = 0;
    if (target.number(target.table, target.fd, &n) != 0 || n == *last) {
        HAL_LINE(
            hal_ipipe_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s: current = last\n", (int)getpid(), func);
        return -1;
    }
    *last = n;
    uint16_t frame = static_cast<uint16_t>(n <= 1 ? n - 2 : n - 1);
    return target.read(target.table, target.fd, buffer, frame);
}

} // namespace

const char* hal_ipipe_object_name(uint32_t object)
{
    return object < HAT_IPIPE_OBJECT_COUNT ? kObjectNames[object] : "None";
}

hatp_ipipe_ctx* haip_ipipe_create(hat_handle* hal)
{
    auto* ctx = static_cast<hatp_ipipe_ctx*>(calloc(1, sizeof(hatp_ipipe_ctx)));
    if (!ctx) {
        IPIPE_ERR("%4d:%s: Cannot allocate memory for struct hatp_ipipe_ctx\n");
        return nullptr;
    }
    ctx->hal = hal;
    pthread_mutex_init(&ctx->sensor_lock, nullptr);
    (void)haips_ipipe_reset(ctx);
    return ctx;
}

int haip_ipipe_destroy(hatp_ipipe_ctx* ctx)
{
    if (!ctx)
        return 0;
    pthread_mutex_destroy(&ctx->sensor_lock);
    free(ctx);
    return 0;
}

int haips_ipipe_reset(hatp_ipipe_ctx* ctx)
{
    for (uint32_t i = 0; i < HAT_IPIPE_COUNT; i++) {
        hatp_ipipe_path* path = &ctx->path[i];
        path->index = i;
        path->hal = ctx->hal;
        path->ctx = ctx;
        path->update = 0;
        path->objects = 0;
        path->enabled = 0;
    }
    return 0;
}

int haip_ipipe_check_object(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT) {
        IPIPE_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    if (object >= 32)
        return -1;
    return (ctx->path[pipe].objects & (1u << object)) ? 0 : -1;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_check_object(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    return haip_ipipe_check_object(hal, pipe, object);
}

int hai_ipipe_reset(hat_handle* hal)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    (void)haips_ipipe_reset(ctx);
    ZQT_MSG(hal_ipipe_level, "%4d:%s: IPIPE #x: Reset\n");
    return 0;
}

int hai_ipipe_get_id(hat_handle* hal, uint32_t pipe, hat_dev_id* dev_id)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (!dev_id) {
        IPIPE_ERR("%4d:%s: Invalid argument!\n");
        return -1;
    }
    return haip_ipipe_get_id(ctx, pipe, dev_id);
}

int hai_ipipe_update(hat_handle* hal, uint32_t pipe, int32_t object)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    uint32_t first = pipe < HAT_IPIPE_COUNT ? pipe : 0;
    uint32_t last = pipe < HAT_IPIPE_COUNT ? pipe : HAT_IPIPE_COUNT - 1;
    for (uint32_t i = first; i <= last; i++) {
        hatp_ipipe_path* path = &ctx->path[i];
        if (object == -1)
            path->update |= path->objects;
        else if (object >= 0 && object < 32)
            path->update |= 1u << object;
    }
    return 0;
}

int hai_ipipe_configure(hat_handle* hal, uint32_t pipe, uint32_t count, hat_ipipe_object_cfg* list)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT) {
        IPIPE_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    if (path->enabled) {
        IPIPE_ERR("%4d:%s: IPIPE%d is enabled. Can't be reconfigure now\n", (int)pipe);
        return -1;
    }
    clear_configuration(path);
    if (count == 0)
        return 0;
    if (!list) {
        IPIPE_ERR("%4d:%s: Invalid argument!\n");
        return -1;
    }
    uint32_t refused = 0;
    for (uint32_t i = 0; i < count; i++) {
        hat_ipipe_object_cfg* entry = &list[i];
        entry->accepted = 1;
        // An object or sub-device outside the tables can be served by nothing.
        if (entry->object >= HAT_IPIPE_OBJECT_COUNT || entry->subdev >= HAT_SUBDEV_COUNT) {
            entry->accepted = 0;
            refused++;
            continue;
        }
        uint32_t types[2];
        int n = needed_types(entry->object, types);
        for (int t = 0; t < n; t++)
            if (haips_ipipe_check(ctx, entry->object, entry->subdev, types[t]) != 0)
                entry->accepted = 0;
        if (!entry->accepted)
            refused++;
    }
    if (refused) {
        HAL_INFO(
            hal_ipipe_level, "INFO: Unsupport all required entity (unaccepted %d)\n", (int)refused);
        clear_configuration(path);
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        path->objects |= 1u << list[i].object;
        path->subdev[list[i].object] = list[i].subdev;
    }
    int result = haip_ipipe_configure(ctx, pipe, count, list);
    if (result != 0) {
        ZQT_WARN(hal_ipipe_level,
            "%4d:%s: Can't configure IPIPE%d, maybe some object are invalid\n", (int)pipe);
        clear_configuration(path);
        return result;
    }
    HAL_INFO(hal_ipipe_level, "\nConfigure IPIPE%d with following objects [%08X]:\n", (int)pipe,
        path->objects);
    for (uint32_t object = 0; object < HAT_IPIPE_OBJECT_COUNT; object++) {
        if (path->objects & (1u << object))
            HAL_INFO(hal_ipipe_level, "  Object %-12s use device %s (fs = %d)\n",
                hal_ipipe_object_name(object), hal->subdev[path->subdev[object]].name,
                haip_mngr_get_dev(hal, path->subdev[object]));
        else
            path->subdev[object] = 0;
    }
    path->update |= path->objects;
    path->configured = 1;
    return 0;
}

int hai_ipipe_enable(hat_handle* hal, uint32_t pipe)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT) {
        IPIPE_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    if (!path->configured) {
        ZQT_WARN(hal_ipipe_level, "%4d:%s: IPIPE%d is not configured yet\n", (int)pipe);
        return -1;
    }
    if (path->enabled) {
        IPIPE_ERR("%4d:%s: IPIPE%d is already enabled\n", (int)pipe);
        return -1;
    }
    path->enabled = 1;
    int result = haip_ipipe_enable(ctx, pipe);
    if (result == 0)
        ZQT_MSG(hal_ipipe_level, "%4d:%s: IPIPE #%d: Enable\n", (int)pipe);
    else
        path->enabled = 0;
    return result;
}

int hai_ipipe_disable(hat_handle* hal, uint32_t pipe)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT) {
        IPIPE_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    hatp_ipipe_path* path = &ctx->path[pipe];
    if (!path->configured) {
        ZQT_WARN(hal_ipipe_level, "%4d:%s: IPIPE%d is not configured yet\n", (int)pipe);
        return -1;
    }
    if (!path->enabled) {
        IPIPE_ERR("%4d:%s: IPIPE%d is not enabled\n", (int)pipe);
        return -1;
    }
    int result = haip_ipipe_disable(ctx, pipe);
    if (result == 0)
        path->enabled = 0;
    ZQT_MSG(hal_ipipe_level, "%4d:%s: IPIPE #%d: Disable\n", (int)pipe);
    return result;
}

int hai_ipipe_apply_mode(hat_handle* hal, uint32_t pipe, uint32_t mode)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT) {
        IPIPE_ERR("%4d:%s: Invalid path index %d\n", (int)pipe);
        return -1;
    }
    return haip_ipipe_ctrl_apply_mode(ctx, pipe, mode);
}

int hai_ipipe_tracking(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t by_object)
{
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    return haip_ipipe_tracking(ctx, pipe, object, by_object);
}

int hai_ipipe_get_states(hat_handle* hal, uint32_t pipe, hat_ipipe_states* states)
{
    HAL_LINE(hal_ipipe_level, 0x20, ZQT_PRIO_DEBUG, "IPIPE: Get State: IPIPE%d, state=%08X\n",
        (int)pipe, static_cast<unsigned>(reinterpret_cast<uintptr_t>(states)));
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT || !states) {
        IPIPE_ERR("%4d:%s: Invalid argument!\n");
        return -1;
    }
    if (!ctx->path[pipe].enabled) {
        IPIPE_ERR("%4d:%s: IPIPE %d is not enabled!\n", (int)pipe);
        return 0;
    }
    int result = haip_ipipe_ctrl_get_states(ctx, pipe, states);
    ZQT_MSG(hal_ipipe_level, "%4d:%s: IPIPE #%d: Get States\n", (int)pipe);
    ZQT_FUNC(hal_ipipe_level, "%4d:%s: Exit %s\n", result == 0 ? "Ok" : "Fail");
    return result;
}

int hai_ipipe_set_settings(hat_handle* hal, uint32_t pipe, hat_ipipe_settings* settings)
{
    HAL_LINE(hal_ipipe_level, 0x20, ZQT_PRIO_DEBUG, "IPIPE: Set Settings: IPIPE%d, settings=%08X\n",
        (int)pipe, static_cast<unsigned>(reinterpret_cast<uintptr_t>(settings)));
    hatp_ipipe_ctx* ctx = ipipe_ctx(hal, __func__);
    if (!ctx)
        return -1;
    if (pipe >= HAT_IPIPE_COUNT || !settings) {
        IPIPE_ERR("%4d:%s: Invalid argument!\n");
        return -1;
    }
    if (!ctx->path[pipe].enabled) {
        IPIPE_ERR("%4d:%s: IPIPE %d is not enabled!\n", (int)pipe);
        return 0;
    }
    int result = haip_ipipe_ctrl_set_settings(ctx, pipe, settings);
    ZQT_MSG(hal_ipipe_level, "%4d:%s: IPIPE #%d: Set Settings\n", (int)pipe);
    ZQT_FUNC(
        hal_ipipe_level, "%4d:%s: Exit %s ret %u\n", result == 0 ? "Ok" : "Fail", (unsigned)result);
    return result;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_aewb_statistic(hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer)
{
    return read_statistic(hal, pipe, buffer, kAewbOps, __func__);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_aewb_statistic_number(hat_handle* hal, uint32_t pipe, uint16_t* number)
{
    return read_statistic_number(hal, pipe, number, kAewbOps, __func__);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_latest_aewb_statistic(hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer)
{
    return read_latest_statistic(hal, pipe, buffer, kAewbOps, __func__);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_af_statistic(hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer)
{
    return read_statistic(hal, pipe, buffer, kAfOps, __func__);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_af_statistic_number(hat_handle* hal, uint32_t pipe, uint16_t* number)
{
    return read_statistic_number(hal, pipe, number, kAfOps, __func__);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_ipipe_read_latest_af_statistic(hat_handle* hal, uint32_t pipe, hat_stat_buffer* buffer)
{
    return read_latest_statistic(hal, pipe, buffer, kAfOps, __func__);
}
