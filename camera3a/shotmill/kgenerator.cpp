// The capture-parameter generator: command table, the 3A-status read, the exposure and
// white-balance blocks taken over from the viewfinder, the H3A window distribution and the
// generator's maker-note section.
#include "kgenerator.h"

#include <cstdlib>
#include <cstring>

#include "auto_exposure.h"
#include "drv_general.h"
#include "maker_note.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"
#include "zjx/base/byte_order.h"

// Builds one record of image-pipe settings per request and serialises the last good one into the
// maker note. A caller creates the instance, selects a command with kgenerator_control, then runs
// kgenerator_process, which clears the output and the per-call module records, applies the scene
// step and runs that command's steps. The steps communicate through the shared context and the
// output record, so their order matters. A successful record is kept in ctx->saved, and put_block
// later writes it at fixed byte offsets. Steps return 0 or -1, which the public entry points turn
// into 0 or 1.
ZQT_DBG_VARIABLE(kgen, "kgen", "Image Capture - KGenerator", 7);

namespace {

// __LINE__ expands where the macro is used, so the logged number tells which NULL check failed.
#define KGEN_NULL() ZQT_ERR(kgen_level, "%4d:%s: KGEN : NULL pointer %d\n", __LINE__)

// Fills out->h3a and ctx->h3a only on success. On -1 both keep what they held, which for out is
// the zeroes set by kgenerator_process.
int distribute_h3a(kgen_ctx* ctx, const kgen_input* in, kgen_output* out, uint32_t command)
{
    // Trims an 8-pixel border from each side: a 640x480 area at (0,0) becomes 624x464 at (8,8). An
    // input 16 or less in width or height leaves nothing and is rejected below.
    hat_rect area = {in->h3a_area.left + 8, in->h3a_area.top + 8, in->h3a_area.width - 16,
        in->h3a_area.height - 16};
    hat_h3a_aewb_config cfg = {};
    if (area.width <= 0 || area.height <= 0)
        return -1;
    haip_aewb_scm_windows_distribute(&area, &cfg, 36, command == KGEN_CMD_PREFLASH_H3A ? 32 : 128);
    // Set after the distribution call so that these three flags hold whatever that call put in
    // cfg.
    cfg.update = 0;
    cfg.alaw_enable = 0;
    cfg.aewb_enable = 0;
    // Only the preflash turns the statistics on here. The capture leaves update at 0, and h3a_lsc
    // raises it afterwards.
    if (command == KGEN_CMD_PREFLASH_H3A) {
        cfg.update = 1;
        cfg.aewb_enable = 1;
    }
    out->h3a = cfg;
    // The context copy is taken before h3a_lsc lowers the saturation limit and raises the update
    // byte, so from then on ctx->h3a and out->h3a differ in those two fields.
    ctx->h3a = cfg;
    return 0;
}

// Commands 1 and 2: the window distribution, the lens-shading and black-level tables, the
// saturation limit lowered by the black offset; the update byte then tells the two apart
// (2 for the preflash, 1 for the capture).
int h3a_lsc(kgen_ctx* ctx, kgen_input* in, kgen_output* out, uint32_t command)
{
    int result = distribute_h3a(ctx, in, out, command);
    result |= kg_process_tuning(ctx, in, out);
    // kg_black_offset looks only at out, so the tuning step has to run first. The distribution
    // must also come earlier, because it overwrites the whole of out->h3a.
    out->h3a.saturation_limit = uint16_t(out->h3a.saturation_limit - kg_black_offset(out));
    // Preflash goes from 1 to 2, capture from 0 to 1; either way the byte is non-zero, so
    // put_block treats the block as filled.
    out->h3a.update = uint8_t(out->h3a.update + 1);
    return result;
}

// Clears the records that belong to a single process call. Module handles, flash_light_ratio,
// ae_calc_mode, the last H3A distribution and the saved output are left alone because they carry
// over between calls.
void reset_module_data(kgen_ctx* ctx)
{
    ctx->effects_record = {};
    ctx->effects_control = {};
    ctx->gbce_in = {};
    ctx->gbce_out = {};
    ctx->tuning_control = {};
    ctx->tuning_in = {};
    ctx->tuning_out = {};
    ctx->awb_control = {};
    ctx->awb_in = {};
    ctx->awb_out = {};
    ctx->ae_dgain = 0;
    ctx->scene = {0, nullptr};
    ctx->overrides = {};
}

// Writes a 26-byte matrix block: flag at 0, nine coefficients at 2 to 19, three offsets at 20 to
// 25. Negative values are stored as two's complement, so -1 becomes 0xFFFF.
void put_matrix(uint8_t* p, const kgen_rgb_matrix& m)
{
    p[0] = 1;
    for (int i = 0; i < 9; i++)
        zjx::store_le16(p + 2 + 2 * i, uint16_t(m.matrix[i]));
    for (int i = 0; i < 3; i++)
        zjx::store_le16(p + 20 + 2 * i, uint16_t(m.offset[i]));
}

// Serialises the record at fixed offsets in little-endian order. Apart from the ipp block at the
// end, a block whose update byte is zero is skipped and its bytes in the section stay as they
// were, so the buffer's earlier content shows through. Moving or resizing a block shifts the
// layout for whatever reads the note.
void put_block(uint8_t* section, const kgen_output& o)
{
    if (o.wbal.update) {
        section[0] = 1;
        zjx::store_le16(section + 2, o.wbal.digital_gain);
        memcpy(section + 4, o.wbal.coef, 4);
    }
    if (o.h3a.update) {
        uint8_t* p = section + 8;
        p[0] = 1;
        // The array order is the stored order: eleven 16-bit values fill bytes 2 to 23, which is
        // why the two enable flags follow at 24 and 25.
        const uint16_t v[11] = {o.h3a.saturation_limit, o.h3a.win_height, o.h3a.win_width,
            o.h3a.ver_win_count, o.h3a.hor_win_count, o.h3a.ver_win_start, o.h3a.hor_win_start,
            o.h3a.blk_ver_win_start, o.h3a.blk_win_height, o.h3a.subsample_ver_inc,
            o.h3a.subsample_hor_inc};
        for (int i = 0; i < 11; i++)
            zjx::store_le16(p + 2 + 2 * i, v[i]);
        p[24] = o.h3a.alaw_enable;
        p[25] = o.h3a.aewb_enable;
    }
    if (o.gamma.update) {
        uint8_t* p = section + 34;
        p[0] = 1;
        p[1] = o.gamma.enable;
        // Three 1024-byte tables after a 2-byte head end at 34 + 2 + 3072 = 3108, exactly where
        // the rgb2rgb block starts.
        memcpy(p + 2, o.gamma.red, 1024);
        memcpy(p + 2 + 1024, o.gamma.green, 1024);
        memcpy(p + 2 + 2048, o.gamma.blue, 1024);
    }
    if (o.rgb2rgb.update)
        put_matrix(section + 3108, o.rgb2rgb);
    if (o.csc.update)
        put_matrix(section + 3134, o.csc);
    if (o.lsc.update) {
        uint8_t* p = section + 3160;
        p[0] = 1;
        p[1] = o.lsc.enable;
        p[2] = o.lsc.gain_mode_m;
        p[3] = o.lsc.gain_mode_n;
        p[4] = o.lsc.gain_format;
        p[5] = o.lsc.initial_y;
        p[6] = o.lsc.initial_x;
        zjx::store_le16(p + 8, o.lsc.offset);
        zjx::store_le32(p + 12, o.lsc.size);
        // The table area holds 1000 bytes, while the size field above keeps the full value. A size
        // of 1200 copies 1000 bytes; a size of 600 copies 600 and leaves 400 zeroes, since the
        // area is cleared first. With no table the area is not touched.
        if (o.lsc.size != 0 && o.lsc.table) {
            uint32_t n = o.lsc.size < 1000 ? o.lsc.size : 1000;
            memset(section + 3176, 0, 1000);
            memcpy(section + 3176, o.lsc.table, n);
        }
    }
    if (o.dcsub.update) {
        uint8_t* p = section + 4176;
        p[0] = 1;
        p[1] = o.dcsub.enable;
        zjx::store_le16(p + 2, o.dcsub.value);
    }
    if (o.nf.update) {
        uint8_t* p = section + 4180;
        p[0] = 1;
        p[1] = o.nf.enable;
        p[2] = o.nf.spread;
        // Thresholds take bytes 4 to 67 and strengths 68 to 131, so the block ends at 4180 + 132 =
        // 4312, the start of the next one.
        for (int i = 0; i < 32; i++) {
            zjx::store_le16(p + 4 + 2 * i, o.nf.thres[i]);
            zjx::store_le16(p + 68 + 2 * i, o.nf.str[i]);
        }
    }
    if (o.cntbrt.update) {
        uint8_t* p = section + 4312;
        p[0] = 1;
        p[1] = o.cntbrt.contrast;
        p[2] = o.cntbrt.brightness;
    }
    if (o.dcor.update) {
        uint8_t* p = section + 4316;
        p[0] = 1;
        p[1] = o.dcor.enable;
        p[2] = o.dcor.couplet_mode;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++)
                zjx::store_le16(p + 4 + 4 * i + 2 * j, o.dcor.detect_correct[i][j]);
    }
    if (o.cfa.update) {
        uint8_t* p = section + 4336;
        p[0] = 1;
        p[1] = o.cfa.enable;
        zjx::store_le32(p + 4, o.cfa.format);
        p[8] = o.cfa.vthr;
        p[9] = o.cfa.hthr;
        memcpy(p + 10, o.cfa.table, sizeof o.cfa.table);
    }
    if (o.blkadj.update) {
        uint8_t* p = section + 4924;
        p[0] = 1;
        p[1] = o.blkadj.red;
        p[2] = o.blkadj.green;
        p[3] = o.blkadj.blue;
    }
    if (o.yclimits.update) {
        uint8_t* p = section + 4928;
        p[0] = 1;
        memcpy(p + 1, o.yclimits.value, 4);
    }
    if (o.exposure.update) {
        uint8_t* p = section + 4936;
        p[0] = 1;
        zjx::store_le32(p + 4, o.exposure.exposure);
        zjx::store_le16(p + 8, o.exposure.analog_gain);
        zjx::store_le32(p + 12, o.exposure.reserved);
    }
    // Torch and flash share one 8-byte layout, at 4952 and 4960; the array order decides which
    // goes where.
    const kgen_light* light[2] = {&o.torch, &o.flash};
    for (int k = 0; k < 2; k++) {
        if (!light[k]->update)
            continue;
        uint8_t* p = section + 4952 + 8 * k;
        p[0] = 1;
        zjx::store_le16(p + 2, light[k]->intensity);
        zjx::store_le32(p + 4, light[k]->value);
    }
    const kgen_value_block* b[2] = {&o.y_level, &o.color_temp};
    const uint32_t at[2] = {4968, 4976};
    for (int k = 0; k < 2; k++) {
        if (!b[k]->update)
            continue;
        section[at[k]] = 1;
        zjx::store_le32(section + at[k] + 4, b[k]->value);
    }
    if (o.blkcmp.update) {
        uint8_t* p = section + 4984;
        p[0] = 1;
        p[1] = uint8_t(o.blkcmp.b);
        p[2] = uint8_t(o.blkcmp.gb);
        p[3] = uint8_t(o.blkcmp.gr);
        p[4] = uint8_t(o.blkcmp.r);
    }
    // Written whatever its update byte says, so this flag, version and count always reflect the
    // record. Version 1 stores 5 values, version 2 stores 20 and other versions none. Twenty
    // values end at 4992 + 8 + 40 = 5040, which is KGEN_ANCILLARY_SIZE.
    uint8_t* ipp = section + 4992;
    ipp[0] = o.ipp.update;
    zjx::store_le32(ipp + 4, o.ipp.version);
    uint32_t count = o.ipp.version == 1 ? 5 : o.ipp.version == 2 ? 20 : 0;
    for (uint32_t i = 0; i < count; i++)
        zjx::store_le16(ipp + 8 + 2 * i, o.ipp.values[i]);
}

// Deletes whichever modules exist, so it also serves a half-built context. The handles in ctx are
// not cleared, so the caller has to free ctx straight afterwards.
void delete_modules(kgen_ctx* ctx)
{
    if (ctx->awb)
        (void)auto_white_balance_delete(ctx->awb);
    if (ctx->effects)
        (void)effects_delete(ctx->effects);
    if (ctx->scenes)
        (void)scenes_delete(ctx->scenes);
    if (ctx->ae)
        (void)auto_exposure_delete(ctx->ae);
    if (ctx->tuning)
        (void)fw_tuning_delete(ctx->tuning);
    if (ctx->gbce)
        (void)gbce_delete(ctx->gbce);
}

} // namespace

int kgenerator_create(kgen_ctx** handle, const kgen_create_in* in)
{
    if (!handle || !in) {
        KGEN_NULL();
        if (handle)
            *handle = nullptr;
        return 1;
    }
    // Zeroed memory matters here: module handles start as NULL, which lets delete_modules skip
    // those not yet created, and ctx->saved starts with no block marked as filled.
    auto* ctx = static_cast<kgen_ctx*>(calloc(1, sizeof(kgen_ctx)));
    if (!ctx) {
        KGEN_NULL();
        *handle = nullptr;
        return 1;
    }
    ctx->hal = in->hal;
    ctx->pending = KGEN_CMD_NONE;
    fw_algo_create_in module_in = {in->hal, in->dtp};
    // Lens-shading tables for high-quality (2) and high-performance (4) captures.
    const uint32_t tuning_modes = 6;
    // The chain stops at the first failure, so later modules are not created and their handles
    // stay NULL for the cleanup below.
    bool ok = auto_white_balance_create(&ctx->awb, &module_in) == 0;
    ok = ok && effects_create(&ctx->effects, &module_in) == 0;
    ok = ok && scenes_create(&ctx->scenes, &module_in) == 0;
    ok = ok && auto_exposure_create(&ctx->ae, &module_in) == 0;
    ok = ok && fw_tuning_create(&ctx->tuning, &module_in, tuning_modes, 0) == 0;
    ok = ok && gbce_create(&ctx->gbce, &module_in) == 0;
    if (!ok) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : Exit - Fail\n");
        delete_modules(ctx);
        free(ctx);
        *handle = nullptr;
        return 1;
    }
    ctx->created = 1;
    if (in->dtp)
        (void)ts_algo_init_info(in->dtp);
    *handle = ctx;
    ZQT_FUNC(kgen_level, "%4d:%s: KGEN : Exit - OK\n");
    return 0;
}

int kgenerator_control(kgen_ctx* ctx, uint32_t command)
{
    if (!ctx) {
        KGEN_NULL();
        return 1;
    }
    // The command is stored unchecked; an unknown number is refused only when kgenerator_process
    // runs. A second call before that replaces the first.
    ctx->pending = command;
    return 0;
}

int kgenerator_process(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !in || !out) {
        KGEN_NULL();
        return 1;
    }
    // Each run needs its own kgenerator_control call, because the pending command is consumed
    // below.
    if (ctx->pending == KGEN_CMD_NONE) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : Exit - Fail\n");
        return 1;
    }
    memset(out, 0, sizeof *out);
    reset_module_data(ctx);
    const uint32_t command = ctx->pending;
    // Set before the scene step, so every step of this call can see which command it is serving.
    ctx->running = command;
    // Runs for every command ahead of the command's own steps, since it fills the overrides that
    // reset_module_data has just cleared.
    int result = kg_process_scenes(ctx, in, out);
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : entering switch case %d\n", int(command));
    // Every step of a command runs, whatever the earlier ones gave; any failure fails it.
    switch (command) {
    case KGEN_CMD_PREFLASH_H3A:
    case KGEN_CMD_CAPTURE_H3A_LSC:
        ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : get h3a lsc\n");
        // Failures accumulate by OR: 0 | -1 is -1, and a later 0 cannot hide it.
        result |= h3a_lsc(ctx, in, out, command);
        break;
    case KGEN_CMD_HQ_PROCESSING:
        ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : HQ prepare statistic\n");
        result |= kg_process_awb(ctx, in, out);
        result |= kg_process_tuning(ctx, in, out);
        result |= kg_process_gbce(ctx, in, out);
        result |= kg_process_effects(ctx, in, out);
        result |= kg_process_digital_gain(ctx, in, out);
        result |= kg_fill_maker_note(ctx, in, out);
        break;
    case KGEN_CMD_HP_PROCESSING:
        result |= kg_process_tuning(ctx, in, out);
        result |= kg_process_effects(ctx, in, out);
        result |= kg_process_total_exposure(ctx, in, out);
        result |= kg_process_digital_gain(ctx, in, out);
        result |= kg_fill_maker_note(ctx, in, out);
        break;
    case KGEN_CMD_MANUAL_EXPOSURE:
        result |= kg_process_manual_exposure(ctx, in, out);
        break;
    case KGEN_CMD_PREFLASH_EXPOSURE:
        result |= kg_process_tuning(ctx, in, out);
        result |= kg_process_preflash_exp(ctx, in, out);
        result |= kg_process_digital_gain(ctx, in, out);
        break;
    case KGEN_CMD_MAINFLASH_EXPOSURE:
        result |= kg_process_main_flash_exp(ctx, in, out);
        result |= kg_fill_maker_note(ctx, in, out);
        break;
    case KGEN_CMD_TOTAL_EXPOSURE:
        result |= kg_process_total_exposure(ctx, in, out);
        result |= kg_fill_maker_note(ctx, in, out);
        break;
    case KGEN_CMD_Y_LEVEL:
        result |= kg_process_y_level(ctx, in, out);
        result |= kg_fill_maker_note(ctx, in, out);
        break;
    case KGEN_CMD_READ_3A_STATUS:
        result |= kg_read_du3v_status(ctx, in, out);
        break;
    default:
        result = -1;
        break;
    }
    // The command is used up on failure as well as on success, so a retry has to select it again.
    // The early returns above leave it pending.
    ctx->pending = KGEN_CMD_NONE;
    ctx->running = KGEN_CMD_NONE;
    if (result != 0)
        return 1;
    // Reached only on success, so a failed call keeps the previous record even though out may be
    // partly filled. The copy takes the lens-shading table's pointer, not its bytes, so that table
    // must still exist when kgenerator_mknote reads it.
    ctx->saved = *out;
    return 0;
}

int kgenerator_delete(kgen_ctx** handle)
{
    if (!handle) {
        KGEN_NULL();
        return 1;
    }
    // A handle that already holds NULL is accepted, and clearing it afterwards makes a repeated
    // delete do nothing.
    if (*handle)
        delete_modules(*handle);
    free(*handle);
    *handle = nullptr;
    return 0;
}

int kgenerator_mknote(kgen_ctx* ctx, uint8_t* section, uint32_t size)
{
    if (!ctx || !section) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : MKNOTE  NULL algorithm or data \n");
        KGEN_NULL();
        return 1;
    }
    // The size must match exactly, because put_block writes at fixed offsets up to the last byte
    // and does no bounds checks of its own.
    if (size != KGEN_ANCILLARY_SIZE) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : Invalid size %d of ancillary data\n", int(size));
        return 1;
    }
    put_block(section, ctx->saved);
    return 0;
}

int kg_fill_maker_note(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    // Having no maker note is not an error: the step is skipped and the command can still succeed.
    if (in && !in->vf_makernote)
        return 0;
    if (!ctx || !in || !out) {
        ZQT_WARN(kgen_level, "%4d:%s: KGEN : NULL pointer, maker note wasn't filled \n\n");
        return -1;
    }
    uint8_t* note = in->vf_makernote;
    const int32_t size = int32_t(KGEN_MAKERNOTE_SIZE);
    if (in->effects) {
        note[89] = uint8_t(in->effects->effect);
        note[92] = in->effects->sharpness;
        note[93] = in->effects->saturation;
        note[94] = in->effects->contrast;
        note[95] = in->effects->brightness;
    }
    // kgenerator_process zeroes awb_control at its start, so within a run this is the mode left by
    // that run's steps, or 0.
    note[122] = uint8_t(ctx->awb_control.mode);
    // Each module writes its own section; the generator's comes from its last good output.
    (void)auto_exposure_mknote(ctx->ae, maker_note_get_ae_ancillary_ptr(note, size),
        uint32_t(maker_note_get_ae_ancillary_size()));
    (void)auto_white_balance_mknote(ctx->awb, maker_note_get_awb_ancillary_ptr(note, size),
        uint32_t(maker_note_get_awb_ancillary_size()));
    (void)fw_tuning_mknote(ctx->tuning, maker_note_get_tuning_ancillary_ptr(note, size),
        uint32_t(maker_note_get_tuning_ancillary_size()));
    (void)gbce_mknote(ctx->gbce, maker_note_get_gbce_ancillary_ptr(note, size),
        uint32_t(maker_note_get_gbce_ancillary_size()));
    (void)effects_mknote(ctx->effects, maker_note_get_effects_ancillary_ptr(note, size),
        uint32_t(maker_note_get_effects_ancillary_size()));
    // During a process call ctx->saved has not yet been replaced, so this section describes the
    // preceding successful call, while the white-balance values patched in below come from the
    // current output.
    if (kgenerator_mknote(ctx, maker_note_get_kgen_ancillary_ptr(note, size), KGEN_ANCILLARY_SIZE)
        != 0)
        return -1;
    // Patched after auto_white_balance_mknote has written its section, so that the current gain
    // and matrices are what remains there.
    uint8_t* awb = maker_note_get_awb_ancillary_ptr(note, size);
    if (out->wbal.update)
        zjx::store_le16(awb + 6, out->wbal.digital_gain);
    // Each matrix takes 24 bytes: rgb2rgb has coefficients at 16 and offsets at 34, csc the same
    // at 40 and 58.
    for (int k = 0; k < 2; k++) {
        const kgen_rgb_matrix& m = k == 0 ? out->rgb2rgb : out->csc;
        if (!m.update)
            continue;
        for (int i = 0; i < 9; i++)
            zjx::store_le16(awb + 16 + 24 * k + 2 * i, uint16_t(m.matrix[i]));
        for (int i = 0; i < 3; i++)
            zjx::store_le16(awb + 34 + 24 * k + 2 * i, uint16_t(m.offset[i]));
    }
    if (in->exposure_valid) {
        uint8_t* ae = maker_note_get_ae_ancillary_ptr(note, size);
        zjx::store_le32(ae + 8, in->exposure);
        ae[12] = uint8_t(in->analog_gain);
    }
    return 0;
}

// Any non-zero flash_required becomes 1 in the output; zero leaves the block unmarked. A maker
// note has to be supplied for the command to succeed, though the result depends on flash_required
// alone.
int kg_read_du3v_status(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !in || !out) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : NULL pointer\n\n");
        return -1;
    }
    if (!in->vf_makernote) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : NULL pointer maker_note_buffer\n\n");
        return -1;
    }
    if (in->flash_required) {
        out->flash_required.update = 1;
        out->flash_required.value = 1;
    }
    return 0;
}
