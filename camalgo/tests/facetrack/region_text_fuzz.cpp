// Fuzz entry for the object region text of the "object-tracking" camera parameter: any text is
// read or refused, a read region has a non-negative place and size, and a refused text changes
// nothing.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "object_tracking_glue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void* handle = [] {
        void* h = nullptr;
        ObjectTracking_Create(&h);
        ObjectTracking_SetConfig(h, 640, 480);
        return h;
    }();
    auto* ctx = static_cast<ObjectTracking_Context*>(handle);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t pendingBefore = ctx->pending;
    const int32_t r = ObjectTracking_SetObjectRectStr(handle, text.c_str());
    if (r != 0 && ctx->pending != pendingBefore)
        __builtin_trap();
    if (r == 0 && ctx->pending != pendingBefore
        && (ctx->regionLeft < 0 || ctx->regionTop < 0 || ctx->regionRight < ctx->regionLeft
            || ctx->regionBottom < ctx->regionTop))
        __builtin_trap();
    ctx->pending = 0;
    return 0;
}
