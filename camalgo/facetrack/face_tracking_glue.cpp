// Face tracking and still face detection glue (see face_tracking_glue.h).
#include "face_tracking_glue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mmem.h"
#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// Runs the KMFPAF face engine in two ways, tracking on preview frames and single detections on
// stills, and adds smile detection from the KSSD engine to the tracking. A tracking context is
// created, configured, started, fed frames and stopped before it is destroyed; the start builds
// the engines from the stored settings. Each successful detection on a frame is converted into the
// published FaceArray, which readers copy out under the context's mutex. The still functions take
// no lock and write straight into the caller's array. Both ways give the engines memory from an
// arena that is set up at the start and released last at the stop.
const SmileEngineCalls kLibrarySmileEngine
    = {KSSD_InitSmileEngine, KSSD_SetKidsPriority, KSSD_SmileDetect, KSSD_UninitSmileEngine};

// Holds the mutex until the end of the scope, early returns included. The mutex has default
// attributes, so a function holding a Lock must not call another that takes the same one, or the
// thread can block itself.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    pthread_mutex_t* m_;
};

// An out-of-range priority falls back to 2, so 7 and -1 both become 2.
int32_t outputPriorityOf(int32_t p) { return (p == 0 || p == 1 || p == 2) ? p : 2; }

// Work buffer and arena of a started family; -1 with the pattern's lines on failure.
int32_t startArena(void** buffer, MHandle* arena)
{
    return pmr_StartArena(buffer, arena, kFaceTrackingBufferBytes);
}

void stopArena(void** buffer, MHandle* arena) { pmr_StopArena(buffer, arena); }

// Turns edges into position and size: left 40 and right 140 give x 40 and width 100. A negative
// edge wraps to a large unsigned value, which drawing code has to reject by its range check.
void copyFace(FaceRectangle* f, const FaceRect& r)
{
    f->x = static_cast<uint32_t>(r.left);
    f->y = static_cast<uint32_t>(r.top);
    f->width = static_cast<uint32_t>(r.right - r.left);
    f->height = static_cast<uint32_t>(r.bottom - r.top);
}

} // namespace

// Callers test the result for null and then track faces without smiles, so this is the one place
// that decides whether the smile engine is used.
const SmileEngineCalls* FaceTracking_SmileEngine() { return &kLibrarySmileEngine; }

// Maps the stored priority to the code the engine is created with: 2 gives 7, 4 gives 8. Values
// outside 1 to 8 give 9, so the table's first entry is never read.
int32_t ft_CreationOrientation(int32_t p)
{
    static const int32_t codes[9] = {0, 1, 7, 2, 8, 3, 4, 5, 6};
    return (p >= 1 && p <= 8) ? codes[p] : 9;
}

// Priorities 9 to 12 do not reach the tracking engine at creation, where they all become 9; they
// choose mode 1 to 4 for each frame here. Others give 1.
int32_t ft_FrameOrientationMode(int32_t p) { return (p >= 9 && p <= 12) ? p - 8 : 1; }

// A still takes its orientation at engine creation alone, so 9 to 12 are mapped here to 3 to 6 in
// place of a mode per frame.
int32_t ft_StillOrientation(int32_t p)
{
    if (p >= 1 && p <= 8)
        return ft_CreationOrientation(p);
    if (p >= 9 && p <= 12)
        return p - 6;
    return 9;
}

// Reverses the order for 2 to 5, so 2 gives 3 and 5 gives 0. Other settings give 4, including 0:
// the engine is created even with smile detection off, and FaceTracking_DetectFaces checks the
// setting on each frame.
int32_t ft_SmileEngineType(int32_t s)
{
    switch (s) {
    case 2:
        return 3;
    case 3:
        return 2;
    case 4:
        return 1;
    case 5:
        return 0;
    default:
        return 4;
    }
}

// Shifts engine codes 1 to 4 to 0 to 3; 4 then stands for a code outside that range.
int32_t ft_ArrayOrientation(int32_t code) { return (code >= 1 && code <= 4) ? code - 1 : 4; }

int32_t FaceTracking_Create(void** handle)
{
    auto* ctx = static_cast<FaceTracking_Context*>(
        pmr_NewContext(handle, sizeof(FaceTracking_Context), "FaceTracking_Context"));
    if (ctx == nullptr)
        return -1;
    // Has to come before FaceTracking_ResetConfig, which takes the lock.
    pthread_mutex_init(&ctx->lock, nullptr);
    const int32_t r = FaceTracking_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

// Frees the context without touching the engines or arena it points to, so FaceTracking_Stop has
// to run first.
int32_t FaceTracking_Destroy(void* handle)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    pthread_mutex_destroy(&ctx->lock);
    return pmr_FreeContext(ctx);
}

// Overwrites the engine and arena pointers without releasing them, so it must not run on a started
// context. Tracking is off by default, and the preview size is -1 until FaceTracking_SetConfig
// supplies one.
int32_t FaceTracking_ResetConfig(FaceTracking_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    Lock lock(&ctx->lock);
    ctx->workBuffer = nullptr;
    ctx->arena = nullptr;
    ctx->faceEngine = nullptr;
    ctx->smileEngine = nullptr;
    std::memset(&ctx->frame, 0, sizeof ctx->frame);
    std::memset(&ctx->faceRes, 0, sizeof ctx->faceRes);
    std::memset(&ctx->smileRes, 0, sizeof ctx->smileRes);
    std::memset(&ctx->published, 0, sizeof ctx->published);
    ctx->enable = 0;
    ctx->orientPriority = 9;
    ctx->outputPriority = 2;
    ctx->frameNumber = 5;
    ctx->stability = 3;
    ctx->nFaceScale = 16;
    ctx->nMaxFaces = 0;
    ctx->previewWidth = -1;
    ctx->previewHeight = -1;
    return 0;
}

// Stores the values unchecked; the ft_ mappings and outputPriorityOf bring odd ones into range
// when they are used.
int32_t FaceTracking_SetConfig(void* handle, int32_t previewWidth, int32_t previewHeight,
    int32_t enable, int32_t orientPriority, int32_t outputPriority, int32_t frameNumber,
    int32_t stability, int32_t nFaceScale, int32_t nMaxFaces, int32_t smileDetection,
    int32_t kidsPriority)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    Lock lock(&ctx->lock);
    ctx->previewWidth = previewWidth;
    ctx->previewHeight = previewHeight;
    ctx->enable = enable;
    ctx->orientPriority = orientPriority;
    ctx->outputPriority = outputPriority;
    ctx->frameNumber = frameNumber;
    ctx->stability = stability;
    ctx->nFaceScale = nFaceScale;
    ctx->nMaxFaces = nMaxFaces;
    ctx->smileDetection = smileDetection;
    ctx->kidsPriority = kidsPriority;
    return 0;
}

// On a null handle the targets stay unwritten, so callers preset them. The pointers themselves
// must not be null.
int32_t FaceTracking_GetConfig(void* handle, int32_t* enable, int32_t* orientPriority,
    int32_t* outputPriority, int32_t* frameNumber, int32_t* stability, int32_t* nFaceScale,
    int32_t* nMaxFaces, int32_t* smileDetection, int32_t* kidsPriority)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    Lock lock(&ctx->lock);
    *enable = ctx->enable;
    *orientPriority = ctx->orientPriority;
    *outputPriority = ctx->outputPriority;
    *frameNumber = ctx->frameNumber;
    *stability = ctx->stability;
    *nFaceScale = ctx->nFaceScale;
    *nMaxFaces = ctx->nMaxFaces;
    *smileDetection = ctx->smileDetection;
    *kidsPriority = ctx->kidsPriority;
    return 0;
}

// Builds arena, face engine and smile engine in that order, and on a failed step releases what
// came before. Disabled tracking counts as success, so a caller need not tell it apart.
int32_t FaceTracking_Start(void* handle)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    if (ctx->enable == 0) {
        PMR_LOG("lev %d Face Tracking disabled", 2);
        ctx->started = 0;
        return 0;
    }
    // A second start keeps the running engines and does not pick up a changed scale or face limit.
    if (ctx->started != 0)
        return 0;
    if (startArena(&ctx->workBuffer, &ctx->arena) != 0) {
        stopArena(&ctx->workBuffer, &ctx->arena);
        return -1;
    }
    int32_t scale, maxFaces, orientation, smileType;
    {
        // The settings are copied under the lock and used after it, so readers do not wait while
        // the engines are built.
        Lock lock(&ctx->lock);
        scale = ctx->nFaceScale;
        maxFaces = ctx->nMaxFaces;
        // This packed format has two bytes per pixel, so a width of 640 gives rows of 1280 bytes.
        ctx->frame = {ctx->previewWidth, ctx->previewHeight, PAF_UYV422, 2 * ctx->previewWidth};
        orientation = ft_CreationOrientation(ctx->orientPriority);
        smileType = ft_SmileEngineType(ctx->smileDetection);
    }
    PMR_LOG("lev %d Init face engine nFaceScale:%d nMaxFaces:%d w:%d h:%d", 0, scale, maxFaces,
        ctx->frame.width, ctx->frame.height);
    MRESULT r = KMFPAF_InitialFaceEngine(
        ctx->arena, &ctx->frame, &ctx->faceRes, &ctx->faceEngine, orientation, scale, maxFaces);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_InitialFaceEngine");
        ctx->faceEngine = nullptr;
        stopArena(&ctx->workBuffer, &ctx->arena);
        return -1;
    }
    const SmileEngineCalls* smile = FaceTracking_SmileEngine();
    if (smile != nullptr) {
        r = smile->init(ctx->arena, &ctx->smileEngine, smileType);
        if (r != MOK) {
            // The face engine has to go while its arena still exists, so it is released before
            // stopArena.
            PMR_ENGINE_ERROR(r, "KSSD_InitSmileEngine");
            (void)KMFPAF_UninitialFaceEngine(ctx->arena, &ctx->faceEngine, &ctx->faceRes.rects);
            ctx->smileEngine = nullptr;
            stopArena(&ctx->workBuffer, &ctx->arena);
            return -1;
        }
    } else {
        PMR_LOG("lev %d Smile engine not available", 2);
    }
    const int32_t applied = FaceTracking_ApplySettings(ctx);
    // Set even when a setting was refused, because both engines exist by now and FaceTracking_Stop
    // releases nothing without the flag. The caller still receives the -1.
    ctx->started = 1;
    return applied;
}

// Needs a face engine that is already built. It ends at the first refused setting, so those after
// it are not applied.
int32_t FaceTracking_ApplySettings(FaceTracking_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    int32_t stability, frames, kids, priority;
    {
        Lock lock(&ctx->lock);
        stability = ctx->stability;
        frames = ctx->frameNumber;
        kids = ctx->kidsPriority;
        priority = outputPriorityOf(ctx->outputPriority);
    }
    MRESULT r = KMFPAF_SetFaceOutPriority(ctx->faceEngine, priority);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_SetFaceOutPriority");
        return -1;
    }
    r = KMFPAF_TuneRectangleStability(ctx->faceEngine, stability);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_TuneRectangleStability");
        return -1;
    }
    r = KMFPAF_SetTrackingFrameNumber(ctx->faceEngine, frames);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_SetTrackingFrameNumber");
        return -1;
    }
    const SmileEngineCalls* smile = FaceTracking_SmileEngine();
    if (smile != nullptr && ctx->smileEngine != nullptr) {
        r = smile->setKidsPriority(ctx->smileEngine, kids);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KSSD_SetKidsPriority");
            return -1;
        }
    }
    return 0;
}

// Tells readers that the faces are gone: the count drops to 0 and the change count rises, even if
// no face was published before. The old entries stay but lie beyond faceCount.
int32_t FaceTracking_ClearFaceRes(FaceTracking_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    Lock lock(&ctx->lock);
    ctx->published.imageWidth = static_cast<uint32_t>(ctx->previewWidth);
    ctx->published.imageHeight = static_cast<uint32_t>(ctx->previewHeight);
    ctx->published.faceCount = 0;
    ctx->published.changeCount += 1;
    return 0;
}

int32_t FaceTracking_Stop(void* handle)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    if (ctx->started == 0) {
        PMR_LOG("lev %d Face Tracking not running", 2);
        return 0;
    }
    // Done before the engines are released, so readers no longer see old faces once tracking ends.
    FaceTracking_ClearFaceRes(ctx);
    MRESULT r = KMFPAF_UninitialFaceEngine(ctx->arena, &ctx->faceEngine, &ctx->faceRes.rects);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_UninitialFaceEngine");
        return -1;
    }
    ctx->faceEngine = nullptr;
    const SmileEngineCalls* smile = FaceTracking_SmileEngine();
    if (smile != nullptr && ctx->smileEngine != nullptr) {
        r = smile->uninit(ctx->arena, &ctx->smileEngine);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KSSD_UninitSmileEngine");
            return -1;
        }
    }
    ctx->smileEngine = nullptr;
    // Comes last because both engines were built in this arena.
    stopArena(&ctx->workBuffer, &ctx->arena);
    ctx->started = 0;
    return 0;
}

// Gives all faces the one orientation of the frame. Codes 1 to 3 pass unchanged, 4 becomes -1 as
// unsupported, and others are treated as 1. The arrays in smile have to hold kFaceArraySlots
// entries.
int32_t Tracking2Smile_FaceRes(const FaceDetectResult* faceRes, SmileInput* smile)
{
    MLong orientation;
    switch (faceRes->orientation) {
    case 1:
    case 2:
    case 3:
        orientation = faceRes->orientation;
        break;
    case 4:
        PMR_LOG("lev %d Not supporting 180 degree", 3);
        orientation = -1;
        break;
    default:
        orientation = 1;
        break;
    }
    const MLong n = faceRes->count < kFaceArraySlots ? faceRes->count : kFaceArraySlots;
    for (MLong i = 0; i < n; ++i) {
        const FaceRect& r = faceRes->rects[i];
        smile->rects[i] = SmileRect{r.left, r.top, r.right, r.bottom};
        smile->orientations[i] = orientation;
    }
    smile->count = n;
    return 0;
}

// Returns 0 when tracking is not started, so it may be called for each frame regardless. If an
// engine call fails, the faces of the last good frame stay published.
int32_t FaceTracking_DetectFaces(void* handle, const uint8_t* frame)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr || ctx->started == 0)
        return 0;
    if (ctx->faceEngine == nullptr) {
        PMR_LOG("lev %d FT engine not running", 2);
        return -1;
    }
    MRESULT r = KMFPAF_FaceFeatureDetect(ctx->arena, ctx->faceEngine, frame, &ctx->faceRes,
        ft_FrameOrientationMode(ctx->orientPriority), nullptr, nullptr, nullptr, nullptr);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_FaceFeatureDetect");
        return -1;
    }
    const SmileEngineCalls* smile = FaceTracking_SmileEngine();
    if (ctx->faceRes.count > 0 && ctx->smileDetection != 0 && smile != nullptr
        && ctx->smileEngine != nullptr) {
        SmileRect rects[kFaceArraySlots];
        MLong orientations[kFaceArraySlots];
        // The input only points at the two local arrays, so it must not be kept beyond this call.
        SmileInput input = {rects, orientations, 0};
        Tracking2Smile_FaceRes(&ctx->faceRes, &input);
        OFFSCREEN image{};
        image.i32Width = ctx->previewWidth;
        image.i32Height = ctx->previewHeight;
        image.u32PixelArrayFormat = PAF_UYV422;
        image.pixelArray.chunky.lLineBytes = 2 * ctx->previewWidth;
        // The image structure takes a writable pointer, hence the cast on a frame that is only to
        // be read.
        image.pixelArray.chunky.pPixel = const_cast<uint8_t*>(frame);
        r = smile->detect(
            ctx->arena, ctx->smileEngine, &image, &input, &ctx->smileRes, nullptr, nullptr);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KSSD_SmileDetect");
            return -1;
        }
        FaceTracking_PopulateFaceRes(ctx, &ctx->faceRes, &ctx->smileRes);
    } else {
        FaceTracking_PopulateFaceRes(ctx, &ctx->faceRes, nullptr);
    }
    return 0;
}

// Replaces the published faces in one locked step, so a reader gets either the old set or the new
// one, never a mixture. A null smileRes publishes the faces as not smiling.
int32_t FaceTracking_PopulateFaceRes(
    FaceTracking_Context* ctx, const FaceDetectResult* faceRes, const SmileResult* smileRes)
{
    if (faceRes == nullptr) {
        PMR_LOG("lev %d pFaceRes is NULL", 3);
        return -1;
    }
    Lock lock(&ctx->lock);
    // The copy is needed because the array is overwritten in place and compared with its former
    // content at the end.
    const FaceArray old = ctx->published;
    FaceArray& a = ctx->published;
    a.imageWidth = static_cast<uint32_t>(ctx->previewWidth);
    a.imageHeight = static_cast<uint32_t>(ctx->previewHeight);
    a.faceCount = 0;
    a.orientation = ft_ArrayOrientation(faceRes->orientation);
    for (MLong i = 0; i < faceRes->count && i < kFaceArraySlots; ++i) {
        FaceRectangle& f = a.faces[i];
        copyFace(&f, faceRes->rects[i]);
        f.smiling = 0;
        // The smile rectangle starts as the face rectangle, so it holds a usable area even when no
        // smile rectangle arrives.
        f.smileX = f.x;
        f.smileY = f.y;
        f.smileWidth = f.width;
        f.smileHeight = f.height;
        // Flags are matched to faces by index, which works only if both counts agree. With 3 faces
        // and 2 smile results, flag 1 might belong to another face and flag 2 might not exist, so
        // none is used.
        bool usable = false;
        if (smileRes == nullptr)
            PMR_LOG("lev %d Missing smile detection data [%d]", 4, static_cast<int>(i));
        else if (smileRes->faceCount != faceRes->count)
            PMR_LOG("lev %d Face detection face number (%d) and Smile detection face number "
                    "(%d) differ [%d]",
                4, static_cast<int>(faceRes->count), static_cast<int>(smileRes->faceCount),
                static_cast<int>(i));
        else if (smileRes->flags == nullptr)
            PMR_LOG("lev %d Smile flag array is NULL [%d]", 4, static_cast<int>(i));
        else
            usable = true;
        if (usable && smileRes->flags[i] != 0) {
            f.smiling = 1;
            if (smileRes->rects == nullptr) {
                PMR_LOG("lev %d Smile rect array is NULL [%d]", 4, static_cast<int>(i));
            } else {
                const SmileRect& s = smileRes->rects[i];
                f.smileX = static_cast<uint32_t>(s.left);
                f.smileY = static_cast<uint32_t>(s.top);
                f.smileWidth = static_cast<uint32_t>(s.right - s.left);
                f.smileHeight = static_cast<uint32_t>(s.bottom - s.top);
            }
        }
        a.faceCount += 1;
    }
    // The count goes up by one per changed frame, however many faces moved.
    if (FaceTracking_FaceArrayCmp(&old, &a) != 0) {
        a.changeCount += 1;
        PMR_LOG("lev %d Face coordinates changed %u", 0, a.changeCount);
    }
    return 0;
}

// Compares image size, face count and face rectangles, and stops at the first difference. Smile
// state and orientation are left out, so a face that merely starts to smile does not count as a
// change.
int32_t FaceTracking_FaceArrayCmp(const FaceArray* a, const FaceArray* b)
{
    if (a->imageWidth != b->imageWidth) {
        PMR_LOG("lev %d Width of image differ %u:%u", 0, a->imageWidth, b->imageWidth);
        return 1;
    }
    if (a->imageHeight != b->imageHeight) {
        PMR_LOG("lev %d Height of image differ %u:%u", 0, a->imageHeight, b->imageHeight);
        return 1;
    }
    if (a->faceCount != b->faceCount) {
        PMR_LOG("lev %d Count of faces differ %u:%u", 0, static_cast<unsigned>(a->faceCount),
            static_cast<unsigned>(b->faceCount));
        return 1;
    }
    for (int32_t i = 0; i < a->faceCount && i < kFaceArraySlots; ++i) {
        const FaceRectangle &p = a->faces[i], &q = b->faces[i];
        if (p.width != q.width) {
            PMR_LOG("lev %d Width of face %d differ", 0, i + 1);
            return 1;
        }
        if (p.height != q.height) {
            PMR_LOG("lev %d Height of face %d differ", 0, i + 1);
            return 1;
        }
        if (p.x != q.x) {
            PMR_LOG("lev %d Left coord of face %d differ", 0, i + 1);
            return 1;
        }
        if (p.y != q.y) {
            PMR_LOG("lev %d Top coord of face %d differ", 0, i + 1);
            return 1;
        }
    }
    return 0;
}

// Copies first and clears afterwards, so after 3 changes a clearing read receives 3 and the next
// one 0 if nothing moved. Readers that pass 0 leave the count to the others. A null handle leaves
// out as it was.
void FaceTracking_GetFaces(void* handle, FaceArray* out, int32_t clear)
{
    auto* ctx = static_cast<FaceTracking_Context*>(handle);
    if (ctx == nullptr || out == nullptr)
        return;
    Lock lock(&ctx->lock);
    *out = ctx->published;
    if (clear != 0)
        ctx->published.changeCount = 0;
}

int32_t FaceDetect_Create(void** handle)
{
    auto* ctx = static_cast<FaceDetect_Context*>(
        pmr_NewContext(handle, sizeof(FaceDetect_Context), "FaceDetect_Context"));
    if (ctx == nullptr)
        return -1;
    const int32_t r = FaceDetect_ResetConfig(ctx);
    *handle = ctx;
    return r;
}

int32_t FaceDetect_Destroy(void* handle) { return pmr_FreeContext(handle); }

// Unlike tracking, still detection defaults to enabled with up to 10 faces.
int32_t FaceDetect_ResetConfig(FaceDetect_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    ctx->nEnable = 1;
    ctx->eOrientPriority = 9;
    ctx->eOutputPriority = 2;
    ctx->nFaceScale = 16;
    ctx->nMaxFaces = 10;
    return 0;
}

// The values are used at the next FaceDetect_Start. That start does not look at nEnable, so the
// caller has to decide whether to search a still.
int32_t FaceDetect_SetConfig(void* handle, int32_t nEnable, int32_t eOrientPriority,
    int32_t eOutputPriority, int32_t nFaceScale, int32_t nMaxFaces)
{
    auto* ctx = static_cast<FaceDetect_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d FaceDetect_SetConfig() nEnable:%d eOrientPriority:%d eOutputPriority:%d "
            "nFaceScale:%d nMaxFaces:%d",
        0, nEnable, eOrientPriority, eOutputPriority, nFaceScale, nMaxFaces);
    ctx->nEnable = nEnable;
    ctx->eOrientPriority = eOrientPriority;
    ctx->eOutputPriority = eOutputPriority;
    ctx->nFaceScale = nFaceScale;
    ctx->nMaxFaces = nMaxFaces;
    return 0;
}

int32_t FaceDetect_GetConfig(void* handle, int32_t* nEnable, int32_t* eOrientPriority,
    int32_t* eOutputPriority, int32_t* nFaceScale, int32_t* nMaxFaces)
{
    auto* ctx = static_cast<FaceDetect_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    *nEnable = ctx->nEnable;
    *eOrientPriority = ctx->eOrientPriority;
    *eOutputPriority = ctx->eOutputPriority;
    *nFaceScale = ctx->nFaceScale;
    *nMaxFaces = ctx->nMaxFaces;
    return 0;
}

int32_t FaceDetect_ApplySettings(FaceDetect_Context* ctx)
{
    if (ctx == nullptr)
        return -1;
    const MRESULT r
        = KMFPAF_SetFaceOutPriority(ctx->faceEngine, outputPriorityOf(ctx->eOutputPriority));
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_SetFaceOutPriority");
        return -1;
    }
    return 0;
}

int32_t FaceDetect_Start(void* handle, int32_t width, int32_t height)
{
    auto* ctx = static_cast<FaceDetect_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // A context that has an arena counts as started, so the call succeeds but keeps the earlier
    // image size. FaceDetect_Stop has to come between stills of different sizes.
    if (ctx->arena != nullptr)
        return 0;
    if (startArena(&ctx->workBuffer, &ctx->arena) != 0) {
        stopArena(&ctx->workBuffer, &ctx->arena);
        return -1;
    }
    ctx->frame = {width, height, PAF_UYV422, 2 * width};
    PMR_LOG("lev %d Init face engine Ctx->nFaceScale:%d Ctx->nMaxFaces:%d w:%d h:%d", 0,
        ctx->nFaceScale, ctx->nMaxFaces, width, height);
    const MRESULT r
        = KMFPAF_InitialFaceEngine(ctx->arena, &ctx->frame, &ctx->faceRes, &ctx->faceEngine,
            ft_StillOrientation(ctx->eOrientPriority), ctx->nFaceScale, ctx->nMaxFaces);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_InitialFaceEngine");
        ctx->faceEngine = nullptr;
        stopArena(&ctx->workBuffer, &ctx->arena);
        return -1;
    }
    return 0;
}

// Writes the size and an empty result before anything can fail, so out can be read even after -1.
// CameraAlgoFaceTracking::detectStill relies on this when it counts the slot without checking the
// result.
int32_t FaceDetect_DetectFaces(
    void* handle, const uint8_t* image, int32_t width, int32_t height, FaceArray* out)
{
    auto* ctx = static_cast<FaceDetect_Context*>(handle);
    if (out == nullptr)
        return -1;
    out->imageWidth = static_cast<uint32_t>(width);
    out->imageHeight = static_cast<uint32_t>(height);
    out->faceCount = 0;
    // The same value ft_ArrayOrientation gives for an unknown code.
    out->orientation = 4;
    if (ctx == nullptr || ctx->faceEngine == nullptr) {
        PMR_LOG("lev %d FT engine not running", 2);
        return -1;
    }
    const MRESULT r = KMFPAF_StillImageFaceDetection(ctx->arena, ctx->faceEngine, image,
        &ctx->faceRes, &ctx->frame, nullptr, nullptr, nullptr, nullptr);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KMFPAF_StillImageFaceDetection");
        return -1;
    }
    return FaceDetect_PopulateFaceRes(out, &ctx->faceRes, width, height);
}

// Fills position and size only; the smile fields of the faces are not written, as stills go
// through no smile detection. Faces beyond kFaceArraySlots are dropped.
int32_t FaceDetect_PopulateFaceRes(
    FaceArray* out, const FaceDetectResult* faceRes, int32_t width, int32_t height)
{
    if (faceRes == nullptr) {
        PMR_LOG("lev %d pFaceRes is NULL", 3);
        return -1;
    }
    out->imageWidth = static_cast<uint32_t>(width);
    out->imageHeight = static_cast<uint32_t>(height);
    out->faceCount = 0;
    out->orientation = ft_ArrayOrientation(faceRes->orientation);
    for (MLong i = 0; i < faceRes->count && i < kFaceArraySlots; ++i) {
        copyFace(&out->faces[i], faceRes->rects[i]);
        out->faceCount += 1;
    }
    return 0;
}

// Also works after a failed start, when there is no engine to release. The engine goes before the
// arena it was built in.
int32_t FaceDetect_Stop(void* handle)
{
    auto* ctx = static_cast<FaceDetect_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    if (ctx->faceEngine != nullptr) {
        const MRESULT r
            = KMFPAF_UninitialFaceEngine(ctx->arena, &ctx->faceEngine, &ctx->faceRes.rects);
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KMFPAF_UninitialFaceEngine");
            return -1;
        }
    }
    ctx->faceEngine = nullptr;
    stopArena(&ctx->workBuffer, &ctx->arena);
    return 0;
}
