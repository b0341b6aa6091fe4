// Soft focus glue (see soft_focus_glue.h).
#include "soft_focus_glue.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pixmora/softfocus.h"
#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

struct Region {
    int32_t x0, y0, x1, y1;
};

class RegionGuard {
public:
    explicit RegionGuard(SoftFocus_Context* c) : c_(c)
    {
        int32_t free = 0;
        while (!c_->regionLock.compare_exchange_weak(free, 1, std::memory_order_acquire))
            free = 0;
    }
    ~RegionGuard() { c_->regionLock.store(0, std::memory_order_release); }
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;

private:
    SoftFocus_Context* c_;
};

void StoreRegion(SoftFocus_Context* c, Region r)
{
    RegionGuard g(c);
    c->x0 = r.x0;
    c->y0 = r.y0;
    c->x1 = r.x1;
    c->y1 = r.y1;
}

Region LoadRegion(SoftFocus_Context* c)
{
    RegionGuard g(c);
    return {c->x0, c->y0, c->x1, c->y1};
}

bool OnlyOf(const char* text, const char* allowed)
{
    for (const char* p = text; *p != '\0'; ++p)
        if (std::strchr(allowed, *p) == nullptr)
            return false;
    return true;
}

// One number of the "x0,y0 x1,y1" form, after white space; false when none is there.
bool ReadNumber(const char** p, double* v)
{
    while (**p == ' ')
        ++*p;
    char* end = nullptr;
    *v = std::strtod(*p, &end);
    if (end == *p)
        return false;
    *p = end;
    return true;
}

// A text that gives no region: logged, the region kept. Numbers no 32-bit coordinate holds
// count as such.
int32_t Unparsable(const char* text)
{
    PMR_LOG("lev %d cannot parse dimensions [%s]", 3, text);
    return 1;
}

} // namespace

KSFEFFECT sf_BackgroundEffect(int32_t type, int32_t intensity)
{
    KSFEFFECT effect{};
    effect.lEffect = type <= 1 ? KSF_EFFECT_BLUR : KSF_EFFECT_MOTION;
    effect.lIntensity = intensity;
    effect.lSubType = type >= 3 && type <= 6 ? type - 1 : 1;
    return effect;
}

int32_t SoftFocus_Create(void** handle)
{
    auto* ctx = static_cast<SoftFocus_Context*>(
        pmr_NewContext(handle, sizeof(SoftFocus_Context), "SoftFocus_Context"));
    if (ctx == nullptr)
        return -1;
    const int32_t r = SoftFocus_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t SoftFocus_Destroy(void* handle) { return pmr_FreeContext(handle); }

int32_t SoftFocus_ResetConfig(SoftFocus_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    ctx->engine = nullptr;
    ctx->nType = 0;
    ctx->nIntensity = 50;
    StoreRegion(ctx, {-1, -1, -1, -1});
    ctx->width = -1;
    ctx->height = -1;
    return 0;
}

int32_t SoftFocus_Start(void* handle)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    return pmr_StartArena(&ctx->workBuffer, &ctx->arena, kSoftFocusBufferBytes);
}

int32_t SoftFocus_Stop(void* handle)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->engine = nullptr; // its memory lies in the arena
    pmr_StopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}

int32_t SoftFocus_SetConfig(
    void* handle, int32_t width, int32_t height, int32_t nType, int32_t nIntensity)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d SoftFocus_SetConfig() %dx%d nType:%d nIntensity:%d", 0, width, height, nType,
        nIntensity);
    const int32_t oldW = ctx->width, oldH = ctx->height;
    const bool resized = width != oldW || height != oldH;
    if (resized)
        PMR_LOG("lev %d SoftFocus_SetConfig() Resolution will changed from %dx%d to %dx%d", 0, oldW,
            oldH, width, height);
    ctx->width = width;
    ctx->height = height;
    ctx->nType = nType;
    ctx->nIntensity = nIntensity;
    if (resized) {
        const Region r{width / 2, height / 2, 7 * width / 10, 7 * height / 10};
        StoreRegion(ctx, r);
        PMR_LOG("lev %d SoftFocus_SetConfig() Default ROI set %d,%d %d,%d (%dx%d)", 0, r.x0, r.y0,
            r.x1, r.y1, width, height);
    }
    return 0;
}

int32_t SoftFocus_SetRoi(void* handle, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d SoftFocus_SetRoi() [%d,%d %d,%d] (%dx%d)", 0, x0, y0, x1, y1, ctx->width.load(),
        ctx->height.load());
    StoreRegion(ctx, {x0, y0, x1, y1});
    return 0;
}

int32_t SoftFocus_SetRoiS(void* handle, const char* text)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d SoftFocus_SetRoiS() [%s]", 0, text != nullptr ? text : "");
    if (text == nullptr || *text == '\0') {
        PMR_LOG("lev %d SoftFocus_SetRoiS: Empty roi string.", 3);
        StoreRegion(ctx, {0, 0, 0, 0});
        return 0;
    }
    if (OnlyOf(text, "0123456789 ")) {
        long v[5] = {};
        int n = 0;
        const char* p = text;
        while (true) {
            while (*p == ' ')
                ++p;
            if (*p == '\0')
                break;
            char* end = nullptr;
            const long x = std::strtol(p, &end, 10);
            if (n < 5)
                v[n] = x;
            ++n;
            p = end;
        }
        if (n != 4) {
            PMR_LOG("lev %d have %d coordinates instead of 4", 3, n);
            return 1;
        }
        for (int k = 0; k < 4; ++k)
            if (v[k] > INT32_MAX)
                return Unparsable(text);
        StoreRegion(ctx, {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])});
        return 0;
    }
    if (OnlyOf(text, "0123456789, ")) {
        double v[4] = {};
        const char* p = text;
        if (!ReadNumber(&p, &v[0]) || *p != ',') {
            PMR_LOG("lev %d have not ',' delimiter", 3);
            return 1;
        }
        ++p;
        if (!ReadNumber(&p, &v[1]) || *p != ' ') {
            PMR_LOG("lev %d have not ' ' delimiter", 3);
            return 1;
        }
        if (!ReadNumber(&p, &v[2]) || *p != ',') {
            PMR_LOG("lev %d have not ',' delimiter", 3);
            return 1;
        }
        ++p;
        if (!ReadNumber(&p, &v[3])) {
            PMR_LOG("lev %d have not ',' delimiter", 3);
            return 1;
        }
        if (*p != '\0')
            PMR_LOG("lev %d Have resting symbols in dimension [%s]", 3, p);
        PMR_LOG("lev %d Dimensions %f %f %f %f", 0, v[0], v[1], v[2], v[3]);
        for (const double d : v)
            if (d < 1) {
                PMR_LOG("lev %d Some dimensions too little", 3);
                return 1;
            }
        for (const double d : v)
            if (d + 0.5 >= 2147483648.0)
                return Unparsable(text);
        auto round = [](double d) { return int32_t(std::floor(d + 0.5)); };
        StoreRegion(ctx, {round(v[0]), round(v[1]), round(v[2]), round(v[3])});
        return 0;
    }
    return Unparsable(text);
}

int32_t SoftFocus_GetConfig(void* handle, int32_t* nType, int32_t* nIntensity)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr || nType == nullptr || nIntensity == nullptr)
        return -1;
    *nType = ctx->nType;
    *nIntensity = ctx->nIntensity;
    return 0;
}

int32_t SoftFocus_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    const int32_t type = ctx->nType, intensity = ctx->nIntensity;
    PMR_LOG("lev %d SoftFocus_Process: %dx%d nType:%d nIntensity:%d", 0, width, height, type,
        intensity);
    if (type == 0) {
        PMR_LOG("lev %d SoftFocus effect disabled.", 0);
        return 0;
    }
    const int32_t cw = ctx->width, ch = ctx->height;
    Region r = LoadRegion(ctx);
    if (width == cw && height == ch) {
        PMR_LOG("lev %d SoftFocus_Process: Image dimensions before and after resizer match: "
                "(%dx%d).",
            0, width, height);
    } else if (cw <= 0 || ch <= 0 || width <= 0 || height <= 0) {
        PMR_LOG("lev %d SoftFocus_Process: Image dimensions before resizer: (%dx%d) after "
                "resizer: (%dx%d). NOT VALID",
            3, width, height, cw, ch);
        return -2;
    } else {
        PMR_LOG("lev %d SoftFocus_Process: Image dimensions before resizer: (%dx%d) after "
                "resizer: (%dx%d). Scale ROI [%d,%d,%d,%d].",
            0, width, height, cw, ch, r.x0, r.y0, r.x1, r.y1);
        auto scale
            = [](int32_t v, int32_t to, int32_t from) { return int32_t(int64_t(v) * to / from); };
        r = {scale(r.x0, width, cw), scale(r.y0, height, ch), scale(r.x1, width, cw),
            scale(r.y1, height, ch)};
    }
    PMR_LOG("lev %d SoftFocus_Process: Use ROI [%d,%d,%d,%d].", 0, r.x0, r.y0, r.x1, r.y1);
    MPOINTARRAY second{nullptr, r.x1, r.y1};
    KSFREGION region{};
    region.lType = 2;
    region.u.stPoints = {&second, r.x0, r.y0};
    KSF_OFFSCREEN image{};
    image.lWidth = width;
    image.lHeight = height;
    image.u32PixelArrayFormat = KSF_FORMAT_UYVY;
    image.pixelArray.chunky.lLineBytes = 2 * width;
    image.pixelArray.chunky.pPixel = still;
    MRESULT res = KSF_InitSoftFocus(
        ctx->arena, width, height, KSF_FORMAT_UYVY, nullptr, &region, &ctx->engine);
    if (res != 0) {
        PMR_ENGINE_ERROR(res, "KSF_InitSoftFocus");
        return -1;
    }
    KSFEFFECT effect = sf_BackgroundEffect(type, intensity);
    MLong overlap = 0; // strips are not used
    res = KSF_SetBackgroundEffect(ctx->engine, &effect, &overlap);
    if (res != 0) {
        PMR_ENGINE_ERROR(res, "KSF_SetBackgroundEffect");
        return -1;
    }
    PMR_LOG("lev %d Before KSF_ImageSoftFocus. *** Ctx->hSoftFocus: %p Ctx->memHandle: %p", 0,
        ctx->engine, ctx->arena);
    res = KSF_ImageSoftFocus(ctx->engine, &image, nullptr, 0, 0);
    if (res != 0) {
        PMR_ENGINE_ERROR(res, "KSF_ImageSoftFocus");
        return -1;
    }
    res = KSF_UninitSoftFocus(&ctx->engine);
    if (res != 0) {
        PMR_ENGINE_ERROR(res, "KSF_UninitSoftFocus");
        return -1;
    }
    return 0;
}
