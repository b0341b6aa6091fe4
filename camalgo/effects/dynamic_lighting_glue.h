// Glue of the dynamic lighting algorithm: per still, an arena over a 2,000,000-byte heap buffer
// in which the dynamic lighting engine makes its handle, brightens the still in place and is
// released again. The settings are the engine's parameter record and the on/off type.
#pragma once

#include <atomic>
#include <cstdint>

#include "kdl.h"
#include "zjx/base/export.h"

struct DynamicLighting_Context {
    void* workBuffer;
    MHandle arena;
    std::atomic<int32_t> nType; // 0 (or below) off, above 0 on
    // The engine's parameter record, one word each (written and read without a lock).
    std::atomic<int32_t> brightness, sharpness, saturation, contrast, sceneThreshold;
};

constexpr int32_t kDynamicLightingBufferBytes = 2000000;

extern "C" {
ZJX_EXPORT int32_t DynamicLighting_Create(void** handle);
ZJX_EXPORT int32_t DynamicLighting_Destroy(void* handle);
ZJX_EXPORT int32_t DynamicLighting_Start(void* handle);
ZJX_EXPORT int32_t DynamicLighting_Stop(void* handle);
ZJX_EXPORT int32_t DynamicLighting_Process(
    void* handle, uint8_t* still, int32_t width, int32_t height);
ZJX_EXPORT int32_t DynamicLighting_SetConfig(void* handle, int32_t type, int32_t brightness,
    int32_t sharpness, int32_t saturation, int32_t contrast, int32_t sceneThreshold);
ZJX_EXPORT int32_t DynamicLighting_GetConfig(void* handle, int32_t* type, int32_t* brightness,
    int32_t* sharpness, int32_t* saturation, int32_t* contrast, int32_t* sceneThreshold);
ZJX_EXPORT int32_t DynamicLighting_ResetConfig(void* context);
}
