// Public buffer operations. Each looks up the BUFFER entity of the object, checks its slot,
// works out the queue point and passes the entity's result through; a missing binding is
// reported before an empty slot, and an empty slot before a bad point.
#include "hal_buffer.h"

#include "hal_ipipe_ctrl.h"
#include "hal_ipipe_private.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_buffer, "HALBuffer", "HAL Public - Buffer", 7);

namespace {

struct binding {
    int fd = -1;
    hat_iface_buffer* table = nullptr;
    uint32_t point = 0;
};

// 0 with the binding, or the result to return. `present` tells whether the slot is filled.
int lookup(hat_handle* hal, uint32_t pipe, uint32_t object, bool (*present)(hat_iface_buffer*),
    const char* slot, binding* b, const char* caller)
{
    hat_iface* iface = nullptr;
    int result
        = haip_ipipe_get_devctx(hal, pipe, object, HAT_ENTITY_BUFFER, &b->fd, nullptr, &iface);
    if (result != 0 || !iface) {
        if (hal_buffer_level & ZQT_DBG_FATAL)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%4d:%s: Invalid handle or arguments!\n", int(getpid()), caller);
        return result != 0 ? result : -1;
    }
    b->table = hat_iface_as<hat_iface_buffer>(iface);
    if (!present(b->table)) {
        if (hal_buffer_level & ZQT_DBG_WARN)
            zqt_dbg_print(
                ZQT_PRIO_WARN, "%4d:%s: Not implemented %s()\n", int(getpid()), caller, slot);
        return -1;
    }
    result = haip_ipipe_get_point(hal, pipe, object, &b->point);
    if (result != 0) {
        if (hal_buffer_level & ZQT_DBG_WARN)
            zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: Can't get point type\n", int(getpid()), caller);
        return result;
    }
    return 0;
}

#define BUFFER_LOOKUP(slot)                                                                        \
    binding b;                                                                                     \
    int found = lookup(                                                                            \
        hal, pipe, object, [](hat_iface_buffer* t) { return t->slot != nullptr; }, #slot, &b,      \
        __func__);                                                                                 \
    if (found != 0)                                                                                \
        return found;

} // namespace

int hai_buffer_start(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    BUFFER_LOOKUP(start)
    return b.table->start(&b.table->head, b.fd, b.point);
}

int hai_buffer_stop(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    BUFFER_LOOKUP(stop)
    return b.table->stop(&b.table->head, b.fd, b.point);
}

int hai_buffer_queue(
    hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t index, uint32_t length, void* address)
{
    BUFFER_LOOKUP(queue)
    return b.table->queue(&b.table->head, b.fd, b.point, index, length, address);
}

int hai_buffer_dequeue(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t* index)
{
    BUFFER_LOOKUP(dequeue)
    return b.table->dequeue(&b.table->head, b.fd, b.point, index);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_buffer_status(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t index,
    void* address, uint32_t* length, uint32_t* flags)
{
    BUFFER_LOOKUP(status)
    return b.table->status(&b.table->head, b.fd, b.point, index, address, length, flags);
}

int hai_buffer_negotiate(hat_handle* hal, uint32_t pipe, uint32_t object, uint32_t count)
{
    BUFFER_LOOKUP(negotiate)
    return b.table->negotiate(&b.table->head, b.fd, b.point, count);
}

int hai_buffer_wait(hat_handle* hal, uint32_t pipe, uint32_t object)
{
    BUFFER_LOOKUP(wait)
    return b.table->wait(&b.table->head, b.fd, b.point);
}
