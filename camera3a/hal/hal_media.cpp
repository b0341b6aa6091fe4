// Public media operations. Each looks up the MEDIA entity of the object, checks the caller's
// arguments, takes the object's queue point and passes the entity's result through; a change
// that took marks the object, so the next states read takes its driver states afresh.
#include "hal_media.h"

#include "hal_ipipe.h"
#include "hal_ipipe_ctrl.h"
#include "hal_ipipe_private.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_media, "HALMedia", "HAL Public - Media", 7);

namespace {

struct binding {
    int fd = -1;
    hat_iface_media* table = nullptr;
    uint32_t point = 0;
};

// The device and MEDIA table of the object; a failed lookup is reported and returned.
int lookup(hat_handle* hal, uint32_t pipe, uint32_t object, binding* b, const char* caller)
{
    hat_iface* iface = nullptr;
    int result
        = haip_ipipe_get_devctx(hal, pipe, object, HAT_ENTITY_MEDIA, &b->fd, nullptr, &iface);
    if (result != 0) {
        HAL_LINE(hal_media_level, ZQT_DBG_FATAL, ZQT_PRIO_ERROR,
            "%4d:%s: Invalid handle or arguments!\n", (int)getpid(), caller);
        return result;
    }
    b->table = iface ? hat_iface_as<hat_iface_media>(iface) : nullptr;
    return 0;
}

// An object with no entity fails with the lookup's own warning; an empty slot is named.
bool has_slot(const binding& b, bool filled, const char* missing, const char* caller)
{
    if (!b.table)
        return false;
    if (!filled) {
        HAL_LINE(hal_media_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, missing, (int)getpid(), caller);
        return false;
    }
    return true;
}

int find_point(hat_handle* hal, uint32_t pipe, uint32_t object, binding* b, const char* caller)
{
    int result = haip_ipipe_get_point(hal, pipe, object, &b->point);
    if (result != 0)
        HAL_LINE(hal_media_level, ZQT_DBG_WARN, ZQT_PRIO_WARN, "%4d:%s: Can't get point type\n",
            (int)getpid(), caller);
    return result;
}

void invalid(const char* text, const char* caller)
{
    HAL_LINE(hal_media_level, ZQT_DBG_FATAL, ZQT_PRIO_ERROR, text, (int)getpid(), caller);
}

// Steps shared by every operation: lookup, argument check, slot, point.
#define MEDIA_PREPARE(args_ok, invalid_text, slot, missing)                                        \
    binding b;                                                                                     \
    if (int found = lookup(hal, pipe, object, &b, __func__); found != 0)                           \
        return found;                                                                              \
    if (!(args_ok)) {                                                                              \
        invalid(invalid_text, __func__);                                                           \
        return -1;                                                                                 \
    }                                                                                              \
    if (!has_slot(b, b.table && b.table->slot, missing, __func__))                                 \
        return -1;                                                                                 \
    if (int placed = find_point(hal, pipe, object, &b, __func__); placed != 0)                     \
        return placed;

// A change that took has the next states read take the object's driver states again.
int changed(hat_handle* hal, uint32_t pipe, uint32_t object, int result)
{
    if (result == 0)
        (void)hai_ipipe_update(hal, pipe, int32_t(object));
    return result;
}

} // namespace

// reach-kept: HAL interface; no component resets an object's device through the HAL object
int hai_media_reset(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    binding b;
    if (int found = lookup(hal, pipe, object, &b, __func__); found != 0)
        return found;
    if (!has_slot(b, b.table && b.table->reset, "%4d:%s: Not implemented reset()\n", __func__))
        return -1;
    return b.table->reset(&b.table->head, b.fd);
}

int hai_media_apply(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t flag)
{
    binding b;
    if (int found = lookup(hal, pipe, object, &b, __func__); found != 0)
        return found;
    if (!has_slot(b, b.table && b.table->apply, "%4d:%s: Not implemented apply()\n", __func__))
        return -1;
    return b.table->apply(&b.table->head, b.fd, flag);
}

// reach-kept: HAL interface; the capture library reads crop bounds through the states
int hai_media_query_bounds(hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* bounds,
    hat_rect* defrect, hat_fract* aspect)
{
    MEDIA_PREPARE(bounds && defrect && aspect, "%4d:%s: Invalid argument!\n", query_bounds,
        "%4d:%s: Not implemented query_bounds()\n")
    return b.table->query_bounds(&b.table->head, b.fd, b.point, bounds, defrect, aspect);
}

int hai_media_set_crop(hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop)
{
    MEDIA_PREPARE(
        crop, "%4d:%s: Invalid argument!\n", set_crop, "%4d:%s: Not implemented set_crop()\n")
    return changed(hal, pipe, object, b.table->set_crop(&b.table->head, b.fd, b.point, crop));
}

int hai_media_get_crop(hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop)
{
    MEDIA_PREPARE(
        crop, "%4d:%s: Invalid argument!\n", get_crop, "%4d:%s: Not implemented read_crop()\n")
    return b.table->get_crop(&b.table->head, b.fd, b.point, crop);
}

int hai_media_try_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    MEDIA_PREPARE(pixfmt != 0 && width && height && line_size && image_size,
        "%4d:%s: Invalid arguments!\n", try_format, "%4d:%s: Not implemented try_fmt()\n")
    return b.table->try_format(
        &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size);
}

int hai_media_set_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    MEDIA_PREPARE(pixfmt != 0 && width && height && line_size && image_size,
        "%4d:%s: Invalid arguments!\n", set_format, "%4d:%s: Not implemented set_fmt()\n")
    return changed(hal, pipe, object,
        b.table->set_format(
            &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size));
}

int hai_media_get_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    MEDIA_PREPARE(pixfmt && width && height && line_size && image_size,
        "%4d:%s: Invalid arguments!\n", get_format, "%4d:%s: Not implemented get_fmt()\n")
    return b.table->get_format(
        &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size);
}

// A null period is refused here: the entities take it as it comes.
int hai_media_set_framerate(
    hat_handle* hal, uint32_t pipe, uint32_t object, const hat_fract* period)
{
    MEDIA_PREPARE(period, "%4d:%s: Invalid argument!\n", set_framerate,
        "%4d:%s: Not implemented set_framerate()\n")
    return changed(
        hal, pipe, object, b.table->set_framerate(&b.table->head, b.fd, b.point, period));
}

// reach-kept: HAL interface; the capture library reads frame periods through the states
int hai_media_get_framerate(hat_handle* hal, uint32_t pipe, uint32_t object, hat_fract* period)
{
    MEDIA_PREPARE(period, "%4d:%s: Invalid argument!\n", get_framerate,
        "%4d:%s: Not implemented read_framerate()\n")
    return b.table->get_framerate(&b.table->head, b.fd, b.point, period);
}
