// The auto-exposure module: the framework wrapper of the AE core. It owns the core's memory,
// the tuning record and the records it exchanges with the core, runs the core's step protocol
// once per statistics frame and keeps the last result for the status and the maker note.
#include "auto_exposure.h"

#include <cstdlib>
#include <cstring>

#include "fw_utils.h"
#include "zqt_ae.h"
#include "zqt_dbg.h"

namespace {

uint32_t g_level = 7; // fixed: no debug variable exposes it

// The object behind the module's handle. It points into itself: config refers to tuning, the
// tuning record links its own tables, and core_in refers to stats, faces and feedback. It must
// therefore stay at one address, and a byte copy is only meaningful when put back into the same
// context.
struct ae_context {
    // A separate allocation whose size the core reports; the context owns it and
    // auto_exposure_delete frees it.
    void* core;
    ae_dtp_data tuning;
    // Kept between frames: auto_exposure_control sets given_total and calc_mode here, and the
    // per-frame preparation leaves both alone.
    zqt_ae_process_in core_in;
    zqt_ae_output core_out;
    zqt_ae_config config;
    ae_init_limits limits;
    ae_exposure_feedback feedback;
    ae_h3a_stats stats;
    ae_face_set faces;
    // Copy of the last framework result, from which status and maker note are answered without
    // running the core.
    ae_process_out last;
    // Totals of the last frame in core mode 0 or 6. They are fed back to the core as its history,
    // so frames in other modes do not disturb the preview loop.
    uint64_t last_texp;
    uint64_t last_total;
    // The tuning's own gain limit, kept because auto_exposure_control overwrites the one in the
    // tuning record.
    uint16_t tuned_max_gain;
    uint8_t tuned;      // the AE record was found and accepted
    uint8_t configured; // a control has initialised the core
};

// These copy bytes, so the target needs no alignment; the value is stored in the processor's byte
// order.
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

} // namespace

// Returns -1 for a null argument and 1 when memory runs out. In the second case the handle may
// already hold a context without a core, which auto_exposure_delete can still release.
int auto_exposure_create(void** handle, void* create_in)
{
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!in || !handle) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : NULL pointer %d\n", 96);
        return -1;
    }
    auto* ctx = static_cast<ae_context*>(calloc(1, sizeof(ae_context)));
    *handle = ctx;
    if (!ctx)
        return 1;
    uint32_t size = zqt_ae_context_size();
    ctx->core = size ? calloc(1, size) : nullptr;
    if (!ctx->core)
        return 1;
    // Missing or refused tuning does not make creation fail. The flag makes control and process
    // return 0 without touching the core, so the camera runs on.
    ctx->tuned = ae_dtp_lookup(&ctx->tuning, in->dtp) == 0 ? 1 : 0;
    if (!ctx->tuned)
        ZQT_ERR(g_level, "%4d:%s: AEFW : no usable AE tuning: exposure stays as it is\n");
    // These pointers are set once; ae_prepare_cfg_in does not touch them, so they hold for each
    // later control.
    ctx->config.mode_limits = &ctx->tuning.mode_limits;
    ctx->config.aperture_list = ctx->tuning.aperture_list;
    ctx->config.flash_defaults = ctx->tuning.flash_defaults;
    // Must be read before the first control, which may replace max_gain.
    ctx->tuned_max_gain = ctx->tuning.mode_limits.max_gain;
    return 0;
}

// The core goes first, since its pointer is stored in the context. A null core, left by a failed
// creation, is harmless to free.
int auto_exposure_delete(void* handle)
{
    auto* ctx = static_cast<ae_context*>(handle);
    if (!ctx)
        return 1;
    free(ctx->core);
    free(ctx);
    return 0;
}

// Applies a control in a fixed order: translate it, choose the view, adjust the limits in the
// tuning record, and only then initialise the core with them. A control refused for its
// sensitivity leaves the earlier configuration in force.
int auto_exposure_control(void* handle, void* control)
{
    auto* ctx = static_cast<ae_context*>(handle);
    auto* c = static_cast<ae_control_in*>(control);
    if (!ctx || !c) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : NULL pointer %d, Please connect AAA algorithms\n", 153);
        return 1;
    }
    if (!ctx->tuned || !ctx->core)
        return 0; // nothing to configure: the camera runs without auto exposure
    // The sensitivity ratio divides twice (65536 / (s >> 8), then 256 / that): below 1.0 the
    // second division would be by zero, and so would the first above 256.0.
    if (c->sensitivity < 0x10000u || (c->sensitivity >> 8) > 65536u) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : sensitivity 0x%X outside 1.0 to 256.0 refused\n",
            unsigned(c->sensitivity));
        return 1;
    }
    // The view follows from the frame rate: a fixed rate selects the video set, and 0, a variable
    // rate, selects the capture set.
    uint32_t view_mode = c->framerate ? AE_VIEW_MODE_VID : AE_VIEW_MODE_CAP;
    if (!c->framerate)
        ZQT_LAYER(g_level, 1, "%4d:%s: Variable framerate is set\n");
    ae_prepare_cfg_in(c, &ctx->config, &ctx->core_out, &ctx->feedback, &ctx->tuning.mode_limits);
    ctx->config.view_mode = view_mode;
    ae_view_params* view
        = &ctx->tuning.view[view_mode == AE_VIEW_MODE_VID ? AE_VIEW_VID : AE_VIEW_CAP];
    ctx->config.view = view;
    uint32_t m = ctx->config.exp_mode;
    // Limits the exposure to the frame period less 1000 us: at 30 frames per second, 33333 - 1000
    // = 32333. The rate has 8 bits, so even 255 leaves a positive 2921. Sport and macro are tested
    // by the framework's numbers, whereas m is the core's number.
    if (c->framerate && c->exp_mode != AE_EXP_MODE_SPORT && c->exp_mode != AE_EXP_MODE_MACRO) {
        int32_t period = 1000000 / int32_t(c->framerate) - 1000;
        view->preview_max[m] = uint32_t(period);
        view->capture_max[m] = uint32_t(period);
        ZQT_ERR(g_level, "%4d:%s: New framerate is: %d\n", int(c->framerate));
    }
    ae_mode_limits& limits = ctx->tuning.mode_limits;
    // Scales the capture gain limit down by the whole-number sensitivity ratio. At 2.0 the factor
    // is 128, 256 / 128 is 2, and a limit of 2048 becomes 1024. At 1.5 the factor is 170 and the
    // quotient 1, so the limit is unchanged. The sensitivity check above keeps the factor between
    // 1 and 256, so neither division meets a zero.
    if (view_mode == AE_VIEW_MODE_CAP)
        limits.max_gain = uint16_t(
            ctx->tuning.capture_limits.mode_max_gain[m] / (256u / limits.sensitivity_factor));
    else
        limits.max_gain = ctx->tuned_max_gain;
    zqt_ae_init(ctx->core, &ctx->config, &ctx->limits, c->load_default);
    zqt_ae_do(ctx->core, 3, nullptr, nullptr);
    // From here on auto_exposure_process runs the core; before this it returns early.
    ctx->configured = 1;
    ZQT_LAYER(
        g_level, 1, "%4d:%s: AEFW : ALLOT_TOTAL_EXP_IN = %lu\n", (unsigned long)c->total_exposure);
    ctx->core_in.given_total = c->total_exposure;
    ctx->core_in.calc_mode = ctx->config.calc_mode;
    // Loading defaults restarts the history from the core's present output. Otherwise the next
    // frame continues from the last preview totals.
    if (c->load_default) {
        ctx->last_texp = ctx->core_out.texp;
        ctx->last_total = ctx->core_out.total;
    }
    return 0;
}

// Handles one frame: prepare the input, run the core's steps, convert the result and remember it.
// The result is populated even when the core gives an unexpected answer; only the return value of
// 1 tells the caller.
int auto_exposure_process(void* handle, void* input, void* output)
{
    auto* ctx = static_cast<ae_context*>(handle);
    auto* in = static_cast<ae_process_in*>(input);
    auto* out = static_cast<ae_process_out*>(output);
    if (!ctx || !in || !out)
        return -1;
    // An untuned module reports success and leaves the output record as the caller passed it; a
    // tuned one that has had no control reports 1.
    if (!ctx->configured)
        return ctx->tuned ? 1 : 0; // without tuning the exposure stays as it is
    zqt_ae_data_in_prepare(&ctx->tuning, &ctx->stats, &ctx->faces, in, &ctx->core_in,
        &ctx->core_out, &ctx->feedback.frame);
    // Set after the preparation and before the first step, replacing the total that the previous
    // frame's output conversion left in core_in.
    ctx->core_in.applied_total = ctx->last_texp;
    ctx->core_in.previous_target = ctx->last_total;
    uint32_t mode = ctx->config.calc_mode;
    int result = 0;
    // In the two preview modes a frame without statistics has nothing to calculate from, so only
    // step 2 runs. The other modes go through the full sequence even then.
    if (!in->h3a && (mode == 0 || mode == 6)) {
        zqt_ae_do(ctx->core, 2, &ctx->core_in, nullptr);
        ctx->core_out.changed = 1;
        ZQT_LAYER(g_level, 1, "%4d:%s: AEFW : NULL H3A!!!!!!\n");
    } else {
        ZQT_LAYER(g_level, 1, "%4d:%s: AEFW : zqt_ae_do:\n");
        zqt_ae_calc_data* slot = nullptr;
        // Step 0 decides how the frame goes on. 0 or 1 with a slot means calculate, then steps 1
        // and 2; 2 means step 2 alone. Anything else, including 0 or 1 without a slot, is an
        // error.
        int r = zqt_ae_do(ctx->core, 0, &ctx->core_in, &slot);
        if ((r == 0 || r == 1) && slot) {
            ZQT_LAYER(g_level, 1,
                r == 0 ? "%4d:%s: AEFW : ae_calc_data start\n"
                       : "%4d:%s: AEFW : ae_calc_data wait\n");
            // The calculation works on the slot handed out by step 0, so it has to come between
            // that step and step 1.
            zqt_ae_calc(slot);
            zqt_ae_do(ctx->core, 1, nullptr, nullptr);
            zqt_ae_do(ctx->core, 2, &ctx->core_in, nullptr);
        } else if (r == 2) {
            ZQT_LAYER(g_level, 1, "%4d:%s: AEFW : do nothing\n");
            zqt_ae_do(ctx->core, 2, &ctx->core_in, nullptr);
        } else {
            ZQT_LAYER(g_level, 1, "%4d:%s: AEFW : Incorrect return value from ae_do function!\n");
            result = 1;
        }
    }
    if (in->h3a || (mode != 0 && mode != 6)) // a preview frame without statistics keeps it
        ctx->core_out.assist_required = ctx->core_out.total > ctx->limits.assist_threshold ? 1 : 0;
    zqt_ae_data_out_populate(&ctx->core_out, &ctx->core_in, out);
    ctx->last = *out;
    // Allotment and capture frames skip this, so preview later resumes from its own last exposure
    // and not from that of the still.
    if (mode == 0 || mode == 6) {
        ctx->last_texp = ctx->core_out.texp;
        ctx->last_total = ctx->core_out.total;
        ZQT_LAYER(
            g_level, 1, "%4d:%s: AEFW : last_texp = %llu\n", (unsigned long long)ctx->last_texp);
    }
    return result;
}

// Answers from the stored result and the current configuration; no core step runs, so it can be
// called between frames without changing the exposure.
int auto_exposure_status(void* handle, void* status)
{
    auto* ctx = static_cast<ae_context*>(handle);
    auto* s = static_cast<ae_status_out*>(status);
    if (!ctx || !s) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : NULL pointer %d, Please connect AAA algorithms\n", 668);
        return 1;
    }
    const ae_process_out& l = ctx->last;
    s->flash_required = l.flash_required;
    s->af_flash_intensity = 0;
    s->still_flash_intensity = l.flash_intensity;
    s->exposure_status = l.exposure_status;
    s->again = uint16_t(l.again);
    s->dgain = uint16_t(l.dgain);
    s->shutter = l.shutter;
    s->ev_compensation = uint16_t(ratio_to_ev_tenths(ctx->config.ev_factor, 256));
    // ISO is 100 times the gain. A manual gain is a multiplier with 256 as one, while the
    // automatic case starts from the capture gain in tenths of a stop, hence the two conversions.
    s->iso = ctx->config.manual_gain != 0xFFFF ? q8_mul_u16(100, ctx->config.manual_gain)
                                               : scale_by_ev_tenths(100, uint16_t(l.again_cap));
    s->aperture = uint8_t(l.aperture);
    s->camera_shake = l.camera_shake;
    s->shutter_cap = l.shutter_cap;
    s->again_cap = l.again_cap;
    s->total_exposure = uint32_t(ctx->core_out.total);
    ZQT_LAYER(g_level, 1, "%4d:%s: AEFW : data->total_exposure = %lu\n",
        (unsigned long)s->total_exposure);
    return 0;
}

// Makes a snapshot of the context and of the core's memory, which the caller hands back through
// auto_exposure_restore. Returns 1 for a null argument and -1 when memory runs out, in which case
// *copy is null.
int auto_exposure_store(void* handle, void** copy, uint32_t* word)
{
    auto* ctx = static_cast<ae_context*>(handle);
    if (!ctx || !copy || !word) {
        ZQT_FATAL(g_level, "%4d:%s: AEFW : NULL pointer %d\n", 437);
        return 1;
    }
    *word = 0;
    *copy = nullptr;
    auto* stored = static_cast<ae_context*>(malloc(sizeof(ae_context)));
    uint32_t size = zqt_ae_context_size();
    void* core = stored ? malloc(size) : nullptr;
    // Either allocation may have failed; freeing a null pointer does nothing, so one path serves
    // both cases.
    if (!stored || !core) {
        free(stored);
        free(core);
        return -1;
    }
    memcpy(stored, ctx, sizeof(ae_context));
    memcpy(core, ctx->core, size);
    // The byte copy brought the live core's address along. Unless it is replaced, restoring would
    // free the core still in use.
    stored->core = core;
    *copy = stored;
    return 0;
}

// Puts a snapshot back and frees it, so each copy can be restored only once. It must return to the
// context it was taken from, because the pointers inside the copied records refer to that context.
int auto_exposure_restore(void* handle, void* copy)
{
    auto* ctx = static_cast<ae_context*>(handle);
    auto* stored = static_cast<ae_context*>(copy);
    if (!ctx || !stored) {
        ZQT_FATAL(g_level, "%4d:%s: AEFW : NULL pointer %d\n", 485);
        return 1;
    }
    // Saved first because the copy overwrites ctx->core. The live block is kept and only its
    // contents are replaced, so its address does not change.
    void* live_core = ctx->core;
    void* stored_core = stored->core;
    memcpy(ctx, stored, sizeof(ae_context));
    ctx->core = live_core;
    memcpy(live_core, stored_core, zqt_ae_context_size());
    free(stored_core);
    free(stored);
    return 0;
}

// Writes the last result at fixed byte offsets. The highest byte written by the clearing branch is
// 271, so the section must offer at least 272 bytes.
int auto_exposure_mknote(void* handle, void* section, uint32_t)
{
    auto* ctx = static_cast<ae_context*>(handle);
    auto* b = static_cast<uint8_t*>(section);
    if (!ctx || !b) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : NULL pointer %d, Please connect AAA algorithms\n", 535);
        return 1;
    }
    const ae_process_out& l = ctx->last;
    const ae_calc_summary* summary = ctx->core_out.summary;
    put16(b + 4, uint16_t(zqt_ae_version()));
    put32(b + 8, l.shutter_cap / 100);
    b[12] = uint8_t(l.again_cap);
    uint16_t blend = 0;
    auto_exposure_get_blend(uint16_t(l.aperture), &blend);
    // Packs flags into one byte: flash required adds 4 and assist required adds 8, so both
    // together give 12.
    b[13] = uint8_t((blend ? 2 : 0) | (l.flash_required ? 4 : 0) | (l.assist_required ? 8 : 0));
    b[14] = 0;
    // This is the core's numbering: 9 stands for the framework's AE_CALC_MODE_ALLOT_CAPTURE. For
    // it the section ends here and the later bytes stay as they were.
    if (ctx->config.calc_mode == 9)
        return 0;
    put16(b + 20, l.flash_intensity);
    put16(b + 34, l.flash_required);
    put16(b + 36, l.ave_y_level);
    b[38] = l.prv_pixel_sat;
    b[39] = l.flash_light_ratio;
    put32(b + 40, l.texp);
    put32(b + 44, l.frame_total);
    const ae_face_set& f = ctx->faces;
    if (f.enable) {
        ZQT_LAYER(g_level, 2, "%4d:%s: **** FT MKNOTE ****\n");
        b[100] = f.update;
        b[101] = f.enable;
        put16(b + 102, f.importance_mask);
        put32(b + 104, f.count);
        put32(b + 108, f.pass_through);
        uint32_t count = f.count < AE_MAX_FACES ? f.count : AE_MAX_FACES;
        for (uint32_t i = 0; i < count; ++i) {
            // Each box takes 16 bytes after the 12-byte face header, so box 2 starts at 112 + 32 =
            // 144.
            uint8_t* box = b + 112 + 16 * i;
            put32(box, uint32_t(f.box[i].left));
            put32(box + 4, uint32_t(f.box[i].top));
            put32(box + 8, uint32_t(f.box[i].width));
            put32(box + 12, uint32_t(f.box[i].height));
        }
    } else {
        ZQT_LAYER(g_level, 2, "%4d:%s:  **** CLEAR FT ****\n");
        // Clears bytes 100 to 271, the face header and 160 bytes of boxes, so that no older face
        // data remains in the section.
        memset(b + 100, 0, 172);
    }
    // The summary can be absent, and its bytes are then not written. The second part fills 60 to
    // 99 and ends right before the face block.
    if (summary) {
        memcpy(b + 48, summary->bytes, 9);
        memcpy(b + 60, summary->bytes + 12, 40);
    }
    return 0;
}

// Needs no handle, so it can be asked before a module is created.
int auto_exposure_version(fw_algo_version* version)
{
    if (!version) {
        ZQT_ERR(g_level, "%4d:%s: AEFW : NULL pointer %d\n", 723);
        return 1;
    }
    version->framework_type = 0;
    version->supplier = 0;
    version->version = zqt_ae_version();
    return 0;
}
