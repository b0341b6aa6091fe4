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
    // Centre sensitivity (valid with flag 2): 6000 in the low half of the first word, then red,
    // first green, blue, second green.
    uint32_t center_sensitivity[5];
    uint32_t* center_entry[2]; // the entry's second word points at center_sensitivity
};

#define HAT_EEPROM_CENTER_SENSITIVITY 0x2u

// The module's centre-sensitivity entry: 0 with *entry set when the calibration holds it,
// -1 otherwise (entry unchanged).
int hai_eeprom_get_center_sensetivity(hat_handle* hal, uint32_t pipe, uint32_t*** entry);

hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal);
int haip_eeprom_release(hatp_eeprom_ctx* ctx);
int haip_eeprom_destroy(hatp_eeprom_ctx* ctx);
