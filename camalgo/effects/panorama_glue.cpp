// Panorama glue (see panorama_glue.h).
#include "panorama_glue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// Drives one panorama sweep: Panorama_SetConfig gives the size and file, Panorama_Start configures
// the engine, Panorama_Detect feeds it preview frames and Panorama_Stop writes the result and
// tears the engine down. Each traced frame leaves a direction record and may set the done flag or
// the stitch number, which callers poll through the getters. One lock guards the direction record
// and the configuration writes, another the done flag, stitch number, EXIF and GPS data. No
// function holds both locks at once.
constexpr const char kDefaultFile[] = "/sdcard/DCIM/Camera/panorama.jpg";

Panorama_Context* of(void* handle) { return static_cast<Panorama_Context*>(handle); }

// Holds a mutex until the end of the enclosing scope, so early returns unlock too. The mutexes are
// created with default attributes, so never take the same one twice in nested scopes.
struct Locked {
    explicit Locked(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Locked() { pthread_mutex_unlock(m_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pthread_mutex_t* m_;
};

} // namespace

int32_t Panorama_Create(void** handle)
{
    // The context's other fields are not set here; the file name gets a default so that a sweep
    // can run before any path is given.
    auto* ctx = static_cast<Panorama_Context*>(
        pmr_NewContext(handle, sizeof(Panorama_Context), "Panorama_Context"));
    if (ctx == nullptr)
        return -1;
    std::strcpy(ctx->fileName, kDefaultFile);
    ctx->stitchRequested = 0;
    pthread_mutex_init(&ctx->stateLock, nullptr);
    pthread_mutex_init(&ctx->resultLock, nullptr);
    *handle = ctx;
    return 0;
}

int32_t Panorama_Destroy(void* handle)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    // An engine still configured releases its tracker with the context.
    if (ctx->active && ctx->engine != nullptr)
        (void)KPSUninitial(ctx->engine);
    // No other thread may still be using the context here, since its locks are about to go.
    pthread_mutex_destroy(&ctx->stateLock);
    pthread_mutex_destroy(&ctx->resultLock);
    std::free(ctx->workBuffer);
    return pmr_FreeContext(ctx);
}

// A null file keeps the earlier path. Change the size only between sweeps: the engine is
// configured with it once, while each frame is described with the current values.
int32_t Panorama_SetConfig(void* handle, int32_t width, int32_t height, const char* file)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    Locked lock(&ctx->stateLock);
    ctx->width = width;
    ctx->height = height;
    if (file != nullptr) {
        // strncpy adds no terminator when the path fills the space, so the last byte is set by
        // hand; longer paths are cut to 255 characters.
        std::strncpy(ctx->fileName, file, sizeof(ctx->fileName) - 1);
        ctx->fileName[sizeof(ctx->fileName) - 1] = 0;
    }
    return 0;
}

int32_t Panorama_Start(void* handle)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    // A second start leaves the running sweep alone and reports success.
    if (ctx->active) {
        PMR_LOG("lev %d Trying to start panorama but allready active", 3);
        return 0;
    }
    std::memset(&ctx->config, 0, sizeof(ctx->config));
    ctx->lensFocal = 560;
    ctx->lensSensor = 4740;
    // A buffer left by a start whose configuration failed goes now.
    std::free(ctx->workBuffer);
    ctx->workBuffer = nullptr;
    // Thirty bytes per pixel, computed in 64 bits so the product cannot wrap: 640x480 gives
    // 9216000. A size of zero, or a result above INT32_MAX, leaves the buffer null and the start
    // fails below.
    const int64_t bytes = int64_t(ctx->width) * ctx->height * 30;
    if (bytes > 0 && bytes <= INT32_MAX)
        ctx->workBuffer = std::calloc(size_t(bytes), 1);
    if (ctx->workBuffer == nullptr) {
        PMR_LOG("lev %d Error %s in calloc() for pWorkBuffer", 3, std::strerror(ENOMEM));
        return -1;
    }
    KPS_PARAM& p = ctx->config;
    p.pWorkBuffer = ctx->workBuffer;
    p.lWorkBufferSize = MLong(bytes);
    p.lMode = KPS_MODE_PREVIEW;
    p.lPreviewWidth = p.lPictureWidth = ctx->width;
    p.lPreviewHeight = p.lPictureHeight = ctx->height;
    // This points into the context and is not a copy made here.
    p.pszResultPath = ctx->fileName;
    p.lThumbWidth = 320;
    p.lThumbHeight = 240;
    const KPS_LENS lens{ctx->lensFocal, ctx->lensSensor};
    const MRESULT rc = KPSConfigure(&p, &lens, &ctx->engine);
    if (rc != 0) {
        PMR_ENGINE_ERROR(rc, "KPSConfigure");
        // The sweep stays inactive and the work buffer remains until the next start or
        // Panorama_Destroy frees it.
        ctx->engine = nullptr;
        return -1;
    }
    ctx->active = 1;
    // Results of the previous sweep stay readable until this point, where a successful start
    // clears them.
    Locked lock(&ctx->resultLock);
    ctx->done = 0;
    ctx->stitchNumber = 0;
    return 0;
}

// Only raises a flag; the selection happens in Panorama_TraceFrame on a later frame that the
// engine reports as captured. The flag stays up until Panorama_Stop succeeds.
int32_t Panorama_StartStitching(void* handle)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    ctx->stitchRequested = 1;
    return 0;
}

int32_t Panorama_Detect(void* handle, const uint8_t* frame)
{
    Panorama_Context* ctx = of(handle);
    // Frames arriving outside a sweep are ignored and count as success.
    if (ctx == nullptr || !ctx->active)
        return 0;
    if (ctx->engine == nullptr) {
        PMR_LOG("lev %d Panorama engine not running", 2);
        return -1;
    }
    return Panorama_TraceFrame(ctx, frame);
}

int32_t Panorama_TraceFrame(void* handle, const uint8_t* frame)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr || frame == nullptr)
        return -1;
    KPS_OFFSCREEN image{};
    image.u32PixelArrayFormat = KPS_FMT_UYVY;
    image.u.packed.i32Width = ctx->width;
    image.u.packed.i32Height = ctx->height;
    image.u.packed.i32LineBytes = 2 * ctx->width;
    // The cast only satisfies the engine's non-const field type.
    image.u.packed.pPixel = const_cast<uint8_t*>(frame);
    MLong captured = 0;
    MLong offset[2] = {0, 0};
    MLong count = 0;
    KPS_DIRECTION sides{};
    MLong enough = 0;
    const MRESULT rc
        = KPSTracePreviewImage(ctx->engine, &image, &captured, offset, &count, &sides, &enough);
    if (rc != 0) {
        PMR_ENGINE_ERROR(rc, "KPSTracePreviewImage");
        return -1;
    }
    {
        Locked lock(&ctx->stateLock);
        // The leading 1 marks the record as valid. With only the right flag set and a motion of
        // 12, -3 it reads 1, 0, 0, 0, 1, 12, -3. It is built whole and copied under the lock, so a
        // reader never sees parts of two frames.
        const int32_t record[7] = {1, int32_t(sides.bUp), int32_t(sides.bDown),
            int32_t(sides.bLeft), int32_t(sides.bRight), int32_t(offset[0]), int32_t(offset[1])};
        std::memcpy(ctx->direction, record, sizeof(record));
    }
    // Having enough frames takes precedence: such a frame sets the done flag and makes no
    // selection, even if stitching was requested. The sweep itself goes on until Panorama_Stop.
    if (enough == 1) {
        PMR_LOG("lev %d Have enough frames. Stooping Panorama.", 0);
        Locked lock(&ctx->resultLock);
        ctx->done = 1;
    } else if (ctx->stitchRequested && captured == 1) {
        // The engine call runs before the lock is taken, so callers polling the result do not wait
        // for it.
        const MLong n = KPSConformSelect(ctx->engine);
        PMR_LOG("lev %d ***** SELECT nImageCount:%ld *****", 0, static_cast<long>(n));
        Locked lock(&ctx->resultLock);
        ctx->stitchNumber = int32_t(n);
    }
    return 0;
}

// The result has to be fetched while the engine still exists, and the work buffer may go only
// after the engine has. A failed save is logged and does not stop the teardown; the return value
// tells only how the teardown went.
int32_t Panorama_Stop(void* handle, int32_t save)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    if (!ctx->active) {
        PMR_LOG("lev %d Trying to stop panorama but not active", 3);
        return 0;
    }
    if (save > 0) {
        // Held during the whole save, so Panorama_SetExif and Panorama_SetGPS cannot change the
        // data while it is being written.
        Locked lock(&ctx->resultLock);
        EXIFINFO info{};
        const int32_t filled = ExifFill(&info, &ctx->exif, ctx->gpsValid ? &ctx->gps : nullptr);
        // If the EXIF data cannot be built, the picture is still written, just without it.
        const MRESULT rc = filled == 0 ? KPSGetResultFile(ctx->engine, &info, 488)
                                       : KPSGetResultFile(ctx->engine, nullptr, 0);
        if (rc != 0)
            PMR_LOG("lev %d Error %ld in KPSGetResultFile()", 3, static_cast<long>(rc));
        else
            ++ctx->resultsWritten;
        if (filled == 0)
            (void)ExifClear(&info);
    }
    // On failure the sweep stays active and keeps its buffer, as the engine may still be using it;
    // a later stop can try again.
    const MRESULT rc = KPSUninitial(ctx->engine);
    if (rc != 0) {
        PMR_ENGINE_ERROR(rc, "KPSUninitial");
        return -1;
    }
    ctx->engine = nullptr;
    ctx->stitchRequested = 0;
    ctx->active = 0;
    {
        Locked lock(&ctx->stateLock);
        // Zeroing the record also clears its valid flag, so a reader sees no guide data from the
        // finished sweep.
        std::memset(ctx->direction, 0, sizeof(ctx->direction));
    }
    std::free(ctx->workBuffer);
    ctx->workBuffer = nullptr;
    return 0;
}

// The caller's array must hold seven values. Success does not mean the motion is known: check that
// the first value is 1.
int32_t Panorama_GetPanoramaDirection(void* handle, int32_t* record)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr || record == nullptr)
        return -1;
    Locked lock(&ctx->stateLock);
    std::memcpy(record, ctx->direction, sizeof(ctx->direction));
    return 0;
}

// Gives the count from the latest selection, 0 if a started sweep has made none, and -1 for a null
// handle.
int32_t Panorama_GetStitchNumber(void* handle)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    Locked lock(&ctx->resultLock);
    return ctx->stitchNumber;
}

int32_t Panorama_Done(void* handle, int32_t clear)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return 0;
    // Reading and clearing under one lock keeps a flag raised by the preview thread from being
    // lost in between. With clear set, a finished sweep is reported once.
    Locked lock(&ctx->resultLock);
    const int32_t done = ctx->done;
    if (clear != 0)
        ctx->done = 0;
    return done;
}

// Copies the structure byte by byte for the next saved result; it stays in force for later sweeps
// until replaced.
int32_t Panorama_SetExif(void* handle, const EXIFCARRIER* exif)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr || exif == nullptr)
        return -1;
    Locked lock(&ctx->resultLock);
    PMR_LOG("lev %d Panorama_SetExif() %p", 4, static_cast<const void*>(exif));
    std::memcpy(&ctx->exif, exif, sizeof(ctx->exif));
    return 0;
}

int32_t Panorama_SetGPS(void* handle, const gps_data* gps)
{
    Panorama_Context* ctx = of(handle);
    if (ctx == nullptr)
        return -1;
    Locked lock(&ctx->resultLock);
    PMR_LOG("lev %d Panorama_SetGPS() %p", 4, static_cast<const void*>(gps));
    // Null withdraws the position: the old bytes remain, but Panorama_Stop passes no GPS record
    // while the flag is 0.
    if (gps != nullptr) {
        std::memcpy(&ctx->gps, gps, sizeof(ctx->gps));
        ctx->gpsValid = 1;
    } else {
        ctx->gpsValid = 0;
    }
    return 0;
}
