// Set-up of each effect in its stage: the parameter record checked for its size and copied,
// clamped, the tables its kernel reads, its plane actions and its margins.
#include <cmath>
#include <cstring>

#include "mip.h"
#include "mmem.h"

namespace {

MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool isRgb(const MIP_STAGE* s) { return s->pix.dwKind == kLayoutRgb; }
bool isGrey(const MIP_STAGE* s) { return s->pix.dwKind == kLayoutGrey; }
bool isYuvPlanar(const MIP_STAGE* s)
{
    const MDWord k = s->pix.dwKind;
    return k == 2 || k == 4 || k == 8 || k == 16 || k == kLayoutSemiPlanar;
}

// Size of the parameter record each effect expects (0: none read).
MLong expectedSize(MDWord effect)
{
    switch (effect) {
    case 0x1100:
    case 0x1200:
    case 0x1300:
    case 0x1400:
    case 0x1D00:
    case 0x1E00:
    case 0x2500:
    case 0x2C00:
    case 0x3500:
    case 0x4400:
        return 8;
    case 0x1600:
    case 0x4500:
    case 0x4600:
    case 0x4700:
        return 48;
    case 0x1A00:
    case 0x1B00:
    case 0x2200:
    case 0x2600:
    case 0x2D00:
    case 0x3800:
    case 0x4200:
    case 0x5200:
    case 0x5500:
        return 4;
    case 0x1F00:
    case 0x2B00:
    case 0x3100:
    case 0x4B00:
    case 0x4C00:
        return 12;
    case 0x4A00:
        return 16;
    default:
        return 0;
    }
}

double decode(double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double encode(double y) { return y <= 0.00304 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055; }

// A new table for the stage; composed with the one it holds (a merged run) by the caller.
MByte* takeTable(MIP_STAGE* s, MLong bytes, MLong kind, MByte** previous, MLong* previousKind)
{
    auto* t = static_cast<MByte*>(MMemAlloc(nullptr, bytes));
    if (t == nullptr)
        return nullptr;
    MMemSet(t, 0, bytes);
    *previous = s->table;
    *previousKind = s->tableKind;
    s->table = t;
    s->tableSize = bytes;
    s->tableKind = kind;
    return t;
}

void setMargins(MIP_STAGE* s, MLong m)
{
    MIP_EFFECTSLOT* slot = s->slot;
    slot->lAbove = slot->lBelow = slot->lLeft = slot->lRight = m;
    slot->lWindow = 2 * m + 1;
}

void setActions(MIP_STAGE* s, MLong actions, MByte fill1 = 128, MByte fill2 = 128)
{
    if (!isYuvPlanar(s))
        return;
    s->slot->lPlaneActions = actions;
    s->slot->fill[0] = 0;
    s->slot->fill[1] = fill1;
    s->slot->fill[2] = fill2;
}

// Tables of the hue/saturation family.
MRESULT hueSaturation(MIP_STAGE* s, MLong hue, MLong saturation)
{
    if (!isRgb(s))
        return MERR_UNSUPPORTED;
    s->param[0] = clampL(hue, -180, 180);
    const MLong sat = clampL(saturation, -100, 100);
    s->param[1] = static_cast<MLong>(-(static_cast<int64_t>(sat) * 65536 / 100));
    for (int k = 0; k < 3; ++k) {
        s->clampLow[k] = s->param[1] < 1 ? 1 : 0;
        s->clampHigh[k] = s->param[1] < 1 ? 0 : 1;
    }
    MByte* prev;
    MLong prevKind;
    MByte* t = takeTable(s, 540, kTableData, &prev, &prevKind);
    if (t == nullptr)
        return MERR_NO_MEMORY;
    MMemFree(nullptr, prev);
    static const MByte kShifts[7][4] = {{16, 8, 0, 0}, {8, 16, 0, 0}, {0, 16, 8, 0}, {0, 8, 16, 0},
        {8, 0, 16, 0}, {16, 0, 8, 0}, {16, 8, 0, 0}};
    std::memcpy(t, kShifts, sizeof(kShifts));
    for (int i = 1; i < 256; ++i) {
        const int16_t r = static_cast<int16_t>(30720 / i);
        std::memcpy(t + 28 + 2 * i, &r, 2);
    }
    return MOK;
}

} // namespace

MRESULT mip_SetupEffect(MIP_STAGE* s, const MIP_EFFECT* e)
{
    const MDWord id = e->dwEffect;
    s->dwEffect = id;
    const MLong expected = expectedSize(id);
    if (expected != 0 && e->pParam != nullptr && e->lParamSize == expected)
        std::memcpy(s->param, e->pParam, static_cast<size_t>(expected));
    if (s->pix.dwKind == kLayoutPackedYuv && id != 0x3500)
        return MERR_UNSUPPORTED;
    setMargins(s, 0);
    s->slot->lPlaneActions = 0;
    MLong* w = s->param;
    MByte* prev = nullptr;
    MLong prevKind = 0;
    MByte* t = nullptr;
    auto table = [&](MLong bytes, MLong kind) {
        t = takeTable(s, bytes, kind, &prev, &prevKind);
        return t != nullptr;
    };
    switch (id) {
    case 0x1100:
    case 0x1200: {
        // The level is limited in the caller's record itself.
        MLong level = e->pParam != nullptr ? *static_cast<const MLong*>(e->pParam) : w[0];
        level = clampL(level, 1, 100);
        if (e->pParam != nullptr)
            *static_cast<MLong*>(e->pParam) = level;
        w[0] = level;
        s->blend = 1;
        s->secondFlag = id == 0x1100 ? 1 : 0;
        if (id == 0x1200) {
            const auto* bytes = reinterpret_cast<const MByte*>(w);
            const MLong rgb[3] = {bytes[4], bytes[5], bytes[6]};
            for (int k = 0; k < 3; ++k) {
                if (isRgb(s)) {
                    s->constColour[k] = rgb[k];
                    continue;
                }
                const MIP_MATRIX34& m = *s->rgbToYuv;
                const float v = m[k][0] * rgb[0] + m[k][1] * rgb[1] + m[k][2] * rgb[2] + m[k][3];
                s->constColour[k] = clampL(static_cast<MLong>(v), 0, 255);
            }
        }
        break;
    }
    case 0x1300: {
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        const MLong o = w[0] = clampL(w[0], -128, 127);
        const MLong c = w[1] = clampL(w[1], -128, 127);
        if (!table(256, kTableSingle))
            return MERR_NO_MEMORY;
        for (MLong j = 0; j < 256; ++j) {
            MLong v;
            if (j + o < c)
                v = 0;
            else if (j + o > 255 - c)
                v = 255;
            else
                v = ((j + o - c) * 255 + (255 - 2 * c) / 2) / (255 - 2 * c);
            t[j] = static_cast<MByte>(clampL(v, 0, 255));
        }
        break;
    }
    case 0x1400:
        if (MRESULT r = hueSaturation(s, w[0], w[1]); r != MOK)
            return r;
        break;
    case 0x2E00:
        if (MRESULT r = hueSaturation(s, 0, 50); r != MOK)
            return r;
        break;
    case 0x3300:
        if (MRESULT r = hueSaturation(s, 0, -70); r != MOK)
            return r;
        break;
    case 0x3C00:
        if (MRESULT r = hueSaturation(s, 0, 0); r != MOK)
            return r;
        break;
    case 0x1600:
    case 0x4500: {
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        if (!table(768, kTableTriple))
            return MERR_NO_MEMORY;
        const MLong gain[3] = {w[0], w[5], w[10]};
        const MLong offset[3] = {w[3], w[7], w[11]};
        for (int c = 0; c < 3; ++c)
            for (MLong i = 0; i < 256; ++i)
                t[256 * c + i]
                    = static_cast<MByte>(clampL((offset[c] + gain[c] * i) / 256, 0, 255));
        break;
    }
    case 0x1700:
        // Every layout but RGB: luma copied, chroma grey.
        if (!isRgb(s)) {
            s->slot->lPlaneActions = kCopyLumaGreyChroma;
            s->slot->fill[1] = s->slot->fill[2] = 128;
        }
        break;
    case 0x1800:
        if (!table(256, kTableSingle))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<MByte>(255 - i);
        break;
    case 0x1A00: {
        w[0] = clampL(w[0], 0, 100);
        const MDWord f = s->pix.dwFormat;
        if (f == 0x15000454 || f == 0x15001454) {
            const int64_t H = s->outH, W = s->outW;
            int64_t P = (H * H + W * W) / 4;
            if (P < 1)
                P = 1;
            if (!table(static_cast<MLong>(4 * (H > 0 ? H : 1)), kTableData))
                return MERR_NO_MEMORY;
            auto* words = reinterpret_cast<MLong*>(t);
            for (int64_t i = 0; i < H; ++i) {
                const int64_t L = w[0] + w[0] * (H * H / 4 + (i - W / 2) * (i - W / 2)) / P;
                words[i] = static_cast<MLong>((L * 384) >> 8);
            }
        } else {
            if (!table(2304, kTableData))
                return MERR_NO_MEMORY;
            mip_FillClip(t + 768);
            std::memset(t + 1536, 255, 768);
        }
        setActions(s, kCopyChroma);
        setMargins(s, 1);
        break;
    }
    case 0x1B00: {
        const MLong r = w[0];
        w[0] = r < 1 ? 3 : (2 * static_cast<int64_t>(r) > 65534 ? 65536 : 2 * r + 1);
        const int64_t bytes = 768 + 12 * static_cast<int64_t>(s->inW);
        if (bytes > 0x7FFFFFFF || !table(static_cast<MLong>(bytes), kTableData))
            return MERR_NO_MEMORY;
        mip_FillClip(t);
        s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
        s->slot->lWindow = 2 * w[0] + 1;
        break;
    }
    case 0x1C00:
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        setMargins(s, 1);
        break;
    case 0x1D00:
        w[0] = clampL(w[0], 1, 255);
        if (!table(768, kTableData))
            return MERR_NO_MEMORY;
        mip_FillClip(t);
        setActions(s, w[1] != 0 ? kFillChroma : kCopyChroma);
        s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
        s->slot->lWindow = 2 * w[0] + 1;
        break;
    case 0x1E00: {
        MLong th = clampL(w[0], 0, 255);
        if (!isRgb(s))
            th = static_cast<MLong>(th * 0.8);
        w[0] = th;
        if (!table(256, kTableData))
            return MERR_NO_MEMORY;
        const MLong n = w[1] != 0 ? 255 : th + 128;
        double q = 0.707;
        for (MLong i = 0; i < 256; ++i) {
            MLong L;
            if (isRgb(s)) {
                L = i < th ? 0 : i;
            } else {
                L = static_cast<MLong>(i / (q * q));
                if (L < th)
                    L = 0;
                if (i <= 100)
                    q += 0.00293;
            }
            t[i] = static_cast<MByte>(L > n ? 0 : 255 - L);
        }
        setActions(s, w[1] != 0 ? kFillChroma : kCopyChroma);
        setMargins(s, 1);
        break;
    }
    case 0x1F00: {
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        if (!table(768, kTableTriple))
            return MERR_NO_MEMORY;
        for (int c = 0; c < 3; ++c) {
            MLong g = clampL(w[c], -100, 255);
            if (g > 254)
                g = 255;
            w[c] = g;
            for (MLong i = 0; i < 256; ++i)
                t[256 * c + i] = static_cast<MByte>(clampL(i * (g + 100) / 100, 0, 255));
        }
        break;
    }
    case 0x2100:
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        if (!table(256, kTableSingle))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<MByte>(i < 128 ? i : 255 - i);
        break;
    case 0x2200: {
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        w[0] = w[0] < 1 ? 1 : (w[0] > 50 ? 50 : w[0]);
        const int64_t bytes = (2 * static_cast<int64_t>(w[0]) + 33) * 4
            + (2 * static_cast<int64_t>(w[0]) + 1) * s->inW * 3;
        if (bytes > 0x7FFFFFFF)
            return MERR_NO_MEMORY;
        s->extra = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
        if (s->extra == nullptr)
            return MERR_NO_MEMORY;
        MMemSet(s->extra, 0, static_cast<MLong>(bytes));
        s->extraSize = static_cast<MLong>(bytes);
        s->tableKind = kTableData;
        s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
        s->slot->lWindow = 2 * w[0] + 1;
        break;
    }
    case 0x2600:
        w[0] = clampL(w[0], 1, 32);
        if (!table(768, kTableData))
            return MERR_NO_MEMORY;
        mip_FillClip(t);
        s->noiseState = static_cast<MDWord>(reinterpret_cast<uintptr_t>(s) >> 16);
        break;
    case 0x2800:
        setActions(s, kFillChroma);
        break;
    case 0x2A00:
        return MERR_UNSUPPORTED; // positional effects join with their kernels
    case 0x2C00:
    case 0x3500: {
        w[0] = clampL(w[0], 1, 40);
        w[1] = clampL(w[1], 2, 20);
        const int64_t bytes = (static_cast<int64_t>(s->inW) + 192) * 4;
        if (bytes > 0x7FFFFFFF || !table(static_cast<MLong>(bytes), kTableData))
            return MERR_NO_MEMORY;
        mip_FillClip(t);
        setActions(s, id == 0x3500 ? kCopyChroma : kFillChroma);
        s->slot->lAbove = s->slot->lBelow = s->slot->lLeft = s->slot->lRight = w[0];
        s->slot->lWindow = 2 * w[0] + 1;
        break;
    }
    case 0x2D00: {
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        const MLong n = w[0];
        const MLong step = n < 2 ? 128 : static_cast<MLong>(256.0 / (n < 10 ? n : 10) + 0.5);
        if (!table(256, kTableSingle))
            return MERR_NO_MEMORY;
        const MLong low = static_cast<MLong>(step / 4.0 + 0.5);
        for (MLong i = 0; i < 256; ++i)
            t[i] = static_cast<MByte>(i < low ? 0 : clampL((i / step) * step, 0, 255));
        break;
    }
    case 0x2F00:
        if (!table(768, kTableData))
            return MERR_NO_MEMORY;
        mip_FillClip(t);
        setActions(s, kFillChroma, 147, 110);
        break;
    case 0x3000:
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        if (!table(256, kTableSingle))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<MByte>((i + 255) / 2);
        break;
    case 0x3100:
        if (w[0] < 1)
            w[0] = 1;
        w[1] = clampL(w[1], 0, s->inW);
        w[2] = clampL(w[2], 0, s->inH);
        setActions(s, kCopyChroma);
        s->slot->lLeft = s->slot->lRight = 4;
        break;
    case 0x4600: {
        if (!isRgb(s) && !isGrey(s))
            return MERR_UNSUPPORTED;
        if (!table(768, kTableTriple))
            return MERR_NO_MEMORY;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) {
                const double lin = 255.0 * decode(i / 255.0) + 0.5;
                const double product = w[c] * lin / 1024.0;
                if (product > 255) {
                    t[256 * c + i] = 255;
                    continue;
                }
                const double y = std::fmin(1.0, product / 255.0);
                t[256 * c + i] = static_cast<MByte>(
                    clampL(static_cast<MLong>(255.0 * encode(y) + 0.5), 0, 255));
            }
        break;
    }
    case 0x4800:
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        if (!table(768, kTableTriple))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<MByte>(i >= 225 ? 255 : i + 30);
            t[256 + i] = static_cast<MByte>(i + 20 > 255 ? 255 : i + 20);
            t[512 + i] = static_cast<MByte>(i - 20 < 20 ? 20 : i - 20);
        }
        break;
    case 0x4900:
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        if (!table(768, kTableTriple))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<MByte>(i < 30 ? 0 : i - 30);
            t[256 + i] = static_cast<MByte>(i + 10 > 255 ? 255 : i + 10);
            t[512 + i] = static_cast<MByte>(i);
        }
        break;
    case 0x4B00: {
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        const auto preset = static_cast<int8_t>(w[0] & 0xFF);
        static const MLong kPresets[9][2] = {{5000, 10}, {0, 0}, {5500, 10}, {6500, 10}, {7500, 10},
            {2850, 0}, {3800, 21}, {5500, 0}, {0, 0}};
        if (preset < 0 || preset > 8)
            return MERR_UNSUPPORTED;
        MLong temperature = w[1], tint = w[2];
        if (preset != 1 && preset != 8) {
            temperature = kPresets[preset][0];
            tint = kPresets[preset][1];
        }
        if (temperature <= 0)
            temperature = 5000; // a temperature must be positive; 5000 K is the neutral one
        (void)SetWBTemperatureTint(&temperature, &tint, &s->wb);
        if (!table(512, kTableData))
            return MERR_NO_MEMORY;
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<MByte>(
                clampL(static_cast<MLong>(255.0 * decode(i / 255.0) + 0.5), 0, 255));
            t[256 + i] = static_cast<MByte>(
                clampL(static_cast<MLong>(255.0 * encode(i / 255.0) + 0.5), 0, 255));
        }
        break;
    }
    case 0x5000:
        if (!isRgb(s))
            return MERR_UNSUPPORTED;
        if (!table(256, kTableData))
            return MERR_NO_MEMORY;
        for (MLong v = 0; v < 256; ++v)
            t[v] = static_cast<MByte>(v <= 9 ? 0 : (v > 200 ? 255 : (255 * (v - 1) - 2295) / 190));
        break;
    default:
        return MERR_UNSUPPORTED;
    }
    // A merged run: the new table applied after the one the stage held.
    if (prev != nullptr && t != nullptr) {
        const bool newSingle = s->tableKind == kTableSingle;
        const bool oldSingle = prevKind == kTableSingle;
        auto* composed = static_cast<MByte*>(MMemAlloc(nullptr, 768));
        if (composed == nullptr) {
            MMemFree(nullptr, prev);
            return MERR_NO_MEMORY;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) {
                const MByte first = prev[(oldSingle ? 0 : 256 * c) + i];
                composed[256 * c + i] = t[(newSingle ? 0 : 256 * c) + first];
            }
        MMemFree(nullptr, prev);
        MMemFree(nullptr, t);
        s->table = composed;
        s->tableSize = newSingle && oldSingle ? 256 : 768;
        s->tableKind = newSingle && oldSingle ? kTableSingle : kTableTriple;
    } else if (prev != nullptr) {
        MMemFree(nullptr, prev);
    }
    return MOK;
}
