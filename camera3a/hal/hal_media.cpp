// Public media operations. Each looks up the MEDIA entity of the object and its point and
// passes the entity's result through; a missing binding or an empty slot gives -1.
#include "hal_media.h"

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

int lookup(hat_handle* hal, uint32_t pipe, uint32_t object, binding* b, const char* caller)
{
    hat_iface* iface = nullptr;
    int result
        = haip_ipipe_get_devctx(hal, pipe, object, HAT_ENTITY_MEDIA, &b->fd, nullptr, &iface);
    if (result != 0 || !iface) {
        if (hal_media_level & ZQT_DBG_ERR)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%4d:%s: Invalid handle or arguments!\n", int(getpid()), caller);
        return result != 0 ? result : -1;
    }
    b->table = hat_iface_as<hat_iface_media>(iface);
    return haip_ipipe_get_point(hal, pipe, object, &b->point);
}

#define MEDIA_LOOKUP(slot)                                                                         \
    binding b;                                                                                     \
    if (int found = lookup(hal, pipe, object, &b, __func__); found != 0)                           \
        return found;                                                                              \
    if (!b.table->slot)                                                                            \
        return -1;

} // namespace

int hai_media_try_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    if (!width || !height || !line_size || !image_size || pixfmt == 0)
        return -1;
    MEDIA_LOOKUP(try_format)
    return b.table->try_format(
        &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size);
}

int hai_media_set_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    if (!width || !height || !line_size || !image_size || pixfmt == 0)
        return -1;
    MEDIA_LOOKUP(set_format)
    int result = b.table->set_format(
        &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size);
    if (result == 0)
        (void)hai_ipipe_update(hal, pipe, int32_t(object));
    return result;
}

int hai_media_get_format(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* pixfmt,
    uint32_t* width, uint32_t* height, uint32_t* line_size, uint32_t* image_size)
{
    MEDIA_LOOKUP(get_format)
    return b.table->get_format(
        &b.table->head, b.fd, b.point, pixfmt, width, height, line_size, image_size);
}

int hai_media_set_crop(hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop)
{
    MEDIA_LOOKUP(set_crop)
    return b.table->set_crop(&b.table->head, b.fd, b.point, crop);
}

int hai_media_get_crop(hat_handle* hal, uint32_t pipe, uint32_t object, hat_rect* crop)
{
    MEDIA_LOOKUP(get_crop)
    return b.table->get_crop(&b.table->head, b.fd, b.point, crop);
}

int hai_media_set_framerate(
    hat_handle* hal, uint32_t pipe, uint32_t object, const hat_fract* period)
{
    MEDIA_LOOKUP(set_framerate)
    return b.table->set_framerate(&b.table->head, b.fd, b.point, period);
}

int hai_media_apply(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t flag)
{
    MEDIA_LOOKUP(apply)
    return b.table->apply(&b.table->head, b.fd, flag);
}
