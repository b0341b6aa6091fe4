// Glue of the face beautifier algorithm: per still, an arena over a heap buffer and the imaging
// library's face beautifier in it, which smooths the skin of the still's faces in place on the
// packed UYVY picture; the engine and the arena are released again after the still.
#pragma once

#include <atomic>
#include <cstdint>

#include "algo_records.h"
#include "quavix_types.h"
#include "zjx/base/export.h"

struct FaceBeauty_Context {
    void* workBuffer; // heap buffer under the arena, while started
    MHandle arena;
    MHandle engine;
    // The settings are single words that the parameter and still threads share.
    std::atomic<int32_t> nType;  // 0 off, 1 plain smoothing, 2 smoothing over skin masks
    std::atomic<int32_t> nLevel; // smoothing level handed to the engine
};
static_assert(sizeof(std::atomic<int32_t>) == 4, "settings are single words");

constexpr int32_t kFaceBeautyBufferBytes = 4000000;

extern "C" {
ZJX_EXPORT int32_t FaceBeauty_Create(void** handle);
ZJX_EXPORT int32_t FaceBeauty_Destroy(void* handle);
ZJX_EXPORT int32_t FaceBeauty_Start(void* handle);
ZJX_EXPORT int32_t FaceBeauty_Stop(void* handle);
ZJX_EXPORT int32_t FaceBeauty_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const FaceArray* faces);
ZJX_EXPORT int32_t FaceBeauty_SetConfig(void* handle, int32_t nType, int32_t nLevel);
ZJX_EXPORT int32_t FaceBeauty_GetConfig(void* handle, int32_t* nType, int32_t* nLevel);
ZJX_EXPORT int32_t FaceBeauty_ResetConfig(FaceBeauty_Context* ctx);
}
