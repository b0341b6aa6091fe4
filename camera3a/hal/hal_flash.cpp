// Public flash operations: each finds the flash entity of the pipe and returns its operation's
// result unchanged; an empty slot (the dummy flash) is a warning and -1.
#include "hal_flash.h"

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_flash, "HALFlash", "HAL Public - Flash", 7);

namespace {

int lookup(hat_handle* hal, uint32_t pipe, int* fd, hat_iface_flash** table, const char* caller)
{
    hat_iface* iface = nullptr;
    int result = haip_ipipe_get_devctx(
        hal, pipe, HAT_IPIPE_OBJECT_FLASH, HAT_ENTITY_FLASH, fd, nullptr, &iface);
    if (result != 0) {
        if (hal_flash_level & ZQT_DBG_FATAL)
            zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: Invalid arguments!\n", int(getpid()), caller);
        return result;
    }
    *table = iface ? hat_iface_as<hat_iface_flash>(iface) : nullptr;
    return 0;
}

int not_implemented(const char* caller, const char* slot)
{
    if (hal_flash_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: Not implemented %s()\n", int(getpid()), caller, slot);
    return -1;
}

int traced(const char* caller, int result)
{
    if (hal_flash_level & ZQT_DBG_FUNC)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: Exit %s\n", int(getpid()), caller,
            result == 0 ? "Ok" : "Fail");
    return result;
}

} // namespace

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_flash_reset(hat_handle* hal, uint32_t pipe)
{
    ZQT_FUNC(hal_flash_level, "%4d:%s: Enter (hal=%p, pipe=%u)\n", (void*)hal, pipe);
    int fd = -1;
    hat_iface_flash* t = nullptr;
    int result = lookup(hal, pipe, &fd, &t, __func__);
    if (result != 0)
        return traced(__func__, result);
    if (!t)
        return traced(__func__, -1);
    if (!t->reset)
        return traced(__func__, not_implemented(__func__, "reset"));
    return traced(__func__, t->reset(&t->head, fd));
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_flash_query(hat_handle* hal, uint32_t pipe, uint32_t param, hat_flash_ctrl_info* info)
{
    ZQT_FUNC(
        hal_flash_level, "%4d:%s: Enter (hal=%p, pipe=%u, param=%u)\n", (void*)hal, pipe, param);
    int fd = -1;
    hat_iface_flash* t = nullptr;
    int result = lookup(hal, pipe, &fd, &t, __func__);
    if (result != 0)
        return traced(__func__, result);
    if (!info) {
        ZQT_FATAL(hal_flash_level, "%4d:%s: Invalid arguments!\n");
        return traced(__func__, -1);
    }
    if (!t)
        return traced(__func__, -1);
    if (!t->query)
        return traced(__func__, not_implemented(__func__, "query"));
    return traced(__func__, t->query(&t->head, fd, param, info));
}

int hai_flash_setup(hat_handle* hal, uint32_t pipe, uint32_t param, int32_t value)
{
    ZQT_FUNC(hal_flash_level, "%4d:%s: Enter (hal=%p, pipe=%u, param=%u, value=%d)\n", (void*)hal,
        pipe, param, value);
    int fd = -1;
    hat_iface_flash* t = nullptr;
    int result = lookup(hal, pipe, &fd, &t, __func__);
    if (result != 0)
        return traced(__func__, result);
    if (!t)
        return traced(__func__, -1);
    if (!t->setup)
        return traced(__func__, not_implemented(__func__, "setup"));
    return traced(__func__, t->setup(&t->head, fd, param, value));
}

int hai_flash_apply(hat_handle* hal, uint32_t pipe)
{
    ZQT_FUNC(hal_flash_level, "%4d:%s: Enter (hal=%p, pipe=%u)\n", (void*)hal, pipe);
    int fd = -1;
    hat_iface_flash* t = nullptr;
    int result = lookup(hal, pipe, &fd, &t, __func__);
    if (result != 0)
        return traced(__func__, result);
    if (!t)
        return traced(__func__, -1);
    if (!t->apply)
        return traced(__func__, not_implemented(__func__, "applay"));
    return traced(__func__, t->apply(&t->head, fd));
}
