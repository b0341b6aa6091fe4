// H3A statistics window distribution: the integer arithmetic that lays AEWB and AF paxel
// grids over an image window for the server's statistics configuration, the statistics
// buffer size, and the unpacking of AEWB paxel data.
#include "drv_general.h"

#include <cstring>

#include "hal_log.h"
#include "zjx/base/byte_order.h"

ZQT_DBG_VARIABLE(drv_general, "drvgnrl", "Driver general", 7);

namespace {

constexpr int32_t kAewbMaxHor = 36;
constexpr int32_t kAewbMaxVer = 128;
constexpr uint32_t kAewbMaxPaxels = 36 * 129;

} // namespace

uint32_t haip_maximum_scm_buffer_size()
{
    uint32_t aewb = (kAewbMaxPaxels + kAewbMaxPaxels / 8 + (kAewbMaxPaxels % 8 ? 1 : 0))
        * H3A_AEWB_PAXEL_BYTES;
    uint32_t size = aewb > H3A_AF_BUFFER_BYTES ? aewb : H3A_AF_BUFFER_BYTES;
    ZQT_MSG(drv_general_level, "%4d:%s: H3A buffer size %d\n", (int)size);
    return size;
}

void haip_aewb_scm_windows_distribute(
    const hat_rect* window, hat_h3a_aewb_config* cfg, int32_t a, int32_t b)
{
    if (!window || !cfg) {
        ZQT_ERR(drv_general_level, "%4d:%s: NULL pointer %d\n", 177);
        return;
    }
    if (b > kAewbMaxVer || b <= 0) {
        ZQT_ERR(drv_general_level, "%4d:%s: Invalid  blocks in vertical %d [%dx%d]\n", b, 0,
            kAewbMaxVer);
        return;
    }
    if (a > kAewbMaxHor || a <= 0) {
        ZQT_ERR(drv_general_level, "%4d:%s: Invalid  blocks in horizointal %d [%dx%d]\n", a, 0,
            kAewbMaxHor);
        return;
    }
    const int32_t c = window->width / a;
    const int32_t e = window->height / b;
    int32_t i = 2, j = 2;
    while ((c / i) * (e / j) > 64) {
        if (i > j)
            j += 2;
        else
            i += 2;
    }
    int32_t f = (c / i) * i;
    if (f <= 5)
        f = 6;
    int32_t g = (e / j) * j;
    if (g <= 1)
        g = 2;
    // The halving ends at 0 also for a window of negative size.
    while (a > 0 && window->width < a * f)
        a /= 2;
    while (b > 0 && window->height < b * g)
        b /= 2;
    int32_t hstart = window->left + (window->width - a * f) / 2;
    hstart = (hstart / 2) * 2;
    int32_t vstart = window->top + (window->height - b * g) / 2;
    vstart = (vstart / 2) * 2;

    cfg->saturation_limit = 1022;
    cfg->win_height = static_cast<uint16_t>(g);
    cfg->win_width = static_cast<uint16_t>(f);
    cfg->ver_win_count = static_cast<uint16_t>(b);
    cfg->hor_win_count = static_cast<uint16_t>(a);
    cfg->ver_win_start = static_cast<uint16_t>(vstart);
    cfg->hor_win_start = static_cast<uint16_t>(hstart);
    cfg->blk_ver_win_start = static_cast<uint16_t>(cfg->ver_win_start + g * (b - 1) + 2);
    cfg->blk_win_height = 2;
    cfg->subsample_ver_inc = static_cast<uint16_t>(j);
    cfg->subsample_hor_inc = static_cast<uint16_t>(i);

    if (drv_general_level & 0x40) {
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     top    : %lu\n",
            (unsigned long)window->top);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     left   : %lu\n",
            (unsigned long)window->left);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     width  : %lu\n",
            (unsigned long)window->width);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     height : %lu\n",
            (unsigned long)window->height);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s: AEWB SCM configuration\n");
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Input win       : %d x %d\n",
            window->width, window->height);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Paxel size      : %d x %d\n",
            f, g);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Paxel count     : %d x %d\n",
            a, b);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Start Position  : %d x %d\n",
            hstart, vstart);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Increment       : %d x %d\n",
            i, j);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Black line      : %d\n",
            (int)cfg->blk_ver_win_start);
        ZQT_LOG(drv_general_level, 0x40, ZQT_PRIO_DEBUG, "%4d:%s:     Pix in Pax      : %u\n",
            (unsigned)((g / j) * (f / i)));
    }
}

void haip_focus_scm_windows_distribute(
    const hat_rect* window, hat_h3a_af_config* cfg, const hat_af_scm_request* request)
{
    if (!window || !cfg || !request) {
        ZQT_ERR(drv_general_level, "%4d:%s: NULL pointer %d\n", 319);
        return;
    }
    uint32_t a = request->hor_count, b = request->ver_count;
    uint32_t hs = request->hor_size, vs = request->ver_size;
    if (a == 0)
        a = 1;
    if (a > 36)
        a = 36;
    if (b == 0)
        b = 1;
    if (b > 128)
        b = 128;
    const uint32_t width = static_cast<uint32_t>(window->width);
    const uint32_t height = static_cast<uint32_t>(window->height);

    uint32_t f = (hs * width) / (a * 256);
    if (f != 16 && f != 256) {
        if (f <= 15) {
            hs += 1;
            if (hs > 256) {
                hs = 256;
                if (a > 1)
                    a -= 1;
            }
        } else if (f > 256) {
            hs -= 1;
            if (hs == 0) {
                hs = 1;
                a += 1;
                if (a > 36)
                    a = 1;
            }
        } else if (f & 1) {
            if (width >= a * (f + 1))
                f += 1;
            else
                f -= 1;
        }
    }
    uint32_t g = (vs * height) / (b * 256);
    if (g != 2 && g != 256) {
        if (g <= 1) {
            vs += 1;
            if (vs > 256) {
                vs = 256;
                if (b > 1)
                    b -= 1;
            }
        } else if (g > 256) {
            vs -= 1;
            if (vs == 0) {
                vs = 1;
                if (b < 128)
                    b += 1;
            }
        }
    }
    int32_t h = static_cast<int32_t>(((width - a * f) >> 1) + static_cast<uint32_t>(window->left));
    if (h & 1)
        h -= 1;
    if (h <= 1)
        h = 2;
    int32_t v = static_cast<int32_t>(((height - b * g) >> 1) + static_cast<uint32_t>(window->top));

    cfg->width = f;
    cfg->height = g;
    cfg->hz_start = static_cast<uint32_t>(h);
    cfg->vt_start = static_cast<uint32_t>(v);
    cfg->hz_count = a;
    cfg->vt_count = b;
    cfg->line_incr = 1;

    if (drv_general_level & 0x80) {
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s: Input: %d,%d %dx%d count %ux%u size %ux%u\n", window->left, window->top,
            window->width, window->height, request->hor_count, request->ver_count,
            request->hor_size, request->ver_size);
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s: Output:\n");
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s:     Paxel  : Hor. = %5d, Ver.= %5d\n", (int)f, (int)g);
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s:     Count  : Hor. = %5d, Ver.= %5d\n", (int)a, (int)b);
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s:     Start  : Hor. = %5d, Ver.= %5d\n", h, v);
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG, "%4d:%s:     Inc.   : Line = %5d\n", 1);
        ZQT_LOG(drv_general_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s:     Size   : Hor. = %5d, Ver.= %5d\n", (int)hs, (int)vs);
    }
}

void af_scm_set_defaults(hat_h3a_af_config* cfg)
{
    if (!cfg)
        return;
    cfg->hz_count = 36;
    cfg->vt_count = 128;
    cfg->hz_start = 2;
    cfg->vt_start = 2;
    cfg->width = 127;
    cfg->height = 127;
    cfg->line_incr = 0;
    cfg->hmf_enable &= ~0xFFu;
    cfg->hmf_threshold = 0;
    for (int k = 0; k < 11; k++) {
        cfg->coef_f_0[k] = 1024;
        cfg->coef_f_1[k] = 1024;
    }
    cfg->mode = 0;
    cfg->rgb_pos = 0;
    cfg->enable = 0;
    cfg->update = 1;
}

int haip_aewb_paxel_unpack(const hat_aewb_unpack_src* src, uint16_t* dst)
{
    if (!src || !dst)
        return 1;
    // A colour position outside the paxel's eight words would read another paxel's data.
    if (src->a > 7 || src->b > 7 || src->g1 > 7 || src->g2 > 7)
        return 1;
    const uint32_t n = src->hor_count * src->ver_count;
    auto unpack = [&](const uint8_t* paxel, uint32_t k) {
        uint32_t g1 = zjx::load_le16(paxel + 2 * src->g1), g2 = zjx::load_le16(paxel + 2 * src->g2);
        dst[4 * k + 0] = static_cast<uint16_t>(zjx::load_le16(paxel + 2 * src->b) / 4);
        dst[4 * k + 1] = static_cast<uint16_t>(((g1 + g2) / 2) / 4);
        dst[4 * k + 2] = static_cast<uint16_t>(zjx::load_le16(paxel + 2 * src->a) / 4);
        dst[4 * k + 3] = 1;
    };
    const uint32_t groups = n / 8;
    if (groups && !src->data)
        return 1;
    for (uint32_t group = 0; group < groups; group++)
        for (uint32_t p = 0; p < 8; p++)
            unpack(
                src->data + group * H3A_AEWB_GROUP_BYTES + p * H3A_AEWB_PAXEL_BYTES, group * 8 + p);
    const uint32_t rest = n % 8;
    if (rest && !src->last_group)
        return 1;
    for (uint32_t p = 0; p < rest; p++)
        unpack(src->last_group + p * H3A_AEWB_PAXEL_BYTES, n - rest + p);
    return 0;
}
