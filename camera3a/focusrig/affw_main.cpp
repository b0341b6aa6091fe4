// The library's nine exported operations: the context's creation and deletion, control and
// per-frame processing (whose steps live in the other files), status, the AF section of the
// maker note, version, and store and restore, which keep nothing.
#include <cstdlib>
#include <cstring>
#include <new>

#include "affw_ctx.h"
#include "affw_hal.h"
#include "fw_algo.h"
#include "zjx/base/export.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfocfw, "fwfocfw", "AF/CAF Algorithm - Framework", 3);
ZQT_DBG_VARIABLE(afmain, "afmain", "Main of AF SHR library", 3);

namespace {

const char kTag[] = "AF_SHR";
struct LogTag {
    LogTag() { zqt_dbg_name = kTag; }
} g_log_tag;

void log_windows(const fw_focus_control_in* in)
{
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : active.height = %d\n", int(in->active[3]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : active.width = %d\n", int(in->active[2]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : active.top = %d\n", int(in->active[1]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : active.left = %d\n", int(in->active[0]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : full.height = %d\n", int(in->full[3]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : full.width = %d\n", int(in->full[2]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : full.top = %d\n", int(in->full[1]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : full.left = %d\n", int(in->full[0]));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : pixel_clock = %d\n", int(in->pixel_clock));
    ZQT_MSG(fwfocfw_level, "%4d:%s: AFFW : sensitivity = %d\n", int(in->sensitivity));
}

void null_pointer(int check)
{
    ZQT_FATAL(fwfocfw_level, "%4d:%s: AFFW : NULL pointer %d\n", check);
}

// Releases everything creation may have made; safe on a half-built context.
void release_context(affw_ctx* c, bool link_up)
{
    affw_delete_trace_log(c);
    affw_caf_deinit(c);
    affw_zqt2_dtp_affw_deinit(&c->dtp);
    affw_zqt2_dtp_hllc_deinit(&c->dtp);
    affw_zqt2_dtp_af_deinit(&c->dtp);
    affw_zqt2_dtp_caf_deinit(&c->dtp);
    affw_af_deinit(c);
    if (link_up)
        (void)affw_deinit_hllc(c);
    if (c->caf_debug_file)
        fclose(c->caf_debug_file);
    if (c->filter_file)
        fclose(c->filter_file);
    delete c;
}

int affw_init_modules(affw_ctx* c, fw_focus_create_in* in)
{
    c->hal = in->algo->hal;
    memcpy(c->camera, in->camera, sizeof(c->camera));
    c->camera[sizeof(c->camera) - 1] = '\0';
    if (affw_create_trace_log(c) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW Create: Can not Allocate Trace buffer\n");
        return 1;
    }
    affw_maker_note_reset(c);
    if (affw_caf_create(c) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW Create: Can not allocate CAFLIB context.\n");
        return 1;
    }
    if (affw_init_hllc(c) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW Create: Can not initialize HLLC.\n");
        return 1;
    }
    c->tuning_error = 0;
    if (affw_zqt2_parse_dtp_content(&c->dtp, in->algo->dtp) != 0)
        c->tuning_error = 1; // the first frame fails
    (void)affw_eeprom_apply(c);
    (void)affw_dtp_af_init(c);
    (void)affw_dtp_af_copy(c);
    if (affw_dtp_caf_init(c) == 0)
        (void)affw_dtp_caf_copy(c);
    affw_config_fill(c, in->control);
    c->af_prm.word4 = 0;
    c->af_prm.exposure_time = c->exposure_time;
    c->af_prm.infinity = c->dtp.af.min_position;
    c->af_prm.macro = c->dtp.af.max_position;
    if (affw_af_lib_create(&c->af_prm) != 0) {
        c->affw_state = AFFW_STATE_FAIL;
        ZQT_ERR(
            fwfocfw_level, "%4d:%s: AFFW Create: Unsuccessful creation of AF library instance\n");
        return 2;
    }
    c->af_out.command = AF_INIT_POS;
    c->af_out.found = 0;
    c->af_out.finished = 0;
    c->caf_prm.word0 = 0;
    c->af_out.target = c->af_prm.initial_position;
    if (affw_caf_init(c) != 0) {
        c->affw_state = AFFW_STATE_FAIL;
        ZQT_ERR(
            fwfocfw_level, "%4d:%s: AFFW Create: Unsuccessful creation of CAF library instance\n");
        return 2;
    }
    return 0;
}

void affw_init_context(affw_ctx* c, const fw_focus_control_in* in)
{
    c->skip_counter = c->dtp.affw.af_skip_frames;
    c->flags = (in->face_tracking & 1) ? AFFW_FLAG_FACE_TRACKING : 0;
    c->focus_mode = in->mode;
    affw_set_af_state(c, AF_STATE_SUSPEND);
    affw_set_af_result(c, 0);
    c->control_mode = AF_CTRL_MODE_SUSPEND;
    c->affw_state = AFFW_STATE_INITIALIZED;
    c->bracketing_counter = 0;
    c->expected_reply = 0;
    c->filter_counter = 0;
    c->lens_position = 0;
    if (c->dtp.affw.caf_debug_enable == 1) {
        printf("CAF debug mode enabled!\n");
        c->caf_debug_file = fopen("caf_dbg_output.dat", "wb");
    }
}

int affw_fill_create_output(affw_ctx* c, fw_focus_create_in* in)
{
    if (affw_is_continuous(c->focus_mode)) {
        affw_caf_fill_output(c, in->out);
    } else if (affw_is_single(c->focus_mode)) {
        affw_af_fill_output(c, in->out);
    } else {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW Create: Unexpected focus mode!\n");
        return 1;
    }
    return 0;
}

} // namespace

bool affw_is_continuous(uint32_t mode)
{
    return mode == AF_MODE_CONTINUOUS || mode == AF_MODE_CONTINUOUS_NORMAL
        || mode == AF_MODE_CONTINUOUS_EXTENDED;
}
bool affw_is_single(uint32_t mode) { return mode < 10 && !affw_is_continuous(mode); }
bool affw_is_fixed(uint32_t mode) { return mode == AF_MODE_MANUAL || mode == AF_MODE_HYPERFOCAL; }
bool affw_is_searching(uint32_t mode) { return affw_is_single(mode) && !affw_is_fixed(mode); }

uint8_t affw_af_state(const affw_ctx* c) { return c->ancillary[AFANC_STATE]; }
void affw_set_af_state(affw_ctx* c, uint32_t state) { c->ancillary[AFANC_STATE] = uint8_t(state); }
uint8_t affw_af_result(const affw_ctx* c) { return c->ancillary[AFANC_RESULT]; }
void affw_set_af_result(affw_ctx* c, uint32_t result)
{
    c->ancillary[AFANC_RESULT] = uint8_t(result);
}
void affw_count(affw_ctx* c, int offset) { ++c->ancillary[offset]; }
uint8_t affw_counter(const affw_ctx* c, int offset) { return c->ancillary[offset]; }

extern "C" ZJX_EXPORT int auto_focus_version(fw_algo_version* version)
{
    if (!version) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : NULL pointer %d\n", 539);
        return 1;
    }
    version->framework_type = 2;
    version->supplier = 0;
    version->version = 0x1000;
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_create(void** handle, void* create_in)
{
    ZQT_FUNC(fwfocfw_level, "%4d:%s: AFFW : Enter\n");
    auto* in = static_cast<fw_focus_create_in*>(create_in);
    if (!handle || !in || !in->algo || !in->control || !in->out) {
        null_pointer(80);
        return 1;
    }
    log_windows(in->control);
    auto* c = new (std::nothrow) affw_ctx{};
    if (!c) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Can not allocate AFFW context.\n");
        return 1;
    }
    c->hllc_in.fd = -1;
    c->hllc_out.fd = -1;
    *handle = c;
    int r = affw_init_modules(c, in);
    if (r != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error initializing AFFW modules\n");
    } else {
        affw_init_context(c, in->control);
        if (affw_fill_create_output(c, in) != 0) {
            ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error preparing AFFW create output\n");
            r = 2;
        }
    }
    if (r != 0) {
        release_context(c, c->hllc != nullptr);
        *handle = nullptr;
        ZQT_FUNC(fwfocfw_level, "%4d:%s: AFFW : Exit %s\n", "fail");
        return 1;
    }
    ZQT_FUNC(fwfocfw_level, "%4d:%s: AFFW : Exit %s\n", "ok");
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_delete(void* handle)
{
    if (!handle) {
        null_pointer(354);
        return 1;
    }
    release_context(static_cast<affw_ctx*>(handle), true);
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_control(void* handle, void* control, void* unused)
{
    (void)unused;
    auto* c = static_cast<affw_ctx*>(handle);
    auto* k = static_cast<fw_focus_control*>(control);
    if (!c || !k || !k->in || !k->out) {
        ZQT_FUNC(fwfocfw_level, "%4d:%s: AFFW : Exit %s\n", "fail");
        return 1;
    }
    log_windows(k->in);
    if (affw_reset_context(c, k) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error reseting AFFW context.\n");
        return 1;
    }
    if (affw_config_modules(c, k) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error configuring AFFW modules.\n");
        return 1;
    }
    if (affw_calc_h3a_cfg(c) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error calculating H3A configuration.\n");
        return 1;
    }
    if (affw_calc_times(c, k) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error calculating AFFW times.\n");
        return 1;
    }
    if (affw_fill_control_output(c, k) != 0) {
        ZQT_ERR(fwfocfw_level, "%4d:%s: AFFW : Error outputting AFFW control.\n");
        return 1;
    }
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_process(void* handle, void* in, void* out)
{
    if (!handle || !in || !out) {
        null_pointer(232);
        return 1;
    }
    return affw_process(static_cast<affw_ctx*>(handle), static_cast<fw_focus_process_in*>(in),
        static_cast<fw_focus_process_out*>(out));
}

extern "C" ZJX_EXPORT int auto_focus_status(void* handle, void* status)
{
    if (!handle || !status) {
        null_pointer(443);
        return 1;
    }
    auto* c = static_cast<affw_ctx*>(handle);
    auto* s = static_cast<fw_focus_status*>(status);
    s->state = affw_af_state(c);
    s->result = affw_af_result(c);
    s->zone = c->zone;
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_mknote(
    void* handle, void* section, uint32_t size, uint32_t size_again)
{
    (void)size;
    (void)size_again;
    if (!handle || !section) {
        null_pointer(416);
        return 1;
    }
    memcpy(section, static_cast<affw_ctx*>(handle)->ancillary, AF_ANCILLARY_SIZE);
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_store(void* handle, void** copy, uint32_t* word)
{
    if (!handle || !copy || !word) {
        null_pointer(481);
        return 1;
    }
    ZQT_WARN(fwfocfw_level, "%4d:%s: AFFW : Not implemented yet !!!\n");
    return 0;
}

extern "C" ZJX_EXPORT int auto_focus_restore(void* handle, void* copy)
{
    if (!handle || !copy) {
        null_pointer(511);
        return 1;
    }
    ZQT_WARN(fwfocfw_level, "%4d:%s: AFFW : Not implemented yet !!!\n");
    return 0;
}
