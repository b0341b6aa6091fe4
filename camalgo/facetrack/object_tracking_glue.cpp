// Object tracking glue (see object_tracking_glue.h).
#include "object_tracking_glue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

// Follows one object through preview frames. ObjectTracking_SetConfig supplies the frame size and
// ObjectTracking_Start builds the tracker in its arena. ObjectTracking_SetObjectRect, or its text
// form, stores a region without touching the tracker; the next ObjectTracking_DetectObject hands
// it over, tracks, and passes the result to ObjectTracking_PopulateObjectRes, which updates the
// published rectangle that ObjectTracking_GetObjectRect copies out. The context's mutex covers
// that rectangle, and this guard holds it until the end of a scope. Status results are 0 for
// success and -1 for failure.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    pthread_mutex_t* m_;
};

// True when text has no character outside allowed, which also holds for empty text, so the caller
// deals with that case first.
bool onlyOf(const char* text, const char* allowed)
{
    for (const char* p = text; *p != '\0'; ++p)
        if (std::strchr(allowed, *p) == nullptr)
            return false;
    return true;
}

// One number of the "WxH+X+Y" form: the standard string-to-double conversion, taken to the
// nearest integer; *end is left after it.
// The string-to-double conversion: a place without digits reads as 0 and is not passed.
double number(const char* at, const char** end)
{
    char* stop = nullptr;
    const double value = std::strtod(at, &stop);
    *end = stop;
    return value;
}

// Shared by ObjectTracking_Stop and the failure paths of ObjectTracking_Start. The tracker was
// built in this arena, so it must be ended before this runs.
void releaseAll(ObjectTracking_Context* ctx) { pmr_StopArena(&ctx->workBuffer, &ctx->arena); }

} // namespace

int32_t ObjectTracking_Create(void** handle)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(
        pmr_NewContext(handle, sizeof(ObjectTracking_Context), "ObjectTracking_Context"));
    if (ctx == nullptr)
        return -1;
    // The mutex is ready before the handle is given out, since the very first SetConfig already
    // locks it.
    pthread_mutex_init(&ctx->lock, nullptr);
    *handle = ctx;
    return 0;
}

// Releases only the mutex and the context. It does not end a running tracker, so
// ObjectTracking_Stop comes first, and no other call may still be using the handle.
int32_t ObjectTracking_Destroy(void* handle)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    pthread_mutex_destroy(&ctx->lock);
    return pmr_FreeContext(ctx);
}

// Only records the size. A tracker that is already running keeps the size it was built with until
// it is stopped and started again.
int32_t ObjectTracking_SetConfig(void* handle, int32_t previewWidth, int32_t previewHeight)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    Lock lock(&ctx->lock);
    ctx->previewWidth = previewWidth;
    ctx->previewHeight = previewHeight;
    return 0;
}

int32_t ObjectTracking_Start(void* handle)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // A second Start without a Stop between them keeps the running tracker and reports success.
    if (ctx->tracker != nullptr)
        return 0;
    if (pmr_StartArena(&ctx->workBuffer, &ctx->arena, kObjectTrackingBufferBytes) != 0) {
        releaseAll(ctx);
        return -1;
    }
    int32_t w, h;
    {
        // The two sizes are copied as a pair under the lock, which is then free again while the
        // engine initialises.
        Lock lock(&ctx->lock);
        w = ctx->previewWidth;
        h = ctx->previewHeight;
    }
    PMR_LOG("lev %d Before KSOT_Initial() %dx%d", 0, w, h);
    const MRESULT r = KSOT_Initial(ctx->arena, &ctx->tracker, w, h);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KSOT_Initial");
        // A leftover pointer would make the next Start return early as if running, and let
        // DetectObject use a tracker whose arena is gone.
        ctx->tracker = nullptr;
        releaseAll(ctx);
        return -1;
    }
    return 0;
}

int32_t ObjectTracking_Stop(void* handle)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    // The engine's shutdown takes the arena, so it has to precede releaseAll.
    KSOT_Uninitial(ctx->arena, ctx->tracker);
    ctx->tracker = nullptr;
    {
        Lock lock(&ctx->lock);
        // Readers see an empty rectangle after a stop; the change count is left as it was.
        ctx->published.x = ctx->published.width = 0;
        ctx->published.y = ctx->published.height = 0;
    }
    ctx->active = 0;
    releaseAll(ctx);
    return 0;
}

void ObjectTracking_SetObjectRect(void* handle, ObjectRectangle rect)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return;
    Lock lock(&ctx->lock);
    // A rectangle with both sizes nonzero is a request to track. A zero in either one switches
    // tracking off and empties the published rectangle at once, without waiting for a frame.
    if (rect.width != 0 && rect.height != 0) {
        // Places and sizes are unsigned columns and rows; a far edge beyond the 32-bit range
        // stays at its largest value.
        auto edge = [](int32_t at, int32_t extent) {
            // The sum is made in 64 bits so that it cannot wrap: 2147483600 + 100 gives
            // 2147483700, which is cut to 2147483647.
            const int64_t e = int64_t{at} + extent;
            return static_cast<int32_t>(e > 0x7FFFFFFF ? 0x7FFFFFFF : (e < 0 ? 0 : e));
        };
        ctx->regionLeft = rect.x < 0 ? 0 : rect.x;
        ctx->regionTop = rect.y < 0 ? 0 : rect.y;
        ctx->regionRight = edge(ctx->regionLeft, rect.width < 0 ? 0 : rect.width);
        ctx->regionBottom = edge(ctx->regionTop, rect.height < 0 ? 0 : rect.height);
        // Several requests before one frame collapse into the latest, because each overwrites the
        // region and DetectObject resets the count to 0.
        ctx->pending += 1;
        return;
    }
    ctx->published.x = ctx->published.width = 0;
    ctx->published.y = ctx->published.height = 0;
    PMR_LOG("lev %d Deactivate OT", 0);
    ctx->active = 0;
}

// Takes four unsigned numbers separated by spaces, or "WxH+X+Y", both in the order width, height,
// x, y. Rejected text returns -1 and leaves the current tracking as it was.
int32_t ObjectTracking_SetObjectRectStr(void* handle, const char* text)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    int32_t pw, ph;
    {
        // The lock must be released before ObjectTracking_SetObjectRect is called below, as that
        // takes the same mutex, which is not recursive.
        Lock lock(&ctx->lock);
        pw = ctx->previewWidth;
        ph = ctx->previewHeight;
    }
    if (text == nullptr || text[0] == '\0') {
        PMR_LOG("lev %d Empty dimension string. Stopping OT.", 3);
        ObjectTracking_SetObjectRect(ctx, ObjectRectangle{});
        return 0;
    }
    ObjectRectangle r{};
    if (onlyOf(text, "0123456789 ")) {
        unsigned v[4] = {};
        // Blank text makes sscanf return a negative value, logged as 0 numbers; fewer than four
        // numbers is an error.
        const int n = std::sscanf(text, "%u%u%u%u", &v[0], &v[1], &v[2], &v[3]);
        if (n != 4) {
            PMR_LOG("lev %d have %d dimensions instead of 4", 3, n < 0 ? 0 : n);
            return -1;
        }
        // Values above the signed range are capped, so 3000000000 becomes 2147483647 instead of
        // turning negative.
        auto fit
            = [](unsigned u) { return static_cast<int32_t>(u > 0x7FFFFFFFu ? 0x7FFFFFFFu : u); };
        r = {fit(v[0]), fit(v[1]), fit(v[2]), fit(v[3]), 0};
    } else if (onlyOf(text, "0123456789x-+")) {
        // Each number ends at the character that must be the next separator. The separator is
        // skipped before reading on, so "-20" after the height gives 20, while "+-20" gives -20.
        double w = 0, h = 0, x = 0, y = 0;
        const char* at = text;
        w = number(at, &at);
        if (*at != 'x') {
            PMR_LOG("lev %d have not x or X delimiter", 3);
            return -1;
        }
        h = number(at + 1, &at);
        if (*at != '+' && *at != '-') {
            PMR_LOG("lev %d have not + or - delimiter", 3);
            return -1;
        }
        x = number(at + 1, &at);
        if (*at != '+' && *at != '-') {
            PMR_LOG("lev %d have not + or - delimiter", 3);
            return -1;
        }
        y = number(at + 1, &at);
        // Leftover text is only logged; the four numbers already read are still used.
        if (*at != '\0')
            PMR_LOG("lev %d Have resting symbols in dimension [%s]", 3, at);
        PMR_LOG("lev %d Dimensions %f %f %f %f", 0, w, h, x, y);
        // Taken to the nearest integer; a number past the 64-bit range saturates as the ARM's
        // conversion does (a long run of digits reads as a huge value or infinity).
        auto whole = [](double v) -> int64_t {
            const double r = std::floor(v + 0.5);
            if (r >= 9223372036854775808.0)
                return INT64_MAX;
            if (r < -9223372036854775808.0)
                return INT64_MIN;
            // NaN is the one value that differs from itself; it becomes 0, as converting it to an
            // integer is undefined.
            return r == r ? static_cast<int64_t>(r) : 0;
        };
        // Sizes below zero become 0; an offset below zero (a sign after its separator) counts
        // from the far edge of the preview, kept inside it.
        auto offset = [&](double v, int32_t extent) -> int32_t {
            int64_t o = whole(v);
            // With a preview height of 480, "100x80+20+-30" gives y = 480 - 30 = 450. An offset of
            // -500 would give -20, which is then raised to 0. Without a known preview size a
            // negative offset becomes 0.
            if (o < 0)
                o = extent > 0 ? extent + o : 0;
            return static_cast<int32_t>(o < 0 ? 0 : (o > 0x7FFFFFFF ? 0x7FFFFFFF : o));
        };
        auto size = [&](double v) -> int32_t {
            const int64_t s = whole(v);
            return static_cast<int32_t>(s < 0 ? 0 : (s > 0x7FFFFFFF ? 0x7FFFFFFF : s));
        };
        r = {size(w), size(h), offset(x, pw), offset(y, ph), 0};
    } else {
        PMR_LOG("lev %d cannot parse dimensions [%s]", 3, text);
        return -1;
    }
    ObjectTracking_SetObjectRect(ctx, r);
    return 0;
}

int32_t ObjectTracking_DetectObject(void* handle, const uint8_t* frame)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr || ctx->tracker == nullptr) {
        PMR_LOG("lev %d OT engine not running", 2);
        return -1;
    }
    // The region is applied here, on the frame path, so the tracker takes it just before the image
    // it is to be searched in.
    if (ctx->pending > 0) {
        PMR_LOG("lev %d KSOT_SetTrackingRegion() left:%d right:%d top:%d bottom:%d", 0,
            ctx->regionLeft, ctx->regionRight, ctx->regionTop, ctx->regionBottom);
        const ObjectRect region
            = {ctx->regionLeft, ctx->regionTop, ctx->regionRight, ctx->regionBottom};
        const MRESULT r = KSOT_SetTrackingRegion(ctx->arena, ctx->tracker, region);
        // Cleared before the result is checked, so a region the engine refuses is not tried again
        // on every frame.
        ctx->pending = 0;
        if (r != MOK) {
            PMR_ENGINE_ERROR(r, "KSOT_SetTrackingRegion");
            return -1;
        }
        PMR_LOG("lev %d Activate OT", 0);
        ctx->active = 1;
    }
    // With nothing to follow, the frame is skipped and this counts as success.
    if (ctx->active == 0)
        return 0;
    OFFSCREEN image{};
    image.i32Width = ctx->previewWidth;
    image.i32Height = ctx->previewHeight;
    image.u32PixelArrayFormat = OT_UYVY;
    // UYVY takes two bytes per pixel, so a 640 pixel row is 1280 bytes, with no padding assumed.
    image.pixelArray.chunky.lLineBytes = 2 * ctx->previewWidth;
    image.pixelArray.chunky.pPixel = const_cast<uint8_t*>(frame);
    const MRESULT r
        = KSOT_Tracking(ctx->arena, ctx->tracker, &ctx->result, &image, nullptr, nullptr);
    if (r != MOK) {
        PMR_ENGINE_ERROR(r, "KSOT_Tracking");
        return -1;
    }
    return ObjectTracking_PopulateObjectRes(ctx, &ctx->result);
}

int32_t ObjectTracking_PopulateObjectRes(ObjectTracking_Context* ctx, const ObjectRect* result)
{
    if (result == nullptr) {
        PMR_LOG("lev %d pObjectRes is NULL", 3);
        return -1;
    }
    Lock lock(&ctx->lock);
    // Kept from before the update, to tell whether the geometry really changed.
    const ObjectRectangle old = ctx->published;
    ObjectRectangle& p = ctx->published;
    // A negative edge means the object is lost: tracking ends until a new region is set.
    if (result->left < 0 || result->right < 0 || result->top < 0 || result->bottom < 0) {
        p.x = p.width = p.y = p.height = 0;
        PMR_LOG("lev %d Deactivate OT", 0);
        ctx->active = 0;
    } else if (ctx->active != 0) {
        // Edges become place and size: left 100, right 180, top 50, bottom 110 give x 100, width
        // 80, y 50, height 60. The test of active keeps a late result from bringing back a
        // rectangle that SetObjectRect has just switched off.
        p.x = result->left;
        p.width = result->right - result->left;
        p.y = result->top;
        p.height = result->bottom - result->top;
    }
    if (ObjectTracking_ObjectRectangleCmp(&old, &p) != 0) {
        p.changeCount += 1;
        PMR_LOG("lev %d Object coordinates changed %u", 0, p.changeCount);
    }
    return 0;
}

// Returns 1 at the first difference and 0 for equal geometry; it gives no ordering. The change
// count is left out, since PopulateObjectRes raises it on the strength of this answer.
int32_t ObjectTracking_ObjectRectangleCmp(const ObjectRectangle* a, const ObjectRectangle* b)
{
    const struct {
        const char* text;
        int32_t x, y;
    } fields[] = {{"lev %d Object width differ %u, %u", a->width, b->width},
        {"lev %d Object height differ %u, %u", a->height, b->height},
        {"lev %d Object x position differ %u, %u", a->x, b->x},
        {"lev %d Object y position differ %u, %u", a->y, b->y}};
    for (const auto& f : fields)
        if (f.x != f.y) {
            PMR_LOG(f.text, 0, static_cast<unsigned>(f.x), static_cast<unsigned>(f.y));
            return 1;
        }
    return 0;
}

void ObjectTracking_GetObjectRect(void* handle, ObjectRectangle* out, int32_t clear)
{
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    if (ctx == nullptr || out == nullptr)
        return;
    Lock lock(&ctx->lock);
    *out = ctx->published;
    // Reset after the copy and under the same lock, so the caller gets the old count and no change
    // in between is missed.
    if (clear != 0)
        ctx->published.changeCount = 0;
}
