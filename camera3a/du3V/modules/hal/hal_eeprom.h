// EEPROM area of the HAL object: the calibration store's context and its release. The
// store's loading, parsing and getters join this module with the EEPROM calibration work.
#pragma once

#include <cstdint>

struct hat_handle;

// Lens-shading measurements of one colour temperature: the centre spot of each channel and
// xsz x ysz spots of four values each (red, green of red rows, blue, green of blue rows).
struct hat_eeprom_spot_centre {
    uint16_t valid, x, y;
};
struct hat_eeprom_shading_grid {
    uint32_t color_temp;
    hat_eeprom_spot_centre centre[4]; // R, Gr, B, Gb
    uint32_t (*spots)[4];
};
struct hat_eeprom_shading {
    uint16_t xsz;
    uint16_t ysz;
    uint32_t numc;
    hat_eeprom_shading_grid* grids;
};

struct hatp_eeprom_ctx {
    hat_handle* hal;
    uint32_t flags;    // which calibration parts are held; 0 when empty
    uint8_t* image[2]; // raw EEPROM images
    uint32_t image_size[2];
    // Centre sensitivity (valid with flag 2): 6000 in the low half of the first word, then red,
    // first green, blue, second green.
    uint32_t center_sensitivity[5];
    uint32_t* center_entry[2];  // the entry's second word points at center_sensitivity
    hat_eeprom_shading shading; // valid with flag 4
    uint16_t black_level[8][4]; // valid with flag 0x20: per gain 1x..8x, R, Gr, Gb, B
};

#define HAT_EEPROM_CENTER_SENSITIVITY 0x2u
#define HAT_EEPROM_SHADING 0x4u
#define HAT_EEPROM_BLACK_LEVEL 0x20u

// The module's centre-sensitivity entry: 0 with *entry set when the calibration holds it,
// -1 otherwise (entry unchanged).
int hai_eeprom_get_center_sensetivity(hat_handle* hal, uint32_t pipe, uint32_t*** entry);

// The module's lens-shading measurements: 0 with *shading set when the calibration holds them.
int hai_eeprom_get_sensetivity_array(hat_handle* hal, uint32_t pipe, hat_eeprom_shading** shading);
// Copies the first min(count, 8) black-level entries: 0, or -1 without them.
int hai_eeprom_get_black_level(
    hat_handle* hal, uint32_t pipe, uint16_t (*destination)[4], int count);

hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal);
int haip_eeprom_release(hatp_eeprom_ctx* ctx);
int haip_eeprom_destroy(hatp_eeprom_ctx* ctx);
