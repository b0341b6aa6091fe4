// Lens area of the HAL object: a context that exists so that the LENS area has one like the
// other areas, and the reset that only checks that a lens entity is reachable.
#include "hal_lens.h"

#include <cstdlib>

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_lens, "HALLens", "HAL Public - Lens", 7);

void* haip_lens_create()
{
    void* ctx = calloc(1, 4);
    if (!ctx)
        ZQT_LOG(hal_lens_level, ZQT_DBG_WARN, ZQT_PRIO_ERROR, "%4d:%s: osal_calloc: fail\n");
    return ctx;
}

int haip_lens_destroy(void* ctx)
{
    if (!ctx) {
        ZQT_LOG(hal_lens_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid handle!\n");
        return 0;
    }
    free(ctx);
    return 0;
}

int hai_lens_reset(hat_handle* hal, int32_t pipe)
{
    // The manager's reset names no pipe (-1): there is no lens of a pipe to check, and a
    // lookup that must fail would make every manager reset report a failure.
    if (pipe == -1)
        return hal ? 0 : -1;
    int fd = -1;
    hat_iface* iface = nullptr;
    int result = haip_ipipe_get_devctx(hal, static_cast<uint32_t>(pipe), HAT_IPIPE_OBJECT_LENS,
        HAT_ENTITY_LENS, &fd, nullptr, &iface);
    if (result != 0) {
        ZQT_ERR(hal_lens_level, "%4d:%s: Invalid handle!\n");
        return result;
    }
    return iface ? 0 : -1;
}
