// The effects module's operations: control adjusts the user's levels by effect, process
// rewrites the frame's previewer blocks for the effect (matrices, gamma, noise filter,
// post-processing, CFA) and applies saturation, sharpness, contrast and brightness, and the
// maker note carries the last result.
#include "effects.h"

#include <cstdlib>
#include <cstring>

#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fweff, "fweff", "EFFECTS", 0x7);

namespace {

#define EFF_ENTER() ZQT_FUNC(fweff_level, "%4d:%s: FWEFF : Enter\n")
#define EFF_EXIT() ZQT_FUNC(fweff_level, "%4d:%s: FWEFF : Exit %s\n", "ok")

int8_t limit_level(int32_t v) { return int8_t(v > 100 ? 100 : v < -100 ? -100 : v); }

int32_t clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

void identity(eff_matrix_block* m)
{
    memset(m->coef, 0, sizeof(m->coef));
    m->coef[0] = m->coef[4] = m->coef[8] = 256;
    memset(m->offset, 0, sizeof(m->offset));
}

void sharpen(eff_postproc_block* p, int32_t sharpness)
{
    int index = p->version == 1 ? 2 : p->version == 2 ? 0 : -1;
    if (index < 0)
        return;
    int32_t v = p->param[index];
    if (v < 100)
        v = 100;
    int32_t d = ((v - 100) * 256) / 100;
    d = (d * sharpness) / 256;
    p->param[index] = uint16_t(v + d);
    p->update = uint8_t(p->update + 1);
}

void contrast_brightness(eff_ancillary* r, int32_t c, int32_t b)
{
    int32_t k = c < 0 ? c / 2 : c;
    k = clamp(k + 100, 0, 1500);
    int32_t luma, reg, y;
    if (k <= 100) {
        luma = k;
        reg = 100;
        y = 160 - (k * 160) / 100;
    } else {
        luma = 100;
        reg = k;
        y = (16000 - 160 * k) / k;
    }
    y = clamp(y, -128, 127);
    if (c == 0)
        y = r->csc.offset[0];
    y = clamp(y + (b * 128) / 100, -128, 127);
    for (int i = 0; i < 3; ++i)
        r->csc.coef[i] = int16_t((r->csc.coef[i] * luma) / 100);
    for (int i = 3; i < 9; ++i)
        r->csc.coef[i] = int16_t((r->csc.coef[i] * k) / 100);
    r->csc.offset[0] = int16_t(y);
    if (r->cntbrt.update)
        r->cntbrt.contrast = uint8_t((r->cntbrt.contrast * reg) / 100);
}

void invert(eff_gtable_block* g)
{
    for (auto& table : g->table)
        for (uint8_t& v : table)
            v = uint8_t(255 - v);
}

void put_matrix(uint8_t* p, const eff_matrix_block& m)
{
    p[0] = 1;
    for (int i = 0; i < 9; ++i)
        zjx::store_le16(p + 2 + 2 * i, uint16_t(m.coef[i]));
    for (int i = 0; i < 3; ++i)
        zjx::store_le16(p + 20 + 2 * i, uint16_t(m.offset[i]));
}

} // namespace

void eff_rgb2rgb_saturation(int16_t m[9], int32_t e)
{
    const int16_t s = int16_t(m[0] + m[1] + m[2]);
    const int32_t g = 2 * e + 64;
    for (int r = 0; r < 3; ++r) {
        int16_t* row = m + 3 * r;
        int32_t a = row[0], b = row[1], c = row[2];
        row[0] = int16_t((g * a - e * b - e * c) / 64);
        row[1] = int16_t((g * b - e * a - e * c) / 64);
        row[2] = int16_t(s - row[0] - row[1]);
    }
}

int effects_create(void** handle, void* create_in)
{
    EFF_ENTER();
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle || !in) {
        ZQT_ERR(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 164);
        return 1;
    }
    auto* ctx = static_cast<eff_context*>(calloc(1, sizeof(eff_context)));
    if (!ctx)
        return -1;
    if (!in->dtp || eff_dtp_process(&ctx->tuning, in->dtp) != 0)
        ctx->tuning = *eff_dtp_defaults();
    *handle = ctx;
    EFF_EXIT();
    return 0;
}

int effects_delete(void* handle)
{
    EFF_ENTER();
    if (!handle) {
        ZQT_FATAL(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 718);
        return -1;
    }
    free(handle);
    EFF_EXIT();
    return 0;
}

int effects_control(void* handle, void* control, uint32_t)
{
    EFF_ENTER();
    auto* ctx = static_cast<eff_context*>(handle);
    auto* in = static_cast<eff_control_in*>(control);
    if (!ctx || !in) {
        ZQT_FATAL(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 209);
        return -1;
    }
    eff_control_in c = *in;
    if (c.effect_type > EFF_NEGATIVE_SEPIA)
        c.effect_type = EFF_NORMAL;
    int32_t b = c.brightness, k = c.contrast, s = c.saturation, h = c.sharpness;
    switch (c.effect_type) {
    case EFF_NATURAL:
        s -= 20;
        b += 5;
        break;
    case EFF_VIVID:
        s += 50;
        k += 5;
        break;
    case EFF_BLACKBOARD:
        s -= 50;
        k -= 50;
        b -= 50;
        break;
    case EFF_WHITEBOARD:
        s += 20;
        k += 20;
        b += 20;
        break;
    default:
        break;
    }
    c.brightness = limit_level(b);
    c.contrast = limit_level(k);
    c.saturation = limit_level(s);
    c.sharpness = limit_level(h);
    ctx->control = c;
    EFF_EXIT();
    return 0;
}

int effects_process(void* handle, void* record, void*)
{
    EFF_ENTER();
    auto* ctx = static_cast<eff_context*>(handle);
    auto* r = static_cast<eff_ancillary*>(record);
    if (!ctx || !r) {
        ZQT_FATAL(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 308);
        return -1;
    }
    const eff_dtp_data& d = ctx->tuning;
    const uint32_t t = ctx->control.effect_type;
    const int32_t b = ctx->control.brightness, c = ctx->control.contrast;
    const int32_t s = ctx->control.saturation, h = ctx->control.sharpness;

    r->cfa.update = 0;
    if (t == EFF_EMBOSS) {
        r->cfa = d.emboss_cfa;
        r->cfa.update = 1;
    }
    if (r->rgb2rgb.update) {
        switch (t) {
        case EFF_SEPIA:
        case EFF_GRAYSCALE:
        case EFF_COOL:
        case EFF_NEGATIVE_SEPIA:
            identity(&r->rgb2rgb);
            r->rgb2rgb.update = 1;
            break;
        case EFF_NEGATIVE:
        case EFF_SOLARIZE:
        case EFF_OUT_OF_FOCUS:
            r->rgb2rgb.update = 0;
            break;
        case EFF_COLOR_SWAP:
            memcpy(r->rgb2rgb.coef, d.color_swap.coef, sizeof(r->rgb2rgb.coef));
            memset(r->rgb2rgb.offset, 0, sizeof(r->rgb2rgb.offset));
            r->rgb2rgb.update = 1;
            break;
        case EFF_EMBOSS:
            r->rgb2rgb = d.emboss_rgb2rgb;
            r->rgb2rgb.update = 1;
            break;
        default:
            eff_rgb2rgb_saturation(r->rgb2rgb.coef, (s * 64) / 400);
            r->rgb2rgb.update = 1;
            break;
        }
    }
    if (h != 0 && r->postproc.update)
        sharpen(&r->postproc, h);

    const eff_postproc_block* postproc = t == EFF_BLACKBOARD ? &d.blackboard_postproc
        : t == EFF_WHITEBOARD                                ? &d.whiteboard_postproc
        : t == EFF_EMBOSS                                    ? &d.emboss_postproc
                                                             : nullptr;
    if (postproc) {
        r->postproc = *postproc;
        r->postproc.update = 1;
    }
    if (r->gtable.update) {
        const uint8_t* table = t == EFF_SOLARIZE ? d.solarize_gamma
            : t == EFF_BLACKBOARD                ? d.blackboard_gamma
            : t == EFF_WHITEBOARD                ? d.whiteboard_gamma
            : t == EFF_EMBOSS                    ? d.emboss_gamma
                                                 : nullptr;
        if (t == EFF_NEGATIVE || t == EFF_NEGATIVE_SEPIA) {
            invert(&r->gtable);
            r->gtable.update = 1;
            r->gtable.enable = 1;
        } else if (table) {
            for (auto& g : r->gtable.table)
                memcpy(g, table, 1024);
            r->gtable.update = 1;
            r->gtable.enable = 1;
        } else {
            r->gtable.update = 0;
        }
    }
    const eff_nf_block* nf = t == EFF_BLACKBOARD ? &d.blackboard_nf
        : t == EFF_WHITEBOARD                    ? &d.whiteboard_nf
        : t == EFF_EMBOSS                        ? &d.emboss_nf
                                                 : nullptr;
    if (t == EFF_OUT_OF_FOCUS) {
        r->nf.update = 1;
        r->nf.enable = uint8_t(r->nf.enable + 1);
        for (uint16_t& v : r->nf.thres)
            v = 512;
    } else if (nf) {
        r->nf = *nf;
        r->nf.update = 1;
        r->nf.enable = 1;
    } else {
        r->nf.update = 0;
    }

    if (r->csc.update) {
        ZQT_LAYER(fweff_level, 1, "%4d:%s: Effects input RGB2YUV matrix\n");
        for (int row = 0; row < 3; ++row)
            ZQT_LAYER(fweff_level, 1, "%4d:%s: %d %d %d \n", int(r->csc.coef[3 * row]),
                int(r->csc.coef[3 * row + 1]), int(r->csc.coef[3 * row + 2]));
        ZQT_LAYER(fweff_level, 1, "%4d:%s: %d %d %d \n", int(r->csc.offset[0]),
            int(r->csc.offset[1]), int(r->csc.offset[2]));
        r->csc.update = 1;
        switch (t) {
        case EFF_SEPIA:
        case EFF_NEGATIVE_SEPIA:
        case EFF_GRAYSCALE: {
            r->cntbrt.update = 0;
            const int16_t coef[9] = {76, 152, 128, 0, 0, 0, 0, 0, 0};
            memcpy(r->csc.coef, coef, sizeof(coef));
            r->csc.offset[0] = 0;
            r->csc.offset[1] = int16_t(t == EFF_GRAYSCALE ? 0 : -25);
            r->csc.offset[2] = int16_t(t == EFF_GRAYSCALE ? 0 : 20);
            break;
        }
        case EFF_COOL:
            r->cntbrt.update = 0;
            memcpy(r->csc.coef, d.cool.coef, sizeof(r->csc.coef));
            memcpy(r->csc.offset, d.cool.offset, sizeof(r->csc.offset));
            break;
        case EFF_EMBOSS:
            r->csc = d.emboss_csc;
            r->csc.update = 1;
            break;
        default:
            break;
        }
        contrast_brightness(r, c, b);
    }
    ctx->last = *r;
    EFF_EXIT();
    return 0;
}

int effects_status(void*, void*)
{
    EFF_ENTER();
    EFF_EXIT();
    return 0;
}

int effects_version(fw_algo_version* v)
{
    if (!v) {
        ZQT_ERR(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 751);
        return 1;
    }
    *v = {4, 0, 0x1000};
    return 0;
}

int effects_store(void* handle, void** copy, uint32_t* size)
{
    if (!handle)
        return 1;
    void* block = (copy && size) ? malloc(sizeof(eff_context)) : nullptr;
    if (!block) {
        ZQT_FATAL(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 784);
        return 1;
    }
    memcpy(block, handle, sizeof(eff_context));
    *copy = block;
    *size = sizeof(eff_context);
    return 0;
}

int effects_restore(void* handle, void* copy)
{
    if (!handle || !copy) {
        ZQT_FATAL(fweff_level, "%4d:%s: FWEFF : NULL pointer %d\n", 809);
        return 1;
    }
    memcpy(handle, copy, sizeof(eff_context));
    free(copy);
    return 0;
}

int effects_mknote(void* handle, void* section, uint32_t size)
{
    auto* ctx = static_cast<eff_context*>(handle);
    auto* n = static_cast<uint8_t*>(section);
    if (!ctx || !n) {
        ZQT_ERR(fweff_level, "%4d:%s: FWEFF : NULL pointer, Please connect AAA algorithms\n");
        return 1;
    }
    if (size != EFF_SECTION_SIZE) {
        ZQT_ERR(fweff_level, "%4d:%s: FWEFF :  Mknote is not with correct size\n");
        return 1;
    }
    const eff_ancillary& l = ctx->last;
    if (l.nf.update) {
        uint8_t* p = n + offsetof(eff_ancillary, nf);
        p[0] = 1;
        p[1] = l.nf.enable;
        p[2] = l.nf.spread;
        for (int i = 0; i < 32; ++i) {
            zjx::store_le16(p + 4 + 2 * i, l.nf.thres[i]);
            zjx::store_le16(p + 68 + 2 * i, l.nf.str[i]);
        }
    }
    if (l.postproc.update) {
        uint8_t* p = n + offsetof(eff_ancillary, postproc);
        p[0] = l.postproc.update;
        zjx::store_le32(p + 4, l.postproc.version);
        int count = l.postproc.version == 1 ? 5 : l.postproc.version == 2 ? 20 : 0;
        for (int i = 0; i < count; ++i)
            zjx::store_le16(p + 8 + 2 * i, l.postproc.param[i]);
    }
    if (l.cfa.update) {
        uint8_t* p = n + offsetof(eff_ancillary, cfa);
        p[0] = 1;
        p[1] = l.cfa.enable;
        zjx::store_le32(p + 4, l.cfa.format);
        p[8] = l.cfa.ver;
        p[9] = l.cfa.hor;
        memcpy(p + 10, l.cfa.table, 576);
    }
    if (l.rgb2rgb.update)
        put_matrix(n + offsetof(eff_ancillary, rgb2rgb), l.rgb2rgb);
    if (l.csc.update)
        put_matrix(n + offsetof(eff_ancillary, csc), l.csc);
    if (l.gtable.update) {
        uint8_t* p = n + offsetof(eff_ancillary, gtable);
        p[0] = 1;
        p[1] = l.gtable.enable;
        memcpy(p + 2, l.gtable.table, sizeof(l.gtable.table));
    }
    if (l.cntbrt.update) {
        n[0] = 1;
        n[1] = l.cntbrt.contrast;
        n[2] = l.cntbrt.brightness;
    }
    return 0;
}
