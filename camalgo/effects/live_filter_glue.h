// Glue of the live filter algorithm: per still, a live filter of the library's own effect engine
// is created, the effect item chosen by "lf-type" added, the picture size, format and effect
// property set, the packed UYVY still processed in place and everything released again.
#pragma once

#include <atomic>
#include <cstdint>

#include "zjx/base/export.h"

struct LiveFilter_Context {
    void* engine;
    // Settings are written on the control thread and read on the still path.
    std::atomic<int32_t> nType;
    std::atomic<int32_t> nCartoonDepth; // with the threshold, the 8-byte cartoon property
    std::atomic<int32_t> nCartoonThre;
    std::atomic<int32_t> nWpSize;
    std::atomic<int32_t> nMosaicSize;
};
static_assert(sizeof(std::atomic<int32_t>) == 4, "settings are single words");

extern "C" {
ZJX_EXPORT int32_t LiveFilter_Create(void** handle);
ZJX_EXPORT int32_t LiveFilter_Destroy(void* handle);
ZJX_EXPORT int32_t LiveFilter_Start(void* handle);
ZJX_EXPORT int32_t LiveFilter_Stop(void* handle);
ZJX_EXPORT int32_t LiveFilter_Process(void* handle, uint8_t* still, int32_t width, int32_t height);
ZJX_EXPORT int32_t LiveFilter_SetConfig(void* handle, int32_t type, int32_t depth,
    int32_t threshold, int32_t wpSize, int32_t mosaicSize);
ZJX_EXPORT int32_t LiveFilter_GetConfig(void* handle, int32_t* type, int32_t* depth,
    int32_t* threshold, int32_t* wpSize, int32_t* mosaicSize);
ZJX_EXPORT int32_t LiveFilter_ResetConfig(LiveFilter_Context* ctx);
}
