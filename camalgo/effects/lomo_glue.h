// Glue of the LOMO algorithm: per still, an arena over a heap buffer, the LOMO engine in it, the
// colour filter with vignette applied in place on the packed UYVY still, and the engine and
// arena released again. The glue reaches the engine through this table of calls: the imaging
// library's LOMO engine by default; tests may install a stand-in, or none (null: Start then fails and stills stay unchanged).
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "zjx/base/export.h"

struct LomoEngineCalls {
    MLong (*init)(MHandle arena, MHandle* engine);
    MLong (*run)(MHandle arena, MHandle engine, const OFFSCREEN* source, OFFSCREEN* destination,
        MLong effect, MLong strength, MLong reserved1, MLong reserved2);
    MLong (*uninit)(MHandle arena, MHandle engine);
};

const LomoEngineCalls* Lomo_Engine();
void Lomo_InstallEngine(const LomoEngineCalls* calls);

struct Lomo_Context {
    void* workBuffer;
    MHandle arena;
    MHandle engine;
    int32_t nType;
    int32_t nStrength;
};

constexpr int32_t kLomoBufferBytes = 1000000;

extern "C" {
ZJX_EXPORT int32_t Lomo_Create(void** handle);
ZJX_EXPORT int32_t Lomo_Destroy(void* handle);
ZJX_EXPORT int32_t Lomo_Start(void* handle);
ZJX_EXPORT int32_t Lomo_Stop(void* handle);
ZJX_EXPORT int32_t Lomo_Process(void* handle, uint8_t* still, int32_t width, int32_t height);
ZJX_EXPORT int32_t Lomo_SetConfig(void* handle, int32_t nType, int32_t nStrength);
ZJX_EXPORT int32_t Lomo_GetConfig(void* handle, int32_t* nType, int32_t* nStrength);
ZJX_EXPORT int32_t Lomo_ResetConfig(Lomo_Context* ctx);
}
