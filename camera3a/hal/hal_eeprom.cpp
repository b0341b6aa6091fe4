// EEPROM calibration store: one per HAL object. An image reaches slot 1 from a file or a
// caller's buffer, or slot 0 through the EEPROM entity's auto-read; the entity's parse turns
// it into the calibration record, whose parts the getters hand out while their flag bits are
// set. Every array of the record is the store's and goes with the next release.
#include "hal_eeprom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <android/log.h>

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"
#include "zjx/base/fd.h"

ZQT_DBG_VARIABLE(hal_eeprom, "HALEEprom", "HAL Public - EEprom", 7);

namespace {

constexpr uint32_t kReadChunk = 1024;
constexpr uint32_t kDumpBit = 0x20;
constexpr uint32_t kFileDumpBit = 0x40;
const char kStars[] = "*****************************************************************\n";
static_assert(sizeof kStars == 67, "a line of 65 asterisks");

void line(int priority, uint32_t mask, const char* format, const char* caller)
{
    if (hal_eeprom_level & mask)
        zqt_dbg_print(priority, format, int(getpid()), caller);
}

// The store of a HAL object, or null after the lookup's message; *result holds what to return.
hatp_eeprom_ctx* store(hat_handle* hal, const char* caller, int* result)
{
    void* ctx = nullptr;
    *result = haip_mngr_get_ctx(hal, HAT_ENTITY_EEPROM, &ctx, nullptr);
    if (*result != 0) {
        line(ZQT_PRIO_ERROR, ZQT_DBG_FATAL, "%4d:%s: Invalid handle!\n", caller);
        return nullptr;
    }
    if (!ctx) {
        line(ZQT_PRIO_ERROR, ZQT_DBG_FATAL, "%4d:%s: Invalid context!\n", caller);
        *result = -1;
        return nullptr;
    }
    return static_cast<hatp_eeprom_ctx*>(ctx);
}

void invalid_arguments(const char* caller)
{
    line(ZQT_PRIO_ERROR, ZQT_DBG_ERR, "%4d:%s: Invalid arguments\n", caller);
}

// The store holding part `bit`, or null after the getter's message.
hatp_eeprom_ctx* part(
    hat_handle* hal, bool arguments_ok, uint32_t bit, const char* caller, int* result)
{
    hatp_eeprom_ctx* ctx = store(hal, caller, result);
    if (!ctx)
        return nullptr;
    if (!arguments_ok) {
        invalid_arguments(caller);
        *result = -1;
        return nullptr;
    }
    if (!(ctx->flags & bit)) {
        line(ZQT_PRIO_DEBUG, ZQT_DBG_MSG, "%4d:%s: Invalid EEPROM data!\n", caller);
        *result = -1;
        return nullptr;
    }
    *result = 0;
    return ctx;
}

// The EEPROM entity of the pipe: 0 with *table (possibly null) and *fd, or the lookup's result.
int entity(
    hatp_eeprom_ctx* ctx, uint32_t pipe, int* fd, hat_iface_eeprom** table, const char* caller)
{
    hat_iface* iface = nullptr;
    int result = haip_ipipe_get_devctx(
        ctx->hal, pipe, HAT_IPIPE_OBJECT_EEPROM, HAT_ENTITY_EEPROM, fd, nullptr, &iface);
    if (result != 0) {
        line(ZQT_PRIO_ERROR, ZQT_DBG_FATAL, "%4d:%s: Invalid handle!\n", caller);
        return result;
    }
    *table = iface ? hat_iface_as<hat_iface_eeprom>(iface) : nullptr;
    return 0;
}

int print_priority(uint32_t level)
{
    return (level & 0x3) ? ZQT_PRIO_ERROR : (level & 0x4) ? ZQT_PRIO_WARN : ZQT_PRIO_DEBUG;
}

} // namespace

void haip_eeprom_hex_dump(const char* prefix, const uint8_t* data, uint32_t size)
{
    char text[16 * 3 + 32];
    for (uint32_t at = 0; at < size; at += 16) {
        int used = snprintf(
            text, sizeof text, "%s:%08X:", "", unsigned(reinterpret_cast<uintptr_t>(data + at)));
        for (uint32_t i = at; i < size && i < at + 16 && used > 0; i++)
            used += snprintf(text + used, sizeof text - size_t(used), " %02X", unsigned(data[i]));
        __android_log_print(ANDROID_LOG_ERROR, zqt_dbg_name, "%s%s", prefix, text);
    }
}

// ---- Manager operations ----

hatp_eeprom_ctx* haip_eeprom_create(hat_handle* hal)
{
    auto* ctx = static_cast<hatp_eeprom_ctx*>(calloc(1, sizeof(hatp_eeprom_ctx)));
    if (!ctx) {
        ZQT_ERR(hal_eeprom_level, "%4d:%s: osal_calloc: fail\n");
        return nullptr;
    }
    ctx->hal = hal;
    return ctx;
}

hat_eeprom_image* haip_eeprom_get_eeprom(hatp_eeprom_ctx* ctx, uint32_t index)
{
    if (!ctx || index > 1)
        return nullptr;
    ctx->image[index].index = index;
    return &ctx->image[index];
}

int haips_eeprom_release_data(hat_eeprom_image* image)
{
    if (!image) {
        ZQT_ERR(hal_eeprom_level, "%4d:%s: Invalid argument\n");
        return -1;
    }
    free(image->data);
    image->data = nullptr;
    image->allocated = 0;
    image->length = 0;
    return 0;
}

int haips_eeprom_release_info(hatp_eeprom_ctx* ctx)
{
    hat_eeprom_data& d = *ctx;
    if (d.flags & HAT_EEPROM_SHADING)
        haip_eeprom_lsc_data_destroy(&d.lsc);
    if (d.flags & HAT_EEPROM_CENTER_SENSITIVITY)
        haip_eeprom_center_spot_data_destroy(&d.center);
    if ((d.flags & HAT_EEPROM_DPC) && d.dpc.dpix_info)
        free(d.dpc.dpix_info);
    memset(&d, 0, sizeof d);
    return 0;
}

int haip_eeprom_release(hatp_eeprom_ctx* ctx)
{
    if (!ctx) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Invalid context\n");
        return -1;
    }
    if (ctx->flags != 0)
        (void)haips_eeprom_release_info(ctx);
    for (hat_eeprom_image& image : ctx->image)
        if (image.data)
            (void)haips_eeprom_release_data(&image);
    return 0;
}

int haip_eeprom_destroy(hatp_eeprom_ctx* ctx)
{
    if (!ctx) {
        ZQT_FATAL(hal_eeprom_level, "%4d:%s: Invalid context!\n");
        return 0;
    }
    (void)haip_eeprom_release(ctx);
    free(ctx);
    return 0;
}

// ---- Tables for the parsers ----

void haip_eeprom_lsc_data_destroy(hat_eeprom_lsc* lsc)
{
    if (!lsc)
        return;
    if (lsc->gridsp) {
        for (uint32_t i = 0; i < lsc->numc; i++)
            free(lsc->gridsp[i].pdata);
        free(lsc->gridsp);
    }
    memset(lsc, 0, sizeof *lsc);
}

int haip_eeprom_lsc_data_alloc(hat_eeprom_lsc* lsc, uint16_t xsz, uint16_t ysz, uint16_t numc)
{
    memset(lsc, 0, sizeof *lsc);
    lsc->xsz = xsz;
    lsc->ysz = ysz;
    lsc->numc = numc;
    uint32_t cells = uint32_t(xsz) * ysz;
    if (numc == 0 || cells == 0) {
        haip_eeprom_lsc_data_destroy(lsc);
        return 1;
    }
    lsc->gridsp = static_cast<hat_eeprom_lsc_grid*>(calloc(numc, sizeof(hat_eeprom_lsc_grid)));
    if (!lsc->gridsp) {
        haip_eeprom_lsc_data_destroy(lsc);
        return 1;
    }
    for (uint16_t i = 0; i < numc; i++) {
        lsc->gridsp[i].pdata
            = static_cast<hat_eeprom_lsc_cell*>(calloc(cells, sizeof(hat_eeprom_lsc_cell)));
        if (!lsc->gridsp[i].pdata) {
            haip_eeprom_lsc_data_destroy(lsc);
            return 1;
        }
    }
    return 0;
}

int haip_eeprom_center_spot_data_allocate(hat_eeprom_center* center, uint16_t count)
{
    center->color_temp_count = count;
    center->spots = nullptr;
    if (count == 0)
        return 1;
    center->spots = static_cast<hat_eeprom_spot*>(calloc(count, sizeof(hat_eeprom_spot)));
    return center->spots ? 0 : 1;
}

void haip_eeprom_center_spot_data_destroy(hat_eeprom_center* center)
{
    if (!center)
        return;
    free(center->spots);
    memset(center, 0, sizeof *center);
}

// ---- Calibration dump ----

void haip_eeprom_info_print(const hat_eeprom_data* data, uint32_t level)
{
    if (!data || !(level & hal_eeprom_level))
        return;
    int p = print_priority(level);
#define OUT(...) zqt_dbg_print(p, __VA_ARGS__)
    char id[HAT_EEPROM_SENSOR_SPECIFIC_SIZE + 1];
    memcpy(id, data->sensor_specific, HAT_EEPROM_SENSOR_SPECIFIC_SIZE);
    id[HAT_EEPROM_SENSOR_SPECIFIC_SIZE] = '\0';
    OUT("%s", kStars);
    OUT("EEPRROM Parameters: 0x%08X\n", unsigned(reinterpret_cast<uintptr_t>(data)));
    OUT("   Sensor ID: %s\n", id);
    const hat_eeprom_version& v = data->version;
    char snum[17];
    memcpy(snum, v.snum, 16);
    snum[16] = '\0';
    OUT("   Version:\n");
    OUT("     camera_module_ver: %d\n", v.camera_module_ver);
    OUT("     sensor_ver       : %d\n", v.sensor_ver);
    OUT("     isp_ver          : %d\n", v.isp_ver);
    OUT("     firmware_ver     : %d\n", v.firmware_ver);
    OUT("     eeprom_data_ver  : %d\n", v.eeprom_data_ver);
    OUT("     pcb_fpc_ver      : %d\n", v.pcb_fpc_ver);
    OUT("     opt_mech_ver     : %d\n", v.opt_mech_ver);
    OUT("     shading_data_ver : %d\n", v.shading_data_ver);
    OUT("     register_map     : %d\n", v.register_map);
    OUT("     sw_version       : %d.%d.%d\n", v.sw_version[0], v.sw_version[1], v.sw_version[2]);
    OUT("     snum             : %s\n", snum);
    OUT(" \n");
    OUT("   Center:\n");
    OUT("     color_temp_count : %d\n", data->center.color_temp_count);
    if (data->center.spots) {
        for (int i = 0; i < data->center.color_temp_count; i++) {
            const hat_eeprom_spot& s = data->center.spots[i];
            OUT("     spots[%2d]        : 0x%08X\n", i, unsigned(reinterpret_cast<uintptr_t>(&s)));
            OUT("       color_temp     : %d\n", s.color_temp);
            OUT("       R              : %d\n", s.R);
            OUT("       Gr             : %d\n", s.Gr);
            OUT("       B              : %d\n", s.B);
            OUT("       Gb             : %d\n", s.Gb);
        }
    }
    OUT(" \n");
    OUT("   LSC:\n");
    OUT("     xsz              : %d\n", data->lsc.xsz);
    OUT("     ysz              : %d\n", data->lsc.ysz);
    OUT("     numc             : %d\n", int(data->lsc.numc));
    if (data->lsc.gridsp) {
        static const char* const names[4] = {"R ", "Gr", "B ", "Br"};
        for (int i = 0; i < int(data->lsc.numc); i++) {
            const hat_eeprom_lsc_grid& g = data->lsc.gridsp[i];
            OUT("     gridsp[%2d]       : 0x%08X\n", i, unsigned(reinterpret_cast<uintptr_t>(&g)));
            OUT("       color_temp     : %d\n", g.color_temp);
            for (int c = 0; c < 4; c++)
                OUT("       center %s      : X=%-4d, Y=%-4d, valid=%d\n", names[c], g.center[c].X,
                    g.center[c].Y, g.center[c].valid);
            if (g.pdata)
                for (int j = 0; j < data->lsc.xsz * data->lsc.ysz; j++)
                    OUT("       pdata[%2d]      : R=%3d, Gr=%3d, B=%3d, Gb=%3d\n", j, g.pdata[j].R,
                        g.pdata[j].Gr, g.pdata[j].B, g.pdata[j].Gb);
        }
    }
    const hat_eeprom_positions& pos = data->positions;
    OUT(" \n");
    OUT("   Position:\n");
    OUT("     inf_pos_max      : %d\n", pos.inf_pos_max);
    OUT("     inf_pos_typ      : %d\n", pos.inf_pos_typ);
    OUT("     inf_pos_min      : %d\n", pos.inf_pos_min);
    OUT("     mac_pos_max      : %d\n", pos.mac_pos_max);
    OUT("     mac_pos_typ      : %d\n", pos.mac_pos_typ);
    OUT("     mac_pos_min      : %d\n", pos.mac_pos_min);
    OUT("     tal              : %d\n", pos.tal);
    OUT("     tah              : %d\n", pos.tah);
    OUT("     tbl              : %d\n", pos.tbl);
    OUT("     tbh              : %d\n", pos.tbh);
    OUT("     period           : %d\n", pos.period);
    OUT("     pulse_time       : %d\n", pos.pulse_time);
    OUT(" \n");
    OUT("   BlackLevel:\n");
    for (int i = 0; i < int(HAT_EEPROM_BLACK_COUNT); i++)
        OUT("     gain[%2d]         : R=%3d, Gr=%3d, B=%3d, Gb=%3d\n", i, data->black[i].R,
            data->black[i].Gr, data->black[i].B, data->black[i].Gb);
    OUT(" \n");
    OUT("   DPC:\n");
    OUT("     dpix_cnt         : %d\n", data->dpc.dpix_cnt);
    if (data->dpc.dpix_info) {
        for (int i = 0; i < data->dpc.dpix_cnt; i++) {
            const hat_eeprom_dpix& x = data->dpc.dpix_info[i];
            OUT("     dpix_info #%-2d : 0x%08X\n", i, unsigned(reinterpret_cast<uintptr_t>(&x)));
            OUT("       noise      : %d\n", x.noise);
            OUT("       x_coord    : %d\n", x.x_coord);
            OUT("       y_coord    : %d\n", x.y_coord);
        }
    }
    OUT(" \n");
    OUT("%s", kStars);
#undef OUT
}

// ---- Parse and reload ----

int haips_eeprom_parse(hatp_eeprom_ctx* ctx, uint32_t pipe, hat_eeprom_image* image)
{
    int fd = -1;
    hat_iface_eeprom* table = nullptr;
    int result = entity(ctx, pipe, &fd, &table, __func__);
    if (result != 0)
        return result;
    if (!table)
        return -1;
    if (!table->parse) {
        ZQT_ERR(hal_eeprom_level, "%4d:%s: Not implemented parse()\n");
        return -1;
    }
    if (!image) {
        ZQT_ERR(hal_eeprom_level, "%4d:%s: Invalid arguments!\n");
        return -1;
    }
    result = table->parse(&table->head, static_cast<hat_eeprom_data*>(ctx), image);
    if (result != 0) {
        ZQT_ERR(hal_eeprom_level, "%4d:%s: Specific EEPROM parser fail!\n");
        return result;
    }
    HAL_LINE(hal_eeprom_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "EEPROM parser complete successful!\n");
    haip_eeprom_info_print(static_cast<hat_eeprom_data*>(ctx), kDumpBit);
    if (hal_eeprom_level & kDumpBit) {
        haip_eeprom_hex_dump("EEPROM Dump  ", image->data, uint32_t(image->length));
        __android_log_print(ANDROID_LOG_ERROR, zqt_dbg_name, "%s", kStars);
    }
    return 0;
}

int haips_eeprom_reload(hatp_eeprom_ctx* ctx, uint32_t pipe)
{
    int fd = -1;
    hat_iface_eeprom* table = nullptr;
    int result = entity(ctx, pipe, &fd, &table, __func__);
    if (result != 0)
        return result;
    hat_eeprom_image* slot = haip_eeprom_get_eeprom(ctx, 0);
    (void)haips_eeprom_release_data(slot);
    if (!table || !table->auto_read)
        return 0;
    result = table->auto_read(&table->head, fd, slot);
    if (result < 0) {
        (void)haips_eeprom_release_data(slot);
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Can't read data from auto_read function\n");
        return result;
    }
    return haips_eeprom_parse(ctx, pipe, slot);
}

// ---- Public operations ----

int hai_eeprom_reset(hat_handle* hal, uint32_t pipe)
{
    ZQT_FUNC(hal_eeprom_level, "%4d:%s: Enter (hal=%p, pipe=%u)\n", (void*)hal, pipe);
    int result;
    hatp_eeprom_ctx* ctx = store(hal, __func__, &result);
    if (!ctx)
        return result;
    result = haip_eeprom_release(ctx);
    if (result == 0)
        (void)haips_eeprom_reload(ctx, pipe); // a module without auto-read still resets
    return result;
}

int hai_eeprom_set_filename(hat_handle* hal, uint32_t pipe, const char* path)
{
    ZQT_FUNC(hal_eeprom_level, "%4d:%s: Enter (hal=%p, pipe=%u, path=%s)\n", (void*)hal, pipe,
        path ? path : "-");
    int result;
    hatp_eeprom_ctx* ctx = store(hal, __func__, &result);
    if (!ctx)
        return result;
    if (!path) {
        invalid_arguments(__func__);
        return -1;
    }
    hat_eeprom_image* slot = haip_eeprom_get_eeprom(ctx, 1);
    (void)haips_eeprom_release_data(slot);
    zjx::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        HAL_LINE(hal_eeprom_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%s: Can't open file %s - %s\n",
            __func__, path, strerror(errno));
        return -1;
    }
    for (;;) {
        auto* grown
            = static_cast<uint8_t*>(realloc(slot->data, size_t(slot->allocated) + kReadChunk));
        if (!grown)
            break;
        slot->data = grown;
        slot->allocated += int32_t(kReadChunk);
        ssize_t got = read(fd.get(), slot->data + slot->length, kReadChunk);
        if (got < 0)
            break;
        slot->length += int32_t(got);
        if (slot->length != slot->allocated)
            break;
    }
    int error = errno;
    fd.reset();
    ZQT_LAYER(hal_eeprom_level, 0, "%4d:%s: Read eeprom data with size: %d\n", slot->length);
    if (slot->length == 0) {
        (void)haips_eeprom_release_data(slot);
        HAL_LINE(hal_eeprom_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR,
            "%s: Can't read data from file %s - %s\n", __func__, path, strerror(error));
        return -1;
    }
    if (hal_eeprom_level & kFileDumpBit)
        haip_eeprom_hex_dump("EEPROM", slot->data, uint32_t(slot->length));
    return haips_eeprom_parse(ctx, pipe, slot);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_set_binary(hat_handle* hal, uint32_t pipe, const void* data, int32_t size)
{
    ZQT_FUNC(
        hal_eeprom_level, "%4d:%s: Enter (hal=%p, pipe=%u, size=%d)\n", (void*)hal, pipe, size);
    int result;
    hatp_eeprom_ctx* ctx = store(hal, __func__, &result);
    if (!ctx)
        return result;
    if (!data || size <= 0) {
        invalid_arguments(__func__);
        return -1;
    }
    hat_eeprom_image* slot = haip_eeprom_get_eeprom(ctx, 1);
    (void)haips_eeprom_release_data(slot);
    slot->data = static_cast<uint8_t*>(malloc(size_t(size)));
    if (!slot->data) {
        ZQT_WARN(hal_eeprom_level, "%4d:%s: Can't allocate memory with size %d\n", size);
        return -1;
    }
    slot->allocated = slot->length = size;
    memcpy(slot->data, data, size_t(size));
    return haips_eeprom_parse(ctx, pipe, slot);
}

// reach-kept: HAL interface; no component calls it through the HAL object
uint8_t* hai_eeprom_get_binary_ptr(hat_handle* hal, uint32_t)
{
    int result;
    hatp_eeprom_ctx* ctx = store(hal, __func__, &result);
    return ctx && ctx->image[1].length > 0 ? ctx->image[1].data : nullptr;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int32_t hai_eeprom_get_binary_size(hat_handle* hal, uint32_t)
{
    int result;
    hatp_eeprom_ctx* ctx = store(hal, __func__, &result);
    if (!ctx)
        return result < 0 ? result : -1;
    return ctx->image[1].length;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_get_version(hat_handle* hal, uint32_t, hat_eeprom_version* version)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, version != nullptr, HAT_EEPROM_VERSION, __func__, &result);
    if (ctx)
        *version = ctx->version;
    return result;
}

int hai_eeprom_get_sensetivity_array(hat_handle* hal, uint32_t, hat_eeprom_lsc** lsc)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, lsc != nullptr, HAT_EEPROM_SHADING, __func__, &result);
    if (ctx)
        *lsc = &ctx->lsc;
    return result;
}

int hai_eeprom_get_center_sensetivity(hat_handle* hal, uint32_t, hat_eeprom_center** center)
{
    int result;
    hatp_eeprom_ctx* ctx
        = part(hal, center != nullptr, HAT_EEPROM_CENTER_SENSITIVITY, __func__, &result);
    if (ctx)
        *center = &ctx->center;
    return result;
}

int hai_eeprom_get_lens_positions(hat_handle* hal, uint32_t, hat_eeprom_positions** positions)
{
    int result;
    hatp_eeprom_ctx* ctx
        = part(hal, positions != nullptr, HAT_EEPROM_LENS_POSITIONS, __func__, &result);
    if (ctx)
        *positions = &ctx->positions;
    return result;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_get_data_pedestal(hat_handle* hal, uint32_t, int16_t* pedestal)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, pedestal != nullptr, HAT_EEPROM_PEDESTAL, __func__, &result);
    if (ctx)
        *pedestal = ctx->pedestal;
    return result;
}

int hai_eeprom_get_black_level(hat_handle* hal, uint32_t, hat_eeprom_black* destination, int count)
{
    int result;
    hatp_eeprom_ctx* ctx
        = part(hal, destination != nullptr && count > 0, HAT_EEPROM_BLACK_LEVEL, __func__, &result);
    if (ctx) {
        int n = count < int(HAT_EEPROM_BLACK_COUNT) ? count : int(HAT_EEPROM_BLACK_COUNT);
        memcpy(destination, ctx->black, sizeof(hat_eeprom_black) * size_t(n));
    }
    return result;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_get_otp(hat_handle* hal, uint32_t, uint8_t* otp)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, otp != nullptr, HAT_EEPROM_OTP, __func__, &result);
    if (ctx)
        memcpy(otp, ctx->otp, HAT_EEPROM_OTP_SIZE);
    return result;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_get_dpc(hat_handle* hal, uint32_t, hat_eeprom_dpc* dpc)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, dpc != nullptr, HAT_EEPROM_DPC, __func__, &result);
    if (ctx)
        *dpc = ctx->dpc;
    return result;
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_eeprom_get_sensor_specific(
    hat_handle* hal, uint32_t, uint8_t* destination, uint32_t max_size)
{
    int result;
    hatp_eeprom_ctx* ctx = part(hal, destination != nullptr && max_size != 0,
        HAT_EEPROM_SENSOR_SPECIFIC, __func__, &result);
    if (ctx)
        memcpy(destination, ctx->sensor_specific,
            max_size < HAT_EEPROM_SENSOR_SPECIFIC_SIZE ? max_size
                                                       : HAT_EEPROM_SENSOR_SPECIFIC_SIZE);
    return result;
}
