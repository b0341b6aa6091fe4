// Glue of the soft focus algorithm: the settings (type, strength, the configured picture size and
// the region of interest around the subject), the region given as text, and per still an arena
// over a heap buffer, the imaging library's soft focus engine in it with the region scaled to
// the still's size, the background effect applied in place on the packed UYVY still, and the
// engine released again.
#pragma once

#include <atomic>
#include <cstdint>

#include "pixmora/softfocus.h"
#include "quavix_types.h"
#include "zjx/base/export.h"

struct SoftFocus_Context {
    void* workBuffer;
    MHandle arena;
    MHandle engine;
    std::atomic<int32_t> nType;
    std::atomic<int32_t> nIntensity;
    std::atomic<int32_t> regionLock; // held while the four region values change or are read
    int32_t x0, y0, x1, y1;
    std::atomic<int32_t> width;
    std::atomic<int32_t> height;
};

constexpr int32_t kSoftFocusBufferBytes = 4000000;

extern "C" {
ZJX_EXPORT int32_t SoftFocus_Create(void** handle);
ZJX_EXPORT int32_t SoftFocus_Destroy(void* handle);
ZJX_EXPORT int32_t SoftFocus_Start(void* handle);
ZJX_EXPORT int32_t SoftFocus_Stop(void* handle);
ZJX_EXPORT int32_t SoftFocus_Process(void* handle, uint8_t* still, int32_t width, int32_t height);
ZJX_EXPORT int32_t SoftFocus_SetConfig(
    void* handle, int32_t width, int32_t height, int32_t nType, int32_t nIntensity);
ZJX_EXPORT int32_t SoftFocus_SetRoi(void* handle, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
ZJX_EXPORT int32_t SoftFocus_SetRoiS(void* handle, const char* text);
ZJX_EXPORT int32_t SoftFocus_GetConfig(void* handle, int32_t* nType, int32_t* nIntensity);
ZJX_EXPORT int32_t SoftFocus_ResetConfig(SoftFocus_Context* ctx);
}

// The background effect of a soft focus type (exposed for the tests): class 1 (blur) for types up
// to 1, else 2 (motion); sub-types 2 to 5 for types 3 to 6, 1 for any other; the intensity as it
// is.
KSFEFFECT sf_BackgroundEffect(int32_t type, int32_t intensity);
