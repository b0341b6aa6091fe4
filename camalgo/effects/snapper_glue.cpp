// Snapper glue (see snapper_glue.h).
#include "snapper_glue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

constexpr const char kDefaultPattern[] = "/sdcard/DCIM/Camera/snapper.jpg";

Snapper_Context* of(void* handle) { return static_cast<Snapper_Context*>(handle); }

// The pattern with its one integer conversion given the number; any other conversion, or more
// than one, and the pattern is taken literally.
void result_name(const char* pattern, int32_t number, char* out, size_t room)
{
    int conversions = 0;
    bool literal = false;
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* q = p + 1;
        while (*q != 0 && std::strchr("-+ #0", *q) != nullptr)
            ++q;
        while (*q >= '0' && *q <= '9')
            ++q;
        if (*q == 'd' || *q == 'i' || *q == 'u') {
            ++conversions;
            p = q;
        } else {
            literal = true;
            break;
        }
    }
    if (literal || conversions > 1) {
        std::snprintf(out, room, "%s", pattern);
        return;
    }
    std::snprintf(out, room, pattern, number); // NOLINT: the pattern was checked above
}

void release(Snapper_Context* ctx)
{
    ctx->engine = nullptr;
    std::free(ctx->workBuffer);
    ctx->workBuffer = nullptr;
    std::free(ctx->resultName);
    ctx->resultName = nullptr;
    ctx->config.pszResultPath = nullptr;
    ctx->active = 0;
    ++ctx->sequence;
}

} // namespace

int32_t Snapper_Create(void** handle)
{
    auto* ctx = static_cast<Snapper_Context*>(
        pmr_NewContext(handle, sizeof(Snapper_Context), "Snapper_Context"));
    if (ctx == nullptr)
        return -1;
    pthread_mutex_init(&ctx->resultLock, nullptr);
    ctx->columns = 2;
    ctx->burst = 4;
    std::strcpy(ctx->pattern, kDefaultPattern);
    *handle = ctx;
    return 0;
}

int32_t Snapper_Destroy(void* handle)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    pthread_mutex_destroy(&ctx->resultLock);
    std::free(ctx->workBuffer);
    std::free(ctx->resultName);
    return pmr_FreeContext(ctx);
}

int32_t Snapper_SetConfig(void* handle, int32_t pw, int32_t ph, int32_t columns, int32_t burst,
    const char* pattern, int32_t vw, int32_t vh)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    ctx->pictureWidth = pw;
    ctx->pictureHeight = ph;
    ctx->columns = columns;
    ctx->burst = burst;
    ctx->previewWidth = vw;
    ctx->previewHeight = vh;
    if (pattern != nullptr) {
        std::strncpy(ctx->pattern, pattern, sizeof(ctx->pattern) - 1);
        ctx->pattern[sizeof(ctx->pattern) - 1] = 0;
    }
    return 0;
}

int32_t Snapper_GetConfig(void* handle, int32_t* columns, int32_t* burst)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr || columns == nullptr || burst == nullptr)
        return -1;
    *columns = ctx->columns;
    *burst = ctx->burst;
    return 0;
}

int32_t Snapper_Start(void* handle)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    if (ctx->active) {
        PMR_LOG("lev %d Trying to start snapper but already active", 3);
        return 0;
    }
    std::memset(&ctx->config, 0, sizeof(ctx->config));
    KSS_PARAM& p = ctx->config;
    const int32_t w = ctx->pictureWidth;
    const int32_t h = ctx->pictureHeight;
    const int64_t bytes = int64_t(ctx->burst) * 2 * w * h + 2 * 640 * 480 + 4 * (640 + 480) + 65536;
    std::free(ctx->workBuffer);
    ctx->workBuffer = bytes > 0 && bytes <= INT32_MAX ? std::calloc(size_t(bytes), 1) : nullptr;
    ctx->resultName = static_cast<char*>(std::calloc(256, 1));
    if (ctx->resultName == nullptr) {
        PMR_LOG("lev %d No enough memory %d for ResultFileName !\n", 3, 256);
        return -1;
    }
    result_name(ctx->pattern, ctx->sequence, ctx->resultName, 256);
    p.pBuffer = ctx->workBuffer;
    p.lBufferSize = ctx->workBuffer != nullptr ? MLong(bytes) : 0;
    p.lShotWidth = w;
    p.lShotHeight = h;
    p.pszResultPath = ctx->resultName;
    p.lThumbWidth = 640;
    p.lThumbHeight = 480;
    p.pQuickView = nullptr;
    p.rcCrop = {w / 4, 0, 3 * (w / 4), h};
    p.lColumns = ctx->columns;
    p.lCount = ctx->burst;
    const MRESULT rc = KSSInitial(&p, &ctx->engine);
    if (rc != 0) {
        PMR_ENGINE_ERROR(rc, "KSSInitial");
        ctx->engine = nullptr;
        std::free(ctx->resultName);
        ctx->resultName = nullptr;
        return -1;
    }
    ctx->active = 1;
    ctx->shotsAdded = 0;
    return 0;
}

int32_t Snapper_FillQV(void* handle, void* qv)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Snapper_FillQV: %p", 4, qv);
    ctx->qvAvailable = 0;
    if (qv == nullptr) {
        PMR_LOG("lev %d Snapper_FillQV: Missing preview buffer.", 3);
        return 0;
    }
    const KPS_OFFSCREEN* rec = ctx->config.pQuickView;
    if (rec != nullptr && rec->u.packed.pPixel != nullptr) {
        std::memcpy(qv, rec->u.packed.pPixel,
            size_t(rec->u.packed.i32Height) * size_t(rec->u.packed.i32LineBytes));
        ctx->qvAvailable = 1;
    } else {
        PMR_LOG("lev %d Snapper_FillQV: Missing QV data.", 3);
    }
    return 0;
}

int32_t Snapper_Stop(void* handle, void* qv, int32_t save)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    if (!ctx->active) {
        PMR_LOG("lev %d Trying to stop snapper but not active", 2);
        return 0;
    }
    if (save > 0) {
        MRESULT rc;
        {
            pthread_mutex_lock(&ctx->resultLock);
            EXIFINFO info{};
            const int32_t filled = ExifFill(&info, &ctx->exif, ctx->gpsValid ? &ctx->gps : nullptr);
            rc = filled == 0 ? KSSGetResult(ctx->engine, &info, 488)
                             : KSSGetResult(ctx->engine, nullptr, 0);
            if (filled == 0)
                (void)ExifClear(&info);
            pthread_mutex_unlock(&ctx->resultLock);
        }
        if (rc != 0) {
            PMR_ENGINE_ERROR(rc, "KSSGetResult");
            return -1;
        }
        (void)Snapper_FillQV(ctx, qv);
    }
    release(ctx);
    return 0;
}

int32_t Snapper_Image(void* handle, const uint8_t* image, void* qv, int32_t width, int32_t height)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    if (!ctx->active) {
        PMR_LOG("lev %d Snapper not active", 2);
        return 0;
    }
    if (ctx->engine == nullptr) {
        PMR_LOG("lev %d Snapper engine not running", 2);
        return -1;
    }
    if (image == nullptr) {
        PMR_LOG("lev %d Null image buffer", 2);
        return -1;
    }
    if (ctx->shotsAdded >= ctx->config.lCount)
        return -1;
    KPS_OFFSCREEN shot{};
    shot.u32PixelArrayFormat = KPS_FMT_UYVY;
    shot.u.packed.i32Width = width;
    shot.u.packed.i32Height = height;
    shot.u.packed.i32LineBytes = 2 * width;
    shot.u.packed.pPixel = const_cast<uint8_t*>(image);
    const MRESULT rc = KSSAddImage(ctx->engine, &shot);
    if (rc != 0) {
        PMR_ENGINE_ERROR(rc, "KSSAddImage");
        return -1;
    }
    ++ctx->shotsAdded;
    (void)Snapper_FillQV(ctx, qv);
    int32_t result = 0;
    const int32_t added = ctx->shotsAdded;
    if (added >= ctx->config.lCount)
        result |= Snapper_Stop(ctx, qv, 1);
    PMR_LOG("lev %d After KSSAddImage() nImageIdx=%d pPixel=%p", 4, added,
        static_cast<const void*>(image));
    return result;
}

int32_t Snapper_GetStatus(void* handle, int32_t* active)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr || active == nullptr)
        return -1;
    *active = ctx->active;
    return 0;
}

int32_t Snapper_GetQVAvailability(void* handle, int32_t* available)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr || available == nullptr)
        return -1;
    *available = ctx->qvAvailable;
    ctx->qvAvailable = 0;
    return 0;
}

int32_t Snapper_SetExif(void* handle, const EXIFCARRIER* exif)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr || exif == nullptr)
        return -1;
    pthread_mutex_lock(&ctx->resultLock);
    PMR_LOG("lev %d Snapper_SetExif() %p", 4, static_cast<const void*>(exif));
    std::memcpy(&ctx->exif, exif, sizeof(ctx->exif));
    pthread_mutex_unlock(&ctx->resultLock);
    return 0;
}

int32_t Snapper_SetGPS(void* handle, const gps_data* gps)
{
    Snapper_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    pthread_mutex_lock(&ctx->resultLock);
    PMR_LOG("lev %d Snapper_SetGPS() %p", 4, static_cast<const void*>(gps));
    if (gps != nullptr) {
        std::memcpy(&ctx->gps, gps, sizeof(ctx->gps));
        ctx->gpsValid = 1;
    } else {
        ctx->gpsValid = 0;
    }
    pthread_mutex_unlock(&ctx->resultLock);
    return 0;
}
