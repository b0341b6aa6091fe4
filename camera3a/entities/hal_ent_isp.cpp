// The ISP entity's object and its H3A half: the private context with the staging areas, the
// AEWB, AF and histogram configuration requests that the settings writer hands down, and the
// current-frame queries and statistics reads with which the statistics queues fetch each
// frame's statistics. Payloads are built byte by byte in the driver's 32-bit layout.
#include "hal_ent_isp.h"

#include "zjx/base/byte_order.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <initializer_list>

#include "hal_ent_log.h"
#include "hal_log.h"

ZQT_DBG_VARIABLE(halcamisp, "halcamisp", "HAL Private - Camera ISP Private", 7);

namespace {

constexpr uint32_t kBitTiming = 0x20000;
constexpr uint32_t kBitAewbDump = 0x40000;
constexpr uint32_t kBitAfDump = 0x80000;
constexpr uint32_t kBitAewbStat = 0x100000;
constexpr uint32_t kBitAfStat = 0x200000;

#define ISP_LINE(mask, priority, format, ...)                                                      \
    ZQT_LOG(halcamisp_level, mask, priority, format __VA_OPT__(, ) __VA_ARGS__)

// Trace line with the time of day: "%4d:%010u:%06u:%s: ...".
#define ISP_STAMPED(mask, format, ...)                                                             \
    HAL_STAMPED(halcamisp_level, mask, format __VA_OPT__(, ) __VA_ARGS__)

bool check_handle(hat_iface* self, const char* function)
{
    if (self != nullptr)
        return true;
    if (halcamisp_level & ZQT_DBG_FATAL)
        zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: Invalid handle\n", (int)getpid(), function);
    return false;
}

void null_pointer(const char* function, int line)
{
    if (halcamisp_level & ZQT_DBG_FATAL)
        zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: NULL pointer %d\n", (int)getpid(), function, line);
}

// The AF driver's own error numbers for a refused configuration.
const char* af_error_text(int error)
{
    switch (error) {
    case 800:
        return "Invalid Horizontal Count";
    case 801:
        return "Invalid Vertical Count";
    case 802:
        return "Invalid Height";
    case 803:
        return "Invalid width";
    case 804:
        return "Invalid Increment";
    case 805:
        return "Invalid horizontal Start";
    case 806:
        return "Invalud vertical Start";
    case 807:
        return "Invalid IIRSH value";
    case 808:
        return "Invalid Coefficient";
    case 809:
        return "Setup not done";
    case 810:
        return "Invalid Threshold";
    case 811:
        return "Engine is busy";
    default:
        return strerror(error);
    }
}

// Where the statistics requests keep their fields.
struct stat_layout {
    unsigned long request;
    const char* name;
    size_t update_at, update_width, frame_at, current_at, time_at;
};
const stat_layout kAewb
    = {VIDIOC_PRIVATE_ISP_AEWB_REQ, "VIDIOC_PRIVATE_ISP_AEWB_REQ", 32, 1, 28, 30, 36};
const stat_layout kAf = {VIDIOC_PRIVATE_ISP_AF_REQ, "VIDIOC_PRIVATE_ISP_AF_REQ", 8, 2, 10, 12, 20};
const stat_layout kHist
    = {VIDIOC_PRIVATE_ISP_HIST_REQ, "VIDIOC_PRIVATE_ISP_HIST_REQ", 4, 1, 6, 8, 16};

int current_number(
    const stat_layout& layout, hat_iface* self, int fd, uint16_t* number, const char* function)
{
    if (!check_handle(self, function))
        return -1;
    if (number == nullptr) {
        null_pointer(function, __LINE__);
        return -1;
    }
    osal_time mark;
    (void)osal_time_now(&mark);
    uint8_t request[52];
    memset(request, 0, sizeof request);
    int result = ioctl(fd, layout.request, request);
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: %s - Error=%d\n", (int)getpid(),
            haes_time_mark(&mark), function, layout.name, result);
    if (result < 0) {
        if (halcamisp_level & ZQT_DBG_ERR)
            zqt_dbg_print(
                ZQT_PRIO_ERROR, "%s: Error %s - %s\n", function, layout.name, strerror(errno));
        return result;
    }
    *number = haes_isp_get_u16(request, layout.current_at);
    return result;
}

// Fills the request of a statistics read and the caller's record in its prepared state.
void prepare_read(
    const stat_layout& layout, uint8_t* request, hat_stat_buffer* buffer, uint16_t number)
{
    memset(request, 0, 52);
    haes_isp_put_u32(request, 0, haes_isp_word(buffer->buffer));
    if (layout.update_width == 2)
        haes_isp_put_u16(request, layout.update_at, 1);
    else
        request[layout.update_at] = 1;
    haes_isp_put_u16(request, layout.frame_at, number);
    buffer->frame = 0xFFFF;
    buffer->curr = 0xFFFF;
    buffer->time[0] = buffer->time[1] = 0;
    buffer->update = 0;
}

// The buffer the driver handed back: the caller's own when it returned the word it was given,
// else the driver's buffer at the address the word holds.
void* returned_buffer(uint32_t word, uint32_t sent, void* caller)
{
    if (word == 0)
        return nullptr;
    if (word == sent)
        return caller;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

void copy_out(const stat_layout& layout, const uint8_t* request, hat_stat_buffer* buffer)
{
    buffer->frame = haes_isp_get_u16(request, layout.frame_at);
    buffer->curr = haes_isp_get_u16(request, layout.current_at);
    buffer->time[0] = haes_isp_get_u32(request, layout.time_at);
    buffer->time[1] = haes_isp_get_u32(request, layout.time_at + 4);
    buffer->update = 1;
}

} // namespace

uint32_t haes_isp_aewb_bytes(uint32_t paxels)
{
    return (paxels / 8) * 144 + (paxels % 8 ? (paxels % 8) * 16 + 16 : 0);
}

uint32_t haes_isp_word(const void* pointer)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    return address <= 0xFFFFFFFFu ? static_cast<uint32_t>(address) : HAES_ISP_FOREIGN_WORD;
}

void haes_isp_put_u16(uint8_t* payload, size_t offset, uint16_t value)
{
    zjx::store_le16(payload + offset, value);
}

void haes_isp_put_u32(uint8_t* payload, size_t offset, uint32_t value)
{
    zjx::store_le32(payload + offset, value);
}

void haes_isp_put_matrix(
    uint8_t* payload, size_t offset, const int16_t matrix[3][3], const int16_t offsets[3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            haes_isp_put_u16(
                payload, offset + 2 * (3 * r + c), static_cast<uint16_t>(matrix[r][c]));
    for (int i = 0; i < 3; i++)
        haes_isp_put_u16(payload, offset + 18 + 2 * i, static_cast<uint16_t>(offsets[i]));
}

uint16_t haes_isp_get_u16(const uint8_t* payload, size_t offset)
{
    return zjx::load_le16(payload + offset);
}

uint32_t haes_isp_get_u32(const uint8_t* payload, size_t offset)
{
    return zjx::load_le32(payload + offset);
}

int haes_isp_create(hat_iface* self, hat_handle* hal)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, hal=%p)\n", (void*)self, (void*)hal);
    if (!check_handle(self, __func__))
        return -1;
    void* memory = mmap(nullptr, sizeof(hatp_isp_ctx), PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    hatp_isp_ctx* ctx
        = memory != MAP_FAILED ? static_cast<hatp_isp_ctx*>(memory) : nullptr; // zero-filled
    if (ctx != nullptr)
        ctx->hal = hal;
    self->priv = ctx; // null: the operations that need it refuse
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", ctx != nullptr ? "ok" : "fail");
    return 0;
}

int haes_isp_destroy(hat_iface* self)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p)\n", (void*)self);
    if (self != nullptr && self->priv != nullptr)
        munmap(self->priv, sizeof(hatp_isp_ctx));
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_isp_aewb_h3a_config(hat_iface* self, int fd, const hat_h3a_aewb_config* cfg)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (!check_handle(self, __func__))
        return -1;
    if (cfg == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    uint8_t payload[24];
    size_t at = 0;
    for (uint16_t v : {cfg->saturation_limit, cfg->win_height, cfg->win_width, cfg->ver_win_count,
             cfg->hor_win_count, cfg->ver_win_start, cfg->hor_win_start, cfg->blk_ver_win_start,
             cfg->blk_win_height, cfg->subsample_ver_inc, cfg->subsample_hor_inc}) {
        haes_isp_put_u16(payload, at, v);
        at += 2;
    }
    payload[22] = cfg->alaw_enable;
    payload[23] = cfg->aewb_enable;
    if (halcamisp_level & kBitAewbDump) {
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "%4d:%s: ==================================================\n", (int)getpid(),
            __func__);
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:  Almost AEWB SCM configuration Registers\n",
            (int)getpid(), __func__);
        const struct {
            const char* name;
            unsigned value;
        } lines[] = {{"win height", cfg->win_height}, {"win width", cfg->win_width},
            {"hz count", cfg->hor_win_count}, {"vt count", cfg->ver_win_count},
            {"hz win start", cfg->hor_win_start}, {"vt win start", cfg->ver_win_start},
            {"sub_hor_inc", cfg->subsample_hor_inc}, {"sub_ver_inc", cfg->subsample_ver_inc},
            {"blkver_win_st", cfg->blk_ver_win_start}, {"blkwin_height", cfg->blk_win_height},
            {"sat_limit", cfg->saturation_limit}, {"aLow", cfg->alaw_enable}};
        for (const auto& line : lines)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:    %-13s: %d\n", (int)getpid(), __func__,
                line.name, line.value);
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:    AEWB SCM     : %s\n", (int)getpid(), __func__,
            cfg->aewb_enable ? "enable" : "disable");
    }
    // A refused configuration is only logged: the next settings write may send it again.
    if (ioctl(fd, VIDIOC_PRIVATE_ISP_AEWB_CFG, payload) != 0) {
        if ((halcamisp_level & (ZQT_DBG_MSG | ZQT_DBG_ERR)) == (ZQT_DBG_MSG | ZQT_DBG_ERR))
            zqt_dbg_print(ZQT_PRIO_ERROR, "%s: Error VIDIOC_PRIVATE_ISP_AEWB_CFG - %s\n", __func__,
                strerror(errno));
    } else if (auto* ctx = static_cast<hatp_isp_ctx*>(self->priv)) {
        ctx->aewb_bytes = haes_isp_aewb_bytes(uint32_t(cfg->hor_win_count) * cfg->ver_win_count);
    }
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

void haips_cam_isp_correct_reg_vals(hat_iface* self, uint8_t* payload)
{
    if (!check_handle(self, __func__) || payload == nullptr)
        return;
    // Paxel sizes and counts go to the registers as (value / 2 - 1) and (value - 1).
    haes_isp_put_u32(payload, 108, haes_isp_get_u32(payload, 108) / 2 - 1);
    haes_isp_put_u32(payload, 112, haes_isp_get_u32(payload, 112) / 2 - 1);
    int32_t increment = static_cast<int32_t>(haes_isp_get_u32(payload, 132) / 2) - 1;
    haes_isp_put_u32(payload, 132, increment < 0 ? 0 : static_cast<uint32_t>(increment));
    haes_isp_put_u32(payload, 128, haes_isp_get_u32(payload, 128) - 1);
    haes_isp_put_u32(payload, 124, haes_isp_get_u32(payload, 124) - 1);
}

int haes_isp_focus_h3a_config(hat_iface* self, int fd, const hat_h3a_af_config* cfg)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (!check_handle(self, __func__))
        return -1;
    if (cfg == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    uint8_t payload[144];
    memset(payload, 0, sizeof payload);
    haes_isp_put_u32(payload, 0, cfg->alaw_enable);
    haes_isp_put_u32(payload, 4, cfg->hmf_enable & 0xFF);
    haes_isp_put_u32(payload, 8, cfg->hmf_threshold);
    haes_isp_put_u32(payload, 12, cfg->rgb_pos <= 5 ? cfg->rgb_pos : 0);
    haes_isp_put_u32(payload, 16, cfg->iir_hz_start);
    for (int i = 0; i < 11; i++) {
        haes_isp_put_u32(payload, 20 + 4 * i, static_cast<uint32_t>(cfg->coef_f_0[i]));
        haes_isp_put_u32(payload, 64 + 4 * i, static_cast<uint32_t>(cfg->coef_f_1[i]));
    }
    const uint32_t paxel[] = {cfg->width, cfg->height, cfg->hz_start, cfg->vt_start, cfg->hz_count,
        cfg->vt_count, cfg->line_incr, cfg->mode};
    for (int i = 0; i < 8; i++)
        haes_isp_put_u32(payload, 108 + 4 * i, paxel[i]);
    payload[140] = cfg->enable != 0 ? 1 : 0;
    if (halcamisp_level & kBitAfDump) {
        zqt_dbg_print(
            ZQT_PRIO_DEBUG, "%4d:%s:  AF SCM configuration Registers\n", (int)getpid(), __func__);
        const struct {
            const char* name;
            unsigned value;
        } lines[] = {{"mode", cfg->mode}, {"width", cfg->width}, {"height", cfg->height},
            {"hz count", cfg->hz_count}, {"vt count", cfg->vt_count}, {"hz start", cfg->hz_start},
            {"iir hz start", cfg->iir_hz_start}, {"vt start", cfg->vt_start},
            {"line incr", cfg->line_incr}, {"rgb pos", cfg->rgb_pos}};
        for (const auto& line : lines)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:    %-12s : %d\n", (int)getpid(), __func__,
                line.name, line.value);
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:    AF SCM       : %s\n", (int)getpid(), __func__,
            cfg->enable ? "enable" : "disable");
        const int32_t* rows[2] = {cfg->coef_f_0, cfg->coef_f_1};
        for (int f = 0; f < 2; f++) {
            const int32_t* c = rows[f];
            zqt_dbg_print(ZQT_PRIO_DEBUG,
                "%4d:%s:  Filter %d : %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d\n", (int)getpid(),
                __func__, f, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]);
        }
    }
    haips_cam_isp_correct_reg_vals(self, payload);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_AF_CFG, payload);
    int error = errno;
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: VIDIOC_PRIVATE_ISP_AF_CFG - Error=%d\n",
            (int)getpid(), haes_time_mark(&mark), __func__, result);
    if (result != 0 && (halcamisp_level & ZQT_DBG_MSG) && (halcamisp_level & ZQT_DBG_ERR))
        zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: Error AF SCM config %s\n", (int)getpid(), __func__,
            af_error_text(error));
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int haes_isp_histogram_h3a_config(hat_iface* self, int fd, const hat_hist_config* cfg)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    if (!check_handle(self, __func__))
        return -1;
    if (cfg == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    // The configuration carries the driver's 52-byte payload as it is to be sent.
    uint8_t payload[52];
    static_assert(sizeof(cfg->payload) == sizeof(payload), "histogram payload is 52 bytes");
    memcpy(payload, cfg->payload, sizeof payload);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_HIST_CFG, payload);
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int haes_isp_current_aewb_statistic_number(hat_iface* self, int fd, uint16_t* number)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    int result = current_number(kAewb, self, fd, number, __func__);
    if (result >= 0 && number != nullptr) {
        ISP_STAMPED(kBitAewbStat, "%4d:%010u:%06u:%s: curr_frame = %5d, frame_number=%d\n", *number,
            *number);
        ZQT_FUNC(halcamisp_level, "%4d:%s: Exit curr_frame %d\n", *number);
    }
    return result;
}

int haes_isp_current_af_statistic_number(hat_iface* self, int fd, uint16_t* number)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    return current_number(kAf, self, fd, number, __func__);
}

int haes_isp_current_hist_statistic_number(hat_iface* self, int fd, uint16_t* number)
{
    ZQT_FUNC(halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d)\n", (void*)self, fd);
    return current_number(kHist, self, fd, number, __func__);
}

int haes_isp_read_aewb_statistic(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
{
    ISP_STAMPED(ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Enter (this=%p, fd=%d, number=%d)\n", (void*)self,
        fd, number);
    if (!check_handle(self, __func__))
        return -1;
    if (buffer == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    ISP_LINE(ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%4d:%s: Frame to get %d, buffer %p\n", number,
        buffer->buffer);
    uint8_t request[52];
    prepare_read(kAewb, request, buffer, number);
    uint32_t sent = haes_isp_get_u32(request, 0);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_AEWB_REQ, request);
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: VIDIOC_PRIVATE_ISP_AEWB_REQ - Error=%d\n",
            (int)getpid(), haes_time_mark(&mark), __func__, result);
    if (result < 0) {
        HAES_ERR_FN(
            halcamisp_level, "%s: Error VIDIOC_PRIVATE_ISP_AEWB_REQ - %s\n", strerror(errno));
    } else {
        ISP_STAMPED(kBitAewbStat,
            "%4d:%010u:%06u:%s: AEWB Statistic: shutter %d, gain %d, shutter_cap %d, gain_cap %d, "
            "dgain %d, "
            "wb_gain_b %d, wb_gain_r %d, wb_gain_gb %d, wb_gain_gr %d, frame_number %d, curr_frame "
            "%d, ts "
            "%6d:%06d, filed_count %d\n",
            (int)haes_isp_get_u32(request, 4), haes_isp_get_u16(request, 8),
            (int)haes_isp_get_u32(request, 12), haes_isp_get_u16(request, 16),
            haes_isp_get_u16(request, 18), haes_isp_get_u16(request, 20),
            haes_isp_get_u16(request, 22), haes_isp_get_u16(request, 24),
            haes_isp_get_u16(request, 26), haes_isp_get_u16(request, 28),
            haes_isp_get_u16(request, 30), (int)haes_isp_get_u32(request, 36),
            (int)haes_isp_get_u32(request, 40), (int)haes_isp_get_u32(request, 48));
        uint32_t word = haes_isp_get_u32(request, 0);
        if (word == 0 && result == 0) {
            ISP_LINE(ZQT_DBG_WARN, ZQT_PRIO_WARN,
                "%4d:%s: Warnning AEWB NULL buffer, Requested %d, Returned %d\n", number,
                haes_isp_get_u16(request, 28));
            result = -1;
        } else {
            copy_out(kAewb, request, buffer);
            buffer->buffer = returned_buffer(word, sent, buffer->buffer);
            // The driver's own buffer holds the statistics of the grid it accepted, not the
            // caller's buffer size: readers are bounded by what it holds.
            auto* ctx = static_cast<hatp_isp_ctx*>(self->priv);
            if (word != sent && ctx && buffer->size > ctx->aewb_bytes)
                buffer->size = ctx->aewb_bytes;
        }
    }
    ISP_STAMPED(ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Exit %s current frame %d, %d:%d\n",
        result == 0 ? "Ok" : "fail", buffer->curr, (int)buffer->time[0], (int)buffer->time[1]);
    return result;
}

int haes_isp_read_focus_statistic(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
{
    ISP_STAMPED(ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Enter (this=%p, fd=%d, number=%d)\n", (void*)self,
        fd, number);
    if (!check_handle(self, __func__))
        return -1;
    if (buffer == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    uint8_t request[52];
    prepare_read(kAf, request, buffer, number);
    uint32_t sent = haes_isp_get_u32(request, 0);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_AF_REQ, request);
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: VIDIOC_PRIVATE_ISP_AF_REQ - Error=%d\n",
            (int)getpid(), haes_time_mark(&mark), __func__, result);
    if (result < 0) {
        HAES_ERR_FN(halcamisp_level, "%s: Error VIDIOC_PRIVATE_ISP_AF_REQ - %s\n", strerror(errno));
    } else {
        ISP_LINE(kBitAfStat, ZQT_PRIO_DEBUG,
            "%4d:%s: AF Statisitc: lens_current_position %d, desired_lens_direction %d, update %d, "
            "frame_number "
            "%d, curr_frame %d, ts %6d:%06d, filed_count %d, lens_position %d\n",
            haes_isp_get_u16(request, 4), haes_isp_get_u16(request, 6),
            haes_isp_get_u16(request, 8), haes_isp_get_u16(request, 10),
            haes_isp_get_u16(request, 12), (int)haes_isp_get_u32(request, 20),
            (int)haes_isp_get_u32(request, 24), (int)haes_isp_get_u32(request, 28),
            haes_isp_get_u16(request, 32));
        uint32_t word = haes_isp_get_u32(request, 0);
        if (word == 0) {
            ISP_LINE(ZQT_DBG_ERR, ZQT_PRIO_ERROR,
                "%4d:%s: Error AF NULL buffer, Requested %d, Returned %d\n", number,
                haes_isp_get_u16(request, 10));
            result = -1;
        } else {
            copy_out(kAf, request, buffer);
            buffer->buffer = returned_buffer(word, sent, buffer->buffer);
        }
    }
    ISP_STAMPED(ZQT_DBG_FUNC, "%4d:%010u:%06u:%s: Exit %s frame %d, %d:%d\n",
        result == 0 ? "Ok" : "fail", buffer->frame, (int)buffer->time[0], (int)buffer->time[1]);
    return result;
}

int haes_isp_read_histogram(hat_iface* self, int fd, hat_stat_buffer* buffer, uint16_t number)
{
    ZQT_FUNC(
        halcamisp_level, "%4d:%s: Enter (this=%p, fd=%d, number=%d)\n", (void*)self, fd, number);
    if (!check_handle(self, __func__))
        return -1;
    if (buffer == nullptr) {
        null_pointer(__func__, __LINE__);
        return -1;
    }
    uint8_t request[52];
    prepare_read(kHist, request, buffer, number == 0 ? 1 : number);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_PRIVATE_ISP_HIST_REQ, request);
    if (halcamisp_level & kBitTiming)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: VIDIOC_PRIVATE_ISP_HIST_REQ - Error=%d\n",
            (int)getpid(), haes_time_mark(&mark), __func__, result);
    if (result == 0)
        copy_out(kHist, request, buffer); // the caller's buffer pointer stays
    ZQT_FUNC(halcamisp_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

hat_iface_isp haes_isp_ops = {
    {nullptr, nullptr, nullptr, haes_isp_create, haes_isp_destroy},
    haes_isp_focus_h3a_config,
    haes_isp_aewb_h3a_config,
    haes_isp_current_aewb_statistic_number,
    haes_isp_current_af_statistic_number,
    haes_isp_current_hist_statistic_number,
    haes_isp_read_aewb_statistic,
    haes_isp_read_focus_statistic,
    haes_isp_read_histogram,
    haes_isp_histogram_h3a_config,
    haes_isp_prev_config,
    haes_isp_prevwrapper_config,
    haes_isp_ccdc_config,
    haes_isp_write_contrast,
    haes_isp_write_brightness,
};

hat_sub_module haes_isp_record = {"Private", nullptr, "private", nullptr, nullptr, HAT_ENTITY_ISP,
    HAT_IFACE_COUNT_ISP, &haes_isp_ops.head, 0};
HAT_SUB_MODULE_REGISTER(haes_isp, haes_isp_record);
