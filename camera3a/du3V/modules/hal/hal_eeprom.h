// EEPROM area of the HAL object: the calibration store's context and its release. The
// store's loading, parsing and getters join this module with the EEPROM calibration work.
#pragma once

#include <cstdint>

struct hat_handle;

struct hatp_eeprom_ctx {
    hat_handle* hal;
    uint32_t flags;    // which calibration parts are held; 0 when empty
    uint8_t* image[2]; // raw EEPROM images
    uint32_t image_size[2];
};

hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal);
int haip_eeprom_release(hatp_eeprom_ctx* ctx);
int haip_eeprom_destroy(hatp_eeprom_ctx* ctx);
