// Lens area of the HAL object and the public lens operations. The context exists so that the
// LENS area has one like the other areas; nothing reads it. Each operation looks up the lens
// entity of the pipe and calls one slot of its table with the table and the lens descriptor.
#include "hal_lens.h"

#include <cstdlib>
#include <sys/time.h>

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_lens, "HALLens", "HAL Public - Lens", 7);

namespace {

constexpr uint32_t kTimingBit = 0x40;

// Time of day of the last move and script lines (trace only).
timeval g_move_mark;
timeval g_script_mark;

// Microseconds since *mark in 32-bit arithmetic; the mark moves to now.
int32_t elapsed_since(timeval* mark)
{
    timeval now;
    gettimeofday(&now, nullptr);
    uint32_t us = uint32_t(now.tv_sec - mark->tv_sec) * 1000000u + uint32_t(now.tv_usec)
        - uint32_t(mark->tv_usec);
    *mark = now;
    return int32_t(us);
}

// The lens entity of the pipe: 0 with *lens set, or the lookup's result (-1 without a table).
int lookup(hat_handle* hal, int32_t pipe, int* fd, hat_iface_lens** lens, const char* caller)
{
    hat_iface* table = nullptr;
    int result = haip_ipipe_get_devctx(hal, static_cast<uint32_t>(pipe), HAT_IPIPE_OBJECT_LENS,
        HAT_ENTITY_LENS, fd, nullptr, &table);
    if (result != 0) {
        if (hal_lens_level & ZQT_DBG_FATAL)
            zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: Invalid handle!\n", int(getpid()), caller);
        return result;
    }
    if (!table)
        return -1;
    *lens = hat_iface_as<hat_iface_lens>(table);
    return 0;
}

void not_implemented(const char* caller, const char* slot)
{
    if (hal_lens_level & ZQT_DBG_ERR)
        zqt_dbg_print(
            ZQT_PRIO_ERROR, "%4d:%s: Not implemented %s()\n", int(getpid()), caller, slot);
}

} // namespace

void* haip_lens_create()
{
    void* ctx = calloc(1, 4);
    if (!ctx)
        ZQT_ERR(hal_lens_level, "%4d:%s: osal_calloc: fail\n");
    return ctx;
}

int haip_lens_destroy(void* ctx)
{
    if (!ctx) {
        ZQT_FATAL(hal_lens_level, "%4d:%s: Invalid handle!\n");
        return 0;
    }
    free(ctx);
    return 0;
}

int hai_lens_reset(hat_handle* hal, int32_t pipe)
{
    ZQT_FUNC(hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d)\n", (void*)hal, pipe);
    // The manager's reset names no pipe: there is no lens of a pipe to check, and a lookup
    // that must fail would make every manager reset report a failure.
    if (pipe == -1)
        return hal ? 0 : -1;
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    return lookup(hal, pipe, &fd, &lens, __func__);
}

int hai_lens_move(hat_handle* hal, int32_t pipe, int32_t* position)
{
    ZQT_FUNC(hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d)\n", (void*)hal, pipe);
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    int result = lookup(hal, pipe, &fd, &lens, __func__);
    if (result != 0)
        return result;
    if (!lens->move) {
        not_implemented(__func__, "move");
        return 0;
    }
    if (hal_lens_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_INFO, "%7d: Lens move to position %5d\n",
            elapsed_since(&g_move_mark), position ? *position : 0);
    (void)lens->move(&lens->head, fd, position);
    return 0;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_lens_script(hat_handle* hal, int32_t pipe, int32_t* script)
{
    ZQT_FUNC(hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d)\n", (void*)hal, pipe);
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    int result = lookup(hal, pipe, &fd, &lens, __func__);
    if (result != 0)
        return result;
    if (!lens->script) {
        not_implemented(__func__, "script");
        return 0;
    }
    (void)lens->script(&lens->head, fd, script);
    if (hal_lens_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_INFO, "%7d: Lens script execute: data=%08X\n",
            elapsed_since(&g_script_mark), unsigned(reinterpret_cast<uintptr_t>(script)));
    return 0;
}

int hai_lens_get_state(hat_handle* hal, int32_t pipe, int32_t* position)
{
    ZQT_FUNC(hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d)\n", (void*)hal, pipe);
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    int result = lookup(hal, pipe, &fd, &lens, __func__);
    if (result != 0)
        return result;
    if (!lens->get_state) {
        not_implemented(__func__, "get_state");
        return 0;
    }
    (void)lens->get_state(&lens->head, fd, position);
    return 0;
}

int hai_lens_set_tunning(hat_handle* hal, int32_t pipe, void* data, uint32_t count)
{
    ZQT_FUNC(
        hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d, count=%u)\n", (void*)hal, pipe, count);
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    int result = lookup(hal, pipe, &fd, &lens, __func__);
    if (result != 0)
        return result;
    if (!lens->set_tunning) {
        not_implemented(__func__, "set_tunning");
        return 0;
    }
    (void)lens->set_tunning(&lens->head, fd, data, count);
    return 0;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_lens_filter_select(hat_handle* hal, int32_t pipe, uint32_t value)
{
    ZQT_FUNC(
        hal_lens_level, "%4d:%s: Enter (hal=%p, pipe=%d, value=%u)\n", (void*)hal, pipe, value);
    int fd = -1;
    hat_iface_lens* lens = nullptr;
    int result = lookup(hal, pipe, &fd, &lens, __func__);
    if (result != 0)
        return result;
    if (!lens->select_filter) {
        not_implemented(__func__, "select_filter");
        return 0;
    }
    return lens->select_filter(&lens->head, fd, value);
}
