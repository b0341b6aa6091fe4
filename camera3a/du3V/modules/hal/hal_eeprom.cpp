// EEPROM area of the HAL object: the calibration store's context, made empty with the HAL
// object, emptied by a reset and freed with the object.
#include "hal_eeprom.h"

#include <cstdlib>

#include "hal_log.h"
#include "hal_manager.h"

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

int hai_eeprom_get_center_sensetivity(hat_handle* hal, uint32_t, uint32_t*** entry)
{
    if (!hal) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid handle!\n");
        return -1;
    }
    if (!entry) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    auto* ctx = static_cast<hatp_eeprom_ctx*>(hal->ctx[HAT_ENTITY_EEPROM]);
    if (!ctx) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid context!\n");
        return -1;
    }
    if (!(ctx->flags & HAT_EEPROM_CENTER_SENSITIVITY)) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid EEPROM data!\n");
        return -1;
    }
    ctx->center_entry[1] = ctx->center_sensitivity;
    *entry = ctx->center_entry;
    return 0;
}
