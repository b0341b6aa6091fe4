// The tuning module's instance and operations: create builds the table sets of the requested
// camera modes (lens shading generated from calibration, else read, else flat), control names
// the sections wanted on the next frame, process runs the selection, and the maker note
// carries the sections of the last frame.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "fw_tuning.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

// Keeps one tuning instance behind an opaque handle and drives it frame by frame. Create fills a
// table set per requested mode and one shading work buffer shared by the sets. Control then leaves
// a section mask in the instance, and process hands instance, input and output to
// fw_tuning_select, clears the mask and keeps a copy of the output. The maker note writer works
// from that copy, so it describes the latest successful process call. Functions that return a
// status give 0 for success and a nonzero value, 1 or -1 depending on the place, for bad
// arguments.
ZQT_DBG_VARIABLE(fwtun, "fwtun", "Tunning", 0x7);

namespace {

// Sizes the one work buffer for the largest shading table of the three sets, so it fits whichever
// mode runs: lists with max_size 4096 and 8192 give 8192 bytes. It has to run after every set has
// received its list, since later lists would not be counted. With no list at all the size stays 0,
// nothing is allocated and the error branch is taken.
void tun_lsc_memory_alloc(tuning_ctx* ctx)
{
    uint32_t size = 0;
    for (const tuning_table_set* s : {&ctx->preview, &ctx->capture_hp, &ctx->capture_hq})
        if (s->lsc && s->lsc->max_size > size)
            size = s->lsc->max_size;
    ctx->lsc_buffer = size ? static_cast<uint8_t*>(calloc(1, size)) : nullptr;
    // The size is kept in step with the pointer, 0 when there is no buffer, because the maker note
    // uses it as its read limit.
    ctx->lsc_buffer_size = ctx->lsc_buffer ? size : 0;
    if (!ctx->lsc_buffer)
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Memory error at %d\n", 75);
}

} // namespace

// Puts negative values in the remembered choices, because the zeros left by calloc would look like
// table 0 and gain 0 already in use. The enabled field is left alone, so control can reset the
// history again later.
void tun_history_reset(tuning_history* h)
{
    h->nsf_table = -1;
    h->nsf_gain = -10;
    h->cfa_table = -1;
    h->cfa_gain = -10;
    h->dpc_row = -1;
    h->rgb2rgb_temp = -1000;
    h->rgb2rgb_gain = -20;
}

// Builds a one-entry shading list whose table is 8192 zero bytes. Each failed allocation releases
// the earlier ones, and the set receives the list only once it is complete, so on failure set->lsc
// keeps its old value.
int fill_default_lsc(tuning_table_set* set)
{
    auto* list = static_cast<tun_lsc_list*>(calloc(1, sizeof(tun_lsc_list)));
    if (!list) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Memory error at %d\n", 1);
        return -1;
    }
    list->entries = static_cast<tun_lsc_entry*>(calloc(1, sizeof(tun_lsc_entry)));
    if (!list->entries) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Memory error at %d\n", 2);
        free(list);
        return -1;
    }
    tun_lsc_entry& e = list->entries[0];
    e.config.table = static_cast<uint8_t*>(calloc(1, 8192));
    if (!e.config.table) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Memory error at %d\n", 3);
        free(list->entries);
        free(list);
        return -1;
    }
    list->count = 1;
    // Must match the table allocated above: tun_lsc_memory_alloc takes the work buffer size from
    // this field.
    list->max_size = 8192;
    e.color_temp = 6000;
    // The range spans 0 to 65535, so the single entry is not tied to a narrow exposure index band.
    e.ei_low = 0;
    e.ei_high = 65535;
    e.config.update = 1;
    e.config.enable = 1;
    e.config.gain_mode_m = 7;
    e.config.gain_mode_n = 7;
    e.config.gain_format = 5;
    e.config.offset = 256;
    e.config.size = 8192;
    e.config.width = 8192;
    e.config.height = 4096;
    set->lsc = list;
    return 0;
}

// Stores the new instance in *handle before any table is built. A nonzero result from the later
// steps therefore still leaves a live instance that the caller has to pass to fw_tuning_delete.
// After a null argument or a failed instance allocation *handle is not written.
int fw_tuning_create(void** handle, void* create_in, uint32_t mode_mask, uint32_t history)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter\n");
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle || !in || !in->dtp) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - invalid argument (tuning_server == NULL)\n");
        return -1;
    }
    auto* ctx = static_cast<tuning_ctx*>(calloc(1, sizeof(tuning_ctx)));
    if (!ctx) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - out of memory\n");
        return 1;
    }
    *handle = ctx;
    ctx->hal = in->hal;
    // Runs before the parser and the default fill, which is why the loop below tests each set's
    // list only after both sources have had their turn.
    int r = tun_lsc_generate_all(ctx, in->dtp, mode_mask);
    struct Mode {
        uint32_t bit;
        uint32_t dtp_mode;
        tuning_table_set* set;
        const char* name;
    };
    // Ties each bit of mode_mask to a record mode and its set. A mask of 0x5 builds preview and HP
    // capture and skips HQ capture, whose set stays zeroed.
    const Mode modes[] = {
        {0x1, DTP_RECORD_MODE_PREVIEW, &ctx->preview, "preview"},
        {0x2, DTP_RECORD_MODE_CAP_HQ, &ctx->capture_hq, "HQ capture"},
        {0x4, DTP_RECORD_MODE_CAP_HP, &ctx->capture_hp, "HP capture"},
    };
    for (const Mode& m : modes) {
        if (!(mode_mask & m.bit))
            continue;
        // Results are OR-ed together, so one failing mode makes the whole call report failure but
        // does not stop the remaining modes from being built.
        r |= fw_tun_dtp_parser(m.set, m.dtp_mode, in->dtp);
        if (!m.set->lsc) {
            ZQT_WARN(fwtun_level, "%4d:%s: FWTUN :: Using default LSC for %s\n", m.name);
            r |= fill_default_lsc(m.set);
        }
    }
    tun_lsc_memory_alloc(ctx);
    if (history) {
        ctx->history.enabled = history;
        tun_history_reset(&ctx->history);
    }
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit %s (lsc_table ptr %p)\n", r == 0 ? "ok" : "fail",
        static_cast<void*>(ctx->lsc_buffer));
    return r;
}

// Releases all three sets whatever mask create was given, so tuning_table_set_free also receives
// sets that are still all zero. The handle is invalid afterwards.
int fw_tuning_delete(void* handle)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter - algorhithm %p\n", handle);
    auto* ctx = static_cast<tuning_ctx*>(handle);
    if (!ctx) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - invalid argument\n");
        return 1;
    }
    tuning_table_set_free(&ctx->preview);
    tuning_table_set_free(&ctx->capture_hp);
    tuning_table_set_free(&ctx->capture_hq);
    // The work buffer belongs to the instance and not to a set, so it is released separately.
    if (ctx->lsc_buffer) {
        ZQT_LAYER(
            fwtun_level, 0, "%4d:%s: FWTUN :: lsc_table %p\n", static_cast<void*>(ctx->lsc_buffer));
        free(ctx->lsc_buffer);
    }
    free(ctx);
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit - Ok\n");
    return 0;
}

// Replaces the section mask instead of adding to it: two calls before one process call leave only
// the second call's flags.
int fw_tuning_control(void* handle, void* control)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter - algorhithm %p, out %p\n", handle, control);
    auto* ctx = static_cast<tuning_ctx*>(handle);
    auto* c = static_cast<tuning_ctrl*>(control);
    if (!ctx || !c) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - invalid argument\n");
        return 1;
    }
    // Only the exact value 1 asks for a reset, and it has no effect when create was given a
    // history of 0.
    if (c->history_reset == 1 && ctx->history.enabled)
        tun_history_reset(&ctx->history);
    ctx->update_mask = c->flags;
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit - Ok\n");
    return 0;
}

// Rejects null arguments and a camera mode of none before touching the instance, so a rejected
// call keeps both the pending mask and the previous output.
int fw_tuning_process(void* handle, void* in, void* out)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter- algorhithm %p, input %p, output %p,\n", handle,
        in, out);
    auto* ctx = static_cast<tuning_ctx*>(handle);
    auto* input = static_cast<tuning_input*>(in);
    auto* output = static_cast<tuning_output*>(out);
    if (!ctx || !input || !output) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - invalid argument\n");
        return 1;
    }
    if (input->camera_mode == DTP_RECORD_MODE_NONE) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Exit - invalid argument (DTP_RECORD_MODE_NONE)\n");
        return 1;
    }
    (void)fw_tuning_select(ctx, input, output);
    // A request lasts for one frame. Clearing must follow the selection, which receives the mask
    // through ctx.
    ctx->update_mask = 0;
    // A plain structure copy: lsc.table is copied as a pointer, so the maker note later reads
    // whatever that table holds at that time.
    ctx->last = *output;
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit - Ok\n");
    return 0;
}

// Hands the caller a malloc'ed byte image of the instance. Pointers are copied as they are, so the
// image refers to the same tables and work buffer as the instance and does not duplicate them.
int fw_tuning_store(void* handle, void** copy, uint32_t* size)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter\n");
    auto* ctx = static_cast<tuning_ctx*>(handle);
    if (!ctx)
        return 1;
    ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Not implemented yet !!!\n");
    // A null copy or size skips the allocation and ends in the same error path as a failed malloc.
    void* block = (copy && size) ? malloc(sizeof(tuning_ctx)) : nullptr;
    if (!block) {
        ZQT_FATAL(fwtun_level, "%4d:%s: FWTUN :: NULL pointer %d\n", 361);
        return 1;
    }
    memcpy(block, ctx, sizeof(tuning_ctx));
    *copy = block;
    *size = sizeof(tuning_ctx);
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit %s\n", "ok");
    return 0;
}

// Overwrites the instance with an image from fw_tuning_store and frees that image, so the caller
// must not use copy again. When an argument is null nothing is freed and the image stays with the
// caller.
int fw_tuning_restore(void* handle, void* copy)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter\n");
    if (!handle || !copy) {
        ZQT_FATAL(fwtun_level, "%4d:%s: FWTUN :: NULL pointer %d\n", 386);
        return 1;
    }
    ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: Not implemented yet !!!\n");
    memcpy(handle, copy, sizeof(tuning_ctx));
    free(copy);
    return 0;
}

int fw_tuning_status(void*, void*)
{
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Enter\n");
    ZQT_FUNC(fwtun_level, "%4d:%s: FWTUN :: Exit %s\n", "ok");
    return 0;
}

int fw_tuning_version(fw_algo_version* v)
{
    if (!v) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: NULL pointer %d\n", 327);
        return 1;
    }
    *v = {6, 0, 0x1000};
    return 0;
}

// Writes the last output into fixed byte offsets, multi-byte values little-endian. Sections
// without an update flag leave their bytes untouched, so the caller should supply a buffer with
// known contents. The offsets are a layout that readers depend on and must not shift.
int fw_tuning_mknote(void* handle, void* section, uint32_t size)
{
    auto* ctx = static_cast<tuning_ctx*>(handle);
    auto* p = static_cast<uint8_t*>(section);
    if (!ctx || !p) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN :: NULL pointer %d\n", 408);
        return -1;
    }
    if (size != TUN_SECTION_SIZE) {
        ZQT_ERR(fwtun_level, "%4d:%s: FWTUN ::  Mknote is not with correct size\n");
        return -1;
    }
    const tuning_output& o = ctx->last;
    if (o.dcsub.update) {
        p[0] = 1;
        p[1] = o.dcsub.enable;
        zjx::store_le16(p + 2, uint16_t(o.dcsub.value));
    }
    if (o.lsc.update) {
        p[4] = 1;
        p[5] = o.lsc.enable;
        p[6] = o.lsc.gain_mode_m;
        p[7] = o.lsc.gain_mode_n;
        p[8] = o.lsc.gain_format;
        p[9] = o.lsc.initial_y;
        p[10] = o.lsc.initial_x;
        zjx::store_le16(p + 12, o.lsc.offset);
        zjx::store_le32(p + 16, o.lsc.size);
        if (o.lsc.size && o.lsc.table) {
            // At most 1000 table bytes fit between offset 20 and the width at 1020. An 8192-byte
            // table is cut to its first 1000 bytes while the size field still says 8192; a
            // 600-byte table leaves 400 zero bytes behind it.
            uint32_t n = o.lsc.size < 1000 ? o.lsc.size : 1000;
            memset(p + 20, 0, 1000);
            // The table lies in the work buffer; never read past it.
            if (o.lsc.table == ctx->lsc_buffer && n > ctx->lsc_buffer_size)
                n = ctx->lsc_buffer_size;
            memcpy(p + 20, o.lsc.table, n);
        }
        zjx::store_le16(p + 1020, o.lsc.width);
        zjx::store_le16(p + 1022, o.lsc.height);
    }
    if (o.nf.update) {
        p[1024] = 1;
        p[1025] = o.nf.enable;
        p[1026] = o.nf.spread;
        // Two arrays of 32 16-bit values lie back to back: thres fills 1028 to 1091 and str 1092
        // to 1155, just before the next section at 1156.
        for (int i = 0; i < 32; ++i) {
            zjx::store_le16(p + 1028 + 2 * i, o.nf.thres[i]);
            zjx::store_le16(p + 1092 + 2 * i, o.nf.str[i]);
        }
    }
    if (o.dcor.update) {
        p[1156] = 1;
        p[1157] = o.dcor.enable;
        p[1158] = o.dcor.couplet_mode;
        // Flattens the 4 by 2 thresholds row by row: i = 5 takes thres[2][1] and stores it at
        // 1170.
        for (int i = 0; i < 8; ++i)
            zjx::store_le16(p + 1160 + 2 * i, uint16_t(o.dcor.thres[i / 2][i % 2]));
    }
    if (o.cfa.update) {
        p[1176] = 1;
        p[1177] = o.cfa.enable;
        zjx::store_le32(p + 1180, o.cfa.format);
        p[1184] = o.cfa.ver;
        p[1185] = o.cfa.hor;
        memcpy(p + 1186, o.cfa.table, 576);
    }
    if (o.blkadj.update) {
        p[1764] = 1;
        p[1765] = uint8_t(o.blkadj.red);
        p[1766] = uint8_t(o.blkadj.green);
        p[1767] = uint8_t(o.blkadj.blue);
    }
    // Both matrices share one 26-byte layout: flag at +0, nine coefficients from +2, three offsets
    // from +20. The first starts at 1768 and so ends where the second begins, at 1794.
    auto matrix = [p](uint32_t at, const tun_matrix_section& m) {
        p[at] = 1;
        for (int i = 0; i < 9; ++i)
            zjx::store_le16(p + at + 2 + 2 * i, uint16_t(m.coef[i]));
        for (int i = 0; i < 3; ++i)
            zjx::store_le16(p + at + 20 + 2 * i, uint16_t(m.offset[i]));
    };
    if (o.rgb2rgb.update)
        matrix(1768, o.rgb2rgb);
    if (o.rgb2yuv.update)
        matrix(1794, o.rgb2yuv);
    if (o.gamma.update) {
        p[1820] = 1;
        p[1821] = o.gamma.enable;
        // Three 1024-byte tables in one copy, ending at 4894 where the contrast section starts.
        memcpy(p + 1822, o.gamma.table, 3 * 1024);
    }
    if (o.cntbrt.update) {
        p[4894] = 1;
        p[4895] = o.cntbrt.contrast;
        p[4896] = o.cntbrt.brightness;
    }
    if (o.yclimits.update) {
        p[4897] = 1;
        memcpy(p + 4898, o.yclimits.value, 4);
    }
    if (o.blkcmp.update) {
        p[4902] = 1;
        p[4903] = uint8_t(o.blkcmp.b);
        p[4904] = uint8_t(o.blkcmp.gb);
        p[4905] = uint8_t(o.blkcmp.gr);
        p[4906] = uint8_t(o.blkcmp.r);
    }
    if (o.aux.update) {
        p[4908] = o.aux.update;
        zjx::store_le32(p + 4912, o.aux.kind);
        // The kind decides how many values follow: 5 for kind 1, 20 for kind 2 (up to byte 4955),
        // and none for other kinds, where only flag and kind are written.
        int n = o.aux.kind == 1 ? 5 : o.aux.kind == 2 ? 20 : 0;
        for (int i = 0; i < n; ++i)
            zjx::store_le16(p + 4916 + 2 * i, o.aux.values[i]);
    }
    return 0;
}
