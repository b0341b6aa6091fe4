// 32-frame block buffering: lets the host hand over buffers of any length while the
// plug-ins only see whole 32-frame blocks aligned to the start of the stream. The output
// runs exactly 32 frames behind the input.
#pragma once

#include "vexa_api.h"

extern "C" {

typedef int32_t (*VexaBlockParamsFn)(VexaSetConfig* config, int32_t mode, int32_t frames);
typedef int32_t (*VexaBlockProcessFn)(int16_t* buffer, int16_t* scratch);

// Sets the frame sizes and clears both carry buffers. 1 ok; 0 for a channel count the
// carries cannot hold (outside 1..2), which leaves the buffering disabled.
int32_t vexa_32multPCM_buf_init(int32_t inChannels, int32_t outChannels);

// Runs paramsFn/processFn over the frames in place in chunks of at most 1024, then copies
// them to destination.
int32_t vexa_32multPCM_process_wrapper(int16_t* source, int16_t* destination, int32_t frames,
    VexaBlockParamsFn paramsFn, VexaBlockProcessFn processFn, VexaSetConfig* config,
    int16_t* scratch);

// 0 when the frames were processed and delivered (delayed) into destination; -1 when the
// buffering is not set up or the temporary output buffer could not be obtained, in which
// case nothing was touched.
int32_t vexa_32multPCM_process_buffer(int16_t* source, int16_t* destination, int32_t frames,
    VexaBlockParamsFn paramsFn, VexaBlockProcessFn processFn, VexaSetConfig* config,
    int16_t* scratch);

} // extern "C"
