// The screen encoder: full, difference and refinement frames of the wavelet mode and the
// frames of the lossless mode, encoded as a chain of short steps on the core's command task.
#pragma once

#include "rvq_image.h"

#include "zjx/base/export.h"

#include <cstdint>

extern "C" {

typedef void (*RvqEncodeCallback)(
    int32_t result, int32_t length, uint32_t encode_time, void* argument);

ZJX_EXPORT void RVQ_Encode_CreateTables(void);
ZJX_EXPORT void RVQ_Encode_DestroyTables(void);
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Encode_Initialize(int32_t width, int32_t height);
ZJX_EXPORT void RVQ_Encode_Terminate(void);
ZJX_EXPORT void RVQ_Encode_SetQuality(int32_t level);
ZJX_EXPORT void RVQ_Encode_SetResolutionMode(int32_t mode);
ZJX_EXPORT void RVQ_Encode_Flush(void);
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Encode_PutFrame(const RvqImage* source, uint8_t* output,
    int32_t capacity, RvqEncodeCallback callback, void* argument);
ZJX_EXPORT void rvq_proceed_encode(void);

} // extern "C"

// Frame kinds handed to the callback.
enum : int32_t {
    RVQ_FRAME_FULL = 0,
    RVQ_FRAME_DIFFERENCE = 1,
    RVQ_FRAME_REFINEMENT = 2,
    RVQ_FRAME_NONE = 3,
};

// What the encoder needs of the core: posting command 23, the millisecond tick, whether a PC
// is connected, the format of the source image and the trace function (level 3 lines).
struct RvqCodecHost {
    int32_t (*post_proceed)();
    uint32_t (*tick)();
    bool (*connected)();
    int32_t source_format;
    void (*trace)(const char* text);
};
void rvq_codec_set_host(const RvqCodecHost& host);

// The quantiser indices {q0, q1, q2} of quality levels 0 to 4.
struct RvqQualityInfo {
    int32_t q0, q1, q2;
};
const RvqQualityInfo* RVQ_Common_GetQualityInfo(int32_t level);
