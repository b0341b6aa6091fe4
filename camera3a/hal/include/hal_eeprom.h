// EEPROM calibration store of the HAL object: the camera module's EEPROM image (read from a
// file, copied from a buffer, or read by the EEPROM entity itself), parsed by the EEPROM
// entity of the pipe into a sensor-independent calibration record whose parts the getters
// hand to the algorithms, the still-capture library and the auto-focus library.
#pragma once

#include <cstdint>

struct hat_handle;

// ---- Calibration record -----------------------------------------------------------------
struct hat_eeprom_version {
    uint16_t camera_module_ver, sensor_ver, isp_ver, firmware_ver, eeprom_data_ver, pcb_fpc_ver,
        opt_mech_ver, shading_data_ver;
    uint8_t register_map;
    uint8_t sw_version[3];
    char snum[16];
};

struct hat_eeprom_spot {
    uint16_t color_temp;
    int32_t R, Gr, B, Gb;
};

struct hat_eeprom_center {
    uint16_t color_temp_count;
    hat_eeprom_spot* spots;
};

struct hat_eeprom_point {
    uint16_t valid, X, Y;
};

struct hat_eeprom_lsc_cell {
    int32_t R, Gr, B, Gb;
};

struct hat_eeprom_lsc_grid {
    uint16_t color_temp;
    hat_eeprom_point center[4]; // R, Gr, B, Br
    union {
        hat_eeprom_lsc_cell* pdata;
        uint32_t (*spots)[4]; // the same cells as four words: R, Gr, B, Gb
    };
};

struct hat_eeprom_lsc {
    uint16_t xsz, ysz;
    uint32_t numc; // grids, one per colour temperature (16-bit values)
    union {
        hat_eeprom_lsc_grid* gridsp;
        hat_eeprom_lsc_grid* grids;
    };
};
// Names the tuning module reads the record by.
typedef hat_eeprom_lsc hat_eeprom_shading;
typedef hat_eeprom_lsc_grid hat_eeprom_shading_grid;

struct hat_eeprom_positions {
    int32_t inf_pos_typ, mac_pos_typ, inf_pos_min, inf_pos_max, mac_pos_min, mac_pos_max;
    uint8_t tal, tah, tbl, tbh, period;
    int32_t pulse_time;
};

struct hat_eeprom_black {
    uint16_t R, Gr, Gb, B;
};
static_assert(sizeof(hat_eeprom_black) == 8, "black level entry is four 16-bit values");

struct hat_eeprom_dpix {
    int32_t noise;
    uint16_t x_coord, y_coord;
};

struct hat_eeprom_dpc {
    uint8_t dpix_cnt;
    hat_eeprom_dpix* dpix_info;
};

// Valid-part bits of the flag word.
#define HAT_EEPROM_VERSION 0x001u
#define HAT_EEPROM_CENTER_SENSITIVITY 0x002u
#define HAT_EEPROM_SHADING 0x004u
#define HAT_EEPROM_LENS_POSITIONS 0x008u
#define HAT_EEPROM_OTP 0x010u
#define HAT_EEPROM_BLACK_LEVEL 0x020u
#define HAT_EEPROM_PEDESTAL 0x040u
#define HAT_EEPROM_DPC 0x080u
#define HAT_EEPROM_SENSOR_SPECIFIC 0x100u

constexpr uint32_t HAT_EEPROM_SENSOR_SPECIFIC_SIZE = 64;
constexpr uint32_t HAT_EEPROM_OTP_SIZE = 12;
constexpr uint32_t HAT_EEPROM_BLACK_COUNT = 8;

struct hat_eeprom_data {
    uint32_t flags;
    uint8_t sensor_specific[HAT_EEPROM_SENSOR_SPECIFIC_SIZE];
    hat_eeprom_version version;
    hat_eeprom_center center;
    union {
        hat_eeprom_lsc lsc;
        hat_eeprom_lsc shading; // the name the tuning module's tests use
    };
    hat_eeprom_positions positions;
    uint8_t otp[HAT_EEPROM_OTP_SIZE];
    union {
        hat_eeprom_black black[HAT_EEPROM_BLACK_COUNT];
        uint16_t black_level[HAT_EEPROM_BLACK_COUNT][4]; // as rows: R, Gr, Gb, B
    };
    int16_t pedestal;
    hat_eeprom_dpc dpc;
};

// A raw image buffer.
struct hat_eeprom_image {
    uint32_t index;
    uint8_t* data;
    int32_t allocated;
    int32_t length;
};

// The store: the calibration record (its members reached directly), the owning HAL object and
// the two image slots.
struct hatp_eeprom_ctx : hat_eeprom_data {
    hat_handle* hal;
    hat_eeprom_image image[2]; // 0: read by the entity's auto-read; 1: from a file or buffer
};

// ---- Public operations (0, or -1 on failure) ---------------------------------------------
[[nodiscard]] int hai_eeprom_reset(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_eeprom_set_filename(hat_handle* hal, uint32_t pipe, const char* path);
[[nodiscard]] int hai_eeprom_set_binary(
    hat_handle* hal, uint32_t pipe, const void* data, int32_t size);
uint8_t* hai_eeprom_get_binary_ptr(hat_handle* hal, uint32_t pipe);
int32_t hai_eeprom_get_binary_size(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_eeprom_get_version(
    hat_handle* hal, uint32_t pipe, hat_eeprom_version* version);
[[nodiscard]] int hai_eeprom_get_sensetivity_array(
    hat_handle* hal, uint32_t pipe, hat_eeprom_lsc** lsc);
[[nodiscard]] int hai_eeprom_get_center_sensetivity(
    hat_handle* hal, uint32_t pipe, hat_eeprom_center** center);
[[nodiscard]] int hai_eeprom_get_lens_positions(
    hat_handle* hal, uint32_t pipe, hat_eeprom_positions** positions);
[[nodiscard]] int hai_eeprom_get_data_pedestal(hat_handle* hal, uint32_t pipe, int16_t* pedestal);
[[nodiscard]] int hai_eeprom_get_black_level(
    hat_handle* hal, uint32_t pipe, hat_eeprom_black* destination, int count);
[[nodiscard]] int hai_eeprom_get_otp(hat_handle* hal, uint32_t pipe, uint8_t* otp);
[[nodiscard]] int hai_eeprom_get_dpc(hat_handle* hal, uint32_t pipe, hat_eeprom_dpc* dpc);
[[nodiscard]] int hai_eeprom_get_sensor_specific(
    hat_handle* hal, uint32_t pipe, uint8_t* destination, uint32_t max_size);

// Forms kept for the white-balance and tuning modules, which read the centre-spot list as
// words (entry[1] is the spot list, spot words 1 to 4 are R, Gr, B, Gb) and the black levels
// as rows of four 16-bit values (R, Gr, Gb, B).
[[nodiscard]] inline int hai_eeprom_get_center_sensetivity(
    hat_handle* hal, uint32_t pipe, uint32_t*** entry)
{
    hat_eeprom_center* center = nullptr;
    int result = hai_eeprom_get_center_sensetivity(hal, pipe, entry ? &center : nullptr);
    if (result == 0)
        *entry = reinterpret_cast<uint32_t**>(center);
    return result;
}
[[nodiscard]] inline int hai_eeprom_get_black_level(
    hat_handle* hal, uint32_t pipe, uint16_t (*destination)[4], int count)
{
    return hai_eeprom_get_black_level(
        hal, pipe, reinterpret_cast<hat_eeprom_black*>(destination), count);
}

// ---- For the HAL manager and the EEPROM entities -----------------------------------------
hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal);
[[nodiscard]] int haip_eeprom_release(hatp_eeprom_ctx* ctx);
[[nodiscard]] int haip_eeprom_destroy(hatp_eeprom_ctx* ctx);
hat_eeprom_image* haip_eeprom_get_eeprom(hatp_eeprom_ctx* ctx, uint32_t index);
[[nodiscard]] int haips_eeprom_parse(hatp_eeprom_ctx* ctx, uint32_t pipe, hat_eeprom_image* image);
[[nodiscard]] int haips_eeprom_reload(hatp_eeprom_ctx* ctx, uint32_t pipe);
[[nodiscard]] int haips_eeprom_release_info(hatp_eeprom_ctx* ctx);
[[nodiscard]] int haips_eeprom_release_data(hat_eeprom_image* image);
// Table allocation for the parsers: 0, or 1 when empty or out of memory.
[[nodiscard]] int haip_eeprom_lsc_data_alloc(
    hat_eeprom_lsc* lsc, uint16_t xsz, uint16_t ysz, uint16_t numc);
void haip_eeprom_lsc_data_destroy(hat_eeprom_lsc* lsc);
[[nodiscard]] int haip_eeprom_center_spot_data_allocate(hat_eeprom_center* center, uint16_t count);
void haip_eeprom_center_spot_data_destroy(hat_eeprom_center* center);
// The calibration dump, written when `level` shares a bit with the module's debug level.
void haip_eeprom_info_print(const hat_eeprom_data* data, uint32_t level);
// Hex dump: 16 bytes a line, "%s:%08X:" then " %02X" per byte, to the Android log (priority 6).
void haip_eeprom_hex_dump(const char* prefix, const uint8_t* data, uint32_t size);
