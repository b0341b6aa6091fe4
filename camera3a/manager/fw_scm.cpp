// Statistics window configuration: the AEWB windows and AF paxels computed from the pipeline
// geometry into the manager's H3A configurations, which the next settings write loads.
#include <cstring>

#include "drv_general.h"
#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(fwmng);

namespace {

constexpr uint16_t kNoDarkCurrentLimit = 1022 - 64;

void log_aewb(const hat_rect* r, const hat_h3a_aewb_config& c)
{
    if (!(fwmng_level & 0x400))
        return;
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s: AEWB SCM configuration:\n", int(getpid()), __func__);
    zqt_dbg_print(ZQT_PRIO_DEBUG,
        "%4d:%s:     rect:             left  = %5d, top    = %5d, width = %5d, height = %5d\n",
        int(getpid()), __func__, r->left, r->top, r->width, r->height);
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:     Saturation limit: %d\n", int(getpid()), __func__,
        int(c.saturation_limit));
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:     Win size        : width = %5d, height = %5d\n",
        int(getpid()), __func__, int(c.win_width), int(c.win_height));
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%s:     Win count       : width = %5d, height = %5d\n",
        int(getpid()), __func__, int(c.hor_win_count), int(c.ver_win_count));
}

// A pixel counts as saturated from the black level below the top code: the black level is the
// dark-current subtraction that one tuning pass gives for this frame, 64 when it gives none.
// The tuning class's own control record is left as it was.
uint16_t saturation_limit(fw_manager* m)
{
    fw_class_tuning& t = m->tuning;
    const tuning_ctrl saved = t.control;
    t.control.history_reset = 0;
    t.control.flags = TUN_UPD_DCSUB;
    memset(&t.out.dcsub, 0, sizeof(t.out.dcsub));
    int32_t black = 64;
    if (t.ops.handle && class_tuning_process(&t, m->states, m->settings, &m->general) == 0
        && t.out.dcsub.enable)
        black = t.out.dcsub.value;
    t.control = saved;
    const int32_t limit = 1022 - black;
    return uint16_t(limit < 0 ? 0 : limit > 1023 ? 1023 : limit);
}

} // namespace

int mng_configure_aewb_scm(fw_manager* m, const hat_rect* rect, int32_t hor_count,
    int32_t ver_count, hat_h3a_aewb_config* cfg)
{
    if (!m || !rect || !cfg) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    haip_aewb_scm_windows_distribute(rect, cfg, hor_count, ver_count);
    if (cfg->win_width >= 256)
        haip_aewb_scm_windows_distribute(rect, cfg, 2 * hor_count, ver_count);
    cfg->saturation_limit = saturation_limit(m);
    cfg->update = 1;
    cfg->aewb_enable = 1;
    log_aewb(rect, *cfg);
    return 0;
}

int mng_configure_aewb_scm_full_resolution(fw_manager* m)
{
    if (!m) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_ipipe_bound& b = m->states->bound[HAT_IPIPE_OBJECT_AEWB];
    hat_rect rect = b.present ? b.input : hat_rect{0, 0, 640, 480};
    hat_h3a_aewb_config& cfg = m->settings->h3a.aewb;
    haip_aewb_scm_windows_distribute(&rect, &cfg, 36, 128);
    cfg.update = 1;
    cfg.aewb_enable = 1;
    cfg.saturation_limit = kNoDarkCurrentLimit;
    return 0;
}

int mng_configure_af_scm(fw_manager* m, const hat_rect* rect, const uint32_t* request,
    uint16_t again, hat_h3a_af_config* cfg)
{
    if (!m || !rect || !request || !cfg) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    hat_af_scm_request counts{};
    counts.hor_count = request[0];
    counts.ver_count = request[1];
    counts.hor_size = request[2];
    counts.ver_size = request[3];
    haip_focus_scm_windows_distribute(rect, cfg, &counts);
    hat_rect r = *rect;
    const hat_size& limit = m->states->bound[HAT_IPIPE_OBJECT_CCDC].output;
    // Each pass widens the window a pixel on each short side; a pass that reaches the left or
    // top edge is the last, so a window already there is widened once.
    while (cfg->hz_count < request[0] || cfg->vt_count < request[1]) {
        if (cfg->hz_count < request[0]) {
            r.left -= 1;
            r.width += 2;
            if (r.left < 0)
                r.left = 0;
            if (r.left + r.width > limit.width)
                r.width = limit.width - r.left;
        }
        if (cfg->vt_count < request[1]) {
            r.top -= 1;
            r.height += 2;
            if (r.top < 0)
                r.top = 0;
            if (r.top + r.height > limit.height)
                r.height = limit.height - r.top;
        }
        ZQT_WARN(fwmng_level, "%4d:%s: AF SCM is in limit: %5d, %5d, %5d, %5d\n", r.left, r.top,
            r.width, r.height);
        haip_focus_scm_windows_distribute(&r, cfg, &counts);
        if (r.left == 0 || r.top == 0)
            break;
    }
    const uint32_t* f0 = request[44] > again ? request + 33 : request + 9;
    const uint32_t* f1 = request[44] > again ? request + 45 : request + 21;
    for (int i = 0; i < 11; ++i) {
        cfg->coef_f_0[i] = int32_t(f0[i] & 0xFFF);
        cfg->coef_f_1[i] = int32_t(f1[i] & 0xFFF);
    }
    cfg->iir_hz_start = 0;
    cfg->mode = request[8] == 1 ? 1 : 0;
    cfg->hmf_enable = (request[6] & 0xFF) == 1 ? 1 : 0;
    cfg->hmf_threshold = request[7];
    cfg->alaw_enable = request[5] == 1 ? 1 : 0;
    cfg->update = 1;
    cfg->enable = 1;
    return 0;
}

int mng_configure_af_scm_full_resolution(fw_manager* m, hat_h3a_af_config* cfg)
{
    if (!m || !cfg) {
        ZQT_ERR(fwmng_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    af_scm_set_defaults(cfg);
    cfg->update = 1;
    cfg->enable = 0;
    return 0;
}

int mng_disable_aewb_scm(fw_manager* m)
{
    if (!m)
        return -1;
    m->settings->h3a.aewb.update = 1;
    m->settings->h3a.aewb.aewb_enable = 0;
    return 0;
}

int mng_disable_af_scm(fw_manager* m)
{
    if (!m)
        return -1;
    m->settings->h3a.af.update = 1;
    m->settings->h3a.af.enable = 0;
    return 0;
}

// reach-kept: no caller: the server disables the AEWB and AF collections one at a time as they stop.
int mng_disable_scm(fw_manager* m)
{
    if (!m)
        return -1;
    return mng_disable_aewb_scm(m) + mng_disable_af_scm(m);
}
