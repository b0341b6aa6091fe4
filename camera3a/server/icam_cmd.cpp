// The server's command handlers. INIT builds the camera pipeline from the configuration
// (platform, HAL, image pipe, EEPROM, tuning data) and the 3A framework manager with its
// algorithms, RELEASE takes them down; AE/AWB start and stop switch the algorithms, the
// statistics and their events. Status and maker note come from the algorithms; the commands
// whose algorithms this build does not carry (focus, settings, faces) are answered with -1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "drv_general.h"
#include "fw_convert.h"
#include "fw_manager.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "hal_stat.h"
#include "icam_core.h"
#include "maker_note.h"
#include "platform.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"
#include "zjx/base/byte_order.h"

ZQT_DBG_EXTERN(core);

namespace {

// Image-pipe objects asked of the HAL at INIT, in this order.
const uint32_t kDefaultObjects[] = {
    HAT_IPIPE_OBJECT_SENSOR_PHY,
    HAT_IPIPE_OBJECT_SENSOR_OUT,
    HAT_IPIPE_OBJECT_CSI2,
    HAT_IPIPE_OBJECT_CCDC,
    HAT_IPIPE_OBJECT_AEWB,
    HAT_IPIPE_OBJECT_AF,
    HAT_IPIPE_OBJECT_PREVIEWER,
    HAT_IPIPE_OBJECT_RESIZER,
    HAT_IPIPE_OBJECT_MEMORY_DST,
    HAT_IPIPE_OBJECT_LENS,
    HAT_IPIPE_OBJECT_FLASH,
    HAT_IPIPE_OBJECT_EEPROM,
};
constexpr uint32_t kDefaultObjectCount = sizeof(kDefaultObjects) / sizeof(kDefaultObjects[0]);

void light_off(icam_ctx* ctx)
{
    ctx->settings.light_source.torch.update = 1;
    ctx->settings.light_source.torch.enable = 0;
    ctx->settings.light_source.torch.intensity = 0;
}

uint32_t config_count(icam_ctx* ctx, const char* key, uint32_t fallback)
{
    const char* value = platform_env_get(ctx->platform, "VFinder", key);
    uint32_t n = value ? uint32_t(strtoul(value, nullptr, 10)) : 0;
    return n == 0 ? fallback : n;
}

bool tracking_on(icam_ctx* ctx, const char* key)
{
    const char* value = platform_env_get(ctx->platform, "VFINDER", key);
    return !(value && strcasecmp(value, "disable") == 0);
}

int fail_create(icam_ctx* ctx, const char* message)
{
    ZQT_ERR(core_level, "%4d:%s: %s\n", message);
    icam_free_resources(ctx, 0);
    return -1;
}

// A field of a client record as its trace prints it: name, offset and width.
enum class field_kind { word, s16, u16, s8, u8 };
struct record_field {
    const char* name;
    uint32_t offset;
    field_kind kind;
};

int field_value(const uint8_t* record, const record_field& f)
{
    const uint8_t* p = record + f.offset;
    switch (f.kind) {
    case field_kind::word:
        return int32_t(zjx::load_le32(p));
    case field_kind::s16:
        return int16_t(zjx::load_le16(p));
    case field_kind::u16:
        return zjx::load_le16(p);
    case field_kind::s8:
        return int8_t(p[0]);
    case field_kind::u8:
        break;
    }
    return p[0];
}

// Prints each group's heading and one line "<prefix><name> = <value>" per field.
struct record_group {
    const char* heading;
    const record_field* fields;
    size_t count;
};

void print_record(
    const uint8_t* record, const char* prefix, const record_group* groups, size_t group_count)
{
    for (size_t g = 0; g < group_count; ++g) {
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%s", groups[g].heading);
        for (size_t i = 0; i < groups[g].count; ++i)
            zqt_dbg_print(ZQT_PRIO_DEBUG, "   %s%s = %d\n", prefix, groups[g].fields[i].name,
                field_value(record, groups[g].fields[i]));
    }
}

using fk = field_kind;
// The frame rate, the AWB manual value, the AF manual position and the view-finder mode are
// not printed.
const record_field kSettingsAe[] = {{"ae.mode", 0, fk::word}, {"ae.spot_weighting", 4, fk::word},
    {"ae.iso", 8, fk::word}, {"ae.compensation", 12, fk::s8}, {"ae.gain", 13, fk::u8},
    {"ae.exposure_time", 16, fk::word}, {"ae.luma", 20, fk::u16}, {"ae.luma_target", 22, fk::u16},
    {"ae.thresh_target", 24, fk::u8}, {"ae.speed", 25, fk::u8}, {"ae.sensitivity", 27, fk::u8},
    {"ae.aperture", 28, fk::u8}, {"ae.lens_shade", 29, fk::u8}, {"ae.exposure_window", 31, fk::u8},
    {"ae.window_perc", 32, fk::u8}, {"ae.exposure_win_width", 34, fk::u16},
    {"ae.exposure_win_height", 36, fk::u16}, {"ae.exposure_win_xstart", 38, fk::u16},
    {"ae.exposure_win_ystart", 40, fk::u16}};
const record_field kSettingsAwb[] = {{"awb.mode", 44, fk::word}, {"awb.speed", 52, fk::u8},
    {"awb.sensitivity", 53, fk::u8}, {"awb.gain_red", 55, fk::u8}, {"awb.gain_blue", 56, fk::u8},
    {"awb.wb_red", 58, fk::u16}, {"awb.wb_green", 60, fk::u16}, {"awb.wb_blue", 62, fk::u16},
    {"awb.gain_red_min", 64, fk::u8}, {"awb.gain_red_max", 65, fk::u8},
    {"awb.gain_blue_min", 66, fk::u8}, {"awb.gain_blue_max", 67, fk::u8}};
const record_field kSettingsAf[]
    = {{"af.focus_mode", 68, fk::word}, {"af.spot_weighting", 72, fk::word}};
const record_field kSettingsGeneral[] = {{"general.flicker_avoidance", 96, fk::word},
    {"general.scene", 100, fk::word}, {"general.effects", 104, fk::word},
    {"general.flash_mode", 108, fk::word}, {"general.focus_assist", 112, fk::word},
    {"general.privacy_light", 116, fk::word}, {"general.torch_light", 120, fk::word},
    {"general.sharpness", 124, fk::s8}, {"general.saturation", 125, fk::s8},
    {"general.brightness", 126, fk::s8}, {"general.contrast", 127, fk::s8},
    {"general.ft.ae", 128, fk::word}, {"general.ft.awb", 132, fk::word},
    {"general.ft.af", 136, fk::word}, {"general.ft.caf", 140, fk::word}};
const record_field kSettingsCaf[]
    = {{"caf.focus_mode", 80, fk::word}, {"caf.spot_weighting", 84, fk::word}};
#define ICAM_GROUP(heading, fields)                                                                \
    {                                                                                              \
        heading, fields, sizeof(fields) / sizeof(fields[0])                                        \
    }
const record_group kSettingsGroups[] = {ICAM_GROUP("settings->AE Settings\n", kSettingsAe),
    ICAM_GROUP("settings->AWB Settings\n", kSettingsAwb),
    ICAM_GROUP(" settings->AF Settings\n", kSettingsAf),
    ICAM_GROUP(" settings->General Settings\n", kSettingsGeneral),
    ICAM_GROUP(" settings->CAF Settings\n", kSettingsCaf)};

const record_field kStatusAe[] = {{"ae.state", 0, fk::s16}, {"ae.flash_intensity_af", 4, fk::word},
    {"ae.flash_intensity_still", 8, fk::word}, {"ae.exposure_status", 12, fk::word},
    {"ae.analog_gain", 16, fk::u16}, {"ae.digital_gain", 18, fk::u16},
    {"ae.exposure_time", 20, fk::word}, {"ae.total_exposure", 24, fk::word},
    {"ae.ev_compensation", 28, fk::s16}, {"ae.iso_value", 30, fk::u16}, {"ae.aperture", 32, fk::u8},
    {"ae.camera_shake", 36, fk::word}, {"ae.shutter_cap", 40, fk::word},
    {"ae.again_cap", 44, fk::word}};
const record_field kStatusAwb[] = {{"awb.status", 48, fk::word}, {"awb.awb_index", 52, fk::word},
    {"awb.dgain", 56, fk::word}, {"awb.gain0", 60, fk::word}, {"awb.gain1", 64, fk::word},
    {"awb.gain2", 68, fk::word}, {"awb.gain3", 72, fk::word}, {"awb.color_temp", 76, fk::word}};
const record_field kStatusAf[]
    = {{"af.status", 80, fk::word}, {"af.result", 84, fk::word}, {"af.af_window", 88, fk::u16}};
const record_group kStatusGroups[] = {ICAM_GROUP(" ICam_Status.ae\n", kStatusAe),
    ICAM_GROUP(" ICam_Status.awb\n", kStatusAwb), ICAM_GROUP(" ICam_Status.af\n", kStatusAf)};
#undef ICAM_GROUP

void print_status(const uint8_t* status)
{
    if (!(core_level & ZQT_DBG_LAYER(2)))
        return;
    const char* rule = "=========================== ICam_Status===========================\n";
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%s", rule);
    print_record(
        status, "ICam_Status.", kStatusGroups, sizeof(kStatusGroups) / sizeof(kStatusGroups[0]));
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%s", rule);
}

} // namespace

void icam_print_settings(const uint8_t* settings)
{
    if (core_level & ZQT_DBG_LAYER(1)) {
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "=========================== Write: SICam_Settings ===========================\n");
        print_record(settings, "settings->", kSettingsGroups,
            sizeof(kSettingsGroups) / sizeof(kSettingsGroups[0]));
        zqt_dbg_print(ZQT_PRIO_DEBUG,
            "=========================== Write: ICam_Settings ===========================\n");
    }
    if (core_level & ZQT_DBG_LAYER(3)) {
        for (uint32_t line = 0; line < ICAM_SETTINGS_SIZE; line += 16) {
            char text[16 * 3 + 1] = {};
            for (uint32_t i = 0; i < 16; ++i)
                snprintf(text + 3 * i, 4, " %02X", settings[line + i]);
            zqt_dbg_print(ZQT_PRIO_ERROR, "%s:%08X:%s\n", "settings",
                uint32_t(reinterpret_cast<uintptr_t>(settings + line)), text);
        }
    }
}

int icam_create(icam_ctx* ctx)
{
    ZQT_FUNC(core_level, "%4d:%s: Enter\n");
    hat_ipipe_object_cfg objects[kDefaultObjectCount];
    for (uint32_t i = 0; i < kDefaultObjectCount; ++i)
        objects[i] = hat_ipipe_object_cfg{kDefaultObjects[i], 2, 0};

    if (platform_create(&ctx->platform) != 0)
        return fail_create(ctx, "Can't create platform");
    if (platform_env_read(ctx->platform, PLATFORM_CONFIG_FILE) != 0)
        return fail_create(ctx, "Can't load configuration file");
    ctx->h3a_width = config_count(ctx, "H3A_SIZE_WIDTH", ICAM_H3A_WIDTH_DEFAULT);
    ctx->h3a_height = config_count(ctx, "H3A_SIZE_HEIGHT", ICAM_H3A_HEIGHT_DEFAULT);
    if (tracking_on(ctx, "H3A_TRACKING_AEWB"))
        icam_flags_set(ctx, ICAM_FLAG_TRACK_AEWB);
    else
        icam_flags_clear(ctx, ICAM_FLAG_TRACK_AEWB);
    if (tracking_on(ctx, "H3A_TRACKING_AF"))
        icam_flags_set(ctx, ICAM_FLAG_TRACK_AF);
    else
        icam_flags_clear(ctx, ICAM_FLAG_TRACK_AF);

    if (platform_hal_make(ctx->platform, &ctx->hal) != 0)
        return fail_create(ctx, "Can't load configuration file");
    if (platform_hal_config(ctx->platform, ctx->hal, "HAL_VFinder") != 0)
        return fail_create(ctx, "Can't find View Finder HAL configuration");
    icam_flags_set(ctx, ICAM_FLAG_FLASH | ICAM_FLAG_EEPROM);

    uint32_t count = kDefaultObjectCount;
    if (hai_ipipe_configure(ctx->hal, 0, count, objects) != 0) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (objects[i].accepted) {
                objects[kept++] = objects[i];
                continue;
            }
            if (objects[i].object == HAT_IPIPE_OBJECT_FLASH)
                icam_flags_clear(ctx, ICAM_FLAG_FLASH);
            if (objects[i].object == HAT_IPIPE_OBJECT_EEPROM)
                icam_flags_clear(ctx, ICAM_FLAG_EEPROM);
        }
        count = kept;
        if (hai_ipipe_configure(ctx->hal, 0, count, objects) != 0)
            return fail_create(ctx, "Can't configure Image Pipeline");
    }
    if (hai_ipipe_enable(ctx->hal, 0) != 0)
        return fail_create(ctx, "Can't enable IPIPE #0");
    // From here INIT fails only when the framework cannot be built: the pipe runs without
    // whatever the other steps could not set up, and each of those logs its own failure.
    (void)hai_ipipe_apply_mode(ctx->hal, 0, 1);
    if (ctx->flags & ICAM_FLAG_TRACK_AEWB)
        (void)hai_ipipe_tracking(ctx->hal, 0, HAT_IPIPE_OBJECT_AEWB, HAT_IPIPE_OBJECT_RESIZER);
    if (ctx->flags & ICAM_FLAG_TRACK_AF)
        (void)hai_ipipe_tracking(ctx->hal, 0, HAT_IPIPE_OBJECT_AF, HAT_IPIPE_OBJECT_RESIZER);
    if (ctx->flags & ICAM_FLAG_EEPROM)
        (void)platform_read_eeprom(ctx->platform, ctx->hal, 0);
    if (platform_make_dtp(ctx->platform, ctx->hal, 0, &ctx->dtp) != 0)
        return fail_create(ctx, "Can't load configuration file");

    ctx->manager = mng_create_framework(&ctx->states, &ctx->settings);
    if (!ctx->manager)
        return fail_create(ctx, "Exit - Unable to create framework");
    if (mng_connect_algorithms(ctx->manager) != 0)
        return fail_create(ctx, "Exit - Can't connect algorithms");
    fw_algo_create_in create_in{ctx->hal, ctx->dtp};
    if (mng_create_algorithms(ctx->manager, &create_in, ctx->camera) != 0)
        return fail_create(ctx, "Exit - Can't crete algorithms");
    (void)hai_events_reset(ctx->hal, 0);
    uint32_t size = haip_maximum_scm_buffer_size();
    (void)hai_stat_config(ctx->hal, 0, HAT_STAT_AEWB, 1, size);
    (void)hai_stat_config(ctx->hal, 0, HAT_STAT_AF, 1, size);
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    (void)mng_configure_aewb_scm_full_resolution(ctx->manager);
    (void)mng_configure_af_scm_full_resolution(ctx->manager, &ctx->settings.h3a.af);
    if (ctx->flags & ICAM_FLAG_FLASH)
        light_off(ctx);
    (void)hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    icam_flags_set(ctx, ICAM_FLAG_FIRST_AE);
    ZQT_FUNC(core_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

void icam_free_resources(icam_ctx* ctx, int close_mailboxes)
{
    if (!ctx) {
        ZQT_ERR(core_level, "%4d:%s: Exit - invalid argument\n");
        return;
    }
    // Teardown goes on past a step that fails: everything built is released.
    if (ctx->hal)
        (void)hai_ipipe_disable(ctx->hal, 0);
    if (ctx->manager) {
        (void)mng_destroy_algorithms(ctx->manager);
        (void)mng_disconnect_algorithms(ctx->manager);
        (void)mng_destroy_framework(ctx->manager);
    }
    ctx->manager = nullptr;
    if (ctx->platform)
        (void)platform_destroy(ctx->platform);
    ctx->platform = nullptr;
    if (ctx->dtp)
        (void)ts_dtp_free(ctx->dtp);
    ctx->dtp = nullptr;
    if (ctx->hal)
        (void)hai_manager_destroy(ctx->hal);
    ctx->hal = nullptr;
    icam_flags_clear(
        ctx, ICAM_FLAG_AEWB_SCM | ICAM_FLAG_AF_SCM | ICAM_FLAG_AEWB_EVENT | ICAM_FLAG_AF_EVENT);
    if (close_mailboxes) {
        for (osal_mbox* m : {&ctx->mbox_app, &ctx->mbox_fw}) {
            if (m->message_size == 0)
                continue;
            (void)osal_mailbox_release(m, 1);
            m->message_size = 0;
        }
        // The notice descriptor is a second one on the request mailbox's pipe.
        if (ctx->mbox_notice.message_size != 0) {
            (void)osal_mailbox_close(&ctx->mbox_notice);
            ctx->mbox_notice.message_size = 0;
        }
    }
}

int icam_release(icam_ctx* ctx)
{
    ZQT_FUNC(core_level, "%4d:%s: Enter\n");
    // The states read and the settings write decide RELEASE's result; the rest is teardown.
    int a = hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    if (ctx->flags & ICAM_FLAG_AEWB_EVENT)
        (void)icam_event_aewb(ctx, 0);
    if (ctx->flags & ICAM_FLAG_AF_EVENT)
        (void)icam_event_af(ctx, 0);
    (void)hai_events_reset(ctx->hal, 0);
    (void)hai_stat_reset(ctx->hal, 0);
    if (ctx->flags & ICAM_FLAG_FLASH)
        light_off(ctx);
    int b = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    icam_free_resources(ctx, 0);
    int result = (a == 0 && b == 0) ? 0 : -1;
    ZQT_FUNC(core_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int icam_start_aewb(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Start AE and AWB algorithm: first = %d\n",
        (ctx->flags & ICAM_FLAG_FIRST_AE) ? 1 : 0);
    if ((ctx->flags & ICAM_FLAG_FIRST_AE) || ctx->state == ICAM_STATE_LOADED)
        (void)hai_ipipe_update(ctx->hal, 0, -1);
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    int a = 0;
    fw_class_exposure& ae = ctx->manager->exposure;
    ae.control.max_shutter = 0;
    if (ctx->flags & ICAM_FLAG_FIRST_AE)
        ae.control.load_default = 1;
    else
        icam_ae_priming_pass(ctx, AE_CALC_MODE_ALLOT);
    ae.control.calc_mode = AE_CALC_MODE_PREVIEW;
    (void)icam_event_aewb(ctx, 1);
    (void)class_tuning_configure(&ctx->manager->tuning, MNG_TUNING_PREVIEW, 1);
    if (mng_start(ctx->manager, MNG_ALGO_AEWB_GROUP) != 0)
        ZQT_ERR(core_level, "%4d:%s: Can't start AEWB algorithms\n");
    ctx->states.stat[0].buffer = nullptr;
    ctx->states.stat[0].update = 1;
    a = mng_process(ctx->manager, MNG_ALGO_AEWB_GROUP);
    icam_flags_set(ctx, ICAM_FLAG_TORCH_DUE);
    int b = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    icam_flags_clear(ctx, ICAM_FLAG_FIRST_AE);
    return (a == 0 && b == 0) ? 0 : -1;
}

int icam_stop_aewb(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Stop AE and AWB algorithm\n");
    int a = hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    if (!(ctx->state & ICAM_STATE_AF)) {
        ctx->last_total_exposure = ctx->manager->exposure.out.texp;
        if (!(ctx->state & ICAM_STATE_CAF) && ctx->states.light_source.torch.enable)
            light_off(ctx);
    }
    uint32_t mask = MNG_ALGO_AEWB_GROUP & ~MNG_ALGO_AE;
    if (!(ctx->state & ICAM_STATE_AF) && !(ctx->flags & ICAM_FLAG_ASSIST_LIGHT)) {
        a = icam_event_aewb(ctx, 0);
        mask = MNG_ALGO_AEWB_GROUP;
    }
    (void)mng_stop(ctx->manager, mask);
    int c = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    return (a == 0 && c == 0) ? 0 : -1;
}

void icam_ae_priming_pass(icam_ctx* ctx, uint32_t calc_mode)
{
    fw_class_exposure& ae = ctx->manager->exposure;
    ae.control.calc_mode = calc_mode;
    ae.control.total_exposure = ctx->last_total_exposure;
    (void)mng_start(ctx->manager, MNG_ALGO_AE);
    ctx->states.stat[0].buffer = nullptr;
    ctx->states.stat[0].update = 1;
    (void)mng_process(ctx->manager, MNG_ALGO_AE);
}

namespace {

// Does the focus mode move the lens in a search (all but manual, infinity and hyperfocal)?
bool focus_searches(uint32_t mode) { return mode > 6 || !((0x62u >> mode) & 1u); }

} // namespace

int icam_start_af(icam_ctx* ctx, int with_states)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Start AF algorithm\n");
    fw_manager* m = ctx->manager;
    if (!m || !m->focus.ops.handle)
        return -1; // no auto focus on this camera
    if (with_states)
        (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    fw_class_focus& focus = m->focus;
    focus.control.mode = uint32_t(m->general.af_mode);
    int result = 0;
    if (!(ctx->state & ICAM_STATE_AF)) {
        (void)mng_update_faces(m, MNG_ALGO_AF);
        if (ctx->state & ICAM_STATE_CAF) {
            focus.control.control = AF_CTRL_MODE_ABORT;
            (void)mng_stop(m, MNG_ALGO_CAF);
        }
        if (focus_searches(focus.control.mode)) {
            if (ctx->flags & ICAM_FLAG_FLASH) {
                (void)mng_decide_torch(m, MNG_ALGO_AF);
                if (ctx->settings.light_source.torch.update
                    && ctx->settings.light_source.torch.enable)
                    icam_flags_set(ctx, ICAM_FLAG_ASSIST_LIGHT);
            }
            icam_flags_set(ctx, ICAM_FLAG_AE_FOCUS_PASS);
        }
        (void)icam_event_af(ctx, 1);
    }
    if (ctx->flags & ICAM_FLAG_ASSIST_LIGHT) {
        // AF starts from the AEWB frame step once the exposure has converged under the light.
        fw_class_exposure& ae = m->exposure;
        ae.control.calc_mode = AE_CALC_MODE_PREVIEW_FAST;
        ae.control.total_exposure = ctx->last_total_exposure;
        (void)mng_start(m, MNG_ALGO_AE);
        ctx->states.stat[0].buffer = nullptr;
        ctx->states.stat[0].update = 1;
        (void)mng_process(m, MNG_ALGO_AE);
        result = icam_event_aewb(ctx, 1);
    } else {
        if (ctx->flags & ICAM_FLAG_AE_FOCUS_PASS) {
            icam_flags_clear(ctx, ICAM_FLAG_AE_FOCUS_PASS);
            m->exposure.control.max_shutter = focus.request.max_exposure;
            icam_ae_priming_pass(ctx, AE_CALC_MODE_FOCUS);
            m->exposure.control.calc_mode = AE_CALC_MODE_PREVIEW;
            m->exposure.control.max_shutter = 0;
        }
        result = mng_start(m, MNG_ALGO_AF);
    }
    if (with_states) {
        int written = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
        result = written;
    }
    return result;
}

int icam_stop_af(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Stop AF algorithm\n");
    fw_manager* m = ctx->manager;
    if (!m || !m->focus.ops.handle)
        return -1;
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    fw_class_focus& focus = m->focus;
    if (focus.status.state == AF_STATE_RUNNING)
        focus.control.control = AF_CTRL_MODE_ABORT;
    (void)mng_stop(m, MNG_ALGO_AF);
    if (ctx->state & ICAM_STATE_CAF) {
        focus.control.mode = uint32_t(m->general.caf_mode);
        if (mng_start(m, MNG_ALGO_CAF) != 0)
            ZQT_ERR(core_level, "%4d:%s: Can't start AF algorithm\n");
        // Continuous focus asks for its own statistics window, not the single search's.
        (void)icam_configure_af_collection(ctx);
    } else {
        (void)icam_event_af(ctx, 0);
    }
    if (ctx->state & ICAM_STATE_AEWB) {
        icam_ae_priming_pass(ctx, AE_CALC_MODE_ALLOT);
        m->exposure.control.calc_mode = AE_CALC_MODE_PREVIEW;
        m->exposure.control.max_shutter = 0;
        (void)mng_start(m, MNG_ALGO_AE);
        (void)icam_event_aewb(ctx, 1);
    }
    if (ctx->flags & ICAM_FLAG_FLASH)
        light_off(ctx);
    int result = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    icam_flags_clear(ctx, ICAM_FLAG_ASSIST_LIGHT);
    return result;
}

int icam_start_caf(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Start CAF algorithm\n");
    fw_manager* m = ctx->manager;
    if (!m || !m->focus.ops.handle || (ctx->state & ICAM_STATE_AF))
        return -1;
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    m->focus.control.mode = uint32_t(m->general.caf_mode);
    (void)mng_update_faces(m, MNG_ALGO_CAF);
    if (ctx->flags & ICAM_FLAG_FLASH)
        (void)mng_decide_torch(m, MNG_ALGO_CAF);
    (void)icam_event_af(ctx, 1);
    if (mng_start(m, MNG_ALGO_CAF) != 0) {
        ZQT_ERR(core_level, "%4d:%s: Can't start AF algorithm\n");
        return -1;
    }
    return hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
}

int icam_stop_caf(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Stop CAF algorithm\n");
    if (ctx->state & ICAM_STATE_AF)
        return 0;
    fw_manager* m = ctx->manager;
    if (!m || !m->focus.ops.handle)
        return -1;
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    (void)mng_stop(m, MNG_ALGO_AF);
    (void)icam_event_af(ctx, 0);
    return hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
}

int icam_face_tracking(icam_ctx* ctx)
{
    if (!ctx->manager)
        return -1;
    fw_manager* m = ctx->manager;
    const uint8_t* payload = ctx->msg.payload;
    const uint32_t mode = icam_get_u32(payload + 4);
    const bool enable = payload[0] != 0;
    fw_face_boxes* destination = &m->general.direct_faces;
    if (mode == 2 && enable) {
        if (m->faces.state == FW_CLASS_STOPPED)
            (void)mng_start(m, MNG_ALGO_FACES);
        destination = &m->faces.in.faces;
    } else if (mode == 2) {
        if (m->faces.state != FW_CLASS_STOPPED)
            (void)mng_stop(m, MNG_ALGO_FACES);
        destination = &m->general.stabilized_faces;
    }
    if (convert_app2zqt_face_tracking(payload, destination) != 0) {
        ZQT_ERR(core_level, "%4d:%s: Can't convert face tracking.\n");
    } else {
        destination->update = 0x63;
        if (mode == 2 && enable && mng_process(m, MNG_ALGO_FACES) != 0)
            ZQT_ERR(core_level, "%4d:%s: Can't process face stabilize.\n");
    }
    (void)icam_msg_payload(&ctx->msg.header, nullptr, ICAM_FACE_TRACKING_SIZE);
    return 0;
}

void icam_apply_settings(icam_ctx* ctx, const uint8_t* settings)
{
    fw_manager* m = ctx->manager;
    const uint32_t scene_before = m->scene.control.scene;
    const int32_t vf_before = m->general.vf_mode;
    icam_print_settings(settings);
    (void)convert_gen_app2zqt(settings, &m->general);
    (void)convert_awb_app2zqt(settings, &m->wbalance.control);
    const uint32_t mains_before = m->exposure.control.mains_frequency;
    (void)convert_ae_app2zqt(settings, &m->exposure.control);
    (void)convert_af_app2zqt(settings, &m->focus.control);
    // The manual lens position runs from 0 (macro) to 100 (infinity): a client's value beyond
    // it means infinity, not a position past the lens's end.
    if (m->focus.control.position > 100)
        m->focus.control.position = 100;
    if (m->exposure.control.mains_frequency != mains_before) {
        // A choice of the client's own: automatic starts detection afresh, anything else holds.
        m->flicker.client_choice = m->exposure.control.mains_frequency != 3;
        m->flicker.countdown = 0;
    }
    (void)convert_scene_app2zqt(settings, &m->scene.control);
    const eff_control_in effects_before = m->effects.control;
    (void)convert_effect_app2zqt(settings, &m->effects.control);
    if (ctx->state & ICAM_STATE_RUNNING) {
        icam_flags_set(ctx, ICAM_FLAG_TORCH_DUE);
        // Scene first (it rewrites the other controls), then white balance and exposure, then
        // effects; the tuning's tables are reselected once for a scene and an effect together.
        uint32_t tuning_parts = 0;
        if (m->scene.control.scene != scene_before || m->general.vf_mode != vf_before) {
            m->scene.control.vf_mode = uint32_t(m->general.vf_mode);
            (void)class_scene_configure(&m->scene, &ctx->states, &ctx->settings, &m->general,
                &m->exposure.control, &m->wbalance.control, &m->effects.control);
            tuning_parts = MNG_TUNING_START;
        }
        if (m->wbalance.ops.handle)
            (void)class_wbalance_configure(&m->wbalance, &ctx->states, &ctx->settings, &m->general);
        (void)class_exposure_configure(&m->exposure, &ctx->states, &ctx->settings, &m->general);
        if (memcmp(&effects_before, &m->effects.control, sizeof(effects_before)) != 0
            && m->effects.ops.handle) {
            (void)class_effects_configure(&m->effects, &ctx->states, &ctx->settings, &m->general);
            tuning_parts |= MNG_TUNING_START;
        }
        if (tuning_parts)
            (void)class_tuning_configure(&m->tuning, tuning_parts, 1);
        if (ctx->flags & ICAM_FLAG_FLASH)
            (void)mng_configure_flash(m);
    }
}

int icam_write_settings(icam_ctx* ctx)
{
    if (!ctx->manager)
        return -1;
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    uint8_t settings[ICAM_SETTINGS_SIZE];
    memcpy(settings, ctx->msg.payload, sizeof(settings));
    icam_apply_settings(ctx, settings);
    (void)hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    (void)icam_msg_payload(&ctx->msg.header, nullptr, 0);
    return 0;
}

int icam_read_settings(icam_ctx* ctx)
{
    if (!ctx->manager)
        return -1;
    uint8_t settings[ICAM_SETTINGS_SIZE] = {};
    fw_manager* m = ctx->manager;
    (void)convert_gen_zqt2app(settings, &m->general);
    (void)convert_awb_zqt2app(settings, &m->wbalance.control);
    (void)convert_ae_zqt2app(settings, &m->exposure.control);
    (void)convert_af_zqt2app(settings, &m->focus.control);
    (void)convert_scene_zqt2app(settings, &m->scene.control);
    (void)convert_effect_zqt2app(settings, &m->effects.control);
    icam_print_settings(settings);
    (void)icam_msg_payload(&ctx->msg.header, settings, ICAM_SETTINGS_SIZE);
    return 0;
}

int icam_read_status(icam_ctx* ctx)
{
    uint8_t status[ICAM_STATUS_SIZE] = {};
    if (!ctx->manager
        || convert_status_zqt2app(status, &ctx->manager->exposure.status,
               &ctx->manager->wbalance.status, &ctx->manager->focus.status)
            != 0)
        ZQT_ERR(core_level, "%4d:%s: Can't read status.\n");
    print_status(status);
    (void)icam_msg_payload(&ctx->msg.header, status, ICAM_STATUS_SIZE);
    return 0;
}

int icam_read_makernote(icam_ctx* ctx)
{
    osal_mbox_msg* msg = &ctx->msg.header;
    static uint8_t note[MAKER_NOTE_SIZE];
    static uint8_t sent[MAKER_NOTE_SIZE];
    memset(note, 0, sizeof(note));
    if (!ctx->manager || mng_read_makernote(ctx->manager, note, MAKER_NOTE_SIZE) != 0) {
        // Nothing could be assembled: the single failure reply.
        (void)icam_msg_command(msg, ICAM_CMD_READ_MAKERNOTE);
        icam_makernote_chunk_write(ctx->msg.payload, 0, 0, 0, nullptr);
        (void)icam_msg_payload(msg, nullptr, ICAM_MBOX_PAYLOAD_SIZE);
        (void)icam_snd_mbox(&ctx->mbox_app, msg, -1, ctx->state);
        return -1;
    }
    memset(sent, 0, sizeof(sent));
    maker_note_copy_in(note, sent, maker_note_size());
    for (uint32_t offset = 0; offset < MAKER_NOTE_SIZE; offset += ICAM_MAKERNOTE_CHUNK_DATA) {
        uint32_t chunk = MAKER_NOTE_SIZE - offset < ICAM_MAKERNOTE_CHUNK_DATA
            ? MAKER_NOTE_SIZE - offset
            : ICAM_MAKERNOTE_CHUNK_DATA;
        ZQT_LAYER(core_level, 7,
            "%4d:%s: Receive Message: ICAM_CMD_READ_MAKERNOTE, full = %6d, offset = %6d, size = %d "
            "\n",
            int(MAKER_NOTE_SIZE), int(offset), int(chunk));
        (void)icam_msg_command(msg, ICAM_CMD_READ_MAKERNOTE);
        icam_makernote_chunk_write(ctx->msg.payload, MAKER_NOTE_SIZE, offset, chunk, sent + offset);
        (void)icam_msg_payload(msg, nullptr, ICAM_MBOX_PAYLOAD_SIZE);
        if (icam_snd_mbox(&ctx->mbox_app, msg, 0, ctx->state) != 0)
            return -1;
    }
    return 0;
}
