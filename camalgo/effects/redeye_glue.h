// Glue of the red-eye algorithm: each still gets a fresh heap work buffer for the imaging
// library's red-eye removal engine, which finds the eyes by itself and repaints red pupils in
// place; the buffer is released right after the call. The engine is reached through one call
// that tests may replace (Redeye_InstallEngine; null restores the library's engine).
#pragma once

#include <cstdint>

#include "pixmora/redeye.h"
#include "zjx/base/export.h"

typedef MLong (*RedeyeEngineCall)(
    const OFFSCREEN* image, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user);
void Redeye_InstallEngine(RedeyeEngineCall call);

struct Redeye_Context {
    int32_t enable; // 0 off, above 0 on
};

constexpr int32_t kRedeyeWorkBytes = 1000000;

extern "C" {
ZJX_EXPORT int32_t Redeye_Create(void** handle);
ZJX_EXPORT int32_t Redeye_Destroy(void* handle);
ZJX_EXPORT int32_t Redeye_SetConfig(void* handle, int32_t enable);
ZJX_EXPORT int32_t Redeye_GetConfig(void* handle, int32_t* enable);
ZJX_EXPORT int32_t Redeye_Process(void* handle, uint8_t* still, int32_t width, int32_t height);
}
