// Glue of the anti-shaking algorithm: per still, an arena over a heap buffer and the imaging
// library's deblur engine in it, which maps the still's brightness and colour onto those of the
// last preview frame, in place; the engine and the arena are released again after the still.
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "zjx/base/export.h"

struct Antishaking_Context {
    void* workBuffer;
    MHandle arena;
    MHandle engine; // null between stills
    int32_t state;  // 0 off, any other value on
    int32_t previewWidth;
    int32_t previewHeight;
};

constexpr int32_t kAntishakingBufferBytes = 1000000;

extern "C" {
ZJX_EXPORT int32_t Antishaking_Create(void** handle);
ZJX_EXPORT int32_t Antishaking_Destroy(void* handle);
ZJX_EXPORT int32_t Antishaking_Start(void* handle);
ZJX_EXPORT int32_t Antishaking_Stop(void* handle);
// The still (packed UYVY, width x height) corrected against the preview frame (packed UYVY of
// the preview size last configured); 0, or -1 when there is no preview frame or the engine fails.
ZJX_EXPORT int32_t Antishaking_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const uint8_t* preview);
ZJX_EXPORT int32_t Antishaking_SetConfig(
    void* handle, int32_t previewWidth, int32_t previewHeight, int32_t state);
ZJX_EXPORT int32_t Antishaking_GetConfig(void* handle, int32_t* state);
ZJX_EXPORT int32_t Antishaking_ResetConfig(void* handle);
}
