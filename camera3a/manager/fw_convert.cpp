// Settings converters: the client's settings, status and face boxes in application numbering to
// and from the framework's records, field by field through two-column tables.
#include "fw_convert.h"

#include <cstring>

#include "fw_utils.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(ifconv, "ifconv", "Framework Interface - Converter", 0x7);

namespace {

#define COUNT(t) uint32_t(sizeof(t) / sizeof(t[0]))

const conv_entry kExposureMode[]
    = {{0, 0}, {1, 7}, {2, 5}, {3, 4}, {4, 9}, {5, 1}, {6, 2}, {7, 3}, {8, 6}, {9, 8}};
const conv_entry kExposureSpot[] = {{1, 1}, {0, 0}, {2, 2}};
const conv_entry kIso[]
    = {{0, 0}, {100, 1}, {200, 2}, {400, 3}, {800, 4}, {1000, 5}, {1200, 6}, {1600, 7}};
const conv_entry kFocusMode[]
    = {{0, 0}, {1, 1}, {2, 3}, {5, 4}, {3, 2}, {6, 7}, {7, 8}, {8, 5}, {9, 9}, {4, 6}};
const conv_entry kFlicker[] = {{2, 0}, {3, 61}, {0, 50}, {1, 60}};
const conv_entry kFlash[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
const conv_entry kThreeModes[] = {{0, 0}, {1, 1}, {2, 2}}; // focus assist, privacy light
const conv_entry kTorch[] = {{0, 0}, {1, 1}};
const conv_entry kViewFinder[] = {{0, 0}, {1, 1}};
const conv_entry kFaceTrack[] = {{0, 0}, {1, 1}, {2, 2}};
const conv_entry kScene[] = {{0, 0}, {1, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7},
    {10, 8}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {2, 13}};
const conv_entry kWhiteBalance[] = {{5, 2}, {6, 5}, {2, 6}, {4, 7}, {8, 4}, {0, 0}, {1, 1}, {7, 3},
    {9, 8}, {10, 9}, {11, 10}, {3, 6}};
const conv_entry kEffect[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
    {8, 8}, {10, 9}, {11, 10}, {13, 11}, {12, 12}, {9, 13}};
const conv_entry kFocusSpot[] = {{3, 3}, {1, 1}, {2, 2}, {0, 0}};
const conv_entry kFaceAngle[] = {{1, 0}, {1, 1}, {2, 2}, {3, 3}};

int32_t get32(const uint8_t* p, int at)
{
    int32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
void put32(uint8_t* p, int at, int32_t v) { memcpy(p + at, &v, 4); }
void put16(uint8_t* p, int at, uint16_t v) { memcpy(p + at, &v, 2); }

int s2f(int32_t* out, const uint8_t* s, int at, int32_t fallback, const conv_entry* t, uint32_t n)
{
    return convert_s2f(out, get32(s, at), fallback, t, n);
}

int f2s(uint8_t* s, int at, int32_t framework, int32_t fallback, const conv_entry* t, uint32_t n)
{
    int32_t v = get32(s, at);
    int changed = convert_f2s(&v, framework, fallback, t, n);
    put32(s, at, v);
    return changed;
}

} // namespace

int convert_s2f(
    int32_t* out, int32_t application, int32_t fallback, const conv_entry* table, uint32_t count)
{
    int32_t value = fallback;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].application == application) {
            value = table[i].framework;
            break;
        }
    int changed = *out != value;
    *out = value;
    return changed;
}

int convert_f2s(
    int32_t* out, int32_t framework, int32_t fallback, const conv_entry* table, uint32_t count)
{
    int32_t value = fallback;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].framework == framework) {
            value = table[i].application;
            break;
        }
    int changed = *out != value;
    *out = value;
    return changed;
}

int convert_direct8(int8_t* out, int32_t value, int32_t minimum, int32_t maximum, int8_t fallback)
{
    int8_t v = value >= minimum && value <= maximum ? int8_t(value) : fallback;
    int changed = *out != v;
    *out = v;
    return changed;
}

int convert_gen_app2zqt(const uint8_t* s, fw_general_settings* g)
{
    if (!s || !g) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = 0;
    n += s2f(&g->af_mode, s, 68, 0, kFocusMode, COUNT(kFocusMode));
    n += s2f(&g->flash_mode, s, 108, 0, kFlash, COUNT(kFlash));
    n += s2f(&g->focus_assist_mode, s, 112, 0, kThreeModes, COUNT(kThreeModes));
    n += s2f(&g->privacy_light_mode, s, 116, 0, kThreeModes, COUNT(kThreeModes));
    n += s2f(&g->torch_mode, s, 120, 0, kTorch, COUNT(kTorch));
    n += s2f(&g->vf_mode, s, 92, 0, kViewFinder, COUNT(kViewFinder));
    for (int i = 0; i < 4; ++i)
        n += s2f(&g->face_source[i], s, 128 + 4 * i, 0, kFaceTrack, COUNT(kFaceTrack));
    return n;
}

int convert_gen_zqt2app(uint8_t* s, const fw_general_settings* g)
{
    if (!s || !g) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = 0;
    n += f2s(s, 68, g->af_mode, 0, kFocusMode, COUNT(kFocusMode));
    n += f2s(s, 108, g->flash_mode, 0, kFlash, COUNT(kFlash));
    n += f2s(s, 112, g->focus_assist_mode, 0, kThreeModes, COUNT(kThreeModes));
    n += f2s(s, 116, g->privacy_light_mode, 0, kThreeModes, COUNT(kThreeModes));
    n += f2s(s, 120, g->torch_mode, 0, kTorch, COUNT(kTorch));
    n += f2s(s, 92, g->vf_mode, 0, kViewFinder, COUNT(kViewFinder));
    for (int i = 0; i < 4; ++i)
        n += f2s(s, 128 + 4 * i, g->face_source[i], 0, kFaceTrack, COUNT(kFaceTrack));
    return n;
}

int convert_ae_app2zqt(const uint8_t* s, ae_control_in* ae)
{
    if (!s || !ae) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = 0;
    int32_t v = int32_t(ae->exp_mode);
    n += s2f(&v, s, 0, 0, kExposureMode, COUNT(kExposureMode));
    ae->exp_mode = uint32_t(v);
    v = int32_t(ae->spot_weighting);
    n += s2f(&v, s, 4, 0, kExposureSpot, COUNT(kExposureSpot));
    ae->spot_weighting = uint32_t(v);
    int32_t iso = 0;
    s2f(&iso, s, 8, 0, kIso, COUNT(kIso));
    int32_t again = get32(s, 8) != 0 ? int16_t(ref_ratio_to_ev_tenths(100, uint16_t(iso))) : -1;
    n += ae->again != again;
    ae->again = again;
    int16_t ev = int8_t(s[12]);
    n += ae->EV_compensation != ev;
    ae->EV_compensation = ev;
    ae->dgain = 0;
    ae->apert = s[28];
    uint32_t shutter = uint32_t(get32(s, 16));
    n += ae->shutter != shutter;
    ae->shutter = shutter;
    ae->speed = s[25];
    n += ae->framerate != s[26];
    ae->framerate = s[26];
    // The client's anti-banding choice is applied, not only accepted; a value the table does
    // not hold leaves the mains frequency as it was.
    v = int32_t(ae->mains_frequency);
    n += s2f(&v, s, 96, v, kFlicker, COUNT(kFlicker));
    ae->mains_frequency = uint32_t(v);
    return n;
}

int convert_ae_zqt2app(uint8_t* s, const ae_control_in* ae)
{
    if (!s || !ae) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int32_t iso = ae->again == -1 ? 0 : scale_by_ev_tenths(100, uint16_t(ae->again));
    int n = 0;
    n += f2s(s, 0, int32_t(ae->exp_mode), 0, kExposureMode, COUNT(kExposureMode));
    n += f2s(s, 4, int32_t(ae->spot_weighting), 0, kExposureSpot, COUNT(kExposureSpot));
    n += f2s(s, 96, int32_t(ae->mains_frequency), 50, kFlicker, COUNT(kFlicker));
    n += f2s(s, 8, iso, 0, kIso, COUNT(kIso));
    s[28] = uint8_t(ae->apert);
    put32(s, 16, int32_t(ae->shutter));
    s[26] = ae->framerate;
    s[12] = uint8_t(ae->EV_compensation);
    return n;
}

int convert_status_zqt2app(
    uint8_t* p, const ae_status_out* s, const awb_status_out* awb, const fw_focus_status* af)
{
    if (!p || !s) {
        ZQT_FATAL(ifconv_level, "%4d:%s: NULL pointer %d\n", 1277);
        ZQT_FATAL(ifconv_level, "%4d:%s: Exit - fail\n");
        return -1;
    }
    put16(p, 0, s->flash_required);
    put32(p, 4, int32_t(s->af_flash_intensity));
    put32(p, 8, int32_t(s->still_flash_intensity));
    put32(p, 12, int32_t(s->exposure_status));
    put16(p, 16, s->again);
    put16(p, 18, s->dgain);
    put32(p, 20, int32_t(s->shutter));
    put32(p, 24, int32_t(s->total_exposure));
    put16(p, 28, s->ev_compensation);
    put16(p, 30, s->iso);
    p[32] = s->aperture;
    put32(p, 36, int32_t(s->camera_shake));
    put32(p, 40, int32_t(s->shutter_cap));
    put32(p, 44, int32_t(s->again_cap));
    if (awb) {
        const uint32_t words[8] = {awb->status, awb->awb_index, awb->dgain, awb->gain[0],
            awb->gain[1], awb->gain[2], awb->gain[3], awb->color_temp};
        for (int i = 0; i < 8; ++i)
            put32(p, 48 + 4 * i, int32_t(words[i]));
    }
    if (af) {
        // fw_af_state and ICam_AFStatus share their numbering (0 to 4); others read idle.
        put32(p, 80, int32_t(af->state <= AF_STATE_IDLE ? af->state : AF_STATE_IDLE));
        put32(p, 84, int32_t(af->result));
        put16(p, 88, af->zone);
    }
    return 0;
}

int convert_app2zqt_face_tracking(const uint8_t* p, fw_face_boxes* f)
{
    if (!p || !f) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    f->update = 1;
    f->enable = p[0] ? 1 : 0;
    f->face_num = 0;
    f->face_angle = 0;
    if (f->enable) {
        f->face_num = p[1] > 10 ? 10 : p[1];
        (void)convert_s2f(&f->face_angle, get32(p, 8), 0, kFaceAngle, COUNT(kFaceAngle));
        for (int32_t i = 0; i < f->face_num; ++i) {
            const int at = 12 + 16 * i;
            f->box[i] = {get32(p, at + 4), get32(p, at), get32(p, at + 8), get32(p, at + 12)};
        }
    }
    ZQT_LAYER(ifconv_level, 1, "%4d:%s: face_detect.enable = %d\n", int(f->enable));
    ZQT_LAYER(ifconv_level, 1, "%4d:%s: face_detect.face_num   = %d\n", int(f->face_num));
    return 0;
}

// reach-kept: conversion for the application; nothing in the deliverables calls it
int convert_zqt2app_face_tracking(const fw_face_boxes* f, uint8_t* p)
{
    if (!p || !f) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    p[0] = f->enable ? 1 : 0;
    p[1] = 0;
    put32(p, 8, 0);
    if (f->enable) {
        int32_t count = f->face_num < 0 ? 0 : f->face_num > 10 ? 10 : f->face_num;
        p[1] = uint8_t(count);
        int32_t angle = 0;
        (void)convert_f2s(&angle, f->face_angle, 0, kFaceAngle, COUNT(kFaceAngle));
        put32(p, 8, angle);
        for (int32_t i = 0; i < count; ++i) {
            const int at = 12 + 16 * i;
            put32(p, at, f->box[i].top);
            put32(p, at + 4, f->box[i].left);
            put32(p, at + 8, f->box[i].width);
            put32(p, at + 12, f->box[i].height);
        }
    }
    return 0;
}

int convert_scene_app2zqt(const uint8_t* s, scene_control_in* scene)
{
    if (!s || !scene) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int32_t v = int32_t(scene->scene);
    int n = s2f(&v, s, 100, 2, kScene, COUNT(kScene));
    scene->scene = uint32_t(v);
    return n;
}

int convert_scene_zqt2app(uint8_t* s, const scene_control_in* scene)
{
    if (!s || !scene) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    return f2s(s, 100, int32_t(scene->scene), 13, kScene, COUNT(kScene));
}

int convert_awb_app2zqt(const uint8_t* s, awb_control_in* awb)
{
    if (!s || !awb) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int32_t v = int32_t(awb->mode);
    int n = s2f(&v, s, 44, 0, kWhiteBalance, COUNT(kWhiteBalance));
    awb->mode = uint32_t(v);
    uint32_t temperature = get32(s, 44) == 1 ? uint32_t(get32(s, 48)) : 0;
    n += awb->color_temp != temperature;
    awb->color_temp = temperature;
    return n;
}

int convert_awb_zqt2app(uint8_t* s, const awb_control_in* awb)
{
    if (!s || !awb) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = f2s(s, 44, int32_t(awb->mode), 0, kWhiteBalance, COUNT(kWhiteBalance));
    put32(s, 48, int32_t(awb->color_temp));
    return n;
}

int convert_effect_app2zqt(const uint8_t* s, eff_control_in* e)
{
    if (!s || !e) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int32_t v = int32_t(e->effect_type);
    int n = s2f(&v, s, 104, 0, kEffect, COUNT(kEffect));
    e->effect_type = uint32_t(v);
    n += convert_direct8(&e->sharpness, int8_t(s[124]), -100, 100, 0);
    n += convert_direct8(&e->saturation, int8_t(s[125]), -100, 100, 0);
    n += convert_direct8(&e->brightness, int8_t(s[126]), -100, 100, 0);
    n += convert_direct8(&e->contrast, int8_t(s[127]), -100, 100, 0);
    return n;
}

int convert_effect_zqt2app(uint8_t* s, const eff_control_in* e)
{
    if (!s || !e) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = f2s(s, 104, int32_t(e->effect_type), 0, kEffect, COUNT(kEffect));
    int8_t v = 0;
    (void)convert_direct8(&v, e->sharpness, -100, 100, 0);
    s[124] = uint8_t(v);
    (void)convert_direct8(&v, e->saturation, -100, 100, 0);
    s[125] = uint8_t(v);
    (void)convert_direct8(&v, e->brightness, -100, 100, 0);
    s[126] = uint8_t(v);
    (void)convert_direct8(&v, e->contrast, -100, 100, 0);
    s[127] = uint8_t(v);
    return n;
}

int convert_af_app2zqt(const uint8_t* s, fw_focus_control_in* focus)
{
    if (!s || !focus) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int32_t v = int32_t(focus->spot);
    int n = s2f(&v, s, 72, 2, kFocusSpot, COUNT(kFocusSpot));
    focus->spot = uint32_t(v);
    n += focus->position != s[76];
    focus->position = s[76];
    return n;
}

int convert_af_zqt2app(uint8_t* s, const fw_focus_control_in* focus)
{
    if (!s || !focus) {
        ZQT_WARN(ifconv_level, "%4d:%s: Invalid arguments!\n");
        return 0;
    }
    int n = f2s(s, 72, int32_t(focus->spot), 2, kFocusSpot, COUNT(kFocusSpot));
    put16(s, 76, focus->position);
    return n;
}
