// EEPROM entities: the IMX072 module's parser ("IMX072", key "imx072"), which turns the
// module's 2190-byte image into the calibration record, and the "Dummy" EEPROM ("common")
// with an empty table.
#pragma once

#include <cstdint>

#include "hal_eeprom.h"
#include "hal_manager.h"

constexpr uint32_t HAES_IMX072_EEPROM_SIZE = 2190;
constexpr uint32_t HAES_IMX072_BLEMISH_MAX = 400;

// The image decoded into native values, field by field at the image's own places.
struct haes_imx072_map {
    uint16_t wb_r, wb_gr, wb_gb, wb_b;
    uint16_t infinity, macro;
    uint16_t lsc[64][4];  // R, Gr, Gb, B
    uint16_t black[4][8]; // R, Gr, Gb, B tables
    uint16_t blemish_count;
    uint16_t blemish[HAES_IMX072_BLEMISH_MAX][2];
};

int haip_eeprom_imx072_parser(
    hat_iface* self, hat_eeprom_data* calibration, hat_eeprom_image* image);
int haes_eeprom_imx072_wb_data(const uint8_t* image, haes_imx072_map* map);
int haes_eeprom_imx072_lens_data(const uint8_t* image, haes_imx072_map* map);
int haes_eeprom_imx072_lsc_data(const uint8_t* image, haes_imx072_map* map);
int haes_eeprom_imx072_blevel_data(const uint8_t* image, haes_imx072_map* map);
int haes_eeprom_imx072_white_blemish(const uint8_t* image, haes_imx072_map* map);

extern hat_iface_eeprom haes_eeprom_imx072_ops;
extern hat_iface_eeprom haes_eeprom_dummy_ops;
