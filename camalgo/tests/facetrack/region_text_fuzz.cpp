// Fuzz entry for the region texts of the camera parameters "object-tracking" and
// "soft-focus-region": any text is read or refused by both, a read object region has a
// non-negative place and size, and a refused text changes neither region.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "object_tracking_glue.h"
#include "soft_focus_glue.h"

namespace {

void ObjectRegion(const std::string& text)
{
    static void* handle = [] {
        void* h = nullptr;
        ObjectTracking_Create(&h);
        ObjectTracking_SetConfig(h, 640, 480);
        return h;
    }();
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    const int32_t pendingBefore = ctx->pending;
    const int32_t r = ObjectTracking_SetObjectRectStr(handle, text.c_str());
    if (r != 0 && ctx->pending != pendingBefore)
        __builtin_trap();
    if (r == 0 && ctx->pending != pendingBefore
        && (ctx->regionLeft < 0 || ctx->regionTop < 0 || ctx->regionRight < ctx->regionLeft
            || ctx->regionBottom < ctx->regionTop))
        __builtin_trap();
    ctx->pending = 0;
}

void SoftFocusRegion(const std::string& text)
{
    static void* handle = [] {
        void* h = nullptr;
        SoftFocus_Create(&h);
        SoftFocus_SetConfig(h, 640, 480, 1, 50);
        return h;
    }();
    auto* ctx = static_cast<SoftFocus_Context*>(handle);
    if (SoftFocus_SetRoi(handle, 11, 22, 33, 44) != 0)
        __builtin_trap();
    const int32_t r = SoftFocus_SetRoiS(handle, text.c_str());
    if (r != 0 && (ctx->x0 != 11 || ctx->y0 != 22 || ctx->x1 != 33 || ctx->y1 != 44))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ObjectRegion(text);
    SoftFocusRegion(text);
    return 0;
}
