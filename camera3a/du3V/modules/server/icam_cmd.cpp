// The server's command handlers. INIT builds the camera pipeline from the configuration
// (platform, HAL, image pipe, EEPROM, tuning data) and RELEASE takes it down; AE/AWB start
// and stop switch the statistics and their events. The 3A framework manager and its
// algorithm classes are not linked into this build: the handlers run their HAL half, and the
// commands that only the algorithm chain can serve are answered with -1.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "drv_general.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "hal_stat.h"
#include "icam_core.h"
#include "platform.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Runs the INIT, RELEASE and AE/AWB commands on a shared icam_ctx. icam_create builds the
// platform, HAL, image pipe and tuning data in that order; a fatal step goes through fail_create
// to icam_free_resources, the teardown that icam_release also ends with. Bits in ctx->flags tell
// later commands what INIT found, such as a flash, and which events are on. Light changes are made
// in ctx->settings and handed over by hai_ipipe_set_settings.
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

// Only edits the stored settings; the caller must follow with hai_ipipe_set_settings, as all three
// callers here do, to hand the change to the HAL.
void light_off(icam_ctx* ctx)
{
    ctx->settings.light_source.torch.update = 1;
    ctx->settings.light_source.torch.enable = 0;
    ctx->settings.light_source.torch.intensity = 0;
}

// An absent key, a text without leading digits and a plain 0 all give the fallback. strtoul stops
// at the first other character, so "32x" gives 32.
uint32_t config_count(icam_ctx* ctx, const char* key, uint32_t fallback)
{
    const char* value = platform_env_get(ctx->platform, "VFinder", key);
    uint32_t n = value ? uint32_t(strtoul(value, nullptr, 10)) : 0;
    return n == 0 ? fallback : n;
}

// On by default: an absent key or a value such as "off" counts as on, and only "disable", in any
// letter case, turns it off.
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

} // namespace

// On entry platform, hal and dtp must be null or valid, because a failure at an early step frees
// whichever of them is set.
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
        // The refused objects are squeezed out in place and the configuration is tried once more.
        // If LENS and FLASH are refused, ten of the twelve entries remain and the flash flag is
        // cleared, so later steps skip the light. kept never passes i, so no entry is overwritten
        // before it is examined.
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
    hai_ipipe_apply_mode(ctx->hal, 0, 1);
    if (ctx->flags & ICAM_FLAG_TRACK_AEWB)
        hai_ipipe_tracking(ctx->hal, 0, HAT_IPIPE_OBJECT_AEWB, HAT_IPIPE_OBJECT_RESIZER);
    if (ctx->flags & ICAM_FLAG_TRACK_AF)
        hai_ipipe_tracking(ctx->hal, 0, HAT_IPIPE_OBJECT_AF, HAT_IPIPE_OBJECT_RESIZER);
    // The result is not checked: INIT goes on if the EEPROM cannot be read, whereas a failure to
    // make the tuning data below is fatal.
    if (ctx->flags & ICAM_FLAG_EEPROM)
        platform_read_eeprom(ctx->platform, ctx->hal, 0);
    if (platform_make_dtp(ctx->platform, ctx->hal, 0, &ctx->dtp) != 0)
        return fail_create(ctx, "Can't load configuration file");

    // The framework manager, its algorithm connection and creation join here.
    hai_events_reset(ctx->hal, 0);
    // No result is checked from here on, so INIT succeeds once the tuning data is loaded.
    uint32_t size = haip_maximum_scm_buffer_size();
    hai_stat_config(ctx->hal, 0, HAT_STAT_AEWB, 1, size);
    hai_stat_config(ctx->hal, 0, HAT_STAT_AF, 1, size);
    hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    if (ctx->flags & ICAM_FLAG_FLASH)
        light_off(ctx);
    hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    // Makes the next icam_start_aewb update the pipe whatever the state is; that call clears the
    // flag again.
    icam_flags_set(ctx, ICAM_FLAG_FIRST_AE);
    ZQT_FUNC(core_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

// Copes with a half-built context: each part is taken down only if set and its pointer is then
// cleared, so a second call skips it. The pipe is disabled first, while the HAL still exists, and
// the HAL itself goes last.
void icam_free_resources(icam_ctx* ctx, int close_mailboxes)
{
    if (!ctx) {
        ZQT_ERR(core_level, "%4d:%s: Exit - invalid argument\n");
        return;
    }
    if (ctx->hal)
        hai_ipipe_disable(ctx->hal, 0);
    ctx->manager = nullptr;
    if (ctx->platform)
        platform_destroy(ctx->platform);
    ctx->platform = nullptr;
    if (ctx->dtp)
        ts_dtp_free(ctx->dtp);
    ctx->dtp = nullptr;
    if (ctx->hal)
        hai_manager_destroy(ctx->hal);
    ctx->hal = nullptr;
    icam_flags_clear(
        ctx, ICAM_FLAG_AEWB_SCM | ICAM_FLAG_AF_SCM | ICAM_FLAG_AEWB_EVENT | ICAM_FLAG_AF_EVENT);
    if (close_mailboxes) {
        for (osal_mbox* m : {&ctx->mbox_app, &ctx->mbox_fw}) {
            // A message size of 0 marks a mailbox to skip; resetting it after the release keeps a
            // repeated call from releasing it twice.
            if (m->message_size == 0)
                continue;
            osal_mailbox_release(m, 1);
            m->message_size = 0;
        }
    }
}

int icam_release(icam_ctx* ctx)
{
    ZQT_FUNC(core_level, "%4d:%s: Enter\n");
    int a = hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    // The events must be switched off before icam_free_resources, which clears these flags and
    // destroys the HAL.
    if (ctx->flags & ICAM_FLAG_AEWB_EVENT)
        icam_event_aewb(ctx, 0);
    if (ctx->flags & ICAM_FLAG_AF_EVENT)
        icam_event_af(ctx, 0);
    hai_events_reset(ctx->hal, 0);
    hai_stat_reset(ctx->hal, 0);
    if (ctx->flags & ICAM_FLAG_FLASH)
        light_off(ctx);
    int b = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    icam_free_resources(ctx, 0);
    // Reading the states and writing the settings alone decide the reply; the teardown has run
    // either way.
    int result = (a == 0 && b == 0) ? 0 : -1;
    ZQT_FUNC(core_level, "%4d:%s: Exit %s\n", result == 0 ? "ok" : "fail");
    return result;
}

int icam_start_aewb(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Start AE and AWB algorithm: first = %d\n",
        (ctx->flags & ICAM_FLAG_FIRST_AE) ? 1 : 0);
    if ((ctx->flags & ICAM_FLAG_FIRST_AE) || ctx->state == ICAM_STATE_LOADED)
        hai_ipipe_update(ctx->hal, 0, -1);
    hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    icam_event_aewb(ctx, 1);
    icam_flags_set(ctx, ICAM_FLAG_TORCH_DUE);
    int b = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    // Cleared even when the settings could not be written, so a retry updates the pipe only in the
    // LOADED state.
    icam_flags_clear(ctx, ICAM_FLAG_FIRST_AE);
    return b == 0 ? 0 : -1;
}

int icam_stop_aewb(icam_ctx* ctx)
{
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Stop AE and AWB algorithm\n");
    int a = hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    // The torch is left alone while AF or CAF runs, the events while AF runs or the assist light
    // is flagged. With CAF alone and no assist light, the torch stays as it is but the AE/AWB
    // events stop.
    if (!(ctx->state & (ICAM_STATE_AF | ICAM_STATE_CAF)) && ctx->states.light_source.torch.enable)
        light_off(ctx);
    if (!(ctx->state & ICAM_STATE_AF) && !(ctx->flags & ICAM_FLAG_ASSIST_LIGHT))
        a = icam_event_aewb(ctx, 0);
    int c = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    return (a == 0 && c == 0) ? 0 : -1;
}

// Focus, settings, status, faces and the maker note are served by the algorithm chain
// (framework manager, focus class, converters), which this build does not link.
int icam_start_af(icam_ctx*, int) { return -1; }
int icam_stop_af(icam_ctx*) { return -1; }
int icam_start_caf(icam_ctx*) { return -1; }
int icam_stop_caf(icam_ctx*) { return -1; }
int icam_write_settings(icam_ctx*) { return -1; }
int icam_read_settings(icam_ctx*) { return -1; }
int icam_read_status(icam_ctx*) { return -1; }
int icam_face_tracking(icam_ctx*) { return -1; }

// Differs from the handlers just above in sending its own reply to the application mailbox, an
// empty chunk in a message of full payload size built in ctx->msg. The -1 still reports the
// failure to the caller.
int icam_read_makernote(icam_ctx* ctx)
{
    // Without the algorithms no maker note can be assembled: the single failure reply.
    osal_mbox_msg* msg = &ctx->msg.header;
    icam_msg_command(msg, ICAM_CMD_READ_MAKERNOTE);
    icam_makernote_chunk_write(ctx->msg.payload, 0, 0, 0, nullptr);
    icam_msg_payload(msg, nullptr, ICAM_MBOX_PAYLOAD_SIZE);
    icam_snd_mbox(&ctx->mbox_app, msg, -1, ctx->state);
    return -1;
}
