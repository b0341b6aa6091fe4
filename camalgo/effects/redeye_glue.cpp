// Red-eye glue (see redeye_glue.h).
#include "redeye_glue.h"

#include <atomic>
#include <cstdlib>

#include "pmr_glue.h"
#include "pmr_log.h"

namespace {

std::atomic<RedeyeEngineCall> g_engine{KRER_AutoRemove};

const char* Message(MLong result)
{
    switch (result) {
    case -2:
        return "pWorkMem or &Img is NULL or the specification of pInputImg iswrong.";
    case -3:
        return "The pixel array format is not supported by the SDK.";
    case -4:
        return "Insufficiency of working memory.";
    case -7:
        return "Function was interrupted by callback function.";
    case -8:
        return "Maximum processing time reached.";
    default:
        return "Unknown error.";
    }
}

} // namespace

// reach-kept: test seam, installs a fake engine (null restores the library's)
void Redeye_InstallEngine(RedeyeEngineCall call)
{
    g_engine.store(call != nullptr ? call : KRER_AutoRemove);
}

int32_t Redeye_Create(void** handle)
{
    // The zero-filled context is the default: red-eye removal off.
    void* ctx = pmr_NewContext(handle, sizeof(Redeye_Context), "Redeye_Context");
    if (ctx == nullptr)
        return -1;
    *handle = ctx;
    return 0;
}

int32_t Redeye_Destroy(void* handle) { return pmr_FreeContext(handle); }

int32_t Redeye_SetConfig(void* handle, int32_t enable)
{
    auto* ctx = static_cast<Redeye_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    ctx->enable = enable;
    return 0;
}

int32_t Redeye_GetConfig(void* handle, int32_t* enable)
{
    auto* ctx = static_cast<Redeye_Context*>(handle);
    if (ctx == nullptr || enable == nullptr)
        return -1;
    *enable = ctx->enable;
    return 0;
}

int32_t Redeye_Process(void* handle, uint8_t* still, int32_t width, int32_t height)
{
    auto* ctx = static_cast<Redeye_Context*>(handle);
    if (ctx == nullptr)
        return -1;
    PMR_LOG("lev %d Redeye_Process() %dx%d", 0, width, height);
    if (ctx->enable <= 0) {
        PMR_LOG("lev %d Red eye removal disabled.", 0);
        return 0;
    }
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = KRER_FORMAT_UYVY;
    image.pixelArray.chunky.lLineBytes = 2 * width;
    image.pixelArray.chunky.pPixel = still;
    void* work = std::malloc(kRedeyeWorkBytes);
    if (work == nullptr) {
        PMR_LOG("lev %d Error: pWorkMem is null.", 2);
        return -1;
    }
    const MLong result = g_engine.load()(&image, work, kRedeyeWorkBytes, nullptr, 0);
    std::free(work);
    if (result >= 0) {
        PMR_LOG("lev %d %d red eyes corrected", 0, static_cast<int>(result));
        return 0;
    }
    PMR_LOG("lev %d Redeye error: %s", 0, Message(result));
    return -1;
}
