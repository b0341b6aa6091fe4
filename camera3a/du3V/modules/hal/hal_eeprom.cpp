// EEPROM area of the HAL object: the calibration store's context, made empty with the HAL
// object, emptied by a reset and freed with the object.
#include "hal_eeprom.h"

#include <cstdlib>
#include <cstring>

#include "hal_log.h"
#include "hal_manager.h"

// Holds the calibration context of a HAL object and hands out its parts. Creation leaves all flags
// clear, and each getter goes through eeprom_part, which refuses a part whose flag is not set.
// Release drops the raw images and clears the flags but keeps the context; destroy releases and
// then frees it.
ZQT_DBG_VARIABLE(hal_eeprom, "HALEEprom", "HAL Public - EEPROM", 7);

hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal)
{
    auto* ctx = static_cast<hatp_eeprom_ctx*>(calloc(1, sizeof(hatp_eeprom_ctx)));
    if (!ctx) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: osal_calloc: fail\n");
        return nullptr;
    }
    ctx->hal = hal;
    return ctx;
}

int haip_eeprom_release(hatp_eeprom_ctx* ctx)
{
    if (!ctx) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid context\n");
        return -1;
    }
    for (int i = 0; i < 2; i++) {
        free(ctx->image[i]);
        ctx->image[i] = nullptr;
        ctx->image_size[i] = 0;
    }
    // Clearing the flags is what makes the getters refuse from here on: the arrays inside the
    // context keep their old values.
    ctx->flags = 0;
    return 0;
}

int haip_eeprom_destroy(hatp_eeprom_ctx* ctx)
{
    if (!ctx) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid context!\n");
        return 0;
    }
    haip_eeprom_release(ctx);
    free(ctx);
    return 0;
}

namespace {

// The calibration context when it holds the part `flag`, else null with the getter's message.
void warn(const char* caller, const char* text)
{
    if (hal_eeprom_level & ZQT_DBG_WARN)
        zqt_dbg_print(ZQT_PRIO_WARN, "%4d:%s: %s\n", int(getpid()), caller, text);
}

// The caller passes its own __func__ so that the warning names the getter, not this helper. hal is
// checked first because the context is read through it.
hatp_eeprom_ctx* eeprom_part(hat_handle* hal, bool arguments_ok, uint32_t flag, const char* caller)
{
    if (!hal) {
        warn(caller, "Invalid handle!");
        return nullptr;
    }
    if (!arguments_ok) {
        warn(caller, "Invalid arguments");
        return nullptr;
    }
    auto* ctx = static_cast<hatp_eeprom_ctx*>(hal->ctx[HAT_ENTITY_EEPROM]);
    if (!ctx) {
        warn(caller, "Invalid context!");
        return nullptr;
    }
    if (!(ctx->flags & flag)) {
        warn(caller, "Invalid EEPROM data!");
        return nullptr;
    }
    return ctx;
}

} // namespace

// The result points into the context, so it must not be used after haip_eeprom_destroy.
int hai_eeprom_get_sensetivity_array(hat_handle* hal, uint32_t, hat_eeprom_shading** shading)
{
    hatp_eeprom_ctx* ctx = eeprom_part(hal, shading != nullptr, HAT_EEPROM_SHADING, __func__);
    if (!ctx)
        return -1;
    *shading = &ctx->shading;
    return 0;
}

int hai_eeprom_get_black_level(hat_handle* hal, uint32_t, uint16_t (*destination)[4], int count)
{
    hatp_eeprom_ctx* ctx
        = eeprom_part(hal, destination != nullptr && count > 0, HAT_EEPROM_BLACK_LEVEL, __func__);
    if (!ctx)
        return -1;
    // A count of 10 copies eight entries and leaves the destination's last two untouched; a count
    // of 3 copies 3 x 8 = 24 bytes.
    int n = count < 8 ? count : 8;
    memcpy(destination, ctx->black_level, sizeof(ctx->black_level[0]) * size_t(n));
    return 0;
}

int hai_eeprom_get_center_sensetivity(hat_handle* hal, uint32_t, uint32_t*** entry)
{
    hatp_eeprom_ctx* ctx
        = eeprom_part(hal, entry != nullptr, HAT_EEPROM_CENTER_SENSITIVITY, __func__);
    if (!ctx)
        return -1;
    // The caller gets the context's own two-word entry and reaches the values as (*entry)[1][0] to
    // (*entry)[1][4].
    ctx->center_entry[1] = ctx->center_sensitivity;
    *entry = ctx->center_entry;
    return 0;
}
