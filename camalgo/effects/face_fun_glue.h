// Glue of the funny-face algorithm: per still, an arena over a 409,000-byte heap buffer; per
// face, the facial-feature detector finds the eyes and mouth corners, the funny-face engine
// prepares its warp from them and redraws each region it names from an untouched copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "algo_records.h"
#include "kmfb.h"
#include "zjx/base/export.h"

struct FaceFun_Context {
    void* workBuffer;
    MHandle arena;
    std::atomic<int32_t> nType;      // effect number, 0 off
    std::atomic<int32_t> nIntensity; // effect intensity (50)
};

constexpr int32_t kFaceFunBufferBytes = 409000;

extern "C" {
ZJX_EXPORT int32_t FaceFun_Create(void** handle);
ZJX_EXPORT int32_t FaceFun_Destroy(void* handle);
ZJX_EXPORT int32_t FaceFun_Start(void* handle);
ZJX_EXPORT int32_t FaceFun_Stop(void* handle);
ZJX_EXPORT int32_t FaceFun_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height, const FaceArray* faces);
ZJX_EXPORT int32_t FaceFun_SetConfig(void* handle, int32_t type, int32_t intensity);
ZJX_EXPORT int32_t FaceFun_GetConfig(void* handle, int32_t* type, int32_t* intensity);
ZJX_EXPORT int32_t FaceFun_ResetConfig(void* context);
}
