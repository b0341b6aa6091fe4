// The IMX072 module's EEPROM parser. The image has no magic, version or checksum: its length
// alone (2190 bytes) identifies it. Five sections of little-endian 16-bit values are decoded
// into a native map, which becomes the calibration record: a version tag, lens positions, one
// centre spot, one 8 x 8 lens-shading grid and eight black-level entries. The white-blemish
// list is decoded and logged only.
#include "hal_ent_eeprom_imx072.h"

#include <cstring>

#include <android/log.h>

#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(haleepimx072, "haleepimx072", "HAL Private - Camera EEPROM IMX072", 7);
ZQT_DBG_VARIABLE(haleepdummy, "haleepdummy", "HAL Private - Camera EEPROM Dummy", 7);

namespace {

constexpr uint32_t kInfoBit = 0x20;
constexpr uint32_t kRawBit = 0x40;
constexpr uint16_t kColourTemperature = 6000;
constexpr int32_t kPositionScale = 4;
constexpr uint16_t kVoidInfinity = 0;
constexpr uint16_t kVoidMacro = 255;
constexpr size_t kWb = 0, kLens = 8, kLsc = 12, kBlack = 524, kBlemishCount = 588, kBlemish = 590;

uint16_t at(const uint8_t* image, size_t offset) { return zjx::load_le16(image + offset); }

void raw(const char* label, const uint8_t* data, size_t size)
{
    if (!(haleepimx072_level & kRawBit))
        return;
    char text[16 * 3 + 16];
    for (size_t start = 0; start < size; start += 16) {
        int used = snprintf(
            text, sizeof text, ":%08X:", unsigned(reinterpret_cast<uintptr_t>(data + start)));
        for (size_t i = start; i < size && i < start + 16 && used > 0; i++)
            used += snprintf(text + used, sizeof text - size_t(used), " %02X", unsigned(data[i]));
        __android_log_print(ANDROID_LOG_ERROR, zqt_dbg_name, "%s%s", label, text);
    }
}

#define INFO(...) ZQT_LOG(haleepimx072_level, kInfoBit, ZQT_PRIO_DEBUG, __VA_ARGS__)

} // namespace

int haes_eeprom_imx072_wb_data(const uint8_t* image, haes_imx072_map* map)
{
    map->wb_r = at(image, kWb);
    map->wb_gr = at(image, kWb + 2);
    map->wb_gb = at(image, kWb + 4);
    map->wb_b = at(image, kWb + 6);
    raw("RAW R", image + kWb, 2);
    raw("RAW GR", image + kWb + 2, 2);
    raw("RAW GB", image + kWb + 4, 2);
    raw("RAW B", image + kWb + 6, 2);
    INFO("%4d:%s: WB_R %d\n", map->wb_r);
    INFO("%4d:%s: WB_GR %d\n", map->wb_gr);
    INFO("%4d:%s: WB_GB %d\n", map->wb_gb);
    INFO("%4d:%s: WB_B %d\n", map->wb_b);
    return 0;
}

int haes_eeprom_imx072_lens_data(const uint8_t* image, haes_imx072_map* map)
{
    map->infinity = at(image, kLens);
    map->macro = at(image, kLens + 2);
    raw("RAW lens infinity", image + kLens, 2);
    raw("RAW lens macro", image + kLens + 2, 2);
    INFO("%4d:%s: lens infinity %d\n", map->infinity);
    INFO("%4d:%s: lens macro %d\n", map->macro);
    return 0;
}

int haes_eeprom_imx072_lsc_data(const uint8_t* image, haes_imx072_map* map)
{
    for (size_t cell = 0; cell < 64; cell++) {
        const uint8_t* p = image + kLsc + 8 * cell;
        for (size_t c = 0; c < 4; c++)
            map->lsc[cell][c] = at(p, 2 * c);
        raw("LSC", p, 8);
        INFO("%4d:%s: lcs R: %u Gr: %u Gb: %u B: %u\n", map->lsc[cell][0], map->lsc[cell][1],
            map->lsc[cell][2], map->lsc[cell][3]);
    }
    return 0;
}

int haes_eeprom_imx072_blevel_data(const uint8_t* image, haes_imx072_map* map)
{
    static const char* const labels[4] = {"RAW BL_R", "BL_GR", "BL_GB", "BL_B"};
    static const char* const lines[4]
        = {"%4d:%s: R %d\n", "%4d:%s: Gr %d\n", "%4d:%s: Gb %d\n", "%4d:%s: B %d\n"};
    for (size_t table = 0; table < 4; table++) {
        const uint8_t* p = image + kBlack + 16 * table;
        raw(labels[table], p, 16);
        for (size_t step = 0; step < 8; step++) {
            map->black[table][step] = at(p, 2 * step);
            if (haleepimx072_level & kInfoBit)
                zqt_dbg_print(
                    ZQT_PRIO_DEBUG, lines[table], int(getpid()), __func__, map->black[table][step]);
        }
    }
    return 0;
}

int haes_eeprom_imx072_white_blemish(const uint8_t* image, haes_imx072_map* map)
{
    uint16_t count = at(image, kBlemishCount);
    // The image has room for 400 entries: a larger count is cut to them.
    map->blemish_count
        = count > HAES_IMX072_BLEMISH_MAX ? uint16_t(HAES_IMX072_BLEMISH_MAX) : count;
    INFO("%4d:%s: Blemish count %d\n", count);
    for (uint16_t i = 0; i < map->blemish_count; i++) {
        map->blemish[i][0] = at(image, kBlemish + 4 * size_t(i));
        map->blemish[i][1] = at(image, kBlemish + 4 * size_t(i) + 2);
        INFO("%4d:%s: Blemish pixel [%2d]: x = %4d, y = %4d\n", i, map->blemish[i][0],
            map->blemish[i][1]);
    }
    return 0;
}

int haip_eeprom_imx072_parser(hat_iface*, hat_eeprom_data* calibration, hat_eeprom_image* image)
{
    if (!calibration || !image || !image->data
        || image->length != int32_t(HAES_IMX072_EEPROM_SIZE)) {
        ZQT_WARN(haleepimx072_level, "%4d:%s: Data size do not match target: %u source: %lu\n",
            HAES_IMX072_EEPROM_SIZE, (unsigned long)(image ? image->length : 0));
        return -1;
    }
    static haes_imx072_map map; // the parser runs on the thread that drives the HAL object
    memset(&map, 0, sizeof map);
    const uint8_t* bytes = image->data;
    int result = haes_eeprom_imx072_wb_data(bytes, &map) + haes_eeprom_imx072_lens_data(bytes, &map)
        + haes_eeprom_imx072_lsc_data(bytes, &map) + haes_eeprom_imx072_blevel_data(bytes, &map)
        + haes_eeprom_imx072_white_blemish(bytes, &map);

    memset(&calibration->version, 0, sizeof calibration->version);
    memcpy(calibration->version.snum, "IMX072_CAL_DAT", sizeof "IMX072_CAL_DAT");
    calibration->flags |= HAT_EEPROM_VERSION;

    hat_eeprom_positions& p = calibration->positions;
    if (map.infinity == kVoidInfinity || map.macro == kVoidMacro) {
        p.inf_pos_typ = p.inf_pos_min = p.mac_pos_typ = p.mac_pos_max = 0;
    } else {
        p.inf_pos_typ = p.inf_pos_min = int32_t(map.infinity) * kPositionScale;
        p.mac_pos_typ = p.mac_pos_max = int32_t(map.macro) * kPositionScale;
    }
    p.inf_pos_max = p.mac_pos_min = 0;
    calibration->flags |= HAT_EEPROM_LENS_POSITIONS;

    if (haip_eeprom_center_spot_data_allocate(&calibration->center, 1) == 0) {
        hat_eeprom_spot& s = calibration->center.spots[0];
        s.color_temp = kColourTemperature;
        s.R = map.wb_r;
        s.Gr = map.wb_gr;
        s.B = map.wb_b;
        s.Gb = map.wb_gb;
        calibration->flags |= HAT_EEPROM_CENTER_SENSITIVITY;
    } else {
        ZQT_ERR(haleepimx072_level, "%4d:%s: eeprom_center_spot_data_allocate() - Fail !!!\n");
    }

    if (haip_eeprom_lsc_data_alloc(&calibration->lsc, 8, 8, 1) == 0) {
        hat_eeprom_lsc_grid& g = calibration->lsc.gridsp[0];
        g.color_temp = kColourTemperature;
        for (int i = 0; i < 64; i++)
            g.pdata[i] = {map.lsc[i][0], map.lsc[i][1], map.lsc[i][3], map.lsc[i][2]};
        calibration->flags |= HAT_EEPROM_SHADING;
    }

    for (int i = 0; i < 8; i++)
        calibration->black[i]
            = {map.black[0][i], map.black[1][i], map.black[2][i], map.black[3][i]};
    calibration->flags |= HAT_EEPROM_BLACK_LEVEL;
    return result;
}

hat_iface_eeprom haes_eeprom_imx072_ops
    = {.head = {}, .parse = haip_eeprom_imx072_parser, .auto_read = nullptr};
hat_iface_eeprom haes_eeprom_dummy_ops = {};

namespace {
hat_sub_module imx072_record = {"IMX072", nullptr, "imx072", nullptr, nullptr, HAT_ENTITY_EEPROM,
    HAT_IFACE_COUNT_EEPROM, &haes_eeprom_imx072_ops.head, 0};
hat_sub_module dummy_record = {"Dummy", nullptr, "common", nullptr, nullptr, HAT_ENTITY_EEPROM,
    HAT_IFACE_COUNT_EEPROM, &haes_eeprom_dummy_ops.head, 0};
} // namespace
HAT_SUB_MODULE_REGISTER(haes_eeprom_imx072, imx072_record);
HAT_SUB_MODULE_REGISTER(haes_eeprom_dummy, dummy_record);
